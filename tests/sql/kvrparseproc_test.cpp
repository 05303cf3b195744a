// Routine entries and the procedural language: the six routine slots, blocks with declarations,
// RETURN, FINALLY and EXCEPTION, labels, every procedural statement with its argument slots, and the
// errors of each.
#include <gtest/gtest.h>

#include "tests/sql/parse_fixture.h"

namespace kvr {
namespace {

using test::ParseDump;
using test::TParseCase;

// The five entry functions give each routine method of the parser the same signature of parser and
// options, so a table row can hold one as plain data and ParseDump can call it without knowing the
// routine kind. The parser itself checks the leading word: a text starting with PROCEDURE given to
// FunctionEntry fails at 1:1 with Expected FUNCTION.
TKVRTokenPtr FunctionEntry(TKVRExprParser& Parser, TKVRParseOptions Options) {
  return Parser.ParseFunctionRoutine(Options);
}
TKVRTokenPtr ProcedureEntry(TKVRExprParser& Parser, TKVRParseOptions Options) {
  return Parser.ParseProcedureRoutine(Options);
}
// Also carries the BodyTable rows, through Script. A script suits them because it has no name and
// may leave out its parameter list, so the fixed text in front of a body stays short.
TKVRTokenPtr ScriptEntry(TKVRExprParser& Parser, TKVRParseOptions Options) {
  return Parser.ParseScriptRoutine(Options);
}
TKVRTokenPtr JobEntry(TKVRExprParser& Parser, TKVRParseOptions Options) { return Parser.ParseJobRoutine(Options); }
// A trigger's tree holds two row variables that the text does not declare, OldRow and NewRow, in
// the second routine slot. They are expected even when the body is empty, so the trigger rows
// below have to spell them out.
TKVRTokenPtr TriggerEntry(TKVRExprParser& Parser, TKVRParseOptions Options) {
  return Parser.ParseTriggerRoutine(Options);
}

// As the engine's callers parse each kind.
const TKVRParseOptions ProcedureOptions{poCheckEndRoutine, poAllowCursorReturn};
// Without poAllowCursorReturn, a cursor declared WITH RETURN is refused, which CallersDecide
// relies on. RETURN needs no option: a function's body accepts it under this set, while a
// procedure's body refuses it. Under the routine sets here, which all hold poCheckEndRoutine, text
// after the routine is an error, so PROCEDURE p BEGIN END; fails at its semicolon.
const TKVRParseOptions FunctionOptions{poCheckEndRoutine};
// The default of Script, and so the set behind the BodyTable rows. Removing an option changes what
// those rows accept; adding one for exception handling would break the row that expects a bare
// RAISE to be refused.
const TKVRParseOptions ScriptOptions{poCheckEndRoutine, poAllowCursorReturn, poAllowTableQualifier,
                                     poAllowSchemaQualifier, poAllowDatabaseUse};
// poNoParameters takes something away, unlike the poAllow options around it. With it the parser
// does not look for a parameter list after the name, and the next token has to open the body.
const TKVRParseOptions JobOptions{poCheckEndRoutine, poAllowTableQualifier, poAllowSchemaQualifier,
                                  poAllowDatabaseUse, poNoParameters};
// Has no poAllowDatabaseUse, unlike the job and script sets, and no option for exception handling.
// A bare RAISE and a RETRY are therefore errors at the statement's own word, column 17 in TRIGGER
// t BEGIN RAISE; END.
const TKVRParseOptions TriggerOptions{poCheckEndRoutine, poAllowTableQualifier, poAllowSchemaQualifier,
                                      poNoParameters};
// TriggerOptions plus two more permissions. The same body is run under both sets: RAISE; RETRY;
// gives two statements here, while either word is refused under TriggerOptions. Keep the other
// options of the two sets equal, or the rows no longer show what the added pair does.
const TKVRParseOptions ErrorTriggerOptions{poCheckEndRoutine, poAllowTableQualifier, poAllowSchemaQualifier,
                                           poNoParameters, poAllowExceptionHandling, poAllowRetry};

// The exact word list of the error for a word that starts no statement, so order and spacing
// count. It is not the whole grammar: CALL and REFRESH parse in the Statements rows but are not in
// the list. A change to the parser's message has to be made here and in ControlsWithRaise.
constexpr const char* Controls =
    "BEGIN, DECLARE, SET, LOG, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, COMMIT, "
    "ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE";
// Differs from Controls only by RAISE after DECLARE. The parser names that word when the caller's
// options permit exception handling, as ErrorTriggerOptions do.
constexpr const char* ControlsWithRaise =
    "BEGIN, DECLARE, RAISE, SET, LOG, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, "
    "COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE";

// The dump of a script whose body holds Body; its statements are the arguments of the second block
// clause.
std::string Script(std::u16string_view Body, TKVRParseOptions Options = ScriptOptions) {
  // The text in front of Body is 13 characters long, so the first character of a body stands at
  // column 14 of the reported place. For FOO; the word fills columns 14 to 16 and the error falls
  // on the semicolon at 1:17. Changing this prefix shifts the columns of the body errors.
  return ParseDump(u"SCRIPT BEGIN " + std::u16string(Body) + u" END", Options, ScriptEntry);
}
// Builds the dump of a script that has statements and nothing else: no parameters, no
// declarations, no RETURN and no FINALLY or EXCEPTION part. Several statements are written one
// after another with a single space between them, as the dump prints them.
std::string Wrapped(const std::string& Statements) {
  return "(SCRIPT (CLAUSE) _ _ _ _ (BLOCK:NAMED (BLOCKCLAUSE) (BLOCKCLAUSE " + Statements + ") _ _))";
}

// One row for RoutineTable. Unlike TBodyCase it holds the whole text with its own options and
// entry, because these rows vary the routine kind and what its caller permits.
struct TRoutineCase {
  std::u16string Text;
  TKVRParseOptions Options;
  // Not limited to the five functions above: the last row of Entries passes a lambda that calls
  // ParseParameterList directly, to reach a refusal that the whole routine does not give.
  test::TParseEntry Entry;
  // Either the full dump of the tree or the text "error line:column message". Both come back from
  // ParseDump as one string, so success and failure need no separate tests. In a dump an
  // underscore stands for an argument slot that is present but empty.
  std::string Expected;
};

// Shared by the Entries and Return instantiations. GoogleTest tells them apart by that prefix, so
// a further instantiation needs a prefix of its own.
class RoutineTable : public testing::TestWithParam<TRoutineCase> {};

TEST_P(RoutineTable, Parses) {
  // The text is streamed into the failure message because GoogleTest by default names a
  // parameterised test by its index, which does not show which SQL failed.
  EXPECT_EQ(ParseDump(GetParam().Text, GetParam().Options, GetParam().Entry), GetParam().Expected)
      << Utf16ToUtf8(GetParam().Text);
}

// The slots after the name are parameters, trigger row variables, result, one that stays empty in
// these rows, external module and body block. EXTERNAL NAME fills the fifth and leaves the sixth
// empty; a BEGIN block does the reverse. A parameter without a mode is an input, as b BIGINT
// shows, and a function's type becomes an output-side parameter named Result. FunctionOptions
// refuse OUT when ParseParameterList is called directly, yet the first row accepts OUT b under
// them, so that permission comes from ParseFunctionRoutine and not from the set.
INSTANTIATE_TEST_SUITE_P(
    Entries, RoutineTable,
    testing::Values(
        TRoutineCase{u"FUNCTION f(IN a INTEGER, OUT b VARCHAR DESCRIPTION 'x') RETURNS INTEGER BEGIN RETURN a; END",
                     FunctionOptions, FunctionEntry,
                     "(FUNCTION f (CLAUSE (PARAM:INPUT a (DATATYPE 'INTEGER' :int) _) (PARAM:OUTPUT b (DATATYPE "
                     "'VARCHAR' :varchar _ _) (CONST 'x' :varchar[1]))) _ (CLAUSE (PARAM:RESULT Result (DATATYPE "
                     "'INTEGER' :int))) _ _ (BLOCK:NAMED (BLOCKCLAUSE) (BLOCKCLAUSE) (CONTROL:RETURN (COLUMNREF a _ "
                     "_)) _))"},
        TRoutineCase{u"FUNCTION f RETURNS CHAR(3) EXTERNAL NAME Mods", FunctionOptions, FunctionEntry,
                     "(FUNCTION f (CLAUSE) _ (CLAUSE (PARAM:RESULT Result (DATATYPE 'CHAR' :char () (CONST '3' "
                     ":int) _))) _ (MODULE Mods) _)"},
        TRoutineCase{u"FUNCTION f() RETURNS INTEGER EXTERNAL NAME Mods x", FunctionOptions, FunctionEntry,
                     "error 1:49 Expected end of expression but instead found x"},
        TRoutineCase{u"FUNCTION f BEGIN END", FunctionOptions, FunctionEntry,
                     "error 1:12 Expected RETURNS but instead found BEGIN"},
        TRoutineCase{u"PROCEDURE p BEGIN END", FunctionOptions, FunctionEntry,
                     "error 1:1 Expected FUNCTION but instead found PROCEDURE"},
        TRoutineCase{u"PROCEDURE p (INOUT a INT, b BIGINT) BEGIN END", ProcedureOptions, ProcedureEntry,
                     "(PROCEDURE p (CLAUSE (PARAM:INPUTOUTPUT a (DATATYPE 'INT' :int) _) (PARAM:INPUT b (DATATYPE "
                     "'BIGINT' :bigint) _)) _ _ _ _ (BLOCK:NAMED (BLOCKCLAUSE) (BLOCKCLAUSE) _ _))"},
        TRoutineCase{u"PROCEDURE p EXTERNAL NAME \"My Mod\"", ProcedureOptions, ProcedureEntry,
                     "(PROCEDURE p (CLAUSE) _ _ _ (MODULE My Mod) _)"},
        TRoutineCase{u"PROCEDURE 'p' BEGIN END", ProcedureOptions, ProcedureEntry,
                     "error 1:11 Expected procedure name but instead found 'p'"},
        TRoutineCase{u"PROCEDURE p BEGIN END;", ProcedureOptions, ProcedureEntry,
                     "error 1:22 Expected end of expression but instead found ;"},
        TRoutineCase{u"PROCEDURE p BEGIN END", ProcedureOptions, ScriptEntry,
                     "error 1:1 Expected SCRIPT but instead found PROCEDURE"},
        TRoutineCase{u"SCRIPT (OUT a INTEGER) BEGIN END", ScriptOptions, ScriptEntry,
                     "(SCRIPT (CLAUSE (PARAM:OUTPUT a (DATATYPE 'INTEGER' :int) _)) _ _ _ _ (BLOCK:NAMED "
                     "(BLOCKCLAUSE) (BLOCKCLAUSE) _ _))"},
        TRoutineCase{u"SCRIPT () BEGIN END", ScriptOptions, ScriptEntry,
                     "(SCRIPT (CLAUSE) _ _ _ _ (BLOCK:NAMED (BLOCKCLAUSE) (BLOCKCLAUSE) _ _))"},
        TRoutineCase{u"SCRIPT (a INTEGER", ScriptOptions, ScriptEntry, "error 1:17 Missing )"},
        TRoutineCase{u"SCRIPT BEGIN", ScriptOptions, ScriptEntry, "error 1:12 Missing label name"},
        TRoutineCase{u"SCRIPT", ScriptOptions, ScriptEntry, "error 1:6 Missing BEGIN"},
        // A job has no parameter list: the parenthesis is left where the body must begin.
        TRoutineCase{u"JOB Nightly BEGIN END", JobOptions, JobEntry,
                     "(JOB Nightly (CLAUSE) _ _ _ _ (BLOCK:NAMED (BLOCKCLAUSE) (BLOCKCLAUSE) _ _))"},
        TRoutineCase{u"JOB Nightly (a INTEGER) BEGIN END", JobOptions, JobEntry,
                     "error 1:13 Expected BEGIN but instead found ("},
        TRoutineCase{u"TRIGGER OnInsert BEGIN END", TriggerOptions, TriggerEntry,
                     "(TRIGGER OnInsert (CLAUSE) (CLAUSE (ROWVARIABLE OldRow) (ROWVARIABLE NewRow #1)) _ _ _ "
                     "(BLOCK:NAMED (BLOCKCLAUSE) (BLOCKCLAUSE) _ _))"},
        TRoutineCase{u"TRIGGER t BEGIN RAISE; END", TriggerOptions, TriggerEntry,
                     "error 1:17 Invalid expression RAISE found, exception handling statements and functions not "
                     "allowed"},
        TRoutineCase{u"TRIGGER t BEGIN RAISE; RETRY; END", ErrorTriggerOptions, TriggerEntry,
                     "(TRIGGER t (CLAUSE) (CLAUSE (ROWVARIABLE OldRow) (ROWVARIABLE NewRow #1)) _ _ _ (BLOCK:NAMED "
                     "(BLOCKCLAUSE) (BLOCKCLAUSE (CONTROL:RAISE _ _) (CONTROL:RETRY)) _ _))"},
        TRoutineCase{u"TRIGGER t BEGIN RETRY; END", TriggerOptions, TriggerEntry,
                     "error 1:17 Invalid expression RETRY found, exception handling statements and functions not "
                     "allowed"},
        TRoutineCase{u"(IN a INT, OUT b INT)", FunctionOptions,
                     [](TKVRExprParser& Parser, TKVRParseOptions Options) { return Parser.ParseParameterList(Options); },
                     "error 1:12 Invalid expression OUT found, output parameters not allowed"}));

// RETURN is allowed only where a function's block still has it.
INSTANTIATE_TEST_SUITE_P(
    Return, RoutineTable,
    testing::Values(
        TRoutineCase{u"PROCEDURE p BEGIN SET x = 1; RETURN 1; END", ProcedureOptions, ProcedureEntry,
                     "error 1:30 Invalid expression RETURN found, RETURN statement not allowed"},
        TRoutineCase{u"FUNCTION f RETURNS INT BEGIN IF a THEN RETURN 1; ELSE RETURN 2; END IF; RETURN 3; END",
                     FunctionOptions, FunctionEntry,
                     "(FUNCTION f (CLAUSE) _ (CLAUSE (PARAM:RESULT Result (DATATYPE 'INT' :int))) _ _ (BLOCK:NAMED "
                     "(BLOCKCLAUSE) (BLOCKCLAUSE (CONTROL:IF (CLAUSE:IFOPTION (COLUMNREF a _ _) _) "
                     "(CLAUSE:IFRESULT (BLOCK (BLOCKCLAUSE) (BLOCKCLAUSE) (CONTROL:RETURN (CONST '1' :int)) _) "
                     "(BLOCK (BLOCKCLAUSE) (BLOCKCLAUSE) (CONTROL:RETURN (CONST '2' :int)) _)))) (CONTROL:RETURN "
                     "(CONST '3' :int)) _))"},
        TRoutineCase{u"FUNCTION f RETURNS INT BEGIN IF a THEN IF b THEN RETURN 1; END IF; END IF; RETURN 3; END",
                     FunctionOptions, FunctionEntry,
                     "error 1:50 Invalid expression RETURN found, RETURN statement not allowed"},
        TRoutineCase{u"FUNCTION f RETURNS INT BEGIN BEGIN RETURN 1; END; RETURN 2; END", FunctionOptions,
                     FunctionEntry,
                     "(FUNCTION f (CLAUSE) _ (CLAUSE (PARAM:RESULT Result (DATATYPE 'INT' :int))) _ _ (BLOCK:NAMED "
                     "(BLOCKCLAUSE) (BLOCKCLAUSE (BLOCK:NAMED (BLOCKCLAUSE) (BLOCKCLAUSE) (CONTROL:RETURN (CONST "
                     "'1' :int)) _)) (CONTROL:RETURN (CONST '2' :int)) _))"},
        TRoutineCase{u"FUNCTION f RETURNS INT BEGIN WHILE a DO RETURN 1; END WHILE; RETURN 2; END",
                     FunctionOptions, FunctionEntry,
                     "(FUNCTION f (CLAUSE) _ (CLAUSE (PARAM:RESULT Result (DATATYPE 'INT' :int))) _ _ (BLOCK:NAMED "
                     "(BLOCKCLAUSE) (BLOCKCLAUSE (CONTROL:WHILE (COLUMNREF a _ _) (BLOCK (BLOCKCLAUSE) "
                     "(BLOCKCLAUSE) (CONTROL:RETURN (CONST '1' :int)) _))) (CONTROL:RETURN (CONST '2' :int)) _))"},
        TRoutineCase{u"FUNCTION f RETURNS INT BEGIN RETURN 1 END", FunctionOptions, FunctionEntry,
                     "error 1:39 Expected ; but instead found END"},
        TRoutineCase{u"FUNCTION f RETURNS INT BEGIN RETURN 1; SET a = 1; END", FunctionOptions, FunctionEntry,
                     "error 1:40 Expected END but instead found SET"}));

// A row for text that stands inside a script's BEGIN and END. Options and entry are left out
// because Script supplies both.
struct TBodyCase {
  // Each statement has to bring its own semicolon. Script adds only a space and END, so a body of
  // ABORT alone fails at END, column 20.
  std::u16string Body;
  std::string Expected;  // the statements of the body, or the error
};

// Used by the Blocks, Declarations and Statements instantiations, all run with ScriptOptions. A
// case that needs other options belongs in the ProceduralOptions test.
class BodyTable : public testing::TestWithParam<TBodyCase> {};

TEST_P(BodyTable, Parses) {
  // Calling rfind with position 0 can match only at the start of the string, so this is a prefix
  // test. Errors and whole script dumps are compared as they stand, and anything else is taken as
  // a list of statements and wrapped. Declarations need the whole form, because they go into the
  // first block clause, which Wrapped leaves empty.
  const std::string Expected =
      GetParam().Expected.rfind("error", 0) == 0 || GetParam().Expected.rfind("(SCRIPT", 0) == 0
          ? GetParam().Expected
          : Wrapped(GetParam().Expected);
  EXPECT_EQ(Script(GetParam().Body), Expected) << Utf16ToUtf8(GetParam().Body);
}

// A block has four slots: declarations, statements, RETURN, and the FINALLY or EXCEPTION part,
// where #1 marks EXCEPTION. A bare RAISE is accepted inside an EXCEPTION part and refused outside
// it under these options, but RAISE ERROR CODE with a message is accepted in a plain body. DECLARE
// has to come before the first statement and only in a BEGIN block, so it fails after ABORT and
// inside an IF branch. A label may stand before BEGIN but, unlike with loops, may not be repeated
// after its END.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BodyTable,
    testing::Values(
        TBodyCase{u"BEGIN EXCEPTION RAISE; END;", "(BLOCK:NAMED (BLOCKCLAUSE) (BLOCKCLAUSE) _ (BLOCKCLAUSE #1 "
                                                "(CONTROL:RAISE _ _)))"},
        TBodyCase{u"BEGIN ABORT; FINALLY COMMIT; END;",
                  "(BLOCK:NAMED (BLOCKCLAUSE) (BLOCKCLAUSE (CONTROL:ABORT)) _ (BLOCKCLAUSE (CONTROL:COMMIT _)))"},
        // After EXCEPTION the word FINALLY is read as a label.
        TBodyCase{u"BEGIN ABORT; EXCEPTION ABORT; FINALLY ABORT; END;", "error 1:52 Expected : but instead found ABORT"},
        TBodyCase{u"RAISE;", "error 1:14 Invalid expression RAISE found, exception handling statements and functions "
                             "not allowed"},
        TBodyCase{u"RAISE ERROR CODE 1 + 1 MESSAGE 'x';",
                  "(CONTROL:RAISE (BINARY:ADD :int (CONST '1' :int) (CONST '1' :int)) (CONST 'x' :varchar[1]))"},
        TBodyCase{u"outer: BEGIN DECLARE a INTEGER; BEGIN DECLARE b INTEGER; END; END outer;",
                  "error 1:80 Expected ; but instead found outer"},
        TBodyCase{u"outer: BEGIN DECLARE a INTEGER; BEGIN DECLARE b INT; END; END;",
                  "(BLOCK:NAMED outer (BLOCKCLAUSE (CONTROL:DECLARE (CLAUSE (VARIABLE a)) (DATATYPE 'INTEGER' :int) "
                  "_ _)) (BLOCKCLAUSE (BLOCK:NAMED (BLOCKCLAUSE (CONTROL:DECLARE (CLAUSE (VARIABLE b)) (DATATYPE "
                  "'INT' :int) _ _)) (BLOCKCLAUSE) _ _)) _ _)"},
        TBodyCase{u"ABORT; DECLARE a INTEGER;", "error 1:21 Invalid expression DECLARE found, declarations not allowed"},
        TBodyCase{u"IF a THEN DECLARE b INT; END IF;",
                  "error 1:24 Invalid expression DECLARE found, declarations not allowed"},
        TBodyCase{u"x: ABORT;", "error 1:17 Expected BEGIN, LOOP, REPEAT, WHILE, FOR but instead found ABORT"},
        TBodyCase{u"x: FOR;", "error 1:17 Expected " + std::string(Controls) + " but instead found FOR"},
        TBodyCase{u"'x': LOOP END LOOP;", "error 1:14 Expected label name but instead found 'x'"},
        // An unknown word is first taken for a label.
        TBodyCase{u"FOO;", "error 1:17 Expected : but instead found ;"},
        TBodyCase{u"ABORT", "error 1:20 Expected ; but instead found END"}));

// These rows give the whole script, since a declaration lands in the first block clause. DECLARE
// has slots for names, type, array size and default; statements and cursors fill only the names.
// With ARRAY, each name in the list becomes an ARRAY token, so a and b share the type, the size 5
// and the default. A cursor's mark varies with its sensitivity word: #1 when none is written, #2
// for INSENSITIVE and no mark for ASENSITIVE. WITH RETURN puts an empty STATEMENT in the cursor's
// first slot, and otherwise that slot stays empty.
INSTANTIATE_TEST_SUITE_P(
    Declarations, BodyTable,
    testing::Values(
        TBodyCase{u"DECLARE a, b VARCHAR(10) ARRAY[5] DEFAULT 'x';",
                  "(SCRIPT (CLAUSE) _ _ _ _ (BLOCK:NAMED (BLOCKCLAUSE (CONTROL:DECLARE (CLAUSE (ARRAY a) (ARRAY b)) "
                  "(DATATYPE 'VARCHAR' :varchar () (CONST '10' :int) _) (CONST '5' :int) (CONST 'x' :varchar[1]))) "
                  "(BLOCKCLAUSE) _ _))"},
        TBodyCase{u"DECLARE s1, s2 STATEMENT;", "(SCRIPT (CLAUSE) _ _ _ _ (BLOCK:NAMED (BLOCKCLAUSE (CONTROL:DECLARE (CLAUSE (STATEMENT s1) (STATEMENT "
                  "s2)))) (BLOCKCLAUSE) _ _))"},
        TBodyCase{u"DECLARE c CURSOR FOR s;", "(SCRIPT (CLAUSE) _ _ _ _ (BLOCK:NAMED (BLOCKCLAUSE (CONTROL:DECLARE (CLAUSE (CURSOR c #1 _ (STATEMENT "
                  "s))))) (BLOCKCLAUSE) _ _))"},
        TBodyCase{u"DECLARE c ASENSITIVE CURSOR WITHOUT RETURN FOR s;",
                  "(SCRIPT (CLAUSE) _ _ _ _ (BLOCK:NAMED (BLOCKCLAUSE (CONTROL:DECLARE (CLAUSE (CURSOR c _ (STATEMENT "
                  "s))))) (BLOCKCLAUSE) _ _))"},
        TBodyCase{u"DECLARE c INSENSITIVE CURSOR WITH RETURN FOR s;",
                  "(SCRIPT (CLAUSE) _ _ _ _ (BLOCK:NAMED (BLOCKCLAUSE (CONTROL:DECLARE (CLAUSE (CURSOR c #2 (STATEMENT) "
                  "(STATEMENT s))))) (BLOCKCLAUSE) _ _))"},
        TBodyCase{u"DECLARE c SENSITIVE FOR s;", "error 1:34 Expected CURSOR but instead found FOR"},
        TBodyCase{u"DECLARE a;", "error 1:23 Expected data type but instead found ;"}));

// IF and CASE keep conditions and branch blocks in two parallel clauses matched by index, and ELSE
// is a last, empty condition. CASE x + 1 WHEN 1 is stored as the comparison x + 1 = 1, with the
// operand repeated for each WHEN. A label after END LOOP must equal the opening one regardless of
// letter case, so L1 closes l1. Without an opening label the expected word is empty, which leaves
// two spaces in that message. FETCH and INSERT pair names with targets or values by position:
// three names and two targets leave the third target empty.
INSTANTIATE_TEST_SUITE_P(
    Statements, BodyTable,
    testing::Values(
        TBodyCase{u"SET a = 1, t.b = a + 1;",
                  "(CONTROL:SET (CLAUSE (COLUMNREF a _ _) (CONST '1' :int)) (CLAUSE (COLUMNREF t.b _ _) (BINARY:ADD "
                  "(COLUMNREF a _ _) (CONST '1' :int))))"},
        TBodyCase{u"SET STATEMENT CACHE TO 10; SET PROCEDURE CACHE TO 5;",
                  "(CONTROL:SETCACHE #2 (CONST '10' :int)) (CONTROL:SETCACHE #8 (CONST '5' :int))"},
        TBodyCase{u"SET LOG MESSAGE TO 'a'; SET PROGRESS TO 5; SET STATUS MESSAGE TO 'b';",
                  "(CONTROL:SETLOGMSG (CONST 'a' :varchar[1])) (CONTROL:SETPROGRESS (CONST '5' :int)) "
                  "(CONTROL:SETSTATUSMSG (CONST 'b' :varchar[1]))"},
        TBodyCase{u"SET LOG TO 'a';", "error 1:22 Expected MESSAGE but instead found TO"},
        TBodyCase{u"LOG 'a'; LOG WARNING EVENT 'b'; LOG ERROR EVENT 'c'; LOG INFORMATION 'd';",
                  "error 1:83 Expected EVENT but instead found 'd'"},
        TBodyCase{u"LOG 'a'; LOG WARNING EVENT 'b'; LOG ERROR EVENT 'c';",
                  "(CONTROL:LOGEVENT (CONST 'a' :varchar[1])) (CONTROL:LOGEVENT #1 (CONST 'b' :varchar[1])) "
                  "(CONTROL:LOGEVENT #2 (CONST 'c' :varchar[1]))"},
        TBodyCase{u"IF a THEN ABORT; ELSEIF b THEN ELSE ABORT; END IF;",
                  "(CONTROL:IF (CLAUSE:IFOPTION (COLUMNREF a _ _) (COLUMNREF b _ _) _) (CLAUSE:IFRESULT (BLOCK "
                  "(BLOCKCLAUSE) (BLOCKCLAUSE (CONTROL:ABORT)) _ _) (BLOCK (BLOCKCLAUSE) (BLOCKCLAUSE) _ _) (BLOCK "
                  "(BLOCKCLAUSE) (BLOCKCLAUSE (CONTROL:ABORT)) _ _)))"},
        TBodyCase{u"IF a ABORT; END IF;", "error 1:19 Expected THEN but instead found ABORT"},
        TBodyCase{u"IF a THEN ABORT; END;", "error 1:34 Expected IF but instead found ;"},
        TBodyCase{u"CASE x + 1 WHEN 1 THEN ABORT; WHEN 2 THEN ELSE ABORT; END CASE;",
                  "(CONTROL:CASE (CLAUSE:CASEOPTION (BINARY:EQ :bool (BINARY:ADD (COLUMNREF x _ _) (CONST '1' :int)) "
                  "(CONST '1' :int)) (BINARY:EQ :bool (BINARY:ADD (COLUMNREF x _ _) (CONST '1' :int)) (CONST '2' "
                  ":int)) _) (CLAUSE:CASERESULT (BLOCK (BLOCKCLAUSE) (BLOCKCLAUSE (CONTROL:ABORT)) _ _) (BLOCK "
                  "(BLOCKCLAUSE) (BLOCKCLAUSE) _ _) (BLOCK (BLOCKCLAUSE) (BLOCKCLAUSE (CONTROL:ABORT)) _ _)))"},
        TBodyCase{u"CASE WHEN a > 1 THEN ABORT; END CASE;",
                  "(CONTROL:CASE (CLAUSE:CASEOPTION (BINARY:GT :bool (COLUMNREF a _ _) (CONST '1' :int))) "
                  "(CLAUSE:CASERESULT (BLOCK (BLOCKCLAUSE) (BLOCKCLAUSE (CONTROL:ABORT)) _ _)))"},
        TBodyCase{u"l1: LOOP LEAVE l1; ITERATE; END LOOP L1;",
                  "(CONTROL:LOOP l1 (BLOCK (BLOCKCLAUSE) (BLOCKCLAUSE (CONTROL:LEAVE l1) (CONTROL:ITERATE)) _ _))"},
        TBodyCase{u"l1: LOOP ABORT; END LOOP l2;", "error 1:39 Expected l1 but instead found l2"},
        TBodyCase{u"LOOP ABORT; END LOOP x;", "error 1:35 Expected  but instead found x"},
        TBodyCase{u"REPEAT ABORT; UNTIL a > 1 END REPEAT;",
                  "(CONTROL:REPEAT (BLOCK (BLOCKCLAUSE) (BLOCKCLAUSE (CONTROL:ABORT)) _ _) (BINARY:GT :bool "
                  "(COLUMNREF a _ _) (CONST '1' :int)))"},
        TBodyCase{u"w: WHILE a DO ABORT; END WHILE w;",
                  "(CONTROL:WHILE w (COLUMNREF a _ _) (BLOCK (BLOCKCLAUSE) (BLOCKCLAUSE (CONTROL:ABORT)) _ _))"},
        TBodyCase{u"WHILE a ABORT; END WHILE;", "error 1:22 Expected DO but instead found ABORT"},
        TBodyCase{u"CALL p; CALL q(1, a);",
                  "(CONTROL:CALL (PROCREF p)) (CONTROL:CALL (PROCREF q (CONST '1' :int) (COLUMNREF a _ _)))"},
        TBodyCase{u"USE; USE Sales;", "(CONTROL:USEDB _) (CONTROL:USEDB (DATABASE Sales))"},
        TBodyCase{u"START TRANSACTION ON TABLES 'a', 'b' TIMEOUT 5; COMMIT WORK NO FLUSH; COMMIT; ROLLBACK WORK;",
                  "(CONTROL:STARTTRANS (CLAUSE (CONST 'a' :varchar[1]) (CONST 'b' :varchar[1])) (CONST '5' :int)) "
                  "(CONTROL:COMMIT (CLAUSE)) (CONTROL:COMMIT _) (CONTROL:ROLLBACK)"},
        TBodyCase{u"START TRANSACTION;", "(CONTROL:STARTTRANS _ _)"},
        TBodyCase{u"COMMIT NO;", "error 1:23 Expected FLUSH but instead found ;"},
        TBodyCase{u"PREPARE s FROM 'SELECT ' + t.c; EXECUTE s USING 1, a; EXECUTE IMMEDIATE 'x'; UNPREPARE s;",
                  "(CONTROL:PREPARE (STATEMENTREF s) (BINARY:ADD :varchar (CONST 'SELECT ' :varchar[7]) "
                  "(COLUMNREF t.c _ _))) (CONTROL:EXECUTE (STATEMENTREF s) (CLAUSE (CONST '1' :int) (COLUMNREF a _ "
                  "_))) (CONTROL:EXECUTEIMMEDIATE (CONST 'x' :varchar[1]) (CLAUSE)) (CONTROL:UNPREPARE "
                  "(STATEMENTREF s))"},
        TBodyCase{u"OPEN c USING 1; REFRESH c; CLOSE c; DELETE FROM c;",
                  "(CONTROL:OPEN (CURSORREF c) (CLAUSE (CONST '1' :int))) (CONTROL:REFRESH (CURSORREF c)) "
                  "(CONTROL:CLOSE (CURSORREF c)) (CONTROL:DELETECURSOR (CURSORREF c))"},
        TBodyCase{u"FETCH FROM c INTO a, b;",
                  "(CONTROL:FETCH (CLAUSE) (CURSORREF c) (CLAUSE (CLAUSE _ (COLUMNREF a _ _)) (CLAUSE _ (COLUMNREF b "
                  "_ _))))"},
        TBodyCase{u"FETCH ABSOLUTE 3 FROM c ('x', 'y', 'z') INTO a, b;",
                  "(CONTROL:FETCH (CLAUSE #5 (CONST '3' :int)) (CURSORREF c) (CLAUSE (CLAUSE (CONST 'x' "
                  ":varchar[1]) (COLUMNREF a _ _)) (CLAUSE (CONST 'y' :varchar[1]) (COLUMNREF b _ _)) (CLAUSE (CONST "
                  "'z' :varchar[1]) _)))"},
        TBodyCase{u"FETCH NEXT FROM c;", "(CONTROL:FETCH (CLAUSE #1) (CURSORREF c) _)"},
        TBodyCase{u"FETCH LAST FROM c ('x');", "error 1:37 Expected INTO but instead found ;"},
        TBodyCase{u"FETCH c INTO a;", "error 1:20 Expected FROM but instead found c"},
        TBodyCase{u"INSERT INTO c ('a') VALUES (1, 2);",
                  "(CONTROL:INSERTCURSOR (CURSORREF c) (CLAUSE (CLAUSE (CONST 'a' :varchar[1]) (CONST '1' :int)) "
                  "(CLAUSE _ (CONST '2' :int))))"},
        TBodyCase{u"INSERT INTO c VALUES 1;", "error 1:35 Expected ( but instead found 1"},
        TBodyCase{u"UPDATE c SET 'a' = 1, 'b' = 2;",
                  "(CONTROL:UPDATECURSOR (CURSORREF c) (CLAUSE (CLAUSE (CONST 'a' :varchar[1]) (CONST '1' :int)) "
                  "(CLAUSE (CONST 'b' :varchar[1]) (CONST '2' :int))))"},
        TBodyCase{u"UPDATE t SET a = 1 WHERE b = 2;", "error 1:33 Expected ; but instead found WHERE"}));

// Options that only some callers give.
TEST(ProceduralOptions, CallersDecide) {
  // FunctionOptions lack poAllowDatabaseUse, and the error stands on USE itself at column 14,
  // before the database name is looked at. The same statement succeeds in the Statements rows.
  EXPECT_EQ(Script(u"USE Sales;", FunctionOptions),
            "error 1:14 Invalid expression USE found, database operations not allowed");
  // The error falls on WITH at column 31, not on DECLARE: the declaration is accepted up to the
  // point where it asks for a result cursor.
  EXPECT_EQ(Script(u"DECLARE c CURSOR WITH RETURN FOR s;", FunctionOptions),
            "error 1:31 Invalid expression WITH found, result cursor declarations not allowed");
  // FOR passes the check of what may follow a label and then fails as a statement word, so the
  // message lists the statement words. The Blocks rows have the same text under ScriptOptions and
  // expect the list without RAISE.
  EXPECT_EQ(Script(u"x: FOR;", ErrorTriggerOptions),
            "error 1:17 Expected " + std::string(ControlsWithRaise) + " but instead found FOR");
  // Names of older texts become string constants.
  EXPECT_EQ(Script(u"START TRANSACTION ON TABLES Orders, \"b\"; FETCH FROM c (Name) INTO x; UPDATE c SET "
                   u"Name = 1;",
                   IncludeOptions(ScriptOptions, {poConvertDynamic})),
            Wrapped("(CONTROL:STARTTRANS (CLAUSE (CONST 'Orders' :varchar _ _) (CONST 'b' :varchar _ _)) _) "
                    "(CONTROL:FETCH (CLAUSE) (CURSORREF c) (CLAUSE (CLAUSE (CONST 'Name' :varchar _ _) (COLUMNREF x "
                    "_ _)))) (CONTROL:UPDATECURSOR (CURSORREF c) (CLAUSE (CLAUSE (CONST 'Name' :varchar _ _) (CONST "
                    "'1' :int))))"));
}

// A procedural statement stands at the line of its first word; nested statements at their own.
TEST(ProceduralPlace, ControlLines) {
  test::TTextSubject Subject(u"SCRIPT BEGIN\n  IF a\n  THEN\n    ABORT;\n  END IF;\nEND");
  TKVRExprParser Parser;
  Parser.Initialize(&Subject);
  // Holds the tree for the rest of the test. If and Abort below are plain pointers into it and own
  // nothing, so this pointer has to outlive them.
  TKVRTokenPtr Script = Parser.ParseScriptRoutine(ScriptOptions);
  // Follows the slots by index: 5 is the routine's body, 1 the statement clause of that block, 0
  // its first statement. A new slot ahead of any of these moves the path.
  const TKVRExprToken* If = Script->ArgumentTokens(5)->ArgumentTokens(1)->ArgumentTokens(0);
  // ASSERT rather than EXPECT, because the next path goes down through this token; with another
  // statement here its indexes would mean something else.
  ASSERT_EQ(If->TokenOperator(), toIF);
  EXPECT_EQ(If->Line(), 2);
  // From IF, slot 1 is the clause of branch blocks and 0 the THEN block; in that block slot 1
  // holds the statements and 0 is ABORT.
  const TKVRExprToken* Abort = If->ArgumentTokens(1)->ArgumentTokens(0)->ArgumentTokens(1)->ArgumentTokens(0);
  ASSERT_EQ(Abort->TokenOperator(), toABORT);
  EXPECT_EQ(Abort->Line(), 4);
  // Columns count from 1, so four leading spaces put ABORT at 5.
  EXPECT_EQ(Abort->Col(), 5);
}

}  // namespace
}  // namespace kvr
