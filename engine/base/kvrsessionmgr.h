// The contract of one engine session: its settings, the events through which it talks to its client
// (log-in prompt, progress, abort check, status and log messages, script debugging), the handle tables
// of everything it has open, and the abstract operations that open and close it, log a user in and
// out, and open databases and stores. The local, remote and server sessions implement it. A session
// is used by one thread at a time: clients take its lock (Lock, TryLock, Unlock) around each
// operation; the progress object and the event handlers run on the calling thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrhandles.h"
#include "engine/base/kvrlockable.h"
#include "engine/base/kvrprogress.h"

namespace kvr {

class TKVRDatabaseManager;
class TKVRStoreManager;

enum TKVRRowLockProtocol : uint8_t {
  rpPessimistic,  // a row is locked when editing starts
  rpOptimistic    // a row is locked when the edit is posted
};

using TKVRHandledLoginEvent =
    std::function<void(bool& Handled, std::u16string& UserName, std::u16string& Password, bool& Continue)>;
using TKVRProgressEvent = std::function<void(int32_t PercentDone, bool& Continue)>;
using TKVRAbortCheckEvent = std::function<void(bool& Continue)>;
using TKVRStatusMessageEvent = std::function<void(const std::u16string& StatusMessage)>;
using TKVRLogMessageEvent = std::function<void(const std::u16string& LogMessage)>;
// Exception is the one the script stopped on, nullptr when it stopped for another reason.
using TKVRDebugNotificationEvent =
    std::function<void(int32_t SourceLine, const std::exception* Exception, bool PauseOnException)>;
using TKVRDebugCompletionEvent = std::function<void(bool Stopped)>;

class TKVRSessionManager : public TKVRHandleObject {
 public:
  // Closed, with a new unique ID, the default settings and empty handle tables (4096 handles each,
  // no entry locks).
  TKVRSessionManager();
  // Frees what the handle tables still hold (script, procedure and statement managers, cursors, store
  // managers, database managers), then the progress object.
  ~TKVRSessionManager() override;
  TKVRSessionManager(const TKVRSessionManager&) = delete;
  TKVRSessionManager& operator=(const TKVRSessionManager&) = delete;

  // ---- Identity and state ----
  // A GUID in braced text form, made at creation (38 characters).
  const std::u16string& UniqueID() const { return FUniqueID; }
  bool Opened() const { return FOpened; }
  const std::u16string& Name() const { return FName; }
  const std::u16string& Description() const { return FDescription; }
  const std::u16string& ProcessName() const { return FProcessName; }
  // 0 for the 1-byte character set, 1 for UTF-16.
  int32_t CharacterSet() { return GetCharacterSet(); }
  // The logged-in user's name, empty when none.
  std::u16string CurrentUserName() { return GetCurrentUserName(); }
  TKVRHandleObjects& DatabaseManagers() { return *FDatabaseManagers; }
  TKVRHandleObjects& StoreManagers() { return *FStoreManagers; }
  TKVRHandleObjects& Cursors() { return *FCursors; }
  TKVRHandleObjects& StatementManagers() { return *FStatementManagers; }
  TKVRHandleObjects& ProcedureManagers() { return *FProcedureManagers; }
  TKVRHandleObjects& ScriptManagers() { return *FScriptManagers; }

  // ---- Settings ----
  // Leave table files open after their last cursor closes (false).
  bool KeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool Value) { FKeepTablesOpen = Value; }
  // The row-lock settings (rpPessimistic, 15 further attempts, 100 ms between them, no change
  // detection): a different value is stored and RowLockSettingsChanged runs; the same value does
  // nothing.
  TKVRRowLockProtocol RowLockProtocol() const { return FRowLockProtocol; }
  void SetRowLockProtocol(TKVRRowLockProtocol Value);
  int32_t RowLockRetries() const { return FRowLockRetries; }
  void SetRowLockRetries(int32_t Value);
  int32_t RowLockWait() const { return FRowLockWait; }
  void SetRowLockWait(int32_t Value);
  bool DetectRowChanges() const { return FDetectRowChanges; }
  void SetDetectRowChanges(bool Value);
  // Flush files to disk at each commit (false).
  bool FlushWrites() const { return FFlushWrites; }
  void SetFlushWrites(bool Value) { FFlushWrites = Value; }
  // ODBC behaviour version (3).
  int32_t ODBCVersion() const { return FODBCVersion; }
  void SetODBCVersion(int32_t Value) { FODBCVersion = Value; }
  // Milliseconds between progress reports (1000).
  uint32_t ProgressInterval() const { return FProgress->Interval(); }
  void SetProgressInterval(uint32_t Value) { FProgress->SetInterval(Value); }
  // The total time of the last outermost progress.
  uint32_t TotalProgressTime() const { return FProgress->TotalTime(); }
  // Prepared statements / procedures kept per database for reuse (0).
  int32_t StatementCacheSize() const { return FStatementCacheSize; }
  void SetStatementCacheSize(int32_t Value) { FStatementCacheSize = Value; }
  int32_t ProcedureCacheSize() const { return FProcedureCacheSize; }
  void SetProcedureCacheSize(int32_t Value) { FProcedureCacheSize = Value; }
  // The client wants progress events, status messages, log messages (false).
  bool WantProgress() const { return FWantProgress; }
  void SetWantProgress(bool Value) { FWantProgress = Value; }
  bool WantStatusMessages() const { return FWantStatusMessages; }
  void SetWantStatusMessages(bool Value) { FWantStatusMessages = Value; }
  bool WantLogMessages() const { return FWantLogMessages; }
  void SetWantLogMessages(bool Value) { FWantLogMessages = Value; }

  // ---- Events ----
  const TKVRHandledLoginEvent& OnLogin() const { return FEvents.OnLogin; }
  void SetOnLogin(TKVRHandledLoginEvent Value) { FEvents.OnLogin = std::move(Value); }
  const TKVRProgressEvent& OnProgress() const { return FEvents.OnProgress; }
  void SetOnProgress(TKVRProgressEvent Value) { FEvents.OnProgress = std::move(Value); }
  const TKVRAbortCheckEvent& OnAbortCheck() const { return FEvents.OnAbortCheck; }
  void SetOnAbortCheck(TKVRAbortCheckEvent Value) { FEvents.OnAbortCheck = std::move(Value); }
  const TKVRStatusMessageEvent& OnStatusMessage() const { return FEvents.OnStatusMessage; }
  void SetOnStatusMessage(TKVRStatusMessageEvent Value) { FEvents.OnStatusMessage = std::move(Value); }
  // Whether a status text could reach anyone, so that texts nobody reads are not built; a session
  // that passes statuses on elsewhere than OnStatusMessage answers true.
  virtual bool StatusListened() const { return static_cast<bool>(FEvents.OnStatusMessage); }
  const TKVRLogMessageEvent& OnLogMessage() const { return FEvents.OnLogMessage; }
  void SetOnLogMessage(TKVRLogMessageEvent Value) { FEvents.OnLogMessage = std::move(Value); }
  const TKVRDebugNotificationEvent& OnDebugNotification() const { return FEvents.OnDebugNotification; }
  void SetOnDebugNotification(TKVRDebugNotificationEvent Value) { FEvents.OnDebugNotification = std::move(Value); }
  const TKVRDebugCompletionEvent& OnDebugCompletion() const { return FEvents.OnDebugCompletion; }
  void SetOnDebugCompletion(TKVRDebugCompletionEvent Value) { FEvents.OnDebugCompletion = std::move(Value); }
  // Parks the seven handlers and clears them (a detached server session reaches no client);
  // RestoreEventHandlers puts the parked ones back.
  void SaveEvents();
  void RestoreEventHandlers();

  // ---- Event dispatch ----
  // OnLogin with Handled starting false; answers Handled.
  virtual bool DoLogin(std::u16string& UserName, std::u16string& Password, bool& Continue);
  // OnProgress / OnAbortCheck with Continue starting true; answers Continue.
  virtual bool DoProgress(int32_t PercentDone);
  virtual bool DoAbortCheck();
  virtual void DoStatusMessage(std::u16string_view Msg);
  virtual void DoLogMessage(std::u16string_view Msg);

  // ---- What a concrete session supplies ----
  virtual int32_t GetCharacterSet() = 0;
  virtual std::u16string GetCurrentUserName() = 0;
  // The environment's millisecond tick count, and milliseconds between two counts.
  virtual uint32_t GetTickCount() = 0;
  virtual uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) = 0;
  // The collation name of ID in the session's character set.
  virtual std::u16string GetCollationName(int32_t ID) = 0;
  // The session's lock: Lock raises when it is not had within WaitCount ms; TryLock answers.
  virtual void Lock(uint32_t WaitCount) = 0;
  virtual bool TryLock(uint32_t WaitCount) = 0;
  virtual void Unlock() = 0;
  virtual void Login(std::u16string_view UserName, std::u16string_view Password) = 0;
  virtual void Logout() = 0;
  // A database / store opened under the lock type, registered in the session's handle table.
  virtual TKVRDatabaseManager* OpenDatabase(std::u16string_view DatabaseName, TKVRLockType DatabaseLockType) = 0;
  virtual TKVRStoreManager* OpenStore(std::u16string_view StoreName, TKVRLockType StoreLockType, bool LocalOnly) = 0;
  // Drop the cached prepared statements / procedures of a database.
  virtual void FreeCachedStatementManagers(std::u16string_view DatabaseName) = 0;
  virtual void FreeCachedProcedureManagers(std::u16string_view DatabaseName) = 0;

  // ---- Store errors: code 1306 "Error with the store <StoreName> (<Msg>)"; the four texts go
  // through StoreError ----
  [[noreturn]] virtual void StoreError(std::u16string_view StoreName, std::u16string_view Msg);
  virtual void StoreFileReadError(std::u16string_view StoreName, std::u16string_view FileName);
  virtual void StoreFileWriteError(std::u16string_view StoreName, std::u16string_view FileName);
  virtual void StreamReadError(std::u16string_view StoreName, std::u16string_view FileName);
  virtual void StreamWriteError(std::u16string_view StoreName, std::u16string_view FileName);

  // ---- Life cycle (a concrete session runs the base part too) ----
  // Opened; stores the three texts.
  virtual void Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
                    std::u16string_view SessionDescription);
  virtual void Close() { FOpened = false; }
  // The base closes the manager (ForceClose false); the concrete session also frees it and sets the
  // reference to nullptr.
  virtual void CloseDatabase(TKVRDatabaseManager*& DatabaseManagerToClose);
  virtual void CloseStore(TKVRStoreManager*& StoreManagerToClose);

  // ---- Progress and messages ----
  virtual void StartProgress() { FProgress->Start(); }
  // Records PercentDone, then the progress object's CheckInterval.
  virtual bool CheckProgressInterval(int32_t PercentDone);
  virtual bool CheckProgressInterval() { return FProgress->CheckInterval(); }
  // Records PercentDone, then reports at once.
  virtual bool SetProgress(int32_t PercentDone);
  // Asks a running operation to stop; the base does nothing.
  virtual void CancelProgress() {}
  virtual void EndProgress() { FProgress->Finish(); }
  virtual void StatusMessage(std::u16string_view Msg, bool UserStatus) { FProgress->Status(Msg, UserStatus); }
  virtual void LogMessage(std::u16string_view Msg) { FProgress->Log(Msg); }

  // ---- Script debugging ----
  // Calls OnDebugNotification with every event of the session silenced while it runs; the handlers
  // are back afterwards, also when it raises.
  virtual void DebugNotification(int32_t LineNumber, const std::exception* Exception, bool PauseOnException);
  virtual void DebugCompletion(bool Stopped);

  // ---- Store files ----
  // Copies the store file FileName to DestStream in rounds of 64 KiB, reporting progress and a status
  // message at the start and at the end ("was copied successfully" or "did not complete"). The store
  // is opened shared and always closed; a read begun is ended, or cancelled when a round or the end
  // fails. The file name must be a name inside the store (CheckStoreFileName).
  virtual void SaveStoreFileToStream(std::u16string_view StoreName, std::u16string_view FileName,
                                     TKVRStream& DestStream);
  // The same in the other direction: the bytes of SourceStream from its position to its end become
  // the store file FileName; a write begun is ended, or cancelled (deleting the partial file).
  virtual void SaveStreamToStoreFile(std::u16string_view StoreName, std::u16string_view FileName,
                                     TKVRStream& SourceStream);

 protected:
  // Runs when a row-lock setting changed; the base does nothing.
  virtual void RowLockSettingsChanged() {}
  TKVRProgress& Progress() { return *FProgress; }

 private:
  struct TEvents {
    TKVRHandledLoginEvent OnLogin;
    TKVRProgressEvent OnProgress;
    TKVRAbortCheckEvent OnAbortCheck;
    TKVRStatusMessageEvent OnStatusMessage;
    TKVRLogMessageEvent OnLogMessage;
    TKVRDebugNotificationEvent OnDebugNotification;
    TKVRDebugCompletionEvent OnDebugCompletion;
  };
  template <class T>
  void SetRowLockSetting(T& Field, T Value);
  // The copy loop shared by both directions: Round copies up to a buffer's worth and answers the
  // bytes it moved.
  template <class BeginF, class RoundF, class EndF, class CancelF>
  void CopyStoreFile(std::u16string_view StoreName, std::u16string_view FileName, BeginF Begin, RoundF Round,
                     EndF End, CancelF Cancel);

  std::u16string FUniqueID;
  bool FOpened = false;
  std::unique_ptr<TKVRHandleObjects> FDatabaseManagers;
  std::unique_ptr<TKVRHandleObjects> FStoreManagers;
  std::unique_ptr<TKVRHandleObjects> FCursors;
  std::unique_ptr<TKVRHandleObjects> FStatementManagers;
  std::unique_ptr<TKVRHandleObjects> FProcedureManagers;
  std::unique_ptr<TKVRHandleObjects> FScriptManagers;
  std::u16string FName;
  std::u16string FDescription;
  std::u16string FProcessName;
  bool FKeepTablesOpen = false;
  TKVRRowLockProtocol FRowLockProtocol = rpPessimistic;
  int32_t FRowLockRetries = 15;
  int32_t FRowLockWait = 100;
  bool FDetectRowChanges = false;
  bool FFlushWrites = false;
  int32_t FODBCVersion = 3;
  std::unique_ptr<TKVRProgress> FProgress;
  int32_t FStatementCacheSize = 0;
  int32_t FProcedureCacheSize = 0;
  bool FWantProgress = false;
  bool FWantStatusMessages = false;
  bool FWantLogMessages = false;
  TEvents FEvents;
  TEvents FSavedEvents;
};

}  // namespace kvr
