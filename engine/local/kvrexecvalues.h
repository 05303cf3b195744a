// The run-time values the statement executors put behind tokens: queries, statement variables and
// cursors, stored routine calls and the table references of a FROM clause. The interpreter knows them
// only through these contracts; each executor installs one maker per token kind in the evaluator's
// makers. Values belong to their token and are used by the thread holding the session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "engine/values/kvrcontained.h"

namespace kvr {

class TKVRCursor;
class TKVRExprToken;
class TKVRLocalExprEvaluator;
class TKVRValues;

// A query as a value: a member of a set operation, or the base of a sub-query.
class TKVRQueryManagerValue : public TKVRReferenceValue {
 public:
  using TKVRReferenceValue::TKVRReferenceValue;
  // Compiles the query's execution once, against the context's current database.
  virtual void Prepare() = 0;
  // Runs the query; its result stays until the next Execute or until the value is freed.
  virtual void Execute() = 0;
};

// A sub-query whose result is read as a scalar, a row or a set.
class TKVRQueryValue : public TKVRQueryManagerValue {
 public:
  using TKVRQueryManagerValue::TKVRQueryManagerValue;
  // Rows of the last result; 0 when there is none.
  virtual int32_t ResultRowCount() = 0;
  // The value of result column Index (0-based, visible columns only) in the current result row.
  virtual TKVRValue& ResultColumnValue(int32_t Index) = 0;
  // The key values IN searches with, one per visible result column; made on first use.
  virtual TKVRValues& SubQueryValues() = 0;
  // Whether a result row matches SubQueryValues over PartialLength characters of the last value.
  virtual bool LocateSubQueryValues(int32_t PartialLength, bool CaseInsensitive) = 0;
};

// A statement variable or declared cursor of a routine.
class TKVRStatementValue : public TKVRReferenceValue {
 public:
  using TKVRReferenceValue::TKVRReferenceValue;
  virtual bool Prepared() = 0;
  // The result cursor of the last execution; nullptr when closed.
  virtual TKVRCursor* ResultCursor() = 0;
  virtual int32_t RowsAffected() = 0;
  virtual bool StmtResult() = 0;
  // Whether the last result is live (a sensitive cursor).
  virtual bool LiveResult() = 0;
  // Error 1000 "An attempt was made to access a closed cursor" inside the cursor message naming
  // CursorName at Line and Column, when no result is open.
  virtual void CheckCursorOpen(std::u16string_view CursorName, int32_t Line, int32_t Column) = 0;
  // Error 900 "An attempt was made to execute the unprepared statement ..." when not prepared.
  virtual void CheckPrepared(int32_t Line, int32_t Column) = 0;
  // Self (this value, released by its token) goes to its result cursor, which owns it from now on;
  // the value forgets the cursor and frees its row buffer. Answers the cursor, which must be open.
  virtual TKVRCursor* HandOverToResultCursor(std::unique_ptr<TKVRStatementValue> Self) = 0;
};

// The call of a stored function or procedure.
class TKVRRoutineValue : public TKVRReferenceValue {
 public:
  using TKVRReferenceValue::TKVRReferenceValue;
  // Prepares the routine of that name in the context's current database.
  virtual void Prepare(std::u16string_view RoutineToPrepare) = 0;
  // Runs it with the already evaluated arguments of ParamsToken; a function's result is the value.
  virtual void Execute(TKVRExprToken& ParamsToken) = 0;
};

// A table reference of a FROM clause: a cursor over the table, view or derived table.
class TKVRCursorValue : public TKVRReferenceValue {
 public:
  using TKVRReferenceValue::TKVRReferenceValue;
  virtual void Open() = 0;
  // The value at column position Position of the cursor's current row, read in place.
  virtual TKVRValue& CurrentRowValue(int32_t Position) = 0;
};

// One maker per token kind; an executor that is not installed leaves its maker empty.
struct TKVRExecValueMakers {
  template <class T>
  using TMaker = std::function<std::unique_ptr<T>(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token)>;
  TMaker<TKVRQueryManagerValue> QueryManagerValue;
  TMaker<TKVRQueryValue> QueryValue;
  TMaker<TKVRStatementValue> StatementValue;
  TMaker<TKVRRoutineValue> RoutineValue;
  TMaker<TKVRCursorValue> CursorValue;
};

}  // namespace kvr
