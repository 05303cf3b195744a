// The prepared call of a stored procedure or function of a local database: the routine's run-time
// manager held open, its parameters (and a function's result, last) as ParamValues, and each
// Execute running the SQL body through the session's evaluator or the external module entry. The
// caller needs the Execute privilege on the routine at every call; the body runs as the routine's
// owner. Also the reporting frame of one top-level run, shared with the script manager. A manager
// belongs to one session and runs on the thread holding that session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/local/database/kvrdbmanager.h"
#include "engine/values/kvrprocmgr.h"

namespace kvr {

class TKVRCatalog;
class TKVREvaluatorContext;
class TKVRExpr;
class TKVRExprToken;
class TKVRLocalExprEvaluator;
class TKVRRoutine;
class TKVRRoutineManager;
class TKVRValue;

// Engine function codes of routine calls (preparing is the database manager's, 260).
constexpr int32_t KVRFunctionExecuteProcedure = 261;
constexpr int32_t KVRFunctionFreeProcedure = 262;

// Runs Body as one run of Subject (a routine definition or a script, whose TypeName names it in the
// messages). Reported: the start status "Executing the <type>..." and a progress run of its own
// before; after it the progress run ends, ElapsedTime takes the run's progress time and the end
// status follows ("... executed successfully in .. seconds", or "did not complete and was stopped
// at .. seconds" when Body raises). Not reported: nothing is sent and ElapsedTime stays 0. A failure
// is logged under FunctionCode and raised again, except the engine's silent abort, which is no error
// and travels on unlogged.
void RunReported(TKVRSessionServices& Session, const TKVRExpr& Subject, bool Reported, int32_t FunctionCode,
                 uint32_t& ElapsedTime, const std::function<void()>& Body);
// As RunReported, Body answering whether the run completed: one that did not (it was stopped on
// request) ends with the "did not complete" status, raising nothing. Answers Body's answer.
bool RunReportedStoppable(TKVRSessionServices& Session, const TKVRExpr& Subject, bool Reported,
                          int32_t FunctionCode, uint32_t& ElapsedTime, const std::function<bool()>& Body);

// The context of a manager that runs code of Database: bound to it, its progress, status and log
// messages forwarded to the session.
std::unique_ptr<TKVREvaluatorContext> CreateForwardingContext(TKVRLocalDatabaseManager& Database);

class TKVRLocalProcedureManager : public TKVRProcedureManager, public TKVRDatabaseTraced {
 public:
  // Bound to DatabaseManagerToUse (not owned); nothing prepared.
  explicit TKVRLocalProcedureManager(TKVRLocalDatabaseManager& DatabaseManagerToUse);
  // Reset, then the context is freed. Never raises: a failure is logged under 262 and dropped.
  ~TKVRLocalProcedureManager() override;
  TKVRLocalProcedureManager(const TKVRLocalProcedureManager&) = delete;
  TKVRLocalProcedureManager& operator=(const TKVRLocalProcedureManager&) = delete;

  TKVRLocalDatabaseManager& DatabaseManager() const { return FDatabaseManager; }
  TKVRCatalog& Catalog() const;
  // The routine's run-time manager; nullptr before Prepare and after Reset.
  TKVRRoutineManager* RoutineManager() const { return FRoutineManager; }
  // The name Prepare was given.
  const std::u16string& RoutineName() const { return FRoutineName; }
  // When set, the routine's result cursor is released instead of returned.
  bool FreeReturnCursorStatement() const { return FFreeReturnCursorStatement; }
  void SetFreeReturnCursorStatement(bool Value) { FFreeReturnCursorStatement = Value; }
  // The name of a cursor declared over the call; kept for the caller.
  const std::u16string& ResultCursorName() const { return FResultCursorName; }
  void SetResultCursorName(std::u16string_view Value) { FResultCursorName = Value; }
  // Set for a call made from inside procedural SQL: no status messages, no progress run, ElapsedTime 0.
  bool InRoutine() const { return FInRoutine; }
  void SetInRoutine(bool Value) { FInRoutine = Value; }

  // Opens the routine of that name in the database's default schema (401 when it does not exist or
  // the current user cannot see it) and lists its parameters, then a function's result, as
  // ParamValues (references to the values of the definition's parameter tokens).
  void Prepare(std::u16string_view ProcedureToPrepare);
  // Runs the routine with the current ParamValues: error 503 unless the current user holds the
  // Execute privilege on it; the body (or the external entry, given ParamValues) runs as the
  // routine's owner inside the manager's context, the caller's user and context in force again
  // afterwards, also on failure. Output parameters and the result are in ParamValues afterwards.
  // Answers the routine's result cursor, owned by the caller, unless FreeReturnCursorStatement.
  // Reporting and logging (261) as RunReported, reported unless InRoutine. After a Reset the routine
  // is opened again first.
  TKVRCursor* Execute() override;
  // A function's result value (last of ParamValues); nullptr for a procedure or before Prepare.
  TKVRValue* GetResultValue();
  // Around a nested call of this routine from its own or another body, with the call token whose
  // arguments are bound: Save moves the current value of each parameter the call passes, unless it
  // is INOUT or the argument is that very parameter, onto the evaluator's value stack (the token gets
  // a fresh value) and clears the result; Restore gives them back, last first. Both rebind ParamValues.
  void SaveParameterValues(TKVRExprToken& ParamsToken);
  void RestoreParameterValues(TKVRExprToken& ParamsToken);
  // Closes the routine's manager; the next Execute opens it again. While the routine runs the close
  // waits for the run to end. Raises the close's failure after the manager is dropped.
  void Reset();

  // ---- TKVRDatabaseTraced ----
  std::u16string TraceText() override { return FRoutineName; }
  void ResetForCatalog() override { Reset(); }

 protected:
  std::unique_ptr<TKVRParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() override { return FElapsedTime; }

 private:
  TKVRSessionServices& Session() const { return FDatabaseManager.SessionManager(); }
  TKVRLocalExprEvaluator& Evaluator() const;
  TKVRRoutine& Routine() const;
  // The compiled definition's root; nullptr for a routine without tokens.
  TKVRExprToken* Definition() const;
  TKVRExprToken* ParamsClause() const;
  TKVRExprToken* ResultToken() const;
  void OpenRoutine();
  void CloseRoutine();
  // ParamValues emptied, then each parameter token's value (made when missing) and the result's.
  void FillParamValues();
  // Whether a nested call leaves parameter I's value alone.
  bool KeepsParameter(TKVRExprToken& Param, int32_t Index, TKVRExprToken& ParamsToken) const;
  // Runs the body or the external entry; answers the result cursor.
  TKVRCursor* RunRoutine();

  TKVRLocalDatabaseManager& FDatabaseManager;
  TKVRRoutineManager* FRoutineManager = nullptr;
  std::u16string FRoutineName;
  bool FFreeReturnCursorStatement = false;
  std::u16string FResultCursorName;
  std::unique_ptr<TKVREvaluatorContext> FContext;
  uint32_t FElapsedTime = 0;
  bool FInRoutine = false;
  // Runs of this manager under way; a reset asked for meanwhile happens when the last one ends.
  int32_t FRunning = 0;
  bool FResetPending = false;
};

}  // namespace kvr
