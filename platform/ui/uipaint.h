// The Qt side of drawing, seen only by the widget layer's own sources and its test harness: the surface
// a canvas draws on, the image inside a graphic, and colour and font conversions. A surface and the
// canvas on it belong to one thread at a time; nothing here touches a widget.
#pragma once

#include "platform/ui/uicontrols.h"
#include "platform/ui/uigraphics.h"
#include "platform/ui/uipictures.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>

namespace kvr {

// What a canvas draws on. BeginPaint answers a painter for one drawing operation (its pen, brush and
// font are the canvas's to set), EndPaint finishes that operation.
struct TCanvasTarget {
  virtual ~TCanvasTarget() = default;
  virtual QPainter* BeginPaint() = 0;
  virtual void EndPaint() = 0;
  // The image under the canvas for pixel access, or nullptr.
  virtual QImage* Pixels() { return nullptr; }
};

// Ties Canvas to Target (nullptr: no surface). The caller keeps Target alive while it is tied.
void SetCanvasTarget(TCanvas& Canvas, TCanvasTarget* Target);
// The surface Canvas draws on (nullptr for none), for painting that the canvas's own calls cannot do.
TCanvasTarget* CanvasTargetOf(const TCanvas& Canvas);

// A surface over a painter someone else began (a printed page, a widget's paint event); the painter's
// transform maps 96-dpi pixels to the device.
class TPainterTarget : public TCanvasTarget {
 public:
  explicit TPainterTarget(QPainter& Painter) : FPainter(Painter) {}
  QPainter* BeginPaint() override;
  void EndPaint() override;

 private:
  QPainter& FPainter;
};

inline QRect QtRect(const TRect& R) { return QRect(R.Left, R.Top, R.Width(), R.Height()); }
// The colour of Color (system colours resolved) as Qt takes it; clNone is transparent.
QColor QtColor(TColor Color);
// Font as drawn: the mapped face, its point size as pixels at 96 dpi, so that a painter scaled to a
// device draws it at the same size on every surface.
QFont QtFont(const TFont& Font);
// What a graphic holds: the decoded image (null when empty) and, for a picture loaded and unchanged
// since, the bytes it was loaded from.
struct TGraphic::TData {
  QImage Image;
  std::vector<uint8_t> Loaded;
};
TGraphic::TData& GraphicData(const TGraphic& Graphic);
// Tells Graphic that its image was changed through GraphicData: drops the loaded bytes, runs OnChange.
void GraphicChanged(TGraphic& Graphic);
inline QImage GraphicImage(const TGraphic& Graphic) { return GraphicData(Graphic).Image; }
// Replaces Graphic's image with Image.
void SetGraphicImage(TGraphic& Graphic, QImage Image);

}  // namespace kvr
