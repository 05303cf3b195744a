/*
 * Turns the engine's live server objects into what event handlers receive: value records for
 * sessions and traces, and a procedure object with its own parameter list. The two record makers
 * copy everything out in one pass, so a record can outlive the objects it came from, while
 * TKVRServerProcedure keeps a reference to the engine procedure and forwards its messages there.
 */
#include "engine/components/kvrserverevents.h"

#include "engine/base/kvrdatetime.h"
#include "engine/components/kvrcomperror.h"
#include "engine/remote/kvrcomms.h"
#include "engine/remote/kvrserverengine.h"
#include "engine/remote/kvrserversession.h"

namespace kvr {

// FParams is a list of its own, but Procedure is only referenced and must outlive this object.
// Nothing in this class writes FParams back, so the caller has to collect the output values after
// the handler returns.
TKVRServerProcedure::TKVRServerProcedure(TKVRServerEngineManagerProcedure& Procedure)
    : FProcedure(Procedure), FName(Procedure.Name()), FParams(std::make_unique<TParams>()) {
  LoadParamsFromValues(*FParams, Procedure.ParamValues());
}

TKVRServerProcedure::~TKVRServerProcedure() = default;

void TKVRServerProcedure::SendProgress(int32_t PercentDone, bool& Continue) {
  FProcedure.SendProgress(PercentDone, Continue);
}

void TKVRServerProcedure::SendStatusMessage(std::u16string_view StatusMessage) {
  FProcedure.SendStatusMessage(StatusMessage);
}

void TKVRServerProcedure::SendLogMessage(std::u16string_view LogMessage) { FProcedure.SendLogMessage(LogMessage); }

TKVRServerSession MakeServerSessionRecord(TKVRServerSessionManager& Session) {
  TKVRServerSession Record;
  Record.ID = Session.Handle();
  Record.Name = Session.Name();
  Record.Description = Session.Description();
  Record.Created = EngineTimeStampToDateTime(Session.Created());
  Record.UserName = Session.CurrentUserName();
  Record.ProcessName = Session.ProcessName();
  // The pointer cast gives null for another kind of session instead of raising; LastConnected,
  // Encrypted and Address then keep the record's defaults.
  if (auto* User = dynamic_cast<TKVRServerUserSessionManager*>(&Session)) {
    Record.LastConnected = EngineTimeStampToDateTime(User->LastConnected());
    Record.Connected = User->Connected();
    Record.Encrypted = User->Encrypted();
    Record.Address = User->Address();
  } else {
    Record.Connected = true;
  }
  return Record;
}

TKVRServerTrace MakeServerTraceRecord(const TKVRServerClientIdentity& Client, const TKVRCommsTrace& Trace) {
  TKVRServerTrace Record;
  Record.SessionVersion = Client.Version;
  Record.SessionBuild = Client.Build;
  Record.SessionType = Client.Type;
  Record.SessionAddress = Client.Address;
  Record.SessionProcessName = Client.ProcessName;
  Record.SessionName = Client.Name;
  Record.SessionDescription = Client.Description;
  Record.SessionThreadID = Client.ThreadID;
  Record.SessionEncrypted = Client.Encrypted;
  Record.DateTime = EngineTimeStampToDateTime(Trace.DateTime());
  // Narrowed to the record's 32 bits: an integer count of 4294967301 would arrive as 5.
  Record.ElapsedTime = static_cast<uint32_t>(Trace.ElapsedTime());
  Record.Compression = Trace.Compression();
  Record.FunctionCode = Trace.FunctionCode();
  Record.FunctionName = Trace.FunctionName();
  Record.ResultCode = Trace.ResultCode();
  Record.ResultElapsedTime = static_cast<uint32_t>(Trace.ResultElapsedTime());
  Record.Size = Trace.Size();
  Record.Info = Trace.Info();
  return Record;
}

}  // namespace kvr
