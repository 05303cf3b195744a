// The local session: one engine session working directly on local files. It owns its copy of the
// engine settings, the configuration object read from the configuration file, and the managers of
// that file, of its lock file and of the engine's event log; it logs users in and out, keeps the
// stack of effective users through which engine work and routine bodies run, checks rights, builds
// status messages and writes events.
//
// Threads: a session is used by one thread at a time, the one holding its session lock (Lock,
// TryLock, Unlock of the engine session). Nothing here takes a lock in memory; sessions and
// processes coordinate through the configuration's lock file.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrlog.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/local/session/kvrconfigfiles.h"
#include "engine/local/session/kvrsessionlocks.h"
#include "engine/local/session/kvrsessionsettings.h"
#include "engine/storage/kvrtablemgr.h"

namespace kvr {

class TKVRBaseTable;
class TKVRCachedUpdatesManager;
class TKVRConfig;
class TKVRCompressionManager;
class TKVRConfigObject;
class TKVRDatabaseContainer;
class TKVRExpr;
class TKVRExprBuilder;
class TKVRExprParser;
class TKVRExprValidater;
class TKVRInfoRowSink;
class TKVRLocalDatabaseManager;
class TKVRJob;
class TKVRModule;
class TKVRLocalExprEvaluator;
class TKVRLocalManagerMaker;
class TKVRPrivilegedConfigObject;
class TKVRStore;
class TKVRStoreManager;
class TKVRUser;

// Engine function codes the session logs its own work under.
constexpr int32_t KVRFunctionLogin = 3;
constexpr int32_t KVRFunctionLogout = 4;
// The error code logged for a failure that is not an engine error.
constexpr int32_t KVRNonEngineErrorCode = 9999;

// Failed log-ins: after KVRFreeLoginFailures failures in a row for one user name (in any session of
// any process on the same configuration), each further try of that name waits LoginFailureDelay()
// (kvrpassword.h) once more for every failure past them, up to KVRMaxLoginFailureDelay milliseconds;
// a successful log-in of the name clears its count.
constexpr int32_t KVRFreeLoginFailures = 3;
constexpr int32_t KVRMaxLoginFailureDelay = 5000;
class TKVRLocalSessionManager;
// Failures in a row of UserName (case and trailing blanks ignored) on Session's configuration; any
// thread, Session's configuration path set.
int32_t LoginFailureCount(const TKVRLocalSessionManager& Session, std::u16string_view UserName);

// Deepest nesting of routine, trigger and view bodies in one session (see PushCurrentUser).
constexpr int32_t KVRMaxCallDepth = 100;

// Fixed texts of the event records the session writes.
constexpr Currency KVREventVersion = Currency::FromRaw(23800);
constexpr int32_t KVREventBuild = 2;
// The client-kind text of this engine without its three-letter prefix: eight characters.
constexpr const char16_t* KVRProductType = u"FileSrvr";

class TKVRLocalSessionManager : public TKVRSessionServices {
 public:
  // Registers the session with the engine (its entry locked for the creator when AcquireLock) and
  // copies every engine setting into the session's own settings. Nothing else is created.
  TKVRLocalSessionManager(TKVREngineManager& EngineManagerToUse, bool AcquireLock, bool CreateConfigInformation);
  // Closes (logging out first), then frees the settings; the session leaves the engine's table.
  ~TKVRLocalSessionManager() override;

  // ---- State ----
  TKVRLocalSessionEngineManagerSettings& Settings() override { return *FSettings; }
  const TKVRLocalSessionEngineManagerSettings& Settings() const override { return *FSettings; }
  bool Initialized() const { return FInitialized; }
  bool CreateConfigInformation() const { return FCreateConfigInformation; }
  // Each present only while the session is initialised (between Open and Close).
  TKVRConfig* Config() const override { return FConfig.get(); }
  TKVRConfigManager* ConfigManager() const override { return FConfigManager.get(); }
  TKVRConfigLockManager* LockManager() const override { return FLockManager.get(); }
  TKVRLocalLogManager* LogManager() const override { return FLogManager.get(); }
  TKVRLog* Log() const { return FLog.get(); }
  TKVRFileManager* ConfigFileManager() const { return FConfigFileManager; }
  TKVRExprParser* Parser() const override { return FParser.get(); }
  TKVRExprValidater* Validater() const override { return FValidater.get(); }
  TKVRExprBuilder* Builder() const override { return FBuilder.get(); }
  // The record every event of the session is written from; present while initialised.
  TKVRLogEvent* Event() const { return FEvent.get(); }

  // The folders that keep one session's in-memory files apart: the process name, the handle in
  // decimal and the session name, each followed by '/' unless it already ends in one.
  std::u16string SessionPathPrefix() const override;

  // ---- Users ----
  // The effective user; nullptr while nobody is logged in.
  TKVRUser* CurrentUser() const override { return FCurrentUser; }
  // ID of the user of the last successful log-in; 0 after a failed one.
  int32_t CurrentUserID() const { return FCurrentUserID; }
  bool LoggedIn() { return GetLoggedIn(); }
  // The effective user's name, empty when none; it follows SetCurrentUser inside a push.
  std::u16string GetEffectiveUserName() const override;
  bool EffectiveUserNameIs(std::u16string_view Name) const override;
  // Saves the effective user on the stack; every push is matched by a PopCurrentUser, also when the
  // work in between fails. Every routine, trigger and view body runs inside a push, so the depth is
  // the nesting of bodies: past KVRMaxCallDepth the push raises 405 "The maximum number of nested
  // routine or trigger calls has been reached" and changes nothing, before a body that calls itself
  // without end runs out of stack.
  void PushCurrentUser() override;
  // The most recently saved user becomes effective again; nothing on an empty stack.
  void PopCurrentUser() override;
  // Makes User (or nobody) effective. Inside a push the log-in user's name stays CurrentUserName.
  void SetCurrentUser(TKVRUser* User) override;
  // The user most recently pushed (on whose behalf the current work runs); nullptr when none.
  TKVRUser* GetCallingUser() const override;
  // Depth of the user stack.
  int32_t NumCurrentUsers() const { return FNumCurrentUsers; }
  // User, or the effective user when nullptr, is the configuration's System user.
  bool IsSystemUser(TKVRUser* User = nullptr) const override;
  // User, or the effective user when nullptr, is System or holds the role "Administrators".
  bool IsAdministrator(TKVRUser* User = nullptr) const override;

  // ---- Checks; Text is the operation's statement text, the detail of the error ----
  // Error 500 while nobody is logged in.
  void CheckLoggedIn(std::u16string_view Text) override;
  // Reads the configuration file again when another session or process changed it, so that the
  // checks after it see users, roles and rights as they now are. Nothing inside an update or while a
  // read is open (their copy is current for them), nor before Open.
  void RefreshConfiguration() override;
  // Error 502 unless the effective user is an administrator (on the configuration as it now is).
  void CheckAdministrator(std::u16string_view Text) override;
  // Error 403 while the configuration is read-only; 402 while the session is not open.
  void CheckConfigWritable(std::u16string_view Text) override;
  // Error 503 unless the effective user (or one of its roles) holds Privilege on Object.
  void CheckPrivilege(TKVRPrivilegedConfigObject* Object, int32_t Privilege, std::u16string_view Text) override;
  // Error 503 unless the effective user owns Object or is an administrator: for changes to code that
  // runs as Object's owner (its triggers, its routine or view text), which a privilege alone must not
  // let another user write.
  void CheckOwnerOrAdministrator(TKVRPrivilegedConfigObject& Object, std::u16string_view Text) override;
  // Error 202 "An error occurred with the <type> <name> (<Text>)".
  [[noreturn]] void RaiseObjectError(const TKVRConfigObject* Object, std::u16string_view Text);

  // ---- Status messages: Phase 0 started, 1 did not complete, 2 done; other phases send nothing.
  // Every message goes to StatusMessage with UserStatus false. Objects are configuration or catalog
  // objects, named as they are when the message is built. ----
  void CreateStatusMessage(int32_t Phase, const TKVRConfigObject& Object) override;
  // A non-empty Detail follows the name (" - Detail") in the phase 0 text only.
  void AlterStatusMessage(int32_t Phase, const TKVRConfigObject& Object, std::u16string_view Detail) override;
  void DropStatusMessage(int32_t Phase, const TKVRConfigObject& Object) override;
  void RenameStatusMessage(int32_t Phase, const TKVRConfigObject& Object) override;
  void EmptyStatusMessage(int32_t Phase, const TKVRConfigObject& Table) override;
  void VerifyStatusMessage(int32_t Phase, const TKVRConfigObject& Object, std::u16string_view Detail) override;
  void OptimizeStatusMessage(int32_t Phase, const TKVRConfigObject& Object) override;
  void ImportStatusMessage(int32_t Phase, const TKVRConfigObject& Object) override;
  void ExportStatusMessage(int32_t Phase, const TKVRConfigObject& Object) override;
  void BackupStatusMessage(int32_t Phase, const TKVRConfigObject& Object) override;
  void RestoreStatusMessage(int32_t Phase, const TKVRConfigObject& Object) override;
  void CompareStatusMessage(int32_t Phase, const TKVRConfigObject& Object, const TKVRConfigObject& TargetObject) override;
  void MigrateStatusMessage(int32_t Phase, const TKVRConfigObject& Object) override;
  void PublishStatusMessage(int32_t Phase, const TKVRConfigObject& Object) override;
  void UnpublishStatusMessage(int32_t Phase, const TKVRConfigObject& Object) override;
  void SaveUpdatesStatusMessage(int32_t Phase, const TKVRConfigObject& Object) override;
  void LoadUpdatesStatusMessage(int32_t Phase, const TKVRConfigObject& Object) override;
  void CopyFileStatusMessage(int32_t Phase, const TKVRConfigObject& Store, std::u16string_view FileName) override;
  void RenameFileStatusMessage(int32_t Phase, const TKVRConfigObject& Store, std::u16string_view FileName) override;
  void DeleteFileStatusMessage(int32_t Phase, const TKVRConfigObject& Store, std::u16string_view FileName) override;
  void GrantPrivilegeStatusMessage(int32_t Phase, const TKVRConfigObject& Object, std::u16string_view PrivilegeName) override;
  void RevokePrivilegeStatusMessage(int32_t Phase, const TKVRConfigObject& Object, std::u16string_view PrivilegeName) override;
  void GrantRoleStatusMessage(int32_t Phase, const TKVRConfigObject& User, const TKVRConfigObject& Role) override;
  void RevokeRoleStatusMessage(int32_t Phase, const TKVRConfigObject& User, const TKVRConfigObject& Role) override;
  void SetStatusMessage(std::u16string_view SettingName) override;
  void ResetStatusMessage(const TKVRConfigObject& Object) override;
  void EnabledStatusMessage(const TKVRConfigObject& Object) override;
  void DisabledStatusMessage(const TKVRConfigObject& Object) override;
  void FeatureEnabledStatusMessage(const TKVRConfigObject& Object, std::u16string_view Feature) override;
  void FeatureDisabledStatusMessage(const TKVRConfigObject& Object, std::u16string_view Feature) override;
  // Statement is a compiled statement, routine definition or script (its TypeName is the kind);
  // ElapsedTime in milliseconds.
  void ExecuteStatusMessage(int32_t Phase, const TKVRExpr& Statement, bool HasTime, uint32_t ElapsedTime,
                            bool HasRows, int32_t Rows) override;
  // "Fixed" or "Not Fixed".
  static std::u16string GetFixedText(bool Fixed);

  // ---- Event log ----
  // Writes one event unless its category is switched off in the settings' LogCategories; errors
  // 1008 and 1010 are always written as warnings. Nothing while the session is not open: there is no
  // log to write to.
  void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                std::u16string_view EventDescription) override;
  // An error event for E under FunctionCode: engine errors with their code and message (1005 is never
  // logged), anything else with 9999. Never raises: a failure to write the event is dropped, so the
  // caller's own error is the one that travels on.
  void LogException(const std::exception& E, int32_t FunctionCode) noexcept override;

  // ---- Databases ----
  // The session's manager of Database, made on first use over the engine's file manager for it and
  // kept in DatabaseManagers (the database holds its handle); every caller in the session shares it.
  TKVRLocalDatabaseManager* GetDatabaseManager(TKVRDatabaseContainer* Database) override;
  // The session's manager of Database, when it has one, leaves DatabaseManagers and is freed; the
  // database holds no handle afterwards.
  void FreeDatabaseManager(TKVRDatabaseContainer* Database);
  // Error 500 without a log-in, 401 for a database the effective user cannot see; otherwise the
  // database's manager, opened once more under DatabaseLockType. A failure is logged under function 33.
  TKVRDatabaseManager* OpenDatabase(std::u16string_view DatabaseName, TKVRLockType DatabaseLockType) override;
  // One use less: the manager stays open while other users in the session hold it. The reference
  // becomes nullptr even when closing fails.
  void CloseDatabase(TKVRDatabaseManager*& DatabaseManagerToClose) override;
  // How the catalogs of this session's database managers make their schemas; none until set.
  const TKVRCatalog::TKVRSchemasFactory& CatalogSchemas() const { return FCatalogSchemas; }
  void SetCatalogSchemas(TKVRCatalog::TKVRSchemasFactory Value) { FCatalogSchemas = std::move(Value); }

  // Error 201 when dropping Store (a local store whose folder is StorePath) with its files would
  // delete the configuration's or a database's files: its folder is theirs or lies above it.
  void CheckStoreHoldsNoDatabase(const TKVRConfigObject& Store, std::u16string_view StorePath);
  // Error 201 when Database's folder is the folder of another database than itself and Except: one
  // folder holds one database's files.
  void CheckFolderUnused(const TKVRDatabaseContainer& Database, const TKVRConfigObject* Except);
  // The folder of this process's temporary tables and results under the settings' temporary tables
  // path: made on first use under a fresh name with mode 0700, shared by the process's sessions and
  // removed with what it holds when the process ends. The path itself when no folder can be made.
  std::u16string PrivateTempTablesPath() override;
  // The manager of the session's configuration database (which holds the configuration information
  // tables) and of the configuration's temporary store; both open (shared) while the session is.
  TKVRLocalDatabaseManager* ConfigDatabaseManager() const { return FConfigDatabaseManager; }
  TKVRStoreManager* TemporaryStoreManager() const { return FTemporaryStoreManager; }

  // ---- Stores (kvrsessionstore.cpp) ----
  // The session's manager of Store, made on first use through CreateStoreManager and kept in
  // StoreManagers (the store holds its handle); every caller in the session shares it.
  TKVRStoreManager* GetStoreManager(TKVRStore* Store);
  // Error 500 without a log-in, 401 for a store the effective user cannot see, 1306 for a remote
  // store when LocalOnly (before any manager is made) unless ServesRemoteStoresLocally; otherwise the store's manager, opened once
  // more under StoreLockType. A failure is logged under function 38.
  TKVRStoreManager* OpenStore(std::u16string_view StoreName, TKVRLockType StoreLockType, bool LocalOnly) override;
  // One use less; the reference becomes nullptr even when closing fails.
  void CloseStore(TKVRStoreManager*& StoreManagerToClose) override;
  // Copies a file to another name in the same store (DestStoreName empty or the source's name,
  // ignoring case; no status messages) or into another store (phase 0 and 2 or 1 messages), each
  // store opened shared for the length of the copy. Needs the Create privilege on the target store
  // (503). A copy stopped by the progress answer leaves no target and raises nothing; a failed one
  // leaves no target either. File names are names inside their stores (1306).
  void CopyStoreFile(std::u16string_view SourceStoreName, std::u16string_view SourceFileName,
                     std::u16string_view DestFileName, std::u16string_view DestStoreName) override;
  // Need the Alter / Drop privilege on the store (503); status phases 0 and 2, or 1 on failure.
  void RenameStoreFile(std::u16string_view StoreName, std::u16string_view FileName, std::u16string_view NewFileName) override;
  void DeleteStoreFile(std::u16string_view StoreName, std::u16string_view FileName) override;
  // The session's default stores and migrator: names only, empty by default, never saved. Setting a
  // name checks that the object exists (and, with a log-in, that the store is visible): 401 keeps the
  // old setting; an empty name clears it. The dependent information tables are rebuilt on next use.
  const std::u16string& BackupsStore() const { return FBackupsStore; }
  const std::u16string& UpdatesStore() const { return FUpdatesStore; }
  const std::u16string& FilesStore() const { return FFilesStore; }
  const std::u16string& Migrator() const { return FMigrator; }
  void SetBackupsStore(std::u16string_view StoreName) override;
  void SetUpdatesStore(std::u16string_view StoreName) override;
  void SetFilesStore(std::u16string_view StoreName) override;
  void SetMigrator(std::u16string_view MigratorName) override;
  // ==== Whole-database backup, restore, publishing and update files (kvrsessiondb.cpp, over the
  // database manager's operations of kvrdbbackup.cpp and kvrdbpublish.cpp) ====
  // Each needs a log-in (500; Publish and Unpublish also a writable configuration), finds the
  // database by name (401), sends status phase 0, refuses a system database (200), runs the database
  // manager's operation with the other arguments and sends phase 2 when it ran to its end, phase 1
  // when it was stopped or failed (the failure passes on).
  void BackupDatabase(std::u16string_view DatabaseName, std::u16string_view BackupName, std::u16string_view StoreName,
                      const std::vector<std::u16string>& TablesToBackup, std::u16string_view BackupDescription,
                      int32_t BackupCompression, bool BackupCatalog, bool BackupCatalogOnly, bool BackupUpdates) override;
  void RestoreDatabase(std::u16string_view DatabaseName, std::u16string_view BackupName,
                       std::u16string_view StoreName, const std::vector<std::u16string>& TablesToRestore,
                       bool RestoreCatalog, bool RestoreCatalogOnly, bool ResetPublishedTables) override;
  void PublishDatabase(std::u16string_view DatabaseName, const std::vector<std::u16string>& TablesToPublish,
                       int32_t PublishBy) override;
  void UnpublishDatabase(std::u16string_view DatabaseName, const std::vector<std::u16string>& TablesToUnpublish) override;
  void SaveDatabaseUpdates(std::u16string_view DatabaseName, std::u16string_view UpdatesName,
                           std::u16string_view StoreName, const std::vector<std::u16string>& TablesToSave,
                           bool RemoveUpdates, std::u16string_view UpdatesDescription, int32_t UpdatesCompression,
                           bool OnlyIfNotEmpty) override;
  void LoadDatabaseUpdates(std::u16string_view DatabaseName, std::u16string_view UpdatesName,
                           std::u16string_view StoreName, const std::vector<std::u16string>& TablesToLoad,
                           TKVRLoadUpdatesOptions LoadOptions) override;
  // ==== End of whole-database operations ====
  // ==== Database comparison (kvrsessiondb.cpp) ====
  // Needs a log-in (500), finds both databases by name (401), sends status phase 0, refuses a system
  // database on either side (200), then fills DatabaseName's SchemaDifference with the statements
  // that turn its schema into TargetDatabaseName's (TKVRLocalDatabaseManager::Compare) and sends
  // phase 2; a failure sends phase 1 and passes on.
  void CompareDatabase(std::u16string_view DatabaseName, std::u16string_view TargetDatabaseName,
                       char16_t StatementTerminator) override;
  // ==== End of database comparison ====
  // ---- Configuration information tables (kvrconfigtables.cpp) ----
  // The built-in data types (the 34 of the engine, in order) and collations (the binary collation
  // of the character set, "ANSI" or "UNI", at identity 0, then one per locale of the environment,
  // skipping a short name already present ignoring case); run at every initialisation.
  void AddDataTypes();
  void AddCollations();
  // Defines the 29 information tables in the default schema of the configuration database: system
  // objects, read-only, built from their list classes. Nothing for a session made without
  // CreateConfigInformation.
  void CreateInformationTables();
  // The information table of that name; nullptr when the session has none of that name.
  TKVRBaseTable* InformationTable(std::u16string_view TableName);
  // Hands Rows the rows of Table for the effective user (its reader) and marks the table loaded for
  // that user. A reader who is not an administrator sees only his own user, roles and grants, the
  // databases and stores he may see, and no jobs, log events or file statistics; passwords are never
  // shown. Nothing (answering false) while the tables are being defined or dropped or another table
  // is being filled. A failure leaves the table unloaded.
  bool PopulateInformationRows(TKVRBaseTable& Table, TKVRInfoRowSink& Rows);
  // The same rows inserted into the table through Manager, whose batch update the caller holds with
  // the table emptied (the database manager's LoadTable); false when nothing was filled.
  bool PopulateInformationTable(TKVRTableManager& Manager) override;
  // The loader of the tables that list the engine's sessions: SessionStatistics, ServerSessions,
  // ServerSessionLocks and ServerSessionStatistics. Adds what a reader (an administrator when Admin)
  // may see of TableName to Rows and answers true, or answers false for any other table. This
  // session fills SessionStatistics and leaves the server's three empty; the database server's
  // sessions fill those three instead and leave SessionStatistics empty.
  virtual bool LoadSessionTableRows(std::u16string_view TableName, bool Admin, TKVRInfoRowSink& Rows);
  // The information table of that name in the configuration database rebuilds its rows on next
  // use; nothing while the table does not exist.
  void InvalidateInformationTable(std::u16string_view TableName);
  // 1306 "Error with the store <name> (<Detail>)", and its three fixed details.
  [[noreturn]] void RaiseStoreError(const TKVRStore& Store, std::u16string_view Detail);
  [[noreturn]] void RaiseRemoteStoreError(const TKVRStore& Store);
  [[noreturn]] void RaiseFileReadError(const TKVRStore& Store, std::u16string_view FileName);
  [[noreturn]] void RaiseFileWriteError(const TKVRStore& Store, std::u16string_view FileName);

  // ---- Configuration hooks: bound to the configuration's, its file's and its log's events ----
  // A database or store leaving the configuration takes the session's manager of it along.
  void ConfigObjectRemoved(TKVRConfigObject* Object);
  // Open the database's manager (shared) and begin a read or update of its catalog; the end and
  // cancel counterparts finish it and close the manager once, also when finishing fails. A begin
  // that fails leaves the manager as it was.
  void BeginReadCatalog(TKVRDatabaseContainer* Database);
  void EndReadCatalog(TKVRDatabaseContainer* Database);
  void BeginUpdateCatalog(TKVRDatabaseContainer* Database);
  void CancelUpdateCatalog(TKVRDatabaseContainer* Database);
  void EndUpdateCatalog(TKVRDatabaseContainer* Database);
  // A loaded module holds a shared lock in the configuration's lock file (unless the session holds
  // it exclusively); a module that failed to load gives it back and its error is logged (function 1).
  void ModuleLoad(TKVRModule* Module);
  void ModuleUnload(TKVRModule* Module);
  void ModuleLoadError(TKVRModule* Module, const std::exception& E);
  // A module's call back into the engine: 1 configuration path, 2 temporary tables path (Data 0 asks
  // the size in bytes; a buffer DataSize bytes long gets the text without terminator when it has
  // room, nothing otherwise), 3 progress (DataSize answers 1 to go on, 0 to stop), 4 status and 5 log
  // text (DataSize bytes, or up to a terminator when DataSize is 0); others do nothing. Texts are in
  // the configuration's character set.
  void ModuleCallback(TKVRModule* Module, int32_t RequestCode, std::intptr_t Data, int32_t& DataSize);
  // Before the configuration is written: it carries the engine's catalog version.
  void ConfigurationSaving();
  // After every load and save of the configuration file: while a user is logged in, every table of
  // the configuration database's default schema is marked for refilling at its next read. Nothing
  // without a log-in.
  void ConfigurationChanged();
  // The log found new events: while a user is logged in, the "LogEvents" table is marked likewise.
  void LogEventsChanged();
  // Every open database of the session marks its information tables for refilling.
  void DatabaseCatalogsChanged();

  // ---- Information collation: the collation the information tables present text in ----
  const std::u16string& InformationCollation() const { return FInformationCollation; }
  int32_t InformationCollationID() const { return FInformationCollationID; }
  // Without an information collation the session's name of ID; otherwise the information
  // collation's identity with ID's modifier bits, named in the 1-byte character set for "ANSI", in
  // UTF-16 for "UNI" (ignoring case), else in the session's.
  std::u16string GetInformationCollationName(int32_t ID);
  // Empty, "ANSI" and "UNI" (ignoring case) take identity 0, any other name the identity of that
  // collation of the configuration (401 when unknown; nothing changes then). Reports "The
  // information collation setting was set successfully".
  void SetInformationCollation(std::u16string_view CollationName) override;

  // ---- The interpreter ----
  // The session's evaluator, made at first use in the session's character set; every statement,
  // routine and trigger of the session runs through it.
  TKVRLocalExprEvaluator& Evaluator() override;
  // Makes the prepared statement, procedure and script managers of the session's databases: the
  // engine's own executors (TKVRLocalExecutorMaker) from construction; nullptr only when a caller
  // takes them away.
  TKVRLocalManagerMaker* ManagerMaker() const override { return FManagerMaker.get(); }
  void SetManagerMaker(std::unique_ptr<TKVRLocalManagerMaker> Value);
  // The session's deflate and inflate service, made at first use.
  TKVRCompressionManager& CompressionManager() override;
  // The engine's local cursor, its view queries and its query executor, for the databases' use.
  std::unique_ptr<TKVRCursor> CreateDefaultCursor(TKVRVirtualTableManager& Manager, std::u16string_view CursorName,
                                                  bool OpenReadOnly, bool OpenExclusive, bool Indexed) override;
  std::unique_ptr<TKVRViewQuery> CreateViewQuery(TKVRLocalDatabaseManager& Database,
                                                 TKVRViewManager& OwnerViewManager) override;
  std::unique_ptr<TKVRTableManager> CreateQueryResultTableManager(TKVRLocalDatabaseManager& Database,
                                                                  TKVRBaseTable& Table) override;
  void FillTableFromQuery(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Query, TKVRBaseTable& Table) override;

  // ---- Server sessions ----
  // Detach or remove another server session, and reset its statistics, by session number: nothing in
  // a local session; the database server's sessions give the first two their work.
  void DisconnectServerSession(int32_t SessionID) override { (void)SessionID; }
  void RemoveServerSession(int32_t SessionID) override { (void)SessionID; }
  void ResetServerSessionStatistics(int32_t SessionID) override { (void)SessionID; }

  // ---- TKVRSessionManager ----
  int32_t GetCharacterSet() override;
  std::u16string GetCurrentUserName() override;
  uint32_t GetTickCount() override;
  // EndTicks - BeginTicks in unsigned 32-bit arithmetic: right across one wrap of the tick count.
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override;
  std::u16string GetCollationName(int32_t ID) override;
  // Nothing when open. Initialises (409 without a configuration path), marks the session open and
  // opens its files; when opening the files fails everything is undone (closed, uninitialised, no
  // file open) and the error passes on.
  void Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
            std::u16string_view SessionDescription) override;
  // Nothing when closed. Logs out, closes the files (an isolated in-memory configuration is dropped)
  // and uninitialises, the last also when an earlier step fails.
  void Close() override;
  // Logs a user in, or raises 501 (or the user's lock error 300); the session stays logged out after
  // any failure. Nothing when a user is logged in already. A session that is not open raises 402.
  void Login(std::u16string_view UserName, std::u16string_view Password) override;
  // Nothing while nobody is logged in; otherwise releases the user's lock, logs out and writes one
  // event.
  void Logout() override;
  // A local session takes part in the engine's session loops.
  bool IsListedSession() override { return true; }

  // ---- Configuration definitions (kvrconfigddl.cpp) ----
  // Kind is an object kind of the statements (okDatabase, okUser, okRole, okJob, okStore, okModule,
  // okTextFilter, okWordGenerator, okMigrator). Every operation checks the log-in (500), the
  // administrator (502; ALTER USER of oneself excepted) and a writable configuration (403), then runs
  // inside one configuration update. Between a Begin and its End or Cancel the update stays open and,
  // for an altered user (by someone else), job, store or module, an exclusive lock on the object is
  // held (300 while another session holds any lock on it, for a user while he is logged in).
  //
  // A new object of Kind named NewName, not yet in its list: a database owned by the effective user,
  // lock slots and default privileges given. EndCreate adds it (400 for a duplicate name; a user is
  // granted Public) and writes the configuration; CancelCreate frees it and writes nothing.
  TKVRConfigObject* BeginCreateConfigObject(int32_t Kind, std::u16string_view NewName);
  void EndCreateConfigObject(int32_t Kind, TKVRConfigObject* NewObject);
  void CancelCreateConfigObject(int32_t Kind, TKVRConfigObject* NewObject);
  // The existing object (401 when missing; 200 for a system object), changed in place by the caller.
  // CancelAlter (ExistingObject may be nullptr) throws the changes away by reloading.
  TKVRConfigObject* BeginAlterConfigObject(int32_t Kind, std::u16string_view ExistingName);
  void EndAlterConfigObject(int32_t Kind, TKVRConfigObject* ExistingObject);
  void CancelAlterConfigObject(int32_t Kind, TKVRConfigObject* ExistingObject);
  // A databases is altered on a copy made here; End and Cancel free it. End copies the definition
  // into the existing database and, when the database has a folder: rewrites the catalog in place
  // for a changed encryption, or for a changed path or in-memory setting writes the catalog at the
  // new place and moves the table files that are still in the old folder.
  std::unique_ptr<TKVRDatabaseContainer> CopyDatabaseDefinition(const TKVRDatabaseContainer& Existing);
  void EndAlterDatabase(TKVRDatabaseContainer* ExistingDatabase, std::unique_ptr<TKVRDatabaseContainer>& NewDatabase);
  void CancelAlterDatabase(TKVRDatabaseContainer* ExistingDatabase,
                           std::unique_ptr<TKVRDatabaseContainer>& NewDatabase);
  // Removes the object (401, 200, 201 while still referenced, 300 while locked); a text filter or
  // word generator is still referenced while a text index of a database uses it. The files of a
  // database or store (unless KeepContents) are deleted only once the written configuration no
  // longer names it.
  void DropConfigObject(int32_t Kind, std::u16string_view Name, bool KeepContents);
  // 400 when another object of the kind bears NewName; references follow the new name. A database
  // or store is renamed by its manager under an exclusive lock (300 while anyone uses it); its files
  // keep their names.
  void RenameConfigObject(int32_t Kind, std::u16string_view ExistingName, std::u16string_view NewName);
  // Roles granted to users, and privileges on databases and stores (11 = all) granted to users or
  // roles, recorded as granted by the effective user.
  void GrantRole(std::u16string_view UserName, std::u16string_view RoleName) override;
  void RevokeRole(std::u16string_view UserName, std::u16string_view RoleName) override;
  void GrantPrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName, bool OnStore,
                      int32_t PrivilegeToGrant) override;
  void RevokePrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName, bool OnStore,
                       int32_t PrivilegeToRevoke) override;

  // ---- Reports and statement logging (kvrsessionlocks.cpp) ----
  // The lock report: GetLocks appends the locks the session holds on the objects of its databases
  // (the configuration database's left out), one entry per lock-state flag of each object in the
  // order shared, exclusive, read, write, transaction: for each database its catalog, then the
  // database, then the tables, views, procedures and functions of its default schema, then one row
  // lock (type 6 with its row number) per row each open table holds, ascending, and per row kept for
  // the table's transaction. ClearLocks empties the report. Entries grow by 256 at a time and the room never shrinks.
  const std::vector<TKVRLock>& Locks() const { return FLocks; }
  int32_t NumLocks() const { return static_cast<int32_t>(FLocks.size()); }
  int32_t LocksCapacity() const { return FLocksCapacity; }
  void GetLocks();
  void ClearLocks() { FLocks.clear(); }
  // The buffer statistics report: one entry for the row and index page buffers of each open table
  // (neither temporary nor an information table) of the session's databases, the configuration
  // database's left out, plus its BLOB blocks when it has BLOB columns and its published updates log
  // blocks when it is published. ClearStatisticsList empties the report; ClearStatistics sets the
  // counters of those buffer managers to zero.
  const std::vector<TKVRStatistics>& Statistics() const { return FStatistics; }
  int32_t NumStatistics() const { return static_cast<int32_t>(FStatistics.size()); }
  int32_t StatisticsCapacity() const { return FStatisticsCapacity; }
  void GetStatistics();
  void ClearStatisticsList() { FStatistics.clear(); }
  void ClearStatistics();
  // Engine-wide statement logging, for administrators (500, 502): on, with the minimum execution time
  // in seconds and the most statements kept, each -1 to keep the setting; or off.
  void EnableStatementLogging(int32_t MinStatementExecutionTime, int32_t MaxLoggedStatements);
  void DisableStatementLogging();
  // Frees the idle prepared statements (procedures) kept for reuse by the named database, or by
  // every open database of the session for an empty name; managers in use go when given back. 500
  // without a log-in, 401 for a database the user cannot see.
  void FreeCachedStatementManagers(std::u16string_view DatabaseName) override;
  void FreeCachedProcedureManagers(std::u16string_view DatabaseName) override;

  // ---- Scheduled jobs (kvrsessionjobs.cpp) ----
  // For administrators (500, 502, checked before any job is touched); 401 for a missing job, 200 for
  // a built-in one unless the System user asks. The flag changes in the loaded configuration only;
  // one enabled or disabled message per job. The plural forms stop at the first job refused.
  void EnableJob(std::u16string_view JobName);
  void DisableJob(std::u16string_view JobName);
  void EnableJobs();
  void DisableJobs();
  // False for a name no job has.
  bool JobEnabled(std::u16string_view JobName);
  // The job's last run becomes never, under its exclusive lock; the configuration is written.
  void ResetJob(std::u16string_view JobName);
  // The "Jobs" information table rebuilds its rows on next use.
  void ResetJobsTable();
  // The job monitor's sequence. GetJobsToExecute lists the enabled jobs not in progress whose
  // category equals JobCategory ignoring case (an empty JobCategory takes every job) and that are due.
  // StartJob takes the job's exclusive lock (300 while any session holds a lock on it) and marks it
  // in progress until StopJob: a success records the run and writes the configuration; a failure
  // counts it, disabling the job after more than JobRetries failures in a row.
  void GetJobsToExecute(std::vector<std::u16string>& JobNames, std::u16string_view JobCategory, bool IsStartup);
  void GetJobDetails(std::u16string_view JobName, std::u16string& JobDescription, std::u16string& JobUserName);
  void StartJob(std::u16string_view JobName);
  void StopJob(std::u16string_view JobName, bool JobSuccess, int32_t JobRetries);
  // Runs the job's routine on this session as its current user, with the configuration database
  // current (500 without a log-in, 401 for a missing job). One information event "Job: <name>
  // Description: <description>" (function 94) is logged before the routine runs; the routine's
  // failure passes on to the caller.
  void ExecuteJob(std::u16string_view JobName);

 protected:
  // ---- Slots ----
  // Fills the session part of the event record: version, build, product, user, process, thread and
  // session.
  virtual void InitializeLogEvent();
  [[noreturn]] virtual void RaiseLoginError(std::u16string_view Reason);
  [[noreturn]] virtual void RaiseLoginRequired(std::u16string_view Text);
  virtual bool GetLoggedIn() { return FCurrentUser != nullptr; }
  [[noreturn]] virtual void RaiseConfigError(std::u16string_view Msg);
  virtual std::unique_ptr<TKVRConfigLockManager> CreateConfigLockManager();
  // Error 409 "The configuration path is empty" unless ConfigMemory is on or ConfigPath is set.
  virtual void CheckConfigPath();
  [[noreturn]] virtual void RaiseAdministratorError(std::u16string_view Text);
  [[noreturn]] virtual void RaiseReadOnlyError(std::u16string_view Text);
  [[noreturn]] virtual void RaisePrivilegeError(std::u16string_view Text);
  // Opens the lock file, the configuration file and the log, in that order.
  virtual void OpenConfiguration();
  // Closes the modules of the text filters and word generators and unloads every module library,
  // then closes the configuration file, the log and the lock file, or drops them for an in-memory
  // configuration isolated per session.
  virtual void CloseConfiguration();

  void Initialize();
  void Uninitialize();
  // Binds the configuration's events to the hooks above.
  void BindConfigHooks();
  // Resets the prepared managers and view cursors of every database of the session, so that none
  // still reads through another database (the configuration's, above all) when that one closes.
  // Every database is reset even when one fails; the first failure is raised.
  void ResetDatabaseManagers();
  // Force-closes and frees every database manager of the session; every manager is closed even when
  // one fails, and the first failure is raised.
  void FreeDatabaseManagers();
  // Makes the manager of a store: a local store manager over the engine's file manager for stores.
  // The mixed session serves remote stores through managers of its own.
  virtual std::unique_ptr<TKVRStoreManager> CreateStoreManager(TKVRStore* Store);
  // Whether the managers of remote stores give the operations on a local file (backups, update
  // files, exports and imports) a file of their own; false here, so such a store is refused.
  virtual bool ServesRemoteStoresLocally() const { return false; }
  // Force-closes and frees every store manager of the session; every manager is closed even when
  // one fails, and the first failure is raised.
  void FreeStoreManagers();

 private:
  // Error 402 "The session <name> must be open in order to perform this operation (<Text>)" while
  // the session is not initialised.
  void CheckInitialized(std::u16string_view Text);
  // Sends Text as the session's own status message; nothing for an empty text.
  void SendStatus(const std::u16string& Text);
  // Takes the user's shared lock and makes it current; afterwards either the user is logged in with
  // its lock and its event written, or neither the user nor its lock remains.
  void CompleteLogin(TKVRUser* User);
  void RefreshCurrentUserName();
  // Checks StoreName as SetBackupsStore says, then stores it in Setting, marks TableName for
  // rebuilding and reports SettingName as set.
  void SetDefaultStore(std::u16string& Setting, std::u16string_view StoreName, std::u16string_view TableName,
                       std::u16string_view SettingName);
  // Opens the configuration database under a path of this session's own and the temporary store
  // in the temporary tables' folder, both shared.
  void OpenConfigDatabase();
  // Closes the temporary store, then closes and drops the configuration database with its tables
  // (as the System user); every step runs, the first failure is raised.
  void DropConfigDatabase();
  // ConfigurationChanged and LogEventsChanged.
  void ClearConfigurationTablesLoaded(bool LogEventsOnly);
  // Closes or drops one manager's file, keeping the first failure for the caller.
  template <class F>
  static void Protect(std::exception_ptr& First, F Step) {
    try {
      Step();
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  }

  // Declared first, so they outlive everything that runs code through them.
  std::unique_ptr<TKVRLocalExprEvaluator> FEvaluator;
  std::unique_ptr<TKVRLocalManagerMaker> FManagerMaker;
  std::unique_ptr<TKVRCompressionManager> FCompressionManager;
  bool FInitialized = false;
  std::unique_ptr<TKVRLocalSessionEngineManagerSettings> FSettings;
  bool FCreateConfigInformation;
  std::unique_ptr<TKVRExprParser> FParser;
  std::unique_ptr<TKVRExprValidater> FValidater;
  std::unique_ptr<TKVRExprBuilder> FBuilder;
  std::unique_ptr<TKVRConfig> FConfig;
  // Declared after the configuration they manage, so they go first.
  std::unique_ptr<TKVRConfigLockManager> FLockManager;
  std::unique_ptr<TKVRConfigManager> FConfigManager;
  TKVRFileManager* FConfigFileManager = nullptr;
  std::unique_ptr<TKVRLog> FLog;
  std::unique_ptr<TKVRLocalLogManager> FLogManager;
  int32_t FCurrentUserID = 0;
  std::u16string FCurrentUserName;
  TKVRUser* FCurrentUser = nullptr;
  int32_t FNumCurrentUsers = 0;
  std::vector<TKVRUser*> FCurrentUsers;
  std::unique_ptr<TKVRLogEvent> FEvent;
  TKVRCatalog::TKVRSchemasFactory FCatalogSchemas;
  std::u16string FInformationCollation;
  int32_t FInformationCollationID = 0;
  TKVRLocalDatabaseManager* FConfigDatabaseManager = nullptr;
  TKVRStoreManager* FTemporaryStoreManager = nullptr;
  bool FCreatingConfigDatabase = false;
  bool FDroppingConfigDatabase = false;
  bool FPopulatingConfigDatabase = false;
  std::u16string FBackupsStore;
  std::u16string FFilesStore;
  std::u16string FUpdatesStore;
  std::u16string FMigrator;
  // The object an open ALTER holds an exclusive lock on; nullptr when none.
  TKVRLockableObject* FConfigAlterLock = nullptr;
  // FreeCachedStatementManagers, or the procedure form, checked with Text.
  void FreeCachedManagers(std::u16string_view DatabaseName, std::u16string_view Text, bool Procedures);
  TKVRJob* FindJob(std::u16string_view JobName);
  void SwitchJob(TKVRJob& Job, bool Enable);
  std::vector<TKVRLock> FLocks;
  int32_t FLocksCapacity = 0;
  std::vector<TKVRStatistics> FStatistics;
  int32_t FStatisticsCapacity = 0;

  // ==== Cached updates (kvrcachedupdates.cpp) ====
 public:
  // The session's cached-updates manager, made and opened on first use; nullptr for a session that
  // makes none. It is closed and freed when the session closes, after the session's cursors are gone.
  TKVRCachedUpdatesManager* GetCachedUpdatesManager();
  TKVRCursorUpdatesCache* CursorUpdatesCache() override;

 protected:
  // The manager GetCachedUpdatesManager makes; the cache session itself makes none.
  virtual std::unique_ptr<TKVRCachedUpdatesManager> CreateCachedUpdatesManager();

 private:
  void FreeCachedUpdatesManager();
  std::unique_ptr<TKVRCachedUpdatesManager> FCachedUpdatesManager;
  // ==== End of cached updates ====
};

}  // namespace kvr
