// The diagram surface on the offscreen platform: outlines scaled from their box, lines that follow
// their blocks and survive them, restrictions under mouse and keys, stacking seen by hit tests, the
// text form read back by registered class, zoom, pictures and printed text.
#include "platform/component/cmpregistry.h"
#include "platform/ui/diagram/uidiagram.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"
#include "tests/platform/ui/ui_test_files.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kvr {
namespace {

// A block with its own plus-shaped outline of 12 points, as the work surfaces draw a processing step.
class TPlusBlock : public TDiagramBlock {
 public:
  explicit TPlusBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {}
  std::u16string ClassName() const override { return u"TPlusBlock"; }
  // The outline is given in a box of 100 by 100 units, whatever the size of the block, and
  // DrawPath scales it to the bounds. The points touch 0 and 100 on both axes, so the box around
  // the scaled path must equal the block's bounds exactly.
  void GetBlockPath(TDiagramPath& Path) const override {
    Path.SetFillMode(fmWinding);
    Path.StartFigure();
    Path.AddLines({{0, 30}, {25, 30}, {25, 0}, {75, 0}, {75, 30}, {100, 30}, {100, 70}, {75, 70}, {75, 100},
                   {25, 100}, {25, 70}, {0, 70}});
    Path.CloseFigure();
  }
};

class TEllipseBlock : public TDiagramBlock {
 public:
  // Setting the shape in the constructor gives a block made by the registered factory its ellipse
  // too, before any property is read from a text.
  explicit TEllipseBlock(TComponent* AOwner) : TDiagramBlock(AOwner) { SetShape(bsEllipse); }
  std::u16string ClassName() const override { return u"TEllipseBlock"; }
};

class TWaveBlock : public TDiagramBlock {
 public:
  explicit TWaveBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {}
  std::u16string ClassName() const override { return u"TWaveBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override {
    Path.StartFigure();
    // The two middle points are control points and lie outside the box at -20 and 140, but the
    // curve itself stays between about 20 and 69. Both ends are at height 30, so closing the
    // figure adds a level line.
    Path.AddBezier({0, 30}, {25, -20}, {75, 140}, {100, 30});
    Path.CloseFigure();
  }
};

// A block with a reshaping handle: dragging it lengthens a shaft, shown provisionally until released.
class TShaftBlock : public TDiagramBlock {
 public:
  explicit TShaftBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {}
  std::u16string ClassName() const override { return u"TShaftBlock"; }
  int32_t CustomHandleCount() const override { return 1; }
  // The handle sits at the shaft's end and uses Length(), so it follows the provisional value
  // during a drag and the stored one otherwise.
  TDot CustomHandle(int32_t) const override { return TDot{Length(), 30}; }
  // Delta is in box units and counts from the start of the drag, not from the previous call:
  // provisional calls leave FLength alone, so adding Delta to it again does not accumulate. Only
  // the final call stores the length. From 60, a Delta of 10 gives 70, and one of 200 is held at
  // 95.
  void CustomHandleMoved(int32_t, TDot Delta, bool Final) override {
    double L = std::clamp(FLength + Delta.X, 0.0, 95.0);
    if (Final) {
      FLength = L;
      FDragging = false;
    } else {
      FTemp = L;
      FDragging = true;
    }
    // Provisional and final calls both count, which lets the test see that a drag reported
    // progress before its release.
    ++Calls;
  }
  double Length() const { return FDragging ? FTemp : FLength; }
  double Stored() const { return FLength; }
  int32_t Calls = 0;

 private:
  double FLength = 60, FTemp = 60;
  bool FDragging = false;
};

// The names must equal what ClassName() returns, because a saved text names its objects by class
// and the reader looks the factory up by that name. TShaftBlock is left out, as its test saves
// nothing.
void RegisterTestClasses() {
  RegisterDiagramClasses();
  RegisterClass(u"TPlusBlock", [](TComponent* O) { return std::make_unique<TPlusBlock>(O); });
  RegisterClass(u"TEllipseBlock", [](TComponent* O) { return std::make_unique<TEllipseBlock>(O); });
  RegisterClass(u"TWaveBlock", [](TComponent* O) { return std::make_unique<TWaveBlock>(O); });
}

// The box starts inside out, so the first point replaces all four sides. A path without lines or
// curves leaves it that way.
struct TBox {
  double Left = 1e9, Top = 1e9, Right = -1e9, Bottom = -1e9;
};
// Takes the box around the points of the path's commands. Control points of a curve count as well,
// so for a curved outline the result can be larger than what is drawn; for straight lines it is
// exact.
TBox PathBox(const TDiagramPath& Path) {
  TBox B;
  for (const auto& C : Path.Commands()) {
    // A line command holds two points and a curve four. Other kinds add no points here.
    int N = C.Kind == TDiagramPath::pkLine ? 2 : C.Kind == TDiagramPath::pkBezier ? 4 : 0;
    for (int I = 0; I < N; ++I) {
      B.Left = std::min(B.Left, C.P[I].X);
      B.Right = std::max(B.Right, C.P[I].X);
      B.Top = std::min(B.Top, C.P[I].Y);
      B.Bottom = std::max(B.Bottom, C.P[I].Y);
    }
  }
  return B;
}

// Shared edges count as inside, so a rectangle is inside itself.
bool Inside(const TRect& Inner, const TRect& Outer) {
  return Inner.Left >= Outer.Left && Inner.Top >= Outer.Top && Inner.Right <= Outer.Right && Inner.Bottom <= Outer.Bottom;
}

class DiagramTest : public TGuiTest {
 protected:
  // The classes are registered again for each test because TearDown empties the registry. The
  // diagram fills the form and starts unscrolled at 100 percent, which is why the tests can use
  // diagram coordinates directly as mouse positions.
  void SetUp() override {
    TGuiTest::SetUp();
    RegisterTestClasses();
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 800, 600);
    Diagram = Make<TDiagram>(Form);
    Diagram->SetParent(Form);
    Diagram->SetAlign(alClient);
    Form->Show();
  }
  // The registry is global to the process, so it is emptied here to keep one test's classes, or a
  // test's own changes to them, from reaching the next.
  void TearDown() override {
    TGuiTest::TearDown();
    UnregisterAllClasses();
  }
  // Makes a block owned by the diagram and places it before it joins the surface. A new block goes
  // in front of those already there and takes the highest index, an order that the hit tests and
  // the reads by index rely on.
  template <class T>
  T* Add(TRect Bounds) {
    T* B = Make<T>(Diagram);
    B->SetBounds(Bounds.Left, Bounds.Top, Bounds.Width(), Bounds.Height());
    B->SetDiagram(Diagram);
    return B;
  }

  TForm* Form = nullptr;
  TDiagram* Diagram = nullptr;
};

// The block is 200 wide and 100 high, so a box unit is 2 pixels across and 1 down, counted from
// (40, 30).
TEST_F(DiagramTest, AnOwnOutlineIsScaledFromItsBoxToTheBlocksBounds) {
  auto* Plus = Add<TPlusBlock>(Bounds(40, 30, 200, 100));
  TBox B = PathBox(Plus->DrawPath());
  EXPECT_DOUBLE_EQ(B.Left, 40);
  EXPECT_DOUBLE_EQ(B.Top, 30);
  EXPECT_DOUBLE_EQ(B.Right, 240);
  EXPECT_DOUBLE_EQ(B.Bottom, 130);
  EXPECT_EQ(Plus->DrawPath().FillMode(), fmWinding);
  // Single points of the box land where the scale puts them, and a turned block turns them about its centre.
  const struct {
    double Angle;
    // Unturned, box point (25, 0) lands at 40 + 50 = 90 across and 30 down. The centre is (140,
    // 80). At 90 degrees the top middle (140, 30) swings clockwise to (190, 80), and at 180 the
    // left middle (40, 80) goes to (240, 80).
    TDot Box, Expected;
  } Cases[] = {{0, {25, 0}, {90, 30}}, {0, {100, 70}, {240, 100}}, {90, {50, 0}, {190, 80}}, {180, {0, 50}, {240, 80}}};
  for (const auto& C : Cases) {
    Plus->SetAngle(C.Angle);
    TDot P = Plus->BoxToDiagram(C.Box);
    EXPECT_NEAR(P.X, C.Expected.X, 1e-9) << C.Angle;
    EXPECT_NEAR(P.Y, C.Expected.Y, 1e-9) << C.Angle;
    // The way back must undo both the turn and the scale, since mouse positions arrive in diagram
    // coordinates and handles are described in box units.
    TDot Back = Plus->DiagramToBox(P);
    EXPECT_NEAR(Back.X, C.Box.X, 1e-9);
    EXPECT_NEAR(Back.Y, C.Box.Y, 1e-9);
  }
}

TEST_F(DiagramTest, ALineFollowsTheBlocksItJoinsAndKeepsItsEndWhenABlockGoes) {
  auto* A = Add<TDiagramBlock>(Bounds(20, 20, 100, 60));
  auto* B = Add<TDiagramBlock>(Bounds(300, 200, 100, 60));
  auto* Line = Make<TDiagramLine>(Diagram);
  Line->SetDiagram(Diagram);
  Line->Join(0, A, 1);  // right middle
  Line->Join(1, B, 3);  // left middle
  // The right middle of the first block is 20 + 100 across and 20 + 30 down; the left middle of
  // the second is 300 across and 200 + 30 down.
  EXPECT_EQ(Line->EndPoint(0), (TDot{120, 50}));
  EXPECT_EQ(Line->EndPoint(1), (TDot{300, 230}));
  // A plain block has link points 0 to 3. The refused call must leave the earlier join as it was,
  // which the drag below confirms: the end still follows point 3.
  EXPECT_THROW(Line->Join(1, B, 4), ERangeError);

  // The drag starts at the block's centre, away from its handles, and moves it by 50 both ways.
  // Only the end joined to it may change.
  Drag(Diagram, TPoint{350, 230}, TPoint{400, 280});
  EXPECT_EQ(B->BoundsRect(), Bounds(350, 250, 100, 60));
  EXPECT_EQ(Line->EndPoint(1), (TDot{350, 280}));
  EXPECT_EQ(Line->EndPoint(0), (TDot{120, 50}));

  // The freed block must take itself out of the line, or the line would hold a dangling pointer.
  // The end then stays where it last was.
  B->Free();
  EXPECT_EQ(Line->LinkedBlock(1), nullptr);
  EXPECT_EQ(Line->EndPoint(1), (TDot{350, 280}));
  // The other end is still joined and goes on following its block: 0 + 100 across, 0 + 30 down.
  A->SetBounds(0, 0, 100, 60);
  EXPECT_EQ(Line->EndPoint(0), (TDot{100, 30}));
  EXPECT_EQ(Diagram->ControlCount(), 2);
  // Deleting the other block by key leaves a whole line too.
  Diagram->UnselectAll();
  // The key acts on the selection, so this block has to be the only one selected for the line to
  // survive.
  A->SetSelected(true);
  Key(VK_DELETE, {}, Diagram);
  EXPECT_EQ(Diagram->ControlCount(), 1);
  EXPECT_EQ(Line->LinkedBlock(0), nullptr);
  EXPECT_EQ(Line->EndPoint(0), (TDot{100, 30}));
}

// Each restricted action is tried by mouse and by key on one block, and the same gestures are then
// made on a free block. The second half shows that the gestures do work, so the first half cannot
// pass merely because nothing was hit.
TEST_F(DiagramTest, RestrictionsHoldUnderMouseAndKeys) {
  auto* Fixed = Add<TDiagramBlock>(Bounds(100, 100, 80, 40));
  Fixed->SetRestrictions({crNoMove, crNoResize});
  auto* Free = Add<TDiagramBlock>(Bounds(300, 100, 80, 40));
  Drag(Diagram, TPoint{140, 120}, TPoint{200, 180});
  // A block that may not move can still be selected, and it has to be, or the keys below would
  // have nothing to act on.
  EXPECT_TRUE(Fixed->Selected());
  EXPECT_EQ(Fixed->BoundsRect(), Bounds(100, 100, 80, 40));
  Key(VK_RIGHT, {}, Diagram);
  Key(VK_DOWN, {ssCtrl}, Diagram);
  EXPECT_EQ(Fixed->BoundsRect(), Bounds(100, 100, 80, 40));
  // The bottom right handle does not resize it either.
  Drag(Diagram, TPoint{180, 140}, TPoint{230, 190});
  EXPECT_EQ(Fixed->BoundsRect(), Bounds(100, 100, 80, 40));

  int32_t Moves = 0;
  // The handler counts only the free block. One drag must report one move, however many mouse
  // steps it took.
  Diagram->OnControlMoved = [&](TObject*, TDiagramControl* C) { Moves += C == Free; };
  Drag(Diagram, TPoint{340, 120}, TPoint{360, 150});
  EXPECT_EQ(Free->BoundsRect(), Bounds(320, 130, 80, 40));
  EXPECT_EQ(Moves, 1);
  Key(VK_RIGHT, {}, Diagram);
  Key(VK_DOWN, {ssCtrl}, Diagram);
  // An arrow key moves by 1 and with Ctrl by 10: 320 + 1 across, 130 + 10 down.
  EXPECT_EQ(Free->BoundsRect(), Bounds(321, 140, 80, 40));
  // With Shift the arrow changes the size instead of the place, here one pixel wider.
  Key(VK_RIGHT, {ssShift}, Diagram);
  EXPECT_EQ(Free->BoundsRect(), Bounds(321, 140, 81, 40));
  // After the keys the bottom right handle is at 321 + 81 = 402 and 140 + 40 = 180. Pulling it by
  // 30 and 20 gives 111 by 60.
  Drag(Diagram, TPoint{402, 180}, TPoint{432, 200});
  EXPECT_EQ(Free->BoundsRect(), Bounds(321, 140, 111, 60));

  auto* Unselectable = Add<TDiagramBlock>(Bounds(500, 100, 80, 40));
  Unselectable->SetRestrictions({crNoSelect});
  // This block has no restriction on moving, yet it must stay put, because a block that cannot be
  // selected cannot be dragged either.
  Drag(Diagram, TPoint{540, 120}, TPoint{560, 140});
  EXPECT_FALSE(Unselectable->Selected());
  EXPECT_EQ(Unselectable->BoundsRect(), Bounds(500, 100, 80, 40));
}

TEST_F(DiagramTest, ACustomHandleReshapesItsBlockWithoutMovingIt) {
  auto* Shaft = Add<TShaftBlock>(Bounds(100, 100, 200, 100));
  // The click is inside the block but clear of the custom handle, which is at (220, 130) on the
  // surface. The block must be selected before its handle can be dragged.
  ClickAt(Diagram, TPoint{250, 180});
  ASSERT_TRUE(Shaft->Selected());
  // The handle at (60, 30) of the box: 20 pixels right are 10 units of a 200-pixel-wide block.
  const struct {
    int32_t DX;
    double Stored;
  } Cases[] = {{20, 70}, {-100, 20}, {400, 95}};
  for (const auto& C : Cases) {
    // The handle is looked up again for each case because the previous drag moved it.
    TDot H = Shaft->BoxToDiagram(Shaft->CustomHandle(0));
    TPoint From{static_cast<int32_t>(H.X), static_cast<int32_t>(H.Y)};
    Drag(Diagram, From, TPoint{From.X + C.DX, From.Y});
    EXPECT_DOUBLE_EQ(Shaft->Stored(), C.Stored) << C.DX;
    EXPECT_EQ(Shaft->BoundsRect(), Bounds(100, 100, 200, 100));
  }
  // Three drags with at least one provisional and one final call each make six. More mouse steps
  // may add to that.
  EXPECT_GE(Shaft->Calls, 6);
}

TEST_F(DiagramTest, AGroupSelectsMovesAndScalesItsMembersAndIsSavedWithThem) {
  auto* A = Add<TDiagramBlock>(Bounds(100, 100, 100, 50));
  auto* B = Add<TDiagramBlock>(Bounds(300, 200, 50, 50));
  auto* Outside = Add<TDiagramBlock>(Bounds(500, 100, 50, 50));
  auto* Group = Make<TDiagramGroup>(Diagram);
  // The group is sent to the back before it gets members, so the index check below shows that
  // adding a member lifts the group in front of it.
  Group->SetDiagram(Diagram);
  Diagram->SendToBack(Group);
  ASSERT_TRUE(Group->Add(A));
  ASSERT_TRUE(Group->Add(B));
  // A control already in the group is refused, and so is the group itself, which would otherwise
  // contain itself.
  EXPECT_FALSE(Group->Add(A));
  EXPECT_FALSE(Group->Add(Group));
  // The group's bounds are the union of its members: from the first one's corner (100, 100) to 300
  // + 50 and 200 + 50.
  EXPECT_EQ(Group->BoundsRect(), (TRect{100, 100, 350, 250}));
  EXPECT_GT(Diagram->IndexOf(Group), Diagram->IndexOf(B));
  // A click on a member selects the group; a drag moves both members.
  ClickAt(Diagram, TPoint{150, 120});
  EXPECT_TRUE(Group->Selected());
  EXPECT_FALSE(A->Selected());
  Drag(Diagram, TPoint{150, 120}, TPoint{170, 150});
  EXPECT_EQ(A->BoundsRect(), Bounds(120, 130, 100, 50));
  EXPECT_EQ(B->BoundsRect(), Bounds(320, 230, 50, 50));
  EXPECT_EQ(Outside->BoundsRect(), Bounds(500, 100, 50, 50));
  // Sizing the group scales its members; moving a member refits the group.
  Group->SetBounds(120, 130, 500, 300);
  // The group grows from 250 by 150 to 500 by 300, a factor of 2 both ways. The second member was
  // 200 and 100 from the group's corner, so it goes to 120 + 400 and 130 + 200, and its size
  // doubles as well.
  EXPECT_EQ(A->BoundsRect(), Bounds(120, 130, 200, 100));
  EXPECT_EQ(B->BoundsRect(), Bounds(520, 330, 100, 100));
  B->SetBounds(520, 330, 100, 200);
  EXPECT_EQ(Group->BoundsRect(), (TRect{120, 130, 620, 530}));

  const std::u16string Text = Diagram->SaveToText();
  auto* Other = Make<TDiagram>(Form);
  Other->LoadFromText(Text);
  ASSERT_EQ(Other->ControlCount(), 4);
  // Reading keeps the stacking order, so an index taken from the first diagram finds the matching
  // control in the copy.
  auto* G2 = dynamic_cast<TDiagramGroup*>(Other->Controls(Diagram->IndexOf(Group)));
  ASSERT_NE(G2, nullptr);
  ASSERT_EQ(G2->MemberCount(), 2);
  // The member must be the copy's own control, not a pointer into the diagram that was saved.
  EXPECT_EQ(G2->Members(0), Other->Controls(Diagram->IndexOf(A)));
  EXPECT_EQ(G2->BoundsRect(), Group->BoundsRect());
  EXPECT_EQ(Other->SaveToText(), Text);

  // A member that goes leaves the group; a group that goes leaves its members.
  B->Free();
  EXPECT_EQ(Group->MemberCount(), 1);
  // With one member left the group shrinks to fit it.
  EXPECT_EQ(Group->BoundsRect(), A->BoundsRect());
  Group->Free();
  EXPECT_EQ(Diagram->ControlAt(TDot{150, 150}), A);
  // Moving a member refits its group, so this moves the block once more after its group has gone;
  // it must no longer know of one.
  A->SetBounds(0, 0, 10, 10);
}

TEST_F(DiagramTest, BringToFrontAndSendToBackChangeWhatAHitTestFinds) {
  auto* Under = Add<TDiagramBlock>(Bounds(100, 100, 100, 100));
  auto* Over = Add<TDiagramBlock>(Bounds(150, 150, 100, 100));
  // The point lies in the overlap of the two blocks, so the answer depends on stacking alone.
  const TDot Shared{175, 175};
  EXPECT_EQ(Diagram->ControlAt(Shared), Over);
  Diagram->BringToFront(Under);
  EXPECT_EQ(Diagram->ControlAt(Shared), Under);
  // The front control has the highest index, here 1 of two.
  EXPECT_EQ(Diagram->IndexOf(Under), 1);
  Diagram->SendToBack(Under);
  EXPECT_EQ(Diagram->ControlAt(Shared), Over);
  Diagram->BringToFront(Under);
  ClickAt(Diagram, TPoint{175, 175});
  EXPECT_TRUE(Under->Selected());
  EXPECT_FALSE(Over->Selected());
  // Hidden layers and hidden controls are not hit.
  Under->SetLayer(2);
  // The block on the hidden layer is the front one at this moment, so the hit has to pass through
  // it to the block behind.
  Diagram->SetLayerVisible(2, false);
  EXPECT_EQ(Diagram->ControlAt(Shared), Over);
  Over->SetVisible(false);
  EXPECT_EQ(Diagram->ControlAt(Shared), nullptr);
}

// Sets values unlike the defaults on several kinds of control, writes them, and reads them into a
// second surface. Later parts reuse the same text to show what happens to a join whose block is on
// another surface or whose class is not registered.
TEST_F(DiagramTest, ASavedDiagramReadsBackIntoANewSurfaceByRegisteredClass) {
  auto* Plus = Add<TPlusBlock>(Bounds(10, 20, 200, 100));
  Plus->SetName(u"Step");
  Plus->SetRestrictions({crNoRotation, crKeepRatio});
  Plus->SetPen(TDiagramPenStyle{clRed, 3, psDash});
  Plus->SetBrush(TDiagramBrush{static_cast<TColor>(0xF0CAA6), bsSolid, hsDiagCross});
  Plus->SetTransparency(20);
  TTextCell Cell;
  // The quotes and the line break would end the value early in a text made of lines with quoted
  // strings, so they have to be escaped on writing and restored on reading.
  Cell.Text = u"Mix \"A\"\nthen wait";
  Cell.FontName = u"Calibri";
  Cell.FontSize = 11;
  Cell.FontStyle = {fsBold};
  Cell.Top = -70;
  Cell.WordWrap = false;
  Plus->AddTextCell(Cell);
  auto* Ellipse = Add<TEllipseBlock>(Bounds(300, 20, 80, 80));
  Ellipse->SetAngle(30);
  Ellipse->SetShadow(TDiagramShadow{true, clGray, 5, 6});
  auto* Wave = Add<TWaveBlock>(Bounds(300, 200, 50, 30));
  Wave->SetRestrictions({crNoMove});
  // The added point follows the block's own four and so gets index 4, which the second line joins
  // below.
  Wave->AddLinkPoint(TLinkPoint{12.5, 80, loBottom});
  auto* Text = Add<TTextBlock>(Bounds(10, 300, 120, 40));
  Text->SetText(u"Notes: ünïcode ✓");
  auto* L1 = Make<TDiagramLine>(Diagram);
  L1->SetDiagram(Diagram);
  L1->Join(0, Plus, 1);
  L1->Join(1, Ellipse, 3);
  L1->SetPen(TDiagramPenStyle{clBlue, 2, psDot});
  L1->SetTargetArrow(TLineArrow{asSolidArrow, 12});
  auto* L2 = Make<TDiagramLine>(Diagram);
  L2->SetDiagram(Diagram);
  L2->Join(0, Wave, 4);
  // Fractions are used to show that end points are written without rounding to whole pixels.
  L2->SetEndPoint(1, TDot{500.5, 400.25});
  L2->SetSelectedPen(TDiagramPenStyle{clGreen, 4, psSolid});

  const std::u16string Text1 = Diagram->SaveToText();
  // Searching backwards from position 0 can only match at the very start, so this is a test for
  // the header as a prefix.
  ASSERT_EQ(Text1.rfind(u"KVR Diagram\nVersion 1\n", 0), 0u);

  auto* Other = Make<TDiagram>(Form);
  Other->LoadFromText(Text1);
  ASSERT_EQ(Other->ControlCount(), 6);
  EXPECT_TRUE(Other->SkippedClasses().empty());
  for (int32_t I = 0; I < 6; ++I) EXPECT_EQ(Other->Controls(I)->ClassName(), Diagram->Controls(I)->ClassName());
  auto* P2 = dynamic_cast<TPlusBlock*>(Other->Controls(0));
  ASSERT_NE(P2, nullptr);
  EXPECT_EQ(P2->Name(), u"Step");
  EXPECT_EQ(P2->BoundsRect(), Plus->BoundsRect());
  EXPECT_EQ(P2->Pen(), Plus->Pen());
  EXPECT_EQ(P2->Brush(), Plus->Brush());
  EXPECT_EQ(P2->Transparency(), 20);
  EXPECT_TRUE(P2->Restrictions() == Plus->Restrictions());
  ASSERT_EQ(P2->TextCellCount(), 1);
  EXPECT_EQ(P2->TextCells(0), Cell);
  auto* E2 = static_cast<TDiagramBlock*>(Other->Controls(1));
  EXPECT_EQ(E2->Angle(), 30);
  EXPECT_EQ(E2->Shadow(), Ellipse->Shadow());
  auto* W2 = static_cast<TDiagramBlock*>(Other->Controls(2));
  EXPECT_TRUE(W2->Restrictions() == TDiagramRestrictions({crNoMove}));
  ASSERT_EQ(W2->LinkPointCount(), 5);
  EXPECT_EQ(W2->LinkPoints(4), (TLinkPoint{12.5, 80, loBottom}));
  auto* T2 = dynamic_cast<TTextBlock*>(Other->Controls(3));
  ASSERT_NE(T2, nullptr);
  // The text block already holds its text in one cell, so reading must fill that cell and not add
  // a second.
  EXPECT_EQ(T2->TextCellCount(), 1);
  EXPECT_EQ(T2->Text(), u"Notes: ünïcode ✓");
  auto* L1b = dynamic_cast<TDiagramLine*>(Other->Controls(4));
  auto* L2b = dynamic_cast<TDiagramLine*>(Other->Controls(5));
  ASSERT_NE(L1b, nullptr);
  ASSERT_NE(L2b, nullptr);
  // Joins must lead to the blocks of the new surface. Comparing pointers shows they were resolved
  // there, along with the link point numbers.
  EXPECT_EQ(L1b->LinkedBlock(0), P2);
  EXPECT_EQ(L1b->LinkedPoint(0), 1);
  EXPECT_EQ(L1b->LinkedBlock(1), E2);
  EXPECT_EQ(L1b->LinkedPoint(1), 3);
  EXPECT_EQ(L1b->Pen(), L1->Pen());
  EXPECT_EQ(L1b->TargetArrow(), L1->TargetArrow());
  EXPECT_EQ(L2b->LinkedBlock(0), W2);
  EXPECT_EQ(L2b->LinkedPoint(0), 4);
  EXPECT_EQ(L2b->LinkedBlock(1), nullptr);
  EXPECT_EQ(L2b->EndPoint(1), (TDot{500.5, 400.25}));
  EXPECT_EQ(L2b->SelectedPen(), L2->SelectedPen());
  // The copy writes the same text again.
  EXPECT_EQ(Other->SaveToText(), Text1);
  // A line joined to a block of another surface saves with its end in place, and the text reads back.
  auto* Across = Make<TDiagramLine>(Other);
  Across->SetDiagram(Other);
  // The block belongs to the first diagram and the line to the second, so the second one's text
  // has no object this join could refer to.
  Across->Join(0, Plus, 1);
  const std::u16string Text2 = Other->SaveToText();
  Across->Free();
  auto* Third = Make<TDiagram>(Form);
  Third->LoadFromText(Text2);
  ASSERT_EQ(Third->ControlCount(), 7);
  auto* Kept = static_cast<TDiagramLine*>(Third->Controls(6));
  EXPECT_EQ(Kept->LinkedBlock(0), nullptr);
  EXPECT_EQ(Kept->EndPoint(0), Plus->LinkPointPos(1));

  // Without its class registered, a block is named and skipped; a line joined to it keeps its place.
  UnregisterAllClasses();
  // Everything is registered again except the ellipse class, so the text from before now names one
  // class the reader cannot make.
  RegisterDiagramClasses();
  RegisterClass(u"TPlusBlock", [](TComponent* O) { return std::make_unique<TPlusBlock>(O); });
  RegisterClass(u"TWaveBlock", [](TComponent* O) { return std::make_unique<TWaveBlock>(O); });
  Other->LoadFromText(Text1);
  EXPECT_EQ(Other->SkippedClasses(), std::vector<std::u16string>{u"TEllipseBlock"});
  // Loading replaces what was on the surface: the six controls of the text less the skipped one.
  ASSERT_EQ(Other->ControlCount(), 5);
  // With the ellipse gone, the controls after it move down by one, so the first line is at 3
  // instead of 4.
  auto* L1c = dynamic_cast<TDiagramLine*>(Other->Controls(3));
  ASSERT_NE(L1c, nullptr);
  EXPECT_EQ(L1c->LinkedBlock(1), nullptr);
  // The end's position is read from the text itself, as there is no block left to work it out
  // from.
  EXPECT_EQ(L1c->EndPoint(1), L1->EndPoint(1));
}

TEST_F(DiagramTest, ATextOfSomeControlsLeavesOutJoinsAndMembersBeyondThem) {
  auto* A = Add<TEllipseBlock>(Bounds(10, 10, 60, 60));
  auto* B = Add<TEllipseBlock>(Bounds(200, 10, 60, 60));
  auto* C = Add<TEllipseBlock>(Bounds(400, 10, 60, 60));
  auto* Line = Make<TDiagramLine>(Diagram);
  Line->SetDiagram(Diagram);
  Line->Join(0, A, 1);
  Line->Join(1, C, 3);
  Line->SetPen(TDiagramPenStyle{clBlue, 2, psDashDotDot});
  auto* Group = Make<TDiagramGroup>(Diagram);
  Group->SetDiagram(Diagram);
  ASSERT_TRUE(Group->Add(B));
  ASSERT_TRUE(Group->Add(C));

  auto Second = Make<TDiagram>(Form);
  // The third block is left out although the line is joined to it and the group holds it. Both
  // references have to be dropped on saving, or the reader would meet a number without an object.
  Second->LoadFromText(Diagram->SaveToText({A, B, Line, Group}));
  ASSERT_EQ(Second->ControlCount(), 4);
  auto* ReadLine = dynamic_cast<TDiagramLine*>(Second->Controls(2));
  ASSERT_NE(ReadLine, nullptr);
  // The end at A stays joined; the one at C, which is not in the text, keeps its place only.
  EXPECT_EQ(ReadLine->LinkedBlock(0), Second->Controls(0));
  EXPECT_EQ(ReadLine->LinkedBlock(1), nullptr);
  // The end keeps the left middle of the missing block: 400 across, 10 + 30 down.
  EXPECT_EQ(ReadLine->EndPoint(1), Line->EndPoint(1));
  EXPECT_EQ(ReadLine->Pen(), (TDiagramPenStyle{clBlue, 2, psDashDotDot}));
  auto* ReadGroup = dynamic_cast<TDiagramGroup*>(Second->Controls(3));
  ASSERT_NE(ReadGroup, nullptr);
  // Only the member that was saved with the group remains in it.
  ASSERT_EQ(ReadGroup->MemberCount(), 1);
  EXPECT_EQ(ReadGroup->Members(0), Second->Controls(1));
  // The whole text is the text of every control.
  EXPECT_EQ(Diagram->SaveToText(), Diagram->SaveToText({A, B, C, Line, Group}));
}

TEST_F(DiagramTest, ADamagedTextLeavesTheSurfaceEmptyWithAClearError) {
  const std::u16string Good = u"KVR Diagram\nVersion 1\nobject TDiagramBlock\n  Bounds 1 2 3 4\nend\n";
  // The cases are an empty text, a missing or different version, an object without its end,
  // numbers out of range or not numeric, an unclosed quote, a join to an object that does not
  // exist, two names that differ only in case, and an end without an object.
  const std::u16string Cases[] = {
      u"",
      u"KVR Diagram\n",
      u"KVR Diagram\nVersion 2\n",
      u"KVR Diagram\nVersion 1\nobject TDiagramBlock\n  Bounds 1 2 3 4\n",
      u"KVR Diagram\nVersion 1\nobject TDiagramBlock\n  Bounds 1 2 3 99999999\nend\n",
      u"KVR Diagram\nVersion 1\nobject TDiagramBlock\n  Bounds 1 2 three 4\nend\n",
      u"KVR Diagram\nVersion 1\nobject TDiagramBlock\n  Cell \"open\nend\n",
      u"KVR Diagram\nVersion 1\nobject TDiagramBlock\n  Pen 0 1 9\nend\n",
      u"KVR Diagram\nVersion 1\nobject TDiagramLine\n  Join 0 5 0\nend\n",
      u"KVR Diagram\nVersion 1\nobject TDiagramBlock\n  Name \"A\"\nend\nobject TDiagramBlock\n  Name \"a\"\nend\n",
      u"KVR Diagram\nVersion 1\nend\n",
  };
  for (const std::u16string& Text : Cases) {
    // A good text is loaded before each bad one, so the surface holds a control and the count of 0
    // afterwards proves that the failed load cleared it.
    Diagram->LoadFromText(Good);
    ASSERT_EQ(Diagram->ControlCount(), 1);
    EXPECT_THROW(Diagram->LoadFromText(Text), EDiagramText) << Utf16ToUtf8(Text);
    EXPECT_EQ(Diagram->ControlCount(), 0) << Utf16ToUtf8(Text);
  }
  // Too many cells for one block.
  std::u16string Many = u"KVR Diagram\nVersion 1\nobject TDiagramBlock\n";
  // The limit itself is included in the loop, which makes exactly one cell more than a block may
  // have.
  for (int I = 0; I <= TDiagramBlock::MaxTextCells; ++I)
    Many += u"  Cell \"x\" \"Tahoma\" 8 0 0 1 1 True True True 0 0 100 100\n";
  Many += u"end\n";
  EXPECT_THROW(Diagram->LoadFromText(Many), EDiagramText);
  EXPECT_EQ(Diagram->ControlCount(), 0);
  // Unknown properties are skipped.
  Diagram->LoadFromText(u"KVR Diagram\nVersion 1\nOnPaint \"x\"\nobject TDiagramBlock\n  Script \"rm -rf\" 1 2\n  Bounds 5 6 7 8\nend\n");
  ASSERT_EQ(Diagram->ControlCount(), 1);
  // Unknown lines occur both before the first object and inside one. The bounds that follow are
  // still read, so skipping ends with the line.
  EXPECT_EQ(static_cast<TDiagramBlock*>(Diagram->Controls(0))->BoundsRect(), Bounds(5, 6, 7, 8));
}

TEST_F(DiagramTest, AForeignTextIsLoggedOnceAndOpensAnEmptySurface) {
  std::vector<std::u16string> Log;
  Diagram->OnLog = [&](const std::u16string& M) { Log.push_back(M); };
  // A block is present first, so that the empty surface afterwards is the work of the load.
  Add<TDiagramBlock>(Bounds(0, 0, 10, 10));
  const std::u16string Foreign = u"object atDiagram1: TatDiagram\n  Left = 0\nend\n";
  Diagram->LoadFromText(Foreign);
  // A text with another program's header is not an error like a damaged one: nothing is thrown,
  // the surface is emptied and the flag is set.
  EXPECT_TRUE(Diagram->ForeignText());
  EXPECT_EQ(Diagram->ControlCount(), 0);
  Diagram->LoadFromText(Foreign);
  // Two loads of the same foreign text give one message.
  EXPECT_EQ(Log.size(), 1u);
  // The bare header and version form a complete text of an empty diagram, and reading it clears
  // the flag.
  Diagram->LoadFromText(u"KVR Diagram\nVersion 1\n");
  EXPECT_FALSE(Diagram->ForeignText());
}

TEST_F(DiagramTest, ZoomScalesTheViewNotTheBoundsAndZoomToFitShowsEveryControl) {
  auto* A = Add<TDiagramBlock>(Bounds(50, 50, 100, 100));
  auto* B = Add<TDiagramBlock>(Bounds(1500, 1100, 200, 100));
  TRect At100 = Diagram->VisibleArea();
  Diagram->SetZoom(150);
  TRect At150 = Diagram->VisibleArea();
  EXPECT_EQ(A->BoundsRect(), Bounds(50, 50, 100, 100));
  // At 150 percent the same window shows two thirds of the width and height. The tolerance of 2
  // allows for rounding to whole units.
  EXPECT_NEAR(At150.Width(), At100.Width() / 1.5, 2);
  EXPECT_NEAR(At150.Height(), At100.Height() / 1.5, 2);
  // The far block starts at 1500 across, beyond an 800-pixel form, so fitting it really needs a
  // smaller zoom.
  EXPECT_FALSE(Inside(B->DisplayRect(), Diagram->VisibleArea()));
  Diagram->ZoomToFit(5);
  EXPECT_LT(Diagram->Zoom(), 100);
  TRect View = Diagram->VisibleArea();
  for (auto* C : {A, B}) EXPECT_TRUE(Inside(C->DisplayRect(), View));
  EXPECT_EQ(B->BoundsRect(), Bounds(1500, 1100, 200, 100));
  Diagram->SetZoom(5);
  // The zoom has a lower limit of 10, and a smaller request is raised to it instead of being
  // refused.
  EXPECT_EQ(Diagram->Zoom(), 10);
}

TEST_F(DiagramTest, ExportsCoverTheDiagramsBoundsAtTheZoomAsked) {
  auto* A = Add<TDiagramBlock>(Bounds(40, 40, 100, 50));
  A->SetBrush(TDiagramBrush{clRed, bsSolid, hsNone});
  A->SetPen(TDiagramPenStyle{clRed, 1, psSolid});
  // The second block only widens the diagram's bounds, so that the picture covers more than the
  // block whose colour is checked.
  Add<TDiagramBlock>(Bounds(240, 140, 100, 50));
  TRect R = Diagram->DiagramBounds();
  TTempFolder Folder;
  for (int32_t Zoom : {100, 50, 200}) {
    std::u16string File = Folder.Path("d" + std::to_string(Zoom) + ".jpg");
    Diagram->ExportToFile(File, gfJPEG, Zoom);
    QImage Read(QString::fromStdU16String(File), "JPEG");
    ASSERT_FALSE(Read.isNull());
    // The picture's size is that of the diagram's bounds times the zoom, rounded to whole pixels.
    EXPECT_EQ(Read.width(), std::lround(R.Width() * Zoom / 100.0));
    EXPECT_EQ(Read.height(), std::lround(R.Height() * Zoom / 100.0));
    // The red block's middle is red in the picture.
    QColor Mid = Read.pixelColor(static_cast<int>((90 - R.Left) * Zoom / 100.0), static_cast<int>((65 - R.Top) * Zoom / 100.0));
    // JPEG loses some colour accuracy, so the test asks for a clearly red pixel and not for exact
    // values.
    EXPECT_GT(Mid.red(), 200);
    EXPECT_LT(Mid.green(), 60);
  }
  std::u16string Png = Folder.Path("d.png");
  Diagram->ExportToFile(Png, gfPNG);
  QImage Read(QString::fromStdU16String(Png), "PNG");
  // Without a zoom argument the export is made at 100 percent.
  EXPECT_EQ(Read.width(), R.Width());
}

TEST_F(DiagramTest, APrintedDiagramHasItsBlocksTexts) {
  auto* A = Add<TTextBlock>(Bounds(40, 40, 200, 50));
  A->SetText(u"Reception");
  auto* B = Add<TDiagramBlock>(Bounds(340, 240, 200, 60));
  TTextCell Cell;
  Cell.Text = u"Cold store";
  B->AddTextCell(Cell);
  TTempFolder Folder;
  // The print dialog is answered by the script with a file path, so printing goes to a PDF. The
  // answer has to be set up before Print() asks for it.
  ScriptedDialogs().Expect(dkPrint, u"Diagram").Value = Folder.Path("diagram.pdf");
  ASSERT_TRUE(Diagram->Print());
  // The words are taken out of the PDF with a text tool, which finds them only if they were
  // printed as text and not as a picture. If the tool cannot run, the result is empty and both
  // checks fail.
  std::string Text = CommandOutput("pdftotext '" + Folder.PathUtf8("diagram.pdf") + "' - 2>/dev/null");
  EXPECT_NE(Text.find("Reception"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Cold store"), std::string::npos) << Text;
}

TEST_F(DiagramTest, AScreenshotShowsTheDiagram) {
  auto* Plus = Add<TPlusBlock>(Bounds(40, 40, 200, 100));
  Plus->SetBrush(TDiagramBrush{clYellow, bsSolid, hsNone});
  TTextCell Cell;
  Cell.Text = u"Processing";
  Plus->AddTextCell(Cell);
  auto* Wave = Add<TWaveBlock>(Bounds(400, 60, 120, 60));
  Wave->SetPen(TDiagramPenStyle{clBlue, 4, psDash});
  Wave->SetBrush(TDiagramBrush{clWhite, bsClear, hsNone});
  auto* Area = Add<TEllipseBlock>(Bounds(100, 250, 160, 100));
  Area->SetBrush(TDiagramBrush{static_cast<TColor>(0xF0CAA6), bsSolid, hsDiagCross});
  auto* Line = Make<TDiagramLine>(Diagram);
  Line->SetDiagram(Diagram);
  Line->Join(0, Plus, 1);
  Line->Join(1, Wave, 3);
  Line->SetTargetArrow(TLineArrow{asSolidArrow, 12});
  // The wave is selected so that the screenshot also shows the look of a selected block.
  Wave->SetSelected(true);
  QImage Shot(QString::fromStdString(Screenshot(Diagram, "diagram")));
  ASSERT_FALSE(Shot.isNull());
  // This pixel is at (10, 60) in the block's box, within the left arm of the plus and away from
  // the outline and the text in the middle.
  QColor Fill = Shot.pixelColor(60, 100);
  EXPECT_EQ(Fill.red(), 255);
  EXPECT_EQ(Fill.green(), 255);
  // Yellow has no blue in it; the margin leaves room for small differences in drawing.
  EXPECT_LT(Fill.blue(), 40);
  // Outside the plus, at its box's corner, the background shows.
  EXPECT_EQ(Shot.pixelColor(50, 50), QColor(Qt::white));
}

}  // namespace
}  // namespace kvr
