/*
 * Drives statements, procedures and scripts that live on the server, with an object here holding
 * the server handle of each. An operation packs its arguments into a body, passes through Request,
 * which puts the handle in front and runs the session's request cycle, and then decodes the reply
 * in the order the server wrote it. A reply that carries a result set ends in ReadResultCursor,
 * which builds and registers a cursor for it. Destruction takes the object off its database
 * manager's list and then frees the handle on the server. Script debugging spans two calls: Debug
 * starts the run and GetDebugCursor collects its result, with FDebugProgress carrying the open
 * progress between them.
 */
#include "engine/remote/kvrremotestmt.h"

#include "engine/base/kvrfunctioncodes.h"
#include "engine/base/kvrstring.h"
#include "engine/remote/kvrremotecursor.h"
#include "engine/remote/kvrremotedatabase.h"
#include "engine/remote/kvrremotesession.h"
#include "engine/remote/kvrserverthread.h"

namespace kvr {

// ---- Shared part ----

template <class BodyF, class ReplyF>
void TKVRRemoteExecutable::Request(int32_t Code, bool TraceHandle, bool Progress, BodyF Body, ReplyF Reply) {
  // The handle goes into the trace text when TraceHandle is set; otherwise the text is empty.
  TKVRRemoteSessionManager& Session = FDatabaseManager.SessionManager();
  const std::u16string Trace = TraceHandle ? IntegerToStr(FServerHandle) : std::u16string();
  struct TProgress {
    TKVRRemoteSessionManager* Session;
    // Ends the progress on a normal return and when RunRequest raises. A null Session means no
    // progress was begun.
    ~TProgress() {
      if (Session != nullptr) Session->EndProgress();
    }
  };
  // Begun before Ending exists, so a StartProgress that raises is not followed by an EndProgress.
  if (Progress) Session.StartProgress();
  TProgress Ending{Progress ? &Session : nullptr};
  Session.RunRequest(
      Code,
      [&](TKVRMemoryStream& B) {
        // The handle comes first in the body, so the callers' writers supply just what follows it.
        B.WriteInteger(FServerHandle);
        Body(B);
      },
      [&](TKVRMemoryStream& R) { Reply(R); }, Trace);
}

// Called from destructors, where an escaping exception would end the process, so a failure to send
// is swallowed.
void TKVRRemoteExecutable::FreeOnServer(int32_t FreeCode) noexcept {
  try {
    // Its reply comes back with the next exchange's.
    FDatabaseManager.SessionManager().SendAhead(
        FreeCode, [&](TKVRMemoryStream& B) { B.WriteInteger(FServerHandle); }, IntegerToStr(FServerHandle));
  } catch (...) {
  }
}

// The order progress, status, log is part of the request layout and is shared by statements,
// procedures and scripts.
void TKVRRemoteExecutable::WriteMessageFlags(TKVRMemoryStream& Body, const TKVRExecutableManager& Manager) {
  Body.WriteBoolean(Manager.WantProgress());
  Body.WriteBoolean(Manager.WantStatusMessages());
  Body.WriteBoolean(Manager.WantLogMessages());
}

// Handle 0 means there is no result set: nullptr comes back and nothing further is read. Otherwise
// the caller gets a cursor that is already registered with the database manager.
TKVRCursor* TKVRRemoteExecutable::ReadResultCursor(TKVRMemoryStream& Reply, int32_t FirstRows) {
  const int32_t Handle = Reply.ReadInteger();
  if (Handle == 0) return nullptr;
  std::u16string Name;
  Reply.ReadString(Name);
  const bool ReadOnly = Reply.ReadBoolean();
  const bool Exclusive = Reply.ReadBoolean();
  // Made before its description is read, so a broken reply still frees the server's cursor.
  auto Cursor = std::make_unique<TKVRRemoteCursor>(FDatabaseManager.SessionManager(), Handle, Name, ReadOnly, Exclusive);
  Cursor->ReadDescription(Reply, true);
  if (FirstRows > 0) {
    Cursor->SetRowsToRead(FirstRows);
    // Bytes left after the description are the first rows sent along. With FirstRows 50 and
    // nothing left over, the cursor just takes 50 as its rows to read.
    if (Reply.Available() > 0) Cursor->KeepFirstReply(Reply, FirstRows);
  }
  Cursor->Register(FDatabaseManager.Cursors());
  // Ownership is given up last, so an exception in any step above still destroys the cursor.
  return Cursor.release();
}

// ---- Statements ----

TKVRRemoteStatementManager::TKVRRemoteStatementManager(TKVRRemoteDatabaseManager& DatabaseManagerToUse,
                                                       int32_t ServerHandleToUse)
    : TKVRRemoteExecutable(DatabaseManagerToUse, ServerHandleToUse) {}

// The database manager and its session are used here, so they must outlive this object.
TKVRRemoteStatementManager::~TKVRRemoteStatementManager() {
  DatabaseManager().StatementManagers().RemoveObject(this, false);
  FreeOnServer(KVR_FUNCTION_FREE_STATEMENT);
}

std::unique_ptr<TKVRParamValues> TKVRRemoteStatementManager::CreateParamValues() {
  return std::make_unique<TKVRParamValues>(DatabaseManager().SessionManager().GetCharacterSet());
}

TKVRCursor* TKVRRemoteStatementManager::Execute() {
  // Decides which optional fields the reply holds. Reading one that an older server does not send
  // would shift every field after it.
  const Currency Version = DatabaseManager().SessionManager().ServerEngineVersion();
  TKVRCursor* Result = nullptr;
  Request(
      KVR_FUNCTION_EXECUTE_STATEMENT, true, WantProgress(),
      [&](TKVRMemoryStream& Body) {
        Body.WriteBoolean(WantLiveResult());
        Body.WriteBoolean(WantConstrained());
        Body.WriteBoolean(WantExecutionPlan());
        // The same number goes to ReadResultCursor below, so both sides agree on how many rows the
        // first reply may bring.
        Body.WriteInteger(FRowsToRead);
        WriteMessageFlags(Body, *this);
        ParamValues().Save(Body);
      },
      [&](TKVRMemoryStream& Reply) {
        if (Version >= KVRVersionOutputParams) ParamValues().LoadOutputParams(Reply);
        // The figures change together, once the whole set is read.
        const bool LiveResult = Reply.ReadBoolean();
        std::u16string Plan;
        Reply.ReadString(Plan);
        const int32_t Affected = Reply.ReadInteger();
        // The count travels as a signed Integer and is taken back as unsigned: -2 on the wire
        // becomes 4294967294.
        const auto Elapsed = static_cast<uint32_t>(Reply.ReadInteger());
        // For an older server the && skips the read, leaving the result false and the stream at
        // the cursor handle.
        const bool StmtResult = Version >= KVRVersionStmtResult && Reply.ReadBoolean();
        FLiveResult = LiveResult;
        FExecutionPlan = std::move(Plan);
        FAffectedRowCount = Affected;
        FElapsedTime = Elapsed;
        FStmtResult = StmtResult;
        // Comes after the figures are stored, so they stay updated even if building the cursor
        // fails.
        Result = ReadResultCursor(Reply, FRowsToRead);
      });
  return Result;
}

// ---- Procedures ----

TKVRRemoteProcedureManager::TKVRRemoteProcedureManager(TKVRRemoteDatabaseManager& DatabaseManagerToUse,
                                                       int32_t ServerHandleToUse)
    : TKVRRemoteExecutable(DatabaseManagerToUse, ServerHandleToUse) {}

TKVRRemoteProcedureManager::~TKVRRemoteProcedureManager() {
  DatabaseManager().ProcedureManagers().RemoveObject(this, false);
  FreeOnServer(KVR_FUNCTION_FREE_PROCEDURE);
}

std::unique_ptr<TKVRParamValues> TKVRRemoteProcedureManager::CreateParamValues() {
  return std::make_unique<TKVRParamValues>(DatabaseManager().SessionManager().GetCharacterSet());
}

TKVRCursor* TKVRRemoteProcedureManager::Execute() {
  const Currency Version = DatabaseManager().SessionManager().ServerEngineVersion();
  TKVRCursor* Result = nullptr;
  Request(
      KVR_FUNCTION_EXECUTE_PROCEDURE, true, WantProgress(),
      [&](TKVRMemoryStream& Body) {
        // An older server expects the parameters directly after the handle.
        if (Version >= KVRVersionWantFlags) WriteMessageFlags(Body, *this);
        ParamValues().Save(Body);
      },
      [&](TKVRMemoryStream& Reply) {
        ParamValues().LoadOutputParams(Reply);
        // Without this field the elapsed time keeps its earlier value. The output parameters,
        // unlike a statement's, are read whatever the version.
        if (Version >= KVRVersionOutputParams) FElapsedTime = static_cast<uint32_t>(Reply.ReadInteger());
        Result = ReadResultCursor(Reply);
      });
  return Result;
}

// ---- Scripts ----

TKVRRemoteScriptManager::TKVRRemoteScriptManager(TKVRRemoteDatabaseManager& DatabaseManagerToUse,
                                                 int32_t ServerHandleToUse)
    : TKVRRemoteExecutable(DatabaseManagerToUse, ServerHandleToUse) {}

TKVRRemoteScriptManager::~TKVRRemoteScriptManager() {
  DatabaseManager().ScriptManagers().RemoveObject(this, false);
  FreeOnServer(KVR_FUNCTION_FREE_SCRIPT);
  // A script debugged but destroyed before GetDebugCursor still has its progress open, and this
  // closes it. Nothing may escape a destructor, hence the catch.
  if (FDebugProgress) {
    try {
      DatabaseManager().SessionManager().EndProgress();
    } catch (...) {
    }
  }
}

std::unique_ptr<TKVRParamValues> TKVRRemoteScriptManager::CreateParamValues() {
  return std::make_unique<TKVRParamValues>(DatabaseManager().SessionManager().GetCharacterSet());
}

// Execute and GetDebugCursor receive the same layout: output parameters, elapsed time from newer
// servers, then the cursor.
TKVRCursor* TKVRRemoteScriptManager::ReadScriptResult(TKVRMemoryStream& Reply) {
  ParamValues().LoadOutputParams(Reply);
  if (DatabaseManager().SessionManager().ServerEngineVersion() >= KVRVersionOutputParams)
    FElapsedTime = static_cast<uint32_t>(Reply.ReadInteger());
  return ReadResultCursor(Reply);
}

TKVRCursor* TKVRRemoteScriptManager::Execute() {
  TKVRCursor* Result = nullptr;
  Request(
      KVR_FUNCTION_EXECUTE_SCRIPT, true, WantProgress(),
      [&](TKVRMemoryStream& Body) {
        WriteMessageFlags(Body, *this);
        ParamValues().Save(Body);
      },
      [&](TKVRMemoryStream& Reply) { Result = ReadScriptResult(Reply); });
  return Result;
}

// Starts the run and reads nothing from the reply; output parameters and cursor are fetched later
// through GetDebugCursor.
void TKVRRemoteScriptManager::Debug() {
  const bool DebugExceptions =
      DatabaseManager().SessionManager().ServerEngineVersion() >= KVRVersionDebugExceptions;
  if (WantProgress()) {
    DatabaseManager().SessionManager().StartProgress();
    // Set after StartProgress has succeeded, so a progress that never began is not ended.
    FDebugProgress = true;
  }
  try {
    // Progress is passed as false because Request would end it with this exchange, while it has to
    // last until GetDebugCursor.
    Request(
        KVR_FUNCTION_DEBUG_SCRIPT, false, false,
        [&](TKVRMemoryStream& Body) {
          WriteMessageFlags(Body, *this);
          Body.WriteBoolean(WantDebug());
          // Sits between the debug flag and the parameters, and is left out for servers that do
          // not know it.
          if (DebugExceptions) Body.WriteBoolean(WantDebugExceptions());
          ParamValues().Save(Body);
        },
        [](TKVRMemoryStream&) {});
  } catch (...) {
    // The script never started: nothing will end the progress but this.
    if (FDebugProgress) {
      // Cleared first, so the destructor does not end the same progress again.
      FDebugProgress = false;
      DatabaseManager().SessionManager().EndProgress();
    }
    throw;
  }
}

TKVRCursor* TKVRRemoteScriptManager::GetDebugCursor() {
  TKVRCursor* Result = nullptr;
  // The progress Debug began ends once this reply is in, also when the exchange fails.
  struct TEnd {
    TKVRRemoteSessionManager* Session;
    ~TEnd() {
      if (Session != nullptr) Session->EndProgress();
    }
  } End{FDebugProgress ? &DatabaseManager().SessionManager() : nullptr};
  // Cleared after End has taken the session from it; the other way round, End would hold null and
  // the progress would stay open.
  FDebugProgress = false;
  Request(
      KVR_FUNCTION_GET_SCRIPT_CURSOR, false, false, [](TKVRMemoryStream&) {},
      [&](TKVRMemoryStream& Reply) { Result = ReadScriptResult(Reply); });
  return Result;
}

// Setting, testing and removing a breakpoint share one exchange: the line number goes out and a
// Boolean comes back, whose meaning depends on Code.
bool TKVRRemoteScriptManager::Breakpoint(int32_t Code, int32_t LineNumber) {
  bool Result = false;
  Request(
      Code, false, false, [&](TKVRMemoryStream& Body) { Body.WriteInteger(LineNumber); },
      [&](TKVRMemoryStream& Reply) { Result = Reply.ReadBoolean(); });
  return Result;
}

bool TKVRRemoteScriptManager::SetBreakpoint(int32_t LineNumber) {
  return Breakpoint(KVR_FUNCTION_SET_SCRIPT_BREAKPOINT, LineNumber);
}
bool TKVRRemoteScriptManager::BreakpointSet(int32_t LineNumber) {
  return Breakpoint(KVR_FUNCTION_SCRIPT_BREAKPOINT, LineNumber);
}
bool TKVRRemoteScriptManager::RemoveBreakpoint(int32_t LineNumber) {
  return Breakpoint(KVR_FUNCTION_REMOVE_SCRIPT_BREAKPOINT, LineNumber);
}

// The debugger commands differ by request code alone; the handle is their whole body and no reply
// data is read.
void TKVRRemoteScriptManager::Step(int32_t Code) {
  Request(Code, false, false, [](TKVRMemoryStream&) {}, [](TKVRMemoryStream&) {});
}

void TKVRRemoteScriptManager::Pause() { Step(KVR_FUNCTION_PAUSE_SCRIPT); }
void TKVRRemoteScriptManager::StepOver() { Step(KVR_FUNCTION_STEP_OVER_SCRIPT); }
void TKVRRemoteScriptManager::StepInto() { Step(KVR_FUNCTION_STEP_INTO_SCRIPT); }
void TKVRRemoteScriptManager::Resume() { Step(KVR_FUNCTION_RESUME_SCRIPT); }
void TKVRRemoteScriptManager::Stop() { Step(KVR_FUNCTION_STOP_SCRIPT); }

void TKVRRemoteScriptManager::GetVariableNames(TKVRStringsList& VariableNames) {
  Request(
      KVR_FUNCTION_SCRIPT_VARIABLE_NAMES, false, false, [](TKVRMemoryStream&) {},
      [&](TKVRMemoryStream& Reply) { VariableNames.Load(Reply); });
}

// The fields must be read in exactly this order. Name is filled from the reply, not copied from
// VariableName.
TKVRVariableData TKVRRemoteScriptManager::GetVariableData(std::u16string_view VariableName) {
  TKVRVariableData Data;
  Request(
      KVR_FUNCTION_SCRIPT_VARIABLE_DATA, false, false,
      [&](TKVRMemoryStream& Body) { Body.WriteString(VariableName); },
      [&](TKVRMemoryStream& Reply) {
        Reply.ReadString(Data.Name);
        Data.VariableType = Reply.ReadInteger();
        Data.Line = Reply.ReadInteger();
        Data.Column = Reply.ReadInteger();
        Reply.ReadString(Data.DataType);
        Data.Count = Reply.ReadInteger();
        Reply.ReadString(Data.Value);
      });
  return Data;
}

}  // namespace kvr
