// Helpers of the data-change statement tests: tables made by SQL definition statements on a real local
// database, and a prepared INSERT, UPDATE or DELETE run as a client runs one through the database's
// statement managers: parameters set by position, executed with or without a plan, the rows affected,
// the plan, the closing status and the output parameters read afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/local/interp/kvrlocalstmtmgr.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "kvrddl_fixtures.h"

namespace kvr::test {

// One prepared INSERT, UPDATE or DELETE of Database as a client prepares and runs it: through the
// database's PrepareStatement, parameters set and read by position, executed with or without a plan,
// the rows affected and the plan read afterwards. Whether a run completed is what the statement
// manager's closing status message says.
class TDMLStatement {
 public:
  TDMLStatement(TKVRLocalDatabaseManager& Database, std::u16string_view Text)
      : FDatabase(Database), FManager(Database.PrepareStatement(Text)) {}
  ~TDMLStatement() {
    if (FManager != nullptr) FDatabase.FreeStatementManager(FManager);
  }
  TDMLStatement(const TDMLStatement&) = delete;
  TDMLStatement& operator=(const TDMLStatement&) = delete;

  int32_t ParamCount() { return FManager->ParamValues().Count(); }
  // Parameter Index (0-based) as the client sets and reads it.
  TKVRValue& Param(int32_t Index) { return *FManager->ParamValues().Items(Index); }
  // True when the statement ran to its end.
  bool Execute(bool WantPlan = false) {
    TKVRSessionServices& Session = FDatabase.SessionManager();
    const TKVRStatusMessageEvent Outer = Session.OnStatusMessage();
    struct TRestore {
      TKVRSessionServices& Session;
      TKVRStatusMessageEvent Outer;
      ~TRestore() { Session.SetOnStatusMessage(Outer); }
    } Restore{Session, Outer};
    FStatus.clear();
    Session.SetOnStatusMessage([this, Outer](const std::u16string& Message) {
      FStatus = Message;
      if (Outer) Outer(Message);
    });
    FManager->SetWantExecutionPlan(WantPlan);
    FManager->Execute();
    return FStatus.starts_with(u"The statement was executed successfully");
  }
  // The status message that closed the last run.
  const std::u16string& Status() const { return FStatus; }
  int32_t Rows() { return FManager->AffectedRowCount(); }
  std::u16string Plan() { return FManager->ExecutionPlan(); }
  // What the statement manager's Reset does when the database closes: the executor unprepared, then
  // every value attached to the tokens released. The next Execute makes them again.
  void ReleaseValues() { static_cast<TKVRLocalStatementManager*>(FManager)->Reset(); }

 private:
  TKVRLocalDatabaseManager& FDatabase;
  TKVRStatementManager* FManager;
  std::u16string FStatus;
};

class DMLTest : public DDLTest {
 protected:
  // Statements run through the engine's own statement managers, definitions included.
  void SetUp() override {
    DDLTest::SetUp();
    Session->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
  }
  // Runs SQL once; the rows it affected.
  int32_t Exec(std::u16string_view SQL) {
    TDMLStatement Statement(*Database, SQL);
    EXPECT_TRUE(Statement.Execute()) << Utf8(std::u16string(SQL));
    return Statement.Rows();
  }
  // The message and engine code of what running SQL raises ("" and 0 when it succeeds).
  std::pair<std::u16string, int32_t> ExecError(std::u16string_view SQL) {
    return Raised([&] {
      TDMLStatement Statement(*Database, SQL);
      Statement.Execute();
    });
  }
};

}  // namespace kvr::test
