#include "engine/catalog/kvrlockable.h"

#include <array>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {
constexpr std::array<std::u16string_view, 6> LockWords = {u"none", u"shared", u"exclusive",
                                                          u"read", u"write",  u"transaction"};

// The state a lock type sets; false for ltNone.
bool StateOf(TKVRLockType LockType, TKVRLockState& State) {
  if (LockType == ltNone || LockType > ltTransaction) return false;
  State = static_cast<TKVRLockState>(LockType - 1);
  return true;
}

constexpr std::array<TKVRInfoColumn, 3> DataTypesColumns = {
    InfoVarChar(u"Name", 80, true), InfoClob(u"Description", false), InfoTyped(u"BinarySize", dtInteger)};
constexpr std::array<TKVRInfoColumn, 2> CollationsColumns = {InfoVarChar(u"Name", 80, true),
                                                             InfoClob(u"Description", false)};
constexpr std::array<std::u16string_view, 1> NameIndex = {u"Name"};
constexpr TKVRInfoTable DataTypesTable = {u"DataTypes", DataTypesColumns, NameIndex};
constexpr TKVRInfoTable CollationsTable = {u"Collations", CollationsColumns, NameIndex};
}  // namespace

std::u16string LockTypeWord(TKVRLockType LockType) {
  if (LockType > ltTransaction) return {};
  return std::u16string(LockWords[LockType]);
}

void TKVRLockableConfigObject::SetAttributes(std::u16string_view Value) {
  if (Value == FAttributes) return;
  FAttributes = Value;
  SetModified(true);
}

int32_t TKVRLockableConfigObject::GetLockTimeout(TKVRLockType LockType) const {
  switch (LockType) {
    case ltShared:
    case ltExclusive:
      return KVRSharedLockTimeout;
    case ltRead:
    case ltWrite:
    case ltTransaction:
      return KVRUpdateLockTimeout;
    default:
      return 0;
  }
}

void TKVRLockableConfigObject::Lock(TKVRLockType LockType) {
  TKVRLockState State;
  if (StateOf(LockType, State)) FLockState.Include(State);
}

void TKVRLockableConfigObject::Unlock(TKVRLockType LockType) {
  TKVRLockState State;
  if (StateOf(LockType, State)) FLockState.Exclude(State);
}

void TKVRLockableConfigObject::LockError(TKVRLockType LockType) const {
  throw EKVRException(KVR_ERROR_LOCK, FormatObjectMessage(SKVRErrorLock, SKVRErrorLockIn, {TypeName(), StoredName()},
                                                          {LockTypeWord(LockType)}));
}

void TKVRLockableConfigObject::UnlockError(TKVRLockType LockType) const {
  throw EKVRException(KVR_ERROR_UNLOCK, FormatObjectMessage(SKVRErrorUnlock, SKVRErrorUnlockIn,
                                                            {TypeName(), StoredName()}, {LockTypeWord(LockType)}));
}

int64_t TKVRLockableConfigObject::GetMemorySize() const {
  return TKVRConfigObject::GetMemorySize() + StrByteLength(FAttributes);
}

void TKVRLockableConfigObject::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRConfigObject::Assign(FromObject, CopyReferences);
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
  return GetDataTypeSize(CharacterSet < 0 ? csAnsi : CharacterSet, FDataType, 0);
}

const TKVRInfoTable* TKVRDataTypes::GetTableDefinition() const { return &DataTypesTable; }
const TKVRInfoTable* TKVRCollations::GetTableDefinition() const { return &CollationsTable; }

}  // namespace kvr
