// Containers and dividers of forms: the titled group box, the scroll box whose inner area grows to hold
// its children, the flow panel that places its children left to right and wraps, and the bevel line or
// frame. GUI thread only.
#pragma once

#include "platform/ui/uicontrols.h"

#include <cstdint>
#include <string>

namespace kvr {

// A frame with its caption as title; children are placed in its coordinates.
class TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TGroupBox"; }

 protected:
  void TextChanged() override;
};

// Children are placed on an inner area as large as they need (at least the box's client size), which
// follows their moves and resizes; scroll bars show when it is larger than the box.
class TScrollBox : public TWinControl {
 public:
  explicit TScrollBox(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TScrollBox"; }
  // The room the children take: the farthest right and bottom edges of the visible ones.
  int32_t ContentWidth() const;
  int32_t ContentHeight() const;
  // Scrolls so that Control (a child) is in view.
  void ScrollInView(TControl* Control);
  int32_t HorzPosition() const;
  int32_t VertPosition() const;

 protected:
  bool ArrangeChildren() override;
};

enum TFlowStyle : uint8_t { fsLeftRightTopBottom, fsTopBottomLeftRight };

// Places its visible children one after another in creation order: left to right, a new row when the
// next does not fit the client width (top to bottom and a new column for fsTopBottomLeftRight); a child
// that aligns with margins keeps its margins around it. A child moved, resized, shown or hidden flows
// them again.
class TFlowPanel : public TWinControl {
 public:
  explicit TFlowPanel(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TFlowPanel"; }
  TFlowStyle FlowStyle() const { return FFlowStyle; }
  void SetFlowStyle(TFlowStyle Value);

 protected:
  bool ArrangeChildren() override;

 private:
  TFlowStyle FFlowStyle = fsLeftRightTopBottom;
};

enum TBevelShape : uint8_t { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle : uint8_t { bsLowered, bsRaised };

// A line or frame drawn in shadow and highlight colours; takes no input.
class TBevel : public TControl {
 public:
  explicit TBevel(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TBevel"; }
  TBevelShape Shape() const { return FShape; }
  void SetShape(TBevelShape Value);
  TBevelStyle Style() const { return FStyle; }
  void SetStyle(TBevelStyle Value);

 private:
  friend class TBevelWidget;
  TBevelShape FShape = bsBox;
  TBevelStyle FStyle = bsLowered;
};

}  // namespace kvr
