#include "engine/base/kvrthread.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "engine/base/kvrstring.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {

// ---- TKVRThreadMessageQueue ----

TKVRThreadMessageQueue::TKVRThreadMessageQueue(int32_t AMaxCount) : FMaxCount(std::max<int32_t>(AMaxCount, 1)) {}

TKVRThreadMessageQueue::~TKVRThreadMessageQueue() = default;

bool TKVRThreadMessageQueue::Enqueue(const TKVRThreadMessage& Value) {
  TKVRCriticalSectionLock Lock(FLockSection);
  if (FCount >= FMaxCount) return false;
  if (FCount == FCapacity) {
    // Grow (doubling, in whole growth steps, so that filling a large queue stays linear) and lay the
    // ring out from slot 0 again, oldest first.
    const int32_t Step = std::max<int32_t>(GrowthStep(), 1);
    const int64_t Wanted = std::max<int64_t>(int64_t(FCapacity) * 2, int64_t(FCount) + 1);
    const int32_t NewCapacity = static_cast<int32_t>(std::min<int64_t>(RoundUpToMultiple(Wanted, Step), FMaxCount));
    std::vector<TKVRThreadMessage> Grown(static_cast<size_t>(NewCapacity));
    for (int32_t I = 0; I < FCount; ++I) Grown[I] = std::move(FMessages[(FPosition + I) % FCapacity]);
    FMessages.swap(Grown);
    FCapacity = NewCapacity;
    FPosition = 0;
  }
  FMessages[(FPosition + FCount) % FCapacity] = Value;
  ++FCount;
  return true;
}

bool TKVRThreadMessageQueue::Dequeue(TKVRThreadMessage& Value) {
  TKVRCriticalSectionLock Lock(FLockSection);
  if (FCount == 0) return false;
  Value = std::move(FMessages[FPosition]);
  FMessages[FPosition] = TKVRThreadMessage();
  --FCount;
  FPosition = FCount == 0 ? 0 : (FPosition + 1) % FCapacity;
  return true;
}

int32_t TKVRThreadMessageQueue::Count() const {
  TKVRCriticalSectionLock Lock(FLockSection);
  return FCount;
}

int32_t TKVRThreadMessageQueue::Capacity() const {
  TKVRCriticalSectionLock Lock(FLockSection);
  return FCapacity;
}

// ---- TKVRThread ----

TKVRThread::TKVRThread(TKVRThreadPriority ThreadPriority)
    : FPriority(ThreadPriority),
      FMessageQueue(std::make_unique<TKVRThreadMessageQueue>()),
      FMessageEvent(std::make_unique<TKVREvent>()) {}

TKVRThread::~TKVRThread() {
  bool Running;
  {
    std::lock_guard<std::mutex> Lock(FStateMutex);
    Running = FStarted && !FFinished;
    // Whoever destroys a running thread owns it; the thread must not delete itself as well.
    if (Running) FFreeOnTerminate = false;
  }
  if (Running) {
    TKVRThread::Terminate();
    WaitFor();
  }
  if (FThread.joinable()) {
    // A thread that frees itself runs this destructor on its own stack and cannot join itself.
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();
    else
      FThread.join();
  }
  FThreadHandle = {};
  FThreadID.store(0);
}

void TKVRThread::Start() {
  {
    std::lock_guard<std::mutex> Lock(FStateMutex);
    if (FStarted || FThread.joinable()) return;
  }
  try {
    FThread = std::thread([this] { Run(); });
  } catch (const std::system_error& E) {
    const int32_t Code = E.code().value();
    std::u16string Text = OSErrorMessage(Code);
    throw Exception(FormatString(u"Thread error: %s (%s)", Text, IntegerToStr(Code)));
  }
  FThreadHandle = FThread.native_handle();
  // The thread waits until it is marked started, so that its handle and id are recorded before it runs.
  std::unique_lock<std::mutex> Lock(FStateMutex);
  FStateChanged.wait(Lock, [this] { return FIdentified; });
  FStarted = true;
  FResumed = true;
  FStateChanged.notify_all();
  // From here on a thread that frees itself may be gone: nothing of the object is touched any more.
}

void TKVRThread::Run() {
  {
    std::unique_lock<std::mutex> Lock(FStateMutex);
    FThreadID.store(OSThreadID());
    FIdentified = true;
    FStateChanged.notify_all();
    FStateChanged.wait(Lock, [this] { return FResumed; });
  }
  if (!Terminated()) {
    try {
      Execute();
    } catch (...) {
      // An error inside Execute ends the thread silently.
    }
  }
  try {
    DoTerminate();
  } catch (...) {
  }
  bool FreeSelf;
  {
    std::lock_guard<std::mutex> Lock(FStateMutex);
    FreeSelf = FFreeOnTerminate;
    FFinished = true;
    // Notified under the lock: a waiter may destroy the object as soon as the lock is released.
    FStateChanged.notify_all();
  }
  if (FreeSelf) delete this;
}

void TKVRThread::Terminate() {
  FTerminated.store(true);
  FMessageEvent->Signal();
}

uint32_t TKVRThread::WaitFor() {
  std::unique_lock<std::mutex> Lock(FStateMutex);
  if (!FStarted) return 0;
  FStateChanged.wait(Lock, [this] { return FFinished; });
  return static_cast<uint32_t>(FReturnValue.load());
}

bool TKVRThread::PostMsg(const TKVRThreadMessage& AMessage) {
  if (Terminated()) return false;
  if (!FMessageQueue->Enqueue(AMessage)) return false;
  FMessageEvent->Signal();
  return true;
}

bool TKVRThread::GetMsg(TKVRThreadMessage& AMessage, uint32_t AInterval) {
  AMessage = TKVRThreadMessage();
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AInterval);
  for (;;) {
    if (Terminated()) return false;
    // A message already queued is answered at once: the event counts no more than one wake-up, so
    // waiting for it first would hold back every message posted while the previous one was handled.
    if (FMessageQueue->Dequeue(AMessage)) return true;
    uint32_t Wait = KVRInfiniteWait;
    if (AInterval != KVRInfiniteWait) {
      const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
      if (Left.count() <= 0) return false;
      Wait = static_cast<uint32_t>(std::min<int64_t>(Left.count(), KVRInfiniteWait - 1));
    }
    // A wake-up with nothing queued is a signal left over from a message already taken: wait on.
    if (FMessageEvent->WaitFor(Wait) == 0) return !Terminated() && FMessageQueue->Dequeue(AMessage);
  }
}

bool TKVRThread::Started() const {
  std::lock_guard<std::mutex> Lock(FStateMutex);
  return FStarted;
}

bool TKVRThread::Finished() const {
  std::lock_guard<std::mutex> Lock(FStateMutex);
  return FFinished;
}

bool TKVRThread::FreeOnTerminate() const {
  std::lock_guard<std::mutex> Lock(FStateMutex);
  return FFreeOnTerminate;
}

void TKVRThread::SetFreeOnTerminate(bool Value) {
  std::lock_guard<std::mutex> Lock(FStateMutex);
  FFreeOnTerminate = Value;
}

void TKVRThread::DoTerminate() {
  if (FOnTerminate) FOnTerminate(this);
}

// ---- TKVRTimerThread ----

TKVRTimerThread::TKVRTimerThread(TKVRThreadTimer* ATimer, uint32_t IntervalToUse)
    : TKVRThread(tpLower), FTimer(ATimer), FInterval(IntervalToUse) {}

TKVRTimerThread::~TKVRTimerThread() {
  if (Started() && !Finished()) {
    Stop();
    WaitFor();
  }
}

void TKVRTimerThread::Stop() {
  Terminate();
  FEvent.Signal();
}

void TKVRTimerThread::Execute() {
  while (!Terminated()) {
    const bool Signalled = FEvent.WaitFor(FInterval) != 0;
    if (Terminated()) break;
    if (Signalled) {
      Terminate();
      break;
    }
    if (!FTimer->OnTimer()) continue;
    try {
      FTimer->OnTimer()(FTimer);
    } catch (...) {
      // One failed tick must not end the ticks that follow (a periodic flush would stop for good).
      if (FTimer->OnTimerError()) {
        try {
          FTimer->OnTimerError()(FTimer, std::current_exception());
        } catch (...) {
        }
      }
    }
  }
}

// ---- TKVRThreadTimer ----

TKVRThreadTimer::~TKVRThreadTimer() {
  FEnabled = false;
  StopTimer();
}

void TKVRThreadTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  StopTimer();
  FEnabled = Value;
  StartTimer();
}

void TKVRThreadTimer::SetInterval(uint32_t Value) {
  if (Value == FInterval) return;
  StopTimer();
  FInterval = Value;
  StartTimer();
}

void TKVRThreadTimer::SetOnTimer(TKVRNotifyEvent Value) {
  // The old thread is gone before the handler changes, so it never reads a handler being replaced.
  StopTimer();
  FOnTimer = std::move(Value);
  StartTimer();
}

void TKVRThreadTimer::SetOnTimerError(TKVRErrorEvent Value) {
  StopTimer();
  FOnTimerError = std::move(Value);
  StartTimer();
}

void TKVRThreadTimer::StopTimer() {
  if (!FThread) return;
  FThread->Stop();
  FThread->WaitFor();
  FThread.reset();
}

void TKVRThreadTimer::StartTimer() {
  if (FInterval == 0 || !FEnabled || !FOnTimer) return;
  auto Thread = std::make_unique<TKVRTimerThread>(this, FInterval);
  Thread->Start();
  FThread = std::move(Thread);
}

}  // namespace kvr
