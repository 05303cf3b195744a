/*
 * Draws and edits a diagram of blocks, lines and groups, and saves, loads, exports and prints it.
 * FItems holds the controls from bottom to top; each has a Qt graphics item in the scene,
 * restacked and refreshed as the control changes. The view turns mouse events into diagram
 * coordinates for MouseDown, MouseMove and MouseUp, which change block bounds; a changed block
 * makes its joined lines follow, refits its group and refreshes its item. Blocks describe their
 * shape, link points and text in percent of their box, and BoxToDiagram and DiagramToBox convert.
 * Loading builds the controls first and then links them by their index in the text, so that order
 * must match the saved one.
 */
#include "platform/ui/diagram/uidiagram.h"

#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uiprint.h"

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>
#include <QMouseEvent>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace kvr {

namespace {

// In screen pixels: HandleAt divides it by the zoom, so at 200% a handle is hit within 2.5 diagram
// units.
constexpr double HandleReach = 5;

QPointF Q(TDot P) { return QPointF(P.X, P.Y); }

// Open tells whether the current figure has a point to go on from. The first segment moves to its
// start, later ones draw a line there, so segments that meet stay one closed outline that can be
// filled. For an ellipse just the corner goes through Map and the size stays as given, so Map may
// shift an ellipse but not scale or turn it; the callers here pass points unchanged.
QPainterPath QtPath(const TDiagramPath& Path, const std::function<TDot(TDot)>& Map) {
  QPainterPath Out;
  Out.setFillRule(Path.FillMode() == fmWinding ? Qt::WindingFill : Qt::OddEvenFill);
  bool Open = false;
  for (const TDiagramPath::TCommand& C : Path.Commands()) {
    switch (C.Kind) {
      case TDiagramPath::pkStart: Open = false; break;
      case TDiagramPath::pkLine:
        if (!Open) Out.moveTo(Q(Map(C.P[0])));
        else Out.lineTo(Q(Map(C.P[0])));
        Out.lineTo(Q(Map(C.P[1])));
        Open = true;
        break;
      case TDiagramPath::pkBezier:
        if (!Open) Out.moveTo(Q(Map(C.P[0])));
        else Out.lineTo(Q(Map(C.P[0])));
        Out.cubicTo(Q(Map(C.P[1])), Q(Map(C.P[2])), Q(Map(C.P[3])));
        Open = true;
        break;
      case TDiagramPath::pkEllipse:
        Out.addEllipse(QRectF(Q(Map(C.P[0])), QSizeF(C.P[1].X, C.P[1].Y)));
        Open = false;
        break;
      case TDiagramPath::pkClose:
        Out.closeSubpath();
        Open = false;
        break;
    }
  }
  return Out;
}

Qt::PenStyle QtPenStyle(TPenStyle S) {
  switch (S) {
    case psDash: return Qt::DashLine;
    case psDot: return Qt::DotLine;
    case psDashDot: return Qt::DashDotLine;
    case psDashDotDot: return Qt::DashDotDotLine;
    case psClear: return Qt::NoPen;
    default: return Qt::SolidLine;
  }
}

QPen QtPen(const TDiagramPenStyle& P) {
  if (P.Style == psClear) return QPen(Qt::NoPen);
  QPen Pen(QtColor(P.Color), std::max(0, P.Width), QtPenStyle(P.Style));
  // Width 0 means a hairline: a cosmetic pen stays one device pixel wide whatever the zoom.
  Pen.setCosmetic(P.Width == 0);
  return Pen;
}

QBrush QtBrush(const TDiagramBrush& B) {
  if (B.Style == bsClear) return QBrush(Qt::NoBrush);
  // Indexed by the hatch value, so the entries must keep the order of THatchStyle. ReadBrush
  // bounds loaded values to hsNone through hsDiagCross.
  static constexpr Qt::BrushStyle Hatches[] = {Qt::SolidPattern, Qt::HorPattern, Qt::VerPattern, Qt::FDiagPattern,
                                               Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
  return QBrush(QtColor(B.Color), Hatches[B.Hatch]);
}

// Transparency is a percentage: 25 gives an opacity of 0.75.
double Opacity(const TDiagramControl& C) { return 1.0 - C.Transparency() / 100.0; }

// One bit for each restriction, at the place of its enumerator: those numbered 0 and 2 give 1 + 4
// = 5. The sum goes into saved text, so reordering the enumeration changes the meaning of stored
// diagrams, and crNoLink has to stay last for the loop to reach them all.
int64_t Bits(TDiagramRestrictions R) {
  int64_t B = 0;
  for (int I = 0; I <= crNoLink; ++I)
    if (R.Contains(static_cast<TDiagramRestriction>(I))) B |= int64_t{1} << I;
  return B;
}
TDiagramRestrictions RestrictionsOf(int64_t B) {
  TDiagramRestrictions R;
  for (int I = 0; I <= crNoLink; ++I)
    if (B & (int64_t{1} << I)) R.Include(static_cast<TDiagramRestriction>(I));
  return R;
}
// Same scheme as Bits, with fsStrikeOut as the last bit; the order of the styles is part of the
// text form.
int64_t StyleBits(TFontStyles S) {
  int64_t B = 0;
  for (int I = 0; I <= fsStrikeOut; ++I)
    if (S.Contains(static_cast<TFontStyle>(I))) B |= int64_t{1} << I;
  return B;
}
TFontStyles StylesOf(int64_t B) {
  TFontStyles S;
  for (int I = 0; I <= fsStrikeOut; ++I)
    if (B & (int64_t{1} << I)) S.Include(static_cast<TFontStyle>(I));
  return S;
}

// The values are read back by position, so the order here and in ReadPen must stay the same.
void WritePen(TDiagramPropertyWriter& W, std::u16string_view Name, const TDiagramPenStyle& P) {
  W.Add(Name).Int(P.Color).Int(P.Width).Int(P.Style);
}
TDiagramPenStyle ReadPen(const TDiagramProperty& P) {
  return TDiagramPenStyle{static_cast<TColor>(P.BoundedAt(0, INT32_MIN, INT32_MAX)),
                          static_cast<int32_t>(P.BoundedAt(1, 0, 100)),
                          static_cast<TPenStyle>(P.BoundedAt(2, psSolid, psDashDotDot))};
}
void WriteBrush(TDiagramPropertyWriter& W, std::u16string_view Name, const TDiagramBrush& B) {
  W.Add(Name).Int(B.Color).Int(B.Style).Int(B.Hatch);
}
TDiagramBrush ReadBrush(const TDiagramProperty& P) {
  return TDiagramBrush{static_cast<TColor>(P.BoundedAt(0, INT32_MIN, INT32_MAX)),
                       static_cast<TBrushStyle>(P.BoundedAt(1, bsSolid, bsClear)),
                       static_cast<THatchStyle>(P.BoundedAt(2, hsNone, hsDiagCross))};
}
double BoundedNumber(const TDiagramProperty& P, size_t I, double Min, double Max) {
  // The test is written as a negated range so that NaN, which fails every comparison, is refused
  // as well.
  double V = P.NumberAt(I);
  if (!(V >= Min && V <= Max)) throw EDiagramText(u"Diagram text, line " +
                                                  FromQString(QString::number(P.Line)) + u": a value is out of range");
  return V;
}

// Scale is the zoom as a factor, and dividing by it keeps the squares 6 pixels wide on screen: at
// 200% S is 1.5 units. The eight squares sit on the upright bounds even when the block is turned,
// where HandleAt looks for them too; custom handles are given in box percent and turn with the
// block.
void PaintHandles(QPainter& Painter, const TDiagramBlock& B, double Scale) {
  TRect R = B.BoundsRect();
  double S = 3 / Scale;
  Painter.setPen(QPen(Qt::black, 0));
  Painter.setBrush(Qt::white);
  double Xs[] = {double(R.Left), (R.Left + R.Right) / 2.0, double(R.Right)};
  double Ys[] = {double(R.Top), (R.Top + R.Bottom) / 2.0, double(R.Bottom)};
  for (int X = 0; X < 3; ++X)
    for (int Y = 0; Y < 3; ++Y)
      if (X != 1 || Y != 1) Painter.drawRect(QRectF(Xs[X] - S, Ys[Y] - S, 2 * S, 2 * S));
  Painter.setBrush(Qt::yellow);
  for (int32_t I = 0; I < B.CustomHandleCount(); ++I) {
    QPointF P = Q(B.BoxToDiagram(B.CustomHandle(I)));
    Painter.drawEllipse(P, S, S);
  }
}

// Paints from back to front: shadow, body, picture, text. The opacity covers the shadow and the
// body; it is set back to 1 before picture and text, which stay solid. Both of those are placed by
// the upright bounds and do not turn with the block.
void PaintBlock(QPainter& Painter, const TDiagramBlock& B) {
  QPainterPath Path = QtPath(B.DrawPath(), [](TDot P) { return P; });
  Painter.setOpacity(Opacity(B));
  if (B.Shadow().Visible) {
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QtColor(B.Shadow().Color));
    Painter.drawPath(Path.translated(B.Shadow().OffsetX, B.Shadow().OffsetY));
  }
  Painter.setBrush(QtBrush(B.Selected() ? B.SelBrush() : B.Brush()));
  Painter.setPen(QtPen(B.Pen()));
  Painter.drawPath(Path);
  Painter.setOpacity(1);
  TRect R = B.BoundsRect();
  if (B.Picture() != nullptr) {
    QImage Img = GraphicImage(*B.Picture());
    // Centred at the picture's own size, so one larger than the block reaches over its edges.
    Painter.drawImage(QPointF(R.Left + (R.Width() - Img.width()) / 2.0, R.Top + (R.Height() - Img.height()) / 2.0), Img);
  }
  for (int32_t I = 0; I < B.TextCellCount(); ++I) {
    const TTextCell& C = B.TextCells(I);
    if (!C.Visible || C.Text.empty()) continue;
    // Cell places are percent of the bounds: in a block 200 wide with Left 40, a cell with Left 10
    // and Width 50 starts at 60 and is 100 wide.
    QRectF Box(R.Left + R.Width() * C.Left / 100, R.Top + R.Height() * C.Top / 100, R.Width() * C.Width / 100,
               R.Height() * C.Height / 100);
    TFont Font;
    Font.SetName(C.FontName);
    Font.SetSize(C.FontSize);
    Font.SetStyle(C.FontStyle);
    Painter.setFont(QtFont(Font));
    Painter.setPen(QtColor(C.FontColor));
    int Flags = (C.Alignment == chLeft ? Qt::AlignLeft : C.Alignment == chRight ? Qt::AlignRight : Qt::AlignHCenter) |
                (C.VertAlign == cvTop ? Qt::AlignTop : C.VertAlign == cvBottom ? Qt::AlignBottom : Qt::AlignVCenter);
    if (C.WordWrap) Flags |= Qt::TextWordWrap;
    if (!C.Clip) Flags |= Qt::TextDontClip;
    // The clip of one cell must not reach the next, so it is set between save and restore;
    // intersecting keeps a clip the painter already had.
    Painter.save();
    if (C.Clip) Painter.setClipRect(Box, Qt::IntersectClip);
    Painter.drawText(Box, Flags, ToQString(C.Text));
    Painter.restore();
  }
}

// U points from the tip back along the line and N stands square to it. With the tip at (100, 0),
// the line coming from (0, 0) and Size 8, Back is (92, 0) and the corners of a solid arrow are
// (92, -4) and (92, 4). A line shorter than half a unit has no usable direction and gets no arrow,
// which also keeps the division away from zero.
void PaintArrow(QPainter& Painter, const TLineArrow& A, QPointF Tip, QPointF From) {
  if (A.Shape == asNone) return;
  QLineF L(Tip, From);
  if (L.length() < 0.5) return;
  QPointF U = (From - Tip) / L.length();
  QPointF N(-U.y(), U.x());
  double S = A.Size;
  QPointF Back = Tip + U * S;
  switch (A.Shape) {
    case asSolidArrow: Painter.drawPolygon(QPolygonF({Tip, Back + N * S / 2, Back - N * S / 2})); break;
    case asLineArrow:
      Painter.drawLine(Tip, Back + N * S / 2);
      Painter.drawLine(Tip, Back - N * S / 2);
      break;
    case asDiamond:
      Painter.drawPolygon(QPolygonF({Tip, Tip + U * S / 2 + N * S / 3, Back, Tip + U * S / 2 - N * S / 3}));
      break;
    case asEllipse: Painter.drawEllipse(Tip + U * S / 2, S / 2, S / 2); break;
    default: break;
  }
}

// The course is drawn with no brush, so that a bent path is not filled; then the brush takes the
// pen's colour for solid arrow heads. Arrows point along the straight line between the two end
// points, whatever course GetLinePath gives.
void PaintLine(QPainter& Painter, const TDiagramLine& L) {
  QPointF A = Q(L.EndPoint(0)), B = Q(L.EndPoint(1));
  Painter.setOpacity(Opacity(L));
  QPen Pen = QtPen(L.Selected() ? L.SelectedPen() : L.Pen());
  Painter.setPen(Pen);
  TDiagramPath Course;
  L.GetLinePath(Course);
  Painter.setBrush(Qt::NoBrush);
  Painter.drawPath(QtPath(Course, [](TDot P) { return P; }));
  Painter.setBrush(Pen.color());
  PaintArrow(Painter, L.SourceArrow(), A, B);
  PaintArrow(Painter, L.TargetArrow(), B, A);
  Painter.setOpacity(1);
}

// Shared by the screen items and by PaintAll for pictures and print. A control that is neither
// block nor line paints nothing.
void PaintControl(QPainter& Painter, const TDiagramControl& C) {
  if (auto* B = dynamic_cast<const TDiagramBlock*>(&C)) PaintBlock(Painter, *B);
  else if (auto* L = dynamic_cast<const TDiagramLine*>(&C)) PaintLine(Painter, *L);
}

// T is the place of the nearest point along the segment, held to 0..1 so that beyond an end the
// distance to that end counts. For A (0, 0) and B (10, 0), the point (5, 3) is 3 away, and (13, 4)
// has T held to 1 and is 5 away. A segment of no length is measured from A.
double SegmentDistance(TDot P, TDot A, TDot B) {
  double DX = B.X - A.X, DY = B.Y - A.Y;
  double Len = DX * DX + DY * DY;
  double T = Len > 0 ? std::clamp(((P.X - A.X) * DX + (P.Y - A.Y) * DY) / Len, 0.0, 1.0) : 0.0;
  return std::hypot(P.X - (A.X + T * DX), P.Y - (A.Y + T * DY));
}

}  // namespace

// The Qt side of a surface: one graphics item per control, stacked as the controls are.
class TDiagramItem : public QGraphicsItem {
 public:
  TDiagramItem(TDiagramControl* Control, const TDiagram* Diagram) : FControl(Control), FDiagram(Diagram) {}
  // Cached, since Qt asks for it while the control may be half destroyed.
  QRectF boundingRect() const override { return FRect; }
  void paint(QPainter* Painter, const QStyleOptionGraphicsItem*, QWidget*) override {
    Painter->setRenderHint(QPainter::Antialiasing);
    PaintControl(*Painter, *FControl);
    // Handles are painted here and not in PaintControl, so exported and printed pictures show
    // none.
    if (auto* B = dynamic_cast<TDiagramBlock*>(FControl); B != nullptr && B->Selected())
      PaintHandles(*Painter, *B, FDiagram->Zoom() / 100.0);
  }
  void Refresh() {
    // Qt must hear of the change before boundingRect returns another value, or its scene index
    // would keep the old place. The margin of 8 units leaves room for what is painted across the
    // edge, such as handles, which reach 3 units out at 100% zoom.
    prepareGeometryChange();
    TRect R = FControl->DisplayRect();
    FRect = QRectF(R.Left, R.Top, R.Width(), R.Height()).adjusted(-8, -8, 8, 8);
    setVisible(FControl->Visible() && FDiagram->LayerVisible(FControl->Layer()));
    update();
  }

 private:
  TDiagramControl* FControl;
  const TDiagram* FDiagram;
  QRectF FRect;
};

// The widget of a surface: it holds no diagram state of its own, but maps events to diagram
// coordinates and passes them to FOwner.
class TDiagramView : public QGraphicsView {
 public:
  TDiagramView(QGraphicsScene* Scene, TDiagram* Owner) : QGraphicsView(Scene), FOwner(Owner) {
    setFocusPolicy(Qt::StrongFocus);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Zooming must not scroll by itself; the surface sets the position where it wants one, as
    // ZoomToFit does.
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setFrameShape(QFrame::NoFrame);
    // Moves without a button pressed set the pointer's shape over controls that have one.
    viewport()->setMouseTracking(true);
  }

 protected:
  // Undoes scroll and zoom, so the surface works in diagram units throughout.
  TDot At(QMouseEvent* E) {
    QPointF P = mapToScene(E->position().toPoint());
    return TDot{P.x(), P.y()};
  }
  void mousePressEvent(QMouseEvent* E) override {
    if (E->button() != Qt::LeftButton) return;
    setFocus();
    TShiftState Shift;
    if (E->modifiers() & Qt::ShiftModifier) Shift.Include(ssShift);
    if (E->modifiers() & Qt::ControlModifier) Shift.Include(ssCtrl);
    TDot P = At(E);
    FOwner->CallEvent([&] { FOwner->MouseDown(P, Shift); });
  }
  void mouseMoveEvent(QMouseEvent* E) override {
    // No left button means hovering, not dragging. unsetCursor drops the shape left by the control
    // the pointer was over before.
    if (!(E->buttons() & Qt::LeftButton)) {
      TCursor Cursor = FOwner->CursorAt(At(E));
      if (Cursor == crDefault) viewport()->unsetCursor();
      else viewport()->setCursor(CursorShapeOf(Cursor));
      return;
    }
    TDot P = At(E);
    FOwner->CallEvent([&] { FOwner->MouseMove(P); });
  }
  void mouseReleaseEvent(QMouseEvent* E) override {
    if (E->button() != Qt::LeftButton) return;
    TDot P = At(E);
    FOwner->CallEvent([&] { FOwner->MouseUp(P); });
  }
  // Qt sends this in place of the second press, so no new drag begins, and the release that
  // follows finds msNone in MouseUp.
  void mouseDoubleClickEvent(QMouseEvent* E) override {
    TDot P = At(E);
    FOwner->CallEvent([&] { FOwner->DblClick(P); });
  }
  // Left unhandled on purpose: the graphics view would scroll on the arrow keys, which here move
  // the selection through ChildKeyDown.
  void keyPressEvent(QKeyEvent* E) override { E->ignore(); }
  void drawBackground(QPainter* Painter, const QRectF& Rect) override {
    QGraphicsView::drawBackground(Painter, Rect);
    if (!FOwner->GridVisible()) return;
    constexpr int32_t G = TDiagram::GridSize;
    Painter->setPen(QPen(QColor(0xB0, 0xB0, 0xB0), 0));
    // Starts at the grid multiple at or before the edge, so the dots stay put while parts are
    // redrawn. With G at 8, an edge at 13 starts at 8 and one at -3 starts at -8.
    for (double X = std::floor(Rect.left() / G) * G; X <= Rect.right(); X += G)
      for (double Y = std::floor(Rect.top() / G) * G; Y <= Rect.bottom(); Y += G) Painter->drawPoint(QPointF(X, Y));
  }
  bool viewportEvent(QEvent* E) override {
    if (E->type() != QEvent::ToolTip) return QGraphicsView::viewportEvent(E);
    QPointF P = mapToScene(static_cast<QHelpEvent*>(E)->pos());
    std::u16string Shown;
    FOwner->CallEvent([&] { Shown = FOwner->ShowHintAt(TDot{P.x(), P.y()}); });
    // Without this the hint of the control left behind would stay up over empty ground. The event
    // counts as handled either way.
    if (Shown.empty()) QToolTip::hideText();
    return true;
  }

 public:
  TDiagram* Owner() const { return FOwner; }

 private:
  TDiagram* FOwner;
};

namespace {

// Shows a control's own menu on a right click over it. Installed on the application (again by each new
// surface, so that it comes before the widget layer's filter, which would show the surface's menu).
class TDiagramMenuFilter : public QObject {
 public:
  // The event can arrive at the view or at its viewport, so both lead to the surface; another
  // child of the view is let through. False passes the event on, so a place without a control's
  // own menu still gets the usual handling.
  bool eventFilter(QObject* Object, QEvent* Event) override {
    if (Event->type() != QEvent::ContextMenu) return false;
    auto* Widget = qobject_cast<QWidget*>(Object);
    if (Widget == nullptr) return false;
    auto* View = dynamic_cast<TDiagramView*>(Widget);
    if (View == nullptr && Widget->parentWidget() != nullptr) {
      View = dynamic_cast<TDiagramView*>(Widget->parentWidget());
      if (View != nullptr && View->viewport() != Widget) View = nullptr;
    }
    if (View == nullptr) return false;
    auto* E = static_cast<QContextMenuEvent*>(Event);
    // The global position goes through the viewport, whose coordinates mapToScene expects.
    QPointF Scene = View->mapToScene(View->viewport()->mapFromGlobal(E->globalPos()));
    TDiagram* Surface = View->Owner();
    TDiagramControl* Control = Surface->MenuControlAt(TDot{Scene.x(), Scene.y()});
    if (Control == nullptr) return false;
    TPopupMenu* Menu = Control->PopupMenu();
    Menu->SetPopupComponent(Surface);
    Menu->Popup(E->globalPos().x(), E->globalPos().y());
    return true;
  }
};

void InstallDiagramMenuFilter() {
  static TDiagramMenuFilter* Filter = new TDiagramMenuFilter;
  if (QCoreApplication::instance() == nullptr) return;
  // Qt asks the filter installed last first, so taking the one shared filter out and putting it
  // back moves it to the front. Without an application object there is nothing to install on.
  QCoreApplication::instance()->removeEventFilter(Filter);
  QCoreApplication::instance()->installEventFilter(Filter);
}

}  // namespace

// Items owns the graphics items, though the scene lists them too. Members are destroyed in reverse
// order, so the items go while Scene still exists and take themselves out; otherwise the scene
// would delete them a second time.
struct TDiagramScene {
  QGraphicsScene Scene;
  TDiagramView* View = nullptr;
  std::unordered_map<const TDiagramControl*, std::unique_ptr<TDiagramItem>> Items;
};

// ---- path

void TDiagramPath::AddLine(TDot A, TDot B) { FCommands.push_back({pkLine, {A, B, {}, {}}}); }

// Four points give three segments; the last is not joined to the first, which is left to
// CloseFigure. Fewer than two points add nothing.
void TDiagramPath::AddLines(const std::vector<TDot>& Points) {
  for (size_t I = 1; I < Points.size(); ++I) AddLine(Points[I - 1], Points[I]);
}

void TDiagramPath::AddBezier(TDot P0, TDot P1, TDot P2, TDot P3) {
  FCommands.push_back({pkBezier, {P0, P1, P2, P3}});
}

void TDiagramPath::AddEllipse(double X, double Y, double Width, double Height) {
  // The second point carries the size, not a position, so code that maps the points of a path has
  // to treat an ellipse apart, as QtPath and DrawPath do.
  FCommands.push_back({pkEllipse, {TDot{X, Y}, TDot{Width, Height}, {}, {}}});
}

// ---- controls

TDiagramControl::~TDiagramControl() { SetDiagram(nullptr); }

// Detach runs while FDiagram still names the old surface, and Attach after it names the new one,
// since refreshing from Changed goes through this pointer. The same surface again is ignored,
// which keeps the control's place in the stack.
void TDiagramControl::SetDiagram(TDiagram* Value) {
  if (Value == FDiagram) return;
  if (FDiagram != nullptr) FDiagram->Detach(this);
  FDiagram = Value;
  if (FDiagram != nullptr) FDiagram->Attach(this);
}

// The menu is not owned. The free notification lets Notification clear the pointer when the menu
// goes first.
void TDiagramControl::SetPopupMenu(TPopupMenu* Value) {
  if (Value == FPopupMenu) return;
  if (FPopupMenu != nullptr) RemoveFreeNotification(FPopupMenu);
  FPopupMenu = Value;
  if (FPopupMenu != nullptr) FreeNotification(FPopupMenu);
}

void TDiagramControl::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FPopupMenu) FPopupMenu = nullptr;
}

void TDiagramControl::SetVisible(bool Value) {
  FVisible = Value;
  Changed();
}
void TDiagramControl::SetLayer(int32_t Value) {
  FLayer = Value;
  Changed();
}
void TDiagramControl::SetSelected(bool Value) {
  // Leaving early on the same value keeps OnSelectionChange to real changes. crNoSelect is not
  // tested here; MouseDown and SelectAll do that before they call.
  if (Value == FSelected) return;
  FSelected = Value;
  Changed();
  if (FDiagram != nullptr) FDiagram->SelectionChanged();
}
void TDiagramControl::SetTransparency(int32_t Value) {
  FTransparency = std::clamp(Value, 0, 100);
  Changed();
}
void TDiagramControl::Changed() {
  if (FDiagram != nullptr) FDiagram->ControlChanged(this);
}

void TDiagramControl::WriteProperties(TDiagramPropertyWriter& W) const {
  if (!Name().empty()) W.Add(u"Name").Str(Name());
  W.Add(u"Visible").Bool(FVisible);
  W.Add(u"Layer").Int(FLayer);
  W.Add(u"Restrictions").Int(Bits(FRestrictions));
  W.Add(u"Transparency").Int(FTransparency);
}

// Sets the fields without Changed, because ApplyDocument reads the properties before the control
// joins the surface, and Attach refreshes it then. False means the name is unknown here, so a
// derived class tries its own. A name must be valid and free within the owner, or loading stops
// with an error.
bool TDiagramControl::ReadProperty(const TDiagramProperty& P) {
  if (P.Name == u"Name") {
    const std::u16string& N = P.TextAt(0);
    if (!IsValidIdent(N) || (Owner() != nullptr && Owner()->FindComponent(N) != nullptr))
      throw EDiagramText(u"Diagram text, line " + FromQString(QString::number(P.Line)) + u": the name " + N +
                         u" is not valid or not unique");
    SetName(N);
  } else if (P.Name == u"Visible") FVisible = BoolOf(P, 0);
  else if (P.Name == u"Layer") FLayer = static_cast<int32_t>(P.BoundedAt(0, -1000, 1000));
  else if (P.Name == u"Restrictions") FRestrictions = RestrictionsOf(P.BoundedAt(0, 0, (1 << (crNoLink + 1)) - 1));
  else if (P.Name == u"Transparency") FTransparency = static_cast<int32_t>(P.BoundedAt(0, 0, 100));
  else return false;
  return true;
}

// Link points are in percent of the block's box, so they follow when it is moved, resized or
// turned.
TDiagramBlock::TDiagramBlock(TComponent* AOwner) : TDiagramControl(AOwner) {
  // The four middles of the edges, as lines usually join a block.
  FLinks = {{50, 0, loTop}, {100, 50, loRight}, {50, 100, loBottom}, {0, 50, loLeft}};
}

// The block leaves its group and the surface while its own parts are still there. Each line end
// joined to it then takes its last position as a free point. Changed is called in a second loop,
// after the last end is let go, because refreshing a line asks EndPoint, which would otherwise ask
// this block again.
TDiagramBlock::~TDiagramBlock() {
  if (FGroup != nullptr) FGroup->Remove(this);
  SetDiagram(nullptr);
  std::vector<TDiagramLine*> Lines = std::move(FLines);
  for (TDiagramLine* L : Lines)
    for (auto& E : L->FEnds)
      if (E.Block == this) {
        E.Free = LinkPointPos(E.Link);
        E.Block = nullptr;
      }
  for (TDiagramLine* L : Lines) L->Changed();
}

// Sizes below the minimum are raised to it, and unchanged bounds stop here. BoundsChanged runs
// first so that a group can carry its members along, then joined lines follow, then the enclosing
// group is refitted. FPlacing is set while that group is itself moving its members, and skipping
// Refit then prevents the two from calling each other in a circle.
void TDiagramBlock::SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  TRect R = Bounds(Left, Top, std::max(Width, FMinWidth), std::max(Height, FMinHeight));
  if (R == FBounds) return;
  TRect Old = FBounds;
  FBounds = R;
  BoundsChanged(Old);
  GeometryChanged();
  if (FGroup != nullptr && !FGroup->FPlacing) FGroup->Refit();
}
void TDiagramBlock::SetMinSize(int32_t Width, int32_t Height) {
  FMinWidth = std::max(1, Width);
  FMinHeight = std::max(1, Height);
  // Passing the present bounds again makes SetBounds enlarge a block that is now too small.
  SetBounds(FBounds.Left, FBounds.Top, FBounds.Width(), FBounds.Height());
}
void TDiagramBlock::SetAngle(double Value) {
  // The sign is kept: 450 becomes 90 and -450 becomes -90. A value that is not finite becomes 0,
  // since NaN would spread into each position worked out from the angle.
  FAngle = std::isfinite(Value) ? std::fmod(Value, 360.0) : 0.0;
  GeometryChanged();
}
void TDiagramBlock::SetShape(TBlockShape Value) {
  FShape = Value;
  Changed();
}
void TDiagramBlock::SetPen(const TDiagramPenStyle& Value) {
  FPen = Value;
  Changed();
}
void TDiagramBlock::SetBrush(const TDiagramBrush& Value) {
  FBrush = Value;
  Changed();
}
void TDiagramBlock::SetSelBrush(const TDiagramBrush& Value) {
  FSelBrush = Value;
  Changed();
}
void TDiagramBlock::SetShadow(const TDiagramShadow& Value) {
  FShadow = Value;
  Changed();
}
void TDiagramBlock::SetTextCells(int32_t Index, const TTextCell& Value) {
  FCells.at(Index) = Value;
  Changed();
}
int32_t TDiagramBlock::AddTextCell(const TTextCell& Value) {
  FCells.push_back(Value);
  Changed();
  return TextCellCount() - 1;
}
void TDiagramBlock::ClearTextCells() {
  FCells.clear();
  Changed();
}
// No line can be joined to a point that has just been added, so unlike SetLinkPoints this moves no
// lines.
int32_t TDiagramBlock::AddLinkPoint(const TLinkPoint& Value) {
  FLinks.push_back(Value);
  return LinkPointCount() - 1;
}
void TDiagramBlock::SetLinkPoints(int32_t Index, const TLinkPoint& Value) {
  FLinks.at(Index) = Value;
  GeometryChanged();
}
void TDiagramBlock::ClearLinkPoints() {
  // The ends are freed while FLinks is still filled, because LinkPointPos reads it. The list is
  // moved out first, so the block no longer counts these lines as joined.
  std::vector<TDiagramLine*> Lines = std::move(FLines);
  for (TDiagramLine* L : Lines)
    for (auto& E : L->FEnds)
      if (E.Block == this) {
        E.Free = LinkPointPos(E.Link);
        E.Block = nullptr;
      }
  FLinks.clear();
  for (TDiagramLine* L : Lines) L->Changed();
  Changed();
}

// From percent of the box to diagram units, turned about the centre; y grows downwards, so a
// positive angle turns clockwise. For bounds 100 wide and 40 high at (0, 0) and an angle of 90,
// the point (100, 50), the middle of the right edge, lands at (50, 70).
TDot TDiagramBlock::BoxToDiagram(TDot P) const {
  double CX = (FBounds.Left + FBounds.Right) / 2.0, CY = (FBounds.Top + FBounds.Bottom) / 2.0;
  double X = FBounds.Left + FBounds.Width() * P.X / 100 - CX, Y = FBounds.Top + FBounds.Height() * P.Y / 100 - CY;
  if (FAngle == 0) return TDot{X + CX, Y + CY};
  double A = FAngle * M_PI / 180, C = std::cos(A), S = std::sin(A);
  return TDot{CX + X * C - Y * S, CY + X * S + Y * C};
}

// The inverse of BoxToDiagram: turns back by the negative angle, then scales to percent, so (50,
// 70) in the example there gives (100, 50). Sizes under 1 count as 1 to keep the division defined.
// Hit tests use it to treat a turned block as an upright one.
TDot TDiagramBlock::DiagramToBox(TDot P) const {
  double CX = (FBounds.Left + FBounds.Right) / 2.0, CY = (FBounds.Top + FBounds.Bottom) / 2.0;
  double X = P.X - CX, Y = P.Y - CY;
  if (FAngle != 0) {
    double A = -FAngle * M_PI / 180, C = std::cos(A), S = std::sin(A);
    double RX = X * C - Y * S, RY = X * S + Y * C;
    X = RX;
    Y = RY;
  }
  double W = std::max(1, FBounds.Width()), H = std::max(1, FBounds.Height());
  return TDot{(X + CX - FBounds.Left) * 100 / W, (Y + CY - FBounds.Top) * 100 / H};
}

TDot TDiagramBlock::LinkPointPos(int32_t Index) const {
  const TLinkPoint& L = FLinks.at(Index);
  return BoxToDiagram(TDot{L.X, L.Y});
}

// Drawn in a box of 100 by 100, which DrawPath stretches to the bounds. Rounded corners therefore
// take 10 percent of each side: in a block of 200 by 50 they are 20 wide and 5 high.
void TDiagramBlock::GetBlockPath(TDiagramPath& Path) const {
  switch (FShape) {
    case bsEllipse: Path.AddEllipse(0, 0, 100, 100); break;
    case bsDiamond:
      Path.StartFigure();
      Path.AddLines({{50, 0}, {100, 50}, {50, 100}, {0, 50}});
      Path.CloseFigure();
      break;
    case bsRoundRect:
      Path.StartFigure();
      Path.AddLines({{10, 0}, {90, 0}});
      Path.AddBezier({90, 0}, {100, 0}, {100, 0}, {100, 10});
      Path.AddLines({{100, 10}, {100, 90}});
      Path.AddBezier({100, 90}, {100, 100}, {100, 100}, {90, 100});
      Path.AddLines({{90, 100}, {10, 100}});
      Path.AddBezier({10, 100}, {0, 100}, {0, 100}, {0, 90});
      Path.AddLines({{0, 90}, {0, 10}});
      Path.AddBezier({0, 10}, {0, 0}, {0, 0}, {10, 0});
      Path.CloseFigure();
      break;
    default:
      Path.StartFigure();
      Path.AddLines({{0, 0}, {100, 0}, {100, 100}, {0, 100}});
      Path.CloseFigure();
  }
}

// Gives the outline in diagram units with the turn applied, so callers need no transform of their
// own. Start and close commands carry no positions and are passed on as they are.
TDiagramPath TDiagramBlock::DrawPath() const {
  TDiagramPath Box;
  GetBlockPath(Box);
  TDiagramPath Out;
  Out.SetFillMode(Box.FillMode());
  for (const TDiagramPath::TCommand& C : Box.Commands()) {
    if (C.Kind == TDiagramPath::pkEllipse) {
      // An ellipse does not survive a turn as a box, so it goes as its four curves.
      double X = C.P[0].X, Y = C.P[0].Y, W = C.P[1].X, H = C.P[1].Y, K = 0.5522847498;
      double CX = X + W / 2, CY = Y + H / 2, RX = W / 2, RY = H / 2;
      auto M = [&](double PX, double PY) { return BoxToDiagram(TDot{PX, PY}); };
      Out.StartFigure();
      Out.AddBezier(M(CX + RX, CY), M(CX + RX, CY + K * RY), M(CX + K * RX, CY + RY), M(CX, CY + RY));
      Out.AddBezier(M(CX, CY + RY), M(CX - K * RX, CY + RY), M(CX - RX, CY + K * RY), M(CX - RX, CY));
      Out.AddBezier(M(CX - RX, CY), M(CX - RX, CY - K * RY), M(CX - K * RX, CY - RY), M(CX, CY - RY));
      Out.AddBezier(M(CX, CY - RY), M(CX + K * RX, CY - RY), M(CX + RX, CY - K * RY), M(CX + RX, CY));
      Out.CloseFigure();
      continue;
    }
    TDiagramPath::TCommand M = C;
    if (C.Kind != TDiagramPath::pkStart && C.Kind != TDiagramPath::pkClose)
      for (TDot& P : M.P) P = BoxToDiagram(P);
    Out.Add(M);
  }
  return Out;
}

TRect TDiagramBlock::DisplayRect() const {
  QRectF R = QtPath(DrawPath(), [](TDot P) { return P; }).boundingRect();
  // A turned outline can leave the upright bounds while picture and text stay in them, so both
  // areas count.
  R = R.united(QRectF(FBounds.Left, FBounds.Top, FBounds.Width(), FBounds.Height()));
  // Half of the pen lies outside the outline, plus one unit for rounding and smoothing: a width of
  // 3 gives 2.
  int32_t Pad = FPen.Width / 2 + 1;
  int32_t SX = FShadow.Visible ? std::max(0, FShadow.OffsetX) : 0, SY = FShadow.Visible ? std::max(0, FShadow.OffsetY) : 0;
  return TRect{static_cast<int32_t>(std::floor(R.left())) - Pad, static_cast<int32_t>(std::floor(R.top())) - Pad,
               static_cast<int32_t>(std::ceil(R.right())) + Pad + SX, static_cast<int32_t>(std::ceil(R.bottom())) + Pad + SY};
}

// Must run after the new bounds or angle are stored, because Follow reads the link positions back
// from this block.
void TDiagramBlock::GeometryChanged() {
  for (TDiagramLine* L : FLines) L->Follow();
  Changed();
  if (Diagram() != nullptr) Diagram()->BlockMoved(this);
}

void TDiagramBlock::WriteProperties(TDiagramPropertyWriter& W) const {
  TDiagramControl::WriteProperties(W);
  W.Add(u"Bounds").Int(FBounds.Left).Int(FBounds.Top).Int(FBounds.Width()).Int(FBounds.Height());
  W.Add(u"MinSize").Int(FMinWidth).Int(FMinHeight);
  if (FAngle != 0) W.Add(u"Angle").Num(FAngle);
  W.Add(u"Shape").Int(FShape);
  WritePen(W, u"Pen", FPen);
  WriteBrush(W, u"Brush", FBrush);
  WriteBrush(W, u"SelBrush", FSelBrush);
  W.Add(u"Shadow").Bool(FShadow.Visible).Int(FShadow.Color).Int(FShadow.OffsetX).Int(FShadow.OffsetY);
  for (const TTextCell& C : FCells)
    W.Add(u"Cell").Str(C.Text).Str(C.FontName).Int(C.FontSize).Int(C.FontColor).Int(StyleBits(C.FontStyle))
        .Int(C.Alignment).Int(C.VertAlign).Bool(C.WordWrap).Bool(C.Clip).Bool(C.Visible)
        .Num(C.Left).Num(C.Top).Num(C.Width).Num(C.Height);
  for (const TLinkPoint& L : FLinks) W.Add(u"LinkPoint").Num(L.X).Num(L.Y).Int(L.Orientation);
}

void TDiagramBlock::SetPicture(const TGraphic* Value) {
  // Null or an empty graphic takes the picture away. Otherwise the block assigns it to a bitmap of
  // its own and keeps no pointer to Value.
  if (Value == nullptr || Value->Empty()) FPicture.reset();
  else {
    if (FPicture == nullptr) FPicture = std::make_unique<TBitmap>();
    FPicture->Assign(Value);
  }
  Changed();
}

// Has to precede the properties of a control. The flags make the first Cell or LinkPoint read
// replace the ones the constructor made, while later ones add to it: a TTextBlock saved with two
// cells comes back with two, not three. Text without such entries keeps the constructor's.
void TDiagramBlock::BeginReading() { FCellsRead = FLinksRead = false; }

// Values are bounded before they are cast to an enumeration or stored. The fields are set
// directly, without SetBounds, so no line or group reacts while the block is half read. Repeated
// entries are counted against a maximum, which stops a text from growing a block without end.
bool TDiagramBlock::ReadProperty(const TDiagramProperty& P) {
  if (TDiagramControl::ReadProperty(P)) return true;
  if (P.Name == u"Bounds") {
    FBounds = Bounds(static_cast<int32_t>(P.BoundedAt(0, -MaxExtent, MaxExtent)),
                     static_cast<int32_t>(P.BoundedAt(1, -MaxExtent, MaxExtent)),
                     static_cast<int32_t>(P.BoundedAt(2, 0, MaxExtent)), static_cast<int32_t>(P.BoundedAt(3, 0, MaxExtent)));
  } else if (P.Name == u"MinSize") {
    FMinWidth = static_cast<int32_t>(P.BoundedAt(0, 1, MaxExtent));
    FMinHeight = static_cast<int32_t>(P.BoundedAt(1, 1, MaxExtent));
  } else if (P.Name == u"Angle") FAngle = BoundedNumber(P, 0, -360, 360);
  else if (P.Name == u"Shape") FShape = static_cast<TBlockShape>(P.BoundedAt(0, bsRectangle, bsDiamond));
  else if (P.Name == u"Pen") FPen = ReadPen(P);
  else if (P.Name == u"Brush") FBrush = ReadBrush(P);
  else if (P.Name == u"SelBrush") FSelBrush = ReadBrush(P);
  else if (P.Name == u"Shadow") {
    FShadow = TDiagramShadow{BoolOf(P, 0), static_cast<TColor>(P.BoundedAt(1, INT32_MIN, INT32_MAX)),
                             static_cast<int32_t>(P.BoundedAt(2, -100, 100)), static_cast<int32_t>(P.BoundedAt(3, -100, 100))};
  } else if (P.Name == u"Cell") {
    if (!FCellsRead) FCells.clear();
    FCellsRead = true;
    if (TextCellCount() >= MaxTextCells) throw EDiagramText(u"Diagram text: a block has too many text cells");
    TTextCell C;
    C.Text = P.TextAt(0);
    C.FontName = P.TextAt(1);
    C.FontSize = static_cast<int32_t>(P.BoundedAt(2, 1, 500));
    C.FontColor = static_cast<TColor>(P.BoundedAt(3, INT32_MIN, INT32_MAX));
    C.FontStyle = StylesOf(P.BoundedAt(4, 0, 15));
    C.Alignment = static_cast<TCellHorzAlign>(P.BoundedAt(5, chLeft, chRight));
    C.VertAlign = static_cast<TCellVertAlign>(P.BoundedAt(6, cvTop, cvBottom));
    C.WordWrap = BoolOf(P, 7);
    C.Clip = BoolOf(P, 8);
    C.Visible = BoolOf(P, 9);
    C.Left = BoundedNumber(P, 10, -10000, 10000);
    C.Top = BoundedNumber(P, 11, -10000, 10000);
    C.Width = BoundedNumber(P, 12, 0, 10000);
    C.Height = BoundedNumber(P, 13, 0, 10000);
    FCells.push_back(std::move(C));
  } else if (P.Name == u"LinkPoint") {
    if (!FLinksRead) FLinks.clear();
    FLinksRead = true;
    if (LinkPointCount() >= MaxLinkPoints) throw EDiagramText(u"Diagram text: a block has too many link points");
    FLinks.push_back(TLinkPoint{BoundedNumber(P, 0, -1000, 1000), BoundedNumber(P, 1, -1000, 1000),
                                static_cast<TLinkOrientation>(P.BoundedAt(2, loNone, loBottom))});
  } else return false;
  return true;
}

// With clear pen and brushes the frame itself stays unseen, and selecting a group shows its
// handles.
TDiagramGroup::TDiagramGroup(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetPen(TDiagramPenStyle{clGray, 0, psClear});
  SetBrush(TDiagramBrush{clWhite, bsClear, hsNone});
  SetSelBrush(TDiagramBrush{clWhite, bsClear, hsNone});
}

TDiagramGroup::~TDiagramGroup() {
  // Members are not owned and stay on the surface; they only lose their pointer to the group. The
  // base destructor then takes the group out of one around it.
  for (TDiagramBlock* M : FMembers) M->FGroup = nullptr;
  FMembers.clear();
}

// False leaves both sides unchanged. A member belongs to one group at most and must be on the same
// surface. The loop walks outwards through the enclosing groups, so if G1 holds G2, adding G1 to
// G2 is refused; such a ring would make the walks along FGroup endless.
bool TDiagramGroup::Add(TDiagramBlock* Member) {
  if (Member == nullptr || Member == this || Member->FGroup != nullptr || Member->Diagram() != Diagram() ||
      Diagram() == nullptr)
    return false;
  for (TDiagramGroup* G = FGroup; G != nullptr; G = G->FGroup)
    if (G == Member) return false;
  FMembers.push_back(Member);
  Member->FGroup = this;
  Refit();
  // Above its members, so that it is hit before them.
  if (Diagram()->IndexOf(this) < Diagram()->IndexOf(Member)) Diagram()->BringToFront(this);
  return true;
}

// Also called from the member's destructor, so it should use no more of Member than its base part.
// When the last member goes, the frame keeps its bounds.
void TDiagramGroup::Remove(TDiagramBlock* Member) {
  auto It = std::find(FMembers.begin(), FMembers.end(), Member);
  if (It == FMembers.end()) return;
  FMembers.erase(It);
  Member->FGroup = nullptr;
  Refit();
}

// The frame becomes the smallest rectangle round the members: (10, 10)-(50, 30) and (40, 20)-(90,
// 60) give (10, 10)-(90, 60). FPlacing tells BoundsChanged that the frame follows its members here
// and must not scale them. SetBounds then refits the group outside this one, so a change travels
// outwards.
void TDiagramGroup::Refit() {
  if (FMembers.empty()) return;
  TRect R = FMembers[0]->BoundsRect();
  for (TDiagramBlock* M : FMembers) {
    TRect B = M->BoundsRect();
    R = TRect{std::min(R.Left, B.Left), std::min(R.Top, B.Top), std::max(R.Right, B.Right), std::max(R.Bottom, B.Bottom)};
  }
  FPlacing = true;
  SetBounds(R.Left, R.Top, R.Width(), R.Height());
  FPlacing = false;
}

// Moves and scales the members with the frame. Edges are rounded, not widths, so members that
// touch go on touching: when a frame grows from 100 to 150 wide, a member from 33 to 67 becomes 50
// to 101, and its neighbour starting at 67 also starts at 101. An old frame without width or
// height gives no scale, and the members stay.
void TDiagramGroup::BoundsChanged(const TRect& Old) {
  if (FPlacing || Old.Width() <= 0 || Old.Height() <= 0) return;
  TRect New = BoundsRect();
  double SX = double(New.Width()) / Old.Width(), SY = double(New.Height()) / Old.Height();
  // While this is set, a member's SetBounds does not call Refit, which would change the frame
  // between two members.
  FPlacing = true;
  for (TDiagramBlock* M : FMembers) {
    TRect B = M->BoundsRect();
    int32_t L = New.Left + static_cast<int32_t>(std::lround((B.Left - Old.Left) * SX));
    int32_t T = New.Top + static_cast<int32_t>(std::lround((B.Top - Old.Top) * SY));
    int32_t R = New.Left + static_cast<int32_t>(std::lround((B.Right - Old.Left) * SX));
    int32_t Bo = New.Top + static_cast<int32_t>(std::lround((B.Bottom - Old.Top) * SY));
    M->SetBounds(L, T, R - L, Bo - T);
  }
  FPlacing = false;
}

TTextBlock::TTextBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  AddTextCell(TTextCell{});
  SetBrush(TDiagramBrush{clWhite, bsClear, hsNone});
  SetPen(TDiagramPenStyle{clBlack, 1, psClear});
}

void TTextBlock::SetText(const std::u16string& Value) {
  // ClearTextCells may have removed the cell the constructor made. The cell is then copied and set
  // back, so font and alignment survive a change of text.
  if (TextCellCount() == 0) AddTextCell(TTextCell{});
  TTextCell C = TextCells(0);
  C.Text = Value;
  SetTextCells(0, C);
}

// ---- lines

TDiagramLine::~TDiagramLine() {
  // Off the surface first, so that Join has nothing to refresh; then both ends are freed, as the
  // blocks would otherwise keep a pointer to this line in FLines.
  SetDiagram(nullptr);
  for (int E = 0; E < 2; ++E) Join(E, nullptr, 0);
}

// A null Block frees the end, which stays where it was. The link is checked before anything
// changes, so a bad one leaves the line as it is. A block lists a line once even when both ends
// join it, so the entry goes only when the other end does not use that block either; clearing
// E.Block before that test keeps this end from counting.
void TDiagramLine::Join(int32_t End, TDiagramBlock* Block, int32_t Link) {
  TEnd& E = FEnds[End & 1];
  if (Block != nullptr && (Link < 0 || Link >= Block->LinkPointCount()))
    throw ERangeError();
  if (E.Block != nullptr) {
    E.Free = E.Block->LinkPointPos(E.Link);
    TDiagramBlock* Old = E.Block;
    E.Block = nullptr;
    if (FEnds[0].Block != Old && FEnds[1].Block != Old)
      Old->FLines.erase(std::remove(Old->FLines.begin(), Old->FLines.end(), this), Old->FLines.end());
  }
  if (Block != nullptr) {
    E.Block = Block;
    E.Link = Link;
    if (std::find(Block->FLines.begin(), Block->FLines.end(), this) == Block->FLines.end()) Block->FLines.push_back(this);
    E.Free = Block->LinkPointPos(Link);
  }
  Changed();
}

// A joined end is worked out from the block at each call, so it cannot lag behind; Free serves
// ends that have no block.
TDot TDiagramLine::EndPoint(int32_t End) const {
  const TEnd& E = FEnds[End & 1];
  return E.Block != nullptr ? E.Block->LinkPointPos(E.Link) : E.Free;
}

void TDiagramLine::SetEndPoint(int32_t End, TDot Value) {
  // Join comes first because it writes the block's position into Free, which would overwrite
  // Value.
  Join(End, nullptr, 0);
  FEnds[End & 1].Free = Value;
  Changed();
}

void TDiagramLine::Follow() {
  // Free is kept up to date as the place an end falls back to. An end whose link number is past
  // the block's list keeps its last place.
  for (TEnd& E : FEnds)
    if (E.Block != nullptr && E.Link < E.Block->LinkPointCount()) E.Free = E.Block->LinkPointPos(E.Link);
  Changed();
}

void TDiagramLine::SetPen(const TDiagramPenStyle& Value) {
  FPen = Value;
  Changed();
}
void TDiagramLine::SetSelectedPen(const TDiagramPenStyle& Value) {
  FSelectedPen = Value;
  Changed();
}
void TDiagramLine::SetSourceArrow(const TLineArrow& Value) {
  FArrows[0] = Value;
  Changed();
}
void TDiagramLine::SetTargetArrow(const TLineArrow& Value) {
  FArrows[1] = Value;
  Changed();
}

void TDiagramLine::GetLinePath(TDiagramPath& Path) const { Path.AddLine(EndPoint(0), EndPoint(1)); }

TRect TDiagramLine::DisplayRect() const {
  TDiagramPath Course;
  GetLinePath(Course);
  TDot A = EndPoint(0), B = EndPoint(1);
  QRectF R = QtPath(Course, [](TDot P) { return P; }).boundingRect();
  // Arrows are placed on the straight line between the ends, so its area counts even if the course
  // runs elsewhere.
  R = R.united(QRectF(QPointF(std::min(A.X, B.X), std::min(A.Y, B.Y)), QPointF(std::max(A.X, B.X), std::max(A.Y, B.Y))));
  // The widest pen or largest arrow decides: pens of 1 and 2 with an arrow of 8 give 9. Both pens
  // count, so selecting the line does not change its area.
  int32_t Pad = std::max({FPen.Width, FSelectedPen.Width, FArrows[0].Size, FArrows[1].Size}) + 1;
  return TRect{static_cast<int32_t>(std::floor(R.left())) - Pad, static_cast<int32_t>(std::floor(R.top())) - Pad,
               static_cast<int32_t>(std::ceil(R.right())) + Pad, static_cast<int32_t>(std::ceil(R.bottom())) + Pad};
}

void TDiagramLine::WriteProperties(TDiagramPropertyWriter& W) const {
  TDiagramControl::WriteProperties(W);
  WritePen(W, u"Pen", FPen);
  WritePen(W, u"SelectedPen", FSelectedPen);
  W.Add(u"SourceArrow").Int(FArrows[0].Shape).Int(FArrows[0].Size);
  W.Add(u"TargetArrow").Int(FArrows[1].Shape).Int(FArrows[1].Size);
  // Written for joined ends too, so an end whose block is not in the text, or is skipped on
  // loading, still has its place. The joins themselves come from SaveToText, which knows the
  // indexes.
  for (int E = 0; E < 2; ++E) {
    TDot P = EndPoint(E);
    W.Add(u"EndPoint").Int(E).Num(P.X).Num(P.Y);
  }
}

bool TDiagramLine::ReadProperty(const TDiagramProperty& P) {
  if (TDiagramControl::ReadProperty(P)) return true;
  if (P.Name == u"Pen") FPen = ReadPen(P);
  else if (P.Name == u"SelectedPen") FSelectedPen = ReadPen(P);
  else if (P.Name == u"SourceArrow" || P.Name == u"TargetArrow") {
    FArrows[P.Name == u"SourceArrow" ? 0 : 1] =
        TLineArrow{static_cast<TArrowShape>(P.BoundedAt(0, asNone, asEllipse)), static_cast<int32_t>(P.BoundedAt(1, 0, 200))};
  } else if (P.Name == u"EndPoint") {
    FEnds[P.BoundedAt(0, 0, 1)].Free = TDot{BoundedNumber(P, 1, -TDiagramBlock::MaxExtent, TDiagramBlock::MaxExtent),
                                           BoundedNumber(P, 2, -TDiagramBlock::MaxExtent, TDiagramBlock::MaxExtent)};
  } else return false;
  return true;
}

// Has to run before LoadFromText, which skips classes it cannot find. Each name must equal what
// ClassName returns for its class, since SaveToText writes that and ApplyDocument looks it up.
void RegisterDiagramClasses() {
  RegisterClass(u"TDiagramBlock", [](TComponent* Owner) { return std::make_unique<TDiagramBlock>(Owner); });
  RegisterClass(u"TTextBlock", [](TComponent* Owner) { return std::make_unique<TTextBlock>(Owner); });
  RegisterClass(u"TDiagramLine", [](TComponent* Owner) { return std::make_unique<TDiagramLine>(Owner); });
  RegisterClass(u"TGroupBlock", [](TComponent* Owner) { return std::make_unique<TDiagramGroup>(Owner); });
}

// ---- the surface

TDiagram::TDiagram(TComponent* AOwner) : TWinControl(AOwner), FScene(std::make_unique<TDiagramScene>()) {
  FScene->View = new TDiagramView(&FScene->Scene, this);
  FScene->Scene.setBackgroundBrush(QtColor(FBackground));
  AttachPeer(std::make_unique<TControlPeer>(this, FScene->View));
  InstallDiagramMenuFilter();
  SetBounds(0, 0, 400, 300);
  SetColor(clWhite);
}

TDiagram::~TDiagram() {
  // Owned controls go first, so that each leaves the surface while it is whole.
  Destroying();
  DestroyComponents();
  // The controls left here belong to another owner and live on. Their pointer is cleared directly,
  // as SetDiagram would erase from FItems during this loop.
  for (TDiagramControl* C : FItems) C->FDiagram = nullptr;
  FItems.clear();
  FScene->Items.clear();
}

void TDiagram::Notification(TComponent* AComponent, TOperation Operation) { TWinControl::Notification(AComponent, Operation); }

// A new control goes on top. Its item must be in the map before Restack and ControlChanged, which
// look it up there.
void TDiagram::Attach(TDiagramControl* Control) {
  FItems.push_back(Control);
  auto Item = std::make_unique<TDiagramItem>(Control, this);
  FScene->Scene.addItem(Item.get());
  FScene->Items[Control] = std::move(Item);
  Restack();
  ControlChanged(Control);
}

// Also runs from a control's destructor. The item leaves the scene before it is freed, and the
// drag state forgets the control, so that a mouse move still to come does not touch it.
// OnSelectionChange comes last, when the surface no longer lists the control.
void TDiagram::Detach(TDiagramControl* Control) {
  bool WasSelected = Control->FSelected;
  FItems.erase(std::remove(FItems.begin(), FItems.end(), Control), FItems.end());
  auto It = FScene->Items.find(Control);
  if (It != FScene->Items.end()) {
    FScene->Scene.removeItem(It->second.get());
    FScene->Items.erase(It);
  }
  if (FDragBlock == Control) FDragBlock = nullptr;
  FDragStart.erase(std::remove_if(FDragStart.begin(), FDragStart.end(), [&](auto& D) { return D.first == Control; }),
                   FDragStart.end());
  Control->FSelected = false;
  if (WasSelected) SelectionChanged();
}

void TDiagram::ControlChanged(TDiagramControl* Control) {
  auto It = FScene->Items.find(Control);
  if (It != FScene->Items.end()) It->second->Refresh();
  // The scrollable area takes in the origin and 50 units beyond the last control. Bounds of (-20,
  // 10)-(300, 200) give x from -20 to 350 and y from 0 to 250. It is worked out over the visible
  // controls at every change.
  TRect B = DiagramBounds();
  FScene->Scene.setSceneRect(QRectF(std::min(0, B.Left), std::min(0, B.Top), std::max(B.Right, 0) + 50.0 - std::min(0, B.Left),
                                    std::max(B.Bottom, 0) + 50.0 - std::min(0, B.Top)));
}

void TDiagram::BlockMoved(TDiagramBlock* Block) { (void)Block; }

// FItems decides the stacking, and the z values copy its indexes, so this must follow a change of
// order or hit tests and picture would disagree.
void TDiagram::Restack() {
  for (size_t I = 0; I < FItems.size(); ++I) {
    auto It = FScene->Items.find(FItems[I]);
    if (It != FScene->Items.end()) It->second->setZValue(static_cast<double>(I));
  }
}

void TDiagram::SelectionChanged() {
  if (OnSelectionChange) OnSelectionChange(this);
}

int32_t TDiagram::IndexOf(const TDiagramControl* Control) const {
  auto It = std::find(FItems.begin(), FItems.end(), Control);
  return It == FItems.end() ? -1 : static_cast<int32_t>(It - FItems.begin());
}

// Searches from the top down. Blocks are tested in box percent, so a turned one is hit where it is
// drawn, and the whole box counts, even the corners outside an ellipse. A hit member gives its
// outermost group, so a group is clicked as one.
TDiagramControl* TDiagram::ControlAt(TDot P) const {
  for (auto It = FItems.rbegin(); It != FItems.rend(); ++It) {
    TDiagramControl* C = *It;
    if (!C->Visible() || !LayerVisible(C->Layer())) continue;
    if (auto* B = dynamic_cast<TDiagramBlock*>(C)) {
      TDot Box = B->DiagramToBox(P);
      if (Box.X >= 0 && Box.X <= 100 && Box.Y >= 0 && Box.Y <= 100) {
        while (B->FGroup != nullptr) B = B->FGroup;
        return B;
      }
    } else if (auto* L = dynamic_cast<TDiagramLine*>(C)) {
      TDiagramPath Course;
      L->GetLinePath(Course);
      // At least 4 units on either side, so thin lines can be hit; a pen of 10 gives 6. Curves are
      // tested through the polygons Qt makes of them.
      double Reach = std::max(4.0, L->Pen().Width / 2.0 + 1);
      for (const QPolygonF& Part : QtPath(Course, [](TDot D) { return D; }).toSubpathPolygons())
        for (qsizetype I = 1; I < Part.size(); ++I)
          if (SegmentDistance(P, TDot{Part[I - 1].x(), Part[I - 1].y()}, TDot{Part[I].x(), Part[I].y()}) <= Reach) return C;
    }
  }
  return nullptr;
}

// The topmost block under the point decides: first itself, then its groups from the inside out,
// and then nothing, so a block beneath it does not answer in its place. Groups are passed over in
// the search because they lie above their members and would hide them. A line counts only where
// ControlAt also finds it first.
TDiagramControl* TDiagram::TopControlAt(TDot P, const std::function<bool(const TDiagramControl&)>& Wanted) const {
  for (auto It = FItems.rbegin(); It != FItems.rend(); ++It) {
    TDiagramControl* C = *It;
    if (!C->Visible() || !LayerVisible(C->Layer())) continue;
    if (auto* B = dynamic_cast<TDiagramBlock*>(C)) {
      if (dynamic_cast<TDiagramGroup*>(B) != nullptr) continue;
      TDot Box = B->DiagramToBox(P);
      if (!(Box.X >= 0 && Box.X <= 100 && Box.Y >= 0 && Box.Y <= 100)) continue;
      if (Wanted(*B)) return B;
      for (TDiagramGroup* G = B->FGroup; G != nullptr; G = G->FGroup)
        if (Wanted(*G)) return G;
      return nullptr;
    }
    if (C == ControlAt(P)) return Wanted(*C) ? C : nullptr;
  }
  return nullptr;
}

TDiagramControl* TDiagram::MenuControlAt(TDot P) const {
  return TopControlAt(P, [](const TDiagramControl& C) { return C.PopupMenu() != nullptr; });
}

TDiagramControl* TDiagram::HintControlAt(TDot P) const {
  return TopControlAt(P, [](const TDiagramControl& C) { return C.ShowHint() && !C.Hint().empty(); });
}

TCursor TDiagram::CursorAt(TDot P) const {
  TDiagramControl* C = TopControlAt(P, [](const TDiagramControl& C) { return C.Cursor() != crDefault; });
  return C != nullptr ? C->Cursor() : crDefault;
}

std::u16string TDiagram::ShowHintAt(TDot P) {
  TDiagramControl* C = HintControlAt(P);
  if (C == nullptr) return {};
  // The application shows hints of windowed controls: the surface lends the control's hint for one showing.
  const std::u16string OldHint = Hint();
  const bool OldShow = TControl::ShowHint();
  SetHint(C->Hint());
  SetShowHint(true);
  std::u16string Shown;
  // The surface's own hint must come back after an exception too, or it would go on showing the
  // control's.
  try {
    Shown = Application().ActivateHint(this);
  } catch (...) {
    SetHint(OldHint);
    SetShowHint(OldShow);
    throw;
  }
  SetHint(OldHint);
  SetShowHint(OldShow);
  return Shown;
}

void TDiagram::BringToFront(TDiagramControl* Control) {
  int32_t I = IndexOf(Control);
  if (I < 0) return;
  FItems.erase(FItems.begin() + I);
  FItems.push_back(Control);
  Restack();
}

void TDiagram::SendToBack(TDiagramControl* Control) {
  int32_t I = IndexOf(Control);
  if (I < 0) return;
  FItems.erase(FItems.begin() + I);
  FItems.insert(FItems.begin(), Control);
  Restack();
}

// Ends a drag first. The copy is needed because removing a control erases it from FItems. Controls
// the surface owns are freed, others are just taken off.
void TDiagram::Clear() {
  FMouseState = msNone;
  FDragStart.clear();
  FDragBlock = nullptr;
  std::vector<TDiagramControl*> Items = FItems;
  for (auto It = Items.rbegin(); It != Items.rend(); ++It) {
    TDiagramControl* C = *It;
    if (C->Owner() == this) C->Free();
    else C->SetDiagram(nullptr);
  }
}

int32_t TDiagram::SelectedCount() const {
  return static_cast<int32_t>(std::count_if(FItems.begin(), FItems.end(), [](auto* C) { return C->Selected(); }));
}

// Counts from the bottom of the stack. Index goes down at selected controls alone, so with the
// second and fourth control selected, Index 1 passes the second and returns the fourth. A negative
// or too large index ends in the exception.
TDiagramControl* TDiagram::Selecteds(int32_t Index) const {
  for (TDiagramControl* C : FItems)
    if (C->Selected() && Index-- == 0) return C;
  throw ERangeError();
}

void TDiagram::SelectAll() {
  for (TDiagramControl* C : FItems)
    if (!C->Restrictions().Contains(crNoSelect)) C->SetSelected(true);
}
// OnSelectionChange runs inside this loop, as in SelectAll, once for each control that changes, so
// a handler must not add, remove or restack controls.
void TDiagram::UnselectAll() {
  for (TDiagramControl* C : FItems) C->SetSelected(false);
}

bool TDiagram::LayerVisible(int32_t Layer) const {
  return std::find(FHiddenLayers.begin(), FHiddenLayers.end(), Layer) == FHiddenLayers.end();
}
void TDiagram::SetLayerVisible(int32_t Layer, bool Value) {
  // Erasing first keeps a layer from being listed twice. Layers not in the list are visible, so
  // new layer numbers need no setup.
  FHiddenLayers.erase(std::remove(FHiddenLayers.begin(), FHiddenLayers.end(), Layer), FHiddenLayers.end());
  if (!Value) FHiddenLayers.push_back(Layer);
  for (TDiagramControl* C : FItems) ControlChanged(C);
}

void TDiagram::SetZoom(int32_t Value) {
  FZoom = std::clamp(Value, 10, 1000);
  FScene->View->setTransform(QTransform::fromScale(FZoom / 100.0, FZoom / 100.0));
  // Handles are sized by the zoom, so they need painting again.
  FScene->Scene.update();
}

// The first visible control sets the start value, so the origin is not drawn in when the diagram
// lies away from it. With nothing visible the default rectangle comes back, and callers check the
// size before dividing by it.
TRect TDiagram::DiagramBounds() const {
  TRect R;
  bool Any = false;
  for (TDiagramControl* C : FItems) {
    if (!C->Visible() || !LayerVisible(C->Layer())) continue;
    TRect D = C->DisplayRect();
    if (!Any) R = D;
    R = TRect{std::min(R.Left, D.Left), std::min(R.Top, D.Top), std::max(R.Right, D.Right), std::max(R.Bottom, D.Bottom)};
    Any = true;
  }
  return R;
}

void TDiagram::ZoomToFit(int32_t Margin) {
  TRect R = DiagramBounds();
  if (R.Width() <= 0 || R.Height() <= 0) return;
  double W = R.Width() + 2.0 * Margin, H = R.Height() + 2.0 * Margin;
  // Room for both scroll bars, whether or not they show after the zoom.
  int32_t Bar = FScene->View->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2;
  double VW = std::max(1, ClientWidth() - Bar), VH = std::max(1, ClientHeight() - Bar);
  // Rounded down so that the diagram still fits: 380 by 180 with a margin of 10 asks for 400 by
  // 200, and a room of 300 by 250 gives the smaller of 75 and 125 percent. SetZoom holds the
  // result to 10..1000, so a very large diagram can still exceed the window.
  SetZoom(static_cast<int32_t>(std::floor(std::min(VW / W, VH / H) * 100)));
  FScene->View->centerOn(QPointF((R.Left + R.Right) / 2.0, (R.Top + R.Bottom) / 2.0));
}

void TDiagram::ScrollIntoView(const TDiagramControl* Control) {
  TRect R = Control->DisplayRect();
  FScene->View->ensureVisible(QRectF(R.Left, R.Top, R.Width(), R.Height()), 5, 5);
}

TRect TDiagram::VisibleArea() const {
  QRectF R = FScene->View->mapToScene(FScene->View->viewport()->rect()).boundingRect();
  return TRect{static_cast<int32_t>(std::floor(R.left())), static_cast<int32_t>(std::floor(R.top())),
               static_cast<int32_t>(std::ceil(R.right())), static_cast<int32_t>(std::ceil(R.bottom()))};
}

void TDiagram::SetBackgroundColor(TColor Value) {
  FBackground = Value;
  FScene->Scene.setBackgroundBrush(QtColor(Value));
}

void TDiagram::SetGridVisible(bool Value) {
  FGridVisible = Value;
  FScene->Scene.update();
}

void TDiagram::MoveSelection(int32_t DX, int32_t DY) {
  bool Any = false;
  // Works on a copy, so that a handler of OnControlMoved may restack the surface without upsetting
  // the loop.
  for (TDiagramControl* C : std::vector<TDiagramControl*>(FItems)) {
    auto* B = dynamic_cast<TDiagramBlock*>(C);
    if (B == nullptr || !B->Selected() || B->Restrictions().Contains(crNoMove)) continue;
    TRect R = B->BoundsRect();
    B->SetBounds(R.Left + DX, R.Top + DY, R.Width(), R.Height());
    Any = true;
    if (OnControlMoved) OnControlMoved(this, B);
  }
  if (Any && OnModified) OnModified(this);
}

// Returns 0 to 7 for the sizing handles, 8 and up for custom ones, or -1. Custom handles are
// tested first, so one that lies on the frame can still be taken.
int32_t TDiagram::HandleAt(const TDiagramBlock* B, TDot P) const {
  double Reach = HandleReach * 100.0 / FZoom;
  for (int32_t I = 0; I < B->CustomHandleCount(); ++I) {
    TDot H = B->BoxToDiagram(B->CustomHandle(I));
    if (std::fabs(H.X - P.X) <= Reach && std::fabs(H.Y - P.Y) <= Reach) return 8 + I;
  }
  TRect R = B->BoundsRect();
  double Xs[] = {double(R.Left), (R.Left + R.Right) / 2.0, double(R.Right)};
  double Ys[] = {double(R.Top), (R.Top + R.Bottom) / 2.0, double(R.Bottom)};
  // Clockwise from the top left.
  static constexpr int Order[8][2] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
  for (int I = 0; I < 8; ++I)
    if (std::fabs(Xs[Order[I][0]] - P.X) <= Reach && std::fabs(Ys[Order[I][1]] - P.Y) <= Reach) return I;
  return -1;
}

// Handles of selected blocks come before hit testing, so a handle can be taken even under another
// control. With crNoResize a sizing handle is ignored and the press goes on as a normal click.
// Pressing a control already selected keeps the selection, so that a drag moves it all; Shift adds
// or removes one control.
void TDiagram::MouseDown(TDot P, TShiftState Shift) {
  FDragFrom = P;
  FDragMoved = false;
  FMouseState = msNone;
  for (auto It = FItems.rbegin(); It != FItems.rend(); ++It) {
    auto* B = dynamic_cast<TDiagramBlock*>(*It);
    if (B == nullptr || !B->Selected()) continue;
    int32_t H = HandleAt(B, P);
    if (H >= 8 || (H >= 0 && !B->Restrictions().Contains(crNoResize))) {
      FMouseState = H >= 8 ? msHandle : msSizing;
      FDragBlock = B;
      FDragHandle = H;
      FDragStart = {{B, B->BoundsRect()}};
      return;
    }
  }
  TDiagramControl* C = ControlAt(P);
  if (C == nullptr || C->Restrictions().Contains(crNoSelect)) {
    if (!Shift.Contains(ssShift)) UnselectAll();
    return;
  }
  if (Shift.Contains(ssShift)) C->SetSelected(!C->Selected());
  else if (!C->Selected()) {
    UnselectAll();
    C->SetSelected(true);
  }
  if (OnControlClick) OnControlClick(this, C);
  // Gathered after OnControlClick, whose handler may change the selection or the bounds.
  FDragStart.clear();
  for (TDiagramControl* S : FItems)
    if (auto* B = dynamic_cast<TDiagramBlock*>(S); B != nullptr && B->Selected()) FDragStart.push_back({B, B->BoundsRect()});
  FMouseState = msMoving;
}

void TDiagram::MouseMove(TDot P) {
  // Measured from the press, not from the last move, and added to the bounds saved then, so
  // rounding does not add up during a drag.
  int32_t DX = static_cast<int32_t>(std::lround(P.X - FDragFrom.X)), DY = static_cast<int32_t>(std::lround(P.Y - FDragFrom.Y));
  switch (FMouseState) {
    case msMoving:
      for (auto& [C, R] : FDragStart) {
        // Only blocks are put into FDragStart, which the cast relies on.
        auto* B = static_cast<TDiagramBlock*>(C);
        if (B->Restrictions().Contains(crNoMove)) continue;
        B->SetBounds(R.Left + DX, R.Top + DY, R.Width(), R.Height());
        FDragMoved = FDragMoved || DX != 0 || DY != 0;
      }
      break;
    case msSizing: {
      if (FDragBlock == nullptr || FDragStart.empty()) break;
      TRect R = FDragStart[0].second;
      int H = FDragHandle;
      // Handles run clockwise from the top left, so 0, 6 and 7 touch the left edge. An edge stops
      // one unit before the opposite one: with left 10, right 50 and DX 60, the left edge stops at
      // 49 instead of crossing over.
      if (H == 0 || H == 6 || H == 7) R.Left = std::min(R.Left + DX, R.Right - 1);
      if (H == 2 || H == 3 || H == 4) R.Right = std::max(R.Right + DX, R.Left + 1);
      if (H == 0 || H == 1 || H == 2) R.Top = std::min(R.Top + DY, R.Bottom - 1);
      if (H == 4 || H == 5 || H == 6) R.Bottom = std::max(R.Bottom + DY, R.Top + 1);
      FDragBlock->SetBounds(R.Left, R.Top, R.Width(), R.Height());
      FDragMoved = true;
      break;
    }
    case msHandle: {
      if (FDragBlock == nullptr) break;
      // The distance is passed in percent of the box, so it is right for a turned block as well.
      // False marks a step of the drag; MouseUp sends the whole distance once more with true.
      TDot A = FDragBlock->DiagramToBox(FDragFrom), B = FDragBlock->DiagramToBox(P);
      FDragBlock->CustomHandleMoved(FDragHandle - 8, TDot{B.X - A.X, B.Y - A.Y}, false);
      FDragBlock->Changed();
      FDragMoved = true;
      break;
    }
    default: break;
  }
}

// Applies the last position first, as the release may lie beyond the last move, then reports and
// resets. A press without movement leaves FDragMoved false and raises no event.
void TDiagram::MouseUp(TDot P) {
  if (FMouseState == msHandle && FDragBlock != nullptr) {
    TDot A = FDragBlock->DiagramToBox(FDragFrom), B = FDragBlock->DiagramToBox(P);
    FDragBlock->CustomHandleMoved(FDragHandle - 8, TDot{B.X - A.X, B.Y - A.Y}, true);
    FDragBlock->Changed();
  } else {
    MouseMove(P);
  }
  if (FDragMoved) {
    // A copy, since a handler that removes a control changes FDragStart. Blocks whose bounds ended
    // where they began are not reported, so dragging a custom handle that leaves the bounds alone
    // raises OnModified alone.
    for (auto& [C, R] : std::vector<std::pair<TDiagramControl*, TRect>>(FDragStart))
      if (OnControlMoved && static_cast<TDiagramBlock*>(C)->BoundsRect() != R) OnControlMoved(this, C);
    if (OnModified) OnModified(this);
  }
  FMouseState = msNone;
  FDragStart.clear();
  FDragBlock = nullptr;
  FDragMoved = false;
}

void TDiagram::DblClick(TDot P) {
  TDiagramControl* C = ControlAt(P);
  if (C != nullptr && OnControlDblClick) OnControlDblClick(this, C);
}

bool TDiagram::WantsKey(uint16_t Key) const {
  return Key == VK_LEFT || Key == VK_RIGHT || Key == VK_UP || Key == VK_DOWN;
}

// Arrows move the selection by 1 unit, or by 10 with Ctrl; with Shift they change width and height
// instead, down to 1. False tells the caller the key was not used, as when nothing is selected.
bool TDiagram::ChildKeyDown(uint16_t Key, TShiftState Shift) {
  int32_t Step = Shift.Contains(ssCtrl) ? 10 : 1;
  int32_t DX = 0, DY = 0;
  switch (Key) {
    case VK_LEFT: DX = -Step; break;
    case VK_RIGHT: DX = Step; break;
    case VK_UP: DY = -Step; break;
    case VK_DOWN: DY = Step; break;
    case VK_DELETE: {
      // Gathered first because freeing or detaching a control changes FItems.
      std::vector<TDiagramControl*> Gone;
      for (TDiagramControl* C : FItems)
        if (C->Selected() && !C->Restrictions().Contains(crNoDelete)) Gone.push_back(C);
      for (TDiagramControl* C : Gone) {
        if (C->Owner() == this) C->Free();
        else C->SetDiagram(nullptr);
      }
      if (!Gone.empty() && OnModified) OnModified(this);
      return !Gone.empty();
    }
    default: return false;
  }
  if (SelectedCount() == 0) return false;
  if (Shift.Contains(ssShift)) {
    for (TDiagramControl* C : FItems) {
      auto* B = dynamic_cast<TDiagramBlock*>(C);
      if (B == nullptr || !B->Selected() || B->Restrictions().Contains(crNoResize)) continue;
      TRect R = B->BoundsRect();
      B->SetBounds(R.Left, R.Top, std::max(1, R.Width() + DX), std::max(1, R.Height() + DY));
      if (OnControlMoved) OnControlMoved(this, B);
    }
    if (OnModified) OnModified(this);
  } else {
    MoveSelection(DX, DY);
  }
  return true;
}

// ---- text form

std::u16string TDiagram::SaveToText() const { return SaveToText(FItems); }

// Members and joins are written as indexes into Controls, so a part of a diagram can be saved
// alone: links to controls outside it are left out. For the whole surface the list is FItems, so
// the stacking order is saved as the order of the objects.
std::u16string TDiagram::SaveToText(const std::vector<TDiagramControl*>& Controls) const {
  TDiagramDocument Doc;
  TDiagramPropertyWriter Top(Doc.Properties);
  Top.Add(u"Zoom").Int(FZoom);
  Top.Add(u"Background").Int(FBackground);
  auto IndexIn = [&](const TDiagramControl* C) {
    auto It = std::find(Controls.begin(), Controls.end(), C);
    return It == Controls.end() ? -1 : static_cast<int32_t>(It - Controls.begin());
  };
  for (TDiagramControl* C : Controls) {
    TDiagramObject O{C->ClassName(), 0, {}};
    TDiagramPropertyWriter W(O.Properties);
    C->WriteProperties(W);
    if (auto* G = dynamic_cast<TDiagramGroup*>(C))
      for (int32_t I = 0; I < G->MemberCount(); ++I)
        if (int32_t Index = IndexIn(G->Members(I)); Index >= 0) W.Add(u"Member").Int(Index);
    if (auto* L = dynamic_cast<TDiagramLine*>(C))
      for (int E = 0; E < 2; ++E) {
        // A block outside this text is not in it; the end keeps its place only.
        int32_t Index = L->LinkedBlock(E) != nullptr ? IndexIn(L->LinkedBlock(E)) : -1;
        if (Index >= 0) W.Add(u"Join").Int(E).Int(Index).Int(L->LinkedPoint(E));
      }
    Doc.Objects.push_back(std::move(O));
  }
  return WriteDiagramDocument(Doc);
}

// The surface is emptied before the text is looked at, so a failed load leaves no old diagram.
// Text of a foreign form is not an error: it sets FForeign and is logged once. Other exceptions
// raised while applying become EDiagramText, so callers have one type to catch.
void TDiagram::LoadFromText(std::u16string_view Text) {
  Clear();
  FSkipped.clear();
  FForeign = false;
  if (!IsDiagramText(Text) && IsForeignDiagramText(Text)) {
    FForeign = true;
    if (!FForeignLogged && OnLog)
      OnLog(u"The diagram text is in a form this program does not read; the surface stays empty");
    FForeignLogged = true;
    return;
  }
  TDiagramDocument Doc = ReadDiagramDocument(Text);
  try {
    ApplyDocument(Doc);
  } catch (const EDiagramText&) {
    Clear();
    throw;
  } catch (const Exception& E) {
    Clear();
    throw EDiagramText(u"Diagram text: " + std::u16string(E.Message()));
  }
}

// Works in three passes, since a group or line may name an object that comes later in the text:
// make the controls, fill the groups, join the lines.
void TDiagram::ApplyDocument(const TDiagramDocument& Doc) {
  for (const TDiagramProperty& P : Doc.Properties) {
    if (P.Name == u"Zoom") SetZoom(static_cast<int32_t>(P.BoundedAt(0, 10, 1000)));
    else if (P.Name == u"Background") SetBackgroundColor(static_cast<TColor>(P.BoundedAt(0, INT32_MIN, INT32_MAX)));
  }
  // One place for each object of the text, null where the object was skipped, so that the stored
  // indexes still point to the right control.
  std::vector<TDiagramControl*> Made(Doc.Objects.size(), nullptr);
  for (size_t I = 0; I < Doc.Objects.size(); ++I) {
    const TDiagramObject& O = Doc.Objects[I];
    std::shared_ptr<const TComponentClass> Class = FindClass(O.ClassName);
    TDiagramControl* C = nullptr;
    if (Class != nullptr) {
      TComponent* Made0 = MakeComponent(*Class, this);
      C = dynamic_cast<TDiagramControl*>(Made0);
      // The class is registered but makes no diagram control, so the component just made is of no
      // use here.
      if (C == nullptr) Made0->Free();
    }
    if (C == nullptr) {
      FSkipped.push_back(O.ClassName);
      if (OnLog) OnLog(u"The diagram class " + O.ClassName + u" is not registered; its control is skipped");
      continue;
    }
    C->BeginReading();
    for (const TDiagramProperty& P : O.Properties)
      if (P.Name != u"Join" && P.Name != u"Member") C->ReadProperty(P);
    // After the properties, so that the control reaches the surface with its final values and
    // Attach measures it once.
    C->SetDiagram(this);
    Made[I] = C;
  }
  for (size_t I = 0; I < Doc.Objects.size(); ++I) {
    auto* G = dynamic_cast<TDiagramGroup*>(Made[I]);
    if (G == nullptr) continue;
    TRect Stored = G->BoundsRect();
    for (const TDiagramProperty& P : Doc.Objects[I].Properties) {
      if (P.Name != u"Member") continue;
      // A skipped member, or one that cannot join, is left out of the group.
      auto* M = dynamic_cast<TDiagramBlock*>(Made[P.BoundedAt(0, 0, static_cast<int64_t>(Doc.Objects.size()) - 1)]);
      if (M != nullptr) G->Add(M);
    }
    // A group with members takes its frame from Refit in Add; the stored bounds count for one that
    // ended up empty.
    if (G->MemberCount() == 0) G->SetBounds(Stored.Left, Stored.Top, Stored.Width(), Stored.Height());
  }
  for (size_t I = 0; I < Doc.Objects.size(); ++I) {
    auto* L = dynamic_cast<TDiagramLine*>(Made[I]);
    if (L == nullptr) continue;
    for (const TDiagramProperty& P : Doc.Objects[I].Properties) {
      if (P.Name != u"Join") continue;
      int32_t End = static_cast<int32_t>(P.BoundedAt(0, 0, 1));
      int64_t Index = P.BoundedAt(1, 0, static_cast<int64_t>(Doc.Objects.size()) - 1);
      auto* B = dynamic_cast<TDiagramBlock*>(Made[Index]);
      // A join to a skipped block leaves the end where the text put it.
      if (B == nullptr) continue;
      L->Join(End, B, static_cast<int32_t>(P.BoundedAt(2, 0, B->LinkPointCount() - 1)));
    }
  }
  for (TDiagramControl* C : FItems) ControlChanged(C);
}

// ---- pictures and printing

namespace {

// From bottom to top, as on screen, leaving out hidden controls and layers.
void PaintAll(QPainter& Painter, const std::vector<TDiagramControl*>& Items, const TDiagram& D) {
  Painter.setRenderHint(QPainter::Antialiasing);
  Painter.setRenderHint(QPainter::TextAntialiasing);
  for (TDiagramControl* C : Items)
    if (C->Visible() && D.LayerVisible(C->Layer())) PaintControl(Painter, *C);
}

}  // namespace

// The picture is cropped to the visible controls: bounds of 200 by 100 at 150 percent give 300 by
// 150 pixels. An empty diagram still gives one pixel, since an image of no size could not be
// painted on.
std::unique_ptr<TBitmap> TDiagram::ExportBitmap(int32_t ZoomPercent) const {
  TRect R = DiagramBounds();
  double Scale = std::clamp(ZoomPercent, 10, 1000) / 100.0;
  int W = std::max(1, static_cast<int>(std::lround(R.Width() * Scale)));
  int H = std::max(1, static_cast<int>(std::lround(R.Height() * Scale)));
  QImage Image(W, H, QImage::Format_RGB32);
  Image.fill(QtColor(FBackground));
  {
    // The painter lives in a block of its own because it must be finished before the image is
    // moved away. Shifting after scaling is right here: Qt applies the shift first, bringing the
    // top left of the diagram to (0, 0).
    QPainter Painter(&Image);
    Painter.scale(Scale, Scale);
    Painter.translate(-R.Left, -R.Top);
    PaintAll(Painter, FItems, *this);
  }
  auto Bitmap = std::make_unique<TBitmap>();
  SetGraphicImage(*Bitmap, std::move(Image));
  return Bitmap;
}

// A format other than JPEG and PNG is written as the plain bitmap.
void TDiagram::ExportToFile(const std::u16string& FileName, TGraphicFormat Format, int32_t ZoomPercent) const {
  std::unique_ptr<TBitmap> Bitmap = ExportBitmap(ZoomPercent);
  if (Format == gfJPEG) {
    TJPEGImage Jpeg;
    Jpeg.Assign(Bitmap.get());
    Jpeg.SaveToFile(FileName);
  } else if (Format == gfPNG) {
    TPNGImage Png;
    SetGraphicImage(Png, GraphicImage(*Bitmap));
    Png.SaveToFile(FileName);
  } else {
    Bitmap->SaveToFile(FileName);
  }
}

void TDiagram::PaintTo(TCanvas& Canvas, const TRect& Rect) const {
  TCanvasTarget* Target = CanvasTargetOf(Canvas);
  if (Target == nullptr) return;
  QPainter* Painter = Target->BeginPaint();
  if (Painter == nullptr) return;
  TRect R = DiagramBounds();
  if (R.Width() > 0 && R.Height() > 0) {
    // The smaller factor serves both directions, so shapes keep their proportions: 400 by 200 in a
    // space of 800 by 800 is doubled to 800 by 400. The diagram starts at the top left of Rect and
    // is not centred; a small one is enlarged.
    double Scale = std::min(double(Rect.Width()) / R.Width(), double(Rect.Height()) / R.Height());
    Painter->translate(Rect.Left, Rect.Top);
    Painter->scale(Scale, Scale);
    Painter->translate(-R.Left, -R.Top);
    PaintAll(*Painter, FItems, *this);
  }
  // Reached for an empty diagram too, so that a started painting is ended.
  Target->EndPaint();
}

bool TDiagram::Print() {
  TPrintJob Job;
  TRect R = DiagramBounds();
  Job.SetTitle(Name().empty() ? u"Diagram" : Name());
  Job.SetOrientation(R.Width() > R.Height() ? poLandscape : poPortrait);
  Job.SetPageCount(1);
  // The handler refers to the local Job, so it must not be kept beyond this call. The page size is
  // asked for at painting time, after the orientation is set.
  Job.OnPaintPage = [this, &Job](int32_t, TCanvas& Canvas) {
    constexpr int32_t Margin = 48;
    PaintTo(Canvas, TRect{Margin, Margin, Job.PageWidth() - Margin, Job.PageHeight() - Margin});
  };
  return Job.Print();
}

}  // namespace kvr
