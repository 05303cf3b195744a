// Search-prompt tokens: the fixed test values of every token and format placeholder, the interactive
// path through a scripted search-prompt form, and the business-object markers.
#include "tests/framework/data/fw_dbfixtures.h"

#include "framework/data/fwtokens.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtldatetime.h"

namespace kvr::test {
namespace {

// The search-prompt form as a script: it records what it was asked and answers what it was given.
class TScriptedPromptForm : public IfwSearchPromptForm {
 public:
  // Asked and Titles grow together, so the same index in both belongs to one call. The SQL is
  // stored untouched and Answer comes back as it is: no token is replaced here, so the result of
  // ReplaceParams in these tests is whatever the test put in Answer.
  std::u16string Execute(const std::u16string& aSQL, const std::u16string& aSearchTitle) override {
    Asked.push_back(aSQL);
    Titles.push_back(aSearchTitle);
    return Answer;
  }
  const std::vector<std::u16string>& LatestParamsNames() const override { return Names; }
  const std::vector<std::u16string>& LatestParamsValues() const override { return Values; }

  std::u16string Answer;
  // Names and Values are filled by the test and handed out by reference; Asked and Titles are
  // filled by Execute.
  std::vector<std::u16string> Names, Values, Asked, Titles;
};

// Fixture that pins the clock and puts Form behind the search-prompt hook, so date tokens have
// fixed values and no real prompt opens. Both are global state and are undone in TearDown.
class TokensTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    // 1 March of a leap year, in the afternoon: a year back crosses 29 February.
    FClock.SetNow(EncodeDate(2024, 3, 1) + 0.75);
    // SetClock hands back the clock it replaces. It is kept here because TearDown has to reinstall
    // it before FClock is destroyed with the fixture.
    FOldClock = SetClock(&FClock);
    InstallTokenServices();
    // The hook captures this and returns the address of a member, so it must not outlive the
    // fixture; TearDown resets it. It comes after InstallTokenServices so that the scripted form
    // is the one in place.
    TokenHooks().SearchPromptForm = [this] { return &Form; };
  }
  void TearDown() override {
    // Drops the lambda holding this, together with the other token hooks, by assigning a
    // default-made set.
    TokenHooks() = TfwTokenHooks();
    SetClock(FOldClock);
    FrameworkDBTest::TearDown();
  }
  TScriptedPromptForm Form;

 private:
  TTestClock FClock;
  TClock* FOldClock = nullptr;
};

// The expected dates follow from the clock at 2024-03-01 18:00. MaxDate is that day, and MinDate
// lies 365 days earlier: because 29 February 2024 falls in between, the result is 2023-03-02 and
// not 2023-03-01. Spaces round the replaced values are part of the expected text.
TEST_F(TokensTest, TestValuesReplaceEveryTokenAndPlaceholder) {
  struct {
    const char16_t* SQL;
    const char* Expected;
  } Cases[] = {
      {u"WHERE DateCreated BETWEEN DATE [MinDate] AND DATE [MaxDate] ",
       "WHERE DateCreated BETWEEN DATE  '2023-03-02'  AND DATE  '2024-03-01'  "},
      {u"UPPER(Name) LIKE UPPER('%[STR Name]%')", "UPPER(Name) LIKE UPPER('%2001-01-01%')"},
      {u"A = [STR 'Prompt Text'] AND B = [NUM n]", "A = 2001-01-01 AND B = 1"},
      {u"Author = [CurrentUser] OR X = [CurrentUser]", "Author =  1  OR X =  1 "},
      {u"[BO Farmers]|[EO x]|[LUStatus T]|[LUTypes F, T]|[LU r]|[LUSTR r]", " 1 | 1 | 1 | 1 | 1 |test"},
      {u"B = [BOOL ] AND C = [INT 'x']", "B = [BOOL ] AND C = [INT 'x']"},
      // The date and time-stamp forms ignore letter case throughout; the rest match exactly.
      {u"SELECT '%s' as date, '%1:S' AS timestamp", "SELECT '2014-01-01' AS DATE, '2014-01-01 00:00' AS TIMESTAMP"},
      {u"X = %S AND Y = %D", "X = %S AND Y = %D"},
      {u"d = date '%0:s' and t = Timestamp '%s'", "d = DATE '2014-01-01'  and t = TIMESTAMP '2014-01-01 00:00' "},
      {u"ID = %s AND Name = %s AND T = '%s'", "ID = 1  AND Name = '2014-01-01'  AND T = '2014-01-01' "},
      {u"ID IN (%s) OR N IN (%s) OR %s", "ID IN (1, 2, 3)  OR N IN ('test', 'something')  OR  "},
      {u"%d %f %0:s%4:s", "1 1.1   "},
      {u"%0:d %1:d %2:d %3:d %4:d", "2 3 4 5 6"},
      {u"%0:f %1:f %2:f %3:f %4:f", "2.1 3.1 4.1 5.1 6.1"},
      // An opener without its "]" ends that kind; the other kinds still run.
      {u"A = [NUM x] AND B = [STR never closed AND C = %d", "A = 1 AND B = [STR never closed AND C = 1"},
      {u"[LU r] [LU open", " 1  [LU open"},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(U8(DBObject()->ReplaceParamsInSQLStr(Case.SQL)), Case.Expected) << U8(Case.SQL);
}

// A statement needs both "[" and "]" before the form is asked. With neither or just one of them
// the text returns unchanged and the lists of the previous search are kept, not cleared.
TEST_F(TokensTest, ReplaceParamsLeavesTextWithoutBothBracketsAlone) {
  TfwQuery Query(nullptr);
  Query.LatestParamsNames = {u"Text Search"};
  Query.LatestParamsValues = {u"old"};
  for (const char16_t* SQL : {u"SELECT * FROM T", u"SELECT '[' FROM T", u"SELECT ']' FROM T"}) {
    EXPECT_EQ(Query.ReplaceParams(SQL), SQL);
    EXPECT_EQ(Query.LatestParamsNames, std::vector<std::u16string>{u"Text Search"});
    EXPECT_EQ(Query.LatestParamsValues, std::vector<std::u16string>{u"old"});
  }
  EXPECT_TRUE(Form.Asked.empty());
}

// The query takes over the form's lists whole: three stale entries become the form's two, with
// nothing appended or left behind.
TEST_F(TokensTest, ReplaceParamsTakesTheFormsAnswerAndLists) {
  TfwQuery Query(nullptr);
  Query.LatestParamsNames = {u"stale", u"stale2", u"stale3"};
  Query.LatestParamsValues = {u"x", u"y", u"z"};
  Form.Answer = u"SELECT * FROM T WHERE Name = 'it''s'";
  Form.Names = {u"Text Search", u"Pick Farmers"};
  Form.Values = {u"it's", u"Smith"};
  EXPECT_EQ(U8(Query.ReplaceParams(u"SELECT * FROM T WHERE Name = '[STR Name]'")), U8(Form.Answer));
  ASSERT_EQ(Form.Asked.size(), 1u);
  EXPECT_EQ(U8(Form.Asked[0]), "SELECT * FROM T WHERE Name = '[STR Name]'");
  EXPECT_EQ(Form.Titles[0], u"");
  EXPECT_EQ(Query.LatestParamsNames, Form.Names);
  EXPECT_EQ(Query.LatestParamsValues, Form.Values);
  // Names and values are paired by index, and each pair ends in a space, the last one too. The
  // value shows as typed, it's, while the SQL in Answer carries the doubled quote.
  EXPECT_EQ(U8(Query.ParamsDescription()), "Text Search = \"it's\" Pick Farmers = \"Smith\" ");

  // A form left without confirming answers empty text, and the lists follow the form.
  Form.Answer.clear();
  Form.Names.clear();
  Form.Values.clear();
  // The brackets make this a second question to the form, whose empty answer is passed on rather
  // than replaced by the original SQL.
  EXPECT_EQ(Query.ReplaceParams(u"[NUM n]"), u"");
  EXPECT_TRUE(Query.LatestParamsNames.empty());
  EXPECT_TRUE(Query.LatestParamsValues.empty());
}

// TestingUnderway takes the place of the form: tokens get their fixed test values, Asked stays
// empty, and the old lists are emptied since no parameters were entered.
TEST_F(TokensTest, WhileTestingTheTestValuesRunAndTheListsAreCleared) {
  TfwQuery Query(nullptr);
  Query.LatestParamsNames = {u"old"};
  Query.LatestParamsValues = {u"old"};
  DBObject()->TestingUnderway = true;
  EXPECT_EQ(U8(Query.ReplaceParams(u"WHERE A = [NUM n] AND D > [MinDate]")), "WHERE A = 1 AND D >  '2023-03-02' ");
  EXPECT_TRUE(Query.LatestParamsNames.empty());
  EXPECT_TRUE(Query.LatestParamsValues.empty());
  EXPECT_TRUE(Form.Asked.empty());
}

// RefreshData gets a statement with an unreplaced token, yet the row read is the one for ID 2.
// That shows the form's Answer was executed, and ReplaceParamsSQLStr keeps that executed text.
TEST_F(TokensTest, RefreshAsksThroughTheInstalledReplacement) {
  ConnectLocal();
  ASSERT_TRUE(DBObject()->Connected());
  Run(u"CREATE TABLE T (ID INTEGER, Name VARCHAR(20))");
  Run(u"INSERT INTO T VALUES (1, 'one'), (2, 'two')");
  Form.Answer = u"SELECT Name FROM T WHERE ID = 2";
  Form.Names = {u"Number Search"};
  Form.Values = {u"2"};
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u"SELECT Name FROM T WHERE ID = [NUM id]");
  ASSERT_TRUE(Q->Active());
  EXPECT_EQ(U8(Q->Fields(0)->AsString()), "two");
  EXPECT_EQ(Q->LatestParamsNames, Form.Names);
  EXPECT_EQ(U8(Q->ReplaceParamsSQLStr), U8(Form.Answer));
  Q->CloseUnprepare();
}

// The rules for ReplaceBOText: a table name limits the replacement to that table's [BO] tokens,
// ignoring letter case, while an empty name takes them all. %d and %0:d get the ID as well. An ID
// of 0 or below leaves the whole text as written, as the rows with 0 and -3 show.
TEST_F(TokensTest, ReplaceBOTextTiesTheStatementToOneRecord) {
  struct {
    const char16_t* SQL;
    int32_t ID;
    // With u"Farmers" the Societies token stays; with u"" the same statement gets 12 in both
    // places.
    const char16_t* Table;
    const char* Expected;
  } Cases[] = {
      {u"A = [BO farmers] AND B = [BO Societies]", 12, u"Farmers", "A = 12 AND B = [BO Societies]"},
      {u"A = [BO FARMERS] OR A = [BO Farmers]", 12, u"Farmers", "A = 12 OR A = 12"},
      {u"A = [BO farmers] AND B = [BO Societies]", 12, u"", "A = 12 AND B = 12"},
      {u"ID = %d OR ID = %0:d", 12, u"", "ID = 12 OR ID = 12"},
      // Other placeholders and LIKE patterns are not the format step's: they stay as written.
      {u"Name LIKE '%smith%' AND ID = %d AND X = '%1:s'", 12, u"", "Name LIKE '%smith%' AND ID = 12 AND X = '%1:s'"},
      {u"ID = %d AND A = [BO Farmers]", 0, u"", "ID = %d AND A = [BO Farmers]"},
      {u"ID = %d", -3, u"Farmers", "ID = %d"},
      {u"A = [BO never closed", 7, u"", "A = [BO never closed"},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(U8(TfwQuery::ReplaceBOText(Case.SQL, Case.ID, Case.Table)), Case.Expected) << U8(Case.SQL);
}

}  // namespace
}  // namespace kvr::test
