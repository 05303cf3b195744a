/*
 * Arranges controls in a tree of groups, items and splitters, paints the captions and frames, and
 * lets the user rearrange the tree. Changes to members or looks reach LayoutChanged, which runs
 * Pass at once or leaves it to the outermost EndUpdate. Pass first lets Measure work out needs
 * from the leaves up, then lets Place hand out cells from the root down and move the controls.
 * Members outside the tree wait in FAvailable. Mouse input arrives through the widget or, while
 * customising, an overlay above the controls. SaveToText and LoadFromText carry the arrangement as
 * text.
 */
#include "platform/ui/layout/uilayout.h"

#include "platform/ui/layout/uilayouttext.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"

#include "platform/ui/uiimagelist.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uistdctrls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWidget>

#include <algorithm>
#include <iostream>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace kvr {

namespace {

// A move shorter than this is a click, not a drag.
constexpr int32_t DragDistance = 4;

// The right and bottom edges are outside, so touching rectangles never share a point and an empty
// rectangle holds none.
bool Inside(const TRect& R, TPoint P) { return P.X >= R.Left && P.X < R.Right && P.Y >= R.Top && P.Y < R.Bottom; }

// Too large an inset gives an empty rectangle, not an inverted one: 0 to 10 inset by 8 becomes 8
// to 8.
TRect Inset(TRect R, int32_t By) {
  R.Left += By;
  R.Top += By;
  R.Right = std::max(R.Left, R.Right - By);
  R.Bottom = std::max(R.Top, R.Bottom - By);
  return R;
}

// A canvas used only for measuring text. It is shared between calls, so each one assigns its font
// first.
struct TMeasure {
  TCanvas Canvas;
  int32_t Width(const TFont& Font, std::u16string_view Text) {
    Canvas.Font().Assign(&Font);
    return Canvas.TextWidth(Text);
  }
  int32_t Height(const TFont& Font) {
    Canvas.Font().Assign(&Font);
    // A fixed sample with a capital and a descender, so the height depends on the font and not on
    // the caption.
    return Canvas.TextHeight(u"Ag");
  }
};

bool HasLabel(const TLayoutCustomItem* Item) { return Item->ShowCaption() && !Item->Caption().empty(); }

}  // namespace

// ---- TLayoutLookAndFeel ----

TLayoutLookAndFeel::TLayoutLookAndFeel(TComponent* AOwner) : TComponent(AOwner) {
  // The fonts can be edited in place, past any setter here; these handlers pass such edits on to
  // the layouts.
  FLabelFont.OnChange = [this](TObject*) { Changed(); };
  FGroupCaptionFont.SetStyle(TFontStyles{fsBold});
  FGroupCaptionFont.OnChange = [this](TObject*) { Changed(); };
}

TLayoutLookAndFeel::~TLayoutLookAndFeel() {
  // A copy, because SetLookAndFeel(nullptr) takes the layout out of FUsers while the loop runs.
  // Each layout goes back to its own default look.
  auto Users = FUsers;
  for (TLayoutControl* U : Users) U->SetLookAndFeel(nullptr);
}

void TLayoutLookAndFeel::SetContentColor(TColor Value) { FContentColor = Value; Changed(); }
void TLayoutLookAndFeel::SetGroupColor(TColor Value) { FGroupColor = Value; Changed(); }
void TLayoutLookAndFeel::SetGroupFrameColor(TColor Value) { FGroupFrameColor = Value; Changed(); }
void TLayoutLookAndFeel::SetLayoutPadding(int32_t Value) { FLayoutPadding = std::max(0, Value); Changed(); }
void TLayoutLookAndFeel::SetGroupPadding(int32_t Value) { FGroupPadding = std::max(0, Value); Changed(); }
void TLayoutLookAndFeel::SetItemSpacing(int32_t Value) { FItemSpacing = std::max(0, Value); Changed(); }
void TLayoutLookAndFeel::SetCaptionGap(int32_t Value) { FCaptionGap = std::max(0, Value); Changed(); }
void TLayoutLookAndFeel::SetItemPadding(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  FItemPadLeft = std::max(0, Left);
  FItemPadTop = std::max(0, Top);
  FItemPadRight = std::max(0, Right);
  FItemPadBottom = std::max(0, Bottom);
  Changed();
}

void TLayoutLookAndFeel::Changed() {
  for (TLayoutControl* U : FUsers) U->LookChanged();
}

// ---- TLayoutCustomItem ----

TLayoutCustomItem::TLayoutCustomItem(TComponent* AOwner, TLayoutControl* ALayout)
    : TComponent(AOwner), FLayout(ALayout) {}

// Counts hidden members as well. The root and members outside the tree have no parent and give -1.
int32_t TLayoutCustomItem::Index() const {
  if (FParent == nullptr) return -1;
  auto& L = FParent->FItems;
  return static_cast<int32_t>(std::find(L.begin(), L.end(), this) - L.begin());
}

// All checks come before Detach, so a refused move leaves the tree as it was. Without a Group the
// member goes to the available list; a negative or too large index appends. In a group A, B, C,
// moving A to index 1 gives B, A, C.
void TLayoutCustomItem::Move(TLayoutGroup* Group, int32_t AIndex) {
  if (FLayout == nullptr) return;
  if (this == FLayout->FRoot) throw EInvalidOperation(u"The root group cannot be moved");
  if (Group != nullptr) {
    if (Group->FLayout != FLayout) throw EInvalidOperation(u"A layout member moves only within its layout");
    auto* Self = dynamic_cast<TLayoutGroup*>(this);
    if (Self != nullptr && Self->Contains(Group)) throw EInvalidOperation(u"A group cannot be moved into itself");
  }
  // Within one group, the index counts the members without this one.
  FLayout->Detach(this);
  FLayout->Attach(this, Group, AIndex);
  FLayout->LayoutChanged();
}

void TLayoutCustomItem::SetCaption(const std::u16string& Value) { if (FCaption != Value) { FCaption = Value; Changed(); } }
void TLayoutCustomItem::SetShowCaption(bool Value) { if (FShowCaption != Value) { FShowCaption = Value; Changed(); } }
void TLayoutCustomItem::SetAlignHorz(TLayoutAlignHorz Value) { if (FAlignHorz != Value) { FAlignHorz = Value; Changed(); } }
void TLayoutCustomItem::SetAlignVert(TLayoutAlignVert Value) { if (FAlignVert != Value) { FAlignVert = Value; Changed(); } }
void TLayoutCustomItem::SetVisible(bool Value) { if (FVisible != Value) { FVisible = Value; Changed(); } }
void TLayoutCustomItem::SetEnabled(bool Value) { if (FEnabled != Value) { FEnabled = Value; Changed(); } }
// Zero means no fixed size, and negative values become zero; Measure then uses the member's own
// need.
void TLayoutCustomItem::SetFixedWidth(int32_t Value) {
  Value = std::max(0, Value);
  if (FFixedWidth != Value) { FFixedWidth = Value; Changed(); }
}
void TLayoutCustomItem::SetFixedHeight(int32_t Value) {
  Value = std::max(0, Value);
  if (FFixedHeight != Value) { FFixedHeight = Value; Changed(); }
}

// Climbs to the top: the member and every group above it must be visible, and the chain must end
// at the root. A member of the available list therefore never shows, whatever its own Visible
// says.
bool TLayoutCustomItem::Showing() const {
  if (FLayout == nullptr) return false;
  const TLayoutCustomItem* I = this;
  for (; I->FParent != nullptr; I = I->FParent) {
    if (!I->FVisible) return false;
  }
  return I == FLayout->FRoot && I->FVisible;
}

void TLayoutCustomItem::BeforeDestruction() noexcept {
  // The layout places again without this member; a failure there must not stop the freeing.
  try {
    // MemberFreed casts the member to its derived type, which works only while no destructor of it
    // has run.
    if (FLayout != nullptr) FLayout->MemberFreed(this);
  } catch (...) {
  }
}

void TLayoutCustomItem::Changed() {
  if (FLayout != nullptr) FLayout->LayoutChanged();
}

// ---- TLayoutItem ----

TLayoutItem::TLayoutItem(TComponent* AOwner, TLayoutControl* ALayout) : TLayoutCustomItem(AOwner, ALayout) {
  FCaption = u"Item";
}

TLayoutItem::~TLayoutItem() {
  if (FControl != nullptr) RemoveFreeNotification(FControl);
}

void TLayoutItem::SetControl(TControl* AControl) {
  if (AControl == FControl) return;
  if (FControl != nullptr) {
    RemoveFreeNotification(FControl);
    // The old control is taken out only if it is still a child of this layout; one that was moved
    // elsewhere meanwhile stays there.
    if (FControl->Parent() == Layout()) FControl->SetParent(nullptr);
  }
  FControl = AControl;
  // -1 means not placed yet. Otherwise Pass would compare the new control with the old one's
  // placed size and take the difference for a resize from outside.
  FPlacedWidth = FPlacedHeight = -1;
  if (FControl != nullptr) {
    // The size the control brings along becomes its own size, which Measure asks for and Place
    // returns to whenever the item does not stretch. Its own Align is switched off, since the
    // layout alone decides where it goes.
    FControlWidth = FControl->Width();
    FControlHeight = FControl->Height();
    FreeNotification(FControl);
    FControl->SetAlign(alNone);
    FControl->SetParent(Layout());
  }
  Changed();
}

void TLayoutItem::SetCaptionPosition(TLayoutCaptionPosition Value) {
  if (FCaptionPosition != Value) {
    FCaptionPosition = Value;
    Changed();
  }
}

const TFont& TLayoutItem::CaptionFont() const { return Layout()->Look().LabelFont(); }

void TLayoutItem::Notification(TComponent* AComponent, TOperation Operation) {
  // The control is being freed by someone else, so the pointer goes before the layout is asked to
  // place again.
  if (Operation == opRemove && AComponent == FControl) {
    FControl = nullptr;
    Changed();
  }
  TLayoutCustomItem::Notification(AComponent, Operation);
}

// ---- TLayoutSplitterItem ----

TLayoutSplitterItem::TLayoutSplitterItem(TComponent* AOwner, TLayoutControl* ALayout)
    : TLayoutCustomItem(AOwner, ALayout) {
  FShowCaption = false;
}

// Resizes the showing member before the bar by giving it a fixed size, and answers how far it
// really moved. With 400 pixels inside the group, 150 needed by the others and a size of 200, a
// Delta of 80 stops at 250 and the answer is 50.
int32_t TLayoutSplitterItem::MoveBy(int32_t Delta) {
  TLayoutGroup* G = Parent();
  if (G == nullptr || Delta == 0 || !Showing()) return 0;
  const bool Across = G->LayoutDirection() == ldHorizontal;
  // The showing member before the bar is the one resized.
  TLayoutCustomItem* Before = nullptr;
  for (int32_t I = Index() - 1; I >= 0 && Before == nullptr; --I) {
    if (G->Items(I)->Visible()) Before = G->Items(I);
  }
  if (Before == nullptr || !(Across ? Before->SizeableHorz() : Before->SizeableVert())) return 0;
  TRect Content = G->BoundsRect();
  const TLayoutLookAndFeel& Look = Layout()->Look();
  // The room along the group that every member needs, and what Before has now.
  int32_t Needed = 0, Shown = 0;
  for (int32_t I = 0; I < G->Count(); ++I) {
    TLayoutCustomItem* M = G->Items(I);
    if (!M->Visible()) continue;
    ++Shown;
    if (M == Before) continue;
    // The bar is a member of the group too, so its thickness is counted here.
    Needed += Across ? M->FNeedWidth : M->FNeedHeight;
  }
  int32_t Inner = Across ? Content.Width() : Content.Height();
  // The same test as in Measure and Place: only a framed group loses room to padding, and its
  // caption costs height but no width.
  if (G != Layout()->Root() && !G->Hidden()) {
    Inner -= 2 * Look.GroupPadding() + (Across ? 0 : G->FCaptionHeight);
  }
  Inner -= std::max(0, Shown - 1) * Look.ItemSpacing();
  const int32_t Size = Across ? Before->BoundsRect().Width() : Before->BoundsRect().Height();
  // Before's own need: measured without a fixed size.
  const int32_t OldFixed = Across ? Before->FFixedWidth : Before->FFixedHeight;
  (Across ? Before->FFixedWidth : Before->FFixedHeight) = 0;
  // Run with the fixed size lifted, as that size would otherwise come back as the need and the
  // member could never be made smaller than it already is.
  Layout()->Measure(Before);
  const int32_t Min = Across ? Before->FNeedWidth : Before->FNeedHeight;
  (Across ? Before->FFixedWidth : Before->FFixedHeight) = OldFixed;
  // When the others leave less than Min, Min wins, which keeps the range for clamp valid.
  const int32_t Max = std::max(Min, Inner - Needed);
  const int32_t NewSize = std::clamp(Size + Delta, Min, std::max(Min, Max));
  if (NewSize == Size) {
    // Nothing moved, but the measuring above left Before with its need without the fixed size; a
    // new pass puts the figures right.
    Layout()->LayoutChanged();
    return 0;
  }
  if (Across) {
    Before->SetFixedWidth(NewSize);
  } else {
    Before->SetFixedHeight(NewSize);
  }
  return NewSize - Size;
}

// ---- TLayoutGroup ----

TLayoutGroup::TLayoutGroup(TComponent* AOwner, TLayoutControl* ALayout) : TLayoutCustomItem(AOwner, ALayout) {
  FCaption = u"Group";
}

void TLayoutGroup::SetLayoutDirection(TLayoutDirection Value) {
  if (FLayoutDirection != Value) { FLayoutDirection = Value; Changed(); }
}
void TLayoutGroup::SetHidden(bool Value) { if (FHidden != Value) { FHidden = Value; Changed(); } }
void TLayoutGroup::SetColor(TColor Value) { if (FColor != Value) { FColor = Value; Changed(); } }

template <class T>
static T* MakeMember(TLayoutGroup* Group, const std::u16string& Name, TControl* Control = nullptr) {
  TLayoutControl* L = Group->Layout();
  // Making, naming, moving and filling the member count as one change. TEnd closes the update on
  // every way out, and since it is declared outside the try block, a failed member is freed while
  // the update is still open.
  L->BeginUpdate();
  struct TEnd {
    TLayoutControl* L;
    ~TEnd() { L->EndUpdate(); }
  } End{L};
  T* Made = Make<T>(L, L);
  try {
    if (!Name.empty()) Made->SetName(Name);
    // A new member is in no list yet, so the Detach inside Move finds nothing to remove.
    Made->Move(Group);
    if constexpr (std::is_same_v<T, TLayoutItem>) Made->SetControl(Control);
  } catch (...) {
    // A refused name leaves nothing behind.
    Made->Free();
    throw;
  }
  return Made;
}

TLayoutItem* TLayoutGroup::CreateItem(TControl* AControl, const std::u16string& Name) {
  return MakeMember<TLayoutItem>(this, Name, AControl);
}

TLayoutGroup* TLayoutGroup::CreateGroup(const std::u16string& Name) { return MakeMember<TLayoutGroup>(this, Name); }

TLayoutSplitterItem* TLayoutGroup::CreateSplitter(const std::u16string& Name) {
  return MakeMember<TLayoutSplitterItem>(this, Name);
}

// Buttons are lined up from the right edge, the last one ending 2 pixels before it. With three
// buttons, index 0 starts three ButtonSizes left of that point. The empty answer for a hidden
// group or a wrong index matches no point in MouseDown.
TRect TLayoutGroup::ButtonRect(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= static_cast<int32_t>(FButtons.size()) || FHidden || !Showing()) return {};
  const int32_t N = static_cast<int32_t>(FButtons.size());
  const int32_t Right = BoundsRect().Right - 2;
  return Bounds(Right - (N - AIndex) * ButtonSize, BoundsRect().Top + 1, ButtonSize, ButtonSize);
}

// A group contains itself, so the callers refuse a move of a group into itself as well as into one
// of its descendants.
bool TLayoutGroup::Contains(const TLayoutCustomItem* Item) const {
  for (; Item != nullptr; Item = Item->Parent()) {
    if (Item == this) return true;
  }
  return false;
}

// ---- The widget ----

// The mouse of the layout: the widget's own, and while customising an overlay above the controls, so
// that a press on an editor picks its item instead of reaching the editor.
class TLayoutMouse : public QWidget {
 public:
  TLayoutMouse(TLayoutControl* Layout, QWidget* Parent) : QWidget(Parent), FLayout(Layout) {}

 protected:
  void mousePressEvent(QMouseEvent* Event) override {
    if (Event->button() == Qt::LeftButton) FLayout->MouseDown(At(Event));
  }
  void mouseMoveEvent(QMouseEvent* Event) override {
    // Moves count only while the left button is down, as they matter only for a drag.
    if (Event->buttons() & Qt::LeftButton) FLayout->MouseMove(At(Event));
  }
  void mouseReleaseEvent(QMouseEvent* Event) override {
    if (Event->button() == Qt::LeftButton) FLayout->MouseUp(At(Event));
  }
  TLayoutControl* FLayout;

 private:
  // Serves the widget and its overlay alike: the point goes to window coordinates and the layout's
  // own origin is taken off. At 130 in the window, in a layout that starts at 50, the result is
  // 80.
  TPoint At(QMouseEvent* Event) const {
    QPointF P = mapTo(window(), Event->position());
    QPoint Base = WidgetOf(FLayout)->mapTo(window(), QPoint(0, 0));
    return TPoint{static_cast<int32_t>(P.x()) - Base.x(), static_cast<int32_t>(P.y()) - Base.y()};
  }
};

class TLayoutWidget : public TLayoutMouse {
 public:
  explicit TLayoutWidget(TLayoutControl* Layout) : TLayoutMouse(Layout, nullptr) {
    FOverlay = new TLayoutMouse(Layout, this);
    FOverlay->hide();
  }
  // Pass calls this again while customising, because children added later would otherwise stack
  // above the overlay and take the presses.
  void SetOverlay(bool On) {
    FOverlay->setGeometry(rect());
    FOverlay->setVisible(On);
    if (On) FOverlay->raise();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter Painter(this);
    FLayout->PaintTo(Painter);
  }
  void resizeEvent(QResizeEvent*) override { FOverlay->setGeometry(rect()); }

 private:
  TLayoutMouse* FOverlay;
};

// ---- TLayoutControl ----

TLayoutControl::TLayoutControl(TComponent* AOwner) : TWinControl(AOwner) {
  AttachPeer(std::make_unique<TControlPeer>(this, new TLayoutWidget(this)));
  SetTabStop(false);
  SetArrangesChildren();
  FDefaultLook = std::make_unique<TLayoutLookAndFeel>(nullptr);
  FDefaultLook->FUsers.push_back(this);
  // Placing waits until the root exists, as Pass starts from it. The root's fields are set
  // directly, without a change notice for each.
  BeginUpdate();
  FRoot = Make<TLayoutGroup>(this, this);
  FRoot->SetName(u"Root");
  FRoot->FHidden = true;
  FRoot->FShowCaption = false;
  FRoot->FAlignHorz = ahClient;
  FRoot->FAlignVert = avClient;
  SetBounds(0, 0, 300, 250);
  EndUpdate();
}

TLayoutControl::~TLayoutControl() {
  // Set first: from here on LayoutChanged, LookChanged and MemberFreed do nothing, so members can
  // be freed in any order.
  FDestroying = true;
  SetLookAndFeel(nullptr);
  // Leaves the default look's list, so that the look's own destructor does not call back into this
  // layout.
  std::erase(FDefaultLook->FUsers, this);
  Destroying();
  // Frees the members here, while the lists of this class still exist, instead of leaving it to
  // the base class.
  DestroyComponents();
}

void TLayoutControl::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && !FDestroying) {
    if (AComponent == FCustomizeForm) FCustomizeForm = nullptr;
    if (AComponent == FSelected) FSelected = nullptr;
    if (AComponent == FDragItem) FDragItem = nullptr;
  }
  TWinControl::Notification(AComponent, Operation);
}

// Takes a dying member out of the tree. Freeing a group with X and Y from a parent A, G, B leaves
// A, X, Y, B; from the available list, its members become available themselves.
void TLayoutControl::MemberFreed(TLayoutCustomItem* Item) {
  if (FDestroying || Item == FRoot) return;
  if (Item == FSelected) FSelected = nullptr;
  if (Item == FDragItem) FDragItem = nullptr;
  TLayoutGroup* Parent = Item->FParent;
  // Read before Detach, which clears the parent that Index depends on.
  int32_t At = Item->Index();
  Detach(Item);
  // A freed group's members take its place.
  if (auto* G = dynamic_cast<TLayoutGroup*>(Item)) {
    // A copy, since Detach removes from G->FItems during the loop.
    auto Members = G->FItems;
    for (TLayoutCustomItem* M : Members) {
      Detach(M);
      Attach(M, Parent, Parent == nullptr ? -1 : At++);
    }
  }
  // From now on, setters called on the dying member no longer reach the layout.
  Item->FLayout = nullptr;
  LayoutChanged();
  RefreshCustomizeForm();
}

// A member without a parent is looked for in the available list; when it is not there either,
// nothing happens.
void TLayoutControl::Detach(TLayoutCustomItem* Item) {
  if (Item->FParent != nullptr) {
    std::erase(Item->FParent->FItems, Item);
    Item->FParent = nullptr;
  } else {
    std::erase(FAvailable, Item);
  }
}

// Expects a member that is in no list: callers run Detach first, or it would be listed twice. A
// negative Index appends and one past the end is cut back to it; the available list ignores Index.
void TLayoutControl::Attach(TLayoutCustomItem* Item, TLayoutGroup* Group, int32_t Index) {
  if (Group == nullptr) {
    FAvailable.push_back(Item);
    return;
  }
  auto& L = Group->FItems;
  size_t At = Index < 0 ? L.size() : std::min(static_cast<size_t>(Index), L.size());
  L.insert(L.begin() + static_cast<std::ptrdiff_t>(At), Item);
  Item->FParent = Group;
}

// Lists a member before its children and children in their order, which is why they are pushed in
// reverse. A root with A, a group of B and C, then D gives root, A, group, B, C, D. Tab order,
// painting and the saved text rely on this.
void TLayoutControl::CollectTree(TLayoutCustomItem* Item, std::vector<TLayoutCustomItem*>& Out) const {
  // An explicit stack: user arrangements may nest deeply.
  std::vector<TLayoutCustomItem*> Stack{Item};
  while (!Stack.empty()) {
    TLayoutCustomItem* I = Stack.back();
    Stack.pop_back();
    Out.push_back(I);
    if (auto* G = dynamic_cast<TLayoutGroup*>(I)) {
      for (auto It = G->FItems.rbegin(); It != G->FItems.rend(); ++It) Stack.push_back(*It);
    }
  }
}

void TLayoutControl::Collect(std::vector<TLayoutCustomItem*>& Out) const {
  CollectTree(FRoot, Out);
  for (TLayoutCustomItem* A : FAvailable) CollectTree(A, Out);
}

int32_t TLayoutControl::AbsoluteItemCount() const {
  std::vector<TLayoutCustomItem*> All;
  Collect(All);
  return static_cast<int32_t>(All.size());
}

TLayoutCustomItem* TLayoutControl::AbsoluteItems(int32_t Index) const {
  std::vector<TLayoutCustomItem*> All;
  Collect(All);
  if (Index < 0 || Index >= static_cast<int32_t>(All.size())) throw ERangeError();
  return All[static_cast<size_t>(Index)];
}

TLayoutCustomItem* TLayoutControl::FindItem(std::u16string_view Name) const {
  auto* Item = dynamic_cast<TLayoutCustomItem*>(FindComponent(Name));
  // The layout test leaves out a member that belongs to another layout and one already on its way
  // out.
  return Item != nullptr && Item->FLayout == this ? Item : nullptr;
}

void TLayoutControl::EndUpdate() {
  // A call without a matching BeginUpdate is ignored, so the count cannot go negative.
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0 && FPending) Pass();
}

void TLayoutControl::LayoutChanged() {
  // Nothing is placed while the form around is being freed.
  if (FDestroying || ComponentState().Contains(csDestroying)) return;
  if (FUpdateCount > 0 || FInPass) {
    // Pass moves controls, which can lead back here through ArrangeChildren. Such echoes are
    // dropped, or passes would follow each other without end; a request made inside an open update
    // is remembered for EndUpdate.
    FPending = FPending || FUpdateCount > 0;
    return;
  }
  Pass();
}

TLayoutLookAndFeel& TLayoutControl::Look() const { return FLookAndFeel != nullptr ? *FLookAndFeel : *FDefaultLook; }

// Null selects the layout's own default look. Being listed in FUsers is what lets a look report
// its changes, so the old list is left before the new one is joined.
void TLayoutControl::SetLookAndFeel(TLayoutLookAndFeel* Value) {
  if (Value == FLookAndFeel) return;
  if (FLookAndFeel != nullptr) std::erase(FLookAndFeel->FUsers, this);
  FLookAndFeel = Value;
  if (FLookAndFeel != nullptr) FLookAndFeel->FUsers.push_back(this);
  LookChanged();
}

void TLayoutControl::LookChanged() {
  if (FDestroying) return;
  LayoutChanged();
  Invalidate();
}

bool TLayoutControl::ArrangeChildren() {
  if (!FInPass) LayoutChanged();
  return true;
}

// Fills in FNeedWidth and FNeedHeight, children before their group. Invisible children are neither
// measured nor added, so their figures may be old. Place and MoveBy read the results.
void TLayoutControl::Measure(TLayoutCustomItem* Item) {
  static thread_local TMeasure M;
  const TLayoutLookAndFeel& L = Look();
  int32_t W = 0, H = 0;
  if (auto* I = dynamic_cast<TLayoutItem*>(Item)) {
    int32_t LW = 0, LH = 0;
    if (HasLabel(I)) {
      LW = M.Width(L.LabelFont(), StripAccelerator(I->Caption()));
      LH = M.Height(L.LabelFont());
    }
    const int32_t CW = I->FControl != nullptr ? I->FControlWidth : 0;
    const int32_t CH = I->FControl != nullptr ? I->FControlHeight : 0;
    I->FLabelWidth = LW;
    // Beside the control, the label adds to the width and the taller of the two sets the height;
    // above it, it adds to the height with 2 pixels between. A label of 60, a gap of 6 and a
    // control of 120 need 186 before the padding.
    if (I->FCaptionPosition == cpLeft) {
      W = LW + (LW > 0 ? L.CaptionGap() : 0) + CW;
      H = std::max(LH, CH);
    } else {
      W = std::max(LW, CW);
      H = LH + (LH > 0 ? 2 : 0) + CH;
    }
    W += L.ItemPadLeft() + L.ItemPadRight();
    H += L.ItemPadTop() + L.ItemPadBottom();
  } else if (auto* G = dynamic_cast<TLayoutGroup*>(Item)) {
    const bool Across = G->FLayoutDirection == ldHorizontal;
    int32_t Shown = 0, Column = 0;
    for (TLayoutCustomItem* C : G->FItems) {
      if (!C->FVisible) continue;
      Measure(C);
      ++Shown;
      if (!Across) {
        auto* CI = dynamic_cast<TLayoutItem*>(C);
        if (CI != nullptr && CI->FCaptionPosition == cpLeft) Column = std::max(Column, CI->FLabelWidth);
      }
    }
    // The labels of a column of items line up: each control starts after the widest label.
    if (!Across && Column > 0) {
      for (TLayoutCustomItem* C : G->FItems) {
        auto* CI = dynamic_cast<TLayoutItem*>(C);
        if (CI == nullptr || !CI->FVisible || CI->FCaptionPosition != cpLeft) continue;
        // Each item gets the column's label width and grows by the difference. With a gap of 6, a
        // widest label of 70 widens an item with a label of 40 by 30, and one without a label by
        // 76, because its need did not include the gap yet. A fixed width stays as it is.
        const int32_t Own = CI->FLabelWidth;
        CI->FLabelWidth = Column;
        if (CI->FFixedWidth == 0) CI->FNeedWidth += Column - Own + (Own == 0 ? L.CaptionGap() : 0);
      }
    }
    for (TLayoutCustomItem* C : G->FItems) {
      if (!C->FVisible) continue;
      if (Across) {
        W += C->FNeedWidth;
        H = std::max(H, C->FNeedHeight);
      } else {
        H += C->FNeedHeight;
        W = std::max(W, C->FNeedWidth);
      }
    }
    (Across ? W : H) += std::max(0, Shown - 1) * L.ItemSpacing();
    G->FCaptionHeight = 0;
    // The root and hidden groups draw no frame, so they need no caption or padding. Buttons sit in
    // the caption row and can make it higher than the text alone, or create it when there is no
    // caption.
    if (!G->FHidden && G != FRoot) {
      if (HasLabel(G)) G->FCaptionHeight = M.Height(L.GroupCaptionFont());
      if (!G->FButtons.empty()) G->FCaptionHeight = std::max(G->FCaptionHeight, TLayoutGroup::ButtonSize + 2);
      W += 2 * L.GroupPadding();
      H += 2 * L.GroupPadding() + G->FCaptionHeight;
    }
  } else {
    // A splitter needs its thickness along the group only. Across it needs nothing, and Place
    // gives it the full cell there.
    const bool InRow = Item->FParent != nullptr && Item->FParent->FLayoutDirection == ldHorizontal;
    W = InRow ? TLayoutSplitterItem::Thickness : 0;
    H = InRow ? 0 : TLayoutSplitterItem::Thickness;
  }
  // A fixed size replaces the whole need, padding and content included, even when the content
  // needs more.
  Item->FNeedWidth = Item->FFixedWidth > 0 ? Item->FFixedWidth : W;
  Item->FNeedHeight = Item->FFixedHeight > 0 ? Item->FFixedHeight : H;
}

void TLayoutControl::Place(TLayoutCustomItem* Item, TRect Cell) {
  // Across the cell the member takes its alignment; along its group the cell is already its size.
  TRect R = Cell;
  const bool Splitter = dynamic_cast<TLayoutSplitterItem*>(Item) != nullptr;
  // Alignment matters only when the cell is larger than the need. For a need of 100 in a cell from
  // 0 to 300, left gives 0 to 100, centre 100 to 200 and right 200 to 300.
  if (!Splitter && Item->FAlignHorz != ahClient && Item->FNeedWidth < Cell.Width()) {
    const int32_t W = Item->FNeedWidth;
    if (Item->FAlignHorz == ahLeft) R.Right = R.Left + W;
    if (Item->FAlignHorz == ahRight) R.Left = R.Right - W;
    if (Item->FAlignHorz == ahCenter) { R.Left += (Cell.Width() - W) / 2; R.Right = R.Left + W; }
  }
  if (!Splitter && Item->FAlignVert != avClient && Item->FNeedHeight < Cell.Height()) {
    const int32_t H = Item->FNeedHeight;
    if (Item->FAlignVert == avTop) R.Bottom = R.Top + H;
    if (Item->FAlignVert == avBottom) R.Top = R.Bottom - H;
    if (Item->FAlignVert == avCenter) { R.Top += (Cell.Height() - H) / 2; R.Bottom = R.Top + H; }
  }
  Item->FBounds = R;
  if (auto* G = dynamic_cast<TLayoutGroup*>(Item)) {
    TRect Content = R;
    if (!G->FHidden && G != FRoot) {
      Content = Inset(R, Look().GroupPadding());
      // Cut off at the bottom, so a group lower than its caption ends with empty content, not
      // negative height.
      Content.Top = std::min(Content.Bottom, Content.Top + G->FCaptionHeight);
    }
    PlaceGroupContent(G, Content);
    return;
  }
  auto* I = dynamic_cast<TLayoutItem*>(Item);
  if (I == nullptr) return;
  const TLayoutLookAndFeel& L = Look();
  // The padding is the item's own room: caption and control sit inside it.
  R.Left = std::min(R.Right, R.Left + L.ItemPadLeft());
  R.Top = std::min(R.Bottom, R.Top + L.ItemPadTop());
  R.Right = std::max(R.Left, R.Right - L.ItemPadRight());
  R.Bottom = std::max(R.Top, R.Bottom - L.ItemPadBottom());
  TRect ControlRect = R;
  I->FCaptionRect = {};
  if (HasLabel(I)) {
    static thread_local TMeasure M;
    const int32_t LH = M.Height(L.LabelFont());
    if (I->FCaptionPosition == cpLeft) {
      // The label is centred on the control's own height, not on the whole cell: a label 13 high
      // beside a control of 25 starts 6 lower. Without a control it stays at the top.
      const int32_t CH = I->FControl != nullptr ? std::min(I->FControlHeight, R.Height()) : LH;
      const int32_t Top = R.Top + std::max(0, (std::min(CH, R.Height()) - LH) / 2);
      I->FCaptionRect = TRect{R.Left, Top, R.Left + I->FLabelWidth, Top + LH};
      ControlRect.Left = std::min(R.Right, R.Left + I->FLabelWidth + L.CaptionGap());
    } else {
      I->FCaptionRect = TRect{R.Left, R.Top, R.Right, R.Top + LH};
      ControlRect.Top = std::min(R.Bottom, R.Top + LH + 2);
    }
  } else if (I->FCaptionPosition == cpLeft && I->FLabelWidth > 0) {
    ControlRect.Left = std::min(R.Right, R.Left + I->FLabelWidth + L.CaptionGap());
  }
  TControl* C = I->FControl;
  if (C == nullptr) return;
  int32_t W = ControlRect.Width(), H = ControlRect.Height();
  // Unless it stretches, a control keeps its own size and gives way only when the room is smaller.
  // A fixed size on the item makes the control fill it.
  if (I->FAlignHorz != ahClient && I->FFixedWidth == 0) W = std::min(W, I->FControlWidth);
  if (I->FAlignVert != avClient && I->FFixedHeight == 0) H = std::min(H, I->FControlHeight);
  int32_t X = ControlRect.Left;
  if (I->FAlignHorz == ahRight) X = ControlRect.Right - W;
  C->SetBounds(X, ControlRect.Top, W, H);
  // Constraints may have held the size elsewhere.
  I->FPlacedWidth = C->Width();
  I->FPlacedHeight = C->Height();
}

// Gives the visible members their needs in order and shares the spare room among those with client
// alignment. With 500 pixels, needs and spacing of 380 and two such members, each gets 60 more.
// Fixed members and splitters take no share.
void TLayoutControl::PlaceGroupContent(TLayoutGroup* G, TRect Content) {
  const bool Across = G->FLayoutDirection == ldHorizontal;
  const int32_t Spacing = Look().ItemSpacing();
  int32_t Used = 0, Shown = 0, Sharing = 0;
  for (TLayoutCustomItem* C : G->FItems) {
    if (!C->FVisible) continue;
    ++Shown;
    Used += Across ? C->FNeedWidth : C->FNeedHeight;
    const bool Fixed = Across ? C->FFixedWidth > 0 : C->FFixedHeight > 0;
    const bool Client = Across ? C->FAlignHorz == ahClient : C->FAlignVert == avClient;
    if (Client && !Fixed && dynamic_cast<TLayoutSplitterItem*>(C) == nullptr) ++Sharing;
  }
  Used += std::max(0, Shown - 1) * Spacing;
  // Never negative: when the needs exceed the room, the members keep them and run past the end of
  // the content.
  int32_t Spare = std::max(0, (Across ? Content.Width() : Content.Height()) - Used);
  int32_t Pos = Across ? Content.Left : Content.Top;
  for (TLayoutCustomItem* C : G->FItems) {
    if (!C->FVisible) continue;
    int32_t Size = Across ? C->FNeedWidth : C->FNeedHeight;
    const bool Fixed = Across ? C->FFixedWidth > 0 : C->FFixedHeight > 0;
    const bool Client = Across ? C->FAlignHorz == ahClient : C->FAlignVert == avClient;
    if (Client && !Fixed && Sharing > 0 && dynamic_cast<TLayoutSplitterItem*>(C) == nullptr) {
      // The last sharer takes what division leaves over.
      const int32_t Share = Spare / Sharing;
      Size += Share;
      Spare -= Share;
      --Sharing;
    }
    TRect Cell = Across ? TRect{Pos, Content.Top, Pos + Size, Content.Bottom}
                        : TRect{Content.Left, Pos, Content.Right, Pos + Size};
    Place(C, Cell);
    Pos += Size + Spacing;
  }
}

void TLayoutControl::Pass() {
  // A pass is not started inside another, as both would work on the same bounds.
  if (FDestroying || FInPass) return;
  FPending = false;
  FInPass = true;
  ++FPassCount;
  try {
    std::vector<TLayoutCustomItem*> All;
    Collect(All);
    // A control resized from outside since the last pass keeps that size as its own.
    for (TLayoutCustomItem* I : All) {
      auto* Item = dynamic_cast<TLayoutItem*>(I);
      if (Item == nullptr || Item->FControl == nullptr || Item->FPlacedWidth < 0) continue;
      TControl* C = Item->FControl;
      // A control placed 120 wide and since set to 150 by the program asks for 150 from now on.
      // Stretched controls are left out, because their width comes from the cell and would
      // overwrite their own.
      if (C->Width() != Item->FPlacedWidth && Item->FAlignHorz != ahClient) Item->FControlWidth = C->Width();
      if (C->Height() != Item->FPlacedHeight && Item->FAlignVert != avClient) Item->FControlHeight = C->Height();
    }
    Measure(FRoot);
    Place(FRoot, Inset(ClientRect(), Look().LayoutPadding()));
    // Controls of members that take no room are hidden; the others follow their member's state.
    for (TLayoutCustomItem* I : All) {
      auto* Item = dynamic_cast<TLayoutItem*>(I);
      if (Item == nullptr || Item->FControl == nullptr) continue;
      const bool Shown = Item->Showing();
      bool Enabled = Item->FEnabled;
      for (TLayoutGroup* P = Item->FParent; P != nullptr && Enabled; P = P->FParent) Enabled = P->FEnabled;
      // The item's state decides: a control shown, hidden, enabled or disabled directly is set
      // back here by the next pass. One disabled group disables the controls of everything below
      // it.
      if (Item->FControl->Visible() != Shown) Item->FControl->SetVisible(Shown);
      if (Item->FControl->Enabled() != Enabled) Item->FControl->SetEnabled(Enabled);
      if (!Shown) Item->FBounds = {};
    }
    ApplyTabOrder();
  } catch (...) {
    // Left set, this flag would block every later pass.
    FInPass = false;
    throw;
  }
  FInPass = false;
  // Controls placed since keep below the customising overlay.
  if (FCustomization) WidgetAs<TLayoutWidget>(this)->SetOverlay(true);
  Invalidate();
}

void TLayoutControl::ApplyTabOrder() {
  // Follows the tree, so the tab key goes through one group before it enters the next. Items
  // without a windowed control, and controls that were moved to another parent, use up no number.
  std::vector<TLayoutCustomItem*> All;
  CollectTree(FRoot, All);
  int32_t Order = 0;
  for (TLayoutCustomItem* I : All) {
    auto* Item = dynamic_cast<TLayoutItem*>(I);
    if (Item == nullptr) continue;
    auto* W = dynamic_cast<TWinControl*>(Item->FControl);
    if (W == nullptr || W->Parent() != this) continue;
    if (W->TabOrder() != Order) W->SetTabOrder(Order);
    ++Order;
  }
}

void TLayoutControl::Log(const std::u16string& Message) {
  if (OnLog) {
    CallEvent([&] { OnLog(this, Message); });
  } else {
    std::cerr << ToQString(Message).toStdString() << '\n';
  }
}

void TLayoutControl::UserChanged() {
  // After a change by the user the stored text no longer describes the layout, so SaveToText goes
  // back to writing the real arrangement.
  FKeepUnread = false;
  FUnreadText.clear();
}

// Tries 1, 2, 3 and so on against all the layout's components, not just its members, and takes the
// first gap: with GroupNew1 and GroupNew3 in use it answers GroupNew2.
std::u16string TLayoutControl::UniqueName(std::u16string_view Base) const {
  for (int32_t N = 1;; ++N) {
    std::u16string Name = std::u16string(Base) + IntToStr(N);
    if (FindComponent(Name) == nullptr) return Name;
  }
}

// ---- Text ----

std::u16string TLayoutControl::SaveToText() const {
  if (FKeepUnread) return FUnreadText;
  std::vector<TLayoutTextEntry> Entries;
  auto Add = [&](TLayoutCustomItem* I, bool Available) {
    TLayoutTextEntry E;
    auto* G = dynamic_cast<TLayoutGroup*>(I);
    E.Kind = I == FRoot ? u'R' : G != nullptr ? u'G' : dynamic_cast<TLayoutSplitterItem*>(I) != nullptr ? u'S' : u'I';
    E.Name = I->Name();
    // Only the top member of an available tree gets "*"; those below it name their group as usual.
    E.Parent = I->FParent != nullptr ? I->FParent->Name() : Available ? u"*" : u"";
    // Groups the user made exist only in the text, so theirs is kept; items take the program's.
    E.HasCaption = G != nullptr;
    if (E.HasCaption) E.Caption = I->FCaption;
    E.ShowCaption = I->FShowCaption;
    E.Horz = I->FAlignHorz;
    E.Vert = I->FAlignVert;
    E.Visible = I->FVisible;
    E.Width = I->FFixedWidth;
    E.Height = I->FFixedHeight;
    if (G != nullptr) {
      E.Horizontal = G->FLayoutDirection == ldHorizontal;
      E.Hidden = G->FHidden;
    }
    Entries.push_back(std::move(E));
  };
  std::vector<TLayoutCustomItem*> All;
  // This order writes each group before its members, which LoadFromText needs, as it looks up a
  // parent's target while going forwards.
  CollectTree(FRoot, All);
  for (TLayoutCustomItem* I : All) Add(I, false);
  for (TLayoutCustomItem* A : FAvailable) {
    All.clear();
    CollectTree(A, All);
    for (TLayoutCustomItem* I : All) Add(I, true);
  }
  return WriteLayoutText(Entries);
}

// Matches the entries to members, detaches all of those, attaches them in the text's order and
// then sets their properties, all in one update. False means the text could not be read. An entry
// that does not fit is skipped and the others still apply.
bool TLayoutControl::LoadFromText(std::u16string_view Text) {
  std::vector<TLayoutTextEntry> Entries;
  std::u16string Why;
  if (!ParseLayoutText(Text, Entries, Why)) {
    Log(u"The stored arrangement of layout " + Name() + u" was not loaded: " + Why);
    // Saving back hands the stored text on unchanged until the arrangement really changes.
    FUnreadText = std::u16string(Text);
    FKeepUnread = true;
    return false;
  }
  // What each entry applies to; nullptr for one skipped.
  std::vector<TLayoutCustomItem*> Targets(Entries.size(), nullptr);
  BeginUpdate();
  try {
    std::unordered_set<TLayoutCustomItem*> Named;
    // Names ignoring case, as FindItem finds them, once for the whole text.
    std::unordered_map<std::u16string, TLayoutCustomItem*> Members;
    {
      std::vector<TLayoutCustomItem*> All;
      Collect(All);
      for (TLayoutCustomItem* I : All) {
        if (!I->Name().empty()) Members.emplace(FoldCase(I->Name()), I);
      }
    }
    for (size_t N = 0; N < Entries.size(); ++N) {
      const TLayoutTextEntry& E = Entries[N];
      if (E.Kind == u'R') {
        Targets[N] = FRoot;
        continue;
      }
      // When a group was skipped, the entries inside it are skipped too, and their members stay
      // where they are.
      if (E.ParentEntry >= 0 && Targets[static_cast<size_t>(E.ParentEntry)] == nullptr) continue;
      auto It = Members.find(FoldCase(E.Name));
      TLayoutCustomItem* Found = It != Members.end() ? It->second : nullptr;
      // An unknown name is accepted for a group only, which is then made below. A known one must
      // be of the entry's kind, and an ordinary group entry cannot take over the root.
      const bool KindFits = Found == nullptr ? E.Kind == u'G'
                          : E.Kind == u'G'   ? dynamic_cast<TLayoutGroup*>(Found) != nullptr && Found != FRoot
                          : E.Kind == u'S'   ? dynamic_cast<TLayoutSplitterItem*>(Found) != nullptr
                                             : dynamic_cast<TLayoutItem*>(Found) != nullptr;
      // A name some other component of the layout holds is not the text's to take.
      if (!KindFits || (Found == nullptr && FindComponent(E.Name) != nullptr)) continue;
      // Groups the user made exist only in the text.
      if (Found == nullptr) {
        Found = Make<TLayoutGroup>(this, this);
        Found->SetName(E.Name);
        // Parked here so that Detach in the next step finds it like any other member.
        FAvailable.push_back(Found);
      }
      Targets[N] = Found;
      Named.insert(Found);
    }
    // All are detached before any is attached, so the text may turn the nesting around, say G1
    // inside G2 where G2 was inside G1, without a loop arising in between.
    for (TLayoutCustomItem* T : Targets) {
      if (T != nullptr && T != FRoot) Detach(T);
    }
    std::unordered_set<TLayoutGroup*> Touched;
    for (size_t N = 0; N < Entries.size(); ++N) {
      TLayoutCustomItem* T = Targets[N];
      if (T == nullptr || T == FRoot) continue;
      const int32_t P = Entries[N].ParentEntry;
      // Parents are groups: the reader allows no other.
      auto* Parent = P >= 0 ? static_cast<TLayoutGroup*>(Targets[static_cast<size_t>(P)]) : nullptr;
      Attach(T, Parent, -1);
      if (Parent != nullptr) Touched.insert(Parent);
    }
    // Named members in the text's order, then the members the text does not know, as they were.
    for (TLayoutGroup* G : Touched) {
      // If a group still holds X, which the text does not name, and gets B and A, its list is X,
      // B, A at this point and B, A, X afterwards.
      std::stable_partition(G->FItems.begin(), G->FItems.end(), [&](TLayoutCustomItem* I) { return Named.count(I) > 0; });
    }
    for (size_t N = 0; N < Entries.size(); ++N) {
      const TLayoutTextEntry& E = Entries[N];
      TLayoutCustomItem* I = Targets[N];
      if (I == nullptr) continue;
      // The fields are written directly, without a change notice each; FPending below makes
      // EndUpdate run the one pass for all of them.
      if (E.HasCaption) I->FCaption = E.Caption;
      I->FShowCaption = E.ShowCaption;
      I->FAlignHorz = static_cast<TLayoutAlignHorz>(E.Horz);
      I->FAlignVert = static_cast<TLayoutAlignVert>(E.Vert);
      // The root always shows: a text cannot hide the whole layout.
      I->FVisible = I == FRoot || E.Visible;
      I->FFixedWidth = E.Width;
      I->FFixedHeight = E.Height;
      if (auto* G = dynamic_cast<TLayoutGroup*>(I)) {
        G->FLayoutDirection = E.Horizontal ? ldHorizontal : ldVertical;
        G->FHidden = I == FRoot || E.Hidden;
      }
    }
    FKeepUnread = false;
    FUnreadText.clear();
    FPending = true;
  } catch (...) {
    // Also closes the update after a failure; otherwise the layout would never be placed again.
    EndUpdate();
    throw;
  }
  EndUpdate();
  RefreshCustomizeForm();
  return true;
}

// ---- Customisation ----

void TLayoutControl::SetCustomization(bool Value) {
  if (Value == FCustomization) return;
  FCustomization = Value;
  WidgetAs<TLayoutWidget>(this)->SetOverlay(Value);
  if (Value) {
    // While customising, what is dropped here comes from the dialog's list; the program's own drag
    // handlers come back afterwards.
    FSavedDragOver = std::move(OnDragOver);
    FSavedDragDrop = std::move(OnDragDrop);
    OnDragOver = [this](TObject*, TObject* Source, int32_t X, int32_t Y, TDragState, bool& Accept) {
      TLayoutGroup* Group = nullptr;
      int32_t Index = 0;
      // Only asks whether there is a place here; the drop handler works out the group and index
      // afresh.
      Accept = FCustomizeForm != nullptr && Source == FCustomizeForm->AvailableList() && DropPlace({X, Y}, Group, Index);
    };
    OnDragDrop = [this](TObject*, TObject* Source, int32_t X, int32_t Y) {
      if (FCustomizeForm == nullptr || Source != FCustomizeForm->AvailableList()) return;
      // The row doubles as the index into FAvailable, because Refresh lists those members one to a
      // row in the same order.
      const int32_t Row = FCustomizeForm->AvailableList()->ItemIndex();
      TLayoutGroup* Group = nullptr;
      int32_t Index = 0;
      if (Row >= 0 && Row < static_cast<int32_t>(FAvailable.size()) && DropPlace({X, Y}, Group, Index)) {
        CustomizeMove(FAvailable[static_cast<size_t>(Row)], Group, Index);
      }
    };
    FCustomizeForm = Make<TLayoutCustomizeForm>(this, this);
    // Beside the window of the layout, so that neither hides the other.
    if (TCustomForm* Form = ParentForm()) FCustomizeForm->SetLeft(Form->Left() + Form->Width() + 8);
    FCustomizeForm->Show();
  } else {
    OnDragOver = std::move(FSavedDragOver);
    OnDragDrop = std::move(FSavedDragDrop);
    FSelected = nullptr;
    FDragItem = nullptr;
    if (FCustomizeForm != nullptr) {
      // The pointer is cleared first, so nothing that Hide sets off reaches a form on its way out.
      // The caller may be that form's own Close button with its handler still running, hence
      // Release.
      TLayoutCustomizeForm* Form = FCustomizeForm;
      FCustomizeForm = nullptr;
      Form->Hide();
      Form->Release();
    }
  }
  Invalidate();
  if (OnCustomization) CallEvent([this] { OnCustomization(this); });
}

// Goes down from the root to the innermost visible member under P. Where members overlap, the last
// one wins, as it is also painted last. Space between members gives their group, and only a point
// outside the layout gives nullptr.
TLayoutCustomItem* TLayoutControl::ItemAt(TPoint P) const {
  if (!Inside(FRoot->FBounds, P) && !Inside(ClientRect(), P)) return nullptr;
  TLayoutCustomItem* Hit = FRoot;
  for (;;) {
    auto* G = dynamic_cast<TLayoutGroup*>(Hit);
    if (G == nullptr) return Hit;
    TLayoutCustomItem* Inner = nullptr;
    for (TLayoutCustomItem* C : G->FItems) {
      if (C->FVisible && Inside(C->FBounds, P)) Inner = C;
    }
    if (Inner == nullptr) return Hit;
    Hit = Inner;
  }
}

// Finds the group under P and the index before the first visible member whose middle lies beyond
// P. For members from 0 to 20 and 30 to 50, a point at 35 lies past 10 but before 40, so the index
// is 1. Past all the middles, it is the end.
bool TLayoutControl::DropPlace(TPoint P, TLayoutGroup*& Group, int32_t& Index) const {
  TLayoutCustomItem* Hit = ItemAt(P);
  if (Hit == nullptr) return false;
  Group = dynamic_cast<TLayoutGroup*>(Hit);
  // Over an item: beside it, in its group.
  if (Group == nullptr) Group = Hit->FParent;
  if (Group == nullptr) return false;
  const bool Across = Group->FLayoutDirection == ldHorizontal;
  Index = Group->Count();
  for (int32_t I = 0; I < Group->Count(); ++I) {
    TLayoutCustomItem* C = Group->Items(I);
    if (!C->FVisible) continue;
    const TRect& B = C->FBounds;
    const int32_t Mid = Across ? (B.Left + B.Right) / 2 : (B.Top + B.Bottom) / 2;
    if ((Across ? P.X : P.Y) < Mid) {
      Index = I;
      break;
    }
  }
  return true;
}

bool TLayoutControl::CustomizeMove(TLayoutCustomItem* Item, TLayoutGroup* Group, int32_t Index) {
  if (Item == nullptr || Item == FRoot || Item->FLayout != this || Group == nullptr) return false;
  auto* Self = dynamic_cast<TLayoutGroup*>(Item);
  if (Self != nullptr && Self->Contains(Group)) return false;
  // DropPlace counts the member being moved, Move does not. Dropping A before C in A, B, C comes
  // in as 2; once A is out, C stands at 1. The -1 for appending is not touched.
  if (Item->FParent == Group && Index > Item->Index()) --Index;
  Item->Move(Group, Index);
  UserChanged();
  RefreshCustomizeForm();
  return true;
}

void TLayoutControl::CustomizeHide(TLayoutCustomItem* Item) {
  if (Item == nullptr || Item == FRoot || Item->FLayout != this || Item->FParent == nullptr) return;
  // Hiding here means moving to the available list; the member's own Visible stays as it was.
  Item->Move(nullptr);
  if (FSelected == Item) FSelected = nullptr;
  UserChanged();
  RefreshCustomizeForm();
}

TLayoutGroup* TLayoutControl::CustomizeNewGroup(TLayoutGroup* Group, const std::u16string& Caption) {
  if (Group == nullptr) Group = FRoot;
  // Goes through the group's own creation, so the new group stands last in it.
  TLayoutGroup* Made = Group->CreateGroup(UniqueName(u"GroupNew"));
  Made->SetCaption(Caption);
  UserChanged();
  RefreshCustomizeForm();
  return Made;
}

void TLayoutControl::SetSelectedItem(TLayoutCustomItem* Item) {
  // A member of another layout, or one no longer in any, counts as no selection.
  if (Item != nullptr && Item->FLayout != this) Item = nullptr;
  FSelected = Item;
  Invalidate();
}

void TLayoutControl::RefreshCustomizeForm() {
  if (FCustomizeForm != nullptr) FCustomizeForm->Refresh();
}

// ---- Mouse ----

void TLayoutControl::MouseDown(TPoint P) {
  TLayoutCustomItem* Hit = ItemAt(P);
  FDragItem = nullptr;
  // Looks from the innermost group outwards, so a press on a caption button goes to its handler
  // and starts no drag.
  for (TLayoutCustomItem* I = Hit; I != nullptr; I = I->FParent) {
    auto* G = dynamic_cast<TLayoutGroup*>(I);
    if (G == nullptr) continue;
    for (int32_t B = 0; B < static_cast<int32_t>(G->FButtons.size()); ++B) {
      if (!Inside(G->ButtonRect(B), P)) continue;
      // A copy, since the handler may change the group's buttons while it runs. The group is not
      // used again after the call.
      TNotifyEvent Handler = G->FButtons[static_cast<size_t>(B)].OnClick;
      if (Handler) CallEvent([&] { Handler(G); });
      return;
    }
  }
  if (Hit == nullptr) return;
  // In normal use only splitters can be dragged; while customising any member can, except the
  // root.
  if (dynamic_cast<TLayoutSplitterItem*>(Hit) != nullptr || (FCustomization && Hit != FRoot)) {
    FDragItem = Hit;
    FDragStart = P;
    FDragDone = 0;
  }
  if (FCustomization) SetSelectedItem(Hit == FRoot ? nullptr : Hit);
}

void TLayoutControl::MouseMove(TPoint P) {
  auto* S = dynamic_cast<TLayoutSplitterItem*>(FDragItem);
  if (S == nullptr) return;
  const bool Across = S->FParent != nullptr && S->FParent->FLayoutDirection == ldHorizontal;
  const int32_t Wanted = Across ? P.X - FDragStart.X : P.Y - FDragStart.Y;
  // Only the distance really moved is added up. If the pointer goes 50 but the member stops after
  // 30, coming back to 40 still asks for 10 more and nothing happens; from below 30 the bar
  // follows again.
  FDragDone += S->MoveBy(Wanted - FDragDone);
}

void TLayoutControl::MouseUp(TPoint P) {
  TLayoutCustomItem* Item = FDragItem;
  if (Item == nullptr) return;
  if (dynamic_cast<TLayoutSplitterItem*>(Item) != nullptr && !FCustomization) {
    // Takes in the last stretch between the final move event and the release.
    MouseMove(P);
  } else if (FCustomization && std::max(std::abs(P.X - FDragStart.X), std::abs(P.Y - FDragStart.Y)) >= DragDistance) {
    // Let go over the dialog's list: the item is hidden there.
    if (FCustomizeForm != nullptr) {
      TListBox* List = FCustomizeForm->AvailableList();
      // The list is in another window, so the point is taken there by way of screen coordinates.
      const TPoint InList = List->ScreenToClient(ClientToScreen(P));
      if (Inside(List->ClientRect(), InList)) {
        CustomizeHide(Item);
        FDragItem = nullptr;
        return;
      }
    }
    TLayoutGroup* Group = nullptr;
    int32_t Index = 0;
    // A group dropped on itself stays put; CustomizeMove refuses places deeper inside it.
    if (DropPlace(P, Group, Index) && Group != Item) CustomizeMove(Item, Group, Index);
  }
  FDragItem = nullptr;
}

// ---- Painting ----

void TLayoutControl::PaintTo(QPainter& Painter) {
  const TLayoutLookAndFeel& L = Look();
  Painter.fillRect(QtRect(ClientRect()), QtColor(L.ContentColor()));
  // Groups come before their members in this list, so a group's background never covers what is
  // inside it.
  std::vector<TLayoutCustomItem*> All;
  CollectTree(FRoot, All);
  for (TLayoutCustomItem* I : All) {
    if (!I->Showing()) continue;
    if (auto* G = dynamic_cast<TLayoutGroup*>(I)) {
      if (G == FRoot || G->FHidden) continue;
      const TRect& B = G->FBounds;
      Painter.fillRect(QtRect(B), QtColor(G->FColor == clDefault ? L.GroupColor() : G->FColor));
      Painter.setPen(QtColor(L.GroupFrameColor()));
      Painter.setBrush(Qt::NoBrush);
      // Qt draws an outline one pixel beyond the given width and height, hence the 1 taken off to
      // stay within the bounds.
      Painter.drawRect(B.Left, B.Top, B.Width() - 1, B.Height() - 1);
      if (HasLabel(G)) {
        Painter.setFont(QtFont(L.GroupCaptionFont()));
        Painter.setPen(QtColor(L.GroupCaptionFont().Color()));
        Painter.drawText(QRect(B.Left + L.GroupPadding(), B.Top + L.GroupPadding(), B.Width(), G->FCaptionHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, ToQString(StripAccelerator(G->FCaption)));
      }
      for (int32_t K = 0; K < static_cast<int32_t>(G->FButtons.size()); ++K) {
        TRect R = G->ButtonRect(K);
        Painter.setPen(QtColor(clBtnShadow));
        Painter.drawRect(R.Left, R.Top, R.Width() - 1, R.Height() - 1);
        const int32_t Image = G->FButtons[static_cast<size_t>(K)].ImageIndex;
        if (G->FButtonImages != nullptr && Image >= 0) {
          TCanvas Canvas;
          TPainterTarget Target(Painter);
          SetCanvasTarget(Canvas, &Target);
          G->FButtonImages->Draw(Canvas, R.Left + (R.Width() - G->FButtonImages->Width()) / 2,
                                 R.Top + (R.Height() - G->FButtonImages->Height()) / 2, Image);
          // The target is destroyed before the canvas, as it was declared after it, so the canvas
          // has to let go of it first.
          SetCanvasTarget(Canvas, nullptr);
        }
      }
    } else if (auto* It = dynamic_cast<TLayoutItem*>(I); It != nullptr && HasLabel(It)) {
      const TFont& F = L.LabelFont();
      Painter.setFont(QtFont(F));
      Painter.setPen(QtColor(It->FEnabled ? F.Color() : clGrayText));
      Painter.drawText(QtRect(It->FCaptionRect), Qt::AlignLeft | Qt::AlignVCenter,
                       ToQString(StripAccelerator(It->FCaption)));
    } else if (dynamic_cast<TLayoutSplitterItem*>(I) != nullptr) {
      Painter.fillRect(QtRect(Inset(I->FBounds, 1)), QtColor(clBtnShadow));
    }
  }
  // Painted last, above everything else the layout draws. The frame moves in by one pixel so that
  // its 2-pixel pen stays within the member's bounds.
  if (FCustomization && FSelected != nullptr && FSelected->Showing()) {
    QPen Pen(QtColor(clHighlight));
    Pen.setWidth(2);
    Painter.setPen(Pen);
    Painter.setBrush(Qt::NoBrush);
    const TRect& B = FSelected->FBounds;
    Painter.drawRect(B.Left + 1, B.Top + 1, B.Width() - 2, B.Height() - 2);
  }
}

// ---- TLayoutCustomizeForm ----

TLayoutCustomizeForm::TLayoutCustomizeForm(TComponent* AOwner, TLayoutControl* ALayout)
    : TForm(AOwner), FLayout(ALayout) {
  SetCaption(u"Customize");
  SetBounds(0, 0, 260, 320);
  FList = Make<TListBox>(this);
  FList->SetParent(this);
  // Dragging starts from the list itself, and the layout's drag handlers accept only this list as
  // the source.
  FList->SetDragMode(dmAutomatic);
  FList->SetBounds(8, 8, 244, 230);
  auto Button = [this](const std::u16string& Caption, int32_t Left, int32_t Top) {
    auto* B = Make<TButton>(this);
    B->SetParent(this);
    B->SetCaption(Caption);
    B->SetBounds(Left, Top, 118, 25);
    return B;
  };
  FShowButton = Button(u"&Show", 8, 246);
  FHideButton = Button(u"&Hide", 134, 246);
  FNewGroupButton = Button(u"&New Group", 8, 278);
  FCloseButton = Button(u"&Close", 134, 278);
  FShowButton->OnClick = [this](TObject*) {
    const int32_t Row = FList->ItemIndex();
    const auto& Available = FLayout->AvailableItems();
    if (Row < 0 || Row >= static_cast<int32_t>(Available.size())) return;
    // The chosen member goes to the end of the selected group, of the group around a selected
    // item, or of the root when nothing is selected.
    auto* Target = dynamic_cast<TLayoutGroup*>(FLayout->SelectedItem());
    if (Target == nullptr && FLayout->SelectedItem() != nullptr) Target = FLayout->SelectedItem()->Parent();
    FLayout->CustomizeMove(Available[static_cast<size_t>(Row)], Target != nullptr ? Target : FLayout->Root(), -1);
  };
  FHideButton->OnClick = [this](TObject*) { FLayout->CustomizeHide(FLayout->SelectedItem()); };
  FNewGroupButton->OnClick = [this](TObject*) {
    auto* Target = dynamic_cast<TLayoutGroup*>(FLayout->SelectedItem());
    // Without a selected group Target is null, and CustomizeNewGroup uses the root.
    FLayout->CustomizeNewGroup(Target, u"New Group");
  };
  FCloseButton->OnClick = [this](TObject*) { FLayout->SetCustomization(false); };
  Refresh();
}

// Keeps exactly one row for each available member, in their order. Show and the drop handler use
// the row number as an index, so sorting or leaving out rows here would make them move the wrong
// member.
void TLayoutCustomizeForm::Refresh() {
  TStrings& Rows = FList->Items();
  Rows.Clear();
  for (TLayoutCustomItem* I : FLayout->AvailableItems()) {
    Rows.Add(I->Caption().empty() ? I->Name() : StripAccelerator(I->Caption()));
  }
}

}  // namespace kvr
