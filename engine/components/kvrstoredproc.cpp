#include "engine/components/kvrstoredproc.h"

#include <utility>

#include "engine/base/kvrdbmgr.h"
#include "engine/base/kvrstring.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcomperror.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrprocmgr.h"
#include "platform/data/dberrors.h"

namespace kvr {

TKVRStoredProc::TKVRStoredProc(TComponent* AOwner) : TKVRDBDataSet(AOwner) {}

TKVRStoredProc::~TKVRStoredProc() {
  try {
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
  if (SameTextNoLocale(FProcName, Value)) return;
  FProcName = Value;
  FParams.Clear();
}

void TKVRStoredProc::CopyParams(TParams& Target) {
  if (FPrepared || FParams.Count() > 0) {
    Target.Assign(&FParams);
    return;
  }
  Prepare();
  try {
    Target.Assign(&FParams);
  } catch (...) {
    UnPrepare();
    throw;
  }
  UnPrepare();
}

// ---- Preparing ----

void TKVRStoredProc::SetPrepared(bool Value) {
  if (Value)
    Prepare();
  else
    UnPrepare();
}

void TKVRStoredProc::ChangePrepared(bool Value) {
  if (Active()) DatabaseError(SDataSetOpen, this);
  if (FPrepared == Value) return;
  if (Value) {
    if (FProcName.empty()) DatabaseError(SKVRNoProcedureName, this);
    TKVRDatabaseManager* Database = DBHandle();
    if (Database == nullptr) DatabaseError(SKVRDatabaseClosed, this);
    DoBeforePrepare();
    FProcedureHandle = CallEngine(this, [&] { return Database->PrepareProcedure(FProcName); });
    try {
      MergeParamsFromValues(FParams, FProcedureHandle->ParamValues());
    } catch (...) {
      Database->FreeProcedureManager(FProcedureHandle);
      throw;
    }
    FPrepared = true;
    DoAfterPrepare();
    return;
  }
  DoBeforeUnPrepare();
  if (FProcedureHandle != nullptr) {
    // Without a database the call went with it (the database component is being freed).
    if (TKVRDatabaseManager* Database = DBHandle())
      CallEngine(this, [&] { Database->FreeProcedureManager(FProcedureHandle); });
    FProcedureHandle = nullptr;
  }
  FPrepared = false;
  DoAfterUnPrepare();
}

void TKVRStoredProc::Prepare() {
  PrepareUnderFlag(*this, [this] { ChangePrepared(true); });
}

void TKVRStoredProc::UnPrepare() {
  UnPrepareUnderFlag(*this, [this] { ChangePrepared(false); });
}

bool TKVRStoredProc::SetDBFlag(TKVRDatabaseFlag Flag, bool Value) {
  if (ClearsLastFlag(*this, Flag, Value)) ChangePrepared(false);
  return TKVRDBDataSet::SetDBFlag(Flag, Value);
}

void TKVRStoredProc::Disconnect() {
  TKVRDBDataSet::Disconnect();
  UnPrepare();
}

// ---- Executing ----

std::unique_ptr<TKVRCursor> TKVRStoredProc::CreateHandle() {
  if (UseExistingHandle()) return TKVRDBDataSet::CreateHandle();
  return PrepareAndExecute();
}

std::unique_ptr<TKVRCursor> TKVRStoredProc::PrepareAndExecute() {
  if (FProcName.empty()) DatabaseError(SKVRNoProcedureName, this);
  try {
    ChangePrepared(true);
    return Execute();
  } catch (...) {
    RaiseComponentError(this);
  }
}

TKVRSessionEventRoute::THandlers TKVRStoredProc::Handlers(bool Always) {
  TKVRSessionEventRoute::THandlers Result;
  if (Always || OnProgress)
    Result.Progress = [this](int32_t PercentDone, bool& Continue) { DoProgress(PercentDone, Continue); };
  if (Always || OnStatusMessage) Result.StatusMessage = [this](const std::u16string& Text) { DoStatusMessage(Text); };
  if (Always || OnLogMessage) Result.LogMessage = [this](const std::u16string& Text) { DoLogMessage(Text); };
  return Result;
}

std::unique_ptr<TKVRCursor> TKVRStoredProc::Execute() {
  TKVRProcedureManager& Procedure = *FProcedureHandle;
  TKVRSessionEventRoute Route(BorrowedSessionManager(*this), &Procedure, Handlers(false));
  TKVRParamValues& Values = Procedure.ParamValues();
  AssignParamsToValues(FParams, Values);
  std::unique_ptr<TKVRCursor> Cursor(Procedure.Execute());
  AssignOutputValuesToParams(FParams, Values);
  FExecutionTime = Procedure.ElapsedTime() / 1000.0;
  // The engine may stop short without raising when the handler cancels: the call still ends as
  // cancelled.
  if (Route.Cancelled()) {
    Cursor.reset();
    throw EAbort();
  }
  return Cursor;
}

void TKVRStoredProc::ExecProc() {
  ExecuteUnderFlag(*this, [this] { return PrepareAndExecute(); });
}

// ---- Transfer ----

void TKVRStoredProc::Import(const TKVRTextFileOptions& Options) {
  CheckActive();
  TKVRSessionEventRoute Route(BorrowedSessionManager(*this), nullptr, Handlers(true));
  TKVRDBDataSet::Import(Options);
}

void TKVRStoredProc::Export(const TKVRTextFileOptions& Options) {
  CheckActive();
  TKVRSessionEventRoute Route(BorrowedSessionManager(*this), nullptr, Handlers(true));
  TKVRDBDataSet::Export(Options);
}

// ---- Provider support ----

void TKVRStoredProc::PSSetCommandText(const std::u16string& CommandText) {
  if (!CommandText.empty()) SetStoredProcName(CommandText);
}

void TKVRStoredProc::PSSetParams(TParams* AParams) {
  if (AParams != nullptr && AParams->Count() > 0) FParams.Assign(AParams);
  Close();
}

// ---- Events ----

void TKVRStoredProc::DoProgress(int32_t PercentDone, bool& Continue) {
  if (OnProgress) OnProgress(this, PercentDone, Continue);
}

void TKVRStoredProc::DoStatusMessage(const std::u16string& StatusMessage) {
  if (OnStatusMessage) OnStatusMessage(this, StatusMessage);
}

void TKVRStoredProc::DoLogMessage(const std::u16string& LogMessage) {
  if (OnLogMessage) OnLogMessage(this, LogMessage);
}

void TKVRStoredProc::DoBeforePrepare() {
  if (BeforePrepare) BeforePrepare(this);
}

void TKVRStoredProc::DoAfterPrepare() {
  if (AfterPrepare) AfterPrepare(this);
}

void TKVRStoredProc::DoBeforeUnPrepare() {
  if (BeforeUnPrepare) BeforeUnPrepare(this);
}

void TKVRStoredProc::DoAfterUnPrepare() {
  if (AfterUnPrepare) AfterUnPrepare(this);
}

}  // namespace kvr
