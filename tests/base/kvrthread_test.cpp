/*
 * Exercises the thread class, its message queue and its timer with real threads. Small thread
 * classes supply the bodies: some answer a message by signalling the event passed in its Data, one
 * runs a lambda handed in by the test. A typical test starts a thread, waits for a signal proving
 * that it reached a certain point, acts on it and checks what it left behind after WaitFor, which
 * also makes plain variables written by the thread readable. In the timer tests, whatever the
 * handlers capture is declared before the timer, so it is destroyed after it.
 */
#include "engine/base/kvrthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/ossystem.h"

namespace kvr {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Upper bound for anything a test waits for; a correct run never comes near it.
constexpr uint32_t kLongWaitMs = 10000;
// The same bound as a duration, for futures and for comparing clock differences; event waits and
// GetMsg take the plain number of milliseconds.
constexpr auto kLongWait = std::chrono::milliseconds(kLongWaitMs);

// Answers every message by signalling the event its Data points to, until terminated. It keeps no state
// of its own, so the base destructor alone ends it safely.
class TAckThread : public TKVRThread {
 public:
  TAckThread() : TKVRThread(tpNormal) {}

 protected:
  // The wait has no time limit, so GetMsg answers false here only when the thread is told to
  // terminate, and that ends the loop. A message without Data is taken and dropped unanswered.
  void Execute() override {
    TKVRThreadMessage M;
    while (GetMsg(M, KVRInfiniteWait))
      if (M.Data) static_cast<TKVREvent*>(M.Data)->Signal();
  }
};

// Runs a given body as its Execute; the test waits for it before the object goes.
class TBodyThread : public TKVRThread {
 public:
  // The body receives the thread itself, so it can call GetMsg, PostMsg and SetReturnValue on it.
  // An exception from the body passes straight through Execute to the base class.
  explicit TBodyThread(std::function<void(TBodyThread&)> Body, TKVRThreadPriority Priority = tpNormal)
      : TKVRThread(Priority), FBody(std::move(Body)) {}
  // Execute reads FBody, and the members of a derived class are destroyed before the base
  // destructor runs. The thread therefore has to be over before this destructor ends; a wait in
  // the base class would come too late.
  ~TBodyThread() override {
    Terminate();
    WaitFor();
  }
  using TKVRThread::GetMsg;
  using TKVRThread::SetReturnValue;

 protected:
  void Execute() override { FBody(*this); }

 private:
  std::function<void(TBodyThread&)> FBody;
};

// Set by TLingeringThread as the last thing its Execute does.
std::atomic<bool> LingeringThreadEnded{false};

// Like TAckThread it keeps no state of its own, so the base destructor alone ends it; once told to stop
// it takes a while longer before its Execute is over.
class TLingeringThread : public TKVRThread {
 public:
  TLingeringThread() : TKVRThread(tpNormal) {}

 protected:
  void Execute() override {
    TKVRThreadMessage M;
    while (GetMsg(M, KVRInfiniteWait))
      if (M.Data) static_cast<TKVREvent*>(M.Data)->Signal();
    // A destructor that did not wait for the thread would return well before this.
    std::this_thread::sleep_for(30ms);
    // The flag lives outside the class because the test reads it after the object has been
    // deleted.
    LingeringThreadEnded = true;
  }
};

// Signals Destroyed from its destructor.
class TWatchedThread : public TAckThread {
 public:
  explicit TWatchedThread(TKVREvent* Destroyed) : FDestroyed(Destroyed) {}
  // Waits for the thread first, so the signal also means that the message loop has ended. The base
  // destructor runs only after this body, so the signal says that destruction was reached, not
  // that the memory has been released.
  ~TWatchedThread() override {
    Terminate();
    WaitFor();
    FDestroyed->Signal();
  }

 private:
  // Not owned; the event has to outlive the thread object.
  TKVREvent* FDestroyed;
};

// Builds a message without setting its Thread field. Data is a bare pointer that nobody frees
// here, so its target must live until the message has been handled.
TKVRThreadMessage Message(int32_t ID, std::u16string Name = u"", void* Data = nullptr) {
  TKVRThreadMessage M;
  M.ID = ID;
  M.Name = std::move(Name);
  M.Data = Data;
  return M;
}

// ---- Message queue ----

TEST(KvrThreadMessageQueue, KeepsOrderThroughGrowthAndWrapAround) {
  // Each round adds 7 and takes 4, so 3 more stay behind: after 20 rounds 140 went in, 80 came out
  // and 60 are waiting. NextIn and NextOut double as the expected IDs, so a lost, repeated or
  // swapped message breaks the sequence at once.
  TKVRThreadMessageQueue Queue;
  int32_t NextIn = 0, NextOut = 0;
  // Rounds of adding more than taking make the ring wrap and grow while messages are waiting.
  for (int Round = 0; Round < 20; ++Round) {
    for (int I = 0; I < 7; ++I) ASSERT_TRUE(Queue.Enqueue(Message(NextIn++, u"m")));
    for (int I = 0; I < 4; ++I) {
      TKVRThreadMessage M;
      ASSERT_TRUE(Queue.Dequeue(M));
      EXPECT_EQ(M.ID, NextOut++);
      EXPECT_EQ(M.Name, u"m");
    }
  }
  // Reads 140 - 80 = 60 here; the drain below then has to raise NextOut to 140 as well.
  EXPECT_EQ(Queue.Count(), NextIn - NextOut);
  TKVRThreadMessage M;
  while (Queue.Dequeue(M)) EXPECT_EQ(M.ID, NextOut++);
  EXPECT_EQ(NextOut, NextIn);
  EXPECT_EQ(Queue.Count(), 0);
}

TEST(KvrThreadMessageQueue, DequeueOfAnEmptyQueueLeavesTheMessageAlone) {
  TKVRThreadMessageQueue Queue;
  TKVRThreadMessage M = Message(9, u"kept");
  // The false answer must leave the caller's message untouched, unlike GetMsg on a terminated
  // thread, which clears it.
  EXPECT_FALSE(Queue.Dequeue(M));
  EXPECT_EQ(M.ID, 9);
  EXPECT_EQ(M.Name, u"kept");
}

// One message always stays behind, so the queue cannot start afresh from an empty state. It swings
// between one and two messages for 10000 rounds; if taken slots were not reused, the capacity
// would climb with the number of messages instead of staying at 32.
TEST(KvrThreadMessageQueue, QueueThatNeverEmptiesReusesItsSlots) {
  TKVRThreadMessageQueue Queue;
  ASSERT_TRUE(Queue.Enqueue(Message(0)));
  for (int32_t I = 1; I <= 10000; ++I) {
    ASSERT_TRUE(Queue.Enqueue(Message(I)));
    TKVRThreadMessage M;
    ASSERT_TRUE(Queue.Dequeue(M));
    ASSERT_EQ(M.ID, I - 1);
  }
  EXPECT_EQ(Queue.Count(), 1);
  EXPECT_EQ(Queue.Capacity(), 32) << "two messages at a time never need more than one growth step";
}

// With a limit of 40, IDs 0 to 39 fit and 40 is refused. Taking ID 0 makes room for 41, so the
// rest comes out as 1 to 39 followed by 41. The capacity check shows that growth stops at the
// limit, even where a regular step would pass it.
TEST(KvrThreadMessageQueue, FullQueueRefusesUntilAMessageIsTaken) {
  TKVRThreadMessageQueue Queue(40);
  for (int32_t I = 0; I < 40; ++I) ASSERT_TRUE(Queue.Enqueue(Message(I)));
  EXPECT_FALSE(Queue.Enqueue(Message(40)));
  EXPECT_EQ(Queue.Count(), 40);
  EXPECT_LE(Queue.Capacity(), 40);
  TKVRThreadMessage M;
  ASSERT_TRUE(Queue.Dequeue(M));
  EXPECT_EQ(M.ID, 0);
  EXPECT_TRUE(Queue.Enqueue(Message(41)));
  for (int32_t Expected = 1; Expected <= 41; ++Expected) {
    if (Expected == 40) continue;  // refused above
    ASSERT_TRUE(Queue.Dequeue(M));
    EXPECT_EQ(M.ID, Expected);
  }
  EXPECT_FALSE(Queue.Dequeue(M));
}

TEST(KvrThreadMessageQueue, ProducersOnManyThreadsLoseNothing) {
  TKVRThreadMessageQueue Queue;
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> Producers;
  for (int T = 0; T < kThreads; ++T)
    Producers.emplace_back([&, T] {
      // The ID holds both producer and sequence number: with 2000 messages each, producer 2 sends
      // its message 3 as 2 * 2000 + 3 = 4003, and the consumer gets them back as 4003 / 2000 = 2
      // and 4003 % 2000 = 3.
      for (int I = 0; I < kEach; ++I) Queue.Enqueue(Message(T * kEach + I));
    });
  std::vector<int> Seen(kThreads * kEach, 0);
  // Starts at -1 so that sequence number 0 already counts as an advance.
  std::vector<int> LastOfProducer(kThreads, -1);
  int Taken = 0;
  while (Taken < kThreads * kEach) {
    TKVRThreadMessage M;
    // An empty queue only means that the producers are behind, so the consumer yields and tries
    // again. It runs alongside them, so adding and taking really overlap.
    if (!Queue.Dequeue(M)) {
      std::this_thread::yield();
      continue;
    }
    ++Seen[M.ID];
    // Each producer's messages come out in the order it queued them.
    EXPECT_GT(M.ID % kEach, LastOfProducer[M.ID / kEach]);
    LastOfProducer[M.ID / kEach] = M.ID % kEach;
    ++Taken;
  }
  for (auto& P : Producers) P.join();
  // A count of 0 would be a lost message and 2 a message delivered twice; the total in Taken alone
  // could hide one behind the other.
  for (int Count : Seen) ASSERT_EQ(Count, 1);
}

// ---- Thread lifecycle ----

TEST(KvrThread, ExecuteThatRaisesStillRunsOnTerminateAndKeepsItsReturnValue) {
  // The return value is set before the exception, so the 7 expected below shows that the failure
  // does not overwrite it.
  TBodyThread Thread([](TBodyThread& Self) {
    Self.SetReturnValue(7);
    throw std::runtime_error("failure inside Execute");
  });
  std::atomic<TKVRBaseObject*> Sender{nullptr};
  // Starts as true, so the false expected below can only come from the handler having run and seen
  // the thread unfinished.
  std::atomic<bool> FinishedSeenInHandler{true};
  Thread.SetOnTerminate([&](TKVRBaseObject* S) {
    Sender = S;
    FinishedSeenInHandler = Thread.Finished();
  });
  Thread.Start();
  EXPECT_EQ(Thread.WaitFor(), 7u);
  EXPECT_EQ(Sender.load(), &Thread);
  EXPECT_FALSE(FinishedSeenInHandler.load()) << "OnTerminate runs before the thread counts as finished";
  EXPECT_TRUE(Thread.Finished());
  EXPECT_EQ(Thread.WaitFor(), 7u) << "a second wait answers the same exit code";
}

// Terminate before Start does not cancel the start: the thread still runs through its ending, so
// the handler is called and WaitFor returns, but the body is passed over and the exit code stays
// 0.
TEST(KvrThread, ThreadTerminatedBeforeStartSkipsExecuteButNotOnTerminate) {
  std::atomic<bool> Executed{false}, Notified{false};
  TBodyThread Thread([&](TBodyThread&) { Executed = true; });
  Thread.SetOnTerminate([&](TKVRBaseObject*) { Notified = true; });
  Thread.Terminate();
  Thread.Start();
  EXPECT_EQ(Thread.WaitFor(), 0u);
  EXPECT_FALSE(Executed.load());
  EXPECT_TRUE(Notified.load());
}

TEST(KvrThread, StateBeforeAndAfterStart) {
  std::atomic<uint32_t> IDInside{0};
  // Holds the body inside Execute, so that the checks after Start and the change of priority meet
  // a thread that is still running. Without Go.Signal the final WaitFor would never return.
  TKVREvent Go;
  TBodyThread Thread(
      [&](TBodyThread& Self) {
        IDInside = OSThreadID();
        Go.WaitFor(KVRInfiniteWait);
        Self.SetReturnValue(-2);
      },
      tpHighest);
  EXPECT_EQ(Thread.WaitFor(), 0u) << "a thread never started has exit code 0";
  EXPECT_FALSE(Thread.Started());
  EXPECT_EQ(Thread.ThreadID(), 0u);
  EXPECT_EQ(Thread.Priority(), tpHighest);
  Thread.Start();
  EXPECT_TRUE(Thread.Started());
  EXPECT_NE(Thread.ThreadID(), 0u) << "the id is known when Start returns";
  Thread.SetPriority(tpIdle);
  EXPECT_EQ(Thread.Priority(), tpIdle);
  Go.Signal();
  // The signed return value comes back as an unsigned exit code, so -2 reads as 4294967294.
  EXPECT_EQ(Thread.WaitFor(), static_cast<uint32_t>(-2));
  EXPECT_EQ(IDInside.load(), Thread.ThreadID());
  EXPECT_NE(Thread.ThreadID(), OSThreadID());
}

TEST(KvrThread, DestroyingAThreadBlockedInGetMsgReturnsPromptly) {
  auto Thread = std::make_unique<TAckThread>();
  Thread->Start();
  // The acknowledgement proves the thread is in its endless GetMsg loop.
  TKVREvent Ack;
  ASSERT_TRUE(Thread->PostMsg(Message(1, u"", &Ack)));
  ASSERT_EQ(Ack.WaitFor(kLongWaitMs), 1);
  // The destructor runs on a helper thread, so that one stuck waiting for the message loop shows
  // up as a timeout instead of silently stopping the test here.
  auto Destroyed = std::async(std::launch::async, [&] { Thread.reset(); });
  ASSERT_EQ(Destroyed.wait_for(kLongWait), std::future_status::ready);
}

TEST(KvrThread, DestroyingAThreadReturnsOnlyOnceItsExecuteHasEnded) {
  // The flag is shared by the whole program, so it is cleared before the thread starts; a value
  // left from an earlier run would make the check below pass without proving anything.
  LingeringThreadEnded = false;
  auto Thread = std::make_unique<TLingeringThread>();
  Thread->Start();
  TKVREvent Ack;
  ASSERT_TRUE(Thread->PostMsg(Message(1, u"", &Ack)));
  ASSERT_EQ(Ack.WaitFor(kLongWaitMs), 1);
  Thread.reset();
  EXPECT_TRUE(LingeringThreadEnded.load()) << "the thread outlived its object";
}

TEST(KvrThread, FreeOnTerminateThreadDeletesItself) {
  TKVREvent Destroyed;
  auto* Thread = new TWatchedThread(&Destroyed);
  // Has to be set before Start, as from then on the thread may end, and then it deletes itself.
  // The test therefore holds a raw pointer and never deletes it.
  Thread->SetFreeOnTerminate(true);
  Thread->Start();
  TKVREvent Ack;
  ASSERT_TRUE(Thread->PostMsg(Message(1, u"", &Ack)));
  ASSERT_EQ(Ack.WaitFor(kLongWaitMs), 1);
  // The object may be gone as soon as the thread reacts, so Thread is not used after this call.
  // Only the Destroyed event, which belongs to the test, is still looked at.
  Thread->Terminate();
  EXPECT_EQ(Destroyed.WaitFor(kLongWaitMs), 1);
}

// ---- Messages between threads ----

TEST(KvrThread, GetMsgAndPostMsgOnATerminatedThread) {
  // Posted and Got start as true, the opposite of what is expected, so a body that never ran would
  // fail the checks.
  struct Result {
    bool Posted = true;
    bool Got = true;
    TKVRThreadMessage Cleared;
    Clock::duration Took{};
  } R;
  TBodyThread Thread([&](TBodyThread& Self) {
    Self.Terminate();
    R.Posted = Self.PostMsg(Message(5));
    // Filled with an ID, a Data pointer and a Thread on purpose: the zero and null values checked
    // below then prove that GetMsg cleared the message even though it answered false.
    R.Cleared = Message(3, u"", &R);
    R.Cleared.Thread = &Self;
    const auto Start = Clock::now();
    R.Got = Self.GetMsg(R.Cleared, KVRInfiniteWait);
    R.Took = Clock::now() - Start;
  });
  Thread.Start();
  Thread.WaitFor();
  EXPECT_FALSE(R.Posted) << "a terminated thread drops messages";
  EXPECT_FALSE(R.Got);
  EXPECT_LT(R.Took, kLongWait) << "GetMsg on a terminated thread does not wait";
  EXPECT_EQ(R.Cleared.Thread, nullptr);
  EXPECT_EQ(R.Cleared.ID, 0);
  EXPECT_EQ(R.Cleared.Data, nullptr);
}

TEST(KvrThread, MessagesQueuedBeforeAWaitAreAllDeliveredWithoutFurtherPosts) {
  // Two posts leave the wake-up event set once; both messages must still come out, at once.
  std::vector<TKVRThreadMessage> Got;
  std::vector<bool> Results;
  // The first two calls may wait up to 10 seconds, the third not at all. If GetMsg waited for the
  // event before looking into the queue, the second call would sit out its whole wait, and the
  // time check below would catch it.
  TBodyThread Thread([&](TBodyThread& Self) {
    for (int I = 0; I < 3; ++I) {
      TKVRThreadMessage M;
      Results.push_back(Self.GetMsg(M, I < 2 ? kLongWaitMs : 0));
      Got.push_back(M);
    }
  });
  int Payload = 0;
  // Posting works before Start; the messages stay queued until the body asks for them. Payload is
  // never read, only its address is compared.
  ASSERT_TRUE(Thread.PostMsg(Message(1, u"first", &Payload)));
  ASSERT_TRUE(Thread.PostMsg(Message(2, u"second")));
  const auto Start = Clock::now();
  Thread.Start();
  Thread.WaitFor();
  EXPECT_LT(Clock::now() - Start, kLongWait);
  ASSERT_EQ(Results.size(), 3u);
  EXPECT_TRUE(Results[0]);
  EXPECT_TRUE(Results[1]);
  EXPECT_FALSE(Results[2]) << "nothing left after both messages";
  EXPECT_EQ(Got[0].ID, 1);
  EXPECT_EQ(Got[0].Name, u"first");
  EXPECT_EQ(Got[0].Data, &Payload);
  EXPECT_EQ(Got[1].ID, 2);
  EXPECT_EQ(Got[1].Name, u"second");
}

TEST(KvrThread, MessagePostedWhileTheThreadWaitsWakesIt) {
  TKVREvent Waiting;
  std::atomic<int32_t> GotID{-1};
  TBodyThread Thread([&](TBodyThread& Self) {
    TKVRThreadMessage M;
    // Signalled just before GetMsg, so the post may arrive a moment before the wait begins or
    // during it. The message has to be delivered in both cases, and GotID stays at -1 if it is
    // not.
    Waiting.Signal();
    if (Self.GetMsg(M, kLongWaitMs)) GotID = M.ID;
  });
  Thread.Start();
  ASSERT_EQ(Waiting.WaitFor(kLongWaitMs), 1);
  const auto Start = Clock::now();
  ASSERT_TRUE(Thread.PostMsg(Message(42)));
  Thread.WaitFor();
  EXPECT_LT(Clock::now() - Start, kLongWait);
  EXPECT_EQ(GotID.load(), 42);
}

TEST(KvrThread, GetMsgWithAnIntervalGivesUpNoEarlierThanTheInterval) {
  // Starts as true so that the false below must come from GetMsg. Took is a plain variable, which
  // works because the test reads it only after WaitFor.
  std::atomic<bool> Got{true};
  Clock::duration Took{};
  TBodyThread Thread([&](TBodyThread& Self) {
    TKVRThreadMessage M;
    const auto Start = Clock::now();
    Got = Self.GetMsg(M, 60);
    Took = Clock::now() - Start;
  });
  Thread.Start();
  Thread.WaitFor();
  EXPECT_FALSE(Got.load());
  EXPECT_GE(Took, 60ms);
}

TEST(KvrThread, PostMsgRefusesWhenTheQueueIsFull) {
  TAckThread Thread;  // not started: messages stay queued
  // Fills the queue to exactly its default limit, each post succeeding, so that the next one is
  // the first to be refused.
  for (int32_t I = 0; I < DefaultMaxThreadMessages; ++I) ASSERT_TRUE(Thread.PostMsg(Message(I)));
  EXPECT_FALSE(Thread.PostMsg(Message(-1)));
}

// ---- Timer ----

// Counts timer calls and lets a test wait for them.
struct TCallLog {
  // Guards Calls and Senders, which the timer's thread fills while the test reads them.
  std::mutex Mutex;
  std::vector<Clock::time_point> Calls;
  std::vector<TKVRBaseObject*> Senders;
  TKVREvent Called;

  // The returned handler keeps a pointer to this log, so the log must outlive the timer it is
  // given to.
  TKVRNotifyEvent Handler() {
    return [this](TKVRBaseObject* Sender) {
      {
        std::lock_guard<std::mutex> Lock(Mutex);
        Calls.push_back(Clock::now());
        Senders.push_back(Sender);
      }
      // Signalled after the lock is released, so a test woken by it can take the mutex without
      // waiting for the handler.
      Called.Signal();
    };
  }
  // Takes the mutex itself, and std::mutex cannot be locked twice by one thread, so it must not be
  // called while holding Mutex.
  size_t Count() {
    std::lock_guard<std::mutex> Lock(Mutex);
    return Calls.size();
  }
};

// A fresh timer is disabled, with an interval of 1000. Each case then leaves out at most one of
// the three conditions, so a thread that appears or is missing points to the condition at fault.
TEST(KvrThreadTimer, HasAThreadOnlyWhenEnabledWithAnIntervalAndAHandler) {
  struct Case {
    const char* Name;
    bool Enabled;
    uint32_t Interval;
    bool Handler;
    bool Runs;
  };
  const Case Cases[] = {
      {"all set", true, 1000, true, true},
      {"disabled", false, 1000, true, false},
      {"interval 0", true, 0, true, false},
      {"no handler", true, 1000, false, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TKVRThreadTimer Timer;
    EXPECT_FALSE(Timer.Enabled());
    EXPECT_EQ(Timer.Interval(), 1000u);
    Timer.SetInterval(C.Interval);
    if (C.Handler) Timer.SetOnTimer([](TKVRBaseObject*) {});
    Timer.SetEnabled(C.Enabled);
    EXPECT_EQ(Timer.TimerThread() != nullptr, C.Runs);
    if (C.Runs) {
      EXPECT_EQ(Timer.TimerThread()->Interval(), C.Interval);
    }
  }
}

TEST(KvrThreadTimer, CallsItsHandlerRepeatedlyWithTheTimerAsSender) {
  TCallLog Log;
  TKVRThreadTimer Timer;
  Timer.SetInterval(5);
  Timer.SetOnTimer(Log.Handler());
  // The loop below goes by the logged count and uses the event only to sleep, since one signal may
  // stand for several calls.
  Timer.SetEnabled(true);
  while (Log.Count() < 3) ASSERT_EQ(Log.Called.WaitFor(kLongWaitMs), 1);
  Timer.SetEnabled(false);
  EXPECT_EQ(Timer.TimerThread(), nullptr);
  // Taken before the lock below, because Count locks the same mutex. The timer is already
  // disabled, so the number no longer changes.
  const size_t Calls = Log.Count();
  std::lock_guard<std::mutex> Lock(Log.Mutex);
  for (TKVRBaseObject* Sender : Log.Senders) EXPECT_EQ(Sender, &Timer);
  for (size_t I = 1; I < Calls; ++I) EXPECT_GE(Log.Calls[I] - Log.Calls[I - 1], 5ms);
}

TEST(KvrThreadTimer, NoCallAfterDisablingReturns) {
  TCallLog Log;
  TKVRThreadTimer Timer;
  Timer.SetInterval(1);
  Timer.SetOnTimer(Log.Handler());
  Timer.SetEnabled(true);
  ASSERT_EQ(Log.Called.WaitFor(kLongWaitMs), 1);
  Timer.SetEnabled(false);
  const size_t Calls = Log.Count();
  // Gives a timer that was still ticking every millisecond some 30 chances to add a call.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(Log.Count(), Calls);
}

TEST(KvrThreadTimer, ChangingTheIntervalRestartsTheTimer) {
  struct Case {
    uint32_t From;
    uint32_t To;
  };
  // From 10 minutes to 50 ms: only a restarted timer can call within the test's time.
  const Case Cases[] = {{1000, 500}, {600000, 50}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.To);
    TCallLog Log;
    TKVRThreadTimer Timer;
    Timer.SetInterval(C.From);
    Timer.SetOnTimer(Log.Handler());
    Timer.SetEnabled(true);
    ASSERT_NE(Timer.TimerThread(), nullptr);
    EXPECT_EQ(Timer.TimerThread()->Interval(), C.From);
    // Read before the interval is set, so the time up to the first call includes the whole restart
    // and cannot come out shorter than the new interval.
    const auto Changed = Clock::now();
    Timer.SetInterval(C.To);
    ASSERT_NE(Timer.TimerThread(), nullptr);
    EXPECT_EQ(Timer.TimerThread()->Interval(), C.To);
    ASSERT_EQ(Log.Called.WaitFor(kLongWaitMs), 1);
    // Locals go in reverse order: first this lock, then the timer, then the log. A handler waiting
    // for the mutex can therefore finish before the timer is destroyed, and the log is still there
    // for it.
    std::lock_guard<std::mutex> Lock(Log.Mutex);
    EXPECT_GE(Log.Calls.front() - Changed, std::chrono::milliseconds(C.To))
        << "the first call comes a full new interval after the change";
  }
}

TEST(KvrThreadTimer, DestroyingTheTimerWaitsForAHandlerThatIsRunning) {
  std::atomic<TKVRTimerThread*> Running{nullptr};
  std::atomic<int> Calls{0};
  std::atomic<bool> HandlerReturned{false};
  TKVREvent InHandler;
  auto Timer = std::make_unique<TKVRThreadTimer>();
  Timer->SetInterval(1);
  Timer->SetOnTimer([&](TKVRBaseObject*) {
    // Only the first call plays the slow handler. Any later one would raise Calls above 1, which
    // the last check reports.
    if (Calls++ > 0) return;
    InHandler.Signal();
    // Held until the timer is being destroyed (its thread is told to stop), then slow to return.
    for (TKVRTimerThread* T = nullptr; !(T = Running.load()) || !T->Terminated();)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);
    HandlerReturned = true;
  });
  Timer->SetEnabled(true);
  // The first tick may come before this store, which is why the handler treats a null pointer as
  // not ready yet and keeps polling.
  Running = Timer->TimerThread();
  ASSERT_EQ(InHandler.WaitFor(kLongWaitMs), 1);
  Timer.reset();
  EXPECT_TRUE(HandlerReturned.load()) << "the timer's thread outlived the timer";
  EXPECT_EQ(Calls.load(), 1);
}

TEST(KvrThreadTimer, DestroyingARunningTimerEndsItsThread) {
  TCallLog Log;
  auto Timer = std::make_unique<TKVRThreadTimer>();
  // With an endless interval no tick is ever due, so the thread can end only by being woken when
  // the timer is destroyed. The log must stay empty: that wake-up may not pass for a tick.
  Timer->SetInterval(KVRInfiniteWait);
  Timer->SetOnTimer(Log.Handler());
  Timer->SetEnabled(true);
  ASSERT_NE(Timer->TimerThread(), nullptr);
  auto Destroyed = std::async(std::launch::async, [&] { Timer.reset(); });
  ASSERT_EQ(Destroyed.wait_for(kLongWait), std::future_status::ready);
  EXPECT_EQ(Log.Count(), 0u);
}

}  // namespace
TEST(KvrThreadTimer, AFailingHandlerIsReportedAndTheTicksGoOn) {
  std::atomic<int> Calls{0};
  std::mutex Mutex;
  std::vector<std::string> Reported;
  std::vector<TKVRBaseObject*> Senders;
  TKVREvent ThirdCall;
  TKVRThreadTimer Timer;
  Timer.SetInterval(2);
  // The error arrives as an exception_ptr, whose text can only be read by throwing it again and
  // catching it.
  Timer.SetOnTimerError([&](TKVRBaseObject* Sender, std::exception_ptr Error) {
    std::lock_guard<std::mutex> Lock(Mutex);
    Senders.push_back(Sender);
    try {
      std::rethrow_exception(Error);
    } catch (const std::exception& E) {
      Reported.push_back(E.what());
    }
  });
  Timer.SetOnTimer([&](TKVRBaseObject*) {
    // Calls 1 and 2 throw, call 3 signals, and later ones do nothing, so exactly two reports are
    // expected however many ticks follow before the timer is disabled.
    const int Call = ++Calls;
    if (Call == 3) ThirdCall.Signal();
    if (Call <= 2) throw std::runtime_error("tick " + std::to_string(Call) + " failed");
  });
  Timer.SetEnabled(true);
  ASSERT_EQ(ThirdCall.WaitFor(kLongWaitMs), 1) << "the ticks stopped after a failure";
  Timer.SetEnabled(false);
  EXPECT_TRUE(Timer.OnTimerError() != nullptr);
  std::lock_guard<std::mutex> Lock(Mutex);
  EXPECT_EQ(Reported, (std::vector<std::string>{"tick 1 failed", "tick 2 failed"}));
  for (TKVRBaseObject* Sender : Senders) EXPECT_EQ(Sender, &Timer);
}

TEST(KvrThreadTimer, AFailingHandlerWithoutAnErrorHandlerStillKeepsTicking) {
  std::atomic<int> Calls{0};
  TKVREvent SecondCall;
  TKVRThreadTimer Timer;
  Timer.SetInterval(2);
  Timer.SetOnTimer([&](TKVRBaseObject*) {
    // Signals before throwing, as nothing after the throw would run. A second call is possible
    // only if the thread survived the first exception.
    if (++Calls == 2) SecondCall.Signal();
    throw std::runtime_error("always");
  });
  Timer.SetEnabled(true);
  ASSERT_EQ(SecondCall.WaitFor(kLongWaitMs), 1);
  EXPECT_TRUE(Timer.Enabled());
  EXPECT_FALSE(Timer.TimerThread()->Finished());
}

}  // namespace kvr
