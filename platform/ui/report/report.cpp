/*
 * Prepares banded reports into pages and hands them to preview, printing, PDF and XLSX.
 * PrepareReport compiles the template's bracketed texts into segments bound to fields, variables
 * and aggregates, gathers the cross-tabs' cells, then walks the data band's records while
 * TLayouter places bands as positioned items. Nothing is drawn at that stage: TReportPrintJob
 * paints the items later, and the XLSX export reads the same items. A text that is not a report
 * template is kept as it is, and a plain table over the first data link is printed in its place.
 */
#include "platform/ui/report/report.h"

#include "platform/component/cmpclock.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/os/osfile.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstream.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/rtl/rtlvarconv.h"
#include "platform/ui/grid/uigridexport.h"
#include "platform/ui/report/reportdesigner.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uipictures.h"
#include "platform/ui/uistdctrls.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace kvr {

namespace {

// Decides which fields carry a number into the pages, may be summed, and stand right-aligned in
// the automatic table.
bool IsNumericType(TFieldType T) {
  switch (T) {
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD: case ftAutoInc:
    case ftLargeint: case ftLongWord: case ftShortint: case ftByte: case ftSingle:
      return true;
    default:
      return false;
  }
}

bool IsDateType(TFieldType T) { return T == ftDate || T == ftTime || T == ftDateTime || T == ftTimeStamp; }

enum TSegmentKind : uint8_t { skLiteral, skField, skVariable, skPage, skTotalPages, skDate, skTime, skLine, skAggregate };
enum TAggregateFunc : uint8_t { afSum, afCount, afMin, afMax, afAvg };

// A running aggregate over one field. All its figures are kept whatever Func is, and Value picks
// the one asked for. Nulls are skipped: 4, null and 8 give a count of 2 and an average of 6. With
// no values every function gives 0.
struct TAggregate {
  TAggregateFunc Func = afSum;
  TField* Field = nullptr;
  double Sum = 0, Min = 0, Max = 0;
  int64_t Count = 0;
  void Reset() { Sum = Min = Max = 0, Count = 0; }
  void Add() {
    if (Field->IsNull()) return;
    const double V = Field->AsFloat();
    // The first value is taken unconditionally, since the initial 0 is not data: 5 and 8 must give
    // a minimum of 5.
    if (Count == 0 || V < Min) Min = V;
    if (Count == 0 || V > Max) Max = V;
    Sum += V;
    ++Count;
  }
  double Value() const {
    switch (Func) {
      case afCount: return static_cast<double>(Count);
      case afMin: return Min;
      case afMax: return Max;
      case afAvg: return Count == 0 ? 0 : Sum / static_cast<double>(Count);
      default: return Sum;
    }
  }
};

// One piece of a compiled text. Kind tells which of the other members count; Aggregate and Held
// are indexes into the band's vectors, with -1 for none, because those vectors may still grow and
// move while the band is compiled.
struct TSegment {
  TSegmentKind Kind = skLiteral;
  std::u16string Literal;
  TField* Field = nullptr;
  Variant Value;
  int32_t Aggregate = -1;
  // Bands printed after their rows: the field's text as the last row gave it.
  int32_t Held = -1;
};

// A field's text as printed, and its number when it is one.
struct TFieldText {
  TField* Field = nullptr;
  // Points at the object's format, so the template must outlive this struct. An empty format means
  // the field's own display text.
  const std::u16string* Format = nullptr;
  std::u16string Text;
  bool IsNumber = false;
  double Number = 0;
  // Reads the field at the data set's current record, so it must be called during the walk. Number
  // has meaning just when IsNumber is set; a null field gives an empty text and no number.
  void Take() {
    Text.clear();
    IsNumber = false;
    const TField& F = *Field;
    if (F.IsNull()) return;
    if (IsNumericType(F.DataType())) {
      Number = F.AsFloat();
      IsNumber = true;
      Text = Format->empty() ? F.DisplayText() : FormatFloat(*Format, Number);
    } else if (IsDateType(F.DataType()) && !Format->empty()) {
      Text = FormatDateTime(*Format, F.AsDateTime());
    } else {
      Text = F.DisplayText();
    }
  }
};

// A cross-tab's keys and sums. For one bound to fields, Cells is keyed by the row's and column's
// display texts, so values that display alike share a cell.
struct TCrossTab {
  TField *Row = nullptr, *Column = nullptr, *Cell = nullptr;
  std::vector<std::u16string> Rows, Columns;
  std::map<std::pair<std::u16string, std::u16string>, double> Cells;
  // Filled by the program (no fields): its texts and whether the row keys print.
  bool Filled = false;
  TReportCrossTabCells Texts;
};

// A template object with its expressions resolved. Object points into the template copy that
// PrepareReport holds.
struct TCompiledObject {
  const TReportObject* Object = nullptr;
  std::vector<TSegment> Segments;
  TField* PictureField = nullptr;
  std::shared_ptr<const TPicture> FilePicture;
  std::unique_ptr<TCrossTab> CrossTab;
};

// A band ready to be placed, with Height in pixels. Its aggregates and held texts are shared by
// all its objects, which refer to them by index.
struct TCompiledBand {
  const TReportBand* Band = nullptr;
  int32_t Height = 0;
  std::vector<TCompiledObject> Objects;
  std::vector<TAggregate> Aggregates;
  // Footers and the summary print once the walk has moved past their rows, so their fields are
  // taken at every row.
  std::vector<TFieldText> Held;
  void TakeHeld() {
    for (TFieldText& H : Held) H.Take();
  }
  // Group headers: the field whose change starts a group, the value of the group being printed.
  TField* Condition = nullptr;
  std::u16string Key;
};

std::u16string NumberText(double Value, const std::u16string& Format) {
  return Format.empty() ? FloatToStr(Value) : FormatFloat(Format, Value);
}

std::u16string DateText(double Value, const std::u16string& Format) {
  return Format.empty() ? DateToStr(Value) : FormatDateTime(Format, Value);
}

// Reads a template's [..] expressions against the report's links and variables. Nothing is evaluated:
// an expression is a field, a variable, a system value or one aggregate over a field.
class TCompiler {
 public:
  TCompiler(const TReport& Report, TCompiledBand& Band, const TReportObject& Object)
      : FReport(Report), FBand(Band), FObject(Object) {}

  // Resolves link.field or link."field". Gives nullptr when there is no dot or no link of that
  // name, which lets Expression go on to try a variable. Once the link is found, a missing data
  // set or field is an error rather than a reason to try further.
  TField* FieldRef(std::u16string_view Expr) {
    Expr = Trim(Expr);
    const size_t Dot = Expr.find(u'.');
    if (Dot == std::u16string_view::npos) return nullptr;
    TReportDBDataSet* Link = FReport.FindDataSet(Trim(Expr.substr(0, Dot)));
    if (Link == nullptr) return nullptr;
    std::u16string_view Name = Trim(Expr.substr(Dot + 1));
    if (Name.size() >= 2 && Name.front() == u'"' && Name.back() == u'"') Name = Name.substr(1, Name.size() - 2);
    if (Link->DataSet() == nullptr) Fail(u"the data link \"" + Link->UserName() + u"\" has no data set");
    TField* F = Link->DataSet()->FindField(Name);
    if (F == nullptr) Fail(u"field \"" + std::u16string(Name) + u"\" not found in \"" + Link->UserName() + u"\"");
    return F;
  }

  TField* RequiredField(std::u16string_view Expr, const char16_t* What) {
    TField* F = FieldRef(Expr);
    if (F == nullptr) Fail(std::u16string(What) + u" \"" + std::u16string(Expr) + u"\" is not a field of a data link");
    return F;
  }

  // Splits a text into literals and bracketed expressions. "Total: [Sales.Amount]" gives the
  // literal "Total: " and one field segment. A bracket that is never closed is not an error: the
  // rest of the text prints as it stands.
  std::vector<TSegment> Text(const std::u16string& Text) {
    std::vector<TSegment> Out;
    size_t At = 0;
    while (At < Text.size()) {
      const size_t Open = Text.find(u'[', At);
      const size_t Close = Open == std::u16string::npos ? Open : CloseOf(Text, Open);
      if (Open == std::u16string::npos || Close == std::u16string::npos) {
        Literal(Out, std::u16string_view(Text).substr(At));
        break;
      }
      Literal(Out, std::u16string_view(Text).substr(At, Open - At));
      // A doubled bracket stands for one literal bracket. In "Rate [[%]" the first bracket is at
      // 5, so "Rate " and "[" are added, reading resumes at 7, and "%]" follows as plain text.
      if (Open + 1 < Text.size() && Text[Open + 1] == u'[') {
        Literal(Out, u"[");
        At = Open + 2;
        continue;
      }
      Out.push_back(Expression(std::u16string_view(Text).substr(Open + 1, Close - Open - 1)));
      At = Close + 1;
    }
    return Out;
  }

  [[noreturn]] void Fail(const std::u16string& Why) const {
    throw EReportError(u"Report object \"" + FObject.Name + u"\": " + Why);
  }

 private:
  // The ']' ending the expression opened at Open, skipping quoted names.
  static size_t CloseOf(const std::u16string& Text, size_t Open) {
    // Quotes toggle the state, so the bracket inside [Sales."Net]"] belongs to the field name and
    // the one after the quote ends the expression.
    bool Quoted = false;
    for (size_t I = Open + 1; I < Text.size(); ++I) {
      if (Text[I] == u'"') Quoted = !Quoted;
      else if (!Quoted && Text[I] == u']') return I;
    }
    return std::u16string::npos;
  }
  static void Literal(std::vector<TSegment>& Out, std::u16string_view Text) {
    if (Text.empty()) return;
    // Neighbouring literals are joined, so a text without expressions compiles to a single
    // segment.
    if (!Out.empty() && Out.back().Kind == skLiteral) Out.back().Literal += Text;
    else Out.emplace_back().Literal = std::u16string(Text);
  }

  TSegment Expression(std::u16string_view Expr) {
    Expr = Trim(Expr);
    TSegment S;
    struct TSystem {
      const char16_t* Name;
      TSegmentKind Kind;
    };
    static constexpr TSystem Systems[] = {
        {u"Page#", skPage}, {u"TotalPages#", skTotalPages}, {u"Date", skDate}, {u"Time", skTime}, {u"Line#", skLine}};
    // System names are tried first and without regard to case, so a variable called Date or Time
    // can't be reached from a text.
    for (const TSystem& Sys : Systems)
      if (CompareText(Expr, Sys.Name) == 0) {
        S.Kind = Sys.Kind;
        return S;
      }
    struct TFunc {
      const char16_t* Name;
      TAggregateFunc Func;
    };
    static constexpr TFunc Funcs[] = {{u"SUM", afSum}, {u"COUNT", afCount}, {u"MIN", afMin}, {u"MAX", afMax}, {u"AVG", afAvg}};
    const size_t Paren = Expr.find(u'(');
    if (Paren != std::u16string_view::npos && Expr.back() == u')') {
      for (const TFunc& F : Funcs)
        if (CompareText(Trim(Expr.substr(0, Paren)), F.Name) == 0) {
          // These bands are placed before the rows they would sum have been read.
          if (FBand.Band->Kind == bkReportTitle || FBand.Band->Kind == bkPageHeader ||
              FBand.Band->Kind == bkGroupHeader)
            Fail(u"\"" + std::u16string(Expr) + u"\": sums print in footers, the summary and the data band");
          TAggregate A;
          A.Func = F.Func;
          // The text between the parentheses: for SUM(Sales.Amount) the parenthesis is at 3 and
          // the length 17, so 12 characters from position 4 are taken.
          A.Field = RequiredField(Expr.substr(Paren + 1, Expr.size() - Paren - 2), u"the sum over");
          if (!IsNumericType(A.Field->DataType()) && A.Func != afCount)
            Fail(u"\"" + std::u16string(Expr) + u"\" sums a field that is not a number");
          S.Kind = skAggregate;
          S.Aggregate = static_cast<int32_t>(FBand.Aggregates.size());
          FBand.Aggregates.push_back(A);
          return S;
        }
    }
    if (TField* F = FieldRef(Expr)) {
      S.Kind = skField;
      S.Field = F;
      const TReportBandKind K = FBand.Band->Kind;
      // These bands are printed when the data set already stands on a later record or past the
      // end, so the segment refers to a text taken during the walk instead of reading the field at
      // print time.
      if (K == bkGroupFooter || K == bkPageFooter || K == bkSummary) {
        S.Held = static_cast<int32_t>(FBand.Held.size());
        TFieldText& H = FBand.Held.emplace_back();
        H.Field = F;
        H.Format = &FObject.Format;
      }
      return S;
    }
    Variant V = FReport.Variable(Expr);
    // An unset variable and one set to an empty variant look the same here and are both refused. A
    // null variable passes and prints as nothing.
    if (V.VarType() == vtEmpty) Fail(u"unknown name \"" + std::u16string(Expr) + u"\"");
    S.Kind = skVariable;
    S.Value = std::move(V);
    return S;
  }

  const TReport& FReport;
  TCompiledBand& FBand;
  const TReportObject& FObject;
};

// Lays compiled bands out into pages.
class TLayouter {
 public:
  // Works out the printable area in pixels from the paper, orientation and margins. The clock is
  // read once, so the date and time are the same on every page.
  TLayouter(TReportPages& Pages, const TReportTemplate& T) : FPages(Pages) {
    TPrintJob Sheet;
    Sheet.SetPaperSize(T.Page.Paper);
    Sheet.SetOrientation(T.Page.Orientation);
    FLeft = MmToPixels(T.Page.LeftMargin);
    FTop = MmToPixels(T.Page.TopMargin);
    FBottom = Sheet.PageHeight() - MmToPixels(T.Page.BottomMargin);
    FNow = Clock().Now();
  }

  TCompiledBand* PageHeader = nullptr;
  TCompiledBand* PageFooter = nullptr;
  // The number of the current record, counted from 1 through the whole report; [Line#] prints it.
  int32_t Record = 0;

  // The first page prints the report title above its page header: the caller asks for the header.
  void StartPage(bool WithHeader = true) {
    FPages.Pages.emplace_back();
    FY = FTop;
    FBody = false;
    // The footer's height is set aside on each page before anything is placed, so PageFooter must
    // be assigned before the first StartPage.
    FLimit = FBottom - (PageFooter != nullptr ? PageFooter->Height : 0);
    if (WithHeader) PrintPageHeader();
  }
  void PrintPageHeader() {
    if (PageHeader != nullptr) Place(*PageHeader, FY), FY += PageHeader->Height;
  }
  void EndPage() {
    if (PageFooter != nullptr) {
      Place(*PageFooter, FLimit);
      // Page footer sums cover one page, so they start again once the footer has been placed.
      for (TAggregate& A : PageFooter->Aggregates) A.Reset();
    }
  }
  // Prints Band below what the page holds, on a new page when it does not fit.
  void Emit(TCompiledBand& Band) {
    const int32_t Height = Band.Height;
    // With the limit at 960, a band of 25 at 940 would end at 965 and goes to a new page. FBody is
    // false until the page holds a band, so a band taller than a page is placed where it is
    // instead of starting pages without end.
    if (FY + Height > FLimit && FBody) NewPage();
    Place(Band, FY);
    FY += Height;
    FBody = true;
  }
  void NewPage() {
    EndPage();
    StartPage();
  }

 private:
  void Place(TCompiledBand& Band, int32_t Y) {
    // All items of one placing share a line number, which the XLSX export uses to put them in one
    // sheet row.
    const int32_t Line = FLine++;
    std::vector<TReportItem>* Page = &FPages.Pages.back();
    for (TCompiledObject& C : Band.Objects) {
      const TReportObject& O = *C.Object;
      if (C.CrossTab) {
        PlaceCrossTab(C, Y);
        // The cross-tab may have added pages, which can move the page vectors in memory and makes
        // another page the current one, so the pointer is taken again.
        Page = &FPages.Pages.back();
        continue;
      }
      TReportItem Item;
      Item.Style = &O;
      Item.Kind = O.Kind;
      Item.Left = FLeft + MmToPixels(O.Left);
      Item.Top = Y + MmToPixels(O.Top);
      Item.Width = MmToPixels(O.Width);
      Item.Height = MmToPixels(O.Height);
      Item.Line = Line;
      if (O.Kind == rokText) Evaluate(C, Band, Item);
      else if (O.Kind == rokPicture) Item.Picture = PictureOf(C);
      // A picture that is null, empty or unreadable leaves no item on the page.
      if (O.Kind == rokPicture && Item.Picture == nullptr) continue;
      Page->push_back(std::move(Item));
    }
  }

  std::shared_ptr<const TPicture> PictureOf(const TCompiledObject& C) {
    if (C.PictureField == nullptr) return C.FilePicture;
    if (C.PictureField->IsNull()) return nullptr;
    const std::vector<uint8_t> Bytes = C.PictureField->AsBytes();
    auto Picture = std::make_shared<TPicture>();
    try {
      Picture->LoadFromBytes(Bytes.data(), Bytes.size());
    } catch (const Exception&) {
      return nullptr;  // a damaged picture prints as none
    }
    if (Picture->Empty()) return nullptr;
    return Picture;
  }

  // Builds an item's text from its segments. The number is kept beside the text just when the
  // object is a single expression: "[Sales.Amount]" can become a numeric cell in a sheet, while
  // "Total: [Sales.Amount]" stays text.
  void Evaluate(const TCompiledObject& C, const TCompiledBand& Band, TReportItem& Item) const {
    const std::u16string& Format = C.Object->Format;
    const bool Single = C.Segments.size() == 1;
    for (const TSegment& S : C.Segments) {
      switch (S.Kind) {
        case skLiteral: Item.Text += S.Literal; break;
        // The page count isn't known during layout, so the place in the text is noted instead of a
        // number. "Page [Page#] of [TotalPages#]" leaves "Page  of " with the page number due at 5
        // and the count at 9.
        case skPage: Item.PageRefs.emplace_back(Item.Text.size(), true); break;
        case skTotalPages: Item.PageRefs.emplace_back(Item.Text.size(), false); break;
        case skDate: Item.Text += DateText(FNow, Format); break;
        case skTime: Item.Text += Format.empty() ? TimeToStr(FNow) : FormatDateTime(Format, FNow); break;
        case skLine: Number(Item, Record, std::u16string(), Single); break;
        case skAggregate: Number(Item, Band.Aggregates[static_cast<size_t>(S.Aggregate)].Value(), Format, Single); break;
        case skField: {
          TFieldText Now;
          const TFieldText* T = nullptr;
          if (S.Held >= 0) {
            // Taken at the last row this band covers; the field itself may have moved on.
            T = &Band.Held[static_cast<size_t>(S.Held)];
          } else {
            Now.Field = S.Field;
            Now.Format = &Format;
            Now.Take();
            T = &Now;
          }
          Item.Text += T->Text;
          if (Single && T->IsNumber) Item.IsNumber = true, Item.Number = T->Number;
          break;
        }
        case skVariable: {
          const Variant& V = S.Value;
          const TVarType T = V.VarType();
          // A null variable adds no text and no number.
          if (T == vtNull) break;
          if (T >= vtShortInt && T <= vtCurrency) {
            const double D = VarToDouble(V);
            if (Format.empty()) Item.Text += VarToStr(V);
            else Item.Text += FormatFloat(Format, D);
            if (Single) Item.IsNumber = true, Item.Number = D;
          } else if (T == vtDate) {
            Item.Text += DateText(V.Float(), Format);
          } else {
            Item.Text += VarToStr(V);
          }
          break;
        }
      }
    }
  }

  static void Number(TReportItem& Item, double V, const std::u16string& Format, bool Single) {
    Item.Text += NumberText(V, Format);
    if (Single) Item.IsNumber = true, Item.Number = V;
  }

  // A cross-tab: a caption row of the column keys, then a row per row key; each row is a line of its
  // own and breaks to a new page like a band.
  void PlaceCrossTab(TCompiledObject& C, int32_t Y) {
    const TReportObject& O = *C.Object;
    const TCrossTab& X = *C.CrossTab;
    // A cross-tab filled by the program may hide its row keys. With the keys shown, the first
    // column placed has Col 0; with them hidden it has Col 1, the first data column.
    const int32_t KeyColumns = X.Filled && !X.Texts.RowHeader ? 0 : 1;
    const int32_t Columns = static_cast<int32_t>(X.Columns.size()) + KeyColumns;
    if (Columns == 0) return;
    // Whole pixels are shared out evenly: 250 pixels over three columns give 83 each, and the
    // remainder stays unused. The minimum of 1 keeps very narrow cells from vanishing.
    const int32_t CellWidth = std::max(1, MmToPixels(O.Width) / Columns);
    const int32_t CellHeight = std::max(1, MmToPixels(O.Height));
    int32_t RowY = Y + MmToPixels(O.Top);
    // R 0 is the caption row, so the row key for R is at R - 1 and the loop runs once more than
    // there are keys.
    for (size_t R = 0; R <= X.Rows.size(); ++R) {
      if (RowY + CellHeight > FLimit && FBody) {
        NewPage();
        RowY = FY;
      }
      const int32_t Line = FLine++;
      for (int32_t Shown = 0; Shown < Columns; ++Shown) {
        // Col 0 is the column of row keys, printed or not.
        const int32_t Col = Shown + 1 - KeyColumns;
        TReportItem Item;
        Item.Style = &O;
        Item.Kind = rokText;
        Item.Left = FLeft + MmToPixels(O.Left) + Shown * CellWidth;
        Item.Top = RowY;
        Item.Width = CellWidth;
        Item.Height = CellHeight;
        Item.Line = Line;
        if (R == 0) {
          if (Col > 0) Item.Text = X.Columns[static_cast<size_t>(Col - 1)];
          Item.Bold = X.Filled;
        } else if (Col == 0) {
          Item.Text = X.Rows[R - 1];
        } else if (X.Filled) {
          auto It = X.Texts.Cells.find({X.Rows[R - 1], X.Columns[static_cast<size_t>(Col - 1)]});
          if (It != X.Texts.Cells.end()) Item.Text = It->second;
        } else {
          auto It = X.Cells.find({X.Rows[R - 1], X.Columns[static_cast<size_t>(Col - 1)]});
          // A combination of keys without a value stays blank instead of printing 0.
          if (It != X.Cells.end()) Number(Item, It->second, O.Format, true);
        }
        FPages.Pages.back().push_back(std::move(Item));
      }
      RowY += CellHeight;
      FBody = true;
      FY = std::max(FY, RowY);
    }
  }

  TReportPages& FPages;
  int32_t FLeft = 0, FTop = 0, FBottom = 0, FLimit = 0, FY = 0;
  int32_t FLine = 0;
  bool FBody = false;
  double FNow = 0;
};

std::u16string ReadTextFile(const std::u16string& FileName) {
  TFileStream In(FileName, fmOpenRead);
  const int64_t Size = In.Size();
  // One UTF-16 unit takes at most three bytes in UTF-8, so a file over three times the character
  // limit can be refused before it is read.
  if (Size > static_cast<int64_t>(ReportTemplateMaxChars) * 3)
    throw EReportError(u"Report template file \"" + FileName + u"\" is too large");
  std::string Bytes(static_cast<size_t>(Size), '\0');
  if (In.Read(Bytes.data(), Size) != Size) throw EReportError(u"Report template file \"" + FileName + u"\" cannot be read");
  // A UTF-8 byte order mark is dropped so that it does not become part of the template's text.
  if (Bytes.size() >= 3 && Bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) Bytes.erase(0, 3);
  return Utf8ToUtf16(Bytes);
}

}  // namespace

// ---- TReportItem ----

std::u16string TReportItem::PageText(int32_t Page, int32_t PageCount) const {
  // Fills in the noted page numbers. For "Page  of " with places at 5 and 9, page 2 of 7 is built
  // as "Page ", "2", " of ", "7". The places were noted from left to right, so one pass through
  // the text is enough.
  if (PageRefs.empty()) return Text;
  std::u16string Out;
  size_t At = 0;
  for (const auto& [Pos, IsPage] : PageRefs) {
    Out.append(Text, At, Pos - At);
    Out += IntToStr(IsPage ? Page : PageCount);
    At = Pos;
  }
  Out.append(Text, At, std::u16string::npos);
  return Out;
}

// Keys keep the order in which they first appear, unlike those of a cross-tab read from fields. A
// second call for the same row and column replaces the text.
void TReportCrossTabCells::AddCell(const std::u16string& Row, const std::u16string& Column, const std::u16string& Text) {
  if (std::find(Rows.begin(), Rows.end(), Row) == Rows.end()) Rows.push_back(Row);
  if (std::find(Columns.begin(), Columns.end(), Column) == Columns.end()) Columns.push_back(Column);
  Cells[{Row, Column}] = Text;
}

// ---- TReportPrintJob ----

TReportPrintJob::TReportPrintJob(const TReportPages& Pages) : FPages(Pages) {
  SetPaperSize(Pages.Paper);
  SetOrientation(Pages.Orientation);
  SetPageCount(Pages.PageCount());
  if (Pages.Template) SetTitle(Pages.Template->Name);
}

void TReportPrintJob::PaintPage(int32_t Page, TCanvas& Canvas) {
  // Pages count from 1; a page outside the report paints nothing.
  if (Page < 1 || Page > FPages.PageCount()) return;
  for (const TReportItem& Item : FPages.Pages[static_cast<size_t>(Page - 1)]) {
    const TReportObject& O = *Item.Style;
    const TRect Box = Bounds(Item.Left, Item.Top, Item.Width, Item.Height);
    Canvas.Pen().SetColor(O.Color);
    Canvas.Pen().SetWidth(std::max(1, O.PenWidth));
    // A pen width of 0 means no outline, so the pen is made clear although its width is set to at
    // least 1. A framed text turns the pen solid again for its frame.
    Canvas.Pen().SetStyle(O.PenWidth == 0 ? psClear : psSolid);
    switch (Item.Kind) {
      case rokText: {
        Canvas.Font().SetName(O.FontName);
        Canvas.Font().SetSize(O.FontSize);
        Canvas.Font().SetColor(O.Color);
        TFontStyles Style;
        if (O.Bold || Item.Bold) Style.Include(fsBold);
        if (O.Italic) Style.Include(fsItalic);
        Canvas.Font().SetStyle(Style);
        const std::u16string Text = Item.PageText(Page, FPages.PageCount());
        int32_t X = Item.Left;
        if (O.Align != raLeft) {
          // In a box 200 wide with a text of 80, 120 are free: right alignment moves the start by
          // 120, centring by 60.
          const int32_t Free = Item.Width - Canvas.TextWidth(Text);
          X += O.Align == raRight ? Free : Free / 2;
        }
        Canvas.Brush().SetStyle(bsClear);
        if (!Text.empty()) Canvas.TextRect(Box, X, Item.Top, Text);
        if (O.Frame) {
          Canvas.Pen().SetStyle(psSolid);
          Canvas.Rectangle(Box.Left, Box.Top, Box.Right, Box.Bottom);
        }
        break;
      }
      case rokLine:
        Canvas.MoveTo(Item.Left, Item.Top);
        Canvas.LineTo(Item.Left + Item.Width, Item.Top + Item.Height);
        break;
      case rokRect:
        if (O.Fill == clNone) Canvas.Brush().SetStyle(bsClear);
        else Canvas.Brush().SetStyle(bsSolid), Canvas.Brush().SetColor(O.Fill);
        Canvas.Rectangle(Box.Left, Box.Top, Box.Right, Box.Bottom);
        break;
      case rokPicture:
        if (Item.Picture && Item.Picture->Graphic() != nullptr) Canvas.StretchDraw(Box, *Item.Picture->Graphic());
        break;
      case rokCrossTab:
        break;
    }
  }
}

// ---- TReport ----

void TReport::LoadFromString(std::u16string_view Text) {
  TReportTemplate T;
  // A text that does not read as a template is kept whole, and SaveToString gives it back
  // unchanged, so loading and saving does not destroy it. The prepared pages are dropped in both
  // cases.
  if (ReadReportTemplate(Text, T)) {
    SetTemplate(std::move(T));
    return;
  }
  FTemplate = TReportTemplate();
  FForeign = true;
  FForeignText = std::u16string(Text);
  FPages = TReportPages();
  FPrepared = false;
}

void TReport::LoadFromFile(const std::u16string& FileName) { LoadFromString(ReadTextFile(FileName)); }

std::u16string TReport::SaveToString() const { return FForeign ? FForeignText : WriteReportTemplate(FTemplate); }

void TReport::SaveToFile(const std::u16string& FileName) const { OSReplaceFile(FileName, Utf16ToUtf8(SaveToString())); }

// Replaces the template and forgets any kept foreign text. Pages prepared from the former template
// are dropped, so the next print prepares again.
void TReport::SetTemplate(TReportTemplate Value) {
  FTemplate = std::move(Value);
  FForeign = false;
  FForeignText.clear();
  FPages = TReportPages();
  FPrepared = false;
}

void TReport::AddDataSet(TReportDBDataSet& Link) {
  // The report keeps a pointer and does not own the link, so the link must be removed before it
  // goes away. The first link added serves when the data band names none.
  if (std::find(FLinks.begin(), FLinks.end(), &Link) == FLinks.end()) FLinks.push_back(&Link);
}

void TReport::RemoveDataSet(TReportDBDataSet& Link) { std::erase(FLinks, &Link); }

TReportDBDataSet* TReport::FindDataSet(std::u16string_view UserName) const {
  for (TReportDBDataSet* L : FLinks)
    if (CompareText(L->UserName(), UserName) == 0) return L;
  return nullptr;
}

// Names are compared without regard to case, and setting a known name replaces its value. Values
// are copied into the compiled texts, so a change shows after the next preparation.
void TReport::SetVariable(const std::u16string& Name, const Variant& Value) {
  for (auto& [N, V] : FVariables)
    if (CompareText(N, Name) == 0) {
      V = Value;
      return;
    }
  FVariables.emplace_back(Name, Value);
}

Variant TReport::Variable(std::u16string_view Name) const {
  for (const auto& [N, V] : FVariables)
    if (CompareText(N, Name) == 0) return V;
  return Variant();
}

// Pages count from 1, items from 0. The noted page number places belong to the old text and are
// cleared with it, and the item stops being a number so that the sheet export writes the new text.
void TReport::SetPageItemText(int32_t Page, int32_t Item, const std::u16string& Text) {
  if (Page < 1 || Page > FPages.PageCount()) throw ERangeError();
  std::vector<TReportItem>& Items = FPages.Pages[static_cast<size_t>(Page - 1)];
  if (Item < 0 || static_cast<size_t>(Item) >= Items.size()) throw ERangeError();
  TReportItem& It = Items[static_cast<size_t>(Item)];
  It.Text = Text;
  It.PageRefs.clear();
  It.IsNumber = false;
}

// Compiles all bands, gathers cross-tabs, then lays out the title, the records with their groups,
// and the summary. The old pages are dropped at the start and the new ones are stored at the end,
// so after an exception or a cancelled walk the report counts as not prepared. Gives false when
// cancelled.
bool TReport::PrepareReport() {
  FPages = TReportPages();
  FPrepared = false;
  FNotice.clear();
  // The compiled bands and the items' styles point into this copy. The pages share its ownership,
  // so they can still be painted after the report's own template has changed.
  auto T = std::make_shared<TReportTemplate>(FTemplate);
  if (FForeign) {
    if (FLinks.empty() || FLinks.front()->DataSet() == nullptr)
      throw EReportError(u"The report has no data to print as a table");
    *T = ReportTableTemplate(*FLinks.front()->DataSet(), FLinks.front()->UserName(), FTemplate.Name);
    FNotice = SReportForeignTemplate;
  }
  TReportPages Pages;
  Pages.Template = T;
  Pages.Paper = T->Page.Paper;
  Pages.Orientation = T->Page.Orientation;

  // Compile every band against the links and variables.
  std::vector<std::unique_ptr<TCompiledBand>> Bands;
  TCompiledBand *Title = nullptr, *PageHeader = nullptr, *Master = nullptr, *PageFooter = nullptr, *Summary = nullptr;
  std::vector<TCompiledBand*> Headers, Footers;
  for (const TReportBand& B : T->Bands) {
    auto C = std::make_unique<TCompiledBand>();
    C->Band = &B;
    C->Height = MmToPixels(B.Height);
    for (const TReportObject& O : B.Objects) {
      TCompiler Compiler(*this, *C, O);
      TCompiledObject CO;
      CO.Object = &O;
      if (O.Kind == rokText) CO.Segments = Compiler.Text(O.Text);
      if (O.Kind == rokPicture) {
        if (!O.Field.empty()) CO.PictureField = Compiler.RequiredField(O.Field, u"the picture");
        else if (!O.File.empty()) {
          auto Picture = std::make_shared<TPicture>();
          try {
            Picture->LoadFromFile(O.File);
          } catch (const Exception& E) {
            Compiler.Fail(u"picture file \"" + O.File + u"\": " + E.Message());
          }
          CO.FilePicture = std::move(Picture);
        }
      }
      if (O.Kind == rokCrossTab) {
        CO.CrossTab = std::make_unique<TCrossTab>();
        // With no field named the program fills the cross-tab through OnFillCrossTab; naming one
        // field makes all three required.
        if (O.RowField.empty() && O.ColumnField.empty() && O.CellField.empty()) {
          if (!OnFillCrossTab) Compiler.Fail(u"the cross-tab names no fields and nothing fills it");
          CO.CrossTab->Filled = true;
          C->Objects.push_back(std::move(CO));
          continue;
        }
        CO.CrossTab->Row = Compiler.RequiredField(O.RowField, u"the cross-tab row");
        CO.CrossTab->Column = Compiler.RequiredField(O.ColumnField, u"the cross-tab column");
        CO.CrossTab->Cell = Compiler.RequiredField(O.CellField, u"the cross-tab cell");
        if (CO.CrossTab->Row->DataSet() != CO.CrossTab->Column->DataSet() ||
            CO.CrossTab->Row->DataSet() != CO.CrossTab->Cell->DataSet())
          Compiler.Fail(u"the cross-tab's fields are of different data links");
      }
      C->Objects.push_back(std::move(CO));
    }
    switch (B.Kind) {
      // When a template has several bands of a single-use kind, the first one counts.
      case bkReportTitle: if (!Title) Title = C.get(); break;
      case bkPageHeader: if (!PageHeader) PageHeader = C.get(); break;
      case bkMasterData: if (!Master) Master = C.get(); break;
      case bkPageFooter: if (!PageFooter) PageFooter = C.get(); break;
      case bkSummary: if (!Summary) Summary = C.get(); break;
      case bkGroupHeader: {
        // The condition belongs to the band and not to an object, so an object bearing the band's
        // name is passed for the compiler's error text.
        TReportObject Owner;
        Owner.Name = B.Name;
        TCompiler Compiler(*this, *C, Owner);
        C->Condition = Compiler.RequiredField(B.Condition, u"the group condition");
        Headers.push_back(C.get());
        break;
      }
      case bkGroupFooter: Footers.push_back(C.get()); break;
    }
    Bands.push_back(std::move(C));
  }

  TDataSet* Data = nullptr;
  if (Master != nullptr) {
    // A data band that names no link uses the first one added.
    TReportDBDataSet* Link = Master->Band->DataSet.empty() ? (FLinks.empty() ? nullptr : FLinks.front())
                                                           : FindDataSet(Master->Band->DataSet);
    if (Link == nullptr || Link->DataSet() == nullptr)
      throw EReportError(u"Report band \"" + Master->Band->Name + u"\": the data link \"" + Master->Band->DataSet +
                         u"\" has no data set");
    Data = Link->DataSet();
    for (TCompiledBand* H : Headers)
      if (H->Condition->DataSet() != Data)
        throw EReportError(u"Report band \"" + H->Band->Name + u"\": the group condition is not a field of the data band's link");
  }
  // Every cross-tab collects its cells first.
  for (auto& B : Bands)
    for (TCompiledObject& CO : B->Objects)
      if (CO.CrossTab) {
        TCrossTab& X = *CO.CrossTab;
        if (X.Filled) {
          OnFillCrossTab(*CO.Object, X.Texts);
          X.Rows = X.Texts.Rows;
          X.Columns = X.Texts.Columns;
          continue;
        }
        // The sets drop repeated keys and sort them as text, so "10" comes before "9".
        std::set<std::u16string> Rows, Columns;
        X.Row->DataSet()->WalkRecords([&](const TBookmark&) {
          std::u16string R = X.Row->DisplayText(), C = X.Column->DisplayText();
          // Values for the same pair of keys add up: 5 and 7 print as 12. A null value adds
          // nothing, but its row and column keys still appear.
          if (!X.Cell->IsNull()) X.Cells[{R, C}] += X.Cell->AsFloat();
          Rows.insert(std::move(R));
          Columns.insert(std::move(C));
        });
        X.Rows.assign(Rows.begin(), Rows.end());
        X.Columns.assign(Columns.begin(), Columns.end());
      }

  TLayouter L(Pages, *T);
  L.PageHeader = PageHeader;
  L.PageFooter = PageFooter;
  // The first page is opened without its header so that the title can go above it; later pages get
  // theirs from StartPage.
  L.StartPage(false);
  if (Title != nullptr) L.Emit(*Title);
  L.PrintPageHeader();
  bool Cancelled = false;
  if (Master != nullptr) {
    // Footers close groups innermost first; the n-th footer belongs to the n-th innermost header.
    const size_t Levels = Headers.size();
    // Headers stand outermost first and footers innermost first. With two levels, level 1 takes
    // footer 0 and level 0 takes footer 1. A level with no matching footer gives nullptr and
    // closes without printing.
    auto FooterOf = [&](size_t Level) -> TCompiledBand* {
      const size_t K = Levels - 1 - Level;
      return K < Footers.size() ? Footers[K] : nullptr;
    };
    bool First = true;
    std::u16string Key;
    Data->WalkRecords([&](const TBookmark&) {
      // Cancelling does not end the walk itself; the records still to come are passed over.
      if (Cancelled) return;
      // Finds the outermost group whose value changed; Levels means none did. With groups by
      // region and city, a new region gives 0, so the city group restarts too, even if the city
      // has the same name.
      size_t Changed = Levels;
      for (size_t G = 0; G < Levels; ++G) {
        Key = Headers[G]->Condition->AsString();
        if (First || Key != Headers[G]->Key) {
          Changed = G;
          break;
        }
      }
      if (Changed < Levels) {
        if (!First)
          for (size_t G = Levels; G-- > Changed;)
            if (TCompiledBand* F = FooterOf(G)) L.Emit(*F);
        for (size_t G = Changed; G < Levels; ++G) {
          Headers[G]->Key = Headers[G]->Condition->AsString();
          // Sums start afresh as the group opens, after its previous footer has printed.
          if (TCompiledBand* F = FooterOf(G))
            for (TAggregate& A : F->Aggregates) A.Reset();
          L.Emit(*Headers[G]);
        }
      }
      First = false;
      ++L.Record;
      for (TCompiledBand* F : Footers) {
        for (TAggregate& A : F->Aggregates) A.Add();
        F->TakeHeld();
      }
      if (Summary != nullptr) {
        for (TAggregate& A : Summary->Aggregates) A.Add();
        Summary->TakeHeld();
      }
      // The data band's aggregates are added before it prints and are not reset, which makes them
      // running totals: 10, 20 and 30 print SUM as 10, 30 and 60.
      for (TAggregate& A : Master->Aggregates) A.Add();
      L.Emit(*Master);
      // Added after the row is placed. If the row caused a page break, the footer of the page just
      // ended has already printed without it, and the row counts on the page where it stands.
      if (PageFooter != nullptr) {
        for (TAggregate& A : PageFooter->Aggregates) A.Add();
        PageFooter->TakeHeld();
      }
      if (OnProgress && L.Record % ProgressRecords == 0 && !OnProgress(L.Record)) Cancelled = true;
    });
    if (Cancelled) return false;
    // The last record has no successor to close its groups, so all of them are closed here.
    // Without records no group was opened.
    if (!First)
      for (size_t G = Levels; G-- > 0;)
        if (TCompiledBand* F = FooterOf(G)) L.Emit(*F);
  }
  if (Summary != nullptr) L.Emit(*Summary);
  L.EndPage();
  FPages = std::move(Pages);
  FPrepared = true;
  return true;
}

// Prepares with a progress window when the data set has more than ProgressRecords records, and
// without one otherwise. It works by replacing OnProgress for the time of the call. Gives false
// when the user or the program's own handler cancels.
bool TReport::PrepareShowingProgress() {
  TDataSet* Data = nullptr;
  if (const TReportBand* Master = FTemplate.FindBand(bkMasterData); Master != nullptr && !FForeign) {
    if (TReportDBDataSet* Link = Master->DataSet.empty() ? (FLinks.empty() ? nullptr : FLinks.front())
                                                         : FindDataSet(Master->DataSet))
      Data = Link->DataSet();
  } else if (FForeign && !FLinks.empty()) {
    Data = FLinks.front()->DataSet();
  }
  const int32_t Count = Data != nullptr && Data->Active() ? Data->RecordCount() : 0;
  if (Count <= ProgressRecords) return PrepareReport();
  // The print service's progress window; its Cancel marks the stand-in job, which stops the walk.
  TPrintJob Token;
  auto Form = std::make_unique<TPrintProgressForm>(nullptr, Token);
  Form->SetCaption(FTemplate.Name.empty() ? std::u16string(u"Preparing report") : u"Preparing " + FTemplate.Name);
  Form->Show();
  FProgressForm = Form.get();
  // The program's handler is set aside and still asked at each step; either its refusal or the
  // window's Cancel stops the preparation.
  TReportProgressEvent Caller = OnProgress;
  OnProgress = [&](int32_t Records) {
    Form->SetProgress(Records, Count);
    Form->Status->SetCaption(u"Record " + IntToStr(Records) + u" of " + IntToStr(Count));
    // Lets the window repaint and its Cancel button respond while the walk keeps this thread busy.
    Application().ProcessMessages();
    const bool Go = !Caller || Caller(Records);
    return Go && !Token.Cancelled();
  };
  bool Done = false;
  try {
    Done = PrepareReport();
  } catch (...) {
    // The temporary handler refers to locals of this method, so it must be taken off on the way
    // out of an exception as well.
    OnProgress = std::move(Caller);
    FProgressForm = nullptr;
    throw;
  }
  OnProgress = std::move(Caller);
  FProgressForm = nullptr;
  return Done;
}

// A foreign text can't be edited as a template, so the designer starts from the automatic table
// when there is data for it. Without a save in the designer nothing changes; after one the new
// template replaces the old, foreign text included.
bool TReport::DesignReport() {
  TReportTemplate Start = FTemplate;
  if (FForeign && !FLinks.empty() && FLinks.front()->DataSet() != nullptr)
    Start = ReportTableTemplate(*FLinks.front()->DataSet(), FLinks.front()->UserName(), FTemplate.Name);
  TReportDesigner Designer(nullptr, Start);
  std::optional<std::u16string> Saved;
  Designer.OnSave = [&Saved](const std::u16string& Text) { Saved = Text; };
  Designer.ShowModal();
  if (!Saved) return false;
  SetTemplate(Designer.Template());
  if (OnDesignerSave) OnDesignerSave(*Saved);
  return true;
}

bool TReport::ShowReport() {
  // Pages already prepared are shown again without reading the data.
  if (!FPrepared && !PrepareShowingProgress()) return false;
  TReportPrintJob Job(FPages);
  TReportPreviewForm Preview(nullptr, Job, *this);
  Preview.ShowModal();
  return true;
}

bool TReport::Print() {
  if (!FPrepared && !PrepareShowingProgress()) return false;
  TReportPrintJob Job(FPages);
  return Job.Print();
}

// ---- TReportPreviewForm ----

TReportPreviewForm::TReportPreviewForm(TComponent* AOwner, TPrintJob& Job, TReport& Report)
    : TPrintPreviewForm(AOwner, Job), FReport(Report) {
  SetClientWidth(ClientWidth() + 220);
  int32_t X = PageLabel->Left() + PageLabel->Width() + 8;
  auto AddButton = [&](const std::u16string& Caption, std::function<void()> Action) {
    auto* B = Make<TButton>(this);
    B->SetParent(Tools);
    B->SetCaption(Caption);
    B->SetBounds(X, 6, 100, 25);
    B->SetTabStop(false);
    B->OnClick = [Action = std::move(Action)](TObject*) { Action(); };
    // Each button is 100 wide, and the step of 104 leaves a gap of 4 before the next.
    X += 104;
    return B;
  };
  ExportPdfButton = AddButton(u"Export P&DF...", [this] { ExportPdf(); });
  ExportXlsxButton = AddButton(u"Export &XLSX...", [this] { ExportXlsx(); });
}

namespace {

// Asks for the output's file, then writes it; a failure is shown.
template <class TExport>
void ExportAsked(TReport& Report, const std::u16string& Title, const std::u16string& Filter,
                 const std::u16string& Extension) {
  TFileDialogOptions Options;
  Options.Title = Title;
  Options.Filter = Filter;
  Options.DefaultExt = Extension;
  TExport Export;
  // Closing the dialog without choosing a file ends the export quietly.
  if (!Dialogs().SaveFile(Options, Export.FileName)) return;
  try {
    Export.Export(Report);
  } catch (const Exception& E) {
    MessageDlg(E.Message(), mtError, TMsgDlgButtons{mbOK});
  }
}

}  // namespace

void TReportPreviewForm::ExportPdf() {
  ExportAsked<TReportPdfExport>(FReport, u"Export Report as PDF File", u"PDF files (*.pdf)|*.pdf", u"pdf");
}

void TReportPreviewForm::ExportXlsx() {
  ExportAsked<TReportXlsxExport>(FReport, u"Export Report as Excel Spreadsheet File", u"Excel files (*.xlsx)|*.xlsx",
                                 u"xlsx");
}

// ---- The automatic table ----

namespace {

TReportObject TableText(std::u16string Name, double Left, double Width, std::u16string Text, TReportAlign Align) {
  TReportObject O;
  O.Name = std::move(Name);
  O.Left = Left;
  O.Width = Width;
  O.Height = 5;
  O.Text = std::move(Text);
  O.Align = Align;
  return O;
}

TReportBand& AddBand(TReportTemplate& T, TReportBandKind Kind, std::u16string Name, double Height) {
  TReportBand& B = T.Bands.emplace_back();
  B.Kind = Kind;
  B.Name = std::move(Name);
  B.Height = Height;
  return B;
}

}  // namespace

// Builds a plain table: a title, a page header of captions, one data row per record and a page
// number at the foot. Visible fields other than blobs become columns.
TReportTemplate ReportTableTemplate(const TDataSet& DataSet, const std::u16string& LinkName,
                                    const std::u16string& Title) {
  TReportTemplate T;
  T.Name = Title;
  // The bands are filled through references while others are added.
  T.Bands.reserve(4);
  std::vector<const TField*> Fields;
  for (int32_t I = 0; I < DataSet.FieldCount(); ++I)
    if (DataSet.Fields(I)->Visible() && !IsBlobFieldType(DataSet.Fields(I)->DataType()))
      Fields.push_back(DataSet.Fields(I));
  TPrintJob Sheet;
  // Page pixels at 96 to the inch become millimetres: 960 pixels give 254, from which the side
  // margins are taken.
  const double Width = Sheet.PageWidth() * 25.4 / 96.0 - T.Page.LeftMargin - T.Page.RightMargin;
  double Weight = 0;
  for (const TField* F : Fields) Weight += std::clamp(F->Size(), 6, 30);
  TReportObject& Heading = AddBand(T, bkReportTitle, u"Title", 10).Objects.emplace_back(
      TableText(u"TitleText", 0, Width, Title.empty() ? std::u16string(u"Table") : Title, raLeft));
  Heading.Height = 8;
  Heading.FontSize = 14;
  Heading.Bold = true;
  TReportBand& Captions = AddBand(T, bkPageHeader, u"Captions", 6);
  TReportBand& Rows = AddBand(T, bkMasterData, u"Rows", 5);
  Rows.DataSet = LinkName;
  double X = 0;
  for (const TField* F : Fields) {
    // Columns share the width by field size, held between 6 and 30. Sizes 2, 20 and 50 count as 6,
    // 20 and 30, a total of 56, so a width of 168 splits into 18, 60 and 90. Each text is then
    // made 1 narrower to keep neighbours apart.
    const double W = Weight > 0 ? Width * std::clamp(F->Size(), 6, 30) / Weight : Width;
    const TReportAlign Align = IsNumericType(F->DataType()) ? raRight : raLeft;
    // A caption is printed as it is: a bracket in it is not a substitution.
    std::u16string Caption;
    for (char16_t Ch : F->DisplayLabel()) Caption += Ch == u'[' ? std::u16string(u"[[") : std::u16string(1, Ch);
    Captions.Objects.push_back(TableText(u"Caption" + F->FieldName(), X, W - 1, std::move(Caption), Align));
    Captions.Objects.back().Bold = true;
    // The field name is quoted so that a closing bracket in it does not end the expression.
    Rows.Objects.push_back(TableText(u"Value" + F->FieldName(), X, W - 1,
                                     u"[" + LinkName + u".\"" + F->FieldName() + u"\"]", Align));
    X += W;
  }
  AddBand(T, bkPageFooter, u"Foot", 6)
      .Objects.push_back(TableText(u"PageText", 0, Width, u"Page [Page#] of [TotalPages#]", raCenter));
  return T;
}

// ---- Outputs ----

bool TReportPdfExport::Export(TReport& Report) {
  if (!Report.Prepared() && !Report.PrepareReport()) return false;
  TReportPrintJob Job(Report.Pages());
  // An untitled report takes the output's file name as its title.
  if (Job.Title().empty()) Job.SetTitle(FileName);
  return Job.Pdf(FileName);
}

// Rebuilds a table from positioned items. The distinct left edges of all text items, sorted,
// become the sheet's columns: with edges 40, 200 and 360, an item at 200 goes to column 1. Edges
// are gathered over all pages first, so a column means the same position throughout.
std::vector<uint8_t> TReportXlsxExport::Workbook(const TReportPages& Pages) {
  std::set<int32_t> Lefts;
  for (const auto& Page : Pages.Pages)
    for (const TReportItem& Item : Page)
      if (Item.Kind == rokText) Lefts.insert(Item.Left);
  const std::vector<int32_t> Columns(Lefts.begin(), Lefts.end());
  return XlsxWorkbookBytes([&](lxw_workbook* Book) {
    lxw_worksheet* Sheet = workbook_add_worksheet(Book, nullptr);
    std::map<std::u16string, lxw_format*> Formats;
    int32_t Row = -1, LastLine = -1;
    for (size_t P = 0; P < Pages.Pages.size(); ++P)
      for (const TReportItem& Item : Pages.Pages[P]) {
        if (Item.Kind != rokText) continue;
        // A new line number starts the next sheet row. Lines without text items are skipped, so
        // they leave no blank rows.
        if (Item.Line != LastLine) LastLine = Item.Line, ++Row;
        const auto Col = static_cast<lxw_col_t>(std::lower_bound(Columns.begin(), Columns.end(), Item.Left) - Columns.begin());
        const auto R = static_cast<lxw_row_t>(Row);
        if (Item.IsNumber) {
          lxw_format* Format = nullptr;
          const std::u16string& F = Item.Style->Format;
          if (!F.empty()) {
            // One sheet format is made per distinct format text and reused by all cells that share
            // it.
            auto [It, Added] = Formats.try_emplace(F, nullptr);
            if (Added) {
              It->second = workbook_add_format(Book);
              format_set_num_format(It->second, Utf16ToUtf8(F).c_str());
            }
            Format = It->second;
          }
          worksheet_write_number(Sheet, R, Col, Item.Number, Format);
        } else {
          // Page numbers are filled in here, as each item's final text depends on its page; P
          // counts from 0, printed pages from 1.
          const std::u16string Text = Item.PageText(static_cast<int32_t>(P) + 1, Pages.PageCount());
          if (!Text.empty()) worksheet_write_string(Sheet, R, Col, Utf16ToUtf8(Text).c_str(), nullptr);
        }
      }
    return true;
  });
}

bool TReportXlsxExport::Export(TReport& Report) {
  if (!Report.Prepared() && !Report.PrepareReport()) return false;
  const std::vector<uint8_t> Bytes = Workbook(Report.Pages());
  // Without bytes the existing file is left alone.
  if (Bytes.empty()) return false;
  OSReplaceFile(FileName, std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
  return true;
}

}  // namespace kvr
