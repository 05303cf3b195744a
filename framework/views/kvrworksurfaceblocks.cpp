/*
 * Builds and draws the shapes and lines of a work surface and keeps the list of kinds from which
 * they can be made. The Register… groups feed RegisterDiagramControl, which stores a factory both
 * in the class registry and in a locked list here; the lookups hand out copies from that list. A
 * made object gets its look in its constructor, where shared defaults, if used, come first and the
 * class's own settings then override them. Its outline is asked for later through GetBlockPath or
 * GetLinePath, block outlines in a 100-unit box that is independent of the real size. The two
 * flexible blocks also keep provisional values, so that outline and handle follow a drag before
 * the result is stored.
 */
#include "framework/views/kvrworksurfaceblocks.h"

#include "platform/component/cmpcomponent.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace kvr {

namespace {

// A function-local static is created at first use, so a registration that runs during another
// unit's static initialisation still finds a constructed mutex.
std::mutex& WorkSurfaceKindsLock() {
  static std::mutex Lock;
  return Lock;
}
// Returns the list by reference without locking. Hold WorkSurfaceKindsLock for as long as the
// reference or an element of it is used, since a registration may reallocate the vector.
std::vector<TfwDiagramControlKind>& WorkSurfaceKinds() {
  static std::vector<TfwDiagramControlKind> Kinds;
  return Kinds;
}

// Captures nothing, so the factory stays valid for the life of the program and can be copied
// freely into both registries.
template <class T>
TComponentFactory WorkSurfaceFactory() {
  return [](TComponent* Owner) { return std::make_unique<T>(Owner); };
}

// The name passed must equal T's ClassName(): kinds are streamed under it, and a different
// spelling would leave a written diagram text without a matching kind.
template <class T>
void RegisterWorkflow(std::u16string_view aClassName, std::u16string_view aCaption) {
  RegisterDiagramControl(aClassName, WorkSurfaceFactory<T>(), aCaption, fwWorkflowCategory);
}

// Works on a by-value copy, so the pen's colour and style survive and only the width changes.
TDiagramPenStyle PenWithWidth(TDiagramPenStyle Pen, int32_t Width) {
  Pen.Width = Width;
  return Pen;
}

// Takes the corners without repeating the first one; closing the figure adds the last edge back to
// it.
void AddFigure(TDiagramPath& Path, const std::vector<TDot>& Points) {
  Path.StartFigure();
  Path.AddLines(Points);
  Path.CloseFigure();
}

// A warehouse block's label: the first text cell above the block, ending at its top edge.
TTextCell WarehouseLabel(const std::u16string& Text, double Top, TColor FontColor) {
  // All values are per cent of the block. With Top = -70 the height becomes 70, so the cell spans
  // -70 to 0 and bottom alignment puts the text right above the block. Left -100 and width 300
  // span -100 to 200, centred on the block's middle at 50, which leaves a small block room for a
  // label wider than itself. Top must be negative, or the height would not be positive.
  TTextCell C;
  C.Text = Text;
  C.Top = Top;
  C.Height = -Top;
  C.Left = -100;
  C.Width = 300;
  C.VertAlign = cvBottom;
  C.Clip = false;
  C.WordWrap = false;
  C.FontColor = FontColor;
  return C;
}

// Replaces cell 0 instead of adding another, so applying defaults and then a label leaves one
// cell, not two texts over each other.
void SetFirstCell(TDiagramBlock& Block, const TTextCell& Cell) {
  if (Block.TextCellCount() == 0) Block.AddTextCell(Cell);
  else Block.SetTextCells(0, Cell);
}

// Shared by the warehouse blocks drawn as symbols; the named area sets its own restrictions
// because it may be stretched freely.
const TDiagramRestrictions WarehouseRestrictions{crNoRotation, crKeepRatio};

}  // namespace

// ---- the registry

void RegisterDiagramControl(std::u16string_view aId, TComponentFactory aFactory, std::u16string_view aCaption,
                            std::u16string_view aCategory) {
  // Checked before either registry is touched, so a refused call leaves both unchanged.
  if (aId.empty() || !aFactory) throw EComponentError(u"A diagram control kind needs an identifier and a factory");
  // Runs before the lock is taken, so the two registries' locks are not nested here. It also has
  // to precede the next statement, which moves aFactory away.
  RegisterClass(aId, aFactory);
  TfwDiagramControlKind Kind{std::u16string(aId), std::u16string(aCaption.empty() ? aId : aCaption),
                             std::u16string(aCategory), std::move(aFactory)};
  // The search and the append share one lock; released between them, two threads could both miss
  // the same identifier and add it twice.
  std::lock_guard<std::mutex> Guard(WorkSurfaceKindsLock());
  std::vector<TfwDiagramControlKind>& Kinds = WorkSurfaceKinds();
  for (TfwDiagramControlKind& K : Kinds)
    if (SameName(K.Id, aId)) {
      // Overwriting in place keeps the position in the list, and with it the order callers see.
      // The stored Id takes the spelling of the later call.
      K = std::move(Kind);
      return;
    }
  Kinds.push_back(std::move(Kind));
}

// Returns copies made under the lock, so a caller may walk the result while other kinds are
// registered. Unlike identifiers, categories are compared exactly, including case.
std::vector<TfwDiagramControlKind> DiagramControlKinds(std::u16string_view aCategory) {
  std::lock_guard<std::mutex> Guard(WorkSurfaceKindsLock());
  std::vector<TfwDiagramControlKind> Out;
  for (const TfwDiagramControlKind& K : WorkSurfaceKinds())
    if (aCategory.empty() || K.Category == aCategory) Out.push_back(K);
  return Out;
}

// Fills aKind with a copy, factory included, that stays usable after the kind is unregistered.
// When nothing matches, aKind keeps its former content.
bool FindDiagramControlKind(std::u16string_view aId, TfwDiagramControlKind& aKind) {
  std::lock_guard<std::mutex> Guard(WorkSurfaceKindsLock());
  for (const TfwDiagramControlKind& K : WorkSurfaceKinds())
    if (SameName(K.Id, aId)) {
      aKind = K;
      return true;
    }
  return false;
}

void UnregisterAllDiagramControls() {
  std::lock_guard<std::mutex> Guard(WorkSurfaceKindsLock());
  WorkSurfaceKinds().clear();
}

// The order of the calls in this and the following groups is the order in which
// DiagramControlKinds lists the kinds, so moving a line moves its entry. Running a group twice
// adds nothing, because known identifiers are updated in place.
void RegisterBasicBlockObjects() {
  RegisterWorkflow<TfwRectangleBlock>(u"TfwRectangleBlock", u"Block");
  RegisterWorkflow<TfwEllipseBlock>(u"TfwEllipseBlock", u"Elipse");
  RegisterWorkflow<TfwTextBlock>(u"TfwTextBlock", u"Text");
  RegisterWorkflow<TfwNoteBlock>(u"TfwNoteBlock", u"Note");
  RegisterWorkflow<TfwCircleEndsBlock>(u"TfwCircleEndsBlock", u"Circle Ends");
  RegisterWorkflow<TfwFlowDataBlock>(u"TfwFlowDataBlock", u"Data");
  RegisterWorkflow<TfwFlowDocumentBlock>(u"TfwFlowDocumentBlock", u"Document");
  RegisterWorkflow<TfwCubeBlock>(u"TfwCubeBlock", u"Cube");
  RegisterWorkflow<TfwCylinderBlock>(u"TfwCylinderBlock", u"Cylinder");
}

void RegisterLineObjects() {
  RegisterWorkflow<TfwSimpleLine>(u"TfwSimpleLine", u"Line");
  RegisterWorkflow<TfwBezierLine>(u"TfwBezierLine", u"Bezier-Arc");
  RegisterWorkflow<TfwArcLine>(u"TfwArcLine", u"Arc");
  RegisterWorkflow<TfwRightAngleLine>(u"TfwRightAngleLine", u"Right-Angle-Line");
  RegisterWorkflow<TfwPersonBlock>(u"TfwPersonBlock", u"Person");
}

void RegisterArrowObjects() {
  RegisterWorkflow<TfwStandardArrowBlock>(u"TfwStandardArrowBlock", u"StandardArrow");
  RegisterWorkflow<TfwDoubleArrowBlock>(u"TfwDoubleArrowBlock", u"DoubleArrow");
  RegisterWorkflow<TfwCornerSingleArrowBlock>(u"TfwCornerSingleArrowBlock", u"CornerArrow");
  RegisterWorkflow<TfwCornerDoubleArrowBlock>(u"TfwCornerDoubleArrowBlock", u"CornerDoubleArrow");
  RegisterWorkflow<TfwBlockSingleArrowBlock>(u"TfwBlockSingleArrowBlock", u"BlockSingleArrow");
  RegisterWorkflow<TfwBlockDoubleArrowBlock>(u"TfwBlockDoubleArrowBlock", u"BlockDoubleArrow");
}

void RegisterMachineObjects() {
  RegisterWorkflow<TfwFlexibleTBlock>(u"TfwFlexibleTBlock", u"Flexible \"T\"");
  RegisterWorkflow<TfwFlexiblePolygonBlock>(u"TfwFlexiblePolygonBlock", u"Flexible Polygon");
  RegisterWorkflow<TfwProcessingBlock>(u"TfwProcessingBlock", u"Processing");
}

void RegisterWarehouseObjects() {
  RegisterWorkflow<TfwControlPointBlock>(u"TfwControlPointBlock", u"Control Point");
  RegisterWorkflow<TfwAirBlock>(u"TfwAirBlock", u"Air");
  RegisterWorkflow<TfwWaterBlock>(u"TfwWaterBlock", u"Water");
  RegisterWorkflow<TfwElectricityBlock>(u"TfwElectricityBlock", u"Electricity");
  RegisterWorkflow<TfwNamedAreaBlock>(u"TfwNamedAreaBlock", u"Named Area");
}

void RegisterWorkflowObjects() {
  RegisterBasicBlockObjects();
  RegisterLineObjects();
  RegisterArrowObjects();
  RegisterMachineObjects();
  RegisterWarehouseObjects();
}

// ---- the standard looks

void SetBlockDefaults(TDiagramBlock* aBlock) {
  if (aBlock == nullptr) return;
  // Starts from the existing cell, so its text, font and other settings survive and only the
  // members set below change.
  TTextCell Cell = aBlock->TextCellCount() > 0 ? aBlock->TextCells(0) : TTextCell{};
  Cell.Width = 100;
  Cell.Height = 100;
  Cell.Clip = false;
  Cell.WordWrap = true;
  Cell.Alignment = chCenter;
  Cell.VertAlign = cvCenter;
  Cell.Visible = true;
  SetFirstCell(*aBlock, Cell);
  // Constructors that want another pen width must set it after this call, as the text block does
  // with 0 and the control point with 1.
  aBlock->SetPen(PenWithWidth(aBlock->Pen(), 3));
  aBlock->SetTransparency(20);
}

void SetLineDefaults(TDiagramLine* aLine) {
  if (aLine == nullptr) return;
  aLine->SetSelectedPen(PenWithWidth(aLine->SelectedPen(), 4));
  aLine->SetPen(PenWithWidth(aLine->Pen(), 2));
  aLine->SetTransparency(20);
}

// ---- basic blocks

TfwRectangleBlock::TfwRectangleBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetBlockDefaults(this);
  SetShape(bsRectangle);
}

TfwEllipseBlock::TfwEllipseBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetBlockDefaults(this);
  SetShape(bsEllipse);
}

TfwTextBlock::TfwTextBlock(TComponent* AOwner) : TTextBlock(AOwner) {
  SetBlockDefaults(this);
  // Has to follow SetBlockDefaults, which would set the width back to 3.
  SetPen(PenWithWidth(Pen(), 0));
  SetMinSize(40, 40);
}

TfwNoteBlock::TfwNoteBlock(TComponent* AOwner) : TDiagramBlock(AOwner) { SetBlockDefaults(this); }

void TfwNoteBlock::GetBlockPath(TDiagramPath& Path) const {
  AddFigure(Path, {{0, 0}, {80, 0}, {100, 20}, {100, 100}, {0, 100}});
  // A second, open figure draws the two crease lines. With the outline's slanted edge from (80, 0)
  // to (100, 20) they form the folded triangle.
  Path.StartFigure();
  Path.AddLines({{80, 0}, {80, 20}, {100, 20}});
}

TfwCircleEndsBlock::TfwCircleEndsBlock(TComponent* AOwner) : TDiagramBlock(AOwner) { SetBlockDefaults(this); }

void TfwCircleEndsBlock::GetBlockPath(TDiagramPath& Path) const {
  // Controls 4/3 of the end's depth out make each end reach the box's edge.
  Path.StartFigure();
  // Each end is 20 deep, so its controls lie 26.67 beyond the straight part. Half way along the
  // right curve x = 80/4 + 106.67 · 3/4 = 100, exactly the box's edge; the left end mirrors this
  // and reaches 0.
  Path.AddLine({20, 0}, {80, 0});
  Path.AddBezier({80, 0}, {106.67, 0}, {106.67, 100}, {80, 100});
  Path.AddLine({80, 100}, {20, 100});
  Path.AddBezier({20, 100}, {-6.67, 100}, {-6.67, 0}, {20, 0});
  Path.CloseFigure();
}

TfwFlowDataBlock::TfwFlowDataBlock(TComponent* AOwner) : TDiagramBlock(AOwner) { SetBlockDefaults(this); }

void TfwFlowDataBlock::GetBlockPath(TDiagramPath& Path) const {
  AddFigure(Path, {{20, 0}, {100, 0}, {80, 100}, {0, 100}});
}

TfwFlowDocumentBlock::TfwFlowDocumentBlock(TComponent* AOwner) : TDiagramBlock(AOwner) { SetBlockDefaults(this); }

void TfwFlowDocumentBlock::GetBlockPath(TDiagramPath& Path) const {
  Path.StartFigure();
  Path.AddLines({{0, 85}, {0, 0}, {100, 0}, {100, 85}});
  // Runs from right to left: the control at 65 lifts the right half and the one at 110 lowers the
  // left half. The controls only pull the curve, so its lowest point stays inside the box although
  // 110 lies outside.
  Path.AddBezier({100, 85}, {70, 65}, {30, 110}, {0, 85});
  Path.CloseFigure();
}

TfwCubeBlock::TfwCubeBlock(TComponent* AOwner) : TDiagramBlock(AOwner) { SetBlockDefaults(this); }

void TfwCubeBlock::GetBlockPath(TDiagramPath& Path) const {
  // The front, top and right faces are closed separately, so the inner edges are drawn too and not
  // just the silhouette. Neighbouring faces repeat the same corner points; change them together or
  // gaps appear.
  AddFigure(Path, {{0, 20}, {80, 20}, {80, 100}, {0, 100}});
  AddFigure(Path, {{0, 20}, {20, 0}, {100, 0}, {80, 20}});
  AddFigure(Path, {{80, 20}, {100, 0}, {100, 80}, {80, 100}});
}

TfwCylinderBlock::TfwCylinderBlock(TComponent* AOwner) : TDiagramBlock(AOwner) { SetBlockDefaults(this); }

void TfwCylinderBlock::GetBlockPath(TDiagramPath& Path) const {
  Path.StartFigure();
  Path.AddLine({0, 10}, {0, 90});
  // The rims are 10 deep with controls 13.33 out: half way, y = 90/4 + 103.33 · 3/4 = 100 at the
  // bottom, and likewise 0 at the top.
  Path.AddBezier({0, 90}, {0, 103.33}, {100, 103.33}, {100, 90});
  Path.AddLine({100, 90}, {100, 10});
  Path.AddBezier({100, 10}, {100, -3.33}, {0, -3.33}, {0, 10});
  Path.CloseFigure();
  Path.StartFigure();
  // The front half of the lid's rim, dipping to y = 20. It stays open because its back half is
  // already part of the outline above.
  Path.AddBezier({0, 10}, {0, 23.33}, {100, 23.33}, {100, 10});
}

// ---- lines

TfwSimpleLine::TfwSimpleLine(TComponent* AOwner) : TDiagramLine(AOwner) { SetLineDefaults(this); }

TfwBezierLine::TfwBezierLine(TComponent* AOwner) : TDiagramLine(AOwner) { SetLineDefaults(this); }

// For ends (0, 0) and (100, 40) both controls have x = 50, at y 0 and 40, which gives an S-curve.
// Ends at the same height give a straight line.
void TfwBezierLine::GetLinePath(TDiagramPath& Path) const {
  TDot A = EndPoint(0), B = EndPoint(1);
  double MidX = (A.X + B.X) / 2;
  Path.AddBezier(A, {MidX, A.Y}, {MidX, B.Y}, B);
}

TfwArcLine::TfwArcLine(TComponent* AOwner) : TDiagramLine(AOwner) { SetLineDefaults(this); }

void TfwArcLine::GetLinePath(TDiagramPath& Path) const {
  // The usual cubic approximation of a quarter ellipse.
  constexpr double K = 0.5523;
  TDot A = EndPoint(0), B = EndPoint(1);
  // For ends (0, 0) and (100, 100) the controls are (55.23, 0) and (100, 44.77). The differences
  // carry their sign, so the arc also works when end 1 lies to the left of or above end 0.
  Path.AddBezier(A, {A.X + K * (B.X - A.X), A.Y}, {B.X, B.Y - K * (B.Y - A.Y)}, B);
}

TfwRightAngleLine::TfwRightAngleLine(TComponent* AOwner) : TDiagramLine(AOwner) { SetLineDefaults(this); }

void TfwRightAngleLine::GetLinePath(TDiagramPath& Path) const {
  TDot A = EndPoint(0), B = EndPoint(1);
  double MidX = (A.X + B.X) / 2;
  // Ends (0, 0) and (100, 40) turn at (50, 0) and (50, 40). With equal heights the middle piece
  // has no length and the line is straight.
  Path.AddLines({A, {MidX, A.Y}, {MidX, B.Y}, B});
}

TfwPersonBlock::TfwPersonBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetBlockDefaults(this);
  SetRestrictions(TDiagramRestrictions{crNoRotation, crKeepRatio});
}

// Each limb starts its own figure, otherwise the strokes would be joined to each other. The trunk
// runs from the head's lowest point (50, 30) to (50, 65), where the legs meet.
void TfwPersonBlock::GetBlockPath(TDiagramPath& Path) const {
  Path.AddEllipse(35, 0, 30, 30);
  Path.StartFigure();
  Path.AddLine({50, 30}, {50, 65});
  Path.StartFigure();
  Path.AddLine({15, 45}, {85, 45});
  Path.StartFigure();
  Path.AddLines({{20, 100}, {50, 65}, {80, 100}});
}

// ---- arrows

TfwStandardArrowBlock::TfwStandardArrowBlock(TComponent* AOwner) : TDiagramBlock(AOwner) { SetBlockDefaults(this); }

void TfwStandardArrowBlock::GetBlockPath(TDiagramPath& Path) const {
  // Symmetrical about y = 50, the height of the tip; the shaft covers 30 to 70 and the head starts
  // at x = 60.
  AddFigure(Path, {{0, 30}, {60, 30}, {60, 0}, {100, 50}, {60, 100}, {60, 70}, {0, 70}});
}

TfwDoubleArrowBlock::TfwDoubleArrowBlock(TComponent* AOwner) : TDiagramBlock(AOwner) { SetBlockDefaults(this); }

void TfwDoubleArrowBlock::GetBlockPath(TDiagramPath& Path) const {
  AddFigure(Path, {{0, 50}, {30, 0}, {30, 30}, {70, 30}, {70, 0}, {100, 50}, {70, 100}, {70, 70}, {30, 70}, {30, 100}});
}

TfwCornerSingleArrowBlock::TfwCornerSingleArrowBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetBlockDefaults(this);
}

void TfwCornerSingleArrowBlock::GetBlockPath(TDiagramPath& Path) const {
  // Both arms are 30 thick: 20 to 50 in height for the horizontal one, 40 to 70 in width for the
  // vertical one. The downward head spans 20 to 90, so its tip at x = 55 is centred under its arm.
  AddFigure(Path, {{0, 20}, {70, 20}, {70, 65}, {90, 65}, {55, 100}, {20, 65}, {40, 65}, {40, 50}, {0, 50}});
}

TfwCornerDoubleArrowBlock::TfwCornerDoubleArrowBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetBlockDefaults(this);
}

void TfwCornerDoubleArrowBlock::GetBlockPath(TDiagramPath& Path) const {
  // The single corner arrow with a second head on the left. That head spans 0 to 70 in height, as
  // wide as the lower one, with its tip at y = 35, the middle of the horizontal arm.
  AddFigure(Path, {{0, 35}, {25, 0}, {25, 20}, {70, 20}, {70, 65}, {90, 65}, {55, 100}, {20, 65}, {40, 65},
                   {40, 50}, {25, 50}, {25, 70}});
}

TfwBlockSingleArrowBlock::TfwBlockSingleArrowBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetBlockDefaults(this);
}

void TfwBlockSingleArrowBlock::GetBlockPath(TDiagramPath& Path) const {
  AddFigure(Path, {{0, 0}, {70, 0}, {100, 50}, {70, 100}, {0, 100}});
}

TfwBlockDoubleArrowBlock::TfwBlockDoubleArrowBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetBlockDefaults(this);
}

void TfwBlockDoubleArrowBlock::GetBlockPath(TDiagramPath& Path) const {
  AddFigure(Path, {{0, 50}, {25, 0}, {75, 0}, {100, 50}, {75, 100}, {25, 100}});
}

// ---- flexible T

TfwFlexibleTBlock::TfwFlexibleTBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetBlockDefaults(this);
  // Drops whatever link points the base class made, so that indices 0 and 1 are surely the left
  // and right points UpdateLinkPoints expects.
  ClearLinkPoints();
  UpdateLinkPoints();
}

// Clamps before comparing, so a request beyond a bound the shaft already sits at changes nothing
// and causes no redraw. With the default maximum of 95, a request for 120 stores 95. Should the
// bounds cross, the minimum wins.
void TfwFlexibleTBlock::SetShaftLength(double Value) {
  Value = std::max(FMinShaftLength, std::min(FMaxShaftLength, Value));
  if (Value == FShaftLength) return;
  FShaftLength = Value;
  UpdateLinkPoints();
  Changed();
}

void TfwFlexibleTBlock::SetShaftWidth(double Value) {
  Value = std::max(FMinShaftWidth, std::min(FMaxShaftWidth, Value));
  if (Value == FShaftWidth) return;
  FShaftWidth = Value;
  UpdateLinkPoints();
  Changed();
}

// The outline does not depend on the bounds, so a redraw is needed only if the current length has
// to move; SetShaftLength then does it. The new bound must be stored first, because that setter
// clamps against it.
void TfwFlexibleTBlock::SetMinShaftLength(double Value) {
  if (Value == FMinShaftLength) return;
  FMinShaftLength = Value;
  if (FShaftLength < Value) SetShaftLength(Value);
}

void TfwFlexibleTBlock::SetMaxShaftLength(double Value) {
  if (Value == FMaxShaftLength) return;
  FMaxShaftLength = Value;
  if (FShaftLength > Value) SetShaftLength(Value);
}

void TfwFlexibleTBlock::SetMinShaftWidth(double Value) {
  if (Value == FMinShaftWidth) return;
  FMinShaftWidth = Value;
  if (FShaftWidth < Value) SetShaftWidth(Value);
}

void TfwFlexibleTBlock::SetMaxShaftWidth(double Value) {
  if (Value == FMaxShaftWidth) return;
  FMaxShaftWidth = Value;
  if (FShaftWidth > Value) SetShaftWidth(Value);
}

// Adds the missing points first, since the lines after that address them by index. Positions are
// then reset while each point keeps its orientation, and points beyond the first two are left
// alone.
void TfwFlexibleTBlock::UpdateLinkPoints() {
  if (LinkPointCount() < 1) AddLinkPoint(TLinkPoint{0, 50, loLeft});
  if (LinkPointCount() < 2) AddLinkPoint(TLinkPoint{100, 50, loRight});
  SetLinkPoints(0, TLinkPoint{0, 50, LinkPoints(0).Orientation});
  SetLinkPoints(1, TLinkPoint{100, 50, LinkPoints(1).Orientation});
}

void TfwFlexibleTBlock::GetBlockPath(TDiagramPath& Path) const {
  // During a drag the provisional pair is drawn; CustomHandle makes the same choice, which keeps
  // the handle on the outline's corner. The defaults 60 and 40 give a shaft from y 30 to 70 and a
  // bar from x 60 to 100.
  double L = FUseTempShaft ? FTempShaftLength : FShaftLength;
  double W = FUseTempShaft ? FTempShaftWidth : FShaftWidth;
  Path.Reset();
  Path.StartFigure();
  Path.AddLine({0, 50 - W / 2}, {L, 50 - W / 2});
  // Starts at (L, 0) although the last piece ended at (L, 50 - W / 2): the bar's left edge above
  // the shaft comes from the path joining consecutive pieces of one figure. The edge along y = 100
  // arises the same way.
  Path.AddLine({L, 0}, {100, 0});
  Path.AddLine({100, 0}, {100, 100});
  Path.AddLine({L, 100}, {L, 50 + W / 2});
  Path.AddLine({L, 50 + W / 2}, {0, 50 + W / 2});
  Path.CloseFigure();
}

TDot TfwFlexibleTBlock::CustomHandle(int32_t Index) const {
  (void)Index;
  double L = FUseTempShaft ? FTempShaftLength : FShaftLength;
  double W = FUseTempShaft ? FTempShaftWidth : FShaftWidth;
  return TDot{L, 50 - W / 2};
}

void TfwFlexibleTBlock::CustomHandleMoved(int32_t Index, TDot Delta, bool Final) {
  if (Index != 0) return;
  // Delta is applied to the stored shaft, which does not change until Final, so each call replaces
  // the previous provisional value instead of adding to it. The width factor is -2 because the
  // shaft is centred on y = 50: moving down by 5 turns width 40 into 30 and the corner from y 30
  // to 35, staying with the pointer.
  FTempShaftWidth = std::min(FMaxShaftWidth, std::max(FMinShaftWidth, FShaftWidth + FWidthDeltaFactor * Delta.Y));
  FTempShaftLength = std::min(FMaxShaftLength, std::max(FMinShaftLength, FShaftLength + FLengthDeltaFactor * Delta.X));
  // Switched off before the setters run, so the redraw they trigger already uses the stored shaft.
  FUseTempShaft = !Final;
  if (Final) {
    SetShaftWidth(FTempShaftWidth);
    SetShaftLength(FTempShaftLength);
  }
  // Needed on Final too: the setters stay silent when the value equals the stored one, yet the
  // outline must still leave its provisional form.
  Changed();
}

// With the values first, a length of 98 under a stored maximum of 100 would be cut to the default
// maximum of 95 on reading, before the larger bound arrived.
void TfwFlexibleTBlock::WriteProperties(TDiagramPropertyWriter& Writer) const {
  TDiagramBlock::WriteProperties(Writer);
  // Bounds before values, so that reading them back in order keeps the values.
  Writer.Add(u"MinShaftLength").Num(FMinShaftLength);
  Writer.Add(u"MaxShaftLength").Num(FMaxShaftLength);
  Writer.Add(u"MinShaftWidth").Num(FMinShaftWidth);
  Writer.Add(u"MaxShaftWidth").Num(FMaxShaftWidth);
  Writer.Add(u"ShaftLength").Num(FShaftLength);
  Writer.Add(u"ShaftWidth").Num(FShaftWidth);
}

bool TfwFlexibleTBlock::ReadProperty(const TDiagramProperty& Property) {
  using TSetter = void (TfwFlexibleTBlock::*)(double);
  // Maps each property name to its setter, so values read from a text pass through the same
  // clamping as values set in code. A property added to WriteProperties needs an entry here as
  // well.
  static const struct {
    const char16_t* Name;
    TSetter Setter;
  } Shafts[] = {{u"MinShaftLength", &TfwFlexibleTBlock::SetMinShaftLength},
                {u"MaxShaftLength", &TfwFlexibleTBlock::SetMaxShaftLength},
                {u"MinShaftWidth", &TfwFlexibleTBlock::SetMinShaftWidth},
                {u"MaxShaftWidth", &TfwFlexibleTBlock::SetMaxShaftWidth},
                {u"ShaftLength", &TfwFlexibleTBlock::SetShaftLength},
                {u"ShaftWidth", &TfwFlexibleTBlock::SetShaftWidth}};
  for (const auto& S : Shafts) {
    if (Property.Name != S.Name) continue;
    // The range test that follows is written as a negation so that a NaN, for which every
    // comparison is false, is refused too.
    double V = Property.NumberAt(0);
    // The outline is drawn in a 100-unit box; values far outside it are a damaged text.
    if (!(V >= -1000 && V <= 1000))
      throw EDiagramText(u"Diagram text, line " + IntToStr(Property.Line) + u": a value is out of range");
    (this->*S.Setter)(V);
    return true;
  }
  // Names not in the table belong to the base class, whose answer is passed on.
  return TDiagramBlock::ReadProperty(Property);
}

// ---- flexible polygon

TfwFlexiblePolygonBlock::TfwFlexiblePolygonBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetBlockDefaults(this);
}

void TfwFlexiblePolygonBlock::GetBlockPath(TDiagramPath& Path) const {
  double P = FUseTempPolyLen ? FTempPolyLen : FPolyLen;
  Path.Reset();
  Path.StartFigure();
  // An inset of 20 puts the lower corners at x 80 and 20. At 0 the outline is a rectangle, and at
  // 50 both corners meet at (50, 90) in a triangle.
  Path.AddLines({{0, 0}, {100, 0}, {100 - P, 90}, {P, 90}});
  Path.CloseFigure();
}

TDot TfwFlexiblePolygonBlock::CustomHandle(int32_t Index) const {
  (void)Index;
  // The lower right corner of the outline as drawn, provisional inset included, so the handle
  // moves along during a drag.
  return TDot{100 - (FUseTempPolyLen ? FTempPolyLen : FPolyLen), 90};
}

// Keeps the dragged inset apart from FPolyLen until Final, so the stored inset stays as it was
// during the drag. The limit of 50 keeps the lower corners from crossing.
void TfwFlexiblePolygonBlock::CustomHandleMoved(int32_t Index, TDot Delta, bool Final) {
  if (Index != 0) return;
  FTempPolyLen = std::clamp(50 - (Delta.X + Delta.Y) / 2, 0.0, 50.0);
  FUseTempPolyLen = !Final;
  if (Final) FPolyLen = FTempPolyLen;
  Changed();
}

// ---- processing

TfwProcessingBlock::TfwProcessingBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetBlockDefaults(this);
  // Only the size is replaced; the position comes from the current bounds, as in the warehouse
  // constructors.
  SetBounds(BoundsRect().Left, BoundsRect().Top, 200, 100);
}

void TfwProcessingBlock::GetBlockPath(TDiagramPath& Path) const {
  Path.SetFillMode(fmWinding);
  AddFigure(Path, {{0, 30}, {25, 30}, {25, 0}, {75, 0}, {75, 30}, {100, 30}, {100, 70}, {75, 70}, {75, 100},
                   {25, 100}, {25, 70}, {0, 70}});
}

// ---- warehouse

TfwControlPointBlock::TfwControlPointBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetBlockDefaults(this);
  SetBounds(BoundsRect().Left, BoundsRect().Top, 24, 24);
  SetBrush(TDiagramBrush{clRed, bsSolid, hsNone});
  // The same brush as the normal one, so the fill stays red while the block is selected.
  SetSelBrush(TDiagramBrush{clRed, bsSolid, hsNone});
  SetPen(PenWithWidth(Pen(), 1));
  TTextCell Label = WarehouseLabel(u"CCP", -70, clMaroon);
  Label.FontStyle = TFontStyles{fsBold};
  // Replaces the centred cell made by SetBlockDefaults, so the label stands above the circle
  // instead of inside it.
  SetFirstCell(*this, Label);
  SetRestrictions(WarehouseRestrictions);
}

void TfwControlPointBlock::GetBlockPath(TDiagramPath& Path) const {
  Path.SetFillMode(fmWinding);
  Path.StartFigure();
  Path.AddEllipse(0, 0, 100, 100);
  Path.CloseFigure();
  // Each bar of the cross is a figure of its own, otherwise the path would connect it to the piece
  // before.
  Path.StartFigure();
  Path.AddLine({0, 50}, {100, 50});
  Path.CloseFigure();
  Path.StartFigure();
  Path.AddLine({50, 0}, {50, 100});
  Path.CloseFigure();
}

TfwAirBlock::TfwAirBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetBounds(BoundsRect().Left, BoundsRect().Top, 50, 30);
  // The clear brush leaves the area around the waves unfilled, so only the strokes show.
  SetBrush(TDiagramBrush{clGreen, bsClear, hsNone});
  SetPen(TDiagramPenStyle{clGreen, 3, psDot});
  SetFirstCell(*this, WarehouseLabel(u"AIR", -20, clGreen));
  SetRestrictions(WarehouseRestrictions);
  SetTransparency(20);
}

void TfwAirBlock::GetBlockPath(TDiagramPath& Path) const {
  Path.StartFigure();
  // The controls lie outside the box at -50 and 140, but the curve itself only swings between
  // about 16 and 70. Pulling them in to the box would flatten the wave.
  Path.AddBezier({0, 40}, {25, -50}, {75, 140}, {100, 40});
  Path.StartFigure();
  Path.AddBezier({0, 60}, {25, -30}, {75, 170}, {100, 60});
  Path.CloseFigure();
}

TfwWaterBlock::TfwWaterBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetBounds(BoundsRect().Left, BoundsRect().Top, 50, 30);
  SetBrush(TDiagramBrush{clBlue, bsClear, hsNone});
  SetPen(TDiagramPenStyle{clBlue, 4, psDash});
  SetFirstCell(*this, WarehouseLabel(u"WATER", -20, clBlue));
  SetRestrictions(WarehouseRestrictions);
  SetTransparency(20);
}

void TfwWaterBlock::GetBlockPath(TDiagramPath& Path) const {
  Path.StartFigure();
  Path.AddBezier({0, 30}, {25, -20}, {75, 140}, {100, 30});
  Path.StartFigure();
  Path.AddBezier({0, 50}, {25, -40}, {75, 160}, {100, 50});
  Path.StartFigure();
  // The lowest of the three waves; it comes down to about y = 99, so moving it or its controls
  // further down would push it out of the box.
  Path.AddBezier({0, 70}, {25, -70}, {75, 180}, {100, 70});
  Path.CloseFigure();
}

TfwElectricityBlock::TfwElectricityBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetBounds(BoundsRect().Left, BoundsRect().Top, 50, 30);
  SetBrush(TDiagramBrush{clRed, bsClear, hsNone});
  SetPen(TDiagramPenStyle{clRed, 5, psSolid});
  SetFirstCell(*this, WarehouseLabel(u"LX", -20, clRed));
  SetRestrictions(WarehouseRestrictions);
}

void TfwElectricityBlock::GetBlockPath(TDiagramPath& Path) const {
  // Two peaks at y = 10 over a base at 70; closing the figure draws that base from the last point
  // back to the first.
  AddFigure(Path, {{0, 70}, {25, 10}, {50, 70}, {75, 10}, {100, 70}});
}

TfwNamedAreaBlock::TfwNamedAreaBlock(TComponent* AOwner) : TDiagramBlock(AOwner) {
  SetBounds(BoundsRect().Left, BoundsRect().Top, 100, 100);
  constexpr TColor SkyBlue = 0xF0CAA6;
  SetBrush(TDiagramBrush{SkyBlue, bsSolid, hsDiagCross});
  SetSelBrush(TDiagramBrush{SkyBlue, bsSolid, hsDiagCross});
  SetPen(PenWithWidth(Pen(), 0));
  SetShape(bsRectangle);
  // Starts from a fresh cell, not the existing one as SetBlockDefaults does, so nothing of a cell
  // the base class may have made is carried over.
  TTextCell Cell;
  Cell.Left = 0;
  Cell.Top = 0;
  Cell.Width = 100;
  Cell.Height = 100;
  Cell.Clip = false;
  Cell.WordWrap = true;
  Cell.Alignment = chCenter;
  Cell.VertAlign = cvCenter;
  Cell.Visible = true;
  SetFirstCell(*this, Cell);
  // The ratio is left free, unlike the other warehouse blocks, so an area can be stretched to the
  // region it names.
  SetRestrictions(TDiagramRestrictions{crNoRotation});
  SetMinSize(40, 40);
  SetTransparency(20);
}

}  // namespace kvr
