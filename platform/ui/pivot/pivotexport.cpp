#include "platform/ui/pivot/pivotexport.h"

#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/grid/uigridexport.h"

#include <xlsxwriter.h>

namespace kvr {

namespace {

// Visits the grid: Caption(Line, Column, Text) for each caption, Number(Line, Column, Value) for each
// cell that holds one, with the lines and columns counted from the grid's top left.
template <class C, class N>
void EachCell(const TPivotSlice& S, const TPivotCube& Cube, C&& Caption, N&& Number) {
  const int32_t RL = S.RowLevels(), CL = S.ColumnLevels();
  for (int32_t L = 0; L < CL; ++L)
    for (int32_t Col = 0; Col < S.ColumnCount(); ++Col) Caption(L, RL + Col, S.ColumnCaption(Col, L));
  for (int32_t L = 0; L < RL; ++L) Caption(CL, L, Cube.Dimension(S.RowDimension(L)).Name);
  for (int32_t Col = 0; Col < S.ColumnCount(); ++Col) Caption(CL, RL + Col, Cube.Measure(S.ColumnMeasure(Col)).Name);
  for (int32_t R = 0; R < S.RowCount(); ++R) {
    for (int32_t L = 0; L < RL; ++L) Caption(CL + 1 + R, L, S.RowCaption(R, L));
    for (int32_t Col = 0; Col < S.ColumnCount(); ++Col) {
      double V;
      if (S.Cell(R, Col, V)) Number(CL + 1 + R, RL + Col, V);
    }
  }
}

}  // namespace

std::string PivotToHtml(const TPivotSlice& Slice) {
  const int32_t Lines = Slice.ColumnLevels() + 1 + Slice.RowCount();
  const int32_t Width = Slice.RowLevels() + Slice.ColumnCount();
  std::vector<std::u16string> Cells(static_cast<size_t>(Lines) * static_cast<size_t>(Width));
  std::vector<bool> Head(Cells.size(), false);
  auto At = [Width](int32_t L, int32_t C) { return static_cast<size_t>(L) * static_cast<size_t>(Width) + static_cast<size_t>(C); };
  EachCell(
      Slice, Slice.Cube(),
      [&](int32_t L, int32_t C, const std::u16string& Text) {
        Cells[At(L, C)] = HtmlEscape(Text);
        Head[At(L, C)] = true;
      },
      [&](int32_t L, int32_t C, double V) { Cells[At(L, C)] = FloatToStr(V); });
  std::u16string Text = u"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n<table border=\"1\">\n";
  for (int32_t L = 0; L < Lines; ++L) {
    Text += u"<tr>";
    for (int32_t C = 0; C < Width; ++C) {
      const bool H = Head[At(L, C)];
      Text += (H ? u"<th>" : u"<td>") + Cells[At(L, C)] + (H ? u"</th>" : u"</td>");
    }
    Text += u"</tr>\n";
  }
  Text += u"</table>\n</body></html>\n";
  return Utf16ToUtf8(Text);
}

std::vector<uint8_t> PivotToXlsx(const TPivotSlice& Slice) {
  return XlsxWorkbookBytes([&](lxw_workbook* Book) {
    lxw_worksheet* Sheet = workbook_add_worksheet(Book, nullptr);
    lxw_format* Bold = workbook_add_format(Book);
    format_set_bold(Bold);
    EachCell(
        Slice, Slice.Cube(),
        [&](int32_t L, int32_t C, const std::u16string& Text) {
          if (!Text.empty())
            worksheet_write_string(Sheet, static_cast<lxw_row_t>(L), static_cast<lxw_col_t>(C), Utf16ToUtf8(Text).c_str(), Bold);
        },
        [&](int32_t L, int32_t C, double V) {
          worksheet_write_number(Sheet, static_cast<lxw_row_t>(L), static_cast<lxw_col_t>(C), V, nullptr);
        });
    worksheet_freeze_panes(Sheet, static_cast<lxw_row_t>(Slice.ColumnLevels() + 1), static_cast<lxw_col_t>(Slice.RowLevels()));
    return true;
  });
}

}  // namespace kvr
