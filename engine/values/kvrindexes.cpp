/*
 * Resolves key columns to table columns and streams lists of indexes. A lookup climbs the owner
 * pointers from key column to column list to index to index list, whose Columns answers the table
 * columns. Both Add methods set the owner pointer and position before appending, and the climb
 * depends on that pointer. Loading builds its items through the same Add methods, so a loaded list
 * resolves its columns as a hand-built one does.
 */
#include "engine/values/kvrindexes.h"

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"

namespace kvr {

// ---- TKVRIndexColumn ----

TKVRColumn* TKVRIndexColumn::SourceColumn() const {
  // A column in no list, a list of no index or an index in no list ends the climb with nullptr, so
  // the raising lookup by ID runs only when there are table columns to search.
  TKVRColumns* Columns = FIndexColumns != nullptr ? FIndexColumns->Columns() : nullptr;
  return Columns != nullptr ? Columns->FindByID(FSourceColumnID, true) : nullptr;
}

void TKVRIndexColumn::Assign(const TKVRIndexColumn& FromColumn, bool CopyReferences) {
  (void)CopyReferences;
  // Owner and position are not copied, so the column keeps its place in its own list.
  FSourceColumnID = FromColumn.FSourceColumnID;
  FCollation = FromColumn.FCollation;
  FDescending = FromColumn.FDescending;
}

// ---- TKVRIndexColumns ----

TKVRIndexColumns::~TKVRIndexColumns() = default;

TKVRColumns* TKVRIndexColumns::Columns() const {
  return FIndex != nullptr ? FIndex->TableColumns() : nullptr;
}

std::unique_ptr<TKVRIndexColumn> TKVRIndexColumns::CreateObject() { return std::make_unique<TKVRIndexColumn>(); }

TKVRIndexColumn* TKVRIndexColumns::Add() {
  std::unique_ptr<TKVRIndexColumn> Column = CreateObject();
  Column->FIndexColumns = this;
  // Count is read before the append, so it is the new column's index: the third column gets 2.
  Column->FPosition = Count();
  FItems.push_back(std::move(Column));
  return FItems.back().get();
}

void TKVRIndexColumns::Clear() { FItems.clear(); }

void TKVRIndexColumns::Assign(const TKVRIndexColumns& FromColumns, bool CopyReferences) {
  // Without this return, Clear would destroy the source columns before they were copied.
  if (&FromColumns == this) return;
  Clear();
  for (int32_t I = 0; I < FromColumns.Count(); ++I) Add()->Assign(*FromColumns.Items(I), CopyReferences);
}

// ---- TKVRIndex ----

void TKVRIndex::SetName(std::u16string_view Value) {
  // Only the space character is trimmed, and a name of nothing but spaces becomes empty.
  size_t Count = Value.size();
  while (Count > 0 && Value[Count - 1] == u' ') --Count;
  FName.assign(Value.substr(0, Count));
}

TKVRColumns* TKVRIndex::TableColumns() const { return FIndexes != nullptr ? FIndexes->Columns() : nullptr; }

// ---- TKVRIndexes ----

TKVRIndexes::~TKVRIndexes() = default;

TKVRIndex* TKVRIndexes::Add() {
  auto Index = std::make_unique<TKVRIndex>();
  Index->FIndexes = this;
  Index->FPosition = Count();
  FItems.push_back(std::move(Index));
  return FItems.back().get();
}

void TKVRIndexes::Clear() { FItems.clear(); }

int32_t TKVRIndexes::GetIndexNumberForType(int32_t IndexType) const {
  for (int32_t I = 0; I < Count(); ++I)
    if (Items(I)->IndexType() == IndexType) return I;
  return -1;
}

TKVRIndex* TKVRIndexes::FindByName(std::u16string_view SearchName, bool RaiseException) const {
  for (const auto& Index : FItems)
    if (SameTextNoLocale(Index->Name(), SearchName)) return Index.get();
  if (RaiseException)
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, TypeName(), SearchName));
  return nullptr;
}

// ---- Stream form ----

namespace {
constexpr const char16_t* SKVRIndexesStream = u"index list";
// Integer ID, an empty name's count, Integer type, Integer column count.
constexpr int32_t KVRMinIndexRecord = 4 + 4 + 4 + 4;
constexpr int32_t KVRIndexColumnRecord = 4 + 4 + 1;
}  // namespace

// Positions are not written; the order of the records restores them.
void TKVRIndexes::SaveList(TKVRMemoryStream& Stream) const {
  Stream.WriteInteger(Count());
  for (const auto& Index : FItems) {
    Stream.WriteInteger(Index->ID());
    Stream.WriteString(Index->Name());
    Stream.WriteInteger(Index->IndexType());
    const TKVRIndexColumns& Columns = Index->IndexColumns();
    Stream.WriteInteger(Columns.Count());
    for (int32_t I = 0; I < Columns.Count(); ++I) {
      Stream.WriteInteger(Columns.Items(I)->SourceColumnID());
      Stream.WriteInteger(Columns.Items(I)->Collation());
      Stream.WriteBoolean(Columns.Items(I)->Descending());
    }
  }
}

void TKVRIndexes::LoadList(TKVRMemoryStream& Stream) {
  // Taken before the count is read, so it includes the count's own 4 bytes, which the check
  // subtracts.
  int32_t Remaining = Stream.Available();
  const int32_t Number = Stream.ReadInteger();
  // With 40 bytes available, (40 - 4) / 16 allows at most 2 indexes. Dividing avoids the overflow
  // that multiplying a huge count could cause. A count refused here leaves the old list intact, as
  // Clear comes later.
  if (Remaining < 4 || Number < 0 || Number > (Remaining - 4) / KVRMinIndexRecord) RaiseStreamCorrupt(SKVRIndexesStream);
  Clear();
  std::u16string Text;
  for (int32_t I = 0; I < Number; ++I) {
    TKVRIndex* Index = Add();
    Index->SetID(Stream.ReadInteger());
    Stream.ReadString(Text);
    Index->SetName(Text);
    Index->SetIndexType(Stream.ReadInteger());
    Remaining = Stream.Available();
    const int32_t Columns = Stream.ReadInteger();
    // Column records have a fixed size: 31 bytes available allow (31 - 4) / 9 = 3 columns. On
    // failure this index stays in the list without columns.
    if (Remaining < 4 || Columns < 0 || Columns > (Remaining - 4) / KVRIndexColumnRecord)
      RaiseStreamCorrupt(SKVRIndexesStream);
    for (int32_t C = 0; C < Columns; ++C) {
      TKVRIndexColumn* Column = Index->IndexColumns().Add();
      Column->SetSourceColumnID(Stream.ReadInteger());
      Column->SetCollation(Stream.ReadInteger());
      Column->SetDescending(Stream.ReadBoolean());
    }
  }
}

}  // namespace kvr
