// The map view over a FarmFields row: marker and polygon clicks, the acreage, saving position,
// outline, area and picture, the stored outline's text form, positions under a decimal-comma locale,
// and tiles from a loopback HTTP stand-in (and from a closed port).
#include "framework/data/uDB.h"
#include "framework/model/fweventsq.h"
#include "framework/views/kvrmapping.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/data/fw_dbfixtures.h"
#include "tests/kvrloopbackhttp.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvr::test {
namespace {

// The same position as the Riverside row made in SetUp, and the one the map must still show when a
// later row holds no usable position.
constexpr TMapPosition MappingKumasi{6.66, -1.66};

// A tile server on 127.0.0.1: every path under /tiles/ answers a 256-pixel PNG of one colour, others
// 404. The paths asked for are kept.
class TMappingTileServer {
 public:
  TMappingTileServer() {
    QImage Tile(256, 256, QImage::Format_RGB32);
    Tile.fill(QColor(0x20, 0x90, 0x40));
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    Tile.save(&Buffer, "PNG");
    // The length is passed along because PNG data contains zero bytes, at which a plain C string
    // would end.
    FTile.assign(Bytes.constData(), static_cast<size_t>(Bytes.size()));
  }

  uint16_t Port() const { return FServer.Port(); }
  // Returns a copy made under the lock, since the server's thread may add a path while the test
  // reads the list.
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FPaths;
  }

 private:
  std::string FTile;
  std::mutex FLock;
  std::vector<std::string> FPaths;
  // Last: its thread stops before what it uses goes; the tile is made before any request is read.
  TLoopbackHttpServer FServer{[this](int Client, const TLoopbackHttpRequest& Request) {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      // The path is kept with its query string, which is how the tile test finds the key in it.
      // The lock is released before the reply is sent.
      FPaths.push_back(Request.Path);
    }
    // A search that may only match at position 0, in other words a test for the prefix.
    const bool Found = Request.Path.rfind("/tiles/", 0) == 0;
    TLoopbackHttpServer::Reply(Client, Found ? "200 OK" : "404 Not Found", Found ? FTile : std::string("missing"),
                               "image/png");
  }};
};

class TFarmFieldsQ : public TfwMapQuery {
 public:
  // The query gets no owner, so whoever creates it must end it: the fixture through its
  // unique_ptr, the FarmSpots test through a local variable.
  explicit TFarmFieldsQ(const std::u16string& aTable = u"FarmFields") : TfwMapQuery(nullptr, aTable) {}
};

class TMappingForm : public TForm {
 public:
  explicit TMappingForm(TComponent* AOwner) : TForm(AOwner) {
    SetCaption(u"Farm field map");
    SetClientWidth(1010);
    SetClientHeight(560);
    Map = Make<TfwMap>(this);
  }
  TfwMap* Map = nullptr;
};

// Restores the program's format settings after a test that changes them.
class TMappingFormatGuard {
 public:
  // Copies the settings at this moment, so the guard has to stand before the call that changes
  // them.
  TMappingFormatGuard() : FOld(FormatSettings()) {}
  ~TMappingFormatGuard() { SetFormatSettings(FOld); }
  // Not copyable, because each copy would put the old settings back when it ends, possibly in the
  // middle of a test.
  TMappingFormatGuard(const TMappingFormatGuard&) = delete;
  TMappingFormatGuard& operator=(const TMappingFormatGuard&) = delete;

 private:
  TFormatSettings FOld;
};

class MappingTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    ConnectLocal();
    // The position columns are text here, while FarmSpots has them as numbers, so the tests cover
    // both ways of storing a position. PolyLines and Image bring the polygon button and the
    // picture box.
    Run(u"CREATE TABLE FarmFields (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), "
        u"Latitude VARCHAR(30), Longitude VARCHAR(30), PolyLines CLOB, AcreageTotal FLOAT, Image BLOB, "
        u"PRIMARY KEY (ID))");
    // The first row of a new table gets ID 1, which the tests load. Its area of 3.5 is what the
    // reset question later asks about.
    Run(u"INSERT INTO FarmFields (Name, Latitude, Longitude, AcreageTotal) VALUES ('Riverside', '6.66', '-1.66', 3.5)");
    Run(u"INSERT INTO People (FullName) VALUES ('Map Tester')");
    DBObject()->SetAuthorID(1);
    Form = Make<TMappingForm>(&Application());
    Form->Show();
    Map = Form->Map;
    Q = std::make_unique<TFarmFieldsQ>();
  }
  // The form goes first, because its map is still bound to Q and must not outlive it. The base
  // fixture's tear-down comes last.
  void TearDown() override {
    Form->Free();
    Q.reset();
    FrameworkDBTest::TearDown();
  }
  // Binds and loads the row.
  void Load(int32_t aID) {
    // The map is bound before the ID is set, so that it is already listening when the row loads.
    Map->SetMapQ(Q.get());
    Q->SetID(aID);
  }
  TPoint CentrePoint() const { return {Map->Width() / 2, Map->Height() / 2}; }
  // Handles messages until Done holds (false after 10 s).
  static bool PumpUntil(const std::function<bool()>& Done) {
    // A steady clock is used so that a change of the system time can neither cut the wait short
    // nor extend it.
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Done()) {
      if (std::chrono::steady_clock::now() > Limit) return false;
      Application().ProcessMessages();
      std::this_thread::yield();
    }
    return true;
  }
  // Reads with fresh default settings and not the program's, so a position with a decimal point is
  // understood even while a test has switched to the comma.
  static double Number(const std::u16string& aText) { return StrToFloat(aText, TFormatSettings()); }
  TMappingForm* Form = nullptr;
  TfwMap* Map = nullptr;
  std::unique_ptr<TFarmFieldsQ> Q;
};

TEST_F(MappingTest, BindingShowsTheRowAndTheControlsOfItsColumns) {
  Load(1);
  // The button exists only when the table has the PolyLines column, and the box only with the
  // Image column. With FarmSpots both are null.
  ASSERT_NE(Map->btnAddLines, nullptr);
  ASSERT_NE(Map->cbStoreImage, nullptr);
  EXPECT_TRUE(Map->UsingPolygons);
  EXPECT_TRUE(Map->UsingJPEGData);
  EXPECT_TRUE(Map->cbStoreImage->Checked());
  EXPECT_EQ(Map->cbStoreImage->Left(), 370);
  EXPECT_EQ(Map->btnAddLines->Left(), 675);
  EXPECT_EQ(Map->pnlBottom->Height(), 41);
  // A row that has just been loaded without an outline offers nothing to save. A click on the map
  // or a stored outline enables the button.
  EXPECT_FALSE(Map->btnSave->Enabled());
  EXPECT_EQ(U8(Map->edLatitude->Text()), "6.66");
  EXPECT_EQ(U8(Map->edLongitude->Text()), "-1.66");
  EXPECT_EQ(Map->Center(), MappingKumasi);
  EXPECT_EQ(Map->Zoom(), 13);
  EXPECT_EQ(Map->Polygon().Points().size(), 0u);
  EXPECT_EQ(U8(Map->StatusText()), "");
  // The hosting commands make the map by its class name.
  InstallMapView();
  std::shared_ptr<const TComponentClass> Class = FindClass(fwMapClass);
  ASSERT_TRUE(Class);
  auto* Host = Make<TForm>(&Application());
  EXPECT_NE(dynamic_cast<TfwMap*>(MakeComponent(*Class, Host)), nullptr);
  Host->Free();
  // The registry is shared by the whole process, so the class is taken out again for the tests
  // that follow.
  UnregisterAllClasses();
}

TEST_F(MappingTest, ClicksPlaceAMarkerThenAFourPointPolygonOfOneAcre) {
  Load(1);
  Map->SetZoom(18);
  Click(Map->btnAddMarkers);
  EXPECT_EQ(U8(Map->btnAddMarkers->Caption()), "Stop Adding Markers");
  ClickAt(Map, CentrePoint());
  const TMapPosition Centre = Map->PositionAt(CentrePoint().X, CentrePoint().Y);
  EXPECT_NEAR(Number(Map->edLatitude->Text()), Centre.Latitude, 1e-8);
  EXPECT_NEAR(Number(Map->edLongitude->Text()), Centre.Longitude, 1e-8);
  // One pixel at zoom 18 is about 0.000005 degrees, so the middle of the window may miss the exact
  // centre by a fraction of this tolerance.
  EXPECT_NEAR(Centre.Latitude, 6.66, 1e-5);
  EXPECT_EQ(Map->MarkerCount(), 1);
  EXPECT_TRUE(Map->btnSave->Enabled());

  // Polygon mode takes over and resets the marker button.
  Click(Map->btnAddLines);
  EXPECT_EQ(U8(Map->btnAddLines->Caption()), "Stop Adding Lines");
  EXPECT_EQ(U8(Map->btnAddMarkers->Caption()), "Add Marker");
  // At zoom 18 and this latitude a pixel is about 0.593 m, so 63.6 m gives 107 pixels after
  // rounding.
  const int32_t Side = static_cast<int32_t>(std::lround(63.6 / Map->MetresPerPixel()));
  const TPoint C = CentrePoint();
  // Taking Side / 2 from one side and the remainder from the other keeps the full width when Side
  // is odd: 107 gives 53 and 54. The corners go round the square in order, so the outline never
  // crosses itself.
  const TPoint Corners[] = {{C.X - Side / 2, C.Y - Side / 2},
                            {C.X + Side - Side / 2, C.Y - Side / 2},
                            {C.X + Side - Side / 2, C.Y + Side - Side / 2},
                            {C.X - Side / 2, C.Y + Side - Side / 2}};
  // Three corners enclose half an acre, which shows as 0.
  const char* Labels[] = {"0 acres", "0 acres", "0 acres", "1 acres"};
  for (int32_t I = 0; I < 4; ++I) {
    ClickAt(Map, Corners[I]);
    // The label rounds to whole acres. The fourth corner brings the area to just under one acre,
    // which would show as 0 if the fraction were cut off.
    EXPECT_EQ(U8(Map->lblEnclosedAcreage->Caption()), Labels[I]) << I;
  }
  ASSERT_EQ(Map->Polygon().Points().size(), 4u);
  EXPECT_EQ(Map->MarkerCount(), 1) << "polygon clicks add no markers";
  // EnclosedAcreage returns square metres in spite of its name, hence the division. The column
  // AcreageTotal holds acres.
  const double Acres = Map->EnclosedAcreage() / fwSquareMetresPerAcre;
  // Corners can only fall on whole pixels, so the square is not exactly 63.6 m wide and the
  // tolerance allows for that.
  EXPECT_NEAR(Acres, 0.9995, 0.01);
  Screenshot(Form, "kvrmapping_polygon");

  // Unticked: saved and posted at once.
  Map->cbStoreImage->SetChecked(false);
  Click(Map->btnSave);
  // Back in browse state means the row has been posted. In the picture test it is still in edit
  // state at this point.
  EXPECT_EQ(Q->State(), dsBrowse);
  const std::vector<std::string> Saved = Rows(u"SELECT AcreageTotal, Latitude FROM FarmFields WHERE ID = 1");
  ASSERT_EQ(Saved.size(), 1u);
  // Rows joins the columns with a bar, so the part before it is the area and the part from it on
  // the latitude.
  EXPECT_NEAR(std::stod(Saved[0].substr(0, Saved[0].find('|'))), Acres, 1e-9);
  EXPECT_EQ(Saved[0].substr(Saved[0].find('|')), "|" + U8(Map->edLatitude->Text()));
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM FarmFields WHERE ID = 1 AND Image IS NULL"), std::vector<std::string>{"1"});
  // The stored outline reads back to the same points.
  std::vector<TMapPosition> Back;
  std::u16string Error;
  ASSERT_TRUE(ReadPolyLinesJSON(Q->FieldByName(u"PolyLines")->AsString(), Back, Error));
  // Compared without a tolerance, so the text form must keep enough digits to give back the very
  // same numbers.
  EXPECT_EQ(Back, Map->Polygon().Points());
}

TEST_F(MappingTest, AnExactSquareIsAlmostAnAcre) {
  // 63.6 m sides about 6.66 N on the sphere of the formula.
  const double DLat = 63.6 / 111319.49, DLon = 63.6 / (111319.49 * std::cos(6.66 * 3.14159265358979 / 180));
  const std::vector<TMapPosition> Square = {
      {6.66, -1.66}, {6.66, -1.66 + DLon}, {6.66 + DLat, -1.66 + DLon}, {6.66 + DLat, -1.66}};
  // 63.6 times 63.6 is 4044.96 square metres, about 0.9995 of an acre.
  EXPECT_NEAR(EnclosedArea(Square), 4045.0, 3.0);
  EXPECT_NEAR(EnclosedArea(Square) / fwSquareMetresPerAcre, 0.9995, 0.001);
  // Two points make a line, which encloses nothing, so the result is exactly zero.
  EXPECT_EQ(EnclosedArea({Square[0], Square[1]}), 0.0);
  // Order and winding do not change the size.
  EXPECT_NEAR(EnclosedArea({Square[3], Square[2], Square[1], Square[0]}), EnclosedArea(Square), 1e-6);
}

TEST_F(MappingTest, TwoPointsOverAStoredAreaAskTheResetQuestion) {
  struct {
    TModalResult Answer;
    const char* Stored;
  } Cases[] = {{mrNo, "3.5"}, {mrYes, "0"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Stored);
    // Sets the area again for each case, so that the second does not depend on what the first one
    // saved.
    Run(u"UPDATE FarmFields SET AcreageTotal = 3.5 WHERE ID = 1");
    Load(1);
    // With the box unticked the save posts at once, so the row can be read straight after the
    // click.
    Map->cbStoreImage->SetChecked(false);
    // Two points enclose nothing while the row still holds 3.5 acres. This is the conflict that
    // makes the save ask.
    Map->Polygon().SetPoints({{6.66, -1.66}, {6.661, -1.661}});
    EXPECT_EQ(U8(Map->lblEnclosedAcreage->Caption()), "0 acres");
    ScriptedDialogs().Expect(dkMessage, FormatValues(SfwMapResetArea, FormatFloat(u"0.00", 3.5))).Result = C.Answer;
    Map->btnSaveClick(nullptr);
    // Needed for the No case, where 3.5 would also stay in the row if the question had never been
    // asked.
    ScriptedDialogs().VerifyAllUsed();
    // No keeps the stored area, Yes replaces it with 0. Either way the save itself goes through.
    EXPECT_EQ(Rows(u"SELECT AcreageTotal FROM FarmFields WHERE ID = 1"), std::vector<std::string>{C.Stored});
  }
}

TEST_F(MappingTest, StoreImagePostsOnlyOnceThePictureIsInTheRow) {
  Load(1);
  // Three points enclose an area, so the reset question does not come up and no dialog has to be
  // scripted.
  Map->Polygon().SetPoints({{6.66, -1.66}, {6.661, -1.66}, {6.661, -1.659}});
  ASSERT_TRUE(Map->cbStoreImage->Checked());
  Map->btnSaveClick(nullptr);
  EXPECT_EQ(LastTimedMessage(), U8(SfwMapCapturing));
  EXPECT_EQ(Q->State(), dsEdit) << "waits for the capture";
  // The row in the database still has no picture, so nothing was posted ahead of the capture.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM FarmFields WHERE ID = 1 AND Image IS NULL"), std::vector<std::string>{"1"});
  // The capture waits in the message queue; handling the messages takes the picture, puts it in
  // the row and posts.
  Application().ProcessMessages();
  EXPECT_EQ(Q->State(), dsBrowse);
  const std::vector<uint8_t> Stored = Q->FieldByName(u"Image")->AsBytes();
  // The PNG signature alone is 8 bytes long, so a picture must have more than that.
  ASSERT_GT(Stored.size(), 8u);
  EXPECT_EQ(std::string(Stored.begin(), Stored.begin() + 4), "\x89PNG");
  EXPECT_EQ(Map->MapPNG.Width(), Map->Width());
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM FarmFields WHERE ID = 1 AND Image IS NULL"), std::vector<std::string>{"0"});
}

TEST_F(MappingTest, SavingWithoutThePolygonColumnWritesOnlyThePosition) {
  // No PolyLines and no Image column, and numeric position columns.
  Run(u"CREATE TABLE FarmSpots (ID INTEGER GENERATED ALWAYS AS IDENTITY, Latitude FLOAT, Longitude FLOAT, "
      u"AcreageTotal FLOAT, PRIMARY KEY (ID))");
  Run(u"INSERT INTO FarmSpots (Latitude, Longitude, AcreageTotal) VALUES (5.5, -0.2, 2.25)");
  TMappingFormatGuard Guard;
  TFormatSettings Comma = FormatSettings();
  // Both separators are swapped, since the point cannot stand for decimals and thousands at once.
  Comma.DecimalSeparator = u',';
  Comma.ThousandSeparator = u'.';
  SetFormatSettings(Comma);
  TFarmFieldsQ Spots(u"FarmSpots");
  Map->SetMapQ(&Spots);
  Spots.SetID(1);
  EXPECT_EQ(Map->btnAddLines, nullptr);
  EXPECT_EQ(Map->cbStoreImage, nullptr);
  EXPECT_EQ(U8(Map->edLatitude->Text()), "5.5") << "positions keep the decimal point";
  Click(Map->btnAddMarkers);
  // 40 pixels to the right of the centre, so the saved longitude must differ from the -0.2 already
  // in the row.
  ClickAt(Map, {Map->Width() / 2 + 40, Map->Height() / 2});
  EXPECT_EQ(Map->edLongitude->Text().find(u','), std::u16string::npos);
  const double Lon = Number(Map->edLongitude->Text());
  Click(Map->btnSave);
  EXPECT_EQ(Spots.State(), dsBrowse);
  EXPECT_DOUBLE_EQ(Spots.FieldByName(u"Longitude")->AsFloat(), Lon);
  // Without an outline column the save leaves the stored area alone and asks nothing, although no
  // polygon is drawn.
  EXPECT_DOUBLE_EQ(Spots.FieldByName(u"AcreageTotal")->AsFloat(), 2.25);
  // Spots ends with this test while the map lives until TearDown, so the map has to let go of it
  // here.
  Map->SetMapQ(nullptr);
}

TEST_F(MappingTest, TheStoredOutlineKeepsEveryPointAndItsOrder) {
  TMappingFormatGuard Guard;
  TFormatSettings Comma = FormatSettings();
  Comma.DecimalSeparator = u',';
  SetFormatSettings(Comma);
  // The whole text is compared, so member names, their order and the defaults are all fixed. A
  // whole number gets a decimal place, 0 becoming 0.0, and 10.5 keeps its point under the comma
  // locale.
  EXPECT_EQ(U8(PolyLinesJSON({{0, 10.5}})),
            "{\"$type\":\"TTMSFNCGoogleMapsPolygon\",\"Clickable\":true,\"Coordinates\":[{\"$type\":"
            "\"TTMSFNCMapsCoordinateItem\",\"Latitude\":0.0,\"Longitude\":10.5}],\"Draggable\":true,"
            "\"Editable\":true,\"FillColor\":\"#FFFFFF\",\"FillOpacity\":0.2,\"Holes\":[],\"ID\":\"\","
            "\"StrokeColor\":\"#FF0000\",\"StrokeOpacity\":0.8,\"StrokeWidth\":3,\"Visible\":true,\"ZIndex\":0}");
  // Zeros and negative values are included because a coordinate of 0 is valid and must not be
  // taken for a missing one.
  const std::vector<TMapPosition> Points = {{6.66, -1.66}, {0, 10.5}, {6.7, 0}, {-12.25, 33.125}};
  struct {
    const char* Case;
    std::u16string Text;
    bool Read;
    std::vector<TMapPosition> Expected;
  } Cases[] = {
      {"RoundTrip", PolyLinesJSON(Points), true, Points},
      {"OtherMembersAndOrder",
       u"{\"Coordinates\":[{\"Longitude\":2,\"Extra\":\"x\",\"Latitude\":1},{\"$type\":\"c\",\"Latitude\":3,"
       u"\"Longitude\":4,\"Altitude\":9}],\"StrokeWidth\":5}",
       true,
       {{1, 2}, {3, 4}}},
      {"HalfAPointAndOutOfRange",
       u"{\"Coordinates\":[{\"Latitude\":1},{\"Latitude\":95,\"Longitude\":1},{\"Latitude\":\"7\",\"Longitude\":1},"
       u"{\"Latitude\":2,\"Longitude\":3}]}",
       true,
       {{2, 3}}},
      {"NotJSON", u"Latitude=6.66", false, {}},
      {"NoCoordinates", u"{\"Holes\":[]}", false, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    // Starts with a point that no case expects, so a reader that left the old content in place
    // would fail, also where the text cannot be read.
    std::vector<TMapPosition> Got{{9, 9}};
    std::u16string Error;
    // A bad point does not fail the whole text. In the third case the point without a longitude,
    // the latitude of 95 and the quoted 7 are dropped, and the result is still true with 2, 3.
    EXPECT_EQ(ReadPolyLinesJSON(C.Text, Got, Error), C.Read);
    EXPECT_EQ(Got, C.Expected);
    // An error text comes with a failed read and with no other.
    EXPECT_EQ(Error.empty(), C.Read);
  }
}

TEST_F(MappingTest, AStoredOutlineIsDrawnAndABadOneIsReported) {
  const std::vector<TMapPosition> Points = {{6.66, -1.66}, {6.661, -1.66}, {6.661, 0}, {0, -1.659}};
  // The outline text contains double quotes but no single ones, so it can stand inside the SQL
  // literal as it is.
  Run(u"UPDATE FarmFields SET PolyLines = '" + PolyLinesJSON(Points) + u"' WHERE ID = 1");
  Run(u"INSERT INTO FarmFields (Name, Latitude, Longitude, PolyLines) VALUES ('Broken', 'north', '', 'not json')");
  Load(1);
  EXPECT_EQ(Map->Polygon().Points(), Points);
  // A stored outline enables Save without a click, unlike the row without one in the first test.
  EXPECT_TRUE(Map->btnSave->Enabled());
  Q->SetID(2);
  // The outline of row 1 must go even though that of row 2 cannot be read; otherwise a save could
  // write it into the wrong row.
  EXPECT_EQ(Map->Polygon().Points().size(), 0u);
  EXPECT_EQ(Map->Center(), MappingKumasi) << "a position that is no number leaves the centre";
  EXPECT_EQ(U8(Map->edLatitude->Text()), "north");
  EXPECT_EQ(U8(Map->StatusText()), "The stored outline could not be read: the text is not JSON");
  // Cancelling an insert redraws the row that is current again.
  Q->SetID(1);
  // The message belongs to the row that caused it and disappears when a readable one is loaded.
  EXPECT_EQ(U8(Map->StatusText()), "");
  Q->Insert();
  // A new row starts without an outline.
  EXPECT_EQ(Map->Polygon().Points().size(), 0u);
  Q->Cancel();
  EXPECT_EQ(Map->Polygon().Points(), Points);
}

TEST_F(MappingTest, TilesFromTheStandInAreDrawnAndAClosedPortGivesOneStatusLine) {
  // Taken before any tile address is set, for comparison with the last picture of this test.
  const std::vector<uint8_t> Graticule = Map->SaveToPng();
  {
    // The inner block ends the server before the test goes on to the closed port.
    TMappingTileServer Server;
    Map->SetAPIKey(u"k123");
    Map->SetTileURL(u"http://127.0.0.1:" + IntToStr(Server.Port()) + u"/tiles/{z}/{x}/{y}.png?key={key}");
    (void)Map->SaveToPng();
    // Drawing the picture is what asks for the tiles. They arrive later through the message loop,
    // so the test pumps until some are there.
    ASSERT_TRUE(PumpUntil([&] { return Map->TileCount() >= 4; })) << Map->TileCount();
    const std::vector<std::string> Paths = Server.Paths();
    ASSERT_FALSE(Paths.empty());
    EXPECT_EQ(Paths[0].substr(0, 10), "/tiles/13/");
    EXPECT_NE(Paths[0].find("?key=k123"), std::string::npos);
    // The tiles around Kumasi at zoom 13: x 4058, y 3944 among them.
    bool Found = false;
    // At zoom 13 the world is 8192 tiles wide: (180 - 1.66) / 360 * 8192 is about 4058.2, so x is
    // 4058. Only the start of the path is compared, as the key follows.
    for (const std::string& P : Paths) Found = Found || P.rfind("/tiles/13/4058/3944.png", 0) == 0;
    EXPECT_TRUE(Found);
    // Waits until as many tiles are loaded as paths were recorded, so the next picture has no
    // gaps.
    ASSERT_TRUE(PumpUntil([&] { return Map->TileCount() == static_cast<int32_t>(Paths.size()); }));
    const std::vector<uint8_t> Tiled = Map->SaveToPng();
    QImage Picture;
    ASSERT_TRUE(Picture.loadFromData(Tiled.data(), static_cast<int>(Tiled.size())));
    // A point close to the top left corner, so the tiles must reach the edge of the map and not
    // just its middle.
    EXPECT_EQ(Picture.pixelColor(5, 5), QColor(0x20, 0x90, 0x40)) << "the stand-in's tile shows";
    EXPECT_EQ(U8(Map->StatusText()), "");
    Screenshot(Form, "kvrmapping_tiles");
  }
  Map->SetTileURL(u"http://127.0.0.1:" + IntToStr(TLoopbackHttpServer::ClosedPort()) + u"/tiles/{z}/{x}/{y}.png");
  // A new address drops the tiles loaded from the old one, so they cannot hide that the new one
  // fails.
  EXPECT_EQ(Map->TileCount(), 0);
  Map->SetCenter({6.7, -1.7});
  (void)Map->SaveToPng();
  ASSERT_TRUE(PumpUntil([&] { return !Map->StatusText().empty(); }));
  EXPECT_EQ(U8(Map->StatusText()), "Map tiles could not be loaded from 127.0.0.1: Couldn't connect to server");
  // Further failures add nothing.
  Map->SetZoom(12);
  (void)Map->SaveToPng();
  // No change is expected, so there is no condition to wait for; a fixed number of rounds gives
  // further failures the chance to be reported.
  for (int32_t I = 0; I < 50; ++I) Application().ProcessMessages();
  EXPECT_EQ(U8(Map->StatusText()), "Map tiles could not be loaded from 127.0.0.1: Couldn't connect to server");
  // Without an address the graticule is back.
  Map->SetTileURL(u"");
  // Centre and zoom were changed above and both affect the picture, so they go back to their first
  // values before the comparison.
  Map->SetCenter(MappingKumasi);
  Map->SetZoom(13);
  // The PNG bytes must be identical, which also shows that no tile is left in the picture.
  EXPECT_EQ(Map->SaveToPng(), Graticule);
  EXPECT_EQ(U8(Map->StatusText()), "");
}

}  // namespace
}  // namespace kvr::test
