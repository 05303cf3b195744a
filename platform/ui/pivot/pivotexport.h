// A computed slice laid out as a grid (column captions over the cells, row captions left of them, a
// line of measure and row dimension names between), and its outputs over that layout: an HTML table and
// an XLSX workbook. The pivot grid widget shows the same layout. Any thread, one slice at a time.
#pragma once

#include "platform/ui/pivot/pivotcube.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvr {

struct TPivotGridCell {
  // A caption, or a value to 15 significant digits; empty where no fact reaches.
  std::u16string Text;
  bool Caption = false;
  bool HasValue = false;
  double Value = 0;
};

struct TPivotGridLayout {
  int32_t Lines = 0, Width = 0;
  // The caption lines above the cells and the caption columns left of them.
  int32_t FixedLines = 0, FixedColumns = 0;
  std::vector<TPivotGridCell> Cells;
  const TPivotGridCell& At(int32_t Line, int32_t Column) const {
    return Cells[static_cast<size_t>(Line) * static_cast<size_t>(Width) + static_cast<size_t>(Column)];
  }
};

TPivotGridLayout PivotGridLayout(const TPivotSlice& Slice);

// A UTF-8 HTML document of one <table>; every caption escaped.
std::string PivotToHtml(const TPivotSlice& Slice);
// One sheet: captions as strings, cells as numbers, panes frozen below the captions and right of the
// row captions. Raises Exception when the workbook cannot be made.
std::vector<uint8_t> PivotToXlsx(const TPivotSlice& Slice);

}  // namespace kvr
