// Row locks of the table manager: which rows this session holds, for whom, and for how long. The
// physical lock is a byte lock of the row file; the lists only record who took it.
#include <algorithm>

#include "engine/base/kvrenv.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrtable.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrrowlock.h"

namespace kvr {

bool TKVRTableManager::ExclusivelyLocked() const { return FTable->LockState().Contains(lsExclusiveLocked); }

bool TKVRTableManager::IsRowLocked(int32_t RowNumber, bool IncludeTransactionLocks) const {
  if (FRowLocks && FRowLocks->Find(RowNumber)) return true;
  return IncludeTransactionLocks && InTransaction() && FTransactionRowLocks && FTransactionRowLocks->Find(RowNumber);
}

// Under an exclusive table lock this succeeds without a physical lock or a list entry. Otherwise
// the row is taken over from the transaction's list, or locked in the file and recorded for
// LockOwner.
bool TKVRTableManager::LockRow(TKVRBaseObject* LockOwner, int32_t RowNumber, bool KeepTransaction) {
  if (ExclusivelyLocked()) return true;
  TKVRRowLock* Kept = nullptr;
  if (InTransaction() && FTransactionRowLocks->Find(RowNumber, Kept)) {
    // The byte lock is still held, so only its record changes lists. Delete must leave the record
    // alive, since Kept is used right after; UnlockRow makes the opposite move the same way.
    FTransactionRowLocks->Delete(RowNumber);
    Kept->SetOwner(LockOwner);
    if (KeepTransaction) Kept->SetKeepTransaction(true);
    FRowLocks->AddRowLock(RowNumber, Kept);
    return true;
  }
  if (!TakeRowLock(RowNumber)) return false;
  FRowLocks->Add(LockOwner, RowNumber, KeepTransaction);
  return true;
}

// Retries counts the attempts after the first: with 2, attempts 0, 1 and 2 are made and the third
// failure returns false.
bool TKVRTableManager::TakeRowLock(int32_t RowNumber) {
  const int32_t Retries = FDatabase->RowLockRetries();
  for (int32_t Attempt = 0;; ++Attempt) {
    if (FRowsetManager->LockRow(RowNumber)) return true;
    Environment().Sleep(static_cast<uint32_t>(std::max(FDatabase->RowLockWait(), 0)));
    if (Attempt >= Retries) return false;
  }
}

bool TKVRTableManager::LockTransactionRows(int32_t First, int32_t Count) {
  if (Count < 2 || ExclusivelyLocked() || !InTransaction() || !FRowLocks || !FTransactionRowLocks) return false;
  // One row already held refuses the whole range, so no row is recorded twice: asking for 10 to 13
  // while 12 is held returns false before the file is touched.
  if (FRowLocks->AnyLocked(First, Count) || FTransactionRowLocks->AnyLocked(First, Count)) return false;
  if (!FRowsetManager->LockRows(First, Count)) return false;
  FTransactionRowLocks->AddRun(First, Count);
  return true;
}

bool TKVRTableManager::EditsKeepTransactionLocks() {
  if (!InTransaction() || ExclusivelyLocked() || HasTriggers()) return false;
  TKVRConstraints& Constraints = FTable->Constraints();
  for (int32_t I = 0; I < Constraints.Count(); ++I)
    if (Constraints.GetConstraint(I)->ConstraintType() == ctCheck) return false;
  return true;
}

// A row that LockRow has moved to FRowLocks answers false here until UnlockRow moves it back.
bool TKVRTableManager::TransactionKeepsRowLock(int32_t RowNumber) {
  return InTransaction() && FTransactionRowLocks && FTransactionRowLocks->Find(RowNumber);
}

bool TKVRTableManager::UnlockRow(int32_t RowNumber) {
  if (ExclusivelyLocked()) return true;
  TKVRRowLock* Lock = nullptr;
  if (!FRowLocks || !FRowLocks->Find(RowNumber, Lock)) return false;
  // Inside a transaction such a lock is handed over, not released, so the row stays locked until
  // the transaction's list is unlocked.
  if (InTransaction() && Lock->KeepTransaction()) {
    FRowLocks->Delete(RowNumber);
    FTransactionRowLocks->AddRowLock(RowNumber, Lock);
    return true;
  }
  const bool Released = FRowsetManager->UnlockRow(RowNumber);
  // The entry goes even when the physical release failed; only the result tells the caller.
  FRowLocks->Remove(RowNumber);
  return Released;
}

bool TKVRTableManager::UnlockListRows(TKVRRowLocks& Locks, TKVRBaseObject* LockOwner, bool Transaction) {
  if (Transaction) {
    // Every lock goes, whoever's record it is: run by run, each released by one physical unlock.
    int32_t First = 0;
    int32_t Count = 0;
    while (Locks.NextRun(First, Count)) {
      if (!UnlockRowRun(Locks, First, Count)) return false;
      First = First + (Count - 1);
    }
    return true;
  }
  // Locks to release are gathered into runs of consecutive rows, each released by one physical unlock.
  int32_t RunFirst = 0;
  int32_t RunCount = 0;
  int32_t RowNumber = 0;
  TKVRRowLock* Lock = nullptr;
  while (Locks.FindNext(RowNumber, Lock)) {
    if (LockOwner && Lock->Owner() != LockOwner) continue;
    if (InTransaction() && Lock->KeepTransaction()) {
      Locks.Delete(RowNumber);
      FTransactionRowLocks->AddRowLock(RowNumber, Lock);
      continue;
    }
    // With RunFirst 5 and RunCount 3 the run holds 5 to 7. Row 8 extends it because 8 - 3 is 5;
    // row 9 gives 6, so the run is released and a new one starts.
    if (RunCount > 0 && RowNumber - RunCount == RunFirst) {
      ++RunCount;
      continue;
    }
    if (RunCount > 0 && !UnlockRowRun(Locks, RunFirst, RunCount)) return false;
    RunFirst = RowNumber;
    RunCount = 1;
  }
  return RunCount == 0 || UnlockRowRun(Locks, RunFirst, RunCount);
}

bool TKVRTableManager::UnlockRowRun(TKVRRowLocks& Locks, int32_t First, int32_t Count) {
  // Entries of FConstraintRowLocks go together with those of FRowLocks; releasing the
  // transaction's list leaves them alone.
  const bool Constraint = FConstraintRowLocks && &Locks == FRowLocks.get();
  if (Count > 1 && FRowsetManager->UnlockRows(First, Count)) {
    Locks.RemoveRun(First, Count);
    if (Constraint) FConstraintRowLocks->RemoveRun(First, Count);
    return true;
  }
  // One by one, stopping at the first release that fails, its entry removed all the same.
  for (int32_t Row = First; Row < First + Count; ++Row) {
    const bool Released = FRowsetManager->UnlockRow(Row);
    Locks.Remove(Row);
    if (Constraint) FConstraintRowLocks->Remove(Row);
    if (!Released) return false;
  }
  return true;
}

bool TKVRTableManager::LockAndRefresh(TKVRBaseObject* RowOwner, int32_t RowNumber, int32_t RowVersion,
                                      int32_t RowUpdateCounter, int32_t RowID, bool SkipRowModifiedCheck,
                                      bool ForceRowModifiedCheck, bool KeepTransactionLock) {
  // The owner's lock has kept the row as it was since it was taken.
  if (!LockForChange(RowOwner, RowNumber, RowVersion, RowUpdateCounter, RowID, KeepTransactionLock)) return false;
  int32_t Result = 0;
  try {
    // Checked only once the lock is held, so that no other session can change the row between the
    // check and the edit.
    Result = CheckRow(RowNumber, RowVersion, RowUpdateCounter, RowID, SkipRowModifiedCheck, ForceRowModifiedCheck);
  } catch (...) {
    UnlockRow(RowNumber);
    throw;
  }
  if (Result != 0) {
    // A lock the owner already had returned above, so this gives back only the one just taken.
    // With KeepTransactionLock inside a transaction, UnlockRow moves it to the transaction's list
    // instead of releasing it.
    UnlockRow(RowNumber);
    if (Result == 1) RowDeletedError();
    if (Result == 3) RowModifiedError();
    RowCorruptedError();
  }
  return true;
}

// False means RowOwner already had the row, and LockAndRefresh then skips its check. A different
// owner within this session gets the same error as a lock that cannot be taken.
bool TKVRTableManager::LockForChange(TKVRBaseObject* RowOwner, int32_t RowNumber, int32_t RowVersion,
                                     int32_t RowUpdateCounter, int32_t RowID, bool KeepTransactionLock) {
  (void)RowVersion;
  (void)RowUpdateCounter;
  (void)RowID;
  TKVRRowLock* Held = nullptr;
  if (FRowLocks->Find(RowNumber, Held)) {
    if (Held->Owner() != RowOwner) RowLockError();
    return false;
  }
  if (!LockRow(RowOwner, RowNumber, KeepTransactionLock)) RowLockError();
  return true;
}

void TKVRTableManager::CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) {
  if (LockedRowNumber == RowNumber) return;
  UnlockRow(LockedRowNumber);
  RowNotVisibleError();
}

void TKVRTableManager::Unlock(int32_t RowNumber) {
  if (!UnlockRow(RowNumber)) RowUnlockError();
}

// Outside a transaction this frees the owner's locks, or those of every owner for null. Inside
// one, null empties the transaction's list but not FRowLocks, and a named owner has no effect.
void TKVRTableManager::UnlockAll(TKVRBaseObject* LockOwner) {
  if (ExclusivelyLocked() || !FRowLocks) return;
  bool Done = true;
  if (!InTransaction())
    Done = UnlockListRows(*FRowLocks, LockOwner, false);
  else if (!LockOwner) {
    Done = UnlockListRows(*FTransactionRowLocks, nullptr, true);
    if (Done) FRowsLockedAheadEnd = 0;
  }
  if (!Done) RowUnlockError();
}

}  // namespace kvr
