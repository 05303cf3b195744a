// The executors' common base: plan lines, timing and the base execution step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/kvrenv.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/exec/kvrexecmgr.h"

namespace kvr {
namespace {

// A database that only answers its catalog.
class TCatalogOnlyDatabase : public TKVREvaluatorDatabase {
 public:
  explicit TCatalogOnlyDatabase(TKVRCatalog* Catalog) : FCatalog(Catalog) {}
  std::u16string EvaluatorDatabaseName() override { return u"D"; }
  TKVRLocalSessionManager& EvaluatorSession() override { throw std::logic_error("no session"); }
  TKVRCatalog* EvaluatorCatalog() override { return FCatalog; }
  TKVRPrivilegedConfigObject* EvaluatorDatabaseObject() override { return nullptr; }
  void EvaluatorClose() override {}

 private:
  TKVRCatalog* FCatalog;
};

// Records the calls of the base execution step.
class TRecordingExecutor : public TKVRExecutionManager {
 public:
  using TKVRExecutionManager::TKVRExecutionManager;
  using TKVRExecutionManager::SetAffectedRowCount;
  void EvaluateLeadingTokens() override {
    ++LeadingEvaluations;
    RowsSeenByLeadingTokens = AffectedRowCount();
  }
  int32_t LeadingEvaluations = 0;
  int32_t RowsSeenByLeadingTokens = -1;
};

struct TPlanLine {
  std::u16string Text;
  bool Wrap;
};

struct TPlanCase {
  const char* Name;
  std::vector<TPlanLine> Lines;
  std::u16string Expected;
};

// Sixteen six-character words with blanks: 111 characters; the blank after word 11 is column 77,
// the last break character within 80 columns.
std::u16string SixteenWords(char16_t Separator) {
  std::u16string Text;
  for (int I = 1; I <= 16; ++I) {
    if (I > 1) Text += Separator;
    Text += u"word";
    Text += static_cast<char16_t>(u'0' + I / 10);
    Text += static_cast<char16_t>(u'0' + I % 10);
  }
  return Text;
}

class ExecutionManagerTest : public ::testing::Test {
 protected:
  TKVRLocalExprEvaluator Evaluator{0};
};

TEST_F(ExecutionManagerTest, PlanLinesAreSeparatedNeverTerminatedAndWrappedAtEightyColumns) {
  const std::u16string Words = SixteenWords(u' ');
  const std::u16string Commas = SixteenWords(u',');
  const std::u16string LongWord(90, u'x');
  const std::vector<TPlanCase> Cases = {
      {"one line", {{u"Heading", false}}, u"Heading"},
      {"empty lines count", {{u"A", false}, {u"", false}, {u"B", false}}, u"A\r\n\r\nB"},
      // A line break separates text already held: an empty first line leaves nothing to separate.
      {"empty first line", {{u"", false}, {u"A", false}}, u"A"},
      {"unwrapped long line stays", {{Words, false}}, Words},
      {"wrapped after the last blank", {{Words, true}}, Words.substr(0, 77) + u"\r\n" + Words.substr(77)},
      {"wrapped after the last comma", {{Commas, true}}, Commas.substr(0, 77) + u"\r\n" + Commas.substr(77)},
      {"long word stays whole", {{LongWord, true}}, LongWord},
      {"wrapped second line", {{u"A", false}, {Words, true}}, u"A\r\n" + Words.substr(0, 77) + u"\r\n" + Words.substr(77)},
  };
  for (const TPlanCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TKVRExecutionManager Manager(Evaluator, nullptr);
    for (const TPlanLine& Line : Case.Lines) Manager.AddToExecutionPlan(Line.Text, Line.Wrap);
    EXPECT_EQ(Manager.GetExecutionPlan(), Case.Expected);
  }
}

TEST_F(ExecutionManagerTest, ClearingOrSettingThePlanStartsItAfresh) {
  TKVRExecutionManager Manager(Evaluator, nullptr);
  Manager.AddToExecutionPlan(u"Old", false);
  Manager.ClearExecutionPlan();
  EXPECT_EQ(Manager.GetExecutionPlan(), u"");
  Manager.AddToExecutionPlan(u"New", false);
  EXPECT_EQ(Manager.GetExecutionPlan(), u"New");
  Manager.SetExecutionPlan(u"Copied\r\nplan");
  EXPECT_EQ(Manager.GetExecutionPlan(), u"Copied\r\nplan");
  Manager.AddToExecutionPlan(u"more", false);
  EXPECT_EQ(Manager.GetExecutionPlan(), u"Copied\r\nplan\r\nmore");
}

TEST_F(ExecutionManagerTest, TheBaseStepClearsTheCountsThenEvaluatesTheLeadingTokens) {
  TRecordingExecutor Manager(Evaluator, nullptr);
  Manager.SetAffectedRowCount(7);
  EXPECT_FALSE(Manager.Execute());
  EXPECT_EQ(Manager.LeadingEvaluations, 1);
  EXPECT_EQ(Manager.RowsSeenByLeadingTokens, 0);
  EXPECT_EQ(Manager.AffectedRowCount(), 0);
  EXPECT_EQ(Manager.ElapsedTime(), 0u);
  EXPECT_FALSE(Manager.HasLeadingTokens());
}

TEST_F(ExecutionManagerTest, TimingMeasuresTheOutermostRunOnly) {
  TKVRExecutionManager Manager(Evaluator, nullptr);
  // The wait is counted from a tick read after the start, so the run lasts at least 5 ms whatever
  // tick the start itself read; the bound above is counted from a tick read before it.
  const uint32_t BeforeStart = Environment().TickCount();
  Manager.StartTiming();
  const uint32_t Started = Environment().TickCount();
  while (Environment().TickCount() - Started < 5) {
  }
  Manager.StopTiming();
  const uint32_t Outer = Environment().TickCount() - BeforeStart;
  EXPECT_GE(Manager.ElapsedTime(), 5u);
  EXPECT_LE(Manager.ElapsedTime(), Outer);

  // Nested inside another start of the same progress object, the run has no time of its own.
  Manager.Progress().Start();
  Manager.StartTiming();
  Manager.StopTiming();
  EXPECT_EQ(Manager.ElapsedTime(), 0u);
  Manager.Progress().Finish();
}

TEST_F(ExecutionManagerTest, TheContextStaysOnTheDatabaseCurrentAtCreation) {
  TKVRCatalog CatalogA(nullptr), CatalogB(nullptr);
  TCatalogOnlyDatabase A(&CatalogA), B(&CatalogB), Closed(nullptr);
  Evaluator.Context().SetDatabaseManager(&A);
  TKVRExecutionManager Manager(Evaluator, nullptr);
  Evaluator.Context().SetCurrentDatabaseManager(&B);
  TKVRExecutionManager Later(Evaluator, nullptr);
  EXPECT_EQ(Manager.Context().DatabaseManager(), &A);
  EXPECT_EQ(Manager.Catalog(), &CatalogA);
  // The database current at creation, not the owning one, is the executor's.
  EXPECT_EQ(Later.Catalog(), &CatalogB);
  Evaluator.Context().SetDatabaseManager(&Closed);
  TKVRExecutionManager OnClosed(Evaluator, nullptr);
  EXPECT_EQ(OnClosed.Catalog(), nullptr);
  Evaluator.Context().SetDatabaseManager(nullptr);
  TKVRExecutionManager Unbound(Evaluator, nullptr);
  EXPECT_EQ(Unbound.Catalog(), nullptr);
}

}  // namespace
}  // namespace kvr
