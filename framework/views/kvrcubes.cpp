/*
 * Shows a query's rows as a pivot grid or a chart in one panel, with a toolbar to switch, export
 * and save. Data runs one way: the query's after-open builds the cube, the slice lays it out, and
 * the grid and chart draw the slice. Every change of layout must end in SliceChanged, which
 * computes before anything draws; a change of chart look needs only FillChart. The cube, slice,
 * grid and chart do not exist until an SQL text is set, so most actions first test for them. The
 * slice's layout text is what gets saved and loaded.
 */
#include "framework/views/kvrcubes.h"

#include "framework/controls/fwcursorkeeper.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwsyntaxedit.h"
#include "framework/controls/fwsqltools.h"
#include "framework/controls/fwdatagrid.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/forms/fwgridforms.h"
#include "framework/shell/fwmemoforms.h"
#include "framework/shell/fwresources.h"
#include "platform/data/dbfields.h"
#include "platform/os/osfile.h"
#include "platform/ui/charts/uichart.h"
#include "platform/ui/pivot/pivotcube.h"
#include "platform/ui/pivot/pivotgrid.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"

#include <string_view>
#include <vector>

namespace kvr {

namespace {

constexpr std::u16string_view SCubeSettingsElement = u"CubeSettings";
constexpr std::u16string_view SNoSaveTarget =
    u"No \"SaveID\" or \"Name\" property to use to save this data-cube, cannot complete \"SaveSettings\", "
    u"sorry. [ERR: uCubes444]";

// Decides which fields BuildCube also offers as a sum. An ftInteger field becomes both a dimension
// and a measure; a text or date field becomes a dimension only.
bool IsNumberField(TFieldType T) {
  return T == ftSmallint || T == ftInteger || T == ftWord || T == ftFloat || T == ftCurrency || T == ftBCD ||
         T == ftLargeint;
}

// The chart kind that draws a cube chart kind with its stacking.
TChartSeriesKind SeriesKind(TfwCubeChartKind Kind, TfwCubeStackKind Stack) {
  // Both stacked settings give the same drawn kind; the 100 percent one differs only in the values
  // FillChart feeds it. Area, line and pie ignore the stacking.
  const bool Stacked = Stack != cskSideBySide;
  switch (Kind) {
    case cckArea: return ckArea;
    case cckBar: return Stacked ? ckVertStackedBar : ckVertBar;
    case cckLine: return ckLine;
    case cckPie: return ckPie;
    case cckHorizBar: break;
  }
  // Reached only by the horizontal bar, whose case breaks out of the switch so that the function
  // ends in a return for every path.
  return Stacked ? ckHorizStackedBar : ckHorizBar;
}

}  // namespace

TfwCubePanel::TfwCubePanel(TComponent* aOwner, const std::u16string& aName) : TPanel(aOwner) {
  if (!aName.empty()) SetName(aName);
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  SetAlign(alClient);
  SetCaption(u"");
  SetBevelOuter(bvNone);
  // Called for its side effect: it makes the panel's own query and hooks its after-open, so a
  // caller may use the query before any SQL is set.
  Query();
  FIni = std::make_unique<TfwMemIni>();
  // The layout is the slice's own text, kept whole rather than as INI sections.
  FIni->DataStorageType = dstXML;
  // The menus come before the toolbar, whose drop buttons are handed pmChartType and pmStackType
  // as they are made.
  CreateMenus();
  CreateToolbar();
}

TfwCubePanel::~TfwCubePanel() {
  // Windows showing the query go before it; a caller's query stops calling back.
  if (RawDataGrid != nullptr) RawDataGrid->Free();
  FreePivotComponents();
  // A query from a caller outlives the panel, so its handler, which captures this panel, must be
  // removed along with the free notification. An owned query goes with the panel as its component
  // owner.
  if (FQ != nullptr) {
    FQ->AfterOpen = nullptr;
    if (!FOwnsQ) FQ->RemoveFreeNotification(this);
  }
  FIni.reset();
}

// Keeps the raw pointers honest when a component dies first, for example when a caller frees its
// query. Each one is set to null, and the tests for null elsewhere then make it anew or skip the
// work.
void TfwCubePanel::Notification(TComponent* AComponent, TOperation Operation) {
  TPanel::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FQ) FQ = nullptr;
  if (AComponent == RawDataGrid) RawDataGrid = nullptr;
  if (AComponent == SynMemoForm) SynMemoForm = nullptr;
  if (AComponent == FSliceGrid) FSliceGrid = nullptr;
  if (AComponent == FCubeChart) {
    FCubeChart = nullptr;
    // The options menu is made for the chart in CreateComponentsClearAndResetColumns, so its
    // pointer is dropped whenever the chart's is.
    pmChartOptions = nullptr;
  }
}

// ---- Toolbar and menus ----

void TfwCubePanel::CreateMenus() {
  pmChartType = Make<TfwPopupMenu>(this);
  struct TKindItem {
    const char16_t* Caption;
    int32_t Image;
    TfwCubeChartKind Kind;
  };
  static constexpr TKindItem Kinds[] = {{u"Show &Area Chart", 284, cckArea},
                                        {u"Show &Bar Chart", 286, cckBar},
                                        {u"Show &Line Chart", 282, cckLine},
                                        {u"Show &Pie Chart", 283, cckPie},
                                        {u"Show &Horiz Bar Chart", 281, cckHorizBar}};
  // The kind is captured by value, since K ends with the loop while the handler runs much later.
  for (const TKindItem& K : Kinds)
    pmChartType->AddItem(K.Caption, [this, Kind = K.Kind](TObject*) { SetChartKind(Kind); }, u"", K.Image, true);
  pmStackType = Make<TfwPopupMenu>(this);
  struct TStackItem {
    const char16_t* Caption;
    int32_t Image;
    TfwCubeStackKind Stack;
  };
  static constexpr TStackItem Stacks[] = {{u"Stack &Side by Side", 285, cskSideBySide},
                                          {u"Stack On &Top", 287, cskStacked},
                                          {u"Stack &100percent", 288, cskStacked100}};
  for (const TStackItem& S : Stacks)
    pmStackType->AddItem(S.Caption, [this, Stack = S.Stack](TObject*) { SetStackKind(Stack); }, u"", S.Image, true);
  PMenu = Make<TfwPopupMenu>(this);
  miSaveSettings = PMenu->AddItem(u"Save", [this](TObject*) { SaveSettings(); }, u"Save cube layout and settings",
                                  60, true);
  miRefresh = PMenu->AddItem(u"Refresh", [this](TObject* S) { RefreshClick(S); }, u"Refresh the data in the cube",
                             48, true);
  SetPopupMenu(this, PMenu);
}

void TfwCubePanel::CreateToolbar() {
  ToolBar = Make<TfwToolbar>(this);
  ToolBar->SetParent(this);
  ToolBar->SetAlign(alTop);
  ToolBar->SetHeight(22);
  ToolBar->SetAutoSize(true);
  ToolBar->SetCaption(u"Cube Toolbar");
  ToolBar->SetColor(clBtnFace);
  tbRefresh = ToolBar->AddButton(u"Refresh Data", 48, [this](TObject* S) { RefreshClick(S); },
                                 u"Refresh the data in the cube");
  tbToggle = ToolBar->AddButton(u"&Toggle Cube/Chart", 292, [this](TObject* S) { ToggleChartClick(S); }, u"");
  tbClear = ToolBar->AddButton(u"Clear Cube", 105, [this](TObject*) { Clear(); }, u"");
  tbShowGrid = ToolBar->AddButton(u"Show Grid", 36, [this](TObject* S) { ShowGridClick(S); }, u"");
  tbExport = ToolBar->AddButton(u"Export Cube", 58, [this](TObject* S) { ExportClick(S); },
                                u"Export the cube to HTML or Excel compatible format");
  tbExport->SetWidth(100);
  tbFormatCells = ToolBar->AddButton(u"Format Cells", 289, [this](TObject* S) { FormatCellsClick(S); }, u"");
  ToolBar->AddSpacer(20);
  tbChartType = ToolBar->AddDropButton(u"Chart Type", 284, pmChartType, u"");
  tbChartType->SetWidth(100);
  tbStackType = ToolBar->AddDropButton(u"Stack Type", 285, pmStackType, u"");
  tbStackType->SetWidth(100);
  // Its menu comes with the chart.
  tbOptions = ToolBar->AddDropButton(u"&Options", 107, nullptr, u"");
  ToolBar->AddSpacer(20);
  // No chart exists yet, so this leaves the grid's buttons shown and the chart's hidden.
  SetToolbarForChart();
}

bool TfwCubePanel::RefreshButtonVisible() const { return tbRefresh->Visible(); }

void TfwCubePanel::SetRefreshButtonVisible(bool Value) { tbRefresh->SetVisible(Value); }

void TfwCubePanel::SetToolbarForChart() {
  // A chart that is missing counts as not shown. The first three buttons act on the grid view, the
  // last three on the chart, and each group is visible only with its own view.
  const bool Shown = FCubeChart != nullptr && FCubeChart->Visible();
  tbClear->SetVisible(!Shown);
  tbExport->SetVisible(!Shown);
  tbFormatCells->SetVisible(!Shown);
  tbChartType->SetVisible(Shown);
  tbStackType->SetVisible(Shown);
  tbOptions->SetVisible(Shown);
  UpdateStackButton();
}

void TfwCubePanel::UpdateStackButton() {
  // Stacking means something only for bars with at least two series: a vertical bar chart with one
  // series gets a disabled button and no menu. FillChart calls this too, because refilling changes
  // the series count.
  const bool Stackable = FCubeChart != nullptr && (FChartKind == cckBar || FChartKind == cckHorizBar) &&
                         FCubeChart->SeriesCount() > 1;
  TfwPopupMenu* Menu = Stackable ? pmStackType : nullptr;
  tbStackType->SetDropDownMenu(Menu);
  SetPopupMenu(tbStackType, Menu);
  tbStackType->SetEnabled(Stackable);
}

// ---- Properties ----

void TfwCubePanel::SetSaveID(int32_t Value) {
  if (Value == FSaveID) return;
  FSaveID = Value;
  // The button doubles as the mark that the save items were added, so a second new ID changes the
  // number without adding them again. Setting the ID loads nothing by itself.
  if (ToolBar->ButtonByCaptionExists(u"Save")) return;
  ToolBar->AddButton(u"Save", 60, [this](TObject*) { SaveSettings(); }, u"Save cube layout and settings");
  if (auto* Menu = dynamic_cast<TfwPopupMenu*>(PopupMenuOf(ToolBar)))
    Menu->AddItem(u"Show cube settings", [this](TObject* S) { ShowCubeSettingsClick(S); }, u"", 70, true);
}

void TfwCubePanel::SetSaveIDAndLoadData(int32_t aID) {
  if (aID == FSaveID) return;
  // The ID must be stored before SetSQLStr, because opening the query runs LoadSettings, which
  // picks the stored layout by FSaveID.
  FSaveID = aID;
  TfwResource* Resource = ResByID(aID);
  SetHint(Resource->Description);
  SetShowHint(true);
  SetSQLStr(Resource->SQLStr);
}

TfwQuery& TfwCubePanel::Query() {
  // Also covers a caller's query that was freed: Notification set FQ to null, so the next call
  // makes an owned one and sets FOwnsQ again.
  if (FQ == nullptr) {
    FQ = Make<TfwQuery>(this);
    FOwnsQ = true;
    HookQuery();
  }
  return *FQ;
}

void TfwCubePanel::HookQuery() {
  FQ->AfterOpen = [this](TDataSet&) { QueryOpened(); };
}

void TfwCubePanel::SetQ(TfwQuery* Value) {
  // Null is ignored, so the panel cannot be detached from its query this way. Passing the present
  // query changes nothing, which also keeps an owned one from being freed and then used.
  if (Value == nullptr || Value == FQ) return;
  if (FQ != nullptr) {
    // Unhooked first, so the old query can no longer rebuild this cube. Only an owned query is
    // freed; a caller's just stops notifying.
    FQ->AfterOpen = nullptr;
    if (FOwnsQ) {
      FQ->Free();
    } else {
      FQ->RemoveFreeNotification(this);
    }
  }
  FQ = Value;
  FOwnsQ = false;
  FQ->FreeNotification(this);
  HookQuery();
  // A query that is already open will not fire its after-open for this panel, so the cube is built
  // from it at once. Without a slice there is nothing to show yet.
  if (FSlice && FQ->Active()) QueryOpened();
}

TfwSettingsIni& TfwCubePanel::Ini() { return *FIni; }

void TfwCubePanel::SetIni(std::unique_ptr<TfwSettingsIni> Value) {
  AdoptSettingsIni(FIni, std::move(Value));
  // Set again here because the adopted object may come with another storage type, and the layout
  // must stay one whole text.
  FIni->DataStorageType = dstXML;
}

// ---- The pivot components ----

void TfwCubePanel::FreePivotComponents() {
  // The grid and chart read the slice, the slice reads the cube: they go in that order.
  if (FSliceGrid != nullptr) FSliceGrid->Free();
  if (FCubeChart != nullptr) FCubeChart->Free();
  FSliceGrid = nullptr;
  FCubeChart = nullptr;
  pmChartOptions = nullptr;
  FSlice.reset();
  FCube.reset();
}

void TfwCubePanel::CreateComponentsClearAndResetColumns() {
  // Starts from nothing: the old grid, chart, slice and cube go, and the chart kind and stacking
  // return to their defaults. The slice holds a reference to the cube, so the cube is made first.
  FreePivotComponents();
  FCube = std::make_unique<TPivotCube>();
  FSlice = std::make_unique<TPivotSlice>(*FCube);
  FSliceGrid = Make<TPivotGrid>(this);
  FSliceGrid->SetParent(this);
  FSliceGrid->SetAlign(alClient);
  FCubeChart = Make<TChart>(this);
  FCubeChart->SetName(u"CubeChart");
  FCubeChart->SetParent(this);
  FCubeChart->SetAlign(alClient);
  FCubeChart->SetColor(clWhite);
  // The grid and chart both fill the panel, so only one may be visible; a new set starts with the
  // grid.
  FCubeChart->SetVisible(false);
  FChartKind = cckHorizBar;
  FStackKind = cskSideBySide;
  pmChartOptions = TfwChartMenu::Create(FCubeChart);
  pmChartOptions->AddSpacer();
  pmChartOptions->AddItem(u"Axis Options", [this](TObject* S) { AxisOptionsClick(S); }, u"", 246, true);
  // The former options menu went with the former chart, so the button must be given the new one
  // both as drop-down and as popup menu.
  tbOptions->SetDropDownMenu(pmChartOptions);
  SetPopupMenu(tbOptions, pmChartOptions);
  // Run on the still empty cube, so the grid has a computed slice before the query delivers rows.
  SliceChanged();
  SetToolbarForChart();
}

void TfwCubePanel::BuildCube(const std::u16string& Layout) {
  // The grid lets go of the slice before it is destroyed, and the slice goes before the cube it
  // refers to. SliceChanged later gives the grid the new slice, so callers must follow with it.
  if (FSliceGrid != nullptr) FSliceGrid->SetSlice(nullptr);
  FSlice.reset();
  FCube = std::make_unique<TPivotCube>();
  // Every field is a dimension (a date one by year, quarter and month), every number field also a sum.
  for (int32_t I = 0; I < FQ->FieldCount(); ++I) {
    TField* F = FQ->Fields(I);
    FCube->AddDimension(F->FieldName());
    if (IsNumberField(F->DataType())) FCube->AddMeasure(F->FieldName(), F->FieldName(), paSum);
  }
  // The dimensions and measures must all be added before this, as the build reads the rows into
  // them.
  FCube->Build(*FQ);
  FSlice = std::make_unique<TPivotSlice>(*FCube);
  if (!Layout.empty()) FSlice->LoadLayout(Layout);
}

void TfwCubePanel::QueryOpened() {
  // A query opened before any SQL was set through the panel has no cube to fill and is left alone.
  if (!FCube) return;
  // The present layout is taken as text before BuildCube destroys its slice, so reopening keeps
  // the arrangement. LoadSettings follows and, where a stored layout exists, replaces it.
  BuildCube(FSlice ? FSlice->SaveLayout() : std::u16string());
  LoadSettings();
  SliceChanged();
}

void TfwCubePanel::SliceChanged() {
  if (!FSlice) return;
  // Grid and chart read the computed cells, so this must come before both.
  FSlice->Compute();
  if (FSliceGrid != nullptr) FSliceGrid->SetSlice(FSlice.get());
  FillChart();
}

void TfwCubePanel::FillChart() {
  if (FCubeChart == nullptr) return;
  // The series are rebuilt from scratch each time, so calling this repeatedly does not pile them
  // up.
  FCubeChart->ClearSeries();
  const TPivotSlice& S = *FSlice;
  const TChartSeriesKind Kind = SeriesKind(FChartKind, FStackKind);
  // The detail lines only: totals would be drawn as one more category.
  std::vector<int32_t> Rows;
  // A header's depth is the number of levels it fills. With two row levels, a line of depth 2 is a
  // detail and one of depth 1 a subtotal, which is skipped. Without row levels, a line of depth 0
  // passes.
  for (int32_t R = 0; R < S.RowCount(); ++R)
    if (S.RowHeader(R).Depth == S.RowLevels()) Rows.push_back(R);
  std::vector<int32_t> Columns;
  for (int32_t C = 0; C < S.ColumnCount(); ++C)
    if (S.ColumnHeader(C).Depth == S.ColumnLevels()) Columns.push_back(C);
  std::vector<std::u16string> Labels;
  for (int32_t R : Rows) {
    std::u16string Label;
    // The captions of all levels are joined by blanks, so "North" and "2024" give "North 2024".
    // When that leaves nothing, as with no row levels, SPivotTotal stands in.
    for (int32_t L = 0; L < S.RowLevels(); ++L) Label += (L ? u" " : u"") + S.RowCaption(R, L);
    Labels.push_back(Label.empty() ? std::u16string(SPivotTotal) : Label);
  }
  // Sum of each row over the drawn columns, the divisor for 100 percent stacking; it stays 0 for
  // the other stackings, where it is not read.
  std::vector<double> Whole(Rows.size(), 0.0);
  if (FStackKind == cskStacked100)
    for (int32_t C : Columns)
      for (size_t I = 0; I < Rows.size(); ++I) {
        double V = 0;
        if (S.Cell(Rows[I], C, V)) Whole[I] += V;
      }
  // With several measures the column captions alone would repeat, so the measure's name is added:
  // "2024" becomes "2024 Sales". A column without captions gets the name alone.
  const bool ManyMeasures = S.Cube().MeasureCount() > 0 && S.Measures.size() > 1;
  for (int32_t C : Columns) {
    std::u16string Title;
    for (int32_t L = 0; L < S.ColumnLevels(); ++L) Title += (L ? u" " : u"") + S.ColumnCaption(C, L);
    if (ManyMeasures || Title.empty()) {
      const std::u16string& Measure = S.Cube().Measure(S.ColumnMeasure(C)).Name;
      Title += Title.empty() ? Measure : u" " + Measure;
    }
    TChartSeries* Series = FCubeChart->AddSeries(Kind, Title);
    for (size_t I = 0; I < Rows.size(); ++I) {
      double V = 0;
      // An empty cell still adds a point of 0, so every series has one point per row and the
      // points line up with the labels.
      if (!S.Cell(Rows[I], C, V)) V = 0;
      // Cells of 30 and 10 in one row sum to 40 and are drawn as 75 and 25. A row summing to 0
      // gives 0 instead of a division by zero.
      if (FStackKind == cskStacked100) V = Whole[I] != 0 ? V * 100 / Whole[I] : 0;
      Series->Add(V, Labels[I]);
    }
  }
  UpdateStackButton();
}

void TfwCubePanel::SetChartKind(TfwCubeChartKind Value) {
  // The choice is dropped while there is no slice. Otherwise only the chart is refilled, since the
  // computed cells do not depend on how they are drawn.
  if (!FSlice) return;
  FChartKind = Value;
  FillChart();
}

void TfwCubePanel::SetStackKind(TfwCubeStackKind Value) {
  if (!FSlice) return;
  FStackKind = Value;
  FillChart();
}

// ---- Loading ----

void TfwCubePanel::SetSQLStr(const std::u16string& Value) {
  // Kept for RefreshClick. The components are then made anew before the query runs, because
  // QueryOpened does nothing without a cube.
  FSQLStr = Value;
  ShowTimedMessage(u"Loading Cube / Pivot");
  TCursorKeeper Busy(crHourGlass);
  CreateComponentsClearAndResetColumns();
  // Its opening reads the cube and loads the saved layout.
  Query().RefreshData(Value);
}

void TfwCubePanel::LoadSettings() {
  // The ID wins over the settings name when both are set; with neither, the present layout stays.
  // The callers compute the slice afterwards.
  if (FSaveID != 0)
    FIni->LoadFromTable(FSaveID, u"ObjectProperties", u"Resources");
  else if (!SettingsName().empty())
    FIni->LoadFromConfigSettings(SettingsName(), SCubeSettingsElement, false);
  else
    return;
  const std::u16string Text = FIni->AsString();
  // An empty stored text means nothing was saved, and the layout already in the slice is kept.
  if (FSlice && !Text.empty()) FSlice->LoadLayout(Text);
}

void TfwCubePanel::SaveSettings() {
  // The same two targets as in LoadSettings, tested first so that the user hears why nothing can
  // be stored.
  if (FSaveID == 0 && SettingsName().empty()) {
    ShowMessage(std::u16string(SNoSaveTarget));
    return;
  }
  // Without a cube there is no layout: the stored one stays.
  if (!FSlice) return;
  FIni->SetAsString(FSlice->SaveLayout());
  if (FSaveID != 0)
    FIni->SaveToTable(FSaveID, u"ObjectProperties", u"Resources");
  else
    FIni->SaveToConfigSettings(SettingsName(), SCubeSettingsElement, false);
}

std::u16string TfwCubePanel::CubeSettings() const { return FSlice ? FSlice->SaveLayout() : std::u16string(); }

void TfwCubePanel::Clear() {
  if (!FSlice) return;
  // Empties only the layout. The cube and its query stay, so fields can be placed again without
  // rerunning the SQL.
  FSlice->Rows.clear();
  FSlice->Columns.clear();
  FSlice->Measures.clear();
  SliceChanged();
}

// ---- Actions ----

void TfwCubePanel::RefreshClick(TObject*) {
  ShowTimedMessage(u"Refreshing");
  // Goes the whole way through SetSQLStr, so the view returns to the grid and the chart to its
  // default kind, not just the rows to new values. The copy keeps the argument apart from the
  // member being assigned.
  SetSQLStr(std::u16string(FSQLStr));
}

void TfwCubePanel::ToggleChartClick(TObject*) {
  if (FCubeChart == nullptr) return;
  FCubeChart->SetVisible(!FCubeChart->Visible());
  // The grid takes the opposite of the chart's new state, so exactly one of them shows.
  if (FSliceGrid != nullptr) FSliceGrid->SetVisible(!FCubeChart->Visible());
  SetToolbarForChart();
}

void TfwCubePanel::FormatCellsClick(TObject*) {
  if (!FSlice) return;
  // Swaps the slice's rows and columns; no cell formats are touched.
  FSlice->Transpose();
  SliceChanged();
}

void TfwCubePanel::ExportClick(TObject*) {
  if (!FSlice || FSliceGrid == nullptr) return;
  static const std::vector<std::u16string> Choices = {u"Excel/Spreadsheet Format", u"HTML/Webpage Format"};
  const int32_t Choice = GlobalDialogs()->SelectItemFromList(Choices, 0, u"Please pick one of the following");
  // The numbers are positions in Choices, so both must change together. Any other result writes
  // nothing, as does an empty file name.
  if (Choice == 0) {
    const std::u16string FileName = GlobalDialogs()->GetSaveFileName(u"xlsx", u"CubeExport", u"Excel Files|*.xlsx");
    if (FileName.empty()) return;
    const std::vector<uint8_t> Book = FSliceGrid->ToXlsx();
    OSReplaceFile(FileName, std::string_view(reinterpret_cast<const char*>(Book.data()), Book.size()));
  } else if (Choice == 1) {
    const std::u16string FileName =
        GlobalDialogs()->GetSaveFileName(u"html", u"CubeExport", u"Web Page Files|*.html");
    if (FileName.empty()) return;
    OSReplaceFile(FileName, FSliceGrid->ToHtml());
  }
}

void TfwCubePanel::ShowGridClick(TObject*) {
  // The form is made once and reused until it is freed, when Notification clears the pointer.
  if (RawDataGrid == nullptr) {
    RawDataGrid = Make<TfwListGridForm>(this, u"CubeDataGridForm");
    RawDataGrid->FreeNotification(this);
    // Two thirds of the screen: 1920 wide gives 1280.
    RawDataGrid->SetWidth(Screen().Width() * 2 / 3);
    RawDataGrid->SetHeight(Screen().Height() * 2 / 3);
    RawDataGrid->Grid->Toolbar().SetVisible(true);
  }
  // Set on each showing, because SetQ may have replaced the query since the form was made.
  RawDataGrid->SetDataSet(&Query());
  RawDataGrid->Show();
}

void TfwCubePanel::ShowCubeSettingsClick(TObject*) {
  if (SynMemoForm == nullptr) {
    SynMemoForm = Make<TfwSyntaxMemoForm>(this, stXML);
    SynMemoForm->FreeNotification(this);
    SynMemoForm->MainToolbar->AddButton(u"Load Settings", 30, [this](TObject*) {
      const std::u16string Text = SynMemoForm->SyntaxMemo->Text();
      // An edited layout is applied to the cube at once but not stored; that takes SaveSettings.
      // Empty text or a layout that fails to load triggers no redraw.
      if (FSlice && !Text.empty() && FSlice->LoadLayout(Text)) SliceChanged();
    }, u"");
  }
  // Refreshed on each click, so edits left in a window that is still open are replaced by the
  // current layout.
  SynMemoForm->SyntaxMemo->SetText(CubeSettings());
  SynMemoForm->Show();
}

void TfwCubePanel::AxisOptionsClick(TObject*) {
  if (FCubeChart == nullptr) return;
  // The pointer frees the dialog after use, whichever button closed it.
  std::unique_ptr<TfwCubeChartEditor> Editor(Make<TfwCubeChartEditor>(&Application(), *FCubeChart));
  Editor->Execute();
}

// ---- The chart editor ----

TfwCubeChartEditor::TfwCubeChartEditor(TComponent* aOwner, TChart& aChart) : TForm(aOwner), FChart(aChart) {
  SetCaption(u"Chart Options");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetClientWidth(240);
  SetClientHeight(150);
  auto Box = [this](const std::u16string& Caption, int32_t Top, bool Checked) {
    auto* B = Make<TCheckBox>(this);
    B->SetParent(this);
    B->SetBounds(12, Top, 210, 20);
    B->SetCaption(Caption);
    B->SetChecked(Checked);
    return B;
  };
  // Each box starts from the chart's present state, so pressing OK without a change leaves the
  // look as it was.
  cbAxis = Box(u"Show &Axes", 10, FChart.AxisVisible());
  cbLegend = Box(u"Show &Legend", 32, FChart.LegendVisible());
  cbMarks = Box(u"Show &Marks", 54, FChart.MarksVisible());
  cbView3D = Box(u"&3D", 76, FChart.View3D());
  auto Button = [this](const std::u16string& Caption, int32_t Left, TModalResult Result) {
    auto* B = Make<TButton>(this);
    B->SetParent(this);
    B->SetBounds(Left, 112, 75, 25);
    B->SetCaption(Caption);
    // A button's modal result closes the dialog and becomes the value ShowModal returns, which is
    // all Execute looks at.
    B->SetModalResult(Result);
    return B;
  };
  btnOK = Button(u"&OK", 70, mrOk);
  btnOK->SetDefault(true);
  btnCancel = Button(u"&Cancel", 152, mrCancel);
  btnCancel->SetCancel(true);
}

bool TfwCubeChartEditor::Execute() {
  // The chart is touched only after OK, so cancelling or closing the window leaves it unchanged
  // and returns false.
  if (ShowModal() != mrOk) return false;
  FChart.SetAxisVisible(cbAxis->Checked());
  FChart.SetLegendVisible(cbLegend->Checked());
  FChart.SetMarksVisible(cbMarks->Checked());
  FChart.SetView3D(cbView3D->Checked());
  return true;
}

}  // namespace kvr
