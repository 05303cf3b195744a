#include "platform/ui/grid/uigrid.h"

#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlvarconv.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uistdctrls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>

namespace kvr {

namespace {

const Variant NullValue;

bool IsNumber(const Variant& V) {
  switch (V.VarType()) {
    case vtEmpty:
    case vtNull:
    case vtUString:
    case vtOleStr:
    case vtString:
    case vtByteArray:
      return false;
    default:
      return true;
  }
}

bool Blank(const Variant& V) { return V.VarType() == vtEmpty || V.VarType() == vtNull; }

// Orders values as a group box sorts them: blanks first, numbers by value, the rest by text.
int CompareValues(const Variant& A, const Variant& B) {
  if (Blank(A) || Blank(B)) return static_cast<int>(!Blank(A)) - static_cast<int>(!Blank(B));
  if (IsNumber(A) && IsNumber(B)) {
    const double X = VarToDouble(A), Y = VarToDouble(B);
    return X < Y ? -1 : (X > Y ? 1 : 0);
  }
  const std::u16string X = VarToStr(A), Y = VarToStr(B);
  return X.compare(Y) < 0 ? -1 : (X == Y ? 0 : 1);
}

std::u16string Replaced(std::u16string Text, std::u16string_view What, const std::u16string& With) {
  for (size_t At = Text.find(What); At != std::u16string::npos; At = Text.find(What, At + With.size()))
    Text.replace(At, What.size(), With);
  return Text;
}

std::u16string IntText16(int64_t Value) {
  const std::string S = std::to_string(Value);
  return std::u16string(S.begin(), S.end());
}

}  // namespace

// ---- TGridColumn ----

TGridColumn::TGridColumn(TGridTableView& View, std::u16string FieldName, int32_t Slot)
    : FView(View), FFieldName(std::move(FieldName)), FCaption(FFieldName), FSlot(Slot) {}

void TGridColumn::SetCaption(const std::u16string& Value) {
  FCaption = Value;
  FView.Changed();
}

void TGridColumn::SetWidth(int32_t Value) {
  FWidth = std::max(8, Value);
  FView.Changed();
}

void TGridColumn::SetVisible(bool Value) {
  FVisible = Value;
  FView.Changed();
}

int32_t TGridColumn::Index() const {
  const auto& O = FView.FOrder;
  return static_cast<int32_t>(std::find(O.begin(), O.end(), this) - O.begin());
}

void TGridColumn::SetIndex(int32_t Value) {
  auto& O = FView.FOrder;
  Value = std::clamp(Value, 0, static_cast<int32_t>(O.size()) - 1);
  O.erase(O.begin() + Index());
  O.insert(O.begin() + Value, this);
  FView.Changed();
}

void TGridColumn::SetDisplayFormat(const std::u16string& Value) {
  FDisplayFormat = Value;
  FView.Changed();
}

void TGridColumn::SetFooter(TGridSummaryKind Kind, const std::u16string& Format) {
  FFooterKind = Kind;
  FFooterFormat = Format;
  FView.Changed();
}

std::u16string TGridColumn::DisplayText(const Variant& Value) const {
  if (!FDisplayFormat.empty() && IsNumber(Value) && Value.VarType() != vtBoolean)
    return FormatFloat(FDisplayFormat, VarToDouble(Value));
  return VarToStr(Value);
}

// ---- TGridTableView ----

class TGridTableView::TLink : public TDataLink {
 public:
  explicit TLink(TGridTableView& View) : FView(View) {}

 protected:
  void ActiveChanged() override { FView.TakeSnapshot(); }
  void LayoutChanged() override { FView.TakeSnapshot(); }
  void DataSetChanged() override {
    TDataSet* D = DataSet();
    // An edit shows in the focused row; the snapshot is taken again once the data set browses. A move
    // the view made itself changed no data.
    if (FView.FMoving) FView.FollowDataSet();
    else if (D != nullptr && D->State() == dsBrowse) FView.TakeSnapshot();
    else FView.FGrid.ViewChanged();
  }
  void DataSetScrolled(int32_t) override { FView.FollowDataSet(); }
  void RecordChanged(TField*) override { FView.FGrid.ViewChanged(); }
  void EditingChanged() override { FView.FGrid.ViewChanged(); }

 private:
  TGridTableView& FView;
};

TGridTableView::TGridTableView(TGrid& Grid) : FGrid(Grid), FLink(std::make_unique<TLink>(*this)) {}

TGridTableView::~TGridTableView() { FLink->SetDataSource(nullptr); }

TDataSource* TGridTableView::DataSource() const { return FLink->DataSource(); }

void TGridTableView::SetDataSource(TDataSource* Value) {
  FLink->SetDataSource(Value);
  TakeSnapshot();
}

TDataSet* TGridTableView::DataSet() const { return FLink->Active() ? FLink->DataSet() : nullptr; }

TGridColumn* TGridTableView::ColumnByField(std::u16string_view FieldName) const {
  for (const auto& C : FColumns)
    if (C->FieldName() == FieldName) return C.get();
  return nullptr;
}

TGridColumn& TGridTableView::AddColumn(const std::u16string& FieldName) {
  FColumns.push_back(std::unique_ptr<TGridColumn>(
      new TGridColumn(*this, FieldName, static_cast<int32_t>(FColumns.size()))));
  FOrder.push_back(FColumns.back().get());
  TakeSnapshot();
  return *FColumns.back();
}

void TGridTableView::ClearColumns() {
  FGroups.clear();
  FOrder.clear();
  FColumns.clear();
  TakeSnapshot();
}

void TGridTableView::CreateAllColumns() {
  BeginUpdate();
  ClearColumns();
  if (TDataSet* D = DataSet())
    for (int32_t I = 0; I < D->FieldCount(); ++I) AddColumn(D->Fields(I)->FieldName());
  EndUpdate();
}

const Variant& TGridTableView::Value(int32_t Record, const TGridColumn& Column) const {
  if (Record < 0 || Record >= FRecordCount) return NullValue;
  return FValues[static_cast<size_t>(Record) * FColumns.size() + static_cast<size_t>(Column.FSlot)];
}

TBookmark TGridTableView::Bookmark(int32_t Record) const {
  if (Record < 0 || Record >= FRecordCount) return {};
  const uint32_t Begin = Record == 0 ? 0 : FBookmarkEnds[static_cast<size_t>(Record) - 1];
  return TBookmark(FBookmarkBytes.begin() + Begin, FBookmarkBytes.begin() + FBookmarkEnds[static_cast<size_t>(Record)]);
}

uint64_t TGridTableView::HashOf(const std::byte* Data, size_t Size) const {
  uint64_t H = 1469598103934665603ull;
  for (size_t I = 0; I < Size; ++I) H = (H ^ static_cast<uint8_t>(Data[I])) * 1099511628211ull;
  return H;
}

void TGridTableView::IndexBookmarks() {
  size_t Size = 16;
  while (Size < static_cast<size_t>(FRecordCount) * 2) Size *= 2;
  FBookmarkTable.assign(Size, -1);
  for (int32_t R = 0; R < FRecordCount; ++R) {
    const uint32_t Begin = R == 0 ? 0 : FBookmarkEnds[static_cast<size_t>(R) - 1];
    size_t Slot = HashOf(FBookmarkBytes.data() + Begin, FBookmarkEnds[static_cast<size_t>(R)] - Begin) & (Size - 1);
    while (FBookmarkTable[Slot] >= 0) Slot = (Slot + 1) & (Size - 1);
    FBookmarkTable[Slot] = R;
  }
}

int32_t TGridTableView::FindRecord(const TBookmark& Bookmark) const {
  if (Bookmark.empty() || FBookmarkTable.empty()) return -1;
  const size_t Size = FBookmarkTable.size();
  for (size_t Slot = HashOf(Bookmark.data(), Bookmark.size()) & (Size - 1); FBookmarkTable[Slot] >= 0;
       Slot = (Slot + 1) & (Size - 1)) {
    const int32_t R = FBookmarkTable[Slot];
    const uint32_t Begin = R == 0 ? 0 : FBookmarkEnds[static_cast<size_t>(R) - 1];
    const uint32_t Length = FBookmarkEnds[static_cast<size_t>(R)] - Begin;
    if (Length == Bookmark.size() && std::memcmp(FBookmarkBytes.data() + Begin, Bookmark.data(), Length) == 0) return R;
  }
  return -1;
}

void TGridTableView::Refresh() { TakeSnapshot(); }

void TGridTableView::TakeSnapshot() {
  if (FUpdateCount > 0) {
    FPending = true;
    return;
  }
  // Rows picked by the user stay picked when they are still there.
  std::vector<TBookmark> Selected;
  for (int32_t R = 0; R < FRecordCount; ++R)
    if (FSelected[static_cast<size_t>(R)] != 0) Selected.push_back(Bookmark(R));
  FRecordCount = 0;
  FValues.clear();
  FBookmarkBytes.clear();
  FBookmarkEnds.clear();
  TDataSet* D = DataSet();
  if (D != nullptr && D->State() == dsBrowse && !FColumns.empty()) {
    std::vector<TField*> Fields;
    for (const auto& C : FColumns) Fields.push_back(D->FindField(C->FieldName()));
    if (const int32_t Expected = D->RecordCount(); Expected > 0) {
      FValues.reserve(static_cast<size_t>(Expected) * Fields.size());
      FBookmarkEnds.reserve(static_cast<size_t>(Expected));
    }
    D->WalkRecords([&](const TBookmark& B) {
      for (TField* F : Fields) FValues.push_back(F != nullptr && !F->IsNull() ? F->Value() : Variant());
      FBookmarkBytes.insert(FBookmarkBytes.end(), B.begin(), B.end());
      FBookmarkEnds.push_back(static_cast<uint32_t>(FBookmarkBytes.size()));
      ++FRecordCount;
    });
  }
  IndexBookmarks();
  FSelected.assign(static_cast<size_t>(FRecordCount), 0);
  for (const TBookmark& B : Selected)
    if (const int32_t R = FindRecord(B); R >= 0) FSelected[static_cast<size_t>(R)] = 1;
  BuildRows();
  FollowDataSet();
}

bool TGridTableView::SameGroup(int32_t A, int32_t B, size_t Level) const {
  for (size_t L = 0; L <= Level; ++L)
    if (CompareValues(Value(A, *FGroups[L]), Value(B, *FGroups[L])) != 0) return false;
  return true;
}

std::u16string TGridTableView::GroupPath(int32_t Record, size_t Level) const {
  std::u16string Path;
  for (size_t L = 0; L <= Level; ++L) {
    Path += FGroups[L]->FieldName();
    Path += u'=';
    Path += VarToStr(Value(Record, *FGroups[L]));
    Path += u'\x1f';
  }
  return Path;
}

void TGridTableView::BuildRows() {
  FSorted.resize(static_cast<size_t>(FRecordCount));
  std::iota(FSorted.begin(), FSorted.end(), 0);
  if (!FGroups.empty()) {
    std::stable_sort(FSorted.begin(), FSorted.end(), [this](int32_t A, int32_t B) {
      for (TGridColumn* G : FGroups)
        if (const int C = CompareValues(Value(A, *G), Value(B, *G)); C != 0) return C < 0;
      return false;
    });
  }
  BuildRowsInto(FRows, &FRowOfRecord, true);
}

std::vector<TGridDisplayRow> TGridTableView::ExpandedRows() const {
  std::vector<TGridDisplayRow> Rows;
  BuildRowsInto(Rows, nullptr, false);
  return Rows;
}

void TGridTableView::BuildRowsInto(std::vector<TGridDisplayRow>& Rows, std::vector<int32_t>* RowOfRecord,
                                   bool Collapse) const {
  Rows.clear();
  Rows.reserve(FSorted.size());
  if (RowOfRecord != nullptr) RowOfRecord->assign(static_cast<size_t>(FRecordCount), -1);
  const size_t Levels = FGroups.size();
  // Below a collapsed heading nothing is shown until a heading of its level or an outer one.
  size_t HiddenBelow = Levels + 1;
  for (size_t I = 0; I < FSorted.size(); ++I) {
    const int32_t R = FSorted[I];
    for (size_t L = 0; L < Levels; ++L) {
      if (I > 0 && SameGroup(FSorted[I - 1], R, L)) continue;
      if (L <= HiddenBelow) HiddenBelow = Levels + 1;
      size_t End = I + 1;
      while (End < FSorted.size() && SameGroup(FSorted[End], R, L)) ++End;
      if (HiddenBelow > Levels) {
        Rows.push_back({true, static_cast<int32_t>(L), R, static_cast<int32_t>(End - I)});
        if (Collapse && std::find(FCollapsed.begin(), FCollapsed.end(), GroupPath(R, L)) != FCollapsed.end())
          HiddenBelow = L;
      }
    }
    if (HiddenBelow > Levels) {
      if (RowOfRecord != nullptr) (*RowOfRecord)[static_cast<size_t>(R)] = static_cast<int32_t>(Rows.size());
      Rows.push_back({false, static_cast<int32_t>(Levels), R, 1});
    }
  }
}

void TGridTableView::Changed() {
  if (FUpdateCount > 0) {
    FPending = true;
    return;
  }
  FGrid.ViewChanged();
}

void TGridTableView::EndUpdate() {
  if (FUpdateCount == 0 || --FUpdateCount > 0) return;
  if (FPending) {
    FPending = false;
    TakeSnapshot();
  }
}

void TGridTableView::FollowDataSet() {
  TDataSet* D = DataSet();
  int32_t Row = -1;
  if (D != nullptr && !D->IsEmpty() && D->State() != dsInsert) {
    const int32_t R = FindRecord(D->GetBookmark());
    if (R >= 0) Row = DisplayRowOf(R);
  }
  FFocusedRow = Row;
  FGrid.ShowFocused();
  FGrid.ViewChanged();
}

void TGridTableView::GroupBy(TGridColumn& Column) {
  if (std::find(FGroups.begin(), FGroups.end(), &Column) == FGroups.end()) FGroups.push_back(&Column);
  BuildRows();
  FollowDataSet();
}

void TGridTableView::Ungroup(TGridColumn& Column) {
  std::erase(FGroups, &Column);
  BuildRows();
  FollowDataSet();
}

void TGridTableView::ClearGrouping() {
  FGroups.clear();
  FCollapsed.clear();
  BuildRows();
  FollowDataSet();
}

bool TGridTableView::Expanded(int32_t DisplayRow) const {
  if (DisplayRow < 0 || DisplayRow >= DisplayRowCount() || !FRows[static_cast<size_t>(DisplayRow)].Group) return false;
  const TGridDisplayRow& G = FRows[static_cast<size_t>(DisplayRow)];
  return std::find(FCollapsed.begin(), FCollapsed.end(), GroupPath(G.Record, static_cast<size_t>(G.Level))) ==
         FCollapsed.end();
}

void TGridTableView::SetExpanded(int32_t DisplayRow, bool Value) {
  if (DisplayRow < 0 || DisplayRow >= DisplayRowCount() || !FRows[static_cast<size_t>(DisplayRow)].Group) return;
  const TGridDisplayRow G = FRows[static_cast<size_t>(DisplayRow)];
  const std::u16string Path = GroupPath(G.Record, static_cast<size_t>(G.Level));
  std::erase(FCollapsed, Path);
  if (!Value) FCollapsed.push_back(Path);
  BuildRows();
  FollowDataSet();
}

void TGridTableView::FullExpand() {
  FCollapsed.clear();
  BuildRows();
  FollowDataSet();
}

void TGridTableView::FullCollapse() {
  FCollapsed.clear();
  for (const TGridDisplayRow& R : FRows)
    if (R.Group) FCollapsed.push_back(GroupPath(R.Record, static_cast<size_t>(R.Level)));
  BuildRows();
  FollowDataSet();
}

int32_t TGridTableView::DisplayRowOf(int32_t Record) const {
  if (Record < 0 || Record >= FRecordCount) return -1;
  return FRowOfRecord[static_cast<size_t>(Record)];
}

int32_t TGridTableView::FocusedRecord() const {
  if (FFocusedRow < 0 || FFocusedRow >= DisplayRowCount()) return -1;
  const TGridDisplayRow& R = FRows[static_cast<size_t>(FFocusedRow)];
  return R.Group ? -1 : R.Record;
}

void TGridTableView::SetFocusedRow(int32_t Value) {
  if (DisplayRowCount() == 0) return;
  Value = std::clamp(Value, 0, DisplayRowCount() - 1);
  const TGridDisplayRow& Row = FRows[static_cast<size_t>(Value)];
  TDataSet* D = DataSet();
  if (!Row.Group && D != nullptr) {
    const TBookmark B = Bookmark(Row.Record);
    if (D->GetBookmark() != B) {
      // Leaving an edited row posts it (and the snapshot is taken again) before the move.
      if (D->State() != dsBrowse) D->CheckBrowseMode();
      // The data set's notice of the move brings the focus here.
      FMoving = true;
      try {
        D->GotoBookmark(B);
      } catch (...) {
        FMoving = false;
        throw;
      }
      FMoving = false;
      const int32_t Moved = DisplayRowOf(FindRecord(B));
      if (FFocusedRow == Moved) return;
      Value = Moved >= 0 ? Moved : Value;
    }
  }
  FFocusedRow = Value;
  FGrid.ShowFocused();
  FGrid.ViewChanged();
}

bool TGridTableView::AnySelected() const { return std::find(FSelected.begin(), FSelected.end(), 1) != FSelected.end(); }

bool TGridTableView::RowSelectedIn(int32_t DisplayRow, bool Any) const {
  if (DisplayRow < 0 || DisplayRow >= DisplayRowCount()) return false;
  const TGridDisplayRow& R = FRows[static_cast<size_t>(DisplayRow)];
  if (R.Group) return false;
  return Any ? FSelected[static_cast<size_t>(R.Record)] != 0 : DisplayRow == FFocusedRow;
}

int32_t TGridTableView::SelectedRowCount() const {
  const bool Any = AnySelected();
  int32_t N = 0;
  for (int32_t Row = 0; Row < DisplayRowCount(); ++Row) N += RowSelectedIn(Row, Any);
  return N;
}

bool TGridTableView::RowSelected(int32_t DisplayRow) const { return RowSelectedIn(DisplayRow, AnySelected()); }

std::vector<TBookmark> TGridTableView::SelectedBookmarks() const {
  const bool Any = AnySelected();
  std::vector<TBookmark> Out;
  for (int32_t Row = 0; Row < DisplayRowCount(); ++Row)
    if (RowSelectedIn(Row, Any)) Out.push_back(Bookmark(FRows[static_cast<size_t>(Row)].Record));
  return Out;
}

void TGridTableView::ClearSelection() {
  std::fill(FSelected.begin(), FSelected.end(), 0);
  FGrid.ViewChanged();
}

void TGridTableView::ClickRow(int32_t DisplayRow, TShiftState Shift) {
  if (DisplayRow < 0 || DisplayRow >= DisplayRowCount()) return;
  const TGridDisplayRow& Row = FRows[static_cast<size_t>(DisplayRow)];
  if (!Row.Group) {
    if (Shift.Contains(ssShift) && FAnchorRecord >= 0 && DisplayRowOf(FAnchorRecord) >= 0) {
      if (!Shift.Contains(ssCtrl)) std::fill(FSelected.begin(), FSelected.end(), 0);
      const int32_t From = std::min(DisplayRowOf(FAnchorRecord), DisplayRow);
      const int32_t To = std::max(DisplayRowOf(FAnchorRecord), DisplayRow);
      for (int32_t I = From; I <= To; ++I)
        if (!FRows[static_cast<size_t>(I)].Group) FSelected[static_cast<size_t>(FRows[static_cast<size_t>(I)].Record)] = 1;
    } else if (Shift.Contains(ssCtrl)) {
      // The focused row counts as selected until a selection of several begins.
      if (!AnySelected() && FocusedRecord() >= 0)
        FSelected[static_cast<size_t>(FocusedRecord())] = 1;
      FSelected[static_cast<size_t>(Row.Record)] ^= 1;
      FAnchorRecord = Row.Record;
    } else {
      std::fill(FSelected.begin(), FSelected.end(), 0);
      FAnchorRecord = Row.Record;
    }
  }
  SetFocusedRow(DisplayRow);
  FGrid.ViewChanged();
}

Variant TGridTableView::Summary(const TGridColumn& Column, TGridSummaryKind Kind, int32_t FirstRecord,
                                int32_t Count) const {
  // A group's records lie together in the display order, from its first record's place on.
  const auto Start = std::find(FSorted.begin(), FSorted.end(), FirstRecord);
  if (Kind == skNone || Start == FSorted.end()) return {};
  int64_t N = 0;
  double Sum = 0;
  const Variant* Best = nullptr;
  for (auto It = Start; It != FSorted.end() && It - Start < Count; ++It) {
    const Variant& V = Value(*It, Column);
    if (Blank(V)) continue;
    ++N;
    if (Kind == skSum || Kind == skAverage) Sum += VarToDouble(V);
    if ((Kind == skMin || Kind == skMax) &&
        (Best == nullptr || (Kind == skMin ? CompareValues(V, *Best) < 0 : CompareValues(V, *Best) > 0)))
      Best = &V;
  }
  switch (Kind) {
    case skCount: return Variant::FromInt64(N);
    case skSum: return N == 0 ? Variant() : Variant::FromDouble(Sum);
    case skAverage: return N == 0 ? Variant() : Variant::FromDouble(Sum / static_cast<double>(N));
    case skMin:
    case skMax: return Best != nullptr ? *Best : Variant();
    default: return {};
  }
}

Variant TGridTableView::FooterValue(const TGridColumn& Column) const {
  if (FRecordCount == 0) return Column.FooterKind() == skCount ? Variant::FromInt64(0) : Variant();
  return Summary(Column, Column.FooterKind(), FSorted.front(), FRecordCount);
}

std::u16string TGridTableView::FooterText(const TGridColumn& Column) const {
  const Variant V = FooterValue(Column);
  if (!Column.FooterFormat().empty() && IsNumber(V)) return FormatFloat(Column.FooterFormat(), VarToDouble(V));
  return Column.DisplayText(V);
}

void TGridTableView::SetShowFooter(bool Value) {
  FShowFooter = Value;
  Changed();
}

Variant TGridTableView::ShownValue(int32_t Record, const TGridColumn& Column) const {
  TDataSet* D = DataSet();
  if (D != nullptr && (D->State() == dsEdit || D->State() == dsInsert) && Record == FocusedRecord()) {
    TField* F = D->FindField(Column.FieldName());
    return F != nullptr && !F->IsNull() ? F->Value() : Variant();
  }
  return Value(Record, Column);
}

std::vector<Variant> TGridTableView::RowValues(int32_t Record) const {
  std::vector<Variant> Out;
  Out.reserve(FOrder.size());
  for (TGridColumn* C : FOrder) Out.push_back(ShownValue(Record, *C));
  return Out;
}

// ---- Arrangement ----

namespace {

constexpr std::u16string_view ArrangementMarker = u"KVRGRID-ARRANGEMENT 1";

std::u16string OneLine(std::u16string Text) {
  for (char16_t& C : Text)
    if (C == u'\t' || C == u'\n' || C == u'\r') C = u' ';
  return Text;
}

int32_t NumberOf(std::u16string_view Text, int32_t Default) {
  if (Text.empty() || Text.size() > 9) return Default;
  int32_t N = 0;
  for (char16_t C : Text) {
    if (C < u'0' || C > u'9') return Default;
    N = N * 10 + (C - u'0');
  }
  return N;
}

bool ForeignLogged = false;

}  // namespace

std::u16string TGridTableView::SaveArrangement() const {
  std::u16string Text(ArrangementMarker);
  Text += u'\n';
  for (const TGridColumn* C : FOrder) {
    Text += u"column\t" + OneLine(C->FieldName()) + u'\t' + IntText16(C->Width()) + u'\t' +
            (C->Visible() ? u"1" : u"0") + u'\t' + IntText16(C->FooterKind()) + u'\t' + OneLine(C->FooterFormat()) +
            u'\n';
  }
  for (const TGridColumn* G : FGroups) Text += u"group\t" + OneLine(G->FieldName()) + u'\n';
  return Text;
}

bool TGridTableView::LoadArrangement(std::u16string_view Text) {
  std::vector<std::u16string_view> Lines = SplitOn(Text, u'\n');
  for (auto& L : Lines)
    if (!L.empty() && L.back() == u'\r') L.remove_suffix(1);
  if (Lines.empty() || Lines[0] != ArrangementMarker) {
    if (!ForeignLogged) {
      ForeignLogged = true;
      std::fprintf(stderr, "grid: an arrangement in an older form was not applied\n");
    }
    return false;
  }
  BeginUpdate();
  std::vector<TGridColumn*> Order;
  std::vector<TGridColumn*> Groups;
  for (size_t I = 1; I < Lines.size(); ++I) {
    const std::vector<std::u16string_view> Parts = SplitOn(Lines[I], u'\t');
    TGridColumn* C = Parts.size() >= 2 ? ColumnByField(Parts[1]) : nullptr;
    if (C == nullptr) continue;
    if (Parts[0] == u"column" && Parts.size() >= 6 && std::find(Order.begin(), Order.end(), C) == Order.end()) {
      Order.push_back(C);
      C->FWidth = std::max(8, NumberOf(Parts[2], C->FWidth));
      C->FVisible = Parts[3] != u"0";
      const int32_t Kind = NumberOf(Parts[4], skNone);
      C->FFooterKind = Kind <= skAverage ? static_cast<TGridSummaryKind>(Kind) : skNone;
      C->FFooterFormat = std::u16string(Parts[5]);
    } else if (Parts[0] == u"group" && std::find(Groups.begin(), Groups.end(), C) == Groups.end()) {
      Groups.push_back(C);
    }
  }
  // Columns the text does not name keep their order after those it does.
  for (TGridColumn* C : FOrder)
    if (std::find(Order.begin(), Order.end(), C) == Order.end()) Order.push_back(C);
  FOrder = std::move(Order);
  FGroups = std::move(Groups);
  FCollapsed.clear();
  FPending = true;
  EndUpdate();
  return true;
}

// ---- TGrid ----

class TGridWidget : public QWidget {
 public:
  explicit TGridWidget(TGrid& Grid) : FGrid(Grid) { setFocusPolicy(Qt::StrongFocus); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter P(this);
    TPainterTarget Target(P);
    TCanvas Canvas;
    SetCanvasTarget(Canvas, &Target);
    FGrid.PaintTo(Canvas);
    SetCanvasTarget(Canvas, nullptr);
  }
  void mousePressEvent(QMouseEvent* Event) override {
    const QPoint At = Event->position().toPoint();
    TShiftState Shift;
    if (Event->modifiers() & Qt::ShiftModifier) Shift.Include(ssShift);
    if (Event->modifiers() & Qt::ControlModifier) Shift.Include(ssCtrl);
    setFocus();
    FGrid.CallEvent([&] { FGrid.Pressed(TPoint{At.x(), At.y()}, Shift); });
  }
  void mouseReleaseEvent(QMouseEvent* Event) override {
    const QPoint At = Event->position().toPoint();
    FGrid.CallEvent([&] { FGrid.Released(TPoint{At.x(), At.y()}); });
  }
  void wheelEvent(QWheelEvent* Event) override {
    const int Steps = Event->angleDelta().y() / 40;
    FGrid.SetTopRow(FGrid.TopRow() - Steps);
  }

 private:
  TGrid& FGrid;
};

TGrid::TGrid(TComponent* AOwner) : TWinControl(AOwner), FView(std::make_unique<TGridTableView>(*this)) {
  AttachPeer(std::make_unique<TControlPeer>(this, new TGridWidget(*this)));
  SetColor(clWindow);
  FNavigator = Make<TPanel>(this);
  FNavigator->SetBevelOuter(bvNone);
  FNavigator->SetParent(this);
  static const char16_t* const Captions[] = {u"|<", u"<<", u"<", u">", u">>", u">|"};
  static const char16_t* const Hints[] = {u"First record", u"Prior page", u"Prior record",
                                          u"Next record", u"Next page", u"Last record"};
  for (int32_t I = gnFirst; I <= gnLast; ++I) {
    auto* B = Make<TButton>(FNavigator);
    B->SetParent(FNavigator);
    B->SetTabStop(false);
    B->SetCaption(Captions[I]);
    B->SetHint(Hints[I]);
    B->OnClick = [this, I](TObject*) { NavClick(static_cast<TNavButton>(I)); };
    FNavButtons[I] = B;
  }
  FInfo = Make<TLabel>(FNavigator);
  FInfo->SetParent(FNavigator);
  SetBounds(0, 0, 480, 320);
  ViewChanged();
}

TGrid::~TGrid() { FView->FLink->SetDataSource(nullptr); }

void TGrid::SetRowHeight(int32_t Value) {
  FRowHeight = std::max(8, Value);
  ViewChanged();
}

void TGrid::SetInfoMask(const std::u16string& Value) {
  FInfoMask = Value;
  ViewChanged();
}

std::u16string TGrid::InfoText() const {
  const int32_t Record = FView->FocusedRecord();
  return Replaced(Replaced(FInfoMask, u"[RecordIndex]", IntText16(Record >= 0 ? Record + 1 : 0)), u"[RecordCount]",
                  IntText16(FView->RecordCount()));
}

void TGrid::SetShowNavigator(bool Value) {
  FShowNavigator = Value;
  PlaceNavigator();
  ViewChanged();
}

int32_t TGrid::GroupBoxHeight() const { return FRowHeight + 8; }

int32_t TGrid::RowsBottom() const {
  return ClientHeight() - NavigatorHeight() - (FView->ShowFooter() ? FRowHeight : 0);
}

int32_t TGrid::VisibleRowCount() const { return std::max(1, (RowsBottom() - RowsTop()) / FRowHeight); }

void TGrid::SetTopRow(int32_t Value) {
  const int32_t Max = std::max(0, FView->DisplayRowCount() - VisibleRowCount());
  FTopRow = std::clamp(Value, 0, Max);
  Invalidate();
}

void TGrid::ShowFocused() {
  const int32_t Row = FView->FocusedRow();
  if (Row < 0) return;
  if (Row < FTopRow) FTopRow = Row;
  else if (Row >= FTopRow + VisibleRowCount()) FTopRow = Row - VisibleRowCount() + 1;
  SetTopRow(FTopRow);
}

TRect TGrid::RowRect(int32_t Row) const {
  if (Row < FTopRow || Row >= FTopRow + VisibleRowCount() || Row >= FView->DisplayRowCount()) return {};
  const int32_t Top = RowsTop() + (Row - FTopRow) * FRowHeight;
  return TRect{0, Top, ClientWidth(), Top + FRowHeight};
}

TRect TGrid::CellRect(const TGridColumn& Column, int32_t Row) const {
  const TRect R = RowRect(Row);
  if (R.Height() == 0 || !Column.Visible()) return {};
  int32_t X = static_cast<int32_t>(FView->GroupColumns().size()) * 16;
  for (int32_t I = 0; I < FView->ColumnCount(); ++I) {
    const TGridColumn* C = FView->Columns(I);
    if (!C->Visible()) continue;
    if (C == &Column) return TRect{X, R.Top, X + C->Width(), R.Bottom};
    X += C->Width();
  }
  return {};
}

TGridHitTest TGrid::HitTest(TPoint At) const {
  TGridHitTest Hit;
  if (At.X < 0 || At.X >= ClientWidth() || At.Y < 0) return Hit;
  int32_t X = static_cast<int32_t>(FView->GroupColumns().size()) * 16;
  for (int32_t I = 0; I < FView->ColumnCount(); ++I) {
    TGridColumn* C = FView->Columns(I);
    if (!C->Visible()) continue;
    if (At.X >= X && At.X < X + C->Width()) Hit.Column = C;
    X += C->Width();
  }
  if (At.Y < HeaderTop()) Hit.Kind = TGridHitTest::htGroupBox;
  else if (At.Y < RowsTop()) Hit.Kind = TGridHitTest::htHeader;
  else if (At.Y < RowsBottom()) {
    const int32_t Row = FTopRow + (At.Y - RowsTop()) / FRowHeight;
    if (Row < FView->DisplayRowCount()) {
      Hit.Row = Row;
      Hit.Kind = FView->DisplayRow(Row).Group ? TGridHitTest::htGroupRow : TGridHitTest::htCell;
    }
  } else if (FView->ShowFooter() && At.Y < RowsBottom() + FRowHeight) {
    Hit.Kind = TGridHitTest::htFooter;
  }
  if (Hit.Kind == TGridHitTest::htGroupBox || Hit.Kind == TGridHitTest::htGroupRow) Hit.Column = nullptr;
  return Hit;
}

void TGrid::Pressed(TPoint At, TShiftState Shift) {
  const TGridHitTest Hit = HitTest(At);
  FPressedHeader = Hit.Kind == TGridHitTest::htHeader ? Hit.Column : nullptr;
  if (Hit.Kind == TGridHitTest::htGroupRow) {
    FView->SetFocusedRow(Hit.Row);
    FView->SetExpanded(Hit.Row, !FView->Expanded(Hit.Row));
  } else if (Hit.Kind == TGridHitTest::htCell) {
    FView->ClickRow(Hit.Row, Shift);
  }
}

bool TGrid::CanEditCells() const {
  TDataSet* D = FView->DataSet();
  return dynamic_cast<TClientDataSet*>(D) != nullptr && D->CanModify();
}

bool TGrid::ShowEditor(TGridColumn& Column) {
  const int32_t Row = FView->FocusedRow();
  TDataSet* D = FView->DataSet();
  TField* F = D != nullptr ? D->FindField(Column.FieldName()) : nullptr;
  if (!CanEditCells() || F == nullptr || F->ReadOnly() || FView->FocusedRecord() < 0 || !Column.Visible()) return false;
  ShowFocused();
  if (FEditor == nullptr) {
    FEditor = Make<TEdit>(this);
    FEditor->SetParent(this);
    FEditor->OnChange = [this](TObject*) {
      TDataSet* Set = FView->DataSet();
      if (FFilling || Set == nullptr || FEditColumn == nullptr) return;
      TField* Field = Set->FindField(FEditColumn->FieldName());
      if (Field == nullptr) return;
      Set->Edit();
      Field->SetAsString(FEditor->Text());
    };
  }
  FEditColumn = &Column;
  const TRect R = CellRect(Column, Row);
  FEditor->SetBounds(R.Left, R.Top, R.Width(), R.Height());
  FFilling = true;
  FEditor->SetText(F->IsNull() ? std::u16string() : F->AsString());
  FFilling = false;
  FEditor->SetVisible(true);
  FEditorOpen = true;
  FEditor->SetFocus();
  return true;
}

void TGrid::HideEditor() {
  if (!FEditorOpen) return;
  FEditorOpen = false;
  FEditor->SetVisible(false);
  FEditColumn = nullptr;
  if (CanFocus()) SetFocus();
}

void TGrid::Released(TPoint At) {
  TGridColumn* Column = FPressedHeader;
  FPressedHeader = nullptr;
  if (Column != nullptr && HitTest(At).Kind == TGridHitTest::htGroupBox) FView->GroupBy(*Column);
}

void TGrid::NavClick(TNavButton Button) {
  const int32_t Page = VisibleRowCount();
  const int32_t Row = FView->FocusedRow();
  switch (Button) {
    case gnFirst: FView->SetFocusedRow(0); break;
    case gnPriorPage: FView->SetFocusedRow(Row - Page); break;
    case gnPrior: FView->SetFocusedRow(Row - 1); break;
    case gnNext: FView->SetFocusedRow(Row + 1); break;
    case gnNextPage: FView->SetFocusedRow(Row + Page); break;
    case gnLast: FView->SetFocusedRow(FView->DisplayRowCount() - 1); break;
  }
}

bool TGrid::WantsKey(uint16_t Key) const {
  return Key == VK_UP || Key == VK_DOWN || Key == VK_PRIOR || Key == VK_NEXT || Key == VK_HOME || Key == VK_END;
}

bool TGrid::ChildKeyDown(uint16_t Key, TShiftState Shift) {
  const bool Ctrl = Shift.Contains(ssCtrl);
  TDataSet* D = FView->DataSet();
  if (Key == VK_ESCAPE && (FEditorOpen || (D != nullptr && (D->State() == dsEdit || D->State() == dsInsert)))) {
    HideEditor();
    if (D != nullptr && D->State() != dsBrowse) D->Cancel();
    return true;
  }
  if (FEditorOpen && (Key == VK_LEFT || Key == VK_RIGHT || Key == VK_HOME || Key == VK_END) && !Ctrl)
    return TWinControl::ChildKeyDown(Key, Shift);
  if (Key == VK_RETURN && FEditorOpen) {
    HideEditor();
    if (D != nullptr && D->State() != dsBrowse) D->Post();
    return true;
  }
  if (FEditorOpen && (Key == VK_UP || Key == VK_DOWN || Key == VK_PRIOR || Key == VK_NEXT || Key == VK_HOME || Key == VK_END))
    HideEditor();
  switch (Key) {
    case VK_DOWN: NavClick(gnNext); return true;
    case VK_UP: NavClick(gnPrior); return true;
    case VK_NEXT: NavClick(gnNextPage); return true;
    case VK_PRIOR: NavClick(gnPriorPage); return true;
    case VK_HOME:
      if (!Ctrl) break;
      NavClick(gnFirst);
      return true;
    case VK_END:
      if (!Ctrl) break;
      NavClick(gnLast);
      return true;
    case VK_LEFT:
    case VK_RIGHT:
      if (const int32_t Row = FView->FocusedRow(); Row >= 0 && FView->DisplayRow(Row).Group) {
        FView->SetExpanded(Row, Key == VK_RIGHT);
        return true;
      }
      break;
    default: break;
  }
  return TWinControl::ChildKeyDown(Key, Shift);
}

void TGrid::Resized() {
  TWinControl::Resized();
  PlaceNavigator();
  SetTopRow(FTopRow);
}

void TGrid::PlaceNavigator() {
  if (FNavigator == nullptr) return;
  FNavigator->SetVisible(FShowNavigator);
  FNavigator->SetBounds(0, ClientHeight() - 25, ClientWidth(), 25);
  for (int32_t I = gnFirst; I <= gnLast; ++I) FNavButtons[I]->SetBounds(I * 32, 0, 32, 25);
  FInfo->SetBounds((gnLast + 1) * 32 + 8, 4, std::max(0, ClientWidth() - (gnLast + 1) * 32 - 8), 17);
}

void TGrid::ViewChanged() {
  if (FInfo == nullptr) return;
  FInfo->SetCaption(InfoText());
  const int32_t Row = FView->FocusedRow();
  const int32_t Count = FView->DisplayRowCount();
  FNavButtons[gnFirst]->SetEnabled(Row > 0);
  FNavButtons[gnPriorPage]->SetEnabled(Row > 0);
  FNavButtons[gnPrior]->SetEnabled(Row > 0);
  FNavButtons[gnNext]->SetEnabled(Row + 1 < Count);
  FNavButtons[gnNextPage]->SetEnabled(Row + 1 < Count);
  FNavButtons[gnLast]->SetEnabled(Row + 1 < Count);
  Invalidate();
}

void TGrid::PaintTo(TCanvas& Canvas) const {
  const TGridTableView& V = *FView;
  const int32_t W = ClientWidth();
  const int32_t Indent = static_cast<int32_t>(V.GroupColumns().size()) * 16;
  Canvas.Brush().SetStyle(bsSolid);
  Canvas.Brush().SetColor(Color());
  Canvas.FillRect(TRect{0, 0, W, ClientHeight() - NavigatorHeight()});
  Canvas.Pen().SetColor(clBtnShadow);
  // The group-by box: the grouped columns' captions, or the hint.
  Canvas.Brush().SetColor(clBtnFace);
  Canvas.FillRect(TRect{0, 0, W, GroupBoxHeight()});
  Canvas.Brush().SetStyle(bsClear);
  if (V.GroupColumns().empty()) {
    Canvas.Font().SetColor(clGrayText);
    Canvas.TextOut(6, 4, u"Drag a column header here to group by that column");
  } else {
    int32_t X = 6;
    for (const TGridColumn* G : V.GroupColumns()) {
      Canvas.Font().SetColor(clWindowText);
      Canvas.Rectangle(X, 3, X + Canvas.TextWidth(G->Caption()) + 12, GroupBoxHeight() - 3);
      Canvas.TextOut(X + 6, 5, G->Caption());
      X += Canvas.TextWidth(G->Caption()) + 20;
    }
  }
  // Headers.
  Canvas.Brush().SetStyle(bsSolid);
  Canvas.Brush().SetColor(clBtnFace);
  Canvas.FillRect(TRect{0, HeaderTop(), W, RowsTop()});
  Canvas.Font().SetColor(clBtnText);
  int32_t X = Indent;
  for (int32_t I = 0; I < V.ColumnCount(); ++I) {
    const TGridColumn* C = V.Columns(I);
    if (!C->Visible()) continue;
    const TRect R{X, HeaderTop(), X + C->Width(), RowsTop()};
    Canvas.TextRect(R, R.Left + 4, R.Top + 2, C->Caption());
    Canvas.MoveTo(R.Right - 1, R.Top);
    Canvas.LineTo(R.Right - 1, R.Bottom);
    X += C->Width();
  }
  // Rows.
  const bool Editing = V.DataSet() != nullptr && (V.DataSet()->State() == dsEdit || V.DataSet()->State() == dsInsert);
  std::vector<Variant> Values;
  for (int32_t Row = FTopRow; Row < V.DisplayRowCount() && Row < FTopRow + VisibleRowCount(); ++Row) {
    const TRect R = RowRect(Row);
    const TGridDisplayRow& D = V.DisplayRow(Row);
    if (D.Group) {
      const TGridColumn& G = *V.GroupColumns()[static_cast<size_t>(D.Level)];
      Canvas.Brush().SetColor(clBtnFace);
      Canvas.FillRect(TRect{D.Level * 16, R.Top, W, R.Bottom});
      Canvas.Font().SetColor(clWindowText);
      const std::u16string Text = std::u16string(V.Expanded(Row) ? u"- " : u"+ ") + G.Caption() + u": " +
                                  G.DisplayText(V.Value(D.Record, G)) + u" (" + IntText16(D.Count) + u")";
      Canvas.TextRect(TRect{D.Level * 16, R.Top, W, R.Bottom}, D.Level * 16 + 4, R.Top + 2, Text);
      if (Row == V.FocusedRow()) Canvas.Rectangle(D.Level * 16, R.Top, W, R.Bottom);
      continue;
    }
    TColor Brush = V.RowSelected(Row) ? clHighlight : Color();
    const bool Custom = static_cast<bool>(V.OnCustomDrawRow);
    if (Custom || (Editing && Row == V.FocusedRow())) Values = V.RowValues(D.Record);
    if (Custom) V.OnCustomDrawRow(*FView, D.Record, Values, Brush);
    Canvas.Brush().SetColor(Brush);
    Canvas.FillRect(TRect{Indent, R.Top, W, R.Bottom});
    Canvas.Font().SetColor(V.RowSelected(Row) && Brush == clHighlight ? clHighlightText : clWindowText);
    int32_t CX = Indent;
    for (int32_t I = 0; I < V.ColumnCount(); ++I) {
      const TGridColumn* C = V.Columns(I);
      if (!C->Visible()) continue;
      const TRect Cell{CX, R.Top, CX + C->Width(), R.Bottom};
      const Variant& Value = Values.empty() ? V.Value(D.Record, *C) : Values[static_cast<size_t>(I)];
      const Variant Shown = Editing && Row == V.FocusedRow() ? V.ShownValue(D.Record, *C) : Value;
      Canvas.TextRect(Cell, Cell.Left + 4, Cell.Top + 2, C->DisplayText(Shown));
      CX += C->Width();
    }
    Values.clear();
    Canvas.MoveTo(Indent, R.Bottom - 1);
    Canvas.LineTo(W, R.Bottom - 1);
  }
  // Footer.
  if (V.ShowFooter()) {
    const int32_t Top = RowsBottom();
    Canvas.Brush().SetColor(clBtnFace);
    Canvas.FillRect(TRect{0, Top, W, Top + FRowHeight});
    Canvas.Font().SetColor(clBtnText);
    int32_t FX = Indent;
    for (int32_t I = 0; I < V.ColumnCount(); ++I) {
      const TGridColumn* C = V.Columns(I);
      if (!C->Visible()) continue;
      if (C->FooterKind() != skNone)
        Canvas.TextRect(TRect{FX, Top, FX + C->Width(), Top + FRowHeight}, FX + 4, Top + 2, V.FooterText(*C));
      FX += C->Width();
    }
  }
}

}  // namespace kvr
