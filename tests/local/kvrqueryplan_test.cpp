// Execution plans of SELECT statements run through the statement manager: each plan compared byte for
// byte with its golden file, and the plan builder's line breaks and wrapping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/local/kvrexecmgr.h"
#include "engine/local/kvrqueryplan.h"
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

// Items: five rows, a primary key and an index on Name.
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
  }
};

TEST_F(SelectPlanTest, AOneTableFilteredQuery) {
  TPlanStatement Query(*Database, u"SELECT i.\"Name\", i.\"Price\" FROM \"Items\" i WHERE i.\"Price\" > 10");
  EXPECT_TRUE(MatchesGolden(Query.Run(), "select_filtered.txt"));
  EXPECT_EQ(Query.Rows(), 2);
}

}  // namespace
}  // namespace kvr::test
