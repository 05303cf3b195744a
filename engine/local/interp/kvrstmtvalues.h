// The run-time values of statement variables and declared cursors (a statement prepared from text at
// run time, executed with USING values, its result cursor and current row kept) and of stored routine
// calls (a routine prepared once by name, executed at each call with the call's arguments bound to
// its parameters and back, a function's result as the value). Failures are raised again against the
// position in the calling code; the engine's silent abort travels on as it is. Values belong to their
// token and are used by the thread holding the session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/local/eval/kvrexecvalues.h"
#include "engine/values/kvrcontained.h"

namespace kvr {

class TKVRLocalProcedureManager;
class TKVRParamValues;
class TKVRProcedureManager;
class TKVRStatementManager;

class TKVRLocalStatementValue : public TKVRStatementValue {
 public:
  // Not prepared; a live result is wished for.
  TKVRLocalStatementValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TKVRExprToken& TokensToUse);
  // UnPrepare; never raises.
  ~TKVRLocalStatementValue() override;
  TKVRLocalStatementValue(const TKVRLocalStatementValue&) = delete;
  TKVRLocalStatementValue& operator=(const TKVRLocalStatementValue&) = delete;

  // A statement variable stands for no value of its own: reads give NULL.
  TKVRValue* GetReferencedValue() override { return &FNone; }
  bool Prepared() override { return FStatementManager != nullptr; }
  // The prepared statement; nullptr when not prepared.
  TKVRStatementManager* StatementManager() const { return FStatementManager; }
  // Prepares through the context's current database, which it holds open once more until UnPrepare.
  void Prepare(std::u16string_view StatementToPrepare, int32_t StartLine, int32_t StartColumn) override;
  // The prepared statement goes back to the database (its result cursor named "Query" again) and the
  // database's use is given back; the value is not prepared afterwards even when that fails.
  void UnPrepare() override;
  void Execute(TKVRExprToken* ParamsToken, int32_t StartLine, int32_t StartColumn) override;
  void CloseResult(bool FreeCursor) override;
  TKVRCursor* ResultCursor() override { return FResultCursor.get(); }
  TKVRCursorRow* ResultCursorRow() override { return FResultCursorRow.get(); }
  bool WantLiveResult() override { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) override { FWantLiveResult = Value; }
  // Of the last execution; 0 and false before one.
  int32_t RowsAffected() override;
  bool StmtResult() override;
  bool LiveResult() override;
  void CheckCursorOpen(std::u16string_view CursorName, int32_t Line, int32_t Column) override;
  // Error 900 at Line and Column naming the variable.
  void CheckPrepared(int32_t Line, int32_t Column) override;
  TKVRCursor* HandOverToResultCursor(std::unique_ptr<TKVRStatementValue> Self) override;

 private:
  TKVRLocalExprEvaluator& FEvaluator;
  TKVRExprToken& FTokens;
  TKVRLocalDatabaseManager* FDatabaseManager = nullptr;
  TKVRStatementManager* FStatementManager = nullptr;
  bool FWantLiveResult = true;
  std::unique_ptr<TKVRCursor> FResultCursor;
  std::unique_ptr<TKVRCursorRow> FResultCursorRow;
  TKVRContainedValue FNone;
};

class TKVRLocalRoutineValue : public TKVRRoutineValue {
 public:
  // Typed as the call token (data type, subtype, scale, collation); NULL.
  TKVRLocalRoutineValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TKVRExprToken& TokensToUse);
  // UnPrepare; never raises.
  ~TKVRLocalRoutineValue() override;
  TKVRLocalRoutineValue(const TKVRLocalRoutineValue&) = delete;
  TKVRLocalRoutineValue& operator=(const TKVRLocalRoutineValue&) = delete;

  // The function result of the last call.
  TKVRValue* GetReferencedValue() override { return &FResult; }
  // Prepares the call through the context's current database, held open once more until UnPrepare,
  // as a call from inside procedural SQL (no status messages, no result cursor handed out).
  void Prepare(std::u16string_view RoutineToPrepare) override;
  // The call goes back to the database, made a top-level call again; the database's use is given
  // back and the value is NULL.
  void UnPrepare();
  // Binds the evaluated arguments of ParamsToken to the routine's parameters (the called routine's
  // own parameter values saved around the call), runs it, binds the output parameters back and takes
  // a function's result (NULL when it set none). A call never prepared (queries evaluate calls without
  // initialising their tree) is prepared first. Failures are raised as error 901's pattern naming
  // the routine at the call token's line and column, keeping the cause's code.
  void Execute(TKVRExprToken& ParamsToken) override;
  // Error 901 "An attempt was made to execute the unprepared procedure .." when not prepared.
  void CheckPrepared();
  TKVRProcedureManager* ProcedureManager() const { return FProcedureManager; }

 private:
  TKVRLocalProcedureManager& LocalManager() const;
  void FreeResult();
  // This value and the result it reads through take the type.
  void DescribeResult(int32_t DataType, int32_t SubType, int32_t Scale, int32_t Collation);

  TKVRLocalExprEvaluator& FEvaluator;
  TKVRExprToken& FTokens;
  TKVRLocalDatabaseManager* FDatabaseManager = nullptr;
  TKVRProcedureManager* FProcedureManager = nullptr;
  std::unique_ptr<TKVRCursor> FResultCursor;
  std::unique_ptr<TKVRCursorRow> FResultCursorRow;
  TKVRContainedValue FResult;
  // Set once a prepare was made or tried: a call the tree did not prepare is prepared at its first run.
  bool FPrepareTried = false;
};

// Copies of From's parameters, kinds, types and values, in a list of its own (owned).
std::unique_ptr<TKVRParamValues> CopyParamValues(TKVRParamValues& From, int32_t CharacterSetToUse);
// Runs Prepare for a manager whose parameters were saved as copies (Saved) at a reset: on success the
// copies' values go into the new ParamValues (read through Params after Prepare, which may replace
// them) by position and are dropped; on failure ParamValues holds
// the copies again, so the client keeps writing into them until a prepare succeeds, and the failure
// is raised.
void PrepareKeepingParams(const std::function<TKVRParamValues&()>& Params, std::unique_ptr<TKVRParamValues>& Saved,
                          const std::function<void()>& Prepare);

// The engine's statement and routine values installed in the evaluator's makers (a maker already
// there is kept).
void InstallStatementValueMakers(TKVRLocalExprEvaluator& Evaluator);

}  // namespace kvr
