// The program's one registry of loaded reports and what all reports share: the "Report Preview" tab
// with its preview control, the designer binding, the folder report files go under (ReportPath), the
// print selector and the table printer. GUI thread only: a report made on another thread is its own
// and never goes through the list.
#pragma once

#include "framework/dialogs/fwdialogform.h"
#include "platform/component/cmpcomponent.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TButton;
class TDataSet;
class TfwPageControl;
class TfwPopupMenu;
class TfwReport;
class TfwReportPreview;
class TfwToolbar;
class TLabel;
class TPanel;
class TRadioGroup;
class TReportPreviewBox;
class TWinControl;

// ---- Texts ----
inline constexpr char16_t fwReportPreviewTitle[] = u"Report Preview";
inline constexpr char16_t fwNoDesignClearance[] = u"Sorry you do not have security clearance to design reports";
inline constexpr char16_t fwStartFromTop[] = u"Start from top?";
inline constexpr char16_t fwPrintFileFailed[] = u"Sorry, failed to Open: ";
inline constexpr char16_t fwTablePrintTitle[] = u"Automated Table Print";
inline constexpr char16_t fwEditFindFirst[] = u"Find the text to edit first, then edit it here";

// What the print selector offers, in the order of its radio items.
enum TfwPrintChoice : uint8_t { pcDesign, pcPreview, pcPrint, pcTablePrint, pcExportPDF, pcExport, pcNoAction };

// The modal "Print Selector": a radio group of the seven choices, "P&review…" selected when it opens,
// and "&OK"; Enter anywhere closes it with the current choice.
class TfwPrintSelector : public TfwDialogForm {
 public:
  explicit TfwPrintSelector(TComponent* AOwner);
  ~TfwPrintSelector() override;
  std::u16string ClassName() const override { return u"TfwPrintSelector"; }

  // The selected item as a choice; raises "Print choice is outside the normal range. uReports 1447"
  // when no item, or an index past pcNoAction, is selected.
  TfwPrintChoice PrintChoice() const;
  // Selects the item of Value.
  void SetPrintChoice(TfwPrintChoice Value);

  TRadioGroup* RadioGroup;
  TButton* btnClose;
  TLabel* lbTitle;

 protected:
  // Enter closes the dialog with the current choice.
  bool ChildKeyDown(uint16_t Key, TShiftState Shift) override;
};

// The shared preview: a holder panel with the program's toolbar over the report engine's preview box.
// It shows one report at a time, which is not owned (the preview forgets it when it is freed). Freed on
// its own it frees its panel and the tab that held it.
class TfwReportPreview : public TComponent {
 public:
  // aOwner must be a windowed control: the holder panel is placed in it, client-aligned.
  explicit TfwReportPreview(TComponent* aOwner);
  ~TfwReportPreview() override;
  std::u16string ClassName() const override { return u"TfwReportPreview"; }

  // Moves the holder panel (toolbar and preview with it) into aParent.
  void SetInParent(TWinControl* aParent);

  // The toolbar's title; setting writes "Previewing Report: \"<Value>\"  ".
  std::u16string ReportTitle() const;
  void SetReportTitle(const std::u16string& Value);

  // Shows aReport's pages from the first, preparing the report when it is not prepared. The report
  // stays the previewed one until another is shown or it is freed.
  void ShowReport(TfwReport& aReport);
  TfwReport* Report() const { return FReport; }

  // Page navigation over the shown pages (1-based; 0 while nothing is shown).
  int32_t Page() const;
  int32_t PageCount() const;
  void First();
  void Prior();
  void Next();
  void Last();
  // Zoom factor: 1 is the page's own size; ZoomIn/ZoomOut step by 0.2, never below 0.2.
  double Zoom() const;
  void SetZoom(double Value);
  void ZoomIn() { SetZoom(Zoom() + 0.2); }
  void ZoomOut() { SetZoom(Zoom() - 0.2); }
  bool ThumbnailsVisible() const;
  void SetThumbnailsVisible(bool Value);

  // Searches for aText (ignoring case): a new search from the first page while AtTop, or when the user
  // answers Yes to "Start from top?"; otherwise the next match after the last one. Shows the page of
  // the match and answers true; false when there is none further.
  bool Find(const std::u16string& aText);
  // Asks for the text, then Find; a text not found is said so.
  void FindClick();

  // Runs the report's RefreshData (a report without SQL of its own keeps its data set), prepares it
  // again and shows it.
  void RefreshClick();
  // The print dialog (starting on the list's printer) over the shown pages, then prints.
  void PrintClick();
  // The printer set-up dialog; its paper and orientation become the shown report's and it is shown anew.
  void PageSetupClick();
  // Edits the text of the last match of Find on the prepared page (printing and exports then carry it;
  // preparing again undoes it); without a match it says to find the text first.
  void EditClick();
  // Level above 19: the designer for the shown report (ReportsList().DesignReport); otherwise the
  // message fwNoDesignClearance.
  void DesignClick();
  // Key-up: Down goes to the next page, Up to the previous one.
  void CheckPageDown(uint16_t Key);

  // The exports of the shown pages. Each writes the whole file or nothing (a failure raises and leaves
  // no file). JPEG writes one file per page: FileName itself for a single page, else "<base>_<n>.jpg".
  // HTML and RTF carry the page texts, one paragraph per printed line. The menu items ask for the file.
  void ExportPDF(const std::u16string& aFileName);
  void ExportXLSX(const std::u16string& aFileName);
  void ExportJPEG(const std::u16string& aFileName);
  void ExportHTML(const std::u16string& aFileName);
  void ExportRTF(const std::u16string& aFileName);

  // True from creation and after a search found nothing: the next Find starts at the top unasked.
  bool AtTop = true;
  TPanel* HolderPanel = nullptr;
  TfwToolbar* ToolBar = nullptr;
  TReportPreviewBox* PreviewBox = nullptr;
  TfwPopupMenu* pmExport = nullptr;
  TfwPopupMenu* pmEdit = nullptr;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TfwReport* FReport = nullptr;
  // Watches FReport's end through a link of its own, so that the report's own links to this preview
  // (made and dropped by the report) never decide whether the preview hears of it.
  TComponent* FReportWatch = nullptr;
  std::u16string FLastFind;
};

class TfwReportsList : public TComponent {
 public:
  // Registers the class name "TfwReport" unless a class is registered under it.
  explicit TfwReportsList(TComponent* aOwner);
  ~TfwReportsList() override;
  std::u16string ClassName() const override { return u"TfwReportsList"; }

  // The loaded report of that name (ignoring case), loading it with AddReport when there is none.
  TfwReport* ReportByName(std::u16string_view aReportName);
  // The loaded report of that identity (the last one in the list when several), else AddReport.
  TfwReport* ReportByID(int32_t aReportID);
  // Whether such a report is loaded; neither loads one.
  bool IsReportPresent(std::u16string_view aReportName) const;
  bool IsReportPresent(int32_t aReportID) const;
  // Loads a new report (a TfwReport owned by the list) and lists it under aReportName / its loaded
  // name, giving it the list's preview. A report that cannot be loaded raises its loading error and
  // leaves the list unchanged; so does a name that loads nothing ("" and "Cancel"), as not found.
  TfwReport* AddReport(std::u16string_view aReportName);
  TfwReport* AddReport(int32_t aReportID);
  // The loaded reports in the order they were added.
  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  TfwReport* Reports(int32_t Index) const;
  // Frees every loaded report and the table printer (the connection they ran on is going).
  void ClearReports();

  // A preview owned by the main form in a new tab aTitle of the page control (image 29, the next
  // colour, no close button), its toolbar's "&Close" returning to the entities page.
  TfwReportPreview* AddReportPreview(const std::u16string& aTitle);
  TfwReportPreview* ReportPreview() const { return FReportPreview; }

  // Raises "Attempt to assign ReportsList PageControl before \"MainForm\" created. ERR uReports 1141"
  // without a main form; the first assignment makes the hidden "Report Preview" tab, later ones only
  // store the control.
  TfwPageControl* PageControl() const { return FPageControl; }
  void SetPageControl(TfwPageControl* Value);
  // Brings the "Report Preview" tab to the front and shows the holder panel (a report was shown).
  void ShowPreviewPage();

  // The folder of report files, always ending in '/': the database object's configuration folder
  // followed by "/Reports/" unless set; empty while neither set nor connected.
  std::u16string ReportPath();
  void SetReportPath(const std::u16string& Value) { FReportPath = Value; }
  // ReportPath + "PDFs/" + aLinkTable + "/" [+ yyyy-mm + "/"]; creates nothing. Raises while ReportPath
  // is empty.
  std::u16string PDFPath(std::u16string_view aLinkTable, bool aWithYearMonth);

  // Opens the designer modally over aReport's template; its save runs aReport.Save(false). True when
  // the designer saved and Save answered true.
  bool DesignReport(TfwReport& aReport);

  // The print selector, modal and on top; its choice, pcNoAction when it was closed without OK.
  TfwPrintChoice PrintChoice();
  TfwPrintSelector* PrintSelector();
  // Has the system print the file through "lp"; a failure shows "Sorry, failed to Open: <file>\n\r
  // SYSTEM MESSAGE: \n\r<system text>".
  void PrintFile(const std::u16string& aFileName);
  // The printer set-up dialog; the printer chosen there is the one the preview's print dialog starts
  // with from then on.
  void SelectPrinter(TObject* Sender);
  const std::u16string& PrinterName() const { return FPrinterName; }
  // Previews an open data set as a cross-tab of its field texts under "Automated Table Print <date>";
  // raises "No preview window has been provided to display the data-table, exiting. (ERR: ureports
  // 547)" without a preview.
  void TablePrintDataset(TDataSet& aDataset);
  TfwReport* TablePrinter() const { return FTablePrinter; }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TfwReport* Listed(TfwReport* aReport, const std::u16string& aKey);
  std::vector<std::pair<std::u16string, TfwReport*>> FList;
  TfwPageControl* FPageControl = nullptr;
  std::u16string FReportPath;
  TfwPrintSelector* FPrintSelector = nullptr;
  TfwReport* FTablePrinter = nullptr;
  TfwReportPreview* FReportPreview = nullptr;
  std::u16string FPrinterName;
};

// The one reports list, made on first use with the database object as owner. Disconnecting frees the
// reports it loaded (ClearReports); the list, its preview and page control stay.
TfwReportsList& ReportsList();
// Whether the list exists (nothing is made).
bool ReportsListAssigned();
// Hangs the reports list into the framework's seams: the grid windows' reports (class "TfwReportsList",
// made per window, reaching the one list), a live query's record report, and the resources query's
// loaded-report SQL and report folder. Called once at program start; calling again changes nothing.
void InstallReportServices();

}  // namespace kvr
