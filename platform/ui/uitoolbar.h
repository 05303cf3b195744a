// The toolbar: an ordered list of tool buttons and spacers laid out by our code in rows of
// ButtonWidth × ButtonHeight (wrapping when asked), its text options, and the Customize dialog that
// shows and hides the controls and changes their order. GUI thread only.
#pragma once

#include "platform/ui/uicontrols.h"
#include "platform/ui/uiforms.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvr {

class TAction;
class TPopupMenu;
class TToolbar;

enum TToolButtonStyle : uint8_t { tsButton, tsDropDown, tsCheck };

// What the toolbar places: a button or a spacer; joining or leaving a toolbar's children updates its list.
class TToolbarControl : public TControl {
 public:
  std::u16string ClassName() const override { return u"TToolbarControl"; }
  void SetParent(TWinControl* AParent) override;
  void SetVisible(bool Value) override;
  TToolbar* Toolbar() const;

 protected:
  explicit TToolbarControl(TComponent* AOwner) : TControl(AOwner) {}
  ~TToolbarControl() override;
};

class TToolButton : public TToolbarControl {
 public:
  explicit TToolButton(TComponent* AOwner);
  ~TToolButton() override;
  std::u16string ClassName() const override { return u"TToolButton"; }
  TToolButtonStyle Style() const { return FStyle; }
  void SetStyle(TToolButtonStyle Value);
  // Held down (a tsCheck button's state).
  bool Down() const { return FDown; }
  void SetDown(bool Value);
  // The picture of the toolbar's image list (a TImageList) that the face shows; -1 for none.
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t Value);
  // Shown with text under TextOptions 2 (selective text on the right).
  bool ShowCaption() const { return FShowCaption; }
  void SetShowCaption(bool Value);
  // The button copies the action's caption, hint, image, Enabled, Visible and Checked (Down), follows
  // their changes and executes it on a click.
  TAction* Action() const { return FAction; }
  void SetAction(TAction* Value);
  // Opened from the arrow of a tsDropDown button.
  TPopupMenu* DropDownMenu() const { return FDropDownMenu; }
  void SetDropDownMenu(TPopupMenu* Value);
  // The arrow part was pressed: pops DropDownMenu under the button.
  void DropDown();
  // The face was pressed: the action, else OnClick; a tsCheck button toggles Down first.
  void Click() override;
  // The text the face shows under the toolbar's TextOptions.
  std::u16string ShownText() const;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void TextChanged() override;

 private:
  friend class TToolbar;
  void ActionChanged();
  void Apply();
  TToolButtonStyle FStyle = tsButton;
  bool FDown = false;
  bool FShowCaption = false;
  int32_t FImageIndex = -1;
  TAction* FAction = nullptr;
  int32_t FActionClient = -1;
  TPopupMenu* FDropDownMenu = nullptr;
};

// Room between groups of buttons.
class TToolbarSpacer : public TToolbarControl {
 public:
  explicit TToolbarSpacer(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TToolbarSpacer"; }
};

// A control's place as Customize left it.
struct TToolbarItemState {
  TControl* Control = nullptr;
  bool Visible = true;
};
using TToolbarCustomizeEvent = std::function<void(bool Accepted, const std::vector<TToolbarItemState>& Items)>;

class TToolbar : public TWinControl {
 public:
  // Top-aligned.
  explicit TToolbar(TComponent* AOwner);
  ~TToolbar() override;
  std::u16string ClassName() const override { return u"TToolbar"; }

  int32_t ToolbarControlCount() const { return static_cast<int32_t>(FItems.size()); }
  TControl* ToolbarControls(int32_t Index) const { return FItems.at(static_cast<size_t>(Index)); }
  // Moves Control to Index in the order (and on screen).
  void MoveToolbarControl(TControl* Control, int32_t Index);
  int32_t IndexOfToolbarControl(const TControl* Control) const;
  // Parents Control (a label, an edit: any control that is no button or spacer) here and places it last
  // in the order at its own width; it leaves the order when freed.
  void InsertToolbarControl(TControl* Control);

  int32_t ButtonWidth() const { return FButtonWidth; }
  void SetButtonWidth(int32_t Value);
  int32_t ButtonHeight() const { return FButtonHeight; }
  void SetButtonHeight(int32_t Value);
  // Controls that do not fit go onto further rows.
  bool Wrap() const { return FWrap; }
  void SetWrap(bool Value);
  // The height follows the rows.
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value);
  // 0 no text, 1 text, 2 text on the right of buttons with ShowCaption, 3 as each button says (custom).
  int32_t TextOptions() const { return FTextOptions; }
  void SetTextOptions(int32_t Value);
  // An image list; freed, the toolbar has none.
  TComponent* Images() const { return FImages; }
  void SetImages(TComponent* Value);
  // Places the controls again.
  void LayoutControls();

  // Opens the dialog listing the controls with a visibility tick and up and down buttons; OK applies the
  // new order and visibility. OnClose hears the result, also when cancelled (with the old state).
  void Customize(TToolbarCustomizeEvent OnClose);

 protected:
  void Resized() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TToolbarControl;
  void Join(TControl* Control);
  void Leave(TControl* Control);
  // Every button shows its face again (text options or images changed).
  void ApplyButtons();
  std::vector<TControl*> FItems;
  int32_t FButtonWidth = 23, FButtonHeight = 22;
  bool FWrap = false, FAutoSize = false, FLayingOut = false;
  int32_t FTextOptions = 0;
  TComponent* FImages = nullptr;
};

class TButton;
class TCheckBox;

// The Customize dialog: one tick per toolbar control, in order, with the selected row moved up or down.
class TToolbarCustomizeForm : public TCustomForm {
 public:
  TToolbarCustomizeForm(TComponent* AOwner, TToolbar* Toolbar);
  std::u16string ClassName() const override { return u"TToolbarCustomizeForm"; }
  int32_t RowCount() const { return static_cast<int32_t>(FRows.size()); }
  TCheckBox* Row(int32_t Index) const { return FRows.at(static_cast<size_t>(Index)).Tick; }
  TControl* RowControl(int32_t Index) const { return FRows.at(static_cast<size_t>(Index)).Control; }
  int32_t Selected() const { return FSelected; }
  void SetSelected(int32_t Value);
  void MoveSelected(int32_t Delta);
  std::vector<TToolbarItemState> Result() const;
  TButton* UpButton() const { return FUp; }
  TButton* DownButton() const { return FDown; }
  TButton* OkButton() const { return FOk; }
  TButton* CancelButton() const { return FCancel; }

 private:
  struct TRowState {
    TControl* Control;
    TCheckBox* Tick;
  };
  void PlaceRows();
  std::vector<TRowState> FRows;
  int32_t FSelected = -1;
  TButton *FUp, *FDown, *FOk, *FCancel;
};

}  // namespace kvr
