// The data grid: a table view over a data source. In browse state the view holds a snapshot of the
// data set taken through WalkRecords (the columns' values and a bookmark per row); display texts are
// made when drawn, groups and footer sums come from the snapshot, and the focused row follows the data
// set through a hash of the bookmark bytes. The focused row shows the active buffer while the data set
// edits. A navigator with an info panel sits below. GUI thread only, as the data set it follows.
#pragma once

#include "platform/data/dbdataset.h"
#include "platform/ui/grid/uigridstyle.h"
#include "platform/rtl/rtlvariant.h"
#include "platform/ui/uicontrols.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TButton;
class TDataSource;
class TEdit;
class TGrid;
class TLabel;
class TPanel;

enum TGridSummaryKind : uint8_t { skNone, skCount, skSum, skMin, skMax, skAverage };
enum TGridSortOrder : uint8_t { soNone, soAscending, soDescending };

class TGridTableView;

// A view's arrangement as text. The first line is "KVRGRID-ARRANGEMENT 1"; then one line per column in
// display order "column\t<field>\t<width>\t<0|1 visible>\t<footer kind>\t<footer format>\t<group
// footer kind>\t<group footer format>", one per grouping level "group\t<field>" and one per sort key
// "sort\t<field>\t<1 ascending|2 descending>". Kinds are TGridSummaryKind's numbers. Lines end at a line
// feed or a carriage return; fields and formats are written with tabs and line breaks as spaces. A
// reader passes over lines of other kinds or with a width or order that is no number, reads a kind it
// does not know as none and a missing group-footer pair as none (as texts before them were written).
struct TGridArrangement {
  struct TColumn {
    std::u16string FieldName;
    int32_t Width = 80;
    bool Visible = true;
    TGridSummaryKind FooterKind = skNone;
    std::u16string FooterFormat;
    TGridSummaryKind GroupFooterKind = skNone;
    std::u16string GroupFooterFormat;
    bool operator==(const TColumn&) const = default;
  };
  struct TSort {
    std::u16string FieldName;
    TGridSortOrder Order = soAscending;
    bool operator==(const TSort&) const = default;
  };
  std::vector<TColumn> Columns;
  std::vector<std::u16string> Groups;
  std::vector<TSort> Sorts;
  bool operator==(const TGridArrangement&) const = default;
};
// Reads Text into Arrangement (emptied first); false when the first line is not the marker.
bool ParseGridArrangement(std::u16string_view Text, TGridArrangement& Arrangement);
std::u16string WriteGridArrangement(const TGridArrangement& Arrangement);

class TGridColumn {
 public:
  const std::u16string& FieldName() const { return FFieldName; }
  const std::u16string& Caption() const { return FCaption; }
  void SetCaption(const std::u16string& Value);
  int32_t Width() const { return FWidth; }
  void SetWidth(int32_t Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  // The place among the view's columns, 0-based; setting moves the column there.
  int32_t Index() const;
  void SetIndex(int32_t Value);
  // FormatFloat's format for numbers; empty: the value's own text.
  const std::u16string& DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const std::u16string& Value);
  // The footer's summary of the column over every row, and its FormatFloat format.
  TGridSummaryKind FooterKind() const { return FFooterKind; }
  const std::u16string& FooterFormat() const { return FFooterFormat; }
  void SetFooter(TGridSummaryKind Kind, const std::u16string& Format = {});
  // The summary each group's footer row shows under the column, and its format.
  TGridSummaryKind GroupFooterKind() const { return FGroupFooterKind; }
  const std::u16string& GroupFooterFormat() const { return FGroupFooterFormat; }
  void SetGroupFooter(TGridSummaryKind Kind, const std::u16string& Format = {});
  // The value's text as the column shows it.
  std::u16string DisplayText(const Variant& Value) const;
  // A summary's text: Format (FormatFloat) for numbers when given, else as a cell shows it.
  std::u16string SummaryText(const Variant& Value, const std::u16string& Format) const;
  // The style of the column's cells, over the view's content styles; nullptr for none. The style must
  // outlive the column or be freed (the grid then forgets it).
  TStyle* ContentStyle() const { return FContentStyle; }
  void SetContentStyle(TStyle* Value);
  // Rows are ordered by the sorted columns in the order they were sorted, within the groups; setting
  // soNone takes the column out of that list, another order puts it last unless it is there.
  TGridSortOrder SortOrder() const { return FSortOrder; }
  void SetSortOrder(TGridSortOrder Value);
  // The widest ApplyBestFit makes the column; 0 for no limit.
  int32_t BestFitMaxWidth() const { return FBestFitMaxWidth; }
  void SetBestFitMaxWidth(int32_t Value) { FBestFitMaxWidth = std::max(0, Value); }

 private:
  friend class TGridTableView;
  TGridColumn(TGridTableView& View, std::u16string FieldName, int32_t Slot);
  TGridTableView& FView;
  std::u16string FFieldName;
  std::u16string FCaption;
  std::u16string FDisplayFormat;
  std::u16string FFooterFormat;
  std::u16string FGroupFooterFormat;
  TStyle* FContentStyle = nullptr;
  int32_t FWidth = 80;
  int32_t FBestFitMaxWidth = 0;
  // The column's place in each snapshot row.
  int32_t FSlot;
  bool FVisible = true;
  TGridSummaryKind FFooterKind = skNone;
  TGridSummaryKind FGroupFooterKind = skNone;
  TGridSortOrder FSortOrder = soNone;
};

// What one line of the view shows: a record of the snapshot, the heading of a group or (Footer) the
// summaries under a group.
struct TGridDisplayRow {
  bool Group = false;
  // Grouping level (0 outermost) of a heading; the record's nesting depth for a data row.
  int32_t Level = 0;
  // The snapshot record of a data row; the first record of a heading's or footer's group.
  int32_t Record = 0;
  // The records a heading's or footer's group holds.
  int32_t Count = 0;
  // A group's footer row: Level is its group's level.
  bool Footer = false;
  bool Data() const { return !Group && !Footer; }
};

// A row being drawn: Values are the record's values in column order (every column, shown or not);
// Brush may be changed to colour the row.
using TGridCustomDrawEvent = std::function<void(TGridTableView& View, int32_t Record,
                                                const std::vector<Variant>& Values, TColor& Brush)>;

struct TGridHitTest {
  enum TKind : uint8_t { htNone, htHeader, htCell, htGroupRow, htFooter, htGroupBox, htGroupFooter } Kind = htNone;
  // The column (nullptr for none) and the display row (-1 for none) under the point.
  TGridColumn* Column = nullptr;
  int32_t Row = -1;
};

// The styles a view draws with (nullptr: the grid's own colours and font). ContentEven and ContentOdd
// stand over Content on the display rows of even and odd number; a column's content style over those.
struct TGridViewStyles {
  TStyle* Header = nullptr;
  TStyle* Footer = nullptr;
  TStyle* Content = nullptr;
  TStyle* ContentEven = nullptr;
  TStyle* ContentOdd = nullptr;
  TStyle* Selection = nullptr;
  TStyle* GroupHeader = nullptr;
  TStyle* GroupFooter = nullptr;
};

class TGridTableView {
 public:
  explicit TGridTableView(TGrid& Grid);
  ~TGridTableView();
  TGridTableView(const TGridTableView&) = delete;
  TGridTableView& operator=(const TGridTableView&) = delete;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  TDataSet* DataSet() const;

  // ---- Columns ----
  int32_t ColumnCount() const { return static_cast<int32_t>(FOrder.size()); }
  // In display order.
  TGridColumn* Columns(int32_t Index) const { return FOrder[static_cast<size_t>(Index)]; }
  TGridColumn* ColumnByField(std::u16string_view FieldName) const;
  // A column of the named field at the end; the snapshot is taken again.
  TGridColumn& AddColumn(const std::u16string& FieldName);
  // One column per field of the open data set, replacing those there were.
  void CreateAllColumns();
  void ClearColumns();

  // ---- Snapshot ----
  int32_t RecordCount() const { return FRecordCount; }
  const Variant& Value(int32_t Record, const TGridColumn& Column) const;
  TBookmark Bookmark(int32_t Record) const;
  // The snapshot record of Bookmark, -1 when it holds none.
  int32_t FindRecord(const TBookmark& Bookmark) const;
  // Takes the snapshot again (a data set changed outside its notices).
  void Refresh();
  // Memo and BLOB values are kept as the first Chars characters of their text (0: whole values), so
  // that a large result's long texts stay with their data set.
  int32_t BlobPrefix() const { return FBlobPrefix; }
  void SetBlobPrefix(int32_t Chars) { FBlobPrefix = Chars; }

  // ---- Grouping ----
  const std::vector<TGridColumn*>& GroupColumns() const { return FGroups; }
  // Groups by Column below the levels there are (a column grouped already stays where it is).
  void GroupBy(TGridColumn& Column);
  void Ungroup(TGridColumn& Column);
  void ClearGrouping();
  bool Expanded(int32_t DisplayRow) const;
  // Opens or closes the group headed by display row DisplayRow; nothing for a data row.
  void SetExpanded(int32_t DisplayRow, bool Value);
  void FullExpand();
  void FullCollapse();

  // ---- Rows ----
  int32_t DisplayRowCount() const { return static_cast<int32_t>(FRows.size()); }
  const TGridDisplayRow& DisplayRow(int32_t Index) const { return FRows[static_cast<size_t>(Index)]; }
  // Every row with each group open, as outputs show them.
  std::vector<TGridDisplayRow> ExpandedRows() const;
  // The display row of Record, -1 when hidden in a collapsed group.
  int32_t DisplayRowOf(int32_t Record) const;
  // The focused display row (-1 for none); setting a data row moves the data set to its record.
  int32_t FocusedRow() const { return FFocusedRow; }
  void SetFocusedRow(int32_t Value);
  // The focused record of the snapshot, -1 for none.
  int32_t FocusedRecord() const;

  // ---- Selection ----
  // The display rows selected, in display order; the focused row alone after a plain move.
  int32_t SelectedRowCount() const;
  std::vector<TBookmark> SelectedBookmarks() const;
  bool RowSelected(int32_t DisplayRow) const;
  // A click on a display row as the user makes it: Shift extends from the anchor, Ctrl toggles.
  void ClickRow(int32_t DisplayRow, TShiftState Shift);
  void ClearSelection();

  // ---- Footer ----
  // The footer summary of Column over the records of the snapshot (Null for none or no values).
  Variant FooterValue(const TGridColumn& Column) const;
  // Summary of Column over Count records from the group heading's first, in its own kind.
  Variant Summary(const TGridColumn& Column, TGridSummaryKind Kind, int32_t FirstRecord, int32_t Count) const;
  std::u16string FooterText(const TGridColumn& Column) const;
  bool ShowFooter() const { return FShowFooter; }
  void SetShowFooter(bool Value);
  // A footer row after each open group's records holding the columns' group-footer summaries.
  bool ShowGroupFooters() const { return FShowGroupFooters; }
  void SetShowGroupFooters(bool Value);
  // The text a group footer row shows under Column.
  std::u16string GroupFooterText(const TGridColumn& Column, const TGridDisplayRow& Footer) const;

  // ---- Sorting ----
  // The columns rows are sorted by, first key first (see TGridColumn::SetSortOrder).
  const std::vector<TGridColumn*>& SortedColumns() const { return FSortColumns; }
  void ClearSorting();

  // ---- Styles and sizing ----
  const TGridViewStyles& Styles() const { return FStyles; }
  void SetStyles(const TGridViewStyles& Value);
  // Shown columns share the grid's width in proportion to their widths.
  bool ColumnAutoWidth() const { return FColumnAutoWidth; }
  void SetColumnAutoWidth(bool Value);
  // Word wrap: a row is as high as its longest cell text wrapped in its column needs.
  bool CellAutoHeight() const { return FCellAutoHeight; }
  void SetCellAutoHeight(bool Value);

  // ---- Incremental search ----
  // Typing in the grid finds rows by the focused column's text.
  bool IncSearch() const { return FIncSearch; }
  void SetIncSearch(bool Value) { FIncSearch = Value; }
  // The column the user works in: the last clicked, else the first shown one; nullptr for none.
  TGridColumn* FocusedColumn() const;
  void SetFocusedColumn(TGridColumn* Value);
  // Focuses the first data row, from the focused one on, whose focused-column text begins with Text
  // ignoring case; false, moving nothing, when none does.
  bool LocateByText(std::u16string_view Text);

  // ---- Locking ----
  // Changes between BeginUpdate and the outermost EndUpdate are shown once at its end.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();

  // The value Record shows for Column: the active buffer's for the focused row while the data set edits.
  Variant ShownValue(int32_t Record, const TGridColumn& Column) const;
  std::vector<Variant> RowValues(int32_t Record) const;

  // ---- Arrangement ----
  // The columns (order, widths, visibility, footers), grouping and sorting as the text of
  // TGridArrangement.
  std::u16string SaveArrangement() const;
  // Applies Text; a text without the marker and version (as older programs stored) is logged once, and
  // nothing is applied: false. Lines naming fields without a column are passed over.
  bool LoadArrangement(std::u16string_view Text);

  TGridCustomDrawEvent OnCustomDrawRow;

 private:
  friend class TGridColumn;
  friend class TGrid;
  friend class TGridLevel;
  class TLink;
  void TakeSnapshot();
  static bool IsBlobType(TFieldType Type);
  bool AnySelected() const;
  bool RowSelectedIn(int32_t DisplayRow, bool Any) const;
  void BuildRows();
  void BuildRowsInto(std::vector<TGridDisplayRow>& Rows, std::vector<int32_t>* RowOfRecord, bool Collapse) const;
  // Rows built again in the present order, the focus kept on the data set's record.
  void Reorder();
  void ForgetStyle(const TComponent* Style);
  void UseStyle(TStyle* Style);
  void Changed();
  void FollowDataSet();
  uint64_t HashOf(const std::byte* Data, size_t Size) const;
  void IndexBookmarks();
  // Group key comparison of two records at levels up to Level.
  bool SameGroup(int32_t A, int32_t B, size_t Level) const;
  std::u16string GroupPath(int32_t Record, size_t Level) const;

  TGrid& FGrid;
  std::unique_ptr<TLink> FLink;
  std::vector<std::unique_ptr<TGridColumn>> FColumns;
  std::vector<TGridColumn*> FOrder;
  std::vector<TGridColumn*> FGroups;
  std::vector<TGridColumn*> FSortColumns;
  TGridViewStyles FStyles;
  TGridColumn* FFocusedColumn = nullptr;
  // The snapshot: FRecordCount × FColumns.size() values in records' order, the bookmarks' bytes one
  // after the other, and an open-address table from a bookmark's hash to its record.
  int32_t FRecordCount = 0;
  int32_t FBlobPrefix = 0;
  std::vector<Variant> FValues;
  std::vector<std::byte> FBookmarkBytes;
  std::vector<uint32_t> FBookmarkEnds;
  std::vector<int32_t> FBookmarkTable;
  // Records in the order shown (grouped records together), and where each record is shown.
  std::vector<int32_t> FSorted;
  std::vector<TGridDisplayRow> FRows;
  std::vector<int32_t> FRowOfRecord;
  std::vector<std::u16string> FCollapsed;
  std::vector<uint8_t> FSelected;  // per record
  int32_t FAnchorRecord = -1;
  int32_t FFocusedRow = -1;
  int32_t FUpdateCount = 0;
  bool FPending = false;
  bool FReorderPending = false;
  bool FMoving = false;
  bool FShowFooter = true;
  bool FShowGroupFooters = false;
  bool FColumnAutoWidth = false;
  bool FCellAutoHeight = false;
  bool FIncSearch = false;
  // The master key the records were taken for (a keyed detail level).
  Variant FMasterKey;
};

// A level of a grid: the root level is the grid's own view; a detail level, made by Add, is shown below
// its master level's rows (and footer) by a grid of its own, the details of one master sharing the
// room. A detail level with keys shows the records of its data source whose detail key equals the
// master key of its master's current record (none while the master has none); without keys it shows
// its data source as it stands (a data set that follows its master itself). Owned by the grid that
// shows it; GUI thread only.
class TGridLevel {
 public:
  TGridLevel(const TGridLevel&) = delete;
  TGridLevel& operator=(const TGridLevel&) = delete;

  TGrid& Grid() const { return FGrid; }
  TGridTableView& View() const;
  // The master level; nullptr for the root.
  TGridLevel* Parent() const { return FParent; }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TGridLevel& Items(int32_t Index) const { return *FItems[static_cast<size_t>(Index)]; }
  // A new detail level, last; its grid is made under this level's grid.
  TGridLevel& Add(const std::u16string& Caption = {});
  // Shown above the level's rows when it is a detail.
  const std::u16string& Caption() const { return FCaption; }
  void SetCaption(const std::u16string& Value);
  const std::u16string& MasterKeyField() const { return FMasterKeyField; }
  const std::u16string& DetailKeyField() const { return FDetailKeyField; }
  // Both names or neither; the view takes its records again.
  void SetDetailKeys(const std::u16string& MasterKeyField, const std::u16string& DetailKeyField);

 private:
  friend class TGrid;
  friend class TGridTableView;
  explicit TGridLevel(TGrid& Grid) : FGrid(Grid) {}
  // The master key of the master's current record; Null when there is none.
  Variant MasterKey() const;
  TGrid& FGrid;
  TGridLevel* FParent = nullptr;
  std::vector<TGridLevel*> FItems;
  std::u16string FCaption;
  std::u16string FMasterKeyField;
  std::u16string FDetailKeyField;
};

// The grid control: the group-by box, the column headers, the rows, the footer and the navigator with
// its info panel. Up, Down, Page Up, Page Down, Ctrl+Home and Ctrl+End move the focused row; a click on
// a header sorts by its column (again: the other way; Shift adds it to the sort keys, Ctrl takes it out
// of them); typing searches the focused column when the view's IncSearch is on (Backspace takes a
// character back, Escape or a move ends the search).
class TGrid : public TWinControl {
 public:
  explicit TGrid(TComponent* AOwner);
  ~TGrid() override;
  std::u16string ClassName() const override { return u"TGrid"; }
  TGridTableView& View() { return *FView; }
  const TGridTableView& View() const { return *FView; }
  // The root level (this grid's view) and through it the detail levels.
  TGridLevel& Levels() const { return *FLevels; }
  // The height the detail levels' grids share below the rows; 160 at first.
  int32_t DetailHeight() const { return FDetailHeight; }
  void SetDetailHeight(int32_t Value);

  // The height of a row without word wrap (and the least with it).
  int32_t RowHeight() const { return FRowHeight; }
  void SetRowHeight(int32_t Value);
  // The drawn height of display row Row: RowHeight, or with word wrap what its wrapped texts need.
  int32_t RowHeightOf(int32_t Row) const;
  // The drawn width of Column: its Width, or its share of the grid's width under ColumnAutoWidth.
  int32_t ColumnWidth(const TGridColumn& Column) const;
  // Makes Column (nullptr: every shown column) as wide as its caption and its widest text, up to its
  // BestFitMaxWidth.
  void ApplyBestFit(TGridColumn* Column = nullptr);
  bool ShowGroupBox() const { return FShowGroupBox; }
  void SetShowGroupBox(bool Value);
  // What the incremental search has found so far; empty when no search runs.
  const std::u16string& IncSearchText() const { return FSearchText; }
  // A character typed on the grid (its widget sends them here).
  void CharTyped(char16_t Char);
  // The first display row drawn.
  int32_t TopRow() const { return FTopRow; }
  void SetTopRow(int32_t Value);
  // The display rows from the top one that fit whole between headers and footer (at least one).
  int32_t VisibleRowCount() const;
  // Where display row Row is drawn (empty when scrolled out), in the grid's coordinates.
  TRect RowRect(int32_t Row) const;
  TRect CellRect(const TGridColumn& Column, int32_t Row) const;
  TGridHitTest HitTest(TPoint At) const;

  // The info panel's mask: [RecordIndex] and [RecordCount] are the focused record (1-based) and the
  // snapshot's records.
  const std::u16string& InfoMask() const { return FInfoMask; }
  void SetInfoMask(const std::u16string& Value);
  std::u16string InfoText() const;
  bool ShowNavigator() const { return FShowNavigator; }
  void SetShowNavigator(bool Value);
  enum TNavButton : uint8_t { gnFirst, gnPriorPage, gnPrior, gnNext, gnNextPage, gnLast };
  TButton* NavButton(TNavButton Button) const { return FNavButtons[Button]; }
  void NavClick(TNavButton Button);
  TLabel* InfoPanel() const { return FInfo; }

  // Cells can be edited over in-memory data sets only (a query's rows are changed through its forms).
  bool CanEditCells() const;
  // Opens an editor over Column's cell of the focused record: typing edits the record, Up, Down and
  // the other moves post it as they leave it, Escape cancels. False when the cell cannot be edited.
  bool ShowEditor(TGridColumn& Column);
  // The open cell editor, or nullptr.
  TEdit* Editor() const { return FEditorOpen ? FEditor : nullptr; }
  // A press at At (grid coordinates) with Shift from the grid's widget.
  void Pressed(TPoint At, TShiftState Shift);
  // The button let go at At: a header pressed and let go over the group-by box groups by its column.
  void Released(TPoint At);
  bool ChildKeyDown(uint16_t Key, TShiftState Shift) override;
  bool WantsKey(uint16_t Key) const override;

  // Paints the grid on a canvas of its size (its widget's paint and pictures of it).
  void PaintTo(TCanvas& Canvas) const;

 protected:
  void Resized() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TGridTableView;
  friend class TGridLevel;
  struct TColumnSpan {
    const TGridColumn* Column;
    int32_t Left, Right;
  };
  // The shown columns in display order with where each is drawn.
  std::vector<TColumnSpan> ColumnSpans() const;
  int32_t RowsFitting(int32_t From) const;
  const TFont& CellFont(const TGridColumn* Column) const;
  void HeaderClicked(TGridColumn& Column, TShiftState Shift);
  void ViewChanged();
  void ShowFocused();
  int32_t GroupBoxHeight() const;
  int32_t HeaderTop() const { return GroupBoxHeight(); }
  int32_t RowsTop() const { return GroupBoxHeight() + FRowHeight; }
  int32_t RowsBottom() const;
  int32_t NavigatorHeight() const { return FShowNavigator ? 25 : 0; }
  void PlaceNavigator();
  // Height of the detail levels' room, 0 without details.
  int32_t DetailRoom() const;
  void PlaceDetails();
  // The master's current record changed: the keyed details take their records again.
  void MasterMoved();
  void HideEditor();
  std::unique_ptr<TGridTableView> FView;
  std::unique_ptr<TGridLevel> FLevels;
  int32_t FDetailHeight = 160;
  static constexpr int32_t DetailCaptionHeight = 18;
  TEdit* FEditor = nullptr;
  TGridColumn* FEditColumn = nullptr;
  TGridColumn* FPressedHeader = nullptr;
  TShiftState FPressedShift;
  std::u16string FSearchText;
  mutable TCanvas FMeasure;
  bool FEditorOpen = false;
  bool FFilling = false;
  TPanel* FNavigator = nullptr;
  TButton* FNavButtons[gnLast + 1] = {};
  TLabel* FInfo = nullptr;
  std::u16string FInfoMask = u"Record [RecordIndex] of [RecordCount]";
  int32_t FRowHeight = 20;
  int32_t FTopRow = 0;
  bool FShowNavigator = true;
  bool FShowGroupBox = true;
};

}  // namespace kvr
