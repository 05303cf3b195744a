/*
 * Tests four services of the component layer: the exception hook, the clock, the class registry
 * and the event slots. Handler, current clock and registry are shared by the whole process, so a
 * test that changes one puts it back: a null handler brings back the default, a null clock the
 * real one, and the registry fixture empties the registry on tear-down. Errors reach the hook as
 * exception pointers made by Raised. The two small component classes differ in ClassName, which
 * tells a test whose factory ran.
 */
#include "platform/component/cmpclock.h"
#include "platform/component/cmpcomponent.h"
#include "platform/component/cmpevents.h"
#include "platform/component/cmpexception.h"
#include "platform/component/cmpregistry.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlexcept.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kvr {
namespace {

class TNamedPart : public TComponent {
 public:
  explicit TNamedPart(TComponent* AOwner) : TComponent(AOwner) {}
  std::u16string ClassName() const override { return u"TNamedPart"; }
};

class TOtherPart : public TComponent {
 public:
  explicit TOtherPart(TComponent* AOwner) : TComponent(AOwner) {}
  std::u16string ClassName() const override { return u"TOtherPart"; }
};

// Runs Throw and hands back what it threw as a pointer that keeps the exception alive after the
// catch block ends. A callable that returns normally gives a null pointer.
std::exception_ptr Raised(auto Throw) {
  try {
    Throw();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// --- the exception hook

TEST(ExceptionHook, TheDefaultWritesTheSendersNameAndTheMessageToStandardError) {
  auto Sender = std::make_unique<TNamedPart>(nullptr);
  Sender->SetName(u"Grid1");
  // Line is the whole text expected on standard error, line break included; an empty one means
  // that nothing may be written.
  struct Case {
    const char* Name;
    std::exception_ptr Error;
    TComponent* Sender;
    std::string Line;
  };
  // The first message is UTF-16 and has to come out as UTF-8, so U+00E9 becomes the bytes C3 A9.
  // An int carries no message, hence the fixed text. Aborts and a null pointer stay silent, with
  // or without a sender.
  const Case Cases[] = {
      {"own exception", Raised([] { throw EComponentError(u"Caf\u00e9 failed"); }), Sender.get(),
       "Grid1: Caf\xC3\xA9 failed\n"},
      {"standard exception", Raised([] { throw std::runtime_error("disk full"); }), Sender.get(),
       "Grid1: disk full\n"},
      {"no sender", Raised([] { throw std::runtime_error("disk full"); }), nullptr, "disk full\n"},
      {"not an exception class", Raised([] { throw 7; }), Sender.get(), "Grid1: Unknown exception\n"},
      {"abort", Raised([] { throw EAbort(); }), Sender.get(), ""},
      {"derived abort", Raised([] { throw EAbort(u"stopped"); }), nullptr, ""},
      {"nothing", nullptr, Sender.get(), ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Capturing starts anew for each case, so a line written by one cannot be counted for the
    // next.
    testing::internal::CaptureStderr();
    ApplicationHandleException(C.Error, C.Sender);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), C.Line);
  }
}

TEST(ExceptionHook, AnInstalledHandlerGetsEverythingButAbortsAndIsRestored) {
  std::vector<std::string> Got;
  TComponent* GotSender = nullptr;
  // The handler refers to locals of this test, so it must be replaced before the test returns.
  TExceptionHandler Previous = SetApplicationExceptionHandler([&](std::exception_ptr Error, TComponent* Sender) {
    Got.push_back(ExceptionTraceLine(Error, Sender));
    GotSender = Sender;
  });
  EXPECT_FALSE(Previous) << "the default was in place";
  auto Sender = std::make_unique<TNamedPart>(nullptr);
  Sender->SetName(u"Query1");
  ApplicationHandleException(Raised([] { throw std::logic_error("bad state"); }), Sender.get());
  ApplicationHandleException(Raised([] { throw EAbort(); }), Sender.get());
  // One entry after two reports: the abort did not reach the handler.
  EXPECT_EQ(Got, std::vector<std::string>{"Query1: bad state"});
  EXPECT_EQ(GotSender, Sender.get());
  // A handler that fails itself does not throw at the reporter.
  TExceptionHandler Mine = SetApplicationExceptionHandler([](std::exception_ptr, TComponent*) {
    throw std::runtime_error("handler failed");
  });
  // Installing hands back the handler that was replaced, here the recording one, so it is not
  // empty.
  EXPECT_TRUE(Mine);
  EXPECT_NO_THROW(ApplicationHandleException(Raised([] { throw std::runtime_error("x"); }), nullptr));
  SetApplicationExceptionHandler(nullptr);
  testing::internal::CaptureStderr();
  ApplicationHandleException(Raised([] { throw std::runtime_error("back to default"); }), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "back to default\n");
}

TEST(ExceptionHook, ThreadsReportWhileTheHandlerIsReplaced) {
  std::mutex Lock;
  int Reports = 0;
  // Four threads may be inside the handler at once, so the counter has its own lock. Copies of the
  // lambda still share Lock and Reports, as both are captured by reference.
  auto Count = [&](std::exception_ptr, TComponent*) {
    std::lock_guard<std::mutex> Guard(Lock);
    ++Reports;
  };
  SetApplicationExceptionHandler(Count);
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([] {
      for (int I = 0; I < 500; ++I) ApplicationHandleException(Raised([] { throw std::runtime_error("t"); }), nullptr);
    });
  // The same handler goes in again and again, so it does not matter which copy a report meets: 4
  // threads times 500 reports must give 2000.
  for (int I = 0; I < 200; ++I) SetApplicationExceptionHandler(Count);
  // The threads have to finish before the handler is removed, or late reports would go to the
  // default and be missing from the count.
  for (std::thread& Each : Threads) Each.join();
  SetApplicationExceptionHandler(nullptr);
  EXPECT_EQ(Reports, 2000);
}

// --- clocks

TEST(Clock, TheTestClockSleepsWithoutWaitingAndMovesBothClocks) {
  const double Start = 46000.5;  // noon of a day in 2025
  TTestClock Test(Start, 1000);
  Test.Sleep(4000);
  // The wall time counts days, so the difference times 86400 gives seconds. Near 46000 a double
  // moves in steps of about 0.6 microseconds of a day count, which is why the tolerance is 1e-6
  // and not zero.
  EXPECT_NEAR((Test.Now() - Start) * 86400.0, 4.0, 1e-6);
  EXPECT_EQ(Test.TickCount(), 5000u);
  // Would take 49 days on a real clock.
  Test.Sleep(std::numeric_limits<uint32_t>::max());
  // 5000 + 4294967295 is 4999 modulo 2^32.
  EXPECT_EQ(Test.TickCount(), 4999u) << "the tick count wraps at 32 bits";
  Test.SetNow(Start);
  EXPECT_EQ(Test.Now(), Start);
  EXPECT_EQ(Test.TickCount(), 4999u) << "setting the wall time leaves the ticks alone";
  // 86400000 ms is 24 * 60 * 60 * 1000, exactly one day.
  Test.Advance(86400000);
  EXPECT_NEAR(Test.Now(), Start + 1, 1e-9);
}

TEST(Clock, SetClockPutsATestClockInUseAndNullptrTakesItBack) {
  TTestClock Test(100.25, 77);
  TClock* Previous = SetClock(&Test);
  EXPECT_NE(Previous, &Test);
  EXPECT_EQ(Clock().Now(), 100.25);
  EXPECT_EQ(Clock().TickCount(), 77u);
  Clock().Sleep(10000);
  EXPECT_EQ(Test.TickCount(), 10077u);
  // Test is a local object, so it has to be out of use before it goes out of scope.
  EXPECT_EQ(SetClock(nullptr), &Test);
  // The real clock again: it follows the OS.
  EXPECT_NEAR(Clock().Now(), OSNowLocal(), 1.0 / 86400);
  const uint32_t Before = Clock().TickCount();
  Clock().Sleep(20);
  // Unsigned subtraction gives the right distance even if the tick count wraps between the two
  // readings.
  EXPECT_GE(Clock().TickCount() - Before, 20u);
}

TEST(Clock, TheTestClockMayBeAdvancedFromSeveralThreads) {
  TTestClock Test(0, 0);
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&] {
      for (int I = 0; I < 1000; ++I) Test.Sleep(1);
    });
  for (std::thread& Each : Threads) Each.join();
  // 4 threads times 1000 sleeps of 1 ms; a lost update would leave the count below 4000.
  EXPECT_EQ(Test.TickCount(), 4000u);
}

// --- the class registry

class ClassRegistry : public testing::Test {
 protected:
  // Runs after a failed ASSERT too, so no registration reaches the next test.
  void TearDown() override { UnregisterAllClasses(); }
};

TEST_F(ClassRegistry, ClassesAreFoundIgnoringCaseAndMadeWithOrWithoutOwner) {
  // Look-ups go by the registered name, which here differs on purpose from what ClassName returns.
  RegisterClass(u"TNamedPartQ", [](TComponent* Owner) { return std::make_unique<TNamedPart>(Owner); });
  RegisterClass(u"TOtherPartFF", [](TComponent* Owner) { return std::make_unique<TOtherPart>(Owner); });
  EXPECT_EQ(FindClass(u"TMissingQ"), nullptr);
  EXPECT_EQ(FindClass(u""), nullptr);
  auto Class = FindClass(u"tnamedpartq");
  ASSERT_NE(Class, nullptr);
  EXPECT_EQ(Class->Name, u"TNamedPartQ");
  auto Owner = std::make_unique<TOtherPart>(nullptr);
  // The new component belongs to Owner, so a raw pointer is enough; NewComponent below makes one
  // without an owner and passes ownership to the caller.
  TComponent* Made = MakeComponent(*Class, Owner.get());
  EXPECT_EQ(Made->ClassName(), u"TNamedPart");
  EXPECT_EQ(Made->Owner(), Owner.get());
  ASSERT_EQ(Owner->ComponentCount(), 1);
  EXPECT_EQ(Owner->Components(0), Made);
  std::unique_ptr<TComponent> Alone = NewComponent(*FindClass(u"TOTHERPARTFF"));
  EXPECT_EQ(Alone->ClassName(), u"TOtherPart");
  EXPECT_EQ(Alone->Owner(), nullptr);
  EXPECT_THROW(MakeComponent(*Class, nullptr), EComponentError);
}

TEST_F(ClassRegistry, ALaterRegistrationReplacesTheEarlierOne) {
  RegisterClass(u"TPartQ", [](TComponent* Owner) { return std::make_unique<TNamedPart>(Owner); });
  auto Earlier = FindClass(u"TPartQ");
  RegisterClass(u"TPARTQ", [](TComponent* Owner) { return std::make_unique<TOtherPart>(Owner); });
  EXPECT_EQ(NewComponent(*FindClass(u"tpartq"))->ClassName(), u"TOtherPart");
  // An answer already given stays usable.
  EXPECT_EQ(NewComponent(*Earlier)->ClassName(), u"TNamedPart");
  UnregisterAllClasses();
  EXPECT_EQ(FindClass(u"TPartQ"), nullptr);
  EXPECT_THROW(RegisterClass(u"", [](TComponent* Owner) { return std::make_unique<TNamedPart>(Owner); }),
               EComponentError);
  EXPECT_THROW(RegisterClass(u"TEmpty", nullptr), EComponentError);
}

TEST_F(ClassRegistry, AFactoryThatIgnoresTheOwnerIsRefusedAndLeavesNothing) {
  // One factory makes a part but drops the owner it was given, the other returns null.
  // MakeComponent must refuse both and leave Owner without children.
  RegisterClass(u"TStrayQ", [](TComponent*) { return std::make_unique<TNamedPart>(nullptr); });
  RegisterClass(u"TNothingQ", [](TComponent*) { return std::unique_ptr<TComponent>(); });
  auto Owner = std::make_unique<TOtherPart>(nullptr);
  EXPECT_THROW(MakeComponent(*FindClass(u"TStrayQ"), Owner.get()), EComponentError);
  EXPECT_THROW(MakeComponent(*FindClass(u"TNothingQ"), Owner.get()), EComponentError);
  EXPECT_EQ(Owner->ComponentCount(), 0);
}

TEST_F(ClassRegistry, LookUpsFromOtherThreadsMeetRegistrations) {
  std::atomic<bool> Stop{false};
  std::atomic<int> Found{0};
  std::thread Reader([&] {
    // The reader may run before the first registration, so a null answer is normal here and it
    // simply tries again.
    while (!Stop.load())
      if (auto Class = FindClass(u"TRacedQ")) {
        if (NewComponent(*Class)->ClassName() == u"TNamedPart") Found.fetch_add(1);
      }
  });
  for (int I = 0; I < 300; ++I)
    RegisterClass(I % 2 == 0 ? u"TRacedQ" : u"TRACEDQ",
                  [](TComponent* Owner) { return std::make_unique<TNamedPart>(Owner); });
  while (Found.load() == 0) std::this_thread::yield();
  // The wait above has seen at least one success, so a reader that started late cannot end with
  // nothing found.
  Stop = true;
  Reader.join();
  EXPECT_GT(Found.load(), 0);
}

// --- event slots

using TIntEvent = std::function<void(int)>;

TEST(EventSlots, TheGuardPutsTheSavedHandlerBackOnEveryPath) {
  std::vector<std::string> Log;
  TIntEvent Slot = [&](int V) { Log.push_back("original " + std::to_string(V)); };
  {
    TEventSlotGuard<void(int)> Guard(Slot, [&](int V) { Log.push_back("temporary " + std::to_string(V)); });
    Slot(1);
    Slot = nullptr;  // replaced meanwhile: put back anyway
  }
  Slot(2);
  try {
    // Without a second argument the guard just saves the handler. The exception destroys the guard
    // before the catch block runs, so the original is back by then.
    TEventSlotGuard<void(int)> Guard(Slot);
    Slot = [&](int) { throw std::runtime_error("fails"); };
    Slot(3);
  } catch (const std::runtime_error&) {
    Log.push_back("caught");
  }
  Slot(4);
  EXPECT_EQ(Log, (std::vector<std::string>{"temporary 1", "original 2", "caught", "original 4"}));
}

TEST(EventSlots, ChainingRunsThePreviousHandlerFirstAndUnchainsInReverse) {
  std::vector<std::string> Log;
  TIntEvent Slot = [&](int V) { Log.push_back("first " + std::to_string(V)); };
  {
    // The returned guard must be kept, since its destruction takes the handler out again. The
    // nested scopes end Third before Second, so the three calls run three, two and one handlers.
    auto Second = ChainEvent(Slot, [&](int V) { Log.push_back("second " + std::to_string(V)); });
    {
      auto Third = ChainEvent(Slot, [&](int V) { Log.push_back("third " + std::to_string(V)); });
      Slot(1);
    }
    Slot(2);
  }
  Slot(3);
  EXPECT_EQ(Log, (std::vector<std::string>{"first 1", "second 1", "third 1", "first 2", "second 2", "first 3"}));

  // An empty slot gets the handler alone, and is empty again afterwards.
  TIntEvent Empty;
  int Calls = 0;
  {
    auto Chained = ChainEvent(Empty, [&](int) { ++Calls; });
    Empty(0);
    // Moving the guard passes on the duty to unchain: the handler stays in the slot for the second
    // call and leaves it when the scope ends.
    auto Moved = std::move(Chained);
    Empty(0);
  }
  EXPECT_EQ(Calls, 2);
  EXPECT_FALSE(Empty);
}

}  // namespace
}  // namespace kvr
