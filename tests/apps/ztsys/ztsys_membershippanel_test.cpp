// The membership update dashboard: the society's people under the two filters, the child grids
// following the person selected, New starting linked records, the report of the listed people and
// column widths set once.
#include "apps/ztsys/ztsysmembershippanel.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "platform/ui/uitoolbar.h"
#include "framework/data/fwlivequery.h"
#include "framework/documents/kvrreport.h"
#include "framework/forms/uListForms.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwresources.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uidatectrls.h"
#include "tests/apps/ztsys/ztsys_rapidentry_fixture.h"

#include <gtest/gtest.h>

namespace kvr::test {
namespace {

// Drives the membership dashboard with clicks and key presses and reads the results back from its
// queries, the business objects and the reports. SetUp adds people to the fixture's data, puts the
// panel on a tab page and focuses that page. A test then picks a society in SocietiesLookup and,
// where it needs people, calls Activate, which sets both filter boxes and fills the people grid.
// The child grids and their New buttons work on the person selected there, so the tests move that
// selection by keyboard first. Messages and modal forms are scripted before the click that raises
// them.
class ZTSysMembershipPanelTest : public ZTSysWindowsTest {
 protected:
  void SetUp() override {
    ZTSysWindowsTest::SetUp();
    // The clock holds a date plus 0.4 of a day, which is 09:36. The panel's date edit is later
    // compared with the bare date, so a time of day leaking into it would show up.
    TestClock().SetNow(EncodeDate(2026, 11, 2) + 0.4);
    // Riverside (1) holds besides Ama and Kofi: a person who is no farmer, a current farmer who is no
    // co-operative member and a co-operative member who is no longer current.
    Run(u"INSERT INTO People (FullName, SocietiesID, GenderID) VALUES ('Yaw Darko', 1, 10018), "
        u"('Abena Ofori', 1, 10019), ('Kojo Asante', 1, 10018), ('Efua Other Zone', 2, 10019)");
    // The two comparisons fill CoopMember and "Current" in that order: Kojo Asante gets TRUE and
    // FALSE, Abena Ofori FALSE and TRUE. Yaw Darko gets no Farmers row at all, which makes him the
    // person who is no farmer.
    Run(u"INSERT INTO Farmers (ID, ZTIDNum, CoopMember, \"Current\") SELECT ID, 'X' || CAST(ID AS VARCHAR(9)), "
        u"FullName = 'Kojo Asante', FullName = 'Abena Ofori' FROM People WHERE FullName IN ('Abena Ofori', 'Kojo Asante')");
    // Person 2 gets two memberships and person 3 one, with different volumes, so the Volume column
    // alone tells whose rows a child grid shows and in what order.
    Run(u"INSERT INTO MembershipDetails (FarmersID, SocietiesID, DateRenewed, Volume) VALUES "
        u"(2, 1, DATE '2025-10-01', 11), (2, 1, DATE '2026-10-01', 12), (3, 1, DATE '2026-10-01', 30)");
    Page = Pages->NewTab(u"Membership Updates Dashboard", 0, true);
    Panel = Make<TMembershipUpdatePanel>(Page);
    Panel->SetAlign(alClient);
    MainWindow->Show();
    Pages->SendFocusToPage(u"Membership Updates Dashboard");
  }
  // Returns one line per row with the fields joined by a bar, such as "Ama Mensah|CoopMem". A
  // closed dataset gives "<closed>", which keeps it apart from an open one without rows, which
  // gives an empty list. The walk moves the cursor, so the bookmark puts the selected row back for
  // the steps that follow.
  static std::vector<std::string> Listed(TDataSet& Q, std::initializer_list<const char16_t*> aFields) {
    std::vector<std::string> Lines;
    if (!Q.Active()) return {"<closed>"};
    const TBookmark Here = Q.GetBookmark();
    for (Q.First(); !Q.Eof(); Q.Next()) {
      std::string Line;
      for (const char16_t* Field : aFields) Line += (Line.empty() ? "" : "|") + U8(Q.FieldByName(Field)->AsString());
      Lines.push_back(Line);
    }
    Q.GotoBookmark(Here);
    return Lines;
  }
  std::vector<std::string> People() { return Listed(*Panel->PeopleGrid->Q(), {u"FullName", u"Status"}); }
  std::string Current() { return U8(Panel->PeopleGrid->Q()->FieldByName(u"FullName")->AsString()); }
  // A click toggles a box, so a box is clicked only when its state differs from the one wanted.
  // This makes the call independent of what an earlier Activate left behind.
  void Activate(bool aCoop, bool aCurrent) {
    if (Panel->cbCoopMembers->Checked() != aCoop) Click(Panel->cbCoopMembers);
    if (Panel->cbCurrent->Checked() != aCurrent) Click(Panel->cbCurrent);
    Click(Panel->btnActivate);
  }
  int32_t Width(const char16_t* aField) { return Panel->PeopleGrid->View().ColumnByField(aField)->Width(); }

  TfwTabSheet* Page = nullptr;
  TMembershipUpdatePanel* Panel = nullptr;
};

TEST_F(ZTSysMembershipPanelTest, ActivateNeedsASociety) {
  EXPECT_TRUE(Panel->cbCurrent->Checked());
  EXPECT_FALSE(Panel->cbCoopMembers->Checked());
  EXPECT_FALSE(Panel->btnPrint->Enabled());
  // The date edit starts on the test clock's day, without its 0.4 of time.
  EXPECT_EQ(Panel->DateEdit->Date(), EncodeDate(2026, 11, 2));
  // The message has to be scripted before the click, because the click itself raises it.
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysPickSocietyToActivate));
  Click(Panel->btnActivate);
  EXPECT_FALSE(Panel->PeopleGrid->Q()->Active());
  EXPECT_FALSE(Panel->btnPrint->Enabled());
}

// One setting of the two boxes with the people expected for it, written as "FullName|Status" in
// the order the grid lists them.
struct TFilterCase {
  bool Coop, Current;
  std::vector<std::string> People;
};

TEST_F(ZTSysMembershipPanelTest, TheFiltersNarrowTheSocietysPeople) {
  Panel->SocietiesLookup->SetID(1);
  const TFilterCase Cases[] = {
      {false, false,
       {"Abena Ofori|Active", "Ama Mensah|CoopMem", "Kofi Boateng|CoopMem", "Kojo Asante|CoopMem", "Yaw Darko|Inactive"}},
      {true, true, {"Ama Mensah|CoopMem", "Kofi Boateng|CoopMem"}},
      {true, false, {"Ama Mensah|CoopMem", "Kofi Boateng|CoopMem", "Kojo Asante|CoopMem"}},
      {false, true, {"Abena Ofori|Active", "Ama Mensah|CoopMem", "Kofi Boateng|CoopMem"}},
  };
  // The panel starts with Current ticked and Coop clear. The first case therefore clicks Current,
  // the second both boxes, the third Current again and the fourth both, so the list is narrowed
  // and widened within one window.
  for (const TFilterCase& C : Cases) {
    Activate(C.Coop, C.Current);
    EXPECT_EQ(People(), C.People) << C.Coop << C.Current;
  }
  EXPECT_TRUE(Panel->btnPrint->Enabled());
  EXPECT_TRUE(Panel->btnPrintSingle->Enabled());
  // The gender's name and the certificate come along.
  EXPECT_EQ(Listed(*Panel->PeopleGrid->Q(), {u"ID", u"Gender", u"UTZCert"})[1], "2|Female|False");
}

TEST_F(ZTSysMembershipPanelTest, TheChildGridsFollowThePersonSelected) {
  Panel->SocietiesLookup->SetID(1);
  Activate(false, false);
  EXPECT_EQ(Current(), "Abena Ofori");
  // Abena has no memberships. The expected empty list also proves that the child query is open,
  // since a closed one would give "<closed>".
  EXPECT_EQ(Listed(*Panel->MembershipDetailsGrid->Q(), {u"Volume"}), std::vector<std::string>{});
  Panel->PeopleGrid->Grid().SetFocus();
  Key(VK_DOWN, {}, &Panel->PeopleGrid->Grid());
  EXPECT_EQ(Current(), "Ama Mensah");
  // The newest renewal comes first: 12 belongs to 2026 and 11 to 2025, although 11 was inserted
  // before 12.
  EXPECT_EQ(Listed(*Panel->MembershipDetailsGrid->Q(), {u"Volume"}), (std::vector<std::string>{"12", "11"}));
  EXPECT_EQ(Listed(*Panel->FarmFieldsGrid->Q(), {u"AcreageTotal"}), std::vector<std::string>{"4.5"});
  Key(VK_DOWN, {}, &Panel->PeopleGrid->Grid());
  EXPECT_EQ(Current(), "Kofi Boateng");
  EXPECT_EQ(Listed(*Panel->MembershipDetailsGrid->Q(), {u"Volume"}), std::vector<std::string>{"30"});
  EXPECT_EQ(Panel->MembershipDetailsGrid->Toolbar().Title(), u"Membership Details Data");
  Screenshot(MainWindow, "ztsys_membership_dashboard");
}

TEST_F(ZTSysMembershipPanelTest, NewStartsARecordLinkedToThePersonTheSocietyAndTheDate) {
  Panel->SocietiesLookup->SetID(1);
  Activate(false, false);
  Panel->PeopleGrid->Grid().SetFocus();
  Key(VK_DOWN, {}, &Panel->PeopleGrid->Grid());
  ASSERT_EQ(Current(), "Ama Mensah");
  Panel->DateEdit->SetDate(EncodeDate(2026, 11, 5));
  // The date field is part of the case because the tables name it differently: DateRenewed for
  // memberships, DateDone for transactions and fields.
  struct TNewCase {
    TfwMembershipFormGrid* Grid;
    const char16_t* Table;
    const char16_t* DateField;
  };
  const TNewCase Cases[] = {{Panel->MembershipDetailsGrid, u"MembershipDetails", u"DateRenewed"},
                            {Panel->CoopTransactionsGrid, u"CoopTransactions", u"DateDone"},
                            {Panel->FarmFieldsGrid, u"FarmFields", u"DateDone"}};
  for (const TNewCase& C : Cases) {
    Click(C.Grid->tbNew);
    TfwLiveQuery* Data = BusObjByName(C.Table)->Dataset();
    // The state is asserted before the fields are read, because outside dsInsert the values would
    // come from some existing row and not from the record New started.
    ASSERT_EQ(Data->State(), dsInsert) << U8(C.Table);
    EXPECT_EQ(Data->FieldByName(u"FarmersID")->AsInteger(), 2);
    EXPECT_EQ(Data->FieldByName(u"SocietiesID")->AsInteger(), 1);
    EXPECT_EQ(Data->FieldByName(C.DateField)->AsDateTime(), EncodeDate(2026, 11, 5)) << U8(C.Table);
    // Dropping the started record leaves nothing in the insert state, which the last check of this
    // test relies on when it expects the refused New to have started no insert.
    Data->Cancel();
  }
  // A user whose level does not allow inserting gets no row, and nothing is set.
  DBObject()->SetSecurityLevel(5);
  ScriptedDialogs().Expect(dkMessage, u"sorry you do not have adequate security to insert this item");
  Click(Panel->MembershipDetailsGrid->tbNew);
  EXPECT_NE(BusObjByName(u"MembershipDetails")->Dataset()->State(), dsInsert);
}

TEST_F(ZTSysMembershipPanelTest, PrintCurrentDataPassesTheListedPeopleAndReturnsToTheRow) {
  Panel->SocietiesLookup->SetID(1);
  Activate(true, false);
  Panel->PeopleGrid->Grid().SetFocus();
  Key(VK_DOWN, {}, &Panel->PeopleGrid->Grid());
  ASSERT_EQ(Current(), "Kofi Boateng");
  const std::u16string IDs = Panel->ListedIDs();
  // The IDs follow the order of the names, Ama (2), Kofi (3), then Kojo. Kojo's ID was assigned at
  // the insert in SetUp, so it is looked up and not written out.
  EXPECT_EQ(U8(IDs), "2,3," + One(u"SELECT ID FROM People WHERE FullName = 'Kojo Asante'"));
  // The selection is made again from the first row, so the checks after printing start from a
  // known row whatever the walk over the IDs did.
  Panel->PeopleGrid->Q()->First();
  Key(VK_DOWN, {}, &Panel->PeopleGrid->Grid());
  ASSERT_EQ(Current(), "Kofi Boateng");
  Click(Panel->btnPrint);
  TfwReport* Report = ReportsList().ReportByName(ZTSysMembershipDashboardReport);
  // The very text returned by ListedIDs must stand in the report's condition, which ties the
  // printed people to the filtered list and not to the society as a whole.
  EXPECT_NE(Report->ReportQuery()->SQL().Text().find(u"WHERE P.ID IN (" + IDs + u")"), std::u16string::npos);
  EXPECT_EQ(Listed(*Report->ReportQuery(), {u"FullName"}),
            (std::vector<std::string>{"Ama Mensah", "Kofi Boateng", "Kojo Asante"}));
  EXPECT_EQ(Current(), "Kofi Boateng");
  // Controls left disabled would keep the grids from following the cursor, so printing has to
  // enable them again as well as return to Kofi's row.
  EXPECT_FALSE(Panel->PeopleGrid->Q()->ControlsDisabled());
  // The child grids follow the people again.
  Pages->SendFocusToPage(u"Membership Updates Dashboard");
  Panel->PeopleGrid->Grid().SetFocus();
  Key(VK_UP, {}, &Panel->PeopleGrid->Grid());
  EXPECT_EQ(Current(), "Ama Mensah");
  EXPECT_EQ(Listed(*Panel->MembershipDetailsGrid->Q(), {u"Volume"}), (std::vector<std::string>{"12", "11"}));
}

TEST_F(ZTSysMembershipPanelTest, TheMembershipReportRunsForTheChosenSociety) {
  Panel->SocietiesLookup->SetID(2);
  Click(Panel->btnPrintSingle);
  EXPECT_EQ(ResByName(ZTSysSingleZoneMembershipReport)->VariableID(), 2);
  TfwReport* Report = ReportsList().ReportByName(ZTSysSingleZoneMembershipReport);
  EXPECT_EQ(Listed(*Report->ReportQuery(), {u"FullName"}), (std::vector<std::string>{"Esi Owusu"}));
  // None chosen: the report runs for -1, for which the runner offers the societies to pick from.
  Panel->SocietiesLookup->SetItemIndex(0);
  // The handler for the modal list is registered before the click and closes the list without a
  // pick. The report then finds no data, and the No scripted next ends it, with the variable still
  // at -1.
  ExpectModal<TfwBaseListForm>([](TfwBaseListForm& List) { List.Close(); });
  ScriptedDialogs().Expect(dkMessage, u"Report does not seem to contain any database data, continue?").Result = mrNo;
  Click(Panel->btnPrintSingle);
  EXPECT_EQ(ResByName(ZTSysSingleZoneMembershipReport)->VariableID(), -1);
}

TEST_F(ZTSysMembershipPanelTest, ThePeopleColumnsAreSizedAtTheFirstActivateOnly) {
  Panel->SocietiesLookup->SetID(1);
  Activate(false, false);
  EXPECT_TRUE(Panel->ColumnWidthsSet);
  // The first three widths are exact, while Status, ZTIDNum and FullName have only a lower bound.
  EXPECT_EQ(Width(u"ID"), 70);
  EXPECT_EQ(Width(u"Gender"), 70);
  EXPECT_EQ(Width(u"DateOfBirth"), 90);
  EXPECT_GE(Width(u"Status"), 50);
  EXPECT_GE(Width(u"ZTIDNum"), 110);
  EXPECT_GE(Width(u"FullName"), 150);
  // Stands for a width the user dragged. If the second Activate sized the columns again, ID would
  // be back at 70 instead of 120.
  Panel->PeopleGrid->View().ColumnByField(u"ID")->SetWidth(120);
  Panel->SocietiesLookup->SetID(2);
  Activate(true, true);
  EXPECT_EQ(Width(u"ID"), 120);
}

}  // namespace
}  // namespace kvr::test
