// The database server's engine manager.
#include "engine/remote/kvrserverengine.h"

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/remote/kvrcomms.h"
#include "engine/remote/kvrserverthread.h"
#include "engine/values/kvrparam.h"

namespace kvr {

namespace {
// The first two places take the product and kind constants below, the third the detail of the
// exception that stopped the socket.
constexpr const char16_t* SKVRErrorServerCannotStart = u"The %s %s cannot be started (%s)";
constexpr const char16_t* SKVRErrorServerCannotStop = u"The %s %s cannot be stopped (%s)";
constexpr const char16_t* KVRServerProduct = u"Kestrel";
constexpr const char16_t* KVRServerKind = u"server";
// Milliseconds the sweep waits for one session.
constexpr uint32_t KVRSweepSessionWait = 1000;
// Client versions from which the connect body carries a setting.
constexpr Currency KVRVersionODBC = Currency::FromRaw(20100);
// ConnectServerSession compares the client's version with these before it reads the matching
// fields. Reading a field an older client did not send would run past its connect body.
constexpr Currency KVRVersionCacheSizes = Currency::FromRaw(22800);

// Widened to 64 bits so that -1 stays free to mean that the server is not listening.
int64_t NowTicks() { return static_cast<int64_t>(Environment().TickCount()); }

// Frees a session its caller holds locked.
void FreeLockedSession(TKVRServerUserSessionManager* Session) {
  // The session gives up its lock as part of being freed, so a caller must neither unlock it
  // afterwards nor touch it again.
  Session->SetReleaseLockOnFree(true);
  delete Session;
}
}  // namespace

// The socket and the timer exist from here on but stay idle until InitializeFileManagers opens and
// enables them.
TKVRServerEngineManager::TKVRServerEngineManager()
    : FServerSocket(std::make_unique<TKVRServerSocket>()), FDeadSessionTimer(std::make_unique<TKVRThreadTimer>()) {}

TKVRServerEngineManager::~TKVRServerEngineManager() {
  // The stop must run here: the base destructor no longer reaches this class's steps.
  try {
    // Errors end here because an exception that leaves a destructor ends the process.
    Close();
  } catch (...) {
  }
}

// Joins the computer name and the process ID with a colon, such as HOST:4120. The server's own
// sessions give it as their process name.
std::u16string TKVRServerEngineManager::ServerProcessName() {
  return Environment().ComputerName() + u":" + LargeIntToStr(Environment().ProcessID());
}

// ---- Events ----

void TKVRServerEngineManager::DoSessionManagerEvent(TKVRServerSessionManagerEventType EventType,
                                                    TKVRServerSessionManager* SessionManager) {
  if (FOnSessionManagerEvent) FOnSessionManagerEvent(EventType, SessionManager);
}

bool TKVRServerEngineManager::DoSessionManagerLoginEvent(const std::u16string& UserName,
                                                         const std::u16string& UserPassword,
                                                         const std::u16string& Address,
                                                         const std::u16string& ProcessName, int32_t ThreadID,
                                                         Currency ReleaseNumber, int32_t BuildNumber) {
  // Without a handler every login is let through; a handler refuses one by setting the flag to
  // false.
  bool AllowLogin = true;
  if (FOnSessionManagerLoginEvent)
    FOnSessionManagerLoginEvent(UserName, UserPassword, Address, ProcessName, ThreadID, ReleaseNumber, BuildNumber,
                                AllowLogin);
  return AllowLogin;
}

void TKVRServerEngineManager::DoServerEngineManagerTraceEvent(const TKVRServerClientIdentity& Client,
                                                              const TKVRCommsTrace& Trace) {
  if (FOnServerEngineManagerTraceEvent) FOnServerEngineManagerTraceEvent(Client, Trace);
}

void TKVRServerEngineManager::DoServerEngineManagerProcedureEvent(TKVRServerEngineManagerProcedure& ServerProcedure) {
  if (FOnServerEngineManagerProcedureEvent) FOnServerEngineManagerProcedureEvent(ServerProcedure);
}

// ---- TKVRServerEngineManagerProcedure ----

TKVRServerEngineManagerProcedure::TKVRServerEngineManagerProcedure() = default;
TKVRServerEngineManagerProcedure::~TKVRServerEngineManagerProcedure() = default;

// Makes the object ready for a call. The parameter list is created at the first call and merely
// emptied at later ones, so no parameter of an earlier call remains.
void TKVRServerEngineManagerProcedure::Initialize(std::u16string_view NameOfProcedure, TKVRServerThread* Thread,
                                                  int32_t CharacterSet) {
  FName = NameOfProcedure;
  FThread = Thread;
  if (FParamValues)
    FParamValues->RemoveAll();
  else
    FParamValues = std::make_unique<TKVRParamValues>(CharacterSet);
}

void TKVRServerEngineManagerProcedure::SendProgress(int32_t PercentDone, bool& Continue) {
  // Without a thread nothing is sent and Continue keeps the value the caller gave it, so the
  // procedure is not stopped.
  if (FThread != nullptr) FThread->ProgressCallback(PercentDone, Continue);
}

void TKVRServerEngineManagerProcedure::SendStatusMessage(std::u16string_view StatusMsg) {
  if (FThread != nullptr) FThread->StatusCallback(StatusMsg);
}

void TKVRServerEngineManagerProcedure::SendLogMessage(std::u16string_view LogMsg) {
  if (FThread != nullptr) FThread->LogCallback(LogMsg);
}

// ---- State ----

bool TKVRServerEngineManager::CheckAddress(std::u16string_view RemoteAddress) const {
  // An address must match an authorized mask and no blocked one, so a block wins where both match.
  // An empty authorized list admits nobody; an empty blocked list refuses nobody.
  auto Matches = [RemoteAddress](const std::vector<std::u16string>& Masks) {
    for (const std::u16string& Mask : Masks)
      if (MatchesMask(RemoteAddress, Mask, 0, false)) return true;
    return false;
  };
  return Matches(FAuthorizedAddresses) && !Matches(FBlockedAddresses);
}

int64_t TKVRServerEngineManager::UpTime() const {
  // Loaded once, so that a stop on another thread between the test and the sum cannot slip -1 into
  // the calculation.
  const int64_t Start = FStartTicks.load();
  if (Start < 0) return -1;
  // Turns milliseconds into whole seconds, cutting off the rest: 90500 ms give 90.
  return static_cast<int64_t>(Environment().CalcElapsedTime(static_cast<uint32_t>(Start), Environment().TickCount())) /
         1000;
}

int32_t TKVRServerEngineManager::ListeningPort() {
  // Asks the socket for the port it is bound to rather than returning the configured one; 0 means
  // that it is not open.
  return FServerSocket->Opened() ? FServerSocket->SocketWrapper().LocalPort() : 0;
}

int32_t TKVRServerEngineManager::SessionCount() {
  int32_t Count = 0;
  BeginSessionManagerLoop();
  // The walk starts from handle 0, and NextSessionManager moves Handle on with each session it
  // finds.
  int32_t Handle = 0;
  TKVREngineSessionManager* Session = nullptr;
  while (NextSessionManager(Handle, Session, 0, false, 0)) {
    // The log and job sessions are in the same table; the cast leaves them out, so that client
    // sessions alone are counted.
    if (dynamic_cast<TKVRServerUserSessionManager*>(Session) != nullptr) ++Count;
  }
  EndSessionManagerLoop();
  return Count;
}

int32_t TKVRServerEngineManager::ConnectedSessionCount() {
  int32_t Count = 0;
  BeginSessionManagerLoop();
  int32_t Handle = 0;
  TKVREngineSessionManager* Session = nullptr;
  while (NextSessionManager(Handle, Session, 0, false, 0)) {
    auto* User = dynamic_cast<TKVRServerUserSessionManager*>(Session);
    // A session can outlive its connection while its user stays logged in. Such a session is
    // counted by SessionCount but not here.
    if (User != nullptr && User->Connected()) ++Count;
  }
  EndSessionManagerLoop();
  return Count;
}

// ---- Log ----

void TKVRServerEngineManager::LogServerEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                                             std::u16string_view EventDescription) {
  // The section keeps the log session alive during the write, as ResetFileManagers frees it under
  // the same section. Since the handler below swallows everything, the Leave is always reached.
  FLogSection.Enter();
  try {
    // Before the log session is created and after it is freed, events are dropped without a word.
    if (FLogSessionManager) FLogSessionManager->LogEvent(EventCategory, EventFunctionCode, EventErrorCode, EventDescription);
  } catch (...) {
    // A log that cannot be written must not end the work that reports to it.
  }
  FLogSection.Leave();
}

// Engine exceptions are logged with their own code and message, others under the general
// non-engine code with whatever detail can be drawn from them.
void TKVRServerEngineManager::HandleServerException(const std::exception& E, int32_t FunctionCode) {
  if (const auto* Engine = dynamic_cast<const EKVRException*>(&E))
    LogServerEvent(lcError, FunctionCode, Engine->ErrorCode(), Engine->ErrorMsg());
  else
    LogServerEvent(lcError, FunctionCode, KVRNonEngineErrorCode, ExceptionDetail(E));
}

// ---- Start and stop ----

void TKVRServerEngineManager::InitializeFileManagers() {
  // The order matters: the base files come first because the sessions log in against them, the log
  // session next so that later steps can report, and listening after the job parts, so that the
  // first client finds them in place.
  TKVREngineManager::InitializeFileManagers();
  FLogSessionManager = std::make_unique<TKVRServerSystemSessionManager>(*this, false, false);
  FLogSessionManager->Open(ServerProcessName(), u"LogManager", u"Log Manager Session");
  FLogSessionManager->LoginSystemUser();
  FJobSessionManager = std::make_unique<TKVRServerSystemSessionManager>(*this, false, false);
  FJobSessionManager->Open(ServerProcessName(), u"JobManager", u"Job Manager Session");
  FJobSessionManager->LoginSystemUser();
  FJobThreads = std::make_unique<TKVRThreadList>();
  // Jobs run only on a server told to run them.
  if (FRunJobs) {
    FJobMonitorThread = std::make_unique<TKVRServerJobMonitorThread>(*this);
    FJobMonitorThread->Start();
  }
  StartListening();
  FDeadSessionTimer->SetOnTimer([this](TKVRBaseObject*) { CheckDeadSessions(); });
  // The interval is set in seconds and held to at least 1, so 0 gives a sweep every 1000 ms and 30
  // one every 30000 ms.
  FDeadSessionTimer->SetInterval(static_cast<uint32_t>(std::max(FDeadSessionInterval, 1)) * 1000u);
  FDeadSessionTimer->SetEnabled(true);
}

// Takes down what InitializeFileManagers built, roughly in reverse. Each part runs as a step whose
// exception is kept, so a failure in one does not leave the later ones undone; the first exception
// is raised again at the end.
void TKVRServerEngineManager::ResetFileManagers() {
  std::exception_ptr First;
  auto Step = [&First](auto F) {
    try {
      F();
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  };
  // The timer and the socket go first, so that no new sweep and no new client needs the parts
  // freed below.
  Step([&] { FDeadSessionTimer->SetEnabled(false); });
  Step([&] { StopListening(); });
  Step([&] {
    if (FJobMonitorThread) {
      // Stop is a request; WaitFor makes sure the monitor has ended and starts no further job
      // while the job threads are being freed.
      FJobMonitorThread->Stop();
      FJobMonitorThread->WaitFor();
    }
  });
  // A job thread still running answers the monitor when it ends, so the monitor goes after them.
  Step([&] { FJobThreads.reset(); });
  Step([&] { FJobMonitorThread.reset(); });
  // Freed after the job threads, because a job that ends records its result through this session
  // in JobThreadFinished.
  Step([&] {
    if (FJobSessionManager) {
      FJobSessionManager->LogoutSystemUser();
      FJobSessionManager.reset();
    }
  });
  Step([&] {
    if (FLogSessionManager) {
      // Entering the section waits for a log write in progress and holds off new ones until the
      // pointer is empty. The log goes this late so that the steps before it, such as the stop of
      // the socket, can still be logged.
      FLogSection.Enter();
      FLogSessionManager->LogoutSystemUser();
      FLogSessionManager.reset();
      FLogSection.Leave();
    }
  });
  Step([&] { TKVREngineManager::ResetFileManagers(); });
  if (First) std::rethrow_exception(First);
}

void TKVRServerEngineManager::StartListening() {
  // A second start does nothing, so the start time and the log entry belong to the first.
  if (FServerSocket->Opened()) return;
  try {
    FServerSocket->SetAddress(FAddress);
    FServerSocket->SetPort(FPort);
    FServerSocket->SetThreadCacheSize(FThreadCacheSize);
    // The socket calls this when it needs a thread for a connection; the thread it gets is what
    // handles this server's requests.
    FServerSocket->SetOnGetThread([this](TKVRBaseObject*, std::unique_ptr<TKVRServerClientThread>& Thread) {
      Thread = std::make_unique<TKVRServerThread>(*this, FServerSocket->SocketWrapper());
    });
    // Without no-delay a reply that follows another unacknowledged one (a free sent ahead of the
    // next request) waits for the client's delayed acknowledgement, some 40 ms.
    FServerSocket->Open(true);
  } catch (const std::exception& E) {
    const std::u16string Msg = FormatString(SKVRErrorServerCannotStart, KVRServerProduct, KVRServerKind, ExceptionDetail(E));
    // The failure is logged and then raised as an engine exception with the same text, so the log
    // and the caller tell the same story.
    LogServerEvent(lcError, KVRFunctionStartServer, KVR_ERROR_START_STOP, Msg);
    throw EKVRException(KVR_ERROR_START_STOP, Msg);
  }
  // Set once the socket is open, so that a failed start leaves the uptime at -1.
  FStartTicks.store(NowTicks());
  LogServerEvent(lcInformation, KVRFunctionStartServer, 0, u"");
}

void TKVRServerEngineManager::StopListening() {
  if (!FServerSocket->Opened()) return;
  // Cleared before the close, so UpTime already answers -1 while the connections are being shut
  // down.
  FStartTicks.store(-1);
  try {
    FServerSocket->Close();
  } catch (const std::exception& E) {
    const std::u16string Msg = FormatString(SKVRErrorServerCannotStop, KVRServerProduct, KVRServerKind, ExceptionDetail(E));
    LogServerEvent(lcError, KVRFunctionStopServer, KVR_ERROR_START_STOP, Msg);
    throw EKVRException(KVR_ERROR_START_STOP, Msg);
  }
  LogServerEvent(lcInformation, KVRFunctionStopServer, 0, u"");
}

// ---- Sessions ----

TKVRServerUserSessionManager* TKVRServerEngineManager::ConnectServerSession(TKVRCommsRequest& Request,
                                                                           TKVRServerThread* SessionThread) {
  // Builds a session from the connect body, opens it under the client's names and attaches the
  // thread. On failure nothing of it remains: it is disconnected and freed, and the error goes to
  // the caller.
  auto* Session = new TKVRServerUserSessionManager(*this, true, true);
  try {
    TKVRCommsMemoryStream& Body = Request.ReadStream();
    Session->SetKeepTablesOpen(Body.ReadBoolean());
    // Any byte other than the optimistic value gives the pessimistic protocol, so an unknown value
    // cannot reach the session.
    Session->SetRowLockProtocol(Body.ReadByte() == rpOptimistic ? rpOptimistic : rpPessimistic);
    Session->SetRowLockRetries(Body.ReadInteger());
    Session->SetRowLockWait(Body.ReadInteger());
    Session->SetDetectRowChanges(Body.ReadBoolean());
    Session->SetFlushWrites(Body.ReadBoolean());
    Session->SetProgressInterval(Body.ReadLongWord());
    if (SessionThread->ClientVersion() >= KVRVersionODBC) Session->SetODBCVersion(Body.ReadInteger());
    if (SessionThread->ClientVersion() >= KVRVersionCacheSizes) {
      Session->SetStatementCacheSize(Body.ReadInteger());
      Session->SetProcedureCacheSize(Body.ReadInteger());
    }
    Session->Open(SessionThread->ClientProcessName(), SessionThread->ClientName(), SessionThread->ClientDescription());
    Session->Connect(SessionThread);
    return Session;
  } catch (...) {
    // The thread must not keep the handle of a session that is gone.
    if (SessionThread->SessionHandle() == Session->Handle()) SessionThread->SetSessionHandle(0);
    // An error while disconnecting is swallowed here so that the session is still freed and the
    // caller hears the first error.
    try {
      Session->Disconnect();
    } catch (...) {
    }
    FreeLockedSession(Session);
    throw;
  }
}

// Finds a user session and returns it locked, or nullptr when the handle is unknown or belongs to
// another kind of session. A session that stays busy for WaitTimeout raises the lock error. With
// Cancel, the operation that keeps it busy is asked to stop.
TKVRServerUserSessionManager* TKVRServerEngineManager::LockUserSession(int32_t Handle, uint32_t WaitTimeout,
                                                                       bool Cancel) {
  if (Handle <= 0) return nullptr;
  const uint32_t Start = Environment().TickCount();
  for (;;) {
    // The engine lock is held from the lookup to the lock, so the session cannot be freed in
    // between. It is looked up again in each round, as it may have gone while no lock was held.
    EngineLock().EnterRead(KVRInfiniteWait);
    auto* Session = dynamic_cast<TKVRServerUserSessionManager*>(SessionManagers().FindObject(Handle));
    if (Session == nullptr) {
      EngineLock().LeaveRead();
      return nullptr;
    }
    // Tried without waiting, because waiting here would hold the engine lock for as long as the
    // session is busy.
    if (SessionManagers().LockObject(Session, 0)) {
      EngineLock().LeaveRead();
      return Session;
    }
    if (Cancel) Session->CancelProgress();
    EngineLock().LeaveRead();
    Environment().YieldThread();
    // Tested after at least one attempt, so even a timeout of 0 gets a free session.
    if (Environment().CalcElapsedTime(Start, Environment().TickCount()) >= WaitTimeout) RaiseSessionLockError(Handle);
  }
}

// With AcquireLock the session comes back locked and the caller has to unlock it. Without it this
// is a plain lookup that takes no session lock and does not wait for a busy session.
TKVRServerUserSessionManager* TKVRServerEngineManager::AcquireServerSession(int32_t Handle, bool AcquireLock) {
  if (AcquireLock) return LockUserSession(Handle, KVRServerSessionWait, false);
  if (Handle <= 0) return nullptr;
  EngineLock().EnterRead(KVRInfiniteWait);
  auto* Session = dynamic_cast<TKVRServerUserSessionManager*>(SessionManagers().FindObject(Handle));
  EngineLock().LeaveRead();
  return Session;
}

// Attaches a new connection to a session that is still there. False means that no such session was
// found and nothing changed.
bool TKVRServerEngineManager::ReconnectServerSession(TKVRServerThread* SessionThread, int32_t Handle) {
  if (Handle == 0) return false;
  TKVRSessionSearch Search;
  Search.AcquireLock = true;
  Search.WaitTimeout = KVRServerSessionWait;
  Search.CancelSessionProgress = true;
  // The handle alone is not enough: the unique ID, process, name and thread the client gave go
  // into the search too, so that a reused handle does not lead to someone else's session.
  Search.SessionUniqueID = SessionThread->ClientUniqueID();
  Search.SessionProcessName = SessionThread->ClientProcessName();
  Search.SessionName = SessionThread->ClientName();
  Search.SessionThreadID = static_cast<uint32_t>(SessionThread->ClientThreadID());
  TKVREngineSessionManager* Found = nullptr;
  if (!FindSessionManager(Handle, Found, Search)) return false;
  auto* Session = dynamic_cast<TKVRServerUserSessionManager*>(Found);
  if (Session == nullptr) {
    // The search returned its find locked, so a session of another kind must be unlocked before it
    // is turned down.
    Found->Unlock();
    return false;
  }
  try {
    Session->Connect(SessionThread);
  } catch (...) {
    Session->Unlock();
    throw;
  }
  Session->Unlock();
  return true;
}

// Detaches a session from its connection. It is freed at once when no user is logged in; otherwise
// it stays for ReconnectServerSession until the client returns or CheckDeadSessions removes it.
// False means that there was no such session.
bool TKVRServerEngineManager::DisconnectServerSession(int32_t Handle, TKVRServerThread* OnlyFrom) {
  if (Handle == 0) return false;
  try {
    // Cancelling makes a long operation of the session end early instead of using up the wait.
    TKVRServerUserSessionManager* Session = LockUserSession(Handle, KVRServerSessionWait, true);
    if (Session == nullptr) return false;
    // A connection whose session was taken over by a newer one leaves it alone.
    if (OnlyFrom != nullptr && Session->Thread() != OnlyFrom) {
      Session->Unlock();
      return true;
    }
    try {
      Session->Disconnect();
    } catch (...) {
      Session->Unlock();
      throw;
    }
    if (!Session->LoggedIn())
      FreeLockedSession(Session);
    else
      Session->Unlock();
    return true;
  } catch (const std::exception& E) {
    HandleServerException(E, KVRFunctionDisconnect);
    throw;
  }
}

// Ends a session for good, whether or not a client is attached. False means that there was no such
// session.
bool TKVRServerEngineManager::RemoveServerSession(int32_t Handle) {
  if (Handle == 0) return false;
  try {
    TKVRServerUserSessionManager* Session = LockUserSession(Handle, KVRServerSessionWait, true);
    if (Session == nullptr) return false;
    std::exception_ptr Failure;
    try {
      Session->Logout();
      Session->Disconnect();
      Session->Close();
    } catch (...) {
      // Kept rather than raised at once, so that the session is freed even when the logout or the
      // close fails.
      Failure = std::current_exception();
    }
    FreeLockedSession(Session);
    if (Failure) std::rethrow_exception(Failure);
    return true;
  } catch (const std::exception& E) {
    HandleServerException(E, KVRFunctionCloseSession);
    throw;
  }
}

// Run by the timer: frees detached sessions that are too old or too many. Errors are logged and
// not raised, as no caller could handle them.
void TKVRServerEngineManager::CheckDeadSessions() {
  try {
    const int64_t Now = GetCurrentTimeStamp(false);
    int32_t Count = 0;
    int32_t Handle = 0;
    for (;;) {
      TKVREngineSessionManager* Listed = nullptr;
      // The walk is opened and closed around a single step. Handle keeps the place, so the next
      // step goes on from there even if the session just seen has been freed.
      BeginSessionManagerLoop();
      bool Found = false;
      try {
        Found = NextSessionManager(Handle, Listed, 0, false, 0);
      } catch (...) {
        EndSessionManagerLoop();
        throw;
      }
      EndSessionManagerLoop();
      if (!Found) break;
      const int32_t Current = Handle;
      // The session is locked outside the walk, which must not hold the engine lock while a session
      // is freed.
      TKVRServerUserSessionManager* Session = nullptr;
      try {
        Session = LockUserSession(Current, KVRSweepSessionWait, false);
      } catch (const EKVRException&) {
        continue;  // busy: looked at again at the next sweep
      }
      if (Session == nullptr) continue;
      if (Session->Connected()) {
        // A session with a client is alive and does not count towards the limit.
        Session->Unlock();
        continue;
      }
      ++Count;
      // The difference is in milliseconds while the expiration is in seconds: with 300, a session
      // detached for 250000 ms stays and one detached for 301000 ms goes. An expiration of 0 or
      // less turns the age test off.
      const int64_t DetachedFor = Now - Session->LastConnected();
      // The limit works in the order of the walk: with a maximum of 2, the third detached session
      // met is freed however recently it was left.
      const bool Keep = Count <= FMaxDeadSessions &&
                        (FDeadSessionExpiration <= 0 || DetachedFor <= int64_t{FDeadSessionExpiration} * 1000);
      if (Keep) {
        Session->Unlock();
        continue;
      }
      try {
        Session->Logout();
        Session->Close();
      } catch (const std::exception& E) {
        HandleServerException(E, KVRFunctionCloseSession);
      }
      // Done also after a failed logout or close, which has been logged by then.
      FreeLockedSession(Session);
    }
  } catch (const std::exception& E) {
    HandleServerException(E, KVRFunctionCheckDeadSessions);
  }
}

// ---- Jobs ----

template <class F>
auto TKVRServerEngineManager::WithJobSession(F Step) {
  // The job session is shared by the monitor, the job threads and callers of the job methods, so
  // each step runs under its lock. The guard unlocks it after Step has produced its result, also
  // when Step raises.
  FJobSessionManager->Lock(KVRInfiniteWait);
  struct TUnlock {
    TKVRServerSystemSessionManager& Session;
    ~TUnlock() { Session.Unlock(); }
  } Unlock{*FJobSessionManager};
  return Step(*FJobSessionManager);
}

void TKVRServerEngineManager::EnableJob(std::u16string_view JobName) {
  // Before the server has started and after it has stopped there is no job session, and the base
  // class does the work; the four methods below choose the same way.
  if (!FJobSessionManager) return TKVREngineManager::EnableJob(JobName);
  WithJobSession([&](TKVRServerSystemSessionManager& S) { S.EnableJob(JobName); });
}

void TKVRServerEngineManager::EnableJobs() {
  if (!FJobSessionManager) return TKVREngineManager::EnableJobs();
  WithJobSession([&](TKVRServerSystemSessionManager& S) { S.EnableJobs(); });
}

void TKVRServerEngineManager::DisableJob(std::u16string_view JobName) {
  if (!FJobSessionManager) return TKVREngineManager::DisableJob(JobName);
  WithJobSession([&](TKVRServerSystemSessionManager& S) { S.DisableJob(JobName); });
}

void TKVRServerEngineManager::DisableJobs() {
  if (!FJobSessionManager) return TKVREngineManager::DisableJobs();
  WithJobSession([&](TKVRServerSystemSessionManager& S) { S.DisableJobs(); });
}

bool TKVRServerEngineManager::JobEnabled(std::u16string_view JobName) {
  if (!FJobSessionManager) return TKVREngineManager::JobEnabled(JobName);
  return WithJobSession([&](TKVRServerSystemSessionManager& S) { return S.JobEnabled(JobName); });
}

// Collects the names of the due jobs and starts a thread for each. The session lock is taken anew
// for every step, so it is free between them.
void TKVRServerEngineManager::CheckJobsToRun(bool IsStartup) {
  try {
    std::vector<std::u16string> Names;
    WithJobSession([&](TKVRServerSystemSessionManager& S) { S.GetJobsToExecute(Names, FJobRunCategory, IsStartup); });
    for (const std::u16string& Name : Names) {
      std::u16string Description;
      std::u16string UserName;
      try {
        WithJobSession([&](TKVRServerSystemSessionManager& S) { S.GetJobDetails(Name, Description, UserName); });
        // The job is marked as started before its thread exists, so that it is already recorded as
        // running when the jobs are next checked.
        WithJobSession([&](TKVRServerSystemSessionManager& S) { S.StartJob(Name); });
      } catch (const std::exception& E) {
        HandleServerException(E, KVRFunctionExecuteJob);
        // A job whose details or start fail is passed over, and the rest still get their turn.
        continue;
      }
      auto Thread = std::make_unique<TKVRServerJobThread>(*this, Name, Description, UserName);
      TKVRServerJobThread* Started = Thread.get();
      // The list takes the thread over here; Started is kept just for the calls that follow.
      FJobThreads->Add(Thread.release());
      Started->Start();
      TKVRThreadMessage Message;
      // The message carries the monitor's thread, the one the job thread answers when it ends.
      Message.Thread = FJobMonitorThread.get();
      Message.ID = KVRJobRunMessage;
      Started->PostMsg(Message);
    }
  } catch (const std::exception& E) {
    HandleServerException(E, KVRFunctionCheckJobs);
  }
}

// Records the outcome of a job and takes its thread off the list. StopJob gets the number of
// retries along with the success flag. An error in recording is logged, so the thread is removed
// in any case.
void TKVRServerEngineManager::JobThreadFinished(TKVRServerJobThread* JobThread, bool Success) {
  try {
    WithJobSession([&](TKVRServerSystemSessionManager& S) { S.StopJob(JobThread->JobName(), Success, FJobRunRetries); });
  } catch (const std::exception& E) {
    HandleServerException(E, KVRFunctionExecuteJob);
  }
  FJobThreads->Remove(JobThread);
}

// There is no list before the start and after the stop, which counts as no running jobs.
int32_t TKVRServerEngineManager::RunningJobThreads() { return FJobThreads ? FJobThreads->Count() : 0; }

// Runs one job in a session of its own, logged in as the job's user, and returns whether it went
// through. Engine and other standard exceptions are logged and become false instead of reaching
// the caller.
bool TKVRServerEngineManager::RunJob(const std::u16string& JobName, const std::u16string& JobDescription,
                                     const std::u16string& UserName) {
  bool Success = true;
  try {
    auto Session = std::make_unique<TKVRServerJobSessionManager>(*this, false, true);
    // Tells the handler below how far the job came, so that it logs out only a user who was logged
    // in.
    bool LoggedIn = false;
    try {
      Session->Open(ServerProcessName(), JobName, JobDescription);
      Session->LoginJobUser(UserName);
      LoggedIn = true;
      Session->ExecuteJob(JobName);
      Session->LogoutJobUser();
      LoggedIn = false;
      Session->Close();
    } catch (const std::exception& E) {
      Success = false;
      HandleServerException(E, KVRFunctionExecuteJob);
      // Errors of this cleanup are dropped, since the one that made the job fail has been logged
      // already.
      try {
        if (LoggedIn) Session->LogoutJobUser();
        Session->Close();
      } catch (...) {
      }
    }
  } catch (const std::exception& E) {
    // Reached when the session itself could not be created, as errors of the job are caught
    // inside.
    Success = false;
    HandleServerException(E, KVRFunctionExecuteJob);
  }
  return Success;
}

}  // namespace kvr
