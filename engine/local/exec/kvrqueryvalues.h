// The run-time values of queries that are no statement of their own: the right-hand input of a set
// operation, run without a cursor, and every other sub-query, whose result cursor gives the scalar
// value, the rows EXISTS counts and the rows IN searches. Both own the query's executor. Values belong
// to their token and are used by the thread holding the session.
#pragma once

#include <cstdint>
#include <memory>
#include <typeinfo>

#include "engine/local/eval/kvrexecvalues.h"
#include "engine/local/exec/kvrquerymgr.h"
#include "engine/values/kvrcontained.h"

namespace kvr {

class TKVRExprToken;

class TKVRCursorRow;
class TKVRContainedCursorColumnValues;
class TKVRLocalCursor;
class TKVRMappedCursorColumns;

// What both query values share: the query token's executor, made with a live result wished for, and
// its one preparation.
class TKVRQueryValueExecutor {
 public:
  TKVRQueryValueExecutor(TKVRLocalExprEvaluator& EvaluatorToUse, TKVRExprToken& TokensToUse);
  TKVRQueryValueExecutor(const TKVRQueryValueExecutor&) = delete;
  TKVRQueryValueExecutor& operator=(const TKVRQueryValueExecutor&) = delete;

  TKVRExprToken& Tokens() const { return FTokens; }
  TKVRQueryManager& QueryManager() const { return *FQueryManager; }
  bool Prepared() const { return FPrepared; }
  // The executor's count of executions back to 0.
  void Initialize();
  // The executor's Unprepare.
  void Reset();
  // The executor's Prepare, once.
  void Prepare();

 private:
  TKVRExprToken& FTokens;
  std::unique_ptr<TKVRQueryManager> FQueryManager;
  bool FPrepared = false;
};

// The right-hand query of UNION, INTERSECT or EXCEPT. As a value it stands for nothing (NULL).
class TKVRLocalQueryManagerValue : public TKVRQueryManagerValue, public TKVRQueryManagerSource {
 public:
  // Typed as the query token, in CharacterSetToUse.
  TKVRLocalQueryManagerValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                             TKVRExprToken& TokensToUse);

  TKVRValue* GetReferencedValue() override { return &FNone; }
  void Prepare() override { FExecutor.Prepare(); }
  // Runs the query into its result table, without cursor or progress (prepared first when the tree
  // was not).
  void Execute() override;
  void Initialize() override { FExecutor.Initialize(); }
  void Reset() override { FExecutor.Reset(); }
  TKVRQueryManager* SourceQueryManager() override { return &FExecutor.QueryManager(); }
  // Whether the last execution completed (false: aborted through progress).
  bool Completed() const { return FCompleted; }

 private:
  TKVRContainedValue FNone;
  TKVRQueryValueExecutor FExecutor;
  bool FCompleted = false;
};

// A sub-query in an expression, under IN, EXISTS or a comparison, or as a row-value source. Its
// result cursor, named after the query token, is made by the first execution and refreshed by the
// later ones; its current row is read after each.
class TKVRLocalQueryValue : public TKVRQueryValue, public TKVRQueryManagerSource {
 public:
  TKVRLocalQueryValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TKVRExprToken& TokensToUse);
  // The search columns and values, then the row and the cursor, then the executor.
  ~TKVRLocalQueryValue() override;

  // The first visible result column of the current row: the scalar value. NULL while there is no
  // result or the result has no row.
  TKVRValue* GetReferencedValue() override;
  void Prepare() override { FExecutor.Prepare(); }
  // Runs the query (prepared first when the tree was not): the first time into a new cursor, later
  // into the same one; then reads the cursor's current row. A result of more than one row where one
  // value is expected raises 1011 (the executor's check).
  void Execute() override;
  void Initialize() override { FExecutor.Initialize(); }
  void Reset() override { FExecutor.Reset(); }
  TKVRQueryManager* SourceQueryManager() override { return &FExecutor.QueryManager(); }
  bool Completed() const { return FCompleted; }

  int32_t ResultRowCount() override;
  // Error 1011 for an index outside the visible columns or when there is no result.
  TKVRValue& ResultColumnValue(int32_t Index) override;
  TKVRValues& SubQueryValues() override;
  bool LocateSubQueryValues(int32_t PartialLength, bool CaseInsensitive) override;

  TKVRLocalCursor* ResultCursor() const { return FResultCursor.get(); }
  // The visible result columns and a value for each, made on first use; nullptr columns while there
  // is no cursor.
  void CreateSubQueryColumns();
  TKVRMappedCursorColumns* SubQueryColumns() const { return FSubQueryColumns.get(); }

 private:
  // Whether the cursor stands on a row that was read.
  bool HasCurrentRow();

  TKVRContainedValue FNone;
  TKVRQueryValueExecutor FExecutor;
  // Freed before the executor, which would otherwise free a cursor it still has registered.
  std::unique_ptr<TKVRLocalCursor> FResultCursor;
  std::unique_ptr<TKVRCursorRow> FResultCursorRow;
  std::unique_ptr<TKVRMappedCursorColumns> FSubQueryColumns;
  std::unique_ptr<TKVRValues> FSubQueryValues;
  bool FCompleted = false;
};

// Installs the makers of the two values in Evaluator, each unless one is installed already.
void InstallQueryValueMakers(TKVRLocalExprEvaluator& Evaluator);

// Value as a Wanted (nullptr for none or another kind), the usual class Exact told apart without a
// cross cast: for the values an execution looks at once per source or select column.
template <class Exact, class Wanted>
Wanted* ExactOrCast(TKVRValue* Value) {
  if (Value != nullptr && typeid(*Value) == typeid(Exact)) return static_cast<Exact*>(Value);
  return dynamic_cast<Wanted*>(Value);
}

// Value as a source's cursor value (nullptr for none or another kind), the local session's own kind
// told apart without a cross cast.
TKVRCursorValue* AsCursorValue(TKVRValue* Value);

// Before a run: query values run again (a run-once query included), cursor values start afresh,
// running sums start from nothing.
void InitializeQueryTokenValue(TKVRExprToken& Token);
// After a run: query values are unprepared, cursor values release their temporary views' results.
void ResetQueryTokenValue(TKVRExprToken& Token);

}  // namespace kvr
