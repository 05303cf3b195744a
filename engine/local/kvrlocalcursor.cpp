/*
 * Walks and changes the rows of one table by pairing a navigator, which holds the position, with a
 * table manager, which holds the data, the locks and the update counter. A typical move enters
 * Bracket, compares counters in SyncWithTable, repeats the navigator step in RetryMove until no
 * change interferes, and applies the row filter once the read lock is back. FUpdateCounter ties
 * these together: it records the table state that the position was last matched to. Edits first
 * take or check a row through GetCurrentRow, then go to the manager and bring the navigator back
 * in step.
 */
#include "engine/local/kvrlocalcursor.h"

#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrschemamgr.h"
#include "engine/storage/kvrvirtualtablemgr.h"

namespace kvr {

TKVRLocalCursor::TKVRLocalCursor(TKVRVirtualTableManager& TableManagerToUse, std::u16string_view CursorName,
                                 bool OpenReadOnly, bool OpenExclusive)
    : TKVRCursor(CursorName, TableManagerToUse.DatabaseManager()->CharacterSet(), OpenReadOnly, OpenExclusive),
      FDatabaseManager(TableManagerToUse.DatabaseManager()),
      FTableManager(&TableManagerToUse) {
  TKVRColumns& TableColumns = FTableManager->Columns();
  Columns().Assign(TableColumns, true);
  FRowsetNavigator = std::make_unique<TKVRRowsetNavigator>(*FTableManager->GetRowsetManager());
  // Starting from the table's present counter means the first SyncWithTable reports a change only
  // if the table moves after this point.
  FUpdateCounter = FTableManager->UpdateCounter();
}

// Inside a destructor the virtual call resolves to this class's Reset, so an override in a derived
// class does not run here. After an earlier Free the call returns at once, even if that Free
// raised.
TKVRLocalCursor::~TKVRLocalCursor() {
  try {
    Reset();
  } catch (const std::exception& E) {
    LogFailure(E, KVRFunctionFreeCursor);
  } catch (...) {
  }
}

void TKVRLocalCursor::Free() {
  try {
    Reset();
  } catch (const std::exception& E) {
    LogFailure(E, KVRFunctionFreeCursor);
    throw;
  }
}

void TKVRLocalCursor::Reset() {
  // FReset is set only after the three steps have run, so FResetting is what stops a step that
  // leads back into Reset.
  if (FReset || FResetting) return;
  FResetting = true;
  std::exception_ptr First;
  auto Run = [&First](auto&& Step) {
    try {
      Step();
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  };
  // The order matters: unlocking rows needs the table manager still in use, and the navigator
  // works on that manager's row file, so closing the manager comes last.
  Run([this] { UnlockAllRows(); });
  Run([this] { FRowsetNavigator.reset(); });
  Run([this] { FTableManager->Close(false, true, true); });
  FReset = true;
  FResetting = false;
  if (First) std::rethrow_exception(First);
}

void TKVRLocalCursor::LogFailure(const std::exception& E, int32_t FunctionCode) noexcept {
  FDatabaseManager->LogException(E, FunctionCode);
}

void TKVRLocalCursor::ReleaseReadLock() { FTableManager->UnlockObject(ltRead); }

// The header check stands inside the try, so its own failure also releases the lock. On failure
// the lock goes back before logging, and an error from that release is swallowed so that the
// caller sees the original exception. On success the release stands outside the try, so its
// failure reaches the caller unlogged by this method.
template <typename TStep>
void TKVRLocalCursor::Bracket(int32_t FunctionCode, TStep&& Step) {
  try {
    // Brings the headers up to date under the read lock, so a step never reads a stale buffer.
    FTableManager->CheckForChanges(false);
    Step();
  } catch (const std::exception& E) {
    try {
      ReleaseReadLock();
    } catch (...) {
    }
    if (FunctionCode != 0) LogFailure(E, FunctionCode);
    throw;
  } catch (...) {
    try {
      ReleaseReadLock();
    } catch (...) {
    }
    throw;
  }
  ReleaseReadLock();
}

// The flag is cleared before each attempt, so only the latest attempt decides. If the first two
// attempts find changes and the third does not, Move runs three times and SyncWithTable twice.
// Move must therefore be repeatable from wherever a disturbed attempt left the navigator.
template <typename TMove>
void TKVRLocalCursor::RetryMove(TMove&& Move) {
  bool FoundChanges = true;
  while (FoundChanges) {
    FoundChanges = false;
    Move(FoundChanges);
    if (FoundChanges) SyncWithTable(false);
  }
}

// ---- Synchronisation ----

bool TKVRLocalCursor::SyncWithTable(bool Force) {
  // This test comes before Force, so even a forced call leaves a static cursor's counter alone.
  // For other cursors, with 7 stored and the table at 9, the first call stores 9 and answers true,
  // and a second unforced call answers false.
  if (FStatic) return false;
  const int32_t Counter = FTableManager->UpdateCounter();
  if (Counter == FUpdateCounter && !Force) return false;
  FUpdateCounter = Counter;
  return true;
}

void TKVRLocalCursor::ResyncNavigator() {
  bool FoundChanges = true;
  while (FoundChanges) {
    FoundChanges = false;
    // A number below 1 means the navigator stands on no row, so there is nothing to go back to and
    // the row buffer is cleared. Otherwise the same number is visited again, and it is read afresh
    // on each pass.
    if (FRowsetNavigator->RowNumber() < 1)
      FRowsetNavigator->ClearRow();
    else
      FRowsetNavigator->GotoNumber(FRowsetNavigator->RowNumber(), ndNone, FoundChanges);
    if (FoundChanges) SyncWithTable(false);
  }
}

// FoundChanges stays true for the caller after the synchronisation, because the row was not
// reached cleanly and the move has to be tried again.
void TKVRLocalCursor::GotoRowNumber(int32_t RowNumber, int32_t Direction, bool& FoundChanges) {
  FoundChanges = false;
  FRowsetNavigator->GotoNumber(RowNumber, Direction, FoundChanges);
  if (FoundChanges) SyncWithTable(false);
}

bool TKVRLocalCursor::ResultChanged() { return FTableManager->UpdateCounter() != FUpdateCounter; }

// ---- Position and counts ----

bool TKVRLocalCursor::QueryBoF() { return FRowsetNavigator->BoF(); }
bool TKVRLocalCursor::QueryEoF() { return FRowsetNavigator->EoF(); }
int32_t TKVRLocalCursor::RowNumber() { return FRowsetNavigator->RowNumber(); }

void TKVRLocalCursor::SetRowNumber(int32_t Value) {
  Bracket(KVRFunctionSetToRowNumber, [&] {
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) { FRowsetNavigator->GotoNumber(Value, ndForward, FoundChanges); });
  });
  ApplyRowFilter(fdForward);
}

// Both counts are the manager's own row count, with no row filter taken into account.
int32_t TKVRLocalCursor::RowCount() { return FTableManager->RowCount(); }
int32_t TKVRLocalCursor::TotalRowCount() { return FTableManager->RowCount(); }

std::u16string TKVRLocalCursor::GetCollationName(int32_t ID) {
  return Environment().GetCollationName(ID, CharacterSet());
}

// ---- Reading and moves ----

void TKVRLocalCursor::ReadCurrentRow(TKVRCursorRow& Row) {
  TKVRRowsetRow& Current = FRowsetNavigator->Row();
  // Number 0 means the navigator is on no row. The caller's row is then emptied completely, so it
  // cannot keep values from the row it held before.
  if (Current.Number() != 0) {
    Row.SetNumber(Current.Number());
    Row.SetStatus(Current.Status());
    Row.SetVersion(Current.Version());
    Row.SetUpdateCounter(Current.UpdateCounter());
    Row.SetInternalCounter(Current.InternalCounter());
    Row.Values().Assign(FRowsetNavigator->RowValues());
    return;
  }
  Row.Values().Clear();
  Row.SetNumber(0);
  Row.SetStatus(0);
  Row.SetVersion(0);
  Row.SetUpdateCounter(0);
  Row.SetInternalCounter(0);
}

void TKVRLocalCursor::First() {
  Bracket(KVRFunctionFirstRow, [&] {
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) { FRowsetNavigator->First(FoundChanges); });
  });
  ApplyRowFilter(fdForward);
}

void TKVRLocalCursor::Last() {
  Bracket(KVRFunctionLastRow, [&] {
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) { FRowsetNavigator->Last(FoundChanges); });
  });
  // The filter works backward here because the rows still to be tried lie before the last one.
  ApplyRowFilter(fdBackward);
}

void TKVRLocalCursor::MoveNext() {
  Bracket(KVRFunctionNextRow, [&] {
    // Next is relative to the current row, so after a change the navigator must be back on that
    // row before it steps. First and Last are absolute moves and go without this. The filter is
    // left to the Next method, so Locate can use MoveNext to look at each row.
    if (SyncWithTable(false)) ResyncNavigator();
    RetryMove([&](bool& FoundChanges) { FRowsetNavigator->Next(FoundChanges); });
  });
}

void TKVRLocalCursor::MovePrior() {
  Bracket(KVRFunctionPriorRow, [&] {
    if (SyncWithTable(false)) ResyncNavigator();
    RetryMove([&](bool& FoundChanges) { FRowsetNavigator->Prior(FoundChanges); });
  });
}

void TKVRLocalCursor::Next() {
  MoveNext();
  ApplyRowFilter(fdForward);
}

void TKVRLocalCursor::Prior() {
  MovePrior();
  ApplyRowFilter(fdBackward);
}

bool TKVRLocalCursor::Refresh() {
  bool Result = false;
  Bracket(KVRFunctionRefreshCursor, [&] {
    // The counter comparison also catches a change that the header check in Bracket has already
    // brought in. For a static cursor the forced synchronisation has no effect, yet the navigator
    // is still put back and the answer is true.
    if (FTableManager->CheckForChanges(true) || ResultChanged()) {
      Result = true;
      SyncWithTable(true);
      ResyncNavigator();
    }
  });
  ApplyRowFilter(fdForward);
  return Result;
}

void TKVRLocalCursor::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream,
                                     bool Decompress) {
  // Blob access goes straight to the manager, without the header check or the read-lock release
  // that Bracket would add.
  try {
    FTableManager->ReadBlobStream(RowVersion, BlockNumber, BlobStream, Decompress);
  } catch (const std::exception& E) {
    LogFailure(E, KVRFunctionReadBlob);
    throw;
  }
}

void TKVRLocalCursor::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream,
                                      int32_t BlobCompression, int32_t& CompressedSize) {
  try {
    FTableManager->WriteBlobStream(RowVersion, BlockNumber, BlobStream, BlobCompression, CompressedSize);
  } catch (const std::exception& E) {
    LogFailure(E, KVRFunctionWriteBlob);
    throw;
  }
}

void TKVRLocalCursor::EvaluateExpression(TKVRExprToken* Tokens, TKVRRowValues& RowValues, TKVRValue& Result) {
  // Without tokens Result keeps what the caller put in it, and the same holds when the evaluation
  // leaves no value. The context receives a pointer to RowValues, not a copy, so the row must stay
  // alive during the evaluation.
  if (!Tokens) return;
  TKVRManagerEvaluator& Evaluator = FTableManager->Evaluator();
  TKVRContextFrame Frame(Evaluator, *FTableManager->Context());
  Frame.Current().SetCurrentRowValues(&RowValues);
  Evaluator.Evaluate(Tokens);
  if (Tokens->Value()) Result.Assign(*Tokens->Value());
}

// ---- Rows and locks ----

void TKVRLocalCursor::GetCurrentRow(TKVRCursorRow& CurrentRow, bool LockIt) {
  Bracket(KVRFunctionGetCurrentRow, [&] {
    if (!LockIt) {
      ReadCurrentRow(CurrentRow);
      return;
    }
    // The optimistic protocol only checks that the caller's row is still current and takes no
    // lock; otherwise the row is locked for the edit. Either way CurrentRow must already hold the
    // number, version and counter of an earlier read.
    if (FDatabaseManager->RowLockProtocol() == rpOptimistic)
      RefreshRow(CurrentRow, true, false);
    else
      LockRowForEdit(CurrentRow, false);
    if (SyncWithTable(false)) ResyncNavigator();
    // The number is saved because ReadCurrentRow overwrites it. If row 12 was asked for and the
    // navigator now stands on no row, CheckLockVisibility receives 12 and 0.
    const int32_t LockedRowNumber = CurrentRow.Number();
    ReadCurrentRow(CurrentRow);
    FTableManager->CheckLockVisibility(LockedRowNumber, CurrentRow.Number());
  });
  // After a locking read the row filter is left out, so it cannot move the cursor off the row
  // about to be edited.
  if (LockIt)
    UpdateBoFEoF();
  else
    ApplyRowFilter(fdForward);
}

void TKVRLocalCursor::LockRowForEdit(TKVRCursorRow& Row, bool Keep) {
  // A row already in the kept set returns at once, without another check for staleness. For other
  // rows the first value is read as an integer, so Row must have values. The row enters the set
  // only after locking succeeded, so a refused lock leaves no entry behind.
  if (RowLocks().Find(Row.Number())) return;
  FTableManager->LockAndRefresh(this, Row.Number(), Row.Version(), Row.UpdateCounter(),
                                Row.Values().Items(0)->AsInteger(), false, false, !Keep);
  if (Keep) RowLocks().Add(this, Row.Number(), false);
}

// A kept release acts only on rows in the set, while an edit's release acts only on rows outside
// it. Cancelling an edit on a row locked through LockRow thus leaves that lock in place. Unlock
// precedes Remove, so if unlocking raises, the entry survives for UnlockAllRows.
void TKVRLocalCursor::ReleaseRowLock(TKVRCursorRow& Row, bool Kept) {
  const bool Held = RowLocks().Find(Row.Number());
  if (Kept) {
    if (!Held) return;
    FTableManager->Unlock(Row.Number());
    RowLocks().Remove(Row.Number());
  } else if (!Held) {
    FTableManager->Unlock(Row.Number());
  }
}

void TKVRLocalCursor::RefreshRow(TKVRCursorRow& RowToRefresh, bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) {
  FTableManager->Refresh(RowToRefresh.Number(), RowToRefresh.Version(), RowToRefresh.UpdateCounter(),
                         RowToRefresh.Values().Items(0)->AsInteger(), SkipRowModifiedCheck, ForceRowModifiedCheck);
}

void TKVRLocalCursor::LockRow(TKVRCursorRow& RowToLock, int32_t RetryCount, int32_t WaitTime) {
  (void)RetryCount;
  (void)WaitTime;
  try {
    LockRowForEdit(RowToLock, true);
  } catch (const std::exception& E) {
    LogFailure(E, KVRFunctionLockRow);
    throw;
  }
}

void TKVRLocalCursor::UnlockRow(TKVRCursorRow& RowToUnlock) {
  try {
    ReleaseRowLock(RowToUnlock, true);
  } catch (const std::exception& E) {
    LogFailure(E, KVRFunctionUnlockRow);
    throw;
  }
}

void TKVRLocalCursor::UnlockAllRows() {
  try {
    std::exception_ptr First;
    int32_t Number = 0;
    while (RowLocks().FindNext(Number)) {
      // The set forgets the row even when the storage refuses to unlock it.
      try {
        FTableManager->Unlock(Number);
      } catch (...) {
        if (!First) First = std::current_exception();
      }
      RowLocks().Remove(Number);
    }
    // This call runs even if single rows failed to unlock; the first of those failures is raised
    // only afterwards.
    FTableManager->UnlockAll(this);
    if (First) std::rethrow_exception(First);
  } catch (const std::exception& E) {
    LogFailure(E, KVRFunctionUnlockAllRows);
    throw;
  }
}

// ---- Changes ----

bool TKVRLocalCursor::Insert(TKVRCursorRow& NewRow) {
  // Checked before Bracket, so a read-only cursor is refused without touching the table's read
  // lock.
  CheckReadOnly();
  bool Result = false;
  Bracket(KVRFunctionInsertRow, [&] {
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t Counter = 0;
    Result = FTableManager->Insert(NewRow.Values(), Number, Version, Counter, false);
    // This leaves only the step: Bracket still returns the lock and the filter still runs, but
    // NewRow and the cursor's position stay as they were.
    if (!Result) return;
    NewRow.SetNumber(Number);
    NewRow.SetVersion(Version);
    NewRow.SetUpdateCounter(Counter);
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) { GotoRowNumber(Number, ndNone, FoundChanges); });
  });
  ApplyRowFilter(0);
  return Result;
}

bool TKVRLocalCursor::Update(TKVRCursorRow& ExistingRow) {
  CheckReadOnly();
  bool Result = false;
  Bracket(KVRFunctionUpdateRow, [&] {
    // The counter goes in as the state the caller last saw and comes back through the reference.
    // Storing it in the row lets a following edit of the same row start from the new state.
    int32_t Counter = ExistingRow.UpdateCounter();
    Result = FTableManager->Update(this, ExistingRow.Values(), ExistingRow.Number(), ExistingRow.Version(), Counter);
    ExistingRow.SetUpdateCounter(Counter);
    if (SyncWithTable(false)) ResyncNavigator();
  });
  ApplyRowFilter(0);
  return Result;
}

bool TKVRLocalCursor::Delete(TKVRCursorRow& ExistingRow) {
  CheckReadOnly();
  bool Result = false;
  Bracket(KVRFunctionDeleteRow, [&] {
    int32_t Counter = ExistingRow.UpdateCounter();
    Result = FTableManager->Delete(this, ExistingRow.Values(), ExistingRow.Number(), ExistingRow.Version(), Counter);
    ExistingRow.SetUpdateCounter(Counter);
    if (SyncWithTable(false)) ResyncNavigator();
  });
  ApplyRowFilter(0);
  return Result;
}

void TKVRLocalCursor::Cancel(TKVRCursorRow& ExistingRow) {
  try {
    // Only the pessimistic protocol locks a row when an edit begins, and a number of 0 belongs to
    // no stored row, so in the other cases there is nothing to release.
    if (FDatabaseManager->RowLockProtocol() == rpPessimistic && ExistingRow.Number() > 0)
      ReleaseRowLock(ExistingRow, false);
  } catch (const std::exception& E) {
    LogFailure(E, KVRFunctionCancelRow);
    throw;
  }
}

void TKVRLocalCursor::Flush() {
  try {
    FTableManager->Flush();
  } catch (const std::exception& E) {
    LogFailure(E, KVRFunctionFlushCursor);
    throw;
  }
}

void TKVRLocalCursor::Empty(bool IgnoreConstraints) {
  CheckReadOnly();
  Bracket(KVRFunctionEmptyCursor, [&] {
    FTableManager->Empty(IgnoreConstraints);
    // The new counter is taken even if it looks unchanged, and the navigator is cleared because
    // its old row number no longer points at a row.
    SyncWithTable(true);
    FRowsetNavigator->ClearRow();
  });
  UpdateBoFEoF();
}

// ---- Positioning ----

bool TKVRLocalCursor::SetToBookmark(TKVRKeyValues& BookmarkValues) {
  (void)BookmarkValues;
  ApplyRowFilter(0);
  return false;
}

void TKVRLocalCursor::SetToSequenceNumber(int32_t Value) {
  Bracket(KVRFunctionSetToSequence, [&] {
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) { FRowsetNavigator->GotoSequenceNumber(Value, FoundChanges); });
    // The sequence move leaves the navigator on some row number; this visits that same number once
    // more.
    ResyncNavigator();
  });
  ApplyRowFilter(fdForward);
}

void TKVRLocalCursor::SetToRowValues(TKVRRowValues& Values) {
  Bracket(0, [&] {
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) {
      FRowsetNavigator->Search(Values, 0, false, FoundChanges);
      // GotoRowNumber clears the flag on entry, so it may run only after a search without changes.
      // Otherwise a disturbed search would count as complete and RetryMove would not repeat it.
      if (!FoundChanges) GotoRowNumber(FRowsetNavigator->RowNumber(), ndNone, FoundChanges);
    });
  });
  ApplyRowFilter(fdForward);
}

bool TKVRLocalCursor::Locate(TKVRMappedCursorColumns& ColumnsToSearch, TKVRValues& ColumnValues,
                             int32_t PartialLength, bool CaseInsensitive) {
  bool Found = false;
  try {
    // Code 0 keeps this bracket from logging, since the catch below logs the failure under the
    // locate code.
    Bracket(0, [&] {
      SyncWithTable(false);
      RetryMove([&](bool& FoundChanges) { FRowsetNavigator->First(FoundChanges); });
    });
    UpdateBoFEoF();
    while (!QueryEoF()) {
      if (CurrentRowMatches(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive)) {
        Found = true;
        break;
      }
      MoveNext();
      UpdateBoFEoF();
    }
  } catch (const std::exception& E) {
    LogFailure(E, KVRFunctionLocateRow);
    throw;
  }
  // The filter stands first in the condition so that it runs whatever the scan found. It may move
  // the cursor, so a hit is tested again on the row where the cursor ends up: if row 5 matched but
  // the filter moved on to row 6, row 6 decides the answer. When the scan found nothing and the
  // filter answers true, the result stays false.
  if (!ApplyRowFilter(fdForward) || Found)
    Found = CurrentRowMatches(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive);
  return Found;
}

bool TKVRLocalCursor::Find(TKVRKeyValues& Values, bool NearestMatch, bool CaseInsensitive) {
  (void)Values;
  (void)NearestMatch;
  (void)CaseInsensitive;
  ApplyRowFilter(0);
  return false;
}

void TKVRLocalCursor::SetRange(TKVRKeyValues& StartValues, TKVRKeyValues& EndValues) {
  (void)StartValues;
  (void)EndValues;
  ApplyRowFilter(0);
}

void TKVRLocalCursor::CancelRange() { ApplyRowFilter(0); }

void TKVRLocalCursor::SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) {
  (void)StartSeqNumber;
  (void)EndSeqNumber;
  ApplyRowFilter(0);
}

void TKVRLocalCursor::CancelSequenceRange() { ApplyRowFilter(0); }

void TKVRLocalCursor::Copy(TKVRCursor& DestinationCursor) {
  (void)DestinationCursor;
  ApplyRowFilter(0);
}

// ---- Not available yet ----

void TKVRLocalCursor::NotAvailable() {
  // Control never returns from here, which is why CreateFilter and StartCachedUpdates can end with
  // this call and no return statement.
  throw EKVRException(KVR_ERROR_CURSOR, FormatString(SKVRErrorCursor, Name(), u"The operation is not available"));
}

int32_t TKVRLocalCursor::CreateFilter(std::u16string_view FilterExpression, const TKVRFilterOptions& Options) {
  (void)FilterExpression;
  (void)Options;
  NotAvailable();
}
void TKVRLocalCursor::DropFilter(int32_t FilterHandle) {
  (void)FilterHandle;
  NotAvailable();
}
void TKVRLocalCursor::ActivateFilter(int32_t FilterHandle) {
  (void)FilterHandle;
  NotAvailable();
}
void TKVRLocalCursor::DeactivateFilter(int32_t FilterHandle) {
  (void)FilterHandle;
  NotAvailable();
}
void TKVRLocalCursor::LoadFromStream(TKVRStream& SourceStream, int32_t BytesToLoad) {
  (void)SourceStream;
  (void)BytesToLoad;
  NotAvailable();
}
void TKVRLocalCursor::SaveToStream(TKVRStream& DestinationStream, bool WriteSize) {
  (void)DestinationStream;
  (void)WriteSize;
  NotAvailable();
}
void TKVRLocalCursor::Import(const TKVRTextFileOptions& Options) {
  (void)Options;
  NotAvailable();
}
void TKVRLocalCursor::Export(const TKVRTextFileOptions& Options) {
  (void)Options;
  NotAvailable();
}
TKVRCursor* TKVRLocalCursor::StartCachedUpdates() { NotAvailable(); }
void TKVRLocalCursor::ApplyCachedUpdates(TKVRApplyUpdatesOptions ApplyOptions) {
  (void)ApplyOptions;
  NotAvailable();
}
void TKVRLocalCursor::CancelCachedUpdates() { NotAvailable(); }

}  // namespace kvr
