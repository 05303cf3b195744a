/*
 * Prepares and runs a stored routine, and frames a run with status messages, progress and logging.
 * Prepare opens the routine and points ParamValues at the values of its parameter tokens. Execute
 * opens it again if a reset closed it, then goes through RunReported to RunRoutine, which checks
 * the caller's privilege, switches to the owner and collects the result cursor. FRunning counts
 * nested runs, so that a Reset asked for during one is carried out when the last has ended.
 */
#include "engine/local/interp/kvrlocalprocmgr.h"

#include <exception>
#include <utility>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrprivilege.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/local/database/kvrcatalogmgr.h"
#include "engine/local/eval/kvrevalcontext.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrroutinemgr.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvrparam.h"

namespace kvr {

namespace {

// A null token or an index past the last argument gives nullptr, so calls can be chained down the
// tree without a check at each step. Index must not be negative.
TKVRExprToken* ArgumentOrNull(const TKVRExprToken* Token, int32_t Index) {
  return Token != nullptr && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

// What the privilege error names for a call of Routine.
std::u16string ExecuteDetail(TKVRRoutine& Routine) {
  // What is not a TKVRFunction is named as a procedure: a function F gives "EXECUTE FUNCTION F".
  const bool Function = dynamic_cast<TKVRFunction*>(&Routine) != nullptr;
  return (Function ? u"EXECUTE FUNCTION " : u"EXECUTE PROCEDURE ") + Routine.Name();
}

}  // namespace

// ---- Runs ----

void RunReported(TKVRSessionServices& Session, const TKVRExpr& Subject, bool Reported, int32_t FunctionCode,
                 uint32_t& ElapsedTime, const std::function<void()>& Body) {
  // Body has no way to answer that it was stopped, so a normal return counts as completed and
  // raising is the one way to end with the failed status.
  RunReportedStoppable(Session, Subject, Reported, FunctionCode, ElapsedTime, [&Body] {
    Body();
    return true;
  });
}

bool RunReportedStoppable(TKVRSessionServices& Session, const TKVRExpr& Subject, bool Reported,
                          int32_t FunctionCode, uint32_t& ElapsedTime, const std::function<bool()>& Body) {
  ElapsedTime = 0;
  // Tells the handler whether a progress run is open and has to be ended there.
  bool Started = false;
  try {
    if (Reported) {
      Session.ExecuteStatusMessage(KVRStatusStarted, Subject, false, 0, false, 0);
      Session.StartProgress();
      Started = true;
    }
    const bool Completed = Body();
    if (Reported) {
      // Cleared before EndProgress: if that call or the end status raises, the handler goes
      // straight to logging and does not end the progress run a second time.
      Started = false;
      Session.EndProgress();
      ElapsedTime = Session.TotalProgressTime();
      Session.ExecuteStatusMessage(Completed ? KVRStatusDone : KVRStatusFailed, Subject, true, ElapsedTime, false, 0);
    }
    return Completed;
  } catch (const std::exception& E) {
    if (Started) {
      try {
        Session.EndProgress();
        ElapsedTime = Session.TotalProgressTime();
        Session.ExecuteStatusMessage(KVRStatusFailed, Subject, true, ElapsedTime, false, 0);
      } catch (...) {
        // The run's own failure is the one that travels on.
      }
    }
    // A run stopped through progress is no error: nothing to log.
    if (dynamic_cast<const EKVRAbortException*>(&E) == nullptr) Session.LogException(E, FunctionCode);
    throw;
  }
}

std::unique_ptr<TKVREvaluatorContext> CreateForwardingContext(TKVRLocalDatabaseManager& Database) {
  auto Context = std::make_unique<TKVREvaluatorContext>();
  Context->SetDatabaseManager(&Database);
  // The callbacks keep this plain pointer, so the database manager must outlive the context.
  TKVRLocalDatabaseManager* Owner = &Database;
  Context->OnProgress = [Owner](int32_t PercentDone, bool& Continue) {
    // The session's answer goes back through Continue, which is how a run learns that it should
    // stop.
    Continue = Owner->SessionManager().SetProgress(PercentDone);
  };
  Context->OnStatusMessage = [Owner](std::u16string_view Text) { Owner->SessionManager().StatusMessage(Text, true); };
  Context->OnLogMessage = [Owner](std::u16string_view Text) { Owner->SessionManager().LogMessage(Text); };
  return Context;
}

// ---- TKVRLocalProcedureManager ----

TKVRLocalProcedureManager::TKVRLocalProcedureManager(TKVRLocalDatabaseManager& DatabaseManagerToUse)
    : FDatabaseManager(DatabaseManagerToUse), FContext(CreateForwardingContext(DatabaseManagerToUse)) {}

TKVRLocalProcedureManager::~TKVRLocalProcedureManager() {
  try {
    // With the count at zero Reset closes the routine at once; otherwise it would just note the
    // request and return.
    FResetPending = false;
    FRunning = 0;
    Reset();
  } catch (const std::exception& E) {
    Session().LogException(E, KVRFunctionFreeProcedure);
  }
}

TKVRCatalog& TKVRLocalProcedureManager::Catalog() const { return FDatabaseManager.Catalog(); }

TKVRLocalExprEvaluator& TKVRLocalProcedureManager::Evaluator() const { return Session().Evaluator(); }

// Needs an open routine, since FRoutineManager is not checked here; Definition makes that check
// for the functions that read the tree.
TKVRRoutine& TKVRLocalProcedureManager::Routine() const { return *FRoutineManager->Routine(); }

TKVRExprToken* TKVRLocalProcedureManager::Definition() const {
  return FRoutineManager != nullptr ? Routine().Definition().Tokens() : nullptr;
}

TKVRExprToken* TKVRLocalProcedureManager::ParamsClause() const { return ArgumentOrNull(Definition(), 0); }

TKVRExprToken* TKVRLocalProcedureManager::ResultToken() const {
  // The result sits two levels down, as the first argument of the definition's argument 2. If
  // either level is absent the answer is nullptr.
  return ArgumentOrNull(ArgumentOrNull(Definition(), 2), 0);
}

std::unique_ptr<TKVRParamValues> TKVRLocalProcedureManager::CreateParamValues() {
  return std::make_unique<TKVRReferencedParamValues>(Session().CharacterSet());
}

void TKVRLocalProcedureManager::Prepare(std::u16string_view ProcedureToPrepare) {
  Reset();
  // Stored before the open, so that after a failed open or a later Reset, Execute can try again
  // under the same name.
  FRoutineName = ProcedureToPrepare;
  OpenRoutine();
}

void TKVRLocalProcedureManager::OpenRoutine() {
  FRoutineManager = FDatabaseManager.OpenRoutine(u"", FRoutineName);
  try {
    FillParamValues();
  } catch (...) {
    // A routine whose parameters could not be listed is closed again, so OpenRoutine leaves a
    // manager behind only on success.
    CloseRoutine();
    throw;
  }
}

void TKVRLocalProcedureManager::CloseRoutine() {
  // ParamValues refers to values held by the routine's tokens, so it is emptied before the close
  // can release the tree.
  ParamValues().DeleteAll();
  TKVRRoutineManager* Manager = FRoutineManager;
  // Cleared before the close, so the routine already counts as closed if Close raises.
  FRoutineManager = nullptr;
  // The last use of the routine releases its tree and with it the routine values that may own this
  // manager: nothing of this manager is touched after the close.
  if (Manager != nullptr) Manager->Close(false, true, true);
}

void TKVRLocalProcedureManager::Reset() {
  if (FRunning > 0) {
    // Closing now could release the tree that is being executed. Execute looks at this flag when
    // its count returns to zero.
    FResetPending = true;
    return;
  }
  FResetPending = false;
  CloseRoutine();
}

void TKVRLocalProcedureManager::FillParamValues() {
  TKVRParamValues& Params = ParamValues();
  Params.DeleteAll();
  TKVRLocalExprEvaluator& E = Evaluator();
  auto Add = [&](TKVRExprToken* Token) {
    if (Token == nullptr) return;
    // ParamValues holds references, so a token without a value is given one first. A function with
    // two parameters ends up with three entries, the result being the third.
    if (Token->Value() == nullptr) E.AllocateTokenValue(*Token);
    Params.Add(Token->Value());
  };
  if (TKVRExprToken* Clause = ParamsClause())
    for (int32_t I = 0; I < Clause->NumArguments(); ++I) Add(Clause->ArgumentTokens(I));
  Add(ResultToken());
}

TKVRValue* TKVRLocalProcedureManager::GetResultValue() {
  TKVRExprToken* Result = ResultToken();
  return Result != nullptr ? Result->Value() : nullptr;
}

// SaveParameterValues and RestoreParameterValues both ask this and must get the same answers, or
// pushes and pops no longer pair up. A parameter the call does not pass is kept: with three
// parameters and two arguments, index 2 is left alone. So is one passed as its own argument,
// because a fresh value would hide the very value being passed.
bool TKVRLocalProcedureManager::KeepsParameter(TKVRExprToken& Param, int32_t Index, TKVRExprToken& ParamsToken) const {
  if (Param.TokenOperator() == toINPUTOUTPUT || Index >= ParamsToken.NumArguments()) return true;
  const TKVRExprToken* Argument = ParamsToken.ArgumentTokens(Index);
  return Argument != nullptr && Argument->SourceToken() == &Param;
}

void TKVRLocalProcedureManager::SaveParameterValues(TKVRExprToken& ParamsToken) {
  TKVRLocalExprEvaluator& E = Evaluator();
  if (TKVRExprToken* Clause = ParamsClause())
    for (int32_t I = 0; I < Clause->NumArguments(); ++I) {
      TKVRExprToken* Param = Clause->ArgumentTokens(I);
      if (Param == nullptr || KeepsParameter(*Param, I, ParamsToken)) continue;
      E.PushTokenValue(*Param);
      E.AllocateTokenValue(*Param);
    }
  if (TKVRExprToken* Result = ResultToken()) {
    if (Result->Value() == nullptr) E.AllocateTokenValue(*Result);
    Result->Value()->SetNull(true);
  }
  // The pushed parameters have new value objects now; without this ParamValues would still refer
  // to the saved ones.
  FillParamValues();
}

void TKVRLocalProcedureManager::RestoreParameterValues(TKVRExprToken& ParamsToken) {
  TKVRLocalExprEvaluator& E = Evaluator();
  // Goes backwards because the value stack gives back the last value first: if parameters 0 and 2
  // were pushed, 2 has to be popped before 0.
  if (TKVRExprToken* Clause = ParamsClause())
    for (int32_t I = Clause->NumArguments() - 1; I >= 0; --I) {
      TKVRExprToken* Param = Clause->ArgumentTokens(I);
      if (Param == nullptr || KeepsParameter(*Param, I, ParamsToken)) continue;
      E.PopTokenValue(*Param);
    }
  FillParamValues();
}

TKVRCursor* TKVRLocalProcedureManager::RunRoutine() {
  TKVRSessionServices& S = Session();
  TKVRRoutine& R = Routine();
  // Whoever calls needs the right to, at every call; the body then works with its owner's rights,
  // never with more. The check reads the catalog as it now is: another session or process may have
  // revoked the right since this call was prepared.
  S.RefreshConfiguration();
  TKVRCatalogManager& CatalogFile = FDatabaseManager.CatalogManager();
  // The catalog read covers the privilege check alone and ends on both paths before the body
  // starts.
  CatalogFile.BeginRead();
  try {
    S.CheckPrivilege(&R, prExecute, ExecuteDetail(R));
  } catch (...) {
    CatalogFile.EndRead();
    throw;
  }
  CatalogFile.EndRead();
  // Declared after the check, so that the check applies to the caller and not to the owner. Owner
  // and Frame are undone in reverse order on return and on failure alike.
  TKVREffectiveUser Owner(S, R.Owner());
  TKVRLocalExprEvaluator& E = Evaluator();
  TKVRContextFrame Frame(E, *FContext);
  TKVRExprToken* ResultStatement = ArgumentOrNull(Definition(), 3);
  try {
    switch (R.ImplementationType()) {
      case KVRRoutineSQL:
        E.ExecuteRoutineBody(Definition());
        break;
      case KVRRoutineExternal:
        R.CallExternalRoutine(ParamValues());
        break;
      // Any other implementation type runs nothing; the result cursor is still asked for below.
      default:
        break;
    }
  } catch (...) {
    try {
      // Passing false has the cursor of the failed run released rather than returned.
      E.TakeResultCursor(ResultStatement, false);
    } catch (...) {
      // The routine's own failure is the one that travels on.
    }
    throw;
  }
  return E.TakeResultCursor(ResultStatement, !FFreeReturnCursorStatement);
}

TKVRCursor* TKVRLocalProcedureManager::Execute() {
  FElapsedTime = 0;
  if (FRoutineManager == nullptr) {
    try {
      // Without a name there is nothing to open again, so this is the error for a call that was
      // never prepared.
      if (FRoutineName.empty())
        throw EKVRException(KVR_ERROR_ROUTINE, FormatString(SKVRUnpreparedProcedure, FRoutineName));
      OpenRoutine();
    } catch (const std::exception& E) {
      Session().LogException(E, KVRFunctionExecuteProcedure);
      throw;
    }
  }
  TKVRCursor* Result = nullptr;
  // Raised before the run, so that a Reset coming from inside the body is put off.
  ++FRunning;
  try {
    RunReported(Session(), Routine().Definition(), !FInRoutine, KVRFunctionExecuteProcedure, FElapsedTime,
                [&] { Result = RunRoutine(); });
  } catch (...) {
    if (--FRunning == 0 && FResetPending) {
      try {
        Reset();
      } catch (...) {
        // The run's own failure is the one that travels on.
      }
    }
    throw;
  }
  // Just the outermost run carries out the reset: if it is asked for at a count of 2, the inner
  // run ends at 1 and leaves it, and the outer one reaches 0 and closes the routine.
  if (--FRunning == 0 && FResetPending) {
    try {
      Reset();
    } catch (...) {
      // The caller gets the exception instead of the cursor, so the cursor has to be freed here.
      delete Result;
      throw;
    }
  }
  // Just the local is read here, because the Reset above may have released this manager along with
  // the routine's tree.
  return Result;
}

}  // namespace kvr
