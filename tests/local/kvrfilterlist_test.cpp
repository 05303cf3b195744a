// Filter lists of a local cursor: the order of evaluation, handles, validation, dependencies, the
// evaluation of a filter on the rows of the filters before it, the combination of bitmaps, the row
// upkeep, and the bounding range of several key ranges.
#include "engine/local/cursor/kvrfilterlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "tests/local/kvrcursorfilter_fixtures.h"

namespace kvr::test {
namespace {

// Drives TKVRLocalFilters with fake filters whose types, accepted rows and answer to "go on" are
// set by each test, over a cursor of 100 rows in which column A equals the row number. Filters
// enter a list by Add, get a handle and a place, are switched with SetActive, and fill their
// bitmaps through EvaluateFrom or Evaluate; Build then combines these bitmaps. Row numbers can
// therefore be read as values of A, and every expected row set follows by arithmetic. The last
// tests use real range filters instead. Filters refer to the cursor, so it has to outlive each
// list.
class FilterListTest : public ::testing::Test, public TFilterTableFixture {
 protected:
  void SetUp() override { Cursor = OpenWithRows(100, [](int32_t N) { return N; }); }
  std::unique_ptr<TFakeFilter> Fake(int32_t ExecutionType, int32_t OptimizeType,
                                    std::function<bool(int32_t)> Accept = [](int32_t) { return true; }) {
    return std::make_unique<TFakeFilter>(*Cursor, ExecutionType, OptimizeType, std::move(Accept));
  }
  static std::vector<int32_t> Handles(const TKVRLocalFilters& List) {
    std::vector<int32_t> Result;
    for (int32_t I = 0; I < List.Count(); ++I) Result.push_back(List.Filters(I).Handle());
    return Result;
  }

  std::unique_ptr<TFilterCursor> Cursor;
};

TEST_F(FilterListTest, FiltersStandByExecutionTypeAndBetterOptimisedFirst) {
  struct TKind {
    // Lower execution types stand first: 0 is a range, 1 an expression. Optimize types run from 0
    // (unoptimised) over 1 (partially) to 2 (optimised), and here the higher one goes first.
    int32_t ExecutionType, OptimizeType;
  };
  struct TCase {
    const char* Name;
    std::vector<TKind> Added;
    // False leaves the optimize type out of the ordering, but the execution type still counts: a
    // range added after an expression goes ahead of it either way.
    bool OptimizationOrder;
    // Handles are given in the order of Add, so {2, 1} means that the second filter added went to
    // the front. With {1, 2}, {1, 1}, {1, 0}, {1, 2} the fourth passes the second and third but
    // stays behind its equal, the first: {1, 4, 2, 3}.
    std::vector<int32_t> Order;  // handles in list order
  } const Cases[] = {
      {"optimised after unoptimised, in optimisation order", {{1, 0}, {1, 2}}, true, {2, 1}},
      {"optimised after unoptimised, as added", {{1, 0}, {1, 2}}, false, {1, 2}},
      {"optimised after partially optimised", {{1, 1}, {1, 2}}, true, {2, 1}},
      {"range after expression", {{1, 2}, {0, 2}}, true, {2, 1}},
      {"range after expression, as added", {{1, 0}, {0, 2}}, false, {2, 1}},
      {"range before expression", {{0, 2}, {1, 0}}, true, {1, 2}},
      {"equals keep their order", {{1, 2}, {1, 1}, {1, 0}, {1, 2}}, true, {1, 4, 2, 3}},
      {"every kind backwards", {{3, 2}, {2, 0}, {1, 0}, {0, 2}}, true, {4, 3, 2, 1}},
      {"optimisation stays within its kind", {{0, 2}, {1, 0}, {2, 0}, {1, 2}}, true, {1, 4, 2, 3}},
  };
  for (const TCase& Case : Cases) {
    // A new list for each case makes the handles start at 1 again, which the expected orders rely
    // on.
    TKVRLocalFilters List(*Cursor);
    for (const TKind& Kind : Case.Added) List.Add(Fake(Kind.ExecutionType, Kind.OptimizeType), Case.OptimizationOrder);
    EXPECT_EQ(Handles(List), Case.Order) << Case.Name;
  }
}

TEST_F(FilterListTest, HandlesStartAgainAtOneAfterTheLargestWithoutSharingOne) {
  TKVRLocalFilters List(*Cursor);
  List.Add(Fake(1, 0), true);
  List.Add(Fake(1, 0), true);
  // Moves the counter to one below the largest int32_t, so the next Add takes the last possible
  // handle and the one after it has to wrap round.
  List.SetLastHandle(2147483646);
  EXPECT_EQ(List.Add(Fake(1, 0), true).Handle(), 2147483647);
  // 1 and 2 are still held.
  EXPECT_EQ(List.Add(Fake(1, 0), true).Handle(), 3);
  // Frees handle 1 while 2, 3 and the largest stay held.
  List.Delete(*List.Find(1));
  // The wrap before left the counter low, so it is put at the top once more; this time the search
  // from 1 succeeds at once.
  List.SetLastHandle(2147483647);
  EXPECT_EQ(List.Add(Fake(1, 0), true).Handle(), 1);
  std::vector<int32_t> Held = Handles(List);
  // List order is of no interest here; sorted, the handles show both a missing and a doubled one.
  std::sort(Held.begin(), Held.end());
  EXPECT_EQ(Held, (std::vector<int32_t>{1, 2, 3, 2147483647}));
}

TEST_F(FilterListTest, ValidateFindsByHandleAndRefusesOneNoFilterHas) {
  TKVRLocalFilters List(*Cursor);
  List.Add(Fake(1, 0), true);
  TKVRLocalFilter& Second = List.Add(Fake(1, 2), true);
  TKVRLocalFilter& Found = List.Validate(Second.Handle());
  EXPECT_EQ(&Found, &Second);
  EXPECT_EQ(Found.Position(), 0) << "the optimised filter went first";
  // Copied before the deletion, because Second refers to the filter that the list is about to
  // drop.
  const int32_t Gone = Second.Handle();
  List.Delete(Second);
  // A handle that was valid until now, one below the first ever given, and one this list never
  // reached.
  for (int32_t Handle : {Gone, 0, 99}) {
    try {
      List.Validate(Handle);
      // Without this a Validate that returned normally would pass unnoticed. It does not end the
      // test, so the remaining handles are still tried.
      ADD_FAILURE() << "handle " << Handle << " was found";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), 1001);
      EXPECT_EQ(E.Message(), u"Kestrel Error #1001 A filter error occurred (Filter not found)");
    }
  }
}

// Dependencies is worked out by Validate from the filters behind the given one. First is never
// activated here, so its own state plays no part in the answer.
TEST_F(FilterListTest, AFilterDependsOnActiveLessOptimisedFiltersBehindIt) {
  struct TCase {
    const char* Name;
    int32_t BehindOptimizeType;
    bool BehindActive;
    bool Dependencies;
  } const Cases[] = {
      {"unoptimised, active", 0, true, true},  {"partially optimised, active", 1, true, true},
      {"optimised, active", 2, true, false},   {"unoptimised, inactive", 0, false, false},
  };
  for (const TCase& Case : Cases) {
    TKVRLocalFilters List(*Cursor);
    TKVRLocalFilter& First = List.Add(Fake(1, 2), true);
    // Added without optimisation order, so it stays behind First whatever its optimize type.
    TKVRLocalFilter& Behind = List.Add(Fake(1, Case.BehindOptimizeType), false);
    Behind.SetActive(Case.BehindActive);
    // Stale flags from before are worked out afresh.
    First.SetDependencies(!Case.Dependencies);
    EXPECT_EQ(List.Validate(First.Handle()).Dependencies(), Case.Dependencies) << Case.Name;
    EXPECT_FALSE(List.Validate(Behind.Handle()).Dependencies()) << Case.Name << ": nothing behind the last";
  }
}

// Evaluate intersects the bitmaps of the active filters in front and hands the result over as
// candidates with toAND. With no active filter in front it passes toNONE and the filter looks at
// all rows.
TEST_F(FilterListTest, AnUnoptimisedFilterIsEvaluatedOnTheRowsOfTheActiveFiltersBeforeIt) {
  struct TCase {
    const char* Name;
    bool EvenActive, ThirdsActive;
    TKVRTokenOperator Operator;
    std::vector<int32_t> Candidates;
  } const Cases[] = {
      {"both active", true, true, toAND, RowRange(6, 96, 6)},
      {"only the first", true, false, toAND, RowRange(2, 100, 2)},
      {"only the second", false, true, toAND, RowRange(3, 99, 3)},
      {"neither", false, false, toNONE, {}},
  };
  for (const TCase& Case : Cases) {
    TKVRLocalFilters List(*Cursor);
    TFakeFilter& Even = AddFake(List, Fake(1, 2, [](int32_t A) { return A % 2 == 0; }), true);
    TFakeFilter& Thirds = AddFake(List, Fake(1, 2, [](int32_t A) { return A % 3 == 0; }), true);
    // Being unoptimised, it lands at position 2, behind both others, so their rows can serve as
    // its candidates.
    TFakeFilter& Small = AddFake(List, Fake(1, 0, [](int32_t A) { return A < 50; }), true);
    for (TFakeFilter* Filter : {&Even, &Thirds, &Small}) Filter->SetActive(true);
    // Fills the bitmaps of Even and Thirds first; the single Evaluate below only reads them and
    // does not compute them again.
    EXPECT_TRUE(List.EvaluateFrom(0, 100, 0, false, false));
    Even.SetActive(Case.EvenActive);
    Thirds.SetActive(Case.ThirdsActive);
    EXPECT_TRUE(List.Evaluate(Small, 100, 0, true, false)) << Case.Name;
    // The pass over the whole list has already recorded one operator, so the last entry is the one
    // that belongs to this call.
    EXPECT_EQ(Small.Operators.back(), Case.Operator) << Case.Name;
    EXPECT_EQ(Small.Candidates, Case.Candidates) << Case.Name;
    std::vector<int32_t> Expected;
    // With both active the candidates 6, 12 ... 96 shrink to 6 ... 48; with neither, rows 1 to 49
    // remain of the full 100.
    const std::vector<int32_t> From = Case.Operator == toAND ? Case.Candidates : RowRange(1, 100);
    for (int32_t N : From)
      if (N < 50) Expected.push_back(N);
    EXPECT_EQ(BitsOf(Small.Bitmap()), Expected) << Case.Name;
    // Optimised filters compute their rows by themselves.
    EXPECT_EQ(Even.Operators.back(), toNONE);
  }
}

TEST_F(FilterListTest, EvaluateDoesNothingWithoutRowsOrWhileInactive) {
  TKVRLocalFilters List(*Cursor);
  TFakeFilter& Filter = AddFake(List, Fake(1, 0), true);
  Filter.SetActive(true);
  // Gives the bitmap a size of 10 and two rows, so that any clearing or resizing by the calls
  // below would show.
  SetBitsOf(Filter.Bitmap(), 10, {3, 4});
  EXPECT_TRUE(List.Evaluate(Filter, 0, 0, true, false));
  EXPECT_TRUE(Filter.Operators.empty());
  EXPECT_EQ(BitsOf(Filter.Bitmap()), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(Filter.Bitmap().BitCount(), 10);
  // Deactivating clears the bits but keeps the size of 10. The Evaluate that follows asks for 100
  // rows, so a size still at 10 proves that it returned before sizing.
  Filter.SetActive(false);
  EXPECT_TRUE(List.Evaluate(Filter, 100, 0, true, false));
  EXPECT_TRUE(Filter.Operators.empty());
  EXPECT_TRUE(BitsOf(Filter.Bitmap()).empty()) << "deactivating empties it";
  EXPECT_EQ(Filter.Bitmap().BitCount(), 10) << "an inactive filter is not sized";
}

// All four have the same types and keep the order of adding, so A, B, C and Off stand at positions
// 0 to 3.
TEST_F(FilterListTest, EvaluateFromSizesEveryActiveFilterAndStopsAtTheFirstCancel) {
  TKVRLocalFilters List(*Cursor);
  TFakeFilter& A = AddFake(List, Fake(1, 2), false);
  TFakeFilter& B = AddFake(List, Fake(1, 2), false);
  TFakeFilter& C = AddFake(List, Fake(1, 2), false);
  TFakeFilter& Off = AddFake(List, Fake(1, 2), false);
  for (TFakeFilter* Filter : {&A, &B, &C}) Filter->SetActive(true);
  // Makes the fake report a cancel from its evaluation, which EvaluateFrom must pass on as false.
  B.Continue = false;
  EXPECT_FALSE(List.EvaluateFrom(1, 100, 0, true, false));
  EXPECT_TRUE(A.Operators.empty()) << "before the start position";
  EXPECT_EQ(B.Operators.size(), 1u);
  EXPECT_TRUE(C.Operators.empty()) << "behind the cancelled one";
  // Sizing is done for the active filters before the evaluation starts, so a cancel leaves none of
  // them with an old size.
  EXPECT_EQ(C.Bitmap().BitCount(), 100) << "sized all the same";
  EXPECT_EQ(Off.Bitmap().BitCount(), 0);
  EXPECT_EQ(B.Forced, std::vector<bool>{true});
  // Position 4 is one past the last filter; an empty pass counts as completed, not as cancelled.
  EXPECT_TRUE(List.EvaluateFrom(4, 100, 0, true, false)) << "nothing to evaluate";
}

TEST_F(FilterListTest, BuildIntersectsTheActiveFiltersAndReportsWhatItFound) {
  TKVRRangeFilter Bound(*Cursor);
  struct TCase {
    const char* Name;
    // FoundActiveBefore is the value of FoundActive on entry. True tells Build that the bitmap
    // already holds the result of an earlier list and must be narrowed, not replaced.
    bool ExprActive, RangeActive, FoundActiveBefore;
    std::vector<int32_t> Bits;
    bool FoundExpr, FoundRange, FoundActive;
  } const Cases[] = {
      {"both", true, true, false, {4, 6}, true, true, true},
      {"expression only", true, false, false, {2, 4, 6, 8}, true, false, true},
      {"range only", false, true, false, {4, 5, 6}, false, true, true},
      {"none", false, false, false, {1, 2, 3}, false, false, false},
      {"chained onto an earlier list", true, false, true, {2}, true, false, true},
  };
  for (const TCase& Case : Cases) {
    TKVRLocalFilters List(*Cursor);
    TFakeFilter& Expr = AddFake(List, Fake(1, 2), true);
    TFakeFilter& Range = AddFake(List, Fake(0, 2), true);
    Expr.SetActive(Case.ExprActive);
    Range.SetActive(Case.RangeActive);
    // Set after SetActive, since deactivating would empty the bitmap. An inactive filter thus
    // still holds rows, and the case fails if Build uses them.
    SetBitsOf(Expr.Bitmap(), 10, {2, 4, 6, 8});
    SetBitsOf(Range.Bitmap(), 10, {4, 5, 6});
    TKVRSparseBitmap Bitmap(false, true, 0);
    // Rows 1 to 3 show what happened to the old content: replaced by {4, 6} when both filters are
    // active, kept when none is, and cut to {2} with the expression's {2, 4, 6, 8} when chained.
    SetBitsOf(Bitmap, 10, {1, 2, 3});
    bool FoundExpr = false, FoundRange = false, FoundActive = Case.FoundActiveBefore;
    List.Build(Bitmap, Bound, FoundExpr, FoundRange, FoundActive);
    EXPECT_EQ(BitsOf(Bitmap), Case.Bits) << Case.Name;
    EXPECT_EQ(Bitmap.BitCount(), 10) << Case.Name;
    EXPECT_EQ(FoundExpr, Case.FoundExpr) << Case.Name;
    EXPECT_EQ(FoundRange, Case.FoundRange) << Case.Name;
    EXPECT_EQ(FoundActive, Case.FoundActive) << Case.Name;
  }
}

// ValidateRow and DeleteRow keep the bitmaps current after a change to one row, so the filters
// need no new pass over the table.
TEST_F(FilterListTest, RowUpkeepTouchesOnlyThatRowInEachActiveFilter) {
  TKVRLocalFilters List(*Cursor);
  TFakeFilter& Even = AddFake(List, Fake(1, 2, [](int32_t A) { return A % 2 == 0; }), true);
  TFakeFilter& Off = AddFake(List, Fake(1, 2, [](int32_t A) { return A % 2 == 0; }), true);
  Even.SetActive(true);
  EXPECT_TRUE(List.EvaluateFrom(0, 100, 0, false, false));
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  struct TCase {
    int32_t Number, Amount;
    bool Set;
    // The cases run in order on one bitmap. Rows 3 and 4 change their bits within the size of 100;
    // rows 150 and 151 lie above it and make it grow, even though 151 is refused and its bit stays
    // clear.
    int32_t BitCount;
  } const Cases[] = {{3, 4, true, 100}, {4, 5, false, 100}, {150, 8, true, 150}, {151, 9, false, 151}};
  for (const TCase& Case : Cases) {
    Row->Values().Items(1)->SetAsInteger(Case.Amount);
    List.ValidateRow(Case.Number, Row->Values());
    EXPECT_EQ(Even.Bitmap().BitSet(Case.Number), Case.Set) << Case.Number;
    EXPECT_EQ(Even.Bitmap().BitCount(), Case.BitCount) << Case.Number;
    EXPECT_EQ(List.CheckRow(Row->Values()), Case.Set) << Case.Number;
  }
  EXPECT_TRUE(Even.Bitmap().BitSet(2)) << "other rows untouched";
  EXPECT_FALSE(Even.Bitmap().BitSet(5));
  List.DeleteRow(2);
  // Deleting a row above the current size of 151 also extends the bitmap, to 200.
  List.DeleteRow(200);
  EXPECT_FALSE(Even.Bitmap().BitSet(2));
  EXPECT_EQ(Even.Bitmap().BitCount(), 200);
  EXPECT_EQ(Even.Operators.size(), 1u) << "no evaluation over the table";
  EXPECT_EQ(Off.Bitmap().BitCount(), 0) << "inactive filters are left alone";
  // Only active filters judge a row.
  Row->Values().Items(1)->SetAsInteger(7);
  // The value 7 is odd and Even would refuse it; with no active filter left, CheckRow accepts any
  // row.
  Even.SetActive(false);
  EXPECT_TRUE(List.CheckRow(Row->Values()));
}

// The keys widen while the rows narrow: 10 to 40 and 30 to 60 give the key span 10 to 60, but only
// rows 30 to 40 lie in both. The span alone must therefore not be taken for the result.
TEST_F(FilterListTest, ABoundingRangeSpansItsRangesAndHoldsOnlyRowsInAll) {
  TKVRRangeFilter Lower(*Cursor), Upper(*Cursor), Bound(*Cursor), Idle(*Cursor);
  auto Set = [](TKVRRangeFilter& Filter, int32_t Start, int32_t End, std::vector<int32_t> Bits) {
    // Has to come first, because the key values are null until the filter is prepared for an
    // index.
    Filter.Prepare(0);
    Filter.StartKeyValues()->Items(0)->SetAsInteger(Start);
    Filter.EndKeyValues()->Items(0)->SetAsInteger(End);
    SetBitsOf(Filter.Bitmap(), 100, Bits);
    Filter.SetActive(true);
  };
  Set(Lower, 10, 40, RowRange(10, 40));
  Set(Upper, 30, 60, RowRange(30, 60));
  Set(Idle, 1, 99, RowRange(1, 99));
  // This empties Idle's bitmap but leaves its keys at 1 and 99. Were it taken as a part, the span
  // would become 1 to 99 and no row would remain.
  Idle.SetActive(false);
  struct TCase {
    const char* Name;
    std::vector<TKVRRangeFilter*> Parts;
    int32_t Start, End;
    std::vector<int32_t> Bits;
  } const Cases[] = {
      {"lower then upper", {&Lower, &Upper}, 10, 60, RowRange(30, 40)},
      {"upper then lower", {&Upper, &Lower}, 10, 60, RowRange(30, 40)},
      {"one", {&Upper}, 30, 60, RowRange(30, 60)},
      {"an inactive range is no part", {&Lower, &Idle}, 10, 40, RowRange(10, 40)},
  };
  for (const TCase& Case : Cases) {
    // Forgets the parts of the case before, so that the first Assign copies its range instead of
    // widening the old one; otherwise the case "one" would start at 10, not 30.
    Bound.SetActive(false);
    for (TKVRRangeFilter* Part : Case.Parts) Bound.Assign(*Part);
    EXPECT_TRUE(Bound.Assigned()) << Case.Name;
    EXPECT_EQ(Bound.StartKeyValues()->Items(0)->AsInteger(), Case.Start) << Case.Name;
    EXPECT_EQ(Bound.EndKeyValues()->Items(0)->AsInteger(), Case.End) << Case.Name;
    EXPECT_EQ(BitsOf(Bound.Bitmap()), Case.Bits) << Case.Name;
  }
  // Deactivating empties the bitmap and forgets the first assignment.
  Bound.SetActive(true);
  Bound.SetActive(false);
  EXPECT_FALSE(Bound.Assigned());
  EXPECT_TRUE(BitsOf(Bound.Bitmap()).empty());
  // The last case left the start key at 10. Widening would keep that smaller key, so a start of 30
  // proves that Upper was copied.
  Bound.Assign(Upper);
  EXPECT_EQ(Bound.StartKeyValues()->Items(0)->AsInteger(), 30) << "taken as a first range again";
  // Another kind of filter is no range.
  TFakeFilter Other(*Cursor, 1, 2, [](int32_t) { return true; });
  Other.SetActive(true);
  // Row 1 lies outside 30 to 60, so intersecting with it would empty Bound; unchanged rows show
  // that Assign passed the filter over.
  SetBitsOf(Other.Bitmap(), 100, {1});
  Bound.Assign(Other);
  EXPECT_EQ(BitsOf(Bound.Bitmap()), RowRange(30, 60));
}

TEST_F(FilterListTest, ARangeFilterStaysBoundToTheIndexItWasPreparedFor) {
  TKVRRangeFilter Filter(*Cursor);
  EXPECT_EQ(Filter.ExecutionType(), KVRFilterRange);
  EXPECT_EQ(Filter.OptimizeType(), 2);
  EXPECT_FALSE(Filter.Prepared());
  EXPECT_EQ(Filter.StartKeyValues(), nullptr);
  Filter.Prepare(0);
  Filter.StartKeyValues()->Items(0)->SetAsInteger(5);
  // Preparing for the same index must not build new key values, or the 5 set above would be lost.
  Filter.Prepare(0);
  EXPECT_EQ(Filter.StartKeyValues()->Items(0)->AsInteger(), 5) << "preparing again keeps the keys";
  // Drops the key values too: both getters return null from here until the next Prepare.
  Filter.Unprepare();
  EXPECT_FALSE(Filter.Prepared());
  EXPECT_EQ(Filter.EndKeyValues(), nullptr);
  // The constructors take just the cursor, so each class fixes its own types. Of the three range
  // kinds only the expression range counts as unoptimised.
  TKVRExprRangeFilter ExprRange(*Cursor);
  TKVRSeqRangeFilter SeqRange(*Cursor);
  EXPECT_EQ(ExprRange.ExecutionType(), KVRFilterExprRange);
  EXPECT_EQ(ExprRange.OptimizeType(), 0);
  EXPECT_EQ(SeqRange.ExecutionType(), KVRFilterSeqRange);
  EXPECT_EQ(SeqRange.OptimizeType(), 2);
}

}  // namespace
}  // namespace kvr::test
