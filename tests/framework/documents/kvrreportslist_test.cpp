// The reports list: the report folder and its PDF folders, the one hidden preview tab, reports found
// again by name and identity, the shared preview (toolbar, paging, zoom, search, the design clearance,
// its exports), the print selector, the table print of a data set and printing a file through "lp".
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/documents/kvrreport.h"
#include "framework/documents/kvrreportslist.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/code/uicodeedit.h"
#include "platform/ui/report/reportdesigner.h"
#include "platform/ui/report/reportpreview.h"
#include "platform/ui/uicontainers.h"
#include "platform/ui/uigrids.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uiprint.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"
#include "tests/framework/documents/reportslist_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Binary mode keeps the bytes as they are, which the signature checks on pictures and workbooks
// need. A missing file reads as an empty string.
std::string ReportsListFileText(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Returns standard output only. A command that does not start gives an empty string, so callers
// should look for text they expect.
std::string ReportsListCommand(const std::string& Command) {
  std::string Out;
  if (FILE* P = popen(Command.c_str(), "r")) {
    char Buffer[4096];
    for (size_t N; (N = fread(Buffer, 1, sizeof Buffer, P)) > 0;) Out.append(Buffer, N);
    pclose(P);
  }
  return Out;
}

// The captions of the toolbar's buttons, in their order.
std::vector<std::u16string> ReportsListButtonCaptions(TToolbar& Bar) {
  // Controls that are not tool buttons and buttons that are hidden are left out, so the result is
  // what a user can press.
  std::vector<std::u16string> Captions;
  for (int32_t I = 0; I < Bar.ToolbarControlCount(); ++I)
    if (auto* B = dynamic_cast<TToolButton*>(Bar.ToolbarControls(I)); B != nullptr && B->Visible())
      Captions.push_back(B->Caption());
  return Captions;
}

// The texts of each printed line of a page, left to right.
std::vector<std::vector<std::u16string>> ReportsListPageLines(const TReportPages& Pages, int32_t Page) {
  // Starts a new list whenever the item's Line differs from the one before, so items of one line
  // must follow each other. Line numbers 0, 0, 1 give a list of two texts and a list of one.
  std::vector<std::vector<std::u16string>> Lines;
  int32_t Last = -1;
  // Pages count from 1 here and from 0 in the vector. A page outside the range makes at() throw,
  // so the test fails with an exception instead of reading stray memory.
  for (const TReportItem& Item : Pages.Pages.at(static_cast<size_t>(Page - 1))) {
    if (Lines.empty() || Item.Line != Last) Lines.emplace_back(), Last = Item.Line;
    // PageText gets the page and the total because a text may contain them, as the footer "Page 1
    // of 3" does.
    Lines.back().push_back(Item.PageText(Page, Pages.PageCount()));
  }
  return Lines;
}

// Takes the default path from the configuration folder, then a path set by hand without a final
// slash. The same calls are used for both, so the added slash and the month folder are checked
// each time.
TEST_F(ReportsListTest, ReportPathIsTheConfigurationFolderWithReportsAndAlwaysEndsInASlash) {
  // The configuration folder may or may not end in slashes. They are stripped here so that the
  // expected path has exactly one before Reports.
  std::u16string Config = DBObject()->ConfigFolder();
  while (!Config.empty() && Config.back() == u'/') Config.pop_back();
  EXPECT_EQ(Utf16ToUtf8(ReportsList().ReportPath()), Utf16ToUtf8(Config) + "/Reports/");
  EXPECT_EQ(Utf16ToUtf8(ReportsList().PDFPath(u"Farmers", true)), Utf16ToUtf8(Config) + "/Reports/PDFs/Farmers/2024-09/");

  ReportsList().SetReportPath(u"/srv/zt/reports");
  EXPECT_EQ(Utf16ToUtf8(ReportsList().ReportPath()), "/srv/zt/reports/");
  EXPECT_EQ(Utf16ToUtf8(ReportsList().PDFPath(u"Farmers", false)), "/srv/zt/reports/PDFs/Farmers/");
  // Moving the clock shows that the month is taken when PDFPath is called. March comes out with
  // two digits, as 2025-03.
  TestClock().SetNow(EncodeDate(2025, 3, 2));
  EXPECT_EQ(Utf16ToUtf8(ReportsList().PDFPath(u"Farmers", true)), "/srv/zt/reports/PDFs/Farmers/2025-03/");
  // Nothing is made on the way.
  EXPECT_FALSE(std::filesystem::exists("/srv/zt/reports"));
}

// Before any connection there is no report folder, and no PDF folder relative to the current one.
class ReportsListUnconnectedTest : public TGuiTest {
 protected:
  void TearDown() override {
    // ReportsList() creates the list on demand, so without this check the line could make a list
    // just to delete it.
    if (ReportsListAssigned()) delete &ReportsList();
    FreeDBObject();
    DBHooks() = TfwDBHooks();
    TGuiTest::TearDown();
  }
};

TEST_F(ReportsListUnconnectedTest, WithoutAConnectionThereIsNoReportPathAndNoPDFPath) {
  ASSERT_FALSE(DBObject()->Connected());
  EXPECT_EQ(ReportsList().ReportPath(), u"");
  // Raising is the point: joining an empty report path with the rest would give PDFs/Farmers/
  // relative to the current folder.
  EXPECT_THROW(ReportsList().PDFPath(u"Farmers", true), Exception);
  // A path set by hand is enough, even though there is still no connection.
  ReportsList().SetReportPath(u"/srv/zt");
  EXPECT_EQ(Utf16ToUtf8(ReportsList().PDFPath(u"Farmers", false)), "/srv/zt/PDFs/Farmers/");
}

TEST_F(ReportsListTest, AssigningThePageControlTwiceMakesOneHiddenPreviewTab) {
  // Taken away to reach the guard, and put back below because the preview needs the main form as
  // its owner.
  Application().SetMainForm(nullptr);
  try {
    ReportsList().SetPageControl(Pages);
    ADD_FAILURE() << "no main form yet";
  } catch (const Exception& E) {
    EXPECT_EQ(Utf16ToUtf8(E.Message()), "Attempt to assign ReportsList PageControl before \"MainForm\" created. ERR uReports 1141");
  }
  EXPECT_EQ(ReportsList().ReportPreview(), nullptr);
  Application().SetMainForm(MainForm);

  ReportsList().SetPageControl(Pages);
  ReportsList().SetPageControl(Pages);
  int32_t Tabs = 0;
  // The comparison adds 1 for each matching tab, so a second assignment that made another tab
  // would give 2.
  for (int32_t I = 0; I < Pages->PageCount(); ++I) Tabs += Pages->Pages(I)->Caption() == u"Report Preview";
  EXPECT_EQ(Tabs, 1);
  TTabSheet* Sheet = Pages->PageByCaption(u"Report Preview");
  ASSERT_NE(Sheet, nullptr);
  EXPECT_FALSE(Sheet->TabVisible()) << "hidden until a report is shown";
  EXPECT_EQ(Sheet->ImageIndex(), 29);
  TfwReportPreview* Preview = ReportsList().ReportPreview();
  ASSERT_NE(Preview, nullptr);
  // The main form owns the preview, while its panel sits on the tab sheet. Owner and parent
  // differ, which is why the panel can be moved later without changing who frees the preview.
  EXPECT_EQ(Preview->Owner(), MainForm);
  EXPECT_EQ(Preview->HolderPanel->Parent(), Sheet);

  // The toolbar: "&Close" first, then the commands in their order.
  const std::vector<std::u16string> Want = {u"&Close", u"Refres&h", u"&First", u"&Prior", u"&Next", u"&Last",
                                            u"&+", u"&-", u"Show &Thumbnails", u"F&ind", u"&Edit", u"E&xport",
                                            u"Page &Setup", u"&Print"};
  // Separators don't appear in the list, and the order counts, because the vectors are compared
  // element by element.
  EXPECT_EQ(ReportsListButtonCaptions(*Preview->ToolBar), Want);

  // Showing the page brings the tab back and to the front; "&Close" hides it again.
  ReportsList().ShowPreviewPage();
  EXPECT_TRUE(Sheet->TabVisible());
  EXPECT_EQ(Pages->ActivePage(), Sheet);
  Click(Preview->ToolBar->ControlByCaption(u"&Close"));
  EXPECT_FALSE(Sheet->TabVisible());
  EXPECT_EQ(Pages->ActivePage()->Caption(), u"System Entities");

  // The panel moves to another parent with toolbar and preview; back in its tab it shows there again.
  auto* Elsewhere = Make<TPanel>(MainForm);
  Elsewhere->SetParent(MainForm);
  // Only the holder panel changes its parent; the toolbar stays on the panel and so moves with it.
  Preview->SetInParent(Elsewhere);
  EXPECT_EQ(Preview->HolderPanel->Parent(), Elsewhere);
  EXPECT_EQ(Preview->ToolBar->Parent(), Preview->HolderPanel);
  Preview->SetInParent(Sheet);

  // Freed on its own, the preview takes its tab along and the list forgets it.
  const int32_t Before = Pages->PageCount();
  // From here on both Preview and Sheet point to freed objects, so the checks that follow go
  // through the list and the page control.
  delete Preview;
  EXPECT_EQ(ReportsList().ReportPreview(), nullptr);
  EXPECT_EQ(Pages->PageCount(), Before - 1);
  EXPECT_EQ(Pages->PageByCaption(u"Report Preview"), nullptr);
}

TEST_F(ReportsListTest, ReportsAreLoadedOnceAndFoundAgainByNameIgnoringCaseAndByIdentity) {
  ReportsList().SetPageControl(Pages);
  EXPECT_FALSE(ReportsList().IsReportPresent(u"Farmer Card"));
  // The list makes the report class known by name.
  std::shared_ptr<const TComponentClass> Class = FindClass(u"TfwReport");
  ASSERT_NE(Class, nullptr);
  // Making an instance by name proves the registration. It is not entered in the list, as the
  // later count of 1 shows.
  std::unique_ptr<TComponent> Made = NewComponent(*Class);
  EXPECT_NE(dynamic_cast<TfwReport*>(Made.get()), nullptr);
  Made.reset();
  TfwReport* Card = ReportsList().ReportByName(u"Farmer Card");
  ASSERT_NE(Card, nullptr);
  EXPECT_EQ(Card->ReportID(), reportslist::ResFarmerCard);
  EXPECT_EQ(Card->Owner(), &ReportsList());
  EXPECT_EQ(Card->Preview(), ReportsList().ReportPreview()) << "a report loaded gets the list's preview";
  // The message form may not exist yet; the empty text then fails the comparison instead of
  // crashing the test.
  EXPECT_EQ(TimedMessageForm() ? Utf16ToUtf8(TimedMessageForm()->HistoryList->MostRecent()) : std::string(),
            "Fetching system-report data, please wait");
  EXPECT_EQ(ReportsList().ReportByName(u"farmer card"), Card);
  EXPECT_EQ(ReportsList().ReportByID(reportslist::ResFarmerCard), Card);
  EXPECT_TRUE(ReportsList().IsReportPresent(u"FARMER CARD"));
  EXPECT_TRUE(ReportsList().IsReportPresent(reportslist::ResFarmerCard));
  EXPECT_FALSE(ReportsList().IsReportPresent(reportslist::ResFarmerList)) << "asking loads nothing";
  EXPECT_EQ(ReportsList().Count(), 1);

  // By identity the key is the name the row gives.
  Application().SetHint(u"");
  // The hint was cleared just before, so the text checked below must come from this load and not
  // from the first one.
  TfwReport* List = ReportsList().ReportByID(reportslist::ResFarmerList);
  EXPECT_EQ(Utf16ToUtf8(List->ReportName()), "Farmer List");
  EXPECT_EQ(Application().Hint(), u"Fetching system-report data, please wait");
  EXPECT_TRUE(ReportsList().IsReportPresent(u"farmer list"));
  EXPECT_EQ(ReportsList().ReportByName(u"Farmer List"), List);
  EXPECT_EQ(ReportsList().Count(), 2);

  // A report that cannot be loaded raises and leaves the list as it was.
  EXPECT_THROW(ReportsList().ReportByName(u"No Such Report"), std::exception);
  EXPECT_THROW(ReportsList().ReportByID(999), std::exception);
  // Names that load nothing are not kept as empty reports either.
  for (const char16_t* Name : {u"", u"Cancel"}) {
    // A report ignores these two names without an error, so the list itself has to raise, or it
    // would keep a report that loaded nothing.
    try {
      ReportsList().ReportByName(Name);
      ADD_FAILURE() << Utf16ToUtf8(Name);
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), u"Report with the name: \"" + std::u16string(Name) +
                                 u"\" not found please add it to the \"Resources\" table");
    }
  }
  EXPECT_EQ(ReportsList().Count(), 2);
  EXPECT_FALSE(ReportsList().IsReportPresent(u"No Such Report"));

  // Of two loads of one identity the later one is found.
  TfwReport* Again = ReportsList().AddReport(u"Farmer Card");
  EXPECT_NE(Again, Card);
  EXPECT_EQ(ReportsList().ReportByID(reportslist::ResFarmerCard), Again);
  EXPECT_EQ(ReportsList().ReportByName(u"Farmer Card"), Card) << "by name the first key answers";

  // The connection going frees the reports; the list, its preview and its page control stay.
  List->RefreshData();
  // The report is put on show first, so that the checks after the freeing can see the preview let
  // go of it.
  ReportsList().ReportPreview()->ShowReport(*List);
  ASSERT_GE(ReportsList().ReportPreview()->PageCount(), 3);
  // Calls the freeing functions directly, without closing the connection. Afterwards Card, List
  // and Again point to freed reports and must not be used.
  for (const std::function<void()>& Free : DBHooks().FreeGlobalObjects) Free();
  EXPECT_EQ(ReportsList().Count(), 0);
  EXPECT_EQ(ReportsList().ReportPreview()->Report(), nullptr);
  EXPECT_EQ(ReportsList().ReportPreview()->PageCount(), 0);
  EXPECT_EQ(ReportsList().PageControl(), Pages);
  EXPECT_TRUE(ReportsList().ReportByName(u"Farmer Card") != nullptr);
  EXPECT_EQ(ReportsList().Count(), 1) << "loaded again";
}

// Fills a data set in memory with the same farmers, so the preview can be tested without a query
// and a test can change a row and refresh.
class ReportsListPreviewTest : public ReportsListTest {
 protected:
  void SetUp() override {
    ReportsListTest::SetUp();
    // The fields have to be defined before CreateDataSet, which builds the data set from them.
    Farmers.FieldDefs().Add(u"ID", ftInteger);
    Farmers.FieldDefs().Add(u"Name", ftString, 60);
    Farmers.FieldDefs().Add(u"Village", ftString, 30);
    Farmers.CreateDataSet();
    for (int32_t N = 1; N <= reportslist::FarmerRows; ++N) {
      char Name[16];
      // Three digits keep the names equally long, so a search for "farmer 01" meets Farmer 010
      // before Farmer 011.
      std::snprintf(Name, sizeof Name, "Farmer %03d", N);
      Farmers.Append();
      Farmers.FieldByName(u"ID")->SetAsInteger(N);
      Farmers.FieldByName(u"Name")->SetAsString(Utf8ToUtf16(Name));
      // The remainder by 7 gives the village: farmer 1 lives in Village 1 and farmer 10 in Village
      // 3, as the page checks expect.
      Farmers.FieldByName(u"Village")->SetAsString(u"Village " + IntToStr(N % 7));
      Farmers.Post();
    }
  }
  // The "Farmer List" template over the farmers, shown in the preview tab.
  TfwReportPreview* ShowFarmerList() {
    ReportsList().SetPageControl(Pages);
    auto* List = Make<TfwReport>(&ReportsList());
    List->LoadFromString(ReportsListFarmerListTemplate);
    // The data set is attached directly, so this report needs no SQL.
    List->frDB.SetDataSet(&Farmers);
    TfwReportPreview* Preview = ReportsList().ReportPreview();
    Preview->SetReportTitle(u"Farmer List");
    Preview->ShowReport(*List);
    // ShowReport fills the preview, but the tab stays hidden until this call brings it to the
    // front.
    ReportsList().ShowPreviewPage();
    MainForm->Show();
    return Preview;
  }
  // As a member it is destroyed only after TearDown, so a report that still points to it there
  // finds it alive.
  TClientDataSet Farmers{nullptr};
};

TEST_F(ReportsListPreviewTest, ThePreviewPagesZoomsAndFindsWithTheStartFromTopQuestion) {
  TfwReportPreview* Preview = ShowFarmerList();
  EXPECT_EQ(Utf16ToUtf8(Preview->ReportTitle()), "Previewing Report: \"Farmer List\"  ");
  const int32_t Count = Preview->PageCount();
  ASSERT_GE(Count, 3);
  EXPECT_EQ(Preview->Page(), 1);
  EXPECT_TRUE(Pages->PageByCaption(u"Report Preview")->TabVisible());

  Click(Preview->ToolBar->ControlByCaption(u"&Next"));
  EXPECT_EQ(Preview->Page(), 2);
  Click(Preview->ToolBar->ControlByCaption(u"&Last"));
  EXPECT_EQ(Preview->Page(), Count);
  Click(Preview->ToolBar->ControlByCaption(u"&Prior"));
  EXPECT_EQ(Preview->Page(), Count - 1);
  Click(Preview->ToolBar->ControlByCaption(u"&First"));
  EXPECT_EQ(Preview->Page(), 1);
  // Down and Up arrows on the preview page on too.
  Key(VK_DOWN, {}, Preview->PreviewBox->Desk);
  EXPECT_EQ(Preview->Page(), 2);
  Key(VK_UP, {}, Preview->PreviewBox->Desk);
  EXPECT_EQ(Preview->Page(), 1);

  Click(Preview->ToolBar->ControlByCaption(u"&+"));
  // Each press changes the zoom by 0.2, giving 1.2 and 1.4, and the minus button goes back to 1.2.
  EXPECT_DOUBLE_EQ(Preview->Zoom(), 1.2);
  Click(Preview->ToolBar->ControlByCaption(u"&+"));
  EXPECT_DOUBLE_EQ(Preview->Zoom(), 1.4);
  Click(Preview->ToolBar->ControlByCaption(u"&-"));
  EXPECT_DOUBLE_EQ(Preview->Zoom(), 1.2);
  Click(Preview->ToolBar->ControlByCaption(u"Show &Thumbnails"));
  EXPECT_TRUE(Preview->ThumbnailsVisible());
  EXPECT_EQ(Preview->PreviewBox->ThumbnailCount(), Count);
  Screenshot(Pages, "reportslist_preview");

  // The first search starts at the top without asking; the next one asks.
  auto Found = [&] {
    // FoundPage counts from 1 and FoundItem from 0, so only the page is reduced by one. Valid only
    // after a successful search.
    const TReportPages& P = *Preview->PreviewBox->Pages();
    return P.Pages[static_cast<size_t>(Preview->PreviewBox->FoundPage() - 1)]
                  [static_cast<size_t>(Preview->PreviewBox->FoundItem())].Text;
  };
  // Going to the last page first makes the next result telling: a search that began at the current
  // page would not end on page 1.
  Preview->Last();
  ASSERT_TRUE(Preview->Find(u"farmer 01"));
  EXPECT_EQ(Found(), u"Farmer 010");
  EXPECT_EQ(Preview->Page(), 1);
  // Set before Find, because the question opens inside it. After a match on Farmer 010, No
  // continues to Farmer 011, while Yes below goes back to 010.
  ScriptedDialogs().Expect(dkMessage, u"Start from top?").Result = mrNo;
  ASSERT_TRUE(Preview->Find(u"farmer 01"));
  EXPECT_EQ(Found(), u"Farmer 011") << "No goes on after the last match";
  ScriptedDialogs().Expect(dkMessage, u"Start from top?").Result = mrYes;
  ASSERT_TRUE(Preview->Find(u"farmer 01"));
  EXPECT_EQ(Found(), u"Farmer 010") << "Yes starts again from the first page";
  ScriptedDialogs().VerifyAllUsed();
  // The match is edited on the page: the pages now print it; a new preparation undoes it.
  ScriptedDialogs().Expect(dkInput, u"Text").Value = u"Farmer Ten";
  // The menu item works on the last match, so it changes the text Found() points to.
  Preview->pmEdit->ItemByCaption(u"Edit data in this Report")->Click();
  EXPECT_EQ(Found(), u"Farmer Ten");
  EXPECT_EQ(ReportsListPageLines(*Preview->PreviewBox->Pages(), 1).at(10),
            (std::vector<std::u16string>{u"10", u"Farmer Ten", u"Village 3"}));
  ScriptedDialogs().VerifyAllUsed();

  // The Find button asks for the text; a text that is not there says so.
  ScriptedDialogs().Expect(dkInput, u"Text to find").Value = u"nowhere at all";
  // The two dialogs are expected in the order they open: the input first, then the message. No
  // question about the top is scripted, because this text has not been searched for before.
  ScriptedDialogs().Expect(dkMessage, u"\"nowhere at all\" was not found");
  Click(Preview->ToolBar->ControlByCaption(u"F&ind"));
  ScriptedDialogs().VerifyAllUsed();
  // Nothing found: nothing to edit.
  ScriptedDialogs().Expect(dkMessage, u"Find the text to edit first, then edit it here");
  Preview->pmEdit->ItemByCaption(u"Edit data in this Report")->Click();
  ScriptedDialogs().VerifyAllUsed();

  // Refresh prepares the report again over its data as it is now.
  Farmers.First();
  Farmers.Edit();
  Farmers.FieldByName(u"Name")->SetAsString(u"Farmer Renamed");
  Farmers.Post();
  // The posted change is in the data set only; the pages still hold the old name until they are
  // prepared again.
  Click(Preview->ToolBar->ControlByCaption(u"Refres&h"));
  const auto Lines = ReportsListPageLines(*Preview->PreviewBox->Pages(), 1);
  ASSERT_GE(Lines.size(), 2u);
  EXPECT_EQ(Lines[1], (std::vector<std::u16string>{u"1", u"Farmer Renamed", u"Village 1"}));
}

// Levels 19 and 20 are tried to fix the exact limit. With the higher one the designer's save goes
// all the way to the Resources row, and the preview has to show the result.
TEST_F(ReportsListPreviewTest, DesigningNeedsLevelTwentyAndTheDesignersSaveWritesTheRow) {
  ReportsList().SetPageControl(Pages);
  // A stored report run to the preview shows in the shared tab.
  TfwReport* Stored = ReportsList().ReportByName(u"Farmer List");
  Stored->VariableID = 0;
  Stored->Execute(rotPreview);
  TfwReportPreview* Preview = ReportsList().ReportPreview();
  EXPECT_EQ(Preview->Report(), Stored);
  EXPECT_EQ(Pages->ActivePage(), Pages->PageByCaption(u"Report Preview"));
  EXPECT_TRUE(Pages->ActivePage()->TabVisible());
  EXPECT_EQ(Utf16ToUtf8(Preview->ReportTitle()), "Previewing Report: \"Farmer List\"  ");
  ASSERT_GE(Preview->PageCount(), 3);
  EXPECT_EQ(ReportsListPageLines(*Preview->PreviewBox->Pages(), 1).at(1), (std::vector<std::u16string>{u"1", u"Farmer 001", u"Village 1"}));
  // One below the limit. No designer is expected here, only the message.
  DBObject()->SetSecurityLevel(19);
  ScriptedDialogs().Expect(dkMessage, u"Sorry you do not have security clearance to design reports");
  Preview->DesignClick();
  ScriptedDialogs().VerifyAllUsed();

  DBObject()->SetSecurityLevel(20);
  // The handler must be in place before DesignClick, which does not return until the designer is
  // closed.
  ExpectModal<TReportDesigner>([&](TReportDesigner& D) {
    ASSERT_TRUE(D.SelectNamed(u"TitleText"));
    // Column 0 of the grid holds the property names and column 1 the values. Row 6 is checked to
    // be Text first, so a changed order of properties fails here instead of writing into the wrong
    // one.
    ASSERT_EQ(D.Properties->Cells(0, 6), u"Text");
    D.Properties->SetCells(1, 6, u"Farmer Roll");
    Click(D.SaveButton);
  });
  Preview->DesignClick();
  const std::string Row = Scalar(u"SELECT ObjectProperties FROM Resources WHERE ID = 2");
  EXPECT_NE(Row.find("Farmer Roll"), std::string::npos) << Row;
  // The exact count of 1 relies on no earlier row for this template; the DELETE at the end clears
  // the history for the tests that follow.
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'Resources' AND LinkID = 2 AND "
                   u"ChangeType = 'Resource Template Changed'"),
            "1");
  // The preview shows the designed report.
  EXPECT_EQ(ReportsListPageLines(*Preview->PreviewBox->Pages(), 1).at(0), (std::vector<std::u16string>{u"Farmer Roll"}));
  // The database serves the whole suite, and other tests load this row, so the designed title is
  // taken out again.
  Run(u"UPDATE Resources SET ObjectProperties = " + TKVRSQLLiterals::QuotedSQLStr(ReportsListFarmerListTemplate) + u" WHERE ID = 2");
  Run(u"DELETE FROM EditHistory");
}

TEST_F(ReportsListPreviewTest, ExportsWriteWholeFilesAParagraphPerLineAndAPicturePerPage) {
  TfwReportPreview* Preview = ShowFarmerList();
  const int32_t Count = Preview->PageCount();
  const std::string Out = Path("exports");
  // The exports don't make folders, as the missing folder below shows, so this one has to exist.
  std::filesystem::create_directories(Out);

  Preview->ExportPDF(Utf8ToUtf16(Out + "/list.pdf"));
  const std::string Text = ReportsListCommand("pdftotext -layout '" + Out + "/list.pdf' -");
  EXPECT_NE(Text.find("Farmer 001"), std::string::npos);
  EXPECT_NE(Text.find("Farmer 120"), std::string::npos);

  Preview->ExportXLSX(Utf8ToUtf16(Out + "/list.xlsx"));
  // An XLSX file is a ZIP archive, and those start with the letters PK.
  EXPECT_EQ(ReportsListFileText(Out + "/list.xlsx").substr(0, 2), "PK");

  Preview->ExportHTML(Utf8ToUtf16(Out + "/list.html"));
  const std::string Html = ReportsListFileText(Out + "/list.html");
  EXPECT_NE(Html.find("<p>Farmer List</p>"), std::string::npos);
  // HTML joins the texts of a line with blanks and RTF, further down, with tabs, so the same row
  // is looked for in two forms.
  EXPECT_NE(Html.find("<p>1 Farmer 001 Village 1</p>"), std::string::npos) << Html.substr(0, 400);
  EXPECT_NE(Html.find("<p>Page 1 of " + std::to_string(Count) + "</p>"), std::string::npos);

  Preview->ExportRTF(Utf8ToUtf16(Out + "/list.rtf"));
  const std::string Rtf = ReportsListFileText(Out + "/list.rtf");
  EXPECT_EQ(Rtf.substr(0, 6), "{\\rtf1");
  EXPECT_NE(Rtf.find("1\\tab Farmer 001\\tab Village 1\\par"), std::string::npos);
  EXPECT_EQ(Rtf.back(), '\n');
  size_t Breaks = 0;
  // Searching from At + 1 moves past the match just counted. Breaks stand between pages only, so
  // three pages have two.
  for (size_t At = Rtf.find("\\page"); At != std::string::npos; At = Rtf.find("\\page", At + 1)) ++Breaks;
  EXPECT_EQ(Breaks, static_cast<size_t>(Count - 1));

  // With several pages the name given is only a pattern: list.jpg becomes list_1.jpg, list_2.jpg
  // and so on, and list.jpg itself is not written.
  Preview->ExportJPEG(Utf8ToUtf16(Out + "/list.jpg"));
  for (int32_t P = 1; P <= Count; ++P) {
    const std::string Page = ReportsListFileText(Out + "/list_" + std::to_string(P) + ".jpg");
    ASSERT_GE(Page.size(), 4u) << P;
    // FF D8 opens every JPEG file. The cast is needed because a plain char may be signed and would
    // compare as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(Page[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(Page[1]), 0xD8);
  }
  EXPECT_FALSE(std::filesystem::exists(Out + "/list.jpg"));

  // A folder that is not there: the export raises and leaves nothing.
  for (auto Export : {&TfwReportPreview::ExportPDF, &TfwReportPreview::ExportXLSX, &TfwReportPreview::ExportHTML,
                      &TfwReportPreview::ExportRTF, &TfwReportPreview::ExportJPEG}) {
    // The loop goes over pointers to member functions, so all five exports face the same missing
    // folder.
    EXPECT_THROW((Preview->*Export)(Utf8ToUtf16(Out + "/missing/out.x")), std::exception);
  }
  EXPECT_FALSE(std::filesystem::exists(Out + "/missing"));

  // The printer chosen in the printer settings is where the print dialog starts.
  struct TPrinterDialogs : TScriptedDialogs {
    bool PrinterSetup(TPrintSettings& Settings) override {
      Settings.PrinterName = u"Office";
      return true;
    }
    bool PrintDialog(TPrintSettings& Settings) override {
      // Notes the printer the dialog was opened with. Returning false cancels, so nothing is
      // printed.
      Started = Settings.PrinterName;
      return false;
    }
    std::u16string Started;
  } Printers;
  // SetDialogs hands back the previous dialogs. They are restored below before Printers goes out
  // of scope, or the program would keep a pointer to a dead object.
  TDialogs* Before = SetDialogs(&Printers);
  ReportsList().SelectPrinter(nullptr);
  Click(Preview->ToolBar->ControlByCaption(u"&Print"));
  SetDialogs(Before);
  EXPECT_EQ(Utf16ToUtf8(ReportsList().PrinterName()), "Office");
  EXPECT_EQ(Utf16ToUtf8(Printers.Started), "Office");

  // Print goes through the print dialog (here into a PDF), Page Setup through the set-up dialog.
  ScriptedDialogs().Expect(dkPrint, u"Farmer List").Value = Utf8ToUtf16(Out + "/printed.pdf");
  Click(Preview->ToolBar->ControlByCaption(u"&Print"));
  EXPECT_NE(ReportsListCommand("pdftotext '" + Out + "/printed.pdf' -").find("Farmer 120"), std::string::npos);
  ScriptedDialogs().Expect(dkPrinterSetup, u"Farmer List");
  Click(Preview->ToolBar->ControlByCaption(u"Page &Setup"));
  EXPECT_EQ(Preview->PageCount(), Count);
  ScriptedDialogs().VerifyAllUsed();

  // A foreign template prints as the automatic table: there is no page of its own to set up, so no
  // dialog opens (an unscripted one would fail here).
  auto* Foreign = Make<TfwReport>(&ReportsList());
  Foreign->LoadFromString(u"<OtherReport><Page/></OtherReport>");
  // Makes sure the template really was taken as foreign, since the rest of this case depends on
  // it.
  ASSERT_TRUE(Foreign->ForeignTemplate());
  Foreign->frDB.SetDataSet(&Farmers);
  Preview->ShowReport(*Foreign);
  ASSERT_GT(Preview->PageCount(), 0);
  Click(Preview->ToolBar->ControlByCaption(u"Page &Setup"));
  EXPECT_TRUE(Foreign->ForeignTemplate());

  // The menu item asks for the file.
  ScriptedDialogs().Expect(dkSaveFile, u"Export as HTML").Value = Utf8ToUtf16(Out + "/asked.html");
  Preview->pmExport->ItemByCaption(u"Export Report as Web Page / HTML File")->Click();
  EXPECT_TRUE(std::filesystem::exists(Out + "/asked.html"));
  // A failure there is shown, and nothing is left.
  ScriptedDialogs().Expect(dkSaveFile, u"Export as RTF").Value = Utf8ToUtf16(Out + "/missing/asked.rtf");
  // The error names asked.rtf.Tmp because the export writes to a temporary file beside the target
  // first. That is how a failure leaves no partial file under the real name.
  ScriptedDialogs().Expect(dkMessage, u"Cannot create file \"" + Utf8ToUtf16(Out) +
                                          u"/missing/asked.rtf.Tmp\". No such file or directory");
  Preview->pmExport->ItemByCaption(u"Export Report as Word RTF File")->Click();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(ScriptedDialogs().Records().back().DlgType, mtError);
  EXPECT_FALSE(std::filesystem::exists(Out + "/missing"));
}

TEST_F(ReportsListTest, TheSelectorOpensOnPreviewAndEnterClosesItWithTheChoice) {
  ExpectModal<TfwPrintSelector>([&](TfwPrintSelector& S) {
    EXPECT_EQ(S.Caption(), u"Print Selector");
    EXPECT_EQ(S.ClientWidth(), 320);
    EXPECT_EQ(S.ClientHeight(), 190);
    EXPECT_EQ(S.RadioGroup->Caption(), u"Select Required Printing Option");
    EXPECT_EQ(S.btnClose->Caption(), u"&OK");
    EXPECT_EQ(S.RadioGroup->ItemIndex(), pcPreview);
    EXPECT_EQ(S.RadioGroup->Items().Strings(S.RadioGroup->ItemIndex()), u"P&review, view the report before printing");
    EXPECT_EQ(S.RadioGroup->Items().Count(), 7);
    Screenshot(&S, "reportslist_print_selector");
    Key(VK_RETURN, {}, S.RadioGroup);
  });
  // PrintChoice opens the selector and returns only after it is closed, so the handler above has
  // to be registered first.
  EXPECT_EQ(ReportsList().PrintChoice(), pcPreview);

  ExpectModal<TfwPrintSelector>([&](TfwPrintSelector& S) {
    // The selector opens on Preview, so one step down lands on Print.
    Key(VK_DOWN, {}, S.RadioGroup);
    Key(VK_RETURN, {}, S.RadioGroup);
  });
  EXPECT_EQ(ReportsList().PrintChoice(), pcPrint);

  // Closed without OK: nothing is to be done.
  ExpectModal<TfwPrintSelector>([&](TfwPrintSelector& S) { S.SetModalResult(mrCancel); });
  EXPECT_EQ(ReportsList().PrintChoice(), pcNoAction);
}

TEST_F(ReportsListTest, EveryItemReadsAsItsChoiceAndAnIndexOutsideThemRaises) {
  // Used without being shown, so the choice and the radio group can be tested directly against
  // each other.
  TfwPrintSelector* S = ReportsList().PrintSelector();
  const TfwPrintChoice All[] = {pcDesign, pcPreview, pcPrint, pcTablePrint, pcExportPDF, pcExport, pcNoAction};
  for (TfwPrintChoice C : All) {
    S->SetPrintChoice(C);
    EXPECT_EQ(S->PrintChoice(), C);
    // The items stand in the order of the enumeration; the conversion between index and choice
    // relies on that, so a new choice needs its item at the same position.
    EXPECT_EQ(S->RadioGroup->ItemIndex(), static_cast<int32_t>(C));
  }
  // Index 7 is past the last choice as much as 8 is.
  S->RadioGroup->Items().Add(u"Eighth");
  // With two more items, 7 and 8 are indexes the radio group accepts, so the range check has to
  // come from PrintChoice. An index of -1 means nothing is selected.
  S->RadioGroup->Items().Add(u"Ninth");
  for (int32_t Index : {7, 8, -1}) {
    S->RadioGroup->SetItemIndex(Index);
    try {
      S->PrintChoice();
      ADD_FAILURE() << Index;
    } catch (const Exception& E) {
      EXPECT_EQ(Utf16ToUtf8(E.Message()), "Print choice is outside the normal range. uReports 1447");
    }
  }
}

TEST_F(ReportsListTest, ADataSetPrintsAsACrossTabOfItsFieldTextsUnderTheTitleAndDate) {
  TClientDataSet Data(nullptr);
  Data.FieldDefs().Add(u"Code", ftInteger);
  Data.FieldDefs().Add(u"Name", ftString, 20);
  Data.FieldDefs().Add(u"Village", ftString, 20);
  Data.FieldDefs().Add(u"Acres", ftFloat);
  Data.CreateDataSet();
  // The names carry what the exports must escape: an ampersand and angle brackets for HTML,
  // braces, a backslash and a letter outside ASCII for RTF.
  const char16_t* const Names[] = {u"Anna", u"Bram & <Co>", u"Cara {\u00e9}\\"};
  for (int32_t R = 0; R < 3; ++R) {
    Data.Append();
    Data.FieldByName(u"Code")->SetAsInteger(10 + R);
    Data.FieldByName(u"Name")->SetAsString(Names[R]);
    Data.FieldByName(u"Village")->SetAsString(u"V" + IntToStr(R));
    Data.FieldByName(u"Acres")->SetAsFloat(1.5 + R);
    Data.Post();
  }
  // Only this field gets a label, so the caption line shows both the label and the plain field
  // names used without one.
  Data.FieldByName(u"Acres")->SetDisplayLabel(u"Farm Acres");

  try {
    ReportsList().TablePrintDataset(Data);
    ADD_FAILURE() << "no preview yet";
  } catch (const Exception& E) {
    EXPECT_EQ(Utf16ToUtf8(E.Message()),
              "No preview window has been provided to display the data-table, exiting. (ERR: ureports 547)");
  }

  ReportsList().SetPageControl(Pages);
  ReportsList().TablePrintDataset(Data);
  TfwReportPreview* Preview = ReportsList().ReportPreview();
  ASSERT_EQ(Preview->PageCount(), 1);
  EXPECT_EQ(Preview->Report(), ReportsList().TablePrinter());
  EXPECT_TRUE(Pages->PageByCaption(u"Report Preview")->TabVisible());
  const auto Lines = ReportsListPageLines(*Preview->PreviewBox->Pages(), 1);
  // Six lines: the title, the captions, three rows and the page number.
  ASSERT_EQ(Lines.size(), 6u);
  EXPECT_EQ(Lines[0], (std::vector<std::u16string>{u"Automated Table Print " + DateToStr(EncodeDate(2024, 9, 15))}));
  EXPECT_EQ(Lines[1], (std::vector<std::u16string>{u"Code", u"Name", u"Village", u"Farm Acres"}));
  for (int32_t R = 0; R < 3; ++R)
    EXPECT_EQ(Lines[static_cast<size_t>(R) + 2],
              (std::vector<std::u16string>{IntToStr(10 + R), Names[R], u"V" + IntToStr(R), FloatToStr(1.5 + R)}));
  EXPECT_EQ(Lines[5], (std::vector<std::u16string>{u"1"})) << "the page number at the foot";
  // The captions print bold, the cells framed and centred in Calibri.
  for (const TReportItem& Item : Preview->PreviewBox->Pages()->Pages[0])
    if (Item.Style->Name == u"Cross1") {
      // Item 0 is the title and item 1 the first caption, so its Line marks the caption row. Cells
      // must be bold on that line and plain on the others.
      EXPECT_EQ(Item.Bold, Item.Line == Preview->PreviewBox->Pages()->Pages[0][1].Line);
      EXPECT_TRUE(Item.Style->Frame);
      EXPECT_EQ(Item.Style->FontName, u"Calibri");
      EXPECT_EQ(Item.Style->Align, raCenter);
    }

  // The page writers escape what their formats reserve; a one-page picture is the file named.
  const std::string Out = Path("tableprint");
  std::filesystem::create_directories(Out);
  Preview->ExportHTML(Utf8ToUtf16(Out + "/t.html"));
  // The second row: code 10 + 1, village V1 and 1.5 + 1 acres.
  EXPECT_NE(ReportsListFileText(Out + "/t.html").find("<p>11 Bram &amp; &lt;Co&gt; V1 2.5</p>"), std::string::npos);
  Preview->ExportRTF(Utf8ToUtf16(Out + "/t.rtf"));
  // The accented letter is U+00E9, which is 233 in decimal. RTF writes it as a number followed by
  // a question mark for readers without Unicode.
  EXPECT_NE(ReportsListFileText(Out + "/t.rtf").find("12\\tab Cara \\{\\u233?\\}\\\\\\tab V2\\tab 3.5\\par"),
            std::string::npos)
      << ReportsListFileText(Out + "/t.rtf");
  Preview->ExportJPEG(Utf8ToUtf16(Out + "/t.jpg"));
  EXPECT_EQ(ReportsListFileText(Out + "/t.jpg").substr(0, 2), "\xFF\xD8");

  // A second data set reuses the printer.
  TfwReport* Printer = ReportsList().TablePrinter();
  // The last row posted is still the current one, so it is deleted, and the new print has five
  // lines instead of six.
  Data.Delete();
  ReportsList().TablePrintDataset(Data);
  EXPECT_EQ(ReportsList().TablePrinter(), Printer);
  EXPECT_EQ(ReportsListPageLines(*Preview->PreviewBox->Pages(), 1).size(), 5u);
}

// Uses a recording lp in place of the real one, so the test sees the arguments and can make the
// command fail.
TEST_F(ReportsListTest, PrintFileHandsTheFileToLpAndAFailureShowsTheSystemText) {
  TReportsListRecordingLp Lp(Path("lp"));
  const std::string File = Path("lp/card.pdf");
  std::ofstream(File) << "%PDF-1.4";
  ReportsList().PrintFile(Utf8ToUtf16(File));
  EXPECT_EQ(Lp.Calls(), std::vector<std::string>{File});

  // From here lp reports a failure. The call is still recorded, which matters for the count
  // further down.
  Lp.SetFailing(true);
  ScriptedDialogs().Expect(dkMessage, u"Sorry, failed to Open: " + Utf8ToUtf16(File) +
                                          u"\n\rSYSTEM MESSAGE: \n\rlp exited with status 3");
  ReportsList().PrintFile(Utf8ToUtf16(File));
  ScriptedDialogs().VerifyAllUsed();
  Lp.SetFailing(false);

  // A file that is not there never reaches lp: the system says why.
  const std::string Missing = Path("lp/none.pdf");
  ScriptedDialogs().Expect(dkMessage, u"Sorry, failed to Open: " + Utf8ToUtf16(Missing) +
                                          u"\n\rSYSTEM MESSAGE: \n\rNo such file or directory");
  ReportsList().PrintFile(Utf8ToUtf16(Missing));
  ScriptedDialogs().VerifyAllUsed();
  // The successful call and the failing one make 2; the missing file added none.
  EXPECT_EQ(Lp.Calls().size(), 2u);

  // A name that starts with a hyphen reaches lp as a file, not an option.
  const std::filesystem::path Old = std::filesystem::current_path();
  // A bare name starting with a hyphen is possible only relative to the current folder. That
  // folder belongs to the whole process, so it is set back right after the call.
  std::filesystem::current_path(Path("lp"));
  std::ofstream("-dOther") << "x";
  ReportsList().PrintFile(u"-dOther");
  std::filesystem::current_path(Old);
  // The added "./" names the same file, but the argument no longer starts with a hyphen.
  EXPECT_EQ(Lp.Calls().back(), "./-dOther");
}

}  // namespace
}  // namespace kvr::test
