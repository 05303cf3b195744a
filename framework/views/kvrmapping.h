// The map view of one record: its position on a map, moved by marker clicks; the outline of a field
// marked as a polygon with its area in acres; position, outline, area and a picture of the map saved
// back into the record through its map query. Imagery is optional: with the setting "Map"/"TileURL"
// the tiles are fetched on a worker thread and handed to the view on the GUI thread. GUI thread only
// (the tile worker touches no control).
//
// The stored outline (column PolyLines) is one JSON object, members in this order:
//   {"$type":"TTMSFNCGoogleMapsPolygon","Clickable":true,"Coordinates":[{"$type":
//    "TTMSFNCMapsCoordinateItem","Latitude":6.66,"Longitude":-1.66},...],"Draggable":true,
//    "Editable":true,"FillColor":"#FFFFFF","FillOpacity":0.2,"Holes":[],"ID":"","StrokeColor":"#FF0000",
//    "StrokeOpacity":0.8,"StrokeWidth":3,"Visible":true,"ZIndex":0}
// Numbers are JSON numbers with a decimal point whatever the user's locale. Reading takes one point
// from each element of "Coordinates" that holds both a numeric "Latitude" and "Longitude" and ignores
// every other member.
#pragma once

#include "platform/ui/map/uimap.h"
#include "platform/ui/uipictures.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TButton;
class TCheckBox;
class TDataSet;
class TEdit;
class TLabel;
class TMenuItem;
class TPanel;
class TfwMapQuery;
class TfwPopupMenu;

inline constexpr double fwSquareMetresPerAcre = 4046.86;
inline constexpr char16_t fwMapTileSettingsSection[] = u"Map";
// The tile address template: {z}, {x}, {y} and {key} are replaced; empty: no imagery.
inline constexpr char16_t fwMapTileURLIdent[] = u"TileURL";
inline constexpr char16_t SfwMapTilesFailed[] = u"Map tiles could not be loaded from %s: %s";
inline constexpr char16_t SfwMapAreaSet[] = u"Map set with polygon-marked area of %s sq m. %s acres.";
inline constexpr char16_t SfwMapResetArea[] = u"No polygon marked on map, but field has an area of %s, reset this to zero?";
inline constexpr char16_t SfwMapCapturing[] = u"Capturing map image ...";
inline constexpr char16_t SfwMapShowLinkedRecord[] = u"Show linked data record for this map";
inline constexpr char16_t SfwMapBadPolyLines[] = u"The stored outline could not be read: %s";

// The area in square metres enclosed by the ring of aPoints (the last joined to the first) on the
// sphere of radius 6378137 m; 0 for fewer than three points.
double EnclosedArea(const std::vector<TMapPosition>& aPoints);
// The PolyLines text of a polygon with these points (format above).
std::u16string PolyLinesJSON(const std::vector<TMapPosition>& aPoints);
// The points of a PolyLines text, in order; false with aError set for a text that is not JSON or has
// no "Coordinates" array (aPoints then empty). Elements whose position is out of range are skipped.
bool ReadPolyLinesJSON(const std::u16string& aText, std::vector<TMapPosition>& aPoints, std::u16string& aError);
// A position as the text the record stores: decimal point, at most eight decimals.
std::u16string MapCoordinateText(double aValue);

inline constexpr char16_t fwMapClass[] = u"TfwMap";
// Registers TfwMap under fwMapClass for the hosting commands of the programs.
void InstallMapView();

class TfwMap : public TMapView {
 public:
  // Builds the holder panel in aOwner (a windowed control) with the map and the bottom bar; the map
  // centres on 6.66, -1.66 at zoom 13. Reads the tile setting when connected.
  explicit TfwMap(TComponent* aOwner);
  // Stops the tile worker; no queued tile reaches the map afterwards.
  ~TfwMap() override;
  std::u16string ClassName() const override { return u"TfwMap"; }

  // Binds the map to Value: the polygon button when it has the PolyLines column, the "Store image"
  // box when it has the image column; the query's OnUpdateMap becomes UpdateMap.
  void SetMapQ(TfwMapQuery* Value);
  TfwMapQuery* MapQ() const { return FMapQ; }

  // Shows the query's current row: overlays cleared, the boxes and the centre from its position, the
  // polygon from its PolyLines text. A position that is empty or no number leaves the centre; an
  // outline that cannot be read shows none and says so on the status line.
  void UpdateMap(TDataSet& aDataset);
  // Centres the map on the boxes' position (nothing for a text that is no position).
  void btnRecenterClick(TObject* Sender);
  // Square metres; the label shows the whole acres.
  double EnclosedAcreage() const { return FEnclosedAcreage; }
  void SetEnclosedAcreage(double Value);
  // The key put in place of {key} in the tile address.
  const std::u16string& APIKey() const { return FAPIKey; }
  void SetAPIKey(const std::u16string& Value);
  // The tile address template in force; setting it (empty: none) restarts the imagery.
  const std::u16string& TileURL() const { return FTileURL; }
  void SetTileURL(const std::u16string& Value);
  // The status line: the first tile failure, or an outline that could not be read; empty otherwise.
  std::u16string StatusText() const;

  // The bottom bar's handlers.
  void btnClearClick(TObject* Sender);
  void btnAddMarkersClick(TObject* Sender);
  void btnAddLinesClick(TObject* Sender);
  void btnSaveClick(TObject* Sender);
  void ShowLinkedRecordClick(TObject* Sender);

  TPanel* HolderPanel = nullptr;
  TPanel* pnlBottom = nullptr;
  TPanel* pnlStatus = nullptr;
  TLabel* lblLatitude = nullptr;
  TLabel* lblLongitude = nullptr;
  TLabel* lblEnclosedAcreage = nullptr;
  TLabel* lblStatus = nullptr;
  TEdit* edLatitude = nullptr;
  TEdit* edLongitude = nullptr;
  TButton* btnRecenter = nullptr;
  TButton* btnClear = nullptr;
  TButton* btnAddMarkers = nullptr;
  TButton* btnAddLines = nullptr;
  TButton* btnSave = nullptr;
  TCheckBox* cbStoreImage = nullptr;
  TfwPopupMenu* pmMain = nullptr;
  bool UsingPolygons = false;
  bool UsingJPEGData = false;
  // The picture of the last capture.
  TPNGImage MapPNG;
  std::u16string ImageFieldName = u"Image";
  std::u16string LatitudeFieldName = u"Latitude";
  std::u16string LongitudeFieldName = u"Longitude";
  std::u16string PolyLinesFieldName = u"PolyLines";

 protected:
  // Forgets the query when it is freed.
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  enum TClickMode : uint8_t { cmNone, cmMarkers, cmPolygon };
  struct TTileSink;
  class TTileLoader;
  // The polygon button and the "Store image" box for the columns the query has (made once).
  void BindColumns();
  void MapClicked(const TMapPosition& aPosition);
  void PolygonChanged();
  void ShowPosition(const TMapPosition& aPosition);
  void SetClickMode(TClickMode Value);
  // Captures the map on the next pass of the loop, then stores the picture and posts.
  void CaptureAndPost();
  void TileArrived(int32_t aZoom, int32_t aX, int32_t aY, const std::vector<uint8_t>& aPicture);
  void TileFailed(const std::u16string& aHost, const std::u16string& aReason);
  void SetStatus(const std::u16string& aText);

  TfwMapQuery* FMapQ = nullptr;
  double FEnclosedAcreage = 0;
  TClickMode FClickMode = cmNone;
  std::u16string FAPIKey;
  std::u16string FTileURL;
  bool FTileFailureShown = false;
  std::shared_ptr<TTileSink> FSink;
  std::unique_ptr<TTileLoader> FLoader;
};

}  // namespace kvr
