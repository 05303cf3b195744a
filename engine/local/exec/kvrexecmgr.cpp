/*
 * Carries the state common to one statement's executions. Execute zeroes the counters and
 * evaluates the leading tokens; the subclass then does its work between StartTiming and
 * StopTiming, adding plan lines to a shared builder. The plan outlives an execution until it is
 * cleared or replaced, since Execute leaves it alone.
 */
#include "engine/local/exec/kvrexecmgr.h"

#include "engine/base/kvrstredit.h"
#include "engine/local/eval/kvrevalcontext.h"
#include "engine/local/eval/kvrlocaleval.h"

namespace kvr {

namespace {

constexpr int32_t ExecutionPlanCapacity = 2048;
constexpr int32_t ExecutionPlanColumns = 80;
constexpr std::u16string_view ExecutionPlanLineBreak = u"\r\n";

}  // namespace

TKVRExecutionManager::TKVRExecutionManager(TKVRLocalExprEvaluator& EvaluatorToUse, TKVRExprToken* TokensToUse)
    : FEvaluator(EvaluatorToUse),
      FContext(std::make_unique<TKVREvaluatorContext>()),
      FTokens(TokensToUse),
      FExecutionPlanBuilder(std::make_unique<TKVRStringBuilder>()),
      FProgress(std::make_unique<TKVRExecutionProgress>(*this)) {
  FContext->SetDatabaseManager(EvaluatorToUse.Context().CurrentDatabaseManager());
}

// The resets fix the order as plan, context, progress; member destruction alone would free the
// progress object first.
TKVRExecutionManager::~TKVRExecutionManager() {
  FExecutionPlanBuilder.reset();
  FContext.reset();
  FProgress.reset();
}

// Looked up on each call, never cached, so the answer follows the database's state.
TKVRCatalog* TKVRExecutionManager::GetCatalog() const {
  TKVREvaluatorDatabase* Database = FContext->DatabaseManager();
  return Database == nullptr ? nullptr : Database->EvaluatorCatalog();
}

void TKVRExecutionManager::AddToExecutionPlan(std::u16string_view Text, bool Wrap) {
  TKVRStringBuilder& Plan = *FExecutionPlanBuilder;
  if (Plan.Capacity() == 0) Plan.SetCapacity(ExecutionPlanCapacity);
  // The break goes in front: "A", "", "B" give A, a blank line, B, but an empty first line leaves
  // no trace.
  if (Plan.Length() > 0) Plan.Append(ExecutionPlanLineBreak);
  if (Wrap)
    Plan.Append(WrapText(Text, ExecutionPlanLineBreak, u" ,", ExecutionPlanColumns, false));
  else
    Plan.Append(Text);
}

void TKVRExecutionManager::ClearExecutionPlan() { FExecutionPlanBuilder->SetLength(0); }

void TKVRExecutionManager::SetExecutionPlan(std::u16string_view Value) {
  FExecutionPlanBuilder->SetLength(0);
  FExecutionPlanBuilder->Append(Value);
}

bool TKVRExecutionManager::Execute() {
  // Zeroed before the evaluation, so an error raised there doesn't leave the previous execution's
  // figures.
  FAffectedRowCount = 0;
  FElapsedTime = 0;
  EvaluateLeadingTokens();
  return false;
}

void TKVRExecutionManager::StartTiming() { FProgress->Start(); }

void TKVRExecutionManager::StopTiming() {
  FProgress->Finish();
  FElapsedTime = FProgress->TotalTime();
}

}  // namespace kvr
