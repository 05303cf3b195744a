// The query executor keeps its result between executions: a result over unchanged tables is reused,
// a change made by another session rebuilds it, and a result that did not complete (aborted through
// the session's progress, or ended by an error) is never reused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/kvrvalidater.h"
#include "kvrquery_fixtures.h"

namespace kvr::test {
namespace {

class QueryReuseTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    Run(u"CREATE TABLE \"A\" (\"K\" INTEGER, \"V\" INTEGER)");
    Run(u"CREATE TABLE \"B\" (\"K\" INTEGER, \"W\" INTEGER)");
    Insert(u"A", {u"K", u"V"}, {{u"1", u"10"}, {u"2", u"20"}, {u"3", u"30"}});
    Insert(u"B", {u"K", u"W"}, {{u"1", u"100"}, {u"3", u"300"}});
  }

  void InsertFromOtherSession(std::u16string_view TableName, const char16_t* K, const char16_t* V) {
    QueryTest::InsertFromOtherSession(TableName, {u"K", TableName == u"A" ? u"V" : u"W"}, {{K, V}});
  }
};

TEST_F(QueryReuseTest, UnchangedTablesReuseTheResultAndAChangeRebuildsIt) {
  struct TCase {
    const char16_t* SQL;
    std::vector<std::string> Before;
    std::vector<std::string> After;  // once another session added A (4, 40) and B (4, 400)
  } Cases[] = {
      {u"SELECT \"K\", \"V\" FROM \"A\" WHERE \"V\" > 10", {"2|20", "3|30"}, {"2|20", "3|30", "4|40"}},
      {u"SELECT A.\"K\", B.\"W\" FROM \"A\" INNER JOIN \"B\" ON A.\"K\" = B.\"K\"", {"1|100", "3|300"},
       {"1|100", "3|300", "4|400"}},
      {u"SELECT COUNT(*), SUM(\"V\") FROM \"A\"", {"3|60"}, {"4|100"}},
  };
  std::vector<std::unique_ptr<TQueryRun>> Runs;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    Runs.push_back(std::make_unique<TQueryRun>(*Database, C.SQL));
    TQueryRun& R = *Runs.back();
    EXPECT_TRUE(R.Execute());
    EXPECT_TRUE(R.FoundChanges);
    EXPECT_EQ(Sorted(R.Rows()), C.Before);
    for (int Again = 0; Again < 2; ++Again) {
      EXPECT_TRUE(R.Execute());
      EXPECT_FALSE(R.FoundChanges) << "unchanged tables: the stored result is used";
      EXPECT_EQ(Sorted(R.Rows()), C.Before);
    }
  }
  InsertFromOtherSession(u"A", u"4", u"40");
  InsertFromOtherSession(u"B", u"4", u"400");
  for (size_t I = 0; I < Runs.size(); ++I) {
    SCOPED_TRACE(Utf8(Cases[I].SQL));
    TQueryRun& R = *Runs[I];
    EXPECT_TRUE(R.Execute());
    EXPECT_TRUE(R.FoundChanges) << "another session's insert rebuilds the result";
    EXPECT_EQ(Sorted(R.Rows()), Cases[I].After);
    EXPECT_TRUE(R.Execute());
    EXPECT_FALSE(R.FoundChanges);
  }
}

TEST_F(QueryReuseTest, AnAbortedResultIsNeverReused) {
  Run(u"CREATE TABLE \"Many\" (\"X\" INTEGER)");
  std::vector<std::vector<const char16_t*>> Rows(200, {u"7"});
  Insert(u"Many", {u"X"}, Rows);
  int32_t Calls = 0;
  int32_t StopAt = 0;
  Session->SetProgressInterval(0);
  Session->SetOnProgress([&](int32_t, bool& Continue) {
    ++Calls;
    if (StopAt > 0 && Calls >= StopAt) Continue = false;
  });
  for (bool WithCursor : {true, false}) {
    SCOPED_TRACE(WithCursor);
    TQueryRun R(*Database, u"SELECT \"X\" FROM \"Many\"");
    Calls = 0;
    StopAt = 50;
    if (WithCursor) {
      EXPECT_FALSE(R.Execute()) << "the user stopped it";
      const size_t Partial = R.Rows().size();
      EXPECT_GT(Partial, 0u) << "the rows produced so far are shown";
      EXPECT_LT(Partial, 200u);
    } else {
      // Progress is asked only of executions that hand out a cursor: stop one of those, then run
      // without a cursor.
      EXPECT_FALSE(R.Execute());
      TKVRLocalCursor* None = nullptr;
      bool Found = false;
      TKVRContextFrame Frame(R.Evaluator(), *Database->CreateContext());
      EXPECT_TRUE(R.Query().Execute(false, u"", false, false, None, Found, false));
      EXPECT_TRUE(Found) << "an aborted result is produced again, also without a cursor";
    }
    EXPECT_FALSE(R.Query().ResultCreated() && WithCursor);
    StopAt = 0;
    EXPECT_TRUE(R.Execute());
    EXPECT_EQ(R.Rows().size(), 200u);
    if (WithCursor) {
      EXPECT_TRUE(R.FoundChanges) << "the aborted result is built again from the start";
    }
    EXPECT_TRUE(R.Execute());
    EXPECT_FALSE(R.FoundChanges);
  }
}

// The manager of a result table counts changes as the tables its query reads do, and asked for
// changes it runs the query again.
TEST_F(QueryReuseTest, AResultTableFollowsItsSources) {
  TQueryRun R(*Database, u"SELECT \"K\" FROM \"A\" WHERE \"V\" > 10");
  ASSERT_TRUE(R.Execute());
  auto* Result = dynamic_cast<TKVRQueryResultTableManager*>(R.Query().ResultTableManager());
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(Result->QueryManager(), &R.Query());
  EXPECT_EQ(Result->UpdateCounter(), R.Query().GetReferencedUpdateCounter());
  EXPECT_FALSE(Result->CheckForChanges(true)) << "nothing changed";
  InsertFromOtherSession(u"A", u"4", u"40");
  {
    TKVRContextFrame Frame(R.Evaluator(), *Database->CreateContext());
    EXPECT_FALSE(Result->CheckForChanges(false)) << "only a manual refresh runs a query that is no view's";
    EXPECT_TRUE(Result->CheckForChanges(true));
  }
  EXPECT_EQ(Result->RowCount(), 3);
}

// A plain result asked for more rows than it holds goes on from where it stopped; asked for fewer, it
// is used as it is.
TEST_F(QueryReuseTest, ALargerRangeContinuesTheStoredResult) {
  Run(u"CREATE TABLE \"Many\" (\"X\" INTEGER)");
  std::vector<std::u16string> Texts;
  for (int I = 1; I <= 30; ++I) Texts.push_back(Utf8ToUtf16(std::to_string(I)));
  std::vector<std::vector<const char16_t*>> Rows;
  for (const std::u16string& Text : Texts) Rows.push_back({Text.c_str()});
  Insert(u"Many", {u"X"}, Rows);
  TQueryRun R(*Database, u"SELECT \"X\" FROM \"Many\" RANGE 1 TO 10");
  // The end of the range as a later execution sees it.
  TKVRExprToken* Hint = nullptr;
  for (int32_t I = qarg::FirstHint; I < R.Tokens().NumArguments(); ++I)
    if (TKVRExprToken* Token = R.Tokens().ArgumentTokens(I); Token && Token->TokenOperator() == toRANGE) Hint = Token;
  ASSERT_NE(Hint, nullptr);
  auto Numbers = [](int First, int Last) {
    std::vector<std::string> Result;
    for (int I = First; I <= Last; ++I) Result.push_back(std::to_string(I));
    return Result;
  };
  struct TStep {
    int32_t End;
    bool FoundChanges;
    int32_t Stored;  // rows in the result table afterwards
  } Steps[] = {{10, true, 10}, {20, true, 20}, {5, false, 20}, {20, false, 20}};
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(Step.End);
    TKVRExprToken& End = *Hint->ArgumentTokens(1);
    R.Evaluator().EvaluateToken(End);
    End.Value()->SetAsInteger(Step.End);
    ASSERT_TRUE(R.Execute());
    EXPECT_EQ(R.FoundChanges, Step.FoundChanges);
    EXPECT_EQ(R.Query().ResultTableManager()->RowCount(), Step.Stored);
    std::vector<std::string> Got = R.Rows();
    std::sort(Got.begin(), Got.end(), [](const std::string& A, const std::string& B) { return std::stoi(A) < std::stoi(B); });
    EXPECT_EQ(Got, Numbers(1, Step.End));
  }
}

}  // namespace
}  // namespace kvr::test
