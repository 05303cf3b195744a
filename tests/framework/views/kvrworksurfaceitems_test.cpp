// Record blocks and item areas over the views sample: the "[Properties]" text exactly and under a
// decimal-comma locale, records placed in rows, title and memo, the resource icon grouped with its
// record, the record menu by rights and host window, the attachments' looks, and the designing block
// sized, saved to its Resources row and edited in the settings editor.
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwinieditors.h"
#include "framework/shell/fwresources.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/views/kvrworksurfaceblocks.h"
#include "framework/views/kvrworksurfaceitems.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"
#include "tests/framework/model/fw_recordingwindow.h"
#include "tests/framework/views/fw_viewsfixture.h"

#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Drives record blocks, their attachments and the designing area on a diagram inside a shown form,
// and compares positions, texts, menus and stored rows with exact values. The suite inserts its
// database rows once; each test then gets a fresh host window and diagram, and AddBlock puts
// blocks on it. The number format, hint handler, control registry and item row outlive a single
// test, so they are put back after use. The constant is the default text with its eight keys in
// the order they are written, separated by carriage returns without line feeds.
inline constexpr char16_t ItemsDefaultText[] =
    u"[Properties]\rBoundsTop=100\rBoundsLeft=100\rBoundsHeight=1000\rBoundsWidth=1000\rStackXShift=30\r"
    u"StackYShift=0\rHeight=120\rWidth=80\r";

// A window that changes the dates of records, as the calendar work surface does.
class TItemsDateHost : public TForm, public IfwItemBlockHost {
 public:
  explicit TItemsDateHost(TComponent* AOwner) : TForm(AOwner) {}
  // Together with the interface itself this makes the record menu offer its change-date item; the
  // plain TForm further down gets none.
  bool CanChangeItemDates() const override { return true; }
  // Notes the block instead of changing a date, so a test can tell which record was handed over
  // and how often.
  void ChangeItemDates(TfwItemBlock* aBlock) override { Changed.push_back(aBlock); }
  std::vector<TfwItemBlock*> Changed;
};

// Holds the window and diagram each test works on, and the identity of the one item row the whole
// suite shares.
class WorkSurfaceItemsTest : public ViewsDBTest {
 protected:
  // Runs once for the suite. The base set-up comes first because the rows below go into tables it
  // provides, and the business objects are created last so that they include Vaults.
  static void SetUpTestSuite() {
    ViewsDBTest::SetUpTestSuite();
    RegisterRecordingEditWindows();
    for (const char16_t* Statement : {
             u"CREATE TABLE Vaults (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(40), PRIMARY KEY (ID))",
             u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Vaults', 'N', 50, 9)",
             u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('WorkSurface Item', 'Resources', 'ComponentID')",
         })
      Run(Statement);
    // The identity is generated by the database, so it is read back by name and spliced into the
    // insert below.
    const std::string Component = Scalar(u"SELECT ID FROM Types WHERE Name = 'WorkSurface Item'");
    Run(u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, SecurityLevel, AuthorID, "
        u"SQLStr) VALUES ('Farmers on the surface', 'What to show', 1, " + Utf8ToUtf16(Component) +
        u", NULL, 0, 1, 'SELECT * FROM Farmers')");
    // Kept for the designing test, which saves to this row and reads it back.
    ItemResourceID = std::stoi(Scalar(u"SELECT ID FROM Resources WHERE Name = 'Farmers on the surface'"));
    BusObjList().CreateBOsFromDB();
  }
  void SetUp() override {
    ViewsDBTest::SetUp();
    // One test installs a decimal comma for the whole process; the copy lets TearDown undo that
    // even when the test stops at a failed assertion.
    SavedFormat = FormatSettings();
    Host = Application().CreateForm<TItemsDateHost>();
    Host->SetBounds(0, 0, 900, 700);
    Diagram = Make<TDiagram>(Host);
    Diagram->SetParent(Host);
    // The diagram fills the 900 by 700 window, so its centre is (450, 350), the point the hint and
    // pointer checks use.
    Diagram->SetAlign(alClient);
    Host->Show();
  }
  void TearDown() override {
    SetFormatSettings(SavedFormat);
    ViewsDBTest::TearDown();
  }
  // Makes a block owned by the diagram and attaches it before sizing it. SetBounds takes a width
  // and a height, not a right and bottom edge, hence the conversion from the rectangle.
  template <class T>
  T* AddBlock(TRect Bounds) {
    T* B = Make<T>(Diagram);
    B->SetDiagram(Diagram);
    B->SetBounds(Bounds.Left, Bounds.Top, Bounds.Width(), Bounds.Height());
    return B;
  }
  // Flattens a menu to its captions in order, with separators as "-" and a suffix on disabled
  // items, so that one comparison covers content, order and rights.
  std::vector<std::string> MenuCaptions(TPopupMenu& Menu) {
    std::vector<std::string> Out;
    for (int32_t I = 0; I < Menu.Items().Count(); ++I) {
      TMenuItem* Item = Menu.Items().Items(I);
      Out.push_back(U8(Item->Caption()) + (Item->Enabled() ? "" : " (disabled)"));
    }
    return Out;
  }

  // Static because SetUpTestSuite fills it before any test object exists.
  static inline int32_t ItemResourceID = 0;
  TFormatSettings SavedFormat;
  TItemsDateHost* Host = nullptr;
  TDiagram* Diagram = nullptr;
};

// Follows one properties object through writing, reading and faulty input. Each
// SetObjectProperties call starts again from the defaults, so a key missing from the new text does
// not keep its earlier value.
TEST_F(WorkSurfaceItemsTest, ThePropertiesTextIsExactAndReadsBackWhateverTheLocale) {
  TfwItemBlockProperties Props(nullptr);
  EXPECT_EQ(Props.ObjectProperties(), ItemsDefaultText);
  // No ini object exists until a text has been read, even though the defaults can already be
  // written.
  EXPECT_EQ(Props.Ini(), nullptr);

  // An empty text reads as the defaults, the next record at the area's top left.
  Props.BoundsTop = Props.Width = 7;
  // The two sevens set just before must vanish, which shows that an empty text resets the fields
  // rather than leaving them alone.
  Props.SetObjectProperties(u"");
  EXPECT_EQ(Props.ObjectProperties(), ItemsDefaultText);
  ASSERT_NE(Props.Ini(), nullptr);
  EXPECT_DOUBLE_EQ(Props.Top, 100);
  EXPECT_DOUBLE_EQ(Props.Left(), 100);

  // Written under a decimal-comma locale the text keeps its points; a text from such a locale reads too.
  TFormatSettings Comma;
  Comma.DecimalSeparator = u',';
  // Applies to the whole process and stays in force for the rest of this test, including the reads
  // further down.
  SetFormatSettings(Comma);
  // 12.5 and -0.25 have exact binary forms, so neither the text nor the value read back can differ
  // by rounding.
  Props.BoundsTop = 12.5;
  Props.StackYShift = -0.25;
  std::u16string Written = Props.ObjectProperties();
  EXPECT_NE(Written.find(u"\rBoundsTop=12.5\r"), std::u16string::npos) << U8(Written);
  EXPECT_NE(Written.find(u"\rStackYShift=-0.25\r"), std::u16string::npos);
  EXPECT_EQ(Written.find(u'\n'), std::u16string::npos);
  // Reads the object's own output while the comma is still in force: "12.5" must come back as
  // 12.5, not fail on the point.
  Props.SetObjectProperties(Written);
  EXPECT_DOUBLE_EQ(Props.BoundsTop, 12.5);
  EXPECT_DOUBLE_EQ(Props.StackYShift, -0.25);
  EXPECT_DOUBLE_EQ(Props.Top, 12.5);
  // One text with several irregular forms: line feeds after the returns, a decimal comma, a word
  // for a number, blanks around the equals sign, and the non-finite NAN and INF.
  Props.SetObjectProperties(u"[Properties]\r\nBoundsLeft=12,5\r\nHeight=abc\r\nWidth = 90\r\nStackXShift=NAN\r\n"
                            u"BoundsWidth=INF\r\n");
  EXPECT_DOUBLE_EQ(Props.BoundsLeft, 12.5);
  // A value that is no finite number falls back to its own default, here 120, and likewise 30 and
  // 1000 below, without spoiling the keys around it.
  EXPECT_DOUBLE_EQ(Props.Height, 120);
  EXPECT_DOUBLE_EQ(Props.StackXShift, 30);
  EXPECT_DOUBLE_EQ(Props.BoundsWidth, 1000);
  EXPECT_DOUBLE_EQ(Props.Width, 90);
  // BoundsTop was 12.5 before this read and is absent from the text, so it is 100 again.
  EXPECT_DOUBLE_EQ(Props.BoundsTop, 100);
  // The next record starts at the area's left edge as just read, 12.5.
  EXPECT_DOUBLE_EQ(Props.Left(), 12.5);
  // Another section's keys are not the item's.
  Props.SetObjectProperties(u"[Other]\rBoundsTop=5\r");
  EXPECT_DOUBLE_EQ(Props.BoundsTop, 100);
}

// Uses the properties object as a placement cursor: Left and Top give the next record's position,
// and SetLeft moves on and starts a new row when the record would not fit.
TEST_F(WorkSurfaceItemsTest, RecordsArePlacedInRowsWithinTheArea) {
  TfwItemBlockProperties Props(nullptr);
  Props.SetObjectProperties(u"[Properties]\rBoundsLeft=100\rBoundsWidth=300\r");
  std::vector<std::pair<double, double>> Placed;
  for (int I = 0; I < 5; ++I) {
    Placed.emplace_back(Props.Left(), Props.Top);
    // Advances by the record width of 80 plus a gap of 10. The area spans 100 to 400, so after 280
    // the next left of 370 would end at 450 and the cursor goes to the start of a new row.
    Props.SetLeft(Props.Left() + Props.Width + 10);
  }
  // The second row lies at 230, which is the top of 100 plus the record height of 120 and a gap of
  // 10.
  EXPECT_EQ(Placed, (std::vector<std::pair<double, double>>{{100, 100}, {190, 100}, {280, 100}, {100, 230}, {190, 230}}));

  // A record wider than its area: the message once on reading, then every record on a row of its own.
  ScriptedDialogs().Expect(dkMessage, SfwItemBoundsNarrower);
  Props.SetObjectProperties(u"[Properties]\rBoundsTop=50\rBoundsLeft=100\rBoundsWidth=300\rWidth=500\r");
  ScriptedDialogs().VerifyAllUsed();
  // A 500 wide record does not fit into 300 even at the left edge, so the read itself already
  // wraps once and the first record lies at 180 instead of 50.
  EXPECT_DOUBLE_EQ(Props.Top, 50 + 130);
  EXPECT_DOUBLE_EQ(Props.Left(), 100);
  // The cursor would go to 610, beyond the right edge at 400, so it returns to 100 one row further
  // down, at 310.
  Props.SetLeft(Props.Left() + Props.Width + 10);
  EXPECT_DOUBLE_EQ(Props.Top, 50 + 2 * 130);
  EXPECT_DOUBLE_EQ(Props.Left(), 100);
  // Returns to the same first position as after reading, with the one wrap included.
  Props.ResetProperties();
  EXPECT_DOUBLE_EQ(Props.Top, 50 + 130);
}

TEST_F(WorkSurfaceItemsTest, ARecordBlockShowsItsTitleAndMemo) {
  auto* Block = AddBlock<TfwItemBlock>(Bounds(100, 100, 120, 200));
  // A block without owner or diagram shows the values its constructor gives, untouched by the
  // bounds AddBlock sets.
  TfwItemBlock Plain(nullptr);
  EXPECT_EQ(Plain.Shape(), bsRoundRect);
  EXPECT_EQ(Plain.BoundsRect().Width(), 120);
  EXPECT_EQ(Plain.BoundsRect().Height(), 200);
  ASSERT_EQ(Plain.TextCellCount(), 1);
  EXPECT_TRUE(Plain.TextCells(0).Clip);
  EXPECT_DOUBLE_EQ(Plain.TextCells(0).Width, 96);
  EXPECT_TRUE(Plain.Restrictions().Contains(crNoRotation));
  EXPECT_TRUE(Plain.Restrictions().Contains(crNoDelete));
  // A record may be dragged, though it can be neither rotated nor deleted on the surface.
  EXPECT_FALSE(Plain.Restrictions().Contains(crNoMove));

  // The steps build on each other, as each one starts from the cell the previous one left. A new
  // title replaces the whole cell, memo included; a memo goes below the title and replaces an
  // earlier memo; an empty memo leaves no trailing return.
  const struct {
    const char16_t* Title;  // nullptr: the memo is written
    const char16_t* Memo;
    const char16_t* Cell;
  } Steps[] = {
      {nullptr, u"Only a memo", u"Only a memo"},
      {u"Bank Loan", nullptr, u"Bank Loan"},
      {nullptr, u"Due in May", u"Bank Loan\rDue in May"},
      {nullptr, u"Due in June", u"Bank Loan\rDue in June"},
      {nullptr, u"", u"Bank Loan"},
  };
  for (const auto& S : Steps) {
    if (S.Title != nullptr) Block->SetTitle(S.Title);
    else Block->SetMemo(S.Memo);
    EXPECT_EQ(U8(Block->TextCells(0).Text), U8(S.Cell)) << U8(S.Title ? S.Title : S.Memo);
  }
  EXPECT_EQ(Block->Title(), u"Bank Loan");
  // The same memo again leaves the cell as it is.
  Block->SetMemo(u"Due in July");
  TTextCell Cell = Block->TextCells(0);
  Cell.Text = u"Edited";
  // Plants a text that differs from title plus memo. Had the second SetMemo rebuilt the cell,
  // "Edited" would be gone.
  Block->SetTextCells(0, Cell);
  Block->SetMemo(u"Due in July");
  EXPECT_EQ(Block->TextCells(0).Text, u"Edited");
}

// Covers the icon's life: none for a blank name, made and grouped for a real one, moved along with
// the record, reused for another name and gone with its record.
TEST_F(WorkSurfaceItemsTest, AResourceNameAddsTheIconGroupedWithItsRecord) {
  auto* Block = AddBlock<TfwItemBlock>(Bounds(100, 100, 120, 200));
  Block->ID = 2;
  // A name of blanks counts as no name: it reads back empty and adds nothing to the diagram.
  Block->SetResourceName(u"   ");
  EXPECT_EQ(Block->ResourceNameBlock(), nullptr);
  EXPECT_EQ(Block->ResourceName(), u"");
  EXPECT_EQ(Diagram->ControlCount(), 1);

  Block->SetResourceName(u"Sales Chart");
  TfwResourceNameBlock* Icon = Block->ResourceNameBlock();
  ASSERT_NE(Icon, nullptr);
  // The record owns its icon, so freeing the record at the end frees the icon too.
  EXPECT_EQ(Icon->Owner(), Block);
  EXPECT_EQ(Icon->Diagram(), Diagram);
  EXPECT_EQ(Icon->ResourceName, u"Sales Chart");
  EXPECT_EQ(Icon->ID, 2);
  EXPECT_EQ(Icon->IconID(), ComponentImageIndex(u"Chart"));
  // The icon sits 10 in from the record's left and bottom edges: 100 + 10 = 110, and 300 - 10 - 32
  // = 258.
  EXPECT_EQ(Icon->BoundsRect(), Bounds(110, 258, 32, 32));
  EXPECT_TRUE(Icon->Restrictions().Contains(crNoResize));
  EXPECT_NE(Icon->Picture(), nullptr);
  TDiagramGroup* Group = Block->GroupBlock();
  ASSERT_NE(Group, nullptr);
  ASSERT_EQ(Group->MemberCount(), 2);
  EXPECT_EQ(Group->Members(0), Block);
  EXPECT_EQ(Group->Members(1), Icon);
  // The icon lies wholly inside the record, so grouping the two does not enlarge the bounds.
  EXPECT_EQ(Group->BoundsRect(), Block->BoundsRect());
  // Last in the diagram's order means painted on top; placed before its record the icon would be
  // covered.
  EXPECT_EQ(Diagram->IndexOf(Icon), Diagram->ControlCount() - 1);
  // The icon's picture is painted over its record: the pixels under it are what the picture holds.
  Block->SetTitle(u"Sales");
  QImage Shot(QString::fromStdString(Screenshot(Diagram, "worksurface-record-with-icon")));
  ASSERT_FALSE(Shot.isNull());
  QImage Picture = GraphicImage(*Icon->Picture()).convertToFormat(QImage::Format_ARGB32);
  int32_t Same = 0, Opaque = 0;
  for (int32_t Y = 0; Y < Picture.height(); ++Y)
    for (int32_t X = 0; X < Picture.width(); ++X) {
      QColor P = Picture.pixelColor(X, Y);
      // Pixels that are partly transparent blend with the record below and cannot equal the
      // picture's colour, so only opaque ones are counted.
      if (P.alpha() < 255) continue;
      ++Opaque;
      // Maps a picture pixel to the surface, with the picture centred in the 32 by 32 icon. A
      // picture 24 wide, for example, starts at 110 + 4 = 114.
      Same += Shot.pixelColor(110 + (32 - Picture.width()) / 2 + X, 258 + (32 - Picture.height()) / 2 + Y) == P;
    }
  EXPECT_GT(Opaque, 0);
  // Nine tenths are enough, which leaves room for small differences in painting.
  EXPECT_GT(Same, Opaque * 9 / 10);
  // Moving the group moves the icon with its record.
  Group->SetBounds(200, 150, 120, 200);
  EXPECT_EQ(Icon->BoundsRect(), Bounds(210, 308, 32, 32));
  // A second name reuses the icon.
  Block->SetResourceName(u"Sales Cube");
  EXPECT_EQ(Block->ResourceNameBlock(), Icon);
  EXPECT_EQ(Icon->IconID(), ComponentImageIndex(u"Cube"));
  EXPECT_EQ(Group->MemberCount(), 2);
  // Takes the icon and the group off the diagram as well, so nothing is left on it.
  Block->Free();
  EXPECT_EQ(Diagram->ControlCount(), 0);
}

// Checks which menu, hint and pointer a record gives, in one long sequence. The selection, table
// name and bounds set early on still hold in the later steps.
TEST_F(WorkSurfaceItemsTest, TheRecordMenuFollowsTheObjectAndTheWindow) {
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  auto* Block = AddBlock<TfwItemBlock>(Bounds(100, 100, 120, 200));
  Block->ID = 2;
  // A table name without a business object gives the record no menu at all.
  Block->SetTableName(u"NoSuchObject");
  EXPECT_EQ(Block->PopupMenu(), nullptr);
  Block->SetTableName(u"Farmers");
  ASSERT_NE(Block->PopupMenu(), nullptr);
  // The items are built when the menu pops up, so the event is raised by hand before the captions
  // are read.
  Block->PopupMenu()->OnPopup(Block->PopupMenu());
  EXPECT_EQ(MenuCaptions(*Block->PopupMenu()),
            (std::vector<std::string>{"View/Edit Record", "-", "Change Date of this record"}));
  EXPECT_EQ(Block->PopupMenu()->Items().Items(0)->ImageIndex(), 16);
  EXPECT_EQ(Block->PopupMenu()->Items().Items(2)->ImageIndex(), 62);

  // With several records selected the item counts them; a second pop-up rebuilds rather than adds.
  auto* Other = AddBlock<TfwItemBlock>(Bounds(300, 100, 120, 200));
  Block->SetSelected(true);
  Other->SetSelected(true);
  Block->PopupMenuPopup();
  EXPECT_EQ(MenuCaptions(*Block->PopupMenu()),
            (std::vector<std::string>{"View/Edit Record", "-", "Change Date of Selected 2 records"}));
  Block->PopupMenu()->ItemByCaption(u"Change Date of Selected 2 records")->Click();
  // The window receives just the block whose menu was used, although two are selected; taking in
  // the rest of the selection is left to the window.
  EXPECT_EQ(Host->Changed, (std::vector<TfwItemBlock*>{Block}));

  // A right click on the record (in a group with its icon) shows its menu; elsewhere the surface's.
  Block->SetBounds(400, 300, 120, 200);
  Block->SetResourceName(u"Sales Chart");
  auto* SurfaceMenu = Make<TPopupMenu>(Host);
  SetPopupMenu(Diagram, SurfaceMenu);
  EXPECT_TRUE(RightClick(Diagram, u"View/Edit Record", [&](TPopupMenu& Menu) {
    EXPECT_EQ(&Menu, Block->PopupMenu());
    // The menu belongs to the record, yet the component it pops up for is the diagram, since the
    // record is no window of its own.
    EXPECT_EQ(Menu.PopupComponent(), Diagram);
  }));
  // Choosing "View/Edit Record" has moved the business object to the record's ID, 2.
  EXPECT_EQ(Farmers->ID(), 2);
  // Resting on the record shows its hint as the surface's, through the application's hint handling.
  Block->SetHint(u"Farmers|Anna Berg");
  std::u16string Offered;
  Application().OnShowHint = [&](std::u16string& Text, bool& CanShow, THintInfo& Info) {
    Offered = Text;
    EXPECT_EQ(Info.HintControl, Diagram);
    CanShow = true;
  };
  auto* View = qobject_cast<QAbstractScrollArea*>(WidgetOf(Diagram));
  ASSERT_NE(View, nullptr);
  // Qt delivers tool-tip events and cursors to a scroll area's viewport, not to the scroll area
  // itself.
  QWidget* Port = View->viewport();
  QHelpEvent Help(QEvent::ToolTip, QPoint(450, 350), Port->mapToGlobal(QPoint(450, 350)));
  // sendEvent returns after the event has been handled, so Offered is already filled in on the
  // next line.
  QCoreApplication::sendEvent(Port, &Help);
  EXPECT_EQ(U8(Offered), "Farmers|Anna Berg");
  EXPECT_EQ(U8(Application().Hint()), "Farmers|Anna Berg");
  // The record's hint is offered for the moment; it is not written into the diagram's own Hint.
  EXPECT_TRUE(Diagram->Hint().empty());
  Block->SetShowHint(false);
  EXPECT_EQ(Diagram->ShowHintAt(TDot{450, 350}), u"");
  // The pointer turns into a hand over the record and its icon, and back to the arrow beside them.
  const struct {
    // The second point lies on the icon, which with the record at 400, 300 covers 410 to 442 by
    // 458 to 490. The third is clear of every block.
    TPoint At;
    Qt::CursorShape Shape;
  } Pointers[] = {{{450, 350}, Qt::PointingHandCursor}, {{420, 470}, Qt::PointingHandCursor}, {{700, 600}, Qt::ArrowCursor}};
  for (const auto& P : Pointers) {
    MouseMove(Diagram, P.At);
    EXPECT_EQ(Port->cursor().shape(), P.Shape) << P.At.X;
  }
  // The handler refers to the local Offered, so it must not outlive this test.
  Application().OnShowHint = nullptr;

  // Moves the record to 600 to 720 by 50 to 250, away from the centre, so that the surface's own
  // menu is the one shown.
  Block->SetBounds(600, 50, 120, 200);
  TPopupMenu* Shown = nullptr;
  EXPECT_TRUE(RightClick(Diagram, u"", [&](TPopupMenu& Menu) { Shown = &Menu; }));
  EXPECT_EQ(Shown, SurfaceMenu);

  // An object at the user's own level: the items are there but disabled.
  Block->SetTableName(u"Vaults");
  Block->PopupMenuPopup();
  EXPECT_EQ(MenuCaptions(*Block->PopupMenu()),
            (std::vector<std::string>{"View/Edit Record (disabled)", "-", "Change Date of Selected 2 records (disabled)"}));

  // On a window that changes no dates there is no change-date item.
  TForm* Plain = Application().CreateForm<TForm>();
  TDiagram* PlainDiagram = Make<TDiagram>(Plain);
  auto* Record = Make<TfwItemBlock>(PlainDiagram);
  Record->SetDiagram(PlainDiagram);
  Record->SetTableName(u"Farmers");
  Record->PopupMenuPopup();
  EXPECT_EQ(MenuCaptions(*Record->PopupMenu()), (std::vector<std::string>{"View/Edit Record", "-"}));
  Plain->Free();
}

// Pins the default appearance of comment, link and image blocks and the control kinds that
// registration offers.
TEST_F(WorkSurfaceItemsTest, AttachmentsHaveTheirLooks) {
  auto* Comment = AddBlock<TfwCommentBlock>(Bounds(300, 100, 120, 80));
  const TTextCell& Cell = Comment->TextCells(0);
  EXPECT_TRUE(Cell.Clip);
  EXPECT_EQ(Cell.Alignment, chLeft);
  EXPECT_EQ(Cell.VertAlign, cvTop);
  EXPECT_DOUBLE_EQ(Cell.Width, 90);
  EXPECT_EQ(Comment->Brush().Color, static_cast<TColor>(0xBDEAF0));
  // The selected fill equals the normal one, so selecting a comment does not recolour it.
  EXPECT_EQ(Comment->SelBrush().Color, static_cast<TColor>(0xBDEAF0));
  EXPECT_EQ(Comment->Pen().Width, 1);
  EXPECT_EQ(Comment->Transparency(), 20);

  auto* Link = Make<TfwLinkLine>(Diagram);
  EXPECT_EQ(Link->Pen().Style, psDot);

  auto* Image = AddBlock<TfwImageBlock>(Bounds(500, 100, 64, 64));
  EXPECT_EQ(Image->TableName, u"Images");
  EXPECT_TRUE(Image->Restrictions().Contains(crNoResize));
  Image->SetFileName(u"/srv/pictures/field.jpg");
  // The fixture's shell notes the file name, which is what the next line compares.
  Image->Execute();
  EXPECT_EQ(RecordedShell().Opened(), (std::vector<std::u16string>{u"/srv/pictures/field.jpg"}));

  // Both sets of kinds go into a registry shared by the process. The order of the captions below
  // is part of the check.
  RegisterItemBlocks();
  RegisterVariableItemBlocks();
  std::vector<std::u16string> Variable;
  for (const TfwDiagramControlKind& K : DiagramControlKinds(fwVariableCategory)) Variable.push_back(K.Caption);
  EXPECT_EQ(Variable, (std::vector<std::u16string>{u"Comment", u"Variable Item", u"Link to Comment",
                                                   u"TfwDesigningItemBlock"}));
  EXPECT_EQ(DiagramControlKinds(fwUnusedCategory).size(), 2u);
  // Empties the registry again so that later tests do not find these kinds in it.
  UnregisterAllDiagramControls();
}

// Takes one item area through layout, resizing on the diagram, saving, and editing in the settings
// form. Props is the shared state: the area reads its bounds from it, and SaveSettings writes them
// back.
TEST_F(WorkSurfaceItemsTest, TheDesigningBlockLaysOutSavesAndEditsItsItem) {
  auto* Props = Make<TfwItemBlockProperties>(Host);
  // Names the Resources row that saving updates.
  Props->ResourceID = ItemResourceID;
  Props->ItemName = u"Farmers";
  Props->SetObjectProperties(
      u"[Properties]\rBoundsTop=100\rBoundsLeft=100\rBoundsHeight=600\rBoundsWidth=300\rStackXShift=30\r"
      u"StackYShift=5\rHeight=120\rWidth=80\r");
  // Set before SetProperties, which lays out the blocks and makes the stack block for a stacked
  // item.
  Props->IsStacked = true;
  auto* Area = Make<TfwDesigningItemBlock>(Diagram);
  Area->SetDiagram(Diagram);
  Area->SetProperties(Props);
  // BoundsHeight acts as the area's bottom edge, not its height: 600 with a top of 100 gives a
  // block 500 high. BoundsWidth is a true width.
  EXPECT_EQ(Area->BoundsRect(), Bounds(100, 100, 300, 500));
  EXPECT_EQ(Area->TextCells(0).Text, u"Boundary area for \"Farmers\" Items");
  EXPECT_EQ(Area->Pen().Style, psDot);
  EXPECT_EQ(Area->Pen().Width, 2);
  EXPECT_EQ(Area->Transparency(), 50);
  ASSERT_NE(Area->ItemBlock(), nullptr);
  EXPECT_EQ(Area->ItemBlock()->BoundsRect(), Bounds(100, 100, 80, 120));
  EXPECT_EQ(Area->ItemBlock()->TextCells(0).Text, u"DUMMY\rFarmers");
  EXPECT_EQ(Area->ItemBlock()->Brush().Color, clGray);
  ASSERT_NE(Area->StackBlock(), nullptr);
  // The sample's corner plus the stack shift: 100 + 30 and 100 + 5.
  EXPECT_EQ(Area->StackBlock()->BoundsRect(), Bounds(130, 105, 80, 120));
  EXPECT_EQ(Area->StackBlock()->Transparency(), 25);
  EXPECT_EQ(Area->StackBlock()->TextCells(0).Text, u"StackItem\rFarmers");
  // The sample must lie above its stack copy and both above the area, or the larger block would
  // hide the smaller ones.
  EXPECT_GT(Diagram->IndexOf(Area->ItemBlock()), Diagram->IndexOf(Area->StackBlock()));
  EXPECT_GT(Diagram->IndexOf(Area->StackBlock()), Diagram->IndexOf(Area));
  ASSERT_NE(Area->PopupMenu(), nullptr);
  EXPECT_EQ(MenuCaptions(*Area->PopupMenu()), (std::vector<std::string>{"Edit Properties of this Group"}));
  Screenshot(Diagram, "worksurface-designing-item");

  // Sizes below 40 are stored as 40; the stack's offset from the sample is kept; the row gets the text.
  Area->ItemBlock()->SetBounds(100, 100, 30, 20);
  Area->StackBlock()->SetBounds(120, 110, 30, 20);
  // The bottom edge would be 10 + 25 = 35, so the stored BoundsHeight is raised to 40 as well.
  Area->SetBounds(150, 10, 20, 25);
  Area->SaveSettings();
  EXPECT_DOUBLE_EQ(Props->Width, 40);
  EXPECT_DOUBLE_EQ(Props->Height, 40);
  // The shift is measured from the sample at 100, 100 and not from the area, which has moved: 120
  // - 100 = 20 and 110 - 100 = 10.
  EXPECT_DOUBLE_EQ(Props->StackXShift, 20);
  EXPECT_DOUBLE_EQ(Props->StackYShift, 10);
  EXPECT_DOUBLE_EQ(Props->BoundsLeft, 150);
  EXPECT_DOUBLE_EQ(Props->BoundsTop, 10);
  EXPECT_DOUBLE_EQ(Props->BoundsWidth, 40);
  EXPECT_DOUBLE_EQ(Props->BoundsHeight, 40);
  const std::string Saved = "[Properties]\rBoundsTop=10\rBoundsLeft=150\rBoundsHeight=40\rBoundsWidth=40\r"
                            "StackXShift=20\rStackYShift=10\rHeight=40\rWidth=40\r";
  FreeResourcesQ();
  EXPECT_EQ(Scalar(u"SELECT ObjectProperties FROM Resources WHERE ID = " + IntToStr(ItemResourceID)), Saved);
  // The ini object in memory follows the save too, so the settings editor opens with the new
  // values.
  EXPECT_NE(U8(Props->Ini()->AsString()).find("BoundsLeft=150"), std::string::npos);

  // Editing the group's properties: closed without saving changes nothing; saved, it lays out again.
  ExpectModal<TfwIniSettingsForm>([&](TfwIniSettingsForm& F) { F.Close(); });
  Area->PopupMenu()->ItemByCaption(u"Edit Properties of this Group")->Click();
  EXPECT_DOUBLE_EQ(Props->Width, 40);
  ExpectModal<TfwIniSettingsForm>([&](TfwIniSettingsForm& F) {
    auto* Width = dynamic_cast<TEdit*>(F.EditorFor(u"Properties", u"Width"));
    // Inside the lambda a failed ASSERT leaves just the lambda; the test itself carries on.
    ASSERT_NE(Width, nullptr);
    EXPECT_EQ(Width->Text(), u"40");
    Width->SetText(u"90");
    auto* Bottom = dynamic_cast<TEdit*>(F.EditorFor(u"Properties", u"BoundsHeight"));
    ASSERT_NE(Bottom, nullptr);
    Bottom->SetText(u"400");
    auto* Across = dynamic_cast<TEdit*>(F.EditorFor(u"Properties", u"BoundsWidth"));
    ASSERT_NE(Across, nullptr);
    Across->SetText(u"200");
    Click(F.tbSave);
  });
  Area->EditPropertiesClick();
  EXPECT_DOUBLE_EQ(Props->Width, 90);
  // The bottom edge of 400 less the top of 10 gives a height of 390.
  EXPECT_EQ(Area->BoundsRect(), Bounds(150, 10, 200, 390));
  // The sample returns to the area's corner with the edited width of 90 and the saved height of
  // 40.
  EXPECT_EQ(Area->ItemBlock()->BoundsRect(), Bounds(150, 10, 90, 40));
  FreeResourcesQ();
  const std::string Stored = Scalar(u"SELECT ObjectProperties FROM Resources WHERE ID = " + IntToStr(ItemResourceID));
  EXPECT_NE(Stored.find("\rWidth=90\r"), std::string::npos) << Stored;
  EXPECT_NE(Stored.find("\rBoundsHeight=400\r"), std::string::npos) << Stored;
  // The row is shared by the suite, so its text is cleared again.
  Run(u"UPDATE Resources SET ObjectProperties = NULL WHERE ID = " + IntToStr(ItemResourceID));
}

}  // namespace
}  // namespace kvr::test
