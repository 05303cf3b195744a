/*
 * Checks what validation makes of a whole SELECT statement: which columns the select list ends up
 * with, what the items of a clause refer to, and which error a refused statement gives. Tables of
 * statements are compared as text through SelectList, while other checks validate a query of their
 * own and walk its token tree. There a query's arguments have fixed places: 0 parameters, 2 select
 * list, 6 FROM, 8 GROUP BY, 9 HAVING, 10 the other query of a set operation, 11 ORDER BY. Options
 * are set before test::ValidateDump runs, and tokens are read after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/sql/validate_fixture.h"

namespace kvr {
namespace {

using test::TCatalogExpr;

using TCase = std::pair<std::u16string, std::string>;

// The options a statement's query is parsed with: aggregates, INTO and parameters.
void AllowStatementClauses(TCatalogExpr& Query) {
  // Callers run this between constructing the query and handing it to ValidateDump, so that the
  // options are in place when the text is processed.
  Query.Options.Include(poAllowAggregates);
  Query.Options.Include(poAllowInto);
}

// Shows the name the column carries after validation, so a second a reads a1. A c_smallint that
// was added for a GROUP BY gives "[c_smallint:SmallInt]".
std::string ColumnText(const TKVRExprToken* Column) {
  const std::string Text = Utf16ToUtf8(Column->CorrelationName()) + ":" + test::TypeText(Column);
  return Column->Hidden() ? "[" + Text + "]" : Text;
}

// The select list after validation: "name:Type" per column, hidden ones in brackets, or the error.
std::string SelectList(const std::u16string& Text) {
  TCatalogExpr Query(Text, true);
  AllowStatementClauses(Query);
  const std::string Result = test::ValidateDump(Query);
  // With position 0, rfind matches only at the start of the text, so this is a prefix test. A
  // refusal is returned as it is, before the tree is read; on success the dump, such as "Integer"
  // or "none", is dropped.
  if (Result.rfind("error", 0) == 0 || Result.rfind("unexpected", 0) == 0) return Result;
  const TKVRExprToken* Select = Query.Tokens()->ArgumentTokens(2);
  std::string Text8;
  // Hidden columns are walked like the visible ones, so the expected text also fixes their number
  // and order.
  for (int32_t I = 0; I < Select->NumArguments(); ++I)
    Text8 += (I > 0 ? "|" : "") + ColumnText(Select->ArgumentTokens(I));
  return Text8;
}

// The select column an item's expression was turned into a reference to.
std::string ReferencedColumn(const TKVRExprToken* Expression) {
  // SourceToken is followed only for a reference. Any other token gives a text that equals no
  // expected name, so the comparison fails with a readable message.
  if (Expression->TokenType() != ttSELECTCOLUMNREF) return "not a reference";
  const TKVRExprToken* Column = Expression->SourceToken();
  const std::string Name = Utf16ToUtf8(Column->CorrelationName());
  return Column->Hidden() ? "[" + Name + "]" : Name;
}

// A query whose GROUP BY or ORDER BY items stand for select columns.
struct TPositionCase {
  const char16_t* Text;
  std::string SelectList;            // after validation: no hidden column for a position
  std::vector<std::string> Columns;  // the column each item of the clause refers to
};

// Each case validates with that select list, and the items of its clause at argument Clause of the
// query (8 GROUP BY, 11 ORDER BY) refer to those columns.
void ExpectItemColumns(const std::vector<TPositionCase>& Cases, int32_t Clause) {
  // An ASSERT in here leaves only this function: the remaining cases are skipped, while the
  // calling test goes on with its own checks.
  for (const TPositionCase& C : Cases) {
    // The expectations below don't print the statement, so the trace adds it to their failures.
    SCOPED_TRACE(Utf16ToUtf8(C.Text));
    EXPECT_EQ(SelectList(C.Text), C.SelectList);
    // The same text is validated a second time, because SelectList returns only text and the items
    // have to be read from a live tree.
    TCatalogExpr Query(C.Text, true);
    AllowStatementClauses(Query);
    ASSERT_EQ(test::ValidateDump(Query).rfind("error", 0), std::string::npos);
    const TKVRExprToken* Items = Query.Tokens()->ArgumentTokens(Clause);
    // The counts must agree before the loop, which indexes C.Columns by the item's number.
    ASSERT_EQ(Items->NumArguments(), static_cast<int32_t>(C.Columns.size()));
    for (int32_t I = 0; I < Items->NumArguments(); ++I)
      EXPECT_EQ(ReferencedColumn(Items->ArgumentTokens(I)->ArgumentTokens(0)), C.Columns[static_cast<size_t>(I)]);
  }
}

// Repeated("c_int", 3) gives "c_int, c_int, c_int"; a count of 0 gives an empty text.
std::string Repeated(const std::string& Item, int32_t Count) {
  std::string Text;
  for (int32_t I = 0; I < Count; ++I) Text += (I > 0 ? ", " : "") + Item;
  return Text;
}

// The expanded columns take the asterisk's place, and a name already in the list gets a number: in
// SELECT *, a the written a follows the expanded one and becomes a1. A qualified asterisk takes
// only its own source's columns, so u.* yields a and b although t comes first in FROM.
TEST(ValidateQuery, AsteriskExpandsToTheSourcesColumns) {
  const TCase Cases[] = {
      {u"SELECT * FROM u", "a:Integer|b:VarChar(10)"},
      {u"SELECT u.*, t.c_int FROM t, u", "a:Integer|b:VarChar(10)|c_int:Integer"},
      {u"SELECT *, a FROM u", "a:Integer|b:VarChar(10)|a1:Integer"},
      {u"SELECT * FROM u x, u y", "a:Integer|b:VarChar(10)|a1:Integer|b1:VarChar(10)"},
  };
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(SelectList(Text), Expected) << Utf16ToUtf8(Text);
  TCatalogExpr Query(u"SELECT b, * FROM u", true);
  ASSERT_EQ(test::ValidateDump(Query), "none");
  const TKVRExprToken* Select = Query.Tokens()->ArgumentTokens(2);
  // Two written items become three columns: b at 0, then a at 1 and the second b at 2. Each must
  // carry its place in the expanded list.
  for (int32_t I = 0; I < Select->NumArguments(); ++I) EXPECT_EQ(Select->ArgumentTokens(I)->Position(), I);
}

// A catalog that leaves the asterisk as it is gives the column no name a result could carry.
class TNoExpansion : public TCatalogExpr {
 public:
  using TCatalogExpr::TCatalogExpr;
  void ExpandSelectAll(TKVRExprToken*, TKVRExprToken*, TKVRExprToken*, int32_t&) override {}
};

TEST(ValidateQuery, AnUnexpandedAsteriskIsRefused) {
  TNoExpansion Query(u"SELECT * FROM u", true);
  // Column 8 is the asterisk itself, after the seven characters of SELECT and its space.
  EXPECT_EQ(test::ValidateDump(Query), "error 1:8 Invalid expression \"*\" found, invalid correlation name");
}

TEST(ValidateQuery, GroupingAndOrderingMapOntoSelectColumns) {
  // An item that matches a select column, by name or as the same expression, adds nothing; one
  // that matches none is appended as a hidden column. Both clauses share it: COUNT(*) with GROUP
  // BY c_int ORDER BY c_int ends with a single [c_int:Integer]. Without the GROUP BY that ORDER BY
  // is refused, as the aggregate leaves one row with no c_int to order by.
  const TCase Cases[] = {
      // By name, by the same expression, or a hidden column.
      {u"SELECT c_int AS k, COUNT(*) FROM t GROUP BY k", "k:Integer|COUNT of ALL:Integer"},
      {u"SELECT c_int + 1, COUNT(*) FROM t GROUP BY c_int + 1", "Expression:Integer|COUNT of ALL:Integer"},
      {u"SELECT COUNT(*) FROM t GROUP BY c_smallint", "COUNT of ALL:Integer|[c_smallint:SmallInt]"},
      {u"SELECT a FROM u ORDER BY b", "a:Integer|[b:VarChar(10)]"},
      {u"SELECT a FROM u ORDER BY a + 1 DESC", "a:Integer|[Expression:Integer]"},
      {u"SELECT b FROM u ORDER BY b, b", "b:VarChar(10)"},
      // A constant differs from one written in another case.
      {u"SELECT c_varchar = 'A' FROM t ORDER BY c_varchar = 'a'", "Expression:Boolean|[Expression1:Boolean]"},
      // A cast to another type is another expression.
      {u"SELECT CAST(c_int AS VARCHAR(5)) FROM t ORDER BY CAST(c_int AS VARCHAR(9))",
       "Expression:VarChar(5)|[Expression1:VarChar(9)]"},
      {u"SELECT c_blob FROM t ORDER BY c_blob",
       "error 1:31 Invalid expression \"c_blob\" found, BLOB expressions not allowed"},
      {u"SELECT COUNT(*) FROM t ORDER BY c_int",
       "error 1:33 Invalid expression \"c_int\" found, ORDER BY clause not allowed"},
      {u"SELECT COUNT(*) FROM t GROUP BY c_int ORDER BY c_int", "COUNT of ALL:Integer|[c_int:Integer]"},
      // The parser already refuses an aggregate there.
      {u"SELECT c_int FROM t GROUP BY COUNT(*)",
       "error 1:30 Invalid expression COUNT found, aggregate functions not allowed"},
  };
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(SelectList(Text), Expected) << Utf16ToUtf8(Text);

  TCatalogExpr Query(u"SELECT a FROM u GROUP BY a ORDER BY b", true);
  // The dump is the type of the one visible column. The hidden b does not turn it into "none", as
  // a second visible column would.
  ASSERT_EQ(test::ValidateDump(Query), "Integer");
  // The walk is clause, item, expression: argument 8 is the GROUP BY list, its argument 0 the
  // first item, and that item's argument 0 the expression, which validation has replaced with a
  // reference.
  EXPECT_EQ(ReferencedColumn(Query.Tokens()->ArgumentTokens(8)->ArgumentTokens(0)->ArgumentTokens(0)), "a");
  EXPECT_EQ(ReferencedColumn(Query.Tokens()->ArgumentTokens(11)->ArgumentTokens(0)->ArgumentTokens(0)), "[b]");
}

TEST(ValidateQuery, AnOrderByNumberNamesTheSelectColumnAtThatPlace) {
  // A bare integer is a place counted from 1, so ORDER BY 2 DESC, 1 over a, b refers to b and then
  // a. It resolves to a column that is already there, which is why no hidden one appears.
  const std::vector<TPositionCase> Cases = {
      {u"SELECT a, b FROM u ORDER BY 2", "a:Integer|b:VarChar(10)", {"b"}},
      {u"SELECT a, b FROM u ORDER BY 2 DESC, 1", "a:Integer|b:VarChar(10)", {"b", "a"}},
      // Positions count the visible columns only, the asterisk's among them.
      {u"SELECT * FROM u ORDER BY b, 1", "a:Integer|b:VarChar(10)", {"b", "a"}},
      {u"SELECT c_int AS k, COUNT(*) AS n FROM t GROUP BY c_int ORDER BY 2", "k:Integer|n:Integer", {"n"}},
      // A number inside an expression stays a number.
      {u"SELECT a FROM u ORDER BY a + 2", "a:Integer|[Expression:Integer]", {"[Expression]"}},
  };
  ExpectItemColumns(Cases, 11);
  // With two columns the valid places are 1 and 2, so 3 and 0 fall just outside. For -1 the
  // message prints the signed number but points at column 27, the digit; the minus sign stands at
  // 26.
  const TCase Refused[] = {
      {u"SELECT a, b FROM u ORDER BY 3",
       "error 1:29 Invalid expression 3 found, an invalid ORDER BY column position was specified"},
      {u"SELECT a, b FROM u ORDER BY 0",
       "error 1:29 Invalid expression 0 found, an invalid ORDER BY column position was specified"},
      {u"SELECT a FROM u ORDER BY -1",
       "error 1:27 Invalid expression -1 found, an invalid ORDER BY column position was specified"},
  };
  for (const auto& [Text, Expected] : Refused) EXPECT_EQ(SelectList(Text), Expected) << Utf16ToUtf8(Text);

  // Across a set operation the number names the head's column; the other query gets no hidden column.
  TCatalogExpr Union(u"SELECT a, b FROM u UNION SELECT c_int, c_varchar FROM t ORDER BY 2", true);
  ASSERT_EQ(test::ValidateDump(Union).rfind("error", 0), std::string::npos);
  const TKVRExprToken* Item = Union.Tokens()->ArgumentTokens(11)->ArgumentTokens(0)->ArgumentTokens(0);
  EXPECT_EQ(ReferencedColumn(Item), "b");
  EXPECT_EQ(Union.Tokens()->ArgumentTokens(10)->ArgumentTokens(2)->NumArguments(), 2);
}

TEST(ValidateQuery, AGroupByNumberNamesTheSelectColumnAtThatPlace) {
  // References follow the order of the items, not of the select list: GROUP BY 2, 1 gives
  // c_smallint and then k. A place may also name an expression without an alias, such as c_int +
  // 1.
  const std::vector<TPositionCase> Cases = {
      {u"SELECT c_int, COUNT(*) FROM t GROUP BY 1", "c_int:Integer|COUNT of ALL:Integer", {"c_int"}},
      {u"SELECT c_int AS k, c_smallint, COUNT(*) FROM t GROUP BY 2, 1",
       "k:Integer|c_smallint:SmallInt|COUNT of ALL:Integer", {"c_smallint", "k"}},
      {u"SELECT c_int + 1, SUM(c_smallint) FROM t GROUP BY 1", "Expression:Integer|SUM of c_smallint:Integer",
       {"Expression"}},
      // A number inside an expression stays a number.
      {u"SELECT COUNT(*) FROM t GROUP BY c_int + 1", "COUNT of ALL:Integer|[Expression:Integer]", {"[Expression]"}},
  };
  ExpectItemColumns(Cases, 8);
  // The place is checked before what stands there matters: 3 and 0 lie outside the two columns,
  // while 2 is a valid place whose column is an aggregate, which gives a different message at the
  // same column 40.
  const TCase Refused[] = {
      {u"SELECT c_int, COUNT(*) FROM t GROUP BY 3",
       "error 1:40 Invalid expression 3 found, an invalid GROUP BY column position was specified"},
      {u"SELECT c_int, COUNT(*) FROM t GROUP BY 0",
       "error 1:40 Invalid expression 0 found, an invalid GROUP BY column position was specified"},
      // Grouping by the aggregate itself.
      {u"SELECT c_int, COUNT(*) FROM t GROUP BY 2",
       "error 1:40 Invalid expression 2 found, aggregate functions not allowed in the GROUP BY clause"},
  };
  for (const auto& [Text, Expected] : Refused) EXPECT_EQ(SelectList(Text), Expected) << Utf16ToUtf8(Text);
}

TEST(ValidateQuery, GroupAndOrderItemsStopAt256) {
  // The limit holds for each clause by itself, so 256 items in GROUP BY and 256 in ORDER BY pass
  // together. It counts items as written: they all refer to the one c_int column, yet 257 of them
  // are refused.
  const std::string Accepted = "SELECT c_int FROM t GROUP BY " + Repeated("c_int", 256) + " ORDER BY " +
                               Repeated("c_int", 256);
  EXPECT_EQ(SelectList(Utf8ToUtf16(Accepted)), "c_int:Integer");
  // The error points at column 30, where the first item starts, not at the 257th item that goes
  // over the limit.
  EXPECT_EQ(SelectList(Utf8ToUtf16("SELECT c_int FROM t GROUP BY " + Repeated("c_int", 257))),
            "error 1:30 Invalid expression \"c_int\" found, the maximum number of GROUP BY columns (256) exceeded");
  EXPECT_EQ(SelectList(Utf8ToUtf16("SELECT c_int FROM t ORDER BY " + Repeated("c_int", 257))),
            "error 1:30 Invalid expression \"c_int\" found, the maximum number of ORDER BY columns (256) exceeded");
}

TEST(ValidateQuery, AggregatesGetHiddenColumns) {
  // An aggregate computed from others gets them as hidden columns: AVG needs SUM and COUNT, STDDEV
  // also the sum of squares, RUNSUM a SUM. The SUM of an integer column is wider than the column,
  // SmallInt giving Integer and Integer giving BigInt, while AVG keeps the column's type. An
  // aggregate inside a larger expression moves to a hidden column of its own, as does a plain
  // column beside it.
  const TCase Cases[] = {
      {u"SELECT AVG(c_int) FROM t", "AVG of c_int:Integer|[SUM of c_int:BigInt]|[COUNT of c_int:Integer]"},
      // The SUM an AVG needs is already selected.
      {u"SELECT SUM(c_smallint), AVG(c_smallint) FROM t",
       "SUM of c_smallint:Integer|AVG of c_smallint:SmallInt|[COUNT of c_smallint:Integer]"},
      {u"SELECT STDDEV(c_float) FROM t",
       "STDDEV of c_float:Float|[SUM of c_float:Float]|[SUM SQUARES of c_float:Float]|[COUNT of c_float:Integer]"},
      {u"SELECT RUNSUM(c_int) FROM t", "RUNSUM of c_int:BigInt|[SUM of c_int:BigInt]"},
      {u"SELECT SUM(c_int) + 1 FROM t", "Expression:BigInt|[SUM of c_int:BigInt]"},
      // An AVG of dates is valid, and so is the SUM it carries.
      {u"SELECT AVG(c_date) FROM t", "AVG of c_date:Date|[SUM of c_date:Date]|[COUNT of c_date:Integer]"},
      {u"SELECT c_int + SUM(c_smallint) FROM t GROUP BY c_int",
       "Expression:Integer|[c_int:Integer]|[SUM of c_smallint:Integer]"},
      // A subquery beside an aggregate becomes a hidden column once, its own AVG keeping two helpers.
      {u"SELECT COUNT(*) + (SELECT AVG(a) FROM u) FROM t",
       "Expression:Integer|[COUNT of ALL:Integer]|[Expression1:Integer]"},
      {u"SELECT a FROM u ORDER BY (SELECT MAX(c_int) FROM t)", "a:Integer|[Expression:Integer]"},
  };
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(SelectList(Text), Expected) << Utf16ToUtf8(Text);

  TCatalogExpr Query(u"SELECT AVG(c_int) FROM t", true);
  Query.Options.Include(poAllowAggregates);
  ASSERT_EQ(test::ValidateDump(Query), "Integer");
  const TKVRExprToken* Avg = Query.Tokens()->ArgumentTokens(2)->ArgumentTokens(0)->ArgumentTokens(0);
  ASSERT_EQ(Avg->TokenOperator(), toAVG);
  // The text gives AVG one argument. Validation appends references to its helpers, SUM at 1 and
  // COUNT at 2, and leaves the plain column reference at 0.
  ASSERT_EQ(Avg->NumArguments(), 3);
  EXPECT_EQ(Avg->ArgumentTokens(0)->TokenType(), ttCOLUMNREF);
  EXPECT_EQ(ReferencedColumn(Avg->ArgumentTokens(1)), "[SUM of c_int]");
  EXPECT_EQ(ReferencedColumn(Avg->ArgumentTokens(2)), "[COUNT of c_int]");
  EXPECT_EQ(test::TypeText(Avg->ArgumentTokens(1)), "BigInt");

  TCatalogExpr Nested(u"SELECT COUNT(*) + (SELECT AVG(a) FROM u) FROM t", true);
  Nested.Options.Include(poAllowAggregates);
  ASSERT_EQ(test::ValidateDump(Nested), "Integer");
  // The select list is now Expression at 0, COUNT of ALL at 1 and the hidden column at 2, whose
  // argument 0 is the subquery itself.
  const TKVRExprToken* Hidden = Nested.Tokens()->ArgumentTokens(2)->ArgumentTokens(2)->ArgumentTokens(0);
  ASSERT_EQ(Hidden->TokenType(), ttQUERY);
  // Three is the AVG's own argument plus SUM and COUNT; a larger number would show that the
  // helpers were appended more than once.
  EXPECT_EQ(Hidden->ArgumentTokens(2)->ArgumentTokens(0)->ArgumentTokens(0)->NumArguments(), 3);
}

TEST(ValidateQuery, HavingMapsItsAggregatesAndColumns) {
  // COUNT(*) in HAVING finds the visible column, while SUM(c_smallint) is added as a hidden one.
  // The condition must be Boolean by itself, so a bare COUNT(*) is refused. The nested aggregate
  // is reported at column 35, the inner MAX, not at the SUM in column 31.
  const TCase Cases[] = {
      {u"SELECT c_int, COUNT(*) FROM t GROUP BY c_int HAVING COUNT(*) > 1", "c_int:Integer|COUNT of ALL:Integer"},
      {u"SELECT c_int FROM t GROUP BY c_int HAVING SUM(c_smallint) > 1 AND c_int < 5",
       "c_int:Integer|[SUM of c_smallint:Integer]"},
      {u"SELECT COUNT(*) FROM t HAVING MAX(c_date) > DATE '2020-01-01'",
       "COUNT of ALL:Integer|[MAX of c_date:Date]"},
      {u"SELECT c_int FROM t HAVING c_int > 1",
       "error 1:28 Invalid expression \"c_int\" > 1 found, GROUP BY clause required for any column references"},
      {u"SELECT COUNT(*) FROM t HAVING COUNT(*)",
       "error 1:31 Expected Boolean expression but instead found COUNT(*)"},
      {u"SELECT COUNT(*) FROM t HAVING SUM(MAX(c_int)) > 1",
       "error 1:35 Invalid expression MAX(\"c_int\") found, nested aggregate functions not allowed"},
  };
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(SelectList(Text), Expected) << Utf16ToUtf8(Text);

  TCatalogExpr Query(u"SELECT c_int, COUNT(*) FROM t GROUP BY c_int HAVING COUNT(*) > 1", true);
  Query.Options.Include(poAllowAggregates);
  ASSERT_EQ(test::ValidateDump(Query), "none");
  const TKVRExprToken* Having = Query.Tokens()->ArgumentTokens(9);
  // The comparison itself stays at argument 9, but its left side is now a reference to the select
  // column in place of the aggregate call.
  EXPECT_EQ(ReferencedColumn(Having->LeftToken()), "COUNT of ALL");
  EXPECT_EQ(Having->DataType(), dtBoolean);
}

TEST(ValidateQuery, InSubqueriesAreOrderedByTheirColumns) {
  TCatalogExpr Query(u"SELECT c_int FROM t WHERE c_int IN (SELECT a FROM u)", true);
  ASSERT_EQ(test::ValidateDump(Query), "Integer");
  // A condition that names only t ends up with t: argument 6 is FROM, its argument 0 the table,
  // and that table's argument 1 the list of its conditions.
  const TKVRExprToken* Conditions = Query.Tokens()->ArgumentTokens(6)->ArgumentTokens(0)->ArgumentTokens(1);
  const TKVRExprToken* In = Conditions->ArgumentTokens(0);
  ASSERT_EQ(In->TokenOperator(), toIN);
  const TKVRExprToken* Subquery = In->ArgumentTokens(1);
  ASSERT_EQ(Subquery->TokenType(), ttQUERY);
  const TKVRExprToken* OrderBy = Subquery->ArgumentTokens(11);
  // The subquery's text has no ORDER BY, so the clause is there only because validation added it.
  // An absent clause is a null argument, hence the check before it is used.
  ASSERT_NE(OrderBy, nullptr);
  ASSERT_EQ(OrderBy->NumArguments(), 1);
  EXPECT_EQ(ReferencedColumn(OrderBy->ArgumentTokens(0)->ArgumentTokens(0)), "a");
  // The subquery's integer column is a value here, not a condition.
  EXPECT_EQ(test::TypeText(Subquery), "Integer");

  // EXISTS needs no order; nor does an IN subquery of aggregates alone.
  TCatalogExpr Exists(u"SELECT c_int FROM t WHERE EXISTS (SELECT a FROM u)", true);
  ASSERT_EQ(test::ValidateDump(Exists), "Integer");
  TCatalogExpr Counted(u"SELECT c_int FROM t WHERE c_int IN (SELECT COUNT(*) FROM u)", true);
  Counted.Options.Include(poAllowAggregates);
  ASSERT_EQ(test::ValidateDump(Counted), "Integer");
  const TKVRExprToken* CountIn =
      Counted.Tokens()->ArgumentTokens(6)->ArgumentTokens(0)->ArgumentTokens(1)->ArgumentTokens(0);
  EXPECT_EQ(CountIn->ArgumentTokens(1)->ArgumentTokens(11), nullptr);
}

TEST(ValidateQuery, SetOperations) {
  // The head names the result column, and its type has to hold both sides: SmallInt with BigInt
  // gives BigInt, VarChar(20) with VarChar(10) stays at 20. Plain UNION drops duplicate rows and
  // so has to compare values, which is refused for a CLOB; UNION ALL compares nothing and takes
  // it. Mismatched counts are reported at the other query's first column.
  const TCase Cases[] = {
      {u"SELECT c_smallint FROM t UNION SELECT c_bigint FROM t", "c_smallint:BigInt"},
      {u"SELECT c_varchar FROM t UNION ALL SELECT b FROM u", "c_varchar:VarChar(20)"},
      {u"SELECT a, b FROM u UNION SELECT c_int, c_varchar, c_bool FROM t",
       "error 1:33 Invalid expression \"c_int\" found, column counts do not match"},
      {u"SELECT c_clob FROM t UNION SELECT c_clob FROM t",
       "error 1:8 Invalid expression \"c_clob\" found, BLOB expressions not allowed"},
      {u"SELECT c_clob FROM t UNION ALL SELECT c_clob FROM t", "c_clob:CLOB"},
      {u"SELECT c_int FROM t UNION SELECT c_date FROM t",
       "error 1:34 Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, "
       "Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
       "found \"c_date\""},
  };
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(SelectList(Text), Expected) << Utf16ToUtf8(Text);

  // The head's ORDER BY keeps meaning the head's own column after the other query was checked.
  TCatalogExpr Query(u"SELECT c_int FROM t UNION SELECT a FROM u ORDER BY c_int", true);
  ASSERT_EQ(test::ValidateDump(Query), "Integer");
  const TKVRExprToken* Item = Query.Tokens()->ArgumentTokens(11)->ArgumentTokens(0)->ArgumentTokens(0);
  ASSERT_EQ(Item->TokenType(), ttSELECTCOLUMNREF);
  // Tokens are compared, not names: the item has to refer to the very column in the head's select
  // list.
  EXPECT_EQ(Item->SourceToken(), Query.Tokens()->ArgumentTokens(2)->ArgumentTokens(0));
  // A result column named by the head needs nothing more of the other query.
  EXPECT_EQ(Query.Tokens()->ArgumentTokens(10)->ArgumentTokens(2)->NumArguments(), 1);

  // An item that is no result column is carried by both queries as a hidden column of their own.
  TCatalogExpr Hidden(u"SELECT a FROM u UNION SELECT a FROM u ORDER BY b", true);
  ASSERT_EQ(test::ValidateDump(Hidden), "Integer");
  const TKVRExprToken* RightSelect = Hidden.Tokens()->ArgumentTokens(10)->ArgumentTokens(2);
  ASSERT_EQ(RightSelect->NumArguments(), 2);
  const TKVRExprToken* RightHidden = RightSelect->ArgumentTokens(1);
  EXPECT_TRUE(RightHidden->Hidden());
  // Both queries read from u, so the name b cannot tell them apart. The source has to be the u in
  // the other query's own FROM.
  EXPECT_EQ(RightHidden->ArgumentTokens(0)->SourceToken(),
            Hidden.Tokens()->ArgumentTokens(10)->ArgumentTokens(6)->ArgumentTokens(0));
  const TKVRExprToken* HeadItem = Hidden.Tokens()->ArgumentTokens(11)->ArgumentTokens(0)->ArgumentTokens(0);
  EXPECT_EQ(ReferencedColumn(HeadItem), "[b]");
  // UpperToken gives the list a column sits in, which shows that the head's item refers to the
  // head's hidden b and not to the equally named one on the right.
  EXPECT_EQ(HeadItem->SourceToken()->UpperToken(), Hidden.Tokens()->ArgumentTokens(2));
}

TEST(ValidateQuery, IntoTakesOutputParametersOfTheColumnsTypes) {
  TCatalogExpr Query(u"SELECT c_int, c_varchar INTO ?, ? FROM t", true);
  AllowStatementClauses(Query);
  ASSERT_EQ(test::ValidateDump(Query), "none");
  const TKVRExprToken* List = Query.Tokens()->ArgumentTokens(0);
  ASSERT_EQ(List->NumArguments(), 2);
  // A marker in INTO becomes an output parameter and takes its type from the select column at the
  // same place.
  EXPECT_EQ(List->ArgumentTokens(0)->TokenOperator(), toOUTPUT);
  EXPECT_EQ(test::TypeText(List->ArgumentTokens(0)), "Integer");
  // A parameter of a varying type takes no length.
  EXPECT_EQ(test::TypeText(List->ArgumentTokens(1)), "VarChar");
  // The validater's parameter operator reads input at the end, although the parameters it has
  // bound here are output ones.
  EXPECT_EQ(Query.Validater.ParamOperator(), toINPUT);

  // Two columns meet one marker. The error points at column 25, the word INTO, and its expression
  // text is empty, which leaves two spaces in the message.
  EXPECT_EQ(SelectList(u"SELECT c_int, c_varchar INTO ? FROM t"),
            "error 1:25 Invalid expression  found, the number of SELECT column must match the number of INTO "
            "clause parameters");
}

TEST(ValidateQuery, ParametersAreNamedInValidationOrderAndPlacedInTextOrder) {
  // FROM is validated first, then the select list and INTO, then WHERE, HAVING and the hints.
  TCatalogExpr Query(
      u"SELECT c_int INTO ? FROM t JOIN u ON t.c_int = ? WHERE c_smallint = ? GROUP BY c_int "
      u"HAVING COUNT(*) > ? RANGE ? TO ?",
      true);
  AllowStatementClauses(Query);
  ASSERT_EQ(test::ValidateDump(Query), "Integer");
  // The marker in ON is validated first and becomes Parameter1, yet it is second in the text and
  // gets position 1; the INTO marker is Parameter2 at position 0. The list is in text order, so
  // positions run from 0 to 5.
  const TKVRExprToken* List = Query.Tokens()->ArgumentTokens(0);
  std::string Names;
  for (int32_t I = 0; I < List->NumArguments(); ++I)
    Names += (I > 0 ? " " : "") + Utf16ToUtf8(List->ArgumentTokens(I)->Name()) + "@" +
             std::to_string(List->ArgumentTokens(I)->Position()) + ":" + test::TypeText(List->ArgumentTokens(I));
  EXPECT_EQ(Names,
            "Parameter2@0:Integer Parameter1@1:Integer Parameter3@2:SmallInt Parameter4@3:Integer "
            "Parameter5@4:Integer Parameter6@5:Integer");
}

TEST(ValidateQuery, Hints) {
  // RANGE takes integers, and parameters too, while JOININDEXTHRESHHOLD needs a constant, so its
  // marker is refused. 2.5 is a constant but has the wrong type.
  const TCase Cases[] = {
      {u"SELECT c_int FROM t RANGE 1 TO 10", "c_int:Integer"},
      {u"SELECT c_int FROM t RANGE 'a'", "error 1:27 Expected SmallInt, Integer, or BigInt expression but instead "
                                         "found 'a'"},
      {u"SELECT c_int FROM t JOININDEXTHRESHHOLD 25", "c_int:Integer"},
      {u"SELECT c_int FROM t JOININDEXTHRESHHOLD 2.5",
       "error 1:41 Expected SmallInt, Integer, or BigInt expression but instead found 2.5"},
      {u"SELECT c_int FROM t JOININDEXTHRESHHOLD ?",
       "error 1:41 Expected constant value expression but instead found ?"},
  };
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(SelectList(Text), Expected) << Utf16ToUtf8(Text);
}

}  // namespace
}  // namespace kvr
