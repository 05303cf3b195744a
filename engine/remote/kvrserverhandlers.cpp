// The connection thread's handlers of a logged-in client's work: server information, databases,
// stores and their files, transactions, statements, procedures, scripts and their debugger, and the
// host's server procedures. Each reads its body, finds the object by its handle in the session,
// calls the engine operation and writes the reply; a failure becomes the error reply of the dispatch.
//
// Handles of prepared statements, procedures and scripts live in their database's tables, so one
// number can name objects of two databases: on the wire such a handle is the database's handle x
// 65536 + the object's own handle, which names one object of the session.
#include <algorithm>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrdbmgr.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrfunctioncodes.h"
#include "engine/base/kvrstoremgr.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrstore.h"
#include "engine/local/database/kvrdbfiles.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/remote/kvrserverengine.h"
#include "engine/remote/kvrserversession.h"
#include "engine/remote/kvrserverthread.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrprocmgr.h"
#include "engine/values/kvrscriptmgr.h"
#include "engine/values/kvrstmtmgr.h"

namespace kvr {

namespace {

// Divides and rejoins the two halves of a wire handle. Database 3 with object 7 gives 3 x 65536 +
// 7 = 196615; dividing that by the factor returns 3 and the remainder is 7. The split is exact
// only for object handles from 1 to 65535.
constexpr int32_t KVRExecutableHandleFactor = 65536;

// Looks up a handle that came from the client, so neither its range nor its type is taken for
// granted. An object of another class comes back from the cast as nullptr, like a handle out of
// range, and the handlers answer both with the unknown-request reply.
template <class T>
T* FindHandled(TKVRHandleObjects& Table, int32_t Handle) {
  // Handles start at 1, so 0 and negative numbers are refused before the table is asked.
  if (Handle < 1 || Handle > Table.MaximumSize()) return nullptr;
  return dynamic_cast<T*>(Table.FindObject(Handle));
}

// A prepared manager of the session by its wire handle, and the database that holds it.
template <class T>
T* FindExecutable(TKVRSessionManager& Session, int32_t WireHandle, TKVRHandleObjects& (TKVRDatabaseManager::*Table)(),
                  TKVRDatabaseManager*& Database) {
  // On success Database is the holder of the object found. It can also be set when the object
  // itself is missing, so callers test the returned pointer before they use Database.
  if (WireHandle <= 0) return nullptr;
  // A wire handle below 65536 yields database 0, which FindHandled refuses. 196615 yields database
  // 3.
  Database = FindHandled<TKVRDatabaseManager>(Session.DatabaseManagers(), WireHandle / KVRExecutableHandleFactor);
  if (Database == nullptr) return nullptr;
  // Table selects the statement, procedure or script table of that database. A multiple of the
  // factor, such as 196608, leaves object handle 0 and is refused as well.
  return FindHandled<T>((Database->*Table)(), WireHandle % KVRExecutableHandleFactor);
}

// The inverse of FindExecutable: both must use the same factor, or a handle given out by a prepare
// would not be found by the later execute or free.
int32_t WireHandleOf(TKVRDatabaseManager& Database, TKVRHandleObject& Manager) {
  return Database.Handle() * KVRExecutableHandleFactor + Manager.Handle();
}

// Each call moves the body's position past one string, so calls must run in the order in which the
// client wrote the fields.
std::u16string ReadText(TKVRMemoryStream& Body) {
  std::u16string Text;
  Body.ReadString(Text);
  return Text;
}

std::u16string HandleDetail(int32_t Handle) { return u"Handle: " + IntegerToStr(Handle); }

// The parameter count of a body's parameter list must fit what is left of the body: a stranger's
// count cannot make the server build values it was never sent.
void LoadParams(TKVRParamValues& Params, TKVRMemoryStream& Body) {
  // A body with nothing left leaves the parameters as they are, so a client may omit the list.
  if (Body.Available() <= 0) return;
  Params.Load(Body);
}

// Clears what a handler pointed at this connection, on every path out.
class TEventsGuard {
 public:
  // The events installed on the session capture this connection's thread object, while the session
  // can outlive the connection and be attached to another. Clearing them in the destructor covers
  // normal return, early return and exceptions alike. Debug adds the two debugger events to the
  // four common ones.
  TEventsGuard(TKVRSessionManager& Session, bool Debug) : FSession(Session), FDebug(Debug) {}
  ~TEventsGuard() {
    if (FArmed) {
      FSession.SetOnProgress({});
      FSession.SetOnAbortCheck({});
      FSession.SetOnStatusMessage({});
      FSession.SetOnLogMessage({});
      if (FDebug) {
        FSession.SetOnDebugNotification({});
        FSession.SetOnDebugCompletion({});
      }
    }
  }
  // Leaves the events installed after the guard goes out of scope; used when a debugging session
  // has started and still needs them.
  void Release() { FArmed = false; }
  TEventsGuard(const TEventsGuard&) = delete;
  TEventsGuard& operator=(const TEventsGuard&) = delete;

 private:
  TKVRSessionManager& FSession;
  bool FDebug;
  bool FArmed = true;
};

}  // namespace

// ---- Dispatch ----

bool TKVRServerThread::HandleWorkRequest(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session,
                                         bool Callback) {
  // The result says whether a handler took the request. Failures inside a handler do not change
  // it; they leave as exceptions.
  const int32_t Code = FClientRequestCode;
  if (Callback) {
    // With Callback set, only server information, the script requests in this range and host
    // procedures pass; everything else returns false before the session is touched. The ranges
    // rely on the numeric order of the function codes, so a new code placed between their ends is
    // let in without further notice.
    const bool Allowed = (Code >= KVR_FUNCTION_SERVER_NAME && Code <= KVR_FUNCTION_SERVER_UTC_DATE_TIME) ||
                         (Code >= KVR_FUNCTION_GET_SCRIPT_CURSOR && Code <= KVR_FUNCTION_SCRIPT_VARIABLE_DATA) ||
                         Code == KVR_FUNCTION_USER_FUNCTION;
    if (!Allowed) return false;
  }
  switch (Code) {
    case KVR_FUNCTION_SERVER_NAME:
    case KVR_FUNCTION_SERVER_DESCRIPTION:
    case KVR_FUNCTION_SERVER_DATE_TIME:
    case KVR_FUNCTION_SERVER_UTC_DATE_TIME:
      HandleServerInfo(Request);
      return true;
    case KVR_FUNCTION_OPEN_DATABASE:
    case KVR_FUNCTION_CLOSE_DATABASE:
    case KVR_FUNCTION_OPEN_STORE:
    case KVR_FUNCTION_CLOSE_STORE:
    case KVR_FUNCTION_FREE_CACHED_STATEMENTS:
    case KVR_FUNCTION_FREE_CACHED_PROCEDURES:
      HandleDatabaseRequest(Request, Session);
      return true;
    case KVR_FUNCTION_START_TRANSACTION:
    case KVR_FUNCTION_COMMIT_TRANSACTION:
    case KVR_FUNCTION_ROLLBACK_TRANSACTION:
      HandleTransaction(Request, Session);
      return true;
    case KVR_FUNCTION_OPEN_TABLE:
      HandleOpenTable(Request, Session);
      return true;
    case KVR_FUNCTION_PREPARE_STATEMENT:
    case KVR_FUNCTION_PREPARE_PROCEDURE:
    case KVR_FUNCTION_PREPARE_SCRIPT:
      HandlePrepare(Request, Session);
      return true;
    case KVR_FUNCTION_EXECUTE_STATEMENT:
    case KVR_FUNCTION_EXECUTE_PROCEDURE:
    case KVR_FUNCTION_EXECUTE_SCRIPT:
      HandleExecute(Request, Session);
      return true;
    case KVR_FUNCTION_FREE_STATEMENT:
    case KVR_FUNCTION_FREE_PROCEDURE:
    case KVR_FUNCTION_FREE_SCRIPT:
      HandleFree(Request, Session);
      return true;
    case KVR_FUNCTION_USER_FUNCTION:
      HandleServerProcedure(Request);
      return true;
    default:
      break;
  }
  // Range checks come after the switch, so a code with its own case there is settled first. A code
  // inside this range that HandleScriptDebug has no case for falls into its default branch, which
  // ends in Stop; a new debugger code therefore needs a case of its own.
  if (Code >= KVR_FUNCTION_DEBUG_SCRIPT && Code <= KVR_FUNCTION_SCRIPT_VARIABLE_DATA) {
    HandleScriptDebug(Request, Session);
    return true;
  }
  // The same holds here: a code in this range without a case in HandleStoreRequest is carried out
  // as the end of a file write.
  if (Code >= KVR_FUNCTION_LIST_STORE_FILES && Code <= KVR_FUNCTION_DELETE_FILE) {
    HandleStoreRequest(Request, Session);
    return true;
  }
  // Whatever is left goes to the cursor handler, whose result becomes the answer for codes that
  // nobody knows.
  return HandleCursorRequest(Request, Session);
}

// Handlers call this before they look up the object, so a request with an unknown handle is traced
// too. The tracing switch is tested here for the request; details of the reply are stored in
// FTraceReplyInfo only under the same test.
void TKVRServerThread::TraceRequest(TKVRCommsRequest& Request, std::u16string_view Detail) {
  if (FEngineManager.Tracing()) FCommsManager->TraceRequest(Request, Detail);
}

// ---- Server information ----

void TKVRServerThread::HandleServerInfo(TKVRCommsRequest& Request) {
  TraceRequest(Request, u"");
  const int32_t Code = FClientRequestCode;
  // A reply starts with code 0, where a callback to the client starts with its function code.
  Request.StartWriting(0);
  TKVRCommsMemoryStream& Reply = Request.WriteStream();
  // Both texts come from the engine's settings. The two time requests share the last branch: the
  // flag passed to GetCurrentTimeStamp is true only for the UTC request, and the time travels as a
  // double.
  if (Code == KVR_FUNCTION_SERVER_NAME)
    Reply.WriteString(FEngineManager.Name());
  else if (Code == KVR_FUNCTION_SERVER_DESCRIPTION)
    Reply.WriteString(FEngineManager.Description());
  else
    Reply.WriteDouble(EngineTimeStampToDateTime(GetCurrentTimeStamp(Code == KVR_FUNCTION_SERVER_UTC_DATE_TIME)));
  Request.FinishWriting();
}

// ---- Databases and stores ----

void TKVRServerThread::HandleDatabaseRequest(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session) {
  TKVRCommsMemoryStream& Body = Request.ReadStream();
  const int32_t Code = FClientRequestCode;
  // Stays 0 for requests that return no handle. Since valid handles start at 1, the end of the
  // method can tell from it whether there is one to write.
  int32_t NewHandle = 0;
  switch (Code) {
    case KVR_FUNCTION_OPEN_DATABASE:
    case KVR_FUNCTION_OPEN_STORE: {
      const std::u16string Name = ReadText(Body);
      const uint8_t LockType = Body.ReadByte();
      TraceRequest(Request, Code == KVR_FUNCTION_OPEN_DATABASE ? Name : u"Name: " + Name);
      // The lock type is a raw byte from the client. Capping it before the cast means that a byte
      // of 200 becomes ltExclusive instead of an enum value the engine does not define.
      const auto Lock = static_cast<TKVRLockType>(std::min<uint8_t>(LockType, ltExclusive));
      if (Code == KVR_FUNCTION_OPEN_DATABASE)
        NewHandle = Session.OpenDatabase(Name, Lock)->Handle();
      else
        NewHandle = Session.OpenStore(Name, Lock, false)->Handle();
      if (FEngineManager.Tracing()) FTraceReplyInfo = HandleDetail(NewHandle);
      break;
    }
    case KVR_FUNCTION_CLOSE_DATABASE: {
      const int32_t Handle = Body.ReadInteger();
      TraceRequest(Request, HandleDetail(Handle));
      auto* Database = FindHandled<TKVRDatabaseManager>(Session.DatabaseManagers(), Handle);
      // The unknown-request reply takes the place of the normal one, so the handler returns at
      // once and never reaches StartWriting below.
      if (Database == nullptr) return WriteUnknownRequestReply(Request);
      // Collected before Close, while the database is still open. Only a local database manager
      // has such data; for another kind the cast gives nullptr and the reply is traced without it.
      if (FEngineManager.Tracing())
        if (auto* Local = dynamic_cast<TKVRLocalDatabaseManager*>(Database))
          FTraceReplyInfo = u"Additional Trace Data: " + Local->GetTraceData();
      Database->Close(false);
      break;
    }
    case KVR_FUNCTION_CLOSE_STORE: {
      const int32_t Handle = Body.ReadInteger();
      TraceRequest(Request, HandleDetail(Handle));
      auto* Store = FindHandled<TKVRStoreManager>(Session.StoreManagers(), Handle);
      if (Store == nullptr) return WriteUnknownRequestReply(Request);
      Store->Close(false);
      break;
    }
    // The dispatch sends only six codes here, so this branch serves the two requests that free
    // cached statements or procedures by name.
    default: {
      const std::u16string Name = ReadText(Body);
      TraceRequest(Request, u"Name: " + Name);
      if (Code == KVR_FUNCTION_FREE_CACHED_STATEMENTS)
        Session.FreeCachedStatementManagers(Name);
      else
        Session.FreeCachedProcedureManagers(Name);
      break;
    }
  }
  // The reply is begun after the engine operation has succeeded, so an exception from the
  // operation leaves no half-written success reply behind.
  Request.StartWriting(0);
  if (NewHandle != 0) Request.WriteStream().WriteInteger(NewHandle);
  Request.FinishWriting();
}

void TKVRServerThread::HandleStoreRequest(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session) {
  TKVRCommsMemoryStream& Body = Request.ReadStream();
  const int32_t Code = FClientRequestCode;
  // Every store request begins with the store's handle; what follows it depends on the code. Each
  // case starts the reply itself once its input has been checked, and the shared FinishWriting at
  // the end closes it.
  const int32_t Handle = Body.ReadInteger();
  TraceRequest(Request, HandleDetail(Handle));
  auto* Store = FindHandled<TKVRStoreManager>(Session.StoreManagers(), Handle);
  if (Store == nullptr) return WriteUnknownRequestReply(Request);
  TKVRCommsMemoryStream& Reply = Request.WriteStream();
  switch (Code) {
    case KVR_FUNCTION_LIST_STORE_FILES: {
      const std::u16string Pattern = ReadText(Body);
      // The pattern names files inside the store, as every other name of these requests does.
      const auto* Local = dynamic_cast<const TKVRLocalFileStore*>(Store);
      // Its return value is not used, so a refusal can only arrive as an exception, which keeps
      // the pattern from reaching RefreshFiles. A store that is not local has no store name to
      // pass on.
      CheckStoreFileName(Local != nullptr ? std::u16string_view(Local->Store().Name()) : std::u16string_view(),
                         Pattern);
      Store->RefreshFiles(Pattern);
      Request.StartWriting(0);
      Store->FilesList().Save(Reply);
      break;
    }
    case KVR_FUNCTION_BEGIN_READ_FILE: {
      // Opens the file for the READ_FILE requests that follow; the reply carries the size as a
      // 64-bit number.
      const int64_t Size = Store->BeginReadFile(ReadText(Body));
      Request.StartWriting(0);
      Reply.WriteLargeInt(Size);
      break;
    }
    case KVR_FUNCTION_READ_FILE: {
      // The client chooses the count, and the reply reserves that many bytes before anything is
      // read, so the upper limit also bounds the memory one request can claim.
      const int32_t Count = Body.ReadInteger();
      // Checked before the reply grows by it.
      if (Count < 0 || Count > KVRMaxStoreFileRead)
        throw EKVRException(KVR_ERROR_STORE, FormatString(SKVRErrorReadFileCount, IntegerToStr(Count)));
      Request.StartWriting(0);
      // The number of bytes read comes before the data but is known only afterwards, so its place
      // is held by a 0 and filled in later. With Count 1000 and a file that has 300 bytes left,
      // the reply grows by 1000, receives 300, gets 300 written at Start and is cut to Data + 300.
      const int32_t Start = Reply.Position();
      Reply.WriteInteger(0);
      const int32_t Data = Reply.Position();
      Reply.SetSize(Data + Count);
      Reply.SetPosition(Data);
      // The store's result is forced into 0 to Count because it sets the final size of the reply:
      // -1 counts as 0, and a result above Count cannot push the end past the reserved room.
      const int32_t Read = std::clamp(Store->ReadFile(Reply, Count), 0, Count);
      Reply.SetPosition(Start);
      Reply.WriteInteger(Read);
      Reply.SetSize(Data + Read);
      // Rewriting the count moved the position back to the front; this puts it behind the last
      // byte of data again.
      Reply.SetPosition(Data + Read);
      break;
    }
    case KVR_FUNCTION_WRITE_FILE: {
      const int32_t Count = Body.ReadInteger();
      // WriteFile takes its bytes straight from the body, so the count may not exceed what the
      // body still holds.
      if (Count < 0 || Count > Body.Available())
        throw EKVRException(KVR_ERROR_STORE, FormatString(SKVRErrorReadFileCount, IntegerToStr(Count)));
      const int32_t Written = Store->WriteFile(Body, Count);
      Request.StartWriting(0);
      Reply.WriteInteger(Written);
      break;
    }
    case KVR_FUNCTION_BEGIN_WRITE_FILE:
      Store->BeginWriteFile(ReadText(Body));
      Request.StartWriting(0);
      break;
    case KVR_FUNCTION_COPY_FILE:
    case KVR_FUNCTION_RENAME_FILE: {
      // Read in two separate statements on purpose of order: as two arguments of one call they
      // could be evaluated in either order, and source and target might change places.
      const std::u16string From = ReadText(Body);
      const std::u16string To = ReadText(Body);
      if (Code == KVR_FUNCTION_COPY_FILE)
        Store->CopyFile(From, To);
      else
        Store->RenameFile(From, To);
      Request.StartWriting(0);
      break;
    }
    case KVR_FUNCTION_DELETE_FILE:
      Store->DeleteFile(ReadText(Body));
      Request.StartWriting(0);
      break;
    case KVR_FUNCTION_CANCEL_READ_FILE:
      Store->CancelReadFile();
      Request.StartWriting(0);
      break;
    case KVR_FUNCTION_END_READ_FILE:
      Store->EndReadFile();
      Request.StartWriting(0);
      break;
    case KVR_FUNCTION_CANCEL_WRITE_FILE:
      Store->CancelWriteFile();
      Request.StartWriting(0);
      break;
    // The end of a file write, and also the destination of any code in the store range that has no
    // case above.
    default:
      Store->EndWriteFile();
      Request.StartWriting(0);
      break;
  }
  Request.FinishWriting();
}

// ---- Transactions ----

void TKVRServerThread::HandleTransaction(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session) {
  TKVRCommsMemoryStream& Body = Request.ReadStream();
  const int32_t Code = FClientRequestCode;
  // The start request is read in full before the database is looked up, so the trace shows its
  // tables and timeout even when the handle turns out to be unknown.
  const int32_t Handle = Body.ReadInteger();
  std::vector<std::u16string> Tables;
  // This value is passed to StartTransaction when the client's version is too old to send a
  // timeout.
  int32_t LockTimeout = -1;
  if (Code == KVR_FUNCTION_START_TRANSACTION) {
    const int32_t Count = Body.ReadInteger();
    // Every name takes at least its 4-byte count: a larger count than the body holds is refused.
    if (Count < 0 || Count > Body.Available() / 4) RaiseStreamCorrupt(u"transaction table list");
    // The check above bounds this allocation by the size of the message: with 40 bytes left in the
    // body, at most 10 names are accepted.
    Tables.reserve(static_cast<size_t>(Count));
    for (int32_t I = 0; I < Count; ++I) Tables.push_back(ReadText(Body));
    // Read only from clients that send it; for an older client there is no such field in the body
    // after the names.
    if (FClientVersion >= KVRVersionCursorColumns) LockTimeout = Body.ReadInteger();
    std::u16string Detail = HandleDetail(Handle) + u"\r\nTimeout: " + IntegerToStr(LockTimeout) + u"\r\nTables: ";
    for (size_t I = 0; I < Tables.size(); ++I) Detail += (I > 0 ? u"\r\n" : u"") + Tables[I];
    TraceRequest(Request, Detail);
  } else {
    TraceRequest(Request, HandleDetail(Handle));
  }
  auto* Database = FindHandled<TKVRDatabaseManager>(Session.DatabaseManagers(), Handle);
  if (Database == nullptr) return WriteUnknownRequestReply(Request);
  if (Code == KVR_FUNCTION_START_TRANSACTION) {
    Database->StartTransaction(Tables, LockTimeout);
  } else if (Code == KVR_FUNCTION_COMMIT_TRANSACTION) {
    // The client says whether to flush and whether to keep its locks for the work that follows.
    const bool Flush = Body.Available() > 0 ? Body.ReadBoolean() : true;
    const bool KeepLocks = Body.ReadBoolean();
    Database->Commit(Flush, KeepLocks);
  } else {
    Database->Rollback();
  }
  Request.StartWriting(0);
  Request.FinishWriting();
}

// ---- Tables ----

void TKVRServerThread::HandleOpenTable(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session) {
  TKVRCommsMemoryStream& Body = Request.ReadStream();
  // Fields carry no tags on the wire, so the order of these reads is the format itself and must
  // match what the client writes.
  const int32_t Handle = Body.ReadInteger();
  const std::u16string SchemaName = ReadText(Body);
  const std::u16string TableName = ReadText(Body);
  const bool OpenReadOnly = Body.ReadBoolean();
  const bool OpenExclusive = Body.ReadBoolean();
  TraceRequest(Request, u"Name: " + TableName);
  auto* Database = FindHandled<TKVRDatabaseManager>(Session.DatabaseManagers(), Handle);
  if (Database == nullptr) return WriteUnknownRequestReply(Request);
  TKVRCursor* Cursor = Database->OpenTable(SchemaName, TableName, OpenReadOnly, OpenExclusive);
  if (FEngineManager.Tracing()) FTraceReplyInfo = HandleDetail(Cursor->Handle());
  Request.StartWriting(0);
  TKVRCommsMemoryStream& Reply = Request.WriteStream();
  Reply.WriteInteger(Cursor->Handle());
  // Fields added for newer clients are written only when the client's version knows them. An older
  // client would take the extra byte for the start of the column list and misread everything after
  // it.
  if (FClientVersion >= KVRVersionOutputParams) Reply.WriteBoolean(Cursor->ReadOnly());
  Cursor->Columns().SaveList(Reply, FClientVersion);
  if (FClientVersion >= KVRVersionCursorColumns) Cursor->CursorColumns().SaveList(Reply);
  Cursor->Indexes().SaveList(Reply);
  // The same state block as in the reply to an execution, so a change to it affects both.
  WriteCursorState(Reply, *Cursor);
  Request.FinishWriting();
}

// ---- Statements, procedures and scripts ----

void TKVRServerThread::HandlePrepare(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session) {
  TKVRCommsMemoryStream& Body = Request.ReadStream();
  const int32_t Code = FClientRequestCode;
  const int32_t Handle = Body.ReadInteger();
  const std::u16string Text = ReadText(Body);
  TraceRequest(Request, (Code == KVR_FUNCTION_PREPARE_STATEMENT ? u"SQL: "
                         : Code == KVR_FUNCTION_PREPARE_SCRIPT  ? u"Script: "
                                                                : u"Name: ") +
                            Text);
  auto* Database = FindHandled<TKVRDatabaseManager>(Session.DatabaseManagers(), Handle);
  if (Database == nullptr) return WriteUnknownRequestReply(Request);
  TKVRExecutableManager* Manager = nullptr;
  if (Code == KVR_FUNCTION_PREPARE_STATEMENT) {
    // A long preparation ends when the client goes away.
    TEventsGuard Guard(Session, false);
    // A percentage of -1 makes ProgressCallback check for a cancel, a terminating thread or a lost
    // connection without sending anything. Despite its name, Ignored carries the outcome: false
    // ends the preparation.
    Session.SetOnAbortCheck([this](bool& Continue) {
      bool Ignored = true;
      ProgressCallback(-1, Ignored);
      Continue = Ignored;
    });
    // While this pointer is set, ProgressCallback gives up the session's lock during its check,
    // which lets another thread lock the session and ask for a cancel. It must be cleared on both
    // ways out, or a later callback would unlock a session outside such an operation. The guard is
    // destroyed after that, so the events go last.
    FProgressSessionManager.store(&Session);
    try {
      Manager = Database->PrepareStatement(Text);
    } catch (...) {
      FProgressSessionManager.store(nullptr);
      throw;
    }
    FProgressSessionManager.store(nullptr);
  } else if (Code == KVR_FUNCTION_PREPARE_PROCEDURE) {
    // Procedures and scripts are prepared without the abort check, so their preparation is not
    // interrupted from here.
    Manager = Database->PrepareProcedure(Text);
  } else {
    Manager = Database->PrepareScript(Text);
  }
  // The client gets the combined handle, because the object's own number could also exist in
  // another database of the session.
  const int32_t NewHandle = WireHandleOf(*Database, *Manager);
  if (FEngineManager.Tracing()) FTraceReplyInfo = HandleDetail(NewHandle);
  Request.StartWriting(0);
  Request.WriteStream().WriteInteger(NewHandle);
  Manager->ParamValues().Save(Request.WriteStream());
  Request.FinishWriting();
}

void TKVRServerThread::SetOperationEvents(TKVRSessionManager& Session, bool WantProgress, bool WantStatusMessages,
                                          bool WantLogMessages) {
  // Progress is hooked even when the client does not want it: the event then only checks with -1,
  // so a cancel or a lost connection still stops the operation. With it wanted, a report of 40 is
  // sent to the client, whose answer decides whether to go on.
  if (WantProgress)
    Session.SetOnProgress([this](int32_t PercentDone, bool& Continue) { ProgressCallback(PercentDone, Continue); });
  else
    Session.SetOnProgress([this](int32_t, bool& Continue) { ProgressCallback(-1, Continue); });
  Session.SetOnAbortCheck([this](bool& Continue) { ProgressCallback(-1, Continue); });
  // An unwanted message event is set to empty rather than skipped, so nothing installed earlier
  // stays active.
  if (WantStatusMessages)
    Session.SetOnStatusMessage([this](const std::u16string& Msg) { StatusCallback(Msg); });
  else
    Session.SetOnStatusMessage({});
  if (WantLogMessages)
    Session.SetOnLogMessage([this](const std::u16string& Msg) { LogCallback(Msg); });
  else
    Session.SetOnLogMessage({});
}

void TKVRServerThread::ClearEvents(TKVRSessionManager& Session, bool Debug) {
  // The guard is created and destroyed at once; its destructor does the clearing.
  TEventsGuard Guard(Session, Debug);
}

void TKVRServerThread::HandleExecute(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session) {
  TKVRCommsMemoryStream& Body = Request.ReadStream();
  const int32_t Code = FClientRequestCode;
  const int32_t Handle = Body.ReadInteger();
  // These four options exist only in the body of a statement. For procedures and scripts the
  // defaults stay and are not used.
  bool WantLiveResult = false;
  bool WantConstrained = false;
  bool WantExecutionPlan = false;
  int32_t FirstRows = 0;
  if (Code == KVR_FUNCTION_EXECUTE_STATEMENT) {
    WantLiveResult = Body.ReadBoolean();
    WantConstrained = Body.ReadBoolean();
    WantExecutionPlan = Body.ReadBoolean();
    FirstRows = Body.ReadInteger();
  }
  bool WantProgress = false;
  bool WantStatusMessages = false;
  bool WantLogMessages = false;
  // Statements and scripts carry the three flags in every version, procedures only from
  // KVRVersionWantFlags on. Reading them from an older procedure call would consume the first
  // bytes of its parameter list.
  if (Code != KVR_FUNCTION_EXECUTE_PROCEDURE || FClientVersion >= KVRVersionWantFlags) {
    WantProgress = Body.ReadBoolean();
    WantStatusMessages = Body.ReadBoolean();
    WantLogMessages = Body.ReadBoolean();
  }
  TraceRequest(Request, HandleDetail(Handle));
  TKVRDatabaseManager* Database = nullptr;
  TKVRExecutableManager* Manager = nullptr;
  // Kept beside Manager because it is null for procedures and scripts; the code below uses it to
  // decide on the options and on the layout of the reply.
  TKVRStatementManager* Statement = nullptr;
  if (Code == KVR_FUNCTION_EXECUTE_STATEMENT) {
    Statement = FindExecutable<TKVRStatementManager>(Session, Handle, &TKVRDatabaseManager::StatementManagers, Database);
    Manager = Statement;
  } else if (Code == KVR_FUNCTION_EXECUTE_PROCEDURE) {
    Manager = FindExecutable<TKVRProcedureManager>(Session, Handle, &TKVRDatabaseManager::ProcedureManagers, Database);
  } else {
    Manager = FindExecutable<TKVRScriptManager>(Session, Handle, &TKVRDatabaseManager::ScriptManagers, Database);
  }
  if (Manager == nullptr) return WriteUnknownRequestReply(Request);
  // Possible only now, since the values are loaded into the parameters of the manager just found.
  // They are the last part of the body, after all the flags.
  LoadParams(Manager->ParamValues(), Body);
  if (Statement != nullptr) {
    Statement->SetWantLiveResult(WantLiveResult);
    Statement->SetWantConstrained(WantConstrained);
    Statement->SetWantExecutionPlan(WantExecutionPlan);
  }
  TKVRCursor* Cursor = nullptr;
  {
    // The inner block ends the guard before the reply is written, so no event can send a callback
    // while the reply is being built.
    TEventsGuard Guard(Session, false);
    SetOperationEvents(Session, WantProgress, WantStatusMessages, WantLogMessages);
    // From here to the clearing below, progress callbacks release the session's lock and take it
    // back; see HandlePrepare for why both exits must clear the pointer.
    FProgressSessionManager.store(&Session);
    try {
      Cursor = Manager->Execute();
    } catch (...) {
      FProgressSessionManager.store(nullptr);
      throw;
    }
    FProgressSessionManager.store(nullptr);
  }
  Request.StartWriting(0);
  TKVRCommsMemoryStream& Reply = Request.WriteStream();
  if (Statement != nullptr) {
    // The two layouts are gated differently: a statement's output parameters go only to clients
    // that know them, while procedures and scripts always send theirs and gate the elapsed time
    // instead.
    if (FClientVersion >= KVRVersionOutputParams) Statement->ParamValues().SaveOutputParams(Reply);
    Reply.WriteBoolean(Statement->LiveResult());
    Reply.WriteString(Statement->ExecutionPlan());
    Reply.WriteInteger(Statement->AffectedRowCount());
    Reply.WriteInteger(static_cast<int32_t>(Statement->ElapsedTime()));
    if (FClientVersion >= KVRVersionStmtResult) Reply.WriteBoolean(Statement->StmtResult());
  } else {
    Manager->ParamValues().SaveOutputParams(Reply);
    if (FClientVersion >= KVRVersionOutputParams) Reply.WriteInteger(static_cast<int32_t>(Manager->ElapsedTime()));
  }
  // A null cursor is written as handle 0, so the client can tell an execution without a result
  // set.
  WriteResultCursor(Reply, Cursor);
  // Appends the first rows behind the cursor's description, so the client need not ask for them
  // separately.
  if (Cursor != nullptr && FirstRows > 0) WriteFirstRows(Reply, *Cursor, FirstRows);
  Request.FinishWriting();
}

void TKVRServerThread::WriteFirstRows(TKVRMemoryStream& Reply, TKVRCursor& Cursor, int32_t RowsToRead) {
  // Rows can be added only from a local cursor. For any other the reply simply ends after the
  // cursor's state.
  auto* Local = dynamic_cast<TKVRLocalCursor*>(&Cursor);
  if (Local == nullptr) return;
  // Everything written from this position on is provisional. If the reply stood at 500 and a
  // failure comes at 620, it is cut back to 500 and is the same as if no rows had been requested.
  const int64_t Mark = Reply.Position();
  try {
    // WriteRowsBlock is not given a row count as an argument, so the field is set before it is
    // called.
    FRowsToRead = RowsToRead;
    Local->CreateSynchronizeRow();
    Local->First();
    // The state is written a second time, now as it is after First, and belongs to the rows that
    // follow.
    WriteCursorState(Reply, *Local);
    WriteRowsBlock(Reply, *Local, false, false);
  } catch (...) {
    // The execution stands: the client's own First meets the failure again and hears it.
    Local->ClearSynchronized();
    // Size and position are both put back, so that later writing continues exactly at the mark.
    Reply.SetSize(Mark);
    Reply.SetPosition(Mark);
  }
}

void TKVRServerThread::HandleFree(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session) {
  const int32_t Code = FClientRequestCode;
  const int32_t Handle = Request.ReadStream().ReadInteger();
  TraceRequest(Request, HandleDetail(Handle));
  TKVRDatabaseManager* Database = nullptr;
  // Each branch looks in its own table and for its own type, so a script's handle sent to free a
  // statement is not accepted merely for being a valid number. The object is then freed through
  // the database that FindExecutable found it in.
  if (Code == KVR_FUNCTION_FREE_STATEMENT) {
    auto* Manager =
        FindExecutable<TKVRStatementManager>(Session, Handle, &TKVRDatabaseManager::StatementManagers, Database);
    if (Manager == nullptr) return WriteUnknownRequestReply(Request);
    Database->FreeStatementManager(Manager);
  } else if (Code == KVR_FUNCTION_FREE_PROCEDURE) {
    auto* Manager =
        FindExecutable<TKVRProcedureManager>(Session, Handle, &TKVRDatabaseManager::ProcedureManagers, Database);
    if (Manager == nullptr) return WriteUnknownRequestReply(Request);
    Database->FreeProcedureManager(Manager);
  } else {
    auto* Manager = FindExecutable<TKVRScriptManager>(Session, Handle, &TKVRDatabaseManager::ScriptManagers, Database);
    if (Manager == nullptr) return WriteUnknownRequestReply(Request);
    Database->FreeScriptManager(Manager);
  }
  Request.StartWriting(0);
  Request.FinishWriting();
}

// ---- Script debugging ----

void TKVRServerThread::HandleScriptDebug(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session) {
  TKVRCommsMemoryStream& Body = Request.ReadStream();
  const int32_t Code = FClientRequestCode;
  const int32_t Handle = Body.ReadInteger();
  TraceRequest(Request, HandleDetail(Handle));
  TKVRDatabaseManager* Database = nullptr;
  auto* Script = FindExecutable<TKVRScriptManager>(Session, Handle, &TKVRDatabaseManager::ScriptManagers, Database);
  // A debugger request works on a prepared script. DEBUG_SCRIPT starts it and installs the events,
  // the stepping requests move it on, and GET_SCRIPT_CURSOR collects the result and removes the
  // events. Requests that let the script run wait on FDebugEvent, which those events signal.
  if (Script == nullptr) return WriteUnknownRequestReply(Request);
  TKVRCommsMemoryStream& Reply = Request.WriteStream();
  switch (Code) {
    case KVR_FUNCTION_DEBUG_SCRIPT: {
      const bool WantProgress = Body.ReadBoolean();
      const bool WantStatusMessages = Body.ReadBoolean();
      const bool WantLogMessages = Body.ReadBoolean();
      const bool WantDebug = Body.ReadBoolean();
      // The version is tested first, and && then skips the read for an older client, whose body
      // has no such byte.
      const bool WantDebugExceptions = FClientVersion >= KVRVersionDebugExceptions && Body.ReadBoolean();
      // Declared before anything is installed, so a failure in loading the parameters or in
      // starting the debugger clears all six events.
      TEventsGuard Guard(Session, true);
      LoadParams(Script->ParamValues(), Body);
      SetOperationEvents(Session, WantProgress, WantStatusMessages, WantLogMessages);
      if (WantDebug) {
        Session.SetOnDebugNotification(
            [this](int32_t SourceLine, const std::exception* Exception, bool PauseOnException) {
              // Null both when there is no exception and when it is not an engine error; the
              // writer below tells the two apart by testing Exception itself.
              const auto* Engine = dynamic_cast<const EKVRException*>(Exception);
              SendCallback(
                  KVR_FUNCTION_DEBUG_NOTIFICATION_CALLBACK,
                  [&](TKVRMemoryStream& Out) {
                    Out.WriteInteger(SourceLine);
                    // Code 0 ends the record after the source line. Only with an exception do
                    // message, line and column follow; an exception from outside the engine gets
                    // KVRNonEngineErrorCode and position 0, 0.
                    if (Exception == nullptr) {
                      Out.WriteInteger(0);
                      return;
                    }
                    Out.WriteInteger(Engine != nullptr ? Engine->ErrorCode() : KVRNonEngineErrorCode);
                    Out.WriteString(Engine != nullptr ? Engine->ErrorMsg() : ExceptionDetail(*Exception));
                    Out.WriteInteger(Engine != nullptr ? Engine->ErrorLine() : 0);
                    Out.WriteInteger(Engine != nullptr ? Engine->ErrorColumn() : 0);
                  },
                  {});
              // Signalled after the callback, so the client has been told the line before the
              // waiting request gets its reply. A notification with the flag false informs the
              // client and leaves the request waiting.
              if (PauseOnException) FDebugEvent.Signal();
            });
        Session.SetOnDebugCompletion([this](bool Stopped) {
          SendCallback(
              KVR_FUNCTION_DEBUG_COMPLETION_CALLBACK, [&](TKVRMemoryStream& Out) { Out.WriteBoolean(Stopped); }, {});
          // SendCallback turns a failed sending into false instead of raising, so the signal
          // follows even when the client is gone. Without it the handler waiting for the script
          // would never return.
          FDebugEvent.Signal();
        });
      } else {
        Session.SetOnDebugNotification({});
        // Completion must signal even without debugging, because the request below waits in either
        // case.
        Session.SetOnDebugCompletion([this](bool) { FDebugEvent.Signal(); });
      }
      Script->SetWantDebugExceptions(WantDebugExceptions);
      // Set only for the duration of the Debug call, not for the wait after it.
      FProgressSessionManager.store(&Session);
      try {
        Script->Debug();
      } catch (...) {
        FProgressSessionManager.store(nullptr);
        throw;
      }
      FProgressSessionManager.store(nullptr);
      // The debugging session that follows keeps the events.
      Guard.Release();
      // Ends when a signalling notification or the completion event fires. There is no time limit,
      // so each way in which the script can stop has to reach one of the two.
      FDebugEvent.WaitFor(KVRInfiniteWait);
      Request.StartWriting(0);
      break;
    }
    case KVR_FUNCTION_GET_SCRIPT_CURSOR: {
      // The last step of debugging: on leaving, this guard clears the events that DEBUG_SCRIPT
      // deliberately left installed, also when fetching the cursor fails.
      TEventsGuard Guard(Session, true);
      TKVRCursor* Cursor = Script->GetDebugCursor();
      // Comes before the reply, which gives the client the cursor's handle for its further
      // requests.
      Session.AdoptCursor(Cursor);
      Request.StartWriting(0);
      Script->ParamValues().SaveOutputParams(Reply);
      Reply.WriteInteger(static_cast<int32_t>(Script->ElapsedTime()));
      WriteResultCursor(Reply, Cursor);
      break;
    }
    case KVR_FUNCTION_SET_SCRIPT_BREAKPOINT:
    case KVR_FUNCTION_SCRIPT_BREAKPOINT:
    case KVR_FUNCTION_REMOVE_SCRIPT_BREAKPOINT: {
      // The three breakpoint requests share one format: a line number in, a boolean out.
      const int32_t Line = Body.ReadInteger();
      const bool Result = Code == KVR_FUNCTION_SET_SCRIPT_BREAKPOINT ? Script->SetBreakpoint(Line)
                          : Code == KVR_FUNCTION_SCRIPT_BREAKPOINT   ? Script->BreakpointSet(Line)
                                                                     : Script->RemoveBreakpoint(Line);
      Request.StartWriting(0);
      Reply.WriteBoolean(Result);
      break;
    }
    case KVR_FUNCTION_SCRIPT_VARIABLE_NAMES: {
      TKVRStringsList Names;
      Script->GetVariableNames(Names);
      Request.StartWriting(0);
      Names.Save(Reply);
      break;
    }
    case KVR_FUNCTION_SCRIPT_VARIABLE_DATA: {
      // The name of the variable is the rest of the body. The fields of the reply are untagged, so
      // their order is part of the protocol.
      const TKVRVariableData Data = Script->GetVariableData(ReadText(Body));
      Request.StartWriting(0);
      Reply.WriteString(Data.Name);
      Reply.WriteInteger(Data.VariableType);
      Reply.WriteInteger(Data.Line);
      Reply.WriteInteger(Data.Column);
      Reply.WriteString(Data.DataType);
      Reply.WriteInteger(Data.Count);
      Reply.WriteString(Data.Value);
      break;
    }
    default:
      // Pause, step over, step into, resume and stop return once the debugger has reported.
      if (Code == KVR_FUNCTION_PAUSE_SCRIPT)
        Script->Pause();
      else if (Code == KVR_FUNCTION_STEP_OVER_SCRIPT)
        Script->StepOver();
      else if (Code == KVR_FUNCTION_STEP_INTO_SCRIPT)
        Script->StepInto();
      else if (Code == KVR_FUNCTION_RESUME_SCRIPT)
        Script->Resume();
      else
        Script->Stop();
      // Relies on the events installed by DEBUG_SCRIPT still being in place, since only they
      // signal FDebugEvent.
      FDebugEvent.WaitFor(KVRInfiniteWait);
      Request.StartWriting(0);
      break;
  }
  Request.FinishWriting();
}

// ---- Server procedures ----

void TKVRServerThread::HandleServerProcedure(TKVRCommsRequest& Request) {
  TKVRCommsMemoryStream& Body = Request.ReadStream();
  const std::u16string Name = ReadText(Body);
  TraceRequest(Request, u"Name: " + Name);
  // Without a host handler nothing would run: the client hears so instead of an empty success.
  if (!FEngineManager.HasServerProcedures()) return WriteUnknownRequestReply(Request);
  // Made at the first call and then reused by this connection, so a client that calls no host
  // procedure costs nothing here.
  if (!FServerProcedure) FServerProcedure = std::make_unique<TKVRServerEngineManagerProcedure>();
  FServerProcedure->Initialize(Name, this, FEngineManager.Settings().CharacterSet());
  // Follows Initialize, which empties the parameters of the previous call; in the other order the
  // client's values would be lost.
  LoadParams(FServerProcedure->ParamValues(), Body);
  // The host's handler runs on this connection's thread, and the reply is not begun until it
  // returns.
  FEngineManager.DoServerEngineManagerProcedureEvent(*FServerProcedure);
  Request.StartWriting(0);
  // Only output parameters travel back. If the handler raises, this is not reached and the client
  // receives the error.
  FServerProcedure->ParamValues().SaveOutputParams(Request.WriteStream());
  Request.FinishWriting();
}

// ---- Result cursors ----

void TKVRServerThread::WriteResultCursor(TKVRMemoryStream& Reply, TKVRCursor* Cursor) {
  // Handle 0 stands for no cursor and ends the block, so the reader must stop there. Real handles
  // start at 1.
  if (Cursor == nullptr) {
    Reply.WriteInteger(0);
    return;
  }
  Reply.WriteInteger(Cursor->Handle());
  Reply.WriteString(Cursor->Name());
  // Unlike the reply to an opened table, this block writes the read-only flag and the cursor
  // columns for every client version; only the column list adapts to it.
  Reply.WriteBoolean(Cursor->ReadOnly());
  Reply.WriteBoolean(Cursor->Exclusive());
  Cursor->Columns().SaveList(Reply, FClientVersion);
  Cursor->CursorColumns().SaveList(Reply);
  Cursor->Indexes().SaveList(Reply);
  WriteCursorState(Reply, *Cursor);
}

void TKVRServerThread::WriteCursorState(TKVRMemoryStream& Reply, TKVRCursor& Cursor) {
  // Used after opening a table, after an execution and before the first rows. The six values have
  // fixed places, so a change here must be matched by the client in all three.
  Reply.WriteInteger(Cursor.ActiveIndex());
  Reply.WriteBoolean(Cursor.FiltersInEffect());
  Reply.WriteDouble(Cursor.FilterExecutionTime());
  Reply.WriteBoolean(Cursor.RangeInEffect());
  Reply.WriteInteger(Cursor.RowCount());
  Reply.WriteInteger(Cursor.TotalRowCount());
}

// ---- Callbacks ----

bool TKVRServerThread::SendCallback(int32_t Code, const std::function<void(TKVRMemoryStream&)>& Write,
                                    const std::function<void(TKVRMemoryStream&)>& Read) {
  // Returns false without sending when nobody can receive. Callers therefore treat false as no
  // answer, whatever the cause.
  if (Terminated() || !Connected() || !FCommsManager->Opened()) return false;
  // A request of its own, so the client request still being served keeps its read and write
  // streams untouched.
  std::unique_ptr<TKVRCommsRequest> Callback = FCommsManager->GetNewRequest();
  bool Answered = false;
  try {
    Callback->StartWriting(Code);
    if (Write) Write(Callback->WriteStream());
    Callback->FinishWriting();
    FCommsManager->Send(*Callback);
    if (FEngineManager.Tracing()) FCommsManager->TraceRequest(*Callback, u"");
    // Takes the pointer itself by reference and may leave it empty, which is why it is tested
    // again before being given back.
    Answered = CallbackReceive(Callback);
    // An answer that cannot be read raises into the catch below and counts as no answer, although
    // one had arrived.
    if (Answered && Read) Read(Callback->ReadStream());
  } catch (...) {
    Answered = false;
  }
  if (Callback) FCommsManager->PutRequest(std::move(Callback));
  return Answered;
}

void TKVRServerThread::ReleaseProgressSession() {
  // Null outside a cancellable operation; the callback then keeps the lock, and
  // RetakeProgressSession does nothing either.
  TKVRServerUserSessionManager* Session = FProgressSessionManager.load();
  if (Session == nullptr) return;
  // Marks the progress update while the lock is still held, so a thread that gets the lock next
  // already finds the mark.
  Session->BeginProgressUpdate();
  Session->Unlock();
}

void TKVRServerThread::RetakeProgressSession() {
  TKVRServerUserSessionManager* Session = FProgressSessionManager.load();
  if (Session == nullptr) return;
  // Waits without limit, because the interrupted operation cannot go on without its session. The
  // progress state is reset only once the lock is held again. The pointer must not change between
  // release and retake, or one session would be unlocked and another locked.
  Session->Lock(KVRInfiniteWait);
  Session->ResetProgress();
}

void TKVRServerThread::ProgressCallback(int32_t PercentDone, bool& Continue) {
  // A percentage below 0 is a check only: nothing is sent.
  TKVRServerUserSessionManager* Session = FProgressSessionManager.load();
  // Frees the session for the length of the check and of the round trip to the client, which can
  // take long; a cancel from another thread can get in only during this time.
  ReleaseProgressSession();
  // Must lie between release and retake, since retaking the session resets its progress state.
  const bool Aborted = Session != nullptr && Session->ProgressAborted();
  if (Aborted || Terminated() || !Connected()) {
    // A cancel, a terminating thread or a lost connection stops the operation without asking the
    // client.
    Continue = false;
  } else if (PercentDone < 0) {
    Continue = true;
  } else {
    // False until the client's boolean has been read, so a failed or unanswered callback stops the
    // operation.
    bool Answer = false;
    if (!SendCallback(
            KVR_FUNCTION_PROGRESS_CALLBACK, [&](TKVRMemoryStream& Out) { Out.WriteInteger(PercentDone); },
            [&](TKVRMemoryStream& In) { Answer = In.ReadBoolean(); }))
      Answer = false;
    Continue = Answer;
  }
  // The operation goes on using the session as soon as this method returns, so every path through
  // it has to come here; an early return above would leave the session unlocked.
  RetakeProgressSession();
}

void TKVRServerThread::StatusCallback(std::u16string_view StatusMessage) {
  // The result is dropped: a message that cannot be delivered does not stop the operation. Unlike
  // a progress report, it is sent with the session's lock still held.
  SendCallback(
      KVR_FUNCTION_STATUS_CALLBACK, [&](TKVRMemoryStream& Out) { Out.WriteString(StatusMessage); }, {});
}

void TKVRServerThread::LogCallback(std::u16string_view LogMessage) {
  // Works like StatusCallback, with its own function code so that the client can tell log lines
  // from status texts.
  SendCallback(
      KVR_FUNCTION_LOG_CALLBACK, [&](TKVRMemoryStream& Out) { Out.WriteString(LogMessage); }, {});
}

}  // namespace kvr
