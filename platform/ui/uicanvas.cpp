/*
 * Turns a canvas's pen, brush, font and drawing calls into QPainter work on the target the canvas
 * is attached to. A drawing call opens a TPaintScope, sets the painter up from the canvas's
 * current tools, draws, and lets the scope end the operation. Without a target, or when the target
 * hands out no painter, nothing is drawn, though LineTo still moves the pen. Measuring text needs
 * no target, and single pixels are read and written in the target's QImage without a painter.
 */
#include "platform/ui/uicontrols.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uipictures.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>

namespace kvr {

namespace {

// The screen's 96 dpi against the 72 points of an inch.
constexpr double PixelsPerPoint = 96.0 / 72.0;

// Sets up the painter of one drawing operation and finishes it when it ends.
class TPaintScope {
 public:
  explicit TPaintScope(TCanvasTarget* Target) : FTarget(Target) {
    if (FTarget != nullptr) FPainter = FTarget->BeginPaint();
  }
  // EndPaint answers a BeginPaint that gave a painter; after a null one there is nothing to end.
  ~TPaintScope() {
    if (FPainter != nullptr) FTarget->EndPaint();
  }
  TPaintScope(const TPaintScope&) = delete;
  TPaintScope& operator=(const TPaintScope&) = delete;
  QPainter* Painter() const { return FPainter; }

 private:
  TCanvasTarget* FTarget;
  QPainter* FPainter = nullptr;
};

QPen QtPen(TPen& Pen) {
  if (Pen.Style() == psClear) return QPen(Qt::NoPen);
  // Indexed by the pen's style value, so the entries must stay in the order of the style
  // enumeration.
  static const Qt::PenStyle Styles[] = {Qt::SolidLine, Qt::DashLine,    Qt::DotLine,
                                        Qt::NoPen,     Qt::DashDotLine, Qt::DashDotDotLine};
  QPen Result(QtColor(Pen.Color()), std::max(1, Pen.Width()), Styles[Pen.Style()], Qt::RoundCap, Qt::RoundJoin);
  return Result;
}

QBrush QtBrush(TBrush& Brush) {
  return Brush.Style() == bsClear ? QBrush(Qt::NoBrush) : QBrush(QtColor(Brush.Color()));
}

}  // namespace

QColor QtColor(TColor Color) {
  // clNone is caught before ColorToRGB, because it means no colour and has no red, green and blue
  // parts to take.
  if (Color == clNone) return QColor(Qt::transparent);
  int32_t V = ColorToRGB(Color);
  return QColor(GetRValue(V), GetGValue(V), GetBValue(V));
}

QFont QtFont(const TFont& Font) {
  QFont F(ToQString(MapFontFace(Font.Name())));
  // Points become pixels at 96 dpi: 9 points give 12 pixels, 10 points give 13.33, rounded to 13.
  // The floor of 1 is there because Qt refuses a pixel size of zero or less.
  F.setPixelSize(std::max(1, static_cast<int>(std::lround(Font.Size() * PixelsPerPoint))));
  F.setBold(Font.Style().Contains(fsBold));
  F.setItalic(Font.Style().Contains(fsItalic));
  F.setUnderline(Font.Style().Contains(fsUnderline));
  F.setStrikeOut(Font.Style().Contains(fsStrikeOut));
  return F;
}

void SetCanvasTarget(TCanvas& Canvas, TCanvasTarget* Target) { Canvas.FTarget = Target; }
TCanvasTarget* CanvasTargetOf(const TCanvas& Canvas) { return Canvas.FTarget; }

QPainter* TPainterTarget::BeginPaint() {
  // Saved here and restored in EndPaint, so the pen, clip and render hints of one operation do not
  // leak into the next on this shared painter.
  FPainter.save();
  return &FPainter;
}

void TPainterTarget::EndPaint() { FPainter.restore(); }

int32_t TCanvas::TextWidth(std::u16string_view Text) const {
  return QFontMetrics(QtFont(FFont)).horizontalAdvance(ToQString(Text));
}

int32_t TCanvas::TextHeight(std::u16string_view Text) const {
  (void)Text;
  // The font's line height, the same for any text, an empty one included.
  return QFontMetrics(QtFont(FFont)).height();
}

void TCanvas::MoveTo(int32_t X, int32_t Y) {
  FPenX = X;
  FPenY = Y;
}

void TCanvas::LineTo(int32_t X, int32_t Y) {
  TPaintScope Scope(FTarget);
  if (QPainter* P = Scope.Painter()) {
    P->setPen(QtPen(FPen));
    P->drawLine(FPenX, FPenY, X, Y);
  }
  // Outside the painter check, so a chain of LineTo calls keeps its position even when nothing can
  // be drawn.
  MoveTo(X, Y);
}

void TCanvas::Rectangle(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  TPaintScope Scope(FTarget);
  if (QPainter* P = Scope.Painter()) {
    P->setPen(QtPen(FPen));
    P->setBrush(QtBrush(FBrush));
    // Right and Bottom are exclusive, while Qt's one-pixel outline reaches one pixel beyond the
    // QRect's size. For 0, 0, 10, 10 the QRect is 9 by 9 and the outline covers pixels 0 to 9.
    P->drawRect(QRect(Left, Top, Right - Left - 1, Bottom - Top - 1));
  }
}

void TCanvas::Ellipse(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  TPaintScope Scope(FTarget);
  if (QPainter* P = Scope.Painter()) {
    P->setRenderHint(QPainter::Antialiasing);
    P->setPen(QtPen(FPen));
    P->setBrush(QtBrush(FBrush));
    P->drawEllipse(QRect(Left, Top, Right - Left - 1, Bottom - Top - 1));
  }
}

void TCanvas::FillRect(const TRect& Rect) {
  TPaintScope Scope(FTarget);
  if (QPainter* P = Scope.Painter(); P != nullptr && FBrush.Style() != bsClear) {
    P->fillRect(QtRect(Rect), QtColor(FBrush.Color()));
  }
}

void TCanvas::TextOut(int32_t X, int32_t Y, std::u16string_view Text) {
  TPaintScope Scope(FTarget);
  QPainter* P = Scope.Painter();
  if (P == nullptr) return;
  P->setFont(QtFont(FFont));
  // Measured for the painter's own device, so that the background box and baseline fit the text as
  // drawn there.
  QFontMetrics Metrics(P->font(), P->device());
  QString S = ToQString(Text);
  if (FBrush.Style() != bsClear) {
    P->fillRect(QRect(X, Y, Metrics.horizontalAdvance(S), Metrics.height()), QtColor(FBrush.Color()));
  }
  P->setPen(QtColor(FFont.Color()));
  // Y is the top of the text, but drawText wants the baseline, which lies one ascent lower.
  P->drawText(QPoint(X, Y + Metrics.ascent()), S);
}

void TCanvas::TextRect(const TRect& Rect, int32_t X, int32_t Y, std::u16string_view Text) {
  TPaintScope Scope(FTarget);
  QPainter* P = Scope.Painter();
  if (P == nullptr) return;
  // Intersecting keeps a clip that is already set on the painter. Text is cut at Rect, while the
  // background below fills all of Rect and not just the text's box, as TextOut does.
  P->setClipRect(QtRect(Rect), Qt::IntersectClip);
  if (FBrush.Style() != bsClear) P->fillRect(QtRect(Rect), QtColor(FBrush.Color()));
  P->setFont(QtFont(FFont));
  QFontMetrics Metrics(P->font(), P->device());
  P->setPen(QtColor(FFont.Color()));
  P->drawText(QPoint(X, Y + Metrics.ascent()), ToQString(Text));
}

void TCanvas::Draw(int32_t X, int32_t Y, const TGraphic& Graphic) {
  TPaintScope Scope(FTarget);
  QPainter* P = Scope.Painter();
  QImage Image = GraphicImage(Graphic);
  if (P != nullptr && !Image.isNull()) P->drawImage(QPoint(X, Y), Image);
}

void TCanvas::StretchDraw(const TRect& Rect, const TGraphic& Graphic) {
  TPaintScope Scope(FTarget);
  QPainter* P = Scope.Painter();
  QImage Image = GraphicImage(Graphic);
  if (P == nullptr || Image.isNull()) return;
  P->setRenderHint(QPainter::SmoothPixmapTransform);
  P->drawImage(QtRect(Rect), Image);
}

TColor TCanvas::Pixels(int32_t X, int32_t Y) const {
  QImage* Image = FTarget != nullptr ? FTarget->Pixels() : nullptr;
  // clNone answers for a target without an image as well as for a point outside it.
  if (Image == nullptr || !Image->valid(X, Y)) return clNone;
  QRgb C = Image->pixel(X, Y);
  return RGB(static_cast<uint8_t>(qRed(C)), static_cast<uint8_t>(qGreen(C)), static_cast<uint8_t>(qBlue(C)));
}

void TCanvas::SetPixels(int32_t X, int32_t Y, TColor Color) {
  QImage* Image = FTarget != nullptr ? FTarget->Pixels() : nullptr;
  if (Image != nullptr && Image->valid(X, Y)) Image->setPixelColor(X, Y, QtColor(Color));
}

}  // namespace kvr
