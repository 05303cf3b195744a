// The session component: one logged-in user's session of the engine, local (the engine works on the
// configuration and table files in this process) or remote. It owns the database components made on
// demand for data sets, keeps the list of every database component bound to it, and gives the
// catalog lists and store-file transfers. Behind a connected session stands a session manager
// (Handle). A session and its database components are used by one thread at a time; the database
// list has its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/kvrcompengine.h"
#include "platform/component/cmpcomponent.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlstrings.h"

namespace kvr {

class TKVRDatabase;
class TKVRQuery;
class TKVRScript;
class TKVRLocalSessionManager;
class TKVRSessionManager;
class TKVRRemoteSessionManager;
class TStream;

// Scoped: the catalog's store types already use the names stLocal and stRemote.
enum class TKVRSessionType : uint8_t { stLocal, stRemote };
enum TKVRRecordLockProtocol : uint8_t { lpPessimistic, lpOptimistic };

inline constexpr std::u16string_view SKVRSessionOpen = u"Cannot perform this operation on an open session";
inline constexpr std::u16string_view SKVRSessionClosed = u"Cannot perform this operation on a closed session";
inline constexpr std::u16string_view SKVRAutoSessionOpen = u"Cannot perform this operation on the open auto-session";
inline constexpr std::u16string_view SKVRDuplicateSessionName = u"Session name '%s' already exists";
inline constexpr std::u16string_view SKVRSessionNameMissing = u"Session name is missing";
inline constexpr std::u16string_view SKVRRemoteWithServerEngine =
    u"Cannot connect a remote session with the server engine";
inline constexpr std::u16string_view SKVRRemoteSessionRequired = u"This method requires a remote session";
inline constexpr std::u16string_view SKVRAutoSessionExists = u"This auto-session already exists";
inline constexpr std::u16string_view SKVRAutoSessionOnly = u"The open auto-session can be the only open session";

// One remote request of the session as its trace hands it to OnRemoteTrace.
struct TKVRRemoteTrace {
  double DateTime = 0;
  uint32_t ElapsedTime = 0;
  int32_t Compression = 0;
  int32_t FunctionCode = 0;
  std::u16string FunctionName;
  int32_t ResultCode = 0;
  int32_t Size = 0;
  std::u16string Info;
};

// The component events of long operations (the engine's own event types carry no sender).
using TKVRComponentProgressEvent = std::function<void(TObject* Sender, int32_t PercentDone, bool& Continue)>;
using TKVRComponentStatusEvent = std::function<void(TObject* Sender, const std::u16string& StatusMessage)>;
using TKVRComponentLogEvent = std::function<void(TObject* Sender, const std::u16string& LogMessage)>;
using TKVRComponentRemoteTimeoutEvent = std::function<void(TObject* Sender, bool& StayConnected)>;
using TKVRComponentRemoteReconnectEvent = std::function<void(TObject* Sender, bool& Continue, bool& StopAsking)>;
using TKVRComponentRemoteProgressEvent = std::function<void(TObject* Sender, int32_t NumBytes, int32_t PercentDone)>;
using TKVRComponentRemoteTraceEvent = std::function<void(TObject* Sender, const TKVRRemoteTrace& Trace)>;
using TKVRLoginEvent =
    std::function<void(TObject* Sender, std::u16string& UserName, std::u16string& Password, bool& Continue)>;

// The name of this process as sessions report it: the computer name, ':' and the decimal process ID.
std::u16string KVRProcessName();

// Names of sessions, databases and columns: equal ignoring case and trailing blanks.
bool SameKVRName(std::u16string_view A, std::u16string_view B);

class TKVRSession : public TComponent, public TKVRRegisteredSession {
 public:
  // Registers with the engine (GlobalEngine must exist); the Local and Remote settings start from the
  // engine component's values. EDatabaseError SKVRAutoSessionExists when the owner already owns an
  // auto-session.
  explicit TKVRSession(TComponent* AOwner);
  // Disconnects, returns the auto-session number, unbinds every database component still bound here
  // and leaves the engine registry.
  ~TKVRSession() override;
  std::u16string ClassName() const override { return u"TKVRSession"; }

  std::u16string EngineVersion() const { return std::u16string(KVREngineVersion); }

  // ---- State ----
  bool Connected() const { return FHandle != nullptr; }
  // While loading only recorded; Loaded applies it.
  void SetConnected(bool Value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  // The session manager; reading it connects a disconnected session first.
  TKVRSessionManager* Handle();
  // The logged-in user's name; empty while disconnected.
  std::u16string CurrentUser() const;
  // The server-side handle of a connected remote session; 0 otherwise.
  int32_t CurrentRemoteID() const;
  TParams& RemoteParams() { return FRemoteParams; }

  // ---- Names ----
  const std::u16string& SessionName() const override { return FSessionName; }
  // SKVRAutoSessionOpen under AutoSessionName, SKVRSessionOpen while connected, SKVRDuplicateSessionName
  // for a name another registered session has; an equal value passes always.
  void SetSessionName(std::u16string_view Value);
  const std::u16string& SessionDescription() const { return FSessionDescription; }
  void SetSessionDescription(std::u16string_view Value);
  bool AutoSessionName() const { return FAutoSessionName; }
  // On: the session must be closed and the only session its owner owns; its name becomes
  // "<Name>_<number + 1>" and the owner's database components and database-bound data sets take it.
  void SetAutoSessionName(bool Value);
  void SetName(const std::u16string& Value) override;

  // ---- Settings: "closed" ones raise SKVRSessionOpen for a new value while connected ----
  TKVRSessionType SessionType() const { return FSessionType; }
  void SetSessionType(TKVRSessionType Value);
  int32_t CharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(int32_t Value);
  const std::u16string& LoginUser() const { return FLoginUser; }
  void SetLoginUser(std::u16string_view Value);
  const std::u16string& LoginPassword() const { return FLoginPassword; }
  void SetLoginPassword(std::u16string_view Value);
  // Any time; new temporary databases take it as their KeepConnection.
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool Value) { FKeepConnections = Value; }
  bool KeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool Value);
  bool ForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool Value);
  // The record-lock settings change at any time and reach a connected session manager at once;
  // negative counts and waits become 0.
  TKVRRecordLockProtocol RecordLockProtocol() const { return FRecordLockProtocol; }
  void SetRecordLockProtocol(TKVRRecordLockProtocol Value);
  int32_t RecordLockRetryCount() const { return FRecordLockRetryCount; }
  void SetRecordLockRetryCount(int32_t Value);
  int32_t RecordLockWaitTime() const { return FRecordLockWaitTime; }
  void SetRecordLockWaitTime(int32_t Value);
  bool RecordChangeDetection() const { return FRecordChangeDetection; }
  void SetRecordChangeDetection(bool Value);
  // Milliseconds, at least 100.
  int32_t ProgressTimeInterval() const { return FProgressTimeInterval; }
  void SetProgressTimeInterval(int32_t Value);
  int32_t SQLStmtCacheSize() const { return FSQLStmtCacheSize; }
  void SetSQLStmtCacheSize(int32_t Value);
  int32_t FuncProcCacheSize() const { return FFuncProcCacheSize; }
  void SetFuncProcCacheSize(int32_t Value);

  // The session's own engine settings, used when the engine's UseLocalSessionEngineSettings is on.
  // Signature and password compare with trailing blanks ignored; extensions follow the engine's rule.
  const std::u16string& LocalSignature() const { return FLocalSignature; }
  void SetLocalSignature(std::u16string_view Value);
  const std::u16string& LocalEncryptionPassword() const { return FLocalEncryptionPassword; }
  void SetLocalEncryptionPassword(std::u16string_view Value);
  bool LocalConfigMemory() const { return FLocalConfigMemory; }
  void SetLocalConfigMemory(bool Value);
  const std::u16string& LocalConfigPath() const { return FLocalConfigPath; }
  void SetLocalConfigPath(std::u16string_view Value);
  const std::u16string& LocalConfigName() const { return FLocalConfigName; }
  void SetLocalConfigName(std::u16string_view Value);
  const std::u16string& LocalConfigExtension() const { return FLocalConfigExtension; }
  void SetLocalConfigExtension(std::u16string_view Value);
  const std::u16string& LocalLockExtension() const { return FLocalLockExtension; }
  void SetLocalLockExtension(std::u16string_view Value);
  const std::u16string& LocalLogExtension() const { return FLocalLogExtension; }
  void SetLocalLogExtension(std::u16string_view Value);
  const std::u16string& LocalCatalogExtension() const { return FLocalCatalogExtension; }
  void SetLocalCatalogExtension(std::u16string_view Value);
  const std::u16string& LocalBackupExtension() const { return FLocalBackupExtension; }
  void SetLocalBackupExtension(std::u16string_view Value);
  const std::u16string& LocalUpdateExtension() const { return FLocalUpdateExtension; }
  void SetLocalUpdateExtension(std::u16string_view Value);
  const std::u16string& LocalTableExtension() const { return FLocalTableExtension; }
  void SetLocalTableExtension(std::u16string_view Value);
  const std::u16string& LocalTableIndexExtension() const { return FLocalTableIndexExtension; }
  void SetLocalTableIndexExtension(std::u16string_view Value);
  const std::u16string& LocalTableBlobExtension() const { return FLocalTableBlobExtension; }
  void SetLocalTableBlobExtension(std::u16string_view Value);
  const std::u16string& LocalTablePublishExtension() const { return FLocalTablePublishExtension; }
  void SetLocalTablePublishExtension(std::u16string_view Value);
  int32_t LocalMaxLogFileSize() const { return FLocalMaxLogFileSize; }
  void SetLocalMaxLogFileSize(int32_t Value);
  TKVRLogCategories LocalLogCategories() const { return FLocalLogCategories; }
  void SetLocalLogCategories(TKVRLogCategories Value);
  const std::u16string& LocalCatalogName() const { return FLocalCatalogName; }
  void SetLocalCatalogName(std::u16string_view Value);
  const std::u16string& LocalTempTablesPath() const { return FLocalTempTablesPath; }
  void SetLocalTempTablesPath(std::u16string_view Value);
  bool LocalShowUserPasswords() const { return FLocalShowUserPasswords; }
  void SetLocalShowUserPasswords(bool Value);
  bool LocalShowDatabaseCatalogInfo() const { return FLocalShowDatabaseCatalogInfo; }
  void SetLocalShowDatabaseCatalogInfo(bool Value);
  bool LocalCacheModules() const { return FLocalCacheModules; }
  void SetLocalCacheModules(bool Value);

  // The remote settings: stored under their rules until remote sessions connect.
  const std::u16string& RemoteSignature() const { return FRemoteSignature; }
  void SetRemoteSignature(std::u16string_view Value);
  bool RemoteEncryption() const { return FRemoteEncryption; }
  void SetRemoteEncryption(bool Value);
  const std::u16string& RemoteEncryptionPassword() const { return FRemoteEncryptionPassword; }
  void SetRemoteEncryptionPassword(std::u16string_view Value);
  // The settings marked "any time" reach a connected remote session at once.
  // Any time; 0 to 9.
  int32_t RemoteCompression() const { return FRemoteCompression; }
  void SetRemoteCompression(int32_t Value);
  const std::u16string& RemoteHost() const { return FRemoteHost; }
  void SetRemoteHost(std::u16string_view Value);
  const std::u16string& RemoteAddress() const { return FRemoteAddress; }
  void SetRemoteAddress(std::u16string_view Value);
  int32_t RemotePort() const { return FRemotePort; }
  void SetRemotePort(int32_t Value);
  const std::u16string& RemoteService() const { return FRemoteService; }
  void SetRemoteService(std::u16string_view Value);
  // Any time, with their minimums: timeout 1, ping interval 10, request timeout 60 seconds.
  bool RemoteTrace() const { return FRemoteTrace; }
  void SetRemoteTrace(bool Value);
  int32_t RemoteConnectionTimeout() const { return FRemoteConnectionTimeout; }
  void SetRemoteConnectionTimeout(int32_t Value);
  bool RemotePing() const { return FRemotePing; }
  void SetRemotePing(bool Value);
  int32_t RemotePingInterval() const { return FRemotePingInterval; }
  void SetRemotePingInterval(int32_t Value);
  int32_t RemoteTimeout() const { return FRemoteTimeout; }
  void SetRemoteTimeout(int32_t Value);

  // ---- Events ----
  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  TKVRLoginEvent OnLogin;
  TKVRComponentProgressEvent OnProgress;
  TKVRComponentStatusEvent OnStatusMessage;
  TKVRComponentLogEvent OnLogMessage;
  // Remote sessions only; connected when the session connects.
  TKVRComponentRemoteTimeoutEvent OnRemoteTimeout;
  TKVRComponentRemoteReconnectEvent OnRemoteReconnect;
  TKVRComponentRemoteProgressEvent OnRemoteSendProgress, OnRemoteReceiveProgress;
  TKVRComponentRemoteTraceEvent OnRemoteTrace;

  // ---- Statement shortcuts ----
  // Connects, then runs SQL in the configuration database as TKVRDatabase's shortcuts do, a temporary
  // component taking the session's three events.
  int32_t Execute(std::u16string_view SQL, TParams* Params = nullptr, TKVRQuery* Query = nullptr);
  void ExecuteScript(std::u16string_view SQL, TParams* Params = nullptr, TKVRScript* Script = nullptr);

  // ---- Databases ----
  // Connects; the session's database component of that DatabaseName, or a temporary one made here
  // (owned by the session, KeepConnection := KeepConnections); opened; one more reference. A
  // component made here is freed again when opening fails.
  TKVRDatabase* OpenDatabase(std::u16string_view DatabaseName);
  // One reference less (not below 0); at none, a database that does not keep its connection is freed
  // when temporary, else closed.
  void CloseDatabase(TKVRDatabase* Database);
  // Frees every temporary database component without references, last first.
  void DropConnections();
  TKVRDatabase* FindDatabase(std::u16string_view DatabaseName) const;
  int32_t DatabaseCount() const;
  // Index below DatabaseCount (ERangeError otherwise).
  TKVRDatabase* Databases(int32_t Index) const;
  TKVRDatabase* GetDatabase(int32_t Index) const { return Databases(Index); }
  // Database components call these on their session.
  void AddDatabase(TKVRDatabase* Database);
  void RemoveDatabase(TKVRDatabase* Database);

  // ---- Catalog lists: each replaces List's lines with sorted names ----
  // The DatabaseName of each of the session's database components.
  void GetDatabaseNames(TStrings& List) const;
  // The databases of the configuration.
  void GetDatabases(TStrings& List);
  // Tables and views, or procedures and functions, of a database. A database that does not exist
  // gives an empty list; any other failure raises EKVRError and leaves List empty.
  void GetTableNames(std::u16string_view DatabaseName, TStrings& List);
  void GetStoredProcNames(std::u16string_view DatabaseName, TStrings& List);

  // ---- Connected-session operations (SKVRSessionClosed when disconnected) ----
  void FreeCachedSQLStmts(std::u16string_view DatabaseName);
  void FreeCachedFuncProcs(std::u16string_view DatabaseName);
  // Empty, or 0, on a local session; an engine abort gives the same.
  std::u16string GetRemoteServerVersion() const;
  std::u16string GetRemoteServerName() const;
  std::u16string GetRemoteServerDescription() const;
  double GetRemoteDateTime() const;
  double GetRemoteUTCDateTime() const;
  // The server's procedure of that name with RemoteParams, whose output parameters take the answer;
  // OnProgress, OnStatusMessage and OnLogMessage hear of it. SKVRRemoteSessionRequired on a local
  // session.
  void CallRemoteProcedure(std::u16string_view Name);

  // ---- Store files (connected; an abort raises EAbort, another failure EKVRError) ----
  // The store file's bytes written at DestStream's position; OnProgress and OnStatusMessage hear
  // of the copy.
  void SaveStoreFileToStream(std::u16string_view StoreName, std::u16string_view FileName, TStream& DestStream);
  // The bytes of SourceStream from its position to its end become the store file.
  void SaveStreamToStoreFile(std::u16string_view StoreName, std::u16string_view FileName, TStream& SourceStream);
  // The engine's CRC-32 (the complement of the usual CRC-32) of the stream's whole content; the
  // stream's position is restored.
  uint32_t CalculateCRC32ForStream(TStream& Stream);

 protected:
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // Each calls the event of the same name.
  virtual void DoBeforeConnect();
  virtual void DoAfterConnect();
  virtual void DoBeforeDisconnect();
  virtual void DoAfterDisconnect();
  virtual void DoRemoteTimeout(bool& StayConnected);
  virtual void DoRemoteReconnect(bool& Continue, bool& StopAsking);
  virtual void DoRemoteSendProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoRemoteReceiveProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoRemoteTrace(const TKVRRemoteTrace& Trace);
  virtual void DoProgress(int32_t PercentDone, bool& Continue);
  virtual void DoStatusMessage(const std::u16string& StatusMessage);
  virtual void DoLogMessage(const std::u16string& LogMessage);

  // The engine stops: the session disconnects.
  void CloseSession() override;
  // The manager of a local session over the engine manager, reaching remote stores too: no engine
  // lock taken, configuration information created. Settings are copied into it afterwards.
  virtual std::unique_ptr<TKVRLocalSessionManager> CreateLocalSessionManager();

 private:
  void Connect();
  void Disconnect();
  std::unique_ptr<TKVRSessionManager> MakeSessionManager();
  void CheckClosed() const;
  void CheckConnected() const;
  template <class T>
  void ChangeClosed(T& Field, const T& Value);
  void ChangeClosedText(std::u16string& Field, std::u16string_view Value, bool IgnoreTrailingBlanks);
  void ChangeClosedExtension(std::u16string& Field, std::u16string_view Value);
  void ApplyRowLockSettings();
  // The connected remote session manager; nullptr for a local or disconnected session.
  TKVRRemoteSessionManager* RemoteHandle() const;
  void ApplyRemoteSettings();
  std::unique_ptr<TKVRSessionManager> MakeRemoteSessionManager();
  // Ask on the connected remote session; T() for a local session or an engine abort.
  template <class T, class F>
  T AskServer(F&& Ask) const;
  // The session name from the component name and the auto-session number, then passed to the
  // owner's components.
  void UpdateAutoSessionName();
  void PassNameToOwnedComponents();
  void TakeOwnedComponent(TComponent* AComponent);
  // Names of the rows of each statement, run on Database with a live result, sorted into List. A
  // database that does not exist leaves List empty.
  void GetObjectNames(std::u16string_view DatabaseName, std::initializer_list<std::u16string_view> Statements,
                      TStrings& List);
  void FreeDatabase(TKVRDatabase* Database);
  // Runs Transfer with the session manager's progress and status events routed to this session's
  // handlers, clearing them again however it ends.
  template <class F>
  void WithTransferEvents(F&& Transfer);

  std::unique_ptr<TKVRSessionManager> FHandle;
  TKVREngineInstance* FEngine;
  TKVRLockedList<TKVRDatabase> FDatabases;
  int32_t FAutoSessionNumber = -1;
  bool FStreamedConnected = false;
  bool FUpdatingAutoName = false;
  TParams FRemoteParams{this};

  std::u16string FSessionName;
  std::u16string FSessionDescription;
  bool FAutoSessionName = false;
  TKVRSessionType FSessionType = TKVRSessionType::stLocal;
  int32_t FCharacterSet;
  std::u16string FLoginUser;
  std::u16string FLoginPassword;
  bool FKeepConnections = true;
  bool FKeepTablesOpen = false;
  bool FForceBufferFlush = false;
  TKVRRecordLockProtocol FRecordLockProtocol = lpPessimistic;
  int32_t FRecordLockRetryCount = 15;
  int32_t FRecordLockWaitTime = 100;
  bool FRecordChangeDetection = false;
  int32_t FProgressTimeInterval = 1000;
  int32_t FSQLStmtCacheSize = 0;
  int32_t FFuncProcCacheSize = 0;

  std::u16string FLocalSignature;
  std::u16string FLocalEncryptionPassword;
  bool FLocalConfigMemory;
  std::u16string FLocalConfigPath;
  std::u16string FLocalConfigName;
  std::u16string FLocalConfigExtension;
  std::u16string FLocalLockExtension;
  std::u16string FLocalLogExtension;
  std::u16string FLocalCatalogExtension;
  std::u16string FLocalBackupExtension;
  std::u16string FLocalUpdateExtension;
  std::u16string FLocalTableExtension;
  std::u16string FLocalTableIndexExtension;
  std::u16string FLocalTableBlobExtension;
  std::u16string FLocalTablePublishExtension;
  int32_t FLocalMaxLogFileSize;
  TKVRLogCategories FLocalLogCategories;
  std::u16string FLocalCatalogName;
  std::u16string FLocalTempTablesPath;
  bool FLocalShowUserPasswords;
  bool FLocalShowDatabaseCatalogInfo;
  bool FLocalCacheModules;

  std::u16string FRemoteSignature;
  bool FRemoteEncryption = false;
  std::u16string FRemoteEncryptionPassword;
  int32_t FRemoteCompression = 0;
  std::u16string FRemoteHost;
  std::u16string FRemoteAddress = u"127.0.0.1";
  int32_t FRemotePort = 12010;
  std::u16string FRemoteService;
  bool FRemoteTrace = false;
  int32_t FRemoteConnectionTimeout = 15;
  bool FRemotePing = true;
  int32_t FRemotePingInterval = 30;
  int32_t FRemoteTimeout = 180;
  TKVRRemoteTrace FRemoteTraceRecord;
};

}  // namespace kvr
