// Execution plans of SELECT statements run through the statement manager: each plan compared byte for
// byte with its golden file, and the plan builder's line breaks and wrapping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/local/exec/kvrexecmgr.h"
#include "engine/local/exec/kvrqueryplan.h"
#include "engine/sql/kvrvalidater.h"
#include "kvrqueryplan_fixtures.h"

namespace kvr::test {
namespace {

// ---- The plan builder ----

struct TWrapCase {
  const char* Name;
  std::vector<std::u16string> Lines;
  std::u16string Expected;
};

std::u16string Repeat(char16_t C, size_t Count) { return std::u16string(Count, C); }

TEST(PlanBuilderTest, LinesAreSeparatedByCRLFAndWrapAfterTheLastBreakThatFits) {
  TKVRLocalExprEvaluator Evaluator(0);
  const std::u16string Word79 = Repeat(u'a', 79);
  const std::u16string Word80 = Repeat(u'a', 80);
  const std::u16string Word81 = Repeat(u'w', 81);
  const std::vector<TWrapCase> Cases = {
      {"first line without a break before it", {u"one"}, u"one"},
      {"empty lines between", {u"one", u"", u"", u"two"}, u"one\r\n\r\n\r\ntwo"},
      {"an empty last line ends the text with a break", {u"one", u""}, u"one\r\n"},
      {"exactly 80 columns stay on one line", {Word79 + u" "}, Word79 + u" "},
      {"80 columns and a word: the blank at column 80 ends the line", {Word79 + u" tail"}, Word79 + u" \r\ntail"},
      // The blank at column 81 is the first break: the 80 letters before it fit.
      {"a word of 80 then a blank", {Word80 + u" tail"}, Word80 + u" \r\ntail"},
      {"a comma breaks too", {Repeat(u'c', 70) + u",more,words,than,fit"},
       Repeat(u'c', 70) + u",more,\r\nwords,than,fit"},
      {"the last break within 80 columns, not the first", {u"a b " + Repeat(u'x', 70) + u" c " + Repeat(u'y', 10)},
       u"a b " + Repeat(u'x', 70) + u" c \r\n" + Repeat(u'y', 10)},
      {"an 81-character word stays whole", {Word81}, Word81},
      {"an 81-character word, then more", {Word81 + u" next"}, Word81 + u" \r\nnext"},
      {"line breaks inside a line start the count again", {Repeat(u'p', 60) + u"\r\n" + Repeat(u'q', 60) + u" r"},
       Repeat(u'p', 60) + u"\r\n" + Repeat(u'q', 60) + u" r"},
  };
  for (const TWrapCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TKVRExecutionManager Manager(Evaluator, nullptr);
    for (const std::u16string& Line : C.Lines) Manager.AddToExecutionPlan(Line, true);
    EXPECT_EQ(Utf8(Manager.GetExecutionPlan()), Utf8(C.Expected));
  }
}

TEST(PlanBuilderTest, SecondsAreMillisecondsInGeneralFormat) {
  const struct {
    uint32_t Milliseconds;
    const char* Text;
  } Cases[] = {{0, "0"}, {15, "0.015"}, {1500, "1.5"}, {1000, "1"}, {123456, "123.456"}};
  for (const auto& C : Cases) EXPECT_EQ(Utf8(PlanSeconds(C.Milliseconds)), C.Text) << C.Milliseconds;
}

// ---- SELECT plans ----

// Items: five rows, a primary key and an index on Name; A: four rows, no key of its own.
class SelectPlanTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    Session->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
    Run(u"CREATE TABLE \"Items\" (\"ID\" INTEGER NOT NULL, \"Name\" VARCHAR(20), \"Price\" INTEGER, "
        u"CONSTRAINT \"PK\" PRIMARY KEY (\"ID\"))");
    Run(u"CREATE INDEX \"ByName\" ON \"Items\" (\"Name\")");
    Insert(u"Items", {u"ID", u"Name", u"Price"},
           {{u"1", u"Bolt", u"5"}, {u"2", u"Nut", u"12"}, {u"3", u"Gear", u"40"}, {u"4", u"Pin", u"8"},
            {u"5", u"Cog", u"9"}});
    Run(u"CREATE TABLE \"A\" (\"K\" INTEGER, \"N\" VARCHAR(10))");
    Insert(u"A", {u"K", u"N"}, {{u"1", u"a"}, {u"2", u"b"}, {u"3", u"c"}, {u"4", u"d"}});
  }
};

// Items and A as above; B: five rows with an index on W, so that a condition on W filters B through
// the index before the join order is chosen. S: two rows.
class JoinPlanTest : public SelectPlanTest {
 protected:
  void SetUp() override {
    SelectPlanTest::SetUp();
    Run(u"CREATE TABLE \"B\" (\"K\" INTEGER, \"W\" INTEGER)");
    Run(u"CREATE INDEX \"ByW\" ON \"B\" (\"W\")");
    Insert(u"B", {u"K", u"W"}, {{u"1", u"100"}, {u"2", u"200"}, {u"3", u"300"}, {u"4", u"400"}, {u"9", u"900"}});
    Run(u"CREATE TABLE \"S\" (\"K\" INTEGER, \"X\" INTEGER)");
    Insert(u"S", {u"K", u"X"}, {{u"1", u"10"}, {u"3", u"30"}});
  }
};

struct TGoldenCase {
  const char16_t* SQL;
  const char* Golden;
  int32_t Rows;
  bool Live = false;
  uint32_t StepMs = 15;
};

void RunGoldenCases(TKVRLocalDatabaseManager& Database, const std::vector<TGoldenCase>& Cases) {
  for (const TGoldenCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    TPlanStatement Statement(Database, C.SQL, C.StepMs);
    EXPECT_TRUE(MatchesGolden(Statement.Run(C.Live), C.Golden));
    EXPECT_EQ(Statement.Rows(), C.Rows);
  }
}

TEST_F(SelectPlanTest, AOneTableFilteredQuery) {
  TPlanStatement Query(*Database, u"SELECT i.\"Name\", i.\"Price\" FROM \"Items\" i WHERE i.\"Price\" > 10");
  EXPECT_TRUE(MatchesGolden(Query.Run(), "select_filtered.txt"));
  EXPECT_EQ(Query.Rows(), 2);
}

TEST_F(SelectPlanTest, ResultKinds) {
  RunGoldenCases(*Database, {
      // No FROM: no source tables; no time passes.
      {u"SELECT 1 + 2 AS \"Three\", 'x' AS \"X\"", "select_no_from.txt", 1, false, 0},
      {u"SELECT COUNT(*) AS \"N\", SUM(\"Price\") AS \"Total\" FROM \"Items\" WHERE \"Price\" < 10",
       "select_aggregate.txt", 1, false, 1500},
      // A live result in the order of a key of the table's own, of the hidden key, of an index.
      {u"SELECT \"Name\", \"Price\" FROM \"Items\" WHERE \"Price\" > 10", "select_live.txt", 2, true},
      {u"SELECT \"N\" FROM \"A\" WHERE \"K\" > 1", "select_live_natural.txt", 3, true},
      {u"SELECT \"Name\" FROM \"Items\" ORDER BY \"Name\"", "select_live_ordered.txt", 5, true},
      {u"SELECT \"Name\" FROM \"Items\" WHERE \"Price\" > 10 UNION SELECT \"Name\" FROM \"Items\" "
       u"WHERE \"Price\" < 6",
       "select_union.txt", 3},
  });
}

TEST_F(JoinPlanTest, JoinOrders) {
  RunGoldenCases(*Database, {
      // The target of a LEFT OUTER JOIN never drives, however few its rows; nor does a table joined
      // by an inner join from it.
      {u"SELECT A.\"N\", S.\"X\" FROM \"A\" LEFT OUTER JOIN \"S\" ON A.\"K\" = S.\"K\"", "join_left_outer.txt", 4},
      {u"SELECT A.\"N\", B.\"W\", S.\"X\" FROM \"A\" LEFT OUTER JOIN \"B\" ON A.\"K\" = B.\"K\" INNER JOIN \"S\" "
       u"ON B.\"K\" = S.\"K\"",
       "join_left_outer_chain.txt", 4},
      {u"SELECT A.\"N\", S.\"X\" FROM \"A\" INNER JOIN \"S\" ON A.\"K\" = S.\"K\"", "join_inner_small.txt", 2},
      {u"SELECT A.\"N\", B.\"W\" FROM \"A\" INNER JOIN \"B\" ON A.\"K\" = B.\"K\"", "join_in_order.txt", 4},
      // B's index leaves two of its rows, fewer than A's four: B drives.
      {u"SELECT A.\"N\", B.\"W\" FROM \"A\" INNER JOIN \"B\" ON A.\"K\" = B.\"K\" WHERE B.\"W\" > 350",
       "join_reordered.txt", 1},
      {u"SELECT A.\"N\", B.\"W\" FROM \"A\" INNER JOIN \"B\" ON A.\"K\" = B.\"K\" WHERE B.\"W\" > 350 "
       u"NOJOINOPTIMIZE",
       "join_nojoinoptimize.txt", 1},
      // With costs the join filters are estimated with their key counts and costs, which their plans show.
      {u"SELECT A.\"N\", B.\"W\" FROM \"A\" INNER JOIN \"B\" ON A.\"K\" = B.\"K\" WHERE B.\"W\" > 350 "
       u"JOINOPTIMIZECOSTS",
       "join_costs.txt", 1},
      // Items' primary key answers the join condition: its rows are found by a key search per row of A.
      {u"SELECT A.\"N\", I.\"Name\" FROM \"A\" INNER JOIN \"Items\" I ON I.\"ID\" = A.\"K\"", "join_key_search.txt", 4},
  });
}

// O: 40 orders of ten customers (C, keyed) and three products (P, keyed), with an index on O's
// customer. O filtered to 15 rows still has more rows than C, so C is the candidate driver.
class CostedJoinTest : public SelectPlanTest {
 protected:
  void SetUp() override {
    SelectPlanTest::SetUp();
    Run(u"CREATE TABLE \"C\" (\"ID\" INTEGER NOT NULL, \"R\" INTEGER, CONSTRAINT \"CK\" PRIMARY KEY (\"ID\"))");
    Run(u"CREATE TABLE \"P\" (\"ID\" INTEGER NOT NULL, \"G\" INTEGER, CONSTRAINT \"PK\" PRIMARY KEY (\"ID\"))");
    Run(u"CREATE TABLE \"O\" (\"ID\" INTEGER NOT NULL, \"CID\" INTEGER, \"PID\" INTEGER, "
        u"CONSTRAINT \"OK\" PRIMARY KEY (\"ID\"))");
    Run(u"CREATE INDEX \"ByC\" ON \"O\" (\"CID\")");
    for (int I = 1; I <= 10; ++I) Run(Utf8ToUtf16("INSERT INTO \"C\" VALUES (" + std::to_string(I) + ", " + std::to_string(I % 4) + ")"));
    for (int I = 1; I <= 3; ++I) Run(Utf8ToUtf16("INSERT INTO \"P\" VALUES (" + std::to_string(I) + ", " + std::to_string(I * 10) + ")"));
    for (int I = 1; I <= 40; ++I)
      Run(Utf8ToUtf16("INSERT INTO \"O\" VALUES (" + std::to_string(I) + ", " + std::to_string(I % 10 + 1) + ", " +
                      std::to_string(I % 3 + 1) + ")"));
  }
};

// The driver named last in the plan: the one the rows were generated from.
std::string LastDriver(const std::string& Plan) {
  const std::string Mark = "The driver table was the ";
  const size_t At = Plan.rfind(Mark);
  if (At == std::string::npos) return std::string();
  const size_t From = At + Mark.size();
  return Plan.substr(From, Plan.find(' ', From) - From);
}

TEST_F(CostedJoinTest, CostsKeepTheDriverWhoseJoinsReadFewerRows) {
  const std::u16string Query =
      u"SELECT C.\"R\", P.\"G\", O.\"ID\" FROM \"O\" O INNER JOIN \"C\" C ON C.\"ID\" = O.\"CID\" "
      u"INNER JOIN \"P\" P ON P.\"ID\" = O.\"PID\" WHERE O.\"ID\" BETWEEN 1 AND 15";
  const struct {
    const char* Hint;
    const char* Driver;
    bool Reordered;
  } Cases[] = {
      // Without costs the table of fewer rows drives.
      {"", "C", true},
      // O: 15 rows x (1 customer + 1 product) = 30; C: 10 rows x 4 orders x 1 product = 40.
      {" JOINOPTIMIZECOSTS", "O", false},
      {" NOJOINOPTIMIZE", "O", false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Hint);
    TPlanStatement Statement(*Database, Query + Utf8ToUtf16(C.Hint));
    const std::string Plan = Statement.Run();
    EXPECT_EQ(LastDriver(Plan), C.Driver);
    EXPECT_EQ(Plan.find("successfully re-ordered") != std::string::npos, C.Reordered);
    EXPECT_EQ(Statement.Rows(), 15);
  }
}

// A pass weighs each smaller source against the same driver: C (10 rows x 4 orders = 40) is put
// back, then P (1 row x 13 orders of its product x 1 customer = 13) beats O's 15 x 2 = 30.
TEST_F(CostedJoinTest, ARejectedCandidateLeavesTheDriverWeighedAsBeforeForTheNext) {
  Run(u"CREATE INDEX \"ByP\" ON \"O\" (\"PID\")");
  const std::u16string Query =
      u"SELECT C.\"R\", P.\"G\", O.\"ID\" FROM \"O\" O INNER JOIN \"C\" C ON C.\"ID\" = O.\"CID\" "
      u"INNER JOIN \"P\" P ON P.\"ID\" = O.\"PID\" WHERE O.\"ID\" BETWEEN 1 AND 15 AND P.\"ID\" = 1 "
      u"JOINOPTIMIZECOSTS";
  TPlanStatement Statement(*Database, Query);
  // Run twice: the prepared query weighs its sources again at each execution.
  for (int Execution = 0; Execution < 2; ++Execution) {
    SCOPED_TRACE(Execution);
    const std::string Plan = Statement.Run();
    EXPECT_EQ(LastDriver(Plan), "P");
    EXPECT_NE(Plan.find("successfully re-ordered"), std::string::npos);
    // Orders 3, 6, 9, 12 and 15 are of product 1.
    EXPECT_EQ(Statement.Rows(), 5);
  }
}

TEST_F(JoinPlanTest, AJoinTargetConditionOverTheThresholdIsTestedOnTheGeneratedRows) {
  RunGoldenCases(*Database, {
      // Three of B's five rows (60%): within the default 75%, a filter on B.
      {u"SELECT A.\"N\", B.\"W\" FROM \"A\" INNER JOIN \"B\" ON A.\"K\" = B.\"K\" WHERE B.\"W\" <= 300",
       "join_threshold_default.txt", 3},
      // Over a threshold of 50%: tested on each generated row.
      {u"SELECT A.\"N\", B.\"W\" FROM \"A\" INNER JOIN \"B\" ON A.\"K\" = B.\"K\" WHERE B.\"W\" <= 300 "
       u"JOININDEXTHRESHHOLD 50",
       "join_threshold_50.txt", 3},
  });
}

// ---- Reuse, continuation and abort ----

TEST_F(SelectPlanTest, AReusedResultKeepsThePlanOfItsLastExecution) {
  TPlanStatement Query(*Database, u"SELECT i.\"Name\", i.\"Price\" FROM \"Items\" i WHERE i.\"Price\" > 10");
  const std::string First = Query.Run();
  ASSERT_TRUE(MatchesGolden(First, "select_filtered.txt"));
  // Were the plan written again, it would say 1.5 secs.
  Query.SetStep(1500);
  EXPECT_EQ(Query.Run(), First);
  EXPECT_EQ(Query.Rows(), 2);
  // A run without a plan wanted leaves the plan too.
  EXPECT_EQ(Query.Run(false, false), First);
}

TEST_F(SelectPlanTest, AContinuedResultShowsThePlanOfTheExecutionThatMadeIt) {
  TPlanStatement Query(*Database, u"SELECT \"Name\" FROM \"Items\" RANGE 1 TO 2");
  const std::string First = Query.Run();
  ASSERT_TRUE(MatchesGolden(First, "select_range.txt"));
  // The end of the range as the next execution sees it: more rows are wanted, so the stored result
  // is continued rather than made again.
  TKVRExprToken& Tokens = *Query.Manager().QueryManager()->Tokens();
  TKVRExprToken* Range = nullptr;
  for (int32_t I = qarg::FirstHint; I < Tokens.NumArguments(); ++I)
    if (TKVRExprToken* Hint = Tokens.ArgumentTokens(I); Hint != nullptr && Hint->TokenOperator() == toRANGE) Range = Hint;
  ASSERT_NE(Range, nullptr);
  TKVRExprToken& End = *Range->ArgumentTokens(1);
  Query.Manager().QueryManager()->Evaluator().EvaluateToken(End);
  End.Value()->SetAsInteger(4);
  Query.SetStep(1500);
  const std::string Continued = Query.Run();
  EXPECT_TRUE(MatchesGolden(Continued, "select_range_continued.txt"));
  EXPECT_EQ(Query.Rows(), 4);
  // The banner and two empty lines, then the first plan as it was, then this execution's closing.
  const std::string Banner = Continued.substr(0, Continued.find(First));
  EXPECT_EQ(Banner.substr(Banner.size() - 6), "\r\n\r\n\r\n");
  EXPECT_NE(Continued.find(First), std::string::npos);
}

TEST_F(SelectPlanTest, AnAbortedExecutionSaysSoInItsClosingLine) {
  Session->SetProgressInterval(0);
  // Each driver row reports its share done: the fifth is never read.
  Session->SetOnProgress([](int32_t PercentDone, bool& Continue) { Continue = PercentDone < 80; });
  TPlanStatement Query(*Database, u"SELECT \"Name\" FROM \"Items\"", 1500);
  EXPECT_TRUE(MatchesGolden(Query.Run(), "select_aborted.txt"));
  EXPECT_EQ(Query.Rows(), 4);
  Session->SetOnProgress(nullptr);
}

// ---- INSERT, UPDATE and DELETE ----

TEST_F(SelectPlanTest, DataChangePlans) {
  RunGoldenCases(*Database, {
      {u"INSERT INTO \"Items\" VALUES (6, 'Washer', 1), (7, 'Screw', 2)", "dml_insert.txt", 2},
      {u"UPDATE \"Items\" i SET \"Price\" = \"Price\" + 1 WHERE i.\"Price\" > 10", "dml_update.txt", 2, false, 0},
      // The sub-query cannot be a filter of the table: it is tested on each row.
      {u"DELETE FROM \"Items\" WHERE \"Price\" < 3 AND NOT EXISTS (SELECT * FROM \"A\" WHERE \"A\".\"K\" = "
       u"\"Items\".\"ID\")",
       "dml_delete.txt", 2},
  });
}

TEST_F(SelectPlanTest, AnAbortedDeleteSaysSoAndAFailedUpdateWritesNoFooter) {
  Session->SetProgressInterval(0);
  Session->SetOnProgress([](int32_t PercentDone, bool& Continue) { Continue = PercentDone < 60; });
  {
    TPlanStatement Delete(*Database, u"DELETE FROM \"Items\"", 1500);
    EXPECT_TRUE(MatchesGolden(Delete.Run(), "dml_delete_aborted.txt"));
    EXPECT_EQ(Delete.Rows(), 3);
  }
  Session->SetOnProgress(nullptr);
  TPlanStatement Update(*Database, u"UPDATE \"Items\" SET \"ID\" = 1");
  EXPECT_EQ(Raised([&] { Update.Run(); }).second, 1004);
  EXPECT_TRUE(MatchesGolden(Update.Plan(), "dml_failed.txt"));
}

}  // namespace
}  // namespace kvr::test
