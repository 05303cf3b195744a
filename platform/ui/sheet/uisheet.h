// The spreadsheet control: a table view over the active sheet of the workbook it owns, showing each
// cell's value with its alignment and wrap, editing the typed input in place, with the sheet's frozen
// rows and columns kept in view, Ctrl+Z to undo and Delete to clear; and the formula bar, a line that
// shows and edits the current cell's input of a spreadsheet. GUI thread only.
#pragma once

#include "platform/ui/sheet/uisheetbook.h"
#include "platform/ui/uicontrols.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kvr {

class TSheetFormulaBar;

class TSpreadSheet : public TWinControl {
 public:
  explicit TSpreadSheet(TComponent* AOwner);
  ~TSpreadSheet() override;
  std::u16string ClassName() const override { return u"TSpreadSheet"; }

  TSpreadBook& Book() { return *FBook; }
  const TSpreadBook& Book() const { return *FBook; }
  // The current cell of the active sheet.
  TSheetRef CurrentCell() const;
  void SetCurrentCell(TSheetRef Ref);
  // Where a cell is drawn, in the control's coordinates (empty when scrolled out).
  TRect CellRect(TSheetRef Ref) const;
  // Fits the table to the book anew (after a load or a change of the active sheet, say); other changes
  // show by themselves.
  void Refresh();
  // Enter and Escape end an edit in place; the form does not take them.
  bool WantsKey(uint16_t Key) const override { return Key == VK_RETURN || Key == VK_ESCAPE; }

  // After the current cell moved.
  TNotifyEvent OnCurrentCellChange;

 private:
  friend class TSheetFormulaBar;
  friend class TSheetModel;
  friend class TSheetView;
  void BookChanged();
  void ApplyFrozen();
  std::unique_ptr<TSpreadBook> FBook;
  TSheetFormulaBar* FBar = nullptr;
};

class TSheetFormulaBar : public TWinControl {
 public:
  explicit TSheetFormulaBar(TComponent* AOwner);
  ~TSheetFormulaBar() override;
  std::u16string ClassName() const override { return u"TSheetFormulaBar"; }
  // The sheet whose current cell the bar shows (nullptr: none). The sheet must outlive the bar or be
  // unset first.
  void SetSheet(TSpreadSheet* Sheet);
  TSpreadSheet* Sheet() const { return FSheet; }
  std::u16string Text() const;
  // Enter stores the text as the current cell's input; Escape shows the input again.
  void ShowCurrent();
  bool WantsKey(uint16_t Key) const override { return Key == VK_RETURN || Key == VK_ESCAPE; }

 private:
  friend class TSpreadSheet;
  void Store();
  TSpreadSheet* FSheet = nullptr;
};

}  // namespace kvr
