// The stored-procedure data set: calls one procedure of an engine database by name. Preparing fetches
// its parameter list from the catalog into Params; executing passes the input values, brings back the
// output and result values and, when the procedure returns a result set, opens the data set over it.
// Threads: the thread that owns the component's session, as every data set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrdbdataset.h"
#include "engine/components/kvrquery.h"
#include "platform/data/dbparams.h"

namespace kvr {

class TKVRProcedureManager;

inline constexpr std::u16string_view SKVRNoProcedureName = u"No procedure name specified";

class TKVRStoredProc : public TKVRDBDataSet {
 public:
  explicit TKVRStoredProc(TComponent* AOwner);
  // Disconnects (closes, then unprepares).
  ~TKVRStoredProc() override;
  std::u16string ClassName() const override { return u"TKVRStoredProc"; }

  std::u16string EngineVersion() const { return std::u16string(KVREngineVersion); }

  const std::u16string& StoredProcName() const { return FProcName; }
  // While loading only stored. Otherwise the component is disconnected first, whatever the name; a
  // name equal ignoring case changes nothing more, another is stored and empties Params.
  void SetStoredProcName(std::u16string_view Value);
  TParams& Params() { return FParams; }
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
  // Takes dbfPrepared and prepares the call (closed required; "No procedure name specified" for an
  // empty name): parameters past the end of Params are added with the catalog's name, kind and type,
  // the others keep name and kind and take the type. A failure gives the flag back; an engine abort
  // raises EAbort, another failure EKVRError.
  void Prepare();
  // Frees the call and gives dbfPrepared back; an engine abort is swallowed (the flag stays).
  void UnPrepare();
  TKVRProcedureManager* ProcedureHandle() const { return FProcedureHandle; }
  // Closed required: takes dbfOpened, prepares when needed and calls the procedure. A result set
  // leaves the data set open on it (the flag kept until it closes); none gives the flag back at once,
  // as does a failure.
  void ExecProc();
  // Seconds taken by the last call.
  double ExecutionTime() const { return FExecutionTime; }

  // ---- Transfer: the session's three events reach this component's Do* for the call ----
  void Import(const TKVRTextFileOptions& Options) override;
  void Export(const TKVRTextFileOptions& Options) override;

  // ---- Database flags ----
  // Clearing the last flag unprepares first, while the database is still held.
  bool SetDBFlag(TKVRDatabaseFlag Flag, bool Value) override;
  // Closes, then unprepares.
  void Disconnect() override;

  // ---- Provider support ----
  void PSSetCommandText(const std::u16string& CommandText) override;
  void PSExecute() override { ExecProc(); }
  TParams* PSGetParams() override { return &FParams; }
  // A list with entries replaces Params; the component is closed either way.
  void PSSetParams(TParams* AParams) override;

  // ---- Events ----
  TKVRComponentProgressEvent OnProgress;
  TKVRComponentStatusEvent OnStatusMessage;
  TKVRComponentLogEvent OnLogMessage;
  TNotifyEvent BeforePrepare, AfterPrepare, BeforeUnPrepare, AfterUnPrepare;

 protected:
  std::unique_ptr<TKVRCursor> CreateHandle() override;
  void Unprepare() override { UnPrepare(); }
  // Each calls its event when one is assigned; the first three pass the component as sender.
  virtual void DoProgress(int32_t PercentDone, bool& Continue);
  virtual void DoStatusMessage(const std::u16string& StatusMessage);
  virtual void DoLogMessage(const std::u16string& LogMessage);
  virtual void DoBeforePrepare();
  virtual void DoAfterPrepare();
  virtual void DoBeforeUnPrepare();
  virtual void DoAfterUnPrepare();

 private:
  void ChangePrepared(bool Value);
  std::unique_ptr<TKVRCursor> PrepareAndExecute();
  std::unique_ptr<TKVRCursor> Execute();
  TKVRSessionEventRoute::THandlers Handlers(bool Always);

  TKVRProcedureManager* FProcedureHandle = nullptr;
  std::u16string FProcName;
  bool FPrepared = false;
  TParams FParams{this};
  double FExecutionTime = 0;
};

}  // namespace kvr
