// Killed processes on the remote path: inserter clients of a qraserver process report each
// transaction whose COMMIT reply reached them. Clients killed at seeded moments (some just after they
// announced a COMMIT), or the server killed under two clients' commits, must leave every reported row
// there exactly once, a row whose commit was in doubt there at most once, nothing else, and tables
// that verify clean (after a REPAIR when the server was killed, which a new server on the folder then
// serves). KVR_STRESS_REMOTE_KILL_ROUNDS sets the client kills per worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "process_db.h"
#include "process_worker.h"
#include "tests/base/kvr_test_stress.h"

namespace kvr::test {
namespace {

constexpr int32_t RemoteKillRounds = 3;
constexpr int32_t InserterCount = 2;

// What one worker's runs left: the numbers whose COMMIT returned, and those whose COMMIT had begun
// when the kill came.
struct TInserted {
  std::set<int32_t> Confirmed;
  std::set<int32_t> InDoubt;
  int32_t Next = 1;
};

// Reads Process's lines into Into until Stop says so (given the lines so far) or the output ends.
// With AtStop, that runs when Stop says so (a kill, say) and the reading goes on to the end of the
// output: what the worker wrote before it died still tells which commits returned.
void ReadReports(TWorkerProcess& Process, TInserted& Into, const std::function<bool(const std::string&)>& Stop,
                 const std::function<void()>& AtStop = {}) {
  const auto Deadline = TWorkerProcess::TClock::now() + std::chrono::seconds(120);
  std::optional<int32_t> Pending;
  bool AtStopDone = false;
  for (;;) {
    const std::optional<std::string> Line = Process.ReadLine(Deadline);
    ASSERT_FALSE(Process.TimedOut()) << "the inserter hung";
    if (!Line) break;
    if (Line->starts_with("commit ")) {
      Pending = std::stoi(Line->substr(7));
    } else if (*Line != "done") {
      const int32_t Seq = std::stoi(*Line);
      ASSERT_EQ(Pending, std::optional<int32_t>(Seq)) << "a reply without its commit";
      Into.Confirmed.insert(Seq);
      Pending.reset();
    }
    if (!AtStopDone && Stop(*Line)) {
      if (!AtStop) break;
      AtStop();
      AtStopDone = true;
    }
  }
  if (Pending) Into.InDoubt.insert(*Pending);
  Into.Next = std::max({Into.Next, Into.Confirmed.empty() ? 1 : *Into.Confirmed.rbegin() + 1,
                        Into.InDoubt.empty() ? 1 : *Into.InDoubt.rbegin() + 1});
}

// Every confirmed row once, a row in doubt at most once, no other row of the workers, and clean
// tables; with AllowRepair a VERIFY that finds errors is followed by a REPAIR that must mend them.
void CheckInserted(const std::string& Folder, const std::vector<TInserted>& Runs, bool AllowRepair) {
  TProcessDatabase Check(Folder, u"Check", false);
  if (Check.Maintain("VERIFY", "Keys")) {
    ASSERT_TRUE(AllowRepair) << "the tables need a repair: " << Check.TakeMessages();
    Check.Maintain("REPAIR", "Keys");
    ASSERT_FALSE(Check.Maintain("VERIFY", "Keys"))
        << "the repair did not mend the table: " << Check.TakeMessages();
  }
  std::map<std::pair<int64_t, int64_t>, int32_t> Found;
  for (const std::vector<int64_t>& Row : Check.Rows("SELECT Worker, Seq FROM Keys"))
    ++Found[{Row[0], Row[1]}];
  for (int32_t Worker = 1; Worker <= InserterCount; ++Worker) {
    SCOPED_TRACE("worker " + std::to_string(Worker));
    const TInserted& Run = Runs[Worker - 1];
    EXPECT_FALSE(Run.Confirmed.empty()) << "the worker committed nothing before the kill";
    for (const int32_t Seq : Run.Confirmed)
      EXPECT_EQ((Found[{Worker, Seq}]), 1) << "the confirmed row " << Seq;
    for (const int32_t Seq : Run.InDoubt) EXPECT_LE((Found[{Worker, Seq}]), 1) << "the row in doubt " << Seq;
  }
  for (const auto& [Key, Times] : Found) {
    if (Times == 0) continue;
    const bool Known = Key.first >= 1 && Key.first <= InserterCount &&
                       (Runs[Key.first - 1].Confirmed.contains(static_cast<int32_t>(Key.second)) ||
                        Runs[Key.first - 1].InDoubt.contains(static_cast<int32_t>(Key.second)));
    EXPECT_TRUE(Known) << "a row no commit wrote: worker " << Key.first << " seq " << Key.second;
  }
}

void MakeFolder(const TScratchFolder& Folder) {
  TProcessDatabase Setup(Folder.Path(), u"Setup", false, true,
                         {std::begin(CounterTables), std::end(CounterTables)});
}

TEST(RemoteKilledProcesses, ClientsKilledAtRandomMomentsLoseNoConfirmedCommit) {
  const int32_t Rounds = StressCount("REMOTE_KILL_ROUNDS", RemoteKillRounds);
  TScratchFolder Folder;
  MakeFolder(Folder);
  // A killed client's session, which may hold Keys inside a transaction, is swept within 2 s.
  TServerProcess Server(Folder.Path(), {"--dead-session-interval", "1", "--dead-session-expiration", "1"});
  ASSERT_GT(Server.Port(), 0) << "the server did not start";
  std::mt19937 Random(StressCount("REMOTE_KILL_SEED", 20261219));
  std::vector<TInserted> Runs(InserterCount);
  for (int32_t Round = 0; Round < Rounds; ++Round) {
    for (int32_t Worker = 1; Worker <= InserterCount; ++Worker) {
      SCOPED_TRACE("round " + std::to_string(Round) + " worker " + std::to_string(Worker));
      TInserted& Run = Runs[Worker - 1];
      // Odd kills come right after a COMMIT was announced, the others after some commits returned.
      const bool InCommit = (Round + Worker) % 2 == 1;
      const int32_t After = std::uniform_int_distribution<int32_t>(2, 12)(Random);
      TWorkerProcess Inserter(
          {"remote-inserter", Server.PortText(), std::to_string(Worker), std::to_string(Run.Next), "100000"});
      int32_t Lines = 0;
      ReadReports(
          Inserter, Run,
          [&](const std::string& Line) {
            ++Lines;
            return Lines >= 2 * After && (!InCommit || Line.starts_with("commit "));
          },
          [&] { Inserter.Kill(); });
    }
  }
  // A whole run after the kills shows the server still serving and the last sessions swept.
  for (int32_t Worker = 1; Worker <= InserterCount; ++Worker) {
    TInserted& Run = Runs[Worker - 1];
    TWorkerProcess Inserter(
        {"remote-inserter", Server.PortText(), std::to_string(Worker), std::to_string(Run.Next), "3"});
    ReadReports(Inserter, Run, [](const std::string&) { return false; });
    EXPECT_EQ(Inserter.Wait(), 0);
  }
  ASSERT_EQ(Server.Stop(), 0);
  CheckInserted(Folder.Path(), Runs, false);
}

TEST(RemoteKilledProcesses, AServerKilledUnderCommitsKeepsEveryConfirmedRow) {
  TScratchFolder Folder;
  MakeFolder(Folder);
  std::vector<TInserted> Runs(InserterCount);
  {
    TServerProcess Server(Folder.Path());
    ASSERT_GT(Server.Port(), 0) << "the server did not start";
    std::vector<std::unique_ptr<TWorkerProcess>> Inserters;
    for (int32_t Worker = 1; Worker <= InserterCount; ++Worker)
      Inserters.push_back(std::make_unique<TWorkerProcess>(std::vector<std::string>{
          "remote-inserter", Server.PortText(), std::to_string(Worker), "1", "100000"}));
    // Both have committed a few when the server dies under them.
    for (int32_t Worker = 1; Worker <= InserterCount; ++Worker) {
      int32_t Confirmed = 0;
      ReadReports(*Inserters[Worker - 1], Runs[Worker - 1],
                  [&](const std::string& Line) { return !Line.starts_with("commit ") && ++Confirmed >= 10; });
    }
    Server.Kill();
    for (int32_t Worker = 1; Worker <= InserterCount; ++Worker) {
      ReadReports(*Inserters[Worker - 1], Runs[Worker - 1], [](const std::string&) { return false; });
      EXPECT_NE(Inserters[Worker - 1]->Wait(), 0) << "the inserter noticed the server was gone";
    }
  }
  // A new server takes the folder over.
  {
    TServerProcess Server(Folder.Path());
    ASSERT_GT(Server.Port(), 0) << "a new server does not start on the folder";
    ASSERT_EQ(Server.Stop(), 0);
  }
  CheckInserted(Folder.Path(), Runs, true);
}

}  // namespace
}  // namespace kvr::test
