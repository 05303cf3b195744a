/*
 * Shows one record's position and outline on a map and writes them back through the bound query.
 * UpdateMap fills the edit boxes and the polygon from the current row; clicks change them
 * according to the click mode; btnSaveClick stores boxes, outline and area, then posts at once or
 * after a queued capture. Tile requests go from the view to a loader thread, whose results return
 * through the main thread's queue. A small shared sink holds the map's pointer, so a queued result
 * that outlives the map finds null and does nothing.
 */
#include "framework/views/kvrmapping.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwdialogform.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fweventsq.h"
#include "platform/component/cmpdispatcher.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numbers>
#include <thread>

namespace kvr {

namespace {

// In metres. EnclosedArea multiplies by its square, which is what makes that result square metres.
constexpr double MapEarthRadius = 6378137.0;
// Latitude first, then longitude. The constructor uses it both for the view and for the two edit
// boxes, so they agree before a row is shown.
constexpr TMapPosition MapDefaultCentre{6.66, -1.66};
// Tile requests waiting beyond this many are dropped oldest first: the view asks again when it
// shows them once more.
constexpr size_t MapMaxWaitingTiles = 64;
// Written as the "$type" of a stored outline; ReadPolyLinesJSON does not look at it.
constexpr char16_t MapPolygonType[] = u"TTMSFNCGoogleMapsPolygon";

// The marker pin of a position picked by a click: a green dot.
constexpr TColor MapMarkerColor = 0x30B030;

std::u16string MapFixedTwo(double aValue) { return FormatFloat(u"0.00", aValue); }

// A number typed or stored as text: the decimal point first, then the user's own separator.
bool MapTextToNumber(const std::u16string& aText, double& aValue) {
  // The order decides how a text is understood: "6.66" is taken by the first attempt, and "6,66"
  // reaches the second, which accepts it where the comma is the user's separator.
  return TryStrToFloat(aText, aValue, TFormatSettings()) || TryStrToFloat(aText, aValue);
}

// Reads a position column whether it is numeric or text. A missing field, a null or an unreadable
// text gives false, and callers must then leave aValue unused.
bool MapFieldNumber(TField* aField, double& aValue) {
  if (aField == nullptr || aField->IsNull()) return false;
  if (aField->DataType() == ftFloat || aField->DataType() == ftCurrency || aField->DataType() == ftBCD ||
      aField->DataType() == ftSingle || aField->DataType() == ftInteger || aField->DataType() == ftSmallint ||
      aField->DataType() == ftLargeint) {
    aValue = aField->AsFloat();
    return std::isfinite(aValue);
  }
  return MapTextToNumber(aField->AsString(), aValue);
}

// A position column takes the box's text as it stands, or its number for a numeric column.
void MapStoreCoordinate(TField* aField, const std::u16string& aText) {
  if (aField == nullptr) return;
  // Text columns keep exactly what the box shows, with no parsing or rounding. For the other types
  // a blank box clears the column, and a text that is no number is handed to the field as text.
  if (aField->DataType() == ftString || aField->DataType() == ftWideString || aField->DataType() == ftFixedChar ||
      aField->DataType() == ftFixedWideChar || aField->DataType() == ftMemo || aField->DataType() == ftWideMemo) {
    aField->SetAsString(aText);
    return;
  }
  double Value = 0;
  if (Trim(aText).empty()) {
    aField->Clear();
  } else if (MapTextToNumber(aText, Value)) {
    aField->SetAsFloat(Value);
  } else {
    aField->SetAsString(aText);
  }
}

// The finite checks come first because NaN and infinity are no places. The limits themselves are
// allowed, so a longitude of exactly 180 passes.
bool MapValidPosition(const TMapPosition& P) {
  return std::isfinite(P.Latitude) && std::isfinite(P.Longitude) && std::abs(P.Latitude) <= MapMaxLatitude &&
         std::abs(P.Longitude) <= 180.0;
}

// Cuts the host out of an address for the failure message, so path, query and user part stay out
// of it. From "u@h:80/p" the steps leave "u@h:80", then "h:80", then "h".
std::string MapHostOf(const std::string& aURL) {
  size_t From = aURL.find("://");
  From = From == std::string::npos ? 0 : From + 3;
  size_t To = aURL.find_first_of("/?#", From);
  std::string Host = aURL.substr(From, To == std::string::npos ? std::string::npos : To - From);
  // The path is already cut off here, so an @ in a path or query cannot be mistaken for the end of
  // a user part.
  if (const size_t At = Host.rfind('@'); At != std::string::npos) Host.erase(0, At + 1);
  // A bracketed IPv6 host is full of colons; it returns before the port step, which would cut it
  // at the last one.
  if (!Host.empty() && Host.front() == '[') return Host.substr(0, Host.find(']') + 1);
  if (const size_t Colon = Host.rfind(':'); Colon != std::string::npos) Host.erase(Colon);
  return Host;
}

void MapReplaceAll(std::string& aText, const std::string& aWhat, const std::string& aWith) {
  // The search resumes behind the inserted text, so a replacement that contains the placeholder is
  // not replaced again without end. aWhat must not be empty, since an empty text is found at each
  // position.
  for (size_t At = aText.find(aWhat); At != std::string::npos; At = aText.find(aWhat, At + aWith.size()))
    aText.replace(At, aWhat.size(), aWith);
}

// The write callback of curl, called once per received piece, so it appends. It must return the
// full byte count: curl takes a different number as a write error and ends the transfer.
size_t MapTakeBody(char* Data, size_t Size, size_t Count, void* User) {
  auto* Body = static_cast<std::vector<uint8_t>*>(User);
  Body->insert(Body->end(), reinterpret_cast<uint8_t*>(Data), reinterpret_cast<uint8_t*>(Data) + Size * Count);
  return Size * Count;
}

// Whether the query has the column: its fields once open, else the table's column list.
bool MapQueryHasColumn(TfwMapQuery& aQuery, const std::u16string& aName) {
  if (aQuery.Active()) return aQuery.FindField(aName) != nullptr;
  const std::u16string List = aQuery.GetFieldsList();
  size_t From = 0;
  // An entry's blanks and one pair of double quotes are removed before comparing. After the last
  // entry To is the list's size, so From becomes size + 1 and the loop ends.
  while (From <= List.size()) {
    size_t To = List.find(u',', From);
    if (To == std::u16string::npos) To = List.size();
    std::u16string Name(Trim(std::u16string_view(List).substr(From, To - From)));
    if (Name.size() >= 2 && Name.front() == u'"' && Name.back() == u'"') Name = Name.substr(1, Name.size() - 2);
    if (SameName(Name, aName)) return true;
    From = To + 1;
  }
  return false;
}

}  // namespace

// ---- Area and the stored outline ----

double EnclosedArea(const std::vector<TMapPosition>& aPoints) {
  const size_t N = aPoints.size();
  if (N < 3) return 0;
  constexpr double Rad = std::numbers::pi / 180.0;
  double Sum = 0;
  for (size_t I = 0; I < N; ++I) {
    const TMapPosition& P = aPoints[I];
    // The modulo joins the last point to the first, so the ring must not need its first point
    // repeated.
    const TMapPosition& Q = aPoints[(I + 1) % N];
    Sum += (Q.Longitude - P.Longitude) * Rad * (2 + std::sin(P.Latitude * Rad) + std::sin(Q.Latitude * Rad));
  }
  // The sign of the sum only tells which way round the points run; dropping it gives the same area
  // for both directions.
  return std::abs(Sum) * MapEarthRadius * MapEarthRadius / 2.0;
}

// With no points this still yields a complete object with an empty "Coordinates" list, which
// ReadPolyLinesJSON accepts as an outline of zero points. The colours, opacities and stroke width
// match those the TfwMap constructor gives the polygon, so change both together.
std::u16string PolyLinesJSON(const std::vector<TMapPosition>& aPoints) {
  // nlohmann's object keeps its members sorted, which is the stored order ("$" sorts first).
  nlohmann::json Coordinates = nlohmann::json::array();
  for (const TMapPosition& P : aPoints) {
    Coordinates.push_back(
        {{"$type", "TTMSFNCMapsCoordinateItem"}, {"Latitude", P.Latitude}, {"Longitude", P.Longitude}});
  }
  const nlohmann::json Polygon = {
      {"$type", Utf16ToUtf8(MapPolygonType)},
      {"Clickable", true},
      {"Coordinates", Coordinates},
      {"Draggable", true},
      {"Editable", true},
      {"FillColor", "#FFFFFF"},
      {"FillOpacity", 0.2},
      {"Holes", nlohmann::json::array()},
      {"ID", ""},
      {"StrokeColor", "#FF0000"},
      {"StrokeOpacity", 0.8},
      {"StrokeWidth", 3},
      {"Visible", true},
      {"ZIndex", 0},
  };
  return Utf8ToUtf16(Polygon.dump());
}

bool ReadPolyLinesJSON(const std::u16string& aText, std::vector<TMapPosition>& aPoints, std::u16string& aError) {
  aPoints.clear();
  // With exceptions turned off, a malformed text comes back as a discarded value, which the next
  // check turns into an error text.
  const nlohmann::json Polygon = nlohmann::json::parse(Utf16ToUtf8(aText), nullptr, false);
  if (Polygon.is_discarded()) {
    aError = u"the text is not JSON";
    return false;
  }
  // The key must be known to exist before it is indexed: on a constant JSON object, operator[]
  // with a missing key is undefined behaviour.
  if (!Polygon.is_object() || !Polygon.contains("Coordinates") || !Polygon["Coordinates"].is_array()) {
    aError = u"it has no \"Coordinates\" list";
    return false;
  }
  // Each coordinate object is one point, a latitude or longitude of 0 included.
  for (const nlohmann::json& Item : Polygon["Coordinates"]) {
    // An unusable element is passed over and the rest still read, so the result can be true with
    // fewer points than the text lists, even none.
    if (!Item.is_object()) continue;
    const auto Lat = Item.find("Latitude");
    const auto Lon = Item.find("Longitude");
    if (Lat == Item.end() || Lon == Item.end() || !Lat->is_number() || !Lon->is_number()) continue;
    const TMapPosition P{Lat->get<double>(), Lon->get<double>()};
    if (MapValidPosition(P)) aPoints.push_back(P);
  }
  return true;
}

// The default format settings keep the user's separator out of the text. 6.66 gives "6.66" without
// padding, and 6.123456789 gives "6.12345679".
std::u16string MapCoordinateText(double aValue) {
  // Eight decimals are about a millimetre of ground.
  return FormatFloat(u"0.########", aValue, TFormatSettings());
}

// ---- The tile worker ----

// What the worker's results reach; Map is cleared when the map goes, on the GUI thread.
struct TfwMap::TTileSink {
  // Set, cleared and tested on the GUI thread only, so it needs no lock; the worker passes the
  // sink on but does not read this pointer.
  TfwMap* Map = nullptr;
};

// Fetches tiles one at a time on a thread of its own, taking the oldest waiting request first.
// FLock guards the queue and the stop flag; the template and host are constant and are read
// without it.
class TfwMap::TTileLoader {
 public:
  // FHost is computed from the member FTemplate, not from the moved-from parameter. This works
  // because members are initialised in the order of their declaration, where FTemplate stands
  // first.
  TTileLoader(std::string aTemplate, std::shared_ptr<TTileSink> aSink)
      : FTemplate(std::move(aTemplate)), FHost(MapHostOf(FTemplate)), FSink(std::move(aSink)) {
    // A function-local static runs this once per process, however many loaders are made, and
    // before the thread below first uses curl.
    static const bool CurlStarted = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)CurlStarted;
    // Started last, when all members exist, because Run uses them straight away.
    FThread = std::thread([this] { Run(); });
  }
  // Blocks until the worker has left Run. Requests still waiting are dropped, and a running
  // transfer is broken off through Progress.
  ~TTileLoader() {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      // Set under the lock so the worker cannot test the flag, miss the change and then sleep
      // through the wake-up.
      FStop = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  // The thread holds this object's address, so the loader must stay where it was built.
  TTileLoader(const TTileLoader&) = delete;
  TTileLoader& operator=(const TTileLoader&) = delete;

  void Request(int32_t aZoom, int32_t aX, int32_t aY) {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      FJobs.push_back({aZoom, aX, aY});
      // The new request is already in the queue here, so it is the oldest that goes: a 65th entry
      // pushes out the first.
      if (FJobs.size() > MapMaxWaitingTiles) FJobs.pop_front();
    }
    FWake.notify_one();
  }

 private:
  struct TJob {
    int32_t Zoom, X, Y;
  };

  void Run() {
    // One handle serves all jobs on this thread. curl_easy_reset clears its options but keeps open
    // connections, so later tiles from the same host can reuse them.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> Handle(curl_easy_init(), &curl_easy_cleanup);
    for (;;) {
      TJob Job{};
      {
        std::unique_lock<std::mutex> Guard(FLock);
        // The condition is tested again after each wake-up, since a condition variable may wake
        // without a notification.
        FWake.wait(Guard, [this] { return FStop || !FJobs.empty(); });
        // Stopping outranks waiting jobs; the queue is not worked off first.
        if (FStop) return;
        Job = FJobs.front();
        FJobs.pop_front();
      }
      std::string URL = FTemplate;
      MapReplaceAll(URL, "{z}", std::to_string(Job.Zoom));
      MapReplaceAll(URL, "{x}", std::to_string(Job.X));
      MapReplaceAll(URL, "{y}", std::to_string(Job.Y));
      std::vector<uint8_t> Body;
      std::string Reason;
      if (Handle == nullptr) {
        Reason = "the transfer library could not start";
      } else {
        curl_easy_reset(Handle.get());
        curl_easy_setopt(Handle.get(), CURLOPT_URL, URL.c_str());
        curl_easy_setopt(Handle.get(), CURLOPT_WRITEFUNCTION, &MapTakeBody);
        curl_easy_setopt(Handle.get(), CURLOPT_WRITEDATA, &Body);
        // An HTTP status of 400 or above becomes an error code, so a server's error page is not
        // passed to the map as a picture.
        curl_easy_setopt(Handle.get(), CURLOPT_FAILONERROR, 1L);
        // Keeps curl from using signals for its timeouts, which is required when transfers run
        // outside the main thread.
        curl_easy_setopt(Handle.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(Handle.get(), CURLOPT_CONNECTTIMEOUT_MS, 5000L);
        // Limits the whole transfer to 20 seconds, the 5 seconds for connecting included.
        curl_easy_setopt(Handle.get(), CURLOPT_TIMEOUT_MS, 20000L);
        curl_easy_setopt(Handle.get(), CURLOPT_XFERINFOFUNCTION, &TTileLoader::Progress);
        curl_easy_setopt(Handle.get(), CURLOPT_XFERINFODATA, this);
        // curl calls the progress function only when this is 0; without it a stop would have to
        // wait for the transfer to end or time out.
        curl_easy_setopt(Handle.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(Handle.get(), CURLOPT_USERAGENT, "Data-system map tiles");
        const CURLcode Code = curl_easy_perform(Handle.get());
        if (Code != CURLE_OK) Reason = curl_easy_strerror(Code);
      }
      // A transfer broken off by the stop ends in an error code too. Leaving here keeps it from
      // being reported as a tile failure.
      if (Stopping()) return;
      // The queued calls hold the sink weakly, so they do not keep it alive; each checks both that
      // it still exists and that its map is still there.
      std::weak_ptr<TTileSink> Sink = FSink;
      if (Reason.empty()) {
        MainThread().Queue([Sink, Job, Body = std::move(Body)] {
          if (auto S = Sink.lock(); S && S->Map != nullptr) S->Map->TileArrived(Job.Zoom, Job.X, Job.Y, Body);
        });
      } else {
        MainThread().Queue([Sink, Host = Utf8ToUtf16(FHost), Why = Utf8ToUtf16(Reason)] {
          if (auto S = Sink.lock(); S && S->Map != nullptr) S->Map->TileFailed(Host, Why);
        });
      }
    }
  }
  // Takes FLock, which is not recursive, so it must not be called while the lock is held.
  bool Stopping() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FStop;
  }
  // curl calls this on the worker thread during a transfer; a result other than 0 makes it abort.
  static int Progress(void* User, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<TTileLoader*>(User)->Stopping() ? 1 : 0;
  }

  const std::string FTemplate;
  const std::string FHost;
  const std::shared_ptr<TTileSink> FSink;
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TJob> FJobs;
  // Goes from false to true once, in the destructor, and is never reset: a stopped loader is
  // replaced, not restarted.
  bool FStop = false;
  std::thread FThread;
};

// ---- TfwMap ----

void InstallMapView() {
  RegisterClass(fwMapClass, [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<TfwMap>(Owner); });
}

TfwMap::TfwMap(TComponent* aOwner) : TMapView(aOwner), FSink(std::make_shared<TTileSink>()) {
  // Must be set before the tile address at the end of the constructor starts a loader that reports
  // through the sink.
  FSink->Map = this;
  auto* Host = dynamic_cast<TWinControl*>(aOwner);
  // The cast also gives null for a null owner, so both cases end here, before a panel is made.
  if (Host == nullptr) throw EComponentError(u"The map needs a windowed control as its owner");
  SetZoom(13);
  SetCenter(MapDefaultCentre);
  SetTabOrder(1);

  HolderPanel = Make<TPanel>(aOwner);
  HolderPanel->SetParent(Host);
  HolderPanel->SetAlign(alClient);
  HolderPanel->SetConstraints({1000, 0, 0, 0});
  HolderPanel->SetCaption(u"");
  HolderPanel->SetBevelOuter(bvNone);

  pnlBottom = Place<TPanel>(HolderPanel, 0, 0, 1000, 41);
  pnlBottom->SetAlign(alBottom);
  pnlBottom->SetConstraints({980, 0, 0, 0});
  pnlBottom->SetCaption(u"");
  pmMain = Make<TfwPopupMenu>(pnlBottom);
  pmMain->AddItem(SfwMapShowLinkedRecord, [this](TObject* S) { ShowLinkedRecordClick(S); }, u"", -1, true);
  SetPopupMenu(pnlBottom, pmMain);

  // One line under the bar for what the map could not do.
  pnlStatus = Place<TPanel>(HolderPanel, 0, 0, 1000, 20);
  pnlStatus->SetAlign(alBottom);
  pnlStatus->SetCaption(u"");
  pnlStatus->SetBevelOuter(bvNone);
  pnlStatus->SetVisible(false);
  lblStatus = Place<TLabel>(pnlStatus, 10, 3, 0, 0);

  SetParent(HolderPanel);
  SetAlign(alClient);

  lblLatitude = Place<TLabel>(pnlBottom, 10, 14, 0, 0);
  lblLatitude->SetCaption(u"Latitude:");
  edLatitude = Place<TEdit>(pnlBottom, 60, 10, 75, 21);
  edLatitude->SetText(MapCoordinateText(MapDefaultCentre.Latitude));
  lblLongitude = Place<TLabel>(pnlBottom, 145, 14, 0, 0);
  lblLongitude->SetCaption(u"Longitude:");
  edLongitude = Place<TEdit>(pnlBottom, 205, 10, 75, 21);
  edLongitude->SetText(MapCoordinateText(MapDefaultCentre.Longitude));
  btnRecenter = Place<TButton>(pnlBottom, 285, 8, 75, 25);
  btnRecenter->SetCaption(u"Re-center");
  btnRecenter->OnClick = [this](TObject* S) { btnRecenterClick(S); };
  btnClear = Place<TButton>(pnlBottom, 460, 8, 75, 25);
  btnClear->SetCaption(u"Clear");
  btnClear->OnClick = [this](TObject* S) { btnClearClick(S); };
  btnAddMarkers = Place<TButton>(pnlBottom, 540, 8, 125, 25);
  btnAddMarkers->SetCaption(u"Add Marker");
  btnAddMarkers->OnClick = [this](TObject* S) { btnAddMarkersClick(S); };
  btnSave = Place<TButton>(pnlBottom, 810, 8, 75, 25);
  btnSave->SetCaption(u"Save");
  // Becomes enabled when a click supplies a position, the polygon has points after a change, or a
  // row brings a stored outline.
  btnSave->SetEnabled(false);
  btnSave->OnClick = [this](TObject* S) { btnSaveClick(S); };
  lblEnclosedAcreage = Place<TLabel>(pnlBottom, 895, 14, 0, 0);
  lblEnclosedAcreage->SetCaption(u"");

  Polygon().SetStrokeColor(clRed);
  Polygon().SetStrokeOpacity(0.8);
  Polygon().SetStrokeWidth(3);
  Polygon().SetFillColor(clWhite);
  Polygon().SetFillOpacity(0.2);

  OnMapClick = [this](TObject*, const TMapPosition& P) { MapClicked(P); };
  OnPolygonChange = [this](TObject*) { PolygonChanged(); };

  // Without a database connection the settings are not read, and the map stays without imagery
  // until SetTileURL is called. A missing entry gives the empty default, which means no imagery as
  // well.
  if (DatabaseConnected) SetTileURL(SystemSettingsObject().Ini().ReadString(fwMapTileSettingsSection, fwMapTileURLIdent, u""));
}

TfwMap::~TfwMap() {
  // Cleared first, so results already in the main thread's queue find no map; only then is the
  // worker stopped and joined.
  FSink->Map = nullptr;
  FLoader.reset();
  OnTileNeeded = nullptr;
  if (FMapQ != nullptr) {
    // The handler captured this map. A query that lives longer would otherwise call into a
    // destroyed object on its next update.
    FMapQ->OnUpdateMap = nullptr;
    FMapQ->RemoveFreeNotification(this);
  }
}

void TfwMap::Notification(TComponent* AComponent, TOperation Operation) {
  TMapView::Notification(AComponent, Operation);
  // The query is on its way out, so only the pointer is dropped; its handler and notification are
  // not touched.
  if (Operation == opRemove && AComponent == FMapQ) FMapQ = nullptr;
}

// Detaches the previous query completely before taking the new one; null just unbinds. It draws
// nothing itself: a row appears when the query raises OnUpdateMap or UpdateMap is called.
void TfwMap::SetMapQ(TfwMapQuery* Value) {
  if (FMapQ != nullptr) {
    FMapQ->OnUpdateMap = nullptr;
    FMapQ->RemoveFreeNotification(this);
  }
  FMapQ = Value;
  if (FMapQ == nullptr) return;
  FMapQ->FreeNotification(this);
  BindColumns();
  FMapQ->OnUpdateMap = [this](TDataSet& D) { UpdateMap(D); };
}

// Runs on binding and again for each row shown from the bound query, so the two flags are what
// keep the button and the box from being created twice.
void TfwMap::BindColumns() {
  if (FMapQ == nullptr) return;
  if (!UsingPolygons && MapQueryHasColumn(*FMapQ, PolyLinesFieldName)) {
    UsingPolygons = true;
    btnAddLines = Place<TButton>(pnlBottom, 675, 8, 125, 25);
    btnAddLines->SetCaption(u"Add Lines");
    btnAddLines->OnClick = [this](TObject* S) { btnAddLinesClick(S); };
  }
  if (!UsingJPEGData && MapQueryHasColumn(*FMapQ, ImageFieldName)) {
    UsingJPEGData = true;
    cbStoreImage = Place<TCheckBox>(pnlBottom, 370, 10, 90, 21);
    cbStoreImage->SetCaption(u"Store image");
    cbStoreImage->SetChecked(true);
  }
}

void TfwMap::UpdateMap(TDataSet& aDataset) {
  // Clearing comes before the Active check, so a closed dataset leaves no markers or outline of
  // the former row.
  ClearMarkers();
  Polygon().Clear();
  SetStatus(FTileFailureShown ? StatusText() : std::u16string());
  if (!aDataset.Active()) return;
  // A query bound before its columns were known gets its controls now.
  if (&aDataset == FMapQ) BindColumns();
  TField* Lat = aDataset.FindField(LatitudeFieldName);
  TField* Lon = aDataset.FindField(LongitudeFieldName);
  edLatitude->SetText(Lat != nullptr ? Lat->AsString() : std::u16string());
  edLongitude->SetText(Lon != nullptr ? Lon->AsString() : std::u16string());
  double La = 0, Lo = 0;
  // Both columns must hold a usable number before the centre moves; with one of them empty the
  // view stays where it was, though the boxes already show the new row's texts.
  if (MapFieldNumber(Lat, La) && MapFieldNumber(Lon, Lo) && MapValidPosition({La, Lo})) {
    // A numeric column shows its value in the stored form, whatever the user's separator.
    if (Lat->DataType() == ftFloat) edLatitude->SetText(MapCoordinateText(La));
    if (Lon->DataType() == ftFloat) edLongitude->SetText(MapCoordinateText(Lo));
    SetCenter({La, Lo});
  }
  SetEnclosedAcreage(0);
  if (!UsingPolygons) return;
  TField* Lines = aDataset.FindField(PolyLinesFieldName);
  const std::u16string Text = Lines != nullptr ? Lines->AsString() : std::u16string();
  if (Trim(Text).empty()) return;
  std::vector<TMapPosition> Points;
  std::u16string Error;
  if (!ReadPolyLinesJSON(Text, Points, Error)) {
    SetStatus(FormatValues(SfwMapBadPolyLines, Error));
    return;
  }
  // All points at once: the view redraws once.
  Polygon().SetPoints(Points);
  if (!Points.empty()) btnSave->SetEnabled(true);
}

void TfwMap::btnRecenterClick(TObject* Sender) {
  (void)Sender;
  double La = 0, Lo = 0;
  if (MapTextToNumber(edLatitude->Text(), La) && MapTextToNumber(edLongitude->Text(), Lo) &&
      MapValidPosition({La, Lo})) {
    SetCenter({La, Lo});
  }
}

void TfwMap::SetEnclosedAcreage(double Value) {
  FEnclosedAcreage = Value;
  // The argument is in square metres and only the caption is converted: 10000 shows as "2 acres",
  // from 2.47.
  lblEnclosedAcreage->SetCaption(FormatFloat(u"#,##0", Value / fwSquareMetresPerAcre) + u" acres");
}

void TfwMap::SetAPIKey(const std::u16string& Value) {
  if (Value == FAPIKey) return;
  FAPIKey = Value;
  const std::u16string URL = FTileURL;
  // SetTileURL returns early for an unchanged address. Emptying the stored one makes the same
  // template count as new, so the loader is rebuilt with the new key; the copy above preserves the
  // text meanwhile.
  FTileURL.clear();
  SetTileURL(URL);
}

void TfwMap::SetTileURL(const std::u16string& Value) {
  // Nothing to do when the address is the same and either a loader is running for it or it is
  // blank and needs none.
  if (Value == FTileURL && (FLoader != nullptr || Trim(Value).empty())) return;
  // Joins the old worker, so this call can wait briefly while a transfer is broken off.
  FLoader.reset();
  FTileURL = Value;
  // Lets the new address report its own first failure.
  FTileFailureShown = false;
  ClearTiles();
  SetStatus(u"");
  if (Trim(Value).empty()) {
    // No imagery: the graticule shows.
    OnTileNeeded = nullptr;
    Invalidate();
    return;
  }
  std::string Template = Utf16ToUtf8(Value);
  // The key is filled in once here, while the zoom and tile numbers are filled in per request. It
  // goes in as it stands, so it must already be in a form an address can hold. FTileURL keeps the
  // template with its placeholder.
  MapReplaceAll(Template, "{key}", Utf16ToUtf8(FAPIKey));
  FLoader = std::make_unique<TTileLoader>(std::move(Template), FSink);
  OnTileNeeded = [this](TObject*, int32_t Z, int32_t X, int32_t Y) {
    // The handler can still be set while the loader is gone, between the reset above and the
    // creation of a new one.
    if (FLoader) FLoader->Request(Z, X, Y);
  };
  Invalidate();
}

std::u16string TfwMap::StatusText() const { return pnlStatus->Visible() ? lblStatus->Caption() : std::u16string(); }

void TfwMap::SetStatus(const std::u16string& aText) {
  lblStatus->SetCaption(aText);
  pnlStatus->SetVisible(!aText.empty());
}

void TfwMap::TileArrived(int32_t aZoom, int32_t aX, int32_t aY, const std::vector<uint8_t>& aPicture) {
  SetTile(aZoom, aX, aY, aPicture);
}

void TfwMap::TileFailed(const std::u16string& aHost, const std::u16string& aReason) {
  // One line for the host, not one per tile.
  if (FTileFailureShown) return;
  FTileFailureShown = true;
  SetStatus(FormatValues(SfwMapTilesFailed, aHost, aReason));
}

// Removes the overlays only; the boxes and the record keep their values. A Save afterwards stores
// an outline without points.
void TfwMap::btnClearClick(TObject* Sender) {
  (void)Sender;
  ClearMarkers();
  Polygon().Clear();
}

// The captions double as the state the two buttons' handlers test, so their texts here and there
// must stay the same. Entering one mode resets the other button's caption, so at most one mode is
// on.
void TfwMap::SetClickMode(TClickMode Value) {
  FClickMode = Value;
  btnAddMarkers->SetCaption(Value == cmMarkers ? u"Stop Adding Markers" : u"Add Marker");
  if (btnAddLines != nullptr) btnAddLines->SetCaption(Value == cmPolygon ? u"Stop Adding Lines" : u"Add Lines");
  SetPolygonEditing(Value == cmPolygon);
}

void TfwMap::btnAddMarkersClick(TObject* Sender) {
  (void)Sender;
  SetClickMode(btnAddMarkers->Caption() == u"Add Marker" ? cmMarkers : cmNone);
}

void TfwMap::btnAddLinesClick(TObject* Sender) {
  (void)Sender;
  if (btnAddLines == nullptr) return;
  SetClickMode(btnAddLines->Caption() == u"Add Lines" ? cmPolygon : cmNone);
}

// The boxes are what btnSaveClick stores, so a clicked position becomes the one to be saved by
// being written into them.
void TfwMap::ShowPosition(const TMapPosition& aPosition) {
  edLatitude->SetText(MapCoordinateText(aPosition.Latitude));
  edLongitude->SetText(MapCoordinateText(aPosition.Longitude));
  btnSave->SetEnabled(true);
}

void TfwMap::MapClicked(const TMapPosition& aPosition) {
  switch (FClickMode) {
    case cmMarkers: {
      // Each click adds a marker but overwrites the boxes, so after several clicks the last
      // position is the one that would be saved.
      ShowPosition(aPosition);
      TMapMarker* Marker = AddMarker(aPosition, u"", true);
      Marker->SetColor(MapMarkerColor);
      break;
    }
    case cmPolygon:
      // The view has appended the point already (polygon editing is on in this mode).
      ShowPosition(aPosition);
      PolygonChanged();
      break;
    case cmNone:
      break;
  }
}

void TfwMap::PolygonChanged() {
  const std::vector<TMapPosition>& Points = Polygon().Points();
  SetEnclosedAcreage(Points.size() < 3 ? 0 : EnclosedArea(Points));
  if (!Points.empty()) btnSave->SetEnabled(true);
}

void TfwMap::btnSaveClick(TObject* Sender) {
  (void)Sender;
  if (FMapQ == nullptr || !FMapQ->Active()) return;
  // Fields may be changed only while the row is being edited or inserted; a row already in such a
  // state is carried on with.
  if (FMapQ->State() != dsEdit && FMapQ->State() != dsInsert) FMapQ->Edit();
  MapStoreCoordinate(FMapQ->FindField(LatitudeFieldName), edLatitude->Text());
  MapStoreCoordinate(FMapQ->FindField(LongitudeFieldName), edLongitude->Text());
  if (UsingPolygons) {
    const std::vector<TMapPosition>& Points = Polygon().Points();
    FMapQ->FieldByName(PolyLinesFieldName)->SetAsString(PolyLinesJSON(Points));
    // Worked out from the points again, not taken from the label's value. An outline of 40468.6
    // square metres is announced as 40468.60 sq m and 10.00 acres, and the column receives the
    // unrounded acres.
    const double Area = Points.size() < 3 ? 0 : EnclosedArea(Points);
    ShowTimedMessage(FormatValues(SfwMapAreaSet, MapFixedTwo(Area), MapFixedTwo(Area / fwSquareMetresPerAcre)));
    // A table without the area column keeps the outline only.
    if (TField* Acreage = FMapQ->FindField(u"AcreageTotal")) {
      // Without an outline, an area already in the record may have been entered by other means, so
      // it is zeroed only if the user agrees; a refusal keeps it and the rest is still saved.
      if (Points.size() < 3 && Acreage->AsFloat() > 0) {
        if (GlobalDialogs()->SimpleCheck(FormatValues(SfwMapResetArea, MapFixedTwo(Acreage->AsFloat()))))
          Acreage->SetAsFloat(0);
      } else {
        Acreage->SetAsFloat(Area / fwSquareMetresPerAcre);
      }
    }
  }
  if (UsingJPEGData && cbStoreImage != nullptr && cbStoreImage->Checked()) {
    ShowTimedMessage(SfwMapCapturing);
    // Returns without posting: the row stays in its edit state until the queued capture has stored
    // the picture and posts it.
    CaptureAndPost();
    return;
  }
  FMapQ->Post();
}

void TfwMap::CaptureAndPost() {
  // The capture arrives later, as a map's screenshot does: the row is posted only once the picture
  // is in it.
  std::weak_ptr<TTileSink> Sink = FSink;
  MainThread().Queue([Sink] {
    auto S = Sink.lock();
    if (!S || S->Map == nullptr) return;
    TfwMap& Map = *S->Map;
    // Between the click and this call the query may have been unbound, posted or cancelled.
    // Writing a field would then fail or touch a row nobody is editing, so the capture is dropped.
    if (Map.FMapQ == nullptr || (Map.FMapQ->State() != dsEdit && Map.FMapQ->State() != dsInsert)) return;
    const std::vector<uint8_t> Png = Map.SaveToPng();
    Map.MapPNG.LoadFromBytes(Png.data(), Png.size());
    Map.FMapQ->FieldByName(Map.ImageFieldName)->SetAsBytes(Map.MapPNG.SaveToBytes());
    Map.FMapQ->Post();
  });
}

void TfwMap::ShowLinkedRecordClick(TObject* Sender) {
  (void)Sender;
  if (FMapQ == nullptr) return;
  // Moves the business object registered for the query's table to the same ID; when there is none,
  // nothing happens.
  if (TfwBusinessObject* BO = BusObjByName(FMapQ->TableName())) BO->SetID(FMapQ->ID());
}

}  // namespace kvr
