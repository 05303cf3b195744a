/*
 * Checks the type that validation gives an expression, or the exact error for one it refuses. Most
 * bare expressions go to ValidateDump as text, while parameters that should bind are put in the
 * WHERE clause of a small SELECT, because a marker needs a statement's parameter list. There the
 * dump shows only the selected column's type, so parameter types and rewritten conditions are read
 * from the token tree. That has to happen after ValidateDump, which is the call that validates and
 * changes the tree.
 */
#include <gtest/gtest.h>

#include "tests/sql/validate_fixture.h"

namespace kvr {
namespace {

using test::TCatalogExpr;
using test::ValidateDump;

// Text is an expression by itself in one table and the end of a WHERE clause in the other, which
// moves its columns by 26. Expected is compared as a whole, so a change in the wording of a
// message shows up here.
struct TTypeCase {
  std::u16string Text;
  std::string Expected;
};

// The numbers and single-field intervals that + accepts after an integer.
constexpr const char* IntegerAddList =
    "SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, Interval Hour, "
    "Interval Minute, Interval Second, or Interval MSecond expression";

// What an operator accepts on the right depends on its left operand, so the lists in the messages
// differ: plus takes numbers and single-field intervals after 1, but dates, times and year or
// month intervals after i_ytm. The operand that does not fit is the one reported, as in 1 + 'a' at
// column 5.
TEST(ValidateTypes, ExpressionTypesAndRefusals) {
  // Text lengths add up: 'a' + 'bc' is 1 + 2 = 3. Dividing two integers gives Float, while MOD
  // stays with integers. Adding hours turns a Date into a Timestamp, and a Time takes no days.
  // Intervals of a day and an hour add to Day To Hour. A number can stand for an interval of one
  // field, so i_day = 5 is valid and i_dayhour = 5 is not. Booleans have equality but no order: 1
  // = TRUE passes, TRUE < FALSE does not.
  const TTypeCase Cases[] = {
      // Arithmetic.
      {u"1 + 'a'", std::string("error 1:5 Expected ") + IntegerAddList + " but instead found 'a'"},
      {u"'a' + 'bc'", "VarChar(3)"},
      {u"c_char + c_char", "Char(10)"},
      {u"c_char + c_varchar", "VarChar(25)"},
      {u"5 / 2", "Float"},
      {u"5 MOD 2", "Integer"},
      {u"c_smallint + c_smallint", "Integer"},
      {u"c_bigint * 2", "BigInt"},
      {u"c_int - c_dec", "Decimal,2"},
      {u"c_dec / c_float", "Float"},
      {u"c_int / c_dec", "Decimal,2"},
      {u"c_bigint MOD c_int", "BigInt"},
      {u"-c_dec", "Decimal,2"},
      {u"c_float / c_varchar",
       "error 1:11 Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found \"c_varchar\""},
      {u"c_dec MOD 2",
       "error 1:1 Expected SmallInt, Integer, BigInt, Interval Year, Interval Month, Interval Day, Interval Hour, "
       "Interval Minute, Interval Second, or Interval MSecond expression but instead found \"c_dec\""},
      {u"c_bool + 1",
       "error 1:1 Expected Char, GUID, VarChar, Byte, GUID, VarByte, CLOB, BLOB, SmallInt, Integer, BigInt, Float, "
       "Decimal, Date, Time, Timestamp, Interval Year, Interval Year To Month, Interval Month, Interval Day, "
       "Interval Day To Hour, Interval Day To Minute, Interval Day To Second, Interval Day To MSecond, Interval "
       "Hour, Interval Hour To Minute, Interval Hour To Second, Interval Hour To MSecond, Interval Minute, Interval "
       "Minute To Second, Interval Minute To MSecond, Interval Second, Interval Second To MSecond, or Interval "
       "MSecond expression but instead found \"c_bool\""},
      // Dates, times and intervals.
      {u"DATE '2024-01-31' - DATE '2024-01-01'", "Interval Day"},
      {u"TIMESTAMP '2024-01-31 10:00' - DATE '2024-01-01'", "Interval Day To MSecond"},
      {u"TIME '10:00' - TIME '09:30'", "Interval Hour To MSecond"},
      {u"c_date + i_day", "Date"},
      {u"c_date + i_hour", "Timestamp"},
      {u"c_date + i_year", "Date"},
      {u"c_ts - i_month", "Timestamp"},
      {u"c_time + i_hour", "Time"},
      {u"c_time + i_day",
       "error 1:10 Expected Interval Hour, Interval Hour To Minute, Interval Hour To Second, Interval Hour To "
       "MSecond, Interval Minute, Interval Minute To Second, Interval Minute To MSecond, Interval Second, Interval "
       "Second To MSecond, or Interval MSecond expression but instead found \"i_day\""},
      {u"i_day + i_hour", "Interval Day To Hour"},
      {u"i_year + i_month", "Interval Year To Month"},
      {u"i_day + c_date", "Date"},
      {u"i_hour + c_date", "Timestamp"},
      {u"i_hour * 3", "Interval Hour"},
      {u"2 * i_minute", "Interval Minute"},
      {u"i_dts - i_day", "Interval Day To Second"},
      {u"i_ytm + 1",
       "error 1:9 Expected Date, Time, Timestamp, Interval Year, Interval Year To Month, or Interval Month "
       "expression but instead found 1"},
      {u"c_date - c_time",
       "error 1:10 Expected Date, Interval Year, Interval Year To Month, Interval Month, Interval Day, Interval Day "
       "To Hour, Interval Day To Minute, Interval Day To Second, Interval Day To MSecond, Interval Hour, Interval "
       "Hour To Minute, Interval Hour To Second, Interval Hour To MSecond, Interval Minute, Interval Minute To "
       "Second, Interval Minute To MSecond, Interval Second, Interval Second To MSecond, or Interval MSecond "
       "expression but instead found \"c_time\""},
      // Comparisons and logic.
      {u"c_bool = 1", "Boolean"},
      {u"1 = TRUE", "Boolean"},
      {u"TRUE < FALSE",
       "error 1:1 Expected Char, GUID, VarChar, Byte, GUID, VarByte, CLOB, BLOB, SmallInt, Integer, BigInt, Float, "
       "Decimal, Date, Time, Timestamp, Interval Year, Interval Year To Month, Interval Month, Interval Day, "
       "Interval Day To Hour, Interval Day To Minute, Interval Day To Second, Interval Day To MSecond, Interval "
       "Hour, Interval Hour To Minute, Interval Hour To Second, Interval Hour To MSecond, Interval Minute, Interval "
       "Minute To Second, Interval Minute To MSecond, Interval Second, Interval Second To MSecond, or Interval "
       "MSecond expression but instead found TRUE"},
      {u"c_date = c_ts", "Boolean"},
      {u"c_date = c_time", "error 1:10 Expected Date or Timestamp expression but instead found \"c_time\""},
      {u"i_day = 5", "Boolean"},
      {u"i_dayhour = 5", "error 1:13 Expected Interval Day To Hour expression but instead found 5"},
      {u"c_clob = c_varchar", "Boolean"},
      {u"c_blob = c_varbyte", "Boolean"},
      {u"c_blob < c_varbyte", "Boolean"},
      {u"c_varchar = c_blob", "error 1:13 Expected CLOB expression but instead found \"c_blob\""},
      {u"c_int AND c_bool", "error 1:1 Expected Boolean expression but instead found \"c_int\""},
      {u"NOT c_bool", "Boolean"},
      {u"NOT c_int", "error 1:5 Expected Boolean expression but instead found \"c_int\""},
      {u"-c_varchar",
       "error 1:2 Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Year To Month, "
       "Interval Month, Interval Day, Interval Day To Hour, Interval Day To Minute, Interval Day To Second, Interval "
       "Day To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To Second, Interval Hour To MSecond, "
       "Interval Minute, Interval Minute To Second, Interval Minute To MSecond, Interval Second, Interval Second To "
       "MSecond, or Interval MSecond expression but instead found \"c_varchar\""},
      {u"(1, 2) = (1, 2)", "Boolean"},
      {u"(1, 2) = (1, 2, 3)", "error 1:11 Invalid expression (1, 2, 3) found, invalid number of row value members specified"},
      {u"(1, 2) = 1", "error 1:10 Expected row value but instead found 1"},
      {u"(1, 2) + 1", "error 1:2 Invalid expression (1, 2) found, row values not allowed"},
      // Literals.
      {u"DATE '2024-13-01'", "error 1:1 Expected Date expression but instead found DATE '2024-13-01'"},
      {u"TIME '25:00'", "error 1:1 Expected Time expression but instead found TIME '25:00'"},
      {u"TIMESTAMP '2024-02-30 10:00'",
       "error 1:1 Expected Timestamp expression but instead found TIMESTAMP '2024-02-30 10:00'"},
      {u"INTERVAL '13' MONTH", "Interval Month"},
      {u"INTERVAL 'x' YEAR",
       "error 1:1 Expected Interval Year, Interval Year To Month, or Interval Month expression but instead found "
       "INTERVAL 'x' YEAR"},
      // Predicates.
      {u"c_varchar LIKE 'a%' ESCAPE 'xy'", "error 1:28 Invalid expression 'xy' found, only a single character allowed"},
      {u"c_int LIKE 'a'", "error 1:1 Expected Char, GUID, or VarChar expression but instead found \"c_int\""},
      {u"c_clob LIKE 'a%'", "Boolean"},
      {u"c_char CONTAINS 'x'",
       "error 1:1 Invalid expression \"c_char\" found, CONTAINS or DOES NOT CONTAIN can only be used with a "
       "text-indexed column with a matching collation"},
      {u"c_varchar CONTAINS 'x'", "Boolean"},
      {u"c_int BETWEEN 1 AND 'a'",
       "error 1:21 Expected Boolean, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, "
       "Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
       "found 'a'"},
      {u"c_varchar IS NULL", "Boolean"},
  };
  // No statement surrounds these texts, so columns count from the start of the expression. EXPECT
  // lets the rest of the table run after a mismatch.
  for (const TTypeCase& Case : Cases)
    EXPECT_EQ(ValidateDump(Case.Text), Case.Expected) << Utf16ToUtf8(Case.Text);
}

// Parameters live in a statement's parameter list, so these stand in a WHERE clause (columns from 27).
TEST(ValidateTypes, ParameterRefusals) {
  // One marker cannot give another its type, so ? = ? is refused at the first. For -? the error is
  // at column 28, the marker, one past the sign. The last two cases are accepted despite the
  // test's name, since a typed c_int stands in the same expression.
  const TTypeCase Cases[] = {
      {u"? = ?", "error 1:27 Invalid expression ? found, dynamic parameter type cannot be inferred"},
      {u"? MOD 2 = 1",
       "error 1:27 Expected SmallInt, Integer, BigInt, Interval Year, Interval Month, Interval Day, Interval Hour, "
       "Interval Minute, Interval Second, or Interval MSecond expression but instead found ?"},
      {u"-? = 1", "error 1:28 Invalid expression ? found, dynamic parameter type cannot be inferred"},
      {u"? IN (?, ?)", "error 1:27 Invalid expression ? found, dynamic parameter type cannot be inferred"},
      {u"? LIKE ?", "error 1:27 Invalid expression ? found, dynamic parameter type cannot be inferred"},
      {u"? + c_int = 3", "Integer"},
      {u"c_int IN (1, 2.5, ?)", "Integer"},
  };
  for (const TTypeCase& Case : Cases) {
    TCatalogExpr Query(u"SELECT c_int FROM t WHERE " + Case.Text, true);
    // For an accepted condition the dump is the type of the selected c_int, so "Integer" says that
    // the statement is valid and nothing about the marker.
    EXPECT_EQ(ValidateDump(Query), Case.Expected) << Utf16ToUtf8(Case.Text);
  }
  // Without a statement to hold it a marker has nothing to bind to.
  EXPECT_EQ(ValidateDump(u"c_int = ?"),
            "error 1:9 Invalid expression ? found, the referenced dynamic parameter does not exist");
}

// A parameter takes the type of its typed neighbour; the parameter token and the marker agree.
TEST(ValidateTypes, ParametersTakeTheirNeighboursType) {
  struct TParamCase {
    std::u16string Text;
    // One type per marker, in text order; an empty list stands for a statement that must be
    // refused.
    std::vector<std::string> Types;
  };
  // A type can come from either side or from inside a list: in ? IN (1, ?) both markers become
  // Integer. A marker beside c_dec gets the full Decimal,2, but one beside a text column gets
  // VarChar without a length. NOT asks for a Boolean and needs no neighbour.
  const TParamCase Cases[] = {
      {u"? = 5", {"Integer"}},
      {u"c_varchar LIKE ?", {"VarChar"}},
      {u"? LIKE 'a%'", {"VarChar"}},
      {u"? IN (1, ?)", {"Integer", "Integer"}},
      {u"c_dec BETWEEN ? AND ?", {"Decimal,2", "Decimal,2"}},
      {u"NOT ?", {"Boolean"}},
      {u"c_char CONTAINS ? OR c_varchar CONTAINS ?", {}},
      {u"c_varchar CONTAINS ?", {"VarChar"}},
  };
  for (const TParamCase& Case : Cases) {
    TCatalogExpr Query(u"SELECT c_int FROM t WHERE " + Case.Text, true);
    const std::string Result = ValidateDump(Query);
    if (Case.Types.empty()) {
      // Only the reason is looked for, not the place. CONTAINS refuses c_char, and the valid half
      // after OR does not save the statement.
      EXPECT_NE(Result.find("CONTAINS or DOES NOT CONTAIN"), std::string::npos) << Result;
      continue;
    }
    ASSERT_EQ(Result.rfind("error", 0), std::string::npos) << Utf16ToUtf8(Case.Text) << ": " << Result;
    const TKVRExprToken* List = Query.Tokens()->ArgumentTokens(0);
    ASSERT_EQ(List->NumArguments(), static_cast<int32_t>(Case.Types.size())) << Utf16ToUtf8(Case.Text);
    for (int32_t I = 0; I < List->NumArguments(); ++I) {
      const TKVRExprToken* Param = List->ArgumentTokens(I);
      EXPECT_EQ(Param->TokenType(), ttDYNPARAM);
      // A marker in a condition is an input parameter, unlike one in INTO.
      EXPECT_EQ(Param->TokenOperator(), toINPUT);
      EXPECT_EQ(test::TypeText(Param), Case.Types[I]) << Utf16ToUtf8(Case.Text) << " #" << I;
    }
  }
}

// A bare Boolean or integer condition is compared with TRUE; a Boolean inside a comparison is not.
TEST(ValidateTypes, BooleanConditionsBecomeComparisons) {
  // Expected is a part of the rebuilt text. For NOT c_bool the comparison itself is inverted, to
  // not equal to TRUE. In the second case the trailing AND shows that the integer operand was
  // compared by itself, inside the larger condition.
  const std::pair<std::u16string, std::u16string> Cases[] = {
      {u"SELECT c_int FROM t WHERE c_bool", u"\"c_bool\" = TRUE"},
      {u"SELECT c_int FROM t WHERE c_int AND c_date = c_ts", u"\"c_int\" = TRUE AND"},
      {u"SELECT c_int FROM t WHERE NOT c_bool", u"\"c_bool\" <> TRUE"},
      {u"SELECT c_int FROM t WHERE c_bool = FALSE", u"\"c_bool\" = FALSE"},
  };
  for (const auto& [Text, Expected] : Cases) {
    TCatalogExpr Query(Text, true);
    // The first call validates the query and rewrites its tree. The second, in the message, runs
    // only if the assertion fails, as gtest evaluates streamed text only then.
    ASSERT_EQ(ValidateDump(Query).rfind("error", 0), std::string::npos) << Utf16ToUtf8(Text) << ValidateDump(Query);
    // Each condition names only t, so it ends in t's condition list.
    const TKVRExprToken* Conditions = Query.Tokens()->ArgumentTokens(6)->ArgumentTokens(0)->ArgumentTokens(1);
    // The AND case counts as 1 too: the whole condition is one entry, not one per operand.
    ASSERT_EQ(Conditions->NumArguments(), 1) << Utf16ToUtf8(Text);
    // Turning the tokens back into SQL text lets the rewrite be checked without walking the nodes
    // of the comparison.
    const std::u16string Built = Query.Build(Conditions->ArgumentTokens(0), false, false, false);
    EXPECT_NE(Built.find(Expected), std::u16string::npos) << Utf16ToUtf8(Built);
    EXPECT_EQ(Conditions->ArgumentTokens(0)->DataType(), dtBoolean);
  }
  // Outside a condition the column stays as it is.
  EXPECT_EQ(ValidateDump(u"c_bool"), "Boolean");
  TCatalogExpr Select(u"SELECT c_bool FROM t", true);
  // Called for its effect on the tree; the returned dump is not needed.
  ValidateDump(Select);
  // Select list, first column, its expression: still a plain column reference, where a rewritten
  // one would be a comparison.
  EXPECT_EQ(Select.Tokens()->ArgumentTokens(2)->ArgumentTokens(0)->ArgumentTokens(0)->TokenType(), ttCOLUMNREF);
}

TEST(ValidateTypes, BinaryErrorsReportTheirOperandsPlace) {
  // The right operand's own place, on a later line.
  EXPECT_EQ(ValidateDump(u"c_int +\r\n  'x'"), std::string("error 2:3 Expected ") + IntegerAddList +
                                                   " but instead found 'x'");
  // An error on a binary node is reported at its leftmost operand.
  EXPECT_EQ(ValidateDump(u"(c_int + 1) AND c_bool"),
            "error 1:2 Expected Boolean expression but instead found (\"c_int\" + 1)");
}

}  // namespace
}  // namespace kvr
