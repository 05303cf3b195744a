#include "engine/local/eval/kvrevalcontext.h"

namespace kvr {

void TKVREvaluatorContext::RestoreDatabaseManager() {
  TKVREvaluatorDatabase* Current = FCurrentDatabaseManager;
  if (Current == nullptr || Current == FDatabaseManager) {
    FCurrentDatabaseManager = FDatabaseManager;
    return;
  }
  // The owning database comes back before the close, so a close that raises cannot leave the
  // context on a database it no longer holds open.
  FCurrentDatabaseManager = FDatabaseManager;
  Current->EvaluatorClose();
}

void TKVREvaluatorContext::Assign(const TKVRManagerContext& ContextToAssign) {
  OnProgress = ContextToAssign.OnProgress;
  OnStatusMessage = ContextToAssign.OnStatusMessage;
  OnLogMessage = ContextToAssign.OnLogMessage;
  AssignFields(ContextToAssign);
  if (!ContextToAssign.IsEvaluatorContext()) return;
  const auto* From = static_cast<const TKVREvaluatorContext*>(&ContextToAssign);
  FDatabaseManager = From->FDatabaseManager;
  FCurrentDatabaseManager = From->FCurrentDatabaseManager;
  OnNotification = From->OnNotification;
  FStatementResult = From->FStatementResult;
  FEvaluationState = From->FEvaluationState;
  FNotifyExceptions = From->FNotifyExceptions;
  FFoundErrors = From->FFoundErrors;
  FResultRowValues = From->FResultRowValues;
}

void TKVREvaluatorContext::Clear() {
  OnProgress = nullptr;
  OnStatusMessage = nullptr;
  OnLogMessage = nullptr;
  OnNotification = nullptr;
  AssignFields(TKVRManagerContext());
  FDatabaseManager = nullptr;
  FCurrentDatabaseManager = nullptr;
  FStatementResult = false;
  FEvaluationState = esRun;
  FNotifyExceptions = false;
  FFoundErrors = false;
  FResultRowValues = nullptr;
}

}  // namespace kvr
