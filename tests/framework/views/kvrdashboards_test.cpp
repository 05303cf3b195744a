/*
 * Runs dashboards against the kanban sample database and checks how Resources rows of one name
 * become one page of charts, grids, data viewers or a kanban board. The rows are stored once for
 * the suite, while every test gets its own main window and page control, offered to the dashboards
 * through global hooks. A test opens a dashboard by name, sets its record and executes it, then
 * reads its layout, its queries or its saved settings. Because the hooks and the rows are shared
 * state, the fixture resets the hooks and a test that changes a row writes the old statement back.
 */
#include "framework/views/kvrdashboards.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/kvrstredit.h"
#include "framework/data/fwmemini.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwtokens.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/model/fwboactionbuilders.h"
#include "framework/model/fwbogrid.h"
#include "framework/views/kvrchartpanel.h"
#include "framework/views/kvrcharts.h"
#include "framework/views/kvrdataviewer.h"
#include "platform/rtl/rtlformat.h"
#include "tests/framework/views/kvrkanban_fixture.h"

namespace kvr::test {
namespace {

// The kanban sample with dashboard rows: "Sales" (a chart, then a grid about Farmers), "sales" (not of
// it), "Mix" (record-bound and plain views, and a data viewer), "Loose" (no link table) and "Task Dash"
// (a kanban board); a main window with its page control.
class DashboardDBTest : public KanbanDBTest {
 protected:
  // Runs once for the suite, and the base class goes first because the rows go into the sample
  // database it sets up.
  static void SetUpTestSuite() {
    KanbanDBTest::SetUpTestSuite();
    RegisterDataviewerClasses();
    // The type must exist before the rows below, where TypeID('Dataviewer') looks it up by name.
    Run(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Dataviewer', 'Resources', 'ComponentID')");
    const std::u16string Row =
        u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, "
        u"TargetTable, SecurityLevel, AuthorID, SQLStr, ObjectProperties) VALUES ";
    // A statement takes the record through %d or through [BO Farmers]; one with neither is the
    // same for every record. Rows of one name become views in the order given here.
    for (const char16_t* Values : {
             u"('Sales', 'Amount by month', 1, TypeID('Chart'), NULL, NULL, 0, 1, "
             u"'SELECT ID, SaleDate, Region, Amount, Units FROM Sales WHERE FarmersID = %d ORDER BY ID', "
             u"NULL)",
             u"('Sales', 'Sales of the farmer shown', 1, TypeID('Grid'), 'Farmers', NULL, 0, 1, "
             u"'SELECT ID, Amount FROM Sales WHERE FarmersID = [BO Farmers]', NULL)",
             u"('sales', 'Not of Sales', 1, TypeID('Grid'), NULL, NULL, 0, 1, 'SELECT ID FROM Sales', NULL)",
             u"('Mix', 'By record', 1, TypeID('Grid'), 'Farmers', NULL, 0, 1, "
             u"'SELECT ID, Amount FROM Sales WHERE FarmersID = %d', NULL)",
             u"('Mix', 'By marker', 1, TypeID('Grid'), 'Farmers', NULL, 0, 1, "
             u"'SELECT ID, Amount FROM Sales WHERE FarmersID = [BO Farmers]', NULL)",
             u"('Mix', 'Every sale', 1, TypeID('Grid'), 'Farmers', NULL, 0, 1, 'SELECT ID, Amount FROM "
             u"Sales', NULL)",
             u"('Mix', 'Farmer page', 1, TypeID('Dataviewer'), 'Farmers', NULL, 0, 1, "
             u"'SELECT ID, Name FROM Farmers WHERE ID = 1', NULL)",
             u"('Loose', 'Without a link table', 1, TypeID('Grid'), NULL, NULL, 0, 1, 'SELECT ID FROM "
             u"Sales', NULL)",
             u"('Task Dash', 'Tasks', 1, TypeID('Kanban Board'), NULL, 'Tasks', 0, 1, NULL, "
             u"'[KanbanPanel]\nHorizontalCount=2\n')",
         })
      Run(Row + Values);
  }
  void SetUp() override {
    KanbanDBTest::SetUp();
    RegisterDashboardClasses();
    Main = Application().CreateForm<TForm>();
    Main->SetBounds(0, 0, 1000, 700);
    Pages = Make<TfwPageControl>(Main, alClient, TPageControlStyle{});
    // Both hooks capture the fixture and read its members when called, so they must not outlive
    // the test.
    MainWindowHooks().MainWindow = [this] { return static_cast<TCustomForm*>(Main); };
    MainWindowHooks().PageControl = [this] { return Pages; };
    Main->Show();
  }
  // The hooks are global and hold a pointer to this fixture object, which GoogleTest destroys
  // after each test, so they are replaced by blank sets.
  void TearDown() override {
    BOActionHooks() = TfwBOActionHooks();
    MainWindowHooks() = TfwMainWindowHooks();
    KanbanDBTest::TearDown();
    FreeDashboardList();
  }
  // The record is set before Execute, because Execute fills it into the statements. A record of 0
  // means none, and a marker in a statement is then left for the prompt.
  TfwDashboard* Open(const std::u16string& aName, int32_t aVariableID = 0) {
    auto* D = dynamic_cast<TfwDashboard*>(BOActionHooks().DashboardByName(aName));
    EXPECT_NE(D, nullptr);
    D->SetVariableID(aVariableID);
    D->Execute();
    return D;
  }
  // The layout's root members as "I<control name>" and "S".
  static std::vector<std::string> Members(const TfwDashboard& D) {
    // Controls are named after their kind and their Resources row, so a chart from row 12 would
    // read "IChart12". An item without a control gives "I?", and anything that is neither an item
    // nor a splitter gives "G".
    std::vector<std::string> Out;
    for (int32_t I = 0; I < D.Root()->Count(); ++I) {
      TLayoutCustomItem* Item = D.Root()->Items(I);
      if (auto* Held = dynamic_cast<TLayoutItem*>(Item))
        Out.push_back("I" + U8(Held->Control() != nullptr ? Held->Control()->Name() : u"?"));
      else if (dynamic_cast<TLayoutSplitterItem*>(Item) != nullptr)
        Out.push_back("S");
      else
        Out.push_back("G");
    }
    return Out;
  }
  // The description is needed as well, because several rows share one name. Looking the number up
  // keeps the tests free of fixed row numbers.
  static int32_t ResID(std::u16string_view aName, std::u16string_view aDescription) {
    return std::stoi(Scalar(u"SELECT ID FROM Resources WHERE Name = '" + std::u16string(aName) +
                            u"' AND Description = '" + std::u16string(aDescription) + u"'"));
  }

  TForm* Main = nullptr;
  TfwPageControl* Pages = nullptr;
};

TEST_F(DashboardDBTest, RowsOfOneNameGiveOnePage) {
  TfwDashboard* D = Open(u"Sales", 1);
  const std::string Chart = std::to_string(ResID(u"Sales", u"Amount by month"));
  const std::string Grid = std::to_string(ResID(u"Sales", u"Sales of the farmer shown"));
  // Each view is followed by a splitter, the last one included. The row named "sales" is missing
  // here, as rows are gathered with regard to case.
  EXPECT_EQ(Members(*D), (std::vector<std::string>{"IChart" + Chart, "S", "IGrid" + Grid, "S"}));
  EXPECT_TRUE(Pages->PageExists(u"Sales"));
  EXPECT_EQ(Pages->ActivePage(), D->Parent());
  EXPECT_EQ(U8(D->Name()), "Sales");
  // The last row decides the link table and the tab image (Farmers' icon).
  EXPECT_EQ(U8(D->LinkTable()), "Farmers");
  EXPECT_EQ(D->ImageIndex, 7);
  // Finding an open dashboard ignores case, unlike gathering its rows, and gives the same object
  // back.
  EXPECT_EQ(BOActionHooks().DashboardByName(u"SALES"), D);
  EXPECT_TRUE(DashboardList().IsDashboardPresent(u"sALES"));
  EXPECT_EQ(D->QList.size(), 2u);
  // The views share the page.
  EXPECT_LT(D->Root()->Items(2)->BoundsRect().Bottom, D->Height());
  Screenshot(Main, "dashboard_sales");

  TfwDashboard* Loose = Open(u"Loose");
  EXPECT_TRUE(Loose->LinkTable().empty());
  EXPECT_EQ(Loose->ImageIndex, 0);
}

TEST_F(DashboardDBTest, ExecuteWithARecordRerunsOnlyTheQueriesThatTakeIt) {
  TfwDashboard* D = Open(u"Mix");
  ASSERT_EQ(D->QList.size(), 3u);
  // The four rows of "Mix" are split over two lists: the three grids have queries in QList, and
  // the data viewer stands in DVList.
  ASSERT_EQ(D->DVList.size(), 1u);
  const int32_t Viewer = ResID(u"Mix", u"Farmer page");
  Run(u"UPDATE Resources SET SQLStr = 'SELECT ID, Name FROM Farmers WHERE ID = 2' WHERE ID = " +
      Utf8ToUtf16(std::to_string(Viewer)));
  // The stored statement has just been changed, so Resources data read earlier must be let go
  // before the next Execute.
  FreeResourcesQ();
  D->SetVariableID(7);
  D->Execute();
  // Both ways of naming the record end in the same statement: %d here and [BO Farmers] in the next
  // query become 7, while the third has neither and stays as stored.
  EXPECT_EQ(U8(D->QList[0]->ReplaceParamsSQLStr), "SELECT ID, Amount FROM Sales WHERE FarmersID = 7");
  EXPECT_EQ(U8(D->QList[1]->ReplaceParamsSQLStr), "SELECT ID, Amount FROM Sales WHERE FarmersID = 7");
  EXPECT_EQ(U8(D->QList[2]->ReplaceParamsSQLStr), "SELECT ID, Amount FROM Sales");
  // The viewer now asks for farmer 2, so Execute took its statement from the changed row and not
  // from the first opening.
  EXPECT_EQ(U8(D->DVList[0]->SQLStr), "SELECT ID, Name FROM Farmers WHERE ID = 2");
  // The stored statements stay the templates.
  EXPECT_EQ(U8(D->QList[1]->StoredSQLStr), "SELECT ID, Amount FROM Sales WHERE FarmersID = [BO Farmers]");
  // The rows belong to the whole suite, so the statement for farmer 1 is written back for the
  // other tests.
  Run(u"UPDATE Resources SET SQLStr = 'SELECT ID, Name FROM Farmers WHERE ID = 1' WHERE ID = " +
      Utf8ToUtf16(std::to_string(Viewer)));
}

// The search prompt of the query layer: records the statements it is asked about and answers record 3.
class TRecordingPrompt : public IfwSearchPromptForm {
 public:
  std::u16string Execute(const std::u16string& aSQL, const std::u16string&) override {
    // Recorded before the replacement, so the list shows the marker as it arrived.
    Asked.push_back(U8(aSQL));
    return ReplaceAllStr(aSQL, u"[BO Farmers]", u"3", false);
  }
  const std::vector<std::u16string>& LatestParamsNames() const override { return None; }
  const std::vector<std::u16string>& LatestParamsValues() const override { return None; }
  std::vector<std::string> Asked;
  // Both getters return references, so the empty list has to be a member that lives as long as the
  // prompt.
  std::vector<std::u16string> None;
};

TEST_F(DashboardDBTest, WithoutARecordTheMarkerIsLeftForThePrompt) {
  TRecordingPrompt Prompt;
  // Kept because installing the token services changes this hook, and other tests need the old
  // one.
  const auto Replace = DBHooks().ReplaceParams;
  InstallTokenServices();
  TokenHooks().SearchPromptForm = [&Prompt] { return static_cast<IfwSearchPromptForm*>(&Prompt); };
  TfwDashboard* D = Open(u"Mix", 0);
  // Open has already executed the dashboard once; clearing leaves just the questions of the second
  // run to be checked.
  Prompt.Asked.clear();
  D->Execute();
  // The hook refers to the local Prompt, so it must be gone before the test returns.
  TokenHooks() = TfwTokenHooks();
  DBHooks().ReplaceParams = Replace;
  // One question is expected: the %d statement and the plain one do not reach the prompt.
  EXPECT_EQ(Prompt.Asked,
            (std::vector<std::string>{"SELECT ID, Amount FROM Sales WHERE FarmersID = [BO Farmers]"}));
  EXPECT_EQ(U8(D->QList[1]->ReplaceParamsSQLStr), "SELECT ID, Amount FROM Sales WHERE FarmersID = 3");
  EXPECT_EQ(U8(D->QList[2]->ReplaceParamsSQLStr), "SELECT ID, Amount FROM Sales");
}

TEST_F(DashboardDBTest, KanbanBoardFillsTheDashboardAndFollowsTheRecord) {
  TfwDashboard* D = Open(u"Task Dash", 7);
  ASSERT_NE(D->KanbanBoard, nullptr);
  EXPECT_EQ(D->KanbanBoard->ID(), 7);
  EXPECT_EQ(D->KanbanBoard->Parent(), D);
  EXPECT_EQ(D->KanbanBoard->Align(), alClient);
  EXPECT_EQ(D->KanbanBoard->Width(), D->ClientWidth());
  EXPECT_EQ(D->KanbanBoard->Height(), D->ClientHeight());
  EXPECT_EQ(D->KanbanBoard->Boards().size(), 5u);
  D->SetVariableID(9);
  D->Execute();
  // The board follows the new record at the next Execute.
  EXPECT_EQ(D->KanbanBoard->ID(), 9);
}

TEST_F(DashboardDBTest, SavedArrangementAndColourComeBackForAnotherUser) {
  TfwDashboard* D = Open(u"Sales");
  D->Root()->Items(0)->SetFixedHeight(180);
  // Height and colour are set to values that differ from the ones written over them below, so what
  // comes back can only be the saved settings.
  D->Look().SetGroupColor(0x00123456);
  D->SaveSettings();
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM \"SystemDB\".ConfigurationSettings WHERE SectionName = 'Sales' AND "
                   u"ElementName = 'DashboardSettings' AND StaffID = 0"),
            "1");
  D->Root()->Items(0)->SetFixedHeight(0);
  D->Look().SetGroupColor(0x00FFFFFF);
  // Loads as another user, to show that the row stored with StaffID 0 serves more than the user
  // who saved it. The test user is set again before the checks.
  DBObject()->SetAuthorID(kanban::OtherUser);
  D->LoadSettings();
  DBObject()->SetAuthorID(views::TestUser);
  EXPECT_EQ(D->Root()->Items(0)->FixedHeight(), 180);
  EXPECT_EQ(D->Look().GroupColor(), 0x00123456);
  EXPECT_EQ(D->MemIni().ReadInteger(u"Sales", u"DashboardColor", 0), 0x00123456);
}

TEST_F(DashboardDBTest, PopupMenuPicksColourCustomisesAndSaves) {
  TfwDashboard* D = Open(u"Loose");
  ScriptedDialogs().Expect(dkColour, u"").Colour = 0x00204060;
  ASSERT_TRUE(RightClick(D, u"Pick Colour"));
  EXPECT_EQ(D->Look().GroupColor(), 0x00204060);
  EXPECT_EQ(D->Color(), 0x00204060);
  ASSERT_TRUE(RightClick(D, u"Customize and arrange fields"));
  EXPECT_TRUE(D->Customization());
  // Turning customisation on enables the save item, and saving disables it again further down.
  EXPECT_TRUE(D->miSaveThisLook->Enabled());
  D->SetCustomization(false);
  ASSERT_TRUE(RightClick(D, u"Save Dashboard Settings"));
  EXPECT_FALSE(D->miSaveThisLook->Enabled());
  EXPECT_EQ(LastTimedMessage(), "Done");
  const std::string Stored = Scalar(
      u"SELECT \"Value\" FROM \"SystemDB\".ConfigurationSettings WHERE SectionName = 'Loose' AND ElementName "
      u"= 'DashboardSettings'");
  EXPECT_NE(Stored.find("[Loose]"), std::string::npos) << Stored;
  // The colour is stored as a decimal number: 0x00204060 is 32 * 65536 + 64 * 256 + 96 = 2113632.
  EXPECT_NE(Stored.find("DashboardColor=2113632"), std::string::npos) << Stored;
}

TEST_F(DashboardDBTest, RefusedComponentNameIsReportedAndTheBuildGoesOn) {
  // A component of the page control holds the name already.
  Make<TfwQuery>(Pages)->SetName(u"Loose");
  // A second component of the same name under the same owner is refused. The text of that
  // exception is caught here, so the expected message can be built from it instead of being fixed
  // in the test.
  std::string Why;
  try {
    Make<TfwQuery>(Pages)->SetName(u"Loose");
  } catch (const std::exception& E) {
    Why = E.what();
  }
  // An empty text would mean that the name was accepted, and then there would be no clash to test.
  ASSERT_FALSE(Why.empty());
  ScriptedDialogs().Expect(dkMessage,
                           u"Error: Cannot create object with name: \"Loose\" \r" + Utf8ToUtf16(Why));
  TfwDashboard* D = Open(u"Loose");
  // The query is still made and listed after its name was refused, so one clash does not cost the
  // page its view.
  EXPECT_EQ(D->QList.size(), 1u);
  EXPECT_TRUE(Pages->PageExists(u"Loose"));
}

}  // namespace
}  // namespace kvr::test
