// The resources tree window over the Farmers sample: the node kinds with their keys, titles and
// images, the description panel following the focused resource (once per resource, cleared for one
// the user may not see), the commands offered by level and SQL, the kept panel height, and a picture.
#include "framework/shell/fwresourcestree.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwsqlfedtree.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/shell/fwresources.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/html/uihtmlpanel.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uimenus.h"
#include "tests/framework/model/fw_farmersfixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

using namespace farmers;

// Opens the window on the sample, clicks nodes by their key and counts the description statements
// through the statement log. The log hook and the branches are process-wide and hold pointers into
// the test, so TearDown removes them.
class ResourcesTreeTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    InstallResourceServices();
  }
  void TearDown() override {
    // The counting lambda holds this fixture's pointer, so it must not stay in the hook while the
    // base class tears down.
    DBHooks().SaveToStatementLog = nullptr;
    for (const std::u16string& Component : Registered) RegisterResourceBranch(Component, {});
    FreeResourcesQ();
    FarmersDBTest::TearDown();
  }
  // The window shown, its tree filled, everything expanded so that nodes can be clicked.
  TfwResourcesTreeForm* ShowForm() {
    auto* Form = Make<TfwResourcesTreeForm>(&Application());
    // A fixed size, because tests compare the viewer's width with the form's and take a picture.
    Form->SetBounds(0, 0, 900, 700);
    Form->Show();
    // GetNext goes on into the children, so nodes on deeper levels are expanded as well. Under a
    // closed parent a node would have no row to click.
    for (TTreeNode* N = Form->Tree->GetFirstNode(); N != nullptr; N = N->GetNext()) N->SetExpanded(true);
    return Form;
  }
  // Clicks the node of that key.
  void ClickNode(TfwResourcesTreeForm* Form, std::u16string_view aPositionID) {
    // A failed ASSERT leaves this helper but not the test that called it, so later failures in the
    // same test may be a result of this one.
    TTreeNode* Node = Form->Tree->FindNode(aPositionID);
    ASSERT_NE(Node, nullptr) << U8(std::u16string(aPositionID));
    // Comes before NodeRect, since scrolling moves the rows and a rectangle taken earlier would
    // point at another node.
    Form->Tree->ScrollIntoView(Node);
    const TRect Row = Form->Tree->NodeRect(Node);
    ASSERT_GT(Row.Height(), 0);
    // Ten pixels in from the left edge and halfway down the row.
    ClickAt(Form->Tree, TPoint{Row.Left + 10, Row.Top + Row.Height() / 2});
    ASSERT_EQ(Form->Tree->Selected(), Node);
  }
  // Counts the description statements run from now on.
  int32_t& CountDescriptions() {
    // Set back to zero and returned by reference, so the caller's variable goes on counting after
    // this call.
    Descriptions = 0;
    DBHooks().SaveToStatementLog = [this](const std::u16string& aText) {
      // "AS Memo" marks the description's SELECT in the log. The constant statement in the panel
      // test below carries it too, so it would be counted if it were run.
      if (aText.find(u"AS Memo") != std::u16string::npos) ++Descriptions;
    };
    return Descriptions;
  }
  static std::string ViewerText(TfwResourcesTreeForm* Form) {
    return U8(Form->PhotoDescriptionPanel->Viewer->Content());
  }

  int32_t Descriptions = 0;
  std::vector<std::u16string> Registered;
};

// The keys tie the tree together: a node hangs under the one whose PositionID equals its ParentID.
// The number of x's gives the kind, so a location, an object and a component of like names cannot
// collide.
TEST_F(ResourcesTreeTest, NodesCarryTheirKeysTitlesAndImages) {
  ConnectFarmers(50);
  // The new types get the identities 12 and 13 used by the next INSERT, and the new resources 9 to
  // 11. Type 999 does not exist and gives the "-unknown-" node.
  Run(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Cube', 'Resources', 'ComponentID'), "
      u"('Kanban Board', 'Resources', 'ComponentID')");
  Run(u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, SQLStr) VALUES "
      u"('Long Cube', 'A description well beyond thirty characters', 1, 12, NULL, 'SELECT 1'), "
      u"('Crop Board', NULL, 2, 13, 'Crops', 'SELECT 1'), "
      u"('Lost Kind', '', 1, 999, NULL, 'SELECT 1')");
  TfwResourcesTreeForm* Form = ShowForm();
  struct TCase {
    // For example "xx" with Farmers and Entity is the object under its location, "xxx" adds the
    // component, "x" joins location and component when there is no link table, and "xxxx1" is
    // resource 1.
    const char16_t* PositionID;
    const char16_t* ParentID;
    // A resource's title is its name, then up to 30 characters of the description and three dots.
    // The dots follow short descriptions too, as in "All farmers...", and a NULL or empty
    // description leaves the name alone.
    const char16_t* Title;
    int32_t Image;
    // The resource's identity, or -1 for a node that just groups others.
    int32_t ID;
    bool ReadOnly;
  };
  const TCase Cases[] = {
      {u"Entity", u"", u"Entity", -1, -1, true},
      // A business object under its location takes the object's icon.
      {u"xxFarmersEntity", u"Entity", u"Farmers", 7, -1, true},
      {u"xxPayrollEntity", u"Entity", u"Payroll", 24, -1, true},
      {u"xxxFarmersEntityGrid", u"xxFarmersEntity", u"Grid", 31, -1, true},
      {u"xxxPayrollEntityChart", u"xxPayrollEntity", u"Chart", 40, -1, true},
      {u"xxxFarmersRecordReport", u"xxFarmersRecord", u"Report", 29, -1, true},
      {u"xxxCropsEntityKanban Board", u"xxCropsEntity", u"Kanban Board", 145, -1, true},
      // Without a link table the component hangs under the location.
      {u"xProgram ResourceReport", u"Program Resource", u"Report", 29, -1, true},
      {u"xProgram ResourceCube", u"Program Resource", u"Cube", 42, -1, true},
      {u"xProgram ResourceGizmo", u"Program Resource", u"Gizmo", 135, -1, true},
      {u"xProgram Resource-unknown-", u"Program Resource", u"-unknown-", 135, -1, true},
      {u"xxxx1", u"xxxFarmersEntityGrid", u"Farmers Grid: All farmers...", -1, ResFarmersGrid, false},
      {u"xxxx2", u"xxxFarmersRecordReport", u"Farmer Report: One farmer...", -1, ResFarmerReport, false},
      // Listed although above the user's level.
      {u"xxxx6", u"xProgram ResourceReport", u"Secret Report: Level 80...", -1, ResSecretReport, false},
      // An empty link table is no link table.
      {u"xxxx4", u"xProgram ResourceGrid", u"Blank Link Table: Never offered...", -1, ResBlankLinkTable, false},
      {u"xxxx9", u"xProgram ResourceCube", u"Long Cube: A description well beyond thir...", -1, 9, false},
      {u"xxxx10", u"xxxCropsEntityKanban Board", u"Crop Board", -1, 10, false},
      {u"xxxx11", u"xProgram Resource-unknown-", u"Lost Kind", -1, 11, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.PositionID));
    TTreeNode* Node = Form->Tree->FindNode(C.PositionID);
    ASSERT_NE(Node, nullptr);
    const TfwTreeNodeData* D = Form->Tree->NodeData(Node);
    ASSERT_NE(D, nullptr);
    EXPECT_EQ(U8(D->ParentID), U8(C.ParentID));
    EXPECT_EQ(U8(Node->Text()), U8(C.Title));
    EXPECT_EQ(Node->ImageIndex(), C.Image);
    EXPECT_EQ(D->BOID, C.ID);
    EXPECT_EQ(D->ReadOnly, C.ReadOnly);
    // Grouping nodes name no table, so table and identity are set together or not at all.
    EXPECT_EQ(U8(D->TableName), C.ReadOnly ? "" : "Resources");
    // Each node sits under the node its parent key names.
    if (C.ParentID[0] == u'\0') {
      EXPECT_EQ(Node->Level(), 0);
    } else {
      ASSERT_NE(Node->Parent(), nullptr);
      EXPECT_EQ(U8(Form->Tree->NodeData(Node->Parent())->PositionID), U8(C.ParentID));
    }
  }
  // The key parts come in table, location, component order; a resource's key is its identity alone.
  for (const char16_t* Absent : {u"xxEntityFarmers", u"xxxEntityFarmersGrid", u"xxxxx1", u"xGizmoProgram Resource"})
    EXPECT_EQ(Form->Tree->FindNode(Absent), nullptr) << U8(Absent);
  // Roots in order: the locations only.
  std::vector<std::string> Roots;
  // Goes from sibling to sibling, so it stays on the top level and skips the expanded children.
  for (TTreeNode* N = Form->Tree->GetFirstNode(); N != nullptr; N = N->GetNextSibling()) Roots.push_back(U8(N->Text()));
  EXPECT_EQ(Roots, (std::vector<std::string>{"Entity", "Program Resource", "Record"}));
}

// The number of statements run matters as much as the text: one per newly focused resource, none
// for a repeated focus and none for a resource the user may not see.
TEST_F(ResourcesTreeTest, TheDescriptionFollowsTheFocusedResourceTheUserMaySee) {
  ConnectFarmers(50);
  TfwResourcesTreeForm* Form = ShowForm();
  // Begun after the window is shown, so statements run while it opens are not counted.
  int32_t& Count = CountDescriptions();
  ClickNode(Form, u"xxxx2");
  EXPECT_EQ(Count, 1);
  const std::string Shown = ViewerText(Form);
  EXPECT_NE(Shown.find("<h2>Farmer Report</h2>"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("Record Report"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("Linked to Entity: <b>Farmers</b>"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("One farmer"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("Written by: Test User"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("This record has SQL"), std::string::npos) << Shown;
  EXPECT_TRUE(Form->tbOutput->Enabled());
  EXPECT_EQ(U8(Form->tbOutput->Caption()), "&Activate");
  // The description has the room beside the picture.
  EXPECT_GT(Form->PhotoDescriptionPanel->Viewer->Width(), Form->Width() / 2);
  EXPECT_FALSE(Screenshot(Form, "fw_resources_tree").empty());

  // Focused again: the description is not fetched again.
  Form->Tree->FindAndSelectNode(u"xxxx2");
  EXPECT_EQ(Count, 1);
  EXPECT_EQ(ViewerText(Form), Shown);

  // Above the user's level: listed, but nothing is described or offered.
  ClickNode(Form, u"xxxx6");
  // No statement was run at all for the hidden resource, so its text is not even fetched.
  EXPECT_EQ(Count, 1);
  EXPECT_EQ(ViewerText(Form).find("Secret"), std::string::npos);
  EXPECT_EQ(ViewerText(Form).find("Farmer Report"), std::string::npos);
  EXPECT_FALSE(Form->tbOutput->Enabled());
  // With an empty caption the menu is opened and inspected, but no item is picked.
  bool Popped = RightClick(Form->Tree, u"", [&](TPopupMenu&) {
    EXPECT_EQ(U8(Form->miShowReport->Caption()), "Show Item");
    EXPECT_FALSE(Form->miShowReport->Enabled());
    EXPECT_FALSE(Form->miShowGrid->Enabled());
  });
  // The checks sit in the callback, so a menu that did not open would otherwise let the test pass
  // without them.
  EXPECT_TRUE(Popped);

  // Back to the resource shown before the cleared one: described again.
  ClickNode(Form, u"xxxx2");
  // Clearing the panel also forgets the identity it showed. If it did not, resource 2 would count
  // as still shown and the panel would stay empty.
  EXPECT_EQ(Count, 2);
  EXPECT_EQ(ViewerText(Form), Shown);
  // A location is no resource either.
  ClickNode(Form, u"Record");
  EXPECT_FALSE(Form->tbOutput->Enabled());
  EXPECT_EQ(ViewerText(Form).find("Farmer Report"), std::string::npos);
}

// The record's own window and the tree are linked one way here: focusing a resource moves an open
// window to it, and other nodes leave its record alone.
TEST_F(ResourcesTreeTest, AnOpenResourcesWindowFollowsTheTreeAndClosesWithIt) {
  ConnectFarmers(50);
  TfwBusinessObject* BO = BusObjList().CreateBO(u"Resources");
  ASSERT_NE(BO, nullptr);
  // Starts on resource 1, so the move to 2 after the click is visible.
  BO->SetID(ResFarmersGrid);
  BO->Show();
  ASSERT_TRUE(BO->Visible());
  TfwResourcesTreeForm* Form = ShowForm();
  ClickNode(Form, u"xxxx2");
  EXPECT_EQ(BO->ID(), ResFarmerReport);
  EXPECT_EQ(Form->FocusedResourceID(), ResFarmerReport);
  EXPECT_NE(ViewerText(Form).find("<h2>Farmer Report</h2>"), std::string::npos);
  // Not a resource: the window keeps its record.
  ClickNode(Form, u"Record");
  EXPECT_EQ(BO->ID(), ResFarmerReport);
  Click(Form->Tree->ToolBar->ControlByCaption(u"&Close"));
  EXPECT_FALSE(BO->Visible());
}

TEST_F(ResourcesTreeTest, EditRecordNeedsALevelAbove50AndAnIdentityAbove1) {
  struct TCase {
    int32_t Level;
    const char16_t* Node;
    bool Enabled;
  };
  // Level 50 against 51 on the same node shows that the limit itself is excluded. At 51 resource 1
  // is still refused, and so is a location, whose identity is -1.
  const TCase Cases[] = {
      {50, u"xxxx2", false},
      {51, u"xxxx2", true},
      {51, u"xxxx1", false},
      {51, u"Record", false},
  };
  ConnectFarmers(50);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Level);
    SCOPED_TRACE(U8(C.Node));
    // Drops the query built under the previous level before the window asks for resources again.
    FreeResourcesQ();
    DBObject()->SetSecurityLevel(C.Level);
    TfwResourcesTreeForm* Form = ShowForm();
    ClickNode(Form, C.Node);
    bool Seen = false;
    EXPECT_TRUE(RightClick(Form->Tree, u"", [&](TPopupMenu&) {
      Seen = true;
      EXPECT_EQ(Form->miEditRecord->Enabled(), C.Enabled);
    }));
    EXPECT_TRUE(Seen);
    // Deleted at once, so the next case opens a window of its own and not a second one beside
    // this.
    delete Form;
  }
}

// The test on the SQL is case-sensitive: 'select * from Farmers' would run as well as its twin in
// capitals, but the commands stay disabled for it as they do for an empty statement.
TEST_F(ResourcesTreeTest, OnlyAResourceWithSelectInCapitalsCanBeShown) {
  ConnectFarmers(50);
  Run(u"INSERT INTO Resources (Name, LocationID, ComponentID, SQLStr) VALUES "
      u"('Lower Case', 1, 8, 'select * from Farmers'), ('No SQL', 1, 8, '')");
  // Registered by hand because this branch is not made by RecordBranch. Its lambda refers to the
  // local Runs, so TearDown has to remove it.
  Registered.push_back(u"Report");
  std::vector<std::pair<int32_t, TWinControl*>> Runs;
  RegisterResourceBranch(u"Report", [&](TfwResource& aResource, TWinControl* aParent) -> TWinControl* {
    Runs.push_back({aResource.ID, aParent});
    return nullptr;
  });
  TfwResourcesTreeForm* Form = ShowForm();
  struct TCase {
    const char16_t* Node;
    bool Enabled;
  };
  // The order counts: the last case leaves resource 2 focused, and that is the one the menu runs
  // after the loop.
  for (const TCase& C : {TCase{u"xxxx9", false}, TCase{u"xxxx10", false}, TCase{u"xxxx2", true}}) {
    SCOPED_TRACE(U8(C.Node));
    ClickNode(Form, C.Node);
    EXPECT_TRUE(RightClick(Form->Tree, u"", [&](TPopupMenu&) {
      // Caption and image come from the component, so they are set for a disabled item as well.
      EXPECT_EQ(U8(Form->miShowReport->Caption()), "Show Report");
      EXPECT_EQ(Form->miShowReport->ImageIndex(), 29);
      EXPECT_EQ(Form->miShowReport->Enabled(), C.Enabled);
      EXPECT_EQ(Form->miShowGrid->Enabled(), C.Enabled);
    }));
  }
  // Picked from the menu, the focused resource runs in a window of its own.
  EXPECT_TRUE(RightClick(Form->Tree, u"Show Report"));
  ASSERT_EQ(Runs.size(), 1u);
  EXPECT_EQ(Runs[0].first, ResFarmerReport);
  EXPECT_EQ(Runs[0].second, nullptr);
}

// The height passes from one window to the next through the settings: the Close button writes it
// and a new window reads it.
TEST_F(ResourcesTreeTest, ThePanelHeightIsKeptInTheWindowsSettings) {
  ConnectFarmers(50);
  TfwResourcesTreeForm* Form = ShowForm();
  EXPECT_EQ(Form->PhotoDescriptionPanel->Height(), 250);
  Form->PhotoDescriptionPanel->SetHeight(180);
  TControl* Close = Form->Tree->ToolBar->ControlByCaption(u"&Close");
  ASSERT_NE(Close, nullptr);
  Click(Close);
  EXPECT_EQ(Form->ModalResult(), mrOk);
  // Read with a default of 0, so a value that was not written cannot be taken for the 180.
  EXPECT_EQ(Form->Ini().ReadInteger(u"PrintTreeDescriptionPanel", u"PanelHeight", 0), 180);
  // The first window has to be gone, so the height of the second can come from the settings alone.
  delete Form;
  TfwResourcesTreeForm* Again = ShowForm();
  EXPECT_EQ(Again->PhotoDescriptionPanel->Height(), 180);
}

// Tests the panel apart from the tree, on a bare form. It runs a statement for an identity, so one
// without a place for the identity is not run.
TEST_F(ResourcesTreeTest, APanelStatementWithoutPlaceholderIsNotRunForTheIdentityShown) {
  ConnectFarmers(50);
  auto* Host = Make<TForm>(&Application());
  auto* Panel = Make<TfwPhotoDescriptionPanel>(Host, u"ThumbImage", u"Memo", alBottom, 120);
  EXPECT_EQ(Panel->Height(), 120);
  ASSERT_NE(Panel->Splitter, nullptr);
  int32_t& Count = CountDescriptions();
  Panel->SetSQLStr(u"SELECT 'fixed' AS Memo FROM Farmers");
  EXPECT_EQ(Count, 0);
  EXPECT_EQ(Panel->Viewer->Content().find(u"fixed"), std::u16string::npos);
  // A statement with the placeholder runs once per identity.
  Panel->SetSQLStr(ResourceDescriptionSQL());
  // The first call runs the statement for this identity and the second finds it already shown,
  // which leaves the count at 1.
  Panel->Execute(ResFarmersGrid);
  Panel->Execute(ResFarmersGrid);
  EXPECT_EQ(Count, 1);
  EXPECT_NE(U8(Panel->Viewer->Content()).find("Farmers Grid"), std::string::npos);
  // The splitter goes and comes back with the panel, so no loose bar is left while the panel is
  // hidden.
  Panel->ShowHide();
  EXPECT_FALSE(Panel->Visible());
  EXPECT_FALSE(Panel->Splitter->Visible());
  Panel->ShowHide();
  EXPECT_TRUE(Panel->Visible());
  EXPECT_TRUE(Panel->Splitter->Visible());
}

}  // namespace
}  // namespace kvr::test
