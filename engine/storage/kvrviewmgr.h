// The run-time manager of one view, and the view manager list of an open database. Opening compiles
// the view as the System user and runs its query through a view query (statement execution provides
// it) asking for a live result; from then on the manager is a row source whose row operations go to
// the manager of the table under that result. Rows change through a view only when every query down
// to that table gave a live result; a manager that is not open has no table and raises 402.
// Threads: a manager and its list belong to one session and are used on that session's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/storage/kvrvirtualtablemgr.h"

namespace kvr {

class TKVRView;

// Detail of error 902 when the database has no executor for view queries.
constexpr const char16_t* SKVRViewNoQueryExecutor = u"No query executor is available for the view's query";

// The executor of one view's query, as its view manager drives it. Statement execution implements it
// and the database makes it (TKVRManagerDatabase::CreateViewQuery). Order of use: the Want flags,
// Prepare, PrepareResult, any number of Execute calls, CloseResultTable, Unprepare; the executor is
// freed when the view closes.
class TKVRViewQuery {
 public:
  virtual ~TKVRViewQuery() = default;

  // A live result is a cursor over the query's base table (or an updateable view) instead of a copy.
  virtual void SetWantLiveResult(bool Value) = 0;
  // Edits through a live result must keep to the query's conditions (the view's check option).
  virtual void SetWantConstrained(bool Value) = 0;
  // Prepares the compiled parts of the query's SELECT in the evaluator and opens its sources.
  virtual void Prepare() = 0;
  // Undoes Prepare; the executor is then only freed.
  virtual void Unprepare() = 0;
  // Decides the kind of result and sets it up; with GenerateCursor the result's manager is opened.
  // Answers whether rows must be produced now.
  virtual bool PrepareResult(bool GenerateCursor) = 0;
  // Whether the prepared result is live.
  virtual bool LiveResult() = 0;
  // The manager of the result: the base table's (or view's) for a live result, the temporary result
  // table's otherwise; nullptr before PrepareResult.
  virtual TKVRVirtualTableManager* ResultTableManager() = 0;
  // Closes the result's manager (one use) when there is one.
  virtual void CloseResultTable() = 0;
  // Runs the query. With GenerateCursor, ResultCursor receives a new cursor named ResultCursorName;
  // without it, a cursor of an earlier execution passed in is brought up to date. FoundChanges tells
  // that the result was produced again. False when the user aborted.
  virtual bool Execute(bool GenerateCursor, std::u16string_view ResultCursorName, bool ReadOnlyCursor,
                       bool IndexedCursor, std::unique_ptr<TKVRCursor>& ResultCursor, bool& FoundChanges,
                       bool ShowProgress) = 0;
  // Opens a new filter layer on a cursor this query made, so that filters set on the cursor later
  // stay apart from the query's own conditions.
  virtual void PushQueryFilters(TKVRCursor& Cursor) = 0;
  // Re-initializes (Reset: releases) the run-time value of a token of the view's tree: a sub-query, a
  // table reference's cursor or a running sum. Nothing for a token that has no run-time value.
  virtual void InitializeTokenValue(TKVRExprToken& Token) = 0;
  virtual void ResetTokenValue(TKVRExprToken& Token) = 0;
};

class TKVRViewManager : public TKVRVirtualTableManager {
 public:
  TKVRViewManager(TKVRManagerDatabase* OwnerDatabaseManager, TKVRView* SchemaObjectToManage);
  ~TKVRViewManager() override;

  TKVRView* View() const { return FView; }
  // The executor of the view's query; nullptr while the view is closed.
  TKVRViewQuery* QueryManager() const { return FQueryManager.get(); }
  // The manager of the table under the result, found through views over views; nullptr while the
  // view is not initialized.
  TKVRVirtualTableManager* BaseTableManager() const { return FBaseTableManager; }
  // Whether every query from this view down to the base table gave a live result, so that a row
  // change reaches the table and not a copy of the result.
  bool LiveResult() const { return FLiveResult; }

  // As the System user in the manager's context: the run-time values of the view's tree start
  // afresh, the query runs into a new cursor named CursorName (read-only with OpenReadOnly, on an
  // index with Indexed; OpenExclusive plays no part) and the cursor gets a filter layer of its own.
  // nullptr when the user aborted the query. 402 when the view is not open.
  std::unique_ptr<TKVRCursor> CreateCursor(std::u16string_view CursorName, bool OpenReadOnly, bool OpenExclusive,
                                           bool Indexed) override;
  // The view's read-only flag (403), then 402 when the view is not open, then 403 when its result is
  // not live: a change would only reach the temporary result table.
  void CheckReadOnly(std::u16string_view OperationName) override;

  // ---- Passed to the base table manager (402 when the view is not open) ----
  TKVRRowsetManager* GetRowsetManager() override;
  TKVRIndexManager* GetIndexManager() override;
  TKVRBlobManager* GetBlobManager() override;
  TKVRPublishedUpdatesManager* GetPublishedUpdatesManager() override;
  TKVRStorageOwner& GetStorageOwner() override;
  // The three changes and Empty also raise 403 when the result is not live.
  void InsertRow(TKVRRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                 int32_t& NewRowUpdateCounter, bool KeepExistingValues) override;
  void UpdateRow(TKVRRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t ExistingRowVersion,
                 int32_t& ExistingRowUpdateCounter) override;
  void DeleteRow(TKVRRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t ExistingRowVersion,
                 int32_t& ExistingRowUpdateCounter) override;
  bool CheckForChanges(bool ManualRefresh) override;
  void BeginBatchUpdate() override;
  void FlushBatchUpdate() override;
  void EndBatchUpdate() override;
  void AbortBatchUpdate() override;
  void Flush() override;
  void Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID,
               bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) override;
  bool LockAndRefresh(TKVRBaseObject* RowOwner, int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                      int32_t RowID, bool SkipRowModifiedCheck, bool ForceRowModifiedCheck,
                      bool KeepTransactionLock) override;
  void CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) override;
  void Unlock(int32_t RowNumber) override;
  void UnlockAll(TKVRBaseObject* LockOwner) override;
  std::unique_ptr<TKVRRowsetRow> CreateNewRow() override;
  TKVRRowsetRow* GetRow(int32_t RowNumber, int32_t Direction) override;
  void PutRow(TKVRRowsetRow* Row) override;
  bool CreateIndex(int32_t IndexNumber, bool CreateEmpty) override;
  void BeginAlterIndex(int32_t IndexNumber) override;
  bool EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) override;
  void CancelAlterIndex(int32_t IndexNumber) override;
  bool DropIndex(int32_t IndexNumber, bool CreateBackup) override;
  // Empties the base table (honouring IgnoreConstraints) and answers its result.
  bool Empty(bool IgnoreConstraints) override;
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream,
                      bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream,
                       int32_t BlobCompression, int32_t& CompressedSize) override;
  void ReadPublishedUpdatesStream(int32_t& BlockNumber, TKVRMemoryStream& PublishedUpdatesStream,
                                  bool Decompress) override;
  void WritePublishedUpdatesStream(TKVRMemoryStream& PublishedUpdatesStream,
                                   int32_t PublishedUpdatesCompression) override;

 protected:
  // As the System user: compiles the view and makes its query, which asks for a live result and is
  // constrained by the view's check option.
  void OpenObject() override;
  // As the System user, in the manager's context: prepares the query and its result, finds the base
  // table manager, and prepares the view's own triggers.
  void InitializeObject() override;
  // Releases the view's triggers, forgets the base table, closes the query's result table and, for a
  // view that is not temporary, unprepares the query and releases the tree's run-time values and
  // compiled query. Every step runs; the first failure is raised at the end.
  void UninitializeObject() override;
  // Frees the query and decompiles the view.
  void CloseObject() override;

  // The base table manager's; BatchSize is the most buffers its row file caches.
  int32_t GetRowCount() override;
  int32_t GetPhysicalRowCount() override;
  int32_t GetRowSize() override;
  int32_t GetUpdateCounter() override;
  int32_t GetBatchSize() override;
  bool GetEncrypted() override;
  TKVRCatalogColumns& GetColumns() override;
  TKVRCatalogIndexes& GetIndexes() override;

 public:
  // The view's rows are the base table's: a view column is where its origin column stands there
  // (the system column where the table's is); a column the view computes is in no stored row (-1).
  int32_t TriggerRowPosition(TKVRCatalogColumn& Column) const override;

 protected:

 private:
  // The user the view's query runs as: its owner (System for the engine's own views).
  TKVRUser* RunUser();
  // Error 402 "The view <name> must be open in order to perform this operation (OperationName)".
  [[noreturn]] void NotOpenError(std::u16string_view OperationName) const;
  // The base table manager; 402 naming OperationName when the view is not open.
  TKVRVirtualTableManager& Base(std::u16string_view OperationName);
  // The base table manager for a change; also 403 when the result is not live.
  TKVRVirtualTableManager& ChangeableBase(std::u16string_view OperationName);
  // Calls Action for every token of the view's tree that may carry a run-time value to re-initialize
  // (WithRunningSums) or release: token, operands, then arguments in order.
  template <class F>
  void ForEachValueToken(bool WithRunningSums, F Action);

  TKVRView* FView;
  std::unique_ptr<TKVRViewQuery> FQueryManager;
  TKVRVirtualTableManager* FBaseTableManager = nullptr;
  bool FLiveResult = false;
};

class TKVRViewManagers : public TKVRSchemaObjectManagers {
 public:
  using TKVRSchemaObjectManagers::TKVRSchemaObjectManagers;

 protected:
  // A TKVRViewManager; SchemaObject must be a TKVRView.
  std::unique_ptr<TKVRSchemaObjectManager> CreateManager(TKVRManagerDatabase* OwnerDatabaseManager,
                                                         TKVRPrivilegedConfigObject* SchemaObject) override;
};

}  // namespace kvr
