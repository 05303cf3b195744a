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

// Parameterised fixture with no state of its own: each case carries the source text, the options
// to parse it with and the exact string expected. gtest builds the test names from the
// instantiation prefix and the position of the case in its list, such as
// Jobs/DefinitionTable.Parses/0, so a case inserted in the middle renumbers those after it.
// Prefixes must stay unique among the lists that instantiate this fixture.
class DefinitionTable : public testing::TestWithParam<TParseCase> {};

// Success and refusal share one comparison, because ParseDump yields either the token tree or a
// line starting with "error", then line:column and the message. An Expected or Invalid message
// gives the column where the offending token starts: in CREATE GADGET g that is 8. A Missing
// message, raised when the text runs out, gives the column of the last character: DROP STORE s
// KEEP reports 17, the final P, and not 14, where KEEP begins. Dumps are compared as whole
// strings, so a single extra or lost slot fails the case.
TEST_P(DefinitionTable, Parses) {
  // The numbered test name does not tell which statement failed, so the source is added to the
  // message. It is converted first because a gtest message is a stream of narrow characters.
  EXPECT_EQ(ParseDump(GetParam().Text, GetParam().Options, StatementEntry), GetParam().Expected)
      << Utf16ToUtf8(GetParam().Text);
}

// Dump of the block that BEGIN END gives. The first two slots are present even when the body is
// empty, and statements such as SET go into the second. The third slot takes the RETURN of a
// function and stays empty here. The string closes its own parentheses, so a literal appended to
// it has to begin with the one that closes JOB.
const std::string EmptyJobBody = "(BLOCK:NAMED (BLOCKCLAUSE) (BLOCKCLAUSE) _ _)";
// Second slot of a trigger routine. Both row variables are there whatever the event is, so an
// INSERT trigger shows OldRow as well. They are told apart by name and by the number, which NewRow
// carries as #1 and OldRow does not show.
const std::string TriggerRows = "(CLAUSE (ROWVARIABLE OldRow) (ROWVARIABLE NewRow #1))";

// Slots after the routine, counted from 0: 1 user, 2 and 3 FROM and TO, 4 schedule kind, 5 count,
// 6 weekdays, 7 day of the month, 8 ordinal with weekday, 9 months, 10 and 11 BETWEEN, 12
// category, 13 description, 14 version, 15 attributes. Lists are filled by calendar place and not
// by written order: "sun, Mon" puts Mon in the first of seven places and Sun in the last. LAST thu
// becomes 5 holding 4. CATEGORY stands before the body and DESCRIPTION after it, which is why only
// the latter leaves a blank at the end of the kept text.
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

// The four kinds of routine token have six slots: parameters, row variables, result, one empty in
// these cases, external module, body. Trigger statements then hold OF columns, table, AT position,
// WHEN clause and description; the WHEN clause keeps its own source text beside its expression.
// The event number adds up: INSERT is 1, UPDATE 2, and LOAD UPDATE 5. Function and procedure texts
// keep the whole header, with the name quoted again and one blank after it, so p() is kept as "p"
// (). A RETURN goes to the third slot of the block and not into its statement list.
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

// Slots from 3 on: elements, description, version, READONLY, encryption, index page size, blob
// block size, publish block size, publish compression, the MAX sizes for ROW, INDEX, BLOB and
// PUBLISH, attributes, NO BACKUP FILES. The MAX options may come in another order than their
// slots: ROW 1, BLOB 2, PUBLISH 3, INDEX 4 is dumped as 1, 4, 2, 3. LIKE has one place per option,
// and EXCLUDING leaves it empty just as silence does. ON DELETE NO ACTION likewise looks the same
// as no ON DELETE. An empty pair of parentheses marks something that was parenthesised in the
// source.
INSTANTIATE_TEST_SUITE_P(
    Tables, DefinitionTable,
    testing::Values(
        // Columns, LIKE and table constraints mixed, each an ADD element; every table option in order.
        TParseCase{u"CREATE TEMPORARY TABLE \"Orders\" (Id INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 10, INCREMENT "
                   u"BY 2) NOT NULL PRIMARY KEY, Name VARCHAR(20) COMPRESSION 5 DEFAULT 'x' /* c */ NOT NULL ERROR CODE "
                   u"1 MESSAGE 'm' UNIQUE DESCRIPTION 'n', Total DECIMAL(10,2) COMPUTED ALWAYS AS Qty * Price, "
                   u"CONSTRAINT pk PRIMARY KEY (Id) ERROR CODE 2 MESSAGE 'e' DESCRIPTION 'd', LIKE Items INCLUDING "
                   u"INDEXES EXCLUDING TRIGGERS INCLUDING CONSTRAINTS, Ref INTEGER REFERENCES Other (Id) ON DELETE "
                   u"CASCADE, FOREIGN KEY (Ref) REFERENCES Other (Id) ON UPDATE SET NULL ON DELETE NO ACTION, CHECK (Qty "
                   u"> 0)) DESCRIPTION 'T' VERSION 2 READONLY UNENCRYPTED INDEX PAGE SIZE 4096 BLOB BLOCK SIZE 512 "
                   u"PUBLISH BLOCK SIZE 64 PUBLISH COMPRESSION 3 MAX INDEX BUFFER SIZE 1 MAX ROW BUFFER SIZE 2 "
                   u"ATTRIBUTES 'a' NO BACKUP FILES", Client,
                   "(DYNSTATEMENT:CREATE #10 (TABLE Orders #1) _ _ (CLAUSE (CLAUSE:ADD (COLUMN Id (DATATYPE 'INTEGER' "
                   ":int) _ (CLAUSE:IDENTITY (CONST '10' :int) (CONST '2' :int)) (CLAUSE _ _) (CLAUSE "
                   "(CONSTRAINT:PRIMARYKEY _ _ _ _ _ _)) _)) (CLAUSE:ADD (COLUMN Name (DATATYPE 'VARCHAR' :varchar () "
                   "(CONST '20' :int) _) (CLAUSE (CONST '5' :int)) (CLAUSE:DEFAULT '''x'' /* c */ ' (CONST 'x' "
                   ":varchar[1])) (CLAUSE (CONST '1' :int) (CONST 'm' :varchar[1])) (CLAUSE (CONSTRAINT:UNIQUE _ _ _ _ "
                   "_ _)) (CONST 'n' :varchar[1]))) (CLAUSE:ADD (COLUMN Total (DATATYPE 'DECIMAL' :decimal () (CONST "
                   "'10' :int) (CONST '2' :int)) _ (CLAUSE:COMPUTED 'Qty * Price' (BINARY:MUL (COLUMNREF Qty _ _) "
                   "(COLUMNREF Price _ _))) _ _ _)) (CLAUSE:ADD (CONSTRAINT:PRIMARYKEY pk (CLAUSE (COLUMN Id)) _ _ _ _ "
                   "(CLAUSE (CONST '2' :int) (CONST 'e' :varchar[1])) (CONST 'd' :varchar[1]))) (CLAUSE:ADD (TABLE "
                   "Items _ _ _ (CLAUSE) (CLAUSE) _)) (CLAUSE:ADD (COLUMN Ref (DATATYPE 'INTEGER' :int) _ _ _ (CLAUSE "
                   "(CONSTRAINT:FOREIGNKEY _ (TABLE Other) (CLAUSE (COLUMN Id)) _ (CLAUSE:CASCADE) _)) _)) (CLAUSE:ADD "
                   "(CONSTRAINT:FOREIGNKEY (CLAUSE (COLUMN Ref)) (TABLE Other) (CLAUSE (COLUMN Id)) (CLAUSE:SETNULL) _ "
                   "_ _)) (CLAUSE:ADD (CONSTRAINT:CHECK '(Qty > 0)' (BINARY:GT :bool () (COLUMNREF Qty _ _) (CONST '0' "
                   ":int)) _ _ _ _ _ _))) (CONST 'T' :varchar[1]) (CONST '2' :int) (CONST 'TRUE' :bool) (CONST 'FALSE' "
                   ":bool) (CONST '4096' :int) (CONST '512' :int) (CONST '64' :int) (CONST '3' :int) (CONST '2' :int) "
                   "(CONST '1' :int) _ _ (CONST 'a' :varchar[1]) (CONST 'TRUE' :bool))"},
        // A hexadecimal default keeps its X; a default's text runs up to the next token, comments included.
        TParseCase{u"CREATE TABLE t (b BYTE(2) DEFAULT X'0A0B' NOT NULL, g INTEGER GENERATED BY DEFAULT AS IDENTITY, h "
                   u"INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 5), k INTEGER GENERATED ALWAYS AS a + 1 NOT NULL, "
                   u"n INTEGER DEFAULT 0 -- z\r\n NOT NULL)", Client,
                   "(DYNSTATEMENT:CREATE #10 (TABLE t) _ _ (CLAUSE (CLAUSE:ADD (COLUMN b (DATATYPE 'BYTE' :byte () "
                   "(CONST '2' :int)) _ (CLAUSE:DEFAULT 'X''0A0B'' ' (CONST '0A0B' :varbyte[2])) (CLAUSE _ _) _ _)) "
                   "(CLAUSE:ADD (COLUMN g (DATATYPE 'INTEGER' :int) _ (CLAUSE:DEFAULTIDENTITY _ _) _ _ _)) (CLAUSE:ADD "
                   "(COLUMN h (DATATYPE 'INTEGER' :int) _ (CLAUSE:IDENTITY (CONST '5' :int) _) _ _ _)) (CLAUSE:ADD "
                   "(COLUMN k (DATATYPE 'INTEGER' :int) _ (CLAUSE:GENERATED 'a + 1 ' (BINARY:ADD (COLUMNREF a _ _) "
                   "(CONST '1' :int))) (CLAUSE _ _) _ _)) (CLAUSE:ADD (COLUMN n (DATATYPE 'INTEGER' :int) _ "
                   "(CLAUSE:DEFAULT '0 -- z\r\n ' (CONST '0' :int)) (CLAUSE _ _) _ _))) _ _ _ _ _ _ _ _ _ _ _ _ _ _)"},
        // PUBLISH COMPRESSION alone leaves the block size empty.
        TParseCase{u"CREATE TABLE t (a INTEGER) PUBLISH COMPRESSION 5", Client,
                   "(DYNSTATEMENT:CREATE #10 (TABLE t) _ _ (CLAUSE (CLAUSE:ADD (COLUMN a (DATATYPE 'INTEGER' :int) _ _ "
                   "_ _ _))) _ _ _ _ _ _ _ (CONST '5' :int) _ _ _ _ _ _)"},
        // A MAX option given twice is answered with the ones still missing.
        TParseCase{u"CREATE TABLE t (a INTEGER) MAX ROW BUFFER SIZE 1 MAX ROW BUFFER SIZE 2", Client,
                   "error 1:54 Expected INDEX, BLOB, PUBLISH but instead found ROW"},
        TParseCase{u"CREATE TABLE t (a INTEGER) MAX ROW BUFFER SIZE 1 MAX BLOB BUFFER SIZE 2 MAX PUBLISH BUFFER SIZE 3 "
                   u"MAX INDEX BUFFER SIZE 4", Client,
                   "(DYNSTATEMENT:CREATE #10 (TABLE t) _ _ (CLAUSE (CLAUSE:ADD (COLUMN a (DATATYPE 'INTEGER' :int) _ _ "
                   "_ _ _))) _ _ _ _ _ _ _ _ (CONST '1' :int) (CONST '4' :int) (CONST '2' :int) (CONST '3' :int) _ _)"},
        TParseCase{u"CREATE TABLE t (a INTEGER) PUBLISH SIZE 5", Client,
                   "error 1:36 Expected BLOCK, COMPRESSION but instead found SIZE"},
        // INCLUDING an option twice is answered with the five others.
        TParseCase{u"CREATE TABLE t (LIKE o INCLUDING INDEXES INCLUDING INDEXES)", Client,
                   "error 1:52 Expected IDENTITY, DEFAULTS, GENERATED, CONSTRAINTS, TRIGGERS but instead found INDEXES"},
        TParseCase{u"CREATE TABLE t (LIKE o INCLUDING ALL)", Client,
                   "error 1:34 Expected IDENTITY, DEFAULTS, GENERATED, CONSTRAINTS, INDEXES, TRIGGERS but instead found "
                   "ALL"},
        // WITH NO DATA leaves the second position of the AS clause empty.
        TParseCase{u"CREATE TABLE t AS (SELECT a FROM u) WITH NO DATA", Client,
                   "(DYNSTATEMENT:CREATE #10 (TABLE t) (CLAUSE (QUERY () (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'a "
                   "' (COLUMNREF a _ _))) _ _ _ (CLAUSE (TABLEREF u @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _) _) _ (CLAUSE) _ "
                   "_ _ _ _ _ _ _ _ _ _ _ _ _)"},
        TParseCase{u"CREATE TABLE t AS SELECT a FROM u WITH DATA DESCRIPTION 'x'", Client,
                   "(DYNSTATEMENT:CREATE #10 (TABLE t) (CLAUSE (QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL (SELECTCOLUMN 'a ' "
                   "(COLUMNREF a _ _))) _ _ _ (CLAUSE (TABLEREF u @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ _) (CLAUSE)) _ "
                   "(CLAUSE) (CONST 'x' :varchar[1]) _ _ _ _ _ _ _ _ _ _ _ _ _)"},
        TParseCase{u"CREATE TABLE t AS SELECT a FROM u ORDER BY a WITH DATA", Client,
                   "error 1:35 Expected WITH but instead found ORDER"},
        TParseCase{u"CREATE TABLE t FROM UPDATES u IN STORE s VERSION 1", Client,
                   "(DYNSTATEMENT:CREATE #10 (TABLE t) _ (CLAUSE _ (UPDATES u) (STORE s)) (CLAUSE) _ (CONST '1' :int) _ "
                   "_ _ _ _ _ _ _ _ _ _ _)"},
        TParseCase{u"CREATE TABLE t FROM PUBLISHED UPDATES TABLES a, b", Client,
                   "(DYNSTATEMENT:CREATE #10 (TABLE t) _ (CLAUSE (CLAUSE (TABLE a) (TABLE b)) _ _) (CLAUSE) _ _ _ _ _ _ "
                   "_ _ _ _ _ _ _ _)"},
        // A FROM clause with nothing the executor could read is refused.
        TParseCase{u"CREATE TABLE t FROM OTHER", Client,
                   "error 1:21 Expected PUBLISHED, UPDATES but instead found OTHER"},
        TParseCase{u"CREATE TABLE t (a INTEGER GENERATED ALWAYS AS IDENTITY (INCREMENT BY 2))", Client,
                   "error 1:57 Expected START but instead found INCREMENT"},
        TParseCase{u"CREATE TABLE t (a INTEGER GENERATED SOMETIMES)", Client,
                   "error 1:37 Expected ALWAYS, BY but instead found SOMETIMES"},
        TParseCase{u"CREATE TABLE t (a INTEGER COMPUTED AS 1)", Client,
                   "error 1:36 Expected ALWAYS but instead found AS"},
        // ON UPDATE may not follow ON DELETE.
        TParseCase{u"CREATE TABLE t (a INTEGER REFERENCES o (b) ON DELETE CASCADE ON UPDATE CASCADE)", Client,
                   "error 1:62 Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead found ON"},
        TParseCase{u"CREATE TABLE t (a INTEGER REFERENCES o (b) ON UPDATE RESTRICT ON DELETE SET DEFAULT)", Client,
                   "(DYNSTATEMENT:CREATE #10 (TABLE t) _ _ (CLAUSE (CLAUSE:ADD (COLUMN a (DATATYPE 'INTEGER' :int) _ _ "
                   "_ (CLAUSE (CONSTRAINT:FOREIGNKEY _ (TABLE o) (CLAUSE (COLUMN b)) (CLAUSE:RESTRICT) "
                   "(CLAUSE:SETDEFAULT) _)) _))) _ _ _ _ _ _ _ _ _ _ _ _ _ _)"},
        TParseCase{u"CREATE TABLE t (a INTEGER REFERENCES o (b) ON UPDATE SET)", Client,
                   "error 1:57 Expected NULL, DEFAULT but instead found )"},
        TParseCase{u"CREATE TABLE t (a INTEGER REFERENCES o ON UPDATE SET)", Client,
                   "error 1:40 Expected ( but instead found ON"},
        TParseCase{u"CREATE TABLE t (a INTEGER REFERENCES o (b) ON INSERT CASCADE)", Client,
                   "error 1:47 Expected UPDATE, DELETE but instead found INSERT"},
        TParseCase{u"CREATE TABLE t (a INTEGER NOT 5)", Client,
                   "error 1:31 Expected NULL but instead found 5"},
        TParseCase{u"CREATE TABLE t (REFERENCES o (b))", Client,
                   "error 1:28 Expected data type but instead found o"},
        TParseCase{u"CREATE TABLE t (a CHAR)", Client,
                   "(DYNSTATEMENT:CREATE #10 (TABLE t) _ _ (CLAUSE (CLAUSE:ADD (COLUMN a (DATATYPE 'CHAR' :char (CONST "
                   "'1' :int) _) _ _ _ _ _))) _ _ _ _ _ _ _ _ _ _ _ _ _ _)"},
        TParseCase{u"CREATE TABLE t (a INTEGER PRIMARY KEY (a))", Client,
                   "error 1:39 Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead found ("},
        TParseCase{u"CREATE TABLE t (PRIMARY KEY)", Client,
                   "error 1:28 Expected ( but instead found )"},
        TParseCase{u"CREATE TABLE a.b.c (x INTEGER)", Client,
                   "error 1:15 Invalid expression . found, schema qualifier not allowed"}));

// A clause keeps its slot whether or not it is written, so flags have three states: ENCRYPTED
// gives TRUE, UNENCRYPTED gives FALSE, silence leaves the slot empty. IN MEMORY is seen as an
// empty path. Plain and text indexes share one layout of eight slots, in which the plain index
// leaves 4 to 6 (word length, filter column, word generator) empty. A view keeps just the text of
// its query. For a store, slot 1 is the local path, 2 and 3 are address or host, 4 and 5 port or
// service; both spellings of the encryption password fill slot 11.
INSTANTIATE_TEST_SUITE_P(
    Objects, DefinitionTable,
    testing::Values(
        TParseCase{u"CREATE VIEW v AS SELECT a FROM t WITH CHECK OPTION DESCRIPTION 'd' VERSION 1 ATTRIBUTES 'x'", Client,
                   "(DYNSTATEMENT:CREATE 'SELECT a FROM t ' #15 (VIEW v) (QUERY (CLAUSE) (CLAUSE) (CLAUSE:ALL "
                   "(SELECTCOLUMN 'a ' (COLUMNREF a _ _))) _ _ _ (CLAUSE (TABLEREF t @0 _ (CLAUSE) (CLAUSE))) _ _ _ _ "
                   "_) (CONST 'TRUE' :bool) (CONST 'd' :varchar[1]) (CONST '1' :int) (CONST 'x' :varchar[1]))"},
        TParseCase{u"CREATE VIEW v AS SELECT a FROM t WITHOUT CHECK", Client,
                   "error 1:46 Missing OPTION"},
        TParseCase{u"CREATE INDEX i ON t (a COLLATE \"ENU_CI\" DESC, b ASCENDING, c) DESCRIPTION 'x' NO BACKUP FILES", Client,
                   "(DYNSTATEMENT:CREATE #4 (INDEX i) (TABLE t) (CLAUSE (COLUMN a _ (CLAUSE:COLLATE (COLLATIONREF "
                   "ENU_CI)) (CLAUSE:DESC)) (COLUMN b _ _ (CLAUSE:ASC)) (COLUMN c _ _ _)) (CONST 'x' :varchar[1]) _ _ _ "
                   "(CONST 'TRUE' :bool))"},
        TParseCase{u"CREATE TEXT INDEX i ON t (a COLLATE ENU) DESCRIPTION 'x' INDEXED WORD LENGTH 30 FILTER TYPE COLUMN "
                   u"f WORD GENERATOR w NO BACKUP FILES", Client,
                   "(DYNSTATEMENT:CREATE #12 (INDEX i) (TABLE t) (CLAUSE (COLUMN a _ (CLAUSE:COLLATE (COLLATIONREF "
                   "ENU)))) (CONST 'x' :varchar[1]) (CONST '30' :int) (COLUMN f) (WORDGEN w) (CONST 'TRUE' :bool))"},
        TParseCase{u"CREATE TEXT INDEX i ON t (a, b)", Client,
                   "error 1:28 Expected ) but instead found ,"},
        TParseCase{u"CREATE TEXT INDEX i ON t (a DESC)", Client,
                   "error 1:29 Expected ) but instead found DESC"},
        TParseCase{u"CREATE DATABASE d PATH '/x' ENCRYPTED CATALOG DESCRIPTION 'd' ATTRIBUTES 'a'", Client,
                   "(DYNSTATEMENT:CREATE #1 (DATABASE d) (CONST '/x' :varchar[2]) (CONST 'TRUE' :bool) (CONST 'd' "
                   ":varchar[1]) (CONST 'a' :varchar[1]))"},
        TParseCase{u"CREATE DATABASE d IN MEMORY UNENCRYPTED CATALOG", Client,
                   "(DYNSTATEMENT:CREATE #1 (DATABASE d) _ (CONST 'FALSE' :bool) _ _)"},
        TParseCase{u"CREATE DATABASE d", Client,
                   "error 1:17 Missing PATH, IN"},
        TParseCase{u"CREATE USER u PASSWORD 'p' DESCRIPTION 'd' ATTRIBUTES 'a'", Client,
                   "(DYNSTATEMENT:CREATE #14 (USER u) (CONST 'p' :varchar[1]) (CONST 'd' :varchar[1]) (CONST 'a' "
                   ":varchar[1]))"},
        TParseCase{u"CREATE ROLE r", Client,
                   "(DYNSTATEMENT:CREATE #9 (ROLE r) _ _)"},
        TParseCase{u"CREATE MODULE m PATH 'lib.so' DESCRIPTION 'd'", Client,
                   "(DYNSTATEMENT:CREATE #17 (MODULE m) (CONST 'lib.so' :varchar[6]) (CONST 'd' :varchar[1]))"},
        TParseCase{u"CREATE WORD GENERATOR w MODULE m DESCRIPTION 'd'", Client,
                   "(DYNSTATEMENT:CREATE #16 (WORDGEN w) (MODULE m) (CONST 'd' :varchar[1]))"},
        TParseCase{u"CREATE MIGRATOR g MODULE m", Client,
                   "(DYNSTATEMENT:CREATE #7 (MIGRATOR g) (MODULE m) _)"},
        TParseCase{u"CREATE TEXT FILTER f TYPE 'html' MODULE m DESCRIPTION 'd'", Client,
                   "(DYNSTATEMENT:CREATE #11 (TEXTFILTER f) (CONST 'html' :varchar[4]) (MODULE m) (CONST 'd' "
                   ":varchar[1]))"},
        TParseCase{u"CREATE TEXT THING f", Client,
                   "error 1:13 Expected INDEX, FILTER but instead found THING"},
        // A remote store fills exactly the positions it names.
        TParseCase{u"CREATE STORE s AS REMOTE HOST h SERVICE svc USER u PASSWORD p STORE r ENCRYPTED WITH PASSWORD k", Client,
                   "(DYNSTATEMENT:CREATE #6 (STORE s) _ _ (COLUMNREF h _ _) _ (COLUMNREF svc _ _) (USER u) (COLUMNREF p "
                   "_ _) (STORE r) _ (CLAUSE) (COLUMNREF k _ _) _ _ _ _ _)"},
        TParseCase{u"CREATE STORE s AS REMOTE ADDRESS '1.2.3.4' PORT 12010 USER u PASSWORD 'p' STORE r SIGNATURE 'sig' "
                   u"ENCRYPTED ENCRYPTION PASSWORD 'k' COMPRESSION 6 TIMEOUT 30 PING 10 DESCRIPTION 'd' ATTRIBUTES 'a'", Client,
                   "(DYNSTATEMENT:CREATE #6 (STORE s) _ (CONST '1.2.3.4' :varchar[7]) _ (CONST '12010' :int) _ (USER u) "
                   "(CONST 'p' :varchar[1]) (STORE r) (CONST 'sig' :varchar[3]) (CLAUSE) (CONST 'k' :varchar[1]) (CONST "
                   "'6' :int) (CONST '30' :int) (CONST '10' :int) (CONST 'd' :varchar[1]) (CONST 'a' :varchar[1]))"},
        TParseCase{u"CREATE STORE s AS LOCAL PATH '/tmp' DESCRIPTION 'd'", Client,
                   "(DYNSTATEMENT:CREATE #6 (STORE s) (CONST '/tmp' :varchar[4]) _ _ _ _ _ _ _ _ _ _ _ _ _ (CONST 'd' "
                   ":varchar[1]) _)"},
        TParseCase{u"CREATE STORE s AS CLOUD", Client,
                   "error 1:19 Expected LOCAL, REMOTE but instead found CLOUD"},
        TParseCase{u"CREATE STORE s AS REMOTE PORT 1", Client,
                   "error 1:26 Expected ADDRESS, HOST but instead found PORT"},
        TParseCase{u"CREATE STORE s AS REMOTE HOST h USER u", Client,
                   "error 1:33 Expected PORT, SERVICE but instead found USER"},
        TParseCase{u"CREATE GADGET g", Client,
                   "error 1:8 Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, "
                   "TEMPORARY, VIEW, INDEX, TEXT INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE but instead found GADGET"}));

// ALTER uses the slot layout of CREATE. Columns gain two slots at the end, 6 for AT or MOVE TO and
// 7 for RESTART WITH. Alterations are separated by commas and the table options follow without
// one, so after a comma INDEX PAGE SIZE is refused. In "ADD c ... AT 1 DESCRIPTION 'd'" the AT has
// ended the column, and the description therefore lands in slot 4 of the table and not in the
// column. A rename nests the new name inside the old one. ALTER JOB is given the schedule and the
// body again and keeps a new text.
INSTANTIATE_TEST_SUITE_P(
    Alter, DefinitionTable,
    testing::Values(
        // An empty alteration list with only table options.
        TParseCase{u"ALTER TABLE t DESCRIPTION 'x'", Client,
                   "(DYNSTATEMENT:ALTER #10 (TABLE t) _ _ (CLAUSE) (CONST 'x' :varchar[1]) _ _ _ _ _ _ _ _ _ _ _ _ _)"},
        TParseCase{u"ALTER TABLE t ADD COLUMN c INTEGER AT 2, DROP COLUMN d, RENAME e TO f", Client,
                   "(DYNSTATEMENT:ALTER #10 (TABLE t) _ _ (CLAUSE (CLAUSE:ADD (COLUMN c (DATATYPE 'INTEGER' :int) _ _ _ "
                   "_ _ (CONST '2' :int) _)) (CLAUSE:DROP (COLUMN d)) (CLAUSE:RENAME (COLUMN e (COLUMN f)))) _ _ _ _ _ "
                   "_ _ _ _ _ _ _ _ _)"},
        TParseCase{u"ALTER TABLE t ADD c VARCHAR(5) NOT NULL UNIQUE AT 1 DESCRIPTION 'd'", Client,
                   "(DYNSTATEMENT:ALTER #10 (TABLE t) _ _ (CLAUSE (CLAUSE:ADD (COLUMN c (DATATYPE 'VARCHAR' :varchar () "
                   "(CONST '5' :int) _) _ _ (CLAUSE _ _) (CLAUSE (CONSTRAINT:UNIQUE _ _ _ _ _ _)) _ (CONST '1' :int) "
                   "_))) (CONST 'd' :varchar[1]) _ _ _ _ _ _ _ _ _ _ _ _ _)"},
        TParseCase{u"ALTER TABLE t ALTER c AS VARCHAR(20) NOT NULL, ALTER COLUMN d SET 0, ALTER e DROP DEFAULT, ALTER f "
                   u"MOVE TO 3, ALTER g DESCRIPTION 'x', ALTER h RESTART WITH 100 READONLY", Client,
                   "(DYNSTATEMENT:ALTER #10 (TABLE t) _ _ (CLAUSE (CLAUSE:ALTER (COLUMN c (DATATYPE 'VARCHAR' :varchar "
                   "() (CONST '20' :int) _) _ _ (CLAUSE _ _) _ _ _ _)) (CLAUSE:ALTER (COLUMN:SETDEFAULT d _ _ "
                   "(CLAUSE:DEFAULT '0' (CONST '0' :int)) _ _ _ _ _)) (CLAUSE:ALTER (COLUMN:DROPDEFAULT e _ _ _ _ _ _ _ "
                   "_)) (CLAUSE:ALTER (COLUMN:MOVECOLUMN f _ _ _ _ _ _ (CONST '3' :int) _)) (CLAUSE:ALTER "
                   "(COLUMN:SETDESC g _ _ _ _ _ (CONST 'x' :varchar[1]) _ _)) (CLAUSE:ALTER (COLUMN:RESTARTIDENTITY h _ "
                   "_ _ _ _ _ _ (CONST '100' :int)))) _ _ (CONST 'TRUE' :bool) _ _ _ _ _ _ _ _ _ _ _)"},
        // AT is read only by ADD.
        TParseCase{u"ALTER TABLE t ALTER c AS INTEGER AT 1", Client,
                   "error 1:34 Expected end of expression but instead found AT"},
        TParseCase{u"ALTER TABLE t ALTER c SET DEFAULT 1", Client,
                   "error 1:35 Expected end of expression but instead found 1"},
        TParseCase{u"ALTER TABLE t ALTER c RENAME d", Client,
                   "error 1:23 Expected SET, DROP, MOVE, DESCRIPTION, RESTART but instead found RENAME"},
        TParseCase{u"ALTER TABLE t ADD CONSTRAINT k UNIQUE (a) ERROR CODE 1 MESSAGE 'm' DESCRIPTION 'd', ALTER "
                   u"CONSTRAINT k AS CHECK a > 0, ALTER CONSTRAINT k DESCRIPTION 'x', RENAME CONSTRAINT k TO j, DROP "
                   u"CONSTRAINT j", Client,
                   "(DYNSTATEMENT:ALTER #10 (TABLE t) _ _ (CLAUSE (CLAUSE:ADD (CONSTRAINT:UNIQUE k (CLAUSE (COLUMN a)) "
                   "_ _ _ _ (CLAUSE (CONST '1' :int) (CONST 'm' :varchar[1])) (CONST 'd' :varchar[1]))) (CLAUSE:ALTER "
                   "(CONSTRAINT:CHECK k 'a > 0' (BINARY:GT :bool (COLUMNREF a _ _) (CONST '0' :int)) _ _ _ _ _ _)) "
                   "(CLAUSE:ALTER (CONSTRAINT:SETDESC k _ _ _ _ _ _ (CONST 'x' :varchar[1]))) (CLAUSE:RENAME "
                   "(CONSTRAINT k (CONSTRAINT j))) (CLAUSE:DROP (CONSTRAINT j))) _ _ _ _ _ _ _ _ _ _ _ _ _ _)"},
        TParseCase{u"ALTER TABLE t ADD PRIMARY KEY (a), ADD FOREIGN KEY (b) REFERENCES o (c)", Client,
                   "(DYNSTATEMENT:ALTER #10 (TABLE t) _ _ (CLAUSE (CLAUSE:ADD (CONSTRAINT:PRIMARYKEY (CLAUSE (COLUMN "
                   "a)) _ _ _ _ _ _)) (CLAUSE:ADD (CONSTRAINT:FOREIGNKEY (CLAUSE (COLUMN b)) (TABLE o) (CLAUSE (COLUMN "
                   "c)) _ _ _ _))) _ _ _ _ _ _ _ _ _ _ _ _ _ _)"},
        TParseCase{u"ALTER TABLE t ALTER PRIMARY KEY", Client,
                   "error 1:21 Expected CONSTRAINT but instead found PRIMARY"},
        TParseCase{u"ALTER TABLE t ALTER CONSTRAINT k VERSION 2", Client,
                   "error 1:34 Expected DESCRIPTION but instead found VERSION"},
        TParseCase{u"ALTER TABLE t DROP c, INDEX PAGE SIZE 2", Client,
                   "error 1:23 Expected ADD, ALTER, RENAME, DROP but instead found INDEX"},
        TParseCase{u"ALTER TABLE t DROP c NO BACKUP FILES", Client,
                   "(DYNSTATEMENT:ALTER #10 (TABLE t) _ _ (CLAUSE (CLAUSE:DROP (COLUMN c))) _ _ _ _ _ _ _ _ _ _ _ _ _ "
                   "(CONST 'TRUE' :bool))"},
        TParseCase{u"ALTER TABLE t ADD c INTEGER NO BACKUP FILES", Client,
                   "(DYNSTATEMENT:ALTER #10 (TABLE t) _ _ (CLAUSE (CLAUSE:ADD (COLUMN c (DATATYPE 'INTEGER' :int) _ _ _ "
                   "_ _ _ _))) _ _ _ _ _ _ _ _ _ _ _ _ _ (CONST 'TRUE' :bool))"},
        TParseCase{u"ALTER TEXT FILTER f DESCRIPTION 'x'", Client,
                   "(DYNSTATEMENT:ALTER #11 (TEXTFILTER f) _ _ (CONST 'x' :varchar[1]))"},
        // ALTER TEXT FILTER reads no TYPE: it is left over.
        TParseCase{u"ALTER TEXT FILTER f TYPE 'x'", Client,
                   "error 1:21 Expected end of expression but instead found TYPE"},
        TParseCase{u"ALTER WORD GENERATOR w DESCRIPTION 'x'", Client,
                   "(DYNSTATEMENT:ALTER #16 (WORDGEN w) _ (CONST 'x' :varchar[1]))"},
        TParseCase{u"ALTER MIGRATOR m", Client,
                   "(DYNSTATEMENT:ALTER #7 (MIGRATOR m) _ _)"},
        TParseCase{u"ALTER MODULE m PATH 'p'", Client,
                   "(DYNSTATEMENT:ALTER #17 (MODULE m) (CONST 'p' :varchar[1]) _)"},
        TParseCase{u"ALTER JOB j RUN AS u FROM 1 TO 2 ONCE BETWEEN 1 AND 2 BEGIN END", Client,
                   "(DYNSTATEMENT:ALTER 'JOB \"j\"\r\nBEGIN END' #5 (JOB j (CLAUSE) _ _ _ _ (BLOCK:NAMED (BLOCKCLAUSE) "
                   "(BLOCKCLAUSE) _ _)) (USER u) (CONST '1' :int) (CONST '2' :int) (CLAUSE) _ _ _ _ _ (CONST '1' :int) "
                   "(CONST '2' :int) _ _ _ _)"},
        TParseCase{u"ALTER TEXT INDEX i ON t (a)", Client,
                   "(DYNSTATEMENT:ALTER #12 (INDEX i) (TABLE t) (CLAUSE (COLUMN a _ _)) _ _ _ _ _)"},
        TParseCase{u"ALTER TEMPORARY TABLE t", Client,
                   "error 1:7 Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, "
                   "INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE but instead found TEMPORARY"},
        TParseCase{u"ALTER GADGET g", Client,
                   "error 1:7 Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, "
                   "INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE but instead found GADGET"},
        TParseCase{u"ALTER DATABASE d PATH 'x'", Client,
                   "(DYNSTATEMENT:ALTER #1 (DATABASE d) (CONST 'x' :varchar[1]) _ _ _)"}));

// The object comes first and a new name last. Between them a clause stays in the slot it has in
// CREATE, which explains the gaps: a trigger's table is at 2, so RENAME TRIGGER and DROP TRIGGER
// show an empty slot 1, while an index has its table at 1 and NO BACKUP FILES at 7. RENAME names
// the table with ON, DROP with FROM. KEEP CONTENTS is a bare clause in slot 1, empty when it is
// not written. RENAME FILE is a statement kind of its own and has no object number.
INSTANTIATE_TEST_SUITE_P(
    RenameAndDrop, DefinitionTable,
    testing::Values(
        TParseCase{u"RENAME TABLE a TO b", Client,
                   "(DYNSTATEMENT:RENAME #10 (TABLE a) (TABLE b))"},
        TParseCase{u"RENAME INDEX i ON t TO j", Client,
                   "(DYNSTATEMENT:RENAME #4 (INDEX i) (TABLE t) (INDEX j))"},
        TParseCase{u"RENAME TRIGGER g ON t TO h", Client,
                   "(DYNSTATEMENT:RENAME #13 (TRIGGER g) _ (TABLE t) (TRIGGER h))"},
        TParseCase{u"RENAME FILE a IN STORE s TO b", Client,
                   "(DYNSTATEMENT:RENAMEFILE (FILE a) (STORE s) (FILE b))"},
        // A file name is a word or a quoted identifier, not a string.
        TParseCase{u"RENAME FILE 'a.txt' IN STORE s TO b", Client,
                   "error 1:13 Expected file name but instead found 'a.txt'"},
        TParseCase{u"RENAME TEXT FILTER f TO g", Client,
                   "(DYNSTATEMENT:RENAME #11 (TEXTFILTER f) (TEXTFILTER g))"},
        TParseCase{u"RENAME TEXT INDEX i ON t TO j", Client,
                   "error 1:13 Expected FILTER but instead found INDEX"},
        TParseCase{u"RENAME WORD GENERATOR w TO x", Client,
                   "(DYNSTATEMENT:RENAME #16 (WORDGEN w) (WORDGEN x))"},
        TParseCase{u"RENAME USER u TO v", Client,
                   "(DYNSTATEMENT:RENAME #14 (USER u) (USER v))"},
        TParseCase{u"RENAME GADGET g TO h", Client,
                   "error 1:8 Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, "
                   "INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE, FILE but instead found GADGET"},
        TParseCase{u"DROP DATABASE d KEEP CONTENTS", Client,
                   "(DYNSTATEMENT:DROP #1 (DATABASE d) (CLAUSE))"},
        TParseCase{u"DROP STORE s", Client,
                   "(DYNSTATEMENT:DROP #6 (STORE s) _)"},
        TParseCase{u"DROP STORE s KEEP", Client,
                   "error 1:17 Missing CONTENTS"},
        TParseCase{u"DROP INDEX i FROM t NO BACKUP FILES", Client,
                   "(DYNSTATEMENT:DROP #4 (INDEX i) (TABLE t) _ _ _ _ _ (CONST 'TRUE' :bool))"},
        TParseCase{u"DROP INDEX i FROM t", Client,
                   "(DYNSTATEMENT:DROP #4 (INDEX i) (TABLE t) _ _ _ _ _ _)"},
        TParseCase{u"DROP TRIGGER g FROM t", Client,
                   "(DYNSTATEMENT:DROP #13 (TRIGGER g) _ (TABLE t))"},
        // DROP INDEX serves text indexes; TEXT must be followed by FILTER.
        TParseCase{u"DROP TEXT INDEX i FROM t", Client,
                   "error 1:11 Expected FILTER but instead found INDEX"},
        TParseCase{u"DROP TABLE Default.t", Client,
                   "error 1:19 Invalid expression . found, schema qualifier not allowed"},
        TParseCase{u"DROP PROCEDURE p", Client,
                   "(DYNSTATEMENT:DROP #8 (PROCEDURE p))"},
        TParseCase{u"DROP ROLE r", Client,
                   "(DYNSTATEMENT:DROP #9 (ROLE r))"},
        TParseCase{u"DROP GADGET g", Client,
                   "error 1:6 Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, "
                   "INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE but instead found GADGET"},
        TParseCase{u"DROP TEXT FILTER f", Client,
                   "(DYNSTATEMENT:DROP #11 (TEXTFILTER f))"}));

// ---- Stored texts ----

// As the catalog and the configuration parse the texts they keep.
const TKVRParseOptions JobRoutine{poCheckEndRoutine, poAllowTableQualifier, poAllowSchemaQualifier,
                                  poAllowDatabaseUse, poNoParameters};
// Differs from JobRoutine by one option: poAllowDatabaseUse is absent, and the case whose body
// contains USE is a job. Jobs and triggers have no parameter list in their text, hence
// poNoParameters in both sets.
const TKVRParseOptions TriggerRoutine{poCheckEndRoutine, poAllowTableQualifier, poAllowSchemaQualifier,
                                      poNoParameters};
// In a CREATE statement the word ERROR lets the body use RETRY; the same body after AFTER UPDATE
// is refused under the same Client options. The kept text has just the kind, the name and the
// body, so the action time can no longer be read from it. Whoever parses the text has to bring
// that knowledge in the options, which is why the ERROR trigger needs a set of its own.
const TKVRParseOptions ErrorTriggerRoutine{poCheckEndRoutine, poAllowTableQualifier, poAllowSchemaQualifier,
                                           poNoParameters, poAllowExceptionHandling, poAllowRetry};
// No poNoParameters here or in ProcedureRoutine, since the texts of functions and procedures carry
// their parameter list. poCheckEndRoutine is common to the five routine sets and missing from
// Client, where clauses such as DESCRIPTION or VERSION may still follow the END of the body.
const TKVRParseOptions FunctionRoutine{poCheckEndRoutine};
// A procedure text is parsed with one option more than a function text, poAllowCursorReturn.
const TKVRParseOptions ProcedureRoutine{poCheckEndRoutine, poAllowCursorReturn};

// One round trip: a definition, the text it has to leave behind, and the options under which that
// text is read back. The three belong together, because the options have to fit the kind of the
// routine in the statement.
struct TStoredTextCase {
  // A complete CREATE statement of a job, trigger, function or procedure, parsed with the Client
  // options. Other kinds of object have no routine in slot 0 and do not belong in this table.
  std::u16string Statement;
  // Written out by hand and compared character by character. The name is in double quotes even if
  // the statement had it bare, followed by CR LF for jobs and triggers and by a blank for
  // functions and procedures. The body runs up to the next token, so "end DESCRIPTION 'x'" leaves
  // "end " with its trailing blank, while a body that ends the statement has none.
  std::u16string StoredText;
  // The test does not work these out. A trigger case must name the set that matches its action
  // time: the body "begin retry; end" goes with ErrorTriggerRoutine.
  TKVRParseOptions RoutineOptions;
};

// A second fixture is needed because gtest ties a fixture to one parameter type. It also means
// that the prefix Routines can be used again below without clashing with the instantiation of the
// same name for DefinitionTable.
class StoredTextTable : public testing::TestWithParam<TStoredTextCase> {};

// The text the statement keeps is exactly the expected one, and it parses through the routine entry
// of its kind to the routine the statement built (name, parameters, result, module and body).
TEST_P(StoredTextTable, KeepsTheTextAsWrittenAndRecreatesTheRoutine) {
  // A reference is enough: gtest keeps the parameter alive while the test runs.
  const TStoredTextCase& Case = GetParam();
  // Declared before the parser, which is handed its address. Locals are destroyed in reverse
  // order, so the subject outlives the parser that points to it. The second pair below follows the
  // same order for the same reason.
  test::TTextSubject Subject{Case.Statement};
  TKVRExprParser Parser;
  Parser.Initialize(&Subject);
  // Same options as the dump tables above, so the kept text checked here comes out of the same
  // kind of parse as the one shown in their dumps.
  TKVRTokenPtr Statement = Parser.ParseStatement(Client);
  // Fatal on purpose: everything after this line reads the kept text again, and with a wrong text
  // the later comparisons would only repeat the failure in a less readable form.
  ASSERT_EQ(Statement->TokenConstant(), Case.StoredText);
  // Slot 0 of the statement is the routine token, as the JOB, TRIGGER, FUNCTION and PROCEDURE
  // dumps above show. This is a plain pointer into the tree that Statement holds, so Statement
  // must be neither reassigned nor released before the last comparison.
  const TKVRExprToken* Routine = Statement->ArgumentTokens(0);

  // Built from what the statement really kept and not from the expected string. The assertion
  // above has shown both to be equal, but this way the test follows the path of a definition that
  // is stored and later read.
  test::TTextSubject Stored{Statement->TokenConstant()};
  // A parser of its own, so that nothing left over from the first parse, such as its position in
  // the text, can help the second one to succeed.
  TKVRExprParser Again;
  Again.Initialize(&Stored);
  // Stays empty until the switch assigns it. Each branch does so, the default one included, which
  // the dereferences below depend on.
  TKVRTokenPtr Reparsed;
  // The kept text has no CREATE in front: it starts with JOB, TRIGGER, FUNCTION or PROCEDURE. It
  // is therefore read by the entry for its kind and not by ParseStatement, and the kind is taken
  // from the statement, so the cases need no field for it.
  switch (Statement->TokenID()) {
    case okJob:
      // The text holds neither user nor schedule, just the name and the body. What comes back is
      // thus comparable to slot 0 of the statement and not to the statement as a whole.
      Reparsed = Again.ParseJobRoutine(Case.RoutineOptions);
      break;
    case okTrigger:
      // Table, event, OF columns and WHEN condition are not in the text either. The row variables
      // are nevertheless compared below as argument 1, so this entry has to supply OldRow and
      // NewRow by itself.
      Reparsed = Again.ParseTriggerRoutine(Case.RoutineOptions);
      break;
    case okFunction:
      // Parameters and RETURNS are read from the text here, because a function keeps its header as
      // written. They come back as arguments 0 and 2.
      Reparsed = Again.ParseFunctionRoutine(Case.RoutineOptions);
      break;
    default:
      // Procedures arrive here through default, as would any kind without a label above. A new
      // kind of routine added to the table needs its own case, or its text would be given to the
      // procedure entry.
      Reparsed = Again.ParseProcedureRoutine(Case.RoutineOptions);
      break;
  }
  // The whole text has to be used up; a routine that parses but leaves words behind would
  // otherwise go unnoticed. This means the end of the text and not the word END: the external
  // function, whose text ends with NAME lib, has to pass it too. A trailing blank, as in "begin
  // retry; end ", does not count as something left over. Not fatal, so the trees are still
  // compared when it fails.
  EXPECT_TRUE(Again.IsToken(tkEnd));
  // Shows whether quoting survives the round trip. The name written "a''''b" holds two single
  // quotes; had the text been kept with just those two, reading it would halve them again and
  // yield a name with one. A doubled double quote, as in "a""b", stands for a single one and has
  // to be written doubled again in the same way.
  EXPECT_EQ(Reparsed->Name(), Routine->Name());
  // Fatal, since the loop below indexes up to 5 and must not run on a shorter token. The arguments
  // are compared by their dumps because the two trees are separate objects; the number added to
  // the message tells which part differs, for example 4 for the module or 5 for the body.
  ASSERT_EQ(Reparsed->NumArguments(), 6);
  // A trigger's action time and event live in the catalog, not in its text.
  for (int32_t I = 0; I < 6; ++I)
    EXPECT_EQ(test::DumpTokenTree(Reparsed->ArgumentTokens(I)), test::DumpTokenTree(Routine->ArgumentTokens(I)))
        << "argument " << I;
}

// Bodies mix CR LF, bare line feeds, both comment styles and upper and lower case, since the text
// must come back unchanged after the name. The break between the name and the body is made by the
// parser: the job whose body uses bare line feeds still has CR LF there. A header keeps what it
// had and gains nothing, so "p''''q" () retains its empty parentheses and the external function f
// gets none. Clauses after the body, such as VERSION 2, leave no trace but the blank in front of
// them.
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
        // A quoted name undoubles single quotes too: the stored text doubles them again.
        TStoredTextCase{u"CREATE JOB \"a''''b\" RUN AS u FROM 1 TO 2 ONCE BETWEEN 1 AND 2 Begin End",
                        u"JOB \"a''''b\"\r\nBegin End", JobRoutine},
        TStoredTextCase{u"CREATE PROCEDURE \"p''''q\" () BEGIN END", u"PROCEDURE \"p''''q\" () BEGIN END",
                        ProcedureRoutine},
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
