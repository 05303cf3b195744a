// The pivot grid: a table view showing a computed slice as its grid layout, the caption lines and
// columns fixed and shaded, the cells right-aligned; it writes the shown slice as HTML or XLSX. The
// slice is the caller's and must outlive the grid or be replaced first. GUI thread only.
#pragma once

#include "platform/ui/pivot/pivotexport.h"
#include "platform/ui/uicontrols.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvr {

class TPivotGrid : public TWinControl {
 public:
  explicit TPivotGrid(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TPivotGrid"; }

  // Shows Slice as computed now (nullptr: nothing). Call again after the slice is computed anew.
  void SetSlice(const TPivotSlice* Slice);
  const TPivotSlice* Slice() const { return FSlice; }
  // The shown layout: lines and columns of the table, captions included.
  const TPivotGridLayout& Layout() const { return FLayout; }
  // The text a cell shows; raises ERangeError outside the table.
  const std::u16string& CellText(int32_t Column, int32_t Line) const;

  // The slice as it is now, as PivotToHtml and PivotToXlsx write it; empty with no slice.
  std::string ToHtml() const;
  std::vector<uint8_t> ToXlsx() const;

 private:
  const TPivotSlice* FSlice = nullptr;
  TPivotGridLayout FLayout;
};

}  // namespace kvr
