// One database as one local session sees it: the database's catalog object, the managers of its
// catalog file and lock file, opening and closing with a use count under a shared or exclusive
// database lock, drop and rename, the catalog's version and character set, a trace of its open
// objects, the checks every database operation starts with, and transactions over its tables. It
// owns the lists of the run-time managers of its tables, views and routines, through which every
// table, view and routine of the database is opened, locked and closed.
//
// Threads: a manager belongs to one session and is used only on the thread holding that session.
// Between sessions and processes the database is coordinated through its lock file alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrdbmgr.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/local/database/kvrcatalogmgr.h"
#include "engine/local/database/kvrdbprivileges.h"
#include "engine/local/eval/kvrevalcontext.h"
#include "engine/local/eval/kvrstmtcache.h"
#include "engine/storage/kvrroutinemgr.h"
#include "engine/storage/kvrschemamgr.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/storage/kvrtablemgrs.h"
#include "engine/storage/kvrviewmgr.h"

namespace kvr {

class TKVRCatalogIndex;
class TKVRDatabaseContainer;
class TKVRExprToken;
class TKVRFileManager;
class TKVRFunction;
class TKVRInfoRowSink;
class TKVRPrivilegedSchemaObject;
class TKVRProcedure;
class TKVRSessionServices;
class TKVRReferencedTables;
class TKVRRollbackJournal;
class TKVRSchema;
class TKVRTrigger;
struct TKVRTextFileOptions;
class TKVRView;
class TKVRVirtualTable;

// Engine function codes of the database manager's own work.
constexpr int32_t KVRFunctionOpenDatabase = 33;
constexpr int32_t KVRFunctionCloseDatabase = 34;
constexpr int32_t KVRFunctionStartTransaction = 40;
constexpr int32_t KVRFunctionCommit = 41;
constexpr int32_t KVRFunctionRollback = 42;

// What the database manager asks of the prepared statements, procedures and scripts and of the
// cursors registered in its handle tables; the local ones implement it.
class TKVRDatabaseTraced {
 public:
  virtual ~TKVRDatabaseTraced() = default;
  // The SQL text of a statement or script, the routine name of a procedure, a cursor's name.
  virtual std::u16string TraceText() = 0;
  // Drops the prepared state (statements, procedures, scripts) or re-reads through the views
  // (cursors), so that nothing refers to catalog objects that may change.
  virtual void ResetForCatalog() = 0;
  // A cursor that reads through views.
  virtual bool ReadsThroughViews() { return false; }
};

class TKVRLocalDatabaseManager : public TKVRDatabaseManager, public TKVRTableDatabase, public TKVREvaluatorDatabase {
 public:
  // Builds the catalog (made with MakeSchemas; the database's catalog reference points to it while
  // the manager lives), the lock file's and the catalog file's managers and the manager lists, and
  // takes the session's slot of the configuration lock file where both lock files are shared alike.
  // Opens nothing. None of the first three is owned.
  TKVRLocalDatabaseManager(TKVRDatabaseContainer* DatabaseToManage, TKVRFileManager* FileManagerToUse,
                           TKVRSessionServices& SessionManagerToUse, bool CreateSchemaInformation,
                           const TKVRCatalog::TKVRSchemasFactory& MakeSchemas = nullptr);
  // Closes with force (dropping a failure), then frees what it owns (the routine, view and table
  // manager lists before the files' managers and the catalog) and clears the database's catalog
  // reference.
  ~TKVRLocalDatabaseManager() override;

  TKVRSessionServices& SessionManager() const { return FSessionManager; }
  TKVRDatabaseContainer& Database() const { return *FDatabase; }
  TKVRCatalog& Catalog() const { return *FCatalog; }
  TKVRCatalogManager& CatalogManager() const { return *FCatalogManager; }
  TKVRDatabaseLockManager& LockManager() override { return *FLockManager; }
  TKVRFileManager& FileManager() const { return *FFileManager; }
  // Successful Open calls not yet matched by a Close.
  int32_t UseCount() const { return FUseCount; }
  bool CreateSchemaInformation() const { return FCreateSchemaInformation; }
  // The run-time managers of the database's tables, views and routines; a catalog object holds its
  // manager's handle in its list.
  TKVRTableManagers& TableManagers() override { return *FTableManagers; }
  TKVRViewManagers& ViewManagers() { return *FViewManagers; }
  TKVRRoutineManagers& RoutineManagers() { return *FRoutineManagers; }

  // ---- Opening and closing ----
  // Creates a missing database folder (401 when it cannot be; one warning event when it was made for
  // a database that is neither a system object nor temporary), opens the lock and catalog files,
  // takes the database lock of DatabaseLockType (ltNone takes none) in the lock's default wait and
  // counts one use. A first Open that fails leaves both files closed; a failed later Open leaves the
  // manager as it was. An exclusive request while this session holds the database in any mode, and a
  // shared one while it holds it exclusively, fail with the lock error 300.
  void Open(TKVRLockType DatabaseLockType) override;
  // One use less; the last use, or ForceClose, rolls back an open transaction and releases
  // everything: prepared managers, the routine, view and table managers (each loses keep-open and
  // one use), cursors, the temporary tables with their files, the database lock, the catalog and
  // lock files. A failure
  // is logged under function 34 and raised, after every later step has run; a failed rollback leaves
  // the database open. Nothing while closed or while a reset of this manager is running (which only
  // counts down).
  void Close(bool ForceClose) override;
  // Deletes the database's files and its folder (an empty folder; files the engine does not know keep
  // it) under an exclusive database lock: every table's files through its manager (last table
  // first; each table leaves the catalog and its manager the list), then the views, procedures and
  // functions leave the catalog and their managers their lists. Nothing when KeepContents or when the folder is missing. The lock
  // file and catalog file go also when a table cannot be dropped (that failure is raised
  // afterwards); failures while deleting those two are ignored. Meant for a database this session
  // does not hold open.
  void Drop(bool KeepContents);
  // Gives the database NewName under an exclusive database lock; folder and file names stay. Nothing
  // when the folder is missing.
  void Rename(std::u16string_view NewName);
  // The database lock of DatabaseLockType, in the lock type's default wait; true when this call took
  // it, false when the session held it already or nothing was asked.
  bool LockDatabase(TKVRLockType DatabaseLockType);
  void UnlockDatabase(TKVRLockType DatabaseLockType);

  // ---- Catalog figures; never raise ----
  // The catalog's format version; 0 when the folder is missing or the catalog cannot be read.
  Currency CatalogVersion();
  // The character set recorded in the catalog file; 0 when it cannot be read.
  int32_t CatalogCharacterSet();

  // Blocks joined by "\r\n\r\n": "Database Objects", a line per script ("Script: "), procedure
  // ("Procedure: "), statement ("Statement: ") and cursor ("Cursor: "), "Temporary Views/Tables", then
  // the definitions of the default schema's temporary views ("View: ") and its temporary tables
  // ("Table: ").
  std::u16string GetTraceData();

  // ---- Checks; Detail is the statement text of the operation, the error's last part ----
  void CheckOpen(std::u16string_view Detail);
  void CheckNotReadOnly(std::u16string_view Detail);
  void CheckNoActiveTransaction(std::u16string_view Detail);
  void CheckActiveTransaction(std::u16string_view Detail);
  bool InTransaction() const;

  // ---- Error raisers: "<pattern> (Detail)" with the type name "database" and the database's name ----
  [[noreturn]] virtual void NotOpenError(std::u16string_view Detail);            // 402
  [[noreturn]] virtual void ReadOnlyError(std::u16string_view Detail);           // 403
  [[noreturn]] virtual void PathNotFoundError(std::u16string_view Detail);       // 401
  [[noreturn]] virtual void TransactionError(std::u16string_view Message);       // 404
  [[noreturn]] virtual void ActiveTransactionError(std::u16string_view Detail);  // 404
  [[noreturn]] virtual void NoActiveTransactionError(std::u16string_view Detail);
  [[noreturn]] virtual void BackupError(std::u16string_view Detail);   // 1300
  [[noreturn]] virtual void RestoreError(std::u16string_view Detail);  // 1301

  // ---- Caches of prepared managers (made at the first prepare after an open, when the session's size
  // is above 0 and the database is no system database) ----
  // With FreeManagers idle managers are freed and those in use freed by their owner when given back;
  // when the freed managers held the database's last uses, it closes once the cache is empty. Without
  // it the caches are dropped and Close frees every manager through the handle tables.
  void ClearCachedStatementManagers(bool FreeManagers);
  void ClearCachedProcedureManagers(bool FreeManagers);
  // Statements first.
  void ClearCachedManagers(bool FreeManagers);

  // ---- Where files live ----
  // The database's Path when absolute, else the session's ConfigPath (with '/') followed by Path.
  // Valid until the next call.
  const std::u16string& GetDatabaseFolder();
  // Error 503 (502 when that database is gone) unless the effective user may restore a backup made
  // of the database named BackupDatabaseName here: it is this database, or he is an administrator,
  // or he holds Backup on that database.
  void CheckBackupOrigin(std::u16string_view BackupDatabaseName, std::u16string_view Detail);
  // The database's file manager for "" and "Default", the configuration database's for
  // "Information" (both ignoring case and trailing blanks); nullptr for any other schema.
  TKVRFileManager* GetFileManagerForSchema(std::u16string_view SchemaName);

  // Resets every script, then procedure, then statement manager of the database; nothing when a
  // reset is already running.
  void ResetManagers();
  // Resets every cursor that reads through views; nothing when a reset is already running.
  void ResetViewCursors();

  // Handler of the catalog manager's event before a save: the catalog takes the engine's catalog
  // version.
  void CatalogSaving(TKVRConfigObject* Object);
  // Marks every table of the catalog's "Information" schema as not loaded, so each is refilled at
  // its next use. Run after every load and save of the catalog and when the configuration changes.
  void CatalogChanged();

  // Fills the rows of one of the database's information tables (the table is emptied first and
  // marked loaded afterwards by LoadTable); set by the code that registers such tables. Without one
  // such a table is left empty. Configuration tables are filled by the session.
  std::function<void(TKVRTableManager& Manager)> OnLoadTable;

  // ---- Transactions: one at a time, over a set of tables of the default schema ----
  // Starts a transaction over the named tables (all of the default schema when none): refused (404)
  // while one runs; an unknown or invisible name raises 401; the tables are locked for transaction
  // within LockTimeout ms (-1: the tables' own default). On failure nothing stays: no lock, no
  // transaction mark, an empty table list. Failures are logged under function 40.
  void StartTransaction(const std::vector<std::u16string>& TableNames, int32_t LockTimeout) override;
  // Writes the changes under write locks (waiting for readers), flushing when FlushAfterCommit or the
  // session's FlushWrites. With KeepTransactionLocks the transaction goes on with its locks and
  // tables; otherwise it ends. A failure while writing still releases the write locks and leaves the
  // transaction open. Refused (404) without a transaction; failures are logged under function 41.
  void Commit(bool FlushAfterCommit, bool KeepTransactionLocks) override;
  // Throws the changes away and ends the transaction. Refused (404) without one; function 42.
  void Rollback() override;
  // The tables of the current transaction or batch operation, ordered by lock slot, no duplicates:
  // the default schema's list; nullptr for a catalog without the engine's schemas.
  TKVRReferencedTables* TransactionTables() const;
  // Names as for StartTransaction; the list is replaced (and left empty when a name fails).
  void SetTransactionTables(const std::vector<std::u16string>& Names);
  void ClearTransactionTables();
  // The tables of a backup, restore, publish or update operation: the default schema's batch list,
  // ordered by table ID, no duplicates; nullptr for a catalog without the engine's schemas.
  TKVRReferencedTables* BatchTables() const;
  // Names as for SetTransactionTables (every table of the default schema when none; an unknown or
  // invisible name raises 401 and leaves the list empty). Each listed table starts with its batch
  // offset, size, position, time stamp and operation flag cleared.
  void SetBatchTables(const std::vector<std::u16string>& Names);
  // Clears those fields of every listed table, last first, and empties the list.
  void ClearBatchTables();
  // Locks the database object when the files are shared between processes and the list holds every
  // table of the schema, else each listed table in order; a failure releases what this call took
  // (last first) and passes on.
  void LockTransactionTables(TKVRLockType LockType, int32_t LockTimeout);
  // Releases the database object's lock when it holds a transaction lock, else each table's, last
  // first.
  void UnlockTransactionTables(TKVRLockType LockType);

  // ---- Opening tables and preparing statements ----
  // The default schema for an empty name, else the catalog's schema of that name (401 when absent).
  TKVRConfigObject* FindSchema(std::u16string_view SchemaName);
  // The open, refreshed manager of a table or view of the schema (the default one for "") as the
  // session's current user sees it: exclusive or shared, a table in maintenance without a lock. 401
  // for a name that is not there; nullptr for an object that is neither.
  // For ReadBy, a statement that reads the object's columns only by the names its tree holds, an
  // information table's fill stores only those columns (InfoColumnsRead), besides those it holds
  // already; nullptr reads them all.
  TKVRSchemaObjectManager* OpenSchemaObjectManager(std::u16string_view SchemaName, std::u16string_view Name,
                                                   bool OpenExclusive, const TKVRExprToken* ReadBy = nullptr);
  // 402 while closed; an exclusive open empties both caches first. An indexed cursor on the primary
  // key named after the table, registered in Cursors; it gives the table's manager back when freed.
  // A manager that gives no cursor is closed again. Failures are logged under function 123.
  TKVRCursor* OpenTable(std::u16string_view SchemaName, std::u16string_view TableName, bool OpenReadOnly,
                        bool OpenExclusive) override;
  // As OpenTable with a plain cursor for the query engine: never exclusive, the caches left alone; for
  // the statement ReadBy (OpenSchemaObjectManager).
  TKVRCursor* OpenQueryTable(std::u16string_view SchemaName, std::u16string_view TableName, bool OpenReadOnly,
                             const TKVRExprToken* ReadBy = nullptr);
  // The manager of a procedure or function of the schema, opened shared; 401 when absent or not
  // visible to the current user. No open check.
  TKVRRoutineManager* OpenRoutine(std::u16string_view SchemaName, std::u16string_view RoutineName);
  // 402 while closed. A cached idle manager of the same text, else a new one from the session's
  // manager maker (cached when the cache exists); registered in the statement table until freed.
  // Failures are logged under function 250 (procedures 260, scripts 360).
  TKVRStatementManager* PrepareStatement(std::u16string_view StatementToPrepare) override;
  TKVRStatementManager* PrepareStatement(std::u16string_view StatementToPrepare, int32_t StartLine,
                                         int32_t StartColumn);
  TKVRProcedureManager* PrepareProcedure(std::u16string_view ProcedureToPrepare) override;
  TKVRScriptManager* PrepareScript(std::u16string_view ScriptToPrepare) override;
  void FreeStatementManager(TKVRStatementManager*& StatementManager) override;
  void FreeProcedureManager(TKVRProcedureManager*& ProcedureManager) override;
  void FreeScriptManager(TKVRScriptManager*& ScriptManager) override;
  // Prepares, executes and releases one statement, whatever the outcome.
  void ExecuteStatement(std::u16string_view SQL);
  // Prepares answered from a cache and prepares compiled, by kind.
  int64_t CachedStatementHits() const { return FCachedStatementHits; }
  int64_t CachedStatementMisses() const { return FCachedStatementMisses; }
  int64_t CachedProcedureHits() const { return FCachedProcedureHits; }
  int64_t CachedProcedureMisses() const { return FCachedProcedureMisses; }
  TKVRCachedStatementManagers* CachedStatementManagers() const { return FCachedStatementManagers.get(); }
  TKVRCachedProcedureManagers* CachedProcedureManagers() const { return FCachedProcedureManagers.get(); }

  // ---- TKVREvaluatorDatabase ----
  std::u16string EvaluatorDatabaseName() override;
  TKVRSessionServices& EvaluatorSession() override { return FSessionManager; }
  TKVRCatalog* EvaluatorCatalog() override;
  TKVRPrivilegedConfigObject* EvaluatorDatabaseObject() override;
  void EvaluatorClose() override { Close(false); }

  // ---- TKVRTableDatabase ----
  // The file manager of GetFileManagerForSchema; the database's own for a schema it does not know.
  TKVRFileManager& SchemaFileManager(std::u16string_view SchemaName) override;
  std::u16string RowExtension() override;
  std::u16string IndexExtension() override;
  std::u16string BlobExtension() override;
  std::u16string PublishExtension() override;
  std::u16string CopyExtension() override;
  std::u16string TempTablesPath() override;
  const std::u16string& DatabaseFolder() override { return GetDatabaseFolder(); }
  std::u16string DatabaseName() override;
  std::u16string DatabaseTypeName() override;
  bool KeepTablesOpen() override;
  bool FlushWrites() override;
  // The journal of the database's folder (made at first use, remade when the folder moves); nullptr
  // for a database in memory, whose files cannot outlive a crash.
  TKVRRollbackJournal* RollbackJournal() override;
  // The journal closed and its file deleted from the database's folder; failures are dropped (an
  // empty journal left behind holds nothing).
  void DropJournal() noexcept;
  bool DetectRowChanges() override;
  int32_t RowLockRetries() override;
  int32_t RowLockWait() override;
  TKVRDigestValue SignatureDigest() override;
  TKVRDigestValue EncryptionPasswordDigest() override;
  bool ValidateSignature(const TKVRDigestValue& Digest) override;
  void SetTimeStamp(int64_t Value) override;
  int64_t GetNextTimeStamp() override;
  std::u16string ProcessName() override;
  int32_t SessionHandle() override;
  std::u16string SessionName() override;
  bool SessionIsolation() override;
  std::u16string EffectiveUserName() override;
  bool EffectiveUserNameIs(std::u16string_view Name) override;
  void LogEvent(int32_t Category, int32_t FunctionCode, int32_t ErrorCode, std::u16string_view Description) override;
  bool CheckProgressInterval(int32_t PercentDone) override;
  void Compress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int32_t Level) override;
  void Decompress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int64_t MaxSize) override;
  // Configuration tables (those of the configuration database's default schema that are filled
  // from the configuration) and information tables (those of the "Information" schema); tlNone for
  // every other table.
  TKVRTableLoadKind TableLoadKind(TKVRBaseTable& Table) override;
  // Begins and ends a read of the configuration file (the log for "LogEvents") or of the catalog, so
  // a source changed by another session is read again.
  void RereadTableSource(TKVRTableManager& Manager) override;
  // Empties the table in a batch update and fills it (a configuration table with the session's rows
  // for the effective user, an information table through OnLoadTable), marking it loaded for the
  // effective user; a configuration table the session cannot fill now stays not loaded. On failure
  // the batch update is aborted, the table stays not loaded and the error passes on.
  void LoadTable(TKVRTableManager& Manager) override;
  // nullptr: query result tables get plain table managers.
  std::unique_ptr<TKVRTableManager> CreateQueryResultTableManager(TKVRBaseTable& Table) override;
  // The thread's innermost TKVRReadLockHold keeps it, as it keeps a step's.
  bool KeepReadLock(TKVRVirtualTableManager& Manager) override;
  bool ForgetReadLock(TKVRVirtualTableManager& Manager) override;

  // ---- TKVRManagerDatabase ----
  std::unique_ptr<TKVRManagerContext> CreateContext() override;
  TKVRManagerEvaluator& Evaluator() override;
  int32_t CharacterSet() override;
  TKVRRowLockProtocol RowLockProtocol() override;
  void CheckPrivilege(TKVRPrivilegedConfigObject& Object, int32_t Privilege,
                      std::u16string_view OperationName) override;
  TKVRUser* SystemUser() override;
  TKVRUser* EffectiveUser() override;
  void PushCurrentUser(TKVRUser* User) override;
  void PopCurrentUser() override;
  void StartProgress() override;
  void EndProgress() override;
  void SetProgress(int32_t PercentDone, bool& Continue) override;
  void StatusMessage(std::u16string_view Text) override;
  void UserStatusMessage(std::u16string_view Text) override;
  void LogMessage(std::u16string_view Text) override;
  void LogException(const std::exception& E, int32_t FunctionCode) noexcept override;
  std::unique_ptr<TKVRCursor> CreateLocalCursor(TKVRVirtualTableManager& Manager, std::u16string_view CursorName,
                                                bool OpenReadOnly, bool OpenExclusive, bool Indexed) override;
  // The view query manager of statement execution (kvrviewquerymgr.cpp).
  std::unique_ptr<TKVRViewQuery> CreateViewQuery(TKVRViewManager& OwnerViewManager) override;

  // ==== Backup, restore, publishing and update files (kvrdbbackup.cpp, kvrdbpublish.cpp) ====
  // Both file formats are described at the top of kvrdbbackup.cpp. Table lists name tables of the
  // default schema as the current user sees them (401 for an unknown name); an empty list means every
  // table. Each answers true when it ran to its end and false when the session's progress answer
  // stopped it.

  // Writes BackupName plus the backup extension into the store (local stores only): the header, then
  // the sections of the chosen tables in table-ID order (none with BackupCatalogOnly), the catalog
  // when BackupCatalog, the published-updates logs when BackupUpdates. Needs the Backup privilege;
  // 404 inside a transaction. The file takes its name only when complete: a failed or stopped backup
  // leaves no file behind and an earlier backup of that name as it was.
  bool Backup(std::u16string_view BackupName, std::u16string_view StoreName,
              const std::vector<std::u16string>& TablesToBackup, std::u16string_view BackupDescription,
              int32_t BackupCompression, bool BackupCatalog, bool BackupCatalogOnly, bool BackupUpdates);
  // Reads BackupName plus the backup extension back under an exclusive database lock: the catalog
  // with RestoreCatalog (new publish IDs with ResetPublishedTables), then unless RestoreCatalogOnly
  // the data of every chosen table the file holds. Needs the Restore privilege; 404 inside a
  // transaction; 1301 before anything changes for a table list with RestoreCatalog, another engine's
  // file, a missing catalog or a table whose definition changed since the backup. A failed or
  // stopped restore puts the replaced tables' files and the previous catalog back.
  bool Restore(std::u16string_view BackupName, std::u16string_view StoreName,
               const std::vector<std::u16string>& TablesToRestore, bool RestoreCatalog, bool RestoreCatalogOnly,
               bool ResetPublishedTables);

  // Publishing switches the update logs of the chosen tables on (PublishBy becomes the publish type of
  // each table not yet published) or off; the catalog is written in both cases. Need the Maintain
  // privilege; 404 inside a transaction; 1302 / 1303 for a session-scoped temporary table.
  bool Publish(const std::vector<std::u16string>& TablesToPublish, int32_t PublishBy);
  bool Unpublish(const std::vector<std::u16string>& TablesToUnpublish);
  // Writes the logged updates of the chosen tables into UpdatesName plus the update extension in the
  // store. With OnlyIfNotEmpty and no logged update nothing is written; with RemoveUpdates the saved
  // logs are emptied once the file has its final name. Maintain privilege; 404 in a transaction.
  bool SaveUpdates(std::u16string_view UpdatesName, std::u16string_view StoreName,
                   const std::vector<std::u16string>& TablesToSave, bool RemoveUpdates,
                   std::u16string_view UpdatesDescription, int32_t UpdatesCompression, bool OnlyIfNotEmpty);
  // Applies the file's updates of the chosen tables in one transaction, all tables' records merged by
  // time stamp (a parent table first at equal stamps), and raises the engine's time stamp to the
  // file's. A failed or stopped load rolls back and changes nothing. Maintain privilege; 404.
  bool LoadUpdates(std::u16string_view UpdatesName, std::u16string_view StoreName,
                   const std::vector<std::u16string>& TablesToLoad, TKVRLoadUpdatesOptions LoadOptions);
  // One row of TableToUse per update of the file (or of the current logs of this database's
  // published tables), in the merged order; nothing is applied.
  void LoadUpdatesIntoTable(std::u16string_view UpdatesName, std::u16string_view StoreName,
                            const std::vector<std::u16string>& TablesToLoad, TKVRBaseTable* TableToUse);
  void LoadPublishedUpdatesIntoTable(const std::vector<std::u16string>& TablesToLoad, TKVRBaseTable* TableToUse);

  [[noreturn]] virtual void PublishError(std::u16string_view Detail);    // 1302
  [[noreturn]] virtual void UnpublishError(std::u16string_view Detail);  // 1303
  // 1304 and 1305 are TKVRTableDatabase's RaiseSaveUpdatesError and RaiseLoadUpdatesError.

 private:
  // After a restore that did not run to its end: each replaced table's files back from their copies
  // (last first), then the catalog from PreviousCatalog when it was replaced. Raises nothing.
  void RestoreBefore(const std::vector<TKVRBaseTable*>& Replaced, TKVRMemoryStream* PreviousCatalog);
  // Publish (Publishing) or Unpublish.
  bool ChangePublishing(const std::vector<std::u16string>& Tables, bool Publishing, int32_t PublishBy);
  // LoadUpdates without its checks, or with TableToUse LoadUpdatesIntoTable.
  bool ReadUpdates(std::u16string_view UpdatesName, std::u16string_view StoreName,
                   const std::vector<std::u16string>& TablesToLoad, TKVRLoadUpdatesOptions LoadOptions,
                   TKVRBaseTable* TableToUse);

 public:
  // ==== End of backup, restore, publishing and update files ====

  // ==== Table import and export, comparison and migration (kvrdbimport.cpp, kvrdbcompare.cpp,
  // kvrdbmigrate.cpp) ====
  // Reads Options.FileName of the local store Options.StoreName into the table of the schema (the
  // default one for "") through a plain cursor's ImportFromStream, as one batch update of the table;
  // the other options are the cursor's (TKVRLocalCursor::ImportFromStream). Before the start status:
  // the store's and file's errors, 401 for a table the current user cannot see, 403 "IMPORT TABLE
  // <name>" for a read-only table and 200 for a system table unless the user is the System user. A
  // failure sends the failure status and passes on; a cancel through the progress event sends the
  // failure status ("did not complete") and raises nothing. Rows inserted before a cancel stay.
  void ImportTable(std::u16string_view SchemaName, std::u16string_view TableName, const TKVRTextFileOptions& Options);
  // Writes the rows of the table or view (a table in primary-key order) into the new file
  // Options.FileName of the local store Options.StoreName through an indexed read-only cursor's
  // ExportToStream. No read-only or system-object check. A failed or cancelled export leaves no file
  // of that name; a cancel sends the failure status and raises nothing.
  void ExportTable(std::u16string_view SchemaName, std::u16string_view TableName, const TKVRTextFileOptions& Options);
  // Opens both databases shared, fills the default schema's SchemaDifference with the statements
  // that turn this database's schema into the target's (StatementTerminator separates the statements
  // of one entry and ends an ALTER entry; a CREATE or DROP entry has none at its end), and
  // marks the information table SchemaDifference for reloading; both are closed again on every path.
  // Always true.
  bool Compare(TKVRLocalDatabaseManager& TargetDatabaseManager, char16_t StatementTerminator);
  // Fills the open database from the migrator's module: Parameters is the statement's parameter list
  // (a token whose arguments each hold a parameter name left and its expression right; nullptr for
  // none). Refused with 402, 403 or 404 "MIGRATE FROM <migrator>" first; an unknown parameter raises
  // 401 before any statement runs. With MigrateData the rows are loaded too, with the tables'
  // defaults and generated columns off; a non-empty StartTableName resumes at that table. A stop
  // through the progress event ends after the table being loaded and runs no later statement; the
  // status then says the migration did not complete. Nothing is undone on failure.
  void Migrate(std::u16string_view MigratorName, TKVRExprToken* Parameters, bool MigrateData,
               std::u16string_view StartTableName);
  // ==== End of table import and export, comparison and migration ====

  // ==== Table DDL: creation, temporary tables, drop, rename, empty, alteration and maintenance ====
  // (kvrtableddl.cpp, kvrtablealterdb.cpp, kvrtablemaint.cpp.) Names are looked up in the default
  // schema for the current user, temporary tables first: a temporary table hides a stored one.
  // Every failure reports the operation's failure status and reaches the caller unchanged.

  // Checks the request (402, 403, 404, Create privilege, system container 200), begins the catalog
  // update and hands out a new table named NewTableName with a free lock slot, not yet in the schema.
  // The caller fills it and then calls EndCreateTable or CancelCreateTable; until then the catalog
  // update stays open. A failure after the update began ends it again.
  TKVRBaseTable* BeginCreateTable(std::u16string_view NewTableName);
  // Adds the table to the schema, moves files left under its name to their backup copies and
  // writes the catalog file; the table is then LastCreatedTable.
  void EndCreateTable(TKVRBaseTable* NewTable);
  // Frees a table that never reached a list and cancels the catalog update (the catalog is reloaded
  // from its unchanged file).
  void CancelCreateTable(TKVRBaseTable* NewTable);
  // A new temporary table of this session, not yet in the list: session-scoped (named TableName) or
  // internal (named TableName followed by the first free number, or by its internal name when
  // TableName is empty). Its files are named after a process-, thread- and time-unique internal name.
  TKVRBaseTable* BeginCreateTemporaryTable(std::u16string_view TableName, bool SessionScope);
  // Adds the table to the temporary tables, which validates it first: a table that fails raises and
  // stays out of the list (CancelCreateTemporaryTable then frees it).
  void EndCreateTemporaryTable(TKVRBaseTable* NewTable);
  void CancelCreateTemporaryTable(TKVRBaseTable* NewTable);
  // Frees a temporary table (its files untouched) and sets the reference to nullptr; nothing for
  // nullptr.
  void RemoveTemporaryTable(TKVRBaseTable*& ExistingTable);
  // Deletes every temporary table and its files (last first); run when the database closes.
  void DropAllTemporaryTables();
  // Drops a table and deletes its files; 201 while another object references it, 300 while another
  // session uses it. A session-scoped temporary table needs no Drop privilege and may be dropped
  // inside a transaction.
  void DropTable(std::u16string_view TableName);
  // Renames a table and, for a stored one, its files; objects depending on it follow the new name.
  void RenameTable(std::u16string_view ExistingTableName, std::u16string_view NewTableName);
  // Deletes every row; IgnoreConstraints needs an administrator (502), otherwise the Delete privilege
  // on the table (503). A table manager that does not complete reports the failure without raising.
  void EmptyTable(std::u16string_view ExistingTableName, bool IgnoreConstraints);
  // The table last committed by EndCreateTable; nullptr after a cancel.
  TKVRBaseTable* LastCreatedTable() const { return FLastCreatedTable; }

  // Checks the request and begins the catalog update; returns the existing table, which the caller
  // copies (CreateMaintenanceTable), changes and hands to EndAlterTable or CancelAlterTable.
  TKVRBaseTable* BeginAlterTable(std::u16string_view ExistingTableName);
  // Rebuilds the files the copy's alteration flags name, swaps them in and commits the copy's
  // definition into ExistingTable and the catalog file; NewTable is freed and set to nullptr. A step
  // that does not complete cancels everything without raising; any failure leaves the files and
  // catalog as they were. Logs the start and end of the alteration in every case.
  void EndAlterTable(TKVRBaseTable* ExistingTable, TKVRBaseTable*& NewTable);
  // Frees the working copy (when any) and cancels the catalog update.
  void CancelAlterTable(TKVRBaseTable* ExistingTable, TKVRBaseTable*& NewTable);

  // True when errors were found. Verification holds the table shared, repair exclusively.
  bool VerifyTable(std::u16string_view TableName, bool StructureOnly);
  bool RepairTable(std::u16string_view TableName, bool StructureOnly);
  // Rewrites the table in the order of IndexName (the primary key's index when empty) and swaps the
  // new files in; BackupFiles keeps the old ones as backup copies. A stopped run changes nothing.
  void OptimizeTable(std::u16string_view TableName, std::u16string_view IndexName, bool BackupFiles);
  // A session-scoped working copy of ExistingTable's whole definition with the same checksum, in the
  // temporary-table list (freed by RemoveTemporaryTable); ExistingTable is marked as maintaining.
  TKVRBaseTable* CreateMaintenanceTable(TKVRBaseTable& ExistingTable);

 private:
  // The default schema's owning lists of stored and of temporary tables.
  TKVRPrivilegedConfigObjects& StoredTables() const;
  TKVRPrivilegedConfigObjects& TemporaryTables() const;
  // The table of that name for the current user, temporary tables first; 401 when there is none.
  TKVRBaseTable& FindDDLTable(std::u16string_view TableName);
  // Error 200 for a system table unless the current user is the System user.
  void CheckSystemTable(const TKVRBaseTable& Table);
  // The table's manager in TableManagers, made when missing.
  TKVRTableManager& DDLTableManager(TKVRBaseTable& Table);
  // Computer name, process, thread, tick count and database name: the base of the internal names of
  // temporary tables, so that tables of different processes sharing a folder never collide.
  std::u16string TemporaryTablePrefix();
  // Takes a table freshly added to the temporary-table list back to session scope: the list marks
  // every item temporary, and a temporary item's files would vanish at their last close.
  static void KeepSessionScope(TKVRBaseTable& Table);
  // Every view of the default schema that reads Table, directly or through other views, gives up its
  // compiled form (compiling none).
  void DecompileDependentViews(TKVRBaseTable& Table);
  // VerifyTable and RepairTable.
  bool RunVerify(std::u16string_view TableName, bool StructureOnly, bool RepairErrors);
  // The steps of EndAlterTable after its checks (kvrtablealterdb.cpp); true when the alteration
  // completed and was committed.
  bool RunAlterTable(TKVRBaseTable* ExistingTable, TKVRBaseTable*& NewTable);

  TKVRBaseTable* FLastCreatedTable = nullptr;
  // ==== End of table DDL ====

 public:
  // ==== View, function and procedure DDL (kvrviewddl.cpp) ====
  // Objects of the default schema. Create and Alter are a Begin that checks the request, begins the
  // catalog update and hands out the object; the caller fills it and calls End, which stores it and
  // writes the catalog file, or Cancel, which cancels the update (the catalog is read again, so
  // changes made in place are undone). Drop and Rename are single calls. Every operation first
  // refuses a closed (402), read-only (403) or transaction-bound (404) database with its statement
  // as detail; a system view or routine is refused (200) unless the current user is the System user,
  // by Alter as by Drop and Rename. Every failure reports the operation's failure status and leaves
  // the catalog and its file as they were; no update stays open.

  // A new object owned by the current user, named NewName, with a free lock slot and the default
  // privileges, in no list yet. Needs the Create privilege on the database (503) and a database that
  // is no system object (200). A failure after the update began ends it again.
  TKVRView* BeginCreateView(std::u16string_view NewViewName);
  // Adds the object to its list (name and count checked there) and writes the catalog file. When this
  // raises the object is in no list and the caller cancels.
  void EndCreateView(TKVRView* NewView);
  // Frees an object that is in no list and cancels the update: no trace, the lock slot stays free.
  void CancelCreateView(TKVRView* NewView);
  // The object itself (401 when missing), locked exclusively through its manager (300 while another
  // session uses it). Needs the Alter privilege. A failure here cancels before it passes on.
  TKVRView* BeginAlterView(std::u16string_view ExistingViewName);
  // Releases the lock and writes the catalog file.
  void EndAlterView(TKVRView* ExistingView);
  // Releases the lock and cancels the update.
  void CancelAlterView(TKVRView* ExistingView);
  // 401 for an object the current user cannot see; 201 while another object depends on it; 300 while
  // another session uses it. The object and its manager are freed. A session-scoped temporary view
  // needs no Drop privilege and never reaches the catalog file.
  void DropView(std::u16string_view ViewName);
  // Checks and locks as DropView (Alter privilege), then 400/406 for a name in use or invalid. The
  // objects that use it follow the new name, and a routine's stored text takes it. A session-scoped
  // temporary view needs no Alter privilege and keeps its internal name.
  void RenameView(std::u16string_view ExistingViewName, std::u16string_view NewViewName);

  TKVRFunction* BeginCreateFunction(std::u16string_view NewFunctionName);
  void EndCreateFunction(TKVRFunction* NewFunction);
  void CancelCreateFunction(TKVRFunction* NewFunction);
  TKVRFunction* BeginAlterFunction(std::u16string_view ExistingFunctionName);
  void EndAlterFunction(TKVRFunction* ExistingFunction);
  void CancelAlterFunction(TKVRFunction* ExistingFunction);
  void DropFunction(std::u16string_view FunctionName);
  void RenameFunction(std::u16string_view ExistingFunctionName, std::u16string_view NewFunctionName);

  TKVRProcedure* BeginCreateProcedure(std::u16string_view NewProcedureName);
  void EndCreateProcedure(TKVRProcedure* NewProcedure);
  void CancelCreateProcedure(TKVRProcedure* NewProcedure);
  TKVRProcedure* BeginAlterProcedure(std::u16string_view ExistingProcedureName);
  void EndAlterProcedure(TKVRProcedure* ExistingProcedure);
  void CancelAlterProcedure(TKVRProcedure* ExistingProcedure);
  void DropProcedure(std::u16string_view ProcedureName);
  void RenameProcedure(std::u16string_view ExistingProcedureName, std::u16string_view NewProcedureName);

  // The catalog's handlers for the temporary views the query engine makes (installed when the manager
  // is built). Add marks the information table "TemporaryViews" for rebuilding. Remove does nothing
  // for nullptr or while the view's manager is in use; otherwise the manager goes, the view leaves
  // the list and is freed, ExistingView becomes nullptr and "TemporaryViews" is marked.
  void AddTemporaryView(TKVRConfigObject* NewView);
  void RemoveTemporaryView(TKVRConfigObject*& ExistingView);
  // Every temporary view, last first, locked exclusively, taken out, its manager freed and the view
  // freed; run when the database closes. A lock that fails does not keep a view.
  void DropAllTemporaryViews();

 private:
  enum TKVRSchemaDDLKind : uint8_t { sdView, sdFunction, sdProcedure };
  // The default schema's owning list of the kind, and the manager list of its run-time managers.
  TKVRPrivilegedConfigObjects& SchemaDDLList(TKVRSchemaDDLKind Kind) const;
  TKVRSchemaObjectManagers& SchemaDDLManagers(TKVRSchemaDDLKind Kind) const;
  // The object of that name: session-scoped temporary views first, then the list as the current user
  // sees it (ForCurrentUser) or by name alone; 401 when there is none.
  TKVRPrivilegedSchemaObject& FindSchemaDDLObject(TKVRSchemaDDLKind Kind, std::u16string_view Name,
                                                  bool ForCurrentUser);
  TKVRPrivilegedSchemaObject* BeginCreateSchemaObject(TKVRSchemaDDLKind Kind, std::u16string_view NewName);
  void EndCreateSchemaObject(TKVRSchemaDDLKind Kind, TKVRPrivilegedSchemaObject* NewObject);
  void CancelCreateSchemaObject(TKVRPrivilegedSchemaObject* NewObject);
  TKVRPrivilegedSchemaObject* BeginAlterSchemaObject(TKVRSchemaDDLKind Kind, std::u16string_view ExistingName);
  void EndAlterSchemaObject(TKVRPrivilegedSchemaObject* ExistingObject);
  void CancelAlterSchemaObject(TKVRPrivilegedSchemaObject* ExistingObject);
  void DropSchemaObject(TKVRSchemaDDLKind Kind, std::u16string_view Name);
  void RenameSchemaObject(TKVRSchemaDDLKind Kind, std::u16string_view ExistingName, std::u16string_view NewName);
  // The exclusive lock an Alter took (nullptr when it took none), released by its End or Cancel.
  TKVRSchemaObjectManager* FAlterLockedManager = nullptr;
  // ==== End of view, function and procedure DDL ====

 public:
  // ==== Index and trigger DDL, enabling and disabling (kvrindexddl.cpp) ====
  // Tables are looked up in the default schema for the current user. Index operations find tables,
  // views and temporary tables (a temporary one changes only this session's objects, never the
  // catalog file, and a session-scoped one may change inside a transaction); ALTER INDEX and the
  // trigger operations find stored base tables only. A Begin that raises has cancelled its catalog
  // update; after a Begin that returned, the caller calls End, or Cancel when filling the object or
  // End fails. Every DDL operation reports its start and then its success or failure.

  // Checks (402, 403; then 404 and the Create privilege unless session-scoped; 902 on an updateable
  // view; 200 for a system table unless System), begins the catalog update and hands out a new index
  // named NewIndexName, in no list yet; ExistingTable is set to its table. A key constraint's
  // enforcing index of that name is renamed to a unique name first; a plain index of that name
  // stays (End then refuses the duplicate).
  TKVRCatalogIndex* BeginCreateIndex(std::u16string_view TableName, TKVRVirtualTable*& ExistingTable,
                                     std::u16string_view NewIndexName);
  // Adds the index; for a table, builds it in the index file under an exclusive lock, writes the
  // catalog and the table's buffers. Catalog file and index file change together or not at all:
  // every failure puts both back. BackupFile keeps the index file's backup copy after success. A
  // build that does not complete ends as CancelCreateIndex, without raising.
  void EndCreateIndex(TKVRVirtualTable* ExistingTable, TKVRCatalogIndex* NewIndex, bool BackupFile);
  // Reports the failure, takes the index out of its list when it got there, frees it, and cancels
  // the catalog update. Either argument may be nullptr.
  void CancelCreateIndex(TKVRVirtualTable* ExistingTable, TKVRCatalogIndex* NewIndex);
  // Checks (402, 403, 404, Alter privilege; 200 for an index of a key constraint unless System) and
  // begins the catalog update; returns the stored table's existing index, which the caller copies
  // into a new index, changes there and hands to EndAlterIndex or CancelAlterIndex.
  TKVRCatalogIndex* BeginAlterIndex(std::u16string_view TableName, TKVRVirtualTable*& ExistingTable,
                                    std::u16string_view ExistingIndexName);
  // Copies NewIndex into ExistingIndex, frees it and sets it to nullptr; rebuilds the index in the
  // index file when NewIndex's alter state holds asRebuildIndex (as EndCreateIndex, the same
  // guarantees), else only the catalog changes and the table is not locked.
  void EndAlterIndex(TKVRVirtualTable* ExistingTable, TKVRCatalogIndex* ExistingIndex, TKVRCatalogIndex*& NewIndex,
                     bool BackupFile);
  void CancelAlterIndex(TKVRVirtualTable* ExistingTable, TKVRCatalogIndex* ExistingIndex,
                        TKVRCatalogIndex*& NewIndex);
  // Removes the index from the table's files and the catalog (Drop privilege; 201 while another
  // object depends on it). As for creation, both files change together or not at all.
  void DropIndex(std::u16string_view TableName, std::u16string_view IndexName, bool BackupFile);
  // Renames the index (Alter privilege); a table's files take the new checksum.
  void RenameIndex(std::u16string_view TableName, std::u16string_view ExistingIndexName,
                   std::u16string_view NewIndexName);

  // Checks (402, 403, 404, Create privilege, 200 for a system table unless System), begins the
  // catalog update, takes the table's exclusive lock (held until End or Cancel; 300 while another
  // session has the table open) and hands out a new trigger, in no list yet.
  TKVRTrigger* BeginCreateTrigger(std::u16string_view TableName, TKVRBaseTable*& ExistingTable,
                                  std::u16string_view NewTriggerName);
  // Puts the trigger at its position when the definition gave one (below 0 counts as 0, past the
  // end appends), else last; releases the lock and writes the catalog.
  void EndCreateTrigger(TKVRBaseTable* ExistingTable, TKVRTrigger* NewTrigger);
  void CancelCreateTrigger(TKVRBaseTable* ExistingTable, TKVRTrigger* NewTrigger);
  // As BeginCreateTrigger with the Alter privilege; returns the catalog's own trigger, changed in
  // place by the caller. A system table's triggers are refused (200) unless the user is System.
  TKVRTrigger* BeginAlterTrigger(std::u16string_view TableName, TKVRBaseTable*& ExistingTable,
                                 std::u16string_view ExistingTriggerName);
  // Moves the trigger when the definition gave a position, else re-sorts the per-event lists.
  void EndAlterTrigger(TKVRBaseTable* ExistingTable, TKVRTrigger* ExistingTrigger);
  // Releases the lock and cancels the catalog update, whose reload undoes the changes in place.
  void CancelAlterTrigger(TKVRBaseTable* ExistingTable, TKVRTrigger* ExistingTrigger);
  void DropTrigger(std::u16string_view TableName, std::u16string_view TriggerName);
  void RenameTrigger(std::u16string_view TableName, std::u16string_view ExistingTriggerName,
                     std::u16string_view NewTriggerName);

  // Switches for this session only: only 402 is checked (a read-only database and a transaction
  // do not stand in the way), then the Alter privilege and, unless System, the system table. No
  // file changes; other sessions are not affected. A switch holds across this session's reloads of
  // the catalog until it is switched back or the database closes. The triggers forms mark the
  // information table "Triggers" for rebuilding, the others "Tables".
  void EnableTrigger(std::u16string_view TableName, std::u16string_view TriggerName);
  void DisableTrigger(std::u16string_view TableName, std::u16string_view TriggerName);
  void EnableTriggers(std::u16string_view TableName);
  void DisableTriggers(std::u16string_view TableName);
  void EnableDefaults(std::u16string_view TableName);
  void DisableDefaults(std::u16string_view TableName);
  void EnableGenerated(std::u16string_view TableName);
  void DisableGenerated(std::u16string_view TableName);

 private:
  // What a switch turned off: a trigger (TriggerID above 0) or a table's defaults or generated
  // columns, of a stored table. Kept until switched back or the database closes.
  enum TKVRSwitchedFeature : uint8_t { sfTrigger, sfDefaults, sfGenerated };
  struct TKVRSwitchedOff {
    int32_t TableID;
    int32_t TriggerID;
    TKVRSwitchedFeature Feature;
  };
  // The table of an index operation: tables, views and temporary objects; 401 when none.
  TKVRVirtualTable& FindIndexTable(std::u16string_view TableName);
  // A stored base table of the default schema; 401 when none.
  TKVRBaseTable& FindStoredTable(std::u16string_view TableName);
  // The index or trigger of that name; the list's 401 when none.
  static TKVRCatalogIndex& IndexNamed(TKVRVirtualTable& Table, std::u16string_view IndexName);
  static TKVRTrigger& TriggerNamed(TKVRBaseTable& Table, std::u16string_view TriggerName);
  // Ends the catalog update of an index change of Table and writes the table's buffers; on failure
  // the index file (when IndexFileCopied) and a catalog file already written go back to their
  // backup copies, Added (an index this change put in the list) leaves the list again, and the
  // catalog update is left open for the caller's cancel. Without BackupFile the index file's copy
  // goes after success.
  void CommitIndexChange(TKVRBaseTable& Table, TKVRTableManager& Manager, bool IndexFileCopied, bool BackupFile,
                         TKVRCatalogIndex* Added);
  // The exclusive table lock of a trigger definition, taken by Begin and released by End or Cancel.
  void LockTriggerTable(TKVRBaseTable& Table);
  void UnlockTriggerTable(TKVRBaseTable& Table);
  // After the catalog file was written for a change whose table files must then go back: the file
  // takes its backup copy's content again, and a catalog update begins whose cancel reloads it.
  void RestoreCatalogBackupCopy();
  // The information table of the catalog's "Information" schema rebuilds its rows at next use.
  void InvalidateCatalogInformationTable(std::u16string_view TableName);
  // Sets a switch on the object and records (Enabled false) or forgets (true) it.
  void RecordSwitch(TKVRBaseTable& Table, int32_t TriggerID, TKVRSwitchedFeature Feature, bool Enabled);
  // The trigger forms of enabling and disabling; a TriggerName of nullptr switches every trigger.
  void SwitchTriggers(std::u16string_view TableName, const std::u16string_view* TriggerName, bool Enabled);
  // The defaults and generated forms.
  void SwitchFeature(std::u16string_view TableName, TKVRSwitchedFeature Feature, bool Enabled);
  // Sets every recorded switch on the catalog's objects again, after a load; records whose object
  // is gone are dropped.
  void ApplySessionSwitches();
  // Switches every recorded object back on and forgets the records (the database closes).
  void ClearSessionSwitches();
  // Whether a trigger operation between Begin and End/Cancel took the table's exclusive lock.
  bool FTriggerTableLocked = false;
  // The key constraint's index BeginCreateIndex renamed, with its old name: a temporary table has
  // no catalog reload to undo the rename when the creation is cancelled.
  TKVRCatalogIndex* FRenamedKeyIndex = nullptr;
  std::u16string FRenamedKeyIndexName;
  std::vector<TKVRSwitchedOff> FSwitchedOff;

 public:
  // ==== End of index and trigger DDL ====

  // ==== Object privileges (kvrdbprivileges.cpp) ====
  // GRANT and REVOKE of PrivilegeToGrant / PrivilegeToRevoke (0 to 10; prAll: each of 0 to 10, on
  // any of the four kinds) on a stored table (temporary tables are not found), view, procedure or
  // function of the default schema, by name without a visibility test, for a user or role of the
  // configuration. Checks 402, then 502 unless the effective user is an administrator, then 403,
  // each with the statement as detail ("GRANT Select ON Orders TO Ann", "REVOKE Select ON Orders
  // FROM Ann"). The configuration's read lock keeps users and roles still during the call. Each call
  // is one catalog update, written to the catalog file before it returns, so other sessions see it
  // at their next catalog read; beginning it empties the prepared statement and procedure caches.
  // Granting what is held keeps the one entry with its first grantor; revoking what is not held
  // changes nothing; both succeed. Otherwise as ChangeObjectPrivilege (kvrdbprivileges.h): 401 for
  // an unknown user, role or object, 200 for a system object unless the user is System, and a
  // failure leaves the catalog and its file as they were.
  //
  // A routine call checks that the calling user holds Execute on the routine with CheckPrivilege
  // above: CheckPrivilege(Routine, prExecute, Detail) raises 503 "The current user does not have the
  // proper privileges to perform this operation (Detail)" otherwise.
  void GrantPrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                      TKVRPrivilegedCatalogObjectType ObjectType, int32_t PrivilegeToGrant);
  void RevokePrivilege(std::u16string_view AuthorizationName, std::u16string_view ObjectName,
                       TKVRPrivilegedCatalogObjectType ObjectType, int32_t PrivilegeToRevoke);

 private:
  // Both, after their checks.
  void ChangeCatalogPrivilege(const TKVRPrivilegeChange& Change, TKVRPrivilegedCatalogObjectType ObjectType);

 public:
  // ==== End of object privileges ====

  // ==== Database information tables (kvrinfotables.cpp) ====
  // The read-only tables of the catalog's schema "Information" (KVRDatabaseInformationTables): they
  // live only in this session's catalog object, never in the catalog file, and are filled when read
  // with the rows the reading user may see.

  // Registers every information table once (nothing when the manager was made without them); run by
  // Open.
  void CreateInformationTables();
  // Registers one table named and shaped by TableLoadClass (a system, temporary, read-only table
  // built on first use); an existing table of that name is left as it is.
  void AddInformationTable(const TKVRInfoTable& TableLoadClass, bool AlwaysLoadTable, bool NonCatalogTableLoad);
  // The registered information table of that name (ignoring case); nullptr when there is none.
  TKVRBaseTable* InformationTable(std::u16string_view TableName);
  // Fills Table's rows into Rows for the effective user: the loaders run as the System user and show
  // what the user on whose behalf they run may see. An administrator sees every object; any other
  // user the tables, views, procedures and functions it holds Select or Execute on, and the parts of
  // those; definitions and SQL texts of views and routines only to administrators and the owner.
  // Records the user in TableLoadUserName; TableLoaded is left to the caller.
  void LoadInformationRows(TKVRBaseTable& Table, TKVRInfoRowSink& Rows);
  // Fills the table through its manager, which LoadTable has emptied inside a batch update; LoadTable
  // keeps the manager open afterwards, so that its rows stay for the next read.
  void LoadInformationTable(TKVRTableManager& TableManager);

 private:
  // Which of Table's columns the open under way needs (InfoColumnsRead): a filled table that lacks
  // one of them is filled again, and the fill stores them besides those it held.
  void WantInformationColumns(TKVRBaseTable& Table, uint64_t Columns);

  bool FInformationSchemaCreated = false;

 public:
  // ==== End of database information tables ====

 private:
  TKVRCursor* OpenTableCursor(std::u16string_view SchemaName, std::u16string_view TableName, bool OpenReadOnly,
                              bool OpenExclusive, bool Indexed, const TKVRExprToken* ReadBy = nullptr);
  // The folder, created when missing; a warning event when it was made.
  void CreateDatabaseFolder();
  // Opens both files, runs Work under an exclusive database lock and always releases the lock and
  // closes the files again.
  template <class F>
  void WithExclusiveFiles(F Work);
  // Everything the last Close releases; the first failure is raised after all steps have run.
  void CloseCompletely();
  // Runs Work with one more use of the open database, given back afterwards, so that the database
  // does not close in the middle of Work when Work frees what held its last uses.
  template <class F>
  void HoldingOneUse(F Work);
  // The default schema as name binding sees it; nullptr for a catalog without schemas.
  TKVRCatalogSchema* DefaultSchema() const;
  // Runs Work as one of the transaction operations: a failure is logged under FunctionCode.
  template <class F>
  void Logged(int32_t FunctionCode, F Work);
  // The default schema when it is the engine's (with its transaction and batch lists).
  TKVRSchema* StoredDefaultSchema() const;
  // List := the named tables of the default schema as the current user sees them, or all of them
  // when Names is empty; emptied again when a name fails. The default schema must be the engine's.
  void FillTableList(TKVRReferencedTables& List, const std::vector<std::u16string>& Names);
  // Ends the transaction: marks cleared, transaction locks released, unused table managers closed,
  // the table list emptied.
  void EndTransaction();

  TKVRSessionServices& FSessionManager;
  TKVRDatabaseContainer* FDatabase;
  std::unique_ptr<TKVRCatalog> FCatalog;
  int32_t FUseCount = 0;
  bool FClosing = false;
  bool FResetting = false;
  // Managers freed while the managers are reset: one manager's reset can free another, or itself,
  // through the values its results hold, so they leave their tables at once and are deleted after
  // the walk, when none of them is still running.
  std::vector<std::unique_ptr<TKVRHandleObject>> FFreedWhileResetting;
  bool FCreateSchemaInformation;
  // Declared after the catalog and before the catalog manager, which uses it.
  std::unique_ptr<TKVRDatabaseLockManager> FLockManager;
  std::unique_ptr<TKVRCatalogManager> FCatalogManager;
  TKVRFileManager* FFileManager;
  std::unique_ptr<TKVRTableManagers> FTableManagers;
  // The journal of the database's folder, made at its first use; see RollbackJournal.
  std::unique_ptr<TKVRRollbackJournal> FJournal;
  // The database and configuration paths a kept answer was worked out from.
  struct TFolderSource {
    bool Known = false;
    std::u16string DatabasePath;
    std::u16string ConfigPath;
    bool Same(const std::u16string& Database, const std::u16string& Config) const;
    void Take(const std::u16string& Database, const std::u16string& Config);
  };
  TFolderSource FJournalSource;
  TFolderSource FFolderSource;
  std::u16string FFolder;
  std::unique_ptr<TKVRViewManagers> FViewManagers;
  std::unique_ptr<TKVRRoutineManagers> FRoutineManagers;
  std::unique_ptr<TKVRCachedStatementManagers> FCachedStatementManagers;
  std::unique_ptr<TKVRCachedProcedureManagers> FCachedProcedureManagers;
  int64_t FCachedStatementHits = 0;
  int64_t FCachedStatementMisses = 0;
  int64_t FCachedProcedureHits = 0;
  int64_t FCachedProcedureMisses = 0;
};

}  // namespace kvr
