// The report engine: a template bound to data sets through named links, prepared into pages that are
// painted without widgets, and the outputs over those pages (preview, print, PDF, XLSX). A report and
// its links, data sets and outputs belong to one thread; preparing and the PDF and XLSX outputs may run
// on any thread, Preview and Print on the GUI thread only. Preparing reads the data through
// WalkRecords, so the data sets' current records and their events are left as they were.
#pragma once

#include "platform/rtl/rtlvariant.h"
#include "platform/ui/report/reporttemplate.h"
#include "platform/ui/uiprint.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TButton;
class TDataSet;
class TPicture;

// A data link of a report: the data set a template reaches under the link's user name.
class TReportDBDataSet {
 public:
  explicit TReportDBDataSet(std::u16string UserName = u"frDB") : FUserName(std::move(UserName)) {}
  const std::u16string& UserName() const { return FUserName; }
  void SetUserName(const std::u16string& Value) { FUserName = Value; }
  // Not owned; the caller keeps it alive while the link has it.
  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* Value) { FDataSet = Value; }

 private:
  std::u16string FUserName;
  TDataSet* FDataSet = nullptr;
};

// One thing printed on a page, in 96-dpi pixels of the sheet. Style is the template object it was
// printed from, kept alive by the pages.
struct TReportItem {
  const TReportObject* Style = nullptr;
  TReportObjectKind Kind = rokText;
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  std::u16string Text;
  // Painted bold whatever its style says (a cross-tab's column captions).
  bool Bold = false;
  // Where the page number (true) or the page count (false) go into Text when painted, in order.
  std::vector<std::pair<size_t, bool>> PageRefs;
  // The text is one number (a numeric field, variable or sum) of this value.
  bool IsNumber = false;
  double Number = 0;
  std::shared_ptr<const TPicture> Picture;
  // The printed band instance (the line) the item belongs to, counted over the whole report.
  int32_t Line = 0;
  // Text with the page references put in.
  std::u16string PageText(int32_t Page, int32_t PageCount) const;
};

// A prepared report: its pages and the template their items point into.
struct TReportPages {
  std::shared_ptr<const TReportTemplate> Template;
  std::vector<std::vector<TReportItem>> Pages;
  int32_t PageCount() const { return static_cast<int32_t>(Pages.size()); }
  TPaperSize Paper = ppA4;
  TPrinterOrientation Orientation = poPortrait;
};

// Paints prepared pages; the pages must outlive the job.
class TReportPrintJob : public TPrintJob {
 public:
  explicit TReportPrintJob(const TReportPages& Pages);
  void PaintPage(int32_t Page, TCanvas& Canvas) override;

 private:
  const TReportPages& FPages;
};

// The cells of a cross-tab that the program fills (one whose template names no fields): rows and
// columns print in the order their keys were first added, each cell its text.
struct TReportCrossTabCells {
  void AddCell(const std::u16string& Row, const std::u16string& Column, const std::u16string& Text);
  std::vector<std::u16string> Rows, Columns;
  std::map<std::pair<std::u16string, std::u16string>, std::u16string> Cells;
  // Off: the column of row keys is left out.
  bool RowHeader = true;
};

// What a long preparation is told every ProgressRecords records; false cancels it.
using TReportProgressEvent = std::function<bool(int32_t Records)>;

inline constexpr std::u16string_view SReportForeignTemplate =
    u"The report template is not in this system's format; the data is printed as a table";

class TReport {
 public:
  TReport() = default;
  TReport(const TReport&) = delete;
  TReport& operator=(const TReport&) = delete;

  // ---- Template ----
  // Reads a template (EReportError when it cannot). A text of another report format is kept as it is
  // and the report prints its first link's rows as a table instead: ForeignTemplate() is then true.
  void LoadFromString(std::u16string_view Text);
  // The same from a UTF-8 file; EFOpenError when the file cannot be read.
  void LoadFromFile(const std::u16string& FileName);
  // The template text, children included and default values left out; a foreign template's text
  // unchanged, so saving it back never replaces it by the automatic layout.
  std::u16string SaveToString() const;
  void SaveToFile(const std::u16string& FileName) const;
  const TReportTemplate& Template() const { return FTemplate; }
  // Replaces the template (it is no longer foreign) and drops the prepared pages.
  void SetTemplate(TReportTemplate Value);
  bool ForeignTemplate() const { return FForeign; }
  // Set when the last preparation printed the automatic table: SReportForeignTemplate, else empty.
  const std::u16string& Notice() const { return FNotice; }

  // ---- Data and variables ----
  // Links are not owned; user names compare ignoring case.
  void AddDataSet(TReportDBDataSet& Link);
  void RemoveDataSet(TReportDBDataSet& Link);
  void ClearDataSets() { FLinks.clear(); }
  TReportDBDataSet* FindDataSet(std::u16string_view UserName) const;
  // A variable's value as [Name] prints it; names compare ignoring case.
  void SetVariable(const std::u16string& Name, const Variant& Value);
  Variant Variable(std::u16string_view Name) const;
  void ClearVariables() { FVariables.clear(); }

  // ---- Running ----
  // Lays the report out into pages; false (and no pages) when OnProgress cancelled it. EReportError
  // for a template that names what is not there (a link, a field, a variable).
  bool PrepareReport();
  const TReportPages& Pages() const { return FPages; }
  // Replaces the text of item Item (0-based) of page Page (1-based) of the prepared pages, as a plain
  // text (no page references, no number); ERangeError outside the pages. Preparing again undoes it.
  void SetPageItemText(int32_t Page, int32_t Item, const std::u16string& Text);
  int32_t PageCount() const { return FPages.PageCount(); }
  bool Prepared() const { return FPrepared; }
  TReportProgressEvent OnProgress;
  // Fills each cross-tab whose template names no row, column or cell field, before the pages are laid
  // out; without it such a cross-tab is an EReportError.
  std::function<void(const TReportObject& CrossTab, TReportCrossTabCells& Cells)> OnFillCrossTab;
  static constexpr int32_t ProgressRecords = 500;

  // Prepares when not prepared, then shows the pages in the modal preview (GUI thread). Answers false
  // when preparing was cancelled.
  bool ShowReport();
  // Prepares when not prepared, then asks the printer dialog and prints (GUI thread); false when
  // cancelled.
  bool Print();
  // Opens the designer modally on the template (a foreign one: on the automatic table it prints); a
  // save makes the edited template the report's and hands its text to OnDesignerSave. True when saved;
  // a cancelled designer changes nothing. GUI thread.
  bool DesignReport();
  std::function<void(const std::u16string& Text)> OnDesignerSave;
  // While ShowReport or Print prepares over more than ProgressRecords records: the progress window,
  // whose Cancel ends the preparation. nullptr otherwise.
  TPrintProgressForm* ProgressForm() const { return FProgressForm; }

 private:
  TReportTemplate FTemplate;
  bool FForeign = false;
  std::u16string FForeignText;
  std::u16string FNotice;
  std::vector<TReportDBDataSet*> FLinks;
  std::vector<std::pair<std::u16string, Variant>> FVariables;
  // PrepareReport behind the progress window when the data is long (GUI thread).
  bool PrepareShowingProgress();
  TReportPages FPages;
  bool FPrepared = false;
  TPrintProgressForm* FProgressForm = nullptr;
};

// The report's preview: the print service's preview (pages, zoom, print) with the report's PDF and
// XLSX outputs, each asking for its file. GUI thread only.
class TReportPreviewForm : public TPrintPreviewForm {
 public:
  TReportPreviewForm(TComponent* AOwner, TPrintJob& Job, TReport& Report);
  std::u16string ClassName() const override { return u"TReportPreviewForm"; }
  // Ask for a file and write it; a failure is shown as an error message and leaves no file.
  void ExportPdf();
  void ExportXlsx();

  TButton* ExportPdfButton;
  TButton* ExportXlsxButton;

 private:
  TReport& FReport;
};

// The automatic layout: a title, a page header of the data set's field captions, one line of the
// visible fields per record and "Page [Page#] of [TotalPages#]" at the foot, the columns sharing the
// page's width.
TReportTemplate ReportTableTemplate(const TDataSet& DataSet, const std::u16string& LinkName,
                                    const std::u16string& Title);

// Writes the prepared report as a PDF file. Export prepares the report when it is not. Nothing reaches
// FileName unless the whole document does: a failure raises (EPrinter, or the file's error) and leaves
// no file, a cancelled
// run answers false and leaves none.
class TReportPdfExport {
 public:
  std::u16string FileName;
  std::u16string Author;
  bool Export(TReport& Report);
};

// Writes the prepared report as an XLSX workbook of one sheet: one row per printed line, the texts
// left to right by their place on the line, numbers (numeric fields, variables and sums) as numbers in
// the text's format. Failures as for the PDF output.
class TReportXlsxExport {
 public:
  std::u16string FileName;
  bool Export(TReport& Report);
  // The workbook's bytes for prepared pages.
  static std::vector<uint8_t> Workbook(const TReportPages& Pages);
};

}  // namespace kvr
