// The script data set: a SCRIPT block of the engine's procedural SQL prepared once through its
// database's script manager, run with Params (opening over the script's result cursor when it has
// one), or run under the engine's debugger with breakpoints, pause, step, resume, stop and variable
// reads. It also turns a text of semicolon-separated statements into such a script.
// Threads: the owner's thread, which must be the dispatcher's main thread. The engine raises its
// debug events on a debugger thread; they are queued to the main thread and handled there.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/components/kvrstmtdataset.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlstrings.h"

namespace kvr {

class TKVRScriptManager;

inline constexpr std::u16string_view SKVRNoSQLScript = u"No SQL script specified";
inline constexpr std::u16string_view SKVRScriptNotPrepared = u"Script has not been prepared";
inline constexpr std::u16string_view SKVRScriptNotDebugging = u"Script is not currently being debugged";

enum TKVRDebugVariableType { vtNone, vtSimple, vtArray, vtRow, vtCursor, vtStatement };

struct TKVRDebugVariable {
  std::u16string Name;
  TKVRDebugVariableType VariableType = vtSimple;
  int32_t Line = 0;
  int32_t Column = 0;
  std::u16string DataType;
  int32_t Count = 0;
  std::u16string Value;
};

// ExceptionRaised is the error the run stopped on (owned by the event's caller), nullptr for a
// breakpoint, a step or a pause.
using TKVRComponentDebugNotificationEvent =
    std::function<void(TObject* Sender, int32_t SourceLine, const Exception* ExceptionRaised)>;

class TKVRScript : public TKVRSQLTextDataSet {
 public:
  explicit TKVRScript(TComponent* AOwner);
  // A debugged run is stopped (never waited on while paused), the session's events given back, then
  // the script is disconnected.
  ~TKVRScript() override;
  std::u16string ClassName() const override { return u"TKVRScript"; }

  // ---- Script text ----
  // A changed SQL text empties Params, which the next preparation fills from the script.
  // The current text as a script: each statement (cut at semicolons outside quotes and comments,
  // empty ones skipped) as one EXECUTE IMMEDIATE line indented by TabSize blanks.
  void ConvertSQL(int32_t TabSize);

  TKVRScriptManager* ScriptHandle() const { return FScriptHandle; }

  // ---- Running ----
  // As a query's ExecSQL: closed required, dbfOpened held while open over a result cursor.
  void ExecScript() { ExecuteOpening(); }

  // ---- Debugging ----
  bool PauseOnExceptions() const { return FPauseOnExceptions; }
  void SetPauseOnExceptions(bool Value) { FPauseOnExceptions = Value; }
  bool Debugging() const { return FDebugging.load(); }
  bool Paused() const { return FPaused.load(); }
  bool Stopped() const { return FStopped.load(); }

  // Closed required; prepares (taking dbfPrepared when nothing holds it yet) and starts the run on
  // the engine's debugger thread. A run still under way is stopped first.
  void StartDebugScript();
  // After the run ended: false for a stopped run; otherwise the data set opens over the run's result
  // cursor (when it has one) and the answer is true.
  bool EndDebugScript();
  bool SetBreakpoint(int32_t LineNumber);
  bool BreakpointSet(int32_t LineNumber);
  bool RemoveBreakpoint(int32_t LineNumber);
  void Pause();
  void StepOver();
  void Resume();
  void Stop();
  void GetDebugVariableNames(TStrings& VariableNames);
  TKVRDebugVariable GetDebugVariable(std::u16string_view VariableName);

  // ---- Provider support ----
  std::u16string PSGetTableName() override { return {}; }
  void PSSetCommandText(const std::u16string& CommandText) override;
  void PSExecute() override { ExecScript(); }

  TNotifyEvent OnDebugStart;
  TKVRComponentDebugNotificationEvent OnDebugNotification;
  TNotifyEvent OnDebugCompletion;

 protected:
  void CheckPreparable() const override;
  void CheckExecutable() const override { CheckPreparable(); }
  void PrepareHandle(TKVRDatabaseManager& Database) override;
  void FreeHandle(TKVRDatabaseManager* Database) override;
  std::unique_ptr<TKVRCursor> Execute() override;

  // Called on the owner's thread.
  virtual void DoDebugStart();
  virtual void DoDebugNotification(int32_t SourceLine, const Exception* ExceptionRaised);
  virtual void DoDebugCompletion(bool Stopped);

 private:
  struct TDebugRun;
  void SQLTextChanged() override;
  void CheckDebugging() const;
  void CheckScriptPrepared() const;
  // Gives the session's events back and forgets the run; its queued events then do nothing.
  void ReleaseDebugRun();
  // The run's end, queued from the debugger thread: the session's events given back, then
  // DoDebugCompletion, whether or not OnDebugCompletion is assigned.
  void CompleteDebugRun(bool Stopped);
  // A debugged run under way is stopped, waiting for the debugger thread to end.
  void StopDebugRun() noexcept;

  TKVRScriptManager* FScriptHandle = nullptr;
  bool FPauseOnExceptions = false;
  std::atomic<bool> FDebugging{false};
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FStopped{false};
  // Held from StartDebugScript until the run's completion is handled or the component goes.
  std::unique_ptr<TDebugRun> FDebugRun;
};

}  // namespace kvr
