/*
 * Keeps the lock tables of an open file in memory: byte ranges in a vector sorted by first byte,
 * numbered read/write slots, locked rows in a bitmap, and a session count. Range and row requests
 * are answered at once with true or false; a conflict is refused, not queued. Slot requests first
 * look up the slot under the lock section, then wait on it with a timeout after leaving the
 * section. Ranges, rows and the slot table share FLockSection, while the session count has a
 * section of its own. Unlocking a range needs the same starting offset that locked it.
 */
#include "engine/base/kvrfilelocks.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrfilemgr.h"

namespace kvr {

namespace {

// Offset + LockLength - 1 held inside the 64-bit range, so that a range reaching past the largest
// offset still conflicts with what lies in it.
int64_t LastLockedByte(int64_t Offset, int64_t LockLength) {
  // The sum is taken in 128 bits because it can pass the 64-bit limit: an offset 1 below the
  // largest with length 10 would end 8 past it, and is cut to the largest value.
  const __int128 End = static_cast<__int128>(Offset) + LockLength - 1;
  if (End > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (End < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(End);
}

}  // namespace

// ---- TKVRReadWriteFileLock ----

bool TKVRReadWriteFileLock::EnterRead(uint32_t WaitTimeout) {
  if (!FLock.EnterRead(WaitTimeout)) return false;
  // Counted only once the lock is held, so a timed-out wait leaves nothing to undo.
  FReaders.fetch_add(1);
  return true;
}

bool TKVRReadWriteFileLock::LeaveRead() {
  // Takes one off the count only while it is positive, so a leave without a matching enter answers
  // false and never reaches FLock. With a count of 1 and two threads leaving, one swaps 1 to 0;
  // the other's exchange fails, reloads 0 and returns false.
  int32_t Current = FReaders.load();
  do {
    if (Current <= 0) return false;
  } while (!FReaders.compare_exchange_weak(Current, Current - 1));
  return FLock.LeaveRead();
}

bool TKVRReadWriteFileLock::EnterWrite(uint32_t WaitTimeout) {
  if (!FLock.EnterWrite(WaitTimeout)) return false;
  FWriting.store(true);
  return true;
}

bool TKVRReadWriteFileLock::LeaveWrite() {
  // The exchange lets just one of two competing leaves through. The flag is cleared before the
  // lock is released; afterwards, it could wipe out the flag the next writer has just set.
  if (!FWriting.exchange(false)) return false;
  return FLock.LeaveWrite();
}

// ---- Byte ranges ----

bool TKVRFile::FindLock(int64_t Offset, int32_t& IndexPos) const {
  TKVRCriticalSectionLock Guard(FLockSection);
  return LockIndex(Offset, IndexPos);
}

// Binary search by first byte; the caller must hold FLockSection. On a miss IndexPos is where the
// offset would be inserted: with ranges starting at 10, 20 and 30, offset 25 gives 2.
bool TKVRFile::LockIndex(int64_t Offset, int32_t& IndexPos) const {
  int32_t Low = 0;
  int32_t High = static_cast<int32_t>(FLocks.size()) - 1;
  while (Low <= High) {
    const int32_t Middle = Low + (High - Low) / 2;
    const int64_t Begin = FLocks[static_cast<size_t>(Middle)].BeginOffset();
    if (Begin < Offset) {
      Low = Middle + 1;
    } else if (Begin > Offset) {
      High = Middle - 1;
    } else {
      IndexPos = Middle;
      return true;
    }
  }
  IndexPos = Low;
  return false;
}

bool TKVRFile::Lock(int64_t Offset, int64_t LockLength) {
  TKVRCriticalSectionLock Guard(FLockSection);
  int32_t Index;
  if (LockIndex(Offset, Index)) return false;
  const int64_t End = LastLockedByte(Offset, LockLength);
  const size_t At = static_cast<size_t>(Index);
  // Held ranges are sorted and never overlap, so only the two neighbours can conflict. With 10..19
  // and 30..39 held, offset 20 with length 10 ends at 29 and is granted; length 11 ends at 30 and
  // is refused.
  if (At > 0 && FLocks[At - 1].EndOffset() >= Offset) return false;
  if (At < FLocks.size() && FLocks[At].BeginOffset() <= End) return false;
  if (FLocks.size() == FLocks.capacity()) {
    FLocks.reserve(FLocks.capacity() == 0 ? KVRInitialFileLocksCapacity
                                          : FLocks.capacity() + KVRFileLocksCapacityStep);
  }
  FLocks.insert(FLocks.begin() + Index, TKVRFileLock(Offset, End, LockLength));
  return true;
}

// The length is ignored: the range is found by its first byte alone, and an offset inside a range
// matches nothing.
bool TKVRFile::Unlock(int64_t Offset, int64_t) { return UnlockReleasing(Offset, nullptr, nullptr); }

bool TKVRFile::UnlockReleasing(int64_t Offset, TKVRLockRelease Release, void* Context) {
  TKVRCriticalSectionLock Guard(FLockSection);
  int32_t Index;
  if (!LockIndex(Offset, Index)) return false;
  const auto Held = FLocks.begin() + Index;
  // Called before the erase and inside the section, so Held is still valid and no other thread can
  // take the range until the callback returns. The callback must not change FLocks.
  if (Release != nullptr) Release(Context, Held->BeginOffset(), Held->ByteLength());
  FLocks.erase(Held);
  return true;
}

// True only if Count single-byte locks sit at consecutive offsets from Offset; one gap or longer
// range fails the whole run, so nothing is released in part. The caller must hold FLockSection.
bool TKVRFile::ByteRunIndex(int64_t Offset, int32_t Count, int32_t& IndexPos) const {
  if (Count < 1 || !LockIndex(Offset, IndexPos)) return false;
  if (static_cast<size_t>(IndexPos) + static_cast<size_t>(Count) > FLocks.size()) return false;
  for (int32_t I = 0; I < Count; ++I) {
    const TKVRFileLock& Held = FLocks[static_cast<size_t>(IndexPos + I)];
    if (Held.BeginOffset() != Offset + I || Held.ByteLength() != 1) return false;
  }
  return true;
}

bool TKVRFile::UnlockByteRun(int64_t Offset, int32_t Count) { return UnlockByteRunReleasing(Offset, Count, nullptr, nullptr); }

bool TKVRFile::UnlockByteRunReleasing(int64_t Offset, int32_t Count, TKVRLockRelease Release, void* Context) {
  TKVRCriticalSectionLock Guard(FLockSection);
  int32_t Index;
  if (!ByteRunIndex(Offset, Count, Index)) return false;
  if (Release != nullptr) Release(Context, Offset, Count);
  FLocks.erase(FLocks.begin() + Index, FLocks.begin() + Index + Count);
  return true;
}

bool TKVRFile::LockByteRun(int64_t Offset, int32_t Count) {
  TKVRCriticalSectionLock Guard(FLockSection);
  if (Count < 1) return false;
  int32_t Index;
  if (LockIndex(Offset, Index)) return false;
  const int64_t End = LastLockedByte(Offset, Count);
  const size_t At = static_cast<size_t>(Index);
  if (At > 0 && FLocks[At - 1].EndOffset() >= Offset) return false;
  if (At < FLocks.size() && FLocks[At].BeginOffset() <= End) return false;
  // A run cut off at the largest offset is refused, since each byte needs its own entry: from 1
  // below the largest, a Count of 4 leaves only 2 bytes.
  if (End - Offset + 1 != Count) return false;
  if (FLocks.size() + static_cast<size_t>(Count) > FLocks.capacity()) {
    const size_t Grown = FLocks.capacity() == 0 ? KVRInitialFileLocksCapacity : FLocks.capacity() + KVRFileLocksCapacityStep;
    FLocks.reserve(std::max(Grown, FLocks.size() + static_cast<size_t>(Count)));
  }
  // Opens the whole gap in one insert, so the entries behind it move once, then fills it in
  // ascending order to keep the vector sorted.
  FLocks.insert(FLocks.begin() + Index, static_cast<size_t>(Count), TKVRFileLock());
  for (int32_t I = 0; I < Count; ++I) FLocks[At + static_cast<size_t>(I)] = TKVRFileLock(Offset + I, Offset + I, 1);
  return true;
}

int32_t TKVRFile::NumLocks() {
  TKVRCriticalSectionLock Guard(FLockSection);
  return static_cast<int32_t>(FLocks.size());
}

TKVRFileLock TKVRFile::Locks(int32_t Index) {
  TKVRCriticalSectionLock Guard(FLockSection);
  return FLocks[static_cast<size_t>(Index)];
}

// ---- Sessions ----

int32_t TKVRFile::ExclusiveIncSessionCount() {
  TKVRCriticalSectionLock Guard(FSessionSection);
  return ++FSessionCount;
}

void TKVRFile::ExclusiveDecSessionCount() {
  TKVRCriticalSectionLock Guard(FSessionSection);
  if (FSessionCount > 0) --FSessionCount;
}

int32_t TKVRFile::SessionCount() {
  TKVRCriticalSectionLock Guard(FSessionSection);
  return FSessionCount;
}

// ---- Numbered slots ----

void TKVRFile::ExclusiveSetReadWriteLockCount(int32_t Count) {
  TKVRCriticalSectionLock Guard(FLockSection);
  // Only the first positive count sizes the table; later calls change nothing until ReleaseLocks
  // empties it.
  if (FReadWriteLocks.empty() && Count > 0) FReadWriteLocks.resize(static_cast<size_t>(Count));
}

int32_t TKVRFile::ReadWriteLockCount() {
  TKVRCriticalSectionLock Guard(FLockSection);
  return static_cast<int32_t>(FReadWriteLocks.size());
}

TKVRReadWriteFileLock* TKVRFile::SlotLock(int32_t LockIndex, bool Create) {
  // Under the lock section, so that two threads asking for one new slot share one lock object.
  TKVRCriticalSectionLock Guard(FLockSection);
  if (LockIndex < 0 || static_cast<size_t>(LockIndex) >= FReadWriteLocks.size()) return nullptr;
  std::unique_ptr<TKVRReadWriteFileLock>& Slot = FReadWriteLocks[static_cast<size_t>(LockIndex)];
  // Slots are created on first locking. Unlocking passes Create as false, so a slot that was never
  // locked yields nullptr and the unlock answers false.
  if (!Slot && Create) Slot = std::make_unique<TKVRReadWriteFileLock>();
  return Slot.get();
}

// The waits below happen outside the lock section: a thread waiting for a slot holds nobody else up.
// The slot object outlives the wait, since slots are freed only when the file has no users.

bool TKVRFile::ExclusiveReadLock(int32_t LockIndex, uint32_t WaitTimeout) {
  TKVRReadWriteFileLock* Slot = SlotLock(LockIndex, true);
  return Slot != nullptr && Slot->EnterRead(WaitTimeout);
}

bool TKVRFile::ExclusiveReadUnlock(int32_t LockIndex) {
  TKVRReadWriteFileLock* Slot = SlotLock(LockIndex, false);
  return Slot != nullptr && Slot->LeaveRead();
}

bool TKVRFile::ExclusiveWriteLock(int32_t LockIndex, uint32_t WaitTimeout) {
  TKVRReadWriteFileLock* Slot = SlotLock(LockIndex, true);
  return Slot != nullptr && Slot->EnterWrite(WaitTimeout);
}

bool TKVRFile::ExclusiveWriteUnlock(int32_t LockIndex) {
  TKVRReadWriteFileLock* Slot = SlotLock(LockIndex, false);
  return Slot != nullptr && Slot->LeaveWrite();
}

// ---- Rows ----

bool TKVRFile::ExclusiveLockRow(int32_t RowNumber) {
  TKVRCriticalSectionLock Guard(FLockSection);
  // Rows are numbered from 1; the bitmap holds nothing below that, so a lower number could never conflict.
  if (RowNumber < 1 || FRowLocks->BitSet(RowNumber)) return false;
  FRowLocks->SetBit(RowNumber);
  return true;
}

bool TKVRFile::ExclusiveUnlockRow(int32_t RowNumber) {
  TKVRCriticalSectionLock Guard(FLockSection);
  if (RowNumber < 1 || !FRowLocks->BitSet(RowNumber)) return false;
  FRowLocks->ClearBit(RowNumber, true);
  return true;
}

bool TKVRFile::RowLocked(int32_t RowNumber) {
  TKVRCriticalSectionLock Guard(FLockSection);
  return FRowLocks->BitSet(RowNumber);
}

// ---- Release ----

void TKVRFile::ReleaseLocks() {
  TKVRCriticalSectionLock Guard(FLockSection);
  // Byte ranges are dropped in every case, without any release callback. Slots and rows go only
  // when a file manager is present and reports exclusive file access; otherwise they stay as they
  // are.
  if (FFileManager != nullptr && FFileManager->ExclusiveFileAccess()) {
    FReadWriteLocks.clear();
    FRowLocks->ClearBits();
  }
  FLocks.clear();
}

}  // namespace kvr
