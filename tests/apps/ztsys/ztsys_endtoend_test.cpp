// ZTSys from its first start through every task window: the main window's pages, each window or page
// opened through its action from the home page's tiles (the Help menu's year-start entry too), a new
// member registered and a delivery of the member posted, and the activity viewer listing the actions
// used, whose links open them again.
#include "apps/ztsys/uFarmerSearch.h"
#include "apps/ztsys/uLMCSVImport.h"
#include "apps/ztsys/ztsysdeliveries.h"
#include "apps/ztsys/ztsyssurveyimport.h"
#include "apps/ztsys/ztsysmappingimport.h"
#include "apps/ztsys/ztsysmembershippanel.h"
#include "apps/ztsys/ztsysmembershipupdate.h"
#include "apps/ztsys/ztsysmerge.h"
#include "apps/ztsys/ztsysmovemembers.h"
#include "apps/ztsys/ztsysnewmember.h"
#include "apps/ztsys/ztsysvariables.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/forms/fwfieldlayouts.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/views/kvractivityviewer.h"
#include "framework/views/kvrhomedashboard.h"
#include "framework/views/kvrschedulers.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbclientdataset.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/tiles/uitiles.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uitoolbar.h"
#include "tests/apps/ztsys/ztsys_fixture.h"

#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

class ZTSysEndToEndTest : public ZTSysTest {
 protected:
  // The first start in the scratch folder with the example records, the administrator logged on and
  // the main window shown and activated.
  void StartFirstTime() {
    // A working day of the season; the diary and the delivery date follow it.
    TestClock().SetNow(EncodeDate(2026, 11, 2) + 0.4);
    ExpectAdminPassword(ztsys_test::AdminPassword, ztsys_test::AdminPassword);
    ScriptedDialogs().Expect(dkMessage, ztsys_test::ExamplesQuestion).Result = mrYes;
    ExpectLogOn(ztsys_test::AdminPassword);
    ASSERT_EQ(StartZTSys(Options()), zsMainWindow);
    ScriptedDialogs().VerifyAllUsed();
    Main = dynamic_cast<TMainForm*>(Application().MainForm());
    ASSERT_NE(Main, nullptr);
    Main->Show();
    // The window manager's activation, which the offscreen platform does not send.
    if (!Main->MainApp->ActivationItemsAdded) Main->OnActivate(Main);
    Pages = Main->MainApp->PageControl;
    auto* Home = dynamic_cast<TfwViewEntitiesDashboard*>(Main->MainApp->ViewEntities);
    ASSERT_NE(Home, nullptr);
    Tiles = Home->LargeEntitiesTB;
    ASSERT_NE(Tiles, nullptr);
  }

  // Clicks the "Actions" tile of aTable's group on the home page and picks aCaption from its menu.
  bool PickAction(std::u16string_view aTable, std::u16string_view aCaption) {
    Pages->SendFocusToPage(fwViewEntitiesCaption);
    TTileGroup* Group = Tiles->GroupOf(aTable);
    if (Group == nullptr) return false;
    for (int32_t I = 0; I < Group->TileCount(); ++I) {
      if (Group->Tiles(I)->Caption() != u"Actions") continue;
      const TRect R = Group->Tiles(I)->Bounds();
      bool Picked = false;
      TPopupMenu::PopupHook = [&Picked, aCaption](TPopupMenu& Menu) { Picked = Menu.PickShown(aCaption); };
      ClickAt(Tiles, TPoint{R.Left + R.Width() / 2, R.Top + R.Height() / 2});
      TPopupMenu::PopupHook = nullptr;
      return Picked;
    }
    return false;
  }

  // Picks aText in a combo box by the arrow keys, then leaves it, as a user tabbing on.
  void Pick(TfwComboBox* aBox, const std::u16string& aText) {
    aBox->SetFocus();
    const int32_t Rows = aBox->Items().Count();
    for (int32_t I = 0; I < Rows; ++I) Key(VK_UP, {}, aBox);
    for (int32_t I = 0; I < Rows && aBox->Text() != aText; ++I) Key(VK_DOWN, {}, aBox);
    ASSERT_EQ(aBox->Text(), aText);
    Key(VK_TAB, {}, aBox);
  }

  // Clicks the activity viewer's link whose text is aText; false when the page does not show it.
  bool ClickActivityLink(TfwAppActivityViewer* aViewer, const std::u16string& aText) {
    auto* Browser = WidgetAs<QTextBrowser>(aViewer);
    const QTextCursor Found = Browser->document()->find(QString::fromStdU16String(aText));
    if (Found.isNull()) return false;
    QTextCursor At(Browser->document());
    At.setPosition(Found.selectionStart() + 2);
    Browser->ensureCursorVisible();
    Browser->setTextCursor(At);
    Browser->ensureCursorVisible();
    const QPoint P = Browser->viewport()->mapTo(Browser, Browser->cursorRect(At).center());
    ClickAt(aViewer, TPoint{P.x(), P.y()});
    return true;
  }

  std::string One(std::u16string_view SQL) {
    const std::vector<std::string> R = Rows(SQL);
    return R.size() == 1 ? R[0] : "<" + std::to_string(R.size()) + " rows>";
  }

  TMainForm* Main = nullptr;
  TfwPageControl* Pages = nullptr;
  TfwBOTileBar* Tiles = nullptr;
};

// What an action opens: a window (then Page is empty) or a page of the main window.
struct TTaskCase {
  const char16_t* Table;
  const char16_t* Caption;
  // The table the activity is logged under; nullptr for an action that logs nothing.
  const char16_t* Logged;
  std::function<TCustomForm*(TMainForm&)> Window;
  const char16_t* Page;
  const char* Png;
};

TEST_F(ZTSysEndToEndTest, EveryTaskWindowOpensThroughItsActionAndTheActivityViewerReopensThem) {
  StartFirstTime();
  if (HasFatalFailure()) return;
  DBObject()->LogApplicationActivities = true;

  // The pages made at start-up; the diary first brought forward, then the system entities.
  for (std::u16string_view Caption : {fwViewEntitiesCaption, fwSchedulerCaption, fwDailyActivityCaption})
    EXPECT_TRUE(Pages->PageExists(Caption)) << U8(Caption);
  EXPECT_EQ(Pages->ActivePage()->Caption(), fwViewEntitiesCaption);
  auto* Diary = dynamic_cast<TfwBOScheduler*>(Main->MainApp->Scheduler);
  ASSERT_NE(Diary, nullptr);
  bool EventsSource = false;
  for (int32_t I = 0; I < Diary->SourceCount(); ++I) EventsSource |= Diary->SourceCaption(I) == u"Events";
  EXPECT_TRUE(EventsSource);
  // A diary event of today shows on the diary page once it is refreshed.
  const std::u16string Today = FormatDateTime(u"yyyy-mm-dd", Clock().Now());
  DBObject()->DB()->Execute(u"INSERT INTO Events (StaffID, DateStart, DateEnd, Memo) VALUES (1, TIMESTAMP '" + Today +
                            u" 10:00:00', TIMESTAMP '" + Today + u" 11:30:00', 'Zone meeting at Riverside')");
  Pages->SendFocusToPage(fwSchedulerCaption);
  ASSERT_TRUE(RightClick(Diary->Scheduler, u"Refresh"));
  bool Shown = false;
  for (int32_t I = 0; I < Diary->Scheduler->EventCount(); ++I)
    Shown |= Diary->Scheduler->Events(I)->Caption() == u"Zone meeting at Riverside";
  EXPECT_TRUE(Shown);
  Screenshot(Main, "ztsys_endtoend_diary");

  auto Page = [](const char16_t*) -> std::function<TCustomForm*(TMainForm&)> { return nullptr; };
  const TTaskCase Cases[] = {
      {u"People", u"Show Farm-Fields Update Form", u"People",
       [](TMainForm& M) -> TCustomForm* { return M.MainApp->FarmFieldsForm; }, u"", "ztsys_task_farm_fields"},
      {u"People", u"Show Merge People Form", u"People",
       [](TMainForm& M) -> TCustomForm* { return M.MergeDuplicatePeopleForm; }, u"", "ztsys_task_merge_people"},
      {u"People", u"Show ARC-GIS Data Importation Screen", nullptr,
       [](TMainForm& M) -> TCustomForm* { return M.MainApp->ImportInspectionsREG; }, u"",
       "ztsys_task_import_inspections"},
      {u"People", u"Show ARC-GIS Mapping Data Importation Screen", nullptr,
       [](TMainForm& M) -> TCustomForm* { return M.MainApp->ImportMappingREG; }, u"", "ztsys_task_import_mapping"},
      {u"People", u"Farmer Search", nullptr, [](TMainForm& M) -> TCustomForm* { return M.MainApp->FarmerSearchForm; },
       u"", "ztsys_task_farmer_search"},
      {u"People", u"Farm-Mapping CSV Import", u"Farmers", Page(nullptr), u"Farm-Mapping CSV Import",
       "ztsys_task_csv_import"},
      {u"Societies", u"Show Membership Update Form", u"Societies",
       [](TMainForm& M) -> TCustomForm* { return M.SocietiesMembershipForm; }, u"", "ztsys_task_membership_update"},
      {u"Societies", u"Show Farm Deliveries Update Form", u"Societies",
       [](TMainForm& M) -> TCustomForm* { return M.MainApp->FarmerDeliveriesForm; }, u"", "ztsys_task_deliveries"},
      {u"Societies", u"Show Merge Societies Form", u"Societies",
       [](TMainForm& M) -> TCustomForm* { return M.MergeDuplicateSocietiesForm; }, u"", "ztsys_task_merge_societies"},
      {u"Societies", u"Move members between Societies", u"Societies",
       [](TMainForm& M) -> TCustomForm* { return M.MainApp->SocietiesMoveMembers; }, u"", "ztsys_task_move_members"},
      {u"Societies", u"Show Membership Update Dashboard", u"Societies", Page(nullptr),
       u"Membership Updates Dashboard", "ztsys_task_membership_dashboard"},
  };
  for (const TTaskCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Caption));
    ASSERT_TRUE(PickAction(Case.Table, Case.Caption));
    if (Case.Window) {
      TCustomForm* Window = Case.Window(*Main);
      ASSERT_NE(Window, nullptr);
      EXPECT_TRUE(Window->Visible());
      Screenshot(Window, Case.Png);
      Window->Hide();
    } else {
      EXPECT_EQ(Pages->ActivePage()->Caption(), Case.Page);
      Screenshot(Main, Case.Png);
    }
  }
  // The new-membership action belongs to MembershipDetails, which has no group on the home page: its
  // action menu offers it.
  TfwBusinessObject* Memberships = BusObjByName(u"MembershipDetails", true);
  {
    TfwPopupMenu Menu(nullptr);
    Memberships->AssignActions(Menu, atAction, atEntity);
    bool Picked = false;
    TPopupMenu::PopupHook = [&Picked](TPopupMenu& Shown) { Picked = Shown.PickShown(ZTSysShowNewMembershipAction); };
    Menu.Popup(0, 0);
    TPopupMenu::PopupHook = nullptr;
    ASSERT_TRUE(Picked);
  }
  TNewMembershipForm* NewMember = Main->NewMembershipForm;
  ASSERT_TRUE(NewMember->Visible());
  // The Help menu's year-start entry edits row 157 in the variables window.
  ExpectModal<TInternalVariablesForm>([this](TInternalVariablesForm& F) {
    ASSERT_NE(F.Q, nullptr);
    EXPECT_EQ(F.Q->FieldByName(u"ID")->AsInteger(), 157);
    Screenshot(&F, "ztsys_task_year_start_date");
    F.Close();
  });
  Main->MainApp->miSOY->Click();
  ScriptedDialogs().VerifyAllUsed();

  // A new member of Riverside, typed into the new-membership window and saved.
  Pick(NewMember->luDistricts, u"North Co-op");
  Pick(NewMember->luZones, u"Riverside");
  Click(NewMember->tbNew);
  ASSERT_TRUE(NewMember->tbPost->Enabled());
  Type(NewMember->DataLayout->FindControlByFieldName(u"FirstName"), u"Yaw");
  Type(NewMember->DataLayout->FindControlByFieldName(u"LastName"), u"Asante");
  Type(NewMember->DataLayout->FindControlByFieldName(u"FieldSizes"), u"2.5");
  Click(NewMember->tbPost);
  ScriptedDialogs().VerifyAllUsed();
  const int32_t Member = NewMember->NewMemberID;
  ASSERT_GT(Member, 0);
  const std::u16string MemberID = Utf8ToUtf16(std::to_string(Member));
  EXPECT_EQ(One(u"SELECT P.FullName, P.SocietiesID, F.ZTIDNum FROM People P JOIN Farmers F ON F.ID = P.ID WHERE P.ID = " +
                MemberID),
            "Yaw Asante|1|HD001-0003");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM MembershipDetails WHERE FarmersID = " + MemberID), "1");
  EXPECT_EQ(One(u"SELECT AcreageTotal FROM FarmFields WHERE FarmersID = " + MemberID), "2.5");
  Screenshot(NewMember, "ztsys_endtoend_new_member");
  NewMember->Hide();

  // The member's first delivery, weighed into the deliveries grid of his zone and posted.
  TfmFarmerDeliveries* Deliveries = Main->MainApp->FarmerDeliveriesForm;
  ASSERT_TRUE(PickAction(u"Societies", u"Show Farm Deliveries Update Form"));
  ASSERT_TRUE(Deliveries->Visible());
  Pick(Deliveries->luDistricts, u"North Co-op");
  Pick(Deliveries->luZones, u"Riverside");
  Click(Deliveries->tbFetch);
  TClientDataSet& CDS = Deliveries->Grid->CDS();
  int32_t Row = 0;
  for (CDS.First(); !CDS.Eof() && CDS.FieldByName(u"ID")->AsInteger() != Member; CDS.Next()) ++Row;
  ASSERT_FALSE(CDS.Eof()) << "the new member is listed in his zone";
  TGridColumn* Kilos = Deliveries->Grid->View().ColumnByField(u"Kilos");
  ASSERT_NE(Kilos, nullptr);
  Deliveries->Grid->View().SetFocusedRow(Row);
  ASSERT_TRUE(Deliveries->Grid->Grid().ShowEditor(*Kilos));
  Type(Deliveries->Grid->Grid().Editor(), u"64");
  Key(VK_RETURN, {}, Deliveries->Grid->Grid().Editor());
  CDS.CheckBrowseMode();
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysDeliveriesQuestion)).Result = mrYes;
  Click(Deliveries->tbPost);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Rows(u"SELECT Kilos, SocietiesID FROM FarmerDeliveries WHERE FarmersID = " + MemberID),
            std::vector<std::string>{"64|1"});
  Screenshot(Deliveries, "ztsys_endtoend_delivery");
  Deliveries->Hide();

  // The activity viewer lists each logging action under its table; each link opens it again.
  auto* Viewer = dynamic_cast<TfwAppActivityViewer*>(Main->MainApp->ActivityViewer);
  ASSERT_NE(Viewer, nullptr);
  Pages->SendFocusToPage(fwViewEntitiesCaption);
  ASSERT_TRUE(RightClick(Viewer, u"Refresh"));
  // The viewer is a cell of the home page below the tiles: its own picture shows the list.
  Screenshot(Viewer, "ztsys_endtoend_activity_viewer");
  std::vector<TTaskCase> Logged;
  for (const TTaskCase& Case : Cases)
    if (Case.Logged != nullptr) Logged.push_back(Case);
  Logged.push_back({u"MembershipDetails", ZTSysShowNewMembershipAction.data(), u"MembershipDetails",
                    [](TMainForm& M) -> TCustomForm* { return M.NewMembershipForm; }, u"", ""});
  for (const TTaskCase& Case : Logged) {
    SCOPED_TRACE(U8(Case.Caption));
    Pages->SendFocusToPage(fwViewEntitiesCaption);
    ASSERT_TRUE(ClickActivityLink(Viewer, std::u16string(Case.Logged) + u": " + Case.Caption));
    ASSERT_EQ(Viewer->URLList.size(), 4u);
    EXPECT_EQ(Viewer->URLList[1], Case.Logged);
    if (Case.Window) {
      TCustomForm* Window = Case.Window(*Main);
      EXPECT_TRUE(Window->Visible());
      Window->Hide();
    } else {
      EXPECT_EQ(Pages->ActivePage()->Caption(), Case.Page);
    }
  }
  ScriptedDialogs().VerifyAllUsed();

  ScriptedDialogs().Expect(dkMessage, u"Close ZTSys").Result = mrYes;
  EXPECT_TRUE(Main->CloseQuery());
  ScriptedDialogs().VerifyAllUsed();
}

}  // namespace
}  // namespace kvr::test
