// The local cursor's filters: layers and handles, activation, deactivation and dropping with the
// re-evaluation of dependent filters, the errors and their logging, the combined bitmap and row count,
// the upkeep after the cursor's own row changes, constrained edits, static cursors, sequence ranges
// and the layer of a view's reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/local/cursor/kvrfilterlist.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "tests/local/kvrcursorfilter_fixtures.h"

namespace kvr::test {
namespace {

class CursorFilterTest : public ::testing::Test, public TFilterTableFixture {
 protected:
  // Cursor over Count rows; row n has Amount n.
  void WithRows(int32_t Count) { Cursor = OpenWithRows(Count, [](int32_t N) { return N; }); }
  // A filter keeping the rows whose Amount Accept takes, added to the top layer's user list.
  TFakeFilter& UserFilter(int32_t OptimizeType, std::function<bool(int32_t)> Accept) {
    return AddFake(Cursor->TopFilterLayer().UserFilters,
                   std::make_unique<TFakeFilter>(*Cursor, KVRFilterExpression, OptimizeType, std::move(Accept)), true);
  }
  TFakeFilter& QueryFilter(int32_t OptimizeType, std::function<bool(int32_t)> Accept) {
    return AddFake(Cursor->TopFilterLayer().QueryFilters,
                   std::make_unique<TFakeFilter>(*Cursor, KVRFilterExpression, OptimizeType, std::move(Accept)), true);
  }
  // The error a call raises: its code and whole message.
  template <class F>
  static std::pair<int32_t, std::u16string> Raised(F&& Call) {
    try {
      Call();
    } catch (const EKVRException& E) {
      return {E.ErrorCode(), E.Message()};
    }
    return {0, u""};
  }
  std::unique_ptr<TKVRCursorRow> RowWithAmount(int32_t Amount) {
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    Cursor->InitializeRow(*Row);
    Row->Values().Items(1)->SetAsInteger(Amount);
    return Row;
  }
  std::unique_ptr<TKVRCursorRow> CurrentRow() {
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    Cursor->GetCurrentRow(*Row, false);
    return Row;
  }

  std::unique_ptr<TFilterCursor> Cursor;
};

TEST_F(CursorFilterTest, EveryLayerStartsWithItsRangeFilterUnderHandleOne) {
  WithRows(10);
  ASSERT_EQ(Cursor->FilterLayerCount(), 1);
  // Held across the pushes: a layer's lists stay where they are while layers are added above it.
  TKVRLocalFilters& BottomUser = Cursor->TopFilterLayer().UserFilters;
  TKVRLocalFilters& BottomQuery = Cursor->TopFilterLayer().QueryFilters;
  for (int32_t Layer = 0; Layer < 2; ++Layer) {
    TKVRFilterLayer& Top = Cursor->TopFilterLayer();
    ASSERT_EQ(Top.UserFilters.Count(), 1);
    EXPECT_EQ(&Top.UserFilters.Filters(0), Top.RangeFilter);
    EXPECT_EQ(Top.RangeFilter->Handle(), 1);
    EXPECT_FALSE(Top.RangeFilter->Active());
    EXPECT_EQ(Top.QueryFilters.Count(), 0);
    EXPECT_EQ(UserFilter(0, [](int32_t) { return true; }).Handle(), 2) << "layer " << Layer;
    EXPECT_EQ(QueryFilter(0, [](int32_t) { return true; }).Handle(), 1) << "layer " << Layer;
    Cursor->PushQueryFilters();
  }
  EXPECT_EQ(Cursor->FilterLayerCount(), 3);
  EXPECT_NE(Cursor->FilterLayers(0).RangeFilter, Cursor->FilterLayers(1).RangeFilter);
  for (int32_t Layer = 0; Layer < 3; ++Layer) {
    const TKVRFilterLayer& Each = Cursor->FilterLayers(Layer);
    const int32_t Added = Layer < 2 ? 1 : 0;
    EXPECT_EQ(Each.UserFilters.Count(), 1 + Added) << "layer " << Layer;
    EXPECT_EQ(Each.QueryFilters.Count(), Added) << "layer " << Layer;
    EXPECT_EQ(Each.UserFilters.Find(1), Each.RangeFilter) << "layer " << Layer;
  }
  EXPECT_EQ(&Cursor->FilterLayers(0).UserFilters, &BottomUser);
  EXPECT_EQ(&Cursor->FilterLayers(0).QueryFilters, &BottomQuery);
  EXPECT_EQ(&BottomUser.Filters(0), Cursor->FilterLayers(0).RangeFilter);
  EXPECT_EQ(BottomQuery.Filters(0).Handle(), 1);
}

TEST_F(CursorFilterTest, CreatingChangesNothingAndActivatingFiltersTheRows) {
  WithRows(10);
  TFakeFilter& Even = UserFilter(2, [](int32_t A) { return A % 2 == 0; });
  EXPECT_FALSE(Cursor->FiltersInEffect());
  EXPECT_EQ(Cursor->RowCount(), 10);
  EXPECT_TRUE(Even.Operators.empty()) << "a new filter is not evaluated";
  Cursor->ActivateFilter(Even.Handle());
  EXPECT_TRUE(Cursor->FiltersInEffect());
  EXPECT_EQ(Cursor->RowCount(), 5);
  EXPECT_EQ(Cursor->TotalRowCount(), 10);
  EXPECT_EQ(Walk(*Cursor), (std::vector<int32_t>{2, 4, 6, 8, 10}));
  EXPECT_GE(Cursor->FilterExecutionTime(), 0.0);
  // Deactivating the only active filter shows every row again.
  Cursor->DeactivateFilter(Even.Handle());
  EXPECT_FALSE(Cursor->FiltersInEffect());
  EXPECT_EQ(Cursor->RowCount(), 10);
  EXPECT_EQ(Walk(*Cursor).size(), 10u);
  // Deactivating an inactive filter only rebuilds and re-positions.
  const size_t Evaluations = Even.Operators.size();
  Cursor->DeactivateFilter(Even.Handle());
  EXPECT_EQ(Even.Operators.size(), Evaluations);
  EXPECT_FALSE(Cursor->FiltersInEffect());
  EXPECT_TRUE(Database.Logged.empty());
}

TEST_F(CursorFilterTest, ActivatingOnAnEmptyTableEvaluatesNothing) {
  WithRows(0);
  TFakeFilter& Any = UserFilter(0, [](int32_t) { return true; });
  Cursor->ActivateFilter(Any.Handle());
  EXPECT_TRUE(Any.Operators.empty());
  EXPECT_TRUE(Cursor->FiltersInEffect());
  EXPECT_EQ(Cursor->RowCount(), 0);
  Cursor->First();
  EXPECT_TRUE(Cursor->BoF() && Cursor->EoF());
  EXPECT_EQ(Cursor->RowNumber(), 0);
}

TEST_F(CursorFilterTest, FailuresAreLoggedOnceUnderTheirCodeAndNestedInAFilterError) {
  WithRows(5);
  const std::u16string Nested =
      u"Kestrel Error #1001 A filter error occurred (Kestrel Error #1001 A filter error occurred (Filter not found))";
  struct TCase {
    const char* Name;
    std::function<void(TKVRLocalCursor&)> Call;
    int32_t Code;
  } const Cases[] = {
      {"drop", [](TKVRLocalCursor& C) { C.DropFilter(7); }, 223},
      {"activate", [](TKVRLocalCursor& C) { C.ActivateFilter(7); }, 224},
      {"deactivate", [](TKVRLocalCursor& C) { C.DeactivateFilter(7); }, 225},
      {"drop the range filter", [](TKVRLocalCursor& C) { C.DropFilter(1); }, 223},
  };
  for (const TCase& Case : Cases) {
    Database.Logged.clear();
    const auto [Code, Message] = Raised([&] { Case.Call(*Cursor); });
    EXPECT_EQ(Code, 1001) << Case.Name;
    EXPECT_EQ(Message, Nested) << Case.Name;
    EXPECT_EQ(Database.Logged, std::vector<int32_t>{Case.Code}) << Case.Name;
    EXPECT_FALSE(Table->LockState().Contains(lsReadLocked)) << Case.Name;
  }
  // The range filter stays for the layer's life.
  TKVRFilterLayer& Layer = Cursor->TopFilterLayer();
  EXPECT_EQ(Layer.UserFilters.Find(1), Layer.RangeFilter);
  // Query filter failures pass on as they are.
  Database.Logged.clear();
  EXPECT_EQ(Raised([&] { Cursor->DropQueryFilter(3); }).second,
            u"Kestrel Error #1001 A filter error occurred (Filter not found)");
  EXPECT_EQ(Raised([&] { Cursor->ActivateQueryFilter(3, false); }).first, 1001);
  EXPECT_EQ(Database.Logged, (std::vector<int32_t>{223, 224}));
}

TEST_F(CursorFilterTest, OnlyTheFiltersComputedOnAChangedFilterAreEvaluatedAgain) {
  WithRows(100);
  TFakeFilter& Even = UserFilter(2, [](int32_t A) { return A % 2 == 0; });
  TFakeFilter& Thirds = UserFilter(2, [](int32_t A) { return A % 3 == 0; });
  TFakeFilter& Small = UserFilter(0, [](int32_t A) { return A < 50; });
  for (TFakeFilter* Filter : {&Even, &Thirds, &Small}) Cursor->ActivateFilter(Filter->Handle());
  EXPECT_EQ(Cursor->RowCount(), 8);  // 6, 12, ..., 48
  ASSERT_EQ(Small.Operators.size(), 1u);
  EXPECT_EQ(Small.Candidates.size(), 16u) << "evaluated on the rows of the two before it";
  // Even has a dependant: Small is evaluated again, forced, on what Thirds alone lets through.
  Cursor->DeactivateFilter(Even.Handle());
  ASSERT_EQ(Small.Operators.size(), 2u);
  EXPECT_TRUE(Small.Forced.back());
  EXPECT_EQ(Small.Candidates.size(), 33u);
  EXPECT_EQ(Cursor->RowCount(), 16);
  // Thirds too: with nothing active before it Small is evaluated on every row.
  Cursor->DeactivateFilter(Thirds.Handle());
  ASSERT_EQ(Small.Operators.size(), 3u);
  EXPECT_EQ(Small.Operators.back(), toNONE);
  EXPECT_EQ(Cursor->RowCount(), 49);
  // Activating Even again re-evaluates Small behind it.
  Cursor->ActivateFilter(Even.Handle());
  EXPECT_EQ(Small.Operators.size(), 4u);
  EXPECT_EQ(Cursor->RowCount(), 24);
  // Small has no dependants; dropping it evaluates nothing.
  const size_t EvenBefore = Even.Operators.size();
  Cursor->DropFilter(Small.Handle());
  EXPECT_EQ(Even.Operators.size(), EvenBefore);
  EXPECT_EQ(Cursor->RowCount(), 50);
  // Dropping a filter with a dependant evaluates the dependant.
  TFakeFilter& Tail = UserFilter(1, [](int32_t A) { return A > 90; });
  Cursor->ActivateFilter(Tail.Handle());
  EXPECT_EQ(Cursor->RowCount(), 5);
  const size_t TailBefore = Tail.Operators.size();
  Cursor->DropFilter(Even.Handle());
  EXPECT_EQ(Tail.Operators.size(), TailBefore + 1);
  EXPECT_EQ(Tail.Operators.back(), toNONE);
  EXPECT_EQ(Cursor->RowCount(), 10);
  EXPECT_TRUE(Database.Logged.empty());
}

TEST_F(CursorFilterTest, TheCursorsOwnRowChangesTouchOneBitAndEvaluateNothing) {
  WithRows(20);
  TFakeFilter& Even = UserFilter(2, [](int32_t A) { return A % 2 == 0; });
  Cursor->ActivateFilter(Even.Handle());
  const size_t Evaluations = Even.Operators.size();
  // A stale bit no evaluation would keep: it survives every change of another row.
  Even.Bitmap().SetBit(3);
  Cursor->BuildFilterBitmap();
  ASSERT_EQ(Cursor->RowCount(), 11);

  std::unique_ptr<TKVRCursorRow> Kept = RowWithAmount(40);
  ASSERT_TRUE(Cursor->Insert(*Kept));
  EXPECT_EQ(Kept->Number(), 21);
  EXPECT_TRUE(Cursor->RowInFilter(21)) << "a row beyond the old bit count extends it";
  EXPECT_EQ(Even.Bitmap().BitCount(), 21);
  std::unique_ptr<TKVRCursorRow> Dropped = RowWithAmount(41);
  ASSERT_TRUE(Cursor->Insert(*Dropped));
  EXPECT_FALSE(Cursor->RowInFilter(22));
  EXPECT_EQ(Cursor->RowCount(), 12);

  Cursor->SetRowNumber(4);
  std::unique_ptr<TKVRCursorRow> Row = CurrentRow();
  Row->Values().Items(1)->SetAsInteger(5);
  ASSERT_TRUE(Cursor->Update(*Row));
  EXPECT_FALSE(Cursor->RowInFilter(4)) << "updated out of the filter";
  Cursor->SetRowNumber(6);
  Row = CurrentRow();
  ASSERT_TRUE(Cursor->Delete(*Row));
  EXPECT_FALSE(Cursor->RowInFilter(6));
  EXPECT_FALSE(Even.Bitmap().BitSet(6));
  EXPECT_EQ(Cursor->RowCount(), 10);

  EXPECT_EQ(Even.Operators.size(), Evaluations) << "nothing evaluated over the table";
  EXPECT_TRUE(Cursor->RowInFilter(3)) << "the stale bit shows that no evaluation ran";
  std::vector<int32_t> Expected{2, 3, 8, 10, 12, 14, 16, 18, 20, 21};
  EXPECT_EQ(Walk(*Cursor), Expected);
}

TEST_F(CursorFilterTest, AConstrainedCursorRefusesRowsOutsideItsFilters) {
  WithRows(10);
  TFakeFilter& Even = UserFilter(2, [](int32_t A) { return A % 2 == 0; });
  Cursor->ActivateFilter(Even.Handle());
  Cursor->SetConstrained(true);
  std::unique_ptr<TKVRCursorRow> Outside = RowWithAmount(7);
  EXPECT_EQ(Raised([&] { Cursor->Insert(*Outside); }),
            std::make_pair(1009, std::u16string(u"Kestrel Error #1009 The cursor is constrained and this row violates "
                                                u"the current cursor constraint condition(s)")));
  EXPECT_EQ(Cursor->TotalRowCount(), 10) << "nothing stored";
  Cursor->SetRowNumber(2);
  std::unique_ptr<TKVRCursorRow> Row = CurrentRow();
  Row->Values().Items(1)->SetAsInteger(3);
  EXPECT_EQ(Raised([&] { Cursor->Update(*Row); }).first, 1009);
  std::unique_ptr<TKVRCursorRow> Inside = RowWithAmount(12);
  EXPECT_TRUE(Cursor->Insert(*Inside));
  EXPECT_EQ(Cursor->RowCount(), 6);
  // Without the flag the filters do not judge edits.
  Cursor->SetConstrained(false);
  EXPECT_TRUE(Cursor->Insert(*Outside));
  EXPECT_EQ(Cursor->TotalRowCount(), 12);
}

TEST_F(CursorFilterTest, AStaticCursorKeepsItsRowsUntilItIsNoLongerStatic) {
  WithRows(10);
  Cursor->SetStatic(true);
  EXPECT_TRUE(Cursor->FiltersInEffect());
  EXPECT_EQ(Cursor->RowCount(), 10);
  // Another writer adds a row: the static cursor does not see it.
  StoreRow(dynamic_cast<TKVRTableManager&>(Cursor->TableManager()),
           [](TKVRRowValues& Values) { Values.Items(1)->SetAsInteger(11); });
  EXPECT_EQ(Walk(*Cursor), RowRange(1, 10));
  EXPECT_EQ(Cursor->RowCount(), 10);
  // A deleted row keeps its bit.
  Cursor->SetRowNumber(5);
  std::unique_ptr<TKVRCursorRow> Row = CurrentRow();
  ASSERT_TRUE(Cursor->Delete(*Row));
  EXPECT_TRUE(Cursor->RowInFilter(5));
  EXPECT_EQ(Cursor->RowCount(), 10);
  // No longer static: the next step finds the table changed and shows it as it is.
  Cursor->SetStatic(false);
  EXPECT_FALSE(Cursor->FiltersInEffect());
  EXPECT_EQ(Cursor->RowCount(), 10);
  std::vector<int32_t> All = Walk(*Cursor);
  EXPECT_NE(std::find(All.begin(), All.end(), 11), All.end());
}

TEST_F(CursorFilterTest, AStaticFilteredCursorCatchesUpOnceNoLongerStatic) {
  WithRows(10);
  TFakeFilter& Even = UserFilter(2, [](int32_t A) { return A % 2 == 0; });
  Cursor->ActivateFilter(Even.Handle());
  Cursor->SetStatic(true);
  StoreRow(dynamic_cast<TKVRTableManager&>(Cursor->TableManager()),
           [](TKVRRowValues& Values) { Values.Items(1)->SetAsInteger(12); });
  Cursor->SetRowNumber(4);
  std::unique_ptr<TKVRCursorRow> Row = CurrentRow();
  ASSERT_TRUE(Cursor->Delete(*Row));
  EXPECT_EQ(Walk(*Cursor), (std::vector<int32_t>{2, 4, 6, 8, 10}));
  Cursor->SetStatic(false);
  EXPECT_EQ(Walk(*Cursor), (std::vector<int32_t>{2, 6, 8, 10, 11}));
  EXPECT_EQ(Cursor->RowCount(), 5);
}

TEST_F(CursorFilterTest, ALayerMakesItsDerivedRangesOnlyWhenACombinationNeedsThem) {
  Cursor = OpenWithRows(200, [](int32_t N) { return 201 - N; });
  Cursor->UseIndex(0);
  TKVRFilterLayer& Layer = Cursor->TopFilterLayer();
  EXPECT_EQ(Layer.MadeBoundRangeFilter(), nullptr);
  EXPECT_FALSE(Layer.BoundRangeActive() || Layer.ExprRangeActive() || Layer.SeqRangeActive());
  // One row in 200 passes: the expression range spans it and the bound follows.
  TFakeFilter& One = UserFilter(2, [](int32_t A) { return A == 150; });
  Cursor->ActivateFilter(One.Handle());
  EXPECT_EQ(Walk(*Cursor), (std::vector<int32_t>{51}));
  EXPECT_TRUE(Layer.ExprRangeActive());
  ASSERT_NE(Layer.MadeBoundRangeFilter(), nullptr);
  EXPECT_TRUE(Layer.BoundRangeActive());
  EXPECT_FALSE(Layer.SeqRangeActive()) << "no sequence range asked for";
  // Dropping the filter leaves the made ranges inactive, and a later sequence range still counts.
  Cursor->DeactivateFilter(One.Handle());
  EXPECT_FALSE(Layer.BoundRangeActive() || Layer.ExprRangeActive());
  EXPECT_EQ(Cursor->RowCount(), 200);
  Layer.SeqRange = true;
  Layer.SeqRangeFilter().SetStartSequenceNumber(1);
  Layer.SeqRangeFilter().SetEndSequenceNumber(3);
  Cursor->SetActiveFilters(true);
  Cursor->SetFilterBitCount();
  Cursor->BuildFilterBitmap();
  EXPECT_EQ(BitsOf(Cursor->FilterBitmap()), RowRange(198, 200));
  EXPECT_TRUE(Layer.SeqRangeActive() && Layer.BoundRangeActive());
}

TEST_F(CursorFilterTest, ASequenceRangeCountsPositionsBeforeTheUserFiltersApply) {
  // Row n has Amount 1001 - n: index order runs against physical order.
  Cursor = OpenWithRows(1000, [](int32_t N) { return 1001 - N; });
  Cursor->UseIndex(0);
  TKVRFilterLayer& Layer = Cursor->TopFilterLayer();
  Layer.SeqRange = true;
  Layer.SeqRangeFilter().SetStartSequenceNumber(1);
  Layer.SeqRangeFilter().SetEndSequenceNumber(10);
  Cursor->SetActiveFilters(true);
  Cursor->SetFilterBitCount();
  Cursor->BuildFilterBitmap();
  EXPECT_EQ(Cursor->RowCount(), 10);
  EXPECT_EQ(BitsOf(Cursor->FilterBitmap()), RowRange(991, 1000));
  EXPECT_TRUE(Layer.BoundRangeFilter().Active());
  EXPECT_EQ(Layer.SeqRangeFilter().StartKeyValues()->Items(0)->AsInteger(), 1);
  // A user filter rejecting the third position leaves nine rows, not the positions 1 to 11.
  TFakeFilter& NotThree = UserFilter(2, [](int32_t A) { return A != 3; });
  Cursor->ActivateFilter(NotThree.Handle());
  EXPECT_EQ(Cursor->RowCount(), 9);
  std::vector<int32_t> Expected = RowRange(991, 1000);
  Expected.erase(std::find(Expected.begin(), Expected.end(), 998));
  EXPECT_EQ(Walk(*Cursor), Expected);
  Cursor->DeactivateFilter(NotThree.Handle());
  EXPECT_EQ(Cursor->RowCount(), 10) << "the range alone";
  // The range cancelled: its filter, left active by the last combination, keeps nothing in effect.
  Layer.SeqRange = false;
  Cursor->UpdateActiveFilters();
  EXPECT_FALSE(Cursor->FiltersInEffect());
  Cursor->BuildFilterBitmap();
  EXPECT_EQ(Cursor->RowCount(), 1000);
}

TEST_F(CursorFilterTest, AReaderOfAViewFiltersInTheLayerAboveTheViewsConditions) {
  WithRows(30);
  // The view's condition: a query filter of layer 0.
  TFakeFilter& ViewCondition = QueryFilter(2, [](int32_t A) { return A > 10; });
  Cursor->ActivateQueryFilter(ViewCondition.Handle(), false);
  Cursor->PushQueryFilters();
  // The reader's filter lives in the new top layer.
  TFakeFilter& Reader = UserFilter(2, [](int32_t A) { return A % 5 == 0; });
  EXPECT_EQ(Reader.Handle(), 2);
  EXPECT_EQ(Cursor->FilterLayers(0).UserFilters.Count(), 1);
  Cursor->ActivateFilter(Reader.Handle());
  EXPECT_EQ(Walk(*Cursor), (std::vector<int32_t>{15, 20, 25, 30}));
  EXPECT_EQ(Cursor->RowCount(), 4);
  struct {
    int32_t Amount;
    bool Passes;
  } const Cases[] = {{25, true}, {5, false}, {12, false}};
  for (const auto& Case : Cases) EXPECT_EQ(Cursor->RowPassesFilters(RowWithAmount(Case.Amount)->Values()), Case.Passes) << Case.Amount;
  // The reader's handles do not reach the view's layer.
  EXPECT_EQ(Raised([&] { Cursor->DeactivateFilter(ViewCondition.Handle() + 5); }).first, 1001);
  Cursor->DeactivateFilter(Reader.Handle());
  EXPECT_TRUE(Cursor->FiltersInEffect()) << "the view's condition stays";
  EXPECT_EQ(Cursor->RowCount(), 20);
}

TEST_F(CursorFilterTest, ActivatingAQueryFilterAgainEvaluatesItAndACancelStopsTheDependants) {
  WithRows(20);
  TFakeFilter& First = QueryFilter(2, [](int32_t A) { return A > 5; });
  TFakeFilter& Behind = QueryFilter(0, [](int32_t A) { return A < 15; });
  EXPECT_TRUE(Cursor->ActivateQueryFilter(First.Handle(), true));
  EXPECT_TRUE(Cursor->ActivateQueryFilter(Behind.Handle(), true));
  EXPECT_EQ(Cursor->RowCount(), 9);
  EXPECT_TRUE(Cursor->ActivateQueryFilter(First.Handle(), false));
  EXPECT_EQ(First.Operators.size(), 2u) << "evaluated again";
  EXPECT_FALSE(First.Forced.back());
  EXPECT_EQ(Behind.Operators.size(), 2u) << "its dependant too";
  EXPECT_TRUE(Behind.Forced.back());
  First.Continue = false;
  First.Accept = [](int32_t A) { return A > 10; };
  EXPECT_FALSE(Cursor->ActivateQueryFilter(First.Handle(), true));
  EXPECT_EQ(Behind.Operators.size(), 2u) << "a cancel stops the dependants";
  EXPECT_EQ(Cursor->RowCount(), 4) << "the bitmap is rebuilt from the bitmaps as they stand";
  EXPECT_TRUE(Cursor->DropQueryFilter(First.Handle()));
  EXPECT_EQ(Cursor->TopFilterLayer().QueryFilters.Count(), 1);
}

TEST_F(CursorFilterTest, DroppingAQueryFilterAfterTheTableChangedBringsOnlyTheOthersUpToDate) {
  WithRows(20);
  // The dropped filter is freed with its records: its rows asked are counted out here.
  int32_t SmallRowsAsked = 0;
  TFakeFilter& Small = QueryFilter(2, [&SmallRowsAsked](int32_t A) {
    ++SmallRowsAsked;
    return A < 15;
  });
  TFakeFilter& Even = QueryFilter(0, [](int32_t A) { return A % 2 == 0; });
  EXPECT_TRUE(Cursor->ActivateQueryFilter(Small.Handle(), true));
  EXPECT_TRUE(Cursor->ActivateQueryFilter(Even.Handle(), true));
  EXPECT_EQ(Cursor->RowCount(), 7);
  // Rows 21 and 22 come through the table, not through the cursor.
  auto& Table = dynamic_cast<TKVRTableManager&>(Cursor->TableManager());
  for (int32_t Amount : {12, 30}) StoreRow(Table, [Amount](TKVRRowValues& Values) { Values.Items(1)->SetAsInteger(Amount); });
  const int32_t SmallBefore = SmallRowsAsked;
  ASSERT_GT(SmallBefore, 0);
  const size_t EvenBefore = Even.Operators.size();
  EXPECT_TRUE(Cursor->DropQueryFilter(Small.Handle()));
  EXPECT_EQ(SmallRowsAsked, SmallBefore) << "the dropped filter is not evaluated over the changed table";
  ASSERT_EQ(Even.Operators.size(), EvenBefore + 1);
  EXPECT_EQ(Even.Operators.back(), toNONE) << "over every row, nothing before it being active";
  EXPECT_TRUE(Even.Forced.back());
  EXPECT_EQ(Walk(*Cursor), (std::vector<int32_t>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 21, 22}));
  EXPECT_EQ(Cursor->RowCount(), 12);
  EXPECT_EQ(Cursor->TopFilterLayer().QueryFilters.Count(), 1);
  // Dropping the last one leaves every row.
  StoreRow(Table, [](TKVRRowValues& Values) { Values.Items(1)->SetAsInteger(7); });
  EXPECT_TRUE(Cursor->DropQueryFilter(Even.Handle()));
  EXPECT_FALSE(Cursor->FiltersInEffect());
  EXPECT_EQ(Cursor->RowCount(), 23);
  EXPECT_EQ(Walk(*Cursor).size(), 23u);
}

}  // namespace
}  // namespace kvr::test
