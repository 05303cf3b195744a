/*
 * Keeps a workbook of sheets, each a map of cells ordered by row and then column, and turns typed
 * input into values. A constant gets its value when it is put into its cell; a formula is only
 * compiled there, to postfix code that a later pass over all sheets runs. Edits therefore remember
 * the old cell, put the new one and close a step, and closing the outermost step files the undo
 * record, recalculates and then notifies. Undo and loading put cells outside a step and must
 * recalculate and notify by themselves. Reading, editing and searching of cells work on the active
 * sheet, while the stored text and the XLSX export cover all sheets.
 */
#include "platform/ui/sheet/uisheetbook.h"

#include "engine/base/kvrstring.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/grid/uigridexport.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

namespace kvr {

namespace {

constexpr std::u16string_view SCycle = u"#CYCLE!", SDivZero = u"#DIV/0!", SValue = u"#VALUE!", SError = u"#ERROR!";
// Bounds the recursion of the compiler: 256 nested parentheses compile, 257 do not.
constexpr int32_t MaxFormulaDepth = 256;
constexpr size_t MaxUndoSteps = 1000;

bool IsLetter(char16_t C) { return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z'); }
bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }
char16_t Upper(char16_t C) { return C >= u'a' && C <= u'z' ? static_cast<char16_t>(C - 32) : C; }

// Reads a cell name at Text[I...]; I moves past it on success.
bool ReadCellName(std::u16string_view Text, size_t& I, TSheetRef& Ref) {
  size_t J = I;
  if (J < Text.size() && Text[J] == u'$') ++J;
  int64_t Col = 0;
  size_t Letters = 0;
  // Stopping at four letters, and below at eight digits, keeps the sums far from overflow; longer
  // runs are refused by the tests after the loops.
  while (J < Text.size() && IsLetter(Text[J]) && Letters < 4) {
    Col = Col * 26 + (Upper(Text[J]) - u'A' + 1);
    ++J;
    ++Letters;
  }
  if (Letters == 0 || (J < Text.size() && IsLetter(Text[J]))) return false;
  if (J < Text.size() && Text[J] == u'$') ++J;
  int64_t Row = 0;
  size_t Digits = 0;
  while (J < Text.size() && IsDigit(Text[J]) && Digits < 8) {
    Row = Row * 10 + (Text[J] - u'0');
    ++J;
    ++Digits;
  }
  if (Digits == 0 || Row < 1 || Row > SheetMaxRows || Col > SheetMaxCols) return false;
  // A name directly followed by a letter or digit is no name: "A1B" fails as a whole instead of
  // being read as A1.
  if (J < Text.size() && (IsDigit(Text[J]) || IsLetter(Text[J]))) return false;
  Ref = TSheetRef{static_cast<int32_t>(Row - 1), static_cast<int32_t>(Col - 1)};
  I = J;
  return true;
}

// A formula compiled to postfix operations. Nesting deeper than MaxFormulaDepth is a syntax fault.
class TFormulaCompiler {
 public:
  TFormulaCompiler(std::u16string_view Text, std::vector<TSheetOp>& Code, std::vector<std::pair<TSheetRef, TSheetRef>>& Reads)
      : FText(Text), FCode(Code), FReads(Reads) {}
  // The text must be used up to its end, so "1 2" fails although its start is a valid expression.
  // A failed run can leave operations in the output lists, which the caller has to clear.
  bool Compile() {
    if (!Expr(0)) return false;
    Blanks();
    return FAt == FText.size();
  }

 private:
  void Blanks() {
    while (FAt < FText.size() && FText[FAt] == u' ') ++FAt;
  }
  bool Take(char16_t C) {
    Blanks();
    if (FAt < FText.size() && FText[FAt] == C) {
      ++FAt;
      return true;
    }
    return false;
  }
  void Emit(TSheetOpKind Kind) { FCode.push_back(TSheetOp{Kind}); }
  // Each level emits its operands before the operator and leaves products to the level below,
  // which gives postfix order and precedence: "1+2*3" becomes 1, 2, 3, multiply, add. Emitting
  // inside the loop makes equal operators group to the left, so "8-3-2" is 3.
  bool Expr(int32_t Depth) {
    if (Depth > MaxFormulaDepth || !Term(Depth)) return false;
    for (;;) {
      if (Take(u'+')) {
        if (!Term(Depth)) return false;
        Emit(sokAdd);
      } else if (Take(u'-')) {
        if (!Term(Depth)) return false;
        Emit(sokSub);
      } else {
        return true;
      }
    }
  }
  bool Term(int32_t Depth) {
    if (!Unary(Depth)) return false;
    for (;;) {
      if (Take(u'*')) {
        if (!Unary(Depth)) return false;
        Emit(sokMul);
      } else if (Take(u'/')) {
        if (!Unary(Depth)) return false;
        Emit(sokDiv);
      } else {
        return true;
      }
    }
  }
  // Signs are counted in a loop, so a long run of them costs no depth.
  bool Unary(int32_t Depth) {
    bool Negative = false;
    for (;;) {
      if (Take(u'-'))
        Negative = !Negative;
      else if (!Take(u'+'))
        break;
    }
    if (!Primary(Depth)) return false;
    if (Negative) Emit(sokNeg);
    return true;
  }
  bool Primary(int32_t Depth) {
    Blanks();
    if (FAt >= FText.size()) return false;
    // Only parentheses and the arguments of SUM raise the depth; operators in a row are handled by
    // loops.
    if (Take(u'(')) return Expr(Depth + 1) && Take(u')');
    const char16_t C = FText[FAt];
    if (IsDigit(C) || C == u'.') return Number();
    if (FText.size() - FAt >= 3 && Upper(FText[FAt]) == u'S' && Upper(FText[FAt + 1]) == u'U' && Upper(FText[FAt + 2]) == u'M') {
      const size_t Save = FAt;
      FAt += 3;
      if (Take(u'(')) return Sum(Depth + 1);
      // SUM without a parenthesis may be the letters of a column, so the position goes back and
      // the text is tried as a cell name.
      FAt = Save;
    }
    TSheetRef Ref;
    if (!ReadCellName(FText, FAt, Ref)) return false;
    TSheetRef To = Ref;
    if (Take(u':')) return false;  // a range only inside SUM
    FCode.push_back(TSheetOp{sokCell, 0, Ref, To});
    // The cells read are listed beside the code, so that the recalculation can order the formulas
    // without running them.
    FReads.emplace_back(Ref, To);
    return true;
  }
  bool Number() {
    size_t End = FAt;
    while (End < FText.size() && (IsDigit(FText[End]) || FText[End] == u'.')) ++End;
    // An exponent is taken only when a digit follows. In "2e" the number ends at 2, and the "e"
    // left over makes the formula fail. Something like "1.2.3" is gathered whole and refused by
    // the conversion.
    if (End < FText.size() && (FText[End] == u'e' || FText[End] == u'E')) {
      size_t E = End + 1;
      if (E < FText.size() && (FText[E] == u'+' || FText[E] == u'-')) ++E;
      if (E < FText.size() && IsDigit(FText[E])) {
        End = E;
        while (End < FText.size() && IsDigit(FText[End])) ++End;
      }
    }
    double V;
    if (!TryStrToFloat(FText.substr(FAt, End - FAt), V)) return false;
    FAt = End;
    FCode.push_back(TSheetOp{sokNumber, V});
    return true;
  }
  // The arguments of SUM: ranges, cells (both skipping texts) or expressions, added up.
  bool Sum(int32_t Depth) {
    if (Depth > MaxFormulaDepth) return false;
    int32_t Args = 0;
    if (!Take(u')')) {
      do {
        Blanks();
        // An argument is first tried as a cell or range. In "SUM(A1+2)" the name is followed by a
        // plus, so the position returns here and the argument is read again as an expression.
        const size_t Save = FAt;
        TSheetRef From;
        bool Range = false;
        if (ReadCellName(FText, FAt, From)) {
          TSheetRef To = From;
          const size_t AfterName = FAt;
          if (Take(u':')) {
            Blanks();
            if (!ReadCellName(FText, FAt, To)) return false;
          }
          Blanks();
          // Only a name or range that fills the whole argument becomes a range operation, which
          // skips texts. If A1 holds a text, "SUM(A1)" is 0 while "SUM(A1+0)" gives "#VALUE!".
          if (FAt < FText.size() && (FText[FAt] == u',' || FText[FAt] == u')')) {
            // The corners may be given in any order: "B3:A1" is stored as A1 to B3, as the walks
            // over the cells need the low corner first.
            const TSheetRef Lo{std::min(From.Row, To.Row), std::min(From.Col, To.Col)};
            const TSheetRef Hi{std::max(From.Row, To.Row), std::max(From.Col, To.Col)};
            FCode.push_back(TSheetOp{sokSumRange, 0, Lo, Hi});
            FReads.emplace_back(Lo, Hi);
            Range = true;
          } else if (AfterName != FAt && To != From) {
            return false;
          }
        }
        if (!Range) {
          FAt = Save;
          if (!Expr(Depth)) return false;
        }
        // From the second argument on, each is added to the sum so far, leaving one value on the
        // stack however many there are.
        if (Args++ > 0) Emit(sokAdd);
      } while (Take(u','));
      if (!Take(u')')) return false;
    }
    // "SUM()" has to leave a value too, so it pushes 0.
    if (Args == 0) FCode.push_back(TSheetOp{sokNumber, 0});
    return true;
  }

  std::u16string_view FText;
  size_t FAt = 0;
  std::vector<TSheetOp>& FCode;
  std::vector<std::pair<TSheetRef, TSheetRef>>& FReads;
};

bool ParseIsoDate(std::u16string_view Text, double& Value) {
  if (Text.size() != 10 || Text[4] != u'-' || Text[7] != u'-') return false;
  auto Digits = [&](size_t From, size_t Count, int32_t& V) {
    V = 0;
    for (size_t I = From; I < From + Count; ++I) {
      if (!IsDigit(Text[I])) return false;
      V = V * 10 + (Text[I] - u'0');
    }
    return true;
  };
  int32_t Y, M, D;
  // The shape alone does not make a date: "2024-02-30" passes the digit tests but is refused by
  // the encoding, and the input ends up as text.
  return Digits(0, 4, Y) && Digits(5, 2, M) && Digits(8, 2, D) && TryEncodeDate(Y, M, D, Value);
}

std::u16string IsoDate(double Value) {
  const TDateTimeParts P = DecodeDateTime(Value);
  char Text[16];
  std::snprintf(Text, sizeof Text, "%04d-%02d-%02d", static_cast<int>(P.Year), static_cast<int>(P.Month), static_cast<int>(P.Day));
  return Utf8ToUtf16(Text);
}

TSheetValue ErrorValue(std::u16string_view Text) { return TSheetValue{svkError, 0, std::u16string(Text)}; }

// The value of a constant input.
TSheetValue ConstantValue(const std::u16string& Input) {
  if (Input.empty()) return {};
  // A leading apostrophe forces text and is not part of the value: "'123" is the text 123.
  if (Input[0] == u'\'') return TSheetValue{svkText, 0, Input.substr(1)};
  double V;
  if (ParseIsoDate(Input, V)) return TSheetValue{svkDate, V, {}};
  // Only input starting like a number is converted, so " 5" with a leading blank stays text. A
  // number too large for a double stays text as well.
  if (IsDigit(Input[0]) || Input[0] == u'-' || Input[0] == u'+' || Input[0] == u'.') {
    if (TryStrToFloat(Input, V) && std::isfinite(V)) return TSheetValue{svkNumber, V, {}};
  }
  return TSheetValue{svkText, 0, Input};
}

bool Whole(std::u16string_view Text, int64_t Low, int64_t High, int32_t& Value) {
  int64_t V;
  // Asking for a digit at the start refuses signs and blanks, so "-1" fails whatever the range.
  // The callers' upper bounds have to fit 32 bits for the cast below.
  if (Text.empty() || !IsDigit(Text[0]) || !TryStrToInt64(Text, V) || V < Low || V > High) return false;
  Value = static_cast<int32_t>(V);
  return true;
}

}  // namespace

// ---- Names ----

std::u16string CellName(TSheetRef Ref) {
  std::u16string Letters;
  // Column letters count from 1 without a zero digit, hence the C - 1 in both places. Column 27
  // starts as 28: 27 % 26 = 1 gives B, then 27 / 26 = 1 gives A, so "AB". Column 25 gives "Z" and
  // stops.
  for (int64_t C = static_cast<int64_t>(Ref.Col) + 1; C > 0; C = (C - 1) / 26)
    Letters.insert(Letters.begin(), static_cast<char16_t>(u'A' + (C - 1) % 26));
  return Letters + IntToStr(static_cast<int64_t>(Ref.Row) + 1);
}

bool ParseCellName(std::u16string_view Text, TSheetRef& Ref) {
  size_t I = 0;
  return ReadCellName(Text, I, Ref) && I == Text.size();
}

// ---- TSheetPage ----

const TSheetPage::TCell* TSheetPage::Cell(TSheetRef Ref) const {
  auto It = FCells.find(Ref);
  return It == FCells.end() ? nullptr : &It->second;
}

TSheetRef TSheetPage::Extent() const {
  TSheetRef E;
  // The result is one past the last used row and column, each taken by itself: cells at (4, 0) and
  // (0, 2) give (5, 3). Cells that hold only a style count too.
  for (const auto& [Ref, Cell] : FCells) {
    E.Row = std::max(E.Row, Ref.Row + 1);
    E.Col = std::max(E.Col, Ref.Col + 1);
  }
  return E;
}

// ---- TSpreadBook ----

TSpreadBook::TSpreadBook() { AddSheet(u"Sheet1"); }

TSpreadBook::~TSpreadBook() = default;

const TSheetPage& TSpreadBook::Sheet(int32_t Index) const {
  if (Index < 0 || Index >= SheetCount()) throw ERangeError();
  return *FSheets[static_cast<size_t>(Index)];
}

TSheetPage& TSpreadBook::Page(int32_t Index) { return const_cast<TSheetPage&>(Sheet(Index)); }

int32_t TSpreadBook::AddSheet(const std::u16string& Name) {
  FSheets.push_back(std::make_unique<TSheetPage>());
  FSheets.back()->FName = Name;
  Changed();
  return SheetCount() - 1;
}

void TSpreadBook::RenameSheet(int32_t Index, const std::u16string& Name) {
  Page(Index).FName = Name;
  Changed();
}

void TSpreadBook::DeleteSheet(int32_t Index) {
  // Called for its range check alone. The last sheet cannot be deleted, because the active index
  // must always name one.
  Sheet(Index);
  if (SheetCount() == 1) throw ERangeError();
  FSheets.erase(FSheets.begin() + Index);
  // Undo steps name sheets by position; those of a deleted sheet cannot be taken back.
  FUndo.clear();
  FActive = std::min(FActive, SheetCount() - 1);
  Changed();
}

void TSpreadBook::SetActiveSheet(int32_t Index) {
  Sheet(Index);
  FActive = Index;
  Changed();
}

void TSpreadBook::SetFrozen(int32_t SheetIndex, int32_t Rows, int32_t Cols) {
  TSheetPage& P = Page(SheetIndex);
  if (Rows < 0 || Rows >= SheetMaxRows || Cols < 0 || Cols >= SheetMaxCols) throw ERangeError();
  BeginStep();
  // Each call in a step adds a record, with no test for repeats as cells have; Undo copes by going
  // backwards.
  FStep.Frozen.emplace_back(SheetIndex, P.FFrozenRows, P.FFrozenCols);
  P.FFrozenRows = Rows;
  P.FFrozenCols = Cols;
  FStepChanged = true;
  EndStep();
}

void TSpreadBook::CheckRef(TSheetRef Ref) const {
  if (Ref.Row < 0 || Ref.Row >= SheetMaxRows || Ref.Col < 0 || Ref.Col >= SheetMaxCols) throw ERangeError();
}

void TSpreadBook::Remember(int32_t SheetIndex, TSheetRef Ref) {
  // Only the first change of a cell in a step is kept. If A1 goes from 1 to 2 to 3 within one
  // step, undoing it brings back 1.
  if (!FStepSeen.emplace(SheetIndex, Ref).second) return;
  const TSheetPage::TCell* C = Sheet(SheetIndex).Cell(Ref);
  FStep.Cells.push_back(TUndoCell{SheetIndex, Ref, C != nullptr, C != nullptr ? C->Input : std::u16string(),
                                  C != nullptr ? C->Style : TSheetStyle{}});
}

void TSpreadBook::Put(int32_t SheetIndex, TSheetRef Ref, const std::u16string& Input, const TSheetStyle& Style, bool Keep) {
  TSheetPage& P = Page(SheetIndex);
  // An empty cell without style is not stored at all, which keeps the map and its extent small.
  // Keep overrides this for loading.
  if (!Keep && Input.empty() && Style == TSheetStyle{}) {
    P.FCells.erase(Ref);
    return;
  }
  // The limit applies to new cells only, so a full sheet can still be edited.
  if (P.FCells.size() >= static_cast<size_t>(SheetMaxCells) && P.FCells.find(Ref) == P.FCells.end())
    throw ERangeError();
  TSheetPage::TCell& C = P.FCells[Ref];
  C.Input = Input;
  C.Style = Style;
  C.Code.clear();
  C.Reads.clear();
  // Code is filled only for a formula that compiled, and the rest of the class uses that to tell
  // formulas from constants. One that does not compile holds "#ERROR!" like a constant and keeps
  // its input for correction. The value of a compiled one is not set here; Recalculate must
  // follow.
  if (!Input.empty() && Input[0] == u'=') {
    TFormulaCompiler Compiler(std::u16string_view(Input).substr(1), C.Code, C.Reads);
    if (!Compiler.Compile()) {
      C.Code.clear();
      C.Reads.clear();
      C.Value = ErrorValue(SError);
    }
  } else {
    C.Value = ConstantValue(Input);
  }
}

void TSpreadBook::SetInput(TSheetRef Ref, const std::u16string& Input) {
  CheckRef(Ref);
  BeginStep();
  try {
    Remember(FActive, Ref);
    // The present style is handed on, so typing into a cell or clearing it keeps its format.
    Put(FActive, Ref, Input, Style(Ref), false);
    FStepChanged = true;
  } catch (...) {
    EndStep();
    throw;
  }
  EndStep();
}

const std::u16string& TSpreadBook::Input(TSheetRef Ref) const {
  static const std::u16string Empty;
  CheckRef(Ref);
  const TSheetPage::TCell* C = Sheet(FActive).Cell(Ref);
  // The reference points into the cell itself: a later change shows through it, and it ends when
  // the cell is erased or its sheet goes.
  return C != nullptr ? C->Input : Empty;
}

const TSheetValue& TSpreadBook::Value(TSheetRef Ref) const {
  static const TSheetValue Empty;
  CheckRef(Ref);
  const TSheetPage::TCell* C = Sheet(FActive).Cell(Ref);
  return C != nullptr ? C->Value : Empty;
}

std::u16string TSpreadBook::DisplayText(TSheetRef Ref) const {
  const TSheetValue& V = Value(Ref);
  switch (V.Kind) {
    case svkNumber: return DoubleToStr(V.Number);
    case svkDate: return IsoDate(V.Number);
    case svkText:
    case svkError: return V.Text;
    default: return {};
  }
}

TSheetStyle TSpreadBook::Style(TSheetRef Ref) const {
  CheckRef(Ref);
  const TSheetPage::TCell* C = Sheet(FActive).Cell(Ref);
  return C != nullptr ? C->Style : TSheetStyle{};
}

void TSpreadBook::SetStyle(TSheetRef From, TSheetRef To, const TSheetStyle& Style) {
  CheckRef(From);
  CheckRef(To);
  const TSheetRef Lo{std::min(From.Row, To.Row), std::min(From.Col, To.Col)};
  const TSheetRef Hi{std::max(From.Row, To.Row), std::max(From.Col, To.Col)};
  // Counted in 64 bits and checked before a step is opened, so a range that is too large changes
  // nothing.
  if ((static_cast<int64_t>(Hi.Row - Lo.Row) + 1) * (Hi.Col - Lo.Col + 1) > SheetMaxCells) throw ERangeError();
  BeginStep();
  try {
    for (int32_t R = Lo.Row; R <= Hi.Row; ++R)
      for (int32_t C = Lo.Col; C <= Hi.Col; ++C) {
        Remember(FActive, TSheetRef{R, C});
        // Setting the default style on an empty cell removes it from the map.
        Put(FActive, TSheetRef{R, C}, Input(TSheetRef{R, C}), Style, false);
      }
    FStepChanged = true;
  } catch (...) {
    EndStep();
    throw;
  }
  EndStep();
}

void TSpreadBook::BeginStep() { ++FStepDepth; }

void TSpreadBook::EndStep() {
  // Steps nest: only the outermost end does the work, so many edits between BeginStep and EndStep
  // make one undo step, one recalculation and one notification. An end without a begin is ignored.
  if (FStepDepth == 0 || --FStepDepth > 0) return;
  if (!FStep.Cells.empty() || !FStep.Frozen.empty()) {
    FUndo.push_back(std::move(FStep));
    // The oldest step is dropped once there are more than 1000.
    if (FUndo.size() > MaxUndoSteps) FUndo.erase(FUndo.begin());
  }
  FStep = TUndoStep{};
  FStepSeen.clear();
  if (FStepChanged) {
    // The step's state is cleared before the notification, since an OnChange handler may edit the
    // book and open a step of its own.
    FStepChanged = false;
    Recalculate();
    Changed();
  }
}

bool TSpreadBook::Undo() {
  // Refused inside an open step, whose remembered cells would no longer match the book. What is
  // undone is not recorded, so there is no redo.
  if (FUndo.empty() || FStepDepth > 0) return false;
  TUndoStep Step = std::move(FUndo.back());
  FUndo.pop_back();
  for (auto It = Step.Cells.rbegin(); It != Step.Cells.rend(); ++It)
    Put(It->Sheet, It->Ref, It->Existed ? It->Input : std::u16string(), It->Style, false);
  // Backwards, because one step may hold several records of a sheet. Frozen rows going 0, 1, 2
  // were remembered as 0 and 1; putting back 1 and then 0 ends at the right one.
  for (auto It = Step.Frozen.rbegin(); It != Step.Frozen.rend(); ++It) {
    TSheetPage& P = Page(std::get<0>(*It));
    P.FFrozenRows = std::get<1>(*It);
    P.FFrozenCols = std::get<2>(*It);
  }
  Recalculate();
  Changed();
  return true;
}

void TSpreadBook::Changed() {
  if (FStepDepth == 0 && OnChange) OnChange();
}

// Every formula in an order where the cells it reads come first, found by a walk with its own stack.
// A cell met again while still on the stack closes a cycle: every cell of the cycle gets "#CYCLE!", and
// the cells that read them get it through their values.
void TSpreadBook::Recalculate() {
  for (auto& Sheet : FSheets) {
    auto& Cells = Sheet->FCells;
    using TIt = std::map<TSheetRef, TSheetPage::TCell>::iterator;
    // The formulas each formula reads.
    std::map<const TSheetPage::TCell*, std::vector<TIt>> Reads;
    for (TIt It = Cells.begin(); It != Cells.end(); ++It) {
      if (It->second.Code.empty()) continue;
      // Each formula gets an entry here, even with no formulas to wait for. Formulas see only
      // their own sheet, so every sheet is worked out by itself.
      std::vector<TIt>& Deps = Reads[&It->second];
      for (const auto& [Lo, Hi] : It->second.Reads) {
        // In row-first order a range's cells are mixed with those of other columns. For B2:C9,
        // meeting A2 jumps to just before the first cell from B2 on, and meeting Z2 to just before
        // row 3; the loop's increment then lands on the right cell. This spares a step over each
        // cell outside.
        for (TIt D = Cells.lower_bound(Lo); D != Cells.end() && D->first.Row <= Hi.Row; ++D) {
          if (D->first.Col < Lo.Col) {
            D = std::prev(Cells.lower_bound(TSheetRef{D->first.Row, Lo.Col}));
            continue;
          }
          if (D->first.Col > Hi.Col) {
            D = std::prev(Cells.lower_bound(TSheetRef{D->first.Row + 1, 0}));
            continue;
          }
          // Constants already have their values, so only formulas have to be waited for.
          if (!D->second.Code.empty()) Deps.push_back(D);
        }
      }
    }
    enum : uint8_t { Unseen, OnStack, Done };
    std::map<const TSheetPage::TCell*, uint8_t> State;
    std::map<const TSheetPage::TCell*, bool> InCycle;
    struct TFrame {
      TIt Cell;
      size_t Next;
    };
    std::vector<TFrame> Stack;
    std::vector<double> Values;
    for (TIt Start = Cells.begin(); Start != Cells.end(); ++Start) {
      if (Start->second.Code.empty() || State[&Start->second] != Unseen) continue;
      Stack.push_back(TFrame{Start, 0});
      State[&Start->second] = OnStack;
      while (!Stack.empty()) {
        // With A1 "=B1+1", B1 "=C1*2" and C1 3, A1 goes on the stack and then B1 above it. B1 has
        // no formula to wait for and becomes 6, after which A1 is finished as 7.
        TFrame& F = Stack.back();
        std::vector<TIt>& Deps = Reads[&F.Cell->second];
        if (F.Next < Deps.size()) {
          // Next is advanced before the push below, which may move the stack and leave F dangling;
          // the loop fetches F anew after each continue.
          TIt D = Deps[F.Next++];
          uint8_t& S = State[&D->second];
          if (S == Unseen) {
            S = OnStack;
            Stack.push_back(TFrame{D, 0});
          } else if (S == OnStack) {
            // The cells from the top of the stack down to D are the path that led back to D, D
            // included, so exactly these are marked.
            for (size_t K = Stack.size(); K-- > 0;) {
              InCycle[&Stack[K].Cell->second] = true;
              if (Stack[K].Cell == D) break;
            }
          }
          continue;
        }
        // C refers to the map's node, not the frame, so it stays valid after the pop that ends F.
        TSheetPage::TCell& C = F.Cell->second;
        State[&C] = Done;
        Stack.pop_back();
        if (InCycle[&C]) {
          C.Value = ErrorValue(SCycle);
          continue;
        }
        // The postfix code over a value stack; the first error met is the result.
        std::u16string_view Error;
        Values.clear();
        auto ReadCell = [&](TSheetRef Ref, bool SkipText, double& V) {
          // A missing or empty cell reads as 0. So does a cell with an error, which lets the code
          // run on while the error is kept aside.
          V = 0;
          auto It = Cells.find(Ref);
          if (It == Cells.end()) return;
          const TSheetValue& X = It->second.Value;
          if (X.Kind == svkNumber || X.Kind == svkDate)
            V = X.Number;
          else if (X.Kind == svkError && Error.empty())
            Error = X.Text == SCycle ? SCycle : X.Text == SDivZero ? SDivZero : X.Text == SValue ? SValue : SError;
          else if (X.Kind == svkText && !SkipText && Error.empty())
            Error = SValue;
        };
        for (const TSheetOp& Op : C.Code) {
          switch (Op.Kind) {
            case sokNumber: Values.push_back(Op.Number); break;
            case sokCell: {
              double V;
              ReadCell(Op.From, false, V);
              Values.push_back(V);
              break;
            }
            // Texts in the range count as 0, but an error in it still becomes the error of the
            // formula.
            case sokSumRange: {
              double Sum = 0;
              for (auto It = Cells.lower_bound(Op.From); It != Cells.end() && It->first.Row <= Op.To.Row; ++It) {
                if (It->first.Col < Op.From.Col || It->first.Col > Op.To.Col) continue;
                double V;
                ReadCell(It->first, true, V);
                Sum += V;
              }
              Values.push_back(Sum);
              break;
            }
            case sokNeg: Values.back() = -Values.back(); break;
            default: {
              const double B = Values.back();
              Values.pop_back();
              double& A = Values.back();
              if (Op.Kind == sokAdd) A += B;
              else if (Op.Kind == sokSub) A -= B;
              else if (Op.Kind == sokMul) A *= B;
              else if (B == 0) {
                // An earlier error wins: if A1 holds "#VALUE!", "=1/A1" divides by the 0 read for
                // it and still reports "#VALUE!".
                if (Error.empty()) Error = SDivZero;
                A = 0;
              } else {
                A /= B;
              }
            }
          }
        }
        // Infinity and NaN are not stored as numbers, so "=1e308*10" gives "#VALUE!".
        if (Error.empty() && (Values.size() != 1 || !std::isfinite(Values.back()))) Error = SValue;
        C.Value = Error.empty() ? TSheetValue{svkNumber, Values.back(), {}} : ErrorValue(Error);
      }
    }
  }
}

// ---- Find and replace ----

namespace {

size_t FindIn(std::u16string_view Input, std::u16string_view Text, const TSheetFindOptions& Options, size_t From = 0) {
  // An empty text would match everywhere without moving on, so it matches nothing.
  if (Text.empty()) return std::u16string_view::npos;
  if (Options.WholeCell) {
    // A whole-cell match can only start at 0; refusing later starts ends the loop of ReplaceAll
    // after one hit.
    if (From > 0) return std::u16string_view::npos;
    return (Options.MatchCase ? Input == Text : CompareText(Input, Text) == 0) ? 0 : std::u16string_view::npos;
  }
  if (Options.MatchCase) return Input.find(Text, From);
  const std::u16string In = FoldCase(Input), What = FoldCase(Text);
  // Simple folding keeps the length of BMP text, so positions carry over.
  return In.size() == Input.size() && What.size() == Text.size() ? std::u16string_view(In).find(What, From)
                                                                   : std::u16string_view::npos;
}

}  // namespace

bool TSpreadBook::Find(std::u16string_view Text, TSheetRef& At, const TSheetFindOptions& Options) const {
  const auto& Cells = Sheet(FActive).Cells();
  if (Cells.empty()) return false;
  // The search starts after At, which need not hold a cell, and wraps round to the beginning. The
  // cell at At comes last, so a single match is found again on every call.
  auto Start = Cells.upper_bound(At);
  for (int32_t Pass = 0; Pass < 2; ++Pass) {
    for (auto It = Pass == 0 ? Start : Cells.begin(); It != (Pass == 0 ? Cells.end() : Start); ++It)
      if (FindIn(It->second.Input, Text, Options) != std::u16string_view::npos) {
        At = It->first;
        return true;
      }
  }
  return false;
}

int32_t TSpreadBook::ReplaceAll(std::u16string_view Text, std::u16string_view By, const TSheetFindOptions& Options) {
  if (Text.empty()) return 0;
  // The changes are gathered first, because putting a cell can erase it from the map being walked
  // here.
  std::vector<std::pair<TSheetRef, std::u16string>> Changes;
  for (const auto& [Ref, Cell] : Sheet(FActive).Cells()) {
    std::u16string Out;
    size_t From = 0;
    bool Any = false;
    for (size_t Hit = FindIn(Cell.Input, Text, Options); Hit != std::u16string_view::npos;
         Hit = FindIn(Cell.Input, Text, Options, From)) {
      // The search goes on in the old input, so inserted text is not searched again and replacing
      // "a" by "aa" ends. Replacing X by YY in "aXbX" hits at 1 and 3 and builds "aYY", then
      // "aYYbYY".
      Out.append(Cell.Input, From, Hit - From);
      Out += By;
      From = Hit + Text.size();
      Any = true;
    }
    if (!Any) continue;
    Out.append(Cell.Input, From, std::u16string::npos);
    Changes.emplace_back(Ref, std::move(Out));
  }
  BeginStep();
  for (auto& [Ref, Input] : Changes) {
    Remember(FActive, Ref);
    // Going through Put compiles the new input again, so a changed cell name inside a formula
    // takes effect.
    Put(FActive, Ref, Input, Style(Ref), false);
    FStepChanged = true;
  }
  EndStep();
  // Counts changed cells, not matches: two hits in one cell count once.
  return static_cast<int32_t>(Changes.size());
}

// ---- Stored form ----

std::string TSpreadBook::SaveToText() const {
  std::u16string Text = std::u16string(SSheetMarker) + u"\t" + IntToStr(SheetFormatVersion) + u"\n";
  for (const auto& S : FSheets) {
    // One record a line, its fields parted by tabs, with names and inputs escaped to keep that
    // form. Cells follow their sheet, which is how loading knows where they belong. Values are not
    // written, as they follow from the inputs.
    Text += u"sheet\t" + EscapeLineField(S->FName) + u"\t" + IntToStr(S->FFrozenRows) + u"\t" + IntToStr(S->FFrozenCols) + u"\n";
    for (const auto& [Ref, C] : S->FCells)
      Text += u"cell\t" + IntToStr(Ref.Row) + u"\t" + IntToStr(Ref.Col) + u"\t" + IntToStr(C.Style.Horz) + u"\t" +
              IntToStr(C.Style.Vert) + u"\t" + (C.Style.Wrap ? u"1" : u"0") + u"\t" + EscapeLineField(C.Input) + u"\n";
  }
  Text += u"active\t" + IntToStr(FActive) + u"\n";
  return Utf16ToUtf8(Text);
}

void TSpreadBook::SaveToStream(TStream& Stream) const {
  const std::string Text = SaveToText();
  Stream.WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
}

void TSpreadBook::LoadFromStream(TStream& Stream) {
  const int64_t Left = Stream.Size() - Stream.Position();
  // Reads from the current position to the end and refuses more than 256 MiB before allocating
  // anything.
  if (Left > (int64_t{256} << 20)) throw ESheetFormat(u"The spreadsheet data is too big to load");
  std::string Text(static_cast<size_t>(std::max<int64_t>(Left, 0)), '\0');
  if (!Text.empty()) Stream.ReadBuffer(Text.data(), static_cast<int64_t>(Text.size()));
  LoadFromText(Text);
}

void TSpreadBook::LoadFromText(std::string_view Utf8) {
  const std::u16string Text = Utf8ToUtf16(Utf8);
  const std::vector<std::u16string_view> Lines = SplitOn(Text, u'\n');
  auto Fault = [](size_t Line, std::u16string_view What) {
    throw ESheetFormat(u"The spreadsheet data is damaged at line " + IntToStr(static_cast<int64_t>(Line) + 1) + u": " +
                       std::u16string(What));
  };
  {
    const std::vector<std::u16string_view> Head = SplitOn(Lines[0], u'\t');
    if (Head.size() != 2 || Head[0] != SSheetMarker)
      throw ESheetFormat(u"The data is not a spreadsheet of this program (it must start with \"KVRSHEET\" and a version)");
    int32_t Version;
    if (!Whole(Head[1], 1, 1000000, Version)) Fault(0, u"the version is not a number");
    // A later format is refused outright, since its records could mean something else.
    if (Version > SheetFormatVersion)
      throw ESheetFormat(u"The spreadsheet was saved by a later version (" + IntToStr(Version) + u") of this program");
  }
  // The new sheets are built apart and only taken when the whole text reads.
  TSpreadBook Loaded;
  // A new book starts with one sheet, which must go so that only the sheets of the text remain.
  Loaded.FSheets.clear();
  int32_t Active = 0;
  size_t Cells = 0;
  for (size_t L = 1; L < Lines.size(); ++L) {
    std::u16string_view Line = Lines[L];
    // Allows for lines that end in a carriage return and line feed.
    if (!Line.empty() && Line.back() == u'\r') Line.remove_suffix(1);
    if (Line.empty()) continue;
    const std::vector<std::u16string_view> F = SplitOn(Line, u'\t');
    if (F[0] == u"sheet") {
      auto Page = std::make_unique<TSheetPage>();
      if (F.size() != 4 || !UnescapeLineField(F[1], Page->FName) || !Whole(F[2], 0, SheetMaxRows - 1, Page->FFrozenRows) ||
          !Whole(F[3], 0, SheetMaxCols - 1, Page->FFrozenCols))
        Fault(L, u"a sheet record is not whole");
      Loaded.FSheets.push_back(std::move(Page));
    } else if (F[0] == u"cell") {
      TSheetRef Ref;
      int32_t H, V, W;
      std::u16string Input;
      if (F.size() != 7 || !Whole(F[1], 0, SheetMaxRows - 1, Ref.Row) || !Whole(F[2], 0, SheetMaxCols - 1, Ref.Col) ||
          !Whole(F[3], 0, shaRight, H) || !Whole(F[4], 0, svaTop, V) || !Whole(F[5], 0, 1, W) || !UnescapeLineField(F[6], Input))
        Fault(L, u"a cell record is not whole");
      if (Loaded.FSheets.empty()) Fault(L, u"a cell comes before any sheet");
      if (++Cells > static_cast<size_t>(SheetMaxCells)) Fault(L, u"too many cells");
      const int32_t Last = Loaded.SheetCount() - 1;
      if (Loaded.Sheet(Last).Cell(Ref) != nullptr) Fault(L, u"a cell is given twice");
      // Keep is set so that a cell record without input or style is stored too; otherwise the test
      // above would miss its repetition.
      Loaded.Put(Last, Ref, Input, TSheetStyle{static_cast<TSheetHorzAlign>(H), static_cast<TSheetVertAlign>(V), W == 1}, true);
    } else if (F[0] == u"active") {
      if (F.size() != 2 || !Whole(F[1], 0, 1000000, Active)) Fault(L, u"the active sheet is not a number");
    } else {
      Fault(L, u"unknown record");
    }
  }
  if (Loaded.FSheets.empty()) Fault(0, u"there is no sheet");
  // An active index beyond the last sheet does not spoil the load; the first sheet is shown
  // instead.
  if (Active >= Loaded.SheetCount()) Active = 0;
  FSheets = std::move(Loaded.FSheets);
  FActive = Active;
  // The old undo steps name sheets and cells of the replaced contents.
  FUndo.clear();
  Recalculate();
  Changed();
}

// ---- XLSX ----

std::vector<uint8_t> TSpreadBook::ToXlsx() const {
  return XlsxWorkbookBytes([&](lxw_workbook* Book) {
    std::map<std::tuple<uint8_t, uint8_t, bool, bool>, lxw_format*> Formats;
    auto FormatOf = [&](const TSheetStyle& S, bool Date) -> lxw_format* {
      if (S == TSheetStyle{} && !Date) return nullptr;
      // Cells with the same style share one format, made at its first use. Whether the cell is a
      // date is part of the key, because it adds a number format.
      lxw_format*& F = Formats[{S.Horz, S.Vert, S.Wrap, Date}];
      if (F != nullptr) return F;
      F = workbook_add_format(Book);
      // Both tables are indexed by the enum values, so they have to change together with the
      // enums.
      static constexpr uint8_t Horz[] = {LXW_ALIGN_NONE, LXW_ALIGN_LEFT, LXW_ALIGN_CENTER, LXW_ALIGN_RIGHT};
      static constexpr uint8_t Vert[] = {LXW_ALIGN_VERTICAL_BOTTOM, LXW_ALIGN_VERTICAL_CENTER, LXW_ALIGN_VERTICAL_TOP};
      if (S.Horz != shaGeneral) format_set_align(F, Horz[S.Horz]);
      if (S.Vert != svaBottom) format_set_align(F, Vert[S.Vert]);
      if (S.Wrap) format_set_text_wrap(F);
      if (Date) format_set_num_format(F, "yyyy-mm-dd");
      return F;
    };
    for (const auto& S : FSheets) {
      // A name the format refuses (too long, or with []:*?/\) leaves the writer's own.
      lxw_worksheet* Sheet = nullptr;
      const std::string Name = Utf16ToUtf8(S->FName);
      if (!Name.empty() && workbook_validate_sheet_name(Book, Name.c_str()) == LXW_NO_ERROR)
        Sheet = workbook_add_worksheet(Book, Name.c_str());
      if (Sheet == nullptr) Sheet = workbook_add_worksheet(Book, nullptr);
      if (Sheet == nullptr) return false;
      for (const auto& [Ref, C] : S->FCells) {
        const auto Row = static_cast<lxw_row_t>(Ref.Row);
        const auto Col = static_cast<lxw_col_t>(Ref.Col);
        const TSheetValue& V = C.Value;
        lxw_format* F = FormatOf(C.Style, V.Kind == svkDate);
        // A formula is written with its computed value, so a reader that does not recalculate
        // still has something to show. An input that did not compile has no code and goes out as
        // the text "#ERROR!".
        if (!C.Code.empty()) {
          const std::string Formula = Utf16ToUtf8(C.Input);
          if (V.Kind == svkNumber)
            worksheet_write_formula_num(Sheet, Row, Col, Formula.c_str(), F, V.Number);
          else
            worksheet_write_formula_str(Sheet, Row, Col, Formula.c_str(), F, Utf16ToUtf8(V.Text).c_str());
        } else if (V.Kind == svkNumber || V.Kind == svkDate) {
          // A date is written as its day number; the format chosen above makes it show as a date.
          worksheet_write_number(Sheet, Row, Col, V.Number, F);
        } else if (V.Kind == svkText || V.Kind == svkError) {
          worksheet_write_string(Sheet, Row, Col, Utf16ToUtf8(V.Text).c_str(), F);
        } else if (F != nullptr) {
          // A cell without content is written only for the sake of its format.
          worksheet_write_blank(Sheet, Row, Col, F);
        }
      }
      if (S->FFrozenRows > 0 || S->FFrozenCols > 0)
        worksheet_freeze_panes(Sheet, static_cast<lxw_row_t>(S->FFrozenRows), static_cast<lxw_col_t>(S->FFrozenCols));
    }
    return true;
  });
}

}  // namespace kvr
