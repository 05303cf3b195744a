// The expression grammar: precedence, literals and their types, predicates, names, parentheses and
// row values, interval expressions, and the errors with their places.
#include <gtest/gtest.h>

#include "tests/sql/parse_fixture.h"

namespace kvr {
namespace {

using test::ParseDump;
using test::TParseCase;

// An empty set is not the strictest one: collations and user-defined functions pass under it, and
// it takes poNoCollationRef or poNoUDFs to shut them out.
const TKVRParseOptions None{};
const TKVRParseOptions Rows{poAllowRowValues};
// Both flags are needed to read t.*; Qualified alone gets past the dot and is refused at the star.
const TKVRParseOptions Wild{poAllowAllColumns, poAllowTableQualifier};
const TKVRParseOptions Contains{poAllowContains};
const TKVRParseOptions Params{poAllowParameters};
const TKVRParseOptions Qualified{poAllowTableQualifier};
// Besides reading ASC or DESC, this flag adds a fourth slot to the column reference, shown as an
// underscore when no direction is written.
const TKVRParseOptions Direction{poAllowDirection};
// Makes NOT followed by NULL the end of the expression instead of a broken predicate, so the two
// words are left for the caller to read. NOT LIKE is read as before.
const TKVRParseOptions NotNull{poCheckForNotNull};
const TKVRParseOptions NoUDF{poNoUDFs};
const TKVRParseOptions Queries{poAllowQueries};

class ExpressionTable : public testing::TestWithParam<TParseCase> {};

// No entry is passed, so ParseDump reads one expression that must reach the end of the text; a
// token left over is an error, as b is in the text a b.
TEST_P(ExpressionTable, Parses) {
  EXPECT_EQ(ParseDump(GetParam().Text, GetParam().Options), GetParam().Expected)
      << Utf16ToUtf8(GetParam().Text);
}

// From loosest to tightest the levels are OR, AND, NOT, comparison, addition and subtraction,
// multiplication with division and MOD, then the sign. Operators of one level group to the left: a
// MOD 2 * 3 / 4 is ((a MOD 2) * 3) / 4. Comparisons do not chain, so the second = in a = b = c is
// left over at column 7. NOT is read once; a second one is taken as a name, which leaves a over at
// column 9. Comparisons and logic are boolean at once, while arithmetic on untyped columns stays
// untyped.
INSTANTIATE_TEST_SUITE_P(
    Precedence, ExpressionTable,
    testing::Values(
        TParseCase{
            u"a OR b AND c", None,
            "(BINARY:OR :bool (COLUMNREF a _ _) (BINARY:AND :bool (COLUMNREF b _ _) (COLUMNREF c _ _)))"},
        TParseCase{
            u"a AND b OR c", None,
            "(BINARY:OR :bool (BINARY:AND :bool (COLUMNREF a _ _) (COLUMNREF b _ _)) (COLUMNREF c _ _))"},
        TParseCase{u"a - b - c", None,
                   "(BINARY:SUB (BINARY:SUB (COLUMNREF a _ _) (COLUMNREF b _ _)) (COLUMNREF c _ _))"},
        TParseCase{u"-a * b", None, "(BINARY:MUL (UNARY:NEGATE (COLUMNREF a _ _) _) (COLUMNREF b _ _))"},
        TParseCase{u"NOT a = b", None,
                   "(UNARY:NOT :bool (BINARY:EQ :bool (COLUMNREF a _ _) (COLUMNREF b _ _)) _)"},
        TParseCase{u"a + b * c", None,
                   "(BINARY:ADD (COLUMNREF a _ _) (BINARY:MUL (COLUMNREF b _ _) (COLUMNREF c _ _)))"},
        TParseCase{
            u"a MOD 2 * 3 / 4", None,
            "(BINARY:DIV (BINARY:MUL (BINARY:MOD (COLUMNREF a _ _) (CONST '2' :int)) (CONST '3' :int)) "
            "(CONST '4' :int))"},
        TParseCase{u"1 + 2 < 4 AND NOT x", None,
                   "(BINARY:AND :bool (BINARY:LT :bool (BINARY:ADD :int (CONST '1' :int) (CONST '2' :int)) "
                   "(CONST '4' :int)) "
                   "(UNARY:NOT :bool (COLUMNREF x _ _) _))"},
        TParseCase{u"a = b = c", None, "error 1:7 Expected end of expression but instead found ="},
        TParseCase{u"NOT NOT a", None, "error 1:9 Expected end of expression but instead found a"},
        TParseCase{u"- -5", None, "error 1:3 Expected expression but instead found -"},
        TParseCase{u"a b", None, "error 1:3 Expected end of expression but instead found b"},
        TParseCase{u"a   ", None, "(COLUMNREF a _ _)"}, TParseCase{u"", None, "error 1:1 Missing expression"},
        TParseCase{u"1 +", None, "error 1:3 Missing expression"},
        TParseCase{u"1 + (2", None, "error 1:6 Missing )"}));

// The two characters of a comparison may stand apart: < > and < = work like <> and <=, and ><
// means <> as well. Further operands follow the left one directly: the bounds of BETWEEN, the
// escape character, the items of IN, of which there may be none. A bound of BETWEEN stops before
// AND, otherwise it would swallow the AND that belongs to BETWEEN. With poCheckForNotNull, a NOT
// NULL ends the expression at NOT, column 3; without it the parser goes on and fails at NULL,
// column 7.
INSTANTIATE_TEST_SUITE_P(
    Operators, ExpressionTable,
    testing::Values(
        TParseCase{u"'x' || 'y'", None,
                   "(BINARY:ADD :varchar (CONST 'x' :varchar[1]) (CONST 'y' :varchar[1]))"},
        TParseCase{u"'x' + 'y'", None,
                   "(BINARY:ADD :varchar (CONST 'x' :varchar[1]) (CONST 'y' :varchar[1]))"},
        TParseCase{u"'x' | 'y'", None, "error 1:7 Expected | but instead found 'y'"},
        TParseCase{u"a <> b", None, "(BINARY:NE :bool (COLUMNREF a _ _) (COLUMNREF b _ _))"},
        TParseCase{u"a < > b", None, "(BINARY:NE :bool (COLUMNREF a _ _) (COLUMNREF b _ _))"},
        TParseCase{u"a >< b", None, "(BINARY:NE :bool (COLUMNREF a _ _) (COLUMNREF b _ _))"},
        TParseCase{u"a <= b", None, "(BINARY:LE :bool (COLUMNREF a _ _) (COLUMNREF b _ _))"},
        TParseCase{u"a < = b", None, "(BINARY:LE :bool (COLUMNREF a _ _) (COLUMNREF b _ _))"},
        TParseCase{u"a >= b", None, "(BINARY:GE :bool (COLUMNREF a _ _) (COLUMNREF b _ _))"},
        TParseCase{u"a > b", None, "(BINARY:GT :bool (COLUMNREF a _ _) (COLUMNREF b _ _))"},
        TParseCase{u"a < b", None, "(BINARY:LT :bool (COLUMNREF a _ _) (COLUMNREF b _ _))"},
        TParseCase{u"a BETWEEN 1 AND 2", None,
                   "(EXTBINARY:BETWEEN :bool (COLUMNREF a _ _) (CONST '1' :int) (CONST '2' :int))"},
        TParseCase{u"a NOT BETWEEN 1 AND 2", None,
                   "(EXTBINARY:NOTBETWEEN :bool (COLUMNREF a _ _) (CONST '1' :int) (CONST '2' :int))"},
        TParseCase{u"a BETWEEN 1 OR 2", None, "error 1:13 Expected AND but instead found OR"},
        TParseCase{u"a LIKE 'x%'", None, "(EXTBINARY:LIKE :bool (COLUMNREF a _ _) (CONST 'x%' :varchar[2]))"},
        TParseCase{
            u"a NOT LIKE 'x!%' ESCAPE '!'", None,
            "(EXTBINARY:NOTLIKE :bool (COLUMNREF a _ _) (CONST 'x!%' :varchar[3]) (CONST '!' :varchar[1]))"},
        TParseCase{u"a IN (1, b + 1)", None,
                   "(EXTBINARY:IN :bool (COLUMNREF a _ _) (CONST '1' :int) (BINARY:ADD (COLUMNREF b _ _) "
                   "(CONST '1' :int)))"},
        TParseCase{u"a NOT IN ('x')", None,
                   "(EXTBINARY:NOTIN :bool (COLUMNREF a _ _) (CONST 'x' :varchar[1]))"},
        TParseCase{u"x IN ()", None, "(EXTBINARY:IN :bool (COLUMNREF x _ _))"},
        TParseCase{u"x IN 1", None, "error 1:6 Expected ( but instead found 1"},
        TParseCase{u"a NOT 5", None, "error 1:7 Expected BETWEEN, LIKE, IN but instead found 5"},
        TParseCase{u"a IS NULL", None, "(EXTBINARY:ISNULL :bool (COLUMNREF a _ _) (CONST 'NULL'))"},
        TParseCase{u"a IS NOT null", None, "(EXTBINARY:ISNOTNULL :bool (COLUMNREF a _ _) (CONST 'NULL'))"},
        TParseCase{u"a IS 5", None, "error 1:6 Expected NULL, NOT but instead found 5"},
        TParseCase{u"a IS NOT 5", None, "error 1:10 Expected NULL but instead found 5"},
        TParseCase{u"a NOT NULL", NotNull, "error 1:3 Expected end of expression but instead found NOT"},
        TParseCase{u"a NOT NULL", None, "error 1:7 Expected BETWEEN, LIKE, IN but instead found NULL"},
        TParseCase{u"a NOT LIKE 'x'", NotNull,
                   "(EXTBINARY:NOTLIKE :bool (COLUMNREF a _ _) (CONST 'x' :varchar[1]))"},
        TParseCase{u"a CONTAINS 'x'", None,
                   "error 1:3 Invalid expression CONTAINS found, CONTAINS and DOES NOT CONTAIN operators not "
                   "allowed"},
        TParseCase{
            u"a DOES NOT CONTAIN 'x'", None,
            "error 1:3 Invalid expression DOES found, CONTAINS and DOES NOT CONTAIN operators not allowed"},
        TParseCase{u"a CONTAINS 'x'", Contains,
                   "(EXTBINARY:CONTAINS :bool (COLUMNREF a _ _) (CONST 'x' :varchar[1]))"},
        TParseCase{u"a CONTAINS ANY 'x y'", Contains,
                   "(EXTBINARY:CONTAINSANY :bool (COLUMNREF a _ _) (CONST 'x y' :varchar[3]))"},
        TParseCase{u"a DOES NOT CONTAIN 'x'", Contains,
                   "(EXTBINARY:NOTCONTAINS :bool (COLUMNREF a _ _) (CONST 'x' :varchar[1]))"},
        TParseCase{u"a DOES NOT CONTAIN ANY 'x'", Contains,
                   "(EXTBINARY:NOTCONTAINSANY :bool (COLUMNREF a _ _) (CONST 'x' :varchar[1]))"},
        TParseCase{u"a DOES CONTAIN 'x'", Contains, "error 1:8 Expected NOT but instead found CONTAIN"}));

// A sign before a number is merged into it, also through parentheses, but stays an operation
// before a column or a string. Whole numbers move from int to bigint to float as they grow:
// 2147483648 is bigint and 9223372036854775808 is float. With a minus sign the first is still
// bigint, while the second becomes bigint. A 1 with 400 zeros is refused. Lengths count content:
// 'It''s' has 4 characters, and the three digits of X'414' give one byte. In an interval, the unit
// after TO must be finer than the one before it.
INSTANTIATE_TEST_SUITE_P(
    Literals, ExpressionTable,
    testing::Values(
        TParseCase{u"-5", None, "(CONST '-5' :int)"}, TParseCase{u"+5", None, "(CONST '5' :int)"},
        TParseCase{u"- x", None, "(UNARY:NEGATE (COLUMNREF x _ _) _)"},
        TParseCase{u"-'x'", None, "(UNARY:NEGATE (CONST 'x' :varchar[1]) _)"},
        TParseCase{u"-(5)", None, "(CONST '-5' :int ())"},
        TParseCase{u"2147483647", None, "(CONST '2147483647' :int)"},
        TParseCase{u"2147483648", None, "(CONST '2147483648' :bigint)"},
        TParseCase{u"-2147483648", None, "(CONST '-2147483648' :bigint)"},
        TParseCase{u"9223372036854775807", None, "(CONST '9223372036854775807' :bigint)"},
        TParseCase{u"9223372036854775808", None, "(CONST '9223372036854775808' :float)"},
        TParseCase{u"-9223372036854775808", None, "(CONST '-9223372036854775808' :bigint)"},
        TParseCase{u"123456789012345678901234567890", None,
                   "(CONST '123456789012345678901234567890' :float)"},
        TParseCase{u"1" + std::u16string(400, u'0'), None,
                   "error 1:1 Expected numeric constant but instead found 1" + std::string(400, '0')},
        TParseCase{u"1.0", None, "(CONST '1.0' :float)"},
        TParseCase{u".5 + 5.", None, "(BINARY:ADD :float (CONST '.5' :float) (CONST '5.' :float))"},
        TParseCase{u"1.5E-3", None, "(CONST '1.5E-3' :float)"},
        TParseCase{u"1.2.3", None, "error 1:1 Expected numeric constant but instead found 1.2.3"},
        TParseCase{u"12E", None, "error 1:1 Expected numeric constant but instead found 12E"},
        TParseCase{u"TRUE", None, "(CONST 'TRUE' :bool)"},
        TParseCase{u"false", None, "(CONST 'false' :bool)"}, TParseCase{u"Null", None, "(CONST 'Null')"},
        TParseCase{u"NaN", None, "(CONST 'NaN' :float)"},
        TParseCase{u"'It''s'", None, "(CONST 'It''s' :varchar[4])"},
        TParseCase{u"''", None, "(CONST :varchar)"}, TParseCase{u"#65", None, "(CONST 'A' :varchar[1])"},
        TParseCase{u"#9", None, "(CONST '\t' :varchar[1])"},
        TParseCase{u"#65535", None, "(CONST '\xef\xbf\xbf' :varchar[1])"},
        TParseCase{u"#70000", None, "error 1:1 Expected character constant but instead found #70000"},
        TParseCase{u"#", None, "error 1:1 Expected character constant but instead found #"},
        TParseCase{u"X'414'", None, "(CONST '414' :varbyte[1])"},
        TParseCase{u"x''", None, "(CONST :varbyte)"},
        TParseCase{u"DATE '2020-01-02'", None, "(CONST '2020-01-02' :date)"},
        TParseCase{u"TIME '10:20'", None, "(CONST '10:20' :time)"},
        TParseCase{u"TIMESTAMP '2020-01-02 10:20'", None, "(CONST '2020-01-02 10:20' :timestamp)"},
        TParseCase{u"DATE 5", None, "error 1:6 Expected date constant but instead found 5"},
        TParseCase{u"TIME", None, "error 1:4 Missing time constant"},
        TParseCase{u"TIMESTAMP x", None, "error 1:11 Expected timestamp constant but instead found x"},
        TParseCase{u"INTERVAL '5' DAY", None, "(CONST '5' :dt128)"},
        TParseCase{u"INTERVAL '1-2' YEAR TO MONTH", None, "(CONST '1-2' :ym6)"},
        TParseCase{u"INTERVAL '1:30' HOUR TO MINUTE", None, "(CONST '1:30' :dt96)"},
        TParseCase{u"INTERVAL '1' DAY TO MSECOND", None, "(CONST '1' :dt248)"},
        TParseCase{u"INTERVAL '1' SECOND TO MSECOND", None, "(CONST '1' :dt24)"},
        TParseCase{u"INTERVAL '1' MINUTE TO SECOND", None, "(CONST '1' :dt48)"},
        TParseCase{u"INTERVAL 5", None, "error 1:10 Expected interval constant but instead found 5"},
        TParseCase{u"INTERVAL '5'", None,
                   "error 1:12 Missing YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND"},
        TParseCase{
            u"INTERVAL '5' WEEK", None,
            "error 1:14 Expected YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND but instead found WEEK"},
        TParseCase{u"INTERVAL '5' DAY TO DAY", None,
                   "error 1:21 Expected HOUR, MINUTE, SECOND, MSECOND but instead found DAY"},
        TParseCase{u"INTERVAL '5' HOUR TO HOUR", None,
                   "error 1:22 Expected MINUTE, SECOND, MSECOND but instead found HOUR"},
        TParseCase{u"INTERVAL '5' MINUTE TO HOUR", None,
                   "error 1:24 Expected SECOND, MSECOND but instead found HOUR"},
        TParseCase{u"INTERVAL '5' YEAR TO DAY", None, "error 1:22 Expected MONTH but instead found DAY"},
        TParseCase{u"INTERVAL '5' SECOND TO MINUTE", None,
                   "error 1:24 Expected MSECOND but instead found MINUTE"}));

// Double quotes make a name even of a function's word, as with ABS. One qualifier is read, so a
// second dot is left over, and in t.5 the .5 is already a number. A wildcard must stand alone: * +
// 1 fails at column 5, and f(*) is refused even under Wild. A name before a parenthesis that is
// not a built-in function becomes a user-defined call. A nested query keeps its text without the
// parentheses; (SELECT 1) gets the mark (), whereas the parentheses after IN belong to the
// predicate and leave none.
INSTANTIATE_TEST_SUITE_P(
    NamesAndMarkers, ExpressionTable,
    testing::Values(
        TParseCase{u"\"My Col\"", None, "(COLUMNREF My Col _ _)"},
        TParseCase{u"\"ABS\"", None, "(COLUMNREF ABS _ _)"},
        TParseCase{u"t.x", None, "error 1:2 Invalid expression . found, table qualifier not allowed"},
        TParseCase{u"t.x", Qualified, "(COLUMNREF t.x _ _)"},
        TParseCase{u"t.\"x y\"", Qualified, "(COLUMNREF t.x y _ _)"},
        TParseCase{u"a.b.c", Qualified, "error 1:4 Expected end of expression but instead found ."},
        TParseCase{u"t.5", Qualified, "error 1:2 Expected end of expression but instead found .5"},
        TParseCase{u"t.'x'", Qualified, "error 1:3 Expected column name but instead found 'x'"},
        TParseCase{u"t.", Qualified, "error 1:2 Missing column name"},
        TParseCase{u"t.*", Wild, "(COLUMNREF t.* _ _)"},
        TParseCase{u"t.*", Qualified,
                   "error 1:3 Invalid expression * found, columns wildcard (*) not allowed"},
        TParseCase{u"t.*[1]", Wild, "error 1:3 Invalid expression * found, columns wildcard (*) not allowed"},
        TParseCase{u"*", Wild, "(COLUMNREF * _ _)"},
        TParseCase{u"*", None, "error 1:1 Invalid expression * found, columns wildcard (*) not allowed"},
        TParseCase{u"* + 1", Wild, "error 1:5 Invalid expression 1 found, columns wildcard (*) not allowed"},
        TParseCase{u"1 + *", Wild, "error 1:5 Invalid expression * found, columns wildcard (*) not allowed"},
        TParseCase{u"a[i + 1]", None,
                   "(COLUMNREF a (CLAUSE (BINARY:ADD (COLUMNREF i _ _) (CONST '1' :int))) _)"},
        TParseCase{u"a[1", None, "error 1:3 Missing ]"},
        TParseCase{u"a COLLATE ANSI_CI", None, "(COLUMNREF a _ (CLAUSE:COLLATE (COLLATIONREF ANSI_CI)))"},
        TParseCase{u"a COLLATE 5", None, "error 1:11 Expected collation name but instead found 5"},
        TParseCase{u"a COLLATE x", TKVRParseOptions{poNoCollationRef},
                   "error 1:3 Expected end of expression but instead found COLLATE"},
        TParseCase{u"a DESC", Direction, "(COLUMNREF a _ _ (CLAUSE:DESC))"},
        TParseCase{u"a ascending", Direction, "(COLUMNREF a _ _ (CLAUSE:ASC))"},
        TParseCase{u"a", Direction, "(COLUMNREF a _ _ _)"},
        TParseCase{u"a DESC", None, "error 1:3 Expected end of expression but instead found DESC"},
        TParseCase{u"?", Params, "(DYNPARAMREF)"},
        TParseCase{u"?", None,
                   "error 1:1 Invalid expression ? found, dynamic parameter references not allowed"},
        TParseCase{u"f()", None, "(FUNCREF:UDF f)"},
        TParseCase{u"f(a, b = 1)", None,
                   "(FUNCREF:UDF f (COLUMNREF a _ _) (BINARY:EQ :bool (COLUMNREF b _ _) (CONST '1' :int)))"},
        TParseCase{u"f(*)", Wild, "error 1:3 Invalid expression * found, columns wildcard (*) not allowed"},
        TParseCase{u"f(1)", NoUDF,
                   "error 1:1 Invalid expression f found, user-defined function references not allowed"},
        TParseCase{u"BITSET(1, 2)", None, "(FUNCREF:UDF BITSET (CONST '1' :int) (CONST '2' :int))"},
        TParseCase{u"f (1)", None, "(FUNCREF:UDF f (CONST '1' :int))"},
        TParseCase{u"SELECT 1", None,
                   "error 1:1 Invalid expression SELECT found, query expression not allowed"},
        TParseCase{u"(SELECT 1)", Queries,
                   "(QUERY 'SELECT 1' () (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '1' (CONST '1' :int))) "
                   "_ _ _ _ _ _ _ _ _)"},
        TParseCase{u"a IN (SELECT b FROM t)", Queries,
                   "(EXTBINARY:IN :bool (COLUMNREF a _ _) (QUERY 'SELECT b FROM t' (CLAUSE) (CLAUSE) "
                   "(CLAUSE:ALL (SELECTCOLUMN 'b ' (COLUMNREF b _ _))) _ _ _ (CLAUSE (TABLEREF t @0 _ "
                   "(CLAUSE) (CLAUSE))) "
                   "_ _ _ _ _))"}));

// The words that start a constant or a query, in any case, and names a letter longer or shorter than
// them or of another length than any of them, which stay names or calls.
INSTANTIATE_TEST_SUITE_P(
    WordLengths, ExpressionTable,
    testing::Values(TParseCase{u"nan", None, "(CONST 'nan' :float)"},
                    TParseCase{u"timestamp '2020-01-02 10:20'", None, "(CONST '2020-01-02 10:20' :timestamp)"},
                    TParseCase{u"(table t)", Queries,
                               "(QUERY 'table t' () (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '*' (COLUMNREF * _ "
                               "_))) _ _ _ (CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _)"},
                    TParseCase{u"NA", None, "(COLUMNREF NA _ _)"},
                    TParseCase{u"TIMESTAMPS", None, "(COLUMNREF TIMESTAMPS _ _)"},
                    TParseCase{u"Interval1", None, "(COLUMNREF Interval1 _ _)"},
                    TParseCase{u"pi()", None, "(FUNCREF:PI :float)"},
                    TParseCase{u"current_date", None, "(FUNCREF:CURDATE :date)"},
                    TParseCase{u"f2(1)", None, "(FUNCREF:UDF f2 (CONST '1' :int))"},
                    TParseCase{u"Selection(1)", None, "(FUNCREF:UDF Selection (CONST '1' :int))"}));

// Parentheses make no token of their own, just the mark () on what they enclose. A comma turns
// them into a row value, which needs poAllowRowValues. poForceRowValues makes a row of a single
// value too, but does not replace the other flag: alone it fails at the closing parenthesis,
// column 3. A unit after the parenthesis turns an enclosed subtraction into SUBINTERVAL with an
// interval type; without a unit it stays SUB, and after a sum the unit is left over, as DAY is at
// column 11.
INSTANTIATE_TEST_SUITE_P(
    Parentheses, ExpressionTable,
    testing::Values(
        TParseCase{u"(a)", None, "(COLUMNREF a () _ _)"},
        TParseCase{
            u"(a OR b) AND c", None,
            "(BINARY:AND :bool (BINARY:OR :bool () (COLUMNREF a _ _) (COLUMNREF b _ _)) (COLUMNREF c _ _))"},
        TParseCase{u"(1, 2)", None, "error 1:3 Invalid expression , found, row values not allowed"},
        TParseCase{u"(1, 2)", Rows, "(ROWVALUE (CONST '1' :int) (CONST '2' :int))"},
        TParseCase{u"((1, 2))", Rows, "(ROWVALUE () (CONST '1' :int) (CONST '2' :int))"},
        TParseCase{u"(1)", TKVRParseOptions{poAllowRowValues, poForceRowValues},
                   "(ROWVALUE (CONST '1' :int))"},
        TParseCase{u"(1)", TKVRParseOptions{poForceRowValues},
                   "error 1:3 Invalid expression ) found, row values not allowed"},
        TParseCase{u"(a, b) = (1, 2)", Rows,
                   "(BINARY:EQ :bool (ROWVALUE (COLUMNREF a _ _) (COLUMNREF b _ _)) (ROWVALUE (CONST '1' "
                   ":int) (CONST '2' :int)))"},
        TParseCase{u"((1, 2), 3)", Rows,
                   "(ROWVALUE (ROWVALUE (CONST '1' :int) (CONST '2' :int)) (CONST '3' :int))"},
        TParseCase{u"(1, (2, 3))", Rows, "error 1:7 Invalid expression , found, row values not allowed"},
        TParseCase{u"(*)", Wild, "error 1:2 Invalid expression * found, columns wildcard (*) not allowed"},
        TParseCase{u"(d2 - d1) DAY", None,
                   "(BINARY:SUBINTERVAL :dt128 () (COLUMNREF d2 _ _) (COLUMNREF d1 _ _))"},
        TParseCase{u"(d2 - d1) HOUR TO SECOND", None,
                   "(BINARY:SUBINTERVAL :dt112 () (COLUMNREF d2 _ _) (COLUMNREF d1 _ _))"},
        TParseCase{u"(d2 - d1) YEAR", None,
                   "(BINARY:SUBINTERVAL :ym4 () (COLUMNREF d2 _ _) (COLUMNREF d1 _ _))"},
        TParseCase{u"(d2 - d1)", None, "(BINARY:SUB () (COLUMNREF d2 _ _) (COLUMNREF d1 _ _))"},
        TParseCase{u"(d2 + d1) DAY", None, "error 1:11 Expected end of expression but instead found DAY"}));

TEST(ExpressionParser, ConcatenationAndAdditionBuildOneOperator) {
  // Compares the two dumps with each other, so the rule holds even if the dump format changes. The
  // Operators rows fix what the shared result is, which also rules out two equal errors.
  EXPECT_EQ(ParseDump(u"'x' || 'y'", None), ParseDump(u"'x' + 'y'", None));
}

TEST(ExpressionParser, AllowedTableQualifierIsDropped) {
  // The last argument lets the qualifier through: the same text under None is refused at its dot,
  // column 2, in the table above. The token keeps x and loses t.
  EXPECT_EQ(ParseDump(u"t.x", None, test::ExprEntry, true), "(COLUMNREF x _ _)");
}

TEST(ExpressionParser, TokensCarryThePlaceOfTheirToken) {
  // The line break puts the operands on different lines, so a place taken from the wrong token
  // shows up.
  test::TTextSubject Subject(u"a +\n  b");
  TKVRExprParser Parser;
  Parser.Initialize(&Subject);
  TKVRTokenPtr Tree = Parser.ParseExpr({});
  ASSERT_TRUE(Tree);
  // The operation is made once its operator has been read: at the token after it.
  EXPECT_EQ(Tree->Line(), 2);
  EXPECT_EQ(Tree->Col(), 3);
  // The offset runs from 1 over both lines: a is 1, the plus 3, the line break 4, the blanks 5 and
  // 6, b 7. The column, by contrast, starts again on the second line, which gives 3.
  EXPECT_EQ(Tree->ExprPos(), 7);
  // The left operand was made before the operator was seen, so it keeps the place of a.
  EXPECT_EQ(Tree->LeftToken()->Line(), 1);
  EXPECT_EQ(Tree->LeftToken()->Col(), 1);
  // Upward links are set in both operands, though a was parsed before its parent existed; code
  // that replaces an operand has to keep them in step with the tree.
  EXPECT_EQ(Tree->RightToken()->UpperToken(), Tree.get());
  EXPECT_EQ(Tree->LeftToken()->UpperToken(), Tree.get());
}

TEST(ExpressionParser, ProcedureReferences) {
  // Gives ParseProcedureRef the form of an entry for ParseDump; the default entry reads an
  // expression, where p() would become a user-defined function call.
  const auto Procedure = [](TKVRExprParser& Parser, TKVRParseOptions Options) {
    return Parser.ParseProcedureRef(Options);
  };
  // No parentheses and empty ones give the same token, with no sign of which was written.
  EXPECT_EQ(ParseDump(u"p", None, Procedure), "(PROCREF p)");
  EXPECT_EQ(ParseDump(u"p()", None, Procedure), "(PROCREF p)");
  EXPECT_EQ(ParseDump(u"p(1, a)", None, Procedure), "(PROCREF p (CONST '1' :int) (COLUMNREF a _ _))");
  EXPECT_EQ(ParseDump(u"p(1", None, Procedure), "error 1:3 Missing )");
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

// Builds inputs too long to write out; a Count of zero gives an empty text.
std::u16string Repeat(std::u16string_view Part, int32_t Count) {
  std::u16string Text;
  for (int32_t I = 0; I < Count; ++I) Text += Part;
  return Text;
}

TEST(ExpressionParser, DeepNestingIsRefusedBeforeTheStackRunsOut) {
  // Below the limit, 200 pairs parse and leave a single () mark, which is set and not counted.
  EXPECT_EQ(test::ParseDump(Repeat(u"(", 200) + u"1" + Repeat(u")", 200), None), "(CONST '1' :int ())");
  // The closing parentheses can be missing because depth is checked on the way in: the parse stops
  // long before the end of the text.
  const std::string Parentheses = test::ParseDump(Repeat(u"(", 100000) + u"1", None);
  // A parenthesis takes one column, so 256 levels are accepted and the 257th is refused at its own
  // place.
  EXPECT_EQ(Parentheses, "error 1:257 Invalid expression ( found, expression nested too deeply");
  const std::string Calls = test::ParseDump(Repeat(u"ABS(", 100000), None);
  // Function calls meet the same limit: ABS( is four characters long, 256 of them fill 1024
  // columns, and the next begins at 1025.
  EXPECT_EQ(Calls, "error 1:1025 Invalid expression ABS found, expression nested too deeply");
  // This text has no parentheses, yet a long UNION chain is refused as nested too: its length adds
  // to the depth just as brackets do.
  const std::string Chain =
      test::ParseDump(u"SELECT 1" + Repeat(u" UNION SELECT 1", 100000), Queries, test::QueryEntry);
  // Checks the start of the place and not the exact column. The first query has 8 characters and a
  // repeated part 15, so a limit of about 256 falls near 8 + 256 * 15 = 3848, a column that begins
  // with 3.
  EXPECT_EQ(Chain.substr(0, 9), "error 1:3");
  // The token before the word found is left open, so this does not depend on which word of the
  // chain meets the limit.
  EXPECT_NE(Chain.find("found, expression nested too deeply"), std::string::npos) << Chain;
  // The depth is counted again from zero by the next parse.
  EXPECT_EQ(test::ParseDump(Repeat(u"(", 250) + u"1" + Repeat(u")", 250), None), "(CONST '1' :int ())");
}

}  // namespace
}  // namespace kvr
