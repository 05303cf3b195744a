// Tree views on the offscreen platform: virtual text asked only for shown rows, hidden subtrees,
// incremental search and multi-select in tree order; and a picture of a window with the bars.
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"
#include "platform/ui/uitreeview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace kvr {
namespace {

// The tests build trees on offscreen forms, drive them through calls, clicks and typed keys, and
// read back node rectangles, selections and recorded events. One test fills a bare form with
// virtual nodes and another lays out a whole window; the others share TTreeForm with its eight
// named nodes. Clicks are aimed with NodeRect, which has no height for a node that is not shown,
// so a form has to be shown before its nodes are measured. Several tests run as a sequence in
// which each step starts from the selection the last one left.
class TreeViewTest : public TGuiTest {};

// Widens each char by itself without decoding UTF-8, so it serves only ASCII text.
std::u16string U16(const std::string& S) { return std::u16string(S.begin(), S.end()); }

TEST_F(TreeViewTest, TenThousandVirtualNodesAskOnlyForTheRowsShown) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 300, 400);
  auto* Tree = Make<TTreeView>(Form);
  Tree->SetParent(Form);
  Tree->SetAlign(alClient);
  // A sorted set, so its last element is the lowest row asked for, however often and in whatever
  // order rows were asked.
  std::set<int32_t> Asked;
  Tree->OnGetText = [&](TObject*, TTreeNode* Node, std::u16string& Text) {
    int32_t I = Node->Index();
    Asked.insert(I);
    Text = U16("Row " + std::to_string(I));
  };
  Tree->BeginUpdate();
  // The nodes get no text of their own; it comes from OnGetText when a row needs it.
  for (int32_t I = 0; I < 10000; ++I) Tree->AddChild(nullptr);
  Tree->EndUpdate();
  Form->Show();
  // Lets pending painting happen first, as the rows asked for are examined next.
  Application().ProcessMessages();
  Screenshot(Form, "treeview-virtual");
  // Must stop the test when empty, because rbegin of an empty set may not be dereferenced.
  ASSERT_FALSE(Asked.empty());
  // A generous bound: 200 rows in a window 400 high would leave 2 pixels for each.
  EXPECT_LT(*Asked.rbegin(), 200) << "asked for rows far below the window";
  EXPECT_LT(Asked.size(), 200u);
  EXPECT_EQ(Tree->RootCount(), 10000);
  TTreeNode* Far = Tree->GetFirstNode();
  // Starts at index 0, so 7000 steps end on the node with index 7000.
  for (int32_t I = 0; I < 7000; ++I) Far = Far->GetNextSibling();
  Tree->ScrollIntoView(Far);
  Application().ProcessMessages();
  Screenshot(Form, "treeview-virtual-scrolled");
  EXPECT_EQ(Asked.count(7000), 1u);
  // Row 3500 lies between the two views. Had scrolling passed through the rows on its way, it
  // would have been asked for.
  EXPECT_EQ(Asked.count(3500), 0u);
  TRect R = Tree->NodeRect(Far);
  EXPECT_GT(R.Height(), 0);
  // The way back from a point to its node: 5 inside the left edge and halfway down the row must
  // give the same node.
  EXPECT_EQ(Tree->GetNodeAt(R.Left + 5, R.Top + R.Height() / 2), Far);
}

// The tree is multi-select, and the three nodes with children are expanded, so all eight rows can
// be clicked or found by typing.
struct TTreeForm : TForm {
  explicit TTreeForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(50, 50, 300, 500);
    Tree = Make<TTreeView>(this);
    Tree->SetParent(this);
    Tree->SetAlign(alClient);
    Tree->SetMultiSelect(true);
    // Animals: Cats (Cheetah, Cougar), Dogs (Dingo), Deer; Birds.
    Animals = Tree->AddChild(nullptr, u"Animals");
    Cats = Tree->AddChild(Animals, u"Cats");
    Cheetah = Tree->AddChild(Cats, u"Cheetah");
    Cougar = Tree->AddChild(Cats, u"Cougar");
    Dogs = Tree->AddChild(Animals, u"Dogs");
    Dingo = Tree->AddChild(Dogs, u"Dingo");
    Deer = Tree->AddChild(Animals, u"Deer");
    Birds = Tree->AddChild(nullptr, u"Birds");
    // Done once the children are there. Deer, Birds and the third-level nodes have none and need
    // no expanding.
    for (TTreeNode* N : {Animals, Cats, Dogs}) N->SetExpanded(true);
  }
  TTreeView* Tree;
  TTreeNode *Animals, *Cats, *Cheetah, *Cougar, *Dogs, *Dingo, *Deer, *Birds;
};

TEST_F(TreeViewTest, TreeOrderLevelsAndHiddenSubtrees) {
  auto* Form = Application().CreateForm<TTreeForm>();
  Form->Show();
  std::vector<std::u16string> Order;
  // GetNext goes down into a node's children before its next sibling, so one loop from the first
  // node visits the whole tree.
  for (TTreeNode* N = Form->Tree->GetFirstNode(); N != nullptr; N = N->GetNext()) {
    Order.push_back(N->Text() + u":" + U16(std::to_string(N->Level())));
  }
  EXPECT_EQ(Order, (std::vector<std::u16string>{u"Animals:0", u"Cats:1", u"Cheetah:2", u"Cougar:2", u"Dogs:1",
                                                 u"Dingo:2", u"Deer:1", u"Birds:0"}));
  EXPECT_GT(Form->Tree->NodeRect(Form->Cougar).Height(), 0);
  Form->Cats->SetVisible(false);
  Application().ProcessMessages();
  // Shown takes the ancestors into account while Visible is the node's own flag, so hiding Cats
  // changes the first for Cougar and not the second.
  EXPECT_FALSE(Form->Cougar->Shown());
  EXPECT_TRUE(Form->Cougar->Visible());
  EXPECT_EQ(Form->Tree->NodeRect(Form->Cougar).Height(), 0);
  EXPECT_EQ(Form->Tree->NodeRect(Form->Cats).Height(), 0);
  // Dogs now sits right under Animals on screen.
  EXPECT_EQ(Form->Tree->NodeRect(Form->Dogs).Top, Form->Tree->NodeRect(Form->Animals).Bottom);
  Form->Cats->SetVisible(true);
  EXPECT_TRUE(Form->Cougar->Shown());
  Form->Tree->Delete(Form->Dogs);
  // Dingo goes with its parent Dogs, so 8 - 2 = 6 nodes are left.
  EXPECT_EQ(Form->Tree->NodeCount(), 6);
  // Index counts among siblings: Cats 0, Dogs 1, Deer 2 before, so Deer moves up to 1.
  EXPECT_EQ(Form->Deer->Index(), 1);
}

TEST_F(TreeViewTest, DoubleClicksReleasedKeysAndKeypadDigitsReachTheTree) {
  auto* Form = Application().CreateForm<TTreeForm>();
  Form->Show();
  Form->Tree->SetFocus();
  int DoubleClicks = 0;
  std::vector<uint16_t> Down, Up;
  Form->Tree->OnDblClick = [&](TObject*) { ++DoubleClicks; };
  // Key comes by reference and could be changed; the handlers only record it, so the tree gets the
  // key as it was pressed.
  Form->Tree->OnKeyDown = [&](TObject*, uint16_t& Key, TShiftState) { Down.push_back(Key); };
  Form->Tree->OnKeyUp = [&](TObject*, uint16_t& Key, TShiftState) { Up.push_back(Key); };
  const TRect R = Form->Tree->NodeRect(Form->Birds);
  ASSERT_GT(R.Height(), 0);
  DoubleClickAt(Form->Tree, TPoint{R.Left + 8, R.Top + R.Height() / 2});
  EXPECT_EQ(DoubleClicks, 1);
  // The keypad's digits are keys of their own; the main keyboard's are their characters.
  Key(VK_NUMPAD0 + 1, {}, Form->Tree);
  Key('1', {}, Form->Tree);
  Key(VK_BACK, {}, Form->Tree);
  EXPECT_EQ(Down, (std::vector<uint16_t>{VK_NUMPAD0 + 1, '1', VK_BACK}));
  // Every key pressed was also released, in the same order.
  EXPECT_EQ(Up, Down);
}

TEST_F(TreeViewTest, TypedLettersSelectTheNextMatchingShownNode) {
  auto* Form = Application().CreateForm<TTreeForm>();
  Form->Show();
  Form->Tree->SetFocus();
  Form->Tree->SetSelected(Form->Animals);
  struct TCase {
    std::u16string Typed;
    uint32_t Pause;
    // A pointer to member, applied to this test's form when the selection is compared.
    TTreeNode* TTreeForm::*Expected;
  };
  // The order of the rows matters, as each search starts from the node the row before selected.
  // From Animals, "c" goes to Cats, Cheetah and Cougar and then wraps round to Cats; the final "a"
  // wraps from Birds back to Animals.
  const TCase Cases[] = {
      {u"c", 2000, &TTreeForm::Cats},    {u"c", 2000, &TTreeForm::Cheetah}, {u"c", 2000, &TTreeForm::Cougar},
      {u"c", 2000, &TTreeForm::Cats},    {u"cou", 2000, &TTreeForm::Cougar}, {u"d", 2000, &TTreeForm::Dogs},
      {u"de", 2000, &TTreeForm::Deer},   {u"b", 2000, &TTreeForm::Birds},   {u"a", 2000, &TTreeForm::Animals},
  };
  for (const TCase& C : Cases) {
    // The pause comes before the typing so that each case begins a new search. Without it a second
    // "c" could be taken as a continuation of the first.
    Advance(C.Pause);
    Type(Form->Tree, C.Typed);
    EXPECT_EQ(Form->Tree->Selected(), Form->*C.Expected) << std::string(C.Typed.begin(), C.Typed.end());
  }
  // A hidden subtree is skipped.
  Form->Cats->SetVisible(false);
  Advance(2000);
  Type(Form->Tree, u"c");
  // No shown node starts with "c" any more, so the selection stays on Animals, where the last case
  // left it.
  EXPECT_EQ(Form->Tree->Selected(), Form->Animals);
}

TEST_F(TreeViewTest, ShiftAndCtrlClicksGiveSelectionsInTreeOrder) {
  auto* Form = Application().CreateForm<TTreeForm>();
  Form->Show();
  TTreeView* Tree = Form->Tree;
  auto ClickNode = [&](TTreeNode* Node, TShiftState Shift) {
    // Measured anew for each click, and the height is checked because a node that is not shown has
    // no row to aim at.
    TRect R = Tree->NodeRect(Node);
    ASSERT_GT(R.Height(), 0);
    ClickAt(Tree, TPoint{R.Left + 10, R.Top + R.Height() / 2}, Shift);
  };
  // Reads the selection by its index, so the comparisons below check the order as well as the
  // members.
  auto Names = [&] {
    std::vector<std::u16string> Result;
    for (int32_t I = 0; I < Tree->SelectionCount(); ++I) Result.push_back(Tree->Selections(I)->Text());
    return Result;
  };
  ClickNode(Form->Deer, {});
  EXPECT_EQ(Names(), std::vector<std::u16string>{u"Deer"});
  // Cheetah was clicked after Deer but is listed first, since it comes earlier in the tree.
  ClickNode(Form->Cheetah, TShiftState{ssCtrl});
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Cheetah", u"Deer"}));
  // The range runs from Cheetah, the last node clicked, to Dingo. It replaces the old selection,
  // so Deer drops out.
  ClickNode(Form->Dingo, TShiftState{ssShift});
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Cheetah", u"Cougar", u"Dogs", u"Dingo"}));
  ClickNode(Form->Birds, TShiftState{ssCtrl});
  // Ctrl toggles: Birds was not selected and is added, Cougar was selected and is taken out.
  ClickNode(Form->Cougar, TShiftState{ssCtrl});
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Cheetah", u"Dogs", u"Dingo", u"Birds"}));
  // A click without modifiers drops the other nodes and leaves Cats alone.
  ClickNode(Form->Cats, {});
  EXPECT_EQ(Names(), std::vector<std::u16string>{u"Cats"});
  EXPECT_EQ(Tree->Selected(), Form->Cats);
}

TEST_F(TreeViewTest, AWindowWithAToolbarPagesATreeAndAStatusBarIsPictured) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetCaption(u"Browser");
  Form->SetBounds(40, 40, 640, 420);
  auto* Bar = Make<TToolbar>(Form);
  Bar->SetParent(Form);
  Bar->SetButtonWidth(60);
  Bar->SetTextOptions(1);
  for (const char16_t* Caption : {u"&New", u"&Open", u"&Save", u"&Print"}) {
    auto* B = Make<TToolButton>(Form);
    B->SetCaption(Caption);
    B->SetParent(Bar);
  }
  auto* Status = Make<TStatusBar>(Form);
  Status->SetParent(Form);
  auto* Comment = Status->AddPane<TStatusPane>();
  Comment->SetWidth(0);
  Comment->SetCaption(u"Ready");
  Status->AddPane<TProgressPane>()->SetPercent(40);
  Status->AddPane<TClockPane>();
  auto* Tree = Make<TTreeView>(Form);
  Tree->SetParent(Form);
  Tree->SetWidth(200);
  Tree->SetAlign(alLeft);
  TTreeNode* Root = Tree->AddChild(nullptr, u"Contacts");
  for (const char16_t* Name : {u"Customers", u"Suppliers", u"Staff"}) Tree->AddChild(Root, Name);
  Root->SetExpanded(true);
  auto* Splitter = Make<TSplitter>(Form);
  // Set beyond the tree's width of 200 before the splitter joins the form, so that it has its
  // place to the right of the tree when it is laid out.
  Splitter->SetLeft(210);
  Splitter->SetParent(Form);
  auto* Pages = Make<TPageControl>(Form);
  Pages->SetParent(Form);
  // Takes the room the other controls leave, which is why its left edge must meet the splitter's
  // right edge below.
  Pages->SetAlign(alClient);
  for (const char16_t* Caption : {u"Details", u"Notes", u"History"}) {
    auto* Sheet = Make<TTabSheet>(Form);
    Sheet->SetCaption(Caption);
    Sheet->SetPageControl(Pages);
  }
  Form->Show();
  Application().ProcessMessages();
  std::string Path = Screenshot(Form, "window-with-bars");
  // The picture is not compared with another; its size only shows that something was written. The
  // layout is checked by the numbers that follow.
  EXPECT_GT(std::filesystem::file_size(Path), 1000u);
  EXPECT_EQ(Bar->Top(), 0);
  // The edges are compared with one another, not with fixed pixels, so the checks hold whatever
  // heights the bars take.
  EXPECT_EQ(Status->Top() + Status->Height(), Form->ClientHeight());
  EXPECT_EQ(Tree->Top(), Bar->Height());
  EXPECT_EQ(Pages->Left(), Splitter->Left() + Splitter->Width());
  // Panes count from 0, so the progress pane, added second, is pane 1 and shows its 40 percent as
  // text.
  EXPECT_EQ(Status->PaneText(1), u"40 %");
}

}  // namespace
}  // namespace kvr
