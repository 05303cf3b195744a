/*
 * Turns a computed slice into one flat array of cells, captions and values together, and writes
 * that array as an HTML table or an XLSX sheet. Both writers start from PivotGridLayout and then
 * walk its lines and columns, so their output has the same shape. The slice must have been
 * computed before, as nothing here computes it.
 */
#include "platform/ui/pivot/pivotexport.h"

#include "engine/base/kvrstring.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/grid/uigridexport.h"

#include <xlsxwriter.h>

namespace kvr {

TPivotGridLayout PivotGridLayout(const TPivotSlice& S) {
  const TPivotCube& Cube = S.Cube();
  TPivotGridLayout G;
  const int32_t RL = S.RowLevels(), CL = S.ColumnLevels();
  G.FixedLines = CL + 1;
  G.FixedColumns = RL;
  G.Lines = CL + 1 + S.RowCount();
  G.Width = RL + S.ColumnCount();
  G.Cells.resize(static_cast<size_t>(G.Lines) * static_cast<size_t>(G.Width));
  auto Cell = [&G](int32_t L, int32_t C) -> TPivotGridCell& {
    return G.Cells[static_cast<size_t>(L) * static_cast<size_t>(G.Width) + static_cast<size_t>(C)];
  };
  auto Caption = [&](int32_t L, int32_t C, std::u16string Text) {
    TPivotGridCell& X = Cell(L, C);
    X.Text = std::move(Text);
    X.Caption = true;
  };
  for (int32_t L = 0; L < CL; ++L)
    for (int32_t Col = 0; Col < S.ColumnCount(); ++Col) Caption(L, RL + Col, S.ColumnCaption(Col, L));
  for (int32_t L = 0; L < RL; ++L) Caption(CL, L, Cube.Dimension(S.RowDimension(L)).Name);
  for (int32_t Col = 0; Col < S.ColumnCount(); ++Col) Caption(CL, RL + Col, Cube.Measure(S.ColumnMeasure(Col)).Name);
  for (int32_t R = 0; R < S.RowCount(); ++R) {
    for (int32_t L = 0; L < RL; ++L) Caption(CL + 1 + R, L, S.RowCaption(R, L));
    for (int32_t Col = 0; Col < S.ColumnCount(); ++Col) {
      TPivotGridCell& X = Cell(CL + 1 + R, RL + Col);
      // A cell without facts keeps HasValue false and an empty text, which tells it from a
      // computed zero.
      if (!S.Cell(R, Col, X.Value)) continue;
      X.HasValue = true;
      X.Text = DoubleToStr(X.Value);
    }
  }
  // The corner left of the column captions is a caption cell too, empty.
  for (int32_t L = 0; L < CL; ++L)
    for (int32_t C = 0; C < RL; ++C) Cell(L, C).Caption = true;
  return G;
}

std::string PivotToHtml(const TPivotSlice& Slice) {
  const TPivotGridLayout G = PivotGridLayout(Slice);
  std::u16string Text = u"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n<table border=\"1\">\n";
  for (int32_t L = 0; L < G.Lines; ++L) {
    Text += u"<tr>";
    for (int32_t C = 0; C < G.Width; ++C) {
      const TPivotGridCell& X = G.At(L, C);
      // Header or data tag follows the Caption flag, so the empty corner cells come out as headers
      // too.
      Text += (X.Caption ? u"<th>" : u"<td>") + HtmlEscape(X.Text) + (X.Caption ? u"</th>" : u"</td>");
    }
    Text += u"</tr>\n";
  }
  Text += u"</table>\n</body></html>\n";
  return Utf16ToUtf8(Text);
}

std::vector<uint8_t> PivotToXlsx(const TPivotSlice& Slice) {
  const TPivotGridLayout G = PivotGridLayout(Slice);
  return XlsxWorkbookBytes([&](lxw_workbook* Book) {
    lxw_worksheet* Sheet = workbook_add_worksheet(Book, nullptr);
    lxw_format* Bold = workbook_add_format(Book);
    format_set_bold(Bold);
    for (int32_t L = 0; L < G.Lines; ++L)
      for (int32_t C = 0; C < G.Width; ++C) {
        const TPivotGridCell& X = G.At(L, C);
        const auto Row = static_cast<lxw_row_t>(L);
        const auto Col = static_cast<lxw_col_t>(C);
        // The number itself is written, not its rounded text, so the sheet can calculate with it.
        // Empty captions and cells without a value are not written at all.
        if (X.HasValue)
          worksheet_write_number(Sheet, Row, Col, X.Value, nullptr);
        else if (X.Caption && !X.Text.empty())
          worksheet_write_string(Sheet, Row, Col, Utf16ToUtf8(X.Text).c_str(), Bold);
      }
    // The split goes above the given row and left of the given column, both counted from zero, so
    // the counts of fixed lines and columns serve directly.
    worksheet_freeze_panes(Sheet, static_cast<lxw_row_t>(G.FixedLines), static_cast<lxw_col_t>(G.FixedColumns));
    return true;
  });
}

}  // namespace kvr
