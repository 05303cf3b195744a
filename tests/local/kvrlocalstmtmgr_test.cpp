// The local prepared statement: kinds and parameters, the query executor behind it, the status
// messages, the statement log and the event log, and what a failed compile leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db_fixtures.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/exec/kvrexecmgr.h"
#include "engine/local/exec/kvrquerymgr.h"
#include "engine/local/interp/kvrlocalstmtmgr.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrcursorrow.h"
#include "local_fixtures.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

// How a stand-in INSERT, UPDATE or DELETE executor behaves, and what it saw.
struct TDataScript {
  int32_t Rows = 0;
  uint32_t Elapsed = 0;
  bool Completes = true;
  // Zero means no exception. Another value is thrown only after the row count, time and plan have
  // been handed over, so a failing statement still has figures to report.
  int32_t RaiseCode = 0;
  int32_t Executions = 0;
  bool SawPlanWish = false;
  // Written by the maker when the executor is created rather than when it runs, so a test can read
  // it straight after preparing.
  TKVRStatementKind Kind = skOther;
};

// Reports the figures of its script and changes no row. It holds the script by reference, so the
// script must outlive the statement, and the values in force at Execute are the ones that count.
class TStandInDataManager : public TKVRExecutionManager {
 public:
  TStandInDataManager(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Root, TDataScript& Script)
      : TKVRExecutionManager(Evaluator, &Root), FScript(Script) {}
  bool Execute() override {
    // The result of the base call is dropped; the caller gets Script.Completes instead.
    TKVRExecutionManager::Execute();
    ++FScript.Executions;
    FScript.SawPlanWish = WantExecutionPlan();
    SetAffectedRowCount(FScript.Rows);
    SetElapsedTime(FScript.Elapsed);
    if (WantExecutionPlan()) SetExecutionPlan(u"stand-in plan");
    // Thrown last on purpose: rows, elapsed time and plan are already set, which lets the "failed"
    // case expect 3 rows and 1.5 seconds beside its exception.
    if (FScript.RaiseCode != 0) throw EKVRException(FScript.RaiseCode, u"The stand-in failed");
    return FScript.Completes;
  }

 private:
  TDataScript& FScript;
};

// The engine's maker, with stand-ins for the data-change executors.
class TTestExecutorMaker : public TKVRLocalExecutorMaker {
 public:
  explicit TTestExecutorMaker(TDataScript& Script) : FScript(Script) {}
  std::unique_ptr<TKVRExecutionManager> CreateDataManager(TKVRStatementKind Kind, TKVRLocalExprEvaluator& Evaluator,
                                                          TKVRExprToken& Root) override {
    // Recording the kind here shows which data change the statement asked an executor for, even if
    // it is never executed.
    FScript.Kind = Kind;
    return std::make_unique<TStandInDataManager>(Evaluator, Root, FScript);
  }

 private:
  TDataScript& FScript;
};

// A session whose clock moves Step milliseconds at every reading, so that every timed bracket of the
// session lasts at least Step.
class TClockSession : public TTestSession {
 public:
  using TTestSession::TTestSession;
  // Adds before it returns. With Step 0 the clock stands still and every difference is 0; with
  // Step 1000 the first two readings are 1000 and 2000, a bracket of 1000 ms.
  uint32_t GetTickCount() override { return Ticks += Step; }
  uint32_t Ticks = 0;
  uint32_t Step = 0;
};

// A prepared statement freed through its database.
struct TPrepared {
  TKVRLocalDatabaseManager* Database = nullptr;
  TKVRStatementManager* Manager = nullptr;
  ~TPrepared() {
    // Manager stays null when PrepareStatement throws, so a failed preparation leaves nothing to
    // free here.
    if (Manager) Database->FreeStatementManager(Manager);
  }
  // The cast to a reference throws std::bad_cast for another statement class, so a test stops
  // there instead of going on with a null pointer.
  TKVRLocalStatementManager& Local() { return dynamic_cast<TKVRLocalStatementManager&>(*Manager); }
};

class StatementManagerTest : public ::testing::Test {
 protected:
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TClockSession> Session;
  TKVRLocalDatabaseManager* Database = nullptr;
  TDataScript Script;
  std::vector<std::u16string> Status;

  void SetUp() override {
    Engine.Open();
    // The session's settings name this folder for temporary tables, so it is created before the
    // session opens.
    std::filesystem::create_directories(Folder.Path() + "/tmp");
    Session = std::make_unique<TClockSession>(Engine);
    Open(*Session, u"S");
    // Installed before the tables are created, so whatever the set-up reports lands in Status as
    // well and is cleared at the end.
    Session->SetOnStatusMessage([this](const std::u16string& Text) { Status.push_back(Text); });
    Database = OpenSharedDatabase(*Session, u"D", u"D");
    Run(u"CREATE TABLE T (A INTEGER, B INTEGER, C VARCHAR(10))");
    Run(u"CREATE TABLE U (K INTEGER)");
    // B is ten times A, and C is given no value. U holds 2 and 4, both also found in T.A, which is
    // what the sub-query, UNION and EXCEPT expectations are worked out from.
    InsertRows(u"T", {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}});
    InsertRows(u"U", {{2}, {4}});
    // Tests look for messages, or for the lack of them, in Status, so those of the set-up must not
    // be left in it.
    Status.clear();
  }
  // Members are destroyed in reverse order of declaration, so Script and Status would go before
  // Session. Resetting it here ends the session while the script its maker refers to and the list
  // its callback appends to still exist.
  void TearDown() override { Session.reset(); }

  // Takes the session as an argument so that a test can open a second one on the same engine with
  // the same settings. Both sessions then share the one Script through their makers.
  void Open(TTestSession& S, std::u16string_view Name) {
    S.Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    S.Settings().SetTempTablesPath(Utf8ToUtf16(Folder.Path() + "/tmp/"));
    S.Open(u"host:1", Name, u"");
    S.Login(u"Administrator", KVRDefaultAdminPassword);
    S.SetManagerMaker(std::make_unique<TTestExecutorMaker>(Script));
    S.SetStatementCacheSize(0);
  }

  void Run(std::u16string_view SQL) { Database->ExecuteStatement(SQL); }

  TPrepared Prepare(std::u16string_view SQL) {
    TPrepared Result;
    Result.Database = Database;
    // An exception of the compiler passes through to the caller, which is how the tests of failing
    // statements get their error codes.
    Result.Manager = Database->PrepareStatement(SQL);
    return Result;
  }

  // Rows of T (A, B) or U (K) stored through the table's manager.
  void InsertRows(std::u16string_view TableName, const std::vector<std::vector<int32_t>>& Rows) {
    auto& Table = *static_cast<TKVRBaseTable*>(
        Database->Catalog().FindTable(Database->Catalog().DefaultSchema(), TableName, nullptr, true, true));
    auto& Manager = *static_cast<TKVRTableManager*>(Database->TableManagers().Open(&Table, ltShared));
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    // The values work on this one row, which is used again for each inserted row.
    Values->SetRow(Row.get());
    for (const std::vector<int32_t>& Items : Rows) {
      // Emptied for each row, so a column that a shorter list leaves out does not keep the value
      // of the row before.
      Values->Clear();
      // Value positions start at 1 while the list starts at 0: {4, 40} puts 4 in position 1 and 40
      // in position 2.
      for (size_t I = 0; I < Items.size(); ++I) Values->Items(static_cast<int32_t>(I) + 1)->SetAsInteger(Items[I]);
      int32_t Number = 0, Version = 0, Counter = 0;
      Manager.InsertRow(*Values, Number, Version, Counter, false);
    }
    Manager.Close(false, true, true);
  }

  // The visible columns of every row of Cursor, "v1|v2", NULL as "NULL", sorted; the cursor is freed.
  static std::vector<std::string> Rows(TKVRCursor* Cursor) {
    std::vector<std::string> Result;
    // A statement without a cursor gives the same empty list as a query without rows; tests that
    // care about the difference check the pointer themselves.
    if (Cursor == nullptr) return Result;
    // Takes ownership before anything can throw. Declared before Row, so the row is destroyed
    // first and the cursor last. Freeing the cursor is also what lets its query keep it for the
    // next execution.
    std::unique_ptr<TKVRCursor> Owned(Cursor);
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    TKVRCursorColumns& Columns = Cursor->CursorColumns();
    // Starts with First, so it does not matter where the cursor stood when it was handed in.
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      std::string Line;
      for (int32_t I = 0; I < Columns.Count(); ++I) {
        TKVRCursorColumn& Column = *Columns.GetCursorColumn(I);
        if (Column.Hidden()) continue;
        // The cursor's own column number and the position in the row can differ, so the value is
        // looked up through the position of the source column.
        TKVRValue& Value = *Row->Values().Items(Column.SourceColumn()->Position());
        if (!Line.empty()) Line += "|";
        Line += Value.IsNull() ? std::string("NULL") : Utf8(Value.AsString());
      }
      Result.push_back(Line);
    }
    // Sorting is by text and makes the comparison independent of the cursor's order. A test about
    // the order of rows therefore has to check something else, such as the active index.
    std::sort(Result.begin(), Result.end());
    return Result;
  }

  std::vector<std::string> Select(std::u16string_view SQL, bool Live = true) {
    TPrepared Statement = Prepare(SQL);
    Statement.Manager->SetWantLiveResult(Live);
    // The rows are read and the cursor is freed before Statement goes out of scope, so the
    // statement outlives its cursor.
    return Rows(Statement.Manager->Execute());
  }

  bool AnyStatus(std::u16string_view Part) {
    // True when at least one message contains Part, so a fixed beginning can be sought without the
    // counts and times that follow it.
    return std::any_of(Status.begin(), Status.end(),
                       [&](const std::u16string& Text) { return Text.find(Part) != std::u16string::npos; });
  }
};

// ---- Kinds and parameters ----

TEST_F(StatementManagerTest, TheRootTokenDecidesTheKindAndWhereTheParametersAre) {
  struct TCase {
    const char16_t* SQL;
    TKVRStatementKind Kind;
    int32_t Params;
  };
  // CREATE TABLE AS is the mixed case: it has the parameter of its inner query, yet neither a
  // query manager nor a data manager. The statements are only prepared, never executed, so DROP
  // TABLE U leaves U in place.
  const TCase Cases[] = {
      {u"SELECT A FROM T", skQuery, 0},
      {u"SELECT A FROM T WHERE A > ? AND B < ? AND C <> ?", skQuery, 3},
      {u"INSERT INTO T (A, B) VALUES (?, ?)", skInsert, 2},
      {u"UPDATE T SET A = ? WHERE B = ?", skUpdate, 2},
      {u"DELETE FROM T WHERE A = ?", skDelete, 1},
      {u"CREATE TABLE N AS SELECT A FROM T WHERE A = ? WITH NO DATA", skCreateTableAs, 1},
      {u"CREATE TABLE X (A INTEGER)", skOther, 0},
      {u"DROP TABLE U", skOther, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.SQL));
    TPrepared Statement = Prepare(Case.SQL);
    TKVRLocalStatementManager& Local = Statement.Local();
    EXPECT_EQ(Local.Kind(), Case.Kind);
    EXPECT_EQ(Statement.Manager->ParamValues().Count(), Case.Params);
    // Both checks compare two truth values, so they fail when a manager is missing and also when
    // one exists for a kind that should have none.
    EXPECT_EQ(Local.QueryManager() != nullptr, Case.Kind == skQuery);
    EXPECT_EQ(Local.DataManager() != nullptr, Case.Kind == skInsert || Case.Kind == skUpdate || Case.Kind == skDelete);
    EXPECT_EQ(Local.ResultCursorName(), u"Query");
  }
}

TEST_F(StatementManagerTest, ParameterIIsTheIthMarkerOfTheText) {
  TPrepared Statement = Prepare(u"SELECT A, B FROM T WHERE A > ? AND A < ? AND B <> ?");
  TKVRParamValues& Params = Statement.Manager->ParamValues();
  ASSERT_EQ(Params.Count(), 3);
  Params.Items(0)->SetAsInteger(1);
  Params.Items(1)->SetAsInteger(5);
  Params.Items(2)->SetAsInteger(30);
  // A > 1 and A < 5 leave 2, 3 and 4, and B <> 30 takes out 3. Swapped markers would give other
  // rows.
  EXPECT_EQ(Rows(Statement.Manager->Execute()), (std::vector<std::string>{"2|20", "4|40"}));
  EXPECT_EQ(Statement.Manager->AffectedRowCount(), 2);
  EXPECT_FALSE(Statement.Manager->StmtResult());
  // Only the third value changes. The first two stay from the execution before, so 2 drops out for
  // B = 20 and 3 comes back.
  Params.Items(2)->SetAsInteger(20);
  EXPECT_EQ(Rows(Statement.Manager->Execute()), (std::vector<std::string>{"3|30", "4|40"}));
}

TEST_F(StatementManagerTest, ParametersSurviveASwitchOfTheLiveResultWish) {
  TPrepared Statement = Prepare(u"SELECT A, B FROM T WHERE A > ? AND A < ? AND B <> ?");
  TKVRParamValues& Params = Statement.Manager->ParamValues();
  Params.Items(0)->SetAsInteger(1);
  Params.Items(1)->SetAsInteger(5);
  Params.Items(2)->SetAsInteger(30);
  const std::vector<std::string> Expected = {"2|20", "4|40"};
  struct TRun {
    bool Live;
  };
  // The order covers a switch in both directions as well as two live runs in a row.
  for (TRun Run : {TRun{false}, TRun{true}, TRun{true}, TRun{false}}) {
    SCOPED_TRACE(Run.Live ? "live" : "copied");
    Statement.Manager->SetWantLiveResult(Run.Live);
    EXPECT_EQ(Rows(Statement.Manager->Execute()), Expected);
    EXPECT_EQ(Statement.Manager->LiveResult(), Run.Live);
    // Fetched again after each run instead of through Params, since what counts is the values the
    // statement has after a possible switch.
    TKVRParamValues& Now = Statement.Manager->ParamValues();
    ASSERT_EQ(Now.Count(), 3);
    EXPECT_EQ(Now.Items(0)->AsInteger(), 1);
    EXPECT_EQ(Now.Items(1)->AsInteger(), 5);
    EXPECT_EQ(Now.Items(2)->AsInteger(), 30);
  }
}

TEST_F(StatementManagerTest, AResetStatementRunsAgainWithTheValuesSetSince) {
  TPrepared Statement = Prepare(u"SELECT A FROM T WHERE A > ? AND A < ?");
  // A pointer and not a reference, because it is set anew after the reset.
  TKVRParamValues* Params = &Statement.Manager->ParamValues();
  Params->Items(0)->SetAsInteger(0);
  Params->Items(1)->SetAsInteger(3);
  EXPECT_EQ(Rows(Statement.Manager->Execute()), (std::vector<std::string>{"1", "2"}));
  // What the database does to its prepared statements when its catalog may change.
  Database->ResetManagers();
  // The statement's parameter values are new objects after the reset, so the old pointer must not
  // be used any more. Their contents are carried over: the first is still 0.
  Params = &Statement.Manager->ParamValues();
  ASSERT_EQ(Params->Count(), 2);
  EXPECT_EQ(Params->Items(0)->AsInteger(), 0);
  // Raising only the upper bound from 3 to 6 widens the result from 1 and 2 to all five rows,
  // which shows old and new values working together.
  Params->Items(1)->SetAsInteger(6);
  EXPECT_EQ(Rows(Statement.Manager->Execute()), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

// A client may keep a result while the database resets its statements: the cursor stays its own,
// and the statement runs again beside it.
TEST_F(StatementManagerTest, AResultTheClientKeepsOutlivesAReset) {
  for (const bool Live : {true, false}) {
    SCOPED_TRACE(Live ? "live" : "copied");
    TPrepared Statement = Prepare(u"SELECT A, B FROM T WHERE A < 4");
    Statement.Manager->SetWantLiveResult(Live);
    // Owned by the test and not read yet, so its rows must still be readable after the reset
    // below.
    std::unique_ptr<TKVRCursor> Kept(Statement.Manager->Execute());
    ASSERT_NE(Kept, nullptr);
    Database->ResetManagers();
    // Runs while Kept is still held, so this execution needs a cursor of its own. Kept is then
    // read and freed, and the last reset and run check that its late release left the statement
    // usable.
    EXPECT_EQ(Rows(Statement.Manager->Execute()), (std::vector<std::string>{"1|10", "2|20", "3|30"}));
    EXPECT_EQ(Rows(Kept.release()), (std::vector<std::string>{"1|10", "2|20", "3|30"}));
    Database->ResetManagers();
    EXPECT_EQ(Rows(Statement.Manager->Execute()), (std::vector<std::string>{"1|10", "2|20", "3|30"}));
  }
}

// ---- Executions again ----

// A query executed again takes back the live cursor its caller freed instead of building another:
// each execution answers the rows of its own values, also after rows came, an index was added or a
// cursor of an earlier execution is still held beside it; a reset statement builds a new one.
TEST_F(StatementManagerTest, AQueryExecutedAgainAnswersItsNewValuesThroughTheCursorFreedLast) {
  Run(u"CREATE TABLE P (K INTEGER NOT NULL, V INTEGER, PRIMARY KEY (K))");
  InsertRows(u"P", {{1, 10}, {2, 20}, {3, 30}});
  TPrepared Statement = Prepare(u"SELECT V FROM P WHERE K = ?");
  // A reset statement has new parameter values.
  auto Key = [&]() -> TKVRValue& { return *Statement.Manager->ParamValues().Items(0); };
  // Looked up at each use for the same reason as the key: a reset may change what the statement
  // holds.
  auto Query = [&] { return Statement.Local().QueryManager(); };
  struct TStep {
    const char* Before;
    int32_t Key;
    std::vector<std::string> Rows;
    // Whether the execution is expected to do with cursors of the same prepared query, without a
    // rebuild. It is false for the first step and after the reset that "index" needs.
    bool Reused;
  };
  // Key 9 matches nothing, and the step after it must still find its row, so an empty result may
  // not spoil the waiting cursor. "insert" adds key 4 while a cursor waits, and the reused cursor
  // has to show 40.
  const TStep Steps[] = {
      {"", 2, {"20"}, false}, {"", 3, {"30"}, true},  {"", 9, {}, true},         {"insert", 4, {"40"}, true},
      {"", 1, {"10"}, true},  {"index", 2, {"20"}, false}, {"", 4, {"40"}, true}, {"hold", 3, {"30"}, true},
  };
  std::unique_ptr<TKVRCursor> Held;
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(testing::Message() << Step.Before << " key " << Step.Key);
    // Made a std::string so that the comparisons below look at the text and not at the addresses
    // of the literals.
    const std::string Before = Step.Before;
    if (Before == "insert") InsertRows(u"P", {{4, 40}});
    if (Before == "index") {
      // The prepared query holds the table: its statements go first, as a client's cache does.
      Database->ResetManagers();
      Run(u"CREATE INDEX PV ON P (V)");
    }
    if (Before == "hold") {
      Key().SetAsInteger(1);
      // This extra execution with key 1 takes the waiting cursor and holds on to it, so the step's
      // own execution with key 3 has to manage without it.
      Held.reset(Statement.Manager->Execute());
    }
    // The null test covers a statement that has just been reset; after the execution a query
    // manager is required.
    const bool Waiting = Query() != nullptr && Query()->HasSpareCursor();
    // In the "hold" step Reused is true but the waiting cursor is already in Held, so none is
    // expected here.
    EXPECT_EQ(Waiting, Step.Reused && Before != "hold");
    Key().SetAsInteger(Step.Key);
    EXPECT_EQ(Rows(Statement.Manager->Execute()), Step.Rows);
    ASSERT_NE(Query(), nullptr);
    // Rows has freed the step's cursor, so one waits again, even while Held is still out.
    EXPECT_TRUE(Query()->HasSpareCursor());
  }
  // The held cursor still shows its own execution's row.
  EXPECT_EQ(Rows(Held.release()), (std::vector<std::string>{"10"}));
  // Freeing the statement frees the waiting cursor with it (the sanitizers see a leak otherwise).
}

// A cursor taken back is in the session's and the database's cursor tables while its caller holds
// it, as a new one is, and in neither while it waits for the next execution.
TEST_F(StatementManagerTest, ACursorTakenBackIsRegisteredOnlyWhileHeld) {
  Run(u"CREATE TABLE P (K INTEGER NOT NULL, V INTEGER, PRIMARY KEY (K))");
  InsertRows(u"P", {{1, 10}, {2, 20}, {3, 30}});
  TPrepared Reused = Prepare(u"SELECT V FROM P WHERE K = ?");
  // Keeps the address of the first cursor. Later executions must return the very same object, not
  // just equal rows.
  const TKVRLocalCursor* First = nullptr;
  for (int32_t Key = 1; Key <= 3; ++Key) {
    SCOPED_TRACE(testing::Message() << "key " << Key);
    Reused.Manager->ParamValues().Items(0)->SetAsInteger(Key);
    std::unique_ptr<TKVRCursor> Cursor(Reused.Manager->Execute());
    auto* Local = dynamic_cast<TKVRLocalCursor*>(Cursor.get());
    ASSERT_NE(Local, nullptr);
    if (First == nullptr) First = Local;
    EXPECT_EQ(Local, First) << "the cursor was not taken back";
    EXPECT_EQ(Rows(Cursor.release()), (std::vector<std::string>{std::to_string(Key * 10)}));
    // Also guards the next lines: Local may be used after its release only because the query still
    // keeps the object alive.
    ASSERT_TRUE(Reused.Local().QueryManager()->HasSpareCursor());
    // Read while the cursor waits, so the two look-ups ask for the handle it has at this moment
    // and must find nothing.
    const int32_t Handle = Local->Handle();
    EXPECT_EQ(Database->Cursors().FindObject(Handle), nullptr);
    EXPECT_EQ(Database->SessionManager().Cursors().FindObject(Handle), nullptr);
    // A second execution with the same key takes the cursor back and keeps it for the registration
    // checks. It is freed at the end of the round and so waits for the next key.
    Cursor.reset(Reused.Manager->Execute());
    ASSERT_EQ(Cursor.get(), Local);
    // The handle is asked for again instead of using the one read above, so the check also holds
    // if it changed when the cursor was taken back.
    EXPECT_EQ(Database->Cursors().FindObject(Local->Handle()), Local);
    EXPECT_EQ(Database->SessionManager().Cursors().FindObject(Local->Handle()), Local);
  }
}

// A cursor taken back stands where a new cursor of the same execution stands until its caller moves
// it, wherever its earlier caller left it: on a row above the new rows, past the last or on none.
TEST_F(StatementManagerTest, ACursorTakenBackStandsWhereANewOneStands) {
  Run(u"CREATE TABLE P (K INTEGER NOT NULL, V INTEGER, PRIMARY KEY (K))");
  InsertRows(u"P", {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}});
  // Position, ends and current value of a cursor as the execution hands it over.
  auto State = [](TKVRCursor& Cursor) {
    std::string Text = std::to_string(Cursor.RowNumber()) + (Cursor.BoF() ? " bof" : "") + (Cursor.EoF() ? " eof" : "");
    // Without a current row there is no value to read, so the text then ends after the position
    // and the end marks.
    if (Cursor.RowNumber() > 0) {
      std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
      Cursor.GetCurrentRow(*Row, false);
      TKVRCursorColumn& Column = *Cursor.CursorColumns().GetCursorColumn(Cursor.CursorColumns().Count() - 1);
      Text += " " + Utf8(Row->Values().Items(Column.SourceColumn()->Position())->AsString());
    }
    return Text;
  };
  // The first query yields at most one row, the second a range: with key 4 they give one and two
  // rows.
  for (const char16_t* SQL : {u"SELECT V FROM P WHERE K = ?", u"SELECT V FROM P WHERE K >= ?"}) {
    SCOPED_TRACE(Utf8(SQL));
    TPrepared Reused = Prepare(SQL);
    struct TStep {
      int32_t Key;
      const char* LeftOn;  // where the caller leaves the cursor before freeing it
    };
    // Each LeftOn matters to the step after it. The cursor of key 5 is left on its first row
    // before key 1 asks for rows below it, and key 9 moves to the last row of an empty result.
    const TStep Steps[] = {{5, "first"}, {1, "last"}, {4, "eof"}, {2, "first"}, {9, "last"}, {3, "none"}, {1, "first"}};
    for (const TStep& Step : Steps) {
      SCOPED_TRACE(testing::Message() << "key " << Step.Key << ", earlier cursor left on " << Step.LeftOn);
      // Prepared anew in each step, so it has no earlier cursor to take back and its result serves
      // as the yardstick.
      TPrepared Fresh = Prepare(SQL);
      Fresh.Manager->ParamValues().Items(0)->SetAsInteger(Step.Key);
      std::unique_ptr<TKVRCursor> New(Fresh.Manager->Execute());
      Reused.Manager->ParamValues().Items(0)->SetAsInteger(Step.Key);
      std::unique_ptr<TKVRCursor> Back(Reused.Manager->Execute());
      ASSERT_NE(New, nullptr);
      ASSERT_NE(Back, nullptr);
      // Compared before either cursor is moved; State reads the current row but does not navigate.
      EXPECT_EQ(State(*Back), State(*New));
      const std::string LeftOn = Step.LeftOn;
      if (LeftOn == "first") Back->First();
      if (LeftOn == "last") Back->Last();
      if (LeftOn == "eof")
        for (Back->First(); !Back->EoF();) Back->Next();
      // Frees the cursor without a single move by the caller. The reset further down then does
      // nothing, as the pointer is already empty.
      if (LeftOn == "none") Back.reset();
      New.reset();
      Back.reset();
      EXPECT_TRUE(Reused.Local().QueryManager()->HasSpareCursor());
    }
  }
}

// A cursor its caller changed (its own filter, row-filter event, range or order) is freed, not taken
// back: the next execution's cursor shows the query's rows in the query's order as a new one does.
TEST_F(StatementManagerTest, ACursorItsCallerChangedIsNotTakenBack) {
  Run(u"CREATE TABLE P (K INTEGER NOT NULL, V INTEGER, PRIMARY KEY (K))");
  Run(u"CREATE INDEX PV ON P (V)");
  InsertRows(u"P", {{1, 10}, {2, 20}, {3, 30}});
  struct TCase {
    const char* Name;
    std::function<void(TKVRLocalCursor&)> Change;
  };
  // Each change would show if the cursor came back: the filter would leave 20 and 30, the event no
  // row, the range from 2 to 2 a single row. The order case picks whichever of indexes 0 and 1 is
  // not active, so it is a real change whatever the query chose.
  const TCase Cases[] = {
      {"user filter",
       [](TKVRLocalCursor& C) { C.ActivateFilter(C.CreateFilter(u"V > 15", TKVRFilterOptions())); }},
      {"row-filter event", [](TKVRLocalCursor& C) { C.SetOnFilterRow([](bool& Accept) { Accept = false; }); }},
      {"order", [](TKVRLocalCursor& C) { C.SetActiveIndex(C.ActiveIndex() == 1 ? 0 : 1); }},
      {"range",
       [](TKVRLocalCursor& C) {
         // The key values below are built from the definition of index 0, so that index has to be
         // active before the range is set.
         C.SetActiveIndex(0);
         auto Key = [&C](int32_t K) {
           auto Values = std::make_unique<TKVRContainedIndexKeyValues>(
               C.CharacterSet(), C.TableManager().GetIndexManager()->IndexTable().IndexKeyDef(0));
           Values->Items(0)->SetAsInteger(K);
           return Values;
         };
         // Start and end are the same key, which narrows the cursor to the row with K = 2.
         auto Start = Key(2), End = Key(2);
         C.SetRange(*Start, *End);
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TPrepared Statement = Prepare(u"SELECT K, V FROM P WHERE K > ?");
    Statement.Manager->ParamValues().Items(0)->SetAsInteger(0);
    EXPECT_EQ(Rows(Statement.Manager->Execute()), (std::vector<std::string>{"1|10", "2|20", "3|30"}));
    // Makes sure that an untouched cursor is kept by this query, since otherwise the check after
    // the change would prove nothing.
    ASSERT_TRUE(Statement.Local().QueryManager()->HasSpareCursor());
    std::unique_ptr<TKVRCursor> Changed(Statement.Manager->Execute());
    auto& Local = dynamic_cast<TKVRLocalCursor&>(*Changed);
    // Noted before the change, as the index that a cursor of this query starts with.
    const int32_t Index = Local.ActiveIndex();
    Case.Change(Local);
    Changed.reset();
    // The execution took the waiting cursor out and the changed one was not accepted in its place,
    // so none is left.
    EXPECT_FALSE(Statement.Local().QueryManager()->HasSpareCursor());
    std::unique_ptr<TKVRCursor> Next(Statement.Manager->Execute());
    // Rows sorts its lines and would hide a wrong order, so the index is compared on its own.
    EXPECT_EQ(Next->ActiveIndex(), Index);
    EXPECT_EQ(Rows(Next.release()), (std::vector<std::string>{"1|10", "2|20", "3|30"}));
  }
}

// A query over a view answers each execution's own rows through a view cursor, which is never kept
// for the next execution; the same query over the table keeps its cursor.
TEST_F(StatementManagerTest, AQueryOverAViewKeepsNoCursorBetweenExecutions) {
  Run(u"CREATE TABLE P (K INTEGER NOT NULL, V INTEGER, PRIMARY KEY (K))");
  InsertRows(u"P", {{1, 10}, {2, 20}, {3, 30}});
  Run(u"CREATE VIEW PW AS SELECT * FROM P WHERE V > 15");
  struct TCase {
    const char16_t* SQL;
    // Says both whether a cursor waits after each execution and which of the two expected row
    // lists applies.
    bool Kept;
  };
  const TCase Cases[] = {{u"SELECT V FROM PW WHERE K = ?", false}, {u"SELECT V FROM P WHERE K = ?", true}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.SQL));
    TPrepared Statement = Prepare(Case.SQL);
    // The view hides the row with V = 10, so key 1 gives nothing through the view and 10 through
    // the table. Key 2 comes twice, before and after that empty result.
    const struct {
      int32_t Key;
      std::vector<std::string> Rows;
      std::vector<std::string> TableRows;
    } Steps[] = {{2, {"20"}, {"20"}}, {1, {}, {"10"}}, {3, {"30"}, {"30"}}, {2, {"20"}, {"20"}}};
    for (const auto& Step : Steps) {
      SCOPED_TRACE(testing::Message() << "key " << Step.Key);
      Statement.Manager->ParamValues().Items(0)->SetAsInteger(Step.Key);
      EXPECT_EQ(Rows(Statement.Manager->Execute()), Case.Kept ? Step.TableRows : Step.Rows);
      ASSERT_NE(Statement.Local().QueryManager(), nullptr);
      EXPECT_EQ(Statement.Local().QueryManager()->HasSpareCursor(), Case.Kept);
    }
  }
}

TEST_F(StatementManagerTest, CreateTableAsTakesTheParametersOfItsQuery) {
  struct TCase {
    const char16_t* SQL;
    std::vector<std::string> Rows;
  };
  // U holds 2 and 4, so K > 3 copies only 4. With NO DATA the parameter is still there and is set,
  // but the new table stays empty.
  const TCase Cases[] = {
      {u"CREATE TABLE N1 AS SELECT K FROM U WHERE K > ? WITH DATA", {"4"}},
      {u"CREATE TABLE N2 AS SELECT K FROM U WHERE K > ? WITH NO DATA", {}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.SQL));
    TPrepared Statement = Prepare(Case.SQL);
    ASSERT_EQ(Statement.Manager->ParamValues().Count(), 1);
    Statement.Manager->ParamValues().Items(0)->SetAsInteger(3);
    // The statement returns no cursor; its effect is visible only by querying the new table.
    EXPECT_EQ(Statement.Manager->Execute(), nullptr);
    // The table name follows from the expected rows: an empty list belongs to N2, the other one to
    // N1.
    EXPECT_EQ(Select(std::u16string(u"SELECT K FROM ") + (Case.Rows.empty() ? u"N2" : u"N1")), Case.Rows);
  }
}

// ---- Statements without an executor ----

TEST_F(StatementManagerTest, ADefinitionStatementHasNoCountsPlanOrStatusMessagesOfItsOwn) {
  TPrepared Statement = Prepare(u"CREATE TABLE X (A INTEGER)");
  // Asks for a plan so that the empty plan below is an answer to the wish and not to its absence.
  Statement.Manager->SetWantExecutionPlan(true);
  EXPECT_EQ(Statement.Manager->Execute(), nullptr);
  EXPECT_EQ(Statement.Manager->AffectedRowCount(), 0);
  EXPECT_EQ(Statement.Manager->ExecutionPlan(), u"");
  EXPECT_FALSE(Statement.Manager->LiveResult());
  EXPECT_FALSE(Statement.Manager->StmtResult());
  // With no executor to ask, the statement answers with the session's own progress time.
  EXPECT_EQ(Statement.Manager->ElapsedTime(), Session->TotalProgressTime());
  EXPECT_FALSE(AnyStatus(u"Executing the statement"));
  EXPECT_FALSE(AnyStatus(u"The statement was executed"));
  EXPECT_FALSE(AnyStatus(u"The execution of the statement"));
  // The statement did take effect, so the missing counts and messages do not come from a statement
  // that was skipped.
  EXPECT_NE(Database->Catalog().FindTable(Database->Catalog().DefaultSchema(), u"X", nullptr, false, true), nullptr);
}

// ---- Data statements ----

TEST_F(StatementManagerTest, ADataStatementReportsItsStartAndHowItEnded) {
  struct TCase {
    const char* Name;
    bool Completes;
    int32_t RaiseCode;
    std::vector<std::u16string> Messages;
  };
  // 1500 ms appear as "1.5 seconds". An executor that returns false and one that throws end with
  // the same message; they differ in the exception and in the event log.
  const TCase Cases[] = {
      {"completed", true, 0,
       {u"Executing the statement...", u"The statement was executed successfully, 3 rows were affected in 1.5 seconds"}},
      {"aborted", false, 0,
       {u"Executing the statement...",
        u"The execution of the statement did not complete, 3 rows were affected in 1.5 seconds"}},
      {"failed", true, 401,
       {u"Executing the statement...",
        u"The execution of the statement did not complete, 3 rows were affected in 1.5 seconds"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A fresh script for each case, because Executions counts up and Kind would keep its value
    // from the case before.
    Script = TDataScript{};
    Script.Rows = 3;
    Script.Elapsed = 1500;
    Script.Completes = Case.Completes;
    Script.RaiseCode = Case.RaiseCode;
    TPrepared Statement = Prepare(u"DELETE FROM T WHERE A = ?");
    EXPECT_EQ(Script.Kind, skDelete);
    // Cleared after preparing, so that the exact comparison below covers the execution alone.
    Status.clear();
    // The event log may already hold entries, so the cases compare against this number and not
    // against zero.
    const size_t EventsBefore = ReadEvents(*Session).size();
    if (Case.RaiseCode != 0) {
      EXPECT_EQ(Raised([&] { Statement.Manager->Execute(); }).second, Case.RaiseCode);
      std::vector<std::unique_ptr<TKVRLogEvent>> Events = ReadEvents(*Session);
      // Asserted because back() must not be called on an empty list.
      ASSERT_EQ(Events.size(), EventsBefore + 1);
      EXPECT_EQ(Events.back()->FunctionCode(), KVRFunctionExecuteStatement);
      EXPECT_EQ(Events.back()->ErrorCode(), Case.RaiseCode);
    } else {
      EXPECT_EQ(Statement.Manager->Execute(), nullptr);
      // An aborted execution is no error: it changes the status message but adds no event.
      EXPECT_EQ(ReadEvents(*Session).size(), EventsBefore);
    }
    EXPECT_EQ(Status, Case.Messages);
    // Holds for the failed case too, so the figures of the executor stay readable after its
    // exception.
    EXPECT_EQ(Statement.Manager->AffectedRowCount(), 3);
    EXPECT_EQ(Statement.Manager->ElapsedTime(), 1500u);
    EXPECT_FALSE(Statement.Manager->StmtResult());
    EXPECT_EQ(Script.Executions, 1);
  }
}

TEST_F(StatementManagerTest, ALockFailureIsNotWrittenToTheEventLog) {
  // Unlike the 401 of the test before, this code leaves the event log as it was, while the
  // exception still reaches the caller.
  Script.RaiseCode = 1005;
  TPrepared Statement = Prepare(u"UPDATE T SET A = 1");
  const size_t EventsBefore = ReadEvents(*Session).size();
  EXPECT_EQ(Raised([&] { Statement.Manager->Execute(); }).second, 1005);
  EXPECT_EQ(ReadEvents(*Session).size(), EventsBefore);
}

TEST_F(StatementManagerTest, ThePlanIsAskedForAndHandedOn) {
  TPrepared Statement = Prepare(u"INSERT INTO T (A) VALUES (?)");
  Statement.Manager->Execute();
  EXPECT_FALSE(Script.SawPlanWish);
  EXPECT_EQ(Statement.Manager->ExecutionPlan(), u"");
  Statement.Manager->SetWantExecutionPlan(true);
  Statement.Manager->Execute();
  EXPECT_TRUE(Script.SawPlanWish);
  EXPECT_EQ(Statement.Manager->ExecutionPlan(), u"stand-in plan");
}

TEST_F(StatementManagerTest, TheEnginesOwnExecutorsChangeRowsThroughTheStatement) {
  // Every session has the engine's own maker from the start.
  {
    TClockSession Fresh(Engine);
    EXPECT_NE(dynamic_cast<TKVRLocalExecutorMaker*>(Fresh.ManagerMaker()), nullptr);
  }
  // Has to come before Prepare, since the executor of a data statement is created while it is
  // being prepared.
  Session->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
  struct TCase {
    const char16_t* SQL;
    std::vector<int32_t> Params;
    int32_t Affected;
    std::vector<std::string> Rows;
  };
  // The cases build on each other and must run in this order. U starts with 2 and 4, the insert
  // adds 6 and 8, the update raises those above 5 to 7 and 9, and the delete removes 2 and 4.
  const TCase Cases[] = {
      {u"INSERT INTO U (K) VALUES (?), (?)", {6, 8}, 2, {"2", "4", "6", "8"}},
      {u"UPDATE U SET K = K + ? WHERE K > ?", {1, 5}, 2, {"2", "4", "7", "9"}},
      {u"DELETE FROM U WHERE K < ?", {5}, 2, {"7", "9"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.SQL));
    TPrepared Statement = Prepare(Case.SQL);
    TKVRParamValues& Params = Statement.Manager->ParamValues();
    ASSERT_EQ(Params.Count(), static_cast<int32_t>(Case.Params.size()));
    for (size_t I = 0; I < Case.Params.size(); ++I) Params.Items(static_cast<int32_t>(I))->SetAsInteger(Case.Params[I]);
    Status.clear();
    EXPECT_EQ(Statement.Manager->Execute(), nullptr);
    EXPECT_EQ(Statement.Manager->AffectedRowCount(), Case.Affected);
    // Asserted because Status[1] is read next: the first message is the start, the second the
    // outcome.
    ASSERT_EQ(Status.size(), 2u);
    // The text is compared only up to the number of rows, which leaves the elapsed time open.
    EXPECT_NE(Status[1].find(u"The statement was executed successfully, " + IntegerToStr(Case.Affected) + u" rows"),
              std::u16string::npos)
        << Utf8(Status[1]);
    EXPECT_EQ(Select(u"SELECT K FROM U"), Case.Rows);
  }
}

// ---- The statement log ----

TEST_F(StatementManagerTest, TheStatementLogTakesTheMinimumTimeAndNeverAFailure) {
  Engine.Settings().SetStatementLogging(true);
  // Set on the engine, whose log takes the statements of its sessions. The limit is in
  // milliseconds and belongs to the logged range: 999 stays out, 1000 goes in.
  Engine.Settings().SetMinStatementExecutionTime(1000);
  struct TCase {
    const char* Name;
    uint32_t Elapsed;
    int32_t RaiseCode;
    bool Logged;
  };
  const TCase Cases[] = {
      {"just below the minimum", 999, 0, false},
      {"equal to the minimum", 1000, 0, true},
      {"above the minimum", 4000, 0, true},
      {"a failure however slow", 5000, 401, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Emptied for each case, so the expected count is simply one or none.
    Engine.LoggedStatements().Clear(0);
    Script = TDataScript{};
    Script.Rows = 7;
    Script.Elapsed = Case.Elapsed;
    Script.RaiseCode = Case.RaiseCode;
    TPrepared Statement = Prepare(u"UPDATE T SET B = 1 WHERE A = 2");
    // Wraps all cases alike so that the 401 of the last one does not end the test; its result is
    // not looked at, as only the log matters here.
    Raised([&] { Statement.Manager->Execute(); });
    TKVRLoggedStatements& Log = Engine.LoggedStatements();
    Log.BeginRead();
    ASSERT_EQ(Log.Count(), Case.Logged ? 1 : 0);
    if (Case.Logged) {
      const TKVRLoggedStatement& Entry = Log.Statements(0);
      EXPECT_EQ(Entry.SQL(), u"UPDATE T SET B = 1 WHERE A = 2");
      // The logged time is the one the executor reported. The session's clock stands still in this
      // test.
      EXPECT_EQ(Entry.ExecutionTime(), Case.Elapsed);
      EXPECT_EQ(Entry.RowsAffected(), 7);
      EXPECT_EQ(Entry.DatabaseName(), u"D");
      EXPECT_EQ(Entry.UserName(), u"Administrator");
      EXPECT_EQ(Entry.SessionName(), u"S");
    }
    Log.EndRead();
  }
}

TEST_F(StatementManagerTest, PasswordsInAStatementAreMaskedInTheStatementLog) {
  Engine.Settings().SetStatementLogging(true);
  Engine.Settings().SetMinStatementExecutionTime(1000);
  // Every timed bracket of the session lasts at least a second.
  Session->Step = 1000;
  // A definition statement answers with the session's progress time, not with a figure from
  // Script, so a bracket on the stepped clock supplies the time needed to reach the limit.
  Session->StartProgress();
  Session->EndProgress();
  Run(u"CREATE USER \"Bob\" PASSWORD 'hunter22' DESCRIPTION 'clerk'");
  TKVRLoggedStatements& Log = Engine.LoggedStatements();
  Log.BeginRead();
  ASSERT_EQ(Log.Count(), 1);
  // Only the literal after PASSWORD is replaced. Its quotes stay, and so does the literal of the
  // description.
  EXPECT_EQ(Log.Statements(0).SQL(), u"CREATE USER \"Bob\" PASSWORD '<Password>' DESCRIPTION 'clerk'");
  Log.EndRead();
}

TEST_F(StatementManagerTest, PasswordsInAStatementAreMaskedInTheEventLog) {
  // An unquoted password is refused by the compiler, whose message names it.
  const auto [Message, Code] = Raised([&] { Prepare(u"CREATE USER \"Bob\" PASSWORD sekrit99 DESCRIPTION 'x'"); });
  // The statement must really be refused, or there would be no compile error to look for in the
  // event log.
  ASSERT_NE(Code, 0);
  // Set once a placeholder is seen. Without it the test would also pass if the failure had not
  // been logged at all.
  bool Masked = false;
  for (const std::unique_ptr<TKVRLogEvent>& Event : ReadEvents(*Session)) {
    EXPECT_EQ(Event->Description().find(u"sekrit99"), std::u16string::npos) << Utf8(Event->Description());
    if (Event->Description().find(u"<Password>") != std::u16string::npos) Masked = true;
  }
  EXPECT_TRUE(Masked) << Utf8(Message);
}

// ---- Masking ----

TEST(StatementPasswordsTest, SecretsAfterPasswordOrEncryptedWithAreMasked) {
  struct TCase {
    const char16_t* SQL;
    const char16_t* Masked;
  };
  // A doubled quote belongs to its literal, so 'it''s' is one secret. An unquoted word gets
  // quotes, and in an expression each literal is masked on its own. Letter case does not matter,
  // and line breaks stay as they were. Left alone are a parameter marker, the word inside a
  // literal, a column of that name followed by FROM or =, and a PASSWORD at the very end.
  const TCase Cases[] = {
      {u"CREATE USER u PASSWORD 'secret'", u"CREATE USER u PASSWORD '<Password>'"},
      {u"alter user \"Bob\" password 'it''s' DESCRIPTION 'd'", u"alter user \"Bob\" password '<Password>' DESCRIPTION 'd'"},
      {u"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'p1' STORE r ENCRYPTED WITH PASSWORD 'k1'",
       u"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD '<Password>' STORE r ENCRYPTED WITH PASSWORD "
       u"'<Password>'"},
      {u"ALTER STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'p' STORE r ENCRYPTION PASSWORD 'k'",
       u"ALTER STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD '<Password>' STORE r ENCRYPTION PASSWORD "
       u"'<Password>'"},
      {u"X ENCRYPTED WITH 'k'", u"X ENCRYPTED WITH '<Password>'"},
      {u"CREATE USER u PASSWORD sekrit", u"CREATE USER u PASSWORD '<Password>'"},
      {u"CREATE USER u PASSWORD ('a' + 'b')", u"CREATE USER u PASSWORD ('<Password>' + '<Password>')"},
      {u"CREATE USER u\r\nPASSWORD\r\n  'x'\r\n", u"CREATE USER u\r\nPASSWORD\r\n  '<Password>'\r\n"},
      {u"CREATE USER u PASSWORD ?", u"CREATE USER u PASSWORD ?"},
      {u"SELECT 'PASSWORD', 'x' FROM T", u"SELECT 'PASSWORD', 'x' FROM T"},
      {u"SELECT Password FROM T WHERE Password = 'x'", u"SELECT Password FROM T WHERE Password = 'x'"},
      {u"CREATE USER u PASSWORD", u"CREATE USER u PASSWORD"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.SQL));
    EXPECT_EQ(MaskStatementPasswords(Case.SQL), Case.Masked);
  }
}

TEST(StatementPasswordsTest, MessagesLoseTheSecretsOfTheirStatement) {
  struct TCase {
    const char16_t* Message;
    const char16_t* Masked;
  };
  // The doubled quote gives the secret two spellings: 'it''s secret' as written in the statement
  // and it's secret as its value. A message may quote either one.
  const std::u16string SQL = u"CREATE USER u PASSWORD 'it''s secret' DESCRIPTION 'x'";
  // The written form keeps its quotes around the placeholder, the bare value is replaced as it is.
  // "it's secretary" stays untouched because the secret there is only the beginning of a longer
  // word.
  const TCase Cases[] = {
      {u"Error near 'it''s secret' here", u"Error near '<Password>' here"},
      {u"found it's secret.", u"found <Password>."},
      {u"it's secretary", u"it's secretary"},
      {u"nothing to hide", u"nothing to hide"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.Message));
    EXPECT_EQ(MaskPasswordsIn(Case.Message, SQL), Case.Masked);
  }
}

// ---- Compilation ----

TEST_F(StatementManagerTest, AFailedCompileLeavesTheCatalogAndItsObjectsUnlocked) {
  // Three ways to fail: an unknown column of an existing table, a condition that breaks off, and a
  // table that does not exist. All of them raise 700.
  const std::u16string Failing[] = {u"SELECT NoSuchColumn FROM T", u"SELECT A FROM T WHERE", u"DELETE FROM Missing"};
  for (const std::u16string& SQL : Failing) {
    SCOPED_TRACE(Utf8(SQL));
    EXPECT_EQ(Raised([&] { Prepare(SQL); }).second, 700);
  }
  // Another session changes the catalog and drops the table the failed statements named.
  TClockSession Other(Engine);
  Open(Other, u"S2");
  TKVRLocalDatabaseManager* OtherDatabase = Other.GetDatabaseManager(FindDatabase(Other, u"D"));
  OtherDatabase->Open(ltShared);
  OtherDatabase->ExecuteStatement(u"CREATE TABLE Z (A INTEGER)");
  // T is the table that the first two failed statements had found, so a lock left on it would show
  // here.
  OtherDatabase->ExecuteStatement(u"DROP TABLE T");
  // The first session has to notice the change made by the other one: T compiled before the drop
  // and is unknown now.
  EXPECT_EQ(Raised([&] { Prepare(u"SELECT A FROM T"); }).second, 700);
}

// ---- Sub-queries ----

TEST_F(StatementManagerTest, ScalarSubQueriesGiveOneValueOrNullAndRefuseTwoRows) {
  struct TCase {
    const char16_t* SQL;
    std::vector<std::string> Rows;
  };
  // The correlated query finds K only for A = 2 and 4 and gives NULL for the rest. K > 100 finds
  // nothing, so IS NULL holds for all five rows. UNION lists the shared 2 and 4 once, and EXCEPT
  // takes them away.
  const TCase Cases[] = {
      {u"SELECT A, (SELECT K FROM U WHERE K > 3) FROM T WHERE A < 3", {"1|4", "2|4"}},
      {u"SELECT A, (SELECT K FROM U WHERE K = T.A) FROM T", {"1|NULL", "2|2", "3|NULL", "4|4", "5|NULL"}},
      {u"SELECT A FROM T WHERE A = (SELECT K FROM U WHERE K > 3)", {"4"}},
      {u"SELECT A FROM T WHERE A IN (SELECT K FROM U)", {"2", "4"}},
      {u"SELECT A FROM T WHERE A NOT IN (SELECT K FROM U)", {"1", "3", "5"}},
      {u"SELECT A FROM T WHERE EXISTS (SELECT K FROM U WHERE K = T.A)", {"2", "4"}},
      {u"SELECT A FROM T WHERE NOT EXISTS (SELECT K FROM U WHERE K = T.A)", {"1", "3", "5"}},
      {u"SELECT A FROM T WHERE (SELECT K FROM U WHERE K > 100) IS NULL", {"1", "2", "3", "4", "5"}},
      {u"SELECT A FROM T UNION SELECT K FROM U", {"1", "2", "3", "4", "5"}},
      {u"SELECT A FROM T EXCEPT SELECT K FROM U", {"1", "3", "5"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.SQL));
    EXPECT_EQ(Select(Case.SQL), Case.Rows);
  }
  // The sub-query without a condition returns both rows of U, 2 and 4, where the comparison needs
  // a single value.
  const auto [Message, Code] = Raised([&] { Select(u"SELECT A FROM T WHERE A = (SELECT K FROM U)"); });
  EXPECT_EQ(Code, 1011);
  // The message shows the sub-query as the engine writes it out, with ALL, quoted names and an
  // alias, and not as it was typed.
  EXPECT_EQ(Message, u"Kestrel Error #1011 An error occurred with the query (SELECT ALL \"K\" AS \"K\" FROM \"U\") "
                     u"(A scalar query can only return a single value)");
  // In the select list of a copied result (a live one computes such a column as NULL).
  EXPECT_EQ(Raised([&] { Select(u"SELECT A, (SELECT K FROM U) FROM T", false); }).second, 1011);
}

}  // namespace
}  // namespace kvr
