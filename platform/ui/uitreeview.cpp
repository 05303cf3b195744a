/*
 * Keeps the tree's nodes under a hidden root, FRoot, and shows them in a Qt tree view through a
 * one-column item model whose indexes carry raw node pointers. Adding or deleting a node ends in
 * Changed, which resets the model and then puts back hidden rows, expansion and selection; changes
 * to one node go through NodeChanged or ApplyRowState. While FUpdating is above zero these three
 * just set FDirty, and the outermost EndUpdate catches up. Mouse clicks and typed letters come
 * back from the widget into ClickNode and IncrementalSearch, which change the nodes' selection
 * flags and copy them to the view with SyncSelection.
 */
#include "platform/ui/uitreeview.h"

#include "platform/component/cmpclock.h"
#include "platform/ui/uipeer.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTreeView>

#include <algorithm>

namespace kvr {

namespace {

char16_t UpperAscii(char16_t C) { return C >= u'a' && C <= u'z' ? static_cast<char16_t>(C - u'a' + u'A') : C; }

// Folds a to z and nothing else, so "bar" matches "BAR" but an accented letter must match exactly.
bool StartsWithIgnoringCase(std::u16string_view Text, std::u16string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  for (size_t I = 0; I < Prefix.size(); ++I) {
    if (UpperAscii(Text[I]) != UpperAscii(Prefix[I])) return false;
  }
  return true;
}

}  // namespace

// Shows our nodes; the view asks data() only for the rows it paints, which keeps virtual text lazy.
class TTreeItemModel : public QAbstractItemModel {
 public:
  explicit TTreeItemModel(TTreeView* Tree) : FTree(Tree) {}
  static TTreeNode* NodeOf(const QModelIndex& Index) { return static_cast<TTreeNode*>(Index.internalPointer()); }
  // The root maps to the invalid index, which Qt reads as the top level. The row comes from
  // FIndex, so FIndex must equal the node's real position among its siblings.
  QModelIndex IndexOf(TTreeNode* Node) const {
    if (Node == nullptr || Node == FTree->FRoot.get()) return {};
    return createIndex(Node->Index(), 0, Node);
  }
  // The range check comes before Item, whose at() throws on a bad index.
  QModelIndex index(int Row, int Column, const QModelIndex& Parent) const override {
    TTreeNode* P = Parent.isValid() ? NodeOf(Parent) : FTree->FRoot.get();
    if (Column != 0 || Row < 0 || Row >= P->Count()) return {};
    return createIndex(Row, 0, P->Item(Row));
  }
  QModelIndex parent(const QModelIndex& Child) const override {
    if (!Child.isValid()) return {};
    return IndexOf(NodeOf(Child)->Parent());
  }
  int rowCount(const QModelIndex& Parent) const override {
    if (Parent.column() > 0) return 0;
    return (Parent.isValid() ? NodeOf(Parent) : FTree->FRoot.get())->Count();
  }
  int columnCount(const QModelIndex&) const override { return 1; }
  QVariant data(const QModelIndex& Index, int Role) const override {
    if (!Index.isValid() || Role != Qt::DisplayRole) return {};
    return ToQString(NodeOf(Index)->Text());
  }
  void Reset() {
    beginResetModel();
    endResetModel();
  }
  // Brackets a change that frees nodes: the indexes hold raw pointers, so the view has to be told
  // before the nodes go.
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }
  void NodeChanged(TTreeNode* Node) {
    QModelIndex I = IndexOf(Node);
    emit dataChanged(I, I);
  }

 private:
  TTreeView* FTree;
};

class TTreeWidget : public QTreeView {
 public:
  // NoSelection stops the view from changing the selection by itself; ClickNode decides it and
  // SyncSelection writes it. Uniform heights spare the view from measuring each row, which would
  // ask for its text.
  explicit TTreeWidget(TTreeView* Tree) : FTree(Tree), Model(Tree) {
    setModel(&Model);
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
  }
  // Replaces Qt's own type-ahead and feeds the letters one by one to the tree's search.
  void keyboardSearch(const QString& Search) override {
    for (QChar C : Search) FTree->IncrementalSearch(C.unicode());
  }
  TTreeItemModel* ItemModel() { return &Model; }

 protected:
  // Qt handles the press first, so its expand arrows keep working. A press below the last row
  // finds no index and leaves the selection alone.
  void mousePressEvent(QMouseEvent* Event) override {
    QTreeView::mousePressEvent(Event);
    if (Event->button() != Qt::LeftButton) return;
    QModelIndex I = indexAt(Event->position().toPoint());
    if (!I.isValid()) return;
    TShiftState Shift;
    if (Event->modifiers() & Qt::ShiftModifier) Shift += ssShift;
    if (Event->modifiers() & Qt::ControlModifier) Shift += ssCtrl;
    TTreeNode* Node = TTreeItemModel::NodeOf(I);
    FTree->CallEvent([&] { FTree->ClickNode(Node, Shift); });
  }

 private:
  TTreeView* FTree;
  TTreeItemModel Model;
};

namespace {

TTreeWidget* TreeWidgetOf(const TTreeView* Tree) { return static_cast<TTreeWidget*>(WidgetOf(Tree)); }

}  // namespace

// ---- TTreeNode ----

TTreeNode::~TTreeNode() = default;

// The hidden root is not counted: for a top-level node P is the root, which has no parent, so the
// loop ends at 0; its child gives 1.
int32_t TTreeNode::Level() const {
  int32_t L = 0;
  for (TTreeNode* P = FParent; P != nullptr && P->FParent != nullptr; P = P->FParent) ++L;
  return L;
}

TTreeNode* TTreeNode::GetNextSibling() const {
  if (FParent == nullptr || FIndex + 1 >= FParent->Count()) return nullptr;
  return FParent->Item(FIndex + 1);
}

// With A holding A1 and A2, followed by B, the order is A, A1, A2, B: A2 has no sibling, so the
// loop climbs to A and takes A's. Hidden and collapsed nodes are visited too.
TTreeNode* TTreeNode::GetNext() const {
  if (!FChildren.empty()) return FChildren.front().get();
  for (const TTreeNode* N = this; N != nullptr && N->FParent != nullptr; N = N->FParent) {
    if (TTreeNode* S = N->GetNextSibling()) return S;
  }
  return nullptr;
}

std::u16string TTreeNode::Text() const {
  if (FTree->OnGetText) {
    // The handler starts from the stored text, so one that leaves Result alone keeps it.
    std::u16string Result = FText;
    FTree->OnGetText(FTree, const_cast<TTreeNode*>(this), Result);
    return Result;
  }
  return FText;
}

void TTreeNode::SetText(const std::u16string& Value) {
  FText = Value;
  FTree->NodeChanged(this);
}

void TTreeNode::SetImageIndex(int32_t Value) {
  FImageIndex = Value;
  FTree->NodeChanged(this);
}

void TTreeNode::SetStateIndex(int32_t Value) {
  FStateIndex = Value;
  FTree->NodeChanged(this);
}

void TTreeNode::SetExpanded(bool Value) {
  FExpanded = Value;
  FTree->ApplyRowState(this);
}

void TTreeNode::SetVisible(bool Value) {
  FVisible = Value;
  if (!Value) {
    // Selected nodes that go out of sight stay selected in the model; the view simply does not show them.
  }
  FTree->ApplyRowState(this);
}

// Looks at FVisible alone; a node inside a collapsed parent still counts as shown.
bool TTreeNode::Shown() const {
  for (const TTreeNode* N = this; N != nullptr && N->FParent != nullptr; N = N->FParent) {
    if (!N->FVisible) return false;
  }
  return true;
}

// ---- TTreeView ----

TTreeView::TTreeView(TComponent* AOwner) : TWinControl(AOwner), FRoot(new TTreeNode(this, nullptr)) {
  auto* W = new TTreeWidget(this);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  // The user can open and close branches in the widget without SetExpanded, so the flag is written
  // back here; Changed needs it to restore the branches after a reset.
  QObject::connect(W, &QTreeView::expanded, [this](const QModelIndex& I) { TTreeItemModel::NodeOf(I)->FExpanded = true; });
  QObject::connect(W, &QTreeView::collapsed, [this](const QModelIndex& I) { TTreeItemModel::NodeOf(I)->FExpanded = false; });
  // A double click on a node reaches OnDblClick through the view, as a list box's does.
  QObject::connect(W, &QTreeView::doubleClicked, W, [this] {
    if (OnDblClick) CallEvent([this] { OnDblClick(this); });
  });
  SetBounds(0, 0, 121, 97);
}

TTreeView::~TTreeView() {
  // The widget outlives the nodes (the peer goes with the base): it must not show them meanwhile.
  FSelectedNode = FAnchor = nullptr;
  if (auto* W = TreeWidgetOf(this)) W->setModel(nullptr);
}

// Outside BeginUpdate and EndUpdate each call resets the model and walks the whole tree, so
// bracket bulk loads.
TTreeNode* TTreeView::AddChild(TTreeNode* Parent, const std::u16string& Text) {
  TTreeNode* P = Parent != nullptr ? Parent : FRoot.get();
  auto Node = std::unique_ptr<TTreeNode>(new TTreeNode(this, P));
  Node->FIndex = P->Count();
  Node->FText = Text;
  TTreeNode* Result = Node.get();
  P->FChildren.push_back(std::move(Node));
  Changed();
  return Result;
}

void TTreeView::Delete(TTreeNode* Node) {
  if (Node == nullptr || Node == FRoot.get()) return;
  // Walking up from the selected node meets Node exactly when the selection lies in the subtree
  // about to be freed. The anchor gets the same test, and OnChange is not called.
  for (TTreeNode* N = FSelectedNode; N != nullptr; N = N->FParent) {
    if (N == Node) FSelectedNode = nullptr;
  }
  for (TTreeNode* N = FAnchor; N != nullptr; N = N->FParent) {
    if (N == Node) FAnchor = nullptr;
  }
  TTreeNode* P = Node->FParent;
  const int32_t At = Node->FIndex;
  auto* W = TreeWidgetOf(this);
  if (W != nullptr && FUpdating == 0) W->ItemModel()->BeginReset();
  P->FChildren.erase(P->FChildren.begin() + At);
  // Later siblings move down by one: deleting index 1 of four turns 2 and 3 into 1 and 2.
  // GetNextSibling and the model rely on these numbers.
  for (int32_t I = At; I < P->Count(); ++I) P->Item(I)->FIndex = I;
  if (W != nullptr && FUpdating == 0) {
    W->ItemModel()->EndReset();
    // With FUpdating at 0, EndUpdate decrements nothing, sees FDirty and runs Changed, which
    // restores what the reset forgot.
    FDirty = true;
    EndUpdate();
    return;
  }
  Changed();
}

void TTreeView::Clear() {
  auto* W = TreeWidgetOf(this);
  if (W != nullptr) W->ItemModel()->BeginReset();
  FSelectedNode = FAnchor = nullptr;
  FRoot->FChildren.clear();
  if (W != nullptr) W->ItemModel()->EndReset();
}

void TTreeView::EndUpdate() {
  // After two BeginUpdate calls the first EndUpdate leaves 1 and tells the view nothing. The count
  // never drops below 0, which Delete depends on.
  if (FUpdating > 0) --FUpdating;
  if (FUpdating == 0 && FDirty) Changed();
}

int32_t TTreeView::NodeCount() const {
  int32_t N = 0;
  for (TTreeNode* Node = GetFirstNode(); Node != nullptr; Node = Node->GetNext()) ++N;
  return N;
}

void TTreeView::Changed() {
  if (FUpdating > 0) {
    FDirty = true;
    return;
  }
  FDirty = false;
  auto* W = TreeWidgetOf(this);
  if (W == nullptr) return;
  W->ItemModel()->Reset();
  // A reset forgets the view's rows: hidden and expanded ones are told again.
  for (TTreeNode* N = GetFirstNode(); N != nullptr; N = N->GetNext()) {
    if (!N->FVisible || N->FExpanded) ApplyRowState(N);
  }
  SyncSelection();
}

void TTreeView::NodeChanged(TTreeNode* Node) {
  if (FUpdating > 0) {
    FDirty = true;
    return;
  }
  if (auto* W = TreeWidgetOf(this)) W->ItemModel()->NodeChanged(Node);
}

void TTreeView::ApplyRowState(TTreeNode* Node) {
  if (FUpdating > 0) {
    FDirty = true;
    return;
  }
  auto* W = TreeWidgetOf(this);
  if (W == nullptr) return;
  QModelIndex I = W->ItemModel()->IndexOf(Node);
  // Qt hides a row by its number and parent index, not by its own index; for a top-level node the
  // parent is the invalid index.
  W->setRowHidden(Node->FIndex, I.parent(), !Node->FVisible);
  W->setExpanded(I, Node->FExpanded);
}

// Also moves the anchor, so a later Shift click measures from here. OnChange is called even when
// Node was already selected.
void TTreeView::SetSelected(TTreeNode* Node) {
  for (TTreeNode* N = GetFirstNode(); N != nullptr; N = N->GetNext()) N->FSelected = false;
  FSelectedNode = Node;
  FAnchor = Node;
  if (Node != nullptr) Node->FSelected = true;
  SyncSelection();
  if (OnChange) CallEvent([this] { OnChange(this); });
}

void TTreeView::ClickNode(TTreeNode* Node, TShiftState Shift) {
  if (Node == nullptr) return;
  // Without an anchor there is no range to measure, so the click counts as a plain one.
  if (!FMultiSelect || (!Shift.Contains(ssCtrl) && !Shift.Contains(ssShift)) || FAnchor == nullptr) {
    SetSelected(Node);
    return;
  }
  if (Shift.Contains(ssShift)) {
    // The shown nodes between the anchor and Node, in tree order; Ctrl keeps what else was selected.
    const bool Keep = Shift.Contains(ssCtrl);
    bool Inside = false;
    for (TTreeNode* N = GetFirstNode(); N != nullptr; N = N->GetNext()) {
      const bool Edge = N == FAnchor || N == Node;
      // Whichever end comes first in tree order opens the range, so it works upwards too. With
      // nodes A to E, anchor B and a click on D, the nodes B, C and D are selected and A and E
      // cleared.
      if (Edge && !Inside) {
        Inside = true;
        N->FSelected = N->Shown();
        // When both ends are the same node no second edge will come, and the range would run on to
        // the end of the tree.
        if (FAnchor == Node) Inside = false;
        continue;
      }
      if (Inside) {
        N->FSelected = N->Shown();
        if (Edge) Inside = false;
      } else if (!Keep) {
        N->FSelected = false;
      }
    }
  } else {
    Node->FSelected = !Node->FSelected;
    // A Ctrl click moves the anchor; a Shift click leaves it, so the next one stretches or shrinks
    // the same range.
    FAnchor = Node;
  }
  FSelectedNode = Node;
  SyncSelection();
  if (OnChange) CallEvent([this] { OnChange(this); });
}

int32_t TTreeView::SelectionCount() const {
  int32_t Count = 0;
  for (TTreeNode* N = GetFirstNode(); N != nullptr; N = N->GetNext()) Count += N->FSelected ? 1 : 0;
  return Count;
}

TTreeNode* TTreeView::Selections(int32_t Index) const {
  for (TTreeNode* N = GetFirstNode(); N != nullptr; N = N->GetNext()) {
    // Index drops just on selected nodes: 1 passes the first and returns the second. An index out
    // of range gives nullptr.
    if (N->FSelected && Index-- == 0) return N;
  }
  return nullptr;
}

void TTreeView::SyncSelection() {
  auto* W = TreeWidgetOf(this);
  if (W == nullptr || W->selectionModel() == nullptr) return;
  QItemSelection Selection;
  for (TTreeNode* N = GetFirstNode(); N != nullptr; N = N->GetNext()) {
    if (!N->FSelected) continue;
    QModelIndex I = W->ItemModel()->IndexOf(N);
    Selection.select(I, I);
  }
  W->selectionModel()->select(Selection, QItemSelectionModel::ClearAndSelect);
  if (FSelectedNode != nullptr) {
    // NoUpdate moves the current row without touching the selection set just above.
    W->selectionModel()->setCurrentIndex(W->ItemModel()->IndexOf(FSelectedNode), QItemSelectionModel::NoUpdate);
  }
}

TTreeNode* TTreeView::GetNodeAt(int32_t X, int32_t Y) const {
  auto* W = TreeWidgetOf(this);
  // indexAt works in viewport coordinates, which the frame shifts from the control's own; NodeRect
  // maps the other way.
  QPoint P = W->viewport()->mapFrom(W, QPoint(X, Y));
  QModelIndex I = W->indexAt(P);
  return I.isValid() ? TTreeItemModel::NodeOf(I) : nullptr;
}

TRect TTreeView::NodeRect(TTreeNode* Node) const {
  auto* W = TreeWidgetOf(this);
  QRect R = W->visualRect(W->ItemModel()->IndexOf(Node));
  if (!R.isValid()) return {};
  QPoint TopLeft = W->viewport()->mapTo(W, R.topLeft());
  return Bounds(TopLeft.x(), TopLeft.y(), R.width(), R.height());
}

void TTreeView::ScrollIntoView(TTreeNode* Node) {
  if (Node == nullptr) return;
  for (TTreeNode* P = Node->FParent; P != nullptr && P != FRoot.get(); P = P->FParent) {
    if (!P->FExpanded) P->SetExpanded(true);
  }
  auto* W = TreeWidgetOf(this);
  W->scrollTo(W->ItemModel()->IndexOf(Node));
}

void TTreeView::IncrementalSearch(char16_t Letter) {
  const uint32_t Now = Clock().TickCount();
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 is 512.
  // The limit runs from the last letter, not the first.
  if (FSearch.empty() || Now - FSearchTick > 1000) FSearch.clear();
  FSearchTick = Now;
  FSearch += Letter;
  // A first letter looks past the selected node; more letters may still match it.
  TTreeNode* Start = FSelectedNode;
  if (Start != nullptr && FSearch.size() == 1) Start = Start->GetNext();
  if (Start == nullptr) Start = GetFirstNode();
  // The first pass runs from Start to the end, the second from the top. With Bar selected above
  // Box, "b" picks Box; a quick "a" makes "ba", finds nothing from Box on and wraps round to Bar.
  // Without a match the selection stays.
  for (int32_t Pass = 0; Pass < 2; ++Pass) {
    for (TTreeNode* N = Start; N != nullptr; N = N->GetNext()) {
      if (N->Shown() && StartsWithIgnoringCase(N->Text(), FSearch)) {
        SetSelected(N);
        ScrollIntoView(N);
        return;
      }
    }
    Start = GetFirstNode();
  }
}

}  // namespace kvr
