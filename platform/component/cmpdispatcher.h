// The hand-over of work from any thread to the main thread: queued closures run, in the order each
// thread queued them, when the main thread drains the queue; a waiting variant returns once its closure
// ran there. The GUI loop installs a wake hook so that it drains soon after something was queued.
// Queue, Synchronize, SetWakeHook and Shutdown may be called from any thread; CheckSynchronize runs work
// only on the main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kvr {

class TMainThreadDispatcher {
 public:
  // The thread that constructs the dispatcher is its main thread.
  TMainThreadDispatcher();
  // Shuts down (see Shutdown) and frees what is still queued.
  ~TMainThreadDispatcher();
  TMainThreadDispatcher(const TMainThreadDispatcher&) = delete;
  TMainThreadDispatcher& operator=(const TMainThreadDispatcher&) = delete;

  bool IsMainThread() const { return std::this_thread::get_id() == FMainThread; }

  // Appends Proc to the queue and calls the wake hook; Proc owns whatever it needs, since it runs later
  // on another thread. After shutdown began Proc is dropped unrun. A Proc that raises is reported
  // through ApplicationHandleException; the queue goes on.
  void Queue(std::function<void()> Proc);
  // Runs Proc on the main thread and returns after it ran; an exception Proc raises is raised again
  // here. On the main thread Proc runs inline. Raises EAbort when shutdown had begun before Proc ran,
  // instead of blocking.
  void Synchronize(std::function<void()> Proc);
  // On the main thread: runs the closures queued before the call, in order, and answers whether any ran
  // (those they queue in turn wait for the next call, so a closure that queues itself cannot hold the
  // main thread). On another thread it runs nothing and answers false.
  bool CheckSynchronize();

  // Called after every Queue and Synchronize, on the thread that queued; must be cheap and must not
  // drain itself when called from another thread. An empty Hook removes it.
  void SetWakeHook(std::function<void()> Hook);

  // Begins shutdown, once for good: queued closures are dropped unrun, waiting Synchronize calls and
  // every later one raise EAbort, later Queue calls drop their closures.
  void Shutdown();
  bool ShuttingDown() const;

 private:
  struct TWaiter;
  struct TItem {
    std::function<void()> Proc;
    // Set for a Synchronize call: where the waiting thread learns the outcome.
    std::shared_ptr<TWaiter> Waiter;
  };
  void Wake();
  void Append(TItem Item);

  const std::thread::id FMainThread;
  mutable std::mutex FLock;
  std::condition_variable FDone;
  std::deque<TItem> FItems;
  bool FShutdown = false;
  std::shared_ptr<const std::function<void()>> FWakeHook;
};

// The process's dispatcher, made by the first call, which the program makes on its main thread before
// it starts any other thread.
TMainThreadDispatcher& MainThread();

}  // namespace kvr
