// Preparing statements, procedures and scripts of a local database and opening its tables and routines:
// the caches of prepared managers as a database uses them, the open check, logging, what a failed
// prepare or open leaves behind, and an exclusive open against another process.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db_fixtures.h"
#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrview.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrmanagermaker.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/values/kvrparam.h"
#include "tests/base/kvr_test_process.h"
#include "tests/catalog/table_fixture.h"
#include "tests/values/cursor_fixtures.h"

namespace kvr {
namespace {

// Managers the maker made and that are still alive, and what it compiled and ran.
struct TCounts {
  // Raised by the TCounted constructor and lowered by its destructor, so zero means that every
  // manager made so far has been freed again.
  int32_t Live = 0;
  // Counts each manager the maker constructs, including one whose text is then rejected; an answer
  // from a cache leaves it unchanged, which is how the tests tell a hit from a new compile.
  int32_t Compiled = 0;
  // Goes up before Execute decides whether to fail, so failing runs are included.
  int32_t Executed = 0;
};

// Supplies the overrides that the statement, procedure and script managers have in common, so one
// template serves all three bases. It holds a reference to the counters, which therefore have to
// outlive every manager.
template <class TBase>
class TCounted : public TBase {
 public:
  // The text is kept so that a test can check which text a manager handed out by a cache was
  // really made for.
  TCounted(TCounts& Counts, std::u16string Text) : FCounts(Counts), FText(std::move(Text)) { ++FCounts.Live; }
  ~TCounted() override { --FCounts.Live; }
  const std::u16string& Text() const { return FText; }
  TKVRCursor* Execute() override {
    ++FCounts.Executed;
    // A text starting with "FAILING" compiles normally and raises only here, which separates a
    // failed run from a failed prepare. Other texts run without producing a cursor.
    if (FText.starts_with(u"FAILING")) throw EKVRException(900, u"failed");
    return nullptr;
  }

 protected:
  std::unique_ptr<TKVRParamValues> CreateParamValues() override { return std::make_unique<TKVRParamValues>(1); }
  uint32_t GetElapsedTime() override { return 0; }
  TCounts& FCounts;
  std::u16string FText;
};

// Fills in what the statement base needs beyond TCounted, with fixed answers: the tests look at
// lifetime and caching, not at results.
class TCountedStatement : public TCounted<TKVRStatementManager> {
 public:
  using TCounted::TCounted;

 protected:
  bool GetLiveResult() override { return false; }
  std::u16string GetExecutionPlan() override { return {}; }
  int32_t GetAffectedRowCount() override { return 0; }
  bool GetStmtResult() override { return false; }
};

// The debugging calls do nothing and report nothing; they exist only so that the class can be
// instantiated.
class TCountedScript : public TCounted<TKVRScriptManager> {
 public:
  using TCounted::TCounted;
  bool SetBreakpoint(int32_t) override { return false; }
  bool BreakpointSet(int32_t) override { return false; }
  bool RemoveBreakpoint(int32_t) override { return false; }
  void Debug() override {}
  TKVRCursor* GetDebugCursor() override { return nullptr; }
  void Pause() override {}
  void StepOver() override {}
  void StepInto() override {}
  void Resume() override {}
  void Stop() override {}
  void GetVariableNames(TKVRStringsList&) override {}
  TKVRVariableData GetVariableData(std::u16string_view) override { return {}; }
};

// A local cursor as the open operations get one: registered in the database's cursor table, it gives
// its table manager back when freed.
class TOpenedCursor : public test::TRecordingCursor {
 public:
  // The base is built from the manager's columns first, and only then does the cursor enter the
  // database's table, so a constructor that throws earlier leaves no entry behind.
  TOpenedCursor(TKVRLocalDatabaseManager& Database, TKVRVirtualTableManager& Manager, std::u16string_view Name,
                bool ReadOnly, bool Exclusive, bool Indexed)
      : TRecordingCursor(Manager.Columns(), Name, ReadOnly, Exclusive, Indexed), FDatabase(Database), FManager(Manager) {
    FDatabase.Cursors().AddObject(this, false);
  }
  // Leaves the cursor table first and then closes the manager, which lowers its use count and
  // drops the lock. Deleting the cursor is thus all a test needs to do to undo an open.
  ~TOpenedCursor() override {
    FDatabase.Cursors().RemoveObject(this, false);
    FManager.Close(false, true, true);
  }
  TKVRVirtualTableManager& Manager() const { return FManager; }

 private:
  TKVRLocalDatabaseManager& FDatabase;
  // Not owned: the manager belongs to the database and can remain there after the cursor has gone.
  TKVRVirtualTableManager& FManager;
};

// A compiler that counts: texts starting with "BAD" fail to compile, after the manager was made.
class TCountingMaker : public TKVRLocalManagerMaker {
 public:
  explicit TCountingMaker(TCounts& Counts) : FCounts(Counts) {}
  std::unique_ptr<TKVRStatementManager> PrepareStatement(TKVRLocalDatabaseManager&, std::u16string_view Text, int32_t,
                                                         int32_t) override {
    // The first template argument is the class to construct, the second the base class the caller
    // receives; the object is later destroyed through that base's virtual destructor.
    return Made<TCountedStatement, TKVRStatementManager>(Text);
  }
  std::unique_ptr<TKVRProcedureManager> PrepareProcedure(TKVRLocalDatabaseManager&, std::u16string_view Name) override {
    return Made<TCounted<TKVRProcedureManager>, TKVRProcedureManager>(Name);
  }
  std::unique_ptr<TKVRScriptManager> PrepareScript(TKVRLocalDatabaseManager&, std::u16string_view Text) override {
    return Made<TCountedScript, TKVRScriptManager>(Text);
  }
  std::unique_ptr<TKVRCursor> CreateLocalCursor(TKVRLocalDatabaseManager& Database, TKVRVirtualTableManager& Manager,
                                                std::u16string_view CursorName, bool OpenReadOnly, bool OpenExclusive,
                                                bool Indexed) override {
    // Raises before a cursor exists, so no destructor gives the manager back. The code that opened
    // the manager has to close it itself, which the failure test checks.
    if (FailCursors) throw EKVRException(1000, u"no cursor");
    return std::make_unique<TOpenedCursor>(Database, Manager, CursorName, OpenReadOnly, OpenExclusive, Indexed);
  }
  // Switched on and off by a test while the session already owns the maker.
  bool FailCursors = false;

 private:
  template <class T, class TBase>
  std::unique_ptr<TBase> Made(std::u16string_view Text) {
    // The local unique_ptr owns the manager while the text is checked. When a "BAD" text throws,
    // unwinding destroys the manager, so Compiled has gone up by one while Live is back where it
    // was.
    auto Manager = std::make_unique<T>(FCounts, std::u16string(Text));
    ++FCounts.Compiled;
    if (Text.starts_with(u"BAD")) throw EKVRException(100, u"Expected SELECT but instead found BAD");
    return Manager;
  }
  TCounts& FCounts;
};

// Counts the entries of a handle table by walking it from handle 0 until NextObject reports no
// further one. The object pointer is only there because the call needs it.
int32_t Registered(TKVRHandleObjects& Table) {
  int32_t Count = 0;
  int32_t Handle = 0;
  TKVRHandleObject* Object = nullptr;
  while (Table.NextObject(Handle, Object)) ++Count;
  return Count;
}

class DatabasePrepareTest : public ::testing::Test {
 protected:
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TTestSession> Session;
  // Managers and the maker refer to this member. It is declared after Session and would be
  // destroyed before it, so TearDown resets the session explicitly while the counters still exist.
  TCounts Counts;

  // The counting maker is installed before any test opens a database, so each prepare and cursor
  // request of the session reaches it unless a test replaces it.
  void SetUp() override {
    Session = OpenTestSession<TTestSession>(Engine, Folder);
    Session->SetManagerMaker(std::make_unique<TCountingMaker>(Counts));
  }
  // Resetting the session first frees whatever its databases still hold; only then does the count
  // show whether a manager leaked. This check runs after every test, also those that never look at
  // Live.
  void TearDown() override {
    Session.reset();
    EXPECT_EQ(Counts.Live, 0) << "every manager is freed by the end";
  }

  // Sets both cache sizes and the system flag before the database is opened, so the open already
  // finds them. The returned reference stays usable after Close, as the tests for a closed
  // database rely on.
  TKVRLocalDatabaseManager& Opened(std::u16string_view Name, int32_t CacheSize, bool System = false) {
    Session->SetStatementCacheSize(CacheSize);
    Session->SetProcedureCacheSize(CacheSize);
    TKVRDatabaseContainer* Database = AddDatabase(*Session, Name, Name, true);
    if (System) Database->SetSystemObject(true);
    TKVRLocalDatabaseManager& M = *Session->GetDatabaseManager(Database);
    M.Open(ltShared);
    return M;
  }

  // The error events of the session's log, as "<function> <code>".
  std::vector<std::string> Errors() {
    std::vector<std::string> Result;
    for (const auto& Event : ReadEvents(*Session))
      if (Event->Category() == lcError)
        Result.push_back(std::to_string(Event->FunctionCode()) + " " + std::to_string(Event->ErrorCode()));
    return Result;
  }
};

// With room for two, preparing and releasing A, B and C leaves B and C, A being the one unused for
// longest.
TEST_F(DatabasePrepareTest, TheLeastRecentlyUsedIdleStatementIsEvictedFreedAndUnregistered) {
  TKVRLocalDatabaseManager& M = Opened(u"D", 2);
  for (const char16_t* Text : {u"SELECT 'A'", u"SELECT 'B'", u"SELECT 'C'"}) {
    TKVRStatementManager* Manager = M.PrepareStatement(Text);
    M.FreeStatementManager(Manager);
    // Releasing takes the pointer by reference and clears it, so a test that wants to compare
    // addresses later has to keep a copy.
    EXPECT_EQ(Manager, nullptr);
  }
  EXPECT_EQ(Counts.Live, 2);
  // An evicted manager must also leave the handle table, otherwise the table would point to a
  // freed object.
  EXPECT_EQ(Registered(M.StatementManagers()), 2);
  // B is answered from the cache, A compiled again.
  TKVRStatementManager* B = M.PrepareStatement(u"SELECT 'B'");
  EXPECT_EQ(static_cast<TCountedStatement*>(B)->Text(), u"SELECT 'B'");
  M.FreeStatementManager(B);
  EXPECT_EQ(Counts.Compiled, 3);
  TKVRStatementManager* A = M.PrepareStatement(u"SELECT 'A'");
  M.FreeStatementManager(A);
  EXPECT_EQ(Counts.Compiled, 4);
  // The single hit is the second B. The four misses are A, B, C and the second A, which match the
  // four compiles.
  EXPECT_EQ(M.CachedStatementHits(), 1);
  EXPECT_EQ(M.CachedStatementMisses(), 4);
  M.Close(false);
  EXPECT_EQ(Counts.Live, 0);
}

TEST_F(DatabasePrepareTest, ATextInUseIsCompiledAgainAndAReleasedOneCountsAHit) {
  TKVRLocalDatabaseManager& M = Opened(u"D", 4);
  TKVRStatementManager* First = M.PrepareStatement(u"SELECT 1");
  // The first manager is still in use and cannot serve two owners, so the same text is compiled a
  // second time.
  TKVRStatementManager* Second = M.PrepareStatement(u"SELECT 1");
  EXPECT_NE(First, Second);
  // Copied before the release, which clears First; the address then proves that the third prepare
  // got the very same object back.
  TKVRStatementManager* Released = First;
  M.FreeStatementManager(First);
  TKVRStatementManager* Third = M.PrepareStatement(u"SELECT 1");
  EXPECT_EQ(Third, Released);
  EXPECT_EQ(M.CachedStatementHits(), 1);
  EXPECT_EQ(Counts.Compiled, 2);
  // A clear that frees idle managers leaves those in use to their owners.
  M.ClearCachedStatementManagers(true);
  // No longer marked as cached, a manager is destroyed when its owner releases it instead of
  // returning to the cache. That is why Live drops to zero after the two releases below.
  EXPECT_FALSE(Third->Cached());
  M.FreeStatementManager(Third);
  M.FreeStatementManager(Second);
  EXPECT_EQ(Counts.Live, 0);
  EXPECT_EQ(Registered(M.StatementManagers()), 0);
}

// Covers two ways of having no cache: a size of 0, and a system database, which gets none even
// though the size is 4.
TEST_F(DatabasePrepareTest, WithoutACacheEveryPrepareCompilesAndEveryReleaseFrees) {
  for (bool System : {false, true}) {
    TKVRLocalDatabaseManager& M = Opened(System ? u"Sys" : u"Plain", System ? 4 : 0, System);
    for (int I = 0; I < 3; ++I) {
      TKVRStatementManager* Manager = M.PrepareStatement(u"SELECT 1");
      EXPECT_FALSE(Manager->Cached());
      M.FreeStatementManager(Manager);
      TKVRProcedureManager* Procedure = M.PrepareProcedure(u"P");
      M.FreeProcedureManager(Procedure);
    }
    // The cache object itself is absent, not merely empty, so code that uses it has to expect
    // null.
    EXPECT_EQ(M.CachedStatementManagers(), nullptr);
    EXPECT_EQ(Counts.Live, 0);
    EXPECT_EQ(M.CachedStatementHits(), 0);
    M.Close(false);
  }
  // Two databases, three rounds each, one statement and one procedure per round: 2 * 3 * 2 = 12.
  EXPECT_EQ(Counts.Compiled, 12);
}

// A cache that looked only at the key would hand out a manager compiled for a different text. The
// test shows that the text itself is compared as well.
TEST_F(DatabasePrepareTest, TextsSharingAKeyNeverShareAManager) {
  // Two statement texts with one CRC-32, and procedure names likewise.
  const std::u16string X = u"SELECT mcI1v2CLyN";
  const std::u16string Y = u"SELECT xv48JlAgwN";
  // Guards the premise: if the key function changed and these texts no longer collided, the rest
  // would pass without testing anything.
  ASSERT_EQ(CachedManagerKey(X), CachedManagerKey(Y));
  TKVRLocalDatabaseManager& M = Opened(u"D", 4);
  TKVRStatementManager* ForX = M.PrepareStatement(X);
  TKVRStatementManager* KeptX = ForX;
  M.FreeStatementManager(ForX);
  TKVRStatementManager* ForY = M.PrepareStatement(Y);
  EXPECT_NE(ForY, KeptX);
  EXPECT_EQ(static_cast<TCountedStatement*>(ForY)->Text(), Y);
  // Y meets an idle entry with its own key but with the text of X, and that has to count as a
  // miss.
  EXPECT_EQ(M.CachedStatementHits(), 0);
  M.FreeStatementManager(ForY);
  // Each text finds its own manager again.
  for (const std::u16string* Text : {&X, &Y}) {
    TKVRStatementManager* Again = M.PrepareStatement(*Text);
    EXPECT_EQ(static_cast<TCountedStatement*>(Again)->Text(), *Text);
    M.FreeStatementManager(Again);
  }
  // Both managers stayed in the cache side by side under one key, so each text is now a hit and
  // the compile count remains 2.
  EXPECT_EQ(M.CachedStatementHits(), 2);
  EXPECT_EQ(Counts.Compiled, 2);
  // X was already prepared as a statement, yet as a procedure name it is compiled anew, because
  // procedures have a cache of their own.
  TKVRProcedureManager* P = M.PrepareProcedure(X);
  M.FreeProcedureManager(P);
  TKVRProcedureManager* Q = M.PrepareProcedure(Y);
  EXPECT_EQ(static_cast<TCounted<TKVRProcedureManager>*>(Q)->Text(), Y);
  M.FreeProcedureManager(Q);
  EXPECT_EQ(M.CachedProcedureHits(), 0);
  // Two statements and two procedures, each compiled once.
  EXPECT_EQ(Counts.Compiled, 4);
}

TEST_F(DatabasePrepareTest, ProceduresAreCachedByName) {
  TKVRLocalDatabaseManager& M = Opened(u"D", 2);
  TKVRProcedureManager* P = M.PrepareProcedure(u"Totals");
  M.FreeProcedureManager(P);
  TKVRProcedureManager* Again = M.PrepareProcedure(u"Totals");
  EXPECT_EQ(M.CachedProcedureHits(), 1);
  // The first prepare is the miss and the second the hit, so the two counters together equal the
  // number of prepares.
  EXPECT_EQ(M.CachedProcedureMisses(), 1);
  M.FreeProcedureManager(Again);
  // Closing drops the cache; the managers go with the database's tables.
  M.Close(false);
  EXPECT_EQ(Counts.Live, 0);
  EXPECT_EQ(M.CachedProcedureManagers(), nullptr);
}

TEST_F(DatabasePrepareTest, AClosedDatabaseRefusesWithTheOperationAndLogsIt) {
  TKVRLocalDatabaseManager& M = Opened(u"D", 2);
  M.Close(false);
  // Each case pairs a prepare call with the full message, which names the operation and its text,
  // and with the log entry as Errors formats it.
  struct TCase {
    std::function<void()> Prepare;
    const char* Expected;
    const char* Logged;
  } Cases[] = {
      {[&] { M.PrepareStatement(u"SELECT 1"); },
       "Kestrel Error #402 The database D must be open in order to perform this operation (PREPARE STATEMENT SELECT 1)",
       "250 402"},
      {[&] { M.PrepareProcedure(u"P"); },
       "Kestrel Error #402 The database D must be open in order to perform this operation (PREPARE PROCEDURE P)",
       "260 402"},
      {[&] { M.PrepareScript(u"SCRIPT BEGIN END"); },
       "Kestrel Error #402 The database D must be open in order to perform this operation (PREPARE SCRIPT SCRIPT BEGIN "
       "END)",
       "360 402"},
  };
  for (const TCase& C : Cases) {
    try {
      C.Prepare();
      // Reached only if the call did not raise; without it a prepare that wrongly succeeded would
      // pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const EKVRException& E) {
      EXPECT_EQ(Utf8(E.Message()), C.Expected);
    }
    // Calling back() on an empty vector is undefined, so an empty log has to end the test here.
    ASSERT_FALSE(Errors().empty());
    EXPECT_EQ(Errors().back(), C.Logged);
  }
  // The open check comes before the maker is asked, so no text was compiled for a closed database.
  EXPECT_EQ(Counts.Compiled, 0);
}

TEST_F(DatabasePrepareTest, AFailedPrepareLeavesNothingBehind) {
  TKVRLocalDatabaseManager& M = Opened(u"D", 2);
  EXPECT_THROW(M.PrepareStatement(u"BAD TEXT"), EKVRException);
  EXPECT_THROW(M.PrepareScript(u"BAD SCRIPT"), EKVRException);
  // The maker did build a manager for each text before rejecting it, so the zero counts below show
  // real cleanup and not that nothing ever happened.
  EXPECT_EQ(Counts.Compiled, 2);
  EXPECT_EQ(Counts.Live, 0);
  EXPECT_EQ(Registered(M.StatementManagers()), 0);
  EXPECT_EQ(Registered(M.ScriptManagers()), 0);
  // The cache exists, as its size is 2, but the rejected text must not have entered it.
  EXPECT_EQ(M.CachedStatementManagers()->Count(), 0);
  // Compares the whole log, so each failure has to be logged exactly once and in this order.
  EXPECT_EQ(Errors(), (std::vector<std::string>{"250 100", "360 100"}));
}

TEST_F(DatabasePrepareTest, ScriptsAreNeverCached) {
  TKVRLocalDatabaseManager& M = Opened(u"D", 2);
  for (int I = 0; I < 2; ++I) {
    TKVRScriptManager* Script = M.PrepareScript(u"SCRIPT BEGIN END");
    // One entry in both rounds: the script of the first round was unregistered when it was freed.
    EXPECT_EQ(Registered(M.ScriptManagers()), 1);
    M.FreeScriptManager(Script);
  }
  // The same text is compiled twice although the cache size is 2.
  EXPECT_EQ(Counts.Compiled, 2);
  EXPECT_EQ(Counts.Live, 0);
}

TEST_F(DatabasePrepareTest, ExecuteStatementReleasesTheManagerWhateverTheOutcome) {
  TKVRLocalDatabaseManager& M = Opened(u"D", 0);
  M.ExecuteStatement(u"INSERT INTO T VALUES (1)");
  // The error of the run has to reach the caller, and the manager still has to be freed on the way
  // out.
  EXPECT_THROW(M.ExecuteStatement(u"FAILING UPDATE"), EKVRException);
  // Two, because the failing statement was counted before it threw.
  EXPECT_EQ(Counts.Executed, 2);
  EXPECT_EQ(Counts.Live, 0);
  EXPECT_EQ(Registered(M.StatementManagers()), 0);
}

TEST_F(DatabasePrepareTest, WithoutAnExecutorPreparingRaises) {
  // Takes away the maker that SetUp installed, before the database is opened.
  Session->SetManagerMaker(nullptr);
  TKVRLocalDatabaseManager& M = Opened(u"D", 2);
  try {
    M.PrepareStatement(u"SELECT 1");
    ADD_FAILURE() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), 900);
  }
}

TEST_F(DatabasePrepareTest, TheDatabaseGivesTheInterpreterItsContext) {
  TKVRLocalDatabaseManager& M = Opened(u"Sales", 0);
  std::unique_ptr<TKVRManagerContext> Context = M.CreateContext();
  // The context arrives as its general type; the evaluator needs the derived one, so the cast
  // checks what was really created.
  auto* Evaluated = dynamic_cast<TKVREvaluatorContext*>(Context.get());
  ASSERT_NE(Evaluated, nullptr);
  EXPECT_EQ(Evaluated->DatabaseManager(), &M);
  TKVRLocalExprEvaluator& E = Session->Evaluator();
  // The cast brings both sides to the same base class, so that the addresses compared are those of
  // the same subobject.
  EXPECT_EQ(&M.Evaluator(), static_cast<TKVRManagerEvaluator*>(&E));
  // The evaluator finds the current database through this context, so the frame has to stay in
  // scope for as long as tokens are evaluated.
  TKVRContextFrame Frame(E, *Context);
  auto Name = std::make_unique<TKVRExprToken>();
  Name->SetTokenType(ttFUNCREF);
  Name->SetTokenOperator(toCURDATABASE);
  Name->SetDataType(dtCharacter);
  Name->SetSubType(subVarLength);
  Name->SetLength(40);
  E.EvaluateToken(*Name);
  EXPECT_EQ(Name->Value()->AsString(), u"Sales");
  EXPECT_EQ(M.EvaluatorCatalog(), &M.Catalog());
}

// ---- Opening tables and routines ----

// A table K INTEGER PRIMARY KEY of the default schema, stored in the catalog file so that other
// sessions see it.
TKVRBaseTable* AddKeyedTable(TKVRLocalDatabaseManager& M, const std::u16string& Name) {
  // The whole construction sits between BeginUpdate and EndUpdate, so the table is complete when
  // the update ends. The unique_ptr keeps owning the table until the schema has taken it.
  M.CatalogManager().BeginUpdate();
  auto& Schema = *dynamic_cast<TKVRCatalogSchema*>(M.Catalog().DefaultSchema());
  std::unique_ptr<TKVRConfigObject> Made(Schema.SchemaTables().GetNewObject(nullptr));
  auto* Table = static_cast<TKVRBaseTable*>(Made.get());
  Table->SetName(Name);
  // The lock slot comes from the catalog, which hands them out, so that tables do not share one.
  Table->SetLockSlot(M.Catalog().GetNewVirtualTableLockSlot());
  Table->CreateSystemColumns();
  Table->GrantDefaultPrivileges();
  std::unique_ptr<TKVRConfigObject> Column(Table->Columns().GetNewObject());
  auto* Key = static_cast<TKVRCatalogColumn*>(Column.get());
  Key->SetName(u"K");
  Key->SetDataType(dtInteger);
  // Ownership moves to the table's column list, while Key keeps pointing to the same object for
  // the index part below.
  test::AddTo<TKVRCatalogColumn>(Table->Columns(), std::move(Column));
  std::unique_ptr<TKVRConfigObject> MadeIndex(Table->Indexes().GetNewObject());
  auto* Index = static_cast<TKVRCatalogIndex*>(MadeIndex.get());
  Index->SetName(u"PK");
  Index->SetIndexType(itPrimaryKey);
  test::AddTo<TKVRCatalogIndex>(Table->Indexes(), std::move(MadeIndex));
  std::unique_ptr<TKVRConfigObject> Part(Index->IndexColumns().GetNewObject());
  // The index part refers to the column object itself, not to its name, so the column has to exist
  // first.
  static_cast<TKVRCatalogIndexColumn*>(Part.get())->SetSourceColumn(Key);
  test::AddTo<TKVRCatalogIndexColumn>(Index->IndexColumns(), std::move(Part));
  Schema.SchemaTables().Add(Table);
  // Given up only after Add has returned: releasing earlier would leak the table if Add threw, and
  // not releasing would free it twice.
  Made.release();
  M.CatalogManager().EndUpdate();
  return Table;
}

// Reuses the counting maker and the leak check of the base fixture, and adds a table that can be
// opened and locked.
class DatabaseOpenTest : public DatabasePrepareTest {
 protected:
  // A database with files, saved in the configuration, open shared, with table T.
  TKVRLocalDatabaseManager& OnDisk(int32_t CacheSize) {
    Session->SetStatementCacheSize(CacheSize);
    Session->SetProcedureCacheSize(CacheSize);
    TKVRDatabaseContainer* Database = AddDatabase(*Session, u"D", u"d", false, true);
    TKVRLocalDatabaseManager& M = *Session->GetDatabaseManager(Database);
    M.Open(ltShared);
    Table = AddKeyedTable(M, u"T");
    return M;
  }
  // Passing false only looks the manager up; the result is null when the table has none, which
  // some tests expect.
  TKVRSchemaObjectManager* ManagerOf(TKVRLocalDatabaseManager& M) { return M.TableManagers().Get(Table, false); }
  // Points into the catalog, which owns the table; set by OnDisk, so it is null until a test has
  // called that.
  TKVRBaseTable* Table = nullptr;
};

TEST_F(DatabaseOpenTest, OpenTableAnswersARegisteredIndexedCursorThatGivesItsManagerBack) {
  TKVRLocalDatabaseManager& M = OnDisk(0);
  struct TCase {
    bool Query;
    bool ReadOnly;
    bool TableReadOnly;
  } Cases[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, false}, {false, false, true}};
  for (const TCase& C : Cases) {
    Table->SetReadOnly(C.TableReadOnly);
    TKVRCursor* Opened = C.Query ? M.OpenQueryTable(u"", u"T", C.ReadOnly) : M.OpenTable(u"", u"T", C.ReadOnly, false);
    auto& Cursor = dynamic_cast<TOpenedCursor&>(*Opened);
    EXPECT_EQ(Cursor.Name(), u"T");
    // OpenTable gives an indexed cursor and OpenQueryTable one without index, hence active index 0
    // for the former and -1 for the latter.
    EXPECT_EQ(Cursor.IsIndexed, !C.Query);
    EXPECT_EQ(Cursor.ReadOnly(), C.ReadOnly || C.TableReadOnly);
    EXPECT_FALSE(Cursor.Exclusive());
    // An indexed cursor starts on the primary key; the columns are mapped.
    EXPECT_EQ(Cursor.ActiveIndex(), C.Query ? -1 : 0);
    EXPECT_NE(Cursor.CursorColumns().FindByName(u"K", false), nullptr);
    EXPECT_EQ(M.Cursors().FindObject(Cursor.Handle()), &Cursor);
    TKVRSchemaObjectManager* Manager = ManagerOf(M);
    ASSERT_NE(Manager, nullptr);
    // Each pass starts from a count of zero, since the pass before deleted its cursor; a count
    // above 1 would mean that an open had not been undone.
    EXPECT_EQ(Manager->UseCount(), 1);
    EXPECT_TRUE(Table->LockState().Contains(lsSharedLocked));
    // The destructor closes the manager, so count and lock go together. The manager object itself
    // stays in the database, which is why its count can still be read.
    delete Opened;
    EXPECT_EQ(Manager->UseCount(), 0);
    EXPECT_FALSE(Table->LockState().Contains(lsSharedLocked));
  }
  Table->SetReadOnly(false);
  // A cursor left open is freed with the database.
  M.OpenTable(u"", u"T", false, false);
  M.Close(false);
  EXPECT_EQ(test::TRecordingCursor::Alive, 0);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(DatabaseOpenTest, FailuresAreLoggedAndLeaveNothingOpen) {
  TKVRLocalDatabaseManager& M = OnDisk(0);
  // The session owns the maker; this pointer is only used to switch the failure on and off.
  auto* Maker = static_cast<TCountingMaker*>(Session->ManagerMaker());
  struct TCase {
    const char16_t* Schema;
    const char16_t* Table;
    bool FailCursor;
    int32_t Code;
  } Cases[] = {{u"", u"Nowhere", false, 401}, {u"Elsewhere", u"T", false, 401}, {u"", u"T", true, 1000}};
  for (const TCase& C : Cases) {
    Maker->FailCursors = C.FailCursor;
    // Unknown table and unknown schema both give 401, while the third case passes on the maker's
    // own code 1000 unchanged.
    EXPECT_EQ(Raised([&] { M.OpenTable(C.Schema, C.Table, false, false); }).second, C.Code) << Utf8(C.Table);
    ASSERT_FALSE(Errors().empty());
    EXPECT_EQ(Errors().back(), "123 " + std::to_string(C.Code));
  }
  // The manager that could not give a cursor is closed and unlocked again.
  TKVRSchemaObjectManager* Manager = ManagerOf(M);
  // Either outcome is accepted: the manager may have been removed, or it may remain with nobody
  // using it.
  if (Manager != nullptr) {
    EXPECT_EQ(Manager->UseCount(), 0);
  }
  EXPECT_FALSE(Table->LockState().Contains(lsSharedLocked));
  // Choosing the index fails after the cursor was made: the cursor has given the manager back.
  Maker->FailCursors = false;
  test::TRecordingCursor::FailActiveIndex = true;
  EXPECT_EQ(Raised([&] { M.OpenTable(u"", u"T", false, false); }).second, 401);
  // The flag is static and would otherwise make cursors of later tests fail too.
  test::TRecordingCursor::FailActiveIndex = false;
  Manager = ManagerOf(M);
  if (Manager != nullptr) {
    EXPECT_EQ(Manager->UseCount(), 0);
  }
  EXPECT_FALSE(Table->LockState().Contains(lsSharedLocked));
  EXPECT_EQ(test::TRecordingCursor::Alive, 0);
  // A closed database refuses first.
  M.Close(false);
  EXPECT_EQ(Utf8(Raised([&] { M.OpenTable(u"", u"T", false, false); }).first),
            "Kestrel Error #402 The database D must be open in order to perform this operation (OPEN TABLE T)");
  // The open check is logged under the same function code, 123, as the other failures to open a
  // table.
  EXPECT_EQ(Errors().back(), "123 402");
}

TEST_F(DatabaseOpenTest, ExclusiveOpenEmptiesBothCachesFirst) {
  TKVRLocalDatabaseManager& M = OnDisk(4);
  // Left in use on purpose, next to an idle statement and an idle procedure, so that both kinds of
  // entry are present when the caches are emptied.
  TKVRStatementManager* Busy = M.PrepareStatement(u"SELECT 1");
  TKVRStatementManager* Idle = M.PrepareStatement(u"SELECT 2");
  M.FreeStatementManager(Idle);
  TKVRProcedureManager* Procedure = M.PrepareProcedure(u"P");
  M.FreeProcedureManager(Procedure);
  TKVRCursor* Cursor = M.OpenTable(u"", u"T", false, true);
  EXPECT_TRUE(Cursor->Exclusive());
  EXPECT_TRUE(Table->LockState().Contains(lsExclusiveLocked));
  // Zero although Busy still exists: emptying drops managers in use from the cache as well,
  // without freeing them.
  EXPECT_EQ(M.CachedStatementManagers()->Count(), 0);
  EXPECT_EQ(M.CachedProcedureManagers()->Count(), 0);
  // The manager in use stays with its owner, who frees it.
  EXPECT_FALSE(Busy->Cached());
  // Of the three managers made, the idle statement and the idle procedure were freed and only Busy
  // is left.
  EXPECT_EQ(Counts.Live, 1);
  M.FreeStatementManager(Busy);
  EXPECT_EQ(Counts.Live, 0);
  delete Cursor;
  EXPECT_FALSE(Table->LockState().Contains(lsExclusiveLocked));
}

// Views open through their managers, whose queries the view query executor runs (its own tests show
// that); one whose query cannot be compiled leaves nothing open.
TEST_F(DatabaseOpenTest, AViewThatCannotOpenLeavesNothingOpen) {
  TKVRLocalDatabaseManager& M = OnDisk(0);
  auto& Schema = *dynamic_cast<TKVRCatalogSchema*>(M.Catalog().DefaultSchema());
  // Builds a view the way AddKeyedTable builds a table, with the same update bracket and the same
  // handover of ownership after Add.
  auto AddView = [&](std::u16string_view Name, std::u16string_view Query) {
    M.CatalogManager().BeginUpdate();
    std::unique_ptr<TKVRConfigObject> Made(Schema.SchemaViews().GetNewObject(nullptr));
    auto* View = static_cast<TKVRView*>(Made.get());
    View->SetName(Name);
    View->Definition().SetExpression(Query);
    View->SetLockSlot(M.Catalog().GetNewVirtualTableLockSlot());
    View->GrantDefaultPrivileges();
    Schema.SchemaViews().Add(View);
    Made.release();
    M.CatalogManager().EndUpdate();
    return View;
  };
  // A view whose query cannot be compiled refuses; nothing stays open.
  TKVRView* Broken = AddView(u"W", u"SELECT Missing FROM T");
  const auto [Message, Code] = Raised([&] { M.OpenTable(u"", u"W", true, false); });
  // The exact code is left open; the next check only requires that the log holds the same one.
  EXPECT_NE(Code, 0) << Utf8(Message);
  EXPECT_EQ(Errors().back(), "123 " + std::to_string(Code));
  // No manager is left for the view at all, and the last check covers the table its query names,
  // which must not stay locked either.
  EXPECT_EQ(M.ViewManagers().Get(Broken, false), nullptr);
  EXPECT_FALSE(Broken->LockState().Contains(lsSharedLocked));
  EXPECT_FALSE(Table->LockState().Contains(lsSharedLocked));
}

TEST_F(DatabaseOpenTest, ATableInMaintenanceOpensWithoutALock) {
  TKVRLocalDatabaseManager& M = OnDisk(0);
  Table->SetMaintenance(true);
  // Asks for exclusive use, the strongest request, and still neither lock may appear.
  TKVRCursor* Cursor = M.OpenTable(u"", u"T", false, true);
  EXPECT_FALSE(Table->LockState().Contains(lsSharedLocked));
  EXPECT_FALSE(Table->LockState().Contains(lsExclusiveLocked));
  // The manager is opened and counted as usual; only the locking is skipped.
  EXPECT_EQ(ManagerOf(M)->UseCount(), 1);
  delete Cursor;
  // Cleared after the cursor is gone, so opening and closing both see the table in maintenance.
  Table->SetMaintenance(false);
}

TEST_F(DatabaseOpenTest, ExclusiveOpenOfATableAnotherProcessHoldsFailsWithTheLockError) {
  TKVRLocalDatabaseManager& M = OnDisk(4);
  const std::string Path = Folder.Path() + "/";
  // The child builds its own engine and session and shares only the folder, so the two processes
  // can meet solely through the files there. The path is captured by value.
  TChildProcess Child([Path](TChildProcess& Parent) {
    TKVREngineManager ChildEngine;
    ChildEngine.Open();
    TTestSession S(ChildEngine);
    S.Settings().SetConfigPath(Utf8ToUtf16(Path));
    S.Open(u"child", u"C", u"");
    TCounts ChildCounts;
    S.SetManagerMaker(std::make_unique<TCountingMaker>(ChildCounts));
    TKVRLocalDatabaseManager& B = *S.GetDatabaseManager(FindDatabase(S, u"D"));
    B.Open(ltShared);
    TKVRCursor* Held = B.OpenTable(u"", u"T", true, false);
    // Tells the parent that the shared lock is in place; the child then keeps the cursor until it
    // receives 'd'. Any other answer ends it with exit code 2.
    Parent.Send(Held != nullptr ? 'h' : 'x');
    if (Parent.Receive() != 'd') return 2;
    delete Held;
    return 0;
  });
  // Waits until the other process really holds the table; without this the exclusive open could
  // come first and succeed.
  ASSERT_EQ(Child.Receive(), 'h');
  // Puts one idle manager into each cache, so that the later counts of zero show they were
  // emptied.
  TKVRStatementManager* Idle = M.PrepareStatement(u"SELECT 1");
  M.FreeStatementManager(Idle);
  TKVRProcedureManager* Procedure = M.PrepareProcedure(u"P");
  M.FreeProcedureManager(Procedure);
  EXPECT_EQ(Raised([&] { M.OpenTable(u"", u"T", false, true); }).second, 300);
  // The caches are emptied before the lock is attempted, so they stay empty even though the open
  // fails.
  EXPECT_EQ(M.CachedStatementManagers()->Count(), 0);
  EXPECT_EQ(M.CachedProcedureManagers()->Count(), 0);
  EXPECT_EQ(Counts.Live, 0);
  // The failed open leaves no manager behind for the table, in contrast to a cursor that was
  // opened and then deleted.
  EXPECT_EQ(ManagerOf(M), nullptr);
  EXPECT_FALSE(Table->LockState().Contains(lsExclusiveLocked));
  EXPECT_EQ(Errors().back(), "123 300");
  // Shared use next to the other process works.
  TKVRCursor* Shared = M.OpenTable(u"", u"T", true, false);
  delete Shared;
  Child.Send('d');
  // Exit code 0 confirms that the child received the 'd' and freed its cursor without trouble.
  EXPECT_EQ(Child.Wait(), 0);
}

TEST_F(DatabaseOpenTest, SessionAndTableFunctionsReadTheCurrentDatabase) {
  TKVRLocalDatabaseManager& M = OnDisk(0);
  // Planted directly in the catalog column, so the identity function has a known value to find
  // without inserting rows.
  static_cast<TKVRCatalogColumn*>(Table->Columns().FindByName(u"K", true))->SetLastValue(41);
  std::unique_ptr<TKVRManagerContext> Context = M.CreateContext();
  TKVRLocalExprEvaluator& E = Session->Evaluator();
  TKVRContextFrame Frame(E, *Context);
  // Builds a function token for the evaluator by hand, with each name as a constant character
  // argument. Only a character result needs a subtype and a length.
  auto Function = [](TKVRTokenOperator Operator, int32_t DataType, std::vector<std::u16string> Names) {
    auto Token = std::make_unique<TKVRExprToken>();
    Token->SetTokenType(ttFUNCREF);
    Token->SetTokenOperator(Operator);
    Token->SetDataType(DataType);
    if (DataType == dtCharacter) {
      Token->SetSubType(subVarLength);
      Token->SetLength(100);
    }
    for (const std::u16string& Name : Names) {
      auto Argument = std::make_unique<TKVRExprToken>();
      Argument->SetTokenType(ttCONST);
      Argument->SetDataType(dtCharacter);
      Argument->SetSubType(subVarLength);
      Argument->SetLength(40);
      Argument->SetTokenConstant(Name);
      Token->AddArgument(std::move(Argument));
    }
    return Token;
  };
  // Evaluates anew on every call, so the same token can be asked before, during and after a
  // transaction. The reference belongs to the token, which has to stay alive while it is read.
  auto Value = [&](TKVRExprToken& Token) -> TKVRValue& {
    E.EvaluateToken(Token);
    return *Token.Value();
  };
  auto User = Function(toCURUSER, dtCharacter, {});
  EXPECT_EQ(Value(*User).AsString(), Session->GetCurrentUserName());
  auto Id = Function(toCURSESSIONID, dtInteger, {});
  EXPECT_EQ(Value(*Id).AsInteger(), Session->Handle());
  auto Identity = Function(toLASTIDENTITY, dtInteger, {u"T", u"K"});
  EXPECT_EQ(Value(*Identity).AsInteger(), 41);
  // Without an argument the function asks about the whole database, with a table name about that
  // table; both have to follow the transaction started below.
  auto InDatabase = Function(toINTRANS, dtBoolean, {});
  auto InTable = Function(toINTRANS, dtBoolean, {u"T"});
  EXPECT_FALSE(Value(*InDatabase).AsBoolean());
  EXPECT_FALSE(Value(*InTable).AsBoolean());
  M.StartTransaction({u"T"}, -1);
  EXPECT_TRUE(Value(*InDatabase).AsBoolean());
  EXPECT_TRUE(Value(*InTable).AsBoolean());
  M.Rollback();
  EXPECT_FALSE(Value(*InDatabase).AsBoolean());
  // Names that are not there raise.
  auto Missing = Function(toINTRANS, dtBoolean, {u"Nowhere"});
  EXPECT_EQ(Raised([&] { Value(*Missing); }).second, 401);
  auto NoColumn = Function(toLASTIDENTITY, dtInteger, {u"T", u"Nothing"});
  EXPECT_EQ(Raised([&] { Value(*NoColumn); }).second, 401);
}

TEST_F(DatabaseOpenTest, OpenRoutineOpensTheProcedureOrFunctionShared) {
  TKVRLocalDatabaseManager& M = OnDisk(0);
  auto& Schema = *dynamic_cast<TKVRCatalogSchema*>(M.Catalog().DefaultSchema());
  M.CatalogManager().BeginUpdate();
  // The two routines live in separate lists of the schema, and OpenRoutine has to find either by
  // name alone.
  const std::pair<TKVRPrivilegedConfigObjects*, std::u16string> Made[] = {
      {&Schema.SchemaProcedures(), u"PROCEDURE P ()\r\nBEGIN\r\nEND"},
      {&Schema.SchemaFunctions(), u"FUNCTION F () RETURNS INTEGER\r\nBEGIN\r\n  RETURN 1;\r\nEND"}};
  std::vector<TKVRRoutine*> Routines;
  for (const auto& [List, Body] : Made) {
    std::unique_ptr<TKVRConfigObject> Object(List->GetNewObject(nullptr));
    auto* Routine = static_cast<TKVRRoutine*>(Object.get());
    // The first letter of the body, P of PROCEDURE or F of FUNCTION, picks the name.
    Routine->SetName(Body[0] == u'P' ? u"P" : u"F");
    Routine->SetLockSlot(M.Catalog().GetNewRoutineLockSlot());
    Routine->Definition().SetExpression(Body);
    Routine->GrantDefaultPrivileges();
    List->Add(Routine);
    Object.release();
    Routines.push_back(Routine);
  }
  M.CatalogManager().EndUpdate();
  for (TKVRRoutine* Routine : Routines) {
    TKVRRoutineManager* Manager = M.OpenRoutine(u"", Routine->Name());
    EXPECT_EQ(Manager->Routine(), Routine);
    EXPECT_EQ(Manager->UseCount(), 1);
    EXPECT_TRUE(Routine->LockState().Contains(lsSharedLocked));
    // A routine has no cursor that would give its manager back, so the caller closes it directly,
    // with the same arguments the test cursor uses.
    Manager->Close(false, true, true);
    EXPECT_FALSE(Routine->LockState().Contains(lsSharedLocked));
  }
}

TEST_F(DatabaseOpenTest, OpenRoutineRefusesARoutineThatIsNotThere) {
  TKVRLocalDatabaseManager& M = OnDisk(0);
  const auto [Message, Code] = Raised([&] { M.OpenRoutine(u"", u"Missing"); });
  EXPECT_EQ(Code, 401);
  // The message has to name the routine, so that the caller can tell what was not found.
  EXPECT_NE(Message.find(u"Missing"), std::u16string::npos);
  // An unknown schema is refused with the same code as an unknown routine.
  EXPECT_EQ(Raised([&] { M.OpenRoutine(u"Elsewhere", u"Missing"); }).second, 401);
}

}  // namespace
}  // namespace kvr
