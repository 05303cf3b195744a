/*
 * Shows a pivot slice in a Qt table view through a read-only model over the grid's own layout.
 * SetSlice rebuilds the layout between the model's reset calls, and the view then asks the model
 * for texts, shading and alignment cell by cell. The exports bypass the layout and go back to the
 * slice.
 */
#include "platform/ui/pivot/pivotgrid.h"

#include "platform/rtl/rtlexcept.h"
#include "platform/ui/uipeer.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QHeaderView>
#include <QTableView>

namespace kvr {

namespace {

class TPivotModel : public QAbstractTableModel {
 public:
  TPivotModel(const TPivotGridLayout& Layout, QObject* Parent) : QAbstractTableModel(Parent), FLayout(Layout) {}
  // The table is flat: a valid parent is a cell, and cells have no children.
  int rowCount(const QModelIndex& Parent) const override { return Parent.isValid() ? 0 : FLayout.Lines; }
  int columnCount(const QModelIndex& Parent) const override { return Parent.isValid() ? 0 : FLayout.Width; }
  QVariant data(const QModelIndex& Index, int Role) const override {
    if (!Index.isValid()) return {};
    const TPivotGridCell& X = FLayout.At(Index.row(), Index.column());
    switch (Role) {
      case Qt::DisplayRole: return ToQString(X.Text);
      case Qt::BackgroundRole:
        if (X.Caption) return QColorOf(clBtnFace);
        return {};
      case Qt::TextAlignmentRole:
        return X.Caption ? QVariant(Qt::AlignLeft | Qt::AlignVCenter) : QVariant(Qt::AlignRight | Qt::AlignVCenter);
      case Qt::FontRole:
        if (X.Caption) {
          QFont Bold;
          Bold.setBold(true);
          return Bold;
        }
        return {};
      default: return {};
    }
  }
  Qt::ItemFlags flags(const QModelIndex& Index) const override {
    return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }

 private:
  // Refers to the grid's FLayout rather than a copy, so replacing the layout's contents must be
  // wrapped in BeginReset and EndReset, or the view would keep stale line and column counts.
  const TPivotGridLayout& FLayout;
};

TPivotModel* ModelOf(const TPivotGrid* Grid) {
  // The cast holds because the constructor installs a TPivotModel and nothing here replaces it.
  return static_cast<TPivotModel*>(WidgetAs<QTableView>(Grid)->model());
}

}  // namespace

TPivotGrid::TPivotGrid(TComponent* AOwner) : TWinControl(AOwner) {
  auto* W = new QTableView;
  // The view is the model's parent and so deletes it.
  W->setModel(new TPivotModel(FLayout, W));
  W->horizontalHeader()->hide();
  W->verticalHeader()->hide();
  W->setEditTriggers(QAbstractItemView::NoEditTriggers);
  W->setSelectionMode(QAbstractItemView::ContiguousSelection);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 400, 240);
  SetColor(clWindow);
}

void TPivotGrid::SetSlice(const TPivotSlice* Slice) {
  FSlice = Slice;
  TPivotModel* Model = ModelOf(this);
  Model->BeginReset();
  // Without a slice the layout is empty, with zero lines and columns.
  FLayout = Slice != nullptr ? PivotGridLayout(*Slice) : TPivotGridLayout{};
  Model->EndReset();
  WidgetAs<QTableView>(this)->resizeColumnsToContents();
}

const std::u16string& TPivotGrid::CellText(int32_t Column, int32_t Line) const {
  // The layout's At does no range check, so it is done here. At takes the line first, this method
  // the column.
  if (Column < 0 || Column >= FLayout.Width || Line < 0 || Line >= FLayout.Lines) throw ERangeError();
  return FLayout.At(Line, Column).Text;
}

std::string TPivotGrid::ToHtml() const { return FSlice != nullptr ? PivotToHtml(*FSlice) : std::string(); }

std::vector<uint8_t> TPivotGrid::ToXlsx() const { return FSlice != nullptr ? PivotToXlsx(*FSlice) : std::vector<uint8_t>(); }

}  // namespace kvr
