/*
 * Checks the engine's locking types: a critical section, an event, a semaphore, a reader-writer
 * lock, a spin lock and atomic integer routines. Where a wait takes a time-out it is in
 * milliseconds; 0 only tries, and KVRInfiniteWait waits without end. Blocking is shown by starting
 * a thread, watching that it does not finish during a quiet period, then releasing it and waiting
 * up to a generous limit. Exclusion is shown by letting several threads change plain counters
 * under a lock, where a lost update would make the total too small.
 */
#include "engine/base/kvrsync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <future>
#include <thread>
#include <vector>

namespace kvr {
namespace {

using namespace std::chrono_literals;

// Upper bound for anything a test waits for; a correct run never comes near it.
constexpr auto kLongWait = 10s;
// How long a test watches for something that must not happen (a correct run never sees it happen).
constexpr auto kQuietPeriod = 50ms;

// Tells whether the task has finished without taking its result, so get can still be called
// afterwards. The task must have been started with std::launch::async, since a deferred one would
// not become ready by waiting.
template <class T>
bool Ready(std::future<T>& F, std::chrono::milliseconds Within) {
  return F.wait_for(Within) == std::future_status::ready;
}

// Runs Work on ThreadCount threads at once and joins them.
template <class F>
void RunConcurrently(int ThreadCount, F Work) {
  std::vector<std::thread> Threads;
  // Each thread gets its own copy of Work. The callers' lambdas capture by reference, so the
  // copies still share the caller's lock and counters.
  for (int I = 0; I < ThreadCount; ++I) Threads.emplace_back(Work);
  // Joining before the return is required: the threads use the caller's local variables, and
  // destroying a std::thread that is still joinable ends the program.
  for (auto& T : Threads) T.join();
}

// ---- Critical section ----

TEST(KvrCriticalSection, OwnerMayEnterAgainAndOthersGetInOnceEveryEnterIsLeft) {
  // Every Enter needs its own Leave: after two Enters and one Leave the section is still held, and
  // the other thread has to go on waiting.
  TKVRCriticalSection Section;
  Section.Enter();
  Section.Enter();
  Section.Leave();
  auto Other = std::async(std::launch::async, [&] {
    Section.Enter();
    Section.Leave();
  });
  EXPECT_FALSE(Ready(Other, kQuietPeriod)) << "another thread entered a section still held once";
  // The test also needs this Leave in order to end, because the destructor of a std::async future
  // waits for its task.
  Section.Leave();
  ASSERT_TRUE(Ready(Other, kLongWait));
}

TEST(KvrCriticalSection, SerialisesConcurrentUpdates) {
  TKVRCriticalSection Section;
  // A plain integer, so only the section keeps increments from being lost; 4 threads of 20000
  // rounds must give 80000.
  int64_t Counter = 0;
  constexpr int kThreads = 4, kRounds = 20000;
  RunConcurrently(kThreads, [&] {
    for (int I = 0; I < kRounds; ++I) {
      TKVRCriticalSectionLock Guard(Section);
      ++Counter;
    }
  });
  EXPECT_EQ(Counter, int64_t(kThreads) * kRounds);
}

// ---- Event ----

TEST(KvrEvent, ResetsAutomaticallyAndDoesNotCountSignals) {
  // WaitFor gives 1 when it took a signal and 0 when the time ran out. The event remembers at most
  // one signal, however often it is signalled before a wait.
  TKVREvent Event;
  EXPECT_EQ(Event.WaitFor(0), 0) << "a new event is not signalled";
  Event.Signal();
  EXPECT_EQ(Event.WaitFor(0), 1);
  EXPECT_EQ(Event.WaitFor(0), 0) << "the successful wait reset the event";
  Event.Signal();
  Event.Signal();
  EXPECT_EQ(Event.WaitFor(0), 1);
  EXPECT_EQ(Event.WaitFor(0), 0) << "two signals release one wait";
}

TEST(KvrEvent, OneSignalReleasesExactlyOneOfTwoThreads) {
  TKVREvent Event;
  // Signalling before the threads start means that neither has to wait. Whichever comes first gets
  // 1 and the other 0, so the sum is 1 in either order.
  Event.Signal();
  auto A = std::async(std::launch::async, [&] { return Event.WaitFor(0); });
  auto B = std::async(std::launch::async, [&] { return Event.WaitFor(0); });
  EXPECT_EQ(A.get() + B.get(), 1);
}

TEST(KvrEvent, EndlessWaitIsReleasedBySignalFromAnotherThread) {
  TKVREvent Event;
  auto Waiter = std::async(std::launch::async, [&] { return Event.WaitFor(KVRInfiniteWait); });
  EXPECT_FALSE(Ready(Waiter, kQuietPeriod));
  Event.Signal();
  ASSERT_TRUE(Ready(Waiter, kLongWait));
  EXPECT_EQ(Waiter.get(), 1);
}

TEST(KvrEvent, TimedWaitGivesZeroNoEarlierThanItsTimeout) {
  TKVREvent Event;
  // The steady clock cannot be set back during the wait. Only the lower limit is checked, since a
  // busy machine may wake the thread late.
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Event.WaitFor(60), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - Start, 60ms);
}

// ---- Semaphore ----

struct SemaphoreCase {
  const char* Name;
  int32_t Initial;
  int32_t Max;
  int32_t Releases;      // given before the waits
  int32_t ExpectedUnits;  // waits with time-out 0 that succeed
};

// The start count is first brought into the range from 0 to the maximum, then each release adds
// one unit up to the maximum. A start of -4 thus counts as 0 and one release makes 1 unit, while a
// start of 5 with a maximum of 2 gives 2.
TEST(KvrSemaphore, UnitsAvailableAfterCreationAndReleases) {
  const SemaphoreCase Cases[] = {
      {"one of one", 1, 1, 0, 1},
      {"released at its maximum", 1, 1, 2, 1},
      {"empty, released twice", 0, 1, 2, 1},
      {"empty, released below the maximum", 0, 3, 2, 2},
      {"releases above the maximum are ignored", 0, 3, 7, 3},
      {"initial count above the maximum", 5, 2, 0, 2},
      {"negative initial count", -4, 2, 1, 1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TKVRSemaphore Semaphore(C.Initial, C.Max);
    for (int I = 0; I < C.Releases; ++I) Semaphore.Release();
    // The loop stops after one unit more than the maximum, so a semaphore that hands out too many
    // fails the check below and does not keep the test running for ever.
    int32_t Taken = 0;
    while (Taken <= C.Max && Semaphore.WaitFor(0) == 1) ++Taken;
    EXPECT_EQ(Taken, C.ExpectedUnits);
  }
}

TEST(KvrSemaphore, TakingThenReleasingRestoresOneUnit) {
  TKVRSemaphore Semaphore(1, 1);
  EXPECT_EQ(Semaphore.WaitFor(0), 1);
  EXPECT_EQ(Semaphore.WaitFor(0), 0);
  Semaphore.Release();
  // The unit is already back at the maximum of 1, so this second release must add nothing.
  Semaphore.Release();
  EXPECT_EQ(Semaphore.WaitFor(0), 1);
  EXPECT_EQ(Semaphore.WaitFor(0), 0);
}

TEST(KvrSemaphore, WaiterIsReleasedByAnotherThread) {
  TKVRSemaphore Semaphore(0, 1);
  auto Waiter = std::async(std::launch::async, [&] { return Semaphore.WaitFor(KVRInfiniteWait); });
  EXPECT_FALSE(Ready(Waiter, kQuietPeriod));
  Semaphore.Release();
  ASSERT_TRUE(Ready(Waiter, kLongWait));
  EXPECT_EQ(Waiter.get(), 1);
  EXPECT_EQ(Semaphore.WaitFor(0), 0) << "the waiter took the only unit";
}

// ---- Reader-writer lock ----

TEST(KvrReadWriteLock, ReadersShareAndExcludeAWriterUntilBothLeave) {
  // An entry belongs to no particular thread, so one thread can play both readers and the writer
  // here. With time-out 0 an entry that would have to wait fails at once and cannot hang the test.
  TKVRReadWriteLock Lock;
  EXPECT_TRUE(Lock.EnterRead(0));
  EXPECT_TRUE(Lock.EnterRead(0));
  EXPECT_FALSE(Lock.EnterWrite(0));
  EXPECT_TRUE(Lock.LeaveRead());
  EXPECT_FALSE(Lock.EnterWrite(0)) << "one reader is still inside";
  EXPECT_TRUE(Lock.LeaveRead());
  EXPECT_TRUE(Lock.EnterWrite(0));
  EXPECT_FALSE(Lock.EnterRead(0));
  EXPECT_FALSE(Lock.EnterWrite(0)) << "the lock is not re-entrant";
  EXPECT_TRUE(Lock.LeaveWrite());
  EXPECT_TRUE(Lock.EnterRead(0));
  EXPECT_TRUE(Lock.LeaveRead());
}

TEST(KvrReadWriteLock, ReaderThatTimesOutLeavesTheReaderCountAsItWas) {
  TKVRReadWriteLock Lock;
  ASSERT_TRUE(Lock.EnterWrite(0));
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Lock.EnterRead(100));
  EXPECT_GE(std::chrono::steady_clock::now() - Start, 100ms);
  // A reader counted by mistake would let the next reader in past the writer.
  EXPECT_FALSE(Lock.EnterRead(0));
  EXPECT_TRUE(Lock.LeaveWrite());
  // The next reader must be the first again: it takes the lock from writers.
  EXPECT_TRUE(Lock.EnterRead(0));
  EXPECT_FALSE(Lock.EnterWrite(0));
  EXPECT_TRUE(Lock.LeaveRead());
  EXPECT_TRUE(Lock.EnterWrite(0));
  EXPECT_TRUE(Lock.LeaveWrite());
}

TEST(KvrReadWriteLock, WaitingWriterIsAdmittedWhenTheLastReaderLeaves) {
  TKVRReadWriteLock Lock;
  ASSERT_TRUE(Lock.EnterRead(0));
  ASSERT_TRUE(Lock.EnterRead(0));
  // It does not matter whether the writer begins to wait before or after the first LeaveRead, as
  // one reader is inside in both cases.
  auto Writer = std::async(std::launch::async, [&] { return Lock.EnterWrite(KVRInfiniteWait); });
  Lock.LeaveRead();
  EXPECT_FALSE(Ready(Writer, kQuietPeriod)) << "a reader is still inside";
  Lock.LeaveRead();
  ASSERT_TRUE(Ready(Writer, kLongWait));
  EXPECT_TRUE(Writer.get());
  // The writer's thread has finished, but its entry stays in force until LeaveWrite is called,
  // here by the main thread.
  EXPECT_FALSE(Lock.EnterRead(0));
  Lock.LeaveWrite();
}

TEST(KvrReadWriteLock, AnyThreadMayLeaveWhatAnotherEntered) {
  TKVRReadWriteLock Lock;
  ASSERT_TRUE(Lock.EnterWrite(0));
  // Joining at once makes sure that the leave has happened before the next entry, which has
  // time-out 0 and would not wait for it.
  std::thread([&] { Lock.LeaveWrite(); }).join();
  EXPECT_TRUE(Lock.EnterRead(0));
  std::thread([&] { Lock.LeaveRead(); }).join();
  EXPECT_TRUE(Lock.EnterWrite(0));
  Lock.LeaveWrite();
}

TEST(KvrReadWriteLock, WritersExcludeEachOtherAndReaders) {
  TKVRReadWriteLock Lock;
  int64_t Counter = 0;
  int64_t Mirror = 0;  // equal to Counter whenever no writer is inside
  // Readers share the lock and can add to this at the same moment, so unlike the two counters it
  // has to be atomic.
  std::atomic<int> MismatchSeen{0};
  constexpr int kRounds = 3000;
  RunConcurrently(4, [&] {
    for (int I = 0; I < kRounds; ++I) {
      if (I % 3 == 0) {
        ASSERT_TRUE(Lock.EnterRead(KVRInfiniteWait));
        // A difference would mean that a writer was between its two increments while this reader
        // was inside.
        if (Counter != Mirror) ++MismatchSeen;
        Lock.LeaveRead();
      } else {
        ASSERT_TRUE(Lock.EnterWrite(KVRInfiniteWait));
        ++Counter;
        ++Mirror;
        Lock.LeaveWrite();
      }
    }
  });
  EXPECT_EQ(MismatchSeen.load(), 0);
  // Rounds 0, 3, 6 and so on only read. That is (3000 + 2) / 3 = 1000 rounds, the division
  // rounding up, which leaves 2000 writes for each thread and 8000 in all.
  EXPECT_EQ(Counter, 4 * (kRounds - (kRounds + 2) / 3));
}

// ---- Spin lock ----

enum SpinOp { BeginRead, EndRead, BeginWrite, EndWrite };

// The value is the number of readers inside, or -1 while a writer is inside. The table must not
// hold a Begin that would have to wait: everything runs on one thread, so nobody could release it.
TEST(KvrReadWriteSpinLock, StateAfterEachOperation) {
  struct Step {
    SpinOp Op;
    int32_t Expected;
  };
  const Step Steps[] = {
      {BeginRead, 1}, {BeginRead, 2},
      {EndWrite, 2},  // no writer: nothing changes
      {EndRead, 1},   {EndRead, 0},
      {EndRead, 0},   // no reader: nothing changes
      {EndWrite, 0},  {BeginWrite, -1},
      {EndRead, -1},  // a writer is not a reader
      {EndWrite, 0},  {BeginRead, 1},  {EndRead, 0},
  };
  TKVRReadWriteSpinLock Lock;
  EXPECT_EQ(Lock.Value(), 0);
  int Index = 0;
  for (const auto& S : Steps) {
    SCOPED_TRACE(Index++);
    switch (S.Op) {
      case BeginRead: Lock.BeginRead(); break;
      case EndRead: Lock.EndRead(); break;
      case BeginWrite: Lock.BeginWrite(); break;
      case EndWrite: Lock.EndWrite(); break;
    }
    EXPECT_EQ(Lock.Value(), S.Expected);
  }
}

TEST(KvrReadWriteSpinLock, WriterWaitsForReadersAndReadersForTheWriter) {
  TKVRReadWriteSpinLock Lock;
  Lock.BeginRead();
  auto Writer = std::async(std::launch::async, [&] { Lock.BeginWrite(); });
  EXPECT_FALSE(Ready(Writer, kQuietPeriod));
  Lock.EndRead();
  ASSERT_TRUE(Ready(Writer, kLongWait));
  // The thread that called BeginWrite has ended, yet the lock is still held, and the EndWrite
  // below comes from a different thread.
  EXPECT_EQ(Lock.Value(), -1);
  auto Reader = std::async(std::launch::async, [&] { Lock.BeginRead(); });
  EXPECT_FALSE(Ready(Reader, kQuietPeriod));
  Lock.EndWrite();
  ASSERT_TRUE(Ready(Reader, kLongWait));
  EXPECT_EQ(Lock.Value(), 1);
  Lock.EndRead();
}

TEST(KvrReadWriteSpinLock, SerialisesConcurrentWriters) {
  TKVRReadWriteSpinLock Lock;
  int64_t Counter = 0;
  constexpr int kThreads = 4, kRounds = 5000;
  RunConcurrently(kThreads, [&] {
    for (int I = 0; I < kRounds; ++I) {
      Lock.BeginWrite();
      ++Counter;
      Lock.EndWrite();
    }
  });
  EXPECT_EQ(Counter, int64_t(kThreads) * kRounds);
  // Each BeginWrite was matched by an EndWrite, so the lock must be back in its free state.
  EXPECT_EQ(Lock.Value(), 0);
}

// ---- Atomic routines ----

TEST(KvrAtomic, ResultsAndStoredValues) {
  struct Case {
    const char* Name;
    int32_t Start;
    // Each routine returns the value from before the operation, so incrementing 5 gives 5 and
    // leaves 6. The exchange takes the new value before the expected one: with 6 stored, (7, 5) is
    // refused and (7, 6) stores 7, and both return 6. A caller sees success by comparing the
    // result with the value it expected.
    int (*Op)(int32_t&);
    int32_t ExpectedResult;
    int32_t ExpectedAfter;
  };
  const Case Cases[] = {
      {"increment", 5, [](int32_t& V) { return int(AtomicIncrement(V)); }, 5, 6},
      {"decrement", 5, [](int32_t& V) { return int(AtomicDecrement(V)); }, 5, 4},
      {"increment wraps", INT32_MAX, [](int32_t& V) { return int(AtomicIncrement(V)); }, INT32_MAX, INT32_MIN},
      {"decrement wraps", INT32_MIN, [](int32_t& V) { return int(AtomicDecrement(V)); }, INT32_MIN, INT32_MAX},
      {"exchange refused", 6, [](int32_t& V) { return int(AtomicCompareExchange(V, 7, 5)); }, 6, 6},
      {"exchange done", 6, [](int32_t& V) { return int(AtomicCompareExchange(V, 7, 6)); }, 6, 7},
      {"read", -3, [](int32_t& V) { return int(AtomicRead(V)); }, -3, -3},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    int32_t Value = C.Start;
    EXPECT_EQ(C.Op(Value), C.ExpectedResult);
    EXPECT_EQ(Value, C.ExpectedAfter);
  }
}

TEST(KvrAtomic, ConcurrentIncrementsAndDecrementsAreNotLost) {
  int32_t Value = 0;
  constexpr int kRounds = 50000;
  std::thread Up([&] {
    for (int I = 0; I < kRounds; ++I) AtomicIncrement(Value);
  });
  std::thread Up2([&] {
    for (int I = 0; I < kRounds; ++I) AtomicIncrement(Value);
  });
  std::thread Down([&] {
    for (int I = 0; I < kRounds / 2; ++I) AtomicDecrement(Value);
  });
  Up.join();
  Up2.join();
  Down.join();
  // Two threads add 50000 each and one takes away 25000, so 75000 must remain in whatever order
  // the steps fell.
  EXPECT_EQ(AtomicRead(Value), 2 * kRounds - kRounds / 2);
}

}  // namespace
}  // namespace kvr
