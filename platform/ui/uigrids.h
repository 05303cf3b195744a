// The string grid: a table of texts addressed column first (Cells(c, r)), whose first FixedRows rows and
// FixedCols columns are headings that take no focus. Moving to a cell asks OnSelectCell, which may keep
// the current one. GUI thread only.
#pragma once

#include "platform/rtl/rtlset.h"
#include "platform/ui/uicontrols.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvr {

enum TGridOption : uint8_t {
  goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect, goDrawFocusSelected, goRowSizing,
  goColSizing, goRowMoving, goColMoving, goEditing, goTabs, goRowSelect, goAlwaysShowEditor, goThumbTracking
};
using TGridOptions = TSet<TGridOption, 16>;
using TSelectCellEvent = std::function<void(TObject* Sender, int32_t ACol, int32_t ARow, bool& CanSelect)>;

class TStringGrid : public TWinControl {
 public:
  explicit TStringGrid(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TStringGrid"; }
  int32_t ColCount() const { return FColCount; }
  int32_t RowCount() const { return FRowCount; }
  // Texts of the cells that remain are kept; new cells are empty.
  void SetColCount(int32_t Value);
  void SetRowCount(int32_t Value);
  int32_t FixedCols() const { return FFixedCols; }
  int32_t FixedRows() const { return FFixedRows; }
  // Fewer than the columns (rows); raises ERangeError otherwise.
  void SetFixedCols(int32_t Value);
  void SetFixedRows(int32_t Value);
  // Raise ERangeError outside the grid.
  const std::u16string& Cells(int32_t ACol, int32_t ARow) const;
  void SetCells(int32_t ACol, int32_t ARow, const std::u16string& Value);
  int32_t ColWidths(int32_t Index) const;
  void SetColWidths(int32_t Index, int32_t Value);
  int32_t DefaultColWidth() const { return FDefaultColWidth; }
  void SetDefaultColWidth(int32_t Value);
  int32_t DefaultRowHeight() const { return FDefaultRowHeight; }
  void SetDefaultRowHeight(int32_t Value);
  TGridOptions Options() const { return FOptions; }
  void SetOptions(TGridOptions Value);
  // The current cell; setting it asks OnSelectCell like a move by the user.
  int32_t Col() const { return FCol; }
  int32_t Row() const { return FRow; }
  void SetCol(int32_t Value) { MoveTo(Value, FRow); }
  void SetRow(int32_t Value) { MoveTo(FCol, Value); }
  // Where a cell is drawn, in the grid's coordinates (empty when scrolled out).
  TRect CellRect(int32_t ACol, int32_t ARow) const;
  // True while a cell's editor is open.
  bool EditorMode() const;
  bool WantsKey(uint16_t Key) const override;

  TSelectCellEvent OnSelectCell;

 private:
  friend class TDrawGridWidget;
  friend class TGridModel;
  // Moves the current cell to a non-fixed cell that OnSelectCell allows; false when it stays.
  bool MoveTo(int32_t ACol, int32_t ARow);
  bool CanSelect(int32_t ACol, int32_t ARow);
  void Resize(int32_t Cols, int32_t Rows);
  void Reload();
  void ShowCurrent();
  int32_t FColCount = 5, FRowCount = 5, FFixedCols = 1, FFixedRows = 1;
  int32_t FCol = 1, FRow = 1;
  int32_t FDefaultColWidth = 64, FDefaultRowHeight = 24;
  std::vector<std::u16string> FCells;
  std::vector<int32_t> FColWidths;
  TGridOptions FOptions{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect};
  bool FSyncing = false;
};

}  // namespace kvr
