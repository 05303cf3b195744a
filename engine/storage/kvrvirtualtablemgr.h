// The row-source interface of tables and views (TKVRVirtualTableManager) and what every row source
// shares: the read-only and privilege checks before a change, the row lock and refresh around an
// update or delete, the BEFORE, AFTER and ERROR triggers around a change with the retry and abort of
// ERROR triggers, and the stack of OLD rows of nested changes. Descendants do the physical work.
// Threads: a manager belongs to one session and is used on that session's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/kvrschemamgr.h"

namespace kvr {

class TKVRBlobManager;
class TKVRCatalogColumn;
class TKVRCatalogColumns;
class TKVRCatalogIndexes;
class TKVRIndexManager;
class TKVRMemoryStream;
class TKVRPublishedUpdatesManager;
class TKVRReferencedTriggers;
class TKVRRowsetManager;
class TKVRRowsetRow;
class TKVRRowsetRowValues;
class TKVRStorageOwner;
class TKVRTrigger;

// Privileges a row change needs.
constexpr int32_t KVRPrivilegeInsert = 1;
constexpr int32_t KVRPrivilegeUpdate = 2;
constexpr int32_t KVRPrivilegeDelete = 3;
// Event function code under which a failing trigger is logged.
constexpr int32_t KVRFunctionTrigger = 153;

// The OLD row of one update or delete in progress: a private copy of the stored row, filled only in
// the columns some trigger reads from it or watches (and the sources of such computed columns).
class TKVRTriggerState : public TKVRBaseObject {
 public:
  // Makes the private row buffer through Owner and the row values over it.
  explicit TKVRTriggerState(TKVRVirtualTableManager& Owner);
  ~TKVRTriggerState() override;
  TKVRTriggerState(const TKVRTriggerState&) = delete;
  TKVRTriggerState& operator=(const TKVRTriggerState&) = delete;

  TKVRRowsetRow& OldRow() const { return *FOldRow; }
  TKVRRowsetRowValues& OldRowValues() const { return *FOldRowValues; }
  // The stored row, held only while Initialize runs; nullptr otherwise.
  TKVRRowsetRow* TriggerRow() const { return FTriggerRow; }
  TKVRRowsetRowValues& TriggerRowValues() const { return *FTriggerRowValues; }

  // Fills the OLD row from stored row ExistingRowNumber; the stored row is given back in every
  // outcome. Raises 1008 when the row cannot be read.
  void Initialize(int32_t ExistingRowNumber);

 private:
  // Copies the column at Position (or, for a computed column, the columns it is computed from).
  void CopyColumn(int32_t Position, int32_t Depth);

  TKVRVirtualTableManager& FVirtualTableManager;
  std::unique_ptr<TKVRRowsetRow> FOldRow;
  std::unique_ptr<TKVRRowsetRowValues> FOldRowValues;
  TKVRRowsetRow* FTriggerRow = nullptr;
  std::unique_ptr<TKVRRowsetRowValues> FTriggerRowValues;
};

// Base of the table and view managers: the interface through which cursors, statements and the
// database manager read and change rows.
class TKVRVirtualTableManager : public TKVRSchemaObjectManager {
 public:
  // The evaluation context's current table becomes the managed table or view.
  TKVRVirtualTableManager(TKVRManagerDatabase* OwnerDatabaseManager, TKVRVirtualTable* SchemaObjectToManage);
  ~TKVRVirtualTableManager() override;

  TKVRVirtualTable* VirtualTable() const { return FVirtualTable; }
  int32_t RowCount() { return GetRowCount(); }
  int32_t PhysicalRowCount() { return GetPhysicalRowCount(); }
  int32_t RowSize() { return GetRowSize(); }
  int32_t UpdateCounter() { return GetUpdateCounter(); }
  int32_t BatchSize() { return GetBatchSize(); }
  bool Encrypted() { return GetEncrypted(); }
  TKVRCatalogColumns& Columns() { return GetColumns(); }
  TKVRCatalogIndexes& Indexes() { return GetIndexes(); }
  // The trigger state of the innermost update or delete in progress; nullptr when none.
  TKVRTriggerState* TriggerState() const { return FTriggerState.get(); }

  // A cursor over the rows, read-only when OpenReadOnly or the table is read-only. An indexed cursor
  // starts on the table's primary-key index; the visible columns are mapped. Nothing is left behind
  // when this fails.
  virtual std::unique_ptr<TKVRCursor> CreateCursor(std::u16string_view CursorName, bool OpenReadOnly,
                                                   bool OpenExclusive, bool Indexed);

  // ---- Row changes. Each returns true when the change was made. ----
  // Read-only error 403, then privilege error 503; then BEFORE triggers, InsertRow and AFTER
  // triggers, with ERROR triggers on an engine error (retry runs the whole sequence again). False
  // when a BEFORE trigger aborted, or when an ERROR trigger consumed an error before the row was
  // stored.
  bool Insert(TKVRRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
              int32_t& NewRowUpdateCounter, bool KeepExistingValues);
  // As Insert around UpdateRow, with the row locked (optimistic protocol) or refreshed (pessimistic)
  // first and the OLD row kept for triggers. False without lock or trigger when nothing was modified.
  bool Update(TKVRBaseObject* ExistingRowOwner, TKVRRowValues& ExistingRowValues, int32_t ExistingRowNumber,
              int32_t ExistingRowVersion, int32_t& ExistingRowUpdateCounter);
  // Lets the next Update, when it is one of RowNumber, take the caller's row for the stored one
  // without checking it again: the row's lock has been the transaction's since before the caller read
  // the row (EditKeepsTransactionLock said so), and nothing has run since. Set only under the
  // pessimistic protocol: that Update does not ask the protocol again. The next Update forgets it,
  // whichever row it changes.
  void SetRowHeldSinceRead(int32_t RowNumber) { FRowHeldSinceRead = RowNumber; }
  // As Update around DeleteRow; the row is always locked (and its modification checked) first.
  bool Delete(TKVRBaseObject* ExistingRowOwner, TKVRRowValues& ExistingRowValues, int32_t ExistingRowNumber,
              int32_t ExistingRowVersion, int32_t& ExistingRowUpdateCounter);
  // Error 403 when the table is read-only and not a system object.
  virtual void CheckReadOnly(std::u16string_view OperationName);

  // ---- Triggers ----
  // The stack is made at its first push (Create makes it if missing) and freed, with the current
  // state, when the table closes.
  void CreateTriggerStates();
  void FreeTriggerStates();
  // With triggers on the table: a new OLD row for ExistingRowNumber becomes current (the enclosing
  // one is kept); Pop frees it and brings the enclosing one back. Nothing without triggers.
  void PushTriggerState(int32_t ExistingRowNumber);
  void PopTriggerState();
  // Prepares (or releases) the WHEN condition and body of every trigger, unless the table has none
  // or is in maintenance.
  virtual void InitializeTriggers();
  virtual void ResetTriggers();
  // Runs one trigger when it is enabled and applies (for an update with watched columns: one of them
  // was assigned and differs from the OLD value under its collation); answers whether its body ran.
  // The body runs in a fresh copy of this manager's context with the row variables bound; a failure
  // is logged once (function code 153) and passed on.
  bool ExecuteTrigger(TKVRTrigger& Trigger, TKVRTableOperation OperationType, TKVRRowValues* OldRowValues,
                      TKVRRowValues* NewRowValues, const EKVRException* CurException, bool& RetryAfterException,
                      bool& Aborted);
  // The BEFORE (AFTER) triggers of the operation (the LOAD list for toLoadRow, which tells its
  // triggers LoadOperationType) in order until one aborts, under the table owner's rights and a
  // progress frame; the caller's user is back afterwards in every outcome.
  void ExecuteBeforeTriggers(TKVRRowValues* OldRowValues, TKVRRowValues* NewRowValues,
                             TKVRTableOperation OperationType, TKVRTableOperation LoadOperationType, bool& Aborted);
  void ExecuteAfterTriggers(TKVRRowValues* OldRowValues, TKVRRowValues* NewRowValues,
                            TKVRTableOperation OperationType, TKVRTableOperation LoadOperationType, bool& Aborted);
  // The ERROR triggers likewise, until one retries or aborts; true when any ran.
  bool ExecuteErrorTriggers(const EKVRException& CurException, TKVRRowValues* OldRowValues,
                            TKVRRowValues* NewRowValues, TKVRTableOperation OperationType,
                            TKVRTableOperation LoadOperationType, bool& RetryAfterException, bool& Aborted);

  // ---- Row errors: the table's type name and name fill the message ----
  [[noreturn]] virtual void RowLockError();
  [[noreturn]] virtual void RowUnlockError();
  [[noreturn]] virtual void RowDeletedError();
  [[noreturn]] virtual void RowModifiedError();
  [[noreturn]] virtual void RowCorruptedError();
  [[noreturn]] virtual void RowNotVisibleError();
  [[noreturn]] virtual void ReadOnlyError(std::u16string_view OperationName);

  // ---- Physical work of the descendants ----
  // The table's four file managers; BLOB and published-updates managers are nullptr while the table
  // has no BLOB columns or is not published.
  virtual TKVRRowsetManager* GetRowsetManager() = 0;
  virtual TKVRIndexManager* GetIndexManager() = 0;
  virtual TKVRBlobManager* GetBlobManager() = 0;
  virtual TKVRPublishedUpdatesManager* GetPublishedUpdatesManager() = 0;
  // Whose BLOB store and evaluation row values of the stored rows use.
  virtual TKVRStorageOwner& GetStorageOwner() = 0;
  // Fills the DEFAULT expressions into new row values; nothing here.
  virtual void AssignDefaultValues(TKVRRowValues& RowValues) { (void)RowValues; }
  virtual void InsertRow(TKVRRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                         int32_t& NewRowUpdateCounter, bool KeepExistingValues) = 0;
  virtual void UpdateRow(TKVRRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t ExistingRowVersion,
                         int32_t& ExistingRowUpdateCounter) = 0;
  virtual void DeleteRow(TKVRRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t ExistingRowVersion,
                         int32_t& ExistingRowUpdateCounter) = 0;
  // True when another session changed the table's files since they were last read.
  virtual bool CheckForChanges(bool ManualRefresh) = 0;
  virtual void BeginBatchUpdate() = 0;
  virtual void FlushBatchUpdate() = 0;
  virtual void EndBatchUpdate() = 0;
  virtual void AbortBatchUpdate() = 0;
  virtual void Flush() = 0;
  // Raises 1007, 1008 or 1012 when the cached row is no longer the stored row.
  virtual void Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID,
                       bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) = 0;
  // Locks the row for RowOwner and refreshes it; true when this call took the lock; raises 1005.
  virtual bool LockAndRefresh(TKVRBaseObject* RowOwner, int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                              int32_t RowID, bool SkipRowModifiedCheck, bool ForceRowModifiedCheck,
                              bool KeepTransactionLock) = 0;
  // As LockAndRefresh, for a change that checks the row under the lock itself right after (Update
  // in the pessimistic protocol): a manager may leave the check to that change.
  virtual bool LockForChange(TKVRBaseObject* RowOwner, int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                             int32_t RowID, bool KeepTransactionLock) {
    return LockAndRefresh(RowOwner, RowNumber, RowVersion, RowUpdateCounter, RowID, false, false,
                          KeepTransactionLock);
  }
  // When the numbers differ: unlocks LockedRowNumber and raises 1010.
  virtual void CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) = 0;
  // Raise 1006 on failure; UnlockAll(nullptr) releases every row lock.
  virtual void Unlock(int32_t RowNumber) = 0;
  virtual void UnlockAll(TKVRBaseObject* LockOwner) = 0;
  // Inside a transaction, the locks of rows First .. First + Count - 1, which the transaction is about
  // to lock for its edits, taken together and kept for it, as if each row had been locked for an edit
  // and released: the edits then find them held. False, taking nothing, when the manager cannot (here)
  // or when some row is held already or elsewhere; the edits then lock row by row as always.
  virtual bool LockTransactionRows(int32_t First, int32_t Count) {
    (void)First;
    (void)Count;
    return false;
  }
  // Whether an edit of RowNumber may leave the row's lock where it is instead of taking it for its
  // cursor and giving it back: inside a transaction the row is kept for it with no owner holding it,
  // and the change runs no trigger or check constraint (user code, which could reach the row through
  // another cursor meanwhile). Both parts below.
  bool EditKeepsTransactionLock(int32_t RowNumber) {
    return EditsKeepTransactionLocks() && TransactionKeepsRowLock(RowNumber);
  }
  // The table's part of it, the same for every row: inside a transaction, not held exclusively, with
  // no trigger or check constraint. It holds until the transaction ends or the table's definition
  // changes, so a statement that runs no user code may ask once for all its rows. False here.
  virtual bool EditsKeepTransactionLocks() { return false; }
  // An UPDATE's walk that runs no user code (no trigger, check constraint, condition per row or
  // SET value calling any; EditsKeepTransactionLocks asked first) changes the rows of Values alone:
  // what its changes find from the table's definition and Values' layout, which nothing in the walk
  // can change, may be found once. Until EndWalkChanges, which the walk calls also on failure.
  virtual void BeginWalkChanges(TKVRRowValues& Values) { (void)Values; }
  virtual void EndWalkChanges() noexcept {}
  // The row's part: the transaction keeps RowNumber's lock with no owner holding it. False here.
  virtual bool TransactionKeepsRowLock(int32_t RowNumber) {
    (void)RowNumber;
    return false;
  }
  // A fresh row buffer of the table's row size, owned by the caller.
  virtual std::unique_ptr<TKVRRowsetRow> CreateNewRow() = 0;
  // Stored row RowNumber from the row cache (Direction 0: that row alone), held until PutRow;
  // nullptr when it cannot be read.
  virtual TKVRRowsetRow* GetRow(int32_t RowNumber, int32_t Direction) = 0;
  virtual void PutRow(TKVRRowsetRow* Row) = 0;
  virtual bool CreateIndex(int32_t IndexNumber, bool CreateEmpty) = 0;
  virtual void BeginAlterIndex(int32_t IndexNumber) = 0;
  virtual bool EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) = 0;
  virtual void CancelAlterIndex(int32_t IndexNumber) = 0;
  virtual bool DropIndex(int32_t IndexNumber, bool CreateBackup) = 0;
  // Deletes every row; true here.
  virtual bool Empty(bool IgnoreConstraints) {
    (void)IgnoreConstraints;
    return true;
  }
  virtual void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream,
                              bool Decompress) = 0;
  virtual void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream,
                               int32_t BlobCompression, int32_t& CompressedSize) = 0;
  virtual void ReadPublishedUpdatesStream(int32_t& BlockNumber, TKVRMemoryStream& PublishedUpdatesStream,
                                          bool Decompress) = 0;
  virtual void WritePublishedUpdatesStream(TKVRMemoryStream& PublishedUpdatesStream,
                                           int32_t PublishedUpdatesCompression) = 0;

 protected:
  virtual int32_t GetRowCount() = 0;
  virtual int32_t GetPhysicalRowCount() = 0;
  virtual int32_t GetRowSize() = 0;
  virtual int32_t GetUpdateCounter() = 0;
  virtual int32_t GetBatchSize() = 0;
  virtual bool GetEncrypted() = 0;
  virtual TKVRCatalogColumns& GetColumns() = 0;
  virtual TKVRCatalogIndexes& GetIndexes() = 0;
  // Whether the table is loading published updates now, as its triggers are told; false here.
  virtual bool LoadingUpdates() { return false; }

 public:
  // Where the rows its triggers see (OLD and NEW, rows of the managed table or, for a view, of the
  // table under it) hold Column, a column of the managed table or view; -1 when they hold none.
  virtual int32_t TriggerRowPosition(TKVRCatalogColumn& Column) const;

 protected:

 private:
  // The change sequence of Insert, Update and Delete: BEFORE triggers, Change, AFTER triggers, with
  // the ERROR triggers deciding on an engine error.
  struct TChange;
  bool RunChange(const TChange& Change);

 protected:
  bool HasTriggers() const;
  // The row the UpdateRow under way changes while the transaction holds its lock (see
  // SetRowHeldSinceRead); 0 outside such a change.
  int32_t TransactionHeldRow() const { return FTransactionHeldRow; }

 private:
  // The list of Kind's time for OperationType (nullptr for an operation without triggers).
  TKVRReferencedTriggers* TriggerList(int32_t ActionTime, TKVRTableOperation OperationType) const;
  // Runs the triggers of one list as ExecuteBeforeTriggers describes; StopOnRetry for ERROR lists.
  bool ExecuteTriggerList(int32_t ActionTime, const EKVRException* CurException, TKVRRowValues* OldRowValues,
                          TKVRRowValues* NewRowValues, TKVRTableOperation OperationType,
                          TKVRTableOperation LoadOperationType, bool& RetryAfterException, bool& Aborted);
  // Whether an update trigger with watched columns applies to the row.
  bool WatchedColumnChanged(TKVRTrigger& Trigger, TKVRRowValues* OldRowValues, TKVRRowValues* NewRowValues) const;
  [[noreturn]] void RowError(int32_t Code, const char16_t* Pattern);
  // CheckPrivilege for a row change (1 INSERT, 2 UPDATE, 3 DELETE), asked of the session again only
  // when the effective user or the privilege generation moved since that privilege last passed.
  void CheckChangePrivilege(int32_t Privilege, std::u16string_view OperationName);

  // The user each change privilege last passed for, and the privilege generation it passed in.
  struct TPrivilegePassed {
    TKVRUser* User = nullptr;
    uint32_t Generation = 0;
  };
  TPrivilegePassed FPrivilegePassed[3];
  TKVRVirtualTable* FVirtualTable;
  std::unique_ptr<TKVRTriggerState> FTriggerState;
  std::unique_ptr<std::vector<std::unique_ptr<TKVRTriggerState>>> FTriggerStates;
  int32_t FRowHeldSinceRead = 0;
  int32_t FTransactionHeldRow = 0;
};

}  // namespace kvr
