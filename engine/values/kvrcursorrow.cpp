/*
 * Holds the row side of a cursor: the columns it shows, the row buffer with its values, and the
 * bookmark and key lists drawn from the active index. A cursor column stores the ID of its source
 * column and resolves it through the cursor on demand, while mapped lists only borrow columns from
 * an owning list and travel as positions in it. A row's values lie over the row's own buffer and
 * turn to the cursor for BLOB content and computed expressions. Key lists ask the cursor for its
 * active index at each call, so collation and direction follow an index change. The load routines
 * check counts against the bytes left before they use them.
 */
#include "engine/values/kvrcursorrow.h"

#include <stdexcept>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/values/kvrcontained.h"
#include "engine/values/kvrcursor.h"

namespace kvr {

namespace {

constexpr const char16_t* SKVRCursorRowStream = u"cursor row";
constexpr const char16_t* SKVRMappedColumnsStream = u"mapped cursor columns";
// Bytes of a cursor row's header in its stream form.
constexpr int32_t CursorRowHeaderSize = 17;

// Index column Index of the cursor's active index; nullptr when there is none.
TKVRIndexColumn* ActiveIndexColumn(TKVRCursor& Cursor, int32_t Index) {
  // ActiveIndex may be -1, so both the index position and the column position are checked before
  // either list is read. Callers can therefore pass a key position beyond the index's last column.
  int32_t Active = Cursor.ActiveIndex();
  if (Active < 0 || Active >= Cursor.Indexes().Count()) return nullptr;
  TKVRIndexColumns& Columns = Cursor.Indexes().Items(Active)->IndexColumns();
  return Index >= 0 && Index < Columns.Count() ? Columns.Items(Index) : nullptr;
}

// 0 stands in when there is no active index or no index column at that position.
int32_t ActiveIndexCollation(TKVRCursor& Cursor, int32_t Index) {
  TKVRIndexColumn* Column = ActiveIndexColumn(Cursor, Index);
  return Column != nullptr ? Column->Collation() : 0;
}

// Without an index column the answer is false, that is, ascending.
bool ActiveIndexDescending(TKVRCursor& Cursor, int32_t Index) {
  TKVRIndexColumn* Column = ActiveIndexColumn(Cursor, Index);
  return Column != nullptr && Column->Descending();
}

// A contained value typed as Column, with Collation.
std::unique_ptr<TKVRContainedValue> TypedAs(int32_t CharacterSet, const TKVRColumn& Column, int32_t Collation) {
  auto Value = std::make_unique<TKVRContainedValue>(CharacterSet);
  Value->SetDataType(Column.DataType());
  Value->SetSubType(Column.SubType());
  Value->SetLength(Column.Length());
  Value->SetScale(Column.Scale());
  // The collation is the caller's choice because an index column may sort differently from its
  // source column: key values pass the index column's collation, column values the source column's
  // own.
  Value->SetCollation(Collation);
  return Value;
}

}  // namespace

// ---- TKVRCursorColumn ----

void TKVRCursorColumn::SetName(std::u16string_view Value) { FName = StripTrailingChar(Value, u' '); }

TKVRColumn* TKVRCursorColumn::SourceColumn() {
  // Resolved at first use and then kept. A column that belongs to no list yet cannot reach a
  // cursor and answers nullptr.
  if (FSourceColumn == nullptr && FCursorColumns != nullptr)
    FSourceColumn = FCursorColumns->Cursor().Columns().FindByID(FSourceColumnID, true);
  return FSourceColumn;
}

void TKVRCursorColumn::SetSourceColumn(TKVRColumn* Value) {
  // Setting nullptr drops only the pointer. The stored ID stays, so the next SourceColumn call
  // looks the column up again by that ID.
  FSourceColumn = Value;
  if (Value != nullptr) FSourceColumnID = Value->ID();
}

// The owning list and the position are not copied: they belong to the list this column sits in.
// CopyReferences has no effect.
void TKVRCursorColumn::Assign(const TKVRCursorColumn& FromColumn, bool CopyReferences) {
  (void)CopyReferences;
  FID = FromColumn.FID;
  FName = FromColumn.FName;
  FDescription = FromColumn.FDescription;
  FHidden = FromColumn.FHidden;
  FReadOnly = FromColumn.FReadOnly;
  FSourceColumnID = FromColumn.FSourceColumnID;
  // The ID just copied may name another column than the one resolved before, so the source column
  // has to be looked up afresh.
  ResetReferences();
}

// Names compare ignoring case, descriptions exactly. The hidden and read-only flags take no part.
bool TKVRCursorColumn::Compare(const TKVRCursorColumn& ColumnToCompare, bool CompareID) const {
  if (CompareID && FID != ColumnToCompare.FID) return false;
  return SameTextNoLocale(FName, ColumnToCompare.FName) && FDescription == ColumnToCompare.FDescription &&
         FSourceColumnID == ColumnToCompare.FSourceColumnID;
}

void TKVRCursorColumn::Save(TKVRMemoryStream& Stream, bool CRCOnly) const {
  // The short form feeds a checksum and leaves out the ID, description and read-only flag, so
  // changes to those do not alter it. Load reads the full form only.
  if (CRCOnly) {
    Stream.WriteString(FName);
    Stream.WriteBoolean(FHidden);
  } else {
    Stream.WriteInteger(FID);
    Stream.WriteString(FName);
    Stream.WriteString(FDescription);
    Stream.WriteBoolean(FHidden);
    Stream.WriteBoolean(FReadOnly);
  }
  Stream.WriteInteger(FSourceColumnID);
}

// Reads the fields in the order Save writes them with CRCOnly false; the two must change together.
void TKVRCursorColumn::Load(TKVRMemoryStream& Stream) {
  FID = Stream.ReadInteger();
  Stream.ReadString(FName);
  Stream.ReadString(FDescription);
  FHidden = Stream.ReadBoolean();
  FReadOnly = Stream.ReadBoolean();
  FSourceColumnID = Stream.ReadInteger();
  ResetReferences();
}

// ---- TKVRCursorColumns ----

TKVRCursorColumns::~TKVRCursorColumns() { Clear(); }

std::unique_ptr<TKVRCursorColumn> TKVRCursorColumns::CreateObject() { return std::make_unique<TKVRCursorColumn>(); }

TKVRCursorColumn* TKVRCursorColumns::Add() {
  // A mapped list frees nothing, so a column made here would have no owner.
  if (!FOwnsObjects) throw std::logic_error("A mapped column list makes no columns of its own");
  std::unique_ptr<TKVRCursorColumn> Column = CreateObject();
  TKVRCursorColumn* Result = Column.get();
  Add(Column.release());
  return Result;
}

void TKVRCursorColumns::Add(TKVRCursorColumn* Column) {
  // Only the owning list stamps itself and the position on the column. The position is the count
  // before the push, so the first column gets 0. A mapped list leaves both alone, which lets its
  // Save write positions in the owning list.
  if (FOwnsObjects) {
    Column->FCursorColumns = this;
    Column->FPosition = Count();
  }
  FItems.push_back(Column);
}

void TKVRCursorColumns::Clear() {
  std::vector<TKVRCursorColumn*> Items;
  // The list is emptied before the first column is deleted, so it never holds a pointer to a freed
  // column. Mapped lists that borrowed these columns are not told and must not be used after an
  // owning list is cleared.
  Items.swap(FItems);
  if (FOwnsObjects)
    for (TKVRCursorColumn* Column : Items) delete Column;
}

TKVRCursorColumn* TKVRCursorColumns::FindByID(int32_t SearchID, bool RaiseException) const {
  // A linear search; the first column with the ID wins.
  for (TKVRCursorColumn* Column : FItems)
    if (Column->ID() == SearchID) return Column;
  if (RaiseException)
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, TypeName(), SearchID));
  return nullptr;
}

TKVRCursorColumn* TKVRCursorColumns::FindByName(std::u16string_view SearchName, bool RaiseException) const {
  // Names match ignoring case, and the earliest match in list order is the answer.
  for (TKVRCursorColumn* Column : FItems)
    if (SameTextNoLocale(Column->Name(), SearchName)) return Column;
  if (RaiseException)
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, TypeName(), SearchName));
  return nullptr;
}

// ---- TKVRMappedCursorColumns ----

void TKVRMappedCursorColumns::Save(TKVRMemoryStream& Stream) const {
  // Writes the count, then each column's position in its owning list, so the reader needs a cursor
  // with the same columns in the same order.
  Stream.WriteInteger(Count());
  for (int32_t I = 0; I < Count(); ++I) Stream.WriteInteger(Items(I)->Position());
}

namespace {
constexpr const char16_t* SKVRCursorColumnsStream = u"cursor columns";
// Integer ID, two empty texts' counts, two Booleans and the source column ID.
constexpr int32_t KVRMinCursorColumnRecord = 4 + 4 + 4 + 1 + 1 + 4;
}  // namespace

void TKVRCursorColumns::SaveList(TKVRMemoryStream& Stream) const {
  Stream.WriteInteger(Count());
  for (const TKVRCursorColumn* Column : FItems) Column->Save(Stream, false);
}

void TKVRCursorColumns::LoadList(TKVRMemoryStream& Stream) {
  if (!FOwnsObjects) throw Exception(u"Only an owning cursor column list can be loaded");
  // Taken before the count is read, so it includes the count's own 4 bytes; hence the 4 subtracted
  // below. With 40 bytes left, (40 - 4) / 18 allows at most 2 records.
  const int32_t Remaining = Stream.Available();
  const int32_t Number = Stream.ReadInteger();
  if (Remaining < 4 || Number < 0 || Number > (Remaining - 4) / KVRMinCursorColumnRecord)
    RaiseStreamCorrupt(SKVRCursorColumnsStream);
  Clear();
  // Add gives the columns positions 0, 1, 2 and so on in stream order, the numbers that mapped
  // lists save.
  for (int32_t I = 0; I < Number; ++I) Add()->Load(Stream);
}

void TKVRMappedCursorColumns::Load(TKVRMemoryStream& Stream) {
  int32_t Remaining = Stream.Available();
  int32_t Number = Stream.ReadInteger();
  if (Remaining < 4 || Number < 0 || Number > (Remaining - 4) / 4) RaiseStreamCorrupt(SKVRMappedColumnsStream);
  // Going through CursorColumns adds default columns still waiting, so that the positions read
  // below have something to refer to.
  TKVRCursorColumns& Own = Cursor().CursorColumns();
  std::vector<TKVRCursorColumn*> Columns;
  Columns.reserve(static_cast<size_t>(Number));
  for (int32_t I = 0; I < Number; ++I) {
    int32_t Position = Stream.ReadInteger();
    // Columns are gathered aside first, so a bad position raises the error while this list still
    // has its former contents.
    if (Position < 0 || Position >= Own.Count()) RaiseStreamCorrupt(SKVRMappedColumnsStream);
    Columns.push_back(Own.Items(Position));
  }
  Clear();
  for (TKVRCursorColumn* Column : Columns) Add(Column);
}

// ---- TKVRMappedColumns ----

void TKVRMappedColumns::Assign(TKVRBaseObject& FromObject, bool CopyReferences) {
  // Mapped cursor columns are not table columns: the source column of each is added instead, in
  // the same order. Other objects take the base's way.
  auto* Mapped = dynamic_cast<TKVRMappedCursorColumns*>(&FromObject);
  if (Mapped == nullptr) {
    TKVRColumns::Assign(FromObject, CopyReferences);
    return;
  }
  Clear();
  for (int32_t I = 0; I < Mapped->Count(); ++I) Add(Mapped->Items(I)->SourceColumn());
}

// ---- TKVRCursorIndexes, bookmark columns ----

TKVRCursorIndexes::TKVRCursorIndexes(TKVRCursor& OwnerCursor)
    : TKVRIndexes(OwnerCursor.CharacterSet()), FCursor(OwnerCursor) {}

TKVRColumns* TKVRCursorIndexes::Columns() const { return &FCursor.Columns(); }

void TKVRBookmarkColumn::Assign(const TKVRIndexColumn& FromColumn, bool CopyReferences) {
  TKVRIndexColumn::Assign(FromColumn, CopyReferences);
  // Takes over the source column FromColumn answers, so SourceColumn below needs the base's lookup
  // only while this pointer is null.
  FSourceColumn = FromColumn.SourceColumn();
}

TKVRColumn* TKVRBookmarkColumn::SourceColumn() const {
  if (FSourceColumn == nullptr) FSourceColumn = TKVRIndexColumn::SourceColumn();
  return FSourceColumn;
}

std::unique_ptr<TKVRIndexColumn> TKVRBookmarkColumns::CreateObject() { return std::make_unique<TKVRBookmarkColumn>(); }

// ---- TKVRCursorRowValues ----

TKVRCursorRowValues::TKVRCursorRowValues(TKVRCursorRow& OwnerRow, TKVRColumns& ColumnsToUse, bool CreateComputed)
    : TKVRRowValues(OwnerRow.Cursor().CharacterSet(), ColumnsToUse, CreateComputed, &OwnerRow.BufferStream()),
      FCursorRow(OwnerRow) {}

void TKVRCursorRowValues::ReadBlobStream(int32_t BlockNumber, TKVRMemoryStream& BlobStream, bool Decompress) {
  // Reads as of the version of this row, whereas writing uses the version its caller passes.
  FCursorRow.Cursor().ReadBlobStream(FCursorRow.Version(), BlockNumber, BlobStream, Decompress);
}

void TKVRCursorRowValues::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream,
                                          int32_t BlobCompression, int32_t& CompressedSize) {
  FCursorRow.Cursor().WriteBlobStream(RowVersion, BlockNumber, BlobStream, BlobCompression, CompressedSize);
}

void TKVRCursorRowValues::EvaluateExpression(TKVRExprToken* Tokens, TKVRValue& Result) {
  // Passes these values as the current row, so the expression sees this row's contents, edits
  // included, and not the row the cursor stands on.
  FCursorRow.Cursor().EvaluateExpression(Tokens, *this, Result);
}

// ---- Key values ----

TKVRCursorKeyValues::TKVRCursorKeyValues(TKVRCursorRow& OwnerRow)
    : TKVRKeyValues(OwnerRow.Cursor().CharacterSet()), FCursorRow(OwnerRow) {}

int32_t TKVRCursorKeyValues::GetColumnCollation(int32_t Index) {
  return ActiveIndexCollation(FCursorRow.Cursor(), Index);
}

bool TKVRCursorKeyValues::GetColumnDescending(int32_t Index) {
  return ActiveIndexDescending(FCursorRow.Cursor(), Index);
}

int32_t TKVRCursorKeyValues::RowID() {
  TKVRCursor& Cursor = FCursorRow.Cursor();
  int32_t Active = Cursor.ActiveIndex();
  // The row needs at least one value, because the identifier is read from the first one.
  if (Active < 0 || Active >= Cursor.Indexes().Count() || FCursorRow.Values().Count() < 1) return 0;
  // Plain, foreign-key and unique-key indexes take the row's first value as identifier; for a
  // primary key or another index type the answer is 0.
  switch (Cursor.Indexes().Items(Active)->IndexType()) {
    case itIndex:
    case itForeignKey:
    case itUniqueKey:
      return FCursorRow.Values().Items(0)->AsInteger();
    default:
      return 0;
  }
}

TKVRContainedCursorKeyValues::TKVRContainedCursorKeyValues(TKVRCursor& OwnerCursor)
    : TKVRKeyValues(OwnerCursor.CharacterSet(), true), FCursor(OwnerCursor) {
  // The values are built for the index active now, while collation and direction below are asked
  // of the index active at the call. Make a new object after the active index changes. Without an
  // active index the list stays empty.
  int32_t Active = OwnerCursor.ActiveIndex();
  if (Active < 0 || Active >= OwnerCursor.Indexes().Count()) return;
  TKVRIndexColumns& Columns = OwnerCursor.Indexes().Items(Active)->IndexColumns();
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    TKVRIndexColumn* Column = Columns.Items(I);
    Add(TypedAs(CharacterSet(), *Column->SourceColumn(), Column->Collation()).release());
  }
}

int32_t TKVRContainedCursorKeyValues::GetColumnCollation(int32_t Index) {
  return ActiveIndexCollation(FCursor, Index);
}

bool TKVRContainedCursorKeyValues::GetColumnDescending(int32_t Index) {
  return ActiveIndexDescending(FCursor, Index);
}

TKVRContainedCursorColumnValues::TKVRContainedCursorColumnValues(TKVRCursorColumns& OwnerCursorColumns)
    : TKVRValues(OwnerCursorColumns.Cursor().CharacterSet()), FCursorColumns(OwnerCursorColumns) {
  for (int32_t I = 0; I < OwnerCursorColumns.Count(); ++I) {
    TKVRColumn* Source = OwnerCursorColumns.Items(I)->SourceColumn();
    Add(TypedAs(CharacterSet(), *Source, Source->Collation()).release());
  }
}

// ---- TKVRCursorRow ----

TKVRCursorRow::TKVRCursorRow(TKVRCursor& Owner, bool CreateComputedColumns)
    : FCursor(Owner),
      FBufferStream(Owner.CharacterSet()),
      FValues(SizeBuffer(), Owner.Columns(), CreateComputedColumns),
      FBookmarkValues(*this),
      FKeyValues(*this) {
  // Must come last, as the bookmark list points at values that have to exist first.
  ResetBookmarkValues();
}

// The members go in reverse order: the key lists, the values, then the buffer they read.
TKVRCursorRow::~TKVRCursorRow() = default;

TKVRCursorRow& TKVRCursorRow::SizeBuffer() {
  // Runs inside the constructor's initializer list: the buffer has to have its full row size
  // before FValues is built over it. Returning the row lets the call stand as FValues' first
  // argument.
  FBufferStream.SetSize(FCursor.Columns().RowsetRowSize());
  return *this;
}

// Copies the header and the values. The bookmark list needs no rebuilding, since it refers to this
// row's own values.
void TKVRCursorRow::Assign(TKVRCursorRow& FromRow) {
  FNumber = FromRow.FNumber;
  FStatus = FromRow.FStatus;
  FVersion = FromRow.FVersion;
  FUpdateCounter = FromRow.FUpdateCounter;
  FInternalCounter = FromRow.FInternalCounter;
  FValues.Assign(FromRow.Values());
}

void TKVRCursorRow::Save(TKVRMemoryStream& Stream, bool StreamModified, bool StreamBlobs) {
  // The header takes 4 + 1 + 4 + 4 + 4 = 17 bytes, the size Load checks for and steps back by. A
  // field added here must change that constant and Load too.
  Stream.WriteInteger(FNumber);
  Stream.WriteByte(FStatus);
  Stream.WriteInteger(FVersion);
  Stream.WriteInteger(FUpdateCounter);
  Stream.WriteInteger(FInternalCounter);
  FValues.Save(Stream, StreamModified);
  if (StreamBlobs) SaveModifiedBlobs(Stream);
}

void TKVRCursorRow::Load(TKVRMemoryStream& Stream, bool StreamModified, bool StreamBlobs) {
  if (Stream.Available() < CursorRowHeaderSize) RaiseStreamCorrupt(SKVRCursorRowStream);
  // Read into locals, so that the row keeps its former header when loading the values fails.
  int32_t Number = Stream.ReadInteger();
  uint8_t Status = Stream.ReadByte();
  int32_t Version = Stream.ReadInteger();
  int32_t UpdateCounter = Stream.ReadInteger();
  int32_t InternalCounter = Stream.ReadInteger();
  try {
    FValues.Load(Stream, StreamModified);
  } catch (...) {
    // Steps back over the header as well, from wherever the failed load of the values left the
    // stream.
    Stream.SetPosition(Stream.Position() - CursorRowHeaderSize);
    throw;
  }
  FNumber = Number;
  FStatus = Status;
  FVersion = Version;
  FUpdateCounter = UpdateCounter;
  FInternalCounter = InternalCounter;
  if (StreamBlobs) LoadModifiedBlobs(Stream);
}

void TKVRCursorRow::SaveModifiedBlobs(TKVRMemoryStream& Stream) {
  // Counted first and written second, so that sending a row allocates nothing of its own.
  const std::vector<TKVRColumn*>& BlobColumns = FValues.Columns().BlobColumns();
  int32_t Count = 0;
  for (TKVRColumn* Column : BlobColumns)
    if (FValues.Items(Column->Position())->Modified()) ++Count;
  // Each entry is a position, a size and the content. Two modified BLOBs of 5 and 0 bytes take 4 +
  // (4 + 4 + 5) + (4 + 4) = 25 bytes.
  Stream.WriteInteger(Count);
  for (TKVRColumn* Column : BlobColumns) {
    TKVRRowValue* Value = FValues.Items(Column->Position());
    if (!Value->Modified()) continue;
    Stream.WriteInteger(Column->Position());
    TKVRMemoryStream* Content = Value->BlobStream();
    // A modified BLOB without content is still written, with size 0, because it was counted above
    // and the reader must learn that it is empty.
    int32_t Size = Content != nullptr ? Content->Size() : 0;
    Stream.WriteInteger(Size);
    if (Size > 0) Stream.Write(Content->Memory(), Size);
  }
}

void TKVRCursorRow::LoadModifiedBlobs(TKVRMemoryStream& Stream) {
  int32_t Number = Stream.ReadInteger();
  // Every entry takes at least its position and count.
  if (Number < 0 || Number > Stream.Available() / 8) RaiseStreamCorrupt(SKVRCursorRowStream);
  for (int32_t I = 0; I < Number; ++I) {
    int32_t Position = Stream.ReadInteger();
    int32_t Count = Stream.ReadInteger();
    // The position is checked before it is used to fetch a value, and the size before SetSize, so
    // a damaged size cannot ask for more memory than the stream has bytes left.
    if (Position < 0 || Position >= FValues.Count() || Count < 0 || Count > Stream.Available() ||
        FValues.Items(Position)->Column().DataType() != dtLargeObject)
      RaiseStreamCorrupt(SKVRCursorRowStream);
    auto* Value = dynamic_cast<TKVRStaticRowValue*>(FValues.Items(Position));
    TKVRStaticRowValueBlobMemoryStream* Content = Value != nullptr ? Value->BlobStreamObject() : nullptr;
    if (Content == nullptr || Value->Column().Computed()) {
      // A computed value evaluates its own content: the entry is only read past.
      Stream.SetPosition(Stream.Position() + Count);
      continue;
    }
    Content->SetLoading(true);
    // Sized first because the bytes are read straight into the stream's memory. A size of 0
    // empties former content.
    Content->SetSize(Count);
    if (Count > 0) Stream.Read(Content->Memory(), Count);
    Content->SetPosition(0);
    Content->SetLoading(false);
    Value->SetBlobStreamLoaded(true);
  }
}

void TKVRCursorRow::ResetBookmarkValues() {
  // Rebuilds the list in bookmark column order from this row's values. It holds pointers, not
  // copies, so a later edit of the row shows in the bookmark. A row keeps the list of the former
  // index until this runs again.
  FBookmarkValues.DeleteAll();
  TKVRBookmarkColumns& Columns = FCursor.BookmarkColumns();
  for (int32_t I = 0; I < Columns.Count(); ++I)
    FBookmarkValues.Add(FValues.Items(Columns.Items(I)->SourceColumn()->Position()));
}

bool TKVRCursorRow::Compare(TKVRCursorRow& RowToCompare) {
  // The header fields are compared first, so rows that differ there skip the costlier comparison
  // of values.
  return FNumber == RowToCompare.FNumber && FStatus == RowToCompare.FStatus && FVersion == RowToCompare.FVersion &&
         FUpdateCounter == RowToCompare.FUpdateCounter && FInternalCounter == RowToCompare.FInternalCounter &&
         FValues.Compare(RowToCompare.Values(), 0, false) == 0;
}

}  // namespace kvr
