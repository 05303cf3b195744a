// Statement test runs and plans: queries opened with the test values, every other statement prepared
// and never run whatever its spelling, failures reported to the message log instead of raised, the
// framework's linked log entries and the plan display.
#include "tests/framework/data/fw_dbfixtures.h"

#include "framework/data/fwdbhistory.h"
#include "framework/data/fwdbtests.h"
#include "framework/data/fwtokens.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtldatetime.h"

namespace kvr::test {
namespace {

// Checks how test runs of statements end: what TestSQL, TestFrameworkSQL and ShowPlan return, what
// they log and that the data stays as it was. The fixture replaces the log hooks with functions
// that store each entry in SQLLog, TextLog or LinkedLog, and the tests read from these lists which
// way a statement was handled. Since the lists keep growing, ClearLogs is called between cases.
// The table T starts with three rows that all have A = 0, and counting them again at the end shows
// that no statement was run for real.
struct TLogEntry {
  std::string Text, Class, Link, Detail;
};

class TestRunsTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    // A test clock: the timed messages close at once, and the test dates are known.
    FClock.SetNow(EncodeDate(2024, 3, 1) + 0.5);
    // The former clock is kept so that TearDown can put it back; the test clock is a member and is
    // gone once the test is over.
    FOldClock = SetClock(&FClock);
    InstallTokenServices();
    DBHooks().AddSQLToMessageLog = [this](const std::u16string& aSQL, const std::u16string& aError) {
      SQLLog.push_back({U8(aSQL), U8(aError)});
    };
    DBHooks().AddToMessageLog = [this](const std::u16string& aText, const std::u16string& aClass) {
      TextLog.push_back({U8(aText), U8(aClass), "", ""});
    };
    LogHooks().AddLinkedToMessageLog = [this](const std::u16string& aText, const std::u16string& aClass,
                                              const std::u16string& aLink, const std::u16string& aDetail) {
      LinkedLog.push_back({U8(aText), U8(aClass), U8(aLink), U8(aDetail)});
    };
    ConnectLocal();
    ASSERT_TRUE(DBObject()->Connected());
    Run(u"CREATE TABLE T (ID INTEGER, A INTEGER, D DATE)");
    Run(u"INSERT INTO T VALUES (1, 0, DATE '2023-06-01'), (2, 0, DATE '2020-01-01'), (3, 0, DATE '2024-02-29')");
  }
  // The linked log and test run hooks can refer to this fixture or to a test's local variables, so
  // they are reset here, and the clock is restored before the base class cleans up.
  void TearDown() override {
    LogHooks() = TfwLogHooks();
    TestRunHooks() = TfwTestRunHooks();
    SetClock(FOldClock);
    FrameworkDBTest::TearDown();
  }
  // EXPECT_TRUE records a failure and carries on, so a query that did not open answers -1 instead
  // of having its fields read.
  static int32_t Scalar(std::u16string_view SQL) {
    TfwQuery* Q = ExecQ();
    Q->RefreshData(SQL);
    EXPECT_TRUE(Q->Active()) << U8(SQL);
    const int32_t Result = Q->Active() ? Q->Fields(0)->AsInteger() : -1;
    Q->CloseUnprepare();
    return Result;
  }
  void ClearLogs() {
    SQLLog.clear();
    TextLog.clear();
    LinkedLog.clear();
  }

  // Pairs of the logged statement and its error; an empty error means success.
  std::vector<std::pair<std::string, std::string>> SQLLog;
  // These entries fill in Text and Class only; Link and Detail are used by LinkedLog.
  std::vector<TLogEntry> TextLog;
  std::vector<TLogEntry> LinkedLog;

 private:
  TTestClock FClock;
  TClock* FOldClock = nullptr;
};

// The returned flag cannot tell the outcomes apart: false stands for a statement that was only
// prepared as well as for one that failed, and the CALL answers true without having run. Each case
// therefore also names the outcome expected in the logs.
TEST_F(TestRunsTest, OnlyQueriesAreOpenedAndNothingElseRuns) {
  enum TOutcome { Opened, Prepared, NotRun, Failed };
  struct {
    const char16_t* SQL;
    bool Result;
    TOutcome Outcome;
  } Cases[] = {
      {u"UPDATE T SET A = 1", false, Prepared},
      // Spelling must not decide: lower case, a line break first, a tab inside.
      {u"update T set A = 2", false, Prepared},
      {u"\r\nDELETE FROM T", false, Prepared},
      {u"INSERT\tINTO T VALUES (9, 9, NULL)", false, Prepared},
      {u"UPDATE T SET A = (SELECT MAX(ID) FROM T)", false, Prepared},
      {u"ALTER TABLE T ADD COLUMN B INTEGER", false, Prepared},
      {u"SELECT * FROM T WHERE D BETWEEN DATE [MinDate] AND DATE [MaxDate]", true, Opened},
      {u"select ID from T where A = [NUM a] AND ID = %d", true, Opened},
      {u"CALL NoSuchProcedure()", true, NotRun},
      {u"SELECT * FROM Missing", false, Failed},
      {u"UPDATE Missing SET A = 1", false, Failed},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(U8(Case.SQL));
    ClearLogs();
    TfwQuery Query(nullptr);
    EXPECT_EQ(Query.TestSQL(Case.SQL, true), Case.Result);
    // Whatever the outcome, the query is left closed and unprepared for its next use.
    EXPECT_FALSE(Query.Active());
    EXPECT_FALSE(Query.Prepared());
    switch (Case.Outcome) {
      case Prepared:
        ASSERT_EQ(TextLog.size(), 1u);
        EXPECT_EQ(TextLog[0].Text.rfind("EXEC SQL DDL Statement, cannot safely execute. Prepared OK. ", 0), 0u)
            << TextLog[0].Text;
        EXPECT_EQ(TextLog[0].Class, "Success");
        ASSERT_EQ(SQLLog.size(), 1u);
        EXPECT_EQ(SQLLog[0].second, "");
        EXPECT_EQ(U8(TimedMessageForm()->HistoryList->MostRecent()),
                  "EXEC SQL DDL Statement, CANNOT SAFELY EXECUT Prepared OK.");
        break;
      case Opened:
        ASSERT_EQ(TextLog.size(), 1u);
        EXPECT_EQ(TextLog[0].Text.rfind("Tested OK: ", 0), 0u) << TextLog[0].Text;
        EXPECT_EQ(TextLog[0].Class, "Success");
        ASSERT_EQ(SQLLog.size(), 1u);
        // The bracketed tokens must have been replaced by test values before the text is logged,
        // so no opening bracket may remain.
        EXPECT_EQ(SQLLog[0].first.find('['), std::string::npos) << "tokens left: " << SQLLog[0].first;
        EXPECT_EQ(U8(TimedMessageForm()->HistoryList->MostRecent()), "Tested OK.");
        break;
      case NotRun:
        EXPECT_TRUE(TextLog.empty());
        ASSERT_EQ(SQLLog.size(), 1u);
        // The CALL returns true, yet its SQL entry carries an error text; callers that look at the
        // flag alone will not see it.
        EXPECT_EQ(SQLLog[0].second.rfind("SQL Keyword \"SELECT\" not found.", 0), 0u) << SQLLog[0].second;
        EXPECT_EQ(U8(TimedMessageForm()->HistoryList->MostRecent()),
                  "SQL Keyword \"SELECT\" not found, cannot run framework test, check whether SQL is badly formed.");
        break;
      case Failed:
        EXPECT_TRUE(TextLog.empty());
        ASSERT_EQ(SQLLog.size(), 1u);
        // A failed statement is logged exactly as it was passed in, with the engine's error beside
        // it.
        EXPECT_EQ(SQLLog[0].first, U8(Case.SQL));
        EXPECT_NE(SQLLog[0].second.find("Missing"), std::string::npos) << SQLLog[0].second;
        EXPECT_EQ(U8(TimedMessageForm()->HistoryList->MostRecent()), "ERROR ... ");
        break;
    }
  }
  // Nothing was changed for real.
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM T WHERE A = 0"), 3);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM T"), 3);
  TfwQuery Check(nullptr);
  Check.RefreshData(u"SELECT * FROM T");
  ASSERT_TRUE(Check.Active());
  EXPECT_EQ(Check.FindField(u"B"), nullptr);
}

// With false as the second argument the SQL log stays empty. A CALL then leaves no log entry at
// all, although it still returns true.
TEST_F(TestRunsTest, WithoutShowingTheSQLOnlyTheOutcomeIsLogged) {
  TfwQuery Query(nullptr);
  EXPECT_TRUE(Query.TestSQL(u"SELECT * FROM T", false));
  EXPECT_TRUE(SQLLog.empty());
  ASSERT_EQ(TextLog.size(), 1u);
  EXPECT_EQ(TextLog[0].Text.rfind("Tested OK: ", 0), 0u);
  ClearLogs();
  EXPECT_TRUE(Query.TestSQL(u"CALL X()", false));
  EXPECT_TRUE(SQLLog.empty());
  EXPECT_TRUE(TextLog.empty());
}

// An entry gets a link such as "Farmers,5" only if the hook confirms the table, so Societies ends
// up with an empty link. The DELETE counts as an error here because TestFrameworkSQL returns false
// for it, and it too must leave the rows alone.
TEST_F(TestRunsTest, FrameworkEntriesNameTheScriptAndLinkTheRecord) {
  std::vector<std::string> Asked;
  TestRunHooks().BusObjExists = [&Asked](const std::u16string& aTable) {
    Asked.push_back(U8(aTable));
    return aTable == u"Farmers";
  };
  struct {
    const char16_t* Table;
    const char16_t* SQL;
    bool Result;
    const char* Text;
    const char* Class;
    const char* Link;
  } Cases[] = {
      {u"Farmers", u"SELECT * FROM T", true, "Resource Tested OK. \"Farm <list>\"", "", "Farmers,5"},
      {u"Societies", u"SELECT * FROM T", true, "Resource Tested OK. \"Farm <list>\"", "", ""},
      {u"Farmers", u"SELECT * FROM Missing", false, "Error in Resource: \"Farm <list>\"", "Error", "Farmers,5"},
      {u"Farmers", u"DELETE FROM T", false, "Error in Resource: \"Farm <list>\"", "Error", "Farmers,5"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(U8(Case.SQL));
    ClearLogs();
    TfwQuery Query(nullptr);
    EXPECT_EQ(Query.TestFrameworkSQL(5, u"Farm <list>", Case.Table, u"Resource", Case.SQL), Case.Result);
    ASSERT_EQ(LinkedLog.size(), 1u);
    // The name came from outside: it reaches the HTML log escaped.
    EXPECT_EQ(LinkedLog[0].Text, std::string(Case.Text).replace(std::string(Case.Text).find('<'), 6, "&lt;list&gt;"));
    EXPECT_EQ(LinkedLog[0].Class, Case.Class);
    EXPECT_EQ(LinkedLog[0].Link, Case.Link);
    EXPECT_EQ(LinkedLog[0].Detail, U8(Case.SQL));
  }
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM T"), 3);

  ClearLogs();
  Asked.clear();
  TfwQuery Query(nullptr);
  // A statement of nothing but spaces and line breaks counts as passed, and returns before the
  // table hook is asked or anything is logged.
  for (const char16_t* Blank : {u"", u"  \r\n "})
    EXPECT_TRUE(Query.TestFrameworkSQL(5, u"x", u"Farmers", u"Resource", Blank));
  EXPECT_TRUE(LinkedLog.empty());
  EXPECT_TRUE(TextLog.empty());
  EXPECT_TRUE(SQLLog.empty());
  EXPECT_TRUE(Asked.empty());
}

// The request for a plan must be off again afterwards, or later queries on the same object would
// go on asking for one. The plan is also the last entry in the SQL log.
TEST_F(TestRunsTest, ShowPlanAnswersThePlanAndSwitchesTheRequestOff) {
  TfwQuery Query(nullptr);
  const std::string Plan = U8(Query.ShowPlan(u"SELECT * FROM T WHERE ID = [NUM n] ORDER BY D"));
  EXPECT_NE(Plan, U8(SfwPlanEmpty));
  EXPECT_NE(Plan.find("FROM \"T\""), std::string::npos) << Plan;
  ASSERT_FALSE(SQLLog.empty());
  EXPECT_EQ(SQLLog.back().first, Plan);
  EXPECT_FALSE(Query.RequestPlan());
  EXPECT_FALSE(Query.Active());
  EXPECT_EQ(U8(TimedMessageForm()->HistoryList->MostRecent()),
            "Running query to return optimization plan, may take some time");

  // A statement that does not open has no plan to show, not even the last one's.
  ClearLogs();
  // The same query object is used again on purpose: a plan left over from the first call would
  // show up here instead of the empty text.
  EXPECT_EQ(U8(Query.ShowPlan(u"SELECT * FROM Missing")), U8(SfwPlanEmpty));
  EXPECT_EQ(SQLLog.back().first, U8(SfwPlanEmpty));
  EXPECT_FALSE(Query.RequestPlan());
}

}  // namespace
}  // namespace kvr::test
