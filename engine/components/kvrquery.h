// The query data set: one SQL statement with named parameters, prepared once through its database's
// statement manager and executed with the parameter values; a statement with a result set opens the
// data set over its cursor. Also the routing of the session's progress, status and log events to the
// one component that runs an engine call, shared by the query, stored-procedure and script data sets.
// Threads: the thread that owns the query's session, as every data set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrsessionmgr.h"
#include "engine/base/kvrsqlscan.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrdbdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlstrings.h"

namespace kvr {

class TKVRExecutableManager;
class TKVRQuery;
class TKVRStatementManager;

inline constexpr std::u16string_view SKVRNoSQLStatement = u"No SQL statement specified";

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

// The master link of a query: a new row, scroll or reopening of the master reopens the query.
class TKVRQueryDataLink : public TDetailDataLink {
 public:
  explicit TKVRQueryDataLink(TKVRQuery& Query) : FQuery(Query) {}
  TDataSet* DetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(TField* Field) override;

 private:
  TKVRQuery& FQuery;
};

class TKVRQuery : public TKVRDBDataSet {
 public:
  explicit TKVRQuery(TComponent* AOwner);
  // Disconnects (closes, then unprepares).
  ~TKVRQuery() override;
  std::u16string ClassName() const override { return u"TKVRQuery"; }

  std::u16string EngineVersion() const { return std::u16string(KVREngineVersion); }

  // ---- SQL text and parameters ----
  // Changing its lines runs the change handler: a text that differs from the last accepted one
  // (both trimmed of blanks, then CR LF pairs, at either end) disconnects the query, rewrites Text and,
  // with ParamCheck, rebuilds Params (one input parameter of unknown type per marker, in text order;
  // values of same-named old parameters kept).
  TStrings& SQL() { return FSQL; }
  const TStrings& SQL() const { return FSQL; }
  // A text equal to the current one after that trim changes nothing, not even the lines; another
  // disconnects the query and takes Value's lines in one update.
  void SetSQL(const TStrings& Value);
  void SetSQLText(std::u16string_view Value);
  // The SQL as prepared: each parameter marker written as "?".
  const std::u16string& Text() const { return FText; }
  TParams& Params() { return FParams; }
  // Copies the values of Value's same-named parameters; Params keeps its own entries.
  void SetParams(const TParams& Value) { FParams.AssignValues(Value); }
  int32_t ParamCount() const { return FParams.Count(); }
  // "Parameter '%s' not found" when there is none.
  TParam* ParamByName(std::u16string_view Value) const { return FParams.ParamByName(Value); }
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }
  // The kind of statement the SQL lines hold (stScript and stProcedureCall beyond the named kinds).
  TKVRSQLStatementType StatementType() const;

  // ---- Preparing ----
  bool Prepared() const { return FPrepared; }
  void SetPrepared(bool Value);
  // Takes dbfPrepared and prepares Text (closed required; "No SQL statement specified" for an empty
  // one); Params take the engine's kinds, and its types where theirs are unknown. A failure gives the
  // flag back; an engine abort raises EAbort, another failure EKVRError.
  void Prepare();
  // Frees the statement and gives dbfPrepared back; an engine abort is swallowed (the flag stays).
  void UnPrepare();
  TKVRStatementManager* StatementHandle() const { return FStatementHandle; }

  // ---- Executing ----
  // Closed required: takes dbfOpened, prepares when needed, copies the master's values and runs the
  // statement. A result set leaves the data set open on it (the flag kept until it closes); none gives
  // the flag back at once, as does a failure.
  void ExecSQL();
  // Ask for a live result, constrained rows written through it, and the plan; changing one needs the
  // query closed.
  bool RequestSensitive() const { return FRequestSensitive; }
  void SetRequestSensitive(bool Value);
  bool Constrained() const { return FConstrained; }
  void SetConstrained(bool Value) { FConstrained = Value; }
  bool RequestPlan() const { return FRequestPlan; }
  void SetRequestPlan(bool Value);
  // Whether the last execution returned a live result; false while unprepared.
  bool Sensitive() const;
  // Figures of the last execution: the plan (empty unless asked for), rows affected, seconds taken
  // and the statement's result flag.
  const TStrings& Plan() const { return FPlan; }
  int32_t RowsAffected() const { return FRowsAffected; }
  double ExecutionTime() const { return FExecutionTime; }
  bool ExecutionResult() const { return FExecutionResult; }

  // ---- Master ----
  // "Circular datalinks are not allowed" when Value shows this query or one that follows it.
  void SetDataSource(TDataSource* Value) { FDataLink.SetMasterSource(Value); }
  TDataSource* DataSource() const { return FDataLink.DataSource(); }
  TDataSource* GetDataSource() const override { return FDataLink.DataSource(); }
  // For each parameter, in order, named as a field of the master: that master field, and the query's
  // field of the same name when it has one.
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) override;

  // ---- Transfer: the session's three events reach this query's Do* for the call ----
  void Import(const TKVRTextFileOptions& Options) override;
  void Export(const TKVRTextFileOptions& Options) override;

  // ---- Database flags ----
  // Clearing the last flag unprepares first, while the database is still held.
  bool SetDBFlag(TKVRDatabaseFlag Flag, bool Value) override;
  // Closes, then unprepares.
  void Disconnect() override;

  // ---- Provider support ----
  // The first name after FROM, INTO or UPDATE in the SQL text.
  std::u16string PSGetTableName() override;
  void PSSetCommandText(const std::u16string& CommandText) override;
  void PSExecute() override { ExecSQL(); }
  // The ORDER BY columns of a plain column list (descending ones in DescFields); nullptr otherwise.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder() override;
  TParams* PSGetParams() override { return &FParams; }
  // A list with entries replaces Params; the query is closed either way.
  void PSSetParams(TParams* AParams) override;

  // ---- Events ----
  TKVRComponentProgressEvent OnProgress;
  TKVRComponentStatusEvent OnStatusMessage;
  TKVRComponentLogEvent OnLogMessage;
  TNotifyEvent BeforePrepare, AfterPrepare, BeforeUnPrepare, AfterUnPrepare;

 protected:
  friend class TKVRQueryDataLink;
  std::unique_ptr<TKVRCursor> CreateHandle() override;
  void Unprepare() override { UnPrepare(); }
  // Each calls its event when one is assigned; the first three pass the query as sender.
  virtual void DoProgress(int32_t PercentDone, bool& Continue);
  virtual void DoStatusMessage(const std::u16string& StatusMessage);
  virtual void DoLogMessage(const std::u16string& LogMessage);
  virtual void DoBeforePrepare();
  virtual void DoAfterPrepare();
  virtual void DoBeforeUnPrepare();
  virtual void DoAfterUnPrepare();
  // The master moved or reopened: an open query closes and opens again with its new values.
  void RefreshParams();

 private:
  void SQLChanged();
  // Text from the SQL lines; with BuildParams a fresh parameter list as well.
  void ParseSQL(bool BuildParams);
  // The preparing change shared by Prepare, UnPrepare, opening and releasing the database.
  void ChangePrepared(bool Value);
  // Prepares when needed, copies the master's values, executes; the cursor or none.
  std::unique_ptr<TKVRCursor> PrepareAndExecute();
  std::unique_ptr<TKVRCursor> Execute();
  void SetParamsFromMaster();
  // Routes to this query's Do*: every one (Always), else those whose event is assigned.
  TKVRSessionEventRoute::THandlers Handlers(bool Always);

  TKVRStatementManager* FStatementHandle = nullptr;
  TStringList FPlan;
  TStringList FSQL;
  std::u16string FOldSQL;
  bool FRequestPlan = false;
  bool FPrepared = false;
  TParams FParams{this};
  std::u16string FText;
  TKVRQueryDataLink FDataLink{*this};
  bool FRequestSensitive = false;
  bool FConstrained = false;
  int32_t FRowsAffected = 0;
  double FExecutionTime = 0;
  bool FExecutionResult = false;
  bool FParamCheck = true;
};

// ---- Steps the query, stored-procedure and script data sets share ----

// The session manager of a data set's borrowed database, for routing its events.
TKVRSessionManager& BorrowedSessionManager(const TKVRDBDataSet& DataSet);
// Takes dbfPrepared and runs the preparing change; a failure gives the flag back and raises as the
// components raise (an engine abort as EAbort).
void PrepareUnderFlag(TKVRDBDataSet& DataSet, const std::function<void()>& Change);
// Runs the unpreparing change and gives dbfPrepared back; an abort is swallowed and keeps the flag.
void UnPrepareUnderFlag(TKVRDBDataSet& DataSet, const std::function<void()>& Change);
// Closed required: takes dbfOpened, runs Run and opens the data set over its cursor; without one,
// or on failure, the flag goes back.
void ExecuteUnderFlag(TKVRDBDataSet& DataSet, const std::function<std::unique_ptr<TKVRCursor>()>& Run);
// Whether SetDBFlag(Flag, Value) clears the last flag the data set holds.
bool ClearsLastFlag(const TKVRDBDataSet& DataSet, TKVRDatabaseFlag Flag, bool Value);

}  // namespace kvr
