/*
 * Switches an evaluation context back to its own database and copies one context's state onto
 * another. Two database pointers drive this: when the current one differs from the owned one, it
 * stands for a database that must be closed on the way back.
 */
#include "engine/local/kvrevalcontext.h"

namespace kvr {

void TKVREvaluatorContext::RestoreDatabaseManager() {
  TKVREvaluatorDatabase* Current = FCurrentDatabaseManager;
  // Null means nothing was made current, and equality means the context stands on its own
  // database. Neither case leaves anything to close.
  if (Current == nullptr || Current == FDatabaseManager) {
    FCurrentDatabaseManager = FDatabaseManager;
    return;
  }
  // The owning database comes back before the close, so a close that raises cannot leave the
  // context on a database it no longer holds open.
  FCurrentDatabaseManager = FDatabaseManager;
  Current->EvaluatorClose();
}

// Both database pointers are copied as they stand and nothing is opened, so a source switched to
// another database leaves this context switched to it too.
void TKVREvaluatorContext::Assign(const TKVREvaluatorContext& ContextToAssign) {
  FDatabaseManager = ContextToAssign.FDatabaseManager;
  FCurrentDatabaseManager = ContextToAssign.FCurrentDatabaseManager;
  OnProgress = ContextToAssign.OnProgress;
  OnStatusMessage = ContextToAssign.OnStatusMessage;
  OnLogMessage = ContextToAssign.OnLogMessage;
  OnNotification = ContextToAssign.OnNotification;
  FAborted = ContextToAssign.FAborted;
  FStatementResult = ContextToAssign.FStatementResult;
  FEvaluationState = ContextToAssign.FEvaluationState;
  FNotifyExceptions = ContextToAssign.FNotifyExceptions;
  FCurException = ContextToAssign.FCurException;
  FRetryAfterException = ContextToAssign.FRetryAfterException;
  FLoadingUpdates = ContextToAssign.FLoadingUpdates;
  FFoundErrors = ContextToAssign.FFoundErrors;
  FOperationType = ContextToAssign.FOperationType;
  FCurrentTable = ContextToAssign.FCurrentTable;
  FCurrentRowValues = ContextToAssign.FCurrentRowValues;
  FResultRowValues = ContextToAssign.FResultRowValues;
}

}  // namespace kvr
