/*
 * Cuts a script into statements and shows them as a tree, with the focused statement in a
 * read-only viewer beside it. SetSQLScript fills the statement list and the sorted kind and object
 * lists, and AddTreeNodes builds all nodes from them, so a change of ordering needs only the
 * second step. Nodes hold bare pointers into FNodeData, which is why the two are emptied and
 * refilled together. FFirstOfID and FNodeKeys describe the tree now standing: AddNode keeps them
 * up to date, and FindParent and AddGroupedNodes rely on them. Clicks, selection changes and the
 * arrow keys end in ShowFocusedSQL.
 */
#include "framework/controls/fwsqltree.h"

#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/code/uicodeedit.h"
#include "platform/ui/code/uicodehighlight.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"

#include <algorithm>

namespace kvr {

namespace {

// Shorter statements are listed but not classified.
constexpr size_t ClassifiedLength = 10;
constexpr int32_t MaxTreeWidth = 300;
// $00F8E4D3: blue 248, green 228, red 211.
constexpr TColor SQLTreeColor = 0x00F8E4D3;

// Ordering travels in the menu item's Tag and is cast back when the item is clicked.
struct TOrderingItem {
  const char16_t* Caption;
  TfwSQLTreeOrdering Ordering;
};
constexpr TOrderingItem OrderingItems[] = {
    {u"Order by Statement Position", stoPosition},
    {u"Order by SQL \"Kind\"", stoSQLKind},
    {u"Order by SQL \"Object\"", stoSQLObject},
};

// The places of Node and its parents among their siblings, from the top.
std::vector<int32_t> PathOf(const TTreeNode* Node) {
  // A node without a parent adds no index, so the root has an empty path. The second child of the
  // root's third node is collected as 1, 2 and reversed to {2, 1}.
  std::vector<int32_t> Path;
  for (const TTreeNode* N = Node; N != nullptr && N->Parent() != nullptr; N = N->Parent()) Path.push_back(N->Index());
  std::reverse(Path.begin(), Path.end());
  return Path;
}

// A comes before B in tree order (a parent before its children).
bool Precedes(const TTreeNode* A, const TTreeNode* B) { return PathOf(A) < PathOf(B); }

// The null characters keep the three parts apart: without them "AB" with "C" would give the same
// key as "A" with "BC".
std::u16string NodeKey(const TNodeData& Data) {
  std::u16string Key = Data.ID;
  Key.append(1, u'\0').append(Data.NodeLabel).append(1, u'\0').append(Data.ParentID);
  return Key;
}

// True for the root as well as for its direct children, so a climb that stops here does not step
// onto the root.
bool IsTopLevel(const TTreeNode* Node) { return Node->Parent() == nullptr || Node->Parent()->Parent() == nullptr; }

// The node shown last inside Node: its last child's, when expanded, and so on down.
TTreeNode* LastShownIn(TTreeNode* Node) {
  while (Node->Expanded() && Node->Count() > 0) Node = Node->Item(Node->Count() - 1);
  return Node;
}

}  // namespace

// The panel gets no component owner, so FHolderPanel alone decides when it goes. The tree is owned
// by AOwner but sits on the panel.
TfwVirtualSQLTree::TfwVirtualSQLTree(TComponent* AOwner, TAlign AAlign)
    : TTreeView(AOwner), FHolderPanel(std::make_unique<TPanel>(nullptr)) {
  FHolderPanel->SetBevelOuter(bvNone);
  if (auto* OwnerControl = dynamic_cast<TWinControl*>(AOwner)) FHolderPanel->SetParent(OwnerControl);
  FHolderPanel->SetAlign(AAlign);
  SetParent(FHolderPanel.get());
  SetAlign(alLeft);
  OnGetText = [this](TObject*, TTreeNode* Node, std::u16string& Text) {
    const TNodeData* Data = NodeData(Node);
    Text = Data != nullptr ? Data->NodeLabel : std::u16string();
  };
  OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState Shift) { TreeKeyDown(Key, Shift); };
  // A click focuses its node through the selection, which the window system reports as a change.
  OnClick = [this](TObject*) { ShowFocusedSQL(); };
  OnChange = [this](TObject*) { ShowFocusedSQL(); };

  // Duplicates are dropped only in a sorted list, so both settings are needed; AddGroupedNodes
  // makes one top node per entry and counts on there being no repeats.
  FSQLKinds = std::make_unique<TStringList>();
  FSQLKinds->SetSorted(true);
  FSQLKinds->SetDuplicates(dupIgnore);
  FSQLObjects = std::make_unique<TStringList>();
  FSQLObjects->SetSorted(true);
  FSQLObjects->SetDuplicates(dupIgnore);

  SetColor(SQLTreeColor);
  SetTabOrder(0);
  SetTabStop(true);
  SetConstraints(TSizeConstraints{30, 30, 0, 0});
  // A panel 500 wide gives the tree 250; one 800 wide would give 400, cut to 300.
  const int32_t Half = FHolderPanel->Width() / 2;
  SetWidth(std::min(Half, MaxTreeWidth));

  FSplitter = Make<TSplitter>(FHolderPanel.get());
  FSplitter->SetParent(FHolderPanel.get());
  // Controls aligned left line up by their Left, so the splitter starts beyond the tree's right
  // edge to dock after it.
  FSplitter->SetLeft(Width() + 10);
  FSplitter->SetAlign(alLeft);

  FHighlighter = Make<TCodeHighlighter>(this, hsSQL);
  FSynEdit = Make<TCodeEdit>(FHolderPanel.get());
  FSynEdit->SetParent(FHolderPanel.get());
  FSynEdit->SetAlign(alClient);
  FSynEdit->SetHighlighter(FHighlighter);
  FSynEdit->SetReadOnly(true);

  FPMenu = Make<TPopupMenu>(this);
  for (const TOrderingItem& Entry : OrderingItems) {
    auto* Item = Make<TMenuItem>(FPMenu);
    Item->SetCaption(Entry.Caption);
    Item->SetTag(Entry.Ordering);
    Item->OnClick = [this, Item](TObject*) {
      FSQLTreeOrdering = static_cast<TfwSQLTreeOrdering>(Item->Tag());
      AddTreeNodes();
    };
    FPMenu->Items().Add(Item);
  }
  SetPopupMenu(this, FPMenu);
}

TfwVirtualSQLTree::~TfwVirtualSQLTree() {
  // The tree lives on the holder panel it owns: it leaves the panel before the panel goes.
  SetParent(nullptr);
  // The splitter and the viewer belong to the panel and go with it. The highlighter belongs to the
  // tree, so it outlasts the viewer that uses it.
  FSynEdit = nullptr;
  FSplitter = nullptr;
  FHolderPanel.reset();
}

std::u16string TfwVirtualSQLTree::SQLScript() const { return JoinSQLScript(FSQLStrings); }

void TfwVirtualSQLTree::SetSQLScript(std::u16string_view Value) {
  FSQLStrings = SplitSQLScript(Value);
  FSQLStatementList.clear();
  FSQLKinds->Clear();
  FSQLObjects->Clear();
  FSQLStatementList.reserve(FSQLStrings.size());
  for (size_t I = 0; I < FSQLStrings.size(); ++I) {
    auto Data = std::make_unique<TfwSQLStatementData>();
    Data->PositionID = static_cast<int32_t>(I);
    if (FSQLStrings[I].size() > ClassifiedLength) Data->SetSQLStatement(FSQLStrings[I]);
    // Added even when empty, so that statements too short to classify also get a top node to hang
    // under.
    FSQLKinds->Add(Data->SQLKind());
    FSQLObjects->Add(Data->SQLObject());
    FSQLStatementList.push_back(std::move(Data));
  }
  AddTreeNodes();
}

const TNodeData* TfwVirtualSQLTree::NodeData(const TTreeNode* Node) const {
  return Node != nullptr ? static_cast<const TNodeData*>(Node->Data()) : nullptr;
}

void TfwVirtualSQLTree::AddNode(TTreeNode* Parent, const TNodeData& Data) {
  // Each copy has its own heap block, so the pointer given to the node stays valid when the vector
  // grows.
  FNodeData.push_back(std::make_unique<TNodeData>(Data));
  TTreeNode* Node = AddChild(Parent);
  Node->SetData(FNodeData.back().get());
  auto [It, Added] = FFirstOfID.try_emplace(Data.ID, Node);
  // Nodes do not arrive in tree order: one at path {0, 1} may be added after one at {1} with the
  // same ID, and then takes over the entry because its path sorts first.
  if (!Added && Precedes(Node, It->second)) It->second = Node;
  FNodeKeys.insert(NodeKey(Data));
}

TTreeNode* TfwVirtualSQLTree::FindParent(const std::u16string& ID) const {
  auto It = FFirstOfID.find(ID);
  return It != FFirstOfID.end() ? It->second : nullptr;
}

void TfwVirtualSQLTree::AddTreeNodes() {
  BeginUpdate();
  // The nodes go before their data, since OnGetText reads through the pointers they hold.
  Clear();
  FNodeData.clear();
  FFirstOfID.clear();
  FNodeKeys.clear();
  try {
    if (FSQLTreeOrdering == stoPosition) {
      for (const auto& Statement : FSQLStatementList) {
        AddNode(nullptr, TNodeData{{}, Statement->Name(), {}, Statement->SQLStatement()});
      }
    } else {
      AddGroupedNodes(FSQLTreeOrdering == stoSQLKind);
    }
  } catch (...) {
    // BeginUpdate must be matched on failure too, or the tree would stay locked against
    // repainting.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Top nodes, groups and leaves are added in three passes, because a node whose parent is not there
// yet would land at the top level. By kind, a statement of kind INSERT, object TABLE, target Jobs
// and PositionID 2 gives the top node INSERT, the group TABLE with ID "INSERTTABLE" and the leaf
// "Jobs (3)".
void TfwVirtualSQLTree::AddGroupedNodes(bool ByKind) {
  const TStringList& Tops = ByKind ? *FSQLKinds : *FSQLObjects;
  for (int32_t I = 0; I < Tops.Count(); ++I) AddNode(nullptr, TNodeData{Tops.Strings(I), Tops.Strings(I), {}, {}});
  for (const auto& Statement : FSQLStatementList) {
    const std::u16string& First = ByKind ? Statement->SQLKind() : Statement->SQLObject();
    const std::u16string& Second = ByKind ? Statement->SQLObject() : Statement->SQLKind();
    TNodeData Group{First + Second, Second, First, {}};
    // A later statement with the same kind and object finds the group already there.
    if (FNodeKeys.count(NodeKey(Group)) != 0) continue;
    AddNode(FindParent(First), Group);
  }
  for (const auto& Statement : FSQLStatementList) {
    const std::u16string& First = ByKind ? Statement->SQLKind() : Statement->SQLObject();
    const std::u16string& Second = ByKind ? Statement->SQLObject() : Statement->SQLKind();
    TNodeData Leaf{{}, Statement->SQLTarget() + u" (" + IntToStr(Statement->PositionID + 1) + u")", First + Second,
                   Statement->SQLStatement()};
    AddNode(FindParent(Leaf.ParentID), Leaf);
  }
}

TAlign TfwVirtualSQLTree::PanelAlign() const { return FHolderPanel->Align(); }

void TfwVirtualSQLTree::SetPanelAlign(TAlign Value) { FHolderPanel->SetAlign(Value); }

int32_t TfwVirtualSQLTree::PanelHeight() const { return FHolderPanel->Height(); }

void TfwVirtualSQLTree::SetPanelHeight(int32_t Value) { FHolderPanel->SetHeight(Value); }

void TfwVirtualSQLTree::ShowFocusedSQL() {
  const TNodeData* Data = NodeData(Selected());
  FSynEdit->SetText(Data != nullptr ? Data->SQLText : std::u16string());
}

void TfwVirtualSQLTree::TreeKeyDown(uint16_t& Key, TShiftState Shift) {
  if (Key == VK_UP || Key == VK_DOWN) {
    MoveFocus(Key == VK_DOWN);
    // Called directly, so the viewer does not depend on a selection set in code raising OnChange.
    ShowFocusedSQL();
    // Zero marks the key as handled; otherwise the tree control would move the selection a second
    // time.
    Key = 0;
    return;
  }
  // The whole shift state is compared, so Ctrl with Alt does not zoom. The keys are those of the
  // numeric keypad.
  const bool CtrlHeld = Shift == TShiftState{ssCtrl} || Shift == TShiftState{ssCtrl, ssShift};
  if (CtrlHeld && (Key == VK_ADD || Key == VK_SUBTRACT)) {
    Zoom(Key == VK_ADD ? 1 : -1);
    Key = 0;
  }
}

void TfwVirtualSQLTree::MoveFocus(bool Down) {
  TTreeNode* Node = Selected();
  TTreeNode* Next = nullptr;
  if (Node == nullptr) {
    Next = GetFirstNode();
  } else if (Down) {
    if (Node->Expanded() && Node->Count() > 0) {
      Next = Node->Item(0);
    } else {
      // With no child shown, the next row is the next sibling of the node or of its nearest
      // ancestor that has one. The climb ends at the top level, so on the last row Next stays null
      // and the selection does not move.
      for (TTreeNode* N = Node; N != nullptr && Next == nullptr; N = IsTopLevel(N) ? nullptr : N->Parent()) {
        Next = N->GetNextSibling();
      }
    }
  } else if (Node->Index() > 0) {
    // The row above is the deepest one shown inside the previous sibling, not the sibling itself
    // when that is expanded.
    Next = LastShownIn(Node->Parent()->Item(Node->Index() - 1));
  } else if (!IsTopLevel(Node)) {
    Next = Node->Parent();
  }
  if (Next == nullptr) return;
  SetSelected(Next);
  ScrollIntoView(Next);
}

void TfwVirtualSQLTree::Zoom(int32_t Delta) {
  const int32_t Size = Font().Size();
  // The limit is tested before the step: 15 grows to 16, and 16 stays. A size already outside the
  // range can only move back towards it.
  if ((Delta > 0 && Size < SQLTreeMaxFontSize) || (Delta < 0 && Size > SQLTreeMinFontSize)) Font().SetSize(Size + Delta);
}

}  // namespace kvr
