#include "engine/base/kvrsync.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/os/ossystem.h"

namespace kvr {

namespace {

// Waits on Condition until Ready holds or Timeout passes; answers Ready's final value.
template <class Pred>
bool WaitUntil(std::condition_variable& Condition, std::unique_lock<std::mutex>& Lock, uint32_t Timeout,
               Pred Ready) {
  if (Timeout == KVRInfiniteWait) {
    Condition.wait(Lock, Ready);
    return true;
  }
  return Condition.wait_for(Lock, std::chrono::milliseconds(Timeout), Ready);
}

// Gives a taken semaphore back however the scope is left.
class TSemaphoreHold {
 public:
  explicit TSemaphoreHold(TKVRSemaphore& Semaphore) : FSemaphore(Semaphore) {}
  ~TSemaphoreHold() { FSemaphore.Release(); }
  TSemaphoreHold(const TSemaphoreHold&) = delete;
  TSemaphoreHold& operator=(const TSemaphoreHold&) = delete;

 private:
  TKVRSemaphore& FSemaphore;
};

}  // namespace

// ---- TKVREvent ----

void TKVREvent::Signal() {
  // Notified under the lock: the released waiter may destroy the event as soon as it gets the lock.
  std::lock_guard<std::mutex> Lock(FMutex);
  FSignalled = true;
  FCondition.notify_one();
}

int32_t TKVREvent::WaitFor(uint32_t Timeout) {
  std::unique_lock<std::mutex> Lock(FMutex);
  if (!WaitUntil(FCondition, Lock, Timeout, [this] { return FSignalled; })) return 0;
  FSignalled = false;
  return 1;
}

// ---- TKVRSemaphore ----

TKVRSemaphore::TKVRSemaphore(int32_t AInitialCount, int32_t AMaxCount)
    : FCount(0), FMaxCount(std::max<int32_t>(AMaxCount, 0)) {
  FCount = std::clamp<int32_t>(AInitialCount, 0, FMaxCount);
}

void TKVRSemaphore::Release() {
  std::lock_guard<std::mutex> Lock(FMutex);  // notified under the lock, as for the event
  if (FCount >= FMaxCount) return;
  ++FCount;
  FCondition.notify_one();
}

int32_t TKVRSemaphore::WaitFor(uint32_t Timeout) {
  std::unique_lock<std::mutex> Lock(FMutex);
  if (!WaitUntil(FCondition, Lock, Timeout, [this] { return FCount > 0; })) return 0;
  --FCount;
  return 1;
}

// ---- TKVRReadWriteLock ----

TKVRReadWriteLock::TKVRReadWriteLock() : FReadSemaphore(1, 1), FWriteSemaphore(1, 1) {}

bool TKVRReadWriteLock::EnterRead(uint32_t WaitTimeout) {
  if (FReadSemaphore.WaitFor(WaitTimeout) == 0) return false;
  // Holding the guard while the first reader waits for a writer makes later readers queue behind it.
  TSemaphoreHold Guard(FReadSemaphore);
  ++FReaderCount;
  if (FReaderCount == 1 && FWriteSemaphore.WaitFor(WaitTimeout) == 0) {
    --FReaderCount;
    return false;
  }
  return true;
}

bool TKVRReadWriteLock::LeaveRead() {
  FReadSemaphore.WaitFor(KVRInfiniteWait);
  TSemaphoreHold Guard(FReadSemaphore);
  --FReaderCount;
  if (FReaderCount == 0) FWriteSemaphore.Release();
  return true;
}

bool TKVRReadWriteLock::EnterWrite(uint32_t WaitTimeout) { return FWriteSemaphore.WaitFor(WaitTimeout) != 0; }

bool TKVRReadWriteLock::LeaveWrite() {
  FWriteSemaphore.Release();
  return true;
}

// ---- TKVRReadWriteSpinLock ----

namespace {

// True when Timeout (not the endless one) has run out since Start; the tick difference is taken in
// unsigned arithmetic so that a wrap of the counter is harmless.
bool TimedOut(uint32_t Start, uint32_t Timeout) {
  return Timeout != KVRInfiniteWait && OSTickCount() - Start >= Timeout;
}

}  // namespace

bool TKVRReadWriteSpinLock::TryBeginRead(uint32_t Timeout) {
  const uint32_t Start = OSTickCount();
  for (;;) {
    const int32_t Current = AtomicRead(FValue);
    if (Current >= 0) {
      if (AtomicCompareExchange(FValue, Current + 1, Current) == Current) return true;
      continue;  // another thread changed the count in between
    }
    OSYieldThread();
    if (TimedOut(Start, Timeout)) return false;
  }
}

bool TKVRReadWriteSpinLock::TryBeginWrite(uint32_t Timeout) {
  const uint32_t Start = OSTickCount();
  for (;;) {
    if (AtomicRead(FValue) == 0 && AtomicCompareExchange(FValue, -1, 0) == 0) return true;
    OSYieldThread();
    if (TimedOut(Start, Timeout)) return false;
  }
}

int32_t TKVRReadWriteSpinLock::Value() const { return AtomicRead(FValue); }

void TKVRReadWriteSpinLock::BeginRead() { TryBeginRead(KVRInfiniteWait); }

void TKVRReadWriteSpinLock::EndRead() {
  for (;;) {
    const int32_t Current = AtomicRead(FValue);
    if (Current <= 0) return;
    if (AtomicCompareExchange(FValue, Current - 1, Current) == Current) return;
  }
}

void TKVRReadWriteSpinLock::BeginWrite() { TryBeginWrite(KVRInfiniteWait); }

void TKVRReadWriteSpinLock::EndWrite() {
  if (AtomicRead(FValue) == -1) AtomicCompareExchange(FValue, 0, -1);
}

// ---- Atomic routines ----

int32_t AtomicCompareExchange(int32_t& Target, int32_t NewValue, int32_t Expected) {
  std::atomic_ref<int32_t>(Target).compare_exchange_strong(Expected, NewValue, std::memory_order_seq_cst);
  return Expected;  // on failure compare_exchange wrote the value it found
}

int32_t AtomicIncrement(int32_t& Target) {
  return std::atomic_ref<int32_t>(Target).fetch_add(1, std::memory_order_seq_cst);
}

int32_t AtomicDecrement(int32_t& Target) {
  return std::atomic_ref<int32_t>(Target).fetch_sub(1, std::memory_order_seq_cst);
}

int32_t AtomicRead(const int32_t& Target) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(Target)).load(std::memory_order_seq_cst);
}

}  // namespace kvr
