// The work surface window driven offscreen through its menus, palette, dialogs and search window: design
// mode and freezing, line width, style and transparency of the selection, zoom, the title filter,
// undo and redo, the clipboard and alignment, saving and loading the diagram text (a damaged file leaves
// the diagram as it was), the JPEG picture and the print preview; pictures of both modes.
#include "framework/views/kvrworksurfaceform.h"

#include <gtest/gtest.h>

#include <QImage>
#include <fstream>
#include <string>
#include <vector>

#include "framework/controls/fwpopupmenus.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/shell/fwviewerforms.h"
#include "framework/views/kvrworksurfaceblocks.h"
#include "framework/views/kvrworksurfaceitems.h"
#include "platform/rtl/rtlstream.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uipictures.h"
#include "platform/ui/uiprint.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"
#include "tests/framework/data/fw_dbfixtures.h"

namespace kvr::test {
namespace {

// Gives each test its own shown form and scratch folder. The helpers build a drawing straight on
// Form->Diagram, which leaves no undo step, while the edits under test go through the right-click
// menu or keys as a user's would. Dialogs raised on the way must be scripted before the action
// that opens them.
class WorkSurfaceFormTest : public TGuiTest {
 protected:
  // The diagram classes are registered before the form is made and stay registered until the base
  // class has torn down. The fixed client size gives the alignment, centring and picture tests the
  // same room on each run.
  void SetUp() override {
    TGuiTest::SetUp();
    RegisterDiagramClasses();
    RegisterWorkflowObjects();
    // Not the main form: closing it must not end the run.
    Form = Make<TfwWorkSurfaceForm>(&Application());
    Form->SetBorderStyle(bsSingle);
    Form->SetClientWidth(900);
    Form->SetClientHeight(560);
    Form->Show();
  }
  // A modified diagram makes closing ask, so the flag is cleared before the base class tears down.
  // Form is used here even after a test has closed it, so closing must hide the form and not
  // destroy it.
  void TearDown() override {
    // Nothing asks on the way out.
    Form->SetDiagramModified(false);
    TGuiTest::TearDown();
    UnregisterAllDiagramControls();
  }

  // Makes a block owned by the diagram and puts it there. A class that comes with text cells has
  // its first cell copied, changed and written back, which keeps the cell's other settings; one
  // without cells gets a new cell. Empty text leaves the cells alone.
  template <class T>
  T* AddBlock(int32_t Left, int32_t Top, int32_t Width, int32_t Height, const std::u16string& Text = {}) {
    auto* Block = Make<T>(Form->Diagram);
    Block->SetBounds(Left, Top, Width, Height);
    if (!Text.empty()) {
      TTextCell Cell = Block->TextCellCount() > 0 ? Block->TextCells(0) : TTextCell();
      Cell.Text = Text;
      if (Block->TextCellCount() > 0)
        Block->SetTextCells(0, Cell);
      else
        Block->AddTextCell(Cell);
    }
    // Being owned by the diagram and standing on it are separate things. The owner given to Make
    // decides whether a control is written to the diagram text; this call is what places it among
    // the diagram's controls.
    Block->SetDiagram(Form->Diagram);
    return Block;
  }
  // Makes a line with two free ends, 0 and 1, owned by the diagram. Tests that join the ends to
  // blocks afterwards pass {0, 0} for both points.
  TfwSimpleLine* AddLine(TDot From, TDot To) {
    auto* Line = Make<TfwSimpleLine>(Form->Diagram);
    Line->SetEndPoint(0, From);
    Line->SetEndPoint(1, To);
    Line->SetDiagram(Form->Diagram);
    return Line;
  }
  // Replaces the selection. The order of the list carries no meaning: where a handler starts from
  // the first selected control, it goes by the order on the diagram.
  void Select(std::initializer_list<TDiagramControl*> Controls) {
    Form->Diagram->UnselectAll();
    for (TDiagramControl* C : Controls) C->SetSelected(true);
  }
  // Enters design mode from the view menu by answering Yes. The answer is queued first because the
  // question comes up inside RightClick. A failed ASSERT here leaves this helper, not the calling
  // test.
  void StartEditing() {
    ScriptedDialogs().Expect(dkMessage, SfwStartEditingDiagram).Result = mrYes;
    ASSERT_TRUE(RightClick(Form->Diagram, u"Start Editing Diagram"));
    ASSERT_TRUE(Form->EditingDiagram);
  }
  // Picks a design-menu item (a "Sub|Item" path inside a submenu).
  void Design(const std::u16string& Path) { ASSERT_TRUE(RightClick(Form->Diagram, Path)) << U8(Path); }
  // The blocks whose first text is Text, in stacking order.
  std::vector<TDiagramBlock*> WithText(const std::u16string& Text) const {
    std::vector<TDiagramBlock*> Found;
    for (int32_t I = 0; I < Form->Diagram->ControlCount(); ++I)
      if (auto* Block = dynamic_cast<TDiagramBlock*>(Form->Diagram->Controls(I));
          Block != nullptr && Block->TextCellCount() > 0 && Block->TextCells(0).Text == Text)
        Found.push_back(Block);
    return Found;
  }
  // Looks a block up afresh by its text, so it still works after undo or loading has replaced the
  // objects. Use it where exactly one match is due: several record a failure and give the lowest
  // in stacking order, none records a failure and gives null.
  TDiagramBlock* One(const std::u16string& Text) const {
    std::vector<TDiagramBlock*> Found = WithText(Text);
    EXPECT_EQ(Found.size(), 1u) << U8(Text);
    return Found.empty() ? nullptr : Found.front();
  }
  std::string FilePath(const std::string& Name) { return Folder.Path() + "/" + Name; }
  // Binary mode keeps the line ends exactly as given on every platform. The stream closes on
  // return, so the file is complete before a test loads it.
  static void WriteFile(const std::string& Path, const std::string& Bytes) {
    std::ofstream Out(Path, std::ios::binary);
    Out << Bytes;
  }

  // Made with the application as its owner; the fixture does not delete it.
  TfwWorkSurfaceForm* Form = nullptr;
  TScratchFolder Folder;
};

// Walks one form through the whole cycle: refusing design mode, entering it, leaving it, then
// closing. Each stage depends on the state the one before it left.
TEST_F(WorkSurfaceFormTest, DesignModeSwitchesMenusPaletteAndRestrictions) {
  auto* Block = AddBlock<TfwRectangleBlock>(40, 40, 120, 80, u"Intake");
  auto* Line = AddLine({200, 60}, {320, 60});
  // crNoDelete is there to show that unfreezing and freezing touch no restriction but their own.
  Block->SetRestrictions(TDiagramRestrictions{crNoMove, crNoSelect, crNoDelete});

  // No leaves everything as it was.
  ScriptedDialogs().Expect(dkMessage, SfwStartEditingDiagram).Result = mrNo;
  ASSERT_TRUE(RightClick(Form->Diagram, u"Start Editing Diagram"));
  EXPECT_FALSE(Form->EditingDiagram);
  EXPECT_FALSE(Form->DiagramToolBar->Visible());
  EXPECT_EQ(PopupMenuOf(Form->Diagram), Form->pmBaseDiagram);
  EXPECT_EQ(Block->Restrictions(), (TDiagramRestrictions{crNoMove, crNoSelect, crNoDelete}));

  StartEditing();
  EXPECT_TRUE(Form->DiagramToolBar->Visible());
  // The diagram's popup menu is swapped, not extended, so item paths picked from here on are
  // looked up in the design menu until editing stops.
  EXPECT_EQ(PopupMenuOf(Form->Diagram), Form->pmDesigningDiagram);
  EXPECT_FALSE(Form->Frozen());
  // Unfreezing takes only crNoMove and crNoSelect away.
  EXPECT_EQ(Block->Restrictions(), TDiagramRestrictions{crNoDelete});
  // Comparing with the registered kinds ties the palette to the registry, and the literal 28 pins
  // the registry itself. Registering another workflow kind changes that number and may shift the
  // buttons at 1 and 20.
  const std::vector<TfwDiagramControlKind> Kinds = DiagramControlKinds(fwWorkflowCategory);
  ASSERT_EQ(Form->PaletteButtonCount(), static_cast<int32_t>(Kinds.size()));
  ASSERT_EQ(Kinds.size(), 28u);
  EXPECT_EQ(U8(Form->PaletteButtons(1)->Hint()), "Elipse");
  EXPECT_EQ(U8(Form->PaletteButtons(20)->Hint()), "Flexible \"T\"");
  Design(u"Show / Hide Grid");
  EXPECT_TRUE(Form->Diagram->GridVisible());
  EXPECT_TRUE(Form->dGrid->Checked());
  Screenshot(Form, "worksurface_design");

  // Neither entering design mode nor showing the grid counts as a change. Stopping does, even with
  // nothing drawn, and that is what enables the save item.
  EXPECT_FALSE(Form->DiagramModified());
  EXPECT_FALSE(Form->miSaveDiagram->Enabled());
  Design(u"Stop Editing Diagram");
  EXPECT_TRUE(Form->DiagramModified());
  EXPECT_TRUE(Form->miSaveDiagram->Enabled());
  EXPECT_TRUE(Form->Frozen());
  EXPECT_FALSE(Form->DiagramToolBar->Visible());
  EXPECT_EQ(PopupMenuOf(Form->Diagram), Form->pmBaseDiagram);
  // Freezing gives back crNoMove but not crNoSelect: the set went from {crNoMove, crNoSelect,
  // crNoDelete} to {crNoDelete} and now to {crNoDelete, crNoMove}. A block that could not be
  // selected before design mode can be selected after it.
  EXPECT_EQ(Block->Restrictions(), (TDiagramRestrictions{crNoDelete, crNoMove}));
  EXPECT_TRUE(Line->Restrictions().Contains(crNoMove));

  // Nothing was drawn, yet leaving design mode makes closing ask.
  ScriptedDialogs().Expect(dkMessage, SfwExitModified).Result = mrNo;
  // Answering No keeps the form open and still modified, which is why the second Close asks again.
  Form->Close();
  EXPECT_TRUE(Form->Visible());
  ScriptedDialogs().Expect(dkMessage, SfwExitModified).Result = mrYes;
  Form->Close();
  EXPECT_FALSE(Form->Visible());
}

// A single click on a palette button is enough to insert a block, selected and centred in the
// visible area. Undo and redo are then driven by keys sent to the diagram.
TEST_F(WorkSurfaceFormTest, PaletteInsertsAndUndoRedoTakeItBack) {
  StartEditing();
  TToolButton* TButton = nullptr;
  for (int32_t I = 0; I < Form->PaletteButtonCount(); ++I)
    if (Form->PaletteButtons(I)->Hint() == u"Flexible \"T\"") TButton = Form->PaletteButtons(I);
  ASSERT_NE(TButton, nullptr);
  Click(TButton);
  ASSERT_EQ(Form->Diagram->ControlCount(), 1);
  auto* T = dynamic_cast<TfwFlexibleTBlock*>(Form->Diagram->Controls(0));
  ASSERT_NE(T, nullptr);
  EXPECT_TRUE(T->Selected());
  // Placed in the middle of what the view shows.
  const TRect Area = Form->Diagram->VisibleArea();
  const TRect R = T->BoundsRect();
  // Halving whole numbers drops fractions, so the centres are compared within 2 pixels instead of
  // exactly.
  EXPECT_NEAR((R.Left + R.Right) / 2, (Area.Left + Area.Right) / 2, 2);
  EXPECT_NEAR((R.Top + R.Bottom) / 2, (Area.Top + Area.Bottom) / 2, 2);

  ASSERT_TRUE(Form->CanUndo());
  // Ctrl+Z undoes and Ctrl+R redoes. Both rebuild the drawing, so T must not be used past this
  // point; the block is fetched again from the diagram.
  Key('Z', TShiftState{ssCtrl}, Form->Diagram);
  EXPECT_EQ(Form->Diagram->ControlCount(), 0);
  EXPECT_FALSE(Form->CanUndo());
  Key('R', TShiftState{ssCtrl}, Form->Diagram);
  ASSERT_EQ(Form->Diagram->ControlCount(), 1);
  EXPECT_EQ(Form->Diagram->Controls(0)->ClassName(), u"TfwFlexibleTBlock");
  EXPECT_FALSE(Form->CanRedo());

  // The stack is bounded.
  auto* Moved = static_cast<TDiagramBlock*>(Form->Diagram->Controls(0));
  Select({Moved});
  // Each arrow key press moves the block and records a step of its own. Ten presses more than the
  // limit must leave the count at UndoDepth, the surplus steps having been dropped.
  for (size_t I = 0; I < TfwWorkSurfaceForm::UndoDepth + 10; ++I) Key(VK_RIGHT, {}, Form->Diagram);
  EXPECT_EQ(Form->UndoCount(), TfwWorkSurfaceForm::UndoDepth);
}

TEST_F(WorkSurfaceFormTest, LineWidthStyleAndTransparencyOfTheSelection) {
  auto* Block = AddBlock<TfwRectangleBlock>(40, 40, 120, 80);
  auto* Line = AddLine({200, 60}, {320, 60});
  // The starting widths are pinned because the selected pen is later expected to keep its distance
  // from the normal one.
  ASSERT_EQ(Line->Pen().Width, 2);
  ASSERT_EQ(Line->SelectedPen().Width, 4);
  StartEditing();

  // Nothing selected: the selection items are off, and the handler asks nothing.
  Form->Diagram->UnselectAll();
  // An empty path picks nothing: the callback runs while the menu is open, which is when the
  // enabled states are read.
  ASSERT_TRUE(RightClick(Form->Diagram, u"", [this](TPopupMenu&) {
    EXPECT_FALSE(Form->miLineWidth->Enabled());
    EXPECT_FALSE(Form->miTransparency->Enabled());
    EXPECT_FALSE(Form->dLineColor->Enabled());
    EXPECT_FALSE(Form->miAlign->Enabled());
  }));
  // A disabled item cannot be picked, so the handlers are called directly. No dialog is scripted
  // for either call; with an empty selection they must return without opening one.
  Form->miLineWidthClick(nullptr);
  Form->miTransparencyClick(nullptr);
  Select({Block});
  // One selected block is enough for width and colour, but not for the size commands, which
  // compare blocks with each other.
  ASSERT_TRUE(RightClick(Form->Diagram, u"", [this](TPopupMenu&) {
    EXPECT_TRUE(Form->miLineWidth->Enabled());
    EXPECT_TRUE(Form->dLineColor->Enabled());
    EXPECT_FALSE(Form->miSize->Enabled());
  }));

  Select({Line, Block});
  ExpectModal<TfwSpinEditForm>([](TfwSpinEditForm& F) {
    EXPECT_EQ(U8(F.Caption()), "New Line Width");
    // The block comes first on the diagram: its width is where the question starts.
    EXPECT_EQ(F.IntegerValue(), 3);
    EXPECT_EQ(F.MaxValue(), 100);
    EXPECT_EQ(F.MinValue(), 1);
    F.SetIntegerValue(5);
    F.SetModalResult(mrOk);
  });
  Design(u"Line|Line Width");
  EXPECT_EQ(Block->Pen().Width, 5);
  EXPECT_EQ(Line->Pen().Width, 5);
  // The selected pen stays 2 wider than the normal pen: 2 and 4 before, 5 and 7 now. Setting both
  // to 5 would lose the thicker look of a selected line.
  EXPECT_EQ(Line->SelectedPen().Width, 7);

  // Closed by its close box, the dialog still applies the style chosen; reopened, it keeps it.
  ExpectModal<TfrmLineStyle>([this](TfrmLineStyle& F) {
    // ItemIndex is a position in the radio group, not the value of a pen style. As the checks
    // below show, position 1 gives psDashDot and position 3 gives psDot.
    EXPECT_EQ(F.rgLineStyle->ItemIndex(), 4);
    // Clicks near the left edge of the second item, halfway down it, so the choice is made by the
    // mouse and not by setting the index.
    const TRect Item = F.rgLineStyle->ItemRect(1);
    ClickAt(F.rgLineStyle, TPoint{Item.Left + 8, (Item.Top + Item.Bottom) / 2});
    EXPECT_EQ(F.rgLineStyle->ItemIndex(), 1);
    Screenshot(&F, "worksurface_linestyle");
    F.Close();
  });
  Design(u"Line|Line Style");
  EXPECT_EQ(Line->Pen().Style, psDashDot);
  EXPECT_EQ(Line->SelectedPen().Style, psDashDot);
  EXPECT_EQ(Block->Pen().Style, psDashDot);
  // The form keeps this dialog after it closes and opens the same object next time, which is how
  // the last choice is still marked.
  TfrmLineStyle* Dialog = Form->LineStyleSelector;
  ASSERT_NE(Dialog, nullptr);
  Select({Line});
  ExpectModal<TfrmLineStyle>([this](TfrmLineStyle& F) {
    EXPECT_EQ(F.rgLineStyle->ItemIndex(), 1);
    F.rgLineStyle->SetItemIndex(3);
    Click(F.btnOK);
  });
  Design(u"Line|Line Style");
  EXPECT_EQ(Form->LineStyleSelector, Dialog);
  EXPECT_EQ(Line->Pen().Style, psDot);
  // The block was not selected for the second choice, so it keeps the style from the first.
  EXPECT_EQ(Block->Pen().Style, psDashDot);

  Select({Block, Line});
  ExpectModal<TfwSpinEditForm>([](TfwSpinEditForm& F) {
    EXPECT_EQ(U8(F.Caption()), "Transparency (Higher number is more transparent)");
    // The question starts from the present transparency, 20 for these controls, and the answer
    // goes to blocks and lines alike.
    EXPECT_EQ(F.IntegerValue(), 20);
    EXPECT_EQ(F.MinValue(), 0);
    F.SetIntegerValue(65);
    F.SetModalResult(mrOk);
  });
  Design(u"Transparency");
  EXPECT_EQ(Block->Transparency(), 65);
  EXPECT_EQ(Line->Transparency(), 65);
}

// The two menus step by different amounts: from 100 the view menu goes to 90 or 110, the design
// menu to 80 or 120.
TEST_F(WorkSurfaceFormTest, ZoomStepsOfBothMenusAndThePickItem) {
  struct TCase {
    bool DesignMenu;
    const char16_t* Item;
    int32_t Expected;
  };
  // The view rows must come before the design rows, because the loop enters design mode at the
  // first design row and never leaves it.
  const TCase Cases[] = {{false, u"Zoom|Zoom Out", 90},
                         {false, u"Zoom|Zoom In", 110},
                         {true, u"Zoom|Zoom Out", 80},
                         {true, u"Zoom|Zoom In", 120}};
  for (const TCase& C : Cases) {
    if (C.DesignMenu && !Form->EditingDiagram) StartEditing();
    // Back to 100 for each row, so that every expected value is one step away from the same start.
    Form->Diagram->SetZoom(100);
    ASSERT_TRUE(RightClick(Form->Diagram, C.Item)) << U8(C.Item);
    EXPECT_EQ(Form->Diagram->Zoom(), C.Expected) << U8(C.Item) << (C.DesignMenu ? " design" : " view");
  }
  Form->Diagram->SetZoom(100);
  std::u16string Shown;
  ASSERT_TRUE(
      RightClick(Form->Diagram, u"", [&](TPopupMenu&) { Shown = Form->miPickZoomPercentage1->Caption(); }));
  EXPECT_EQ(U8(Shown), "Pick Zoom Percentage (100%)");

  ExpectModal<TfwZoomTrackBarForm>([](TfwZoomTrackBarForm& F) {
    EXPECT_EQ(F.ZoomPosition(), 100);
    EXPECT_EQ(F.MinZoom(), 10);
    EXPECT_EQ(F.MaxZoom(), 500);
    F.SetZoomPosition(250);
    F.SetModalResult(mrOk);
  });
  // The item is found by its caption, which carries the current zoom. This path matches only while
  // the diagram stands at 100%.
  Design(u"Zoom|Pick Zoom Percentage (100%)");
  EXPECT_EQ(Form->Diagram->Zoom(), 250);
  Design(u"Zoom|100%");
  EXPECT_EQ(Form->Diagram->Zoom(), 100);
}

// Covers the view menu's own zoom item, which is a different object from the one in the design
// menu, and the items added to that menu through AddAction.
TEST_F(WorkSurfaceFormTest, ViewMenuPickItemShowsTheZoom) {
  Form->Diagram->SetZoom(130);
  std::u16string Shown;
  bool StartEnabled = false;
  ASSERT_TRUE(RightClick(Form->Diagram, u"", [&](TPopupMenu&) {
    Shown = Form->miPickZoomPercentage->Caption();
    StartEnabled = Form->miStartEditing->Enabled();
  }));
  EXPECT_EQ(U8(Shown), "Pick Zoom Percentage (130%)");
  // Without a database connection there is no level to check.
  EXPECT_TRUE(StartEnabled);

  // The view menu's extension point: an item at the end, after a separator when asked.
  int32_t Runs = 0;
  // The arguments are the caption, the handler, the image index and whether a separator goes in
  // front. View below refers to the live menu, so its Count moves with each added item.
  TMenuItem* Added = Form->AddAction(
      u"Refresh Records", [&](TObject*) { ++Runs; }, 5, true);
  TMenuItem& View = Form->pmBaseDiagram->Items();
  ASSERT_GE(View.Count(), 2);
  EXPECT_EQ(View.Items(View.Count() - 1), Added);
  EXPECT_TRUE(View.Items(View.Count() - 2)->IsLine());
  EXPECT_EQ(Added->ImageIndex(), 5);
  ASSERT_TRUE(RightClick(Form->Diagram, u"Refresh Records"));
  EXPECT_EQ(Runs, 1);
  Form->AddAction(u"Print Records", nullptr, -1, false);
  // Added is now directly before the last item, so no separator was put between them. An action
  // may also be added without a handler.
  EXPECT_EQ(View.Items(View.Count() - 2), Added);
}

// The record blocks of the filter: two with titles, one without; a comment tied to the first.
class WorkSurfaceFilterTest : public WorkSurfaceFormTest {
 protected:
  // The base class runs first because the blocks are placed on its form. Link ties Bank to Note,
  // while Plain and Hidden are not records: filtering must neither hide the visible one nor bring
  // back the hidden one, although its text contains "Bank".
  void SetUp() override {
    WorkSurfaceFormTest::SetUp();
    RegisterItemBlocks();
    Bank = AddRecord(20, u"Bank Loan");
    Untitled = AddRecord(160, u"");
    Abacus = AddRecord(300, u"Abacus");
    Note = AddBlock<TfwCommentBlock>(20, 260, 100, 60, u"Call the bank");
    Link = Make<TfwLinkLine>(Form->Diagram);
    Link->SetDiagram(Form->Diagram);
    Link->Join(0, Bank, 2);
    Link->Join(1, Note, 0);
    Plain = AddBlock<TfwRectangleBlock>(440, 20, 100, 60, u"Shed");
    Hidden = AddBlock<TfwRectangleBlock>(440, 120, 100, 60, u"Bank shed");
    Hidden->SetVisible(false);
  }
  // Sets a record's title through SetTitle after the block is on the diagram, where AddBlock would
  // write a text cell.
  TfwItemBlock* AddRecord(int32_t Left, const std::u16string& Title) {
    auto* Record = Make<TfwItemBlock>(Form->Diagram);
    Record->SetBounds(Left, 20, 120, 200);
    Record->SetDiagram(Form->Diagram);
    Record->SetTitle(Title);
    return Record;
  }
  // Visibility of Bank, Untitled, Abacus, the comment and its line.
  std::vector<bool> Shown() const {
    return {Bank->Visible(), Untitled->Visible(), Abacus->Visible(), Note->Visible(), Link->Visible()};
  }
  // Called after filter changes, both when filtering is on and when it is switched off, since
  // switching off could wrongly show what was hidden beforehand.
  void ExpectOthersUntouched() {
    EXPECT_TRUE(Plain->Visible());
    EXPECT_FALSE(Hidden->Visible());
  }

  TfwItemBlock *Bank = nullptr, *Untitled = nullptr, *Abacus = nullptr;
  TfwCommentBlock* Note = nullptr;
  TfwLinkLine* Link = nullptr;
  TfwRectangleBlock *Plain = nullptr, *Hidden = nullptr;
};

// A title is matched as if a blank stood before it. So " ba" finds "Bank Loan", read as " Bank
// Loan", but not "Abacus", where "ba" follows a letter; a leading blank in the filter thus means
// the start of a word.
TEST_F(WorkSurfaceFilterTest, TitlesMustContainTheFilterAfterABlank) {
  struct TCase {
    const char16_t* Filter;
    std::vector<bool> Shown;
  };
  // The comment reads "Call the bank" and is tied to a matching record, yet "ank" hides it
  // together with its line: titles of records are what is compared. An untitled record matches
  // none of these filters.
  const TCase Cases[] = {
      {u"ank", {true, false, false, false, false}},
      {u" ba", {true, false, false, false, false}},
      {u"ABA", {false, false, true, false, false}},
      {u"loan", {true, false, false, false, false}},
      // Only the letters a to z are compared as capitals.
      {u"\u00e9", {false, false, false, false, false}},
  };
  for (const TCase& C : Cases) {
    Form->Filter = C.Filter;
    // From the second row on Filtered is already true, so setting it again must apply the new
    // Filter and not return early because the value is unchanged.
    Form->SetFiltered(true);
    EXPECT_EQ(Shown(), C.Shown) << U8(C.Filter);
    ExpectOthersUntouched();
  }
  Form->SetFiltered(false);
  EXPECT_EQ(Shown(), std::vector<bool>(5, true));
  ExpectOthersUntouched();
  // An empty filter shows everything.
  Form->Filter.clear();
  Form->SetFiltered(true);
  EXPECT_EQ(Shown(), std::vector<bool>(5, true));
}

// The edit shows a prompt while it is unused, so the window must tell the prompt from typed text.
// The test follows that through Enter, Escape and losing the focus to another window.
TEST_F(WorkSurfaceFilterTest, SearchWindowFiltersByEnterAndClearsByEscape) {
  ASSERT_TRUE(RightClick(Form->Diagram, u"Search/Filter"));
  TfwWorksurfaceFilterForm* Search = Form->WorksurfaceFilterForm;
  ASSERT_NE(Search, nullptr);
  EXPECT_TRUE(Search->Visible());
  EXPECT_EQ(U8(Search->Caption()), "Worksurface Search / Filter");
  // Width and button position are measured from the client width, so they follow the window's
  // size: the edit leaves 80 pixels free and the button starts 38 pixels from the right edge.
  EXPECT_EQ(Search->ClientHeight(), 50);
  EXPECT_EQ(Search->SearchEdit->Width(), Search->ClientWidth() - 80);
  EXPECT_EQ(Search->ClearBtn->Left(), Search->ClientWidth() - 38);
  // The edit comes first: shown, the window puts the focus there, which takes the prompt away.
  EXPECT_TRUE(Search->SearchEdit->Focused());
  EXPECT_EQ(Search->SearchEdit->Text(), u"");
  EXPECT_EQ(Search->SearchEdit->Font().Color(), clBlack);
  Type(Search->SearchEdit, u"ank");
  EXPECT_EQ(Search->SearchEdit->Font().Color(), clBlack);
  Key(VK_RETURN, {}, Search->SearchEdit);
  EXPECT_TRUE(Form->Filtered());
  EXPECT_EQ(Form->Filter, u"ank");
  EXPECT_EQ(Shown(), (std::vector<bool>{true, false, false, false, false}));
  Screenshot(Search, "worksurface_search");

  // Escape drops the filter and puts the prompt back fully selected, so the next key typed
  // replaces it.
  Key(VK_ESCAPE, {}, Search->SearchEdit);
  EXPECT_FALSE(Form->Filtered());
  EXPECT_EQ(Form->Filter, u"");
  EXPECT_EQ(Shown(), std::vector<bool>(5, true));
  EXPECT_EQ(Search->SearchEdit->Text(), SfwSearchPrompt);
  EXPECT_EQ(Search->SearchEdit->SelText(), SfwSearchPrompt);
  ExpectOthersUntouched();

  // Enter on the prompt itself switches filtering off.
  Form->Filter = u"aba";
  Form->SetFiltered(true);
  // Taken literally, the prompt would become the filter and hide the records. Enter on it counts
  // as no text instead, and also clears the filter set behind the window's back.
  Key(VK_RETURN, {}, Search->SearchEdit);
  EXPECT_FALSE(Form->Filtered());
  EXPECT_EQ(Form->Filter, u"");

  // Leaving keeps a typed text in grey and the filter as it is; an empty edit gets the prompt back.
  Search->SearchEdit->SetText(u"loan");
  Key(VK_RETURN, {}, Search->SearchEdit);
  Search->OnDeactivate(Search);
  EXPECT_EQ(Search->SearchEdit->Text(), u"loan");
  EXPECT_EQ(Search->SearchEdit->Font().Color(), clGray);
  EXPECT_TRUE(Form->Filtered());
  // Another window becoming the active one is a leaving too.
  Search->SearchEdit->SetText(u"");
  // Search must be the active window before Form comes to the front, or there is nothing to leave.
  // The messages are processed after each step so that the change of window is delivered.
  Search->BringToFront();
  Application().ProcessMessages();
  Form->BringToFront();
  Application().ProcessMessages();
  EXPECT_EQ(Search->SearchEdit->Text(), SfwSearchPrompt);
  // Emptying the edit does not end filtering by itself; that takes Enter or Escape.
  EXPECT_TRUE(Form->Filtered());

  // The window is made once.
  ASSERT_TRUE(RightClick(Form->Diagram, u"Search/Filter"));
  EXPECT_EQ(Form->WorksurfaceFilterForm, Search);
}

TEST_F(WorkSurfaceFormTest, ClipboardAndAlignmentEditTheDrawing) {
  AddBlock<TfwRectangleBlock>(40, 40, 100, 60, u"A");
  AddBlock<TfwEllipseBlock>(90, 150, 60, 80, u"B");
  AddBlock<TfwRectangleBlock>(300, 90, 80, 40, u"C");
  StartEditing();
  // Undo rebuilds the drawing from its text: blocks are found again by their texts.
  auto Bounds = [this] {
    // The objects are looked up on each call, since a pointer kept from before an Undo would no
    // longer belong to the drawing.
    return std::vector<TRect>{One(u"A")->BoundsRect(), One(u"B")->BoundsRect(), One(u"C")->BoundsRect()};
  };
  const std::vector<TRect> Start = Bounds();
  struct TCase {
    const char16_t* Item;
    std::vector<TRect> Expected;
  };
  // Worked from A 40..140, B 90..150 and C 300..380 across. Centring uses the middle of the whole
  // span, (40 + 380) / 2 = 210. Same Size takes the greatest width, 100 from A, and the greatest
  // height, 80 from B. Equal spacing keeps the outer blocks: 340 of span less 240 of widths leaves
  // 100, or 50 for each gap, which puts B at 190.
  const TCase Cases[] = {
      {u"Align|Left", {{40, 40, 140, 100}, {40, 150, 100, 230}, {40, 90, 120, 130}}},
      {u"Align|Right", {{280, 40, 380, 100}, {320, 150, 380, 230}, {300, 90, 380, 130}}},
      {u"Align|Top", {{40, 40, 140, 100}, {90, 40, 150, 120}, {300, 40, 380, 80}}},
      {u"Align|Bottom", {{40, 170, 140, 230}, {90, 150, 150, 230}, {300, 190, 380, 230}}},
      {u"Align|Centre Horizontally", {{160, 40, 260, 100}, {180, 150, 240, 230}, {170, 90, 250, 130}}},
      {u"Size|Same Size", {{40, 40, 140, 120}, {90, 150, 190, 230}, {300, 90, 400, 170}}},
      {u"Space|Same Space Horizontally", {{40, 40, 140, 100}, {190, 150, 250, 230}, {300, 90, 380, 130}}},
  };
  for (const TCase& Case : Cases) {
    Select({One(u"A"), One(u"B"), One(u"C")});
    Design(Case.Item);
    EXPECT_EQ(Bounds(), Case.Expected) << U8(Case.Item);
    // A command that moves several blocks must be one undo step, or a single Undo would not
    // restore Start for the next row.
    Design(u"Undo");
    EXPECT_EQ(Bounds(), Start) << U8(Case.Item);
  }

  Select({One(u"B")});
  Design(u"Copy");
  Design(u"Paste");
  ASSERT_EQ(WithText(u"B").size(), 2u);
  // The pasted block lies on top, so it comes second in stacking order. It is shifted by 10 both
  // ways, from 90, 150 to 100, 160, and takes over the selection.
  TDiagramBlock* Copy = WithText(u"B")[1];
  EXPECT_EQ(Copy->ClassName(), u"TfwEllipseBlock");
  EXPECT_EQ(Copy->BoundsRect(), (TRect{100, 160, 160, 240}));
  EXPECT_TRUE(Copy->Selected());
  EXPECT_FALSE(WithText(u"B")[0]->Selected());
  // Cut acts on the pasted copy, the one selected, and leaves the original; the clipboard then
  // holds what the next Paste brings back.
  Design(u"Cut");
  EXPECT_EQ(WithText(u"B").size(), 1u);
  Design(u"Paste");
  EXPECT_EQ(WithText(u"B").size(), 2u);
}

TEST_F(WorkSurfaceFormTest, SaveAndLoadRoundTripTheDiagram) {
  // The quotation marks inside the text check that saving and reading treat them as text and not
  // as the end of the string.
  auto* Block = AddBlock<TfwRectangleBlock>(40, 40, 120, 80, u"Intake \"north\"");
  auto* T = AddBlock<TfwFlexibleTBlock>(220, 40, 100, 100);
  T->SetShaftLength(72);
  auto* Line = AddLine({0, 0}, {0, 0});
  Line->Join(0, Block, 1);
  Line->Join(1, T, 0);
  Block->SetSelected(true);
  StartEditing();
  Design(u"Stop Editing Diagram");
  // Taken after design mode has ended, in the state that is written to the file; both loads below
  // are compared with it.
  const std::u16string Saved = Form->Diagram->SaveToText();

  const std::string Path = FilePath("yard.dgr");
  ScriptedDialogs().Expect(dkSaveFile, u"Save Diagram").Value = Utf8ToUtf16(Path);
  ASSERT_TRUE(RightClick(Form->Diagram, u"Save Diagram"));
  EXPECT_FALSE(Form->DiagramModified());
  EXPECT_FALSE(Form->miSaveDiagram->Enabled());

  // A cancelled load changes nothing; an accepted one replaces the drawing with the file's.
  ScriptedDialogs().Expect(dkOpenFile, u"Load Diagram").Accept = false;
  ASSERT_TRUE(RightClick(Form->Diagram, u"Load Diagram"));
  EXPECT_EQ(Form->Diagram->ControlCount(), 3);
  // Emptied so that an unchanged drawing cannot pass for a loaded one. The next load scripts the
  // file dialog alone, because the save has cleared the modified flag.
  Form->Diagram->Clear();
  ScriptedDialogs().Expect(dkOpenFile, u"Load Diagram").Value = Utf8ToUtf16(Path);
  ASSERT_TRUE(RightClick(Form->Diagram, u"Load Diagram"));
  EXPECT_EQ(Form->Diagram->SaveToText(), Saved);
  ASSERT_EQ(Form->Diagram->ControlCount(), 3);
  // Loading keeps the order of the controls: rectangle, T, line. The line must be joined to the T
  // just read, not merely end at the same place.
  auto* Read = dynamic_cast<TfwFlexibleTBlock*>(Form->Diagram->Controls(1));
  ASSERT_NE(Read, nullptr);
  EXPECT_EQ(Read->ShaftLength(), 72);
  auto* ReadLine = dynamic_cast<TDiagramLine*>(Form->Diagram->Controls(2));
  ASSERT_NE(ReadLine, nullptr);
  EXPECT_EQ(ReadLine->LinkedBlock(1), Read);
  EXPECT_TRUE(Form->Frozen());
  EXPECT_FALSE(Form->CanUndo());

  // Over a modified diagram loading asks first; No keeps it.
  Form->SetDiagramModified(true);
  // After No the file dialog must not appear, so none is scripted. The diagram stays modified, and
  // the next attempt asks again before it opens the dialog.
  ScriptedDialogs().Expect(dkMessage, SfwLoadOverModified).Result = mrNo;
  ASSERT_TRUE(RightClick(Form->Diagram, u"Load Diagram"));
  ScriptedDialogs().Expect(dkMessage, SfwLoadOverModified).Result = mrYes;
  ScriptedDialogs().Expect(dkOpenFile, u"Load Diagram").Value = Utf8ToUtf16(Path);
  ASSERT_TRUE(RightClick(Form->Diagram, u"Load Diagram"));
  EXPECT_EQ(Form->Diagram->SaveToText(), Saved);
}

TEST_F(WorkSurfaceFormTest, ControlsOwnedElsewhereStayOutOfTheTextAndOnTheDiagram) {
  AddBlock<TfwRectangleBlock>(40, 40, 120, 80, u"Drawn");
  // A block another component places, as a business-object surface places its item areas.
  auto* Placed = Make<TfwRectangleBlock>(Form);
  Placed->SetBounds(300, 40, 100, 100);
  Placed->SetDiagram(Form->Diagram);
  StartEditing();
  Select({One(u"Drawn")});
  // Ctrl with an arrow key moves the block by 10, here from 40 to 50. That position later tells
  // the saved drawing from the undone one.
  Key(VK_DOWN, TShiftState{ssCtrl}, Form->Diagram);
  EXPECT_EQ(One(u"Drawn")->BoundsRect().Top, 50);

  Design(u"Stop Editing Diagram");
  const std::string Path = FilePath("drawn.dgr");
  ScriptedDialogs().Expect(dkSaveFile, u"Save Diagram").Value = Utf8ToUtf16(Path);
  ASSERT_TRUE(RightClick(Form->Diagram, u"Save Diagram"));
  TMemoryStream Stream;
  Stream.LoadFromFile(Utf8ToUtf16(Path));
  // The file is read into a diagram that has no form, so the count shows what was written: the
  // drawn block without the placed one.
  auto Read = std::make_unique<TDiagram>(nullptr);
  Read->LoadFromText(Utf8ToUtf16(std::string(reinterpret_cast<const char*>(Stream.Memory()), Stream.Size())));
  EXPECT_EQ(Read->ControlCount(), 1);

  // Undo and loading replace only what is drawn.
  StartEditing();
  // The step recorded in the first editing session survives stopping and starting again. Undoing
  // takes the block back to 40 while the file still holds 50.
  Design(u"Undo");
  EXPECT_EQ(One(u"Drawn")->BoundsRect().Top, 40);
  EXPECT_EQ(Placed->Diagram(), Form->Diagram);
  Design(u"Stop Editing Diagram");
  ScriptedDialogs().Expect(dkMessage, SfwLoadOverModified).Result = mrYes;
  ScriptedDialogs().Expect(dkOpenFile, u"Load Diagram").Value = Utf8ToUtf16(Path);
  ASSERT_TRUE(RightClick(Form->Diagram, u"Load Diagram"));
  EXPECT_EQ(One(u"Drawn")->BoundsRect().Top, 50);
  EXPECT_EQ(Placed->Diagram(), Form->Diagram);
  // One control read from the file and one placed by the form: loading neither removes the placed
  // block nor adds it twice.
  EXPECT_EQ(Form->Diagram->ControlCount(), 2);
}

TEST_F(WorkSurfaceFormTest, AFileThatCannotBeReadLeavesTheDiagramAsItWas) {
  AddBlock<TfwRectangleBlock>(40, 40, 120, 80, u"Kept");
  AddBlock<TfwEllipseBlock>(200, 40, 80, 80, u"Also kept");
  const std::u16string Before = Form->Diagram->SaveToText();
  struct TCase {
    const char* Name;
    const char* Bytes;  // nullptr: no file at all
  };
  // The cases are a value of the wrong type, an object without its end, a text with another
  // heading and a path with no file behind it.
  const TCase Cases[] = {
      {"damaged.dgr", "KVR Diagram\nVersion 1\nobject TfwRectangleBlock\n  Bounds 1 2 \"three\"\nend\n"},
      {"truncated.dgr", "KVR Diagram\nVersion 1\nobject TfwRectangleBlock\n  Bounds 1 2 3 4\n"},
      {"foreign.dgr", "object atDiagram1: TatDiagram\n  Left = 0\nend\n"},
      {"missing.dgr", nullptr},
  };
  for (const TCase& C : Cases) {
    const std::string Path = FilePath(C.Name);
    if (C.Bytes != nullptr) WriteFile(Path, C.Bytes);
    // The reason is what reading the file says.
    std::u16string Reason;
    // Repeats the reading on a spare diagram to learn the reason the form must report. For the
    // missing file LoadFromFile throws first, so the null Bytes is never converted.
    try {
      TMemoryStream Stream;
      Stream.LoadFromFile(Utf8ToUtf16(Path));
      auto Trial = std::make_unique<TDiagram>(nullptr);
      Trial->LoadFromText(Utf8ToUtf16(C.Bytes));
      // Reached when the text was read without an exception; the form then has to give its own
      // reason for refusing it.
      Reason = SfwDiagramForeignText;
    } catch (const std::exception& E) {
      Reason = Utf8ToUtf16(E.what());
    }
    ScriptedDialogs().Expect(dkOpenFile, u"Load Diagram").Value = Utf8ToUtf16(Path);
    ScriptedDialogs().Expect(dkMessage,
                             u"The diagram file " + Utf8ToUtf16(Path) + u" could not be read: " + Reason);
    ASSERT_TRUE(RightClick(Form->Diagram, u"Load Diagram")) << C.Name;
    EXPECT_EQ(Form->Diagram->SaveToText(), Before) << C.Name;
    // The form has not been through design mode and is not frozen, and a load that fails must not
    // freeze it.
    EXPECT_FALSE(Form->Frozen()) << C.Name;
  }
}

// An unknown kind does not stop the load: the known rectangle is shown and the rest are reported.
// TConveyorBlock stands twice in the file but is named once in the message, in order of first
// appearance.
TEST_F(WorkSurfaceFormTest, ControlsOfUnknownKindsAreNamedWhenLoaded) {
  const std::string Path = FilePath("unknown.dgr");
  WriteFile(Path,
            "KVR Diagram\nVersion 1\nobject TfwRectangleBlock\n  Bounds 10 10 50 50\nend\n"
            "object TConveyorBlock\n  Bounds 80 10 50 50\nend\nobject TConveyorBlock\nend\n"
            "object TSiloBlock\nend\n");
  ScriptedDialogs().Expect(dkOpenFile, u"Load Diagram").Value = Utf8ToUtf16(Path);
  ScriptedDialogs().Expect(dkMessage,
                           u"The diagram file " + Utf8ToUtf16(Path) +
                               u" holds controls of kinds this program does not know (TConveyorBlock, "
                               u"TSiloBlock); they are not shown and saving the diagram leaves them out");
  ASSERT_TRUE(RightClick(Form->Diagram, u"Load Diagram"));
  ASSERT_EQ(Form->Diagram->ControlCount(), 1);
  EXPECT_EQ(Form->Diagram->Controls(0)->ClassName(), u"TfwRectangleBlock");
}

TEST_F(WorkSurfaceFormTest, PictureAndPrintPreviewOfTheDiagram) {
  AddBlock<TfwRectangleBlock>(40, 30, 200, 100, u"Store");
  AddBlock<TfwEllipseBlock>(300, 150, 120, 90, u"Dryer");
  // The picture must have the size of the drawing's bounds, whatever the window shows or however
  // large it is.
  const TRect Bounds = Form->Diagram->DiagramBounds();
  const std::string Path = FilePath("picture.jpg");
  // The picture dialog's cancel writes nothing.
  ScriptedDialogs().Expect(dkSaveFile, u"").Accept = false;
  ASSERT_TRUE(RightClick(Form->Diagram, u"Export|Save Image of Diagram"));
  ScriptedDialogs().Expect(dkSaveFile, u"").Value = Utf8ToUtf16(Path);
  ASSERT_TRUE(RightClick(Form->Diagram, u"Export|Save Image of Diagram"));
  // The save dialog is shared, so the extension and filter the form gave it can still be read
  // after it has closed.
  EXPECT_EQ(U8(GlobalDialogs()->SaveDialog.DefaultExt), "jpg");
  EXPECT_EQ(U8(GlobalDialogs()->SaveDialog.Filter), "JPG Image|*.jpg");
  QImage Picture;
  ASSERT_TRUE(Picture.load(QString::fromStdString(Path), "JPEG"));
  EXPECT_EQ(Picture.width(), Bounds.Width());
  EXPECT_EQ(Picture.height(), Bounds.Height());

  bool Previewed = false;
  ExpectModal<TPrintPreviewForm>([&](TPrintPreviewForm& F) {
    // Shows that the preview really opened; the checks inside the callback would otherwise be
    // skipped without notice.
    Previewed = true;
    EXPECT_EQ(U8(F.PageLabel->Caption()), U8(PageOfText(1, 1)));
    F.SetModalResult(mrCancel);
  });
  ASSERT_TRUE(RightClick(Form->Diagram, u"Export|Print Diagram"));
  EXPECT_TRUE(Previewed);

  ASSERT_TRUE(RightClick(Form->Diagram, u"Show Diagram Navigator"));
  ASSERT_NE(TfwDiagramNavigatorForm::Instance(), nullptr);
  EXPECT_EQ(TfwDiagramNavigatorForm::Instance()->Diagram(), Form->Diagram);
  EXPECT_TRUE(TfwDiagramNavigatorForm::Instance()->Visible());
}

// Makes four edits, background, shape colour, shadow and text, and takes them back in reverse. The
// cancelled colour must record nothing: after exactly four undos CanUndo is false.
TEST_F(WorkSurfaceFormTest, BackgroundColourAndShapeEditsUndoAsOneStepEach) {
  AddBlock<TfwRectangleBlock>(40, 30, 200, 100, u"Store");
  StartEditing();
  ScriptedDialogs().Expect(dkColour, u"").Colour = static_cast<TColor>(0x00C0FFC0);
  Design(u"Background Colour");
  EXPECT_EQ(Form->Diagram->BackgroundColor(), static_cast<TColor>(0x00C0FFC0));
  // A cancelled colour changes nothing.
  ScriptedDialogs().Expect(dkColour, u"").Accept = false;
  Design(u"Background Colour");
  EXPECT_EQ(Form->Diagram->BackgroundColor(), static_cast<TColor>(0x00C0FFC0));

  Select({One(u"Store")});
  ScriptedDialogs().Expect(dkColour, u"").Colour = clRed;
  Design(u"Shape Color");
  EXPECT_EQ(One(u"Store")->Brush().Color, clRed);
  Design(u"Shadow");
  EXPECT_TRUE(One(u"Store")->Shadow().Visible);
  ScriptedDialogs().Expect(dkInput, u"Text").Value = u"Main store";
  Design(u"Edit Text");
  // The text is also the key the helpers search by, so the block answers to "Main store" until the
  // edit is undone.
  ASSERT_EQ(WithText(u"Main store").size(), 1u);

  Design(u"Undo");
  EXPECT_TRUE(WithText(u"Main store").empty());
  EXPECT_TRUE(One(u"Store")->Shadow().Visible);
  Design(u"Undo");
  // The second undo removes the shadow and leaves the red brush, so the two edits were recorded as
  // separate steps.
  EXPECT_FALSE(One(u"Store")->Shadow().Visible);
  EXPECT_EQ(One(u"Store")->Brush().Color, clRed);
  Design(u"Undo");
  EXPECT_NE(One(u"Store")->Brush().Color, clRed);
  Design(u"Undo");
  EXPECT_EQ(Form->Diagram->BackgroundColor(), clWhite);
  EXPECT_FALSE(Form->CanUndo());
  // Redo brings back one step, the earliest, and so the background colour returns without the
  // edits made after it.
  Design(u"Redo");
  EXPECT_EQ(Form->Diagram->BackgroundColor(), static_cast<TColor>(0x00C0FFC0));
}

// Draws a small flow without entering design mode, so no dialog has to be scripted, and checks
// that the picture can be read back.
TEST_F(WorkSurfaceFormTest, ViewModePicture) {
  AddBlock<TfwRectangleBlock>(40, 30, 200, 100, u"Receiving");
  AddBlock<TfwProcessingBlock>(300, 40, 200, 100, u"Sorting");
  auto* Cylinder = AddBlock<TfwCylinderBlock>(560, 40, 100, 120, u"Silo");
  auto* Line = AddLine({0, 0}, {0, 0});
  // Controls are counted in the order they were added, so index 1 is the "Sorting" block.
  Line->Join(0, static_cast<TDiagramBlock*>(Form->Diagram->Controls(1)), 1);
  Line->Join(1, Cylinder, 3);
  const std::string Picture = Screenshot(Form, "worksurface_view");
  QImage Shot;
  ASSERT_TRUE(Shot.load(QString::fromStdString(Picture)));
  // The client area alone is 900 wide; a border may add to it, hence a lower limit and not an
  // exact width.
  EXPECT_GE(Shot.width(), 900);
}

}  // namespace
}  // namespace kvr::test
