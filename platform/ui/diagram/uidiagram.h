// The diagram surface: blocks, text blocks and lines placed on a scrollable, zoomable surface that
// selects, moves and resizes them by mouse and keys, stacks them, saves them as the diagram text
// (uidiagramtext.h) and reads them back by registered class name, exports pictures and prints.
// Stored bounds are in diagram pixels, whatever the zoom. Everything here belongs to the GUI thread.
#pragma once

#include "platform/rtl/rtlset.h"
#include "platform/ui/diagram/uidiagramtext.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uicontrols.h"
#include "platform/ui/uipictures.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TDiagram;
class TDiagramGroup;
class TPopupMenu;
class TDiagramLine;
struct TDiagramScene;

enum TDiagramRestriction : uint8_t {
  crNoMove, crNoResize, crNoRotation, crNoEdit, crNoDelete, crKeepRatio, crNoClipboard, crNoSelect,
  crNoRotCenterMove, crNoLink
};
using TDiagramRestrictions = TSet<TDiagramRestriction, 16>;

struct TDot {
  double X = 0;
  double Y = 0;
  bool operator==(const TDot&) const = default;
};

// An outline as figures of lines and cubic Bézier curves. A block's own outline is drawn in a box of
// 100 × 100 units (0, 0 top left) that is scaled to the block's bounds.
enum TPathFillMode : uint8_t { fmAlternate, fmWinding };
class TDiagramPath {
 public:
  enum TKind : uint8_t { pkStart, pkLine, pkBezier, pkEllipse, pkClose };
  struct TCommand {
    TKind Kind;
    // A line's two ends, a curve's start, controls and end, an ellipse's corner and size.
    TDot P[4];
  };
  void Add(const TCommand& Command) { FCommands.push_back(Command); }
  void Reset() { FCommands.clear(); }
  // Starts an unconnected figure.
  void StartFigure() { FCommands.push_back({pkStart, {}}); }
  // A line from A to B, joined to the figure's last point when the figure has one.
  void AddLine(TDot A, TDot B);
  // Lines through Points in order.
  void AddLines(const std::vector<TDot>& Points);
  // A cubic curve from P0 to P3 with control points P1, P2.
  void AddBezier(TDot P0, TDot P1, TDot P2, TDot P3);
  // A closed ellipse inside the box as its own figure.
  void AddEllipse(double X, double Y, double Width, double Height);
  // Joins the figure's last point to its first.
  void CloseFigure() { FCommands.push_back({pkClose, {}}); }
  TPathFillMode FillMode() const { return FFillMode; }
  void SetFillMode(TPathFillMode Value) { FFillMode = Value; }
  const std::vector<TCommand>& Commands() const { return FCommands; }
  bool Empty() const { return FCommands.empty(); }

 private:
  std::vector<TCommand> FCommands;
  TPathFillMode FFillMode = fmAlternate;
};

enum THatchStyle : uint8_t { hsNone, hsHorizontal, hsVertical, hsFDiagonal, hsBDiagonal, hsCross, hsDiagCross };
struct TDiagramBrush {
  TColor Color = clWhite;
  // bsClear fills nothing.
  TBrushStyle Style = bsSolid;
  THatchStyle Hatch = hsNone;
  bool operator==(const TDiagramBrush&) const = default;
};
struct TDiagramPenStyle {
  TColor Color = clBlack;
  int32_t Width = 1;
  TPenStyle Style = psSolid;
  bool operator==(const TDiagramPenStyle&) const = default;
};
struct TDiagramShadow {
  bool Visible = false;
  TColor Color = clGray;
  int32_t OffsetX = 4, OffsetY = 4;
  bool operator==(const TDiagramShadow&) const = default;
};

enum TCellHorzAlign : uint8_t { chLeft, chCenter, chRight };
enum TCellVertAlign : uint8_t { cvTop, cvCenter, cvBottom };
// A text of a block. Left, Top, Width and Height are per cent of the block's bounds (a negative Top
// places the text above the block).
struct TTextCell {
  std::u16string Text;
  std::u16string FontName = u"Tahoma";
  int32_t FontSize = 8;
  TColor FontColor = clBlack;
  TFontStyles FontStyle;
  TCellHorzAlign Alignment = chCenter;
  TCellVertAlign VertAlign = cvCenter;
  bool WordWrap = true;
  bool Clip = true;
  bool Visible = true;
  double Left = 0, Top = 0, Width = 100, Height = 100;
  bool operator==(const TTextCell&) const = default;
};

enum TLinkOrientation : uint8_t { loNone, loLeft, loTop, loRight, loBottom };
// A point lines can join, at per cent of the block's bounds.
struct TLinkPoint {
  double X = 50, Y = 50;
  TLinkOrientation Orientation = loNone;
  bool operator==(const TLinkPoint&) const = default;
};

// Anything on a diagram. A control joins a surface through SetDiagram; its owner (any component) frees it.
class TDiagramControl : public TComponent {
 public:
  ~TDiagramControl() override;
  std::u16string ClassName() const override { return u"TDiagramControl"; }

  TDiagram* Diagram() const { return FDiagram; }
  // Puts the control on top of Value's controls, or takes it off for nullptr.
  void SetDiagram(TDiagram* Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  // Controls of a hidden layer are neither drawn nor hit.
  int32_t Layer() const { return FLayer; }
  void SetLayer(int32_t Value);
  TDiagramRestrictions Restrictions() const { return FRestrictions; }
  void SetRestrictions(TDiagramRestrictions Value) { FRestrictions = Value; }
  bool Selected() const { return FSelected; }
  void SetSelected(bool Value);
  // Percentage 0 (opaque) to 100, held there.
  int32_t Transparency() const { return FTransparency; }
  void SetTransparency(int32_t Value);
  // The control's own pop-up menu (owned elsewhere), which a right click on the control shows in place
  // of the surface's; nullptr for none. Forgotten when the menu goes.
  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* Value);
  // The hint the surface shows while the pointer rests on the control (when ShowHint is on), through
  // the application's hint handling as the surface's own hint.
  const std::u16string& Hint() const { return FHint; }
  void SetHint(const std::u16string& Value) { FHint = Value; }
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool Value) { FShowHint = Value; }
  // The pointer's shape while it rests on the control; crDefault leaves the surface's.
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor Value) { FCursor = Value; }
  // The area the control covers on the diagram.
  virtual TRect DisplayRect() const = 0;

  // Writes the control's properties; a derived class writes its base's first.
  virtual void WriteProperties(TDiagramPropertyWriter& Writer) const;
  // Reads one property; false when the name is not the class's (the reader skips it).
  virtual bool ReadProperty(const TDiagramProperty& Property);

 protected:
  explicit TDiagramControl(TComponent* AOwner) : TComponent(AOwner) {}
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // Called before a diagram text's properties are read into the control.
  virtual void BeginReading() {}
  // Redraws the control and tells the surface it changed.
  void Changed();

 private:
  friend class TDiagram;
  TDiagram* FDiagram = nullptr;
  bool FVisible = true;
  int32_t FLayer = 0;
  TDiagramRestrictions FRestrictions;
  bool FSelected = false;
  int32_t FTransparency = 0;
  TPopupMenu* FPopupMenu = nullptr;
  std::u16string FHint;
  bool FShowHint = false;
  TCursor FCursor = crDefault;
};

enum TBlockShape : uint8_t { bsRectangle, bsEllipse, bsRoundRect, bsDiamond };

class TDiagramBlock : public TDiagramControl {
 public:
  explicit TDiagramBlock(TComponent* AOwner);
  // Lines joined to the block keep their ends where they were.
  ~TDiagramBlock() override;
  std::u16string ClassName() const override { return u"TDiagramBlock"; }

  TRect BoundsRect() const { return FBounds; }
  // Sizes below MinWidth × MinHeight are raised to them; lines joined to the block follow.
  void SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height);
  int32_t MinWidth() const { return FMinWidth; }
  int32_t MinHeight() const { return FMinHeight; }
  void SetMinSize(int32_t Width, int32_t Height);
  // Degrees clockwise about the centre.
  double Angle() const { return FAngle; }
  void SetAngle(double Value);
  TBlockShape Shape() const { return FShape; }
  void SetShape(TBlockShape Value);
  const TDiagramPenStyle& Pen() const { return FPen; }
  void SetPen(const TDiagramPenStyle& Value);
  const TDiagramBrush& Brush() const { return FBrush; }
  void SetBrush(const TDiagramBrush& Value);
  const TDiagramBrush& SelBrush() const { return FSelBrush; }
  void SetSelBrush(const TDiagramBrush& Value);
  const TDiagramShadow& Shadow() const { return FShadow; }
  void SetShadow(const TDiagramShadow& Value);

  // A picture drawn centred in the bounds over the outline (a copy of Value; nullptr or an empty one
  // clears it). It is not part of the diagram text.
  const TBitmap* Picture() const { return FPicture.get(); }
  void SetPicture(const TGraphic* Value);

  int32_t TextCellCount() const { return static_cast<int32_t>(FCells.size()); }
  const TTextCell& TextCells(int32_t Index) const { return FCells.at(Index); }
  void SetTextCells(int32_t Index, const TTextCell& Value);
  int32_t AddTextCell(const TTextCell& Value);
  void ClearTextCells();

  int32_t LinkPointCount() const { return static_cast<int32_t>(FLinks.size()); }
  const TLinkPoint& LinkPoints(int32_t Index) const { return FLinks.at(Index); }
  int32_t AddLinkPoint(const TLinkPoint& Value);
  void SetLinkPoints(int32_t Index, const TLinkPoint& Value);
  // Takes every link point away; lines joined to the block are detached where they are.
  void ClearLinkPoints();
  // Where link point Index lies on the diagram (rotation included).
  TDot LinkPointPos(int32_t Index) const;

  // The outline in the 100 × 100 box: the shape's, or a derived class's own.
  virtual void GetBlockPath(TDiagramPath& Path) const;
  // The outline on the diagram: the box scaled to the bounds and turned by Angle.
  TDiagramPath DrawPath() const;

  // Handles of the derived class's own, at points of the 100 × 100 box.
  virtual int32_t CustomHandleCount() const { return 0; }
  virtual TDot CustomHandle(int32_t Index) const { (void)Index; return {}; }
  // The handle was dragged by Delta box units since the drag began; Final on release.
  virtual void CustomHandleMoved(int32_t Index, TDot Delta, bool Final) { (void)Index; (void)Delta; (void)Final; }
  // A point of the 100 × 100 box on the diagram, and back.
  TDot BoxToDiagram(TDot P) const;
  TDot DiagramToBox(TDot P) const;

  TRect DisplayRect() const override;
  void WriteProperties(TDiagramPropertyWriter& Writer) const override;
  bool ReadProperty(const TDiagramProperty& Property) override;

  // Limits a diagram text holds a block to.
  static constexpr int32_t MaxTextCells = 64;
  static constexpr int32_t MaxLinkPoints = 256;
  static constexpr int32_t MaxExtent = 1000000;

 protected:
  void BeginReading() override;
  // The geometry changed: joined lines follow, the surface redraws.
  void GeometryChanged();
  // The bounds went from Old to the current ones through SetBounds.
  virtual void BoundsChanged(const TRect& Old) { (void)Old; }

 private:
  friend class TDiagramLine;
  friend class TDiagramGroup;
  friend class TDiagram;
  std::vector<TDiagramLine*> FLines;
  TDiagramGroup* FGroup = nullptr;
  bool FCellsRead = false, FLinksRead = false;
  TRect FBounds{0, 0, 100, 60};
  int32_t FMinWidth = 1, FMinHeight = 1;
  double FAngle = 0;
  TBlockShape FShape = bsRectangle;
  TDiagramPenStyle FPen;
  TDiagramBrush FBrush;
  TDiagramBrush FSelBrush{clHighlight, bsSolid, hsNone};
  TDiagramShadow FShadow;
  std::vector<TTextCell> FCells;
  std::vector<TLinkPoint> FLinks;
  std::unique_ptr<TBitmap> FPicture;
};

// Blocks of one surface that select and move as one: its bounds are the union of its members', and
// moving or sizing it moves and scales them. A member that goes away leaves the group; a group that
// goes away leaves its members on the surface.
class TDiagramGroup : public TDiagramBlock {
 public:
  explicit TDiagramGroup(TComponent* AOwner);
  ~TDiagramGroup() override;
  std::u16string ClassName() const override { return u"TGroupBlock"; }
  // Adds Member (a block of the group's surface, in no other group, not the group itself); false when
  // it cannot join.
  bool Add(TDiagramBlock* Member);
  void Remove(TDiagramBlock* Member);
  int32_t MemberCount() const { return static_cast<int32_t>(FMembers.size()); }
  TDiagramBlock* Members(int32_t Index) const { return FMembers.at(Index); }

 protected:
  void BoundsChanged(const TRect& Old) override;

 private:
  friend class TDiagramBlock;
  // Bounds from the members, without moving them.
  void Refit();
  std::vector<TDiagramBlock*> FMembers;
  bool FPlacing = false;
};

// A block that is one text cell.
class TTextBlock : public TDiagramBlock {
 public:
  explicit TTextBlock(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TTextBlock"; }
  const std::u16string& Text() const { return TextCells(0).Text; }
  void SetText(const std::u16string& Value);
};

enum TArrowShape : uint8_t { asNone, asSolidArrow, asLineArrow, asDiamond, asEllipse };
struct TLineArrow {
  TArrowShape Shape = asNone;
  int32_t Size = 10;
  bool operator==(const TLineArrow&) const = default;
};

// A straight line between two ends. An end joined to a block's link point follows the block; a block
// that goes away leaves the end where it was.
class TDiagramLine : public TDiagramControl {
 public:
  explicit TDiagramLine(TComponent* AOwner) : TDiagramControl(AOwner) {}
  std::u16string ClassName() const override { return u"TDiagramLine"; }

  // End 0 is the source, end 1 the target.
  TDiagramBlock* LinkedBlock(int32_t End) const { return FEnds[End].Block; }
  int32_t LinkedPoint(int32_t End) const { return FEnds[End].Link; }
  // Joins End to link point Link of Block (nullptr: the end stays where it is). Link outside the
  // block's link points raises ERangeError.
  void Join(int32_t End, TDiagramBlock* Block, int32_t Link);
  // Where End lies now; a joined end is at its link point.
  TDot EndPoint(int32_t End) const;
  // Places a free end (it is detached first).
  void SetEndPoint(int32_t End, TDot Value);

  const TDiagramPenStyle& Pen() const { return FPen; }
  void SetPen(const TDiagramPenStyle& Value);
  const TDiagramPenStyle& SelectedPen() const { return FSelectedPen; }
  void SetSelectedPen(const TDiagramPenStyle& Value);
  // The line's course on the diagram from end 0 to end 1; straight unless a derived line draws its own.
  virtual void GetLinePath(TDiagramPath& Path) const;
  const TLineArrow& SourceArrow() const { return FArrows[0]; }
  const TLineArrow& TargetArrow() const { return FArrows[1]; }
  void SetSourceArrow(const TLineArrow& Value);
  void SetTargetArrow(const TLineArrow& Value);

  TRect DisplayRect() const override;
  void WriteProperties(TDiagramPropertyWriter& Writer) const override;
  bool ReadProperty(const TDiagramProperty& Property) override;
  ~TDiagramLine() override;

 private:
  friend class TDiagram;
  friend class TDiagramBlock;
  void Follow();
  struct TEnd {
    TDiagramBlock* Block = nullptr;
    int32_t Link = 0;
    TDot Free;
  };
  TEnd FEnds[2];
  TDiagramPenStyle FPen{clBlack, 1, psSolid};
  TDiagramPenStyle FSelectedPen{clHighlight, 2, psSolid};
  TLineArrow FArrows[2];
};

// Registers TDiagramBlock, TTextBlock, TDiagramLine and TDiagramGroup (as TGroupBlock) under their class names.
void RegisterDiagramClasses();

enum TDiagramMouseState : uint8_t { msNone, msMoving, msSizing, msHandle };
// Control is the one changed; Sender the diagram.
using TDiagramControlEvent = std::function<void(TObject* Sender, TDiagramControl* Control)>;

class TDiagram : public TWinControl {
 public:
  explicit TDiagram(TComponent* AOwner);
  ~TDiagram() override;
  std::u16string ClassName() const override { return u"TDiagram"; }

  // Bottom to top: the last one is drawn over the others and hit first.
  int32_t ControlCount() const { return static_cast<int32_t>(FItems.size()); }
  TDiagramControl* Controls(int32_t Index) const { return FItems.at(Index); }
  int32_t IndexOf(const TDiagramControl* Control) const;
  // The topmost visible control at P (diagram coordinates) that may be selected; nullptr for none.
  TDiagramControl* ControlAt(TDot P) const;
  // The control whose own pop-up menu a right click at P shows: the topmost visible control there with
  // one, a group's member before its group; nullptr when none has one (the surface's menu shows).
  TDiagramControl* MenuControlAt(TDot P) const;
  // The control whose hint shows at P, chosen the same way among controls with ShowHint and a hint.
  TDiagramControl* HintControlAt(TDot P) const;
  // Shows the hint of HintControlAt(P) as the surface's own hint (Application().ActivateHint); answers
  // the text shown, empty when none.
  std::u16string ShowHintAt(TDot P);
  // The cursor of the control chosen the same way among controls with a cursor of their own; crDefault
  // when none.
  TCursor CursorAt(TDot P) const;
  void BringToFront(TDiagramControl* Control);
  void SendToBack(TDiagramControl* Control);
  // Frees every control the surface owns and takes the others off it.
  void Clear();

  int32_t SelectedCount() const;
  TDiagramControl* Selecteds(int32_t Index) const;
  void SelectAll();
  void UnselectAll();

  bool LayerVisible(int32_t Layer) const;
  void SetLayerVisible(int32_t Layer, bool Value);

  // Per cent, held within 10 to 1000; stored bounds do not change.
  int32_t Zoom() const { return FZoom; }
  void SetZoom(int32_t Value);
  // The zoom and scroll position that show every visible control with Margin pixels around.
  void ZoomToFit(int32_t Margin = 5);
  // Scrolls so that Control is in view.
  void ScrollIntoView(const TDiagramControl* Control);
  // The part of the diagram the view shows, in diagram coordinates.
  TRect VisibleArea() const;
  // The union of the visible controls' areas; empty for none.
  TRect DiagramBounds() const;
  TColor BackgroundColor() const { return FBackground; }
  void SetBackgroundColor(TColor Value);
  // A grid of dots every GridSize pixels behind the controls; not part of the text.
  bool GridVisible() const { return FGridVisible; }
  void SetGridVisible(bool Value);
  static constexpr int32_t GridSize = 20;

  // Moves each selected control that may move by DX, DY (the arrow keys do this by 1 pixel, with Ctrl
  // by 10).
  void MoveSelection(int32_t DX, int32_t DY);

  // The whole diagram as the text form, and back. Loading clears the surface first and makes each
  // object through FindClass; an unregistered class is skipped and named in SkippedClasses(). A faulty
  // text raises EDiagramText and leaves the surface empty. A text of the foreign form is logged once
  // through OnLog, leaves the surface empty and sets ForeignText() until the next load or save.
  std::u16string SaveToText() const;
  // The text of Controls alone (controls of this surface), with the surface's own properties; joins
  // and group members outside them are left out.
  std::u16string SaveToText(const std::vector<TDiagramControl*>& Controls) const;
  void LoadFromText(std::u16string_view Text);
  const std::vector<std::u16string>& SkippedClasses() const { return FSkipped; }
  bool ForeignText() const { return FForeign; }
  void MarkSaved() { FForeign = false; }

  // The diagram's bounds painted at Zoom per cent.
  std::unique_ptr<TBitmap> ExportBitmap(int32_t ZoomPercent) const;
  // Saves the export as a PNG or a JPEG (by Format) to FileName.
  void ExportToFile(const std::u16string& FileName, TGraphicFormat Format, int32_t ZoomPercent = 100) const;
  // Paints the diagram's bounds scaled into Rect of Canvas (texts stay text on printed pages).
  void PaintTo(TCanvas& Canvas, const TRect& Rect) const;
  // Prints the diagram on one page fitted to it through the print dialog; false when cancelled.
  bool Print();

  TDiagramControlEvent OnControlClick;
  TDiagramControlEvent OnControlDblClick;
  // After a move or resize by mouse or keys, once per control.
  TDiagramControlEvent OnControlMoved;
  TNotifyEvent OnSelectionChange;
  TNotifyEvent OnModified;
  std::function<void(const std::u16string& Message)> OnLog;

  // Mouse input in diagram coordinates (the view calls these; tests may too).
  void MouseDown(TDot P, TShiftState Shift);
  void MouseMove(TDot P);
  void MouseUp(TDot P);
  void DblClick(TDot P);
  TDiagramMouseState MouseState() const { return FMouseState; }

  bool WantsKey(uint16_t Key) const override;
  bool ChildKeyDown(uint16_t Key, TShiftState Shift) override;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TDiagramControl;
  friend class TDiagramBlock;
  friend class TDiagramLine;
  friend struct TDiagramScene;
  void Attach(TDiagramControl* Control);
  void Detach(TDiagramControl* Control);
  void ControlChanged(TDiagramControl* Control);
  void BlockMoved(TDiagramBlock* Block);
  void Restack();
  void SelectionChanged();
  void ApplyDocument(const TDiagramDocument& Doc);
  // The topmost visible control at P that Wanted accepts (a group's member before its group); nullptr
  // when the topmost control there is not accepted and no group of it is.
  TDiagramControl* TopControlAt(TDot P, const std::function<bool(const TDiagramControl&)>& Wanted) const;
  // The selection handle of Block at P: 0–7 clockwise from the top left, 8 + n a custom one, or −1.
  int32_t HandleAt(const TDiagramBlock* Block, TDot P) const;

  std::vector<TDiagramControl*> FItems;
  std::vector<int32_t> FHiddenLayers;
  int32_t FZoom = 100;
  TColor FBackground = clWhite;
  bool FGridVisible = false;
  std::vector<std::u16string> FSkipped;
  bool FForeign = false;
  bool FForeignLogged = false;
  std::unique_ptr<TDiagramScene> FScene;
  // The drag under way.
  TDiagramMouseState FMouseState = msNone;
  TDot FDragFrom;
  TDiagramBlock* FDragBlock = nullptr;
  int32_t FDragHandle = -1;
  std::vector<std::pair<TDiagramControl*, TRect>> FDragStart;
  bool FDragMoved = false;
};

}  // namespace kvr
