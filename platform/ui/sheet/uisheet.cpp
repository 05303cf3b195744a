/*
 * Shows the active sheet of a workbook in a Qt table and lets the user edit it in place or through
 * a linked formula bar. The workbook is the only store of cell contents: the table model asks it
 * afresh for each cell and keeps only the table's size. An edit goes to the workbook, whose change
 * callback then grows and repaints the table, lays out the frozen panes again and updates the bar.
 * Frozen rows and columns are extra views laid over the main one, sharing its model and selection.
 * Sheet and bar hold plain pointers to each other, which their destructors and the linking call
 * keep in step.
 */
#include "platform/ui/sheet/uisheet.h"

#include "platform/ui/uipeer.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>

#include <algorithm>

namespace kvr {

// The active sheet as a table: the cells that hold something and room around them.
class TSheetModel : public QAbstractTableModel {
 public:
  TSheetModel(TSpreadSheet* Sheet, QObject* Parent) : QAbstractTableModel(Parent), FSheet(Sheet) {}
  // A flat table has no children, so a valid parent must get zero rows; columnCount follows the
  // same rule.
  int rowCount(const QModelIndex& Parent) const override { return Parent.isValid() ? 0 : FRows; }
  int columnCount(const QModelIndex& Parent) const override { return Parent.isValid() ? 0 : FCols; }
  QVariant data(const QModelIndex& Index, int Role) const override {
    if (!Index.isValid()) return {};
    const TSheetRef Ref{Index.row(), Index.column()};
    const TSpreadBook& B = FSheet->Book();
    switch (Role) {
      // The two roles differ for formulas: a cell with the input "=1+2" displays 3, while its
      // editor opens with "=1+2".
      case Qt::DisplayRole: return ToQString(B.DisplayText(Ref));
      case Qt::EditRole: return ToQString(B.Input(Ref));
      case Qt::TextAlignmentRole: {
        const TSheetStyle S = B.Style(Ref);
        Qt::Alignment A;
        switch (S.Horz) {
          case shaLeft: A = Qt::AlignLeft; break;
          case shaCenter: A = Qt::AlignHCenter; break;
          case shaRight: A = Qt::AlignRight; break;
          // Without an alignment of its own a cell is placed by its value: numbers and dates
          // right, errors centred, the rest left.
          default: {
            const TSheetValueKind K = B.Value(Ref).Kind;
            A = K == svkNumber || K == svkDate ? Qt::AlignRight : K == svkError ? Qt::AlignHCenter : Qt::AlignLeft;
          }
        }
        A |= S.Vert == svaTop ? Qt::AlignTop : S.Vert == svaCenter ? Qt::AlignVCenter : Qt::AlignBottom;
        return QVariant(A);
      }
      default: return {};
    }
  }
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override {
    if (Role != Qt::DisplayRole) return {};
    if (Orientation == Qt::Vertical) return Section + 1;
    // The name is made for row 0, so it ends in the single digit 1. Cutting one character leaves
    // the column letters: section 27 gives "AB1" and shows "AB".
    const std::u16string Name = CellName(TSheetRef{0, Section});
    return ToQString(std::u16string_view(Name).substr(0, Name.size() - 1));
  }
  Qt::ItemFlags flags(const QModelIndex& Index) const override {
    return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable : Qt::NoItemFlags;
  }
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override {
    if (Role != Qt::EditRole || !Index.isValid()) return false;
    // No dataChanged is emitted here, because SetInput leads through the book's OnChange to
    // BookChanged and Reload, which repaint the whole table.
    FSheet->Book().SetInput(TSheetRef{Index.row(), Index.column()}, FromQString(Value.toString()));
    return true;
  }
  // Grows the table to the sheet and repaints it. A change can arrive while a cell's editor hands its
  // text over, so the table only grows, by insertion, which keeps the open editor; Reset fits it anew.
  void Reload() {
    // Extent counts rows and columns rather than naming the last index. With the last filled cell
    // at row index 89 it gives 90, and the table gets 110 rows; small sheets stay at 100 by 26.
    const TSheetRef E = FSheet->Book().Sheet(FSheet->Book().ActiveSheet()).Extent();
    const int Rows = std::max(100, E.Row + 20), Cols = std::max(26, E.Col + 5);
    if (Rows > FRows) {
      // Qt wants the first and last new index, both inclusive, and the count changed between the
      // begin and end calls. Growing from 100 to 110 rows announces 100 to 109.
      beginInsertRows(QModelIndex(), FRows, Rows - 1);
      FRows = Rows;
      endInsertRows();
    }
    if (Cols > FCols) {
      beginInsertColumns(QModelIndex(), FCols, Cols - 1);
      FCols = Cols;
      endInsertColumns();
    }
    // One edit can change the value of formulas anywhere on the sheet, so the whole table is
    // reported as changed.
    emit dataChanged(index(0, 0), index(FRows - 1, FCols - 1));
  }
  // The only way the table gets smaller: it falls back to the least size and Reload then grows it
  // to the sheet. A model reset also drops the view's current cell and closes an open editor.
  void Reset() {
    beginResetModel();
    FRows = 100;
    FCols = 26;
    endResetModel();
    Reload();
  }

 private:
  TSpreadSheet* FSheet;
  int FRows = 100, FCols = 26;
};

namespace {

// Wraps a cell's text only where the cell's style asks for it.
class TSheetDelegate : public QStyledItemDelegate {
 public:
  TSheetDelegate(TSpreadSheet* Sheet, QObject* Parent) : QStyledItemDelegate(Parent), FSheet(Sheet) {}

 protected:
  // QTableView wraps words by default, so the flag can be set on arrival and has to be cleared as
  // well as set.
  void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override {
    QStyledItemDelegate::initStyleOption(Option, Index);
    if (FSheet->Book().Style(TSheetRef{Index.row(), Index.column()}).Wrap)
      Option->features |= QStyleOptionViewItem::WrapText;
    else
      Option->features &= ~QStyleOptionViewItem::WrapText;
  }

 private:
  TSpreadSheet* FSheet;
};

}  // namespace

// A view lying over the main one that shows its first rows or columns; it scrolls with it on the other
// axis only, and never to the current cell by itself.
class TFrozenView : public QTableView {
 public:
  explicit TFrozenView(QWidget* Parent) : QTableView(Parent) {
    // The overlay takes no focus and starts no edits, so typing stays with the main view.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameStyle(QFrame::NoFrame);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setStyleSheet(QStringLiteral("QTableView { background-color: #F4F4F4; }"));
    setAutoScroll(false);
  }
};

// The main view and its three overlays, held in a fixed order that Layout and moveCursor index by
// number: rows, columns, corner.
class TSheetView : public QTableView {
 public:
  explicit TSheetView(TSpreadSheet* Sheet) : FSheet(Sheet) {
    for (auto*& V : FFrozen) {
      V = new TFrozenView(this);
      V->hide();
    }
  }
  // The frozen overlays: rows above, columns left, and the corner of both.
  void Freeze(int32_t Rows, int32_t Cols) {
    FRows = Rows;
    FCols = Cols;
    for (TFrozenView* V : FFrozen) {
      // The view is built before it has a model, so the overlays get theirs at the first Freeze.
      // The selection model has to follow setModel, which installs a fresh one of its own.
      if (V->model() != model()) {
        V->setModel(model());
        V->setSelectionModel(selectionModel());
        // A delegate of its own: a shared one would send the main view's edits to every view.
        V->setItemDelegate(new TSheetDelegate(FSheet, V));
      }
    }
    Layout();
  }
  void Layout() {
    TFrozenView* Top = FFrozen[0];
    TFrozenView* Left = FFrozen[1];
    TFrozenView* Corner = FFrozen[2];
    int Height = 0, Width = 0;
    // The frozen counts come from the book and may exceed the rows the table has at present, hence
    // the second bound. Two frozen rows of 22 pixels give a height of 44, to which the header is
    // added below.
    for (int R = 0; R < FRows && R < model()->rowCount(); ++R) Height += rowHeight(R);
    for (int C = 0; C < FCols && C < model()->columnCount(); ++C) Width += columnWidth(C);
    const QRect VP = viewport()->geometry();
    const int HeaderW = verticalHeader()->isVisible() ? verticalHeader()->width() : 0;
    const int HeaderH = horizontalHeader()->isVisible() ? horizontalHeader()->height() : 0;
    auto Place = [&](TFrozenView* V, bool Show, QRect Area, bool ColHeader, bool RowHeader) {
      V->setVisible(Show);
      if (!Show) return;
      // An overlay starts at the main view's top left corner and covers its headers, so it shows
      // headers of its own at the same size, and none where the main view hides them.
      V->horizontalHeader()->setVisible(ColHeader && HeaderH > 0);
      V->verticalHeader()->setVisible(RowHeader && HeaderW > 0);
      V->horizontalHeader()->setFixedHeight(HeaderH);
      V->verticalHeader()->setFixedWidth(HeaderW);
      // Each overlay has its own headers and thus its own section sizes. They are copied at every
      // layout, or the frozen cells would not line up with those of the main view.
      for (int C = 0; C < model()->columnCount(); ++C) V->setColumnWidth(C, columnWidth(C));
      for (int R = 0; R < model()->rowCount(); ++R) V->setRowHeight(R, rowHeight(R));
      V->setGeometry(Area);
      V->raise();
    };
    // Top: the frozen rows across the width, scrolling sideways with the view.
    Place(Top, FRows > 0, QRect(frameWidth(), frameWidth(), VP.width() + HeaderW, Height + HeaderH), true, true);
    Top->horizontalScrollBar()->setValue(horizontalScrollBar()->value());
    // Left: the frozen columns down the height, scrolling up and down with the view.
    Place(Left, FCols > 0, QRect(frameWidth(), frameWidth(), Width + HeaderW, VP.height() + HeaderH), true, true);
    Left->verticalScrollBar()->setValue(verticalScrollBar()->value());
    Place(Corner, FRows > 0 && FCols > 0, QRect(frameWidth(), frameWidth(), Width + HeaderW, Height + HeaderH), true, true);
    // The corner has to be on top of the other two, since both of them cover that area and scroll
    // under it.
    Corner->raise();
  }
  int32_t FrozenRows() const { return FRows; }
  int32_t FrozenCols() const { return FCols; }

 protected:
  void keyPressEvent(QKeyEvent* Event) override {
    // While a cell is being edited both keys go to the base class. Otherwise Delete empties only
    // the current cell, not the whole selection, and the cell keeps its style.
    if (state() != EditingState) {
      if (Event->matches(QKeySequence::Undo)) {
        FSheet->Book().Undo();
        return;
      }
      if (Event->key() == Qt::Key_Delete && currentIndex().isValid()) {
        FSheet->Book().SetInput(TSheetRef{currentIndex().row(), currentIndex().column()}, {});
        return;
      }
    }
    QTableView::keyPressEvent(Event);
  }
  void scrollContentsBy(int DX, int DY) override {
    QTableView::scrollContentsBy(DX, DY);
    // Layout also copies the scroll positions, so it must run after the base class has scrolled.
    if (FRows > 0 || FCols > 0) Layout();
  }
  void resizeEvent(QResizeEvent* Event) override {
    QTableView::resizeEvent(Event);
    if (FRows > 0 || FCols > 0) Layout();
  }
  // A cell under a frozen pane is scrolled out from under it when it becomes current.
  QModelIndex moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) override {
    QModelIndex Next = QTableView::moveCursor(Action, Modifiers);
    if (Next.isValid() && (FRows > 0 || FCols > 0)) {
      if (Next.row() >= FRows && visualRect(Next).top() < FFrozen[0]->height() - horizontalHeader()->height() && FRows > 0)
        verticalScrollBar()->setValue(std::max(0, verticalScrollBar()->value() - 1));
      if (Next.column() >= FCols && visualRect(Next).left() < FFrozen[1]->width() - verticalHeader()->width() && FCols > 0)
        horizontalScrollBar()->setValue(std::max(0, horizontalScrollBar()->value() - 1));
    }
    return Next;
  }

 private:
  TSpreadSheet* FSheet;
  TFrozenView* FFrozen[3] = {};
  int32_t FRows = 0, FCols = 0;
};

namespace {

TSheetView* ViewOf(const TSpreadSheet* Sheet) { return WidgetAs<TSheetView>(Sheet); }
// The cast relies on the constructor of TSpreadSheet, which gives the view a TSheetModel.
TSheetModel* ModelOf(const TSpreadSheet* Sheet) { return static_cast<TSheetModel*>(ViewOf(Sheet)->model()); }

}  // namespace

// ---- TSpreadSheet ----

TSpreadSheet::TSpreadSheet(TComponent* AOwner) : TWinControl(AOwner), FBook(std::make_unique<TSpreadBook>()) {
  auto* W = new TSheetView(this);
  W->setModel(new TSheetModel(this, W));
  W->setItemDelegate(new TSheetDelegate(this, W));
  W->setSelectionMode(QAbstractItemView::ContiguousSelection);
  W->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  W->verticalHeader()->setDefaultSectionSize(22);
  W->horizontalHeader()->setDefaultSectionSize(80);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 480, 300);
  SetColor(clWindow);
  // This has to come after setModel, which replaces the selection model; a connection to the
  // earlier one would not fire for the new one.
  QObject::connect(W->selectionModel(), &QItemSelectionModel::currentChanged, W, [this] {
    if (FBar != nullptr) FBar->ShowCurrent();
    if (OnCurrentCellChange) CallEvent([this] { OnCurrentCellChange(this); });
  });
  // The view takes the double click on its cells: it reports it to OnDblClick here.
  QObject::connect(W, &QTableView::doubleClicked, W, [this] {
    if (OnDblClick) CallEvent([this] { OnDblClick(this); });
  });
  FBook->OnChange = [this] { BookChanged(); };
  W->setCurrentIndex(W->model()->index(0, 0));
}

TSpreadSheet::~TSpreadSheet() {
  // The book is a member and still lives while this body runs. Its callback holds this, so it is
  // cut before the control is taken down.
  FBook->OnChange = nullptr;
  if (FBar != nullptr) FBar->FSheet = nullptr;
}

TSheetRef TSpreadSheet::CurrentCell() const {
  const QModelIndex I = ViewOf(this)->currentIndex();
  return I.isValid() ? TSheetRef{I.row(), I.column()} : TSheetRef{};
}

void TSpreadSheet::SetCurrentCell(TSheetRef Ref) {
  FBook->Input(Ref);  // ERangeError outside the sheet
  TSheetView* W = ViewOf(this);
  // A cell inside the sheet's limits can still lie outside the table's present size, such as row
  // index 500 in a table of 100 rows. The current cell then stays as it was.
  if (Ref.Row >= W->model()->rowCount() || Ref.Col >= W->model()->columnCount()) return;
  W->setCurrentIndex(W->model()->index(Ref.Row, Ref.Col));
}

TRect TSpreadSheet::CellRect(TSheetRef Ref) const {
  TSheetView* W = ViewOf(this);
  const QRect R = W->visualRect(W->model()->index(Ref.Row, Ref.Col));
  if (!R.isValid()) return TRect{};
  // visualRect answers in viewport coordinates; the mapping adds the headers and the frame. Right
  // and bottom are exclusive: left 30 and width 80 give right 110.
  const QPoint TopLeft = W->viewport()->mapTo(W, R.topLeft());
  return TRect{TopLeft.x(), TopLeft.y(), TopLeft.x() + R.width(), TopLeft.y() + R.height()};
}

void TSpreadSheet::Refresh() {
  ModelOf(this)->Reset();
  BookChanged();
}

void TSpreadSheet::BookChanged() {
  // The table grows first, because the frozen panes measure only rows and columns that the table
  // already has.
  ModelOf(this)->Reload();
  ApplyFrozen();
  if (FBar != nullptr) FBar->ShowCurrent();
}

void TSpreadSheet::ApplyFrozen() {
  const TSheetPage& P = FBook->Sheet(FBook->ActiveSheet());
  ViewOf(this)->Freeze(P.FrozenRows(), P.FrozenCols());
}

// ---- TSheetFormulaBar ----

namespace {

class TFormulaLine : public QLineEdit {
 public:
  explicit TFormulaLine(TSheetFormulaBar* Bar) : FBar(Bar) {}

 protected:
  void keyPressEvent(QKeyEvent* Event) override {
    if (Event->key() == Qt::Key_Escape) {
      // The typed text is dropped by writing the stored input over it.
      FBar->ShowCurrent();
      return;
    }
    QLineEdit::keyPressEvent(Event);
  }

 private:
  TSheetFormulaBar* FBar;
};

}  // namespace

TSheetFormulaBar::TSheetFormulaBar(TComponent* AOwner) : TWinControl(AOwner) {
  auto* W = new TFormulaLine(this);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 480, 24);
  SetColor(clWindow);
  QObject::connect(W, &QLineEdit::returnPressed, W, [this] { CallEvent([this] { Store(); }); });
}

TSheetFormulaBar::~TSheetFormulaBar() {
  if (FSheet != nullptr) FSheet->FBar = nullptr;
}

void TSheetFormulaBar::SetSheet(TSpreadSheet* Sheet) {
  // A sheet has at most one bar and a bar one sheet. The old link is cut first, so setting the
  // same sheet again finds no bar there and does not unlink this one. A bar that held the new
  // sheet before loses it.
  if (FSheet != nullptr) FSheet->FBar = nullptr;
  FSheet = Sheet;
  if (FSheet != nullptr) {
    if (FSheet->FBar != nullptr) FSheet->FBar->FSheet = nullptr;
    FSheet->FBar = this;
  }
  ShowCurrent();
}

std::u16string TSheetFormulaBar::Text() const { return FromQString(WidgetAs<QLineEdit>(this)->text()); }

void TSheetFormulaBar::ShowCurrent() {
  auto* W = WidgetAs<QLineEdit>(this);
  // This also runs after every change of the book, so text typed but not yet stored is replaced
  // then.
  W->setText(FSheet != nullptr ? ToQString(FSheet->Book().Input(FSheet->CurrentCell())) : QString());
}

void TSheetFormulaBar::Store() {
  if (FSheet == nullptr) return;
  FSheet->Book().SetInput(FSheet->CurrentCell(), Text());
}

}  // namespace kvr
