// Row insert, update, delete and empty of the table manager. A change runs under the table's
// ltTransaction lock; once its values are complete and checked, every file journals the buffers the
// change touches, so that a failure in the update record, the row file or any index (a duplicate
// key of the second index, say) puts the cache back exactly as it was. Nothing of a failed change
// can therefore reach the disk later, neither with the next write nor at commit.
#include <cstddef>
#include <type_traits>

#include "engine/base/kvrfilemgr.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrtable.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrrowlock.h"

namespace kvr {

namespace {

// What Empty logs for the row that stops it: the row's key, then the error's message.
constexpr const char16_t* SKVREmptyRowError = u"The empty could not complete due to an error with the row %s (%s)";
constexpr const char16_t* SKVRCheckingConstraints = u"Checking constraints";
// Rows locked at once from a new last row of a transaction on: one lock call per this many inserts.
constexpr int32_t KVRAppendedRowLockRun = 128;

}  // namespace

// ltTransaction is counted: every LockObject of it, whether it took the lock or found it held (in a
// batch update, say), is matched by an UnlockObject.
void TKVRTableManager::UnlockTransaction() noexcept {
  try {
    UnlockObject(ltTransaction);
  } catch (...) {
  }
}

bool TKVRTableManager::TransactionLockHeld() const {
  const TKVRPrivilegedConfigObject& Object = *SchemaObject();
  return InTransaction() && Object.LockState().Contains(lsTransactionLocked) && Object.TransactionLockCount() > 0;
}

template <class P, class S>
void TKVRTableManager::RunRowChange(TKVRRowValues& Values, P&& Prepare, S&& Store) {
  const bool Counted = !TransactionLockHeld();
  if (Counted) LockObject(ltTransaction);
  bool KeysLocked = false;
  try {
    StartWriting();
    TChangeJournal Journal = TChangeJournal::All;
    if constexpr (std::is_same_v<decltype(Prepare()), TChangeJournal>)
      Journal = Prepare();
    else
      Prepare();
    KeysLocked = true;
    if (Journal != TChangeJournal::None) BeginFileChanges(Journal == TChangeJournal::All);
    const int32_t RowNumber = Store();
    if (Journal != TChangeJournal::None) EndFileChanges();
    Values.SetModified(false);
    WriteRowChange(RowNumber);
    KeysLocked = false;
    // Most changes take no key lock: then not even the call is made.
    if (FConstraintKeysTaken) UnlockConstraintKeys();
  } catch (...) {
    UndoFileChanges();
    if (KeysLocked) {
      try {
        UnlockConstraintKeys();
      } catch (...) {
      }
    }
    WriteAfterFailure();
    if (Counted) UnlockTransaction();
    throw;
  }
  if (Counted) UnlockObject(ltTransaction);
}

void TKVRTableManager::WriteRowChange(int32_t RowNumber) {
  // In a transaction a change only marks the files changed and nothing reaches them before the
  // commit: there is no write for the write lock to guard.
  if (InTransaction()) {
    // Write's transaction step: only counting, which cannot fail.
    if (!ExclusivelyLocked()) CountFileChanges();
    // A row the transaction held when the change read it (an UPDATE's walk) holds it still.
    if (RowNumber != TransactionHeldRow()) HoldTransactionRowLock(RowNumber);
    return;
  }
  const bool Locked = LockObject(ltWrite);
  try {
    if (!ExclusivelyLocked()) Write(FDatabase->FlushWrites());
    HoldTransactionRowLock(RowNumber);
  } catch (...) {
    if (Locked) {
      try {
        UnlockObject(ltWrite);
      } catch (...) {
      }
    }
    throw;
  }
  if (Locked) UnlockObject(ltWrite);
}

void TKVRTableManager::WriteAfterFailure() noexcept {
  if (InTransaction() || ExclusivelyLocked() || !FRowsetManager) return;
  try {
    const bool Locked = LockObject(ltWrite);
    try {
      Write(FDatabase->FlushWrites());
    } catch (...) {
    }
    if (Locked) UnlockObject(ltWrite);
  } catch (...) {
    // Write gave back what it could not store; the header then holds no unwritten change either.
  }
}

void TKVRTableManager::HoldTransactionRowLock(int32_t RowNumber) {
  // An update of a row whose lock the transaction held when it was read holds it still.
  if (RowNumber < 1 || RowNumber == TransactionHeldRow()) return;
  if (!InTransaction() || ExclusivelyLocked() || FTransactionRowLocks->Find(RowNumber)) return;
  // Only the engine writes a read-only table of this session's own (an information table it fills):
  // no one else can see its rows, nor edit them.
  if (FTable->Temporary() && FTable->ReadOnly()) return;
  // A row its owner holds (a cursor that locked it for editing) passes to the transaction when the
  // owner lets it go.
  TKVRRowLock* Held = nullptr;
  if (FRowLocks->Find(RowNumber, Held)) {
    Held->SetKeepTransaction(true);
    return;
  }
  // The file's last row, inserted mostly: no other session can add rows after it while this
  // transaction holds the table (every change takes ltTransaction), so the rows the next inserts
  // append are locked with it in one call and released with the transaction's other locks. A run
  // that another session holds a row of is not taken.
  if (RowNumber == FRowsetManager->LastNumber() && !FileManager().ExclusiveFileAccess() &&
      LockTransactionRows(RowNumber, KVRAppendedRowLockRun)) {
    FRowsLockedAheadEnd = RowNumber + KVRAppendedRowLockRun;
    return;
  }
  // Straight into the transaction's locks: what a lock for this manager released at once would leave.
  // Kept without an owner, as a run's rows are: its record is made only if someone asks for it.
  if (TakeRowLock(RowNumber)) FTransactionRowLocks->Add(nullptr, RowNumber, true);
}

void TKVRTableManager::ChangeIndexes(TKVRRowValues& Values, int32_t RowNumber, TIndexChange Change) {
  const int32_t Count = static_cast<int32_t>(FIndexNavigators.size());
  // An insert's change ends with its indexes (InsertRow writes nothing after them).
  int32_t Last = Count - 1;
  while (Last >= 0 && !FIndexNavigators[static_cast<size_t>(Last)]) --Last;
  for (int32_t I = 0; I < Count; ++I) {
    // An index being rebuilt has no navigator; its build reads the rows afterwards.
    if (!FIndexNavigators[static_cast<size_t>(I)]) continue;
    // The kept definition read in place (ForgetKeyDef drops it on every definition change).
    const size_t Slot = static_cast<size_t>(I);
    const TKVRIndexKeyDef* Def = Slot < FKeyDefs.size() ? FKeyDefs[Slot].get() : nullptr;
    const bool Text = (Def != nullptr ? *Def : IndexKeyDef(I)).TextIndex();
    switch (Change) {
      case icInsert:
        if (Text)
          InsertWords(Values, RowNumber, I);
        else
          InsertKey(Values, RowNumber, I, I == Last);
        break;
      case icUpdate:
        if (Text)
          UpdateWords(Values, RowNumber, I);
        else
          UpdateKey(Values, RowNumber, I);
        break;
      case icDelete:
        if (Text)
          DeleteWords(Values, RowNumber, I);
        else
          DeleteKey(Values, RowNumber, I);
        break;
    }
  }
}

void TKVRTableManager::InsertRow(TKVRRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                                 int32_t& NewRowUpdateCounter, bool KeepExistingValues) {
  RunRowChange(
      NewRowValues,
      [&] {
        NewRowVersion = FRowsetManager->GetLastVersion();
        if (!KeepExistingValues) NewRowValues.Items(0)->SetAsInteger(FRowsetManager->GetLastRowID());
        AssignIdentityValues(NewRowValues);
        AssignGeneratedValues(NewRowValues, true);
        AssignDefaultValues(NewRowValues);
        CheckConstraints(NewRowValues, NewRowNumber, toInsertRow, false);
      },
      [&] {
        if (!KeepExistingValues && IsPublished()) LogUpdate(0, NewRowValues, 0);
        FRowsetNavigator->Insert(NewRowVersion, NewRowValues, NewRowNumber, NewRowUpdateCounter);
        ChangeIndexes(NewRowValues, NewRowNumber, icInsert);
        // A key search held for an insert that did not come (UndoFileChanges lets go on failure).
        for (std::unique_ptr<TKVRIndexNavigator>& Nav : FIndexNavigators)
          if (Nav) Nav->ReleaseInsertPath();
        return NewRowNumber;
      });
}

void TKVRTableManager::BeginWalkChanges(TKVRRowValues& Values) {
  FWalkValues = nullptr;
  TKVRCatalogColumns& Columns = FTable->Columns();
  if (IsPublished() || (FTable->GeneratedEnabled() && Columns.HasGeneratedColumns()) || Columns.HasBlobColumns() ||
      !FRowsetNavigator || !FRowsetNavigator->HoldsRowBytes(Values))
    return;
  TKVRConstraints& Constraints = FTable->Constraints();
  for (int32_t I = 0; I < Constraints.Count(); ++I) {
    const TKVRConstraint& Constraint = *Constraints.GetConstraint(I);
    if (Constraint.ConstraintType() == ctCheck && !Constraint.Hidden()) return;
  }
  // The flags FIndexColumnFlags holds from here on.
  IndexColumnPositions();
  FWalkValues = &Values;
}

void TKVRTableManager::UpdateRow(TKVRRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                                 int32_t ExistingRowVersion, int32_t& ExistingRowUpdateCounter) {
  (void)ExistingRowVersion;
  bool KeysChanged = true;
  // Found by the prepare step: the row's bytes are copied whole and it holds no large object.
  bool PlainBytes = false;
  RunRowChange(
      ExistingRowValues,
      [&] {
        // A change of the walk found plain (BeginWalkChanges) that assigns no index column: what
        // follows would read no stored row, change no key, check the NOT NULL columns alone (no
        // check constraint; the keys' checks look at changed keys) and copy the bytes.
        if (&ExistingRowValues == FWalkValues && (ExistingRowValues.FlaggedValues() & FIndexColumnFlags) == 0 &&
            ExistingRowValues.BufferStream() != nullptr) {
          CheckRequiredColumns(ExistingRowValues);
          KeysChanged = false;
          PlainBytes = true;
          return TChangeJournal::None;
        }
        // The old keys and words come from the current row: it must be the stored row itself, also
        // when a trigger moved the navigator meanwhile. Only the keys, the published record and
        // generated values read it: with no key column assigned the change is made without it.
        TKVRCatalogColumns& Columns = FTable->Columns();
        const bool Generated = FTable->GeneratedEnabled() && Columns.HasGeneratedColumns();
        const bool StoredRowRead = IsPublished() || Generated || IndexColumnsAssigned(ExistingRowValues);
        if (StoredRowRead) GotoRow(ExistingRowNumber);
        if (Generated) AssignGeneratedValues(ExistingRowValues, false);
        KeysChanged = StoredRowRead && IndexKeysChanged(ExistingRowValues);
        CheckConstraints(ExistingRowValues, ExistingRowNumber, toUpdateRow, false, KeysChanged);
        // Unchanged keys leave the index file as it is: it needs no journal of its own. Without
        // large objects or an update record either, the store only copies the row's bytes into its
        // slot once the slot is found live: nothing can fail after the first byte is written.
        PlainBytes = !Columns.HasBlobColumns() && FRowsetNavigator->HoldsRowBytes(ExistingRowValues);
        if (KeysChanged) return TChangeJournal::All;
        if (IsPublished() || !PlainBytes) return TChangeJournal::NoIndexes;
        return TChangeJournal::None;
      },
      [&] {
        if (IsPublished() && RowChanged(ExistingRowValues)) LogUpdate(ExistingRowNumber, ExistingRowValues, 1);
        if (KeysChanged) ChangeIndexes(ExistingRowValues, ExistingRowNumber, icUpdate);
        FRowsetNavigator->Update(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter, PlainBytes);
        return ExistingRowNumber;
      });
}

void TKVRTableManager::DeleteRow(TKVRRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                                 int32_t ExistingRowVersion, int32_t& ExistingRowUpdateCounter) {
  (void)ExistingRowVersion;
  RunRowChange(
      ExistingRowValues,
      [&] {
        GotoRow(ExistingRowNumber);
        CheckConstraints(ExistingRowValues, ExistingRowNumber, toDeleteRow, false);
      },
      [&] {
        if (IsPublished()) LogUpdate(ExistingRowNumber, ExistingRowValues, 2);
        // The index holds the stored row's keys, whatever the caller's copy says.
        ChangeIndexes(FRowsetNavigator->RowValues(), ExistingRowNumber, icDelete);
        FRowsetNavigator->Delete(ExistingRowNumber, ExistingRowUpdateCounter);
        return ExistingRowNumber;
      });
}

void TKVRTableManager::LogEmpty() {
  TKVRRowValues& Values = FRowsetNavigator->RowValues();
  for (int32_t Number = 1; Number <= FRowsetManager->LastNumber(); ++Number) {
    TKVRRowsetRow* Row = GetRow(Number, ndForward);
    if (!Row) RaiseTableChangedError(StorageOwner().Table());
    const bool Live = Row->Status() != rsDeleted;
    PutRow(Row);
    if (Live) LogUpdate(Number, Values, 2);
  }
}

bool TKVRTableManager::Empty(bool IgnoreConstraints) {
  bool Result = TKVRVirtualTableManager::Empty(IgnoreConstraints);
  // The pass reads the latest rows under its own ltRead lock and gives it back, also on failure.
  if (!IgnoreConstraints) Result = CheckTableConstraints(toDeleteRow, SKVRCheckingConstraints, SKVREmptyRowError);
  if (!Result) return false;
  // The files are emptied under ltTransaction too, so that no change of another session falls
  // between the empty and its write.
  LockObject(ltTransaction);
  try {
    StartWriting();
    if (IsPublished()) {
      // Every row goes as a delete of its own, so that the other copies lose the rows as well.
      BeginFileChanges();
      LogEmpty();
      EndFileChanges();
    }
    EmptyFiles();
    WriteRowChange(0);
  } catch (...) {
    UndoFileChanges();
    WriteAfterFailure();
    UnlockTransaction();
    throw;
  }
  UnlockObject(ltTransaction);
  return true;
}

}  // namespace kvr
