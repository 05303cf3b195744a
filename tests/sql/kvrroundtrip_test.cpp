// Text the builder writes parses back to the tree it was written from: parse, build, parse again and
// compare the trees; building the second tree gives the same text again.
#include <gtest/gtest.h>

#include "engine/base/kvrerror.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrsqlbuild.h"
#include "tests/sql/sql_trees.h"

namespace kvr {
namespace {

using namespace sqltest;

// Holds its own copy of the text, so the reference ParseText hands out stays good for as long as
// the subject lives. Parse declares the subject ahead of the parser; locals are destroyed in
// reverse order, so the parser goes first and is not left with a dead subject.
class TTextSubject : public TKVRParseSubject {
 public:
  explicit TTextSubject(std::u16string Text) : FText(std::move(Text)) {}
  const std::u16string& ParseText() const override { return FText; }

 private:
  std::u16string FText;
};

// The default for cases that name no options of their own. poAllowInto is left out, and the one
// INTO case in Corpus adds it with +. Keep this above Corpus: objects in one source file are
// initialised in order of definition, and the entries copy this value through
// TRoundTripCase::Options.
const TKVRParseOptions WideOptions{poAllowAggregates,     poAllowParameters,      poAllowQueries,
                                   poAllowTableQualifier, poAllowSchemaQualifier, poAllowDatabaseQualifier,
                                   poAllowContains,       poAllowRowValues,       poAllowExceptionHandling,
                                   poAllowAllColumns,     poAllowQueryParameters};

// Picks the pair of calls a text goes through: ExprText uses ParseExpr and BuildExpr, QueryText
// uses ParseQuery and BuildQuery. One case uses the same value for both parses and both builds, so
// a tree goes back through the writer that matches its reader.
enum TEntry { ExprText, QueryText };

// Makes a new subject and parser for each call, so nothing from reading the source text can
// influence reading the builder's text. Both are gone when the tree is returned; the tree is used
// on its own from then on.
TTokenPtr Parse(const std::u16string& Text, TEntry Entry, TKVRParseOptions Options) {
  TTextSubject Subject(Text);
  TKVRExprParser Parser;
  Parser.Initialize(&Subject);
  if (Entry == ExprText) return Parser.ParseExpr(Options);
  TTokenPtr Tree = Parser.ParseQuery(Options);
  // ParseQuery may stop at the end of a complete query with text still to come. Without this
  // check, surplus text written by the builder would go unnoticed, since the tree of the part
  // before it could still match.
  if (!Parser.IsToken(tkEnd)) Parser.ExpectedError(u"end of query");
  return Tree;
}

// Uses a new builder each time, because a builder keeps appending to its text until it is cleared.
// The result is returned as a string of its own and outlives the builder.
std::u16string Build(const TKVRExprToken* Tree, TEntry Entry) {
  TKVRExprBuilder Builder;
  // Level -1 switches the padding between clauses off. A new builder stands at level 0, which
  // would put three extra spaces before the select list and before FROM.
  Builder.SetIndentationLevel(-1);
  if (Entry == ExprText) {
    Builder.BuildExpr(Tree);
  } else {
    // The second argument asks for a single line whatever the line break setting is.
    Builder.BuildQuery(Tree, true);
  }
  return Builder.ExpressionLiteral();
}

// The default member values let an entry give just its text when it is an expression read with the
// wide options. A query entry has to name QueryText, or its text would go through ParseExpr.
struct TRoundTripCase {
  const char16_t* Text;
  TEntry Entry = ExprText;
  TKVRParseOptions Options = WideOptions;
};

// Test names show the text, not the case's bytes.
void PrintTo(const TRoundTripCase& C, std::ostream* Os) { *Os << Utf8(C.Text); }

// Texts of every node shape the parser builds.
const TRoundTripCase Corpus[] = {
    // Operators, precedence and parentheses
    {u"a OR b AND c"},
    {u"(a OR b) AND c"},
    {u"a - b - c"},
    {u"a - (b - c)"},
    {u"-a * b"},
    {u"- (a + b) * c"},
    {u"NOT a = b"},
    {u"NOT (a OR b)"},
    {u"NOT (NOT (a = 1))"},
    {u"a = b AND c <> d OR e < f AND g <= h OR i > j AND k >= l"},
    {u"a >< b"},
    {u"a MOD 2 = 0 AND b / 3 * 4 > 1"},
    {u"'x' || 'y'"},
    {u"(a = b) = c"},
    {u"a * (b + c) / (d - e)"},
    {u"((a + b))"},
    // Literals
    {u"'O''Brien'"},
    {u"'two\r\nlines'"},
    {u"#65 + 'b'"},
    {u"X'0AFF' = X''"},
    {u"X'\"\"\"' = X'\"\"'"},
    {u"1 + 2147483648 + 1.5 + .5 + 1e5 + 1.5E-3"},
    {u"-5 + -2147483648"},
    {u"TRUE AND NOT FALSE OR NULL IS NULL"},
    {u"DATE '2024-01-31' < TIMESTAMP '2024-01-31 10:00' AND TIME '10:00:01' > TIME '9:00'"},
    {u"INTERVAL '1-2' YEAR TO MONTH + INTERVAL '5' DAY + INTERVAL '1 2:3:4.5' DAY TO MSECOND"},
    {u"INTERVAL '3' HOUR TO SECOND + INTERVAL '7' MONTH + INTERVAL '9' MSECOND"},
    {u"(d2 - d1) DAY"},
    {u"(d2 - d1) MINUTE TO SECOND > INTERVAL '5' MINUTE"},
    {u"(d2 - d1)"},
    {u"NAN"},
    // Names and parameters
    {u"\"we\"\"ird name\" + \"*\""},
    {u"\"it's\" + \"two '''' quotes\""},
    {u"t.a = u.\"b c\""},
    {u"a [2] + b [c + 1]"},
    {u"a COLLATE ANSI_CI = 'x'"},
    {u"? + ?"},
    {u"BITSET(1, 2) + MyFunc() + f(a = 1, b OR c)"},
    // Predicates
    {u"a BETWEEN 1 AND 2 AND b NOT BETWEEN c + 1 AND d * 2"},
    {u"a LIKE 'x%' AND b NOT LIKE 'a!%' ESCAPE '!'"},
    {u"a IN (1, 2, 3) OR b NOT IN () OR c IN ('x')"},
    {u"a IS NULL AND b IS NOT NULL"},
    {u"t CONTAINS 'x' AND t CONTAINS ANY 'x y' AND t DOES NOT CONTAIN 'z' AND t DOES NOT CONTAIN ANY 'w'"},
    {u"(a, b) = (1, 2)"},
    {u"((1, 2))"},
    {u"a IN (SELECT b FROM u)"},
    {u"EXISTS (SELECT * FROM u WHERE u.x = 1)"},
    {u"a = (SELECT MAX(b) FROM u)"},
    // Functions in every form
    {u"SUBSTRING(a FROM 2 FOR 3) = SUBSTR(a, 2) AND POSITION('x' IN a) = POS('x', a)"},
    {u"CHAR_LENGTH(a) + CHARACTER_LENGTH(a) + LENGTH(a)"},
    {u"TRIM(LEADING '0' FROM a) || TRIM(TRAILING 'x', b) || TRIM(BOTH ' ' FROM c)"},
    {u"LTRIM(a) || RTRIM(b) || ALLTRIM(c)"},
    {u"CAST(a AS VARCHAR(10)) || CAST(b, CHAR) || CAST(c AS CLOB COLLATE DEU_CI)"},
    {u"CAST(a AS DECIMAL(10, 2)) + CAST(b AS DECIMAL(10)) + CAST(c AS DECIMAL) + CAST(d AS FLOAT(8))"},
    {u"CAST(a AS DOUBLE PRECISION) + CAST(b AS INTERVAL DAY TO SECOND)"},
    {u"CAST(a AS BOOLEAN BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')"},
    {u"CAST(s AS TIMESTAMP DATE FORMAT 'yyyy-mm-dd' TIME FORMAT 'hh:mm' AM LITERAL 'a' PM LITERAL 'p' "
     u"DECIMAL CHAR ',')"},
    {u"CAST(x AS DATE DATE FORMAT 'yyyy-mm-dd')"},
    {u"CAST(x AS GUID) || CAST(y AS BYTE(4)) || CAST(z AS VARBYTE(8)) || CAST(w AS BLOB)"},
    {u"COUNT(*) + COUNT(DISTINCT a) + SUM(b) + AVG(DISTINCT c) + MIN(d) + MAX(e) + STDDEV(f) + RUNSUM(g)"},
    {u"LIST(DISTINCT ORDERED name USING '; ') || LIST(ORDERED x) || LIST(x, '-') || LIST(DISTINCT y)"},
    {u"SUM(SUM(x))"},
    {u"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END"},
    {u"CASE WHEN a = 1 THEN 'x' WHEN a = 2 OR b THEN 'y' ELSE 'z' END"},
    {u"CASE WHEN a THEN CASE WHEN b THEN 1 END END"},
    {u"CURRENT_DATE = CURRENT_DATE() AND CURRENT_DATE(UTC) < CURRENT_TIMESTAMP(UTC)"},
    {u"CURRENT_TIME || CURRENT_USER || CURRENT_COMPUTER || CURRENT_DATABASE || CURRENT_GUID || "
     u"CURRENT_VERSION"},
    {u"CURRENT_SESSIONID + PI + PI() + RAND + RAND() + RAND(RANGE 10) + RAND(5)"},
    {u"ABORTED AND LOADINGUPDATES AND INTRANSACTION AND INTRANSACTION('db') OR OPERATION = 'x'"},
    {u"ERRORCODE + 1 = ERRORCODE() AND ERRORMSG <> ''"},
    {u"IF(c THEN a ELSE b) + IF(c, a, b) + IFNULL(a THEN 1 ELSE 2)"},
    {u"COALESCE(a, b, c) + COALESCE(a) + NULLIF(a, b)"},
    {u"EXTRACT(YEAR FROM d) + EXTRACT(MONTH, d) + EXTRACT(WEEK FROM d) + EXTRACT(DAY FROM d)"},
    {u"EXTRACT(DAYOFWEEK FROM d) + EXTRACT(DAYOFYEAR, d) + EXTRACT(HOUR FROM t) + EXTRACT(MINUTE FROM t)"},
    {u"EXTRACT(SECOND FROM t) + EXTRACT(MSECOND FROM t)"},
    {u"ABS(a) + ACOS(a) + ASIN(a) + ATAN(a) + ATAN2(a, b) + CEIL(a) + CEILING(a) + COS(a) + COT(a)"},
    {u"DEGREES(a) + EXP(a) + FLOOR(a) + LN(a) + LOG(a) + LOG10(a) + POWER(a TO 2) + POWER(a, 3)"},
    {u"RADIANS(a) + SIGN(a) + SIN(a) + SQRT(a) + TAN(a) + ROUND(a) + ROUND(a TO 2) + ROUND(a, (-1))"},
    {u"TRUNC(a) + TRUNCATE(a, 2) + OCCURS('a' IN b) + OCCURS('a', b)"},
    {u"LCASE(a) || LOWER(a) || UCASE(a) || UPPER(a) || LEFT(a FOR 2) || RIGHT(a, 3)"},
    {u"REPEAT(a FOR 3) || REPLACE('a' WITH 'b' IN c) || REPLACE('a', 'b', c) || CONCAT(a WITH b)"},
    {u"QUOTEDSTR(a) || QUOTEDSTR(a USING '\"') || LASTIDENTITY('t', 'id')"},
    {u"BOF(cur) OR EOF(\"my cur\") OR SENSITIVE(cur) OR ROWCOUNT(cur) + COLUMNCOUNT(cur) > 0"},
    {u"COLUMNNAME(cur, 1) = 'x' OR ROWSAFFECTED(stmt) > 0 OR STMTRESULT(stmt)"},
    {u"CARDINALITY(a = 1)"},
    // Queries
    {u"SELECT 1", QueryText},
    {u"SELECT ALL a, b AS x, c y FROM t", QueryText},
    {u"SELECT DISTINCT a FROM t x WHERE a > 1", QueryText},
    {u"SELECT * FROM t", QueryText},
    {u"SELECT t.*, u.a FROM t, u", QueryText},
    {u"TABLE t", QueryText},
    {u"SELECT a FROM Information.Tables", QueryText},
    {u"SELECT a FROM Sales.Orders o, Sales.Default.Items", QueryText},
    {u"SELECT a FROM t AS \"my alias\" WHERE \"my alias\".a = 1", QueryText},
    {u"SELECT * FROM a JOIN b ON a.id = b.id JOIN c ON b.x = c.x", QueryText},
    {u"SELECT * FROM a LEFT JOIN b ON a.id = b.id RIGHT OUTER JOIN c ON b.x = c.x OR b.y = c.y", QueryText},
    {u"SELECT * FROM a INNER JOIN b ON a.id = b.id LEFT OUTER JOIN c ON a.x = c.x", QueryText},
    {u"SELECT * FROM a, b JOIN c ON b.x = c.x, d", QueryText},
    {u"SELECT * FROM a x, b y WHERE x.id = y.id", QueryText},
    {u"SELECT d.one FROM (SELECT a AS one FROM t ORDER BY 1) AS d", QueryText},
    {u"SELECT * FROM (SELECT a FROM t) d JOIN u ON d.a = u.a", QueryText},
    {u"SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1 ORDER BY 2 DESC, a", QueryText},
    {u"SELECT a FROM t GROUP BY a COLLATE DEU_CI ORDER BY a COLLATE DEU ASCENDING", QueryText},
    {u"SELECT a FROM t WHERE a = 1 OR b = 2", QueryText},
    {u"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1", QueryText},
    {u"SELECT a FROM t UNION ALL (SELECT b FROM u EXCEPT SELECT c FROM v) ORDER BY 1", QueryText},
    {u"SELECT a FROM t INTERSECT ALL SELECT d FROM w UNION (SELECT e FROM x)", QueryText},
    {u"SELECT a FROM t EXCEPT ALL SELECT b FROM u INTERSECT SELECT c FROM v", QueryText},
    {u"SELECT a FROM t RANGE 1 TO 10", QueryText},
    {u"SELECT a FROM t RANGE ?", QueryText},
    {u"SELECT a FROM t NOJOINOPTIMIZE JOINOPTIMIZECOSTS JOININDEXTHRESHHOLD 25", QueryText},
    {u"SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE u.c = t.c) AND EXISTS (SELECT 1 FROM v)", QueryText},
    {u"SELECT (SELECT MAX(b) FROM u) AS m, CASE WHEN a THEN 1 END FROM t", QueryText},
    {u"SELECT a INTO x, y FROM t", QueryText, WideOptions + TKVRParseOptions{poAllowInto}},
    {u"x AND SELECT (c, d) = (1, 2) FROM u"},
    {u"SELECT SELECT (1, 2) = (a, b) FROM t", QueryText},
};

// Adds nothing to the gtest base; it exists to give the parameterised test a suite name and its
// parameter type.
class BuilderRoundTrip : public ::testing::TestWithParam<TRoundTripCase> {};

// The source and the written text can't be compared directly, because the builder has its own
// spelling: SUBSTRING(a FROM 2 FOR 3) comes out as SUBSTRING("a", 2, 3). So the source is compared
// with the output by tree, and the first output with the second by text.
TEST_P(BuilderRoundTrip, ParsesBackToTheSameTree) {
  const TRoundTripCase& C = GetParam();
  TTokenPtr First;
  try {
    First = Parse(C.Text, C.Entry, C.Options);
  } catch (const EKVRException& E) {
    // Reported apart from the failure further down, because here the builder has not run yet: the
    // entry, its options or the parser is the cause. FAIL also returns from the test, so Build
    // does not get a null tree.
    FAIL() << "the corpus text does not parse: " << Utf8(E.ErrorMsg());
  }
  const std::u16string Written = Build(First.get(), C.Entry);
  TTokenPtr Second;
  try {
    Second = Parse(Written, C.Entry, C.Options);
  } catch (const EKVRException& E) {
    // Shows the written text next to the parser's message, since the corpus entry alone does not
    // tell what the builder made of it.
    FAIL() << "written as: " << Utf8(Written) << "\nwhich does not parse: " << Utf8(E.ErrorMsg());
  }
  // EXPECT rather than ASSERT lets the text comparison below run as well, so one failing run shows
  // both whether the tree changed and whether the text did.
  EXPECT_TRUE(SameTokenTree(First.get(), Second.get())) << "written as: " << Utf8(Written);
  // Both sides go through Utf8 so that gtest prints readable text when they differ. This also
  // covers what a tree comparison might overlook: a difference between the trees that alters the
  // output shows up here.
  EXPECT_EQ(Utf8(Build(Second.get(), C.Entry)), Utf8(Written)) << "the canonical text is a fixed point";
}

// No name generator is given, so gtest numbers the tests by their position in Corpus. An entry
// inserted in the middle renumbers those after it; appending leaves existing numbers alone.
INSTANTIATE_TEST_SUITE_P(Corpus, BuilderRoundTrip, ::testing::ValuesIn(Corpus));

// The builder's canonical forms of some texts, exactly.
TEST(BuilderCanonicalText, OfParsedTexts) {
  // A round trip accepts whatever spelling parses back to the same tree, so it would not notice a
  // changed canonical form. These entries pin the exact characters, for instance the ELSE NULL
  // added to a CASE that has no ELSE, and the two spaces after CASE.
  const struct {
    const char16_t* Text;
    TEntry Entry;
    const char* Expected;
  } Cases[] = {
      {u"substring(a from 2 for 3)", ExprText, R"(SUBSTRING("a", 2, 3))"},
      {u"position('x' in a)", ExprText, R"(POS('x', "a"))"},
      {u"char_length(a)", ExprText, R"(LENGTH("a"))"},
      {u"ltrim(a)", ExprText, R"(TRIM(LEADING ' ', "a"))"},
      {u"cast(a as varchar(10))", ExprText, R"(CAST("a", VARCHAR(10)))"},
      {u"list(distinct ordered name using '; ')", ExprText, R"(LIST(DISTINCT ORDERED "name", '; '))"},
      {u"case when a = 1 then 'x' end", ExprText, R"(CASE  WHEN "a" = 1 THEN 'x' ELSE NULL END)"},
      {u"current_date", ExprText, "CURRENT_DATE()"},
      {u"if(c then a else b)", ExprText, R"(IF("c", "a", "b"))"},
      {u"extract(year from d)", ExprText, R"(EXTRACT(YEAR, "d"))"},
      {u"count(*)", ExprText, R"(COUNT(*))"},
      {u"(d1 - d2) day", ExprText, R"(("d1" - "d2") DAY)"},
      {u"x like 'a!%' escape '!'", ExprText, R"("x" LIKE 'a!%' ESCAPE '!')"},
      {u"select a from t", QueryText, R"(SELECT ALL "a" FROM "t")"},
      {u"select * from a left join b on a.id=b.id where a.x=1", QueryText,
       R"(SELECT ALL * FROM "a" LEFT OUTER JOIN "b" ON "a"."id" = "b"."id" WHERE "a"."x" = 1)"},
      // The wildcard is written bare wherever it stands, so it never reads back as a column "*".
      {u"select t.*, count(*) from t", QueryText, R"(SELECT ALL "t".*, COUNT(*) FROM "t")"},
  };
  for (const auto& C : Cases) {
    // The tree is a temporary that lives until the end of the whole expression, so the raw pointer
    // is valid while Build runs. Build returns a separate string, and nothing refers to the tree
    // afterwards.
    EXPECT_EQ(Utf8(Build(Parse(C.Text, C.Entry, WideOptions).get(), C.Entry)), C.Expected) << Utf8(C.Text);
  }
}

}  // namespace
}  // namespace kvr
