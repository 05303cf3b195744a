/*
 * Builds a page of analytic views from the resource rows that share its name, and keeps one list
 * of such pages. The list makes a dashboard on first request, and the caller sets its table and
 * record and then calls Execute. The first Execute names the page, adds a view per row and loads
 * the stored arrangement last, because that text refers to layout items by name. Later calls rerun
 * the queries collected in QList and DVList. The base class holds the INI text shared by the
 * arrangement, the group colour and the saveable controls.
 */
#include "framework/views/kvrdashboards.h"

#include <exception>

#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwmemini.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbogrid.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwresources.h"
#include "framework/views/kvrchartpanel.h"
#include "framework/views/kvrcharts.h"
#include "framework/views/kvrcubes.h"
#include "framework/views/kvrdataviewer.h"
#include "framework/views/kvrhomedashboard.h"
#include "framework/views/kvruiddashboard.h"
#include "framework/views/kvrkanban.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"

namespace kvr {

namespace {

// Child settings are handled only below this many members of the root group.
constexpr int32_t DashboardMaxSaveableItems = 1000;
// Longer titles are cut to this many characters in the grid's toolbar; the hint keeps the full
// text.
constexpr size_t DashboardGridTitleLength = 34;
// The size a view starts from in its item; client alignment then shares the dashboard among them.
constexpr int32_t DashboardViewWidth = 300, DashboardViewHeight = 200;

// Numbers start at 1 and run without a gap, because LoadSettings stops at the first key that is
// missing or empty.
std::u16string DashboardLineKey(int32_t Number) {
  return u"Line" + IntToStr(Number);
}

// Handed out by reference so that DashboardList, FreeDashboardList and the list's own destructor
// all change the same pointer.
TfwDashboardList*& DashboardListSlot() {
  static TfwDashboardList* List = nullptr;
  return List;
}

// Every item of the layout that holds a saveable control, in tree order.
std::vector<ISaveable*> DashboardSaveables(const TLayoutControl& Layout) {
  // An entry that is no TLayoutItem, an item without a control and a control that is not ISaveable
  // are all passed over.
  std::vector<ISaveable*> Found;
  for (int32_t I = 0; I < Layout.AbsoluteItemCount(); ++I)
    if (auto* Item = dynamic_cast<TLayoutItem*>(Layout.AbsoluteItems(I)))
      if (auto* Saveable = dynamic_cast<ISaveable*>(Item->Control())) Found.push_back(Saveable);
  return Found;
}

// Base, or Base followed by the first number that makes it unused in the layout.
std::u16string DashboardFreeItemName(const TLayoutControl& Layout, const std::u16string& Base) {
  // The bare words "Item" and "Splitter" are not handed out even when free: an unnamed control
  // gives the base "Item" and so becomes "Item1", the next one "Item2". A base such as "ItemGrid7"
  // is used as it is, and "ItemGrid71" follows if it is taken.
  if (Layout.FindItem(Base) == nullptr && Base != u"Item" && Base != u"Splitter") return Base;
  for (int32_t Number = 1;; ++Number)
    if (Layout.FindItem(Base + IntToStr(Number)) == nullptr) return Base + IntToStr(Number);
}

}  // namespace

// ---- TfwBaseDashboard ----

TfwBaseDashboard::TfwBaseDashboard(TComponent* aOwner)
    : TLayoutControl(aOwner), FIni(std::make_unique<TfwMemIni>()) {
  FLook = Make<TLayoutLookAndFeel>(this);
  SetLookAndFeel(FLook);
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  Root()->SetAlignHorz(ahClient);
  Root()->SetAlignVert(avClient);
  SetWidth(300);
  FPopupMenu = Make<TfwPopupMenu>(this);
  FPopupMenu->AddItem(
      u"&Customize and arrange fields", [this](TObject* S) { CustomizeClick(S); }, u"", 171, true);
  FPopupMenu->AddItem(
      u"Pick Colour", [this](TObject* S) { PickColourClick(S); }, u"", 148, true);
  FPopupMenu->AddSpacer();
  miSaveThisLook = FPopupMenu->AddItem(
      u"&Save Dashboard Settings", [this](TObject* S) { SaveThisLookClick(S); }, u"", 60, true);
  // The help entries need the database, and SetUpDone keeps them from being added to the menu a
  // second time.
  if (FrameworkServices().DBConnected() && !HelpContext()->SetUpDone) {
    HelpContext()->AddHelp(this, FPopupMenu);
    FPopupMenu->AddSpacer();
  }
  kvr::SetPopupMenu(this, FPopupMenu);
  Font().SetSize(SystemSettings().GUIFontSize);
  SetAlign(alClient);
  OnClick = [this](TObject* S) { LayoutClick(S); };
}

TfwBaseDashboard::~TfwBaseDashboard() = default;

// Made on first use and owned by the dashboard, so callers must not free it.
TfwHelpContext* TfwBaseDashboard::HelpContext() {
  if (FHelpContext == nullptr) FHelpContext = Make<TfwHelpContext>(this);
  return FHelpContext;
}

TfwSettingsIni& TfwBaseDashboard::Ini() {
  return *FIni;
}

void TfwBaseDashboard::SetIni(std::unique_ptr<TfwSettingsIni> Value) {
  AdoptSettingsIni(FIni, std::move(Value));
}

// The item takes its name from the control, so a view must have its final name before it comes
// here. The stored arrangement finds the item again by that name, and a name that differs from one
// run to the next would lose its place.
void TfwBaseDashboard::AddControl(TControl* aControl) {
  BeginUpdate();
  TLayoutItem* Item = Root()->CreateItem(aControl, DashboardFreeItemName(*this, u"Item" + aControl->Name()));
  Item->SetShowCaption(false);
  Item->SetAlignHorz(ahClient);
  Item->SetAlignVert(avClient);
  Item->SetVisible(true);
  AddSplitter(true);
  EndUpdate();
}

void TfwBaseDashboard::AddSplitter(bool aHorizontal) {
  // Named, so that the stored arrangement can name it back.
  TLayoutSplitterItem* Splitter = Root()->CreateSplitter(DashboardFreeItemName(*this, u"Splitter"));
  Splitter->SetAlignHorz(aHorizontal ? ahClient : ahLeft);
  Splitter->SetAlignVert(aHorizontal ? avTop : avClient);
}

void TfwBaseDashboard::LayoutClick(TObject*) {
  SetWidth(Width() - 20);
}

// Entering customization enables the save entry again, which SaveThisLookClick switches off after
// a save.
void TfwBaseDashboard::CustomizeClick(TObject*) {
  SetCustomization(true);
  miSaveThisLook->SetEnabled(true);
}

// The colour is set on the control and on the layout's groups; the group colour is the one
// SaveSettings stores and LoadSettings brings back.
void TfwBaseDashboard::PickColourClick(TObject*) {
  const TColor Colour = GlobalDialogs()->GetColour(Color());
  SetColor(Colour);
  Look().SetGroupColor(Colour);
}

void TfwBaseDashboard::SaveThisLookClick(TObject*) {
  SaveSettings();
  miSaveThisLook->SetEnabled(false);
  ShowTimedMessage(u"Done");
}

// The limit counts the root group's own members, not the views. AddControl creates an item and a
// splitter for each view, so 500 views make 1000 members and the children's settings are then left
// alone.
void TfwBaseDashboard::ControlsLoadSettings() {
  if (Root()->Count() >= DashboardMaxSaveableItems) return;
  for (ISaveable* Saveable : DashboardSaveables(*this)) Saveable->LoadSettings();
}

// Each control's settings object is given the dashboard's whole text before the control saves.
// SaveSettings calls this before it rewrites the arrangement, so the text handed over still holds
// the arrangement as last loaded or saved.
void TfwBaseDashboard::ControlsSaveSettings() {
  if (Root()->Count() >= DashboardMaxSaveableItems) return;
  for (ISaveable* Saveable : DashboardSaveables(*this)) {
    Saveable->Ini().SetAsString(FIni->AsString());
    Saveable->SaveSettings();
  }
}

// The views must already be in the layout under their final names, and Name and Caption must be
// set, because they select the stored text and the colour's section. Execute therefore calls this
// last.
void TfwBaseDashboard::LoadSettings() {
  // The local guard pairs this with EndUpdate on every way out, including the return without a
  // connection and an exception from the loading calls.
  BeginUpdate();
  struct TEnd {
    TLayoutControl& Layout;
    ~TEnd() { Layout.EndUpdate(); }
  } End{*this};
  // An empty name is only traced; loading goes on.
  if (Trim(Name()).empty())
    DebugTrace(u"*** ERR: Dashboard created with no \"Name\", will not SAVE SETTINGS correctly \"%s\"",
               ClassName());
  if (!FrameworkServices().DBConnected()) return;
  FIni->LoadFromConfigSettings(Name(), SfwDashboardSettings, false);
  const std::u16string Section(SfwDashboardLayoutSection);
  std::u16string Arrangement;
  // Reading ends at the first empty value, so the keys must be consecutive. With Line1, Line2 and
  // Line4 stored, Line4 would not be read.
  for (int32_t Number = 1;; ++Number) {
    const std::u16string Line = FIni->ReadString(Section, DashboardLineKey(Number), u"");
    if (Line.empty()) break;
    Arrangement += Line + u"\n";
  }
  // With nothing stored, the arrangement made by AddControl stays in place.
  if (!Arrangement.empty()) LoadFromText(Arrangement);
  // The present group colour is the default, so a dashboard without a stored colour keeps its
  // look.
  Look().SetGroupColor(FIni->ReadInteger(Caption().empty() ? Name() : Caption(),
                                         std::u16string(SfwDashboardColor),
                                         static_cast<int32_t>(Look().GroupColor())));
  ControlsLoadSettings();
}

void TfwBaseDashboard::SaveSettings() {
  if (!FrameworkServices().DBConnected()) return;
  // The children go first, since they take a copy of FIni's text that the lines below change.
  ControlsSaveSettings();
  const std::u16string Section(SfwDashboardLayoutSection);
  // Old lines must go before new ones are written. If 40 lines were stored and the new arrangement
  // has 30, Line31 to Line40 would otherwise be read back as part of it.
  FIni->EraseSection(Section);
  const std::u16string Arrangement = SaveToText();
  int32_t Number = 0;
  // Cuts the text at line feeds, drops a trailing carriage return and skips empty lines without
  // using up a number: "a\r\n\r\nb" is stored as Line1=a and Line2=b. A last line without a line
  // feed ends at the text's size, and Start then moves past it and ends the loop.
  for (size_t Start = 0; Start < Arrangement.size();) {
    size_t End = Arrangement.find(u'\n', Start);
    if (End == std::u16string::npos) End = Arrangement.size();
    std::u16string Line = Arrangement.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == u'\r') Line.pop_back();
    if (!Line.empty()) FIni->WriteString(Section, DashboardLineKey(++Number), Line);
    Start = End + 1;
  }
  FIni->WriteInteger(Caption().empty() ? Name() : Caption(), std::u16string(SfwDashboardColor),
                     static_cast<int32_t>(Look().GroupColor()));
  FIni->SaveToConfigSettings(Name(), SfwDashboardSettings, false);
}

// ---- TfwDashboard ----

TfwDashboard::TfwDashboard(TComponent* aOwner) : TfwBaseDashboard(aOwner) {
  // Null when the owner is not a windowed control; Show then has nowhere to put the dashboard
  // until SetCreationParent is called.
  CreationParent = dynamic_cast<TWinControl*>(aOwner);
  LocalQ = Make<TfwQuery>(this);
}

TfwDashboard::~TfwDashboard() = default;

// The table is kept even without a connection, since BOSQL and Refresh need it. The icon falls
// back to 0 first, so that a table without one does not inherit the icon of the table before it.
void TfwDashboard::SetLinkTable(const std::u16string& aTableName) {
  FLinkTable = aTableName;
  ImageIndex = 0;
  if (!DBObject()->Connected()) return;
  try {
    TfwQuery* Q = ExecQWithTableName(u"SELECT Icon FROM BusinessObjects WHERE Name = :T", aTableName);
    if (Q->Active() && !Q->Eof() && !Q->Fields(0)->IsNull()) ImageIndex = Q->Fields(0)->AsInteger();
    Q->CloseUnprepare();
  } catch (const std::exception& E) {
    // A failed icon lookup is traced and not passed on, so it does not stop the dashboard from
    // being built.
    DebugTrace(u"Dashboard icon of \"%s\": %s", aTableName, Utf8ToUtf16(E.what()));
    ExecQ()->CloseUnprepare();
  }
}

// Views normally belong to the main window and not to the dashboard, so their component names
// share one owner with the views of other dashboards. DashboardNameView deals with the clashes
// this brings.
TComponent& TfwDashboard::ViewOwner() {
  if (TCustomForm* Main = MainWindowHooks().MainWindow ? MainWindowHooks().MainWindow() : nullptr)
    return *Main;
  if (TCustomForm* Main = Application().MainForm()) return *Main;
  return *this;
}

// Uses the table and record as they are now, so both must be set before a view is added. The text
// before substitution goes into the query's StoredSQLStr, from which Refresh can fill in another
// record.
std::u16string TfwDashboard::BOSQL(const std::u16string& aSQLStr) const {
  return TfwQuery::ReplaceBOText(aSQLStr, VariableID, FLinkTable);
}

namespace {

// Names a view; a name taken already under the same owner leaves it unnamed.
void DashboardNameView(TComponent& View, const std::u16string& Name) {
  // The same resource shown twice under the main window would ask for "Chart12" twice. The second
  // view goes on without that name, at the price of a layout item whose name does not follow from
  // the resource.
  try {
    View.SetName(Name);
  } catch (const std::exception& E) {
    DebugTrace(u"Dashboard view \"%s\" left unnamed: %s", Name, Utf8ToUtf16(E.what()));
  }
}

}  // namespace

TControl* TfwDashboard::AddChart(int32_t aID, const std::u16string& aSQLStr, const std::u16string&,
                                 bool aUseSaveID) {
  // Name, size and settings identity are given before the SQL text, and AddControl comes after the
  // naming because it derives the item's name from it. The description is not used for charts.
  auto* Panel = Make<TfwChartPanel>(&ViewOwner(), u"");
  DashboardNameView(*Panel, u"Chart" + IntToStr(aID));
  Panel->SetAlign(alNone);
  Panel->SetBounds(0, 0, DashboardViewWidth, DashboardViewHeight);
  if (aUseSaveID) Panel->Chart->SetSaveID(aID);
  Panel->Chart->Q()->StoredSQLStr = aSQLStr;
  Panel->Chart->SetSQLStr(BOSQL(aSQLStr));
  AddControl(Panel);
  QList.push_back(Panel->Chart->Q());
  return Panel;
}

TControl* TfwDashboard::AddCube(int32_t aSaveID, const std::u16string& aSQLStr,
                                const std::u16string& aDescription) {
  auto* Panel = Make<TfwCubePanel>(&ViewOwner());
  DashboardNameView(*Panel, u"Cube" + IntToStr(aSaveID));
  Panel->SetAlign(alNone);
  Panel->SetBounds(0, 0, DashboardViewWidth, DashboardViewHeight);
  // Must come before SetSQLStr: opening the query loads the saved slice layout, and the panel
  // takes it from this row, or from its own name when the identity is 0.
  if (aSaveID > 0) Panel->SetSaveID(aSaveID);
  Panel->SetHint(aDescription);
  Panel->SetSQLStr(BOSQL(aSQLStr));
  AddControl(Panel);
  // The stored text is set after SetSQLStr because that call can make a new query. A panel without
  // a query is left out of QList, so Refresh passes it by.
  if (Panel->Q() != nullptr) {
    Panel->Q()->StoredSQLStr = aSQLStr;
    QList.push_back(Panel->Q());
  }
  return Panel;
}

// The identity names the view and, when above 0, selects its saved settings. The SQL runs with the
// table and record filled in, while StoredSQLStr keeps the raw text for Refresh.
TControl* TfwDashboard::AddGrid(int32_t aSaveID, const std::u16string& aSQLStr,
                                const std::u16string& aTitle) {
  auto* Grid = Make<TfwDataGrid>(&ViewOwner());
  DashboardNameView(*Grid, u"Grid" + IntToStr(aSaveID));
  Grid->SetAlign(alNone);
  Grid->SetBounds(0, 0, DashboardViewWidth, DashboardViewHeight);
  Grid->Grid().SetShowGroupBox(false);
  if (aSaveID > 0) Grid->SetSaveID(aSaveID);
  Grid->SetHint(aTitle);
  Grid->Toolbar().SetTitle(aTitle.substr(0, DashboardGridTitleLength));
  Grid->Q()->StoredSQLStr = aSQLStr;
  Grid->SetSQLStr(BOSQL(aSQLStr));
  AddControl(Grid);
  QList.push_back(Grid->Q());
  return Grid;
}

void TfwDashboard::AddKanbanBoard(int32_t aResourceID) {
  // Owned by the dashboard and not put in the layout, so it has no item, splitter or stored place.
  // Its size is set here and again in Resized. Its query goes into QList, which also tells Execute
  // that something was built.
  auto* Panel = Make<TfwKanbanPanel>(this, aResourceID);
  KanbanBoard = Panel;
  DashboardNameView(*Panel, u"KanbanLayout" + IntToStr(aResourceID));
  Panel->SetCaption(u"");
  Panel->SetAlign(alClient);
  Panel->SetBounds(0, 0, ClientWidth(), ClientHeight());
  Panel->SetID(VariableID);
  QList.push_back(Panel->Q);
}

void TfwDashboard::AddDataviewer(int32_t aSaveID, const std::u16string& aSQLStr) {
  auto* Viewer = Make<TfwDataviewer>(&ViewOwner(), FLinkTable + u"Dataviewer", alNone, ditIcon);
  Viewer->SetAlign(alNone);
  Viewer->SetBounds(0, 0, DashboardViewWidth, DashboardViewHeight);
  // The table must be known before Execute, because the viewer fills in its own table markers. It
  // gets the raw SQL, not BOSQL's result, and uses the business object's current record instead of
  // VariableID.
  Viewer->SetTableName(FLinkTable);
  Viewer->SQLStr = aSQLStr;
  Viewer->SaveID = aSaveID;
  Viewer->Execute(aSQLStr);
  AddControl(Viewer);
  DVList.push_back(Viewer);
}

// Both log entries are written on each call, for a refresh as well as a first build. If no
// resource row matched, both lists stay empty and the next call tries to build again.
void TfwDashboard::Execute() {
  if (DBObject()->TableExists(u"EditHistory"))
    DBObject()->LogEditHistory(FLinkTable, DashboardName, -1, VariableID);
  DBObject()->LogActivity(aatAnalysis, DashboardName, FLinkTable, VariableID, 1);
  if (!QList.empty() || !DVList.empty()) {
    Refresh();
    Show();
    return;
  }
  try {
    // The component name is also the section under which the settings are stored, so it is set
    // before LoadSettings. A name that cannot be used is reported and the build goes on.
    SetName(FrameworkFunctions()->RemoveSpacesCommasStops(DashboardName));
  } catch (const std::exception& E) {
    ShowMessage(FormatValues(SfwDashboardBadName, DashboardName) + Utf8ToUtf16(E.what()));
  }
  // Also the INI section of the group colour, so it must be the same when saving and loading.
  SetCaption(DashboardName);
  struct TRow {
    int32_t ID;
    std::u16string Component, SQLStr, LinkTable, Description;
  };
  // The matching rows are copied before any view is built, so that the loop below does not depend
  // on where the shared resource cache stands.
  std::vector<TRow> Rows;
  TfwResourcesQ* Cache = ResourcesQ();
  for (Cache->First(); !Cache->Eof(); Cache->Next()) {
    TfwResource& R = Cache->Resource();
    if (R.ResName == DashboardName) Rows.push_back({R.ID, R.Component, R.SQLStr, R.LinkTable, R.Description});
  }
  BeginUpdate();
  for (const TRow& Row : Rows) {
    // Comes before the view is added, because BOSQL and AddDataviewer read the link table. A row
    // with an unknown component adds no view.
    SetLinkTable(Row.LinkTable);
    if (Row.Component == u"Chart")
      AddChart(Row.ID, Row.SQLStr, Row.Description, true);
    else if (Row.Component == u"Grid")
      AddGrid(Row.ID, Row.SQLStr, Row.Description);
    else if (Row.Component == u"Cube")
      AddCube(Row.ID, Row.SQLStr, Row.Description);
    else if (Row.Component == u"Kanban Board")
      AddKanbanBoard(Row.ID);
    else if (Row.Component == u"Dataviewer")
      AddDataviewer(Row.ID, Row.SQLStr);
  }
  EndUpdate();
  Show();
  LoadSettings();
}

// Chooses how each stored text gets its record. With record 12 and table Paddocks, a text holding
// "%d" or "[BO Paddocks]" goes through ReplaceBOText. With no table, the number is put in by
// FormatValues. A text that takes no record runs as stored, and a query without stored text is
// skipped.
void TfwDashboard::Refresh() {
  const std::u16string Marker = u"[BO " + FLinkTable + u"]";
  for (TfwQuery* Q : QList) {
    const std::u16string& S = Q->StoredSQLStr;
    if (S.empty()) continue;
    const bool TakesRecord =
        (VariableID >= 1 && S.find(u"%d") != std::u16string::npos) || S.find(Marker) != std::u16string::npos;
    if (TakesRecord && !FLinkTable.empty())
      Q->RefreshData(TfwQuery::ReplaceBOText(S, VariableID, FLinkTable));
    else if (TakesRecord)
      Q->RefreshData(FormatValues(S, VariableID));
    else
      Q->RefreshData(S);
  }
  // The SQL is read from the resource again, so a changed row takes effect here. Viewers without a
  // resource identity are not rerun.
  for (TfwDataviewer* Viewer : DVList)
    if (Viewer->SaveID >= 1) Viewer->Execute(ResByID(Viewer->SaveID)->SQLStr);
  if (KanbanBoard != nullptr) KanbanBoard->SetID(VariableID);
}

void TfwDashboard::Resized() {
  TfwBaseDashboard::Resized();
  if (KanbanBoard != nullptr) KanbanBoard->SetBounds(0, 0, ClientWidth(), ClientHeight());
}

// On a page control the tab is added once, found by DashboardName, and then brought to the front.
// On a form the dashboard becomes its child and the form takes the name as its caption. With any
// other creation parent nothing is shown.
void TfwDashboard::Show() {
  if (auto* Pages = dynamic_cast<TfwPageControl*>(CreationParent)) {
    if (!Pages->PageExists(DashboardName)) Pages->AddTab(DashboardName, this, ImageIndex, clNone, true);
    Pages->SendFocusToPage(DashboardName);
  } else if (auto* Form = dynamic_cast<TCustomForm*>(CreationParent)) {
    if (Parent() != Form) SetParent(Form);
    Form->SetCaption(DashboardName);
    Form->Show();
  }
}

// ---- TfwDashboardList ----

TfwDashboardList::TfwDashboardList(TComponent* aOwner)
    : TComponent(aOwner), List(std::make_unique<TStringList>()) {}

TfwDashboardList::~TfwDashboardList() {
  // The main window may free the list; clearing the pointer lets the next DashboardList call make
  // a new one instead of returning a dead object. The test keeps another instance from clearing
  // it.
  if (DashboardListSlot() == this) DashboardListSlot() = nullptr;
}

TfwDashboard* TfwDashboardList::AddDashboard(const std::u16string& aDashboardName) {
  ShowTimedMessage(SfwDashboardFetching);
  DebugTrace(u"Adding dashboard: %s to the DashboardsList", aDashboardName);
  TfwPageControl* Pages = MainPageControl();
  // Without a main page control the list itself becomes the owner. It is no windowed control, so
  // the dashboard starts without a creation parent.
  auto* Dashboard = Make<TfwDashboard>(Pages != nullptr ? static_cast<TComponent*>(Pages) : this);
  Dashboard->DashboardName = aDashboardName;
  // Lets Notification drop the entry when the page control frees the dashboard.
  Dashboard->FreeNotification(this);
  List->Add(aDashboardName, Dashboard);
  return Dashboard;
}

TfwDashboard* TfwDashboardList::DashboardByName(const std::u16string& aDashboardName) {
  const int32_t Index = List->IndexOf(aDashboardName);
  // The cast holds because AddDashboard, the one place that fills List, stores nothing but
  // TfwDashboard objects.
  if (Index >= 0) return static_cast<TfwDashboard*>(List->Objects(Index));
  return AddDashboard(aDashboardName);
}

bool TfwDashboardList::IsDashboardPresent(const std::u16string& aDashboardName) const {
  return List->IndexOf(aDashboardName) >= 0;
}

void TfwDashboardList::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove || List == nullptr) return;
  // Searches again after each deletion because the indexes shift. Once a dashboard's entry is
  // gone, asking for its name makes a new one.
  for (int32_t Index = List->IndexOfObject(AComponent); Index >= 0; Index = List->IndexOfObject(AComponent))
    List->Delete(Index);
}

TfwDashboardList& DashboardList() {
  TfwDashboardList*& Slot = DashboardListSlot();
  if (Slot == nullptr) {
    TCustomForm* Main =
        MainWindowHooks().MainWindow ? MainWindowHooks().MainWindow() : Application().MainForm();
    // Main can be null, for example before a main window exists; the list then has no owner and
    // FreeDashboardList must delete it.
    Slot = Make<TfwDashboardList>(Main);
  }
  return *Slot;
}

void FreeDashboardList() {
  TfwDashboardList* List = DashboardListSlot();
  // A list with an owner is left for that owner to free, since deleting it here would free it
  // outside the owner's control.
  if (List != nullptr && List->Owner() == nullptr) delete List;
  DashboardListSlot() = nullptr;
}

void RegisterDashboardClasses() {
  RegisterClass(fwDashboardClass, [](TComponent* Owner) -> std::unique_ptr<TComponent> {
    return std::make_unique<TfwDashboard>(Owner);
  });
  // Business object actions and the data viewer's links reach the dashboards through this hook. It
  // returns a plain component, which the viewer casts to IfwDashboard.
  BOActionHooks().DashboardByName = [](const std::u16string& aName) -> TComponent* {
    return DashboardList().DashboardByName(aName);
  };
  RegisterHomeDashboardClasses();
  RegisterUIDDashboardClasses();
}

}  // namespace kvr
