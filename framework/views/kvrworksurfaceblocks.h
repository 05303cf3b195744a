// The shapes and lines a designer draws on a work surface, the process-wide registry of diagram control
// kinds through which the tool bar offers them and a diagram text finds them again, and the two
// operations that give a new shape or line its standard look. Each class only sets its look; shapes the
// diagram surface has no kind for (note, flowchart, node, database, actor, arrows) and the machine and
// warehouse blocks draw their own outline in the 100 × 100 box, the curved lines their own course, and
// the two flexible blocks carry a handle that reshapes them. GUI thread only (the registry itself is
// locked, like the class registry under it).
#pragma once

#include "platform/component/cmpregistry.h"
#include "platform/ui/diagram/uidiagram.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

inline constexpr char16_t fwWorkflowCategory[] = u"Workflow";
inline constexpr char16_t fwUnusedCategory[] = u"Unused";
inline constexpr char16_t fwVariableCategory[] = u"Variable";

// One kind of diagram control: the identifier it is registered and streamed under, the caption the
// tool bar shows (the identifier when none was given) and its category.
struct TfwDiagramControlKind {
  std::u16string Id;
  std::u16string Caption;
  std::u16string Category;
  TComponentFactory Factory;
};

// Registers a kind under aId (ignoring ASCII case) and makes the class known to the class registry under
// the same name, so that a diagram text can make it. A second registration of an identifier keeps its
// place in the order and takes the later factory, caption and category. An empty aId or factory raises
// EComponentError.
void RegisterDiagramControl(std::u16string_view aId, TComponentFactory aFactory, std::u16string_view aCaption,
                            std::u16string_view aCategory);
// The registered kinds in the order of first registration; only those of aCategory when it is not empty.
std::vector<TfwDiagramControlKind> DiagramControlKinds(std::u16string_view aCategory = {});
// The kind registered under aId (ignoring ASCII case); false when none.
bool FindDiagramControlKind(std::u16string_view aId, TfwDiagramControlKind& aKind);
// Forgets every kind (the class registry keeps its entries); for the end of the program and for tests.
void UnregisterAllDiagramControls();

// The palette groups, all in fwWorkflowCategory, in the order the business-object work surface calls
// them: 9 basic blocks; 4 lines and the person block; 6 arrows; 3 machine blocks; 5 warehouse blocks.
void RegisterBasicBlockObjects();
void RegisterLineObjects();
void RegisterArrowObjects();
void RegisterMachineObjects();
void RegisterWarehouseObjects();
// All five groups in that order.
void RegisterWorkflowObjects();

// The standard look of a new block: first text cell (made when missing) 100 × 100 per cent, no clipping,
// word wrap, centred both ways, visible; pen width 3; transparency 20. Does nothing for nullptr.
void SetBlockDefaults(TDiagramBlock* aBlock);
// The standard look of a new line: selection pen width 4, pen width 2, transparency 20.
void SetLineDefaults(TDiagramLine* aLine);

// ---- basic blocks

class TfwRectangleBlock : public TDiagramBlock {
 public:
  explicit TfwRectangleBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwRectangleBlock"; }
};

class TfwEllipseBlock : public TDiagramBlock {
 public:
  explicit TfwEllipseBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwEllipseBlock"; }
};

// Block defaults, pen width 0, at least 40 × 40.
class TfwTextBlock : public TTextBlock {
 public:
  explicit TfwTextBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwTextBlock"; }
};

// A note: a rectangle with its top right corner folded.
class TfwNoteBlock : public TDiagramBlock {
 public:
  explicit TfwNoteBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwNoteBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override;
};

// An action state: a rectangle with half-circle ends.
class TfwCircleEndsBlock : public TDiagramBlock {
 public:
  explicit TfwCircleEndsBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwCircleEndsBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override;
};

// Flowchart data: a parallelogram.
class TfwFlowDataBlock : public TDiagramBlock {
 public:
  explicit TfwFlowDataBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwFlowDataBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override;
};

// Flowchart document: a rectangle with a wavy lower edge.
class TfwFlowDocumentBlock : public TDiagramBlock {
 public:
  explicit TfwFlowDocumentBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwFlowDocumentBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override;
};

// A node: a box drawn in perspective.
class TfwCubeBlock : public TDiagramBlock {
 public:
  explicit TfwCubeBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwCubeBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override;
};

// A database: a cylinder.
class TfwCylinderBlock : public TDiagramBlock {
 public:
  explicit TfwCylinderBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwCylinderBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override;
};

// ---- lines

class TfwSimpleLine : public TDiagramLine {
 public:
  explicit TfwSimpleLine(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwSimpleLine"; }
};

// A cubic curve leaving and reaching its ends horizontally, its controls half way across.
class TfwBezierLine : public TDiagramLine {
 public:
  explicit TfwBezierLine(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwBezierLine"; }
  void GetLinePath(TDiagramPath& Path) const override;
};

// A quarter-ellipse arc from end 0, leaving it horizontally, to end 1, reaching it vertically.
class TfwArcLine : public TDiagramLine {
 public:
  explicit TfwArcLine(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwArcLine"; }
  void GetLinePath(TDiagramPath& Path) const override;
};

// Horizontal, vertical, horizontal: two right angles half way between the ends.
class TfwRightAngleLine : public TDiagramLine {
 public:
  explicit TfwRightAngleLine(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwRightAngleLine"; }
  void GetLinePath(TDiagramPath& Path) const override;
};

// An actor figure; restrictions exactly crNoRotation and crKeepRatio.
class TfwPersonBlock : public TDiagramBlock {
 public:
  explicit TfwPersonBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwPersonBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override;
};

// ---- arrows (outlines pointing right; the corner arrows turn down)

class TfwStandardArrowBlock : public TDiagramBlock {
 public:
  explicit TfwStandardArrowBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwStandardArrowBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override;
};

class TfwDoubleArrowBlock : public TDiagramBlock {
 public:
  explicit TfwDoubleArrowBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwDoubleArrowBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override;
};

class TfwCornerSingleArrowBlock : public TDiagramBlock {
 public:
  explicit TfwCornerSingleArrowBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwCornerSingleArrowBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override;
};

class TfwCornerDoubleArrowBlock : public TDiagramBlock {
 public:
  explicit TfwCornerDoubleArrowBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwCornerDoubleArrowBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override;
};

class TfwBlockSingleArrowBlock : public TDiagramBlock {
 public:
  explicit TfwBlockSingleArrowBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwBlockSingleArrowBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override;
};

class TfwBlockDoubleArrowBlock : public TDiagramBlock {
 public:
  explicit TfwBlockDoubleArrowBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwBlockDoubleArrowBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override;
};

// ---- machine blocks

// A shaft from the left edge joining a full-height bar on the right. ShaftLength and ShaftWidth are in
// outline units and held within their bounds; the custom handle 0 at (ShaftLength, 50 − ShaftWidth/2)
// lengthens the shaft by dx and narrows it by 2·dy. Two link points (left, right) sit at the middles of
// the left and right edges. The shaft and its bounds are part of the diagram text.
class TfwFlexibleTBlock : public TDiagramBlock {
 public:
  explicit TfwFlexibleTBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwFlexibleTBlock"; }

  double ShaftLength() const { return FShaftLength; }
  // A different value is stored within MinShaftLength..MaxShaftLength; link points follow, the block redraws.
  void SetShaftLength(double Value);
  double ShaftWidth() const { return FShaftWidth; }
  void SetShaftWidth(double Value);
  double MinShaftLength() const { return FMinShaftLength; }
  double MaxShaftLength() const { return FMaxShaftLength; }
  double MinShaftWidth() const { return FMinShaftWidth; }
  double MaxShaftWidth() const { return FMaxShaftWidth; }
  // A different bound is stored; a current value beyond it is brought to it.
  void SetMinShaftLength(double Value);
  void SetMaxShaftLength(double Value);
  void SetMinShaftWidth(double Value);
  void SetMaxShaftWidth(double Value);

  void GetBlockPath(TDiagramPath& Path) const override;
  int32_t CustomHandleCount() const override { return 1; }
  TDot CustomHandle(int32_t Index) const override;
  // While dragging the outline shows the provisional shaft; on Final the setters take it.
  void CustomHandleMoved(int32_t Index, TDot Delta, bool Final) override;
  void WriteProperties(TDiagramPropertyWriter& Writer) const override;
  bool ReadProperty(const TDiagramProperty& Property) override;

 private:
  void UpdateLinkPoints();
  double FShaftLength = 60, FShaftWidth = 40;
  double FMinShaftLength = 0, FMaxShaftLength = 95;
  double FMinShaftWidth = 5, FMaxShaftWidth = 100;
  int32_t FLengthDeltaFactor = 1, FWidthDeltaFactor = -2;
  double FTempShaftLength = 60, FTempShaftWidth = 40;
  bool FUseTempShaft = false;
};

// A trapezium: the upper edge full width, the lower edge at 90 inset by PolyLen on both sides. The
// custom handle 0 at (100 − PolyLen, 90) sets the inset 50 − (dx + dy)/2 held within 0..50. The inset
// is not part of the diagram text: a block read back has 20.
class TfwFlexiblePolygonBlock : public TDiagramBlock {
 public:
  explicit TfwFlexiblePolygonBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwFlexiblePolygonBlock"; }

  double PolyLen() const { return FPolyLen; }
  double TempPolyLen() const { return FTempPolyLen; }
  bool UseTempPolyLen() const { return FUseTempPolyLen; }

  void GetBlockPath(TDiagramPath& Path) const override;
  int32_t CustomHandleCount() const override { return 1; }
  TDot CustomHandle(int32_t Index) const override;
  void CustomHandleMoved(int32_t Index, TDot Delta, bool Final) override;

 private:
  double FPolyLen = 20;
  double FTempPolyLen = 20;
  bool FUseTempPolyLen = false;
};

// 200 × 100, a plus-shaped outline.
class TfwProcessingBlock : public TDiagramBlock {
 public:
  explicit TfwProcessingBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwProcessingBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override;
};

// ---- warehouse blocks

// 24 × 24 red circle with a cross, text "CCP" above.
class TfwControlPointBlock : public TDiagramBlock {
 public:
  explicit TfwControlPointBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwControlPointBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override;
};

// 50 × 30 green double wave, text "AIR" above.
class TfwAirBlock : public TDiagramBlock {
 public:
  explicit TfwAirBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwAirBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override;
};

// 50 × 30 blue triple wave, text "WATER" above.
class TfwWaterBlock : public TDiagramBlock {
 public:
  explicit TfwWaterBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwWaterBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override;
};

// 50 × 30 red zigzag, text "LX" above.
class TfwElectricityBlock : public TDiagramBlock {
 public:
  explicit TfwElectricityBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwElectricityBlock"; }
  void GetBlockPath(TDiagramPath& Path) const override;
};

// 100 × 100 sky-blue cross-hatched area with a centred, word-wrapped name.
class TfwNamedAreaBlock : public TDiagramBlock {
 public:
  explicit TfwNamedAreaBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwNamedAreaBlock"; }
};

}  // namespace kvr
