#include "engine/local/interp/kvrlocalstmtmgr.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrprivilege.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/eval/kvrevalcontext.h"
#include "engine/local/eval/kvrexecvalues.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/eval/kvrlocalvalues.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/local/exec/kvrdmlmgr.h"
#include "engine/local/exec/kvrexecmgr.h"
#include "engine/local/exec/kvrquerymgr.h"
#include "engine/local/exec/kvrqueryvalues.h"
#include "engine/local/interp/kvrlocalprocmgr.h"
#include "engine/local/interp/kvrlocalscriptmgr.h"
#include "engine/local/interp/kvrstmtvalues.h"
#include "engine/sql/kvrparser.h"

namespace kvr {

namespace {

TKVRExprToken* ArgumentOrNull(const TKVRExprToken* Token, int32_t Index) {
  return Token != nullptr && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

}  // namespace

// ---- Kinds ----

TKVRStatementKind StatementKindOf(const TKVRExprToken* Root) {
  if (Root == nullptr) return skOther;
  if (Root->TokenType() == ttQUERY) return skQuery;
  if (Root->TokenType() != ttDYNSTATEMENT) return skOther;
  switch (Root->TokenOperator()) {
    case toINSERT:
      return skInsert;
    case toUPDATE:
      return skUpdate;
    case toDELETE:
      return skDelete;
    case toCREATE:
      if (Root->TokenID() == okTable && ArgumentOrNull(ArgumentOrNull(Root, 1), 0) != nullptr) return skCreateTableAs;
      return skOther;
    default:
      return skOther;
  }
}

TKVRExprToken* StatementParamsClause(TKVRExprToken& Root, TKVRStatementKind Kind) {
  switch (Kind) {
    case skQuery:
      return ArgumentOrNull(&Root, 0);
    case skInsert:
    case skUpdate:
    case skDelete:
      return ArgumentOrNull(ArgumentOrNull(&Root, 0), 0);
    case skCreateTableAs:
      return ArgumentOrNull(ArgumentOrNull(ArgumentOrNull(&Root, 1), 0), 0);
    default:
      return nullptr;
  }
}

// ---- TKVRDatabaseStatement ----

std::unique_ptr<TKVRExprToken> TKVRDatabaseStatement::ParseTokens() {
  RestoreCatalog();
  TKVRExprParser* Parser = Compiler().Parser;
  if (!Parser) return nullptr;
  Parser->Initialize(this);
  return Parser->ParseStatement(TKVRParseOptions{poAllowParameters, poAllowQueries, poAllowDatabaseQualifier,
                                                 poAllowSchemaQualifier, poAllowTableQualifier, poAllowInto});
}

// ---- TKVRLocalStatementManager ----

TKVRLocalStatementManager::TKVRLocalStatementManager(TKVRLocalDatabaseManager& DatabaseManagerToUse,
                                                     TKVRLocalExecutorMaker& Executors)
    : FDatabaseManager(DatabaseManagerToUse),
      FExecutors(Executors),
      FStatement(std::make_unique<TKVRDatabaseStatement>()),
      FContext(CreateForwardingContext(DatabaseManagerToUse)) {
  FStatement->SetCatalog(&FDatabaseManager.Catalog());
  FStatement->SetEffectiveUser(Session().CurrentUser());
}

TKVRLocalStatementManager::~TKVRLocalStatementManager() {
  FFreeing = true;
  try {
    Reset();
  } catch (const std::exception& E) {
    LogStatementException(Session(), E, KVRFunctionFreeStatement, FStatement->Expression());
  }
  try {
    FDataManager.reset();
    FQueryManager.reset();
    FRetiredQueryManagers.clear();
    FStatement.reset();
  } catch (const std::exception& E) {
    LogStatementException(Session(), E, KVRFunctionFreeStatement, {});
  }
}

TKVRLocalExprEvaluator& TKVRLocalStatementManager::Evaluator() const { return Session().Evaluator(); }

TKVRExprToken* TKVRLocalStatementManager::Root() const { return FStatement ? FStatement->Tokens() : nullptr; }

TKVRExecutionManager* TKVRLocalStatementManager::Executor() const {
  if (FQueryManager) return FQueryManager.get();
  return FDataManager.get();
}

std::unique_ptr<TKVRParamValues> TKVRLocalStatementManager::CreateParamValues() {
  return std::make_unique<TKVRReferencedParamValues>(Session().CharacterSet());
}

bool TKVRLocalStatementManager::GetLiveResult() { return FQueryManager && FQueryManager->LiveResult(); }

std::u16string TKVRLocalStatementManager::GetExecutionPlan() {
  TKVRExecutionManager* Manager = Executor();
  return Manager != nullptr ? Manager->GetExecutionPlan() : std::u16string();
}

int32_t TKVRLocalStatementManager::GetAffectedRowCount() {
  TKVRExecutionManager* Manager = Executor();
  return Manager != nullptr ? Manager->AffectedRowCount() : 0;
}

uint32_t TKVRLocalStatementManager::GetElapsedTime() {
  TKVRExecutionManager* Manager = Executor();
  return Manager != nullptr ? Manager->ElapsedTime() : FElapsedTime;
}

void TKVRLocalStatementManager::RebuildParamValues(TKVRExprToken* Clause) {
  TKVRParamValues& Params = ParamValues();
  Params.DeleteAll();
  if (Clause == nullptr) return;
  TKVRLocalExprEvaluator& E = Evaluator();
  for (int32_t I = 0; I < Clause->NumArguments(); ++I) {
    TKVRExprToken* Token = Clause->ArgumentTokens(I);
    if (Token == nullptr) continue;
    E.EvaluateToken(*Token);
    Params.Add(Token->Value());
  }
}

void TKVRLocalStatementManager::CreateExecutor() {
  TKVRExprToken& Tokens = *Root();
  if (FKind == skQuery) {
    FQueryManager = FExecutors.CreateQueryManager(Evaluator(), Tokens);
    FQueryManager->Prepare();
  } else {
    FDataManager = FExecutors.CreateDataManager(FKind, Evaluator(), Tokens);
    FDataManager->Prepare();
  }
}

void TKVRLocalStatementManager::Prepare(std::u16string_view StatementToPrepare) {
  FPrepared = false;
  ForgetInitializedNodes();
  // A text set again is compiled again.
  FStatement->Decompile();
  FStatement->SetExpression(StatementToPrepare);
  // Names are found with the rights as they now are, roles granted or revoked elsewhere included.
  Session().RefreshConfiguration();
  TKVRCatalogManager& Catalog = FDatabaseManager.CatalogManager();
  Catalog.BeginRead();
  try {
    FStatement->Compile();
    try {
      TKVRContextFrame Frame(Evaluator(), *FContext);
      FKind = StatementKindOf(Root());
      if (IsDataStatement(FKind)) {
        RebuildParamValues(StatementParamsClause(*Root(), FKind));
        CreateExecutor();
      } else if (FKind == skCreateTableAs) {
        RebuildParamValues(StatementParamsClause(*Root(), FKind));
      }
    } catch (...) {
      // What the failed preparation opened goes before the tree does: a derived table's temporary
      // view is given back while the tree it refers to is still there. The preparation's own failure
      // is the one to report.
      ReleaseValues();
      FStatement->Unlock();
      throw;
    }
    FStatement->Unlock();
  } catch (...) {
    Catalog.EndRead();
    throw;
  }
  Catalog.EndRead();
  FPrepared = true;
  FPreparedGeneration = PrivilegeGeneration();
}

void TKVRLocalStatementManager::SaveParamValues() {
  FSavedParams = CopyParamValues(ParamValues(), Session().CharacterSet());
}

void TKVRLocalStatementManager::Reprepare() {
  PrepareKeepingParams([this]() -> TKVRParamValues& { return ParamValues(); }, FSavedParams, [this] { Prepare(FStatement->Expression()); });
}

bool TKVRLocalStatementManager::ExecuteQuery(TKVRCursor*& Result) {
  if (FExecutionCount > 1 && WantLiveResult() != FQueryManager->WantLiveResult()) {
    // A new executor for the other kind of result; the parameter values carry over.
    Reset();
    Reprepare();
  }
  InitializeTokens(Root());
  FQueryManager->SetWantLiveResult(WantLiveResult());
  FQueryManager->SetWantConstrained(WantConstrained());
  FQueryManager->SetWantExecutionPlan(WantExecutionPlan());
  TKVRLocalCursor* Cursor = nullptr;
  bool FoundChanges = false;
  const bool Completed = FQueryManager->Execute(true, FResultCursorName, false, true, Cursor, FoundChanges, true);
  Result = Cursor;
  return Completed;
}

bool TKVRLocalStatementManager::ExecuteDataStatement() {
  InitializeTokens(Root());
  FDataManager->SetWantExecutionPlan(WantExecutionPlan());
  return FDataManager->Execute();
}

void TKVRLocalStatementManager::ExecuteOther() {
  TKVRLocalExprEvaluator& E = Evaluator();
  E.ExecuteStatement(*Root());
  FElapsedTime = Session().TotalProgressTime();
  FStmtResult = E.Context().StatementResult();
}

TKVRCursor* TKVRLocalStatementManager::Execute() {
  FStmtResult = false;
  ++FExecutionCount;
  // A reset left the statement without its values and executor: it is compiled again, keeping the
  // parameter values the client has set since.
  // Rows are changed with the table rights the catalog grants now: one another session or process
  // changed since the last execution is read again first (resetting what it prepared).
  // A query is checked again by compiling it again when any rights may have changed since.
  if (FPrepared) {
    Session().RefreshConfiguration();
    FDatabaseManager.CatalogManager().Refresh();
    if (FKind == skQuery && PrivilegeGeneration() != FPreparedGeneration) Reset();
  }
  if (!FPrepared) Reprepare();
  const bool Data = IsDataStatement(FKind);
  TKVRCursor* Result = nullptr;
  try {
    if (Data) Session().ExecuteStatusMessage(KVRStatusStarted, *FStatement, false, 0, false, 0);
    bool Completed = true;
    {
      TKVRContextFrame Frame(Evaluator(), *FContext);
      switch (FKind) {
        case skQuery:
          Completed = ExecuteQuery(Result);
          break;
        case skInsert:
        case skUpdate:
        case skDelete:
          Completed = ExecuteDataStatement();
          break;
        default:
          ExecuteOther();
          break;
      }
    }
    LogStatement();
    if (Data) SendEndStatus(Completed);
  } catch (const std::exception& E) {
    delete Result;
    if (Data) {
      try {
        SendEndStatus(false);
      } catch (...) {
        // The statement's own failure is the one that travels on.
      }
    }
    LogStatementException(Session(), E, KVRFunctionExecuteStatement, FStatement->Expression());
    throw;
  }
  return Result;
}

void TKVRLocalStatementManager::SendEndStatus(bool Completed) {
  Session().ExecuteStatusMessage(Completed ? KVRStatusDone : KVRStatusFailed, *FStatement, true, ElapsedTime(), true,
                                 AffectedRowCount());
}

void TKVRLocalStatementManager::LogStatement() {
  TKVREngineManager& Engine = Session().EngineManager();
  const TKVREngineManagerSettings& Settings = Engine.Settings();
  if (!Settings.StatementLogging()) return;
  const uint32_t Elapsed = ElapsedTime();
  if (Elapsed < Settings.MinStatementExecutionTime()) return;
  TKVRStatementLogEntry Entry;
  Entry.UserName = Session().CurrentUserName();
  Entry.ProcessName = Session().ProcessName();
  Entry.SessionID = Session().Handle();
  Entry.SessionName = Session().Name();
  Entry.SessionDescription = Session().Description();
  Entry.DatabaseName = FDatabaseManager.EvaluatorDatabaseName();
  Entry.SQL = MaskStatementPasswords(FStatement->Expression());
  Entry.ExecutionTime = Elapsed;
  Entry.RowsAffected = AffectedRowCount();
  Engine.LoggedStatements().Add(Entry);
}

void TKVRLocalStatementManager::Reset() {
  if (!FPrepared) return;
  FPrepared = false;
  ForgetInitializedNodes();
  // The parameter values live in the tokens: copies stand in for them until the next Execute.
  SaveParamValues();
  const std::exception_ptr First = ReleaseValues();
  TKVRParamValues& Params = ParamValues();
  Params.DeleteAll();
  for (int32_t I = 0; I < FSavedParams->Count(); ++I) Params.Add(FSavedParams->Items(I));
  if (First) std::rethrow_exception(First);
}

std::exception_ptr TKVRLocalStatementManager::ReleaseValues() {
  std::exception_ptr First;
  auto Protect = [&First](auto Step) {
    try {
      Step();
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  };
  TKVRExprToken* Tokens = Root();
  if (FQueryManager) {
    // The tree's values, the sources' cursors among them, are reset below: the query's filters go
    // with its cursors. A data manager may still use those cursors while it lets go.
    auto InTree = [Tokens](const TKVRExprToken* Node) {
      while (Node != nullptr && Node != Tokens) Node = Node->UpperToken();
      return Node != nullptr;
    };
    const bool CursorsGo = Tokens != nullptr && !FDataManager && InTree(FQueryManager->Tokens());
    Protect([&] { CursorsGo ? FQueryManager->UnprepareBeforeFree(FFreeing) : FQueryManager->Unprepare(); });
  }
  if (FDataManager) Protect([&] { FDataManager->Unprepare(); });
  Protect([&] { ResetTokens(Tokens); });
  if (Tokens != nullptr) {
    Protect([&] {
      TKVRLocalExprEvaluator& E = Evaluator();
      TKVRContextFrame Frame(E, *FContext);
      E.Reset(Tokens);
    });
  }
  RetireQueryManager();
  FDataManager.reset();
  ForgetInitializedNodes();
  return First;
}

void TKVRLocalStatementManager::RetireQueryManager() {
  std::erase_if(FRetiredQueryManagers, [](const std::unique_ptr<TKVRQueryManager>& Manager) {
    return !Manager->HasResultCursors();
  });
  if (FQueryManager && FQueryManager->HasResultCursors()) {
    // Its tree's values are released: the tables it read may be closed already.
    FQueryManager->ForgetSources();
    FRetiredQueryManagers.push_back(std::move(FQueryManager));
  }
  FQueryManager.reset();
}

namespace {

// The nodes whose values an execution prepares: parameter references, sub-queries, tables and
// running sums.
bool InitializedAtExecution(const TKVRExprToken& Node) {
  switch (Node.TokenType()) {
    case ttDYNPARAMREF:
    case ttQUERY:
    case ttTABLEREF:
      return true;
    case ttFUNCREF:
      return Node.TokenOperator() == toRUNSUM;
    default:
      return false;
  }
}

// What an execution prepares of one node of the tree.
void InitializeNode(TKVRExprToken& Node) {
  if (Node.TokenType() == ttDYNPARAMREF) {
    if (auto* Reference = dynamic_cast<TKVRDynamicParamReferenceValue*>(Node.Value())) Reference->UpdateTypeInformation();
    return;
  }
  if (InitializedAtExecution(Node)) InitializeQueryTokenValue(Node);
}

}  // namespace

void TKVRLocalStatementManager::ForgetInitializedNodes() {
  FInitializedNodes.clear();
  FInitializedRoot = nullptr;
  FWalkEachTime = false;
}

void TKVRLocalStatementManager::InitializeTokens(TKVRExprToken* Token) {
  if (Token == nullptr) return;
  // The tree is walked once per preparation; every execution visits the nodes found. A tree holding
  // a sub-query is walked at every execution: its executor, made when it first runs, may rearrange
  // its part of the tree. The statement itself and its own clause are not sub-queries.
  if (FInitializedRoot != Token) {
    FInitializedNodes.clear();
    FWalkEachTime = false;
    const TKVRExprToken* Clause = Token->NumArguments() > 0 ? Token->ArgumentTokens(0) : nullptr;
    WalkOperandsFirst(*Token, [&](TKVRExprToken& Node) {
      if (!InitializedAtExecution(Node)) return;
      if (Node.TokenType() == ttQUERY && &Node != Token && &Node != Clause) FWalkEachTime = true;
      // Room for an everyday statement's nodes at once, not grown by doubling from one entry.
      if (FInitializedNodes.capacity() == 0) FInitializedNodes.reserve(16);
      FInitializedNodes.push_back({&Node, nullptr, nullptr});
    });
    FInitializedRoot = Token;
  }
  if (FWalkEachTime) {
    WalkOperandsFirst(*Token, [](TKVRExprToken& Node) { InitializeNode(Node); });
    return;
  }
  for (TInitializedNode& Each : FInitializedNodes) {
    TKVRExprToken& Node = *Each.Node;
    if (Node.TokenType() != ttDYNPARAMREF) {
      InitializeQueryTokenValue(Node);
      continue;
    }
    // A token's value is made once; cast again only when it is another one.
    if (Node.Value() != Each.Value) {
      Each.Value = Node.Value();
      Each.Reference = dynamic_cast<TKVRDynamicParamReferenceValue*>(Each.Value);
    }
    if (Each.Reference != nullptr) Each.Reference->UpdateTypeInformation();
  }
}

void TKVRLocalStatementManager::ResetTokens(TKVRExprToken* Token) {
  if (Token == nullptr) return;
  WalkOperandsFirst(*Token, [](TKVRExprToken& Node) { ResetQueryTokenValue(Node); });
}

// ---- TKVRLocalExecutorMaker ----

void TKVRLocalExecutorMaker::InstallValueMakers(TKVRLocalDatabaseManager& Database) {
  // Sub-queries, statement variables and routine calls run through the engine's values, unless the
  // session has its own.
  TKVRLocalExprEvaluator& Evaluator = Database.SessionManager().Evaluator();
  InstallQueryValueMakers(Evaluator);
  InstallStatementValueMakers(Evaluator);
}

std::unique_ptr<TKVRStatementManager> TKVRLocalExecutorMaker::PrepareStatement(TKVRLocalDatabaseManager& Database,
                                                                               std::u16string_view StatementToPrepare,
                                                                               int32_t StartLine, int32_t StartColumn) {
  InstallValueMakers(Database);
  auto Manager = std::make_unique<TKVRLocalStatementManager>(Database, *this);
  Manager->Statement().SetStartLine(StartLine);
  Manager->Statement().SetStartColumn(StartColumn);
  Manager->Prepare(StatementToPrepare);
  return Manager;
}

std::unique_ptr<TKVRProcedureManager> TKVRLocalExecutorMaker::PrepareProcedure(TKVRLocalDatabaseManager& Database,
                                                                               std::u16string_view ProcedureToPrepare) {
  InstallValueMakers(Database);
  auto Manager = std::make_unique<TKVRLocalProcedureManager>(Database);
  Manager->Prepare(ProcedureToPrepare);
  return Manager;
}

std::unique_ptr<TKVRScriptManager> TKVRLocalExecutorMaker::PrepareScript(TKVRLocalDatabaseManager& Database,
                                                                         std::u16string_view ScriptToPrepare) {
  InstallValueMakers(Database);
  auto Manager = std::make_unique<TKVRLocalScriptManager>(Database);
  Manager->Prepare(ScriptToPrepare);
  return Manager;
}

std::unique_ptr<TKVRQueryManager> TKVRLocalExecutorMaker::CreateQueryManager(TKVRLocalExprEvaluator& Evaluator,
                                                                             TKVRExprToken& Root) {
  return std::make_unique<TKVRQueryManager>(Evaluator, &Root);
}

std::unique_ptr<TKVRExecutionManager> TKVRLocalExecutorMaker::CreateDataManager(TKVRStatementKind Kind,
                                                                                TKVRLocalExprEvaluator& Evaluator,
                                                                                TKVRExprToken& Root) {
  switch (Kind) {
    case skInsert:
      return std::make_unique<TKVRInsertManager>(Evaluator, &Root);
    case skUpdate:
      return std::make_unique<TKVRUpdateManager>(Evaluator, &Root);
    case skDelete:
      return std::make_unique<TKVRDeleteManager>(Evaluator, &Root);
    default:
      throw EKVRException(KVR_ERROR_STATEMENT,
                          FormatString(u"No %s is installed (%s)", u"executor", u"statement kind " + IntegerToStr(Kind)));
  }
}

}  // namespace kvr
