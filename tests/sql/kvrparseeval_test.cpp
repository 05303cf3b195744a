// Trees the parser builds are the trees the evaluator computes: text -> tree -> value, for expressions
// whose types the parser already sets (literals, operators and the functions with a parse type).
#include <gtest/gtest.h>

#include "engine/values/kvreval.h"
#include "engine/values/kvrvalue.h"
#include "tests/sql/parse_fixture.h"

namespace kvr {
namespace {

// The value of the expression Text, as text ("NULL" for a null value), or the error.
std::string EvaluateText(std::u16string Text) {
  test::TTextSubject Subject(std::move(Text));
  TKVRExprParser Parser;
  Parser.Initialize(&Subject);
  TKVRTokenPtr Tree = Parser.ParseExpr(TKVRParseOptions{poAllowRowValues});
  TKVRExprEvaluator Evaluator(csUnicode);
  Evaluator.Initialize(Tree.get());
  try {
    Evaluator.EvaluateToken(*Tree);
  } catch (const std::exception& E) {
    return std::string("error: ") + E.what();
  }
  TKVRValue& Value = *Tree->Value();
  return Value.Null() ? "NULL" : Utf16ToUtf8(Value.AsString());
}

TEST(ParsedTreesEvaluate, Arithmetic) {
  EXPECT_EQ(EvaluateText(u"1 + 2 * 3"), "7");
  EXPECT_EQ(EvaluateText(u"(1 + 2) * 3 - -4"), "13");
  EXPECT_EQ(EvaluateText(u"10 - 4 - 3"), "3");
  EXPECT_EQ(EvaluateText(u"17 MOD 5"), "2");
  EXPECT_EQ(EvaluateText(u"2147483648 + 1"), "2147483649");
  EXPECT_EQ(EvaluateText(u"-2147483648 - 1"), "-2147483649");
  EXPECT_EQ(EvaluateText(u"1.5 * 2"), "3");
}

TEST(ParsedTreesEvaluate, Conditions) {
  EXPECT_EQ(EvaluateText(u"1 < 2 OR 1 / 0 = 1 AND FALSE"), "TRUE");
  EXPECT_EQ(EvaluateText(u"NOT 2 > 3 AND 3 >= 3 AND 4 <> 5"), "TRUE");
  EXPECT_EQ(EvaluateText(u"5 BETWEEN 1 AND 4"), "FALSE");
  EXPECT_EQ(EvaluateText(u"5 NOT BETWEEN 1 AND 4"), "TRUE");
  EXPECT_EQ(EvaluateText(u"'abc' LIKE 'a%'"), "TRUE");
  EXPECT_EQ(EvaluateText(u"3 IN (1, 2, 3)"), "TRUE");
  EXPECT_EQ(EvaluateText(u"3 NOT IN (1, 2)"), "TRUE");
  EXPECT_EQ(EvaluateText(u"NULL IS NULL AND 1 IS NOT NULL"), "TRUE");
}

TEST(ParsedTreesEvaluate, TextAndFunctions) {
  EXPECT_EQ(EvaluateText(u"'ab' || 'c'"), "abc");
  EXPECT_EQ(EvaluateText(u"SUBSTRING('Kestrel' FROM 2 FOR 3)"), "est");
  EXPECT_EQ(EvaluateText(u"UPPER('abc') || LOWER('DE')"), "ABCde");
  EXPECT_EQ(EvaluateText(u"TRIM(LEADING '0' FROM '0042')"), "42");
  EXPECT_EQ(EvaluateText(u"POSITION('s' IN 'Kestrel')"), "3");
  EXPECT_EQ(EvaluateText(u"CHAR_LENGTH('Kestrel')"), "7");
  EXPECT_EQ(EvaluateText(u"EXTRACT(YEAR FROM DATE '2021-03-04')"), "2021");
  // Calls whose type only validation gives (CASE, IF, COALESCE, ABS ...) are computed after it.
}

}  // namespace
}  // namespace kvr
