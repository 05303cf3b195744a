// The cursor navigators: moves, searches and read-ahead of the row navigator over the cursor's filter
// bitmap, and the index navigator's range, restricted key and filter checks.
#include "engine/local/cursor/kvrcursornav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
#include "tests/local/kvrcursorfilter_fixtures.h"

namespace kvr::test {
namespace {

// A cursor with a key range on the Amount index that the test sets.
class TRangeCursor : public TFilterCursor {
 public:
  using TFilterCursor::TFilterCursor;
  bool RangeInEffect() override { return Range; }
  TKVRKeyValues* RangeStartValues() override { return Start.get(); }
  TKVRKeyValues* RangeEndValues() override { return End.get(); }

  bool Range = false;
  std::unique_ptr<TKVRContainedIndexKeyValues> Start, End;
};

class CursorNavigatorTest : public ::testing::Test, public TFilterTableFixture {
 protected:
  // 20 rows, Amount 10 x the row number.
  void SetUp() override {
    Table = MakeTable();
    StoreRows(Open(Database, Table), 20, [](int32_t N) { return N * 10; });
    Close(Database, Table);
    Cursor = std::make_unique<TRangeCursor>(Open(Database, Table), u"T", false, false);
  }
  // A user filter keeping the rows Bits, active; the filter bitmap then cut to BitCount.
  void Filter(int32_t BitCount, const std::vector<int32_t>& Bits) {
    auto Accept = [Bits](int32_t Amount) { return std::find(Bits.begin(), Bits.end(), Amount / 10) != Bits.end(); };
    TKVRLocalFilters& List = Cursor->TopFilterLayer().UserFilters;
    if (FilterHandle != 0) Cursor->DropFilter(FilterHandle);
    FilterHandle = List.Add(std::make_unique<TFakeFilter>(*Cursor, KVRFilterExpression, 2, Accept), true).Handle();
    Cursor->ActivateFilter(FilterHandle);
    ASSERT_EQ(BitsOf(Cursor->FilterBitmap()), Bits);
    Cursor->FilterBitmap().SetBitCount(BitCount);
  }
  std::unique_ptr<TKVRCursorRowsetNavigator> RowNavigator() {
    return std::make_unique<TKVRCursorRowsetNavigator>(*Cursor, *Cursor->TableManager().GetRowsetManager());
  }
  std::unique_ptr<TKVRCursorIndexNavigator> IndexNavigator() {
    return std::make_unique<TKVRCursorIndexNavigator>(*Cursor, *Cursor->TableManager().GetIndexManager(), 0);
  }
  std::unique_ptr<TKVRContainedIndexKeyValues> Key(int32_t Amount) {
    auto Values = std::make_unique<TKVRContainedIndexKeyValues>(
        Cursor->CharacterSet(), Cursor->TableManager().GetIndexManager()->IndexTable().IndexKeyDef(0));
    Values->Items(0)->SetAsInteger(Amount);
    return Values;
  }

  std::unique_ptr<TRangeCursor> Cursor;
  int32_t FilterHandle = 0;
};

struct TPlace {
  int32_t Number;
  bool BoF, EoF;
  bool operator==(const TPlace&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TPlace& P) {
  return Out << "row " << P.Number << (P.BoF ? " BoF" : "") << (P.EoF ? " EoF" : "");
}

TPlace PlaceOf(TKVRNavigator& Navigator) { return {Navigator.RowNumber(), Navigator.BoF(), Navigator.EoF()}; }

TEST_F(CursorNavigatorTest, MovesVisitOnlyTheRowsOfTheFilterBitmap) {
  enum TMove { mFirst, mNext, mPrior, mLast };
  struct TCase {
    const char* Name;
    int32_t BitCount;
    std::vector<int32_t> Bits;
    std::vector<TMove> Moves;
    std::vector<TPlace> Places;
  } const Cases[] = {
      {"empty bitmap", 20, {}, {mFirst, mLast, mNext, mPrior}, {{0, true, true}, {0, true, true}, {0, true, true}, {0, true, true}}},
      {"no bit count", 0, {}, {mFirst, mNext, mLast}, {{0, true, true}, {0, true, true}, {0, true, true}}},
      {"forward", 20, {3, 7, 8, 15}, {mFirst, mNext, mNext, mNext}, {{3, true, false}, {7, false, false}, {8, false, false}, {15, false, false}}},
      {"next from the last keeps it", 20, {3, 7}, {mFirst, mNext, mNext, mNext}, {{3, true, false}, {7, false, false}, {7, false, true}, {7, false, true}}},
      {"backward", 20, {3, 7, 8}, {mLast, mPrior, mPrior}, {{8, false, true}, {7, false, false}, {3, false, false}}},
      {"prior from the first keeps it", 20, {3, 7}, {mLast, mPrior, mPrior}, {{7, false, true}, {3, false, false}, {3, true, false}}},
      {"last ignores bits above the bit count", 10, {2, 9, 12, 18}, {mLast, mNext}, {{9, false, true}, {9, false, true}}},
      {"only bits above the bit count", 10, {12}, {mFirst, mLast}, {{0, true, true}, {0, true, true}}},
  };
  for (const TCase& Case : Cases) {
    Filter(Case.BitCount, Case.Bits);
    std::unique_ptr<TKVRCursorRowsetNavigator> Navigator = RowNavigator();
    for (size_t I = 0; I < Case.Moves.size(); ++I) {
      bool FoundChanges = false;
      const bool Moved = Case.Moves[I] == mFirst  ? Navigator->First(FoundChanges)
                         : Case.Moves[I] == mNext ? Navigator->Next(FoundChanges)
                         : Case.Moves[I] == mPrior ? Navigator->Prior(FoundChanges)
                                                   : Navigator->Last(FoundChanges);
      EXPECT_FALSE(FoundChanges);
      EXPECT_EQ(PlaceOf(*Navigator), Case.Places[I]) << Case.Name << ", move " << I;
      const TPlace& P = Case.Places[I];
      EXPECT_EQ(Moved, P.Number != 0 && !((Case.Moves[I] == mNext && P.EoF) || (Case.Moves[I] == mPrior && P.BoF)))
          << Case.Name << ", move " << I;
      if (P.Number != 0) {
        EXPECT_EQ(Navigator->RowValues().Items(1)->AsInteger(), P.Number * 10) << Case.Name;
      }
    }
  }
}

// A filtered walk past a full cache reads its rows through the window beside the cache, which keeps
// what it held; a change written between two steps shows at the next one.
TEST_F(CursorNavigatorTest, AFilteredWalkPastAFullCacheReadsThroughTheWindowAndSeesAWrittenChange) {
  Cursor.reset();
  TKVRTableManager& Manager = Open(Database, Table);
  TKVRRowsetManager& Rows = *Manager.GetRowsetManager();
  // Rows 1 to 200 for the walk, and as many after them as the cache holds.
  const int32_t Total = 200 + Rows.MaxBufferCount();
  StoreRows(Manager, Total - 20, [](int32_t N) { return (N + 20) * 10; });
  Cursor = std::make_unique<TRangeCursor>(Manager, u"T", false, false);
  Filter(Total, RowRange(1, 200));
  TKVRRowsetNavigator Plain(Rows);
  bool FoundChanges = false;
  for (int32_t N = 201; N <= Total; ++N) ASSERT_TRUE(Plain.GotoNumber(N, ndNone, FoundChanges));
  ASSERT_TRUE(Rows.CacheFull());
  auto Cached = [&] {
    std::vector<int32_t> Numbers;
    for (int32_t N = 1; N <= Total; ++N)
      if (Rows.LookupBuffer(N) != nullptr) Numbers.push_back(N);
    return Numbers;
  };
  const std::vector<int32_t> Before = Cached();
  const int64_t Reads = Rows.Reads();
  std::unique_ptr<TKVRCursorRowsetNavigator> Navigator = RowNavigator();
  std::vector<int32_t> Seen;
  for (bool On = Navigator->First(FoundChanges); On; On = Navigator->Next(FoundChanges)) {
    ASSERT_FALSE(FoundChanges);
    const int32_t Number = Navigator->RowNumber();
    Seen.push_back(Number);
    if (Number == 100) {
      EXPECT_EQ(Cached(), Before) << "the walk pushed cached rows out";
      EXPECT_LT(Rows.Reads() - Reads, 10) << "the walk read row by row";
      // Row 101, in the window already read, changed and written.
      ASSERT_TRUE(Plain.GotoNumber(101, ndNone, FoundChanges));
      TKVRRowValues& Values = Plain.RowValues();
      Values.Items(1)->SetAsInteger(4242);
      int32_t Counter = Plain.Row().UpdateCounter();
      Manager.StartWriting();
      Plain.Update(Values, 101, Counter);
      Manager.Write(false);
    }
    EXPECT_EQ(Navigator->RowValues().Items(1)->AsInteger(), Number == 101 ? 4242 : Number * 10) << "row " << Number;
  }
  EXPECT_EQ(Seen, RowRange(1, 200));
  // And back, through the window again.
  Seen.clear();
  for (bool On = Navigator->Last(FoundChanges); On; On = Navigator->Prior(FoundChanges)) {
    const int32_t Number = Navigator->RowNumber();
    Seen.push_back(Number);
    EXPECT_EQ(Navigator->RowValues().Items(1)->AsInteger(), Number == 101 ? 4242 : Number * 10) << "row " << Number;
  }
  std::reverse(Seen.begin(), Seen.end());
  EXPECT_EQ(Seen, RowRange(1, 200));
}

// A walk's window holds the whole run of rows ahead (within MaxWindowBufferCount), longer than the
// cache's read-ahead: one read serves it, the cache keeps what it held, and a row written past the
// read-ahead's reach but inside the window shows at its step. Both walks that read windows: the
// filtered row walk (Next) and the jump to the row an index walk lands on (GotoNumber forward).
TEST_F(CursorNavigatorTest, AWalkReadsItsWholeRunInOneWindowAndSeesAChangeFarInIt) {
  enum TWalk { ByNext, ByGotoNumber };
  struct TCase {
    TWalk Walk;
    bool Change;
  } const Cases[] = {{ByNext, false}, {ByNext, true}, {ByGotoNumber, false}, {ByGotoNumber, true}};
  constexpr int32_t Run = 200;
  constexpr int32_t Changed = 150;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << (C.Walk == ByNext ? "Next" : "GotoNumber") << (C.Change ? ", change" : ""));
    Cursor.reset();
    {
      // The rows stored once, then the table opened afresh: its cache holds none of them.
      TKVRTableManager& Writer = Open(Database, Table);
      TKVRRowsetManager& Rows = *Writer.GetRowsetManager();
      const int32_t Stored = Rows.LastNumber();
      const int32_t Wanted = Run + 2 * Rows.MaxBufferCount();
      // Amount 10 x the row number, as the first 20 rows have it.
      if (Stored < Wanted) StoreRows(Writer, Wanted - Stored, [Stored](int32_t N) { return (N + Stored) * 10; });
      Close(Database, Table);
    }
    TKVRTableManager& Manager = Open(Database, Table);
    TKVRRowsetManager& Rows = *Manager.GetRowsetManager();
    ASSERT_GT(Rows.MaxWindowBufferCount(), Run);
    ASSERT_GT(Changed, Rows.MaxReadAheadBufferCount());
    // After the run, two stretches of rows the size of the cache: reading one and then the other
    // leaves only the second cached.
    const int32_t Cache = Rows.MaxBufferCount();
    const int32_t Total = Run + 2 * Cache;
    ASSERT_EQ(Rows.LastNumber(), Total);
    Cursor = std::make_unique<TRangeCursor>(Manager, u"T", false, false);
    FilterHandle = 0;
    Filter(Total, RowRange(1, Run));
    TKVRRowsetNavigator Plain(Rows);
    bool FoundChanges = false;
    // Row Changed as an earlier case left it; then the cache full of rows the walk does not reach.
    ASSERT_TRUE(Plain.GotoNumber(Changed, ndNone, FoundChanges));
    int32_t Expected = Plain.RowValues().Items(1)->AsInteger();
    auto FillCache = [&] {
      for (int32_t N = Run + 1; N <= Total; ++N) ASSERT_TRUE(Plain.GotoNumber(N, ndNone, FoundChanges));
      ASSERT_EQ(Rows.LookupBuffer(Run + Cache), nullptr);
      ASSERT_TRUE(Rows.CacheFull());
      ASSERT_EQ(Rows.LookupBuffer(Changed), nullptr);
    };
    FillCache();
    std::unique_ptr<TKVRCursorRowsetNavigator> Navigator = RowNavigator();
    int64_t WalkReads = 0;
    for (int32_t N = 1; N <= Run; ++N) {
      const int64_t Before = Rows.Reads();
      const bool On = C.Walk == ByNext ? (N == 1 ? Navigator->First(FoundChanges) : Navigator->Next(FoundChanges))
                                       : Navigator->GotoNumber(N, ndForward, FoundChanges);
      WalkReads += Rows.Reads() - Before;
      ASSERT_TRUE(On);
      ASSERT_FALSE(FoundChanges);
      ASSERT_EQ(Navigator->RowNumber(), N);
      if (N == Changed) {
        ASSERT_EQ(Rows.LookupBuffer(Changed), nullptr) << "the row came from the cache";
      }
      EXPECT_EQ(Navigator->RowValues().Items(1)->AsInteger(), N == Changed ? Expected : N * 10) << "row " << N;
      if (N == 1 && C.Change) {
        // Row Changed lies in the window read at row 1, beyond the read-ahead's reach.
        ++Expected;
        ASSERT_TRUE(Plain.GotoNumber(Changed, ndNone, FoundChanges));
        TKVRRowValues& Values = Plain.RowValues();
        Values.Items(1)->SetAsInteger(Expected);
        int32_t Counter = Plain.Row().UpdateCounter();
        Manager.StartWriting();
        Plain.Update(Values, Changed, Counter);
        Manager.Write(false);
        FillCache();
      }
    }
    // One window for the whole run; the write dropped it, and the rest of the run came in a second.
    EXPECT_EQ(WalkReads, C.Change ? 2 : 1);
  }
}

// The window answers a filtered walk's step only for a row the cache lacks, and only outside a
// transaction: a cached row is newer than the file (here changed and not yet written), and a walk
// inside a transaction reads into the cache, where the change of the row it reaches finds it.
TEST_F(CursorNavigatorTest, AFilteredWalkTakesCachedRowsAndTransactionRowsFromTheCache) {
  enum TState { sPlain, sCachedChange, sTransaction };
  constexpr int32_t Changed = 7;
  // One run: the first step reads a window over all of it.
  const std::vector<int32_t> Walked = RowRange(2, 10);
  struct TCase {
    const char* Name;
    TState State;
    std::vector<int32_t> CachedAfter;
  } const Cases[] = {
      {"outside a transaction", sPlain, {}},
      {"inside a transaction", sTransaction, Walked},
      // Last: the change is written at the end.
      {"a changed row in the cache", sCachedChange, {Changed}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto& Manager = static_cast<TKVRTableManager&>(Cursor->TableManager());
    TKVRRowsetManager& Rows = *Manager.GetRowsetManager();
    Filter(20, Walked);
    // Making the filter read every row: the walk starts with none cached.
    Rows.DiscardBuffers(false);
    TKVRRowsetNavigator Plain(Rows);
    bool FoundChanges = false;
    if (Case.State == sCachedChange) {
      ASSERT_TRUE(Plain.GotoNumber(Changed, ndNone, FoundChanges));
      TKVRRowValues& Values = Plain.RowValues();
      Values.Items(1)->SetAsInteger(4242);
      int32_t Counter = Plain.Row().UpdateCounter();
      Manager.StartWriting();
      Plain.Update(Values, Changed, Counter);
    }
    if (Case.State == sTransaction) {
      // A walk before it leaves the window over the run: the walk inside reads into the cache still.
      std::unique_ptr<TKVRCursorRowsetNavigator> Before = RowNavigator();
      for (bool On = Before->First(FoundChanges); On; On = Before->Next(FoundChanges)) ASSERT_FALSE(FoundChanges);
      ASSERT_EQ(Rows.LookupBuffer(Changed), nullptr);
      Table->Lock(ltTransaction);
    }
    std::vector<int32_t> Seen, Amounts, Expected;
    std::unique_ptr<TKVRCursorRowsetNavigator> Navigator = RowNavigator();
    for (bool On = Navigator->First(FoundChanges); On && !FoundChanges; On = Navigator->Next(FoundChanges)) {
      Seen.push_back(Navigator->RowNumber());
      Amounts.push_back(Navigator->RowValues().Items(1)->AsInteger());
    }
    EXPECT_FALSE(FoundChanges);
    EXPECT_EQ(Seen, Walked);
    for (const int32_t N : Walked) Expected.push_back(Case.State == sCachedChange && N == Changed ? 4242 : N * 10);
    EXPECT_EQ(Amounts, Expected);
    std::vector<int32_t> Cached;
    for (int32_t N = 1; N <= 20; ++N)
      if (Rows.LookupBuffer(N) != nullptr) Cached.push_back(N);
    EXPECT_EQ(Cached, Case.CachedAfter);
    if (Case.State == sTransaction) Table->Unlock(ltTransaction);
    if (Case.State == sCachedChange) Manager.Write(false);
  }
}

TEST_F(CursorNavigatorTest, WithoutFiltersTheNavigatorWalksEveryRow) {
  std::unique_ptr<TKVRCursorRowsetNavigator> Navigator = RowNavigator();
  std::vector<int32_t> Seen;
  bool FoundChanges = false;
  for (Navigator->First(FoundChanges); !Navigator->EoF(); Navigator->Next(FoundChanges))
    Seen.push_back(Navigator->RowNumber());
  EXPECT_EQ(Seen.size(), 20u);
  EXPECT_EQ(Navigator->RowCount(), 20);
  bool Stop = true;
  EXPECT_TRUE(Navigator->IsValidRow(25, ndForward, Stop));
  EXPECT_FALSE(Stop);
  EXPECT_EQ(Navigator->GetReadAhead(1, ndForward, 64), 64) << "the plain cursor's read-ahead";
}

TEST_F(CursorNavigatorTest, TheCursorShowsOnlyFilteredRowsAndCountsThem) {
  Filter(20, {2, 5, 6, 19});
  EXPECT_EQ(Cursor->RowCount(), 4);
  EXPECT_EQ(Cursor->TotalRowCount(), 20);
  EXPECT_EQ(Walk(*Cursor), (std::vector<int32_t>{2, 5, 6, 19}));
  struct {
    int32_t Row;
    bool In;
  } const Rows[] = {{2, true}, {3, false}, {19, true}, {21, false}, {0, false}};
  for (const auto& R : Rows) EXPECT_EQ(Cursor->RowInFilter(R.Row), R.In) << R.Row;
  Cursor->DeactivateFilter(FilterHandle);
  EXPECT_FALSE(Cursor->FiltersInEffect());
  EXPECT_TRUE(Cursor->RowInFilter(21)) << "without filters every row is in";
  EXPECT_EQ(Cursor->RowCount(), 20);
}

TEST_F(CursorNavigatorTest, SearchFindsTheFirstQualifyingEqualRow) {
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  auto ValuesOf = [&](int32_t Number) {
    Cursor->SetRowNumber(Number);
    std::unique_ptr<TKVRCursorRow> Copy = Cursor->CreateRow(true);
    Cursor->GetCurrentRow(*Copy, false);
    return Copy;
  };
  std::unique_ptr<TKVRCursorRow> Seventh = ValuesOf(7);
  std::unique_ptr<TKVRCursorRow> Fourth = ValuesOf(4);
  struct TCase {
    const char* Name;
    std::vector<int32_t> Bits;
    TKVRCursorRow* Sought;
    int32_t Result;
    TPlace Place;
  } const Cases[] = {
      {"in the filter", {2, 7, 9}, Seventh.get(), 0, {7, false, false}},
      {"outside the filter", {2, 9, 11}, Fourth.get(), 1, {11, false, true}},
      {"empty filter", {}, Seventh.get(), 1, {0, true, true}},
  };
  for (const TCase& Case : Cases) {
    Filter(20, Case.Bits);
    std::unique_ptr<TKVRCursorRowsetNavigator> Navigator = RowNavigator();
    bool FoundChanges = false;
    EXPECT_EQ(Navigator->Search(Case.Sought->Values(), 0, false, FoundChanges), Case.Result) << Case.Name;
    EXPECT_EQ(PlaceOf(*Navigator), Case.Place) << Case.Name;
  }
}

// The filtered and the plain search of one navigator compare through one view of the slot, made at
// the first search: each search must bind it to the slots it reads, whichever search came before.
TEST_F(CursorNavigatorTest, OneNavigatorSearchesAgainWithAndWithoutFilters) {
  auto ValuesOf = [&](int32_t Number) {
    Cursor->SetRowNumber(Number);
    std::unique_ptr<TKVRCursorRow> Copy = Cursor->CreateRow(true);
    Cursor->GetCurrentRow(*Copy, false);
    return Copy;
  };
  std::unique_ptr<TKVRCursorRow> Sought[21];
  for (int32_t N : {4, 7, 9, 15}) Sought[N] = ValuesOf(N);
  struct TCase {
    const char* Name;
    bool Filtered;
    std::vector<int32_t> Bits;
    int32_t Row;
    int32_t Result;
    TPlace Place;
  } const Cases[] = {
      {"filtered, found", true, {2, 7, 9}, 7, 0, {7, false, false}},
      {"plain, found", false, {}, 4, 0, {4, false, false}},
      {"filtered, outside", true, {2, 9, 11}, 4, 1, {11, false, true}},
      {"filtered, found again", true, {2, 9, 11}, 9, 0, {9, false, false}},
      {"plain, found after a filtered miss", false, {}, 15, 0, {15, false, false}},
  };
  std::unique_ptr<TKVRCursorRowsetNavigator> Navigator = RowNavigator();
  for (const TCase& Case : Cases) {
    Filter(20, Case.Filtered ? Case.Bits : std::vector<int32_t>{});
    if (!Case.Filtered) Cursor->DeactivateFilter(FilterHandle);
    ASSERT_EQ(Cursor->FiltersInEffect(), Case.Filtered) << Case.Name;
    bool FoundChanges = false;
    EXPECT_EQ(Navigator->Search(Sought[Case.Row]->Values(), 0, false, FoundChanges), Case.Result) << Case.Name;
    EXPECT_FALSE(FoundChanges) << Case.Name;
    EXPECT_EQ(PlaceOf(*Navigator), Case.Place) << Case.Name;
    EXPECT_EQ(Navigator->RowValues().Items(1)->AsInteger(), Case.Place.Number * 10) << Case.Name;
  }
}

TEST_F(CursorNavigatorTest, ReadAheadCoversTheRunOfQualifyingRows) {
  Filter(20, {3, 4, 5, 6, 9, 10});
  std::unique_ptr<TKVRCursorRowsetNavigator> Navigator = RowNavigator();
  struct {
    int32_t Start, Direction, Max, Expected;
  } const Cases[] = {{3, ndForward, 64, 4}, {3, ndForward, 2, 2}, {9, ndForward, 64, 2}, {6, ndBackward, 64, 4},
                     {10, ndBackward, 64, 2}, {5, ndNone, 64, 1}};
  for (const auto& Case : Cases)
    EXPECT_EQ(Navigator->GetReadAhead(Case.Start, Case.Direction, Case.Max), Case.Expected)
        << Case.Start << " " << Case.Direction;
}

TEST_F(CursorNavigatorTest, TheIndexNavigatorAppliesTheCursorsRangeOnItsOwnIndexOnly) {
  std::unique_ptr<TKVRCursorIndexNavigator> Navigator = IndexNavigator();
  Cursor->Start = Key(50);
  Cursor->End = Key(80);
  struct TCase {
    const char* Name;
    bool Range;
    int32_t ActiveIndex;
    int32_t Amount, Result;
  } const Cases[] = {
      {"before", true, 0, 40, -1}, {"at the start", true, 0, 50, 0}, {"inside", true, 0, 70, 0},
      {"at the end", true, 0, 80, 0}, {"after", true, 0, 90, 1}, {"no range", false, 0, 90, 0},
      {"another index is active", true, 1, 90, 0},
  };
  for (const TCase& Case : Cases) {
    Cursor->Range = Case.Range;
    Cursor->UseIndex(Case.ActiveIndex);
    EXPECT_EQ(Navigator->GetRangeInEffect(), Case.Range) << Case.Name;
    EXPECT_EQ(Navigator->CompareRange(*Key(Case.Amount)), Case.Result) << Case.Name;
  }
  // A walk in key order stops at the ends of the range and skips rows outside the filters.
  Cursor->Range = true;
  Cursor->UseIndex(0);
  Filter(20, {4, 5, 7, 8, 9, 12});
  std::vector<int32_t> Seen;
  bool FoundChanges = false;
  for (Navigator->First(FoundChanges); !Navigator->EoF(); Navigator->Next(FoundChanges))
    Seen.push_back(Navigator->RowNumber());
  EXPECT_EQ(Seen, (std::vector<int32_t>{5, 7, 8}));
  EXPECT_EQ(Navigator->RowCount(), Cursor->RowCount());
}

TEST_F(CursorNavigatorTest, ARestrictedKeyHoldsOnlyBetweenSettingAndClearing) {
  std::unique_ptr<TKVRCursorIndexNavigator> Navigator = IndexNavigator();
  EXPECT_FALSE(Navigator->GetRestrictedKeyInEffect());
  EXPECT_EQ(Navigator->CompareRestrictedKey(*Key(10)), 0);
  Navigator->SetRestrictedKey(0, *Key(70), 0, false);
  TKVRContainedIndexKeyValues* Kept = Navigator->RestrictedKeyValues();
  ASSERT_NE(Kept, nullptr);
  struct {
    int32_t Amount, Result;
  } const Cases[] = {{60, -1}, {70, 0}, {80, 1}};
  for (const auto& Case : Cases) EXPECT_EQ(Navigator->CompareRestrictedKey(*Key(Case.Amount)), Case.Result) << Case.Amount;
  std::vector<int32_t> Seen;
  bool FoundChanges = false;
  for (Navigator->First(FoundChanges); !Navigator->EoF(); Navigator->Next(FoundChanges))
    Seen.push_back(Navigator->RowNumber());
  EXPECT_EQ(Seen, std::vector<int32_t>{7});
  Navigator->ClearRestrictedKey();
  EXPECT_FALSE(Navigator->RestrictedKey());
  EXPECT_EQ(Navigator->RestrictedPartialLength(), 0);
  EXPECT_EQ(Navigator->CompareRestrictedKey(*Key(80)), 0);
  Navigator->SetRestrictedKey(0, *Key(30), 0, false);
  EXPECT_EQ(Navigator->RestrictedKeyValues(), Kept) << "the key values object is kept for the next use";
  EXPECT_EQ(Navigator->CompareRestrictedKey(*Key(30)), 0);
}

// A step inside an index page that nothing bounds is taken without the range and key checks; a
// range, a restricted key or a row the filters leave out must still be seen at every step, in both
// directions, and a filter changed between two steps counts at the next one.
TEST_F(CursorNavigatorTest, EveryIndexStepHonoursTheRangeTheRestrictedKeyAndTheFiltersAsTheyStandNow) {
  struct TCase {
    const char* Name;
    bool Range;           // 50 to 80 on the walked index
    int32_t Restricted;   // an Amount, 0: none
    std::vector<int32_t> Bits;  // empty: no filter
    bool Backward;
    std::vector<int32_t> Rows;
  } const Cases[] = {
      {"no bounds", false, 0, {}, false, RowRange(1, 20)},
      {"no bounds, backward", false, 0, {}, true, {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"filter holes", false, 0, {2, 3, 9, 10, 17}, false, {2, 3, 9, 10, 17}},
      {"filter holes, backward", false, 0, {2, 3, 9, 10, 17}, true, {17, 10, 9, 3, 2}},
      {"range", true, 0, {}, false, {5, 6, 7, 8}},
      {"range, backward", true, 0, {}, true, {8, 7, 6, 5}},
      {"range and filter", true, 0, {1, 4, 6, 8, 9, 20}, true, {8, 6}},
      {"restricted key", false, 110, {}, false, {11}},
      {"restricted key, backward", false, 110, {}, true, {11}},
  };
  for (const TCase& Case : Cases) {
    std::unique_ptr<TKVRCursorIndexNavigator> Navigator = IndexNavigator();
    Cursor->Range = Case.Range;
    Cursor->Start = Key(50);
    Cursor->End = Key(80);
    Cursor->UseIndex(0);
    if (FilterHandle != 0) {
      Cursor->DropFilter(FilterHandle);
      FilterHandle = 0;
    }
    if (!Case.Bits.empty()) Filter(20, Case.Bits);
    if (Case.Restricted != 0) Navigator->SetRestrictedKey(0, *Key(Case.Restricted), 0, false);
    std::vector<int32_t> Seen;
    bool FoundChanges = false;
    if (Case.Backward) {
      for (Navigator->Last(FoundChanges); !Navigator->BoF(); Navigator->Prior(FoundChanges))
        Seen.push_back(Navigator->RowNumber());
    } else {
      for (Navigator->First(FoundChanges); !Navigator->EoF(); Navigator->Next(FoundChanges))
        Seen.push_back(Navigator->RowNumber());
    }
    EXPECT_FALSE(FoundChanges) << Case.Name;
    EXPECT_EQ(Seen, Case.Rows) << Case.Name;
  }
  Cursor->Range = false;
  // Between two steps a row ahead leaves the filters and another joins them.
  Filter(20, {2, 4, 6, 8});
  std::unique_ptr<TKVRCursorIndexNavigator> Navigator = IndexNavigator();
  bool FoundChanges = false;
  Navigator->First(FoundChanges);
  ASSERT_EQ(Navigator->RowNumber(), 2);
  Cursor->FilterBitmap().ClearBit(4, true);
  Cursor->FilterBitmap().SetBit(3);
  std::vector<int32_t> Seen;
  for (; !Navigator->EoF(); Navigator->Next(FoundChanges)) Seen.push_back(Navigator->RowNumber());
  EXPECT_EQ(Seen, (std::vector<int32_t>{2, 3, 6, 8}));
  for (Navigator->Prior(FoundChanges); !Navigator->BoF(); Navigator->Prior(FoundChanges)) {
    Seen.push_back(Navigator->RowNumber());
    if (Navigator->RowNumber() == 6) Cursor->FilterBitmap().ClearBit(3, true);
  }
  EXPECT_EQ(Seen, (std::vector<int32_t>{2, 3, 6, 8, 6, 2}));
}

// An index navigator on which the table seems to change at one step of a walk.
class TChangingNavigator : public TKVRCursorIndexNavigator {
 public:
  using TKVRCursorIndexNavigator::TKVRCursorIndexNavigator;
  bool Next(bool& FoundChanges) override {
    if (++Steps == ChangeAt) {
      FoundChanges = true;
      OnChange();
      return false;
    }
    return TKVRCursorIndexNavigator::Next(FoundChanges);
  }
  void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) override {
    ++Starts;
    TKVRCursorIndexNavigator::GotoSequenceNumber(NewSequenceNumber, FoundChanges);
  }
  int32_t Steps = 0;
  int32_t ChangeAt = 0;
  int32_t Starts = 0;
  std::function<void()> OnChange;
};

TEST_F(CursorNavigatorTest, ASequenceRangeMeetingAChangeIsWalkedAgainFromItsStart) {
  Filter(20, RowRange(1, 20));
  TChangingNavigator Navigator(*Cursor, *Cursor->TableManager().GetIndexManager(), 0);
  // Positions 3 to 8; the change comes after three rows were marked and takes row 4 out of the
  // filters, so the second walk counts row 9 in instead.
  Navigator.ChangeAt = 5;
  Navigator.OnChange = [&] { Cursor->FilterBitmap().ClearBit(4, true); };
  TKVRSparseBitmap Bitmap(true, true, 0);
  Bitmap.SetBitCount(20);
  std::unique_ptr<TKVRContainedIndexKeyValues> Start = Key(0), End = Key(0);
  BuildSequenceRange(Navigator, Bitmap, 3, 8, *Start, *End);
  EXPECT_EQ(Navigator.Starts, 2);
  EXPECT_EQ(BitsOf(Bitmap), (std::vector<int32_t>{3, 5, 6, 7, 8, 9}));
  EXPECT_EQ(Start->Items(0)->AsInteger(), 30);
  EXPECT_EQ(End->Items(0)->AsInteger(), 100) << "where the walk stopped";
  // A start past the last row selects nothing and clears both keys.
  BuildSequenceRange(Navigator, Bitmap, 30, 40, *Start, *End);
  EXPECT_TRUE(BitsOf(Bitmap).empty());
  EXPECT_TRUE(Start->Items(0)->Null());
}

}  // namespace
}  // namespace kvr::test
