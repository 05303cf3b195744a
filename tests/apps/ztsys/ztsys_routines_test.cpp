// The database that the first start makes: the framework's rows and ZTSys's own, and what the
// co-operative's routines answer on the example records.
#include "tests/apps/ztsys/ztsys_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

class ZTSysRoutinesTest : public ZTSysTest {
 protected:
  void SetUp() override {
    ZTSysTest::SetUp();
    InstallFromTemplate();
    // Connected as the program connects, without its log-on.
    const auto Reg = std::make_unique<TfwSysRegSettings>(nullptr, ZTSysTitle);
    DBObject()->Connect(u"", Reg->DatabaseName, Reg->DatabaseName, Reg->DatabasePassword, DataFolder(), Reg->Port,
                        u"Administrator", Reg->Signature);
    ASSERT_TRUE(DBObject()->Connected());
  }
  static std::string One(std::u16string_view SQL) {
    const std::vector<std::string> Result = Rows(SQL);
    return Result.size() == 1 ? Result[0] : "<" + std::to_string(Result.size()) + " rows>";
  }
  static void Run(std::u16string_view SQL) { DBObject()->DB()->Execute(SQL); }
};

struct TQueryCase {
  const char16_t* SQL;
  std::vector<std::string> Rows;
};

void ExpectCases(const std::vector<TQueryCase>& Cases, std::vector<std::string> (*Read)(std::u16string_view)) {
  for (const TQueryCase& Case : Cases) EXPECT_EQ(Read(Case.SQL), Case.Rows) << U8(Case.SQL);
}

TEST_F(ZTSysRoutinesTest, TheFirstStartLeavesTheFrameworkAndTheCoOperativeRows) {
  ExpectCases(
      {
          // The framework's own tables came first, then ZTSys's scripts.
          {u"SELECT COUNT(*) > 0 FROM Types", {"True"}},
          {u"SELECT Name FROM Resources WHERE ID = 157", {"YearStartDate"}},
          {u"SELECT CAST(SQLStr AS VARCHAR(20)) FROM Resources WHERE ID = 157", {"2026-10-01"}},
          {u"SELECT COUNT(*) FROM Resources WHERE Name = 'Farmer Card'", {"1"}},
          {u"SELECT COUNT(*) FROM Resources WHERE Name = 'Daily Activity'", {"1"}},
          {u"SELECT Name FROM BusinessObjects WHERE Name IN ('Farmers', 'Societies', 'Depots') ORDER BY Name",
           {"Depots", "Farmers", "Societies"}},
          // The first administrator, with a scrambled password and the top level.
          {u"SELECT ID, FullName, Password <> '' FROM People WHERE SecurityLevelID > 0",
           {"1|Administrator|True"}},
          // The example records: three farmers numbered by their societies' station marks.
          {u"SELECT P.FirstName, F.ZTIDNum FROM Farmers F JOIN People P ON P.ID = F.ID ORDER BY F.ID",
           {"Ama|HD001-0001", "Kofi|HD001-0002", "Esi|HD002-0001"}},
      },
      Rows);
  // Nothing in the scripts holds a built-in password: the engine's administrator takes the registry's.
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM People WHERE Password = 'Tr33-Frog!'"), "0");
}

TEST_F(ZTSysRoutinesTest, TheBagPriceIsThePriceWhosePeriodHoldsTheDate) {
  // The example price runs from the year's start without an end.
  Run(u"INSERT INTO Prices (Name, DateStart, DateEnd, ValueOfBag) VALUES "
      u"('Last season', DATE '2025-10-01', DATE '2026-09-30', 700), ('Raise', DATE '2027-01-01', NULL, 900)");
  ExpectCases(
      {
          {u"SELECT ValueOfBag(DATE '2026-10-01') FROM Depots", {"800"}},
          {u"SELECT ValueOfBag(DATE '2026-12-31') FROM Depots", {"800"}},
          {u"SELECT ValueOfBag(DATE '2027-01-01') FROM Depots", {"900"}},
          {u"SELECT ValueOfBag(DATE '2026-09-30') FROM Depots", {"700"}},
          {u"SELECT ValueOfBag(DATE '2025-09-30') FROM Depots", {"0"}},
      },
      Rows);
  Run(u"DELETE FROM Prices");
  EXPECT_EQ(One(u"SELECT ValueOfBag(DATE '2026-11-15') FROM Depots"), "0");
}

TEST_F(ZTSysRoutinesTest, ANewCoOperativeNumberTakesTheSocietysNextSerial) {
  // Each call its own statement text: the engine hands back the kept result of a text it ran before, even
  // when the function itself changed the rows (the windows' statements name the farmer, so differ).
  ExpectCases(
      {
          {u"SELECT NewZTIDNum(1) AS N1 FROM Societies WHERE ID = 1", {"HD001-0003"}},
          {u"SELECT NewZTIDNum(1) AS N2 FROM Societies WHERE ID = 1", {"HD001-0004"}},
          {u"SELECT NewZTIDNum(2) FROM Societies WHERE ID = 2", {"HD002-0002"}},
          {u"SELECT NewZTIDNum(99) FROM Societies WHERE ID = 1", {"-no society-"}},
      },
      Rows);
  // Past four digits the serial grows, it never wraps.
  Run(u"UPDATE Societies SET LastZTIDSerial = 9998 WHERE ID = 1");
  EXPECT_EQ(One(u"SELECT NewZTIDNum(1) AS N3 FROM Societies WHERE ID = 1"), "HD001-9999");
  EXPECT_EQ(One(u"SELECT NewZTIDNum(1) AS N4 FROM Societies WHERE ID = 1"), "HD001-10000");
  EXPECT_EQ(One(u"SELECT LastZTIDSerial FROM Societies WHERE ID = 2"), "2");
}

TEST_F(ZTSysRoutinesTest, TheYearStartAndTheMembershipDefaultsComeFromTheInternalVariables) {
  const std::u16string OneRow = u" FROM People WHERE ID = (SELECT MIN(ID) FROM People)";
  EXPECT_EQ(One(u"SELECT YearStartDate()" + OneRow), One(u"SELECT DATE '2026-10-01'" + OneRow));
  EXPECT_EQ(One(u"SELECT YearStartDate FROM YearStartDateFunc"), One(u"SELECT DATE '2026-10-01'" + OneRow));
  EXPECT_EQ(One(u"SELECT MembershipStartDate()" + OneRow), One(u"SELECT DATE '2026-10-01'" + OneRow));
  EXPECT_EQ(One(u"SELECT DefaultShareCapital(), DefaultEntranceFee(), DefaultDues()" + OneRow), "50|10|20");
  // Saving row 157 redefines the function; an amount changes with its row.
  Run(u"UPDATE Resources SET SQLStr = '2024-10-01' WHERE ID = 157");
  EXPECT_EQ(ExecSQL(u"ALTER FUNCTION YearStartDate() RETURNS DATE BEGIN DECLARE RESULT DATE DEFAULT "
                    u"CAST('2024-10-01' AS DATE); RETURN RESULT; END"),
            u"SQL Executed OK");
  EXPECT_EQ(One(u"SELECT YearStartDate FROM YearStartDateFunc"), One(u"SELECT DATE '2024-10-01'" + OneRow));
  // (Other statement texts than above: the engine keeps the result of a statement over unchanged tables.)
  EXPECT_EQ(One(u"SELECT MembershipStartDate() AS Changed" + OneRow), One(u"SELECT DATE '2024-10-01'" + OneRow));
  Run(u"UPDATE Resources SET SQLStr = '25.5' WHERE Name = 'DefaultDues'");
  EXPECT_EQ(One(u"SELECT DefaultDues() AS Changed" + OneRow), "25.5");
}

TEST_F(ZTSysRoutinesTest, AMergeKeepsTheFirstAndMovesTheSecondsRows) {
  // Kofi (3) is a duplicate of Ama (2) and has a field of his own and a transaction.
  Run(u"INSERT INTO CoopTransactions (FarmersID, SocietiesID, DateDone) VALUES (3, 1, DATE '2026-11-02')");
  DBObject()->ExecScript(u" SCRIPT BEGIN   CALL MergePeople(2, 3); END ");
  ExpectCases(
      {
          {u"SELECT ID FROM People WHERE ID IN (2, 3)", {"2"}},
          {u"SELECT ID, ZTIDNum FROM Farmers WHERE ID IN (2, 3)", {"2|HD001-0001"}},
          {u"SELECT FarmersID, COUNT(*) FROM FarmFields WHERE FarmersID IN (2, 3) GROUP BY FarmersID", {"2|2"}},
          {u"SELECT FarmersID FROM CoopTransactions", {"2"}},
      },
      Rows);
  // The same person twice, or one that does not exist, changes nothing.
  DBObject()->ExecScript(u" SCRIPT BEGIN CALL MergePeople(2, 2); END ");
  DBObject()->ExecScript(u" SCRIPT BEGIN CALL MergePeople(2, 77); END ");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM People"), "3");

  // Society 2 goes into society 1: its farmer and field move along, the second society goes.
  DBObject()->ExecScript(u" SCRIPT BEGIN CALL MergeSocieties(1, 2); END ");
  ExpectCases(
      {
          {u"SELECT ID, Name FROM Societies", {"1|Riverside"}},
          {u"SELECT DISTINCT SocietiesID FROM People WHERE SocietiesID IS NOT NULL", {"1"}},
          {u"SELECT DISTINCT SocietiesID FROM FarmFields", {"1"}},
      },
      Rows);
  DBObject()->ExecScript(u" SCRIPT BEGIN CALL MergeSocieties(1, 1); END ");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM Societies"), "1");
}

TEST_F(ZTSysRoutinesTest, TheSummariesCountMembersAndAddUpTheWeeks) {
  Run(u"UPDATE Farmers SET CoopMember = FALSE WHERE ID = 3");
  Run(u"INSERT INTO PrimaryEvacuations (DateDone, WkNum, DepotsID, SocietiesID, BagsSent, Credit, FieldBalance) "
      u"VALUES (DATE '2026-10-05', 1, 1, 1, 10, 2, 5), (DATE '2026-10-06', 1, 1, 2, 4, 1, 3), "
      u"(DATE '2026-10-12', 2, 1, 1, 7, 0, 1)");
  ExpectCases(
      {
          {u"SELECT SocietiesID, Society, Farmers, CoopMembers, CurrentFarmers FROM SocietyMembershipSummary "
           u"ORDER BY SocietiesID",
           {"1|Riverside|2|1|2", "2|Hilltop|1|1|1"}},
          {u"SELECT DepotsID, WkNum, PrimaryEvacuations, Credit, FieldBalance FROM DepotWeeklySummary ORDER BY WkNum",
           {"1|1|14|3|8", "1|2|7|0|1"}},
      },
      Rows);
}

}  // namespace
}  // namespace kvr::test
