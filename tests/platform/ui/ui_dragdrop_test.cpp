// Dragging between controls and files dropped from the desktop on the offscreen platform: an automatic
// list drag onto its own item, a drag from another control refused, dropped files delivered with the
// point in the control's coordinates, files gone or not files left out; and one form with each control.
#include "platform/rtl/rtldatetime.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uicontainers.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uidirtree.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uigrids.h"
#include "platform/ui/uipeer.h"
#include "platform/ui/uistdctrls.h"

#include <QImage>
#include <QScrollArea>
#include <QString>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Reorders a list by dragging, drops files from outside, and builds one crowded form, each time
// driving the controls through the test helpers and then checking what their events recorded.
// TOrderForm logs drag sources, drop points and end targets, so the test can compare them once
// DragTo has returned. The file test works with real files in a temporary directory, because
// whether a path still exists decides if it is delivered. The last test checks scroll extents,
// then reads single pixels from a screenshot.
class DragDropTest : public TGuiTest {};

TPoint MiddleOfItem(TRect R) { return TPoint{R.Left + R.Width() / 2, R.Top + R.Height() / 2}; }

// A list that reorders itself by dragging, beside an edit whose drags it refuses. Chosen links the
// events: OnStartDrag sets it and OnDragDrop moves that row, so a drop relies on a start having
// run first.
struct TOrderForm : TForm {
  explicit TOrderForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(0, 0, 400, 300);
    List = Make<TListBox>(this);
    List->SetParent(this);
    List->SetBounds(10, 10, 200, 200);
    for (const char16_t* Item : {u"One", u"Two", u"Three", u"Four", u"Five"}) List->Items().Add(Item);
    List->SetDragMode(dmAutomatic);
    Other = Make<TEdit>(this);
    Other->SetParent(this);
    Other->SetBounds(220, 10, 150, 21);
    List->OnStartDrag = [this](TObject*) { Chosen = List->ItemIndex(); };
    List->OnDragOver = [this](TObject*, TObject* Source, int32_t, int32_t, TDragState State, bool& Accept) {
      // A leave is not logged and its Accept is left untouched, so Sources holds only the calls in
      // which the list had to answer.
      if (State == dsDragLeave) return;
      Sources.push_back(Source);
      Accept = Source == List;
    };
    List->OnDragDrop = [this](TObject*, TObject* Source, int32_t X, int32_t Y) {
      Drops.push_back(TPoint{X, Y});
      EXPECT_EQ(Source, List);
      // The target row is looked up before the delete, so it is an index into the list as it stood
      // at the drop. Dragging row 1 onto row 3 would therefore leave the moved text at index 3,
      // after the row it was dropped on.
      int32_t To = List->ItemAtPos(TPoint{X, Y}, true);
      // The text is copied out first, because Delete removes the row that holds it.
      std::u16string Moved = List->Items().Strings(Chosen);
      List->Items().Delete(Chosen);
      List->Items().Insert(To, Moved);
    };
    // Both controls share this handler, so the sender tells whose drag ended; the target is null
    // when no control took the drop.
    auto Ended = [this](TObject* Sender, TObject* Target, int32_t, int32_t) { Ends.push_back({Sender, Target}); };
    List->OnEndDrag = Ended;
    Other->OnEndDrag = Ended;
  }
  TListBox* List;
  TEdit* Other;
  int32_t Chosen = -1;
  std::vector<TObject*> Sources;
  std::vector<TPoint> Drops;
  // Sender and target of each ended drag, in order. The pointers are only compared, and the form's
  // components stay owned by the form.
  std::vector<std::pair<TObject*, TObject*>> Ends;
};

TEST_F(DragDropTest, AnAutomaticListDragOntoItsOwnItemDropsThereAndADragFromElsewhereIsRefused) {
  auto* Form = Application().CreateForm<TOrderForm>();
  Form->Show();
  TListBox* List = Form->List;
  // Rows count from zero, so Third lies on "Four" and First on "Two".
  const TPoint Third = MiddleOfItem(List->ItemRect(3)), First = MiddleOfItem(List->ItemRect(1));
  // The drop point comes before the press point: the drag starts on row 3 and ends on row 1, as
  // the checks on Chosen and Drops confirm.
  DragTo(List, List, First, Third);
  EXPECT_EQ(Form->Chosen, 3);
  ASSERT_FALSE(Form->Sources.empty());
  for (TObject* Source : Form->Sources) EXPECT_EQ(Source, List);
  ASSERT_EQ(Form->Drops.size(), 1u);
  EXPECT_EQ(Form->Drops[0], First);
  // Row 3 is taken out, leaving One, Two, Three, Five, and put back at 1: One, Four, Two, Three,
  // Five.
  EXPECT_EQ(List->Items().Strings(1), u"Four");
  EXPECT_EQ(List->Items().Strings(2), u"Two");
  ASSERT_EQ(Form->Ends.size(), 1u);
  EXPECT_EQ(Form->Ends[0], std::make_pair(static_cast<TObject*>(List), static_cast<TObject*>(List)));

  // The edit drags by hand: its drag reaches the list, which refuses it.
  Form->Sources.clear();
  DragTo(Form->Other, List, MiddleOfItem(List->ItemRect(0)));
  ASSERT_FALSE(Form->Sources.empty());
  // Sources was emptied before this drag, so an entry here proves that the list was asked about
  // the edit and did not simply miss the drag.
  EXPECT_EQ(Form->Sources.back(), Form->Other);
  EXPECT_EQ(Form->Drops.size(), 1u);
  ASSERT_EQ(Form->Ends.size(), 2u);
  // A null target marks the refused drag, while the drop count stays at the one from the first
  // drag.
  EXPECT_EQ(Form->Ends[1], std::make_pair(static_cast<TObject*>(Form->Other), static_cast<TObject*>(nullptr)));
  EXPECT_EQ(List->Items().Strings(0), u"One");

  // A press with no move past the drag distance starts nothing.
  Form->Chosen = -1;
  Click(List);
  EXPECT_EQ(Form->Chosen, -1);
}

// Owns a fresh directory with two small files and removes it at the end of the test. Files lists
// their full paths in the order they were made.
struct TTempFiles {
  TTempFiles() {
    const char* Tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The six X characters must end the string, and the string
    // must be writable, because mkdtemp puts the real name in their place.
    std::string Template = std::string(Tmp != nullptr && *Tmp != '\0' ? Tmp : "/tmp") + "/kvr-drop-XXXXXX";
    Dir = mkdtemp(Template.data());
    for (const char* Name : {"first.txt", "second file.pdf"}) {
      // The stream is a temporary that closes at the end of the statement, so the file is written
      // out before its path is listed.
      std::ofstream(Dir + "/" + Name) << Name;
      Files.push_back(Path(Name));
    }
  }
  ~TTempFiles() {
    std::error_code Ignored;
    // The overload with an error code reports a failure through it instead of throwing, which
    // matters in a destructor.
    std::filesystem::remove_all(Dir, Ignored);
  }
  std::u16string Path(const std::string& Name) const {
    std::string P = Dir + "/" + Name;
    // Each byte becomes one UTF-16 unit, which fits ASCII paths such as the names used here.
    return std::u16string(P.begin(), P.end());
  }
  std::string Dir;
  std::vector<std::u16string> Files;
};

TEST_F(DragDropTest, DroppedFilesReachAnAcceptingControlWithThePointInItsCoordinates) {
  TTempFiles Temp;
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 500, 300);
  auto* Accepting = Make<TPanel>(Form);
  Accepting->SetParent(Form);
  Accepting->SetBounds(20, 20, 200, 150);
  Accepting->SetAcceptFiles(true);
  auto* Inner = Make<TPanel>(Form);
  Inner->SetParent(Accepting);
  Inner->SetBounds(50, 60, 80, 40);
  auto* Refusing = Make<TPanel>(Form);
  Refusing->SetParent(Form);
  Refusing->SetBounds(250, 20, 200, 150);
  struct TDrop {
    TObject* Sender;
    std::vector<std::u16string> Files;
    TPoint Point;
  };
  std::vector<TDrop> Drops;
  auto Record = [&](TObject* Sender, const std::vector<std::u16string>& Files, TPoint Point) {
    Drops.push_back({Sender, Files, Point});
  };
  // All three panels get the handler, so what separates them is SetAcceptFiles alone: having
  // OnDropFiles set is not enough to receive a drop.
  Accepting->OnDropFiles = Record;
  Inner->OnDropFiles = Record;
  Refusing->OnDropFiles = Record;
  Form->Show();

  DropFiles(Accepting, Temp.Files, TPoint{30, 20});
  ASSERT_EQ(Drops.size(), 1u);
  EXPECT_EQ(Drops[0].Sender, Accepting);
  EXPECT_EQ(Drops[0].Files, Temp.Files);
  EXPECT_EQ(Drops[0].Point, (TPoint{30, 20}));
  // On a child that does not take files: its parent gets them, at the point in its own coordinates.
  DropFiles(Inner, {Temp.Files[1]}, TPoint{5, 7});
  ASSERT_EQ(Drops.size(), 2u);
  EXPECT_EQ(Drops[1].Sender, Accepting);
  // Inner lies at 50, 60 inside Accepting, so its point 5, 7 becomes 55, 67.
  EXPECT_EQ(Drops[1].Point, (TPoint{55, 67}));
  // Neither this panel nor the form above it accepts files, so the search upwards finds no taker.
  DropFiles(Refusing, Temp.Files, TPoint{10, 10});
  EXPECT_EQ(Drops.size(), 2u);

  // Files gone by the drop and URLs that are no files are left out; a drop of nothing left is none.
  std::filesystem::remove(Temp.Dir + "/first.txt");
  // Of three entries one survives: the first file has just been removed and the second is a web
  // address.
  DropFiles(Accepting, {Temp.Files[0], u"https://example.com/a.txt", Temp.Files[1]}, TPoint{1, 2});
  ASSERT_EQ(Drops.size(), 3u);
  EXPECT_EQ(Drops[2].Files, (std::vector<std::u16string>{Temp.Files[1]}));
  DropFiles(Accepting, {u"https://example.com/a.txt", u"ftp://example.com/b"}, TPoint{1, 2});
  DropFiles(Accepting, {Temp.Files[0]}, TPoint{1, 2});
  EXPECT_EQ(Drops.size(), 3u);
  // The file dropped next still exists, so only the cleared flag can explain why nothing arrives.
  Accepting->SetAcceptFiles(false);
  DropFiles(Accepting, {Temp.Files[1]}, TPoint{1, 2});
  EXPECT_EQ(Drops.size(), 3u);
}

TEST_F(DragDropTest, OneFormHoldsEachControl) {
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 900, 640);
  Form->SetCaption(u"Controls");
  // Gives a control the form as parent and then its bounds, so the numbers are positions on the
  // form; the pixel checks at the end rely on that.
  auto Place = [&](TControl* C, int32_t L, int32_t T, int32_t W, int32_t H) {
    C->SetParent(Form);
    C->SetBounds(L, T, W, H);
  };
  auto* Radio = Make<TRadioGroup>(Form);
  Radio->SetCaption(u"Value Should Be:");
  Radio->Items().Add(u"True");
  Radio->Items().Add(u"False");
  Radio->SetItemIndex(0);
  Place(Radio, 10, 10, 160, 80);
  auto* Checks = Make<TCheckGroup>(Form);
  Checks->SetCaption(u"Options");
  Checks->Items().Add(u"Bold");
  Checks->Items().Add(u"Italic");
  Checks->SetChecked(1, true);
  Place(Checks, 180, 10, 160, 80);
  auto* List = Make<TCheckListBox>(Form);
  for (const char16_t* Item : {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"}) List->Items().Add(Item);
  List->SetChecked(2, true);
  Place(List, 350, 10, 200, 80);
  List->SetColumns(2);
  auto* Spin = Make<TSpinEdit>(Form);
  Spin->SetValue(42);
  Place(Spin, 10, 100, 80, 24);
  auto* Number = Make<TNumberBox>(Form);
  Number->SetValue(3.14);
  Place(Number, 100, 100, 80, 24);
  auto* Track = Make<TTrackBar>(Form);
  Track->SetPosition(4);
  Place(Track, 190, 100, 150, 40);
  auto* Date = Make<TDateEdit>(Form);
  Date->SetDate(EncodeDate(2024, 3, 7));
  Place(Date, 350, 100, 120, 24);
  auto* Picker = Make<TDateTimePicker>(Form);
  // A date counts whole days and a time is a fraction of one, so the sum is 7 March 2024 at 9:30.
  Picker->SetDateTime(EncodeDate(2024, 3, 7) + EncodeTime(9, 30, 0, 0));
  Place(Picker, 480, 100, 120, 24);
  auto* Mask = Make<TMaskEdit>(Form);
  Mask->SetEditMask(u"000-0000;1;_");
  Place(Mask, 610, 100, 100, 24);
  auto* Labelled = Make<TLabeledEdit>(Form);
  Labelled->EditLabel()->SetCaption(u"Name");
  Place(Labelled, 720, 100, 150, 24);
  auto* Navigator = Make<TDateNavigator>(Form);
  Navigator->SetColCount(2);
  Navigator->SetDate(EncodeDate(2024, 3, 1));
  // The selection runs across the end of March, so it covers days in both of the months on
  // display.
  Navigator->SetSelection(EncodeDate(2024, 3, 28), EncodeDate(2024, 4, 3));
  Navigator->AddHoliday(EncodeDate(2024, 4, 10), clRed);
  Place(Navigator, 10, 150, 440, 180);
  auto* Grid = Make<TStringGrid>(Form);
  Grid->SetCells(1, 0, u"Name");
  Grid->SetCells(1, 1, u"Anna");
  Place(Grid, 460, 150, 420, 180);
  auto* Tree = Make<TDirectoryTree>(Form);
  Tree->SetRoot(u"/usr");
  Place(Tree, 10, 340, 200, 200);
  auto* Flow = Make<TFlowPanel>(Form);
  Place(Flow, 220, 340, 200, 200);
  for (int32_t I = 0; I < 5; ++I) {
    auto* Tile = Make<TPanel>(Form);
    Tile->SetBounds(0, 0, 60, 60);
    Tile->SetCaption(std::u16string(1, static_cast<char16_t>(u'A' + I)));
    Tile->SetParent(Flow);
  }
  auto* Scroll = Make<TScrollBox>(Form);
  Place(Scroll, 430, 340, 200, 200);
  auto* Far = Make<TButton>(Form);
  Far->SetCaption(u"Far away");
  Far->SetParent(Scroll);
  // Placed well outside the 200 by 200 box on purpose, to give the box something to scroll to.
  Far->SetBounds(300, 400, 90, 25);
  auto* Group = Make<TGroupBox>(Form);
  Group->SetCaption(u"Group");
  Place(Group, 640, 340, 240, 200);
  auto* Bevel = Make<TBevel>(Form);
  Bevel->SetShape(bsTopLine);
  Bevel->SetParent(Group);
  Bevel->SetBounds(10, 100, 220, 2);
  Form->Show();
  Application().ProcessMessages();
  // The content reaches to the button's far corner: 300 + 90 = 390 across and 400 + 25 = 425 down.
  EXPECT_EQ(Scroll->ContentWidth(), 390);
  EXPECT_EQ(Scroll->ContentHeight(), 425);
  Far->SetTop(500);
  // 500 + 25 = 525, read without running the loop first, so the extent must follow the move at
  // once.
  EXPECT_EQ(Scroll->ContentHeight(), 525);
  // The inner Qt widget must have grown as well, since its size is what the scroll area scrolls
  // over.
  EXPECT_EQ(static_cast<QScrollArea*>(WidgetOf(Scroll))->widget()->height(), 525);
  Scroll->ScrollInView(Far);
  EXPECT_GT(Scroll->VertPosition(), 0);
  std::string Path = Screenshot(Form, "controls-all");
  QImage Picture(QString::fromStdString(Path));
  ASSERT_FALSE(Picture.isNull());
  EXPECT_EQ(Picture.width(), 900);
  // The holiday's fill shows through the form's picture at the navigator's place.
  TRect Holiday = Navigator->DayRect(EncodeDate(2024, 4, 10));
  // The navigator was placed at 10, 150, which turns its own day rectangle into picture
  // coordinates; 3 pixels inwards keeps the sample off the cell's edge.
  EXPECT_EQ(Picture.pixelColor(10 + Holiday.Left + 3, 150 + Holiday.Top + 3), QColor(255, 0, 0));
  // The lowered top line: shadow above, highlight below.
  QPoint Line = WidgetOf(Bevel)->mapTo(WidgetOf(Form), QPoint(20, 0));
  // The sample lies 20 pixels along the bevel, mapped through the widgets because the bevel sits
  // inside the group box and not directly on the form.
  EXPECT_EQ(Picture.pixelColor(Line), QColorOf(clBtnShadow));
  EXPECT_EQ(Picture.pixelColor(Line + QPoint(0, 1)), QColorOf(clBtnHighlight));
}

}  // namespace
}  // namespace kvr
