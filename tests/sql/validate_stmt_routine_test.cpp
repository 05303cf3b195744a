// Routine validation: parameters and declarations named twice, result cursors, CALL, RETURN against a
// function's result, dynamic SQL and cursor statements; and the release walk that closes every
// database validation opened, after a validation that finished and after one that failed.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/sql/validate_stmt_fixture.h"

namespace kvr {
namespace {

using test::CompileResult;
using test::TEntry;
using test::TStatementExpr;

// Text holds only a body when it goes through ExpectBodies, but a whole function in
// ReturnGivesTheFunctionsResult. Expected is compared as an exact string, either "ok" or "error
// L:C message", so a change in the wording or position of an error breaks the case.
struct TCase {
  std::u16string Text;
  std::string Expected;
};

// Each body is wrapped as PROCEDURE q(x INTEGER, OUT y INTEGER) BEGIN <body> END.
void ExpectBodies(std::initializer_list<TCase> Cases) {
  // Each body gets a TStatementExpr of its own inside CompileResult, so names and counters from
  // one case cannot reach the next. The bare body is streamed into the failure message, since the
  // wrapped text starts the same way for all cases.
  for (const TCase& Case : Cases) {
    // x is an input parameter and y an output parameter, and the bodies rely on both: they
    // redeclare them, read them and assign to them. The text before the body is 44 characters
    // long, which is where BodyColumn gets its 45, so changing this header means changing that
    // constant too.
    const std::u16string Text = u"PROCEDURE q(x INTEGER, OUT y INTEGER) BEGIN " + Case.Text + u" END";
    EXPECT_EQ(CompileResult(Text, TEntry::Procedure), Case.Expected) << Utf16ToUtf8(Case.Text);
  }
}

// Where the body starts in the wrapped text: errors in the bodies are reported from column 45 on.
constexpr int32_t BodyColumn = 45;

// BodyOffset counts characters from zero at the start of the body, while reported columns start at
// one. In the first case of NamesDeclaredTwice the second V has offset 30, giving 45 + 30 = 75 and
// so "error 1:75". The line is fixed at 1 because the wrapped texts contain no line breaks.
std::string At(int32_t BodyOffset, const std::string& Message) {
  return "error 1:" + std::to_string(BodyColumn + BodyOffset) + " " + Message;
}

// Names are compared without regard to case, and the error lands on the later of the two
// declarations. The outermost block shares its names with the parameters, so declaring x or y
// there is refused. A cursor's FOR name declares that statement as well: after DECLARE c CURSOR
// FOR s, both a STATEMENT named s and a second cursor FOR s are duplicates, and the order of the
// two declarations does not matter.
TEST(ValidateRoutines, NamesDeclaredTwice) {
  ExpectBodies({
      {u"DECLARE v INTEGER; DECLARE w, V VARCHAR(2);",
       At(30, "Invalid expression V found, duplicate variable declaration V found")},
      {u"DECLARE x INTEGER;", At(8, "Invalid expression x found, duplicate variable declaration x found")},
      {u"DECLARE y INTEGER ARRAY [3];",
       At(8, "Invalid expression y [0] found, duplicate variable declaration y found")},
      // Sibling blocks and nested blocks each have their own names.
      {u"BEGIN DECLARE v INTEGER; END; BEGIN DECLARE v INTEGER; END;", "ok"},
      {u"DECLARE v INTEGER; BEGIN DECLARE v VARCHAR(2); END;", "ok"},
      {u"DECLARE c CURSOR FOR s; DECLARE C CURSOR FOR t;",
       At(32, "Invalid expression C found, duplicate cursor declaration C found")},
      {u"DECLARE c CURSOR FOR s; DECLARE s STATEMENT;",
       At(32, "Invalid expression s found, duplicate statement declaration s found")},
      {u"DECLARE s, t, S STATEMENT;",
       At(14, "Invalid expression S found, duplicate statement declaration S found")},
      {u"DECLARE s STATEMENT; DECLARE c CURSOR FOR S;",
       At(42, "Invalid expression S found, duplicate statement declaration S found")},
      {u"DECLARE c CURSOR FOR s; DECLARE d CURSOR FOR s;",
       At(45, "Invalid expression s found, duplicate statement declaration s found")},
      // In one block the block's rule refuses the second result cursor; in another block the routine's.
      {u"DECLARE c CURSOR WITH RETURN FOR s; DECLARE d CURSOR WITH RETURN FOR t;",
       At(44, "Invalid expression d found, duplicate result cursor declaration d found")},
      {u"DECLARE c CURSOR WITH RETURN FOR s; BEGIN DECLARE d CURSOR WITH RETURN FOR t; END;",
       At(50, "Invalid expression d found, duplicate result cursor declaration d found")},
      {u"DECLARE c CURSOR WITH RETURN FOR s; DECLARE d CURSOR FOR t;", "ok"},
  });
  // These texts bypass the wrapper, so their columns are absolute: the second parameter follows 23
  // characters and is reported at column 24. The type plays no part, as X is refused although it
  // is a VARCHAR and x an INTEGER.
  EXPECT_EQ(CompileResult(u"PROCEDURE q(x INTEGER, X VARCHAR(4)) BEGIN END", TEntry::Procedure),
            "error 1:24 Invalid expression X found, duplicate variable declaration X found");
  // An external routine has no body, but its parameters are still checked.
  EXPECT_EQ(CompileResult(u"PROCEDURE q(a INTEGER, a INTEGER) EXTERNAL NAME m", TEntry::Procedure),
            "error 1:24 Invalid expression a found, duplicate variable declaration a found");
}

// An array size has to be a constant of an integer type, so 2.5 fails on its type and the
// parameter x fails for not being constant. A default is looser: it may be an expression over
// parameters and earlier variables, but its type must still suit the declared one. With several
// names in one DECLARE, as in v, w, the type and default serve them together.
TEST(ValidateRoutines, DeclaredTypesAndDefaults) {
  ExpectBodies({
      {u"DECLARE v, w INTEGER DEFAULT 5; DECLARE a VARCHAR(3) ARRAY [4] DEFAULT 'a';", "ok"},
      {u"DECLARE v INTEGER DEFAULT 'x';",
       At(26,
          "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval "
          "Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
          "found 'x'")},
      {u"DECLARE a INTEGER ARRAY [2.5];",
       At(25, "Expected SmallInt, Integer, or BigInt expression but instead found 2.5")},
      {u"DECLARE a INTEGER ARRAY [x];", At(25, "Expected constant value expression but instead found \"x\"")},
      {u"DECLARE v VARCHAR(0);", At(18, "Invalid expression 0 found, an invalid length was specified")},
      // A default may use a name declared before it.
      {u"DECLARE v INTEGER DEFAULT 1; DECLARE w INTEGER DEFAULT v + x;", "ok"},
  });
}

// Validation fills the routine's ResultStatement slot when a cursor is declared WITH RETURN, and
// leaves it null otherwise. Code that reads the slot therefore has to expect null.
TEST(ValidateRoutines, ResultCursorNamesTheRoutinesResultStatement) {
  TStatementExpr Expr(u"PROCEDURE q() BEGIN DECLARE c CURSOR WITH RETURN FOR s; END", TEntry::Procedure);
  ASSERT_EQ(CompileResult(Expr), "ok");
  // The slot is read only after the compile succeeded, and the null check below is an ASSERT
  // because the lines after it dereference the pointer.
  const TKVRExprToken* Result = Expr.Tokens()->ArgumentTokens(rarg::ResultStatement);
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(Result->TokenType(), ttSTATEMENTREF);
  EXPECT_EQ(Utf16ToUtf8(Result->Name()), "s");
  // The path runs from the routine's body to its declarations and then takes the first entry three
  // times to reach the cursor. It holds only while the cursor is the first thing declared.
  const TKVRExprToken* Cursor = Expr.Tokens()
                                    ->ArgumentTokens(rarg::Body)
                                    ->ArgumentTokens(barg::Declarations)
                                    ->ArgumentTokens(0)
                                    ->ArgumentTokens(0)
                                    ->ArgumentTokens(0);
  // This compares pointers, not names: the result reference has to point at the very token that
  // stands in the cursor's declaration, not at another token that is also called s.
  EXPECT_EQ(Result->SourceToken(), Cursor->ArgumentTokens(barg::CursorStatement));

  TStatementExpr Plain(u"PROCEDURE q() BEGIN DECLARE c CURSOR FOR s; END", TEntry::Procedure);
  ASSERT_EQ(CompileResult(Plain), "ok");
  EXPECT_EQ(Plain.Tokens()->ArgumentTokens(rarg::ResultStatement), nullptr);
}

// Arguments are matched to parameters by position. The fixture's p has two, so FindRoutineParam
// returns null at index 2 and the third argument is reported as one too many. Passing fewer is
// accepted, as CALL p(x) shows. A call to the routine being compiled is recognised whatever the
// case of its name, so Q finds q and is checked against x and y. If it went to the catalog
// instead, ResolveSymbol would raise that q does not exist.
TEST(ValidateRoutines, CallArgumentsMatchTheParameters) {
  const std::string Invalid = " found, invalid number of parameters specified";
  ExpectBodies({
      {u"CALL p(1, 'x');", "ok"},
      {u"CALL p(x);", "ok"},
      {u"CALL p(1, 'x', 3);", At(15, "Invalid expression 3" + Invalid)},
      {u"CALL p('x');",
       At(7,
          "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval "
          "Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
          "found 'x'")},
      {u"CALL nope(1);", At(5, "the procedure nope does not exist")},
      // The routine calling itself is not looked for in the catalog: its own parameters count.
      {u"CALL Q(1, y);", "ok"},
      {u"CALL q(1, 2, 3);", At(13, "Invalid expression 3" + Invalid)},
      {u"CALL q('x');",
       At(7,
          "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval "
          "Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
          "found 'x'")},
  });
  // Even before the procedure exists, as a CREATE statement names it.
  EXPECT_EQ(CompileResult(u"CREATE PROCEDURE r(x INTEGER) BEGIN CALL r(1, 2); END"),
            "error 1:47 Invalid expression 2" + Invalid);

  // ProcedureFound is called for the self call too, although q is absent from the catalog. The
  // vector comparison also fixes the order, which is that of the calls in the body.
  TStatementExpr Expr(u"PROCEDURE q() BEGIN CALL p(1, 'x'); CALL q(); END", TEntry::Procedure);
  ASSERT_EQ(CompileResult(Expr), "ok");
  EXPECT_EQ(Expr.ProceduresFound, (std::vector<std::u16string>{u"p", u"q"}));
}

// The value of each RETURN is checked against the type after RETURNS, wherever in the body it
// stands. That type is checked as well: VARCHAR(0) is reported at its length, column 39, and not
// at the RETURN.
TEST(ValidateRoutines, ReturnGivesTheFunctionsResult) {
  const std::string Integer =
      "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval "
      "Day, "
      "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found 'x'";
  // Text is a complete function here, so the columns are absolute. In the second case 51
  // characters stand before 'x', which gives column 52.
  const TCase Cases[] = {
      {u"FUNCTION g(x INTEGER) RETURNS INTEGER BEGIN RETURN x + 1; END", "ok"},
      {u"FUNCTION g(x INTEGER) RETURNS INTEGER BEGIN RETURN 'x'; END", "error 1:52 " + Integer},
      // A RETURN in a branch gives the result as much as the last one.
      {u"FUNCTION g(x INTEGER) RETURNS INTEGER BEGIN IF x > 0 THEN RETURN 'x'; END IF; RETURN 1; END",
       "error 1:66 " + Integer},
      {u"FUNCTION g(x INTEGER) RETURNS VARCHAR(0) BEGIN RETURN 'x'; END",
       "error 1:39 Invalid expression 0 found, an invalid length was specified"},
      {u"FUNCTION g(x INTEGER) RETURNS INTEGER EXTERNAL NAME m", "ok"},
  };
  // These cases need the Function entry, as ExpectBodies would wrap them in a procedure and parse
  // them as one.
  for (const TCase& Case : Cases)
    EXPECT_EQ(CompileResult(Case.Text, TEntry::Function), Case.Expected) << Utf16ToUtf8(Case.Text);
}

TEST(ValidateRoutines, DynamicSqlAndCursors) {
  const std::string String = "Expected Char, GUID, or VarChar expression but instead found ";
  // The cases need a cursor c, its statement s and an integer variable v, while the names nope,
  // zz, d and t are left undeclared for the failures. AtBody adds the length of this text, 43, to
  // an offset, so the two have to change together. For PREPARE nope the offset 8 becomes 45 + 43 +
  // 8, column 96.
  const std::u16string Head = u"DECLARE c CURSOR FOR s; DECLARE v INTEGER; ";
  const auto H = [&Head](std::u16string_view Body) { return Head + std::u16string(Body); };
  // Offsets below count from the end of Head (43 characters).
  const auto AtBody = [](int32_t Offset, const std::string& Message) { return At(43 + Offset, Message); };
  // The columns of a dynamic cursor are named by strings, because its query is not known at
  // compile time; that is why 'a' passes in FETCH, INSERT and UPDATE where 1 is refused. Counts
  // are compared only when names are given: FETCH FROM c ('a', 'b') INTO v fails at 'b', the first
  // name without a target, while INSERT INTO c VALUES (1, 2) passes. A FETCH target has to be
  // assignable, so the output parameter y is accepted and the input parameter x is not.
  ExpectBodies({
      {H(u"PREPARE s FROM 'SELECT * FROM u'; OPEN c USING v, 1; FETCH ABSOLUTE 1 FROM c INTO v; "
         u"FETCH FROM c ('a') INTO y; REFRESH c; CLOSE c; EXECUTE s USING v; UNPREPARE s; "
         u"EXECUTE IMMEDIATE 'DELETE FROM u' USING v; INSERT INTO c ('a', 'b') VALUES (1, v); "
         u"INSERT INTO c VALUES (1, 2); UPDATE c SET 'a' = v + 1; DELETE FROM c;"),
       "ok"},
      {H(u"PREPARE nope FROM 'x';"),
       AtBody(8, "Invalid expression nope found, the referenced statement does not exist")},
      {H(u"PREPARE s FROM 5;"), AtBody(15, String + "5")},
      {H(u"EXECUTE IMMEDIATE v;"), AtBody(18, String + "v")},
      {H(u"OPEN nope;"), AtBody(5, "Invalid expression nope found, the referenced cursor does not exist")},
      {H(u"OPEN c USING zz;"), AtBody(13,
                                      "Expected array variable name, array variable element name, or "
                                      "variable name expression but instead found \"zz\"")},
      {H(u"FETCH RELATIVE 'x' FROM c INTO v;"),
       AtBody(15, "Expected SmallInt, Integer, or BigInt expression but instead found 'x'")},
      {H(u"FETCH FROM c ('a', 'b') INTO v;"),
       AtBody(
           19,
           "Invalid expression 'b' found, the number of FETCH target variables does not match the number of "
           "columns")},
      {H(u"FETCH FROM c (1) INTO v;"), AtBody(14, String + "1")},
      {H(u"FETCH FROM c INTO v, 5;"),
       AtBody(21,
              "Expected parameter name, array variable name, array variable element name, variable name, or "
              "column name expression but instead found 5")},
      {H(u"FETCH FROM c INTO x;"),
       AtBody(18, "Invalid expression x found, a value cannot be assigned to an INPUT parameter")},
      {H(u"INSERT INTO c ('a', 'b') VALUES (1);"),
       AtBody(
           20,
           "Invalid expression 'b' found, the number of INSERT values does not match the number of columns")},
      {H(u"UPDATE c SET 1 = 1;"), AtBody(13, String + "1")},
      {H(u"DELETE FROM nope;"),
       AtBody(12, "Invalid expression nope found, the referenced cursor does not exist")},
      // Cursors and statements named in functions resolve as in statements.
      {H(u"SET v = ROWCOUNT(c) + ROWSAFFECTED(s);"), "ok"},
      {H(u"SET v = ROWCOUNT(d);"),
       AtBody(17, "Invalid expression d found, the referenced cursor does not exist")},
      {H(u"SET v = ROWSAFFECTED(t);"),
       AtBody(21, "Invalid expression t found, the referenced statement does not exist")},
  });
}

// ---- Release ----

struct TReleaseCase {
  std::u16string Text;
  TEntry Entry;
  // When this is false the text only has to fail. The message is not compared, because these cases
  // are about the counters and not about the wording.
  bool Valid;
};

// Every text names tables and routines that the fixture treats as lying in another database.
TEST(ValidateRelease, EveryOpenedDatabaseIsClosedAfterSuccessAndFailure) {
  // The text is used twice, alone and with VERSION 'x' appended. A version has to be a number, so
  // the second use fails on its last clause, with the body's USE and CALL standing before it.
  const std::u16string Job =
      u"CREATE JOB j RUN AS usr FROM DATE '2026-01-01' TO DATE '2026-12-31' ONCE "
      u"BETWEEN TIME '08:00:00' AND TIME '17:00:00' BEGIN USE other; CALL p(1, 'x'); END";
  // The text stops before its final END so that a case can close it as it is or add one more
  // statement first. The added CALL p(v, 'x', 1) has one argument too many and fails behind the
  // declaration, the assignment and the IF.
  const std::u16string Procedure =
      u"CREATE PROCEDURE q(x INTEGER) BEGIN DECLARE v INTEGER DEFAULT (SELECT MAX(a) FROM other.u); "
      u"SET v = (SELECT MIN(a) FROM other.u); IF EXISTS (SELECT * FROM other.u) THEN CALL p(v, 'x'); END "
      u"IF; ";
  // Many entries come in pairs, a text that compiles and a near copy with one fault. The fault has
  // to come after at least one name that opens a database, or the check that Opens is above zero
  // fails. A new statement kind with its own subtrees deserves such a pair, since a release walk
  // that misses a subtree shows up here as an open without a close.
  const TReleaseCase Cases[] = {
      {u"INSERT INTO other.u (a, b) SELECT a, b FROM other.u WHERE a IN (SELECT a FROM other.u)",
       TEntry::Statement, true},
      {u"INSERT INTO other.u (a, b) SELECT a, b FROM other.u WHERE zz = 1", TEntry::Statement, false},
      {u"INSERT INTO other.u VALUES ((SELECT MAX(a) FROM other.u), 'x')", TEntry::Statement, true},
      {u"INSERT INTO other.u VALUES ((SELECT MAX(a) FROM other.u), 1)", TEntry::Statement, false},
      {u"UPDATE other.u SET a = (SELECT MAX(a) FROM other.u) WHERE b IN (SELECT b FROM other.u)",
       TEntry::Statement, true},
      {u"UPDATE other.u SET a = (SELECT MAX(a) FROM other.u) WHERE zz = 1", TEntry::Statement, false},
      // A SET target is no place for a function, but the call opened its database before it was refused.
      {u"UPDATE other.u SET d(a, b) = NOT (b = 'y' OR a > 2)", TEntry::Statement, false},
      {u"UPDATE other.u SET f(a) = 1", TEntry::Statement, false},
      {u"ENABLE STATEMENT LOGGING MINIMUM EXECUTION f(1)", TEntry::Statement, false},
      {u"EXPORT TABLE u TO f IN STORE s MAX ROWS -f(1)", TEntry::Statement, true},
      {u"DELETE FROM other.u WHERE a = (SELECT MIN(a) FROM other.u)", TEntry::Statement, true},
      {u"DELETE FROM other.u WHERE EXISTS (SELECT * FROM other.u) AND zz = 1", TEntry::Statement, false},
      {u"CREATE VIEW v AS SELECT a FROM other.u WHERE a = f(1)", TEntry::Statement, true},
      {u"CREATE VIEW v AS SELECT a FROM other.u VERSION 'x'", TEntry::Statement, false},
      {u"CREATE TABLE x AS SELECT a FROM other.u WITH DATA", TEntry::Statement, true},
      {u"CREATE TABLE x AS SELECT a FROM other.u, other.u WITH DATA", TEntry::Statement, false},
      {Procedure + u"END", TEntry::Statement, true},
      {Procedure + u"CALL p(v, 'x', 1); END", TEntry::Statement, false},
      {u"CREATE FUNCTION g(x INTEGER) RETURNS INTEGER BEGIN RETURN f((SELECT MAX(a) FROM other.u)); END",
       TEntry::Statement, true},
      {u"CREATE FUNCTION g(x INTEGER) RETURNS INTEGER BEGIN RETURN f((SELECT MAX(a) FROM other.u), 2); END",
       TEntry::Statement, false},
      {u"CREATE TRIGGER g BEFORE INSERT ON u WHEN EXISTS (SELECT * FROM other.u) "
       u"BEGIN DECLARE v INTEGER; SET v = (SELECT MAX(a) FROM other.u); END",
       TEntry::Statement, true},
      {u"CREATE TRIGGER g BEFORE INSERT ON u WHEN EXISTS (SELECT * FROM other.u) "
       u"BEGIN DECLARE v INTEGER; SET v = (SELECT MAX(b) FROM other.u); END",
       TEntry::Statement, false},
      {Job, TEntry::Statement, true},
      {Job + u" VERSION 'x'", TEntry::Statement, false},
      {u"SCRIPT (OUT x INTEGER) BEGIN USE other; SET x = (SELECT MAX(a) FROM other.u); CALL p(x, 'y'); "
       u"CASE (SELECT MIN(a) FROM other.u) WHEN 1 THEN SET x = 2; ELSE LOOP LEAVE; END LOOP; END CASE; END",
       TEntry::Script, true},
      {u"SCRIPT (OUT x INTEGER) BEGIN USE other; SET x = (SELECT MAX(a) FROM other.u); CALL nope(); END",
       TEntry::Script, false},
      {u"PROCEDURE q(x INTEGER) BEGIN DECLARE c CURSOR WITH RETURN FOR s; "
       u"WHILE x > (SELECT MIN(a) FROM other.u) DO CALL p(x, 'x'); END WHILE; END",
       TEntry::Procedure, true},
      {u"PROCEDURE q(x INTEGER) BEGIN WHILE x > (SELECT MIN(a) FROM other.u) DO CALL p(x, 'x'); END WHILE; "
       u"EXECUTE IMMEDIATE 5; END",
       TEntry::Procedure, false},
      {u"FUNCTION g() RETURNS INTEGER BEGIN DECLARE v INTEGER; REPEAT SET v = 1; "
       u"UNTIL f((SELECT MAX(a) FROM other.u)) > 0 END REPEAT; RETURN v; END",
       TEntry::Function, true},
      {u"FUNCTION g() RETURNS INTEGER BEGIN DECLARE v INTEGER; REPEAT SET v = 1; "
       u"UNTIL f((SELECT MAX(a) FROM other.u)) > 0 END REPEAT; RETURN 'x'; END",
       TEntry::Function, false},
  };
  for (const TReleaseCase& Case : Cases) {
    // The checks below compare bare numbers, so without the trace a failure would not say which
    // text it belongs to.
    SCOPED_TRACE(Utf16ToUtf8(Case.Text));
    // A new expression for each case starts the counters at zero.
    TStatementExpr Expr(Case.Text, Case.Entry);
    const std::string Result = CompileResult(Expr);
    // The two outcomes release at different times. A tree that compiled stays open until Release
    // is called, while a failed compile has to undo its work before the exception reaches
    // CompileResult, which only catches it and calls no release.
    if (Case.Valid) {
      ASSERT_EQ(Result, "ok");
      // Validation keeps what it opened until the tree is dropped.
      EXPECT_EQ(Expr.Closes, 0);
      Expr.Release();
    } else {
      ASSERT_NE(Result, "ok");
    }
    // Without this check a case that opened nothing would pass the balance below as 0 - 0.
    EXPECT_GT(Expr.Opens, 0);
    // CloseQualifiedDatabase counts a close only for a token still marked open, so a walk that
    // visits a token twice does not upset the balance. A token opened twice does: it gives two
    // opens and one close, leaving 1.
    EXPECT_EQ(Expr.Opens - Expr.Closes, 0);
    EXPECT_EQ(Expr.UsesBegun, Expr.UsesEnded);
  }
}

TEST(ValidateRelease, OnlyUseSwitchesThatBeganAreEnded) {
  // The CALL fails before validation reaches USE, so the tree holds a USE that never switched
  // anything. A walk that ended each USE it met would leave UsesEnded at 1.
  TStatementExpr Failed(u"SCRIPT BEGIN CALL nope(); USE other; END", TEntry::Script);
  ASSERT_NE(CompileResult(Failed), "ok");
  EXPECT_EQ(Failed.UsesBegun, 0);
  EXPECT_EQ(Failed.UsesEnded, 0);

  // USE without a name counts as a switch of its own, so two are begun here, and none is ended
  // before Release.
  TStatementExpr Twice(u"SCRIPT BEGIN USE other; USE; END", TEntry::Script);
  ASSERT_EQ(CompileResult(Twice), "ok");
  EXPECT_EQ(Twice.UsesBegun, 2);
  EXPECT_EQ(Twice.UsesEnded, 0);
  Twice.Release();
  EXPECT_EQ(Twice.UsesEnded, 2);
  // A second release finds nothing left to end.
  Twice.Release();
  EXPECT_EQ(Twice.UsesEnded, 2);
}

}  // namespace
}  // namespace kvr
