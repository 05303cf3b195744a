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

namespace {

// A context is pushed for every statement and filter, mostly with no events bound: an assignment
// between two empty events costs a copy and a destruction, skipped here.
template <typename TEvent>
void AssignContextEvent(TEvent& To, const TEvent& From) {
  if (From || To) To = From;
}

template <typename TEvent>
void ClearContextEvent(TEvent& Event) {
  if (Event) Event = nullptr;
}

}  // namespace

void TKVREvaluatorContext::Assign(const TKVRManagerContext& ContextToAssign) {
  AssignContextEvent(OnProgress, ContextToAssign.OnProgress);
  AssignContextEvent(OnStatusMessage, ContextToAssign.OnStatusMessage);
  AssignContextEvent(OnLogMessage, ContextToAssign.OnLogMessage);
  AssignFields(ContextToAssign);
  if (!ContextToAssign.IsEvaluatorContext()) return;
  const auto* From = static_cast<const TKVREvaluatorContext*>(&ContextToAssign);
  FDatabaseManager = From->FDatabaseManager;
  FCurrentDatabaseManager = From->FCurrentDatabaseManager;
  AssignContextEvent(OnNotification, From->OnNotification);
  FStatementResult = From->FStatementResult;
  FEvaluationState = From->FEvaluationState;
  FNotifyExceptions = From->FNotifyExceptions;
  FFoundErrors = From->FFoundErrors;
  FResultRowValues = From->FResultRowValues;
}

void TKVREvaluatorContext::Clear() {
  ClearContextEvent(OnProgress);
  ClearContextEvent(OnStatusMessage);
  ClearContextEvent(OnLogMessage);
  ClearContextEvent(OnNotification);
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
