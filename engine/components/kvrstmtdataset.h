// What the query, stored-procedure and script data sets share: a parameter list, a prepared engine
// manager held under dbfPrepared, execution under dbfOpened with a result set opening the data set,
// their events, and the routing of the session's progress, status and log events to the one component
// that runs an engine call.
// Threads: the thread that owns the component's session, as every data set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/kvrsessionmgr.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrdbdataset.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlstrings.h"

namespace kvr {

class TKVRDatabaseManager;
class TKVRExecutableManager;

// For the length of one engine call, the session manager's progress, status and log events reach
// one component; the destructor puts back whatever was routed before (also when the call raised, or
// when the call runs inside another component's handler on the same session).
class TKVRSessionEventRoute {
 public:
  struct THandlers {
    std::function<void(int32_t PercentDone, bool& Continue)> Progress;
    std::function<void(const std::u16string& StatusMessage)> StatusMessage;
    std::function<void(const std::u16string& LogMessage)> LogMessage;
  };
  // Each handler given is routed and its wish set on Manager (when given); an empty one clears that
  // session event and the wish.
  TKVRSessionEventRoute(TKVRSessionManager& Session, TKVRExecutableManager* Manager, THandlers Handlers);
  ~TKVRSessionEventRoute();
  TKVRSessionEventRoute(const TKVRSessionEventRoute&) = delete;
  TKVRSessionEventRoute& operator=(const TKVRSessionEventRoute&) = delete;

  // Whether the routed progress handler answered Continue false during the call.
  bool Cancelled() const { return FCancelled; }

 private:
  TKVRSessionManager& FSession;
  TKVRProgressEvent FSavedProgress;
  TKVRStatusMessageEvent FSavedStatus;
  TKVRLogMessageEvent FSavedLog;
  THandlers FHandlers;
  bool FCancelled = false;
};

class TKVRStatementDataSet : public TKVRDBDataSet {
 public:
  explicit TKVRStatementDataSet(TComponent* AOwner) : TKVRDBDataSet(AOwner) {}
  std::u16string ClassName() const override { return u"TKVRStatementDataSet"; }

  std::u16string EngineVersion() const { return std::u16string(KVREngineVersion); }

  TParams& Params() { return FParams; }
  const TParams& Params() const { return FParams; }
  // Copies the values of Value's same-named parameters; Params keeps its own entries.
  void SetParams(const TParams& Value) { FParams.AssignValues(Value); }
  int32_t ParamCount() const { return FParams.Count(); }
  // "Parameter '%s' not found" when there is none.
  TParam* ParamByName(std::u16string_view Value) const { return FParams.ParamByName(Value); }
  // Target takes a copy of Params; an unprepared component with no parameters is prepared for the
  // copy and unprepared again, also when the copy fails.
  void CopyParams(TParams& Target);

  bool Prepared() const { return FPrepared; }
  void SetPrepared(bool Value);
  // Takes dbfPrepared and prepares (closed required); a failure gives the flag back. An engine abort
  // raises EAbort, another failure EKVRError.
  void Prepare();
  // Frees the prepared manager and gives dbfPrepared back; an engine abort is swallowed (the flag
  // stays).
  void UnPrepare();
  // Seconds taken by the last execution (the engine's milliseconds / 1000).
  double ExecutionTime() const { return FExecutionTime; }

  // The session's three events reach this component's Do* for the call, handlers assigned or not.
  void Import(const TKVRTextFileOptions& Options) override;
  void Export(const TKVRTextFileOptions& Options) override;

  // Clearing the last flag unprepares first, while the database is still held.
  bool SetDBFlag(TKVRDatabaseFlag Flag, bool Value) override;
  // Closes, then unprepares.
  void Disconnect() override;

  TParams* PSGetParams() override { return &FParams; }
  // A list with entries replaces Params; the data set is closed either way.
  void PSSetParams(TParams* AParams) override;

  TKVRComponentProgressEvent OnProgress;
  TKVRComponentStatusEvent OnStatusMessage;
  TKVRComponentLogEvent OnLogMessage;
  TNotifyEvent BeforePrepare, AfterPrepare, BeforeUnPrepare, AfterUnPrepare;

 protected:
  // ---- What each kind supplies ----
  // Raises the kind's message when there is nothing to prepare or execute.
  virtual void CheckPreparable() const = 0;
  virtual void CheckExecutable() const = 0;
  // Makes the prepared manager on Database and brings Params into line with it; a failure leaves
  // none made.
  virtual void PrepareHandle(TKVRDatabaseManager& Database) = 0;
  // Frees the prepared manager through Database; nullptr when the database went first, which took
  // the manager with it.
  virtual void FreeHandle(TKVRDatabaseManager* Database) = 0;
  // Runs the prepared manager (ExecuteManager) and answers its cursor or none.
  virtual std::unique_ptr<TKVRCursor> Execute() = 0;

  // ---- Shared steps ----
  // The preparing change of Prepare, UnPrepare, opening and the database's release: the data set
  // must be closed; nothing when Prepared already has Value.
  void ChangePrepared(bool Value);
  // Prepares when needed and executes: the cursor or none. An abort raises EAbort, another failure
  // EKVRError (a platform database error passes as it is).
  std::unique_ptr<TKVRCursor> PrepareAndExecute();
  // ExecSQL / ExecProc: closed required; dbfOpened is held while the data set stays open over a
  // result set and given back at once without one, or on failure.
  void ExecuteOpening();
  // The events routed, Params passed in by position, Manager run, output values brought back,
  // ExecutionTime taken; Collect then reads what else the kind keeps. A progress handler that
  // cancelled ends the call with EAbort, even when the engine stopped short without raising.
  std::unique_ptr<TKVRCursor> ExecuteManager(TKVRExecutableManager& Manager, const std::function<void()>& Collect);
  std::unique_ptr<TKVRCursor> CreateHandle() override;
  void Unprepare() override { UnPrepare(); }
  // Routes to this data set's Do*: every one (Always), else those whose event is assigned.
  TKVRSessionEventRoute::THandlers Handlers(bool Always);
  // The session manager of the borrowed database.
  TKVRSessionManager& SessionManager() const;
  void SetExecutionTime(double Seconds) { FExecutionTime = Seconds; }

  // Each calls its event when one is assigned; the first three pass the data set as sender.
  virtual void DoProgress(int32_t PercentDone, bool& Continue);
  virtual void DoStatusMessage(const std::u16string& StatusMessage);
  virtual void DoLogMessage(const std::u16string& LogMessage);
  virtual void DoBeforePrepare();
  virtual void DoAfterPrepare();
  virtual void DoBeforeUnPrepare();
  virtual void DoAfterUnPrepare();

 private:
  bool FPrepared = false;
  TParams FParams{this};
  double FExecutionTime = 0;
};

// The data sets run from SQL lines (the query and the script): a text that differs from the last
// accepted one, both trimmed of blanks, then CR LF pairs, at either end, disconnects the data set and
// reaches SQLTextChanged; while the component loads only SQLTextLoaded runs. Each kind's destructor
// disconnects before its own members go.
class TKVRSQLTextDataSet : public TKVRStatementDataSet {
 public:
  explicit TKVRSQLTextDataSet(TComponent* AOwner);
  ~TKVRSQLTextDataSet() override;
  std::u16string ClassName() const override { return u"TKVRSQLTextDataSet"; }

  TStrings& SQL() { return FSQL; }
  const TStrings& SQL() const { return FSQL; }
  // A text equal to the current one after that trim changes nothing, not even the lines; another
  // disconnects the data set and takes Value's lines in one update.
  void SetSQL(const TStrings& Value);
  void SetSQLText(std::u16string_view Value);

 protected:
  virtual void SQLTextLoaded() {}
  // After the disconnect.
  virtual void SQLTextChanged() {}

 private:
  void SQLChanged();

  TStringList FSQL;
  std::u16string FOldSQL;
};

}  // namespace kvr
