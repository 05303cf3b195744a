// The string grid and the folder tree on the offscreen platform: cells written and read back, row
// selection moved by keys, OnSelectCell refusing a move, editing in place; folders only, each once
// even where symbolic links loop, selected by a click or by path.
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uidirtree.h"
#include "platform/ui/uigrids.h"
#include "platform/ui/uistdctrls.h"

#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace kvr {
namespace {

// Drives a string grid and a folder tree with simulated keys and clicks, then checks the state
// they report back. Each test builds a form through Application(), makes the control with that
// form as owner, gives it a parent, and shows the form before any input is sent. The grid handlers
// write into local variables of the test, which the checks read between inputs. The tree test
// works on real folders that TFolders makes on disk before the tree reads them and removes when
// the test ends.
class GridsTest : public TGuiTest {};

// Widens byte by byte with no decoding, so it gives the right text only for ASCII input.
std::u16string Grid16(const std::string& S) { return std::u16string(S.begin(), S.end()); }
TPoint CellPoint(TRect R) { return TPoint{R.Left + R.Width() / 2, R.Top + R.Height() / 2}; }

TEST_F(GridsTest, AStringGridKeepsItsCellsAndMovesItsRowSelectionUnlessOnSelectCellRefuses) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 500, 300);
  auto* Grid = Make<TStringGrid>(Form);
  Grid->SetParent(Form);
  Grid->SetBounds(0, 0, 400, 200);
  Grid->SetColCount(5);
  Grid->SetRowCount(4);
  Grid->SetFixedCols(0);
  Grid->SetFixedRows(1);
  // The text names column and row, so a swap of the two would show: cell (4, 3) holds "4:3", never
  // "3:4".
  for (int32_t C = 0; C < 5; ++C) {
    for (int32_t R = 0; R < 4; ++R) Grid->SetCells(C, R, Grid16(std::to_string(C) + ":" + std::to_string(R)));
  }
  // Added to the options already set, so that the grid's defaults stay on.
  Grid->SetOptions(Grid->Options() + TGridOptions{goRowSelect});
  std::vector<std::pair<int32_t, int32_t>> Asked;
  bool Allow = true;
  // Allow is captured by reference: the test flips the answer later without setting a new handler.
  Grid->OnSelectCell = [&](TObject*, int32_t ACol, int32_t ARow, bool& CanSelect) {
    Asked.emplace_back(ACol, ARow);
    CanSelect = Allow;
  };
  Form->Show();
  for (int32_t C = 0; C < 5; ++C) {
    for (int32_t R = 0; R < 4; ++R) EXPECT_EQ(Grid->Cells(C, R), Grid16(std::to_string(C) + ":" + std::to_string(R)));
  }
  // Columns run from 0 to 4, so 5 is the first index out of range.
  EXPECT_THROW(Grid->Cells(5, 0), ERangeError);
  EXPECT_EQ(Grid->Row(), 1);
  Grid->SetFocus();
  Key(VK_DOWN, {}, Grid);
  EXPECT_EQ(Grid->Row(), 2);
  // The whole list is compared, so this also proves that showing and focusing the form asked
  // nothing.
  EXPECT_EQ(Asked, (std::vector<std::pair<int32_t, int32_t>>{{1, 2}}));
  Allow = false;
  Key(VK_DOWN, {}, Grid);
  EXPECT_EQ(Grid->Row(), 2);
  // The refused move was still asked about: (1, 3) is recorded while the row stays at 2.
  EXPECT_EQ(Asked.back(), std::make_pair(1, 3));
  ClickAt(Grid, CellPoint(Grid->CellRect(3, 1)));
  EXPECT_EQ(Grid->Row(), 2);
  EXPECT_EQ(Asked.back(), std::make_pair(3, 1));
  Allow = true;
  ClickAt(Grid, CellPoint(Grid->CellRect(3, 1)));
  EXPECT_EQ(Grid->Row(), 1);
  // Row selection does not pin the column; an allowed click moves both.
  EXPECT_EQ(Grid->Col(), 3);
  // The fixed row takes no selection; Up stops below it.
  size_t Before = Asked.size();
  Key(VK_UP, {}, Grid);
  EXPECT_EQ(Grid->Row(), 1);
  // No new entry means that the move into the fixed row is dropped before the handler is asked.
  EXPECT_EQ(Asked.size(), Before);
  // Growing keeps the cells; the new ones are empty.
  Grid->SetColCount(6);
  EXPECT_EQ(Grid->Cells(4, 3), u"4:3");
  EXPECT_EQ(Grid->Cells(5, 3), u"");
  Grid->SetColWidths(2, 90);
  EXPECT_EQ(Grid->ColWidths(2), 90);
  EXPECT_NEAR(Grid->CellRect(2, 0).Width(), 90, 1);
}

TEST_F(GridsTest, AnEditingGridTakesTypedTextIntoTheCellAndKeepsEnterFromTheDefaultButton) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 500, 300);
  auto* Grid = Make<TStringGrid>(Form);
  Grid->SetParent(Form);
  Grid->SetBounds(0, 0, 400, 200);
  Grid->SetOptions(Grid->Options() + TGridOptions{goEditing});
  auto* Ok = Make<TButton>(Form);
  Ok->SetParent(Form);
  // Below the grid, which ends at 200, so the two do not overlap.
  Ok->SetTop(220);
  Ok->SetDefault(true);
  int32_t Pressed = 0;
  Ok->OnClick = [&](TObject*) { ++Pressed; };
  Form->Show();
  Grid->SetFocus();
  Key(VK_RIGHT, {}, Grid);
  // The typed text is looked up in cell (2, 1) further down, so the test stops here if the column
  // is another one.
  ASSERT_EQ(Grid->Col(), 2);
  // The first key opens the cell's editor; the rest go to it, as the focus is there.
  Type(Grid, u"a");
  EXPECT_TRUE(Grid->EditorMode());
  for (QChar C : QStringLiteral("bc")) {
    // Qt's letter keys are consecutive: 'b' gives Key_B + 0 and 'c' gives Key_B + 1, which is
    // Key_C. The character itself travels in the event's text.
    QKeyEvent Char(QEvent::KeyPress, Qt::Key_B + (C.unicode() - 'b'), Qt::NoModifier, QString(C));
    QCoreApplication::sendEvent(QApplication::focusWidget(), &Char);
  }
  // Enter reaches the cell's editor, which has the window system's focus.
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QKeyEvent Press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier), Release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(QApplication::focusWidget(), &Press);
  QCoreApplication::sendEvent(QApplication::focusWidget(), &Release);
  // sendEvent delivers at once; this handles whatever the key left in the queue before the results
  // are read.
  Application().ProcessMessages();
  EXPECT_FALSE(Grid->EditorMode());
  EXPECT_EQ(Grid->Cells(2, 1), u"abc");
  EXPECT_EQ(Pressed, 0);
  // With no editor open, the same key now reaches the default button: the count goes from 0 to 1.
  Key(VK_RETURN, {}, Grid);
  EXPECT_EQ(Pressed, 1);
}

// A folder tree on disk with a file at two levels, links that loop and a link that leads outside.
// It owns both top folders and removes them in its destructor, so they go even when a failed
// ASSERT leaves the test early.
struct TFolders {
  TFolders() {
    const char* Tmp = std::getenv("TMPDIR");
    std::string Template = std::string(Tmp != nullptr && *Tmp != '\0' ? Tmp : "/tmp") + "/kvr-dirtree-XXXXXX";
    // mkdtemp writes the unique name into the buffer it is given, hence the writable Template;
    // Root keeps its own copy.
    Root = mkdtemp(Template.data());
    // A sibling of the root, not a child, so the tree can reach it only through the link
    // alpha/out.
    Outside = Root + "-outside";
    namespace fs = std::filesystem;
    fs::create_directories(Root + "/alpha");
    fs::create_directories(Root + "/beta/inner");
    fs::create_directories(Outside + "/far");
    std::ofstream(Root + "/file.txt") << "x";
    std::ofstream(Root + "/beta/note.txt") << "x";
    // Back to the root and to beta itself: loops; to a folder inside the root: shown where it is.
    fs::create_directory_symlink(Root, Root + "/beta/inner/up");
    fs::create_directory_symlink(Root + "/beta", Root + "/beta/self");
    fs::create_directory_symlink(Root + "/alpha", Root + "/beta/toalpha");
    fs::create_directory_symlink(Outside, Root + "/alpha/out");
  }
  ~TFolders() {
    // With an error code, a failed removal does not throw out of the destructor. remove_all
    // deletes links without following them, so Outside needs its own call.
    std::error_code Ignored;
    std::filesystem::remove_all(Root, Ignored);
    std::filesystem::remove_all(Outside, Ignored);
  }
  std::u16string Path(const std::string& Sub = {}) const { return Grid16(Sub.empty() ? Root : Root + "/" + Sub); }
  std::string Root, Outside;
};

TEST_F(GridsTest, AFolderTreeShowsFoldersOnlyEachOnceAndSelectsByClickOrPath) {
  TFolders Folders;
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 300, 500);
  auto* Tree = Make<TDirectoryTree>(Form);
  Tree->SetParent(Form);
  Tree->SetAlign(alClient);
  Tree->SetRoot(Folders.Path());
  int32_t Changes = 0;
  Tree->OnChange = [&](TObject*) { ++Changes; };
  Form->Show();
  // Before any expansion the root stands open by one level: its direct folders show, the file does
  // not.
  EXPECT_EQ(Tree->ShownPaths(), (std::vector<std::u16string>{Folders.Path(), Folders.Path("alpha"), Folders.Path("beta")}));
  Tree->FullExpand();
  const std::vector<std::u16string> All = Tree->ShownPaths();
  // The links up, self and toalpha are left out, since their targets already have a place in the
  // tree. The link out is kept, with far below it, because its target is nowhere else.
  EXPECT_EQ(All, (std::vector<std::u16string>{Folders.Path(), Folders.Path("alpha"), Folders.Path("alpha/out"),
                                              Folders.Path("alpha/out/far"), Folders.Path("beta"),
                                              Folders.Path("beta/inner")}));
  EXPECT_EQ(std::set<std::u16string>(All.begin(), All.end()).size(), All.size());

  TRect Beta = Tree->PathRect(Folders.Path("beta"));
  ASSERT_GT(Beta.Height(), 0);
  // Reset so that only the click is counted, whatever the expansion reported.
  Changes = 0;
  ClickAt(Tree, TPoint{Beta.Left + 10, Beta.Top + Beta.Height() / 2});
  EXPECT_EQ(Tree->SelectedPath(), Folders.Path("beta"));
  EXPECT_EQ(Changes, 1);

  auto* Fresh = Make<TDirectoryTree>(Form);
  Fresh->SetParent(Form);
  Fresh->SetRoot(Folders.Path());
  // The trailing slash is accepted on the way in and gone from the path read back.
  EXPECT_TRUE(Fresh->SetSelectedPath(Folders.Path("beta/inner/")));
  EXPECT_EQ(Fresh->SelectedPath(), Folders.Path("beta/inner"));
  const std::vector<std::u16string> Opened = Fresh->ShownPaths();
  EXPECT_NE(std::find(Opened.begin(), Opened.end(), Folders.Path("beta/inner")), Opened.end());
  // Only the branch leading to the selected folder is opened; alpha stays closed, so its child is
  // not shown.
  EXPECT_EQ(std::find(Opened.begin(), Opened.end(), Folders.Path("alpha/out")), Opened.end());
  // In order: a folder that does not exist, a file, a link the tree leaves out, and a folder
  // outside the root. Each is refused and leaves the former selection in place.
  const std::u16string Refused[] = {Folders.Path("gamma"), Folders.Path("file.txt"), Folders.Path("beta/self"), u"/etc"};
  for (const std::u16string& P : Refused) {
    EXPECT_FALSE(Fresh->SetSelectedPath(P));
    EXPECT_EQ(Fresh->SelectedPath(), Folders.Path("beta/inner"));
  }
}

}  // namespace
}  // namespace kvr
