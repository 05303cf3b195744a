#include "engine/local/exec/kvrdmlmgr.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrstring.h"
#include "engine/local/cursor/kvrfilterexpr.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/cursor/kvrlocalfilter.h"
#include "engine/local/eval/kvrevalcontext.h"
#include "engine/local/eval/kvrexecvalues.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/eval/kvrlocalvalues.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/local/exec/kvrquerymgr.h"
#include "engine/local/exec/kvrqueryplan.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrvirtualtablemgr.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrrow.h"

namespace kvr {

namespace {

// The index threshold UPDATE and DELETE give their query filters.
constexpr double KVRRowChangeIndexThreshold = 2.0;
// The rows UPDATE and DELETE change between two looks at the progress clock when an interval is set.
constexpr int32_t KVRRowChangeProgressRun = 32;

// The argument Position of Token, nullptr when Token has no such argument.
TKVRExprToken* ArgumentAt(const TKVRExprToken* Token, int32_t Position) {
  if (Token == nullptr || Position < 0 || Position >= Token->NumArguments()) return nullptr;
  return Token->ArgumentTokens(Position);
}

int32_t ArgumentCount(const TKVRExprToken* Token) { return Token == nullptr ? 0 : Token->NumArguments(); }

// A walked cursor is static for as long as the guard lives.
struct TKVRStaticGuard {
  TKVRLocalCursor& Cursor;
  ~TKVRStaticGuard() {
    try {
      Cursor.SetStatic(false);
    } catch (...) {
      // The statement's own outcome is what the caller hears of.
    }
  }
};

// Token evaluated; its value.
TKVRValue& Evaluated(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token) {
  Evaluator.EvaluateToken(Token);
  return *Token.Value();
}

// The query filter a condition holds in its filter slot; nullptr when it holds none.
TKVRLocalFilter* ConditionFilter(const TKVRExprToken& Condition) {
  return static_cast<TKVRLocalFilter*>(Condition.FilterObject());
}

}  // namespace

// ---- The common frame ----

TKVRDataChangeManager::TKVRDataChangeManager(TKVRLocalExprEvaluator& EvaluatorToUse, TKVRExprToken* TokensToUse)
    : TKVRExecutionManager(EvaluatorToUse, TokensToUse) {}

TKVRExprToken& TKVRDataChangeManager::Clause() const { return *Tokens()->ArgumentTokens(0); }

TKVRExprToken* TKVRDataChangeManager::ClauseArgument(int32_t Position) const { return ArgumentAt(&Clause(), Position); }

TKVRExprToken& TKVRDataChangeManager::TargetToken() const {
  return *ClauseArgument(dmlclause::Tables)->ArgumentTokens(0);
}

TKVRCursorValue& TKVRDataChangeManager::GetTargetValue() const {
  TKVRExprToken& Target = TargetToken();
  if (Target.Value() == nullptr) Evaluator().AllocateTokenValue(Target);
  return *static_cast<TKVRCursorValue*>(Target.Value());
}

TKVRSessionServices& TKVRDataChangeManager::Session() const {
  return Context().DatabaseManager()->EvaluatorSession();
}

bool TKVRDataChangeManager::HasLeadingTokens() { return ArgumentCount(ClauseArgument(dmlclause::Params)) > 0; }

void TKVRDataChangeManager::EvaluateLeadingTokens() {
  TKVRExprToken* Params = ClauseArgument(dmlclause::Params);
  for (int32_t I = 0; I < ArgumentCount(Params); ++I) Evaluator().Evaluate(Params->ArgumentTokens(I));
}

void TKVRDataChangeManager::EvaluateTableReferences() {
  TKVRExprToken* Tables = ClauseArgument(dmlclause::Tables);
  for (int32_t I = 0; I < ArgumentCount(Tables); ++I) Evaluator().Evaluate(Tables->ArgumentTokens(I));
}

int32_t TKVRDataChangeManager::PercentDone(int32_t Done, int32_t Total) {
  if (Total <= 0) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(Done) * 100 / Total);
}

void TKVRDataChangeManager::AddPlanHeader() {
  TKVRPlanWriter Plan(*this);
  Plan.Banner(PlanStatementName(), true);
  Plan.Line(PlanStatementText(PlanBuilder(*this), *Tokens()));
  Plan.Blank();
  Plan.Section(u"Target Table");
}

void TKVRDataChangeManager::AddPlanTarget() {
  TKVRLocalCursor* Cursor = GetTargetValue().Cursor();
  TKVRPlanWriter Plan(*this);
  Plan.Line(FormatString(u"%s: %s rows", TargetToken().Name(), Cursor != nullptr ? Cursor->RowCount() : 0));
  Plan.Blank();
}

void TKVRDataChangeManager::AddPlanFooter(bool Completed) {
  TKVRPlanWriter(*this).Closing(Completed, AffectedRowCount(), PlanPastTense(), ElapsedTime());
}

bool TKVRDataChangeManager::Execute() {
  TKVRExecutionManager::Execute();
  ClearExecutionPlan();
  TKVRSessionServices& Owner = Session();
  Owner.StartProgress();
  StartTiming();
  bool Completed = false;
  try {
    if (WantExecutionPlan()) AddPlanHeader();
    OpenTarget();
    if (WantExecutionPlan()) AddPlanTarget();
    Completed = ExecuteStatement();
  } catch (...) {
    StopTiming();
    Owner.EndProgress();
    throw;
  }
  StopTiming();
  Owner.EndProgress();
  if (WantExecutionPlan()) AddPlanFooter(Completed);
  return Completed;
}

void TKVRDataChangeManager::OpenTarget() { Evaluator().EvaluateToken(TargetToken()); }

// ---- INSERT ----

TKVRInsertManager::TKVRInsertManager(TKVRLocalExprEvaluator& EvaluatorToUse, TKVRExprToken* TokensToUse)
    : TKVRDataChangeManager(EvaluatorToUse, TokensToUse) {
  if (TKVRExprToken* Query = ClauseArgument(dmlclause::SourceQuery)) {
    FQueryManager = std::make_unique<TKVRQueryManager>(EvaluatorToUse, Query);
    FQueryManager->SetWantLiveResult(true);
  }
}

TKVRInsertManager::~TKVRInsertManager() {
  try {
    Unprepare();
  } catch (...) {
    // A destructor never throws; the statement manager logs what its own Unprepare raises.
  }
  FQueryManager.reset();
}

void TKVRInsertManager::Prepare() {
  Evaluator().Initialize(ClauseArgument(dmlclause::Columns));
  Evaluator().Initialize(ClauseArgument(dmlclause::Values));
  EvaluateTableReferences();
  if (FQueryManager) FQueryManager->Prepare();
}

void TKVRInsertManager::OpenTarget() { GetTargetValue().OpenForRowWrites(); }

void TKVRInsertManager::Unprepare() {
  if (FQueryManager) FQueryManager->Unprepare();
}

bool TKVRInsertManager::ExecuteStatement() {
  TKVRExprToken* Columns = ClauseArgument(dmlclause::Columns);
  for (int32_t I = 0; I < ArgumentCount(Columns); ++I) Evaluator().EvaluateToken(*Columns->ArgumentTokens(I));
  if (ClauseArgument(dmlclause::SourceQuery) != nullptr) return InsertQueryRows();
  return InsertValues();
}

bool TKVRInsertManager::InsertValues() {
  TKVRExprToken& Columns = *ClauseArgument(dmlclause::Columns);
  TKVRExprToken* Rows = ClauseArgument(dmlclause::Values);
  TKVRCursorValue& Target = GetTargetValue();
  TKVRLocalCursor& Cursor = *Target.Cursor();
  TKVRCursorRow& Row = *Target.ActiveRow();
  for (int32_t R = 0; R < ArgumentCount(Rows); ++R) {
    TKVRExprToken& RowToken = *Rows->ArgumentTokens(R);
    Row.Initialize();
    for (int32_t J = 0; J < RowToken.NumArguments(); ++J) {
      TKVRExprToken& ValueToken = *RowToken.ArgumentTokens(J);
      Columns.ArgumentTokens(J)->Value()->Assign(Evaluated(Evaluator(), ValueToken));
    }
    // The statement reads what was stored from Row, never from the cursor's position.
    if (Cursor.InsertStaying(Row)) SetAffectedRowCount(AffectedRowCount() + 1);
    // Parameters used as values learn what was stored: identities and generated values included.
    for (int32_t J = 0; J < RowToken.NumArguments(); ++J) {
      TKVRExprToken& ValueToken = *RowToken.ArgumentTokens(J);
      if (ValueToken.TokenType() != ttDYNPARAMREF) continue;
      auto& Param = static_cast<TKVRDynamicParamReferenceValue&>(*ValueToken.Value());
      const int32_t Kind = Param.ParamType();
      if (Kind != ptOutput && Kind != ptInputOutput) continue;
      // Mostly the stored value is the one given: writing it back would change nothing.
      TKVRValue& Stored = *Columns.ArgumentTokens(J)->Value();
      if (!Param.HoldsDatumOf(Stored)) Param.Assign(Stored);
    }
  }
  return true;
}

bool TKVRInsertManager::InsertQueryRows() {
  TKVRLocalCursor* Result = nullptr;
  bool FoundChanges = false;
  if (!FQueryManager->Execute(true, u"Query", true, true, Result, FoundChanges, false)) {
    delete Result;
    return false;
  }
  std::unique_ptr<TKVRLocalCursor> ResultCursor(Result);
  std::unique_ptr<TKVRCursorRow> ResultRow = ResultCursor->CreateRow(true);
  TKVRExprToken& Columns = *ClauseArgument(dmlclause::Columns);
  TKVRCursorColumns& ResultColumns = ResultCursor->CursorColumns();
  // Where each target column's value stands in a result row, looked up once.
  std::vector<int32_t> Positions(static_cast<size_t>(Columns.NumArguments()));
  for (int32_t I = 0; I < Columns.NumArguments(); ++I)
    Positions[static_cast<size_t>(I)] = ResultColumns.Items(I)->SourceColumn()->Position();
  TKVRCursorValue& Target = GetTargetValue();
  TKVRLocalCursor& Cursor = *Target.Cursor();
  TKVRCursorRow& Row = *Target.ActiveRow();
  const int32_t BatchSize = Cursor.TableManager().BatchSize();
  int32_t Count = 0;
  bool Continue = true;
  Cursor.BeginUpdate();
  try {
    // The rows to insert are fixed before the first insert: over the target table itself (a live
    // result) the rows inserted never join the walk.
    ResultCursor->SetStatic(true);
    TKVRStaticGuard Guard{*ResultCursor};
    while (Continue && !ResultCursor->EoF()) {
      ResultCursor->GetCurrentRow(*ResultRow, false);
      if (ResultRow->Status() != rsDeleted) {
        Row.Initialize();
        for (int32_t I = 0; I < Columns.NumArguments(); ++I)
          Columns.ArgumentTokens(I)->Value()->Assign(*ResultRow->Values().Items(Positions[static_cast<size_t>(I)]));
        if (Cursor.InsertStaying(Row)) ++Count;
        if (BatchSize > 0 && Count % BatchSize == 0) {
          Cursor.FlushUpdate();
          SetAffectedRowCount(Count);
        }
      }
      ResultCursor->Next();
      Continue = Session().CheckProgressInterval(PercentDone(Count, ResultCursor->RowCount()));
    }
  } catch (...) {
    Cursor.AbortUpdate();
    throw;
  }
  Cursor.EndUpdate();
  SetAffectedRowCount(Count);
  return Continue;
}

// ---- UPDATE and DELETE ----

void TKVRRowChangeManager::Prepare() {
  Evaluator().Initialize(ClauseArgument(dmlclause::Tables));
  Evaluator().Initialize(ClauseArgument(dmlclause::Remaining));
  EvaluateTableReferences();
  FUnconditional = ArgumentCount(ClauseArgument(dmlclause::Remaining)) == 0;
}

void TKVRUpdateManager::Prepare() {
  Evaluator().Initialize(ClauseArgument(dmlclause::Columns));
  Evaluator().Initialize(ClauseArgument(dmlclause::Values));
  TKVRRowChangeManager::Prepare();
  FPlainValues = true;
  TKVRExprToken* Values = ClauseArgument(dmlclause::Values);
  for (int32_t I = 0; I < ArgumentCount(Values); ++I)
    if (TKVRExprToken* Value = Values->ArgumentTokens(I))
      WalkOperandsFirst(*Value, [this](TKVRExprToken& Token) {
        switch (Token.TokenType()) {
          case ttCONST:
          case ttCOLUMNREF:
          case ttDYNPARAMREF:
          case ttPARAMREF:
          case ttBINARY:
          case ttUNARY:
            break;
          default:
            FPlainValues = false;
        }
      });
  FindIntegerSteps();
}

void TKVRUpdateManager::FindIntegerSteps() {
  TKVRExprToken* Targets = ClauseArgument(dmlclause::Columns);
  TKVRExprToken* Values = ClauseArgument(dmlclause::Values);
  const int32_t Count = ArgumentCount(Targets);
  FIntegerSteps.assign(static_cast<size_t>(std::max(Count, 0)), TIntegerStep());
  auto IsColumn = [](const TKVRExprToken* Token) {
    return Token != nullptr && (Token->TokenType() == ttCOLUMNREF || Token->TokenType() == ttLINKEDCOLUMNREF);
  };
  // Read alike: the same kind of reference to the same position of the same source.
  auto SameColumn = [](const TKVRExprToken& A, const TKVRExprToken& B) {
    return A.TokenType() == B.TokenType() && A.SourceToken() == B.SourceToken() && A.Position() == B.Position();
  };
  auto IntegerConstant = [](const TKVRExprToken* Token) {
    return Token != nullptr && Token->TokenType() == ttCONST && Token->DataType() == dtInteger;
  };
  for (int32_t I = 0; I < Count && I < ArgumentCount(Values); ++I) {
    const TKVRExprToken* Target = Targets->ArgumentTokens(I);
    const TKVRExprToken* Value = Values->ArgumentTokens(I);
    if (!IsColumn(Target) || Target->DataType() != dtInteger || Value == nullptr ||
        Value->TokenType() != ttBINARY || Value->DataType() != dtInteger)
      continue;
    const bool Add = Value->TokenOperator() == toADD;
    if (!Add && Value->TokenOperator() != toSUB) continue;
    const TKVRExprToken* Left = Value->LeftToken();
    const TKVRExprToken* Right = Value->RightToken();
    if (Left == nullptr || Right == nullptr || Left->DataType() != dtInteger || Right->DataType() != dtInteger)
      continue;
    TIntegerStep& Step = FIntegerSteps[static_cast<size_t>(I)];
    if (IsColumn(Left) && SameColumn(*Left, *Target) && IntegerConstant(Right)) {
      Step.Direct = true;
      Step.Subtract = !Add;
      Step.Constant = Value->RightToken();
    } else if (Add && IsColumn(Right) && SameColumn(*Right, *Target) && IntegerConstant(Left)) {
      Step.Direct = true;
      Step.Constant = Value->LeftToken();
    }
  }
}

bool TKVRUpdateManager::StepDelta(TIntegerStep& Step, int64_t& Delta) {
  if (!Step.Known) {
    TKVRValue& Constant = Evaluated(Evaluator(), *Step.Constant);
    if (Constant.DataType() != dtInteger || Constant.Null()) {
      Step.Direct = false;
      return false;
    }
    const int64_t Value = Constant.AsInteger();
    Step.Delta = Step.Subtract ? -Value : Value;
    Step.Known = true;
  }
  Delta = Step.Delta;
  return true;
}

void TKVRRowChangeManager::Unprepare() {
  // The filters belong to the table references' cursors, which go with the tokens' values: no
  // condition may keep pointing at one.
  DropQueryFilters();
}

void TKVRRowChangeManager::DropQueryFilters() {
  TKVRExprToken* Tables = Tokens() != nullptr ? ClauseArgument(dmlclause::Tables) : nullptr;
  for (int32_t T = 0; T < ArgumentCount(Tables); ++T) {
    TKVRExprToken& Table = *Tables->ArgumentTokens(T);
    auto* Value = static_cast<TKVRCursorValue*>(Table.Value());
    TKVRLocalCursor* Cursor = Value != nullptr ? Value->Cursor() : nullptr;
    TKVRExprToken* Conditions = ArgumentAt(&Table, 1);
    for (int32_t C = 0; C < ArgumentCount(Conditions); ++C) {
      TKVRExprToken* Condition = Conditions->ArgumentTokens(C);
      if (Condition == nullptr || ConditionFilter(*Condition) == nullptr) continue;
      const int32_t Handle = ConditionFilter(*Condition)->Handle();
      Condition->SetFilterObject(nullptr);
      if (Cursor != nullptr) Cursor->DropQueryFilter(Handle);
    }
  }
}

void TKVRRowChangeManager::CreateQueryFilters() {
  TKVRExprToken* Tables = ClauseArgument(dmlclause::Tables);
  for (int32_t T = 0; T < ArgumentCount(Tables); ++T) {
    TKVRExprToken& Table = *Tables->ArgumentTokens(T);
    TKVRExprToken* Conditions = ArgumentAt(&Table, 1);
    for (int32_t C = 0; C < ArgumentCount(Conditions); ++C) {
      TKVRExprToken* Condition = Conditions->ArgumentTokens(C);
      if (Condition == nullptr || ConditionFilter(*Condition) != nullptr) continue;
      TKVRQueryFilterOptions Options;
      Options.CaseInsensitiveMatch = false;
      Options.NoPartialMatch = true;
      Options.CostOptimization = true;
      Options.NoIndexThreshhold = KVRRowChangeIndexThreshold;
      Options.TargetTableToken = &Table;
      Options.OptimizationOrder = true;
      TKVRLocalCursor& Cursor = *static_cast<TKVRCursorValue*>(Table.Value())->Cursor();
      TKVRLocalFilter& Filter = Cursor.CreateQueryFilter(Context(), Condition, Options);
      Condition->SetFilterObject(&Filter);
      if (WantExecutionPlan()) TKVRPlanWriter(*this).TableFilter(Table, Filter);
    }
  }
}

void TKVRRowChangeManager::AddRemainingConditionsToPlan() {
  TKVRExprToken* Remaining = ClauseArgument(dmlclause::Remaining);
  if (!WantExecutionPlan() || Remaining == nullptr) return;
  TKVRPlanWriter Plan(*this);
  for (int32_t I = 0; I < Remaining->NumArguments(); ++I)
    if (TKVRExprToken* Condition = Remaining->ArgumentTokens(I)) Plan.RowCondition(PlanBuilder(*this), *Condition);
}

bool TKVRRowChangeManager::ActivateQueryFilters(int32_t MinOptimizeType, int32_t MaxOptimizeType, bool WantProgress) {
  TKVRExprToken* Tables = ClauseArgument(dmlclause::Tables);
  for (int32_t T = 0; T < ArgumentCount(Tables); ++T) {
    TKVRExprToken& Table = *Tables->ArgumentTokens(T);
    TKVRExprToken* Conditions = ArgumentAt(&Table, 1);
    for (int32_t C = 0; C < ArgumentCount(Conditions); ++C) {
      TKVRExprToken* Condition = Conditions->ArgumentTokens(C);
      TKVRLocalFilter* Filter = Condition != nullptr ? ConditionFilter(*Condition) : nullptr;
      if (Filter == nullptr) continue;
      const int32_t OptimizeType = Filter->OptimizeType();
      if (OptimizeType < MinOptimizeType || OptimizeType > MaxOptimizeType) continue;
      TKVRLocalCursor& Cursor = *static_cast<TKVRCursorValue*>(Table.Value())->Cursor();
      if (!Cursor.ActivateQueryFilter(Filter->Handle(), WantProgress)) return false;
    }
  }
  return true;
}

bool TKVRRowChangeManager::RowQualifies() {
  if (FUnconditional) return true;
  TKVRExprToken* Remaining = ClauseArgument(dmlclause::Remaining);
  for (int32_t I = 0; I < ArgumentCount(Remaining); ++I) {
    TKVRValue& Result = Evaluated(Evaluator(), *Remaining->ArgumentTokens(I));
    if (Result.Null() || !Result.AsBoolean()) return false;
  }
  return true;
}

bool TKVRRowChangeManager::ExecuteStatement() {
  bool Result = true;
  if (ClauseArgument(dmlclause::Remaining) != nullptr) {
    if (WantExecutionPlan()) TKVRPlanWriter(*this).Section(u"Filtering");
    DropQueryFilters();
    CreateQueryFilters();
    AddRemainingConditionsToPlan();
    Result = ActivateQueryFilters(0, 2, true);
  }
  if (!Result) {
    SetAffectedRowCount(0);
    return false;
  }
  TKVRCursorValue& Target = GetTargetValue();
  TKVRLocalCursor& Cursor = *Target.Cursor();
  TKVRCursorRow& Row = *Target.ActiveRow();
  const int32_t BatchSize = Cursor.TableManager().BatchSize();
  // The clock is read once per run of rows: with an interval set, a look a few rows later changes
  // nothing anyone could see; without one every row is reported, as before.
  const int32_t ProgressEvery = Session().ProgressInterval() > 0 ? KVRRowChangeProgressRun : 1;
  int32_t ProgressDue = ProgressEvery;
  bool Continue = true;
  int32_t Count = 0;
  Cursor.BeginUpdate();
  try {
    // The rows to visit are fixed before the first change: rows the statement changes or adds neither
    // join nor leave them.
    Cursor.SetStatic(true);
    TKVRStaticGuard Guard{Cursor};
    struct TRowsGuard {
      TKVRRowChangeManager& Manager;
      TKVRLocalCursor& Cursor;
      ~TRowsGuard() { Manager.EndRows(Cursor); }
    };
    TRowsGuard RowsGuard{*this, Cursor};
    BeginRows(Cursor, Row);
    if (Target.FirstRow(true, Continue)) {
      const int32_t RowCount = Cursor.RowCount();
      while (Continue) {
        // Without a condition left the test is skipped inline: it is the same for every row.
        if (FUnconditional || RowQualifies()) {
          if (ChangeRow(Cursor, Row)) ++Count;
          if (BatchSize > 0 && Count % BatchSize == 0) {
            Cursor.FlushUpdate();
            SetAffectedRowCount(Count);
          }
        }
        if (!Target.NextRow(true, Continue)) break;
        if (--ProgressDue > 0) continue;
        ProgressDue = ProgressEvery;
        Continue = Session().CheckProgressInterval(PercentDone(Count, RowCount));
      }
    }
  } catch (...) {
    Cursor.AbortUpdate();
    throw;
  }
  Cursor.EndUpdate();
  SetAffectedRowCount(Count);
  return Continue;
}

void TKVRUpdateManager::LockRowsAhead(TKVRLocalCursor& Cursor, int32_t RowNumber) {
  // Every row of the static cursor is changed when no condition is left to test per row: the run of
  // them from this row on is locked at once instead of one system call per row. The transaction
  // keeps each row's lock to its end either way.
  if (!FUnconditional || !Cursor.Static() || RowNumber < 1) return;
  if (RowNumber >= FAheadFirst && RowNumber <= FAheadLast) return;
  const int32_t Run = Cursor.FilterBitmap().NextBitsSet(RowNumber - 1, MaxRowsLockedAhead);
  if (Run < 2) return;
  FAheadFirst = RowNumber;
  FAheadLast = RowNumber + Run - 1;
  FAheadHeld = Cursor.TableManager().LockTransactionRows(RowNumber, Run);
}

void TKVRUpdateManager::BeginRows(TKVRLocalCursor& Cursor, TKVRCursorRow& Row) {
  // A run tried by an earlier execution says nothing of this one's rows, nor of its transaction.
  FAheadFirst = 0;
  FAheadLast = -1;
  FAheadHeld = false;
  for (TIntegerStep& Step : FIntegerSteps) Step.RowPosition = -1;
  FEditsKeepLocks = FPlainValues && FUnconditional && Cursor.TableManager().EditsKeepTransactionLocks();
  if (!FEditsKeepLocks) return;
  FWalkManager = &Cursor.TableManager();
  FWalkManager->BeginWalkChanges(Row.Values());
}

void TKVRUpdateManager::EndRows(TKVRLocalCursor& Cursor) noexcept {
  (void)Cursor;
  if (FWalkManager != nullptr) std::exchange(FWalkManager, nullptr)->EndWalkChanges();
}

bool TKVRUpdateManager::ChangeRow(TKVRLocalCursor& Cursor, TKVRCursorRow& Row) {
  TKVRExprToken& Targets = *ClauseArgument(dmlclause::Columns);
  TKVRExprToken& Values = *ClauseArgument(dmlclause::Values);
  const bool Pessimistic = Cursor.DatabaseManager().RowLockProtocol() == rpPessimistic;
  // A row the transaction holds already stays its own: taking the lock for the cursor and handing it
  // back after the change would change nothing that anyone could see.
  bool LockForCursor = Pessimistic;
  // A row the transaction held before the walk read it (a run locked ahead, or an earlier statement)
  // is as the walk read it when nothing ran in between: no condition tested per row, no user code
  // in the values.
  bool HeldSinceRead = false;
  if (Pessimistic) {
    TKVRVirtualTableManager& Manager = Cursor.TableManager();
    // A row of the run locked ahead, read after its lock was taken, needs no look-up: nothing the
    // walk of a plain statement runs lets the transaction's locks go or moves them to a cursor.
    const int32_t Number = Row.Number();
    const bool InHeldRun = FAheadHeld && Number > FAheadFirst && Number <= FAheadLast;
    HeldSinceRead = FEditsKeepLocks && (InHeldRun || Manager.TransactionKeepsRowLock(Number));
    if (!HeldSinceRead) {
      LockRowsAhead(Cursor, Row.Number());
      LockForCursor = !FPlainValues || !Manager.EditKeepsTransactionLock(Row.Number());
      if (LockForCursor) Cursor.LockRowForUpdate(Row);
    } else {
      LockForCursor = false;
    }
  }
  try {
    for (int32_t I = 0; I < Targets.NumArguments(); ++I) {
      // A column stepped by a constant: the sum goes straight into its slot. Anything else the
      // step cannot store (NULL, another type, a sum out of range) takes the general evaluation.
      // The constant is read at the first row of an execution (StepDelta); the rows after take its
      // delta as known.
      int64_t Delta = 0;
      TIntegerStep* Step =
          static_cast<size_t>(I) < FIntegerSteps.size() ? &FIntegerSteps[static_cast<size_t>(I)] : nullptr;
      // The rows after the first take the slot at the position the reference found, unevaluated.
      if (Step != nullptr && Step->RowPosition >= 0) {
        TKVRRowValue& Slot = *Row.Values().Items(Step->RowPosition);
        if (typeid(Slot) == typeid(TKVRStaticRowValue) && static_cast<TKVRStaticRowValue&>(Slot).AddToInteger(Step->Delta))
          continue;
      }
      TKVRValue& Column = Evaluated(Evaluator(), *Targets.ArgumentTokens(I));
      if (Step != nullptr && Step->Direct && Column.DataType() == dtInteger &&
          (Step->Known ? (Delta = Step->Delta, true) : StepDelta(*Step, Delta))) {
        TKVRValue& Slot = Column.DatumSource();
        if (&Slot != &Column && typeid(Slot) == typeid(TKVRStaticRowValue) &&
            static_cast<TKVRStaticRowValue&>(Slot).AddToInteger(Delta)) {
          const int32_t Position = Targets.ArgumentTokens(I)->Position();
          if (Position >= 0 && Position < Row.Values().Count() && &Slot == Row.Values().Items(Position))
            Step->RowPosition = Position;
          continue;
        }
      }
      Column.Assign(Evaluated(Evaluator(), *Values.ArgumentTokens(I)));
    }
    // The walk moves to its next row before it looks at the cursor again.
    return Cursor.UpdateAndMoveOn(Row, HeldSinceRead);
  } catch (...) {
    if (LockForCursor) Cursor.ReleaseRowLock(Row, false);
    throw;
  }
}

bool TKVRDeleteManager::ChangeRow(TKVRLocalCursor& Cursor, TKVRCursorRow& Row) { return Cursor.Delete(Row); }

}  // namespace kvr
