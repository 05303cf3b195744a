/*
 * Carries the attribute text of a lockable object through editing, copying, comparing and storing,
 * on top of what the base object does. Save and Load must agree that the text stands straight
 * after the base form, and both skip it for kinds without attributes. The rest gives a data type's
 * storage size and the tables describing the two plain lists.
 */
#include "engine/catalog/kvrlockable.h"

#include <array>

#include "engine/base/kvrstring.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {
constexpr std::array<TKVRInfoColumn, 3> DataTypesColumns = {
    InfoVarChar(u"Name", 80, true), InfoClob(u"Description", false), InfoTyped(u"BinarySize", dtInteger)};
constexpr std::array<TKVRInfoColumn, 2> CollationsColumns = {InfoVarChar(u"Name", 80, true),
                                                             InfoClob(u"Description", false)};
constexpr std::array<std::u16string_view, 1> NameIndex = {u"Name"};
constexpr TKVRInfoTable DataTypesTable = {u"DataTypes", DataTypesColumns, NameIndex};
constexpr TKVRInfoTable CollationsTable = {u"Collations", CollationsColumns, NameIndex};
}  // namespace

void TKVRLockableConfigObject::SetAttributes(std::u16string_view Value) {
  // The test is exact, unlike Compare's: changing "Abc" to "abc" is stored and marks the object
  // modified, though Compare still finds the two equal.
  if (Value == FAttributes) return;
  FAttributes = Value;
  SetModified(true);
}

int64_t TKVRLockableConfigObject::GetMemorySize() const {
  return TKVRConfigObject::GetMemorySize() + StrByteLength(FAttributes);
}

void TKVRLockableConfigObject::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRConfigObject::Assign(FromObject, CopyReferences);
  // A source that is not lockable leaves the text as it was.
  if (const auto* From = dynamic_cast<const TKVRLockableConfigObject*>(&FromObject)) SetAttributes(From->FAttributes);
}

bool TKVRLockableConfigObject::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  if (!TKVRConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  const auto* Other = dynamic_cast<const TKVRLockableConfigObject*>(&ObjectToCompare);
  return !Other || SameTextNoLocale(FAttributes, Other->FAttributes);
}

void TKVRLockableConfigObject::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRConfigObject::Save(Stream, CRCOnly);
  if (!CRCOnly && GetUseAttributes()) Stream.WriteString(FAttributes);
}

// Fills the field directly instead of through SetAttributes, so reading the text does not itself
// mark the object modified.
void TKVRLockableConfigObject::Load(TKVRMemoryStream& Stream) {
  TKVRConfigObject::Load(Stream);
  if (!GetUseAttributes()) return;
  // Forms written before 2.04 lack the field.
  if (ConfigVersion() >= VersionOf(204))
    Stream.ReadString(FAttributes);
  else
    FAttributes.clear();
}

int32_t TKVRDataType::BinarySize() const {
  const int32_t CharacterSet = ConfigCharacterSet();
  // A negative character set falls back to ANSI.
  return GetDataTypeSize(CharacterSet < 0 ? csAnsi : CharacterSet, FDataType, 0);
}

const TKVRInfoTable& TKVRDataTypes::TableDefinition() { return DataTypesTable; }
const TKVRInfoTable& TKVRCollations::TableDefinition() { return CollationsTable; }

}  // namespace kvr
