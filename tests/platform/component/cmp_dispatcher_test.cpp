/*
 * Drives a TMainThreadDispatcher from worker threads while the test thread, which the dispatcher
 * takes as its main thread, drains it with CheckSynchronize. Queue hands a closure over and
 * returns, Synchronize also waits for it to finish, and Shutdown drops what is pending and makes
 * Synchronize raise EAbort. Loops that wait for a worker keep draining, because a worker blocked
 * in Synchronize gets on only when this thread runs its closure. Failures of queued closures go to
 * the application exception handler, so tests that watch it install their own for one scope.
 */
#include "platform/component/cmpdispatcher.h"
#include "platform/component/cmpexception.h"
#include "platform/rtl/rtlexcept.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kvr {
namespace {

// Puts a handler in place for one test and the previous one back afterwards.
class TDispatcherHandlerScope {
 public:
  // The setter returns the handler it replaces; keeping that value lets nested scopes unwind in
  // reverse order.
  explicit TDispatcherHandlerScope(TExceptionHandler Handler)
      : FPrevious(SetApplicationExceptionHandler(std::move(Handler))) {}
  ~TDispatcherHandlerScope() { SetApplicationExceptionHandler(std::move(FPrevious)); }

 private:
  TExceptionHandler FPrevious;
};

TEST(Dispatcher, EightThreadsQueueingRunEveryClosureOnceInPerThreadOrder) {
  constexpr int Threads = 8;
  constexpr int PerThread = 10000;
  TMainThreadDispatcher Dispatcher;
  std::atomic<int> Wakes{0};
  // Relaxed order is enough for the count: it is read after the workers are joined, and the joins
  // supply the ordering.
  Dispatcher.SetWakeHook([&] { Wakes.fetch_add(1, std::memory_order_relaxed); });
  // Written only by closures, which run on this thread.
  std::vector<std::vector<int>> Seen(Threads);
  const std::thread::id Main = std::this_thread::get_id();
  std::atomic<int> WrongThread{0};
  std::atomic<int> Finished{0};
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T) {
    Workers.emplace_back([&, T] {
      for (int I = 0; I < PerThread; ++I) {
        Dispatcher.Queue([&Seen, &WrongThread, Main, T, I] {
          if (std::this_thread::get_id() != Main) WrongThread.fetch_add(1);
          Seen[T].push_back(I);
        });
      }
      Finished.fetch_add(1);
    });
  }
  while (Finished.load() < Threads) {
    if (!Dispatcher.CheckSynchronize()) std::this_thread::yield();
  }
  for (std::thread& Each : Workers) Each.join();
  // A worker can queue its last closures after the loop's latest drain and then raise Finished, so
  // one more drain takes the remainder.
  Dispatcher.CheckSynchronize();
  EXPECT_FALSE(Dispatcher.CheckSynchronize()) << "nothing is left";
  EXPECT_EQ(WrongThread.load(), 0);
  // Wakes are not merged: 8 threads with 10000 closures each give 80000 calls of the hook.
  EXPECT_EQ(Wakes.load(), Threads * PerThread);
  for (int T = 0; T < Threads; ++T) {
    ASSERT_EQ(Seen[T].size(), static_cast<std::size_t>(PerThread)) << "thread " << T;
    // Order between threads is left open; within one thread the sizes and values together rule out
    // a lost, repeated or swapped closure.
    for (int I = 0; I < PerThread; ++I) ASSERT_EQ(Seen[T][I], I) << "thread " << T;
  }
}

TEST(Dispatcher, SynchronizeRunsInlineOnTheMainThreadAndWaitsElsewhere) {
  TMainThreadDispatcher Dispatcher;
  ASSERT_TRUE(Dispatcher.IsMainThread());
  bool Inline = false;
  // Nothing drains here, so a closure that was queued instead of run inline would leave this
  // thread waiting for itself.
  Dispatcher.Synchronize([&] { Inline = true; });
  EXPECT_TRUE(Inline) << "ran without a drain";

  const std::thread::id Main = std::this_thread::get_id();
  std::thread::id RanOn;
  std::atomic<bool> Returned{false};
  std::atomic<bool> SawResult{false};
  int Value = 0;
  std::thread Worker([&] {
    EXPECT_FALSE(Dispatcher.IsMainThread());
    Dispatcher.Synchronize([&] {
      RanOn = std::this_thread::get_id();
      Value = 42;
    });
    // Value is a plain int; reading it here relies on Synchronize returning only after the closure
    // has finished on the other thread.
    SawResult = Value == 42;
    Returned = true;
  });
  // Joining straight away would deadlock, since the worker waits for a closure that only this
  // thread can run.
  while (!Returned.load()) {
    if (!Dispatcher.CheckSynchronize()) std::this_thread::yield();
  }
  Worker.join();
  EXPECT_EQ(RanOn, Main);
  EXPECT_TRUE(SawResult.load());
}

TEST(Dispatcher, SynchronizeRaisesWhatItsClosureRaisedOnTheCallingThread) {
  TMainThreadDispatcher Dispatcher;
  std::atomic<bool> Returned{false};
  std::string Caught;
  std::atomic<int> Reported{0};
  // Declared after Reported, so the handler is taken out before the counter it refers to goes
  // away.
  TDispatcherHandlerScope Scope([&](std::exception_ptr, TComponent*) { Reported.fetch_add(1); });
  std::thread Worker([&] {
    try {
      // The throw happens inside this test's CheckSynchronize, which must hold it back so that
      // Synchronize can raise it again on the worker.
      Dispatcher.Synchronize([] { throw std::runtime_error("from the main thread"); });
    } catch (const std::runtime_error& E) {
      Caught = E.what();
    }
    Returned = true;
  });
  while (!Returned.load()) {
    if (!Dispatcher.CheckSynchronize()) std::this_thread::yield();
  }
  Worker.join();
  EXPECT_EQ(Caught, "from the main thread");
  EXPECT_EQ(Reported.load(), 0) << "the caller gets it, not the application handler";
}

TEST(Dispatcher, AfterShutdownSynchronizeRaisesAbortInsteadOfBlocking) {
  TMainThreadDispatcher Dispatcher;
  // One worker waits in Synchronize when shutdown begins, another comes after it.
  std::promise<void> Queued;
  // The hook must be copyable to fit a std::function and a once_flag is not, hence the shared
  // pointer. The flag keeps a second wake from calling set_value again, which would throw.
  Dispatcher.SetWakeHook([&, Once = std::make_shared<std::once_flag>()] {
    std::call_once(*Once, [&] { Queued.set_value(); });
  });
  auto Waiting = std::async(std::launch::async, [&] {
    try {
      Dispatcher.Synchronize([] { ADD_FAILURE() << "ran after shutdown"; });
    } catch (const EAbort&) {
      return true;
    }
    return false;
  });
  // Waiting for the wake makes Shutdown meet a closure that is already pending, not one that
  // arrives later.
  Queued.get_future().wait();
  Dispatcher.Shutdown();
  ASSERT_EQ(Waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(Waiting.get());
  EXPECT_TRUE(Dispatcher.ShuttingDown());

  auto Late = std::async(std::launch::async, [&] {
    try {
      Dispatcher.Synchronize([] {});
    } catch (const EAbort&) {
      return true;
    }
    return false;
  });
  ASSERT_EQ(Late.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(Late.get());
  // The inline path on the main thread is refused after shutdown too.
  EXPECT_THROW(Dispatcher.Synchronize([] { ADD_FAILURE() << "ran after shutdown"; }), EAbort);
  EXPECT_FALSE(Dispatcher.CheckSynchronize());
}

TEST(Dispatcher, ShutdownDropsQueuedClosuresAndTheirData) {
  TMainThreadDispatcher Dispatcher;
  auto Data = std::make_shared<int>(1);
  bool Ran = false;
  Dispatcher.Queue([Data, &Ran] { Ran = true; });
  EXPECT_EQ(Data.use_count(), 2) << "the closure holds its own copy";
  Dispatcher.Shutdown();
  EXPECT_EQ(Data.use_count(), 1);
  // The closure's copy raises the count only until it is destroyed, so a count of 1 afterwards
  // proves that nothing was stored.
  Dispatcher.Queue([Data, &Ran] { Ran = true; });
  EXPECT_EQ(Data.use_count(), 1) << "dropped at once after shutdown";
  EXPECT_FALSE(Dispatcher.CheckSynchronize());
  EXPECT_FALSE(Ran);
}

TEST(Dispatcher, ClosuresRunOnlyOnTheMainThreadAndFreeTheirDataAfterRunning) {
  TMainThreadDispatcher Dispatcher;
  auto Data = std::make_shared<int>(5);
  int Sum = 0;
  Dispatcher.Queue([Data, &Sum] { Sum += *Data; });
  Data.reset();
  bool OtherRan = true;
  // A drain from another thread returns false and leaves the queue alone, so the same closure is
  // still there for the main thread. OtherRan starts true so that false can only come from the
  // call.
  std::thread([&] { OtherRan = Dispatcher.CheckSynchronize(); }).join();
  EXPECT_FALSE(OtherRan);
  EXPECT_EQ(Sum, 0);
  EXPECT_TRUE(Dispatcher.CheckSynchronize());
  EXPECT_EQ(Sum, 5);

  // What a closure queues waits for the next drain, so a closure queueing itself cannot hold the loop.
  int Rounds = 0;
  // The closure names itself by reference, so Again has to outlive the copies in the queue.
  std::function<void()> Again = [&] {
    if (++Rounds < 3) Dispatcher.Queue(Again);
  };
  Dispatcher.Queue(Again);
  EXPECT_TRUE(Dispatcher.CheckSynchronize());
  EXPECT_EQ(Rounds, 1);
  // Two more drains run rounds 2 and 3; round 3 queues nothing, so the next drain returns false.
  while (Dispatcher.CheckSynchronize()) {
  }
  EXPECT_EQ(Rounds, 3);
}

TEST(Dispatcher, AFailingQueuedClosureIsReportedAndTheQueueGoesOn) {
  TMainThreadDispatcher Dispatcher;
  std::vector<std::string> Reports;
  TDispatcherHandlerScope Scope([&](std::exception_ptr Error, TComponent* Sender) {
    // A queued closure has no component behind it, so the sender is null.
    EXPECT_EQ(Sender, nullptr);
    try {
      std::rethrow_exception(Error);
    } catch (const std::exception& E) {
      Reports.push_back(E.what());
    }
  });
  int After = 0;
  Dispatcher.Queue([] { throw std::runtime_error("queued failure"); });
  Dispatcher.Queue([] { throw EAbort(); });
  Dispatcher.Queue([&] { ++After; });
  EXPECT_TRUE(Dispatcher.CheckSynchronize());
  EXPECT_EQ(Reports, std::vector<std::string>{"queued failure"}) << "an abort is silent";
  EXPECT_EQ(After, 1);
}

TEST(Dispatcher, TheWakeHookCanBeReplacedWhileOtherThreadsQueue) {
  constexpr int Items = 20000;
  TMainThreadDispatcher Dispatcher;
  std::atomic<int> First{0};
  std::atomic<int> Second{0};
  std::atomic<bool> Done{false};
  // Set before the worker starts, so that even its first closure finds a hook.
  Dispatcher.SetWakeHook([&] { First.fetch_add(1); });
  std::thread Worker([&] {
    for (int I = 0; I < Items; ++I) Dispatcher.Queue([] {});
    Done = true;
  });
  for (bool Flip = false; !Done.load(); Flip = !Flip) {
    if (Flip)
      Dispatcher.SetWakeHook([&] { Second.fetch_add(1); });
    else
      Dispatcher.SetWakeHook([&] { First.fetch_add(1); });
    Dispatcher.CheckSynchronize();
  }
  Worker.join();
  // A swap that lost a wake or called both hooks would move the sum away from 20000.
  EXPECT_EQ(First.load() + Second.load(), Items) << "each queued closure woke exactly one hook";
  Dispatcher.SetWakeHook(nullptr);
  Dispatcher.Queue([] {});
  EXPECT_EQ(First.load() + Second.load(), Items) << "a removed hook is not called";
  while (Dispatcher.CheckSynchronize()) {
  }
}

}  // namespace
}  // namespace kvr
