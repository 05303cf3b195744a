// The layout control: a tree of groups and items that places the controls of a data-entry window or
// dashboard itself (no align pass), with a shared look, splitters the user drags, a customisation mode
// in which the user rearranges the tree, and the arrangement saved to and loaded from text.
// Placement is computed on the model, so positions and sizes read back exactly. GUI thread only.
#pragma once

#include "platform/ui/uicontrols.h"
#include "platform/ui/uiforms.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QPainter;

namespace kvr {

class TLayoutControl;
class TLayoutGroup;
class TImageList;
class TLayoutCustomizeForm;
class TListBox;
class TButton;

enum TLayoutAlignHorz : uint8_t { ahLeft, ahCenter, ahRight, ahClient };
enum TLayoutAlignVert : uint8_t { avTop, avCenter, avBottom, avClient };
enum TLayoutDirection : uint8_t { ldVertical, ldHorizontal };
enum TLayoutCaptionPosition : uint8_t { cpLeft, cpTop };

// The shared style of layouts: colours, fonts and paddings. Every layout using it is placed and painted
// again at once when it changes. It must outlive the layouts using it, or be freed as a component (they
// then fall back to their own default look).
class TLayoutLookAndFeel : public TComponent {
 public:
  explicit TLayoutLookAndFeel(TComponent* AOwner);
  ~TLayoutLookAndFeel() override;
  std::u16string ClassName() const override { return u"TLayoutLookAndFeel"; }

  TFont& LabelFont() { return FLabelFont; }
  const TFont& LabelFont() const { return FLabelFont; }
  TFont& GroupCaptionFont() { return FGroupCaptionFont; }
  const TFont& GroupCaptionFont() const { return FGroupCaptionFont; }
  TColor ContentColor() const { return FContentColor; }
  void SetContentColor(TColor Value);
  TColor GroupColor() const { return FGroupColor; }
  void SetGroupColor(TColor Value);
  TColor GroupFrameColor() const { return FGroupFrameColor; }
  void SetGroupFrameColor(TColor Value);
  // Around the root group's content.
  int32_t LayoutPadding() const { return FLayoutPadding; }
  void SetLayoutPadding(int32_t Value);
  // Between a group's frame and its content.
  int32_t GroupPadding() const { return FGroupPadding; }
  void SetGroupPadding(int32_t Value);
  // Between neighbouring items of a group.
  int32_t ItemSpacing() const { return FItemSpacing; }
  void SetItemSpacing(int32_t Value);
  // Between an item's label and its control.
  int32_t CaptionGap() const { return FCaptionGap; }
  void SetCaptionGap(int32_t Value);
  // Room kept around each item's caption and control, per side (0 by default).
  int32_t ItemPadLeft() const { return FItemPadLeft; }
  int32_t ItemPadTop() const { return FItemPadTop; }
  int32_t ItemPadRight() const { return FItemPadRight; }
  int32_t ItemPadBottom() const { return FItemPadBottom; }
  void SetItemPadding(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);

 private:
  friend class TLayoutControl;
  void Changed();
  TFont FLabelFont;
  TFont FGroupCaptionFont;
  TColor FContentColor = clBtnFace;
  TColor FGroupColor = clBtnFace;
  TColor FGroupFrameColor = clBtnShadow;
  int32_t FLayoutPadding = 10;
  int32_t FGroupPadding = 8;
  int32_t FItemSpacing = 6;
  int32_t FCaptionGap = 6;
  int32_t FItemPadLeft = 0, FItemPadTop = 0, FItemPadRight = 0, FItemPadBottom = 0;
  std::vector<TLayoutControl*> FUsers;
};

// What groups, items and splitters share. Each is a component owned by its layout control, found by
// name ignoring case; it sits in one group, or in the available list (no group) while hidden by the
// user. Bounds are in the layout control's coordinates, valid after a layout pass.
class TLayoutCustomItem : public TComponent {
 public:
  std::u16string ClassName() const override { return u"TLayoutCustomItem"; }
  TLayoutControl* Layout() const { return FLayout; }
  // The group holding this one; nullptr for the root and for available items.
  TLayoutGroup* Parent() const { return FParent; }
  // Position in the parent group; -1 without one.
  int32_t Index() const;
  // Moves into Group at Index (appended when out of range); nullptr makes it available.
  void Move(TLayoutGroup* Group, int32_t Index = -1);

  const std::u16string& Caption() const { return FCaption; }
  void SetCaption(const std::u16string& Value);
  bool ShowCaption() const { return FShowCaption; }
  void SetShowCaption(bool Value);
  TLayoutAlignHorz AlignHorz() const { return FAlignHorz; }
  void SetAlignHorz(TLayoutAlignHorz Value);
  TLayoutAlignVert AlignVert() const { return FAlignVert; }
  void SetAlignVert(TLayoutAlignVert Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  // Whether a splitter beside it may resize it in each direction.
  bool SizeableHorz() const { return FSizeableHorz; }
  void SetSizeableHorz(bool Value) { FSizeableHorz = Value; }
  bool SizeableVert() const { return FSizeableVert; }
  void SetSizeableVert(bool Value) { FSizeableVert = Value; }
  // A fixed outer size set by code, a splitter or a loaded arrangement; 0 is the size it needs.
  int32_t FixedWidth() const { return FFixedWidth; }
  void SetFixedWidth(int32_t Value);
  int32_t FixedHeight() const { return FFixedHeight; }
  void SetFixedHeight(int32_t Value);
  // Whether it takes room: visible, in the tree, and every group above it visible.
  bool Showing() const;
  TRect BoundsRect() const { return FBounds; }

 protected:
  TLayoutCustomItem(TComponent* AOwner, TLayoutControl* ALayout);
  void BeforeDestruction() noexcept override;
  void Changed();

 private:
  friend class TLayoutControl;
  friend class TLayoutGroup;
  friend class TLayoutItem;
  friend class TLayoutSplitterItem;
  TLayoutControl* FLayout;
  TLayoutGroup* FParent = nullptr;
  std::u16string FCaption;
  bool FShowCaption = true;
  TLayoutAlignHorz FAlignHorz = ahLeft;
  TLayoutAlignVert FAlignVert = avTop;
  bool FVisible = true;
  bool FEnabled = true;
  bool FSizeableHorz = false;
  bool FSizeableVert = false;
  int32_t FFixedWidth = 0;
  int32_t FFixedHeight = 0;
  TRect FBounds;
  // Sizes the last pass measured.
  int32_t FNeedWidth = 0, FNeedHeight = 0;
};

// One control with its label. The control is placed on the layout control; its own size when it came
// is what it keeps unless aligned to the client.
class TLayoutItem : public TLayoutCustomItem {
 public:
  TLayoutItem(TComponent* AOwner, TLayoutControl* ALayout);
  ~TLayoutItem() override;
  std::u16string ClassName() const override { return u"TLayoutItem"; }
  TControl* Control() const { return FControl; }
  // Takes AControl (onto the layout control); the control held before goes back to no parent.
  void SetControl(TControl* AControl);
  TLayoutCaptionPosition CaptionPosition() const { return FCaptionPosition; }
  void SetCaptionPosition(TLayoutCaptionPosition Value);
  // Where the label is drawn (empty when not shown); valid after a layout pass.
  TRect CaptionRect() const { return FCaptionRect; }
  // The font the label is drawn with: the look's label font.
  const TFont& CaptionFont() const;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TLayoutControl;
  TControl* FControl = nullptr;
  // The control's own size, and the size the last pass gave it.
  int32_t FControlWidth = 0, FControlHeight = 0;
  int32_t FPlacedWidth = -1, FPlacedHeight = -1;
  TLayoutCaptionPosition FCaptionPosition = cpLeft;
  TRect FCaptionRect;
  // The label column this item's control starts after, set by its group's pass.
  int32_t FLabelWidth = 0;
};

// A bar between two neighbours of a group that the user drags to resize the one before it.
// ldHorizontal splitters sit in vertical groups and resize heights; ldVertical ones the reverse.
class TLayoutSplitterItem : public TLayoutCustomItem {
 public:
  TLayoutSplitterItem(TComponent* AOwner, TLayoutControl* ALayout);
  std::u16string ClassName() const override { return u"TLayoutSplitterItem"; }
  // Moves the bar by Delta pixels (right or down when positive): the sizeable item before it grows by
  // as much as neither it nor the others of its group go below the size they need. Answers the
  // distance moved (0 when the item before is not sizeable that way).
  int32_t MoveBy(int32_t Delta);
  static constexpr int32_t Thickness = 6;
};

struct TLayoutGroupButton {
  int32_t ImageIndex = -1;
  std::u16string Hint;
  TNotifyEvent OnClick;
};

// Items and further groups one after another in LayoutDirection; a Hidden group draws no frame or
// caption.
class TLayoutGroup : public TLayoutCustomItem {
 public:
  TLayoutGroup(TComponent* AOwner, TLayoutControl* ALayout);
  std::u16string ClassName() const override { return u"TLayoutGroup"; }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TLayoutCustomItem* Items(int32_t Index) const { return FItems.at(static_cast<size_t>(Index)); }
  TLayoutDirection LayoutDirection() const { return FLayoutDirection; }
  void SetLayoutDirection(TLayoutDirection Value);
  bool Hidden() const { return FHidden; }
  void SetHidden(bool Value);
  // clDefault: the look's group colour.
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);

  // New members at the end of this group, named Name (may be empty), owned by the layout control.
  TLayoutItem* CreateItem(TControl* AControl, const std::u16string& Name = {});
  TLayoutGroup* CreateGroup(const std::u16string& Name = {});
  TLayoutSplitterItem* CreateSplitter(const std::u16string& Name = {});

  // The row of image buttons drawn at the right of the caption; a click on one runs its OnClick. The
  // caller runs LayoutChanged after changing the row.
  std::vector<TLayoutGroupButton>& Buttons() { return FButtons; }
  void SetButtonImages(TImageList* Images) { FButtonImages = Images; }
  TImageList* ButtonImages() const { return FButtonImages; }
  static constexpr int32_t ButtonSize = 24;
  // Where button Index is drawn (empty when not shown); valid after a layout pass.
  TRect ButtonRect(int32_t Index) const;
  // Whether Item is this group or inside it.
  bool Contains(const TLayoutCustomItem* Item) const;

 private:
  friend class TLayoutControl;
  friend class TLayoutCustomItem;
  friend class TLayoutSplitterItem;
  std::vector<TLayoutCustomItem*> FItems;
  TLayoutDirection FLayoutDirection = ldVertical;
  bool FHidden = false;
  TColor FColor = clDefault;
  std::vector<TLayoutGroupButton> FButtons;
  TImageList* FButtonImages = nullptr;
  int32_t FCaptionHeight = 0;
};

using TLayoutLogEvent = std::function<void(TObject* Sender, const std::u16string& Message)>;

class TLayoutControl : public TWinControl {
 public:
  explicit TLayoutControl(TComponent* AOwner);
  ~TLayoutControl() override;
  std::u16string ClassName() const override { return u"TLayoutControl"; }

  TLayoutGroup* Root() const { return FRoot; }
  // Every group and item in tree order (the root first), then the available ones.
  int32_t AbsoluteItemCount() const;
  TLayoutCustomItem* AbsoluteItems(int32_t Index) const;
  // The group or item named Name ignoring case, or nullptr.
  TLayoutCustomItem* FindItem(std::u16string_view Name) const;
  // The user-hidden items, in the order they were hidden.
  const std::vector<TLayoutCustomItem*>& AvailableItems() const { return FAvailable; }

  // Brackets that hold layout passes back; they nest and the outermost EndUpdate runs one pass.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  bool Updating() const { return FUpdateCount > 0; }
  // Places every item now (unless updating).
  void LayoutChanged();
  // How many layout passes ran, for tests.
  int64_t LayoutPassCount() const { return FPassCount; }

  // nullptr: the control's own default look.
  TLayoutLookAndFeel* LookAndFeel() const { return FLookAndFeel; }
  void SetLookAndFeel(TLayoutLookAndFeel* Value);
  TLayoutLookAndFeel& Look() const;

  // The arrangement as text: the marker line, then one line per group and item (see the source).
  // After a load that failed, the unreadable text is answered as it was until the user or a
  // successful load changes the arrangement, so that saving back never replaces a stored arrangement
  // with the built one.
  std::u16string SaveToText() const;
  // Applies a text SaveToText made: groups it names that are missing are made, items it names that are
  // missing are skipped, items it does not name stay where they are. A text without the marker, of
  // another version or malformed changes nothing, is reported through OnLog once, and answers false.
  bool LoadFromText(std::u16string_view Text);

  // Customisation: on shows the customise dialog (listing the available items) and lets the user drag
  // items and groups to new places, onto the dialog's list to hide them and from it to show them again;
  // off closes it. While on, the layout's OnDragOver and OnDragDrop are its own.
  bool Customization() const { return FCustomization; }
  void SetCustomization(bool Value);
  TLayoutCustomizeForm* CustomizeForm() const { return FCustomizeForm; }
  // The item under P (the layout's coordinates): the innermost visible item, else group; nullptr
  // outside the root.
  TLayoutCustomItem* ItemAt(TPoint P) const;
  // Where a drop at P would go: the group under it and the index to insert at. False outside the root.
  bool DropPlace(TPoint P, TLayoutGroup*& Group, int32_t& Index) const;
  // The customisation moves, as the mouse and the dialog make them; each marks the arrangement changed.
  // Moving a group into itself is refused (false).
  bool CustomizeMove(TLayoutCustomItem* Item, TLayoutGroup* Group, int32_t Index);
  void CustomizeHide(TLayoutCustomItem* Item);
  TLayoutGroup* CustomizeNewGroup(TLayoutGroup* Group, const std::u16string& Caption);
  // The item the user picked last in customisation, or nullptr.
  TLayoutCustomItem* SelectedItem() const { return FSelected; }
  void SetSelectedItem(TLayoutCustomItem* Item);

  TNotifyEvent OnCustomization;
  TLayoutLogEvent OnLog;

 protected:
  bool ArrangeChildren() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TLayoutCustomItem;
  friend class TLayoutItem;
  friend class TLayoutGroup;
  friend class TLayoutSplitterItem;
  friend class TLayoutLookAndFeel;
  friend class TLayoutWidget;
  friend class TLayoutMouse;
  friend class TLayoutCustomizeForm;
  void Measure(TLayoutCustomItem* Item);
  void Place(TLayoutCustomItem* Item, TRect Cell);
  void PlaceGroupContent(TLayoutGroup* Group, TRect Content);
  void Pass();
  void ApplyTabOrder();
  void Log(const std::u16string& Message);
  void UserChanged();
  void MemberFreed(TLayoutCustomItem* Item);
  void Detach(TLayoutCustomItem* Item);
  void Attach(TLayoutCustomItem* Item, TLayoutGroup* Group, int32_t Index);
  void Collect(std::vector<TLayoutCustomItem*>& Out) const;
  void CollectTree(TLayoutCustomItem* Item, std::vector<TLayoutCustomItem*>& Out) const;
  std::u16string UniqueName(std::u16string_view Base) const;
  void LookChanged();
  void PaintTo(QPainter& Painter);
  void MouseDown(TPoint P);
  void MouseMove(TPoint P);
  void MouseUp(TPoint P);
  void RefreshCustomizeForm();

  TLayoutGroup* FRoot = nullptr;
  std::vector<TLayoutCustomItem*> FAvailable;
  std::unique_ptr<TLayoutLookAndFeel> FDefaultLook;
  TLayoutLookAndFeel* FLookAndFeel = nullptr;
  int32_t FUpdateCount = 0;
  bool FPending = false;
  bool FInPass = false;
  bool FDestroying = false;
  int64_t FPassCount = 0;
  // The text of a failed load, answered by SaveToText until the arrangement changes.
  std::u16string FUnreadText;
  bool FKeepUnread = false;
  bool FCustomization = false;
  TLayoutCustomizeForm* FCustomizeForm = nullptr;
  TDragOverEvent FSavedDragOver;
  TDragDropEvent FSavedDragDrop;
  TLayoutCustomItem* FSelected = nullptr;
  // A mouse drag in progress: a splitter or (in customisation) an item.
  TLayoutCustomItem* FDragItem = nullptr;
  TPoint FDragStart;
  int32_t FDragDone = 0;
  int32_t FNextGroupNumber = 1;
};

// The customise dialog: the available items, and buttons to show the one picked there, hide the item
// picked on the layout, make a new group and end customisation.
class TLayoutCustomizeForm : public TForm {
 public:
  TLayoutCustomizeForm(TComponent* AOwner, TLayoutControl* ALayout);
  std::u16string ClassName() const override { return u"TLayoutCustomizeForm"; }
  TListBox* AvailableList() const { return FList; }
  TButton* ShowButton() const { return FShowButton; }
  TButton* HideButton() const { return FHideButton; }
  TButton* NewGroupButton() const { return FNewGroupButton; }
  TButton* CloseButton() const { return FCloseButton; }
  // Lists the layout's available items again.
  void Refresh();

 private:
  TLayoutControl* FLayout;
  TListBox* FList = nullptr;
  TButton* FShowButton = nullptr;
  TButton* FHideButton = nullptr;
  TButton* FNewGroupButton = nullptr;
  TButton* FCloseButton = nullptr;
};

}  // namespace kvr
