// The run-time values the statement executors put behind tokens: queries, statement variables and
// cursors, stored routine calls and the table references of a FROM clause. The interpreter knows them
// only through these contracts; each executor installs one maker per token kind in the evaluator's
// makers. Values belong to their token and are used by the thread holding the session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "engine/base/kvrerror.h"
#include "engine/values/kvrcontained.h"

namespace kvr {

class TKVRCursor;
class TKVRCursorRow;
class TKVRExprToken;
class TKVRLocalCursor;
class TKVRLocalCursorValue;
class TKVRLocalDatabaseManager;
class TKVRLocalExprEvaluator;
class TKVRValues;

// Error 1011 of a sub-query that gives more than the one row its single value allows. It fails the
// query that reads the value, also where a failing expression would only read NULL.
class EKVRScalarQueryError : public EKVRException {
 public:
  using EKVRException::EKVRException;
};

// A query as a value: a member of a set operation, or the base of a sub-query.
class TKVRQueryManagerValue : public TKVRReferenceValue {
 public:
  using TKVRReferenceValue::TKVRReferenceValue;
  // Compiles the query's execution once, against the context's current database.
  virtual void Prepare() = 0;
  // Runs the query; its result stays until the next Execute or until the value is freed.
  virtual void Execute() = 0;
  // Before each execution of the statement that holds the query: a query marked to run once runs
  // again. Nothing by default.
  virtual void Initialize() {}
  // When the statement releases its values: the query's executor is unprepared and only freed
  // afterwards. Nothing by default.
  virtual void Reset() {}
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
  // Unprepares, then prepares StatementToPrepare in the context's current database (opened once more
  // for the value); the compiler's positions count from StartLine and StartColumn.
  virtual void Prepare(std::u16string_view StatementToPrepare, int32_t StartLine, int32_t StartColumn) = 0;
  // Closes the result, frees the prepared statement and closes the database Prepare opened; nothing
  // when not prepared.
  virtual void UnPrepare() = 0;
  // Closes the previous result, then runs the prepared statement (error 900 when there is none) with
  // the already evaluated arguments of ParamsToken (nullptr: none) as input parameters, copies the
  // output parameters back and keeps the result cursor with a row buffer holding its current row.
  // Failures are raised inside "An error occurred with the statement at line .. and column .. (..)".
  virtual void Execute(TKVRExprToken* ParamsToken, int32_t StartLine, int32_t StartColumn) = 0;
  // Frees the row buffer and frees (FreeCursor) or forgets the result cursor; nothing when closed.
  virtual void CloseResult(bool FreeCursor) = 0;
  // The result cursor of the last execution; nullptr when closed.
  virtual TKVRCursor* ResultCursor() = 0;
  // The row buffer of the result cursor's current row; present exactly while a result is open.
  virtual TKVRCursorRow* ResultCursorRow() = 0;
  // Whether the next execution asks for a live result (true when the value is made).
  virtual bool WantLiveResult() = 0;
  virtual void SetWantLiveResult(bool Value) = 0;
  virtual int32_t RowsAffected() = 0;
  virtual bool StmtResult() = 0;
  // Whether the last result is live (a sensitive cursor).
  virtual bool LiveResult() = 0;
  // Error 1000 "An attempt was made to access a closed cursor" inside the cursor message naming
  // CursorName at Line and Column, when no result is open.
  virtual void CheckCursorOpen(std::u16string_view CursorName, int32_t Line, int32_t Column) = 0;
  // Error 900 "An attempt was made to execute the unprepared statement ..." when not prepared.
  virtual void CheckPrepared(int32_t Line, int32_t Column) = 0;
  // CheckCursorOpen, then error 1000 "The cursor has no active row" inside the cursor message when
  // the result cursor stands before its first or after its last row (BoF or EoF).
  void CheckActiveRow(std::u16string_view CursorName, int32_t Line, int32_t Column);
  // Error 1000 "An error occurred with the cursor <CursorName> at line .. and column .. (Detail)".
  [[noreturn]] static void RaiseCursorError(std::u16string_view CursorName, std::u16string_view Detail, int32_t Line,
                                            int32_t Column);
  // The cursor error with "The number of columns in the cursor does not match the source or target
  // values for the <Kind>".
  [[noreturn]] static void RaiseColumnCountError(std::u16string_view CursorName, std::u16string_view Kind,
                                                 int32_t Line, int32_t Column);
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

// A table reference of a FROM clause: one source of a query, with its own cursor over the table or
// view and its current row, and the nested-loop joins whose inner sources hang off it (the token's
// argument [2]; each join's FilterObject is the query filter holding its condition on the inner
// source's cursor). The executors walk sources through the moves below; a move answers true when the
// source and its joins stand on a row combination (rows of a status other than 0 never count). A move
// stops at once once Continue is false (a cancel through the session's progress check, asked only
// when WantProgress); its answer is then false. The concrete value is kvrcursorvalue.h's.
class TKVRCursorValue : public TKVRReferenceValue {
 public:
  using TKVRReferenceValue::TKVRReferenceValue;
  // The first call opens the database (the token's, else the context's current one, one more use)
  // and a cursor over the table or view with its row buffer; later calls refresh the cursor. Either
  // way the cursor then stands on its first row, read into ActiveRow (its status not looked at). A
  // failing first call leaves no cursor and the database's use given back.
  virtual void Open() = 0;
  // For a statement that writes whole rows into ActiveRow (an INSERT): a cursor already open is
  // refreshed and left where it stands, its row not read; the first call opens as Open does.
  virtual void OpenForRowWrites() { Open(); }
  // Bracket one execution of a statement whose source is a temporary view: Initialize sets the view
  // query's execution count to 0, Reset releases its result. Nothing for any other source.
  virtual void Initialize() = 0;
  virtual void Reset() = 0;
  // The row combinations in order (FirstRow, NextRow) or backwards (LastRow, PriorRow). The joins are
  // positioned afresh, their conditions evaluated against the sources they read, whenever a source
  // before them moves.
  virtual bool FirstRow(bool WantProgress, bool& Continue) = 0;
  virtual bool LastRow(bool WantProgress, bool& Continue) = 0;
  virtual bool NextRow(bool WantProgress, bool& Continue) = 0;
  virtual bool PriorRow(bool WantProgress, bool& Continue) = 0;
  // Reads the cursor's current row again, then finds the first combination from it onwards.
  virtual bool RefreshRow(bool WantProgress, bool& Continue) = 0;
  // The source's cursor, row and database; nullptr before the first Open.
  virtual TKVRLocalCursor* Cursor() = 0;
  virtual TKVRCursorRow* ActiveRow() = 0;
  virtual TKVRLocalDatabaseManager* DatabaseManager() = 0;
  // The value at row-value position Position of ActiveRow, read in place. Before Open: error 1000
  // "An attempt was made to access a closed cursor" inside the cursor message naming the token.
  virtual TKVRValue& CurrentRowValue(int32_t Position) = 0;
  // This value as a local session's (kvrcursorvalue.h), else nullptr: asked for each join
  // positioning, so without a dynamic cast.
  virtual TKVRLocalCursorValue* AsLocalCursorValue() { return nullptr; }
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
