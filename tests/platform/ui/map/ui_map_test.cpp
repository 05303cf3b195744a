/*
 * Checks the projection functions by themselves, then a live map view driven by mouse, wheel and
 * key events. Each MapTest case gets a new form whose 400 by 300 view is centred on Kumasi, so
 * view pixel (200, 150) is that position and other pixels are measured from it. Results are read
 * back through Center, PositionAt and PointOf or from event handlers. Sideways moves are compared
 * with LongitudeOf, which turns pixels into degrees without asking the view.
 */
#include "platform/ui/map/uimap.h"

#include "platform/rtl/rtlexcept.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uipictures.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>
#include <limits>

namespace kvr {
namespace {

constexpr TMapPosition Kumasi{6.66, -1.66};

// Longitude degrees that Pixels cover at Zoom.
double LongitudeOf(double Pixels, int32_t Zoom) { return Pixels * 360.0 / MapWorldSize(Zoom); }

class TMapForm : public TForm {
 public:
  explicit TMapForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(0, 0, 420, 340);
    // Window borders take a share of the outer bounds, so the client size is set by itself to hold
    // the view whole.
    SetClientWidth(400);
    SetClientHeight(300);
    Map = Make<TMapView>(this);
    Map->SetParent(this);
    Map->SetBounds(0, 0, 400, 300);
    Map->SetCenter(Kumasi);
  }
  TMapView* Map;
};

class MapTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Make<TMapForm>(&Application());
    Form->Show();
    Map = Form->Map;
  }
  // sendEvent returns once the widget has handled the event, so callers can check the result on
  // the next line. The release reports no held buttons, as Qt leaves the released one out of that
  // set.
  void RightClickAt(double X, double Y) {
    QWidget* W = WidgetOf(Map);
    const QPointF Local(X, Y), Global(W->mapToGlobal(Local));
    QMouseEvent Press(QEvent::MouseButtonPress, Local, Global, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(W, &Press);
    QMouseEvent Release(QEvent::MouseButtonRelease, Local, Global, Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(W, &Release);
  }
  // Qt counts wheel turns in eighths of a degree and a usual notch is 15 degrees, so one step is
  // 120 units. Steps of -2 send a single event of -240, which must count as two notches.
  void WheelAt(int32_t Steps, double X, double Y) {
    QWidget* W = WidgetOf(Map);
    const QPointF Local(X, Y), Global(W->mapToGlobal(Local));
    QWheelEvent Event(Local, Global, QPoint(), QPoint(0, 120 * Steps), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QCoreApplication::sendEvent(W, &Event);
  }
  // The rounded point can lie up to half a pixel off on each axis, so a test that drags from it
  // compares how far something moved, not where it ended.
  static TPoint At(const TMapPixel& P) {
    return {static_cast<int32_t>(std::lround(P.X)), static_cast<int32_t>(std::lround(P.Y))};
  }
  TMapForm* Form = nullptr;
  TMapView* Map = nullptr;
};

TEST(MapProjection, RoundTripsAcrossTheWorld) {
  const TMapPosition Cases[] = {{0, 0}, {6.66, -1.66}, {-33.9, 151.2}, {84.9, 179.9}, {-85.0, -179.9}, {51.5, -0.12}};
  for (int32_t Zoom : {1, 13, 20}) {
    for (const TMapPosition& P : Cases) {
      const TMapPosition Back = MapUnproject(MapProject(P, Zoom), Zoom);
      EXPECT_NEAR(Back.Latitude, P.Latitude, 1e-9) << Zoom;
      EXPECT_NEAR(Back.Longitude, P.Longitude, 1e-9) << Zoom;
    }
  }
  // The equator and the prime meridian cross at the world map's middle.
  const TMapPixel Middle = MapProject({0, 0}, 13);
  EXPECT_DOUBLE_EQ(Middle.X, MapWorldSize(13) / 2);
  EXPECT_NEAR(Middle.Y, MapWorldSize(13) / 2, 1e-6);
  // Northern latitudes lie above (smaller y).
  EXPECT_LT(MapProject({10, 0}, 5).Y, MapProject({0, 0}, 5).Y);
}

// The limits themselves are valid: latitude 85.05 passes and 85.06 fails, longitude 180 passes and
// 180.0001 fails. NaN needs its own cases because comparing it with either limit gives false, so a
// check for "below or above" would let it through.
TEST(MapProjection, BadPositionsAreRefused) {
  const double NaN = std::numeric_limits<double>::quiet_NaN(), Inf = std::numeric_limits<double>::infinity();
  struct TCase {
    TMapPosition Position;
    const char16_t* Names;
  };
  const TCase Cases[] = {{{NaN, 0}, u"Latitude"},       {{0, NaN}, u"Longitude"},   {{Inf, 0}, u"Latitude"},
                         {{0, -Inf}, u"Longitude"},     {{85.06, 0}, u"Latitude"},  {{-90, 0}, u"Latitude"},
                         {{0, 180.0001}, u"Longitude"}, {{0, -181}, u"Longitude"}};
  for (const TCase& C : Cases) {
    try {
      CheckMapPosition(C.Position);
      ADD_FAILURE() << C.Position.Latitude << ", " << C.Position.Longitude << " was accepted";
    } catch (const EConvertError& E) {
      // rfind from position 0 can only match at the start, so the message must open with the name
      // of the refused coordinate.
      EXPECT_EQ(E.Message().rfind(C.Names, 0), 0u) << E.what();
    }
  }
  EXPECT_NO_THROW(CheckMapPosition({85.05, 180}));
  EXPECT_NO_THROW(CheckMapPosition({-85.05, -180}));
}

TEST_F(MapTest, BadPositionsLeaveTheViewAsItWas) {
  Map->Polygon().SetPoints({{6.6, -1.7}, {6.7, -1.6}, {6.6, -1.6}});
  const auto Points = Map->Polygon().Points();
  const TMapPosition Bad[] = {{std::numeric_limits<double>::quiet_NaN(), 0}, {90, 0}, {0, 200}};
  for (const TMapPosition& P : Bad) {
    EXPECT_THROW(Map->SetCenter(P), EConvertError);
    EXPECT_EQ(Map->Center(), Kumasi);
    EXPECT_THROW(Map->AddMarker(P, u"Bad"), EConvertError);
    EXPECT_EQ(Map->MarkerCount(), 0);
    // The first point is good and the second bad, so SetPoints has to check the whole list before
    // it replaces anything.
    EXPECT_THROW(Map->Polygon().SetPoints({{6.6, -1.6}, P}), EConvertError);
    EXPECT_EQ(Map->Polygon().Points(), Points);
    TMapMarker* Good = Map->AddMarker(Kumasi, u"Good");
    EXPECT_THROW(Good->SetPosition(P), EConvertError);
    EXPECT_EQ(Good->Position(), Kumasi);
    // The next pass expects a marker count of 0 again.
    Map->ClearMarkers();
  }
  // Nothing painted afterwards holds a NaN: the picture is still the view's.
  QImage Image;
  const auto Png = Map->SaveToPng();
  ASSERT_TRUE(Image.loadFromData(Png.data(), static_cast<int>(Png.size()), "PNG"));
  EXPECT_EQ(Image.width(), 400);
}

// One click at the centre, one 100 pixels right of it and one 100 pixels above. A move along one
// axis must leave the other coordinate alone.
TEST_F(MapTest, AClickReportsThePositionUnderIt) {
  EXPECT_EQ(Map->Zoom(), 13);
  std::vector<TMapPosition> Clicks;
  Map->OnMapClick = [&](TObject*, const TMapPosition& P) { Clicks.push_back(P); };
  ClickAt(Map, {200, 150});
  ClickAt(Map, {300, 150});
  ClickAt(Map, {200, 50});
  ASSERT_EQ(Clicks.size(), 3u);
  EXPECT_NEAR(Clicks[0].Latitude, 6.66, 1e-6);
  EXPECT_NEAR(Clicks[0].Longitude, -1.66, 1e-6);
  EXPECT_NEAR(Clicks[1].Longitude, -1.66 + LongitudeOf(100, 13), 1e-9);
  EXPECT_NEAR(Clicks[1].Latitude, 6.66, 1e-9);
  EXPECT_GT(Clicks[2].Latitude, 6.66);
  EXPECT_NEAR(Clicks[2].Longitude, -1.66, 1e-9);
}

TEST_F(MapTest, EachZoomLevelHalvesTheGroundPerPixel) {
  const double At13 = Map->MetresPerPixel();
  // About 19 m a pixel at zoom 13 near the equator.
  EXPECT_NEAR(At13, 19.0, 0.2);
  const double Lon13 = Map->PositionAt(300, 150).Longitude - Map->PositionAt(200, 150).Longitude;
  Map->SetZoom(14);
  EXPECT_NEAR(Map->MetresPerPixel(), At13 / 2, 1e-9);
  const double Lon14 = Map->PositionAt(300, 150).Longitude - Map->PositionAt(200, 150).Longitude;
  EXPECT_NEAR(Lon14, Lon13 / 2, 1e-12);
  // SetZoom does not throw on a number out of range, as SetCenter does; it stops at the limit.
  Map->SetZoom(0);
  EXPECT_EQ(Map->Zoom(), MapMinZoom);
  Map->SetZoom(25);
  EXPECT_EQ(Map->Zoom(), MapMaxZoom);
}

TEST_F(MapTest, ADraggableMarkerFollowsTheMouse) {
  TMapMarker* Pin = Map->AddMarker({6.661, -1.661}, u"Office", true);
  TMapMarker* Fixed = Map->AddMarker({6.659, -1.659}, u"Depot", false);
  std::vector<TMapMarker*> Moved;
  Map->OnMarkerMoved = [&](TObject*, TMapMarker* M) { Moved.push_back(M); };
  const TMapPixel P = Map->PointOf(Pin->Position());
  const TMapPosition Before = Pin->Position();
  // The centre is checked as well, since a drag that misses the marker pans the map. The handler
  // must be called once for the whole drag.
  Drag(Map, At(P), {At(P).X + 100, At(P).Y});
  EXPECT_NEAR(Pin->Position().Longitude - Before.Longitude, LongitudeOf(100, 13), 1e-9);
  EXPECT_NEAR(Pin->Position().Latitude, Before.Latitude, 1e-9);
  EXPECT_EQ(Moved, std::vector<TMapMarker*>{Pin});
  EXPECT_EQ(Map->Center(), Kumasi);

  // One that is not draggable stays; the drag pans the map instead.
  const TPoint F = At(Map->PointOf(Fixed->Position()));
  Drag(Map, F, {F.X + 100, F.Y});
  EXPECT_EQ(Fixed->Position(), (TMapPosition{6.659, -1.659}));
  // Dragging the map 100 pixels to the right brings land further west into view, so the centre's
  // longitude falls.
  EXPECT_NEAR(Map->Center().Longitude, -1.66 - LongitudeOf(100, 13), 1e-9);
  EXPECT_EQ(Moved.size(), 1u);
}

TEST_F(MapTest, DragPansWheelAndKeysZoom) {
  Drag(Map, {200, 150}, {150, 150});
  EXPECT_NEAR(Map->Center().Longitude, -1.66 + LongitudeOf(50, 13), 1e-9);
  EXPECT_NEAR(Map->Center().Latitude, 6.66, 1e-9);
  Map->SetCenter(Kumasi);

  // The position under the wheel stays under it.
  const TMapPosition Under = Map->PositionAt(300, 100);
  // The wheel turns away from the centre, so the centre itself has to shift. At (200, 150) a zoom
  // that ignored the mouse would pass too.
  WheelAt(1, 300, 100);
  EXPECT_EQ(Map->Zoom(), 14);
  EXPECT_NEAR(Map->PositionAt(300, 100).Latitude, Under.Latitude, 1e-9);
  EXPECT_NEAR(Map->PositionAt(300, 100).Longitude, Under.Longitude, 1e-9);
  WheelAt(-2, 300, 100);
  EXPECT_EQ(Map->Zoom(), 12);

  Map->SetFocus();
  // Zooming at (300, 100) has moved the centre, so it is put back before the arrow keys are
  // measured. From zoom 12, page up gives 13 and two page downs give 11; the arrows then pan by
  // 100 pixels at zoom 11.
  Map->SetCenter(Kumasi);
  Key(VK_PRIOR);
  EXPECT_EQ(Map->Zoom(), 13);
  Key(VK_NEXT);
  Key(VK_NEXT);
  EXPECT_EQ(Map->Zoom(), 11);
  Key(VK_RIGHT);
  EXPECT_NEAR(Map->Center().Longitude, -1.66 + LongitudeOf(100, 11), 1e-9);
  Key(VK_LEFT);
  EXPECT_NEAR(Map->Center().Longitude, -1.66, 1e-9);
  Key(VK_UP);
  EXPECT_GT(Map->Center().Latitude, 6.66);
}

TEST_F(MapTest, PolygonPointsAreAddedMovedAndRemovedWithTheMouse) {
  Map->SetPolygonEditing(true);
  int32_t Changes = 0;
  Map->OnPolygonChange = [&](TObject*) { ++Changes; };
  const TPoint Clicks[] = {{100, 80}, {300, 70}, {320, 230}, {90, 220}};
  for (const TPoint& C : Clicks) ClickAt(Map, C);
  // Held as a reference and read again after each edit below, so the checks need Points() to
  // return the live list. Before is the copy they compare with.
  const auto& Points = Map->Polygon().Points();
  ASSERT_EQ(Points.size(), 4u);
  for (size_t I = 0; I < 4; ++I) {
    const TMapPixel P = Map->PointOf(Points[I]);
    EXPECT_NEAR(P.X, Clicks[I].X, 1e-6) << I;
    EXPECT_NEAR(P.Y, Clicks[I].Y, 1e-6) << I;
  }
  EXPECT_EQ(Changes, 4);

  const auto Before = Points;
  Drag(Map, {300, 70}, {260, 40});
  ASSERT_EQ(Points.size(), 4u);
  EXPECT_EQ(Points[0], Before[0]);
  EXPECT_EQ(Points[2], Before[2]);
  EXPECT_EQ(Points[3], Before[3]);
  EXPECT_NEAR(Map->PointOf(Points[1]).X, 260, 1e-6);
  EXPECT_NEAR(Map->PointOf(Points[1]).Y, 40, 1e-6);
  EXPECT_EQ(Map->Center(), Kumasi);

  // This is the corner at index 2. Once it is gone the old index 3 moves down into its place, and
  // the outline keeps its order.
  RightClickAt(320, 230);
  ASSERT_EQ(Points.size(), 3u);
  EXPECT_EQ(Points[2], Before[3]);
  // A right click away from every point changes nothing.
  RightClickAt(200, 150);
  EXPECT_EQ(Points.size(), 3u);

  // Outside editing a click adds nothing.
  Map->SetPolygonEditing(false);
  ClickAt(Map, {200, 150});
  EXPECT_EQ(Points.size(), 3u);
}

TEST_F(MapTest, ThePictureHasTheViewsSizeAndShowsThePolygon) {
  Map->Polygon().SetStrokeColor(clRed);
  Map->Polygon().SetStrokeOpacity(1.0);
  Map->Polygon().SetStrokeWidth(3);
  Map->Polygon().SetFillColor(clBlue);
  Map->Polygon().SetFillOpacity(0.2);
  // Corners are made from pixels so that the edges fall on known ones: the top edge runs along y =
  // 80 from x = 100 to 300, with (200, 80) in its middle. (150, 120) lies inside, away from the
  // stroke and the marker, and (50, 40) outside.
  Map->Polygon().SetPoints({Map->PositionAt(100, 80), Map->PositionAt(300, 80), Map->PositionAt(300, 220),
                            Map->PositionAt(100, 220)});
  Map->AddMarker(Map->PositionAt(200, 150), u"Office");
  const auto Png = Map->SaveToPng();
  ASSERT_GT(Png.size(), 8u);
  EXPECT_EQ(GraphicFormatOf(Png.data(), Png.size()), gfPNG);
  QImage Image;
  ASSERT_TRUE(Image.loadFromData(Png.data(), static_cast<int>(Png.size()), "PNG"));
  EXPECT_EQ(Image.width(), 400);
  EXPECT_EQ(Image.height(), 300);
  const QColor Edge = Image.pixelColor(200, 80);
  EXPECT_GT(Edge.red(), 220);
  EXPECT_LT(Edge.green(), 40);
  EXPECT_LT(Edge.blue(), 40);
  // Inside, the blue fill tints the background; outside there is none.
  EXPECT_GT(Image.pixelColor(150, 120).blue(), Image.pixelColor(150, 120).red());
  EXPECT_LT(Image.pixelColor(50, 40).blue(), Image.pixelColor(50, 40).green());
  Map->SetPolygonEditing(true);
  Screenshot(Form, "map_view_polygon");
}

}  // namespace
}  // namespace kvr
