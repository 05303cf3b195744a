// The remote session's request cycle, connection life cycle, callbacks and pings.
#include "engine/remote/kvrremotesession.h"

#include "engine/base/kvrcompress.h"
#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrfunctioncodes.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcatobject.h"
#include "engine/local/session/kvrcachedupdates.h"
#include "engine/remote/kvrremotedatabase.h"
#include "engine/remote/kvrremoteeval.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/remote/kvrserverthread.h"
#include "engine/remote/kvrsocket.h"
#include "engine/values/kvrparam.h"

namespace kvr {

namespace {

// Holds the session lock for one scope.
class TSessionLock {
 public:
  // If Lock throws, construction has not finished and the destructor does not run, so a failed
  // wait is not followed by an unpaired Unlock.
  TSessionLock(TKVREngineSessionManager& Session, uint32_t Wait) : FSession(Session) { FSession.Lock(Wait); }
  ~TSessionLock() { FSession.Unlock(); }
  TSessionLock(const TSessionLock&) = delete;
  TSessionLock& operator=(const TSessionLock&) = delete;

 private:
  TKVREngineSessionManager& FSession;
};
}  // namespace

// Tells SendAndReceive which requests may be sent a second time after they left whole. 401 and 402
// are listed, 403 and 407 are not, so a file read or write that fails at that stage is reported
// instead of repeated. An unlisted code counts as changing something; add one only if running it
// twice on the server does no harm.
bool KVRRequestOnlyReads(int32_t Code) {
  switch (Code) {
    case 8:
    case 180:
    case 190:
    case 200:
    case 241:
    case 300:
    case 301:
    case 302:
    case 303:
    case 304:
    case 366:
    case 373:
    case 374:
    case 401:
    case 402:
      return true;
    default:
      return Code >= 210 && Code <= 221;
  }
}

// A pooled request of the comms manager, given back whatever happens.
struct TKVRRemoteSessionManager::TRequestHolder {
  TKVRCommsManager& Comms;
  std::unique_ptr<TKVRCommsRequest> Request;
  // Comms is declared before Request because members are built in declaration order and Request is
  // taken from Comms.
  explicit TRequestHolder(TKVRCommsManager& CommsManager) : Comms(CommsManager), Request(Comms.GetNewRequest()) {}
  ~TRequestHolder() { Comms.PutRequest(std::move(Request)); }
  TRequestHolder(const TRequestHolder&) = delete;
  TRequestHolder& operator=(const TRequestHolder&) = delete;
};

// ---- TKVRRemoteCommsManager ----

void TKVRRemoteCommsManager::DoTimeout(bool& StayConnected) {
  // While the connection is being set up, a time-out ends the wait without asking the hook. Later
  // the hook may set StayConnected to go on waiting.
  StayConnected = false;
  if (!InitializingConnection()) FSessionManager.DoTimeout(StayConnected);
}
void TKVRRemoteCommsManager::DoSendProgress(int32_t NumBytes, int32_t PercentDone) {
  FSessionManager.DoSendProgress(NumBytes, PercentDone);
}
void TKVRRemoteCommsManager::DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  FSessionManager.DoReceiveProgress(NumBytes, PercentDone);
}
void TKVRRemoteCommsManager::DoError(const std::u16string& Msg) {
  // Both calls throw, so the second is reached only outside connection set-up.
  // RaiseDisconnectError also closes the connection; during set-up that is left to the handler in
  // OpenConnection.
  if (InitializingConnection()) FSessionManager.RaiseConnectError(Msg);
  FSessionManager.RaiseDisconnectError(Msg, false);
}
void TKVRRemoteCommsManager::DoTrace(TKVRCommsTrace& Trace) { FSessionManager.DoTrace(Trace); }

// ---- TKVRRemoteSessionManager ----

TKVRRemoteSessionManager::TKVRRemoteSessionManager(TKVREngineManager& EngineManagerToUse, bool AcquireLock)
    : TKVREngineSessionManager(EngineManagerToUse, AcquireLock),
      FSettings(std::make_unique<TKVRRemoteSessionEngineManagerSettings>(EngineManagerToUse, *this)),
      FParamValues(std::make_unique<TKVRParamValues>(EngineManagerToUse.Settings().CharacterSet())) {
  FSettings->Assign(&EngineManagerToUse.Settings());
}

TKVRRemoteSessionManager::~TKVRRemoteSessionManager() {
  try {
    // An exception must not leave a destructor, so whatever Close still throws ends here.
    Close();
  } catch (...) {
  }
}

uint32_t TKVRRemoteSessionManager::GetTickCount() { return Environment().TickCount(); }

uint32_t TKVRRemoteSessionManager::CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) {
  return Environment().CalcElapsedTime(BeginTicks, EndTicks);
}

std::u16string TKVRRemoteSessionManager::GetCollationName(int32_t ID) {
  return Environment().GetCollationName(ID, GetCharacterSet());
}

// ---- Settings ----

void TKVRRemoteSessionManager::SetEncrypted(bool Value) {
  // The connect body tells the server whether the session is encrypted, so the setting cannot
  // change under a live connection and a call made then is ignored.
  if (!FConnected) FEncrypted = Value;
}

void TKVRRemoteSessionManager::SetCompression(int32_t Value) {
  if (FCommsManager) FCommsManager->SetCompression(Value);
  FCompression = Value;
}

void TKVRRemoteSessionManager::SetTimeout(int32_t Value) {
  FTimeout = Value;
  if (FCommsManager) FCommsManager->SetTimeout(Value);
}

void TKVRRemoteSessionManager::SetPing(bool Value) {
  if (FPing == Value) return;
  if (Value) {
    // StartPing tests FPing, so the flag is set before the call. Before a login nothing starts
    // yet; Login calls StartPing again.
    FPing = true;
    StartPing();
  } else {
    StopPing();
    FPing = false;
  }
}

void TKVRRemoteSessionManager::SetPingInterval(int32_t Value) {
  FPingInterval = Value;
  StartPing();
}

void TKVRRemoteSessionManager::SetPingIntervalMilliseconds(int32_t Value) {
  // Zero or less hands the choice of interval back to FPingInterval.
  FPingIntervalMilliseconds = std::max(Value, 0);
  StartPing();
}

// ---- Hooks ----

void TKVRRemoteSessionManager::DoTimeout(bool& StayConnected) {
  if (FOnTimeout) FOnTimeout(StayConnected);
}

void TKVRRemoteSessionManager::DoSendProgress(int32_t NumBytes, int32_t PercentDone) {
  // The progress hooks stay silent during a ping, which comes from the timer and not from a call
  // of the application.
  if (!FPinging.load() && FOnSendProgress) FOnSendProgress(NumBytes, PercentDone);
}

void TKVRRemoteSessionManager::DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  if (!FPinging.load() && FOnReceiveProgress) FOnReceiveProgress(NumBytes, PercentDone);
}

void TKVRRemoteSessionManager::DoTrace(TKVRCommsTrace& Trace) {
  if (FOnTrace) FOnTrace(Trace);
}

bool TKVRRemoteSessionManager::DoReconnect(bool& Continue, bool& StopAsking) {
  // With no hook set the answer is "not handled", and AttemptReconnect then reconnects without
  // asking.
  bool Handled = false;
  if (FOnReconnect) FOnReconnect(Handled, Continue, StopAsking);
  return Handled;
}

void TKVRRemoteSessionManager::RaiseConnectError(std::u16string_view Msg) {
  throw EKVRException(KVR_ERROR_CONNECT, FormatString(SKVRErrorConnect, ServerName(), Msg));
}

// Does not return to its caller. A cancelled reconnect leaves through RaiseAbort, ahead of
// CloseConnection; in the other case the session is marked disconnected first, so the next request
// finds that out in CheckConnection and tries to reconnect.
void TKVRRemoteSessionManager::RaiseDisconnectError(std::u16string_view Msg, bool Cancelled) {
  std::u16string Text = FormatString(SKVRErrorConnectionLost, ServerName(), Msg);
  if (Cancelled) RaiseAbort(std::move(Text));
  CloseConnection();
  throw EKVRException(KVR_ERROR_CONNECTION_LOST, std::move(Text));
}

// ---- Life cycle ----

void TKVRRemoteSessionManager::Initialize() {
  if (FInitialized) return;
  try {
    FThreadID = Environment().ThreadID();
    // The lock wait is 500 longer than the request time-out, so a caller queued behind a request
    // that times out can still get its turn: 180000 gives 180500. A negative time-out counts as 0
    // and gives 500.
    FLockWaitTimeout = static_cast<uint32_t>(std::max(FTimeout, 0)) + 500;
    FSocket = std::make_unique<TKVRClientSocket>();
    FCompressionManager = std::make_unique<TKVRCompressionManager>();
    FCommsManager = std::make_unique<TKVRRemoteCommsManager>(*this, *FSettings, *FCompressionManager);
    FCommsManager->SetEncrypted(FEncrypted);
    FCommsManager->SetCompression(FCompression);
    FCommsManager->SetTimeout(FTimeout);
    FPingTimer = std::make_unique<TKVRThreadTimer>();
    FInitialized = true;
  } catch (...) {
    Finalize();
    throw;
  }
}

void TKVRRemoteSessionManager::Finalize() {
  // Reverse of the building order: the timer goes before the comms manager its pings use, and the
  // comms manager before the compression manager and socket it works with. Initialize also calls
  // this on a half-built set, where resetting an empty pointer does nothing.
  FPingTimer.reset();
  FCommsManager.reset();
  FCompressionManager.reset();
  FSocket.reset();
  FInitialized = false;
}

void TKVRRemoteSessionManager::Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
                                    std::u16string_view SessionDescription) {
  TKVREngineSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  try {
    Initialize();
  } catch (...) {
    // Each stage undoes the ones before it. Initialize cleans up after itself, so only the base
    // session is closed here; a failed Connect below also needs the connection dropped and
    // Finalize run.
    TKVREngineSessionManager::Close();
    throw;
  }
  try {
    Connect();
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
    }
    TKVREngineSessionManager::Close();
    Finalize();
    throw;
  }
}

void TKVRRemoteSessionManager::Close() {
  // Their statements and cursors free their server objects while the connection is still there;
  // every failure of that is swallowed by the objects themselves.
  DatabaseManagers().FreeObjects();
  StoreManagers().FreeObjects();
  TKVREngineSessionManager::Close();
  // The ping thread goes first: it must not find the connection half torn down.
  if (FPingTimer) FPingTimer->SetEnabled(false);
  try {
    Disconnect();
  } catch (...) {
  }
  FLoggedIn = false;
  // The cache cursors go with their session; a failure to drop the cache leaves nothing to retry.
  std::unique_ptr<TKVRCachedUpdatesManager> Manager = std::move(FCachedUpdatesManager);
  if (Manager) {
    try {
      Manager->Close();
    } catch (...) {
    }
  }
  // Comes last because the steps above still use the timer, the comms manager and the socket.
  Finalize();
}

TKVRSQLCompiler TKVRRemoteSessionManager::Compiler() {
  // The three parts are made on first use and kept by the session, also across Close and a new
  // Open. The compiler returned only points to them, so it must not outlive the session.
  if (!FParser) {
    FParser = std::make_unique<TKVRExprParser>();
    FValidater = std::make_unique<TKVRExprValidater>();
    FBuilder = std::make_unique<TKVRExprBuilder>();
  }
  return {FParser.get(), FValidater.get(), FBuilder.get()};
}

TKVRRemoteExprEvaluator& TKVRRemoteSessionManager::Evaluator() {
  if (!FEvaluator) FEvaluator = std::make_unique<TKVRRemoteExprEvaluator>(GetCharacterSet());
  return *FEvaluator;
}

TKVRCachedUpdatesManager* TKVRRemoteSessionManager::CachedUpdatesManager(bool Make) {
  if (!FCachedUpdatesManager && Make) {
    auto Made = std::make_unique<TKVRCachedUpdatesManager>(EngineManager(), *this);
    // Stored only once it is open: if Open throws, the field stays empty and the next call with
    // Make tries again. Without Make the result is nullptr until a manager exists.
    Made->Open();
    FCachedUpdatesManager = std::move(Made);
  }
  return FCachedUpdatesManager.get();
}

void TKVRRemoteSessionManager::Connect() { ConnectSession(); }

void TKVRRemoteSessionManager::Disconnect() { CloseConnection(); }

void TKVRRemoteSessionManager::CloseConnection() {
  if (!FConnected) return;
  // Cleared before the teardown, so a failure in it cannot leave the session looking connected.
  // The replies still owed are forgotten along with the connection that would have carried them; a
  // stale count of 2 would make the next connection throw away two answers it needs.
  FConnected = false;
  FRepliesAhead = 0;
  if (FCommsManager) FCommsManager->Close();
  if (FSocket) {
    try {
      FSocket->Close();
    } catch (...) {
    }
  }
}

void TKVRRemoteSessionManager::WriteConnectBody(TKVRMemoryStream& Body, bool Reconnect) {
  Body.WriteCurrency(EngineManager().Version());
  Body.WriteInteger(EngineManager().BuildNumber());
  Body.WriteString(KVRClientServerType);
  Body.WriteBoolean(FCommsManager->Encrypted());
  Body.WriteString(ProcessName());
  Body.WriteString(Name());
  // A reconnect sends just what identifies the existing server session, with the unique ID only if
  // the version learned at the first connect supports it. The settings after the return travel
  // with a first connect alone. Field order and types are part of the protocol and must not
  // change.
  if (Reconnect) {
    Body.WriteInteger(static_cast<int32_t>(FThreadID));
    Body.WriteInteger(FServerHandle);
    if (FServerEngineVersion >= KVRVersionUniqueID) Body.WriteString(FServerUniqueID);
    return;
  }
  Body.WriteString(Description());
  Body.WriteInteger(static_cast<int32_t>(FThreadID));
  Body.WriteBoolean(KeepTablesOpen());
  Body.WriteByte(RowLockProtocol());
  Body.WriteInteger(RowLockRetries());
  Body.WriteInteger(RowLockWait());
  Body.WriteBoolean(DetectRowChanges());
  Body.WriteBoolean(FlushWrites());
  Body.WriteTKVRLongWord(ProgressInterval());
  Body.WriteInteger(ODBCVersion());
  Body.WriteInteger(StatementCacheSize());
  Body.WriteInteger(ProcedureCacheSize());
}

// Runs the connect exchange by hand instead of through RunRequest, which would call
// CheckConnection and from there end up here again. A reconnect takes only the result code from
// the reply: version, handle and unique ID stay as the first connect set them.
void TKVRRemoteSessionManager::OpenConnection(bool Reconnect) {
  if (!FInitialized) RaiseConnectError(u"The session is not open");
  CloseConnection();
  FSocket->SetPort(FPort);
  FSocket->SetHost(FHost);
  FSocket->SetAddress(FAddress);
  FSocket->SetService(FService);
  // The setting is multiplied up for the socket, so 15 becomes 15000. A reconnect leaves the
  // socket's value as it is.
  if (!Reconnect) FSocket->SetConnectTimeout(FConnectionTimeout * 1000);
  try {
    FSocket->Open(true);
  } catch (const std::exception& E) {
    RaiseConnectError(ExceptionDetail(E));
  }
  try {
    FCommsManager->Open(&FSocket->SocketWrapper());
    // Has to be set before the exchange: without it ReceiveReply gives up at once, and the handler
    // below could not close anything because CloseConnection returns early.
    FConnected = true;
    // From here a comms error is raised as a connect error and a time-out does not reach the hook.
    // Both ways out clear the flag, or later failures would be reported as failed connects.
    FCommsManager->SetInitializingConnection(true);
    TRequestHolder Holder(*FCommsManager);
    TKVRCommsRequest& Request = *Holder.Request;
    Request.StartWriting(Reconnect ? KVR_FUNCTION_RECONNECT_SESSION : KVR_FUNCTION_CONNECT_SESSION);
    WriteConnectBody(Request.WriteStream(), Reconnect);
    Request.FinishWriting();
    SendRequest(Request, u"");
    if (!ReceiveReply(Holder.Request)) RaiseDisconnectError(SKVRRemoteTimedOut, false);
    CheckReply(Request);
    if (!Reconnect) {
      TKVRCommsMemoryStream& Reply = Request.ReadStream();
      // The version is stored first because it decides whether the unique ID follows the handle,
      // and later whether error replies carry a position.
      FServerEngineVersion = Reply.ReadCurrency();
      FServerEngineBuild = Reply.ReadInteger();
      Reply.ReadString(FServerEngineType);
      FServerHandle = Reply.ReadInteger();
      if (FServerEngineVersion >= KVRVersionUniqueID) Reply.ReadString(FServerUniqueID);
    }
    FCommsManager->SetInitializingConnection(false);
  } catch (...) {
    if (FCommsManager) FCommsManager->SetInitializingConnection(false);
    CloseConnection();
    throw;
  }
}

void TKVRRemoteSessionManager::ConnectSession() {
  if (FConnected) return;
  // A new connect forgets the logout, the stop-asking answer and the old server session.
  // CheckConnection refuses to reconnect while FLoggedOut is set, so this is the way back after
  // Logout.
  FLoggedOut = false;
  FReconnectStopAsking = false;
  FServerHandle = 0;
  FServerUniqueID.clear();
  OpenConnection(false);
}

void TKVRRemoteSessionManager::ReconnectSession() { OpenConnection(true); }

void TKVRRemoteSessionManager::CheckConnection() {
  if (FConnected) {
    // Between requests the server sends nothing: anything to read means it closed the connection,
    // which is found here before a request is spent on it.
    bool Gone = true;
    // Gone starts out true, so an exception from the wait also counts as a lost connection.
    try {
      Gone = FSocket->SocketWrapper().WaitForData(0);
      // What is there may be the replies of requests sent ahead; a close is seen after them. With
      // nothing there yet they are read after the next request's own send.
      if (Gone && FRepliesAhead > 0) Gone = !DropRepliesAhead() || FSocket->SocketWrapper().WaitForData(0);
    } catch (...) {
    }
    if (Gone) CloseConnection();
  }
  if (!FConnected) {
    if (FLoggedOut) RaiseDisconnectError(SKVRRemoteLoggedOut, false);
    AttemptReconnect();
  }
}

void TKVRRemoteSessionManager::AttemptReconnect() {
  // Once the hook has refused and asked not to be asked again, later attempts fail here until
  // ConnectSession clears the flag.
  if (FReconnectStopAsking) RaiseDisconnectError(SKVRRemoteReconnectCancelled, true);
  bool Continue = true;
  bool Handled = true;
  // A ping does not ask: Handled and Continue keep their initial true and it simply reconnects.
  // Otherwise the hook decides, but only if it reports the question as handled; if not, the
  // reconnect goes ahead whatever Continue says.
  if (!FPinging.load()) Handled = DoReconnect(Continue, FReconnectStopAsking);
  if (Handled && !Continue) RaiseDisconnectError(SKVRRemoteReconnectCancelled, false);
  if (Handled) FReconnectStopAsking = false;
  ReconnectSession();
}

// ---- The request cycle ----

void TKVRRemoteSessionManager::SendRequest(TKVRCommsRequest& Request, std::u16string_view TraceInfo) {
  FCommsManager->Send(Request);
  // Tracing follows the send, so a request whose send throws leaves no trace entry.
  if (FTracing) FCommsManager->TraceRequest(Request, TraceInfo);
}

bool TKVRRemoteSessionManager::DropRepliesAhead() {
  while (FRepliesAhead > 0) {
    // Replies are taken in the order of their requests: with a count of 2, the next two belong to
    // SendAhead and the third to the waiting caller. Counting down before the read means a failed
    // one is not waited for again. Each goes into a request of its own, which leaves the caller's
    // alone, and its result code is not looked at.
    --FRepliesAhead;
    TRequestHolder Ahead(*FCommsManager);
    if (!ReceiveOneReply(Ahead.Request) || !Ahead.Request) return false;
  }
  return true;
}

bool TKVRRemoteSessionManager::ReceiveReply(std::unique_ptr<TKVRCommsRequest>& Request) {
  if (!FConnected || !FCommsManager->Opened()) return false;
  if (!DropRepliesAhead()) return false;
  return ReceiveOneReply(Request);
}

bool TKVRRemoteSessionManager::ReceiveOneReply(std::unique_ptr<TKVRCommsRequest>& Request) {
  if (!FConnected || !FCommsManager->Opened()) return false;
  bool StayConnected = true;
  while (StayConnected) {
    // The server may send callbacks before the reply. Each is answered and the wait resumes, so
    // one call can serve several of them. The loop can also end with StayConnected true and no
    // request, which is why DropRepliesAhead tests both.
    FCommsManager->Receive(Request, StayConnected);
    if (!StayConnected || !Request) break;
    Request->StartReading();
    if (FTracing) FCommsManager->TraceReply(*Request, Request->ElapsedTime(), u"");
    const int32_t Code = Request->ReadStream().Code();
    if (Code == KVR_FUNCTION_IGNORED_CALLBACK) continue;
    // The callback codes are tested as one range; a callback with a code outside it would be taken
    // for the reply.
    if (Code >= KVR_FUNCTION_LOGIN_CALLBACK && Code <= KVR_FUNCTION_DEBUG_COMPLETION_CALLBACK) {
      ServeCallback(*Request);
      continue;
    }
    break;
  }
  return StayConnected;
}

// Works in three steps: the body is read into locals under the lock, the hook runs without it, and
// the answer is sent with the lock held again. Everything needed from the body has to be read in
// the first step, since other requests may run on the session during the second.
void TKVRRemoteSessionManager::ServeCallback(TKVRCommsRequest& Request) {
  TKVRCommsMemoryStream& Body = Request.ReadStream();
  const int32_t Code = Body.Code();
  std::u16string UserName;
  std::u16string Password;
  std::u16string Text;
  bool Continue = true;
  bool Handled = false;
  int32_t Number = 0;
  std::unique_ptr<EKVRException> Failure;
  switch (Code) {
    case KVR_FUNCTION_LOGIN_CALLBACK:
      Body.ReadString(UserName);
      Body.ReadString(Password);
      Continue = Body.ReadBoolean();
      break;
    case KVR_FUNCTION_PROGRESS_CALLBACK:
      Number = Body.ReadInteger();
      break;
    case KVR_FUNCTION_STATUS_CALLBACK:
    case KVR_FUNCTION_LOG_CALLBACK:
      Body.ReadString(Text);
      break;
    case KVR_FUNCTION_DEBUG_NOTIFICATION_CALLBACK: {
      Number = Body.ReadInteger();
      const int32_t ErrorCode = Body.ReadInteger();
      // Text, line and column follow only a nonzero error code. With 0 there is no exception, and
      // DebugNotification gets a null pointer.
      if (ErrorCode != 0) {
        Body.ReadString(Text);
        const int32_t Line = Body.ReadInteger();
        const int32_t Column = Body.ReadInteger();
        Failure = std::make_unique<EKVRException>(ErrorCode, Text, Line, Column);
      }
      break;
    }
    case KVR_FUNCTION_DEBUG_COMPLETION_CALLBACK:
      Continue = Body.ReadBoolean();
      break;
    default:
      break;
  }
  // The hook may issue requests of its own on this session: the lock is free while it runs.
  Unlock();
  try {
    switch (Code) {
      case KVR_FUNCTION_LOGIN_CALLBACK:
        Handled = DoLogin(UserName, Password, Continue);
        // Taken after the hook has run, so the session records the same name that goes back in the
        // answer.
        FCurrentUserName = UserName;
        break;
      case KVR_FUNCTION_PROGRESS_CALLBACK:
        Continue = DoProgress(Number);
        break;
      case KVR_FUNCTION_STATUS_CALLBACK:
        DoStatusMessage(Text);
        break;
      case KVR_FUNCTION_LOG_CALLBACK:
        DoLogMessage(Text);
        break;
      case KVR_FUNCTION_DEBUG_NOTIFICATION_CALLBACK:
        DebugNotification(Number, Failure.get(), false);
        break;
      case KVR_FUNCTION_DEBUG_COMPLETION_CALLBACK:
        DebugCompletion(Continue);
        break;
      default:
        break;
    }
  } catch (...) {
    // A TSessionLock further up unlocks as the exception passes it, so the lock has to be held
    // again before the exception leaves.
    Lock(FLockWaitTimeout);
    throw;
  }
  Lock(FLockWaitTimeout);
  // The answer goes in a request of its own: the request keeps its message for a resend.
  TRequestHolder Holder(*FCommsManager);
  TKVRCommsRequest& Answer = *Holder.Request;
  Answer.StartWriting(Code == KVR_FUNCTION_LOGIN_CALLBACK ? KVR_FUNCTION_LOGIN_CALLBACK_RESPONSE : KVR_FUNCTION_GENERAL_CALLBACK_RESPONSE);
  TKVRCommsMemoryStream& Out = Answer.WriteStream();
  // A login is answered with four fields and progress with its continue flag. The other callbacks
  // get a plain true, which tells the server no more than that the hook has returned.
  switch (Code) {
    case KVR_FUNCTION_LOGIN_CALLBACK:
      Out.WriteBoolean(Handled);
      Out.WriteString(UserName);
      Out.WriteString(Password);
      Out.WriteBoolean(Continue);
      break;
    case KVR_FUNCTION_PROGRESS_CALLBACK:
      Out.WriteBoolean(Continue);
      break;
    default:
      Out.WriteBoolean(true);
      break;
  }
  Answer.FinishWriting();
  SendRequest(Answer, u"");
}

// Sends once and, after an EKVRException, at most once more. If the send itself fails, LeftWhole
// is false and any request is repeated after the reconnect. If the failure comes later, 401 is
// repeated but 407 is rethrown, with the connection already restored for the next call. Errors the
// server reports in a reply are not retried, because CheckReply runs after this.
void TKVRRemoteSessionManager::SendAndReceive(std::unique_ptr<TKVRCommsRequest>& Request,
                                              std::u16string_view TraceInfo) {
  const int32_t Code = Request->WriteStream().Code();
  bool Retried = false;
  for (;;) {
    bool LeftWhole = false;
    try {
      SendRequest(*Request, TraceInfo);
      LeftWhole = FConnected;
      if (!ReceiveReply(Request)) RaiseDisconnectError(SKVRRemoteTimedOut, false);
      return;
    } catch (const EKVRException&) {
      if (Retried) throw;
      Retried = true;
      // If the reconnect fails, its exception reaches the caller in place of the first one.
      AttemptReconnect();
      // The server may have carried out a request that reached it whole: only a reading one is
      // safe to send twice.
      if (LeftWhole && !KVRRequestOnlyReads(Code)) throw;
    }
  }
}

void TKVRRemoteSessionManager::CheckReply(TKVRCommsRequest& Request) {
  TKVRCommsMemoryStream& Reply = Request.ReadStream();
  const int32_t Code = Reply.Code();
  // Success reads nothing, so ReadReply starts at the first field of the body. Any other code is
  // the error's own, and the body then holds its text, followed by line and column from servers
  // new enough to send them.
  if (Code == 0) return;
  // On an encrypted session a failed login gets a text made here, and the reply's body is left
  // unread.
  if (Code == KVR_ERROR_LOGIN_FAILED && FEncrypted)
    throw EKVRException(Code, FormatString(SKVRErrorLoginFailed, SKVRLoginIncorrect));
  std::u16string Msg;
  Reply.ReadString(Msg);
  int32_t Line = 0;
  int32_t Column = 0;
  if (FServerEngineVersion >= KVRVersionErrorPosition) {
    Line = Reply.ReadInteger();
    Column = Reply.ReadInteger();
  }
  throw EKVRException(Code, std::move(Msg), Line, Column);
}

void TKVRRemoteSessionManager::RunRequest(int32_t Code, const TKVRRemoteBodyWriter& WriteBody,
                                          const TKVRRemoteBodyReader& ReadReply, std::u16string_view TraceInfo) {
  // Held from the connection check until ReadReply is done, so two threads cannot mix their
  // exchanges; only the hook of a callback runs with the lock free.
  TSessionLock Guard(*this, FLockWaitTimeout);
  if (!FInitialized) RaiseDisconnectError(u"The session is not open", false);
  CheckConnection();
  TRequestHolder Holder(*FCommsManager);
  TKVRCommsRequest& Request = *Holder.Request;
  Request.StartWriting(Code);
  if (WriteBody) WriteBody(Request.WriteStream());
  Request.FinishWriting();
  SendAndReceive(Holder.Request, TraceInfo);
  CheckReply(Request);
  // Reached only on success and still under the lock. The reader must copy out what it needs,
  // because the request goes back to the pool on return.
  if (ReadReply) ReadReply(Request.ReadStream());
}

// Returns without waiting for the answer. The reply stays owed until ReceiveReply or
// CheckConnection reads and discards it, so an error the server reports there is lost, and a
// failed send is not repeated. Suitable only where the caller can do without the outcome.
void TKVRRemoteSessionManager::SendAhead(int32_t Code, const TKVRRemoteBodyWriter& WriteBody,
                                         std::u16string_view TraceInfo) {
  TSessionLock Guard(*this, FLockWaitTimeout);
  if (!FInitialized) RaiseDisconnectError(u"The session is not open", false);
  CheckConnection();
  TRequestHolder Holder(*FCommsManager);
  TKVRCommsRequest& Request = *Holder.Request;
  Request.StartWriting(Code);
  if (WriteBody) WriteBody(Request.WriteStream());
  Request.FinishWriting();
  SendRequest(Request, TraceInfo);
  // A send that failed closed the connection: no reply will come.
  if (FConnected) ++FRepliesAhead;
}

// ---- Session requests ----

void TKVRRemoteSessionManager::Login(std::u16string_view UserName, std::u16string_view Password) {
  {
    TSessionLock Guard(*this, FLockWaitTimeout);
    if (!FInitialized) RaiseDisconnectError(u"The session is not open", false);
    FCurrentUserName = UserName;
    TRequestHolder Holder(*FCommsManager);
    TKVRCommsRequest& Request = *Holder.Request;
    Request.StartWriting(KVR_FUNCTION_LOGIN_SESSION);
    Request.WriteStream().WriteString(UserName);
    Request.WriteStream().WriteString(Password);
    Request.FinishWriting();
    SendAndReceive(Holder.Request, u"");
    CheckReply(Request);
    FLoggedIn = true;
  }
  // Needs FLoggedIn, set just above, and runs once the lock is released. A refused login throws in
  // CheckReply and gets to neither.
  StartPing();
}

void TKVRRemoteSessionManager::Logout() {
  if (!FLoggedIn) return;
  // Comes before FLoggedIn is cleared, because StopPing does nothing without it.
  StopPing();
  try {
    TSessionLock Guard(*this, FLockWaitTimeout);
    try {
      CheckConnection();
      TRequestHolder Holder(*FCommsManager);
      Holder.Request->StartWriting(KVR_FUNCTION_LOGOUT_SESSION);
      Holder.Request->FinishWriting();
      // Cleared ahead of the send, so the session no longer counts as logged in however the
      // exchange ends.
      FLoggedIn = false;
      try {
        SendRequest(*Holder.Request, u"");
      } catch (const EKVRException&) {
        AttemptReconnect();
        SendRequest(*Holder.Request, u"");
      }
      // The server ends the session before it answers or closes: waiting for that keeps whatever
      // this client does next (a new connection taking the session over) from overtaking it.
      ReceiveReply(Holder.Request);
    } catch (...) {
    }
    FLoggedIn = false;
    // From now on CheckConnection raises the logged-out error instead of reconnecting, until
    // ConnectSession clears the flag.
    FLoggedOut = true;
    CloseConnection();
  } catch (...) {
    // If the lock cannot be had, the connection is left as it is, since another thread may be in
    // the middle of a request on it.
    FLoggedIn = false;
  }
}

void TKVRRemoteSessionManager::RowLockSettingsChanged() {
  // Nothing is lost by not sending here: a first connect carries the current values in its body.
  if (!FConnected) return;
  RunRequest(
      KVR_FUNCTION_ROW_LOCKING,
      [this](TKVRMemoryStream& Body) {
        Body.WriteByte(RowLockProtocol());
        Body.WriteInteger(RowLockRetries());
        Body.WriteInteger(RowLockWait());
        Body.WriteBoolean(DetectRowChanges());
      },
      {});
}

namespace {

// Frees a manager of the session's Table, clearing the caller's reference.
template <class T>
void FreeSessionManager(TKVRHandleObjects& Table, T*& Manager) {
  // The caller's pointer is cleared first, then the table entry, then the object goes, so neither
  // of them is left pointing at a deleted manager.
  T* Freed = Manager;
  Manager = nullptr;
  Table.RemoveObject(Freed, false);
  delete Freed;
}

}  // namespace

TKVRDatabaseManager* TKVRRemoteSessionManager::OpenDatabase(std::u16string_view DatabaseName,
                                                            TKVRLockType DatabaseLockType) {
  std::unique_ptr<TKVRRemoteDatabaseManager> Manager;
  RunRequest(
      KVR_FUNCTION_OPEN_DATABASE,
      [&](TKVRMemoryStream& Body) {
        Body.WriteString(DatabaseName);
        Body.WriteByte(DatabaseLockType);
      },
      [&](TKVRMemoryStream& Reply) { Manager = std::make_unique<TKVRRemoteDatabaseManager>(*this, Reply.ReadInteger()); },
      DatabaseName);
  // Until the table has the manager, the unique_ptr deletes it if Open or AddObject throws. After
  // the release it lives until CloseDatabase frees it or Close empties the table.
  Manager->Open(DatabaseLockType);
  DatabaseManagers().AddObject(Manager.get(), false);
  return Manager.release();
}

TKVRStoreManager* TKVRRemoteSessionManager::OpenStore(std::u16string_view StoreName, TKVRLockType StoreLockType,
                                                      bool) {
  std::unique_ptr<TKVRRemoteStoreManager> Manager;
  RunRequest(
      KVR_FUNCTION_OPEN_STORE,
      [&](TKVRMemoryStream& Body) {
        Body.WriteString(StoreName);
        Body.WriteByte(StoreLockType);
      },
      [&](TKVRMemoryStream& Reply) { Manager = std::make_unique<TKVRRemoteStoreManager>(*this, Reply.ReadInteger()); },
      StoreName);
  // Ownership is handed over as in OpenDatabase. If the request fails, its exception leaves before
  // this point and nothing is registered.
  Manager->Open(StoreLockType);
  StoreManagers().AddObject(Manager.get(), false);
  return Manager.release();
}

void TKVRRemoteSessionManager::CloseDatabase(TKVRDatabaseManager*& DatabaseManagerToClose) {
  // A null pointer or a manager of another class fails the cast, and the call does nothing.
  auto* Manager = dynamic_cast<TKVRRemoteDatabaseManager*>(DatabaseManagerToClose);
  if (Manager == nullptr) return;
  // Its scripts, procedures, statements and cursors free themselves on the server first.
  TKVRSessionManager::CloseDatabase(DatabaseManagerToClose);
  // Errors are swallowed inside, so the local manager is freed even if the server cannot be
  // reached. The handle is read after the base call, so that call has to leave the object alive.
  CloseOnServer(KVR_FUNCTION_CLOSE_DATABASE, Manager->ServerHandle());
  FreeSessionManager(DatabaseManagers(), DatabaseManagerToClose);
}

void TKVRRemoteSessionManager::CloseStore(TKVRStoreManager*& StoreManagerToClose) {
  auto* Manager = dynamic_cast<TKVRRemoteStoreManager*>(StoreManagerToClose);
  if (Manager == nullptr) return;
  TKVRSessionManager::CloseStore(StoreManagerToClose);
  // Same order as for a database: base close, server handle, then the local object.
  CloseOnServer(KVR_FUNCTION_CLOSE_STORE, Manager->ServerHandle());
  FreeSessionManager(StoreManagers(), StoreManagerToClose);
}

void TKVRRemoteSessionManager::CloseOnServer(int32_t Code, int32_t Handle) noexcept {
  try {
    // RunRequest checks the connection first, so closing on a lost connection can still try to
    // reconnect and call the reconnect hook.
    RunRequest(Code, [Handle](TKVRMemoryStream& Body) { Body.WriteInteger(Handle); }, {}, IntegerToStr(Handle));
  } catch (...) {
  }
}

void TKVRRemoteSessionManager::FreeCachedStatementManagers(std::u16string_view DatabaseName) {
  // The body names the database instead of giving a handle, so no open manager for it is needed on
  // this side.
  RunRequest(
      KVR_FUNCTION_FREE_CACHED_STATEMENTS, [&](TKVRMemoryStream& Body) { Body.WriteString(DatabaseName); }, {});
}

void TKVRRemoteSessionManager::FreeCachedProcedureManagers(std::u16string_view DatabaseName) {
  RunRequest(
      KVR_FUNCTION_FREE_CACHED_PROCEDURES, [&](TKVRMemoryStream& Body) { Body.WriteString(DatabaseName); }, {});
}

std::u16string TKVRRemoteSessionManager::GetRemoteServerName() {
  std::u16string Result;
  // The value is copied out inside the reader, since the reply's request is back in the pool when
  // RunRequest returns. The three getters below work the same way.
  RunRequest(KVR_FUNCTION_SERVER_NAME, {}, [&](TKVRMemoryStream& Reply) { Reply.ReadString(Result); });
  return Result;
}

std::u16string TKVRRemoteSessionManager::GetRemoteServerDescription() {
  std::u16string Result;
  RunRequest(KVR_FUNCTION_SERVER_DESCRIPTION, {}, [&](TKVRMemoryStream& Reply) { Reply.ReadString(Result); });
  return Result;
}

double TKVRRemoteSessionManager::GetRemoteDateTime() {
  double Result = 0;
  RunRequest(KVR_FUNCTION_SERVER_DATE_TIME, {}, [&](TKVRMemoryStream& Reply) { Result = Reply.ReadDouble(); });
  return Result;
}

double TKVRRemoteSessionManager::GetRemoteUTCDateTime() {
  double Result = 0;
  RunRequest(KVR_FUNCTION_SERVER_UTC_DATE_TIME, {}, [&](TKVRMemoryStream& Reply) { Result = Reply.ReadDouble(); });
  return Result;
}

void TKVRRemoteSessionManager::CallServerProcedure(std::u16string_view NameOfProcedure) {
  // FParamValues serves both directions: the caller fills it beforehand, Save sends it, and the
  // output parameters are loaded back into the same object. If the server reports an error, the
  // exception comes before the load.
  RunRequest(
      KVR_FUNCTION_USER_FUNCTION,
      [&](TKVRMemoryStream& Body) {
        Body.WriteString(NameOfProcedure);
        FParamValues->Save(Body);
      },
      [&](TKVRMemoryStream& Reply) { FParamValues->LoadOutputParams(Reply); }, NameOfProcedure);
}

// ---- Pings ----

void TKVRRemoteSessionManager::StartPing() {
  // The setters call this at any time, so it does nothing before a login, with pings switched off
  // or without a timer.
  if (!FLoggedIn || !FPing || !FPingTimer) return;
  FPingTimer->SetOnTimer([this](TKVRBaseObject*) { PingServer(); });
  // A positive millisecond setting wins: 250 gives 250 whatever FPingInterval holds. Otherwise
  // seconds count, with a minimum of one: 60 gives 60000 and 0 gives 1000.
  FPingTimer->SetInterval(FPingIntervalMilliseconds > 0
                              ? static_cast<uint32_t>(FPingIntervalMilliseconds)
                              : static_cast<uint32_t>(std::max(FPingInterval, 1)) * 1000);
  FPingTimer->SetEnabled(true);
}

uint32_t TKVRRemoteSessionManager::PingTimerInterval() const {
  // 0 stands for a missing or stopped timer; StartPing does not set an interval that low.
  return FPingTimer && FPingTimer->Enabled() ? FPingTimer->Interval() : 0;
}

void TKVRRemoteSessionManager::StopPing() {
  if (FLoggedIn && FPingTimer) FPingTimer->SetEnabled(false);
}

void TKVRRemoteSessionManager::PingServer() {
  // If the session is busy, this ping is skipped and the next tick tries again. The lock is taken
  // by hand because TSessionLock has no way to give up.
  if (!TryLock(1)) return;
  // Set after the lock is taken and cleared before it is released, so a request from another
  // thread does not see it and keeps its progress and reconnect hooks.
  FPinging.store(true);
  try {
    // May restore a lost connection, so a ping can bring a dropped session back between requests.
    // Failures end in the empty handler because no caller is waiting to receive them.
    CheckConnection();
    TRequestHolder Holder(*FCommsManager);
    Holder.Request->StartWriting(KVR_FUNCTION_PING_SERVER);
    Holder.Request->FinishWriting();
    SendRequest(*Holder.Request, u"");
  } catch (...) {
  }
  FPinging.store(false);
  Unlock();
}

}  // namespace kvr
