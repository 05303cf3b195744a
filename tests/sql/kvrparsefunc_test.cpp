// The built-in function syntax: both spellings of the separators, the special forms (CASE, CAST,
// TRIM, EXTRACT, aggregates, current values, cursor and statement names) and their refusals.
#include <gtest/gtest.h>

#include "engine/sql/kvrkeywords.h"
#include "tests/sql/parse_fixture.h"

namespace kvr {
namespace {

using test::ParseDump;
using test::TParseCase;

// With no options set, aggregates, query expressions and the error functions are refused with a
// message that names the missing permission. Rows using this set therefore show either syntax that
// needs no permission or the refusal itself.
const TKVRParseOptions None{};
const TKVRParseOptions Aggregates{poAllowAggregates};
// Adds the general wildcard permission to aggregates. COUNT(*) parses under Aggregates alone, but
// COUNT(DISTINCT *) needs poAllowAllColumns as well. The permission still does not reach every
// argument: SUM(*) and IFNULL(*, 1, 2) are refused even with this set.
const TKVRParseOptions SelectItem{poAllowAggregates, poAllowAllColumns, poAllowQueries};
const TKVRParseOptions Queries{poAllowQueries};
// Lets ERRORCODE and ERRORMSG through. It does not include aggregates, so a row that mixed both
// would need a set of its own.
const TKVRParseOptions Handler{poAllowExceptionHandling};

// The fixture holds no state. A row carries the SQL text, the options it is parsed under and the
// expected dump. Successes and failures share the one Expected string: a tree starts with a
// parenthesis, a failure with "error line:column".
class FunctionTable : public testing::TestWithParam<TParseCase> {};

TEST_P(FunctionTable, Parses) {
  // The whole dump is compared as text, so a change to the dump format or to the wording of a
  // message breaks rows here even when the parse is unchanged. The SQL is UTF-16 and is converted
  // so that a failure shows which row broke.
  EXPECT_EQ(ParseDump(GetParam().Text, GetParam().Options), GetParam().Expected)
      << Utf16ToUtf8(GetParam().Text);
}

// Columns count from 1. When input runs out, the error stands on the last character: SUBSTRING(a
// has 11 characters and reports 1:11. A separator may be a keyword or a comma, chosen separately
// at each place, so IF(a, 1 ELSE 2) parses; ATAN2 takes a comma alone. A type such as :varchar is
// dumped where the function fixes one; ABS, ROUND and COALESCE show none. ROUND refuses a bare
// minus in its second argument, while the parenthesised (-1) is folded into the constant '-1'.
INSTANTIATE_TEST_SUITE_P(
    Forms, FunctionTable,
    testing::Values(
        TParseCase{u"SUBSTRING(a FROM 2 FOR 3)", None,
                   "(FUNCREF:SUBSTRING :varchar (COLUMNREF a _ _) (CONST '2' :int) (CONST '3' :int))"},
        TParseCase{u"SUBSTRING(a, 2)", None,
                   "(FUNCREF:SUBSTRING :varchar (COLUMNREF a _ _) (CONST '2' :int))"},
        TParseCase{u"SUBSTRING(a 2)", None, "error 1:13 Expected FROM or , but instead found 2"},
        TParseCase{u"SUBSTRING(a", None, "error 1:11 Missing FROM or ,"},
        TParseCase{u"POS('a' IN b)", None, "(FUNCREF:POS :int (CONST 'a' :varchar[1]) (COLUMNREF b _ _))"},
        TParseCase{u"LENGTH(a)", None, "(FUNCREF:LENGTH :int (COLUMNREF a _ _))"},
        TParseCase{u"ABS(-x)", None, "(FUNCREF:ABS (UNARY:NEGATE (COLUMNREF x _ _) _))"},
        TParseCase{u"ABS x", None, "error 1:5 Expected ( but instead found x"},
        TParseCase{u"ABS", None, "error 1:3 Missing ("},
        TParseCase{u"ABS(1, 2)", None, "error 1:6 Expected ) but instead found ,"},
        TParseCase{u"POWER(2 TO 3)", None, "(FUNCREF:POWER :float (CONST '2' :int) (CONST '3' :int))"},
        TParseCase{u"CONCAT('a' WITH 'b')", None,
                   "(FUNCREF:CONCAT :varchar (CONST 'a' :varchar[1]) (CONST 'b' :varchar[1]))"},
        TParseCase{u"LEFT(x FOR 2)", None, "(FUNCREF:LEFT :varchar (COLUMNREF x _ _) (CONST '2' :int))"},
        TParseCase{u"REPEAT(x, 2)", None, "(FUNCREF:REPEATSTR :varchar (COLUMNREF x _ _) (CONST '2' :int))"},
        TParseCase{u"OCCURS('a' IN x)", None,
                   "(FUNCREF:OCCURS :int (CONST 'a' :varchar[1]) (COLUMNREF x _ _))"},
        TParseCase{u"ATAN2(1, 2)", None, "(FUNCREF:ATAN2 :float (CONST '1' :int) (CONST '2' :int))"},
        TParseCase{u"ATAN2(1 TO 2)", None, "error 1:9 Expected , but instead found TO"},
        TParseCase{u"LASTIDENTITY('t', 'c')", None,
                   "(FUNCREF:LASTIDENTITY :int (CONST 't' :varchar[1]) (CONST 'c' :varchar[1]))"},
        TParseCase{
            u"REPLACE('a' WITH 'b' IN c)", None,
            "(FUNCREF:REPLACE :varchar (CONST 'a' :varchar[1]) (CONST 'b' :varchar[1]) (COLUMNREF c _ _))"},
        TParseCase{
            u"REPLACE('a', 'b', c)", None,
            "(FUNCREF:REPLACE :varchar (CONST 'a' :varchar[1]) (CONST 'b' :varchar[1]) (COLUMNREF c _ _))"},
        TParseCase{u"QUOTEDSTR(x USING '\"')", None,
                   "(FUNCREF:QUOTEDSTR :varchar (COLUMNREF x _ _) (CONST '\"' :varchar[1]))"},
        TParseCase{u"QUOTEDSTR(x)", None, "(FUNCREF:QUOTEDSTR :varchar (COLUMNREF x _ _))"},
        TParseCase{u"TRIM(x)", None, "error 1:6 Expected LEADING, TRAILING, BOTH but instead found x"},
        TParseCase{u"TRIM(LEADING '0' FROM x)", None,
                   "(FUNCREF:TRIMLEADING :varchar (CONST '0' :varchar[1]) (COLUMNREF x _ _))"},
        TParseCase{u"TRIM(TRAILING 'a', x)", None,
                   "(FUNCREF:TRIMTRAILING :varchar (CONST 'a' :varchar[1]) (COLUMNREF x _ _))"},
        TParseCase{u"RTRIM(x)", None,
                   "(FUNCREF:TRIMTRAILING :varchar (CONST ' ' :varchar[1]) (COLUMNREF x _ _))"},
        TParseCase{u"EXTRACT(QUARTER FROM d)", None,
                   "error 1:9 Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, "
                   "MSECOND but "
                   "instead found QUARTER"},
        TParseCase{u"EXTRACT(DAYOFYEAR FROM d)", None, "(FUNCREF:EXTRACTDAYOFYEAR :int (COLUMNREF d _ _))"},
        TParseCase{u"EXTRACT(msecond, d)", None, "(FUNCREF:EXTRACTMSECOND :int (COLUMNREF d _ _))"},
        TParseCase{u"BITSET(x, 1)", None, "(FUNCREF:UDF BITSET (COLUMNREF x _ _) (CONST '1' :int))"},
        TParseCase{u"ROUND(x, -1)", None, "error 1:10 Expected expression but instead found -"},
        TParseCase{u"ROUND(x TO (-1))", None, "(FUNCREF:ROUND (COLUMNREF x _ _) (CONST '-1' :int ()))"},
        TParseCase{u"TRUNC(x)", None, "(FUNCREF:TRUNCATE (COLUMNREF x _ _))"},
        TParseCase{u"IF(a THEN 1 ELSE 2)", None,
                   "(FUNCREF:IIF (COLUMNREF a _ _) (CONST '1' :int) (CONST '2' :int))"},
        TParseCase{u"IF(a, 1 ELSE 2)", None,
                   "(FUNCREF:IIF (COLUMNREF a _ _) (CONST '1' :int) (CONST '2' :int))"},
        TParseCase{u"IF(a, 1 THEN 2)", None, "error 1:9 Expected ELSE or , but instead found THEN"},
        TParseCase{u"IF(*, 1, 2)", SelectItem,
                   "(FUNCREF:IIF (COLUMNREF * _ _) (CONST '1' :int) (CONST '2' :int))"},
        TParseCase{u"IFNULL(*, 1, 2)", SelectItem,
                   "error 1:8 Invalid expression * found, columns wildcard (*) not allowed"},
        TParseCase{u"COALESCE(a)", None, "(FUNCREF:COALESCE (COLUMNREF a _ _))"},
        TParseCase{
            u"COALESCE(a, b = 1)", None,
            "(FUNCREF:COALESCE (COLUMNREF a _ _) (BINARY:EQ :bool (COLUMNREF b _ _) (CONST '1' :int)))"},
        TParseCase{u"NULLIF(a, b)", None, "(FUNCREF:NULLIF (COLUMNREF a _ _) (COLUMNREF b _ _))"},
        TParseCase{u"NULLIF(a)", None, "error 1:9 Expected , but instead found )"},
        TParseCase{u"EXISTS(SELECT 1)", Queries,
                   "(FUNCREF:EXISTS :bool (QUERY 'SELECT 1' (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '1' "
                   "(CONST '1' :int))) "
                   "_ _ _ _ _ _ _ _ _))"},
        TParseCase{u"EXISTS(SELECT 1)", None,
                   "error 1:8 Invalid expression SELECT found, query expression not allowed"},
        TParseCase{u"EXISTS(1)", None, "(FUNCREF:EXISTS :bool (CONST '1' :int))"},
        TParseCase{u"CARDINALITY(a = 1)", None,
                   "(FUNCREF:CARDINALITY (BINARY:EQ :bool (COLUMNREF a _ _) (CONST '1' :int)))"}));

// The number after # is a bit set: DISTINCT adds 1 and ORDERED adds 2, so LIST with both shows #3.
// DISTINCT must come before ORDERED. In LIST(ORDERED DISTINCT x) the word DISTINCT is taken as the
// argument itself, so the parser wants a closing parenthesis and stops at x, column 23.
// MIN(DISTINCT x) fails in the same way because MIN has no DISTINCT form. A refused aggregate is
// reported at its name and in the spelling used, as with count at column 5.
INSTANTIATE_TEST_SUITE_P(
    Aggregates, FunctionTable,
    testing::Values(
        TParseCase{u"SUM(x)", None,
                   "error 1:1 Invalid expression SUM found, aggregate functions not allowed"},
        TParseCase{u"1 + count(x)", None,
                   "error 1:5 Invalid expression count found, aggregate functions not allowed"},
        TParseCase{u"LIST(x)", None,
                   "error 1:1 Invalid expression LIST found, aggregate functions not allowed"},
        TParseCase{u"SUM(SUM(x))", Aggregates, "(FUNCREF:SUM (FUNCREF:SUM (COLUMNREF x _ _)))"},
        TParseCase{u"AVG(DISTINCT x)", Aggregates, "(FUNCREF:AVG #1 (COLUMNREF x _ _))"},
        TParseCase{u"MIN(DISTINCT x)", Aggregates, "error 1:14 Expected ) but instead found x"},
        TParseCase{u"COUNT(*)", Aggregates, "(FUNCREF:COUNT (COLUMNREF * _ _))"},
        TParseCase{u"COUNT(DISTINCT *)", Aggregates,
                   "error 1:16 Invalid expression * found, columns wildcard (*) not allowed"},
        TParseCase{u"COUNT(DISTINCT *)", SelectItem, "(FUNCREF:COUNT #1 (COLUMNREF * _ _))"},
        TParseCase{u"SUM(*)", SelectItem,
                   "error 1:5 Invalid expression * found, columns wildcard (*) not allowed"},
        TParseCase{u"LIST(DISTINCT ORDERED x USING ', ')", Aggregates,
                   "(FUNCREF:LIST #3 (COLUMNREF x _ _) (CONST ', ' :varchar[2]))"},
        TParseCase{u"LIST(ORDERED x)", Aggregates, "(FUNCREF:LIST #2 (COLUMNREF x _ _))"},
        TParseCase{u"LIST(x, '-')", Aggregates, "(FUNCREF:LIST (COLUMNREF x _ _) (CONST '-' :varchar[1]))"},
        TParseCase{u"LIST(ORDERED DISTINCT x)", Aggregates, "error 1:23 Expected ) but instead found x"}));

// These words are complete calls without parentheses, and most also accept an empty pair.
// INTRANSACTION differs: once its parenthesis is open an expression must follow, so
// INTRANSACTION() fails at column 15, whereas RAND() is the same as RAND. The UTC argument belongs
// to CURRENT_TIMESTAMP; CURRENT_USER expects the closing parenthesis there. PI() * 2 checks that
// the empty pair is consumed with the call, leaving the operator for the surrounding expression.
INSTANTIATE_TEST_SUITE_P(
    CurrentValues, FunctionTable,
    testing::Values(
        TParseCase{u"CURRENT_DATE", None, "(FUNCREF:CURDATE :date)"},
        TParseCase{u"CURRENT_DATE()", None, "(FUNCREF:CURDATE :date)"},
        TParseCase{u"CURRENT_TIMESTAMP(UTC)", None, "(FUNCREF:CURTIMESTAMP :timestamp (CONST 'UTC'))"},
        TParseCase{u"CURRENT_DATE(LOCAL)", None, "error 1:14 Expected ) but instead found LOCAL"},
        TParseCase{u"CURRENT_USER(UTC)", None, "error 1:14 Expected ) but instead found UTC"},
        TParseCase{u"CURRENT_GUID", None, "(FUNCREF:CURGUID :guid[38])"},
        TParseCase{u"CURRENT_VERSION()", None, "(FUNCREF:CURVERSION :decimal,2)"},
        TParseCase{u"PI() * 2", None, "(BINARY:MUL :float (FUNCREF:PI :float) (CONST '2' :int))"},
        TParseCase{u"ABORTED", None, "(FUNCREF:ABORTED :bool)"},
        TParseCase{u"INTRANSACTION", None, "(FUNCREF:INTRANS :bool)"},
        TParseCase{u"INTRANSACTION('db')", None, "(FUNCREF:INTRANS :bool (CONST 'db' :varchar[2]))"},
        TParseCase{u"INTRANSACTION()", None, "error 1:15 Expected expression but instead found )"},
        TParseCase{u"RAND", None, "(FUNCREF:RAND :float)"},
        TParseCase{u"RAND()", None, "(FUNCREF:RAND :float)"},
        TParseCase{u"RAND(RANGE 10)", None, "(FUNCREF:RAND :float (CONST '10' :int))"},
        TParseCase{u"RAND(10)", None, "(FUNCREF:RAND :float (CONST '10' :int))"},
        TParseCase{u"ERRORMSG()", None,
                   "error 1:1 Invalid expression ERRORMSG found, exception handling statements and functions "
                   "not allowed"},
        TParseCase{u"ERRORCODE", Handler, "(FUNCREF:ERRORCODE :int)"},
        TParseCase{u"ERRORMSG()", Handler, "(FUNCREF:ERRORMSG :varchar)"}));

// The first argument here is a name, not an expression, and becomes a CURSORREF or STATEMENTREF
// node instead of a COLUMNREF. A double-quoted identifier is accepted and loses its quotes, while
// a string literal or a number is refused with a message saying which kind of name was expected.
INSTANTIATE_TEST_SUITE_P(
    CursorsAndStatements, FunctionTable,
    testing::Values(
        TParseCase{u"BOF(c)", None, "(FUNCREF:BOF :bool (CURSORREF c))"},
        TParseCase{u"EOF(\"My Cursor\")", None, "(FUNCREF:EOF :bool (CURSORREF My Cursor))"},
        TParseCase{u"ROWCOUNT('c')", None, "error 1:10 Expected cursor name but instead found 'c'"},
        TParseCase{u"COLUMNNAME(c, 1)", None, "(FUNCREF:COLNAME :varchar (CURSORREF c) (CONST '1' :int))"},
        TParseCase{u"COLUMNNAME(c)", None, "error 1:13 Expected , but instead found )"},
        TParseCase{u"COLUMNCOUNT(c)", None, "(FUNCREF:COLCOUNT :int (CURSORREF c))"},
        TParseCase{u"SENSITIVE(c)", None, "(FUNCREF:SENSITIVE :bool (CURSORREF c))"},
        TParseCase{u"ROWSAFFECTED(s)", None, "(FUNCREF:ROWSAFFECTED :int (STATEMENTREF s))"},
        TParseCase{u"STMTRESULT(5)", None, "error 1:12 Expected statement name but instead found 5"}));

// CASE becomes two parallel lists, conditions in CASEOPTION and values in CASERESULT, matched by
// position. A constant TRUE closes the conditions and pairs with the ELSE value, or with NULL when
// there is no ELSE, so two WHEN branches give three entries in each list. The simple form is
// rewritten into comparisons: CASE x WHEN 1 yields x = 1. CAST keeps four places after the data
// type, dumped as _ when unused; the date format fills the first and the pair of boolean literals
// the last. A DATE FORMAT after a TIME FORMAT is refused.
INSTANTIATE_TEST_SUITE_P(
    CaseAndCast, FunctionTable,
    testing::Values(
        TParseCase{u"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END", None,
                   "(FUNCREF:ICASE (FUNCREF:CASEOPTION (BINARY:EQ :bool (COLUMNREF x _ _) (CONST '1' :int)) "
                   "(BINARY:EQ :bool (COLUMNREF x _ _) (CONST '2' :int)) (CONST:DEFAULT 'TRUE' :bool)) "
                   "(FUNCREF:CASERESULT (CONST 'a' :varchar[1]) (CONST 'b' :varchar[1]) (CONST 'NULL')))"},
        TParseCase{u"CASE WHEN a > 1 THEN 1 ELSE 2 END", None,
                   "(FUNCREF:ICASE (FUNCREF:CASEOPTION (BINARY:GT :bool (COLUMNREF a _ _) (CONST '1' :int)) "
                   "(CONST:DEFAULT 'TRUE' :bool)) (FUNCREF:CASERESULT (CONST '1' :int) (CONST '2' :int)))"},
        TParseCase{u"CASE x END", None, "error 1:8 Expected WHEN but instead found END"},
        TParseCase{u"CASE WHEN a 1 END", None, "error 1:13 Expected THEN but instead found 1"},
        TParseCase{u"CASE WHEN a THEN 1", None, "error 1:18 Missing END"},
        TParseCase{u"CASE WHEN * THEN 1 END", SelectItem,
                   "error 1:11 Invalid expression * found, columns wildcard (*) not allowed"},
        TParseCase{u"CAST(x AS DATE DATE FORMAT 'yyyy-mm-dd')", None,
                   "(FUNCREF:CAST (COLUMNREF x _ _) (DATATYPE 'DATE' :date) (CONST 'yyyy-mm-dd' "
                   ":varchar[10]) _ _ _)"},
        TParseCase{
            u"CAST(x, VARCHAR(10))", None,
            "(FUNCREF:CAST (COLUMNREF x _ _) (DATATYPE 'VARCHAR' :varchar () (CONST '10' :int) _) _ _ _ _)"},
        TParseCase{u"CAST(x INTEGER)", None, "error 1:8 Expected AS or , but instead found INTEGER"},
        TParseCase{u"CAST(x AS NUMBER)", None, "error 1:11 Expected data type but instead found NUMBER"},
        TParseCase{u"CAST(x AS DATE TIME FORMAT 'h' DATE FORMAT 'y')", None,
                   "error 1:32 Expected ) but instead found DATE"},
        TParseCase{u"CAST(x AS BOOLEAN BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')", None,
                   "(FUNCREF:CAST (COLUMNREF x _ _) (DATATYPE 'BOOLEAN' :bool) _ _ _ "
                   "(CLAUSE (CONST 'Y' :varchar[1]) (CONST 'N' :varchar[1])))"}));

TEST(FunctionSyntax, EqualSpellingsBuildEqualTrees) {
  // The first spelling in a group is the reference for the others, so a new synonym belongs in the
  // group whose tree it must match. ALLTRIM(x) equals TRIM(BOTH ' ' FROM x) because the short form
  // supplies the blank constant itself.
  const std::vector<std::vector<std::u16string>> Groups = {
      {u"SUBSTRING(a FROM 2 FOR 3)", u"SUBSTRING(a, 2, 3)", u"SUBSTR(a FROM 2, 3)", u"SUBSTRING(a, 2 FOR 3)"},
      {u"POSITION('a' IN b)", u"POS('a', b)", u"pos('a' in b)"},
      {u"CHAR_LENGTH(a)", u"CHARACTER_LENGTH(a)", u"LENGTH(a)"},
      {u"TRIM(BOTH ' ' FROM x)", u"ALLTRIM(x)", u"TRIM(BOTH ' ', x)"},
      {u"EXTRACT(YEAR FROM d)", u"EXTRACT(YEAR, d)"},
      {u"CAST(x AS INTEGER)", u"CAST(x, INTEGER)"},
      {u"LN(x)", u"LOG(x)"},
      {u"CEIL(x)", u"CEILING(x)"},
      {u"LCASE(x)", u"LOWER(x)"},
      {u"RAND(RANGE 5)", u"RAND(5)"},
      {u"ROUND(x TO 2)", u"ROUND(x, 2)"},
  };
  for (const auto& Group : Groups) {
    // Each text gets its own subject and parser, so no reading position carries over. The subject
    // is declared before the parser that receives its address, and is therefore destroyed after
    // it.
    test::TTextSubject FirstSubject(Group[0]);
    TKVRExprParser FirstParser;
    FirstParser.Initialize(&FirstSubject);
    TKVRTokenPtr First = FirstParser.ParseExpr({});
    // Starts at 1 because entry 0 is the reference.
    for (size_t I = 1; I < Group.size(); ++I) {
      test::TTextSubject Subject(Group[I]);
      TKVRExprParser Parser;
      Parser.Initialize(&Subject);
      TKVRTokenPtr Other = Parser.ParseExpr({});
      EXPECT_TRUE(SameTokenTree(First.get(), Other.get()))
          << Utf16ToUtf8(Group[0]) << " vs " << Utf16ToUtf8(Group[I]);
      // Parses both texts again and compares the dumps. SameTokenTree answers just true or false,
      // while a mismatch here prints the two trees.
      EXPECT_EQ(ParseDump(Group[0], {}), ParseDump(Group[I], {}));
    }
  }
}

// The operand a + 1 is written once but is needed in both comparisons. A node has a single
// UpperToken, so one shared node could not point back to two parents; each comparison must hold a
// separate, equal subtree.
TEST(FunctionSyntax, SimpleCaseGivesEachComparisonItsOwnOperand) {
  test::TTextSubject Subject(u"CASE a + 1 WHEN 1 THEN 'a' WHEN 2 THEN 'b' END");
  TKVRExprParser Parser;
  Parser.Initialize(&Subject);
  TKVRTokenPtr Case = Parser.ParseExpr({});
  // Argument 0 is the list of conditions. This and the pointers below refer into the tree held by
  // Case, which has to outlive them.
  const TKVRExprToken* Options = Case->ArgumentTokens(0);
  // Two WHEN conditions plus the closing TRUE make three. The assertion ends the test before
  // arguments 0 and 1 are followed if the list has another length.
  ASSERT_EQ(Options->NumArguments(), 3);
  const TKVRExprToken* First = Options->ArgumentTokens(0)->LeftToken();
  const TKVRExprToken* Second = Options->ArgumentTokens(1)->LeftToken();
  // Different nodes with equal content: the first check rules out sharing, the second rules out a
  // copy that differs.
  EXPECT_NE(First, Second);
  EXPECT_TRUE(SameTokenTree(First, Second));
  // Walks the upward links from operand to comparison to condition list to CASE, since nodes
  // placed by the rewrite need their parent set just like nodes read directly.
  EXPECT_EQ(First->UpperToken(), Options->ArgumentTokens(0));
  EXPECT_EQ(Options->ArgumentTokens(0)->UpperToken(), Options);
  EXPECT_EQ(Options->UpperToken(), Case.get());
}

TEST(FunctionSyntax, EveryFunctionWordReachesItsRoutine) {
  // Alone, a function word is either a complete call or an incomplete one; never a column name.
  for (std::u16string_view Word : FunctionWords) {
    // Both permissions are granted so that aggregate and error words get as far as their own
    // syntax. Without them a refusal such as "error 1:1" would also not start with a column
    // reference, and the check would pass without proving anything about the routine.
    const std::string Dump = ParseDump(Word, TKVRParseOptions{poAllowAggregates, poAllowExceptionHandling});
    // These three words are the exceptions: standing alone, they must be read as column names.
    // Followed by arguments, BITSET is dumped as a UDF call in the table above.
    const bool Builtin = Word != u"BITCLEAR" && Word != u"BITSET" && Word != u"BITTEST";
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    // Comparing it with !Builtin checks both directions: a built-in word must not become a column,
    // and the three exceptions must.
    EXPECT_EQ(Dump.rfind("(COLUMNREF", 0) == 0, !Builtin) << Utf16ToUtf8(Word) << ": " << Dump;
  }
}

TEST(FunctionSyntax, TokensStandAtTheFunctionName) {
  // The line break and the indent make line, column and absolute position differ, so mixing them
  // up would show.
  test::TTextSubject Subject(u"1 +\n  SUBSTRING(a, 1)");
  TKVRExprParser Parser;
  Parser.Initialize(&Subject);
  TKVRTokenPtr Tree = Parser.ParseExpr({});
  const TKVRExprToken* Call = Tree->RightToken();
  EXPECT_EQ(Call->Line(), 2);
  EXPECT_EQ(Call->Col(), 3);
  EXPECT_EQ(Call->ExprPos(), 7);
}

}  // namespace
}  // namespace kvr
