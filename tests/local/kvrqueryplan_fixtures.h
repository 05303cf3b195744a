// Helpers of the execution-plan tests: statements prepared and run through the database's statement
// managers with a plan asked for, their executors timed by a clock of the test's own, and the plans
// compared byte for byte with the files under tests/local/data/plans (CRLF line ends kept).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/local/exec/kvrquerymgr.h"
#include "engine/local/interp/kvrlocalstmtmgr.h"
#include "kvrquery_fixtures.h"

#ifndef KVR_PLAN_DATA
#define KVR_PLAN_DATA "tests/local/data/plans"
#endif

namespace kvr::test {

// One prepared statement run as a client runs it, with a plan wanted. Each execution lasts StepMs
// milliseconds by the executor's clock.
class TPlanStatement {
 public:
  TPlanStatement(TKVRLocalDatabaseManager& Database, std::u16string_view Text, uint32_t StepMs = 15)
      : FDatabase(Database), FManager(static_cast<TKVRLocalStatementManager*>(Database.PrepareStatement(Text))) {
    SetStep(StepMs);
  }
  ~TPlanStatement() {
    TKVRStatementManager* Manager = FManager;
    FDatabase.FreeStatementManager(Manager);
  }
  TPlanStatement(const TPlanStatement&) = delete;
  TPlanStatement& operator=(const TPlanStatement&) = delete;

  TKVRExecutionManager& Executor() {
    if (FManager->QueryManager() != nullptr) return *FManager->QueryManager();
    return *FManager->DataManager();
  }
  // Every tick read moves the clock on by StepMs: Start and Finish of one execution are StepMs apart.
  void SetStep(uint32_t StepMs) {
    Executor().Progress().OnGetTickCount = [this, StepMs] { return FTick += StepMs; };
  }
  TKVRLocalStatementManager& Manager() { return *FManager; }
  // One execution; the plan afterwards, as UTF-8.
  std::string Run(bool Live = false, bool WantPlan = true) {
    FManager->SetWantLiveResult(Live);
    FManager->SetWantExecutionPlan(WantPlan);
    FManager->Execute();
    return Plan();
  }
  std::string Plan() { return Utf8(FManager->ExecutionPlan()); }
  int32_t Rows() { return FManager->AffectedRowCount(); }

 private:
  TKVRLocalDatabaseManager& FDatabase;
  TKVRLocalStatementManager* FManager;
  uint32_t FTick = 1000;
};

// The golden plan of that name, its bytes as stored.
inline std::string GoldenPlan(const std::string& Name) { return FileBytes(std::string(KVR_PLAN_DATA) + "/" + Name); }

// Plan equals the golden file Name; on a difference, the first differing line is named.
inline ::testing::AssertionResult MatchesGolden(const std::string& Plan, const std::string& Name) {
  const std::string Expected = GoldenPlan(Name);
  if (Plan == Expected) return ::testing::AssertionSuccess();
  size_t At = 0, Line = 1;
  while (At < Plan.size() && At < Expected.size() && Plan[At] == Expected[At]) {
    if (Plan[At] == '\n') ++Line;
    ++At;
  }
  return ::testing::AssertionFailure() << Name << " differs at line " << Line << " (byte " << At << ")\n--- plan:\n"
                                       << Plan << "\n--- expected:\n"
                                       << Expected;
}

}  // namespace kvr::test
