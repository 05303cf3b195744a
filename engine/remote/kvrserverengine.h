// The engine manager of an engine that runs as a database server: it listens for clients, admits them
// by their address masks, keeps their user sessions through lost and regained connections, sweeps the
// dead ones, runs due jobs and writes the server's events to the engine log. Its settings change only
// while the engine is closed; everything else is reached by the owner's thread, every connection
// thread, the dead-session timer's thread, the job monitor and the job threads. Log writes are
// serialised by one section; a session is used only while locked.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrlists.h"
#include "engine/base/kvrsync.h"
#include "engine/base/kvrthread.h"
#include "engine/remote/kvrserversession.h"
#include "engine/remote/kvrsocket.h"

namespace kvr {

class TKVRCommsRequest;
class TKVRParamValues;
class TKVRCommsTrace;
class TKVRServerThread;

// Function codes of the server's own events.
constexpr int32_t KVRFunctionConnect = 2;
constexpr int32_t KVRFunctionReconnect = 5;
constexpr int32_t KVRFunctionDisconnect = 6;
constexpr int32_t KVRFunctionCloseSession = 7;
constexpr int32_t KVRFunctionExecuteJob = 94;
constexpr int32_t KVRFunctionStartServer = 305;
constexpr int32_t KVRFunctionStopServer = 306;
constexpr int32_t KVRFunctionCheckDeadSessions = 307;
constexpr int32_t KVRFunctionCheckJobs = 308;

// Milliseconds a connection waits for its session's lock.
constexpr uint32_t KVRServerSessionWait = 30000;

using TKVRServerSessionManagerEvent =
    std::function<void(TKVRServerSessionManagerEventType EventType, TKVRServerSessionManager* SessionManager)>;
using TKVRServerSessionManagerLoginEvent =
    std::function<void(const std::u16string& UserName, const std::u16string& UserPassword, const std::u16string& Address,
                       const std::u16string& ProcessName, int32_t ThreadID, Currency ReleaseNumber, int32_t BuildNumber,
                       bool& AllowLogin)>;
// The identity of the connection a trace record came from.
struct TKVRServerClientIdentity {
  Currency Version;
  int32_t Build = 0;
  std::u16string Type;
  std::u16string Address;
  std::u16string ProcessName;
  std::u16string Name;
  std::u16string Description;
  int32_t ThreadID = 0;
  bool Encrypted = false;
};
using TKVRServerEngineManagerTraceEvent =
    std::function<void(const TKVRServerClientIdentity& Client, const TKVRCommsTrace& Trace)>;

// The context of one server procedure call (request 10000): its name, its parameters and the
// connection that runs it. Used on that connection's thread while the host's handler runs.
class TKVRServerEngineManagerProcedure : public TKVRBaseObject {
 public:
  TKVRServerEngineManagerProcedure();
  ~TKVRServerEngineManagerProcedure() override;
  TKVRServerEngineManagerProcedure(const TKVRServerEngineManagerProcedure&) = delete;
  TKVRServerEngineManagerProcedure& operator=(const TKVRServerEngineManagerProcedure&) = delete;

  const std::u16string& Name() const { return FName; }
  // The call's parameters: the client's values in, the output parameters back.
  TKVRParamValues& ParamValues() { return *FParamValues; }
  // Name and thread set; the parameters emptied (made in CharacterSet on first use).
  void Initialize(std::u16string_view NameOfProcedure, TKVRServerThread* Thread, int32_t CharacterSet);
  // Callbacks 9001, 9002 and 9003 to the calling client; Continue may be cleared by its answer.
  void SendProgress(int32_t PercentDone, bool& Continue);
  void SendStatusMessage(std::u16string_view StatusMsg);
  void SendLogMessage(std::u16string_view LogMsg);

 private:
  TKVRServerThread* FThread = nullptr;
  std::u16string FName;
  std::unique_ptr<TKVRParamValues> FParamValues;
};
using TKVRServerEngineManagerProcedureEvent = std::function<void(TKVRServerEngineManagerProcedure& ServerProcedure)>;

class TKVRServerEngineManager : public TKVREngineManager {
 public:
  // Stopped, with the defaults: port 12010, 10 idle threads, time-out 180 s, sweep every 30 s,
  // detached sessions kept 300 s and at most 64, no authorised or blocked masks, jobs not run.
  TKVRServerEngineManager();
  // Stops the server first.
  ~TKVRServerEngineManager() override;

  // ---- Settings ----
  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }
  const std::u16string& Description() const { return FDescription; }
  void SetDescription(std::u16string Value) { FDescription = std::move(Value); }
  // Address to listen on (empty: every local address) and port (0: any free port).
  const std::u16string& Address() const { return FAddress; }
  void SetAddress(std::u16string Value) { FAddress = std::move(Value); }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t Value) { FPort = Value; }
  int32_t ThreadCacheSize() const { return FThreadCacheSize; }
  void SetThreadCacheSize(int32_t Value) { FThreadCacheSize = Value; }
  // Seconds a connection may stay silent.
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t Value) { FTimeout = Value; }
  // Above 0: how long a connection may stay silent in milliseconds, in place of Timeout (0).
  int32_t TimeoutMilliseconds() const { return FTimeoutMilliseconds; }
  void SetTimeoutMilliseconds(int32_t Value) { FTimeoutMilliseconds = std::max(Value, 0); }
  int32_t DeadSessionInterval() const { return FDeadSessionInterval; }
  void SetDeadSessionInterval(int32_t Value) { FDeadSessionInterval = Value; }
  // Seconds a detached session is kept (0 or less: without limit).
  int32_t DeadSessionExpiration() const { return FDeadSessionExpiration; }
  void SetDeadSessionExpiration(int32_t Value) { FDeadSessionExpiration = Value; }
  int32_t MaxDeadSessions() const { return FMaxDeadSessions; }
  void SetMaxDeadSessions(int32_t Value) { FMaxDeadSessions = Value; }
  std::vector<std::u16string>& AuthorizedAddresses() { return FAuthorizedAddresses; }
  std::vector<std::u16string>& BlockedAddresses() { return FBlockedAddresses; }
  bool EncryptedOnly() const { return FEncryptedOnly; }
  void SetEncryptedOnly(bool Value) { FEncryptedOnly = Value; }
  bool RunJobs() const { return FRunJobs; }
  void SetRunJobs(bool Value) { FRunJobs = Value; }
  const std::u16string& JobRunCategory() const { return FJobRunCategory; }
  void SetJobRunCategory(std::u16string Value) { FJobRunCategory = std::move(Value); }
  int32_t JobRunRetries() const { return FJobRunRetries; }
  void SetJobRunRetries(int32_t Value) { FJobRunRetries = Value; }
  // How long the job monitor waits between looks for due jobs, in milliseconds (1000, at least 1);
  // a finished job makes it look at once.
  int32_t JobCheckInterval() const { return FJobCheckInterval; }
  void SetJobCheckInterval(int32_t Value) { FJobCheckInterval = std::max(Value, 1); }
  bool Tracing() const { return FTracing; }
  void SetTracing(bool Value) { FTracing = Value; }
  // The largest message a logged-in connection accepts, header included (the wire's own limit).
  int32_t MaxMessageSize() const { return FMaxMessageSize; }
  void SetMaxMessageSize(int32_t Value) { FMaxMessageSize = Value; }
  TKVRServerSocket& ServerSocket() { return *FServerSocket; }

  // ---- Events; called on whichever thread raised them ----
  void SetOnSessionManagerEvent(TKVRServerSessionManagerEvent Value) { FOnSessionManagerEvent = std::move(Value); }
  void SetOnSessionManagerLoginEvent(TKVRServerSessionManagerLoginEvent Value) {
    FOnSessionManagerLoginEvent = std::move(Value);
  }
  void SetOnServerEngineManagerTraceEvent(TKVRServerEngineManagerTraceEvent Value) {
    FOnServerEngineManagerTraceEvent = std::move(Value);
  }
  // The host's server procedures; set while the server is stopped.
  void SetOnServerEngineManagerProcedureEvent(TKVRServerEngineManagerProcedureEvent Value) {
    FOnServerEngineManagerProcedureEvent = std::move(Value);
  }
  bool HasServerProcedures() const { return static_cast<bool>(FOnServerEngineManagerProcedureEvent); }
  virtual void DoServerEngineManagerProcedureEvent(TKVRServerEngineManagerProcedure& ServerProcedure);
  virtual void DoSessionManagerEvent(TKVRServerSessionManagerEventType EventType, TKVRServerSessionManager* SessionManager);
  // AllowLogin starts true; the handler may clear it.
  virtual bool DoSessionManagerLoginEvent(const std::u16string& UserName, const std::u16string& UserPassword,
                                          const std::u16string& Address, const std::u16string& ProcessName,
                                          int32_t ThreadID, Currency ReleaseNumber, int32_t BuildNumber);
  void DoServerEngineManagerTraceEvent(const TKVRServerClientIdentity& Client, const TKVRCommsTrace& Trace);

  // ---- State ----
  // True when the address matches an authorised mask and no blocked one ("*" any run, other
  // characters themselves ignoring case); an empty authorised list admits nobody.
  bool CheckAddress(std::u16string_view RemoteAddress) const;
  // -1 while not listening, else whole seconds since listening began.
  int64_t UpTime() const;
  // The port actually listened on; 0 while not listening.
  int32_t ListeningPort();
  // User sessions, and those of them attached to a connection; the sessions are not locked.
  int32_t SessionCount();
  int32_t ConnectedSessionCount();

  // ---- Log ----
  // One event through the log session (nothing while stopped).
  void LogServerEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                      std::u16string_view EventDescription);
  // An error event for E: an engine error with its code and message, anything else with 9999.
  void HandleServerException(const std::exception& E, int32_t FunctionCode);

  // ---- Sessions ----
  // A user session for the connect request read up to its session settings: created locked, given
  // those settings, opened as the connection's client and attached to it; returned still locked. On
  // any failure nothing remains and the error passes on.
  TKVRServerUserSessionManager* ConnectServerSession(TKVRCommsRequest& Request, TKVRServerThread* SessionThread);
  // The user session of Handle, locked for the caller when AcquireLock (506 after 30 s); nullptr when
  // the handle names no user session.
  TKVRServerUserSessionManager* AcquireServerSession(int32_t Handle, bool AcquireLock);
  // Attaches the session of Handle to SessionThread when it answers to the connection's identity
  // (unique ID, process name, name and thread ID); false when Handle is 0 or nothing answers.
  bool ReconnectServerSession(TKVRServerThread* SessionThread, int32_t Handle);
  // Detaches the user session of Handle; one that nobody logged in on is closed and freed. With
  // OnlyFrom, only a session attached to that connection is touched. False when Handle names no user
  // session. A failure is logged (function 6) and passes on.
  bool DisconnectServerSession(int32_t Handle, TKVRServerThread* OnlyFrom = nullptr);
  // Logs out, detaches, closes and frees the user session of Handle; false when there is none. A
  // failure is logged (function 7) and passes on.
  bool RemoveServerSession(int32_t Handle);
  // The dead-session sweep: the first MaxDeadSessions detached sessions in handle order are kept
  // until they expire; the others are removed. Never raises.
  void CheckDeadSessions();

  // ---- Jobs ----
  // Each locks the job session for the call; failures pass on.
  void EnableJob(std::u16string_view JobName) override;
  void EnableJobs() override;
  void DisableJob(std::u16string_view JobName) override;
  void DisableJobs() override;
  bool JobEnabled(std::u16string_view JobName) override;
  // The monitor's steps (on the monitor's thread).
  void CheckJobsToRun(bool IsStartup);
  void JobThreadFinished(TKVRServerJobThread* JobThread, bool Success);
  // Runs one job in a session of its own (on the job thread); false after any failure, which is logged
  // under function 94.
  bool RunJob(const std::u16string& JobName, const std::u16string& JobDescription, const std::u16string& UserName);
  // "<computer name>:<process ID>".
  static std::u16string ServerProcessName();
  // Job threads still running.
  int32_t RunningJobThreads();

 protected:
  // Start: log and job sessions, job monitor, listener (505 when it cannot open), sweep timer.
  void InitializeFileManagers() override;
  // Stop: timer, listener (every connection ends), job monitor and threads, system sessions, then the
  // base (every session freed).
  void ResetFileManagers() override;

 private:
  friend class TKVRServerThread;
  void StartListening();
  void StopListening();
  // Locks the user session of Handle (30 s, asking a busy one to cancel its work when Cancel);
  // nullptr when the handle names no user session.
  TKVRServerUserSessionManager* LockUserSession(int32_t Handle, uint32_t WaitTimeout, bool Cancel);
  // Locks the job session, runs F, unlocks.
  template <class F>
  auto WithJobSession(F Step);

  std::u16string FName = u"VUZUduv";
  std::u16string FDescription = u"Kestrel Server";
  std::u16string FAddress;
  int32_t FPort = 12010;
  int32_t FThreadCacheSize = 10;
  int32_t FTimeout = 180;
  int32_t FTimeoutMilliseconds = 0;
  int32_t FDeadSessionInterval = 30;
  int32_t FDeadSessionExpiration = 300;
  int32_t FMaxDeadSessions = 64;
  std::vector<std::u16string> FAuthorizedAddresses;
  std::vector<std::u16string> FBlockedAddresses;
  std::unique_ptr<TKVRServerSocket> FServerSocket;
  std::atomic<int64_t> FStartTicks{-1};
  bool FEncryptedOnly = false;
  std::unique_ptr<TKVRThreadTimer> FDeadSessionTimer;
  TKVRServerSessionManagerEvent FOnSessionManagerEvent;
  TKVRServerSessionManagerLoginEvent FOnSessionManagerLoginEvent;
  TKVRServerEngineManagerTraceEvent FOnServerEngineManagerTraceEvent;
  TKVRServerEngineManagerProcedureEvent FOnServerEngineManagerProcedureEvent;
  TKVRCriticalSection FLogSection;
  std::unique_ptr<TKVRServerSystemSessionManager> FLogSessionManager;
  bool FRunJobs = false;
  std::u16string FJobRunCategory;
  int32_t FJobRunRetries = 10;
  int32_t FJobCheckInterval = 1000;
  std::unique_ptr<TKVRServerSystemSessionManager> FJobSessionManager;
  std::unique_ptr<TKVRThreadList> FJobThreads;
  std::unique_ptr<TKVRServerJobMonitorThread> FJobMonitorThread;
  std::atomic<bool> FTracing{false};
  int32_t FMaxMessageSize = KVRMaxMessageSize;
};

}  // namespace kvr
