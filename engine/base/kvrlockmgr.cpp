/*
 * Guards objects between sessions by locking byte ranges of a lock file, or through in-process
 * locks of its stream under exclusive file access. Open gets the file and registers the session;
 * LockObject then checks what the object's lock state already covers, has SharedLock or
 * ExclusiveLock take the lock, and records it in the object last. The session's slot ties this
 * together: it is itself a locked byte, and it picks the session's byte in a shared range.
 */
#include "engine/base/kvrlockmgr.h"

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "platform/os/ossystem.h"

namespace kvr {

TKVRLockManager::TKVRLockManager(TKVRLockableObject* ConfigObjectToManage, TKVRFileManager* FileManagerToUse)
    : FConfigObject(ConfigObjectToManage), FFileManager(FileManagerToUse) {}

TKVRLockManager::~TKVRLockManager() {
  // The kind's session hooks are gone by now: only the file is let go. Kinds close in their own
  // destructor when their unregistering matters.
  FFileStream.reset();
}

void TKVRLockManager::SetFileName(std::u16string Value) {
  if (!FOpened) FFileName = std::move(Value);
}

std::u16string TKVRLockManager::GetFullFileName() { return FFileName; }

void TKVRLockManager::MaxSessionsError(int32_t Count) {
  throw EKVRException(KVR_ERROR_MAX_SESSIONS, FormatString(SKVRErrorMaxSessions, Count));
}

// This equals the width of the shared ranges, since slot s locks offset + s - 1. A slot 4097 in
// the configuration's read range at 4097 would lock byte 8193, which belongs to the event log.
int32_t TKVRLockManager::GetMaxSessions() { return 4096; }

int32_t TKVRLockManager::GetReservedSessions() { return 0; }

int32_t TKVRLockManager::SessionLimit() { return GetMaxSessions() - GetReservedSessions(); }

bool TKVRLockManager::SessionsInFile() const {
  return FFileStream != nullptr && !FConfigObject->ReadOnly() && !FConfigObject->Temporary();
}

// False while the manager is closed: locks are then only recorded in the object, so Open must come
// before locks that have to hold against other sessions.
bool TKVRLockManager::LocksInFile(const TKVRLockableObject* Object) const {
  return FOpened && SessionsInFile() && !Object->Temporary() && !Object->TemporaryForSession();
}

// ---- Sessions ----

void TKVRLockManager::AcquireSessionSlot() {
  const int32_t Limit = SessionLimit();
  if (Limit < 1) MaxSessionsError(Limit);
  for (int32_t Slot = 1; Slot <= Limit; ++Slot) {
    // Holding the byte is what owns the slot: with bytes 0 and 1 held by others, the session gets
    // slot 3.
    if (FFileStream->LockRegion(Slot - 1, 1)) {
      SetSessionLockSlotValue(Slot);
      return;
    }
  }
  MaxSessionsError(Limit);
}

void TKVRLockManager::ReleaseSessionSlot() {
  const int32_t Slot = GetSessionLockSlot();
  if (Slot > 0) FFileStream->UnlockRegion(Slot - 1, 1);
}

void TKVRLockManager::CheckExclusiveSession() {
  const int32_t Limit = SessionLimit();
  // Counts first and takes a refused count back: with a limit of 4096, the next session reaches
  // 4097 and gets the error. The checked mark follows only on success, so UnregisterSession does
  // not release a refused count.
  if (FFileStream->ExclusiveIncSessionCount() > Limit) {
    FFileStream->ExclusiveDecSessionCount();
    MaxSessionsError(Limit);
  }
  SetSessionCheckedValue(true);
}

void TKVRLockManager::ReleaseExclusiveSession() { FFileStream->ExclusiveDecSessionCount(); }

void TKVRLockManager::RegisterSession() {
  if (!SessionsInFile()) return;
  if (Exclusive()) {
    if (GetSessionChecked())
      FFileStream->ExclusiveIncSessionCount();
    else
      CheckExclusiveSession();
    return;
  }
  const int32_t Slot = GetSessionLockSlot();
  // A remembered slot may have been taken by another session meanwhile: two sessions must never share
  // one, so that one takes another free slot.
  if (Slot > 0 && Slot <= SessionLimit() && FFileStream->LockRegion(Slot - 1, 1)) return;
  // Forget the lost slot first: if no other is free, the error leaves 0 and not the number of a
  // byte that another session holds.
  SetSessionLockSlotValue(0);
  AcquireSessionSlot();
}

void TKVRLockManager::UnregisterSession() {
  if (!SessionsInFile()) return;
  if (Exclusive()) {
    if (GetSessionChecked()) ReleaseExclusiveSession();
    return;
  }
  ReleaseSessionSlot();
}

// ---- The file ----

void TKVRLockManager::OpenLockFile() {
  if (FConfigObject->Temporary()) return;
  const std::u16string Name = GetFullFileName();
  if (FFileManager->FileExists(Name, {foHidden})) {
    FFileStream = FFileManager->OpenFile(Name, {foHidden});
    // This has to precede RegisterSession, where SessionsInFile reads the flag: a session that can
    // only read the file takes no slot in it.
    if (!FConfigObject->ReadOnly() && FFileStream->Options().Contains(foReadOnly)) FConfigObject->SetReadOnly(true);
  } else {
    // A failure reaches the caller: an object that silently went without locks could be changed by
    // two sessions at once.
    FFileStream = FFileManager->CreateFile(Name, {foHidden});
  }
  if (Exclusive()) FFileStream->ExclusiveSetReadWriteLockCount(GetReadWriteLockCount());
}

void TKVRLockManager::CloseLockFile() { FFileStream.reset(); }

void TKVRLockManager::Open() {
  if (FOpened) return;
  OpenLockFile();
  try {
    RegisterSession();
  } catch (...) {
    CloseLockFile();
    throw;
  }
  FOpened = true;
}

void TKVRLockManager::Close() {
  if (!FOpened) return;
  // Cleared first, so the manager ends up closed even when unregistering throws. Objects keep
  // their lock states; a later UnlockObject clears them without touching the file.
  FOpened = false;
  try {
    UnregisterSession();
  } catch (...) {
    CloseLockFile();
    throw;
  }
  CloseLockFile();
}

void TKVRLockManager::Drop() {
  if (FConfigObject->Temporary()) return;
  try {
    Close();
  } catch (...) {
  }
  try {
    FFileManager->DeleteFile(GetFullFileName());
  } catch (...) {
  }
}

// ---- Object locks ----

bool TKVRLockManager::LockRange(int64_t Offset, int64_t Length, int32_t WaitTime) {
  const uint32_t Start = OSTickCount();
  for (;;) {
    if (FFileStream->LockRegion(Offset, Length)) return true;
    // Tested after the attempt, so a wait of 0 still tries once. With a 32-bit tick count the
    // unsigned difference survives a wrap: from 4294967290 to 10 gives 16.
    if (WaitTime <= 0 || OSTickCount() - Start >= static_cast<uint32_t>(WaitTime)) return false;
    // Polling: the lock of another process cannot signal this one.
    OSSleep(1);
  }
}

bool TKVRLockManager::SharedLock(TKVRLockableObject* Object, TKVRLockType LockType, int32_t WaitTime) {
  if (!LocksInFile(Object)) return true;
  if (WaitTime == -1) WaitTime = Object->GetLockTimeout(LockType);
  if (WaitTime < 0) WaitTime = 0;
  if (Exclusive()) return FFileStream->ExclusiveReadLock(Object->GetLockIndex(LockType), static_cast<uint32_t>(WaitTime));
  // Sessions lock different bytes, so shared holders do not collide. For user 1 the range starts
  // at 12290, and slot 3 takes byte 12292.
  return LockRange(int64_t(Object->GetLockSpaceOffset(LockType)) + GetSessionLockSlot() - 1, 1, WaitTime);
}

bool TKVRLockManager::SharedUnlock(TKVRLockableObject* Object, TKVRLockType LockType) {
  if (!LocksInFile(Object)) return true;
  if (Exclusive()) return FFileStream->ExclusiveReadUnlock(Object->GetLockIndex(LockType));
  // The byte is worked out again from the slot, so the slot must not change while a shared or read
  // lock is held.
  return FFileStream->UnlockRegion(int64_t(Object->GetLockSpaceOffset(LockType)) + GetSessionLockSlot() - 1, 1);
}

bool TKVRLockManager::ExclusiveLock(TKVRLockableObject* Object, TKVRLockType LockType, int32_t WaitTime) {
  if (!LocksInFile(Object)) return true;
  if (WaitTime == -1) WaitTime = Object->GetLockTimeout(LockType);
  if (WaitTime < 0) WaitTime = 0;
  if (Exclusive()) return FFileStream->ExclusiveWriteLock(Object->GetLockIndex(LockType), static_cast<uint32_t>(WaitTime));
  return LockRange(Object->GetLockSpaceOffset(LockType), Object->GetLockSpaceRange(LockType), WaitTime);
}

bool TKVRLockManager::ExclusiveUnlock(TKVRLockableObject* Object, TKVRLockType LockType) {
  if (!LocksInFile(Object)) return true;
  if (Exclusive()) return FFileStream->ExclusiveWriteUnlock(Object->GetLockIndex(LockType));
  return FFileStream->UnlockRegion(Object->GetLockSpaceOffset(LockType), Object->GetLockSpaceRange(LockType));
}

bool TKVRLockManager::LockObject(TKVRLockableObject* ObjectToLock, TKVRLockType LockType, int32_t LockTimeout) {
  const TKVRLockStates State = ObjectToLock->LockState();
  switch (LockType) {
    case ltShared:
      if (State.Contains(lsSharedLocked)) return false;
      if (State.Contains(lsExclusiveLocked) || !SharedLock(ObjectToLock, ltShared, LockTimeout))
        ObjectToLock->LockError(ltShared);
      ObjectToLock->Lock(ltShared);
      return true;
    case ltExclusive:
      // Unlike a repeated shared lock, a repeated exclusive one is an error, and so is a request
      // made while holding the shared lock.
      if (State.Contains(lsExclusiveLocked) || State.Contains(lsSharedLocked) ||
          !ExclusiveLock(ObjectToLock, ltExclusive, LockTimeout))
        ObjectToLock->LockError(ltExclusive);
      ObjectToLock->Lock(ltExclusive);
      return true;
    case ltRead:
      // A held exclusive, write or transaction lock already covers reading. False tells the caller
      // that this call took nothing that it would have to unlock.
      if (ObjectToLock->ReadOnly() || State.Contains(lsExclusiveLocked) || State.Contains(lsReadLocked) ||
          State.Contains(lsWriteLocked) || State.Contains(lsTransactionLocked))
        return false;
      if (!SharedLock(ObjectToLock, ltRead, LockTimeout)) ObjectToLock->LockError(ltRead);
      ObjectToLock->Lock(ltRead);
      return true;
    case ltWrite:
      // Taken only at the outermost transaction level: a count of 0 means no transaction, and at 2
      // or more the call returns false.
      if (ObjectToLock->ReadOnly() || State.Contains(lsExclusiveLocked) || State.Contains(lsWriteLocked) ||
          ObjectToLock->TransactionLockCount() != 1)
        return false;
      if (!ExclusiveLock(ObjectToLock, ltWrite, LockTimeout)) ObjectToLock->LockError(ltWrite);
      ObjectToLock->Lock(ltWrite);
      return true;
    case ltTransaction:
      if (ObjectToLock->ReadOnly() || State.Contains(lsExclusiveLocked)) return false;
      // Counted before the test so that nesting adds up: the first call goes from 0 to 1 and takes
      // the lock, the second goes to 2 and returns false, yet still needs its own unlock.
      ObjectToLock->IncTransactionLockCount();
      if (State.Contains(lsTransactionLocked)) return false;
      if (!ExclusiveLock(ObjectToLock, ltTransaction, LockTimeout)) {
        // Must precede LockError, which throws: otherwise the count would stay at 1 with no lock
        // held.
        ObjectToLock->DecTransactionLockCount();
        ObjectToLock->LockError(ltTransaction);
      }
      ObjectToLock->Lock(ltTransaction);
      return true;
    case ltNone:
      break;
  }
  return false;
}

void TKVRLockManager::UnlockObject(TKVRLockableObject* ObjectToUnlock, TKVRLockType UnlockType) {
  const TKVRLockStates State = ObjectToUnlock->LockState();
  switch (UnlockType) {
    case ltShared:
      if (!State.Contains(lsSharedLocked)) return;
      // The state changes only after a successful release; when UnlockError throws, the object is
      // still marked locked.
      if (!SharedUnlock(ObjectToUnlock, ltShared)) ObjectToUnlock->UnlockError(ltShared);
      ObjectToUnlock->Unlock(ltShared);
      return;
    case ltExclusive:
      if (!State.Contains(lsExclusiveLocked)) return;
      if (!ExclusiveUnlock(ObjectToUnlock, ltExclusive)) ObjectToUnlock->UnlockError(ltExclusive);
      ObjectToUnlock->Unlock(ltExclusive);
      return;
    case ltRead:
    case ltWrite: {
      const TKVRLockState Held = UnlockType == ltRead ? lsReadLocked : lsWriteLocked;
      if (ObjectToUnlock->ReadOnly() || State.Contains(lsExclusiveLocked) || !State.Contains(Held)) return;
      const bool Released = UnlockType == ltRead ? SharedUnlock(ObjectToUnlock, ltRead)
                                                 : ExclusiveUnlock(ObjectToUnlock, ltWrite);
      if (!Released) ObjectToUnlock->UnlockError(UnlockType);
      ObjectToUnlock->Unlock(UnlockType);
      return;
    }
    case ltTransaction:
      // LockObject returns before counting under the same conditions, so the count must not drop
      // here either.
      if (ObjectToUnlock->ReadOnly() || State.Contains(lsExclusiveLocked)) return;
      // From a count of 2, an unlock only lowers it to 1; the next one finds 1, releases the lock
      // and ends at 0.
      if (State.Contains(lsTransactionLocked) && ObjectToUnlock->TransactionLockCount() == 1) {
        if (!ExclusiveUnlock(ObjectToUnlock, ltTransaction)) ObjectToUnlock->UnlockError(ltTransaction);
        ObjectToUnlock->Unlock(ltTransaction);
      }
      ObjectToUnlock->DecTransactionLockCount();
      return;
    case ltNone:
      return;
  }
}

}  // namespace kvr
