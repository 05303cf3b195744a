// A computed slice's outputs: an HTML table and an XLSX workbook, each laid out as the slice's grid
// text (column captions over the cells, row captions left of them, a line of measure names). Any
// thread, one slice at a time.
#pragma once

#include "platform/ui/pivot/pivotcube.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvr {

// A UTF-8 HTML document of one <table>; every caption escaped.
std::string PivotToHtml(const TPivotSlice& Slice);
// One sheet: captions as strings, cells as numbers, panes frozen below the captions and right of the
// row captions. Raises Exception when the workbook cannot be made.
std::vector<uint8_t> PivotToXlsx(const TPivotSlice& Slice);

}  // namespace kvr
