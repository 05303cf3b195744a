#include "platform/component/cmpdispatcher.h"

#include "platform/component/cmpexception.h"
#include "platform/rtl/rtlexcept.h"

#include <utility>

namespace kvr {

// The outcome of one Synchronize call, guarded by the dispatcher's lock.
struct TMainThreadDispatcher::TWaiter {
  bool Finished = false;
  bool Aborted = false;
  std::exception_ptr Error;
};

TMainThreadDispatcher::TMainThreadDispatcher() : FMainThread(std::this_thread::get_id()) {}

TMainThreadDispatcher::~TMainThreadDispatcher() { Shutdown(); }

void TMainThreadDispatcher::Wake() {
  std::shared_ptr<const std::function<void()>> Hook;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    Hook = FWakeHook;
  }
  if (Hook) (*Hook)();
}

void TMainThreadDispatcher::Queue(std::function<void()> Proc) {
  if (!Proc) return;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FShutdown) return;  // Proc is freed on return, outside the lock
    FItems.push_back(TItem{std::move(Proc), nullptr});
  }
  Wake();
}

void TMainThreadDispatcher::Synchronize(std::function<void()> Proc) {
  if (!Proc) return;
  if (IsMainThread()) {
    if (ShuttingDown()) throw EAbort();
    Proc();
    return;
  }
  auto Waiter = std::make_shared<TWaiter>();
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FShutdown) throw EAbort();
    FItems.push_back(TItem{std::move(Proc), Waiter});
  }
  Wake();
  std::unique_lock<std::mutex> Lock(FLock);
  FDone.wait(Lock, [&] { return Waiter->Finished || Waiter->Aborted; });
  if (Waiter->Aborted) throw EAbort();
  if (Waiter->Error) std::rethrow_exception(Waiter->Error);
}

bool TMainThreadDispatcher::CheckSynchronize() {
  if (!IsMainThread()) return false;
  std::deque<TItem> Batch;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    Batch.swap(FItems);
  }
  bool Ran = false;
  while (!Batch.empty()) {
    TItem Item = std::move(Batch.front());
    Batch.pop_front();
    if (ShuttingDown()) {
      if (Item.Waiter) {
        std::lock_guard<std::mutex> Guard(FLock);
        Item.Waiter->Aborted = true;
        Item.Waiter.reset();
        FDone.notify_all();
      }
      continue;
    }
    Ran = true;
    std::exception_ptr Error;
    try {
      Item.Proc();
    } catch (...) {
      Error = std::current_exception();
    }
    // The closure's data goes before the waiter learns it ran, so nothing of it outlives the call.
    Item.Proc = nullptr;
    if (Item.Waiter) {
      std::lock_guard<std::mutex> Guard(FLock);
      Item.Waiter->Error = std::move(Error);
      Item.Waiter->Finished = true;
      // Let go under the lock: the waiting thread then holds the last reference to the outcome and
      // frees the exception it rethrew itself, instead of this thread freeing it under its feet.
      Item.Waiter.reset();
      FDone.notify_all();
    } else if (Error) {
      ApplicationHandleException(Error, nullptr);
    }
  }
  return Ran;
}

void TMainThreadDispatcher::SetWakeHook(std::function<void()> Hook) {
  std::shared_ptr<const std::function<void()>> Previous;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    Previous = std::move(FWakeHook);
    if (Hook) FWakeHook = std::make_shared<const std::function<void()>>(std::move(Hook));
  }
}

void TMainThreadDispatcher::Shutdown() {
  std::deque<TItem> Dropped;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FShutdown = true;
    Dropped.swap(FItems);
    for (TItem& Item : Dropped) {
      if (Item.Waiter) Item.Waiter->Aborted = true;
      Item.Waiter.reset();
    }
    FDone.notify_all();
  }
  // Closures are freed outside the lock: their destructors may queue.
}

bool TMainThreadDispatcher::ShuttingDown() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FShutdown;
}

TMainThreadDispatcher& MainThread() {
  static TMainThreadDispatcher Dispatcher;
  return Dispatcher;
}

}  // namespace kvr
