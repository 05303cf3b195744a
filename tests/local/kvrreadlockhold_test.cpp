// The read-lock hold of a statement: which steps keep a table's read lock, and that a kept lock still
// goes back once held for the interval, at most a few steps late although the clock is read seldom.
#include "engine/local/database/kvrreadlockhold.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "tests/local/kvrlocalcursor_fixtures.h"

namespace kvr::test {
namespace {

class ReadLockHoldTest : public ::testing::Test, public TTableManagerFixture {
 protected:
  TScratchFolder Folder;
  TCursorDatabase Database{Folder};
  TKVRBaseTable* Table = MakeAmountTable(*this);
  TKVRTableManager& Manager = Open(Database, Table);
};

TEST_F(ReadLockHoldTest, KeepsOnlyAHeldLockAndOnlyWhenAskedTo) {
  {
    TKVRReadLockHold Hold(true);
    EXPECT_FALSE(Hold.Keep(Manager)) << "nothing held, nothing kept";
    EXPECT_FALSE(Hold.Holds(Manager));
    ASSERT_TRUE(Manager.LockObject(ltRead));
    EXPECT_TRUE(Hold.Keep(Manager));
    EXPECT_TRUE(Hold.Holds(Manager));
    EXPECT_TRUE(Hold.KeepHeld(Manager));
    // One look for both: the entry found is the one kept.
    const TKVRReadLockHold::TKept* Held = Hold.HeldEntry(Manager);
    ASSERT_NE(Held, nullptr);
    EXPECT_EQ(Held->Manager, &Manager);
    EXPECT_TRUE(Hold.KeepEntry(Held));
    {
      // An inner scope that keeps nothing is the one the steps ask.
      TKVRReadLockHold Inner(false);
      EXPECT_EQ(TKVRReadLockHold::Current(), &Inner);
      EXPECT_FALSE(Inner.Keep(Manager));
      EXPECT_FALSE(Inner.Holds(Manager));
      EXPECT_FALSE(Inner.KeepHeld(Manager));
      EXPECT_EQ(Inner.HeldEntry(Manager), nullptr);
    }
    EXPECT_EQ(TKVRReadLockHold::Current(), &Hold);
    EXPECT_TRUE(Hold.Forget(Manager));
    EXPECT_FALSE(Hold.Holds(Manager));
    EXPECT_EQ(Hold.HeldEntry(Manager), nullptr);
    EXPECT_TRUE(ReadLocked(Table)) << "a forgotten lock is the caller's to give back";
    EXPECT_TRUE(Hold.Keep(Manager));
  }
  EXPECT_EQ(TKVRReadLockHold::Current(), nullptr);
  EXPECT_FALSE(ReadLocked(Table)) << "the scope's end gives the kept lock back";
}

// Each thread asks its own innermost scope: a scope opened on another thread, while this one's is open
// or after it ended, is never the one this thread's steps see, nor this one theirs.
TEST(ReadLockHoldThreadTest, EachThreadSeesOnlyItsOwnScopes) {
  TKVRReadLockHold Mine(true);
  const TKVRReadLockHold* SeenBefore = &Mine;
  const TKVRReadLockHold* SeenInside = nullptr;
  const TKVRReadLockHold* TheirScope = nullptr;
  const TKVRReadLockHold* SeenAfter = &Mine;
  std::thread Other([&] {
    SeenBefore = TKVRReadLockHold::Current();
    {
      TKVRReadLockHold Theirs(false);
      TheirScope = &Theirs;
      SeenInside = TKVRReadLockHold::Current();
    }
    SeenAfter = TKVRReadLockHold::Current();
  });
  Other.join();
  EXPECT_EQ(SeenBefore, nullptr);
  EXPECT_EQ(SeenInside, TheirScope);
  EXPECT_EQ(SeenAfter, nullptr);
  EXPECT_EQ(TKVRReadLockHold::Current(), &Mine);
}

// A scope over one source's open keeps only the lock of the object first named its source: not one of
// an object opened on the way (a view's table), nor any before a source is named.
TEST_F(ReadLockHoldTest, AOneSourceScopeKeepsOnlyItsSourcesLock) {
  TKVRBaseTable* Other = NewTable(u"U", 2);
  AddColumn(Other, u"Amount", dtInteger);
  TKVRTableManager& OtherManager = Open(Database, Other);
  ASSERT_TRUE(Manager.LockObject(ltRead));
  ASSERT_TRUE(OtherManager.LockObject(ltRead));
  {
    TKVRReadLockHold Hold(TKVRReadLockHold::OneSource);
    EXPECT_FALSE(Hold.Keep(Manager)) << "no source named yet";
    Hold.SetSource(Table);
    Hold.SetSource(Other);
    EXPECT_FALSE(Hold.Keep(OtherManager)) << "only the first object named is the source";
    EXPECT_FALSE(Hold.Holds(OtherManager));
    EXPECT_TRUE(Hold.Keep(Manager));
    EXPECT_TRUE(Hold.Holds(Manager));
    OtherManager.UnlockObject(ltRead);
  }
  EXPECT_FALSE(ReadLocked(Table)) << "the scope's end gives its source's lock back";
  EXPECT_FALSE(ReadLocked(Other));
  // A scope of every source ignores the naming.
  ASSERT_TRUE(OtherManager.LockObject(ltRead));
  {
    TKVRReadLockHold Hold(true);
    Hold.SetSource(Table);
    EXPECT_TRUE(Hold.Keep(OtherManager));
  }
  EXPECT_FALSE(ReadLocked(Other));
  Close(Database, Other);
}

TEST_F(ReadLockHoldTest, AKeptLockGoesBackAfterTheIntervalWithinAFewSteps) {
  using TClock = std::chrono::steady_clock;
  ASSERT_TRUE(Manager.LockObject(ltRead));
  TKVRReadLockHold Hold(true);
  const TClock::time_point Start = TClock::now();
  ASSERT_TRUE(Hold.Keep(Manager));
  // Steps until the interval has surely passed: every one keeps the lock before it has.
  const auto Interval = std::chrono::milliseconds(KVRReadLockHoldInterval);
  const auto Slack = std::chrono::milliseconds(20);
  int64_t Steps = 0;
  bool Kept = true;
  while (Kept && TClock::now() - Start < Interval + Slack) {
    const bool Early = TClock::now() - Start + Slack < Interval;
    // A step that found the lock held counts as any other, also when the look found its entry.
    if (Steps % 3 == 2) {
      const TKVRReadLockHold::TKept* Held = Hold.HeldEntry(Manager);
      ASSERT_NE(Held, nullptr);
      Kept = Hold.KeepEntry(Held);
    } else {
      Kept = Steps % 3 == 0 ? Hold.Keep(Manager) : Hold.KeepHeld(Manager);
    }
    ++Steps;
    if (Early) {
      ASSERT_TRUE(Kept) << "given back early, at step " << Steps;
    }
  }
  // Past the interval: the lock goes back within the steps between two looks at the clock.
  uint32_t Late = 0;
  while (Kept && Late <= KVRReadLockHoldClockSteps) {
    Kept = Hold.KeepHeld(Manager);
    ++Late;
  }
  EXPECT_FALSE(Kept) << "still kept " << Late << " steps after the interval";
  EXPECT_LE(Late, KVRReadLockHoldClockSteps);
  EXPECT_FALSE(Hold.Holds(Manager)) << "the step that gives the lock back leaves it to its caller";
  Manager.UnlockObject(ltRead);
  EXPECT_FALSE(ReadLocked(Table));
}

}  // namespace
}  // namespace kvr::test
