// The work surface's palette: the control-kind registry in its order with its captions, the look each
// class gives itself, the own outlines, the two flexible blocks reshaped by their handles under the
// mouse, the curved lines, and a diagram of every kind written as text, read back and grabbed.
#include "framework/views/kvrworksurfaceblocks.h"
#include "framework/views/kvrworksurfaceitems.h"
#include "tests/framework/data/fw_u8.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Gives each test a shown form with a diagram filling it, and registries that hold just the kinds
// registered in SetUp.
class WorkSurfaceBlocksTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    // The registries outlive a single test, and the palette test checks positions and counts, so
    // kinds left from elsewhere are cleared before the two registrations set the order anew.
    UnregisterAllDiagramControls();
    RegisterDiagramClasses();
    RegisterWorkflowObjects();
    Form = Application().CreateForm<TForm>();
    Form->SetBounds(0, 0, 900, 700);
    Diagram = Make<TDiagram>(Form);
    Diagram->SetParent(Form);
    Diagram->SetAlign(alClient);
    Form->Show();
  }
  // The base class tears down first and the registrations go after it, the reverse of SetUp.
  void TearDown() override {
    TGuiTest::TearDown();
    UnregisterAllDiagramControls();
    UnregisterAllClasses();
  }
  // A control of the registered kind Id on the diagram, owned by it.
  TDiagramControl* AddKind(std::u16string_view Id) {
    // Looks the kind up in the class registry, not in the palette's factories, so it needs
    // RegisterDiagramClasses and RegisterWorkflowObjects to have run. Failures are recorded and
    // null is returned, which callers meet with a check or a cast.
    std::shared_ptr<const TComponentClass> Class = FindClass(Id);
    EXPECT_NE(Class, nullptr) << U8(Id);
    if (Class == nullptr) return nullptr;
    auto* C = dynamic_cast<TDiagramControl*>(MakeComponent(*Class, Diagram));
    EXPECT_NE(C, nullptr);
    if (C != nullptr) C->SetDiagram(Diagram);
    return C;
  }
  // Makes a block of a class known at compile time, owned by the diagram. The rectangle holds
  // corners while SetBounds takes a size, hence the Width and Height calls.
  template <class T>
  T* AddBlock(TRect Bounds) {
    T* B = Make<T>(Diagram);
    B->SetBounds(Bounds.Left, Bounds.Top, Bounds.Width(), Bounds.Height());
    B->SetDiagram(Diagram);
    return B;
  }
  // Drags custom handle 0 of Block by DX, DY diagram pixels with the mouse.
  void DragHandle(TDiagramBlock* Block, int32_t DX, int32_t DY) {
    // Only this block may be selected, so that the press meets its handle and not that of a block
    // selected earlier.
    Diagram->UnselectAll();
    Block->SetSelected(true);
    // CustomHandle answers in outline units, 0 to 100 across the block, so it is converted to
    // diagram coordinates first. For a block at 200, 150 of 100 × 100 pixels the handle (60, 30)
    // lies at (260, 180). The mouse needs whole pixels, hence the rounding.
    TDot H = Block->BoxToDiagram(Block->CustomHandle(0));
    TPoint From{static_cast<int32_t>(std::lround(H.X)), static_cast<int32_t>(std::lround(H.Y))};
    Drag(Diagram, From, TPoint{From.X + DX, From.Y + DY});
  }

  TForm* Form = nullptr;
  TDiagram* Diagram = nullptr;
};

TEST_F(WorkSurfaceBlocksTest, ThePaletteHoldsTheWorkflowKindsInOrderWithTheirCaptions) {
  const struct {
    const char16_t* Id;
    const char16_t* Caption;
  } Palette[] = {
      {u"TfwRectangleBlock", u"Block"},
      {u"TfwEllipseBlock", u"Elipse"},
      {u"TfwTextBlock", u"Text"},
      {u"TfwNoteBlock", u"Note"},
      {u"TfwCircleEndsBlock", u"Circle Ends"},
      {u"TfwFlowDataBlock", u"Data"},
      {u"TfwFlowDocumentBlock", u"Document"},
      {u"TfwCubeBlock", u"Cube"},
      {u"TfwCylinderBlock", u"Cylinder"},
      {u"TfwSimpleLine", u"Line"},
      {u"TfwBezierLine", u"Bezier-Arc"},
      {u"TfwArcLine", u"Arc"},
      {u"TfwRightAngleLine", u"Right-Angle-Line"},
      {u"TfwPersonBlock", u"Person"},
      {u"TfwStandardArrowBlock", u"StandardArrow"},
      {u"TfwDoubleArrowBlock", u"DoubleArrow"},
      {u"TfwCornerSingleArrowBlock", u"CornerArrow"},
      {u"TfwCornerDoubleArrowBlock", u"CornerDoubleArrow"},
      {u"TfwBlockSingleArrowBlock", u"BlockSingleArrow"},
      {u"TfwBlockDoubleArrowBlock", u"BlockDoubleArrow"},
      {u"TfwFlexibleTBlock", u"Flexible \"T\""},
      {u"TfwFlexiblePolygonBlock", u"Flexible Polygon"},
      {u"TfwProcessingBlock", u"Processing"},
      {u"TfwControlPointBlock", u"Control Point"},
      {u"TfwAirBlock", u"Air"},
      {u"TfwWaterBlock", u"Water"},
      {u"TfwElectricityBlock", u"Electricity"},
      {u"TfwNamedAreaBlock", u"Named Area"},
  };
  std::vector<TfwDiagramControlKind> Kinds = DiagramControlKinds(fwWorkflowCategory);
  // Fatal, because the loop below indexes Palette by the position in Kinds.
  ASSERT_EQ(Kinds.size(), std::size(Palette));
  for (size_t I = 0; I < Kinds.size(); ++I) {
    EXPECT_EQ(Kinds[I].Id, Palette[I].Id) << I;
    EXPECT_EQ(Kinds[I].Caption, Palette[I].Caption) << I;
    // Each kind makes its own class, and the class registry finds it under the same name for texts.
    std::unique_ptr<TComponent> Made = Kinds[I].Factory(nullptr);
    // A kind can be made in two ways, by its palette factory and by the class registry, and both
    // must give the class named by the Id; texts are read back through the registry.
    EXPECT_EQ(Made->ClassName(), Palette[I].Id);
    std::shared_ptr<const TComponentClass> Class = FindClass(Palette[I].Id);
    ASSERT_NE(Class, nullptr) << I;
    EXPECT_EQ(NewComponent(*Class)->ClassName(), Palette[I].Id);
  }

  // The record blocks join in their own category; a later registration of a kind keeps one entry, in
  // its place, with the later caption and category.
  RegisterItemBlocks();
  std::vector<TfwDiagramControlKind> Unused = DiagramControlKinds(fwUnusedCategory);
  std::vector<std::u16string> UnusedIds;
  for (const TfwDiagramControlKind& K : Unused) {
    UnusedIds.push_back(K.Id);
    // These kinds were registered without a caption of their own, so the Id serves as one.
    EXPECT_EQ(K.Caption, K.Id);
  }
  EXPECT_EQ(UnusedIds, (std::vector<std::u16string>{u"TfwCommentBlock", u"TfwItemBlock", u"TfwLinkLine",
                                                    u"TGroupBlock", u"TfwImageBlock"}));
  const size_t Before = DiagramControlKinds().size();
  // The 28 workflow kinds of the table plus the 5 record blocks.
  EXPECT_EQ(Before, 33u);
  // The Id is written in lower case on purpose: it must still match TfwItemBlock and replace its
  // entry instead of adding a 34th.
  RegisterDiagramControl(u"tfwitemblock", [](TComponent* O) { return std::make_unique<TfwItemBlock>(O); },
                         u"Variable Item", fwVariableCategory);
  std::vector<TfwDiagramControlKind> All = DiagramControlKinds();
  ASSERT_EQ(All.size(), Before);
  EXPECT_EQ(std::count_if(All.begin(), All.end(), [](const auto& K) { return K.Caption == u"Variable Item"; }), 1);
  TfwDiagramControlKind Item;
  ASSERT_TRUE(FindDiagramControlKind(u"TfwItemBlock", Item));
  EXPECT_EQ(Item.Caption, u"Variable Item");
  EXPECT_EQ(Item.Category, fwVariableCategory);
  // Places 0 to 27 are the workflow kinds and 28 is TfwCommentBlock, so the item block still
  // stands at 29. Having changed category, it leaves 4 kinds in the unused one.
  EXPECT_EQ(All[29].Caption, u"Variable Item");
  EXPECT_EQ(DiagramControlKinds(fwUnusedCategory).size(), 4u);
  // An empty Id is refused with an exception, since kinds are found by their Id.
  EXPECT_THROW(RegisterDiagramControl(u"", [](TComponent* O) { return std::make_unique<TfwItemBlock>(O); }, u"", u""),
               EComponentError);
}

TEST_F(WorkSurfaceBlocksTest, EachClassGivesItselfItsLook) {
  const TDiagramRestrictions None;
  const TDiagramRestrictions Warehouse{crNoRotation, crKeepRatio};
  const struct {
    // One row for each class: the size, pen, transparency, restrictions and first text cell it
    // must have straight after being made. A negative TextTop puts the text above the block.
    const char16_t* Id;
    int32_t Width, Height;  // 0: the surface's default size
    int32_t PenWidth;
    TColor PenColor;
    TPenStyle PenStyle;
    int32_t Transparency;
    TDiagramRestrictions Restrictions;
    const char16_t* Text;
    double TextTop;
  } Cases[] = {
      {u"TfwRectangleBlock", 0, 0, 3, clBlack, psSolid, 20, None, u"", 0},
      {u"TfwEllipseBlock", 0, 0, 3, clBlack, psSolid, 20, None, u"", 0},
      {u"TfwTextBlock", 0, 0, 0, clBlack, psClear, 20, None, u"", 0},
      {u"TfwPersonBlock", 0, 0, 3, clBlack, psSolid, 20, TDiagramRestrictions{crNoRotation, crKeepRatio}, u"", 0},
      {u"TfwProcessingBlock", 200, 100, 3, clBlack, psSolid, 20, None, u"", 0},
      {u"TfwControlPointBlock", 24, 24, 1, clBlack, psSolid, 20, Warehouse, u"CCP", -70},
      {u"TfwElectricityBlock", 50, 30, 5, clRed, psSolid, 0, Warehouse, u"LX", -20},
      {u"TfwWaterBlock", 50, 30, 4, clBlue, psDash, 20, Warehouse, u"WATER", -20},
      {u"TfwAirBlock", 50, 30, 3, clGreen, psDot, 20, Warehouse, u"AIR", -20},
      {u"TfwNamedAreaBlock", 100, 100, 0, clBlack, psSolid, 20, TDiagramRestrictions{crNoRotation}, u"", 0},
  };
  // A bare block supplies the default size that a 0 in the table stands for, so the table does not
  // repeat that size as a number.
  const TDiagramBlock Plain(nullptr);
  for (const auto& C : Cases) {
    SCOPED_TRACE(U8(C.Id));
    auto* B = dynamic_cast<TDiagramBlock*>(AddKind(C.Id));
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(B->BoundsRect().Width(), C.Width ? C.Width : Plain.BoundsRect().Width());
    EXPECT_EQ(B->BoundsRect().Height(), C.Height ? C.Height : Plain.BoundsRect().Height());
    EXPECT_EQ(B->Pen().Width, C.PenWidth);
    EXPECT_EQ(B->Pen().Color, C.PenColor);
    EXPECT_EQ(B->Pen().Style, C.PenStyle);
    EXPECT_EQ(B->Transparency(), C.Transparency);
    EXPECT_EQ(B->Restrictions(), C.Restrictions);
    // Fatal, because the checks below read cell 0.
    ASSERT_GE(B->TextCellCount(), 1);
    EXPECT_EQ(B->TextCells(0).Text, C.Text);
    EXPECT_DOUBLE_EQ(B->TextCells(0).Top, C.TextTop);
  }
  auto* Text = dynamic_cast<TDiagramBlock*>(AddKind(u"TfwTextBlock"));
  EXPECT_EQ(Text->MinWidth(), 40);
  EXPECT_EQ(Text->MinHeight(), 40);
  auto* Ellipse = dynamic_cast<TDiagramBlock*>(AddKind(u"TfwEllipseBlock"));
  EXPECT_EQ(Ellipse->Shape(), bsEllipse);
  // The block defaults on the first text cell: the whole block, no clipping, wrapped, centred.
  const TTextCell& Cell = Ellipse->TextCells(0);
  EXPECT_DOUBLE_EQ(Cell.Width, 100);
  EXPECT_DOUBLE_EQ(Cell.Height, 100);
  EXPECT_FALSE(Cell.Clip);
  EXPECT_TRUE(Cell.WordWrap);
  EXPECT_EQ(Cell.Alignment, chCenter);
  EXPECT_EQ(Cell.VertAlign, cvCenter);
  EXPECT_TRUE(Cell.Visible);

  auto* CCP = dynamic_cast<TDiagramBlock*>(AddKind(u"TfwControlPointBlock"));
  EXPECT_EQ(CCP->Brush(), (TDiagramBrush{clRed, bsSolid, hsNone}));
  // The selected brush equals the normal one, so selecting the point does not change its fill.
  EXPECT_EQ(CCP->SelBrush(), (TDiagramBrush{clRed, bsSolid, hsNone}));
  EXPECT_EQ(CCP->TextCells(0).FontColor, clMaroon);
  EXPECT_TRUE(CCP->TextCells(0).FontStyle.Contains(fsBold));
  auto* Water = dynamic_cast<TDiagramBlock*>(AddKind(u"TfwWaterBlock"));
  EXPECT_EQ(Water->Brush().Style, bsClear);
  EXPECT_EQ(Water->TextCells(0).FontColor, clBlue);
  auto* Area = dynamic_cast<TDiagramBlock*>(AddKind(u"TfwNamedAreaBlock"));
  EXPECT_EQ(Area->Brush(), (TDiagramBrush{static_cast<TColor>(0xF0CAA6), bsSolid, hsDiagCross}));
  EXPECT_EQ(Area->SelBrush(), Area->Brush());
  EXPECT_EQ(Area->MinWidth(), 40);
  EXPECT_FALSE(Area->TextCells(0).Clip);

  // Lines: pen 2, selection pen 4, transparency 20, whatever their course.
  for (const char16_t* Id : {u"TfwSimpleLine", u"TfwBezierLine", u"TfwArcLine", u"TfwRightAngleLine"}) {
    auto* L = dynamic_cast<TDiagramLine*>(AddKind(Id));
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(L->Pen().Width, 2);
    EXPECT_EQ(L->SelectedPen().Width, 4);
    EXPECT_EQ(L->Transparency(), 20);
  }
  // Both helpers must accept null and do nothing that fails.
  SetBlockDefaults(nullptr);
  SetLineDefaults(nullptr);
}

TEST_F(WorkSurfaceBlocksTest, TheOwnOutlinesSpanTheirBlocks) {
  // The block is 200 × 100 pixels, so an outline unit is 2 pixels across and 1 down: the outline's
  // corner (25, 30) lies at (90, 60) on the diagram.
  auto* Processing = AddBlock<TfwProcessingBlock>(Bounds(40, 30, 200, 100));
  TDiagramPath Box;
  Processing->GetBlockPath(Box);
  EXPECT_EQ(Box.FillMode(), fmWinding);
  std::vector<TDot> Points;
  for (const auto& C : Box.Commands())
    if (C.Kind == TDiagramPath::pkLine) {
      // Each line command carries its start and its end, and the start usually repeats the
      // previous end. Dropping the repeat lists each corner once, twelve in all.
      if (Points.empty() || !(Points.back() == C.P[0])) Points.push_back(C.P[0]);
      Points.push_back(C.P[1]);
    }
  EXPECT_EQ(Points, (std::vector<TDot>{{0, 30}, {25, 30}, {25, 0}, {75, 0}, {75, 30}, {100, 30}, {100, 70}, {75, 70},
                                       {75, 100}, {25, 100}, {25, 70}, {0, 70}}));
  // The last side, from (0, 70) back to (0, 30), is drawn by the close command and so is missing
  // from the corner list.
  EXPECT_EQ(Box.Commands().back().Kind, TDiagramPath::pkClose);
  TRect Shown = Processing->DisplayRect();
  EXPECT_LE(Shown.Left, 40);
  EXPECT_LE(Shown.Top, 30);
  EXPECT_GE(Shown.Right, 240);
  EXPECT_GE(Shown.Bottom, 130);
  // The shown area may reach past the right edge at 240 by no more than the pen width of 3.
  EXPECT_LE(Shown.Right, 240 + 3);
  EXPECT_EQ(Diagram->ControlAt(TDot{140, 80}), Processing);

  // Every other own outline stays in its box apart from the curves' controls.
  for (const TfwDiagramControlKind& K : DiagramControlKinds(fwWorkflowCategory)) {
    auto* B = dynamic_cast<TDiagramBlock*>(AddKind(K.Id));
    // The category also holds lines, which have no block path; the cast gives null for them.
    if (B == nullptr) continue;
    TDiagramPath Path;
    B->GetBlockPath(Path);
    EXPECT_FALSE(Path.Empty()) << U8(K.Id);
    for (const auto& C : Path.Commands())
      if (C.Kind == TDiagramPath::pkLine)
        for (int I = 0; I < 2; ++I) {
          EXPECT_GE(C.P[I].X, 0) << U8(K.Id);
          EXPECT_LE(C.P[I].X, 100) << U8(K.Id);
          EXPECT_GE(C.P[I].Y, 0) << U8(K.Id);
          EXPECT_LE(C.P[I].Y, 100) << U8(K.Id);
        }
  }
}

TEST_F(WorkSurfaceBlocksTest, TheFlexibleTKeepsItsShaftWithinBoundsUnderTheHandle) {
  // 100 × 100 pixels: a pixel is an outline unit.
  auto* T = AddBlock<TfwFlexibleTBlock>(Bounds(200, 150, 100, 100));
  // The handle sits at the shaft's end on its upper edge: x is the length, y is 50 less half the
  // width. With 60 and 40 that is (60, 30).
  EXPECT_DOUBLE_EQ(T->ShaftLength(), 60);
  EXPECT_DOUBLE_EQ(T->ShaftWidth(), 40);
  ASSERT_EQ(T->LinkPointCount(), 2);
  EXPECT_EQ(T->LinkPoints(0), (TLinkPoint{0, 50, loLeft}));
  EXPECT_EQ(T->LinkPoints(1), (TLinkPoint{100, 50, loRight}));
  EXPECT_EQ(T->LinkPointPos(0), (TDot{200, 200}));
  EXPECT_EQ(T->LinkPointPos(1), (TDot{300, 200}));
  EXPECT_EQ(T->CustomHandle(0), (TDot{60, 30}));

  // While the handle is held the outline shows the provisional shaft and nothing is stored yet.
  T->CustomHandleMoved(0, TDot{10, 5}, false);
  EXPECT_DOUBLE_EQ(T->ShaftLength(), 60);
  // Moving by 10, 5 lengthens the shaft to 70. The width loses twice the vertical move, as both
  // edges close in on the middle: 40 - 10 = 30, so the handle's y is 50 - 15 = 35.
  EXPECT_EQ(T->CustomHandle(0), (TDot{70, 35}));
  TDiagramPath Provisional;
  T->GetBlockPath(Provisional);
  EXPECT_EQ(Provisional.Commands()[1].P[1], (TDot{70, 35}));
  // Releasing with no offset ends on 60 and not 70, so the offset counts from the stored shaft,
  // not from the provisional one.
  T->CustomHandleMoved(0, TDot{0, 0}, true);
  EXPECT_DOUBLE_EQ(T->ShaftLength(), 60);

  // Each drag starts from the result of the one before. Length 70 + 100 is held at 95; then 95 -
  // 50 gives 45 and the width grows by 20 to 50; last, 50 - 60 would be negative and is held at 5.
  const struct {
    int32_t DX, DY;
    double Length, Width;
  } Drags[] = {{10, 5, 70, 30}, {100, 0, 95, 30}, {-50, -10, 45, 50}, {30, 30, 75, 5}};
  for (const auto& D : Drags) {
    DragHandle(T, D.DX, D.DY);
    EXPECT_DOUBLE_EQ(T->ShaftLength(), D.Length) << D.DX << "," << D.DY;
    EXPECT_DOUBLE_EQ(T->ShaftWidth(), D.Width) << D.DX << "," << D.DY;
    // Dragging the handle must reshape the outline only, never move or resize the block.
    EXPECT_EQ(T->BoundsRect(), Bounds(200, 150, 100, 100));
    EXPECT_EQ(T->CustomHandle(0), (TDot{D.Length, 50 - D.Width / 2}));
  }

  T->SetShaftLength(60);
  // Lowering the maximum cuts the stored length at once, from 60 to 50, and a later
  // SetShaftLength(120) is held to the same limit.
  T->SetMaxShaftLength(50);
  EXPECT_DOUBLE_EQ(T->ShaftLength(), 50);
  T->SetShaftLength(120);
  EXPECT_DOUBLE_EQ(T->ShaftLength(), 50);
  // The last drag left the width at 5, so raising the minimum to 20 lifts it at once.
  T->SetMinShaftWidth(20);
  EXPECT_DOUBLE_EQ(T->ShaftWidth(), 20);
  T->SetShaftWidth(1);
  EXPECT_DOUBLE_EQ(T->ShaftWidth(), 20);
  // Bounds that cross leave the minimum in charge, as the setters apply the maximum first.
  T->SetMaxShaftWidth(10);
  EXPECT_DOUBLE_EQ(T->ShaftWidth(), 20);
  // With the bounds back in order, 5 to 10, a width of 8 is taken as given.
  T->SetMinShaftWidth(5);
  T->SetShaftWidth(8);
  EXPECT_DOUBLE_EQ(T->ShaftWidth(), 8);
  ASSERT_EQ(T->LinkPointCount(), 2);
  EXPECT_EQ(T->LinkPoints(1), (TLinkPoint{100, 50, loRight}));
}

TEST_F(WorkSurfaceBlocksTest, ThePolygonInsetFollowsItsHandleWithinHalfTheBlock) {
  auto* P = AddBlock<TfwFlexiblePolygonBlock>(Bounds(200, 150, 100, 100));
  EXPECT_DOUBLE_EQ(P->PolyLen(), 20);
  // The handle lies at 100 less the inset, at a fixed height of 90, so the inset of 20 puts it at
  // x = 80.
  EXPECT_EQ(P->CustomHandle(0), (TDot{80, 90}));
  // Unlike the T, the result does not build on the former inset: every row equals 50 less half of
  // DX + DY, held between 0 and 50. So 10, 20 gives 50 - 15 = 35; -100, -40 gives 120, held at 50;
  // 60, 60 gives -10, held at 0; and 40, 0 gives 30.
  const struct {
    int32_t DX, DY;
    double Inset;
  } Drags[] = {{10, 20, 35}, {-100, -40, 50}, {60, 60, 0}, {40, 0, 30}};
  for (const auto& D : Drags) {
    DragHandle(P, D.DX, D.DY);
    EXPECT_DOUBLE_EQ(P->PolyLen(), D.Inset) << D.DX << "," << D.DY;
    // After the release the provisional inset is no longer in use, and the path shows the stored
    // one.
    EXPECT_FALSE(P->UseTempPolyLen());
    TDiagramPath Path;
    P->GetBlockPath(Path);
    EXPECT_EQ(Path.Commands()[1].P[1], (TDot{100, 0}));
    EXPECT_EQ(P->CustomHandle(0), (TDot{100 - D.Inset, 90}));
  }
}

TEST_F(WorkSurfaceBlocksTest, CurvedLinesRunTheirOwnCourseAndAreHitAlongIt) {
  auto* From = AddBlock<TfwRectangleBlock>(Bounds(100, 100, 60, 40));
  auto* To = AddBlock<TfwRectangleBlock>(Bounds(400, 300, 60, 40));
  auto* Right = Make<TfwRightAngleLine>(Diagram);
  Right->SetDiagram(Diagram);
  // Link point 1 of From is the middle of its right side, (160, 120), and link point 3 of To the
  // middle of its left side, (400, 320). The line turns halfway across, at x = (160 + 400) / 2 =
  // 280.
  Right->Join(0, From, 1);
  Right->Join(1, To, 3);
  TDiagramPath Course;
  Right->GetLinePath(Course);
  std::vector<TDot> Points;
  for (const auto& C : Course.Commands())
    if (C.Kind == TDiagramPath::pkLine) {
      // Drops the start of a leg when it repeats the end of the leg before, leaving the four
      // turning points.
      if (Points.empty() || !(Points.back() == C.P[0])) Points.push_back(C.P[0]);
      Points.push_back(C.P[1]);
    }
  EXPECT_EQ(Points, (std::vector<TDot>{{160, 120}, {280, 120}, {280, 320}, {400, 320}}));
  // A point on the vertical leg hits the line; the straight way between the ends does not.
  EXPECT_EQ(Diagram->ControlAt(TDot{281, 220}), Right);
  EXPECT_EQ(Diagram->ControlAt(TDot{340, 250}), nullptr);
  EXPECT_LE(Right->DisplayRect().Left, 160);
  EXPECT_GE(Right->DisplayRect().Bottom, 320);

  auto* Arc = Make<TfwArcLine>(Diagram);
  Arc->SetDiagram(Diagram);
  Arc->SetEndPoint(0, TDot{500, 100});
  Arc->SetEndPoint(1, TDot{700, 300});
  TDiagramPath ArcCourse;
  Arc->GetLinePath(ArcCourse);
  // The arc is a single curve command, so index 0 below is the whole course.
  ASSERT_EQ(ArcCourse.Commands().size(), 1u);
  EXPECT_EQ(ArcCourse.Commands()[0].Kind, TDiagramPath::pkBezier);
  // The quarter ellipse bulges towards (700, 100): its middle lies near 500 + 200·0.707, 100 + 200·0.293.
  EXPECT_EQ(Diagram->ControlAt(TDot{641, 159}), Arc);
  // The middle of the straight chord, (600, 200), must miss, which shows that hits follow the
  // curve and not the ends.
  EXPECT_EQ(Diagram->ControlAt(TDot{600, 200}), nullptr);
}

TEST_F(WorkSurfaceBlocksTest, ADiagramOfEveryKindReadsBackAndShows) {
  int32_t X = 20, Y = 40;
  std::vector<TDiagramBlock*> Blocks;
  for (const TfwDiagramControlKind& K : DiagramControlKinds(fwWorkflowCategory)) {
    TDiagramControl* C = AddKind(K.Id);
    if (auto* B = dynamic_cast<TDiagramBlock*>(C)) {
      // Sizes are capped at 110 × 90 to fit a grid with steps of 140. X runs 20, 160 and so on to
      // 720, then wraps: six blocks a row, four rows for the 24 blocks, all inside the 900 × 700
      // form.
      B->SetBounds(X, Y, std::min(B->BoundsRect().Width(), 110), std::min(B->BoundsRect().Height(), 90));
      // Only blocks without text are labelled with their caption; one that brings its own, such as
      // CCP, keeps it.
      if (B->TextCellCount() > 0 && B->TextCells(0).Text.empty()) {
        TTextCell Cell = B->TextCells(0);
        Cell.Text = K.Caption;
        B->SetTextCells(0, Cell);
      }
      Blocks.push_back(B);
      X += 140;
      if (X > 760) {
        X = 20;
        Y += 140;
      }
    }
  }
  int32_t LineIndex = 0;
  for (int32_t I = 0; I < Diagram->ControlCount(); ++I)
    if (auto* L = dynamic_cast<TDiagramLine*>(Diagram->Controls(I))) {
      L->Join(0, Blocks[LineIndex], 1);
      L->Join(1, Blocks[LineIndex + 5], 3);
      ++LineIndex;
    }
  // The 28 workflow kinds less the 4 lines. The fixed places used below follow the palette with
  // the lines left out: the flexible T at 16, the polygon at 17 and the control point at 19.
  ASSERT_EQ(Blocks.size(), 24u);
  auto* T = dynamic_cast<TfwFlexibleTBlock*>(Blocks[16]);
  auto* Polygon = dynamic_cast<TfwFlexiblePolygonBlock*>(Blocks[17]);
  ASSERT_NE(T, nullptr);
  ASSERT_NE(Polygon, nullptr);
  // Values other than the defaults are set, so that finding them after the load shows they came
  // from the text.
  T->SetMaxShaftLength(80);
  T->SetShaftLength(70);
  T->SetShaftWidth(30);
  T->SetAngle(90);
  // At 100 × 100 pixels the drag is measured in outline units: 50 less half of 10 + 10 gives the
  // inset of 40.
  Polygon->SetBounds(Polygon->BoundsRect().Left, Polygon->BoundsRect().Top, 100, 100);
  DragHandle(Polygon, 10, 10);
  ASSERT_DOUBLE_EQ(Polygon->PolyLen(), 40);
  // Without this the polygon would be drawn as selected in the picture.
  Diagram->UnselectAll();
  std::string Shot = Screenshot(Diagram, "worksurface-palette");
  QImage Image(QString::fromStdString(Shot));
  ASSERT_FALSE(Image.isNull());
  // The control point's red fill shows at its middle.
  TRect CCP = Blocks[19]->BoundsRect();
  QColor Red = Image.pixelColor((CCP.Left + CCP.Right) / 2 + 3, (CCP.Top + CCP.Bottom) / 2 + 3);
  // The limits are loose because the fill has a transparency of 20, so its red is mixed with what
  // lies beneath.
  EXPECT_GT(Red.red(), 200);
  EXPECT_LT(Red.green(), 120);

  std::u16string Text = Diagram->SaveToText();
  TDiagram* Back = Make<TDiagram>(Form);
  Back->LoadFromText(Text);
  // The loader lists the classes it could not make; an empty list means every kind was found in
  // the registry.
  EXPECT_TRUE(Back->SkippedClasses().empty());
  // Fatal, because the loop and the lookups by index below rely on both diagrams holding the same
  // controls in the same order.
  ASSERT_EQ(Back->ControlCount(), Diagram->ControlCount());
  for (int32_t I = 0; I < Back->ControlCount(); ++I)
    EXPECT_EQ(Back->Controls(I)->ClassName(), Diagram->Controls(I)->ClassName()) << I;
  auto* T2 = dynamic_cast<TfwFlexibleTBlock*>(Back->Controls(Diagram->IndexOf(T)));
  ASSERT_NE(T2, nullptr);
  EXPECT_DOUBLE_EQ(T2->ShaftLength(), 70);
  EXPECT_DOUBLE_EQ(T2->ShaftWidth(), 30);
  EXPECT_DOUBLE_EQ(T2->MaxShaftLength(), 80);
  EXPECT_DOUBLE_EQ(T2->Angle(), 90);
  EXPECT_EQ(T2->LinkPointCount(), 2);
  auto* P2 = dynamic_cast<TfwFlexiblePolygonBlock*>(Back->Controls(Diagram->IndexOf(Polygon)));
  ASSERT_NE(P2, nullptr);
  // The saved polygon had an inset of 40, but the one read back has the default 20: the inset is
  // not carried by the text, while the T's shaft values are.
  EXPECT_DOUBLE_EQ(P2->PolyLen(), 20);

  // A damaged shaft value is refused as a faulty text.
  std::u16string Damaged = Text;
  size_t At = Damaged.find(u"ShaftLength 70");
  ASSERT_NE(At, std::u16string::npos);
  // The 14 characters are the length of "ShaftLength 70". SetShaftLength would hold a value that
  // is too large to the maximum, but the loader throws instead.
  Damaged.replace(At, 14, u"ShaftLength 5000");
  EXPECT_THROW(Back->LoadFromText(Damaged), EDiagramText);
}

}  // namespace
}  // namespace kvr::test
