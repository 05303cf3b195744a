// The same statement text run again through the framework sees what changed in between: an INSERT ...
// SELECT through ExecSQL whose sub-query reads its target, and a live query refreshed after a row was
// posted through it or a table its sub-query reads was changed.
#include <algorithm>

#include "framework/data/fwdbstatements.h"
#include "tests/framework/data/fw_jobsfixture.h"

namespace kvr::test {
namespace {

class FrameworkRerunTest : public LiveQueryTest {
 protected:
  void SetUp() override {
    LiveQueryTest::SetUp();
    InstallStatementServices();
  }
  // The identities of the rows the query shows, ascending.
  static std::vector<int32_t> IDs(TfwQuery& Q) {
    std::vector<int32_t> Result;
    if (!Q.Active()) return {-1};
    for (Q.First(); !Q.Eof(); Q.Next()) Result.push_back(Q.FieldByName(u"ID")->AsInteger());
    std::sort(Result.begin(), Result.end());
    return Result;
  }
};

TEST_F(FrameworkRerunTest, ExecSQLOfAnInsertSelectAgainAddsOnlyTheMissingRows) {
  // Crops exist for jobs 15 and 7; farmer 1 has jobs 7, 20 and 21.
  const char16_t* Fill =
      u"INSERT INTO Crops (JobsID, Name) SELECT J.ID, 'Cover' FROM Jobs J WHERE J.FarmersID = 1 AND "
      u"NOT J.ID IN (SELECT JobsID FROM Crops)";
  EXPECT_EQ(U8(ExecSQL(Fill)), "SQL Executed OK, 2 rows affected.");
  EXPECT_EQ(U8(ExecSQL(Fill)), "SQL Executed OK") << "every job has its crop";
  EXPECT_EQ(U8(ExecSQL(u"DELETE FROM Crops WHERE JobsID = 21")), "SQL Executed OK, 1 rows affected.");
  EXPECT_EQ(U8(ExecSQL(Fill)), "SQL Executed OK, 1 rows affected.");
  EXPECT_EQ(Rows(u"SELECT JobsID, COUNT(*) FROM Crops GROUP BY JobsID ORDER BY JobsID"),
            (std::vector<std::string>{"7|1", "15|2", "20|1", "21|1"}));
}

TEST_F(FrameworkRerunTest, ALiveQueryRefreshedWithTheSameTextShowsWhatChanged) {
  TfwLiveQuery& Q = Live(u"Jobs");
  const char16_t* Open = u"SELECT * FROM Jobs WHERE FarmersID = 1 AND NOT ID IN (SELECT JobsID FROM Crops)";
  Q.RefreshData(Open);
  EXPECT_EQ(IDs(Q), (std::vector<int32_t>{20, 21}));
  Q.Insert();
  const int32_t NewID = Q.FieldByName(u"ID")->AsInteger();
  ASSERT_GT(NewID, 21);
  Q.FieldByName(u"Title")->SetAsString(u"Dig");
  Q.FieldByName(u"Amount")->SetAsFloat(2);
  Q.FieldByName(u"FarmersID")->SetAsInteger(1);
  Q.Post();
  Q.RefreshData(Open);
  EXPECT_EQ(IDs(Q), (std::vector<int32_t>{20, 21, NewID})) << "the row posted through the query";
  EXPECT_EQ(U8(ExecSQL(u"INSERT INTO Crops (JobsID, Name) VALUES (20, 'Oats')")),
            "SQL Executed OK, 1 rows affected.");
  Q.RefreshData(Open);
  EXPECT_EQ(IDs(Q), (std::vector<int32_t>{21, NewID})) << "the job that now has a crop";
  Q.RefreshData(Open);
  EXPECT_EQ(IDs(Q), (std::vector<int32_t>{21, NewID}));
}

}  // namespace
}  // namespace kvr::test
