// The database server's sessions: one user session per remote client, which outlives the client's
// connection so that the client can come back to it, the system sessions that write the server's log
// and keep the job state, the short-lived session of one job run, and the job monitor and job threads.
// A session is used only by the thread holding its lock; attaching and detaching a user session happen
// under that lock. The job monitor and every job thread run on threads of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/kvrthread.h"
#include "engine/remote/kvrmixedsession.h"
#include "platform/rtl/rtlcurrency.h"

namespace kvr {

class TKVRServerEngineManager;
class TKVRServerThread;

enum TKVRServerSessionManagerEventType : uint8_t { meOpen, meConnect, meLogin, meLogout, meDisconnect, meClose };

// Thread messages between the job monitor and a job thread.
constexpr int32_t KVRJobRunMessage = 100;
constexpr int32_t KVRJobFinishedMessage = 200;

// The base of every server session: a local session with remote stores that reports to the server
// engine manager.
class TKVRServerSessionManager : public TKVRMixedSessionManager {
 public:
  TKVRServerSessionManager(TKVRServerEngineManager& EngineManagerToUse, bool AcquireLock, bool CreateConfigInformation);

  TKVRServerEngineManager& ServerEngineManager() const { return FServerEngineManager; }
  // Engine time stamp of creation.
  int64_t Created() const { return FCreated; }
  // An object the hosting program may attach; not owned.
  void* UserObject() const { return FUserObject; }
  void SetUserObject(void* Value) { FUserObject = Value; }
  // Inside the server ServerSessions, ServerSessionLocks and ServerSessionStatistics list every
  // client session, its locks and its table buffers (kvrservertables.cpp); SessionStatistics is empty.
  bool LoadSessionTableRows(std::u16string_view TableName, bool Admin, TKVRInfoRowSink& Rows) override;

 protected:
  // Cached updates live in the client.
  std::unique_ptr<TKVRCachedUpdatesManager> CreateCachedUpdatesManager() override;
  void DoSessionEvent(TKVRServerSessionManagerEventType EventType);

 private:
  TKVRServerEngineManager& FServerEngineManager;
  int64_t FCreated;
  void* FUserObject = nullptr;
};

// The session of one remote client. Attached to at most one connection thread at a time.
class TKVRServerUserSessionManager : public TKVRServerSessionManager {
 public:
  // LastConnected := now; detached, no address, thread ID 0.
  TKVRServerUserSessionManager(TKVRServerEngineManager& EngineManagerToUse, bool AcquireLock,
                               bool CreateConfigInformation);
  // Detaches and closes.
  ~TKVRServerUserSessionManager() override;

  bool Connected() const { return FThread != nullptr; }
  TKVRServerThread* Thread() const { return FThread; }
  // Engine time stamp of creation, of the last attach or of the last detach.
  int64_t LastConnected() const { return FLastConnected; }
  void SetLastConnected(int64_t Value) { FLastConnected = Value; }
  bool Encrypted() const { return FEncrypted; }
  const std::u16string& Address() const { return FAddress; }
  Currency Version() const { return FVersion; }
  int32_t Build() const { return FBuild; }
  int32_t ClientThreadID() const { return FThreadID; }

  // Each reports its event (meOpen, meClose, meLogin, meLogout) after the base operation; Close
  // reports meClose also when the base close fails.
  void Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
            std::u16string_view SessionDescription) override;
  void Close() override;
  void Login(std::u16string_view UserName, std::u16string_view Password) override;
  void Logout() override;

  // Attaches the session to ConnectThread (nothing when attached to it already) and takes the
  // client's identity from it; the handlers parked by Disconnect come back. A session still attached
  // to another connection is taken from it: that connection is closed and no longer names the
  // session, so its end detaches nothing. Runs on ConnectThread's own thread.
  virtual void Connect(TKVRServerThread* ConnectThread);
  // When attached: parks and clears the event handlers, closes the attached connection and detaches.
  virtual void Disconnect();
  // Raises 501 "Login failed (Login not allowed)".
  void RefuseLogin();
  // A cursor whose owner handed it to the client (a debugged script's result): the session frees it
  // when it closes, before the databases it was made from, unless the client closed it first
  // (ForgetCursor).
  void AdoptCursor(TKVRHandleObject* Cursor);
  void ForgetCursor(TKVRHandleObject* Cursor);

  // DISCONNECT / REMOVE SERVER SESSION: 1108 for this session's own handle, 502 unless the user is
  // an administrator, 1107 when no server session has the handle.
  void DisconnectServerSession(int32_t SessionID) override;
  void RemoveServerSession(int32_t SessionID) override;

  // The client's thread ID: the landed session look-up compares it.
  uint32_t GetThreadID() override { return static_cast<uint32_t>(FThreadID); }

 protected:
  // Events carry the client: its thread ID, address and the connection's encryption; for the codes
  // 2, 5 and 6 also its version and build.
  void InitializeLogEvent() override;
  [[noreturn]] virtual void RaiseNotPresentError(int32_t SessionID);
  [[noreturn]] virtual void RaiseCannotDisconnectError(int32_t SessionID);

 private:
  void CheckOtherSession(int32_t SessionID, std::u16string_view Text);
  void FreeAdoptedCursors();

  int64_t FLastConnected;
  TKVRServerThread* FThread = nullptr;
  std::u16string FAddress;
  int32_t FThreadID = 0;
  Currency FVersion;
  int32_t FBuild = 0;
  bool FEncrypted = false;
  std::vector<std::pair<int32_t, TKVRHandleObject*>> FAdoptedCursors;
};

// The server's log and job sessions, and the base of job sessions. Not listed in the session walks.
class TKVRServerSystemSessionManager : public TKVRServerSessionManager {
 public:
  using TKVRServerSessionManager::TKVRServerSessionManager;

  // The configuration's System user becomes (stops being) the current user.
  void LoginSystemUser();
  void LogoutSystemUser();
  // The configuration's user of that name becomes the current user (401 when there is none); meLogin.
  void LoginJobUser(std::u16string_view UserName);
  // No current user; meLogout.
  void LogoutJobUser();
  // No own-handle check; 1107 when no server session has the handle.
  void DisconnectServerSession(int32_t SessionID) override;
  void RemoveServerSession(int32_t SessionID) override;
  bool IsListedSession() override { return false; }

 protected:
  [[noreturn]] virtual void RaiseNotPresentError(int32_t SessionID);
};

// The session of one job run.
class TKVRServerJobSessionManager : public TKVRServerSystemSessionManager {
 public:
  using TKVRServerSystemSessionManager::TKVRServerSystemSessionManager;
  ~TKVRServerJobSessionManager() override;

  void Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
            std::u16string_view SessionDescription) override;
  void Close() override;
};

// Looks for due jobs every second and hands each to a job thread of its own.
class TKVRServerJobMonitorThread : public TKVRThread {
 public:
  explicit TKVRServerJobMonitorThread(TKVRServerEngineManager& EngineManager);
  ~TKVRServerJobMonitorThread() override;
  void Stop() { Terminate(); }

 protected:
  void Execute() override;

 private:
  TKVRServerEngineManager& FEngineManager;
};

// Runs one job when the monitor asks (message 100) and answers with message 200 and its success.
class TKVRServerJobThread : public TKVRThread {
 public:
  TKVRServerJobThread(TKVRServerEngineManager& Owner, std::u16string AJobName, std::u16string AJobDescription,
                      std::u16string AJobUserName);
  ~TKVRServerJobThread() override;

  const std::u16string& JobName() const { return FJobName; }
  const std::u16string& JobDescription() const { return FJobDescription; }
  const std::u16string& JobUserName() const { return FJobUserName; }

 protected:
  void Execute() override;

 private:
  TKVRServerEngineManager& FEngineManager;
  std::u16string FJobName;
  std::u16string FJobDescription;
  std::u16string FJobUserName;
};

}  // namespace kvr
