/*
 * Builds token trees by hand, has TKVRExprBuilder write them as SQL and compares the result
 * character by character, so the parser plays no part. Small helpers make the nodes; the fixture
 * holds one builder per test and clears its text before each write, while options such as line
 * breaks or plan notes stay as last set. Child positions carry the meaning in these trees, so a
 * node put in the wrong slot changes or loses a clause. Expressions come first, then queries,
 * data-changing statements, plan notes and very deep trees.
 */
#include "engine/sql/kvrsqlbuild.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstring.h"
#include "engine/values/kvrparam.h"
#include "tests/sql/sql_trees.h"

namespace kvr {
namespace {

using namespace sqltest;

// Makes the type node of a CAST. A subtype of 0 stands for none given and leaves the node's own
// untouched. Callers hang the details on it as arguments: length or precision first, then the
// scale or, for a CLOB, the collation.
TTokenPtr DataTypeToken(int32_t DataType, int32_t SubType = 0) {
  auto N = Node(ttDATATYPE);
  N->SetDataType(DataType);
  if (SubType != 0) N->SetSubType(SubType);
  return N;
}

// The entry that stands for ELSE in a CASE. Conditions and results are two lists matched by
// position; this TRUE constant marked toDEFAULT takes the last place among the conditions, and the
// result at the same place becomes the ELSE value.
TTokenPtr ElseMarker() {
  auto N = Const(u"TRUE", dtBoolean);
  N->SetTokenOperator(toDEFAULT);
  return N;
}

// Sets the number that aggregates read as their modifiers. In the cases below 1 gives DISTINCT, 2
// gives ORDERED and 3 gives both. It takes the node and hands it back, so it can wrap a call
// inside a larger expression.
TTokenPtr WithID(TTokenPtr N, int32_t ID) {
  N->SetTokenID(ID);
  return N;
}

// Puts a result type on a node that would otherwise carry none. Interval subtraction needs it: the
// words after the closing parenthesis, such as DAY or YEAR TO MONTH, are derived from this type
// and subtype.
TTokenPtr Typed(TTokenPtr N, int32_t DataType, int32_t SubType) {
  N->SetDataType(DataType);
  N->SetSubType(SubType);
  return N;
}

// A one-column query SELECT ALL <Expression> [FROM <Table>].
TTokenPtr SimpleQuery(TTokenPtr Expression, std::u16string Table = {}) {
  auto Q = Query();
  AddColumn(Q.get(), std::move(Expression));
  // With no table the query gets no source, and the builder then leaves FROM out:
  // SimpleQuery(Int(u"1")) is written as SELECT ALL 1.
  if (!Table.empty()) AddSource(Q.get(), std::move(Table));
  return Q;
}

// An ORDER BY item has three places: expression, collation, direction. toNONE leaves the direction
// null and no word is written, which differs from toASC, where ASC appears in the text.
TTokenPtr OrderItem(TTokenPtr Expression, TKVRTokenOperator Direction = toNONE) {
  return WithArgs(Node(ttSELECTCOLUMNREF), std::move(Expression), nullptr,
                  Direction == toNONE ? nullptr : Clause(Direction));
}

// Builds at level -1 without line breaks unless a test says otherwise, as catalog texts are built.
class ExprBuilderTest : public ::testing::Test {
 protected:
  // gtest makes a new fixture object for each test, so a test that changes the level or another
  // option does not affect the next one.
  void SetUp() override { Builder.SetIndentationLevel(-1); }

  // Clears first, because the builder appends to what it already holds. Options are not reset by
  // this, so a test can set one and call Expr repeatedly. A query passed here is written on one
  // line even with line breaks on.
  std::string Expr(const TTokenPtr& Token) {
    Builder.ClearExpr();
    Builder.BuildExpr(Token.get());
    return Utf8(Builder.ExpressionLiteral());
  }
  // Same pattern as Expr, but through BuildStatement, which chooses the writer by the kind of
  // token. Expect a leading space, or a line break when breaks are on, before INSERT, UPDATE and
  // DELETE.
  std::string Statement(const TTokenPtr& Token) {
    Builder.ClearExpr();
    Builder.BuildStatement(Token.get());
    return Utf8(Builder.ExpressionLiteral());
  }

  TKVRExprBuilder Builder;
};

// The tree is given as a function, so it is made when its test runs and the case itself stays
// copyable, as ValuesIn requires of its elements.
struct TExprCase {
  // Becomes part of the gtest test name, so it must be unique within the table and consist of
  // letters, digits or underscores.
  const char* Name;
  std::function<TTokenPtr()> Make;
  const char* Expected;
};

// Parentheses in the expected text have two sources: a node marked with Paren keeps its own, and a
// node without the mark gets them where precedence or nesting would otherwise change the meaning.
// Both ways give ("a" + "b") * "c" in the cases at the top.
const TExprCase ExprCases[] = {
    {"PrecedenceWithoutParentheses", [] { return Bin(toADD, Col(u"a"), Bin(toMUL, Col(u"b"), Col(u"c"))); },
     R"("a" + "b" * "c")"},
    {"SourceParenthesesKept", [] { return Bin(toMUL, Paren(Bin(toADD, Col(u"a"), Col(u"b"))), Col(u"c")); },
     R"(("a" + "b") * "c")"},
    {"LostParenthesesRestoredByPrecedence",
     [] { return Bin(toMUL, Bin(toADD, Col(u"a"), Col(u"b")), Col(u"c")); }, R"(("a" + "b") * "c")"},
    {"RightNestedSubtraction", [] { return Bin(toSUB, Col(u"a"), Bin(toSUB, Col(u"b"), Col(u"c"))); },
     R"("a" - ("b" - "c"))"},
    {"OrUnderAnd",
     [] {
       // AND binds tighter than OR. Written without parentheses this would read as a = 1 OR (b = 2
       // AND c = 3), a different condition.
       return Bin(toAND, Bin(toOR, Bin(toEQ, Col(u"a"), Int(u"1")), Bin(toEQ, Col(u"b"), Int(u"2"))),
                  Bin(toEQ, Col(u"c"), Int(u"3")));
     },
     R"(("a" = 1 OR "b" = 2) AND "c" = 3)"},
    {"AndUnderOrNeedsNone",
     [] {
       // The reverse nesting: AND already groups first, so adding parentheses would be harmless
       // but is not the canonical text.
       return Bin(toOR, Bin(toEQ, Col(u"a"), Int(u"1")),
                  Bin(toAND, Bin(toEQ, Col(u"b"), Int(u"2")), Bin(toEQ, Col(u"c"), Int(u"3"))));
     },
     R"("a" = 1 OR "b" = 2 AND "c" = 3)"},
    {"NotOverComparison", [] { return Un(toNOT, Bin(toEQ, Col(u"a"), Int(u"1"))); }, R"(NOT "a" = 1)"},
    {"NotOverOr", [] { return Un(toNOT, Bin(toOR, Col(u"a"), Col(u"b"))); }, R"(NOT ("a" OR "b"))"},
    {"NotOverNot", [] { return Un(toNOT, Un(toNOT, Col(u"a"))); }, R"(NOT (NOT "a"))"},
    {"ComparisonOfComparison", [] { return Bin(toEQ, Bin(toEQ, Col(u"a"), Col(u"b")), Col(u"c")); },
     R"(("a" = "b") = "c")"},
    {"NegateColumn", [] { return Un(toNEGATE, Col(u"a")); }, R"(- "a")"},
    {"NegateSum", [] { return Un(toNEGATE, Bin(toADD, Col(u"a"), Col(u"b"))); }, R"(- ("a" + "b"))"},
    {"NegativeConstant", [] { return Bin(toSUB, Col(u"a"), Int(u"-5")); }, R"("a" - -5)"},
    {"AllOperators",
     [] {
       // The left-nested ORs, the AND beneath them and the arithmetic inside the comparisons need
       // no parentheses. The one pair expected is around e > 6, because that comparison is itself
       // an operand of a comparison.
       return Bin(toOR,
                  Bin(toOR, Bin(toNE, Bin(toMOD, Col(u"a"), Int(u"2")), Int(u"0")),
                      Bin(toLE, Bin(toDIV, Col(u"b"), Int(u"3")), Int(u"4"))),
                  Bin(toAND, Bin(toGE, Col(u"c"), Int(u"5")),
                      Bin(toLT, Col(u"d"), Bin(toGT, Col(u"e"), Int(u"6")))));
     },
     R"("a" MOD 2 <> 0 OR "b" / 3 <= 4 OR "c" >= 5 AND "d" < ("e" > 6))"},
    {"SubstringCommaForm", [] { return Func(toSUBSTRING, Col(u"a"), Int(u"2"), Int(u"3")); },
     R"(SUBSTRING("a", 2, 3))"},
    {"PositionAsPos", [] { return Func(toPOS, Str(u"x"), Col(u"a")); }, R"(POS('x', "a"))"},
    {"CharLengthAsLength", [] { return Func(toLENGTH, Col(u"a")); }, R"(LENGTH("a"))"},
    {"TrimLeading", [] { return Func(toTRIMLEADING, Str(u"0"), Col(u"a")); }, R"(TRIM(LEADING '0', "a"))"},
    {"ShortTrimForm", [] { return Func(toTRIMTRAILING, Str(u" "), Col(u"a")); },
     R"(TRIM(TRAILING ' ', "a"))"},
    {"TrimBoth", [] { return Func(toTRIMBOTH, Str(u" "), Col(u"a")); }, R"(TRIM(BOTH ' ', "a"))"},
    {"CastToVarChar",
     [] {
       // CAST takes six places in fixed order: value, type, date format, time format, decimal
       // character, boolean literals. Unused ones are passed as null so that later ones keep their
       // position.
       return Func(toCAST, Col(u"a"), WithArgs(DataTypeToken(dtCharacter), Int(u"10"), nullptr), nullptr,
                   nullptr, nullptr, nullptr);
     },
     R"(CAST("a", VARCHAR(10)))"},
    {"CastToDecimalWithPrecisionAndScale",
     [] {
       // For a decimal the two arguments of the type are precision and scale. They are written as
       // (10,2), without the space that separates the arguments of functions.
       return Func(toCAST, Col(u"a"), WithArgs(DataTypeToken(dtDecimal), Int(u"10"), Int(u"2")), nullptr,
                   nullptr, nullptr, nullptr);
     },
     R"(CAST("a", DECIMAL(10,2)))"},
    {"CastToPlainDecimal",
     [] {
       // With both precision and scale null the parentheses are left out as well, giving DECIMAL
       // and not DECIMAL().
       return Func(toCAST, Col(u"a"), WithArgs(DataTypeToken(dtDecimal), nullptr, nullptr), nullptr, nullptr,
                   nullptr, nullptr);
     },
     R"(CAST("a", DECIMAL))"},
    {"CastToClobWithCollation",
     [] {
       // The second argument of the type is the collation here, where a decimal has its scale. The
       // first one, the length, is null, so no parentheses follow CLOB.
       return Func(
           toCAST, Col(u"a"),
           WithArgs(DataTypeToken(dtLargeObject, subCLOB), nullptr, Node(ttCOLLATIONREF, toNONE, u"DEU_CI")),
           nullptr, nullptr, nullptr, nullptr);
     },
     R"(CAST("a", CLOB COLLATE "DEU_CI"))"},
    {"CastToIntervalType",
     [] {
       // An interval type needs no arguments; the range DAY TO SECOND comes from the subtype
       // alone.
       return Func(toCAST, Col(u"a"), DataTypeToken(dtDayTimeInterval, subDayToSecond), nullptr, nullptr,
                   nullptr, nullptr);
     },
     R"(CAST("a", INTERVAL DAY TO SECOND))"},
    {"CastBooleanLiteralsTrueFirst",
     [] {
       // The sixth place holds a clause with the literal for TRUE first and the one for FALSE
       // second. Swapping them would still give valid SQL, but with the meaning reversed.
       return Func(toCAST, Col(u"b"), DataTypeToken(dtBoolean), nullptr, nullptr, nullptr,
                   Clause(toNONE, Str(u"Y"), Str(u"N")));
     },
     R"(CAST("b", BOOLEAN BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N'))"},
    {"CastFormats",
     [] {
       // The AM and PM literals are arguments of the time format constant, not places of their own
       // in the CAST. The decimal character follows as the fifth place.
       return Func(toCAST, Col(u"s"), DataTypeToken(dtTimeStamp), Str(u"yyyy-mm-dd"),
                   WithArgs(Str(u"hh:mm"), Str(u"am"), Str(u"pm")), Str(u","), nullptr);
     },
     R"(CAST("s", TIMESTAMP DATE FORMAT 'yyyy-mm-dd' TIME FORMAT 'hh:mm' AM LITERAL 'am' PM LITERAL 'pm' DECIMAL CHAR ','))"},
    {"CountAll", [] { return Func(toCOUNT, Col(u"*")); }, R"(COUNT(*))"},
    {"CountDistinct", [] { return WithID(Func(toCOUNT, Col(u"a")), 1); }, R"(COUNT(DISTINCT "a"))"},
    {"ListOrderedWithSeparator", [] { return WithID(Func(toLIST, Col(u"name"), Str(u"; ")), 2); },
     R"(LIST(ORDERED "name", '; '))"},
    {"ListDistinctOrdered", [] { return WithID(Func(toLIST, Col(u"name"), Str(u"; ")), 3); },
     R"(LIST(DISTINCT ORDERED "name", '; '))"},
    {"CaseWithoutElse",
     [] {
       // Two lists of equal length: the condition a = 1 pairs with 'x', and the ELSE marker pairs
       // with NULL. The missing ELSE is therefore written out as ELSE NULL.
       return Func(toICASE, Func(toCASEOPTION, Bin(toEQ, Col(u"a"), Int(u"1")), ElseMarker()),
                   Func(toCASERESULT, Str(u"x"), Null()));
     },
     R"(CASE  WHEN "a" = 1 THEN 'x' ELSE NULL END)"},
    {"CaseWithTwoBranches",
     [] {
       // Three conditions, the last being the ELSE marker, against three results. The pairing is
       // by position, so the two lists must be extended together.
       return Func(
           toICASE,
           Func(toCASEOPTION, Bin(toEQ, Col(u"a"), Int(u"1")), Bin(toEQ, Col(u"a"), Int(u"2")), ElseMarker()),
           Func(toCASERESULT, Str(u"x"), Str(u"y"), Col(u"z")));
     },
     R"(CASE  WHEN "a" = 1 THEN 'x' WHEN "a" = 2 THEN 'y' ELSE "z" END)"},
    {"QuotesInStringDoubled", [] { return Str(u"O'Brien"); }, R"('O''Brien')"},
    {"QuotesInNamesDoubled", [] { return Col(u"we\"ird", u"t\"1"); }, R"("t""1"."we""ird")"},
    {"SingleQuotesInNamesDoubled", [] { return Col(u"O'Brien''s"); }, R"("O''Brien''''s")"},
    {"IntervalWordsAfterParenthesis",
     [] { return Paren(Typed(Bin(toSUBINTERVAL, Col(u"d1"), Col(u"d2")), dtDayTimeInterval, subDay)); },
     R"(("d1" - "d2") DAY)"},
    {"IntervalSubtractionAlwaysParenthesised",
     [] { return Typed(Bin(toSUBINTERVAL, Col(u"d1"), Col(u"d2")), dtYearMonthInterval, subYearToMonth); },
     R"(("d1" - "d2") YEAR TO MONTH)"},
    {"LikeWithEscape", [] { return Ext(toLIKE, Col(u"x"), Str(u"a!%"), Str(u"!")); },
     R"("x" LIKE 'a!%' ESCAPE '!')"},
    {"NotLike", [] { return Ext(toNOTLIKE, Col(u"x"), Str(u"a%")); }, R"("x" NOT LIKE 'a%')"},
    {"Between", [] { return Ext(toBETWEEN, Col(u"a"), Int(u"1"), Int(u"2")); }, R"("a" BETWEEN 1 AND 2)"},
    {"NotBetweenOfSums",
     [] { return Ext(toNOTBETWEEN, Col(u"a"), Bin(toADD, Col(u"b"), Int(u"1")), Int(u"2")); },
     R"("a" NOT BETWEEN "b" + 1 AND 2)"},
    {"InList", [] { return Ext(toIN, Col(u"a"), Int(u"1"), Int(u"2")); }, R"("a" IN (1, 2))"},
    {"NotInEmptyList", [] { return Ext(toNOTIN, Col(u"a")); }, R"("a" NOT IN ())"},
    {"InSubquery", [] { return Ext(toIN, Col(u"a"), SimpleQuery(Col(u"b"), u"u")); },
     R"("a" IN (SELECT ALL "b" FROM "u"))"},
    {"IsNull", [] { return Ext(toISNULL, Col(u"a"), Null()); }, R"("a" IS NULL)"},
    {"IsNotNull", [] { return Ext(toISNOTNULL, Col(u"a"), Null()); }, R"("a" IS NOT NULL)"},
    {"Contains", [] { return Ext(toCONTAINS, Col(u"t"), Str(u"x")); }, R"("t" CONTAINS 'x')"},
    {"ContainsAny", [] { return Ext(toCONTAINSANY, Col(u"t"), Str(u"x y")); }, R"("t" CONTAINS ANY 'x y')"},
    {"DoesNotContain", [] { return Ext(toNOTCONTAINS, Col(u"t"), Str(u"x")); },
     R"("t" DOES NOT CONTAIN 'x')"},
    {"DoesNotContainAny", [] { return Ext(toNOTCONTAINSANY, Col(u"t"), Str(u"x")); },
     R"("t" DOES NOT CONTAIN ANY 'x')"},
    {"PredicateOperandThatIsAComparison",
     [] { return Ext(toISNULL, Bin(toEQ, Col(u"a"), Col(u"b")), Null()); }, R"(("a" = "b") IS NULL)"},
    {"CurrentDateWithParentheses", [] { return Func(toCURDATE); }, "CURRENT_DATE()"},
    {"CurrentDateUtc", [] { return Func(toCURDATE, Const(u"UTC", dtNone)); }, "CURRENT_DATE(UTC)"},
    {"CurrentTimestamp", [] { return Func(toCURTIMESTAMP); }, "CURRENT_TIMESTAMP()"},
    {"IfCommaForm", [] { return Func(toIIF, Col(u"c"), Col(u"a"), Col(u"b")); }, R"(IF("c", "a", "b"))"},
    {"IfWithCondition", [] { return Func(toIIF, Bin(toOR, Col(u"c"), Col(u"d")), Int(u"1"), Int(u"2")); },
     R"(IF("c" OR "d", 1, 2))"},
    {"ExtractCommaForm", [] { return Func(toEXTRACTYEAR, Col(u"d")); }, R"(EXTRACT(YEAR, "d"))"},
    {"ExtractDayOfWeek", [] { return Func(toEXTRACTDAYOFWEEK, Col(u"d")); }, R"(EXTRACT(DAYOFWEEK, "d"))"},
    {"InTransactionBare", [] { return Func(toINTRANS); }, "INTRANSACTION"},
    {"InTransactionOfDatabase", [] { return Func(toINTRANS, Str(u"db")); }, "INTRANSACTION('db')"},
    {"SharedWordsOfOneOperator",
     [] {
       // Nests functions whose operators can be spelled in more than one way in source text, to
       // pin the one word written for each of them.
       return Func(toCONCAT, Func(toCONCAT, Func(toUPPER, Col(u"a")), Func(toLOWER, Col(u"b"))),
                   Func(toREPEATSTR, Func(toCEILING, Col(u"c")), Func(toTRUNCATE, Col(u"d"))));
     },
     R"(CONCAT(CONCAT(UPPER("a"), LOWER("b")), REPEAT(CEILING("c"), TRUNCATE("d"))))"},
    {"CursorAndColumnFunctions",
     [] {
       // Cursor references are written as bare names, unlike columns, which are put in double
       // quotes.
       return Func(toCOLNAME, Node(ttCURSORREF, toNONE, u"cur"),
                   Func(toCOLCOUNT, Node(ttCURSORREF, toNONE, u"cur")));
     },
     "COLUMNNAME(cur, COLUMNCOUNT(cur))"},
    {"RoundPlacesArePrimaries", [] { return Func(toROUND, Col(u"x"), Int(u"-1")); }, R"(ROUND("x", -1))"},
    {"RoundPlacesExpressionParenthesised",
     [] { return Func(toROUND, Col(u"x"), Bin(toSUB, Int(u"0"), Int(u"1"))); }, R"(ROUND("x", (0 - 1)))"},
    {"UserDefinedFunction",
     [] {
       auto F = Func(toUDF, Int(u"1"), Bin(toEQ, Col(u"a"), Int(u"2")));
       // The operator toUDF does not tell which function is meant; the word in the text comes from
       // the name set on the node.
       F->SetName(u"BITSET");
       return F;
     },
     R"(BITSET(1, "a" = 2))"},
    {"ExistsSubquery", [] { return Func(toEXISTS, SimpleQuery(Int(u"1"))); }, "EXISTS (SELECT ALL 1)"},
    {"RowValue", [] { return WithArgs(Node(ttROWVALUE), Int(u"1"), Bin(toOR, Col(u"a"), Col(u"b"))); },
     R"((1, "a" OR "b"))"},
    {"ParenthesisedRowValue", [] { return Paren(WithArgs(Node(ttROWVALUE), Int(u"1"), Int(u"2"))); },
     "((1, 2))"},
    {"ColumnWithSubscriptAndCollation",
     [] {
       auto C = Node(ttCOLUMNREF, toNONE, u"x");
       // A column reference has three places: subscript, collation and direction. They are written
       // in that order after the name, as in "x" [2] COLLATE "ANSI_CI"; a later case fills just
       // the third to get "a" DESC.
       return WithArgs(std::move(C), Clause(toNONE, Int(u"2")),
                       Clause(toCOLLATE, Node(ttCOLLATIONREF, toNONE, u"ANSI_CI")));
     },
     R"("x" [2] COLLATE "ANSI_CI")"},
    {"QualifiedColumn", [] { return Col(u"id", u"p"); }, R"("p"."id")"},
    {"ColumnWithDirection",
     [] { return WithArgs(Node(ttCOLUMNREF, toNONE, u"a"), nullptr, nullptr, Clause(toDESC)); },
     R"("a" DESC)"},
    {"VariableBareName",
     [] { return Bin(toADD, Node(ttVARIABLEREF, toNONE, u"Total"), Node(ttPARAMREF, toNONE, u"my var")); },
     R"(Total + "my var")"},
    {"ArrayElement",
     [] { return WithArgs(Node(ttARRAYELEMENTREF, toNONE, u"arr"), Clause(toNONE, Int(u"3")), nullptr); },
     "arr [3]"},
    {"ObjectName", [] { return Node(ttTABLE, toNONE, u"Orders"); }, R"("Orders")"},
    {"NoTextForClauses", [] { return Clause(toNONE, Int(u"1")); }, ""},
    {"ScalarSubqueryOperand", [] { return Bin(toEQ, Col(u"a"), SimpleQuery(Func(toMAX, Col(u"b")), u"u")); },
     R"("a" = (SELECT ALL MAX("b") FROM "u"))"},
    {"ParenthesisedSubqueryKeepsOneSet", [] { return Bin(toEQ, Col(u"a"), Paren(SimpleQuery(Int(u"1")))); },
     R"("a" = (SELECT ALL 1))"},
};

// Combines the existing fixture with WithParamInterface. TestWithParam would not do here, as it
// brings in ::testing::Test a second time.
class ExprBuilderCases : public ExprBuilderTest, public ::testing::WithParamInterface<TExprCase> {};

TEST_P(ExprBuilderCases, WritesCanonicalText) {
  // Make() returns a temporary tree that lives until Expr has returned. The actual text is a
  // std::string, so the comparison is by content and not by pointer.
  EXPECT_EQ(Expr(GetParam().Make()), GetParam().Expected);
}

// Takes the test names from the Name field, so a failing case can be found and filtered by name
// and does not change its name when the table is reordered.
INSTANTIATE_TEST_SUITE_P(Expressions, ExprBuilderCases, ::testing::ValuesIn(ExprCases),
                         [](const ::testing::TestParamInfo<TExprCase>& Info) { return Info.param.Name; });

// A constant stores bare text, and type and subtype decide what is put around it: quotes, a prefix
// such as X or DATE, interval words behind it, or nothing at all. The same digits can thus be a
// number or an interval, as with '7' MONTH.
TEST_F(ExprBuilderTest, LiteralsByDataType) {
  struct {
    const char16_t* Text;
    int32_t DataType;
    int32_t SubType;
    const char* Expected;
  } Cases[] = {
      {u"abc", dtCharacter, subFixedLength, "'abc'"},
      {u"{0A}", dtCharacter, subGUID, "'{0A}'"},
      {u"it's", dtLargeObject, subCLOB, "'it''s'"},
      {u"0AFF", dtByte, subVarLength, "X'0AFF'"},
      {u"00", dtLargeObject, subBLOB, "X'00'"},
      {u"2024-01-31", dtDate, 0, "DATE '2024-01-31'"},
      {u"13:45", dtTime, 0, "TIME '13:45'"},
      {u"2024-01-31 13:45:10.5", dtTimeStamp, 0, "TIMESTAMP '2024-01-31 13:45:10.5'"},
      {u"3", dtYearMonthInterval, subYear, "INTERVAL '3' YEAR"},
      {u"1-2", dtYearMonthInterval, subYearToMonth, "INTERVAL '1-2' YEAR TO MONTH"},
      {u"7", dtYearMonthInterval, subMonth, "INTERVAL '7' MONTH"},
      {u"1 2:3:4.5", dtDayTimeInterval, subDayToMSecond, "INTERVAL '1 2:3:4.5' DAY TO MSECOND"},
      {u"2:30", dtDayTimeInterval, subHourToMinute, "INTERVAL '2:30' HOUR TO MINUTE"},
      {u"45", dtDayTimeInterval, subSecond, "INTERVAL '45' SECOND"},
      {u"TRUE", dtBoolean, 0, "TRUE"},
      {u"1.5E-3", dtFloat, 0, "1.5E-3"},
      {u"2147483648", dtBigInt, 0, "2147483648"},
      {u"NULL", dtNone, 0, "NULL"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(Expr(Const(C.Text, C.DataType, C.SubType)), C.Expected) << C.Expected;
  }
}

TEST_F(ExprBuilderTest, DynamicParameterShowsItsValueOnlyWhenAsked) {
  auto Marker = Node(ttDYNPARAMREF);
  Marker->SetDataType(dtDate);
  EXPECT_EQ(Expr(Marker), "?");

  // Turning the option on is not enough: a marker without an attached value still has nothing to
  // show and remains a question mark.
  Builder.SetIncludeParameterValues(true);
  EXPECT_EQ(Expr(Marker), "?") << "no value attached";

  auto Value = std::make_unique<TKVRParamValue>(csUnicode);
  Value->SetDataType(dtDate);
  int32_t Day = 0;
  // ASSERT ends the test here if the date text can't be converted; the literal expected below
  // would make no sense with the initial 0.
  ASSERT_TRUE(TrySQLStrToDateValue(u"2024-01-31", Day));
  Value->SetAsDate(Day);
  // Ownership moves to the marker, so from here on the value is reached through Marker->Value().
  Marker->SetValue(std::move(Value));
  EXPECT_EQ(Expr(Marker), "DATE '2024-01-31'");

  // A null value is written as plain NULL, without the DATE prefix, although the parameter keeps
  // its type and its stored day.
  Marker->Value()->SetNull(true);
  EXPECT_EQ(Expr(Marker), "NULL");

  // The value is still attached, so this shows that the option and not the mere presence of a
  // value decides.
  Builder.SetIncludeParameterValues(false);
  EXPECT_EQ(Expr(Marker), "?");
}

// A parameter's text goes through the same quoting as a constant: the inner quote is doubled,
// which keeps the written literal from ending early.
TEST_F(ExprBuilderTest, TextParameterValueIsQuoted) {
  auto Marker = Node(ttDYNPARAMREF);
  Marker->SetDataType(dtCharacter);
  auto Value = std::make_unique<TKVRParamValue>(csUnicode);
  Value->SetDataType(dtCharacter);
  Value->SetLength(20);
  Value->SetAsString(u"O'Brien");
  Marker->SetValue(std::move(Value));
  Builder.SetIncludeParameterValues(true);
  EXPECT_EQ(Expr(Marker), "'O''Brien'");
}

// Each token is a temporary that is destroyed at the end of its statement, so the builder must
// have taken over the text by then. The null token adds nothing and no separator is inserted,
// hence 12.
TEST_F(ExprBuilderTest, TextAccumulatesUntilCleared) {
  Builder.BuildExpr(Int(u"1").get());
  Builder.BuildExpr(nullptr);
  Builder.BuildExpr(Int(u"2").get());
  EXPECT_EQ(Utf8(Builder.ExpressionLiteral()), "12");
  Builder.ClearExpr();
  EXPECT_EQ(Utf8(Builder.ExpressionLiteral()), "");
}

// ---- Queries ----

TEST_F(ExprBuilderTest, SelectWithAllClauses) {
  auto Q = Query();
  AddColumn(Q.get(), Col(u"a"));
  AddColumn(Q.get(), Func(toSUM, Col(u"b")), u"total");
  // A hidden column is part of the tree but not of the written select list, so the expected text
  // has just "a" and the sum.
  AddColumn(Q.get(), Col(u"h"))->SetHidden(true);
  AddSource(Q.get(), u"t", u"x");
  SetWhere(Q.get(), Bin(toGT, Col(u"b"), Int(u"0")));
  // Clauses of a query live at fixed argument positions. Those set by number in these tests are 3
  // for values, 4 for the source query of an INSERT, 5 for INTO, 8 for GROUP BY, 9 for HAVING, 10
  // for a set operation and 11 for ORDER BY; the columns are read from 2.
  Q->SetArgument(8, Clause(toNONE, WithArgs(Node(ttSELECTCOLUMNREF), Col(u"a"), nullptr)));
  Q->SetArgument(9, Bin(toGT, Func(toSUM, Col(u"b")), Int(u"10")));
  // Covers the three forms of direction: DESC, an explicit ASC, and none, where no word follows
  // the 3.
  Q->SetArgument(
      11, Clause(toNONE, OrderItem(Col(u"a"), toDESC), OrderItem(Int(u"2"), toASC), OrderItem(Int(u"3"))));
  EXPECT_EQ(Expr(Q), R"(SELECT ALL "a", SUM("b") AS "total" FROM "t" AS "x" WHERE "b" > 0 GROUP BY "a" )"
                     R"(HAVING SUM("b") > 10 ORDER BY "a" DESC, 2 ASC, 3)");
}

TEST_F(ExprBuilderTest, BareSubqueryHoldingARowValueStaysBare) {
  // In parentheses its select list could not hold the row value any more.
  auto WithRow = SimpleQuery(Bin(toEQ, WithArgs(Node(ttROWVALUE), Int(u"1"), Int(u"2")), Col(u"a")));
  EXPECT_EQ(Expr(Bin(toAND, Col(u"x"), std::move(WithRow))), R"("x" AND SELECT ALL (1, 2) = "a")");
  // The same shape without a row value gets its parentheses, which shows that the row value is
  // what suppresses them above.
  EXPECT_EQ(Expr(Bin(toAND, Col(u"x"), SimpleQuery(Col(u"a")))), R"("x" AND (SELECT ALL "a"))");
}

// The flag passed to Query replaces ALL with DISTINCT. No source is added, so the text ends after
// the select list.
TEST_F(ExprBuilderTest, SelectDistinctWithoutFrom) {
  auto Q = Query(true);
  AddColumn(Q.get(), Int(u"1"));
  EXPECT_EQ(Expr(Q), "SELECT DISTINCT 1");
}

TEST_F(ExprBuilderTest, OrderByItemCollation) {
  auto Q = SimpleQuery(Col(u"a"), u"t");
  // The middle place of the item holds the collation. It has to be written before the direction,
  // as in COLLATE "DEU" DESC.
  Q->SetArgument(
      11, Clause(toNONE, WithArgs(Node(ttSELECTCOLUMNREF), Col(u"a"),
                                  Clause(toCOLLATE, Node(ttCOLLATIONREF, toNONE, u"DEU")), Clause(toDESC))));
  EXPECT_EQ(Expr(Q), R"(SELECT ALL "a" FROM "t" ORDER BY "a" COLLATE "DEU" DESC)");
}

// Covers the three ways to qualify a table: by source name, by database name, and by both, which
// gives a three-part name with the database first. A missing part leaves no empty quotes or stray
// dot.
TEST_F(ExprBuilderTest, QualifiedSources) {
  auto Q = SimpleQuery(Col(u"*"));
  auto* A = AddSource(Q.get(), u"Tables");
  A->SetSourceName(u"Information");
  auto* B = AddSource(Q.get(), u"Orders", u"o");
  B->SetDatabaseName(u"Sales");
  auto* C = AddSource(Q.get(), u"Items");
  C->SetDatabaseName(u"Sales");
  C->SetSourceName(u"Default");
  // Both cross joins hang under the first source. They are written as commas in the table list and
  // not as join words.
  AddJoin(A, toCROSSJOIN, B);
  AddJoin(A, toCROSSJOIN, C);
  EXPECT_EQ(Expr(Q), R"(SELECT ALL * FROM "Information"."Tables", "Sales"."Orders" AS "o", )"
                     R"("Sales"."Default"."Items")");
}

TEST_F(ExprBuilderTest, JoinChainsFollowTheirSources) {
  // FROM a AS p JOIN b ON .. LEFT JOIN c ON ..: the join to c hangs under b.
  auto Q = SimpleQuery(Col(u"*"));
  auto* A = AddSource(Q.get(), u"a", u"p");
  auto* B = AddSource(Q.get(), u"b");
  auto* C = AddSource(Q.get(), u"c");
  // The condition names its column through the alias p, and the qualifier is written just as the
  // column node holds it; the builder does not replace it with the table name.
  AddJoin(A, toINNERJOIN, B, Bin(toEQ, Col(u"id", u"p"), Col(u"id", u"b")));
  AddJoin(B, toLEFTOUTERJOIN, C, Bin(toEQ, Col(u"x", u"b"), Col(u"x", u"c")));
  EXPECT_EQ(Expr(Q), R"(SELECT ALL * FROM "a" AS "p" INNER JOIN "b" ON "p"."id" = "b"."id" )"
                     R"(LEFT OUTER JOIN "c" ON "b"."x" = "c"."x")");
}

TEST_F(ExprBuilderTest, CrossJoinsAreListedBetweenJoinGroups) {
  // FROM a, b JOIN c ON .., d: a cross join to b under a, the join to c and a cross join to d under b.
  auto Q = SimpleQuery(Col(u"*"));
  auto* A = AddSource(Q.get(), u"a");
  auto* B = AddSource(Q.get(), u"b");
  auto* C = AddSource(Q.get(), u"c");
  auto* D = AddSource(Q.get(), u"d");
  AddJoin(A, toCROSSJOIN, B);
  AddJoin(B, toINNERJOIN, C, Bin(toEQ, Col(u"x", u"b"), Col(u"x", u"c")));
  // This comma entry has to come after the inner join in the text. Written as "a", "b", "d" INNER
  // JOIN "c", the join would take d as its left side while its condition speaks of b.
  AddJoin(B, toCROSSJOIN, D);
  EXPECT_EQ(Expr(Q), R"(SELECT ALL * FROM "a", "b" INNER JOIN "c" ON "b"."x" = "c"."x", "d")");
}

TEST_F(ExprBuilderTest, RightOuterJoinAndSeveralJoinConditions) {
  auto Q = SimpleQuery(Col(u"*"));
  auto* A = AddSource(Q.get(), u"a");
  auto* B = AddSource(Q.get(), u"b");
  // The conditions after the joined source are put together with AND. The second one is an OR and
  // so needs parentheses; otherwise a row with b.y = 2 would match whatever a.x is.
  AddJoin(A, toRIGHTOUTERJOIN, B, Bin(toEQ, Col(u"x", u"a"), Col(u"x", u"b")),
          Bin(toOR, Bin(toEQ, Col(u"y", u"b"), Int(u"1")), Bin(toEQ, Col(u"y", u"b"), Int(u"2"))));
  EXPECT_EQ(Expr(Q), R"(SELECT ALL * FROM "a" RIGHT OUTER JOIN "b" ON "a"."x" = "b"."x" )"
                     R"(AND ("b"."y" = 1 OR "b"."y" = 2))");
}

TEST_F(ExprBuilderTest, SourceConditionsAndWhereAreJoinedKeepingOrTogether) {
  auto Q = SimpleQuery(Col(u"a"));
  auto* T = AddSource(Q.get(), u"t");
  // The second argument of a source holds conditions attached to that table. They have no place of
  // their own in the text, so they are written into WHERE, ahead of the query's own condition.
  T->ArgumentTokens(1)->AddArgument(
      Bin(toOR, Bin(toEQ, Col(u"a"), Int(u"1")), Bin(toEQ, Col(u"a"), Int(u"2"))));
  // With AND between the two ORs both need parentheses. Without them the text would read as a = 1
  // OR (a = 2 AND b = 3) OR b = 4.
  SetWhere(Q.get(), Bin(toOR, Bin(toEQ, Col(u"b"), Int(u"3")), Bin(toEQ, Col(u"b"), Int(u"4"))));
  EXPECT_EQ(Expr(Q), R"(SELECT ALL "a" FROM "t" WHERE ("a" = 1 OR "a" = 2) AND ("b" = 3 OR "b" = 4))");
}

// Counterpart of the test above: with one condition there is no AND to protect the OR from, so it
// is written bare.
TEST_F(ExprBuilderTest, SingleOrConditionNeedsNoParentheses) {
  auto Q = SimpleQuery(Col(u"a"), u"t");
  SetWhere(Q.get(), Bin(toOR, Bin(toEQ, Col(u"b"), Int(u"3")), Bin(toEQ, Col(u"b"), Int(u"4"))));
  EXPECT_EQ(Expr(Q), R"(SELECT ALL "a" FROM "t" WHERE "b" = 3 OR "b" = 4)");
}

TEST_F(ExprBuilderTest, DerivedTable) {
  auto Q = SimpleQuery(Col(u"one", u"d"));
  auto* D = AddSource(Q.get(), u"d", u"d");
  // A derived table is an ordinary source marked toDERIVED whose first argument is the inner
  // query. The text then shows that query in place of a table name, followed by the alias.
  D->SetTokenOperator(toDERIVED);
  D->SetParentheses(true);
  auto Inner = Query();
  AddColumn(Inner.get(), Int(u"1"), u"one");
  D->SetArgument(0, std::move(Inner));
  EXPECT_EQ(Expr(Q), R"(SELECT ALL "d"."one" FROM (SELECT ALL 1 AS "one") AS "d")");
}

TEST_F(ExprBuilderTest, SetOperationsFollowHavingAndPrecedeOrderBy) {
  auto First = SimpleQuery(Col(u"a"), u"t");
  auto Second = SimpleQuery(Col(u"b"), u"u");
  // The operator is kept on the second argument of the query that follows it, not on the query
  // before it. It tells how this query attaches to its predecessor.
  Second->ArgumentTokens(1)->SetTokenOperator(toUNIONALL);
  Second->SetParentheses(true);
  auto Third = SimpleQuery(Col(u"c"), u"v");
  Third->ArgumentTokens(1)->SetTokenOperator(toEXCEPT);
  // The chain is linked from the end: the third query goes into position 10 of the second before
  // the second is moved into the first. The second is in parentheses, so they also enclose the
  // third, and EXCEPT is applied ahead of UNION ALL.
  Second->SetArgument(10, std::move(Third));
  First->SetArgument(10, std::move(Second));
  // ORDER BY belongs to the first query but orders the combined result, so it must appear after
  // the whole chain.
  First->SetArgument(11, Clause(toNONE, OrderItem(Int(u"1"))));
  EXPECT_EQ(Expr(First),
            R"(SELECT ALL "a" FROM "t" UNION ALL (SELECT ALL "b" FROM "u" EXCEPT SELECT ALL "c" )"
            R"(FROM "v") ORDER BY 1)");
}

TEST_F(ExprBuilderTest, SetOperationWords) {
  const struct {
    TKVRTokenOperator Operator;
    const char* Word;
  } Cases[] = {{toUNION, "UNION"},          {toUNIONALL, "UNION ALL"},  {toEXCEPT, "EXCEPT"},
               {toEXCEPTALL, "EXCEPT ALL"}, {toINTERSECT, "INTERSECT"}, {toINTERSECTALL, "INTERSECT ALL"}};
  for (const auto& C : Cases) {
    auto First = SimpleQuery(Int(u"1"));
    auto Second = SimpleQuery(Int(u"2"));
    Second->ArgumentTokens(1)->SetTokenOperator(C.Operator);
    First->SetArgument(10, std::move(Second));
    EXPECT_EQ(Expr(First), std::string("SELECT ALL 1 ") + C.Word + " SELECT ALL 2");
  }
}

TEST_F(ExprBuilderTest, RangeAndHints) {
  auto Q = SimpleQuery(Col(u"a"), u"t");
  // The range and the hints are appended with AddArgument and told apart by their operators, where
  // the other clauses are set by position number.
  Q->AddArgument(Clause(toRANGE, Int(u"1"), Int(u"10")));
  Q->AddArgument(Clause(toNOJOINOPTIMIZE));
  Q->AddArgument(Clause(toJOINOPTIMIZECOSTS));
  Q->AddArgument(Clause(toJOININDEXTHRESHHOLD, Int(u"25")));
  EXPECT_EQ(
      Expr(Q),
      R"(SELECT ALL "a" FROM "t" RANGE 1 TO 10 NOJOINOPTIMIZE JOINOPTIMIZECOSTS JOININDEXTHRESHHOLD 25)");

  auto Open = SimpleQuery(Col(u"a"), u"t");
  // With the second bound null, TO is left out together with its number.
  Open->AddArgument(Clause(toRANGE, Node(ttDYNPARAMREF), nullptr));
  EXPECT_EQ(Expr(Open), R"(SELECT ALL "a" FROM "t" RANGE ?)");
}

TEST_F(ExprBuilderTest, IntoTargets) {
  auto Q = SimpleQuery(Col(u"a"), u"t");
  // The targets stand at position 5 and are written between the select list and FROM. A variable
  // appears as a bare name, a parameter marker as a question mark.
  Q->SetArgument(5, Clause(toNONE, Node(ttVARIABLEREF, toNONE, u"x"), Node(ttDYNPARAMREF)));
  EXPECT_EQ(Expr(Q), R"(SELECT ALL "a" INTO x, ? FROM "t")");
}

TEST_F(ExprBuilderTest, QueryTokenTextIsItsFirstColumnsText) {
  // An INSERT column list names its columns through their token text; a query there shows its first
  // column.
  auto Q = SimpleQuery(Col(u"a"), u"t");
  // Sets text on the first column of the inner query that differs from what building the column
  // would give, so the expected output shows where the INSERT list takes its text from.
  Q->ArgumentTokens(2)->ArgumentTokens(0)->SetTokenConstant(u"a AS written");
  auto Stmt = WithArgs(Node(ttDYNSTATEMENT, toINSERT), Query());
  AddSource(Stmt->ArgumentTokens(0), u"x");
  Stmt->ArgumentTokens(0)->ArgumentTokens(2)->AddArgument(std::move(Q));
  // Position 3 holds the rows of VALUES, one row value for each.
  Stmt->ArgumentTokens(0)->SetArgument(3, Clause(toNONE, WithArgs(Node(ttROWVALUE), Int(u"1"))));
  EXPECT_EQ(Statement(Stmt), R"( INSERT INTO "x" (a AS written) VALUES (1))");
}

TEST_F(ExprBuilderTest, LineBreaksAndIndentation) {
  auto Q = SimpleQuery(Col(u"a"), u"t");
  auto Sub = SimpleQuery(Col(u"b"), u"u");
  Sub->SetTokenOperator(toUNCORRELATED);
  SetWhere(Q.get(), Ext(toIN, Col(u"a"), std::move(Sub)));
  Builder.SetIncludeLineBreaks(true);
  // Passing false lets the line break option take effect. Each clause starts a new line, yet the
  // subquery inside WHERE must not break its condition apart.
  Builder.BuildQuery(Q.get(), false);
  EXPECT_EQ(Utf8(Builder.ExpressionLiteral()),
            "SELECT ALL\r\n\"a\"\r\nFROM \"t\"\r\nWHERE \"a\" IN (SELECT ALL \"b\" FROM \"u\")")
      << "a subquery stays on one line";
  EXPECT_EQ(Expr(Q), R"(SELECT ALL "a" FROM "t" WHERE "a" IN (SELECT ALL "b" FROM "u"))")
      << "a query written as an expression is one line";

  // BuildQuery itself keeps the level; a nested query drops it to -1 for the rest of the build.
  Builder.SetIncludeLineBreaks(false);
  // The padding is three spaces for each level counted from -1, so level 0 gives 3 and level 1
  // gives 6. On one line the usual separating space comes on top of it, which makes 4 blanks here
  // and 7 in the single-line build at level 1.
  Builder.SetIndentationLevel(0);
  Builder.ClearExpr();
  Builder.BuildQuery(SimpleQuery(Col(u"a"), u"t").get(), false);
  EXPECT_EQ(Utf8(Builder.ExpressionLiteral()), R"(SELECT ALL    "a"    FROM "t")");
  Builder.SetIndentationLevel(1);
  Builder.SetIncludeLineBreaks(true);
  Builder.ClearExpr();
  Builder.BuildQuery(SimpleQuery(Col(u"a"), u"t").get(), false);
  EXPECT_EQ(Utf8(Builder.ExpressionLiteral()), "SELECT ALL\r\n      \"a\"\r\n      FROM \"t\"");
  Builder.ClearExpr();
  // The argument true suppresses the breaks for this one query though the option is on. The
  // padding of level 1 remains.
  Builder.BuildQuery(SimpleQuery(Col(u"a"), u"t").get(), true);
  EXPECT_EQ(Utf8(Builder.ExpressionLiteral()), R"(SELECT ALL       "a"       FROM "t")");
  EXPECT_TRUE(Builder.IncludeLineBreaks()) << "restored after the query";
}

// Pins the starting state callers rely on. The level starts at 0 and not at -1, which is why the
// fixtures here set it before they build.
TEST_F(ExprBuilderTest, NewBuilderDefaults) {
  TKVRExprBuilder Fresh;
  EXPECT_FALSE(Fresh.IncludeParameterValues());
  EXPECT_FALSE(Fresh.IncludePlan());
  EXPECT_FALSE(Fresh.IncludePlanCosts());
  EXPECT_FALSE(Fresh.IncludeLineBreaks());
  EXPECT_EQ(Fresh.IndentationLevel(), 0);
  EXPECT_TRUE(Fresh.ExpressionLiteral().empty());
}

// ---- Statements ----

TTokenPtr DmlStatement(TKVRTokenOperator Operator, std::u16string Table, std::u16string Alias = {}) {
  auto Stmt = WithArgs(Node(ttDYNSTATEMENT, Operator), Query());
  // A plain pointer to the query the statement owns. Callers fetch it the same way after the
  // return, since handing over the statement does not move the nodes beneath it.
  TKVRExprToken* Q = Stmt->ArgumentTokens(0);
  // Puts an empty clause at position 3, so tests can append the rows of an INSERT or the new
  // values of an UPDATE without creating the list first.
  Q->SetArgument(3, Clause(toNONE));
  AddSource(Q, std::move(Table), std::move(Alias));
  return Stmt;
}

TEST_F(ExprBuilderTest, InsertValues) {
  auto Stmt = DmlStatement(toINSERT, u"t");
  TKVRExprToken* Q = Stmt->ArgumentTokens(0);
  // For an INSERT the select list position names the target columns. Each row value added at
  // position 3 should have as many entries as there are names here.
  Q->ArgumentTokens(2)->AddArgument(Col(u"a"));
  Q->ArgumentTokens(2)->AddArgument(Col(u"b"));
  Q->ArgumentTokens(3)->AddArgument(WithArgs(Node(ttROWVALUE), Int(u"1"), Str(u"x")));
  Q->ArgumentTokens(3)->AddArgument(WithArgs(Node(ttROWVALUE), Int(u"2"), Node(ttDYNPARAMREF)));
  EXPECT_EQ(Statement(Stmt), R"( INSERT INTO "t" ("a", "b") VALUES (1, 'x'), (2, ?))");

  // With breaks on, the statement begins with a line break where the single-line form has its
  // leading space. The rows of VALUES still share one line.
  Builder.SetIncludeLineBreaks(true);
  EXPECT_EQ(Statement(Stmt), "\r\nINSERT INTO \"t\"\r\n(\"a\", \"b\")\r\nVALUES (1, 'x'), (2, ?)");
}

// An empty column list is left out completely, parentheses included, since empty parentheses would
// not be the same statement.
TEST_F(ExprBuilderTest, InsertWithoutColumnListWritesNone) {
  auto Stmt = DmlStatement(toINSERT, u"t");
  Stmt->ArgumentTokens(0)->ArgumentTokens(3)->AddArgument(WithArgs(Node(ttROWVALUE), Int(u"1")));
  EXPECT_EQ(Statement(Stmt), R"( INSERT INTO "t" VALUES (1))");
}

TEST_F(ExprBuilderTest, InsertFromQuery) {
  auto Stmt = DmlStatement(toINSERT, u"t");
  TKVRExprToken* Q = Stmt->ArgumentTokens(0);
  Q->ArgumentTokens(2)->AddArgument(Col(u"a"));
  // A query at position 4 takes the place of VALUES. The clause at position 3 is empty here, so no
  // VALUES word is written.
  Q->SetArgument(4, SimpleQuery(Col(u"x"), u"u"));
  EXPECT_EQ(Statement(Stmt), R"( INSERT INTO "t" ("a") SELECT ALL "x" FROM "u")");
}

TEST_F(ExprBuilderTest, Update) {
  auto Stmt = DmlStatement(toUPDATE, u"t", u"x");
  TKVRExprToken* Q = Stmt->ArgumentTokens(0);
  Q->ArgumentTokens(2)->AddArgument(Col(u"a", u"x"));
  Q->ArgumentTokens(3)->AddArgument(Bin(toADD, Col(u"a", u"x"), Int(u"1")));
  // Targets at position 2 and new values at position 3 are matched by index, so they must be added
  // in the same order. A row value on both sides gives ("b", "c") = (2, 3).
  Q->ArgumentTokens(2)->AddArgument(WithArgs(Node(ttROWVALUE), Col(u"b"), Col(u"c")));
  Q->ArgumentTokens(3)->AddArgument(WithArgs(Node(ttROWVALUE), Int(u"2"), Int(u"3")));
  EXPECT_EQ(Statement(Stmt), R"( UPDATE "t" AS "x" SET "x"."a" = "x"."a" + 1, ("b", "c") = (2, 3))");
  // Added after the first build to the same tree, which shows that writing a statement leaves its
  // tree usable. The OR stands alone in WHERE and needs no parentheses.
  SetWhere(Q, Bin(toOR, Bin(toEQ, Col(u"a"), Int(u"0")), Ext(toISNULL, Col(u"a"), Null())));
  EXPECT_EQ(
      Statement(Stmt),
      R"( UPDATE "t" AS "x" SET "x"."a" = "x"."a" + 1, ("b", "c") = (2, 3) WHERE "a" = 0 OR "a" IS NULL)");
}

TEST_F(ExprBuilderTest, Delete) {
  auto Stmt = DmlStatement(toDELETE, u"t");
  EXPECT_EQ(Statement(Stmt), R"( DELETE FROM "t")");
  SetWhere(Stmt->ArgumentTokens(0), Bin(toEQ, Col(u"a"), Int(u"1")));
  EXPECT_EQ(Statement(Stmt), R"( DELETE FROM "t" WHERE "a" = 1)");
}

// Covers the choices BuildStatement makes: nothing for null or a statement kind it does not write,
// the query writer for a query, and the expression writer for the rest. The latter two have no
// leading space.
TEST_F(ExprBuilderTest, StatementDispatch) {
  EXPECT_EQ(Statement(nullptr), "");
  EXPECT_EQ(Statement(DmlStatement(toCREATE, u"t")), "") << "other statements write nothing";
  EXPECT_EQ(Statement(SimpleQuery(Int(u"1"))), "SELECT ALL 1");
  EXPECT_EQ(Statement(Bin(toADD, Int(u"1"), Int(u"2"))), "1 + 2");
}

// ---- Plan notes ----

TTokenPtr Optimized(TTokenPtr N, int32_t Type, std::u16string Name, int32_t Count = 0, int64_t Cost = 0) {
  // Fills in what the optimiser would leave on a condition. In the notes, type 0 reads as a row
  // scan over the named table, 2 as an index scan over the named index, and 1 gives no scan note.
  // The cost is a number of bytes.
  N->SetOptimizeType(Type);
  N->SetOptimizeName(std::move(Name));
  N->SetOptimizeCount(Count);
  N->SetOptimizeCost(Cost);
  return N;
}

class PlanNoteTest : public ExprBuilderTest {
 protected:
  void SetUp() override {
    // Overriding SetUp replaces the base version, so it is called here by hand; without it the
    // builder would stay at indentation level 0.
    ExprBuilderTest::SetUp();
    Builder.SetIncludePlan(true);
    Builder.SetIncludePlanCosts(true);
  }
};

TEST_F(PlanNoteTest, ScanNotesWithCosts) {
  // An index scan counts keys and a row scan counts rows. Costs are scaled by 1024: 1536 bytes
  // give 1.5KB, 20 * 1024 * 1024 give 20MB, and 512 remains 512B.
  EXPECT_EQ(Expr(Optimized(Bin(toEQ, Col(u"a"), Int(u"1")), 2, u"idx_a", 10, 1536)),
            "\"a\" = 1\r\n\r\nIndex scan (idx_a): 10 keys, 1.5KB estimated cost");
  EXPECT_EQ(Expr(Optimized(Bin(toEQ, Col(u"a"), Int(u"1")), 0, u"t", 1000, 20 * 1024 * 1024)),
            "\"a\" = 1\r\n\r\nRow scan (t): 1000 rows, 20MB estimated cost");
  auto Demoted = Optimized(Ext(toBETWEEN, Col(u"a"), Int(u"1"), Int(u"9")), 0, u"t", 600, 512);
  // The last type was an index scan while the current one is a row scan. That combination produces
  // the longer wording about eliminated index scans.
  Demoted->SetLastOptimizeType(2);
  EXPECT_EQ(Expr(Demoted),
            "\"a\" BETWEEN 1 AND 9\r\n\r\nRow scan with one or more index scans eliminated due to "
            "cost (t): 600 rows, 512B estimated cost");
  // Type 1 has a name, a count and a cost, but still gets no note. The blank line that sets notes
  // apart is written all the same.
  EXPECT_EQ(Expr(Optimized(Bin(toEQ, Col(u"a"), Int(u"1")), 1, u"idx_a", 10, 10)), "\"a\" = 1\r\n\r\n")
      << "a partly optimised condition has no scan note";
}

// Turning costs off drops the key or row count along with the cost, even where both are set on the
// node. The name and the reason for a row scan remain.
TEST_F(PlanNoteTest, ScanNotesWithoutCosts) {
  Builder.SetIncludePlanCosts(false);
  EXPECT_EQ(Expr(Optimized(Bin(toEQ, Col(u"a"), Int(u"1")), 2, u"idx_a", 10, 1536)),
            "\"a\" = 1\r\n\r\nIndex scan (idx_a)");
  EXPECT_EQ(Expr(Optimized(Bin(toEQ, Col(u"a"), Int(u"1")), 0, u"t")), "\"a\" = 1\r\n\r\nRow scan (t)");
  auto Demoted = Optimized(Bin(toEQ, Col(u"a"), Int(u"1")), 0, u"t");
  Demoted->SetLastOptimizeType(2);
  EXPECT_EQ(Expr(Demoted),
            "\"a\" = 1\r\n\r\nRow scan with one or more index scans eliminated due to cost (t)");
}

TEST_F(PlanNoteTest, PartialLengthAndHint) {
  // This local variable hides the helper function of the same name, so no further nodes can be
  // made with Node in the rest of this test.
  auto Node = Optimized(Bin(toEQ, Col(u"name"), Str(u"Smi")), 0, u"people", 50, 2048);
  Node->SetPartialLength(3);
  // The hint combines two fields: the table comes from the optimise name and the columns from the
  // hint name. It follows the scan note as a paragraph of its own, while the partial length text
  // goes in front on the same line.
  Node->SetOptimizeHintName(u"name");
  EXPECT_EQ(Expr(Node),
            "\"name\" = 'Smi'\r\n\r\nPartial length match on 3 char(s) Row scan (people): 50 rows, 2KB "
            "estimated cost\r\n\r\nHint: Create index(es) (people) on column(s) name for possible better "
            "performance");
}

TEST_F(PlanNoteTest, NothingWithoutColumnsOrName) {
  // Comparing two constants touches no column, so no scan is reported even though name, count and
  // cost are set. Below, a column is present but the name is empty, with the same result.
  EXPECT_EQ(Expr(Optimized(Bin(toEQ, Int(u"1"), Int(u"1")), 0, u"t", 5, 5)), "1 = 1\r\n\r\n");
  EXPECT_EQ(Expr(Optimized(Bin(toEQ, Col(u"a"), Int(u"1")), 0, u"")), "\"a\" = 1\r\n\r\n");
  EXPECT_EQ(Expr(Bin(toADD, Col(u"a"), Int(u"1"))), "\"a\" + 1") << "arithmetic carries no note";
}

TEST_F(PlanNoteTest, AndOfSeparatelyOptimisedSides) {
  auto Left = Optimized(Bin(toEQ, Col(u"a"), Int(u"1")), 2, u"idx_a", 10, 100);
  auto Right = Optimized(Bin(toEQ, Col(u"b"), Int(u"2")), 0, u"t", 10, 1000);
  Right->SetOptimizeHintName(u"b");
  // The AND node itself has no optimise name, so each side is written with its own note and the
  // AND stands between them as a separate paragraph. The cost of 1000 is below 1024 and is
  // therefore shown in bytes.
  auto And = Bin(toAND, std::move(Left), std::move(Right));
  EXPECT_EQ(Expr(And),
            "\"a\" = 1\r\n\r\nIndex scan (idx_a): 10 keys, 100B estimated cost\r\n\r\nAND\r\n\r\n"
            "\"b\" = 2\r\n\r\nRow scan (t): 10 rows, 1000B estimated cost\r\n\r\n"
            "Hint: Create index(es) (t) on column(s) b for possible better performance");
  // Writing notes changes the line break setting on the way. Both options must be back at their
  // earlier values, or the next expression from this builder would come out differently.
  EXPECT_TRUE(Builder.IncludePlan());
  EXPECT_FALSE(Builder.IncludeLineBreaks()) << "line breaks are forced only while the condition is written";
}

TEST_F(PlanNoteTest, BranchOptimisedAsAWhole) {
  auto Left = Optimized(Bin(toEQ, Col(u"a"), Int(u"1")), 2, u"idx", 4, 40);
  auto Right = Optimized(Bin(toEQ, Col(u"a"), Int(u"2")), 2, u"idx", 6, 60);
  // Here the OR carries its own name, so it is reported as one unit: the condition is on one line
  // and a single note with 10 keys and 100 bytes follows. The figures of the two sides do not
  // appear.
  auto Or = Optimized(Bin(toOR, std::move(Left), std::move(Right)), 2, u"idx", 10, 100);
  EXPECT_EQ(Expr(Or), "\"a\" = 1 OR \"a\" = 2\r\n\r\nIndex scan (idx): 10 keys, 100B estimated cost");
}

// When a branch is reported as one unit, the hints of its sides are still collected. The left side
// is a row scan and its hint is shown; the right side already uses an index, so its hint is
// dropped.
TEST_F(PlanNoteTest, HintsOfTheSidesOfAMixedBranch) {
  auto Left = Optimized(Bin(toEQ, Col(u"a"), Int(u"1")), 0, u"t");
  Left->SetOptimizeHintName(u"a");
  auto Right = Optimized(Bin(toEQ, Col(u"b"), Int(u"2")), 2, u"idx_b");
  Right->SetOptimizeHintName(u"ignored");
  auto Or = Optimized(Bin(toOR, std::move(Left), std::move(Right)), 0, u"t");
  Builder.SetIncludePlanCosts(false);
  EXPECT_EQ(Expr(Or),
            "\"a\" = 1 OR \"b\" = 2\r\n\r\nRow scan (t)\r\n\r\n"
            "Hint: Create index(es) (t) on column(s) a for possible better performance");
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

// ---- Long chains ----

// a = 0 OR a = 1 OR ... nests to the left as deep as it is long.
TTokenPtr OrChain(int32_t Terms) {
  auto Chain = Bin(toEQ, Col(u"a"), Int(u"0"));
  for (int32_t I = 1; I < Terms; ++I) {
    // The remainder keeps each constant at one digit, so that each term has the same length and
    // the size of the whole text can be calculated.
    Chain = Bin(toOR, std::move(Chain), Bin(toEQ, Col(u"a"), Int(IntegerToStr(I % 10))));
  }
  return Chain;
}

TEST(ExprBuilderLongChains, AreWrittenWithoutExhaustingTheStack) {
  // The tree is as many levels deep as there are ORs. Code that calls itself once per level would
  // need tens of thousands of nested calls, and this applies to freeing the temporary tree as well
  // as to writing it.
  constexpr int32_t Terms = 50000;
  TKVRExprBuilder Builder;
  Builder.SetIndentationLevel(-1);
  Builder.BuildExpr(OrChain(Terms).get());
  const std::u16string Text = Builder.ExpressionLiteral();
  EXPECT_TRUE(Text.starts_with(u"\"a\" = 0 OR \"a\" = 1 OR \"a\" = 2 OR "));
  // A term such as "a" = 0 has 7 characters and each OR with its spaces has 4, so 11 for each term
  // less 4 for the OR missing after the last one: 549996 in total.
  EXPECT_EQ(Text.size(), static_cast<size_t>(Terms) * 11 - 4);

  // A chain written inside parentheses of its own, with plan notes on every comparison.
  auto Chain = Paren(OrChain(1000));
  // Walks down the left side from the topmost OR. At an OR the comparison is its right child; at
  // the bottom the node is itself the comparison a = 0.
  for (TKVRExprToken* Node = Chain.get(); Node != nullptr; Node = Node->LeftToken()) {
    TKVRExprToken* Comparison = Node->TokenOperator() == toOR ? Node->RightToken() : Node;
    Comparison->SetOptimizeName(u"t");
    // Stops at the bottom comparison. Going one step further would reach its column and put a name
    // on that as well.
    if (Node->TokenOperator() != toOR) break;
  }
  Builder.ClearExpr();
  Builder.SetIncludePlan(true);
  Builder.BuildExpr(Chain.get());
  const std::u16string Plan = Builder.ExpressionLiteral();
  // The OR nodes have no name, so each comparison gets its own note. The parentheses enclose the
  // chain as a whole, notes included. Costs were not switched on, so there are no counts.
  EXPECT_TRUE(Plan.starts_with(u"(\"a\" = 0\r\n\r\nRow scan (t)\r\n\r\nOR\r\n\r\n\"a\" = 1\r\n"));
  // The last of the 1000 terms has index 999, and 999 % 10 gives the 9 expected here.
  EXPECT_TRUE(Plan.ends_with(u"OR\r\n\r\n\"a\" = 9\r\n\r\nRow scan (t))"));
  EXPECT_FALSE(Builder.IncludeLineBreaks());
}

TEST(ExprBuilderLongChains, MixedOperatorsKeepTheirParentheses) {
  // ((a - 1) * 2 - 1) * 2 ... : every subtraction under a multiplication needs its parentheses back.
  auto Chain = Col(u"a");
  for (int32_t I = 0; I < 50000; ++I) {
    // Adds two levels per round. The subtraction binds weaker than the multiplication above it and
    // needs parentheses; the multiplication below the subtraction does not.
    Chain = Bin(toMUL, Bin(toSUB, std::move(Chain), Int(u"1")), Int(u"2"));
  }
  TKVRExprBuilder Builder;
  Builder.SetIndentationLevel(-1);
  Builder.BuildExpr(Chain.get());
  const std::u16string Text = Builder.ExpressionLiteral();
  // One opening parenthesis for each of the 50000 rounds, followed by the three characters of "a",
  // which makes 50003. They all gather at the front because the nesting is entirely on the left.
  EXPECT_EQ(Text.substr(0, 50003), std::u16string(50000, u'(') + u"\"a\"");
  // Continues right behind the column: 16 characters are enough to show the innermost round
  // closing and the next one beginning.
  EXPECT_EQ(Text.substr(50003, 16), u" - 1) * 2 - 1) *");
  EXPECT_TRUE(Text.ends_with(u"* 2 - 1) * 2"));
}

}  // namespace
}  // namespace kvr
