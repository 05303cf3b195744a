// Moving members between societies: the depot cascade, the ticks, the checks before the move, and the
// move of the ticked people with their current memberships, all or nothing.
#include "apps/ztsys/ztsysmovemembers.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "framework/model/fwbogrid.h"
#include "framework/shell/fwmessagelog.h"
#include "platform/data/dbclientdataset.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uitoolbar.h"
#include "tests/apps/ztsys/ztsys_rapidentry_fixture.h"

#include <gtest/gtest.h>

namespace kvr::test {
namespace {

// Tests moving people from one society to another through a grid with a tick per person. Open
// picks the depot, both societies and fetches the source; ticks are then set by Tick or the Tick
// All button, and tbPost checks, asks and moves. Where takes a picture of the people's and
// memberships' societies, so a test can compare the state before and after. The tests cover the
// refused and the declined move, the one that goes through, and one that fails halfway and must
// leave the tables as they were.
class ZTSysMoveMembersTest : public ZTSysWindowsTest {
 protected:
  void SetUp() override {
    ZTSysWindowsTest::SetUp();
    Run(u"INSERT INTO Depots (Name, ReviVazMark, RegionsID) VALUES ('Coast Depot', 'CD', 1)");
    // Depot 2 is the Coast Depot inserted just before, which gives the cascade a second depot with
    // a society of its own.
    Run(u"INSERT INTO Societies (Name, DepotsID, RegionsID) VALUES ('Seaside', 2, 1)");
    // Ama (2) gets a current and a former membership, because a move must take along the first and
    // leave the second. Esi (4) is in Hilltop and serves as the one who must not be touched.
    Run(u"INSERT INTO MembershipDetails (FarmersID, SocietiesID, DateRenewed, \"Current\") VALUES "
        u"(2, 1, DATE '2026-10-01', TRUE), (2, 1, DATE '2025-10-01', FALSE), (3, 1, DATE '2026-10-01', TRUE), "
        u"(4, 2, DATE '2026-10-01', TRUE)");
    // The message log lives beside the main window.
    MainWindowHooks().MainWindow = [this] { return static_cast<TCustomForm*>(MainWindow); };
  }
  void TearDown() override {
    // The hook captures this fixture and its main window, so it is reset before the base class
    // takes the window down. The log text is shared between tests and is cleared for the same
    // reason: the next test must start without it.
    MainWindowHooks() = TfwMainWindowHooks();
    MessageLogText().clear();
    ZTSysWindowsTest::TearDown();
  }
  void Pick(TfwComboBox* aBox, const std::u16string& aText) {
    aBox->SetFocus();
    const int32_t Rows = aBox->Items().Count();
    for (int32_t I = 0; I < Rows; ++I) Key(VK_UP, {}, aBox);
    for (int32_t I = 0; I < Rows && aBox->Text() != aText; ++I) Key(VK_DOWN, {}, aBox);
    ASSERT_EQ(aBox->Text(), aText);
  }
  // Leaves out blank entries of the box, so the lists compared hold real names alone.
  static std::vector<std::u16string> Listed(TfwComboBox* aBox) {
    std::vector<std::u16string> Names;
    for (int32_t I = 0; I < aBox->Items().Count(); ++I)
      if (!Trim(aBox->Items().Strings(I)).empty()) Names.push_back(aBox->Items().Strings(I));
    return Names;
  }
  // The window with the source Riverside of Hill Depot fetched and aDest picked at the destination.
  TfmSocietiesMoveMembers* Open(const std::u16string& aDest = u"Hilltop") {
    auto* F = Make<TfmSocietiesMoveMembers>(&Application());
    F->Show();
    // The depot comes first, because leaving its box fills the society lists of both sides. A
    // destination picked earlier would be lost when that list is filled again.
    Pick(F->SourceDepotsLookup, u"Hill Depot");
    F->SourceSocietiesLookup->SetFocus();
    Pick(F->SourceSocietiesLookup, u"Riverside");
    Pick(F->DestSocietiesLookup, aDest);
    Click(F->tbFetch);
    return F;
  }
  // Gives a line such as "Kofi Boateng=1" per person. The walk runs the cursor to the end, so a
  // test that cares about the focused row has to set it again afterwards.
  static std::vector<std::string> Ticks(TClientDataSet& CDS) {
    std::vector<std::string> Result;
    for (CDS.First(); !CDS.Eof(); CDS.Next())
      Result.push_back(U8(CDS.FieldByName(u"FullName")->AsString()) + "=" +
                       (CDS.FieldByName(u"MoveThem")->AsBoolean() ? "1" : "0"));
    return Result;
  }
  // Flips the tick of one person, so a second call for the same ID would clear it. Posting the row
  // is what lets the window notice the change and enable its Post button.
  static void Tick(TClientDataSet& CDS, int32_t aID) {
    for (CDS.First(); !CDS.Eof() && CDS.FieldByName(u"ID")->AsInteger() != aID; CDS.Next()) {
    }
    ASSERT_FALSE(CDS.Eof()) << aID;
    CDS.Edit();
    CDS.FieldByName(u"MoveThem")->SetAsBoolean(!CDS.FieldByName(u"MoveThem")->AsBoolean());
    CDS.Post();
  }
  // Gives one text per person and per membership: "P2=1" is person 2 in society 1, and
  // "M22026-10-01=1" is the membership of farmer 2 renewed on 2026-10-01, in society 1. Sorting by
  // the text puts the memberships before the people and makes two calls comparable.
  static std::vector<std::string> Where() {
    return Rows(u"SELECT 'P' || CAST(ID AS VARCHAR(5)) || '=' || CAST(SocietiesID AS VARCHAR(5)) FROM People "
                u"WHERE ID IN (2, 3, 4) UNION ALL SELECT 'M' || CAST(FarmersID AS VARCHAR(5)) || CAST(DateRenewed AS "
                u"VARCHAR(12)) || '=' || CAST(SocietiesID AS VARCHAR(5)) FROM MembershipDetails ORDER BY 1");
  }
};

TEST_F(ZTSysMoveMembersTest, LeavingTheSourceDepotListsBothSidesSocietiesOfThatDepot) {
  auto* F = Make<TfmSocietiesMoveMembers>(&Application());
  F->Show();
  EXPECT_EQ(F->Caption(), ZTSysMoveMembersCaption);
  EXPECT_EQ(F->Width(), 880);
  EXPECT_EQ(F->Height(), 700);
  EXPECT_EQ(F->tbPost->ImageIndex(), 30);
  EXPECT_EQ(F->SourceDepotsLabel->Caption(), u"Pick Source Depot");
  EXPECT_EQ(F->DestSocietiesLabel->Caption(), u"Pick Dest Society");
  EXPECT_EQ(Listed(F->SourceDepotsLookup), (std::vector<std::u16string>{u"Coast Depot", u"Hill Depot"}));
  Pick(F->SourceDepotsLookup, u"Coast Depot");
  F->SourceSocietiesLookup->SetFocus();
  EXPECT_EQ(F->SocietiesLookupSQLStr, u"SELECT Name, ID FROM Societies WHERE DepotsID = %d ORDER BY Name");
  EXPECT_EQ(Listed(F->SourceSocietiesLookup), std::vector<std::u16string>{u"Seaside"});
  // The destination takes over the source depot as a starting point, though it can be changed on
  // its own afterwards.
  EXPECT_EQ(F->DestDepotsLookup->Text(), u"Coast Depot");
  EXPECT_EQ(Listed(F->DestSocietiesLookup), std::vector<std::u16string>{u"Seaside"});
  // The destination depot alone changes only the destination's societies.
  Pick(F->DestDepotsLookup, u"Hill Depot");
  F->DestSocietiesLookup->SetFocus();
  EXPECT_EQ(Listed(F->DestSocietiesLookup), (std::vector<std::u16string>{u"Hilltop", u"Riverside"}));
  EXPECT_EQ(Listed(F->SourceSocietiesLookup), std::vector<std::u16string>{u"Seaside"});
  // No society picked: nothing fetched.
  Click(F->tbFetch);
  EXPECT_EQ(LastTimedMessage(), U8(ZTSysPickSocietyToFetch));
  EXPECT_FALSE(F->Grid->CDS().Active());
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysActivateBeforeTickAll));
  Click(F->tbTickAll);
}

TEST_F(ZTSysMoveMembersTest, TickAllTwiceRestoresEveryTickAndTheSameSocietyCannotBeTheDestination) {
  TfmSocietiesMoveMembers* F = Open(u"Riverside");
  TClientDataSet& CDS = F->Grid->CDS();
  ASSERT_EQ(CDS.RecordCount(), 2);
  EXPECT_FALSE(F->tbPost->Enabled());
  // The tick is the one column open to editing; a changed name or ID would otherwise be typed into
  // a window that only moves people.
  EXPECT_TRUE(CDS.FieldByName(u"ID")->ReadOnly());
  EXPECT_TRUE(CDS.FieldByName(u"FullName")->ReadOnly());
  EXPECT_FALSE(CDS.FieldByName(u"MoveThem")->ReadOnly());
  Tick(CDS, 3);
  EXPECT_TRUE(F->tbPost->Enabled());
  F->Grid->View().SetFocusedRow(1);
  const std::vector<std::string> Start = Ticks(CDS);
  EXPECT_EQ(Start, (std::vector<std::string>{"Ama Mensah=0", "Kofi Boateng=1"}));
  // Ticks has moved the cursor, so Kofi's row is focused again. The check after the click can then
  // show that Tick All returns to the row it started from.
  F->Grid->View().SetFocusedRow(1);
  Click(F->tbTickAll);
  EXPECT_EQ(U8(CDS.FieldByName(u"FullName")->AsString()), "Kofi Boateng");
  // Tick All inverts each row and does not set them: 0 and 1 become 1 and 0, and the second click
  // brings back the mixture from the start.
  EXPECT_EQ(Ticks(CDS), (std::vector<std::string>{"Ama Mensah=1", "Kofi Boateng=0"}));
  Click(F->tbTickAll);
  EXPECT_EQ(Ticks(CDS), Start);

  const std::vector<std::string> Before = Where();
  // Source and destination are both Riverside here. The move is refused with a timed message
  // before its question, so no dialog is scripted.
  Click(F->tbPost);
  EXPECT_EQ(LastTimedMessage(), U8(ZTSysCannotMove));
  EXPECT_EQ(Where(), Before);
  // Closing with the ticks unposted asks, and stays open on No.
  ScriptedDialogs().Expect(dkMessage, std::u16string(SDataNotPosted)).Result = mrNo;
  Click(F->MainToolbar->tbClose);
  EXPECT_TRUE(F->Visible());
  ScriptedDialogs().Expect(dkMessage, std::u16string(SDataNotPosted)).Result = mrYes;
  Click(F->MainToolbar->tbClose);
  EXPECT_FALSE(F->Visible());
}

TEST_F(ZTSysMoveMembersTest, YesMovesTheTickedPeopleAndTheirCurrentMemberships) {
  // An older entry is put into the log to show that the move clears it before writing its own
  // lines.
  MessageLogText() = u"an earlier entry";
  TfmSocietiesMoveMembers* F = Open();
  TClientDataSet& CDS = F->Grid->CDS();
  Click(F->tbTickAll);
  Screenshot(F, "ztsys_move_members");
  const std::vector<std::string> Before = Where();
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysMoveQuestion)).Result = mrNo;
  Click(F->tbPost);
  EXPECT_EQ(LastTimedMessage(), "Cancelled");
  EXPECT_EQ(Where(), Before);
  // Declining must keep the fetched rows and their ticks, as the next click posts them without a
  // new fetch.
  ASSERT_TRUE(CDS.Active());

  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysMoveQuestion)).Result = mrYes;
  Click(F->tbPost);
  // Ama's old membership stays where it was; Esi was never listed.
  EXPECT_EQ(Where(), (std::vector<std::string>{"M22025-10-01=1", "M22026-10-01=2", "M32026-10-01=2", "M42026-10-01=2",
                                               "P2=2", "P3=2", "P4=2"}));
  EXPECT_EQ(LastTimedMessage(), "Data moved 2 People and Membership records from society: Riverside to society Hilltop.");
  // The log holds the move alone.
  EXPECT_NE(MessageLogText().find(u"Data moved 2 Membership records from society: Riverside to society Hilltop."),
            std::u16string::npos);
  EXPECT_EQ(MessageLogText().find(u"an earlier entry"), std::u16string::npos);
  // The move is logged as a single row on the source society (LinkID 1), not as one per person,
  // although two people were moved.
  EXPECT_EQ(Rows(u"SELECT LinkTable, ChangeType, StatusID, LinkID FROM EditHistory"),
            std::vector<std::string>{"Societies|UPDATE|1|1"});
  // After the move the grid is closed and Post disabled, so the same ticks cannot be posted a
  // second time.
  EXPECT_FALSE(F->tbPost->Enabled());
  EXPECT_FALSE(CDS.Active());
  EXPECT_FALSE(F->Grid->Q()->Active());
}

TEST_F(ZTSysMoveMembersTest, AMoveFailingHalfWayMovesNobody) {
  TfmSocietiesMoveMembers* F = Open();
  Tick(F->Grid->CDS(), 2);
  const std::vector<std::string> Before = Where();
  // The people move; the memberships cannot.
  Run(u"ALTER TABLE MembershipDetails DROP COLUMN \"Current\"");
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysMoveQuestion)).Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, u"Kestrel Error #700 An error was found in the statement at line 1 and column 71 "
                                      u"(The column Current does not exist in the table MembershipDetails)");
  Click(F->tbPost);
  // Ama was ticked and her update had run before the error. Finding her in society 1 again shows
  // that both updates share one transaction.
  EXPECT_EQ(Rows(u"SELECT ID, SocietiesID FROM People WHERE ID IN (2, 3) ORDER BY ID"),
            (std::vector<std::string>{"2|1", "3|1"}));
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM EditHistory"), "0");
  EXPECT_FALSE(DBObject()->DB()->InTransaction());
  // The ticks stay for another try.
  EXPECT_TRUE(F->Grid->CDS().Active());
  // The Post button stays enabled because the ticked rows are still waiting to be moved.
  EXPECT_TRUE(F->tbPost->Enabled());
}

}  // namespace
}  // namespace kvr::test
