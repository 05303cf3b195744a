// Remote clients of a server process that die: a client killed in the middle of a transaction keeps
// what its transaction locked until the server sweeps its detached session, then its uncommitted work
// is gone and its committed work stays, while the server goes on serving the other client.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/remote/kvrremotesession.h"
#include "engine/remote/kvrserverengine.h"
#include "process_db.h"
#include "process_worker.h"
#include "tests/remote/kvrserver_fixtures.h"

namespace kvr::test {
namespace {

constexpr int32_t Committed = 20;
constexpr int32_t Held = 5;
// The function code of a session's log-out event.
constexpr int32_t FunctionLogout = 4;

TEST(RemoteClientProcesses, AKilledClientsLocksLastUntilItsSessionIsSweptThenOnlyItsCommittedRowsStay) {
  TScratchFolder Folder;
  {
    TProcessDatabase Setup(Folder.Path(), u"Setup", false, true,
                           {std::begin(CounterTables), std::end(CounterTables)});
  }
  // A detached session is kept 2 s and the sweep runs every second.
  TServerProcess Server(Folder.Path(), {"--dead-session-interval", "1", "--dead-session-expiration", "2"});
  ASSERT_GT(Server.Port(), 0) << "the server did not start";

  TKVREngineManager Engine;
  Engine.Open();
  TKVRRemoteSessionManager Other(Engine, false);
  testing::ConnectAsAdministrator(Other, Server.Port(), u"localhost", u"Other");
  TKVRDatabaseManager* Database = Other.OpenDatabase(SharedDatabase, ltShared);

  TWorkerProcess Holder(
      {"remote-holder", Server.PortText(), std::to_string(Committed), std::to_string(Held)});
  const std::optional<std::string> Line =
      Holder.ReadLine(TWorkerProcess::TClock::now() + std::chrono::seconds(60));
  ASSERT_EQ(Line, std::optional<std::string>("holding")) << "the holder failed";
  Holder.Kill();
  // Until the sweep the killed client's transaction keeps the counter table: each try waits 100 ms
  // for it, which paces the wait for the sweep.
  int32_t Refused = 0;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    try {
      Database->StartTransaction({u"Counter"}, 100);
      break;
    } catch (const EKVRException& E) {
      ASSERT_TRUE(IsLockFailure(E)) << Utf16ToUtf8(E.ErrorMsg());
      ++Refused;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), Deadline) << "the session was never swept";
  }
  TProcessStatement(*Database, "UPDATE Counter SET N = N + 10 WHERE ID = 1").Run();
  Database->Commit(false, false);
  EXPECT_GT(Refused, 0) << "the killed client's lock was there after the kill";
  EXPECT_EQ(TProcessStatement(*Database, CounterRead).Rows(), (std::vector<std::vector<int64_t>>{{10}}))
      << "the killed client's increment was undone";
  std::vector<std::vector<int64_t>> Expected;
  for (int32_t Seq = 1; Seq <= Committed; ++Seq) Expected.push_back({Seq});
  EXPECT_EQ(TProcessStatement(*Database, "SELECT Seq FROM Keys WHERE Worker = 9 ORDER BY Seq").Rows(),
            Expected)
      << "its committed rows stay and its uncommitted ones are gone";
  Other.CloseDatabase(Database);
  Other.Logout();
  Other.Close();

  ASSERT_EQ(Server.Stop(), 0);
  const std::vector<testing::TEventRecord> Events = testing::ReadLog(Folder.Path() + "/config");
  EXPECT_TRUE(testing::Logged(Events, KVRFunctionDisconnect, 0)) << "the detach is logged";
  // The sweep logs the killed client out: with the set-up's and the other client's, three log-outs.
  EXPECT_EQ(std::count_if(Events.begin(), Events.end(),
                          [](const testing::TEventRecord& E) { return E.FunctionCode == FunctionLogout; }),
            3)
      << "the removal is logged";
  EXPECT_EQ(
      std::count_if(Events.begin(), Events.end(),
                    [](const testing::TEventRecord& E) { return E.FunctionCode == KVRFunctionCloseSession; }),
      0)
      << "the removal did not fail";
  TProcessDatabase Check(Folder.Path(), u"Check", false);
  for (const char* Table : {"Counter", "Keys"}) EXPECT_FALSE(Check.Maintain("VERIFY", Table)) << Table;
}

}  // namespace
}  // namespace kvr::test
