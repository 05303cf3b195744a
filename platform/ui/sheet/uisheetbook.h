// The spreadsheet's workbook: sheets of cells holding text, numbers, dates or formulas (arithmetic on
// cells and SUM over ranges), each with its alignment and wrap, frozen panes per sheet, an undo list,
// find and replace, the stored form and XLSX output. Formulas are evaluated without recursion over the
// cells, and cells that refer to themselves, directly or through others, show "#CYCLE!". Qt-free; a
// book belongs to one thread.
//
// The stored form is UTF-8 text, one record a line, fields split by tabs; in texts a backslash escapes
// itself, a tab (\t), a line feed (\n) and a carriage return (\r):
//   KVRSHEET<TAB>1                                      marker and version
//   sheet<TAB>name<TAB>frozen rows<TAB>frozen columns   starts a sheet
//   cell<TAB>row<TAB>column<TAB>horizontal<TAB>vertical<TAB>wrap<TAB>input
// Rows and columns count from 0; the alignments are the ordinals below; wrap is 0 or 1; the input is
// the text as typed (a formula with its "="). "active<TAB>n" names the active sheet. Loading reads the
// whole text into a new book first, so a refused text leaves the book as it was.
#pragma once

#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstream.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace kvr {

// A stored form that is not ours, damaged or too big; the book keeps its content.
class ESheetFormat : public Exception {
 public:
  explicit ESheetFormat(std::u16string Message) : Exception(std::move(Message)) {}
};

inline constexpr std::u16string_view SSheetMarker = u"KVRSHEET";
inline constexpr int32_t SheetFormatVersion = 1;
// As XLSX allows.
inline constexpr int32_t SheetMaxRows = 1048576, SheetMaxCols = 16384;
inline constexpr int32_t SheetMaxCells = 1000000;

enum TSheetHorzAlign : uint8_t { shaGeneral, shaLeft, shaCenter, shaRight };
enum TSheetVertAlign : uint8_t { svaBottom, svaCenter, svaTop };
enum TSheetValueKind : uint8_t { svkEmpty, svkText, svkNumber, svkDate, svkError };

struct TSheetStyle {
  TSheetHorzAlign Horz = shaGeneral;
  TSheetVertAlign Vert = svaBottom;
  bool Wrap = false;
  bool operator==(const TSheetStyle&) const = default;
};

// A cell's value: text for texts and error values ("#CYCLE!", "#DIV/0!", "#VALUE!", "#ERROR!"),
// Number for numbers and dates (days since 1899-12-30).
struct TSheetValue {
  TSheetValueKind Kind = svkEmpty;
  double Number = 0;
  std::u16string Text;
};

struct TSheetRef {
  int32_t Row = 0, Col = 0;
  auto operator<=>(const TSheetRef&) const = default;
};

// "A1" for row 0, column 0; "AA10" for row 9, column 26.
std::u16string CellName(TSheetRef Ref);
// False for a text that is no cell name within the sheet's bounds (a "$" before either part is taken).
bool ParseCellName(std::u16string_view Text, TSheetRef& Ref);

class TSpreadBook;

// One step of a compiled formula, run over a stack of values.
enum TSheetOpKind : uint8_t { sokNumber, sokCell, sokSumRange, sokAdd, sokSub, sokMul, sokDiv, sokNeg };
struct TSheetOp {
  TSheetOpKind Kind;
  double Number = 0;
  // The cell read, or the range summed.
  TSheetRef From{}, To{};
};

class TSheetPage {
 public:
  struct TCell {
    std::u16string Input;
    TSheetStyle Style;
    TSheetValue Value;
    // The compiled formula (empty for constants) and the cells and ranges it reads.
    std::vector<TSheetOp> Code;
    std::vector<std::pair<TSheetRef, TSheetRef>> Reads;
  };

  const std::u16string& Name() const { return FName; }
  int32_t FrozenRows() const { return FFrozenRows; }
  int32_t FrozenCols() const { return FFrozenCols; }
  // The cells that hold an input or a style, by place.
  const std::map<TSheetRef, TCell>& Cells() const { return FCells; }
  // Nullptr for an empty cell.
  const TCell* Cell(TSheetRef Ref) const;
  // One past the last row and column that hold a cell.
  TSheetRef Extent() const;

 private:
  friend class TSpreadBook;
  std::u16string FName;
  int32_t FFrozenRows = 0, FFrozenCols = 0;
  std::map<TSheetRef, TCell> FCells;
};

struct TSheetFindOptions {
  bool MatchCase = false;
  // The whole input must equal the text searched for.
  bool WholeCell = false;
};

class TSpreadBook {
 public:
  // One sheet, "Sheet1".
  TSpreadBook();
  ~TSpreadBook();
  TSpreadBook(const TSpreadBook&) = delete;
  TSpreadBook& operator=(const TSpreadBook&) = delete;

  // ---- Sheets ----
  int32_t SheetCount() const { return static_cast<int32_t>(FSheets.size()); }
  // Raise ERangeError outside 0 to SheetCount - 1.
  const TSheetPage& Sheet(int32_t Index) const;
  int32_t AddSheet(const std::u16string& Name);
  void RenameSheet(int32_t Index, const std::u16string& Name);
  // The last sheet cannot go: ERangeError.
  void DeleteSheet(int32_t Index);
  int32_t ActiveSheet() const { return FActive; }
  void SetActiveSheet(int32_t Index);
  // Rows above and columns left of the frozen panes of a sheet (0: none); each undoable.
  void SetFrozen(int32_t Sheet, int32_t Rows, int32_t Cols);

  // ---- Cells (of the active sheet; a place outside the sheet's bounds raises ERangeError) ----
  // Sets what a cell holds as typed: "=" starts a formula, a leading "'" keeps the rest as text, a
  // number (C locale) is a number, "yyyy-mm-dd" a date, anything else text; empty clears the value.
  // The whole book is computed anew. One undo step.
  void SetInput(TSheetRef Ref, const std::u16string& Input);
  const std::u16string& Input(TSheetRef Ref) const;
  const TSheetValue& Value(TSheetRef Ref) const;
  // The text a cell shows: numbers to 15 significant digits, dates as yyyy-mm-dd, texts and errors.
  std::u16string DisplayText(TSheetRef Ref) const;
  TSheetStyle Style(TSheetRef Ref) const;
  // Sets the style of every cell from From to To (inclusive). One undo step.
  void SetStyle(TSheetRef From, TSheetRef To, const TSheetStyle& Style);

  // ---- Undo ----
  bool CanUndo() const { return !FUndo.empty(); }
  // Takes back the last step; false when there is none.
  bool Undo();
  // Changes made between Begin and End are one undo step; they nest.
  void BeginStep();
  void EndStep();

  // ---- Find and replace (active sheet, row by row) ----
  // The first cell after At (wrapping round) whose input holds Text; false when none does.
  bool Find(std::u16string_view Text, TSheetRef& At, const TSheetFindOptions& Options = {}) const;
  // Replaces Text with By in every input that holds it; the count of cells changed. One undo step.
  int32_t ReplaceAll(std::u16string_view Text, std::u16string_view By, const TSheetFindOptions& Options = {});

  // ---- Stored form and XLSX ----
  void SaveToStream(TStream& Stream) const;
  std::string SaveToText() const;
  // ESheetFormat for a text of another format, a later version or a damaged one; the book is unchanged.
  void LoadFromStream(TStream& Stream);
  void LoadFromText(std::string_view Text);
  // Every sheet, with numbers, dates, texts, formulas with their computed values, alignment, wrap and
  // frozen panes. Raises Exception when the workbook cannot be made.
  std::vector<uint8_t> ToXlsx() const;

  // Called after every change of cells or sheets (not during a step, once at its end).
  std::function<void()> OnChange;

 private:
  struct TUndoCell {
    int32_t Sheet;
    TSheetRef Ref;
    bool Existed;
    std::u16string Input;
    TSheetStyle Style;
  };
  struct TUndoStep {
    std::vector<TUndoCell> Cells;
    // Frozen panes before the step: sheet, rows, columns.
    std::vector<std::tuple<int32_t, int32_t, int32_t>> Frozen;
  };
  TSheetPage& Page(int32_t Index);
  void CheckRef(TSheetRef Ref) const;
  void Remember(int32_t Sheet, TSheetRef Ref);
  void Put(int32_t Sheet, TSheetRef Ref, const std::u16string& Input, const TSheetStyle& Style, bool Keep);
  void Recalculate();
  void Changed();
  std::vector<std::unique_ptr<TSheetPage>> FSheets;
  int32_t FActive = 0;
  std::vector<TUndoStep> FUndo;
  TUndoStep FStep;
  // The cells the step in progress has remembered.
  std::set<std::pair<int32_t, TSheetRef>> FStepSeen;
  int32_t FStepDepth = 0;
  bool FStepChanged = false;
};

}  // namespace kvr
