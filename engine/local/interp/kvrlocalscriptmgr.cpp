/*
 * Compiles SQL scripts and runs them, either on the caller's thread or on a debugger thread that
 * can be paused, stepped and inspected. Execute and the debugger thread both go through RunScript,
 * which prepares the script again if a reset released its tree and counts the runs, so that a
 * reset during one waits. A debugged run calls StatementHook, which parks the thread until
 * StepOver, Continue or Stop releases it. FDebugLock guards the waiting state, the breakpoint
 * marks and the debug cursor, and variables are read just while the run is parked. Breakpoint
 * search and variable lookup walk the compiled tree by argument position.
 */
#include "engine/local/interp/kvrlocalscriptmgr.h"

#include <utility>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/local/eval/kvrevalcontext.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/eval/kvrlocalvalues.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/local/interp/kvrlocalprocmgr.h"
#include "engine/local/interp/kvrlocalstmtmgr.h"
#include "engine/local/interp/kvrstmtvalues.h"
#include "engine/sql/kvrparser.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrtype.h"
#include "engine/values/kvrvalue.h"

namespace kvr {

namespace {

// An absent part of the tree gives nullptr, which the next call accepts in turn, so a walk needs
// just one check at its end.
TKVRExprToken* ArgumentOrNull(const TKVRExprToken* Token, int32_t Index) {
  return Token != nullptr && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

// The debugger thread running on this thread, if any: a Reset asked for by its own run must not wait
// for itself.
thread_local const TKVRScriptDebugThread* DebugThreadHere = nullptr;

// ---- Breakpoint search ----

TKVRExprToken* FindInBlock(TKVRExprToken* Block, int32_t Line);

TKVRExprToken* FindInStatement(TKVRExprToken* Statement, int32_t Line) {
  if (Statement == nullptr) return nullptr;
  if (Statement->TokenType() == ttBLOCK) return FindInBlock(Statement, Line);
  const auto Condition = [Line](TKVRExprToken* Token) {
    return Token != nullptr && Token->Line() == Line ? Token : nullptr;
  };
  switch (Statement->TokenOperator()) {
    case toCASE:
    case toIF: {
      TKVRExprToken* Conditions = ArgumentOrNull(Statement, 0);
      TKVRExprToken* Bodies = ArgumentOrNull(Statement, 1);
      if (Bodies == nullptr) return nullptr;
      // Counts bodies, not conditions, so a body without a condition is searched too: with two
      // conditions and three bodies, index 2 finds no condition and goes on to the third body.
      for (int32_t I = 0; I < Bodies->NumArguments(); ++I) {
        if (TKVRExprToken* Found = Condition(ArgumentOrNull(Conditions, I))) return Found;
        if (TKVRExprToken* Found = FindInBlock(Bodies->ArgumentTokens(I), Line)) return Found;
      }
      return nullptr;
    }
    case toLOOP:
      return FindInBlock(ArgumentOrNull(Statement, 0), Line);
    case toREPEAT:
      // The body comes before the condition, as it does when the loop runs; if both are on one
      // line, the body's statement is the one found. WHILE below has it the other way round.
      if (TKVRExprToken* Found = FindInBlock(ArgumentOrNull(Statement, 0), Line)) return Found;
      return Condition(ArgumentOrNull(Statement, 1));
    case toWHILE:
      if (TKVRExprToken* Found = Condition(ArgumentOrNull(Statement, 0))) return Found;
      return FindInBlock(ArgumentOrNull(Statement, 1), Line);
    case toFOR:
      // The loop's statements run without the debugger's hook.
      return nullptr;
    default:
      // A plain statement matches just the line its token carries, so the further lines of a long
      // statement find nothing.
      return Condition(Statement);
  }
}

// The first match in list order wins, so of two statements on one line the breakpoint goes to the
// earlier one.
TKVRExprToken* FindInList(TKVRExprToken* List, int32_t Line) {
  if (List == nullptr) return nullptr;
  for (int32_t I = 0; I < List->NumArguments(); ++I)
    if (TKVRExprToken* Found = FindInStatement(List->ArgumentTokens(I), Line)) return Found;
  return nullptr;
}

TKVRExprToken* FindInBlock(TKVRExprToken* Block, int32_t Line) {
  if (Block == nullptr) return nullptr;
  // Block positions: 0 holds the declarations, which cannot carry a breakpoint, 1 the statements,
  // 2 the RETURN clause, and 3 a further list that is searched like the statements.
  if (TKVRExprToken* Found = FindInList(ArgumentOrNull(Block, 1), Line)) return Found;
  if (TKVRExprToken* Return = ArgumentOrNull(Block, 2)) {
    // The hook sees the RETURN clause's expression, not the clause.
    TKVRExprToken* Expression = ArgumentOrNull(Return, 0);
    TKVRExprToken* Target = Expression != nullptr ? Expression : Return;
    if (Target->Line() == Line) return Target;
  }
  return FindInList(ArgumentOrNull(Block, 3), Line);
}

// Closes a database a USE switched to and makes the script's own current again; a failure there
// gives way to the one the caller is handling.
void LeaveUsedDatabase(TKVRLocalExprEvaluator& Evaluator) noexcept {
  try {
    Evaluator.Context().RestoreDatabaseManager();
  } catch (...) {
  }
}

// ---- Variable texts ----

std::u16string ValueText(TKVRValue* Value) {
  // A token that has no value object yet reads the same as an SQL null.
  if (Value == nullptr || Value->IsNull()) return u"NULL";
  return Value->AsString();
}

const char16_t* BooleanText(bool Value) { return Value ? u"TRUE" : u"FALSE"; }

std::u16string TypeText(const TKVRExprToken& Token) {
  return GetDataTypeSQL(Token.DataType(), Token.SubType(), Token.Length(), Token.Scale());
}

void SetPosition(TKVRVariableData& Data, const TKVRExprToken& Token) {
  Data.Name = Token.Name();
  Data.Line = Token.Line();
  Data.Column = Token.Col();
}

// Elements are numbered from 1. An array of 1, null and 3 gives "[1, NULL, 3]" with Count 3; a
// value that is not an array gives "[]" with Count 0.
std::u16string ArrayText(TKVRValue* Value, int32_t& Count) {
  Count = 0;
  auto* Array = dynamic_cast<TKVRArrayValuesValue*>(Value);
  if (Array == nullptr) return u"[]";
  Count = Array->Cardinality();
  std::u16string Text = u"[";
  for (int32_t I = 1; I <= Count; ++I) {
    if (I > 1) Text += u", ";
    Text += ValueText(&Array->GetValue(I));
  }
  Text += u"]";
  return Text;
}

// The SQL text of a prepared statement value; empty when it has none.
std::u16string StatementSQL(TKVRStatementValue& Statement) {
  // Both casts must succeed; a statement value or manager of another kind gives an empty text
  // instead of an error.
  auto* Local = dynamic_cast<TKVRLocalStatementValue*>(&Statement);
  auto* Manager = Local != nullptr ? dynamic_cast<TKVRLocalStatementManager*>(Local->StatementManager()) : nullptr;
  return Manager != nullptr ? Manager->Statement().Expression() : std::u16string();
}

int32_t StatementCount(TKVRStatementValue* Statement) {
  auto* Local = dynamic_cast<TKVRLocalStatementValue*>(Statement);
  if (Local == nullptr || !Local->Prepared() || Local->StatementManager() == nullptr) return 0;
  return Local->StatementManager()->AffectedRowCount();
}

// Shows a statement by its SQL text and its affected row count. An unprepared one gets its
// position, its type and "Not Prepared", with Count left as it was.
void FillStatement(TKVRVariableData& Data, const TKVRExprToken& Token, bool OneLine) {
  SetPosition(Data, Token);
  Data.VariableType = 4;
  auto* Statement = dynamic_cast<TKVRStatementValue*>(Token.Value());
  if (Statement == nullptr || !Statement->Prepared()) {
    Data.Value = u"Not Prepared";
    return;
  }
  Data.Count = StatementCount(Statement);
  Data.Value = StatementSQL(*Statement);
  if (!OneLine) return;
  // Each CR LF pair becomes one space, so a SELECT split over two lines reads as one. At then
  // moves past that space. A CR or LF standing alone is left in place.
  for (size_t At = 0; (At = Data.Value.find(u"\r\n", At)) != std::u16string::npos; ++At) Data.Value.replace(At, 2, u" ");
}

// The state comes from the statement the cursor is declared for, not from the cursor token's own
// value. Without such a statement, or before it is prepared, the text is "Not Prepared"; prepared
// but without a result cursor it is "Not Open"; after that it shows the row count and position
// flags.
void FillCursor(TKVRVariableData& Data, const TKVRExprToken& Cursor, const TKVRExprToken* For) {
  SetPosition(Data, Cursor);
  Data.VariableType = 3;
  auto* Statement = For != nullptr ? dynamic_cast<TKVRStatementValue*>(For->Value()) : nullptr;
  if (Statement == nullptr || !Statement->Prepared()) {
    Data.Value = u"Not Prepared";
    return;
  }
  TKVRCursor* Result = Statement->ResultCursor();
  if (Result == nullptr) {
    Data.Value = u"Not Open";
    return;
  }
  Data.Count = Result->RowCount();
  Data.Value = std::u16string(u"Sensitive=") + BooleanText(Statement->LiveResult()) + u", BOF=" +
               BooleanText(Result->BoF()) + u", EOF=" + BooleanText(Result->EoF());
}

}  // namespace

// ---- TKVRDatabaseScript ----

std::unique_ptr<TKVRExprToken> TKVRDatabaseScript::ParseTokens() {
  RestoreCatalog();
  TKVRExprParser* Parser = Compiler().Parser;
  // A compiler without a parser yields no tokens rather than an error.
  if (!Parser) return nullptr;
  Parser->Initialize(this);
  return Parser->ParseScriptRoutine(TKVRParseOptions{poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier,
                                                     poAllowCursorReturn, poCheckEndRoutine});
}

// ---- TKVRScriptDebugThread ----

TKVRScriptDebugThread::TKVRScriptDebugThread(TKVRLocalScriptManager& ScriptManagerToUse)
    : TKVRThread(tpLower),
      FScriptManager(ScriptManagerToUse),
      FWantDebugExceptions(ScriptManagerToUse.WantDebugExceptions()) {
  // Started last, when the members are set, because Execute may begin on the new thread at once.
  Start();
}

// Execute uses this object's flags and event, so destruction waits until it has ended. A run
// parked in the hook has to be released first, which StopThread does.
TKVRScriptDebugThread::~TKVRScriptDebugThread() { WaitFor(); }

// The caller must hold FDebugLock. The event is signalled just when the run is parked: a StepOver
// on a running script would otherwise leave a signal behind that lets the next stop pass
// unnoticed.
void TKVRScriptDebugThread::ReleaseLocked() {
  if (!FWaiting) return;
  FWaiting = false;
  FEvent.Signal();
}

void TKVRScriptDebugThread::StepOver() {
  std::lock_guard<std::mutex> Lock(FScriptManager.FDebugLock);
  // FPaused is left set from the stop, and that makes this a single step: the next statement's
  // hook finds it and parks again.
  ReleaseLocked();
}

void TKVRScriptDebugThread::Continue() {
  std::lock_guard<std::mutex> Lock(FScriptManager.FDebugLock);
  // Cleared before the release, so that the run goes on to the next breakpoint instead of parking
  // at the next statement.
  FPaused.store(false);
  ReleaseLocked();
}

void TKVRScriptDebugThread::Stop() {
  std::lock_guard<std::mutex> Lock(FScriptManager.FDebugLock);
  // Set before the release, so a parked run sees it on waking. A run that is not parked sees it at
  // its next hook.
  FStopped.store(true);
  FPaused.store(true);
  ReleaseLocked();
}

// Called on the thread that runs the script, and decides whether the run parks at Token. Error is
// set when the call reports a failure.
void TKVRScriptDebugThread::StatementHook(TKVRExprToken& Token, const std::exception* Error) {
  TKVRSessionServices& Session = FScriptManager.Session();
  // Only this thread touches the run's context: a stop asked for by the client takes effect here.
  TKVREvaluatorContext& Context = FScriptManager.Evaluator().Context();
  {
    std::lock_guard<std::mutex> Lock(FScriptManager.FDebugLock);
    if (FStopped.load()) {
      Context.SetEvaluationState(esStop);
      return;
    }
    // With no handler for notifications nobody would learn of the stop and release it, so the run
    // goes on.
    if (!Session.OnDebugNotification()) return;
    // There are three reasons to park: a pause or step, a breakpoint on the token, or an error
    // while debug exceptions are wanted. After Continue, a token with no breakpoint and no error
    // passes straight through.
    if (!FPaused.load() && !Token.Breakpoint() && !(Error != nullptr && FWantDebugExceptions)) return;
    // Set for a stop at a breakpoint or an error as well, so that a StepOver from there halts at
    // the next statement.
    FPaused.store(true);
    // Set before the client is told, so that a StepOver or Continue arriving during the
    // notification is not ignored by ReleaseLocked.
    FWaiting = true;
  }
  try {
    // Sent without the lock, because a client answering with StepOver or GetVariableData takes
    // that same lock.
    Session.DebugNotification(Token.Line(), Error, true);
  } catch (...) {
    std::lock_guard<std::mutex> Lock(FScriptManager.FDebugLock);
    // The wait will not happen, so later releases must not signal the event and variables must not
    // be read as if the run were parked.
    FWaiting = false;
    throw;
  }
  FEvent.WaitFor(KVRInfiniteWait);
  // The wake-up may have come from Stop; the evaluator then has to end the run instead of going on
  // to the statement.
  if (FStopped.load()) Context.SetEvaluationState(esStop);
}

void TKVRScriptDebugThread::Execute() {
  DebugThreadHere = this;
  TKVRSessionServices& Session = FScriptManager.Session();
  // True until the run proves otherwise, so a run that raises is reported as stopped.
  bool Stopped = true;
  try {
    TKVRCursor* Result = nullptr;
    Stopped = !FScriptManager.RunScript(this, Result);
    // Guards the handover of the cursor to the client's thread, where GetDebugCursor picks it up.
    std::lock_guard<std::mutex> Lock(FScriptManager.FDebugLock);
    FScriptManager.FResultCursor.reset(Result);
  } catch (const EKVRException& E) {
    // A debugged run raises to nobody: the client hears of the error once.
    if (!FWantDebugExceptions) {
      try {
        Session.DebugNotification(E.ErrorLine(), &E, false);
      } catch (...) {
        // The completion still follows.
      }
    }
  } catch (...) {
    // Reported only as a stopped run.
  }
  FStopped.store(Stopped);
  // Cleared before the completion is sent, so a client that reacts to it already finds the
  // debugger inactive.
  FScriptManager.FDebugging.store(false);
  try {
    Session.DebugCompletion(Stopped);
  } catch (...) {
    // Nobody to raise it to on this thread.
  }
  DebugThreadHere = nullptr;
}

// ---- TKVRLocalScriptManager ----

TKVRLocalScriptManager::TKVRLocalScriptManager(TKVRLocalDatabaseManager& DatabaseManagerToUse)
    : FDatabaseManager(DatabaseManagerToUse),
      FScript(std::make_unique<TKVRDatabaseScript>()),
      FContext(CreateForwardingContext(DatabaseManagerToUse)) {
  FScript->SetCatalog(&FDatabaseManager.Catalog());
  FScript->SetEffectiveUser(Session().CurrentUser());
}

TKVRLocalScriptManager::~TKVRLocalScriptManager() {
  try {
    FResetPending = false;
    // With the count at zero the Reset below releases the tree itself instead of leaving that to
    // the end of a run.
    FRunning.store(0);
    Reset();
  } catch (const std::exception& E) {
    Session().LogException(E, KVRFunctionFreeScript);
  }
  StopThread();
  // A debug cursor nobody fetched is freed before the script whose statement produced it.
  FResultCursor.reset();
  FScript.reset();
}

TKVRLocalExprEvaluator& TKVRLocalScriptManager::Evaluator() const { return Session().Evaluator(); }

TKVRExprToken* TKVRLocalScriptManager::Root() const { return FScript ? FScript->Tokens() : nullptr; }

// Positions used in the script's tree: the parameters at 0, the statement giving the result cursor
// at 3, and the body block at 5.
TKVRExprToken* TKVRLocalScriptManager::Body() const { return ArgumentOrNull(Root(), 5); }

std::unique_ptr<TKVRParamValues> TKVRLocalScriptManager::CreateParamValues() {
  return std::make_unique<TKVRReferencedParamValues>(Session().CharacterSet());
}

void TKVRLocalScriptManager::Prepare(std::u16string_view ScriptToPrepare) {
  // Becomes true again just at the very end, so after a failure at any step the next RunScript
  // prepares the script again.
  FPrepared = false;
  FScript->Decompile();
  FScript->SetExpression(ScriptToPrepare);
  TKVRCatalogManager& Catalog = FDatabaseManager.CatalogManager();
  // One catalog read spans compiling and initialising, so that both see the same definitions. It
  // is ended on success and on failure.
  Catalog.BeginRead();
  try {
    // Outside the inner try on purpose: Unlock belongs to a Compile that succeeded, and one that
    // raises goes straight to the outer handler.
    FScript->Compile();
    try {
      TKVRLocalExprEvaluator& E = Evaluator();
      TKVRContextFrame Frame(E, *FContext);
      TKVRParamValues& Params = ParamValues();
      Params.DeleteAll();
      if (TKVRExprToken* Clause = ArgumentOrNull(Root(), 0))
        for (int32_t I = 0; I < Clause->NumArguments(); ++I)
          if (TKVRExprToken* Param = Clause->ArgumentTokens(I)) {
            // Evaluated before it is listed, because ParamValues refers to the token's value.
            E.EvaluateToken(*Param);
            Params.Add(Param->Value());
          }
      // A USE runs while the tree is initialised, so that what follows it is prepared against the
      // database it names; the database it opened is closed again here, and each run opens its own.
      try {
        E.Initialize(Root());
      } catch (...) {
        LeaveUsedDatabase(E);
        throw;
      }
      E.Context().RestoreDatabaseManager();
    } catch (...) {
      FScript->Unlock();
      throw;
    }
    FScript->Unlock();
  } catch (...) {
    Catalog.EndRead();
    throw;
  }
  Catalog.EndRead();
  FPrepared = true;
}

// Prepare empties ParamValues, so the values the caller had set, which ReleaseTree put into
// FSavedParams, are carried across a fresh Prepare of the same text.
void TKVRLocalScriptManager::Reprepare() {
  PrepareKeepingParams([this]() -> TKVRParamValues& { return ParamValues(); }, FSavedParams, [this] { Prepare(FScript->Expression()); });
}

// Releases what the tree holds but keeps the parameters usable. ParamValues refers to values of
// the tree, so they are copied first and ParamValues is pointed at the copies before the tree is
// reset. The caller can go on setting parameters, and Reprepare picks them up.
void TKVRLocalScriptManager::ReleaseTree() {
  // A second release does nothing, which keeps the copies made by the first.
  if (!FPrepared) return;
  FPrepared = false;
  TKVRParamValues& Params = ParamValues();
  FSavedParams = CopyParamValues(Params, Session().CharacterSet());
  Params.DeleteAll();
  for (int32_t I = 0; I < FSavedParams->Count(); ++I) Params.Add(FSavedParams->Items(I));
  TKVRLocalExprEvaluator& E = Evaluator();
  TKVRContextFrame Frame(E, *FContext);
  E.Reset(Root());
}

void TKVRLocalScriptManager::Reset() {
  if (DebugThreadHere == nullptr || DebugThreadHere != FDebugThread.get()) StopThread();
  if (FRunning.load() > 0) {
    // A Reset from the debugger's own run ends up here as well, since that run is counted; RunEnd
    // in RunScript then does the release.
    FResetPending = true;
    return;
  }
  FResetPending = false;
  ReleaseTree();
}

// Runs the script once, for Execute with a null Thread or for the debugger with its own. Answers
// false when the run was stopped, and Result is then nullptr; a failure is raised.
bool TKVRLocalScriptManager::RunScript(TKVRScriptDebugThread* Thread, TKVRCursor*& Result) {
  Result = nullptr;
  FRunning.fetch_add(1);
  // A guard, so that the count goes down on each way out, a failed Reprepare included. It is
  // declared before Cursor and therefore destroyed after it, so a cursor left over from a failure
  // is gone before the tree is released.
  struct TRunEnd {
    TKVRLocalScriptManager& Manager;
    ~TRunEnd() {
      // fetch_sub answers the count before the subtraction, so 1 means that this was the last run.
      // With two under way the first to end gets 2 and leaves the pending reset to the other.
      if (Manager.FRunning.fetch_sub(1) != 1 || !Manager.FResetPending) return;
      Manager.FResetPending = false;
      try {
        Manager.ReleaseTree();
      } catch (const std::exception& E) {
        // Logged and dropped, because an exception must not leave a destructor.
        Manager.Session().LogException(E, KVRFunctionExecuteScript);
      }
    }
  } RunEnd{*this};
  if (!FPrepared) {
    try {
      Reprepare();
    } catch (const std::exception& E) {
      Session().LogException(E, KVRFunctionExecuteScript);
      throw;
    }
  }
  std::unique_ptr<TKVRCursor> Cursor;
  uint32_t Elapsed = 0;
  bool Completed = false;
  try {
    Completed = RunReportedStoppable(Session(), *FScript, true, KVRFunctionExecuteScript, Elapsed, [&] {
      TKVRLocalExprEvaluator& E = Evaluator();
      TKVRContextFrame Frame(E, *FContext);
      if (Thread != nullptr)
        E.Context().OnNotification = [Thread](TKVRExprToken& Token, const std::exception* Error) {
          Thread->StatementHook(Token, Error);
        };
      TKVRExprToken* ResultStatement = ArgumentOrNull(Root(), 3);
      try {
        E.ExecuteRoutineBody(Root());
      } catch (...) {
        try {
          // Passing false has a cursor opened before the failure released, since nobody will
          // receive it.
          E.TakeResultCursor(ResultStatement, false);
        } catch (...) {
          // The run's own failure is the one that travels on.
        }
        // The body leaves a database it switched to open when it fails.
        LeaveUsedDatabase(E);
        throw;
      }
      // A stop does not raise: the body returns with the state esStop. Normal is then false, so
      // the cursor is released instead of kept and the run is reported as not completed.
      const bool Normal = E.Context().EvaluationState() != esStop;
      Cursor.reset(E.TakeResultCursor(ResultStatement, Normal));
      return Normal;
    });
  } catch (...) {
    // Taken over on failure too, so the time spent in a failed run can still be read.
    FElapsedTime.store(Elapsed);
    throw;
  }
  FElapsedTime.store(Elapsed);
  Result = Cursor.release();
  return Completed;
}

TKVRCursor* TKVRLocalScriptManager::Execute() {
  // Ends a debugged run first, as both would use the same tree. On a debugger thread the step is
  // left out, because waiting there could mean waiting for itself.
  if (DebugThreadHere == nullptr) StopThread();
  TKVRCursor* Result = nullptr;
  // Whether the run completed is not passed on: a stopped script looks like one without a result
  // cursor.
  RunScript(nullptr, Result);
  return Result;
}

// ---- Debugging ----

void TKVRLocalScriptManager::RaiseDebuggerError(std::u16string_view Msg) {
  throw EKVRException(KVR_ERROR_DEBUGGER, FormatString(SKVRErrorDebugger, Msg));
}

void TKVRLocalScriptManager::CheckDebugging() {
  // Both are tested because FDebugging goes false as soon as the run ends, while the thread object
  // stays until StopThread removes it.
  if (!FDebugging.load() || !FDebugThread) RaiseDebuggerError(u"Debugger not active");
}

void TKVRLocalScriptManager::StopThread() {
  if (!FDebugThread) return;
  // Must come before the destruction: a run parked in the hook would otherwise never wake, and the
  // wait for the thread would not end.
  FDebugThread->Stop();
  // Waits for the run to end.
  FDebugThread.reset();
  FDebugging.store(false);
}

void TKVRLocalScriptManager::Debug() {
  // A run still under way ends first, reporting itself stopped; two runs never share the tree.
  StopThread();
  {
    std::lock_guard<std::mutex> Lock(FDebugLock);
    // Drops a cursor left from an earlier debugged run, so that GetDebugCursor cannot answer it as
    // the new run's result.
    FResultCursor.reset();
  }
  // Set before the thread exists, because the thread clears it when it ends. Set afterwards, it
  // could overwrite the clearing done by a very short run and leave the debugger looking active.
  FDebugging.store(true);
  try {
    FDebugThread = std::make_unique<TKVRScriptDebugThread>(*this);
  } catch (...) {
    FDebugging.store(false);
    throw;
  }
}

TKVRCursor* TKVRLocalScriptManager::GetDebugCursor() {
  std::lock_guard<std::mutex> Lock(FDebugLock);
  // The caller owns the cursor from here, so a second call gives nullptr until another debugged
  // run has delivered one. While a run is under way the answer is nullptr too.
  return FResultCursor.release();
}

void TKVRLocalScriptManager::Pause() {
  CheckDebugging();
  FDebugThread->Pause();
}

void TKVRLocalScriptManager::StepOver() {
  CheckDebugging();
  FDebugThread->StepOver();
}

void TKVRLocalScriptManager::StepInto() { CheckDebugging(); }

void TKVRLocalScriptManager::Resume() {
  CheckDebugging();
  FDebugThread->Continue();
}

void TKVRLocalScriptManager::Stop() {
  CheckDebugging();
  // Returns just when the thread has ended, so the script is no longer running afterwards.
  StopThread();
}

// ---- Breakpoints ----

TKVRExprToken* TKVRLocalScriptManager::FindBreakpointToken(int32_t LineNumber) const {
  return FindInBlock(Body(), LineNumber);
}

bool TKVRLocalScriptManager::MarkBreakpoint(int32_t LineNumber, bool Value) {
  // The hook reads the mark under this same lock, so a change made during a run takes effect at
  // the next statement it checks.
  std::lock_guard<std::mutex> Lock(FDebugLock);
  TKVRExprToken* Token = FindBreakpointToken(LineNumber);
  // False tells the caller that nothing on this line can stop the run, for instance a blank line
  // or a statement inside a FOR loop.
  if (Token == nullptr) return false;
  Token->SetBreakpoint(Value);
  return true;
}

bool TKVRLocalScriptManager::SetBreakpoint(int32_t LineNumber) { return MarkBreakpoint(LineNumber, true); }

bool TKVRLocalScriptManager::RemoveBreakpoint(int32_t LineNumber) { return MarkBreakpoint(LineNumber, false); }

bool TKVRLocalScriptManager::BreakpointSet(int32_t LineNumber) {
  std::lock_guard<std::mutex> Lock(FDebugLock);
  TKVRExprToken* Token = FindBreakpointToken(LineNumber);
  return Token != nullptr && Token->Breakpoint();
}

// ---- Variables ----

void TKVRLocalScriptManager::GetVariableNames(TKVRStringsList& VariableNames) {
  CheckDebugging();
  VariableNames.Clear();
  // Parameters come first, then the declared names in source order; one declaration can hold
  // several names.
  if (TKVRExprToken* Params = ArgumentOrNull(Root(), 0))
    for (int32_t I = 0; I < Params->NumArguments(); ++I)
      if (TKVRExprToken* Param = Params->ArgumentTokens(I)) VariableNames.Add(Param->Name());
  TKVRExprToken* Declarations = ArgumentOrNull(Body(), 0);
  for (int32_t D = 0; Declarations != nullptr && D < Declarations->NumArguments(); ++D) {
    TKVRExprToken* Names = ArgumentOrNull(Declarations->ArgumentTokens(D), 0);
    for (int32_t N = 0; Names != nullptr && N < Names->NumArguments(); ++N) {
      TKVRExprToken* Name = Names->ArgumentTokens(N);
      if (Name == nullptr) continue;
      VariableNames.Add(Name->Name());
      // The statement behind a cursor is listed right after it, as ReadVariable also answers to
      // that name.
      if (Name->TokenType() == ttCURSOR)
        if (TKVRExprToken* For = ArgumentOrNull(Name, 1)) VariableNames.Add(For->Name());
    }
  }
}

TKVRVariableData TKVRLocalScriptManager::GetVariableData(std::u16string_view VariableName) {
  // Unlike GetVariableNames, this answers empty data instead of raising, both when no debugger is
  // active and when the run is not parked.
  if (!FDebugging.load()) return {};
  std::lock_guard<std::mutex> Lock(FDebugLock);
  // The run's values change while it runs: they are read only while it waits in the hook, which it
  // cannot leave while the lock is held.
  if (!FDebugThread || !FDebugThread->WaitingLocked()) return {};
  return ReadVariable(VariableName);
}

// The caller must hold FDebugLock while the run is parked. Parameters are searched before
// declarations, so a parameter hides a declared variable of the same name.
TKVRVariableData TKVRLocalScriptManager::ReadVariable(std::u16string_view VariableName) {
  TKVRVariableData Data;
  if (TKVRExprToken* Params = ArgumentOrNull(Root(), 0))
    for (int32_t I = 0; I < Params->NumArguments(); ++I) {
      TKVRExprToken* Param = Params->ArgumentTokens(I);
      if (Param == nullptr || !SameTextNoLocale(Param->Name(), VariableName)) continue;
      SetPosition(Data, *Param);
      // The codes set in this lookup are 0 for a parameter or plain variable, 1 for an array, 2
      // for a row, 3 for a cursor and 4 for a statement.
      Data.VariableType = 0;
      Data.DataType = TypeText(*Param);
      Data.Value = ValueText(Param->Value());
      return Data;
    }
  TKVRExprToken* Declarations = ArgumentOrNull(Body(), 0);
  for (int32_t D = 0; Declarations != nullptr && D < Declarations->NumArguments(); ++D) {
    TKVRExprToken* Names = ArgumentOrNull(Declarations->ArgumentTokens(D), 0);
    for (int32_t N = 0; Names != nullptr && N < Names->NumArguments(); ++N) {
      TKVRExprToken* Name = Names->ArgumentTokens(N);
      if (Name == nullptr) continue;
      // Worked out ahead of the switch and not used to skip the token, because a cursor whose own
      // name differs may still match through its statement.
      const bool Match = SameTextNoLocale(Name->Name(), VariableName);
      switch (Name->TokenType()) {
        case ttVARIABLE:
          if (!Match) break;
          SetPosition(Data, *Name);
          Data.VariableType = 0;
          Data.DataType = TypeText(*Name);
          Data.Value = ValueText(Name->Value());
          return Data;
        case ttARRAY:
          if (!Match) break;
          SetPosition(Data, *Name);
          Data.VariableType = 1;
          Data.DataType = TypeText(*Name);
          Data.Value = ArrayText(Name->Value(), Data.Count);
          return Data;
        // A row variable gives its position and type code alone; Value and DataType are not
        // filled.
        case ttROWVARIABLE:
          if (!Match) break;
          SetPosition(Data, *Name);
          Data.VariableType = 2;
          return Data;
        case ttCURSOR: {
          // One declaration answers to two names: for a cursor C over a statement S, asking for C
          // gives the cursor's state and asking for S gives the SQL text.
          TKVRExprToken* For = ArgumentOrNull(Name, 1);
          if (Match) {
            FillCursor(Data, *Name, For);
            return Data;
          }
          if (For != nullptr && SameTextNoLocale(For->Name(), VariableName)) {
            // The SQL text keeps its line breaks here, while a statement variable below is shown
            // on one line.
            FillStatement(Data, *For, false);
            return Data;
          }
          break;
        }
        case ttSTATEMENT:
          if (!Match) break;
          FillStatement(Data, *Name, true);
          return Data;
        default:
          break;
      }
    }
  }
  // An unknown name is no error: the caller gets the data with nothing filled in.
  return Data;
}

}  // namespace kvr
