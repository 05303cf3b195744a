/*
 * Pins down the type the validator gives a function call, or the exact message and position when
 * it refuses one. Plain rows go through CheckCases and FuncDump, which compile a bare expression
 * and compare one string, so types and errors are checked the same way. Calls with dynamic
 * parameters are compiled as whole queries instead, and the types the markers received are read
 * from argument 0 of the query token. User-defined calls need a catalog subclass, whose two
 * overrides supply the result type and the parameter at a given index.
 */
#include <gtest/gtest.h>

#include "tests/sql/validate_fixture.h"

namespace kvr {
namespace {

using test::TCatalogExpr;

// Expected is the whole dump, either a type with its length or scale, such as "Decimal,2", or a
// message beginning with "error line:column".
struct TFuncCase {
  std::u16string Text;
  std::string Expected;
};

// Validates a function expression with aggregates allowed; the root's type or the error.
std::string FuncDump(const std::u16string& Text) {
  TCatalogExpr Expr(Text);
  // The dump runs the compile, so the option has to be set before it for the aggregate rows to
  // pass.
  Expr.Options.Include(poAllowAggregates);
  return test::ValidateDump(Expr);
}

void CheckCases(std::initializer_list<TFuncCase> Cases) {
  for (const TFuncCase& Case : Cases) EXPECT_EQ(FuncDump(Case.Text), Case.Expected) << Utf16ToUtf8(Case.Text);
}

// SUM widens small arguments, SmallInt to Integer and Integer to BigInt, while AVG keeps its
// argument's type. COUNT has a type even for NULL, but MAX(NULL) has nothing to take one from and
// dumps "none". An error points at the argument: "SUM(" fills columns 1 to 4, so it starts at 5.
TEST(ValidateFunctions, AggregateResultTypes) {
  CheckCases({
      {u"SUM(c_smallint)", "Integer"},
      {u"SUM(c_int)", "BigInt"},
      {u"SUM(c_bigint)", "BigInt"},
      {u"SUM(c_dec)", "Decimal,2"},
      {u"RUNSUM(c_smallint)", "Integer"},
      {u"SUM(i_day)", "Interval Day"},
      {u"AVG(c_int)", "Integer"},
      {u"AVG(c_date)", "Date"},
      {u"STDDEV(c_int)", "Float"},
      {u"COUNT(*)", "Integer"},
      {u"COUNT(NULL)", "Integer"},
      {u"MAX(NULL)", "none"},
      {u"MIN(c_varchar)", "VarChar(20)"},
      {u"LIST(c_varchar)", "CLOB"},
      {u"MAX(c_blob)", "error 1:5 Invalid expression \"c_blob\" found, BLOB expressions not allowed"},
      {u"SUM(c_varchar)",
       "error 1:5 Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Year To Month, "
       "Interval Month, Interval Day, Interval Day To Hour, Interval Day To Minute, Interval Day To Second, "
       "Interval Day To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To Second, Interval "
       "Hour To "
       "MSecond, Interval Minute, Interval Minute To Second, Interval Minute To MSecond, Interval Second, "
       "Interval "
       "Second To MSecond, or Interval MSecond expression but instead found \"c_varchar\""},
  });
}

// A literal count sets the length: REPEAT('xy', 3) gives 2 * 3 = 6. CONCAT adds its parts, 20 + 5
// = 25, and stays Char only when both are Char. Without a literal count the source's length is
// kept, so LEFT(c_char, c_int) is 5, and SUBSTRING from 2 without FOR is also 5, not 4.
TEST(ValidateFunctions, TextResultTypesAndLengths) {
  CheckCases({
      {u"LEFT(c_char, 3)", "VarChar(3)"},
      {u"LEFT(c_char, c_int)", "VarChar(5)"},
      {u"RIGHT(c_guid, 4)", "VarChar(4)"},
      {u"REPEAT('xy', 3)", "VarChar(6)"},
      {u"CONCAT(c_varchar WITH c_char)", "VarChar(25)"},
      {u"CONCAT(c_char WITH c_char)", "Char(10)"},
      {u"SUBSTRING(c_varchar FROM 2 FOR 4)", "VarChar(4)"},
      {u"SUBSTRING(c_char FROM 2)", "VarChar(5)"},
      {u"UPPER(c_char)", "Char(5)"},
      {u"UPPER(c_clob)", "CLOB"},
      {u"LENGTH(c_blob)", "Integer"},
      {u"POS('a' IN c_varchar)", "Integer"},
      {u"TRIM(BOTH ' ' FROM c_char)", "VarChar(5)"},
      {u"REPLACE('a' WITH 'bb' IN c_char)", "VarChar(5)"},
      {u"QUOTEDSTR(c_varchar, '''')", "VarChar(20)"},
  });
}

// The types a message lists depend on the argument: NULL gets the plain text types, a BLOB only
// CLOB. The position is that of the bad argument, not of the call.
TEST(ValidateFunctions, TextFunctionRefusals) {
  CheckCases({
      {u"UPPER(NULL)", "error 1:7 Expected Char, GUID, or VarChar expression but instead found NULL"},
      {u"UPPER(c_blob)", "error 1:7 Expected CLOB expression but instead found \"c_blob\""},
      {u"LEFT(c_varchar, 'a')",
       "error 1:17 Expected SmallInt, Integer, or BigInt expression but instead found 'a'"},
      {u"QUOTEDSTR(c_varchar, 'xy')",
       "error 1:22 Invalid expression 'xy' found, only a single character allowed"},
  });
}

// A length computed from a literal count never overflows: it stops at the largest length a type may declare.
TEST(ValidateFunctions, ComputedLengthsAreClamped) {
  // 2 * 2000000000 is 4000000000, past the signed 32-bit limit of 2147483647, and the next row's
  // product passes the 64-bit one too. LEFT takes the count itself, not the 20 of c_varchar, so it
  // also reaches the clamp. A count of 0 gives a VarChar without a length. The 70000 row needs a
  // constant no larger than that.
  CheckCases({
      {u"REPEAT('xy', 2000000000)", "VarChar(" + std::to_string(KVRMaxDefinedLength) + ")"},
      {u"REPEAT('xy', 9223372036854775807)", "VarChar(" + std::to_string(KVRMaxDefinedLength) + ")"},
      {u"REPEAT('xy', 0)", "VarChar"},
      {u"LEFT(c_varchar, 3000000000)", "VarChar(" + std::to_string(KVRMaxDefinedLength) + ")"},
      {u"SUBSTRING(c_varchar FROM 1 FOR 70000)", "VarChar(" + std::to_string(KVRMaxDefinedLength) + ")"},
  });
}

// ABS and ROUND keep the argument's type and scale, so ROUND(c_dec, 1) is still Decimal,2. RAND
// takes its argument's type and is Float without one. ABS accepts intervals and SQRT does not,
// hence the two lists.
TEST(ValidateFunctions, NumericResultTypes) {
  CheckCases({
      {u"CEILING(2.5)", "Integer"},
      {u"FLOOR(c_dec)", "Integer"},
      {u"SIGN(c_float)", "Integer"},
      {u"ABS(c_dec)", "Decimal,2"},
      {u"ABS(i_hour)", "Interval Hour"},
      {u"ROUND(c_dec, 1)", "Decimal,2"},
      {u"SQRT(c_int)", "Float"},
      {u"POWER(2 TO 3)", "Float"},
      {u"PI()", "Float"},
      {u"RAND()", "Float"},
      {u"RAND(c_smallint)", "SmallInt"},
      {u"ABS(NULL)",
       "error 1:5 Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Year To Month, "
       "Interval Month, Interval Day, Interval Day To Hour, Interval Day To Minute, Interval Day To Second, "
       "Interval Day To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To Second, Interval "
       "Hour To "
       "MSecond, Interval Minute, Interval Minute To Second, Interval Minute To MSecond, Interval Second, "
       "Interval "
       "Second To MSecond, or Interval MSecond expression but instead found NULL"},
      {u"SQRT(c_varchar)",
       "error 1:6 Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found "
       "\"c_varchar\""},
  });
}

// The type is merged from the possible results, skipping NULLs. In IFNULL the first argument is
// only tested, so c_int has no effect on VarChar(1). A lone argument is reported at the call,
// column 1, but a call with nothing except NULLs at the first NULL, column 10.
TEST(ValidateFunctions, ConditionalFunctions) {
  CheckCases({
      {u"COALESCE(c_smallint, c_int)", "Integer"},
      {u"COALESCE(NULL, c_varchar, c_char)", "VarChar(20)"},
      {u"NULLIF(c_int, 0)", "Integer"},
      {u"IFNULL(c_int, 'a', 'b')", "VarChar(1)"},
      {u"IF(c_bool, 1, 2)", "Integer"},
      {u"COALESCE(c_int)",
       "error 1:1 Invalid expression COALESCE(\"c_int\") found, the COALESCE function must contain more than "
       "one "
       "argument"},
      {u"COALESCE(NULL, NULL)",
       "error 1:10 Invalid expression NULL found, at least one of the result expressions must be non-NULL"},
  });
}

// The part asked for decides which sources are accepted: a Date has no hour, so HOUR is refused at
// the source expression, column 19, with the types that do have one.
TEST(ValidateFunctions, ExtractParts) {
  CheckCases({
      {u"EXTRACT(YEAR FROM c_date)", "Integer"},
      {u"EXTRACT(HOUR FROM i_dts)", "Integer"},
      {u"EXTRACT(MSECOND FROM c_time)", "Integer"},
      {u"EXTRACT(HOUR FROM c_date)",
       "error 1:19 Expected Time, Timestamp, Interval Day To Hour, Interval Day To Minute, Interval Day To "
       "Second, "
       "Interval Day To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To Second, or "
       "Interval Hour "
       "To MSecond expression but instead found \"c_date\""},
      {u"EXTRACT(MONTH FROM i_year)",
       "error 1:20 Expected Date, Timestamp, Interval Year To Month, or Interval Month expression but "
       "instead "
       "found \"i_year\""},
  });
}

// CAST takes type and length from its target, so even NULL gets a type. CASE takes the longest of
// its text branches: 'a' and 'bcd' give VarChar(3).
TEST(ValidateFunctions, CastAndCase) {
  CheckCases({
      {u"CAST(c_date AS TIMESTAMP)", "Timestamp"},
      {u"CAST(c_varchar AS VARCHAR(3))", "VarChar(3)"},
      {u"CAST(NULL AS INTEGER)", "Integer"},
      {u"CAST(c_date AS INTEGER)",
       "error 1:6 Expected Char, VarChar, Byte, VarByte, Boolean, SmallInt, Integer, BigInt, Float, "
       "Decimal, Interval Year, Interval Month, Interval Day, Interval Hour, Interval Minute, Interval "
       "Second, or "
       "Interval MSecond expression but instead found \"c_date\""},
      {u"CAST(c_varchar AS DECIMAL(19,2) DECIMAL CHAR '')",
       "error 1:46 Invalid expression '' found, the decimal character cannot be empty"},
      {u"CASE WHEN c_bool THEN c_smallint ELSE c_int END", "Integer"},
      {u"CASE c_int WHEN 1 THEN 'a' WHEN 2 THEN 'bcd' END", "VarChar(3)"},
      {u"CASE WHEN c_varchar THEN 1 END",
       "error 1:11 Expected Boolean, SmallInt, Integer, or BigInt expression but instead found "
       "\"c_varchar\""},
      {u"CASE WHEN c_bool THEN NULL END",
       "error 1:23 Invalid expression NULL found, at least one of the result expressions must be non-NULL"},
  });
}

// A catalog that also holds the function twice(n INTEGER, s VARCHAR(5)) returning VARCHAR(10).
class TFunctionCatalogExpr : public TCatalogExpr {
 public:
  using TCatalogExpr::TCatalogExpr;
  // Handles function references only; tables and columns still go to the base catalog, which the
  // query in the test below depends on. The type set on the call's token is the call's result
  // type.
  void ResolveSymbol(TKVRExprToken* Token, TKVRTokenType Kind, bool IncludeTemporary) override {
    if (Kind != ttFUNCREF) return TCatalogExpr::ResolveSymbol(Token, Kind, IncludeTemporary);
    if (!SameTextNoLocale(Token->Name(), u"twice")) {
      ExprError(u"the function " + Token->Name() + u" does not exist", Token->Line(), Token->Col());
      return;
    }
    Token->SetDataType(dtCharacter);
    Token->SetSubType(subVarLength);
    Token->SetLength(10);
  }
  // Null is the answer for "no such parameter": index 2 yields it, and the validator then reports
  // the third argument of twice(1, 'a', 3) at column 15. Index counts from 0. The token is made
  // anew for each call and handed over to the caller.
  std::unique_ptr<TKVRExprToken> FindFunctionParam(std::u16string_view Name, int32_t Index) override {
    if (!SameTextNoLocale(Name, u"twice") || Index > 1) return nullptr;
    auto Param = std::make_unique<TKVRExprToken>();
    Param->SetDataType(Index == 0 ? dtInteger : dtCharacter);
    Param->SetLength(Index == 0 ? 0 : 5);
    return Param;
  }
};

TEST(ValidateFunctions, UserDefinedFunctions) {
  const TFuncCase Cases[] = {
      {u"twice(c_int, 'a')", "VarChar(10)"},
      {u"twice(c_smallint)", "VarChar(10)"},
      {u"twice(1, 'a', 3)", "error 1:15 Invalid expression 3 found, invalid number of parameters specified"},
      {u"nothere(1)", "error 1:1 the function nothere does not exist"},
  };
  // CheckCases cannot be used here, since it compiles with the plain catalog, which does not know
  // twice.
  for (const TFuncCase& Case : Cases) {
    TFunctionCatalogExpr Expr(Case.Text);
    EXPECT_EQ(test::ValidateDump(Expr), Case.Expected) << Utf16ToUtf8(Case.Text);
  }
  TFunctionCatalogExpr Query(u"SELECT c_int FROM t WHERE twice(?, ?) = 'a'", true);
  const std::string Result = test::ValidateDump(Query);
  // Searching backwards from position 0 can match only at the start, so this means "does not begin
  // with error". It stops the test before the tree of a refused query is read.
  ASSERT_EQ(Result.rfind("error", 0), std::string::npos) << Result;
  const TKVRExprToken* Params = Query.Tokens()->ArgumentTokens(0);
  ASSERT_EQ(Params->NumArguments(), 2);
  EXPECT_EQ(test::TypeText(Params->ArgumentTokens(0)), "Integer");
  EXPECT_EQ(test::TypeText(Params->ArgumentTokens(1)), "VarChar");
}

// Parameters exist only in statements, so these run as queries.
TEST(ValidateFunctions, ParameterRefusals) {
  // A marker's value is unknown at compile time, so it cannot prove to be a single character. With
  // markers alone, COALESCE has no typed argument to infer from.
  const TFuncCase Cases[] = {
      {u"SELECT c_int FROM t WHERE QUOTEDSTR(c_varchar, ?) = 'a'",
       "error 1:48 Invalid expression ? found, only a single character allowed"},
      {u"SELECT c_int FROM t WHERE COALESCE(?, ?) = 1",
       "error 1:36 Invalid expression ? found, dynamic parameter type cannot be inferred"},
  };
  for (const TFuncCase& Case : Cases) {
    TCatalogExpr Query(Case.Text, true);
    EXPECT_EQ(test::ValidateDump(Query), Case.Expected) << Utf16ToUtf8(Case.Text);
  }
}

// Dynamic parameters take the type of their place in the call.
TEST(ValidateFunctions, ParametersTakeTheirPlacesType) {
  const std::pair<std::u16string, std::vector<std::string>> Cases[] = {
      {u"UPPER(?) = 'A'", {"VarChar"}},
      {u"SUBSTRING(? FROM ? FOR ?) = 'A'", {"VarChar", "Integer", "Integer"}},
      {u"SQRT(?) > 1", {"Float"}},
      {u"IF(? THEN 1 ELSE 2) = 1", {"Boolean"}},
      {u"COALESCE(?, c_int) = 1", {"Integer"}},
  };
  for (const auto& [Text, Types] : Cases) {
    TCatalogExpr Query(u"SELECT c_int FROM t WHERE " + Text, true);
    const std::string Result = test::ValidateDump(Query);
    ASSERT_EQ(Result.rfind("error", 0), std::string::npos) << Utf16ToUtf8(Text) << ": " << Result;
    const TKVRExprToken* List = Query.Tokens()->ArgumentTokens(0);
    // This must stop the test on a mismatch: the loop indexes Types by the list's count and would
    // read past its end.
    ASSERT_EQ(List->NumArguments(), static_cast<int32_t>(Types.size())) << Utf16ToUtf8(Text);
    for (int32_t I = 0; I < List->NumArguments(); ++I)
      EXPECT_EQ(test::TypeText(List->ArgumentTokens(I)), Types[I]) << Utf16ToUtf8(Text) << " #" << I;
  }
}

}  // namespace
}  // namespace kvr
