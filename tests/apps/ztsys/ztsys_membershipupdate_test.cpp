// The society membership update window: every cell change written at once, in a transaction of its
// own, and the merge of a person entered twice.
#include "apps/ztsys/ztsysmembershipupdate.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "framework/documents/kvrreport.h"
#include "framework/shell/fwresources.h"
#include "framework/views/kvrdataviewer.h"
#include "platform/data/dbclientdataset.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uitoolbar.h"
#include "tests/apps/ztsys/ztsys_rapidentry_fixture.h"

#include <gtest/gtest.h>

namespace kvr::test {
namespace {

// Tests the window in which a society's members are edited in a grid and a posted cell is written
// straight to the database. Open shows the window, sets its date, picks a zone by keyboard and
// fetches it; Cell then edits one column of one person and posts the row, which sets off the
// write. The tests read the tables and EditHistory afterwards to see what was stored and logged.
// The window's date and the row the cursor stands on are state shared between steps: memberships
// and fields are filed under the date, and duplicate removal works on the current row.
class ZTSysMembershipUpdateTest : public ZTSysWindowsTest {
 protected:
  void SetUp() override {
    ZTSysWindowsTest::SetUp();
    TestClock().SetNow(EncodeDate(2026, 11, 2) + 0.4);
  }
  // Fetches aZone with the window's date at 2026-10-01. It makes a new window unless aWindow is
  // given, in which case that one is shown again. A test expecting a question from the fetch must
  // script it before calling this, since the click on tbFetch happens in here.
  TfmSocietiesMembershipUpdate* Open(const std::u16string& aZone = u"Riverside",
                                     TfmSocietiesMembershipUpdate* aWindow = nullptr) {
    TfmSocietiesMembershipUpdate* F = aWindow != nullptr ? aWindow : Make<TfmSocietiesMembershipUpdate>(&Application());
    F->Show();
    F->DateEdit->SetDate(EncodeDate(2026, 10, 1));
    F->luZones->SetFocus();
    const int32_t Rows = F->luZones->Items().Count();
    // Going up as many times as there are rows reaches the top from whichever row was selected.
    // The way down then stops at the zone's name, or after the same number of steps if the name is
    // not listed, which the check below reports.
    for (int32_t I = 0; I < Rows; ++I) Key(VK_UP, {}, F->luZones);
    for (int32_t I = 0; I < Rows && F->luZones->Text() != aZone; ++I) Key(VK_DOWN, {}, F->luZones);
    EXPECT_EQ(F->luZones->Text(), aZone);
    Click(F->tbFetch);
    return F;
  }
  // Types aValue into the cell of aColumn in the row of person aID, as the grid's editor commits it.
  static void Cell(TfmSocietiesMembershipUpdate* F, int32_t aID, const char16_t* aColumn, const std::u16string& aValue) {
    TClientDataSet& CDS = F->Grid->CDS();
    for (CDS.First(); !CDS.Eof() && CDS.FieldByName(u"ID")->AsInteger() != aID; CDS.Next()) {
    }
    ASSERT_FALSE(CDS.Eof()) << aID;
    CDS.Edit();
    CDS.FieldByName(aColumn)->SetAsString(aValue);
    CDS.Post();
  }
  static std::string EditHistory(std::u16string_view aTable) {
    return One(FormatValues(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = '%s'", aTable));
  }
};

TEST_F(ZTSysMembershipUpdateTest, TheFetchedZoneEnablesTheButtonsAndHidesPost) {
  auto* F = Make<TfmSocietiesMembershipUpdate>(&Application());
  F->Show();
  EXPECT_FALSE(F->tbPost->Visible());
  for (TToolButton* B : {F->tbShowLog, F->tbPrintReport, F->tbAddMember, F->tbRemoveDuplicate}) EXPECT_FALSE(B->Enabled());
  EXPECT_EQ(F->Width(), 1000);
  EXPECT_EQ(F->DateEdit->Date(), EncodeDate(2026, 11, 2));
  F->Close();
  // The window just closed is passed in again, so the check covers the same instance before and
  // after its first fetch.
  TfmSocietiesMembershipUpdate* G = Open(u"Riverside", F);
  EXPECT_EQ(G->Grid->CDS().RecordCount(), 2);
  for (TToolButton* B : {G->tbShowLog, G->tbPrintReport, G->tbAddMember, G->tbRemoveDuplicate}) EXPECT_TRUE(B->Enabled());
  EXPECT_TRUE(G->Grid->CDS().FieldByName(u"FieldSizes")->ReadOnly());
  EXPECT_EQ(G->Viewer->Title, u"Riverside");
  Screenshot(G, "ztsys_membership_update");
  // The zone's membership report.
  Click(G->tbPrintReport);
  EXPECT_EQ(ResByName(u"Single Zone Membership Report")->VariableID(), 1);
  EXPECT_EQ(ReportsList().ReportByName(u"Single Zone Membership Report")->ReportQuery()->RecordCount(), 2);
  // Closing never asks: every change is written already.
  Click(G->MainToolbar->tbClose);
  EXPECT_FALSE(G->Visible());
}

TEST_F(ZTSysMembershipUpdateTest, NamesGenderAndCardAreWrittenToThePersonAndLogged) {
  TfmSocietiesMembershipUpdate* F = Open();
  struct TCase {
    const char16_t* Column;
    const char16_t* Value;
    const char16_t* Check;
    std::string Row;
  };
  // The cases run in order on one person and build on each other. The "x" row expects 10019
  // because the "f" before it stored that value and a letter other than these must leave it alone.
  // The second Farmer case has a single word, which must empty LastName and not keep "Serwaa
  // Mensah".
  const TCase Cases[] = {
      {u"Farmer", u"Ama Serwaa Mensah", u"SELECT FirstName, LastName FROM People WHERE ID = 2", "Ama|Serwaa Mensah"},
      {u"Farmer", u"Ama", u"SELECT FirstName, LastName FROM People WHERE ID = 2", "Ama|"},
      {u"Gender", u"m", u"SELECT GenderID FROM People WHERE ID = 2", "10018"},
      {u"Gender", u"f", u"SELECT GenderID FROM People WHERE ID = 2", "10019"},
      {u"Gender", u"x", u"SELECT GenderID FROM People WHERE ID = 2", "10019"},
      {u"IDCardNumber", u"GHA-7001", u"SELECT IDCardNumber FROM People WHERE ID = 2", "GHA-7001"},
      {u"DateOfBirth", u"1976-05-13", u"SELECT CAST(DateOfBirth AS VARCHAR(12)) FROM People WHERE ID = 2", "1976-05-13"},
  };
  for (const TCase& C : Cases) {
    Cell(F, 2, C.Column, C.Value);
    EXPECT_EQ(One(C.Check), C.Row) << U8(C.Column) << " " << U8(C.Value);
  }
  // Every write but the refused gender letter left its "EDT" row.
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'People' AND ChangeType = 'EDT' AND LinkID = 2"), "6");

  // Typed into the grid's cell editor, as the user does: Kofi's row, the gender column.
  TGridColumn* Gender = F->Grid->View().ColumnByField(u"Gender");
  ASSERT_NE(Gender, nullptr);
  // Rows count from 0, so 1 is the second one. The next assertion makes sure it is Kofi's before
  // anything is typed.
  F->Grid->View().SetFocusedRow(1);
  ASSERT_EQ(U8(F->Grid->CDS().FieldByName(u"Farmer")->AsString()), "Kofi Boateng");
  ASSERT_TRUE(F->Grid->Grid().ShowEditor(*Gender));
  // Selecting the whole text first makes the typed letter replace the old gender instead of being
  // added to it.
  Key('A', {ssCtrl}, F->Grid->Grid().Editor());
  Type(F->Grid->Grid().Editor(), u"f");
  Key(VK_RETURN, {}, F->Grid->Grid().Editor());
  // Return commits the editor to the field; this makes sure that a row still in edit state is
  // posted before the database is read.
  F->Grid->CDS().CheckBrowseMode();
  EXPECT_EQ(One(u"SELECT GenderID FROM People WHERE ID = 3"), "10019");
}

TEST_F(ZTSysMembershipUpdateTest, APhoneIsMatchedWithoutBlanksReplacedWhenChangedAndDeletedWhenCleared) {
  Run(u"INSERT INTO Phones (LinkTable, LinkID, PhoneNumber, PhonesTypeID) VALUES ('People', 2, '0244123456', 10071)");
  TfmSocietiesMembershipUpdate* F = Open();
  const std::string Ama = "SELECT ID, PhoneNumber FROM Phones WHERE LinkID = 2 AND LinkTable = 'People'";
  const std::vector<std::string> Stored = Rows(Utf8ToUtf16(Ama));
  ASSERT_EQ(Stored.size(), 1u);
  // The text before the bar is the ID of the Phones row. Finding the same ID after the change
  // proves that the row was updated in place, not deleted and added anew.
  const std::string PhoneID = Stored[0].substr(0, Stored[0].find('|'));
  // The same digits typed with blanks: nothing new.
  Cell(F, 2, u"PhoneNumbers", u"0244 123 456");
  EXPECT_EQ(Rows(Utf8ToUtf16(Ama)), Stored);
  // A changed number replaces the old one in its row.
  Cell(F, 2, u"PhoneNumbers", u"0555 777 888");
  EXPECT_EQ(Rows(Utf8ToUtf16(Ama)), std::vector<std::string>{PhoneID + "|0555 777 888"});
  // Cleared: the row goes.
  Cell(F, 2, u"PhoneNumbers", u"");
  EXPECT_EQ(Rows(Utf8ToUtf16(Ama)), std::vector<std::string>{});
  // A first number of a person is added as a mobile.
  Cell(F, 3, u"PhoneNumbers", u"020 111 2222");
  EXPECT_EQ(Rows(u"SELECT PhoneNumber, PhonesTypeID FROM Phones WHERE LinkID = 3"),
            std::vector<std::string>{"020 111 2222|10071"});
  // Four cells were posted but three are logged: the change, the deletion and the first number of
  // person 3. The number typed with blanks matched the stored one and wrote nothing.
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'Phones'"), "3");
}

TEST_F(ZTSysMembershipUpdateTest, AVolumeUpdatesTheYearsMembershipOrStartsANewOne) {
  Run(u"INSERT INTO MembershipDetails (FarmersID, SocietiesID, DateRenewed, DuesPaid, Volume) VALUES "
      u"(2, 1, DATE '2026-10-01', 20, 12), (2, 1, DATE '2025-10-01', 20, 9)");
  TfmSocietiesMembershipUpdate* F = Open();
  // Dues alone write nothing; the volume takes them along into the year's row.
  Cell(F, 2, u"Dues", u"25");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'MembershipDetails'"), "0");
  // The window's date is 2026-10-01, the renewal date of one of the rows, so that row is updated:
  // the volume goes from 12 to 40 and the dues from 20 to the 25 typed before. The row of 2025
  // keeps its figures and stays current.
  Cell(F, 2, u"Volume", u"40");
  EXPECT_EQ(Rows(u"SELECT CAST(DateRenewed AS VARCHAR(12)), DuesPaid, Volume, \"Current\" FROM MembershipDetails "
                 u"WHERE FarmersID = 2 ORDER BY DateRenewed"),
            (std::vector<std::string>{"2025-10-01|20|9|True", "2026-10-01|25|40|True"}));
  // Another year: the current rows are closed and one is added for the zone.
  F->DateEdit->SetDate(EncodeDate(2027, 10, 1));
  // No row has the date 2027-10-01, so one is added. Its dues are 25 because the grid row still
  // holds the value typed earlier. Both older rows lose their current flag but keep their figures.
  Cell(F, 2, u"Volume", u"55");
  EXPECT_EQ(Rows(u"SELECT CAST(DateRenewed AS VARCHAR(12)), SocietiesID, DuesPaid, Volume, \"Current\" FROM "
                 u"MembershipDetails WHERE FarmersID = 2 ORDER BY DateRenewed"),
            (std::vector<std::string>{"2025-10-01|1|20|9|False", "2026-10-01|1|25|40|False", "2027-10-01|1|25|55|True"}));
  // 0 writes nothing.
  Cell(F, 2, u"Volume", u"0");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM MembershipDetails WHERE FarmersID = 2"), "3");
}

TEST_F(ZTSysMembershipUpdateTest, ACellWriteFailingHalfWayIsShownAndLeavesNothingWritten) {
  Run(u"INSERT INTO MembershipDetails (FarmersID, SocietiesID, DateRenewed, Volume) VALUES (2, 1, DATE '2025-10-01', 9)");
  TfmSocietiesMembershipUpdate* F = Open();
  // Closing the current memberships goes through; the insert after it fails.
  Run(u"ALTER TABLE MembershipDetails DROP COLUMN DuesPaid");
  ScriptedDialogs().Expect(dkMessage, u"Kestrel Error #700 An error was found in the statement at line 1 and column 74 "
                                      u"(The column DuesPaid does not exist in the table MembershipDetails)");
  Cell(F, 2, u"Volume", u"40");
  // The flag is the point of this check: it had been set to False by the first statement, and True
  // shows that the rollback took that back along with the failed insert.
  EXPECT_EQ(Rows(u"SELECT Volume, \"Current\" FROM MembershipDetails WHERE FarmersID = 2"),
            std::vector<std::string>{"9|True"});
  // A transaction left open here would get in the way of the next cell, which starts one of its
  // own.
  EXPECT_FALSE(DBObject()->DB()->InTransaction());
}

TEST_F(ZTSysMembershipUpdateTest, FeesNeedAnEntranceDateAndUpdateTheTransactionOfThatDate) {
  Run(u"UPDATE Farmers SET DateJoined = NULL WHERE ID = 3");
  TfmSocietiesMembershipUpdate* F = Open();
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysNoEntranceDateForFee));
  Cell(F, 3, u"EntrFee", u"10");
  // After the refusal the cell is back at 0, so the grid does not show a fee that was not stored.
  EXPECT_EQ(F->Grid->CDS().FieldByName(u"EntrFee")->AsFloat(), 0);
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysNoEntranceDateForShares));
  Cell(F, 3, u"ShareCapital", u"50");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM CoopTransactions"), "0");

  Cell(F, 2, u"EntrFee", u"10");
  Cell(F, 2, u"ShareCapital", u"50");
  // Ordering by type puts the share capital (58567310) before the entrance fee (58567312),
  // although the fee was entered first. The payments are dated 2020-10-01 and not by the window's
  // 2026-10-01, as they belong to the entrance date.
  const std::u16string Payments =
      u"SELECT TransactionsTypeID, StatusID, SocietiesID, CAST(DateDone AS VARCHAR(12)), ReceivedFromFarmer FROM "
      u"CoopTransactions WHERE FarmersID = 2 ORDER BY TransactionsTypeID";
  EXPECT_EQ(Rows(Payments), (std::vector<std::string>{"58567310|58567318|1|2020-10-01|50", "58567312|58567318|1|2020-10-01|10"}));
  // There is already a fee of that date, so 15 replaces 10 in its row and the count of payments
  // stays at two.
  Cell(F, 2, u"EntrFee", u"15");
  EXPECT_EQ(Rows(Payments), (std::vector<std::string>{"58567310|58567318|1|2020-10-01|50", "58567312|58567318|1|2020-10-01|15"}));
  EXPECT_EQ(Rows(u"SELECT ChangeType, StatusID FROM EditHistory WHERE LinkTable = 'CoopTransactions' ORDER BY ID"),
            (std::vector<std::string>{"INSERT|58567318", "INSERT|58567310", "EDIT|-1"}));
}

TEST_F(ZTSysMembershipUpdateTest, NewFieldSizesAreReadWholeAndReplaceTheDatesFieldsAfterAsking) {
  TfmSocietiesMembershipUpdate* F = Open();
  const std::u16string Fields =
      u"SELECT AcreageTotal, AcreageCocoa, SocietiesID FROM FarmFields WHERE FarmersID = 3 AND DateDone = DATE "
      u"'2026-10-01' ORDER BY ID";
  // The 0 is skipped, so three items give two fields. A size fills both acreages: 2.5 becomes 2.5
  // total and 2.5 cocoa.
  Cell(F, 3, u"NewFieldSizes", u"2.5,0,1");
  EXPECT_EQ(Rows(Fields), (std::vector<std::string>{"2.5|2.5|1", "1|1|1"}));
  EXPECT_EQ(LastTimedMessage(), "2 FarmFields records added");
  // A wrong item: nothing deleted, nothing added.
  ScriptedDialogs().Expect(dkMessage, FormatValues(ZTSysFieldSizeNotNumber, u"x"));
  // The valid 2.5 in front of the x is not stored either, as the list is read to its end before
  // anything is written. The question about replacing is not scripted, so the wrong item has to be
  // reported ahead of it.
  Cell(F, 3, u"NewFieldSizes", u"2.5,x");
  EXPECT_EQ(Rows(Fields), (std::vector<std::string>{"2.5|2.5|1", "1|1|1"}));
  // No keeps the fields of the date; Yes replaces them.
  ScriptedDialogs().Expect(dkMessage, FormatValues(ZTSysReplaceFieldsQuestion, 2)).Result = mrNo;
  Cell(F, 3, u"NewFieldSizes", u"3");
  EXPECT_EQ(Rows(Fields).size(), 2u);
  ScriptedDialogs().Expect(dkMessage, FormatValues(ZTSysReplaceFieldsQuestion, 2)).Result = mrYes;
  Cell(F, 3, u"NewFieldSizes", u"3.25");
  EXPECT_EQ(Rows(Fields), std::vector<std::string>{"3.25|3.25|1"});
  EXPECT_EQ(LastTimedMessage(), "1 FarmFields record added");
  // The older field of another date stays.
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM FarmFields WHERE FarmersID = 3"), "2");
}

TEST_F(ZTSysMembershipUpdateTest, RemoveDuplicateMergesTheSecondOfANameIntoTheFirstAfterShowingBoth) {
  // The second added name differs in letter case and has no birth date, so the test shows that
  // names match regardless of case and what the question prints for a missing date.
  Run(u"INSERT INTO People (FullName, SocietiesID, DateOfBirth) VALUES ('Ama Mensah', 1, DATE '1975-04-12'), "
      u"('AMA MENSAH', 1, NULL)");
  Run(u"INSERT INTO Farmers (ID, ZTIDNum) SELECT ID, 'D' || CAST(ID AS VARCHAR(9)) FROM People WHERE ID > 4");
  Run(u"INSERT INTO Phones (LinkTable, LinkID, PhoneNumber) VALUES ('People', 2, '0244 1')");
  TfmSocietiesMembershipUpdate* F = Open();
  ASSERT_EQ(F->Grid->CDS().RecordCount(), 4);
  // Kofi's name is his alone.
  Cell(F, 3, u"Farmer", u"Kofi Boateng");
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysOnlyOneOfName));
  Click(F->tbRemoveDuplicate);

  Cell(F, 2, u"Farmer", u"Ama Mensah");
  // The rows of the name as the grid lists them: the first is kept, the second merged into it.
  std::vector<int32_t> Amas;
  TClientDataSet& CDS = F->Grid->CDS();
  for (CDS.First(); !CDS.Eof(); CDS.Next())
    if (U8(CDS.FieldByName(u"Farmer")->AsString()) != "Kofi Boateng") Amas.push_back(CDS.FieldByName(u"ID")->AsInteger());
  ASSERT_EQ(Amas.size(), 3u);
  // Builds the description of a person as the question words it, for example "2 (Ama Mensah, born
  // 1975-04-12, phone 0244 1)", or "6 (AMA MENSAH, born -, phone -)" where nothing is stored.
  auto Person = [](int32_t aID) {
    const std::string Born = aID == 6 ? "-" : "1975-04-12", Phone = aID == 2 ? "0244 1" : "-";
    return std::to_string(aID) + " (" + One(FormatValues(u"SELECT FullName FROM People WHERE ID = %d", aID)) + ", born " +
           Born + ", phone " + Phone + ")";
  };
  // The listing above ran the cursor to the end, so it is moved back to the first of the three.
  // The loop needs no end check, because this ID was just read from the same rows.
  for (CDS.First(); CDS.FieldByName(u"ID")->AsInteger() != Amas[0]; CDS.Next()) {
  }
  ScriptedDialogs()
      .Expect(dkMessage, Utf8ToUtf16("ID" + Person(Amas[0]) + " record will be kept, " + Person(Amas[1]) +
                                     " record will be removed. Continue?"))
      .Result = mrYes;
  Click(F->tbRemoveDuplicate);
  EXPECT_EQ(LastTimedMessage(), "Done");
  EXPECT_EQ(One(FormatValues(u"SELECT COUNT(*) FROM People WHERE ID = %d", Amas[1])), "0");
  // One click merges one pair: the third row of the name is still there, and the grid goes from
  // four rows to three.
  EXPECT_EQ(One(FormatValues(u"SELECT COUNT(*) FROM People WHERE ID IN (%d, %d)", Amas[0], Amas[2])), "2");
  EXPECT_EQ(F->Grid->CDS().RecordCount(), 3);
}

TEST_F(ZTSysMembershipUpdateTest, AZoneWithoutCurrentMembersOffersTheFormerOnes) {
  // Esi is the one person of Hilltop, so the zone is left without a current member.
  Run(u"UPDATE Farmers SET \"Current\" = FALSE WHERE ID = 4");
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysNoCurrentMembers)).Result = mrYes;
  TfmSocietiesMembershipUpdate* F = Open(u"Hilltop");
  ASSERT_TRUE(F->Grid->CDS().Active());
  EXPECT_EQ(F->Grid->CDS().RecordCount(), 1);
  EXPECT_EQ(U8(F->Grid->CDS().FieldByName(u"Farmer")->AsString()), "Esi Owusu");
  // With Esi moved to Riverside, Hilltop has no former members either. The Yes to the same
  // question then finds nobody, and a timed message says so.
  Run(u"UPDATE People SET SocietiesID = 1 WHERE ID = 4");
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysNoCurrentMembers)).Result = mrYes;
  Click(F->tbFetch);
  EXPECT_EQ(LastTimedMessage(), U8(ZTSysNoOlderMembers));
}

}  // namespace
}  // namespace kvr::test
