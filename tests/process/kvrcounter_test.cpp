// Two processes run counter transactions at the same time, retrying on lock failures, each with an
// engine of its own on one database folder, or as remote clients of one server process: no increment
// may be lost or seen twice, no row written twice or lost, and the tables verify clean afterwards.
// KVR_STRESS_COUNTER_TRANSACTIONS (or KVR_STRESS) sets the transactions per worker for longer runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process_db.h"
#include "process_worker.h"
#include "tests/base/kvr_test_stress.h"

namespace kvr::test {
namespace {

constexpr int32_t DefaultTransactions = 500;
// Each transaction is several round trips to the server.
constexpr int32_t DefaultRemoteTransactions = 150;
// A short lock wait, so that the two workers do meet lock failures and retry.
const std::string LockTimeout = "20";

// A guard against a hang, not a speed check: it grows with a longer run's count.
TWorkerProcess::TClock::time_point DeadlineFor(int32_t Count) {
  return TWorkerProcess::TClock::now() +
         std::max<std::chrono::milliseconds>(std::chrono::seconds(280), std::chrono::milliseconds(150) * Count);
}

// Reads each worker's "done <retries>" and its exit code.
void AwaitWorkers(std::vector<std::unique_ptr<TWorkerProcess>>& Workers, int32_t Count) {
  const auto Deadline = DeadlineFor(Count);
  for (size_t I = 0; I < Workers.size(); ++I) {
    SCOPED_TRACE("worker " + std::to_string(I + 1));
    const std::optional<std::string> Line = Workers[I]->ReadLine(Deadline);
    ASSERT_FALSE(Workers[I]->TimedOut()) << "the worker did not finish in time";
    ASSERT_TRUE(Line.has_value() && Line->starts_with("done ")) << "the worker failed";
    EXPECT_EQ(Workers[I]->Wait(), 0);
    std::printf("worker %zu: %d transactions, %s retries\n", I + 1, Count, Line->substr(5).c_str());
  }
}

// The counter at twice Count, each (Worker, Seq) once, each counter value seen once, both tables
// verifying clean.
void CheckCounted(const std::string& Folder, int32_t Count) {
  TProcessDatabase Check(Folder, u"Check", false);
  EXPECT_EQ(Check.Rows("SELECT N FROM Counter WHERE ID = 1"), (std::vector<std::vector<int64_t>>{{2 * Count}}));
  // Each (Worker, Seq) once, and each counter value seen by exactly one transaction: an increment
  // lost or read by two transactions would show as a value missing and another twice.
  std::map<std::pair<int64_t, int64_t>, int32_t> Keys;
  std::vector<int64_t> Seen;
  for (const std::vector<int64_t>& Row : Check.Rows("SELECT Worker, Seq, Seen FROM Keys")) {
    ++Keys[{Row[0], Row[1]}];
    Seen.push_back(Row[2]);
  }
  std::vector<std::pair<std::pair<int64_t, int64_t>, int32_t>> Wrong;
  for (const auto& [Key, Times] : Keys)
    if (Times != 1 || Key.first < 1 || Key.first > 2 || Key.second < 1 || Key.second > Count)
      Wrong.push_back({Key, Times});
  EXPECT_TRUE(Wrong.empty()) << "first wrong key: worker " << Wrong[0].first.first << " seq "
                             << Wrong[0].first.second << " present " << Wrong[0].second << " times";
  EXPECT_EQ(Keys.size(), static_cast<size_t>(2 * Count));
  std::sort(Seen.begin(), Seen.end());
  std::vector<int64_t> Expected(2 * Count);
  for (int32_t I = 0; I < 2 * Count; ++I) Expected[I] = I + 1;
  EXPECT_TRUE(Seen == Expected) << "the counter values seen are not 1.." << 2 * Count << " once each";
  for (const char* Table : {"Counter", "Keys"}) EXPECT_FALSE(Check.Maintain("VERIFY", Table)) << Table;
}

TEST(CounterProcesses, TwoWorkersCountEveryTransactionOnce) {
  const int32_t Count = StressCount("COUNTER_TRANSACTIONS", DefaultTransactions);
  TScratchFolder Folder;
  {
    TProcessDatabase Setup(Folder.Path(), u"Setup", false, true, {std::begin(CounterTables), std::end(CounterTables)});
  }
  std::vector<std::unique_ptr<TWorkerProcess>> Workers;
  for (const int32_t Worker : {1, 2})
    Workers.push_back(std::make_unique<TWorkerProcess>(std::vector<std::string>{
        "counter", Folder.Path(), std::to_string(Worker), std::to_string(Count), LockTimeout}));
  AwaitWorkers(Workers, Count);
  CheckCounted(Folder.Path(), Count);
}

// The same through the server program: both workers are remote clients of one qraserver process on
// the folder. KVR_STRESS_REMOTE_COUNTER_TRANSACTIONS sets the transactions per worker.
TEST(CounterProcesses, TwoRemoteClientsOfOneServerCountEveryTransactionOnce) {
  const int32_t Count = StressCount("REMOTE_COUNTER_TRANSACTIONS", DefaultRemoteTransactions);
  TScratchFolder Folder;
  {
    TProcessDatabase Setup(Folder.Path(), u"Setup", false, true, {std::begin(CounterTables), std::end(CounterTables)});
  }
  TServerProcess Server(Folder.Path());
  ASSERT_GT(Server.Port(), 0) << "the server did not start";
  std::vector<std::unique_ptr<TWorkerProcess>> Workers;
  for (const int32_t Worker : {1, 2})
    Workers.push_back(std::make_unique<TWorkerProcess>(std::vector<std::string>{
        "remote-counter", Server.PortText(), std::to_string(Worker), std::to_string(Count), LockTimeout}));
  AwaitWorkers(Workers, Count);
  ASSERT_EQ(Server.Stop(), 0) << "the server stops on SIGTERM";
  CheckCounted(Folder.Path(), Count);
}

}  // namespace
}  // namespace kvr::test
