// The executors of the data-changing statements INSERT, UPDATE and DELETE. Each runs one compiled
// statement against the local cursor of its target table, which carries out triggers, constraints,
// identity and generated columns, row locks and the writing of the files; the executor decides which
// rows change and to what, keeps the changes in batches of the table's BatchSize, counts them, lets
// the session's progress check stop the statement and writes the execution plan. An executor belongs
// to one session and is used only on the thread running that session's statements.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/local/exec/kvrexecmgr.h"
#include "engine/local/exec/kvrqueryplan.h"

namespace kvr {

class TKVRCursorRow;
class TKVRCursorValue;
class TKVRLocalCursor;
class TKVRSessionServices;
class TKVRVirtualTableManager;
class TKVRQueryManager;

// Positions in the clause token (argument 0 of the statement's root) of INSERT, UPDATE and DELETE.
namespace dmlclause {
inline constexpr int32_t Params = 0, Columns = 2, Values = 3, SourceQuery = 4, Tables = 6, Remaining = 7;
}  // namespace dmlclause

// What the three executors share: the frame of an execution (timing, the session's progress, the
// opening of the target cursor, the plan's header and footer) around the statement's own work.
class TKVRDataChangeManager : public TKVRExecutionManager {
 public:
  // TokensToUse is the statement's root token (ttDYNSTATEMENT); it must outlive the executor.
  TKVRDataChangeManager(TKVRLocalExprEvaluator& EvaluatorToUse, TKVRExprToken* TokensToUse);

  // Whether the clause's parameter list holds a token.
  bool HasLeadingTokens() override;
  // Evaluates each parameter token of the clause in order.
  void EvaluateLeadingTokens() override;
  // One execution: the base step, the plan cleared, the session's progress started and the timing
  // begun; the plan's header; the target table reference evaluated (opening its cursor); the
  // statement's work; then timing and progress ended and, when the statement was not stopped by an
  // error, the plan's footer. True when the statement ran to its end, false when the session's
  // progress check stopped it (the rows changed so far stay changed). Errors propagate after the
  // timing and progress are ended; no footer is written then.
  bool Execute() override;

 protected:
  // The statement's clause token and its argument Position (nullptr when absent).
  TKVRExprToken& Clause() const;
  TKVRExprToken* ClauseArgument(int32_t Position) const;
  // Entry 0 of the table references: the target table.
  TKVRExprToken& TargetToken() const;
  // The run-time value of the target table reference; its cursor is open during an execution.
  TKVRCursorValue& GetTargetValue() const;
  TKVRSessionServices& Session() const;
  // Evaluates each table reference of the clause (opening its cursor).
  void EvaluateTableReferences();
  // Opens the target cursor for an execution (by default, evaluates the target table reference).
  virtual void OpenTarget();
  // The statement's own work after the target cursor was opened; true when it ran to its end.
  virtual bool ExecuteStatement() = 0;
  // "Insert", "Update" or "Delete", and "inserted", "updated" or "deleted", as the plan names them.
  virtual std::u16string_view PlanStatementName() const = 0;
  virtual std::u16string_view PlanPastTense() const = 0;
  // The percentage Done of Total (0 when Total is not positive), as progress reports give it.
  static int32_t PercentDone(int32_t Done, int32_t Total);

 private:
  // The banner, the statement's SQL text and the "Target Table" heading.
  void AddPlanHeader();
  // The target table's name and row count, then a blank line.
  void AddPlanTarget();
  void AddPlanFooter(bool Completed);
};

// INSERT ... VALUES and INSERT ... SELECT.
class TKVRInsertManager final : public TKVRDataChangeManager {
 public:
  // With a source query, its own query executor (asked for a live result) is made here.
  TKVRInsertManager(TKVRLocalExprEvaluator& EvaluatorToUse, TKVRExprToken* TokensToUse);
  // Unprepares, then frees the source query's executor.
  ~TKVRInsertManager() override;

  // Gives the target columns and the VALUES rows their values, evaluates the table references and
  // prepares the source query's executor.
  void Prepare() override;
  // Unprepares the source query's executor.
  void Unprepare() override;

 protected:
  // VALUES: each row inserted in turn (not batched, not abortable); an output or input-output
  // parameter used as a value receives the stored column value (an identity, say). SELECT: the
  // query's rows inserted in batches; the rows the statement inserts never join the walked result.
  // Refreshed only: every row is written whole into the target's row, so none is read first.
  void OpenTarget() override;
  bool ExecuteStatement() override;
  std::u16string_view PlanStatementName() const override { return u"Insert"; }
  std::u16string_view PlanPastTense() const override { return u"inserted"; }

 private:
  bool InsertValues();
  bool InsertQueryRows();

  std::unique_ptr<TKVRQueryManager> FQueryManager;
};

// What UPDATE and DELETE share: the rows to change are those of the target table that pass the
// query filters made from the conditions attached to it and the remaining conditions evaluated row by
// row; the set of rows visited is fixed before the first change.
class TKVRRowChangeManager : public TKVRDataChangeManager {
 public:
  using TKVRDataChangeManager::TKVRDataChangeManager;

  // Gives the table references and the remaining conditions their values and evaluates the table
  // references.
  void Prepare() override;
  // Drops the query filters the last execution left on the table references' cursors.
  void Unprepare() override;

 protected:
  // The filters of the last execution dropped and made again, activated, then each qualifying row of
  // the target changed through ChangeRow, flushed every BatchSize rows.
  bool ExecuteStatement() override;
  // Changes the target's active row Row in Cursor; true when a row was changed.
  virtual bool ChangeRow(TKVRLocalCursor& Cursor, TKVRCursorRow& Row) = 0;
  // Before the first ChangeRow of an execution of the rows of Row, once the rows to visit are
  // fixed; EndRows after the last, also on failure. Nothing here.
  virtual void BeginRows(TKVRLocalCursor& Cursor, TKVRCursorRow& Row) {
    (void)Cursor;
    (void)Row;
  }
  virtual void EndRows(TKVRLocalCursor& Cursor) noexcept { (void)Cursor; }

  // Whether no condition is left to test per row (known from the prepare on): every row the walk
  // visits is changed.
  bool FUnconditional = false;

 private:
  // The WHERE filtering: query filters of the conditions attached to each table reference.
  void DropQueryFilters();
  void CreateQueryFilters();
  void AddRemainingConditionsToPlan();
  // Activates the filters whose optimisation type lies in [MinOptimizeType, MaxOptimizeType]; false
  // as soon as one activation was stopped through the session's progress check.
  bool ActivateQueryFilters(int32_t MinOptimizeType, int32_t MaxOptimizeType, bool WantProgress);
  // Whether every remaining condition is true on the current row (evaluated in order, stopping at the
  // first that is not).
  bool RowQualifies();
};

class TKVRUpdateManager final : public TKVRRowChangeManager {
 public:
  using TKVRRowChangeManager::TKVRRowChangeManager;
  // Also gives the SET targets and values theirs.
  void Prepare() override;

 protected:
  // Under the pessimistic row-lock protocol the row is locked and read again first (error 1005 when
  // another session or cursor holds it); each SET value is assigned to its column, then the row
  // rewritten. A failure gives the row's lock back. Inside a transaction a row it holds already (a
  // run locked ahead) keeps its lock where it is, and is not read again when the transaction held
  // it before the walk read it and no user code or row condition ran since.
  bool ChangeRow(TKVRLocalCursor& Cursor, TKVRCursorRow& Row) override;
  // Asks the table once whether edits may keep the transaction's row locks (EditsKeepTransactionLocks)
  // when no user code or row condition runs during the walk.
  // With FEditsKeepLocks, the table is told of the walk (BeginWalkChanges) until EndRows.
  void BeginRows(TKVRLocalCursor& Cursor, TKVRCursorRow& Row) override;
  void EndRows(TKVRLocalCursor& Cursor) noexcept override;
  std::u16string_view PlanStatementName() const override { return u"Update"; }

 private:
  // Inside a transaction, when every row the statement visits is changed: the locks of the rows
  // from RowNumber on that follow it in the cursor's rows without a gap, taken at once (at most
  // MaxRowsLockedAhead). Nothing when they cannot all be taken: each row is then locked by itself.
  void LockRowsAhead(TKVRLocalCursor& Cursor, int32_t RowNumber);
  static constexpr int32_t MaxRowsLockedAhead = 4096;
  // The run last tried, First .. Last: its rows are not tried again. Held: its locks were taken,
  // and they stay the transaction's while the walk of a plain statement runs (FEditsKeepLocks).
  int32_t FAheadFirst = 0;
  int32_t FAheadLast = -1;
  bool FAheadHeld = false;
  // Whether the SET values are made of columns, constants, parameters and operators alone: their
  // evaluation runs no user code that could reach the rows being changed.
  bool FPlainValues = false;
  // For the walk under way: plain values, no condition per row and the table's answer of
  // EditsKeepTransactionLocks, which nothing the walk runs can change.
  bool FEditsKeepLocks = false;
  // The table told of the walk under way (BeginWalkChanges), until EndRows.
  TKVRVirtualTableManager* FWalkManager = nullptr;
  // Per SET item: whether its value is its own column plus or minus an integer constant, which is
  // then added to the row's slot in place when the slot holds an Integer. The constant is read at
  // its first use, where the general evaluation would convert it (and raise when it does not fit).
  struct TIntegerStep {
    bool Direct = false;
    bool Subtract = false;
    bool Known = false;
    int64_t Delta = 0;
    TKVRExprToken* Constant = nullptr;
    // For the walk under way: the position in the walked row of the slot the column's reference
    // found at the walk's first row (-1 before). Nothing the walk runs rebinds the reference.
    int32_t RowPosition = -1;
  };
  std::vector<TIntegerStep> FIntegerSteps;
  void FindIntegerSteps();
  // Step's signed delta; false when the constant reads as no Integer.
  bool StepDelta(TIntegerStep& Step, int64_t& Delta);
  std::u16string_view PlanPastTense() const override { return u"updated"; }
};

class TKVRDeleteManager final : public TKVRRowChangeManager {
 public:
  using TKVRRowChangeManager::TKVRRowChangeManager;

 protected:
  bool ChangeRow(TKVRLocalCursor& Cursor, TKVRCursorRow& Row) override;
  std::u16string_view PlanStatementName() const override { return u"Delete"; }
  std::u16string_view PlanPastTense() const override { return u"deleted"; }
};

}  // namespace kvr
