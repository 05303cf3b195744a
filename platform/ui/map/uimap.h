// The map view: a painted Web-Mercator map around a centre at a zoom level, with markers, one editable
// polygon, pan by drag, zoom by wheel and keys, and a picture of the view as PNG bytes. No imagery is
// reached from here: the background is a graticule with a scale bar, or the 256-pixel tiles a caller
// fetches when the view asks for them (OnTileNeeded) and hands back (SetTile). Positions are decimal degrees
// and are checked before they reach the projection. GUI thread only.
#pragma once

#include "platform/ui/uicontrols.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPainter;

namespace kvr {

struct TMapPosition {
  double Latitude = 0;
  double Longitude = 0;
  bool operator==(const TMapPosition&) const = default;
};

// The projection's latitude limit: beyond it the square world map would be infinite.
inline constexpr double MapMaxLatitude = 85.0511287798;
inline constexpr int32_t MapMinZoom = 1, MapMaxZoom = 20;

// Raises ERangeError naming the value unless Position is a finite latitude within ±MapMaxLatitude and
// a finite longitude within ±180.
void CheckMapPosition(const TMapPosition& Position);

// The world's width in pixels at Zoom (256 × 2^Zoom), and a position's pixel on that world map.
double MapWorldSize(int32_t Zoom);
struct TMapPixel {
  double X = 0;
  double Y = 0;
};
TMapPixel MapProject(const TMapPosition& Position, int32_t Zoom);
TMapPosition MapUnproject(const TMapPixel& Pixel, int32_t Zoom);
// Metres of ground one pixel covers at Latitude and Zoom.
double MapMetresPerPixel(double Latitude, int32_t Zoom);

class TMapView;

class TMapMarker {
 public:
  TMapPosition Position() const { return FPosition; }
  void SetPosition(const TMapPosition& Value);
  const std::u16string& Title() const { return FTitle; }
  void SetTitle(const std::u16string& Value);
  bool Draggable() const { return FDraggable; }
  void SetDraggable(bool Value) { FDraggable = Value; }
  // The pin's colour.
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  // Free for the caller (a record's key, say).
  intptr_t Tag = 0;

 private:
  friend class TMapView;
  explicit TMapMarker(TMapView* View) : FView(View) {}
  TMapView* FView;
  TMapPosition FPosition;
  std::u16string FTitle;
  bool FDraggable = false;
  TColor FColor = 0x3030D0;
};

// The view's one polygon; opacities run from 0 to 1.
class TMapPolygon {
 public:
  const std::vector<TMapPosition>& Points() const { return FPoints; }
  // Every point is checked first: a bad one leaves the polygon as it was.
  void SetPoints(const std::vector<TMapPosition>& Value);
  void Clear() { SetPoints({}); }
  TColor StrokeColor() const { return FStrokeColor; }
  void SetStrokeColor(TColor Value);
  double StrokeOpacity() const { return FStrokeOpacity; }
  void SetStrokeOpacity(double Value);
  int32_t StrokeWidth() const { return FStrokeWidth; }
  void SetStrokeWidth(int32_t Value);
  TColor FillColor() const { return FFillColor; }
  void SetFillColor(TColor Value);
  double FillOpacity() const { return FFillOpacity; }
  void SetFillOpacity(double Value);

 private:
  friend class TMapView;
  explicit TMapPolygon(TMapView* View) : FView(View) {}
  TMapView* FView;
  std::vector<TMapPosition> FPoints;
  TColor FStrokeColor = clRed;
  double FStrokeOpacity = 0.8;
  int32_t FStrokeWidth = 2;
  TColor FFillColor = clRed;
  double FFillOpacity = 0.35;
};

using TMapClickEvent = std::function<void(TObject* Sender, const TMapPosition& Position)>;
using TMapMarkerEvent = std::function<void(TObject* Sender, TMapMarker* Marker)>;
// Tile X of Zoom runs from 0 (longitude -180) to 2^Zoom - 1, tile Y from 0 (the north edge) likewise.
using TMapTileEvent = std::function<void(TObject* Sender, int32_t Zoom, int32_t X, int32_t Y)>;
struct TMapTileCache;

class TMapView : public TWinControl {
 public:
  explicit TMapView(TComponent* AOwner);
  ~TMapView() override;
  std::u16string ClassName() const override { return u"TMapView"; }

  TMapPosition Center() const { return FCenter; }
  // Checked first: a bad position raises and leaves the view where it was.
  void SetCenter(const TMapPosition& Value);
  int32_t Zoom() const { return FZoom; }
  // Held between MapMinZoom and MapMaxZoom.
  void SetZoom(int32_t Value);
  // Metres of ground per pixel at the centre.
  double MetresPerPixel() const { return MapMetresPerPixel(FCenter.Latitude, FZoom); }

  // The position under a point of the view and the point of a position (the view's coordinates).
  TMapPosition PositionAt(double X, double Y) const;
  TMapPixel PointOf(const TMapPosition& Position) const;

  // Markers belong to the view.
  TMapMarker* AddMarker(const TMapPosition& Position, const std::u16string& Title, bool Draggable = false);
  void DeleteMarker(TMapMarker* Marker);
  void ClearMarkers();
  int32_t MarkerCount() const { return static_cast<int32_t>(FMarkers.size()); }
  TMapMarker* Markers(int32_t Index) const { return FMarkers.at(static_cast<size_t>(Index)).get(); }

  TMapPolygon& Polygon() { return FPolygon; }
  const TMapPolygon& Polygon() const { return FPolygon; }
  // While on, a click adds a point to the polygon, a drag on a point moves it and a right click on a
  // point removes it.
  bool PolygonEditing() const { return FPolygonEditing; }
  void SetPolygonEditing(bool Value) { FPolygonEditing = Value; }

  // ---- Imagery ----
  // While OnTileNeeded is set, painting asks once for each visible tile the view does not hold and
  // draws the tiles it holds instead of the graticule.
  TMapTileEvent OnTileNeeded;
  // Keeps a tile (PNG or JPEG bytes) and repaints; false, nothing kept, for bytes that are no picture.
  bool SetTile(int32_t Zoom, int32_t X, int32_t Y, const std::vector<uint8_t>& Picture);
  // Forgets every tile and every request made, so that the tiles are asked for again.
  void ClearTiles();
  int32_t TileCount() const;

  // The view as it is painted, as a PNG file's bytes of the view's size.
  std::vector<uint8_t> SaveToPng() const;
  void PaintTo(QPainter& Painter) const;

  // Arrows pan by a quarter of the view, Page Up and + zoom in, Page Down and - zoom out.
  bool WantsKey(uint16_t Key) const override;
  bool ChildKeyDown(uint16_t Key, TShiftState Shift) override;

  // Mouse input in the view's coordinates; the widget calls these.
  void MouseDown(bool Left, double X, double Y);
  void MouseMove(double X, double Y);
  void MouseUp(double X, double Y);
  // Wheel steps: positive zooms in, keeping the position under (X, Y) in place.
  void MouseWheel(int32_t Steps, double X, double Y);

  // A click (no drag) anywhere on the map.
  TMapClickEvent OnMapClick;
  TMapMarkerEvent OnMarkerMoved;
  TNotifyEvent OnPolygonChange;
  // The centre or zoom changed.
  TNotifyEvent OnViewChange;

 private:
  friend class TMapMarker;
  friend class TMapPolygon;
  enum TDragKind : uint8_t { dkNone, dkPress, dkPan, dkMarker, dkPoint };
  void Changed();
  void PolygonChanged();
  void ViewChanged();
  // The index of the polygon point or draggable marker within reach of (X, Y); -1 for none.
  int32_t PointAt(double X, double Y) const;
  TMapMarker* MarkerAt(double X, double Y) const;
  void Pan(double DX, double DY);
  void PaintGraticule(QPainter& Painter) const;
  void PaintOverlays(QPainter& Painter) const;

  TMapPosition FCenter{0, 0};
  int32_t FZoom = 13;
  std::vector<std::unique_ptr<TMapMarker>> FMarkers;
  TMapPolygon FPolygon;
  bool FPolygonEditing = false;
  TDragKind FDrag = dkNone;
  double FPressX = 0, FPressY = 0;
  TMapPixel FDragStart;  // the dragged thing's point, or the centre's world pixel when panning
  TMapMarker* FDragMarker = nullptr;
  int32_t FDragPoint = -1;
  std::unique_ptr<TMapTileCache> FTiles;
};

}  // namespace kvr
