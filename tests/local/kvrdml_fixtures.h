// Helpers of the data-change statement tests: tables made by SQL definition statements on a real local
// database, and a prepared INSERT, UPDATE or DELETE run as a client runs one: parameters set by
// position, executed with or without a plan, the rows affected, the plan and the output parameters
// read afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/local/kvrdmlmgr.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/local/kvrexecvalues.h"
#include "engine/local/kvrlocalvalues.h"
#include "kvrddl_fixtures.h"

namespace kvr::test {

// The client's compiled statement: parameters, queries and qualifiers allowed.
class TDMLText : public TKVRCatalogStatement {
 public:
  using TKVRCatalogStatement::TKVRCatalogStatement;
  std::unique_ptr<TKVRExprToken> ParseTokens() override {
    RestoreCatalog();
    TKVRExprParser* Parser = Compiler().Parser;
    if (!Parser) return nullptr;
    Parser->Initialize(this);
    return Parser->ParseStatement(TKVRParseOptions{poAllowParameters, poAllowQueries, poAllowDatabaseQualifier,
                                                   poAllowSchemaQualifier, poAllowTableQualifier, poAllowInto});
  }
};

// One prepared INSERT, UPDATE or DELETE of Database, prepared and run the way the statement manager
// prepares and runs it: compiled under the catalog's read lock, its parameters collected, its
// executor made and prepared, and per execution the per-execution initialisation, then Execute, all
// with the database's context installed.
class TDMLStatement {
 public:
  TDMLStatement(TKVRLocalDatabaseManager& Database, std::u16string_view Text)
      : FDatabase(Database), FEvaluator(Database.SessionManager().Evaluator()), FText(nullptr) {
    FText.SetCatalog(&Database.Catalog());
    FText.SetExpression(Text);
    Database.CatalogManager().BeginRead();
    try {
      FText.Compile();
    } catch (...) {
      Database.CatalogManager().EndRead();
      throw;
    }
    Database.CatalogManager().EndRead();
    FText.Unlock();
    FContext = Database.CreateContext();
    TKVRContextFrame Frame(FEvaluator, *FContext);
    TKVRExprToken& Root = *FText.Tokens();
    TKVRExprToken& Params = *Root.ArgumentTokens(0)->ArgumentTokens(0);
    for (int32_t I = 0; I < Params.NumArguments(); ++I) {
      FEvaluator.EvaluateToken(*Params.ArgumentTokens(I));
      FParams.push_back(Params.ArgumentTokens(I)->Value());
    }
    switch (Root.TokenOperator()) {
      case toINSERT:
        FManager = std::make_unique<TKVRInsertManager>(FEvaluator, &Root);
        break;
      case toUPDATE:
        FManager = std::make_unique<TKVRUpdateManager>(FEvaluator, &Root);
        break;
      default:
        FManager = std::make_unique<TKVRDeleteManager>(FEvaluator, &Root);
        break;
    }
    FManager->Prepare();
  }
  ~TDMLStatement() {
    TKVRContextFrame Frame(FEvaluator, *FContext);
    FManager->Unprepare();
    FEvaluator.Reset(FText.Tokens());
  }
  TDMLStatement(const TDMLStatement&) = delete;
  TDMLStatement& operator=(const TDMLStatement&) = delete;

  int32_t ParamCount() const { return static_cast<int32_t>(FParams.size()); }
  // Parameter Index (0-based) as the client sets and reads it.
  TKVRValue& Param(int32_t Index) { return *FParams.at(static_cast<size_t>(Index)); }
  // True when the statement ran to its end.
  bool Execute(bool WantPlan = false) {
    TKVRContextFrame Frame(FEvaluator, *FContext);
    InitializeForExecution(FText.Tokens());
    FManager->SetWantExecutionPlan(WantPlan);
    return FManager->Execute();
  }
  // What the statement manager's Reset does when the database closes: the executor unprepared, then
  // every value attached to the tokens released. The next Execute makes them again.
  void ReleaseValues() {
    TKVRContextFrame Frame(FEvaluator, *FContext);
    FManager->Unprepare();
    FEvaluator.Reset(FText.Tokens());
  }
  int32_t Rows() const { return FManager->AffectedRowCount(); }
  std::u16string Plan() const { return FManager->GetExecutionPlan(); }

 private:
  void InitializeForExecution(TKVRExprToken* Token) {
    if (Token == nullptr) return;
    if (Token->TokenType() == ttDYNPARAMREF)
      if (auto* Param = dynamic_cast<TKVRDynamicParamReferenceValue*>(Token->Value())) Param->UpdateTypeInformation();
    if (Token->TokenType() == ttTABLEREF)
      if (auto* Cursor = dynamic_cast<TKVRCursorValue*>(Token->Value())) Cursor->Initialize();
    InitializeForExecution(Token->LeftToken());
    InitializeForExecution(Token->RightToken());
    for (int32_t I = 0; I < Token->NumArguments(); ++I) InitializeForExecution(Token->ArgumentTokens(I));
  }

  TKVRLocalDatabaseManager& FDatabase;
  TKVRLocalExprEvaluator& FEvaluator;
  TDMLText FText;
  std::unique_ptr<TKVRManagerContext> FContext;
  std::unique_ptr<TKVRDataChangeManager> FManager;
  std::vector<TKVRValue*> FParams;
};

class DMLTest : public DDLTest {
 protected:
  // Runs SQL once; the rows it affected.
  int32_t Exec(std::u16string_view SQL) {
    TDMLStatement Statement(*Database, SQL);
    EXPECT_TRUE(Statement.Execute()) << Utf8(std::u16string(SQL));
    return Statement.Rows();
  }
  // The message and engine code of what running SQL raises ("" and 0 when it succeeds).
  std::pair<std::u16string, int32_t> ExecError(std::u16string_view SQL) {
    return Raised([&] {
      TDMLStatement Statement(*Database, SQL);
      Statement.Execute();
    });
  }
};

}  // namespace kvr::test
