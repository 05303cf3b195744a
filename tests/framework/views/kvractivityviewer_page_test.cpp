// The activity viewer as a page: the blank page, the sections of the user's activities in their order
// and bytes, choosing sections, clearing the history, the style sheets, the refresh item, saving, and
// the links of the page run again (one table of links), clicked on the page and grabbed to a PNG.
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/uDB.h"
#include "framework/documents/kvrhtmlconverter.h"
#include "framework/documents/kvrreport.h"
#include "framework/model/fwboactions.h"
#include "platform/data/dbdataset.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uipeer.h"
#include "tests/framework/views/kvractivityviewer_fixture.h"

#include <QImage>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// The page's HTML as the panel keeps it (without the style sheet).
std::string ActivityPageOf(TfwBaseActivityViewer& V) { return U8(V.THtmlPanel::Content()); }

// aHTML as the panel writes it back, for comparing whole pages.
std::string ActivityAsPanelWrites(const std::u16string& aHTML) {
  // The expected HTML goes through a panel of its own, so both sides of a comparison carry the
  // same rewriting by THtmlPanel. The text is copied out before Free, because the probe belongs to
  // the application and would otherwise stay until that ends.
  auto* Probe = Make<THtmlPanel>(&Application());
  Probe->SetContent(aHTML);
  std::string Out = U8(Probe->Content());
  Probe->Free();
  return Out;
}

// Takes the direct sub-items in menu order and does not descend into deeper levels.
std::vector<std::string> ActivitySubCaptions(TMenuItem& Item) {
  std::vector<std::string> Out;
  for (int32_t I = 0; I < Item.Count(); ++I) Out.push_back(U8(Item.Items(I)->Caption()));
  return Out;
}

// The fixture adds no history by itself: a test that needs rows calls AddHistory, or adds its own
// with AddActivity, and the blank page test relies on there being none.
class ActivityViewerPageTest : public ActivityDBTest {
 protected:
  // A history of the test user over every section, and one row of another user.
  static void AddHistory() {
    // After the kind come table, record, name, use count, user and image. The count sets the
    // order, so Sales Chart with 9 stands above Farmer Card with 5, and the image 29 returns as
    // the img src of the row.
    AddActivity(aatReports, u"Farmers", 2, u"Farmer Card", 5, views::TestUser, 29);
    AddActivity(aatReports, u"", 0, u"Sales Chart", 9, views::TestUser, 29);
    AddActivity(aatSearches, u"Farmers", 0, u"By village", 3, views::TestUser, 7);
    AddActivity(aatAnalysis, u"Farmers", 2, u"Sales", 4, views::TestUser, 7);
    // With 8 uses this row would stand above Sales with 4 if it were not left out of the section.
    AddActivity(aatAnalysis, u"", 0, u"Gone Dashboard", 8, views::TestUser, 7);
    AddActivity(aatActions, u"Farmers", 2, u"Mark Paid", 2, views::TestUser, 7);
    // The count of 20 would put this row at the top of the actions if the rows were not filtered
    // by user.
    AddActivity(aatActions, u"Farmers", 1, u"Other's action", 20, activity::OtherUser, 7);
  }
};

TEST_F(ActivityViewerPageTest, WithoutActivitiesThePageIsTheBlankActivityPage) {
  TfwAppActivityViewer* Viewer = NewActivityViewer();
  Viewer->LoadContent(nullptr);
  EXPECT_EQ(ActivityPageOf(*Viewer),
            ActivityAsPanelWrites(u"<html><body><center><br><img alt=\"\" src=\"51\"><br><h2>Activity Viewer</h2>Currently "
                          u"blank, don't worry, it will fill<br> with content as you click items in <br>\"System "
                          u"Entities\"</center><body></html>"));
  // Its picture is framework image 51.
  const std::vector<uint8_t> Icon = TfwHTMLConverter::ReturnIconData(51);
  // Two empty vectors would compare equal, so the picture must be known to exist before
  // RequestImage is compared with it.
  ASSERT_FALSE(Icon.empty());
  EXPECT_EQ(Viewer->RequestImage(u"51"), Icon);
  EXPECT_EQ(Viewer->Align(), alClient);
  EXPECT_EQ(Viewer->Constraints().MinWidth, 30);
  EXPECT_EQ(Viewer->Constraints().MinHeight, 30);
}

TEST_F(ActivityViewerPageTest, SectionsStandActionsAnalysisSearchesReportsWithTheirRowsExactly) {
  AddHistory();
  TfwAppActivityViewer* Viewer = NewActivityViewer();
  // The loop below indexes providers 0 to 3, so a different count has to stop the test here.
  ASSERT_EQ(Viewer->ProviderCount(), 4);
  // Each section as its provider writes it, the most used row first.
  const std::vector<std::u16string> Want = {
      u"<br/><h1><img src=\"29\">&nbsp;&nbsp;&nbsp;Favourite Reports</h1><ul>\r"
      u"<p><img src=\"29\">&nbsp;&nbsp;&nbsp;<a HREF=\"5,,0,Sales Chart\">Sales Chart</a></p>\r"
      u"<p><img src=\"29\">&nbsp;&nbsp;&nbsp;<a HREF=\"5,Farmers,2,Farmer Card\">Farmers: Farmer Card</a></p>\r"
      u"</ul>\r",
      u"<br/><h1><img src=\"31\">&nbsp;&nbsp;&nbsp;Favourite Searches</h1><ul>\r"
      u"<p><img src=\"7\">&nbsp;&nbsp;&nbsp;<a HREF=\"6,Farmers,0,By village\">Farmers: By village</a></p>\r"
      u"</ul>\r",
      // "Gone Dashboard" has no Resources row any more.
      u"<br/><h1><img src=\"40\">&nbsp;&nbsp;&nbsp;Favourite Analysis</h1><ul>\r"
      u"<p><img src=\"7\">&nbsp;&nbsp;&nbsp;<a HREF=\"2,Farmers,2,Sales\">Farmers: Sales</a></p>\r"
      u"</ul>\r",
      u"<br/><h1><img src=\"50\">&nbsp;&nbsp;&nbsp;Favourite Actions</h1><ul>\r"
      u"<p><img src=\"7\">&nbsp;&nbsp;&nbsp;<a HREF=\"1,Farmers,2,Mark Paid\">Farmers: Mark Paid</a></p>\r"
      u"</ul>\r",
  };
  // Provider 0 is reports, 1 searches, 2 analysis and 3 actions; other tests count on these
  // numbers. Each HREF reads kind, table, record, name, and its kind differs from the provider
  // index: reports write 5, searches 6, analysis 2 and actions 1.
  for (int32_t I = 0; I < 4; ++I) EXPECT_EQ(U8(Viewer->Providers(I)->Content()), U8(Want[I])) << I;
  // The page: the section added last first.
  Viewer->LoadContent(nullptr);
  // The order of the sum is the reverse of the provider index, so the actions of provider 3 open
  // the page and the reports of provider 0 close it.
  EXPECT_EQ(ActivityPageOf(*Viewer), ActivityAsPanelWrites(Want[3] + Want[2] + Want[1] + Want[0]));
  EXPECT_EQ(ActivityPageOf(*Viewer).find("Other's action"), std::string::npos);
  EXPECT_EQ(ActivityPageOf(*Viewer).find("Gone Dashboard"), std::string::npos);
  // The viewer's own Content carries the style sheet, while ActivityPageOf calls the THtmlPanel
  // version by its qualified name and so gets the page without it.
  EXPECT_NE(U8(Viewer->Content()).find("App Activity Style Sheet"), std::string::npos);
}

TEST_F(ActivityViewerPageTest, ABaseViewerStacksItsProvidersLastAddedFirst) {
  auto* Viewer = Make<TfwBaseActivityViewer>(MainForm, u"Stack Viewer");
  Viewer->SetParent(MainForm);
  auto* First = Make<TfwBaseContentProvider>(Viewer, u"First");
  // Owned by the form and not by the viewer, unlike First. The viewer therefore has to cope with a
  // provider whose lifetime it does not control.
  auto* Second = Make<TfwBaseContentProvider>(MainForm, u"Second");
  Viewer->AddContentProvider(First);
  Viewer->AddContentProvider(Second);
  EXPECT_EQ(Viewer->ContentItemsCount(), 2);
  Viewer->LoadContent(nullptr);
  EXPECT_EQ(ActivityPageOf(*Viewer),
            ActivityAsPanelWrites(u"<b>This is a test. Stream: Second</b> Some content 1<br>"
                                  u"<b>This is a test. Stream: First</b> Some content 1<br>"));
  // A provider freed before its viewer is no longer asked.
  Second->Free();
  // The slot of a freed provider stays in place and reads as null, so code that walks the
  // providers must check each one before using it.
  EXPECT_EQ(Viewer->Providers(1), nullptr);
  Viewer->LoadContent(nullptr);
  // The number in the text goes up each time a provider is asked: First wrote 1 at the first load
  // and writes 2 now.
  EXPECT_EQ(ActivityPageOf(*Viewer), ActivityAsPanelWrites(u"<b>This is a test. Stream: First</b> Some content 2<br>"));
}

TEST_F(ActivityViewerPageTest, EachSectionShowsTheUsersMostUsedOnly) {
  // N serves as record and as use count, so Action 15 is the most used. The twelve rows that fit
  // are Action 15 down to Action 4, and Action 3 is the first to fall out.
  for (int32_t N = 1; N <= 15; ++N) AddActivity(aatActions, u"Farmers", N, FormatValues(u"Action %d", N), N);
  TfwAppActivityViewer* Viewer = NewActivityViewer();
  const std::string Section = U8(Viewer->Providers(3)->Content());
  int32_t Rows = 0;
  // Each row opens with one <p>, so counting the tags counts the rows. The search resumes one
  // character past the last hit, or it would find the same tag forever.
  for (size_t At = Section.find("<p>"); At != std::string::npos; At = Section.find("<p>", At + 1)) ++Rows;
  EXPECT_EQ(Rows, 12);
  EXPECT_LT(Section.find("Action 15"), Section.find("Action 14"));
  // The "<" is the start of the closing </a>, which ties the search to the complete caption of a
  // row.
  EXPECT_EQ(Section.find("Action 3<"), std::string::npos);
}

TEST_F(ActivityViewerPageTest, ValuesOfTheRowsShowAsText) {
  // The name reaches the page twice, inside the quoted HREF and as the caption. An unescaped quote
  // would end the attribute early, and an unescaped tag would become markup. User and image are
  // left to their defaults, which give the test user's row with image 7.
  AddActivity(aatActions, u"Farmers", 2, u"<b>x</b> \"quoted\" & more", 2);
  TfwAppActivityViewer* Viewer = NewActivityViewer();
  EXPECT_EQ(U8(Viewer->Providers(3)->Content()),
            "<br/><h1><img src=\"50\">&nbsp;&nbsp;&nbsp;Favourite Actions</h1><ul>\r"
            "<p><img src=\"7\">&nbsp;&nbsp;&nbsp;<a HREF=\"1,Farmers,2,&lt;b&gt;x&lt;/b&gt; &quot;quoted&quot; &amp; "
            "more\">Farmers: &lt;b&gt;x&lt;/b&gt; &quot;quoted&quot; &amp; more</a></p>\r</ul>\r");
  Viewer->LoadContent(nullptr);
  // The section has no bold text of its own, so a b element could come only from the name being
  // parsed as HTML.
  EXPECT_TRUE(Viewer->ElementsByTag(u"b").empty());
}

TEST_F(ActivityViewerPageTest, UntickingAViewItemDropsItsSectionAtTheNextRefresh) {
  AddHistory();
  TfwAppActivityViewer* Viewer = NewActivityViewer();
  ASSERT_NE(Viewer->miSelectedContent, nullptr);
  // The menu follows the page from top to bottom and so runs against the provider index: item 0 is
  // provider 3, and item 2, the searches, is provider 1.
  EXPECT_EQ(ActivitySubCaptions(*Viewer->miSelectedContent),
            (std::vector<std::string>{"View Favourite Actions", "View Favourite Analysis", "View Favourite Searches",
                                      "View Favourite Reports"}));
  for (int32_t I = 0; I < Viewer->miSelectedContent->Count(); ++I)
    EXPECT_TRUE(Viewer->miSelectedContent->Items(I)->Checked());
  Viewer->LoadContent(nullptr);
  // The section has to be on the page first, or its absence further down would prove nothing.
  ASSERT_NE(ActivityPageOf(*Viewer).find("Favourite Searches"), std::string::npos);

  // The bar separates the levels of the menu path, here the submenu and the item in it.
  ASSERT_TRUE(RightClick(Viewer, u"Selected Content|View Favourite Searches"));
  EXPECT_FALSE(Viewer->SelectedContent(1));
  // Item 2 and SelectedContent(1) are the same section counted from opposite ends, so both must
  // have changed.
  EXPECT_FALSE(Viewer->miSelectedContent->Items(2)->Checked());
  EXPECT_NE(ActivityPageOf(*Viewer).find("Favourite Searches"), std::string::npos) << "unchanged until loaded";
  Viewer->LoadContent(nullptr);
  EXPECT_EQ(ActivityPageOf(*Viewer).find("Favourite Searches"), std::string::npos);
  EXPECT_NE(ActivityPageOf(*Viewer).find("Favourite Reports"), std::string::npos);

  // Ticked again, it comes back.
  ASSERT_TRUE(RightClick(Viewer, u"Selected Content|View Favourite Searches"));
  EXPECT_TRUE(Viewer->SelectedContent(1));
  Viewer->LoadContent(nullptr);
  EXPECT_NE(ActivityPageOf(*Viewer).find("Favourite Searches"), std::string::npos);
}

TEST_F(ActivityViewerPageTest, ClearContentsDeletesOnlyTheUsersRowsAfterTheQuestion) {
  AddHistory();
  TfwAppActivityViewer* Viewer = NewActivityViewer();
  Viewer->LoadContent(nullptr);
  const std::u16string Question =
      u"Permanently remove records of Activity from the database?\r\nThis list will become blank and refill over "
      u"time with new information";
  // The answer must be scripted before the click, since the question comes up while the click is
  // being handled.
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrNo;
  ASSERT_TRUE(RightClick(Viewer, u"Clear Contents"));
  // AddHistory stores seven rows and one belongs to the other user, so six names remain after a
  // No.
  EXPECT_EQ(ActivityNames().size(), 6u);

  ScriptedDialogs().Expect(dkMessage, Question).Result = mrYes;
  ASSERT_TRUE(RightClick(Viewer, u"Clear Contents"));
  EXPECT_TRUE(ActivityNames().empty());
  // The other user's row survives a Yes, so the delete is bound to the current user.
  EXPECT_EQ(ActivityNames(activity::OtherUser), std::vector<std::string>{"Other's action"});
  EXPECT_EQ(LastTimedMessage(), "Done: Activities Cleared");
  // The test does not call LoadContent after the click, so the command itself has brought the page
  // back to its blank state.
  EXPECT_NE(ActivityPageOf(*Viewer).find("Currently blank"), std::string::npos);
  TMenuItem* Item = Viewer->PopupMenu->ItemByCaption(u"Clear Contents");
  EXPECT_EQ(Item->ImageIndex(), 32);
  EXPECT_EQ(U8(Item->Hint()), "Delete all saved data about use of the application from the system database.");
}

TEST_F(ActivityViewerPageTest, TheStyleSheetIsTheProgramsChoice) {
  TfwAppActivityViewer* Standard = NewActivityViewer();
  const std::string Sheet = U8(Standard->StyleSheet());
  for (const char* Part : {"App Activity Style Sheet", "\"Wingdings\"", "font-family: \"Segoe UI\"",
                           "\"Segoe UI Semibold\"", "font-size: 30px", "list-style-type: none", "a:hover"})
    EXPECT_NE(Sheet.find(Part), std::string::npos) << Part;
  // Loading the panel's settings keeps it.
  Standard->LoadSettings();
  EXPECT_EQ(U8(Standard->StyleSheet()), Sheet);

  // The choice is program-wide and is taken up by viewers made after it.
  SetActivityStyleSheet(fwBrisaActivityStyleSheetText());
  TfwAppActivityViewer* Brisa = NewActivityViewer();
  // Setting the standard sheet back before the Brisa viewer is read shows that a viewer keeps the
  // sheet it was made with. It also keeps the choice from reaching viewers made later.
  SetActivityStyleSheet(fwActivityStyleSheetText());
  const std::string Own = U8(Brisa->StyleSheet());
  EXPECT_EQ(Own.find("Segoe"), std::string::npos);
  EXPECT_EQ(Own.find("Wingdings"), std::string::npos);
  for (const char* Part : {"\"Cambria Math\"", "* { font-family: \"Calibri\"", "b { padding: -2px; margin: 0px; }"})
    EXPECT_NE(Own.find(Part), std::string::npos) << Part;
  EXPECT_EQ(U8(NewActivityViewer()->StyleSheet()), Sheet);
}

TEST_F(ActivityViewerPageTest, RefreshRunsTheWindowsRefreshListAndTheClassIsMadeByName) {
  auto Class = FindClass(fwAppActivityViewerClass);
  ASSERT_TRUE(Class != nullptr);
  TComponent* Made = MakeComponent(*Class, MainForm);
  // The component made by name is used through its page interface, and the viewer is reached
  // through Control(), so the two need not be the same object.
  auto* Page = dynamic_cast<IfwAppPage*>(Made);
  ASSERT_NE(Page, nullptr);
  auto* Viewer = dynamic_cast<TfwAppActivityViewer*>(Page->Control());
  ASSERT_NE(Viewer, nullptr);
  Viewer->SetParent(MainForm);
  MainForm->Show();
  int32_t Runs = 0;
  Page->SetRefreshAll([&](TObject*) { ++Runs; });
  // A second handler replaces the first: one click must give 10, where 11 would mean that both ran
  // and 1 that the old one stayed. The menu must not gain a second Refresh item either.
  Page->SetRefreshAll([&](TObject*) { Runs += 10; });
  int32_t Items = 0;
  // Each comparison adds 0 or 1, so the sum is the number of items with that caption.
  for (int32_t I = 0; I < Viewer->PopupMenu->Items().Count(); ++I)
    Items += Viewer->PopupMenu->Items().Items(I)->Caption() == u"Refresh";
  EXPECT_EQ(Items, 1);
  EXPECT_EQ(Viewer->PopupMenu->ItemByCaption(u"Refresh")->ImageIndex(), 164);
  ASSERT_TRUE(RightClick(Viewer, u"Refresh"));
  EXPECT_EQ(Runs, 10);
  // The page reloads through the interface.
  AddActivity(aatActions, u"Farmers", 2, u"Mark Paid", 2);
  // RefreshPage must read the activities again, because the row was added after the viewer was
  // made and LoadContent is not called here.
  Page->RefreshPage();
  EXPECT_NE(ActivityPageOf(*Viewer).find("Mark Paid"), std::string::npos);
}

TEST_F(ActivityViewerPageTest, SavingTheContentAsksFirst) {
  AddHistory();
  TfwAppActivityViewer* Viewer = NewActivityViewer();
  Viewer->LoadContent(nullptr);
  const std::u16string Question = u"Save current content of viewer to a file for later review?";
  // For a No just the question is scripted, as the call is expected to end before a file dialog.
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrNo;
  Viewer->SaveContentToFile();
  const std::string Path = Database->Folder.Path() + "/activity.htm";
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrYes;
  // Scripted after the question, in the order in which the dialogs come up when the answer is Yes.
  ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(Path);
  Viewer->SaveContentToFile();
  // Opened as binary so that the \r characters in the sections are compared as they were written.
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Saved;
  Saved << In.rdbuf();
  // Position 0 means the file starts with the full content, style sheet included; text after it
  // would not fail this check.
  EXPECT_EQ(Saved.str().find(U8(Viewer->Content())), 0u);
  EXPECT_NE(Saved.str().find("Farmer Card"), std::string::npos);
}

// ---- Links ----

struct TActivityLinkCase {
  // Becomes the last part of the test name, so it must be unique within the table and hold just
  // letters, digits or underscores.
  const char* Name;
  // The parts are kind, table, record and name. Commas after the third belong to the name, as in
  // "1,Farmers,2,Mark Paid, twice".
  const char16_t* Href;
  // The message shown, empty for none.
  const char* Message;
  // What the link caused, in order.
  std::vector<std::string> Events;
  // The test user's activity names left afterwards.
  std::vector<std::string> Left;
  // GoogleTest finds this by argument-dependent lookup and prints the case by its name instead of
  // as raw bytes.
  friend void PrintTo(const TActivityLinkCase& C, std::ostream* Out) { *Out << C.Name; }
};

// Sets up one known list of activities and actions, so that a link can be judged by two results:
// the events it caused and the names still stored after it.
class ActivityViewerLinksTest : public ActivityDBTest, public ::testing::WithParamInterface<TActivityLinkCase> {
 protected:
  void SetUp() override {
    ActivityDBTest::SetUp();
    // These names are the ones the links use, so a link that drops its activity leaves a visible
    // gap in the list. They are all stored as actions of Farmers record 2, whatever kind the link
    // has.
    for (const char16_t* Name : {u"Sales", u"Find", u"Missing Report", u"Farmer Card", u"Mark Paid"})
      AddActivity(aatActions, u"Farmers", 2, Name, 1);
    // The same name for another user shows whether dropping a lost link stays within the current
    // user's rows.
    AddActivity(aatActions, u"Farmers", 2, u"Sales", 1, activity::OtherUser);
    TfwBusinessObject& Farmers = BO(u"Farmers");
    for (const char16_t* Caption : {u"Mark Paid", u"Mark Paid, twice"}) {
      // The business object may already hold the actions from an earlier test, and adding them
      // again would double them. The check is a substring search, so "Mark Paid" has to come
      // first: once "Mark Paid, twice" is listed, it would match that too.
      if ((u" " + Farmers.ActionsList()->ActionCaptions()).find(Caption) != std::u16string::npos) continue;
      const std::string Seen = "action " + U8(Caption);
      // Seen is captured by value because the handler runs long after this loop iteration has
      // ended.
      Farmers.AddAction(Caption, [Seen](TObject*) { Events.push_back(Seen); }, atAction, atRecord, 0, -1);
    }
    ReportsList().SetPageControl(Pages);
  }
  void TearDown() override {
    // An insert link can leave the dataset in insert state, so the edit is dropped before the base
    // fixture takes its own things down.
    BO(u"Farmers").Cancel();
    ActivityDBTest::TearDown();
  }
};

const std::vector<std::string> ActivityAllLeft = {"Farmer Card", "Find", "Mark Paid", "Missing Report", "Sales"};

TEST_P(ActivityViewerLinksTest, RunsWhatTheLinkNames) {
  const TActivityLinkCase& C = GetParam();
  TfwAppActivityViewer* Viewer = NewActivityViewer();
  // The message is scripted just for cases that name one; an empty string starts with the
  // terminating zero and counts as false.
  if (*C.Message) ScriptedDialogs().Expect(dkMessage, Utf8ToUtf16(C.Message));
  // Calls the handler directly, without a page or a click; the last test of this file covers the
  // way through the page.
  Viewer->ActivityLinkClick(C.Href);
  EXPECT_EQ(Events, C.Events);
  EXPECT_EQ(ActivityNames(), C.Left);
  EXPECT_EQ(ActivityNames(activity::OtherUser), std::vector<std::string>{"Sales"});
}

const char* const ActivityLostLinkText = "The Link to this action has been lost, or was not set correctly, sorry, cannot retrieve.";

// A lost link shows the message, but its activity goes only in some cases. "6,,0,Find" drops Find,
// although that row was stored as an action of Farmers 2, so the name picks the row and not the
// kind or table. A link to a table without a business object, or with fewer than four parts, drops
// nothing. Kinds 4 and 7 do nothing and show no message.
INSTANTIATE_TEST_SUITE_P(
    Links, ActivityViewerLinksTest,
    ::testing::Values(
        TActivityLinkCase{"Action", u"1,Farmers,2,Mark Paid", "", {"action Mark Paid"}, ActivityAllLeft},
        TActivityLinkCase{"ActionWhoseNameHoldsCommas", u"1,Farmers,2,Mark Paid, twice", "", {"action Mark Paid, twice"},
                          ActivityAllLeft},
        TActivityLinkCase{"SearchWithoutTable", u"6,,0,Find", ActivityLostLinkText, {},
                          {"Farmer Card", "Mark Paid", "Missing Report", "Sales"}},
        TActivityLinkCase{"SearchOfATableWithoutObject", u"6,Nowhere,0,Find", ActivityLostLinkText, {}, ActivityAllLeft},
        TActivityLinkCase{"DashboardOfARecord", u"2,Farmers,2,Sales", "", {"dashboard Sales Farmers 2 in MainPages"}, ActivityAllLeft},
        TActivityLinkCase{"DashboardOfADeletedRecord", u"2,Farmers,99,Sales", ActivityLostLinkText, {},
                          {"Farmer Card", "Find", "Mark Paid", "Missing Report"}},
        TActivityLinkCase{"DashboardWithoutRecord", u"2,,0,Sales", "", {"dashboard Sales  0 in MainPages"}, ActivityAllLeft},
        TActivityLinkCase{"ReportWithoutSQL", u"5,,0,Missing Report", ActivityLostLinkText, {},
                          {"Farmer Card", "Find", "Mark Paid", "Sales"}},
        TActivityLinkCase{"FewerThanFourParts", u"1,Farmers,2", ActivityLostLinkText, {}, ActivityAllLeft},
        TActivityLinkCase{"NoCommaAtAll", u"Sales", ActivityLostLinkText, {}, ActivityAllLeft},
        TActivityLinkCase{"UnknownKind", u"7,Farmers,2,Sales", "", {}, ActivityAllLeft},
        TActivityLinkCase{"RecordsKindDoesNothing", u"4,Farmers,2,Sales", "", {}, ActivityAllLeft}),
    [](const ::testing::TestParamInfo<TActivityLinkCase>& Info) { return std::string(Info.param.Name); });

TEST_F(ActivityViewerLinksTest, ADashboardLinkOpensTheRecordFirst) {
  TfwAppActivityViewer* Viewer = NewActivityViewer();
  // Record 3 is not the record of the stored Sales activity, so the record can come only from the
  // link.
  Viewer->ActivityLinkClick(u"2,Farmers,3,Sales");
  EXPECT_EQ(BO(u"Farmers").ID(), 3);
  // The recording edit window has no page control of its own: the main one stands in.
  EXPECT_EQ(Events, std::vector<std::string>{"dashboard Sales Farmers 3 in MainPages"});
  // The parts of the last link stay in URLList as text, the record number included.
  EXPECT_EQ(Viewer->URLList, (std::vector<std::u16string>{u"2", u"Farmers", u"3", u"Sales"}));
}

// An edit window with a page control of its own.
class TActivityEditWindow : public TForm, public IfwBusObjForm {
 public:
  // The name of the page control matters: the recorded event ends with it, which is how the test
  // tells this window from the main one.
  explicit TActivityEditWindow(TComponent* Owner) : TForm(Owner) {
    Pages = Make<TfwPageControl>(this, alClient, pcsNiceColor);
    Pages->SetName(u"EditPages");
  }
  // This and the next two are empty because the test needs nothing from the window but its page
  // control.
  void ShowLinkTableChildRecordsDetails(const std::u16string&, const std::u16string&, const std::u16string&) override {}
  void ShowChildGrid(const std::u16string&, const std::u16string&, const std::u16string&) override {}
  void ShowCommentsFileNotes(const std::u16string&) override {}
  TfwPageControl* PageControl() override { return Pages; }
  TfwPageControl* Pages = nullptr;
};

TEST_F(ActivityViewerLinksTest, ARecordsDashboardStandsInItsEditWindow) {
  TfwAppActivityViewer* Viewer = NewActivityViewer();
  TfwBusinessObject& Farmers = BO(u"Farmers");
  // The holder form is kept because the business object is shared with the other tests.
  TCustomForm* Kept = Farmers.HolderForm();
  auto* Window = Make<TActivityEditWindow>(MainForm);
  Farmers.SetHolderForm(Window);
  Viewer->ActivityLinkClick(u"2,Farmers,3,Sales");
  // Put back before the check, so that Farmers does not go on pointing at a window that lives and
  // dies with MainForm.
  Farmers.SetHolderForm(Kept);
  EXPECT_EQ(Events, std::vector<std::string>{"dashboard Sales Farmers 3 in EditPages"});
}

TEST_F(ActivityViewerLinksTest, AnInsertLinkStartsANewRecord) {
  TfwAppActivityViewer* Viewer = NewActivityViewer();
  TfwBusinessObject& Farmers = BO(u"Farmers");
  // Kind 3 is an insert; record and name do not choose a row, so the record part is 0.
  Viewer->ActivityLinkClick(u"3,Farmers,0,New Farmer");
  ASSERT_NE(Farmers.Dataset(), nullptr);
  EXPECT_EQ(Farmers.Dataset()->State(), dsInsert);
  // Ends the insert before the second link, which names a table without a business object and must
  // end in the message alone.
  Farmers.Cancel();
  ScriptedDialogs().Expect(dkMessage, Utf8ToUtf16(ActivityLostLinkText));
  Viewer->ActivityLinkClick(u"3,Nowhere,0,New Farmer");
}

TEST_F(ActivityViewerLinksTest, AReportLinkPreviewsThatReportForItsRecord) {
  TfwAppActivityViewer* Viewer = NewActivityViewer();
  // Blanks travel as underscores, and a name's own underscore comes back as a blank.
  Viewer->ActivityLinkClick(u"5,Farmers,2,Farmer_Card");
  TfwReport* Card = ReportsList().ReportByName(u"Farmer Card");
  ASSERT_NE(Card, nullptr);
  EXPECT_EQ(U8(Card->LinkTable), "Farmers");
  // The record travels from the link into the report, where it selects the farmer whose name is
  // checked below.
  EXPECT_EQ(Card->VariableID, 2);
  ASSERT_NE(ReportsList().ReportPreview(), nullptr);
  EXPECT_EQ(ReportsList().ReportPreview()->Report(), Card);
  EXPECT_GE(ReportsList().ReportPreview()->PageCount(), 1);
  // A report without a dataset gives an empty text here, so the check fails with a readable
  // message instead of crashing on a null pointer.
  EXPECT_EQ(U8(Card->frDB.DataSet() ? Card->frDB.DataSet()->Fields(1)->AsString() : u""), "Bram Cole");
  EXPECT_TRUE(Pages->PageByCaption(u"Report Preview")->TabVisible());
  // A link that worked leaves its activity in the list.
  EXPECT_EQ(ActivityNames(), ActivityAllLeft);
}

TEST_F(ActivityViewerLinksTest, ClickingALinkOnThePageRunsIt) {
  // Farm2Fields occurs in no other row, so the caption "Farm2Fields: Sales" can be found in the
  // document without doubt.
  AddActivity(aatAnalysis, u"Farm2Fields", 7, u"Sales", 6);
  AddActivity(aatReports, u"Farmers", 2, u"Farmer Card", 4);
  TfwAppActivityViewer* Viewer = NewActivityViewer();
  Viewer->SetParent(MainForm);
  Viewer->LoadContent(nullptr);
  Screenshot(MainForm, "activity-viewer");
  // Screenshot returns the path of its file, and loading that file shows that a readable picture
  // was written.
  const std::string Png = Screenshot(Viewer, "activity-viewer-panel");
  EXPECT_FALSE(QImage(QString::fromStdString(Png)).isNull());
  auto* Browser = WidgetAs<QTextBrowser>(Viewer);
  const QTextCursor Found = Browser->document()->find(QStringLiteral("Farm2Fields: Sales"));
  ASSERT_FALSE(Found.isNull());
  QTextCursor At(Browser->document());
  // Two characters into the caption, so that the click lands within the link and not on its edge.
  At.setPosition(Found.selectionStart() + 2);
  // cursorRect is in viewport coordinates, while the click is given in those of the whole control,
  // so the point has to be mapped or frames and margins would shift it.
  const QPoint P = Browser->viewport()->mapTo(Browser, Browser->cursorRect(At).center());
  ClickAt(Viewer, TPoint{P.x(), P.y()});
  EXPECT_EQ(Events, std::vector<std::string>{"dashboard Sales Farm2Fields 7 in MainPages"});
  // The link reaches the handler as the provider wrote it, so a click gives the same four parts as
  // a direct call.
  EXPECT_EQ(Viewer->URLList, (std::vector<std::u16string>{u"2", u"Farm2Fields", u"7", u"Sales"}));
}

}  // namespace
}  // namespace kvr::test
