/*
 * Tests the home dashboard, which shows business objects as tile groups on a bar for large
 * entities and a bar for small ones. The first fixture builds extra tables and a main window, and
 * NewHome makes the dashboard as the program does. The tests then work it with mouse, keys and
 * popup menus and read the result back from groups, menus and stored settings. Business objects
 * are shared by the suite, so a test that changes one puts it back. The second fixture lets the
 * real main window start and restores the hooks that this replaces.
 */
#include "framework/views/kvrhomedashboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/controls/fwpopupmenus.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/data/fwdbhistory.h"
#include "framework/model/fwbogrid.h"
#include "framework/model/fwbolist.h"
#include "framework/shell/fwmessagelog.h"
#include "framework/model/fwboactionbuilders.h"
#include "framework/shell/fwapplicationform.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/model/fw_recordingwindow.h"
#include "tests/framework/views/fw_viewsfixture.h"

namespace kvr::test {
namespace {

TPoint HomeMiddle(const TRect& R) {
  return {R.Left + R.Width() / 2, R.Top + R.Height() / 2};
}

// The views sample with business objects of every size: Farmers (master), Depots (normal, two
// children, its caption 45 characters long), Societies (normal, one child) and Sales (normal, none);
// a main window with its page control, on which the home dashboard is made by its class name.
class HomeDashboardTest : public ViewsDBTest {
 protected:
  // The foreign keys make DepotAdvances and DepotTransferOrders children of Depots, and Members a
  // child of Societies. These counts decide the bar a normal object goes to.
  static void SetUpTestSuite() {
    ViewsDBTest::SetUpTestSuite();
    RegisterRecordingEditWindows();
    for (const char16_t* Statement : {
             u"CREATE TABLE Depots (ID INTEGER NOT NULL, Name VARCHAR(40), PRIMARY KEY (ID))",
             u"CREATE TABLE DepotAdvances (ID INTEGER NOT NULL, DepotsID INTEGER, PRIMARY KEY (ID), CONSTRAINT "
             u"\"DepotsID\" FOREIGN KEY (\"DepotsID\") REFERENCES Depots (\"ID\") DESCRIPTION 'Parent')",
             u"CREATE TABLE DepotTransferOrders (ID INTEGER NOT NULL, DepotsID INTEGER, PRIMARY KEY (ID), "
             u"CONSTRAINT \"DepotsID\" FOREIGN KEY (\"DepotsID\") REFERENCES Depots (\"ID\") DESCRIPTION 'Parent')",
             u"CREATE TABLE Societies (ID INTEGER NOT NULL, Name VARCHAR(40), PRIMARY KEY (ID))",
             u"CREATE TABLE Members (ID INTEGER NOT NULL, SocietiesID INTEGER, PRIMARY KEY (ID), CONSTRAINT "
             u"\"SocietiesID\" FOREIGN KEY (\"SocietiesID\") REFERENCES Societies (\"ID\") DESCRIPTION 'Parent')",
             u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, Color, ViewScript) VALUES "
             u"('Depots', 'N', 0, 21, 0, NULL), "
             u"('DepotAdvances', 'C', 0, 22, 255, 'SELECT ID, DepotsID FROM DepotAdvances'), "
             u"('DepotTransferOrders', 'C', 0, 23, 0, 'SELECT ID, DepotsID FROM DepotTransferOrders'), "
             u"('Societies', 'N', 0, 24, 0, NULL), ('Members', 'C', 0, 25, 0, 'SELECT ID, SocietiesID FROM Members')",
         })
      Run(Statement);
    // Runs last because the objects are built from the BusinessObjects rows inserted above.
    BusObjList().CreateBOsFromDB();
  }
  void SetUp() override {
    ViewsDBTest::SetUp();
    RegisterDashboardClasses();
    Main = Application().CreateForm<TForm>();
    Main->SetBounds(0, 0, 1200, 800);
    Pages = Make<TfwPageControl>(Main, alClient, TPageControlStyle{});
    // Both hooks hold this fixture's address, so TearDown resets them before the fixture goes.
    MainWindowHooks().MainWindow = [this] { return static_cast<TCustomForm*>(Main); };
    MainWindowHooks().PageControl = [this] { return Pages; };
    Main->Show();
    // Removes any arrangement an earlier test saved, so that each test starts from the default
    // order with all groups shown.
    Run(u"DELETE FROM \"SystemDB\".ConfigurationSettings WHERE SectionName = 'MainTileBar'");
  }
  void TearDown() override {
    // A popup hook captures local variables of the test that set it. Clearing it here covers a
    // test that stopped before doing so itself.
    TPopupMenu::PopupHook = nullptr;
    BOActionHooks() = TfwBOActionHooks();
    MainWindowHooks() = TfwMainWindowHooks();
    ViewsDBTest::TearDown();
    FreeDashboardList();
  }

  // The home dashboard as the main window makes it: by class name, on the "System Entities" page.
  TfwViewEntitiesDashboard* NewHome() {
    auto Class = FindClass(fwViewEntitiesDashboardClass);
    // This function returns a value, so it cannot use ASSERT macros. It records the failure and
    // returns null, and callers check the pointer.
    EXPECT_TRUE(static_cast<bool>(Class));
    if (!Class) return nullptr;
    auto* Home = dynamic_cast<TfwViewEntitiesDashboard*>(MakeComponent(*Class, Main));
    EXPECT_NE(Home, nullptr);
    if (Home == nullptr) return nullptr;
    Home->SetIniName(u"ViewEntities");
    Pages->AddTab(fwViewEntitiesCaption, Home, 70, clNone, false);
    // The bars are filled at this moment from the business objects as they stand. Tests that
    // change a level, a type or the actions must do so before calling NewHome.
    Home->AddBusObjTileBars();
    return Home;
  }
  // Frees a home dashboard and its page, as a new start of the program would find nothing.
  void DropHome(TfwViewEntitiesDashboard* Home) {
    if (Home != nullptr) Home->Free();
    // The page is found by its caption, so nothing is freed when there is none.
    if (TTabSheet* Sheet = Pages->PageByCaption(fwViewEntitiesCaption)) Sheet->Free();
  }
  // The table names of a bar's groups, in position order.
  static std::vector<std::string> GroupTables(const TfwBOTileBar* Bar) {
    std::vector<std::string> Names;
    if (Bar == nullptr) return Names;
    // A group carries only a number in its Tag, and the bar turns that into the table name.
    // Reading by index gives the order on screen, which is what the moving tests compare.
    for (int32_t I = 0; I < Bar->GroupCount(); ++I) Names.push_back(U8(Bar->TableNameOfTag(Bar->Groups(I)->Tag)));
    return Names;
  }
  // The top-level captions of the menu a click on the tile pops up.
  std::vector<std::string> TileMenu(TfwBOTileBar* Bar, TTile* Tile) {
    std::vector<std::string> Captions;
    // The hook sees the menu as it pops up during the click, so the captions are complete when
    // ClickAt returns. It fills a local list by reference and is therefore removed right
    // afterwards.
    TPopupMenu::PopupHook = [&Captions](TPopupMenu& Menu) {
      for (int32_t I = 0; I < Menu.Items().Count(); ++I) {
        TMenuItem* Item = Menu.Items().Items(I);
        // A disabled item gets " (off)" behind its caption, and a separator shows as "-", so one
        // list of strings describes captions, order and state.
        Captions.push_back(U8(Item->Caption()) + (Item->Enabled() ? "" : " (off)"));
      }
    };
    ClickAt(Bar, HomeMiddle(Tile->Bounds()));
    TPopupMenu::PopupHook = nullptr;
    return Captions;
  }

  TForm* Main = nullptr;
  TfwPageControl* Pages = nullptr;
};

TEST_F(HomeDashboardTest, ObjectsGoToTheBarOfTheirSize) {
  TfwViewEntitiesDashboard* Home = NewHome();
  ASSERT_NE(Home, nullptr);
  EXPECT_EQ(U8(Home->Name()), "ViewEntities");
  ASSERT_NE(Home->LargeEntitiesTB, nullptr);
  ASSERT_NE(Home->SmallEntitiesTB, nullptr);
  // Farmers is here as a master and Depots as a normal object with two children. Sales with no
  // child and Societies with one go to the small bar.
  EXPECT_EQ(GroupTables(Home->LargeEntitiesTB), (std::vector<std::string>{"Farmers", "Depots"}));
  EXPECT_EQ(GroupTables(Home->SmallEntitiesTB), (std::vector<std::string>{"Sales", "Societies"}));
  // The bars sit in their holder panels, which are the dashboard's cells.
  EXPECT_EQ(Home->LargeEntitiesTB->Parent(), Home->LargeEntitiesTB->HolderPanel());
  EXPECT_EQ(Home->LargeEntitiesTB->HolderPanel()->Parent(), Home);
  // One cell for each bar's holder panel.
  EXPECT_EQ(Home->FList->Count(), 2);
  EXPECT_EQ(Home->LargeEntitiesTB->SearchBar->Parent(), Home->LargeEntitiesTB->HolderPanel());
  // The search bar exists from the start but stays hidden until a group caption is clicked.
  EXPECT_FALSE(Home->LargeEntitiesTB->SearchBar->Visible());

  // The Depots group: entity and search tiles, then its children, whose tags name them.
  TTileGroup* Depots = Home->LargeEntitiesTB->GroupOf(u"Depots");
  ASSERT_NE(Depots, nullptr);
  // The caption joins the object's name with its children's names, 45 characters in all, which is
  // long enough to be shortened in the Show / Hide menu.
  EXPECT_EQ(U8(Depots->Caption()), "Depots, Depot Advances, Depot Transfer Orders");
  std::vector<std::string> Tiles;
  for (int32_t I = 0; I < Depots->TileCount(); ++I)
    Tiles.push_back(U8(Depots->Tiles(I)->Caption()) + "=" +
                    U8(Home->LargeEntitiesTB->TableNameOfTag(Depots->Tiles(I)->Tag)));
  // The entity tile and the search tile both lead to Depots, while each child tile carries a tag
  // of its own that leads to the child's table.
  EXPECT_EQ(Tiles, (std::vector<std::string>{"Depots=Depots", "Search / Recent=Depots",
                                             "Depot Advances=DepotAdvances",
                                             "Depot Transfer Orders=DepotTransferOrders"}));
  // A colour below 1 gives money green; the child's own colour stands.
  EXPECT_EQ(Depots->Tiles(0)->Color(), static_cast<TColor>(0xC0DCC0));
  // The value comes from the Color column of the DepotAdvances row, where Depots has 0 and so
  // falls back to the default.
  EXPECT_EQ(Depots->Tiles(2)->Color(), static_cast<TColor>(255));
  // The entity tile takes its picture from the object's Icon column, while the search tile has a
  // fixed one.
  EXPECT_EQ(Depots->Tiles(0)->Glyph(), 21);
  EXPECT_EQ(Depots->Tiles(1)->Glyph(), 46);
  Home->SetBounds(0, 0, 1200, 760);
  Screenshot(Main, "home_dashboard");
}

TEST_F(HomeDashboardTest, LevelsAndKindsDecideTheBars) {
  TfwBusinessObject* Depots = BusObjList().Find(u"Depots");
  TfwBusinessObject* Farmers = BusObjList().Find(u"Farmers");
  ASSERT_NE(Depots, nullptr);
  ASSERT_NE(Farmers, nullptr);
  // Above the user's level, the object with two children is in neither bar.
  Depots->SetSecurityLevel(90);
  TfwViewEntitiesDashboard* High = NewHome();
  // The level matters only while the bars are built. It goes back before the first check, so a
  // failing test cannot leave the shared object hidden from others.
  Depots->SetSecurityLevel(0);
  ASSERT_NE(High, nullptr);
  EXPECT_EQ(GroupTables(High->LargeEntitiesTB), (std::vector<std::string>{"Farmers"}));
  EXPECT_EQ(GroupTables(High->SmallEntitiesTB), (std::vector<std::string>{"Sales", "Societies"}));
  // The first home must go before the next is made, since both take the same component name and
  // the same page caption.
  DropHome(High);

  // Without a master object there is no large bar, and no popup item for it.
  Farmers->BusinessObjectType = botNormal;
  TfwViewEntitiesDashboard* NoMaster = NewHome();
  // Put back at once for the same reason as the level above.
  Farmers->BusinessObjectType = botMaster;
  ASSERT_NE(NoMaster, nullptr);
  EXPECT_EQ(NoMaster->LargeEntitiesTB, nullptr);
  EXPECT_EQ(NoMaster->miLargeEntities, nullptr);
  EXPECT_EQ(NoMaster->PopupMenu()->ItemByCaption(u"Large Entities"), nullptr);
  EXPECT_NE(NoMaster->PopupMenu()->ItemByCaption(u"Small Entities"), nullptr);
  // Farmers, now a normal object, moves to the small bar. Depots has too many children for that
  // bar and, with no large bar, appears in neither.
  EXPECT_EQ(GroupTables(NoMaster->SmallEntitiesTB), (std::vector<std::string>{"Farmers", "Sales", "Societies"}));
}

TEST_F(HomeDashboardTest, ShowHideCaptionsStandWholeUpToThirtyCharacters) {
  struct TCase {
    size_t Length;
    std::string Shown;
  };
  // The text has 46 characters, so the longest case of 45 can still be cut from it.
  const std::u16string Long = u"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";
  // Up to 30 characters stand whole. From 31 on the first 29 are kept and three dots follow, so a
  // caption of 31 characters is shown with 32.
  for (const TCase& C : {TCase{29, "abcdefghijklmnopqrstuvwxyz012"}, TCase{30, "abcdefghijklmnopqrstuvwxyz0123"},
                         TCase{31, "abcdefghijklmnopqrstuvwxyz012..."}, TCase{45, "abcdefghijklmnopqrstuvwxyz012..."}})
    EXPECT_EQ(U8(ShowHideGroupCaption(Long.substr(0, C.Length))), "Show / Hide: " + C.Shown) << C.Length;
}

TEST_F(HomeDashboardTest, PopupMenuShowsAndHidesGroups) {
  TfwViewEntitiesDashboard* Home = NewHome();
  ASSERT_NE(Home, nullptr);
  EXPECT_EQ(Home->PopupMenu()->Items().Items(1), Home->miShowMessageLog);
  std::vector<std::string> Large;
  // The path names the submenu and then the item, whose caption must be given in its shortened
  // form: the first 29 characters end after the second "Depot".
  ASSERT_TRUE(RightClick(Home, u"Large Entities|Show / Hide: Depots, Depot Advances, Depot...",
                         [&Large, Home](TPopupMenu&) {
                           // This runs while the menu is open and before the item is picked, so
                           // both groups are still listed with the image for a visible group.
                           for (int32_t I = 0; I < Home->miLargeEntities->Count(); ++I) {
                             TMenuItem* Item = Home->miLargeEntities->Items(I);
                             Large.push_back(U8(Item->Caption()) + ":" + std::to_string(Item->ImageIndex()) + ":" +
                                             std::to_string(Item->Tag()));
                           }
                         }));
  EXPECT_EQ(Large, (std::vector<std::string>{"Show / Hide: Farmers:78:0",
                                             "Show / Hide: Depots, Depot Advances, Depot...:78:1"}));
  TTileGroup* Depots = Home->LargeEntitiesTB->GroupOf(u"Depots");
  EXPECT_FALSE(Depots->Visible());
  // Reopened, the menu is rebuilt: the hidden group's item shows the hidden image.
  ASSERT_TRUE(RightClick(Home, u"", [Home](TPopupMenu&) {
    // Still two items, so the submenu was emptied before it was filled again. The ASSERT leaves
    // only this callback and not the test.
    ASSERT_EQ(Home->miLargeEntities->Count(), 2);
    EXPECT_EQ(Home->miLargeEntities->Items(1)->ImageIndex(), 67);
  }));
}

TEST_F(HomeDashboardTest, GroupCaptionClickMovesItFirstAndSearchesItsObject) {
  TfwViewEntitiesDashboard* Home = NewHome();
  ASSERT_NE(Home, nullptr);
  TfwBOTileBar* Bar = Home->LargeEntitiesTB;
  // Farmers starts out first. Moving Depots ahead of it makes the effect of the caption click
  // visible.
  Bar->GroupOf(u"Depots")->SetPosition(0);
  ASSERT_EQ(GroupTables(Bar), (std::vector<std::string>{"Depots", "Farmers"}));
  TTileGroup* Farmers = Bar->GroupOf(u"Farmers");
  // The point is worked out while Farmers is second. The hover and the click both use it, before
  // the click moves the group away.
  const TPoint Caption = HomeMiddle(Farmers->CaptionBounds());
  MouseMove(Bar, Caption);
  // Hovering alone marks the group, underlines its caption and changes the cursor. No group has
  // moved yet.
  EXPECT_EQ(Bar->HitGroup, Farmers);
  EXPECT_TRUE(Farmers->CaptionUnderlined());
  EXPECT_EQ(Screen().Cursor(), crHandPoint);
  ClickAt(Bar, Caption);
  EXPECT_EQ(GroupTables(Bar), (std::vector<std::string>{"Farmers", "Depots"}));
  ASSERT_TRUE(Bar->SearchBar->Visible());
  // The search bar is shared by the groups of its bar, so the click has to point it at the clicked
  // group's object.
  EXPECT_EQ(U8(Bar->SearchBar->BOTableName()), "Farmers");
  EXPECT_EQ(U8(Bar->SearchBar->BusObjBtn->Hint()), "Search: Farmers");
  EXPECT_FALSE(Bar->SearchBar->BusObjBtn->Glyph().Empty());
  // The holder makes room for the bar above the groups.
  EXPECT_EQ(Bar->HolderPanel()->Height(), Bar->ContentHeight() + 2 + Bar->SearchBar->Height());
  // The search bar sits at the top of the holder, and the height checked above is the content, a
  // gap of 2 and the search bar.
  EXPECT_EQ(Bar->SearchBar->Top(), 0);
  // Off the caption the underline and the cursor go back; over a tile the hint is its caption.
  MouseMove(Bar, HomeMiddle(Farmers->Tiles(1)->Bounds()));
  // A tile belongs to the group but is not its caption, so no group counts as hit.
  EXPECT_EQ(Bar->HitGroup, nullptr);
  EXPECT_FALSE(Farmers->CaptionUnderlined());
  EXPECT_EQ(Screen().Cursor(), crDefault);
  EXPECT_EQ(U8(Bar->Hint()), "Search / Recent");

  // Enter in the edit box runs the record search: a number above 1 opens that record.
  Type(Bar->SearchBar->SearchEdit, u"2");
  Screenshot(Main, "home_dashboard_search");
  Key(VK_RETURN, {}, Bar->SearchBar->SearchEdit);
  // The open record is read from the business object itself, which shows that the search reached
  // it and did not only change the bar.
  EXPECT_EQ(BusObjList().Find(u"Farmers")->ID(), 2);
  Click(Bar->SearchBar->CloseBtn);
  EXPECT_FALSE(Bar->SearchBar->Visible());
}

TEST_F(HomeDashboardTest, TileClicksOpenTheirMenus) {
  TfwViewEntitiesDashboard* Home = NewHome();
  ASSERT_NE(Home, nullptr);
  TfwBOTileBar* Bar = Home->LargeEntitiesTB;
  TTileGroup* Depots = Bar->GroupOf(u"Depots");
  // No grid page for Depots is open, so the item is disabled. The separator stays although no
  // action follows it.
  EXPECT_EQ(TileMenu(Bar, Depots->Tiles(0)), (std::vector<std::string>{"Re-Open Depots Grid (off)", "-"}));
  // The object comes first, then a line, then its children in tile order.
  EXPECT_EQ(TileMenu(Bar, Depots->Tiles(1)),
            (std::vector<std::string>{"Record Search: Depots (off)", "-", "Record Search: Depot Advances (off)",
                                      "Record Search: Depot Transfer Orders (off)"}));
  // The re-open item uses the table name as written, DepotTransferOrders, whereas the search menu
  // above uses the spaced caption.
  EXPECT_EQ(TileMenu(Bar, Depots->Tiles(3)), (std::vector<std::string>{"Re-Open DepotTransferOrders Grid (off)", "-"}));
  // With the object's grid page open, the re-open item brings it to the front.
  Pages->NewTab(u"Farmers", 7, true);
  // The home page has to be in front again, both for the tile to be clicked and for the later
  // change of page to be seen.
  Pages->ShowPage(fwViewEntitiesCaption, true);
  std::vector<std::string> Entity;
  TPopupMenu::PopupHook = [&Entity](TPopupMenu& Menu) {
    Entity.push_back(U8(Menu.Items().Items(0)->Caption()) + (Menu.Items().Items(0)->Enabled() ? "" : " (off)"));
    // Picks the item while the menu is shown. The caption is recorded first, because picking it
    // switches the page.
    Menu.PickShown(u"Re-Open Farmers Grid");
  };
  ClickAt(Bar, HomeMiddle(Bar->GroupOf(u"Farmers")->Tiles(0)->Bounds()));
  TPopupMenu::PopupHook = nullptr;
  EXPECT_EQ(Entity, (std::vector<std::string>{"Re-Open Farmers Grid"}));
  ASSERT_NE(Pages->ActivePage(), nullptr);
  EXPECT_EQ(U8(Pages->ActivePage()->Caption()), "Farmers");
}

TEST_F(HomeDashboardTest, ActionAndReportTilesListTheActionsOfTheObjectAndItsChildren) {
  TfwBusinessObject* Depots = BusObjList().Find(u"Depots");
  TfwBusinessObject* Advances = BusObjList().Find(u"DepotAdvances");
  // The pointers are kept because the actions are added to objects that outlive this test and must
  // be removed at its end.
  const std::vector<TfwAction*> Added = {
      Depots->AddAction(u"Add new Depots", nullptr, atNew, atEntity, 0, 4),
      Depots->AddAction(u"Recount Depots", nullptr, atAction, atEntity, 0, 5),
      Depots->AddAction(u"Depots Report", nullptr, atReport, atEntity, 0, 26),
      Advances->AddAction(u"Add new DepotAdvances", nullptr, atNew, atEntity, 0, 4),
      Advances->AddAction(u"Close Advances", nullptr, atAction, atEntity, 0, 5),
      Advances->AddAction(u"Advances Report", nullptr, atReport, atEntity, 0, 26),
  };
  TfwViewEntitiesDashboard* Home = NewHome();
  ASSERT_NE(Home, nullptr);
  TfwBOTileBar* Bar = Home->LargeEntitiesTB;
  TTileGroup* Group = Bar->GroupOf(u"Depots");
  // Entity, search, actions and reports, followed by the two children. Without any actions the
  // same group has four tiles, so the middle two appear only when there is something to list.
  ASSERT_EQ(Group->TileCount(), 6);
  EXPECT_EQ(U8(Group->Tiles(2)->Caption()), "Actions");
  EXPECT_EQ(U8(Group->Tiles(3)->Caption()), "Reports / Dashboards");
  // The items that add records come first, parent before child, with a line after each. The other
  // actions follow under a disabled heading for each object.
  EXPECT_EQ(TileMenu(Bar, Group->Tiles(2)),
            (std::vector<std::string>{"Add new Depots", "-", "Add new DepotAdvances", "-", "DEPOTS  ACTIONS (off)",
                                      "Recount Depots", "DEPOT ADVANCES  ACTIONS (off)", "Close Advances"}));
  // Reports have no leading part for new records, only one heading and its items for each object.
  EXPECT_EQ(TileMenu(Bar, Group->Tiles(3)),
            (std::vector<std::string>{"DEPOTS  REPORTS (off)", "Depots Report", "DEPOT ADVANCES  REPORTS (off)",
                                      "Advances Report"}));
  // The dashboard goes first, so the actions it was built from are still there while it is freed.
  DropHome(Home);
  for (TfwAction* A : Added) A->Free();
}

TEST_F(HomeDashboardTest, GroupOrderAndHiddenGroupsComeBackForTheSameUserOnly) {
  TfwViewEntitiesDashboard* Home = NewHome();
  ASSERT_NE(Home, nullptr);
  Home->LargeEntitiesTB->GroupOf(u"Depots")->SetPosition(0);
  Home->SmallEntitiesTB->GroupOf(u"Sales")->SetVisible(false);
  Home->SaveArrangement();
  // Two bars with two groups each give eight rows, all stored under the user's own number.
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM \"SystemDB\".ConfigurationSettings WHERE SectionName = 'MainTileBar' AND "
                   u"StaffID = 1"),
            "8");
  DropHome(Home);

  TfwViewEntitiesDashboard* Again = NewHome();
  // Loading is a separate step after the bars are built. NewHome alone gives the default order
  // with all groups shown.
  Again->LoadArrangement();
  EXPECT_EQ(GroupTables(Again->LargeEntitiesTB), (std::vector<std::string>{"Depots", "Farmers"}));
  EXPECT_FALSE(Again->SmallEntitiesTB->GroupOf(u"Sales")->Visible());
  // Societies was never hidden, so a load that hid the whole bar would fail here.
  EXPECT_TRUE(Again->SmallEntitiesTB->GroupOf(u"Societies")->Visible());
  DropHome(Again);

  DBObject()->SetAuthorID(2);
  TfwViewEntitiesDashboard* Other = NewHome();
  Other->LoadArrangement();
  // The test user is signed in again before the checks, so a failure below does not leave the
  // wrong user behind.
  DBObject()->SetAuthorID(views::TestUser);
  // The second user has no stored rows and keeps the default order, with Sales visible.
  EXPECT_EQ(GroupTables(Other->LargeEntitiesTB), (std::vector<std::string>{"Farmers", "Depots"}));
  EXPECT_TRUE(Other->SmallEntitiesTB->GroupOf(u"Sales")->Visible());
}

// The main window's start-up over the registered classes, with every seam it rewires put back after.
class HomeStartUpTest : public HomeDashboardTest {
 protected:
  void SetUp() override {
    HomeDashboardTest::SetUp();
    // The values are taken in the order of the struct's members, so the two lists must be changed
    // together. The services are kept as a pointer and the rest as copies. They are taken after
    // the base SetUp and before the test installs anything.
    Saved = {&FrameworkServices(), BusObjBuildHooks(), BusObjHooks(), BOListLoaders(), BOActionHooks(), LogHooks(),
             MessageLogHooks(),    DBHooks()};
  }
  void TearDown() override {
    // The window is freed first, while the services and hooks it started with are still installed.
    if (Form != nullptr) Form->Free();
    Form = nullptr;
    SetFrameworkServices(Saved.Services);
    BusObjBuildHooks() = Saved.Build;
    BusObjHooks() = Saved.BusObj;
    BOListLoaders() = Saved.Loaders;
    LogHooks() = Saved.Log;
    MessageLogHooks() = Saved.MessageLog;
    DBHooks() = Saved.DB;
    // The log text is shared by the whole program, so what the start-up wrote is removed for later
    // tests.
    MessageLogText().clear();
    HomeDashboardTest::TearDown();
  }
  struct {
    TfwFrameworkServices* Services = nullptr;
    TfwBusObjBuildHooks Build;
    TfwBusObjHooks BusObj;
    TfwBOListLoaders Loaders;
    TfwBOActionHooks Actions;
    TfwLogHooks Log;
    TfwMessageLogHooks MessageLog;
    TfwDBHooks DB;
  } Saved;
  // Kept in the fixture and not in the test, so TearDown frees the window even when an assertion
  // ends the test early.
  TfwApplicationForm* Form = nullptr;
};

TEST_F(HomeStartUpTest, TheMainWindowStartsOnTheHomeDashboard) {
  // The services must be in place before the window is made, since its constructor already builds
  // the objects and the home page.
  InstallApplicationServices();
  RegisterDashboardClasses();
  // The window builds the business objects itself.
  FreeBusObjList();
  Form = Make<TfwApplicationForm>(&Application(), u"ZTSys");
  // The window holds its home by a more general type. The cast shows that the class registered by
  // name was really made.
  auto* Home = dynamic_cast<TfwViewEntitiesDashboard*>(Form->ViewEntities);
  ASSERT_NE(Home, nullptr);
  EXPECT_EQ(U8(Home->Name()), "ViewEntities");
  EXPECT_EQ(Home->Parent(), Form->PageControl->PageByCaption(fwViewEntitiesCaption));
  EXPECT_EQ(Home->Align(), alClient);
  ASSERT_NE(Home->LargeEntitiesTB, nullptr);
  // The same groups as in the hand-made home, so the window's own building of the business objects
  // leads to the same bars.
  EXPECT_EQ(GroupTables(Home->LargeEntitiesTB), (std::vector<std::string>{"Farmers", "Depots"}));
  ASSERT_NE(Home->SmallEntitiesTB, nullptr);
  EXPECT_EQ(GroupTables(Home->SmallEntitiesTB), (std::vector<std::string>{"Sales", "Societies"}));
}

}  // namespace
}  // namespace kvr::test
