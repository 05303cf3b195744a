// The prepared SQL statement of a database manager: its parameter values, the client's wishes for
// the result, progress and messages, and an abstract Execute that returns a cursor or nothing. The
// local managers interpret compiled SQL; the remote ones send requests to a server. Also the part
// that prepared statements, procedures and scripts share. A manager belongs to one session and is used
// under that session's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrparam.h"

namespace kvr {

class TKVRCursor;

// What prepared statements, procedures and scripts share: the parameter list and the client's wishes
// for progress and messages while they run. Managers are created by a database manager's Prepare
// operations and freed by its Free operations.
class TKVRExecutableManager : public TKVRHandleObject {
 public:
  TKVRExecutableManager() = default;
  ~TKVRExecutableManager() override;
  TKVRExecutableManager(const TKVRExecutableManager&) = delete;
  TKVRExecutableManager& operator=(const TKVRExecutableManager&) = delete;

  // The parameters, made by CreateParamValues on first use; owned.
  TKVRParamValues& ParamValues();
  bool WantProgress() const { return FWantProgress; }
  void SetWantProgress(bool Value) { FWantProgress = Value; }
  bool WantStatusMessages() const { return FWantStatusMessages; }
  void SetWantStatusMessages(bool Value) { FWantStatusMessages = Value; }
  bool WantLogMessages() const { return FWantLogMessages; }
  void SetWantLogMessages(bool Value) { FWantLogMessages = Value; }
  // Milliseconds of the last execution.
  uint32_t ElapsedTime() { return GetElapsedTime(); }
  // Set while a database's cache of prepared managers holds the manager: its owner gives it back to
  // the cache instead of freeing it.
  bool Cached() const { return FCached; }
  void SetCached(bool Value) { FCached = Value; }

  // Runs with the current parameter values; a cursor over the result set, which the caller owns and
  // frees, or nullptr. Output parameters are in ParamValues afterwards.
  virtual TKVRCursor* Execute() = 0;

 protected:
  // The implementation's kind of parameter list, in the session's character set.
  virtual std::unique_ptr<TKVRParamValues> CreateParamValues() = 0;
  virtual uint32_t GetElapsedTime() = 0;

 private:
  std::unique_ptr<TKVRParamValues> FParamValues;
  bool FWantProgress = false;
  bool FWantStatusMessages = false;
  bool FWantLogMessages = false;
  bool FCached = false;
};

class TKVRStatementManager : public TKVRExecutableManager {
 public:
  // Ask for a result cursor on the base table that can be edited, instead of a copy (default true).
  bool WantLiveResult() const { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }
  // Rows inserted or changed through a live result are checked against the query's conditions.
  bool WantConstrained() const { return FWantConstrained; }
  void SetWantConstrained(bool Value) { FWantConstrained = Value; }
  // Produce the execution plan text.
  bool WantExecutionPlan() const { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool Value) { FWantExecutionPlan = Value; }

  // Whether the last result is live.
  bool LiveResult() { return GetLiveResult(); }
  std::u16string ExecutionPlan() { return GetExecutionPlan(); }
  // Rows inserted, changed or deleted by the last execution.
  int32_t AffectedRowCount() { return GetAffectedRowCount(); }
  // The result flag a statement other than a query or a data change leaves.
  bool StmtResult() { return GetStmtResult(); }

 protected:
  virtual bool GetLiveResult() = 0;
  virtual std::u16string GetExecutionPlan() = 0;
  virtual int32_t GetAffectedRowCount() = 0;
  virtual bool GetStmtResult() = 0;

 private:
  bool FWantLiveResult = true;
  bool FWantConstrained = false;
  bool FWantExecutionPlan = false;
};

}  // namespace kvr
