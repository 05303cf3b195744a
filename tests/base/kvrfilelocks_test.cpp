/*
 * Exercises the locks a file object keeps for its streams: byte ranges, runs of one-byte locks,
 * rows, numbered read/write slots and a session counter. Streams come from a memory file manager,
 * and streams on one name reach the same TKVRFile, so a lock taken through one stream is refused
 * to another. Most tests walk a table of steps whose state carries over from step to step, then
 * look at the file object's own list. Later tests check what the last close releases, and that
 * several threads can lock and search at once. File pointers stay usable after a close because the
 * memory file stays listed.
 */
#include "engine/base/kvrfilelocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrmemfilemgr.h"

namespace kvr {
namespace {

// In-memory files whose manager shares its files with other processes: locks of rows and slots are
// then not the file's to drop.
class TSharedMemoryFileManager : public TKVRMemoryFileManager {
 public:
  // Initialize takes this default, so the last close on such a manager drops byte ranges but
  // leaves rows and slots as they were.
  bool DefaultExclusiveFileAccess() override { return false; }
};

class KvrFileLocks : public ::testing::Test {
 protected:
  // Runs before each test on a fresh fixture, so the tests can reuse the name /mem/t without
  // seeing each other's locks.
  void SetUp() override { Manager.Initialize(); }
  // Streams are locals of the test bodies, so they close before this manager is destroyed.
  TKVRMemoryFileManager Manager;
};

TEST_F(KvrFileLocks, ByteRangesLockWhenTheyOverlapNothing) {
  auto Stream = Manager.CreateFile(u"/mem/t", {foLockable});
  struct Step {
    bool Locking;
    int64_t Offset, Length;
    bool Expected;
  };
  // The order matters, since each step meets the locks left by the ones before. For example, 0..11
  // can be taken at the end only because 0..9 was just released and the neighbour now starts at
  // 12.
  const Step Steps[] = {
      {true, 0, 10, true},      // bytes 0..9
      {true, 10, 10, true},     // bytes 10..19, touching but not overlapping
      {true, 9, 1, false},      // inside the first
      {true, 5, 20, false},     // across both
      {true, 100, 5, true},     // 100..104, far beyond the end of the file
      {true, 100, 1, false},    // begins where another begins
      {true, 100, 50, false},
      {true, 95, 5, true},      // 95..99 ends just before 100
      {true, 94, 2, false},     // reaches 95
      {true, 105, 1, true},
      {true, 20, 76, false},    // 20..95 reaches the lock at 95
      {false, 10, 999, true},   // unlocking needs only the start
      {false, 11, 1, false},    // nothing begins at 11
      {false, 10, 10, false},   // already gone
      {true, 12, 8, true},      // 12..19 free again
      {true, INT64_MAX - 1, 10, true},  // a range past the largest offset stops there
      {true, INT64_MAX, 1, false},
      {false, 0, 0, true},
      {true, 0, 12, true},      // 0..11
  };
  for (const Step& S : Steps) {
    // The length matters only for locking; an unlock finds its range by the start offset alone,
    // which is why 10 with length 999 releases 10..19.
    const bool Result = S.Locking ? Stream->LockRegion(S.Offset, S.Length) : Stream->UnlockRegion(S.Offset, S.Length);
    EXPECT_EQ(Result, S.Expected) << (S.Locking ? "lock " : "unlock ") << S.Offset << " " << S.Length;
  }

  TKVRFile& File = *Stream->FileObject();
  // Each row is first byte, last byte, length. The last byte is inclusive, so 12 with length 8
  // ends at 19. The final row keeps the requested length 10 although its end stops at INT64_MAX,
  // so the length cannot be worked out from the two ends.
  const int64_t Expected[][3] = {{0, 11, 12},    {12, 19, 8},   {95, 99, 5},
                                 {100, 104, 5}, {105, 105, 1}, {INT64_MAX - 1, INT64_MAX, 10}};
  // Eight locks succeeded above and two were released, leaving six. The assertion stops the test
  // before the loop would index entries that are not there.
  ASSERT_EQ(File.NumLocks(), 6);
  for (int32_t I = 0; I < 6; ++I) {
    const TKVRFileLock L = File.Locks(I);
    EXPECT_EQ(L.BeginOffset(), Expected[I][0]);
    EXPECT_EQ(L.EndOffset(), Expected[I][1]);
    EXPECT_EQ(L.ByteLength(), Expected[I][2]);
  }
}

TEST_F(KvrFileLocks, FindLockGivesThePlaceOfAnOffset) {
  auto Stream = Manager.CreateFile(u"/mem/t", {});
  TKVRFile& File = *Stream->FileObject();
  // Locked out of order on purpose: the list must sort them to 10, 20, 30, 40 at indexes 0 to 3.
  for (int64_t Offset : {40, 10, 30, 20}) ASSERT_TRUE(File.Lock(Offset, 5));
  struct Case {
    int64_t Offset;
    bool Found;
    int32_t Index;
  };
  // A miss gives the index where the offset would be inserted: 25 has 10 and 20 below it, so 2,
  // and 41 gives 4, one past the end. Offset 12 lies inside 10..14 but still misses, because only
  // the start of a lock matches.
  const Case Cases[] = {{10, true, 0}, {40, true, 3}, {5, false, 0}, {25, false, 2}, {41, false, 4}, {12, false, 1}};
  for (const Case& C : Cases) {
    // Preset to a value no case expects, so a search that leaves Index unset fails the check.
    int32_t Index = -1;
    EXPECT_EQ(File.FindLock(C.Offset, Index), C.Found) << C.Offset;
    EXPECT_EQ(Index, C.Index) << C.Offset;
  }
}

TEST_F(KvrFileLocks, ManyRangesGrowTheListAndStaySorted) {
  auto Stream = Manager.CreateFile(u"/mem/t", {});
  TKVRFile& File = *Stream->FileObject();
  constexpr int Count = 2500;
  // Descending, so that every insertion is at the front.
  for (int I = Count - 1; I >= 0; --I) ASSERT_TRUE(File.Lock(int64_t{I} * 4, 3)) << I;
  ASSERT_EQ(File.NumLocks(), Count);
  for (int I = 0; I < Count; ++I) {
    // Byte 4I+2 is the last one of lock I, while 4I+3 is the gap. With I = 1, lock 4..6 refuses
    // byte 6 and byte 7 is still free, so the list doubles to 5000 entries by insertions between
    // neighbours.
    EXPECT_FALSE(File.Lock(int64_t{I} * 4 + 2, 1));
    EXPECT_TRUE(File.Lock(int64_t{I} * 4 + 3, 1));
  }
  // End offsets are inclusive, so a strict comparison proves both the order and that no two
  // neighbours share a byte.
  for (int32_t I = 1; I < File.NumLocks(); ++I) EXPECT_LT(File.Locks(I - 1).EndOffset(), File.Locks(I).BeginOffset());
  // Length 0 is enough to release a three-byte lock by its start. The one-byte locks in the gaps
  // must survive, so 2500 entries remain.
  for (int I = 0; I < Count; ++I) EXPECT_TRUE(File.Unlock(int64_t{I} * 4, 0));
  EXPECT_EQ(File.NumLocks(), Count);
}

// A run of one-byte locks goes in one step or not at all.
TEST_F(KvrFileLocks, ARunOfByteLocksIsReleasedWholeOrNotAtAll) {
  struct TCase {
    const char* What;
    int64_t Offset;
    int32_t Count;
    bool Released;
  };
  // Held before each case: one-byte locks at 10..14 and 16, a two-byte lock at 20..21, 30..31 as two
  // one-byte locks.
  const TCase Cases[] = {
      {"the whole run", 10, 5, true},
      {"its middle", 11, 3, true},
      {"a single byte", 16, 1, true},
      {"two adjacent one-byte locks", 30, 2, true},
      {"across the gap at 15", 10, 7, false},
      {"starting where nothing is held", 9, 3, false},
      {"running past the last lock", 30, 3, false},
      {"a longer lock", 20, 2, false},
      {"a longer lock's first byte", 20, 1, false},
      {"an empty run", 10, 0, false},
      {"a negative count", 10, -1, false},
  };
  // The stream closes at the end of each pass, and as the only one on the file it releases the
  // ranges, so the next case starts from an empty list although the file itself stays listed.
  for (const TCase& Case : Cases) {
    auto Stream = Manager.CreateFile(u"/mem/run", {foLockable});
    TKVRFile& File = *Stream->FileObject();
    // 30 and 31 are locked separately, unlike 20..21 below; that difference decides whether a run
    // of two may be released.
    for (int64_t Offset : {10, 11, 12, 13, 14, 16, 30, 31}) ASSERT_TRUE(File.Lock(Offset, 1));
    ASSERT_TRUE(File.Lock(20, 2));
    const int32_t Before = File.NumLocks();
    EXPECT_EQ(Stream->UnlockByteRun(Case.Offset, Case.Count), Case.Released) << Case.What;
    // Nine locks are held at first. Releasing the run of five leaves four, and a refused run must
    // leave all nine, even when its first bytes were held, as in 10..16 with the gap at 15.
    EXPECT_EQ(File.NumLocks(), Case.Released ? Before - Case.Count : Before) << Case.What;
    for (int64_t Offset : {10, 11, 12, 13, 14, 16, 20, 30, 31}) {
      // Only the bytes of a released run may be missing. For offset 11 and count 3 these are 11,
      // 12 and 13, while 10 and 14 must still be found.
      const bool Freed = Case.Released && Offset >= Case.Offset && Offset < Case.Offset + Case.Count;
      int32_t Index;
      EXPECT_EQ(File.FindLock(Offset, Index), !Freed) << Case.What << " at " << Offset;
    }
    if (Case.Released) {
      // Locks the run's last byte again, 13 for offset 11 and count 3, to show that the end of the
      // run was really freed.
      EXPECT_TRUE(File.Lock(Case.Offset + Case.Count - 1, 1)) << Case.What << ": free again";
    }
  }
}

// A run of one-byte locks is taken in one step or not at all, and each of its bytes is then a lock of
// its own that Unlock releases alone.
TEST_F(KvrFileLocks, ARunOfByteLocksIsTakenWholeOrNotAtAll) {
  struct TCase {
    const char* What;
    int64_t Offset;
    int32_t Count;
    bool Taken;
  };
  // Held before each case: one-byte locks at 10 and 16, a two-byte lock at 20..21.
  const TCase Cases[] = {
      {"free bytes between the locks", 11, 5, true},
      {"a single free byte", 12, 1, true},
      {"right after the longer lock", 22, 8, true},
      {"onto a held byte", 9, 2, false},
      {"ending on a held byte", 12, 5, false},
      {"over the longer lock's second byte", 21, 3, false},
      {"covering a held byte", 5, 20, false},
      {"an empty run", 30, 0, false},
      {"a negative count", 30, -1, false},
  };
  // As in the release test, closing the stream at the end of a pass clears the ranges for the next
  // case.
  for (const TCase& Case : Cases) {
    auto Stream = Manager.CreateFile(u"/mem/run", {foLockable});
    TKVRFile& File = *Stream->FileObject();
    ASSERT_TRUE(File.Lock(10, 1));
    ASSERT_TRUE(File.Lock(16, 1));
    ASSERT_TRUE(File.Lock(20, 2));
    const int32_t Before = File.NumLocks();
    EXPECT_EQ(Stream->LockByteRun(Case.Offset, Case.Count), Case.Taken) << Case.What;
    // The list grows by one entry per byte, not by one per run: three locks and a run of five make
    // eight.
    EXPECT_EQ(File.NumLocks(), Case.Taken ? Before + Case.Count : Before) << Case.What;
    for (int32_t I = 0; I < Case.Count; ++I) {
      int32_t Index;
      const int64_t Offset = Case.Offset + I;
      if (Case.Taken) {
        // Each byte is its own lock: it cannot be taken again and is released by itself.
        EXPECT_FALSE(File.Lock(Offset, 1)) << Case.What << " at " << Offset;
        EXPECT_TRUE(File.FindLock(Offset, Index)) << Case.What << " at " << Offset;
      } else if (Offset != 10 && Offset != 16 && Offset != 20 && Offset != 21) {
        // Bytes held beforehand are skipped because they may be found for their own sake. In the
        // case at 9 with count 2, byte 9 was free and must stay so although 10 blocked the run.
        EXPECT_FALSE(File.FindLock(Offset, Index)) << Case.What << ": nothing taken at " << Offset;
      }
    }
    if (Case.Taken) {
      // Takes one byte out of the run with an ordinary unlock. For 11..15 this releases 11, and
      // the next line releases the remaining 12..15 as a shorter run.
      EXPECT_TRUE(Stream->UnlockRegion(Case.Offset, 1)) << Case.What;
      // With a run of one byte nothing is left here, and an empty run is refused, so that case has
      // to pass through the second condition.
      EXPECT_TRUE(Stream->UnlockByteRun(Case.Offset + 1, Case.Count - 1) || Case.Count == 1) << Case.What;
      EXPECT_EQ(File.NumLocks(), Before) << Case.What;
    }
  }
}

TEST_F(KvrFileLocks, RowsLockOnce) {
  auto Stream = Manager.CreateFile(u"/mem/t", {});
  struct Step {
    bool Locking;
    int32_t Row;
    bool Expected;
  };
  // Rows count from 1: 0 and negative numbers are refused for locking and unlocking alike. A held
  // row is refused even to the stream that holds it, and INT32_MAX is still a valid row.
  const Step Steps[] = {
      {true, 0, false},  {false, 0, false},  {true, -3, false}, {false, -3, false}, {true, 7, true},
      {true, 7, false},  {false, 7, true},   {false, 7, false}, {true, 1, true},    {true, INT32_MAX, true},
      {true, INT32_MAX, false}, {true, 7, true}, {false, 1, true}, {true, 1, true},
  };
  for (const Step& S : Steps) {
    const bool Result = S.Locking ? Stream->ExclusiveLockRow(S.Row) : Stream->ExclusiveUnlockRow(S.Row);
    EXPECT_EQ(Result, S.Expected) << (S.Locking ? "lock " : "unlock ") << S.Row;
  }
  TKVRFile& File = *Stream->FileObject();
  EXPECT_TRUE(File.RowLocked(1));
  EXPECT_TRUE(File.RowLocked(7));
  EXPECT_TRUE(File.RowLocked(INT32_MAX));
  EXPECT_FALSE(File.RowLocked(2));
}

TEST_F(KvrFileLocks, SlotsAreSizedOnceAndShareReadersButNotWriters) {
  auto Stream = Manager.CreateFile(u"/mem/t", {});
  TKVRFile& File = *Stream->FileObject();
  // Until the slot count is set there is no slot 0, so the lock is refused rather than created on
  // demand.
  EXPECT_FALSE(Stream->ExclusiveReadLock(0, 0)) << "no slots yet";
  Stream->ExclusiveSetReadWriteLockCount(10);
  // A later size is ignored, since resizing could pull slots away from streams that hold them; the
  // count stays 10.
  Stream->ExclusiveSetReadWriteLockCount(20);
  EXPECT_EQ(File.ReadWriteLockCount(), 10);

  struct Step {
    enum { Read, Write, ReadUnlock, WriteUnlock } Action;
    int32_t Slot;
    bool Expected;
  };
  // Follows slot 3 through two readers, who keep a writer out until both have left, and then a
  // writer, who keeps out readers and other writers. Slot 4 is taken in between to show that slots
  // are independent. With a count of 10, the valid slots are 0 to 9.
  const Step Steps[] = {
      {Step::ReadUnlock, 3, false},  // never locked: no lock object yet
      {Step::WriteUnlock, 3, false},
      {Step::Read, 3, true},         {Step::Read, 3, true},          {Step::Write, 3, false},
      {Step::WriteUnlock, 3, false}, {Step::Write, 4, true},         {Step::ReadUnlock, 3, true},
      {Step::ReadUnlock, 3, true},   {Step::ReadUnlock, 3, false},   // more leaves than entries
      {Step::Write, 3, true},        {Step::Read, 3, false},         {Step::Write, 3, false},
      {Step::ReadUnlock, 3, false},  {Step::WriteUnlock, 3, true},   {Step::WriteUnlock, 3, false},
      {Step::Read, 3, true},         {Step::ReadUnlock, 3, true},
      {Step::Read, 10, false},       {Step::Write, -1, false},       {Step::ReadUnlock, 10, false},
      {Step::WriteUnlock, -1, false}, {Step::Read, 9, true},
  };
  for (const Step& S : Steps) {
    bool Result = false;
    switch (S.Action) {
      // The second argument is the time to wait; 0 makes a refused lock return at once, so this
      // single thread cannot block on itself.
      case Step::Read: Result = Stream->ExclusiveReadLock(S.Slot, 0); break;
      case Step::Write: Result = Stream->ExclusiveWriteLock(S.Slot, 0); break;
      case Step::ReadUnlock: Result = Stream->ExclusiveReadUnlock(S.Slot); break;
      case Step::WriteUnlock: Result = Stream->ExclusiveWriteUnlock(S.Slot); break;
    }
    // S refers into the array, so the pointer difference is the index of the failing step. Taking
    // S by value would break it.
    EXPECT_EQ(Result, S.Expected) << "step " << (&S - Steps) << " slot " << S.Slot;
  }
}

TEST_F(KvrFileLocks, SlotsAreSharedBetweenThreadsAndStreams) {
  auto First = Manager.CreateFile(u"/mem/t", {});
  auto Second = Manager.OpenFile(u"/mem/t", {});
  First->ExclusiveSetReadWriteLockCount(4);
  ASSERT_TRUE(First->ExclusiveWriteLock(2, 0));

  // Starts as true, so the check below passes only if the other thread really stored a refusal.
  bool OtherThreadGotIt = true;
  std::thread([&] { OtherThreadGotIt = Second->ExclusiveReadLock(2, 0); }).join();
  EXPECT_FALSE(OtherThreadGotIt);

  // A thread waiting for the slot holds up nobody locking ranges or rows meanwhile.
  std::atomic<bool> Waited{false};
  // Holds whether the thread already waits or has yet to start when the slot is released: either
  // way it ends up with the slot.
  std::thread Waiter([&] { Waited = Second->ExclusiveWriteLock(2, KVRInfiniteWait); });
  EXPECT_TRUE(First->LockRegion(0, 100));
  EXPECT_TRUE(First->ExclusiveLockRow(5));
  // Must come before the join, because the waiter has no time limit and would otherwise never
  // return.
  EXPECT_TRUE(First->ExclusiveWriteUnlock(2));
  Waiter.join();
  EXPECT_TRUE(Waited);
  // The waiter's thread has ended without unlocking, yet the slot stays locked: ownership is not
  // tied to a living thread.
  EXPECT_FALSE(First->ExclusiveReadLock(2, 0));
  EXPECT_TRUE(Second->ExclusiveWriteUnlock(2)) << "any thread may leave what another entered";
}

TEST_F(KvrFileLocks, SessionCounter) {
  auto Stream = Manager.CreateFile(u"/mem/t", {});
  EXPECT_EQ(Stream->ExclusiveIncSessionCount(), 1);
  EXPECT_EQ(Stream->ExclusiveIncSessionCount(), 2);
  Stream->ExclusiveDecSessionCount();
  EXPECT_EQ(Stream->FileObject()->SessionCount(), 1);
  Stream->ExclusiveDecSessionCount();
  Stream->ExclusiveDecSessionCount();
  EXPECT_EQ(Stream->FileObject()->SessionCount(), 0) << "never below 0";
}

TEST_F(KvrFileLocks, EverythingIsFreeAgainAfterTheLastStreamCloses) {
  auto First = Manager.CreateFile(u"/mem/t", {foLockable});
  auto Second = Manager.OpenFile(u"/mem/t", {foLockable});
  // Kept as a plain pointer to look at the file after both streams are gone; the manager owns the
  // object.
  TKVRFile* File = First->FileObject();
  First->ExclusiveSetReadWriteLockCount(10);
  ASSERT_TRUE(First->LockRegion(0, 10));
  ASSERT_TRUE(First->ExclusiveLockRow(7));
  ASSERT_TRUE(First->ExclusiveWriteLock(1, 0));
  First->ExclusiveIncSessionCount();

  // Takes the use count from two to one. Locks belong to the file, not to the stream that took
  // them, so they outlive First.
  First.reset();
  EXPECT_FALSE(Second->LockRegion(0, 10)) << "one user left: nothing is released yet";
  EXPECT_FALSE(Second->ExclusiveLockRow(7));
  EXPECT_FALSE(Second->ExclusiveReadLock(1, 0));
  Second.reset();

  ASSERT_TRUE(Manager.FileExists(u"/mem/t", {})) << "the memory file stays listed";
  EXPECT_EQ(File->NumLocks(), 0);
  EXPECT_FALSE(File->RowLocked(7));
  EXPECT_EQ(File->ReadWriteLockCount(), 0);
  EXPECT_EQ(File->SessionCount(), 1) << "the session counter is kept";

  auto Again = Manager.OpenFile(u"/mem/t", {});
  ASSERT_EQ(Again->FileObject(), File);
  EXPECT_TRUE(Again->LockRegion(0, 10));
  EXPECT_TRUE(Again->ExclusiveLockRow(7));
  Again->ExclusiveSetReadWriteLockCount(3);
  EXPECT_EQ(File->ReadWriteLockCount(), 3) << "the next opener sizes the slots again";
  EXPECT_TRUE(Again->ExclusiveWriteLock(1, 0));
}

TEST(KvrFileLocksShared, WithoutExclusiveAccessOnlyRangesAreReleased) {
  TSharedMemoryFileManager Manager;
  Manager.Initialize();
  // Declared outside the block so that the file can be examined after its only stream has closed.
  TKVRFile* File;
  {
    auto Stream = Manager.CreateFile(u"/mem/t", {});
    File = Stream->FileObject();
    Stream->ExclusiveSetReadWriteLockCount(2);
    ASSERT_TRUE(Stream->ExclusiveReadLock(0, 0));
    ASSERT_TRUE(Stream->ExclusiveLockRow(3));
    ASSERT_TRUE(Stream->LockRegion(50, 1));
  }
  ASSERT_TRUE(Manager.FileExists(u"/mem/t", {}));
  // The range at 50 went with the last close, whereas row 3 and the two slots remain.
  EXPECT_EQ(File->NumLocks(), 0);
  EXPECT_TRUE(File->RowLocked(3));
  EXPECT_EQ(File->ReadWriteLockCount(), 2);
}

TEST_F(KvrFileLocks, ConcurrentLockersEachWinADistinctShare) {
  // Has to stay open to the end. Without it the last worker to close would be the file's last
  // user, its close would release the ranges, and the final count would be 0.
  auto Creator = Manager.CreateFile(u"/mem/t", {});
  constexpr int Threads = 4;
  constexpr int Rows = 2000;
  std::atomic<int> RowsWon{0};
  std::atomic<int> RangesWon{0};
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T) {
    Workers.emplace_back([&] {
      auto Stream = Manager.OpenFile(u"/mem/t", {});
      for (int R = 1; R <= Rows; ++R) {
        if (Stream->ExclusiveLockRow(R)) ++RowsWon;
        // Row R gets bytes 10R to 10R+9. Neighbouring ranges touch but never overlap, so only
        // threads trying the same R compete.
        if (Stream->LockRegion(int64_t{R} * 10, 10)) ++RangesWon;
      }
    });
  }
  for (auto& W : Workers) W.join();
  // Nothing is unlocked, so each row and each range has exactly one winner among the four threads,
  // however they interleave.
  EXPECT_EQ(RowsWon, Rows);
  EXPECT_EQ(RangesWon, Rows);
  EXPECT_EQ(Creator->FileObject()->NumLocks(), Rows);
}

TEST_F(KvrFileLocks, SearchesRunSafelyBesideLockersThatGrowTheList) {
  auto Stream = Manager.CreateFile(u"/mem/t", {foLockable});
  TKVRFile& F = *Stream->FileObject();
  std::atomic<bool> Done{false};
  // Results are ignored while the list grows, since the answer changes with each insertion; the
  // index is checked once the lockers are done.
  std::thread Searcher([&] {
    int32_t Index;
    while (!Done.load()) F.FindLock(5000, Index);
  });
  std::vector<std::thread> Lockers;
  for (int T = 0; T < 3; ++T) {
    // T is captured by value because the loop changes it while the threads run.
    Lockers.emplace_back([&, T] {
      // I * 3 + T gives each thread its own third of the numbers 0 to 8999, and ranges of 5 at
      // steps of 10 never touch, so each lock must succeed.
      for (int64_t I = 0; I < 3000; ++I) EXPECT_TRUE(F.Lock((I * 3 + T) * 10, 5));
    });
  }
  for (auto& L : Lockers) L.join();
  // Set only after the lockers have ended, so the searches run alongside the whole growth of the
  // list.
  Done = true;
  Searcher.join();
  int32_t Index = -1;
  EXPECT_TRUE(F.FindLock(5000, Index));
  // The locks below 5000 start at 0, 10, up to 4990, which makes 500 of them; 5000 itself comes
  // from T = 2, I = 166.
  EXPECT_EQ(Index, 500);
  EXPECT_EQ(F.NumLocks(), 9000);
}

}  // namespace
}  // namespace kvr
