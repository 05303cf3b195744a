/*
 * Reads a data set once into column-wise facts, then sums those facts into cross-tables. The cube
 * gives each dimension value a member id and stores, per record, one id per dimension and one
 * number per measure. A slice turns its row, column and measure names into cube indices, works out
 * the lines of both axes, and adds each fact to the detail, subtotal and total cells it belongs
 * to. The order is therefore AddDimension and AddMeasure, Build, Compute, and only then the cells,
 * captions and grid text. A slice's layout can be saved as tab-separated text and loaded again.
 */
#include "platform/ui/pivot/pivotcube.h"

#include "platform/data/dbfields.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <numeric>
#include <unordered_map>

namespace kvr {

namespace {

// LoadLayout compares this with the whole first line, so changing it makes layouts saved earlier
// load as foreign.
constexpr std::u16string_view LayoutMarker = u"KVRPIVOT-LAYOUT 1";
// Sorts a subtotal or total line after the lines it sums.
constexpr int32_t PastDepth = std::numeric_limits<int32_t>::max();

bool IsDateType(TFieldType T) { return T == ftDate || T == ftDateTime || T == ftTimeStamp; }
// Decides how a dimension is keyed and sorted: these types go by value, so 9 comes before 10,
// while as text "10" would come first.
bool IsNumberType(TFieldType T) {
  return T == ftSmallint || T == ftInteger || T == ftWord || T == ftFloat || T == ftCurrency || T == ftBCD ||
         T == ftLargeint;
}

// Names never hold the separators of the layout text.
std::u16string OneField(std::u16string Text) {
  for (char16_t& C : Text)
    if (C == u'\t' || C == u'\n' || C == u'\r') C = u' ';
  return Text;
}

// One dimension's members while the cube reads the data set.
struct TMemberIndex {
  // Ids are places in the dimension's member list. Null has its own id outside both maps, so it
  // never merges with 0 or with an empty text.
  std::unordered_map<double, int32_t> Numbers;
  std::unordered_map<std::u16string, int32_t> Texts;
  int32_t NullId = -1;
};

}  // namespace

// ---- TPivotCube ----

void TPivotCube::AddDimension(const std::u16string& FieldName, TPivotDatePart Part) {
  // Only noted here; the field is looked up in Build, where one request on a date field may become
  // three dimensions.
  FAsked.push_back(TAsked{FieldName, Part});
}

// Call before Build. FindMeasure sees the measure at once, but its column of values exists only
// after Build has walked the data.
void TPivotCube::AddMeasure(const std::u16string& Name, const std::u16string& FieldName, TPivotAggregate Aggregate) {
  FMeasures.push_back(TPivotMeasure{Name, FieldName, Aggregate});
}

// Compares the full name exactly, including case. A date field's dimensions carry their part, so
// "Sold.Year" is found where "Sold" is not. Returns -1 when nothing matches.
int32_t TPivotCube::FindDimension(std::u16string_view Name) const {
  for (size_t I = 0; I < FDimensions.size(); ++I)
    if (FDimensions[I].Name == Name) return static_cast<int32_t>(I);
  return -1;
}

int32_t TPivotCube::FindMeasure(std::u16string_view Name) const {
  for (size_t I = 0; I < FMeasures.size(); ++I)
    if (FMeasures[I].Name == Name) return static_cast<int32_t>(I);
  return -1;
}

// A null measure is stored as NaN, so false means the fact has no value here, and Value then holds
// that NaN. Neither index is checked.
bool TPivotCube::FactValue(int32_t Measure, int32_t Fact, double& Value) const {
  Value = FFactValues[static_cast<size_t>(Measure)][static_cast<size_t>(Fact)];
  return !std::isnan(Value);
}

// Everything is gathered in locals and moved into the cube at the end, so an exception while
// reading leaves the previous contents whole.
void TPivotCube::Build(TDataSet& Data) {
  // A whole date field gives its three parts.
  std::vector<TPivotDimension> Dims;
  // Runs parallel to Dims: a date field split in three appears three times, so the same index
  // always gives a dimension and its source field.
  std::vector<TField*> DimFields;
  for (const TAsked& Asked : FAsked) {
    TField* F = Data.FieldByName(Asked.FieldName);
    const bool Date = IsDateType(F->DataType());
    // A part asked of a field that is not a date is dropped, and the field is taken whole.
    const auto Parts = Date && Asked.Part == dpNone ? std::vector<TPivotDatePart>{dpYear, dpQuarter, dpMonth}
                                                    : std::vector<TPivotDatePart>{Date ? Asked.Part : dpNone};
    for (TPivotDatePart P : Parts) {
      TPivotDimension D;
      D.FieldName = Asked.FieldName;
      D.Part = P;
      Dims.push_back(std::move(D));
      DimFields.push_back(F);
    }
  }
  for (TPivotDimension& D : Dims) {
    // Indexed by the date part itself, so this order must follow the enum's values from dpNone to
    // dpMonth.
    static constexpr const char16_t* PartNames[] = {u"", u".Year", u".Quarter", u".Month"};
    D.Name = D.FieldName + PartNames[D.Part];
  }
  std::vector<TField*> MeasureFields;
  for (const TPivotMeasure& M : FMeasures) MeasureFields.push_back(Data.FieldByName(M.FieldName));
  for (size_t I = 0; I < Dims.size(); ++I) Dims[I].Numeric = Dims[I].Part != dpNone || IsNumberType(DimFields[I]->DataType());

  std::vector<TMemberIndex> Index(Dims.size());
  std::vector<std::vector<int32_t>> Members(Dims.size());
  std::vector<std::vector<double>> Values(FMeasures.size());
  int32_t Count = 0;
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  Data.WalkRecords([&](const TBookmark&) {
    for (size_t I = 0; I < Dims.size(); ++I) {
      TPivotDimension& D = Dims[I];
      TField& F = *DimFields[I];
      TMemberIndex& X = Index[I];
      int32_t Id;
      // Each record adds exactly one id per dimension, null included; that keeps all the columns
      // the same length and lets a fact be a plain index into each.
      if (F.IsNull()) {
        if (X.NullId < 0) {
          X.NullId = static_cast<int32_t>(D.Members.size());
          D.Members.push_back(TPivotMember{{}, 0, true});
        }
        Id = X.NullId;
      } else if (D.Numeric) {
        double Key;
        if (D.Part == dpNone) {
          Key = F.AsFloat();
        } else {
          const TDateTimeParts P = DecodeDateTime(F.AsDateTime());
          // The quarter relies on integer division: March gives (3 + 2) / 3 = 1, April (4 + 2) / 3
          // = 2, December 14 / 3 = 4.
          Key = D.Part == dpYear ? P.Year : D.Part == dpQuarter ? (P.Month + 2) / 3 : P.Month;
        }
        // The list's size is taken before the push, so a new key's id is the place its member is
        // about to fill. The caption comes from the first record with that key.
        auto [It, New] = X.Numbers.try_emplace(Key, static_cast<int32_t>(D.Members.size()));
        if (New) {
          std::u16string Caption = D.Part == dpQuarter ? u"Q" + IntToStr(static_cast<int64_t>(Key))
                                   : D.Part != dpNone  ? IntToStr(static_cast<int64_t>(Key))
                                                       : F.AsString();
          D.Members.push_back(TPivotMember{std::move(Caption), Key, false});
        }
        Id = It->second;
      } else {
        auto [It, New] = X.Texts.try_emplace(F.AsString(), static_cast<int32_t>(D.Members.size()));
        if (New) D.Members.push_back(TPivotMember{It->first, 0, false});
        Id = It->second;
      }
      Members[I].push_back(Id);
    }
    for (size_t M = 0; M < MeasureFields.size(); ++M)
      Values[M].push_back(MeasureFields[M]->IsNull() ? NaN : MeasureFields[M]->AsFloat());
    ++Count;
  });
  // Members take their order; the facts follow them to their new places.
  for (size_t I = 0; I < Dims.size(); ++I) {
    TPivotDimension& D = Dims[I];
    std::vector<int32_t> Order(D.Members.size());
    std::iota(Order.begin(), Order.end(), 0);
    // Null goes first, then numbers by value or texts by code unit, which puts "Z" before "a".
    // Header lines later sort by these places alone, so this order is the one shown on the axes.
    std::stable_sort(Order.begin(), Order.end(), [&](int32_t A, int32_t B) {
      const TPivotMember& MA = D.Members[static_cast<size_t>(A)];
      const TPivotMember& MB = D.Members[static_cast<size_t>(B)];
      if (MA.Null != MB.Null) return MA.Null;
      return D.Numeric ? MA.Number < MB.Number : MA.Caption < MB.Caption;
    });
    // The inverse of Order. Members met as 30, 10, 20 give Order 1, 2, 0 and NewPlace 2, 0, 1, so
    // a fact holding id 0 (30) now holds 2.
    std::vector<int32_t> NewPlace(Order.size());
    std::vector<TPivotMember> Sorted;
    Sorted.reserve(Order.size());
    for (size_t K = 0; K < Order.size(); ++K) {
      NewPlace[static_cast<size_t>(Order[K])] = static_cast<int32_t>(K);
      Sorted.push_back(std::move(D.Members[static_cast<size_t>(Order[K])]));
    }
    D.Members = std::move(Sorted);
    for (int32_t& Id : Members[I]) Id = NewPlace[static_cast<size_t>(Id)];
  }
  FDimensions = std::move(Dims);
  FFactMembers = std::move(Members);
  FFactValues = std::move(Values);
  FFactCount = Count;
}

// ---- TPivotSlice ----

namespace {

// The lines of one axis: every detail tuple present, with subtotals and the grand total as asked.
std::vector<TPivotHeader> AxisHeaders(const TPivotCube& Cube, const std::vector<int32_t>& Dims, bool Subtotals,
                                      bool Totals, std::vector<int32_t>& Depths) {
  const size_t N = Dims.size();
  // A depth is the number of leading dimensions a line keeps: N for detail, 0 for the grand total,
  // those between for subtotals. With no dimensions, detail and grand total are both depth 0, and
  // it is added once.
  Depths.clear();
  for (size_t D = 0; D <= N; ++D)
    if (D == N || (D == 0 && Totals) || (D > 0 && Subtotals)) Depths.push_back(static_cast<int32_t>(D));
  // The map removes duplicates and sorts in one go. For facts (0,1) and (0,2) with both options
  // on, the lines come out as (0,1), (0,2), the subtotal of 0, then the grand total.
  std::map<std::vector<int32_t>, int32_t> Seen;
  std::vector<int32_t> Key(N);
  for (int32_t F = 0; F < Cube.FactCount(); ++F)
    for (int32_t Depth : Depths) {
      for (size_t L = 0; L < N; ++L)
        Key[L] = static_cast<int32_t>(L) < Depth ? Cube.FactMember(Dims[L], F) : PastDepth;
      Seen.try_emplace(Key, Depth);
    }
  std::vector<TPivotHeader> Headers;
  Headers.reserve(Seen.size());
  for (const auto& [K, Depth] : Seen) {
    TPivotHeader H;
    H.Members = K;
    // Outside this function a summed level is -1. The swap waits until the sorting is done, since
    // -1 would put totals ahead of member 0.
    for (int32_t& M : H.Members)
      if (M == PastDepth) M = -1;
    H.Depth = Depth;
    Headers.push_back(std::move(H));
  }
  // An axis without dimensions still needs one line to hold cells when there are no facts. An axis
  // with dimensions stays empty then, without even a total.
  if (Headers.empty() && N == 0) Headers.push_back(TPivotHeader{});
  return Headers;
}

// The index of the line a fact adds to at Depth.
int32_t HeaderOf(const std::vector<TPivotHeader>& Headers, const std::vector<int32_t>& Key) {
  // Headers hold -1 where keys hold PastDepth, so it is mapped back to search in the order the map
  // produced. The result is not tested for equality: the key must come from the same facts,
  // dimensions and depths as the headers.
  auto Less = [](const TPivotHeader& H, const std::vector<int32_t>& K) {
    for (size_t L = 0; L < K.size(); ++L) {
      const int32_t A = H.Members[L] < 0 ? PastDepth : H.Members[L];
      if (A != K[L]) return A < K[L];
    }
    return false;
  };
  return static_cast<int32_t>(std::lower_bound(Headers.begin(), Headers.end(), Key, Less) - Headers.begin());
}

}  // namespace

void TPivotSlice::Compute() {
  // Unknown names are skipped and repeats dropped, so a layout naming a field the cube lacks still
  // shows the rest.
  auto Resolve = [](const std::vector<std::u16string>& Names, auto Find) {
    std::vector<int32_t> Ids;
    for (const std::u16string& N : Names) {
      const int32_t Id = Find(N);
      if (Id >= 0 && std::find(Ids.begin(), Ids.end(), Id) == Ids.end()) Ids.push_back(Id);
    }
    return Ids;
  };
  auto FindDim = [this](const std::u16string& N) { return FCube.FindDimension(N); };
  FRowDims = Resolve(Rows, FindDim);
  FColDims = Resolve(Columns, FindDim);
  // A dimension shown on both axes would only repeat itself: rows keep it.
  std::erase_if(FColDims, [this](int32_t D) { return std::find(FRowDims.begin(), FRowDims.end(), D) != FRowDims.end(); });
  FMeasureIds = Resolve(Measures, [this](const std::u16string& N) { return FCube.FindMeasure(N); });
  std::vector<int32_t> RowDepths, ColDepths;
  FRowHeaders = AxisHeaders(FCube, FRowDims, Subtotals, Totals, RowDepths);
  FColHeaders = AxisHeaders(FCube, FColDims, Subtotals, Totals, ColDepths);
  const size_t NM = FMeasureIds.size();
  FCells.assign(FRowHeaders.size() * FColHeaders.size() * NM, TAccum{});
  std::vector<int32_t> RowKey(FRowDims.size()), ColKey(FColDims.size());
  std::vector<int32_t> RowAt, ColAt;
  // Each fact goes to every pairing of its row lines and column lines. With row depths 0, 1, 2 and
  // column depths 0, 1, that is six cells per measure.
  for (int32_t F = 0; F < FCube.FactCount(); ++F) {
    RowAt.clear();
    ColAt.clear();
    for (int32_t Depth : RowDepths) {
      for (size_t L = 0; L < RowKey.size(); ++L)
        RowKey[L] = static_cast<int32_t>(L) < Depth ? FCube.FactMember(FRowDims[L], F) : PastDepth;
      RowAt.push_back(HeaderOf(FRowHeaders, RowKey));
    }
    for (int32_t Depth : ColDepths) {
      for (size_t L = 0; L < ColKey.size(); ++L)
        ColKey[L] = static_cast<int32_t>(L) < Depth ? FCube.FactMember(FColDims[L], F) : PastDepth;
      ColAt.push_back(HeaderOf(FColHeaders, ColKey));
    }
    for (size_t M = 0; M < NM; ++M) {
      double V;
      // A null skips this measure only. The fact's line still exists, so a cell can stay empty on
      // a line that is shown.
      if (!FCube.FactValue(FMeasureIds[M], F, V)) continue;
      for (int32_t R : RowAt)
        for (int32_t C : ColAt) {
          // Measures lie side by side within a cell. With 3 column headers and 2 measures, row 1,
          // header 2, measure 1 is (1 * 3 + 2) * 2 + 1 = 11. Cell must use the same formula.
          TAccum& A = FCells[(static_cast<size_t>(R) * FColHeaders.size() + static_cast<size_t>(C)) * NM + M];
          if (A.Count == 0) {
            A.Min = V;
            A.Max = V;
          } else {
            A.Min = std::min(A.Min, V);
            A.Max = std::max(A.Max, V);
          }
          A.Sum += V;
          ++A.Count;
        }
    }
  }
}

// A grid column is a header and measure pair, measures varying fastest: with 2 measures, column 5
// is header 2, measure 1. At least one measure must have been resolved, as their number is the
// divisor.
const TPivotHeader& TPivotSlice::ColumnHeader(int32_t Column) const {
  return FColHeaders[static_cast<size_t>(Column) / FMeasureIds.size()];
}

int32_t TPivotSlice::ColumnMeasure(int32_t Column) const {
  return FMeasureIds[static_cast<size_t>(Column) % FMeasureIds.size()];
}

// False means no non-null value fell here, so even a count shows as empty rather than 0. Value is
// set to 0 in that case.
bool TPivotSlice::Cell(int32_t Row, int32_t Column, double& Value) const {
  const size_t NM = FMeasureIds.size();
  const size_t C = static_cast<size_t>(Column) / NM;
  const size_t M = static_cast<size_t>(Column) % NM;
  const TAccum& A = FCells[(static_cast<size_t>(Row) * FColHeaders.size() + C) * NM + M];
  Value = 0;
  if (A.Count == 0) return false;
  switch (FCube.Measure(FMeasureIds[M]).Aggregate) {
    case paSum: Value = A.Sum; break;
    case paCount: Value = static_cast<double>(A.Count); break;
    // Totals are averaged over the facts, not over the averages beneath them: groups 10, 20 and 60
    // show 15 and 60, and their total shows 90 / 3 = 30.
    case paAverage: Value = A.Sum / static_cast<double>(A.Count); break;
    case paMin: Value = A.Min; break;
    case paMax: Value = A.Max; break;
  }
  return true;
}

// A line summed at depth 1 shows its member at level 0, the total text at level 1 and nothing
// deeper. A detail line's depth is past its last level, so it never shows the total text.
std::u16string TPivotSlice::Caption(const std::vector<int32_t>& Dims, const TPivotHeader& H, int32_t Level) const {
  if (Level < H.Depth) {
    const TPivotDimension& D = FCube.Dimension(Dims[static_cast<size_t>(Level)]);
    return D.Members[static_cast<size_t>(H.Members[static_cast<size_t>(Level)])].Caption;
  }
  return Level == H.Depth ? std::u16string(SPivotTotal) : std::u16string();
}

std::u16string TPivotSlice::RowCaption(int32_t Row, int32_t Level) const {
  return Caption(FRowDims, RowHeader(Row), Level);
}

std::u16string TPivotSlice::ColumnCaption(int32_t Column, int32_t Level) const {
  return Caption(FColDims, ColumnHeader(Column), Level);
}

std::u16string TPivotSlice::GridText() const {
  std::u16string Text;
  const int32_t RL = RowLevels();
  for (int32_t L = 0; L < ColumnLevels(); ++L) {
    // Leading tabs stand in for the row caption columns, so the column captions line up with the
    // values below.
    Text += std::u16string(static_cast<size_t>(RL), u'\t');
    for (int32_t C = 0; C < ColumnCount(); ++C) Text += ColumnCaption(C, L) + u'\t';
    Text += u'\n';
  }
  for (int32_t L = 0; L < RL; ++L) Text += FCube.Dimension(RowDimension(L)).Name + u'\t';
  for (int32_t C = 0; C < ColumnCount(); ++C) Text += FCube.Measure(ColumnMeasure(C)).Name + u'\t';
  Text += u'\n';
  for (int32_t R = 0; R < RowCount(); ++R) {
    for (int32_t L = 0; L < RL; ++L) Text += RowCaption(R, L) + u'\t';
    for (int32_t C = 0; C < ColumnCount(); ++C) {
      double V;
      // An empty cell still gets its tab, or later values would slide left.
      if (Cell(R, C, V)) Text += FloatToStr(V);
      Text += u'\t';
    }
    Text += u'\n';
  }
  return Text;
}

std::u16string TPivotSlice::SaveLayout() const {
  std::u16string Text(LayoutMarker);
  Text += u'\n';
  auto List = [&Text](std::u16string_view Key, const std::vector<std::u16string>& Names) {
    Text += Key;
    // OneField keeps a tab or line break inside a name from being read back as a separator.
    for (const std::u16string& N : Names) Text += u'\t' + OneField(N);
    Text += u'\n';
  };
  List(u"rows", Rows);
  List(u"columns", Columns);
  List(u"measures", Measures);
  Text += Subtotals ? u"subtotals\t1\n" : u"subtotals\t0\n";
  Text += Totals ? u"totals\t1\n" : u"totals\t0\n";
  return Text;
}

// Changes the slice's settings only: Compute must run afterwards for the cells to follow. Names
// are not checked against the cube here, as Compute does that.
bool TPivotSlice::LoadLayout(std::u16string_view Text) {
  std::vector<std::u16string_view> Lines = SplitOn(Text, u'\n');
  for (auto& L : Lines)
    if (!L.empty() && L.back() == u'\r') L.remove_suffix(1);
  if (Lines.empty() || Lines[0] != LayoutMarker) {
    // Once per process, whichever thread's slice meets it first.
    static std::atomic_flag ForeignLogged;
    if (!ForeignLogged.test_and_set()) {
      std::fprintf(stderr, "pivot: a slice layout in another form was not applied\n");
    }
    return false;
  }
  std::vector<std::u16string> NewRows, NewColumns, NewMeasures;
  // These stand when a line is missing. Lines with an unknown key are passed over, and any flag
  // text but "0" counts as on.
  bool NewSubtotals = false, NewTotals = true;
  for (size_t I = 1; I < Lines.size(); ++I) {
    const std::vector<std::u16string_view> Parts = SplitOn(Lines[I], u'\t');
    auto Names = [&Parts] {
      std::vector<std::u16string> V;
      for (size_t K = 1; K < Parts.size(); ++K)
        if (!Parts[K].empty()) V.emplace_back(Parts[K]);
      return V;
    };
    if (Parts[0] == u"rows") NewRows = Names();
    else if (Parts[0] == u"columns") NewColumns = Names();
    else if (Parts[0] == u"measures") NewMeasures = Names();
    else if (Parts[0] == u"subtotals" && Parts.size() >= 2) NewSubtotals = Parts[1] != u"0";
    else if (Parts[0] == u"totals" && Parts.size() >= 2) NewTotals = Parts[1] != u"0";
  }
  Rows = std::move(NewRows);
  Columns = std::move(NewColumns);
  Measures = std::move(NewMeasures);
  Subtotals = NewSubtotals;
  Totals = NewTotals;
  return true;
}

}  // namespace kvr
