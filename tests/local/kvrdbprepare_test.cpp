// Preparing statements, procedures and scripts of a local database: the caches of prepared managers
// as a database uses them, the open check, logging, and what a failed prepare leaves behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db_fixtures.h"
#include "engine/base/kvrerror.h"
#include "engine/local/kvrdbmanager.h"
#include "engine/local/kvrlocaleval.h"
#include "engine/local/kvrmanagermaker.h"
#include "engine/values/kvrparam.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

// Managers the maker made and that are still alive, and what it compiled and ran.
struct TCounts {
  int32_t Live = 0;
  int32_t Compiled = 0;
  int32_t Executed = 0;
};

template <class TBase>
class TCounted : public TBase {
 public:
  TCounted(TCounts& Counts, std::u16string Text) : FCounts(Counts), FText(std::move(Text)) { ++FCounts.Live; }
  ~TCounted() override { --FCounts.Live; }
  const std::u16string& Text() const { return FText; }
  TKVRCursor* Execute() override {
    ++FCounts.Executed;
    if (FText.starts_with(u"FAILING")) throw EKVRException(900, u"failed");
    return nullptr;
  }

 protected:
  std::unique_ptr<TKVRParamValues> CreateParamValues() override { return std::make_unique<TKVRParamValues>(1); }
  uint32_t GetElapsedTime() override { return 0; }
  TCounts& FCounts;
  std::u16string FText;
};

class TCountedStatement : public TCounted<TKVRStatementManager> {
 public:
  using TCounted::TCounted;

 protected:
  bool GetLiveResult() override { return false; }
  std::u16string GetExecutionPlan() override { return {}; }
  int32_t GetAffectedRowCount() override { return 0; }
  bool GetStmtResult() override { return false; }
};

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

// A compiler that counts: texts starting with "BAD" fail to compile, after the manager was made.
class TCountingMaker : public TKVRLocalManagerMaker {
 public:
  explicit TCountingMaker(TCounts& Counts) : FCounts(Counts) {}
  std::unique_ptr<TKVRStatementManager> PrepareStatement(TKVRLocalDatabaseManager&, std::u16string_view Text, int32_t,
                                                         int32_t) override {
    return Made<TCountedStatement, TKVRStatementManager>(Text);
  }
  std::unique_ptr<TKVRProcedureManager> PrepareProcedure(TKVRLocalDatabaseManager&, std::u16string_view Name) override {
    return Made<TCounted<TKVRProcedureManager>, TKVRProcedureManager>(Name);
  }
  std::unique_ptr<TKVRScriptManager> PrepareScript(TKVRLocalDatabaseManager&, std::u16string_view Text) override {
    return Made<TCountedScript, TKVRScriptManager>(Text);
  }

 private:
  template <class T, class TBase>
  std::unique_ptr<TBase> Made(std::u16string_view Text) {
    auto Manager = std::make_unique<T>(FCounts, std::u16string(Text));
    ++FCounts.Compiled;
    if (Text.starts_with(u"BAD")) throw EKVRException(100, u"Expected SELECT but instead found BAD");
    return Manager;
  }
  TCounts& FCounts;
};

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
  TCounts Counts;

  void SetUp() override {
    Engine.Open();
    Session = std::make_unique<TTestSession>(Engine);
    Session->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Session->Open(u"host:1", u"S", u"");
    Session->SetManagerMaker(std::make_unique<TCountingMaker>(Counts));
  }
  void TearDown() override {
    Session.reset();
    EXPECT_EQ(Counts.Live, 0) << "every manager is freed by the end";
  }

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

TEST_F(DatabasePrepareTest, TheLeastRecentlyUsedIdleStatementIsEvictedFreedAndUnregistered) {
  TKVRLocalDatabaseManager& M = Opened(u"D", 2);
  for (const char16_t* Text : {u"SELECT 'A'", u"SELECT 'B'", u"SELECT 'C'"}) {
    TKVRStatementManager* Manager = M.PrepareStatement(Text);
    M.FreeStatementManager(Manager);
    EXPECT_EQ(Manager, nullptr);
  }
  EXPECT_EQ(Counts.Live, 2);
  EXPECT_EQ(Registered(M.StatementManagers()), 2);
  // B is answered from the cache, A compiled again.
  TKVRStatementManager* B = M.PrepareStatement(u"SELECT 'B'");
  EXPECT_EQ(static_cast<TCountedStatement*>(B)->Text(), u"SELECT 'B'");
  M.FreeStatementManager(B);
  EXPECT_EQ(Counts.Compiled, 3);
  TKVRStatementManager* A = M.PrepareStatement(u"SELECT 'A'");
  M.FreeStatementManager(A);
  EXPECT_EQ(Counts.Compiled, 4);
  EXPECT_EQ(M.CachedStatementHits(), 1);
  EXPECT_EQ(M.CachedStatementMisses(), 4);
  M.Close(false);
  EXPECT_EQ(Counts.Live, 0);
}

TEST_F(DatabasePrepareTest, ATextInUseIsCompiledAgainAndAReleasedOneCountsAHit) {
  TKVRLocalDatabaseManager& M = Opened(u"D", 4);
  TKVRStatementManager* First = M.PrepareStatement(u"SELECT 1");
  TKVRStatementManager* Second = M.PrepareStatement(u"SELECT 1");
  EXPECT_NE(First, Second);
  TKVRStatementManager* Released = First;
  M.FreeStatementManager(First);
  TKVRStatementManager* Third = M.PrepareStatement(u"SELECT 1");
  EXPECT_EQ(Third, Released);
  EXPECT_EQ(M.CachedStatementHits(), 1);
  EXPECT_EQ(Counts.Compiled, 2);
  // A clear that frees idle managers leaves those in use to their owners.
  M.ClearCachedStatementManagers(true);
  EXPECT_FALSE(Third->Cached());
  M.FreeStatementManager(Third);
  M.FreeStatementManager(Second);
  EXPECT_EQ(Counts.Live, 0);
  EXPECT_EQ(Registered(M.StatementManagers()), 0);
}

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
    EXPECT_EQ(M.CachedStatementManagers(), nullptr);
    EXPECT_EQ(Counts.Live, 0);
    EXPECT_EQ(M.CachedStatementHits(), 0);
    M.Close(false);
  }
  EXPECT_EQ(Counts.Compiled, 12);
}

TEST_F(DatabasePrepareTest, TextsSharingAKeyNeverShareAManager) {
  // Two statement texts with one CRC-32, and procedure names likewise.
  const std::u16string X = u"SELECT mcI1v2CLyN";
  const std::u16string Y = u"SELECT xv48JlAgwN";
  ASSERT_EQ(CachedManagerKey(X), CachedManagerKey(Y));
  TKVRLocalDatabaseManager& M = Opened(u"D", 4);
  TKVRStatementManager* ForX = M.PrepareStatement(X);
  TKVRStatementManager* KeptX = ForX;
  M.FreeStatementManager(ForX);
  TKVRStatementManager* ForY = M.PrepareStatement(Y);
  EXPECT_NE(ForY, KeptX);
  EXPECT_EQ(static_cast<TCountedStatement*>(ForY)->Text(), Y);
  EXPECT_EQ(M.CachedStatementHits(), 0);
  M.FreeStatementManager(ForY);
  // Each text finds its own manager again.
  for (const std::u16string* Text : {&X, &Y}) {
    TKVRStatementManager* Again = M.PrepareStatement(*Text);
    EXPECT_EQ(static_cast<TCountedStatement*>(Again)->Text(), *Text);
    M.FreeStatementManager(Again);
  }
  EXPECT_EQ(M.CachedStatementHits(), 2);
  EXPECT_EQ(Counts.Compiled, 2);
  TKVRProcedureManager* P = M.PrepareProcedure(X);
  M.FreeProcedureManager(P);
  TKVRProcedureManager* Q = M.PrepareProcedure(Y);
  EXPECT_EQ(static_cast<TCounted<TKVRProcedureManager>*>(Q)->Text(), Y);
  M.FreeProcedureManager(Q);
  EXPECT_EQ(M.CachedProcedureHits(), 0);
  EXPECT_EQ(Counts.Compiled, 4);
}

TEST_F(DatabasePrepareTest, ProceduresAreCachedByName) {
  TKVRLocalDatabaseManager& M = Opened(u"D", 2);
  TKVRProcedureManager* P = M.PrepareProcedure(u"Totals");
  M.FreeProcedureManager(P);
  TKVRProcedureManager* Again = M.PrepareProcedure(u"Totals");
  EXPECT_EQ(M.CachedProcedureHits(), 1);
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
      ADD_FAILURE() << "no error";
    } catch (const EKVRException& E) {
      EXPECT_EQ(Utf8(E.Message()), C.Expected);
    }
    ASSERT_FALSE(Errors().empty());
    EXPECT_EQ(Errors().back(), C.Logged);
  }
  EXPECT_EQ(Counts.Compiled, 0);
}

TEST_F(DatabasePrepareTest, AFailedPrepareLeavesNothingBehind) {
  TKVRLocalDatabaseManager& M = Opened(u"D", 2);
  EXPECT_THROW(M.PrepareStatement(u"BAD TEXT"), EKVRException);
  EXPECT_THROW(M.PrepareScript(u"BAD SCRIPT"), EKVRException);
  EXPECT_EQ(Counts.Compiled, 2);
  EXPECT_EQ(Counts.Live, 0);
  EXPECT_EQ(Registered(M.StatementManagers()), 0);
  EXPECT_EQ(Registered(M.ScriptManagers()), 0);
  EXPECT_EQ(M.CachedStatementManagers()->Count(), 0);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"250 100", "360 100"}));
}

TEST_F(DatabasePrepareTest, ScriptsAreNeverCached) {
  TKVRLocalDatabaseManager& M = Opened(u"D", 2);
  for (int I = 0; I < 2; ++I) {
    TKVRScriptManager* Script = M.PrepareScript(u"SCRIPT BEGIN END");
    EXPECT_EQ(Registered(M.ScriptManagers()), 1);
    M.FreeScriptManager(Script);
  }
  EXPECT_EQ(Counts.Compiled, 2);
  EXPECT_EQ(Counts.Live, 0);
}

TEST_F(DatabasePrepareTest, ExecuteStatementReleasesTheManagerWhateverTheOutcome) {
  TKVRLocalDatabaseManager& M = Opened(u"D", 0);
  M.ExecuteStatement(u"INSERT INTO T VALUES (1)");
  EXPECT_THROW(M.ExecuteStatement(u"FAILING UPDATE"), EKVRException);
  EXPECT_EQ(Counts.Executed, 2);
  EXPECT_EQ(Counts.Live, 0);
  EXPECT_EQ(Registered(M.StatementManagers()), 0);
}

TEST_F(DatabasePrepareTest, WithoutAnExecutorPreparingRaises) {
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
  auto* Evaluated = dynamic_cast<TKVREvaluatorContext*>(Context.get());
  ASSERT_NE(Evaluated, nullptr);
  EXPECT_EQ(Evaluated->DatabaseManager(), &M);
  TKVRLocalExprEvaluator& E = Session->Evaluator();
  EXPECT_EQ(&M.Evaluator(), static_cast<TKVRManagerEvaluator*>(&E));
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

}  // namespace
}  // namespace kvr
