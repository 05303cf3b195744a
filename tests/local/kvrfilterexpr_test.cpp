// Expression filters over a real table of a real local database: every condition's bitmap from the
// index walk, from the row scan and from a naive evaluation here agree, on ascending and descending
// indexes, with NULLs, duplicate keys and deleted rows; condition marks and counts of the optimiser
// hook; cached condition bitmaps; aborts through the session's progress check.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrwords.h"
#include "engine/local/session/kvrsession.h"
#include "engine/values/kvrcontained.h"
#include "tests/local/kvrfilter_fixtures.h"

namespace kvr::test {
namespace {

using TOptInt = std::optional<int32_t>;
using TOptText = std::optional<std::u16string>;

// The model of one stored row, kept beside the database so expected answers never come from the
// engine. An empty optional stands for NULL, and a deleted row keeps its entry with Deleted set.
struct TRowData {
  int32_t Number = 0;
  bool Deleted = false;
  TOptInt A, B;
  TOptText S, W;
};

// SQL LIKE on code points: '_' one character, '%' any run, Escape the next character literally;
// the empty pattern matches only the empty text.
bool Like(std::u16string_view Text, std::u16string_view Pattern, char16_t Escape = 0) {
  // Besides a direct call with an empty pattern, this ends the recursion after an escaped pair
  // that closes the pattern: substr(2) leaves nothing, so the text must be used up too.
  if (Pattern.empty()) return Text.empty();
  const char16_t P = Pattern[0];
  // Tested before the wildcards so that an escaped '%' stays literal. With '!' as Escape, "a!%%"
  // on "a%c" matches 'a', then "!%" takes the '%', and the last '%' takes "c". An escape character
  // that ends the pattern has nothing to escape and is compared as an ordinary character.
  if (Escape != 0 && P == Escape && Pattern.size() > 1)
    return !Text.empty() && Text[0] == Pattern[1] && Like(Text.substr(1), Pattern.substr(2), Escape);
  if (P == u'%') {
    for (size_t I = 0; I <= Text.size(); ++I)
      if (Pattern.size() == 1 || Like(Text.substr(I), Pattern.substr(1), Escape)) return true;
    return false;
  }
  if (Text.empty()) return false;
  if (P != u'_' && P != Text[0]) return false;
  // The last pattern character must meet the last text character, otherwise "ab" would match "abc"
  // as a mere prefix.
  return Pattern.size() == 1 ? Text.size() == 1 : Like(Text.substr(1), Pattern.substr(1), Escape);
}

// Splits at single blanks and drops empty pieces, so repeated blanks add no words. NULL gives no
// words at all.
std::vector<std::u16string> Words(const TOptText& Text) {
  std::vector<std::u16string> Result;
  if (!Text) return Result;
  size_t Start = 0;
  // Start may equal the size after a trailing blank. substr is still valid there and gives an
  // empty word, and find answers npos, which ends the loop.
  while (Start <= Text->size()) {
    const size_t End = Text->find(u' ', Start);
    const std::u16string Word = Text->substr(Start, End == std::u16string::npos ? std::u16string::npos : End - Start);
    if (!Word.empty()) Result.push_back(Word);
    if (End == std::u16string::npos) break;
    Start = End + 1;
  }
  return Result;
}

// Whether a word of Text matches the search word (a '*' matching any run).
bool HasWord(const TOptText& Text, std::u16string_view Search) {
  // Works on a copy so that '*' can become '%' and Like can do the matching: "alp*" finds both
  // "alpha" and "alphabet". NULL text answers false here, which is why the negated conditions in
  // Conditions test R.W on their own.
  std::u16string Pattern(Search);
  for (char16_t& C : Pattern)
    if (C == u'*') C = u'%';
  for (const std::u16string& Word : Words(Text))
    if (Like(Word, Pattern)) return true;
  return false;
}

// One filter text with the answer the model expects. Naive is true only where the condition is
// TRUE, so a comparison with NULL counts as not selected. The table in Conditions fills the fields
// by position, so their order matters.
struct TCondition {
  const char16_t* Text;
  std::function<bool(const TRowData&)> Naive;
  // The root's OptimizeType after optimisation; -1 when not checked.
  int32_t Optimized;
  // Changes the compiled tree (filter text has no row values).
  std::function<void(TKVRFilterExpr&)> Adjust = {};
};

// Argument 0 of the root predicate (the column A) becomes the row value (A, B).
void RowValueOfAB(TKVRFilterExpr& Expr) {
  TKVRExprToken& Root = *Expr.Tokens();
  auto Row = std::make_unique<TKVRExprToken>();
  Row->SetTokenType(ttROWVALUE);
  // Takes the column token out of the predicate and leaves the slot empty until the last line
  // fills it with the row value. Ownership passes through A into Row.
  std::unique_ptr<TKVRExprToken> A = Root.SetArgument(0, nullptr);
  std::unique_ptr<TKVRExprToken> B = A->CloneTree();
  // B starts as a copy of A and so inherits its other properties, which suits only a column of the
  // same type. Position + 1 holds because the test table declares B directly after A.
  B->SetName(u"B");
  B->SetPosition(A->Position() + 1);
  Row->AddArgument(std::move(A));
  Row->AddArgument(std::move(B));
  Root.SetArgument(0, std::move(Row));
}

// NULL equals nothing, so an empty X answers false.
bool Eq(const TOptInt& X, int32_t V) { return X && *X == V; }

// The expected marks differ by shape: 2 where the index answers the whole condition, 1 for "A > 5
// AND B < 4", where no index starts with B, and 0 where rows must be read, as for "A + 0 > 5" or
// an OR with the unindexed B.
std::vector<TCondition> Conditions() {
  // The wrappers for A and S answer false for NULL before the inner test runs, so "A <> 7" leaves
  // out rows without a value instead of taking them as different from 7.
  auto A = [](auto Test) { return [Test](const TRowData& R) { return R.A.has_value() && Test(*R.A); }; };
  auto S = [](auto Test) { return [Test](const TRowData& R) { return R.S.has_value() && Test(*R.S); }; };
  auto Never = [](const TRowData&) { return false; };
  // Expected NULL handling: a NULL in a list is passed over, so "A NOT IN (3, NULL)" still selects
  // values other than 3, while a list of nothing but NULL selects no row in either form. A NULL
  // bound makes both BETWEEN forms select nothing. Over (A, B), IS NULL needs both parts NULL and
  // IS NOT NULL needs both present, so a row with one NULL part satisfies neither.
  return {
      {u"A = 7", A([](int32_t X) { return X == 7; }), 2},
      {u"A = CAST(NULL AS INTEGER)", Never, -1},
      {u"A <> 7", A([](int32_t X) { return X != 7; }), 2},
      {u"A > 7", A([](int32_t X) { return X > 7; }), 2},
      {u"A >= 7", A([](int32_t X) { return X >= 7; }), 2},
      {u"A < 7", A([](int32_t X) { return X < 7; }), 2},
      {u"A <= 7", A([](int32_t X) { return X <= 7; }), 2},
      {u"A > CAST(NULL AS INTEGER)", Never, -1},
      {u"A BETWEEN 5 AND 9", A([](int32_t X) { return X >= 5 && X <= 9; }), 2},
      {u"A BETWEEN 9 AND 5", Never, 2},
      {u"A NOT BETWEEN 5 AND 9", A([](int32_t X) { return X < 5 || X > 9; }), 2},
      {u"A BETWEEN CAST(NULL AS INTEGER) AND 9", Never, -1},
      {u"A NOT BETWEEN 5 AND CAST(NULL AS INTEGER)", Never, -1},
      {u"A IN (3, 5, 5, 7)", A([](int32_t X) { return X == 3 || X == 5 || X == 7; }), 2},
      {u"A IN (3, CAST(NULL AS INTEGER), 9)", A([](int32_t X) { return X == 3 || X == 9; }), 2},
      {u"A IN (CAST(NULL AS INTEGER))", Never, -1},
      {u"A NOT IN (3, 5, 5)", A([](int32_t X) { return X != 3 && X != 5; }), 2},
      {u"A NOT IN (3, CAST(NULL AS INTEGER))", A([](int32_t X) { return X != 3; }), 2},
      {u"A NOT IN (CAST(NULL AS INTEGER))", Never, -1},
      {u"A IS NULL", [](const TRowData& R) { return !R.A; }, 2},
      {u"A IS NOT NULL", [](const TRowData& R) { return R.A.has_value(); }, 2},
      {u"A IS NOT NULL", [](const TRowData& R) { return R.A && R.B; }, 2, RowValueOfAB},
      {u"A IS NULL", [](const TRowData& R) { return !R.A && !R.B; }, 2, RowValueOfAB},
      {u"S = 'abc'", S([](const std::u16string& X) { return X == u"abc"; }), 2},
      {u"S > 'b'", S([](const std::u16string& X) { return X > u"b"; }), 2},
      {u"S LIKE 'ab%'", S([](const std::u16string& X) { return X.starts_with(u"ab"); }), 2},
      {u"S LIKE 'ab%%'", S([](const std::u16string& X) { return X.starts_with(u"ab"); }), 2},
      {u"S LIKE '%'", S([](const std::u16string&) { return true; }), 2},
      {u"S LIKE ''", S([](const std::u16string& X) { return X.empty(); }), 2},
      {u"S LIKE 'ab'", S([](const std::u16string& X) { return X == u"ab"; }), 2},
      {u"S LIKE 'a!%%' ESCAPE '!'", S([](const std::u16string& X) { return X.starts_with(u"a%"); }), 2},
      {u"S LIKE 'a_c'", S([](const std::u16string& X) { return Like(X, u"a_c"); }), 2},
      {u"S LIKE '%b%'", S([](const std::u16string& X) { return Like(X, u"%b%"); }), 2},
      {u"S NOT LIKE '%'", Never, 2},
      {u"S NOT LIKE 'ab%'", S([](const std::u16string& X) { return !X.starts_with(u"ab"); }), 2},
      {u"S NOT LIKE '%c'", S([](const std::u16string& X) { return !Like(X, u"%c"); }), 2},
      {u"W CONTAINS 'alpha beta'", [](const TRowData& R) { return HasWord(R.W, u"alpha") && HasWord(R.W, u"beta"); },
       2},
      {u"W CONTAINS ANY 'alpha gamma'",
       [](const TRowData& R) { return HasWord(R.W, u"alpha") || HasWord(R.W, u"gamma"); }, 2},
      {u"W CONTAINS 'alp*'", [](const TRowData& R) { return HasWord(R.W, u"alp*"); }, 2},
      {u"W CONTAINS 'a*ha'", [](const TRowData& R) { return HasWord(R.W, u"a*ha"); }, 2},
      {u"W DOES NOT CONTAIN 'alpha beta'",
       [](const TRowData& R) { return R.W && !(HasWord(R.W, u"alpha") && HasWord(R.W, u"beta")); }, 2},
      {u"W DOES NOT CONTAIN ANY 'alp* gamma'",
       [](const TRowData& R) { return R.W && !HasWord(R.W, u"alp*") && !HasWord(R.W, u"gamma"); }, 2},
      {u"W CONTAINS ANY 'gam* delta'",
       [](const TRowData& R) { return HasWord(R.W, u"gam*") || HasWord(R.W, u"delta"); }, 2},
      {u"A > 5 AND S LIKE 'ab%'", [](const TRowData& R) { return R.A && *R.A > 5 && R.S && R.S->starts_with(u"ab"); },
       -1},
      {u"A < 3 OR A > 15", A([](int32_t X) { return X < 3 || X > 15; }), 2},
      {u"A > 5 AND B < 4", [](const TRowData& R) { return R.A && *R.A > 5 && R.B && *R.B < 4; }, 1},
      {u"A + 0 > 5", A([](int32_t X) { return X > 5; }), 0},
      {u"S LIKE 'ab%' OR B = 2", [](const TRowData& R) { return (R.S && R.S->starts_with(u"ab")) || Eq(R.B, 2); },
       0},
      {u"1 = 0 AND A = 5", Never, -1},
      {u"1 = 1 AND A = 5", A([](int32_t X) { return X == 5; }), -1},
  };
}

// Runs the same conditions on the same data with ascending and with descending keys. The parameter
// is true for descending and applies to ByA, ByS and ByAB; the text index ByW has no direction.
class FilterDifferential : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const bool Desc = GetParam();
    Table = Db.CreateTable(u"T",
                           {{u"A", dtInteger}, {u"B", dtInteger}, {u"S", dtCharacter, 12}, {u"W", dtCharacter, 60}},
                           {{u"ByA", itIndex, {u"A"}, {Desc}},
                            {u"ByS", itIndex, {u"S"}, {Desc}},
                            {u"ByAB", itIndex, {u"A", u"B"}, {Desc, Desc}},
                            {u"ByW", itTextIndex, {u"W"}, {}}});
    TKVRTableManager& Manager = Db.OpenManager(Table);
    // The fixed seed gives the same rows on each run and in both directions. Draws depend on
    // earlier ones, so adding or removing a single draw shifts the values of all later rows.
    std::mt19937 Random(4711);
    // True for about Percent rows in a hundred: Chance(15) accepts the remainders 0 to 14.
    auto Chance = [&](int32_t Percent) { return static_cast<int32_t>(Random() % 100) < Percent; };
    // Near misses for the LIKE conditions: "Ab" and "aB" differ from "ab" only in case, and "a%"
    // and "a%c" hold a real percent sign that only the escaped pattern should single out.
    const std::u16string Texts[] = {u"ab", u"abc", u"abd", u"Ab", u"aB", u"a", u"", u"b", u"ba", u"a%c", u"a%", u"xyz", u"abz"};
    // "alpha" is also the start of "alphabet", so a search for the whole word and one for "alp*"
    // must give different rows.
    const std::u16string Pool[] = {u"alpha", u"beta", u"gamma", u"alphabet", u"delta"};
    for (int32_t I = 0; I < 240; ++I) {
      TRowData R;
      // 21 possible values over 240 rows put roughly ten rows on each key, which exercises
      // duplicate keys in the index walk.
      if (!Chance(15)) R.A = static_cast<int32_t>(Random() % 21);
      if (!Chance(15)) R.B = static_cast<int32_t>(Random() % 10);
      if (!Chance(15)) R.S = Texts[Random() % std::size(Texts)];
      if (!Chance(10)) {
        std::u16string W;
        const int32_t Count = 1 + static_cast<int32_t>(Random() % 3);
        for (int32_t K = 0; K < Count; ++K) W += (K ? u" " : u"") + Pool[Random() % std::size(Pool)];
        R.W = W;
      }
      // Items 1 to 4 are A, B, S and W, since position 0 is the row number column. An empty
      // optional sets nothing and leaves the item as Insert cleared it, which is the model's NULL.
      R.Number = TFilterDatabase::Insert(Manager, [&](TKVRRowValues& V) {
        if (R.A) V.Items(1)->SetAsInteger(*R.A);
        if (R.B) V.Items(2)->SetAsInteger(*R.B);
        if (R.S) V.Items(3)->SetAsString(*R.S);
        if (R.W) V.Items(4)->SetAsString(*R.W);
      });
      Data.push_back(R);
    }
    // Runs after the inserts, so each recorded number belongs to one stored row. It takes numbers
    // such as 4, 13 and 22. The model entries stay, marked, so a deleted row that still shows up
    // in a bitmap fails the comparison.
    for (TRowData& R : Data)
      if (R.Number % 9 == 4) {
        TFilterDatabase::Delete(Manager, R.Number);
        R.Deleted = true;
      }
    // Ends the use taken for loading. OpenCursor opens the manager again for itself.
    Manager.Close(false, true, true);
    Cursor = &Db.OpenCursor(Table);
  }

  // The expected bitmap as a set of row numbers, the same form TFilterDatabase::Rows gives, so the
  // two compare directly.
  std::set<int32_t> Naive(const std::function<bool(const TRowData&)>& Test) const {
    std::set<int32_t> Result;
    for (const TRowData& R : Data)
      if (!R.Deleted && Test(R)) Result.insert(R.Number);
    return Result;
  }

  // Owns what the two pointers below refer to: the table lives in its catalog and the cursor in
  // its Cursors. Filters made in a test body are gone before the fixture and this database are.
  TFilterDatabase Db;
  TKVRBaseTable* Table = nullptr;
  TKVRLocalCursor* Cursor = nullptr;
  std::vector<TRowData> Data;
};

// Each condition gets one filter answered as optimised and a second one forced to read rows. They
// are compared with the model rather than only with each other, so an error common to both paths
// still shows.
TEST_P(FilterDifferential, IndexWalkRowScanAndNaiveEvaluationAgree) {
  for (const TCondition& C : Conditions()) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text) + (C.Adjust ? " over (A, B)" : ""));
    const std::set<int32_t> Expected = Naive(C.Naive);
    auto Optimized = Db.MakeFilter(*Cursor, C.Text, true, C.Adjust);
    if (C.Optimized >= 0) {
      EXPECT_EQ(Optimized->OptimizeType(), C.Optimized);
    }
    // True means that the update ran to its end, not that rows were found; conditions that select
    // nothing must pass here too.
    ASSERT_TRUE(TFilterDatabase::Update(*Optimized));
    EXPECT_EQ(TFilterDatabase::Rows(Optimized->Bitmap()), Expected) << "optimised";

    // A fresh filter, because Unoptimize changes the marks in the tree and the first filter is
    // used again below.
    auto Scanned = Db.MakeFilter(*Cursor, C.Text, true, C.Adjust);
    TFilterDatabase::Unoptimize(*Scanned);
    ASSERT_TRUE(TFilterDatabase::Update(*Scanned));
    EXPECT_EQ(TFilterDatabase::Rows(Scanned->Bitmap()), Expected) << "row scan";

    // The same on the candidates of an earlier filter: only the rows of both.
    auto Candidates = Db.MakeFilter(*Cursor, u"B >= 3");
    ASSERT_TRUE(TFilterDatabase::Update(*Candidates));
    // The candidates replace the result of the first update, and toAND makes the next one narrow
    // them. Force is needed because the condition itself has not changed since. Rows {3, 8} with
    // candidates {8, 9} must leave {8}.
    Optimized->Bitmap().Assign(Candidates->Bitmap());
    ASSERT_TRUE(TFilterDatabase::Update(*Optimized, toAND, true));
    std::set<int32_t> Both;
    for (int32_t Row : Expected)
      if (Candidates->Bitmap().BitSet(Row)) Both.insert(Row);
    EXPECT_EQ(TFilterDatabase::Rows(Optimized->Bitmap()), Both) << "with candidates";
  }
}

// ---- Marks, counts, caching and aborts ----

class FilterExprTest : public ::testing::Test {
 protected:
  // T (A INTEGER, S VARCHAR(12), L VARCHAR(12) in a locale collation, W and WL VARCHAR(40) with text
  // indexes in the default and a locale collation) with an index on A, S and L.
  void SetUp() override {
    // The direction lists are left empty, which CreateTable reads as ascending.
    Table = Db.CreateTable(u"T",
                           {{u"A", dtInteger},
                            {u"S", dtCharacter, 12},
                            {u"L", dtCharacter, 12, 1033},
                            {u"W", dtCharacter, 40},
                            {u"WL", dtCharacter, 40, 1033}},
                           {{u"ByA", itIndex, {u"A"}, {}},
                            {u"ByS", itIndex, {u"S"}, {}},
                            {u"ByL", itIndex, {u"L"}, {}},
                            {u"ByW", itTextIndex, {u"W"}, {}},
                            {u"ByWL", itTextIndex, {u"WL"}, {}}});
    TKVRTableManager& Manager = Db.OpenManager(Table);
    for (int32_t I = 1; I <= 30; ++I)
      TFilterDatabase::Insert(Manager, [&](TKVRRowValues& V) {
        V.Items(1)->SetAsInteger(I % 10);
        V.Items(2)->SetAsString(I % 3 == 0 ? u"abc" : I % 3 == 1 ? u"abd" : u"xyz");
        V.Items(3)->SetAsString(u"abc");
        V.Items(4)->SetAsString(I % 2 ? u"alpha beta" : u"gamma");
        V.Items(5)->SetAsString(u"alpha");
      });
    Manager.Close(false, true, true);
    Cursor = &Db.OpenCursor(Table);
  }

  // The condition token of Root's tree for which Is answers true (depth first), nullptr when none.
  static TKVRExprToken* Find(TKVRExprToken* Root, const std::function<bool(TKVRExprToken&)>& Is) {
    // Ends the descent below a leaf. Only left and right operands are followed, not arguments. A
    // parent is asked before its operands, so Is also meets AND nodes and must check the kind of
    // token before it reads an operand.
    if (Root == nullptr) return nullptr;
    if (Is(*Root)) return Root;
    if (TKVRExprToken* Found = Find(Root->LeftToken(), Is)) return Found;
    return Find(Root->RightToken(), Is);
  }

  TFilterDatabase Db;
  TKVRBaseTable* Table = nullptr;
  TKVRLocalCursor* Cursor = nullptr;
};

// TokenID 1 marks a condition answered by searching for keys, 0 one whose pattern is tried on the
// keys instead. Both still use the index, hence OptimizeType 2 for each case.
TEST_F(FilterExprTest, PatternsAreKeySearchedOnlyWhereAPrefixSearchIsExact) {
  // The locale columns L and WL lose the key search only for wildcard patterns: "alpha" on WL
  // keeps it, "alp*" does not. An escaped pattern is not key searched even when it amounts to a
  // prefix, and NOT LIKE is judged as its positive form is.
  struct {
    const char16_t* Text;
    int32_t TokenID;
  } const Cases[] = {
      {u"S LIKE 'ab%'", 1},
      {u"S LIKE 'ab%%'", 1},
      {u"S LIKE 'abc'", 1},
      {u"L LIKE 'ab%'", 0},
      {u"S LIKE 'a_%'", 0},
      {u"S LIKE 'a%b%'", 0},
      {u"S LIKE '%b'", 0},
      {u"S LIKE 'ab!%%' ESCAPE '!'", 0},
      {u"S NOT LIKE 'ab%'", 1},
      {u"W CONTAINS 'alp*'", 1},
      {u"WL CONTAINS 'alp*'", 0},
      {u"W CONTAINS 'a*ha'", 0},
      {u"WL CONTAINS 'alpha'", 1},
      {u"W CONTAINS ANY 'gam* alpha'", 1},
  };
  for (const auto& Case : Cases) {
    auto Filter = Db.MakeFilter(*Cursor, Case.Text);
    TKVRExprToken& Root = *Filter->Expr().Tokens();
    EXPECT_EQ(Root.OptimizeType(), 2) << Utf16ToUtf8(Case.Text);
    EXPECT_EQ(Root.TokenID(), Case.TokenID) << Utf16ToUtf8(Case.Text);
    EXPECT_EQ(Root.PartialLength(), 0) << Utf16ToUtf8(Case.Text);
  }
}

TEST_F(FilterExprTest, OptimiserMarksAndCounts) {
  // NOT IN is answered from its index but counted as the whole index.
  auto NotIn = Db.MakeFilter(*Cursor, u"A NOT IN (1, 2)");
  EXPECT_EQ(NotIn->Expr().Tokens()->OptimizeType(), 2);
  // The condition selects 24 rows, since 1 and 2 sit on three rows each, but the estimate stays at
  // all 30.
  EXPECT_EQ(NotIn->Expr().Tokens()->OptimizeCount(), 30);
  EXPECT_EQ(NotIn->Expr().Tokens()->OptimizeName(), u"T.ByA");
  // A column without an index gives the plan its hint.
  auto Unindexed = Db.MakeFilter(*Cursor, u"WL = 'x'");
  // WL does have a text index, but that index serves word searches and not an equality, so the
  // condition counts as unindexed.
  EXPECT_EQ(Unindexed->Expr().Tokens()->OptimizeType(), 0);
  EXPECT_EQ(Unindexed->Expr().Tokens()->OptimizeNumber(), -1);
  EXPECT_NE(Unindexed->Expr().Tokens()->OptimizeHintName().find(u"WL"), std::u16string::npos);
  // A constant FALSE under AND costs nothing and selects nothing.
  auto False = Db.MakeFilter(*Cursor, u"1 = 0 AND A = 5");
  // Found by its shape, a comparison with a constant on the left, so the test does not depend on
  // which side of the AND it ends up. The token type is tested first because LeftToken is read
  // only on a binary token.
  TKVRExprToken* Constant = Find(False->Expr().Tokens(), [](TKVRExprToken& T) {
    return T.TokenType() == ttBINARY && T.TokenOperator() == toEQ && T.LeftToken()->TokenType() == ttCONST;
  });
  ASSERT_NE(Constant, nullptr);
  EXPECT_EQ(Constant->OptimizeType(), 0);
  EXPECT_EQ(Constant->OptimizeCount(), 0);
  EXPECT_EQ(Constant->OptimizeCost(), 0);
  EXPECT_EQ(Constant->OptimizeNumber(), -1);
  EXPECT_TRUE(Constant->OptimizeName().empty());
  // Still a completed update, though no row is selected.
  ASSERT_TRUE(TFilterDatabase::Update(*False));
  EXPECT_TRUE(TFilterDatabase::Rows(False->Bitmap()).empty());
  // A comparison with a correlated sub-query on its right is not marked.
  auto Correlated = Db.MakeFilter(*Cursor, u"A = 5");
  // The sub-query is imitated by relabelling the constant 5. MakeFilter has already marked "A =
  // 5", so the marks are put back to 0 and -1 first; otherwise the old ones would hide whether
  // OptimizeCondition set any. This tree is never updated.
  TKVRExprToken& Root = *Correlated->Expr().Tokens();
  Root.RightToken()->SetTokenType(ttQUERY);
  Root.RightToken()->SetTokenOperator(toCORRELATED);
  Root.SetOptimizeType(0);
  Root.SetOptimizeNumber(-1);
  Correlated->Expr().OptimizeCondition(&Root);
  EXPECT_EQ(Root.OptimizeType(), 0);
  EXPECT_EQ(Root.OptimizeNumber(), -1);
}

// A dynamic parameter: the reference token and the parameter it reads, whose value the test sets.
struct TParam {
  // The reference token in the filter holds only a plain pointer to this one, so a TParam must
  // outlive its filter. The tests declare it before the filter for that reason.
  std::unique_ptr<TKVRExprToken> Source = std::make_unique<TKVRExprToken>();
  // Owned by Source and null until Bind has run. Tests change the parameter through it without
  // touching the tree.
  TKVRContainedValue* Value = nullptr;

  // The right operand of the comparison Token becomes a reference to this parameter of Type.
  void Bind(TKVRExprToken& Token, int32_t Type) {
    Source->SetTokenType(ttDYNPARAM);
    Source->SetDataType(Type);
    auto Made = std::make_unique<TKVRContainedValue>(csUnicode);
    Made->SetDataType(Type);
    if (Type == dtCharacter) Made->SetLength(20);
    // Taken before the value moves into Source; Made is empty afterwards.
    Value = Made.get();
    Source->SetValue(std::move(Made));
    auto Reference = std::make_unique<TKVRExprToken>();
    Reference->SetTokenType(ttDYNPARAMREF);
    Reference->SetDataType(Type);
    if (Type == dtCharacter) Reference->SetLength(20);
    Reference->SetSourceToken(Source.get());
    // A comparison keeps its right side as an operand, while a predicate such as LIKE keeps the
    // pattern as argument 1. In both cases the reference replaces the literal written in the
    // filter text, so that literal has no effect on the result.
    if (Token.TokenType() == ttBINARY)
      Token.SetRightToken(std::move(Reference));
    else
      Token.SetArgument(1, std::move(Reference));
  }
};

TEST_F(FilterExprTest, OnlyConditionsWhoseParametersChangedAreBuiltAgain) {
  TParam P;
  // Conditions of the same kind swap places when the optimiser orders them: A's ends up right.
  auto Filter = Db.MakeFilter(*Cursor, u"A = 0 AND S = 'abc'", false, [&](TKVRFilterExpr& Expr) {
    // Bound from Adjust, after compiling and before Normalize and Prepare, so these already meet
    // the parameter. The operator is tested before the left operand's name is read, because the
    // search starts at the AND.
    TKVRExprToken* Comparison = Find(Expr.Tokens(), [](TKVRExprToken& T) {
      return T.TokenOperator() == toEQ && T.LeftToken()->Name() == u"A";
    });
    P.Bind(*Comparison, dtInteger);
  });
  // Set only after the filter is made, so optimising ran without a value. The first update is the
  // first to use it.
  P.Value->SetAsInteger(3);
  // Read after MakeFilter, since the optimiser may have changed the order of the operands.
  TKVRExprToken& Root = *Filter->Expr().Tokens();
  ASSERT_EQ(Root.TokenOperator(), toAND);
  ASSERT_EQ(Root.OptimizeType(), 2);
  // The parameter's condition is the right operand, so a change of it leaves the left one alone.
  ASSERT_EQ(Root.RightToken()->LeftToken()->Name(), u"A");
  ASSERT_TRUE(TFilterDatabase::Update(*Filter));
  // A = 3 holds on rows 3, 13 and 23 and "abc" on multiples of 3, which leaves row 3. Both
  // conditions were built once, hence a count of 2.
  EXPECT_EQ(TFilterDatabase::Rows(Filter->Bitmap()), (std::set<int32_t>{3}));
  EXPECT_EQ(Filter->OptimizedBuildCount(), 2);
  ASSERT_TRUE(TFilterDatabase::Update(*Filter));
  EXPECT_EQ(Filter->OptimizedBuildCount(), 2) << "nothing changed, nothing built";
  EXPECT_EQ(TFilterDatabase::Rows(Filter->Bitmap()), (std::set<int32_t>{3}));
  // Only A's condition is built again, which takes the count from 2 to 3. Its rows 6, 16 and 26
  // meet the kept "abc" rows in row 6. The forced update then builds both, which makes 5.
  P.Value->SetAsInteger(6);
  ASSERT_TRUE(TFilterDatabase::Update(*Filter));
  EXPECT_EQ(Filter->OptimizedBuildCount(), 3) << "only the changed condition";
  EXPECT_EQ(TFilterDatabase::Rows(Filter->Bitmap()), (std::set<int32_t>{6}));
  ASSERT_TRUE(TFilterDatabase::Update(*Filter, toNONE, true));
  EXPECT_EQ(Filter->OptimizedBuildCount(), 5) << "a forced update builds everything";
}

TEST_F(FilterExprTest, AChangedPatternThatNoLongerAllowsAKeySearchIsScanned) {
  TParam P;
  auto Filter = Db.MakeFilter(*Cursor, u"S LIKE 'x'", true, [&](TKVRFilterExpr& Expr) {
    // The predicate is the root itself, so no search is needed; the pattern 'x' gives way to the
    // parameter.
    P.Bind(*Expr.Tokens(), dtCharacter);
  });
  P.Value->SetAsString(u"ab%");
  // Judged with the value the parameter had then (none): a key search.
  TKVRExprToken& Root = *Filter->Expr().Tokens();
  Root.SetTokenID(1);
  std::set<int32_t> Abc, Abd, Xyz;
  // Sorts the numbers 1 to 30 by the same rule SetUp uses for S, so each set holds the rows of one
  // text.
  for (int32_t I = 1; I <= 30; ++I) (I % 3 == 0 ? Abc : I % 3 == 1 ? Abd : Xyz).insert(I);
  std::set<int32_t> Ab = Abc;
  Ab.insert(Abd.begin(), Abd.end());
  // One filter goes through the patterns in turn without a forced update, so the changed value
  // alone must bring new rows. "ab%" comes back at the end to show that a pattern that had to be
  // scanned leaves nothing behind that spoils a later prefix search.
  struct {
    const char16_t* Pattern;
    std::set<int32_t> Rows;
  } const Cases[] = {{u"ab%", Ab}, {u"%c", Abc}, {u"a_d", Abd}, {u"xyz", Xyz}, {u"ab%", Ab}};
  for (const auto& Case : Cases) {
    P.Value->SetAsString(Case.Pattern);
    ASSERT_TRUE(TFilterDatabase::Update(*Filter));
    EXPECT_EQ(TFilterDatabase::Rows(Filter->Bitmap()), Case.Rows) << Utf16ToUtf8(Case.Pattern);
  }
}

// A is never NULL or negative here, so the condition holds on all thirty rows and a shorter result
// can only come from the abort. The arithmetic on A keeps the index out and makes it a row scan.
TEST_F(FilterExprTest, AnAbortThroughProgressReturnsFalseWithAPartialBitmap) {
  TKVRLocalSessionManager& Session = *Db.Session;
  auto Filter = Db.MakeFilter(*Cursor, u"A + 0 >= 0");
  int32_t Checks = 0;
  Session.SetProgressInterval(0);
  // Lets nine checks pass and stops at the tenth. The callback refers to the local Checks, so it
  // is taken off the session again before the test ends.
  Session.SetOnAbortCheck([&](bool& Continue) { Continue = ++Checks < 10; });
  EXPECT_FALSE(TFilterDatabase::Update(*Filter));
  const std::set<int32_t> Partial = TFilterDatabase::Rows(Filter->Bitmap());
  EXPECT_FALSE(Partial.empty());
  EXPECT_LT(Partial.size(), 30u);
  for (int32_t Row : Partial) EXPECT_LE(Row, 10);
  // The partial condition bitmap is not taken for a complete one by the next update.
  Session.SetOnAbortCheck(nullptr);
  // Not forced: the filter must notice by itself that its last build was cut short.
  ASSERT_TRUE(TFilterDatabase::Update(*Filter));
  EXPECT_EQ(TFilterDatabase::Rows(Filter->Bitmap()).size(), 30u);

  // In an AND the right operand is not built after the left one (a key scan) stopped.
  auto And = Db.MakeFilter(*Cursor, u"A NOT IN (99) AND S + '' = 'abc'", false);
  // The case depends on this order: the key scan has to be the left operand so that it is the one
  // stopped. The right one, an expression on S, is answered by reading rows, which makes the whole
  // filter type 1.
  ASSERT_EQ(And->Expr().Tokens()->LeftToken()->TokenOperator(), toNOTIN);
  ASSERT_EQ(And->OptimizeType(), 1);
  Checks = 0;
  Session.SetOnAbortCheck([&](bool& Continue) { Continue = ++Checks < 10; });
  EXPECT_FALSE(TFilterDatabase::Update(*And));
  // Exactly ten, because building the right operand after the refusal would ask again and raise
  // the count.
  EXPECT_EQ(Checks, 10);
  Session.SetOnAbortCheck(nullptr);
  ASSERT_TRUE(TFilterDatabase::Update(*And));
  // No row has A = 99, so NOT IN keeps all thirty and the ten "abc" rows decide.
  EXPECT_EQ(TFilterDatabase::Rows(And->Bitmap()).size(), 10u);
}

TEST_F(FilterExprTest, RowChecksFollowTheCondition) {
  auto Filter = Db.MakeFilter(*Cursor, u"A >= 5");
  ASSERT_TRUE(TFilterDatabase::Update(*Filter));
  TKVRTableManager& Manager = static_cast<TKVRTableManager&>(Cursor->TableManager());
  // These values belong to a row held only in memory. The calls below judge the values handed in,
  // and the row number only says which bit to change.
  std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
  std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
  Values->SetRow(Row.get());
  Values->Clear();
  Values->Items(1)->SetAsInteger(7);
  // A row beyond the bitmap raises its BitCount and takes its bit from the condition.
  EXPECT_TRUE(Filter->ValidateRow(40, *Values));
  EXPECT_EQ(Filter->Bitmap().BitCount(), 40);
  EXPECT_TRUE(Filter->Bitmap().BitSet(40));
  // With A at 2 the condition fails. CheckRow only answers, while ValidateRow also clears the bit
  // that the earlier call had set for row 40.
  Values->Items(1)->SetAsInteger(2);
  EXPECT_FALSE(Filter->CheckRow(*Values));
  EXPECT_FALSE(Filter->ValidateRow(40, *Values));
  EXPECT_FALSE(Filter->Bitmap().BitSet(40));
  // UpdateRow brings the bit in line with the condition: 41 stays clear with A at 2 and is set
  // with A at 9. DeleteRow then clears it although the values still satisfy the condition.
  Filter->UpdateRow(41, *Values);
  EXPECT_FALSE(Filter->Bitmap().BitSet(41));
  Values->Items(1)->SetAsInteger(9);
  Filter->UpdateRow(41, *Values);
  EXPECT_TRUE(Filter->Bitmap().BitSet(41));
  Filter->DeleteRow(41);
  EXPECT_FALSE(Filter->Bitmap().BitSet(41));
  // Deactivating empties the bitmap.
  Filter->SetActive(true);
  // Switched on first so that this call is a real change of state.
  Filter->SetActive(false);
  EXPECT_TRUE(TFilterDatabase::Rows(Filter->Bitmap()).empty());
}

// The rows of one key remembered for a condition answer that condition only: once the filter's
// condition is made again on another column, the same key at the same table counter is searched
// again, and its rows are those the new condition's own bitmap holds.
TEST(FilterEqualRowsTest, KeptKeyAnswersGoWithTheirCondition) {
  TFilterDatabase Db;
  TKVRBaseTable* Table = Db.CreateTable(u"U", {{u"A", dtInteger}, {u"B", dtInteger}},
                                        {{u"ByA", itIndex, {u"A"}, {}}, {u"ByB", itIndex, {u"B"}, {}}});
  TKVRTableManager& Manager = Db.OpenManager(Table);
  for (int32_t I = 1; I <= 30; ++I)
    TFilterDatabase::Insert(Manager, [&](TKVRRowValues& V) {
      // The key 3 must lead to separate rows in the two columns. A = 3 is on rows 3, 13 and 23; B
      // = 3 needs I * 3 to end in 3, which gives 1, 11 and 21. An answer kept from A therefore
      // cannot pass for one of B.
      V.Items(1)->SetAsInteger(I % 10);
      V.Items(2)->SetAsInteger((I * 3) % 10);
    });
  Manager.Close(false, true, true);
  TKVRLocalCursor& Cursor = Db.OpenCursor(Table);
  // Holds the same read-lock bracket as TFilterDatabase::Update around the call and releases it
  // before checking the answer. EXPECT is used because ASSERT cannot stand in a lambda that
  // returns a value.
  const auto Collect = [](TKVRExprFilter& Filter) {
    std::vector<int32_t> Rows;
    TKVRVirtualTableManager& Table = Filter.TableManager();
    Table.CheckForChanges(false);
    const bool Answered = Filter.CollectEqualRows(Rows);
    Table.UnlockObject(ltRead);
    EXPECT_TRUE(Answered);
    return std::set<int32_t>(Rows.begin(), Rows.end());
  };
  auto Filter = Db.MakeFilter(Cursor, u"A = 3");
  EXPECT_EQ(Collect(*Filter), (std::set<int32_t>{3, 13, 23}));
  EXPECT_EQ(Collect(*Filter), (std::set<int32_t>{3, 13, 23})) << "met again";
  // Made again as MakeFilter makes it, the tree going after Unprepare.
  Filter->Unprepare();
  // Repeats the steps of MakeFilter in their order on the same filter object, since a new filter
  // would have no remembered rows to test. The bitmap is not sized again because Collect takes its
  // rows from the vector.
  TKVRFilterExpr& Expr = Filter->Expr();
  Expr.SetExpression(u"B = 3");
  Expr.Compile();
  Expr.Normalize(false, true);
  Expr.SetNoIndexThreshhold(2.0);
  Filter->Prepare(0);
  Filter->Optimize();
  // A filter that never held "A = 3", so its rows are a reference free of anything remembered. No
  // row is stored between the two conditions, so a changed table counter cannot be what makes the
  // search run again.
  auto Twin = Db.MakeFilter(Cursor, u"B = 3");
  ASSERT_TRUE(TFilterDatabase::Update(*Twin));
  EXPECT_EQ(TFilterDatabase::Rows(Twin->Bitmap()), (std::set<int32_t>{1, 11, 21}));
  EXPECT_EQ(Collect(*Filter), TFilterDatabase::Rows(Twin->Bitmap()));
}

// Runs the suite once with false and once with true. The names returned here end the test names,
// so they must differ and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Directions, FilterDifferential, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return Info.param ? std::string("Descending") : std::string("Ascending");
                         });

}  // namespace
}  // namespace kvr::test
