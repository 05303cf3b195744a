// Helpers of the definition statement tests: a session with one open local database, statements
// compiled against its catalog and run through the session's evaluator as a prepared statement runs
// them, and a maker that lets the database prepare and execute SQL text the same way.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db_fixtures.h"
#include "engine/catalog/kvrcatobject.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrindex.h"
#include "engine/local/kvrdbmanager.h"
#include "engine/local/kvrlocaleval.h"
#include "engine/local/kvrmanagermaker.h"
#include "engine/values/kvrparam.h"
#include "tests/base/kvr_test_process.h"

namespace kvr::test {

// A prepared statement as the statement executor makes one: the text compiled against the
// database's catalog, its values made, run through the session's evaluator in the database's context.
class TDDLStatement : public TKVRStatementManager {
 public:
  TDDLStatement(TKVRLocalDatabaseManager& Database, std::u16string_view Text)
      : FDatabase(Database), FStatement(nullptr) {
    FStatement.SetCatalog(&Database.Catalog());
    FStatement.SetExpression(Text);
    FStatement.Compile();
    Database.SessionManager().Evaluator().Initialize(FStatement.Tokens());
  }
  TKVRCursor* Execute() override {
    TKVRLocalExprEvaluator& Evaluator = FDatabase.SessionManager().Evaluator();
    std::unique_ptr<TKVRManagerContext> Context = FDatabase.CreateContext();
    TKVRContextFrame Frame(Evaluator, *Context);
    Evaluator.ExecuteStatement(*FStatement.Tokens());
    return nullptr;
  }
  TKVRExprToken& Tokens() { return *FStatement.Tokens(); }

 protected:
  std::unique_ptr<TKVRParamValues> CreateParamValues() override { return std::make_unique<TKVRParamValues>(0); }
  uint32_t GetElapsedTime() override { return 0; }
  bool GetLiveResult() override { return false; }
  std::u16string GetExecutionPlan() override { return {}; }
  int32_t GetAffectedRowCount() override { return 0; }
  bool GetStmtResult() override { return FDatabase.SessionManager().Evaluator().Context().StatementResult(); }

 private:
  TKVRLocalDatabaseManager& FDatabase;
  TKVRCatalogStatement FStatement;
};

class TDDLMaker : public TKVRLocalManagerMaker {
 public:
  std::unique_ptr<TKVRStatementManager> PrepareStatement(TKVRLocalDatabaseManager& Database, std::u16string_view Text,
                                                         int32_t, int32_t) override {
    return std::make_unique<TDDLStatement>(Database, Text);
  }
  std::unique_ptr<TKVRProcedureManager> PrepareProcedure(TKVRLocalDatabaseManager&, std::u16string_view) override {
    throw EKVRException(KVR_ERROR_STATEMENT, u"no procedures here");
  }
  std::unique_ptr<TKVRScriptManager> PrepareScript(TKVRLocalDatabaseManager&, std::u16string_view) override {
    throw EKVRException(KVR_ERROR_STATEMENT, u"no scripts here");
  }
};

// A session logged in as the System user with the database "D" (folder D under the configuration
// folder) open shared.
class DDLTest : public ::testing::Test {
 protected:
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TTestSession> Session;
  TKVRLocalDatabaseManager* Database = nullptr;

  void SetUp() override {
    Engine.Open();
    Session = std::make_unique<TTestSession>(Engine);
    Session->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Session->Open(u"host:1", u"S", u"");
    Session->SetManagerMaker(std::make_unique<TDDLMaker>());
    Session->SetStatementCacheSize(0);
    Database = Session->GetDatabaseManager(AddDatabase(*Session, u"D", u"D"));
    Database->Open(ltShared);
  }
  void TearDown() override { Session.reset(); }

  TKVRCatalogSchema& Schema() { return dynamic_cast<TKVRCatalogSchema&>(*Database->Catalog().DefaultSchema()); }
  std::string DatabaseFolder() { return Folder.Path() + "/D/"; }

  // Prepares and runs one statement through the database.
  void Run(std::u16string_view SQL) { Database->ExecuteStatement(SQL); }
  // The message of what running SQL raises ("" when it succeeds) and its engine code.
  std::pair<std::u16string, int32_t> RunError(std::u16string_view SQL) {
    return Raised([&] { Run(SQL); });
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

// Names of the items of a catalog list, in order, joined by blanks.
inline std::string NamesOf(const TKVRConfigObjects& List) {
  std::string Result;
  for (int32_t I = 0; I < List.Count(); ++I) Result += (I ? " " : "") + Utf8(List.Objects(I)->Name());
  return Result;
}

}  // namespace kvr::test
