// The statements, procedure calls and scripts a remote database prepared on its server. Execute
// sends the want flags and every parameter; the reply brings the output parameters, the figures of
// the execution and, for a result set, the description of a new remote cursor, which the caller owns.
// Scripts also run under the server's debugger; its notifications arrive as callbacks of the session,
// which releases its lock while the handlers run so they can call back into the same script. Used
// under the session's lock, one thread at a time.
//
// Bodies after the server handle (engine binary encoding):
//   251 statement execute: Boolean live, Boolean constrained, Boolean plan, Integer first rows,
//       Boolean progress, Boolean status, Boolean log, the parameters -> output parameters (servers
//       1.06 on), Boolean live, String plan, Integer affected rows, Integer elapsed ms, Boolean result
//       (servers 2.08 on), the cursor block; when first rows is above 0 and the cursor handle is not
//       0, the reply may go on with what a First with that rows-to-read answers (the cursor state and
//       a forward rows block, kvrremotecursor.h). A server that ignores the Integer (older ones read
//       it as reserved, and 0 asks for nothing) ends the reply with the cursor block; so does one
//       whose First failed, and the cursor's own First then asks and hears the failure.
//   261 procedure execute: the three message flags (servers 1.02 on), the parameters -> output
//       parameters, Integer elapsed ms (servers 1.06 on), the cursor block
//   361 script execute: the three message flags, the parameters -> as 261
//   363 debug: the three message flags, Boolean debug, Boolean debug exceptions (servers 2.02 on),
//       the parameters; 364 debug cursor: empty -> as 361
//   365 / 366 / 367 breakpoints: Integer line -> Boolean; 368..372 stepping: empty
//   373 variable names -> the strings list; 374 variable data: String name -> String name, Integer
//       type, Integer line, Integer column, String data type, Integer count, String value
//   252 / 262 / 362 free: empty
//   cursor block: Integer handle; when not 0, String name, Boolean read-only, Boolean exclusive and
//       the cursor description with its cursor columns
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/values/kvrprocmgr.h"
#include "engine/values/kvrscriptmgr.h"
#include "engine/values/kvrstmtmgr.h"

namespace kvr {

class TKVRMemoryStream;
class TKVRRemoteDatabaseManager;

// What the three kinds share: the owner, the server handle, the free request and the reading of a
// result.
class TKVRRemoteExecutable {
 public:
  TKVRRemoteExecutable(TKVRRemoteDatabaseManager& DatabaseManagerToUse, int32_t ServerHandleToUse)
      : FDatabaseManager(DatabaseManagerToUse), FServerHandle(ServerHandleToUse) {}
  TKVRRemoteDatabaseManager& DatabaseManager() const { return FDatabaseManager; }
  int32_t ServerHandle() const { return FServerHandle; }

 protected:
  // Sends the free request FreeCode; every error is swallowed.
  void FreeOnServer(int32_t FreeCode) noexcept;
  // Code with the handle first, then Body; Reply reads the reply. With Progress the session's
  // progress runs from before the send to after the reply, also when the exchange fails.
  template <class BodyF, class ReplyF>
  void Request(int32_t Code, bool TraceHandle, bool Progress, BodyF Body, ReplyF Reply);
  // The cursor block of a reply: a remote cursor registered in the database's cursor table, or
  // nullptr for handle 0. With FirstRows above 0 the cursor reads that many rows per request, and
  // keeps the First answer that follows the block, if any, for its first First.
  TKVRCursor* ReadResultCursor(TKVRMemoryStream& Reply, int32_t FirstRows = 0);
  void WriteMessageFlags(TKVRMemoryStream& Body, const TKVRExecutableManager& Manager);

 private:
  TKVRRemoteDatabaseManager& FDatabaseManager;
  int32_t FServerHandle;
};

class TKVRRemoteStatementManager : public TKVRStatementManager, public TKVRRemoteExecutable {
 public:
  TKVRRemoteStatementManager(TKVRRemoteDatabaseManager& DatabaseManagerToUse, int32_t ServerHandleToUse);
  // Sends 252 ahead (its reply is read with the next exchange's); never raises.
  ~TKVRRemoteStatementManager() override;
  // A failed execution keeps the figures of the one before.
  TKVRCursor* Execute() override;
  // The rows-to-read of a result cursor from its start: the execution reply brings its first block,
  // so that Execute and First take one exchange. 1 by default, as a cursor's; 0 leaves First to a
  // request of its own.
  int32_t RowsToRead() const { return FRowsToRead; }
  void SetRowsToRead(int32_t Value) { FRowsToRead = Value < 0 ? 0 : Value; }

 protected:
  std::unique_ptr<TKVRParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() override { return FElapsedTime; }
  bool GetLiveResult() override { return FLiveResult; }
  std::u16string GetExecutionPlan() override { return FExecutionPlan; }
  int32_t GetAffectedRowCount() override { return FAffectedRowCount; }
  bool GetStmtResult() override { return FStmtResult; }

 private:
  bool FLiveResult = false;
  std::u16string FExecutionPlan;
  int32_t FAffectedRowCount = 0;
  uint32_t FElapsedTime = 0;
  bool FStmtResult = false;
  int32_t FRowsToRead = 1;
};

class TKVRRemoteProcedureManager : public TKVRProcedureManager, public TKVRRemoteExecutable {
 public:
  TKVRRemoteProcedureManager(TKVRRemoteDatabaseManager& DatabaseManagerToUse, int32_t ServerHandleToUse);
  ~TKVRRemoteProcedureManager() override;
  TKVRCursor* Execute() override;

 protected:
  std::unique_ptr<TKVRParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() override { return FElapsedTime; }

 private:
  uint32_t FElapsedTime = 0;
};

class TKVRRemoteScriptManager : public TKVRScriptManager, public TKVRRemoteExecutable {
 public:
  TKVRRemoteScriptManager(TKVRRemoteDatabaseManager& DatabaseManagerToUse, int32_t ServerHandleToUse);
  ~TKVRRemoteScriptManager() override;
  TKVRCursor* Execute() override;
  bool SetBreakpoint(int32_t LineNumber) override;
  bool BreakpointSet(int32_t LineNumber) override;
  bool RemoveBreakpoint(int32_t LineNumber) override;
  // Starts the script under the server's debugger; the progress begun here ends with GetDebugCursor.
  void Debug() override;
  // Waits for the script to end and reads its result as Execute does.
  TKVRCursor* GetDebugCursor() override;
  void Pause() override;
  void StepOver() override;
  void StepInto() override;
  void Resume() override;
  void Stop() override;
  void GetVariableNames(TKVRStringsList& VariableNames) override;
  TKVRVariableData GetVariableData(std::u16string_view VariableName) override;

 protected:
  std::unique_ptr<TKVRParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() override { return FElapsedTime; }

 private:
  // Output parameters, elapsed time (servers 1.06 on) and the cursor block.
  TKVRCursor* ReadScriptResult(TKVRMemoryStream& Reply);
  bool Breakpoint(int32_t Code, int32_t LineNumber);
  void Step(int32_t Code);

  uint32_t FElapsedTime = 0;
  bool FDebugProgress = false;
};

}  // namespace kvr
