// The statement tree on the offscreen platform: the tree read back as indented labels in each ordering,
// the viewer following clicks and arrow keys, the ordering menu, the keypad zoom and a picture of the
// tree beside its viewer.
#include "framework/controls/fwsqltree.h"

#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "tests/components/kvr_test_text.h"
#include "platform/ui/code/uicodeedit.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uistdctrls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {


// Loads scripts whose statements each end in "!" into the tree control and compares the nodes it
// builds with indented text dumps, then drives the tree by mouse, arrow keys and its menu. Every
// test starts with a shown form and an empty tree from SetUp. Dump and FindNode walk the nodes
// themselves, so they also see collapsed ones, while ClickNode needs a row that is on screen; that
// is why tests expand groups and let messages run before they click. A click or arrow key moves
// the focus, and Viewer reads the SQL that the focused node puts into the editor beside the tree.
class SQLTreeTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 760, 360);
    // The alignment given here ends up on the panel that the tree makes for itself: the tree's
    // parent is that panel, and the panel's parent is the form.
    Tree = Make<TfwVirtualSQLTree>(Form, alClient);
    Form->Show();
    Application().ProcessMessages();
  }
  // Every node in tree order, two blanks of indent per level before its label.
  std::vector<std::string> Dump() const {
    std::vector<std::string> Lines;
    // Collapsed branches are walked too, so a dump is complete without calling ExpandAll first.
    for (TTreeNode* N = Tree->GetFirstNode(); N != nullptr; N = N->GetNext()) {
      // "T (1)" at level 2 comes out with four blanks before it. A node with an empty label still
      // gives a line, made of its indent alone.
      Lines.push_back(std::string(static_cast<size_t>(N->Level()) * 2, ' ') + U8(N->Text()));
    }
    return Lines;
  }
  TTreeNode* FindNode(const std::u16string& Label) const {
    // Returns the first match in tree order. A label such as "TABLE" can stand under several
    // kinds, so a test gets the topmost one.
    for (TTreeNode* N = Tree->GetFirstNode(); N != nullptr; N = N->GetNext()) {
      if (N->Text() == Label) return N;
    }
    return nullptr;
  }
  void ExpandAll() {
    // One pass opens all levels, since the walk does not depend on which nodes are already
    // expanded.
    for (TTreeNode* N = Tree->GetFirstNode(); N != nullptr; N = N->GetNext()) N->SetExpanded(true);
    Application().ProcessMessages();
  }
  // A click in the middle of Node's row, as the user would.
  void ClickNode(TTreeNode* Node) {
    // Scrolling can move the row, so its rectangle is read only after the scroll has been
    // processed. Node must not be null.
    Tree->ScrollIntoView(Node);
    Application().ProcessMessages();
    const TRect R = Tree->NodeRect(Node);
    // A failed ASSERT leaves only this helper; the calling test runs on and fails at its next
    // check.
    ASSERT_GT(R.Height(), 0) << "the node is not on screen";
    ClickAt(Tree, TPoint{R.Left + 4, R.Top + R.Height() / 2});
  }
  std::string Viewer() const { return U8(Tree->SynEdit()->Text()); }

  TForm* Form = nullptr;
  TfwVirtualSQLTree* Tree = nullptr;
};

TEST_F(SQLTreeTest, OneCreateTableShowsKindObjectAndTargetAndItsSQLWhenFocused) {
  const std::u16string Statement = u"CREATE TABLE T (ID INTEGER, Name VARCHAR(20))";
  // The closing "!" separates statements and is not part of one: the viewer shows the statement
  // without it, while SQLScript gives the script back with it.
  Tree->SetSQLScript(Statement + u"!");
  // No ordering has been set, so this is the one the tree starts with.
  EXPECT_EQ(Tree->SQLTreeOrdering(), stoSQLKind);
  EXPECT_EQ(Tree->SQLStatementCount(), 1);
  // The levels are kind, object type and object name; the number in brackets is the statement's
  // position.
  EXPECT_EQ(Dump(), (std::vector<std::string>{"CREATE", "  TABLE", "    T (1)"}));
  ExpandAll();
  TTreeNode* Leaf = FindNode(u"T (1)");
  ASSERT_NE(Leaf, nullptr);
  ClickNode(Leaf);
  EXPECT_EQ(Tree->Selected(), Leaf);
  EXPECT_EQ(Viewer(), U8(Statement));
  // A group node has no SQL of its own.
  ClickNode(FindNode(u"TABLE"));
  EXPECT_EQ(Viewer(), "");
  EXPECT_EQ(U8(Tree->SQLScript()), U8(Statement) + "!");
}

// One script and the dump expected for it in the kind ordering. An empty ByKind stands for a tree
// without nodes.
struct TTreeCase {
  const char* Name;
  const char16_t* Script;
  std::vector<std::string> ByKind;
};

TEST_F(SQLTreeTest, GroupNodesInKindOrder) {
  // The number in brackets is the statement's place in the script counted from 1, not a count of
  // statements. The top nodes are sorted, but the types below them keep script order: VIEW comes
  // before TABLE because statement 2 creates the view and statement 3 the table.
  const TTreeCase Cases[] = {
      {"two tables share one TABLE node",
       u"CREATE TABLE A (X INTEGER)!CREATE TABLE B (X INTEGER)!",
       {"CREATE", "  TABLE", "    A (1)", "    B (2)"}},
      // The two characters after the last mark are a statement too short to classify: its empty
      // object node would repeat the empty top node and is skipped.
      {"a trailing line break is a leaf under an empty top node",
       u"CREATE TABLE T (X INTEGER)!\r\n",
       {"", "   (2)", "CREATE", "  TABLE", "    T (1)"}},
      {"kinds sorted, each with its objects",
       u"UPDATE Orders SET X=1!CREATE VIEW V AS SELECT 1 FROM T!CREATE TABLE C (X INTEGER)!DELETE FROM Orders!",
       {"CREATE", "  VIEW", "    V (2)", "  TABLE", "    C (3)", "DELETE", "  TABLE", "    Orders (4)", "UPDATE",
        "  TABLE", "    Orders (1)"}},
      // An empty statement's kind has no object: its leaf goes under the top node, the first node of
      // that ID, beside the empty object node.
      {"an empty statement",
       u"/* only a comment here */!",
       {"- EMPTY STATEMENT", "  ", "   (1)"}},
      {"no statements", u"", {}},
  };
  // The same tree serves all cases, so each one also checks that the previous nodes are gone. The
  // last, empty script has to clear what the empty statement left behind.
  for (const TTreeCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Tree->SetSQLScript(Case.Script);
    EXPECT_EQ(Dump(), Case.ByKind);
  }
}

TEST_F(SQLTreeTest, ASecondScriptReplacesTheFirstAndTheMenuRebuildsEachOrdering) {
  Tree->SetSQLScript(u"CREATE TABLE A (X INTEGER)!DROP VIEW Old_View!");
  EXPECT_EQ(Dump(), (std::vector<std::string>{"CREATE", "  TABLE", "    A (1)", "DROP", "  VIEW", "    Old_View (2)"}));
  // Shares no kind with the first script, so a node left over from CREATE or DROP would show up in
  // the dump.
  Tree->SetSQLScript(u"UPDATE Orders SET X=1!INSERT INTO Items VALUES (1)!GRANT SELECT ON Items TO Clerk!");
  const std::vector<std::string> ByKind{"GRANT",  "  UNKNOWN", "    ON (3)",    "INSERT",      "  TABLE",
                                        "    Items (2)", "UPDATE", "  TABLE", "    Orders (1)"};
  EXPECT_EQ(Dump(), ByKind);
  // GRANT, INSERT and UPDATE, each counted once.
  EXPECT_EQ(Tree->SQLKinds().Count(), 3);

  // The script is not loaded again after the pick, so the dump that follows proves that the menu
  // command itself rebuilds the nodes.
  EXPECT_TRUE(RightClick(Tree, u"Order by SQL \"Object\"", [](TPopupMenu& Menu) {
    ASSERT_EQ(Menu.Items().Count(), 3);
    EXPECT_EQ(U8(Menu.Items().Items(0)->Caption()), "Order by Statement Position");
    EXPECT_EQ(U8(Menu.Items().Items(1)->Caption()), "Order by SQL \"Kind\"");
    EXPECT_EQ(U8(Menu.Items().Items(2)->Caption()), "Order by SQL \"Object\"");
  }));
  EXPECT_EQ(Tree->SQLTreeOrdering(), stoSQLObject);
  // The upper two levels change places. Both table statements now share one TABLE node, and below
  // it UPDATE stands before INSERT because it comes first in the script.
  EXPECT_EQ(Dump(), (std::vector<std::string>{"TABLE", "  UPDATE", "    Orders (1)", "  INSERT", "    Items (2)",
                                              "UNKNOWN", "  GRANT", "    ON (3)"}));

  EXPECT_TRUE(RightClick(Tree, u"Order by Statement Position"));
  EXPECT_EQ(Tree->SQLTreeOrdering(), stoPosition);
  // This ordering is flat: each statement is a top node, labelled with its position, kind, object
  // type and object name.
  EXPECT_EQ(Dump(), (std::vector<std::string>{"1: UPDATE TABLE Orders", "2: INSERT TABLE Items",
                                              "3: GRANT UNKNOWN ON"}));
  ClickNode(FindNode(u"2: INSERT TABLE Items"));
  EXPECT_EQ(Viewer(), "INSERT INTO Items VALUES (1)");

  EXPECT_TRUE(RightClick(Tree, u"Order by SQL \"Kind\""));
  // Going through the other two orderings and back gives the first tree again, so a rebuild loses
  // nothing of the parsed script.
  EXPECT_EQ(Dump(), ByKind);
}

TEST_F(SQLTreeTest, ArrowKeysMoveTheFocusAndTheViewerFollows) {
  // Set before the script is loaded, so the nodes are built in this ordering from the start.
  Tree->SetSQLTreeOrdering(stoPosition);
  Tree->SetSQLScript(u"CREATE TABLE A (X INTEGER)!CREATE TABLE B (X INTEGER)!DROP TABLE A_Old!");
  ClickNode(FindNode(u"1: CREATE TABLE A"));
  EXPECT_EQ(Viewer(), "CREATE TABLE A (X INTEGER)");
  Key(VK_DOWN, {}, Tree);
  EXPECT_EQ(Viewer(), "CREATE TABLE B (X INTEGER)");
  Key(VK_DOWN, {}, Tree);
  // The focus already stands on the third and last node, so this second press has nowhere to go.
  Key(VK_DOWN, {}, Tree);
  EXPECT_EQ(Viewer(), "DROP TABLE A_Old") << "the last node keeps the focus";
  Key(VK_UP, {}, Tree);
  EXPECT_EQ(Viewer(), "CREATE TABLE B (X INTEGER)");

  // Grouped: down walks into expanded groups and over collapsed ones.
  Tree->SetSQLTreeOrdering(stoSQLKind);
  // The script is already loaded when the ordering changes here, so the nodes are rebuilt by an
  // explicit call.
  Tree->AddTreeNodes();
  FindNode(u"CREATE")->SetExpanded(true);
  // Finds the TABLE under CREATE, the first in tree order. DROP and the TABLE below it stay
  // collapsed.
  FindNode(u"TABLE")->SetExpanded(true);
  Application().ProcessMessages();
  ClickNode(FindNode(u"CREATE"));
  std::vector<std::string> Shown;
  // Five presses for the four rows below CREATE: TABLE, A, B and DROP. The fifth stays on DROP, as
  // its collapsed child is not a row.
  for (int32_t I = 0; I < 5; ++I) {
    Key(VK_DOWN, {}, Tree);
    // Pairs the focused label with the viewer's text, so a group node reads as its label and a
    // bare "=".
    Shown.push_back(U8(Tree->Selected()->Text()) + "=" + Viewer());
  }
  EXPECT_EQ(Shown, (std::vector<std::string>{"TABLE=", "A (1)=CREATE TABLE A (X INTEGER)",
                                             "B (2)=CREATE TABLE B (X INTEGER)", "DROP=", "DROP="}));
  Key(VK_UP, {}, Tree);
  EXPECT_EQ(U8(Tree->Selected()->Text()), "B (2)");
}

TEST_F(SQLTreeTest, CtrlKeypadPlusAndMinusZoomBetweenEightAndSixteen) {
  Tree->SetSQLScript(u"CREATE TABLE A (X INTEGER)!");
  Tree->SetFocus();
  // The starting size is also the lower limit, which is why the zoom is tested upwards first.
  ASSERT_EQ(Tree->Font().Size(), 8);
  Key(VK_ADD, {}, Tree);
  EXPECT_EQ(Tree->Font().Size(), 8) << "plus without Ctrl";
  Key(VK_ADD, {ssCtrl, ssAlt}, Tree);
  EXPECT_EQ(Tree->Font().Size(), 8) << "Ctrl with Alt";
  // Twelve steps from 8 would reach 20; the size stops at 16.
  for (int32_t I = 0; I < 12; ++I) Key(VK_ADD, {ssCtrl}, Tree);
  EXPECT_EQ(Tree->Font().Size(), 16);
  Key(VK_ADD, {ssCtrl, ssShift}, Tree);
  EXPECT_EQ(Tree->Font().Size(), 16);
  // Shift does not block the zoom as Alt does: with Ctrl and Shift held, 16 goes down to 15.
  Key(VK_SUBTRACT, {ssCtrl, ssShift}, Tree);
  EXPECT_EQ(Tree->Font().Size(), 15);
  // Twelve steps down from 15 would reach 3; the size stops at 8.
  for (int32_t I = 0; I < 12; ++I) Key(VK_SUBTRACT, {ssCtrl}, Tree);
  EXPECT_EQ(Tree->Font().Size(), 8);
  EXPECT_EQ(Dump(), (std::vector<std::string>{"CREATE", "  TABLE", "    A (1)"}));
}

TEST_F(SQLTreeTest, TreeBesideItsViewerOnTheHolderPanel) {
  TPanel* Holder = Tree->HolderPanel();
  EXPECT_EQ(Holder->Parent(), Form);
  EXPECT_EQ(Tree->PanelAlign(), alClient);
  EXPECT_EQ(Tree->Parent(), Holder);
  // The form is 760 wide, so half the panel would be about 380 and the limit of 300 applies.
  EXPECT_EQ(Tree->Width(), 300) << "half the panel, at most 300";
  EXPECT_EQ(Tree->Color(), 0x00F8E4D3);
  EXPECT_TRUE(Tree->SynEdit()->ReadOnly());
  // The splitter stands between tree and viewer, and the viewer fills the rest up to the panel's
  // right edge.
  EXPECT_EQ(Tree->SynEdit()->Left(), Tree->Splitter()->Left() + Tree->Splitter()->Width());
  EXPECT_EQ(Tree->SynEdit()->Width() + Tree->SynEdit()->Left(), Holder->ClientWidth());

  Tree->SetSQLScript(
      u"CREATE TABLE Customers (ID INTEGER, Name VARCHAR(40))!\r\n"
      u"CREATE INDEX Customers_Name ON Customers (Name)!\r\n"
      u"INSERT INTO Customers VALUES (1, 'Ada')!\r\n"
      u"UPDATE Customers SET Name = 'Grace' WHERE ID = 1!\r\n"
      u"DROP VIEW Old_Customers!\r\n");
  ExpandAll();
  ClickNode(FindNode(u"Customers (4)"));
  // The line break after the previous "!" belongs to the statement that follows it, so the text
  // starts with an empty line.
  EXPECT_EQ(Viewer(), "\nUPDATE Customers SET Name = 'Grace' WHERE ID = 1");
  Screenshot(Form, "sql-statement-tree");

  // A narrow owner: the tree takes half of it.
  auto* Narrow = Application().CreateForm<TForm>();
  Narrow->SetBounds(0, 0, 300, 200);
  auto* Small = Make<TfwVirtualSQLTree>(Narrow, alClient);
  // Half of this panel is below 300, so here the half decides and not the limit.
  EXPECT_EQ(Small->Width(), Small->HolderPanel()->Width() / 2);
}

TEST_F(SQLTreeTest, FreeingTheTreeTakesItsPanelWithIt) {
  Tree->SetSQLScript(u"CREATE TABLE A (X INTEGER)!");
  // Counts only the form's direct children. The tree sits inside its panel, so the one control
  // that disappears below is the panel.
  const int32_t Before = Form->ControlCount();
  Tree->Free();
  // The object is gone, so the fixture must not keep a pointer to it.
  Tree = nullptr;
  EXPECT_EQ(Form->ControlCount(), Before - 1);
}

}  // namespace
}  // namespace kvr
