// The data grid's outputs: CSV and HTML texts, an XLSX workbook's bytes, and the print job that prints,
// previews and writes PDF. Each takes every row of the view with all groups open, in the view's order,
// and the shown columns in display order; nothing passes through a file of a fixed name. A run over
// more than ProgressRows rows reports progress, and the report may cancel it. GUI thread, like the view.
#pragma once

#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uiprint.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct lxw_workbook;

namespace kvr {

// Told the rows done of all; answers false to cancel the run.
using TGridExportProgress = std::function<bool(int32_t Done, int32_t Total)>;
inline constexpr int32_t GridExportProgressRows = 2000;

// UTF-8, a header line of captions then one line per record ("\r\n"); a field holding the separator, a
// quote or a line break is quoted with its quotes doubled, so each line reads back as as many fields.
// Empty when cancelled.
std::string GridToCsv(const TGridTableView& View, char16_t Separator = u',', const TGridExportProgress& Progress = {});
// A field as CSV writes it.
std::u16string CsvField(std::u16string_view Text, char16_t Separator = u',');
// A UTF-8 HTML document holding one <table>: a header row of captions, group headings as rows of one
// cell spanning the columns, and every cell's text escaped.
std::string GridToHtml(const TGridTableView& View, const TGridExportProgress& Progress = {});
// An XLSX workbook of one sheet: a header row of captions, numbers as numbers, dates as dates, the rest
// as strings; panes are frozen above FreezeRow and left of FreezeCol (0 for none). Empty when cancelled;
// raises EPrinter-like Exception when the workbook cannot be made.
// Footer says what a row after the records holds under each column whose footer sums: nothing, the
// sums as numbers, or SUM formulas over the rows above (their cached values the sums).
enum TGridXlsxFooter : uint8_t { xfNone, xfValues, xfFormulas };
std::vector<uint8_t> GridToXlsx(const TGridTableView& View, int32_t FreezeRow = 1, int32_t FreezeCol = 0,
                                const TGridExportProgress& Progress = {}, TGridXlsxFooter Footer = xfNone);

// An XLSX workbook's bytes: Fill writes into Book, made at a file of a unique name in the temporary
// folder (the writer only writes files), read back and removed. Empty when Fill answers false; raises
// Exception when the workbook cannot be made or written.
std::vector<uint8_t> XlsxWorkbookBytes(const std::function<bool(lxw_workbook* Book)>& Fill);

// The window of a long export: "Exporting n of m rows", a bar and a Cancel button. Pass Progress() to an
// export; the window shows at the export's first report (exports report only past ProgressRows rows)
// and hides when the export ends or is cancelled.
class TGridExportProgressForm : public TRunProgressForm {
 public:
  explicit TGridExportProgressForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TGridExportProgressForm"; }
  // The report: shows the count, lets the user's clicks through, and answers false once Cancel was
  // clicked or the window closed.
  TGridExportProgress Progress();
  bool Cancelled() const { return FCancelled; }

 private:
  bool FCancelled = false;
};

// Prints the view in landscape: the captions repeated at the top of every page, group headings, every
// row, the footer on the last page, "Page n of m" at the bottom.
class TGridPrinter : public TPrintJob {
 public:
  explicit TGridPrinter(const TGridTableView& View);
  void PaintPage(int32_t Page, TCanvas& Canvas) override;
  // The rows a page holds below its captions.
  int32_t RowsPerPage() const;

 private:
  const TGridTableView& FView;
  std::vector<TGridDisplayRow> FRows;
  std::vector<const TGridColumn*> FColumns;
  static constexpr int32_t Margin = 40, LineHeight = 18;
};

}  // namespace kvr
