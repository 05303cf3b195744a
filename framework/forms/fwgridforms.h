// The grid windows: TfwGridForm owns one data grid and can offer reports in its print menu;
// TfwListGridForm is the same window fed by an SQL text. Both register by class name ("TfwGridForm",
// "TfwListGridForm") for the resource runner and the statement services. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/data/fwdbstatements.h"
#include "framework/shell/uForms.h"

namespace kvr {

class TComponent;
class TDataSet;
class TfwDataGrid;
class TMenuItem;

inline constexpr char16_t fwListGridFormClass[] = u"TfwListGridForm";
// The reports list's class name: the document layer registers it; a grid window makes one on its
// first AddReport.
inline constexpr char16_t fwReportsListClass[] = u"TfwReportsList";
inline constexpr std::u16string_view SReportNotFoundForGrid =
    u"Unable to find report being added to the Grid-form, exiting. ERR uGridForms 284";

// What a grid window asks of the registered reports list.
class IfwGridReports {
 public:
  IfwGridReports() = default;
  IfwGridReports(const IfwGridReports&) = delete;
  IfwGridReports& operator=(const IfwGridReports&) = delete;
  virtual ~IfwGridReports() = default;
  // Whether a report with the Resources identity aID is listed.
  virtual bool HasReport(int32_t aID) = 0;
  // The report's name; empty when it has none.
  virtual std::u16string ReportByID(int32_t aID) = 0;
  // Runs report aID over aDataSet as a preview; aVariableID, when given, becomes its VariableID.
  virtual void ExecuteReport(int32_t aID, TDataSet& aDataSet, std::optional<int32_t> aVariableID) = 0;
};

// Gives a grid window's view its look: no group-by box, cell auto-height, the grid styles' even and odd
// rows, no type-to-search, columns sharing the width.
void SetGridFormView(TfwDataGrid& aGrid);

// The report items of a grid window's print menu. The reports list is made on the first Add (owned by
// the window) and each item runs its report over the data set Source answers at the click.
class TfwGridReportItems {
 public:
  TfwGridReportItems(TfwForm& aWindow, std::function<TDataSet*()> aSource)
      : FWindow(aWindow), FSource(std::move(aSource)) {}
  TfwGridReportItems(const TfwGridReportItems&) = delete;
  TfwGridReportItems& operator=(const TfwGridReportItems&) = delete;
  // As TfwGridForm::AddReport.
  void Add(int32_t aID);
  // Runs the item's report over the source's rows, with the current row's "ID" when it has one.
  void ItemClick(TObject* Sender);

 private:
  IfwGridReports& Reports();
  TfwForm& FWindow;
  std::function<TDataSet*()> FSource;
  TComponent* FReports = nullptr;
};

class TfwGridForm : public TfwForm, public IfwGridForm {
 public:
  // The grid fills the window, its own toolbar hidden; rows alternate the grid styles' even and odd
  // colours; columns share the width.
  TfwGridForm(TComponent* AOwner, std::u16string_view aIniName);
  ~TfwGridForm() override;
  std::u16string ClassName() const override { return u"TfwGridForm"; }

  // Offers the report stored in Resources row aID from the print menu, adding the print button on
  // first use; a report with an empty name adds nothing. Raises SReportNotFoundForGrid for an
  // identity the reports list lacks (or when no reports list is registered).
  void AddReport(int32_t aID);
  // A report item's click: runs its report over the grid's data set, with the current row's "ID".
  void ReportItemClick(TObject* Sender);

  // IfwGridForm: the procedure result viewer's use.
  void SetSettingsName(const std::u16string& Value) override;
  void SetDataSet(TDataSet* aDataSet) override;

  TfwDataGrid* Grid = nullptr;

 private:
  TfwGridReportItems FReportItems;
};

class TfwListGridForm : public TfwGridForm {
 public:
  // As TfwGridForm, with type-to-search on and columns at their own widths.
  TfwListGridForm(TComponent* AOwner, std::u16string_view aIniName);
  std::u16string ClassName() const override { return u"TfwListGridForm"; }

  const std::u16string& SQLStr() const { return FSQLStr; }
  // Runs Value in the grid, building its columns anew. With RefreshOnOpen the grid's query is closed
  // first, so that even the same text runs again; without it the same text only re-reads the rows. A
  // text without "SELECT" leaves the grid closed and empty.
  void SetSQLStr(const std::u16string& Value);

  bool RefreshOnOpen = false;

 private:
  std::u16string FSQLStr;
};

// Registers both windows under their class names.
void RegisterGridFormClasses();

}  // namespace kvr
