/*
 * Shows the folders below a root directory as a Qt tree that reads the disk as folders are opened.
 * SetRoot builds the top item, and Load fills an item once, when it is expanded or when
 * SetSelectedPath or FullExpand needs its children. TFolderReader decides which folders appear and
 * whether each can be opened. Every folder's item carries its full path and a loaded flag, which
 * the other methods rely on instead of the disk. A folder once loaded is not read again until
 * SetRoot rebuilds the tree.
 */
#include "platform/ui/uidirtree.h"

#include "platform/rtl/rtlutf.h"
#include "platform/ui/uipeer.h"

#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kvr {

namespace {

namespace fs = std::filesystem;

// Holds the folder's full path; the blank child made by MakeItem has none, which is how ShownPaths
// tells it apart.
constexpr int PathRole = Qt::UserRole;
constexpr int LoadedRole = Qt::UserRole + 1;

fs::path FsPath(const QString& Path) { return fs::path(Path.toStdString()); }

// True when Inner is Outer or lies below it (both canonical).
bool Within(const fs::path& Inner, const fs::path& Outer) {
  // Compares whole path components, not characters: "/a/b/c" lies within "/a/b", but "/a/bc" does
  // not.
  auto I = Inner.begin(), O = Outer.begin();
  for (; O != Outer.end(); ++O, ++I) {
    if (O->empty()) continue;
    if (I == Inner.end() || *I != *O) return false;
  }
  return true;
}

struct TFolder {
  QString Name;
  QString Path;
  bool HasChildren;
};

// Lists the subfolders of a folder, leaving out symbolic links that would show a folder twice or
// lead back up.
class TFolderReader {
 public:
  explicit TFolderReader(const QString& Root) {
    std::error_code Error;
    // Made canonical because Read compares it with link targets, which are canonical too.
    FRoot = fs::weakly_canonical(FsPath(Root), Error);
  }
  // The folders shown in Folder, by name.
  std::vector<TFolder> Read(const QString& Folder, bool Probe = true) const {
    // With Probe set, each subfolder is read once more without it, only to learn whether it has a
    // folder to show. That inner read stops at its first find and goes no deeper. Errors are not
    // reported: a folder that cannot be resolved gives an empty list.
    std::vector<TFolder> Result;
    std::error_code Error;
    fs::path Here = FsPath(Folder);
    fs::path HereReal = fs::canonical(Here, Error);
    if (Error) return Result;
    for (fs::directory_iterator It(Here, fs::directory_options::skip_permission_denied, Error), End; !Error && It != End;
         It.increment(Error)) {
      std::error_code E;
      // Follows links, so a link to a folder passes and a link to a file or to nothing is dropped.
      if (!It->is_directory(E)) continue;
      if (It->is_symlink(E)) {
        // With root "/home/u" and a link in "/home/u/a": a target "/home/u/b" is left out as
        // inside the root, "/home" as a parent of this folder, and "/data" is shown. Under the
        // root "/" every target is inside, so no links appear.
        fs::path Target = fs::canonical(It->path(), E);
        // Inside the root it is shown where it really is; above this folder it would loop.
        if (E || Within(Target, FRoot) || Within(HereReal, Target)) continue;
      }
      QString Name = QString::fromStdString(It->path().filename().string());
      // The root "/" already ends in a slash: "/" and "etc" give "/etc", not "//etc". PathRect and
      // SetSelectedPath depend on paths in this form.
      QString Path = Folder.endsWith(QLatin1Char('/')) ? Folder + Name : Folder + QLatin1Char('/') + Name;
      Result.push_back(TFolder{Name, Path, Probe ? !Read(Path, false).empty() : true});
      if (!Probe && !Result.empty()) break;
    }
    std::sort(Result.begin(), Result.end(), [](const TFolder& A, const TFolder& B) {
      int C = A.Name.compare(B.Name, Qt::CaseInsensitive);
      // Names that differ only in case compare equal above; the exact comparison gives them a
      // fixed order.
      return C != 0 ? C < 0 : A.Name < B.Name;
    });
    return Result;
  }

 private:
  fs::path FRoot;
};

QStandardItemModel* ModelOf(const TDirectoryTree* Tree) {
  // The cast holds because the constructor gives the view a QStandardItemModel; another kind of
  // model there would break it.
  return static_cast<QStandardItemModel*>(WidgetAs<QTreeView>(Tree)->model());
}

QStandardItem* MakeItem(const QString& Text, const QString& Path, bool HasChildren) {
  auto* Item = new QStandardItem(Text);
  Item->setEditable(false);
  Item->setData(Path, PathRole);
  Item->setData(false, LoadedRole);
  // A blank child until the folder is opened, so that it shows as one that can open.
  if (HasChildren) Item->appendRow(new QStandardItem());
  return Item;
}

// Fills Item with its subfolders the first time and returns at once after that. The rows removed
// include the blank child, so a folder that has lost its subfolders since it was probed ends up
// with none.
void Load(QStandardItem* Item, const QString& Root) {
  if (Item->data(LoadedRole).toBool()) return;
  Item->setData(true, LoadedRole);
  Item->removeRows(0, Item->rowCount());
  for (const TFolder& F : TFolderReader(Root).Read(Item->data(PathRole).toString())) {
    Item->appendRow(MakeItem(F.Name, F.Path, F.HasChildren));
  }
}

QString Normal(const std::u16string& Path) {
  // Works on the text alone, without the disk: "/a/b/../c/" becomes "/a/c". Only "/" keeps its
  // final slash.
  QString P = QString::fromStdString(fs::path(Utf16ToUtf8(Path)).lexically_normal().string());
  while (P.size() > 1 && P.endsWith(QLatin1Char('/'))) P.chop(1);
  return P;
}

}  // namespace

TDirectoryTree::TDirectoryTree(TComponent* AOwner) : TWinControl(AOwner) {
  auto* W = new QTreeView();
  W->setHeaderHidden(true);
  // The view must have its model before the connection to selectionModel() below, as setModel
  // installs a new selection model.
  W->setModel(new QStandardItemModel(W));
  W->setEditTriggers(QAbstractItemView::NoEditTriggers);
  W->setUniformRowHeights(true);
  AttachPeer(std::make_unique<TControlPeer>(this, W));
  SetBounds(0, 0, 200, 250);
  SetColor(clWindow);
  QObject::connect(W, &QTreeView::expanded, W, [this](const QModelIndex& Index) {
    Load(ModelOf(this)->itemFromIndex(Index), ToQString(FRoot));
  });
  // Also fires when SetSelectedPath moves the current item, so OnChange is not limited to the
  // user's clicks.
  QObject::connect(W->selectionModel(), &QItemSelectionModel::currentChanged, W, [this] {
    if (OnChange) CallEvent([this] { OnChange(this); });
  });
  SetRoot(FRoot);
}

void TDirectoryTree::SetRoot(const std::u16string& Value) {
  // Value may be FRoot itself, as in the constructor, so it is read here and not after FRoot is
  // assigned.
  QString Root = Normal(Value.empty() ? std::u16string(u"/") : Value);
  FRoot = FromQString(Root);
  QStandardItemModel* Model = ModelOf(this);
  Model->clear();
  std::error_code Error;
  // FRoot keeps the new path but the tree stays empty, and SetSelectedPath then answers false.
  if (!fs::is_directory(FsPath(Root), Error)) return;
  QString Name = Root == QLatin1String("/") ? Root : QString::fromStdString(FsPath(Root).filename().string());
  QStandardItem* Top = MakeItem(Name, Root, true);
  Model->appendRow(Top);
  Load(Top, Root);
  WidgetAs<QTreeView>(this)->expand(Top->index());
}

std::u16string TDirectoryTree::SelectedPath() const {
  QModelIndex Current = WidgetAs<QTreeView>(this)->currentIndex();
  return Current.isValid() ? FromQString(Current.data(PathRole).toString()) : std::u16string();
}

// Walks down from the root one name at a time, loading closed folders on the way. When a name is
// not found the selection and the open folders stay as they were, though the folders passed stay
// loaded.
bool TDirectoryTree::SetSelectedPath(const std::u16string& Path) {
  QStandardItemModel* Model = ModelOf(this);
  QStandardItem* Item = Model->item(0);
  if (Item == nullptr) return false;
  QString Target = Normal(Path), Root = ToQString(FRoot);
  // The added slash keeps "/home/user" from counting as below the root "/home/u".
  if (Target != Root && !Target.startsWith(Root == QLatin1String("/") ? Root : Root + QLatin1Char('/'))) return false;
  const QStringList Parts = Target.mid(Root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  std::vector<QStandardItem*> Chain{Item};
  for (const QString& Part : Parts) {
    Load(Item, Root);
    QStandardItem* Next = nullptr;
    for (int I = 0; I < Item->rowCount() && Next == nullptr; ++I) {
      if (Item->child(I)->text() == Part) Next = Item->child(I);
    }
    if (Next == nullptr) return false;
    Item = Next;
    Chain.push_back(Item);
  }
  auto* W = WidgetAs<QTreeView>(this);
  // Opens the folders above the target but not the target itself.
  for (size_t I = 0; I + 1 < Chain.size(); ++I) W->expand(Chain[I]->index());
  W->setCurrentIndex(Item->index());
  W->scrollTo(Item->index());
  return true;
}

std::vector<std::u16string> TDirectoryTree::ShownPaths() const {
  std::vector<std::u16string> Paths;
  auto* W = WidgetAs<QTreeView>(this);
  QStandardItemModel* Model = ModelOf(this);
  // Depth first over the open folders, with our own stack.
  std::vector<QStandardItem*> Stack;
  // Pushed last to first, so that they are popped in the order shown on screen.
  for (int I = Model->rowCount() - 1; I >= 0; --I) Stack.push_back(Model->item(I));
  while (!Stack.empty()) {
    QStandardItem* Item = Stack.back();
    Stack.pop_back();
    QString Path = Item->data(PathRole).toString();
    if (Path.isEmpty()) continue;
    Paths.push_back(FromQString(Path));
    if (!W->isExpanded(Item->index())) continue;
    for (int I = Item->rowCount() - 1; I >= 0; --I) Stack.push_back(Item->child(I));
  }
  return Paths;
}

// Reads every folder it can reach below the root, so a large tree takes long.
void TDirectoryTree::FullExpand() {
  auto* W = WidgetAs<QTreeView>(this);
  QStandardItemModel* Model = ModelOf(this);
  std::vector<QStandardItem*> Stack;
  for (int I = 0; I < Model->rowCount(); ++I) Stack.push_back(Model->item(I));
  while (!Stack.empty()) {
    QStandardItem* Item = Stack.back();
    Stack.pop_back();
    // Must come before the children are pushed, or the blank child would be taken for a folder.
    Load(Item, ToQString(FRoot));
    W->expand(Item->index());
    for (int I = 0; I < Item->rowCount(); ++I) Stack.push_back(Item->child(I));
  }
}

// Searches only items already loaded and reads nothing from disk. A path not found, or one inside
// a closed folder, gives an empty rectangle.
TRect TDirectoryTree::PathRect(const std::u16string& Path) const {
  auto* W = WidgetAs<QTreeView>(this);
  QString Target = Normal(Path);
  QModelIndexList Found = ModelOf(this)->match(ModelOf(this)->index(0, 0), PathRole, Target, 1,
                                                Qt::MatchExactly | Qt::MatchRecursive);
  if (Found.isEmpty()) return TRect{};
  QRect R = W->visualRect(Found.first());
  if (R.isEmpty()) return TRect{};
  // visualRect counts from the viewport; this shifts the result to the coordinates of the whole
  // widget.
  R.translate(W->viewport()->pos());
  return Bounds(R.x(), R.y(), R.width(), R.height());
}

}  // namespace kvr
