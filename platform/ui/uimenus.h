// Actions, action lists, menu items and pop-up menus. The item tree is the model: a window-system menu
// is built from it at each pop-up and thrown away after, so rules are checked on the items. A picked
// item runs only after the pop-up ended, and only when its menu still lives. GUI thread only.
#pragma once

#include "platform/ui/uicontrols.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;

namespace kvr {

class TPopupMenu;
// The window-system menu being shown (nullptr when none); declared for the widget layer in uipeer.h.
QMenu* ShownMenuOf(const TPopupMenu& Menu);

// A key with its modifiers: the virtual-key code in the low byte, scShift / scCtrl / scAlt above.
using TShortCut = uint16_t;
inline constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000;
inline TShortCut ShortCut(uint16_t Key, TShiftState Shift) {
  return static_cast<TShortCut>(Key | (Shift.Contains(ssShift) ? scShift : 0) | (Shift.Contains(ssCtrl) ? scCtrl : 0) |
                                (Shift.Contains(ssAlt) ? scAlt : 0));
}

class TActionList;
class TMenuItem;

// A command that menu items and tool buttons copy and follow: a change reaches every client.
class TAction : public TComponent {
 public:
  explicit TAction(TComponent* AOwner);
  ~TAction() override;
  std::u16string ClassName() const override { return u"TAction"; }

  TActionList* ActionList() const { return FActionList; }
  // Moves the action into List (nullptr: into none).
  void SetActionList(TActionList* List);

  const std::u16string& Caption() const { return FCaption; }
  void SetCaption(const std::u16string& Value);
  const std::u16string& Hint() const { return FHint; }
  void SetHint(const std::u16string& Value);
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t Value);
  TShortCut ShortCut() const { return FShortCut; }
  void SetShortCut(TShortCut Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  bool Checked() const { return FChecked; }
  void SetChecked(bool Value);
  const std::u16string& Category() const { return FCategory; }
  void SetCategory(const std::u16string& Value) { FCategory = Value; }

  // Runs OnExecute when enabled; answers whether it ran.
  bool Execute();
  // Runs OnUpdate (the loop's idle pass and each pop-up do).
  void Update();

  // A client follows the action: Changed runs after each change. Answers a key for RemoveClient.
  int32_t AddClient(std::function<void()> Changed);
  void RemoveClient(int32_t Key);

  TNotifyEvent OnExecute;
  TNotifyEvent OnUpdate;

 private:
  friend class TActionList;
  void Changed();
  TActionList* FActionList = nullptr;
  std::u16string FCaption, FHint, FCategory;
  int32_t FImageIndex = -1;
  TShortCut FShortCut = 0;
  bool FEnabled = true, FVisible = true, FChecked = false;
  int32_t FNextClient = 0;
  std::vector<std::pair<int32_t, std::function<void()>>> FClients;
};

// Makes Value (or none) the action that Self follows through Slot, Client being its key with the
// action: the old action lets go of Self, and Changed runs now and after each change of the new one.
// Self free-notifies the action, so its Notification must clear Slot when the action goes.
void FollowAction(TComponent& Self, TAction*& Slot, int32_t& Client, TAction* Value,
                  const std::function<void()>& Changed);

// The actions of one form: their shortcuts act in the form that owns the list.
class TActionList : public TComponent {
 public:
  explicit TActionList(TComponent* AOwner);
  ~TActionList() override;
  std::u16string ClassName() const override { return u"TActionList"; }
  int32_t ActionCount() const { return static_cast<int32_t>(FActions.size()); }
  TAction* Actions(int32_t Index) const { return FActions.at(static_cast<size_t>(Index)); }
  // Runs OnUpdate of each action.
  void UpdateActions();
  // The form the list's shortcuts act in: its nearest owner that is a form.
  TCustomForm* Form() const;
  // Runs the enabled, visible action bound to Key in this list; true when one ran.
  bool IsShortCut(TShortCut Key);

 private:
  friend class TAction;
  std::vector<TAction*> FActions;
};

// Every action list's OnUpdate pass: the loop runs it when it goes idle.
void UpdateAllActions();
// A key pressed in Form: runs the action bound to it in one of the form's lists. True when one ran.
bool DispatchShortCut(TCustomForm* Form, uint16_t Key, TShiftState Shift);

// An item of a menu; a Caption of "-" is a separator. Items own their sub-items.
class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* AOwner);
  ~TMenuItem() override;
  std::u16string ClassName() const override { return u"TMenuItem"; }

  // Kept exactly as given, accelerator '&' included.
  const std::u16string& Caption() const { return FCaption; }
  void SetCaption(const std::u16string& Value) { FCaption = Value; }
  bool IsLine() const { return FCaption == u"-"; }
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t Value) { FImageIndex = Value; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value) { FVisible = Value; }
  bool Checked() const { return FChecked; }
  void SetChecked(bool Value) { FChecked = Value; }
  const std::u16string& Hint() const { return FHint; }
  void SetHint(const std::u16string& Value) { FHint = Value; }
  TShortCut ShortCut() const { return FShortCut; }
  void SetShortCut(TShortCut Value) { FShortCut = Value; }
  // The item copies the action's caption, hint, image, shortcut, Enabled, Visible and Checked, and
  // follows their changes; clicking it executes the action.
  TAction* Action() const { return FAction; }
  void SetAction(TAction* Value);

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TMenuItem* Items(int32_t Index) const { return FItems.at(static_cast<size_t>(Index)); }
  TMenuItem* Parent() const { return FParent; }
  // Adds Item (owned elsewhere, by the form usually) as the last sub-item.
  void Add(TMenuItem* Item);
  void Insert(int32_t Index, TMenuItem* Item);
  void Remove(TMenuItem* Item);
  // The first sub-item whose caption, read without accelerators, is Caption; nullptr for none.
  TMenuItem* Find(std::u16string_view Caption) const;

  // The action when bound, else OnClick.
  void Click();
  TNotifyEvent OnClick;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void ActionChanged();
  std::u16string FCaption, FHint;
  int32_t FImageIndex = -1;
  bool FEnabled = true, FVisible = true, FChecked = false;
  TShortCut FShortCut = 0;
  TAction* FAction = nullptr;
  int32_t FActionClient = -1;
  TMenuItem* FParent = nullptr;
  std::vector<TMenuItem*> FItems;
};

// A menu popped at a point or on a right click of a control whose PopupMenu it is.
class TPopupMenu : public TComponent {
 public:
  explicit TPopupMenu(TComponent* AOwner);
  ~TPopupMenu() override;
  std::u16string ClassName() const override { return u"TPopupMenu"; }

  // The root item; its sub-items are the menu.
  TMenuItem& Items() { return *FItems; }
  TComponent* Images() const { return FImages; }
  void SetImages(TComponent* Value);
  // The control the menu was last popped for (nullptr once it is freed).
  TControl* PopupComponent() const { return FPopupComponent; }
  void SetPopupComponent(TControl* Value);

  // Runs the actions' OnUpdate and OnPopup, builds the window-system menu and shows it at the screen
  // point; a picked item runs after the menu closed. The pop-up ends at once when the menu or its
  // control is freed meanwhile.
  void Popup(int32_t X, int32_t Y);
  bool Popped() const { return FShown != nullptr; }

  // Used instead of showing the built menu when set (the test harness): it may pick an item with
  // PickShown, which then runs once the hook returned.
  static std::function<void(TPopupMenu& Menu)> PopupHook;
  // Picks the shown item whose caption, read without accelerators, is Caption (a path "A|B" picks in a
  // submenu); false when there is none or it is disabled.
  bool PickShown(std::u16string_view Caption);

  TNotifyEvent OnPopup;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend QMenu* ShownMenuOf(const TPopupMenu& Menu);
  std::unique_ptr<TMenuItem> FItems;
  TComponent* FImages = nullptr;
  TControl* FPopupComponent = nullptr;
  QMenu* FShown = nullptr;
  TMenuItem* FPicked = nullptr;
  // Set when the pop-up was ended by its control going: nothing picked in it runs.
  bool FEnded = false;
  std::shared_ptr<bool> FAlive;
};

// The pop-up menu of a control (right click); nullptr for none.
TPopupMenu* PopupMenuOf(const TControl* Control);
void SetPopupMenu(TControl* Control, TPopupMenu* Menu);

}  // namespace kvr
