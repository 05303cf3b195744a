// The SELECT executor: runs one compiled query against a local database and hands its result back as
// a cursor, either live (a cursor over the query's one base table, filtered by the query's conditions)
// or insensitive (rows copied into a temporary result table through its hidden group, distinct and
// order indexes). It remembers every table the query reads, so that a later execution over unchanged
// tables reuses the stored result, and the result table of a derived table or view follows its
// sources' changes. A query manager belongs to one session and is used on that session's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/eval/kvrexecvalues.h"
#include "engine/local/exec/kvrexecmgr.h"
#include "engine/storage/kvrtablemgr.h"

namespace kvr {

class TKVRBaseTable;
class TKVRCursorValue;
class TKVRIndexKeyValues;
class TKVRLocalDatabaseManager;
class TKVRLocalFilter;
class TKVRSessionServices;
class TKVRQueryManager;
class TKVRReferenceValue;
class TKVRRowsetRow;
class TKVRRowsetRowValues;
class TKVRViewManager;
class TKVRColumn;
class TKVRColumns;

// Told of every table manager a query reads (QueryManager: the query that reads it).
using TKVRReferencedTableManagerEvent =
    std::function<void(TKVRQueryManager& QueryManager, TKVRVirtualTableManager& TableManager)>;

// The rows of Query written into Table through a query executor whose result table it is (CREATE
// TABLE ... AS ... WITH DATA); the session fills its databases' tables with it.
void FillTableFromQuery(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Query, TKVRBaseTable& Table);

// What the run-time value of a sub-query or of a set operation's next query offers the query that
// contains it: the query manager that runs it (nullptr before it is made). The query values implement it.
class TKVRQueryManagerSource {
 public:
  virtual ~TKVRQueryManagerSource() = default;
  virtual TKVRQueryManager* SourceQueryManager() = 0;
};

// The query's run-time facts, fixed by the first execution (the catalog's classification).
struct TKVRQueryResultKind {
  bool NoTable = false;        // no FROM
  bool Params = false;         // SELECT ... INTO
  bool Grouped = false;        // GROUP BY
  bool Ordered = false;        // ORDER BY
  bool Distinct = false;       // SELECT DISTINCT, or an input of a set operation other than UNION ALL
  bool Merged = false;         // a next query of a set operation follows
  bool MergedInput = false;    // the right-hand input of a set operation
  bool SingleRow = false;      // aggregates without GROUP BY
  bool Function = false;       // a lone COUNT(*), MIN or MAX answered from the source
  bool Ranged = false;         // RANGE given
  bool Encrypted = false;      // some source table is encrypted
  bool UDFCalls = false;       // a routine is called, which may write to a source
};

class TKVRQueryManager : public TKVRExecutionManager, public TKVRResultQuery {
 public:
  // TokensToUse is the query token (not owned). Range 1 to no end, a live result wished for; the
  // re-execution flags follow from the query's input parameters and correlation.
  TKVRQueryManager(TKVRLocalExprEvaluator& EvaluatorToUse, TKVRExprToken* TokensToUse);
  // Unprepare, then the result cursors still registered are freed, then the result table.
  ~TKVRQueryManager() override;

  // ---- The requester's wishes, set before each execution (WantExecutionPlan is the base's) ----
  bool WantLiveResult() const { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }
  bool WantConstrained() const { return FWantConstrained; }
  void SetWantConstrained(bool Value) { FWantConstrained = Value; }

  // ---- Life ----
  // Makes the values of the select list, the FROM sources (opening each source's cursor), WHERE,
  // GROUP BY, HAVING, ORDER BY and the next query of a set operation; then collects the tables the
  // query reads and their update counters. Once, before the first execution.
  void Prepare() override;
  bool HasLeadingTokens() override;
  void EvaluateLeadingTokens() override;
  // Drops the live filter, or the source and join filters (conditions moved to WHERE go back), and
  // forgets the token tree even when dropping fails; the manager is then only freed.
  void Unprepare() override;
  // As Unprepare, for a caller that frees the values of the whole statement tree right after: a
  // source's filters go with its cursor, which is not first put back on its unfiltered rows. With
  // TreeGoes the tree itself is freed next, and its tokens are not turned back either.
  void UnprepareBeforeFree(bool TreeGoes);
  using TKVRExecutionManager::Execute;
  // Runs the query. With GenerateCursor, ResultCursor becomes a new cursor over the result, owned by
  // the caller (the query keeps it registered and frees it when the query itself goes first).
  // Without, a ResultCursor the caller passes in (from an earlier execution) is refreshed and moved
  // to its first row; nullptr makes no cursor (the result is only produced). FoundChanges: rows were
  // produced now rather than reused. ShowProgress brackets the work with the session's progress.
  // True when the execution completed, false when the user aborted it (the rows so far stay). Errors
  // pass on after the cursor made by this call is freed and timing and progress are ended.
  virtual bool Execute(bool GenerateCursor, std::u16string_view ResultCursorName, bool ReadOnlyCursor,
                       bool IndexedCursor, TKVRLocalCursor*& ResultCursor, bool& FoundChanges, bool ShowProgress);
  // Decides the result before an execution: classifies the query and makes the result table (or
  // opens the live table) on the first call; later applies the reuse rules. True when rows must be
  // produced now.
  bool PrepareResult(bool GenerateCursor);
  // The cursor over the result; nullptr when there is none. Errors free the cursor and pass on.
  virtual TKVRLocalCursor* CreateResultCursor(std::u16string_view CursorName, bool ReadOnly, bool Indexed);
  // Adds indexes of the owner's own to a new result table (views add theirs); a plain query's result
  // ordered only by __RowID loses that index here and is read in the order its rows were made.
  virtual void CreateResultTableIndexes(TKVRBaseTable& ResultTable);
  // Whether the query is a view's (whose result table runs it again whenever asked for changes).
  virtual bool ViewQuery() const { return false; }
  // Closes the result table's manager (not forced), as a view does when it closes; a live result
  // forgets the base table's manager, whose use it gave back.
  void CloseResultTable();
  // Closes and removes the result table (a named one stays) and gives back the result database.
  void FreeResultTable();
  // Sets FResultTableManager and whether it is a view's (FResultView).
  void SetResultTableManager(TKVRVirtualTableManager* Manager);
  // Frees the result cursors still registered (last first) and the result table.
  void ReleaseResult();
  // Every registered result cursor freed, last first; the list is empty afterwards, also on failure.
  void FreeResultCursorReferences();

  // The cursor value of FROM source Index; nullptr outside the FROM list or before Prepare.
  TKVRCursorValue* GetSourceCursorValue(int32_t Index) const;

  // ---- Named result table (CREATE TABLE ... AS): set by that handler before Execute ----
  TKVRBaseTable* NamedResultTable() const { return FNamedResultTable; }
  void SetNamedResultTable(TKVRBaseTable* Value) { FNamedResultTable = Value; }
  bool IncludeNamedResultRows() const { return FIncludeNamedResultRows; }
  void SetIncludeNamedResultRows(bool Value) { FIncludeNamedResultRows = Value; }

  // ---- State ----
  bool LiveOrderedResult() const { return FLiveOrderedResult; }
  int32_t LiveIndex() const { return FLiveIndex; }
  const TKVRQueryResultKind& ResultKind() const { return FKind; }
  // Executions completed; the owner of a sub-query sets it back to 0 so a run-once query runs again.
  int32_t ExecutionCount() const { return FExecutionCount; }
  void SetExecutionCount(int32_t Value) { FExecutionCount = Value; }
  bool AlwaysExecute() const { return FAlwaysExecute; }
  bool AlwaysExecuteOnce() const { return FAlwaysExecuteOnce; }
  bool AlwaysExecuteCursor() const { return FAlwaysExecuteCursor; }
  int32_t StartRange() const { return FStartRange; }
  int32_t EndRange() const { return FEndRange; }
  // The result table's manager (the base table's for a live result); nullptr before the first run.
  TKVRVirtualTableManager* ResultTableManager() const { return FResultTableManager; }
  TKVRBaseTable* ResultTable() const { return FResultTable; }
  TKVRLocalDatabaseManager* ResultDatabaseManager() const { return FResultDatabaseManager; }
  int32_t ResultIndex() const { return FResultIndex; }
  // True exactly while one execution produces its rows.
  bool CreatingResult() const { return FCreatingResult; }
  // The stored result was produced completely (an error or abort leaves it false).
  bool ResultCreated() const { return FResultCreated; }
  int32_t NumResultCursorReferences() const { return static_cast<int32_t>(FResultCursorReferences.size()); }

  // ---- Change detection ----
  // The tables the query reads, directly or through views, derived tables and sub-queries; each once.
  int32_t NumReferencedTableManagers() const { return static_cast<int32_t>(FReferencedTableManagers.size()); }
  TKVRVirtualTableManager* ReferencedTableManagers(int32_t Index) const {
    return FReferencedTableManagers[static_cast<size_t>(Index)];
  }
  // Where this query reports the tables it reads (an enclosing query's AddReferencedTableManager).
  TKVRReferencedTableManagerEvent OnReferencedTableManager;
  // Appends TableManager when missing; when QueryManager is another query, reports it further.
  void AddReferencedTableManager(TKVRQueryManager& QueryManager, TKVRVirtualTableManager& TableManager);
  // Walks the query's trees for the tables read, then SaveUpdateCounter.
  void CollectReferencedTableManagers();
  // The sum of the referenced tables' update counters, stored / answered.
  void SaveUpdateCounter();
  int32_t GetReferencedUpdateCounter();
  // Whether any referenced table changed since the stored counter (each table's read lock given back).
  bool ReferencedTablesChanged();

  // ---- TKVRResultQuery ----
  bool LiveResult() override { return FLiveResult; }
  void RegisterResultCursor(TKVRLocalCursor& Cursor) override;
  void UnregisterResultCursor(TKVRLocalCursor& Cursor) override;
  // Whether a result cursor of this query, which its caller owns, is still open: freeing the query
  // now would free that cursor too.
  bool HasResultCursors() const { return !FResultCursorReferences.empty(); }
  // For an unprepared query whose result cursors outlive its statement's tree: it lets go of the
  // tables it read, so those cursors read and check their result alone and never run it again.
  void ForgetSources();
  bool ExecuteForChanges() override;
  void SetSourceRow(TKVRCursorRow& Row) override;
  // A live result cursor freed as it was made (TKVRLocalCursor::AsMade, its columns and active index
  // as made) is parked here, one at a time, while the query stays prepared over the same table; the
  // next result cursor asked for with the same name and flags is that one, its live filter
  // activated again for the new parameter values instead of built, optimised and freed.
  bool KeepResultCursor(TKVRLocalCursor& Cursor) override;
  // The parked cursor, when there is one, is freed (before the query lets go of its table).
  void FreeSpareCursor() noexcept;
  // Whether a freed result cursor waits for the next execution.
  bool HasSpareCursor() const { return FSpareCursor != nullptr; }

  // ---- Live results ----
  // The live cursor's columns: the table's, plus a computed or generated column per select
  // expression that is no plain column, and one cursor column per visible select column.
  void SetupLiveResultColumns(TKVRLocalCursor& Cursor);
  // Column (new, of the cursor's Columns) shows Expression: a computed column over the cursor's row,
  // or a generated one when the expression calls a routine, holds a sub-query, reads another source
  // or no column at all.
  void DefineLiveExpressionColumn(TKVRColumn& Column, TKVRColumns& Columns, TKVRExprToken* Expression);
  // Filters the live cursor by the query's conditions; false when the user aborted.
  bool PrepareLiveResult(TKVRLocalCursor& Cursor, bool WantProgress);
  void ApplyLiveFilter(TKVRLocalCursor& Cursor);
  bool ActivateLiveFilter(TKVRLocalCursor& Cursor, bool WantProgress);
  void ClearLiveFilter();

 protected:
  // ---- Execution plan lines (kvrqueryplan.cpp): each called only while the execution writes a plan ----
  // The banner, the query's SQL text and the "Source Tables" heading; a continued result's plan is the
  // last one's under the cached-plan banner.
  virtual void PlanHeading();
  // The row count and time, or the aborted line.
  virtual void PlanClosing(bool Completed);
  // The right-hand query's plan between rulers.
  virtual void PlanMergedQuery(TKVRQueryManager& Other);
  // A FROM source's line: its name and its cursor's row count.
  void PlanSource(TKVRExprToken& Source);
  // The insensitive "Result Set" section.
  void PlanResultSet();
  void PlanFilteringHeading();
  // A source condition made into a filter on Source's cursor.
  void PlanSourceFilter(TKVRExprToken& Source, TKVRLocalFilter& Filter);
  // The WHERE conditions tested on each generated row.
  void PlanWhereConditions();
  // The "Joins" section with the declared order, then the outcome of the order optimisation.
  void PlanJoins();
  void PlanJoinOrder(bool Optimized, bool Changed);
  void PlanJoinList();
  // A join condition made into a filter on the joined table's cursor.
  void PlanJoinFilter(TKVRExprToken& Join, TKVRLocalFilter& Filter);
  // The live "Result Set" section with the order of the cursor's active index.
  void PlanLiveResult(TKVRLocalCursor& Cursor);

  // ---- Result generation (kvrqueryresult.cpp) ----
  bool GenerateResult(bool WantProgress);
  // ---- Sources and joins (kvrqueryjoin.cpp) ----
  bool PrepareSources(bool WantProgress);
  void CreateSourceFilters();
  void DropSourceFilters(bool CursorsGo = false, bool TreeGoes = false);
  bool ActivateSourceFilters(int32_t MinType, int32_t MaxType, bool WantProgress);
  void CreateJoinFilters();
  void DropJoinFilters(bool CursorsGo = false, bool TreeGoes = false);
  bool OptimizeJoinOrder();
  // Level and row estimate of Source as the driver of its joins (in its OptimizeType and
  // OptimizeCount); counts only with UseCosts.
  void EstimateSourceCosts(TKVRExprToken& Source, bool UseCosts);
  void EstimateJoinCosts(TKVRExprToken& Source, bool UseCosts);
  // The estimates with costs of the joins from Source to Target, made once in each pass of
  // OptimizeJoinOrder: every source is estimated from its first row, so a join answers the same.
  struct TJoinEstimate {
    const TKVRExprToken* Join;
    const TKVRExprToken* Source;
    const TKVRExprToken* Target;
    int32_t OptimizeType;
    int32_t OptimizeCount;
  };
  std::vector<TJoinEstimate> FJoinEstimates;
  // Reverses the chain of inner joins from the driver to Source, so that Source drives.
  void MakeDriver(TKVRExprToken& Source, bool KeepPositions);

  bool GenerateExecutionPlan() const { return FGenerateExecutionPlan; }
  // The stored insensitive result is emptied and counts as not produced; nothing for a live one.
  void DiscardStoredResult();

 private:
  friend class TKVRQueryResultWork;

  void SetReExecutionFlags();
  void ClassifyResult();
  void OpenLiveResultTable();
  // The live cursor when the result's manager is a view's: the view's own cursor (indexed unless this
  // query is a sub-query), read-only when asked or the view is, taken over by this query; the view's
  // check option stays. nullptr when the view's query was aborted.
  TKVRLocalCursor* CreateViewResultCursor(TKVRViewManager& View, std::u16string_view CursorName, bool ReadOnly);
  void CreateResultTableAndManager(bool GenerateCursor);
  bool ApplyReuseRules(bool GenerateCursor);
  void EvaluateRange();
  void ApplyRange(TKVRLocalCursor& Cursor);
  void CheckScalarQuery(TKVRLocalCursor& Cursor);
  void AssignIntoParams(TKVRLocalCursor& Cursor);
  void CollectFrom(TKVRExprToken* Token);
  void CollectCursorValue(TKVRExprToken& Source);
  void CollectThrough(TKVRQueryManager& Other);
  // The FROM source tokens; nullptr without FROM.
  TKVRExprToken* FromClause() const;
  int32_t NumSources() const;
  TKVRExprToken* Source(int32_t Index) const;
  TKVRExprToken* WhereClause() const;

  // ---- Result rows (kvrqueryresult.cpp) ----
  void CreateResultRows();
  void FreeResultRows();
  // Makes the compare row below unless it is there: only rows that share a key are compared whole.
  void CreateResultCompareRow();
  // A work row of the result table and its values, truncating without an error.
  void MakeResultRow(std::unique_ptr<TKVRRowsetRow>& Row, std::unique_ptr<TKVRRowsetRowValues>& Values);
  void CreateResultKeyValues();
  void FreeResultKeyValues();
  void SelectGroupByIndex();
  void SelectDistinctIndex();
  void SelectOrderByIndex();
  // The conditions the row loops test per driver row: the WHERE clause when it holds any (they are
  // put there before the loop, while the sources are prepared), else nullptr.
  TKVRExprToken* RowConditions() const;
  // Whether every condition of Conditions (RowConditions; nullptr: none) is true for the current rows.
  bool EvaluateWhere(TKVRExprToken* Conditions);
  void EvaluateSelectColumns();
  void EvaluateGroupByColumns();
  // Evaluates the select columns that refer to no other select column into the result row. With
  // NoRows (no row reached the single row) only those that hold neither a table column nor an
  // aggregate: an aggregate over no rows stays NULL, the caller sets the COUNTs to 0.
  void EvaluateAggregates(bool NoRows);
  void EvaluateSelectColumnRefs();
  bool IsNewResultRow(bool LoadRow);
  void CopyRowValues(TKVRRowValues& Values, bool LimitKey);
  // Answers the new row's number.
  int32_t InsertResultRow();
  void FinishResultRows();
  // Of the grouped rows, keeps one of each set of rows equal in every visible column.
  void RemoveDuplicateGroups();
  void MergeResult(TKVRTokenOperator SetOperator, TKVRQueryManager& Other);
  bool NextDriverRow();
  bool FirstDriverRow();
  bool GenerateRows();
  bool GenerateFunctionResult();
  int32_t SelectCount() const;
  TKVRExprToken* SelectColumn(int32_t Index) const;

  bool FWantLiveResult = true;
  bool FWantConstrained = false;
  int32_t FStartRange = 1;
  int32_t FEndRange = -1;
  int32_t FLastMaxRows = -1;
  bool FLiveResult = false;
  // Whether anything reads the source row a live cursor hands over (SetSourceRow): a generated
  // column or a sub-query. Without a reader the row is not copied.
  bool FLiveSourceRowRead = true;
  bool FLiveOrderedResult = false;
  int32_t FLiveIndex = -1;
  bool FAlwaysExecute = false;
  // The query calls a routine or a volatile built-in: neither its result nor its live cursor (with the
  // filter built over the routine's answers) is kept for the next execution.
  bool FVolatile = false;
  bool FAlwaysExecuteOnce = false;
  int32_t FExecutionCount = 0;
  bool FAlwaysExecuteCursor = false;
  bool FClassified = false;
  TKVRQueryResultKind FKind;
  TKVRLocalDatabaseManager* FResultDatabaseManager = nullptr;
  TKVRVirtualTableManager* FResultTableManager = nullptr;
  // FResultTableManager as a view, or nullptr: worked out once, as every execution asks.
  TKVRViewManager* FResultView = nullptr;
  TKVRBaseTable* FResultTable = nullptr;
  TKVRBaseTable* FNamedResultTable = nullptr;
  bool FIncludeNamedResultRows = false;
  std::vector<TKVRLocalCursor*> FResultCursorReferences;
  bool FFreeingResultCursorReferences = false;
  int32_t FResultIndex = 0;
  std::unique_ptr<TKVRRowsetRow> FResultRow;
  std::unique_ptr<TKVRRowsetRowValues> FResultRowValues;
  // Made on first use while the rows are made (CreateResultCompareRow), freed with FResultRow.
  std::unique_ptr<TKVRRowsetRow> FResultCompareRow;
  std::unique_ptr<TKVRRowsetRowValues> FResultCompareRowValues;
  std::unique_ptr<TKVRIndexKeyValues> FResultKeyValues;
  bool FCreatingResult = false;
  bool FResultCreated = false;
  bool FContinuingResult = false;
  int32_t FUpdateCounter = 0;
  std::vector<TKVRVirtualTableManager*> FReferencedTableManagers;
  bool FGenerateExecutionPlan = false;
  bool FExecutionPlanCopied = false;
  // Progress of one generation: combined rows read, distinct driver rows, the last driver row and
  // the driver's row count.
  bool FWantProgress = false;
  bool FAborted = false;
  // The session asked for progress during one generation; nullptr without progress.
  TKVRSessionServices* FProgressSession = nullptr;
  // FROM source 0's cursor value while rows are produced.
  TKVRCursorValue* FDriver = nullptr;
  // Per select column, worked out once per generation: bit 0 it refers to table columns, bit 1 to
  // other select columns, bit 2 it holds an aggregate of its own query (the tree walks stay out of
  // the row loop).
  std::vector<uint8_t> FSelectRefs;
  bool SelectHasColumnRefs(int32_t Index) const { return (FSelectRefs[static_cast<size_t>(Index)] & 1) != 0; }
  bool SelectHasSelectRefs(int32_t Index) const { return (FSelectRefs[static_cast<size_t>(Index)] & 2) != 0; }
  bool SelectHasAggregates(int32_t Index) const { return (FSelectRefs[static_cast<size_t>(Index)] & 4) != 0; }
  // Per select column, the expression's value last seen and that value as a reference value (nullptr
  // when it is none), so that the aggregate pass casts once rather than for every row. An expression
  // token's value is made once by its kind, so a new pointer means a new value.
  struct TSelectValueCast {
    TKVRValue* Value = nullptr;
    TKVRReferenceValue* Reference = nullptr;
  };
  std::vector<TSelectValueCast> FSelectValueCasts;
  // The plain rows' select columns as copies of slot bytes, worked out once per generation when every
  // select column is a source column of a fixed-size type stored as the result column stores it: the
  // source row's values, the slot's offset in it and in the result row, and the slot's size.
  std::vector<TKVRRowSlotCopy> FSelectSlotCopies;
  // Whether FSelectSlotCopies stand for the select list in this generation.
  bool FSelectSlotsCopied = false;
  // Whether the result table takes them straight into its new slots (AppendBatchSlots).
  bool FSelectSlotsStored = false;
  // Works out FSelectSlotCopies and FSelectSlotsCopied.
  void PlanSelectSlotCopies();
  // EvaluateSelectColumns by FSelectSlotCopies.
  void CopySelectSlots();
  // The source and join filters this manager made: the token holding it, the source whose cursor
  // has it and its handle. A filter goes with its cursor, so it is dropped only while that source's
  // cursor is still the one it was made on.
  struct TQueryFilterRecord {
    TKVRExprToken* Token;
    TKVRExprToken* Source;
    TKVRLocalCursor* Cursor;
    int32_t Handle;
  };
  std::vector<TQueryFilterRecord> FSourceFilters;
  std::vector<TQueryFilterRecord> FJoinFilters;
  // CursorsGo: the sources' cursors are freed right after (their filters go with them); TreeGoes:
  // so is the token tree.
  void DropFilters(std::vector<TQueryFilterRecord>& Filters, bool CursorsGo = false, bool TreeGoes = false);
  void UnprepareFilters(bool CursorsGo, bool TreeGoes);
  // The parked live result cursor and what a new one of this query would be like.
  std::unique_ptr<TKVRLocalCursor> FSpareCursor;
  struct TLiveCursorShape {
    TKVRVirtualTable* Table = nullptr;
    int32_t TableColumns = -1;
    int32_t TableIndexes = -1;
    int32_t Columns = -1;
    int32_t CursorColumns = -1;
    int32_t ActiveIndex = -1;
    int32_t LiveIndex = -1;
    bool Indexed = false;
  };
  TLiveCursorShape FLiveCursorShape;
  // The cursor CreateResultCursor answered last is the parked one: its filter is only activated.
  bool FReusedCursor = false;
  // A cursor freed by a failed execution is never parked.
  bool FDiscardingCursor = false;
  TKVRLocalCursor* TakeSpareCursor(TKVRVirtualTableManager& Manager, std::u16string_view CursorName, bool ReadOnly,
                                   bool Indexed);
  bool StartLiveResult(TKVRLocalCursor& Cursor);
  // The cursor whose filter the live condition's FilterObject is, and that filter's handle.
  TKVRLocalCursor* FLiveFilterCursor = nullptr;
  int32_t FLiveFilterHandle = 0;
  // The referenced tables' update counters as the live filter last saw them: when they moved, the row
  // sets the filter keeps are stale (rows posted through its own cursor, or a sub-query's table).
  int32_t FLiveFilterUpdateCounter = 0;
  int32_t FRowsRead = 0;
  int32_t FDriverRowsSeen = 0;
  int32_t FLastDriverRow = 0;
  int32_t FDriverRowCount = 0;
  // The driver steps between two looks at the progress clock, and those left until the next.
  int32_t FProgressEvery = 1;
  int32_t FProgressDue = 1;
};

// The manager of a temporary result table: its update counter follows the tables its query reads, and
// asking it for changes runs the query again, so queries over derived tables and views see changes of
// the underlying tables.
class TKVRQueryResultTableManager : public TKVRTableManager {
 public:
  using TKVRTableManager::TKVRTableManager;
  TKVRQueryManager* QueryManager() const { return FQueryManager; }
  void SetQueryManager(TKVRQueryManager* Value);
  // While the query produces the result: the table's own counter; otherwise the query's referenced
  // counter (the own counter without a query).
  int32_t GetUpdateCounter() override;
  // Runs the query again (no cursor) and answers whether it produced rows; false without a query,
  // while it produces its result, or without ManualRefresh for a query that is not a view's.
  bool CheckForChanges(bool ManualRefresh) override;

 private:
  TKVRQueryManager* FQueryManager = nullptr;
  // FQueryManager is a view's query, taken when it is set: every step of a cursor over the result
  // asks CheckForChanges(false), which for any other query answers false at once.
  bool FViewQuery = false;
};

}  // namespace kvr
