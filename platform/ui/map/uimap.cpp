/*
 * Shows a Web Mercator map that can be panned and zoomed, with markers, one editable polygon and
 * picture tiles supplied by the caller. The view's state is a centre position and a whole zoom
 * level; the projection functions turn positions into pixels of a square world, and PositionAt and
 * PointOf shift those to pixels of the view. A Qt widget hands mouse, wheel and key input to the
 * view, which changes that state and repaints. Painting asks for missing tiles through
 * OnTileNeeded, and SetTile stores them and repaints. FDrag and its companion fields follow a
 * press from MouseDown through MouseMove to MouseUp.
 */
#include "platform/ui/map/uimap.h"

#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uipeer.h"

#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <tuple>

namespace kvr {

namespace {

constexpr double EarthRadius = 6378137.0;
// How near (pixels) a press must come to a point or marker to take it, and how far the mouse moves
// before a press becomes a drag.
constexpr double GrabRadius = 8.0;
constexpr double DragDistance = 3.0;

// Throws EConvertError for a value outside -Limit to Limit; the limits themselves pass. The finite
// test comes first because a NaN compares false with both limits and would slip through the range
// test.
void CheckCoordinate(const char16_t* Name, double Value, double Limit, const char16_t* LimitText) {
  if (!std::isfinite(Value)) throw EConvertError(std::u16string(Name) + u" is not a number");
  if (Value < -Limit || Value > Limit) {
    throw EConvertError(std::u16string(Name) + u" " + FloatToGeneralStr(Value, 10) + u" is outside -" + LimitText +
                        u" to " + LimitText);
  }
}

}  // namespace

// The latitude limit keeps positions off the poles, where the Mercator projection runs to
// infinity.
void CheckMapPosition(const TMapPosition& Position) {
  CheckCoordinate(u"Latitude", Position.Latitude, MapMaxLatitude, u"85.05");
  CheckCoordinate(u"Longitude", Position.Longitude, 180.0, u"180");
}

// The world is a square of 256 pixels at zoom 0 and doubles per level, so zoom 3 gives 2048.
double MapWorldSize(int32_t Zoom) { return std::ldexp(256.0, Zoom); }

// X grows eastward from longitude -180 and Y grows southward from the top edge. Latitude 0,
// longitude 0 lands in the middle: at zoom 1, where the world is 512 wide, that is 256, 256.
TMapPixel MapProject(const TMapPosition& Position, int32_t Zoom) {
  const double W = MapWorldSize(Zoom);
  const double Phi = Position.Latitude * std::numbers::pi / 180.0;
  return {(Position.Longitude + 180.0) / 360.0 * W,
          (1.0 - std::log(std::tan(Phi) + 1.0 / std::cos(Phi)) / std::numbers::pi) / 2.0 * W};
}

// The inverse of MapProject. The atan of sinh is finite for any finite Y, so a pixel above or
// below the world still gives a latitude short of the poles.
TMapPosition MapUnproject(const TMapPixel& Pixel, int32_t Zoom) {
  const double W = MapWorldSize(Zoom);
  const double N = std::numbers::pi * (1.0 - 2.0 * Pixel.Y / W);
  return {std::atan(std::sinh(N)) * 180.0 / std::numbers::pi, Pixel.X / W * 360.0 - 180.0};
}

// Mercator stretches the map by 1/cos(latitude), so a pixel covers less ground away from the
// equator. At zoom 0 it is about 156,543 metres on the equator and half of that at latitude 60.
double MapMetresPerPixel(double Latitude, int32_t Zoom) {
  return std::cos(Latitude * std::numbers::pi / 180.0) * 2.0 * std::numbers::pi * EarthRadius / MapWorldSize(Zoom);
}

// ---- Markers and polygon ----

void TMapMarker::SetPosition(const TMapPosition& Value) {
  // Checked before the assignment, so a refused position leaves the marker where it was. A move
  // made here repaints but does not run OnMarkerMoved.
  CheckMapPosition(Value);
  FPosition = Value;
  FView->Changed();
}

void TMapMarker::SetColor(TColor Value) {
  FColor = Value;
  FView->Changed();
}

void TMapMarker::SetTitle(const std::u16string& Value) {
  FTitle = Value;
  FView->Changed();
}

void TMapPolygon::SetPoints(const std::vector<TMapPosition>& Value) {
  // Every point is checked before any is stored, so one bad point leaves the old polygon whole.
  for (const TMapPosition& P : Value) CheckMapPosition(P);
  FPoints = Value;
  FView->PolygonChanged();
}

void TMapPolygon::SetStrokeColor(TColor Value) {
  FStrokeColor = Value;
  FView->Changed();
}
void TMapPolygon::SetStrokeOpacity(double Value) {
  // The finite test is needed because std::clamp passes a NaN through. A value that is not finite
  // makes the stroke opaque, while SetFillOpacity makes the fill transparent.
  FStrokeOpacity = std::isfinite(Value) ? std::clamp(Value, 0.0, 1.0) : 1.0;
  FView->Changed();
}
void TMapPolygon::SetStrokeWidth(int32_t Value) {
  // A width of 0 means no outline; PaintOverlays tests for it.
  FStrokeWidth = std::max(Value, 0);
  FView->Changed();
}
void TMapPolygon::SetFillColor(TColor Value) {
  FFillColor = Value;
  FView->Changed();
}
void TMapPolygon::SetFillOpacity(double Value) {
  FFillOpacity = std::isfinite(Value) ? std::clamp(Value, 0.0, 1.0) : 0.0;
  FView->Changed();
}

// ---- The widget ----

class TMapWidget : public QWidget {
 public:
  explicit TMapWidget(TMapView* View) : FView(View) { setFocusPolicy(Qt::StrongFocus); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter Painter(this);
    FView->PaintTo(Painter);
  }
  void mousePressEvent(QMouseEvent* Event) override {
    if (Event->button() == Qt::LeftButton || Event->button() == Qt::RightButton) {
      FView->MouseDown(Event->button() == Qt::LeftButton, Event->position().x(), Event->position().y());
    }
  }
  void mouseMoveEvent(QMouseEvent* Event) override {
    // Moves without the left button held never reach the view.
    if (Event->buttons() & Qt::LeftButton) FView->MouseMove(Event->position().x(), Event->position().y());
  }
  void mouseReleaseEvent(QMouseEvent* Event) override {
    if (Event->button() == Qt::LeftButton) FView->MouseUp(Event->position().x(), Event->position().y());
  }
  // + and - have no virtual-key code of their own; they zoom as Page Up and Page Down do.
  void keyPressEvent(QKeyEvent* Event) override {
    // The equals key counts as plus because many keyboards have both on one key, so zooming in
    // needs no Shift.
    if (Event->key() == Qt::Key_Plus || Event->key() == Qt::Key_Equal) {
      FView->SetZoom(FView->Zoom() + 1);
    } else if (Event->key() == Qt::Key_Minus) {
      FView->SetZoom(FView->Zoom() - 1);
    } else {
      QWidget::keyPressEvent(Event);
    }
  }
  void wheelEvent(QWheelEvent* Event) override {
    // Qt reports 120 units for one notch of a usual wheel. The division drops the remainder, so
    // 240 is two steps and a delta under 120 is none.
    const int32_t Steps = Event->angleDelta().y() / 120;
    if (Steps != 0) FView->MouseWheel(Steps, Event->position().x(), Event->position().y());
    // Accepted even when the zoom does not change, so that the wheel does not go on to scroll a
    // parent.
    Event->accept();
  }

 private:
  TMapView* FView;
};

// ---- Tiles ----

struct TMapTileCache {
  using TKey = std::tuple<int32_t, int32_t, int32_t>;
  // Past this many pictures the oldest zoom levels' tiles go first (the map is redrawn from what
  // remains and asks again).
  static constexpr size_t MaxTiles = 512;
  // Keyed by zoom, column and row, with the column already wrapped into the world.
  std::map<TKey, QImage> Tiles;
  // Tiles already asked for, so that repaints do not ask again. A key stays here after its picture
  // arrives, until the cache is emptied.
  std::set<TKey> Requested;
};

// ---- TMapView ----

TMapView::TMapView(TComponent* AOwner) : TWinControl(AOwner), FPolygon(this), FTiles(std::make_unique<TMapTileCache>()) {
  AttachPeer(std::make_unique<TControlPeer>(this, new TMapWidget(this)));
  SetBounds(0, 0, 400, 300);
}

TMapView::~TMapView() {
  // No event reaches a caller while the view is going.
  OnMapClick = nullptr;
  OnMarkerMoved = nullptr;
  OnPolygonChange = nullptr;
  OnViewChange = nullptr;
  OnTileNeeded = nullptr;
  Destroying();
}

void TMapView::Changed() { Invalidate(); }

void TMapView::PolygonChanged() {
  Invalidate();
  if (OnPolygonChange) CallEvent([&] { OnPolygonChange(this); });
}

void TMapView::ViewChanged() {
  Invalidate();
  if (OnViewChange) CallEvent([&] { OnViewChange(this); });
}

void TMapView::SetCenter(const TMapPosition& Value) {
  CheckMapPosition(Value);
  // Setting the same centre again runs no event, so a handler that sets it back does not loop.
  if (Value == FCenter) return;
  FCenter = Value;
  ViewChanged();
}

void TMapView::SetZoom(int32_t Value) {
  // A zoom out of range is brought to the nearest limit without an error, unlike a bad centre,
  // which throws. Zooming in at the limit therefore changes nothing and runs no event.
  Value = std::clamp(Value, MapMinZoom, MapMaxZoom);
  if (Value == FZoom) return;
  FZoom = Value;
  ViewChanged();
}

TMapPosition TMapView::PositionAt(double X, double Y) const {
  const TMapPixel C = MapProject(FCenter, FZoom);
  const double W = MapWorldSize(FZoom);
  TMapPixel P{C.X + X - Width() / 2.0, std::clamp(C.Y + Y - Height() / 2.0, 0.0, W)};
  // Longitudes wrap round the world; latitudes stop at its edge.
  P.X = std::fmod(P.X, W);
  // std::fmod keeps the sign of its left operand. At zoom 2 the world is 1024 wide, so an X of -24
  // becomes 1000, which is longitude 171.5625.
  if (P.X < 0) P.X += W;
  return MapUnproject(P, FZoom);
}

// The result is not limited to the view: a position out of sight gives coordinates below zero or
// past the width or height.
TMapPixel TMapView::PointOf(const TMapPosition& Position) const {
  const TMapPixel C = MapProject(FCenter, FZoom);
  const TMapPixel P = MapProject(Position, FZoom);
  return {P.X - C.X + Width() / 2.0, P.Y - C.Y + Height() / 2.0};
}

TMapMarker* TMapView::AddMarker(const TMapPosition& Position, const std::u16string& Title, bool Draggable) {
  CheckMapPosition(Position);
  auto Marker = std::unique_ptr<TMapMarker>(new TMapMarker(this));
  Marker->FPosition = Position;
  Marker->FTitle = Title;
  Marker->FDraggable = Draggable;
  // The view owns its markers. Each is held by its own pointer, so the address handed to the
  // caller stays good while the list grows, until the marker is deleted or the view goes.
  FMarkers.push_back(std::move(Marker));
  Invalidate();
  return FMarkers.back().get();
}

void TMapView::DeleteMarker(TMapMarker* Marker) {
  // A marker deleted under the mouse, perhaps by a handler, must end its drag here, or the next
  // MouseMove would write to a freed marker.
  if (Marker == FDragMarker) {
    FDragMarker = nullptr;
    FDrag = dkNone;
  }
  std::erase_if(FMarkers, [Marker](const auto& M) { return M.get() == Marker; });
  Invalidate();
}

void TMapView::ClearMarkers() {
  FDragMarker = nullptr;
  if (FDrag == dkMarker) FDrag = dkNone;
  FMarkers.clear();
  Invalidate();
}

int32_t TMapView::PointAt(double X, double Y) const {
  const auto& Points = FPolygon.FPoints;
  // Searched from the last to the first, so that of two overlapping points the one painted on top
  // is taken.
  for (size_t I = Points.size(); I-- > 0;) {
    const TMapPixel P = PointOf(Points[I]);
    if (std::hypot(P.X - X, P.Y - Y) <= GrabRadius) return static_cast<int32_t>(I);
  }
  return -1;
}

TMapMarker* TMapView::MarkerAt(double X, double Y) const {
  for (size_t I = FMarkers.size(); I-- > 0;) {
    // The distance is measured from the marker's position, which is the tip of the pin.
    const TMapPixel P = PointOf(FMarkers[I]->FPosition);
    if (std::hypot(P.X - X, P.Y - Y) <= GrabRadius) return FMarkers[I].get();
  }
  return nullptr;
}

void TMapView::MouseDown(bool Left, double X, double Y) {
  if (CanFocus()) SetFocus();
  // The right button does one thing: while the polygon is being edited it removes the point under
  // the mouse.
  if (!Left) {
    if (!FPolygonEditing) return;
    const int32_t I = PointAt(X, Y);
    if (I < 0) return;
    FPolygon.FPoints.erase(FPolygon.FPoints.begin() + I);
    PolygonChanged();
    return;
  }
  FPressX = X;
  FPressY = Y;
  // Nothing moves yet. The press only records what it hit, and MouseMove or MouseUp decides
  // whether it was a drag or a click.
  FDrag = dkPress;
  FDragMarker = nullptr;
  FDragPoint = -1;
  // Polygon points go before markers, and a marker that is not draggable lets the press pan the
  // map. FDragStart depends on the choice: a pixel of the view for a point or marker, but a pixel
  // of the world for a pan.
  if (FPolygonEditing && (FDragPoint = PointAt(X, Y)) >= 0) {
    FDragStart = PointOf(FPolygon.FPoints[static_cast<size_t>(FDragPoint)]);
  } else if (TMapMarker* M = MarkerAt(X, Y); M != nullptr && M->FDraggable) {
    FDragMarker = M;
    FDragStart = PointOf(M->FPosition);
  } else {
    FDragStart = MapProject(FCenter, FZoom);
  }
}

void TMapView::MouseMove(double X, double Y) {
  if (FDrag == dkNone) return;
  // Offsets are taken from the press, not from the last move, so each move computes the whole
  // displacement afresh.
  const double DX = X - FPressX, DY = Y - FPressY;
  if (FDrag == dkPress) {
    // A shaky click stays a click: a move of 2 and 2 pixels is about 2.8 and is ignored, while 3
    // and 0 starts a drag. Once started, it stays a drag even if the mouse comes back.
    if (std::hypot(DX, DY) < DragDistance) return;
    FDrag = FDragPoint >= 0 ? dkPoint : FDragMarker != nullptr ? dkMarker : dkPan;
  }
  switch (FDrag) {
    case dkPoint:
      // Adding the offset to the point's own start keeps the gap between mouse and point, so a
      // press a few pixels off does not make it jump.
      FPolygon.FPoints[static_cast<size_t>(FDragPoint)] = PositionAt(FDragStart.X + DX, FDragStart.Y + DY);
      PolygonChanged();
      break;
    case dkMarker:
      FDragMarker->FPosition = PositionAt(FDragStart.X + DX, FDragStart.Y + DY);
      // Only a repaint: OnMarkerMoved waits for the release and runs once per drag.
      Invalidate();
      break;
    case dkPan: {
      // From the centre's world pixel at the press, so that rounding does not add up over the moves.
      const double W = MapWorldSize(FZoom);
      // The map follows the mouse, so the centre moves the other way. W is added before the fmod
      // for a drag across the left edge: at zoom 2, a start of 10 and a DX of 30 give -20, then
      // 1004. Y has no wrap and stops at the edge.
      TMapPixel C{std::fmod(FDragStart.X - DX + W, W), std::clamp(FDragStart.Y - DY, 0.0, W)};
      TMapPosition P = MapUnproject(C, FZoom);
      P.Latitude = std::clamp(P.Latitude, -MapMaxLatitude, MapMaxLatitude);
      // A drag that only pushes against the top or bottom edge leaves the centre as it was and
      // runs no event.
      if (!(P == FCenter)) {
        FCenter = P;
        ViewChanged();
      }
      break;
    }
    default:
      break;
  }
}

void TMapView::MouseUp(double X, double Y) {
  // The release point counts as a last move, so a release far from the press is a drag even if no
  // move event came between.
  MouseMove(X, Y);
  // The drag state is copied and reset before any event runs, so a handler finds the view idle and
  // may change markers or points.
  const TDragKind Was = FDrag;
  TMapMarker* Marker = FDragMarker;
  FDrag = dkNone;
  FDragMarker = nullptr;
  FDragPoint = -1;
  if (Was == dkMarker && Marker != nullptr) {
    if (OnMarkerMoved) CallEvent([&] { OnMarkerMoved(this, Marker); });
    return;
  }
  if (Was != dkPress) return;
  const TMapPosition At = PositionAt(X, Y);
  // A press that never became a drag is a click. While editing, it first appends a point, so
  // OnMapClick sees the polygon with the new point in it.
  if (FPolygonEditing) {
    FPolygon.FPoints.push_back(At);
    PolygonChanged();
  }
  if (OnMapClick) CallEvent([&] { OnMapClick(this, At); });
}

void TMapView::MouseWheel(int32_t Steps, double X, double Y) {
  const int32_t NewZoom = std::clamp(FZoom + Steps, MapMinZoom, MapMaxZoom);
  if (NewZoom == FZoom) return;
  // The position under the mouse stays under it.
  const TMapPosition Under = PositionAt(X, Y);
  const TMapPixel P = MapProject(Under, NewZoom);
  // Takes the mouse's offset from the middle of the view off the position's pixel at the new zoom,
  // which gives the centre that keeps it in place. The clamp below can shift it near the top or
  // bottom of the world.
  TMapPosition C = MapUnproject({P.X - (X - Width() / 2.0), P.Y - (Y - Height() / 2.0)}, NewZoom);
  C.Latitude = std::clamp(C.Latitude, -MapMaxLatitude, MapMaxLatitude);
  // Brings the longitude back to -180 to 180: 190 becomes -170.
  C.Longitude = std::remainder(C.Longitude, 360.0);
  // Zoom and centre are set together before the one ViewChanged, so a handler never sees the new
  // zoom with the old centre.
  FZoom = NewZoom;
  FCenter = C;
  ViewChanged();
}

void TMapView::Pan(double DX, double DY) {
  // Positive distances move the centre right and down. The clamp after it keeps a centre at the
  // world's edge within the range CheckMapPosition accepts.
  TMapPosition C = PositionAt(Width() / 2.0 + DX, Height() / 2.0 + DY);
  C.Latitude = std::clamp(C.Latitude, -MapMaxLatitude, MapMaxLatitude);
  FCenter = C;
  ViewChanged();
}

bool TMapView::WantsKey(uint16_t Key) const {
  return Key == VK_LEFT || Key == VK_RIGHT || Key == VK_UP || Key == VK_DOWN;
}

bool TMapView::ChildKeyDown(uint16_t Key, TShiftState Shift) {
  (void)Shift;
  // A quarter of the longer side: 100 pixels in a view of 400 by 300.
  const double Step = std::max(Width(), Height()) / 4.0;
  switch (Key) {
    case VK_LEFT: Pan(-Step, 0); return true;
    case VK_RIGHT: Pan(Step, 0); return true;
    case VK_UP: Pan(0, -Step); return true;
    case VK_DOWN: Pan(0, Step); return true;
    case VK_PRIOR: SetZoom(FZoom + 1); return true;
    case VK_NEXT: SetZoom(FZoom - 1); return true;
    default:
      return false;
  }
}

// ---- Painting ----

namespace {

QColor WithOpacity(TColor Color, double Opacity) {
  QColor C = QColorOf(Color);
  C.setAlphaF(static_cast<float>(Opacity));
  return C;
}

// A graticule step (degrees) giving lines some 60 pixels or more apart.
double GraticuleStep(int32_t Zoom) {
  // In rising order, as the first step wide enough is taken. At zoom 3 a pixel is about 0.176
  // degrees, so 10 degrees is only 57 pixels and 15, at 85 pixels, is chosen.
  static constexpr double Steps[] = {0.0001, 0.0002, 0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1,
                                     0.2,    0.5,    1,      2,     5,     10,    15,   30,   45};
  const double DegreesPerPixel = 360.0 / MapWorldSize(Zoom);
  for (double S : Steps) {
    if (S / DegreesPerPixel >= 60.0) return S;
  }
  return 90;
}

// The longest round length (1, 2 or 5 times a power of ten metres) at most MaxPixels long.
double ScaleLength(double MetresPerPixel, double MaxPixels) {
  const double Max = MetresPerPixel * MaxPixels;
  // The largest power of ten within Max. For 18,345 metres it is 10,000; 50,000 and 20,000 are too
  // long, so the answer is 10,000.
  double Power = std::pow(10.0, std::floor(std::log10(Max)));
  for (double F : {5.0, 2.0, 1.0}) {
    if (F * Power <= Max) return F * Power;
  }
  return Power;
}

}  // namespace

bool TMapView::SetTile(int32_t Zoom, int32_t X, int32_t Y, const std::vector<uint8_t>& Picture) {
  QImage Image;
  if (Picture.empty() ||
      !Image.loadFromData(reinterpret_cast<const uchar*>(Picture.data()), static_cast<int>(Picture.size()))) {
    // A picture that cannot be decoded leaves the cache as it was. Its tile still counts as asked
    // for, so it is not requested again until the cache is emptied.
    return false;
  }
  if (FTiles->Tiles.size() >= TMapTileCache::MaxTiles) {
    // A full cache is emptied together with the request marks; without that, dropped tiles still
    // in view would never be asked for again.
    FTiles->Tiles.clear();
    FTiles->Requested.clear();
  }
  FTiles->Tiles[{Zoom, X, Y}] = std::move(Image);
  Invalidate();
  return true;
}

void TMapView::ClearTiles() {
  FTiles->Tiles.clear();
  FTiles->Requested.clear();
  Invalidate();
}

int32_t TMapView::TileCount() const { return static_cast<int32_t>(FTiles->Tiles.size()); }

void TMapView::PaintTo(QPainter& Painter) const {
  const double W = Width(), H = Height();
  Painter.setRenderHint(QPainter::Antialiasing, true);
  Painter.fillRect(QRectF(0, 0, W, H), QColor(0xEE, 0xF2, 0xEA));

  // With no handler set, the view draws a graticule instead, even if tiles are held.
  if (OnTileNeeded) {
    // Tiles: the ones held are drawn, the others asked for once.
    const TMapPixel C = MapProject(FCenter, FZoom);
    const double Left = C.X - W / 2.0, Top = C.Y - H / 2.0;
    const int32_t Count = 1 << FZoom;
    // Rows stop at the top and bottom of the world. Columns do not: they may be negative or past
    // the last and are wrapped below.
    const int32_t Y0 = std::max(0, static_cast<int32_t>(std::floor(Top / 256.0)));
    const int32_t Y1 = std::min(Count - 1, static_cast<int32_t>(std::floor((Top + H) / 256.0)));
    const int32_t X0 = static_cast<int32_t>(std::floor(Left / 256.0));
    const int32_t X1 = static_cast<int32_t>(std::floor((Left + W) / 256.0));
    std::vector<TMapTileCache::TKey> Missing;
    for (int32_t TY = Y0; TY <= Y1; ++TY) {
      for (int32_t TX = X0; TX <= X1; ++TX) {
        // C++ remainders keep the sign, hence the added Count. At zoom 2 there are 4 columns, so
        // -1 becomes 3 and 5 becomes 1. The unwrapped TX still sets where the tile is drawn.
        const int32_t Wrapped = ((TX % Count) + Count) % Count;
        const TMapTileCache::TKey Key{FZoom, Wrapped, TY};
        auto It = FTiles->Tiles.find(Key);
        if (It != FTiles->Tiles.end()) {
          Painter.drawImage(QRectF(TX * 256.0 - Left, TY * 256.0 - Top, 256, 256), It->second);
        } else if (FTiles->Requested.insert(Key).second) {
          Missing.push_back(Key);
        }
      }
    }
    // Asked for after the loop, so a handler that calls SetTile or ClearTiles at once does not
    // change the cache while it is being drawn from. The handler is tested each time because it
    // may be removed during a call.
    for (const auto& [Z, X, Y] : Missing) {
      if (OnTileNeeded) OnTileNeeded(const_cast<TMapView*>(this), Z, X, Y);
    }
  } else {
    PaintGraticule(Painter);
  }
  PaintOverlays(Painter);
}

void TMapView::PaintGraticule(QPainter& Painter) const {
  const double W = Width(), H = Height();
  // Graticule: meridians and parallels at a round step.
  const double Step = GraticuleStep(FZoom);
  const TMapPosition TopLeft = PositionAt(0, 0), BottomRight = PositionAt(W, H);
  Painter.setPen(QPen(QColor(0xC8, 0xD0, 0xC4), 1));
  const double LonSpan = W * 360.0 / MapWorldSize(FZoom);
  // Starts at a multiple of the step, so the lines stay on round longitudes as the map moves. The
  // range reaches a full view width to each side, and lines outside the view are skipped.
  for (double Lon = std::floor((FCenter.Longitude - LonSpan) / Step) * Step; Lon <= FCenter.Longitude + LonSpan;
       Lon += Step) {
    // Past 180 degrees the line is placed from the edge meridian plus the remaining degrees in
    // pixels, so the grid runs on across the date line.
    const double X = PointOf({FCenter.Latitude, std::clamp(Lon, -180.0, 180.0)}).X +
                     (Lon - std::clamp(Lon, -180.0, 180.0)) / 360.0 * MapWorldSize(FZoom);
    if (X >= 0 && X <= W) Painter.drawLine(QPointF(X, 0), QPointF(X, H));
  }
  for (double Lat = std::floor(BottomRight.Latitude / Step) * Step; Lat <= TopLeft.Latitude; Lat += Step) {
    // Rounding down can start the loop below the lowest latitude, as far as -90, where the
    // projection has no finite value.
    if (std::abs(Lat) > MapMaxLatitude) continue;
    const double Y = PointOf({Lat, FCenter.Longitude}).Y;
    Painter.drawLine(QPointF(0, Y), QPointF(W, Y));
  }
}

void TMapView::PaintOverlays(QPainter& Painter) const {
  const double W = Width(), H = Height();

  // Polygon.
  const auto& Points = FPolygon.FPoints;
  if (!Points.empty()) {
    QPolygonF Shape;
    for (const TMapPosition& P : Points) {
      const TMapPixel Px = PointOf(P);
      Shape << QPointF(Px.X, Px.Y);
    }
    QPen Stroke(WithOpacity(FPolygon.FStrokeColor, FPolygon.FStrokeOpacity), FPolygon.FStrokeWidth);
    // Qt draws a pen of width 0 as a line one pixel wide, so no outline needs a pen that draws
    // nothing.
    if (FPolygon.FStrokeWidth == 0) Stroke = QPen(Qt::NoPen);
    Painter.setPen(Stroke);
    // One or two points enclose no area, so they are drawn as an open line without a fill.
    Painter.setBrush(Points.size() >= 3 ? QBrush(WithOpacity(FPolygon.FFillColor, FPolygon.FFillOpacity))
                                        : QBrush(Qt::NoBrush));
    if (Points.size() >= 3) {
      Painter.drawPolygon(Shape);
    } else {
      Painter.drawPolyline(Shape);
    }
    if (FPolygonEditing) {
      // The point handles use the stroke colour at full strength, so they show even when the
      // outline is faint or off.
      Painter.setPen(QPen(QColorOf(FPolygon.FStrokeColor), 1));
      Painter.setBrush(Qt::white);
      for (const QPointF& P : Shape) Painter.drawEllipse(P, 4, 4);
    }
  }

  // Markers: a pin with its title beside it.
  for (const auto& M : FMarkers) {
    const TMapPixel P = PointOf(M->FPosition);
    QPainterPath Pin;
    Pin.moveTo(P.X, P.Y);
    Pin.lineTo(P.X - 6, P.Y - 14);
    // The round head: from the lower left, clockwise over the top to the lower right, since a
    // negative sweep is clockwise in Qt. Closing the path leads back to the tip.
    Pin.arcTo(QRectF(P.X - 7, P.Y - 21, 14, 14), 215, -250);
    Pin.closeSubpath();
    const QColor Fill = QColorOf(M->FColor);
    Painter.setPen(QPen(Fill.darker(250), 1));
    Painter.setBrush(Fill);
    Painter.drawPath(Pin);
    if (!M->FTitle.empty()) {
      Painter.setPen(Qt::black);
      Painter.drawText(QPointF(P.X + 9, P.Y - 10), ToQString(M->FTitle));
    }
  }

  // Scale bar at the bottom left.
  const double Mpp = MetresPerPixel();
  // The bar takes at most a third of the view's width, and never more than 120 pixels.
  const double Metres = ScaleLength(Mpp, std::min(120.0, W / 3.0));
  const double Len = Metres / Mpp;
  const double X0 = 10, Y0 = H - 12;
  Painter.setPen(QPen(Qt::black, 2));
  Painter.drawLine(QPointF(X0, Y0), QPointF(X0 + Len, Y0));
  Painter.drawLine(QPointF(X0, Y0 - 5), QPointF(X0, Y0));
  Painter.drawLine(QPointF(X0 + Len, Y0 - 5), QPointF(X0 + Len, Y0));
  const std::u16string Label =
      Metres >= 1000 ? FloatToGeneralStr(Metres / 1000, 6) + u" km" : FloatToGeneralStr(Metres, 6) + u" m";
  Painter.drawText(QPointF(X0 + 4, Y0 - 4), ToQString(Label));
}

std::vector<uint8_t> TMapView::SaveToPng() const {
  // At least one pixel each way, because a QImage without a size cannot be painted on.
  QImage Image(std::max(Width(), 1), std::max(Height(), 1), QImage::Format_ARGB32_Premultiplied);
  {
    // The inner block ends the painter before the image is saved. Painting here also asks for
    // missing tiles, but those that arrive in answer are not in this picture.
    QPainter Painter(&Image);
    PaintTo(Painter);
  }
  QByteArray Bytes;
  QBuffer Buffer(&Bytes);
  Buffer.open(QIODevice::WriteOnly);
  Image.save(&Buffer, "PNG");
  return std::vector<uint8_t>(Bytes.begin(), Bytes.end());
}

}  // namespace kvr
