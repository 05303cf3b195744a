// The batch-entry grid windows: TfwCDSGridForm holds a client-data-set grid whose copy the user edits
// and a Post button that applies it; TfwForecastsEntryGrid generates a run of forecast rows from start
// and end values and a period and inserts them into Forecasts (with an Undo of the last insert);
// TfwRapidEntryGridForm shows a resource's rows and posts them through the resource's script. The
// forecast and rapid-entry windows register by class name for the business objects and the resource
// runner. GUI thread only.
#pragma once

#include "framework/forms/fwgridforms.h"
#include "framework/model/fwboactionbuilders.h"
#include "framework/model/fwscripteditorseam.h"
#include "framework/shell/uForms.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TBevel;
class TDataSet;
class TDateTimePicker;
class TDM;
class TEdit;
class TfwCDSGrid;
class TfwComboBox;
class TfwDataGrid;
class TLabel;
class TMaskEdit;
class TPanel;
class TToolButton;

inline constexpr std::u16string_view fwRapidEntryGridFormClass = u"TfwRapidEntryGridForm";

inline constexpr std::u16string_view SDataNotPosted = u"Data not posted, close anyway?";
inline constexpr std::u16string_view SActionComplete = u"action complete";
inline constexpr std::u16string_view SActionCompleteFor = u"action complete for \"%s\"";
inline constexpr std::u16string_view SForecastsCannotContinue = u"... cannot continue, please amend values";
// The tag of the rapid-entry window's record buttons.
inline constexpr int32_t fwRecordButtonTag = 101;

// ---- Forecast rows ----

enum TDateIncrementPeriod : uint8_t { dipUnKnown, dipWeekly, dipMonthly, dipAnnual, dipCustom };

// The amount each row adds: (aEnd - aStart) / (aCount - 1) whichever way the values run; 0 for a
// count below 2 (one row takes the start value).
double ForecastStep(double aStart, double aEnd, int32_t aCount);
// The date of row aRow (0 = aStart): weekly and custom add aDaysIncrement days a row; monthly and
// annual move whole months or years from aStart, a day the target month lacks becoming its last day
// (31 January gives 29 February 2024, then 31 March); an undecided period keeps aStart.
double ForecastDate(double aStart, TDateIncrementPeriod aPeriod, int32_t aDaysIncrement, int32_t aRow);

// What the resource runner asks of a rapid-entry window.
class IfwRapidEntryGridForm {
 public:
  IfwRapidEntryGridForm() = default;
  IfwRapidEntryGridForm(const IfwRapidEntryGridForm&) = delete;
  IfwRapidEntryGridForm& operator=(const IfwRapidEntryGridForm&) = delete;
  virtual ~IfwRapidEntryGridForm() = default;
  virtual void SetResourceID(int32_t Value) = 0;
};

class TfwCDSGridForm : public TfwForm {
 public:
  // The grid fills the window, its own toolbar hidden; the toolbar gets "&Post" (disabled until a row
  // is edited) beside "&Close".
  TfwCDSGridForm(TComponent* AOwner, std::u16string_view aIniName, const std::u16string& aCaption);
  ~TfwCDSGridForm() override;
  std::u16string ClassName() const override { return u"TfwCDSGridForm"; }

  // As TfwGridForm::AddReport; the report runs over the grid's source query.
  void AddReport(int32_t aID);
  // Reruns the grid's statement into the copy; Post is disabled afterwards.
  void RefreshData();
  // Disables Post and tells "action complete for" the caption. Subclasses write their rows first.
  virtual void tbPostClick(TObject* Sender);
  // With Post enabled over an open copy asks SDataNotPosted and stays open on No; then closes the
  // grid's source query and the window.
  void tbCloseClick(TObject* Sender) override;
  // Enables Post.
  virtual void CDSAfterEdit(TDataSet& aDataSet);

  TfwCDSGrid* Grid = nullptr;
  TToolButton* tbPost = nullptr;

 protected:
  // Post starts disabled at every show.
  void DoShow() override;

 private:
  TfwGridReportItems FReportItems;
};

class TfwForecastsEntryGrid : public TfwCDSGridForm, public IfwForecastsEntryGrid {
 public:
  // Settings name aTableName + "ForecastsGrid"; "Activate" and "Undo" (disabled) join Post, which is
  // captioned "Insert New Forecasts".
  TfwForecastsEntryGrid(TComponent* AOwner, const std::u16string& aTableName);
  std::u16string ClassName() const override { return u"TfwForecastsEntryGrid"; }

  // Builds the entry panel above the grid.
  void CreateGUI() override;

  // IfwForecastsEntryGrid: the table the forecasts are for (also the settings name's start), and the
  // linked record (0: the whole table), whose full name the title then shows.
  void SetTableName(const std::u16string& aTableName) override;
  void SetLinkID(int32_t Value) override;
  const std::u16string& TableName() const { return FTableName; }
  int32_t LinkID() const { return FLinkID; }

  // Decided from the period's name the first time it is asked after the period was chosen: "Weekly",
  // "Monthly", "Annual", else custom with the days held in the Types row's Description (30, after a
  // message, when that is no whole number).
  TDateIncrementPeriod DateIncrementPeriod();
  int32_t DaysIncrement() const { return FDaysIncrement; }

  // Checks the entries (listing every problem) and fills the grid with the count of rows; enables Post.
  void ActivateAndInsertIntoGridClick(TObject* Sender);
  // After asking, inserts every row into Forecasts, writing each new identity into its row and into
  // InsertedIDs, and enables Undo.
  void tbPostClick(TObject* Sender) override;
  // After asking, deletes the rows of the last Post; a failure is shown and Undo stays enabled.
  void UndoClick(TObject* Sender);

  // The identities of the last Post, joined by ", ".
  const std::u16string& InsertedIDs() const { return FInsertedIDs; }
  bool DatasetCreated() const { return FDatasetCreated; }

  TToolButton* tbActivate = nullptr;
  TToolButton* tbUndo = nullptr;
  TPanel* pnlInfo = nullptr;
  TLabel *lblTableName = nullptr, *lblName = nullptr, *lblStartDate = nullptr, *lblPeriodType = nullptr,
         *lblCountEntries = nullptr, *lblQuantity = nullptr, *lblValue = nullptr, *lblStart = nullptr,
         *lblEnd = nullptr, *lblDescription = nullptr;
  TBevel* Bevel1 = nullptr;
  TEdit* edtName = nullptr;
  TMaskEdit *edtQtyStart = nullptr, *edtQtyEnd = nullptr, *edtValueStart = nullptr, *edtValueEnd = nullptr,
            *edtCountEntries = nullptr;
  TDateTimePicker* dtStart = nullptr;
  TfwComboBox* PeriodLookup = nullptr;

 private:
  void ShowTableCaption();
  void CreateDataset();

  std::u16string FTableName;
  std::u16string FInsertedIDs;
  int32_t FLinkID = 0;
  int32_t FDaysIncrement = 0;
  int32_t FDecidedPeriodID = -1;
  TDateIncrementPeriod FDateIncrementPeriod = dipUnKnown;
  bool FDatasetCreated = false;
};

class TfwRapidEntryGridForm : public TfwCDSGridForm, public IfwRapidEntryGridForm {
 public:
  // Settings name "RapidEntryGridForm" + aResourceID, the resource's name as caption; fetches its rows.
  TfwRapidEntryGridForm(TComponent* AOwner, int32_t aResourceID);
  ~TfwRapidEntryGridForm() override;
  std::u16string ClassName() const override { return u"TfwRapidEntryGridForm"; }

  int32_t ResourceID() const { return FResourceID; }
  // Keeps Value and fetches; when the rows have an "ID" and the current row a link table, adds the
  // record button "Show <table> record" (tag fwRecordButtonTag), which the grid's double click also runs.
  void SetResourceID(int32_t Value) override;
  // Re-runs the resource's statement into the copy and enables Post.
  void FetchClick(TObject* Sender);
  // The current row's link table: its LinkTable column, else its TableName column, else the
  // resource's TargetTable.
  std::u16string LinkTable();
  // Opens the current row's record through the link table's business object.
  void ShowRecordClick(TObject* Sender);
  // Runs the resource's script on the copy (the data module is made at the first Post).
  void tbPostClick(TObject* Sender) override;
  void tbCloseClick(TObject* Sender) override;
  // Loads the script and a data module over the copy into the script editor and shows it modally.
  void EditPostScriptClick(TObject* Sender);

  // The data module of the Posts; nullptr before the first and after Close.
  TDM* DM() const { return FDM.get(); }
  TToolButton* tbFetch = nullptr;
  TToolButton* tbEditPostScript = nullptr;
  TCustomForm* ScriptEditor = nullptr;

 private:
  void UpdateRecordButtons();
  void HookScroll(bool aHook);
  void ShowPostByScript();
  std::u16string ScriptText();

  int32_t FResourceID = -1;
  std::unique_ptr<TDM> FDM;
};

// Registers TfwForecastsEntryGrid and TfwRapidEntryGridForm under their class names. The rapid-entry
// window made by class takes its resource identity from an owning TfwResource.
void RegisterBatchEntryFormClasses();

}  // namespace kvr
