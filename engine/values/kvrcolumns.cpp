/*
 * Works out where the columns of a table lie in a row buffer, keeps that layout current as columns
 * change, and writes column lists to a stream and reads them back. A setter that can alter a
 * column's size applies the type rules, then calls LayoutChanged, which reckons the size again and
 * has the owning list hand out new offsets. Sizes depend on the list's character set, so a
 * column's size is final only once it is bound to its list. Both steps move one shared epoch
 * count, which tells readers that what they derived from a layout may be stale.
 */
#include "engine/values/kvrcolumns.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

// Bytes a large object takes in a row: its null flag, block number and size.
constexpr int32_t BlobRowsetSize = 9;

}  // namespace

std::atomic<uint32_t> KVRColumnLayoutEpochCount{1};

// Compare the count for equality, not order: it is unsigned and wraps to 0 after its largest
// value.
void TKVRColumn::NoteColumnLayoutChange() { KVRColumnLayoutEpochCount.fetch_add(1, std::memory_order_acq_rel); }

std::u16string TKVRColumnComputeExpr::TypeName() const {
  return FColumn.Name() + u" computed column expression";
}

// ---- TKVRColumn ----

TKVRColumn::TKVRColumn() : FComputeExpr(*this) {}

TKVRColumn::~TKVRColumn() = default;

void TKVRColumn::SetName(std::u16string_view Value) {
  size_t Count = Value.size();
  while (Count > 0 && Value[Count - 1] == u' ') --Count;
  FName.assign(Value.substr(0, Count));
}

int32_t TKVRColumn::CharacterSet() const {
  return FColumns != nullptr ? FColumns->CharacterSet() : csAnsi;
}

void TKVRColumn::UpdateSize() {
  NoteColumnLayoutChange();
  switch (FDataType) {
    case dtCharacter:
    case dtByte:
    case dtLargeObject: {
      // ApplyLength hands back a length as well as the size; it lands in this local, so FLength
      // keeps its stored value even when that breaks the type rules.
      int32_t Length = FLength;
      ApplyLength(CharacterSet(), FDataType, FSubType, FLength, Length, FSize, true);
      return;
    }
    default:
      FSize = GetDataTypeSize(CharacterSet(), FDataType, 0);
      return;
  }
}

// The size comes first, since UpdateLayout adds up the sizes. A column in no list, or in one that
// Assign is still filling, gets only its size here; its offset follows when it is added or the
// copy ends.
void TKVRColumn::LayoutChanged() {
  UpdateSize();
  if (FColumns != nullptr && FColumns->OwnsObjects() && !FColumns->FLayoutDeferred) FColumns->UpdateLayout();
}

void TKVRColumn::SetDataType(int32_t Value) {
  if (Value == FDataType) return;
  ApplyDataType(CharacterSet(), Value, FDataType, FSubType, FLength, FSize, FScale, FCollation);
  LayoutChanged();
}

void TKVRColumn::SetSubType(int32_t Value) {
  if (Value == FSubType) return;
  ApplySubType(CharacterSet(), FDataType, Value, FSubType, FLength, FSize, FScale, FCollation);
  LayoutChanged();
}

void TKVRColumn::SetLength(int32_t Value) {
  ApplyLength(CharacterSet(), FDataType, FSubType, Value, FLength, FSize, true);
  LayoutChanged();
}

// UpdateSize uses neither scale nor collation, so these two setters leave the layout and the epoch
// alone.
void TKVRColumn::SetScale(int32_t Value) {
  ApplyScale(FDataType, FSubType, Value, FScale);
}

void TKVRColumn::SetCollation(int32_t Value) {
  ApplyCollation(FDataType, FSubType, Value, FCollation);
}

// Example: a size of 20 gives 21, a size of -5 gives 1, and the largest Integer stays as it is.
int32_t TKVRColumn::RowsetSize() const {
  if (FDataType == dtLargeObject) return BlobRowsetSize;
  // A size from a negative length would move the next slots back over this one; a huge one would
  // overflow.
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{FSize} + 1, 1, INT32_MAX));
}

void TKVRColumn::SetComputed(bool Value) {
  if (Value == FComputed) return;
  FComputed = Value;
  LayoutChanged();
}

void TKVRColumn::AddReferencingColumn(TKVRColumn* Column) {
  if (Column == nullptr) return;
  if (std::find(FReferencingColumns.begin(), FReferencingColumns.end(), Column) == FReferencingColumns.end())
    FReferencingColumns.push_back(Column);
}

void TKVRColumn::Assign(const TKVRColumn& FromColumn, bool CopyReferences) {
  if (&FromColumn == this) return;
  // The fields are copied directly, because the setters' type rules could alter one descriptor
  // while another is being set. FSize is left out: LayoutChanged reckons it in the character set
  // of this column's own list, which may differ from the source's.
  FID = FromColumn.FID;
  FName = FromColumn.FName;
  FDescription = FromColumn.FDescription;
  FDataType = FromColumn.FDataType;
  FSubType = FromColumn.FSubType;
  FLength = FromColumn.FLength;
  FScale = FromColumn.FScale;
  FCollation = FromColumn.FCollation;
  FComputed = FromColumn.FComputed;
  FGenerated = FromColumn.FGenerated;
  FHidden = FromColumn.FHidden;
  FReadOnly = FromColumn.FReadOnly;
  FIdentity = FromColumn.FIdentity;
  FBlobCompression = FromColumn.FBlobCompression;
  FComputeExpr.Assign(FromColumn.FComputeExpr, CopyReferences);
  FComputeText = FromColumn.ComputeText();
  LayoutChanged();
}

void TKVRColumn::LoadDescriptors(int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale,
                                 int32_t Collation) {
  FDataType = DataType;
  FSubType = SubType;
  FLength = Length;
  FScale = Scale;
  FCollation = Collation;
  LayoutChanged();
}

// ---- TKVRColumns ----

TKVRColumns::TKVRColumns(int32_t CharacterSetToUse, bool OwnsObjectsToUse)
    : FCharacterSet(CharacterSetToUse), FOwnsObjects(OwnsObjectsToUse) {}

// An owning list deletes whatever FItems still holds, so columns that belong to another container
// must have been let go by ReleaseItems before this runs.
TKVRColumns::~TKVRColumns() {
  if (FOwnsObjects)
    for (auto It = FItems.rbegin(); It != FItems.rend(); ++It) delete *It;
}

void TKVRColumns::SetCharacterSet(int32_t Value) {
  if (Value == FCharacterSet) return;
  FCharacterSet = Value;
  // UpdateSize rather than LayoutChanged, so that the rows are laid out once below and not once
  // per column.
  if (FOwnsObjects)
    for (TKVRColumn* Column : FItems) Column->UpdateSize();
  UpdateLayout();
}

TKVRColumn* TKVRColumns::CreateObject() {
  return new TKVRColumn();
}

TKVRColumn* TKVRColumns::Add() {
  TKVRColumn* Column = CreateObject();
  Add(Column);
  return Column;
}

void TKVRColumns::Add(TKVRColumn* Column) {
  if (Column == nullptr) return;
  FItems.push_back(Column);
  if (FOwnsObjects) {
    // The link must be set before the size is reckoned: without it UpdateSize would use the ANSI
    // set.
    Column->FColumns = this;
    Column->UpdateSize();
  }
  UpdateLayout();
}

void TKVRColumns::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) return;
  TKVRColumn* Column = FItems[static_cast<size_t>(Index)];
  FItems.erase(FItems.begin() + Index);
  if (FOwnsObjects) {
    // No column of the list may keep pointing at the one that goes.
    for (TKVRColumn* Other : FItems) {
      auto& Refs = Other->FReferencingColumns;
      Refs.erase(std::remove(Refs.begin(), Refs.end(), Column), Refs.end());
    }
    delete Column;
  }
  UpdateLayout();
}

void TKVRColumns::Clear() {
  if (FOwnsObjects)
    for (auto It = FItems.rbegin(); It != FItems.rend(); ++It) delete *It;
  FItems.clear();
  // This also empties FBlobColumns, which would otherwise keep pointers to the freed columns, and
  // sets the row size back to the 17 header bytes.
  UpdateLayout();
}

TKVRColumn* TKVRColumns::FindByID(int32_t SearchID, bool RaiseException) const {
  for (TKVRColumn* Column : FItems)
    if (Column->ID() == SearchID) return Column;
  if (RaiseException)
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, TypeName(), SearchID));
  return nullptr;
}

TKVRColumn* TKVRColumns::FindByName(std::u16string_view SearchName, bool RaiseException) const {
  for (TKVRColumn* Column : FItems)
    if (SameTextNoLocale(Column->Name(), SearchName)) return Column;
  if (RaiseException)
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST,
                        FormatString(SKVRErrorDoesNotExist, TypeName(), SearchName));
  return nullptr;
}

// Walks the whole list, since a change to one column moves those after it. Example: a column of
// size 4, a computed one, a large object and one of size 20 get the offsets 17, 22, 22 and 31, and
// the row size is 52.
void TKVRColumns::UpdateLayout() {
  TKVRColumn::NoteColumnLayoutChange();
  FBlobColumns.clear();
  // Offsets stop at the largest Integer: no buffer of such a row can be made, and nothing wraps.
  int64_t Offset = RowHeaderSize;
  for (size_t I = 0; I < FItems.size(); ++I) {
    TKVRColumn* Column = FItems[I];
    // A list that only borrows its columns must not overwrite the places their owner gave them,
    // but it still adds up a row size.
    if (FOwnsObjects) {
      Column->FPosition = static_cast<int32_t>(I);
      Column->FRowOffset = static_cast<int32_t>(Offset);
    }
    if (!Column->Computed()) Offset = std::min<int64_t>(Offset + Column->RowsetSize(), INT32_MAX);
    if (Column->DataType() == dtLargeObject) FBlobColumns.push_back(Column);
  }
  FRowsetRowSize = static_cast<int32_t>(Offset);
}

void TKVRColumns::BindItems(const std::vector<TKVRColumn*>& Items) {
  FItems = Items;
  for (TKVRColumn* Column : FItems) {
    Column->FColumns = this;
    Column->UpdateSize();
  }
  UpdateLayout();
}

void TKVRColumns::ReleaseItems() {
  // A column may have been bound to another list since; only a link to this one is cut.
  for (TKVRColumn* Column : FItems)
    if (Column->FColumns == this) Column->FColumns = nullptr;
  FItems.clear();
  UpdateLayout();
}

void TKVRColumns::Assign(TKVRBaseObject& FromObject, bool CopyReferences) {
  auto* From = dynamic_cast<TKVRColumns*>(&FromObject);
  if (From == nullptr || From == this) return;
  if (!FOwnsObjects) {
    FItems = From->FItems;
    UpdateLayout();
    return;
  }
  Clear();
  // With the room reserved, push_back below allocates nothing, so a new copy cannot be lost
  // between its creation and its entry in the list.
  FItems.reserve(From->FItems.size());
  // One layout for the whole copy, not one per column copied: the list is laid out below, or where
  // a copy fails.
  FLayoutDeferred = true;
  try {
    for (TKVRColumn* Source : From->FItems) {
      TKVRColumn* Copy = CreateObject();
      FItems.push_back(Copy);
      // Bound before the copy, so that the size is reckoned in this list's character set and
      // LayoutChanged sees FLayoutDeferred.
      Copy->FColumns = this;
      Copy->Assign(*Source, CopyReferences);
    }
  } catch (...) {
    FLayoutDeferred = false;
    // The columns copied before the failure stay in the list, so they need valid offsets before
    // the error goes on.
    UpdateLayout();
    throw;
  }
  FLayoutDeferred = false;
  // References between columns of the source list become references between the copies.
  for (size_t I = 0; I < FItems.size(); ++I) {
    // A second pass, because a reference may point at a column further on, whose copy did not
    // exist yet. Copies stand at the index of their source: if source 0 refers to source 2, copy 0
    // refers to copy 2. A reference to a column outside the source list is dropped.
    for (TKVRColumn* Ref : From->FItems[I]->FReferencingColumns) {
      const auto Found = std::find(From->FItems.begin(), From->FItems.end(), Ref);
      if (Found != From->FItems.end())
        FItems[I]->AddReferencingColumn(FItems[static_cast<size_t>(Found - From->FItems.begin())]);
    }
  }
  UpdateLayout();
}

// ---- Stream form ----

namespace {
// The raw values count ten-thousandths: 20400 is version 2.04 and 10700 is 1.07.
constexpr Currency KVRColumnErrorVersion = Currency::FromRaw(20400);
constexpr Currency KVRColumnOriginKeyVersion = Currency::FromRaw(10700);
// The fewest bytes one column's record takes: six Integers, the three counted texts, booleans and
// integers of the record at its shortest.
constexpr int32_t KVRMinColumnRecord = 4 + 4 + 4 + 1 + 1 + 6 * 4 + 1 + 1 + 1 + 1 + 4 + 4 + 1 + 1 + 4 + 4;
constexpr const char16_t* SKVRColumnsStream = u"column list";
}  // namespace

// The order of the fields and the version tests must match LoadList exactly: nothing in the record
// marks a field, so one too many or too few shifts all that follow.
void TKVRColumns::SaveList(TKVRMemoryStream& Stream, Currency Version) const {
  Stream.WriteInteger(Count());
  for (const TKVRColumn* Column : FItems) {
    Stream.WriteInteger(Column->ID());
    Stream.WriteString(Column->Name());
    Stream.WriteString(Column->Description());
    Stream.WriteBoolean(Column->Hidden());
    Stream.WriteBoolean(Column->ReadOnly());
    Stream.WriteInteger(Column->DataType());
    Stream.WriteInteger(Column->SubType());
    Stream.WriteInteger(Column->Length());
    Stream.WriteInteger(Column->Size());
    Stream.WriteInteger(Column->Scale());
    Stream.WriteInteger(Column->Collation());
    Stream.WriteBoolean(false);
    if (Version >= KVRColumnErrorVersion) {
      Stream.WriteInteger(0);
      Stream.WriteString(u"");
    }
    Stream.WriteBoolean(Column->Generated());
    // LoadList reads a text after a true flag, so one must be written even though it is empty.
    if (Column->Generated()) Stream.WriteString(u"");
    Stream.WriteBoolean(false);
    Stream.WriteBoolean(false);
    Stream.WriteInteger(0);
    Stream.WriteInteger(0);
    Stream.WriteBoolean(Column->Computed());
    if (Column->Computed()) Stream.WriteString(Column->ComputeText());
    Stream.WriteBoolean(false);
    Stream.WriteInteger(Column->BlobCompression());
    Stream.WriteString(u"");
    if (Version >= KVRColumnOriginKeyVersion) {
      Stream.WriteBoolean(false);
      Stream.WriteBoolean(false);
    }
  }
}

void TKVRColumns::LoadList(TKVRMemoryStream& Stream, Currency Version) {
  const int32_t Remaining = Stream.Available();
  const int32_t Number = Stream.ReadInteger();
  // Remaining was taken before the count was read, hence the 4 bytes off. A record takes at least
  // 60 bytes, so with 124 bytes remaining a count above 2 is refused. Dividing the bytes, rather
  // than multiplying the count, cannot overflow.
  if (Remaining < 4 || Number < 0 || Number > (Remaining - 4) / KVRMinColumnRecord) RaiseStreamCorrupt(SKVRColumnsStream);
  if (!FOwnsObjects) throw Exception(u"Only an owning column list can be loaded");
  // Cleared only after both checks, so a refused load leaves the list as it was. A read that fails
  // later leaves the columns added so far, and the unique_ptr frees the unfinished one.
  Clear();
  std::u16string Text;
  for (int32_t I = 0; I < Number; ++I) {
    auto Column = std::unique_ptr<TKVRColumn>(CreateObject());
    Column->SetID(Stream.ReadInteger());
    Stream.ReadString(Text);
    Column->SetName(Text);
    Stream.ReadString(Text);
    Column->SetDescription(Text);
    Column->SetHidden(Stream.ReadBoolean());
    Column->SetReadOnly(Stream.ReadBoolean());
    const int32_t DataType = Stream.ReadInteger();
    const int32_t SubType = Stream.ReadInteger();
    const int32_t Length = Stream.ReadInteger();
    (void)Stream.ReadInteger();  // the size follows from the other descriptors
    const int32_t Scale = Stream.ReadInteger();
    const int32_t Collation = Stream.ReadInteger();
    // The column is in no list yet, so its size is reckoned in ANSI here and again in the list's
    // character set by Add.
    Column->LoadDescriptors(DataType, SubType, Length, Scale, Collation);
    (void)Stream.ReadBoolean();
    if (Version >= KVRColumnErrorVersion) {
      (void)Stream.ReadInteger();
      Stream.ReadString(Text);
    }
    Column->SetGenerated(Stream.ReadBoolean());
    if (Column->Generated()) Stream.ReadString(Text);
    (void)Stream.ReadBoolean();
    (void)Stream.ReadBoolean();
    (void)Stream.ReadInteger();
    (void)Stream.ReadInteger();
    const bool Computed = Stream.ReadBoolean();
    if (Computed) {
      Stream.ReadString(Text);
      Column->SetComputeText(Text);
    }
    Column->SetComputed(Computed);
    // A text follows only a true flag. SaveList writes false here, but a peer may send true, and
    // its text must then be read past to reach the next field.
    if (Stream.ReadBoolean()) Stream.ReadString(Text);
    Column->SetBlobCompression(Stream.ReadInteger());
    Stream.ReadString(Text);
    if (Version >= KVRColumnOriginKeyVersion) {
      (void)Stream.ReadBoolean();
      (void)Stream.ReadBoolean();
    }
    Add(Column.release());
  }
}

}  // namespace kvr
