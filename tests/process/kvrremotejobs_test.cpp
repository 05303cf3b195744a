// Jobs inside a server process, made and switched through a remote client: a job runs its routine in
// the program on the server's own job threads, stops once disabled, and a failing job is logged and
// retried as many times as the server is told, then disabled. The smallest schedule step is a minute,
// so a run is made due again with RESET JOB (a job that never ran is due at once) rather than by
// waiting for the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/remote/kvrremotesession.h"
#include "engine/remote/kvrserverengine.h"
#include "process_db.h"
#include "process_worker.h"
#include "tests/remote/kvrserver_fixtures.h"

namespace kvr::test {
namespace {

using TClock = std::chrono::steady_clock;

constexpr int32_t Retries = 2;
constexpr int32_t BrokenCode = 10000;

// Every minute of every day: due at once while it has never run (or was reset).
std::string JobText(const std::string& Name, const std::string& Body) {
  return "CREATE JOB " + Name +
         " RUN AS \"Administrator\" FROM DATE '2000-01-01' TO DATE '2199-12-31' EVERY 1 MINUTES "
         "BETWEEN TIME '00:00:00' AND TIME '23:59:59.999' " +
         Body;
}

// Polls Done every 50 ms for at most 30 s.
template <class F>
bool WaitFor(F Done) {
  const auto Deadline = TClock::now() + std::chrono::seconds(30);
  while (!Done()) {
    if (TClock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(RemoteJobs, AJobMadeByARemoteClientRunsInTheServerUntilDisabledAndAFailingOneIsRetriedThenDisabled) {
  TScratchFolder Folder;
  {
    TProcessDatabase Setup(Folder.Path(), u"Setup", false, true,
                           {"CREATE TABLE Ticks (At TIMESTAMP)"});
  }
  TServerProcess Server(Folder.Path(), {"--job-retries", std::to_string(Retries)});
  ASSERT_GT(Server.Port(), 0) << "the server did not start";

  TKVREngineManager Engine;
  Engine.Open();
  TKVRRemoteSessionManager Client(Engine, false);
  Client.SetAddress(u"127.0.0.1");
  Client.SetPort(Server.Port());
  Client.SetPing(false);
  Client.Open(u"localhost", u"Jobs", u"");
  Client.Login(u"Administrator", KVRDefaultAdminPassword);
  TKVRDatabaseManager* Config = Client.OpenDatabase(u"Configuration", ltShared);
  TKVRDatabaseManager* Shared = Client.OpenDatabase(SharedDatabase, ltShared);
  const auto Ticks = [&] { return TProcessStatement(*Shared, "SELECT COUNT(*) FROM Ticks").Rows()[0][0]; };
  // (has run, enabled) of a job as the server's Jobs table shows it.
  const auto State = [&](const std::string& Name) {
    const std::vector<std::vector<int64_t>> Rows =
        TProcessStatement(*Config, Utf8ToUtf16("SELECT LastRun IS NOT NULL, Enabled FROM Jobs WHERE Name = '" + Name + "'"))
            .Rows();
    return Rows.size() == 1 ? std::make_pair(Rows[0][0] == 1, Rows[0][1] == 1) : std::make_pair(false, false);
  };
  // A reset that meets the job's own run waits for the job's lock and may time out: it is tried again.
  const auto Reset = [&](const std::string& Name) {
    for (int Try = 0;; ++Try) {
      try {
        TProcessStatement(*Config, Utf8ToUtf16("RESET JOB " + Name)).Run();
        return;
      } catch (const EKVRException&) {
        if (Try == 20) throw;
      }
    }
  };

  // Each run inserts one row.
  TProcessStatement(*Config,
                    Utf8ToUtf16(JobText("Tick", "BEGIN USE Shared; EXECUTE IMMEDIATE "
                                                "'INSERT INTO Ticks (At) VALUES (CURRENT_TIMESTAMP)'; END")))
      .Run();
  int64_t Seen = 0;
  for (int Run = 1; Run <= 3; ++Run) {
    SCOPED_TRACE(Run);
    // The run is over once the server has recorded it; the row is there by then.
    ASSERT_TRUE(WaitFor([&] { return State("Tick").first; })) << "the job did not run";
    const int64_t Now = Ticks();
    EXPECT_GT(Now, Seen) << "a run inserted nothing";
    Seen = Now;
    if (Run < 3) Reset("Tick");
  }
  TProcessStatement(*Config, "DISABLE JOB Tick").Run();
  Reset("Tick");
  EXPECT_EQ(State("Tick"), std::make_pair(false, false));
  const int64_t AtDisable = Ticks();
  // The job monitor looks every second: two looks at a disabled job that is otherwise due.
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  EXPECT_EQ(Ticks(), AtDisable) << "a disabled job ran";
  EXPECT_EQ(State("Tick"), std::make_pair(false, false));

  TProcessStatement(*Config, Utf8ToUtf16(JobText("Broken", "BEGIN RAISE ERROR CODE 10000 MESSAGE 'broken'; END")))
      .Run();
  // Every failure counts against the retries; one more than they allow disables the job.
  ASSERT_TRUE(WaitFor([&] { return !State("Broken").second; })) << "the failing job was never disabled";
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));

  Client.CloseDatabase(Shared);
  Client.CloseDatabase(Config);
  Client.Logout();
  Client.Close();
  ASSERT_EQ(Server.Stop(), 0);

  const std::vector<testing::TEventRecord> Events = testing::ReadLog(Folder.Path() + "/config");
  const auto Count = [&](int32_t ErrorCode, const std::u16string& Start) {
    return std::count_if(Events.begin(), Events.end(), [&](const testing::TEventRecord& E) {
      return E.FunctionCode == KVRFunctionExecuteJob && E.ErrorCode == ErrorCode && E.Description.starts_with(Start);
    });
  };
  EXPECT_EQ(Count(BrokenCode, u""), Retries + 1) << "the failing job's runs are each logged, and no more";
  EXPECT_EQ(Count(0, u"Job: Broken"), Retries + 1);
  // Every logged run of the ticking job, and no other, inserted its row.
  EXPECT_GE(Count(0, u"Job: Tick"), 3);
  EXPECT_EQ(Count(0, u"Job: Tick"), AtDisable);
  // Nothing else went wrong in a job: no lock or session failure around the runs.
  EXPECT_EQ(std::count_if(Events.begin(), Events.end(),
                          [](const testing::TEventRecord& E) {
                            return E.FunctionCode == KVRFunctionExecuteJob && E.ErrorCode != 0 &&
                                   E.ErrorCode != BrokenCode;
                          }),
            0);
  TProcessDatabase Check(Folder.Path(), u"Check", false);
  EXPECT_EQ(Check.Rows("SELECT COUNT(*) FROM Ticks"), (std::vector<std::vector<int64_t>>{{AtDisable}}));
}

}  // namespace
}  // namespace kvr::test
