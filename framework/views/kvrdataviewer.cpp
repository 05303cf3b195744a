/*
 * Shows the result of a SQL text as HTML in a panel and acts on clicks in it. The base panel
 * handles names, zoom, style sheet and pictures; the viewer adds the query and the links. Execute,
 * SetID and Refresh all end in Render, which fills in the record, converts the rows and loads the
 * settings after the first page. SQLStr keeps the text as given, so that another record can be put
 * into it later. A click goes through ReadDataviewerLink to URLClick, which opens a record,
 * resource, dashboard or file for the viewer's table and record.
 */
#include "framework/views/kvrdataviewer.h"

#include "engine/base/kvrpath.h"
#include "engine/base/kvrstredit.h"
#include "framework/controls/fwcursorkeeper.h"
#include "framework/controls/fwdbeditors.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsysini.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uImageResources.h"
#include "framework/documents/kvrhtmlconverter.h"
#include "framework/model/fwboactionbuilders.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"

#include <sys/stat.h>

#include <limits>

namespace kvr {

namespace {

// Letter case counts, so "select" does not pass for "SELECT" nor "filename=" for "FileName=".
bool Holds(std::u16string_view aText, std::u16string_view aPart) { return aText.find(aPart) != std::u16string_view::npos; }

// The characters a link's table name never holds.
bool IsLinkFiller(char16_t C) {
  switch (C) {
    case u' ': case u'\t': case u'\r': case u'\n': case u'\0': case u',': case u':': case u';': case u'=':
      return true;
    default:
      return false;
  }
}

bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }

// Without aKeepDigits "Paddocks = 15" gives "Paddocks"; with it "Farm2Fields" keeps its 2.
std::u16string LinkTableText(std::u16string_view aText, bool aKeepDigits) {
  std::u16string T;
  for (char16_t C : aText)
    if (!IsLinkFiller(C) && (aKeepDigits || !IsDigit(C))) T += C;
  return T;
}

// The digits of aText read as one number; -1 without a digit or beyond 32 bits.
int32_t LinkDigits(std::u16string_view aText) {
  // Digits are joined across other characters, so "A1B2" gives 12. The sum is 64 bits wide and
  // tested after each digit, so it cannot overflow: 2147483647 is accepted and 2147483648 gives
  // -1.
  int64_t N = -1;
  for (char16_t C : aText) {
    if (!IsDigit(C)) continue;
    N = (N < 0 ? 0 : N * 10) + (C - u'0');
    if (N > std::numeric_limits<int32_t>::max()) return -1;
  }
  return static_cast<int32_t>(N);
}

// aText without surrounding blanks and control characters is one or more digits.
bool AllDigits(std::u16string_view aText) {
  size_t B = 0, E = aText.size();
  while (B < E && (aText[B] == u' ' || aText[B] < u' ')) ++B;
  while (E > B && (aText[E - 1] == u' ' || aText[E - 1] < u' ')) --E;
  // An empty or blank side is no number, so "Paddocks," is not taken for a record link.
  if (B == E) return false;
  for (size_t I = B; I < E; ++I)
    if (!IsDigit(aText[I])) return false;
  return true;
}

// Character code 20, a control character and not the space itself, stands for a space in a file
// link. OpenFile turns it back, and ReadDataviewerLink reads neither record nor table from a text
// that holds it.
constexpr char16_t LinkBlank = char16_t(20);

}  // namespace

// ---- TfwBaseHtPanel ----

TfwBaseHtPanel::TfwBaseHtPanel(TComponent* aOwner, std::u16string_view aIniName, TAlign aAlign,
                               TDataviewerImageType aImageManagementType)
    : THtmlPanel(aOwner) {
  DebugTrace(u"%s constructor IniName: %s", ClassName(), aIniName);
  SetIniName(aIniName);
  // An owner that is not a windowed control still owns the panel but does not become its parent.
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  SetAlign(aAlign);
  PopupMenu = Make<TfwPopupMenu>(this);
  PopupMenu->AddItem(u"Save contents to File", [this](TObject* Sender) { SaveContentsClick(Sender); }, u"", 168, true);
  PopupMenu->AddItem(u"Zoom In or Out", [this](TObject* Sender) { ZoomClick(Sender); }, u"", 177, true);
  kvr::SetPopupMenu(this, PopupMenu);
  SetImageManagementType(aImageManagementType);
}

TfwBaseHtPanel::~TfwBaseHtPanel() { DebugTrace(u"Into %s destroy IniName: %s", ClassName(), Name()); }

// Puts the style sheet in front of the HTML, so the saved file carries its look. The result is
// therefore longer than the text given to SetContent.
std::u16string TfwBaseHtPanel::Content() const { return THtmlPanel::StyleSheet() + u"\r\r" + THtmlPanel::Content(); }

void TfwBaseHtPanel::SetContent(std::u16string_view aHTML) {
  DebugTrace(u"Start of %s SetContent IniName: %s", ClassName(), FIniName);
  THtmlPanel::SetContent(std::u16string(aHTML));
  DebugTrace(u"End of %s SetContent IniName: %s", ClassName(), FIniName);
}

void TfwBaseHtPanel::SetIniName(std::u16string_view aIniName) {
  // The text is kept unchanged as the settings section; only the component name is made from the
  // cleaned form.
  FIniName = aIniName;
  const std::u16string Wanted = FrameworkFunctions()->RemoveSpacesCommasStops(aIniName);
  // Setting the same name again must not reach the fallback below, which would swap a good name
  // for a generated one.
  if (!Wanted.empty() && Wanted == Name()) return;
  // A section name need not make a valid or free component name: the class name then stands in.
  try {
    if (!Wanted.empty()) {
      SetName(Wanted);
      return;
    }
  } catch (const EComponentError&) {
  }
  // Reached for an empty name and for one the component refused. The unique suffix lets several
  // panels with such names live under one owner.
  SetName(ClassName() + FrameworkFunctions()->GetUniqueName());
}

// The handler reads the stored type at each request, so a later change of type applies to pictures
// asked for afterwards.
void TfwBaseHtPanel::SetImageManagementType(TDataviewerImageType Value) {
  FImageManagementType = Value;
  OnImageRequest = [this](TObject*, const std::u16string& Source, std::vector<uint8_t>& Bytes) {
    ImageRequest(Source, Bytes);
  };
}

void TfwBaseHtPanel::ImageRequest(const std::u16string& aSource, std::vector<uint8_t>& aBytes) {
  const int32_t ID = TfwHTMLConverter::ImageSourceID(aSource);
  // A source without a positive number is not ours to answer, and aBytes stays as it came in.
  if (ID <= 0) return;
  if (FImageManagementType == ditImagesDB) {
    // Pictures come from the database only while there is one.
    if (DatabaseConnected) aBytes = TfwHTMLConverter::ReturnImageData(ID, u"Image", u"Images");
  } else {
    aBytes = TfwHTMLConverter::ReturnIconData(ID);
  }
}

// Made on first use. After SetIni with a null pointer the next call makes a default one again.
TfwSysIni& TfwBaseHtPanel::Ini() {
  if (!FIni) FIni = std::make_unique<TfwSysIni>(nullptr);
  return *FIni;
}

void TfwBaseHtPanel::SetIni(std::unique_ptr<TfwSysIni> Value) { FIni = std::move(Value); }

void TfwBaseHtPanel::LoadSettings() {
  DebugTrace(u"%s LoadSettings IniName: %s", ClassName(), FIniName);
  // The present scale is the default, so a panel with no stored zoom keeps the one it has.
  if (DatabaseConnected) SetScale(Ini().ReadInteger(FIniName, u"PanelScale", Scale(), true));
  const std::u16string Global = SystemSettingsObject().DataviewerStyleSheet();
  // A stored style sheet is looked up only for a panel that has none yet, with the program's sheet
  // as the default. Without a database, or when the panel already has a sheet, the program's sheet
  // is set.
  if (THtmlPanel::StyleSheet().empty() && DatabaseConnected)
    THtmlPanel::SetStyleSheet(Ini().ReadString(FIniName, u"StyleSheet", Global, true));
  else
    THtmlPanel::SetStyleSheet(Global);
}

void TfwBaseHtPanel::SaveSettings() {
  // An empty "StyleSheet" stored for the user would hide the program's style sheet at every later
  // load, so nothing is written for a panel without one either.
}

void TfwBaseHtPanel::SaveContentsClick(TObject*) {
  if (!GlobalDialogs()->SimpleCheck(u"Save contents of this window to a permanent file on disk?")) return;
  GlobalDialogs()->SaveTextFile(Content(), u"htm", u"Viewer Content", false);
}

void TfwBaseHtPanel::ZoomClick(TObject*) {
  const int32_t Zoom = GlobalDialogs()->GetZoom(Scale(), 10, 500);
  SetScale(Zoom);
  // Stores the scale the panel reports and not the number from the dialog, under the same key
  // LoadSettings reads.
  if (DatabaseConnected) Ini().WriteInteger(FIniName, u"PanelScale", Scale(), true);
}

// ---- The link language ----

TfwDataviewerLink ReadDataviewerLink(std::u16string_view aHref) {
  // Splits a link into a record number N and a table name T. "Paddocks,15" and "15,Paddocks" both
  // give 15 and Paddocks. If neither side of the first comma is a number, both fields keep their
  // defaults. Without a comma the digits and the rest are separated, so "ResourcesID=42" gives 42
  // and "ResourcesID".
  TfwDataviewerLink Link;
  if (aHref.empty()) return Link;
  const std::u16string Blanked = u" " + std::u16string(aHref);
  const bool HasBlank20 = Holds(aHref, std::u16string_view(&LinkBlank, 1));
  const size_t Comma = aHref.find(u',');
  if (Comma != std::u16string_view::npos) {
    // 'Farm2Fields,15' is record 15 of Farm2Fields: the digits of the table name stay with it.
    const std::u16string_view Left = aHref.substr(0, Comma), Right = aHref.substr(Comma + 1);
    // The left side is tried first, so "12,15" reads as record 12 of a table called "15".
    if (AllDigits(Left)) {
      Link.N = LinkDigits(Left);
      Link.T = LinkTableText(Right, true);
    } else if (AllDigits(Right)) {
      Link.N = LinkDigits(Right);
      Link.T = LinkTableText(Left, true);
    }
  } else {
    Link.N = LinkDigits(aHref);
    Link.T = LinkTableText(aHref, false);
  }
  // Digits in a path are no record: "FileName=/docs/plan7.pdf" would otherwise give 7. The number
  // is dropped for any text holding "FileName", the table name only when the equals sign follows.
  if (HasBlank20 || Holds(Blanked, u"FileName")) Link.N = -1;
  if (HasBlank20 || Holds(Blanked, u"FileName=")) Link.T.clear();
  return Link;
}

// ---- TfwDataviewer ----

TfwDataviewer::TfwDataviewer(TComponent* aOwner, std::u16string_view aIniName, TAlign aAlign,
                             TDataviewerImageType aImageManagementType)
    : TfwBaseHtPanel(aOwner, aIniName, aAlign, aImageManagementType) {
  // The base named the component while it was the base: a name made from the class is made again.
  SetIniName(aIniName);
  OnLinkClick = [this](TObject*, const std::u16string& Href) { URLClick(Href); };
}

TfwDataviewer::~TfwDataviewer() = default;

// An empty or unknown name leaves the earlier table and the menu as they were. For a known one the
// menu gets its new, action, report and dashboard entries, each group after a spacer.
void TfwDataviewer::SetTableName(std::u16string_view aTableName) {
  if (aTableName.empty()) return;
  TfwBusinessObject* BO = BusObjList().Find(aTableName);
  if (BO == nullptr) return;
  FTableName = aTableName;
  for (TfwActionType Type : {atNew, atAction, atReport, atDashboard}) {
    PopupMenu->AddSpacer();
    if (BO->ActionsList() != nullptr) BO->ActionsList()->AssignActions(*PopupMenu, atEntity, Type, false);
  }
}

void TfwDataviewer::SetLink(std::u16string_view aLinkTableName, int32_t aLinkID) {
  LinkTableName = aLinkTableName;
  LinkID = aLinkID;
}

// Passing true makes this text the viewer's own, the one SetID and Refresh work from.
void TfwDataviewer::Execute(std::u16string_view aSQLStr) { Render(aSQLStr, true); }

// An explicit LinkID wins for whichever table is asked about; otherwise the business object's
// current record is used. Zero means there is no record, and Render then leaves that table's
// marker in the text.
int32_t TfwDataviewer::LinkedIdentity(const std::u16string& aTableName) const {
  if (LinkID >= 1) return LinkID;
  TfwBusinessObject* BO = BusObjList().Find(aTableName);
  if (BO == nullptr) return 0;
  const int32_t Current = BO->ID();
  return Current > 0 ? Current : 0;
}

void TfwDataviewer::Render(std::u16string_view aSQLStr, bool aDirect) {
  const std::u16string Text(aSQLStr);
  // The upper-case word is required. A text without it is reported and leaves both the shown page
  // and the stored SQL unchanged, because the check comes before SQLStr is set.
  if (!Holds(u" " + Text, u"SELECT")) {
    ShowMessage(u"SQL Str incorrectly formatted:\r" + Text);
    return;
  }
  // SetID and Refresh pass false, so a "%d" in the stored text survives and can take another
  // record next time.
  if (aDirect) SQLStr = Text;
  std::u16string W = Text;
  // The link table is filled in first, then the viewer's own. Each pass works on the result of the
  // one before, while SQLStr keeps its markers.
  for (const std::u16string* Table : {&LinkTableName, &FTableName}) {
    if (Table->empty()) continue;
    if (const int32_t Identity = LinkedIdentity(*Table); Identity > 0)
      W = TfwQuery::ReplaceBOText(W, Identity, *Table);
  }
  DebugTrace(u"In Execute of %s about to process content from data IniName: %s", ClassName(), IniName());
  {
    TCursorKeeper Cursor(crHourGlass);
    SetContent(ContentType == dctMultiLine ? TfwHTMLConverter::DatasetToHTMLWithLinksLinePerField(W, Title)
                                           : TfwHTMLConverter::DatasetToHTMLWithLinks(W, Title));
  }
  // Done once, after the first page. By then SQLStr is known, which LoadSettings needs to decide
  // whether the menu gets its Refresh entry.
  if (!SettingsLoaded) {
    SettingsLoaded = true;
    LoadSettings();
  }
  DebugTrace(u"End of Execute of %s IniName: %s", ClassName(), IniName());
}

// Zero and negative numbers are ignored, so the last good record stays. The number is kept even if
// there is no SQL yet, and Refresh uses it later. With "WHERE ID = %d" and 12 the query runs with
// "WHERE ID = 12".
void TfwDataviewer::SetID(int32_t Value) {
  if (Value <= 0) return;
  FID = Value;
  if (SQLStr.empty()) {
    ShowMessage(u"No SQL Str");
    return;
  }
  Render(FormatValues(SQLStr, Value), false);
}

void TfwDataviewer::Refresh(TObject*) {
  if (TrimBlanksAndLineBreaks(SQLStr).empty()) {
    ShowTimedMessage(u"no SQL to use to refresh");
    return;
  }
  // Goes through SetID when a record is known, so that its number is put into the stored text
  // again.
  if (FID >= 1)
    SetID(FID);
  else
    Render(SQLStr, false);
}

// The resource's SQL field is shown directly as HTML: no query runs, and SQLStr and the settings
// are not touched.
void TfwDataviewer::LoadRawContentFromResources(std::u16string_view aName) { SetContent(ResByName(aName)->SQLStr); }

void TfwDataviewer::LoadSettings() {
  TfwBaseHtPanel::LoadSettings();
  // Looked up by caption first, because settings can be loaded more than once and the entry must
  // appear a single time. A viewer that holds no query gets no such entry.
  if (Holds(SQLStr, u"SELECT") && PopupMenu->ItemByCaption(u"Refresh") == nullptr)
    PopupMenu->AddItem(u"Refresh", [this](TObject* Sender) { Refresh(Sender); }, u"Fetch data from the database ... ",
                       164, true);
}

void TfwDataviewer::PrepareLinkTable(TfwBusinessObject& aBO) {
  // Without a database or a table name nothing is prepared, and CurrentlyOpenTableName keeps its
  // value.
  if (!DatabaseConnected || aBO.GetTableName().empty()) return;
  // A link-table dataset needs to know which record its rows hang from. Missing linkage is only
  // traced, and the values are handed over as they are.
  if (auto* Q = dynamic_cast<TfwLinkTableQ*>(aBO.Dataset())) {
    if (LinkTableName.empty() || LinkID < 1)
      DebugTrace(u"ERROR ATTEMPTING TO SET UP LinkTable Dataset \"%s\" WITHOUT LINKAGES", FTableName);
    Q->SetLinkTable(LinkTableName);
    Q->LinkID = LinkID;
  }
  CurrentlyOpenTableName = aBO.GetTableName();
}

void TfwDataviewer::OpenRecord(TfwBusinessObject& aBO, int32_t aID) {
  // The linkage must be on the dataset before SetID selects the record.
  PrepareLinkTable(aBO);
  aBO.SetID(aID);
  aBO.SetParent(nullptr);
}

// Links are tried in this order, the first that applies deciding:
// 1. "New Record" / "No Records" with a TableName: a new record of it.
// 2. A web address: only said, never opened.
// 3. "FileName=<path>": the file opened with the desktop's program for it.
// 4. "ResourcesID=<n>", n at least 1: that resource run for this viewer's table and record.
// 5. "Resource=<name>": the dashboard of that name, when a visible resource bears it.
// 6. "<table>,<n>" or "<n>,<table>" of a business object: record n in a floating window.
// 7. A number with a TableName: that record of the viewer's table.
void TfwDataviewer::URLClick(const std::u16string& aHref) {
  if (aHref.empty()) return;
  const std::u16string Blanked = u" " + aHref;
  // Read once for all the cases below. For file links the number is already -1, so they cannot be
  // taken for a record.
  const TfwDataviewerLink Link = ReadDataviewerLink(aHref);
  if ((aHref == u"New Record" || aHref == u"No Records") && !FTableName.empty()) {
    ShowMessage(FormatValues(u"Insert new record into: \"%s\"", FTableName));
    if (TfwBusinessObject* BO = BusObjList().Find(FTableName)) {
      PrepareLinkTable(*BO);
      BO->Insert();
    }
    return;
  }
  if (Holds(Blanked, u"http://") || Holds(Blanked, u"https://") || Holds(Blanked, u"www.")) {
    ShowMessage(FormatValues(u"Navigate to web-page: \"%s\"", aHref));
    return;
  }
  if (Holds(Blanked, u"FileName=")) {
    OpenFile(aHref);
    return;
  }
  // "ResourcesID=0" fails here and does not match "Resource=" below either, because of the "sID"
  // in between. With no positive number for the last case, the click does nothing.
  if (Holds(Blanked, u"ResourcesID=") && Link.N >= 1) {
    TfwResource* Resource = ResByID(Link.N);
    // Table and record are set before Execute, so that the resource runs for what the viewer
    // shows.
    Resource->LinkTable = FTableName;
    Resource->SetVariableID(FID);
    Resource->Execute(nullptr);
    return;
  }
  if (Holds(Blanked, u"Resource=")) {
    ShowDashboard(aHref);
    return;
  }
  // If no business object has the table's name, control falls through: "Unknown,15" then opens
  // record 15 of the viewer's own table, when it has one.
  if (Holds(aHref, u",") && Link.N > 0 && !Link.T.empty()) {
    if (TfwBusinessObject* BO = BusObjList().Find(Link.T)) {
      OpenRecord(*BO, Link.N);
      return;
    }
  }
  if (!FTableName.empty() && Link.N > 0) {
    if (TfwBusinessObject* BO = BusObjList().Find(FTableName)) OpenRecord(*BO, Link.N);
  }
}

void TfwDataviewer::ShowDashboard(const std::u16string& aHref) {
  // Without its first "Resource=", in any letter case (the upper-case copy keeps every position).
  std::u16string Name = aHref;
  // Nine is the length of "RESOURCE=". Only the first occurrence goes, so a name that contains the
  // word again keeps it.
  if (const size_t At = UpperCaseStr(aHref).find(u"RESOURCE="); At != std::u16string::npos) Name.erase(At, 9);
  if (!ResourcesQ()->ResExists(Name)) {
    ShowMessage(FormatValues(u"Request to show dashboard / resource: \"%s\", but no resource of this name was found "
                             u"in the Resources data-table",
                             Name));
    return;
  }
  // The dashboards are built later in the program; without them a dashboard link opens nothing.
  if (!BOActionHooks().DashboardByName) return;
  // The record must be set before Execute, which reads it while it builds or refreshes the views.
  if (auto* Dashboard = dynamic_cast<IfwDashboard*>(BOActionHooks().DashboardByName(Name))) {
    Dashboard->SetLinkTable(FTableName);
    Dashboard->SetVariableID(FID);
    Dashboard->Execute();
  }
}

void TfwDataviewer::OpenFile(const std::u16string& aHref) {
  std::u16string Path = ReplaceAllStr(aHref, u"FileName=", u"", false);
  for (char16_t& C : Path)
    if (C == LinkBlank) C = u' ';
  if (Path.empty()) {
    ShowMessage(FormatValues(u"No valid filename included in link:\r\"%s\"", aHref));
    return;
  }
  struct stat Info {};
  // Each call also fills Info, which the file type test below reads; it must therefore be called
  // again after Path has changed.
  const auto Found = [&Info](const std::u16string& aPath) {
    return stat(Utf16ToUtf8(NormalizePathSeparators(aPath)).c_str(), &Info) == 0;
  };
  // Underscores are kept if the file exists under that name. Otherwise all of them become spaces,
  // so "annual_report.pdf" is tried as "annual report.pdf". A path without underscores that is not
  // found goes on, and the opener's status reports it.
  if (!Found(Path) && Holds(Path, u"_")) {
    for (char16_t& C : Path)
      if (C == u'_') C = u' ';
    if (!Found(Path)) {
      ShowMessage(FormatValues(u"Unable to find file: \"%s\" inclusion of under-score characters in the file name may "
                               u"have confused the system.",
                               Path));
      return;
    }
  }
  std::u16string Target = NormalizePathSeparators(Path);
  // The link comes from data other users write: nothing that would start a program is opened.
  if (Found(Path) && (!S_ISREG(Info.st_mode) || IsProgramFile(Target))) {
    ShowMessage(FormatValues(u"Refusing to open a program file: \"%s\"", Path));
    return;
  }
  // A name starting with '-' would read as an option of the opener.
  if (!Target.empty() && Target[0] == u'-') Target = u"./" + Target;
  std::u16string Error;
  // The listed codes each get a message with the path; any other status passes without one.
  switch (OSShellOpenStatus(Target, Error)) {
    case -1:
    case 2:
      ShowMessage(FormatValues(u"The specified file or link was not found: \r\"%s\"", Path));
      break;
    case 3:
      ShowMessage(FormatValues(u"There is no application associated with the given filename extension.\r\"%s\"", Path));
      break;
    case 4:
      ShowMessage(FormatValues(u"The filename association is incomplete or invalid.\r\"%s\"", Path));
      break;
    default:
      break;
  }
}

void RegisterDataviewerClasses() {
  // Lets a viewer be made from its class name with nothing but an owner; table, SQL and record are
  // then set by the caller.
  RegisterClass(fwDataviewerClass, [](TComponent* Owner) { return std::make_unique<TfwDataviewer>(Owner); });
}

}  // namespace kvr
