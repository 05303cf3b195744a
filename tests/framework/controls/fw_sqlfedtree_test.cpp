// The SQL-fed tree on the offscreen platform: trees built from static node lists, from explicit nodes
// and from SQL texts over the Farmers sample, read back as outlines; the filter box and the tree's keys
// driven by key presses; the selected records' list; opening nodes; the saved look and recent list;
// and a picture of a tree with its filter beside an opened resource.
#include "framework/controls/fwsqlfedtree.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwmemini.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwrecentlist.h"
#include "framework/shell/fwresources.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Every node in tree order, two blanks of indent per level before its title; nodes hidden (by
// themselves or a parent) are left out when OnlyShown.
std::vector<std::string> FedTreeOutline(const TfwVirtualTree& Tree, bool OnlyShown = false) {
  std::vector<std::string> Lines;
  for (TTreeNode* N = Tree.GetFirstNode(); N != nullptr; N = N->GetNext()) {
    if (OnlyShown && !N->Shown()) continue;
    Lines.push_back(std::string(static_cast<size_t>(N->Level()) * 2, ' ') + U8(N->Text()));
  }
  return Lines;
}

// A static node list of one node.
std::u16string StaticNode(const std::u16string& Title, const std::u16string& ParentID, const std::u16string& PositionID) {
  return u"[" + Title + u"]\r\nParentID=" + ParentID + u"\r\nPositionID=" + PositionID + u"\r\n";
}

class SQLFedTreeTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 600, 420);
    Tree = Make<TfwVirtualTree>(Form, u"Plain Tree");
    Form->Show();
    Application().ProcessMessages();
  }
  void TearDown() override {
    FreeBusObjList();
    TGuiTest::TearDown();
  }
  // The transport tree: two roots with children, search texts of their own on two nodes.
  void AddTransport() {
    Tree->AddNode(u"0", u"T", u"Transport", 1, 1, false, u"", u"");
    Tree->AddNode(u"T", u"TX", u"Taxis", 2, 1, false, u"", u"");
    Tree->NewSearchText = u"Cab Drivers";
    Tree->AddNode(u"TX", u"CD", u"Cabbies", 3, 1, false, u"", u"");
    Tree->NewSearchText = u"Buses";
    Tree->AddNode(u"T", u"B", u"Buses", 4, 1, false, u"", u"");
    Tree->NewSearchText = u"École Bus";
    Tree->AddNode(u"B", u"EB", u"École Bus", 5, 1, false, u"", u"");
    Tree->NewSearchText = u"école";
    Tree->AddNode(u"B", u"EL", u"école", 6, 1, false, u"", u"");
    Tree->NewSearchText = u"Farms";
    Tree->AddNode(u"", u"F", u"Farms", 7, 1, false, u"", u"");
    Tree->NewSearchText = u"Dairy";
    Tree->AddNode(u"F", u"D", u"Dairy", 8, 1, false, u"", u"");
  }
  void Focus() {
    Tree->SetFocus();
    Application().ProcessMessages();
  }

  TForm* Form = nullptr;
  TfwVirtualTree* Tree = nullptr;
};

TEST_F(SQLFedTreeTest, TextsRunInTitleOrderIgnoringCaseAndASecondTitleIsIgnored) {
  Tree->AddFiltering();
  Tree->AddSQLStr(u"B", StaticNode(u"Bee", u"0", u"B"));
  Tree->AddSQLStr(u"a", StaticNode(u"Ant", u"0", u"A1"));
  Tree->AddSQLStr(u"A", StaticNode(u"Ape", u"0", u"A2"));
  // Neither a query nor a node list: passed over.
  Tree->AddSQLStr(u"C", u"just some words");
  ASSERT_EQ(Tree->SQLStrs->Count(), 3);
  EXPECT_EQ(U8(Tree->SQLStrs->Strings(0)), "a");
  Tree->Refresh();
  EXPECT_EQ(FedTreeOutline(*Tree), (std::vector<std::string>{"Ant", "Bee"}));
  // Static nodes are not counted.
  EXPECT_EQ(U8(Tree->lblTreeRecordCount->Caption()), "  0");
  // A refresh rebuilds rather than adds.
  Tree->Refresh();
  EXPECT_EQ(FedTreeOutline(*Tree), (std::vector<std::string>{"Ant", "Bee"}));
}

TEST_F(SQLFedTreeTest, NodesFindTheirParentByPositionIDOrStandAtTheRoot) {
  struct TCase {
    const char16_t* ParentID;
    const char16_t* PositionID;
    const char16_t* Title;
  };
  const TCase Cases[] = {
      {u"0", u"R1", u"Root by zero"},
      {u"", u"R2", u"Root by blank"},
      {u"R1", u"C1", u"Child of zero"},
      {u"LATE", u"O1", u"Orphan"},  // its parent comes later
      {u"R2", u"LATE", u"Late parent"},
      {u"C1", u"G1", u"Grandchild"},
      {u"R1", u"C2", u"Second child"},
  };
  for (const TCase& C : Cases) Tree->AddNode(C.ParentID, C.PositionID, C.Title, 0, -1, false, u"", u"");
  EXPECT_EQ(FedTreeOutline(*Tree),
            (std::vector<std::string>{"Root by zero", "  Child of zero", "    Grandchild", "  Second child",
                                      "Root by blank", "  Late parent", "Orphan"}));
  EXPECT_EQ(Tree->FindNode(u"LATE"), Tree->FindNodeByName(u"Late parent"));
  EXPECT_EQ(Tree->FindNode(u"late"), nullptr);
  EXPECT_EQ(Tree->FindNodeByName(u"Nobody"), nullptr);
}

TEST_F(SQLFedTreeTest, AStaticSectionBecomesANodeWithItsKeysAndDefaults) {
  Tree->LoadStaticNodes(u"[Customers]\r\nParentID=0\r\nPositionID=C\r\nStateID=12\r\nTableName=Customers\r\n"
                        u"[Regular]\r\nParentID=C\r\nID=44\r\nReadOnly=1\r\nResourceName=Regulars Grid\r\n");
  // A text without sections adds nothing.
  Tree->LoadStaticNodes(u"ParentID=0\r\nPositionID=Z\r\n");
  ASSERT_EQ(FedTreeOutline(*Tree), (std::vector<std::string>{"Customers", "  Regular"}));
  const TfwTreeNodeData* Customers = Tree->NodeData(Tree->FindNode(u"C"));
  ASSERT_NE(Customers, nullptr);
  EXPECT_EQ(U8(Customers->Title), "Customers");
  EXPECT_EQ(Customers->StateID, 12);
  EXPECT_EQ(Tree->FindNode(u"C")->ImageIndex(), 12);
  EXPECT_EQ(U8(Customers->TableName), "Customers");
  EXPECT_EQ(Customers->BOID, 0);
  EXPECT_FALSE(Customers->ReadOnly);
  EXPECT_EQ(U8(Customers->ResourceName), "");
  const TfwTreeNodeData* Regular = Tree->NodeData(Tree->FindNodeByName(u"Regular"));
  ASSERT_NE(Regular, nullptr);
  EXPECT_EQ(U8(Regular->PositionID), "1");
  EXPECT_EQ(Regular->StateID, 0);
  EXPECT_EQ(Regular->BOID, 44);
  EXPECT_TRUE(Regular->ReadOnly);
  EXPECT_EQ(U8(Regular->TableName), "");
  EXPECT_EQ(U8(Regular->ResourceName), "Regulars Grid");
}

TEST_F(SQLFedTreeTest, WithoutTextsARefreshSaysSoAndLeavesTheTreeEmpty) {
  Tree->AddNode(u"0", u"X", u"Left over", 0, -1, false, u"", u"");
  ScriptedDialogs().Expect(dkMessage, std::u16string(fwNoTreeSQL));
  Tree->Refresh();
  EXPECT_EQ(Tree->GetFirstNode(), nullptr);
}

TEST_F(SQLFedTreeTest, TypedTextFiltersBySearchTextKeepingAncestorsAndTheProtectedLevels) {
  Tree->AddFiltering();
  AddTransport();
  struct TCase {
    int32_t MinimumLevel;
    const char16_t* Text;
    // Typed into the box, else (a character the keyboard harness cannot type) filtered with directly.
    bool Typed;
    std::vector<std::string> Shown;
  };
  const TCase Cases[] = {
      {0, u"rIv", true, {"Transport", "  Taxis", "    Cabbies", "Farms"}},
      // Only the letters a to z change case: an accented capital matches only itself.
      {0, u"\u00C9", false, {"Transport", "  Buses", "    \u00C9cole Bus", "Farms"}},
      {0, u"\u00E9", false, {"Transport", "  Buses", "    \u00E9cole", "Farms"}},
      {0, u"dairy", true, {"Transport", "Farms", "  Dairy"}},
      // The second level is never hidden either.
      {1, u"rIv", true, {"Transport", "  Taxis", "    Cabbies", "  Buses", "Farms", "  Dairy"}},
      {0, u"bus", true, {"Transport", "  Buses", "    \u00C9cole Bus", "Farms"}},
      {0, u"nothing like it", true, {"Transport", "Farms"}},
      // The search text is looked at with a blank before it: a leading blank matches at word starts.
      {0, u" cab", true, {"Transport", "  Taxis", "    Cabbies", "Farms"}},
      {0, u" ab", true, {"Transport", "Farms"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    Tree->CancelFilter();
    Tree->MinimumFilterNodeLevel = C.MinimumLevel;
    if (C.Typed) {
      Tree->edtFilterTree->SetFocus();
      Type(Tree->edtFilterTree, C.Text);
      EXPECT_EQ(U8(Tree->edtFilterTree->Text()), U8(C.Text));
    } else {
      Tree->FilterTree(C.Text);
    }
    EXPECT_EQ(FedTreeOutline(*Tree, true), C.Shown);
    EXPECT_TRUE(Tree->edtFilterTree->Buttons(0).Enabled);
    EXPECT_TRUE(Tree->TreeExpanded);
  }
  // Backspace filters again with what is left.
  Tree->CancelFilter();
  Type(Tree->edtFilterTree, u"dairyx");
  EXPECT_EQ(FedTreeOutline(*Tree, true), (std::vector<std::string>{"Transport", "Farms"}));
  Key(VK_BACK, {}, Tree->edtFilterTree);
  EXPECT_EQ(FedTreeOutline(*Tree, true), (std::vector<std::string>{"Transport", "Farms", "  Dairy"}));
}

TEST_F(SQLFedTreeTest, TreeKeysFeedTheFilterEscapeShowsAllAndCtrlKeypadZooms) {
  Tree->AddFiltering();
  AddTransport();
  Focus();
  // Keypad digits and function keys add nothing; letter keys add their capital.
  Key(VK_NUMPAD0 + 1, {}, Tree);
  Key(VK_F5, {}, Tree);
  EXPECT_EQ(U8(Tree->edtFilterTree->Text()), "");
  Key('A', {}, Tree);
  EXPECT_EQ(U8(Tree->edtFilterTree->Text()), "A");
  Key('I', {}, Tree);
  Key('R', {}, Tree);
  Key('Y', {}, Tree);
  EXPECT_EQ(U8(Tree->edtFilterTree->Text()), "AIRY");
  EXPECT_EQ(FedTreeOutline(*Tree, true), (std::vector<std::string>{"Transport", "Farms", "  Dairy"}));
  EXPECT_TRUE(Tree->edtFilterTree->Buttons(0).Enabled);
  Key('1', {}, Tree);
  EXPECT_EQ(U8(Tree->edtFilterTree->Text()), "AIRY1");
  Key(VK_ESCAPE, {}, Tree);
  EXPECT_EQ(U8(Tree->edtFilterTree->Text()), "");
  EXPECT_EQ(FedTreeOutline(*Tree, true).size(), 8u);
  EXPECT_FALSE(Tree->edtFilterTree->Buttons(0).Enabled);

  // Ctrl with the keypad's plus grows the font a point a press, up to 16; minus shrinks it to 8.
  Tree->Font().SetSize(13);
  std::vector<int32_t> Sizes;
  for (int I = 0; I < 4; ++I) {
    Key(VK_ADD, {ssCtrl}, Tree);
    Sizes.push_back(Tree->Font().Size());
  }
  EXPECT_EQ(Sizes, (std::vector<int32_t>{14, 15, 16, 16}));
  Key(VK_ADD, {ssCtrl, ssShift}, Tree);
  EXPECT_EQ(Tree->Font().Size(), 16);
  Tree->Font().SetSize(10);
  Sizes.clear();
  for (int I = 0; I < 3; ++I) {
    Key(VK_SUBTRACT, {ssCtrl}, Tree);
    Sizes.push_back(Tree->Font().Size());
  }
  EXPECT_EQ(Sizes, (std::vector<int32_t>{9, 8, 8}));
  // Neither reached the filter.
  EXPECT_EQ(U8(Tree->edtFilterTree->Text()), "");
}

TEST_F(SQLFedTreeTest, IDsListsTheSelectedRecordsLastFirst) {
  Tree->SetMultiSelect(true);
  Tree->AddNode(u"0", u"P", u"Parent", 1, -1, false, u"", u"");
  Tree->AddNode(u"P", u"N5", u"Five", 5, -1, false, u"", u"");
  Tree->AddNode(u"P", u"N6", u"Six", 6, -1, false, u"", u"");
  Tree->AddNode(u"P", u"N7", u"Seven", 7, -1, false, u"", u"");
  Tree->AddNode(u"0", u"N9", u"Nine", 9, -1, false, u"", u"");
  EXPECT_EQ(U8(Tree->IDs()), "");
  // Picked out of order: the answer follows the tree.
  Tree->ClickNode(Tree->FindNode(u"N9"), {});
  Tree->ClickNode(Tree->FindNode(u"N5"), {ssCtrl});
  Tree->ClickNode(Tree->FindNode(u"N7"), {ssCtrl});
  EXPECT_EQ(U8(Tree->IDs()), "9, 7, 5");
  Tree->ClickNode(Tree->FindNode(u"N7"), {});
  EXPECT_EQ(U8(Tree->IDs()), "7");
  EXPECT_EQ(Tree->NodeBOID(), 7);
  EXPECT_EQ(U8(Tree->NodeText()), "Seven");
  Tree->SetSelected(nullptr);
  EXPECT_EQ(Tree->NodeBOID(), 0);
  EXPECT_EQ(Tree->NodeStateID(), -1);
  EXPECT_FALSE(Tree->NodeReadOnly());
  EXPECT_EQ(U8(Tree->FocusedNodeTitle()), "");
}

TEST_F(SQLFedTreeTest, ExpandButtonTurnsOverWithItsCaptionImageAndNodes) {
  AddTransport();
  TToolButton* Button = Tree->ToolBar->tbExpandCollapse;
  EXPECT_FALSE(Tree->ToolBar->tbView->Visible());
  const int32_t Image = Button->ImageIndex();
  Click(Button);
  EXPECT_EQ(U8(Button->Caption()), "Coll&apse");
  EXPECT_EQ(U8(Button->Hint()), "Collapse to smallest size");
  EXPECT_EQ(Button->ImageIndex(), Image + 1);
  EXPECT_TRUE(Tree->FindNode(u"TX")->Expanded());
  EXPECT_TRUE(Tree->FindNode(u"CD")->Shown());
  Click(Button);
  EXPECT_EQ(U8(Button->Caption()), "Exp&and");
  EXPECT_EQ(U8(Button->Hint()), "Expand so all nodes of the tree are visible");
  EXPECT_EQ(Button->ImageIndex(), Image);
  EXPECT_FALSE(Tree->FindNode(u"T")->Expanded());
  EXPECT_FALSE(Tree->TreeExpanded);
}

TEST_F(SQLFedTreeTest, OpeningANodeWithoutBusinessObjectSaysSoAndReadOnlyNodesDoNothing) {
  Tree->AddNode(u"0", u"RO", u"Locked", 3, -1, true, u"Xyz", u"Xyz Grid");
  Tree->AddNode(u"0", u"X", u"Unknown table", 3, -1, false, u"Xyz", u"");
  Tree->AddNode(u"0", u"T", u"Target table", 3, -1, false, u"", u"");
  Tree->AddNode(u"0", u"N", u"No table", 3, -1, false, u"", u"");
  Focus();
  // Read-only: no message, no resource run.
  Tree->SetSelected(Tree->FindNode(u"RO"));
  Key(VK_RETURN, {}, Tree);
  EXPECT_TRUE(ScriptedDialogs().Records().empty());
  // Enter, F2 and F3 open alike.
  Tree->SetSelected(Tree->FindNode(u"X"));
  for (uint16_t K : {VK_RETURN, VK_F2, VK_F3}) {
    ScriptedDialogs().Expect(dkMessage,
                             u"\"BusinessObject Object\" \"Xyz\" is not correctly assigned, closing. ERR uTrees 496");
    Key(K, {}, Tree);
  }
  // So does a double-click.
  const TRect Row = Tree->NodeRect(Tree->FindNode(u"X"));
  ASSERT_GT(Row.Height(), 0);
  ScriptedDialogs().Expect(dkMessage,
                           u"\"BusinessObject Object\" \"Xyz\" is not correctly assigned, closing. ERR uTrees 496");
  DoubleClickAt(Tree, TPoint{Row.Left + 6, Row.Top + Row.Height() / 2});
  // A node without table opens in TargetTableName, when there is one.
  Tree->SetSelected(Tree->FindNode(u"N"));
  Key(VK_RETURN, {}, Tree);
  EXPECT_EQ(ScriptedDialogs().Records().size(), 4u);
  Tree->TargetTableName = u"Abc";
  EXPECT_EQ(U8(Tree->TableName()), "Abc");
  ScriptedDialogs().Expect(dkMessage,
                           u"\"BusinessObject Object\" \"Abc\" is not correctly assigned, closing. ERR uTrees 496");
  Key(VK_RETURN, {}, Tree);
  EXPECT_EQ(Tree->CurrentResource(), nullptr);
}

TEST_F(SQLFedTreeTest, ACurrentResourceShowsInThePanelGoesWhenReplacedAndIsForgottenWhenFreed) {
  Tree->ResourcePanel = Make<TPanel>(Form);
  Tree->ResourcePanel->SetParent(Form);
  auto* First = Make<TPanel>(Form);
  auto* Second = Make<TPanel>(Form);
  First->Hide();
  Tree->SetCurrentResource(First);
  EXPECT_EQ(First->Parent(), Tree->ResourcePanel);
  EXPECT_TRUE(First->Visible());
  EXPECT_EQ(First->Align(), alClient);
  Tree->SetCurrentResource(Second);
  EXPECT_EQ(First->Parent(), nullptr);
  EXPECT_FALSE(First->Visible());
  EXPECT_EQ(First->Align(), alNone);
  EXPECT_EQ(Second->Parent(), Tree->ResourcePanel);
  // Setting the same one again keeps it shown.
  Tree->SetCurrentResource(Second);
  EXPECT_TRUE(Second->Visible());
  Second->Free();
  EXPECT_EQ(Tree->CurrentResource(), nullptr);
}

TEST_F(SQLFedTreeTest, ItsMenuPicksTheColourAndTurnsTheToolbarOver) {
  ASSERT_TRUE(RightClick(Tree, u"Show Hide Toolbar"));
  EXPECT_FALSE(Tree->ToolBar->Visible());
  ASSERT_TRUE(RightClick(Tree, u"Show Hide Toolbar"));
  EXPECT_TRUE(Tree->ToolBar->Visible());
  EXPECT_EQ(Tree->Color(), fwTreeColor);
  ScriptedDialogs().Expect(dkColour, u"").Colour = 0x00336699;
  ASSERT_TRUE(RightClick(Tree, u"Color"));
  EXPECT_EQ(Tree->Color(), 0x00336699);
}

// ---- Over the Farmers sample ----

// Resources whose names share a prefix, each a text of the tree: farmers with every column, their crops
// without ID, table or read-only columns, a node list, and one that lacks a title.
const std::u16string FarmTreeResources =
    u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, SecurityLevel, AuthorID, SQLStr) "
    u"VALUES ('Farm Tree 1', 'Farmers', 6, 7, NULL, 0, 1, "
    u"'SELECT ''0'' AS ParentID, ''F'' || CAST(ID AS VARCHAR(10)) AS PositionID, Name AS Title, ID, "
    u"''Farmers'' AS LinkTable, TRUE AS ExecData, 7 AS StateID FROM Farmers ORDER BY ID'), "
    u"('Farm Tree 2', 'Crops', 6, 7, NULL, 0, 1, "
    u"'SELECT ''F'' || CAST(FarmersID AS VARCHAR(10)) AS ParentID, ''C'' || CAST(ID AS VARCHAR(10)) AS PositionID, "
    u"Name AS Title, Name || '' crop'' AS SearchText FROM Crops ORDER BY ID'), "
    u"('Farm Tree 3', 'Static', 6, 7, NULL, 0, 1, '[Depots]\r\nParentID=0\r\nPositionID=D\r\nStateID=12\r\n'), "
    u"('Farm Trek', 'Not of the tree', 6, 7, NULL, 0, 1, 'SELECT 1 AS One FROM Farmers')";

class SQLFedTreeDBTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    Form->SetBounds(0, 0, 900, 420);
    Form->Show();
  }
  TfwVirtualTree* NewTree(const std::u16string& aIniName, TWinControl* aOwner = nullptr) {
    auto* T = Make<TfwVirtualTree>(aOwner != nullptr ? aOwner : static_cast<TWinControl*>(Form), aIniName);
    Application().ProcessMessages();
    return T;
  }
  // The stored value of a settings row: "<none>" when there is none.
  static std::string Stored(const std::u16string& Section, const std::u16string& Element, int32_t StaffID) {
    const std::u16string Where = u" FROM SystemDB.ConfigurationSettings WHERE SectionName = '" + Section +
                                 u"' AND ElementName = '" + Element + u"' AND StaffID = " + IntToStr(StaffID);
    if (Value(u"SELECT COUNT(*)" + Where) == "0") return "<none>";
    return Value(u"SELECT \"Value\"" + Where);
  }
};

TEST_F(SQLFedTreeDBTest, ResourcesOfAPrefixBuildTheTreeAndColumnsAbsentFromATextStartEmpty) {
  Run(FarmTreeResources);
  TfwVirtualTree* Tree = NewTree(u"Farm Tree");
  Tree->AddFiltering();
  Tree->AddSQLResources(u"Farm Tree");
  ASSERT_EQ(Tree->SQLStrs->Count(), 3);
  Tree->Refresh();
  EXPECT_EQ(FedTreeOutline(*Tree), (std::vector<std::string>{"Anna Berg", "  Maize", "  Barley", "Bram Cole",
                                                              "  Wheat", "Cara Diaz", "Depots"}));
  // Three farmers and three crops; the node list is not counted.
  EXPECT_EQ(Tree->TreeRecordCount(), 6);
  EXPECT_EQ(U8(Tree->lblTreeRecordCount->Caption()), "  6");

  const TfwTreeNodeData* Bram = Tree->NodeData(Tree->FindNode(u"F2"));
  ASSERT_NE(Bram, nullptr);
  EXPECT_EQ(Bram->BOID, farmers::Bram);
  EXPECT_EQ(U8(Bram->TableName), "Farmers");
  EXPECT_EQ(Bram->StateID, 7);
  EXPECT_FALSE(Bram->ReadOnly);  // ExecData true
  EXPECT_EQ(U8(Bram->SearchText), "Bram Cole");
  // The crops' text has no ID, table or read-only column: nothing of the farmers' last row carries over.
  for (const char16_t* Crop : {u"C1", u"C2", u"C3"}) {
    const TfwTreeNodeData* D = Tree->NodeData(Tree->FindNode(Crop));
    ASSERT_NE(D, nullptr);
    EXPECT_EQ(D->BOID, 0) << U8(D->Title);
    EXPECT_EQ(U8(D->TableName), "") << U8(D->Title);
    EXPECT_EQ(U8(D->ResourceName), "") << U8(D->Title);
    EXPECT_FALSE(D->ReadOnly) << U8(D->Title);
    EXPECT_EQ(D->StateID, -1) << U8(D->Title);
    EXPECT_EQ(U8(D->SearchText), U8(D->Title) + " crop");
  }
  // So a crop opens nothing, where it would have opened Cara's record.
  Tree->SetSelected(Tree->FindNode(u"C3"));
  Tree->ExecuteNode(Tree);
  EXPECT_EQ(Tree->CurrentResource(), nullptr);

  // A text without a Title column stops the refresh; what came before stays.
  Tree->AddSQLStr(u"Farm Tree 4", u"SELECT '0' AS ParentID, 'Q' AS PositionID FROM Farmers");
  EXPECT_ANY_THROW(Tree->Refresh());
  EXPECT_EQ(FedTreeOutline(*Tree).size(), 7u);
}

TEST_F(SQLFedTreeDBTest, LookIsSharedRecentListIsPerUserAndSurvivesTheFirstRefresh) {
  TfwVirtualTree* Tree = NewTree(u"Look Tree");
  Tree->AddRecentList();
  Tree->AddSQLStr(u"Nodes", StaticNode(u"Anna", u"0", u"A") + u"ID=1\r\n" + StaticNode(u"Bram", u"0", u"B") +
                                u"ID=2\r\n" + StaticNode(u"Heading", u"0", u"H"));
  Tree->Refresh();
  std::vector<std::string> Changes;
  Tree->OnChange = [&](TObject*) { Changes.push_back(U8(Tree->NodeText())); };
  Tree->FindAndSelectNode(u"B");
  Tree->FindAndSelectNode(u"A");
  Tree->FindAndSelectNode(u"nowhere");
  EXPECT_EQ(Changes, (std::vector<std::string>{"Bram", "Anna"}));
  EXPECT_EQ(Tree->Selected(), Tree->FindNode(u"A"));
  ASSERT_EQ(Tree->RecentList->Count(), 2);
  Tree->RecentPopup(Tree);
  ASSERT_NE(Tree->ToolBar->pmRecent, nullptr);
  ASSERT_EQ(Tree->ToolBar->pmRecent->Items().Count(), 2);
  // Newest first; a click focuses the node of that title.
  TMenuItem* BramItem = Tree->ToolBar->pmRecent->Items().Items(1);
  EXPECT_EQ(U8(BramItem->Caption()), "Bram");
  BramItem->Click();
  EXPECT_EQ(Tree->Selected(), Tree->FindNode(u"B"));
  Tree->AddCloseButton();
  EXPECT_EQ(Tree->ToolBar->IndexByCaption(u"Close"), 0);
  Click(Tree->ToolBar->ControlByCaption(u"Close"));
  EXPECT_NE(Stored(u"LookTree", u"RecentList", farmers::TestUser), "<none>");
  EXPECT_EQ(Stored(u"LookTree", u"RecentList", 0), "<none>");

  Tree->SetColor(0x00FF8000);
  Tree->Font().SetSize(13);
  Tree->Font().SetName(u"Courier");
  Tree->ToolBar->SetVisible(false);
  Tree->SaveSettings();
  EXPECT_EQ(Stored(u"LookTree", u"TreeviewSettings", farmers::TestUser), "<none>");
  EXPECT_NE(Stored(u"LookTree", u"TreeviewSettings", 0), "<none>");

  // Another tree of that name takes the look, for any user, and the user's recent list.
  DBObject()->SetAuthorID(farmers::TestUser + 1);
  TfwVirtualTree* Other = NewTree(u"Look Tree");
  Other->LoadSettings();
  EXPECT_EQ(Other->Color(), 0x00FF8000);
  EXPECT_EQ(Other->Font().Size(), 13);
  EXPECT_EQ(U8(Other->Font().Name()), "Courier");
  EXPECT_FALSE(Other->ToolBar->Visible());
  Other->AddRecentList();
  EXPECT_EQ(Other->RecentList->Count(), 0);
  DBObject()->SetAuthorID(farmers::TestUser);
  TfwVirtualTree* Again = NewTree(u"Look Tree");
  Again->AddRecentList();
  Again->AddSQLStr(u"Nodes", StaticNode(u"Anna", u"0", u"A") + u"ID=1\r\n");
  ASSERT_EQ(Again->RecentList->Count(), 2);
  Again->Refresh();
  EXPECT_EQ(Again->RecentList->Count(), 2);
  // Oldest first: Bram was visited again last.
  EXPECT_EQ(U8(Again->RecentList->Name(0)), "Anna");
  EXPECT_EQ(U8(Again->RecentList->Name(1)), "Bram");
  Again->Refresh();
  EXPECT_EQ(Again->RecentList->Count(), 0);
  // A tree of no saved look keeps the defaults.
  TfwVirtualTree* Fresh = NewTree(u"Fresh Tree");
  Fresh->LoadSettings();
  EXPECT_EQ(Fresh->Color(), fwTreeColor);
  EXPECT_TRUE(Fresh->ToolBar->Visible());
}

TEST_F(SQLFedTreeDBTest, NodesRunTheirResourceIntoThePanelOrOpenTheirRecordFloating) {
  std::vector<std::string> Ran;
  TPanel* Made = nullptr;
  RegisterResourceBranch(u"Grid", [&](TfwResource& R, TWinControl* aParent) -> TWinControl* {
    Ran.push_back(U8(R.ResName) + "|" + std::to_string(R.VariableID()) + "|" +
                  (aParent == nullptr ? "no parent" : U8(aParent->Name())));
    Made = Make<TPanel>(Form);
    Made->SetCaption(R.ResName + u" of record " + IntToStr(R.VariableID()));
    Made->SetParent(aParent);
    return Made;
  });
  auto* Holder = Make<TPanel>(Form);
  Holder->SetName(u"Holder");
  Holder->SetParent(Form);
  Holder->SetAlign(alClient);
  auto* Left = Make<TPanel>(Holder);
  Left->SetParent(Holder);
  Left->SetAlign(alLeft);
  Left->SetWidth(360);
  TfwVirtualTree* Tree = NewTree(u"Work Tree", Left);
  Tree->ResourcePanel = Make<TPanel>(Holder);
  Tree->ResourcePanel->SetName(u"ResourceHolder");
  Tree->ResourcePanel->SetParent(Holder);
  Tree->ResourcePanel->SetAlign(alClient);
  Tree->AddFiltering();
  Tree->SetTitle(u"Work Tree");
  Tree->AddNode(u"0", u"G", u"Farmers", 0, 7, true, u"", u"");
  Tree->NewSearchText = u"Grid of Bram";
  Tree->AddNode(u"G", u"G2", u"Grid of Bram", farmers::Bram, 36, false, u"", u"Farmers Grid");
  Tree->NewSearchText = u"Cara Diaz";
  Tree->AddNode(u"G", u"F3", u"Cara Diaz", farmers::Cara, 7, false, u"Farmers", u"");
  Tree->AddNode(u"0", u"X", u"Crops", 0, 12, true, u"", u"");
  Tree->AddNode(u"X", u"C1", u"Maize", farmers::Maize, 12, false, u"Crops", u"");
  Tree->SetFocus();
  Tree->SetSelected(Tree->FindNode(u"G2"));
  Key(VK_F3, {}, Tree);
  EXPECT_EQ(Ran, (std::vector<std::string>{"Farmers Grid|2|ResourceHolder"}));
  ASSERT_NE(Made, nullptr);
  EXPECT_EQ(Tree->CurrentResource(), Made);
  EXPECT_EQ(Made->Parent(), Tree->ResourcePanel);
  EXPECT_EQ(Made->Align(), alClient);
  Tree->edtFilterTree->SetFocus();
  Type(Tree->edtFilterTree, u"bram");
  EXPECT_EQ(FedTreeOutline(*Tree, true), (std::vector<std::string>{"Farmers", "  Grid of Bram", "Crops"}));
  Application().ProcessMessages();
  Screenshot(Form, "fw_sqlfedtree_filter_and_resource");

  // A record node floats its business object's edit window on that record; the panel goes.
  BusObjList().CreateBOsFromDB();
  Tree->CancelFilter();
  Tree->SetSelected(Tree->FindNode(u"F3"));
  Tree->ExecuteNode(Tree);
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  EXPECT_EQ(Farmers->ID(), farmers::Cara);
  EXPECT_EQ(Tree->CurrentResource(), Farmers);
  EXPECT_EQ(Made->Parent(), nullptr);
  EXPECT_FALSE(Made->Visible());
  EXPECT_EQ(Farmers->Parent(), nullptr);
  // A resource the program does not hold runs nothing and keeps what is open.
  Tree->AddNode(u"0", u"Z", u"Gone", 1, -1, false, u"", u"No Such Resource");
  Tree->SetSelected(Tree->FindNode(u"Z"));
  Tree->ExecuteNode(Tree);
  EXPECT_EQ(Ran.size(), 1u);
  EXPECT_EQ(Tree->CurrentResource(), Farmers);
  RegisterResourceBranch(u"Grid", nullptr);
}

}  // namespace
}  // namespace kvr::test
