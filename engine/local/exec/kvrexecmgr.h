// The common base of the executors of data statements (SELECT, INSERT, UPDATE, DELETE): the compiled
// statement, an evaluator context of the executor's own bound to the statement's database, the
// execution plan being written, the rows affected and the timing of each execution.
// An executor belongs to one session and is used only on the thread running that session's statements.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/kvrprogress.h"
#include "engine/base/kvrstrbuilder.h"

namespace kvr {

class TKVRCatalog;
class TKVREvaluatorContext;
class TKVRExecutionManager;
class TKVRExprToken;
class TKVRLocalExprEvaluator;

// Times an execution and nothing else: its progress and abort checks always answer that the work goes
// on, its status and log messages go nowhere. Reporting to the user and aborting go through the
// session.
class TKVRExecutionProgress : public TKVRProgress {
 public:
  explicit TKVRExecutionProgress(TKVRExecutionManager& ExecutionManagerToUse)
      : FExecutionManager(ExecutionManagerToUse) {}
  TKVRExecutionManager& ExecutionManager() const { return FExecutionManager; }
  // Where the timing reads its ticks; the environment's tick count when empty. Tests set a clock of
  // their own, so that an execution's seconds are known.
  std::function<uint32_t()> OnGetTickCount;

 protected:
  bool DoProgress() override { return true; }
  bool DoAbortCheck() override { return true; }
  void DoStatusMessage(std::u16string_view, bool) override {}
  void DoLogMessage(std::u16string_view) override {}
  uint32_t GetTickCount() override { return OnGetTickCount ? OnGetTickCount() : TKVRProgress::GetTickCount(); }

 private:
  TKVRExecutionManager& FExecutionManager;
};

// Owners use an executor in this order: construct, Prepare once per preparation, then per execution
// the subclass's execute operation (which runs the base Execute first and brackets its work with
// StartTiming and StopTiming), Unprepare before the tokens' values are reset, destroy.
class TKVRExecutionManager : public TKVRBaseObject {
 public:
  // Keeps the evaluator and the tokens (neither owned); the context is made here and bound to the
  // database the evaluator's current context runs against now; the plan is empty.
  TKVRExecutionManager(TKVRLocalExprEvaluator& EvaluatorToUse, TKVRExprToken* TokensToUse);
  ~TKVRExecutionManager() override;
  TKVRExecutionManager(const TKVRExecutionManager&) = delete;
  TKVRExecutionManager& operator=(const TKVRExecutionManager&) = delete;

  TKVRLocalExprEvaluator& Evaluator() const { return FEvaluator; }
  // The executor's own context, bound to the statement's database.
  TKVREvaluatorContext& Context() const { return *FContext; }
  // The statement's root token; nullptr once Unprepare has forgotten it.
  TKVRExprToken* Tokens() const { return FTokens; }
  // The catalog of the context's database; nullptr while that database is closed.
  TKVRCatalog* Catalog() const { return GetCatalog(); }
  TKVRCatalog* GetCatalog() const;
  // Rows returned or affected by the last execution.
  int32_t AffectedRowCount() const { return FAffectedRowCount; }
  // Milliseconds of the last execution; 0 when its timing was nested inside another.
  uint32_t ElapsedTime() const { return FElapsedTime; }
  TKVRExecutionProgress& Progress() { return *FProgress; }
  // The requester's wish for a plan, set by the owner before each execution. Every executor reads
  // this one flag; none keeps its own.
  bool WantExecutionPlan() const { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool Value) { FWantExecutionPlan = Value; }

  // Appends one plan line: after a CR LF when the plan already holds text (so an empty Text is an
  // empty line); with Wrap, broken after the last blank or comma that keeps each line within 80
  // columns, a longer word staying whole. The last line is never terminated.
  virtual void AddToExecutionPlan(std::u16string_view Text, bool Wrap);
  // Empties the plan.
  virtual void ClearExecutionPlan();
  // Readies the token tree for evaluation; nothing here.
  virtual void Prepare() {}
  // Whether the statement's first clause (argument 0 of the root) holds tokens; false here.
  virtual bool HasLeadingTokens() { return false; }
  // Evaluates each token of that first clause; nothing here.
  virtual void EvaluateLeadingTokens() {}
  // Undoes Prepare; nothing here.
  virtual void Unprepare() {}
  // The base step of every execution: AffectedRowCount and ElapsedTime 0, then the leading tokens
  // evaluated. False here; executors answer true when the statement ran to its end, false when the
  // session's progress check aborted it.
  virtual bool Execute();

  // Start and Finish of the progress object; after the outermost StopTiming, ElapsedTime is the
  // milliseconds in between (0 while a nested start of the progress object is still open).
  void StartTiming();
  void StopTiming();
  // The whole plan text, as the statement manager hands it to the client.
  std::u16string GetExecutionPlan() const { return FExecutionPlanBuilder->ToString(); }
  std::u16string ExecutionPlan() const { return GetExecutionPlan(); }
  // Empties the plan, then appends Value unchanged.
  void SetExecutionPlan(std::u16string_view Value);

 protected:
  void SetAffectedRowCount(int32_t Value) { FAffectedRowCount = Value; }
  void SetElapsedTime(uint32_t Value) { FElapsedTime = Value; }
  // Executors that drop their tree (Unprepare) forget it here.
  void SetTokens(TKVRExprToken* Value) { FTokens = Value; }
  TKVRStringBuilder& ExecutionPlanBuilder() { return *FExecutionPlanBuilder; }

 private:
  TKVRLocalExprEvaluator& FEvaluator;
  std::unique_ptr<TKVREvaluatorContext> FContext;
  TKVRExprToken* FTokens;
  std::unique_ptr<TKVRStringBuilder> FExecutionPlanBuilder;
  int32_t FAffectedRowCount = 0;
  std::unique_ptr<TKVRExecutionProgress> FProgress;
  uint32_t FElapsedTime = 0;
  bool FWantExecutionPlan = false;
};

}  // namespace kvr
