// Statement validation: INSERT, UPDATE and DELETE, the literal options of definition and
// administration statements, and the statement table's empty slots.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/sql/validate_stmt_fixture.h"

namespace kvr {
namespace {

using test::CompileResult;
using test::TEntry;
using test::TStatementExpr;

// Text is a whole statement, so the column in Expected counts from its first character, starting
// at one. Expected has to match the result exactly, either "ok" or the error with its position.
struct TCase {
  std::u16string Text;
  std::string Expected;
};

// Each text is compiled by an expression of its own, so the order of the cases does not matter and
// a failing one does not stop the rest. The statement text goes into the failure message, because
// the compared strings alone may not tell which case it was.
void ExpectResults(std::initializer_list<TCase> Cases, TEntry Entry = TEntry::Statement) {
  for (const TCase& Case : Cases)
    EXPECT_EQ(CompileResult(Case.Text, Entry), Case.Expected) << Utf16ToUtf8(Case.Text);
}

// The text begins with a space so that the offending expression can be put in front of it. It is a
// plain character pointer, so the cases wrap their own literal in std::string before adding it;
// two pointers cannot be added.
constexpr const char* InsertCount =
    " found, the number of INSERT values does not match the number of columns";

// Values are matched by position to the named columns, or to the table's own columns when none are
// named, so (b, a) takes 'x' first and 1 second. The count is checked for each row, and the error
// quotes the whole row but points at its first value, not at the parenthesis. In INSERT INTO u
// VALUES (1) the parenthesis is character 22 and the error is reported at 23.
TEST(ValidateDml, InsertValuesMatchTheColumns) {
  const std::string Integer =
      "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval "
      "Day, "
      "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found ";
  ExpectResults({
      {u"INSERT INTO u VALUES (1, 'x')", "ok"},
      {u"INSERT INTO u (b, a) VALUES ('x', 1), (NULL, 2)", "ok"},
      {u"INSERT INTO u VALUES (1)", std::string("error 1:23 Invalid expression (1)") + InsertCount},
      {u"INSERT INTO u VALUES (1, 'x', 2)",
       std::string("error 1:23 Invalid expression (1, 'x', 2)") + InsertCount},
      // The first row that differs fails, even when a later one would match.
      {u"INSERT INTO u (a, b) VALUES (1), (2, 'x')",
       std::string("error 1:30 Invalid expression (1)") + InsertCount},
      {u"INSERT INTO u (a, b) VALUES (1, 'x'), (2)",
       std::string("error 1:40 Invalid expression (2)") + InsertCount},
      {u"INSERT INTO u VALUES ('x', 1)", "error 1:23 " + Integer + "'x'"},
      {u"INSERT INTO u (a, zz) VALUES (1, 2)", "error 1:19 the column zz does not exist"},
      {u"INSERT INTO nope VALUES (1)", "error 1:13 the table nope does not exist"},
  });
}

// A query's columns are matched by position and not by name: SELECT b, a into (a, b) offers b for
// the integer column a and fails on its type. When the count is wrong, the error points at the
// first selected column, and the expression in the message is empty. The expected text therefore
// has two spaces before "found", one from each of the joined strings.
TEST(ValidateDml, InsertQueryCountsItsVisibleColumns) {
  ExpectResults({
      {u"INSERT INTO u (a, b) SELECT a, b FROM u", "ok"},
      {u"INSERT INTO u SELECT * FROM u", "ok"},
      // ORDER BY b adds a hidden select column, which is no value.
      {u"INSERT INTO u (a) SELECT a FROM u ORDER BY b", "ok"},
      {u"INSERT INTO u (a, b) SELECT a FROM u", std::string("error 1:29 Invalid expression ") + InsertCount},
      {u"INSERT INTO u (a, b) SELECT a, b, a FROM u",
       std::string("error 1:29 Invalid expression ") + InsertCount},
      {u"INSERT INTO u (a, b) SELECT b, a FROM u",
       "error 1:29 Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, "
       "Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but "
       "instead "
       "found \"b\""},
  });
}

TEST(ValidateDml, ParametersOfValuesAreInputOutputAndTyped) {
  // Neither parameter carries a type of its own, so what is checked below can only come from the
  // columns a and b they are stored in.
  TStatementExpr Expr(u"INSERT INTO u (a, b) VALUES (?, ?)");
  ASSERT_EQ(CompileResult(Expr), "ok");
  // The statement is the root's first argument, and the parameters found in it are collected in
  // that statement's first argument, in the order they appear in the text.
  const TKVRExprToken* Params = Expr.Tokens()->ArgumentTokens(0)->ArgumentTokens(0);
  // The count is an ASSERT because the next lines read both entries.
  ASSERT_EQ(Params->NumArguments(), 2);
  const TKVRExprToken* First = Params->ArgumentTokens(0);
  const TKVRExprToken* Second = Params->ArgumentTokens(1);
  EXPECT_EQ(First->TokenOperator(), toINPUTOUTPUT);
  EXPECT_EQ(Second->TokenOperator(), toINPUTOUTPUT);
  // The type comes from the target column a. The same text with the columns swapped would give the
  // two parameters each other's types.
  EXPECT_EQ(test::TypeText(First), "Integer");
  // A parameter takes a character type without a length of its own.
  EXPECT_EQ(test::TypeText(Second), "VarChar");
  // The mode is put back for what is validated next.
  EXPECT_EQ(Expr.Validater.ParamOperator(), toINPUT);

  // Three parameters for two columns fail on the count, so validation leaves by an exception. The
  // mode has to be put back on that path too, not only at the normal end.
  TStatementExpr Failed(u"INSERT INTO u (a, b) VALUES (?, ?, ?)");
  EXPECT_NE(CompileResult(Failed), "ok");
  EXPECT_EQ(Failed.Validater.ParamOperator(), toINPUT);

  // Parameters outside VALUES are plain input parameters.
  TStatementExpr Update(u"UPDATE u SET a = ? WHERE b = ?");
  ASSERT_EQ(CompileResult(Update), "ok");
  const TKVRExprToken* UpdateParams = Update.Tokens()->ArgumentTokens(0)->ArgumentTokens(0);
  ASSERT_EQ(UpdateParams->NumArguments(), 2);
  // This is the counterpart of the INSERT above: a parameter assigned in SET also takes its type
  // from the column, here Integer from a, but stays a plain input.
  EXPECT_EQ(UpdateParams->ArgumentTokens(0)->TokenOperator(), toINPUT);
  EXPECT_EQ(test::TypeText(UpdateParams->ArgumentTokens(0)), "Integer");
}

// A row of targets needs a row of the same size on the right. With (a, b) = 1 the value itself is
// refused at column 23, and with three values the error quotes the whole row but points at its
// first member, column 24. A bare column as the WHERE condition depends on its type: the integer a
// is accepted in the DELETE, while the character column b is refused in the UPDATE as not Boolean.
TEST(ValidateDml, UpdateTargetsAreColumns) {
  ExpectResults({
      {u"UPDATE u SET a = 1, b = 'x'", "ok"},
      {u"UPDATE u SET (a, b) = (1, 'x') WHERE a = 2", "ok"},
      {u"UPDATE u x SET x.a = 1", "ok"},
      {u"UPDATE u SET (a, 1) = (1, 2)", "error 1:18 Expected column name expression but instead found 1"},
      {u"UPDATE u SET (a, b) = (1, 'x', 2)",
       "error 1:24 Invalid expression (1, 'x', 2) found, invalid number of row value members specified"},
      {u"UPDATE u SET (a, b) = 1", "error 1:23 Expected row value but instead found 1"},
      {u"UPDATE u SET b = 1",
       "error 1:18 Expected NULL, Char, GUID, or VarChar expression but instead found 1"},
      {u"UPDATE u SET a = 1 WHERE b", "error 1:26 Expected Boolean expression but instead found \"b\""},
      {u"DELETE FROM u WHERE a = 1 AND b LIKE 'x%'", "ok"},
      {u"DELETE FROM u WHERE zz = 1", "error 1:21 the column zz does not exist"},
      {u"DELETE FROM u WHERE a", "ok"},
  });
}

// The slots are read by number: 6 of the statement holds its tables, with the target first, 7
// holds the conditions left to the statement itself, and 1 of a table holds the conditions read
// with that table. A change to the layout of these slots has to be carried over here.
TEST(ValidateDml, WhereConditionsMoveToTheTargetWithNotPushedIn) {
  // NOT is worked into the condition instead of being kept as an operator. NOT (b = 'x' OR a > 2)
  // becomes b <> 'x' AND a <= 2: the OR turns into AND and each comparison into its opposite.
  TStatementExpr Expr(u"UPDATE u SET a = 1 WHERE NOT (b = 'x' OR a > 2)");
  ASSERT_EQ(CompileResult(Expr), "ok");
  const TKVRExprToken* Query = Expr.Tokens()->ArgumentTokens(0);
  const TKVRExprToken* Target = Query->ArgumentTokens(6)->ArgumentTokens(0);
  const TKVRExprToken* Conditions = Target->ArgumentTokens(1);
  // The condition concerns the target alone, so it is read while the target's rows are.
  EXPECT_EQ(Query->ArgumentTokens(7)->NumArguments(), 0);
  // One entry is expected although the condition has two parts, because the AND stays together as
  // a single condition with a left and a right side.
  ASSERT_EQ(Conditions->NumArguments(), 1);
  const TKVRExprToken* Condition = Conditions->ArgumentTokens(0);
  EXPECT_EQ(Condition->TokenOperator(), toAND);
  // The sides keep their order, so the left one is the negated b = 'x' and the right one the
  // negated a > 2.
  EXPECT_EQ(Condition->LeftToken()->TokenOperator(), toNE);
  EXPECT_EQ(Condition->RightToken()->TokenOperator(), toLE);

  // A bare Boolean column becomes a comparison with TRUE.
  TStatementExpr Delete(u"DELETE FROM t WHERE c_bool");
  ASSERT_EQ(CompileResult(Delete), "ok");
  const TKVRExprToken* DeleteTarget =
      Delete.Tokens()->ArgumentTokens(0)->ArgumentTokens(6)->ArgumentTokens(0);
  ASSERT_EQ(DeleteTarget->ArgumentTokens(1)->NumArguments(), 1);
  // The operator shows the rewrite: the stored condition is c_bool = TRUE and no longer a plain
  // column reference.
  EXPECT_EQ(DeleteTarget->ArgumentTokens(1)->ArgumentTokens(0)->TokenOperator(), toEQ);
}

// The cases pin both sides of the limit: 10000 passes and 9999 fails. The code has to be a literal
// constant, so (1 + 10000) is refused although its sum would be high enough, and the error points
// inside the parenthesis, at column 48 instead of 47. The same rule is tried on NOT NULL, on table
// and column constraints, and on the ADD and ALTER forms of ALTER TABLE, so that a path which
// skips the check shows up.
TEST(ValidateDefinitions, ErrorCodesAreUserCodes) {
  const std::string Code =
      " found, an invalid error code was specified, the error code must be greater than or equal to 10000";
  ExpectResults({
      {u"CREATE TABLE x (c INTEGER NOT NULL ERROR CODE 10000 MESSAGE 'm')", "ok"},
      {u"CREATE TABLE x (c INTEGER NOT NULL ERROR CODE 9999 MESSAGE 'm')",
       "error 1:47 Invalid expression 9999" + Code},
      {u"CREATE TABLE x (c INTEGER NOT NULL ERROR CODE (1 + 10000) MESSAGE 'm')",
       "error 1:48 Expected constant value expression but instead found (1 + 10000)"},
      {u"CREATE TABLE x (c INTEGER NOT NULL ERROR CODE 10000 MESSAGE 5)",
       "error 1:61 Expected Char, GUID, or VarChar expression but instead found 5"},
      {u"CREATE TABLE x (c INTEGER NOT NULL ERROR CODE 'a' MESSAGE 'm')",
       "error 1:47 Expected SmallInt, Integer, or BigInt expression but instead found 'a'"},
      {u"CREATE TABLE x (c INTEGER, CONSTRAINT k CHECK (c > 0) ERROR CODE 9999 MESSAGE 'm')",
       "error 1:66 Invalid expression 9999" + Code},
      {u"CREATE TABLE x (c INTEGER, CHECK (c > 0) ERROR CODE 10000 MESSAGE 'm' DESCRIPTION 1)",
       "error 1:83 Expected Char, GUID, or VarChar expression but instead found 1"},
      // A constraint written with its column follows the same rule.
      {u"CREATE TABLE x (c INTEGER CHECK (c > 0) ERROR CODE 0 MESSAGE 'm')",
       "error 1:52 Invalid expression 0" + Code},
      {u"ALTER TABLE x ADD CONSTRAINT k UNIQUE (c) ERROR CODE 5 MESSAGE 'm'",
       "error 1:54 Invalid expression 5" + Code},
      {u"ALTER TABLE x ALTER CONSTRAINT k AS UNIQUE (c) ERROR CODE 5 MESSAGE 'm'",
       "error 1:59 Invalid expression 5" + Code},
      {u"ALTER TABLE x ALTER c AS INTEGER NOT NULL ERROR CODE 20 MESSAGE 'm'",
       "error 1:54 Invalid expression 20" + Code},
  });
}

// Some errors point at another place than the faulty clause: an identity on a VARCHAR column is
// reported at the column's name, column 17, because it is the column's type that does not fit.
// Number kinds differ by option: VERSION takes 1.5, while COMPRESSION, buffer sizes, positions and
// RESTART WITH need whole numbers. In ALTER TABLE the names d, e, f and k pass although nothing in
// the text defines them.
TEST(ValidateDefinitions, ColumnsAndTableOptions) {
  ExpectResults({
      {u"CREATE TABLE x (c INTEGER COMPRESSION 6 GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 2) "
       u"DESCRIPTION 'c', d VARCHAR(20) COLLATE DEU, LIKE u INCLUDING INDEXES) DESCRIPTION 'x' VERSION 1.5 "
       u"INDEX PAGE SIZE 1024 MAX ROW BUFFER SIZE 32768 ATTRIBUTES 'a'",
       "ok"},
      {u"CREATE TABLE x (c VARCHAR(0))",
       "error 1:27 Invalid expression 0 found, an invalid length was specified"},
      {u"CREATE TABLE x (c VARCHAR(10) COLLATE XYZ)", "error 1:39 the collation does not exist"},
      {u"CREATE TABLE x (c VARCHAR(10) GENERATED ALWAYS AS IDENTITY)",
       "error 1:17 Expected SmallInt, Integer, or BigInt expression but instead found \"c\""},
      {u"CREATE TABLE x (c BIGINT GENERATED BY DEFAULT AS IDENTITY (START WITH 'a'))",
       "error 1:71 Expected SmallInt, Integer, or BigInt expression but instead found 'a'"},
      {u"CREATE TABLE x (c INTEGER COMPRESSION 1.5)",
       "error 1:39 Expected SmallInt, Integer, or BigInt expression but instead found 1.5"},
      {u"CREATE TABLE x (c INTEGER) DESCRIPTION 5",
       "error 1:40 Expected Char, GUID, or VarChar expression but instead found 5"},
      {u"CREATE TABLE x (c INTEGER) VERSION 'v'",
       "error 1:36 Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found 'v'"},
      {u"CREATE TABLE x (c INTEGER) MAX BLOB BUFFER SIZE 1.5",
       "error 1:49 Expected SmallInt, Integer, or BigInt expression but instead found 1.5"},
      {u"ALTER TABLE x ADD COLUMN c INTEGER AT 2, ALTER d MOVE TO 1, ALTER e DESCRIPTION 'e', DROP f", "ok"},
      {u"ALTER TABLE x ADD COLUMN c INTEGER AT 'x'",
       "error 1:39 Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
      {u"ALTER TABLE x ALTER d MOVE TO 'x'",
       "error 1:31 Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
      {u"ALTER TABLE x ALTER d RESTART WITH 1.5",
       "error 1:36 Expected SmallInt, Integer, or BigInt expression but instead found 1.5"},
      {u"ALTER TABLE x ALTER CONSTRAINT k DESCRIPTION 2",
       "error 1:46 Expected Char, GUID, or VarChar expression but instead found 2"},
      // Defaults, renames and drops are the executor's business.
      {u"ALTER TABLE x ALTER d SET 'x', RENAME e TO g, DROP CONSTRAINT k", "ok"},
      // A query copied into a new table is validated as a query and nothing else.
      {u"CREATE TABLE x AS SELECT a, b FROM u WITH DATA", "ok"},
      {u"CREATE TABLE x AS SELECT zz FROM u WITH NO DATA", "error 1:26 the column zz does not exist"},
  });
}

// Options are checked for being constant and for their kind. A name fails as not constant and is
// quoted in double quotes in the message, while a literal of the wrong kind is printed as it was
// written. For job dates the DATE prefix matters: the plain string '2026-12-31' is no date, and
// DATE '2026-02-30' is refused as well, because that day does not exist. A view's query is
// validated along with its options, so the unknown column zz fails the whole statement.
TEST(ValidateDefinitions, ObjectOptionsAreConstantsOfTheirKind) {
  const std::string String = "Expected Char, GUID, or VarChar expression but instead found ";
  const std::string Integer = "Expected SmallInt, Integer, or BigInt expression but instead found ";
  // Most failing texts carry a single fault, so that the error does not depend on the order in
  // which options are checked. Keep to that when adding a case.
  ExpectResults({
      {u"CREATE DATABASE d PATH '/data' DESCRIPTION 'd' ATTRIBUTES 'a'", "ok"},
      {u"CREATE DATABASE d PATH 5", "error 1:24 " + String + "5"},
      {u"ALTER DATABASE d IN MEMORY DESCRIPTION x",
       "error 1:40 Expected constant value expression but instead found \"x\""},
      {u"CREATE USER n PASSWORD 'p' DESCRIPTION 'd'", "ok"},
      {u"CREATE USER n PASSWORD 12", "error 1:24 " + String + "12"},
      {u"CREATE ROLE r ATTRIBUTES 1", "error 1:26 " + String + "1"},
      {u"CREATE MODULE m PATH 'lib.so' DESCRIPTION 3", "error 1:43 " + String + "3"},
      {u"CREATE TEXT FILTER f TYPE 1 MODULE m", "error 1:27 " + String + "1"},
      {u"ALTER TEXT FILTER f DESCRIPTION 'd'", "ok"},
      {u"CREATE WORD GENERATOR g MODULE m DESCRIPTION 1", "error 1:46 " + String + "1"},
      {u"CREATE MIGRATOR g MODULE m DESCRIPTION 'd'", "ok"},
      {u"CREATE INDEX i ON u (a DESC) DESCRIPTION 1", "error 1:42 " + String + "1"},
      {u"CREATE TEXT INDEX i ON u (b) INDEXED WORD LENGTH 'x'", "error 1:50 " + Integer + "'x'"},
      {u"CREATE VIEW v AS SELECT a FROM u DESCRIPTION 'v' VERSION 2 ATTRIBUTES 'a'", "ok"},
      {u"CREATE VIEW v AS SELECT zz FROM u", "error 1:25 the column zz does not exist"},
      {u"CREATE VIEW v AS SELECT a FROM u VERSION 'x'",
       "error 1:42 Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found 'x'"},
      {u"CREATE STORE s AS LOCAL PATH '/s' DESCRIPTION 'd'", "ok"},
      {u"CREATE STORE s AS LOCAL PATH 5", "error 1:30 " + String + "5"},
      // PORT, COMPRESSION, TIMEOUT and PING are not refused here, even as expressions.
      {u"CREATE STORE s AS REMOTE HOST 'h' PORT (1 + 1) USER usr PASSWORD 'p' STORE r COMPRESSION 'x'", "ok"},
      {u"CREATE STORE s AS REMOTE ADDRESS 'a' SERVICE 's' USER usr PASSWORD 1 STORE r",
       "error 1:68 " + String + "1"},
      {u"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER usr PASSWORD 'p' STORE r ENCRYPTED WITH PASSWORD 2",
       "error 1:96 " + String + "2"},
      {u"CREATE JOB j RUN AS usr FROM DATE '2026-01-01' TO DATE '2026-12-31' EVERY 15 MINUTES "
       u"BETWEEN TIME '08:00:00' AND TIME '17:00:00' CATEGORY 'c' BEGIN END VERSION 1",
       "ok"},
      {u"CREATE JOB j RUN AS usr FROM DATE '2026-01-01' TO '2026-12-31' ONCE "
       u"BETWEEN TIME '08:00:00' AND TIME '17:00:00' BEGIN END",
       "error 1:51 Expected Date expression but instead found '2026-12-31'"},
      {u"CREATE JOB j RUN AS usr FROM DATE '2026-02-30' TO DATE '2026-12-31' ONCE "
       u"BETWEEN TIME '08:00:00' AND TIME '17:00:00' BEGIN END",
       "error 1:30 Expected Date expression but instead found DATE '2026-02-30'"},
      {u"CREATE JOB j RUN AS usr FROM DATE '2026-01-01' TO DATE '2026-12-31' MONTHLY ON DAY 1.5 OF Jan "
       u"BETWEEN TIME '08:00:00' AND TIME '17:00:00' BEGIN END",
       "error 1:84 " + Integer + "1.5"},
      {u"CREATE JOB j RUN AS usr FROM DATE '2026-01-01' TO DATE '2026-12-31' DAILY "
       u"BETWEEN TIME '08:00:00' AND 17 BEGIN END",
       "error 1:103 Expected Time expression but instead found 17"},
  });
}

// An option of MIGRATE may be a constant of either kind, 'x' or 2, but not a name such as a. The
// statement termination character has a rule beyond its type: an empty string is a valid character
// constant and is still refused, with a message of its own. Session numbers have to be whole, so
// both 'x' and 2.5 fail.
TEST(ValidateAdministration, OptionsAreConstantsOfTheirKind) {
  const std::string Integer = "Expected SmallInt, Integer, or BigInt expression but instead found ";
  ExpectResults({
      {u"BACKUP DATABASE d AS b TO STORE s DESCRIPTION 'x' COMPRESSION 6", "ok"},
      {u"BACKUP DATABASE d AS b TO STORE s COMPRESSION 'x'", "error 1:47 " + Integer + "'x'"},
      {u"SAVE UPDATES FOR DATABASE d AS n TO STORE s DESCRIPTION 1",
       "error 1:57 Expected Char, GUID, or VarChar expression but instead found 1"},
      {u"COMPARE DATABASE a TO b STATEMENT TERM CHAR '!'", "ok"},
      {u"COMPARE DATABASE a TO b STATEMENT TERM CHAR ''",
       "error 1:45 Invalid expression '' found, the statement termination character cannot be empty"},
      {u"MIGRATE DATABASE FROM m USING p = 'x', q = 2 WITH DATA", "ok"},
      {u"MIGRATE DATABASE FROM m USING p = a",
       "error 1:35 Expected constant value expression but instead found \"a\""},
      {u"ENABLE STATEMENT LOGGING MINIMUM EXECUTION 2 MAXIMUM LOGGED 100", "ok"},
      {u"ENABLE STATEMENT LOGGING MAXIMUM LOGGED 1.5", "error 1:41 " + Integer + "1.5"},
      {u"RESET SERVER SESSION STATISTICS 'x'", "error 1:33 " + Integer + "'x'"},
      {u"RESET SESSION STATISTICS 4", "ok"},
      {u"RESET JOB j", "ok"},
      {u"DISCONNECT SERVER SESSION 'x'", "error 1:27 " + Integer + "'x'"},
      {u"REMOVE SERVER SESSION 2.5", "error 1:23 " + Integer + "2.5"},
  });
}

// The quote, delimiter and decimal characters must not be empty, and each has its own message. The
// rule is tried on IMPORT as well as EXPORT. MAX ROWS is looser than other number options, as it
// takes a constant or a unary operator: -1 passes, while (1 + 2) fails and is reported inside the
// parenthesis, at column 42. That is why its message names both forms where others name only a
// constant value.
TEST(ValidateAdministration, ImportAndExportFormats) {
  ExpectResults({
      {u"EXPORT TABLE u TO f IN STORE s DELIMITER CHAR ';' QUOTE CHAR '\"' DATE FORMAT 'yyyy-mm-dd' "
       u"TIME FORMAT 'hh:nn' AM LITERAL 'am' PM LITERAL 'pm' DECIMAL CHAR ',' "
       u"BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 'n' INCLUDE HEADERS MAX ROWS 10",
       "ok"},
      {u"EXPORT TABLE u TO f IN STORE s QUOTE CHAR ''",
       "error 1:43 Invalid expression '' found, the quote character cannot be empty"},
      {u"IMPORT TABLE u FROM f IN STORE s DELIMITER CHAR ''",
       "error 1:49 Invalid expression '' found, the delimiter character cannot be empty"},
      {u"IMPORT TABLE u FROM f IN STORE s DECIMAL CHAR ''",
       "error 1:47 Invalid expression '' found, the decimal character cannot be empty"},
      {u"EXPORT TABLE u TO f IN STORE s QUOTE CHAR 1",
       "error 1:43 Expected Char, GUID, or VarChar expression but instead found 1"},
      {u"EXPORT TABLE u TO f IN STORE s TIME FORMAT 'hh' AM LITERAL 1 PM LITERAL 'p'",
       "error 1:60 Expected Char, GUID, or VarChar expression but instead found 1"},
      {u"EXPORT TABLE u TO f IN STORE s BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 0",
       "error 1:71 Expected Char, GUID, or VarChar expression but instead found 0"},
      {u"EXPORT TABLE u TO f IN STORE s MAX ROWS -1", "ok"},
      {u"EXPORT TABLE u TO f IN STORE s MAX ROWS 'x'",
       "error 1:41 Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
      {u"EXPORT TABLE u TO f IN STORE s MAX ROWS (1 + 2)",
       "error 1:42 Expected constant value or unary operator expression but instead found (1 + 2)"},
  });
}

// These statements compile without their names being looked up. DROP TABLE nope passes, whereas
// INSERT INTO nope fails with the table reported as missing. An "ok" here therefore says nothing
// about whether the object exists.
TEST(ValidateStatements, StatementsWithoutChecksPass) {
  ExpectResults({
      {u"SET BACKUPS STORE TO s", "ok"},
      {u"DROP TABLE nope", "ok"},
      {u"GRANT SELECT ON TABLE u TO usr", "ok"},
      {u"RESTORE DATABASE d FROM b IN STORE s", "ok"},
      {u"DELETE FILE f FROM STORE s", "ok"},
      {u"RENAME TABLE u TO w", "ok"},
      {u"ENABLE TRIGGERS ON u", "ok"},
      {u"OPTIMIZE TABLE u", "ok"},
  });
}

}  // namespace
}  // namespace kvr
