/*
 * Drives a statement through prepare, execute and release, and keeps each step matched to the
 * flags that hold the database. Opening without an existing handle and ExecuteOpening both pass
 * through PrepareAndExecute to the kind's Execute, which can come back to ExecuteManager for the
 * parameter exchange and event routing. FPrepared changes only in ChangePrepared, which refuses an
 * open data set, so a close has to come first. The SQL text class builds on this: a changed text
 * disconnects before the change is reported.
 */
#include "engine/components/kvrstmtdataset.h"

#include <exception>
#include <utility>

#include "engine/base/kvrdbmgr.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcomperror.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrstmtmgr.h"
#include "platform/data/dberrors.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {

// ---- Event routing ----

TKVRSessionEventRoute::TKVRSessionEventRoute(TKVRSessionManager& Session, TKVRExecutableManager* Manager,
                                             THandlers Handlers)
    : FSession(Session),
      FSavedProgress(Session.OnProgress()),
      FSavedStatus(Session.OnStatusMessage()),
      FSavedLog(Session.OnLogMessage()),
      FHandlers(std::move(Handlers)) {
  if (Manager != nullptr) {
    Manager->SetWantProgress(static_cast<bool>(FHandlers.Progress));
    Manager->SetWantStatusMessages(static_cast<bool>(FHandlers.StatusMessage));
    Manager->SetWantLogMessages(static_cast<bool>(FHandlers.LogMessage));
  }
  // The handlers stay here, the session holds only a pointer to this route: a call started inside a
  // handler replaces the session's function while it runs, so each one reads the route out of its
  // closure before calling and touches the closure no more.
  if (FHandlers.Progress)
    Session.SetOnProgress([Self = this](int32_t PercentDone, bool& Continue) {
      TKVRSessionEventRoute* Route = Self;
      Route->FHandlers.Progress(PercentDone, Continue);
      // Stays set for the rest of the call: a later report answered with true does not undo an
      // earlier cancel.
      if (!Continue) Route->FCancelled = true;
    });
  else
    Session.SetOnProgress(nullptr);
  if (FHandlers.StatusMessage)
    Session.SetOnStatusMessage([Self = this](const std::u16string& Text) {
      TKVRSessionEventRoute* Route = Self;
      Route->FHandlers.StatusMessage(Text);
    });
  else
    Session.SetOnStatusMessage(nullptr);
  if (FHandlers.LogMessage)
    Session.SetOnLogMessage([Self = this](const std::u16string& Text) {
      TKVRSessionEventRoute* Route = Self;
      Route->FHandlers.LogMessage(Text);
    });
  else
    Session.SetOnLogMessage(nullptr);
}

TKVRSessionEventRoute::~TKVRSessionEventRoute() {
  // Routes must end in reverse order of creation. An inner route saved the outer one's closures
  // and puts them back here while the outer route still exists; the other order would leave the
  // session calling a destroyed route.
  FSession.SetOnProgress(std::move(FSavedProgress));
  FSession.SetOnStatusMessage(std::move(FSavedStatus));
  FSession.SetOnLogMessage(std::move(FSavedLog));
}

// ---- Preparing ----

void TKVRStatementDataSet::SetPrepared(bool Value) {
  if (Value)
    Prepare();
  else
    UnPrepare();
}

void TKVRStatementDataSet::ChangePrepared(bool Value) {
  if (Active()) DatabaseError(SDataSetOpen, this);
  if (FPrepared == Value) return;
  if (Value) {
    CheckPreparable();
    TKVRDatabaseManager* Database = DBHandle();
    if (Database == nullptr) DatabaseError(SKVRDatabaseClosed, this);
    DoBeforePrepare();
    PrepareHandle(*Database);
    // Set only after PrepareHandle succeeded, and before AfterPrepare runs, so an event that
    // raises leaves a component known as prepared, whose manager ChangePrepared(false) can still
    // free.
    FPrepared = true;
    DoAfterPrepare();
    return;
  }
  DoBeforeUnPrepare();
  FreeHandle(DBHandle());
  FPrepared = false;
  DoAfterUnPrepare();
}

void TKVRStatementDataSet::Prepare() {
  try {
    // The flag comes first because it makes the component hold the database, whose handle
    // ChangePrepared needs.
    SetDBFlag(dbfPrepared, true);
    ChangePrepared(true);
  } catch (...) {
    std::exception_ptr Failure = std::current_exception();
    try {
      SetDBFlag(dbfPrepared, false);
    } catch (...) {
      // The preparation's own failure is the one to report.
    }
    try {
      // Thrown again so that RaiseComponentError runs with the first failure as the current
      // exception, not one from giving the flag back.
      std::rethrow_exception(Failure);
    } catch (...) {
      RaiseComponentError(this);
    }
  }
}

void TKVRStatementDataSet::UnPrepare() {
  try {
    ChangePrepared(false);
    SetDBFlag(dbfPrepared, false);
  } catch (const EKVRAbortException&) {
  } catch (const EAbort&) {
  } catch (...) {
    RaiseComponentError(this);
  }
}

bool TKVRStatementDataSet::SetDBFlag(TKVRDatabaseFlag Flag, bool Value) {
  if (!Value && DatabaseFlags().Contains(Flag)) {
    TKVRDatabaseFlags Rest = DatabaseFlags();
    Rest.Exclude(Flag);
    // With dbfPrepared and dbfOpened both set, clearing dbfOpened leaves one flag and the
    // statement stays prepared; with dbfOpened alone Rest is empty and the implicit preparation
    // ends here.
    if (Rest.Empty()) ChangePrepared(false);
  }
  return TKVRDBDataSet::SetDBFlag(Flag, Value);
}

void TKVRStatementDataSet::Disconnect() {
  // Closing comes first since ChangePrepared raises on an active data set.
  TKVRDBDataSet::Disconnect();
  UnPrepare();
}

void TKVRStatementDataSet::CopyParams(TParams& Target) {
  if (Prepared() || ParamCount() > 0) {
    Target.Assign(&Params());
    return;
  }
  Prepare();
  try {
    Target.Assign(&Params());
  } catch (...) {
    UnPrepare();
    throw;
  }
  UnPrepare();
}

// ---- Executing ----

std::unique_ptr<TKVRCursor> TKVRStatementDataSet::CreateHandle() {
  if (UseExistingHandle()) return TKVRDBDataSet::CreateHandle();
  return PrepareAndExecute();
}

std::unique_ptr<TKVRCursor> TKVRStatementDataSet::PrepareAndExecute() {
  CheckExecutable();
  try {
    // Prepares without taking dbfPrepared, so unless Prepare was called this preparation lasts
    // only until the last flag is cleared.
    ChangePrepared(true);
    return Execute();
  } catch (...) {
    RaiseComponentError(this);
  }
}

void TKVRStatementDataSet::ExecuteOpening() {
  if (Active()) DatabaseError(SDataSetOpen, this);
  SetDBFlag(dbfOpened, true);
  try {
    OpenWithHandle(PrepareAndExecute());
  } catch (...) {
    std::exception_ptr Failure = std::current_exception();
    try {
      SetDBFlag(dbfOpened, false);
    } catch (...) {
      // The execution's own failure is the one to report.
    }
    std::rethrow_exception(Failure);
  }
}

std::unique_ptr<TKVRCursor> TKVRStatementDataSet::ExecuteManager(TKVRExecutableManager& Manager,
                                                                 const std::function<void()>& Collect) {
  // Declared before Cursor and so destroyed after it; the earlier handlers return on every way
  // out.
  TKVRSessionEventRoute Route(SessionManager(), &Manager, Handlers(false));
  TKVRParamValues& Values = Manager.ParamValues();
  AssignParamsToValues(FParams, Values);
  std::unique_ptr<TKVRCursor> Cursor(Manager.Execute());
  AssignOutputValuesToParams(FParams, Values);
  // Milliseconds to seconds: 1500 becomes 1.5. Output values, time and Collect are taken even for
  // a cancelled run that returns normally, but not when Execute raises.
  FExecutionTime = Manager.ElapsedTime() / 1000.0;
  if (Collect) Collect();
  // The engine may stop short without raising when the handler cancels: the call still ends as
  // cancelled, and a partial result is not shown.
  if (Route.Cancelled()) {
    Cursor.reset();
    throw EAbort();
  }
  return Cursor;
}

TKVRSessionManager& TKVRStatementDataSet::SessionManager() const {
  TKVRDatabase* Borrowed = Database();
  if (Borrowed == nullptr || Borrowed->Session() == nullptr || Borrowed->Handle() == nullptr)
    DatabaseError(SKVRDatabaseClosed, this);
  return *Borrowed->Session()->Handle();
}

TKVRSessionEventRoute::THandlers TKVRStatementDataSet::Handlers(bool Always) {
  TKVRSessionEventRoute::THandlers Result;
  if (Always || OnProgress)
    Result.Progress = [this](int32_t PercentDone, bool& Continue) { DoProgress(PercentDone, Continue); };
  if (Always || OnStatusMessage) Result.StatusMessage = [this](const std::u16string& Text) { DoStatusMessage(Text); };
  if (Always || OnLogMessage) Result.LogMessage = [this](const std::u16string& Text) { DoLogMessage(Text); };
  return Result;
}

// ---- Transfer and provider ----

void TKVRStatementDataSet::Import(const TKVRTextFileOptions& Options) {
  CheckActive();
  // No manager takes part, so there are no wishes to set. All three handlers are routed because a
  // derived class may override the Do* methods without an event being assigned.
  TKVRSessionEventRoute Route(SessionManager(), nullptr, Handlers(true));
  TKVRDBDataSet::Import(Options);
}

void TKVRStatementDataSet::Export(const TKVRTextFileOptions& Options) {
  CheckActive();
  TKVRSessionEventRoute Route(SessionManager(), nullptr, Handlers(true));
  TKVRDBDataSet::Export(Options);
}

void TKVRStatementDataSet::PSSetParams(TParams* AParams) {
  if (AParams != nullptr && AParams->Count() > 0) FParams.Assign(AParams);
  Close();
}

// ---- Events ----

void TKVRStatementDataSet::DoProgress(int32_t PercentDone, bool& Continue) {
  if (OnProgress) OnProgress(this, PercentDone, Continue);
}

void TKVRStatementDataSet::DoStatusMessage(const std::u16string& StatusMessage) {
  if (OnStatusMessage) OnStatusMessage(this, StatusMessage);
}

void TKVRStatementDataSet::DoLogMessage(const std::u16string& LogMessage) {
  if (OnLogMessage) OnLogMessage(this, LogMessage);
}

void TKVRStatementDataSet::DoBeforePrepare() {
  if (BeforePrepare) BeforePrepare(this);
}

void TKVRStatementDataSet::DoAfterPrepare() {
  if (AfterPrepare) AfterPrepare(this);
}

void TKVRStatementDataSet::DoBeforeUnPrepare() {
  if (BeforeUnPrepare) BeforeUnPrepare(this);
}

void TKVRStatementDataSet::DoAfterUnPrepare() {
  if (AfterUnPrepare) AfterUnPrepare(this);
}

// ---- SQL text ----

TKVRSQLTextDataSet::TKVRSQLTextDataSet(TComponent* AOwner) : TKVRStatementDataSet(AOwner) {
  FSQL.OnChange = [this](TObject*) { SQLChanged(); };
}

// FOldSQL is destroyed before FSQL, so a change notice during teardown would have SQLChanged read
// a dead string.
TKVRSQLTextDataSet::~TKVRSQLTextDataSet() { FSQL.OnChange = nullptr; }

void TKVRSQLTextDataSet::SetSQL(const TStrings& Value) {
  if (TrimBlanksAndLineBreaks(Value.Text()) == TrimBlanksAndLineBreaks(FSQL.Text())) return;
  Disconnect();
  // The update bracket joins clearing and adding lines into one OnChange; without it SQLChanged
  // could take a half-filled text as the new statement. It is closed on failure too, or the list
  // would stay muted.
  FSQL.BeginUpdate();
  try {
    FSQL.Assign(&Value);
  } catch (...) {
    FSQL.EndUpdate();
    throw;
  }
  FSQL.EndUpdate();
}

void TKVRSQLTextDataSet::SetSQLText(std::u16string_view Value) {
  TStringList Lines;
  Lines.SetText(Value);
  SetSQL(Lines);
}

void TKVRSQLTextDataSet::SQLChanged() {
  std::u16string NewText = FSQL.Text();
  if (TrimBlanksAndLineBreaks(NewText) == TrimBlanksAndLineBreaks(FOldSQL)) return;
  // Recorded before Disconnect and SQLTextChanged, so a notice raised meanwhile with the same text
  // ends at the comparison above. A difference of one trailing CR LF, as after "SELECT 1", does
  // not get this far.
  FOldSQL = std::move(NewText);
  if (ComponentState().Contains(csLoading)) {
    SQLTextLoaded();
    return;
  }
  Disconnect();
  SQLTextChanged();
}

}  // namespace kvr
