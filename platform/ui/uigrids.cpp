/*
 * Keeps a table of texts and shows it through a Qt table view that stores none of them. TGridModel
 * answers Qt from the grid's fields, and TDrawGridWidget turns key and mouse moves into calls of
 * MoveTo, which may refuse. FCol and FRow are the record of the current cell, and ShowCurrent
 * copies them to the view's selection. A change of size or of the fixed area ends in Reload, which
 * resets the model, reapplies the column widths and brings the current cell back into range.
 */
#include "platform/ui/uigrids.h"

#include "platform/ui/uipeer.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTableView>

#include <algorithm>

namespace kvr {

class TGridModel : public QAbstractTableModel {
 public:
  TGridModel(TStringGrid* Grid, QObject* Parent) : QAbstractTableModel(Parent), FGrid(Grid) {}
  int rowCount(const QModelIndex& Parent) const override { return Parent.isValid() ? 0 : FGrid->FRowCount; }
  int columnCount(const QModelIndex& Parent) const override { return Parent.isValid() ? 0 : FGrid->FColCount; }
  QVariant data(const QModelIndex& Index, int Role) const override {
    if (!Index.isValid()) return {};
    if (Role == Qt::DisplayRole || Role == Qt::EditRole) return ToQString(FGrid->Cells(Index.column(), Index.row()));
    if (Role == Qt::BackgroundRole && Fixed(Index)) return QColorOf(clBtnFace);
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& Index) const override {
    if (!Index.isValid()) return Qt::NoItemFlags;
    if (Fixed(Index)) return Qt::ItemIsEnabled;
    Qt::ItemFlags Flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Row selection rules out editing. SetOptions tests the same pair for the edit triggers, so
    // the two conditions must change together.
    if (FGrid->FOptions.Contains(goEditing) && !FGrid->FOptions.Contains(goRowSelect)) Flags |= Qt::ItemIsEditable;
    return Flags;
  }
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override {
    if (Role != Qt::EditRole || !Index.isValid() || Fixed(Index)) return false;
    FGrid->SetCells(Index.column(), Index.row(), FromQString(Value.toString()));
    return true;
  }
  // A reset makes the view read the counts anew but also drops its current index and selection,
  // which is why Reload ends with ShowCurrent.
  void Reset() {
    beginResetModel();
    endResetModel();
  }
  void CellChanged(int Col, int Row) { emit dataChanged(index(Row, Col), index(Row, Col)); }

 private:
  bool Fixed(const QModelIndex& Index) const {
    return Index.row() < FGrid->FFixedRows || Index.column() < FGrid->FFixedCols;
  }
  TStringGrid* FGrid;
};

// Every move of the current cell, by key or mouse, is asked of the grid first.
class TDrawGridWidget : public QTableView {
 public:
  explicit TDrawGridWidget(TStringGrid* Grid) : FGrid(Grid) {}
  bool Editing() const { return state() == EditingState; }

 protected:
  // The base class only works out the target. MoveTo sets the view's current index itself through
  // ShowCurrent, so returning currentIndex() leaves Qt nothing further to move: Down from row 1
  // yields row 2 if allowed, row 1 if refused.
  QModelIndex moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) override {
    QModelIndex Next = QTableView::moveCursor(Action, Modifiers);
    if (!Next.isValid() || Next == currentIndex()) return currentIndex();
    bool Moved = false;
    FGrid->CallEvent([&] { Moved = FGrid->MoveTo(Next.column(), Next.row()); });
    (void)Moved;
    // The grid has made the move (or refused it): the view stays where the grid says.
    return currentIndex();
  }
  void mousePressEvent(QMouseEvent* Event) override {
    QModelIndex At = indexAt(Event->position().toPoint());
    if (!At.isValid()) return;
    if (At != currentIndex()) {
      bool Moved = false;
      FGrid->CallEvent([&] { Moved = FGrid->MoveTo(At.column(), At.row()); });
      // The base handler would make the clicked cell current by itself, so a refused press must
      // not reach it. A press on the cell already current goes straight there without asking.
      if (!Moved) return;
    }
    QTableView::mousePressEvent(Event);
  }

 private:
  TStringGrid* FGrid;
};

namespace {

TGridModel* GridModelOf(const TStringGrid* Grid) {
  return static_cast<TGridModel*>(WidgetAs<QTableView>(Grid)->model());
}

}  // namespace

TStringGrid::TStringGrid(TComponent* AOwner) : TWinControl(AOwner) {
  auto* W = new TDrawGridWidget(this);
  // The model has to be in place before Resize below, whose Reload fetches it through GridModelOf.
  W->setModel(new TGridModel(this, W));
  W->horizontalHeader()->hide();
  W->verticalHeader()->hide();
  W->setSelectionMode(QAbstractItemView::SingleSelection);
  W->setEditTriggers(QAbstractItemView::NoEditTriggers);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 320, 120);
  SetColor(clWindow);
  Resize(FColCount, FRowCount);
  SetOptions(FOptions);
  SetDefaultRowHeight(FDefaultRowHeight);
}

const std::u16string& TStringGrid::Cells(int32_t ACol, int32_t ARow) const {
  if (ACol < 0 || ACol >= FColCount || ARow < 0 || ARow >= FRowCount) throw ERangeError();
  // Rows lie one after another: with 5 columns, Cells(2, 3) is element 3 * 5 + 2 = 17.
  return FCells[static_cast<size_t>(ARow) * static_cast<size_t>(FColCount) + static_cast<size_t>(ACol)];
}

void TStringGrid::SetCells(int32_t ACol, int32_t ARow, const std::u16string& Value) {
  const_cast<std::u16string&>(Cells(ACol, ARow)) = Value;
  GridModelOf(this)->CellChanged(ACol, ARow);
}

// The column count is part of a text's position, so texts are moved one by one: going from 5 to 3
// columns, the text at (2, 1) moves from element 7 to element 5. Counts below 1 become 1, and
// texts outside the new size are dropped.
void TStringGrid::Resize(int32_t Cols, int32_t Rows) {
  Cols = std::max(1, Cols);
  Rows = std::max(1, Rows);
  std::vector<std::u16string> Cells(static_cast<size_t>(Cols) * static_cast<size_t>(Rows));
  for (int32_t R = 0; R < std::min(Rows, FRowCount); ++R) {
    for (int32_t C = 0; C < std::min(Cols, FColCount); ++C) {
      size_t From = static_cast<size_t>(R) * static_cast<size_t>(FColCount) + static_cast<size_t>(C);
      // On the constructor's call the counts are already 5 while FCells is still empty; this test
      // keeps the loop from reading it.
      if (From < FCells.size()) Cells[static_cast<size_t>(R) * static_cast<size_t>(Cols) + static_cast<size_t>(C)] = std::move(FCells[From]);
    }
  }
  FCells = std::move(Cells);
  FColCount = Cols;
  FRowCount = Rows;
  FColWidths.resize(static_cast<size_t>(Cols), FDefaultColWidth);
  // At least one column and one row stay outside the fixed area, which also keeps the lower bounds
  // of the clamps in Reload from passing the upper ones.
  FFixedCols = std::min(FFixedCols, Cols - 1);
  FFixedRows = std::min(FFixedRows, Rows - 1);
  Reload();
}

void TStringGrid::Reload() {
  auto* W = WidgetAs<QTableView>(this);
  FSyncing = true;
  GridModelOf(this)->Reset();
  for (int32_t C = 0; C < FColCount; ++C) W->setColumnWidth(C, FColWidths[static_cast<size_t>(C)]);
  FSyncing = false;
  FCol = std::clamp(FCol, FFixedCols, FColCount - 1);
  FRow = std::clamp(FRow, FFixedRows, FRowCount - 1);
  ShowCurrent();
}

// Writes to the selection model directly, not through moveCursor or mousePressEvent, so showing
// the cell does not ask OnSelectCell again.
void TStringGrid::ShowCurrent() {
  auto* W = WidgetAs<QTableView>(this);
  QModelIndex Index = W->model()->index(FRow, FCol);
  W->selectionModel()->setCurrentIndex(Index, FOptions.Contains(goRowSelect)
                                                  ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                                                  : QItemSelectionModel::ClearAndSelect);
}

void TStringGrid::SetColCount(int32_t Value) { Resize(Value, FRowCount); }
void TStringGrid::SetRowCount(int32_t Value) { Resize(FColCount, Value); }

void TStringGrid::SetFixedCols(int32_t Value) {
  if (Value < 0 || Value >= FColCount) throw ERangeError();
  FFixedCols = Value;
  Reload();
}

void TStringGrid::SetFixedRows(int32_t Value) {
  if (Value < 0 || Value >= FRowCount) throw ERangeError();
  FFixedRows = Value;
  Reload();
}

int32_t TStringGrid::ColWidths(int32_t Index) const {
  if (Index < 0 || Index >= FColCount) throw ERangeError();
  return FColWidths[static_cast<size_t>(Index)];
}

void TStringGrid::SetColWidths(int32_t Index, int32_t Value) {
  if (Index < 0 || Index >= FColCount) throw ERangeError();
  FColWidths[static_cast<size_t>(Index)] = std::max(0, Value);
  WidgetAs<QTableView>(this)->setColumnWidth(Index, std::max(0, Value));
}

void TStringGrid::SetDefaultColWidth(int32_t Value) {
  FDefaultColWidth = std::max(0, Value);
  std::fill(FColWidths.begin(), FColWidths.end(), FDefaultColWidth);
  Reload();
}

void TStringGrid::SetDefaultRowHeight(int32_t Value) {
  FDefaultRowHeight = std::max(1, Value);
  auto* Header = WidgetAs<QTableView>(this)->verticalHeader();
  // The header has a minimum of its own; lowering it to 1 lets small row heights through.
  Header->setMinimumSectionSize(1);
  Header->setDefaultSectionSize(FDefaultRowHeight);
}

void TStringGrid::SetOptions(TGridOptions Value) {
  FOptions = Value;
  auto* W = WidgetAs<QTableView>(this);
  W->setSelectionBehavior(Value.Contains(goRowSelect) ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
  W->setEditTriggers(Value.Contains(goEditing) && !Value.Contains(goRowSelect)
                         ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed
                         : QAbstractItemView::NoEditTriggers);
  W->setShowGrid(Value.Contains(goVertLine) || Value.Contains(goHorzLine));
  W->setTabKeyNavigation(Value.Contains(goTabs));
  ShowCurrent();
}

bool TStringGrid::CanSelect(int32_t ACol, int32_t ARow) {
  bool Allowed = true;
  if (OnSelectCell) OnSelectCell(this, ACol, ARow, Allowed);
  return Allowed;
}

// Fixed and outside cells are refused before the handler is asked, and a move to the same cell
// succeeds without asking. FCol and FRow change only after the answer, so the handler still reads
// the old cell from Col() and Row().
bool TStringGrid::MoveTo(int32_t ACol, int32_t ARow) {
  if (ACol < FFixedCols || ACol >= FColCount || ARow < FFixedRows || ARow >= FRowCount) return false;
  if (ACol == FCol && ARow == FRow) return true;
  if (!CanSelect(ACol, ARow)) return false;
  FCol = ACol;
  FRow = ARow;
  ShowCurrent();
  return true;
}

TRect TStringGrid::CellRect(int32_t ACol, int32_t ARow) const {
  if (ACol < 0 || ACol >= FColCount || ARow < 0 || ARow >= FRowCount) throw ERangeError();
  auto* W = WidgetAs<QTableView>(this);
  QRect R = W->visualRect(W->model()->index(ARow, ACol));
  if (!R.intersects(W->viewport()->rect())) return TRect{};
  // visualRect counts from the viewport, so adding the viewport's position gives the grid's
  // coordinates. A cell partly in view keeps its full size.
  R.translate(W->viewport()->pos());
  return Bounds(R.x(), R.y(), R.width(), R.height());
}

bool TStringGrid::EditorMode() const { return static_cast<TDrawGridWidget*>(WidgetOf(this))->Editing(); }

// Return and Escape are claimed only while a cell's editor is open; Tab depends on goTabs alone.
bool TStringGrid::WantsKey(uint16_t Key) const {
  return (Key == VK_RETURN && EditorMode()) || (Key == VK_TAB && FOptions.Contains(goTabs)) ||
         (Key == VK_ESCAPE && EditorMode());
}

}  // namespace kvr
