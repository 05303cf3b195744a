// Helpers of the definition statement tests: a session with one open local database, statements
// compiled against its catalog and run through the session's evaluator as a prepared statement runs
// them, and a maker that lets the database prepare and execute SQL text the same way.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db_fixtures.h"
#include "engine/catalog/kvrcatobject.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrindex.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrmanagermaker.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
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
    // Preparing a query needs the query executor, which is not part of these tests: the query of
    // CREATE TABLE ... AS is left as compiled.
    TKVRExprToken& Root = *FStatement.Tokens();
    const bool AsQuery = Root.TokenOperator() == toCREATE && Root.NumArguments() > 1 && Root.ArgumentTokens(1);
    // A view's query gives the view its shape and a routine's body is run by the routine: neither runs
    // as part of the statement.
    const bool Defines = (Root.TokenOperator() == toCREATE || Root.TokenOperator() == toALTER) &&
                         (Root.TokenID() == okView || Root.TokenID() == okFunction || Root.TokenID() == okProcedure);
    if (!AsQuery && !Defines) Database.SessionManager().Evaluator().Initialize(&Root);
  }
  TKVRCursor* Execute() override {
    TKVRLocalExprEvaluator& Evaluator = FDatabase.SessionManager().Evaluator();
    std::unique_ptr<TKVRManagerContext> Context = FDatabase.CreateContext();
    TKVRContextFrame Frame(Evaluator, *Context);
    Evaluator.ExecuteStatement(*FStatement.Tokens());
    FResult = Evaluator.Context().StatementResult();
    return nullptr;
  }
  TKVRExprToken& Tokens() { return *FStatement.Tokens(); }

 protected:
  std::unique_ptr<TKVRParamValues> CreateParamValues() override { return std::make_unique<TKVRParamValues>(0); }
  uint32_t GetElapsedTime() override { return 0; }
  bool GetLiveResult() override { return false; }
  std::u16string GetExecutionPlan() override { return {}; }
  int32_t GetAffectedRowCount() override { return 0; }
  bool GetStmtResult() override { return FResult; }

 private:
  TKVRLocalDatabaseManager& FDatabase;
  TKVRCatalogStatement FStatement;
  bool FResult = false;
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

// A session logged in as the administrator with the database "D" (folder D under the configuration
// folder, saved in the configuration file) open shared.
class DDLTest : public ::testing::Test {
 protected:
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TTestSession> Session;
  TKVRLocalDatabaseManager* Database = nullptr;

  void SetUp() override {
    Engine.Open();
    std::filesystem::create_directories(Folder.Path() + "/tmp");
    Session = std::make_unique<TTestSession>(Engine);
    Session->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Session->Settings().SetTempTablesPath(Utf8ToUtf16(Folder.Path() + "/tmp/"));
    Session->Open(u"host:1", u"S", u"");
    Session->Login(u"Administrator", KVRDefaultAdminPassword);
    Session->SetManagerMaker(std::make_unique<TDDLMaker>());
    Session->SetStatementCacheSize(0);
    Database = Session->GetDatabaseManager(AddDatabase(*Session, u"D", u"D", false, true));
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

  TKVRBaseTable& TableNamed(std::u16string_view Name) {
    return *static_cast<TKVRBaseTable*>(
        Database->Catalog().FindTable(Database->Catalog().DefaultSchema(), Name, nullptr, true, true));
  }
  bool HasTable(std::u16string_view Name) {
    return Database->Catalog().FindTable(Database->Catalog().DefaultSchema(), Name, nullptr, false, true) != nullptr;
  }

  // Rows stored through the table's manager: integer values of the named columns, one row each.
  void InsertRows(std::u16string_view TableName, const std::vector<std::u16string>& Columns,
                  const std::vector<std::vector<int32_t>>& Rows) {
    TKVRBaseTable& Table = TableNamed(TableName);
    auto& Manager = *static_cast<TKVRTableManager*>(Database->TableManagers().Open(&Table, ltShared));
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    Values->SetRow(Row.get());
    for (const std::vector<int32_t>& Items : Rows) {
      Values->Clear();
      for (size_t I = 0; I < Columns.size(); ++I)
        Values->Items(Table.Columns().FindByName(Columns[I], true)->Position())->SetAsInteger(Items[I]);
      int32_t Number = 0, Version = 0, Counter = 0;
      Manager.InsertRow(*Values, Number, Version, Counter, false);
    }
    Manager.Close(false, true, true);
  }

  // The named columns of every live row, in row order, as "a:b:..." ("NULL" for a null value).
  std::vector<std::string> RowsOf(std::u16string_view TableName, const std::vector<std::u16string>& Columns) {
    Database->CatalogManager().BeginRead();
    TKVRBaseTable& Table = TableNamed(TableName);
    auto& Manager = *static_cast<TKVRTableManager*>(Database->TableManagers().Open(&Table, ltShared));
    std::vector<std::string> Result;
    const int32_t Count = Manager.PhysicalRowCount();
    for (int32_t Number = 1; Number <= Count && Manager.GotoRow(Number); ++Number) {
      if (Manager.RowsetNavigator().Row().Status() == rsDeleted) continue;
      TKVRRowValues& Values = Manager.RowsetNavigator().RowValues();
      std::string Line;
      for (size_t I = 0; I < Columns.size(); ++I) {
        TKVRValue& Value = *Values.Items(Table.Columns().FindByName(Columns[I], true)->Position());
        Line += (I ? ":" : "") + (Value.IsNull() ? std::string("NULL") : Utf8(Value.AsString()));
      }
      Result.push_back(Line);
    }
    Manager.Close(false, true, true);
    Database->CatalogManager().EndRead();
    return Result;
  }

  // The file names of the database's folder, sorted, the lock file left out.
  std::vector<std::string> FileNames() {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(DatabaseFolder())) {
      std::string Name = Entry.path().filename().string();
      if (Name.find(".KVRLck") == std::string::npos) Names.push_back(Name);
    }
    std::sort(Names.begin(), Names.end());
    return Names;
  }
  std::string CatalogBytes() { return FileBytes(DatabaseFolder() + "KVRDatabase.KVRCat"); }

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
