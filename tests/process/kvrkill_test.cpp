// A writer process runs the numbered transactions of the kill workload (process_workload.h) with
// FlushWrites on and reports each number once COMMIT has returned; the test kills it with SIGKILL, at
// seeded random moments or just after it announced a COMMIT, and checks the folder with an engine of
// its own: every value of every row of both tables is what the committed transactions wrote, the
// transaction killed inside COMMIT is there in both tables or in neither, and VERIFY TABLE is clean
// with no REPAIR. The test then commits a few transactions itself on the recovered tables, checks
// again from a fresh engine, and the next writer goes on from there. A failed round is reported and
// the run goes on in a fresh folder, so that one run shows every kind of fault it meets.
// KVR_STRESS_KILL_ROUNDS sets the rounds of each kind of kill, KVR_STRESS_KILL_SEED another set of seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "process_db.h"
#include "process_worker.h"
#include "tests/base/kvr_test_stress.h"
#include "tests/base/kvr_test_stress.h"
#include "process_workload.h"

namespace kvr::test {
namespace {

constexpr int32_t DefaultRounds = 8;
// Transactions of a writer that is not killed.
constexpr int32_t WholeRunTransactions = 25;
// Differences listed in a failure, per comparison.
constexpr size_t ListedDifferences = 12;
constexpr std::u16string_view RepairRequired = u"A write operation did not complete and a repair is required";

enum TKillMoment : uint8_t { kmNever, kmAnywhere, kmInCommit };

// What a writer run left: the last number whose COMMIT returned, the number of a transaction whose
// COMMIT had begun and not returned when the kill came (in doubt: wholly there or wholly not), and
// what went wrong in the run itself.
struct TWriterRun {
  int32_t Last = 0;
  std::optional<int32_t> InDoubt;
  std::string Failure;
};

// Runs the writer from transaction First. kmInCommit kills it after the "commit" line of a
// transaction chosen by Seed, kmAnywhere up to a second after its first transaction, kmNever lets it
// end.
TWriterRun RunWriter(const std::string& Folder, int32_t First, TKillMoment Moment, uint32_t Seed) {
  std::mt19937 Random(Seed);
  const int32_t Target = First + std::uniform_int_distribution<int32_t>(2, 30)(Random);
  const auto Delay = std::chrono::microseconds(std::uniform_int_distribution<int32_t>(0, 1000000)(Random));
  // Inside COMMIT the kill comes between 0.1 ms and 1.2 times the longest COMMIT of the run so far,
  // spread evenly on a log scale: in short and long commits, early or late in them, or just after.
  const double CommitShare = std::uniform_real_distribution<double>(0, 1)(Random);
  const int32_t Count = Moment == kmNever ? WholeRunTransactions : 100000;
  TWorkerProcess Writer({"writer", Folder, std::to_string(First), std::to_string(Count)});
  const auto Deadline = TWorkerProcess::TClock::now() + std::chrono::seconds(120);
  TWriterRun Run{First - 1, std::nullopt, {}};
  bool Done = false;
  TWorkerProcess::TClock::time_point CommitStarted;
  TWorkerProcess::TClock::duration Longest{};
  // The lines must come in order: "commit n", then "n", then "commit n+1".
  auto Take = [&](const std::string& Line) {
    if (!Run.Failure.empty()) return;
    const int32_t Expected = Run.Last + 1;
    if (Line == "commit " + std::to_string(Expected) && !Run.InDoubt) {
      Run.InDoubt = Expected;
      CommitStarted = TWorkerProcess::TClock::now();
    } else if (Line == std::to_string(Expected) && Run.InDoubt == Expected) {
      Longest = std::max(Longest, TWorkerProcess::TClock::now() - CommitStarted);
      Run.Last = Expected;
      Run.InDoubt.reset();
    } else if (Line == "done" && !Run.InDoubt) {
      Done = true;
    } else {
      Run.Failure = "the writer, after transaction " + std::to_string(Run.Last) + ": " + Line;
    }
  };
  // kmAnywhere counts its time from the first line, past the writer's start, and stops reading at the
  // moment itself rather than at the next line, so that the kill falls inside a statement or anywhere
  // in a COMMIT.
  auto KillAt = Deadline;
  for (;;) {
    const std::optional<std::string> Line = Writer.ReadLine(KillAt);
    if (!Line) {
      if (TWorkerProcess::TClock::now() >= Deadline) Run.Failure = "the writer gave no output in time";
      break;
    }
    if (Moment == kmAnywhere && KillAt == Deadline) KillAt = std::min(Deadline, TWorkerProcess::TClock::now() + Delay);
    Take(*Line);
    if (Moment == kmInCommit && *Line == "commit " + std::to_string(Target)) break;
  }
  if (Moment == kmNever) {
    const int Code = Writer.Wait();
    if (Run.Failure.empty() && (!Done || Code != 0))
      Run.Failure = "the writer did not end well: exit code " + std::to_string(Code);
    return Run;
  }
  if (Moment == kmInCommit) {
    const double Widest = 1.2 * std::chrono::duration<double, std::micro>(std::max<TWorkerProcess::TClock::duration>(
                                    Longest, std::chrono::milliseconds(3)))
                                    .count();
    std::this_thread::sleep_for(std::chrono::duration<double, std::micro>(100 * std::pow(Widest / 100, CommitShare)));
  }
  Writer.Kill();
  // What the writer wrote before it died is still in the pipe.
  while (const std::optional<std::string> Line = Writer.ReadLine(Deadline)) Take(*Line);
  if (Run.Failure.empty() && Writer.Wait() != -1) Run.Failure = "the writer ended before the kill";
  return Run;
}

std::string ListDifferences(const std::vector<TKillDifference>& Differences) {
  std::string Text;
  for (size_t I = 0; I < Differences.size() && I < ListedDifferences; ++I) Text += "  " + Differences[I].Text + "\n";
  if (Differences.size() > ListedDifferences)
    Text += "  ... and " + std::to_string(Differences.size() - ListedDifferences) + " more\n";
  return Text;
}

const char* FindingName(TKillFinding Finding) {
  switch (Finding) {
    case kfLostRow: return "committed row missing";
    case kfExtraRow: return "deleted or uncommitted row present";
    case kfRepeatedRow: return "row read twice";
    case kfWrongVersion: return "row of another version";
    case kfTornValue: return "torn value";
  }
  return "?";
}

// The writer and the test's own transactions on folders of their own; one failed round starts a
// fresh folder with empty tables.
class TKillRun {
 public:
  explicit TKillRun(std::string Folder) : FBase(std::move(Folder)) {}

  // One round: the writer, the check, transactions of the test, the check again from a fresh engine.
  // Answers what failed, empty when nothing did.
  std::string Round(TKillMoment Moment, uint32_t Seed) {
    ++FRounds;
    if (FFresh) {
      ++FFolder;
      FModel = TKillModel();
      TProcessDatabase Setup(Folder(), u"Setup", true, true, {std::begin(KillTables), std::end(KillTables)});
      FFresh = false;
    }
    const TWriterRun Run = RunWriter(Folder(), FModel.Last() + 1, Moment, Seed);
    FWriterCommits += Run.Last - FModel.Last();
    while (FModel.Last() < Run.Last) FModel.Advance();
    if (Run.InDoubt) ++FInDoubt;
    std::string Failure = Run.Failure.empty() ? "" : Run.Failure + "\n";
    if (Failure.empty()) {
      Failure = Check(Run.InDoubt, "after the kill");
      if (Failure.empty()) Failure = OwnTransactions(2 + static_cast<int32_t>(Seed % 3));
      if (Failure.empty()) Failure = Check(std::nullopt, "after the test's own transactions");
    } else {
      Count("writer failed");
    }
    if (!Failure.empty()) {
      ++FFailedRounds;
      FFresh = true;
    }
    return Failure;
  }

  std::string Summary() const {
    std::string Text = std::to_string(FRounds) + " rounds, " + std::to_string(FWriterCommits) +
                       " transactions committed by the writer and " + std::to_string(FOwnCommits) +
                       " by the test, " + std::to_string(FInDoubt) + " kills inside COMMIT (" +
                       std::to_string(FInDoubtPresent) + " found committed, " + std::to_string(FInDoubtAbsent) +
                       " not), " + std::to_string(FFailedRounds) + " rounds failed";
    for (const auto& [Name, Times] : FFindings) Text += "\n  " + std::to_string(Times) + " x " + Name;
    return Text;
  }

 private:
  std::string Folder() const { return FBase + "/run" + std::to_string(FFolder); }
  void Count(const std::string& Name) { ++FFindings[Name]; }

  // Reads both tables with an engine of its own and compares them with the model, the in-doubt
  // transaction taken as wholly there or wholly not; then VERIFY TABLE on each. On success the model
  // holds the in-doubt transaction when it was found.
  std::string Check(std::optional<int32_t> InDoubt, const std::string& When) {
    const std::string Committed =
        FModel.Last() == 0 ? "no transaction committed" : "transactions 1 to " + std::to_string(FModel.Last()) + " committed";
    const std::string Heading = "checking " + When + ", " + Committed +
                                (InDoubt ? ", " + std::to_string(*InDoubt) + " in doubt" : std::string()) + ":\n";
    std::string Failure;
    try {
      TProcessDatabase Database(Folder(), u"Check", true);
      TKillSnapshot Found;
      for (const TKillTable Table : KillTableList) {
        try {
          ReadKillTable(Database, Table, Found);
        } catch (const std::exception& E) {
          Failure += Raised(std::string("reading ") + KillTableName(Table), E) + Database.TakeMessages();
        }
      }
      // With a table unread nothing tells whether the in-doubt transaction is whole.
      if (Failure.empty()) Failure += CompareTables(Found, InDoubt);
      for (const TKillTable Table : KillTableList) Failure += Verify(Database, KillTableName(Table));
    } catch (const std::exception& E) {
      Failure += Raised("opening the database", E);
    }
    return Failure.empty() ? "" : Heading + Failure;
  }

  std::string CompareTables(const TKillSnapshot& Found, std::optional<int32_t> InDoubt) {
    std::vector<TKillDifference> Without[2];
    for (const TKillTable Table : KillTableList) Without[Table] = KillDifferences(FModel, Found, Table);
    auto Clean = [](const std::vector<TKillDifference> (&Differences)[2]) {
      return Differences[ktItems].empty() && Differences[ktParts].empty();
    };
    auto CountFindings = [this](const std::vector<TKillDifference> (&Differences)[2]) {
      for (const std::vector<TKillDifference>& List : Differences)
        for (const TKillDifference& Difference : List) Count(FindingName(Difference.Finding));
    };
    auto List = [](const std::vector<TKillDifference> (&Differences)[2]) {
      return ListDifferences(Differences[ktItems]) + ListDifferences(Differences[ktParts]);
    };
    if (!InDoubt) {
      if (Clean(Without)) return "";
      CountFindings(Without);
      return List(Without);
    }
    if (Clean(Without)) {
      ++FInDoubtAbsent;
      return "";
    }
    TKillModel With = FModel;
    With.Advance();
    std::vector<TKillDifference> Within[2];
    for (const TKillTable Table : KillTableList) Within[Table] = KillDifferences(With, Found, Table);
    if (Clean(Within)) {
      FModel = With;
      ++FInDoubtPresent;
      return "";
    }
    // Neither: say for each table which way it matches, then list the nearer comparison.
    std::string Text = "transaction " + std::to_string(*InDoubt) +
                       ", killed inside COMMIT, is neither wholly present nor wholly absent:";
    bool OnlyWith = false;
    bool OnlyWithout = false;
    for (const TKillTable Table : KillTableList) {
      const bool MatchesWithout = Without[Table].empty();
      const bool MatchesWith = Within[Table].empty();
      OnlyWith = OnlyWith || (MatchesWith && !MatchesWithout);
      OnlyWithout = OnlyWithout || (MatchesWithout && !MatchesWith);
      Text += std::string(" ") + KillTableName(Table) +
              (MatchesWith && MatchesWithout ? " not written by it;"
               : MatchesWith                 ? " holds it;"
               : MatchesWithout              ? " does not hold it;"
                                             : " holds part of it;");
    }
    // The differences listed are the transaction's own changes seen from either side: not counted.
    Count(OnlyWith && OnlyWithout ? "partial commit across tables" : "partial commit");
    return Text + "\ncompared with the tables without it:\n" + List(Without) +
           "compared with the tables holding it:\n" + List(Within);
  }

  std::string Verify(TProcessDatabase& Database, const char* Table) {
    Database.TakeMessages();
    try {
      if (!Database.Maintain("VERIFY", Table)) return "";
      Count(std::string("VERIFY finding: ") + Table);
      return std::string("VERIFY TABLE ") + Table + " found errors:\n" + Database.TakeMessages();
    } catch (const std::exception& E) {
      return Raised(std::string("VERIFY TABLE ") + Table, E) + Database.TakeMessages();
    }
  }

  std::string Raised(const std::string& What, const std::exception& E) {
    const std::string Message = E.what();
    Count((Message.find(Utf16ToUtf8(RepairRequired)) != std::string::npos ? "repair required: " : "engine error: ") +
          What);
    return What + " raised: " + Message + "\n";
  }

  // Count transactions of the workload, committed by the test's own engine on the recovered tables.
  std::string OwnTransactions(int32_t Transactions) {
    try {
      TProcessDatabase Database(Folder(), u"Test", true);
      TKillExecutor Executor(Database.Database());
      for (int32_t I = 0; I < Transactions; ++I) {
        const std::vector<TKillOp> Ops = FModel.Advance();
        Database.Database().StartTransaction({}, -1);
        Executor.Run(FModel.Last(), Ops);
        Database.Database().Commit(true, false);
        ++FOwnCommits;
      }
    } catch (const std::exception& E) {
      Count("own transaction failed");
      return "the test's own transaction " + std::to_string(FModel.Last()) + " failed: " + E.what() + "\n";
    }
    return "";
  }

  std::string FBase;
  int32_t FFolder = 0;
  bool FFresh = true;
  TKillModel FModel;
  int32_t FRounds = 0;
  int32_t FWriterCommits = 0;
  int32_t FOwnCommits = 0;
  int32_t FInDoubt = 0;
  int32_t FInDoubtPresent = 0;
  int32_t FInDoubtAbsent = 0;
  int32_t FFailedRounds = 0;
  std::map<std::string, int32_t> FFindings;
};

void PrintTo(TKillMoment Moment, std::ostream* Out) { *Out << static_cast<int>(Moment); }

class KillProcesses : public ::testing::TestWithParam<TKillMoment> {};

TEST_P(KillProcesses, EveryCommittedValueSurvivesWholeWithoutRepair) {
  const TKillMoment Moment = GetParam();
  const int32_t KillRounds = StressCount("KILL_ROUNDS", DefaultRounds);
  // Without kills the rounds only show that writer, model and checker agree.
  const int32_t Rounds = Moment == kmNever ? std::max(2, KillRounds / 4) : KillRounds;
  const uint32_t Seeds = static_cast<uint32_t>(StressSetting("KVR_STRESS_KILL_SEED", 1));
  TScratchFolder Folder;
  TKillRun Run(Folder.Path());
  for (int32_t Round = 1; Round <= Rounds; ++Round) {
    const uint32_t Seed = 7919u * static_cast<uint32_t>(Round) + 104729u * (Seeds - 1) + 31u * Moment;
    const std::string Failure = Run.Round(Moment, Seed);
    EXPECT_TRUE(Failure.empty()) << "round " << Round << ", seed " << Seed << ":\n" << Failure;
  }
  std::printf("%s\n", Run.Summary().c_str());
}

INSTANTIATE_TEST_SUITE_P(, KillProcesses, ::testing::Values(kmNever, kmAnywhere, kmInCommit),
                         [](const ::testing::TestParamInfo<TKillMoment>& Info) -> std::string {
                           switch (Info.param) {
                             case kmNever: return "WriterNotKilled";
                             case kmAnywhere: return "KilledAtRandomMoments";
                             case kmInCommit: return "KilledInsideCommit";
                           }
                           return "Unknown";
                         });

}  // namespace
}  // namespace kvr::test
