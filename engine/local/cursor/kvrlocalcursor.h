// The local cursor: the cursor over one table, view or query result of a database opened in a local
// session. It walks the rows in physical order through its own row navigator over the table manager's
// row file, keeps a copy of the table's indexes with one index navigator and one key buffer each,
// holds the cursor's row locks, carries out row changes through the table manager, and re-synchronises
// with changes other sessions make. Every step re-reads the table's headers under the table's read
// lock and gives that lock back at its end, also when the step fails, so no lock outlives a call. A
// cursor of a local database is registered under one handle in its session's and its database's
// cursor tables while it lives. A cursor belongs to one session and is used on that session's thread.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include <vector>

#include "engine/base/kvrbitmap.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrreadlockhold.h"
#include "engine/values/kvrcursor.h"

namespace kvr {

class TKVRCursorIndexNavigator;
class TKVREvaluatorContext;
class TKVRExprToken;
class TKVRExprFilter;
class TKVRIndexKeyValues;
class TKVRIndexNavigator;
class TKVRLocalCursor;
class TKVRLocalFilter;
class TKVRLocalFilters;
class TKVRManagerDatabase;
class TKVRRangeFilter;
class TKVRRowsetNavigator;
class TKVRSparseBitmap;
struct TKVRFilterLayer;
class TKVRStatementValue;
class TKVRViewManager;
class TKVRVirtualTable;
class TKVRVirtualTableManager;

// The cache a cursor's cached updates are kept in (the session's cached-updates manager): a cache
// cursor per cached cursor, known by its handle, holding a copy of the cursor's rows and the updates
// made to it since. The cached cursor is any cursor (local or remote); the cache cursor is local.
class TKVRCursorUpdatesCache {
 public:
  virtual ~TKVRCursorUpdatesCache() = default;
  // A new cache cursor for CursorToCache, empty.
  virtual TKVRLocalCursor& StartCachingCursor(TKVRCursor& CursorToCache) = 0;
  // The cache cursor of that handle; nullptr once it is gone.
  virtual TKVRLocalCursor* CacheCursor(int32_t Handle) const = 0;
  virtual void FreeCacheCursor(int32_t Handle) = 0;
  // CacheCursor holds CursorToCache's rows afresh, with no updates.
  virtual void LoadCursor(TKVRCursor& CursorToCache, TKVRLocalCursor& CacheCursor) = 0;
  // The updates recorded in the cache, as an update stream; and their discarding.
  virtual void GetUpdatesForCursor(TKVRLocalCursor& CacheCursor, TKVRMemoryStream& TargetStream, bool WriteSize) = 0;
  virtual void DiscardUpdatesForCursor(TKVRLocalCursor& CacheCursor) = 0;
};

// Event function codes under which failing cursor operations are logged.
constexpr int32_t KVRFunctionRefreshCursor = 180;
constexpr int32_t KVRFunctionFlushCursor = 181;
constexpr int32_t KVRFunctionCopyCursor = 182;
constexpr int32_t KVRFunctionEmptyCursor = 183;
constexpr int32_t KVRFunctionFreeCursor = 184;
constexpr int32_t KVRFunctionReadBlob = 190;
constexpr int32_t KVRFunctionWriteBlob = 191;
constexpr int32_t KVRFunctionSetActiveIndex = 200;
constexpr int32_t KVRFunctionFirstRow = 210;
constexpr int32_t KVRFunctionLastRow = 211;
constexpr int32_t KVRFunctionNextRow = 212;
constexpr int32_t KVRFunctionPriorRow = 213;
constexpr int32_t KVRFunctionSetToSequence = 214;
constexpr int32_t KVRFunctionSetToRowNumber = 215;
constexpr int32_t KVRFunctionSetToRowValues = 216;
constexpr int32_t KVRFunctionSetToBookmark = 217;
constexpr int32_t KVRFunctionLocateRow = 218;
constexpr int32_t KVRFunctionFindKey = 219;
constexpr int32_t KVRFunctionSetRange = 220;
constexpr int32_t KVRFunctionCancelRange = 221;
constexpr int32_t KVRFunctionSetSequenceRange = 226;
constexpr int32_t KVRFunctionCancelSequenceRange = 227;
constexpr int32_t KVRFunctionLockRow = 230;
constexpr int32_t KVRFunctionUnlockRow = 231;
constexpr int32_t KVRFunctionUnlockAllRows = 232;
constexpr int32_t KVRFunctionInitializeRow = 233;
constexpr int32_t KVRFunctionGetCurrentRow = 234;
constexpr int32_t KVRFunctionInsertRow = 235;
constexpr int32_t KVRFunctionUpdateRow = 236;
constexpr int32_t KVRFunctionDeleteRow = 237;
constexpr int32_t KVRFunctionCancelRow = 238;
constexpr int32_t KVRFunctionCreateFilter = 222;
constexpr int32_t KVRFunctionDropFilter = 223;
constexpr int32_t KVRFunctionActivateFilter = 224;
constexpr int32_t KVRFunctionDeactivateFilter = 225;

// How a query's condition becomes a query filter of the cursor it reads.
struct TKVRQueryFilterOptions {
  bool CaseInsensitiveMatch = false;
  bool NoPartialMatch = false;
  bool CostOptimization = false;
  // An index is given up when its estimated rows exceed this many times the table's rows.
  double NoIndexThreshhold = 0;
  // The query's table token: column references to other sources become linked columns.
  const TKVRExprToken* TargetTableToken = nullptr;
  // Better optimised filters of the same kind go first.
  bool OptimizationOrder = false;
  // The filter keeps a copy of the tree; without, it refers to the query's tree and leaves it alone.
  bool CopyTokens = false;
};

// The most views a cursor reads through, one inside the other.
constexpr int32_t KVRMaxViewNesting = 6;

// A new local cursor over Manager (whose use the cursor takes over) with the name and flags given,
// registered as the cursor says: an indexed cursor (TKVRIndexedLocalCursor, no index active yet)
// when Indexed, else the physical-order cursor.
std::unique_ptr<TKVRCursor> MakeLocalCursor(TKVRVirtualTableManager& Manager, std::u16string_view CursorName,
                                            bool OpenReadOnly, bool OpenExclusive, bool Indexed);

// The query whose result a cursor is, as the cursor sees it; the query executor implements it and
// links its result cursors with SetQueryManager.
class TKVRResultQuery {
 public:
  virtual ~TKVRResultQuery() = default;
  // Whether the result is the rows of the query's source table itself rather than a copy.
  virtual bool LiveResult() = 0;
  // The query records or forgets Cursor as one of its result cursors.
  virtual void RegisterResultCursor(TKVRLocalCursor& Cursor) = 0;
  virtual void UnregisterResultCursor(TKVRLocalCursor& Cursor) = 0;
  // Runs the query again without making a cursor; whether the result changed.
  virtual bool ExecuteForChanges() = 0;
  // Called as Cursor's caller frees it: true when the query takes Cursor back (as Cursor::Park left
  // it) to reset it for its next execution instead of building another; false lets it go.
  virtual bool KeepResultCursor(TKVRLocalCursor& Cursor) {
    (void)Cursor;
    return false;
  }
  // Makes Row the active row of the query's first source, so that expressions over the source (the
  // result's generated columns) read it.
  virtual void SetSourceRow(TKVRCursorRow& Row) = 0;
};

class TKVRLocalCursor : public TKVRCursor, public TKVRDatabaseTraced {
 public:
  // A cursor over the open TableManagerToUse, before its first row. The cursor takes over its
  // opener's use of the manager and closes it once when released; when construction fails the use
  // stays the opener's. The columns and indexes are copies of the table's; no column is mapped and no
  // index active yet. Over a local database the cursor enters the session's cursor table (which gives
  // it its handle) and the database's under the same handle.
  TKVRLocalCursor(TKVRVirtualTableManager& TableManagerToUse, std::u16string_view CursorName, bool OpenReadOnly,
                  bool OpenExclusive);
  // Leaves both cursor tables, then releases. Never throws: a failing release is logged under
  // function code 184 and dropped. Callers that must learn of it use Free first.
  ~TKVRLocalCursor() override;

  TKVRVirtualTableManager& TableManager() const { return *FTableManager; }
  TKVRManagerDatabase& DatabaseManager() const { return *FDatabaseManager; }
  // The table or view the cursor reads.
  TKVRVirtualTable* Table() const;
  // The table update counter the cursor last synchronised with.
  int32_t SyncedUpdateCounter() const { return FUpdateCounter; }

  // The explicit release: Reset, with a failure logged under function code 184 and raised.
  void Free();
  // Releases, once and in this order: the row locks, the index navigators and key buffers, the row
  // navigator, the link to the result query, the views read through, the use of the table manager
  // and the statement value. Every step runs even when an earlier one fails, the first failure is
  // raised at the end, and afterwards the cursor counts as released whatever happened: a step on it
  // then raises error 1000 "An attempt was made to access a closed cursor". A repeated or re-entrant
  // call does nothing.
  virtual void Reset();
  bool IsReset() const { return FReset; }

  // ---- Reuse by the result query ----
  // A delete of a cursor whose result query keeps it (TKVRResultQuery::KeepResultCursor) parks it
  // there instead of destroying it; any other cursor is destroyed and freed as usual.
  static void operator delete(TKVRLocalCursor* Cursor, std::destroying_delete_t) noexcept;
  // Whether nothing a caller can set on a cursor differs from a new cursor's state (besides its
  // position, columns and query filters): no user filters, ranges, layers, static rows, cached
  // updates, views, edits, row-filter event or transfer columns.
  bool AsMade();
  // What freeing does that callers see, without freeing the navigators, filters and columns: row
  // locks and read lock given back, the result query left, the use of the table manager given back
  // and the cursor tables left. The query that parks it keeps the table manager open meanwhile.
  // The cursor stands on no row afterwards, as a new one does.
  void Park();
  // Back in use after Park over the same table manager, whose use (taken by the caller) the cursor
  // takes over again; registered anew, not synchronised, one row to read, on no row.
  void Unpark();
  bool Parked() const { return FParked; }

  // ---- Views and the result query ----
  // Records a view the cursor reads through (nullptr: nothing); a seventh raises error 902 through
  // RaiseViewNestingError with the view's name.
  void AddViewManager(TKVRViewManager* Manager);
  // Gives each recorded view back (one use each) and forgets them; every view is given back even
  // when one fails, the first failure is raised.
  void CloseViewManagers();
  int32_t NumViewManagers() const { return FNumViewManagers; }
  TKVRViewManager* ViewManagers(int32_t Index) const { return FViewManagers[static_cast<size_t>(Index)]; }
  // The table or view messages name: the most recently recorded view, else the cursor's table.
  TKVRVirtualTable* GetCurrentTable() const;
  // Error 902 "An error occurred with the view <ViewName> (Views cannot be nested more than 6 levels
  // deep)".
  [[noreturn]] virtual void RaiseViewNestingError(std::u16string_view ViewName);
  // The query whose result this cursor is; not owned. Setting another one leaves the old query's
  // result cursors first; the same one changes nothing.
  TKVRResultQuery* QueryManager() const { return FQueryManager; }
  void SetQueryManager(TKVRResultQuery* Manager);
  // The statement value of a routine's cursor, owned by the cursor from now on and freed with it.
  TKVRStatementValue* StatementValue() const { return FStatementValue.get(); }
  void SetStatementValue(std::unique_ptr<TKVRStatementValue> Value);
  // For a live query result: Row becomes the query's source row, then the generated columns that are
  // not table columns are computed over it (one that fails is NULL). Nothing for other cursors.
  virtual void CalculateQueryRow(TKVRCursorRow& Row);

  // ---- TKVRDatabaseTraced ----
  std::u16string TraceText() override { return Name(); }
  // A cursor over views is released, so it holds no view the catalog may change.
  void ResetForCatalog() override { Reset(); }
  bool ReadsThroughViews() override { return FNumViewManagers > 0; }

  // ---- Synchronisation ----
  // When the table's update counter moved since the last synchronisation (or Force), takes the new
  // counter and answers true; a static cursor answers false at once.
  bool SyncWithTable(bool Force);
  // Puts the navigator back on the current row number after a change by others.
  virtual void ResyncNavigator();
  // One attempt to stand on RowNumber moving in Direction; re-synchronises when changes were found.
  virtual void GotoRowNumber(int32_t RowNumber, int32_t Direction, bool& FoundChanges);
  // Whether the table changed since the last synchronisation; a live query result also asks its
  // query, and one with generated columns always answers true.
  virtual bool ResultChanged();
  // How many rows a move may read ahead from StartingRowNumber in Direction: MaxReadAhead here.
  virtual int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead);
  // Positions the active index's navigator on BookmarkValues, sets its end flags to BookmarkBOF and
  // BookmarkEOF and stands on its row, inside the read-lock bracket; only the first call does
  // anything (without an active index it only marks the cursor synchronised), and afterwards the
  // cursor counts as synchronised also when it failed. Neither logs nor runs the row-filter hook.
  void SynchronizeToBookmark(TKVRKeyValues& BookmarkValues, bool BookmarkBOF, bool BookmarkEOF);
  bool Synchronized() const { return FSynchronized; }
  // The next SynchronizeToBookmark positions again (a server does this after each rows block).
  void ClearSynchronized() { FSynchronized = false; }
  // Makes SynchronizeRow (with computed columns) when it is missing.
  void CreateSynchronizeRow();
  TKVRCursorRow* SynchronizeRow() const { return FSynchronizeRow.get(); }

  // ---- Indexes and key buffers (IndexNumber -1: the active index) ----
  // The index's navigator; nullptr for a number outside the indexes.
  TKVRIndexNavigator* IndexNavigator(int32_t IndexNumber) const {
    // Asked at every step of a walk: a navigator made before is answered inline.
    if (IndexNumber >= 0 && static_cast<size_t>(IndexNumber) < FIndexNavigators.size())
      if (TKVRIndexNavigator* Made = FIndexNavigators[static_cast<size_t>(IndexNumber)].get()) return Made;
    return MakeIndexNavigator(IndexNumber);
  }
  // The key buffer becomes the row's values of the index's columns in key order (references into
  // RowValues, which must outlive its use), with the row identifier for index types 0, 2 and 3 and 0
  // for a primary key or text index. Error 401 for an index the cursor does not have.
  void BuildIndexKey(TKVRRowValues& RowValues, int32_t IndexNumber);
  TKVRIndexKeyValues& GetKeyValues(int32_t IndexNumber);
  // Assigns the key buffer's values to the first entries of KeyValues (as many as both hold) and its
  // row identifier (types 0, 2 and 3; else 0).
  void CopyKeyValues(TKVRKeyValues& KeyValues, int32_t IndexNumber);

  // ---- Row locks beyond one edit ----
  // Locks Row for an edit unless the cursor keeps it locked already; with Keep the lock is kept
  // (LockRow), else it belongs to the edit and ends with it.
  void LockRowForEdit(TKVRCursorRow& Row, bool Keep);
  // LockRowForEdit(Row, false) for the Update that follows at once, which checks the row under the
  // lock: the table may leave the check to it.
  void LockRowForUpdate(TKVRCursorRow& Row);
  // Kept: releases a kept lock. Not kept: releases the edit's lock, when this cursor took one for the
  // row and does not keep it.
  void ReleaseRowLock(TKVRCursorRow& Row, bool Kept);
  // Raises 1007, 1008 or 1012 when the cached row is no longer the stored one.
  void RefreshRow(TKVRCursorRow& RowToRefresh, bool SkipRowModifiedCheck, bool ForceRowModifiedCheck);

  // ---- Edits in bulk and constrained edits ----
  // One batch update of the table around many edits: BeginUpdate (read-only error 1000 first), the
  // edits with FlushUpdate every BatchSize rows, then EndUpdate, or AbortUpdate on failure. Begin and
  // Abort bring the cursor up to date with the table and give the read lock back.
  void BeginUpdate();
  void FlushUpdate();
  void EndUpdate();
  void AbortUpdate();
  // Inserts and updates must keep to the cursor's filters.
  bool Constrained() const { return FConstrained; }
  void SetConstrained(bool Value) { FConstrained = Value; }
  // Error 1009 through RaiseConstraintError when the cursor is constrained and RowValues do not pass
  // its filters.
  void CheckConstraint(TKVRRowValues& RowValues);
  [[noreturn]] virtual void RaiseConstraintError();
  // Error 1002 "A locate error occurred (<Message>)".
  [[noreturn]] virtual void RaiseLocateError(std::u16string_view Message);

  // ---- TKVRCursor ----
  bool RangeInEffect() override { return false; }
  TKVRKeyValues* RangeStartValues() override { return nullptr; }
  TKVRKeyValues* RangeEndValues() override { return nullptr; }
  bool QueryBoF() override;
  bool QueryEoF() override;
  // As the base; a local cursor's ends are its navigators', so the cached ends stand until the next
  // step (a cursor that answers them otherwise overrides this too).
  void QueryBoFEoF(bool& BoFValue, bool& EoFValue) override;
  // 0 once released.
  int32_t RowNumber() override;
  void SetRowNumber(int32_t Value) override;
  // As SetRowNumber for the rows of a key search, which may lie far apart: the rows after Value are
  // read with it only when NextFollows (the next row wanted is Value + 1), as a filtered walk reads
  // ahead only over rows it shows; else Value alone.
  void SetRowNumberAlone(int32_t Value, bool NextFollows);
  // Final, as FiltersInEffect: the walks ask at every step.
  int32_t RowCount() final;
  int32_t TotalRowCount() override;
  // Final: read at every step of a walk.
  void ReadCurrentRow(TKVRCursorRow& Row) final;
  void MoveNext() override;
  void MovePrior() override;
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream, bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream, int32_t BlobCompression,
                       int32_t& CompressedSize) override;
  void EvaluateExpression(TKVRExprToken* Tokens, TKVRRowValues& RowValues, TKVRValue& Result) override;
  std::u16string GetCollationName(int32_t ID) override;
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  bool Refresh() override;
  void LockRow(TKVRCursorRow& RowToLock, int32_t RetryCount, int32_t WaitTime) override;
  void UnlockRow(TKVRCursorRow& RowToUnlock) override;
  // Also ends every edit lock of the cursor.
  void UnlockAllRows() override;
  // Every value NULL, then the table's default values.
  void InitializeRow(TKVRCursorRow& NewRow) override;
  void GetCurrentRow(TKVRCursorRow& CurrentRow, bool LockIt) override;
  // Next, then the row reached read into Row as GetCurrentRow without a lock reads it. Without a row
  // filter or computed columns of a live result the read runs inside the move's own lock bracket.
  void NextReading(TKVRCursorRow& Row);
  // Stores NewRow (read-only error 1000, constraint error 1009 first); NewRow then carries the stored
  // row's number, status 0, version and update counter, and the cursor stands on it.
  bool Insert(TKVRCursorRow& NewRow) override;
  // Insert for a writer that never looks at the cursor's own row (an INSERT statement's target):
  // NewRow carries the stored row as after Insert, but the cursor stays where it stood, its filters
  // told of the new row; the next move or refresh reads the table as always.
  bool InsertStaying(TKVRCursorRow& NewRow);
  // Rewrites the row; under pessimistic locking the edit's lock ends, a kept lock stays.
  bool Update(TKVRCursorRow& ExistingRow) override;
  // Update for a walk of a static cursor that moves on before it looks at the cursor's row again:
  // the changed row is not read back into the cursor (ExistingRow holds it; the next move reads the
  // row it goes to). On a cursor that is not static, Update. RowHeldSinceRead: the row's lock has
  // been held since before ExistingRow was read and nothing has run since, so that the stored row
  // needs no second look (see TKVRVirtualTableManager::SetRowHeldSinceRead).
  bool UpdateAndMoveOn(TKVRCursorRow& ExistingRow, bool RowHeldSinceRead);
  // Deletes the row (no constraint check); the row and the cursor's current row then have status 1,
  // and the row's lock ends, kept or not.
  bool Delete(TKVRCursorRow& ExistingRow) override;
  // Under pessimistic locking the edit's lock ends (a kept one stays); the values become unmodified.
  void Cancel(TKVRCursorRow& ExistingRow) override;
  void Flush() override;
  // Needs an active index: only the filter hook runs, and the answer is false.
  bool SetToBookmark(TKVRKeyValues& BookmarkValues) override;
  void SetToSequenceNumber(int32_t Value) override;
  void SetToRowValues(TKVRRowValues& Values) override;
  // Searches the first index whose leading columns are ColumnsToSearch (with the text columns'
  // case rule); without one, scans in physical order for the first row whose ColumnsToSearch match
  // ColumnValues.
  bool Locate(TKVRMappedCursorColumns& ColumnsToSearch, TKVRValues& ColumnValues, int32_t PartialLength,
              bool CaseInsensitive) override;
  // Key searches and ranges need an active index: only the filter hook runs.
  bool Find(TKVRKeyValues& Values, bool NearestMatch, bool CaseInsensitive) override;
  void SetRange(TKVRKeyValues& StartValues, TKVRKeyValues& EndValues) override;
  void CancelRange() override;
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;
  void Copy(TKVRCursor& DestinationCursor) override;
  void Empty(bool IgnoreConstraints) override;

 protected:
  TKVRRowsetNavigator& RowsetNavigator() const { return *FRowsetNavigator; }
  // The navigator of index Number; the cursor owns it.
  virtual std::unique_ptr<TKVRIndexNavigator> CreateIndexNavigator(int32_t Number);
  // Runs Step inside the read-lock bracket: the table's headers are brought up to date under its
  // read lock first (unless CheckFirst is false: a change must not run under the session's own read
  // lock, which its write lock would wait for), and the lock is given back at the end in every
  // outcome. A failure is logged under FunctionCode (none for 0) and raised again. A released cursor
  // raises error 1000 at once.
  template <typename TStep>
  void Bracket(int32_t FunctionCode, TStep&& Step, bool CheckFirst = true);
  // From QueryBoFEoF, which answers from the navigators alone, as UpdateBoFEoF takes the answers:
  // the cached ends stand for the navigators until the next step moves them.
  // A row-filter event is set and has a row to show it: ApplyRowFilter asks it about every row.
  bool FiltersRowsByEvent() const { return OnFilterRow() && FilterRow() != nullptr; }
  void NoteEndsSettled() { FEndsSettled = true; }
  void ForgetEndsSettled() { FEndsSettled = false; }
  // ApplyRowFilter(Direction) after a move in physical order, whose ends are the row navigator's:
  // without a row-filter event the hook would only take them, through the virtual end queries.
  void ApplyRowFilterAfterRowMove(int32_t Direction);
  // The navigator move Move (taking FoundChanges) repeated, after re-synchronising, until it
  // completes without finding changes.
  template <typename TMove>
  void RetryMove(TMove&& Move);
  // Runs Work; a failure is logged under FunctionCode and raised again.
  template <typename TWork>
  void Logged(int32_t FunctionCode, TWork&& Work);
  void LogFailure(const std::exception& E, int32_t FunctionCode) noexcept;
  // The row navigator was put on a row directly (an insert, a jump by row number, a locate): the
  // indexed cursor puts its index navigator on the same row. Nothing here.
  virtual void FollowRowNavigator() {}
  // SynchronizeToBookmark has nothing left to do on this cursor.
  void MarkSynchronized() { FSynchronized = true; }
  // Error 1000 "An attempt was made to access a closed cursor" once released.
  void CheckOpen() {
    if (FReset) RaiseCursorClosed();
  }
  [[noreturn]] void RaiseCursorClosed();
  // Each MoveNext calls it inside its bracket, once the move is done: reads the row reached into
  // the row NextReading gave, if any.
  void ReadAlong() {
    if (FReadAlongRow != nullptr) ReadCurrentRow(*std::exchange(FReadAlongRow, nullptr));
  }

 private:
  // Update; with ReadBack false the changed row is not read back into a static cursor.
  bool UpdateRow(TKVRCursorRow& ExistingRow, bool ReadBack, bool RowHeldSinceRead);
  // The table's headers brought up to date under its read lock.
  void CheckTableForChanges();
  void ReleaseReadLock();
  // As ReleaseReadLock, dropping a failure: the step's own failure is the one to report.
  void ReleaseReadLockQuietly() noexcept;
  // Enters / leaves the session's and the database's cursor tables (local databases only).
  void Register();
  void Unregister() noexcept;
  // The index's position for IndexNumber (-1: the active index); error 401 when there is none.
  int32_t CheckIndexNumber(int32_t IndexNumber);
  // The navigator's current row after a successful change, read anew from the table.
  void StandOn(int32_t RowNumber);
  bool InsertRow(TKVRCursorRow& NewRow, bool Stand);
  bool EditLocked(int32_t RowNumber) const;
  void ForgetEditLock(int32_t RowNumber);
  void NoteEditLock(int32_t RowNumber);
  // CalculateQueryRow's work for a live result (out of line: the other cursors' reads pass by).
  [[gnu::noinline]] void CalculateLiveQueryRow(TKVRCursorRow& Row);
  // CalculateQueryRow's part for the views read through (out of line: most cursors read none).
  [[gnu::noinline]] void SetViewSourceRows(TKVRCursorRow& Row);
  // The generated columns that are no table columns, computed over Row (out of line, as most live
  // results have none: CalculateQueryRow's frame stays short).
  [[gnu::noinline]] void EvaluateGeneratedColumns(TKVRCursorRow& Row);
  // Whether Columns holds any such column; looked for again only after a column layout change.
  bool HasRowGeneratedColumns();
  // HasRowGeneratedColumns' look through All, remembered for it and Epoch.
  [[gnu::noinline]] bool FindRowGeneratedColumns(TKVRColumns& All, uint32_t Epoch);
  // GetCurrentRow with LockIt.
  void GetCurrentRowLocked(TKVRCursorRow& CurrentRow);

  TKVRManagerDatabase* FDatabaseManager;
  TKVRVirtualTableManager* FTableManager;
  // The local database whose cursor tables hold this cursor; nullptr when it is in none.
  TKVRLocalDatabaseManager* FRegistry = nullptr;
  // FDatabaseManager as a local database, found at the first registration and kept for the
  // registrations of a kept cursor's later uses; nullptr until then.
  TKVRLocalDatabaseManager* FLocalDatabase = nullptr;
  std::unique_ptr<TKVRRowsetNavigator> FRowsetNavigator;
  // One per index, made by IndexNavigator at the first use (nullptr before).
  mutable std::vector<std::unique_ptr<TKVRIndexNavigator>> FIndexNavigators;
  // IndexNavigator's slow way: nullptr for a number out of range, else the navigator, made first.
  TKVRIndexNavigator* MakeIndexNavigator(int32_t IndexNumber) const;
  std::vector<std::unique_ptr<TKVRIndexKeyValues>> FKeyValues;
  // Rows locked for an edit in progress (not kept), ascending.
  std::vector<int32_t> FEditLocks;
  int32_t FUpdateCounter = 0;
  int32_t FNumViewManagers = 0;
  // Held in the cursor: a cursor is made for every table a statement opens, seldom over a view.
  std::array<TKVRViewManager*, KVRMaxViewNesting> FViewManagers{};
  TKVRResultQuery* FQueryManager = nullptr;
  // The row NextReading reads along with the move; each MoveNext's bracket reads it (ReadAlong).
  TKVRCursorRow* FReadAlongRow = nullptr;
  std::unique_ptr<TKVRStatementValue> FStatementValue;
  std::unique_ptr<TKVRCursorRow> FSynchronizeRow;
  bool FConstrained = false;
  bool FReset = false;
  bool FResetting = false;
  bool FSynchronized = false;
  // Parked by its result query: the use of the table manager has been given back.
  bool FParked = false;
  // The cached ends were taken from the navigators after the last step (see NoteEndsSettled).
  bool FEndsSettled = false;
  // HasRowGeneratedColumns' answer for the column list and the layout count it was found at.
  const TKVRColumns* FGeneratedOf = nullptr;
  uint32_t FGeneratedEpoch = 0;
  bool FHasGenerated = false;

  // ==== Filters (kvrcursorfilter.cpp): filter layers, user and query filters, the combined filter
  // bitmap and its upkeep after row changes, static cursors, and the row checks of constrained edits.
 public:
  // The filters are in effect while the cursor is static or some filter of some layer is active;
  // RowCount is then the number of rows of the filter bitmap.
  bool FiltersInEffect() final { return FStatic || FActiveFilters; }
  // Seconds the last ActivateFilter took.
  double FilterExecutionTime() override { return FUserFilterExecutionTime; }
  // Compiles FilterExpression into an inactive user filter of the top layer and answers its handle;
  // nothing is evaluated. Any failure: nothing kept, logged under 222, error 1001 holding the
  // failure's full message.
  int32_t CreateFilter(std::u16string_view FilterExpression, const TKVRFilterOptions& Options) override;
  // Each on a user filter of the top layer, inside the read-lock bracket; the filters behind it that
  // were computed on its result are evaluated again, the filter bitmap rebuilt and the navigator put
  // back on its row; then the row-filter event forward. A failure (an unknown handle: 1001 "Filter
  // not found") is logged under 223, 224 or 225 and raised as error 1001 holding its full message.
  // The layer's range filter cannot be dropped: it lives as long as its layer.
  void DropFilter(int32_t FilterHandle) override;
  void ActivateFilter(int32_t FilterHandle) override;
  // Only an active filter is deactivated (its bitmap emptied); the bitmap is rebuilt in any case.
  void DeactivateFilter(int32_t FilterHandle) override;

  // True without filters in effect; otherwise whether every active filter of every layer (query lists
  // from layer 0 up, then user lists) accepts NewRowValues.
  virtual bool RowPassesFilters(TKVRRowValues& NewRowValues);
  // True without filters in effect; otherwise whether RowNumber (not above the filter bitmap's
  // BitCount) has its bit set. Inline: an index walk asks it for every key it steps onto.
  bool RowInFilter(int32_t RowNumber) {
    if (!FiltersInEffect()) return true;
    if (RowNumber < 1 || RowNumber > FFilterBitmap->BitCount()) return false;
    // Walks ask for rows next to each other.
    return FFilterBitmap->BitSetNear(RowNumber);
  }
  // A query filter of the top layer over the query's Tokens (copied or referred to, as its expression
  // says), normalised and optimised, not prepared and inactive; the caller reads its handle. A failure
  // leaves no filter and passes on unchanged.
  virtual TKVRLocalFilter& CreateQueryFilter(TKVREvaluatorContext& ContextToUse, TKVRExprToken* Tokens,
                                             const TKVRQueryFilterOptions& Options);
  // Combines the active filters and ranges of every layer into the filter bitmap and FilterRowCount.
  virtual void BuildFilterBitmap();
  // With filters in effect: every filter evaluated again, then the bitmap rebuilt.
  virtual void RefreshFilters();
  // Whether RowValues lie within the key range of Filter on index IndexNumber; the plain cursor,
  // which has no active index, answers false.
  virtual bool CheckRangeFilter(TKVRRangeFilter& Filter, TKVRRowValues& RowValues, int32_t IndexNumber);

  // A new top layer: its filters, ranges and active index start afresh.
  void PushQueryFilters();
  // As DropFilter and ActivateFilter on the top layer's query filters; a failure is logged under 223
  // or 224 and passes on unchanged. ActivateQueryFilter answers false when the user cancelled through
  // the progress event (the bitmap is rebuilt all the same); activating an active filter evaluates it
  // again, from its kept row sets unless ForceUpdate (the caller knows that what its condition reads
  // changed in a way the cursor does not see). DropQueryFilter answers the row-filter event's result.
  bool DropQueryFilter(int32_t FilterHandle);
  // As DropQueryFilter for a cursor that is freed right after, by its statement's release: the filter
  // goes, and the filters left are not combined again nor the cursor placed anew. Nothing but the
  // cursor's freeing may follow. TreeGoes: the query's tree is freed as well, and the filter's tokens
  // are left as they are.
  void DiscardQueryFilter(int32_t FilterHandle, bool TreeGoes);
  bool ActivateQueryFilter(int32_t FilterHandle, bool WantProgress, bool ForceUpdate = false);
  // In place of activating an inactive query filter whose condition is one equality an index serves
  // (TKVRExprFilter::EqualKeyIndex): the rows it would add to the cursor's rows, found by one key
  // search inside the read-lock bracket, into Rows in ascending row number; in the same bracket the
  // cursor stands on the first of them (as SetRowNumberAlone puts it), when there is one, and that
  // row is read into FirstRow when given (as GetCurrentRow without a lock reads it). With FirstRow,
  // a first row read by an earlier search while the table has not changed since is taken from the
  // cursor's copy of it, and the cursor may stay where it stood: the caller moves it by row number
  // before relying on its position. The filter stays inactive and the filter bitmap as it was.
  // False (Rows empty, the cursor where it was, FirstRow untouched) when the filter is active or of
  // another kind: the caller activates it then. A failure is logged under 224 and passes on.
  bool SeekQueryFilterRows(int32_t FilterHandle, std::vector<int32_t>& Rows, TKVRCursorRow* FirstRow = nullptr);
  // SeekQueryFilterRows with FirstRow Row when its answer is kept from earlier searches and is one
  // row of status 0: that row's number, the row copied into Row, the cursor where it stood, as
  // SeekQueryFilterRows leaves them. 0, with nothing changed, when the whole search has to run.
  // Key, when given, is the value the filter's operand reads now (KeptRowsOperand).
  int32_t SeekKeptRow(int32_t FilterHandle, TKVRCursorRow& Row, TKVRValue* Key = nullptr);
  // The value the operand of query filter FilterHandle's kept answers reads now (a column of another
  // source) and the row-value position it names; nullptr when there is none.
  TKVRValue* KeptRowsOperand(int32_t FilterHandle, int32_t& Position);
  // ActiveFilters becomes whether some layer has an active query, user or sequence range filter.
  void UpdateActiveFilters();
  // The filter bitmap's BitCount becomes the table's physical row count.
  void SetFilterBitCount();
  // With filters in effect, every filter of every layer evaluated on the current row count.
  void EvaluateFilters(bool ForceUpdate);
  // Deactivates each layer's expression, sequence and bounding range filters.
  void ResetDerivedRanges();
  // Frees every layer, top first, then the filter bitmap.
  void FreeFilterLayers();
  // After an insert, update (Status other than 1) or delete (Status 1) of ExistingRowNumber: each
  // active filter sets or clears that row's bit, then the bitmap is rebuilt; nothing is evaluated
  // over the table. Nothing while static.
  void UpdateFiltersForRow(int32_t ExistingRowNumber, int32_t Status, TKVRRowValues& ExistingRowValues);
  // After this cursor's own successful insert, update or delete of ExistingRowNumber: the cursor takes
  // the table's update counter, so that its own change re-evaluates nothing, and keeps the filters for
  // the row. While static nothing happens: the change is seen once the cursor is no longer static.
  void FollowOwnRowChange(int32_t ExistingRowNumber, int32_t Status, TKVRRowValues& ExistingRowValues);
  // A static cursor keeps the rows it has: becoming static without an active filter takes every row
  // there is now; while static, no change of the table is seen and row changes touch no filter.
  bool Static() const { return FStatic; }
  void SetStatic(bool Value);
  // Bitmap becomes the rows at positions StartSequenceNumber to EndSequenceNumber of index
  // IndexNumber (rows outside the filter bitmap are not counted); the keys where the walk starts and
  // stops go into StartKeyValues and EndKeyValues. A walk that meets a change starts again.
  void BuildSequenceRangeBitmap(TKVRSparseBitmap& Bitmap, int32_t IndexNumber, int32_t StartSequenceNumber,
                                int32_t EndSequenceNumber, TKVRKeyValues& StartKeyValues,
                                TKVRKeyValues& EndKeyValues);

  // The layers, 0 the lowest; the top layer is the last.
  int32_t FilterLayerCount() const { return static_cast<int32_t>(FFilterLayers.size()); }
  TKVRFilterLayer& FilterLayers(int32_t Index) const { return *FFilterLayers[static_cast<size_t>(Index)]; }
  TKVRFilterLayer& TopFilterLayer() const { return *FFilterLayers.back(); }
  TKVRSparseBitmap& FilterBitmap() const { return *FFilterBitmap; }
  int32_t FilterRowCount() const { return FFilterRowCount; }
  // Changes whenever the filter bitmap, the layers or the ranges and key spans derived from them may
  // have changed: a position found under one generation holds under it while the table is unchanged.
  uint64_t FilterGeneration() const { return FFilterGeneration; }
  bool ActiveFilters() const { return FActiveFilters; }
  void SetActiveFilters(bool Value) { FActiveFilters = Value; }

 private:
  // The read-lock bracket of the filter operations; a failure passes on unlogged.
  template <typename TStep>
  void FilterBracket(TStep&& Step) {
    Bracket(0, std::forward<TStep>(Step));
  }
  // Logs E under FunctionCode and raises error 1001 holding E's whole message.
  [[noreturn]] void ReraiseAsFilterError(const std::exception& E, int32_t FunctionCode);
  // Drops the validated Filter of the top layer's List; the filters behind it that depended on it
  // are evaluated again; the bitmap is rebuilt and the navigator put back.
  void DropFromList(TKVRLocalFilters& List, TKVRLocalFilter& Filter);
  // Activates the validated Filter of the top layer's List and evaluates it and the filters behind it
  // that depend on it; false when the user cancelled.
  bool ActivateInList(TKVRLocalFilters& List, TKVRLocalFilter& Filter, bool WantProgress, bool ForceUpdate = false);

  // The rows SeekQueryFilterRows read for its callers, by row number (a slot per number modulo the
  // count), each valid while the table's update counter is the one it was read at: a join's inner
  // row met again for another outer row is copied from here instead of being looked for again. The
  // slots hold the header fields; their row buffers lie one after the other in FSeekRowBytes.
  struct TSeekRowCopy {
    int32_t Counter = 0;
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t UpdateCounter = 0;
    int32_t InternalCounter = 0;
    uint8_t Status = 0;
  };
  // Row (a row of this cursor) becomes the copy of row Number made at the table's update counter
  // Counter (OnlyLive: a copy of a row of status 0); false when there is none.
  // This and KeptRowsFilter are defined in kvrcursorfilter.cpp, inlined into its kept-row lookups:
  // a join's inner search per outer row is little more than these calls.
  [[gnu::always_inline]] inline bool TakeSeekRowCopy(int32_t Number, int32_t Counter, TKVRCursorRow& Row,
                                                     bool OnlyLive = false);
  // The inactive expression filter FilterHandle of this cursor's table while earlier searches' kept
  // answers may stand for a search, inside a statement's Hold: the table is at Counter, the counter
  // this cursor last synchronised to, and no filter, index, row-filter event or live result is in
  // the way. nullptr otherwise. Held is the Hold's entry when it keeps the table read-locked from an
  // earlier step: no look at the files then. Without one, nullptr unless Look: the table is then
  // looked at as a bracket looks first, and a non-null answer leaves that step for the caller to end
  // as the bracket ends (ReleaseReadLock); a nullptr answer ended it.
  template <bool Look>
  [[gnu::always_inline]] inline TKVRExprFilter* KeptRowsFilter(int32_t FilterHandle, TKVRReadLockHold*& Hold,
                                                               const TKVRReadLockHold::TKept*& Held,
                                                               int32_t& Counter);
  // The bracket's first look at the table (CheckTableForChanges); false, the lock given back, when it
  // failed: the search's own bracket then looks again and raises the failure.
  [[gnu::noinline]] bool LookBeforeKeptRows() noexcept;
  // SeekQueryFilterRows answered from what earlier searches kept (the filter's rows for the key, the
  // first row's copy) while the table has not changed since they were kept: no search. False when
  // the search has to run.
  bool SeekKeptRows(int32_t FilterHandle, std::vector<int32_t>& Rows, TKVRCursorRow& FirstRow);
  // Row (just read from the table at update counter Counter) becomes the copy of its number.
  void KeepSeekRowCopy(TKVRCursorRow& Row, int32_t Counter);
  // Inside the search's bracket: when Expr asks for it (EqualRowsFillColumn), every row of the table
  // is read through Row, copied, and entered under its key as Expr's kept answers.
  void FillKeptRows(TKVRExprFilter& Expr, TKVRCursorRow& Row);
  std::vector<TSeekRowCopy> FSeekRowCopies;
  std::unique_ptr<uint8_t[]> FSeekRowBytes;
  int32_t FSeekRowSize = 0;

  std::vector<std::unique_ptr<TKVRFilterLayer>> FFilterLayers;
  std::unique_ptr<TKVRSparseBitmap> FFilterBitmap;
  int32_t FFilterRowCount = 0;
  uint64_t FFilterGeneration = 0;
  bool FActiveFilters = false;
  bool FStatic = false;
  double FUserFilterExecutionTime = 0;
  // ==== End of filters ====

  // ==== Streams and cached updates (kvrcursorstream.cpp): the cursor stream
  // whose format kvrcursorstream.h describes, and the cache cursor of cached updates.
 public:
  // Writes the rows the cursor shows (its filters, ranges, order and row-filter event apply; the walk
  // uses First and Next) in the cursor's character set, preceded by their size when WriteSize. The
  // cursor is left past its last row. A failure is logged under 241 and raised; the destination
  // then holds a partial stream.
  void SaveToStream(TKVRStream& DestinationStream, bool WriteSize) override;
  // Inserts the rows of a stream (BytesToLoad bytes from the position, 0: to the end) through Insert,
  // as one batch update; columns go by name and columns the stream lacks are NULL. The read-only
  // error 1000 comes before anything is read. Any failure (1003 for a foreign signature or a stream
  // cut short or malformed, 401 for a column the cursor lacks, an insert's own error) aborts the
  // batch, so the table is as before; it is logged under 240 and raised.
  void LoadFromStream(TKVRStream& SourceStream, int32_t BytesToLoad) override;
  // Applies an update stream section of UpdatesSize bytes (the records of a table's published-updates
  // log) to the cursor's table in one batch update; with loDisableTriggers the table's triggers do not
  // run. A failing record aborts the batch (the table as before), is logged under 243 and raised.
  virtual void LoadCachedUpdates(TKVRStream& SourceStream, int32_t UpdatesSize, TKVRLoadUpdatesOptions LoadOptions);
  // Error 1003 "An error occurred in the cursor stream (<Msg>)".
  [[noreturn]] virtual void RaiseStreamError(std::u16string_view Msg);
  // The cache cursor (made by the session's cached-updates manager at the first call, refilled from
  // the rows the cursor shows at every call); the cursor keeps it until it is reset. Error 1307 for a
  // cursor without a primary key of the table's own columns. A failure is logged under 242.
  TKVRCursor* StartCachedUpdates() override;
  // The updates recorded in the cache applied to the cursor's table in one batch, then discarded; a
  // failure aborts the batch, keeps them, is logged under 243 and raised. Nothing before a start.
  void ApplyCachedUpdates(TKVRApplyUpdatesOptions ApplyOptions) override;
  // The updates recorded in the cache are discarded; the cached rows stay. Nothing before a start.
  // A failure is logged under 244.
  void CancelCachedUpdates() override;
  // The cache cursor; nullptr before the first start or once it is gone.
  TKVRLocalCursor* CachedUpdatesCursor() const;
  // Frees the cache cursor, when there is one; Reset runs it.
  void FreeCachedUpdatesCursor();

 private:
  // The session's manager, nullptr for a cursor outside a local session.
  TKVRCursorUpdatesCache* CachedUpdatesManager();
  // The manager that keeps the cache cursor and its handle there (0: none); the cache database owns
  // the cache cursor, so one freed with the cache session is never freed twice.
  TKVRCursorUpdatesCache* FCachedUpdatesManager = nullptr;
  int32_t FCachedUpdatesHandle = 0;
  // ==== End of streams and cached updates ====

  // ==== Import and export (kvrcursorimport.cpp, kvrcursorexport.cpp): delimited and XML-like text
  // files, whose forms kvrcursorimport.h describes.
 public:
  // Options.FileName of the local store Options.StoreName read into the cursor's table. The
  // read-only error 403 "IMPORT TABLE <name>" and, unless the user is the System user, the
  // system-object error 200 come before the file is read; then the import status, ImportFromStream,
  // and the success status, or the failure status when it was cancelled or failed (a failure passes
  // on). The file is released and the store closed in every case.
  void Import(const TKVRTextFileOptions& Options) override;
  // The rows the cursor shows written into the new file Options.FileName of the local store. A
  // cancelled or failed export deletes the partial file; statuses as for Import.
  void Export(const TKVRTextFileOptions& Options) override;
  // Reads the text of ImportStream from its position into the table in one batch update (aborted on
  // failure, ended after a cancel, rows before the cancel kept): Options.Format 0 delimited text, 1
  // XML-like, other values read nothing; Options.Encoding -1 detects, 0 ANSI, 1 UTF-16LE. Options.FileName
  // names the file in errors. At most Options.MaxRows rows (-1: all; 0: none). A field that does not
  // convert, an insert that fails or a malformed tag raises 904 through RaiseImportError at its line
  // and column. False when the user cancelled through the progress event.
  virtual bool ImportFromStream(TKVRStream& ImportStream, const TKVRTextFileOptions& Options);
  // Writes the rows the cursor shows, in its order, from the first, into ExportStream: at most
  // Options.MaxRows (-1: all; 0: none); Encoding -1 is the cursor's character set. A short write
  // raises 905 "Error writing to the file". The cursor is left at its end. False when cancelled.
  virtual bool ExportToStream(TKVRStream& ExportStream, const TKVRTextFileOptions& Options);
  // Error 904 "Error importing the file <FileName> into the <type> <name> at line <Line> and column
  // <Column> (<Msg>)", naming GetCurrentTable.
  [[noreturn]] virtual void RaiseImportError(std::u16string_view FileName, std::u16string_view Msg, int32_t Line,
                                             int32_t Column);
  // Error 905 "Error exporting the <type> <name> to the file <FileName> (<Msg>)".
  [[noreturn]] virtual void RaiseExportError(std::u16string_view FileName, std::u16string_view Msg);
  // The column list becomes the named cursor columns (401 for a name that is not one) or, without
  // names, every cursor column that is not hidden.
  void SetImportColumns(const TKVRStringsArray& Names);
  void SetExportColumns(const TKVRStringsArray& Names);
  // The column lists of the last transfer; nullptr before the first. Entries may be empty.
  TKVRMappedCursorColumns* ImportColumns() const { return FImportColumns.get(); }
  TKVRMappedCursorColumns* ExportColumns() const { return FExportColumns.get(); }

 private:
  std::unique_ptr<TKVRMappedCursorColumns> FImportColumns;
  std::unique_ptr<TKVRMappedCursorColumns> FExportColumns;
  // ==== End of import and export ====
};

template <typename TWork>
void TKVRLocalCursor::Logged(int32_t FunctionCode, TWork&& Work) {
  try {
    Work();
  } catch (const std::exception& E) {
    LogFailure(E, FunctionCode);
    throw;
  }
}

template <typename TStep>
void TKVRLocalCursor::Bracket(int32_t FunctionCode, TStep&& Step, bool CheckFirst) {
  CheckOpen();
  // A step may move the navigators, also after a look at the ends inside it.
  FEndsSettled = false;
  try {
    // Brings the headers up to date under the read lock, so a step never reads a stale buffer.
    if (CheckFirst) CheckTableForChanges();
    Step();
  } catch (const std::exception& E) {
    FEndsSettled = false;
    ReleaseReadLockQuietly();
    if (FunctionCode != 0) LogFailure(E, FunctionCode);
    throw;
  } catch (...) {
    FEndsSettled = false;
    ReleaseReadLockQuietly();
    throw;
  }
  FEndsSettled = false;
  ReleaseReadLock();
}

template <typename TMove>
void TKVRLocalCursor::RetryMove(TMove&& Move) {
  bool FoundChanges = true;
  while (FoundChanges) {
    FoundChanges = false;
    Move(FoundChanges);
    if (FoundChanges) SyncWithTable(false);
  }
}

}  // namespace kvr
