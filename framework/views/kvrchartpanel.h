// The chart panel (a toolbar with the design, options and data menus over a TfwChart: the SQL edited in
// its Resources row, filtering, refreshing, a grid of the rows, the row count) and the modal series
// editor that edits a chart's series list in place. GUI thread only.
#pragma once

#include "framework/data/fwmemini.h"
#include "framework/dialogs/fwdialogform.h"
#include "framework/dialogs/fwservices.h"
#include "framework/views/kvrcharts.h"
#include "platform/ui/uistdctrls.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TComboBox;
class TDataSource;
class TfwDBSyntaxMemoForm;
class TfwGridForm;
class TfwPopupMenu;
class TfwQuery;
class TfwToolbar;
class TCheckBox;
class TEdit;
class TLabel;
class TListBox;
class TMenuItem;
class TRadioGroup;
class TToolButton;

class TfwChartPanel : public TPanel, public ISaveable {
 public:
  // A white panel filling aOwner (its parent when a control) with the toolbar and a chart of no title; aName is not
  // applied. "Edit SQL" is enabled only when connected at a security level above 50 now.
  TfwChartPanel(TComponent* aOwner, const std::u16string& aName);
  ~TfwChartPanel() override;
  std::u16string ClassName() const override { return u"TfwChartPanel"; }

  TfwSettingsIni& Ini() override { return *FIni; }
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override;
  // The chart's settings, then Title := the chart's title text.
  void LoadSettings() override;
  void SaveSettings() override;

  const std::u16string& Title() const { return FTitle; }
  // The toolbar title is the text without carriage returns; "TitleLabel" leaves it empty.
  void SetTitle(const std::u16string& Value);

  // The data menu's actions.
  void EditSQLClick(TObject* Sender);
  void FilterDataClick(TObject* Sender);
  void RefreshDataClick(TObject* Sender);
  void ShowGridClick(TObject* Sender);

  TfwChart* Chart = nullptr;
  TfwToolbar* Toolbar = nullptr;
  TfwPopupMenu* pmData = nullptr;
  TMenuItem* miEditSQL = nullptr;
  TMenuItem* miRecordCount = nullptr;
  TfwDBSyntaxMemoForm* SQLEditor = nullptr;
  TfwQuery* EditorQ = nullptr;
  TDataSource* EditorDS = nullptr;
  TfwGridForm* ChartGridForm = nullptr;

 private:
  void DataMenuPopup(TObject* Sender);

  std::unique_ptr<TfwMemIni> FIni;
  std::u16string FTitle;
};

// The modal editor of a chart's title, footer, switches and series definitions.
class TfwChartSeriesDesignForm : public TfwDialogForm {
 public:
  explicit TfwChartSeriesDesignForm(TComponent* aOwner);
  std::u16string ClassName() const override { return u"TfwChartSeriesDesignForm"; }

  // The field lists from the chart's query, the controls from its series list (edited in place), the
  // first series selected; ChangesMade false; then shown modally.
  void Execute(TfwChart& aChart);

  TfwChartSeriesList* ChartSeriesList() const { return FChartSeriesList; }
  bool ChangesMade = false;

  // The selected entry of the list box shown in the controls (none: the controls emptied).
  void SelectSeries();
  // The type's position decides which controls apply.
  void UpdateForType();
  // The controls into the selected definition.
  void ApplySeries();
  // The title, footer and switches into the list.
  void ApplyChartSettings();
  void AddSeriesClick(TObject* Sender);
  void DeleteSeriesClick(TObject* Sender);
  void CloseClick(TObject* Sender);

  TEdit *edTitle = nullptr, *edFooter = nullptr, *edSeriesTitle = nullptr;
  TCheckBox *cbShow3D = nullptr, *cbShowAxis = nullptr, *cbShowLegend = nullptr, *cbShowMarks = nullptr;
  TListBox* lbSeries = nullptr;
  TfwToolbar* Toolbar = nullptr;
  TToolButton *tbClose = nullptr, *tbAddSeries = nullptr, *tbDeleteSeries = nullptr;
  TComboBox *cbType = nullptr, *cbXField = nullptr, *cbYField = nullptr, *cbLabelField = nullptr;
  TLabel* lblLabelField = nullptr;
  TComboBox* cbColor = nullptr;
  TLabel* lblColor = nullptr;
  TRadioGroup* rgScheme = nullptr;

  // The colour chosen in the colour box; clNone for "Default".
  TColor SelectedColor() const;
  void SetSelectedColor(TColor aColor);

 private:
  void LoadList();
  void FillFields(TComboBox& aBox, const std::vector<std::u16string>& aNames);
  TfwChartSeries* Selected() const;

  TfwChartSeriesList* FChartSeriesList = nullptr;
  std::vector<TColor> FColors;
  bool FLoading = false;
};

}  // namespace kvr
