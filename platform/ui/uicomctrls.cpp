/*
 * Builds a splitter, a status bar and a page control as models that push their state into Qt
 * widgets. The status bar's Refresh rewrites its labels from the panes, and the page control's
 * Rebuild refills the tab bar from the sheets; both match model and widget by position, so the
 * order of the two lists must agree. Mouse input runs the other way, from widget to model: a drag
 * ends in MoveBy, a tab click in SetActivePage. Panes and sheets point back to their container,
 * and whichever side is destroyed first cuts that link.
 */
#include "platform/ui/uicomctrls.h"

#include "platform/component/cmpclock.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uipeer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTabBar>
#include <QWidget>

#include <algorithm>
#include <fstream>
#include <iterator>

#ifndef KVR_BUILD_VERSION
#define KVR_BUILD_VERSION "0.0.0"
#endif

namespace kvr {

namespace {

// The cast is unchecked: W must be the widget class that the control's constructor attached. A
// null widget stays null, which callers that can run without one test for.
template <class W>
W* ComWidget(const TControl* Control) {
  return static_cast<W*>(WidgetOf(Control));
}

QColor ComQColor(TColor Colour) {
  int32_t C = ColorToRGB(Colour);
  return QColor(GetRValue(C), GetGValue(C), GetBValue(C));
}

// True when a drag runs horizontally and changes widths; otherwise heights are changed.
bool SplitsAcross(TAlign Align) { return Align == alLeft || Align == alRight; }

}  // namespace

// ---- TSplitter ----

class TSplitterWidget : public QWidget {
 public:
  explicit TSplitterWidget(TSplitter* Splitter) : FSplitter(Splitter) {}

 protected:
  void mousePressEvent(QMouseEvent* Event) override {
    if (Event->button() != Qt::LeftButton) return;
    FDragging = true;
    FSplitter->FDragStart = Coordinate(Event);
    // FDragBase is the distance already applied in this drag, FDragStart the screen position it is
    // counted from.
    FSplitter->FDragBase = 0;
  }
  void mouseMoveEvent(QMouseEvent* Event) override {
    if (!FDragging) return;
    // The splitter moves under the mouse, so the distance is counted from where the drag began on screen.
    int32_t Wanted = Coordinate(Event) - FSplitter->FDragStart;
    // Only the part not yet applied is asked for. With the start at 100, a move to 110 asks for
    // 10; if 10 were granted, a move to 115 asks for 5. If MinSize granted just 4, the missing
    // part is asked for again at the next move, so the splitter does not drift from the mouse.
    FSplitter->FDragBase += FSplitter->MoveBy(Wanted - FSplitter->FDragBase);
  }
  void mouseReleaseEvent(QMouseEvent* Event) override {
    if (!FDragging) return;
    // The release position counts as a last move. It must come before FDragging is cleared, since
    // mouseMoveEvent ignores moves outside a drag.
    mouseMoveEvent(Event);
    FDragging = false;
    if (FSplitter->OnMoved) FSplitter->CallEvent([this] { FSplitter->OnMoved(FSplitter); });
  }

 private:
  int32_t Coordinate(QMouseEvent* Event) const {
    QPointF P = Event->globalPosition();
    return static_cast<int32_t>(SplitsAcross(FSplitter->Align()) ? P.x() : P.y());
  }
  TSplitter* FSplitter;
  bool FDragging = false;
};

TSplitter::TSplitter(TComponent* AOwner) : TControl(AOwner) {
  auto* W = new TSplitterWidget(this);
  W->setCursor(Qt::SplitHCursor);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 3, 100);
  SetAlign(alLeft);
}

// Finds the neighbour by touching edges, not by order: for alLeft, a control at 0 with width 120
// matches a splitter whose Left is 120. It must be visible and aligned to the same side; the first
// match among the parent's controls wins. The alignments turned away at the top have no such side.
TControl* TSplitter::FindControl() const {
  TWinControl* P = Parent();
  if (P == nullptr || Align() == alNone || Align() == alClient || Align() == alCustom) return nullptr;
  for (int32_t I = 0; I < P->ControlCount(); ++I) {
    TControl* C = P->Controls(I);
    if (C == this || !C->Visible() || C->Align() != Align()) continue;
    bool Touches = false;
    switch (Align()) {
      case alLeft: Touches = C->Left() + C->Width() == Left(); break;
      case alRight: Touches = C->Left() == Left() + Width(); break;
      case alTop: Touches = C->Top() + C->Height() == Top(); break;
      case alBottom: Touches = C->Top() == Top() + Height(); break;
      default: break;
    }
    if (Touches) return C;
  }
  return nullptr;
}

// Turns Delta into growth of the neighbour, limits it from both ends, resizes and realigns. With
// an alLeft neighbour of 120, a client of 200 and FMinSize 30, a Delta of 300 is cut to 170 (new
// size 290), and a Delta of -100 to -90 (new size 30).
int32_t TSplitter::MoveBy(int32_t Delta) {
  TControl* C = FindControl();
  if (C == nullptr || Delta == 0) return 0;
  const bool Across = SplitsAcross(Align());
  // Growing the neighbour means moving away from its side.
  const int32_t Grow = (Align() == alLeft || Align() == alTop) ? Delta : -Delta;
  const int32_t Size = Across ? C->Width() : C->Height();
  // The room the alClient control (or the free space) keeps.
  int32_t Room = 0;
  TWinControl* P = Parent();
  TControl* Client = nullptr;
  for (int32_t I = 0; I < P->ControlCount(); ++I) {
    if (P->Controls(I)->Visible() && P->Controls(I)->Align() == alClient) Client = P->Controls(I);
  }
  if (Client != nullptr) {
    Room = Across ? Client->Width() : Client->Height();
  } else {
    // With no alClient control the room is what the aligned controls on this axis leave free, the
    // splitter itself counted as used: a parent 400 wide with a panel of 120 and a splitter of 3
    // has 277.
    int32_t Used = 0;
    for (int32_t I = 0; I < P->ControlCount(); ++I) {
      TControl* K = P->Controls(I);
      if (K->Visible() && (Across ? SplitsAcross(K->Align()) : (K->Align() == alTop || K->Align() == alBottom))) {
        Used += Across ? K->Width() : K->Height();
      }
    }
    Room = (Across ? P->ClientWidth() : P->ClientHeight()) - Used;
  }
  int32_t NewSize = std::max(Size + Grow, FMinSize);
  // Growth stops when the room is down to FMinSize. If it is already smaller, max(0, ...) forbids
  // growing but does not shrink the neighbour.
  NewSize = std::min(NewSize, Size + std::max(0, Room - FMinSize));
  NewSize = std::max(NewSize, std::min(Size, FMinSize));
  if (NewSize == Size) return 0;
  if (Across) {
    C->SetWidth(NewSize);
  } else {
    C->SetHeight(NewSize);
  }
  // Moves the splitter and the other aligned controls to fit the neighbour's new size; the
  // splitter's own position is not set here.
  P->Realign();
  const int32_t Moved = NewSize - Size;
  // Turns growth back into a distance in Delta's direction, which the drag adds to FDragBase.
  return (Align() == alLeft || Align() == alTop) ? Moved : -Moved;
}

// ---- Status bar ----

class TStatusBarWidget : public QWidget {
 public:
  explicit TStatusBarWidget(TStatusBar* Bar) : FBar(Bar) { setAutoFillBackground(true); }
  // Labels[I] shows the bar's FPanes[I]; AddPaneLast and RemovePane change both lists together.
  std::vector<QLabel*> Labels;

 protected:
  // The labels let the mouse through, so that a click finds its pane here.
  void mouseReleaseEvent(QMouseEvent* Event) override {
    QWidget::mouseReleaseEvent(Event);
    if (Event->button() != Qt::LeftButton) return;
    const int32_t Index = FBar->PaneAt(static_cast<int32_t>(Event->position().x()));
    if (Index < 0) return;
    TStatusPane* Pane = FBar->Panes(Index);
    if (Pane->OnClick) Pane->OnClick(Pane);
  }

 private:
  TStatusBar* FBar;
};

TStatusPane::TStatusPane(TComponent* AOwner) : TComponent(AOwner) {}

TStatusPane::~TStatusPane() {
  // Null when the bar was destroyed first, as its destructor clears the link.
  if (FStatusBar != nullptr) FStatusBar->RemovePane(this);
}

void TStatusPane::SetCaption(const std::u16string& Value) {
  FCaption = Value;
  Changed();
}

void TStatusPane::SetWidth(int32_t Value) {
  // A negative width becomes 0, which makes the pane a flexible one.
  FWidth = std::max(0, Value);
  if (FStatusBar != nullptr) FStatusBar->Refresh();
}

void TStatusPane::SetAlignment(TAlignment Value) {
  FAlignment = Value;
  Changed();
}

void TStatusPane::SetPopupMenu(TPopupMenu* Value) {
  // The old menu's notification is dropped before the new one's is requested, so that Notification
  // can clear FPopupMenu when the current menu is destroyed and no dangling pointer stays behind.
  if (FPopupMenu != nullptr) RemoveFreeNotification(FPopupMenu);
  FPopupMenu = Value;
  if (Value != nullptr) FreeNotification(Value);
}

void TStatusPane::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == FPopupMenu) FPopupMenu = nullptr;
  TComponent::Notification(AComponent, Operation);
}

void TStatusPane::Changed() {
  if (FStatusBar != nullptr) FStatusBar->Refresh();
}

// The timer belongs to the pane. Its tick calls Changed, which refreshes the whole bar, so the
// texts of the other panes are also asked for again each second.
TClockPane::TClockPane(TComponent* AOwner) : TStatusPane(AOwner), FTimer(Make<TTimer>(this)) {
  SetWidth(70);
  SetAlignment(taCenter);
  FTimer->SetInterval(1000);
  FTimer->SetOnTimer([this](TObject*) { Changed(); });
}

std::u16string TClockPane::Text() const { return FormatDateTime(u"hh:nn:ss", Clock().Now()); }

void TProgressPane::SetPercent(int32_t Value) {
  FPercent = std::clamp(Value, 0, 100);
  Changed();
}

std::u16string TProgressPane::Text() const {
  std::string S = std::to_string(FPercent) + " %";
  // The text is plain ASCII, so widening it char by char gives valid UTF-16.
  return std::u16string(S.begin(), S.end());
}

int32_t TMemoryFigures::FreePercent() const {
  // A total of zero is turned away here as well, since it is the divisor below. Otherwise 5000000
  // of 16000000 kB gives 31, and a figure above the total is capped at 100.
  if (TotalKB <= 0 || AvailableKB < 0) return -1;
  return static_cast<int32_t>(std::min<int64_t>(100, AvailableKB * 100 / TotalKB));
}

TMemoryFigures ParseMemoryFigures(std::string_view Text) {
  TMemoryFigures Result;
  // Walks the text line by line and reads the number of the first line called Name: for
  // "MemAvailable:   2048 kB" it skips the spaces and gives 2048.
  auto Figure = [Text](std::string_view Name) -> int64_t {
    for (size_t At = 0; At < Text.size();) {
      size_t End = Text.find('\n', At);
      if (End == std::string_view::npos) End = Text.size();
      std::string_view Line = Text.substr(At, End - At);
      // Steps over the line break. After a last line without one, At lies past the end and the
      // loop stops.
      At = End + 1;
      // The colon must follow the name directly, so a longer name that merely begins with Name
      // does not match.
      if (Line.size() <= Name.size() || Line.substr(0, Name.size()) != Name || Line[Name.size()] != ':') continue;
      size_t I = Name.size() + 1;
      while (I < Line.size() && Line[I] == ' ') ++I;
      int64_t Value = 0;
      const size_t First = I;
      // Eighteen digits at most: a longer figure is no figure of this table.
      for (; I < Line.size() && Line[I] >= '0' && Line[I] <= '9' && I - First < 18; ++I) Value = Value * 10 + (Line[I] - '0');
      // No digit at all, or a digit left over after eighteen, makes the figure unreadable.
      // Eighteen digits fit in an int64_t, so Value cannot overflow.
      return I == First || (I < Line.size() && Line[I] >= '0' && Line[I] <= '9') ? -1 : Value;
    }
    return -1;
  };
  Result.TotalKB = Figure("MemTotal");
  Result.AvailableKB = Figure("MemAvailable");
  return Result;
}

TMemoryFigures TResourcePane::MemoryFigures() {
  std::ifstream File("/proc/meminfo");
  if (!File) return {};
  std::string Text((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  return ParseMemoryFigures(Text);
}

int64_t TResourcePane::FreeMemoryMB() {
  const int64_t Available = MemoryFigures().AvailableKB;
  // -1 is passed on before dividing, because -1 / 1024 is 0 and would read as no free memory.
  // 2048000 kB gives 2000.
  return Available < 0 ? -1 : Available / 1024;
}

std::u16string TResourcePane::Text() const {
  int64_t Free = FreeMemoryMB();
  std::string S = Free < 0 ? std::string("?") : std::to_string(Free) + " MB free";
  return std::u16string(S.begin(), S.end());
}

std::u16string TVersionPane::Text() const {
  if (!Caption().empty()) return Caption();
  std::string S = KVR_BUILD_VERSION;
  return std::u16string(S.begin(), S.end());
}

TStatusBar::TStatusBar(TComponent* AOwner) : TWinControl(AOwner) {
  AttachPeer(std::make_unique<TControlPeer>(this, new TStatusBarWidget(this)));
  SetTabStop(false);
  SetBounds(0, 0, 300, 19);
  SetAlign(alBottom);
}

TStatusBar::~TStatusBar() {
  // The panes die with the bar's components; they must not call back into a bar half gone.
  for (TStatusPane* Pane : FPanes) Pane->FStatusBar = nullptr;
  FPanes.clear();
}

void TStatusBar::AddPaneLast(TStatusPane* Pane) {
  Pane->FStatusBar = this;
  FPanes.push_back(Pane);
  auto* W = ComWidget<TStatusBarWidget>(this);
  auto* Label = new QLabel(W);
  Label->setFrameShape(QFrame::Panel);
  Label->setFrameShadow(QFrame::Sunken);
  // Keeps a caption that looks like markup from being rendered as rich text, which QLabel would
  // otherwise detect by itself.
  Label->setTextFormat(Qt::PlainText);
  Label->setAttribute(Qt::WA_TransparentForMouseEvents);
  Label->show();
  // The label has to be in the list before Refresh, which fills and places just those panes that
  // have one.
  W->Labels.push_back(Label);
  Refresh();
}

// Called from the pane's destructor. The position is taken from FPanes before anything is erased,
// since it also picks the label. The pane leaves the list before Refresh, so a pane being
// destroyed is not asked for its text and the ones after it move left.
void TStatusBar::RemovePane(TStatusPane* Pane) {
  auto It = std::find(FPanes.begin(), FPanes.end(), Pane);
  if (It == FPanes.end()) return;
  auto* W = ComWidget<TStatusBarWidget>(this);
  size_t Index = static_cast<size_t>(It - FPanes.begin());
  if (W != nullptr && Index < W->Labels.size()) {
    delete W->Labels[Index];
    W->Labels.erase(W->Labels.begin() + static_cast<ptrdiff_t>(Index));
  }
  FPanes.erase(It);
  Refresh();
}

std::u16string TStatusBar::PaneText(int32_t Index) const {
  auto* W = ComWidget<TStatusBarWidget>(this);
  if (W == nullptr || Index < 0 || Index >= static_cast<int32_t>(W->Labels.size())) return {};
  // Read from the label and not from the pane, so it gives the text as of the last Refresh.
  return FromQString(W->Labels[static_cast<size_t>(Index)]->text());
}

// Fixed widths are summed first and the rest is shared equally among the panes of width 0. In a
// bar 400 wide with panes of 100, 0, 70 and 0, the spare 230 gives 115 to each flexible pane, so
// pane 2 starts at 215. An Index outside the panes gives an empty rectangle.
TRect TStatusBar::PaneRect(int32_t Index) const {
  int32_t Fixed = 0, Flexible = 0;
  for (TStatusPane* P : FPanes) {
    if (P->Width() > 0) {
      Fixed += P->Width();
    } else {
      ++Flexible;
    }
  }
  const int32_t Spare = std::max(0, ClientWidth() - Fixed);
  int32_t X = 0;
  for (int32_t I = 0; I < PaneCount(); ++I) {
    TStatusPane* P = FPanes[static_cast<size_t>(I)];
    // Flexible is at least 1 whenever this divides, as the pane itself was counted. Pixels left
    // over by the division stay free at the right end.
    int32_t W = P->Width() > 0 ? P->Width() : Spare / Flexible;
    if (I == Index) return Bounds(X, 0, W, ClientHeight());
    X += W;
  }
  return {};
}

int32_t TStatusBar::PaneAt(int32_t X) const {
  for (int32_t I = 0; I < PaneCount(); ++I) {
    const TRect R = PaneRect(I);
    // Right is exclusive, so a border pixel belongs to one pane alone.
    if (X >= R.Left && X < R.Right) return I;
  }
  return -1;
}

void TStatusBar::Refresh() {
  auto* W = ComWidget<TStatusBarWidget>(this);
  if (W == nullptr) return;
  for (size_t I = 0; I < FPanes.size() && I < W->Labels.size(); ++I) {
    TStatusPane* P = FPanes[I];
    QLabel* L = W->Labels[I];
    L->setText(ToQString(P->Text()));
    L->setToolTip(ToQString(P->Hint()));
    Qt::Alignment A = P->Alignment() == taCenter        ? Qt::AlignCenter
                      : P->Alignment() == taRightJustify ? Qt::AlignRight | Qt::AlignVCenter
                                                         : Qt::AlignLeft | Qt::AlignVCenter;
    L->setAlignment(A);
    TRect R = PaneRect(static_cast<int32_t>(I));
    L->setGeometry(R.Left, R.Top, R.Width(), R.Height());
  }
}

void TStatusBar::Resized() {
  TWinControl::Resized();
  // The flexible panes depend on the bar's width, so the labels must be placed again.
  Refresh();
}

// ---- Page control ----

// Paints the tabs in the page control's look: each tab's shape filled with its colour.
class TPageTabBar : public QTabBar {
 public:
  using QTabBar::QTabBar;
  struct TLook {
    QColor Fill, Text;
    bool Bold = false;
  };
  // One look for each tab at the tab's own index, filled by the page control's Rebuild.
  std::vector<TLook> Looks;
  TTabStyle Style = tsDoubleSlant;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter P(this);
    P.setRenderHint(QPainter::Antialiasing);
    for (int I = 0; I < count(); ++I) {
      // The half pixels put the one-pixel outline on pixel centres, which keeps its straight edges
      // sharp under antialiasing.
      const QRectF R = QRectF(tabRect(I)).adjusted(0.5, 1.5, -0.5, 0);
      // Rebuild adds a tab before its look, so a tab without one is drawn in the palette's colours
      // instead of reading past the end.
      const TLook Look = I < static_cast<int>(Looks.size()) ? Looks[static_cast<size_t>(I)] : TLook{palette().button().color(), palette().buttonText().color()};
      QPainterPath Shape;
      if (Style == tsDoubleSlant) {
        // Limited to a quarter of the width so that a narrow tab keeps a flat top: a shape 16 wide
        // slants by 4, one of 24 or more by 6.
        const qreal Slant = std::min<qreal>(6, R.width() / 4);
        Shape.moveTo(R.left(), R.bottom());
        Shape.lineTo(R.left() + Slant, R.top());
        Shape.lineTo(R.right() - Slant, R.top());
        Shape.lineTo(R.right(), R.bottom());
        Shape.closeSubpath();
      } else {
        // Reaches 4 pixels below the tab, where the clip cuts the lower corners off and leaves
        // just the upper two round.
        Shape.addRoundedRect(R.adjusted(0, 0, 0, 4), 4, 4);
      }
      P.save();
      P.setClipRect(R);
      P.fillPath(Shape, Look.Fill);
      P.setPen(palette().mid().color());
      P.drawPath(Shape);
      P.restore();
      QFont F = font();
      F.setBold(Look.Bold);
      P.setFont(F);
      P.setPen(Look.Text);
      P.drawText(R, Qt::AlignCenter | Qt::TextShowMnemonic, tabText(I));
    }
  }
};

class TPageControlWidget : public QWidget {
 public:
  TPageControlWidget() : Tabs(new TPageTabBar(this)) {
    Tabs->setUsesScrollButtons(true);
    Tabs->setExpanding(false);
    Tabs->setDrawBase(true);
  }
  TPageTabBar* Tabs;
};

TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner) {
  auto* W = new QWidget();
  W->setAutoFillBackground(true);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetTabStop(false);
}

TTabSheet::~TTabSheet() { SetPageControl(nullptr); }

// Leaves the old control first, then joins the new one; Remove and Insert set FPageControl.
// Nothing happens when the sheet is already there, so its position is kept.
void TTabSheet::SetPageControl(TPageControl* Value) {
  if (Value == FPageControl) return;
  if (FPageControl != nullptr) FPageControl->Remove(this);
  if (Value != nullptr) Value->Insert(this, Value->PageCount());
}

int32_t TTabSheet::PageIndex() const {
  if (FPageControl == nullptr) return -1;
  auto& P = FPageControl->FPages;
  return static_cast<int32_t>(std::find(P.begin(), P.end(), this) - P.begin());
}

void TTabSheet::SetPageIndex(int32_t Value) {
  if (FPageControl == nullptr) return;
  auto& P = FPageControl->FPages;
  // Clamped while the sheet is still in the list, so the upper bound is the list's length after
  // the erase and may mean its end. Of three sheets, 9 becomes 2, and two remain when it is
  // inserted there.
  Value = std::clamp(Value, 0, static_cast<int32_t>(P.size()) - 1);
  std::erase(P, this);
  P.insert(P.begin() + Value, this);
  FPageControl->Rebuild();
}

void TTabSheet::SetTabVisible(bool Value) {
  if (FTabVisible == Value) return;
  FTabVisible = Value;
  if (FPageControl == nullptr) return;
  if (!Value && FPageControl->FActivePage == this) {
    // The hidden tab's page stays; another visible one is shown in its place.
    TPageControl* PC = FPageControl;
    TTabSheet* Next = nullptr;
    for (int32_t I = PageIndex() + 1; I < PC->PageCount() && Next == nullptr; ++I) {
      if (PC->Pages(I)->TabVisible()) Next = PC->Pages(I);
    }
    for (int32_t I = PageIndex() - 1; I >= 0 && Next == nullptr; --I) {
      if (PC->Pages(I)->TabVisible()) Next = PC->Pages(I);
    }
    // The search goes to the right first, then to the left. ShowOnly runs neither OnChanging nor
    // OnChange, and a null Next leaves no page shown.
    PC->ShowOnly(Next);
  }
  FPageControl->Rebuild();
}

void TTabSheet::SetTabColor(TColor Value) {
  FTabColor = Value;
  SetColor(Value);
  if (FPageControl != nullptr) FPageControl->Rebuild();
}

void TTabSheet::SetImageIndex(int32_t Value) {
  FImageIndex = Value;
  if (FPageControl != nullptr) FPageControl->Rebuild();
}

void TTabSheet::TextChanged() {
  // The tab bar holds its own copy of the caption, so a new one shows only after a rebuild.
  if (FPageControl != nullptr) FPageControl->Rebuild();
}

TPageControl::TPageControl(TComponent* AOwner) : TWinControl(AOwner) {
  auto* W = new TPageControlWidget();
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 289, 193);
  // The signal also fires when Rebuild removes, adds or selects tabs. FRebuilding keeps those from
  // being taken for clicks and switching the page.
  QObject::connect(W->Tabs, &QTabBar::currentChanged, [this](int Index) {
    if (!FRebuilding) TabClicked(Index);
  });
}

TPageControl::~TPageControl() {
  // Sheets destroyed later find no control and do not call Remove on one that is going away.
  for (TTabSheet* P : FPages) P->FPageControl = nullptr;
  FPages.clear();
  FActivePage = nullptr;
}

// The sheet must be out of any other control by now, as SetPageControl sees to. The first one with
// a visible tab is shown without running events; the others are hidden but still placed, so they
// have the right bounds when their turn comes.
void TPageControl::Insert(TTabSheet* Page, int32_t Index) {
  Page->FPageControl = this;
  FPages.insert(FPages.begin() + std::clamp(Index, 0, PageCount()), Page);
  Page->SetParent(this);
  if (FActivePage == nullptr && Page->TabVisible()) {
    ShowOnly(Page);
  } else {
    Page->SetVisible(false);
  }
  PlacePages();
  Rebuild();
}

void TPageControl::Remove(TTabSheet* Page) {
  auto It = std::find(FPages.begin(), FPages.end(), Page);
  if (It == FPages.end()) return;
  size_t Index = static_cast<size_t>(It - FPages.begin());
  FPages.erase(It);
  Page->FPageControl = nullptr;
  // A sheet in its own destructor keeps its parent here; changing parents is left to sheets that
  // live on.
  if (Page->Parent() == this && !(Page->ComponentState().Contains(csDestroying))) Page->SetParent(nullptr);
  if (FActivePage == Page) {
    FActivePage = nullptr;
    TTabSheet* Next = nullptr;
    // After the erase, Index is the sheet that followed the removed one, so the right neighbour is
    // tried before those on the left.
    for (size_t I = Index; I < FPages.size() && Next == nullptr; ++I) {
      if (FPages[I]->TabVisible()) Next = FPages[I];
    }
    // Counts down without going below zero in an unsigned type: Index 2 visits 1 and 0, Index 0
    // visits nothing.
    for (size_t I = Index; I-- > 0 && Next == nullptr;) {
      if (FPages[I]->TabVisible()) Next = FPages[I];
    }
    ShowOnly(Next);
  }
  Rebuild();
}

// Switches the page without asking or telling the event handlers; SetActivePage adds them around
// it. A null Page hides all sheets.
void TPageControl::ShowOnly(TTabSheet* Page) {
  FActivePage = Page;
  for (TTabSheet* P : FPages) P->SetVisible(P == Page);
}

bool TPageControl::SetActivePage(TTabSheet* Page) {
  if (Page == FActivePage) return true;
  if (Page != nullptr && (Page->FPageControl != this || !Page->TabVisible())) return false;
  bool Allow = true;
  if (OnChanging) {
    FChangingTo = Page;
    CallEvent([&] { OnChanging(this, Allow); });
    FChangingTo = nullptr;
  }
  if (Allow) {
    ShowOnly(Page);
    if (OnChange) CallEvent([this] { OnChange(this); });
  }
  // Needed after a refusal too: a click has already moved the tab bar's current tab, and the
  // rebuild puts it back on the active page.
  Rebuild();
  // Compared afresh, because an OnChange handler may have activated another page meanwhile.
  return FActivePage == Page;
}

int32_t TPageControl::ActivePageIndex() const { return FActivePage != nullptr ? FActivePage->PageIndex() : -1; }

void TPageControl::SelectNextPage(bool GoForward) {
  const int32_t N = PageCount();
  if (N == 0) return;
  int32_t Start = ActivePageIndex();
  // Without an active page the start is chosen so that the first step lands on the first sheet
  // going forward, or on the last going back.
  if (Start < 0) Start = GoForward ? N - 1 : 0;
  for (int32_t Step = 1; Step <= N; ++Step) {
    // Adding N before the second % is needed because the remainder of a negative number is
    // negative: with 4 sheets, back from 0 gives -1, then 3. Step N comes round to the start
    // itself.
    int32_t I = ((Start + (GoForward ? Step : -Step)) % N + N) % N;
    if (Pages(I)->TabVisible()) {
      SetActivePage(Pages(I));
      return;
    }
  }
}

int32_t TPageControl::VisibleTabCount() const {
  return static_cast<int32_t>(std::count_if(FPages.begin(), FPages.end(), [](TTabSheet* P) { return P->TabVisible(); }));
}

TTabSheet* TPageControl::VisibleTab(int32_t Index) const {
  for (TTabSheet* P : FPages) {
    // Index counts down on visible tabs only, which matches the tab bar's numbering. With the
    // second of three sheets hidden, Index 1 gives the third.
    if (P->TabVisible() && Index-- == 0) return P;
  }
  return nullptr;
}

std::vector<std::u16string> TPageControl::ShownTabs() const {
  std::vector<std::u16string> Result;
  auto* W = ComWidget<TPageControlWidget>(this);
  for (int I = 0; I < W->Tabs->count(); ++I) Result.push_back(FromQString(W->Tabs->tabText(I)));
  return Result;
}

TRect TPageControl::TabRect(int32_t Index) const {
  auto* W = ComWidget<TPageControlWidget>(this);
  QRect R = W->Tabs->tabRect(Index);
  // tabRect is in the tab bar's coordinates; the result must be in the control's.
  QPoint TopLeft = W->Tabs->mapTo(W, R.topLeft());
  return Bounds(TopLeft.x(), TopLeft.y(), R.width(), R.height());
}

void TPageControl::SetTabStyle(TTabStyle Value) {
  FTabStyle = Value;
  Rebuild();
}
void TPageControl::SetBoldCurrentTab(bool Value) {
  FBoldCurrentTab = Value;
  Rebuild();
}
void TPageControl::SetUnselectedTabColor(TColor Value) {
  FUnselectedTabColor = Value;
  Rebuild();
}
void TPageControl::SetUnselectedTextColor(TColor Value) {
  FUnselectedTextColor = Value;
  Rebuild();
}

bool TPageControl::ChildKeyDown(uint16_t Key, TShiftState Shift) {
  if (Key != VK_TAB || !Shift.Contains(ssCtrl)) return false;
  SelectNextPage(!Shift.Contains(ssShift));
  return true;
}

void TPageControl::TabClicked(int32_t Index) {
  TTabSheet* Page = VisibleTab(Index);
  if (Page != nullptr) SetActivePage(Page);
}

// Empties the tab bar and fills it again from FPages, the one source of order, captions and
// colours. FRebuilding stays set throughout, so the signals this causes do not reach TabClicked.
void TPageControl::Rebuild() {
  auto* W = ComWidget<TPageControlWidget>(this);
  if (W == nullptr) return;
  FRebuilding = true;
  TPageTabBar* Tabs = W->Tabs;
  while (Tabs->count() > 0) Tabs->removeTab(Tabs->count() - 1);
  Tabs->Looks.clear();
  Tabs->Style = FTabStyle;
  // A tab bar index, which differs from the sheet's PageIndex when hidden tabs precede it.
  int Current = -1;
  for (TTabSheet* P : FPages) {
    if (!P->TabVisible()) continue;
    int I = Tabs->addTab(ToQString(P->Caption()));
    const bool Active = P == FActivePage;
    if (Active) Current = I;
    // The current tab wears its sheet's colour; the others the control's unselected colours.
    Tabs->Looks.push_back({ComQColor(Active ? P->TabColor() : FUnselectedTabColor),
                           ComQColor(Active ? P->Font().Color() : FUnselectedTextColor), Active && FBoldCurrentTab});
  }
  if (Current >= 0) Tabs->setCurrentIndex(Current);
  Tabs->update();
  FRebuilding = false;
}

void TPageControl::PlacePages() {
  auto* W = ComWidget<TPageControlWidget>(this);
  if (W != nullptr) W->Tabs->setGeometry(0, 0, Width(), TabHeight());
  // Sheets fill the area below the tab row: a control of 289 by 193 gives them top 24 and height
  // 169. A control lower than the row gives height 0, not a negative one.
  for (TTabSheet* P : FPages) P->SetBounds(0, TabHeight(), Width(), std::max(0, Height() - TabHeight()));
}

void TPageControl::Resized() {
  TWinControl::Resized();
  PlacePages();
}

}  // namespace kvr
