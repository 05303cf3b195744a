// A writer process commits numbered rows and reports each number once COMMIT has returned; the test
// kills it with SIGKILL at seeded random moments, some in the middle of a commit, and reopens the
// folder with an engine of its own after each kill. Every reported row must be there; VERIFY TABLE is
// clean, or it says the write did not complete and REPAIR TABLE brings the table back, after which
// VERIFY is clean and still nothing reported is missing. Each round writes on from where the last
// one left off, so repaired tables are written again. For longer runs KVR_STRESS_KILL_ROUNDS (or
// KVR_STRESS) sets the rounds and KVR_STRESS_KILL_SEED another set of seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "process_db.h"
#include "process_worker.h"
#include "tests/base/kvr_test_stress.h"

namespace kvr::test {
namespace {

constexpr int32_t DefaultRounds = 8;
constexpr std::u16string_view RepairRequired = u"A write operation did not complete and a repair is required";

// What one kill left: the numbers whose COMMIT returned, and whether the kill came after a
// "commit <n>" line that had no "<n>" after it (inside, or just around, COMMIT).
struct TKilledRun {
  std::set<int32_t> Reported;
  bool InCommit = false;
};

// Kills the writer AtCommit: after the "commit" line of a transaction chosen by Seed plus up to 3 ms;
// otherwise after a random time of writing. Larger transactions are every third.
TKilledRun RunAndKill(const std::string& Folder, int32_t First, uint32_t Seed, bool AtCommit) {
  std::mt19937 Random(Seed);
  const int32_t Target = First + std::uniform_int_distribution<int32_t>(2, 30)(Random);
  const auto Delay = AtCommit ? std::chrono::microseconds(std::uniform_int_distribution<int32_t>(0, 3000)(Random))
                              : std::chrono::microseconds(std::uniform_int_distribution<int32_t>(20, 1500)(Random) * 1000);
  TWorkerProcess Writer({"writer", Folder, std::to_string(First), "100000"});
  const auto Deadline = TWorkerProcess::TClock::now() + std::chrono::seconds(120);
  TKilledRun Run;
  auto Take = [&Run](const std::string& Line) {
    if (Line.starts_with("commit ")) {
      Run.InCommit = true;
    } else {
      Run.Reported.insert(std::stoi(Line));
      Run.InCommit = false;
    }
  };
  const auto Started = TWorkerProcess::TClock::now();
  for (;;) {
    const std::optional<std::string> Line = Writer.ReadLine(Deadline);
    if (!Line) {
      ADD_FAILURE() << (Writer.TimedOut() ? "the writer gave no output in time" : "the writer ended by itself");
      return Run;
    }
    Take(*Line);
    if (AtCommit ? *Line == "commit " + std::to_string(Target) : TWorkerProcess::TClock::now() - Started >= Delay)
      break;
  }
  if (AtCommit) std::this_thread::sleep_for(Delay);
  Writer.Kill();
  // What the writer wrote before it died is still in the pipe.
  while (const std::optional<std::string> Line = Writer.ReadLine(Deadline)) Take(*Line);
  EXPECT_EQ(Writer.Wait(), -1) << "the writer ended before the kill";
  return Run;
}

class KillProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    TProcessDatabase Setup(Folder.Path(), u"Setup", true, true, {std::begin(WriterTables), std::end(WriterTables)});
  }

  // VERIFY TABLE Name, and when it says a write did not complete, REPAIR TABLE and VERIFY again.
  // Answers whether a repair was needed.
  bool VerifyOrRepair(TProcessDatabase& Check, const char* Name) {
    SCOPED_TRACE(Name);
    bool Errors = false;
    try {
      Errors = Check.Maintain("VERIFY", Name);
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_METADATA);
      EXPECT_NE(E.Message().find(RepairRequired), std::u16string::npos) << Utf16ToUtf8(E.Message());
      Check.TakeMessages();
      EXPECT_TRUE(Check.Maintain("REPAIR", Name)) << "the repair found nothing to repair";
      const std::string Repairs = Check.TakeMessages();
      EXPECT_FALSE(Check.Maintain("VERIFY", Name)) << "still not clean after the repair:\n"
                                                   << Check.TakeMessages() << "the repair:\n" << Repairs;
      return true;
    }
    EXPECT_FALSE(Errors) << "VERIFY found errors without a write left incomplete:\n" << Check.TakeMessages();
    return false;
  }

  TScratchFolder Folder;
};

TEST_F(KillProcesses, EveryReportedCommitSurvivesAKillAndTheTablesVerifyOrRepair) {
  const int32_t Rounds = StressCount("KILL_ROUNDS", DefaultRounds);
  const uint32_t Seeds = static_cast<uint32_t>(StressSetting("KVR_STRESS_KILL_SEED", 1));
  std::set<int32_t> Reported;
  int32_t Next = 1;
  int32_t InCommit = 0;
  int32_t Repaired = 0;
  for (int32_t Round = 1; Round <= Rounds; ++Round) {
    const uint32_t Seed = 7919u * static_cast<uint32_t>(Round) + 104729u * (Seeds - 1);
    SCOPED_TRACE("round " + std::to_string(Round) + ", seed " + std::to_string(Seed) + ", first " +
                 std::to_string(Next));
    const TKilledRun Run = RunAndKill(Folder.Path(), Next, Seed, Round % 2 == 0);
    if (::testing::Test::HasFailure()) return;
    Reported.insert(Run.Reported.begin(), Run.Reported.end());
    InCommit += Run.InCommit ? 1 : 0;

    TProcessDatabase Check(Folder.Path(), u"Check", false);
    bool NeededRepair = false;
    for (const char* Table : {"Numbered", "Parts"}) NeededRepair = VerifyOrRepair(Check, Table) || NeededRepair;
    Repaired += NeededRepair ? 1 : 0;

    std::map<int64_t, int64_t> Touched;
    for (const std::vector<int64_t>& Row : Check.Rows("SELECT ID, Touched FROM Numbered")) Touched[Row[0]] = Row[1];
    std::map<int64_t, std::set<int64_t>> Parts;
    for (const std::vector<int64_t>& Row : Check.Rows("SELECT Number, Part FROM Parts")) Parts[Row[0]].insert(Row[1]);
    std::set<int64_t> AllParts;
    for (int32_t Part = 1; Part <= WriterParts; ++Part) AllParts.insert(Part);
    for (const int32_t N : Reported) {
      ASSERT_TRUE(Touched.contains(N)) << "row " << N << " was reported committed and is missing";
      if (N % WriterBigEvery == 0) {
        ASSERT_TRUE(Parts[N] == AllParts) << "the parts of transaction " << N << " are not all there";
      }
      // A row every later transaction that touches it reported: exactly their touches.
      bool Known = true;
      int64_t Expected = 0;
      for (int32_t T = N + 1; T <= N + WriterTouchSpan; ++T) {
        Known = Known && Reported.contains(T);
        if (T % WriterBigEvery == 0) ++Expected;
      }
      if (Known) {
        ASSERT_EQ(Touched[N], Expected) << "row " << N;
      }
    }
    // The next round goes on after whatever the killed transaction left.
    int64_t Last = Next - 1;
    if (!Touched.empty()) Last = std::max(Last, Touched.rbegin()->first);
    if (!Parts.empty()) Last = std::max(Last, Parts.rbegin()->first);
    Next = static_cast<int32_t>(Last) + 1;
  }
  std::printf("%d rounds: %zu numbers reported, %d killed in a commit, %d needed a repair\n", Rounds,
              Reported.size(), InCommit, Repaired);
}

}  // namespace
}  // namespace kvr::test
