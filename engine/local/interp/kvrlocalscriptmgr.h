// The prepared script of a local database: a block of procedural SQL with its own parameters,
// compiled once, run on the caller's thread (Execute) or on a debugger thread of its own (Debug). While
// a debugged run is under way the client pauses it, steps from statement to statement, lets it run on,
// stops it, sets breakpoints by line and reads the script's variables; every pause and the end of the
// run reach the client through the session's debug events, raised on the debugger thread. The manager
// belongs to one session; apart from the debugger operations nothing of the session is used by the
// client while a debugged run is under way.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/base/kvrsync.h"
#include "engine/base/kvrthread.h"
#include "engine/catalog/kvrcatobject.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/values/kvrscriptmgr.h"

namespace kvr {

class TKVREvaluatorContext;
class TKVRExprToken;
class TKVRLocalExprEvaluator;
class TKVRLocalScriptManager;

// Engine function codes of scripts (preparing is the database manager's, 360).
constexpr int32_t KVRFunctionExecuteScript = 361;
constexpr int32_t KVRFunctionFreeScript = 362;

// The compiled text of a client script: "SCRIPT (parameters) BEGIN ... END", USE, qualified names and
// a result cursor allowed. Dropping it (Invalidate) only drops the tree.
class TKVRDatabaseScript : public TKVRScriptRoutine {
 public:
  TKVRDatabaseScript() : TKVRScriptRoutine(nullptr) {}
  std::unique_ptr<TKVRExprToken> ParseTokens() override;

 protected:
  void Invalidate() override { TKVRCompiledExpr::Invalidate(); }
};

// The thread of one debugged run. It starts at once and runs the script; the client's thread drives
// it through Pause, StepOver, Continue and Stop while the run calls StatementHook before each
// statement and condition.
class TKVRScriptDebugThread final : public TKVRThread {
 public:
  explicit TKVRScriptDebugThread(TKVRLocalScriptManager& ScriptManagerToUse);
  // Waits for the run to end (it does not stop it).
  ~TKVRScriptDebugThread() override;

  TKVRLocalScriptManager& ScriptManager() const { return FScriptManager; }
  bool Paused() const { return FPaused.load(); }
  // The run stops before its next statement.
  void Pause() { FPaused.store(true); }
  // A waiting run executes up to the next hook call and pauses there; nothing when it is not waiting.
  void StepOver();
  // A waiting run goes on until a breakpoint or a Pause; a running one just stops pausing.
  void Continue();
  // The run ends at its next statement; a waiting run is woken.
  void Stop();
  // Whether the run waits in the hook; the caller holds the manager's debug lock.
  bool WaitingLocked() const { return FWaiting; }
  // Called by the evaluator on this thread before each statement or condition (Error nullptr) and
  // when one fails (the error, which then travels on).
  void StatementHook(TKVRExprToken& Token, const std::exception* Error);

 protected:
  void Execute() override;

 private:
  // Releases a waiting run; the caller holds the manager's debug lock.
  void ReleaseLocked();

  TKVRLocalScriptManager& FScriptManager;
  TKVREvent FEvent;
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FStopped{false};
  // The client's wish at Debug, so the run never reads the manager's flag while it may change.
  const bool FWantDebugExceptions;
  // Set while the hook waits on FEvent; only a waiting run is signalled, so no signal is left over.
  bool FWaiting = false;
};

class TKVRLocalScriptManager : public TKVRScriptManager, public TKVRDatabaseTraced {
 public:
  // Bound to DatabaseManagerToUse (not owned); nothing prepared. The script is compiled against the
  // database's catalog as the session's current user.
  explicit TKVRLocalScriptManager(TKVRLocalDatabaseManager& DatabaseManagerToUse);
  // Reset (a debugged run is stopped first), then the script and the context are freed. Never raises:
  // a failure is logged under 362 and dropped.
  ~TKVRLocalScriptManager() override;
  TKVRLocalScriptManager(const TKVRLocalScriptManager&) = delete;
  TKVRLocalScriptManager& operator=(const TKVRLocalScriptManager&) = delete;

  TKVRLocalDatabaseManager& DatabaseManager() const { return FDatabaseManager; }
  TKVRDatabaseScript& Script() const { return *FScript; }
  // True from Debug until the debugged run has ended.
  bool Debugging() const { return FDebugging.load(); }

  // Compiles ScriptToPrepare under the catalog's read lock, lists the script's parameters as
  // ParamValues (references to the parameter tokens' values, in order) and gives every token of the
  // tree its run-time value. Errors pass on unchanged.
  void Prepare(std::u16string_view ScriptToPrepare);
  // Runs the script on the caller's thread with the current ParamValues; answers its result cursor,
  // owned by the caller, or nullptr. "Executing the script..." before, the end status after; a
  // failure is logged under 361 and raised after "The execution of the script did not complete and
  // was stopped at .. seconds". A debugged run under way is stopped first.
  TKVRCursor* Execute() override;
  // Breakpoints by line on the statements and conditions of the body; a FOR statement and everything
  // inside it never. Each answers whether a token of that line was found (BreakpointSet: its flag).
  bool SetBreakpoint(int32_t LineNumber) override;
  bool BreakpointSet(int32_t LineNumber) override;
  bool RemoveBreakpoint(int32_t LineNumber) override;
  // Starts a debugged run on a new thread and returns at once. A run still under way (running or
  // paused) is stopped first: its completion reports Stopped True before the new run starts.
  void Debug() override;
  // The result cursor of the last debugged run that ended normally, handed over: the caller owns it
  // and a second call answers nullptr.
  TKVRCursor* GetDebugCursor() override;
  // Each raises 701 "Debugger error (Debugger not active)" outside a debugged run.
  void Pause() override;
  void StepOver() override;
  void StepInto() override;
  void Resume() override;
  // Asks the run to end and returns once the debugger thread has ended.
  void Stop() override;
  void GetVariableNames(TKVRStringsList& VariableNames) override;
  // Values are read only while the debugged run is paused; otherwise the empty record.
  TKVRVariableData GetVariableData(std::u16string_view VariableName) override;
  // Error 701 with "Debugger error (Msg)".
  [[noreturn]] void RaiseDebuggerError(std::u16string_view Msg);
  // Stops a debugged run, then releases the values of the script's tokens; ParamValues then holds
  // copies of the parameter values and the next run prepares the script again. Asked for while a run
  // is under way on this thread, it happens when the run ends.
  void Reset();

  // ---- TKVRDatabaseTraced ----
  std::u16string TraceText() override { return FScript->Expression(); }
  void ResetForCatalog() override { Reset(); }

 protected:
  std::unique_ptr<TKVRParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() override { return FElapsedTime.load(); }

 private:
  friend class TKVRScriptDebugThread;

  TKVRSessionServices& Session() const { return FDatabaseManager.SessionManager(); }
  TKVRLocalExprEvaluator& Evaluator() const;
  TKVRExprToken* Root() const;
  TKVRExprToken* Body() const;
  // Runs the script once (the debugger's hook installed when Thread is given); answers whether it
  // ended normally. The result cursor of a normal end goes to Result.
  bool RunScript(TKVRScriptDebugThread* Thread, TKVRCursor*& Result);
  // The debugger thread stopped, waited for and freed; nothing without one.
  void StopThread();
  void CheckDebugging();
  // The first statement or condition token of LineNumber in the body, nullptr when none.
  TKVRExprToken* FindBreakpointToken(int32_t LineNumber) const;
  // Sets or clears the flag of the line's token under the debugger's lock; false when none is found.
  bool MarkBreakpoint(int32_t LineNumber, bool Value);
  // Copies of the parameter values stand in for them, the tree's values released.
  void ReleaseTree();
  // Prepared again after a ReleaseTree, the copies' values assigned by position.
  void Reprepare();
  // The variable of that name as the debugger shows it; the caller holds the debug lock.
  TKVRVariableData ReadVariable(std::u16string_view VariableName);

  TKVRLocalDatabaseManager& FDatabaseManager;
  std::unique_ptr<TKVRDatabaseScript> FScript;
  std::atomic<uint32_t> FElapsedTime{0};
  // The result cursor of the last debugged run, until GetDebugCursor hands it over.
  std::unique_ptr<TKVRCursor> FResultCursor;
  std::unique_ptr<TKVREvaluatorContext> FContext;
  std::unique_ptr<TKVRScriptDebugThread> FDebugThread;
  std::atomic<bool> FDebugging{false};
  // Guards the breakpoint flags, the waiting state of the hook and the reads of variables.
  std::mutex FDebugLock;
  bool FPrepared = false;
  // Runs under way; a Reset asked for meanwhile happens when the last one ends.
  std::atomic<int32_t> FRunning{0};
  bool FResetPending = false;
  std::unique_ptr<TKVRParamValues> FSavedParams;
};

}  // namespace kvr
