// The framework's data grid: a panel holding a toolbar (print/export, view and options menus, refresh,
// the quick-filter box), the grid view and its own framework query. Setting SQLStr runs a statement;
// its columns are then typed from the result's fields (widths, styles, footer sums), the saved
// arrangement is applied, and rows open their records or resources. The view holds the whole result,
// memo and BLOB cells only as a display prefix. GUI thread only.
#pragma once

#include "framework/controls/fwgridlayouts.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TDataSet;
class TDataSource;
class TField;
class TfwGridFilterPanel;
class TfwPopupMenu;
class TfwQuery;
class TfwToolbar;
class TGrid;
class TGridTableView;
class TMenuItem;

inline constexpr std::u16string_view SNoSQLForGrid = u"No SQLStr or TableName provided for Grid";
inline constexpr std::u16string_view SNoRecordInGrid =
    u"Unable to locate a Record-ID and / or Table-Name in this Grid, cannot open an individual record.";
// The characters of a memo cell the view keeps and shows; the whole text opens in the memo window.
inline constexpr int32_t fwMemoDisplayPrefix = 200;

class TfwDataGrid : public TPanel {
 public:
  explicit TfwDataGrid(TComponent* aOwner);
  ~TfwDataGrid() override;
  std::u16string ClassName() const override { return u"TfwDataGrid"; }

  // ---- The statement ----
  const std::u16string& SQLStr() const { return FSQLStr; }
  // A text without "SELECT" (exact case) clears SQLStr and closes the query; the same text again
  // refreshes the open query and keeps the columns; another runs and types its columns anew.
  virtual void SetSQLStr(const std::u16string& Value);
  // Runs SQLStr, formatted with aID for its "%d" when aID is not 0. Raises SNoSQLForGrid without one.
  void Execute(int32_t aID);
  // Re-reads the bound data set.
  virtual void RefreshData();
  TfwQuery* Q() const { return FQ; }
  // Binds another query (not owned); the grid shows its rows.
  void SetQ(TfwQuery* Value);
  TDataSource* DS();
  TDataSet* DataSet() const;

  // ---- Columns ----
  virtual void CreateColumns();
  void EnsureColumns();
  // Cleared, the columns are built anew at the next opening of the query.
  bool ColumnsCreated() const { return FColumnsCreated; }
  void SetColumnsCreated(bool Value) { FColumnsCreated = Value; }
  const std::vector<std::u16string>& FieldList() const { return FFieldList; }
  const std::u16string& ColorColumnName() const { return FColorColumnName; }
  // Whether rows are painted by their colour column ("Show / Hide individual coloring" toggles it).
  bool RowColoring() const { return FRowColoring; }
  void SetRowColoring(bool Value);
  TGrid& Grid() const { return *FGrid; }
  TGridTableView& View() const;
  TfwGridStyles& GridStyles() const { return *FGridStyles; }
  TfwToolbar& Toolbar() const { return *FToolbar; }
  TfwGridFilterPanel* FilterEditPanel() const { return FFilterEditPanel; }
  TfwPopupMenu& OptionsMenu() const { return *FOptionsMenu; }
  TfwPopupMenu& ViewMenu() const { return *FViewMenu; }
  TfwPopupMenu& PrintMenu() const { return *FPrintMenu; }
  // Rebuilds the View menu, and the Options menu's "Visible Columns", as opening them does.
  void BuildViewMenu();
  void BuildVisibleColumns();

  // ---- Rows ----
  virtual std::u16string GetTableName();
  virtual void SetTableName(const std::u16string& Value);
  virtual int32_t GetID();
  virtual void SetID(int32_t Value);
  // First-column values of the selected rows joined by ", ".
  std::u16string IDs() const;
  // Each selected row's values joined by ", ", ended by CR LF.
  std::u16string Selected() const;
  // Opens the focused row's resource or record; SNoRecordInGrid when it has none.
  virtual void ShowLinkedObject(TObject* Sender);
  // The view's double click: OnDblClick alone when set; a memo cell opens the memo window, any other
  // cell the record.
  virtual void CellDblClick(TObject* Sender);
  // The window of the last memo cell opened, nullptr for none.
  TCustomForm* MemoWindow() const { return FMemoWindow; }

  // ---- Layout ----
  const std::u16string& IniName() const { return FIniName; }
  void SetIniName(const std::u16string& Value);
  const std::u16string& IniTableName() const { return FIniTableName; }
  void SetIniTableName(const std::u16string& Value);
  int32_t SaveID() const { return FSaveID; }
  void SetSaveID(int32_t Value);
  TfwMemIni& Ini() { return *FIni; }
  // Loads the stored arrangement and applies it: a foreign text (no marker) is kept as it is and gives
  // the default columns; a text of ours that fails to apply clears the place it came from only.
  virtual void LoadSettings();
  // Stores the present arrangement; "Done" when stored, else the failure.
  virtual void SaveSettings();
  void SaveViewClick(TObject* Sender);
  // A text to apply at the next column build instead of the stored one.
  std::u16string SettingsString;

  // ---- Menus: print and export ----
  void AddReport(const std::u16string& aReportName, int32_t aID);
  void Print(TObject* Sender);
  void ExportToExcel(TObject* Sender);
  void ExportToCSV(TObject* Sender);
  void ExportToHTML(TObject* Sender);
  void ExportToPDF(TObject* Sender);
  const std::u16string& XLSaveFileName() const { return FXLSaveFileName; }
  void PickFontClick(TObject* Sender);

  const std::u16string& GridCaption() const { return FCaption; }
  void SetGridCaption(const std::u16string& Value);

  TNotifyEvent OnCustomiseColumns;
  TNotifyEvent OnGridDblClick;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // For grids that keep a statement without running it: the text is stored as SQLStr only.
  void KeepSQLStr(const std::u16string& Value) { FSQLStr = Value; }
  bool SQLChanged() const { return FSQLChanged; }
  void SetSQLChanged(bool Value) { FSQLChanged = Value; }

 private:
  void CreateGridView();
  void CreateMenus();
  void AddSaveSettingsItem();
  void TypeColumn(TField& Field);
  void ViewKeyUp(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void ToggleItem(TObject* Sender, bool Now);
  void ColumnItemClick(TObject* Sender);
  void ClearStoredLayout();
  void Open(const std::u16string& aSQL);

  TfwQuery* FQ = nullptr;
  bool FOwnsQ = false;
  TDataSource* FDS = nullptr;
  TGrid* FGrid = nullptr;
  TfwGridStyles* FGridStyles = nullptr;
  TfwToolbar* FToolbar = nullptr;
  TfwGridFilterPanel* FFilterEditPanel = nullptr;
  TfwPopupMenu* FOptionsMenu = nullptr;
  TfwPopupMenu* FViewMenu = nullptr;
  TfwPopupMenu* FPrintMenu = nullptr;
  TMenuItem* FVisibleColumns = nullptr;
  TCustomForm* FMemoWindow = nullptr;
  std::unique_ptr<TfwMemIni> FIni;
  std::vector<std::u16string> FFieldList;
  std::u16string FColorColumnName;
  std::u16string FSQLStr;
  std::u16string FTableName;
  std::u16string FIniName;
  std::u16string FIniTableName;
  std::u16string FCaption;
  std::u16string FXLSaveFileName;
  int32_t FSaveID = 0;
  int32_t FID = 0;
  bool FSQLChanged = true;
  bool FColumnsCreated = false;
  bool FExpanded = false;
  bool FRowColoring = true;
};

}  // namespace kvr
