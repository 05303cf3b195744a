// The pivot cube panel: the rows of one SQL text read into a pivot cube, a slice of it shown in the
// pivot grid or as a chart, with its toolbar, exports, raw-data window and the slice layout saved with
// a Resources row (or in the settings table under the panel's name). GUI thread only.
//
// The settings text is the slice's layout text exactly as the slice writes it; the panel stores and
// loads it whole and never looks inside. A text the slice does not read (another program's layout) is
// applied to nothing and stays stored until the user saves.
#pragma once

#include "framework/data/fwmemini.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kvr {

class TChart;
class TfwChartMenu;
class TfwListGridForm;
class TfwPopupMenu;
class TfwQuery;
class TfwSyntaxMemoForm;
class TfwToolbar;
class TMenuItem;
class TPivotCube;
class TPivotGrid;
class TPivotSlice;
class TToolButton;

// How the cube's chart draws the slice.
enum TfwCubeChartKind : uint8_t { cckArea, cckBar, cckLine, cckPie, cckHorizBar };
enum TfwCubeStackKind : uint8_t { cskSideBySide, cskStacked, cskStacked100 };

class TfwCubePanel : public TPanel, public ISaveable {
 public:
  // Fills aOwner (its parent) without caption or border, named aName when given; makes its query,
  // toolbar, menus and settings text. The pivot components wait for the first SQLStr.
  explicit TfwCubePanel(TComponent* aOwner, const std::u16string& aName = {});
  ~TfwCubePanel() override;
  std::u16string ClassName() const override { return u"TfwCubePanel"; }

  // Stores the text, rebuilds the pivot components and runs the text on the query; its opening loads
  // the saved layout.
  const std::u16string& SQLStr() const { return FSQLStr; }
  void SetSQLStr(const std::u16string& Value);
  // A new value is kept; the first time, the toolbar gets "Save" and its own menu "Show cube settings".
  int32_t SaveID() const { return FSaveID; }
  void SetSaveID(int32_t Value);
  // For another identity: SaveID without the toolbar button, the resource's description as the hint
  // and its SQL as SQLStr.
  void SetSaveIDAndLoadData(int32_t aID);
  // A query given here is the caller's; the panel follows its openings until it is freed, and is then
  // without a query (nullptr) until the next SQLStr makes one of its own.
  TfwQuery* Q() const { return FQ; }
  void SetQ(TfwQuery* Value);
  bool RefreshButtonVisible() const;
  void SetRefreshButtonVisible(bool Value);

  // Empties the slice's layout (nothing before the first SQLStr).
  void Clear();
  // Frees the cube, slice, grid and chart and makes them anew, empty.
  void CreateComponentsClearAndResetColumns();
  // The slice's layout text; empty before the first SQLStr.
  std::u16string CubeSettings() const;

  // ISaveable. LoadSettings reads the layout from the Resources row SaveID (or, with SaveID 0, from the
  // settings table under the panel's name, element "CubeSettings", for every user) and applies a text
  // that is not empty. SaveSettings writes it there; with neither a SaveID nor a name it says so and
  // stores nothing.
  TfwSettingsIni& Ini() override;
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override;
  void LoadSettings() override;
  void SaveSettings() override;

  // The pivot components: nullptr before the first SQLStr. The cube and slice are remade with each
  // opening of the query.
  TPivotCube* Cube() const { return FCube.get(); }
  TPivotSlice* CubeSlice() const { return FSlice.get(); }
  TPivotGrid* SliceGrid() const { return FSliceGrid; }
  TChart* CubeChart() const { return FCubeChart; }
  // After the slice's rows, columns or measures changed: computes it and shows it in grid and chart.
  void SliceChanged();

  // The chart's kind and stacking; each redraws the chart and updates "Stack Type".
  TfwCubeChartKind ChartKind() const { return FChartKind; }
  void SetChartKind(TfwCubeChartKind Value);
  TfwCubeStackKind StackKind() const { return FStackKind; }
  void SetStackKind(TfwCubeStackKind Value);

  // The toolbar's and menus' actions.
  void RefreshClick(TObject* Sender);
  void ToggleChartClick(TObject* Sender);
  void ExportClick(TObject* Sender);
  void ShowGridClick(TObject* Sender);
  void FormatCellsClick(TObject* Sender);
  void ShowCubeSettingsClick(TObject* Sender);
  void AxisOptionsClick(TObject* Sender);

  TfwToolbar* ToolBar = nullptr;
  TfwPopupMenu *pmChartType = nullptr, *pmStackType = nullptr, *PMenu = nullptr;
  // Remade with the chart; nullptr before the first SQLStr.
  TfwChartMenu* pmChartOptions = nullptr;
  TMenuItem *miSaveSettings = nullptr, *miRefresh = nullptr;
  TToolButton *tbRefresh = nullptr, *tbToggle = nullptr, *tbClear = nullptr, *tbShowGrid = nullptr,
              *tbExport = nullptr, *tbFormatCells = nullptr, *tbChartType = nullptr, *tbStackType = nullptr,
              *tbOptions = nullptr;
  // Made on first use, owned by the panel.
  TfwListGridForm* RawDataGrid = nullptr;
  TfwSyntaxMemoForm* SynMemoForm = nullptr;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void CreateToolbar();
  void CreateMenus();
  void HookQuery();
  // The query, made anew (owned) when a caller's one was freed.
  TfwQuery& Query();
  // The query opened: the cube is read anew from it, the layout kept, then the saved one loaded.
  void QueryOpened();
  // Reads the cube from the open query into a fresh cube and slice with the layout Layout.
  void BuildCube(const std::u16string& Layout);
  void FreePivotComponents();
  void FillChart();
  // Shows the buttons that fit the chart's visibility.
  void SetToolbarForChart();
  void UpdateStackButton();
  std::u16string SettingsName() const { return Name(); }

  TfwQuery* FQ = nullptr;
  bool FOwnsQ = false;
  std::u16string FSQLStr;
  int32_t FSaveID = 0;
  std::unique_ptr<TfwMemIni> FIni;
  std::unique_ptr<TPivotCube> FCube;
  std::unique_ptr<TPivotSlice> FSlice;
  TPivotGrid* FSliceGrid = nullptr;
  TChart* FCubeChart = nullptr;
  TfwCubeChartKind FChartKind = cckHorizBar;
  TfwCubeStackKind FStackKind = cskSideBySide;
};

// The cube chart's editor: the axis, legend, value marks and 3D look of a chart, applied on OK.
class TfwCubeChartEditor : public TForm {
 public:
  TfwCubeChartEditor(TComponent* aOwner, TChart& aChart);
  std::u16string ClassName() const override { return u"TfwCubeChartEditor"; }
  // Shows the editor modally; OK applies the boxes to the chart.
  bool Execute();

  TCheckBox *cbAxis = nullptr, *cbLegend = nullptr, *cbMarks = nullptr, *cbView3D = nullptr;
  TButton *btnOK = nullptr, *btnCancel = nullptr;

 private:
  TChart& FChart;
};

}  // namespace kvr
