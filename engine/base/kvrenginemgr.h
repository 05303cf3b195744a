// The engine manager: one per running engine. It owns what the sessions of the engine share: the
// engine settings, the file managers through which every engine file is reached, the session table
// with the engine lock that guards it, the engine time stamp that orders published updates, and the
// statement log of slow statements. Also the base of every session of the engine.
//
// Threads: the engine lock (a reader-writer lock, never re-entered for writing) guards the session
// table: lookups and loops hold it for reading, registration and removal for writing. A session is
// used by one thread at a time, held through the lock of its entry in the table (error 506 when it
// cannot be had in time); waiting for a busy session is a loop of zero-wait attempts with a yield
// between them, never a blocking wait under the engine lock. The time stamp has its own critical
// section, the statement log its own reader-writer lock. Settings carry no lock: apart from the
// statement-log settings they change only while the engine is closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrbuffile.h"
#include "engine/base/kvrcommon.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrhandles.h"
#include "engine/base/kvrmd5.h"
#include "engine/base/kvrmemfilemgr.h"
#include "engine/base/kvrosfile.h"
#include "engine/base/kvrsessionmgr.h"
#include "engine/base/kvrstrlist.h"
#include "engine/base/kvrsync.h"
#include "platform/rtl/rtlcurrency.h"
#include "platform/rtl/rtlset.h"

namespace kvr {

class TKVREngineManager;
class TKVREngineManagerSettings;

// The built-in default signature, shared by every engine that must read the same files; the settings
// start from it and may replace it.
constexpr const char16_t* KVRDefaultSignature = u"KestrelEngine";
// The built-in default of both encryption passwords; files and messages written under it stay
// readable, so it is a fixed constant of the engine that the settings may replace.
constexpr const char16_t* KVRDefaultEncryptionPassword = u"brightcanal";

enum TKVRLogCategory : uint8_t { lcInformation, lcWarning, lcError };
using TKVRLogCategories = TSet<TKVRLogCategory, 32>;

// One buffer setting for the engine files whose names match a mask.
class TKVRBufferedFileIOSetting : public TKVRBaseObject {
 public:
  TKVRBufferedFileIOSetting() = default;
  TKVRBufferedFileIOSetting(std::u16string_view AFileName, int32_t AFileBufferBlockSize,
                            int32_t AMaximumFileBufferSize, int32_t AFileBufferFlushAge, bool AFileBufferFlushDisk);

  // The file-name mask.
  const std::u16string& FileName() const { return FFileName; }
  // Kilobytes per cache buffer.
  int32_t FileBufferBlockSize() const { return FFileBufferBlockSize; }
  // Megabytes of cache for one file.
  int32_t MaximumFileBufferSize() const { return FMaximumFileBufferSize; }
  // Seconds.
  int32_t FileBufferFlushAge() const { return FFileBufferFlushAge; }
  // Flush to the disk, not only to the operating system.
  bool FileBufferFlushDisk() const { return FFileBufferFlushDisk; }

  void Update(std::u16string_view AFileName, int32_t AFileBufferBlockSize, int32_t AMaximumFileBufferSize,
              int32_t AFileBufferFlushAge, bool AFileBufferFlushDisk);
  void Assign(const TKVRBufferedFileIOSetting& FromSetting);

 private:
  std::u16string FFileName;
  int32_t FFileBufferBlockSize = 0;
  int32_t FMaximumFileBufferSize = 0;
  int32_t FFileBufferFlushAge = 0;
  bool FFileBufferFlushDisk = false;
};

// The buffer settings per file-name mask. Every change needs the engine closed (error 408).
class TKVRBufferedFileIOSettings : public TKVRBaseObject {
 public:
  explicit TKVRBufferedFileIOSettings(TKVREngineManagerSettings& Settings) : FSettings(Settings) {}
  TKVRBufferedFileIOSettings(const TKVRBufferedFileIOSettings&) = delete;
  TKVRBufferedFileIOSettings& operator=(const TKVRBufferedFileIOSettings&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FFileSettings.size()); }
  // Index must lie in 0..Count-1.
  TKVRBufferedFileIOSetting* FileSettings(int32_t Index) const { return FFileSettings[static_cast<size_t>(Index)].get(); }

  // The setting whose mask matches AFileName ignoring case, searching from the last added to the
  // first; nullptr when none matches.
  TKVRBufferedFileIOSetting* Find(std::u16string_view AFileName) const;
  // Updates the setting of that mask (equal ignoring case and trailing blanks) or appends a new one.
  void Add(std::u16string_view AFileName, int32_t AFileBufferBlockSize, int32_t AMaximumFileBufferSize,
           int32_t AFileBufferFlushAge, bool AFileBufferFlushDisk);
  // Takes out and frees the setting of that mask; false when there is none.
  bool Remove(std::u16string_view AFileName);
  void Clear();
  // The same count as FromSettings, each setting taking the values of the one at the same place.
  void Assign(const TKVRBufferedFileIOSettings& FromSettings);

 private:
  TKVREngineManagerSettings& FSettings;
  std::vector<std::unique_ptr<TKVRBufferedFileIOSetting>> FFileSettings;
};

// The engine settings. A writer does nothing for a value equal to the current one (paths, names and
// extensions compared ignoring case and trailing blanks, the signature and passwords exactly);
// otherwise it raises error 408 "The Kestrel engine cannot be open when performing this operation
// (MODIFY ENGINE)" while the engine is open, and stores the value. The statement-log settings may
// change at any time. No password or key is ever put into a message.
class TKVREngineManagerSettings : public TKVRBaseObject {
 public:
  // The defaults; the digests of the default signature and passwords in UTF-16.
  explicit TKVREngineManagerSettings(TKVREngineManager& EngineManager);
  TKVREngineManagerSettings(const TKVREngineManagerSettings&) = delete;
  TKVREngineManagerSettings& operator=(const TKVREngineManagerSettings&) = delete;

  TKVREngineManager& EngineManager() const { return FEngineManager; }
  // Error 408 with Operation.
  [[noreturn]] virtual void RaiseEngineOpenError(std::u16string_view Operation);
  // RaiseEngineOpenError when the engine is open.
  virtual void CheckEngineClosed(std::u16string_view Operation);

  // 0 ANSI, 1 Unicode (1): how texts are stored and how the digests are made. A change to 0 or 1
  // recomputes the four digests in the new form; another value is stored and leaves them.
  int32_t CharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(int32_t Value);
  // Configuration and database files go through the buffered file manager (false).
  bool BufferedFileIO() const { return FBufferedFileIO; }
  void SetBufferedFileIO(bool Value);
  TKVRBufferedFileIOSettings& BufferedFileIOSettings() { return *FBufferedFileIOSettings; }
  const TKVRBufferedFileIOSettings& BufferedFileIOSettings() const { return *FBufferedFileIOSettings; }
  // Seconds between the buffered file manager's flush ticks (60).
  int32_t BufferedFileIOFlushInterval() const { return FBufferedFileIOFlushInterval; }
  void SetBufferedFileIOFlushInterval(int32_t Value);
  // The text whose digest marks the engine's files and messages (the built-in default); setting it
  // sets its digest.
  const std::u16string& Signature() const { return FSignature; }
  void SetSignature(std::u16string_view Value);
  const TKVRDigest& SignatureDigest() const { return FSignatureDigest; }
  // Always the digest of the built-in default signature.
  const TKVRDigest& DefaultSignatureDigest() const { return FDefaultSignatureDigest; }
  // The passwords whose digests key encrypted engine files and client/server messages (the built-in
  // default); setting one sets its digest.
  const std::u16string& EncryptionPassword() const { return FEncryptionPassword; }
  void SetEncryptionPassword(std::u16string_view Value);
  const TKVRDigest& EncryptionPasswordDigest() const { return FEncryptionPasswordDigest; }
  const std::u16string& CommsEncryptionPassword() const { return FCommsEncryptionPassword; }
  void SetCommsEncryptionPassword(std::u16string_view Value);
  const TKVRDigest& CommsEncryptionPasswordDigest() const { return FCommsEncryptionPasswordDigest; }
  // The configuration lives in memory (false), and how its lock slots are shared (false).
  bool ConfigMemory() const { return FConfigMemory; }
  void SetConfigMemory(bool Value);
  bool ConfigMemorySessionIsolation() const { return FConfigMemorySessionIsolation; }
  void SetConfigMemorySessionIsolation(bool Value);
  // Folder, name and extension of the configuration file (empty, "KVRConfig", ".KVRCfg").
  const std::u16string& ConfigPath() const { return FConfigPath; }
  void SetConfigPath(std::u16string_view Value);
  const std::u16string& ConfigName() const { return FConfigName; }
  void SetConfigName(std::u16string_view Value);
  const std::u16string& ConfigExtension() const { return FConfigExtension; }
  void SetConfigExtension(std::u16string_view Value);
  // Extensions of lock files (".KVRLck") and of the engine log (".KVRLog").
  const std::u16string& LockExtension() const { return FLockExtension; }
  void SetLockExtension(std::u16string_view Value);
  const std::u16string& LogExtension() const { return FLogExtension; }
  void SetLogExtension(std::u16string_view Value);
  // Bytes of the engine log file (16,777,216); never below 262,144.
  int32_t MaximumLogFileSize() const { return FMaximumLogFileSize; }
  void SetMaximumLogFileSize(int32_t Value);
  // The log categories written ({lcInformation, lcWarning, lcError}).
  TKVRLogCategories LogCategories() const { return FLogCategories; }
  void SetLogCategories(TKVRLogCategories Value);
  // Catalog file name and the extensions of the engine's files.
  const std::u16string& CatalogName() const { return FCatalogName; }
  void SetCatalogName(std::u16string_view Value);
  const std::u16string& CatalogExtension() const { return FCatalogExtension; }
  void SetCatalogExtension(std::u16string_view Value);
  const std::u16string& RowExtension() const { return FRowExtension; }
  void SetRowExtension(std::u16string_view Value);
  const std::u16string& IndexExtension() const { return FIndexExtension; }
  void SetIndexExtension(std::u16string_view Value);
  const std::u16string& BlobExtension() const { return FBlobExtension; }
  void SetBlobExtension(std::u16string_view Value);
  const std::u16string& PublishExtension() const { return FPublishExtension; }
  void SetPublishExtension(std::u16string_view Value);
  const std::u16string& CopyExtension() const { return FCopyExtension; }
  void SetCopyExtension(std::u16string_view Value);
  const std::u16string& BackupExtension() const { return FBackupExtension; }
  void SetBackupExtension(std::u16string_view Value);
  const std::u16string& UpdateExtension() const { return FUpdateExtension; }
  void SetUpdateExtension(std::u16string_view Value);
  // Folder of temporary tables (the environment's temporary folder).
  const std::u16string& TempTablesPath() const { return FTempTablesPath; }
  void SetTempTablesPath(std::u16string_view Value);
  bool ShowPasswords() const { return FShowPasswords; }
  void SetShowPasswords(bool Value);
  bool ShowCatalogInfo() const { return FShowCatalogInfo; }
  void SetShowCatalogInfo(bool Value);
  bool CacheModuleLibraries() const { return FCacheModuleLibraries; }
  void SetCacheModuleLibraries(bool Value);
  // Executed statements are offered to the statement log (false); written at any time.
  bool StatementLogging() const { return FStatementLogging; }
  void SetStatementLogging(bool Value) { FStatementLogging = Value; }
  // Milliseconds a statement must take to be logged (30,000); 0 is ignored. While the engine is open
  // the log drops the statements below the new minimum.
  uint32_t MinStatementExecutionTime() const { return FMinStatementExecutionTime; }
  void SetMinStatementExecutionTime(uint32_t Value);
  // Most statements kept (128); below 1 is ignored. While the engine is open the log keeps at most
  // that many.
  int32_t MaxLoggedStatements() const { return FMaxLoggedStatements; }
  void SetMaxLoggedStatements(int32_t Value);

  // Whether a file or message carrying DigestToValidate was written under this engine's signature.
  // Only the engine's own signature digest is accepted: an engine given a signature of its own no
  // longer accepts the built-in default one.
  bool ValidateSignature(const TKVRDigest& DigestToValidate) const;
  // Nothing for nullptr; otherwise, with the engine closed, every setting copied.
  void Assign(const TKVREngineManagerSettings* FromSettings);

 private:
  template <class T>
  void Change(T& Field, const T& Value);
  void ChangeText(std::u16string& Field, std::u16string_view Value);
  // Digest becomes the digest of Text in the character set's form.
  void DigestText(TKVRDigest& Digest, std::u16string_view Text) const;
  void UpdateDigests();

  TKVREngineManager& FEngineManager;
  int32_t FCharacterSet = csUnicode;
  bool FBufferedFileIO = false;
  std::unique_ptr<TKVRBufferedFileIOSettings> FBufferedFileIOSettings;
  int32_t FBufferedFileIOFlushInterval = 60;
  std::u16string FSignature = KVRDefaultSignature;
  TKVRDigest FSignatureDigest;
  TKVRDigest FDefaultSignatureDigest;
  std::u16string FEncryptionPassword = KVRDefaultEncryptionPassword;
  TKVRDigest FEncryptionPasswordDigest;
  std::u16string FCommsEncryptionPassword = KVRDefaultEncryptionPassword;
  TKVRDigest FCommsEncryptionPasswordDigest;
  bool FConfigMemory = false;
  bool FConfigMemorySessionIsolation = false;
  std::u16string FConfigPath;
  std::u16string FConfigName = u"KVRConfig";
  std::u16string FConfigExtension = u".KVRCfg";
  std::u16string FLockExtension = u".KVRLck";
  std::u16string FLogExtension = u".KVRLog";
  int32_t FMaximumLogFileSize = 16777216;
  TKVRLogCategories FLogCategories{lcInformation, lcWarning, lcError};
  std::u16string FCatalogName = u"KVRDatabase";
  std::u16string FCatalogExtension = u".KVRCat";
  std::u16string FRowExtension = u".KVRTbl";
  std::u16string FIndexExtension = u".KVRIdx";
  std::u16string FBlobExtension = u".KVRBlb";
  std::u16string FPublishExtension = u".KVRPbl";
  std::u16string FCopyExtension = u".Old";
  std::u16string FBackupExtension = u".KVRBkp";
  std::u16string FUpdateExtension = u".KVRUpd";
  std::u16string FTempTablesPath;
  bool FShowPasswords = false;
  bool FShowCatalogInfo = true;
  bool FCacheModuleLibraries = false;
  bool FStatementLogging = false;
  uint32_t FMinStatementExecutionTime = 30000;
  int32_t FMaxLoggedStatements = 128;
};

// The engine's operating-system file manager: files are shared with other processes.
class TKVREngineOSFileManager : public TKVROSFileManager {
 public:
  explicit TKVREngineOSFileManager(TKVREngineManager& EngineManagerToUse) : FEngineManager(EngineManagerToUse) {}

  TKVREngineManager& EngineManager() const { return FEngineManager; }
  bool DefaultExclusiveFileAccess() override { return false; }
  int64_t DefaultMaximumLockedFileSize() override { return 128000000000; }
  int64_t DefaultMaximumFileSize() override { return INT64_MAX; }

 private:
  TKVREngineManager& FEngineManager;
};

// The engine's buffered file manager: buffer sizes, flush ages and disk flushes come from the
// engine's buffered-file settings of the file's mask (asked anew on every call), the flush interval
// from BufferedFileIOFlushInterval.
class TKVREngineBufferedOSFileManager : public TKVRBufferedOSFileManager {
 public:
  explicit TKVREngineBufferedOSFileManager(TKVREngineManager& EngineManagerToUse)
      : FEngineManager(EngineManagerToUse) {}

  TKVREngineManager& EngineManager() const { return FEngineManager; }
  bool DefaultExclusiveFileAccess() override { return true; }
  int64_t DefaultMaximumLockedFileSize() override { return INT64_MAX; }
  int64_t DefaultMaximumFileSize() override { return INT64_MAX; }
  // The matching setting's block size in bytes (kilobytes x 1,024), else the base value.
  int32_t GetFileBufferBlockSize(std::u16string_view FileName) override;
  // The matching setting's buffer size in bytes (megabytes x 1,048,576), else the base value.
  int64_t GetMaximumFileBufferSize(std::u16string_view FileName) override;
  int32_t GetFileBufferFlushAge(std::u16string_view FileName) override;
  bool GetFileBufferFlushDisk(std::u16string_view FileName) override;
  int32_t GetFlushInterval() override;

 private:
  // The setting of FileName's mask, nullptr when none matches.
  TKVRBufferedFileIOSetting* Setting(std::u16string_view FileName) const;

  TKVREngineManager& FEngineManager;
};

// One statement of the statement log.
class TKVRLoggedStatement : public TKVRBaseObject {
 public:
  // Engine time stamp (local time) when it was logged.
  int64_t DateTime() const { return FDateTime; }
  const std::u16string& UserName() const { return FUserName; }
  const std::u16string& ProcessName() const { return FProcessName; }
  // The session's handle.
  int32_t SessionID() const { return FSessionID; }
  const std::u16string& SessionName() const { return FSessionName; }
  const std::u16string& SessionDescription() const { return FSessionDescription; }
  const std::u16string& DatabaseName() const { return FDatabaseName; }
  const std::u16string& SQL() const { return FSQL; }
  uint32_t ExecutionTime() const { return FExecutionTime; }
  int32_t RowsAffected() const { return FRowsAffected; }

 private:
  friend class TKVRLoggedStatements;

  int64_t FDateTime = 0;
  std::u16string FUserName;
  std::u16string FProcessName;
  int32_t FSessionID = 0;
  std::u16string FSessionName;
  std::u16string FSessionDescription;
  std::u16string FDatabaseName;
  std::u16string FSQL;
  uint32_t FExecutionTime = 0;
  int32_t FRowsAffected = 0;
};

// What a logged statement records besides its time stamp.
struct TKVRStatementLogEntry {
  std::u16string UserName;
  std::u16string ProcessName;
  int32_t SessionID = 0;
  std::u16string SessionName;
  std::u16string SessionDescription;
  std::u16string DatabaseName;
  std::u16string SQL;
  uint32_t ExecutionTime = 0;
  int32_t RowsAffected = 0;
};

// The statement log: at most MaxCount statements, ordered by execution time, the longest first.
// Readers walk Statements(0) to Statements(Count - 1) between BeginRead and EndRead; every change
// holds the write lock for its whole run.
class TKVRLoggedStatements : public TKVRBaseObject {
 public:
  TKVRLoggedStatements() = default;
  TKVRLoggedStatements(const TKVRLoggedStatements&) = delete;
  TKVRLoggedStatements& operator=(const TKVRLoggedStatements&) = delete;

  int32_t MaxCount() const { return FMaxCount; }
  // Drops the statements from place Value on; the log keeps at most Value afterwards.
  void SetMaxCount(int32_t Value);
  int32_t Count() const { return static_cast<int32_t>(FStatements.size()); }
  // Index must lie in 0..Count-1; read between BeginRead and EndRead.
  const TKVRLoggedStatement& Statements(int32_t Index) const { return *FStatements[static_cast<size_t>(Index)]; }
  void BeginRead() { FLock.EnterRead(KVRInfiniteWait); }
  void EndRead() { FLock.LeaveRead(); }

  // Logs a statement at its place by execution time, stamped with the current local time. A full
  // log makes room by dropping its fastest statement, but only for a slower one: a statement faster
  // than every one kept is not logged.
  void Add(const TKVRStatementLogEntry& Entry);
  // 0: drops every statement; otherwise the statements faster than MinExecutionTime.
  void Clear(uint32_t MinExecutionTime);

 private:
  // Where a statement of ExecutionTime goes: after the slower ones and at an equally fast one.
  int32_t InsertPosition(uint32_t ExecutionTime) const;

  int32_t FMaxCount = 128;
  std::vector<std::unique_ptr<TKVRLoggedStatement>> FStatements;
  TKVRReadWriteLock FLock;
};

// The engine's list of debug texts, growing in large blocks.
class TKVRDebugStringsList : public TKVRStringsList {
 public:
  int32_t GetGrowBy() const override { return 65536; }
};

// The base of every session of an engine: registered in the engine's session table from its creation
// to its destruction, with its handle as its session ID, and locked through its entry in that table.
class TKVREngineSessionManager : public TKVRSessionManager {
 public:
  // Registers the session under the lowest free handle; with AcquireLock its entry is also locked
  // for the creating thread. Raises when the table is full or the lock is not had (nothing stays
  // registered then).
  TKVREngineSessionManager(TKVREngineManager& EngineManagerToUse, bool AcquireLock);
  // Takes the session out of the table, leaving its entry free.
  ~TKVREngineSessionManager() override;

  TKVREngineManager& EngineManager() const { return FEngineManager; }
  bool ReleaseLockOnFree() const { return FReleaseLockOnFree; }
  void SetReleaseLockOnFree(bool Value) { FReleaseLockOnFree = Value; }
  uint32_t ThreadID() { return GetThreadID(); }
  // A progress report is being forwarded to the client (set by the server's connection threads).
  bool InProgressUpdate() const { return FInProgressUpdate.load(); }
  bool ProgressAborted() const { return FProgressAborted.load(); }

  // The entry lock; Lock raises error 506 "Cannot lock the session manager (ID: <handle>)" when it
  // is not had within WaitTimeout ms.
  void Lock(uint32_t WaitTimeout) override;
  bool TryLock(uint32_t WaitTimeout) override;
  void Unlock() override;
  // Marks the running progress as aborted; any thread may call it.
  void CancelProgress() override { FProgressAborted.store(true); }
  // The thread that serves the session's connection; 0 here.
  virtual uint32_t GetThreadID() { return 0; }
  // Whether the engine's session loops list the session; false here.
  virtual bool IsListedSession() { return false; }

  void BeginProgressUpdate() { FInProgressUpdate.store(true); }
  // Clears the progress-update and aborted marks.
  void ResetProgress() {
    FInProgressUpdate.store(false);
    FProgressAborted.store(false);
  }

 private:
  TKVREngineManager& FEngineManager;
  bool FReleaseLockOnFree = false;
  std::atomic<bool> FInProgressUpdate{false};
  std::atomic<bool> FProgressAborted{false};
};

// Who asks for a session, and how: a client's session is only found with its unique ID, and with
// its process name, name and thread when those are given too.
struct TKVRSessionSearch {
  // Lock the session's entry for the caller, waiting up to WaitTimeout ms for it.
  bool AcquireLock = false;
  uint32_t WaitTimeout = 0;
  // While the session is busy, ask it to cancel its progress (when the identity matches).
  bool CancelSessionProgress = false;
  std::u16string SessionUniqueID;
  // Optional: process name, name (ignoring case) and serving thread.
  std::u16string SessionProcessName;
  std::u16string SessionName;
  uint32_t SessionThreadID = 0;
};

class TKVREngineManager : public TKVRBaseObject {
 public:
  // Closed, with the default settings, empty file managers, an empty session table of 4,098
  // lockable entries, the time stamp at the current local time and a statement log of 128.
  TKVREngineManager();
  // Closes (freeing the sessions), then frees everything it owns.
  ~TKVREngineManager() override;
  TKVREngineManager(const TKVREngineManager&) = delete;
  TKVREngineManager& operator=(const TKVREngineManager&) = delete;

  Currency Version() const { return FVersion; }
  int32_t BuildNumber() const { return FBuildNumber; }
  Currency CatalogVersion() const { return FCatalogVersion; }
  TKVREngineManagerSettings& Settings() { return *FSettings; }
  bool Opened() const { return FOpened; }
  TKVRLoggedStatements& LoggedStatements() { return *FLoggedStatements; }
  TKVRHandleObjects& SessionManagers() { return *FSessionManagers; }
  TKVRReadWriteLock& EngineLock() { return FEngineLock; }
  TKVRDebugStringsList& DebugStrings() { return FDebugStrings; }
  TKVRCriticalSection& DebugStringsSection() { return FDebugStringsSection; }

  // Initialises the file managers; nothing when open. When that fails the managers are reset and the
  // engine stays closed.
  virtual void Open();
  // Frees every session and resets the file managers (emptying the in-memory files); the engine is
  // closed afterwards even when a reset fails. Nothing when closed.
  virtual void Close();

  // ---- File managers ----
  TKVRMemoryFileManager& MemoryDatabaseFileManager() { return *FMemoryDatabaseFileManager; }
  TKVRMemoryFileManager& MemoryFileManager() { return *FMemoryFileManager; }
  TKVRFileManager& OSFileManager();
  TKVRFileManager& BufferedOSFileManager();
  // The memory manager for an in-memory configuration, else the buffered manager when BufferedFileIO
  // is on, else the operating-system one.
  TKVRFileManager& GetConfigFileManager(bool InMemory);
  // The memory-database manager for a database in memory; the memory manager for the databases named
  // "Configuration" and "__Cursor__Cache" (ignoring case); else as for a file configuration.
  TKVRFileManager& GetFileManagerForDatabase(bool InMemory, std::u16string_view DatabaseName);
  TKVRFileManager& GetFileManagerForStore() { return OSFileManager(); }
  // The statistics of the buffered manager when BufferedFileIO is on, else of the operating-system one.
  void GetAllBufferedFileIOStatistics(TKVRIOStatisticsArray& Statistics);
  void GetBufferedFileIOStatistics(std::u16string_view Mask, TKVRIOStatistics& Statistics);

  // ---- Sessions ----
  bool SessionManagerExists(int32_t Handle);
  // Finds the session of Handle for the client Search describes. False at once when no session has
  // that handle or the identity does not match (a unique ID is always required). With AcquireLock
  // the session is locked for the caller: a busy session (or one forwarding a progress report) is
  // tried again until it is had, or error 506 is raised once WaitTimeout ms have passed.
  bool FindSessionManager(int32_t Handle, TKVREngineSessionManager*& SessionManager, const TKVRSessionSearch& Search);
  // A loop over the listed sessions: Begin, then Next from Handle 0 until it answers false, then End
  // (also after an error). With AcquireLock each session answered is locked for the caller, except
  // CurHandle, the caller's own; error 506 when one stays busy for WaitTimeout ms. No session may be
  // created or freed by the looping thread inside the loop.
  void BeginSessionManagerLoop() { FEngineLock.EnterRead(KVRInfiniteWait); }
  bool NextSessionManager(int32_t& Handle, TKVREngineSessionManager*& SessionManager, int32_t CurHandle,
                          bool AcquireLock, uint32_t WaitTimeout);
  void EndSessionManagerLoop() { FEngineLock.LeaveRead(); }
  // Error 506 "Cannot lock the session manager (ID: <Handle>)".
  [[noreturn]] virtual void RaiseSessionLockError(int32_t Handle);

  // ---- Time stamps ----
  // Raises the engine time stamp to Value when that is larger.
  void SetTimeStamp(int64_t Value);
  // The current local time stamp when it is above the last one given, else the last one + 1: stamps
  // never repeat or go back within the process.
  virtual int64_t GetNextTimeStamp();

  // ---- Jobs: given meaning by the server's engine manager ----
  virtual void EnableJob(std::u16string_view JobName) { (void)JobName; }
  virtual void EnableJobs() {}
  virtual void DisableJob(std::u16string_view JobName) { (void)JobName; }
  virtual void DisableJobs() {}
  virtual bool JobEnabled(std::u16string_view JobName) {
    (void)JobName;
    return false;
  }

 protected:
  // The operating-system and buffered file managers, each made on first use.
  virtual std::unique_ptr<TKVRFileManager> CreateOSFileManager();
  virtual std::unique_ptr<TKVRFileManager> CreateBufferedOSFileManager();
  virtual void InitializeFileManagers();
  virtual void ResetFileManagers();

 private:
  // Whether Session answers to Search's identity; its process name and name are read only when
  // Locked (the caller then holds the session).
  static bool IdentityMatches(TKVREngineSessionManager& Session, const TKVRSessionSearch& Search, bool Locked);
  // The manager of configuration and database files kept on disk.
  TKVRFileManager& DiskFileManager();

  bool FOpened = false;
  Currency FVersion = Currency::FromRaw(23800);
  int32_t FBuildNumber = 2;
  Currency FCatalogVersion = Currency::FromRaw(20500);
  std::unique_ptr<TKVRMemoryFileManager> FMemoryDatabaseFileManager;
  std::unique_ptr<TKVRMemoryFileManager> FMemoryFileManager;
  std::unique_ptr<TKVRFileManager> FOSFileManager;
  std::once_flag FOSFileManagerMade;
  std::unique_ptr<TKVRFileManager> FBufferedOSFileManager;
  std::once_flag FBufferedOSFileManagerMade;
  std::unique_ptr<TKVREngineManagerSettings> FSettings;
  std::unique_ptr<TKVRHandleObjects> FSessionManagers;
  TKVRReadWriteLock FEngineLock;
  int64_t FTimeStamp;
  TKVRCriticalSection FTimeStampSection;
  TKVRDebugStringsList FDebugStrings;
  TKVRCriticalSection FDebugStringsSection;
  std::unique_ptr<TKVRLoggedStatements> FLoggedStatements;
};

}  // namespace kvr
