// The session of type remote: every operation becomes one request to a database server, sent and
// answered under the session lock through the request cycle here (lock, reconnect when the connection
// is gone, write, send, serve the server's callbacks until the reply, turn an error reply into an
// engine error). The remote database, store, statement and cursor objects send their requests through
// RunRequest. One thread uses the session at a time (its lock, LockWaitTimeout ms); the ping timer
// ticks on a thread of its own and only tries the lock.
//
// Bodies (engine binary encoding in the session's character set; strings an Integer count and the
// characters):
//   2 connect:    Currency version 2.38, Integer build, String kind, Boolean encrypted, String
//                 process name, String name, String description, Integer thread ID, Boolean keep
//                 tables open, Byte row-lock protocol, Integer retries, Integer wait, Boolean detect
//                 changes, Boolean flush writes, LongWord progress interval, Integer ODBC version,
//                 Integer statement cache size, Integer procedure cache size
//                 reply: Currency version, Integer build, String kind, Integer handle, String unique
//                 ID (servers 2.16 on)
//   5 reconnect:  Currency version, Integer build, String kind, Boolean encrypted, String process
//                 name, String name, Integer thread ID, Integer handle, String unique ID (2.16 on)
//   3 log-in:     String user name, String password (always enciphered); 4 log-out: empty, no reply
//   8 row locks:  Byte protocol, Integer retries, Integer wait, Boolean detect changes
//   800 ping:     empty, no reply
//   error reply:  String message, then Integer line and Integer column from servers of 1.09 on
//   callbacks:    9000 String user, String password, Boolean continue -> 9998 Boolean handled,
//                 String user, String password, Boolean continue; 9001 Integer percent -> 9999
//                 Boolean continue; 9002 / 9003 String text, 9004 Integer line, Integer code and
//                 (code not 0) String message, Integer line, Integer column, 9005 Boolean stopped ->
//                 9999 Boolean true; 9500 is skipped
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrthread.h"
#include "engine/local/session/kvrsessionsettings.h"
#include "engine/remote/kvrcomms.h"
#include "platform/rtl/rtlcurrency.h"

namespace kvr {

class TKVRCachedUpdatesManager;
class TKVRClientSocket;
class TKVRCompressionManager;
class TKVRExprBuilder;
class TKVRExprParser;
class TKVRExprValidater;
class TKVRRemoteExprEvaluator;
struct TKVRSQLCompiler;
class TKVRParamValues;
class TKVRRemoteSessionManager;

// The texts of the lost-connection errors.
constexpr const char16_t* SKVRRemoteTimedOut = u"Timed out while receiving stream";
constexpr const char16_t* SKVRRemoteReconnectCancelled = u"The reconnection was cancelled";
constexpr const char16_t* SKVRRemoteLoggedOut = u"The session has logged out";

// Whether a request may be sent again after its reply was lost: it only reads, so the server doing it
// twice changes nothing.
bool KVRRequestOnlyReads(int32_t Code);

using TKVRRemoteTimeoutEvent = std::function<void(bool& StayConnected)>;
using TKVRRemoteProgressEvent = std::function<void(int32_t NumBytes, int32_t PercentDone)>;
using TKVRRemoteTraceEvent = std::function<void(const TKVRCommsTrace& Trace)>;
using TKVRRemoteReconnectEvent = std::function<void(bool& Handled, bool& Continue, bool& StopAsking)>;
// Writes a request body / reads a reply body.
using TKVRRemoteBodyWriter = std::function<void(TKVRMemoryStream& Body)>;
using TKVRRemoteBodyReader = std::function<void(TKVRMemoryStream& Body)>;

// The remote session's own copy of the engine settings: a change while the session is open is 408.
using TKVRRemoteSessionEngineManagerSettings = TKVRLocalSessionEngineManagerSettings;

// The client's comms manager: its hooks go to the session.
class TKVRRemoteCommsManager : public TKVRCommsManager {
 public:
  TKVRRemoteCommsManager(TKVRRemoteSessionManager& SessionManager, TKVREngineManagerSettings& Settings,
                         TKVRCompressionManager& Compression)
      : TKVRCommsManager(Settings, Compression), FSessionManager(SessionManager) {}

  // StayConnected false; outside the connect exchange the session's DoTimeout decides.
  void DoTimeout(bool& StayConnected) override;
  void DoSendProgress(int32_t NumBytes, int32_t PercentDone) override;
  void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) override;
  // Raises 1100 during the connect exchange, else 1101.
  void DoError(const std::u16string& Msg) override;
  void DoTrace(TKVRCommsTrace& Trace) override;

 private:
  TKVRRemoteSessionManager& FSessionManager;
};

class TKVRRemoteSessionManager : public TKVREngineSessionManager {
 public:
  // Created: a copy of the engine's settings, address 127.0.0.1, port 12010, connection time-out
  // 15 s, time-out 180 s, pings every 30 s, no compression or encipherment.
  TKVRRemoteSessionManager(TKVREngineManager& EngineManagerToUse, bool AcquireLock);
  // Closes (without logging out).
  ~TKVRRemoteSessionManager() override;

  // ---- Settings ----
  TKVRRemoteSessionEngineManagerSettings& Settings() { return *FSettings; }
  // Changes only while not connected.
  bool Encrypted() const { return FEncrypted; }
  void SetEncrypted(bool Value);
  // 0 to 9; reaches an open connection at once.
  int32_t Compression() const { return FCompression; }
  void SetCompression(int32_t Value);
  // Seconds.
  int32_t ConnectionTimeout() const { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t Value) { FConnectionTimeout = Value; }
  bool Ping() const { return FPing; }
  void SetPing(bool Value);
  // Seconds (30, at least 1).
  int32_t PingInterval() const { return FPingInterval; }
  void SetPingInterval(int32_t Value);
  // Above 0: the interval in milliseconds, in place of PingInterval (0).
  int32_t PingIntervalMilliseconds() const { return FPingIntervalMilliseconds; }
  void SetPingIntervalMilliseconds(int32_t Value);
  // The milliseconds between pings while pinging; 0 otherwise.
  uint32_t PingTimerInterval() const;
  bool Pinging() const { return FPinging.load(); }
  // Seconds to wait for data of a reply; reaches an open connection at once.
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t Value);
  // Milliseconds to wait for the session lock: Timeout + 500 (680 with the default Timeout), fixed
  // when the session opens.
  uint32_t LockWaitTimeout() const { return FLockWaitTimeout; }
  const std::u16string& Host() const { return FHost; }
  void SetHost(std::u16string_view Value) { FHost = Value; }
  const std::u16string& Address() const { return FAddress; }
  void SetAddress(std::u16string_view Value) { FAddress = Value; }
  // Host when set, else Address.
  std::u16string ServerName() const { return !FHost.empty() ? FHost : FAddress; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t Value) { FPort = Value; }
  const std::u16string& Service() const { return FService; }
  void SetService(std::u16string_view Value) { FService = Value; }
  bool Tracing() const { return FTracing; }
  void SetTracing(bool Value) { FTracing = Value; }

  // ---- State ----
  bool Connected() const { return FConnected; }
  bool LoggedIn() const { return FLoggedIn; }
  Currency ServerEngineVersion() const { return FServerEngineVersion; }
  int32_t ServerEngineBuild() const { return FServerEngineBuild; }
  const std::u16string& ServerEngineType() const { return FServerEngineType; }
  int32_t ServerHandle() const { return FServerHandle; }
  const std::u16string& ServerUniqueID() const { return FServerUniqueID; }
  // The parameters of CallServerProcedure.
  TKVRParamValues& ParamValues() { return *FParamValues; }

  // ---- Events (on the thread that issued the request; OnTrace also on the ping thread) ----
  void SetOnTimeout(TKVRRemoteTimeoutEvent Value) { FOnTimeout = std::move(Value); }
  void SetOnSendProgress(TKVRRemoteProgressEvent Value) { FOnSendProgress = std::move(Value); }
  void SetOnReceiveProgress(TKVRRemoteProgressEvent Value) { FOnReceiveProgress = std::move(Value); }
  void SetOnTrace(TKVRRemoteTraceEvent Value) { FOnTrace = std::move(Value); }
  void SetOnReconnect(TKVRRemoteReconnectEvent Value) { FOnReconnect = std::move(Value); }

  // ---- The abstract session ----
  int32_t GetCharacterSet() override { return FSettings->CharacterSet(); }
  std::u16string GetCurrentUserName() override { return FLoggedIn ? FCurrentUserName : std::u16string(); }
  uint32_t GetTickCount() override;
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override;
  std::u16string GetCollationName(int32_t ID) override;
  // Opens, initialises and connects (request 2); a failure leaves the session closed.
  void Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
            std::u16string_view SessionDescription) override;
  // Frees the open databases and stores, disconnects (swallowing every error) and frees the working
  // objects; does not log out.
  void Close() override;
  // Request 3; an error reply is raised at once, never retried. Starts the pings.
  void Login(std::u16string_view UserName, std::u16string_view Password) override;
  // Request 4 without a reply, then the connection is closed; never raises.
  void Logout() override;
  // Requests 33 and 38 (String name, Byte lock type -> Integer server handle): a remote database or
  // store manager, opened and registered in the session's table.
  TKVRDatabaseManager* OpenDatabase(std::u16string_view DatabaseName, TKVRLockType DatabaseLockType) override;
  TKVRStoreManager* OpenStore(std::u16string_view StoreName, TKVRLockType StoreLockType, bool LocalOnly) override;
  // Closes the manager (its objects free themselves on the server first), sends 34 / 39 (Integer
  // server handle) and frees it whatever happens; a server that is gone raises nothing here.
  void CloseDatabase(TKVRDatabaseManager*& DatabaseManagerToClose) override;
  void CloseStore(TKVRStoreManager*& StoreManagerToClose) override;
  void FreeCachedStatementManagers(std::u16string_view DatabaseName) override;
  void FreeCachedProcedureManagers(std::u16string_view DatabaseName) override;

  // ---- Server requests ----
  std::u16string GetRemoteServerName();
  std::u16string GetRemoteServerDescription();
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();
  // Request 10000 with ParamValues; their output parameters come back into ParamValues.
  void CallServerProcedure(std::u16string_view NameOfProcedure);

  // ---- Cached updates of the session's cursors ----
  // The manager that keeps them on this side, in a hidden local cache session of this session's
  // engine. With Make it is made and opened when there is none yet; without, nullptr then. Close
  // frees it with every cache cursor.
  TKVRCachedUpdatesManager* CachedUpdatesManager(bool Make);

  // ---- Computed columns of the session's cursors ----
  // The parser, validater and builder that compile remote cursors' column lists, made on first use.
  TKVRSQLCompiler Compiler();
  // The evaluator of their computed columns, made on first use in the session's character set; it
  // lives as long as the session.
  TKVRRemoteExprEvaluator& Evaluator();

  // The request cycle: one request of Code whose body WriteBody writes, answered by a reply whose
  // body (after code 0) ReadReply reads. Error replies raise their engine error; a lost connection
  // is resumed once (request 5), and the request is sent again only when it had not left whole or
  // when it only reads (KVRRequestOnlyReads); otherwise 1101 follows the reconnection.
  void RunRequest(int32_t Code, const TKVRRemoteBodyWriter& WriteBody, const TKVRRemoteBodyReader& ReadReply,
                  std::u16string_view TraceInfo = {});
  // A request whose answer nobody waits for (the frees): sent at once, its reply read and dropped
  // before the reply of the next exchange, so that the two travel in one round trip. A request that
  // cannot be sent is dropped; failures pass on as RunRequest's do.
  void SendAhead(int32_t Code, const TKVRRemoteBodyWriter& WriteBody, std::u16string_view TraceInfo = {});

  // ---- Hooks ----
  virtual void DoTimeout(bool& StayConnected);
  virtual void DoSendProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoTrace(TKVRCommsTrace& Trace);
  // OnReconnect; answers Handled (false without a handler).
  virtual bool DoReconnect(bool& Continue, bool& StopAsking);
  // 1100 "A connection to the server at '<server>' cannot be established ('<Msg>')".
  [[noreturn]] virtual void RaiseConnectError(std::u16string_view Msg);
  // Cancelled: the silent abort; otherwise the connection is closed and 1101 raised.
  [[noreturn]] virtual void RaiseDisconnectError(std::u16string_view Msg, bool Cancelled);

 protected:
  void RowLockSettingsChanged() override;
  virtual void Connect();
  virtual void Disconnect();

 private:
  // Frees a database or store handle on the server after the manager closed here; a server that is
  // gone holds nothing of it any more, so a failure is dropped.
  void CloseOnServer(int32_t Code, int32_t Handle) noexcept;
  friend class TKVRRemoteCommsManager;
  struct TRequestHolder;

  void Initialize();
  void Finalize();
  void ConnectSession();
  void ReconnectSession();
  // Opens the socket and the comms manager, runs one exchange of the connect or reconnect request,
  // closing the connection again on any failure.
  void OpenConnection(bool Reconnect);
  void CloseConnection();
  // Reconnects when the connection is gone; also when the server has closed it meanwhile.
  void CheckConnection();
  void AttemptReconnect();
  void SendRequest(TKVRCommsRequest& Request, std::u16string_view TraceInfo);
  // Reads and drops the replies of the requests sent ahead, then reads messages into Request, serving
  // callbacks, until the reply; false when none came.
  bool ReceiveReply(std::unique_ptr<TKVRCommsRequest>& Request);
  bool ReceiveOneReply(std::unique_ptr<TKVRCommsRequest>& Request);
  // The replies of the requests sent ahead; false when the connection failed on the way.
  bool DropRepliesAhead();
  void SendAndReceive(std::unique_ptr<TKVRCommsRequest>& Request, std::u16string_view TraceInfo);
  void CheckReply(TKVRCommsRequest& Request);
  void ServeCallback(TKVRCommsRequest& Request);
  void WriteConnectBody(TKVRMemoryStream& Body, bool Reconnect);
  void StartPing();
  void StopPing();
  void PingServer();

  bool FInitialized = false;
  int32_t FServerHandle = 0;
  std::u16string FServerUniqueID;
  uint32_t FThreadID = 0;
  uint32_t FLockWaitTimeout = 680;
  std::unique_ptr<TKVRRemoteSessionEngineManagerSettings> FSettings;
  std::unique_ptr<TKVRCompressionManager> FCompressionManager;
  std::unique_ptr<TKVRCachedUpdatesManager> FCachedUpdatesManager;
  std::unique_ptr<TKVRExprParser> FParser;
  std::unique_ptr<TKVRExprValidater> FValidater;
  std::unique_ptr<TKVRExprBuilder> FBuilder;
  std::unique_ptr<TKVRRemoteExprEvaluator> FEvaluator;
  Currency FServerEngineVersion;
  int32_t FServerEngineBuild = 0;
  std::u16string FServerEngineType;
  bool FConnected = false;
  // Requests sent ahead whose replies are still to be read; nothing else crosses the connection
  // unasked.
  int32_t FRepliesAhead = 0;
  bool FLoggedIn = false;
  // Set by Logout until the next Open: the server has freed the session, so nothing reconnects to it.
  bool FLoggedOut = false;
  bool FReconnectStopAsking = false;
  std::u16string FHost;
  std::u16string FAddress = u"127.0.0.1";
  int32_t FPort = 12010;
  std::u16string FService;
  bool FTracing = false;
  std::u16string FCurrentUserName;
  std::unique_ptr<TKVRClientSocket> FSocket;
  std::unique_ptr<TKVRRemoteCommsManager> FCommsManager;
  bool FEncrypted = false;
  int32_t FCompression = 0;
  int32_t FConnectionTimeout = 15;
  bool FPing = true;
  int32_t FPingInterval = 30;
  int32_t FPingIntervalMilliseconds = 0;
  std::atomic<bool> FPinging{false};
  std::unique_ptr<TKVRThreadTimer> FPingTimer;
  int32_t FTimeout = 180;
  TKVRRemoteTimeoutEvent FOnTimeout;
  TKVRRemoteProgressEvent FOnSendProgress;
  TKVRRemoteProgressEvent FOnReceiveProgress;
  TKVRRemoteTraceEvent FOnTrace;
  TKVRRemoteReconnectEvent FOnReconnect;
  std::unique_ptr<TKVRParamValues> FParamValues;
};

}  // namespace kvr
