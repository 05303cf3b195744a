/*
 * Wraps Qt widgets as containers and dividers: each constructor hands a new widget to a
 * TControlPeer, attaches it and then sets the default bounds. Layout runs through Realign in the
 * base class, which calls ArrangeChildren first; its result tells whether the usual align and
 * anchor pass still follows. The scroll box only sizes its inner area there and returns false,
 * while the flow panel places the children itself and returns true. The bevel has no layout and
 * repaints from its stored shape and style.
 */
#include "platform/ui/uicontainers.h"

#include "platform/ui/uipeer.h"

#include <QGroupBox>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace kvr {

namespace {

}  // namespace

// ---- TGroupBox ----

TGroupBox::TGroupBox(TComponent* AOwner) : TWinControl(AOwner) {
  AttachPeer(std::make_unique<TControlPeer>(this, new QGroupBox()));
  SetTabStop(false);
  SetBounds(0, 0, 185, 105);
}

void TGroupBox::TextChanged() { WidgetAs<QGroupBox>(this)->setTitle(ToQString(StripAccelerator(Caption()))); }

// ---- TScrollBox ----

TScrollBox::TScrollBox(TComponent* AOwner) : TWinControl(AOwner) {
  auto* W = new QScrollArea();
  auto* Inner = new QWidget();
  W->setWidget(Inner);
  // The inner widget gets its size from ArrangeChildren; with true the scroll area would resize it
  // on its own.
  W->setWidgetResizable(false);
  auto Peer = std::make_unique<TControlPeer>(this, W);
  // SetParent puts the children's widgets into Client, so they scroll with the inner area.
  Peer->Client = Inner;
  AttachPeer(std::move(Peer));
  SetArrangesChildren();
  SetTabStop(false);
  SetBounds(0, 0, 185, 41);
}

// Aligned children are left out because their size follows the client area and says nothing of the
// room needed. Children at Left 10, Width 50 and Left 100, Width 80 give 180; with none the result
// is 0.
int32_t TScrollBox::ContentWidth() const {
  int32_t Right = 0;
  for (int32_t I = 0; I < ControlCount(); ++I) {
    TControl* C = Controls(I);
    if (C->Visible() && C->Align() == alNone) Right = std::max(Right, C->Left() + C->Width());
  }
  return Right;
}

int32_t TScrollBox::ContentHeight() const {
  int32_t Bottom = 0;
  for (int32_t I = 0; I < ControlCount(); ++I) {
    TControl* C = Controls(I);
    if (C->Visible() && C->Align() == alNone) Bottom = std::max(Bottom, C->Top() + C->Height());
  }
  return Bottom;
}

bool TScrollBox::ArrangeChildren() {
  auto* W = WidgetAs<QScrollArea>(this);
  // This is the viewport size without scroll bars, so bars that come and go do not change the
  // result. With a view of 185 x 41 and content of 300 x 30 the inner area becomes 300 x 41.
  QSize View = W->maximumViewportSize();
  W->widget()->resize(std::max(ContentWidth(), View.width()), std::max(ContentHeight(), View.height()));
  // The aligned and anchored children are placed as usual, on the inner area.
  return false;
}

void TScrollBox::ScrollInView(TControl* Control) {
  if (Control == nullptr || Control->Parent() != this) return;
  // The inner area must have its current size first, since it limits how far the bars can scroll.
  ArrangeChildren();
  // ensureVisible takes a point and margins around it: Left 200, Width 80 gives the point 240 with
  // margin 40, which covers 200 to 280.
  WidgetAs<QScrollArea>(this)->ensureVisible(Control->Left() + Control->Width() / 2, Control->Top() + Control->Height() / 2,
                                             Control->Width() / 2, Control->Height() / 2);
}

int32_t TScrollBox::HorzPosition() const { return WidgetAs<QScrollArea>(this)->horizontalScrollBar()->value(); }

int32_t TScrollBox::VertPosition() const { return WidgetAs<QScrollArea>(this)->verticalScrollBar()->value(); }

// ---- TFlowPanel ----

TFlowPanel::TFlowPanel(TComponent* AOwner) : TWinControl(AOwner) {
  auto* W = new QWidget();
  // A plain child QWidget does not paint its Window colour otherwise, so SetColor would not show.
  W->setAutoFillBackground(true);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetArrangesChildren();
  SetTabStop(false);
  SetBounds(0, 0, 185, 41);
}

void TFlowPanel::SetFlowStyle(TFlowStyle Value) {
  FFlowStyle = Value;
  Realign();
}

bool TFlowPanel::ArrangeChildren() {
  const TMargins& P = Padding();
  const bool Rows = FFlowStyle == fsLeftRightTopBottom;
  // Along: the direction items follow each other; Across: the direction of new rows (or columns).
  const int32_t Start = Rows ? P.Left : P.Top;
  const int32_t Limit = Rows ? ClientWidth() - P.Right : ClientHeight() - P.Bottom;
  int32_t Along = Start, Across = Rows ? P.Top : P.Left, Line = 0;
  for (int32_t I = 0; I < ControlCount(); ++I) {
    TControl* C = Controls(I);
    if (!C->Visible()) continue;
    TMargins M = C->AlignWithMargins() ? C->Margins() : TMargins{0, 0, 0, 0};
    const int32_t W = C->Width() + M.Left + M.Right, H = C->Height() + M.Top + M.Bottom;
    const int32_t Size = Rows ? W : H;
    // The first item of a line never wraps, even when it is larger than the limit. With limit 185,
    // no padding and widths 100, 80 and 50, the second ends at 180 and stays; the third would end
    // at 230 and starts a new row.
    if (Along > Start && Along + Size > Limit) {
      Along = Start;
      Across += Line;
      Line = 0;
    }
    if (Rows) C->SetBounds(Along + M.Left, Across + M.Top, C->Width(), C->Height());
    else C->SetBounds(Across + M.Left, Along + M.Top, C->Width(), C->Height());
    Along += Size;
    // The thickest item, margins included, decides how far the next line is moved.
    Line = std::max(Line, Rows ? H : W);
  }
  return true;
}

// ---- TBevel ----

class TBevelWidget : public QWidget {
 public:
  explicit TBevelWidget(TBevel* Owner) : FOwner(Owner) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter Painter(this);
    QColor Dark = QColorOf(clBtnShadow), Light = QColorOf(clBtnHighlight);
    // Swapping the two colours is all that makes a raised bevel; the shapes below are the same for
    // both styles.
    if (FOwner->FStyle == bsRaised) std::swap(Dark, Light);
    const int W = width(), H = height();
    // Each line is a dark one with a light one beside it.
    auto HLine = [&](int Y) {
      Painter.setPen(Dark);
      Painter.drawLine(0, Y, W - 1, Y);
      Painter.setPen(Light);
      Painter.drawLine(0, Y + 1, W - 1, Y + 1);
    };
    auto VLine = [&](int X) {
      Painter.setPen(Dark);
      Painter.drawLine(X, 0, X, H - 1);
      Painter.setPen(Light);
      Painter.drawLine(X + 1, 0, X + 1, H - 1);
    };
    switch (FOwner->FShape) {
      case bsBox:
        Painter.setPen(Dark);
        Painter.drawLine(0, 0, W - 1, 0);
        Painter.drawLine(0, 0, 0, H - 1);
        Painter.setPen(Light);
        Painter.drawLine(0, H - 1, W - 1, H - 1);
        Painter.drawLine(W - 1, 0, W - 1, H - 1);
        break;
      case bsFrame:
        Painter.setPen(Dark);
        // drawRect covers one pixel more than the given size: at width 50 the dark frame spans 0
        // to 48 and the light one 1 to 49.
        Painter.drawRect(0, 0, W - 2, H - 2);
        Painter.setPen(Light);
        Painter.drawRect(1, 1, W - 2, H - 2);
        break;
      case bsTopLine: HLine(0); break;
      // The pair of lines is two pixels thick, so it starts at H - 2 to end on the last row.
      case bsBottomLine: HLine(H - 2); break;
      case bsLeftLine: VLine(0); break;
      case bsRightLine: VLine(W - 2); break;
      case bsSpacer: break;
    }
  }

 private:
  TBevel* FOwner;
};

TBevel::TBevel(TComponent* AOwner) : TControl(AOwner) {
  AttachPeer(std::make_unique<TControlPeer>(this, new TBevelWidget(this)));
  SetBounds(0, 0, 50, 50);
}

void TBevel::SetShape(TBevelShape Value) {
  FShape = Value;
  Invalidate();
}

void TBevel::SetStyle(TBevelStyle Value) {
  FStyle = Value;
  Invalidate();
}

}  // namespace kvr
