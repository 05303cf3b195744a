#include "engine/values/kvrrowlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace kvr {
namespace {

struct TOwner : TKVRBaseObject {};

std::vector<int32_t> LockedRows(const TKVRRowLocks& Locks) {
  std::vector<int32_t> Rows;
  int32_t Row = 0;
  while (Locks.FindNext(Row)) Rows.push_back(Row);
  return Rows;
}

TEST(RowLocks, AddKeepsTheFirstLockOfARow) {
  TOwner First;
  TOwner Second;
  TKVRRowLocks Locks;
  Locks.Add(&First, 12, true);
  Locks.Add(&Second, 12, false);
  EXPECT_EQ(Locks.Count(), 1);
  TKVRRowLock* Lock = nullptr;
  ASSERT_TRUE(Locks.Find(12, Lock));
  EXPECT_EQ(Lock->Owner(), &First);
  EXPECT_TRUE(Lock->KeepTransaction());
}

// A search answers from the block it used last only for a row of that block: after the blocks around
// it came and went, each answer is the set's.
TEST(RowLocks, FindAfterTheLastBlockUsedMovedOrWent) {
  TKVRRowLocks Locks;
  for (const int32_t Row : {10, 70, 130}) Locks.Add(nullptr, Row, true);
  struct TStep {
    const char* What;
    int32_t Removed;
    int32_t Searched;
    std::vector<std::pair<int32_t, bool>> Expected;
  } Steps[] = {
      {"the last block used is the middle one", 0, 70, {{70, true}, {71, false}, {10, true}, {130, true}}},
      // The first block goes: the place of the one used last now holds the next block.
      {"a block before the last used went", 10, 70, {{70, true}, {10, false}, {130, true}, {69, false}}},
      // The block used last goes: its place is past the end.
      {"the last block used went", 130, 130, {{130, false}, {70, true}, {129, false}}},
      {"the only block went", 70, 70, {{70, false}, {10, false}, {1, false}}},
  };
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(Step.What);
    ASSERT_TRUE(Step.Removed == 0 || Locks.Find(Step.Removed));
    if (Step.Removed != 0) Locks.Remove(Step.Removed);
    Locks.Find(Step.Searched);
    for (const auto& [Row, Locked] : Step.Expected) EXPECT_EQ(Locks.Find(Row), Locked) << Row;
  }
  Locks.Add(nullptr, 200, true);
  EXPECT_TRUE(Locks.Find(200));
  EXPECT_FALSE(Locks.Find(0));
  EXPECT_FALSE(Locks.Find(-63));
}

TEST(RowLocks, RowNumbersBelowOneAreIgnored) {
  TOwner Owner;
  TKVRRowLocks Locks;
  for (int32_t Row : {0, -1, std::numeric_limits<int32_t>::min()}) {
    SCOPED_TRACE(Row);
    Locks.Add(&Owner, Row, false);
    EXPECT_EQ(Locks.Count(), 0);
    EXPECT_FALSE(Locks.Find(Row));
    auto Record = std::make_unique<TKVRRowLock>(&Owner, false);
    Locks.AddRowLock(Row, Record.get());  // refused: the record stays with the caller
    EXPECT_EQ(Locks.Count(), 0);
  }
}

TEST(RowLocks, FindNextVisitsLockedRowsInAscendingOrder) {
  TOwner A;
  TOwner B;
  TOwner C;
  TKVRRowLocks Locks;
  Locks.Add(&A, 5, false);
  Locks.Add(&B, 2, false);
  Locks.Add(&C, 9, true);
  int32_t Row = 0;
  TKVRRowLock* Lock = nullptr;
  const struct {
    int32_t Row;
    TOwner* Owner;
  } Expected[] = {{2, &B}, {5, &A}, {9, &C}};
  for (const auto& Step : Expected) {
    ASSERT_TRUE(Locks.FindNext(Row, Lock));
    EXPECT_EQ(Row, Step.Row);
    ASSERT_NE(Lock, nullptr);
    EXPECT_EQ(Lock->Owner(), Step.Owner);
  }
  EXPECT_FALSE(Locks.FindNext(Row, Lock));
  EXPECT_EQ(Row, 9);
  EXPECT_EQ(Lock, nullptr);
  int32_t From = 5;
  ASSERT_TRUE(Locks.FindNext(From));
  EXPECT_EQ(From, 9);
}

TEST(RowLocks, WholePositiveRangeIsUsable) {
  TOwner Owner;
  TKVRRowLocks Locks;
  const int32_t Largest = std::numeric_limits<int32_t>::max();
  for (int32_t Row : {Largest, 1, 65536, 16777217, Largest - 1}) Locks.Add(&Owner, Row, false);
  EXPECT_EQ(LockedRows(Locks), (std::vector<int32_t>{1, 65536, 16777217, Largest - 1, Largest}));
  int32_t Row = Largest;
  EXPECT_FALSE(Locks.FindNext(Row));
  EXPECT_TRUE(Locks.Find(Largest));
}

TEST(RowLocks, DeleteAndAddRowLockMoveARecordIntact) {
  TOwner Owner;
  TKVRRowLocks Cursor;
  TKVRRowLocks Transaction;
  Cursor.Add(&Owner, 40, true);
  TKVRRowLock* Record = nullptr;
  ASSERT_TRUE(Cursor.Find(40, Record));
  Cursor.Delete(40);
  EXPECT_FALSE(Cursor.Find(40));
  EXPECT_EQ(Cursor.Count(), 0);
  // Delete handed the record to us; the other set takes it over.
  Transaction.AddRowLock(40, Record);
  TKVRRowLock* Moved = nullptr;
  ASSERT_TRUE(Transaction.Find(40, Moved));
  EXPECT_EQ(Moved, Record);
  EXPECT_EQ(Moved->Owner(), &Owner);
  EXPECT_TRUE(Moved->KeepTransaction());
  // Storing a record where the row already has another replaces (and frees) the old one.
  Transaction.AddRowLock(40, new TKVRRowLock(nullptr, false));
  ASSERT_TRUE(Transaction.Find(40, Moved));
  EXPECT_EQ(Moved->Owner(), nullptr);
  EXPECT_EQ(Transaction.Count(), 1);
  // Storing the same record again keeps it.
  Transaction.AddRowLock(40, Moved);
  TKVRRowLock* Again = nullptr;
  ASSERT_TRUE(Transaction.Find(40, Again));
  EXPECT_EQ(Again, Moved);
  Transaction.Remove(40);
  EXPECT_FALSE(Transaction.Find(40, Again));
  EXPECT_EQ(Again, nullptr);
}

TEST(RowLocks, RemoveAllEmptiesTheSet) {
  TOwner Owner;
  TKVRRowLocks Locks;
  for (int32_t Row = 1; Row <= 600; Row += 3) Locks.Add(&Owner, Row, Row % 2 == 0);
  EXPECT_EQ(Locks.Count(), 200);
  Locks.Remove(4);
  EXPECT_EQ(Locks.Count(), 199);
  Locks.RemoveAll();
  EXPECT_EQ(Locks.Count(), 0);
  EXPECT_TRUE(LockedRows(Locks).empty());
  Locks.Add(&Owner, 7, false);
  EXPECT_EQ(LockedRows(Locks), std::vector<int32_t>{7});
}


// Random adds, moves, removals and run removals over rows around block edges and far apart, checked after every
// step against a map of row to record: membership, records, count and the ascending walk.
TEST(RowLocks, FollowsAModelThroughRandomChanges) {
  TOwner Owners[3];
  TKVRRowLocks Locks;
  TKVRRowLocks Other;
  std::map<int32_t, TKVRRowLock*> Model;
  std::map<int32_t, TKVRRowLock*> OtherModel;
  std::mt19937 Random(20261220);
  const int32_t Far = std::numeric_limits<int32_t>::max();
  const auto PickRow = [&]() -> int32_t {
    switch (Random() % 4) {
      case 0: return static_cast<int32_t>(Random() % 300) + 1;
      case 1: return 64 * static_cast<int32_t>(Random() % 6) + static_cast<int32_t>(Random() % 3);  // edges, 0 too
      case 2: return Far - static_cast<int32_t>(Random() % 130);
      default: return static_cast<int32_t>(Random() % 40) * 1000003 + 1;
    }
  };
  // A record not asked for before is made now, with no owner and kept for the transaction; the
  // model learns it.
  const auto Reconcile = [](TKVRRowLock*& Expected, TKVRRowLock* Answered) {
    ASSERT_NE(Answered, nullptr);
    if (Expected != nullptr) return;
    EXPECT_EQ(Answered->Owner(), nullptr);
    EXPECT_TRUE(Answered->KeepTransaction());
    Expected = Answered;
  };
  for (int32_t Step = 0; Step < 6000; ++Step) {
    const int32_t Row = PickRow();
    SCOPED_TRACE(Step);
    SCOPED_TRACE(Row);
    switch (Random() % 8) {
      case 6: {
        // A transaction's lock with no owner; its record is made when first asked for.
        Locks.Add(nullptr, Row, true);
        if (Row >= 1 && Model.count(Row) == 0) Model[Row] = nullptr;
        break;
      }
      case 7: {
        // A run locked ahead for a transaction, across block edges, over rows locked already.
        const int32_t Count = static_cast<int32_t>(Random() % 150);
        bool Any = false;
        for (auto It = Model.lower_bound(Row); It != Model.end() && int64_t{It->first} < int64_t{Row} + Count; ++It)
          Any = true;
        ASSERT_EQ(Locks.AnyLocked(Row, Count), Any);
        Locks.AddRun(Row, Count);
        for (int64_t R = std::max(Row, 1); R < int64_t{Row} + Count && R <= Far; ++R)
          Model.emplace(static_cast<int32_t>(R), nullptr);
        break;
      }
      case 0:
      case 1: {
        TOwner* Owner = &Owners[Random() % 3];
        Locks.Add(Owner, Row, Step % 2 == 0);
        if (Row >= 1 && Model.count(Row) == 0) {
          TKVRRowLock* Made = nullptr;
          ASSERT_TRUE(Locks.Find(Row, Made));
          EXPECT_EQ(Made->Owner(), Owner);
          EXPECT_EQ(Made->KeepTransaction(), Step % 2 == 0);
          Model[Row] = Made;
        }
        break;
      }
      case 2: {
        // Handed to the other set, as a lock goes between a cursor and its transaction.
        TKVRRowLock* Record = nullptr;
        if (!Locks.Find(Row, Record)) break;
        Locks.Delete(Row);
        Model.erase(Row);
        Other.AddRowLock(Row, Record);
        OtherModel[Row] = Record;
        break;
      }
      case 3:
        Locks.Remove(Row);
        Model.erase(Row);
        break;
      case 4: {
        // A run as a commit releases it: across block edges, past the last row, from below 1.
        const int32_t Count = static_cast<int32_t>(Random() % 150);
        Locks.RemoveRun(Row, Count);
        for (auto It = Model.lower_bound(Row); It != Model.end() && int64_t{It->first} < int64_t{Row} + Count;)
          It = Model.erase(It);
        break;
      }
      default: {
        TKVRRowLock* Record = nullptr;
        if (!Other.Find(Row, Record)) break;
        Other.Delete(Row);
        OtherModel.erase(Row);
        Locks.AddRowLock(Row, Record);
        // A row locked here already keeps the record handed in; the one it held is freed.
        Model[Row] = Record;
        break;
      }
    }
    ASSERT_EQ(Locks.Count(), static_cast<int32_t>(Model.size()));
    ASSERT_EQ(Other.Count(), static_cast<int32_t>(OtherModel.size()));
    TKVRRowLock* Found = nullptr;
    ASSERT_EQ(Locks.Find(Row, Found), Model.count(Row) == 1);
    if (Model.count(Row) == 1) Reconcile(Model[Row], Found);
    EXPECT_EQ(Found, Model.count(Row) == 1 ? Model[Row] : nullptr);
    if (Step % 97 != 0) continue;
    {
      // The runs of neighbouring locked rows, as a commit releases them.
      std::vector<std::pair<int32_t, int32_t>> Expected;
      for (const auto& Entry : Model) {
        if (!Expected.empty() && int64_t{Expected.back().first} + Expected.back().second == Entry.first)
          ++Expected.back().second;
        else
          Expected.emplace_back(Entry.first, 1);
      }
      std::vector<std::pair<int32_t, int32_t>> Runs;
      int32_t First = 0;
      int32_t Count = 0;
      while (Locks.NextRun(First, Count)) {
        Runs.emplace_back(First, Count);
        if (First > Far - Count) break;
        First += Count - 1;
      }
      ASSERT_EQ(Runs, Expected);
    }
    for (const auto* Pair : {&Model, &OtherModel}) {
      const TKVRRowLocks& Set = Pair == &Model ? Locks : Other;
      int32_t Walk = 0;
      TKVRRowLock* Record = nullptr;
      for (const auto& [Expected, ExpectedRecord] : *Pair) {
        ASSERT_TRUE(Set.FindNext(Walk, Record));
        ASSERT_EQ(Walk, Expected);
        Reconcile((*const_cast<std::map<int32_t, TKVRRowLock*>*>(Pair))[Expected], Record);
        ASSERT_EQ(Record, ExpectedRecord);
        // From any row below, the next lock found is this one.
        int32_t Below = Expected - 1 - static_cast<int32_t>(Random() % 70);
        const auto Next = Pair->upper_bound(Below);
        ASSERT_TRUE(Set.FindNext(Below));
        ASSERT_EQ(Below, Next->first);
      }
      EXPECT_FALSE(Set.FindNext(Walk, Record));
    }
  }
  Locks.RemoveAll();
  EXPECT_EQ(Locks.Count(), 0);
  EXPECT_TRUE(LockedRows(Locks).empty());
  EXPECT_EQ(LockedRows(Other).size(), OtherModel.size());
}

}  // namespace
}  // namespace kvr
