/*
 * Runs a stored procedure by name on top of the base's steps: preparing obtains a procedure
 * manager from the database, Execute relies on that manager being there, and releasing hands it
 * back.
 */
#include "engine/components/kvrstoredproc.h"

#include "engine/base/kvrdbmgr.h"
#include "engine/base/kvrstring.h"
#include "engine/components/kvrcomperror.h"
#include "engine/values/kvrprocmgr.h"
#include "platform/data/dberrors.h"

namespace kvr {

TKVRStoredProc::~TKVRStoredProc() {
  try {
    // Done here because in the base destructor the virtual FreeHandle no longer reaches this
    // class.
    Disconnect();
  } catch (...) {
    // A destructor cannot report; the database gives back what is left when it closes.
  }
}

void TKVRStoredProc::SetStoredProcName(std::u16string_view Value) {
  if (ComponentState().Contains(csLoading)) {
    FProcName = Value;
    return;
  }
  Disconnect();
  // Tested after the disconnect, so even the same name in other letter case closes and unprepares,
  // but keeps FProcName and Params.
  if (SameTextNoLocale(FProcName, Value)) return;
  FProcName = Value;
  Params().Clear();
}

void TKVRStoredProc::CheckPreparable() const {
  if (FProcName.empty()) DatabaseError(SKVRNoProcedureName, this);
}

void TKVRStoredProc::PrepareHandle(TKVRDatabaseManager& Database) {
  FProcedureHandle = CallEngine(this, [&] { return Database.PrepareProcedure(FProcName); });
  try {
    MergeParamsFromValues(Params(), FProcedureHandle->ParamValues());
  } catch (...) {
    // FPrepared is still false here, so no later unprepare would free this manager.
    Database.FreeProcedureManager(FProcedureHandle);
    throw;
  }
}

void TKVRStoredProc::FreeHandle(TKVRDatabaseManager* Database) {
  if (FProcedureHandle == nullptr) return;
  if (Database != nullptr) CallEngine(this, [&] { Database->FreeProcedureManager(FProcedureHandle); });
  FProcedureHandle = nullptr;
}

std::unique_ptr<TKVRCursor> TKVRStoredProc::Execute() { return ExecuteManager(*FProcedureHandle, nullptr); }

void TKVRStoredProc::PSSetCommandText(const std::u16string& CommandText) {
  if (!CommandText.empty()) SetStoredProcName(CommandText);
}

}  // namespace kvr
