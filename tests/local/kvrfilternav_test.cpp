// The filter navigators over a real table: live-row bitmaps with deleted rows, the bitmap's BitCount
// as the limit of every walk, count estimates against the true counts of a one-page index in both
// directions, MIN and MAX from the index ends, the literal prefix of LIKE patterns, and the pacing
// that gives the table's read lock back during a long row scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

#include "engine/local/session/kvrsession.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrcontained.h"
#include "tests/local/kvrfilter_fixtures.h"

namespace kvr::test {
namespace {

class FilterNavigatorTest : public ::testing::TestWithParam<bool> {
 protected:
  // T (A INTEGER, S VARCHAR(3)) indexed on A in the direction of the parameter, one row per value of
  // Values (nullopt: NULL).
  TKVRLocalCursor& Make(const std::vector<std::optional<int32_t>>& Values) {
    Table = Db.CreateTable(u"T", {{u"A", dtInteger}, {u"S", dtCharacter, 3}},
                           {{u"ByA", itIndex, {u"A"}, {GetParam()}}, {u"ByS", itIndex, {u"S"}, {GetParam()}}});
    TKVRTableManager& Manager = Db.OpenManager(Table);
    for (const std::optional<int32_t>& V : Values)
      TFilterDatabase::Insert(Manager, [&](TKVRRowValues& Row) {
        if (V) Row.Items(1)->SetAsInteger(*V);
        Row.Items(2)->SetAsString(u"abc");
      });
    Manager.Close(false, true, true);
    return Db.OpenCursor(Table);
  }
  void DeleteRows(std::initializer_list<int32_t> Numbers) {
    TKVRTableManager& Manager = Db.OpenManager(Table);
    for (int32_t Number : Numbers) TFilterDatabase::Delete(Manager, Number);
    Manager.Close(false, true, true);
  }
  // A FUNCREF token MIN(A) or MAX(A) over the column A of Filter's expression.
  static std::unique_ptr<TKVRExprToken> Extreme(TKVRExprFilter& Filter, TKVRTokenOperator Operator) {
    auto Token = std::make_unique<TKVRExprToken>();
    Token->SetTokenType(ttFUNCREF);
    Token->SetTokenOperator(Operator);
    TKVRExprToken* Column = Filter.Expr().Tokens()->LeftToken();
    Token->AddArgument(Column->CloneTree());
    return Token;
  }

  TFilterDatabase Db;
  TKVRBaseTable* Table = nullptr;
};

TEST_P(FilterNavigatorTest, LiveRowBitmapsLeaveOutDeletedRows) {
  TKVRLocalCursor& Cursor = Make({1, 2, 3, 4, 5, 6, 7, 8});
  DeleteRows({3, 5});
  auto Filter = Db.MakeFilter(Cursor, u"A > 0");
  TKVRVirtualTableManager& Manager = Cursor.TableManager();
  Manager.CheckForChanges(false);
  TKVRSparseBitmap Bitmap(true, true, 0);
  Bitmap.SetBitCount(8);
  ASSERT_TRUE(Filter->GetRowsetNavigator().BuildNonDeletedBitmap(Bitmap, toNONE, true));
  EXPECT_EQ(TFilterDatabase::Rows(Bitmap), (std::set<int32_t>{1, 2, 4, 6, 7, 8}));
  // Over candidates only the deleted rows go; other clear bits stay clear.
  Bitmap.SetBits();
  Bitmap.ClearBit(7, true);
  ASSERT_TRUE(Filter->GetRowsetNavigator().BuildNonDeletedBitmap(Bitmap, toAND, true));
  EXPECT_EQ(TFilterDatabase::Rows(Bitmap), (std::set<int32_t>{1, 2, 4, 6, 8}));
  // Every row is in every index: the index gives the same live rows.
  Bitmap.ClearBits();
  ASSERT_TRUE(Filter->GetIndexNavigator(0).BuildNonDeletedBitmap(Bitmap, true));
  EXPECT_EQ(TFilterDatabase::Rows(Bitmap), (std::set<int32_t>{1, 2, 4, 6, 7, 8}));
  // No walk marks a row above the bitmap's BitCount.
  Bitmap.SetBitCount(6);
  ASSERT_TRUE(Filter->GetRowsetNavigator().BuildNonDeletedBitmap(Bitmap, toNONE, true));
  EXPECT_EQ(TFilterDatabase::Rows(Bitmap), (std::set<int32_t>{1, 2, 4, 6}));
  ASSERT_TRUE(Filter->GetIndexNavigator(0).BuildNonDeletedBitmap(Bitmap, true));
  EXPECT_EQ(TFilterDatabase::Rows(Bitmap), (std::set<int32_t>{1, 2, 4, 6}));
  Manager.UnlockObject(ltRead);
  Filter->Bitmap().SetBitCount(5);
  ASSERT_TRUE(TFilterDatabase::Update(*Filter));
  EXPECT_EQ(TFilterDatabase::Rows(Filter->Bitmap()), (std::set<int32_t>{1, 2, 4}));
  auto Scan = Db.MakeFilter(Cursor, u"A + 0 > 0");
  Scan->Bitmap().SetBitCount(5);
  ASSERT_TRUE(TFilterDatabase::Update(*Scan));
  EXPECT_EQ(TFilterDatabase::Rows(Scan->Bitmap()), (std::set<int32_t>{1, 2, 4}));
}

TEST_P(FilterNavigatorTest, EstimatesCombineTheIndexPositionsOfTheSearchKeys) {
  TKVRLocalCursor& Cursor = Make({3, 1, std::nullopt, 2, 3, 5, 2, 7, std::nullopt, 4, 3, 6});
  const bool Desc = GetParam();
  auto Probe = Db.MakeFilter(Cursor, u"A = 1");
  TKVRFilterIndexNavigator& Navigator = Probe->GetIndexNavigator(0);
  // The index positions before V (R), before the first key after V (N), and of the last entry (L);
  // nullopt stands for NULL.
  auto Position = [&](std::optional<int32_t> V, bool Next) {
    TKVRContainedValue Value(csUnicode);
    Value.SetDataType(dtInteger);
    if (V) Value.SetAsInteger(*V);
    TKVRIndexKeyValues Key(csUnicode, Navigator.Index());
    Key.Add(&Value);
    bool FoundChanges = false;
    Navigator.IndexManager().SetIndexNumber(0);
    const int64_t Result = Next ? Navigator.GetNextRowCountEstimate(Key, 0, false, FoundChanges)
                                : Navigator.GetRowCountEstimate(Key, 0, false, FoundChanges);
    return static_cast<int32_t>(Result);
  };
  auto R = [&](std::optional<int32_t> V) { return Position(V, false); };
  auto N = [&](std::optional<int32_t> V) { return Position(V, true); };
  bool FoundChanges = false;
  const int32_t L = static_cast<int32_t>(Navigator.GetLastRowCountEstimate(FoundChanges));
  TKVRIndexManager& Index = Navigator.IndexManager();
  const int32_t Average = Index.AverageExternalKeys();
  ASSERT_GT(Average, 0);
  auto OrAverage = [&](int32_t Count) { return Count < 0 ? Average : Count; };
  const std::optional<int32_t> Null;
  struct {
    const char16_t* Text;
    int32_t Count;
  } const Cases[] = {
      {u"A = 3", N(3) - R(3)},
      {u"A >= 3", Desc ? N(3) : L - R(3)},
      {u"A > 3", Desc ? R(3) : L - N(3)},
      {u"A <= 3", Desc ? L - R(3) : N(3)},
      {u"A < 3", Desc ? L - N(3) : R(3)},
      {u"A <> 3", R(3) + (L - N(3))},
      {u"A BETWEEN 2 AND 4", Desc ? N(2) - R(4) : N(4) - R(2)},
      {u"A NOT BETWEEN 2 AND 4", Desc ? R(4) + (L - N(2)) : R(2) + (L - N(4))},
      {u"A BETWEEN 4 AND 2", Average},
      {u"A IN (2, 3, CAST(NULL AS INTEGER), 9)", N(2) - R(2) + N(3) - R(3) + N(9) - R(9)},
      {u"A IS NULL", N(Null) - R(Null)},
      {u"A IS NOT NULL", R(Null) + (L - N(Null))},
      {u"A = CAST(NULL AS INTEGER)", 0},
      {u"A BETWEEN 2 AND CAST(NULL AS INTEGER)", 0},
      {u"A NOT IN (2, 3)", 12},
  };
  for (const auto& Case : Cases) {
    auto Filter = Db.MakeFilter(Cursor, Case.Text);
    TKVRExprToken& Root = *Filter->Expr().Tokens();
    EXPECT_EQ(Root.OptimizeType(), 2) << Utf16ToUtf8(Case.Text);
    EXPECT_EQ(Root.OptimizeCount(), OrAverage(Case.Count)) << Utf16ToUtf8(Case.Text);
    EXPECT_EQ(Root.OptimizeCost(), Index.GetCostForCount(Root.OptimizeCount())) << Utf16ToUtf8(Case.Text);
  }
  // The counts themselves, NULL keys counted as the estimates order them (before 3 either way).
  struct {
    const char16_t* Text;
    int32_t Count;
  } const Counted[] = {
      {u"A > 3", 4}, {u"A >= 3", 7}, {u"A < 3", 5}, {u"A <= 3", 8}, {u"A <> 3", 9}, {u"A NOT BETWEEN 2 AND 4", 6},
  };
  for (const auto& Case : Counted) {
    auto Filter = Db.MakeFilter(Cursor, Case.Text);
    EXPECT_EQ(Filter->Expr().Tokens()->OptimizeCount(), Case.Count) << Utf16ToUtf8(Case.Text);
  }
  EXPECT_EQ(L, 12) << "every key of the index";
  // The positions themselves: with NULL first in an ascending index and last in a descending one.
  EXPECT_EQ(N(3) - R(3), 3);
  EXPECT_EQ(N(Null) - R(Null), 2);
  EXPECT_EQ(R(Null), Desc ? 10 : 0);
  // Estimating leaves no read lock behind.
  EXPECT_FALSE(Table->LockState().Contains(lsReadLocked));
}

TEST_P(FilterNavigatorTest, ARangeWalkOverSeveralLeavesMarksItsRowsAndItsSpan) {
  // Three rows for each value 0 to 399, every seventh row NULL: the walks cross leaves, meet keys of
  // several rows and pass over NULL keys.
  constexpr int32_t Count = 1200;
  std::vector<std::optional<int32_t>> Values;
  for (int32_t I = 0; I < Count; ++I) Values.push_back(I % 7 == 3 ? std::nullopt : std::optional<int32_t>(I % 400));
  TKVRLocalCursor& Cursor = Make(Values);
  const bool Desc = GetParam();
  struct TCase {
    const char16_t* Where;
    int32_t Low;
    int32_t High;
  };
  for (const TCase& C : {TCase{u"A BETWEEN 37 AND 351", 37, 351}, TCase{u"A BETWEEN 0 AND 399", 0, 399},
                         TCase{u"A BETWEEN 398 AND 2000", 398, 399}, TCase{u"A BETWEEN -5 AND 0", 0, 0},
                         TCase{u"A BETWEEN 120 AND 120", 120, 120}}) {
    SCOPED_TRACE(Utf16ToUtf8(C.Where));
    auto Filter = Db.MakeFilter(Cursor, C.Where);
    Filter->Bitmap().SetBitCount(Count);
    ASSERT_TRUE(TFilterDatabase::Update(*Filter));
    std::set<int32_t> Expected;
    for (int32_t I = 0; I < Count; ++I)
      if (Values[I] && *Values[I] >= C.Low && *Values[I] <= C.High) Expected.insert(I + 1);
    EXPECT_EQ(TFilterDatabase::Rows(Filter->Bitmap()), Expected);
    TKVRFilterIndexNavigator& Navigator = Filter->GetIndexNavigator(0);
    // The search went through an inner page: the index has more than one leaf.
    EXPECT_GT(Navigator.NumLevels(), 1);
    // The walk's span went over to the filter whole; the navigator keeps none marked.
    EXPECT_FALSE(Navigator.SpanMarked());
    TKVRKeyValues* Start = nullptr;
    TKVRKeyValues* End = nullptr;
    ASSERT_TRUE(Filter->KeySpan(Navigator.IndexNumber(), Start, End));
    EXPECT_EQ(Start->Items(0)->AsInteger(), Desc ? C.High : C.Low);
    EXPECT_EQ(End->Items(0)->AsInteger(), Desc ? C.Low : C.High);
  }
}

// A span is told to be one key only for an equality on a whole primary key (the unique keys) that
// found it, whose two ends are then equal; the cursor takes it as its one-row range without
// comparing them.
TEST_P(FilterNavigatorTest, OnlyAnEqualityOnAWholeUniqueKeyGivesASpanOfOneKey) {
  const bool Desc = GetParam();
  Table = Db.CreateTable(u"P", {{u"K", dtInteger}, {u"A", dtInteger}},
                         {{u"ByK", itPrimaryKey, {u"K"}, {Desc}}, {u"ByA", itIndex, {u"A"}, {Desc}}});
  TKVRTableManager& Manager = Db.OpenManager(Table);
  for (int32_t I = 0; I < 300; ++I)
    TFilterDatabase::Insert(Manager, [&](TKVRRowValues& Row) {
      Row.Items(1)->SetAsInteger(I * 2);
      Row.Items(2)->SetAsInteger(I / 3);
    });
  Manager.Close(false, true, true);
  TKVRLocalCursor& Cursor = Db.OpenCursor(Table);
  struct TCase {
    const char16_t* Where;
    int32_t Index;
    bool Span;    // a span was kept
    bool OneKey;  // and told to be one key
    int32_t Low;
    int32_t High;
  } const Cases[] = {
      {u"K = 40", 0, true, true, 40, 40},
      {u"K = 41", 0, false, false, 0, 0},
      // The second key widens the first one's span; the list keeps none.
      {u"K IN (40, 50)", 0, false, false, 0, 0},
      {u"K BETWEEN 40 AND 40", 0, true, false, 40, 40},
      {u"K >= 596", 0, true, false, Desc ? 598 : 596, Desc ? 596 : 598},
      {u"A = 7", 1, true, false, 7, 7},
      {u"K = 40 AND A = 6", 0, true, true, 40, 40},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Where));
    auto Filter = Db.MakeFilter(Cursor, C.Where);
    ASSERT_TRUE(TFilterDatabase::Update(*Filter));
    TKVRKeyValues* Start = nullptr;
    TKVRKeyValues* End = nullptr;
    bool OneKey = !C.OneKey;
    ASSERT_EQ(Filter->KeySpan(C.Index, Start, End, &OneKey), C.Span);
    if (!C.Span) continue;
    EXPECT_EQ(OneKey, C.OneKey);
    EXPECT_EQ(Start->Items(0)->AsInteger(), C.Low);
    EXPECT_EQ(End->Items(0)->AsInteger(), C.High);
  }
}

TEST_P(FilterNavigatorTest, ARangeWalkReadsEachIndexKindStraightFromItsLeaves) {
  // Unique keys K in shuffled order (row numbers break into short runs), unique keys M in row order
  // but every 97th moved past the others (long runs, broken), a non-unique FLOAT column and a text
  // column, whose bound cannot be read once and is compared key by key; every index has several
  // leaves.
  constexpr int32_t Count = 900;
  const bool Desc = GetParam();
  Table = Db.CreateTable(u"U", {{u"K", dtInteger}, {u"F", dtFloat}, {u"S", dtCharacter, 3}, {u"M", dtInteger}},
                         {{u"ByK", itUniqueKey, {u"K"}, {Desc}},
                          {u"ByF", itIndex, {u"F"}, {Desc}},
                          {u"ByS", itIndex, {u"S"}, {Desc}},
                          {u"ByM", itUniqueKey, {u"M"}, {Desc}}});
  auto KeyOf = [](int32_t I) { return (I * 337) % Count; };
  auto FloatOf = [](int32_t I) { return (I % 50) * 0.5; };
  auto TextOf = [](int32_t I) { return std::u16string(1, static_cast<char16_t>(u'a' + I % 20)); };
  auto OrderOf = [](int32_t I) { return I % 97 == 0 ? Count + I : I; };
  TKVRTableManager& Manager = Db.OpenManager(Table);
  for (int32_t I = 0; I < Count; ++I)
    TFilterDatabase::Insert(Manager, [&](TKVRRowValues& Row) {
      Row.Items(1)->SetAsInteger(KeyOf(I));
      // Every eleventh F is NULL.
      if (I % 11 != 5) Row.Items(2)->SetAsDouble(FloatOf(I));
      Row.Items(3)->SetAsString(TextOf(I));
      Row.Items(4)->SetAsInteger(OrderOf(I));
    });
  Manager.Close(false, true, true);
  TKVRLocalCursor& Cursor = Db.OpenCursor(Table);
  struct TCase {
    const char16_t* Where;
    int32_t BitCount;  // rows above it are left out
    std::function<bool(int32_t)> Holds;
  };
  const TCase Cases[] = {
      {u"K BETWEEN 100 AND 700", Count, [&](int32_t I) { return KeyOf(I) >= 100 && KeyOf(I) <= 700; }},
      {u"K BETWEEN 0 AND 5000", Count, [&](int32_t) { return true; }},
      {u"K BETWEEN 450 AND 450", Count, [&](int32_t I) { return KeyOf(I) == 450; }},
      {u"K BETWEEN 901 AND 950", Count, [&](int32_t) { return false; }},
      {u"K BETWEEN 10 AND 890", 600, [&](int32_t I) { return KeyOf(I) >= 10 && KeyOf(I) <= 890; }},
      {u"F BETWEEN 3.5 AND 17.25", Count,
       [&](int32_t I) { return I % 11 != 5 && FloatOf(I) >= 3.5 && FloatOf(I) <= 17.25; }},
      {u"F BETWEEN 0 AND 100", 700, [&](int32_t I) { return I % 11 != 5; }},
      {u"S BETWEEN 'c' AND 'h'", Count, [&](int32_t I) { return TextOf(I) >= u"c" && TextOf(I) <= u"h"; }},
      {u"M BETWEEN 50 AND 800", Count, [&](int32_t I) { return OrderOf(I) >= 50 && OrderOf(I) <= 800; }},
      {u"M BETWEEN 0 AND 899", Count, [&](int32_t I) { return OrderOf(I) <= 899; }},
      {u"M BETWEEN 97 AND 97", Count, [&](int32_t) { return false; }},
      {u"M BETWEEN 1000 AND 5000", Count, [&](int32_t I) { return OrderOf(I) >= 1000; }},
      {u"M BETWEEN 10 AND 890", 600, [&](int32_t I) { return OrderOf(I) >= 10 && OrderOf(I) <= 890; }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Where));
    auto Filter = Db.MakeFilter(Cursor, C.Where);
    Filter->Bitmap().SetBitCount(C.BitCount);
    ASSERT_TRUE(TFilterDatabase::Update(*Filter));
    std::set<int32_t> Expected;
    for (int32_t I = 0; I < C.BitCount; ++I)
      if (C.Holds(I)) Expected.insert(I + 1);
    EXPECT_EQ(TFilterDatabase::Rows(Filter->Bitmap()), Expected);
  }
  // The span of a walk that ends inside a leaf and of one that runs to the index's end; of M, one
  // whose ends lie inside runs of rows.
  for (const auto& [Where, Index, Low, High] : {std::tuple{u"K BETWEEN 123 AND 654", 0, 123, 654},
                                                std::tuple{u"K BETWEEN 880 AND 2000", 0, 880, 899},
                                                std::tuple{u"M BETWEEN 123 AND 654", 3, 123, 654}}) {
    SCOPED_TRACE(Utf16ToUtf8(Where));
    auto Filter = Db.MakeFilter(Cursor, Where);
    Filter->Bitmap().SetBitCount(Count);
    ASSERT_TRUE(TFilterDatabase::Update(*Filter));
    TKVRFilterIndexNavigator& Navigator = Filter->GetIndexNavigator(Index);
    EXPECT_GT(Navigator.NumLevels(), 1);
    // The walk's span went over to the filter whole.
    EXPECT_FALSE(Navigator.SpanMarked());
    TKVRKeyValues* Start = nullptr;
    TKVRKeyValues* End = nullptr;
    ASSERT_TRUE(Filter->KeySpan(Navigator.IndexNumber(), Start, End));
    EXPECT_EQ(Start->Items(0)->AsInteger(), Desc ? High : Low);
    EXPECT_EQ(End->Items(0)->AsInteger(), Desc ? Low : High);
  }
}

TEST_P(FilterNavigatorTest, MinimumAndMaximumMarkOneRowOfTheExtremeKey) {
  // NULL keys first in an ascending index, last in a descending one.
  TKVRLocalCursor& Cursor = Make({std::nullopt, 7, std::nullopt, 3, 9, 3, 9, 5});
  auto Filter = Db.MakeFilter(Cursor, u"A = 1");
  TKVRFilterIndexNavigator& Navigator = Filter->GetIndexNavigator(0);
  TKVRSparseBitmap Bitmap(true, true, 0);
  Bitmap.SetBitCount(8);
  struct {
    TKVRTokenOperator Operator;
    std::set<int32_t> Candidates;  // empty: no candidates (toNONE)
    std::set<int32_t> Allowed;     // the rows that may be the answer
  } const Cases[] = {
      {toMIN, {}, {4, 6}},
      {toMAX, {}, {5, 7}},
      {toMIN, {1, 2, 5, 8}, {8}},
      {toMAX, {1, 2, 8}, {2}},
      // Candidates whose keys are all NULL: no row.
      {toMIN, {1, 3}, {}},
      {toMAX, {1, 3}, {}},
  };
  Cursor.TableManager().CheckForChanges(false);
  for (const auto& Case : Cases) {
    std::unique_ptr<TKVRExprToken> Token = Extreme(*Filter, Case.Operator);
    Token->CheckBitmap();
    TKVRSparseBitmap& Rows = *Token->Bitmap();
    Rows.SetBitCount(8);
    for (int32_t Row : Case.Candidates) Rows.SetBit(Row);
    ASSERT_TRUE(Navigator.BuildUnoptimizedBitmap(Bitmap, Case.Candidates.empty() ? toNONE : toAND, *Token, true));
    const std::set<int32_t> Marked = TFilterDatabase::Rows(Rows);
    if (Case.Allowed.empty()) {
      EXPECT_TRUE(Marked.empty());
    } else {
      ASSERT_EQ(Marked.size(), 1u) << "one row only, even for a key with several rows";
      EXPECT_TRUE(Case.Allowed.count(*Marked.begin())) << *Marked.begin();
    }
  }
  Cursor.TableManager().UnlockObject(ltRead);
}

TEST_P(FilterNavigatorTest, AFilterOfAMinimumTakesItsRowFromTheIndex) {
  TKVRLocalCursor& Cursor = Make({std::nullopt, 7, 4, 3, 9, 3, 9, 5});
  for (TKVRTokenOperator Operator : {toMIN, toMAX}) {
    auto Filter = Db.MakeFilter(Cursor, u"A = 1", true, [&](TKVRFilterExpr& Expr) {
      auto Extreme = std::make_unique<TKVRExprToken>();
      Extreme->SetTokenType(ttFUNCREF);
      Extreme->SetTokenOperator(Operator);
      Extreme->SetDataType(dtInteger);
      Extreme->AddArgument(Expr.Tokens()->LeftToken()->CloneTree());
      Expr.AdoptTokens(std::move(Extreme));
    });
    ASSERT_TRUE(TFilterDatabase::Update(*Filter));
    const std::set<int32_t> Rows = TFilterDatabase::Rows(Filter->Bitmap());
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_TRUE(Operator == toMIN ? (Rows == std::set<int32_t>{4} || Rows == std::set<int32_t>{6})
                                  : (Rows == std::set<int32_t>{5} || Rows == std::set<int32_t>{7}));
    // On candidates: the extreme among them.
    Filter->Bitmap().ClearBits();
    for (int32_t Row : {1, 2, 3, 8}) Filter->Bitmap().SetBit(Row);
    ASSERT_TRUE(TFilterDatabase::Update(*Filter, toAND));
    EXPECT_EQ(TFilterDatabase::Rows(Filter->Bitmap()), (std::set<int32_t>{Operator == toMIN ? 3 : 2}));
  }
}

TEST_P(FilterNavigatorTest, KeyRangesOfRowsAndRowsOfKeyRanges) {
  // Row n holds the value of place n (NULL at rows 3 and 7).
  TKVRLocalCursor& Cursor = Make({5, 1, std::nullopt, 8, 3, 5, std::nullopt, 2});
  auto Filter = Db.MakeFilter(Cursor, u"A = 1");
  TKVRFilterIndexNavigator& Navigator = Filter->GetIndexNavigator(0);
  const int32_t CharacterSet = Navigator.IndexManager().Owner().CharacterSet();
  TKVRContainedIndexKeyValues Start(CharacterSet, Navigator.Index());
  TKVRContainedIndexKeyValues End(CharacterSet, Navigator.Index());
  TKVRSparseBitmap Bitmap(true, true, 0);
  Bitmap.SetBitCount(8);
  TKVRVirtualTableManager& Manager = Cursor.TableManager();
  Manager.CheckForChanges(false);
  // The smallest and largest key in index order of a set of rows; the set stays as it was.
  for (int32_t Row : {1, 4, 5, 8}) Bitmap.SetBit(Row);
  ASSERT_TRUE(Filter->GetRowsetNavigator().BuildUnoptimizedRangeBitmap(Bitmap, 0, Start, End, true));
  EXPECT_EQ(Start.Items(0)->AsInteger(), GetParam() ? 8 : 2);
  EXPECT_EQ(End.Items(0)->AsInteger(), GetParam() ? 2 : 8);
  EXPECT_EQ(TFilterDatabase::Rows(Bitmap), (std::set<int32_t>{1, 4, 5, 8}));
  // A NULL key is the first in an ascending index and the last in a descending one.
  Bitmap.SetBit(3);
  ASSERT_TRUE(Filter->GetRowsetNavigator().BuildUnoptimizedRangeBitmap(Bitmap, 0, Start, End, true));
  EXPECT_EQ(GetParam() ? End.Items(0)->Null() : Start.Items(0)->Null(), true);
  // The rows of every key from the start key to the end key, NULL keys included when inside.
  Start.Items(0)->SetAsInteger(GetParam() ? 5 : 2);
  End.Items(0)->SetAsInteger(GetParam() ? 2 : 5);
  ASSERT_TRUE(Navigator.BuildOptimizedRangeBitmap(Bitmap, Start, End, true));
  EXPECT_EQ(TFilterDatabase::Rows(Bitmap), (std::set<int32_t>{1, 5, 6, 8}));
  Start.Items(0)->SetNull(!GetParam());
  End.Items(0)->SetNull(GetParam());
  if (GetParam())
    Start.Items(0)->SetAsInteger(3);
  else
    End.Items(0)->SetAsInteger(3);
  ASSERT_TRUE(Navigator.BuildOptimizedRangeBitmap(Bitmap, Start, End, true));
  EXPECT_EQ(TFilterDatabase::Rows(Bitmap), (std::set<int32_t>{2, 3, 5, 7, 8}));
  Manager.UnlockObject(ltRead);
}

TEST_P(FilterNavigatorTest, ALikePrefixLongerThanTheColumnFindsNothing) {
  TKVRLocalCursor& Cursor = Make({1, 2});
  struct {
    const char16_t* Text;
    std::set<int32_t> Rows;
  } const Cases[] = {{u"S LIKE 'abcd%'", {}}, {u"S LIKE 'abc%'", {1, 2}}, {u"S LIKE 'ab%'", {1, 2}}};
  for (const auto& Case : Cases) {
    auto Filter = Db.MakeFilter(Cursor, Case.Text);
    EXPECT_EQ(Filter->Expr().Tokens()->TokenID(), 1) << Utf16ToUtf8(Case.Text);
    ASSERT_TRUE(TFilterDatabase::Update(*Filter));
    EXPECT_EQ(TFilterDatabase::Rows(Filter->Bitmap()), Case.Rows) << Utf16ToUtf8(Case.Text);
  }
}

// A filter keeps one navigator per index for all its conditions; the search value of LIKE and the
// NULL key are made when a condition first needs them, after the navigator served an equality.
TEST_P(FilterNavigatorTest, OneNavigatorServesEveryConditionOfItsFilterOnItsIndex) {
  TKVRLocalCursor& Cursor = Make({3, 1, std::nullopt, 2, 3});
  struct {
    const char16_t* Text;
    std::set<int32_t> Rows;
  } const Cases[] = {
      {u"A = 3 OR A IS NULL", {1, 3, 5}},
      {u"A = 1 OR A IS NOT NULL", {1, 2, 4, 5}},
      {u"A = 2 OR A = 3 OR A IS NULL", {1, 3, 4, 5}},
      {u"S = 'abc' AND S LIKE 'abcd%'", {}},
      {u"S = 'xyz' OR S LIKE 'ab%'", {1, 2, 3, 4, 5}},
  };
  for (const auto& Case : Cases) {
    auto Filter = Db.MakeFilter(Cursor, Case.Text);
    EXPECT_EQ(Filter->Expr().Tokens()->OptimizeType(), 2) << Utf16ToUtf8(Case.Text);
    ASSERT_TRUE(TFilterDatabase::Update(*Filter));
    EXPECT_EQ(TFilterDatabase::Rows(Filter->Bitmap()), Case.Rows) << Utf16ToUtf8(Case.Text);
  }
}

TEST_P(FilterNavigatorTest, ALongRowScanGivesTheReadLockBackEvery250Milliseconds) {
  std::vector<std::optional<int32_t>> Values;
  for (int32_t I = 0; I < 40; ++I) Values.push_back(I);
  TKVRLocalCursor& Cursor = Make(Values);
  TKVRLocalSessionManager& Session = *Db.Session;
  auto& Rows = *static_cast<TKVRTableManager&>(Cursor.TableManager()).RowsetManager();
  struct TRun {
    uint32_t Step;
    bool Cached;
  };
  for (const TRun& Run : {TRun{0, false}, TRun{100, false}, TRun{300, false}, TRun{0, true}, TRun{100, true}}) {
    const uint32_t Step = Run.Step;
    const bool Cached = Run.Cached;
    SCOPED_TRACE(Cached ? "rows cached" : "rows read from the file");
    // Reading the file takes the read lock; a scan over cached rows no session changed since takes
    // none, so it has none to give back.
    if (!Cached) Rows.DiscardBuffers(false);
    auto Filter = Db.MakeFilter(Cursor, u"A + 0 >= 0");
    uint32_t Tick = 1000;
    Filter->GetRowsetNavigator().LockProgress().OnGetTickCount = [&] { return Tick += Step; };
    // The session's abort check after each row sees whether the read lock is still held.
    std::vector<bool> Locked;
    Session.SetProgressInterval(0);
    Session.SetOnAbortCheck([&](bool& Continue) {
      Locked.push_back(Table->LockState().Contains(lsReadLocked));
      Continue = true;
    });
    ASSERT_TRUE(TFilterDatabase::Update(*Filter));
    Session.SetOnAbortCheck(nullptr);
    EXPECT_EQ(TFilterDatabase::Rows(Filter->Bitmap()).size(), 40u);
    ASSERT_EQ(Locked.size(), 40u) << Step;
    // The lock goes at the first row at which 250 ms have passed since the scan started.
    const size_t FirstRelease = Step == 0 ? Locked.size() : (250 + Step - 1) / Step - 1;
    for (size_t Row = 0; Row < Locked.size(); ++Row)
      EXPECT_EQ(Locked[Row], !Cached && Row < FirstRelease) << "tick step " << Step << ", row " << Row + 1;
  }
}

// Another process inserts a row while this one scans a table slowly: it gets the table for writing
// during the scan, not after it. Timing is tolerant: the scan takes seconds, the write well under one.
TEST(FilterLockRelease, AWriterInAnotherProcessCommitsDuringALongScan) {
  TScratchFolder Folder;
  // The child starts before this process opens anything, so it shares no engine state with it.
  TChildProcess Writer([&](TChildProcess& Self) {
    if (Self.Receive() != 'o') return 1;
    TKVREngineManager Engine;
    Engine.Open();
    TTestSession Session(Engine);
    Session.Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Session.Open(u"host:2", u"W", u"");
    TKVRLocalDatabaseManager& M = *Session.GetDatabaseManager(FindDatabase(Session, u"D"));
    M.Open(ltShared);
    auto& Manager = *static_cast<TKVRTableManager*>(M.TableManagers().Open(FindTable(M, u"T"), ltShared));
    Self.Send('r');
    if (Self.Receive() != 'g') return 2;
    const auto Start = std::chrono::steady_clock::now();
    TFilterDatabase::Insert(Manager, [](TKVRRowValues& V) { V.Items(1)->SetAsInteger(-1); });
    const auto Elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
    // In steps of 20 ms.
    Self.Send(static_cast<char>(std::min<int64_t>(Elapsed / 20 + 1, 120)));
    Self.Receive();
    Manager.Close(false, true, true);
    M.Close(false);
    return 0;
  });
  TFilterDatabase Db(Folder.Path());
  TKVRBaseTable* Table = Db.CreateTable(u"T", {{u"A", dtInteger}}, {});
  TKVRTableManager& Manager = Db.OpenManager(Table);
  for (int32_t I = 0; I < 400; ++I) TFilterDatabase::Insert(Manager, [&](TKVRRowValues& V) { V.Items(1)->SetAsInteger(I); });
  Manager.Close(false, true, true);
  TKVRLocalCursor& Cursor = Db.OpenCursor(Table);
  Writer.Send('o');
  ASSERT_EQ(Writer.Receive(), 'r');
  auto Filter = Db.MakeFilter(Cursor, u"A + 0 >= 0");
  TKVRLocalSessionManager& Session = *Db.Session;
  Session.SetProgressInterval(0);
  int32_t Rows = 0;
  Session.SetOnAbortCheck([&](bool& Continue) {
    if (++Rows == 1) Writer.Send('g');
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Continue = true;
  });
  const auto Start = std::chrono::steady_clock::now();
  ASSERT_TRUE(TFilterDatabase::Update(*Filter));
  const auto ScanMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
  Session.SetOnAbortCheck(nullptr);
  const int32_t WriteSteps = static_cast<unsigned char>(Writer.Receive());
  Writer.Send('q');
  EXPECT_EQ(Writer.Wait(), 0);
  ASSERT_GT(WriteSteps, 0);
  EXPECT_GE(ScanMs, 1500);
  EXPECT_LT(WriteSteps * 20, ScanMs - 500) << "the write waited for the end of the scan";
}

INSTANTIATE_TEST_SUITE_P(Directions, FilterNavigatorTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return Info.param ? std::string("Descending") : std::string("Ascending");
                         });

}  // namespace
}  // namespace kvr::test
