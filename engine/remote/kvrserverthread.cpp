// The connection thread of the database server.
#include "engine/remote/kvrserverthread.h"

#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrfunctioncodes.h"
#include "engine/base/kvrstring.h"
#include "engine/remote/kvrserverengine.h"
#include "engine/remote/kvrserversession.h"

namespace kvr {

namespace {
// Request codes that get a handler of their own. Connect, reconnect and ping are dispatched by
// HandleReceive before a session is looked up; log-in, log-out and row locking run in
// HandleSessionRequest on an acquired session. Any other code falls through to HandleWorkRequest.
constexpr int32_t KVRRequestConnect = 2;
constexpr int32_t KVRRequestLogin = 3;
constexpr int32_t KVRRequestLogout = 4;
constexpr int32_t KVRRequestReconnect = 5;
constexpr int32_t KVRRequestRowLocking = 8;
constexpr int32_t KVRRequestPing = 800;
// The longest user name or password a log-in may carry.
constexpr int32_t KVRMaxLoginText = 80;
// Goes to the server's log with the handle, client name and process name, in that order; the
// client itself gets the shorter SKVRErrorSessionNotPresent text.
constexpr const char16_t* SKVRErrorSessionNotPresentDetail =
    u"The session ID %s is no longer present on the server (Session Data: %s/%s)";
}  // namespace

// ---- TKVRServerCommsManager ----

void TKVRServerCommsManager::DoTimeout(bool& StayConnected) {
  // FThread is set by Setup and cleared at the end of Reset, so outside a served connection
  // StayConnected keeps the value the caller gave it.
  if (FThread != nullptr) FThread->DoCommsTimeout(StayConnected);
}
void TKVRServerCommsManager::DoSendProgress(int32_t, int32_t) {}
void TKVRServerCommsManager::DoReceiveProgress(int32_t, int32_t) {}
void TKVRServerCommsManager::DoError(const std::u16string& Msg) {
  if (FThread != nullptr) FThread->DoCommsError(Msg);
}
void TKVRServerCommsManager::DoTrace(TKVRCommsTrace& Trace) {
  if (FThread != nullptr) FThread->DoCommsTrace(Trace);
}

// ---- TKVRServerThread ----

TKVRServerThread::TKVRServerThread(TKVRServerEngineManager& Owner, TKVRServerSocketWrapper& ASocketWrapper)
    : TKVRServerClientThread(ASocketWrapper),
      FEngineManager(Owner),
      FCompressionManager(std::make_unique<TKVRCompressionManager>()),
      FCommsManager(std::make_unique<TKVRServerCommsManager>(Owner.Settings(), *FCompressionManager)) {
  FCommsManager->SetTimeout(Owner.Timeout());
  FCommsManager->SetTimeoutMilliseconds(Owner.TimeoutMilliseconds());
  FCommsManager->SetAdaptiveCompression(true);
}

// The thread must have ended before the members go, because its loop uses FCommsManager; leaving
// the wait to a base destructor would be too late.
TKVRServerThread::~TKVRServerThread() {
  Terminate();
  WaitFor();
}

// Signalling FDebugEvent ends a wait on it, so that a thread held there can get on to notice the
// termination.
void TKVRServerThread::Terminate() {
  FDebugEvent.Signal();
  TKVRServerClientThread::Terminate();
}

bool TKVRServerThread::Connected() {
  return ClientSocketWrapper() != nullptr && ClientSocketWrapper()->Connected();
}

// A socket that fails to close is ignored so that the comms manager is closed in every case.
// Calling this again is harmless to the flow: the loops test Connected() and simply end.
void TKVRServerThread::CloseConnection() {
  if (Connected()) {
    try {
      ClientSocketWrapper()->Close();
    } catch (...) {
    }
  }
  FCommsManager->Close();
}

// Shuts down the socket and leaves FCommsManager alone, which the serving thread may be using at
// that moment. That thread then does its own closing and Reset.
void TKVRServerThread::CloseConnectionFrom() {
  if (ClientSocketWrapper() != nullptr) ClientSocketWrapper()->Shutdown();
}

// Puts every per-connection field back to its starting value, so nothing about an earlier client
// carries over. The timeouts are read again here so that a connection starts with the engine
// manager's current values, not those from construction.
void TKVRServerThread::Setup() {
  FCommsManager->SetThread(this);
  // Stays set until ProcessReceive has sent the first reply; Reset clears it too, for a connection
  // that ends before that.
  FCommsManager->SetInitializingConnection(true);
  // The client states whether it encrypts in its connect or reconnect request, and the handler
  // switches this over before any reply is written.
  FCommsManager->SetEncrypted(false);
  FCommsManager->SetTimeout(FEngineManager.Timeout());
  FCommsManager->SetTimeoutMilliseconds(FEngineManager.TimeoutMilliseconds());
  // Nobody has logged in yet: a stranger's message cannot make the server hold more than this.
  FCommsManager->SetMessageLimit(KVRLoginMessageLimit);
  FCommsManager->Open(ClientSocketWrapper());
  SetSessionHandle(0);
  FCloseAfterSend = false;
  try {
    // A socket that cannot name its peer leaves the address empty; the connection goes on and
    // AdmitClient passes the empty address to CheckAddress.
    FClientAddress = ClientSocketWrapper()->RemoteAddress();
  } catch (...) {
    FClientAddress.clear();
  }
  FClientVersion = Currency();
  FClientBuild = 0;
  FClientType.clear();
  FClientUniqueID.clear();
  FClientProcessName.clear();
  FClientName.clear();
  FClientDescription.clear();
  FClientThreadID = 0;
  FClientEncrypted = false;
}

// Detaches the session but does not free it, so the client can reconnect to it by handle. After a
// log-out the handle is already 0 and nothing is left to detach.
void TKVRServerThread::Reset() {
  FCommsManager->SetInitializingConnection(false);
  FCloseAfterSend = false;
  const int32_t Handle = SessionHandle();
  if (Handle != 0) {
    try {
      FEngineManager.DisconnectServerSession(Handle, this);
    } catch (...) {
      // Logged by the engine manager; the connection ends regardless.
    }
  }
  SetSessionHandle(0);
  FCommsManager->Close();
  // Cleared last, so that errors and traces raised while the comms manager closes still reach this
  // thread.
  FCommsManager->SetThread(nullptr);
}

// Serves one connection from start to end: receive a request, process it, repeat until the thread
// is terminated or the connection is gone. Once Setup has been entered, every way out passes
// through Reset; exceptions are absorbed here, so none reaches the caller.
void TKVRServerThread::ServeConnection() {
  if (Terminated() || !Connected()) return;
  try {
    Setup();
    while (!Terminated() && Connected()) {
      std::unique_ptr<TKVRCommsRequest> Request;
      bool Received = false;
      try {
        Received = Receive(Request);
      } catch (const std::exception& E) {
        // An exception from Receive means the frame itself failed, so the client is told and the
        // loop ends. Errors inside a request are answered by the handlers and leave the connection
        // open.
        RefuseFrame(E);
        break;
      }
      if (!Received) {
        CloseConnection();
        break;
      }
      ProcessReceive(Request);
    }
  } catch (...) {
    CloseConnection();
  }
  try {
    Reset();
  } catch (...) {
  }
}

bool TKVRServerThread::Receive(std::unique_ptr<TKVRCommsRequest>& Request) {
  bool StayConnected = true;
  FCommsManager->Receive(Request, StayConnected);
  // False covers both a timeout, where DoCommsTimeout has cleared StayConnected, and a receive
  // that produced no request. Both callers answer it by closing the connection.
  return StayConnected && Request != nullptr;
}

void TKVRServerThread::RefuseFrame(const std::exception& E) {
  // The client hears why before the connection closes; the stream cannot be read on.
  if (Connected()) {
    try {
      // No received request exists to reuse as the reply here, so a new one is taken from the
      // comms manager.
      std::unique_ptr<TKVRCommsRequest> Reply = FCommsManager->GetNewRequest();
      WriteErrorReply(*Reply, E);
      FCommsManager->Send(*Reply);
      FCommsManager->PutRequest(std::move(Reply));
    } catch (...) {
    }
  }
  CloseConnection();
}

// Unpacks, handles and answers one request, whose object also carries the reply. The request goes
// back to the comms manager on the normal path and when sending fails.
void TKVRServerThread::ProcessReceive(std::unique_ptr<TKVRCommsRequest>& Request) {
  FTraceReplyInfo.clear();
  // Kept from before the handler runs, because the same request object is then rewritten as the
  // reply.
  const int32_t Code = Request->ReadStream().Code();
  bool Readable = true;
  try {
    Request->StartReading();
  } catch (const std::exception& E) {
    // A body that cannot be unpacked spoils this request only: the frame itself was whole.
    Readable = false;
    // HandleReceive normally records the code, but it is skipped for a body that cannot be
    // unpacked.
    FClientRequestCode = Code;
    WriteErrorReply(*Request, E);
  }
  if (Readable) HandleReceive(*Request, false);
  try {
    // The handler may have closed the connection, as a log-out does, and then nothing is sent. A
    // ping gets no reply unless its body was unreadable, in which case the error is sent.
    if (!Terminated() && Connected() && FCommsManager->Opened() && (!Readable || Code != KVRRequestPing)) {
      FCommsManager->Send(*Request);
      if (FEngineManager.Tracing()) FCommsManager->TraceReply(*Request, 0, FTraceReplyInfo);
      // Refused connects and reconnects close here, after the send, so that the client can still
      // read the reason.
      if (FCloseAfterSend) CloseConnection();
      FCommsManager->SetInitializingConnection(false);
    }
  } catch (...) {
    FCommsManager->PutRequest(std::move(Request));
    throw;
  }
  FCommsManager->PutRequest(std::move(Request));
}

// Callback is true when the request arrives while an outer request on this thread waits in
// CallbackReceive for the client's answer. Connect and reconnect are then unknown requests, since
// they would change the session under the outer request.
void TKVRServerThread::HandleReceive(TKVRCommsRequest& Request, bool Callback) {
  FClientRequestCode = Request.ReadStream().Code();
  switch (FClientRequestCode) {
    case KVRRequestConnect:
      if (Callback)
        WriteUnknownRequestReply(Request);
      else if (!HandleConnect(Request))
        FCloseAfterSend = true;
      break;
    case KVRRequestReconnect:
      if (Callback)
        WriteUnknownRequestReply(Request);
      else if (!HandleReconnect(Request))
        FCloseAfterSend = true;
      break;
    case KVRRequestPing:
      if (FEngineManager.Tracing()) FCommsManager->TraceRequest(Request, u"");
      break;
    default:
      HandleSessionRequest(Request, Callback);
      break;
  }
}

void TKVRServerThread::HandleSessionRequest(TKVRCommsRequest& Request, bool Callback) {
  try {
    // During a callback the outer request still holds the session's lock, so it is neither taken
    // here nor released below. Passing the wrong flag would unbalance the lock.
    TKVRServerUserSessionManager* Session = FEngineManager.AcquireServerSession(SessionHandle(), !Callback);
    if (Session == nullptr) {
      WriteUnknownRequestReply(Request);
      return;
    }
    bool Freed = false;
    try {
      if (Callback) {
        // Log-in, log-out and row locking have no special handling in a callback, so a nested
        // log-out cannot delete the session the outer request is still using.
        if (!HandleWorkRequest(Request, *Session, true)) WriteUnknownRequestReply(Request);
      } else {
        switch (FClientRequestCode) {
          case KVRRequestLogin:
            HandleLogin(Request, *Session);
            break;
          case KVRRequestLogout:
            HandleLogout(Request, *Session);
            // HandleLogout has deleted the session and its lock went with it; the Unlock below
            // would touch freed memory.
            Freed = true;
            break;
          case KVRRequestRowLocking:
            HandleRowLocking(Request, *Session);
            break;
          default:
            if (!HandleWorkRequest(Request, *Session, false)) WriteUnknownRequestReply(Request);
            break;
        }
      }
    } catch (const std::exception& E) {
      // Caught inside the outer try so that the session is still unlocked after a failed handler.
      // The outer catch serves failures to acquire the session.
      WriteErrorReply(Request, E);
    }
    if (!Callback && !Freed) Session->Unlock();
  } catch (const std::exception& E) {
    WriteErrorReply(Request, E);
  }
}

// Checks encryption first, then the address. A refusal is both logged and written into Request;
// the false result travels back through the connect handler, which makes HandleReceive set
// FCloseAfterSend.
bool TKVRServerThread::AdmitClient(TKVRCommsRequest& Request, int32_t FunctionCode) {
  if (FEngineManager.EncryptedOnly() && !FClientEncrypted) {
    FEngineManager.LogServerEvent(lcError, FunctionCode, KVR_ERROR_ENCRYPTION_REQUIRED, SKVRErrorEncryptionRequired);
    WriteError(Request, KVR_ERROR_ENCRYPTION_REQUIRED, SKVRErrorEncryptionRequired, 0, 0);
    return false;
  }
  if (!FEngineManager.CheckAddress(FClientAddress)) {
    const std::u16string Msg = FormatString(SKVRErrorAddressBlocked, FClientAddress);
    FEngineManager.LogServerEvent(lcError, FunctionCode, KVR_ERROR_ADDRESS_BLOCKED, Msg);
    WriteError(Request, KVR_ERROR_ADDRESS_BLOCKED, Msg, 0, 0);
    return false;
  }
  return true;
}

// Reads the fields in the order the client wrote them, which must not change. The version comes
// first in use as well: WriteError consults it to decide the layout of an error reply.
bool TKVRServerThread::HandleConnect(TKVRCommsRequest& Request) {
  TKVRCommsMemoryStream& Body = Request.ReadStream();
  FClientVersion = Body.ReadCurrency();
  FClientBuild = Body.ReadInteger();
  Body.ReadString(FClientType);
  FClientEncrypted = Body.ReadBoolean();
  Body.ReadString(FClientProcessName);
  Body.ReadString(FClientName);
  Body.ReadString(FClientDescription);
  FClientThreadID = Body.ReadInteger();
  FClientUniqueID.clear();
  try {
    if (FEngineManager.Tracing()) FCommsManager->TraceRequest(Request, u"");
    // Set before AdmitClient, so that a refusal is already sent in the mode the client announced.
    FCommsManager->SetEncrypted(FClientEncrypted);
    if (!AdmitClient(Request, KVRFunctionConnect)) return false;
    // The session comes back locked, so both the normal path and the catch below unlock it.
    TKVRServerUserSessionManager* Session = FEngineManager.ConnectServerSession(Request, this);
    try {
      if (FEngineManager.Tracing()) FTraceReplyInfo = u"Handle: " + LargeIntToStr(Session->Handle());
      FClientUniqueID = Session->UniqueID();
      Request.StartWriting(0);
      TKVRCommsMemoryStream& Reply = Request.WriteStream();
      Reply.WriteCurrency(FEngineManager.Version());
      Reply.WriteInteger(FEngineManager.BuildNumber());
      Reply.WriteString(KVRClientServerType);
      Reply.WriteInteger(Session->Handle());
      // Clients older than KVRVersionUniqueID do not expect this field, so it is left out and
      // their reply ends with the handle.
      if (Session->Version() >= KVRVersionUniqueID) Reply.WriteString(Session->UniqueID());
      Request.FinishWriting();
    } catch (...) {
      Session->Unlock();
      throw;
    }
    Session->Unlock();
    return true;
  } catch (const std::exception& E) {
    FEngineManager.HandleServerException(E, KVRFunctionConnect);
    WriteErrorReply(Request, E);
    return false;
  }
}

// Attaches this connection to a session that outlived an earlier one. The body has no description,
// unlike connect, and carries the handle and, from KVRVersionUniqueID on, the unique ID.
bool TKVRServerThread::HandleReconnect(TKVRCommsRequest& Request) {
  TKVRCommsMemoryStream& Body = Request.ReadStream();
  FClientVersion = Body.ReadCurrency();
  FClientBuild = Body.ReadInteger();
  Body.ReadString(FClientType);
  FClientEncrypted = Body.ReadBoolean();
  Body.ReadString(FClientProcessName);
  Body.ReadString(FClientName);
  FClientThreadID = Body.ReadInteger();
  const int32_t Handle = Body.ReadInteger();
  FClientUniqueID.clear();
  if (FClientVersion >= KVRVersionUniqueID) Body.ReadString(FClientUniqueID);
  try {
    if (FEngineManager.Tracing()) FCommsManager->TraceRequest(Request, u"");
    FCommsManager->SetEncrypted(FClientEncrypted);
    if (!AdmitClient(Request, KVRFunctionReconnect)) return false;
    // A client without a process name or with thread ID 0 is turned away before the look-up, with
    // the same reply as for a session that is gone.
    if (!FClientProcessName.empty() && FClientThreadID != 0 && FEngineManager.ReconnectServerSession(this, Handle)) {
      Request.StartWriting(0);
      Request.FinishWriting();
      return true;
    }
    FEngineManager.LogServerEvent(lcError, KVRFunctionReconnect, KVR_ERROR_SESSION_NOT_PRESENT,
                                  FormatString(SKVRErrorSessionNotPresentDetail, Handle, FClientName, FClientProcessName));
    WriteError(Request, KVR_ERROR_SESSION_NOT_PRESENT, FormatString(SKVRErrorSessionNotPresent, Handle), 0, 0);
    return false;
  } catch (const std::exception& E) {
    FEngineManager.HandleServerException(E, KVRFunctionReconnect);
    WriteErrorReply(Request, E);
    return false;
  }
}

// Runs with the session locked. Any exception, including the one RefuseLogin raises, leaves for
// HandleSessionRequest, which writes the error reply and unlocks.
void TKVRServerThread::HandleLogin(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session) {
  if (FEngineManager.Tracing()) FCommsManager->TraceRequest(Request, u"");
  TKVRCommsMemoryStream& Body = Request.ReadStream();
  std::u16string UserName;
  std::u16string Password;
  bool Refused = false;
  for (std::u16string* Text : {&UserName, &Password}) {
    // The count is checked before the text is read: a name cannot make the server read or keep much.
    const int32_t Start = Body.Position();
    const int32_t Count = Body.ReadInteger();
    // A count of 80 is accepted; 81 or a negative count refuses the log-in with that text unread.
    if (Count < 0 || Count > KVRMaxLoginText) {
      Refused = true;
      break;
    }
    // Goes back to the count because ReadString reads it again itself.
    Body.SetPosition(Start);
    Body.ReadString(*Text);
  }
  // Skipped when a text was already refused, so the log-in event never sees half-read credentials.
  if (!Refused)
    Refused = !FEngineManager.DoSessionManagerLoginEvent(UserName, Password, FClientAddress, FClientProcessName,
                                                         FClientThreadID, FClientVersion, FClientBuild);
  // Raises 501, so nothing below runs for a refused log-in.
  if (Refused) Session.RefuseLogin();
  // A log-in that lacks its credentials asks the client for them; wrong ones are refused at once.
  const bool Missing = UserName.empty() || Password.empty();
  // The handler captures this thread, while the session can outlive the connection. It is
  // therefore removed both after a successful Login and when Login throws.
  Session.SetOnLogin([this, Missing](bool& Handled, std::u16string& User, std::u16string& Secret, bool& Continue) {
    Handled = false;
    if (!Missing) return;
    // Sends the current name, password and continue flag, and reads back the handled flag followed
    // by the same three. Both lists must keep the order the client uses.
    SendCallback(
        KVR_FUNCTION_LOGIN_CALLBACK,
        [&](TKVRMemoryStream& Out) {
          Out.WriteString(User);
          Out.WriteString(Secret);
          Out.WriteBoolean(Continue);
        },
        [&](TKVRMemoryStream& In) {
          Handled = In.ReadBoolean();
          In.ReadString(User);
          In.ReadString(Secret);
          Continue = In.ReadBoolean();
        });
  });
  try {
    Session.Login(UserName, Password);
  } catch (...) {
    Session.SetOnLogin({});
    throw;
  }
  Session.SetOnLogin({});
  // Reached only when Login returned without raising; until then the small limit from Setup
  // applies.
  FCommsManager->SetMessageLimit(FEngineManager.MaxMessageSize());
  Request.StartWriting(0);
  Request.FinishWriting();
}

// Ends the session for good, where a lost connection only detaches it. The session is deleted even
// when logging out, disconnecting or closing raises; the failure is kept until afterwards.
void TKVRServerThread::HandleLogout(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session) {
  if (FEngineManager.Tracing()) FCommsManager->TraceRequest(Request, u"");
  std::exception_ptr Failure;
  try {
    Session.Logout();
    Session.Disconnect();
    Session.Close();
  } catch (...) {
    Failure = std::current_exception();
  }
  // With handle 0, Reset will not try to disconnect the session deleted below.
  SetSessionHandle(0);
  // The caller acquired the lock and will not release it after a log-out, so the session has to do
  // so as it is freed.
  Session.SetReleaseLockOnFree(true);
  delete &Session;
  if (Failure) {
    try {
      std::rethrow_exception(Failure);
    } catch (const std::exception& E) {
      // Sent only while the connection is still open.
      WriteErrorReply(Request, E);
    }
  }
  CloseConnection();
}

void TKVRServerThread::HandleRowLocking(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session) {
  if (FEngineManager.Tracing()) FCommsManager->TraceRequest(Request, u"");
  TKVRCommsMemoryStream& Body = Request.ReadStream();
  // All four values are read before any is applied, so a read that raises leaves the session's
  // settings as they were.
  const uint8_t Protocol = Body.ReadByte();
  const int32_t Retries = Body.ReadInteger();
  const int32_t Wait = Body.ReadInteger();
  const bool Detect = Body.ReadBoolean();
  // Any byte other than rpOptimistic selects pessimistic locking.
  Session.SetRowLockProtocol(Protocol == rpOptimistic ? rpOptimistic : rpPessimistic);
  Session.SetRowLockRetries(Retries);
  Session.SetRowLockWait(Wait);
  Session.SetDetectRowChanges(Detect);
  Request.StartWriting(0);
  Request.FinishWriting();
}

void TKVRServerThread::WriteError(TKVRCommsRequest& Request, int32_t Code, const std::u16string& Msg, int32_t Line,
                                  int32_t Column) {
  // A non-zero code marks the reply as an error; successful replies start with 0.
  Request.StartWriting(Code);
  TKVRCommsMemoryStream& Reply = Request.WriteStream();
  Reply.WriteString(Msg);
  // Line and column follow the text only for clients from KVRVersionErrorPosition on; others would
  // not expect the two extra integers.
  if (FClientVersion >= KVRVersionErrorPosition) {
    Reply.WriteInteger(Line);
    Reply.WriteInteger(Column);
  }
  Request.FinishWriting();
  const std::u16string Detail = u"Message: " + Msg;
  // Text a handler has already set is kept. If HandleConnect noted "Handle: 7" and then failed,
  // the trace shows that, a blank line and the message.
  if (FTraceReplyInfo.empty())
    FTraceReplyInfo = Detail;
  else
    FTraceReplyInfo += u"\r\n\r\n" + Detail;
}

void TKVRServerThread::WriteErrorReply(TKVRCommsRequest& Request, const std::exception& E) {
  // Engine exceptions keep their own code and position; everything else is sent under
  // KVRNonEngineErrorCode with position 0, 0.
  if (const auto* Engine = dynamic_cast<const EKVRException*>(&E))
    WriteError(Request, Engine->ErrorCode(), Engine->ErrorMsg(), Engine->ErrorLine(), Engine->ErrorColumn());
  else
    WriteError(Request, KVRNonEngineErrorCode, ExceptionDetail(E), 0, 0);
}

void TKVRServerThread::WriteUnknownRequestReply(TKVRCommsRequest& Request) {
  Request.StartWriting(KVR_ERROR_UNKNOWN_REQUEST);
  Request.WriteStream().WriteString(SKVRErrorUnknownRequest);
  Request.FinishWriting();
}

// Waits for the client's answer to a callback and serves other requests that arrive first. Returns
// true with the answer, code 9998 or 9999, in Request, ready to read; false means the connection
// or thread ended and the outer request has no answer.
bool TKVRServerThread::CallbackReceive(std::unique_ptr<TKVRCommsRequest>& Request) {
  while (!Terminated() && Connected()) {
    try {
      if (!Receive(Request)) {
        CloseConnection();
        break;
      }
      Request->StartReading();
      const int32_t Code = Request->ReadStream().Code();
      if (Code == 9998 || Code == 9999) return true;
      HandleReceive(*Request, true);
      if (!Connected()) break;
      if (Code != KVRRequestPing) {
        FCommsManager->Send(*Request);
        if (FEngineManager.Tracing()) FCommsManager->TraceReply(*Request, 0, u"");
      }
    } catch (...) {
      // Closing makes the loop condition fail, so an error here ends in a false result and not an
      // exception.
      CloseConnection();
    }
  }
  return false;
}

// An idle client is dropped: Receive returns false, the connection closes and Reset leaves the
// session detached for a later reconnect.
void TKVRServerThread::DoCommsTimeout(bool& StayConnected) { StayConnected = false; }

void TKVRServerThread::DoCommsError(const std::u16string& Msg) {
  // Turns a transport error into an engine exception, which unwinds the receive or send in
  // progress.
  throw EKVRException(KVR_ERROR_CLIENT_CONNECTION_LOST, FormatString(SKVRErrorClientConnectionLost, Msg));
}

// Adds the identity gathered by connect or reconnect to the trace. Before either has been read,
// all but the address is still at the starting values from Setup.
void TKVRServerThread::DoCommsTrace(TKVRCommsTrace& Trace) {
  TKVRServerClientIdentity Client;
  Client.Version = FClientVersion;
  Client.Build = FClientBuild;
  Client.Type = FClientType;
  Client.Address = FClientAddress;
  Client.ProcessName = FClientProcessName;
  Client.Name = FClientName;
  Client.Description = FClientDescription;
  Client.ThreadID = FClientThreadID;
  Client.Encrypted = FClientEncrypted;
  FEngineManager.DoServerEngineManagerTraceEvent(Client, Trace);
}

}  // namespace kvr
