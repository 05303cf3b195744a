// The server's sessions and the job threads.
#include "engine/remote/kvrserversession.h"

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/local/session/kvrcachedupdates.h"
#include "engine/remote/kvrserverengine.h"
#include "engine/remote/kvrserverthread.h"

namespace kvr {

// ---- TKVRServerSessionManager ----

TKVRServerSessionManager::TKVRServerSessionManager(TKVRServerEngineManager& EngineManagerToUse, bool AcquireLock,
                                                   bool CreateConfigInformation)
    : TKVRMixedSessionManager(EngineManagerToUse, AcquireLock, CreateConfigInformation),
      FServerEngineManager(EngineManagerToUse),
      FCreated(GetCurrentTimeStamp(false)) {}

// Returns null, so a server session supplies no manager of its own for cached updates.
std::unique_ptr<TKVRCachedUpdatesManager> TKVRServerSessionManager::CreateCachedUpdatesManager() { return nullptr; }

// The methods below call this once their own change is done, so the engine manager is handed a
// session already in its new state.
void TKVRServerSessionManager::DoSessionEvent(TKVRServerSessionManagerEventType EventType) {
  FServerEngineManager.DoSessionManagerEvent(EventType, this);
}

// ---- TKVRServerUserSessionManager ----

TKVRServerUserSessionManager::TKVRServerUserSessionManager(TKVRServerEngineManager& EngineManagerToUse,
                                                           bool AcquireLock, bool CreateConfigInformation)
    : TKVRServerSessionManager(EngineManagerToUse, AcquireLock, CreateConfigInformation),
      FLastConnected(GetCurrentTimeStamp(false)) {}

// Both steps run here because a base destructor could no longer reach this class's overrides. Each
// has its own try, so a failed disconnect still lets the close run, and no exception leaves the
// destructor.
TKVRServerUserSessionManager::~TKVRServerUserSessionManager() {
  try {
    Disconnect();
  } catch (...) {
  }
  try {
    Close();
  } catch (...) {
    // A session being freed reports its close and goes whatever its files say.
  }
}

void TKVRServerUserSessionManager::Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
                                        std::u16string_view SessionDescription) {
  // Opening an open session does nothing, so meOpen is sent once per real opening. If the base
  // Open throws, no event is sent.
  if (Opened()) return;
  TKVRMixedSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  DoSessionEvent(meOpen);
}

void TKVRServerUserSessionManager::Close() {
  if (!Opened()) return;
  // meClose is reported whether or not the close fails. The normal event sits after the try block,
  // so an exception raised by that event does not come back through the catch and send a second
  // one.
  try {
    FreeAdoptedCursors();
    TKVRMixedSessionManager::Close();
  } catch (...) {
    DoSessionEvent(meClose);
    throw;
  }
  DoSessionEvent(meClose);
}

// The handle is stored beside the pointer so that FreeAdoptedCursors can later check whether the
// cursor still exists without touching the object. A null cursor is ignored.
void TKVRServerUserSessionManager::AdoptCursor(TKVRHandleObject* Cursor) {
  if (Cursor != nullptr) FAdoptedCursors.emplace_back(Cursor->Handle(), Cursor);
}

// Compares pointers without dereferencing them, so it also works for a cursor that is already
// being destroyed. An unknown cursor leaves the list as it was.
void TKVRServerUserSessionManager::ForgetCursor(TKVRHandleObject* Cursor) {
  std::erase_if(FAdoptedCursors, [&](const auto& Entry) { return Entry.second == Cursor; });
}

void TKVRServerUserSessionManager::FreeAdoptedCursors() {
  std::vector<std::pair<int32_t, TKVRHandleObject*>> Adopted;
  // The list is moved to a local first: if deleting a cursor leads back to ForgetCursor, that call
  // edits the now empty member and not the vector being looped over.
  Adopted.swap(FAdoptedCursors);
  // A cursor is deleted only if its handle still leads to the same object. With an entry of handle
  // 7 and pointer P, a lookup of 7 that gives null or another object means P is no longer
  // registered there, and it is left alone.
  for (const auto& [Handle, Cursor] : Adopted)
    if (Cursors().FindObject(Handle) == Cursor) delete Cursor;
}

void TKVRServerUserSessionManager::Login(std::u16string_view UserName, std::u16string_view Password) {
  TKVRMixedSessionManager::Login(UserName, Password);
  DoSessionEvent(meLogin);
}

void TKVRServerUserSessionManager::Logout() {
  // Without a logged-in user there is nothing to undo, and no meLogout is sent.
  if (!LoggedIn()) return;
  TKVRMixedSessionManager::Logout();
  DoSessionEvent(meLogout);
}

void TKVRServerUserSessionManager::Connect(TKVRServerThread* ConnectThread) {
  // Connecting the thread that already holds the session changes nothing and sends no second
  // meConnect.
  if (FThread == ConnectThread) return;
  if (FThread != nullptr) {
    // A reconnect that came before the old connection's loss was noticed: the old connection no longer
    // names the session, so its end detaches nothing, and it is woken to end now.
    FThread->SetSessionHandle(0);
    FThread->CloseConnectionFrom();
  } else {
    // Counterpart of SaveEvents in Disconnect. A takeover from a live thread does not pass through
    // Disconnect, so on that path nothing was saved and nothing needs restoring.
    RestoreEventHandlers();
  }
  ConnectThread->SetSessionHandle(Handle());
  FThread = ConnectThread;
  // The client's details are copied into the session before LogEvent below, because
  // InitializeLogEvent fills log entries from these fields and not from the thread.
  FAddress = ConnectThread->ClientAddress();
  FVersion = ConnectThread->ClientVersion();
  FBuild = ConnectThread->ClientBuild();
  FThreadID = ConnectThread->ClientThreadID();
  FEncrypted = ConnectThread->ClientEncrypted();
  FLastConnected = GetCurrentTimeStamp(false);
  // Connect runs on the connecting thread: a resumed log-in lifts that connection's message limit.
  ConnectThread->CommsManager().SetMessageLimit(LoggedIn() ? ServerEngineManager().MaxMessageSize() : KVRLoginMessageLimit);
  LogEvent(lcInformation, KVRFunctionConnect, 0, u"");
  DoSessionEvent(meConnect);
}

void TKVRServerUserSessionManager::Disconnect() {
  // A detached session returns at once, so the destructor can call this whether or not a client is
  // attached.
  if (FThread == nullptr) return;
  // Logged first, while FEncrypted still describes the connection that is ending; it is reset
  // further down.
  LogEvent(lcInformation, KVRFunctionDisconnect, 0, u"");
  // While detached no callback can reach a client.
  SaveEvents();
  TKVRServerThread* Thread = FThread;
  Thread->CloseConnectionFrom();
  // Stamped again on leaving, so for a detached session this holds the time its client went, not
  // the time it came.
  FLastConnected = GetCurrentTimeStamp(false);
  Thread->SetSessionHandle(0);
  FEncrypted = false;
  FThread = nullptr;
  DoSessionEvent(meDisconnect);
}

void TKVRServerUserSessionManager::RefuseLogin() { RaiseLoginError(u"Login not allowed"); }

void TKVRServerUserSessionManager::CheckOtherSession(int32_t SessionID, std::u16string_view Text) {
  // Tested before the administrator check, so it binds administrators too: session 12 asking to
  // disconnect or remove 12 gets the "current session" error whoever is logged in.
  if (SessionID == Handle()) RaiseCannotDisconnectError(SessionID);
  // Cutting off another client is an administrator's work.
  CheckAdministrator(Text);
}

void TKVRServerUserSessionManager::DisconnectServerSession(int32_t SessionID) {
  CheckOtherSession(SessionID, u"DISCONNECT SERVER SESSION");
  // The engine manager answers false when it did not disconnect such a session, and that becomes
  // an exception for the caller.
  if (!ServerEngineManager().DisconnectServerSession(SessionID)) RaiseNotPresentError(SessionID);
}

void TKVRServerUserSessionManager::RemoveServerSession(int32_t SessionID) {
  CheckOtherSession(SessionID, u"REMOVE SERVER SESSION");
  if (!ServerEngineManager().RemoveServerSession(SessionID)) RaiseNotPresentError(SessionID);
}

void TKVRServerUserSessionManager::InitializeLogEvent() {
  TKVRMixedSessionManager::InitializeLogEvent();
  TKVRLogEvent& E = *Event();
  const int32_t Code = E.FunctionCode();
  // Version and build go only into entries about the connection itself; thread, address and
  // encryption are set on every entry.
  if (Code == KVRFunctionConnect || Code == KVRFunctionReconnect || Code == KVRFunctionDisconnect) {
    E.SetVersion(FVersion);
    E.SetBuild(FBuild);
  }
  E.SetThreadID(FThreadID);
  E.SetAddress(FAddress);
  E.SetEncrypted(FEncrypted);
}

void TKVRServerUserSessionManager::RaiseNotPresentError(int32_t SessionID) {
  throw EKVRException(KVR_ERROR_SESSION_NOT_PRESENT, FormatString(SKVRErrorSessionNotPresent, SessionID));
}

void TKVRServerUserSessionManager::RaiseCannotDisconnectError(int32_t SessionID) {
  throw EKVRException(KVR_ERROR_SESSION_CURRENT, FormatString(SKVRErrorSessionCurrent, SessionID));
}

// ---- TKVRServerSystemSessionManager ----

void TKVRServerSystemSessionManager::LoginSystemUser() {
  // The configuration stays read-locked while the user is looked up and set, and both the normal
  // and the failing path release it. No password is involved and no login event is sent.
  ConfigManager()->BeginRead();
  try {
    SetCurrentUser(Config()->SystemUser());
  } catch (...) {
    ConfigManager()->EndRead();
    throw;
  }
  ConfigManager()->EndRead();
}

void TKVRServerSystemSessionManager::LogoutSystemUser() { SetCurrentUser(nullptr); }

// Takes on the named user without a password. An unknown name raises an error after the read lock
// is released, leaving the current user unchanged.
void TKVRServerSystemSessionManager::LoginJobUser(std::u16string_view UserName) {
  ConfigManager()->BeginRead();
  try {
    auto* User = static_cast<TKVRUser*>(Config()->Users().FindByName(UserName, false));
    if (User == nullptr)
      throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"user", UserName));
    SetCurrentUser(User);
  } catch (...) {
    ConfigManager()->EndRead();
    throw;
  }
  ConfigManager()->EndRead();
  // Sent after EndRead, so the event's handling does not run under the read lock taken here.
  DoSessionEvent(meLogin);
}

void TKVRServerSystemSessionManager::LogoutJobUser() {
  SetCurrentUser(nullptr);
  DoSessionEvent(meLogout);
}

// Unlike the user session's version, this makes no check for its own handle or for administrator
// rights.
void TKVRServerSystemSessionManager::DisconnectServerSession(int32_t SessionID) {
  if (!ServerEngineManager().DisconnectServerSession(SessionID)) RaiseNotPresentError(SessionID);
}

void TKVRServerSystemSessionManager::RemoveServerSession(int32_t SessionID) {
  if (!ServerEngineManager().RemoveServerSession(SessionID)) RaiseNotPresentError(SessionID);
}

void TKVRServerSystemSessionManager::RaiseNotPresentError(int32_t SessionID) {
  throw EKVRException(KVR_ERROR_SESSION_NOT_PRESENT, FormatString(SKVRErrorSessionNotPresent, SessionID));
}

// ---- TKVRServerJobSessionManager ----

TKVRServerJobSessionManager::~TKVRServerJobSessionManager() {
  // Closed here, while this class's Close can still run and report meClose; errors are swallowed
  // because a destructor must not throw.
  try {
    Close();
  } catch (...) {
  }
}

void TKVRServerJobSessionManager::Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
                                       std::u16string_view SessionDescription) {
  if (Opened()) return;
  TKVRMixedSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  DoSessionEvent(meOpen);
}

void TKVRServerJobSessionManager::Close() {
  if (!Opened()) return;
  // The job user holds no lock of its own: it is dropped before the base close would release one.
  SetCurrentUser(nullptr);
  try {
    TKVRMixedSessionManager::Close();
  } catch (...) {
    DoSessionEvent(meClose);
    throw;
  }
  DoSessionEvent(meClose);
}

// ---- Job threads ----

TKVRServerJobMonitorThread::TKVRServerJobMonitorThread(TKVRServerEngineManager& EngineManager)
    : TKVRThread(tpLower), FEngineManager(EngineManager) {}

// The thread must have ended before this object's members go, since Execute uses them until it
// returns.
TKVRServerJobMonitorThread::~TKVRServerJobMonitorThread() {
  Terminate();
  WaitFor();
}

void TKVRServerJobMonitorThread::Execute() {
  // The first pass is marked true, once per thread; each later pass in the loop uses false.
  FEngineManager.CheckJobsToRun(true);
  while (!Terminated()) {
    FEngineManager.CheckJobsToRun(false);
    TKVRThreadMessage Message;
    // Read anew on each turn, so a changed interval applies from the next wait. A message ends the
    // wait early, so a finished job is followed at once by another check for jobs to run.
    const auto Interval = static_cast<uint32_t>(FEngineManager.JobCheckInterval());
    if (GetMsg(Message, Interval) && Message.ID == KVRJobFinishedMessage)
      FEngineManager.JobThreadFinished(static_cast<TKVRServerJobThread*>(Message.Thread), Message.Data != nullptr);
  }
}

TKVRServerJobThread::TKVRServerJobThread(TKVRServerEngineManager& Owner, std::u16string AJobName,
                                         std::u16string AJobDescription, std::u16string AJobUserName)
    : TKVRThread(tpLower),
      FEngineManager(Owner),
      FJobName(std::move(AJobName)),
      FJobDescription(std::move(AJobDescription)),
      FJobUserName(std::move(AJobUserName)) {}

TKVRServerJobThread::~TKVRServerJobThread() {
  Terminate();
  WaitFor();
}

// One thread can serve many runs of its job: it waits for a run message, runs the job, answers the
// sender and waits again until terminated.
void TKVRServerJobThread::Execute() {
  // Only the address matters: a non-null Data means success to the monitor. Being static, it stays
  // valid however late the reply is read.
  static int SuccessMark = 1;
  while (!Terminated()) {
    TKVRThreadMessage Message;
    if (!GetMsg(Message, KVRInfiniteWait)) continue;
    // A run request without a sender is dropped before the job starts, as there would be no thread
    // to answer.
    if (Message.ID != KVRJobRunMessage || Message.Thread == nullptr) continue;
    const bool Success = FEngineManager.RunJob(FJobName, FJobDescription, FJobUserName);
    TKVRThreadMessage Reply;
    // Names this thread in the reply, which the monitor passes to JobThreadFinished to tell which
    // job ended.
    Reply.Thread = this;
    Reply.ID = KVRJobFinishedMessage;
    Reply.Data = Success ? &SuccessMark : nullptr;
    Message.Thread->PostMsg(Reply);
  }
}

}  // namespace kvr
