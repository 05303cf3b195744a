// Administration statements: switches, settings, backup and restore, comparison, migration, table
// maintenance, import and export, server sessions, privileges and roles, publishing and updates, and
// file copies, each with every position of its statement token present and its refusals.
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

// In a dump each bracketed group is a token followed by its children in order. An underscore is a
// position left empty, so later children keep their index when an optional phrase is absent, and #
// introduces a number held by the token. DISABLE JOB j and DISABLE JOBS thus differ only in
// position 0.
class AdministrationTable : public testing::TestWithParam<TParseCase> {};

// ParseDump gives a refusal back as text, with its line, column and message, so accepted and
// refused statements can share one table and one comparison.
TEST_P(AdministrationTable, Parses) {
  EXPECT_EQ(ParseDump(GetParam().Text, GetParam().Options, StatementEntry), GetParam().Expected)
      << Utf16ToUtf8(GetParam().Text);
}

// The number tells what is switched, and ENABLE and DISABLE share it: 5 for jobs, 25 for statement
// logging. ENABLE STATEMENT LOGGING has two positions, minimum execution and maximum logged, which
// stay empty when not given; DISABLE has none and takes neither phrase. A phrase out of order is
// not reported as such: the statement ends before it and the leftover word is refused, as with
// MINIMUM at column 45. ENABLE TRIGGER g breaks off at the end of the text, so the missing ON is
// placed at its last character, column 16.
INSTANTIATE_TEST_SUITE_P(
    Switches, AdministrationTable,
    testing::Values(
        TParseCase{u"ENABLE TRIGGER g ON t", Client,
                   "(DYNSTATEMENT:ENABLE #13 (TRIGGER g) _ (TABLE t))"},
        // All the triggers of a table: position 0 stays empty.
        TParseCase{u"ENABLE TRIGGERS ON t", Client,
                   "(DYNSTATEMENT:ENABLE #13 _ _ (TABLE t))"},
        TParseCase{u"DISABLE JOB j", Client,
                   "(DYNSTATEMENT:DISABLE #5 (JOB j))"},
        TParseCase{u"DISABLE JOBS", Client,
                   "(DYNSTATEMENT:DISABLE #5 _)"},
        TParseCase{u"ENABLE DEFAULTS ON t", Client,
                   "(DYNSTATEMENT:ENABLE #19 (TABLE t))"},
        TParseCase{u"DISABLE GENERATED ON t", Client,
                   "(DYNSTATEMENT:DISABLE #20 (TABLE t))"},
        TParseCase{u"ENABLE STATEMENT LOGGING", Client,
                   "(DYNSTATEMENT:ENABLE #25 _ _)"},
        TParseCase{u"ENABLE STATEMENT LOGGING MINIMUM EXECUTION 2 MAXIMUM LOGGED 100", Client,
                   "(DYNSTATEMENT:ENABLE #25 (CONST '2' :int) (CONST '100' :int))"},
        TParseCase{u"ENABLE STATEMENT LOGGING MAXIMUM LOGGED 100", Client,
                   "(DYNSTATEMENT:ENABLE #25 _ (CONST '100' :int))"},
        // MAXIMUM LOGGED may come alone but not before MINIMUM EXECUTION.
        TParseCase{u"ENABLE STATEMENT LOGGING MAXIMUM LOGGED 100 MINIMUM EXECUTION 2", Client,
                   "error 1:45 Expected end of expression but instead found MINIMUM"},
        TParseCase{u"DISABLE STATEMENT LOGGING", Client,
                   "(DYNSTATEMENT:DISABLE #25)"},
        TParseCase{u"DISABLE STATEMENT LOGGING MINIMUM EXECUTION 2", Client,
                   "error 1:27 Expected end of expression but instead found MINIMUM"},
        TParseCase{u"ENABLE TRIGGER g", Client,
                   "error 1:16 Missing ON"},
        TParseCase{u"ENABLE EVERYTHING", Client,
                   "error 1:8 Expected TRIGGER, TRIGGERS, JOB, JOBS, DEFAULTS, GENERATED, STATEMENT but instead found "
                   "EVERYTHING"}));

// The number is what tells the settings apart: BACKUPS, FILES and UPDATES all hold the same STORE
// child and differ only in 21, 22 and 23. An unknown setting is refused at its own word, here
// column 5, with the list of words that could stand there.
INSTANTIATE_TEST_SUITE_P(
    Settings, AdministrationTable,
    testing::Values(
        TParseCase{u"SET BACKUPS STORE TO s", Client,
                   "(DYNSTATEMENT:SETDYN #21 (STORE s))"},
        TParseCase{u"SET FILES STORE TO s", Client,
                   "(DYNSTATEMENT:SETDYN #22 (STORE s))"},
        TParseCase{u"SET UPDATES STORE TO s", Client,
                   "(DYNSTATEMENT:SETDYN #23 (STORE s))"},
        TParseCase{u"SET INFORMATION COLLATE TO ENU_CI", Client,
                   "(DYNSTATEMENT:SETDYN #24 (COLLATIONREF ENU_CI))"},
        // No collation after TO.
        TParseCase{u"SET INFORMATION COLLATE TO", Client,
                   "(DYNSTATEMENT:SETDYN #24 _)"},
        TParseCase{u"SET MIGRATOR TO m", Client,
                   "(DYNSTATEMENT:SETDYN #7 (MIGRATOR m))"},
        TParseCase{u"SET LANGUAGE TO x", Client,
                   "error 1:5 Expected BACKUPS, FILES, UPDATES, INFORMATION, MIGRATOR but instead found LANGUAGE"}));

// BACKUPDB has nine positions: database, backup, store, tables, description, compression, INCLUDE
// CATALOG, ONLY and EXCLUDE PUBLISHED UPDATES. RESTOREDB has seven, the last three being INCLUDE
// CATALOG, ONLY and RESET PUBLISHED TABLES. A table written as Orders comes out as d.Orders, and a
// qualifier in the list is refused at its point even though the Client options allow schema
// qualifiers. In MIGRATEDB, parameters that are not given leave an empty clause instead of an
// empty position, while WITH NO DATA dumps the same as no WITH phrase; WITH DATA is marked by a
// clause.
INSTANTIATE_TEST_SUITE_P(
    BackupAndRestore, AdministrationTable,
    testing::Values(
        // The listed tables carry the statement's database.
        TParseCase{u"BACKUP DATABASE d AS b TO STORE s TABLES Orders, Items DESCRIPTION 'x' COMPRESSION 6 INCLUDE "
                   u"CATALOG EXCLUDE PUBLISHED UPDATES", Client,
                   "(DYNSTATEMENT:BACKUPDB (DATABASE d) (BACKUP b) (STORE s) (CLAUSE (TABLE d.Orders) (TABLE d.Items)) "
                   "(CONST 'x' :varchar[1]) (CONST '6' :int) (CONST 'TRUE') _ (CONST 'TRUE'))"},
        TParseCase{u"BACKUP DATABASE d AS b TO STORE s INCLUDE CATALOG ONLY EXCLUDE PUBLISHED UPDATES", Client,
                   "(DYNSTATEMENT:BACKUPDB (DATABASE d) (BACKUP b) (STORE s) _ _ _ (CONST 'TRUE') (CONST 'TRUE') (CONST "
                   "'TRUE'))"},
        // ONLY and a table list exclude each other.
        TParseCase{u"BACKUP DATABASE d AS b TO STORE s TABLES x INCLUDE CATALOG ONLY EXCLUDE PUBLISHED UPDATES", Client,
                   "error 1:60 Invalid expression ONLY found, the ONLY clause can only be specified when the TABLES "
                   "clause is not specified"},
        // A table list takes no qualified names.
        TParseCase{u"BACKUP DATABASE d AS b TO STORE s TABLES d.Orders", Client,
                   "error 1:43 Invalid expression . found, schema qualifier not allowed"},
        TParseCase{u"BACKUP DATABASE d AS b TO s", Client,
                   "error 1:27 Expected STORE but instead found s"},
        TParseCase{u"RESTORE DATABASE d FROM b IN STORE s TABLES a INCLUDE CATALOG RESET PUBLISHED TABLES", Client,
                   "(DYNSTATEMENT:RESTOREDB (DATABASE d) (BACKUP b) (STORE s) (CLAUSE (TABLE d.a)) (CONST 'TRUE') _ "
                   "(CONST 'TRUE'))"},
        TParseCase{u"RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG ONLY", Client,
                   "(DYNSTATEMENT:RESTOREDB (DATABASE d) (BACKUP b) (STORE s) _ (CONST 'TRUE') (CONST 'TRUE') _)"},
        // RESET PUBLISHED TABLES is read only after INCLUDE CATALOG.
        TParseCase{u"RESTORE DATABASE d FROM b IN STORE s RESET PUBLISHED TABLES", Client,
                   "error 1:38 Expected end of expression but instead found RESET"},
        TParseCase{u"COMPARE DATABASE a TO b STATEMENT TERM CHAR '!'", Client,
                   "(DYNSTATEMENT:COMPAREDB (DATABASE a) (DATABASE b) (CONST '!' :varchar[1]))"},
        TParseCase{u"COMPARE DATABASE a TO b", Client,
                   "(DYNSTATEMENT:COMPAREDB (DATABASE a) (DATABASE b) _)"},
        // Each parameter is a pair: the name on the left, its value on the right.
        TParseCase{u"MIGRATE DATABASE FROM m USING Path = 'x', Mode = 2 WITH DATA START AT TABLE t", Client,
                   "(DYNSTATEMENT:MIGRATEDB (MIGRATOR m) (CLAUSE (CLAUSE (PARAM Path) (CONST 'x' :varchar[1])) (CLAUSE "
                   "(PARAM Mode) (CONST '2' :int))) (CLAUSE) (TABLE t))"},
        TParseCase{u"MIGRATE DATABASE FROM m WITH NO DATA", Client,
                   "(DYNSTATEMENT:MIGRATEDB (MIGRATOR m) (CLAUSE) _ _)"},
        TParseCase{u"MIGRATE DATABASE FROM m", Client,
                   "(DYNSTATEMENT:MIGRATEDB (MIGRATOR m) (CLAUSE) _ _)"}));

// Phrases without a value are recorded by presence: STRUCTURE ONLY, STATISTICS and IGNORE
// CONSTRAINTS each put an empty clause in their position. NO BACKUP FILES differs and puts a
// boolean constant there. The word TABLE may not be left out, so EMPTY t is refused at t, column
// 7.
INSTANTIATE_TEST_SUITE_P(
    TableMaintenance, AdministrationTable,
    testing::Values(
        TParseCase{u"REPAIR TABLE t STRUCTURE ONLY STATISTICS", Client,
                   "(DYNSTATEMENT:REPAIRTABLE (TABLE t) (CLAUSE) (CLAUSE))"},
        TParseCase{u"REPAIR TABLE t", Client,
                   "(DYNSTATEMENT:REPAIRTABLE (TABLE t) _ _)"},
        TParseCase{u"VERIFY TABLE t STRUCTURE ONLY", Client,
                   "(DYNSTATEMENT:VERIFYTABLE (TABLE t) (CLAUSE))"},
        TParseCase{u"OPTIMIZE TABLE t USING i NO BACKUP FILES", Client,
                   "(DYNSTATEMENT:OPTIMIZETABLE (TABLE t) (INDEX i) (CONST 'TRUE' :bool))"},
        TParseCase{u"OPTIMIZE TABLE t", Client,
                   "(DYNSTATEMENT:OPTIMIZETABLE (TABLE t) _ _)"},
        TParseCase{u"EMPTY TABLE t IGNORE CONSTRAINTS", Client,
                   "(DYNSTATEMENT:EMPTYTABLE (TABLE t) (CLAUSE))"},
        TParseCase{u"EMPTY t", Client,
                   "error 1:7 Expected TABLE but instead found t"}));

// Both statements have the same thirteen positions: table, file, store, columns, encoding,
// delimiter, quote, date format, time format, decimal character, boolean literals, headers and
// maximum rows. The AM and PM literals get no position of their own but hang below the time
// format, and the sign of -1 becomes part of the constant. FORMAT XML sets the number 1 on the
// statement and leaves the positions of the delimited format empty. In the encoding clause UNICODE
// is 1, ANSI shows no number and a missing phrase is -1.
INSTANTIATE_TEST_SUITE_P(
    ImportAndExport, AdministrationTable,
    testing::Values(
        TParseCase{u"IMPORT TABLE t FROM f IN STORE s (a, b) FORMAT DELIMITED ENCODING UNICODE DELIMITER CHAR ',' QUOTE "
                   u"CHAR '\"' DATE FORMAT 'yyyy-mm-dd' TIME FORMAT 'hh:mm' AM LITERAL 'am' PM LITERAL 'pm' DECIMAL CHAR "
                   u"'.' BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 'n' USE HEADERS MAX ROWS -1", Client,
                   "(DYNSTATEMENT:IMPORTTABLE (TABLE t) (FILE f) (STORE s) (CLAUSE (COLUMN a) (COLUMN b)) (CLAUSE #1) "
                   "(CONST ',' :varchar[1]) (CONST '\"' :varchar[1]) (CONST 'yyyy-mm-dd' :varchar[10]) (CONST 'hh:mm' "
                   ":varchar[5] (CONST 'am' :varchar[2]) (CONST 'pm' :varchar[2])) (CONST '.' :varchar[1]) (CLAUSE "
                   "(CONST 'y' :varchar[1]) (CONST 'n' :varchar[1])) (CLAUSE) (CONST '-1' :int))"},
        // No delimiter for XML: the phrase is left over.
        TParseCase{u"IMPORT TABLE t FROM f IN STORE s FORMAT XML DELIMITER CHAR ','", Client,
                   "error 1:45 Expected end of expression but instead found DELIMITER"},
        TParseCase{u"EXPORT TABLE d.t TO f IN STORE s FORMAT XML ENCODING ANSI INCLUDE HEADERS", Client,
                   "(DYNSTATEMENT:EXPORTTABLE #1 (TABLE d.t) (FILE f) (STORE s) _ (CLAUSE) _ _ _ _ _ _ (CLAUSE) _)"},
        // Without ENCODING the clause is still there, with -1.
        TParseCase{u"EXPORT TABLE t TO f IN STORE s", Client,
                   "(DYNSTATEMENT:EXPORTTABLE (TABLE t) (FILE f) (STORE s) _ (CLAUSE #-1) _ _ _ _ _ _ _ _)"},
        TParseCase{u"EXPORT TABLE t TO f IN STORE s FORMAT JSON", Client,
                   "error 1:39 Expected DELIMITED, XML but instead found JSON"},
        TParseCase{u"EXPORT TABLE t TO f IN STORE s ENCODING UTF8", Client,
                   "error 1:41 Expected AUTO, ANSI, UNICODE but instead found UTF8"}));

// In RESET the word SERVER may be left out before SESSION, and both forms give the same token with
// 18. Once SERVER is written, SESSION has to follow, hence the refusal at column 14. RESET JOB
// carries the same number, 5, as ENABLE and DISABLE JOB.
INSTANTIATE_TEST_SUITE_P(
    ServerSessions, AdministrationTable,
    testing::Values(
        TParseCase{u"DISCONNECT SERVER SESSION 12", Client,
                   "(DYNSTATEMENT:DISCONNECTSESSION (CONST '12' :int))"},
        TParseCase{u"REMOVE SERVER SESSION 12", Client,
                   "(DYNSTATEMENT:REMOVESESSION (CONST '12' :int))"},
        TParseCase{u"RESET SERVER SESSION STATISTICS 12", Client,
                   "(DYNSTATEMENT:RESET #18 (CONST '12' :int))"},
        TParseCase{u"RESET SESSION STATISTICS 12", Client,
                   "(DYNSTATEMENT:RESET #18 (CONST '12' :int))"},
        TParseCase{u"RESET JOB j", Client,
                   "(DYNSTATEMENT:RESET #5 (JOB j))"},
        TParseCase{u"RESET SERVER STATISTICS 1", Client,
                   "error 1:14 Expected SESSION but instead found STATISTICS"},
        TParseCase{u"RESET COUNTERS", Client,
                   "error 1:7 Expected SERVER SESSION STATISTICS, JOB but instead found COUNTERS"}));

// The first word after the verb decides the statement: SELECT or ALL leads to the privilege form,
// which needs ON and an object, while Managers leads to the role form, which has no object. The
// receivers differ as well, being AUTHORIZATION tokens for privileges and USER tokens for roles.
// Privilege names keep the case they were written in, so insert stays lower case, and ALL
// PRIVILEGES becomes a single privilege named ALL.
INSTANTIATE_TEST_SUITE_P(
    Privileges, AdministrationTable,
    testing::Values(
        TParseCase{u"GRANT SELECT, insert ON TABLE t TO u, r", Client,
                   "(DYNSTATEMENT:GRANTPRIVILEGES (CLAUSE (PRIVILEGE SELECT) (PRIVILEGE insert)) (TABLE t) (CLAUSE "
                   "(AUTHORIZATION u) (AUTHORIZATION r)))"},
        TParseCase{u"GRANT ALL PRIVILEGES ON DATABASE d TO u", Client,
                   "(DYNSTATEMENT:GRANTPRIVILEGES (CLAUSE (PRIVILEGE ALL)) (DATABASE d) (CLAUSE (AUTHORIZATION u)))"},
        // A role named like a privilege is granted as a quoted identifier.
        TParseCase{u"GRANT Managers, \"SELECT\" TO u, v", Client,
                   "(DYNSTATEMENT:GRANTROLES (CLAUSE (ROLE Managers) (ROLE SELECT)) (CLAUSE (USER u) (USER v)))"},
        TParseCase{u"REVOKE EXECUTE ON PROCEDURE p FROM u", Client,
                   "(DYNSTATEMENT:REVOKEPRIVILEGES (CLAUSE (PRIVILEGE EXECUTE)) (PROCEDURE p) (CLAUSE (AUTHORIZATION "
                   "u)))"},
        TParseCase{u"REVOKE Managers FROM u", Client,
                   "(DYNSTATEMENT:REVOKEROLES (CLAUSE (ROLE Managers)) (CLAUSE (USER u)))"},
        TParseCase{u"GRANT SELECT ON SCHEMA x TO u", Client,
                   "error 1:17 Expected DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION but instead found SCHEMA"},
        TParseCase{u"GRANT ALL ON TABLE t TO u", Client,
                   "error 1:11 Expected PRIVILEGES but instead found ON"}));

// LOADDBUPDATES has eight positions: database, updates, store, tables, then one each for MERGE
// DUPLICATE INSERTS, IGNORE MISSING UPDATES, INSERT MISSING UPDATES and DISABLE TRIGGERS. The
// first LOAD case leaves the IGNORE position empty, the second fills only that one of the four.
// SAVEDBUPDATES ends with the clause for IF NOT EMPTY. BY ROW and BY COLUMN both give a clause,
// and the number 1 marks ROW. Listed tables take on the database here too.
INSTANTIATE_TEST_SUITE_P(
    Updates, AdministrationTable,
    testing::Values(
        TParseCase{u"PUBLISH DATABASE d TABLES a, b BY ROW", Client,
                   "(DYNSTATEMENT:PUBLISH (DATABASE d) (CLAUSE (TABLE d.a) (TABLE d.b)) (CLAUSE #1))"},
        TParseCase{u"PUBLISH DATABASE d BY COLUMN", Client,
                   "(DYNSTATEMENT:PUBLISH (DATABASE d) _ (CLAUSE))"},
        TParseCase{u"PUBLISH DATABASE d BY CELL", Client,
                   "error 1:23 Expected COLUMN, ROW but instead found CELL"},
        TParseCase{u"UNPUBLISH DATABASE d TABLES a", Client,
                   "(DYNSTATEMENT:UNPUBLISH (DATABASE d) (CLAUSE (TABLE d.a)))"},
        TParseCase{u"SAVE UPDATES FOR DATABASE d AS u TO STORE s TABLES a DESCRIPTION 'x' COMPRESSION 3 IF NOT EMPTY", Client,
                   "(DYNSTATEMENT:SAVEDBUPDATES (DATABASE d) (UPDATES u) (STORE s) (CLAUSE (TABLE d.a)) (CONST 'x' "
                   ":varchar[1]) (CONST '3' :int) (CLAUSE))"},
        TParseCase{u"SAVE UPDATES FOR DATABASE d AS u TO STORE s", Client,
                   "(DYNSTATEMENT:SAVEDBUPDATES (DATABASE d) (UPDATES u) (STORE s) _ _ _ _)"},
        TParseCase{u"LOAD UPDATES FOR DATABASE d FROM u IN STORE s TABLES a MERGE DUPLICATE INSERTS INSERT MISSING "
                   u"UPDATES DISABLE TRIGGERS", Client,
                   "(DYNSTATEMENT:LOADDBUPDATES (DATABASE d) (UPDATES u) (STORE s) (CLAUSE (TABLE d.a)) (CLAUSE) _ "
                   "(CLAUSE) (CLAUSE))"},
        TParseCase{u"LOAD UPDATES FOR DATABASE d FROM u IN STORE s IGNORE MISSING UPDATES", Client,
                   "(DYNSTATEMENT:LOADDBUPDATES (DATABASE d) (UPDATES u) (STORE s) _ _ (CLAUSE) _ _)"},
        // IGNORE and INSERT MISSING UPDATES exclude each other.
        TParseCase{u"LOAD UPDATES FOR DATABASE d FROM u IN STORE s IGNORE MISSING UPDATES INSERT MISSING UPDATES", Client,
                   "error 1:70 Expected end of expression but instead found INSERT"}));

// The four positions are source file, source store, target file and target store. The last stays
// empty when not written; the parser does not fill in the source store.
INSTANTIATE_TEST_SUITE_P(
    Files, AdministrationTable,
    testing::Values(
        // Without a target store the file is copied within its store.
        TParseCase{u"COPY FILE a IN STORE s TO b", Client,
                   "(DYNSTATEMENT:COPYFILE (FILE a) (STORE s) (FILE b) _)"},
        TParseCase{u"COPY FILE a IN STORE s TO b IN STORE r", Client,
                   "(DYNSTATEMENT:COPYFILE (FILE a) (STORE s) (FILE b) (STORE r))"}));

// The statement token stands where the executor reports its errors: at the token after the verb's
// kind words.
struct TPlaceCase {
  std::u16string Text;
  int32_t Line;
  int32_t Column;
};

class StatementPlace : public testing::TestWithParam<TPlaceCase> {};

// Checks only the place of the statement token; the tables above cover the tree but show no places
// for accepted statements.
TEST_P(StatementPlace, IsTheTokenAfterTheKindWords) {
  test::TTextSubject Subject{GetParam().Text};
  TKVRExprParser Parser;
  // Initialize comes first, since ParseStatement starts from the token that it made current.
  Parser.Initialize(&Subject);
  TKVRTokenPtr Statement = Parser.ParseStatement(Client);
  EXPECT_EQ(Statement->Line(), GetParam().Line) << Utf16ToUtf8(GetParam().Text);
  EXPECT_EQ(Statement->Col(), GetParam().Column) << Utf16ToUtf8(GetParam().Text);
}

// What counts as a kind word differs by statement. SET BACKUPS STORE is skipped up to TO at column
// 19, and SAVE UPDATES up to FOR at column 14, but PUBLISH skips the verb alone and is placed at
// DATABASE, column 9. GRANT likewise is placed at its first role, column 7. The place need not be
// a name: with ENABLE STATEMENT LOGGING it is the first optional phrase, MAXIMUM at column 26.
// TEMPORARY is skipped along with TABLE, which puts t at column 24.
INSTANTIATE_TEST_SUITE_P(
    Statements, StatementPlace,
    testing::Values(TPlaceCase{u"CREATE TABLE\r\n  t (a INTEGER)", 2, 3},
                    TPlaceCase{u"CREATE TEMPORARY TABLE t (a INTEGER)", 1, 24},
                    TPlaceCase{u"CREATE WORD GENERATOR w MODULE m", 1, 13},
                    TPlaceCase{u"ALTER TEXT FILTER f", 1, 19},
                    TPlaceCase{u"DROP INDEX i FROM t", 1, 12},
                    TPlaceCase{u"RENAME FILE a IN STORE s TO b", 1, 13},
                    TPlaceCase{u"ENABLE STATEMENT LOGGING MAXIMUM LOGGED 9", 1, 26},
                    TPlaceCase{u"SET BACKUPS STORE TO s", 1, 19},
                    TPlaceCase{u"RESET SERVER SESSION STATISTICS 5", 1, 33},
                    TPlaceCase{u"BACKUP DATABASE d AS b TO STORE s", 1, 17},
                    TPlaceCase{u"MIGRATE DATABASE FROM m", 1, 18},
                    TPlaceCase{u"REPAIR TABLE t", 1, 14},
                    TPlaceCase{u"IMPORT TABLE t FROM f IN STORE s", 1, 14},
                    TPlaceCase{u"COPY FILE a IN STORE s TO b", 1, 11},
                    TPlaceCase{u"DISCONNECT SERVER SESSION 5", 1, 27},
                    TPlaceCase{u"GRANT r TO u", 1, 7},
                    TPlaceCase{u"PUBLISH DATABASE d", 1, 9},
                    TPlaceCase{u"SAVE UPDATES FOR DATABASE d AS u TO STORE s", 1, 14}));

}  // namespace
}  // namespace kvr
