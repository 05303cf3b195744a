// The table manager: the run-time owner of one base table in one open database of one session. It
// binds the catalog definition to the table's files (rows and indexes always, BLOBs while the table
// has BLOB columns, published updates while it is published), owns the row navigator, one index
// navigator and key buffer per index, and carries out opening, change detection, writing, table
// transactions, batch updates, file renaming, backup copies and dropping, BLOB and published-update
// streams, row reads and lookups, computed column values and index maintenance. Managers of other
// sessions share nothing in memory: they meet through the table's object locks and the update
// counters in the file headers. A manager is used on its session's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrschemamgr.h"
#include "engine/storage/kvrstorageowner.h"
#include "engine/storage/kvrvirtualtablemgr.h"
#include "platform/rtl/rtlset.h"

namespace kvr {

class TKVRBaseTable;
class TKVRBlobManager;
class TKVRCatalogColumn;
class TKVRCatalogIndex;
class TKVRConfigObject;
class TKVRConstraint;
class TKVRContainedIndexKeyValues;
class TKVRExprToken;
class TKVRFileManager;
class TKVRIndexKeyValues;
class TKVRIndexNavigator;
class TKVRKeyValues;
class TKVRPublishedUpdatesManager;
class TKVRRowLocks;
class TKVRRowValues;
class TKVRRowsetManager;
class TKVRRowsetNavigator;

// One fixed-size column slot of a row copied byte for byte into a new row's slot at To: Size bytes
// at From in Source's buffer, whose first byte is the slot's NULL flag.
struct TKVRRowSlotCopy {
  TKVRRowValues* Source;
  int32_t From;
  int32_t To;
  int32_t Size;
};
// Copies into the row bytes To, which start cleared: a NULL slot stays cleared, as an assigned NULL
// leaves it.
void CopyRowSlots(const std::vector<TKVRRowSlotCopy>& Copies, uint8_t* To);
class TKVRRowsetRow;
class TKVRRollbackJournal;
class TKVRRowsetRowValues;
class TKVRSparseBitmap;
class TKVRTableManager;
class TKVRTableStorage;
class TKVRValue;
class TKVRWordList;

// Messages of verification, optimization and alteration.
// A published table whose rows cannot be named by a key of their own columns.
constexpr const char16_t* SKVRNoPrimaryKey = u"No primary key constraint present in the %s %s";
constexpr const char16_t* SKVRVerificationError = u"Verification error for the %s %s (%s) - %s";
constexpr const char16_t* SKVRVerificationErrorIn = u"Verification error for the %s %s in the %s %s (%s) - %s";
constexpr const char16_t* SKVRInvalidStringColumnSize = u"Invalid string column size in the row %s (%s)";
constexpr const char16_t* SKVRInvalidBlobBlockNumber = u"Invalid BLOB block number in the row %s (%s)";
constexpr const char16_t* SKVRInvalidBlobRowVersion = u"Invalid BLOB row version in the row %s (%s)";
constexpr const char16_t* SKVRInvalidBlobSize = u"Invalid BLOB size in the row %s (%s)";
constexpr const char16_t* SKVRRowDeleted = u"Row %s deleted (%s)";
constexpr const char16_t* SKVRInvalidIndexKeyValue = u"Invalid index key value for row %s (%s)";
constexpr const char16_t* SKVRInvalidTextIndexKeyValue = u"Invalid text index key value for row %s";
constexpr const char16_t* SKVRVerificationStarted = u"Verification of the %s %s started at %s";
constexpr const char16_t* SKVRVerificationEnded = u"Verification of the %s %s ended at %s";
constexpr const char16_t* SKVRVerifyingContents = u"Verifying table contents (logical)";
constexpr const char16_t* SKVRRebuildingIndex = u"Rebuilding index %s";
constexpr const char16_t* SKVROptimizationStarted = u"Optimization of the %s %s started at %s";
constexpr const char16_t* SKVROptimizationEnded = u"Optimization of the %s %s ended at %s";
constexpr const char16_t* SKVROptimizationRowError =
    u"The optimization could not complete due to an error with the row %s (%s)";
constexpr const char16_t* SKVROptimizeIndexMissing = u"The index %s does not belong to the table";
constexpr const char16_t* SKVROptimizeTextIndex = u"The text index %s cannot give the order of an optimization";
constexpr const char16_t* SKVROptimizeRowCount =
    u"The index %s gave %s of the %s rows; the table needs a repair before it is optimized";
constexpr const char16_t* SKVRMaintenanceCheckingConstraints = u"Checking constraints";
constexpr const char16_t* SKVRAlterationRowError =
    u"The alteration could not complete due to an error with the row %s (%s)";
constexpr const char16_t* SKVRAlterationNullValue =
    u"The value for the %s column has been set to NULL for the row %s due to an error (%s)";
constexpr const char16_t* SKVRAlteringRows = u"Altering rows";
constexpr const char16_t* SKVRAlteringCheckConstraints = u"Altering check constraints";
constexpr const char16_t* SKVRBackingUpIndexes = u"Backing up indexes used for constraints";
constexpr const char16_t* SKVRAlteringPublishedUpdates = u"Altering published updates";
constexpr const char16_t* SKVRAlteringObject = u"Altering %s %s";
constexpr const char16_t* SKVRDroppingObject = u"Dropping %s %s";
constexpr const char16_t* SKVRAddingObject = u"Adding %s %s";
constexpr const char16_t* SKVRConstraintIndexMissing = u"The index enforcing the constraint %s is missing";
// The pieces CopyIndexFile copies the index file in.
constexpr int32_t KVRIndexCopyPieceSize = 65536;

// Where a table's rows are filled from by the database rather than stored by users.
enum TKVRTableLoadKind : uint8_t {
  tlNone,           // an ordinary table
  tlConfiguration,  // a table of the configuration database's default schema
  tlInformation     // a table of the database's information schema
};

// What a table manager needs of its open database and that database's session, beyond the manager
// base. The local database manager implements it.
// How loaded update records meet the rows there (stored as bits 1, 2, 4, 8).
enum TKVRLoadUpdatesOption : uint8_t {
  loMergeDuplicateInserts,  // an insert whose key is there already updates that row
  loIgnoreMissingUpdates,   // an update whose row is missing inserts it, without an error
  loInsertMissingUpdates,   // the same
  loDisableTriggers         // the database manager loads with NoTriggers
};
using TKVRLoadUpdatesOptions = TSet<TKVRLoadUpdatesOption, 8>;

class TKVRTableDatabase : public TKVRManagerDatabase {
 public:
  // ---- Files ----
  // The file manager of the schema's tables: the database's own for the default schema, the
  // configuration database's for the information schema.
  virtual TKVRFileManager& SchemaFileManager(std::u16string_view SchemaName) = 0;
  // Extensions of the four table files (".KVRTbl", ".KVRIdx", ".KVRBlb", ".KVRPbl" by default) and
  // of backup copies (".Old").
  virtual std::u16string RowExtension() = 0;
  virtual std::u16string IndexExtension() = 0;
  virtual std::u16string BlobExtension() = 0;
  virtual std::u16string PublishExtension() = 0;
  virtual std::u16string CopyExtension() = 0;
  virtual std::u16string TempTablesPath() = 0;
  // The database's folder as a full path (valid until asked again); its name and kind word.
  virtual const std::u16string& DatabaseFolder() = 0;
  virtual std::u16string DatabaseName() = 0;
  virtual std::u16string DatabaseTypeName() = 0;

  // ---- Session ----
  virtual bool KeepTablesOpen() = 0;
  virtual bool FlushWrites() = 0;
  // Whether a cached row's update counter is compared with the stored one's.
  virtual bool DetectRowChanges() = 0;
  // A row lock held elsewhere is tried again RowLockRetries times, RowLockWait milliseconds apart.
  virtual int32_t RowLockRetries() { return 15; }
  virtual int32_t RowLockWait() { return 100; }
  virtual TKVRDigestValue SignatureDigest() = 0;
  virtual TKVRDigestValue EncryptionPasswordDigest() = 0;
  virtual bool ValidateSignature(const TKVRDigestValue& Digest) = 0;
  virtual void SetTimeStamp(int64_t Value) = 0;
  // The engine's next time stamp: above every one given before in the process.
  virtual int64_t GetNextTimeStamp() = 0;
  virtual std::u16string ProcessName() = 0;
  virtual int32_t SessionHandle() = 0;
  virtual std::u16string SessionName() = 0;
  virtual bool SessionIsolation() = 0;
  // The name of the user the session acts for now.
  virtual std::u16string EffectiveUserName() = 0;
  // Whether Name is exactly EffectiveUserName(), asked without making the name.
  virtual bool EffectiveUserNameIs(std::u16string_view Name) { return EffectiveUserName() == Name; }
  // An event of the engine log (Category 0 information, 1 warning, 2 error).
  virtual void LogEvent(int32_t Category, int32_t FunctionCode, int32_t ErrorCode, std::u16string_view Description) = 0;
  // Inside the session's progress frame: false when the client asked to stop.
  virtual bool CheckProgressInterval(int32_t PercentDone) = 0;
  // zlib streams as TKVRStorageOwner describes them.
  virtual void Compress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int32_t Level) = 0;
  virtual void Decompress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int64_t MaxSize) = 0;

  // ---- Update files ----
  // Error 1304 "Error saving updates for the <type> <name> (<Detail>)" and 1305 "Error loading the
  // updates for the <type> <name> (<Detail>)" with this database's type name and name. An override
  // reports them its own way and must not return (the table manager raises the default if it does).
  virtual void RaiseSaveUpdatesError(std::u16string_view Detail);
  virtual void RaiseLoadUpdatesError(std::u16string_view Detail);

  // The journal every write of changes to the database's own table files goes through (see
  // TKVRRollbackJournal); nullptr when the files need none (in memory, say).
  virtual TKVRRollbackJournal* RollbackJournal() { return nullptr; }

  // ---- Tables the database fills ----
  virtual TKVRTableLoadKind TableLoadKind(TKVRBaseTable& Table) = 0;
  // Re-reads the configuration (or, for an information table, the catalog) when another session
  // changed it.
  virtual void RereadTableSource(TKVRTableManager& Manager) = 0;
  // Empties and refills the table's rows for the effective user, marking it loaded.
  virtual void LoadTable(TKVRTableManager& Manager) = 0;

  // ---- The manager list ----
  // The manager of a query result table; nullptr leaves the list to make a plain table manager.
  virtual std::unique_ptr<TKVRTableManager> CreateQueryResultTableManager(TKVRBaseTable& Table) = 0;
  // The database's table-manager list, through which constraint tables are opened.
  virtual TKVRSchemaObjectManagers& TableManagers() = 0;

  // ---- Read locks ----
  // Called with Manager's read lock held for the open of its files: true when a scope of the calling
  // thread now keeps that lock for the read that follows and gives it back when it ends; false when
  // the caller gives it back itself.
  virtual bool KeepReadLock(TKVRVirtualTableManager& Manager) {
    (void)Manager;
    return false;
  }
  // Whether such a scope kept Manager's read lock and has now let it go: the caller gives it back.
  virtual bool ForgetReadLock(TKVRVirtualTableManager& Manager) {
    (void)Manager;
    return false;
  }
};

class TKVRTableManager : public TKVRVirtualTableManager {
 public:
  // Neither argument is owned. The file manager is the one of the table's schema.
  TKVRTableManager(TKVRTableDatabase* OwnerDatabaseManager, TKVRBaseTable* SchemaObjectToManage);
  // A session-temporary table loses its files; a failure is logged.
  ~TKVRTableManager() override;

  TKVRTableDatabase& Database() const { return *FDatabase; }
  TKVRBaseTable& Table() const { return *FTable; }
  TKVRFileManager& FileManager() const { return *FFileManager; }
  // The four files; nullptr while the manager is neither open nor inside a file-level operation.
  TKVRRowsetManager* RowsetManager() const { return FRowsetManager.get(); }
  TKVRIndexManager* IndexManager() const { return FIndexManager.get(); }
  TKVRBlobManager* BlobManager() const { return FBlobManager.get(); }
  TKVRPublishedUpdatesManager* PublishedUpdatesManager() const { return FPublishedUpdatesManager.get(); }
  TKVRRowsetNavigator& RowsetNavigator() const { return *FRowsetNavigator; }
  int32_t IndexNavigatorCount() const { return static_cast<int32_t>(FIndexNavigators.size()); }
  // nullptr for a slot whose index is being rebuilt.
  TKVRIndexNavigator* IndexNavigators(int32_t IndexNumber) const;

  // ---- Figures (the manager open): RowCount, PhysicalRowCount, RowSize, UpdateCounter (row-file
  // counter + index-file counter, + BLOB-file counter with BLOB columns, wrapping at 32 bits),
  // BatchSize and Encrypted come through the base's getters. ----
  // The row and index files exist, and the BLOB file with BLOB columns, and the published-updates
  // file when published.
  bool Exists();
  // 0 when not published.
  int64_t PublishedUpdatesSize() const;
  // On-disk bytes of the row and index files, the BLOB file with BLOB columns, and the
  // published-updates file when IncludePublishedUpdates and published.
  int64_t GetFilesSize(bool IncludePublishedUpdates);
  bool IndexBuildDeletedRows() const { return FIndexBuildDeletedRows; }
  void SetIndexBuildDeletedRows(bool Value) { FIndexBuildDeletedRows = Value; }
  bool ConstraintsDeletedRows() const { return FConstraintsDeletedRows; }
  void SetConstraintsDeletedRows(bool Value) { FConstraintsDeletedRows = Value; }

  // ---- Change detection ----
  // True when the contents changed since this manager last looked. A configuration or information
  // table not filled yet (or filled for another user, or always filled on a manual refresh) is
  // filled, answering true, with no lock taken. Otherwise an ltRead lock is taken and left held for
  // the caller, who releases it; false without checking when none was needed (read-only, or the
  // session holds the table locked already). While no file was written since this manager last
  // looked, the answer is false and the lock is deferred (taken at the first read that reaches the
  // files): a step over cached buffers then takes no lock at all.
  bool CheckForChanges(bool ManualRefresh) override;
  // Every file's cached header brought up to date, without an object lock.
  void BeginBatchRead();

  // ---- Writing and transactions ----
  // Outside a transaction every file writes its changes (flushed when FlushAfterWrite, never for a
  // temporary table); inside one only the update counters advance. A failure cancels every file's
  // changes and passes on.
  void Write(bool FlushAfterWrite);
  void Flush() override { Write(true); }
  // Joins the database's transaction: nothing with RequireOpen on a closed manager, outside a
  // transaction or in a batch update. The manager stays open until the transaction ends.
  void StartTransaction(bool RequireOpen);
  // Write the files (flushed when FlushAfterCommit or the session's FlushWrites), or discard their
  // changes; both do nothing unless open and in a transaction that is not a batch update.
  void Commit(bool FlushAfterCommit);
  void Rollback();
  // One writer for a run of changes written at flush points: holds ltTransaction throughout.
  // Nothing when the table is in a transaction already.
  void BeginBatchUpdate() override;
  void FlushBatchUpdate() override;
  void EndBatchUpdate() override;
  void AbortBatchUpdate() override;

  // ---- Files ----
  void CreateFileManagers();
  void FreeFileManagers();
  // Every file rewrites its header at the next write.
  void MarkFilesChanged();
  // Every file drops its cache and re-reads its header.
  void ResetFileCaches();
  // The counters of Source's row and published-updates files taken over (after an alteration).
  void TakeOverFileCounters(TKVRTableManager& Source);
  // Before a change outside a transaction: each file checks for other sessions' changes.
  void StartWriting();
  // The database's journal when this table's files are written through it: a permanent table of
  // the journal's folder and file manager. nullptr otherwise.
  TKVRRollbackJournal* RollbackJournal();
  // Every changed file's coming write recorded in Journal (see TKVRTableFileManager::JournalChanges).
  void JournalFiles(TKVRRollbackJournal& Journal);
  // When Commit would write this table's files through Journal: JournalFiles, true.
  bool JournalCommit(TKVRRollbackJournal& Journal);
  // After the journal put a failed write's bytes back: every file's changes are pending again.
  void RestoreFilesAfterRollBack() noexcept;
  // These work closed as well as open: closed, they make the file managers for the call.
  void Rename(std::u16string_view NewName, bool RenameRows, bool RenameIndexes, bool RenameBlobs, bool RenameUpdates);
  void CreateBackupCopy(bool UseRename, bool BackupRows, bool BackupIndexes, bool BackupBlobs, bool BackupUpdates,
                        bool ForceAll);
  void RestoreBackupCopy(bool UseRename, bool RestoreRows, bool RestoreIndexes, bool RestoreBlobs,
                         bool RestoreUpdates);
  // Errors are swallowed: a copy left behind only costs space.
  void DropBackupCopy(bool DropRows, bool DropIndexes, bool DropBlobs, bool DropUpdates);
  // Deletes the table's files (the BLOB and published-updates files also with ForceAll). A file that
  // is missing is fine; one that exists and cannot be deleted raises, so that no old rows wait under
  // the name of a table created later.
  void Drop(bool ForceAll);

  // ---- Large objects and published updates ----
  // Nothing without BLOB columns. Reads release the ltRead lock of CheckForChanges in every outcome.
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream,
                      bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream,
                       int32_t BlobCompression, int32_t& CompressedSize) override;
  // Nothing unless published.
  void ReadPublishedUpdatesStream(int32_t& BlockNumber, TKVRMemoryStream& PublishedUpdatesStream,
                                  bool Decompress) override;
  void WritePublishedUpdatesStream(TKVRMemoryStream& PublishedUpdatesStream,
                                   int32_t PublishedUpdatesCompression) override;

  // ---- Index figures ----
  int32_t CalculateIndexSpace(int32_t IndexNumber);
  int32_t CalculateIndexSlackSpace(int32_t IndexNumber);
  int32_t CalculateIndexInternalPages(int32_t IndexNumber);
  std::u16string DumpIndex(int32_t IndexNumber, bool RowIDs);

  // ---- Rows (kvrtablerows.cpp) ----
  // A private row buffer of the table's row size, owned by the caller.
  std::unique_ptr<TKVRRowsetRow> CreateNewRow() override;
  // Row values over the table's columns (computed ones included) that read large objects and
  // compute columns through this manager; nothing bound; owned by the caller.
  std::unique_ptr<TKVRRowsetRowValues> CreateRowValues();
  // A cached row held until PutRow: Direction 0 reads that row alone, any other reads ahead that way.
  // nullptr when other sessions changed the file twice during the read.
  TKVRRowsetRow* GetRow(int32_t RowNumber, int32_t Direction) override;
  void PutRow(TKVRRowsetRow* Row) override;
  bool GotoRow(int32_t RowNumber);
  // False past the last row; otherwise Row becomes a copy of that row, deleted or not.
  bool CopyRow(int32_t RowNumber, TKVRRowsetRow& Row);
  bool GetFirstIndexRow(TKVRRowsetRow& Row, int32_t IndexNumber);
  bool GetNextIndexRow(TKVRRowsetRow& Row, int32_t IndexNumber);
  void GetCurrentIndexRow(TKVRRowsetRow& Row, int32_t IndexNumber);
  // Whether the index holds the key of Values; with LoadRow that row is copied into Row.
  bool FindRowByKey(TKVRRowsetRow& Row, TKVRRowValues& Values, int32_t IndexNumber, bool LoadRow);
  TKVRIndexKeyValues& GetKeyValues(int32_t IndexNumber) const;

  // ---- Keys ----
  // The key buffer of the index refers to the key columns' values of Values; with IncludeRowID (and
  // an index whose keys carry it) its row ID is Values' __RowID, else 0.
  void BuildKey(TKVRRowValues& Values, int32_t IndexNumber, bool IncludeRowID);
  bool AllKeyColumnsNull(int32_t IndexNumber) const;
  bool AnyKeyColumnNull(int32_t IndexNumber) const;
  // A key column of Values assigned and different, under the key column's collation, from the
  // current row.
  bool KeyChanged(TKVRRowValues& Values, int32_t IndexNumber);
  // Some value of Values assigned and different from the current row's.
  bool RowChanged(TKVRRowValues& Values);
  // Whether an update to Values changes the key of some index (KeyChanged) or assigns the column of
  // a text index: when not, no index, key constraint or foreign key has anything to do.
  bool IndexKeysChanged(TKVRRowValues& Values);
  // Whether Values assign a key column of some index (the column of a text index): when not, no
  // key can change and the stored row need not be read to tell.
  bool IndexColumnsAssigned(TKVRRowValues& Values);
  // The value positions that the indexes read (each key column, the column of a text index), worked
  // out again after a key definition or the column layout changed, or the index count moved.
  const std::vector<int32_t>& IndexColumnPositions();
  // IndexNumber's key definition is made again at its next use (and IndexColumnPositions worked out).
  void ForgetKeyDef(int32_t IndexNumber);

  // ---- Index maintenance for one row; the current row holds the stored row during updates ----
  // LastChange: the change writes nothing after this key (see TKVRIndexNavigator::Insert).
  void InsertKey(TKVRRowValues& Values, int32_t RowNumber, int32_t IndexNumber, bool LastChange = false);
  void DeleteKey(TKVRRowValues& Values, int32_t RowNumber, int32_t IndexNumber);
  void UpdateKey(TKVRRowValues& Values, int32_t RowNumber, int32_t IndexNumber);
  // The words of Values' text for a text index, after the row's text filter.
  std::unique_ptr<TKVRWordList> BuildWordList(TKVRRowValues& Values, int32_t IndexNumber);
  void InsertWords(TKVRRowValues& Values, int32_t RowNumber, int32_t IndexNumber);
  void DeleteWords(TKVRRowValues& Values, int32_t RowNumber, int32_t IndexNumber);
  // Only vanished words are deleted and only new ones inserted.
  void UpdateWords(TKVRRowValues& Values, int32_t RowNumber, int32_t IndexNumber);
  bool VerifyKey(TKVRRowValues& Values, int32_t ExistingNumber, int32_t IndexNumber);
  // False at the first missing word, and on any error.
  bool VerifyWords(TKVRRowValues& Values, int32_t ExistingNumber, int32_t IndexNumber);

  // ---- Column values before storing ----
  void AssignIdentityValues(TKVRRowValues& Values);
  // All: every generated column (inserts); else those assigned or calling functions (updates).
  void AssignGeneratedValues(TKVRRowValues& Values, bool All);
  // NULL values of default columns take their defaults.
  void AssignDefaultValues(TKVRRowValues& Values) override;

  // ---- Index definition changes, the catalog holding the index at IndexNumber ----
  // False, with the index file as before and no navigator for the index, when progress stopped it.
  bool CreateIndex(int32_t IndexNumber, bool CreateEmpty) override;
  void BeginAlterIndex(int32_t IndexNumber) override;
  bool EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) override;
  void CancelAlterIndex(int32_t IndexNumber) override;
  bool DropIndex(int32_t IndexNumber, bool CreateBackup) override;
  void RestoreIndexFileBackupCopy();
  void DropIndexFileBackupCopy();

  // ---- Verification and optimization (kvrtableverify.cpp) ----
  // Each file's own check, row file first; FoundErrors is only ever set. The answer of the last file
  // checked: false when one was cancelled.
  bool VerifyFiles(bool& FoundErrors, bool RepairErrors);
  // The files, then (unless StructureOnly) every row against its columns, BLOBs, constraints and
  // indexes; with RepairErrors what is found is mended, marked indexes rebuilt and the files
  // written. The table is open ltShared under ltRead to verify, ltExclusive in repair to repair.
  // False when progress was stopped or a rebuild cancelled. Logs its start and end.
  bool Verify(bool& FoundErrors, bool RepairErrors, bool StructureOnly);
  // Copies every live row, in the order of IndexToUse, into NewTableManager (an empty table of the
  // same definition, both open ltExclusive), keeping RowIDs, values, header counters and published
  // updates. This table's files are never changed. A text index as the order, or an index that does
  // not give every live row exactly once, raises error 100: the caller keeps the old files.
  bool Optimize(TKVRTableManager& NewTableManager, TKVRCatalogIndex& IndexToUse);
  // Logs one finding; CatalogObject (a column or an index) or nullptr for the table itself.
  void VerificationError(std::u16string_view Problem, TKVRConfigObject* CatalogObject, bool RepairErrors);
  // The row named by its primary-key values joined by commas (its RowID without a primary key).
  std::u16string RowKeyText(TKVRRowValues& Values);

  // ---- Alteration (kvrtablealter.cpp), called on the existing table's manager; NewTableManager
  // manages the new definition over new, empty files, both open ltExclusive. Each answers false
  // when progress was stopped; a row that fails is logged and its error raised. None changes this
  // table's files except AlterIdentityColumns and UpdateCheckSum. ----
  // Every live row re-inserted into the new table (RowIDs kept, indexes maintained).
  bool Alter(TKVRTableManager& NewTableManager);
  // Every row moved to the same row number in the new layout; indexes untouched.
  bool AlterRows(TKVRTableManager& NewTableManager);
  // Every live row against the new table's required columns and check constraints. Always true.
  bool AlterCheckConstraints(TKVRBaseTable& NewTable);
  bool AlterIndexes(TKVRTableManager& NewTableManager);
  bool AlterConstraints(TKVRTableManager& NewTableManager);
  // Identity columns restarted in the new definition start again from their seed. Always true.
  bool AlterIdentityColumns(TKVRBaseTable& NewTable);
  // The published-update records copied unchanged, at the new table's compression.
  bool AlterPublishedUpdates(TKVRTableManager& NewTableManager);
  // The table takes NewCheckSum; each file header records it at its next write.
  void UpdateCheckSum(uint32_t NewCheckSum);

  // ---- Row checks and row locks ----
  // Raises 1007, 1008 or 1012 when the cached row is no longer the stored row (leaving the ltRead
  // lock of CheckForChanges held for the caller).
  void Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID, bool SkipRowModifiedCheck,
               bool ForceRowModifiedCheck) override;
  // 0 when the cached row still matches, 1 gone or stored again, 3 changed in place, 5 another row.
  int32_t CheckRow(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID,
                   bool SkipRowModifiedCheck, bool ForceRowModifiedCheck);
  // Locks the row for RowOwner and checks it (1007, 1008, 1012 with the lock given back first):
  // true when this call took the lock (the caller unlocks it), false when RowOwner held it already
  // (no check then). A row held by another owner or session raises 1005. A table held exclusively
  // needs no row locks: every lock and unlock succeeds at once and records nothing.
  bool LockAndRefresh(TKVRBaseObject* RowOwner, int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                      int32_t RowID, bool SkipRowModifiedCheck, bool ForceRowModifiedCheck,
                      bool KeepTransactionLock) override;
  // Takes the lock as LockAndRefresh does, without the check: the change that follows makes it.
  bool LockForChange(TKVRBaseObject* RowOwner, int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                     int32_t RowID, bool KeepTransactionLock) override;
  // 1010, the lock given back, when the locked row is not the one the cursor shows now.
  void CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) override;
  // 1006 for a row this manager does not hold.
  void Unlock(int32_t RowNumber) override;
  // Outside a transaction the owner's rows (every row without one); inside, only without an owner
  // the rows kept for the transaction, else nothing. 1006 when a release is refused.
  void UnlockAll(TKVRBaseObject* LockOwner) override;
  // Outside a transaction, while the table is held exclusively, for fewer than two rows or when any
  // row of the run is locked by this manager: false.
  bool LockTransactionRows(int32_t First, int32_t Count) override;
  bool EditsKeepTransactionLocks() override;
  // The walk's updates that assign no index column skip what cannot apply to them (UpdateRow).
  void BeginWalkChanges(TKVRRowValues& Values) override;
  void EndWalkChanges() noexcept override { FWalkValues = nullptr; }
  bool TransactionKeepsRowLock(int32_t RowNumber) override;
  bool IsRowLocked(int32_t RowNumber, bool IncludeTransactionLocks) const;
  // The rows locked for owners, and the rows kept until the transaction ends; nullptr while closed.
  const TKVRRowLocks* RowLocks() const { return FRowLocks.get(); }
  const TKVRRowLocks* TransactionRowLocks() const { return FTransactionRowLocks.get(); }
  // The transaction's locks of rows after the row file's last row, taken ahead for its inserts, end
  // before this row; 0 when it took none. Those rows do not exist yet.
  int32_t RowsLockedAheadEnd() const { return FRowsLockedAheadEnd; }
  // False when the row is still held elsewhere after the session's retries. Inside a transaction a
  // row kept for it comes back without a new physical lock.
  bool LockRow(TKVRBaseObject* LockOwner, int32_t RowNumber, bool KeepTransaction);
  // The physical lock of a row, with the session's retries and waits; false when still refused.
  bool TakeRowLock(int32_t RowNumber);
  // False for a row not held or a refused release. A lock kept for the transaction stays held.
  bool UnlockRow(int32_t RowNumber);

  // ---- Row changes (kvrtablechange.cpp). Each is one unit under the table's ltTransaction lock:
  // values completed, constraints checked, the update record of a published table written, the row
  // file and every index changed, the files written under ltWrite (not while the table is held
  // exclusively; inside a transaction only counted). A failure anywhere leaves the table's files and
  // cache as before the change (counters handed out before the check stay advanced, so those values
  // are not used again), inside a transaction too. Inside a transaction the changed row stays locked
  // until it ends. ----
  // A new row: its RowID (unless KeepExistingValues, which also writes no update record), version,
  // identity, generated and default values are assigned first.
  // ---- Constraints (kvrtablecheck.cpp) ----
  // The whole check of one row: Values are the new values (insert, update), the stored values (delete,
  // verification); ExistingNumber is the row changed or verified. Raises at the first violation (1004,
  // or the column's or constraint's own code and text; 1005 when a referenced key row is held
  // elsewhere; 402 when a constraint table is closed) after giving back the key locks taken so far.
  // On success every referenced key row found stays locked until UnlockConstraintKeys. A delete is
  // checked only against the foreign keys that reference the row. ForeignKeysOnly (maintenance
  // passes) checks the NOT NULL columns and the row's own foreign keys and, for a delete, the keys
  // other tables reference.
  void CheckConstraints(TKVRRowValues& Values, int32_t ExistingNumber, TKVRTableOperation OperationKind,
                        bool ForeignKeysOnly);
  // CheckConstraints, told whether an update changes any index key (IndexKeysChanged).
  void CheckConstraints(TKVRRowValues& Values, int32_t ExistingNumber, TKVRTableOperation OperationKind,
                        bool ForeignKeysOnly, bool KeysChanged);
  // One constraint of the table, as CheckConstraints checks it; a hidden one passes.
  void CheckConstraint(TKVRConstraint& Constraint, TKVRRowValues& Values, int32_t ExistingNumber,
                       TKVRTableOperation OperationKind, bool ForeignKeysOnly);
  // Gives back the key rows locked in the referenced tables; inside a transaction they stay held
  // until it ends. 1006 when a release is refused (the row change stays done).
  void UnlockConstraintKeys();
  // Whether the index holds Key exactly (its navigator left on the match); a match on
  // ExcludeRowNumber (not 0) counts only when the next key is equal too.
  bool FindKey(TKVRKeyValues& Key, int32_t IndexNumber, int32_t ExcludeRowNumber);
  // FindKey for a new row's key: in the primary key's index the search left unmatched stays held
  // for the row's own key insert (ChangeIndexes), which then does not search again.
  bool FindNewKey(TKVRKeyValues& Key, int32_t IndexNumber);
  // Key equals this manager's key buffer of the index.
  bool KeysEqual(TKVRKeyValues& Key, int32_t IndexNumber);
  // Locks the row the index navigator stands on for a referencing table's check (kept for the
  // transaction); true at once when the table is held exclusively or for a transaction. False when
  // another session holds the row after the retries.
  bool LockKey(int32_t IndexNumber);
  // Gives back every key row LockKey took; false when some release was refused.
  bool UnlockKeys();
  // The database's manager for Table, made when missing.
  TKVRTableManager& GetTableManager(TKVRBaseTable& Table);
  // The constraint checks of Operation over every stored row (ForeignKeysOnly) under the table's
  // ltRead lock, released again; at the first failing row ErrorFormat (row key text, message) is
  // logged and the error passes on. False when the progress answer asked to stop.
  bool CheckTableConstraints(TKVRTableOperation Operation, std::u16string_view StatusText,
                             std::u16string_view ErrorFormat);
  // 1004 (or the column's own error) for the first NOT NULL column of the table that is NULL in Values.
  void CheckRequiredColumns(TKVRRowValues& Values) const;
  [[noreturn]] void RequiredColumnError(TKVRCatalogColumn& Column) const;
  [[noreturn]] void ConstraintViolationError(TKVRConstraint& Constraint, std::u16string_view Detail) const;
  [[noreturn]] void KeyLockError(TKVRConstraint& Constraint, std::u16string_view Detail) const;
  [[noreturn]] void KeyUnlockError(TKVRConstraint& Constraint, std::u16string_view Detail) const;
  [[noreturn]] void ReferencedTableClosedError(TKVRBaseTable& ClosedTable) const;

  void InsertRow(TKVRRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                 int32_t& NewRowUpdateCounter, bool KeepExistingValues) override;
  // Adds a row to a table only this session sees, filled inside its batch update (a query's result
  // table without large objects, or an information table): the row number, defaults, generated
  // values, constraints and index keys as InsertRow gives them, but no single-change journal, row
  // lock or per-row write, as the batch is what succeeds or is rolled back whole; a failure leaves
  // the rows half stored and the caller aborts the batch. Any other table, or outside a batch
  // update, takes InsertRow. Answers the new row's number. InPlace (an information table's fill,
  // which reads none of its rows before the batch ends): a read-only table's row goes straight into
  // its file where the file takes it (TKVRTableFileManager::AppendInPlace), not into the cache; the
  // caller clears its values (TKVRRowValues::Clear) before it sets each row's.
  int32_t AppendBatchRow(TKVRRowValues& NewRowValues, bool InPlace = false);
  // Whether AppendBatchSlots may store this batch's rows: a query's result table outside a
  // transaction's view, without large objects, indexes or any column or constraint AppendBatchRow
  // fills or checks, whose rows Layout lays out.
  bool CanAppendBatchSlots(TKVRRowValues& Layout);
  // AppendBatchRow for a row made of Copies, written straight into its new slot (no values built
  // in between); a slot no copy writes stays NULL. Only after CanAppendBatchSlots said yes, within
  // the same batch update.
  int32_t AppendBatchSlots(const std::vector<TKVRRowSlotCopy>& Copies);
  // A hint before a fill of about Count rows: where the row file holds its bytes in memory, room is
  // made for them at once, so they are not moved again as the file grows.
  void ReserveBatchRows(int32_t Count);
  // Between BeginDeferredIndexes and EndDeferredIndexes, inside the batch update, the rows
  // AppendBatchRow adds without InsertRow enter the ordinary indexes over one character column only
  // at EndDeferredIndexes, their keys then read from the stored rows and each index's entries
  // entered in key order (where an insert finds its place after the last entry); the RowID index's
  // entries too, always entered at EndDeferredIndexes; their other indexes get the row's keys as it is added. With KeepUnbuilt,
  // for a read-only temporary table filled in its own batch update, those indexes are left marked
  // unbuilt instead (TKVRIndexManager::SetIndexUnbuilt) with their entries kept, and each is built
  // when something first reads it; the entries go when the files are emptied or the next fill
  // begins. After a failure the caller runs CancelDeferredIndexes and aborts the batch.
  void BeginDeferredIndexes();
  void EndDeferredIndexes(bool KeepUnbuilt = false);
  void CancelDeferredIndexes() noexcept;
  // Drops what EndDeferredIndexes kept for unbuilt indexes, leaving them empty: only right before
  // the table is emptied (a refill), whose failure leaves the table to be filled again.
  void ForgetUnbuiltIndexes();
  // Rewrites stored row ExistingRowNumber with the values; an update record only when some value
  // really changed. The row's old keys come from the stored row.
  void UpdateRow(TKVRRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t ExistingRowVersion,
                 int32_t& ExistingRowUpdateCounter) override;
  void DeleteRow(TKVRRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t ExistingRowVersion,
                 int32_t& ExistingRowUpdateCounter) override;
  // Removes every row. Unless IgnoreConstraints, every row is first checked as a delete (a key that
  // other tables reference stops it with the row's error logged); false when that pass was stopped.
  // Row versions keep rising after an empty. A published table logs a delete for every row and
  // keeps the update records not yet saved.
  bool Empty(bool IgnoreConstraints) override;

  // ---- Published updates (kvrtablelog.cpp) ----
  // Appends the update record of one change (Kind 0 insert, 1 update, 2 delete) to the
  // published-updates file; for an update or delete the key block comes from stored row RowNumber,
  // so it runs before the row changes. Update and delete need a primary key (1304 without one).
  void LogUpdate(int32_t RowNumber, TKVRRowValues& NewRowValues, int32_t Kind);

  // ---- Publishing and saving updates (kvrtablepublish.cpp) ----
  // Both run on a closed manager under the caller's ltExclusive lock, inside a catalog update. Publish
  // marks the table published (a new PublishID and PublishedOn), creates the published-updates file
  // when missing, sets PublishType to PublishBy and recomputes CheckSum, which every file header then
  // carries. Unpublish renames the published-updates file to its backup copy (which the caller keeps or
  // restores with the catalog), clears publishing and recomputes CheckSum the same way.
  void Publish(int32_t PublishBy);
  void Unpublish();
  // The update section of the table at the target's position: per logged record an Integer L and L
  // bytes, each record deflated alone when UpdatesCompression > 0. LastTimeStamp becomes the last
  // record's time stamp; CurrentSize grows by the log bytes read. An empty log writes nothing and
  // answers true; otherwise the last progress answer. 1304 when not published or on any failure.
  bool SaveUpdates(TKVRStream& TargetFileStream, int64_t TotalUpdatesSize, int64_t& CurrentSize,
                   int64_t& LastTimeStamp, int32_t UpdatesCompression);
  // The same section with the records never deflated; with WriteSize preceded by the Integer total of
  // the pairs that follow (a lone 0 for an empty log). 1304 when not published or on any failure.
  void SaveUpdatesToStream(TKVRStream& TargetStream, bool WriteSize);
  // Discards every logged record of a published table; nothing otherwise.
  void EmptyUpdates();
  // The time stamp of the record in the update buffer.
  int64_t GetNextUpdateTimestamp();

  // ---- Loading updates (kvrtablepublish.cpp); the manager open ----
  // Around every load into this table. Begin needs a primary key (1305 otherwise); with NoTriggers
  // every trigger is disabled until End gives each its own flag back. End empties the update buffer.
  void BeginLoadUpdates(bool NoTriggers);
  void EndLoadUpdates(bool NoTriggers);
  // Reads the next record of an update section (Integer L and L bytes, inflated when
  // UpdatesCompression > 0) into the update buffer; answers the bytes consumed, also added to
  // CurrentSize. A short read or a failed inflate is 1305.
  int32_t LoadNextUpdate(TKVRStream& SourceFileStream, int64_t TotalUpdatesSize, int64_t& CurrentSize,
                         int32_t UpdatesCompression);
  // Applies the buffered record as an insert, update or delete of the row its primary key finds,
  // inside the LOAD triggers, and logs it onward when this table is published. A record that passed
  // through this table before changes nothing. A record whose counts or lengths run past its end
  // changes nothing either: 1305 "Error reading ...". Every failure is 1305.
  void LoadUpdate(TKVRLoadUpdatesOptions LoadOptions);
  // Applies every record of an update stream section of TotalTableUpdatesSize bytes (never inflated).
  void LoadUpdatesFromStream(TKVRStream& SourceStream, int64_t TotalTableUpdatesSize,
                             TKVRLoadUpdatesOptions LoadOptions);
  // Writes the buffered record as one row of TargetTableManager's table: position 1 this table's
  // name, 2 the operation word, 3 the time stamp, 4 the publish IDs one a line, 5 the key block and 6
  // the column block as "name: value" lines.
  void LoadUpdatesIntoTable(TKVRTableManager& TargetTableManager);

  // ---- Backup sections (kvrtablebackup.cpp); the manager open ----
  // Appends the table's section: the per-file records of the row and index files, the BLOB file with
  // BLOB columns and the published-updates file when published (the terminator alone unless
  // BackupUpdates). False, with the rest unwritten, when the session's progress answer asked to stop.
  bool Backup(TKVRStream& TargetFileStream, int64_t TotalBackupSize, int64_t& CurrentSize, int32_t BackupCompression,
              bool BackupUpdates);
  // Reads a section written by Backup into the table's files, as the catalog describes the table now:
  // a BLOB or published-updates file the table no longer has is deleted, an empty log record gives an
  // empty log with a valid header. False when progress asked to stop.
  bool Restore(TKVRStream& SourceFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
               int32_t BackupCompression);

  // ---- Update-file errors: 1304 for the first three, 1305 for the rest, through the database ----
  [[noreturn]] void NotPublishedError();
  [[noreturn]] void UpdateWriteError();
  [[noreturn]] void SaveUpdatesError(std::u16string_view Message);
  [[noreturn]] void NoPrimaryKeyError();
  [[noreturn]] void UpdatesBufferSizeError();
  [[noreturn]] void UpdateReadError();
  [[noreturn]] void UpdateMetadataError(TKVRCatalogColumn& Column);
  [[noreturn]] void UpdateRowNotFoundError(std::u16string_view KeyText);
  [[noreturn]] void LoadUpdatesError(std::u16string_view Message);

  // Whether a close kept what the open built from the definition for the next open to take again.
  bool BuildKept() const { return FKeptBuild.Held; }

  // ---- The file managers as the row-source interface answers them ----
  TKVRRowsetManager* GetRowsetManager() override { return FRowsetManager.get(); }
  TKVRIndexManager* GetIndexManager() override { return FIndexManager.get(); }
  // nullptr without BLOB columns / while not published.
  TKVRBlobManager* GetBlobManager() override;
  TKVRPublishedUpdatesManager* GetPublishedUpdatesManager() override;
  TKVRStorageOwner& GetStorageOwner() override { return StorageOwner(); }

  // ---- Errors ----
  // Error 100 "There is an error in the metadata for the <type> <name> (<Text>)".
  [[noreturn]] void MetadataError(std::u16string_view Text) const;
  [[noreturn]] void RepairRequiredError() const;

 protected:
  bool CanKeepOpen() override;
  void OpenObject() override;
  void ReopenObject() override;
  void OpenReferencedObjects() override;
  void InitializeObject() override;
  void UninitializeObject() override;
  void CloseReferencedObjects() override;
  void CloseObject() override;

  int32_t GetRowCount() override;
  int32_t GetPhysicalRowCount() override;
  int32_t GetRowSize() override;
  int32_t GetUpdateCounter() override;
  int32_t GetBatchSize() override;
  bool GetEncrypted() override;
  TKVRCatalogColumns& GetColumns() override;
  TKVRCatalogIndexes& GetIndexes() override;
  bool LoadingUpdates() override;

 private:
  friend class TKVRTableStorage;

  // The table and session as the files see them.
  TKVRStorageOwner& StorageOwner() const;
  bool HasBlobs() const;
  bool IsPublished() const;
  bool InTransaction() const;
  bool InBatchUpdate() const;
  // Calls Action on each of the table's files in their fixed order; with the flags, those selected.
  template <class F>
  void ForEachFile(F&& Action);
  template <class F>
  void ForEachFile(bool Rows, bool Indexes, bool Blobs, bool Updates, F&& Action);
  // The file managers for a call made while closed; freed again afterwards.
  template <class F>
  void WithFileManagers(bool Create, F&& Action);
  void OpenOrCreateFiles();
  // After the files were opened under a read lock this call took: whether the lock stays for the
  // first read (KeepReadLock), which needs no other object's lock to be waited for meanwhile.
  bool KeepOpenReadLock();
  // The rows and views that applying and listing update records work in: made at the first use
  // after an open (most tables are never published), freed at the close.
  void CreatePublishedUpdatesRows();
  // The view over a stored row that the update log reads the key from; made at its first use.
  TKVRRowsetRowValues& LoggedRowValues();
  void CloseFiles();
  // The table-level check of a cache miss: false while this session holds the table for a change.
  bool CheckFilesForChanges();
  // The cache miss's check, under the read lock a cached step deferred.
  bool CheckFilesBeforeRead();
  // True when the read lock would be needed and no file of the change check was written since this
  // manager last read or wrote it.
  bool ReadLockNeedless();
  // True when no file of the change check was written since this manager last read or wrote it.
  // The row file's head answers for the index and BLOB files (see StampRowFile).
  bool CheckedFilesUnchanged();
  // Before the files are written: when the index or BLOB file has changes and the row file none, the
  // row file is marked modified, so that its header goes out with a new counter too. Every write of
  // a shared table's files thus changes the row file's head, and a reader's change check compares
  // that one head. Private tables (no other reader) are left as they are. The row file is written
  // first (ForEachFile), so a write cut short in a later file leaves the row head changed.
  void StampRowFile();
  // The change check under the read lock: false, nothing looked at, when the lock is refused.
  bool LockAndCheckFiles();
  bool ExclusivelyLocked() const;
  // The walk of UnlockAll over one list: Transaction releases every lock, else the owner's (all
  // with no owner) unless kept for the transaction.
  bool UnlockListRows(TKVRRowLocks& Locks, TKVRBaseObject* LockOwner, bool Transaction);
  // Physically releases Locks' rows First .. First + Count - 1 and removes them from Locks (and from
  // the constraint locks when Locks is FRowLocks); false after the first release that failed.
  bool UnlockRowRun(TKVRRowLocks& Locks, int32_t First, int32_t Count);
  // A configuration or information table (re)filled by the database: true, with Result true. Kept
  // out of CheckForChanges, whose other tables' steps would pay for its frame.
  [[gnu::noinline]] bool CheckLoadedTable(bool ManualRefresh, bool& Result);
  // CheckForChanges for a table the database loads rows into (a configuration or information
  // table), out of line for the same reason.
  [[gnu::noinline]] bool CheckLoadedForChanges(bool ManualRefresh);
  void RollbackFiles() noexcept;
  // Before the files are written: every changed file marked as being written (see
  // TKVRTableFileManager::MarkWriting), so that a write cut short between two files is seen.
  void MarkFilesWriting();
  // Inside a transaction: every file counts a change it keeps until the commit (MarkChanged).
  void CountFileChanges() noexcept;
  // After a failed write: the files it did not reach lose their mark again.
  void UnmarkFilesWriting() noexcept;
  // Runs WriteFiles, which writes the files in place, inside a unit of the journal that covers them
  // (flushed when Flush); inside a unit already sealed by the caller, or without a journal, it just
  // runs. A failure puts the original bytes back, makes the changes pending again and passes on.
  template <class F>
  void WriteJournaled(bool Flush, F&& WriteFiles);
  // Every file's change journal (see TKVRTableFileManager::BeginChange); undoing also drops the index
  // navigators' positions, which may stand on undone pages. Without Indexes the index file is left
  // out: only for a change that cannot touch it.
  void BeginFileChanges(bool Indexes = true);
  void EndFileChanges();
  void UndoFileChanges() noexcept;
  // Every file but the published updates emptied in the cache, the row file keeping its last version.
  void EmptyFiles();
  // A delete record for every live row of a published table.
  void LogEmpty();
  // What a row change's Store may touch, so what its journals must keep: every file; every file
  // but the indexes; or nothing that a failure could leave half written (one row's bytes copied
  // whole into its slot, after every check that can fail), which needs no journal at all.
  enum class TChangeJournal { All, NoIndexes, None };
  // The frame of one row change (kvrtablechange.cpp): Prepare completes and checks the values (and
  // may answer what Store can touch), Store changes the files under their journals and answers the
  // row number.
  template <class P, class S>
  void RunRowChange(TKVRRowValues& Values, P&& Prepare, S&& Store);
  // Writes the change under ltWrite (unless held exclusively); inside a transaction RowNumber's lock
  // is kept until it ends.
  void WriteRowChange(int32_t RowNumber);
  // After a failed change outside a transaction: the counters it advanced are written, so that the
  // header holds no unwritten change once ltTransaction is released. Errors are dropped.
  void WriteAfterFailure() noexcept;
  void HoldTransactionRowLock(int32_t RowNumber);
  // The counted ltTransaction given back, a failure dropped (the change's own error goes on).
  void UnlockTransaction() noexcept;
  // Inside a transaction that holds the table's ltTransaction already: a row change's own count
  // would rise and fall with nothing in between that reads it, so the change takes none.
  bool TransactionLockHeld() const;
  // Index maintenance of one change over every index that has a navigator.
  enum TIndexChange : uint8_t { icInsert, icUpdate, icDelete };
  void ChangeIndexes(TKVRRowValues& Values, int32_t RowNumber, TIndexChange Change);
  // One column entry of an update record: name, data type, sub type, the value's stream form.
  void WriteLogColumn(TKVRMemoryStream& Stream, TKVRCatalogColumn& Column, TKVRValue& Value);
  void OpenConstraintTables();
  void CloseConstraintTables(int32_t Last);

  // Loading updates (kvrtablepublish.cpp). The record readers raise UpdateReadError rather than
  // read past the record in the update buffer.
  int32_t ReadUpdateInteger();
  std::u16string ReadUpdateString();
  // The update buffer from its start: the publish IDs into UpdatePublishIDs; answers the operation.
  int32_t ReadUpdateHeader(int64_t& TimeStamp);
  // Walks the whole buffered record, every count and length checked against its end.
  void CheckUpdateRecord();
  void ApplyUpdateRecord(TKVRLoadUpdatesOptions LoadOptions);
  void ReadColumnBlock(TKVRRowValues& Values);
  // Finds the row of the record's key (FPublishedUpdatesRowValues) and copies it into
  // FPublishedUpdatesNewRow; an update record without the missing-row options raises when none.
  bool FindUpdateRow(int32_t Operation, TKVRLoadUpdatesOptions LoadOptions);
  std::u16string FormatColumnBlock();
  void WriteUpdateRecordRow(TKVRTableManager& Target);
  // Whether the primary key is only the table's hidden system key (row IDs are local to a copy).
  bool SystemPrimaryKey() const;
  // "Updates and deletes need a primary key of the table's own columns in the <table>": 1304 when
  // Saving (logging a change), else 1305.
  [[noreturn]] void SystemKeyError(bool Saving);

  // Expressions of the columns and constraints.
  void InitializeDefaults();
  void ResetDefaults();
  void InitializeGenerated();
  void ResetGenerated();
  void EvaluateColumn(TKVRExprToken* Tokens, TKVRRowValues& Values, TKVRValue& Result);

  // Key definitions, navigators and key buffers by index number.
  const TKVRIndexKeyDef& IndexKeyDef(int32_t IndexNumber);
  void CreateIndexNavigator(int32_t IndexNumber);
  void FreeIndexNavigator(int32_t IndexNumber);
  void RemoveIndexNavigator(int32_t IndexNumber);
  void CreateIndexKeyValues(int32_t IndexNumber);
  void FreeIndexKeyValues(int32_t IndexNumber);
  void RemoveIndexKeyValues(int32_t IndexNumber);
  void CreateIndexFileBackupCopy();
  bool BuildIndex(int32_t IndexNumber, bool RemoveDuplicateRows);
  // After a failed or stopped build: no navigator or key buffer for the index, the index file as
  // before.
  void UndoIndexBuild(int32_t IndexNumber);
  TKVRIndexNavigator& Navigator(int32_t IndexNumber) const;

  // Verification steps (kvrtableverify.cpp).
  bool VerifyFile(TKVRTableFileManager& File, bool& FoundErrors, bool RepairErrors);
  void VerifyTextSizes(TKVRRowsetRow& Row, TKVRRowValues& Values, bool& FoundErrors, bool RepairErrors);
  void VerifyBlobs(TKVRRowsetRow& Row, TKVRRowValues& Values, TKVRSparseBitmap& UsedBlocks, bool& FoundErrors,
                   bool RepairErrors);
  // False when the row was deleted by the repair.
  bool VerifyRowConstraints(TKVRRowsetRow& Row, TKVRRowValues& Values, int32_t RowNumber, bool& FoundErrors,
                            bool RepairErrors);
  void VerifyRowIndexes(TKVRRowValues& Values, int32_t RowNumber, bool& FoundErrors, bool RepairErrors);
  bool VerifyRows(bool& FoundErrors, bool RepairErrors);
  bool RebuildMarkedIndexes();
  bool RepairRows(bool& FoundErrors, bool RepairErrors);

  // Alteration steps (kvrtablealter.cpp).
  // New values from the existing ones by each new column's OldPosition; a value that does not
  // convert becomes NULL with a logged line.
  void MapColumns(TKVRBaseTable& NewTable, TKVRRowValues& Existing, TKVRRowValues& New);
  // The result-set indexes of this (the new) table dropped, last to first.
  void DropResultSetIndexes();
  bool CopyIndexFile(TKVRTableManager& NewTableManager);
  // Empties the index's pages, written with OldKeySize, and gives it fresh navigator and key buffer.
  void EmptyIndexWithKeySize(int32_t IndexNumber, int32_t OldKeySize);
  // On the new manager: Index's keys from every live row of RowsetManager.
  bool BuildIndexFromRows(TKVRRowsetManager& RowsetManager, int32_t IndexNumber);
  bool CheckNewKeyConstraint(TKVRRowsetManager& RowsetManager, TKVRConstraint& Constraint);
  void SetupConstraintIndex(TKVRConstraint& Constraint, TKVRCatalogIndex& Index);
  void CheckRequiredColumns(TKVRBaseTable& Table, TKVRRowValues& Values);
  void CheckAlteredCheckConstraints(TKVRBaseTable& Table, TKVRRowValues& Values);
  // Logs the row-failure message for the row of Values (named by Namer's primary key).
  void LogRowFailure(TKVRTableManager& Namer, TKVRRowValues& Values, const std::exception& E);
  // Whether a key column's or a row column's value is in the new row different from the current one.
  bool ValueChanged(TKVRRowValues& Values, int32_t Position, int32_t Collation);
  // The position of the column a text index takes its words from.
  // The constraint checks by kind; a key's referencing foreign keys are checked for deletes and key
  // changes.
  void CheckKeyConstraint(TKVRConstraint& Constraint, TKVRRowValues& Values, int32_t ExistingNumber,
                          TKVRTableOperation OperationKind, bool ForeignKeysOnly);
  void CheckReferencingKeys(TKVRConstraint& Constraint, TKVRRowValues& Values, int32_t ExistingNumber,
                            TKVRTableOperation OperationKind, bool ForeignKeysOnly);
  void CheckForeignKey(TKVRConstraint& Constraint, TKVRRowValues& Values, TKVRTableOperation OperationKind,
                       bool ForeignKeysOnly);
  void CheckCheckConstraint(TKVRConstraint& Constraint, TKVRRowValues& Values);
  // The key buffer's values as text, joined by commas.
  std::u16string KeyText(int32_t IndexNumber) const;
  int32_t TextColumnPosition(int32_t IndexNumber);
  void WordKeys(std::unique_ptr<TKVRWordList>& Words, TKVRRowValues& Values, int32_t RowNumber, int32_t IndexNumber,
                bool Insert);

  TKVRTableDatabase* FDatabase;
  TKVRBaseTable* FTable;
  TKVRFileManager* FFileManager;
  TKVRTableLoadKind FLoadKind;
  std::unique_ptr<TKVRTableStorage> FStorage;
  std::unique_ptr<TKVRRowsetManager> FRowsetManager;
  // The read-lock hold under which CheckFilesForChanges last looked at the files, told apart by the
  // table's grant counts.
  struct TCheckedHold {
    bool Valid = false;
    uint32_t ReadGrants = 0;
    uint32_t ExclusiveGrants = 0;
  };
  TCheckedHold FCheckedHold;
  // RollbackJournal's last answer: whether FJournalRowset's folder is FJournalAsked's.
  TKVRRollbackJournal* FJournalAsked = nullptr;
  const TKVRRowsetManager* FJournalRowset = nullptr;
  bool FJournalMatches = false;
  std::unique_ptr<TKVRIndexManager> FIndexManager;
  std::unique_ptr<TKVRBlobManager> FBlobManager;
  std::unique_ptr<TKVRPublishedUpdatesManager> FPublishedUpdatesManager;
  std::unique_ptr<TKVRRowsetNavigator> FRowsetNavigator;
  // One per index, by index number; the key definitions outlive the navigators and key buffers
  // that refer to them.
  std::vector<std::unique_ptr<TKVRIndexKeyDef>> FKeyDefs;
  // IndexColumnPositions' answer, for the index count and column layout it was worked out at.
  std::vector<int32_t> FIndexColumns;
  // The row value flag bits (TKVRRowValues::FlagBit) of FIndexColumns' positions.
  uint64_t FIndexColumnFlags = 0;
  bool FIndexColumnsKnown = false;
  uint32_t FIndexColumnsEpoch = 0;
  int32_t FIndexColumnsIndexCount = 0;
  // The row values of the walk under way (BeginWalkChanges) when their updates that assign no
  // index column read nothing of the stored row and store plain bytes: the table is not published,
  // has no generated, large object or check constraint column and Values lay the row out as the
  // row file does. FIndexColumnFlags is then the walk's. nullptr otherwise.
  const TKVRRowValues* FWalkValues = nullptr;
  std::vector<std::unique_ptr<TKVRIndexNavigator>> FIndexNavigators;
  std::vector<std::unique_ptr<TKVRIndexKeyValues>> FKeyValues;
  std::unique_ptr<TKVRMemoryStream> FPublishedUpdatesStream;
  std::unique_ptr<TKVRMemoryStream> FPublishedUpdatesCompressStream;
  std::unique_ptr<TKVRMemoryStream> FLoggedRowStream;
  std::unique_ptr<TKVRMemoryStream> FBlobCompressStream;
  int32_t FPublishedUpdatesIndexNumber = -1;
  // The row FindUpdateRow found: its number and update counter.
  int32_t FPublishedUpdatesRowNumber = 0;
  int32_t FPublishedUpdatesRowUpdateCounter = 0;
  std::unique_ptr<TKVRRowsetRow> FPublishedUpdatesRow;
  std::unique_ptr<TKVRRowsetRow> FPublishedUpdatesNewRow;
  std::unique_ptr<TKVRRowsetRowValues> FPublishedUpdatesRowValues;
  std::unique_ptr<TKVRRowsetRowValues> FPublishedUpdatesNewRowValues;
  std::unique_ptr<TKVRRowsetRowValues> FLoggedRowValues;
  // Rows locked for an owner; rows held until the transaction ends; key rows locked for constraint
  // checks (also in FRowLocks). They exist while the manager is open.
  std::unique_ptr<TKVRRowLocks> FRowLocks;
  std::unique_ptr<TKVRRowLocks> FTransactionRowLocks;
  int32_t FRowsLockedAheadEnd = 0;
  std::unique_ptr<TKVRRowLocks> FConstraintRowLocks;
  // Set before a check of this table locks a referenced key row, cleared once UnlockConstraintKeys
  // gave back all of them: without it the walk over the constraints finds nothing to give back.
  bool FConstraintKeysTaken = false;
  // Constraint tables opened by OpenReferencedObjects, in list order.
  std::vector<TKVRSchemaObjectManager*> FConstraintManagers;
  bool FCheckingConfigLoad = false;
  bool FCheckingInformationLoad = false;
  bool FConstraintsDeletedRows = false;
  bool FIndexBuildDeletedRows = false;
  // The indexes whose entries a fill holds back (BeginDeferredIndexes), and the rows it added
  // meanwhile, in the order they came: an index's key texts are read from those rows when it is
  // built, so a fill whose indexes no one reads never reads them.
  struct TKVRDeferredIndex {
    int32_t IndexNumber = 0;
  };
  struct TKVRDeferredRow {
    int32_t RowNumber = 0;
    int32_t RowID = 0;
  };
  std::vector<TKVRDeferredIndex> FDeferredIndexes;
  std::vector<TKVRDeferredRow> FDeferredRows;
  // What OpenObject built from the definition of a named base table (file managers, navigators, key
  // definitions and buffers), kept by CloseObject for the next open. Held apart, so that a closed
  // manager has no file managers, as before. Valid while the table's definition stamp, exclusive lock
  // grants, checksum and index count are those it was built under: every structural change, here or
  // loaded from the catalog file after another session's, moves one of them.
  struct TKVRKeptBuild {
    std::vector<std::unique_ptr<TKVRIndexKeyDef>> KeyDefs;
    std::unique_ptr<TKVRRowsetManager> Rows;
    std::unique_ptr<TKVRIndexManager> Indexes;
    std::unique_ptr<TKVRBlobManager> Blobs;
    std::unique_ptr<TKVRPublishedUpdatesManager> Updates;
    std::unique_ptr<TKVRRowsetNavigator> RowsetNavigator;
    std::vector<std::unique_ptr<TKVRIndexNavigator>> IndexNavigators;
    std::vector<std::unique_ptr<TKVRIndexKeyValues>> KeyValues;
    // The open's row lock sets and scratch streams, each as a new one would be (no lock, no byte);
    // those a close could not leave so are not kept.
    std::unique_ptr<TKVRRowLocks> RowLocks, TransactionRowLocks, ConstraintRowLocks;
    std::unique_ptr<TKVRMemoryStream> PublishedUpdatesStream, PublishedUpdatesCompressStream, LoggedRowStream,
        BlobCompressStream;
    uint32_t DefinitionStamp = 0;
    uint32_t ExclusiveGrants = 0;
    uint32_t CheckSum = 0;
    int32_t CharacterSet = 0;
    bool Held = false;
  };
  TKVRKeptBuild FKeptBuild;
  // Whether this close may keep what the open built: a named base table of no maintenance, closed
  // unforced, outside a transaction and an exclusive lock.
  bool BuildKeepable() const;
  void KeepBuild();
  // Takes the kept build back when it is still valid (true); frees it otherwise.
  bool TakeKeptBuild();
  void FreeKeptBuild() noexcept;
  bool FDeferringIndexes = false;
  // The RowID index, whose entries a fill also holds back: they are entered from FDeferredRows at
  // EndDeferredIndexes, in the order the rows came (ascending RowIDs), each after the last. -1: none.
  int32_t FDeferredRowIDIndex = -1;
  // Every index of the table is held back (the RowID index among them): a row adds only its entry
  // to FDeferredRows. Fixed from BeginDeferredIndexes on (no index is made or dropped during a fill).
  bool FDeferredRowsOnly = false;
  // The index keys of a row AppendBatchRow adds while deferring: held back or inserted.
  void AddDeferringKeys(TKVRRowValues& Values, int32_t RowNumber);
  void InsertDeferredEntries(const TKVRDeferredIndex& Deferred, TKVRIndexNavigator& Nav);
  void InsertDeferredRowIDs(int32_t IndexNumber);
  // Forgets the held-back indexes and rows.
  void ClearDeferredIndexes() noexcept;
  // The index file's request to build an index EndDeferredIndexes left unbuilt: its kept entries
  // entered and written at once, counted as no change (the rows are as they were). A failure
  // leaves the table to be filled again.
  void BuildUnbuiltIndex(int32_t IndexNumber);
};

}  // namespace kvr
