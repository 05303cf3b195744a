/*
 * Shows a data set as a grid: its records are copied into a flat snapshot, sorted and grouped into
 * display rows, and painted with header, footers, navigator and detail grids. The data set's
 * notices come in through the view's data link, which takes a new snapshot, moves the focus or
 * just repaints. A snapshot is followed by its bookmark index, then the display rows, then the
 * focus, because each step reads what the one before it built. Mouse and keys enter through the Qt
 * widget or the key handler, and focusing a data row moves the data set's cursor. Updates can be
 * bracketed so that several changes cost one rebuild.
 */
#include "platform/ui/grid/uigrid.h"

#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/os/oslocale.h"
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

// Value() answers a reference, so a record out of range needs a blank that outlives the call.
const Variant NullValue;

// Whatever is not blank, text or a byte array counts as a number, booleans included; DisplayText
// and SummaryText therefore rule out vtBoolean themselves before they apply a number format.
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

// An empty string is not blank; only the Empty and Null types are. Summaries skip blanks, and a
// keyed detail with a blank master key shows nothing.
bool Blank(const Variant& V) { return V.VarType() == vtEmpty || V.VarType() == vtNull; }

// Orders values as a group box sorts them: blanks first, numbers by value, the rest by text.
int CompareValues(const Variant& A, const Variant& B) {
  // Each test counts as 0 or 1, so a blank A against a filled B gives 0 - 1 = -1 and two blanks
  // give 0.
  if (Blank(A) || Blank(B)) return static_cast<int>(!Blank(A)) - static_cast<int>(!Blank(B));
  if (IsNumber(A) && IsNumber(B)) {
    const double X = VarToDouble(A), Y = VarToDouble(B);
    return X < Y ? -1 : (X > Y ? 1 : 0);
  }
  // Reached when at least one side is not a number, so the number 10 sorts before the text "9", by
  // its first character.
  const std::u16string X = VarToStr(A), Y = VarToStr(B);
  return X.compare(Y) < 0 ? -1 : (X == Y ? 0 : 1);
}

// The search goes on behind the inserted text, so a What inside With is not replaced again and the
// loop ends. What must not be empty, as an empty text is found at any position.
std::u16string Replaced(std::u16string Text, std::u16string_view What, const std::u16string& With) {
  for (size_t At = Text.find(What); At != std::u16string::npos; At = Text.find(What, At + With.size()))
    Text.replace(At, What.size(), With);
  return Text;
}

// Digits and the minus sign are ASCII, so widening char by char gives valid UTF-16.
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
  // The floor of 8 keeps a column wide enough to hit with the mouse; LoadArrangement applies the
  // same floor because it writes FWidth directly.
  FWidth = std::max(8, Value);
  FView.Changed();
}

void TGridColumn::SetVisible(bool Value) {
  FVisible = Value;
  FView.Changed();
}

// The place in the display order, which SetIndex changes. It is not FSlot, the place at creation
// that addresses the snapshot's values, so moving a column needs no new snapshot.
int32_t TGridColumn::Index() const {
  const auto& O = FView.FOrder;
  return static_cast<int32_t>(std::find(O.begin(), O.end(), this) - O.begin());
}

// Value is the place the column has afterwards: moving A to 2 in A B C D first leaves B C D and
// then gives B C A D. The clamp is valid because the order holds at least this column.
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

// The display format applies to numbers only; blanks, texts and booleans go through the plain
// conversion.
std::u16string TGridColumn::DisplayText(const Variant& Value) const {
  if (!FDisplayFormat.empty() && IsNumber(Value) && Value.VarType() != vtBoolean)
    return FormatFloat(FDisplayFormat, VarToDouble(Value));
  return VarToStr(Value);
}

// The summary's own format wins; without one the value looks like the column's cells.
std::u16string TGridColumn::SummaryText(const Variant& Value, const std::u16string& Format) const {
  if (!Format.empty() && IsNumber(Value) && Value.VarType() != vtBoolean) return FormatFloat(Format, VarToDouble(Value));
  return DisplayText(Value);
}

void TGridColumn::SetGroupFooter(TGridSummaryKind Kind, const std::u16string& Format) {
  FGroupFooterKind = Kind;
  FGroupFooterFormat = Format;
  FView.Changed();
}

// The style is not owned. UseStyle registers the grid with it, and ForgetStyle clears the pointer
// when the grid is notified of the style's removal.
void TGridColumn::SetContentStyle(TStyle* Value) {
  FContentStyle = Value;
  FView.UseStyle(Value);
  FView.Changed();
}

// The key list is in order of priority. A new key goes to its end, and a column that is a key
// already keeps its place when only its direction changes. Grouping reads the same direction, so
// Reorder matters for grouped columns too.
void TGridColumn::SetSortOrder(TGridSortOrder Value) {
  auto& Keys = FView.FSortColumns;
  FSortOrder = Value;
  if (Value == soNone) std::erase(Keys, this);
  else if (std::find(Keys.begin(), Keys.end(), this) == Keys.end()) Keys.push_back(this);
  FView.Reorder();
}

// ---- TGridTableView ----

class TGridTableView::TLink : public TDataLink {
 public:
  explicit TLink(TGridTableView& View) : FView(View) {}

 protected:
  void ActiveChanged() override { FView.TakeSnapshot(); }
  void LayoutChanged() override { FView.TakeSnapshot(); }
  // Picks the cheapest answer to a change notice. FMoving is set by SetFocusedRow around its own
  // cursor move, so only the focus follows then; without it each row move would read all records
  // again.
  void DataSetChanged() override {
    TDataSet* D = DataSet();
    // An edit shows in the focused row; the snapshot is taken again once the data set browses. A move
    // the view made itself changed no data.
    if (FView.FMoving) FView.FollowDataSet();
    else if (D != nullptr && D->State() == dsBrowse) FView.TakeSnapshot();
    else FView.FGrid.ViewChanged();
  }
  // Only the cursor moved, so the snapshot still holds and finding the new focused row is enough.
  void DataSetScrolled(int32_t) override { FView.FollowDataSet(); }
  // A repaint is enough, since the focused row's cells are read from the live fields during an
  // edit (see ShownValue).
  void RecordChanged(TField*) override { FView.FGrid.ViewChanged(); }
  void EditingChanged() override { FView.FGrid.ViewChanged(); }

 private:
  TGridTableView& FView;
};

// Runs from the grid's own initializer list, so the grid is only referred to here and not called.
TGridTableView::TGridTableView(TGrid& Grid) : FGrid(Grid), FLink(std::make_unique<TLink>(*this)) {}

// The grid's destructor has detached the link before this point, while the grid was still whole;
// this covers a view that goes by itself.
TGridTableView::~TGridTableView() { FLink->SetDataSource(nullptr); }

TDataSource* TGridTableView::DataSource() const { return FLink->DataSource(); }

void TGridTableView::SetDataSource(TDataSource* Value) {
  FLink->SetDataSource(Value);
  TakeSnapshot();
}

// Answers nullptr for an inactive link as well, so callers need a single null test for "nothing to
// read".
TDataSet* TGridTableView::DataSet() const { return FLink->Active() ? FLink->DataSet() : nullptr; }

// The name must match exactly, case included; with two columns on one field the first one created
// is found.
TGridColumn* TGridTableView::ColumnByField(std::u16string_view FieldName) const {
  for (const auto& C : FColumns)
    if (C->FieldName() == FieldName) return C.get();
  return nullptr;
}

// The new column's slot is the number of columns before it, which is also its place within each
// record of FValues. As the column count is the length of a record there, a new column calls for a
// new snapshot. Bracket several calls with BeginUpdate and EndUpdate, as CreateAllColumns does, to
// read the records once.
TGridColumn& TGridTableView::AddColumn(const std::u16string& FieldName) {
  FColumns.push_back(std::unique_ptr<TGridColumn>(
      new TGridColumn(*this, FieldName, static_cast<int32_t>(FColumns.size()))));
  FOrder.push_back(FColumns.back().get());
  TakeSnapshot();
  return *FColumns.back();
}

// FColumns owns the columns; the groups, sort keys, focused column and order only point at them.
// Those are emptied first so that none is left pointing at a freed column.
void TGridTableView::ClearColumns() {
  FGroups.clear();
  FSortColumns.clear();
  FFocusedColumn = nullptr;
  FOrder.clear();
  FColumns.clear();
  TakeSnapshot();
}

// The update bracket turns the snapshots of ClearColumns and of each AddColumn into one at the
// end. Without an active data set the view is left with no columns.
void TGridTableView::CreateAllColumns() {
  BeginUpdate();
  ClearColumns();
  if (TDataSet* D = DataSet())
    for (int32_t I = 0; I < D->FieldCount(); ++I) AddColumn(D->Fields(I)->FieldName());
  EndUpdate();
}

// Values lie record after record, one per column in creation order: with 3 columns, record 2 and
// slot 1 are at 2 * 3 + 1 = 7. The reference holds until the next snapshot.
const Variant& TGridTableView::Value(int32_t Record, const TGridColumn& Column) const {
  if (Record < 0 || Record >= FRecordCount) return NullValue;
  return FValues[static_cast<size_t>(Record) * FColumns.size() + static_cast<size_t>(Column.FSlot)];
}

// All bookmarks share one byte buffer, and FBookmarkEnds holds where each one stops. With ends 4,
// 8 and 12, record 1 takes bytes 4 up to 8. This spares an allocation per record.
TBookmark TGridTableView::Bookmark(int32_t Record) const {
  if (Record < 0 || Record >= FRecordCount) return {};
  const uint32_t Begin = Record == 0 ? 0 : FBookmarkEnds[static_cast<size_t>(Record) - 1];
  return TBookmark(FBookmarkBytes.begin() + Begin, FBookmarkBytes.begin() + FBookmarkEnds[static_cast<size_t>(Record)]);
}

// Mixes in one byte at a time with wrapping 64-bit arithmetic. IndexBookmarks and FindRecord must
// hash alike, or a stored record is not found again.
uint64_t TGridTableView::HashOf(const std::byte* Data, size_t Size) const {
  uint64_t H = 1469598103934665603ull;
  for (size_t I = 0; I < Size; ++I) H = (H ^ static_cast<uint8_t>(Data[I])) * 1099511628211ull;
  return H;
}

// Builds an open-addressing table from bookmark to record number, with -1 for a free slot. Its
// size is a power of two so that a mask can replace the remainder, and at least twice the record
// count: 100 records need 200 and get 256.
void TGridTableView::IndexBookmarks() {
  size_t Size = 16;
  while (Size < static_cast<size_t>(FRecordCount) * 2) Size *= 2;
  FBookmarkTable.assign(Size, -1);
  for (int32_t R = 0; R < FRecordCount; ++R) {
    const uint32_t Begin = R == 0 ? 0 : FBookmarkEnds[static_cast<size_t>(R) - 1];
    // A taken slot sends the record on to the next one, round the end of the table. At least half
    // the slots stay free, so the search for one ends.
    size_t Slot = HashOf(FBookmarkBytes.data() + Begin, FBookmarkEnds[static_cast<size_t>(R)] - Begin) & (Size - 1);
    while (FBookmarkTable[Slot] >= 0) Slot = (Slot + 1) & (Size - 1);
    FBookmarkTable[Slot] = R;
  }
}

// Answers the record with exactly these bookmark bytes, or -1. The probing must follow the same
// steps as IndexBookmarks; of equal bookmarks the lower record number is found, as it was entered
// first.
int32_t TGridTableView::FindRecord(const TBookmark& Bookmark) const {
  // The table is empty until the first snapshot, and the mask below would be meaningless for size
  // 0.
  if (Bookmark.empty() || FBookmarkTable.empty()) return -1;
  const size_t Size = FBookmarkTable.size();
  // A free slot ends the search, because an entered record would have taken it.
  for (size_t Slot = HashOf(Bookmark.data(), Bookmark.size()) & (Size - 1); FBookmarkTable[Slot] >= 0;
       Slot = (Slot + 1) & (Size - 1)) {
    const int32_t R = FBookmarkTable[Slot];
    const uint32_t Begin = R == 0 ? 0 : FBookmarkEnds[static_cast<size_t>(R) - 1];
    const uint32_t Length = FBookmarkEnds[static_cast<size_t>(R)] - Begin;
    // Different bookmarks can share a hash slot, so length and bytes decide.
    if (Length == Bookmark.size() && std::memcmp(FBookmarkBytes.data() + Begin, Bookmark.data(), Length) == 0) return R;
  }
  return -1;
}

void TGridTableView::Refresh() { TakeSnapshot(); }

// Replaces the copied records and everything derived from them. Record numbers are new afterwards,
// so the selection is carried over by bookmark. During an update the call is only noted, and
// EndUpdate makes up for it once.
void TGridTableView::TakeSnapshot() {
  if (FUpdateCount > 0) {
    FPending = true;
    return;
  }
  // Rows picked by the user stay picked when they are still there.
  std::vector<TBookmark> Selected;
  // Must run before the buffers are cleared, since Bookmark reads them and FSelected goes by the
  // old record numbers.
  for (int32_t R = 0; R < FRecordCount; ++R)
    if (FSelected[static_cast<size_t>(R)] != 0) Selected.push_back(Bookmark(R));
  FRecordCount = 0;
  FValues.clear();
  FBookmarkBytes.clear();
  FBookmarkEnds.clear();
  TDataSet* D = DataSet();
  // A keyed detail level takes only the records of its master's current key.
  const TGridLevel& Level = FGrid.Levels();
  const bool Keyed = Level.Parent() != nullptr && !Level.DetailKeyField().empty();
  // Kept so that MasterMoved can tell whether the master's move changed the key at all.
  FMasterKey = Keyed ? Level.MasterKey() : Variant();
  TField* DetailKey = Keyed && D != nullptr ? D->FindField(Level.DetailKeyField()) : nullptr;
  // A keyed detail without its key field, or whose master has no key, shows no records rather than
  // all of them.
  const bool NoRecords = Keyed && (DetailKey == nullptr || Blank(FMasterKey));
  // Records are walked only while the data set browses. In another state the snapshot is empty,
  // and the link takes a new one at a change notice once it browses again.
  if (D != nullptr && D->State() == dsBrowse && !FColumns.empty() && !NoRecords) {
    std::vector<TField*> Fields;
    // Looked up once before the walk, in creation order so that places match FSlot. A column
    // without a field gets nullptr here and blank cells below.
    for (const auto& C : FColumns) Fields.push_back(D->FindField(C->FieldName()));
    // Room is reserved only when all records are wanted; a keyed detail may keep just a few of
    // them.
    if (const int32_t Expected = D->RecordCount(); Expected > 0 && !Keyed) {
      FValues.reserve(static_cast<size_t>(Expected) * Fields.size());
      FBookmarkEnds.reserve(static_cast<size_t>(Expected));
    }
    D->WalkRecords([&](const TBookmark& B) {
      // The skip comes before anything is appended, so values, bookmarks and the count stay in
      // step.
      if (Keyed && (DetailKey->IsNull() || CompareValues(DetailKey->Value(), FMasterKey) != 0)) return;
      // Exactly one value is appended per field, blank for a missing or null one, because Value()
      // relies on the fixed record length. With FBlobPrefix above 0, large fields keep only that
      // many leading characters to hold the snapshot small.
      for (TField* F : Fields) {
        if (F == nullptr || F->IsNull())
          FValues.emplace_back();
        else if (FBlobPrefix > 0 && IsBlobType(F->DataType()))
          FValues.push_back(Variant::FromUString(F->AsString().substr(0, static_cast<size_t>(FBlobPrefix))));
        else
          FValues.push_back(F->Value());
      }
      FBookmarkBytes.insert(FBookmarkBytes.end(), B.begin(), B.end());
      FBookmarkEnds.push_back(static_cast<uint32_t>(FBookmarkBytes.size()));
      ++FRecordCount;
    });
  }
  // The order matters from here on: FindRecord needs the table, BuildRows needs the values, and
  // FollowDataSet needs both the table and the rows.
  IndexBookmarks();
  FSelected.assign(static_cast<size_t>(FRecordCount), 0);
  // A record that is gone is not found and simply drops out of the selection.
  for (const TBookmark& B : Selected)
    if (const int32_t R = FindRecord(B); R >= 0) FSelected[static_cast<size_t>(R)] = 1;
  BuildRows();
  FollowDataSet();
}

bool TGridTableView::IsBlobType(TFieldType Type) {
  return Type == ftMemo || Type == ftWideMemo || Type == ftBlob || Type == ftFmtMemo || Type == ftGraphic;
}

// Outer levels are compared too, since equal inner values under different outer ones are different
// groups: city "Paris" in two countries makes two headings.
bool TGridTableView::SameGroup(int32_t A, int32_t B, size_t Level) const {
  for (size_t L = 0; L <= Level; ++L)
    if (CompareValues(Value(A, *FGroups[L]), Value(B, *FGroups[L])) != 0) return false;
  return true;
}

// Names a group by its fields and values, such as "Country=NO" and "City=Oslo", each closed by the
// unit separator. Collapsed groups are remembered by this path and not by row or record number, so
// they stay collapsed through a new order or a new snapshot.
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

// Puts the record numbers into display order and makes the rows from them. Call it after a change
// of records, groups, sort keys or collapsed groups, and FollowDataSet after it, because row
// numbers change.
void TGridTableView::BuildRows() {
  // Starts from the data set's order each time; with the stable sort, records equal in all keys
  // keep that order and no earlier sort shows through.
  FSorted.resize(static_cast<size_t>(FRecordCount));
  std::iota(FSorted.begin(), FSorted.end(), 0);
  if (!FGroups.empty() || !FSortColumns.empty()) {
    // Groups first (each in its column's order), then the sort keys within them.
    std::stable_sort(FSorted.begin(), FSorted.end(), [this](int32_t A, int32_t B) {
      // Grouped columns come first so that a group's records lie next to each other, on which
      // headings, footers and Summary rely. A column with no sort order groups ascending.
      for (TGridColumn* G : FGroups)
        if (const int C = CompareValues(Value(A, *G), Value(B, *G)); C != 0)
          return G->SortOrder() == soDescending ? C > 0 : C < 0;
      for (TGridColumn* S : FSortColumns)
        if (const int C = CompareValues(Value(A, *S), Value(B, *S)); C != 0)
          return S->SortOrder() == soDescending ? C > 0 : C < 0;
      // Equal records must answer false here, as the sort needs a strict ordering.
      return false;
    });
  }
  BuildRowsInto(FRows, &FRowOfRecord, true);
}

// The current order with all groups open and without group footers. The screen's rows and
// collapsed groups are left as they are.
std::vector<TGridDisplayRow> TGridTableView::ExpandedRows() const {
  std::vector<TGridDisplayRow> Rows;
  BuildRowsInto(Rows, nullptr, false);
  return Rows;
}

// Walks the sorted records once and puts out headings, records and footers. With one group column
// and the values A, A, B the rows are heading A (2), two records, heading B (1), one record; with
// A collapsed its two records are left out.
void TGridTableView::BuildRowsInto(std::vector<TGridDisplayRow>& Rows, std::vector<int32_t>* RowOfRecord,
                                   bool Collapse) const {
  Rows.clear();
  Rows.reserve(FSorted.size());
  // Records hidden in a collapsed group keep the -1, which DisplayRowOf passes on.
  if (RowOfRecord != nullptr) RowOfRecord->assign(static_cast<size_t>(FRecordCount), -1);
  const size_t Levels = FGroups.size();
  // Below a collapsed heading nothing is shown until a heading of its level or an outer one.
  size_t HiddenBelow = Levels + 1;
  // Footers are shown on screen only (outputs list the records), under groups that are open.
  bool Footers = false;
  if (Collapse && FShowGroupFooters && Levels > 0)
    for (const TGridColumn* C : FOrder) Footers = Footers || (C->Visible() && C->GroupFooterKind() != skNone);
  for (size_t I = 0; I < FSorted.size(); ++I) {
    const int32_t R = FSorted[I];
    for (size_t L = 0; L < Levels; ++L) {
      // A heading opens where the group at this level changes. As SameGroup covers the outer
      // levels, a change at one level opens the headings of all deeper levels too.
      if (I > 0 && SameGroup(FSorted[I - 1], R, L)) continue;
      // A value up to Levels means hidden. With two levels and level 0 collapsed, a new level 1
      // heading stays hidden (1 <= 0 fails), while the next level 0 heading sets it back to 3.
      if (L <= HiddenBelow) HiddenBelow = Levels + 1;
      // Counts the records up to the end of the group, those of nested groups included.
      size_t End = I + 1;
      while (End < FSorted.size() && SameGroup(FSorted[End], R, L)) ++End;
      if (HiddenBelow > Levels) {
        // The heading keeps its group's first record, from which its value and path are read
        // later. It is added before the collapsed test, so a collapsed group still shows its
        // heading.
        Rows.push_back({true, static_cast<int32_t>(L), R, static_cast<int32_t>(End - I)});
        if (Collapse && std::find(FCollapsed.begin(), FCollapsed.end(), GroupPath(R, L)) != FCollapsed.end())
          HiddenBelow = L;
      }
    }
    if (HiddenBelow > Levels) {
      // Taken before the row is added, when the row count is still this row's own number.
      if (RowOfRecord != nullptr) (*RowOfRecord)[static_cast<size_t>(R)] = static_cast<int32_t>(Rows.size());
      Rows.push_back({false, static_cast<int32_t>(Levels), R, 1});
    }
    if (!Footers) continue;
    // The groups ending here close innermost first; a group whose record ends an inner one only.
    for (size_t L = Levels; L-- > 0;) {
      // A group that goes on with the next record ends the loop, since the groups around it then
      // go on as well.
      if (I + 1 < FSorted.size() && SameGroup(FSorted[I + 1], R, L)) break;
      // A collapsed group shows no footer, nor do groups inside it, but groups around it do: with
      // level 1 collapsed, level 1 is skipped and level 0 gets its footer.
      if (HiddenBelow <= L) continue;
      size_t First = I;
      while (First > 0 && SameGroup(FSorted[First - 1], R, L)) --First;
      // The first record and the count are what Summary needs to find the group's records again.
      Rows.push_back({false, static_cast<int32_t>(L), FSorted[First], static_cast<int32_t>(I + 1 - First), true});
    }
  }
}

// For changes that alter the look but not the rows. Inside an update the note makes EndUpdate take
// a whole snapshot, which repaints as well.
void TGridTableView::Changed() {
  if (FUpdateCount > 0) {
    FPending = true;
    return;
  }
  FGrid.ViewChanged();
}

// Only the outermost call acts, and one without a matching BeginUpdate is ignored.
void TGridTableView::EndUpdate() {
  if (FUpdateCount == 0 || --FUpdateCount > 0) return;
  // A new snapshot orders its rows anew; a new order alone keeps the snapshot.
  const bool Reordered = FReorderPending;
  FReorderPending = false;
  // The flag goes down before the work, so a request made during it is not lost.
  if (FPending) {
    FPending = false;
    TakeSnapshot();
  } else if (Reordered) {
    BuildRows();
    FollowDataSet();
  }
}

// Moves the grid's focus to the data set's current record. The focus becomes -1 when there is no
// record, while inserting, when the snapshot lacks the record, or when it lies in a collapsed
// group.
void TGridTableView::FollowDataSet() {
  TDataSet* D = DataSet();
  int32_t Row = -1;
  if (D != nullptr && !D->IsEmpty() && D->State() != dsInsert) {
    const int32_t R = FindRecord(D->GetBookmark());
    if (R >= 0) Row = DisplayRowOf(R);
  }
  FFocusedRow = Row;
  // Scrolls first, so that the repaint and the buttons already go by the new position. Keyed
  // details come last, once this view is consistent.
  FGrid.ShowFocused();
  FGrid.ViewChanged();
  FGrid.MasterMoved();
}

// The column becomes the innermost group; one that is grouped already keeps its level and the rows
// are just rebuilt.
void TGridTableView::GroupBy(TGridColumn& Column) {
  if (std::find(FGroups.begin(), FGroups.end(), &Column) == FGroups.end()) FGroups.push_back(&Column);
  BuildRows();
  FollowDataSet();
}

// Collapsed paths are kept. They name all levels down to their own, so the ones that still fit the
// remaining groups go on working.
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

// False for rows that are not headings and for row numbers out of range, so callers need not test
// first.
bool TGridTableView::Expanded(int32_t DisplayRow) const {
  if (DisplayRow < 0 || DisplayRow >= DisplayRowCount() || !FRows[static_cast<size_t>(DisplayRow)].Group) return false;
  const TGridDisplayRow& G = FRows[static_cast<size_t>(DisplayRow)];
  return std::find(FCollapsed.begin(), FCollapsed.end(), GroupPath(G.Record, static_cast<size_t>(G.Level))) ==
         FCollapsed.end();
}

// The path is erased before it may be added, so it is held at most once. The new rows shift all
// row numbers below this heading, so a caller must not go on using old ones.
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

// Reads the headings from the rows now shown, which must therefore happen before BuildRows
// replaces them.
void TGridTableView::FullCollapse() {
  FCollapsed.clear();
  for (const TGridDisplayRow& R : FRows)
    if (R.Group) FCollapsed.push_back(GroupPath(R.Record, static_cast<size_t>(R.Level)));
  BuildRows();
  FollowDataSet();
}

// Answers -1 for an unknown record and for one inside a collapsed group.
int32_t TGridTableView::DisplayRowOf(int32_t Record) const {
  if (Record < 0 || Record >= FRecordCount) return -1;
  return FRowOfRecord[static_cast<size_t>(Record)];
}

// Answers -1 while a heading or a group footer has the focus, since those stand for no single
// record.
int32_t TGridTableView::FocusedRecord() const {
  if (FFocusedRow < 0 || FFocusedRow >= DisplayRowCount()) return -1;
  const TGridDisplayRow& R = FRows[static_cast<size_t>(FFocusedRow)];
  return R.Data() ? R.Record : -1;
}

// Out-of-range rows are clamped, so navigation can add or subtract freely: row 2 less a page of 10
// is -8 and gives row 0. A data row also moves the data set's cursor; a heading or footer takes
// the focus and leaves the cursor where it is.
void TGridTableView::SetFocusedRow(int32_t Value) {
  if (DisplayRowCount() == 0) return;
  Value = std::clamp(Value, 0, DisplayRowCount() - 1);
  const TGridDisplayRow& Row = FRows[static_cast<size_t>(Value)];
  TDataSet* D = DataSet();
  if (Row.Data() && D != nullptr) {
    // Copied out before anything else, because posting can take a new snapshot that renumbers
    // records and replaces FRows. Row must not be read after that.
    const TBookmark B = Bookmark(Row.Record);
    // When the cursor is there already, an edit in progress goes on unposted and only the focus is
    // set.
    if (D->GetBookmark() != B) {
      // Leaving an edited row posts it (and the snapshot is taken again) before the move.
      if (D->State() != dsBrowse) D->CheckBrowseMode();
      // The data set's notice of the move brings the focus here.
      FMoving = true;
      // The flag must also drop when the move fails; left set, it would keep later data changes
      // from being read.
      try {
        D->GotoBookmark(B);
      } catch (...) {
        FMoving = false;
        throw;
      }
      FMoving = false;
      // The row is found again by bookmark, since a post may have moved the record in the sort
      // order. If the notice has already brought the focus there, scrolling and repainting are
      // done as well.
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

// The caller works out Any once, so that a loop over the rows does not scan the whole selection
// for each of them. With nothing picked, the focused row alone counts as selected.
bool TGridTableView::RowSelectedIn(int32_t DisplayRow, bool Any) const {
  if (DisplayRow < 0 || DisplayRow >= DisplayRowCount()) return false;
  const TGridDisplayRow& R = FRows[static_cast<size_t>(DisplayRow)];
  if (!R.Data()) return false;
  return Any ? FSelected[static_cast<size_t>(R.Record)] != 0 : DisplayRow == FFocusedRow;
}

// Goes by display rows, so picked records inside a collapsed group are not counted;
// SelectedBookmarks leaves them out in the same way.
int32_t TGridTableView::SelectedRowCount() const {
  const bool Any = AnySelected();
  int32_t N = 0;
  for (int32_t Row = 0; Row < DisplayRowCount(); ++Row) N += RowSelectedIn(Row, Any);
  return N;
}

bool TGridTableView::RowSelected(int32_t DisplayRow) const { return RowSelectedIn(DisplayRow, AnySelected()); }

// The bookmarks come in the order shown, not in the data set's order.
std::vector<TBookmark> TGridTableView::SelectedBookmarks() const {
  const bool Any = AnySelected();
  std::vector<TBookmark> Out;
  for (int32_t Row = 0; Row < DisplayRowCount(); ++Row)
    if (RowSelectedIn(Row, Any)) Out.push_back(Bookmark(FRows[static_cast<size_t>(Row)].Record));
  return Out;
}

// Nothing is picked afterwards, which makes the focused row count as the selection again.
void TGridTableView::ClearSelection() {
  std::fill(FSelected.begin(), FSelected.end(), 0);
  FGrid.ViewChanged();
}

// A plain click drops the selection and sets the anchor, Ctrl toggles the row, and Shift picks the
// rows from the anchor on. On a heading or footer the selection stays as it is and only the focus
// moves.
void TGridTableView::ClickRow(int32_t DisplayRow, TShiftState Shift) {
  if (DisplayRow < 0 || DisplayRow >= DisplayRowCount()) return;
  const TGridDisplayRow& Row = FRows[static_cast<size_t>(DisplayRow)];
  if (Row.Data()) {
    // Without an anchor on screen, a Shift click falls through to the Ctrl or the plain case.
    if (Shift.Contains(ssShift) && FAnchorRecord >= 0 && DisplayRowOf(FAnchorRecord) >= 0) {
      // Ctrl with Shift adds the range to what is already picked.
      if (!Shift.Contains(ssCtrl)) std::fill(FSelected.begin(), FSelected.end(), 0);
      // The range may run either way: with the anchor in row 7, a click on row 4 picks 4 to 7. The
      // anchor stays, so the next Shift click starts from it again.
      const int32_t From = std::min(DisplayRowOf(FAnchorRecord), DisplayRow);
      const int32_t To = std::max(DisplayRowOf(FAnchorRecord), DisplayRow);
      for (int32_t I = From; I <= To; ++I)
        if (FRows[static_cast<size_t>(I)].Data()) FSelected[static_cast<size_t>(FRows[static_cast<size_t>(I)].Record)] = 1;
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
  // Comes after the selection is changed, while the record numbers above still hold. Leaving an
  // edited row can post it and take a new snapshot, which then carries the selection over by
  // bookmark.
  SetFocusedRow(DisplayRow);
  FGrid.ViewChanged();
}

Variant TGridTableView::Summary(const TGridColumn& Column, TGridSummaryKind Kind, int32_t FirstRecord,
                                int32_t Count) const {
  // A group's records lie together in the display order, from its first record's place on.
  const auto Start = std::find(FSorted.begin(), FSorted.end(), FirstRecord);
  // A record that is not in the order gives a blank, just as skNone does.
  if (Kind == skNone || Start == FSorted.end()) return {};
  int64_t N = 0;
  double Sum = 0;
  const Variant* Best = nullptr;
  for (auto It = Start; It != FSorted.end() && It - Start < Count; ++It) {
    const Variant& V = Value(*It, Column);
    // Blanks count for nothing: the values 2, blank and 4 give a count of 2, a sum of 6 and an
    // average of 3.
    if (Blank(V)) continue;
    ++N;
    if (Kind == skSum || Kind == skAverage) Sum += VarToDouble(V);
    if ((Kind == skMin || Kind == skMax) &&
        (Best == nullptr || (Kind == skMin ? CompareValues(V, *Best) < 0 : CompareValues(V, *Best) > 0)))
      Best = &V;
  }
  // With no filled value the count is 0, while sum, average, minimum and maximum are blank, which
  // also avoids a division by zero.
  switch (Kind) {
    case skCount: return Variant::FromInt64(N);
    case skSum: return N == 0 ? Variant() : Variant::FromDouble(Sum);
    case skAverage: return N == 0 ? Variant() : Variant::FromDouble(Sum / static_cast<double>(N));
    case skMin:
    case skMax: return Best != nullptr ? *Best : Variant();
    default: return {};
  }
}

// An empty view is handled first, because there is no first record to start from. Otherwise the
// whole order is summed up, records in collapsed groups included.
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

// Group footers are display rows of their own, so the rows have to be rebuilt; a repaint as in
// SetShowFooter would not do.
void TGridTableView::SetShowGroupFooters(bool Value) {
  FShowGroupFooters = Value;
  Reorder();
}

// The footer row carries its group's first record and count, so the summary covers just that
// group. It is worked out anew at each call.
std::u16string TGridTableView::GroupFooterText(const TGridColumn& Column, const TGridDisplayRow& Footer) const {
  if (Column.GroupFooterKind() == skNone) return {};
  return Column.SummaryText(Summary(Column, Column.GroupFooterKind(), Footer.Record, Footer.Count),
                            Column.GroupFooterFormat());
}

// For changes of order or rows over the same records. In an update it is noted apart from
// FPending, so that EndUpdate can rebuild the rows without reading the data set again.
void TGridTableView::Reorder() {
  if (FUpdateCount > 0) {
    FReorderPending = true;
    return;
  }
  BuildRows();
  FollowDataSet();
}

void TGridTableView::ClearSorting() {
  // Sets the field directly, since SetSortOrder would erase from the list this loop walks and
  // rebuild the rows each time.
  for (TGridColumn* C : FSortColumns) C->FSortOrder = soNone;
  FSortColumns.clear();
  Reorder();
}

void TGridTableView::UseStyle(TStyle* Style) {
  if (Style != nullptr) Style->AddUser(&FGrid);
}

// Compares pointers only and reads nothing from the style, which is on its way out. A new style
// slot in the view or its columns has to be added here too, or it is left pointing at a freed
// style.
void TGridTableView::ForgetStyle(const TComponent* Style) {
  for (TStyle** S : {&FStyles.Header, &FStyles.Footer, &FStyles.Content, &FStyles.ContentEven, &FStyles.ContentOdd,
                     &FStyles.Selection, &FStyles.GroupHeader, &FStyles.GroupFooter})
    if (*S == Style) *S = nullptr;
  for (const auto& C : FColumns)
    if (C->FContentStyle == Style) C->FContentStyle = nullptr;
}

void TGridTableView::SetStyles(const TGridViewStyles& Value) {
  FStyles = Value;
  for (TStyle* S : {Value.Header, Value.Footer, Value.Content, Value.ContentEven, Value.ContentOdd, Value.Selection,
                    Value.GroupHeader, Value.GroupFooter})
    UseStyle(S);
  Changed();
}

void TGridTableView::SetColumnAutoWidth(bool Value) {
  FColumnAutoWidth = Value;
  Changed();
}

void TGridTableView::SetCellAutoHeight(bool Value) {
  FCellAutoHeight = Value;
  // Row heights change with this setting, so the focused row may have moved out of sight.
  FGrid.ShowFocused();
  Changed();
}

// A focused column that is hidden is passed over but remembered, and it takes effect again once
// shown. The first visible column in display order stands in for it, and nullptr is answered when
// none is visible.
TGridColumn* TGridTableView::FocusedColumn() const {
  if (FFocusedColumn != nullptr && FFocusedColumn->Visible()) return FFocusedColumn;
  for (TGridColumn* C : FOrder)
    if (C->Visible()) return C;
  return nullptr;
}

void TGridTableView::SetFocusedColumn(TGridColumn* Value) {
  FFocusedColumn = Value;
  Changed();
}

// Focuses the next row whose shown text in the focused column starts with Text, ignoring case.
// Headings, footers and records in collapsed groups are not searched. Without a match the focus
// stays and the answer is false.
bool TGridTableView::LocateByText(std::u16string_view Text) {
  const TGridColumn* Column = FocusedColumn();
  if (Column == nullptr || Text.empty()) return false;
  const std::u16string Wanted = OSUpperCase(0, Text);
  const int32_t Count = DisplayRowCount();
  // The focused row itself is tried first, so a growing search text stays on a row that still
  // fits. With 5 rows and the focus on 3 the order is 3, 4, 0, 1, 2; without a focus it starts at
  // the top.
  const int32_t From = std::max(0, FFocusedRow);
  for (int32_t Step = 0; Step < Count; ++Step) {
    // From the focused row down, then round from the top.
    const int32_t Row = (From + Step) % Count;
    const TGridDisplayRow& R = FRows[static_cast<size_t>(Row)];
    if (!R.Data()) continue;
    const std::u16string Shown = Column->DisplayText(ShownValue(R.Record, *Column));
    if (Shown.size() >= Wanted.size() && OSUpperCase(0, std::u16string_view(Shown).substr(0, Wanted.size())) == Wanted) {
      SetFocusedRow(Row);
      return true;
    }
  }
  return false;
}

// While the data set is edited, the focused record's cells come from the live fields, because the
// snapshot still has the values from before the edit.
Variant TGridTableView::ShownValue(int32_t Record, const TGridColumn& Column) const {
  TDataSet* D = DataSet();
  if (D != nullptr && (D->State() == dsEdit || D->State() == dsInsert) && Record == FocusedRecord()) {
    TField* F = D->FindField(Column.FieldName());
    return F != nullptr && !F->IsNull() ? F->Value() : Variant();
  }
  return Value(Record, Column);
}

// In display order and with hidden columns included, so the list is indexed by a column's Index()
// and not by its slot.
std::vector<Variant> TGridTableView::RowValues(int32_t Record) const {
  std::vector<Variant> Out;
  Out.reserve(FOrder.size());
  for (TGridColumn* C : FOrder) Out.push_back(ShownValue(Record, *C));
  return Out;
}

// ---- Arrangement ----

namespace {

// Must be the first line of an arrangement text; the parser refuses a text that starts otherwise.
constexpr std::u16string_view ArrangementMarker = u"KVRGRID-ARRANGEMENT 1";

// Tab and line break separate the parts of an arrangement, so one inside a name or format would
// shift what follows. It is read back as a blank.
std::u16string OneLine(std::u16string Text) {
  for (char16_t& C : Text)
    if (C == u'\t' || C == u'\n' || C == u'\r') C = u' ';
  return Text;
}

// Nine digits at most reach 999999999, which fits an int32_t without an overflow test. A sign is
// refused, so a negative Default can mark an unreadable number.
int32_t NumberOf(std::u16string_view Text, int32_t Default) {
  if (Text.empty() || Text.size() > 9) return Default;
  int32_t N = 0;
  for (char16_t C : Text) {
    if (C < u'0' || C > u'9') return Default;
    N = N * 10 + (C - u'0');
  }
  return N;
}

// Shared by all grids of the process, so that the message appears once and not per grid.
bool ForeignLogged = false;

// A number above the highest kind becomes skNone, so no value outside the enumeration gets through
// the cast.
TGridSummaryKind KindOf(std::u16string_view Text) {
  const int32_t Kind = NumberOf(Text, skNone);
  return Kind <= skAverage ? static_cast<TGridSummaryKind>(Kind) : skNone;
}

}  // namespace

// Reads the text that WriteGridArrangement makes. Arrangement is reset first, so it is empty when
// the answer is false. Lines that are unknown, too short or unreadable are skipped and the rest
// still counts.
bool ParseGridArrangement(std::u16string_view Text, TGridArrangement& Arrangement) {
  Arrangement = {};
  std::vector<std::u16string_view> Lines;
  // Splitting at both characters accepts either kind of line end; an empty piece left between them
  // has too few parts and is skipped below.
  for (std::u16string_view Piece : SplitOn(Text, u'\n'))
    for (std::u16string_view Line : SplitOn(Piece, u'\r')) Lines.push_back(Line);
  if (Lines.empty() || Lines[0] != ArrangementMarker) return false;
  for (size_t I = 1; I < Lines.size(); ++I) {
    const std::vector<std::u16string_view> Parts = SplitOn(Lines[I], u'\t');
    if (Parts.size() < 2) continue;
    // The parts are the word, field name, width, visibility, footer kind and footer format, so
    // "column", "NAME", "120", "1", "0" and an empty format make a visible column 120 wide without
    // a footer.
    if (Parts[0] == u"column" && Parts.size() >= 6) {
      const int32_t Width = NumberOf(Parts[2], -1);
      if (Width < 0) continue;
      TGridArrangement::TColumn C;
      C.FieldName = std::u16string(Parts[1]);
      C.Width = Width;
      C.Visible = Parts[3] != u"0";
      C.FooterKind = KindOf(Parts[4]);
      C.FooterFormat = std::u16string(Parts[5]);
      // The two group footer parts are optional; a line without them leaves the defaults.
      if (Parts.size() >= 8) {
        C.GroupFooterKind = KindOf(Parts[6]);
        C.GroupFooterFormat = std::u16string(Parts[7]);
      }
      Arrangement.Columns.push_back(std::move(C));
    } else if (Parts[0] == u"group") {
      Arrangement.Groups.emplace_back(Parts[1]);
    } else if (Parts[0] == u"sort" && Parts.size() >= 3 && (Parts[2] == u"1" || Parts[2] == u"2")) {
      Arrangement.Sorts.push_back({std::u16string(Parts[1]), Parts[2] == u"1" ? soAscending : soDescending});
    }
  }
  return true;
}

// Writes one line per column, group and sort key, with the order of the lines as the order of the
// items. The parts must stay in step with ParseGridArrangement, which reads them by position.
std::u16string WriteGridArrangement(const TGridArrangement& Arrangement) {
  std::u16string Text(ArrangementMarker);
  Text += u'\n';
  // A negative width is written as 0, since the parser takes no sign and would drop the whole
  // column.
  for (const TGridArrangement::TColumn& C : Arrangement.Columns)
    Text += u"column\t" + OneLine(C.FieldName) + u'\t' + IntText16(std::max(0, C.Width)) + u'\t' +
            (C.Visible ? u"1" : u"0") + u'\t' + IntText16(C.FooterKind) + u'\t' + OneLine(C.FooterFormat) + u'\t' +
            IntText16(C.GroupFooterKind) + u'\t' + OneLine(C.GroupFooterFormat) + u'\n';
  for (const std::u16string& G : Arrangement.Groups) Text += u"group\t" + OneLine(G) + u'\n';
  for (const TGridArrangement::TSort& S : Arrangement.Sorts)
    Text += u"sort\t" + OneLine(S.FieldName) + (S.Order == soDescending ? u"\t2\n" : u"\t1\n");
  return Text;
}

// Columns are saved in display order, hidden ones included, so a column's place needs no number.
// Which groups are collapsed is not saved.
std::u16string TGridTableView::SaveArrangement() const {
  TGridArrangement A;
  for (const TGridColumn* C : FOrder)
    A.Columns.push_back({C->FieldName(), C->Width(), C->Visible(), C->FooterKind(), C->FooterFormat(),
                         C->GroupFooterKind(), C->GroupFooterFormat()});
  for (const TGridColumn* G : FGroups) A.Groups.push_back(G->FieldName());
  for (const TGridColumn* S : FSortColumns) A.Sorts.push_back({S->FieldName(), S->SortOrder()});
  return WriteGridArrangement(A);
}

// Applies a saved arrangement to the columns there are now, matched by field name. A refused text
// leaves the view untouched.
bool TGridTableView::LoadArrangement(std::u16string_view Text) {
  TGridArrangement A;
  if (!ParseGridArrangement(Text, A)) {
    if (!ForeignLogged) {
      ForeignLogged = true;
      std::fprintf(stderr, "grid: an arrangement in an older form was not applied\n");
    }
    return false;
  }
  // The new lists are built aside and put in place together, with one snapshot at the end.
  BeginUpdate();
  std::vector<TGridColumn*> Order;
  std::vector<TGridColumn*> Groups;
  std::vector<TGridColumn*> Sorts;
  for (const TGridArrangement::TColumn& L : A.Columns) {
    TGridColumn* C = ColumnByField(L.FieldName);
    // A field without a column is passed over, and of two lines for one field the first counts, so
    // a column cannot enter the order twice.
    if (C == nullptr || std::find(Order.begin(), Order.end(), C) != Order.end()) continue;
    Order.push_back(C);
    // Fields are written directly, so the setters' limits have to be applied here.
    C->FWidth = std::max(8, L.Width);
    C->FVisible = L.Visible;
    C->FFooterKind = L.FooterKind;
    C->FFooterFormat = L.FooterFormat;
    C->FGroupFooterKind = L.GroupFooterKind;
    C->FGroupFooterFormat = L.GroupFooterFormat;
  }
  for (const std::u16string& Field : A.Groups)
    if (TGridColumn* C = ColumnByField(Field); C != nullptr && std::find(Groups.begin(), Groups.end(), C) == Groups.end())
      Groups.push_back(C);
  // All orders are cleared first; a column still at soNone in the loop below is then one not yet
  // taken, which keeps a repeated key out.
  for (const auto& C : FColumns) C->FSortOrder = soNone;
  for (const TGridArrangement::TSort& S : A.Sorts)
    if (TGridColumn* C = ColumnByField(S.FieldName); C != nullptr && C->FSortOrder == soNone) {
      C->FSortOrder = S.Order;
      Sorts.push_back(C);
    }
  // Columns the text does not name keep their order after those it does.
  for (TGridColumn* C : FOrder)
    if (std::find(Order.begin(), Order.end(), C) == Order.end()) Order.push_back(C);
  FOrder = std::move(Order);
  FGroups = std::move(Groups);
  FSortColumns = std::move(Sorts);
  // Collapsed paths belong to the old groups and are dropped with them.
  FCollapsed.clear();
  // Set by hand because the direct writes above noted nothing. If a caller has an update open as
  // well, the snapshot waits for its end.
  FPending = true;
  EndUpdate();
  return true;
}

// ---- Drawing ----

namespace {

// Text in lines no wider than Width: broken at blanks, inside a word wider than a line, and at line
// breaks.
std::vector<std::u16string> WrapText(const TCanvas& Canvas, std::u16string_view Text, int32_t Width) {
  // Fills each line as far as it goes. With characters 10 wide and Width 35, "ab cdefgh" gives
  // "ab", then "cde" cut from the long word, then "fgh".
  std::vector<std::u16string> Lines;
  for (std::u16string_view Para : SplitOn(Text, u'\n')) {
    if (!Para.empty() && Para.back() == u'\r') Para.remove_suffix(1);
    std::u16string Line;
    for (std::u16string_view Word : SplitOn(Para, u' ')) {
      std::u16string Candidate = Line.empty() ? std::u16string(Word) : Line + u' ' + std::u16string(Word);
      if (Canvas.TextWidth(Candidate) <= Width) {
        Line = std::move(Candidate);
        continue;
      }
      // The moved-out Line is given a new text below before it is read again.
      if (!Line.empty()) Lines.push_back(std::move(Line));
      std::u16string Rest(Word);
      // One character is taken as a line even if it is too wide, so the loop also ends for a Width
      // of zero or less.
      while (Rest.size() > 1 && Canvas.TextWidth(Rest) > Width) {
        size_t N = 1;
        while (N < Rest.size() && Canvas.TextWidth(std::u16string_view(Rest).substr(0, N + 1)) <= Width) ++N;
        Lines.push_back(Rest.substr(0, N));
        Rest.erase(0, N);
      }
      Line = std::move(Rest);
    }
    // Runs once per paragraph, so an empty one still takes a line and RowHeightOf gets at least
    // one line for an empty cell.
    Lines.push_back(std::move(Line));
  }
  return Lines;
}

// clNone in a style means "not set". Calls can be nested to fall back from one style to the next,
// as the row painting does.
TColor ColorOf(const TStyle* Style, TColor Default) {
  return Style != nullptr && Style->Color() != clNone ? Style->Color() : Default;
}

TColor TextColorOf(const TStyle* Style, TColor Default) {
  return Style != nullptr && Style->TextColor() != clNone ? Style->TextColor() : Default;
}

// Sets Canvas's font to the first style's font that has one, else Default.
void UseFont(TCanvas& Canvas, std::initializer_list<const TStyle*> Styles, const TFont& Default) {
  // The text colour is kept apart from the font in a style, so callers set it after this.
  for (const TStyle* S : Styles)
    if (S != nullptr && S->HasFont()) {
      Canvas.Font().Assign(&S->Font());
      return;
    }
  Canvas.Font().Assign(&Default);
}

}  // namespace

class TGridWidget : public QWidget {
 public:
  // StrongFocus lets the widget take the focus by Tab and by click; without it no key events would
  // arrive.
  explicit TGridWidget(TGrid& Grid) : FGrid(Grid) { setFocusPolicy(Qt::StrongFocus); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter P(this);
    TPainterTarget Target(P);
    TCanvas Canvas;
    // The target lives only for this paint event, so the canvas is detached from it again before
    // both go.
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
  // Qt sends the release to the widget that got the press, even when the mouse has moved on.
  // Dragging a header to the group box depends on this.
  void mouseReleaseEvent(QMouseEvent* Event) override {
    const QPoint At = Event->position().toPoint();
    FGrid.CallEvent([&] { FGrid.Released(TPoint{At.x(), At.y()}); });
  }
  void keyPressEvent(QKeyEvent* Event) override {
    const QString Text = Event->text();
    // Single printable characters go to the incremental search; other keys keep Qt's handling.
    if (Text.size() == 1 && Text[0].isPrint()) FGrid.CallEvent([&] { FGrid.CharTyped(Text[0].unicode()); });
    else QWidget::keyPressEvent(Event);
  }
  void wheelEvent(QWheelEvent* Event) override {
    // A usual wheel notch is 120, so it scrolls 3 rows, and upwards when positive. SetTopRow
    // clamps the result.
    const int Steps = Event->angleDelta().y() / 40;
    FGrid.SetTopRow(FGrid.TopRow() - Steps);
  }

 private:
  TGrid& FGrid;
};

// ---- TGridLevel ----

TGridTableView& TGridLevel::View() const { return FGrid.View(); }

// A detail level is a whole grid inside this one, owned by it as a component. The level answered
// belongs to that detail grid, and FItems only points at it; the destructors keep both sides from
// using a freed pointer.
TGridLevel& TGridLevel::Add(const std::u16string& Caption) {
  auto* Detail = Make<TGrid>(&FGrid);
  Detail->SetParent(&FGrid);
  Detail->SetShowNavigator(false);
  Detail->SetShowGroupBox(false);
  TGridLevel& Level = *Detail->FLevels;
  Level.FParent = this;
  Level.FCaption = Caption;
  FItems.push_back(&Level);
  // The details take room from the rows, so the top row has to be limited anew afterwards.
  FGrid.PlaceDetails();
  FGrid.SetTopRow(FGrid.TopRow());
  FGrid.ViewChanged();
  return Level;
}

void TGridLevel::SetCaption(const std::u16string& Value) {
  FCaption = Value;
  // The caption is painted by the master grid above the detail, so the master is the one to
  // repaint.
  if (FParent != nullptr) FParent->FGrid.Invalidate();
}

// Either both fields are set or neither; with one of them missing the level is not keyed and shows
// its data set whole.
void TGridLevel::SetDetailKeys(const std::u16string& MasterKeyField, const std::u16string& DetailKeyField) {
  const bool Both = !MasterKeyField.empty() && !DetailKeyField.empty();
  FMasterKeyField = Both ? MasterKeyField : std::u16string();
  FDetailKeyField = Both ? DetailKeyField : std::u16string();
  FGrid.View().TakeSnapshot();
}

// Blank when there is no master record to go by: no parent, a closed or empty data set, a record
// being inserted, or a missing or null field. TakeSnapshot then leaves a keyed detail empty.
Variant TGridLevel::MasterKey() const {
  if (FParent == nullptr) return {};
  TDataSet* Master = FParent->View().DataSet();
  if (Master == nullptr || Master->IsEmpty() || Master->State() == dsInsert) return {};
  TField* F = Master->FindField(FMasterKeyField);
  return F != nullptr && !F->IsNull() ? F->Value() : Variant();
}

// ---- TGrid ----

TGrid::TGrid(TComponent* AOwner)
    : TWinControl(AOwner), FView(std::make_unique<TGridTableView>(*this)), FLevels(new TGridLevel(*this)) {
  AttachPeer(std::make_unique<TControlPeer>(this, new TGridWidget(*this)));
  SetColor(clWindow);
  FNavigator = Make<TPanel>(this);
  FNavigator->SetBevelOuter(bvNone);
  FNavigator->SetParent(this);
  static const char16_t* const Captions[] = {u"|<", u"<<", u"<", u">", u">>", u">|"};
  static const char16_t* const Hints[] = {u"First record", u"Prior page", u"Prior record",
                                          u"Next record", u"Next page", u"Last record"};
  // The button's number indexes captions, hints and FNavButtons alike, so the tables must keep the
  // order of TNavButton.
  for (int32_t I = gnFirst; I <= gnLast; ++I) {
    auto* B = Make<TButton>(FNavigator);
    B->SetParent(FNavigator);
    // Tab goes past the buttons; the keyboard has its own ways to move.
    B->SetTabStop(false);
    B->SetCaption(Captions[I]);
    B->SetHint(Hints[I]);
    B->OnClick = [this, I](TObject*) { NavClick(static_cast<TNavButton>(I)); };
    FNavButtons[I] = B;
  }
  // Made last of the navigator's parts, which lets ViewChanged test FInfo alone to know that the
  // buttons exist.
  FInfo = Make<TLabel>(FNavigator);
  FInfo->SetParent(FNavigator);
  SetBounds(0, 0, 480, 320);
  ViewChanged();
}

TGrid::~TGrid() {
  // The detail grids go with this one's components, after it: they must not reach back.
  for (TGridLevel* L : FLevels->FItems) L->FParent = nullptr;
  // A detail freed before its master takes itself off the master's list. If the master went first,
  // FParent has been cleared and this is skipped.
  if (TGridLevel* Master = FLevels->FParent) std::erase(Master->FItems, FLevels.get());
  // Detached while view and grid are still whole, since leaving the source can bring a notice that
  // reads both.
  FView->FLink->SetDataSource(nullptr);
}

void TGrid::SetDetailHeight(int32_t Value) {
  FDetailHeight = std::max(40, Value);
  PlaceDetails();
  SetTopRow(FTopRow);
  ViewChanged();
}

// The room all details share, at most FDetailHeight. With a client height of 320, a navigator of
// 25, rows from 50 and a row height of 20, 320 - 25 - 50 - 60 leaves 185, so a detail height of
// 120 is given in full.
int32_t TGrid::DetailRoom() const {
  if (FLevels->FItems.empty()) return 0;
  // The master keeps room for its header and two rows.
  return std::clamp(ClientHeight() - NavigatorHeight() - RowsTop() - 3 * FRowHeight, 0, FDetailHeight);
}

// Stacks the details above the navigator in equal shares, each with a strip for its caption on
// top. PaintTo works out the strips with the same sums, so change both together.
void TGrid::PlaceDetails() {
  const auto Count = static_cast<int32_t>(FLevels->FItems.size());
  if (Count == 0) return;
  const int32_t Room = DetailRoom();
  const int32_t Top = ClientHeight() - NavigatorHeight() - Room;
  const int32_t Each = Room / Count;
  for (int32_t I = 0; I < Count; ++I)
    FLevels->FItems[static_cast<size_t>(I)]->FGrid.SetBounds(0, Top + I * Each + DetailCaptionHeight, ClientWidth(),
                                                            std::max(0, Each - DetailCaptionHeight));
}

// Takes a new snapshot of each keyed detail whose key really changed; two blank keys count as the
// same. That snapshot ends in the detail's own MasterMoved, so deeper levels follow in turn.
void TGrid::MasterMoved() {
  for (TGridLevel* L : FLevels->FItems) {
    if (L->FDetailKeyField.empty()) continue;
    TGridTableView& V = L->View();
    const Variant Key = L->MasterKey();
    const bool Same = Blank(Key) ? Blank(V.FMasterKey) : !Blank(V.FMasterKey) && CompareValues(Key, V.FMasterKey) == 0;
    if (!Same) V.TakeSnapshot();
  }
}

void TGrid::SetRowHeight(int32_t Value) {
  FRowHeight = std::max(8, Value);
  ViewChanged();
}

void TGrid::SetInfoMask(const std::u16string& Value) {
  FInfoMask = Value;
  ViewChanged();
}

// The index is the record's place in the data set's order, counted from 1, and 0 when no record
// has the focus. It does not follow the sort order on screen.
std::u16string TGrid::InfoText() const {
  const int32_t Record = FView->FocusedRecord();
  return Replaced(Replaced(FInfoMask, u"[RecordIndex]", IntText16(Record >= 0 ? Record + 1 : 0)), u"[RecordCount]",
                  IntText16(FView->RecordCount()));
}

void TGrid::SetShowNavigator(bool Value) {
  FShowNavigator = Value;
  PlaceNavigator();
  PlaceDetails();
  ViewChanged();
}

int32_t TGrid::GroupBoxHeight() const { return FShowGroupBox ? FRowHeight + 8 : 0; }

void TGrid::SetShowGroupBox(bool Value) {
  FShowGroupBox = Value;
  // The box shifts the rows down or up, so another number of them fits and the top row may have to
  // change.
  SetTopRow(FTopRow);
  ViewChanged();
}

// From the bottom up come the navigator, the details and the footer; the rows end where these
// begin.
int32_t TGrid::RowsBottom() const {
  return ClientHeight() - NavigatorHeight() - DetailRoom() - (FView->ShowFooter() ? FRowHeight : 0);
}

// Counts the whole rows that fit from row From on: in a room of 100, heights 20, 50, 20 and 20
// give 3, as the fourth would reach 110. The loop ends because each step adds at least the plain
// row height.
int32_t TGrid::RowsFitting(int32_t From) const {
  const int32_t Room = RowsBottom() - RowsTop();
  int32_t Used = 0, N = 0;
  // Past the last row the room counts as rows of the plain height.
  for (int32_t Row = std::max(0, From);; ++Row, ++N) {
    const int32_t H = Row < FView->DisplayRowCount() ? RowHeightOf(Row) : FRowHeight;
    if (Used + H > Room) break;
    Used += H;
  }
  // At least one, so that paging still moves and a row taller than the room can be shown.
  return std::max(1, N);
}

int32_t TGrid::VisibleRowCount() const { return RowsFitting(FTopRow); }

// Only data rows grow, and only with automatic cell height. This measures the text of all visible
// columns at each call, so avoid calling it more often than needed.
int32_t TGrid::RowHeightOf(int32_t Row) const {
  if (!FView->CellAutoHeight() || Row < 0 || Row >= FView->DisplayRowCount() || !FView->DisplayRow(Row).Data())
    return FRowHeight;
  const TGridDisplayRow& D = FView->DisplayRow(Row);
  int32_t Lines = 1;
  int32_t LineHeight = 0;
  for (const TColumnSpan& S : ColumnSpans()) {
    FMeasure.Font().Assign(&CellFont(S.Column));
    LineHeight = std::max(LineHeight, FMeasure.TextHeight(u"Wg"));
    const std::u16string Text = S.Column->DisplayText(FView->ShownValue(D.Record, *S.Column));
    // The 8 taken off is the 4 left free on each side when painting. Both places must agree, or
    // the text wraps into more lines than the row has room for.
    Lines = std::max(Lines, static_cast<int32_t>(WrapText(FMeasure, Text, S.Right - S.Left - 8).size()));
  }
  // The most lines of any cell times the highest line, plus 2 free above and below: 3 lines of 15
  // make 49.
  return std::max(FRowHeight, Lines * LineHeight + 4);
}

// The column's own style goes before the view's content style, and the grid's font comes last.
const TFont& TGrid::CellFont(const TGridColumn* Column) const {
  if (Column != nullptr && Column->ContentStyle() != nullptr && Column->ContentStyle()->HasFont())
    return Column->ContentStyle()->Font();
  const TStyle* Content = FView->Styles().Content;
  if (Content != nullptr && Content->HasFont()) return Content->Font();
  return const_cast<TGrid*>(this)->Font();
}

// Works out left and right edges of the visible columns in display order. Painting, hit tests and
// cell rectangles all use it, so they agree with each other. The columns start behind an indent of
// 16 per group level.
std::vector<TGrid::TColumnSpan> TGrid::ColumnSpans() const {
  std::vector<TColumnSpan> Spans;
  const int32_t Indent = static_cast<int32_t>(FView->GroupColumns().size()) * 16;
  int64_t Total = 0;
  for (int32_t I = 0; I < FView->ColumnCount(); ++I)
    if (const TGridColumn* C = FView->Columns(I); C->Visible()) {
      Spans.push_back({C, 0, 0});
      Total += C->Width();
    }
  // Kept in 64 bits because it is multiplied by the running width below.
  const int64_t Room = std::max(0, ClientWidth() - Indent);
  int64_t Before = 0;
  int32_t X = Indent;
  for (TColumnSpan& S : Spans) {
    S.Left = X;
    if (FView->ColumnAutoWidth() && Total > 0) {
      // Edges at the rounded shares of the running total, so the columns fill the room exactly.
      Before += S.Column->Width();
      // Three columns of 100 in a room of 200 end at 66, 133 and 200, so they are 66, 67 and 67
      // wide with no gap left. Rounding each width by itself would lose 2.
      S.Right = Indent + static_cast<int32_t>(Before * Room / Total);
    } else {
      S.Right = X + S.Column->Width();
    }
    X = S.Right;
  }
  return Spans;
}

// The width on screen, which automatic width can make different from the set one; a hidden column
// answers its set width.
int32_t TGrid::ColumnWidth(const TGridColumn& Column) const {
  for (const TColumnSpan& S : ColumnSpans())
    if (S.Column == &Column) return S.Right - S.Left;
  return Column.Width();
}

// Fits one column, even a hidden one, or with nullptr all visible ones. It measures the caption
// and all records of the snapshot, so the time grows with their number.
void TGrid::ApplyBestFit(TGridColumn* Column) {
  FView->BeginUpdate();
  for (int32_t I = 0; I < FView->ColumnCount(); ++I) {
    TGridColumn* C = FView->Columns(I);
    if ((Column != nullptr && C != Column) || (Column == nullptr && !C->Visible())) continue;
    const TStyle* Header = FView->Styles().Header;
    FMeasure.Font().Assign(Header != nullptr && Header->HasFont() ? &Header->Font() : &Font());
    int32_t Widest = FMeasure.TextWidth(C->Caption());
    FMeasure.Font().Assign(&CellFont(C));
    for (int32_t R = 0; R < FView->RecordCount(); ++R)
      Widest = std::max(Widest, FMeasure.TextWidth(C->DisplayText(FView->Value(R, *C))));
    Widest += 10;
    // A limit of 0 or less means none.
    if (C->BestFitMaxWidth() > 0) Widest = std::min(Widest, C->BestFitMaxWidth());
    C->SetWidth(Widest);
  }
  FView->EndUpdate();
}

void TGrid::SetTopRow(int32_t Value) {
  // The last top row is the one from which the last row still fits.
  const int32_t Count = FView->DisplayRowCount();
  // With 10 rows of which 4 fit, this steps from 9 down to 6: from 6 four rows fit and four are
  // left, while from 5 five are left. Going up from the end measures only the last rows.
  int32_t Max = std::max(0, Count - 1);
  while (Max > 0 && RowsFitting(Max - 1) >= Count - (Max - 1)) --Max;
  FTopRow = std::clamp(Value, 0, Max);
  Invalidate();
}

void TGrid::ShowFocused() {
  const int32_t Row = FView->FocusedRow();
  if (Row < 0) return;
  // Scrolls no further than needed: a row above becomes the top one, and a row below becomes the
  // last one seen.
  if (Row < FTopRow) FTopRow = Row;
  else if (Row >= FTopRow + VisibleRowCount()) {
    // The lowest top from which the row is seen whole.
    FTopRow = Row;
    while (FTopRow > 0 && RowsFitting(FTopRow - 1) > Row - FTopRow + 1) --FTopRow;
  }
  // Applies the limit for the top row even when nothing was scrolled, and repaints.
  SetTopRow(FTopRow);
}

// Empty for a row that is not in view, which CellRect recognises by the zero height.
TRect TGrid::RowRect(int32_t Row) const {
  if (Row < FTopRow || Row >= FTopRow + VisibleRowCount() || Row >= FView->DisplayRowCount()) return {};
  int32_t Top = RowsTop();
  for (int32_t R = FTopRow; R < Row; ++R) Top += RowHeightOf(R);
  return TRect{0, Top, ClientWidth(), Top + RowHeightOf(Row)};
}

TRect TGrid::CellRect(const TGridColumn& Column, int32_t Row) const {
  const TRect R = RowRect(Row);
  if (R.Height() == 0 || !Column.Visible()) return {};
  for (const TColumnSpan& S : ColumnSpans())
    if (S.Column == &Column) return TRect{S.Left, R.Top, S.Right, R.Bottom};
  return {};
}

// The bands are tested from top to bottom. The column is found from X alone and taken back for
// group box and headings, where columns mean nothing; below the last row the kind stays at its
// default.
TGridHitTest TGrid::HitTest(TPoint At) const {
  TGridHitTest Hit;
  if (At.X < 0 || At.X >= ClientWidth() || At.Y < 0) return Hit;
  for (const TColumnSpan& S : ColumnSpans())
    if (At.X >= S.Left && At.X < S.Right) Hit.Column = const_cast<TGridColumn*>(S.Column);
  if (At.Y < HeaderTop()) Hit.Kind = TGridHitTest::htGroupBox;
  else if (At.Y < RowsTop()) Hit.Kind = TGridHitTest::htHeader;
  else if (At.Y < RowsBottom()) {
    int32_t Top = RowsTop();
    for (int32_t Row = FTopRow; Row < FView->DisplayRowCount() && Top < RowsBottom(); ++Row) {
      const int32_t Bottom = Top + RowHeightOf(Row);
      if (At.Y < Bottom) {
        Hit.Row = Row;
        const TGridDisplayRow& D = FView->DisplayRow(Row);
        Hit.Kind = D.Group ? TGridHitTest::htGroupRow : D.Footer ? TGridHitTest::htGroupFooter : TGridHitTest::htCell;
        break;
      }
      Top = Bottom;
    }
  } else if (FView->ShowFooter() && At.Y < RowsBottom() + FRowHeight) {
    Hit.Kind = TGridHitTest::htFooter;
  }
  if (Hit.Kind == TGridHitTest::htGroupBox || Hit.Kind == TGridHitTest::htGroupRow) Hit.Column = nullptr;
  return Hit;
}

// A press on a header is only remembered, because its release decides between sorting and
// grouping. Rows act on the press at once.
void TGrid::Pressed(TPoint At, TShiftState Shift) {
  const TGridHitTest Hit = HitTest(At);
  // A click ends the incremental search, so the next character starts a new one.
  FSearchText.clear();
  FPressedHeader = Hit.Kind == TGridHitTest::htHeader ? Hit.Column : nullptr;
  FPressedShift = Shift;
  if (Hit.Kind == TGridHitTest::htGroupRow) {
    FView->SetFocusedRow(Hit.Row);
    // The row number is still good here, since focusing a heading rebuilds no rows.
    FView->SetExpanded(Hit.Row, !FView->Expanded(Hit.Row));
  } else if (Hit.Kind == TGridHitTest::htCell) {
    // Set directly without a repaint, as ClickRow repaints at its end.
    if (Hit.Column != nullptr) FView->FFocusedColumn = Hit.Column;
    FView->ClickRow(Hit.Row, Shift);
  }
}

bool TGrid::CanEditCells() const {
  TDataSet* D = FView->DataSet();
  // The cast of a null pointer gives null, so D is used only when there is a data set.
  return dynamic_cast<TClientDataSet*>(D) != nullptr && D->CanModify();
}

// Opens the one editor over the focused row's cell. False when the data set or field cannot be
// changed, no record has the focus, or the column is hidden.
bool TGrid::ShowEditor(TGridColumn& Column) {
  const int32_t Row = FView->FocusedRow();
  TDataSet* D = FView->DataSet();
  TField* F = D != nullptr ? D->FindField(Column.FieldName()) : nullptr;
  if (!CanEditCells() || F == nullptr || F->ReadOnly() || FView->FocusedRecord() < 0 || !Column.Visible()) return false;
  // The row must be in view, or CellRect would be empty and the editor without size.
  ShowFocused();
  if (FEditor == nullptr) {
    FEditor = Make<TEdit>(this);
    FEditor->SetParent(this);
    // The editor is made once and used for all columns, so the handler looks up the data set and
    // the column anew each time.
    FEditor->OnChange = [this](TObject*) {
      TDataSet* Set = FView->DataSet();
      if (FFilling || Set == nullptr || FEditColumn == nullptr) return;
      TField* Field = Set->FindField(FEditColumn->FieldName());
      if (Field == nullptr) return;
      // The data set must be in edit state before a field is written, so the first typed character
      // starts the edit.
      Set->Edit();
      Field->SetAsString(FEditor->Text());
    };
  }
  FEditColumn = &Column;
  const TRect R = CellRect(Column, Row);
  FEditor->SetBounds(R.Left, R.Top, R.Width(), R.Height());
  // Filling the editor would otherwise run OnChange and start an edit that nobody typed.
  FFilling = true;
  FEditor->SetText(F->IsNull() ? std::u16string() : F->AsString());
  FFilling = false;
  FEditor->SetVisible(true);
  FEditorOpen = true;
  FEditor->SetFocus();
  return true;
}

// Only closes; whether the edit is posted or cancelled is up to the caller. A change reported
// afterwards is ignored, as FEditColumn is null.
void TGrid::HideEditor() {
  if (!FEditorOpen) return;
  FEditorOpen = false;
  FEditor->SetVisible(false);
  FEditColumn = nullptr;
  if (CanFocus()) SetFocus();
}

// Dropping a header on the group box groups by it, and letting go on the same header is a click
// with the keys held at the press. Anywhere else nothing happens.
void TGrid::Released(TPoint At) {
  TGridColumn* Column = FPressedHeader;
  FPressedHeader = nullptr;
  if (Column == nullptr) return;
  const TGridHitTest Hit = HitTest(At);
  if (Hit.Kind == TGridHitTest::htGroupBox) FView->GroupBy(*Column);
  else if (Hit.Kind == TGridHitTest::htHeader && Hit.Column == Column) HeaderClicked(*Column, FPressedShift);
}

// Ctrl removes the column from the sort, Shift adds it as a further key, and a plain click makes
// it the only one. With A ascending, a click on B leaves B ascending, and a second one turns B to
// descending.
void TGrid::HeaderClicked(TGridColumn& Column, TShiftState Shift) {
  TGridTableView& V = *FView;
  if (Shift.Contains(ssCtrl)) {
    Column.SetSortOrder(soNone);
    return;
  }
  const TGridSortOrder Next = Column.SortOrder() == soAscending ? soDescending : soAscending;
  V.BeginUpdate();
  // The loop runs over a copy of the keys, because SetSortOrder erases from the list itself.
  if (!Shift.Contains(ssShift))
    for (TGridColumn* C : std::vector<TGridColumn*>(V.SortedColumns()))
      if (C != &Column) C->SetSortOrder(soNone);
  Column.SetSortOrder(Next);
  V.EndUpdate();
}

// Extends the incremental search, unless it is off, the cell editor is open or the character is a
// control code.
void TGrid::CharTyped(char16_t Char) {
  if (!FView->IncSearch() || FEditorOpen || Char < u' ') return;
  const std::u16string Wanted = FSearchText + Char;
  // A character that finds nothing is not taken.
  if (FView->LocateByText(Wanted)) FSearchText = Wanted;
  Invalidate();
}

void TGrid::Notification(TComponent* AComponent, TOperation Operation) {
  // The base class still gets the notice after the view has dropped its pointers.
  if (Operation == opRemove && FView) FView->ForgetStyle(AComponent);
  TWinControl::Notification(AComponent, Operation);
}

// Targets past either end are left to SetFocusedRow's clamp. With no focus the row is -1, so
// "next" goes to the first row.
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

// Keys are offered in turn to the running search, the edit in progress, the cell editor and the
// row navigation; the first that takes one ends the handling. An editor and a search are not
// served at once.
bool TGrid::ChildKeyDown(uint16_t Key, TShiftState Shift) {
  const bool Ctrl = Shift.Contains(ssCtrl);
  TDataSet* D = FView->DataSet();
  if (!FSearchText.empty() && !FEditorOpen) {
    if (Key == VK_BACK) {
      FSearchText.pop_back();
      Invalidate();
      return true;
    }
    if (Key == VK_ESCAPE) {
      FSearchText.clear();
      Invalidate();
      return true;
    }
    // Keys that can type a character keep the search going, as the character itself arrives
    // separately in CharTyped. Others, such as the arrows, end it.
    if (Key != VK_SHIFT && Key != VK_CONTROL && !(Key >= '0' && Key <= 'Z') && Key != VK_SPACE) FSearchText.clear();
  }
  if (Key == VK_ESCAPE && (FEditorOpen || (D != nullptr && (D->State() == dsEdit || D->State() == dsInsert)))) {
    // The editor closes before the cancel, so that it no longer writes to the data set.
    HideEditor();
    if (D != nullptr && D->State() != dsBrowse) D->Cancel();
    return true;
  }
  // These move the caret inside the editor; with Ctrl, Home and End go on to the first and last
  // row.
  if (FEditorOpen && (Key == VK_LEFT || Key == VK_RIGHT || Key == VK_HOME || Key == VK_END) && !Ctrl)
    return TWinControl::ChildKeyDown(Key, Shift);
  if (Key == VK_RETURN && FEditorOpen) {
    HideEditor();
    if (D != nullptr && D->State() != dsBrowse) D->Post();
    return true;
  }
  // Leaving the row closes the editor without a post here; SetFocusedRow posts when the cursor
  // moves to another record.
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
      // On a heading Left collapses and Right opens; on other rows both go to the base class.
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
  PlaceDetails();
  // Comes after the details are placed, because the rows get the room that is left.
  SetTopRow(FTopRow);
}

void TGrid::PlaceNavigator() {
  // Layout can be asked for during construction, before the navigator is there.
  if (FNavigator == nullptr) return;
  FNavigator->SetVisible(FShowNavigator);
  FNavigator->SetBounds(0, ClientHeight() - 25, ClientWidth(), 25);
  for (int32_t I = gnFirst; I <= gnLast; ++I) FNavButtons[I]->SetBounds(I * 32, 0, 32, 25);
  // The text starts behind the six buttons, at 6 * 32 + 8 = 200, and takes the rest of the width.
  FInfo->SetBounds((gnLast + 1) * 32 + 8, 4, std::max(0, ClientWidth() - (gnLast + 1) * 32 - 8), 17);
}

// Brings record text and buttons in line with the focus and asks for a repaint. Nothing is painted
// here, so several calls in a row cost little.
void TGrid::ViewChanged() {
  if (FInfo == nullptr) return;
  FInfo->SetCaption(InfoText());
  const int32_t Row = FView->FocusedRow();
  const int32_t Count = FView->DisplayRowCount();
  // With no focus the row is -1, which turns off the backward buttons and leaves the forward ones
  // on if there are rows.
  FNavButtons[gnFirst]->SetEnabled(Row > 0);
  FNavButtons[gnPriorPage]->SetEnabled(Row > 0);
  FNavButtons[gnPrior]->SetEnabled(Row > 0);
  FNavButtons[gnNext]->SetEnabled(Row + 1 < Count);
  FNavButtons[gnNextPage]->SetEnabled(Row + 1 < Count);
  FNavButtons[gnLast]->SetEnabled(Row + 1 < Count);
  Invalidate();
}

// Paints from the stored state and changes none of it. Fills need a solid brush and text a clear
// one, so each section sets the brush style back to solid for the next.
void TGrid::PaintTo(TCanvas& Canvas) const {
  const TGridTableView& V = *FView;
  const TGridViewStyles& S = V.Styles();
  const TFont& GridFont = const_cast<TGrid*>(this)->Font();
  const int32_t W = ClientWidth();
  const int32_t Indent = static_cast<int32_t>(V.GroupColumns().size()) * 16;
  const std::vector<TColumnSpan> Spans = ColumnSpans();
  Canvas.Brush().SetStyle(bsSolid);
  Canvas.Brush().SetColor(Color());
  // The navigator's strip is left out, as its own panel paints it.
  Canvas.FillRect(TRect{0, 0, W, ClientHeight() - NavigatorHeight()});
  Canvas.Pen().SetColor(clBtnShadow);
  // The group-by box: the grouped columns' captions, or the hint.
  if (FShowGroupBox) {
    Canvas.Font().Assign(&GridFont);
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
  }
  // Headers, with the sort order's mark.
  Canvas.Brush().SetStyle(bsSolid);
  Canvas.Brush().SetColor(ColorOf(S.Header, clBtnFace));
  Canvas.FillRect(TRect{0, HeaderTop(), W, RowsTop()});
  Canvas.Brush().SetStyle(bsClear);
  UseFont(Canvas, {S.Header}, GridFont);
  Canvas.Font().SetColor(TextColorOf(S.Header, clBtnText));
  for (const TColumnSpan& Span : Spans) {
    const TRect R{Span.Left, HeaderTop(), Span.Right, RowsTop()};
    std::u16string Caption = Span.Column->Caption();
    if (Span.Column->SortOrder() != soNone) Caption += Span.Column->SortOrder() == soAscending ? u" \u25B2" : u" \u25BC";
    Canvas.TextRect(R, R.Left + 4, R.Top + 2, Caption);
    Canvas.MoveTo(R.Right - 1, R.Top);
    Canvas.LineTo(R.Right - 1, R.Bottom);
  }
  Canvas.Brush().SetStyle(bsSolid);
  // Rows.
  const bool Editing = V.DataSet() != nullptr && (V.DataSet()->State() == dsEdit || V.DataSet()->State() == dsInsert);
  const bool Wrap = V.CellAutoHeight();
  // Filled only for rows that need live or handed-out values; empty means that cells read the
  // snapshot directly.
  std::vector<Variant> Values;
  int32_t Top = RowsTop();
  const int32_t Visible = VisibleRowCount();
  for (int32_t Row = FTopRow; Row < V.DisplayRowCount() && Row < FTopRow + Visible; ++Row) {
    const TRect R{0, Top, W, Top + RowHeightOf(Row)};
    Top = R.Bottom;
    const TGridDisplayRow& D = V.DisplayRow(Row);
    if (D.Group) {
      const TGridColumn& G = *V.GroupColumns()[static_cast<size_t>(D.Level)];
      Canvas.Brush().SetColor(ColorOf(S.GroupHeader, clBtnFace));
      // Each level is indented by 16, and the strip left of it shows the background.
      Canvas.FillRect(TRect{D.Level * 16, R.Top, W, R.Bottom});
      UseFont(Canvas, {S.GroupHeader}, GridFont);
      Canvas.Font().SetColor(TextColorOf(S.GroupHeader, clWindowText));
      // Reads like "- Country: Norway (12)", with "+" in front when the group is collapsed.
      const std::u16string Text = std::u16string(V.Expanded(Row) ? u"- " : u"+ ") + G.Caption() + u": " +
                                  G.DisplayText(V.Value(D.Record, G)) + u" (" + IntText16(D.Count) + u")";
      Canvas.TextRect(TRect{D.Level * 16, R.Top, W, R.Bottom}, D.Level * 16 + 4, R.Top + 2, Text);
      if (Row == V.FocusedRow()) {
        Canvas.Brush().SetStyle(bsClear);
        Canvas.Rectangle(D.Level * 16, R.Top, W, R.Bottom);
        Canvas.Brush().SetStyle(bsSolid);
      }
      continue;
    }
    if (D.Footer) {
      // A group's summaries, under the columns, indented to the group's level.
      Canvas.Brush().SetColor(ColorOf(S.GroupFooter, clBtnFace));
      Canvas.FillRect(TRect{(D.Level + 1) * 16, R.Top, W, R.Bottom});
      UseFont(Canvas, {S.GroupFooter}, GridFont);
      Canvas.Font().SetColor(TextColorOf(S.GroupFooter, clWindowText));
      for (const TColumnSpan& Span : Spans)
        if (Span.Column->GroupFooterKind() != skNone)
          Canvas.TextRect(TRect{Span.Left, R.Top, Span.Right, R.Bottom}, Span.Left + 4, R.Top + 2,
                          V.GroupFooterText(*Span.Column, D));
      Canvas.Pen().SetColor(clBtnShadow);
      Canvas.MoveTo((D.Level + 1) * 16, R.Top);
      Canvas.LineTo(W, R.Top);
      continue;
    }
    const bool Selected = V.RowSelected(Row);
    // Alternates by display row, with headings and footers counted, so the stripes follow the
    // screen and not the records.
    const TStyle* Parity = Row % 2 == 0 ? S.ContentEven : S.ContentOdd;
    // The even or odd style goes first, then the content style, then the grid's colour.
    const TColor Base = ColorOf(Parity, ColorOf(S.Content, Color()));
    // Kept to find out whether the handler changed the colour; one that sets the same colour again
    // counts as not having chosen.
    const TColor Initial = Selected ? ColorOf(S.Selection, clHighlight) : Base;
    TColor Brush = Initial;
    const bool Custom = static_cast<bool>(V.OnCustomDrawRow);
    if (Custom || (Editing && Row == V.FocusedRow())) Values = V.RowValues(D.Record);
    if (Custom) V.OnCustomDrawRow(*FView, D.Record, Values, Brush);
    // A colour the handler chose covers the whole row; else each column's own style shows.
    const bool Chosen = Brush != Initial;
    Canvas.Brush().SetColor(Brush);
    Canvas.FillRect(TRect{Indent, R.Top, W, R.Bottom});
    const TColor Text = TextColorOf(Parity, TextColorOf(S.Content, clWindowText));
    for (const TColumnSpan& Span : Spans) {
      const TGridColumn* C = Span.Column;
      const TRect Cell{Span.Left, R.Top, Span.Right, R.Bottom};
      // A selected row and a row coloured by the handler hide the column's own background.
      if (!Selected && !Chosen && C->ContentStyle() != nullptr && C->ContentStyle()->Color() != clNone) {
        Canvas.Brush().SetColor(C->ContentStyle()->Color());
        Canvas.FillRect(Cell);
      }
      UseFont(Canvas, {C->ContentStyle(), Parity, S.Content}, GridFont);
      // On a colour the handler chose, the selection's text colour is not used even if the row is
      // selected, as it is meant for the selection's background.
      Canvas.Font().SetColor(Selected && !Chosen ? TextColorOf(S.Selection, clHighlightText)
                                                 : TextColorOf(C->ContentStyle(), Text));
      Canvas.Brush().SetStyle(bsClear);
      // Values are in display order with hidden columns included, so the place among the visible
      // spans would not do.
      const int32_t Slot = C->Index();
      const Variant& Value = Values.empty() ? V.Value(D.Record, *C) : Values[static_cast<size_t>(Slot)];
      const Variant Shown = Editing && Row == V.FocusedRow() ? V.ShownValue(D.Record, *C) : Value;
      const std::u16string Shown16 = C->DisplayText(Shown);
      if (Wrap) {
        // Margins and line height match those in RowHeightOf, which made the row high enough for
        // these lines.
        int32_t Y = Cell.Top + 2;
        const int32_t LineHeight = Canvas.TextHeight(u"Wg");
        for (const std::u16string& Line : WrapText(Canvas, Shown16, Cell.Width() - 8)) {
          Canvas.TextRect(Cell, Cell.Left + 4, Y, Line);
          Y += LineHeight;
        }
      } else {
        Canvas.TextRect(Cell, Cell.Left + 4, Cell.Top + 2, Shown16);
      }
      Canvas.Brush().SetStyle(bsSolid);
    }
    // The next row must not paint from this row's values.
    Values.clear();
    Canvas.Pen().SetColor(clBtnShadow);
    Canvas.MoveTo(Indent, R.Bottom - 1);
    Canvas.LineTo(W, R.Bottom - 1);
  }
  // The detail levels' captions; their grids paint themselves below them.
  if (const auto Details = static_cast<int32_t>(FLevels->FItems.size()); Details > 0) {
    const int32_t Room = DetailRoom();
    const int32_t DetailTop = ClientHeight() - NavigatorHeight() - Room;
    Canvas.Font().Assign(&GridFont);
    Canvas.Font().SetColor(clBtnText);
    for (int32_t I = 0; I < Details; ++I) {
      // The same division as in PlaceDetails, so each strip lies right above its grid.
      const int32_t Y = DetailTop + I * (Room / Details);
      Canvas.Brush().SetColor(clBtnFace);
      Canvas.FillRect(TRect{0, Y, W, Y + DetailCaptionHeight});
      Canvas.Brush().SetStyle(bsClear);
      Canvas.TextOut(6, Y + 2, FLevels->FItems[static_cast<size_t>(I)]->Caption());
      Canvas.Brush().SetStyle(bsSolid);
    }
  }
  // Footer.
  if (V.ShowFooter()) {
    // Painted after the rows, so it stays readable when a single row taller than the room reaches
    // into it.
    const int32_t FooterTop = RowsBottom();
    Canvas.Brush().SetColor(ColorOf(S.Footer, clBtnFace));
    Canvas.FillRect(TRect{0, FooterTop, W, FooterTop + FRowHeight});
    Canvas.Brush().SetStyle(bsClear);
    UseFont(Canvas, {S.Footer}, GridFont);
    Canvas.Font().SetColor(TextColorOf(S.Footer, clBtnText));
    for (const TColumnSpan& Span : Spans)
      if (Span.Column->FooterKind() != skNone)
        Canvas.TextRect(TRect{Span.Left, FooterTop, Span.Right, FooterTop + FRowHeight}, Span.Left + 4, FooterTop + 2,
                        V.FooterText(*Span.Column));
    Canvas.Brush().SetStyle(bsSolid);
  }
}

}  // namespace kvr
