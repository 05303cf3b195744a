#include "engine/components/kvrscript.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/base/kvrdbmgr.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrsqlscan.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstrlist.h"
#include "engine/components/kvrcomperror.h"
#include "engine/components/kvrcompliterals.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrscriptmgr.h"
#include "platform/component/cmpdispatcher.h"
#include "platform/data/dberrors.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {

// The session's events for one debugged run. The engine raises them on its debugger thread, so each
// only queues a closure for the owner's thread; the closures share Link, which the owner's thread
// clears when the run is forgotten, so a late one does nothing. The handlers never touch the
// component, which lets them stay behind in a session whose database went first.
struct TKVRScript::TDebugRun {
  struct TLink {
    TKVRScript* Script;
  };

  TDebugRun(TKVRScript& Script, TKVRSessionManager& Session)
      : Link(std::make_shared<TLink>(TLink{&Script})),
        Session(&Session),
        SavedProgress(Session.OnProgress()),
        SavedStatus(Session.OnStatusMessage()),
        SavedLog(Session.OnLogMessage()),
        SavedNotification(Session.OnDebugNotification()),
        SavedCompletion(Session.OnDebugCompletion()) {
    // Made here, on the owner's thread: the debugger thread never reads the component's name.
    std::u16string Name = Script.Name();
    std::shared_ptr<TLink> Shared = Link;
    if (Script.OnProgress)
      Session.SetOnProgress([Shared](int32_t PercentDone, bool&) {
        MainThread().Queue([Shared, PercentDone] {
          if (Shared->Script == nullptr) return;
          bool Continue = true;
          Shared->Script->DoProgress(PercentDone, Continue);
          // The run cannot wait for the answer; a handler that cancels stops it instead.
          if (!Continue && Shared->Script != nullptr && Shared->Script->Debugging()) {
            try {
              Shared->Script->Stop();
            } catch (...) {
              // The completion reports the run's end either way.
            }
          }
        });
      });
    else
      Session.SetOnProgress(nullptr);
    if (Script.OnStatusMessage)
      Session.SetOnStatusMessage([Shared](const std::u16string& Text) {
        MainThread().Queue([Shared, Text] {
          if (Shared->Script != nullptr) Shared->Script->DoStatusMessage(Text);
        });
      });
    else
      Session.SetOnStatusMessage(nullptr);
    if (Script.OnLogMessage)
      Session.SetOnLogMessage([Shared](const std::u16string& Text) {
        MainThread().Queue([Shared, Text] {
          if (Shared->Script != nullptr) Shared->Script->DoLogMessage(Text);
        });
      });
    else
      Session.SetOnLogMessage(nullptr);
    // Without a notification handler the engine does not stop at breakpoints.
    if (Script.OnDebugNotification)
      Session.SetOnDebugNotification([Shared, Name](int32_t SourceLine, const std::exception* Error, bool) {
        // The engine's exception lives only for this call: the closure owns its copy.
        std::shared_ptr<const EKVRError> Raised;
        if (Error != nullptr) Raised = std::make_shared<const EKVRError>(*Error, Name);
        MainThread().Queue([Shared, SourceLine, Raised] {
          if (Shared->Script != nullptr) Shared->Script->DoDebugNotification(SourceLine, Raised.get());
        });
      });
    else
      Session.SetOnDebugNotification(nullptr);
    // Always routed: the component learns of the end whether or not it has a completion handler.
    Session.SetOnDebugCompletion([Shared](bool Stopped) {
      MainThread().Queue([Shared, Stopped] {
        if (Shared->Script != nullptr) Shared->Script->CompleteDebugRun(Stopped);
      });
    });
  }

  // Puts the session's events back, unless Forget said the session is not to be touched.
  ~TDebugRun() {
    Link->Script = nullptr;
    if (Session == nullptr) return;
    Session->SetOnProgress(std::move(SavedProgress));
    Session->SetOnStatusMessage(std::move(SavedStatus));
    Session->SetOnLogMessage(std::move(SavedLog));
    Session->SetOnDebugNotification(std::move(SavedNotification));
    Session->SetOnDebugCompletion(std::move(SavedCompletion));
  }

  void Forget() { Session = nullptr; }

  std::shared_ptr<TLink> Link;
  TKVRSessionManager* Session;
  TKVRProgressEvent SavedProgress;
  TKVRStatusMessageEvent SavedStatus;
  TKVRLogMessageEvent SavedLog;
  TKVRDebugNotificationEvent SavedNotification;
  TKVRDebugCompletionEvent SavedCompletion;
};

namespace {

// Runs a debugger operation: an engine abort is swallowed, anything else raised as the components
// raise it.
template <class F>
void DebuggerCall(const TPersistent* Component, F&& Call) {
  try {
    Call();
  } catch (const EKVRAbortException&) {
  } catch (const EAbort&) {
  } catch (...) {
    RaiseComponentError(Component);
  }
}

}  // namespace

TKVRScript::TKVRScript(TComponent* AOwner) : TKVRSQLTextDataSet(AOwner) {}

TKVRScript::~TKVRScript() {
  StopDebugRun();
  ReleaseDebugRun();
  try {
    Disconnect();
  } catch (...) {
    // A destructor cannot report; the database gives back what is left when it closes.
  }
}

// ---- Script text ----

void TKVRScript::SQLTextChanged() { Params().Clear(); }

void TKVRScript::ConvertSQL(int32_t TabSize) {
  const std::u16string Text = SQL().Text();
  const std::u16string Indent(static_cast<size_t>(std::max(TabSize, 0)), u' ');
  SQL().BeginUpdate();
  try {
    SQL().Clear();
    SQL().Add(u"SCRIPT ()");
    SQL().Add(u"BEGIN");
    const int32_t Length = static_cast<int32_t>(Text.size());
    int32_t Position = 1;
    while (Position <= Length) {
      const int32_t Before = Position;
      const std::u16string Statement = NextSQLStatement(Text, Position, u';');
      if (Position <= Before) break;
      // An empty statement (";;" or a trailing ";") is skipped; what follows it is still converted.
      const std::u16string_view Trimmed = Trim(Statement);
      if (Trimmed.empty()) continue;
      SQL().Add(Indent + u"EXECUTE IMMEDIATE " + TKVRSQLLiterals::QuotedSQLStr(Trimmed) + u";");
    }
    SQL().Add(u"END");
  } catch (...) {
    SQL().EndUpdate();
    throw;
  }
  SQL().EndUpdate();
}

// ---- Preparing and running ----

void TKVRScript::CheckPreparable() const {
  if (TrimBlanksAndLineBreaks(SQL().Text()).empty()) DatabaseError(SKVRNoSQLScript, this);
}

void TKVRScript::PrepareHandle(TKVRDatabaseManager& Database) {
  const std::u16string Text = SQL().Text();
  FScriptHandle = CallEngine(this, [&] { return Database.PrepareScript(Text); });
  try {
    MergeParamsFromValues(Params(), FScriptHandle->ParamValues());
  } catch (...) {
    Database.FreeScriptManager(FScriptHandle);
    throw;
  }
}

void TKVRScript::FreeHandle(TKVRDatabaseManager* Database) {
  if (FScriptHandle == nullptr) return;
  if (Database == nullptr) {
    // The database took the manager, and its run, with it; the session is not touched.
    if (FDebugRun) FDebugRun->Forget();
    FDebugRun.reset();
    FDebugging.store(false);
    FPaused.store(false);
    FScriptHandle = nullptr;
    return;
  }
  StopDebugRun();
  ReleaseDebugRun();
  CallEngine(this, [&] { Database->FreeScriptManager(FScriptHandle); });
  FScriptHandle = nullptr;
}

std::unique_ptr<TKVRCursor> TKVRScript::Execute() {
  // A plain run never shares the script with a debugged one.
  StopDebugRun();
  ReleaseDebugRun();
  return ExecuteManager(*FScriptHandle, nullptr);
}

void TKVRScript::PSSetCommandText(const std::u16string& CommandText) {
  if (!CommandText.empty()) SetSQLText(CommandText);
}

// ---- Debugging ----

void TKVRScript::CheckDebugging() const {
  if (!FDebugging.load() || FScriptHandle == nullptr) DatabaseError(SKVRScriptNotDebugging, this);
}

void TKVRScript::CheckScriptPrepared() const {
  if (!Prepared() || FScriptHandle == nullptr) DatabaseError(SKVRScriptNotPrepared, this);
}

void TKVRScript::StopDebugRun() noexcept {
  if (!FDebugging.load() || FScriptHandle == nullptr) return;
  try {
    // Releases a paused run and returns once the debugger thread has ended.
    FScriptHandle->Stop();
  } catch (...) {
    // The run has ended already.
  }
  FDebugging.store(false);
  FPaused.store(false);
  FStopped.store(true);
}

void TKVRScript::ReleaseDebugRun() { FDebugRun.reset(); }

void TKVRScript::StartDebugScript() {
  if (Active()) DatabaseError(SDataSetOpen, this);
  CheckPreparable();
  StopDebugRun();
  ReleaseDebugRun();
  // Takes dbfPrepared when the script is not prepared yet, so no database needs to be held already.
  if (!Prepared()) Prepare();
  FPaused.store(false);
  FStopped.store(false);
  FDebugging.store(true);
  try {
    DoDebugStart();
    TKVRScriptManager& Manager = *FScriptHandle;
    FDebugRun = std::make_unique<TDebugRun>(*this, SessionManager());
    Manager.SetWantProgress(static_cast<bool>(OnProgress));
    Manager.SetWantStatusMessages(static_cast<bool>(OnStatusMessage));
    Manager.SetWantLogMessages(static_cast<bool>(OnLogMessage));
    Manager.SetWantDebug(true);
    Manager.SetWantDebugExceptions(FPauseOnExceptions);
    AssignParamsToValues(Params(), Manager.ParamValues());
    Manager.Debug();
  } catch (...) {
    // No run was started: nothing will report a completion.
    ReleaseDebugRun();
    FDebugging.store(false);
    RaiseComponentError(this);
  }
}

void TKVRScript::CompleteDebugRun(bool Stopped) {
  ReleaseDebugRun();
  DoDebugCompletion(Stopped);
}

bool TKVRScript::EndDebugScript() {
  CheckScriptPrepared();
  if (Active()) DatabaseError(SDataSetOpen, this);
  // A stopped run has no result; nor has one still under way.
  if (FStopped.load() || FDebugging.load()) return false;
  SetDBFlag(dbfOpened, true);
  try {
    TKVRScriptManager& Manager = *FScriptHandle;
    std::unique_ptr<TKVRCursor> Cursor(Manager.GetDebugCursor());
    AssignOutputValuesToParams(Params(), Manager.ParamValues());
    SetExecutionTime(Manager.ElapsedTime() / 1000.0);
    ReleaseDebugRun();
    OpenWithHandle(std::move(Cursor));
  } catch (...) {
    std::exception_ptr Failure = std::current_exception();
    try {
      SetDBFlag(dbfOpened, false);
    } catch (...) {
      // The failure that ended the open is the one to report.
    }
    try {
      std::rethrow_exception(Failure);
    } catch (const EKVRAbortException&) {
    } catch (const EAbort&) {
    } catch (...) {
      RaiseComponentError(this);
    }
  }
  return true;
}

bool TKVRScript::SetBreakpoint(int32_t LineNumber) {
  CheckScriptPrepared();
  bool Result = false;
  DebuggerCall(this, [&] { Result = FScriptHandle->SetBreakpoint(LineNumber); });
  return Result;
}

bool TKVRScript::BreakpointSet(int32_t LineNumber) {
  CheckScriptPrepared();
  bool Result = false;
  DebuggerCall(this, [&] { Result = FScriptHandle->BreakpointSet(LineNumber); });
  return Result;
}

bool TKVRScript::RemoveBreakpoint(int32_t LineNumber) {
  CheckScriptPrepared();
  bool Result = false;
  DebuggerCall(this, [&] { Result = FScriptHandle->RemoveBreakpoint(LineNumber); });
  return Result;
}

void TKVRScript::Pause() {
  CheckDebugging();
  DebuggerCall(this, [&] { FScriptHandle->Pause(); });
  FPaused.store(true);
}

// The session's events stay routed for the whole run: routing them again here would write them while
// the debugger thread may still be putting them back after its notification.
void TKVRScript::StepOver() {
  CheckDebugging();
  DebuggerCall(this, [&] { FScriptHandle->StepOver(); });
}

void TKVRScript::Resume() {
  CheckDebugging();
  FPaused.store(false);
  DebuggerCall(this, [&] { FScriptHandle->Resume(); });
}

void TKVRScript::Stop() {
  CheckDebugging();
  DebuggerCall(this, [&] { FScriptHandle->Stop(); });
}

void TKVRScript::GetDebugVariableNames(TStrings& VariableNames) {
  CheckDebugging();
  VariableNames.Clear();
  DebuggerCall(this, [&] {
    TKVRStringsList Names;
    FScriptHandle->GetVariableNames(Names);
    for (int32_t I = 0; I < Names.Count(); ++I) VariableNames.Add(Names.Strings(I));
  });
}

TKVRDebugVariable TKVRScript::GetDebugVariable(std::u16string_view VariableName) {
  CheckDebugging();
  TKVRDebugVariable Result;
  DebuggerCall(this, [&] {
    TKVRVariableData Data = FScriptHandle->GetVariableData(VariableName);
    TKVRDebugVariable Read;
    Read.Name = std::move(Data.Name);
    const int32_t Kind = std::clamp(Data.VariableType, -1, 4) + 1;
    Read.VariableType = static_cast<TKVRDebugVariableType>(Kind);
    Read.Line = Data.Line;
    Read.Column = Data.Column;
    Read.DataType = std::move(Data.DataType);
    Read.Count = Data.Count;
    Read.Value = std::move(Data.Value);
    Result = std::move(Read);
  });
  return Result;
}

// ---- Events ----

void TKVRScript::DoDebugStart() {
  if (OnDebugStart) OnDebugStart(this);
}

void TKVRScript::DoDebugNotification(int32_t SourceLine, const Exception* ExceptionRaised) {
  FPaused.store(ExceptionRaised == nullptr ? true : FPauseOnExceptions);
  if (OnDebugNotification) OnDebugNotification(this, SourceLine, ExceptionRaised);
}

void TKVRScript::DoDebugCompletion(bool Stopped) {
  FDebugging.store(false);
  FPaused.store(false);
  FStopped.store(Stopped);
  if (OnDebugCompletion) OnDebugCompletion(this);
}

}  // namespace kvr
