// The prepared statement of a local database: the SQL text compiled once, its kind read from the root
// token, the executor of a data statement (query, INSERT, UPDATE, DELETE) made for it, every other
// statement run by the session's evaluator; its dynamic parameters, status messages, event-log entries
// and the engine's log of slow statements. Also the session's maker of these managers. A manager
// belongs to one session and runs on the thread holding that session.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/kvrcatobject.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrmanagermaker.h"
#include "engine/local/database/kvrsqlsecrets.h"
#include "engine/values/kvrstmtmgr.h"

namespace kvr {

class TKVRDynamicParamReferenceValue;
class TKVRExecutionManager;
class TKVREvaluatorContext;
class TKVRExprToken;
class TKVRLocalExprEvaluator;
class TKVRLocalExecutorMaker;
class TKVRQueryManager;
class TKVRValue;

// Engine function codes the statement manager logs its failures under (preparing is the database
// manager's, 250).
constexpr int32_t KVRFunctionExecuteStatement = 251;
constexpr int32_t KVRFunctionFreeStatement = 252;

// What a statement is, by its root token.
enum TKVRStatementKind : uint8_t { skOther, skQuery, skInsert, skUpdate, skDelete, skCreateTableAs };

// The kind of the compiled statement Root (skOther for nullptr).
TKVRStatementKind StatementKindOf(const TKVRExprToken* Root);
// Whether the kind has an executor of its own.
constexpr bool IsDataStatement(TKVRStatementKind Kind) {
  return Kind == skQuery || Kind == skInsert || Kind == skUpdate || Kind == skDelete;
}
// The clause holding the dynamic parameter tokens of a statement of Kind (argument 0 of the query for
// CREATE TABLE ... AS); nullptr when the kind has none or the clause is absent.
TKVRExprToken* StatementParamsClause(TKVRExprToken& Root, TKVRStatementKind Kind);

// The compiled text of a client statement: parameters, queries, INTO and database-qualified names
// allowed. Dropping it (Invalidate) only drops the tree.
class TKVRDatabaseStatement : public TKVRCatalogStatement {
 public:
  TKVRDatabaseStatement() : TKVRCatalogStatement(nullptr) {}
  std::unique_ptr<TKVRExprToken> ParseTokens() override;

 protected:
  void Invalidate() override { TKVRCompiledExpr::Invalidate(); }
};

class TKVRLocalStatementManager : public TKVRStatementManager, public TKVRDatabaseTraced {
 public:
  // Bound to DatabaseManagerToUse (not owned); executors come from Executors (not owned, outlives
  // the manager). A live result is wished for; the result cursor is named "Query".
  TKVRLocalStatementManager(TKVRLocalDatabaseManager& DatabaseManagerToUse, TKVRLocalExecutorMaker& Executors);
  // Reset, then the executor, the statement and the context are freed. Never raises: a failure is
  // logged under 252 and dropped.
  ~TKVRLocalStatementManager() override;

  TKVRLocalDatabaseManager& DatabaseManager() const { return FDatabaseManager; }
  TKVRDatabaseStatement& Statement() const { return *FStatement; }
  TKVRStatementKind Kind() const { return FKind; }
  // Execute calls since construction.
  int32_t ExecutionCount() const { return FExecutionCount; }
  const std::u16string& ResultCursorName() const { return FResultCursorName; }
  void SetResultCursorName(std::u16string_view Value) { FResultCursorName = Value; }
  // The executor of a query, or of an INSERT, UPDATE or DELETE; nullptr otherwise.
  TKVRQueryManager* QueryManager() const { return FQueryManager.get(); }
  TKVRExecutionManager* DataManager() const { return FDataManager.get(); }

  // Compiles StatementToPrepare under the catalog's read lock (released however it ends, as are the
  // objects the compile locked), classifies it, collects its dynamic parameters into ParamValues in
  // the order of the text and makes and prepares its executor. Errors pass on unchanged.
  void Prepare(std::u16string_view StatementToPrepare);
  // Runs the statement with the current ParamValues. A query answers its result cursor, owned by the
  // caller; everything else nullptr. Data statements send a start and an end status message (a DDL or
  // procedural statement sends none); failures are logged under 251 and raised after the "did not
  // complete" message. A completed run that took at least the engine's minimum is offered to the
  // statement log, its passwords masked.
  TKVRCursor* Execute() override;
  // Unprepares and frees the executor, resets the per-execution values of the tree and releases every
  // value the evaluator attached to it; ParamValues then holds copies of the parameter values. The
  // next Execute compiles and prepares the statement again with those values (a catalog change may
  // lie between). Every step runs; the first failure is raised.
  void Reset();

  // ---- TKVRDatabaseTraced ----
  std::u16string TraceText() override { return MaskStatementPasswords(FStatement->Expression()); }
  void ResetForCatalog() override { Reset(); }

 protected:
  std::unique_ptr<TKVRParamValues> CreateParamValues() override;
  bool GetLiveResult() override;
  std::u16string GetExecutionPlan() override;
  int32_t GetAffectedRowCount() override;
  uint32_t GetElapsedTime() override;
  bool GetStmtResult() override { return FStmtResult; }

 private:
  TKVRLocalExprEvaluator& Evaluator() const;
  TKVRSessionServices& Session() const { return FDatabaseManager.SessionManager(); }
  TKVRExprToken* Root() const;
  // The executor that answers counts, time and plan; nullptr for a statement without one.
  TKVRExecutionManager* Executor() const;
  // ParamValues emptied, then each token of Clause (nullptr: none) evaluated and its value added.
  void RebuildParamValues(TKVRExprToken* Clause);
  void CreateExecutor();
  // The executor unprepared and freed (or retired while a result cursor of it is open), the
  // per-execution values reset and every value attached to the tree released; every step runs, the
  // first failure is answered.
  std::exception_ptr ReleaseValues();
  // Frees the query executor, or keeps it among the retired ones while a result cursor of it is open;
  // retired executors whose cursors are all freed go.
  void RetireQueryManager();
  // Copies of ParamValues (types and values) into FSavedParams.
  void SaveParamValues();
  // After a Reset: compiled and prepared again, the saved parameter values assigned by position.
  void Reprepare();
  bool ExecuteQuery(TKVRCursor*& Result);
  bool ExecuteDataStatement();
  void ExecuteOther();
  // Offers the last execution to the engine's statement log.
  void LogStatement();
  void SendEndStatus(bool Completed);
  // The per-execution walks over the tree: Initialize before an execution, Reset after the tree's
  // use ends.
  void InitializeTokens(TKVRExprToken* Token);
  void ResetTokens(TKVRExprToken* Token);
  // The next InitializeTokens walks the tree again.
  void ForgetInitializedNodes();

  // A node InitializeTokens initialises, and for a parameter reference its value as last cast.
  struct TInitializedNode {
    TKVRExprToken* Node;
    TKVRValue* Value;
    TKVRDynamicParamReferenceValue* Reference;
  };

  TKVRLocalDatabaseManager& FDatabaseManager;
  TKVRLocalExecutorMaker& FExecutors;
  std::unique_ptr<TKVRDatabaseStatement> FStatement;
  int32_t FExecutionCount = 0;
  std::u16string FResultCursorName = u"Query";
  TKVRStatementKind FKind = skOther;
  std::unique_ptr<TKVRQueryManager> FQueryManager;
  // Query executors a Reset took off the statement while result cursors of theirs were still open:
  // those cursors belong to their callers and read through their executor, so it stays until they
  // are freed (or, when the statement goes first, frees them then).
  std::vector<std::unique_ptr<TKVRQueryManager>> FRetiredQueryManagers;
  std::unique_ptr<TKVRExecutionManager> FDataManager;
  std::unique_ptr<TKVREvaluatorContext> FContext;
  uint32_t FElapsedTime = 0;
  bool FStmtResult = false;
  bool FPrepared = false;
  // Set by the destructor: the tree goes after the values.
  bool FFreeing = false;
  // The privilege generation when the statement was prepared: a query prepared under other rights
  // is compiled again before it runs, so that what it reads is checked again.
  uint32_t FPreparedGeneration = 0;
  // The nodes of the prepared tree InitializeTokens sees to, in its order, found by its first walk
  // after a preparation: the tree keeps its nodes until it is prepared again. A tree with a
  // sub-query is walked at every execution instead.
  std::vector<TInitializedNode> FInitializedNodes;
  TKVRExprToken* FInitializedRoot = nullptr;
  bool FWalkEachTime = false;
  // The parameter values across a Reset; owned.
  std::unique_ptr<TKVRParamValues> FSavedParams;
};

// The session's maker of prepared statements, routine calls and scripts: local statement managers
// whose executors it makes, local procedure managers and local script managers.
class TKVRLocalExecutorMaker : public TKVRLocalManagerMaker {
 public:
  std::unique_ptr<TKVRStatementManager> PrepareStatement(TKVRLocalDatabaseManager& Database,
                                                         std::u16string_view StatementToPrepare, int32_t StartLine,
                                                         int32_t StartColumn) override;
  std::unique_ptr<TKVRProcedureManager> PrepareProcedure(TKVRLocalDatabaseManager& Database,
                                                         std::u16string_view ProcedureToPrepare) override;
  std::unique_ptr<TKVRScriptManager> PrepareScript(TKVRLocalDatabaseManager& Database,
                                                   std::u16string_view ScriptToPrepare) override;

  // The engine's values of sub-queries, statement variables and routine calls in the session's
  // evaluator (makers already there are kept).
  static void InstallValueMakers(TKVRLocalDatabaseManager& Database);
  // The SELECT executor of a query token.
  virtual std::unique_ptr<TKVRQueryManager> CreateQueryManager(TKVRLocalExprEvaluator& Evaluator,
                                                               TKVRExprToken& Root);
  // The executor of an INSERT, UPDATE or DELETE statement (Kind skInsert, skUpdate or skDelete);
  // error 900 for any other kind.
  virtual std::unique_ptr<TKVRExecutionManager> CreateDataManager(TKVRStatementKind Kind,
                                                                  TKVRLocalExprEvaluator& Evaluator,
                                                                  TKVRExprToken& Root);
};

}  // namespace kvr
