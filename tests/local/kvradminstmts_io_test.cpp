// IMPORT TABLE, EXPORT TABLE, COMPARE DATABASE, MIGRATE DATABASE and the table maintenance statements
// run as statements through a real session: every clause reaching the file, a table of another
// database exported and imported without changing which database the statements run against, system
// tables exported, the schema difference of a comparison, a migration through the test migrator
// module, and failures logged under each statement's code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adminstmts_fixtures.h"
#include "engine/catalog/kvrmigrator.h"
#include "engine/catalog/kvrschema.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrscriptmgr.h"
#include "migrator_fixtures.h"
#include "tests/catalog/module_fixtures.h"

namespace kvr::test {
namespace {

// The text as UTF-16LE bytes.
std::string Wide(const std::string& Ascii) {
  std::string Out;
  for (char C : Ascii) Out += C, Out += '\0';
  return Out;
}

// A statement compiled without the validater, as a token tree built by other means reaches the
// handlers: values the validater refuses get through.
class TUncheckedStatement : public TKVRCatalogStatement {
 public:
  using TKVRCatalogStatement::TKVRCatalogStatement;
  void ValidateTokens() override {}
};

class AdminTransferTest : public AdminStatementTest {
 protected:
  void SetUp() override {
    AdminStatementTest::SetUp();
    std::filesystem::create_directories(StoreFolder());
    Session->SetOnStatusMessage([this](const std::u16string& Text) { Status.push_back(Utf8(Text)); });
  }

  std::vector<std::string> Status;

  std::string StoreBytes(const std::string& Name) { return FileBytes(StoreFolder() + Name); }
  void Provide(const std::string& Name, const std::string& Bytes) {
    std::ofstream(StoreFolder() + Name, std::ios::binary) << Bytes;
  }
  // The named columns of every row of a table of Db in primary-key order, "a:b" each ("NULL" for null).
  std::vector<std::string> Rows(TKVRLocalDatabaseManager& Db, std::u16string_view Table,
                                const std::vector<std::u16string>& Columns) {
    std::unique_ptr<TKVRCursor> Cursor(Db.OpenTable(u"", Table, true, false));
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    std::vector<std::string> Result;
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      std::string Line;
      for (const std::u16string& Name : Columns) {
        TKVRValue& Value = *Row->Values().Items(Cursor->Columns().FindByName(Name, true)->Position());
        if (!Line.empty()) Line += ":";
        Line += Value.IsNull() ? "NULL" : Utf8(Value.AsString());
      }
      Result.push_back(Line);
    }
    return Result;
  }
  // Runs a script through the database's script executor.
  void RunScript(TKVRLocalDatabaseManager& Db, std::u16string_view Text) {
    TKVRScriptManager* Script = Db.PrepareScript(Text);
    try {
      delete Script->Execute();
    } catch (...) {
      Db.FreeScriptManager(Script);
      throw;
    }
    Db.FreeScriptManager(Script);
  }
  // Runs one statement straight through the session's evaluator in a context of D, as a routine runs
  // its own statements, with Current as the current database (as after USE; nullptr: D); Check sees
  // the context before it is left.
  void RunInContext(std::u16string_view Text, bool Validate, const std::function<void(TKVREvaluatorContext&)>& Check,
                    TKVRLocalDatabaseManager* Current = nullptr) {
    std::unique_ptr<TKVRCatalogStatement> Statement =
        Validate ? std::make_unique<TKVRCatalogStatement>(nullptr) : std::make_unique<TUncheckedStatement>(nullptr);
    Statement->SetCatalog(&Database->Catalog());
    Statement->SetExpression(Text);
    Statement->Compile();
    TKVRLocalExprEvaluator& Evaluator = Session->Evaluator();
    Evaluator.Initialize(Statement->Tokens());
    std::unique_ptr<TKVRManagerContext> Context = Database->CreateContext();
    TKVRContextFrame Frame(Evaluator, *Context);
    if (Current != nullptr) Evaluator.Context().SetCurrentDatabaseManager(Current);
    Evaluator.ExecuteStatement(*Statement->Tokens());
    Check(Evaluator.Context());
  }
  // A second database E with its own table T holding other rows than D's.
  TKVRLocalDatabaseManager& OtherDatabase() {
    Run(u"CREATE DATABASE E PATH 'E'");
    auto& E = *Session->GetDatabaseManager(FindDatabase(*Session, u"E"));
    E.Open(ltShared);
    E.ExecuteStatement(u"CREATE TABLE T (A INTEGER, B VARCHAR(200))");
    E.ExecuteStatement(u"INSERT INTO T VALUES (7, 'in E')");
    Run(u"INSERT INTO T VALUES (1, 'in D')");
    return E;
  }
};

TEST_F(AdminTransferTest, EveryExportClauseReachesTheFile) {
  Run(u"CREATE TABLE X (ID INTEGER, Name VARCHAR(20), Ok BOOLEAN, Day DATE, Amount DOUBLE PRECISION, At TIME, "
      u"PRIMARY KEY (ID))");
  Run(u"INSERT INTO X VALUES (2, NULL, FALSE, NULL, NULL, NULL)");
  Run(u"INSERT INTO X VALUES (1, 'a\"b', TRUE, DATE '2026-12-18', 2.5, TIME '14:05:09')");
  const std::string Plain = "1,\"a\"\"b\",TRUE,2026-12-18,2.5,14:05:09.000\r\n2,,FALSE,,,\r\n";
  const struct {
    const char16_t* Clauses;
    std::string Bytes;
  } Cases[] = {
      {u" ENCODING ANSI", Plain},
      // The session's character set is Unicode.
      {u"", "\xFF\xFE" + Wide(Plain)},
      {u" ENCODING UNICODE", "\xFF\xFE" + Wide(Plain)},
      {u" FORMAT DELIMITED ENCODING AUTO", "\xFF\xFE" + Wide(Plain)},
      {u" ENCODING ANSI INCLUDE HEADERS",
       "\"ID\",\"Name\",\"Ok\",\"Day\",\"Amount\",\"At\"\r\n" + Plain},
      {u" ENCODING ANSI DELIMITER CHAR ';' QUOTE CHAR ''''",
       "1;'a\"b';TRUE;2026-12-18;2.5;14:05:09.000\r\n2;;FALSE;;;\r\n"},
      {u" ENCODING ANSI DATE FORMAT 'dd/mm/yyyy' TIME FORMAT 'hh:mm n' AM LITERAL 'morning' PM LITERAL 'evening' "
       u"DECIMAL CHAR '_' BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 'n'",
       "1,\"a\"\"b\",y,18/12/2026,2_5,02:05 evening\r\n2,,n,,,\r\n"},
      {u" (Name, ID) ENCODING ANSI MAX ROWS 1", "\"a\"\"b\",1\r\n"},
      {u" ENCODING ANSI MAX ROWS 0", ""},
      {u" (ID, Day) FORMAT XML ENCODING ANSI INCLUDE HEADERS",
       "<table>\r\n<columns>\r\n<column>\"ID\"</column>\r\n<column>\"Day\"</column>\r\n</columns>\r\n"
       "<row>\r\n<ID>1</ID>\r\n<Day>2026-12-18</Day>\r\n</row>\r\n"
       "<row>\r\n<ID>2</ID>\r\n<Day></Day>\r\n</row>\r\n</table>\r\n"},
  };
  int32_t N = 0;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.Clauses));
    const std::string File = "x" + std::to_string(++N) + ".txt";
    Run(u"EXPORT TABLE X TO \"" + Utf8ToUtf16(File) + u"\" IN STORE B" + Case.Clauses);
    EXPECT_EQ(StoreBytes(File), Case.Bytes);
  }
}

TEST_F(AdminTransferTest, EveryImportClauseReadsTheFile) {
  Run(u"CREATE TABLE X (ID INTEGER, Name VARCHAR(20), Ok BOOLEAN, Day DATE, Amount DOUBLE PRECISION, At TIME, "
      u"PRIMARY KEY (ID))");
  const std::vector<std::u16string> Columns = {u"ID", u"Name", u"Ok", u"Day", u"Amount", u"At"};
  const struct {
    const char16_t* Clauses;
    std::string Bytes;
    std::vector<std::string> Rows;
  } Cases[] = {
      {u"", "1,\"a\"\"b\",TRUE,2026-12-18,2.5,14:05:09.000\r\n2,,FALSE,,,\r\n",
       {"1:a\"b:TRUE:2026-12-18:2.5:14:05:09", "2:NULL:FALSE:NULL:NULL:NULL"}},
      {u" ENCODING UNICODE", "\xFF\xFE" + Wide("3,x,TRUE,,,\r\n"), {"3:x:TRUE:NULL:NULL:NULL"}},
      {u" ENCODING ANSI DELIMITER CHAR ';' QUOTE CHAR '''' USE HEADERS", "Name;ID\r\n'p;q';4\r\n",
       {"4:p;q:NULL:NULL:NULL:NULL"}},
      {u" DATE FORMAT 'dd/mm/yyyy' TIME FORMAT 'hh:mm n' AM LITERAL 'morning' PM LITERAL 'evening' "
       u"DECIMAL CHAR '_' BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 'n'",
       "5,,n,18/12/2026,2_5,02:05 evening\r\n", {"5:NULL:FALSE:2026-12-18:2.5:14:05"}},
      {u" (ID, Name) MAX ROWS 1", "6,first\r\n7,second\r\n", {"6:first:NULL:NULL:NULL:NULL"}},
      {u" (ID, Day) FORMAT XML",
       "<table>\r\n<row>\r\n<ID>8</ID>\r\n<Day>2026-01-02</Day>\r\n</row>\r\n</table>\r\n",
       {"8:NULL:NULL:2026-01-02:NULL:NULL"}},
  };
  int32_t N = 0;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.Clauses));
    Run(u"EMPTY TABLE X");
    const std::string File = "in" + std::to_string(++N) + ".txt";
    Provide(File, Case.Bytes);
    Run(u"IMPORT TABLE X FROM \"" + Utf8ToUtf16(File) + u"\" IN STORE B" + Case.Clauses);
    EXPECT_EQ(Rows(*Database, u"X", Columns), Case.Rows);
  }
  // A failure is logged under the statement's code.
  Provide("bad.txt", "9,,maybe,,,\r\n");
  EXPECT_EQ(RunError(u"IMPORT TABLE X FROM \"bad.txt\" IN STORE B").second, 904);
  ASSERT_EQ(Events(126).size(), 1u);
  EXPECT_EQ(Events(126)[0].substr(0, 6), "2 904 ");
  EXPECT_EQ(RunError(u"EXPORT TABLE Nope TO \"n.txt\" IN STORE B").second, 401);
  ASSERT_EQ(Events(127).size(), 1u);
  EXPECT_EQ(Events(127)[0].substr(0, 6), "2 401 ");
}

TEST_F(AdminTransferTest, ATableOfAnotherDatabaseLeavesTheStatementsDatabaseCurrent) {
  TKVRLocalDatabaseManager& E = OtherDatabase();
  const int32_t Uses = E.UseCount();
  const struct {
    const char16_t* SQL;
  } Cases[] = {
      {u"EXPORT TABLE E.T TO \"e.csv\" IN STORE B ENCODING ANSI"},
      {u"IMPORT TABLE E.T FROM \"d.csv\" IN STORE B"},
  };
  Run(u"EXPORT TABLE T TO \"d.csv\" IN STORE B ENCODING ANSI");
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.SQL));
    RunInContext(Case.SQL, true, [&](TKVREvaluatorContext& Context) {
      EXPECT_EQ(Context.CurrentDatabaseManager(), static_cast<TKVREvaluatorDatabase*>(Database));
    });
    EXPECT_EQ(E.UseCount(), Uses) << "what the statement opened is closed again";
  }
  EXPECT_EQ(StoreBytes("e.csv"), "7,\"in E\"\r\n");
  EXPECT_EQ(Rows(E, u"T", {u"A", u"B"}), (std::vector<std::string>{"7:in E", "1:in D"}));
  EXPECT_EQ(Rows(*Database, u"T", {u"A", u"B"}), (std::vector<std::string>{"1:in D"}));
  // Within a script, the statement after a qualified one runs against the script's database again.
  RunScript(*Database,
            u"SCRIPT BEGIN EXECUTE IMMEDIATE 'EXPORT TABLE E.T TO \"e2.csv\" IN STORE B ENCODING ANSI'; "
            u"EXECUTE IMMEDIATE 'EXPORT TABLE T TO \"d2.csv\" IN STORE B ENCODING ANSI'; END");
  EXPECT_EQ(StoreBytes("e2.csv"), "7,\"in E\"\r\n1,\"in D\"\r\n");
  EXPECT_EQ(StoreBytes("d2.csv"), "1,\"in D\"\r\n");
  EXPECT_EQ(E.UseCount(), Uses);
  // A database chosen with USE stays current, and open, across a qualified export of another one.
  E.Open(ltShared);
  RunInContext(
      u"EXPORT TABLE D.T TO \"d3.csv\" IN STORE B ENCODING ANSI", true,
      [&](TKVREvaluatorContext& Context) {
        EXPECT_EQ(Context.CurrentDatabaseManager(), static_cast<TKVREvaluatorDatabase*>(&E));
      },
      &E);
  EXPECT_EQ(E.UseCount(), Uses + 1);
  E.Close(false);
  EXPECT_EQ(StoreBytes("d3.csv"), "1,\"in D\"\r\n");
  // A failing qualified export closes what it opened as well.
  EXPECT_EQ(RunError(u"EXPORT TABLE E.Nope TO \"n.csv\" IN STORE B").second, 401);
  EXPECT_EQ(E.UseCount(), Uses);
  EXPECT_EQ(RunError(u"EXPORT TABLE Nowhere.T TO \"n.csv\" IN STORE B").second, 401);
  EXPECT_FALSE(std::filesystem::exists(StoreFolder() + "n.csv"));
}

TEST_F(AdminTransferTest, AnEmptyDelimiterOrQuoteIsCharacterZero) {
  Run(u"INSERT INTO T VALUES (1, 'x')");
  // The validater refuses empty characters; a tree that never met it still reaches the file.
  RunInContext(u"EXPORT TABLE T TO \"z.csv\" IN STORE B ENCODING ANSI DELIMITER CHAR '' QUOTE CHAR ''", false,
               [](TKVREvaluatorContext&) {});
  EXPECT_EQ(StoreBytes("z.csv"), std::string("1\0x\r\n", 5));
  RunInContext(u"EXPORT TABLE T TO \"q.csv\" IN STORE B ENCODING ANSI DELIMITER CHAR '' ", false,
               [](TKVREvaluatorContext&) {});
  EXPECT_EQ(StoreBytes("q.csv"), std::string("1\0\"x\"\r\n", 7));
  EXPECT_EQ(RunError(u"EXPORT TABLE T TO \"v.csv\" IN STORE B DELIMITER CHAR ''").second, 700);
}

TEST_F(AdminTransferTest, SystemAndInformationTablesExport) {
  Run(u"INSERT INTO T VALUES (1, 'x')");
  Run(u"EXPORT TABLE Information.Tables TO \"tables.csv\" IN STORE B (Name) ENCODING ANSI");
  EXPECT_EQ(StoreBytes("tables.csv"), "\"T\"\r\n");
  // The configuration's own tables are system tables of the configuration database, in a session
  // that defines them.
  TKVRLocalSessionManager Other(Engine, false, true);
  Other.Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
  Other.Open(u"host:2", u"S2", u"");
  Other.Login(u"Administrator", KVRDefaultAdminPassword);
  TKVRBaseTable* Stores = Other.InformationTable(u"Stores");
  ASSERT_NE(Stores, nullptr);
  EXPECT_TRUE(Stores->SystemObject());
  Other.ConfigDatabaseManager()->ExecuteStatement(
      u"EXPORT TABLE Stores TO \"stores.csv\" IN STORE B (Name) ENCODING ANSI");
  EXPECT_EQ(StoreBytes("stores.csv"), "\"B\"\r\n");
}

TEST_F(AdminTransferTest, CompareFillsTheSchemaDifferenceWithTheTerminatorAsked) {
  TKVRLocalDatabaseManager& E = OtherDatabase();
  (void)E;
  const auto Difference = [&] {
    std::vector<std::string> Result;
    TKVRSchemaDifference& List = dynamic_cast<TKVRSchema&>(*Database->Catalog().DefaultSchema()).SchemaDifference();
    for (int32_t I = 0; I < List.Count(); ++I) Result.push_back(Utf8(List.Objects(I)->GetAlterSQL()));
    return Result;
  };
  Run(u"COMPARE DATABASE D TO D");
  EXPECT_EQ(Difference(), std::vector<std::string>{});
  EXPECT_EQ(Status.back(), "The database D was compared successfully to the database D");
  Session->OpenDatabase(u"E", ltShared);
  E.ExecuteStatement(u"ALTER TABLE T ADD COLUMN C INTEGER");
  Run(u"COMPARE DATABASE D TO E");
  ASSERT_EQ(Difference().size(), 1u);
  EXPECT_EQ(Difference()[0].back(), '!') << "without a terminator clause the exclamation mark ends it";
  Run(u"COMPARE DATABASE D TO E STATEMENT TERM CHAR ';'");
  ASSERT_EQ(Difference().size(), 1u);
  EXPECT_EQ(Difference()[0].back(), ';');
  EXPECT_NE(Difference()[0].find("ALTER TABLE \"T\""), std::string::npos) << Difference()[0];
  // Both databases must exist; a failure is logged under the statement's code.
  EXPECT_EQ(RunError(u"COMPARE DATABASE D TO Nope").second, 401);
  ASSERT_EQ(Events(36).size(), 1u);
  EXPECT_EQ(Events(36)[0].substr(0, 6), "2 401 ");
}

TEST_F(AdminTransferTest, MigrateRunsTheMigratorWithTheStatementsClauses) {
  TMigratorLibrary M(MigratorPath(TablesLibrary));
  TKVRModule* Module = AddModule(Config(), u"MM", MigratorPath(TablesLibrary));
  AddModuleUser<TKVRMigrator>(Config().Migrators(), u"Mg", Module);
  M.Text("tables", u"Parts,Bins");
  M.Text("create Parts", u"CREATE TABLE \"Parts\" (\"ID\" INTEGER)");
  M.Text("create Bins", u"CREATE TABLE \"Bins\" (\"Code\" INTEGER)");
  M.Text("rows Parts", u"1");
  M.Text("insert Parts 1", u"INSERT INTO \"Parts\" VALUES (1)");
  M.Text("rows Bins", u"1");
  M.Text("insert Bins 1", u"INSERT INTO \"Bins\" VALUES (2)");
  // WITH NO DATA and no clause create the tables only; START AT TABLE skips those before it.
  Run(u"MIGRATE DATABASE FROM Mg WITH NO DATA");
  EXPECT_EQ(Rows(*Database, u"Parts", {u"ID"}), std::vector<std::string>{});
  Run(u"DROP TABLE Parts");
  Run(u"DROP TABLE Bins");
  Run(u"MIGRATE DATABASE FROM Mg WITH DATA START AT TABLE Bins");
  EXPECT_EQ(Rows(*Database, u"Bins", {u"Code"}), std::vector<std::string>{"2"});
  EXPECT_FALSE(FindTable(*Database, u"Parts") != nullptr);
  Run(u"DROP TABLE Bins");
  Run(u"MIGRATE DATABASE FROM Mg WITH DATA");
  EXPECT_EQ(Rows(*Database, u"Parts", {u"ID"}), std::vector<std::string>{"1"});
  EXPECT_EQ(Rows(*Database, u"Bins", {u"Code"}), std::vector<std::string>{"2"});
  EXPECT_EQ(Status.back(), "The database D was migrated successfully");
  // An unknown parameter fails before any statement runs, logged under the statement's code.
  Run(u"DROP TABLE Parts");
  Run(u"DROP TABLE Bins");
  EXPECT_EQ(RunError(u"MIGRATE DATABASE FROM Mg USING Nope = 1 WITH DATA").second, 401);
  EXPECT_FALSE(FindTable(*Database, u"Parts") != nullptr);
  ASSERT_EQ(Events(54).size(), 1u);
  EXPECT_EQ(Events(54)[0].substr(0, 6), "2 401 ");
}

TEST_F(AdminTransferTest, TableMaintenanceStatementsPassTheirClauses) {
  Run(u"CREATE TABLE M (A INTEGER, B INTEGER, PRIMARY KEY (A))");
  Run(u"CREATE INDEX ByB ON M (B)");
  for (int32_t I = 1; I <= 3; ++I)
    Run(u"INSERT INTO M VALUES (" + IntegerToStr(I) + u", " + IntegerToStr(10 - I) + u")");
  const std::string Folder = this->Folder.Path() + "/D/";
  const auto Kept = [&] { return std::filesystem::exists(Folder + "M.KVRTbl.Old"); };
  const auto Result = [&](std::u16string_view SQL) {
    TKVRStatementManager* Statement = Database->PrepareStatement(SQL);
    Statement->Execute();
    const bool Found = Statement->StmtResult();
    Database->FreeStatementManager(Statement);
    return Found;
  };
  // Without NO BACKUP FILES the old files stay beside the new ones.
  Run(u"OPTIMIZE TABLE M USING ByB");
  EXPECT_EQ(Status.back(), "The table M was optimized successfully");
  EXPECT_TRUE(Kept());
  for (const auto& Entry : std::filesystem::directory_iterator(Folder))
    if (Entry.path().extension() == ".Old") std::filesystem::remove(Entry.path());
  Run(u"OPTIMIZE TABLE M NO BACKUP FILES");
  EXPECT_FALSE(Kept());
  for (const char16_t* SQL : {u"VERIFY TABLE M", u"VERIFY TABLE M STRUCTURE ONLY", u"REPAIR TABLE M",
                              u"REPAIR TABLE M STRUCTURE ONLY"}) {
    SCOPED_TRACE(Utf8(SQL));
    EXPECT_FALSE(Result(SQL)) << "no errors found";
    EXPECT_EQ(Status.back(), "The table M was verified successfully");
  }
  // Failures are logged under each statement's code.
  const struct {
    const char16_t* SQL;
    int32_t Code;
  } Failing[] = {
      {u"OPTIMIZE TABLE M USING Nope", 125},
      {u"VERIFY TABLE Nope", 119},
      {u"REPAIR TABLE Nope", 124},
  };
  for (const auto& Case : Failing) {
    SCOPED_TRACE(Utf8(Case.SQL));
    EXPECT_EQ(RunError(Case.SQL).second, 401);
    ASSERT_EQ(Events(Case.Code).size(), 1u);
    EXPECT_EQ(Events(Case.Code)[0].substr(0, 6), "2 401 ");
  }
}

}  // namespace
}  // namespace kvr::test
