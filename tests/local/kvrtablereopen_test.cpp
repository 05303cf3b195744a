// A closed table manager keeps what its open built from the table's definition (file managers,
// navigators, key definitions) for the next open. Whatever changes the definition, in this session
// or in another one whose change this session reads back from the catalog file, must make the next
// statement build it again: its rows, columns, indexes and constraints are those of the new
// definition. Rows another session changed, or a change rolled back, are read as the files hold
// them through the file managers taken again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/local/interp/kvrlocalstmtmgr.h"
#include "kvrquery_fixtures.h"
#include "local_fixtures.h"

namespace kvr::test {
namespace {

class TableReopenTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    Session->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
    MakeTable(u"T");
  }

  void MakeTable(std::u16string_view Name) {
    Run(Named(u"CREATE TABLE \"T\" (\"K\" INTEGER NOT NULL, \"V\" INTEGER, PRIMARY KEY (\"K\"))", Name));
    for (const char16_t* Row : {u"(1, 10)", u"(2, 20)", u"(3, 30)"})
      Run(Named(std::u16string(u"INSERT INTO \"T\" (\"K\", \"V\") VALUES ") + Row, Name));
  }

  // SQL with every "T" naming the table Name instead.
  static std::u16string Named(std::u16string_view SQL, std::u16string_view Name) {
    std::u16string Result(SQL);
    const std::u16string From = u"\"T\"";
    const std::u16string To = u"\"" + std::u16string(Name) + u"\"";
    for (size_t At = Result.find(From); At != std::u16string::npos; At = Result.find(From, At + To.size()))
      Result.replace(At, From.size(), To);
    return Result;
  }

  // Statements run by a second session of the same engine, through its own catalog and managers.
  void RunInOtherSession(const std::vector<std::u16string>& Statements) {
    auto Other = OpenOtherSession(Engine, Folder);
    Other->SetStatementCacheSize(0);
    TKVRDatabaseManager* OtherDatabase = Other->OpenDatabase(u"D", ltShared);
    for (const std::u16string& SQL : Statements)
      static_cast<TKVRLocalDatabaseManager*>(OtherDatabase)->ExecuteStatement(SQL);
    Other->CloseDatabase(OtherDatabase);
  }

  // The manager of the table named Name in this session, or nullptr when it has none.
  TKVRTableManager* ManagerOf(std::u16string_view Name) {
    TKVRBaseTable& Table = TableNamed(Name);
    return static_cast<TKVRTableManager*>(Database->TableManagers().Get(&Table, false));
  }

  // A query over the table that leaves its manager closed with what it built kept.
  void ReadAndKeep(std::u16string_view Name = u"T") {
    ASSERT_EQ(Select(Named(u"SELECT \"K\", \"V\" FROM \"T\"", Name)).size(), 3u);
    TKVRTableManager* Manager = ManagerOf(Name);
    ASSERT_NE(Manager, nullptr);
    ASSERT_FALSE(Manager->Opened());
    ASSERT_TRUE(Manager->BuildKept()) << "the close keeps what the open built";
  }
};

TEST_F(TableReopenTest, AnUnchangedTableIsOpenedAgainFromWhatItsCloseKept) {
  ReadAndKeep();
  Run(u"INSERT INTO \"T\" (\"K\", \"V\") VALUES (4, 5)");
  EXPECT_TRUE(ManagerOf(u"T")->BuildKept());
  EXPECT_EQ(Select(u"SELECT \"K\" FROM \"T\" WHERE \"K\" = 4"), (std::vector<std::string>{"4"}));
  EXPECT_EQ(Select(u"SELECT \"K\", \"V\" FROM \"T\" ORDER BY \"K\"", true),
            (std::vector<std::string>{"1|10", "2|20", "3|30", "4|5"}));
  // Another session's changes to rows this session read before: the kept file managers read them again.
  RunInOtherSession({u"INSERT INTO \"T\" (\"K\", \"V\") VALUES (5, 50)", u"UPDATE \"T\" SET \"V\" = 11 WHERE \"K\" = 1",
                     u"DELETE FROM \"T\" WHERE \"K\" = 2"});
  EXPECT_EQ(Select(u"SELECT \"K\", \"V\" FROM \"T\" ORDER BY \"K\"", true),
            (std::vector<std::string>{"1|11", "3|30", "4|5", "5|50"}));
  EXPECT_EQ(Select(u"SELECT \"K\" FROM \"T\" WHERE \"K\" >= 4"), (std::vector<std::string>{"4", "5"}));
  EXPECT_TRUE(ManagerOf(u"T")->BuildKept());
  // A change this session rolled back leaves nothing behind in what the close kept.
  Database->StartTransaction({}, -1);
  Run(u"INSERT INTO \"T\" (\"K\", \"V\") VALUES (9, 90)");
  Run(u"UPDATE \"T\" SET \"V\" = 0");
  Database->Rollback();
  for (int Again = 0; Again < 2; ++Again)
    EXPECT_EQ(Select(u"SELECT \"K\", \"V\" FROM \"T\" ORDER BY \"K\"", true),
              (std::vector<std::string>{"1|11", "3|30", "4|5", "5|50"}));
  EXPECT_TRUE(ManagerOf(u"T")->BuildKept());
}

// Each change of T's definition, run here or by another session, followed by a row this session
// stores and the rows a query then reads: stores and reads through a build of the old definition
// would miss the new column, index or constraint, or read the old table's files.
TEST_F(TableReopenTest, EveryDefinitionChangeIsSeenByTheNextStatement) {
  struct TCase {
    const char* Name;
    std::vector<std::u16string> Before;  // run by this session before the kept read
    std::vector<std::u16string> Change;
    const char16_t* Insert;               // run by this session after the change
    const char16_t* Query;
    std::vector<std::string> Rows;        // in the query's order
    bool InsertFails = false;
  } Cases[] = {
      {"a column added", {}, {u"ALTER TABLE \"T\" ADD \"W\" INTEGER"},
       u"INSERT INTO \"T\" (\"K\", \"V\", \"W\") VALUES (4, 40, 400)", u"SELECT \"K\", \"W\" FROM \"T\" ORDER BY \"K\"",
       {"1|NULL", "2|NULL", "3|NULL", "4|400"}},
      {"a column dropped", {u"ALTER TABLE \"T\" ADD \"W\" INTEGER"}, {u"ALTER TABLE \"T\" DROP COLUMN \"V\""},
       u"INSERT INTO \"T\" (\"K\", \"W\") VALUES (4, 400)", u"SELECT * FROM \"T\" ORDER BY \"K\"",
       {"1|NULL", "2|NULL", "3|NULL", "4|400"}},
      {"an index created", {}, {u"CREATE INDEX \"ByV\" ON \"T\" (\"V\")"},
       u"INSERT INTO \"T\" (\"K\", \"V\") VALUES (4, 5)", u"SELECT \"K\" FROM \"T\" ORDER BY \"V\"",
       {"4", "1", "2", "3"}},
      {"an index dropped", {u"CREATE INDEX \"ByV\" ON \"T\" (\"V\")"}, {u"DROP INDEX \"ByV\" FROM \"T\""},
       u"INSERT INTO \"T\" (\"K\", \"V\") VALUES (4, 5)", u"SELECT \"K\" FROM \"T\" WHERE \"V\" < 25 ORDER BY \"K\"",
       {"1", "2", "4"}},
      {"the table dropped and made again with other columns", {},
       {u"DROP TABLE \"T\"", u"CREATE TABLE \"T\" (\"A\" VARCHAR(10), \"K\" INTEGER, \"B\" INTEGER)",
        u"CREATE INDEX \"ByB\" ON \"T\" (\"B\")"},
       u"INSERT INTO \"T\" (\"A\", \"K\", \"B\") VALUES ('x', 7, 70)", u"SELECT \"A\", \"K\", \"B\" FROM \"T\"",
       {"x|7|70"}},
      {"a check constraint added", {}, {u"ALTER TABLE \"T\" ADD CONSTRAINT \"Small\" CHECK (\"V\" < 100)"},
       u"INSERT INTO \"T\" (\"K\", \"V\") VALUES (4, 500)", u"SELECT \"K\" FROM \"T\" ORDER BY \"K\"",
       {"1", "2", "3"}, true},
  };
  int32_t Made = 0;
  for (bool Elsewhere : {false, true}) {
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(C.Name) + (Elsewhere ? ", by another session" : ", by this session"));
      // A table of its own for each case.
      const std::u16string Name = u"C" + Utf8ToUtf16(std::to_string(++Made));
      const auto Here = [&](std::u16string_view SQL) { return Named(SQL, Name); };
      MakeTable(Name);
      for (const std::u16string& SQL : C.Before) Run(Here(SQL));
      ReadAndKeep(Name);
      std::vector<std::u16string> Change;
      for (const std::u16string& SQL : C.Change) Change.push_back(Here(SQL));
      if (Elsewhere)
        RunInOtherSession(Change);
      else
        for (const std::u16string& SQL : Change) Run(SQL);
      if (C.InsertFails)
        EXPECT_NE(RunError(Here(C.Insert)).first, u"");
      else
        EXPECT_EQ(RunError(Here(C.Insert)).first, u"");
      EXPECT_EQ(Select(Here(C.Query), true), C.Rows);
      // What this session stored is what another session reads through its own, fresh build.
      auto Other = std::make_unique<TTestSession>(Engine);
      Other->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
      Other->Settings().SetTempTablesPath(Utf8ToUtf16(Folder.Path() + "/tmp/"));
      Other->Open(u"host:3", u"S3", u"");
      Other->Login(u"Administrator", KVRDefaultAdminPassword);
      TKVRDatabaseManager* OtherDatabase = Other->OpenDatabase(u"D", ltShared);
      {
        TQueryRun Check(*static_cast<TKVRLocalDatabaseManager*>(OtherDatabase), Here(C.Query));
        Check.Execute();
        EXPECT_EQ(Check.Rows(), C.Rows);
      }
      Other->CloseDatabase(OtherDatabase);
    }
  }
}

TEST_F(TableReopenTest, ARenamedTableIsReadUnderItsNewNameAndTheOldNameIsFree) {
  for (bool Elsewhere : {false, true}) {
    SCOPED_TRACE(Elsewhere ? "by another session" : "by this session");
    const std::u16string Old = Elsewhere ? u"P2" : u"P1";
    const std::u16string New = Elsewhere ? u"R2" : u"R1";
    MakeTable(Old);
    ReadAndKeep(Old);
    const std::vector<std::u16string> Change{Named(u"RENAME TABLE \"T\" TO \"" + New + u"\"", Old),
                                              Named(u"CREATE TABLE \"T\" (\"Z\" INTEGER)", Old)};
    if (Elsewhere)
      RunInOtherSession(Change);
    else
      for (const std::u16string& SQL : Change) Run(SQL);
    Run(Named(u"INSERT INTO \"T\" (\"K\", \"V\") VALUES (4, 40)", New));
    Run(Named(u"INSERT INTO \"T\" (\"Z\") VALUES (9)", Old));
    EXPECT_EQ(Select(Named(u"SELECT \"K\", \"V\" FROM \"T\" ORDER BY \"K\"", New), true),
              (std::vector<std::string>{"1|10", "2|20", "3|30", "4|40"}));
    EXPECT_EQ(Select(Named(u"SELECT * FROM \"T\"", Old)), (std::vector<std::string>{"9"}));
  }
}

}  // namespace
}  // namespace kvr::test
