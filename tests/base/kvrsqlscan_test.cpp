/*
 * Tests the SQL scanner and the statement classifier by running tables of texts and expected
 * results. Scanner calls share a position that counts from 1: each call starts there and moves it
 * on, so a caller walks through a text by calling again until it is used up. Two helpers do that
 * walk, one for statements and one for words or tokens. The other tests replace parameter markers,
 * translate escape clauses in braces and map the first words of a statement to a numbered kind.
 */
#include "engine/base/kvrsqlscan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

// Used for the trace labels, so a failing check names the SQL text of its table row.
std::string U8(std::u16string_view Text) { return Utf16ToUtf8(std::u16string(Text)); }

// Names and Types grow together, one entry each per marker, so the same index belongs to the same
// parameter.
struct TCollected {
  std::vector<std::u16string> Names;
  std::vector<int32_t> Types;
};

// Normal mode with a callback that collects into the Params object it is handed.
std::u16string Process(std::u16string_view Text, TCollected& Collected, int32_t& Position) {
  // The callback captures nothing and reaches its target only through the untyped Params pointer.
  // The object passed as Params must therefore be a TCollected, or the cast goes wrong unnoticed.
  TKVRParamCallback Callback = [](const std::u16string& Name, int32_t ParamType, void* Params) {
    auto* C = static_cast<TCollected*>(Params);
    C->Names.push_back(Name);
    C->Types.push_back(ParamType);
  };
  // Positions count from 1, so 1 is the first character and 0 would lie before the text.
  Position = 1;
  return ProcessSQLText(Text, Position, {.ParamCallback = Callback, .Params = &Collected});
}

TEST(SQLScanner, NormalModeReplacesNamedMarkersOutsideStringsAndComments) {
  struct TCase {
    std::u16string_view Text;
    std::u16string_view Expected;
    std::vector<std::u16string> Names;
  };
  // A colon starts a marker only when a name follows, so := and an empty quoted name stay as they
  // are, while digits alone, as in :2, are a name. An open quote after the colon takes the rest of
  // the text as the name. An open string or comment likewise runs to the end and hides the markers
  // in it. A doubled quote does not end a string: in 'it''s :x' the marker stays text.
  const TCase Cases[] = {
      {u"SELECT * FROM t WHERE a = :a AND b = :\"my param\"", u"SELECT * FROM t WHERE a = ? AND b = ?",
       {u"a", u"my param"}},
      {u"SELECT ':x' FROM t WHERE c=:c", u"SELECT ':x' FROM t WHERE c=?", {u"c"}},
      {u"SELECT \"col:x\" FROM t", u"SELECT \"col:x\" FROM t", {}},
      {u"SELECT 'it''s :x', :y", u"SELECT 'it''s :x', ?", {u"y"}},
      {u"SELECT 1 -- :x\r\nFROM t /* :y */ WHERE d = :d", u"SELECT 1 -- :x\r\nFROM t /* :y */ WHERE d = ?", {u"d"}},
      {u"UPDATE t SET a = :a; DELETE FROM u WHERE b = :b", u"UPDATE t SET a = ?; DELETE FROM u WHERE b = ?",
       {u"a", u"b"}},
      {u"x := 1", u"x := 1", {}},
      {u"SELECT :p_1x, :2", u"SELECT ?, ?", {u"p_1x", u"2"}},
      {u"a = :\"unterminated", u"a = ?", {u"unterminated"}},
      {u"a = :\"\"", u"a = :\"\"", {}},
      {u"SELECT 'open :x", u"SELECT 'open :x", {}},
      {u"SELECT /* open :x", u"SELECT /* open :x", {}},
      {u"{fn x} = :v", u"{fn x} = ?", {u"v"}},
      {u"", u"", {}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Text));
    TCollected Collected;
    int32_t Position;
    EXPECT_EQ(Process(Case.Text, Collected, Position), Case.Expected);
    EXPECT_EQ(Collected.Names, Case.Names);
    // Builds one input type per expected name, so a row without markers also demands that the
    // callback was not called.
    EXPECT_EQ(Collected.Types, std::vector<int32_t>(Case.Names.size(), KVR_SCAN_PARAM_INPUT));
    // One past the last character means that the whole text was used, across semicolons too:
    // unlike NextSQLStatement, this mode does not stop at a separator.
    EXPECT_EQ(Position, static_cast<int32_t>(Case.Text.size()) + 1);
  }
}

TEST(SQLScanner, MarkersBecomeQuestionMarksWithoutCallbackAndStayWithKeepParams) {
  const std::u16string_view Text = u"SELECT :a, :\"b c\" FROM t";
  int32_t Position = 1;
  // Replacing does not depend on the callback; without one the names are simply lost.
  EXPECT_EQ(ProcessSQLText(Text, Position, {}), u"SELECT ?, ? FROM t");
  Position = 1;
  EXPECT_EQ(ProcessSQLText(Text, Position, {.KeepParams = true}), Text);
}

TEST(SQLScanner, ScanStartsAtTheGivenPosition) {
  TCollected Collected;
  const std::u16string_view Text = u":a, :b";
  // Position 4 is the blank after the comma, so the scan never sees :a. It returns the blank and
  // one question mark and ends at 7, one past the six characters.
  int32_t Position = 4;
  TKVRParamCallback Callback = [](const std::u16string& Name, int32_t, void* Params) {
    static_cast<TCollected*>(Params)->Names.push_back(Name);
  };
  EXPECT_EQ(ProcessSQLText(Text, Position, {.ParamCallback = Callback, .Params = &Collected}), u" ?");
  EXPECT_EQ(Collected.Names, std::vector<std::u16string>{u"b"});
  EXPECT_EQ(Position, 7);
  // A position past the end reads nothing and stays past the end.
  Position = 50;
  // The position 50 is pulled back to 7, the length of 6 plus one, so a caller's wild value does
  // not survive the call.
  EXPECT_EQ(NextSQLWord(Text, Position), u"");
  EXPECT_EQ(Position, 7);
}

std::vector<std::u16string> AllStatements(std::u16string_view Text, char16_t Separator) {
  std::vector<std::u16string> Result;
  int32_t Position = 1;
  // Ends by position and not by an empty result, because an empty statement is valid. For ";;" the
  // position goes 1, 2, 3 and gives two empty statements; at 3 it is past the end.
  while (Position <= static_cast<int32_t>(Text.size())) {
    const int32_t Before = Position;
    Result.push_back(NextSQLStatement(Text, Position, Separator));
    if (Position <= Before) break;  // no progress would loop forever
  }
  return Result;
}

TEST(SQLScanner, NextSQLStatementSplitsAtUnquotedSeparators) {
  struct TCase {
    std::u16string_view Text;
    char16_t Separator;
    std::vector<std::u16string> Statements;
  };
  // The separator is consumed but not returned, so blanks after it open the next statement and a
  // separator at the very end adds no empty one. Separators in strings, quoted names and comments
  // do not split. With ! as separator a semicolon is plain text. Markers stay unreplaced, since
  // the statement is handed on for later processing.
  const TCase Cases[] = {
      {u"a; b;c", u';', {u"a", u" b", u"c"}},
      {u"SELECT ';' FROM t; SELECT 2", u';', {u"SELECT ';' FROM t", u" SELECT 2"}},
      {u"SELECT \"a;b\" FROM t;X", u';', {u"SELECT \"a;b\" FROM t", u"X"}},
      {u"SELECT 1 -- ; no\n; x", u';', {u"SELECT 1 -- ; no\n", u" x"}},
      {u"SELECT /* ; */ 1;", u';', {u"SELECT /* ; */ 1"}},
      {u"SELECT :a, :\"my p\" FROM t; X", u';', {u"SELECT :a, :\"my p\" FROM t", u" X"}},
      {u"CREATE TABLE a (x INT)!INSERT INTO a VALUES (';')!", u'!',
       {u"CREATE TABLE a (x INT)", u"INSERT INTO a VALUES (';')"}},
      {u"a;b", u'!', {u"a;b"}},
      {u"SELECT 'open;", u';', {u"SELECT 'open;"}},
      {u";;", u';', {u"", u""}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Text));
    EXPECT_EQ(AllStatements(Case.Text, Case.Separator), Case.Statements);
  }
}

// Works for any scanner that returns an empty string when nothing is left. Next must move Position
// forward with each piece it returns, or the loop would not end.
template <class F>
std::vector<std::u16string> AllPieces(std::u16string_view Text, F Next) {
  std::vector<std::u16string> Result;
  int32_t Position = 1;
  for (;;) {
    std::u16string Piece = Next(Text, Position);
    if (Piece.empty()) break;
    Result.push_back(std::move(Piece));
  }
  return Result;
}

TEST(SQLScanner, NextSQLWordSkipsCommentsPunctuationStringsAndMarkers) {
  struct TCase {
    std::u16string_view Text;
    std::vector<std::u16string> Words;
  };
  const TCase Cases[] = {
      {u"/* lead */ (select x", {u"select", u"x"}},
      {u"-- line\r\nCREATE  TABLE\tt1", {u"CREATE", u"TABLE", u"t1"}},
      {u"!@#$%^&*()", {}},
      {u"", {}},
      {u"'some string' word", {u"word"}},
      {u"\"Quoted Name\" next", {u"next"}},
      {u"select:a from", {u"select", u"from"}},
      {u"a1_b,c;d", {u"a1_b", u"c", u"d"}},
      {u"caf\u00e9 \u0416x", {u"caf\u00e9", u"x"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Text));
    EXPECT_EQ(AllPieces(Case.Text, NextSQLWord), Case.Words);
  }
}

TEST(SQLScanner, NextSQLTokenReturnsWordsQuotedTextsAndSingleCharacters) {
  struct TCase {
    std::u16string_view Text;
    std::vector<std::u16string> Tokens;
  };
  // Unlike words, tokens keep quoted texts, with their quotes, and other characters one at a time,
  // so <= comes as two tokens. Comments, semicolons and braces yield none, and a named marker
  // comes back as a question mark without its name.
  const TCase Cases[] = {
      {u"PROCEDURE \"My Proc\" (x INTEGER)", {u"PROCEDURE", u"\"My Proc\"", u"(", u"x", u"INTEGER", u")"}},
      {u"'it''s' z", {u"'it''s'", u"z"}},
      {u"-- c\n/* d */ t", {u"t"}},
      {u"a;b", {u"a", u"b"}},
      {u"{x}", {u"x"}},
      {u"a<=b", {u"a", u"<", u"=", u"b"}},
      {u"x = :p", {u"x", u"=", u"?"}},
      // A line break inside a quoted name belongs to the name.
      {u"FUNCTION \"two\r\nlines\"", {u"FUNCTION", u"\"two\r\nlines\""}},
      {u"\"open", {u"\"open"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Text));
    EXPECT_EQ(AllPieces(Case.Text, NextSQLToken), Case.Tokens);
  }
}

TEST(SQLScanner, TokenPositionsAllowRebuildingARoutineText) {
  // Renaming a routine reads its first two tokens and keeps the rest from the position after them.
  const std::u16string_view Text = u"PROCEDURE \"Old Name\" (IN x INTEGER)\nBEGIN\nEND";
  // The quoted name covers characters 11 to 20, so the position ends at 21.
  int32_t Position = 1;
  EXPECT_EQ(NextSQLToken(Text, Position), u"PROCEDURE");
  EXPECT_EQ(NextSQLToken(Text, Position), u"\"Old Name\"");
  // The substring index counts from 0, so one is taken off the position. The rest then begins with
  // the blank before the parameter list, and nothing is lost when a new name is put in front.
  EXPECT_EQ(Text.substr(static_cast<size_t>(Position - 1)), u" (IN x INTEGER)\nBEGIN\nEND");
}

TEST(SQLScanner, TranslatesEscapeClausesWhenAsked) {
  struct TCase {
    std::u16string_view Text;
    std::u16string_view Expected;
  };
  // The escape letters become a keyword with its own blank, and a blank already in the source is
  // kept, hence two blanks after DATE in the second row. For fn and oj just the letters go. Letter
  // case does not matter, and a comment before the letters is copied. A word that only begins like
  // an escape, such as dx, or is not one, such as call, merely loses its braces. Braces inside a
  // string are text.
  const TCase Cases[] = {
      {u"SELECT {d'2024-01-02'}", u"SELECT DATE '2024-01-02'"},
      {u"SELECT {D '2024-01-02'}", u"SELECT DATE  '2024-01-02'"},
      {u"{ts'2024-01-02 10:00:00'}", u"TIMESTAMP '2024-01-02 10:00:00'"},
      {u"{TS'2024-01-02 10:00:00'}", u"TIMESTAMP '2024-01-02 10:00:00'"},
      {u"{t'10:00'}", u"TIME '10:00'"},
      {u"{fn UCASE(x)}", u" UCASE(x)"},
      {u"{oj a LEFT OUTER JOIN b}", u" a LEFT OUTER JOIN b"},
      {u"{ /* c */ d'2024-01-02'}", u" /* c */ DATE '2024-01-02'"},
      {u"{call p(1)}", u"call p(1)"},
      {u"{dx}", u"dx"},
      {u"'{d x}'", u"'{d x}'"},
      {u"{d :v}", u"DATE  ?"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Text));
    int32_t Position = 1;
    // Markers are still replaced during translation, as the last row shows: {d :v} gives DATE and
    // a question mark.
    EXPECT_EQ(ProcessSQLText(Case.Text, Position, {.TranslateEscapes = true}), Case.Expected);
    Position = 1;
    // Without translation the braces stay.
    const std::u16string Untranslated =
        ProcessSQLText(Case.Text, Position, {.KeepParams = true});
    // KeepParams is needed for this comparison, because the marker in the last row would otherwise
    // turn into a question mark and differ from the input.
    EXPECT_EQ(Untranslated, Case.Text);
  }
}

TEST(SQLClassifier, EveryStatementKind) {
  struct TCase {
    std::u16string_view Text;
    TKVRSQLStatementType Kind;
    int32_t Ordinal;
  };
  // Each row ties a text to a constant and to its number. The numbers are written out so that
  // adding or moving a constant in the enum shows up here instead of silently shifting every kind
  // after it.
  const TCase Cases[] = {
      {u"EXECUTE p", stUnknown, 0},
      {u"SELECT 1", stSelect, 1},
      {u"insert INTO t VALUES (1)", stInsert, 2},
      {u"UPDATE t SET a = 1", stUpdate, 3},
      {u"DELETE FROM t", stDelete, 4},
      {u"CREATE DATABASE d", stCreateDatabase, 5},
      {u"CREATE USER u", stCreateUser, 6},
      {u"CREATE ROLE r", stCreateRole, 7},
      {u"CREATE JOB j", stCreateJob, 8},
      {u"CREATE STORE s", stCreateStore, 9},
      {u"CREATE MODULE m", stCreateModule, 10},
      {u"CREATE TEXT FILTER f", stCreateTextFilter, 11},
      {u"CREATE WORD GENERATOR w", stCreateWordGenerator, 12},
      {u"CREATE MIGRATOR m", stCreateMigrator, 13},
      {u"CREATE TABLE t (a INT)", stCreateTable, 14},
      {u"CREATE VIEW v AS SELECT 1", stCreateView, 15},
      {u"CREATE INDEX i ON t (a)", stCreateIndex, 16},
      {u"CREATE TRIGGER g", stCreateTrigger, 17},
      {u"CREATE TEXT INDEX i ON t (a)", stCreateTextIndex, 18},
      {u"CREATE FUNCTION f()", stCreateFunction, 19},
      {u"CREATE PROCEDURE p()", stCreateProcedure, 20},
      {u"DROP DATABASE d", stDropDatabase, 21},
      {u"DROP USER u", stDropUser, 22},
      {u"DROP ROLE r", stDropRole, 23},
      {u"DROP JOB j", stDropJob, 24},
      {u"DROP STORE s", stDropStore, 25},
      {u"DROP MODULE m", stDropModule, 26},
      {u"DROP TEXT FILTER f", stDropTextFilter, 27},
      {u"DROP WORD GENERATOR w", stDropWordGenerator, 28},
      {u"DROP MIGRATOR m", stDropMigrator, 29},
      {u"DROP TABLE t", stDropTable, 30},
      {u"DROP VIEW v", stDropView, 31},
      {u"DROP INDEX t.i", stDropIndex, 32},
      {u"DROP TRIGGER g", stDropTrigger, 33},
      {u"DROP FUNCTION f", stDropFunction, 34},
      {u"DROP PROCEDURE p", stDropProcedure, 35},
      {u"ALTER DATABASE d", stAlterDatabase, 36},
      {u"ALTER USER u", stAlterUser, 37},
      {u"ALTER ROLE r", stAlterRole, 38},
      {u"ALTER JOB j", stAlterJob, 39},
      {u"ALTER STORE s", stAlterStore, 40},
      {u"ALTER MODULE m", stAlterModule, 41},
      {u"ALTER TEXT FILTER f", stAlterTextFilter, 42},
      {u"ALTER WORD GENERATOR w", stAlterWordGenerator, 43},
      {u"ALTER MIGRATOR m", stAlterMigrator, 44},
      {u"ALTER TABLE t ADD b INT", stAlterTable, 45},
      {u"ALTER VIEW v", stAlterView, 46},
      {u"ALTER INDEX i", stAlterIndex, 47},
      {u"ALTER TRIGGER g", stAlterTrigger, 48},
      {u"ALTER FUNCTION f", stAlterFunction, 49},
      {u"ALTER PROCEDURE p", stAlterProcedure, 50},
      {u"RENAME DATABASE d TO e", stRenameDatabase, 51},
      {u"RENAME USER u TO v", stRenameUser, 52},
      {u"RENAME ROLE r TO s", stRenameRole, 53},
      {u"RENAME JOB j TO k", stRenameJob, 54},
      {u"RENAME STORE s TO t", stRenameStore, 55},
      {u"RENAME MODULE m TO n", stRenameModule, 56},
      {u"RENAME TEXT FILTER f TO g", stRenameTextFilter, 57},
      {u"RENAME WORD GENERATOR w TO x", stRenameWordGenerator, 58},
      {u"RENAME MIGRATOR m TO n", stRenameMigrator, 59},
      {u"RENAME TABLE t TO u", stRenameTable, 60},
      {u"RENAME VIEW v TO w", stRenameView, 61},
      {u"RENAME INDEX i TO j", stRenameIndex, 62},
      {u"RENAME TRIGGER g TO h", stRenameTrigger, 63},
      {u"RENAME FUNCTION f TO g", stRenameFunction, 64},
      {u"RENAME PROCEDURE p TO q", stRenameProcedure, 65},
      {u"GRANT ALL ON t TO u", stGrant, 66},
      {u"REVOKE ALL ON t FROM u", stRevoke, 67},
      {u"REPAIR TABLE t", stRepairTable, 68},
      {u"VERIFY TABLE t", stVerifyTable, 69},
      {u"OPTIMIZE TABLE t", stOptimizeTable, 70},
      {u"EMPTY TABLE t", stEmptyTable, 71},
      {u"EXPORT TABLE t TO 'x.csv'", stExportTable, 72},
      {u"IMPORT TABLE t FROM 'x.csv'", stImportTable, 73},
      {u"SET BACKUPS STORE TO s", stSetBackupsStore, 74},
      {u"BACKUP DATABASE d", stBackupDatabase, 75},
      {u"RESTORE DATABASE d", stRestoreDatabase, 76},
      {u"SET UPDATES STORE TO s", stSetUpdatesStore, 77},
      {u"SAVE UPDATES FOR DATABASE d", stSaveDatabaseUpdates, 78},
      {u"LOAD UPDATES FOR DATABASE d", stLoadDatabaseUpdates, 79},
      {u"PUBLISH DATABASE d", stPublishDatabase, 80},
      {u"UNPUBLISH DATABASE d", stUnpublishDatabase, 81},
      {u"SET MIGRATOR TO m", stSetMigrator, 82},
      {u"MIGRATE DATABASE d", stMigrateDatabase, 83},
      {u"DISCONNECT SERVER SESSION 5", stDisconnectServerSession, 84},
      {u"REMOVE SERVER SESSION 5", stRemoveServerSession, 85},
      {u"SET FILES STORE TO s", stSetFilesStore, 86},
      {u"COPY FILE 'a' TO 'b'", stCopyFile, 87},
      {u"RENAME FILE 'a' TO 'b'", stRenameFile, 88},
      {u"DELETE FILE 'a'", stDeleteFile, 89},
      {u"SET INFORMATION COLLATE TO 'ANSI'", stSetInformationCollate, 90},
      {u"COMPARE DATABASE d WITH e", stCompareDatabase, 91},
      {u"ENABLE JOB j", stEnableJob, 92},
      {u"ENABLE JOBS", stEnableJobs, 93},
      {u"ENABLE TRIGGER g", stEnableTrigger, 94},
      {u"ENABLE TRIGGERS", stEnableTiggers, 95},
      {u"ENABLE DEFAULTS", stEnableDefaults, 96},
      {u"ENABLE GENERATED", stEnableGenerated, 97},
      {u"DISABLE JOB j", stDisableJob, 99},
      {u"DISABLE JOBS", stDisableJobs, 100},
      {u"DISABLE TRIGGER g", stDisableTrigger, 101},
      {u"DISABLE TRIGGERS", stDisableTriggers, 102},
      {u"DISABLE DEFAULTS", stDisableDefaults, 103},
      {u"DISABLE GENERATED", stDisableGenerated, 104},
      {u"SET STATEMENT CACHE TO 10", stSetStatementCache, 106},
      {u"SET PROCEDURE CACHE TO 10", stSetProcedureCache, 107},
      {u"SCRIPT BEGIN END", stScript, 108},
      {u"CALL p(1)", stProcedureCall, 109},
  };
  // The two logging kinds exist as ordinals only; no text produces them.
  EXPECT_EQ(static_cast<int32_t>(stEnableStatementLogging), 98);
  EXPECT_EQ(static_cast<int32_t>(stDisableStatementLogging), 105);
  // Gathers the numbers the rows cover, so that a kind without a row is noticed as well as a wrong
  // result.
  std::set<int32_t> Seen;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Text));
    // Checks the constant against its number, without the classifier. If only this fails, the enum
    // has changed; if only the next check fails, the classifier reads the text differently.
    EXPECT_EQ(static_cast<int32_t>(Case.Kind), Case.Ordinal);
    EXPECT_EQ(ClassifySQLStatement(Case.Text), Case.Ordinal);
    Seen.insert(Case.Ordinal);
  }
  // The table above must name every kind the classifier can give.
  for (int32_t Kind = 0; Kind <= 109; ++Kind) {
    // Of the 110 numbers from 0 to 109 these two are left out, so 108 need a row.
    if (Kind == 98 || Kind == 105) continue;
    EXPECT_TRUE(Seen.count(Kind)) << "kind " << Kind << " has no case";
  }
}

TEST(SQLClassifier, FirstWordsDecideWhateverSurroundsThem) {
  struct TCase {
    std::u16string_view Text;
    int32_t Kind;
  };
  // Rows where a near miss must not match. Whole words count, so SELECTED is no SELECT, and their
  // order counts, so SESSION SERVER fails where SERVER SESSION works. Quoted texts are skipped:
  // DELETE 'x' FILE reads as DELETE FILE, but in DELETE FROM t the second word is FROM, and a
  // quoted 'SELECT' leaves 1 as the first word. TEMPORARY is accepted after CREATE but not after
  // DROP. A first word that needs a second one, such as CREATE or SET, is unknown alone, while
  // DELETE alone is enough.
  const TCase Cases[] = {
      {u"", stUnknown},
      {u"   \r\n  ", stUnknown},
      {u"-- only a comment", stUnknown},
      {u"/* lead */ (select 1)", stSelect},
      {u"select\n*\nfrom t", stSelect},
      {u"CREATE TEMPORARY TABLE t (a INT)", stCreateTable},
      {u"create text index i", stCreateTextIndex},
      {u"CREATE TEXT", stUnknown},
      {u"CREATE TEXT SEARCH x", stUnknown},
      {u"DROP TEXT INDEX i", stDropTextFilter},
      {u"DROP TEMPORARY TABLE t", stUnknown},
      {u"RENAME JOB j TO k", stRenameJob},
      {u"CREATE", stUnknown},
      {u"CREATE FILE x", stUnknown},
      {u"DROP FILE x", stUnknown},
      {u"DELETE", stDelete},
      {u"DELETE FROM t WHERE a = 'FILE'", stDelete},
      {u"DELETE 'x' FILE", stDeleteFile},
      {u"REPAIR INDEX i", stUnknown},
      {u"REPAIR", stUnknown},
      {u"BACKUP TABLE t", stUnknown},
      {u"SAVE DATABASE d", stUnknown},
      {u"DISCONNECT SERVER", stUnknown},
      {u"DISCONNECT SESSION SERVER", stUnknown},
      {u"REMOVE SERVER SESSIONS", stUnknown},
      {u"SET", stUnknown},
      {u"SET X = 1", stUnknown},
      {u"ENABLE STATEMENT LOGGING", stUnknown},
      {u"DISABLE STATEMENT LOGGING", stUnknown},
      {u"ENABLE", stUnknown},
      {u"COMMIT", stUnknown},
      {u"'SELECT' 1", stUnknown},
      {u"\"SELECT\" x", stUnknown},
      {u"SELECTED", stUnknown},
      {u"select  ", stSelect},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Text));
    EXPECT_EQ(ClassifySQLStatement(Case.Text), Case.Kind);
  }
}

}  // namespace
}  // namespace kvr
