// The database server's connection thread: it runs one client connection's whole life, receiving each
// request, dispatching it and sending the reply, and closes the connection when the client goes
// silent, the transport fails or the connect exchange is refused. Everything here runs on the thread
// itself, except CloseConnectionFrom (any thread) and the atomic session handle, which a session's
// detach or a takeover by another connection changes from their threads.
//
// Request bodies read here (engine binary encoding, strings as an Integer count and UTF-16 units):
//   2 connect:    Currency version, Integer build, String kind, Boolean encrypted, String process
//                 name, String name, String description, Integer thread ID, then the session
//                 settings the engine manager reads
//   5 reconnect:  Currency version, Integer build, String kind, Boolean encrypted, String process
//                 name, String name, Integer thread ID, Integer handle, String unique ID (2.16 on)
//   3 log-in:     String user name, String password (each at most 80 characters)
//   8 row locks:  Byte protocol, Integer retries, Integer wait, Boolean detect changes
// Replies: code 0 and the reply fields, or an error code with String message (and, for clients 1.09
// and later, Integer line and Integer column). The handlers of a logged-in client's work (databases,
// stores, transactions, statements, scripts, server procedures) are in kvrserverhandlers.cpp, their
// bodies those the remote session writes; while one of them waits for a callback's answer on the
// connection, it serves only server information, script debugging (364 to 374) and 10000.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/kvrcompress.h"
#include "engine/remote/kvrcomms.h"
#include "engine/remote/kvrsocket.h"
#include "platform/rtl/rtlcurrency.h"

namespace kvr {

class TKVRCursor;
class TKVRLocalCursor;
class TKVRServerEngineManager;
class TKVRServerEngineManagerProcedure;
class TKVRServerThread;
class TKVRServerUserSessionManager;
class TKVRSessionManager;
class TKVRStatementManager;

// The engine-kind text of both ends of a client/server connection.
constexpr const char16_t* KVRClientServerType = u"KVRClntSrvr";
// The largest message a connection accepts before a user has logged in on it.
constexpr int32_t KVRLoginMessageLimit = 65536;
constexpr const char16_t* SKVRErrorUnknownRequest = u"An invalid or unknown request was sent to the server";
constexpr const char16_t* SKVRErrorEncryptionRequired = u"An encrypted connection is required";
constexpr const char16_t* SKVRErrorAddressBlocked = u"The IP address %s is blocked";
constexpr int32_t KVR_ERROR_UNKNOWN_REQUEST = 1103;
constexpr int32_t KVR_ERROR_ADDRESS_BLOCKED = 1104;
constexpr int32_t KVR_ERROR_ENCRYPTION_REQUIRED = 1105;
constexpr const char16_t* SKVRErrorReadFileCount = u"The number of bytes to read from the store file is invalid (%s)";
// The most bytes one Read File request may ask for.
constexpr int32_t KVRMaxStoreFileRead = 16777216;

// Engine versions of the peer from which a body carries a field.
constexpr Currency KVRVersionWantFlags = Currency::FromRaw(10200);
constexpr Currency KVRVersionOutputParams = Currency::FromRaw(10600);
constexpr Currency KVRVersionErrorPosition = Currency::FromRaw(10900);
constexpr Currency KVRVersionDebugExceptions = Currency::FromRaw(20200);
constexpr Currency KVRVersionCursorColumns = Currency::FromRaw(20300);
constexpr Currency KVRVersionStmtResult = Currency::FromRaw(20800);
constexpr Currency KVRVersionUniqueID = Currency::FromRaw(21600);

// The comms manager of one server connection: its hooks go to the thread.
class TKVRServerCommsManager : public TKVRCommsManager {
 public:
  using TKVRCommsManager::TKVRCommsManager;
  void SetThread(TKVRServerThread* Value) { FThread = Value; }
  void DoTimeout(bool& StayConnected) override;
  void DoSendProgress(int32_t NumBytes, int32_t PercentDone) override;
  void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) override;
  void DoError(const std::u16string& Msg) override;
  void DoTrace(TKVRCommsTrace& Trace) override;

 private:
  TKVRServerThread* FThread = nullptr;
};

class TKVRServerThread : public TKVRServerClientThread {
 public:
  TKVRServerThread(TKVRServerEngineManager& Owner, TKVRServerSocketWrapper& ASocketWrapper);
  ~TKVRServerThread() override;

  TKVRServerEngineManager& EngineManager() const { return FEngineManager; }
  TKVRServerCommsManager& CommsManager() const { return *FCommsManager; }
  // The handle of the session this connection serves; 0 when none.
  int32_t SessionHandle() const { return FSessionHandle.load(); }
  void SetSessionHandle(int32_t Value) { FSessionHandle.store(Value); }
  Currency ClientVersion() const { return FClientVersion; }
  int32_t ClientBuild() const { return FClientBuild; }
  bool ClientEncrypted() const { return FClientEncrypted; }
  const std::u16string& ClientAddress() const { return FClientAddress; }
  const std::u16string& ClientUniqueID() const { return FClientUniqueID; }
  const std::u16string& ClientProcessName() const { return FClientProcessName; }
  const std::u16string& ClientName() const { return FClientName; }
  const std::u16string& ClientDescription() const { return FClientDescription; }
  int32_t ClientThreadID() const { return FClientThreadID; }

  // Signals the debug event, then the base termination.
  void Terminate() override;
  // On this thread: closes the client socket and the comms manager.
  void CloseConnection();
  // From any thread: wakes this connection's waits so that its thread ends the connection.
  void CloseConnectionFrom();

  // The error reply for E in place of any reply written into Request.
  void WriteErrorReply(TKVRCommsRequest& Request, const std::exception& E);
  void WriteUnknownRequestReply(TKVRCommsRequest& Request);
  // Waits for one request; false when the connection is to end.
  bool Receive(std::unique_ptr<TKVRCommsRequest>& Request);
  void ProcessReceive(std::unique_ptr<TKVRCommsRequest>& Request);
  // Dispatches the request read into Request; Callback while a handler waits for a client's answer.
  void HandleReceive(TKVRCommsRequest& Request, bool Callback);
  // Serves the client's requests until its answer to a callback (9998 or 9999) is read into Request;
  // false when the connection ended first.
  bool CallbackReceive(std::unique_ptr<TKVRCommsRequest>& Request);

  // ---- Callbacks to the client while a request runs (on this thread or the script's debug thread) ----
  // Sends Code with the body Write writes and serves the client's requests until its answer, which
  // Read reads; false (Read not called) when the answer did not come or sending failed.
  bool SendCallback(int32_t Code, const std::function<void(TKVRMemoryStream&)>& Write,
                    const std::function<void(TKVRMemoryStream&)>& Read);
  // 9001: Continue false without asking when the running operation was cancelled, the thread ends
  // or the client is gone, and when no answer comes; the progress session is free meanwhile.
  void ProgressCallback(int32_t PercentDone, bool& Continue);
  // 9002 and 9003; failures are ignored.
  void StatusCallback(std::u16string_view StatusMessage);
  void LogCallback(std::u16string_view LogMessage);

  // The comms hooks.
  virtual void DoCommsTimeout(bool& StayConnected);
  virtual void DoCommsError(const std::u16string& Msg);
  virtual void DoCommsTrace(TKVRCommsTrace& Trace);

 protected:
  void ServeConnection() override;
  virtual void Setup();
  virtual void Reset();

 private:
  bool Connected();
  // The handlers; connect and reconnect answer success.
  bool HandleConnect(TKVRCommsRequest& Request);
  bool HandleReconnect(TKVRCommsRequest& Request);
  // The encryption and address checks of connect and reconnect; false after writing the refusal.
  bool AdmitClient(TKVRCommsRequest& Request, int32_t FunctionCode);
  void HandleLogin(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session);
  void HandleLogout(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session);
  void HandleRowLocking(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session);
  void HandleSessionRequest(TKVRCommsRequest& Request, bool Callback);
  // The handlers of the session's work (kvrserverhandlers.cpp); false when Code is none of theirs.
  // While a callback waits only the server information, script debugging (364 to 374) and server
  // procedure requests are served.
  bool HandleWorkRequest(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session, bool Callback);
  void HandleServerInfo(TKVRCommsRequest& Request);
  void HandleDatabaseRequest(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session);
  void HandleStoreRequest(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session);
  void HandleTransaction(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session);
  void HandleOpenTable(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session);
  void HandlePrepare(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session);
  void HandleExecute(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session);
  void HandleFree(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session);
  void HandleScriptDebug(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session);
  void HandleServerProcedure(TKVRCommsRequest& Request);
  // The cursor requests (kvrservercursor.cpp); false when Code is none of theirs.
  bool HandleCursorRequest(TKVRCommsRequest& Request, TKVRServerUserSessionManager& Session);
  // The rows block of a cursor reply, written straight into Reply: forward from the current row, or
  // backward ending on it; the first row read with the lock option when LockFirst.
  void WriteRowsBlock(TKVRMemoryStream& Reply, TKVRLocalCursor& Cursor, bool Backward, bool LockFirst);
  void TraceRequest(TKVRCommsRequest& Request, std::u16string_view Detail);
  // Points the four operation events at this thread's senders as the client wants them.
  void SetOperationEvents(TKVRSessionManager& Session, bool WantProgress, bool WantStatusMessages,
                          bool WantLogMessages);
  static void ClearEvents(TKVRSessionManager& Session, bool Debug);
  // The result cursor part of an execution reply: Integer 0 without a cursor.
  void WriteResultCursor(TKVRMemoryStream& Reply, TKVRCursor* Cursor);
  // After a statement's result cursor, what a First with RowsToRead would answer (state, forward
  // rows); nothing when the First fails, so that the reply ends with the cursor as before.
  void WriteFirstRows(TKVRMemoryStream& Reply, TKVRCursor& Cursor, int32_t RowsToRead);
  // Active index, filters in effect, filter time, range in effect, row count, total row count.
  static void WriteCursorState(TKVRMemoryStream& Reply, TKVRCursor& Cursor);
  // Frees the session for a callback and takes it back (only while a progress session is set).
  void ReleaseProgressSession();
  void RetakeProgressSession();
  // Sends the reply 1102 for a frame that could not be read, then closes.
  void RefuseFrame(const std::exception& E);
  void WriteError(TKVRCommsRequest& Request, int32_t Code, const std::u16string& Msg, int32_t Line, int32_t Column);

  TKVRServerEngineManager& FEngineManager;
  std::atomic<int32_t> FSessionHandle{0};
  TKVREvent FDebugEvent;
  std::atomic<TKVRServerUserSessionManager*> FProgressSessionManager{nullptr};
  std::unique_ptr<TKVRServerEngineManagerProcedure> FServerProcedure;
  std::unique_ptr<TKVRCompressionManager> FCompressionManager;
  std::unique_ptr<TKVRServerCommsManager> FCommsManager;
  std::u16string FTraceReplyInfo;
  bool FCloseAfterSend = false;
  Currency FClientVersion;
  int32_t FClientBuild = 0;
  std::u16string FClientType;
  std::u16string FClientAddress;
  std::u16string FClientUniqueID;
  std::u16string FClientProcessName;
  std::u16string FClientName;
  std::u16string FClientDescription;
  int32_t FClientThreadID = 0;
  bool FClientEncrypted = false;
  int32_t FClientRequestCode = 0;
  // The rows-to-read of the latest cursor request.
  int32_t FRowsToRead = 1;
};

}  // namespace kvr
