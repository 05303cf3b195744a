// The query grammar: select lists and aliases, FROM sources and how joins hang under them, derived
// tables, set operations, ORDER BY, RANGE, optimiser hints, qualified names, data types and format
// clauses, and the errors of each.
#include <gtest/gtest.h>

#include "tests/sql/parse_fixture.h"

namespace kvr {
namespace {

using test::ParseDump;
using test::QueryEntry;
using test::TParseCase;

// The fullest set for a plain query: names may have up to three parts, as in Sales.Default.Orders.
// It permits neither INTO nor parameters. None of the query sets holds poCheckEndRoutine, and text
// that the query does not take is reported after the dump as next= instead of as an error.
const TKVRParseOptions Query{poAllowQueries, poAllowTableQualifier, poAllowSchemaQualifier,
                             poAllowDatabaseQualifier};
// Adds INTO and leaves out the schema and database qualifiers, which its one row does not need.
// The row's second target is a question mark, accepted there although this set has no
// poAllowParameters.
const TKVRParseOptions QueryInto{poAllowQueries, poAllowTableQualifier, poAllowInto};
// With only the table qualifier, TABLE a.b fails on its dot at column 8. One row adds
// poAllowSchemaQualifier to this set, which moves the failure for a.b.c to the second dot at
// column 10.
const TKVRParseOptions NoQualifiers{poAllowQueries, poAllowTableQualifier};
// poNoRange forbids a clause that is otherwise permitted: the Query set, which lacks it, accepts
// RANGE without a further option.
const TKVRParseOptions NoRange{poAllowQueries, poAllowTableQualifier, poNoRange};

// Rows come from the fixture's TParseCase with text, options and expected result. The entry is not
// part of a row, since QueryEntry serves them all.
class QueryTable : public testing::TestWithParam<TParseCase> {};

TEST_P(QueryTable, Parses) {
  // Errors and trees are compared as the same kind of string, so a row that should fail needs no
  // other assertion. The SQL text is added to the message because the test's default name holds
  // only an index.
  EXPECT_EQ(ParseDump(GetParam().Text, GetParam().Options, QueryEntry), GetParam().Expected)
      << Utf16ToUtf8(GetParam().Text);
}

// The quoted text of a SELECTCOLUMN is its source up to the next token, so it is 'a ' before a
// space and FROM but 'a' before a comma. A word after an expression is taken as its alias even
// without AS, which is why ORDER becomes the alias of 1 and BY is left over. FROM and INTO are
// exceptions and start their clauses, yet AS FROM makes FROM an alias. A wildcard takes no alias.
// A question mark as a column is refused even with poAllowParameters, and nested aggregates pass
// the parser.
INSTANTIATE_TEST_SUITE_P(
    SelectList, QueryTable,
    testing::Values(
        TParseCase{
            u"SELECT 1", Query,
            "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '1' (CONST '1' :int))) _ _ _ _ _ _ _ _ _)"},
        TParseCase{u"select all 1 ORDER BY 1", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '1 ' as=ORDER (CONST '1' :int))) _ _ "
                   "_ _ _ _ _ _ _) | next=BY"},
        TParseCase{u"SELECT a b FROM t", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'a ' as=b (COLUMNREF a _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _)"},
        TParseCase{u"SELECT DISTINCT a AS \"x y\", t.* FROM t", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:DISTINCT (SELECTCOLUMN 'a ' as=x y (COLUMNREF a _ _)) "
                   "(SELECTCOLUMN '*' (COLUMNREF t.* _ _))) _ _ _ (CLAUSE (TABLEREF t @0 _ (CLAUSE) "
                   "(CLAUSE))) _ _ _ _ _)"},
        TParseCase{u"SELECT *, a + 1 FROM t", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '*' (COLUMNREF * _ _)) (SELECTCOLUMN "
                   "'a + 1 ' "
                   "(BINARY:ADD (COLUMNREF a _ _) (CONST '1' :int)))) _ _ _ (CLAUSE (TABLEREF t @0 _ "
                   "(CLAUSE) (CLAUSE))) _ _ _ _ _)"},
        TParseCase{u"SELECT * AS x FROM t", Query,
                   "error 1:13 Invalid expression x found, columns wildcard (*) not allowed"},
        TParseCase{u"SELECT * x FROM t", Query,
                   "error 1:10 Invalid expression x found, columns wildcard (*) not allowed"},
        TParseCase{u"SELECT t.* \"x\" FROM t", Query,
                   "error 1:12 Invalid expression \"x\" found, columns wildcard (*) not allowed"},
        TParseCase{u"SELECT a AS FROM t", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'a ' as=FROM (COLUMNREF a _ _))) _ _ "
                   "_ _ _ _ _ _ _) | next=t"},
        TParseCase{u"SELECT a AS 'x' FROM t", Query,
                   "error 1:13 Expected column correlation name but instead found 'x'"},
        TParseCase{u"SELECT ? FROM t", IncludeOptions(Query, {poAllowParameters}),
                   "error 1:8 Invalid expression ? found, dynamic parameter references not allowed"},
        TParseCase{u"SELECT COUNT(*), SUM(SUM(a)) FROM t", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'COUNT(*)' (FUNCREF:COUNT (COLUMNREF "
                   "* _ _))) "
                   "(SELECTCOLUMN 'SUM(SUM(a)) ' (FUNCREF:SUM (FUNCREF:SUM (COLUMNREF a _ _))))) _ _ _ "
                   "(CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _)"},
        TParseCase{u"SELECT", Query, "error 1:6 Missing expression"},
        TParseCase{u"UPDATE t", Query, "error 1:1 Expected SELECT, TABLE but instead found UPDATE"},
        TParseCase{u"SELECT a INTO x FROM t", Query,
                   "error 1:10 Invalid expression INTO found, INTO clause not allowed"},
        TParseCase{u"SELECT a INTO x, ? FROM t", QueryInto,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'a ' (COLUMNREF a _ _))) _ _ "
                   "(CLAUSE (COLUMNREF x _ _) (DYNPARAMREF)) (CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE))) _ "
                   "_ _ _ _)"}));

// TABLE t gives the same tree as SELECT * FROM t. The number after @ is the table's position in
// the FROM list. A derived table keeps its source text and its query, may have its own ORDER BY
// and must have a correlation name; the reserved WHERE is not taken for that name unless quoted.
// In TABLE a.5 the characters .5 form a number, so the table is a and .5 is left over. The last
// row has an empty option set: the outer SELECT still parses and only the inner one is refused, so
// poAllowQueries governs nested queries.
INSTANTIATE_TEST_SUITE_P(
    Sources, QueryTable,
    testing::Values(
        TParseCase{u"SELECT a FROM t x WHERE a = 1", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'a ' (COLUMNREF a _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF t as=x @0 _ (CLAUSE) (CLAUSE))) "
                   "(CLAUSE (BINARY:EQ :bool (COLUMNREF a _ _) (CONST '1' :int))) _ _ _ _)"},
        TParseCase{u"SELECT a FROM t AS \"WHERE\"", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'a ' (COLUMNREF a _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF t as=WHERE @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _)"},
        TParseCase{u"SELECT a FROM t AS 5", Query,
                   "error 1:20 Expected table or query correlation name but instead found 5"},
        TParseCase{u"SELECT a FROM 5", Query, "error 1:15 Expected table name but instead found 5"},
        TParseCase{u"TABLE Information.Tables", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '*' (COLUMNREF * _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF Information.Tables @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _)"},
        TParseCase{u"TABLE default.T", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '*' (COLUMNREF * _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF default.T @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _)"},
        TParseCase{u"TABLE Sales.Orders", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '*' (COLUMNREF * _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF Sales.Orders @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _)"},
        TParseCase{u"TABLE Sales.Default.Orders o", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '*' (COLUMNREF * _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF Sales.Default.Orders as=o @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _)"},
        TParseCase{u"TABLE a.b", NoQualifiers,
                   "error 1:8 Invalid expression . found, schema qualifier not allowed"},
        TParseCase{u"TABLE a.b.c", IncludeOptions(NoQualifiers, {poAllowSchemaQualifier}),
                   "error 1:10 Invalid expression . found, database qualifier not allowed"},
        TParseCase{u"TABLE a.5", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '*' (COLUMNREF * _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF a @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _) | next=.5"},
        TParseCase{u"TABLE a.", Query, "error 1:8 Missing table name"},
        TParseCase{u"SELECT x.a FROM (SELECT a FROM t ORDER BY a) x", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'x.a ' (COLUMNREF x.a _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF:DERIVED x 'SELECT a FROM t ORDER BY a' as=x () @0 "
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'a ' (COLUMNREF a _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ "
                   "(CLAUSE (SELECTCOLUMNREF (COLUMNREF a _ _) _ _))) (CLAUSE) (CLAUSE))) _ _ _ _ _)"},
        TParseCase{u"SELECT 1 FROM (SELECT 1) WHERE TRUE", Query,
                   "error 1:26 Expected table or query correlation name but instead found WHERE"},
        TParseCase{u"SELECT 1 FROM (SELECT 1)", Query, "error 1:24 Missing table or query correlation name"},
        TParseCase{u"SELECT 1 FROM (TABLE t) x", Query, "error 1:16 Expected SELECT but instead found TABLE"},
        TParseCase{u"SELECT 1 FROM (SELECT 1) x", TKVRParseOptions{},
                   "error 1:16 Invalid expression SELECT found, query expression not allowed"}));

// The FROM list stays flat in source order, and each join hangs under a table to its left, with ->
// naming the table it brings in and @ its index among that table's joins. A comma is a cross join
// without a condition. For a, b INNER JOIN c ON x, d the list is a, b, c, d: a holds the join to
// b, while b holds both the join to c and the one to d. FULL is refused after an alias, but
// directly after a table name it is itself read as the alias, leaving OUTER.
INSTANTIATE_TEST_SUITE_P(
    Joins, QueryTable,
    testing::Values(
        TParseCase{u"SELECT * FROM a LEFT JOIN b ON a.id = b.id", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '*' (COLUMNREF * _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF a @0 _ (CLAUSE) (CLAUSE (JOIN:LEFTOUTERJOIN @0 ->b "
                   "(BINARY:EQ :bool (COLUMNREF a.id _ _) (COLUMNREF b.id _ _))))) "
                   "(TABLEREF b @1 _ (CLAUSE) (CLAUSE))) _ _ _ _ _)"},
        TParseCase{
            u"SELECT * FROM a RIGHT OUTER JOIN b ON TRUE", Query,
            "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '*' (COLUMNREF * _ _))) _ _ _ "
            "(CLAUSE (TABLEREF a @0 _ (CLAUSE) (CLAUSE (JOIN:RIGHTOUTERJOIN @0 ->b (CONST 'TRUE' :bool)))) "
            "(TABLEREF b @1 _ (CLAUSE) (CLAUSE))) _ _ _ _ _)"},
        TParseCase{u"SELECT * FROM a JOIN b ON x JOIN c ON y", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '*' (COLUMNREF * _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF a @0 _ (CLAUSE) (CLAUSE (JOIN:INNERJOIN @0 ->b (COLUMNREF x _ _)))) "
                   "(TABLEREF b @1 _ (CLAUSE) (CLAUSE (JOIN:INNERJOIN @0 ->c (COLUMNREF y _ _)))) "
                   "(TABLEREF c @2 _ (CLAUSE) (CLAUSE))) _ _ _ _ _)"},
        TParseCase{u"SELECT * FROM a, b INNER JOIN c ON x, d", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '*' (COLUMNREF * _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF a @0 _ (CLAUSE) (CLAUSE (JOIN:CROSSJOIN @0 ->b))) "
                   "(TABLEREF b @1 _ (CLAUSE) (CLAUSE (JOIN:INNERJOIN @0 ->c (COLUMNREF x _ _)) "
                   "(JOIN:CROSSJOIN @1 ->d))) "
                   "(TABLEREF c @2 _ (CLAUSE) (CLAUSE)) (TABLEREF d @3 _ (CLAUSE) (CLAUSE))) _ _ _ _ _)"},
        TParseCase{u"SELECT * FROM a x FULL OUTER JOIN b ON TRUE", Query,
                   "error 1:19 Invalid expression FULL found, FULL OUTER JOINs not supported"},
        TParseCase{u"SELECT * FROM a FULL OUTER JOIN b ON TRUE", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '*' (COLUMNREF * _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF a as=FULL @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _) | next=OUTER"},
        TParseCase{u"SELECT * FROM a LEFT b ON TRUE", Query, "error 1:22 Expected JOIN but instead found b"},
        TParseCase{u"SELECT * FROM a JOIN b", Query, "error 1:22 Missing ON"},
        TParseCase{u"SELECT * FROM a JOIN b ON SUM(x) > 1", Query,
                   "error 1:27 Invalid expression SUM found, aggregate functions not allowed"}));

// Slots seven to twelve of a QUERY are FROM, WHERE, GROUP BY, HAVING, the set operation's right
// side and ORDER BY; RANGE and the hints follow only when written. Aggregates are refused in WHERE
// and GROUP BY but accepted in HAVING. An ORDER BY entry has an empty direction slot when no
// direction is written, so it differs from an explicit ASCENDING. Hints have a fixed order:
// NOJOINOPTIMIZE after JOINOPTIMIZECOSTS is not consumed. The last row repeats the alias rule:
// without FROM, ORDER becomes the name of the column.
INSTANTIATE_TEST_SUITE_P(
    Clauses, QueryTable,
    testing::Values(
        TParseCase{u"SELECT a FROM t WHERE SUM(a) > 1", Query,
                   "error 1:23 Invalid expression SUM found, aggregate functions not allowed"},
        TParseCase{u"SELECT a FROM t WHERE a CONTAINS 'x' AND (a, b) = (1, 2)", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'a ' (COLUMNREF a _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE))) (CLAUSE (BINARY:AND :bool "
                   "(EXTBINARY:CONTAINS :bool (COLUMNREF a _ _) (CONST 'x' :varchar[1])) "
                   "(BINARY:EQ :bool (ROWVALUE (COLUMNREF a _ _) (COLUMNREF b _ _)) "
                   "(ROWVALUE (CONST '1' :int) (CONST '2' :int))))) _ _ _ _)"},
        TParseCase{u"SELECT a, COUNT(*) FROM t GROUP BY a COLLATE x, 2 HAVING COUNT(*) > 1", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'a' (COLUMNREF a _ _)) "
                   "(SELECTCOLUMN 'COUNT(*) ' (FUNCREF:COUNT (COLUMNREF * _ _)))) _ _ _ "
                   "(CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE))) _ "
                   "(CLAUSE (SELECTCOLUMNREF (COLUMNREF a _ _) (CLAUSE:COLLATE (COLLATIONREF x))) "
                   "(SELECTCOLUMNREF (CONST '2' :int) _)) "
                   "(BINARY:GT :bool (FUNCREF:COUNT (COLUMNREF * _ _)) (CONST '1' :int)) _ _)"},
        TParseCase{u"SELECT a FROM t GROUP a", Query, "error 1:23 Expected BY but instead found a"},
        TParseCase{u"SELECT a FROM t GROUP BY SUM(a)", Query,
                   "error 1:26 Invalid expression SUM found, aggregate functions not allowed"},
        TParseCase{u"SELECT a FROM t ORDER BY a DESC, t.b COLLATE x ASCENDING, 1", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'a ' (COLUMNREF a _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ "
                   "(CLAUSE (SELECTCOLUMNREF (COLUMNREF a _ _) _ (CLAUSE:DESC)) "
                   "(SELECTCOLUMNREF (COLUMNREF t.b _ _) (CLAUSE:COLLATE (COLLATIONREF x)) (CLAUSE:ASC)) "
                   "(SELECTCOLUMNREF (CONST '1' :int) _ _)))"},
        TParseCase{u"SELECT a FROM t RANGE 1 TO 10", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'a ' (COLUMNREF a _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _ "
                   "(CLAUSE:RANGE (CONST '1' :int) (CONST '10' :int)))"},
        TParseCase{u"SELECT a FROM t RANGE ?", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'a ' (COLUMNREF a _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _ (CLAUSE:RANGE (DYNPARAMREF) _))"},
        TParseCase{u"SELECT a FROM t RANGE 1", NoRange,
                   "error 1:17 Invalid expression RANGE found, RANGE clause not allowed"},
        TParseCase{u"SELECT a FROM t NOJOINOPTIMIZE JOINOPTIMIZECOSTS JOININDEXTHRESHHOLD 25", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'a ' (COLUMNREF a _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _ (CLAUSE:NOJOINOPTIMIZE) "
                   "(CLAUSE:JOINOPTIMIZECOSTS) (CLAUSE:JOININDEXTHRESHHOLD (CONST '25' :int)))"},
        TParseCase{u"SELECT a FROM t JOINOPTIMIZECOSTS NOJOINOPTIMIZE", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'a ' (COLUMNREF a _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _ (CLAUSE:JOINOPTIMIZECOSTS)) | "
                   "next=NOJOINOPTIMIZE"},
        TParseCase{u"SELECT 1 ORDER", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '1 ' as=ORDER (CONST '1' :int))) _ _ "
                   "_ _ _ _ _ _ _)"}));

// The right side hangs in the left query's eleventh slot, and the operator is kept in the second
// slot of the right query, not on the left one. Chains nest to the right: 1 UNION ALL 2 EXCEPT 3
// holds 2 under 1 and 3 under 2. Code that walks the tree has to read the operator from the child.
// A trailing ORDER BY belongs to the outermost query, and the right side's text ends before it. A
// right side in parentheses therefore meets ORDER where its closing parenthesis must be, unlike a
// derived table.
INSTANTIATE_TEST_SUITE_P(
    SetOperations, QueryTable,
    testing::Values(
        TParseCase{u"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'a ' (COLUMNREF a _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE))) _ _ _ "
                   "(QUERY 'SELECT b FROM u ' (CLAUSE) (CLAUSE:UNION) (CLAUSE:ALL (SELECTCOLUMN 'b ' "
                   "(COLUMNREF b _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF u @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _) "
                   "(CLAUSE (SELECTCOLUMNREF (CONST '1' :int) _ _)))"},
        TParseCase{u"SELECT 1 UNION ALL SELECT 2 EXCEPT (SELECT 3)", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN '1 ' (CONST '1' :int))) _ _ _ _ _ _ _ "
                   "(QUERY 'SELECT 2 EXCEPT (SELECT 3)' (CLAUSE) (CLAUSE:UNIONALL) (CLAUSE:ALL (SELECTCOLUMN "
                   "'2 ' (CONST '2' :int))) _ _ _ _ _ _ _ "
                   "(QUERY 'SELECT 3' () (CLAUSE) (CLAUSE:EXCEPT) (CLAUSE:ALL (SELECTCOLUMN '3' (CONST '3' "
                   ":int))) _ _ _ _ _ _ _ _ _) _) _)"},
        TParseCase{u"SELECT a FROM t INTERSECT ALL SELECT a FROM u EXCEPT ALL SELECT a FROM v", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'a ' (COLUMNREF a _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE))) _ _ _ "
                   "(QUERY 'SELECT a FROM u EXCEPT ALL SELECT a FROM v' (CLAUSE) (CLAUSE:INTERSECTALL) "
                   "(CLAUSE:ALL (SELECTCOLUMN 'a ' (COLUMNREF a _ _))) _ _ _ (CLAUSE (TABLEREF u @0 _ "
                   "(CLAUSE) (CLAUSE))) _ _ _ "
                   "(QUERY 'SELECT a FROM v' (CLAUSE) (CLAUSE:EXCEPTALL) (CLAUSE:ALL (SELECTCOLUMN 'a ' "
                   "(COLUMNREF a _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF v @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _) _) _)"},
        TParseCase{u"SELECT a FROM t UNION (SELECT b FROM u ORDER BY b)", Query,
                   "error 1:40 Expected ) but instead found ORDER"},
        TParseCase{u"SELECT a FROM t UNION TABLE u", Query,
                   "(QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'a ' (COLUMNREF a _ _))) _ _ _ "
                   "(CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE))) _ _ _ "
                   "(QUERY 'TABLE u' (CLAUSE) (CLAUSE:UNION) (CLAUSE:ALL (SELECTCOLUMN '*' (COLUMNREF * _ "
                   "_))) _ _ _ "
                   "(CLAUSE (TABLEREF u @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _) _)"}));

// The words of a data type and the declaration they give.
std::string DataTypeDump(std::u16string Text, bool Optional = false, bool LengthRequired = false) {
  // The lambda captures Optional and LengthRequired by reference, so it is valid only while this
  // call runs. The option set is empty, which leaves those two arguments as the only thing that
  // varies between the tests.
  return ParseDump(Text, {}, [&](TKVRExprParser& Parser, TKVRParseOptions Options) {
    // ParseDataType fills a token that its caller already has instead of making one, so the test
    // supplies an empty DATATYPE token.
    TKVRTokenPtr Token = Parser.NewToken(ttDATATYPE, toNONE);
    // A false result means that no type was found where it was optional, not that the text was
    // wrong; wrong text shows as an error in the dump. The empty pointer returned then prints as a
    // lone underscore.
    if (!Parser.ParseDataType(*Token, Options, Optional, LengthRequired)) return TKVRTokenPtr();
    return Token;
  });
}

TEST(DataTypeSyntax, EveryTypeWord) {
  // The dump shows the first word as written and then the type it maps to, so DOUBLE PRECISION and
  // FLOAT share float, and CHAR VARYING becomes varchar. The mark () tells a written length from a
  // supplied one: CHAR and BYTE get length 1 without it, CHARACTER(3) has it, and a bare VARCHAR
  // keeps an empty length. After INTERVAL DAY TO only smaller units are accepted, so YEAR fails at
  // column 17. A type word in double quotes is an ordinary name and is refused.
  const std::pair<std::u16string, std::string> Cases[] = {
      {u"BOOLEAN", "(DATATYPE 'BOOLEAN' :bool)"},
      {u"bool", "(DATATYPE 'bool' :bool)"},
      {u"SMALLINT", "(DATATYPE 'SMALLINT' :smallint)"},
      {u"INT", "(DATATYPE 'INT' :int)"},
      {u"INTEGER", "(DATATYPE 'INTEGER' :int)"},
      {u"BIGINT", "(DATATYPE 'BIGINT' :bigint)"},
      {u"DECIMAL", "(DATATYPE 'DECIMAL' :decimal _ _)"},
      {u"DECIMAL(10)", "(DATATYPE 'DECIMAL' :decimal () (CONST '10' :int))"},
      {u"NUMERIC(10, 2)", "(DATATYPE 'NUMERIC' :decimal () (CONST '10' :int) (CONST '2' :int))"},
      {u"DECIMAL(?)", "error 1:9 Invalid expression ? found, dynamic parameter references not allowed"},
      {u"FLOAT", "(DATATYPE 'FLOAT' :float)"},
      {u"FLOAT(8)", "(DATATYPE 'FLOAT' :float () (CONST '8' :int))"},
      {u"DOUBLE PRECISION", "(DATATYPE 'DOUBLE' :float)"},
      {u"DOUBLE", "error 1:6 Missing PRECISION"},
      {u"VARCHAR(20) COLLATE ANSI", "(DATATYPE 'VARCHAR' :varchar () (CONST '20' :int) (COLLATIONREF ANSI))"},
      {u"VARCHAR", "(DATATYPE 'VARCHAR' :varchar _ _)"},
      {u"CHARACTER VARYING(5)", "(DATATYPE 'CHARACTER' :varchar () (CONST '5' :int) _)"},
      {u"CHAR VARYING(5)", "(DATATYPE 'CHAR' :varchar () (CONST '5' :int) _)"},
      {u"CHAR", "(DATATYPE 'CHAR' :char (CONST '1' :int) _)"},
      {u"CHARACTER(3)", "(DATATYPE 'CHARACTER' :char () (CONST '3' :int) _)"},
      {u"CHAR(3", "error 1:6 Missing )"},
      {u"CHARACTER LARGE OBJECT", "(DATATYPE 'CHARACTER' :clob _ _)"},
      {u"CHARACTER LARGE", "error 1:15 Missing OBJECT"},
      {u"CLOB COLLATE DEU", "(DATATYPE 'CLOB' :clob _ (COLLATIONREF DEU))"},
      {u"GUID", "(DATATYPE 'GUID' :guid[38] _ _)"},
      {u"BYTE", "(DATATYPE 'BYTE' :byte (CONST '1' :int))"},
      {u"BYTE VARYING(8)", "(DATATYPE 'BYTE' :varbyte () (CONST '8' :int))"},
      {u"VARBYTE", "(DATATYPE 'VARBYTE' :varbyte _)"},
      {u"BINARY LARGE OBJECT", "(DATATYPE 'BINARY' :blob)"},
      {u"BINARY OBJECT", "error 1:8 Expected LARGE but instead found OBJECT"},
      {u"BLOB", "(DATATYPE 'BLOB' :blob)"},
      {u"DATE", "(DATATYPE 'DATE' :date)"},
      {u"TIME", "(DATATYPE 'TIME' :time)"},
      {u"TIMESTAMP", "(DATATYPE 'TIMESTAMP' :timestamp)"},
      {u"INTERVAL DAY TO SECOND", "(DATATYPE 'INTERVAL' :dt240)"},
      {u"INTERVAL YEAR TO MONTH", "(DATATYPE 'INTERVAL' :ym6)"},
      {u"INTERVAL", "error 1:8 Missing YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND"},
      {u"INTERVAL DAY TO YEAR", "error 1:17 Expected HOUR, MINUTE, SECOND, MSECOND but instead found YEAR"},
      {u"NUMBER", "error 1:1 Expected data type but instead found NUMBER"},
      {u"\"INTEGER\"", "error 1:1 Expected data type but instead found \"INTEGER\""},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports each wrong type word. The
  // streamed text is the only sign of which row failed, as they share one test.
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(DataTypeDump(Text), Expected) << Utf16ToUtf8(Text);
}

TEST(DataTypeSyntax, OptionalAndRequiredLength) {
  // With nothing after the word, the missing parenthesis is reported at the last character of the
  // text, column 7. The next case has a token there, so the error names it and takes its column.
  EXPECT_EQ(DataTypeDump(u"VARCHAR", false, true), "error 1:7 Missing (");
  EXPECT_EQ(DataTypeDump(u"VARBYTE NOT NULL", false, true), "error 1:9 Expected ( but instead found NOT");
  // CHAR meets the requirement without parentheses because its length of 1 is supplied by the
  // parser. Only types that would be left without a length have to write one.
  EXPECT_EQ(DataTypeDump(u"CHAR", false, true), "(DATATYPE 'CHAR' :char (CONST '1' :int) _)");
  // An unknown word in an optional place is neither an error nor consumed: it remains as the next
  // token for the caller. The same word is an error in EveryTypeWord, where a type is required.
  EXPECT_EQ(DataTypeDump(u"NUMBER", true), "_ | next=NUMBER");
  EXPECT_EQ(DataTypeDump(u"", true), "_");
}

// CAST(x AS <type> <format clauses>) exercises the format clauses; the tests of the function syntax
// check CAST itself.
std::string FormatDump(std::u16string Text) {
  // Nothing is captured, and the options are ignored because ParseFormatClauses takes none.
  return ParseDump(Text, {}, [](TKVRExprParser& Parser, TKVRParseOptions) {
    // An empty parent for the results. The parser adds its slots to this token, so what the dump
    // shows inside CLAUSE comes from ParseFormatClauses alone.
    TKVRTokenPtr Token = Parser.NewToken(ttCLAUSE, toNONE);
    Parser.ParseFormatClauses(*Token);
    return Token;
  });
}

TEST(FormatClauses, EachClauseInItsPlace) {
  // The four slots are date format, time format, decimal character and boolean words. They are
  // added even for empty text, so a reader can find each one by its index.
  EXPECT_EQ(FormatDump(u""), "(CLAUSE _ _ _ _)");
  // Clauses may be skipped: with no TIME between DATE and DECIMAL the second slot stays empty, and
  // the decimal character still lands in the third.
  EXPECT_EQ(FormatDump(u"DATE FORMAT 'yyyy' DECIMAL CHAR ','"),
            "(CLAUSE (CONST 'yyyy' :varchar[4]) _ (CONST ',' :varchar[1]) _)");
  // The AM and PM words hang under the time format's constant rather than beside it, so the outer
  // clause keeps its four slots.
  EXPECT_EQ(FormatDump(u"TIME FORMAT 'hh' AM LITERAL 'a' PM LITERAL 'p'"),
            "(CLAUSE _ (CONST 'hh' :varchar[2] (CONST 'a' :varchar[1]) (CONST 'p' :varchar[1])) _ _)");
  // Without AM and PM the constant still gets two empty arguments, which sets it apart from the
  // date format's constant, which has none.
  EXPECT_EQ(FormatDump(u"TIME FORMAT 'hh'"), "(CLAUSE _ (CONST 'hh' :varchar[2] _ _) _ _)");
  // The true word comes first and the false word second, inside a clause of their own in the last
  // slot.
  EXPECT_EQ(FormatDump(u"BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N'"),
            "(CLAUSE _ _ _ (CLAUSE (CONST 'Y' :varchar[1]) (CONST 'N' :varchar[1])))");
  // The clauses have a fixed order. Once TIME has been read, a following DATE is not taken and
  // remains as the next token, with no error raised here.
  EXPECT_EQ(FormatDump(u"TIME FORMAT 'hh' DATE FORMAT 'y'"),
            "(CLAUSE _ (CONST 'hh' :varchar[2] _ _) _ _) | next=DATE");
  // After its opening word a clause can no longer be skipped: DATE without FORMAT is an error at
  // the token found instead, and DECIMAL without CHAR fails in the same way.
  EXPECT_EQ(FormatDump(u"DATE 'x'"), "error 1:6 Expected FORMAT but instead found 'x'");
  EXPECT_EQ(FormatDump(u"DECIMAL ','"), "error 1:9 Expected CHAR but instead found ','");
  // The word LITERAL is required even though a string already follows AM, so the error stands on
  // 'a' at column 20.
  EXPECT_EQ(FormatDump(u"TIME FORMAT 'h' AM 'a'"), "error 1:20 Expected LITERAL but instead found 'a'");
  // AM and PM are optional only as a pair. The text ends after the AM word, so the error is placed
  // at its last character, column 30.
  EXPECT_EQ(FormatDump(u"TIME FORMAT 'h' AM LITERAL 'a'"), "error 1:30 Missing PM");
  // TRUE has to precede FALSE, and both are required. The order cannot be swapped, and the case
  // below fails because LITERAL stands where FALSE must come after the true word.
  EXPECT_EQ(FormatDump(u"BOOLEAN FALSE"), "error 1:9 Expected TRUE but instead found FALSE");
  EXPECT_EQ(FormatDump(u"BOOLEAN TRUE LITERAL 'Y' LITERAL"),
            "error 1:26 Expected FALSE but instead found LITERAL");
}

}  // namespace
}  // namespace kvr
