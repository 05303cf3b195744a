// The business object's edit window over the Farmers sample: made once and reused, its toolbar and
// pages, the data buttons driven by keys (insert, post, cancel with either answer, a refused close),
// the audit trail and the other "Details" panels, child-grid pages, the page guard, the record menus
// and the pasted picture.

#include "tests/framework/forms/fw_busobjform_fixture.h"

#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwimagegrids.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/controls/fwdataviewerseam.h"
#include "framework/data/uDB.h"
#include "framework/forms/fweditformsearch.h"
#include "framework/model/fwrecentlist.h"
#include "platform/data/dbtypes.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiclipboard.h"
#include "platform/ui/uigraphics.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uitoolbar.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Drives the Farmers edit window as a user would, with keys, clicks and menu items, and then
// checks three places: the controls, the state of the business object's dataset, and the stored
// rows read back by SQL. OpenFarmer moves the business object to a record and returns the window
// that shows it, so later opens in a test land in the same window object. Answers to message boxes
// are queued with ScriptedDialogs before the key or click that raises them. The helpers below turn
// query results, toolbars, menus and button states into plain values, so a mismatch prints
// readably.
std::string BOF8(std::u16string_view S) { return Utf16ToUtf8(S); }

// The first column of the first row of aSQL as text.
std::string BOFValue(std::u16string_view aSQL) {
  // Reads the database through a query of its own, not the window's dataset, so an edit that has
  // not been posted does not show here.
  TfwQuery* Q = ExecQ();
  Q->RefreshData(aSQL);
  // A missing row and a null get marker texts of their own, so neither can pass for an empty
  // string or for the other.
  std::string Result = Q->Eof() ? "<no row>" : Q->Fields(0)->IsNull() ? "<null>" : BOF8(Q->Fields(0)->AsString());
  // The query object is fetched from ExecQ() and not owned here, so it is closed and unprepared
  // before returning; the text was copied into Result first.
  Q->CloseUnprepare();
  return Result;
}

// The toolbar as the user reads it: visible buttons by caption without '&', the search box as
// "<search>", spacers left out.
std::vector<std::string> BOFShownToolbar(TfwToolbar& aToolbar) {
  std::vector<std::string> Result;
  // Goes by position in the toolbar, so the result also fixes the order of the buttons. Disabled
  // buttons are listed as well, since the filter is Visible(), not Enabled(): Cancel and Post
  // appear while merely browsing.
  for (int32_t I = 0; I < aToolbar.ToolbarControlCount(); ++I) {
    TControl* C = aToolbar.ToolbarControls(I);
    if (!C->Visible()) continue;
    if (auto* Button = dynamic_cast<TToolButton*>(C)) {
      std::u16string Caption = Button->Caption();
      // Works on a local copy of the caption, so the button keeps its accelerator: "C&ancel" is
      // listed as "Cancel".
      std::erase(Caption, u'&');
      Result.push_back(BOF8(Caption));
    } else if (dynamic_cast<TfwEditFormSearchPanel*>(C) != nullptr) {
      Result.push_back("<search>");
    }
  }
  return Result;
}

// Captions are taken raw, hidden items and separators included; a separator comes out as "-",
// which the recent-items test relies on.
std::vector<std::string> BOFMenuCaptions(TPopupMenu& aMenu) {
  std::vector<std::string> Result;
  for (int32_t I = 0; I < aMenu.Items().Count(); ++I) Result.push_back(BOF8(aMenu.Items().Items(I)->Caption()));
  return Result;
}

// Expected enabled state of the four data buttons. Values are given by position, so the order
// Delete, Cancel, Post, New must stay in step with the constants below and the braces used in the
// tests.
struct BOFButtons {
  bool Delete, Cancel, Post, New;
};
// Uses EXPECT rather than ASSERT, so one call reports all the buttons that differ instead of
// stopping at the first.
void BOFExpectButtons(TfwBusObjForm& aForm, BOFButtons aExpected) {
  EXPECT_EQ(aForm.tbDelete->Enabled(), aExpected.Delete);
  EXPECT_EQ(aForm.tbCancel->Enabled(), aExpected.Cancel);
  EXPECT_EQ(aForm.tbPost->Enabled(), aExpected.Post);
  EXPECT_EQ(aForm.tbNew->Enabled(), aExpected.New);
}
// The two states are exact opposites: with nothing pending a record can be deleted or added, and
// with pending changes they can be posted or cancelled.
constexpr BOFButtons BOFBrowsing{true, false, false, true};
constexpr BOFButtons BOFEditing{false, true, true, false};

// Checks reuse by object address and by GUIBuilds, which the fixture's form raises in CreateGUI:
// after a second record is opened the address is the same and the count is still 1.
TEST_F(BusObjFormTest, TheWindowIsMadeOnceAndItsToolbarOffersOnlyTheActionsPresent) {
  TTestFarmersForm& Window = OpenFarmer(farmers::Anna);
  EXPECT_EQ(Window.GUIBuilds, 1);
  EXPECT_EQ(BOF8(Window.IniName), "FarmersEF");
  EXPECT_EQ(BOF8(Window.RecordPage()->Caption()), "Farmers data");
  EXPECT_EQ(BOF8(Window.tbNew->Caption()), "&New");
  EXPECT_EQ(BOF8(Window.tbCancel->Caption()), "C&ancel");
  EXPECT_EQ(BOF8(Window.tbCancel->Hint()), "Cancel current changes (short-cut ALT+\"A\")");
  ASSERT_NE(Window.SearchPanel, nullptr);
  EXPECT_EQ(BOFShownToolbar(*Window.MainToolbar),
            (std::vector<std::string>{"Close", "Delete", "Cancel", "Post", "New", "Audit Trail", "<search>",
                                      "Recent Items"}));

  // A record action of one kind shows its button at the next record, not the others.
  Farmers().AddAction(u"Crops Grid", nullptr, atChildGrid, atRecord, 0, -1);
  // The action was added while the window already existed, so this second open also shows that
  // button visibility is worked out again on a record change, not just when the window is built.
  TTestFarmersForm& Again = OpenFarmer(farmers::Bram);
  EXPECT_EQ(&Again, &Window);
  EXPECT_EQ(Again.GUIBuilds, 1);
  EXPECT_EQ(BOFShownToolbar(*Window.MainToolbar),
            (std::vector<std::string>{"Close", "Delete", "Cancel", "Post", "New", "Audit Trail", "<search>",
                                      "Recent Items", "Grid Items"}));
  // The search box follows the record shown.
  EXPECT_EQ(Window.SearchPanel->ID(), farmers::Bram);

  // A window without New and Delete (as some descendants make it) still switches the other buttons.
  Window.tbNew->Free();
  // Freeing a button must also clear the form's pointer to it, as the next two checks show;
  // SetDataButtons can then tell by null that the button is gone.
  Window.tbDelete->Free();
  EXPECT_EQ(Window.tbNew, nullptr);
  EXPECT_EQ(Window.tbDelete, nullptr);
  // True stands for pending changes, so Post and Cancel come on even though the other pair no
  // longer exists.
  Window.SetDataButtons(true);
  EXPECT_TRUE(Window.tbPost->Enabled());
  EXPECT_TRUE(Window.tbCancel->Enabled());
  // Has no check after it: the test passes if a record change, which also goes through the button
  // code, runs through with New and Delete absent.
  OpenFarmer(farmers::Cara);
}

// Each case has a single cause: the first hides the box despite a proper SELECT, the second allows
// it but gives a list text that is no SELECT.
TEST_F(BusObjFormTest, NoSearchBoxWhenHiddenOrWithoutAListStatement) {
  struct {
    const char* Name;
    bool Hide;
    const char16_t* ListScript;
  } Cases[] = {
      {"Hidden", true, u"SELECT ID, Name FROM Farmers ORDER BY Name"},
      {"NoSelect", false, u"Farmers by name"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Both settings must be in place before OpenFarmer, because the window builds its toolbar when
    // it is made and is reused afterwards.
    Farmers().HideEditFormSearchPanel = Case.Hide;
    Farmers().SetListScript(Case.ListScript);
    TTestFarmersForm& Window = OpenFarmer(farmers::Anna);
    EXPECT_EQ(Window.SearchPanel, nullptr);
    const std::vector<std::string> Shown = BOFShownToolbar(*Window.MainToolbar);
    EXPECT_EQ(std::count(Shown.begin(), Shown.end(), "<search>"), 0);
    // Starts the next case with fresh business objects and so a fresh window. Otherwise the second
    // case would meet the window already built without a box and prove nothing. Window must not be
    // used past this point.
    FreeBusObjList();
    BusObjList().CreateBOsFromDB();
  }
}

// One window goes through the full cycle: insert and post, edit and cancel with Yes, edit and
// cancel with No, then post. The buttons are checked after the steps that change the state.
TEST_F(BusObjFormTest, KeysInsertPostAndCancelThroughTheDataButtons) {
  TTestFarmersForm& Window = OpenFarmer(farmers::Anna);
  BOFExpectButtons(Window, BOFBrowsing);

  // Alt+N inserts; typing and Alt+P post the new row.
  Key('N', TShiftState{ssAlt}, Window.NameEdit);
  EXPECT_EQ(Farmers().State(), dsInsert);
  BOFExpectButtons(Window, BOFEditing);
  // The hint is built from the current ID, so the new record must already have its identity while
  // it is still being inserted, before the post.
  EXPECT_EQ(BOF8(Application().Hint()), BOF8(FormatValues(SfwNewRecordInserted, Farmers().ID(), u"Farmers")));
  EXPECT_NE(BOF8(Application().Hint()).find("table Farmers"), std::string::npos);
  Window.SetActiveControl(Window.NameEdit);
  Type(Window.NameEdit, u"Dora Ek");
  Key('P', TShiftState{ssAlt}, Window.NameEdit);
  EXPECT_EQ(BOF8(Application().Hint()), "Record Posted");
  EXPECT_EQ(Farmers().State(), dsBrowse);
  BOFExpectButtons(Window, BOFBrowsing);
  // Counting by SQL shows the row reached the table; the hint and the browse state alone would
  // not.
  EXPECT_EQ(BOFValue(u"SELECT COUNT(*) FROM Farmers WHERE Name = 'Dora Ek'"), "1");

  // An edit switches the buttons; Alt+A asks, and Yes restores the row.
  Farmers().SetID(farmers::Anna);
  // After the post the new row is current, so the test goes back to Anna and puts the focus in the
  // editor before typing.
  Window.SetActiveControl(Window.NameEdit);
  Type(Window.NameEdit, u"X");
  // Typing alone starts the edit, and the dataset then names this window as the form its state
  // changes are reported to.
  EXPECT_EQ(Farmers().Dataset()->StateForm(), &Window);
  EXPECT_EQ(Farmers().State(), dsEdit);
  BOFExpectButtons(Window, BOFEditing);
  // The answer has to be queued before the key is sent, since the question is asked and answered
  // while Key runs.
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwCancelChangesQuestion)).Result = mrYes;
  Key('A', TShiftState{ssAlt}, Window.NameEdit);
  EXPECT_EQ(Farmers().State(), dsBrowse);
  EXPECT_EQ(BOF8(Window.NameEdit->Text()), "Anna Berg");
  BOFExpectButtons(Window, BOFBrowsing);

  // No keeps the edits, and the buttons that post or drop them.
  Type(Window.NameEdit, u"Y");
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwCancelChangesQuestion)).Result = mrNo;
  Key('A', TShiftState{ssAlt}, Window.NameEdit);
  EXPECT_EQ(Farmers().State(), dsEdit);
  BOFExpectButtons(Window, BOFEditing);
  Key('P', TShiftState{ssAlt}, Window.NameEdit);
  // Compares with the editor's own text instead of a literal, so the test does not depend on where
  // the caret put the "Y".
  EXPECT_EQ(BOFValue(u"SELECT Name FROM Farmers WHERE ID = 1"), BOF8(Window.NameEdit->Text()));
  // Needed beside the check above: had the edit been dropped, row and editor would agree on "Anna
  // Berg" and that check would still pass.
  EXPECT_NE(BOFValue(u"SELECT Name FROM Farmers WHERE ID = 1"), "Anna Berg");
}

// Closing tries to post first. The fixture's NameAccepted constraint refuses the name 'Refused',
// so the close is called off, the user is told why, and the edit stays open for correction.
TEST_F(BusObjFormTest, ClosingWithARefusedValueTellsWhyAndKeepsTheWindow) {
  TTestFarmersForm& Window = OpenFarmer(farmers::Bram);
  Window.SetActiveControl(Window.NameEdit);
  // Selecting everything makes the typed text replace the name. The constraint refuses exactly
  // "Refused", so text merely inserted into "Bram Cole" would be accepted and the window would
  // close.
  Window.NameEdit->SelectAll();
  Type(Window.NameEdit, u"Refused");
  ASSERT_EQ(Farmers().State(), dsEdit);
  // The expected message is the form's own lead-in followed by the database's error text, so a
  // change in either one shows up here.
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwUnableToClose) +
                                          u"Kestrel Error #1004 The check constraint NameAccepted for the table "
                                          u"Farmers has been violated (Check expression evaluated to False)");
  Click(Window.MainToolbar->tbClose);
  EXPECT_TRUE(Window.Visible());
  EXPECT_EQ(Farmers().State(), dsEdit);
  // The stored row keeps the old name although the editor still holds the refused one.
  EXPECT_EQ(BOFValue(u"SELECT Name FROM Farmers WHERE ID = 2"), "Bram Cole");
}

TEST_F(BusObjFormTest, ClosingPostsAGoodEditAndCancelInTestingModeAsksNothing) {
  TTestFarmersForm& Window = OpenFarmer(farmers::Cara);
  Window.SetActiveControl(Window.NameEdit);
  Type(Window.NameEdit, u"s");
  // With this flag on, Cancel drops the edit without asking, which is why no dialog is queued
  // here. It is switched back at once so the rest of the test runs in the normal mode.
  DBObject()->TestingUnderway = true;
  Click(Window.tbCancel);
  DBObject()->TestingUnderway = false;
  EXPECT_EQ(Farmers().State(), dsBrowse);
  BOFExpectButtons(Window, BOFBrowsing);

  // "Cara Diaz" plus this "z" gives the "Cara Diazz" expected below; the cancelled "s" would show
  // in the stored name if the cancel had not restored the row.
  Type(Window.NameEdit, u"z");
  Click(Window.MainToolbar->tbClose);
  // Closing hides the window and does not destroy it, so the reference can still be asked here.
  EXPECT_FALSE(Window.Visible());
  EXPECT_EQ(BOFValue(u"SELECT Name FROM Farmers WHERE ID = 3"), "Cara Diazz");
}

// The same button is tried with both answers: No must leave window, buttons and row as they were,
// while Yes removes the row and hides the window.
TEST_F(BusObjFormTest, DeleteClosesTheWindowOnlyWhenTheRecordWent) {
  TTestFarmersForm& Window = OpenFarmer(farmers::Cara);
  ScriptedDialogs().Expect(dkMessage, u"Delete Farmers Record, are you sure?").Result = mrNo;
  Click(Window.tbDelete);
  EXPECT_TRUE(Window.Visible());
  BOFExpectButtons(Window, BOFBrowsing);
  EXPECT_EQ(BOFValue(u"SELECT COUNT(*) FROM Farmers WHERE ID = 3"), "1");

  ScriptedDialogs().Expect(dkMessage, u"Delete Farmers Record, are you sure?").Result = mrYes;
  Click(Window.tbDelete);
  EXPECT_FALSE(Window.Visible());
  EXPECT_EQ(BOFValue(u"SELECT COUNT(*) FROM Farmers WHERE ID = 3"), "0");
  // Once the record is gone there is nothing to delete, post or cancel, so New alone stays
  // enabled.
  BOFExpectButtons(Window, BOFButtons{false, false, false, true});
}

// Two different relations fill the same page in turn: entries of the links list, then Crops rows
// whose FarmersID is the record. Wheat belongs to the first, Maize and Barley to the second, so
// the names tell which content is shown.
TEST_F(BusObjFormTest, LinksAndLinkedRowsShowOnTheDetailsPage) {
  TTestFarmersForm& Window = OpenFarmer(farmers::Anna);
  Window.ShowLinks(u"Links data for Anna Berg", Farmers().LinksListSQL());
  EXPECT_EQ(Window.PageControl()->ActivePage(), Window.DetailsPage());
  std::string Page = BOF8(Window.Dataviewer->Content());
  EXPECT_NE(Page.find("Links data for Anna Berg"), std::string::npos) << Page;
  // Anna's link to Wheat, not Bram's to Maize.
  EXPECT_NE(Page.find(">Wheat</a>"), std::string::npos) << Page;
  EXPECT_EQ(Page.find("Maize"), std::string::npos) << Page;

  // The %d in the statement is filled with the shown record's ID, here 1 for Anna.
  Window.ShowLinkTableChildRecordsDetails(u"Crops", u"Crops data for Anna Berg",
                                          u"SELECT ID, Name FROM Crops WHERE FarmersID = %d");
  Page = BOF8(Window.Dataviewer->Content());
  EXPECT_NE(Page.find("Crops data for Anna Berg"), std::string::npos) << Page;
  EXPECT_NE(Page.find("Maize"), std::string::npos) << Page;
  EXPECT_NE(Page.find("Barley"), std::string::npos) << Page;
  // Wheat was on the page a moment ago; its absence shows that new details replace the old ones
  // and are not appended.
  EXPECT_EQ(Page.find("Wheat"), std::string::npos) << Page;
}

TEST_F(BusObjFormTest, TheAuditTrailShowsTheRecordsHistoryOnTheDetailsPageEvenAfterItWasClosed) {
  TTestFarmersForm& Window = OpenFarmer(farmers::Anna);
  ASSERT_NE(Window.Dataviewer, nullptr);
  // Logging must start before the click, so that the history statement run by the button is
  // caught.
  DBObject()->StartStatementLogging();
  Click(Window.tbAuditTrail);
  ASSERT_NE(DBObject()->StatementLog(), nullptr);
  int Runs = 0;
  for (const std::u16string& Entry : *DBObject()->StatementLog()) {
    const std::string Text = BOF8(Entry);
    // The log also holds the other statements run by the click; those without the history table
    // are passed over.
    if (Text.find("FROM EditHistory E") == std::string::npos) continue;
    ++Runs;
    // A master's history covers its extensions' rows too.
    EXPECT_NE(Text.find("WHERE (LinkTable IN ('Farmers', 'FarmerExtras', 'FarmerBank'))"), std::string::npos) << Text;
    EXPECT_NE(Text.find("AND LinkID = 1"), std::string::npos) << Text;
  }
  // One statement covers the master and both extensions through its IN list; a count of 3 would
  // mean a query per table.
  EXPECT_EQ(Runs, 1);

  EXPECT_EQ(Window.PageControl()->ActivePage(), Window.DetailsPage());
  const std::string Page = BOF8(Window.Dataviewer->Content());
  EXPECT_NE(Page.find("Audit Trail Data for: Anna Berg"), std::string::npos);
  // Anna's two changes with the statement's own formatting, not the crop's of the same identity.
  EXPECT_NE(Page.find("ChangeType: <b>&nbsp;Edit</b>"), std::string::npos) << Page;
  EXPECT_NE(Page.find("ChangeType: <b>&nbsp;Insert</b>"), std::string::npos) << Page;
  // The fixture stores a Crops change with LinkID 1, Anna's own number, so filtering by identity
  // without the table name would let it in.
  EXPECT_EQ(Page.find("Crops"), std::string::npos) << Page;
  EXPECT_EQ(VisiblePages(Window), (std::vector<std::string>{"Farmers data", "Details", "FarmerExtras data",
                                                            "FarmerBank data"}));
  Window.SetBounds(40, 40, 900, 560);
  Screenshot(&Window, "fw_busobjform_details");

  // Closed from its tab, the page comes back with the next audit trail.
  Window.PageControl()->CloseTab();
  EXPECT_FALSE(Window.DetailsPage()->TabVisible());
  Click(Window.tbAuditTrail);
  EXPECT_TRUE(Window.DetailsPage()->TabVisible());
  EXPECT_EQ(Window.PageControl()->ActivePage(), Window.DetailsPage());
  EXPECT_EQ(Window.DetailsPage()->ImageIndex(), 33);
}

// Comments and file notes share one page. A record is identified by table and ID together, since
// identities repeat between tables.
TEST_F(BusObjFormTest, CommentsAndFileNotesAreThoseOfThisTablesRecord) {
  TTestFarmersForm& Window = OpenFarmer(farmers::Anna);
  Window.ShowCommentsFileNotes(u"Comments and FileNotes for: Anna Berg");
  EXPECT_EQ(Window.PageControl()->ActivePage(), Window.DetailsPage());
  const std::string Page = BOF8(Window.Dataviewer->Content());
  for (const char* Shown : {"Good soil", "Pays late", "deed.pdf", "Comments and FileNotes for: Anna Berg"})
    EXPECT_NE(Page.find(Shown), std::string::npos) << Shown << "\n" << Page;
  // Crops row 1 has a comment too: it is not Anna's.
  for (const char* Hidden : {"Rust on the leaves", "New member"})
    EXPECT_EQ(Page.find(Hidden), std::string::npos) << Hidden << "\n" << Page;
}

TEST_F(BusObjFormTest, AChildGridHasOnePageThatFollowsTheRecord) {
  const std::u16string SQL = u"SELECT ID, Name FROM FarmFields WHERE FarmersID = %d";
  const std::string Caption = "FarmFields linked to this record";
  TTestFarmersForm& Window = OpenFarmer(farmers::Anna);
  // Asked for twice on purpose: the second call must find the existing page and not add another
  // with the same caption.
  Window.ShowChildGrid(u"Farmers", u"FarmFields", SQL);
  Window.ShowChildGrid(u"Farmers", u"FarmFields", SQL);
  int Pages = 0;
  // Walks all pages, not just those with a visible tab, so a hidden duplicate would be counted
  // too; each match adds 1.
  for (int32_t I = 0; I < Window.PageControl()->PageCount(); ++I)
    Pages += BOF8(Window.PageControl()->Pages(I)->Caption()) == Caption;
  EXPECT_EQ(Pages, 1);
  auto* Page = Window.PageControl()->PageByCaption(Utf8ToUtf16(Caption));
  ASSERT_NE(Page, nullptr);
  EXPECT_EQ(Window.PageControl()->ActivePage(), Page);
  // Takes the first child data grid placed directly on the page. The pointer is kept, so the
  // checks after the record change prove that the same grid is used again.
  TfwChildDataGrid* Grid = nullptr;
  for (int32_t I = 0; I < Page->ControlCount() && Grid == nullptr; ++I)
    Grid = dynamic_cast<TfwChildDataGrid*>(Page->Controls(I));
  ASSERT_NE(Grid, nullptr);
  // The settings name joins master table, child table and a fixed ending, which keeps the grids of
  // different table pairs apart.
  EXPECT_EQ(BOF8(Grid->IniName()), "FarmersFarmFieldsChildGrid");
  EXPECT_EQ(Grid->ID(), farmers::Anna);
  ASSERT_TRUE(Grid->Q()->Active());
  EXPECT_EQ(BOF8(Grid->Q()->FieldByName(u"Name")->AsString()), "Riverside");

  // The next record closes the page; asked again, the same page runs for that record.
  OpenFarmer(farmers::Bram);
  EXPECT_FALSE(Page->TabVisible());
  Window.ShowChildGrid(u"Farmers", u"FarmFields", SQL);
  EXPECT_TRUE(Page->TabVisible());
  EXPECT_EQ(Grid->ID(), farmers::Bram);
  EXPECT_EQ(BOF8(Grid->Q()->FieldByName(u"Name")->AsString()), "Hill Top");
}

// Anna has rows in both extensions, Bram in FarmerExtras alone and Cara in neither, so the
// expected lists shrink from three pages to one.
TEST_F(BusObjFormTest, EachRecordShowsTheRecordPageAndOnlyTheExtensionPagesWithData) {
  struct {
    int32_t ID;
    std::vector<std::string> Pages;
  } Cases[] = {
      {farmers::Anna, {"Farmers data", "FarmerExtras data", "FarmerBank data"}},
      {farmers::Bram, {"Farmers data", "FarmerExtras data"}},
      {farmers::Cara, {"Farmers data"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.ID);
    TTestFarmersForm& Window = OpenFarmer(Case.ID);
    // Brings up the "Details" page first, so that LoadItems has something to hide; none of the
    // expected lists contains it.
    Window.AuditTrailClick(nullptr);
    int32_t LoadsSeen = 0;
    Window.OnLoadItems = [&LoadsSeen](TObject*) { ++LoadsSeen; };
    Window.LoadItems();
    EXPECT_EQ(LoadsSeen, 1);
    EXPECT_EQ(VisiblePages(Window), Case.Pages);
    EXPECT_EQ(Window.PageControl()->ActivePage(), Window.RecordPage());
    // The handler holds a reference to LoadsSeen, which ends with this pass of the loop. Left in
    // place, it would write to a dead variable when the next record loads.
    Window.OnLoadItems = nullptr;
  }
}

// Level 15 lies between the two requirements, so one setting shows both outcomes; level 20 then
// shows that reaching the required level exactly is enough.
TEST_F(BusObjFormTest, APageOpensOnlyForUsersAtItsBusinessObjectsLevel) {
  TTestFarmersForm& Window = OpenFarmer(farmers::Anna);
  TTabSheet* Bank = Window.PageControl()->PageByCaption(u"FarmerBank data");
  TTabSheet* Extras = Window.PageControl()->PageByCaption(u"FarmerExtras data");
  ASSERT_NE(Bank, nullptr);
  ASSERT_NE(Extras, nullptr);
  // FarmerBank asks for level 20, FarmerExtras for 10; "Details" names no business object.
  DBObject()->SetSecurityLevel(15);
  // A refused switch returns false and leaves the active page as it was, here the record page.
  EXPECT_FALSE(Window.PageControl()->SetActivePage(Bank));
  EXPECT_EQ(Window.PageControl()->ActivePage(), Window.RecordPage());
  EXPECT_TRUE(Window.PageControl()->SetActivePage(Extras));
  // The page's tab is hidden until details are asked for, so it is shown by hand before being
  // activated.
  Window.DetailsPage()->SetTabVisible(true);
  EXPECT_TRUE(Window.PageControl()->SetActivePage(Window.DetailsPage()));
  DBObject()->SetSecurityLevel(20);
  EXPECT_TRUE(Window.PageControl()->SetActivePage(Bank));
}

// The three actions differ in level and kind: "Weigh Harvest" at 10 is within the user's level,
// "Close Account" at 90 is above it, and the report lights up a different button.
TEST_F(BusObjFormTest, TheRecordMenusListTheActionsWithinTheUsersLevel) {
  Farmers().AddAction(u"Weigh Harvest", nullptr, atAction, atRecord, 10, -1);
  Farmers().AddAction(u"Close Account", nullptr, atAction, atRecord, 90, -1);
  Farmers().AddAction(u"Yield Report", nullptr, atReport, atRecord, 0, -1);
  TTestFarmersForm& Window = OpenFarmer(farmers::Anna);
  // Visiting two more records fills the recent list, so that Bram is there as an earlier record
  // while Cara is shown.
  OpenFarmer(farmers::Bram);
  OpenFarmer(farmers::Cara);
  TfwToolbar& Toolbar = *Window.MainToolbar;
  EXPECT_TRUE(Toolbar.tbActions->Visible());
  EXPECT_TRUE(Toolbar.tbPrintReports->Visible());
  // No dashboard action was added, so that button stays hidden.
  EXPECT_FALSE(Toolbar.tbDashboards->Visible());

  // Calls the popup handler directly: it fills the menu, and the captions can be read without
  // opening the menu on screen.
  Toolbar.pmActions->OnPopup(Toolbar.pmActions);
  std::vector<std::string> Actions = BOFMenuCaptions(*Toolbar.pmActions);
  EXPECT_NE(std::find(Actions.begin(), Actions.end(), "Weigh Harvest"), Actions.end());
  EXPECT_EQ(std::find(Actions.begin(), Actions.end(), "Close Account"), Actions.end());
  // Popping up again lists each action once.
  Toolbar.pmActions->OnPopup(Toolbar.pmActions);
  EXPECT_EQ(BOFMenuCaptions(*Toolbar.pmActions), Actions);

  Toolbar.pmRecent->OnPopup(Toolbar.pmRecent);
  const std::vector<std::string> Recent = BOFMenuCaptions(*Toolbar.pmRecent);
  // Must stop the test if it fails, because the lines below index from the end and search up to
  // two before it.
  ASSERT_GE(Recent.size(), 3u);
  EXPECT_EQ(Recent.back(), " Search: Farmers");
  EXPECT_EQ(Recent[Recent.size() - 2], "-");
  // The last two entries are the separator and the search command, so they are left out of the
  // range; its end, not Recent.end(), therefore means "not found".
  EXPECT_NE(std::find(Recent.begin(), Recent.end() - 2, "Bram Cole"), Recent.end() - 2);
  EXPECT_TRUE(Toolbar.tbRecent->Enabled());
}

TEST_F(BusObjFormTest, ThePastedPictureBelongsToTheRecordAndMovesTheImagesObject) {
  TTestFarmersForm& Window = OpenFarmer(farmers::Anna);
  // Called twice: the menu must still hold three entries afterwards, not six.
  Window.AddImagesViewerButton();
  Window.AddImagesViewerButton();
  ASSERT_NE(Window.pmImages, nullptr);
  EXPECT_EQ(BOFMenuCaptions(*Window.pmImages),
            (std::vector<std::string>{"Add One or More Images from disk", "Show Images Grid",
                                      "Paste Current Clipboard-content into a New Image"}));
  auto Bitmap = std::make_unique<TBitmap>(64, 48);
  Bitmap->Canvas().Brush().SetColor(RGB(40, 160, 60));
  Bitmap->Canvas().FillRect(TRect{0, 0, 64, 48});
  Clipboard().SetPicture(*Bitmap);
  // Items are picked by position from 0: 2 is the paste entry and 1, used further down, the images
  // grid. Reordering the menu means changing both.
  Window.pmImages->Items().Items(2)->Click();
  // Takes the highest ID among Anna's pictures as the pasted one, which is then compared with the
  // record the Images object moved to.
  const std::string NewID = BOFValue(u"SELECT MAX(ID) FROM Images WHERE LinkTable = 'Farmers' AND LinkID = 1");
  // One picture comes with the sample data and one from the clipboard, and both carry Anna's table
  // and ID.
  EXPECT_EQ(BOFValue(u"SELECT COUNT(*) FROM Images WHERE LinkTable = 'Farmers' AND LinkID = 1"), "2");
  EXPECT_EQ(std::to_string(BusObjByName(u"Images", true)->ID()), NewID);
  // The clipboard outlives the test, so the picture is removed for whatever runs next.
  Clipboard().Clear();

  // The pictures page lists it with the record's other picture; its Hide button closes the page.
  Window.pmImages->Items().Items(1)->Click();
  ASSERT_NE(Window.ImagesViewGrid, nullptr);
  TTabSheet* Page = Window.PageControl()->PageByCaption(u"Images");
  ASSERT_NE(Page, nullptr);
  EXPECT_EQ(Window.PageControl()->ActivePage(), Page);
  EXPECT_EQ(BOF8(Window.ImagesViewGrid->LinkTable), "Farmers");
  ASSERT_TRUE(Window.ImagesViewGrid->Q->Active());
  EXPECT_EQ(Window.ImagesViewGrid->Q->RecordCount(), 2);
  EXPECT_TRUE(Window.ImagesViewGrid->Q->Locate(u"ID", {Variant::FromInteger(std::stoi(NewID))}, {}));
  Click(Window.ImagesViewGrid->btnHide);
  EXPECT_FALSE(Page->TabVisible());
  // Hiding closes the grid's query as well as its page, so the pictures are not kept open behind a
  // hidden tab.
  EXPECT_FALSE(Window.ImagesViewGrid->Q->Active());
  EXPECT_EQ(Window.PageControl()->ActivePage(), Window.RecordPage());
}

// A plain TEST without the fixture: the two module calls need no database or window. The capture
// must exist before them, and the comparison fixes both the texts and their order.
TEST(BusObjFormModuleTest, TheModuleTracesItsStartAndEnd) {
  TTraceCapture Trace;
  BusObjFormsInitialization();
  BusObjFormsFinalization();
  EXPECT_EQ(Trace.Lines(),
            (std::vector<std::u16string>{u"uFrameworkForms Initialization", u"uFrameworkForms finalization"}));
}

}  // namespace
}  // namespace kvr::test
