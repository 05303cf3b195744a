// The engine's synchronisation primitives: a re-entrant critical section, an automatic-reset event, a
// counting semaphore, a blocking reader-writer lock with time-outs, a spinning reader-writer lock on one
// 32-bit counter, and the atomic counter routines.
// Every operation may be called from any thread; an object must outlive every thread that waits on it.
// Time-outs are milliseconds; KVRInfiniteWait (all ones) waits without limit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engine/base/kvrcommon.h"

namespace kvr {

// The time-out that waits without limit.
constexpr uint32_t KVRInfiniteWait = 0xFFFFFFFFu;

// A mutual-exclusion section that the owning thread may enter again; each Enter needs one Leave.
class TKVRCriticalSection : public TKVRBaseObject {
 public:
  TKVRCriticalSection() = default;
  TKVRCriticalSection(const TKVRCriticalSection&) = delete;
  TKVRCriticalSection& operator=(const TKVRCriticalSection&) = delete;

  // Blocks until the calling thread owns the section.
  void Enter() { FHandle.lock(); }
  // The calling thread must own the section; it is free once every Enter has been left.
  void Leave() { FHandle.unlock(); }

 private:
  std::recursive_mutex FHandle;
};

// Holds a critical section for the lifetime of the guard.
class TKVRCriticalSectionLock {
 public:
  explicit TKVRCriticalSectionLock(TKVRCriticalSection& Section) : FSection(Section) { FSection.Enter(); }
  ~TKVRCriticalSectionLock() { FSection.Leave(); }
  TKVRCriticalSectionLock(const TKVRCriticalSectionLock&) = delete;
  TKVRCriticalSectionLock& operator=(const TKVRCriticalSectionLock&) = delete;

 private:
  TKVRCriticalSection& FSection;
};

// An event with automatic reset, created not signalled.
class TKVREvent : public TKVRBaseObject {
 public:
  TKVREvent() = default;
  TKVREvent(const TKVREvent&) = delete;
  TKVREvent& operator=(const TKVREvent&) = delete;

  // Sets the event: one waiting thread (or the next one to wait) is released and the event resets.
  // Signals given while the event is already set do not add up.
  void Signal();
  // 1 when the event was set within Timeout (and is now reset by this wait), else 0.
  int32_t WaitFor(uint32_t Timeout);

 private:
  std::mutex FMutex;
  std::condition_variable FCondition;
  bool FSignalled = false;
};

// A counting semaphore with a maximum count.
class TKVRSemaphore : public TKVRBaseObject {
 public:
  // The count starts at AInitialCount, kept within 0..AMaxCount.
  TKVRSemaphore(int32_t AInitialCount, int32_t AMaxCount);
  TKVRSemaphore(const TKVRSemaphore&) = delete;
  TKVRSemaphore& operator=(const TKVRSemaphore&) = delete;

  // Adds one unit; a release at the maximum count has no effect.
  void Release();
  // 1 when a unit was taken within Timeout, else 0.
  int32_t WaitFor(uint32_t Timeout);

 private:
  std::mutex FMutex;
  std::condition_variable FCondition;
  int32_t FCount;
  int32_t FMaxCount;
};

// A reader-writer lock with time-outs: readers share, a writer excludes everybody, waiting readers are
// preferred. It is not re-entrant and not owned by a thread: any thread may leave what another entered.
class TKVRReadWriteLock : public TKVRBaseObject {
 public:
  // The lock starts free.
  TKVRReadWriteLock();
  TKVRReadWriteLock(const TKVRReadWriteLock&) = delete;
  TKVRReadWriteLock& operator=(const TKVRReadWriteLock&) = delete;

  // True when the caller now shares the lock; on false nothing changed. The wait may take up to twice
  // WaitTimeout: once for the readers' guard, once for a writer to leave.
  bool EnterRead(uint32_t WaitTimeout);
  // Ends one EnterRead that answered true; the last reader out frees the lock for writers. Always true.
  bool LeaveRead();
  // True when the caller now holds the lock alone.
  bool EnterWrite(uint32_t WaitTimeout);
  // Ends an EnterWrite that answered true. Always true.
  bool LeaveWrite();

 private:
  TKVRSemaphore FReadSemaphore;   // guards FReaderCount
  TKVRSemaphore FWriteSemaphore;  // held by a writer, or by the readers as a group
  int32_t FReaderCount = 0;
};

// A reader-writer lock that never blocks in the kernel: it yields and retries. For very short sections.
// Its state: 0 free, n > 0 n readers, -1 one writer.
class TKVRReadWriteSpinLock : public TKVRBaseObject {
 public:
  TKVRReadWriteSpinLock() = default;
  TKVRReadWriteSpinLock(const TKVRReadWriteSpinLock&) = delete;
  TKVRReadWriteSpinLock& operator=(const TKVRReadWriteSpinLock&) = delete;

  // Waits without limit until no writer holds the lock, then counts the caller as a reader.
  void BeginRead();
  // Ends one BeginRead; nothing when no reader is counted.
  void EndRead();
  // Waits without limit until the lock is free, then holds it alone.
  void BeginWrite();
  // Ends BeginWrite; nothing when no writer holds the lock.
  void EndWrite();
  // The state at this moment: 0 free, n > 0 readers, -1 a writer.
  int32_t Value() const;

 private:
  // True when the state was changed within Timeout milliseconds of the tick counter.
  bool TryBeginRead(uint32_t Timeout);
  bool TryBeginWrite(uint32_t Timeout);

  int32_t FValue = 0;
};

// Shares a reader-writer lock for the lifetime of the guard, waiting without limit.
class TKVRReadLock {
 public:
  explicit TKVRReadLock(TKVRReadWriteLock& Lock) : FLock(Lock) { FLock.EnterRead(KVRInfiniteWait); }
  ~TKVRReadLock() { FLock.LeaveRead(); }
  TKVRReadLock(const TKVRReadLock&) = delete;
  TKVRReadLock& operator=(const TKVRReadLock&) = delete;

 private:
  TKVRReadWriteLock& FLock;
};

// Holds a reader-writer lock alone for the lifetime of the guard, waiting without limit.
class TKVRWriteLock {
 public:
  explicit TKVRWriteLock(TKVRReadWriteLock& Lock) : FLock(Lock) { FLock.EnterWrite(KVRInfiniteWait); }
  ~TKVRWriteLock() { FLock.LeaveWrite(); }
  TKVRWriteLock(const TKVRWriteLock&) = delete;
  TKVRWriteLock& operator=(const TKVRWriteLock&) = delete;

 private:
  TKVRReadWriteLock& FLock;
};

// Atomic operations on a 32-bit variable, each one interlocked processor operation with full ordering.
// Every access to such a variable by more than one thread must go through them.

// Stores NewValue only when Target holds Expected; returns the value found in Target.
int32_t AtomicCompareExchange(int32_t& Target, int32_t NewValue, int32_t Expected);
// Adds 1; returns the value before the change.
int32_t AtomicIncrement(int32_t& Target);
// Subtracts 1; returns the value before the change.
int32_t AtomicDecrement(int32_t& Target);
// The current value.
int32_t AtomicRead(const int32_t& Target);

}  // namespace kvr
