// Definition statements: CREATE, ALTER, RENAME and DROP with every position of their statement
// tokens present (an absent clause is an empty slot), their refusals, and the stored source texts of
// routines, triggers and jobs, which must parse back through the routine entries to the same routine.
#include <gtest/gtest.h>

#include "tests/sql/parse_fixture.h"

namespace kvr {
namespace {

using test::ParseDump;
using test::StatementEntry;
using test::TParseCase;

// As a client's statement is parsed.
const TKVRParseOptions Client{poAllowParameters, poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier,
                              poAllowInto};

class DefinitionTable : public testing::TestWithParam<TParseCase> {};

TEST_P(DefinitionTable, Parses) {
  EXPECT_EQ(ParseDump(GetParam().Text, GetParam().Options, StatementEntry), GetParam().Expected)
      << Utf16ToUtf8(GetParam().Text);
}

const std::string EmptyJobBody = "(BLOCK:NAMED (BLOCKCLAUSE) (BLOCKCLAUSE) _ _)";
const std::string TriggerRows = "(CLAUSE (ROWVARIABLE OldRow) (ROWVARIABLE NewRow #1))";

INSTANTIATE_TEST_SUITE_P(
    Jobs, DefinitionTable,
    testing::Values(
        // EVERY n MINUTES without ON: the count at 5, no day list at 6; the text keeps the body as written.
        TParseCase{u"CREATE JOB \"Nightly\" RUN AS Admin FROM '2024-01-01' TO '2025-01-01' EVERY 15 MINUTES "
                   u"BETWEEN '08:00' AND '18:00' BEGIN\r\n  -- tidy\r\n  SET x = 1;\r\nend DESCRIPTION 'x'",
                   Client,
                   "(DYNSTATEMENT:CREATE 'JOB \"Nightly\"\r\nBEGIN\r\n  -- tidy\r\n  SET x = 1;\r\nend ' #5 (JOB "
                   "Nightly (CLAUSE) _ _ _ _ (BLOCK:NAMED (BLOCKCLAUSE) (BLOCKCLAUSE (CONTROL:SET (CLAUSE "
                   "(COLUMNREF x _ _) (CONST '1' :int)))) _ _)) (USER Admin) (CONST '2024-01-01' "
                   ":varchar[10]) (CONST '2025-01-01' :varchar[10]) (CLAUSE #8) (CONST '15' :int) _ _ _ _ (CONST "
                   "'08:00' :varchar[5]) (CONST '18:00' :varchar[5]) _ (CONST 'x' :varchar[1]) _ _)"},
        TParseCase{u"CREATE JOB j RUN AS u FROM 1 TO 2 EVERY 3 HOURS ON sun, Mon BETWEEN 1 AND 2 BEGIN END", Client,
                   "(DYNSTATEMENT:CREATE 'JOB \"j\"\r\nBEGIN END' #5 (JOB j (CLAUSE) _ _ _ _ " + EmptyJobBody +
                       ") (USER u) (CONST '1' :int) (CONST '2' :int) (CLAUSE #7) (CONST '3' :int) (CLAUSE (CONST "
                       "'Mon') _ _ _ _ _ (CONST 'Sun')) _ _ _ (CONST '1' :int) (CONST '2' :int) _ _ _ _)"},
        // MONTHLY ON day OF months without an ordinal: an occurrence with an empty text around Monday.
        TParseCase{u"CREATE JOB j RUN AS u FROM 1 TO 2 MONTHLY ON Mon OF Jan BETWEEN 1 AND 2 CATEGORY 'c' begin end",
                   Client,
                   "(DYNSTATEMENT:CREATE 'JOB \"j\"\r\nbegin end' #5 (JOB j (CLAUSE) _ _ _ _ " + EmptyJobBody +
                       ") (USER u) (CONST '1' :int) (CONST '2' :int) (CLAUSE #3) _ _ _ (CONST :int (CONST '1' "
                       ":int)) (CLAUSE (CONST 'Jan') _ _ _ _ _ _ _ _ _ _ _) (CONST '1' :int) (CONST '2' :int) "
                       "(CONST 'c' :varchar[1]) _ _ _)"},
        TParseCase{u"CREATE JOB j RUN AS u FROM 1 TO 2 MONTHLY ON LAST thu OF Jan, DEC BETWEEN 1 AND 2 begin end "
                   u"VERSION 2 ATTRIBUTES 'a'",
                   Client,
                   "(DYNSTATEMENT:CREATE 'JOB \"j\"\r\nbegin end ' #5 (JOB j (CLAUSE) _ _ _ _ " + EmptyJobBody +
                       ") (USER u) (CONST '1' :int) (CONST '2' :int) (CLAUSE #3) _ _ _ (CONST '5' :int (CONST '4' "
                       ":int)) (CLAUSE (CONST 'Jan') _ _ _ _ _ _ _ _ _ _ (CONST 'Dec')) (CONST '1' :int) (CONST "
                       "'2' :int) _ _ (CONST '2' :int) (CONST 'a' :varchar[1]))"},
        TParseCase{u"CREATE JOB j RUN AS u FROM 1 TO 2 MONTHLY ON DAY 15 OF Feb BETWEEN 1 AND 2 begin end", Client,
                   "(DYNSTATEMENT:CREATE 'JOB \"j\"\r\nbegin end' #5 (JOB j (CLAUSE) _ _ _ _ " + EmptyJobBody +
                       ") (USER u) (CONST '1' :int) (CONST '2' :int) (CLAUSE #3) _ _ (CONST '15' :int) _ (CLAUSE "
                       "_ (CONST 'Feb') _ _ _ _ _ _ _ _ _ _) (CONST '1' :int) (CONST '2' :int) _ _ _ _)"},
        TParseCase{u"CREATE JOB j RUN AS u FROM 1 TO 2 EVERY 2 WEEKS ON Mon, Wed BETWEEN 1 AND 2 begin end", Client,
                   "(DYNSTATEMENT:CREATE 'JOB \"j\"\r\nbegin end' #5 (JOB j (CLAUSE) _ _ _ _ " + EmptyJobBody +
                       ") (USER u) (CONST '1' :int) (CONST '2' :int) (CLAUSE #5) (CONST '2' :int) (CLAUSE (CONST "
                       "'Mon') _ (CONST 'Wed') _ _ _ _) _ _ _ (CONST '1' :int) (CONST '2' :int) _ _ _ _)"},
        TParseCase{u"CREATE JOB j RUN AS u FROM 1 TO 2 AT SERVER START BETWEEN 1 AND 2 begin end", Client,
                   "(DYNSTATEMENT:CREATE 'JOB \"j\"\r\nbegin end' #5 (JOB j (CLAUSE) _ _ _ _ " + EmptyJobBody +
                       ") (USER u) (CONST '1' :int) (CONST '2' :int) (CLAUSE #9) _ _ _ _ _ (CONST '1' :int) (CONST "
                       "'2' :int) _ _ _ _)"},
        TParseCase{u"CREATE JOB j RUN AS u FROM 1 TO 2 ONCE BETWEEN 1 AND 2 BEGIN USE d; END", Client,
                   "(DYNSTATEMENT:CREATE 'JOB \"j\"\r\nBEGIN USE d; END' #5 (JOB j (CLAUSE) _ _ _ _ (BLOCK:NAMED "
                   "(BLOCKCLAUSE) (BLOCKCLAUSE (CONTROL:USEDB (DATABASE d))) _ _)) (USER u) (CONST '1' :int) "
                   "(CONST '2' :int) (CLAUSE) _ _ _ _ _ (CONST '1' :int) (CONST '2' :int) _ _ _ _)"},
        TParseCase{u"CREATE JOB j RUN AS u FROM 1 TO 2 EVERY 2 WEEKS BETWEEN 1 AND 2 begin end", Client,
                   "error 1:49 Expected ON but instead found BETWEEN"},
        TParseCase{u"CREATE JOB j RUN AS u FROM 1 TO 2 EVERY 2 YEARS BETWEEN 1 AND 2 begin end", Client,
                   "error 1:43 Expected DAYS, WEEKS but instead found YEARS"},
        TParseCase{u"CREATE JOB j RUN AS u FROM 1 TO 2 YEARLY BETWEEN 1 AND 2 begin end", Client,
                   "error 1:35 Expected ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY, AT SERVER START but instead "
                   "found YEARLY"},
        TParseCase{u"CREATE JOB j RUN AS u FROM 1 TO 2 DAILY ON Mon, mon BETWEEN 1 AND 2 begin end", Client,
                   "error 1:49 Invalid expression mon found, duplicate day specified"},
        TParseCase{u"CREATE JOB j RUN AS u FROM 1 TO 2 DAILY ON Mon, 3 BETWEEN 1 AND 2 begin end", Client,
                   "error 1:49 Invalid expression 3 found, at least one day must be specified"},
        TParseCase{u"CREATE JOB j RUN AS u FROM 1 TO 2 MONTHLY ON FIRST Day OF Jan BETWEEN 1 AND 2 begin end",
                   Client, "error 1:52 Invalid expression Day found, a day must be specified"},
        TParseCase{u"CREATE JOB j RUN AS u FROM 1 TO 2 MONTHLY ON Tue OF Jan, Feb, jan BETWEEN 1 AND 2 begin end",
                   Client, "error 1:63 Invalid expression jan found, duplicate month specified"},
        TParseCase{u"CREATE JOB j RUN AS u FROM 1 TO 2 MONTHLY ON Tue OF Mon BETWEEN 1 AND 2 begin end", Client,
                   "error 1:53 Invalid expression Mon found, at least one month must be specified"},
        TParseCase{u"CREATE JOB j RUN u FROM 1 TO 2 ONCE BETWEEN 1 AND 2 begin end", Client,
                   "error 1:18 Expected AS but instead found u"},
        TParseCase{u"CREATE JOB j RUN AS u FROM 1 TO 2 ONCE BETWEEN 1 AND 2 SELECT 1", Client,
                   "error 1:56 Expected BEGIN but instead found SELECT"}));

INSTANTIATE_TEST_SUITE_P(
    Routines, DefinitionTable,
    testing::Values(
        TParseCase{u"CREATE TRIGGER \"g\" AFTER UPDATE OF a, b ON t AT 1 WHEN NewRow.a > 1 BEGIN /* c */ END "
                   u"DESCRIPTION 'd'",
                   Client,
                   "(DYNSTATEMENT:CREATE 'TRIGGER \"g\"\r\nBEGIN /* c */ END ' #13 (TRIGGER:AFTER g #2 (CLAUSE) " +
                       TriggerRows + " _ _ _ (BLOCK:NAMED (BLOCKCLAUSE) (BLOCKCLAUSE) _ _)) (CLAUSE (COLUMN a) "
                       "(COLUMN b)) (TABLE t) (CONST '1' :int) (CLAUSE 'NewRow.a > 1 ' (BINARY:GT :bool "
                       "(COLUMNREF NewRow.a _ _) (CONST '1' :int))) (CONST 'd' :varchar[1]))"},
        // An ERROR trigger's condition and body may use the exception functions and RETRY.
        TParseCase{u"CREATE TRIGGER g ERROR INSERT ON t WHEN ERRORCODE() = 1 BEGIN RETRY; END", Client,
                   "(DYNSTATEMENT:CREATE 'TRIGGER \"g\"\r\nBEGIN RETRY; END' #13 (TRIGGER:ERROR g #1 (CLAUSE) " +
                       TriggerRows + " _ _ _ (BLOCK:NAMED (BLOCKCLAUSE) (BLOCKCLAUSE (CONTROL:RETRY)) _ _)) _ "
                       "(TABLE t) _ (CLAUSE 'ERRORCODE() = 1 ' (BINARY:EQ :bool (FUNCREF:ERRORCODE :int) (CONST "
                       "'1' :int))) _)"},
        TParseCase{u"CREATE TRIGGER g INSTEAD OF LOAD UPDATE ON t BEGIN END", Client,
                   "(DYNSTATEMENT:CREATE 'TRIGGER \"g\"\r\nBEGIN END' #13 (TRIGGER:INSTEADOF g #5 (CLAUSE) " +
                       TriggerRows + " _ _ _ (BLOCK:NAMED (BLOCKCLAUSE) (BLOCKCLAUSE) _ _)) _ (TABLE t) _ _ _)"},
        TParseCase{u"CREATE TRIGGER g AFTER UPDATE ON t BEGIN RETRY; END", Client,
                   "error 1:42 Invalid expression RETRY found, exception handling statements and functions not allowed"},
        TParseCase{u"CREATE TRIGGER g BEFORE INSERT OF a ON t BEGIN END", Client,
                   "error 1:32 Expected ON but instead found OF"},
        TParseCase{u"CREATE TRIGGER g ERROR UPDATE OF a ON t BEGIN END", Client,
                   "error 1:31 Expected ON but instead found OF"},
        TParseCase{u"CREATE TRIGGER g DURING INSERT ON t BEGIN END", Client,
                   "error 1:18 Expected BEFORE, AFTER, ERROR, INSTEAD OF but instead found DURING"},
        TParseCase{u"CREATE TRIGGER g AFTER LOAD ON t BEGIN END", Client,
                   "error 1:29 Expected UPDATE but instead found ON"},
        TParseCase{u"CREATE TRIGGER g AFTER MERGE ON t BEGIN END", Client,
                   "error 1:24 Expected ALL, INSERT, UPDATE, DELETE, LOAD UPDATE but instead found MERGE"},
        TParseCase{u"CREATE TRIGGER g AFTER ALL ON d.t BEGIN END", Client,
                   "error 1:32 Invalid expression . found, schema qualifier not allowed"},
        TParseCase{u"CREATE FUNCTION f(a INTEGER, OUT b VARCHAR) RETURNS INTEGER BEGIN RETURN a; END DESCRIPTION 'x'",
                   Client,
                   "(DYNSTATEMENT:CREATE 'FUNCTION \"f\" (a INTEGER, OUT b VARCHAR) RETURNS INTEGER BEGIN RETURN a; "
                   "END ' #3 (FUNCTION f (CLAUSE (PARAM:INPUT a (DATATYPE 'INTEGER' :int) _) (PARAM:OUTPUT b "
                   "(DATATYPE 'VARCHAR' :varchar _ _) _)) _ (CLAUSE (PARAM:RESULT Result (DATATYPE 'INTEGER' :int))) "
                   "_ _ (BLOCK:NAMED (BLOCKCLAUSE) (BLOCKCLAUSE) (CONTROL:RETURN (COLUMNREF a _ _)) _)) (CONST 'x' "
                   ":varchar[1]) _ _)"},
        TParseCase{u"CREATE FUNCTION f(a INTEGER) BEGIN RETURN a; END", Client,
                   "error 1:30 Expected RETURNS but instead found BEGIN"},
        // An external routine has no body; its text ends with the module's name and what follows it.
        TParseCase{u"CREATE PROCEDURE p EXTERNAL NAME m -- c\r\n DESCRIPTION 'x' VERSION 1.5 ATTRIBUTES 'a'",
                   Client,
                   "(DYNSTATEMENT:CREATE 'PROCEDURE \"p\" EXTERNAL NAME m -- c\r\n ' #8 (PROCEDURE p (CLAUSE) _ _ _ "
                   "(MODULE m) _) (CONST 'x' :varchar[1]) (CONST '1.5' :float) (CONST 'a' :varchar[1]))"},
        TParseCase{u"CREATE PROCEDURE p() BEGIN END", Client,
                   "(DYNSTATEMENT:CREATE 'PROCEDURE \"p\" () BEGIN END' #8 (PROCEDURE p (CLAUSE) _ _ _ _ "
                   "(BLOCK:NAMED (BLOCKCLAUSE) (BLOCKCLAUSE) _ _)) _ _ _)"},
        TParseCase{u"CREATE PROCEDURE p EXTERNAL m", Client, "error 1:29 Expected NAME but instead found m"}));

// ---- Stored texts ----

// As the catalog and the configuration parse the texts they keep.
const TKVRParseOptions JobRoutine{poCheckEndRoutine, poAllowTableQualifier, poAllowSchemaQualifier,
                                  poAllowDatabaseUse, poNoParameters};
const TKVRParseOptions TriggerRoutine{poCheckEndRoutine, poAllowTableQualifier, poAllowSchemaQualifier,
                                      poNoParameters};
const TKVRParseOptions ErrorTriggerRoutine{poCheckEndRoutine, poAllowTableQualifier, poAllowSchemaQualifier,
                                           poNoParameters, poAllowExceptionHandling, poAllowRetry};
const TKVRParseOptions FunctionRoutine{poCheckEndRoutine};
const TKVRParseOptions ProcedureRoutine{poCheckEndRoutine, poAllowCursorReturn};

struct TStoredTextCase {
  std::u16string Statement;
  std::u16string StoredText;
  TKVRParseOptions RoutineOptions;
};

class StoredTextTable : public testing::TestWithParam<TStoredTextCase> {};

// The text the statement keeps is exactly the expected one, and it parses through the routine entry
// of its kind to the routine the statement built (name, parameters, result, module and body).
TEST_P(StoredTextTable, KeepsTheTextAsWrittenAndRecreatesTheRoutine) {
  const TStoredTextCase& Case = GetParam();
  test::TTextSubject Subject{Case.Statement};
  TKVRExprParser Parser;
  Parser.Initialize(&Subject);
  TKVRTokenPtr Statement = Parser.ParseStatement(Client);
  ASSERT_EQ(Statement->TokenConstant(), Case.StoredText);
  const TKVRExprToken* Routine = Statement->ArgumentTokens(0);

  test::TTextSubject Stored{Statement->TokenConstant()};
  TKVRExprParser Again;
  Again.Initialize(&Stored);
  TKVRTokenPtr Reparsed;
  switch (Statement->TokenID()) {
    case okJob:
      Reparsed = Again.ParseJobRoutine(Case.RoutineOptions);
      break;
    case okTrigger:
      Reparsed = Again.ParseTriggerRoutine(Case.RoutineOptions);
      break;
    case okFunction:
      Reparsed = Again.ParseFunctionRoutine(Case.RoutineOptions);
      break;
    default:
      Reparsed = Again.ParseProcedureRoutine(Case.RoutineOptions);
      break;
  }
  EXPECT_TRUE(Again.IsToken(tkEnd));
  EXPECT_EQ(Reparsed->Name(), Routine->Name());
  ASSERT_EQ(Reparsed->NumArguments(), 6);
  // A trigger's action time and event live in the catalog, not in its text.
  for (int32_t I = 0; I < 6; ++I)
    EXPECT_EQ(test::DumpTokenTree(Reparsed->ArgumentTokens(I)), test::DumpTokenTree(Routine->ArgumentTokens(I)))
        << "argument " << I;
}

INSTANTIATE_TEST_SUITE_P(
    Routines, StoredTextTable,
    testing::Values(
        TStoredTextCase{u"CREATE TRIGGER \"g\" BEFORE DELETE ON t\r\nBEGIN\r\n  -- keep\r\n  SET x = 1; /* too */\r\n"
                        u"END",
                        u"TRIGGER \"g\"\r\nBEGIN\r\n  -- keep\r\n  SET x = 1; /* too */\r\nEND", TriggerRoutine},
        TStoredTextCase{u"CREATE TRIGGER g ERROR ALL ON t begin retry; end DESCRIPTION 'x'",
                        u"TRIGGER \"g\"\r\nbegin retry; end ", ErrorTriggerRoutine},
        // The body is found by the grammar: a lower-case body, a name with BEGIN in it, and a name with
        // a quote all store texts that create the same job again.
        TStoredTextCase{u"CREATE JOB \"Begin BEGIN\" RUN AS u FROM 1 TO 2 ONCE BETWEEN 1 AND 2 CATEGORY 'BEGIN' "
                        u"begin\n  use d; -- BEGIN\nend",
                        u"JOB \"Begin BEGIN\"\r\nbegin\n  use d; -- BEGIN\nend", JobRoutine},
        TStoredTextCase{u"CREATE JOB \"a\"\"b\" RUN AS u FROM 1 TO 2 ONCE BETWEEN 1 AND 2 Begin End",
                        u"JOB \"a\"\"b\"\r\nBegin End", JobRoutine},
        TStoredTextCase{u"CREATE FUNCTION \"Add\" (a INTEGER, b INTEGER) -- sum\r\n RETURNS INTEGER\r\nBEGIN\r\n"
                        u"  RETURN a + b; -- done\r\nEND",
                        u"FUNCTION \"Add\" (a INTEGER, b INTEGER) -- sum\r\n RETURNS INTEGER\r\nBEGIN\r\n  RETURN a + "
                        u"b; -- done\r\nEND",
                        FunctionRoutine},
        TStoredTextCase{u"CREATE FUNCTION f RETURNS VARCHAR(10) EXTERNAL NAME lib", u"FUNCTION \"f\" RETURNS "
                        u"VARCHAR(10) EXTERNAL NAME lib", FunctionRoutine},
        TStoredTextCase{u"CREATE PROCEDURE p(INOUT n INTEGER DESCRIPTION 'count') BEGIN SET n = n + 1; END "
                        u"VERSION 2",
                        u"PROCEDURE \"p\" (INOUT n INTEGER DESCRIPTION 'count') BEGIN SET n = n + 1; END ",
                        ProcedureRoutine}));

}  // namespace
}  // namespace kvr
