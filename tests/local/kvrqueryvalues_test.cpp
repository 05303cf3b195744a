// The run-time values of sub-queries and of the right-hand queries of set operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db_fixtures.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/exec/kvrqueryvalues.h"
#include "engine/local/interp/kvrlocalstmtmgr.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrcursorrow.h"
#include "local_fixtures.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

// Gives each test a fresh engine, a scratch folder and a logged-in session whose database D holds
// one empty table U with an integer column K. The tests compile a SELECT, build a query value
// directly on its root token and run that value by hand, so no outer statement takes part.
class QueryValueTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the engine and the folder outlive the session that
  // was built on them.
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TTestSession> Session;
  TKVRLocalDatabaseManager* Database = nullptr;
  std::unique_ptr<TKVRManagerContext> Context;

  void SetUp() override {
    Engine.Open();
    // The folder for temporary tables is made on disk before the session's settings point to it.
    std::filesystem::create_directories(Folder.Path() + "/tmp");
    Session = std::make_unique<TTestSession>(Engine);
    Session->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Session->Settings().SetTempTablesPath(Utf8ToUtf16(Folder.Path() + "/tmp/"));
    Session->Open(u"host:1", u"S", u"");
    Session->Login(u"Administrator", KVRDefaultAdminPassword);
    // The maker is in place before the database is opened and CREATE TABLE runs through it.
    Session->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
    Session->SetStatementCacheSize(0);
    Database = OpenSharedDatabase(*Session, u"D", u"D");
    Database->ExecuteStatement(u"CREATE TABLE U (K INTEGER)");
    Context = Database->CreateContext();
  }
  void TearDown() override {
    // The context was created by the session's database, so it goes first.
    Context.reset();
    Session.reset();
  }

  TKVRLocalExprEvaluator& Evaluator() { return Session->Evaluator(); }

  // SQL compiled against the catalog; its root is the query token.
  std::unique_ptr<TKVRDatabaseStatement> Compile(std::u16string_view SQL) {
    // The value under test is built on this statement's tokens, so the caller keeps the returned
    // statement alive for as long as the value.
    auto Statement = std::make_unique<TKVRDatabaseStatement>();
    Statement->SetCatalog(&Database->Catalog());
    Statement->SetExpression(SQL);
    Statement->Compile();
    return Statement;
  }
};

// Takes one value through its whole life for each query: untouched, first run, second run, search,
// reset. The three queries cover several rows, no row, and one row with two columns.
TEST_F(QueryValueTest, ASubQueryGivesItsFirstColumnItsRowsAndItsSearches) {
  struct TCase {
    const char16_t* SQL;
    int32_t Rows;
    const char* Scalar;
    const char* Second;
    bool FindsFour;
  };
  // The rows go in through the table's manager.
  {
    auto& Table = *static_cast<TKVRBaseTable*>(
        Database->Catalog().FindTable(Database->Catalog().DefaultSchema(), u"U", nullptr, true, true));
    auto& Manager = *static_cast<TKVRTableManager*>(Database->TableManagers().Open(&Table, ltShared));
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    Values->SetRow(Row.get());
    // With keys 2 and 4 stored, the first case has two rows and scalar 2, K > 100 has none, and K
    // = 4 gives 4 and 40. One value buffer serves both inserts, so it is cleared before each.
    for (int32_t Key : {2, 4}) {
      Values->Clear();
      // K is item 1 of a table row, whereas the sub-query's key values further down count from 0.
      Values->Items(1)->SetAsInteger(Key);
      int32_t Number = 0, Version = 0, Counter = 0;
      Manager.InsertRow(*Values, Number, Version, Counter, false);
    }
    Manager.Close(false, true, true);
  }
  const TCase Cases[] = {
      {u"SELECT K FROM U", 2, "2", nullptr, true},
      {u"SELECT K FROM U WHERE K > 100", 0, nullptr, nullptr, false},
      {u"SELECT K, K * 10 FROM U WHERE K = 4", 1, "4", "40", true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.SQL));
    std::unique_ptr<TKVRDatabaseStatement> Statement = Compile(Case.SQL);
    // Declared before the value, so the context frame is still in place when the value is
    // destroyed.
    TKVRContextFrame Frame(Evaluator(), *Context);
    TKVRLocalQueryValue Value(Evaluator(), Evaluator().CharacterSet(), *Statement->Tokens());
    // Before its first run the sub-query is NULL and has no rows.
    EXPECT_TRUE(Value.IsNull());
    EXPECT_EQ(Value.ResultRowCount(), 0);
    EXPECT_EQ(Value.SubQueryValues().Count(), 0);
    EXPECT_FALSE(Value.LocateSubQueryValues(0, false));
    Value.Prepare();
    Value.Execute();
    EXPECT_TRUE(Value.Completed());
    TKVRLocalCursor* Cursor = Value.ResultCursor();
    ASSERT_NE(Cursor, nullptr);
    EXPECT_EQ(Cursor->Name(), Statement->Tokens()->Name());
    EXPECT_EQ(Value.ResultRowCount(), Case.Rows);
    if (Case.Scalar == nullptr) {
      EXPECT_TRUE(Value.IsNull());
      // Column 0 exists here but there is no row to read, which raises the same code as a column
      // index out of range.
      EXPECT_EQ(Raised([&] { Value.ResultColumnValue(0); }).second, 1011);
    } else {
      // A standalone query token carries no type of its own: the referenced value is read.
      EXPECT_EQ(Utf8(Value.GetReferencedValue()->AsString()), Case.Scalar);
      EXPECT_EQ(Utf8(Value.ResultColumnValue(0).AsString()), Case.Scalar);
    }
    if (Case.Second != nullptr) {
      EXPECT_EQ(Utf8(Value.ResultColumnValue(1).AsString()), Case.Second);
    }
    // No case has more than two columns, so index 5 is out of range in each.
    EXPECT_EQ(Raised([&] { Value.ResultColumnValue(5); }).second, 1011);
    // A later run refreshes the same cursor.
    Value.Initialize();
    // Initialize sets the run count back to 0 yet keeps the cursor, as the pointer comparison
    // after the next run shows.
    EXPECT_EQ(Value.SourceQueryManager()->ExecutionCount(), 0);
    Value.Execute();
    EXPECT_EQ(Value.ResultCursor(), Cursor);
    EXPECT_EQ(Value.ResultRowCount(), Case.Rows);
    // IN searches the visible columns with the key values.
    TKVRValues& Keys = Value.SubQueryValues();
    // There is one key for each visible column, so the two-column case must match 4 and 40
    // together.
    EXPECT_EQ(Keys.Count(), Case.Second != nullptr ? 2 : 1);
    Keys.Items(0)->SetAsInteger(4);
    if (Keys.Count() > 1) Keys.Items(1)->SetAsInteger(40);
    EXPECT_EQ(Value.LocateSubQueryValues(0, false), Case.FindsFour);
    // No row has 3 in its first column, so the search fails even where the second key still holds
    // 40.
    Keys.Items(0)->SetAsInteger(3);
    EXPECT_FALSE(Value.LocateSubQueryValues(0, false));
    Value.Reset();
  }
}

// Unlike a sub-query value, this one leaves its rows in the manager's result table: no cursor
// refers to them, and the value itself stays NULL even after a successful run.
TEST_F(QueryValueTest, TheRightHandQueryOfASetOperationRunsWithoutACursor) {
  std::unique_ptr<TKVRDatabaseStatement> Statement = Compile(u"SELECT K FROM U");
  TKVRContextFrame Frame(Evaluator(), *Context);
  TKVRLocalQueryManagerValue Value(Evaluator(), Evaluator().CharacterSet(), *Statement->Tokens());
  EXPECT_TRUE(Value.IsNull());
  Value.Execute();
  EXPECT_TRUE(Value.Completed());
  ASSERT_NE(Value.SourceQueryManager(), nullptr);
  EXPECT_EQ(Value.SourceQueryManager()->NumResultCursorReferences(), 0);
  EXPECT_NE(Value.SourceQueryManager()->ResultTableManager(), nullptr);
  EXPECT_TRUE(Value.IsNull());
  Value.Reset();
}

TEST_F(QueryValueTest, InstallingKeepsMakersTheSessionHasAlready) {
  TKVRLocalExprEvaluator& E = Evaluator();
  // Both makers are emptied first, so that the one set below is the only one present when the
  // install runs.
  E.ValueMakers().QueryValue = nullptr;
  E.ValueMakers().QueryManagerValue = nullptr;
  bool StandInUsed = false;
  E.ValueMakers().QueryManagerValue = [&](TKVRLocalExprEvaluator& Owner, TKVRExprToken& Token) {
    StandInUsed = true;
    // The explicit base-class pointer fixes the lambda's return type to the one the caller
    // receives.
    return std::unique_ptr<TKVRQueryManagerValue>(
        std::make_unique<TKVRLocalQueryManagerValue>(Owner, Owner.CharacterSet(), Token));
  };
  InstallQueryValueMakers(E);
  // The empty maker was filled in, while the flag checked below proves that the one already set
  // was not replaced.
  ASSERT_TRUE(E.ValueMakers().QueryValue);
  std::unique_ptr<TKVRDatabaseStatement> Statement = Compile(u"SELECT K FROM U");
  TKVRContextFrame Frame(E, *Context);
  std::unique_ptr<TKVRQueryManagerValue> Made = E.ValueMakers().QueryManagerValue(E, *Statement->Tokens());
  EXPECT_TRUE(StandInUsed);
  std::unique_ptr<TKVRQueryValue> Query = E.ValueMakers().QueryValue(E, *Statement->Tokens());
  // The cast tells that the installed maker builds the local kind of query value. Neither value
  // made here is executed.
  EXPECT_NE(dynamic_cast<TKVRLocalQueryValue*>(Query.get()), nullptr);
}

}  // namespace
}  // namespace kvr
