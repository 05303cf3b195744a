/*
 * Turns the rows of a grid view into CSV text, HTML text, the bytes of an XLSX workbook, or
 * painted pages. The three exports share one loop, EachRow, which walks the expanded rows, reports
 * progress and stops on a cancel; each export hands it a lambda that writes one row. A cancelled
 * run gives an empty result rather than half an export. TGridExportProgressForm supplies the
 * progress callback, while TGridPrinter takes its rows and columns when it is constructed and
 * reads the cell values from the view as each page is painted.
 */
#include "platform/ui/grid/uigridexport.h"

#include "platform/os/ossystem.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/rtl/rtlvarconv.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uistdctrls.h"

#include <xlsxwriter.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace kvr {

namespace {

std::vector<const TGridColumn*> ShownColumns(const TGridTableView& View) {
  std::vector<const TGridColumn*> Out;
  for (int32_t I = 0; I < View.ColumnCount(); ++I)
    if (View.Columns(I)->Visible()) Out.push_back(View.Columns(I));
  return Out;
}

// Builds a heading such as "Country: France (12)" from the group column at the row's level, the
// value Row.Record holds in it and the row's count. Row must be a group row, with a Level that
// indexes GroupColumns(). The count is plain ASCII digits, so widening it char by char to UTF-16
// is exact.
std::u16string HeadingText(const TGridTableView& View, const TGridDisplayRow& Row) {
  const TGridColumn& G = *View.GroupColumns()[static_cast<size_t>(Row.Level)];
  const std::string Count = std::to_string(Row.Count);
  return G.Caption() + u": " + G.DisplayText(View.Value(Row.Record, G)) + u" (" +
         std::u16string(Count.begin(), Count.end()) + u")";
}

// Runs Each over every row with all groups open, reporting progress on long runs; false when cancelled.
template <class F>
bool EachRow(const TGridTableView& View, const TGridExportProgress& Progress, F&& Each) {
  const std::vector<TGridDisplayRow> Rows = View.ExpandedRows();
  const int32_t Total = static_cast<int32_t>(Rows.size());
  // Progress is tested first, as an export may be called without a callback. With 2001 rows the
  // calls come at 0, 500, 1000, 1500 and 2000, then once more with 2001 of 2001; a view of exactly
  // 2000 rows runs without a call.
  const bool Report = Progress && Total > GridExportProgressRows;
  for (int32_t I = 0; I < Total; ++I) {
    if (Report && I % 500 == 0 && !Progress(I, Total)) return false;
    Each(Rows[static_cast<size_t>(I)]);
  }
  // This last call lets the callback see Done equal to Total, which is when the progress window
  // hides. A cancel at this point still drops the whole result.
  if (Report && !Progress(Total, Total)) return false;
  return true;
}

// Answers true for each type not listed, dates included, so GridToXlsx has to test for vtDate
// before it asks here.
bool IsNumeric(const Variant& V) {
  switch (V.VarType()) {
    case vtEmpty: case vtNull: case vtUString: case vtOleStr: case vtString: case vtByteArray: case vtBoolean:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::u16string CsvField(std::u16string_view Text, char16_t Separator) {
  if (Text.find_first_of(std::u16string{Separator, u'"', u'\n', u'\r'}) == std::u16string_view::npos)
    return std::u16string(Text);
  // The field is wrapped in quotes and each quote inside is written twice, so a"b becomes "a""b".
  std::u16string Out = u"\"";
  for (char16_t C : Text) {
    if (C == u'"') Out += u'"';
    Out += C;
  }
  Out += u'"';
  return Out;
}

std::string GridToCsv(const TGridTableView& View, char16_t Separator, const TGridExportProgress& Progress) {
  const std::vector<const TGridColumn*> Columns = ShownColumns(View);
  std::u16string Text;
  for (size_t I = 0; I < Columns.size(); ++I) {
    if (I > 0) Text += Separator;
    Text += CsvField(Columns[I]->Caption(), Separator);
  }
  Text += u"\r\n";
  const bool Done = EachRow(View, Progress, [&](const TGridDisplayRow& Row) {
    // Group headings are left out, which keeps every line at one field per shown column.
    if (Row.Group) return;
    for (size_t I = 0; I < Columns.size(); ++I) {
      if (I > 0) Text += Separator;
      // Quoting is decided on the display text, since formatting can itself bring in the
      // separator, such as a decimal comma.
      Text += CsvField(Columns[I]->DisplayText(View.ShownValue(Row.Record, *Columns[I])), Separator);
    }
    Text += u"\r\n";
  });
  return Done ? Utf16ToUtf8(Text) : std::string();
}

std::string GridToHtml(const TGridTableView& View, const TGridExportProgress& Progress) {
  const std::vector<const TGridColumn*> Columns = ShownColumns(View);
  const std::string Span = std::to_string(Columns.size());
  std::u16string Text = u"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n<table border=\"1\">\n<tr>";
  for (const TGridColumn* C : Columns) Text += u"<th>" + HtmlEscape(C->Caption()) + u"</th>";
  Text += u"</tr>\n";
  const bool Done = EachRow(View, Progress, [&](const TGridDisplayRow& Row) {
    // A heading is one cell across all shown columns, so 5 columns give a colspan of 5. It is
    // escaped as a whole, since both the caption and the value in it are data.
    if (Row.Group) {
      Text += u"<tr><td colspan=\"" + std::u16string(Span.begin(), Span.end()) + u"\"><b>" +
              HtmlEscape(HeadingText(View, Row)) + u"</b></td></tr>\n";
      return;
    }
    Text += u"<tr>";
    for (const TGridColumn* C : Columns)
      Text += u"<td>" + HtmlEscape(C->DisplayText(View.ShownValue(Row.Record, *C))) + u"</td>";
    Text += u"</tr>\n";
  });
  Text += u"</table>\n</body></html>\n";
  return Done ? Utf16ToUtf8(Text) : std::string();
}

// Makes the file, lets Fill write the book, closes the book and reads the file back. The steps
// depend on one another: the file is complete only after the close, and it has to be read before
// Remove deletes it at the end of the scope.
std::vector<uint8_t> XlsxWorkbookBytes(const std::function<bool(lxw_workbook* Book)>& Fill) {
  std::string Path = Utf16ToUtf8(OSTempDirectory()) + "kvr-book-XXXXXX";
  // mkstemp puts a unique name in place of the six X's in Path and creates the file, which
  // reserves the name. The descriptor is closed at once because the writer opens the file by its
  // path.
  const int Fd = mkstemp(Path.data());
  if (Fd < 0) throw Exception(u"Cannot create the workbook");
  close(Fd);
  // Declared before Close, so it is destroyed after it: when Fill throws, the workbook is closed
  // first and its file deleted then.
  struct TRemove {
    const std::string& Path;
    ~TRemove() { std::remove(Path.c_str()); }
  } Remove{Path};
  lxw_workbook* Book = workbook_new(Path.c_str());
  if (Book == nullptr) throw Exception(u"Cannot create the workbook");
  // Closing is the writer's only way to free a workbook, also when a row fails.
  struct TClose {
    // A reference to the local pointer: once Book is set to nullptr after the normal close, the
    // destructor does nothing and the workbook is not freed twice.
    lxw_workbook*& Book;
    ~TClose() {
      if (Book != nullptr) workbook_close(Book);
    }
  } Close{Book};
  const bool Done = Fill(Book);
  // Closing writes the file, so this is where a failed write shows. The book is closed before Done
  // is looked at, as a cancelled one has to be freed too; its error is then ignored, since its
  // bytes are not wanted.
  const lxw_error Closed = workbook_close(Book);
  Book = nullptr;
  if (!Done) return {};
  if (Closed != LXW_NO_ERROR) throw Exception(u"Cannot write the workbook");
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

namespace {
// The sheet's name of column Col (0-based): A … Z, AA …
std::string SheetColumnName(size_t Col) {
  std::string Name;
  // These names have no digit for zero, so each step works on N - 1. For Col 27, N is 28: 27 % 26
  // gives B, N becomes 27 / 26 = 1, which gives A, and the name is AB. The last letter comes out
  // first, hence the insert at the front.
  for (size_t N = Col + 1; N > 0; N = (N - 1) / 26) Name.insert(Name.begin(), static_cast<char>('A' + (N - 1) % 26));
  return Name;
}
}  // namespace

std::vector<uint8_t> GridToXlsx(const TGridTableView& View, int32_t FreezeRow, int32_t FreezeCol,
                                const TGridExportProgress& Progress, TGridXlsxFooter Footer) {
  return XlsxWorkbookBytes([&](lxw_workbook* Book) {
    lxw_worksheet* Sheet = workbook_add_worksheet(Book, nullptr);
    lxw_format* DateFormat = workbook_add_format(Book);
    format_set_num_format(DateFormat, "yyyy-mm-dd hh:mm");
    const std::vector<const TGridColumn*> Columns = ShownColumns(View);
    for (size_t I = 0; I < Columns.size(); ++I) {
      worksheet_write_string(Sheet, 0, static_cast<lxw_col_t>(I), Utf16ToUtf8(Columns[I]->Caption()).c_str(), nullptr);
      worksheet_set_column(Sheet, static_cast<lxw_col_t>(I), static_cast<lxw_col_t>(I), Columns[I]->Width() / 7.0, nullptr);
    }
    // The writer's rows and columns are unsigned, so a negative argument is raised to 0 before the
    // cast.
    if (FreezeRow > 0 || FreezeCol > 0)
      worksheet_freeze_panes(Sheet, static_cast<lxw_row_t>(std::max(0, FreezeRow)), static_cast<lxw_col_t>(std::max(0, FreezeCol)));
    // The next free row counted from 0, as row 0 holds the captions. Headings and records both
    // move it on, and after the loop it is the footer's row.
    lxw_row_t Line = 1;
    const bool Done = EachRow(View, Progress, [&](const TGridDisplayRow& Row) {
      if (Row.Group) {
        worksheet_write_string(Sheet, Line++, 0, Utf16ToUtf8(HeadingText(View, Row)).c_str(), nullptr);
        return;
      }
      for (size_t I = 0; I < Columns.size(); ++I) {
        const Variant V = View.ShownValue(Row.Record, *Columns[I]);
        const auto Col = static_cast<lxw_col_t>(I);
        // Empty and null values write nothing, so the cell stays blank instead of holding an empty
        // text.
        if (V.VarType() == vtEmpty || V.VarType() == vtNull) continue;
        // The order of these tests counts: a date is numeric too, and if it reached the plain
        // number branch it would lose DateFormat and show as a bare serial number.
        if (V.VarType() == vtBoolean) worksheet_write_boolean(Sheet, Line, Col, VarToBool(V), nullptr);
        // Dates count days from 1899-12-30 as the sheet's own serial numbers do.
        else if (V.VarType() == vtDate) worksheet_write_number(Sheet, Line, Col, VarToDouble(V), DateFormat);
        else if (IsNumeric(V)) worksheet_write_number(Sheet, Line, Col, VarToDouble(V), nullptr);
        else worksheet_write_string(Sheet, Line, Col, Utf16ToUtf8(Columns[I]->DisplayText(V)).c_str(), nullptr);
      }
      ++Line;
    });
    if (!Done || Footer == xfNone) return Done;
    for (size_t I = 0; I < Columns.size(); ++I) {
      if (Columns[I]->FooterKind() != skSum) continue;
      const auto Col = static_cast<lxw_col_t>(I);
      if (Footer == xfFormulas) {
        const std::string Name = SheetColumnName(I);
        // Line counts from 0 and formulas count from 1, so Line names the row just above the
        // footer. With three records Line is 4, and column B gets =SUM(B2:B4) in sheet row 5.
        // Group headings in the range are text, which SUM passes over.
        const std::string Formula = "=SUM(" + Name + "2:" + Name + std::to_string(std::max<lxw_row_t>(Line, 2)) + ")";
        worksheet_write_formula_num(Sheet, Line, Col, Formula.c_str(), nullptr, VarToDouble(View.FooterValue(*Columns[I])));
      } else if (const Variant Sum = View.FooterValue(*Columns[I]); IsNumeric(Sum)) {
        worksheet_write_number(Sheet, Line, Col, VarToDouble(Sum), nullptr);
      }
    }
    return true;
  });
}

// ---- TGridExportProgressForm ----

TGridExportProgressForm::TGridExportProgressForm(TComponent* AOwner) : TRunProgressForm(AOwner, u"Exporting") {
  OnCancel = [this] { FCancelled = true; };
}

// Clears an earlier cancel, so one form can serve several exports in turn. The callback holds a
// pointer to the form, which has to outlive the export.
TGridExportProgress TGridExportProgressForm::Progress() {
  FCancelled = false;
  return [this](int32_t Done, int32_t Total) {
    if (!FCancelled) {
      if (!Showing()) Show();
      const std::string Text = "Exporting " + std::to_string(Done) + " of " + std::to_string(Total) + " rows";
      ShowProgress(std::u16string(Text.begin(), Text.end()), Done, Total);
      // A click on Cancel is handled inside this call and sets FCancelled through OnCancel, which
      // is why the flag is tested again below.
      Application().ProcessMessages();
    }
    if (FCancelled || Done >= Total) Hide();
    return !FCancelled;
  };
}

// ---- TGridPrinter ----

TGridPrinter::TGridPrinter(const TGridTableView& View)
    : FView(View), FRows(View.ExpandedRows()), FColumns(ShownColumns(View)) {
  SetOrientation(poLandscape);
  // The orientation is set first, as the page height that RowsPerPage reads depends on it. The
  // division rounds up: 75 rows at 37 a page make (75 + 36) / 37 = 3 pages. An empty view still
  // gets one page with its captions.
  const int32_t Per = RowsPerPage();
  SetPageCount(std::max<int32_t>(1, (static_cast<int32_t>(FRows.size()) + Per - 1) / Per));
}

// With a page height of 800 there are (800 - 80) / 18 = 40 lines, which leaves 37 rows. The floor
// of 1 keeps the page count's division valid on a very small page.
int32_t TGridPrinter::RowsPerPage() const {
  // Captions, footer and page number take three lines besides the margins.
  return std::max(1, (PageHeight() - 2 * Margin) / LineHeight - 3);
}

void TGridPrinter::PaintPage(int32_t Page, TCanvas& Canvas) {
  const int32_t Width = PageWidth() - 2 * Margin;
  int32_t Total = 0;
  for (const TGridColumn* C : FColumns) Total += C->Width();
  // Columns share the page's width in proportion to theirs on screen.
  auto ColumnX = [&](size_t Index) {
    int32_t Before = 0;
    for (size_t I = 0; I < Index; ++I) Before += FColumns[I]->Width();
    // Each edge comes from the sum of the widths before it, so a column's right edge is exactly
    // the next one's left and rounding does not add up. Widths 100, 200 and 100 on a Width of 800
    // give edges 40, 240, 640 and 840. The product is taken in 64 bits, as it can outgrow 32.
    return Margin + (Total > 0 ? static_cast<int32_t>(int64_t{Before} * Width / Total) : 0);
  };
  Canvas.Brush().SetStyle(bsClear);
  Canvas.Font().SetColor(clBlack);
  Canvas.Font().SetStyle(TFontStyles{fsBold});
  int32_t Y = Margin;
  for (size_t I = 0; I < FColumns.size(); ++I)
    Canvas.TextRect(TRect{ColumnX(I), Y, ColumnX(I + 1), Y + LineHeight}, ColumnX(I) + 2, Y, FColumns[I]->Caption());
  Canvas.Font().SetStyle(TFontStyles{});
  Y += LineHeight;
  Canvas.Pen().SetColor(clBlack);
  Canvas.MoveTo(Margin, Y - 2);
  Canvas.LineTo(Margin + Width, Y - 2);
  const int32_t Per = RowsPerPage();
  // Pages count from 1: at 37 rows a page, page 2 starts at row 37.
  const size_t First = static_cast<size_t>(Page - 1) * static_cast<size_t>(Per);
  // Y moves in the loop's own step, so the continue after a heading goes down a line as well.
  for (size_t R = First; R < FRows.size() && R < First + static_cast<size_t>(Per); ++R, Y += LineHeight) {
    const TGridDisplayRow& Row = FRows[R];
    if (Row.Group) {
      Canvas.Font().SetStyle(TFontStyles{fsBold});
      Canvas.TextOut(Margin + Row.Level * 12, Y, HeadingText(FView, Row));
      Canvas.Font().SetStyle(TFontStyles{});
      continue;
    }
    for (size_t I = 0; I < FColumns.size(); ++I)
      Canvas.TextRect(TRect{ColumnX(I), Y, ColumnX(I + 1), Y + LineHeight}, ColumnX(I) + 2, Y,
                      FColumns[I]->DisplayText(FView.ShownValue(Row.Record, *FColumns[I])));
  }
  // The footer follows the last row drawn, wherever that is, and on a full page takes one of the
  // lines RowsPerPage keeps back.
  if (Page == PageCount() && FView.ShowFooter()) {
    Canvas.MoveTo(Margin, Y);
    Canvas.LineTo(Margin + Width, Y);
    for (size_t I = 0; I < FColumns.size(); ++I)
      if (FColumns[I]->FooterKind() != skNone)
        Canvas.TextRect(TRect{ColumnX(I), Y + 2, ColumnX(I + 1), Y + 2 + LineHeight}, ColumnX(I) + 2, Y + 2,
                        FView.FooterText(*FColumns[I]));
  }
  Canvas.TextOut(Margin, PageHeight() - Margin, PageOfText(Page, PageCount()));
}

}  // namespace kvr
