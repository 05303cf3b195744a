// The co-operative's actions on the business objects of the running main window: who is offered each,
// who is refused at the click, what window or page each opens, and the Help menu's year-start entry.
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
#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwlivequery.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uimenus.h"
#include "tests/apps/ztsys/ztsys_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Runs the actions attached to business objects inside a started application and checks what each
// one leaves behind. SetUp installs, logs on and keeps the main window. A test then finds an
// action by table and caption, sets the user's security level and executes it. Results are read
// from the form and panel pointers on the main window and its application form, from the page
// control, or from database rows. A dialog that an action raises has to be scripted before the
// call that raises it, because the call waits for its answer.
class ZTSysActionsTest : public ZTSysTest {
 protected:
  void SetUp() override {
    ZTSysTest::SetUp();
    InstallFromTemplate();
    ExpectLogOn(ztsys_test::AdminPassword);
    // The log-on is scripted before the start because the dialog comes up inside StartZTSys. A
    // failed ASSERT leaves SetUp here, so the lines below never work on a main window that did not
    // open.
    ASSERT_EQ(StartZTSys(Options()), zsMainWindow);
    ScriptedDialogs().VerifyAllUsed();
    Main = dynamic_cast<TMainForm*>(Application().MainForm());
    ASSERT_NE(Main, nullptr);
    Main->Show();
    // The tests compare rows of ApplicationActivities, so logging has to be on before the first
    // action runs.
    DBObject()->LogApplicationActivities = true;
  }

  // Finds the business object first and returns nullptr when there is none, so a caller's
  // ASSERT_NE reports a missing table as a failed test instead of crashing on it.
  static TfwAction* ActionOf(std::u16string_view aTable, std::u16string_view aCaption) {
    TfwBusinessObject* BO = BusObjByName(aTable);
    return BO != nullptr ? BO->ActionsList()->ActionByCaption(aCaption) : nullptr;
  }
  // Whether the object's action menu at the user's level lists the caption.
  static bool Offered(std::u16string_view aTable, std::u16string_view aCaption, TfwActionTarget aTarget) {
    TfwPopupMenu Menu(nullptr);
    // The menu is filled anew on each call, so the security level set just before is the one that
    // decides which items appear.
    BusObjByName(aTable, true)->AssignActions(Menu, atAction, aTarget);
    // Compares the menu's own items by exact caption and does not go down into submenus.
    for (int32_t I = 0; I < Menu.Items().Count(); ++I)
      if (Menu.Items().Items(I)->Caption() == aCaption) return true;
    return false;
  }
  // Adds up EditCount instead of counting rows, so repeated runs are counted whether they raise
  // the counter of one row or add rows. With no matching row SUM is NULL, COALESCE turns it into
  // 0, and the result is 0.
  int32_t ActivityCount(std::u16string_view aName) {
    const std::vector<std::string> R =
        Rows(u"SELECT COALESCE(SUM(EditCount), 0) FROM \"SystemDB\".ApplicationActivities WHERE Name = '" +
             std::u16string(aName) + u"'");
    // SUM without GROUP BY gives exactly one row even when nothing matches, so -1 means the query
    // itself did not answer as expected.
    return R.size() == 1 ? std::stoi(R[0]) : -1;
  }

  // Taken from Application() and not deleted here. It is nullptr until SetUp has got past the
  // start.
  TMainForm* Main = nullptr;
};

// One click by a user of one level. Being offered and being allowed are two separate gates: with
// OfferedFrom 5, Level 19 and Refused true, the menu shows the action but the click ends in a
// message.
struct TActionCase {
  const char16_t* Table;
  const char16_t* Caption;
  TfwActionTarget Target;
  // The lowest level whose menu lists the action, inclusive. It is also compared with the action's
  // own SecurityLevel.
  int32_t OfferedFrom;
  int32_t Level;
  bool Refused;
  // The window the click shows, nullptr for none.
  std::function<TCustomForm*(TMainForm&)> Window;
};

// Takes each row through the same steps: check the stored level, check the menu, click once, and
// for an allowed click hide the window and click again. Adding an action means adding rows to the
// table, with a lambda if it shows a window.
TEST_F(ZTSysActionsTest, EachActionIsOfferedFromItsLevelAndRefusedBelowItsClickLevel) {
  // The forms are looked up through functions because the pointers can still be null before the
  // first click and have to be read again after it. The explicit return type brings the different
  // form classes down to one TCustomForm pointer.
  auto NewMember = [](TMainForm& M) -> TCustomForm* { return M.NewMembershipForm; };
  auto MergePeople = [](TMainForm& M) -> TCustomForm* { return M.MergeDuplicatePeopleForm; };
  auto MergeSocieties = [](TMainForm& M) -> TCustomForm* { return M.MergeDuplicateSocietiesForm; };
  auto Membership = [](TMainForm& M) -> TCustomForm* { return M.SocietiesMembershipForm; };
  auto FarmFields = [](TMainForm& M) -> TCustomForm* { return M.MainApp->FarmFieldsForm; };
  auto Deliveries = [](TMainForm& M) -> TCustomForm* { return M.MainApp->FarmerDeliveriesForm; };
  auto MoveMembers = [](TMainForm& M) -> TCustomForm* { return M.MainApp->SocietiesMoveMembers; };
  auto Inspections = [](TMainForm& M) -> TCustomForm* { return M.MainApp->ImportInspectionsREG; };
  auto Mapping = [](TMainForm& M) -> TCustomForm* { return M.MainApp->ImportMappingREG; };
  // Where the click level lies above the menu level, the rows come in pairs on both sides of it:
  // 19 refused and 20 allowed, or 39 and 40. The last two rows sit one below OfferedFrom, 49
  // against 50 and 39 against 40, so the action must be missing from the menu and must still
  // refuse when executed directly.
  const TActionCase Cases[] = {
      {u"MembershipDetails", u"Show New Membership Form", atEntity, 5, 19, true, NewMember},
      {u"MembershipDetails", u"Show New Membership Form", atEntity, 5, 20, false, NewMember},
      {u"People", u"Show Merge People Form", atEntity, 5, 39, true, MergePeople},
      {u"People", u"Show Merge People Form", atEntity, 5, 40, false, MergePeople},
      {u"Societies", u"Show Merge Societies Form", atEntity, 5, 39, true, MergeSocieties},
      {u"Societies", u"Show Merge Societies Form", atEntity, 5, 40, false, MergeSocieties},
      {u"Societies", u"Show Membership Update Form", atEntity, 5, 19, true, Membership},
      {u"Societies", u"Show Membership Update Form", atEntity, 5, 20, false, Membership},
      {u"People", u"Show Farm-Fields Update Form", atEntity, 5, 19, true, FarmFields},
      {u"People", u"Show Farm-Fields Update Form", atEntity, 5, 20, false, FarmFields},
      {u"Societies", u"Show Farm Deliveries Update Form", atEntity, 5, 19, true, Deliveries},
      {u"Societies", u"Show Farm Deliveries Update Form", atEntity, 5, 20, false, Deliveries},
      {u"Societies", u"Move members between Societies", atEntity, 20, 20, false, MoveMembers},
      {u"Farmers", u"Show ARC-GIS Data Importation Screen", atEntity, 20, 20, false, Inspections},
      {u"Farmers", u"Show ARC-GIS Mapping Data Importation Screen", atEntity, 20, 20, false, Mapping},
      {u"Staff", u"Set Staff Member as ZTSys User", atRecord, 50, 49, true, nullptr},
      {u"Farmers", u"Farm-Mapping CSV Import", atEntity, 40, 39, true, nullptr},
  };
  for (const TActionCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Caption) + " at " + std::to_string(Case.Level));
    TfwAction* A = ActionOf(Case.Table, Case.Caption);
    ASSERT_NE(A, nullptr);
    EXPECT_EQ(A->SecurityLevel, Case.OfferedFrom);
    // Set before both the menu check and the click, since both depend on the current level.
    DBObject()->SetSecurityLevel(Case.Level);
    EXPECT_EQ(Offered(Case.Table, Case.Caption, Case.Target), Case.Level >= Case.OfferedFrom);
    // Hides a window an earlier row may have left, so that a visible window below can only come
    // from this row's click. Rows with nullptr hold an empty function, which must be tested before
    // it is called.
    if (TCustomForm* Before = Case.Window ? Case.Window(*Main) : nullptr) Before->Hide();
    // The baseline for the log check at the end of the loop, so it must be read before the first
    // click.
    const int32_t Logged = ActivityCount(Case.Caption);
    if (Case.Refused) ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysNoSecurityForVariables));
    // Executes the action directly and not through the menu, which is how a click can be tried at
    // a level where the menu does not offer it.
    A->Execute();
    ScriptedDialogs().VerifyAllUsed();
    if (!Case.Window) continue;
    TCustomForm* Window = Case.Window(*Main);
    // A refused click passes both when the window was never made and when it exists but stayed
    // hidden.
    EXPECT_EQ(Window != nullptr && Window->Visible(), !Case.Refused);
    // EXPECT does not stop the test, so a window that failed to appear is skipped here before it
    // is dereferenced.
    if (Case.Refused || Window == nullptr) continue;
    // Shown again, the same window comes back: made once, kept for the run.
    Window->Hide();
    A->Execute();
    // Comparing the pointers shows that the second click reused the form and did not build a
    // second one.
    EXPECT_EQ(Case.Window(*Main), Window);
    EXPECT_TRUE(Window->Visible());
    // Case refers to an element of the array, so subtracting the array gives the row's index. It
    // keeps the file names apart when a table has several rows: the second row gives
    // ztsys_action_MembershipDetails_1.
    Screenshot(Window, "ztsys_action_" + U8(Case.Table) + "_" + std::to_string(&Case - Cases));
    Window->Hide();
    // The main window's own task windows stay in front of the application form.
    if (Window->Owner() == Main) {
      EXPECT_EQ(Window->PopupParent(), Main->MainApp);
    }
    // Every logging action counts under its caption, as the activity viewer runs it again.
    if (Case.Table != std::u16string_view(u"Farmers")) {
      // Both clicks came after the baseline was read, so the sum must have grown by 2.
      EXPECT_EQ(ActivityCount(Case.Caption), Logged + 2);
    }
  }
}

// The first run creates the window and writes the log row. The second starts from that row alone,
// so the test fails if the logged name or table would not lead back to the action.
TEST_F(ZTSysActionsTest, EveryLoggedActivityRunsItsActionAgainByItsNameAndTable) {
  struct TLoggedCase {
    const char16_t* Table;
    const char16_t* Caption;
    std::function<TCustomForm*(TMainForm&)> Window;
  };
  const TLoggedCase Cases[] = {
      {u"People", u"Show Farm-Fields Update Form",
       [](TMainForm& M) -> TCustomForm* { return M.MainApp->FarmFieldsForm; }},
      {u"Societies", u"Show Farm Deliveries Update Form",
       [](TMainForm& M) -> TCustomForm* { return M.MainApp->FarmerDeliveriesForm; }},
      {u"Societies", u"Move members between Societies",
       [](TMainForm& M) -> TCustomForm* { return M.MainApp->SocietiesMoveMembers; }},
      {u"MembershipDetails", u"Show New Membership Form",
       [](TMainForm& M) -> TCustomForm* { return M.NewMembershipForm; }},
  };
  for (const TLoggedCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Caption));
    ActionOf(Case.Table, Case.Caption)->Execute();
    TCustomForm* Window = Case.Window(*Main);
    ASSERT_NE(Window, nullptr);
    // Hidden again so that the visibility check below proves the second run and not the first.
    Window->Hide();
    // As the activity viewer's link does: the logged table's business object runs the logged name.
    const std::vector<std::string> Logged =
        Rows(u"SELECT LinkTable FROM \"SystemDB\".ApplicationActivities WHERE Name = '" +
             std::u16string(Case.Caption) + u"'");
    // Expects exactly one row holding the right table, and has to pass before Logged[0] is read.
    ASSERT_EQ(Logged, std::vector<std::string>{U8(Case.Table)});
    // The table comes from the log and not from the case. Rows returns UTF-8, so the name is
    // converted back before the lookup.
    BusObjByName(Utf8ToUtf16(Logged[0]), true)->RunActionByName(Case.Caption);
    EXPECT_TRUE(Window->Visible());
    Window->Hide();
  }
}

// This action opens a page in the application form's page control, so the checks follow the panel
// pointer and the active page's caption.
TEST_F(ZTSysActionsTest, TheCSVImportOpensOnePageFromLevel40) {
  DBObject()->SetSecurityLevel(40);
  TfwAction* A = ActionOf(u"Farmers", u"Farm-Mapping CSV Import");
  ASSERT_NE(A, nullptr);
  A->Execute();
  ASSERT_NE(Main->MainApp->LMCSVImportPanel, nullptr);
  TfwPageControl* Pages = Main->MainApp->PageControl;
  EXPECT_EQ(Pages->ActivePage()->Caption(), u"Farm-Mapping CSV Import");
  // Moves to another page first. Without this, the last caption check would pass even if the
  // second click did nothing.
  Pages->SendFocusToPage(fwViewEntitiesCaption);
  TLMCSVImportPanel* First = Main->MainApp->LMCSVImportPanel;
  A->Execute();
  EXPECT_EQ(Main->MainApp->LMCSVImportPanel, First);
  EXPECT_EQ(Pages->ActivePage()->Caption(), u"Farm-Mapping CSV Import");
}

TEST_F(ZTSysActionsTest, FarmerSearchOpensOneWindowOf800By700) {
  // Level 0 is set on purpose: the search has to be offered and has to open even there.
  DBObject()->SetSecurityLevel(0);
  TfwAction* A = ActionOf(u"Farmers", u"Farmer Search");
  ASSERT_NE(A, nullptr);
  EXPECT_TRUE(Offered(u"Farmers", u"Farmer Search", atEntity));
  A->Execute();
  TfwForm* Form = Main->MainApp->FarmerSearchForm;
  ASSERT_NE(Form, nullptr);
  EXPECT_TRUE(Form->Visible());
  EXPECT_EQ(Form->Width(), 800);
  EXPECT_EQ(Form->Height(), 700);
  ASSERT_NE(Main->MainApp->FarmerSearchPanel, nullptr);
  // The panel has to sit inside the form just opened, not merely exist.
  EXPECT_EQ(Main->MainApp->FarmerSearchPanel->Parent(), Form);
  EXPECT_NE(Main->MainApp->FarmerSearchPanel->edtSearchText, nullptr);
  Screenshot(Form, "ztsys_action_farmer_search");
  Form->Hide();
  A->Execute();
  EXPECT_EQ(Main->MainApp->FarmerSearchForm, Form);
  EXPECT_TRUE(Form->Visible());
}

TEST_F(ZTSysActionsTest, TheMembershipDashboardIsOnePageAndAfterItsCloseAFreshOne) {
  TfwPageControl* Pages = Main->MainApp->PageControl;
  // Counts by caption, each comparison adding 1 or 0. The pointer is captured by value and the
  // pages are walked on each call, so the count follows pages that are opened or closed later.
  auto CountPages = [Pages] {
    int32_t N = 0;
    for (int32_t I = 0; I < Pages->PageCount(); ++I) N += Pages->Pages(I)->Caption() == ZTSysMembershipDashboardCaption;
    return N;
  };
  TfwAction* A = ActionOf(u"Societies", u"Show Membership Update Dashboard");
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->SecurityLevel, 20);
  A->Execute();
  TMembershipUpdatePanel* First = Main->MainApp->MembershipUpdatePanel;
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(Pages->ActivePage()->Caption(), ZTSysMembershipDashboardCaption);
  EXPECT_EQ(Pages->ActivePage()->TabColor(), static_cast<TColor>(0x00F0CAA6));
  Screenshot(Main, "ztsys_membership_dashboard_page");
  Pages->SendFocusToPage(fwViewEntitiesCaption);
  A->Execute();
  EXPECT_EQ(CountPages(), 1);
  EXPECT_EQ(Main->MainApp->MembershipUpdatePanel, First);
  EXPECT_EQ(Pages->ActivePage()->Caption(), ZTSysMembershipDashboardCaption);
  // Closed from its tab menu, the page goes; the next click builds the dashboard afresh.
  TPopupMenu::PopupHook = [](TPopupMenu& Menu) { Menu.PickShown(u"Close"); };
  // Popup calls the hook, which picks Close, so the menu does not wait for a user.
  Pages->TabMenu()->Popup(0, 0);
  // The hook is static and would act on later popup menus too, so it is cleared as soon as the
  // page is closed.
  TPopupMenu::PopupHook = nullptr;
  EXPECT_NE(Pages->ActivePage()->Caption(), ZTSysMembershipDashboardCaption);
  A->Execute();
  EXPECT_EQ(CountPages(), 1);
  // The pointer is read afresh and not compared with First, whose panel went with the closed page.
  ASSERT_NE(Main->MainApp->MembershipUpdatePanel, nullptr);
  EXPECT_TRUE(Pages->ActivePage()->TabVisible());
  EXPECT_EQ(Pages->ActivePage()->Caption(), ZTSysMembershipDashboardCaption);
  EXPECT_EQ(Main->MainApp->MembershipUpdatePanel->Parent(), Pages->ActivePage());
}

TEST_F(ZTSysActionsTest, SetStaffMemberAsUserKeepsAPasswordAndOffersLevelsUpToTheUsersOwn) {
  // One staff member already has a password and the other has NULL. That shows both halves of the
  // rule: an existing password is kept and a missing one is filled in.
  DBObject()->DB()->Execute(
      u"INSERT INTO Staff (FirstName, LastName, FullName, Password) VALUES "
      u"('Kwame', 'Boateng', 'Kwame Boateng', 'own-secret'), ('Esi', 'Owusu', 'Esi Owusu', NULL)");
  struct TStaffCase {
    const char16_t* FullName;
    int32_t UserLevel;
    int32_t Typed;
    std::string Password;
    std::string Level;
  };
  // Kwame's row types 90 while the user has level 60, so 60 is stored. Esi's row types 30 under a
  // user of level 100, so 30 is stored as typed.
  const TStaffCase Cases[] = {
      {u"Kwame Boateng", 60, 90, "own-secret", "60"},
      {u"Esi Owusu", 100, 30, U8(SystemSettings().InitialStaffPassword), "30"},
  };
  for (const TStaffCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.FullName));
    const std::string ID = Rows(u"SELECT ID FROM Staff WHERE FullName = '" + std::u16string(Case.FullName) + u"'")[0];
    TfwBusinessObject* Staff = BusObjByName(u"Staff", true);
    // The action works on the object's current record, so the ID has to be set before it is
    // executed.
    Staff->SetID(std::stoi(ID));
    DBObject()->SetSecurityLevel(Case.UserLevel);
    // The question comes first and the level dialog second, so they are scripted in that order.
    ScriptedDialogs().Expect(dkMessage, u"Set the default password and Security Level for this staff member?").Result =
        mrYes;
    ExpectModal<TfwSpinEditForm>([&](TfwSpinEditForm& F) {
      EXPECT_EQ(F.Caption(), u"Please enter a Security Level for this user");
      EXPECT_EQ(F.MaxValue(), Case.UserLevel);
      EXPECT_EQ(F.MinValue(), 0);
      // The dialog starts at 20, whatever the user's own level is.
      EXPECT_EQ(F.IntegerValue(), 20);
      F.SetIntegerValue(Case.Typed);
      F.Close();
    });
    ActionOf(u"Staff", u"Set Staff Member as ZTSys User")->Execute();
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(Rows(u"SELECT Password, SecurityLevel FROM Staff WHERE ID = " + Utf8ToUtf16(ID)),
              std::vector<std::string>{Case.Password + "|" + Case.Level});
  }
  // Answering No changes nothing.
  DBObject()->SetSecurityLevel(100);
  // The business object still stands on Esi from the last pass of the loop, so her stored 30 is
  // the value that must survive.
  ScriptedDialogs().Expect(dkMessage, u"Set the default password and Security Level for this staff member?").Result =
      mrNo;
  ActionOf(u"Staff", u"Set Staff Member as ZTSys User")->Execute();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Rows(u"SELECT SecurityLevel FROM Staff WHERE FullName = 'Esi Owusu'"), std::vector<std::string>{"30"});
}

TEST_F(ZTSysActionsTest, TheHelpEntryEditsRow157AndRegionsListTheirSocieties) {
  TMenuItem* Item = Main->MainApp->miSOY;
  ASSERT_NE(Item, nullptr);
  EXPECT_EQ(Item->Caption(), u"Edit Year Start Date");
  EXPECT_EQ(Item->Tag(), 157);
  ASSERT_NE(Main->InternalVariablesForm, nullptr);
  // Scripted before the click because the form is modal. The handler has to close it, or Click
  // would not return.
  ExpectModal<TInternalVariablesForm>([this](TInternalVariablesForm& F) {
    // The dialog must be the form the main window already holds, not a second one made for the
    // menu entry.
    EXPECT_EQ(&F, Main->InternalVariablesForm);
    ASSERT_NE(F.Q, nullptr);
    // The row shown has the same number as the menu item's Tag, which ties the entry to its
    // record.
    EXPECT_EQ(F.Q->FieldByName(u"ID")->AsInteger(), 157);
    F.Close();
  });
  Item->Click();
  TfwAction* Societies = ActionOf(u"Regions", u"Societies linked to this record");
  ASSERT_NE(Societies, nullptr);
  EXPECT_EQ(Societies->LinkTable, u"Societies");
  // Looks for the column name anywhere in the SQL, so the rest of the statement may change without
  // breaking this test.
  EXPECT_NE(Societies->SQLStr.find(u"RegionsID"), std::u16string::npos) << U8(Societies->SQLStr);
  // The farm fields' grid shows positions with six decimals.
  DBObject()->DB()->Execute(u"INSERT INTO FarmFields (FarmersID, Latitude, Longitude) VALUES (2, 6.6885123, -1.6244)");
  auto* Grid = Make<TfwDataGrid>(Main);
  Grid->SetParent(Main->MainApp);
  // Set before the SQL, so the handler is in place when the grid builds its columns.
  Grid->OnCustomiseColumns = BusObjByName(u"FarmFields", true)->OnCustomiseGridColumns;
  Grid->SetSQLStr(u"SELECT ID, Latitude, Longitude FROM FarmFields");
  for (std::u16string_view Name : {u"Latitude", u"Longitude"}) {
    TGridColumn* Column = Grid->View().ColumnByField(Name);
    ASSERT_NE(Column, nullptr) << U8(Name);
    // Checks the format and not the drawn text. With it, 6.6885123 reads 6.688512 and -1.6244
    // reads -1.624400.
    EXPECT_EQ(Column->DisplayFormat(), u"###.000000");
  }
}

}  // namespace
}  // namespace kvr::test
