// In-process file locks: the pieces a file object keeps when only this process uses its manager's
// files (exclusive file access): byte-range locks, numbered reader-writer lock slots and locked rows.
// The operations themselves are members of TKVRFile (kvrfilemgr.h) and live in kvrfilelocks.cpp.
// TKVRFileLock is a plain value guarded by its file's lock section; a slot may be used by any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrsync.h"

namespace kvr {

// One locked byte range of a file: BeginOffset to EndOffset inclusive, ByteLength bytes. A plain value
// (no virtual destructor), so that the sorted list moves its entries as raw memory.
class TKVRFileLock {
 public:
  TKVRFileLock() = default;
  TKVRFileLock(int64_t ABeginOffset, int64_t AEndOffset, int64_t AByteLength)
      : FBeginOffset(ABeginOffset), FEndOffset(AEndOffset), FByteLength(AByteLength) {}

  int64_t BeginOffset() const { return FBeginOffset; }
  void SetBeginOffset(int64_t Value) { FBeginOffset = Value; }
  int64_t EndOffset() const { return FEndOffset; }
  void SetEndOffset(int64_t Value) { FEndOffset = Value; }
  int64_t ByteLength() const { return FByteLength; }
  void SetByteLength(int64_t Value) { FByteLength = Value; }

 private:
  int64_t FBeginOffset = 0;
  int64_t FEndOffset = 0;
  int64_t FByteLength = 0;
};

// The byte-range locks of a file, sorted ascending by BeginOffset and never overlapping. Held by value:
// taking a lock allocates nothing once the list has room.
using TKVRFileLocks = std::vector<TKVRFileLock>;
static_assert(std::is_trivially_copyable_v<TKVRFileLock>);

// One numbered lock slot: a reader-writer lock that also counts its holders, so that leaving a slot
// nobody holds answers false instead of unbalancing the lock. Locks are not owned by threads: any
// thread may leave what another entered.
class TKVRReadWriteFileLock : public TKVRBaseObject {
 public:
  TKVRReadWriteFileLock() = default;
  TKVRReadWriteFileLock(const TKVRReadWriteFileLock&) = delete;
  TKVRReadWriteFileLock& operator=(const TKVRReadWriteFileLock&) = delete;

  // True when the caller now shares the slot; false when a writer kept it for WaitTimeout ms.
  bool EnterRead(uint32_t WaitTimeout);
  // Ends one EnterRead that answered true; false, changing nothing, when no reader holds the slot.
  bool LeaveRead();
  // True when the caller now holds the slot alone.
  bool EnterWrite(uint32_t WaitTimeout);
  // Ends the EnterWrite that answered true; false, changing nothing, when no writer holds the slot.
  bool LeaveWrite();
  // Holders at this moment.
  int32_t Readers() const { return FReaders.load(); }
  bool Writing() const { return FWriting.load(); }

 private:
  TKVRReadWriteLock FLock;
  std::atomic<int32_t> FReaders{0};
  std::atomic<bool> FWriting{false};
};

// The numbered slots of a file; an empty entry has no lock object yet.
using TKVRReadWriteFileLocks = std::vector<std::unique_ptr<TKVRReadWriteFileLock>>;

// Lock-list capacities: room for this many locks at the first lock, then growth in whole steps.
constexpr int32_t KVRInitialFileLocksCapacity = 2048;
constexpr int32_t KVRFileLocksCapacityStep = 1024;

}  // namespace kvr
