// The main window's tool pages over recording stand-ins of the tools: each page is made once, found again
// by its tab caption (also after the user closed the tab), asks its question unless the self-test mode
// runs, and the SQL editor of the utility collects the statements other windows hand it.
#include "fw_apptools_standins.h"
#include "fw_shelldb_fixture.h"

#include "framework/controls/fwdatagrid.h"
#include "framework/controls/uToolbars.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/fwhistorylist.h"
#include "framework/model/fwbolist.h"
#include "framework/shell/fwapplicationform.h"
#include "platform/component/cmpregistry.h"
#include "framework/data/fwquery.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uimenus.h"

#include <functional>
#include <memory>

namespace kvr::test {
namespace {

constexpr TColor MoneyGreen = RGB(0xC0, 0xDC, 0xC0);

struct TToolCase {
  const char* Name;
  std::function<void(TfwApplicationForm&)> Run;
  const char16_t* Caption;
  int32_t Image;
  TColor Colour;
  TToolRecord TToolRecords::*Record;
  const char16_t* Question;  // nullptr: asks nothing
};

const TToolCase ToolCases[] = {
    {"images grid", [](TfwApplicationForm& F) { F.ShowImagesGrid(nullptr); }, u"Images Grid", 88, clWhite,
     &TToolRecords::ImagesGrid, u"Load Grid showing all database images. Are you sure?"},
    {"modeller", [](TfwApplicationForm& F) { F.ShowDBModeller(nullptr); }, u"DB Modeller", 90, clWhite,
     &TToolRecords::Modeller,
     u"Load model showing all database table-objects, views, procedures, functions, indexes and triggers. Are you "
     u"sure?"},
    {"utility", [](TfwApplicationForm& F) { F.ShowDBManagementUtility(nullptr); }, u"DB Utility", 135, MoneyGreen,
     &TToolRecords::Utility, nullptr},
    {"CSV import", [](TfwApplicationForm& F) { F.ShowCSVImportUtility(nullptr); }, u"CSV Import Utility", 321,
     clWhite, &TToolRecords::CSVImport,
     u"Open utility allowing data to be imported into the database from CSV Files.\rAre you sure?"},
    {"UID dashboard", [](TfwApplicationForm& F) { F.ShowUIDManagementDashboard(nullptr); }, u"UID Management", 115,
     clWhite, &TToolRecords::UIDDashboard,
     u"Load UID Management dashboard?\rThis will be slow to load. Please do not edit \"UID\" and \"MaxUID\" values "
     u"unless you understand what you are doing."},
};

TEST_F(AppFormTest, ToolPagesEachToolIsMadeOnceInItsOwnTabAndComesBackAfterItsTabWasClosed) {
  // One window for all: each tool has a tab of its own.
  for (const TToolCase& Case : ToolCases) {
    SCOPED_TRACE(Case.Name);
    Pages->SendFocusToPage(fwViewEntitiesCaption);
    if (Case.Question != nullptr) ScriptedDialogs().Expect(dkMessage, Case.Question).Result = mrYes;
    if (Case.Record == &TToolRecords::ImagesGrid) ScriptedDialogs().Expect(dkInput, u"Search for name: ").Value = u"x";
    Case.Run(*Form);
    ScriptedDialogs().VerifyAllUsed();
    const TToolRecord& Made = ToolRecords().*Case.Record;
    EXPECT_EQ(Made.Made, 1);
    ASSERT_EQ(PagesCaptioned(Case.Caption), 1);
    TTabSheet* Sheet = Pages->PageByCaption(Case.Caption);
    EXPECT_EQ(ActiveCaption(), Case.Caption);
    EXPECT_EQ(Sheet->ImageIndex(), Case.Image);
    EXPECT_EQ(Sheet->TabColor(), Case.Colour);
    EXPECT_TRUE(static_cast<TfwTabSheet*>(Sheet)->Closeable);
    EXPECT_EQ(Sheet->ControlCount(), 1);

    // The user closes the tab and goes home; the command shows the same page without asking again.
    Pages->CloseTab();
    EXPECT_FALSE(Sheet->TabVisible());
    Pages->SendFocusToPage(fwViewEntitiesCaption);
    if (Case.Record == &TToolRecords::CSVImport) ScriptedDialogs().Expect(dkMessage, Case.Question).Result = mrYes;
    Case.Run(*Form);
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(Made.Made, 1);
    EXPECT_EQ(PagesCaptioned(Case.Caption), 1);
    EXPECT_TRUE(Sheet->TabVisible());
    EXPECT_EQ(ActiveCaption(), Case.Caption);
  }
}

TEST_F(AppFormTest, ToolPagesAnsweringNoMakesNothing) {
  for (const TToolCase& Case : ToolCases) {
    if (Case.Question == nullptr) continue;
    SCOPED_TRACE(Case.Name);
    ScriptedDialogs().Expect(dkMessage, Case.Question).Result = mrNo;
    Case.Run(*Form);
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ((ToolRecords().*Case.Record).Made, 0);
    EXPECT_FALSE(Pages->PageExists(Case.Caption));
    EXPECT_EQ(ActiveCaption(), fwViewEntitiesCaption);
  }
}

TEST_F(AppFormTest, ToolPagesSelfTestModeAsksNothing) {
  DBObject()->TestingUnderway = true;
  const size_t Asked = ScriptedDialogs().Records().size();
  for (const TToolCase& Case : ToolCases) {
    SCOPED_TRACE(Case.Name);
    Case.Run(*Form);
    EXPECT_EQ((ToolRecords().*Case.Record).Made, 1);
    EXPECT_EQ(ActiveCaption(), Case.Caption);
  }
  // The images grid searched for "s" without the input box.
  EXPECT_EQ(ToolRecords().ImagesGrid.Searches, std::vector<std::u16string>{u"s"});
  EXPECT_EQ(ScriptedDialogs().Records().size(), Asked);
}

TEST_F(AppFormTest, ToolPagesAddSQLToEditorCollectsStatementsOnTheUtilitysSQLEditorPage) {
  Form->AddSQLToEditor(u"A");
  auto* Utility = dynamic_cast<TStandInDBUtility*>(Form->DBManagementUtility);
  ASSERT_NE(Utility, nullptr);
  EXPECT_EQ(Utility->Editor, u"A");
  EXPECT_EQ(ToolRecords().Utility.SessionName, DBObject()->SessionName());
  EXPECT_EQ(ToolRecords().Utility.DatabaseName, DBObject()->DatabaseName());
  EXPECT_FALSE(ToolRecords().Utility.DatabaseName.empty());
  EXPECT_EQ(Utility->BorderStyle(), bsNone);

  // Away from both the tab and the editor page, the tab closed: the next statement brings both back.
  Utility->Pages->SetActivePage(Utility->Pages->Pages(0));
  Pages->SendFocusToPage(u"DB Utility");
  Pages->CloseTab();
  Pages->SendFocusToPage(fwViewEntitiesCaption);
  Form->AddSQLToEditor(u"B");
  EXPECT_EQ(Utility->Editor, u"A\rB");
  EXPECT_EQ(ToolRecords().Utility.Made, 1);
  EXPECT_EQ(ActiveCaption(), u"DB Utility");
  EXPECT_EQ(Utility->Pages->ActivePage()->Caption(), u"SQL Editor");

  // An emptied editor takes the next statement as it is.
  Utility->Editor.clear();
  Form->AddSQLToEditor(u"C");
  EXPECT_EQ(Utility->Editor, u"C");
}

TEST_F(AppFormTest, ToolPagesAddSQLToEditorShowsAHiddenUtility) {
  Form->ShowDBManagementUtility(nullptr);
  Form->DBManagementUtility->Hide();
  Form->AddSQLToEditor(u"SELECT 1");
  EXPECT_TRUE(Form->DBManagementUtility->Visible());
  EXPECT_EQ(ToolRecords().Utility.Made, 1);
}

TEST_F(AppFormTest, ToolPagesImagesGridAsksForANameAndItsCloseButtonGoesHome) {
  struct {
    const char16_t* Answer;
    bool Accept;
    bool BlankNotice;
    const char16_t* Searched;
  } Cases[] = {
      {u"Farm", true, false, u"Farm"},
      {u"   ", true, true, u"   "},
      {u"ignored", false, true, u""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(Case.Answer));
    MakeForm(u"Other");
    ScriptedDialogs().Expect(dkMessage, u"Load Grid showing all database images. Are you sure?").Result = mrYes;
    TDialogAnswer& Input = ScriptedDialogs().Expect(dkInput, u"Search for name: ");
    Input.Value = Case.Answer;
    Input.Accept = Case.Accept;
    if (Case.BlankNotice)
      ScriptedDialogs().Expect(
          dkMessage, u"A blank search will return all the images in the database, this may take some time");
    const size_t Asked = ScriptedDialogs().Records().size();
    Form->ShowImagesGrid(nullptr);
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(ToolRecords().ImagesGrid.Searches, std::vector<std::u16string>{Case.Searched});
    int InputBoxes = 0;
    const auto& Records = ScriptedDialogs().Records();
    for (size_t I = Asked; I < Records.size(); ++I)
      if (Records[I].Kind == dkInput) {
        ++InputBoxes;
        EXPECT_EQ(Records[I].Caption, u"SYSTEM IMAGES SEARCH");
      }
    EXPECT_EQ(InputBoxes, 1);

    auto* Grid = dynamic_cast<TStandInImagesGrid*>(Form->ViewAllImagesGrid);
    ASSERT_NE(Grid, nullptr);
    Click(Grid->CloseButton);
    EXPECT_FALSE(Pages->PageByCaption(u"Images Grid")->TabVisible());
    EXPECT_EQ(ActiveCaption(), fwViewEntitiesCaption);
  }
}

TEST_F(AppFormTest, ToolPagesImagesGridCloseButtonSelectsTheFirstPageWithoutAHomeTab) {
  DBObject()->TestingUnderway = true;
  Pages->PageByCaption(fwViewEntitiesCaption)->SetCaption(u"Home");
  Pages->NewTab(u"Other", 1, true);
  Form->ShowImagesGrid(nullptr);
  Click(dynamic_cast<TStandInImagesGrid*>(Form->ViewAllImagesGrid)->CloseButton);
  EXPECT_EQ(Pages->ActivePage(), Pages->Pages(0));
}

TEST_F(AppFormTest, ToolPagesModellerDrawsTheConnectedDatabase) {
  DBObject()->TestingUnderway = true;
  Form->ShowDBModeller(nullptr);
  EXPECT_EQ(ToolRecords().Modeller.Database, DBObject()->DB());
  EXPECT_NE(ToolRecords().Modeller.Database, nullptr);
}

TEST_F(AppFormTest, ToolPagesAMissingToolClassIsReportedAndLeavesNoTab) {
  UnregisterAllClasses();
  DBObject()->TestingUnderway = true;
  EXPECT_THROW(Form->ShowDBModeller(nullptr), EComponentError);
  EXPECT_FALSE(Pages->PageExists(u"DB Modeller"));
  EXPECT_EQ(Form->DBModeller, nullptr);
  // A class that is not the tool it is registered as is refused too.
  RegisterClass(fwDBModellerClass, [](TComponent* O) { return std::make_unique<TStandInUIDDashboard>(O); });
  EXPECT_THROW(Form->ShowDBModeller(nullptr), EComponentError);
  EXPECT_FALSE(Pages->PageExists(u"DB Modeller"));
}

TEST_F(AppFormTest, ToolPagesSystemViewGridsReadTheirSystemView) {
  Run(u"CREATE VIEW \"System_Tables\" AS SELECT \"ID\" FROM \"Resources\"");
  TMenuItem Item(nullptr);
  Item.SetCaption(u"View Tables Grid");
  const size_t Shown = TimedMessageForm() != nullptr ? TimedMessageForm()->HistoryList->Count() : 0;
  Form->ShowSystemViewGrid(&Item);
  TfwDataGrid* Grid = GridOf(u"View Tables Grid");
  ASSERT_NE(Grid, nullptr);
  EXPECT_EQ(ActiveCaption(), u"View Tables Grid");
  EXPECT_EQ(Pages->ActivePage()->ImageIndex(), 56);
  EXPECT_EQ(Grid->Toolbar().Title(), u"\"Tables\" View");
  EXPECT_EQ(Grid->SQLStr(), u" SELECT * From \"System_Tables\" ");
  EXPECT_TRUE(Grid->View().CellAutoHeight());
  ASSERT_TRUE(Grid->Q()->Active());
  EXPECT_EQ(Grid->Q()->FieldCount(), 1);
  ASSERT_NE(TimedMessageForm(), nullptr);
  EXPECT_EQ(static_cast<size_t>(TimedMessageForm()->HistoryList->Count()), Shown + 1);

  // A second use after closing the tab brings back the same grid.
  Pages->CloseTab();
  Form->ShowSystemViewGrid(&Item);
  EXPECT_EQ(GridOf(u"View Tables Grid"), Grid);
  EXPECT_EQ(PagesCaptioned(u"View Tables Grid"), 1);
  EXPECT_EQ(ActiveCaption(), u"View Tables Grid");
  FreeForm();
  Run(u"DROP VIEW \"System_Tables\"");
}

TEST_F(AppFormTest, ToolPagesSchemaListingAsksThenOpensItsGrid) {
  const std::u16string Question =
      u"Open grid to show full contents of the System Framework.\r\nOnly open if you wish to review the existence of "
      u"different objects in the system";
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrNo;
  Form->ShowDatabaseSchemaListing(nullptr);
  EXPECT_FALSE(Pages->PageExists(u"Full System Database Schema Listing"));
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrYes;
  Form->ShowDatabaseSchemaListing(nullptr);
  TfwDataGrid* Grid = GridOf(u"Full System Database Schema Listing");
  ASSERT_NE(Grid, nullptr);
  EXPECT_EQ(ActiveCaption(), u"Full System Database Schema Listing");
  EXPECT_EQ(Pages->ActivePage()->ImageIndex(), 30);
  EXPECT_EQ(Grid->Toolbar().Title(), u"\"System Database Schema\" View");
  EXPECT_EQ(Grid->SQLStr(), u" SELECT * FROM \"System_FrameworkSchema\"  ORDER BY Name, Resource ");
  // Found again by caption: no second question.
  Pages->SendFocusToPage(fwViewEntitiesCaption);
  Form->ShowDatabaseSchemaListing(nullptr);
  EXPECT_EQ(ActiveCaption(), u"Full System Database Schema Listing");
  EXPECT_EQ(PagesCaptioned(u"Full System Database Schema Listing"), 1);
}

}  // namespace
}  // namespace kvr::test
