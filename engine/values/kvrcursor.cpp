/*
 * Provides the cursor logic that sits above row storage: choosing the active index, preparing keys
 * and cloned rows, mapping columns, finding indexes, filtering and comparing rows. The active
 * index is the shared starting point for PopulateKey, GetPartialKeyLength and the bookmark
 * columns. FBOF and FEOF cache the cursor's position; UpdateBoFEoF refreshes them, and the filter
 * walk and CurrentRowMatches rely on them. Default column mapping takes two steps:
 * MapDefaultTableColumns records the request and AddDefaultMappings carries it out.
 */
#include "engine/values/kvrcursor.h"

#include <algorithm>

#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"

namespace kvr {

TKVRCursor::TKVRCursor(std::u16string_view CursorName, int32_t CharacterSetToUse, bool OpenReadOnly,
                       bool OpenExclusive)
    : FName(CursorName),
      FCharacterSet(CharacterSetToUse),
      FReadOnly(OpenReadOnly),
      FExclusive(OpenExclusive),
      FColumns(CharacterSetToUse),
      FCursorColumns(*this),
      FBookmarkColumns(FColumns),
      FIndexes(*this) {}

TKVRCursor::~TKVRCursor() {
  // The validation row and its columns refer to the lists, which go after them as members.
  FValidateRow.reset();
  FValidateColumns.reset();
}

void TKVRCursor::SetActiveIndexName(std::u16string_view Value) {
  if (SameTextNoLocale(Value, FActiveIndexName)) return;
  TKVRIndex* Found = nullptr;
  if (!Value.empty()) {
    Found = FIndexes.FindByName(Value, true);
  } else {
    // An empty name selects the primary key or, without one, an index of type itIndex. If neither
    // exists, the active index stays as it is.
    int32_t Number = FIndexes.GetIndexNumberForType(itPrimaryKey);
    if (Number < 0) Number = FIndexes.GetIndexNumberForType(itIndex);
    if (Number >= 0) Found = FIndexes.Items(Number);
  }
  if (Found != nullptr) SetActiveIndex(Found->Position());
}

void TKVRCursor::SetActiveIndex(int32_t Value) {
  // A position out of range is ignored rather than reported, so the current index cannot be
  // cleared this way.
  if (Value == ActiveIndex() || Value < 0 || Value >= FIndexes.Count()) return;
  TKVRIndex* Index = FIndexes.Items(Value);
  FBookmarkColumns.Assign(Index->IndexColumns(), true);
  // A primary key identifies a row by itself; other indexes may hold equal keys, so their
  // bookmarks carry the row ID as well.
  FBookmarkRowID = Index->IndexType() != itPrimaryKey;
  FActiveIndexName = Index->Name();
  // The filter row's bookmark values were built for the previous index's columns and have to be
  // set up again.
  if (FFilterRow != nullptr) FFilterRow->ResetBookmarkValues();
}

void TKVRCursor::ReadOnlyError() {
  throw EKVRException(KVR_ERROR_CURSOR, FormatString(SKVRErrorCursor, FName, SKVRCursorReadOnly));
}

void TKVRCursor::FilterError(std::u16string_view ErrorMsg) {
  throw EKVRException(KVR_ERROR_FILTER, FormatString(SKVRErrorFilter, ErrorMsg));
}

bool TKVRCursor::RowLocked() { return FRowLocks.Find(RowNumber()); }

void TKVRCursor::LockRow(TKVRCursorRow& RowToLock, int32_t RetryCount, int32_t WaitTime) {
  (void)RetryCount;
  (void)WaitTime;
  // The lock is entered in the list at once, under the row's number, so there is nothing to wait
  // for or retry. UnlockRow needs the same number to remove it.
  FRowLocks.Add(this, RowToLock.Number(), true);
}

void TKVRCursor::UnlockRow(TKVRCursorRow& RowToUnlock) { FRowLocks.Remove(RowToUnlock.Number()); }

void TKVRCursor::UnlockAllRows() { FRowLocks.RemoveAll(); }

std::unique_ptr<TKVRCursorRow> TKVRCursor::CreateRow(bool CreateComputedColumns) {
  return std::make_unique<TKVRCursorRow>(*this, CreateComputedColumns);
}

void TKVRCursor::CloneCurrentRow(TKVRCursorRow& NewRow) {
  // The row is filled first, as the resets below would otherwise be overwritten by the source
  // row's number, counter and first value.
  GetCurrentRow(NewRow, false);
  NewRow.SetNumber(0);
  NewRow.SetUpdateCounter(0);
  TKVRCursorRowValues& Values = NewRow.Values();
  if (Values.Count() > 0) Values.Items(0)->SetAsInteger(0);
  // The copy carries the contents themselves, not the source row's block numbers.
  Values.LoadBlobStreams();
  Values.SetModified(true);
}

void TKVRCursor::PopulateKey(TKVRCursorRow& Row, int32_t ColumnCount) {
  TKVRCursorKeyValues& Key = Row.KeyValues();
  // The key is emptied before the index is checked, so without an active index the row ends up
  // with an empty key, not an old one.
  Key.DeleteAll();
  int32_t Active = ActiveIndex();
  if (Active < 0 || Active >= FIndexes.Count()) return;
  TKVRIndexColumns& Columns = FIndexes.Items(Active)->IndexColumns();
  // -1 asks for all the index columns; a larger request is capped, so 5 columns on an index of 3
  // give 3.
  int32_t Count = ColumnCount == -1 ? Columns.Count() : std::min(ColumnCount, Columns.Count());
  for (int32_t I = 0; I < Count; ++I) Key.Add(Row.Values().Items(Columns.Items(I)->SourceColumn()->Position()));
}

void TKVRCursor::MapDefaultTableColumns() {
  // A second call maps again after the first: the first one's columns go in now.
  if (FPendingMapColumns >= 0) AddDefaultMappings();
  // Only the number of columns is noted here. A value of 0 or more means that a mapping is
  // pending, and -1 that none is. FPendingFirstColumn stays -1 when all the columns are hidden.
  FPendingMapColumns = FColumns.Count();
  FPendingFirstColumn = -1;
  for (int32_t I = 0; I < FPendingMapColumns && FPendingFirstColumn < 0; ++I)
    if (!FColumns.Items(I)->Hidden()) FPendingFirstColumn = I;
}

void TKVRCursor::AddDefaultMappings() {
  // Columns added after the call are not the call's.
  const int32_t Count = std::min(FPendingMapColumns, FColumns.Count());
  // Cleared before the loop, so a call that comes back here while columns are being added finds a
  // count of -1 and adds nothing twice.
  FPendingMapColumns = -1;
  for (int32_t I = 0; I < Count; ++I) {
    TKVRColumn* Column = FColumns.Items(I);
    if (Column->Hidden()) continue;
    TKVRCursorColumn* Mapped = FCursorColumns.Add();
    Mapped->SetSourceColumn(Column);
    Mapped->SetName(Column->Name());
    Mapped->SetDescription(Column->Description());
    Mapped->SetReadOnly(Column->ReadOnly());
  }
}

std::unique_ptr<TKVRMappedCursorColumns> TKVRCursor::GetColumnsForNames(std::u16string_view ColumnNames) {
  auto Result = std::make_unique<TKVRMappedCursorColumns>(*this);
  std::u16string Rest(ColumnNames);
  while (!Rest.empty()) {
    // ExtractToken takes the next name off Rest, which ends the loop. Blanks after a separator are
    // removed, so "A; B" looks up "A" and "B".
    std::u16string Name = StripLeadingChar(ExtractToken(Rest, u";"), u' ');
    Result->Add(CursorColumns().FindByName(Name, true));
  }
  return Result;
}

std::unique_ptr<TKVRMappedCursorColumns> TKVRCursor::GetColumnsForNames(const TKVRStringsArray& ColumnNames) {
  auto Result = std::make_unique<TKVRMappedCursorColumns>(*this);
  for (const std::u16string& Name : ColumnNames) Result->Add(CursorColumns().FindByName(Name, true));
  return Result;
}

std::unique_ptr<TKVRMappedCursorColumns> TKVRCursor::GetColumnsForIndex(int32_t IndexNumber) {
  auto Result = std::make_unique<TKVRMappedCursorColumns>(*this);
  // -1 stands for the active index. If there is none, the range check below returns an empty list
  // rather than nullptr.
  if (IndexNumber == -1) IndexNumber = ActiveIndex();
  if (IndexNumber < 0 || IndexNumber >= FIndexes.Count()) return Result;
  TKVRIndexColumns& Columns = FIndexes.Items(IndexNumber)->IndexColumns();
  for (int32_t I = 0; I < Columns.Count(); ++I)
    Result->Add(CursorColumns().FindByName(Columns.Items(I)->SourceColumn()->Name(), true));
  return Result;
}

TKVRIndex* TKVRCursor::GetIndexForColumns(TKVRMappedCursorColumns& ColumnsToMatch, bool CaseInsensitive) {
  for (int32_t I = 0; I < FIndexes.Count(); ++I) {
    TKVRIndex* Index = FIndexes.Items(I);
    TKVRIndexColumns& IndexColumns = Index->IndexColumns();
    // The columns must be the leading ones of the index, in the same order: an index on A, B, C
    // serves A, B but not B, C. Text indexes are passed over, and the first index that fits is
    // returned.
    if (Index->IndexType() == itTextIndex || IndexColumns.Count() < ColumnsToMatch.Count()) continue;
    bool Matches = true;
    for (int32_t J = 0; J < ColumnsToMatch.Count() && Matches; ++J) {
      TKVRIndexColumn* IndexColumn = IndexColumns.Items(J);
      TKVRColumn* Source = IndexColumn->SourceColumn();
      // Case sensitivity is compared for character columns alone, since a collation means nothing
      // for the other types.
      Matches = Source->ID() == ColumnsToMatch.Items(J)->SourceColumn()->ID() &&
                (Source->DataType() != dtCharacter ||
                 CollationOptionSet(IndexColumn->Collation(), CollationIgnoreCase) == CaseInsensitive);
    }
    if (Matches) return Index;
  }
  return nullptr;
}

void TKVRCursor::QueryBoFEoF(bool& BoFValue, bool& EoFValue) {
  BoFValue = QueryBoF();
  EoFValue = QueryEoF();
}

void TKVRCursor::UpdateBoFEoF() { QueryBoFEoF(FBOF, FEOF); }

bool TKVRCursor::CallOnFilterRow() {
  // Rows are accepted by default, so a handler that leaves Accept alone keeps the row.
  bool Accept = true;
  FOnFilterRow(Accept);
  return Accept;
}

bool TKVRCursor::FilterWalk(bool Forward, bool& Result) {
  // A reference, not a copy: the loop ends because the FEOF or FBOF update below is seen through
  // it.
  bool& AtEnd = Forward ? FEOF : FBOF;
  while (!AtEnd) {
    ReadCurrentRow(*FFilterRow);
    if (CallOnFilterRow()) return true;
    if (Forward) {
      MoveNext();
      FEOF = QueryEoF();
    } else {
      MovePrior();
      FBOF = QueryBoF();
    }
    // Records that the cursor has left its starting row, even if a later row is accepted.
    Result = false;
  }
  return false;
}

bool TKVRCursor::ApplyRowFilter(int32_t Direction) {
  UpdateBoFEoF();
  bool Result = true;
  if (!FOnFilterRow || FFilterRow == nullptr || RowCount() < 1) return Result;
  bool Forward = Direction != fdBackward;
  // When nothing is accepted in the wanted direction, the search turns round. With five rows of
  // which only row 2 passes, a forward search from row 4 runs to the end, walks back to row 2 and
  // returns false, because the cursor moved.
  if (!FilterWalk(Forward, Result)) FilterWalk(!Forward, Result);
  return Result;
}

bool TKVRCursor::CurrentRowMatches(TKVRMappedCursorColumns& ColumnsToMatch, TKVRValues& Values,
                                   int32_t PartialLength, bool CaseInsensitive) {
  // Both flags set means there is no current row to read. They are the cached ones, so they must
  // be up to date before the call.
  if (FBOF && FEOF) return false;
  if (!FValidateColumns) FValidateColumns = std::make_unique<TKVRMappedColumns>(FCharacterSet);
  // The row and column list are kept between calls, but the columns are assigned anew because the
  // caller may pass different ones.
  FValidateColumns->Assign(ColumnsToMatch, true);
  if (!FValidateRow) FValidateRow = CreateRow(true);
  ReadCurrentRow(*FValidateRow);
  return FValidateRow->Values().Compare(Values, PartialLength, CaseInsensitive, *FValidateColumns) == 0;
}

int32_t TKVRCursor::GetPartialKeyLength(TKVRKeyValues& Values) {
  int32_t Active = ActiveIndex();
  if (Values.Count() < 1 || Active < 0 || Active >= FIndexes.Count()) return 0;
  TKVRIndexColumns& Columns = FIndexes.Items(Active)->IndexColumns();
  // Only the last key value can be partial. For an index on an integer and a character column, the
  // values 7 and "ab" give 2; if the last column is not of character type, the result is 0.
  int32_t Last = Values.Count() - 1;
  if (Last >= Columns.Count() || Columns.Items(Last)->SourceColumn()->DataType() != dtCharacter) return 0;
  return StrLength(Values.Items(Last)->AsString());
}

}  // namespace kvr
