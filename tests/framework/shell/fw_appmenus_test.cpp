// The main window's menus: the Actions menu from the system procedures of both databases, the System
// and Help menus by the user's level, the statement-logging switch, the system-table grids and the data
// trees, each driven through its menu items as the user clicks them.
#include "fw_apptools_standins.h"
#include "fw_shelldb_fixture.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwsqlfedtree.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsysini.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbolist.h"
#include "framework/shell/fwapplicationform.h"
#include "framework/shell/fwmessagelog.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uimenus.h"

#include <memory>
#include <utility>
#include <vector>

namespace kvr::test {
namespace {

// Finds a menu item by its caption, so that the tests below can click the entry the user would see
// and do not depend on its position. A menu that was never built gives null, just like a caption
// that is not found. That lets a test check both with one comparison, and ASSERT_NE on the result
// stops a test before it clicks through a null pointer.
TMenuItem* Item(TfwPopupMenu* aMenu, std::u16string_view aCaption) {
  return aMenu != nullptr ? aMenu->ItemByCaption(aCaption) : nullptr;
}

// Creates four procedures whose DESCRIPTION text carries the menu settings, then builds the form
// and checks what became of each. Both databases have to be filled before MakeForm, because the
// menu is read at start-up.
TEST_F(AppFormTest, MenusSystemActionsComeFromTheSystemProceduresOfBothDatabasesAndRunInTheirOwn) {
  const std::u16string Block = u"[Properties]\r\nType=System\r\n";
  // Levels 60 and 59 sit on either side of the cut for the fixture's user: 60 is listed but
  // disabled, 59 is enabled. This one is also created first yet listed second, so the menu cannot
  // simply be following creation order.
  Run(u"CREATE PROCEDURE \"DataEqual\" () BEGIN END DESCRIPTION '" + Block +
      u"Title=Equal Level\r\nSecurityLevel=60\r\nCheckFirst=0\r\nUserMessage=Equal done'");
  // Leaves CheckFirst out, where the other two System procedures set it to 0. The item still gets
  // Tag 1 and asks before running, so asking is the default.
  Run(u"CREATE PROCEDURE \"DataBelow\" () BEGIN END DESCRIPTION '" + Block +
      u"Title=Below Level\r\nSecurityLevel=59\r\nImageIndex=7\r\nUserMessage=Below done'");
  // Type=Record keeps this procedure out of the menu, which is why the count below is 4 and not 5.
  Run(u"CREATE PROCEDURE \"DataRecord\" () BEGIN END DESCRIPTION '[Properties]\r\nType=Record\r\nTitle=Record'");
  // Goes through SystemDB and not Run, so the procedure exists in the settings database alone. It
  // names no SecurityLevel, and its item comes out enabled.
  SystemDB()->Execute(u"CREATE PROCEDURE \"SettingsOnly\" () BEGIN END DESCRIPTION '" + Block +
                      u"Title=Settings Action\r\nCheckFirst=0\r\nUserMessage=Settings done'");
  // Drops the procedures from a destructor because a failing ASSERT returns from the test at once.
  // Each drop goes to the database that holds the procedure. The object is declared after the
  // CREATE statements, so by then there is something to drop.
  struct TDrop {
    ~TDrop() {
      for (const char16_t* Name : {u"DataEqual", u"DataBelow", u"DataRecord"})
        Run(u"DROP PROCEDURE \"" + std::u16string(Name) + u"\"");
      SystemDB()->Execute(u"DROP PROCEDURE \"SettingsOnly\"");
    }
  } Drop;

  // Start-up builds the menu.
  MakeForm();
  ASSERT_NE(Form->pmActions, nullptr);
  EXPECT_TRUE(HasButton(u"&Actions"));
  TMenuItem& Items = Form->pmActions->Items();
  // The data database's two, a separator, then the settings database's one.
  ASSERT_EQ(Items.Count(), 4);
  EXPECT_EQ(Items.Items(0)->Caption(), u"Below Level");
  EXPECT_EQ(Items.Items(1)->Caption(), u"Equal Level");
  EXPECT_TRUE(Items.Items(2)->IsLine());
  EXPECT_EQ(Items.Items(3)->Caption(), u"Settings Action");

  // Index 2 is missing because it is the separator. Tag is 1 where the item asks before running
  // and 0 where it does not. Image is -1 where the description gives no ImageIndex, and Hint
  // carries the UserMessage text.
  struct {
    int Index;
    bool Enabled;
    int64_t Tag;
    int32_t Image;
    const char16_t* Name;
    const char16_t* Hint;
  } Cases[] = {
      {0, true, 1, 7, u"DataBelow", u"Below done"},
      {1, false, 0, -1, u"DataEqual", u"Equal done"},
      {3, true, 0, -1, u"SettingsOnly", u"Settings done"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Index);
    TMenuItem* A = Items.Items(Case.Index);
    EXPECT_EQ(A->Enabled(), Case.Enabled);
    EXPECT_EQ(A->Tag(), Case.Tag);
    EXPECT_EQ(A->ImageIndex(), Case.Image);
    EXPECT_EQ(A->Name(), Case.Name);
    EXPECT_EQ(A->Hint(), Case.Hint);
  }
  // Each runs in its own database, where alone its procedure exists (the harness clock stands still, so
  // each run takes no time); the one that checks first asks; the disabled one does not run.
  ScriptedDialogs().Expect(dkMessage, u"Procedure \"SettingsOnly\" Completed: 0.00 seconds..\r");
  Items.Items(3)->Click();
  ScriptedDialogs().Expect(dkMessage, u"Execute Procedure: \"DataBelow\"?").Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, u"Procedure \"DataBelow\" Completed: 0.00 seconds..\r");
  Items.Items(0)->Click();
  // A click on the disabled item. No dialog is scripted for it, since neither a question nor a
  // completion message should appear.
  Items.Items(1)->Click();
  ScriptedDialogs().VerifyAllUsed();
}

// Steps the level across both limits: at 98 there is no System menu, at 99 the menu appears with
// the schema listing disabled, and at 100 the listing is enabled and Help gains the testing item.
// The form is made again for each level, after SetLevel, so that its menus are built for that
// level.
TEST_F(AppFormTest, MenusSystemAndHelpMenusFollowTheUsersLevel) {
  struct {
    int32_t Level;
    bool SystemMenu;
    bool ListingEnabled;
    bool TestingItem;
  } Cases[] = {{98, false, false, false}, {99, true, false, false}, {100, true, true, true}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Level);
    SetLevel(Case.Level);
    MakeForm();
    Form->AddSystemMenu();
    EXPECT_TRUE(HasButton(u"&Help"));
    EXPECT_EQ(HasButton(u"&System"), Case.SystemMenu);
    EXPECT_EQ(Form->pmSystem != nullptr, Case.SystemMenu);
    if (Case.SystemMenu) {
      ASSERT_NE(Form->miShowDatabaseStructureListing, nullptr);
      EXPECT_EQ(Form->miShowDatabaseStructureListing->Enabled(), Case.ListingEnabled);
      EXPECT_EQ(Form->miShowDatabaseStructureListing->Caption(), u"View Full Database Schema Listing");
      ASSERT_NE(Form->miLogging, nullptr);
      // The log viewer item stays disabled at 99 and at 100 alike, because it depends on logging
      // being switched on and not on the user's level.
      EXPECT_FALSE(Form->miLogging->Enabled());
      // Built once.
      TfwPopupMenu* Menu = Form->pmSystem;
      // A second AddSystemMenu must keep the same menu object and add nothing to it, so both the
      // pointer and the item count are compared.
      const int32_t Count = Menu->Items().Count();
      Form->AddSystemMenu();
      EXPECT_EQ(Form->pmSystem, Menu);
      EXPECT_EQ(Menu->Items().Count(), Count);
    }
    EXPECT_EQ(Item(Form->pmHelp, u"Show System Testing Form (Admin use only)") != nullptr, Case.TestingItem);
    ASSERT_NE(Item(Form->pmHelp, u"Show Application Help System"), nullptr);
    // The testing command refuses users below 100; from 100 it asks first.
    if (Case.Level < 100)
      ScriptedDialogs().Expect(dkMessage, u"You do not have adequate security to access this, sorry");
    else
      ScriptedDialogs().Expect(dkMessage, u"Show System Testing Window\rAre you sure?").Result = mrNo;
    // Calls the handler directly, because below 100 the Help menu has no item to click. The
    // handler therefore has to check the level by itself. At 100 the answer is No, which keeps the
    // testing window from opening.
    Form->TestingCommandClick(nullptr);
    ScriptedDialogs().VerifyAllUsed();
  }
}

// The links go to a recording shell, so nothing is really opened. Entries are kept in click order:
// the PDF is first and the website second.
TEST_F(AppFormTest, MenusHelpLinksOpenThroughTheDesktop) {
  Item(Form->pmHelp, u"Jump to Reporting Help PDF File")->Click();
  Item(Form->pmHelp, u"Jump to the Quorra Website Help System")->Click();
  ASSERT_EQ(RecordedShell().Opened().size(), 2u);
  EXPECT_TRUE(RecordedShell().Opened()[0].ends_with(u".pdf"));
  EXPECT_TRUE(RecordedShell().Opened()[1].starts_with(u"https://"));
}

// Walks one menu item through both of its states. Which question it asks depends on whether
// logging is running, and No must leave that state as it was. The viewer item and StatementLogging
// are expected to change together.
TEST_F(AppFormTest, MenusLoggingSwitchAsksAndTheViewerItemFollowsIt) {
  SetLevel(100);
  MakeForm();
  Form->AddSystemMenu();
  TMenuItem* Switch = Item(Form->pmSystem, u"Start/Stop Logging Database-calls made by the system");
  ASSERT_NE(Switch, nullptr);
  const std::u16string StartQuestion =
      u"Start Logging? All actions in the system which generate database activity will be saved to a "
      u"log-file.\r\n(If already running, prior log-contents will be cleared)";
  ScriptedDialogs().Expect(dkMessage, StartQuestion).Result = mrNo;
  Switch->Click();
  EXPECT_FALSE(Form->miLogging->Enabled());
  EXPECT_FALSE(DBObject()->StatementLogging);

  ScriptedDialogs().Expect(dkMessage, StartQuestion).Result = mrYes;
  Switch->Click();
  EXPECT_TRUE(Form->miLogging->Enabled());
  EXPECT_TRUE(DBObject()->StatementLogging);

  ScriptedDialogs().Expect(dkMessage, u"Stop Logging?").Result = mrNo;
  Switch->Click();
  EXPECT_TRUE(DBObject()->StatementLogging);
  ScriptedDialogs().Expect(dkMessage, u"Stop Logging?").Result = mrYes;
  // Yes to stopping leads to a second question about saving. No there skips the saving only:
  // logging still ends, as the checks after the click show.
  ScriptedDialogs().Expect(dkMessage, u"Save Results before stopping?").Result = mrNo;
  Switch->Click();
  EXPECT_FALSE(Form->miLogging->Enabled());
  EXPECT_FALSE(DBObject()->StatementLogging);
  ScriptedDialogs().VerifyAllUsed();
}

TEST_F(AppFormTest, MenusSystemTableItemsNameTheirTable) {
  SetLevel(100);
  MakeForm();
  Form->AddSystemMenu();
  struct {
    const char16_t* Caption;
    const char16_t* Table;
  } Cases[] = {{u"View / Edit System Types", u"Types"}, {u"View / Edit System EditHistory", u"EditHistory"}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(Case.Caption));
    TMenuItem* Entry = Item(Form->pmSystem, Case.Caption);
    ASSERT_NE(Entry, nullptr);
    // No business objects were built here: the item says which one is missing.
    ScriptedDialogs().Expect(dkMessage, u"Sorry, the \"" + std::u16string(Case.Table) +
                                            u"\" System-Business-Object has not been created.");
    Entry->Click();
    ScriptedDialogs().VerifyAllUsed();
  }
}

// SYSTEM VIEWS is an item with a submenu of its own. The count and the two end captions pin its
// order, then the second entry is clicked and the active tab must carry the matching caption.
TEST_F(AppFormTest, MenusSystemViewItemsOpenTheirGrids) {
  SetLevel(100);
  MakeForm();
  Form->AddSystemMenu();
  TMenuItem* Views = Item(Form->pmSystem, u"SYSTEM VIEWS");
  ASSERT_NE(Views, nullptr);
  ASSERT_EQ(Views->Count(), 6);
  EXPECT_EQ(Views->Items(0)->Caption(), u"View Tables Grid");
  EXPECT_EQ(Views->Items(5)->Caption(), u"View Constraints Grid");
  Views->Items(1)->Click();
  EXPECT_EQ(ActiveCaption(), u"View Views Grid");
}

// Compares an item whose Tag is left alone with one whose Tag is set. The first opens its tab with
// image 48, the second with the Tag value, 7. The 5 given to AddTreeMenuItem is the menu item's
// own image and does not reach the tab.
TEST_F(AppFormTest, MenusADataTreeItemOpensItsTabOnce) {
  Form->AddTreeMenuItem(u"Farm Tree", 5);
  Form->AddTreeMenuItem(u"Tagged Tree", 5);
  ASSERT_NE(Form->pmTreeView, nullptr);
  EXPECT_TRUE(HasButton(u"Data &Trees"));
  TMenuItem* Plain = Item(Form->pmTreeView, u"Farm Tree");
  TMenuItem* Tagged = Item(Form->pmTreeView, u"Tagged Tree");
  ASSERT_NE(Plain, nullptr);
  ASSERT_NE(Tagged, nullptr);
  EXPECT_EQ(Plain->ImageIndex(), 5);
  Tagged->SetTag(7);
  struct {
    TMenuItem* Entry;
    const char16_t* Caption;
    int32_t Image;
  } Cases[] = {{Plain, u"Farm Tree", 48}, {Tagged, u"Tagged Tree", 7}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(Case.Caption));
    // No resource feeds these trees: the tree says so once, as it is made.
    ScriptedDialogs().Expect(dkMessage, u"No SQL Statement resources to load data into the tree, cannot continue");
    Case.Entry->Click();
    ScriptedDialogs().VerifyAllUsed();
    TTabSheet* Sheet = Pages->PageByCaption(Case.Caption);
    ASSERT_NE(Sheet, nullptr);
    EXPECT_EQ(Sheet->ImageIndex(), Case.Image);
    EXPECT_FALSE(static_cast<TfwTabSheet*>(Sheet)->Closeable);
    EXPECT_EQ(ActiveCaption(), Case.Caption);
    // Moves to another tab first, so that the second click has something to do. It must bring back
    // the same sheet, and no dialog is scripted because the tree is not made a second time.
    Pages->SendFocusToPage(fwViewEntitiesCaption);
    Case.Entry->Click();
    EXPECT_EQ(Pages->PageByCaption(Case.Caption), Sheet);
    EXPECT_EQ(ActiveCaption(), Case.Caption);
  }
  int Trees = 0;
  // Each caption ending in " Tree" adds 1. A total of 2 after four clicks shows that neither tree
  // got a duplicate tab.
  for (int32_t I = 0; I < Pages->PageCount(); ++I) Trees += Pages->Pages(I)->Caption().ends_with(u" Tree");
  EXPECT_EQ(Trees, 2);
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

// The first column of the statement's first row, -1 when it has none.
int32_t Scalar(std::u16string_view aSQL) {
  TfwQuery* Q = ExecQ();
  Q->RefreshData(aSQL);
  const int32_t Value = Q->Active() && !Q->IsEmpty() ? Q->Fields(0)->AsInteger() : -1;
  Q->CloseUnprepare();
  return Value;
}

// Calls the OnPopup handler directly, in place of opening the menu on screen. The second round is
// the real check: a handler that appended without clearing would give 4 items, not 2.
TEST_F(AppFormTest, MenusTheRecentMenuIsRefilledNewestFirstEachTimeItOpens) {
  BusObjList().AddToRecentList(12, u"Farmer 12", u"Farmers", 5);
  BusObjList().AddToRecentList(13, u"Farmer 13", u"Farmers", 5);
  TfwPopupMenu* Recent = Form->MainToolbar->pmRecent;
  ASSERT_NE(Recent, nullptr);
  ASSERT_TRUE(Recent->OnPopup);
  for (int Opening = 0; Opening < 2; ++Opening) {
    SCOPED_TRACE(Opening);
    Recent->OnPopup(Recent);
    ASSERT_EQ(Recent->Items().Count(), 2);
    EXPECT_EQ(Recent->Items().Items(0)->Caption(), u"Farmer 13");
    EXPECT_EQ(Recent->Items().Items(1)->Caption(), u"Farmer 12");
  }
}

TEST_F(AppFormTest, MenusLogOffAsksAndNoKeepsTheUserOn) {
  const int32_t Author = DBObject()->AuthorID();
  // A known author id, so that the check after the click can tell that answering No left the user
  // in place. The earlier id is put back at the end.
  DBObject()->SetAuthorID(1);
  TMenuItem* LogOffOn = Item(Form->pmExtras, u"Log Off / On Status");
  ASSERT_NE(LogOffOn, nullptr);
  EXPECT_EQ(LogOffOn->Hint(), u"Click here to change the \"Current User\" of the system");
  ScriptedDialogs()
      .Expect(dkMessage, u"You are currently logged on, and connected to the database. Do you want to Log Off?\rIf "
                         u"you do this you will no longer be able to edit data.")
      .Result = mrNo;
  LogOffOn->Click();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_TRUE(DBObject()->Connected());
  EXPECT_EQ(DBObject()->AuthorID(), 1);
  DBObject()->SetAuthorID(Author);
}

TEST_F(AppFormTest, MenusPopUpHistoryGoesIntoTheMessageLogEscapedBetweenItsSectionMarks) {
  Form->AddItemsToExtrasMenu();
  // The images item must be present exactly when the Images business object is, so the test holds
  // whether or not that object was built.
  EXPECT_EQ(Item(Form->pmExtras, u"View Database Images Grid") != nullptr, BusObjByName(u"Images") != nullptr);
  ASSERT_NE(Item(Form->pmExtras, u"Close all open \"Edit Windows\""), nullptr);
  // The text holds a tag and an ampersand on purpose. In the log they must appear as &lt;b&gt; and
  // &amp;, so that a message cannot act as markup there.
  ShowTimedMessage(u"Saved <b>3</b> rows & more");
  TMenuItem* History = Item(Form->pmExtras, u"Show recent blue system \"pop up\" messages");
  ASSERT_NE(History, nullptr);
  History->Click();
  const std::u16string Log = MessageLogText();
  const size_t End = Log.find(u"Recent \"blue\" popup   messages");
  const size_t Message = Log.find(u"Saved &lt;b&gt;3&lt;/b&gt; rows &amp; more");
  const size_t Start = Log.find(u"log of messages");
  ASSERT_NE(End, std::u16string::npos);
  ASSERT_NE(Message, std::u16string::npos);
  ASSERT_NE(Start, std::u16string::npos);
  // Newest first: the closing mark leads.
  EXPECT_LT(End, Message);
  EXPECT_LT(Message, Start);
  EXPECT_EQ(Log.find(u"<b>3</b>"), std::u16string::npos);
}

// Two resources share a name but have different ids. Both menu items must carry the higher id, and
// clicking both must open one tab and run the branch handler once.
TEST_F(AppFormTest, MenusWorkSurfacesOfOneNameShareTheLaterIdentityAndOpenOneTab) {
  int32_t Location = Scalar(u"SELECT ID FROM Types WHERE Name = 'System' AND LinkField = 'LocationID'");
  // These flags record which Types rows the test had to insert, so that TUndo deletes those and
  // leaves rows that were already there.
  bool MadeLocation = false, MadeComponent = false;
  if (Location < 0) {
    Run(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('System', 'Resources', 'LocationID')");
    Location = Scalar(u"SELECT MAX(ID) FROM Types");
    MadeLocation = true;
  }
  int32_t Component = Scalar(u"SELECT ID FROM Types WHERE Name = 'WorkSurface' AND LinkField = 'ComponentID'");
  if (Component < 0) {
    Run(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('WorkSurface', 'Resources', 'ComponentID')");
    Component = Scalar(u"SELECT MAX(ID) FROM Types");
    MadeComponent = true;
  }
  for (int I = 0; I < 2; ++I)
    Run(FormatValues(u"INSERT INTO Resources (Name, LocationID, ComponentID, SecurityLevel, AuthorID, SQLStr) VALUES "
                     u"('Test Board', %d, %d, 0, 1, '')",
                     Location, Component));
  const int32_t First = Scalar(u"SELECT MIN(ID) FROM Resources WHERE Name = 'Test Board'");
  const int32_t Later = Scalar(u"SELECT MAX(ID) FROM Resources WHERE Name = 'Test Board'");
  // Undoes the set-up even when an ASSERT ends the test early. Resources rows go before the Types
  // rows whose ids they hold. Registering an empty handler matters too, because the test's own
  // handler refers to the local Runs and must not be called after the test.
  struct TUndo {
    bool Location, Component;
    int32_t LocationID, ComponentID;
    ~TUndo() {
      Run(u"DELETE FROM Resources WHERE Name = 'Test Board'");
      if (Location) Run(FormatValues(u"DELETE FROM Types WHERE ID = %d", LocationID));
      if (Component) Run(FormatValues(u"DELETE FROM Types WHERE ID = %d", ComponentID));
      RegisterResourceBranch(u"WorkSurface", {});
      FreeResourcesQ();
    }
  } Undo{MadeLocation, MadeComponent, Location, Component};
  FreeResourcesQ();
  std::vector<std::pair<int32_t, TWinControl*>> Runs;
  // Stands in for the real work surface: it records the resource id and parent of each run and
  // returns null, so no control is made. The tab must open all the same, with its sheet passed as
  // the parent.
  RegisterResourceBranch(u"WorkSurface", [&Runs](TfwResource& aResource, TWinControl* aParent) -> TWinControl* {
    Runs.emplace_back(aResource.ID, aParent);
    return nullptr;
  });

  Form->AddWorkSurfacesMenu();
  ASSERT_NE(Form->pmWorkSurfaces, nullptr);
  EXPECT_TRUE(HasButton(u"Work Surfaces"));
  std::vector<TMenuItem*> Boards;
  for (int32_t I = 0; I < Form->pmWorkSurfaces->Items().Count(); ++I)
    if (Form->pmWorkSurfaces->Items().Items(I)->Caption() == u"Test Board")
      Boards.push_back(Form->pmWorkSurfaces->Items().Items(I));
  ASSERT_EQ(Boards.size(), 2u);
  EXPECT_NE(First, Later);
  EXPECT_EQ(Boards[0]->Tag(), Later);
  EXPECT_EQ(Boards[1]->Tag(), Later);

  Boards[0]->Click();
  TTabSheet* Sheet = Pages->PageByCaption(u"Test Board");
  ASSERT_NE(Sheet, nullptr);
  EXPECT_TRUE(static_cast<TfwTabSheet*>(Sheet)->Closeable);
  EXPECT_EQ(ActiveCaption(), u"Test Board");
  ASSERT_EQ(Runs.size(), 1u);
  EXPECT_EQ(Runs[0].first, Later);
  EXPECT_EQ(Runs[0].second, Sheet);

  Pages->SendFocusToPage(fwViewEntitiesCaption);
  // The other item of the pair. It has the same Tag and caption, so it must return to the open
  // tab, leaving Runs at one entry.
  Boards[1]->Click();
  EXPECT_EQ(Runs.size(), 1u);
  EXPECT_EQ(PagesCaptioned(u"Test Board"), 1);
  EXPECT_EQ(ActiveCaption(), u"Test Board");
}

}  // namespace
}  // namespace kvr::test
