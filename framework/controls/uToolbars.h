// The framework's toolbar builder: buttons, drop-down buttons, spacers and controls added, found and
// moved by caption (hot-key markers ignored), the close or exit button, the record-form button set, and
// the toolbar's own menu (customising, window size, pop out). GUI thread only.
//
// Layout file: "<application title>-Toolbars.ini" in the per-user settings folder, written each time
// customising closes and never read back. One section per toolbar, named after its component name
// ("fwToolbar_<n>"): TextOptions=<text-options value>, Count=<controls in the order>, and
// Control<i>=<component name of the control at position i>, prefixed "##" when it is hidden.
#pragma once

#include "platform/ui/uitoolbar.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TActionList;
class TCustomForm;
class TfwPopupMenu;
class TLabel;
class TMemo;
class TMenuItem;

// Implemented by the framework's windows: a toolbar on one offers the window-size items in its menu.
class IfwFormWindow {
 public:
  IfwFormWindow() = default;
  IfwFormWindow(const IfwFormWindow&) = delete;
  IfwFormWindow& operator=(const IfwFormWindow&) = delete;
  virtual ~IfwFormWindow() = default;
  virtual TCustomForm& FormWindow() = 0;
};

// A tool button whose component name is its caption without blanks and punctuation.
class TfwToolButton : public TToolButton {
 public:
  // Parented to aOwner and placed last in its order. Raises EComponentError when the name derived from
  // aCaption is no valid component name or aOwner owns one of that name already.
  TfwToolButton(TComponent* aOwner, const std::u16string& aCaption, int32_t aImageIndex, TNotifyEvent aClick);
  std::u16string ClassName() const override { return u"TfwToolButton"; }
};

// A tool button with a drop-down menu (which is also its pop-up menu).
class TfwDropToolbutton : public TfwToolButton {
 public:
  TfwDropToolbutton(TComponent* aOwner, const std::u16string& aCaption, TPopupMenu* aMenu, int32_t aImageIndex = -1);
  ~TfwDropToolbutton() override;
  std::u16string ClassName() const override { return u"TfwDropToolbutton"; }
};

class TfwToolbar : public TToolbar {
 public:
  // Named "fwToolbar_<n>" (n process-wide), parented to aOwner, over aImages or the shared toolbar
  // image list; runs CreateGUI.
  TfwToolbar(TComponent* aOwner, TComponent* aImages = nullptr);
  std::u16string ClassName() const override { return u"TfwToolbar"; }

  // Nothing when a control answers to aCaption already or the derived name is refused: nullptr.
  TToolButton* AddButton(const std::u16string& aCaption, int32_t aImageIndex, TNotifyEvent aClick,
                         const std::u16string& aHint);
  // Parents the given button here, last in the order.
  void AddButton(TToolButton* aButton);
  // A button bound to the action (its caption, hint and image); nullptr as above.
  TToolButton* AddButton(TAction* aAction);
  // As AddButton, as wide as its caption in its font plus 30.
  void AddButtonWithWideCaption(const std::u16string& aCaption, int32_t aImageIndex, TNotifyEvent aClick,
                                const std::u16string& aHint);
  TToolButton* AddDropButton(const std::u16string& aCaption, int32_t aImageIndex, TPopupMenu* aPopUpMenu,
                             const std::u16string& aHint);
  void AddControl(TControl* aControl);
  void AddSpacer(int32_t aWidth);
  // Makes the close button once, then moves it to the start and binds its click to aClickEvent.
  void AddClose(TNotifyEvent aClickEvent, int32_t aImageIndex, const std::u16string& aCaption);
  // Makes (or turns the close button into) "E&xit", named "Exit", first; its click closes the main
  // window when aNotifyEvent is unassigned.
  void AddExit(TNotifyEvent aNotifyEvent);

  // First a tool button whose caption without '&' is aCaption without '&', or a label captioned exactly
  // aCaption; only then a control whose component name is aCaption. Case-sensitive; nullptr for none.
  TControl* ControlByCaption(std::u16string_view aCaption) const;
  bool ButtonByCaptionExists(std::u16string_view aCaption) const;
  int32_t IndexByCaption(std::u16string_view aCaption) const;
  void MoveTo(std::u16string_view aCaption, int32_t aIndex);
  // A blank caption moves the last control to the front (MoveToEnd: the first to the end).
  void MoveToStart(std::u16string_view aCaption);
  void MoveToEnd(std::u16string_view aCaption);
  int32_t TotalWidth() const;

  // The record-form buttons: "Recent &Items" shown; "&New Items", "&Grid Items", "Data &Lists",
  // "Act&ions", "P&rint / Export" and "&Dashboards" hidden until their menus get items.
  void CreateBusObjItems();
  void CreateRecentListButton();
  void AddPrintingToolbutton();
  // Shows the Actions button and its item captioned exactly aMenuItemCaption, adding that item first.
  void AddAction(const std::u16string& aMenuItemCaption, TNotifyEvent aClickEvent, const std::u16string& aHint,
                 int32_t aTag, int32_t aImageIndex);
  // A button for each action of aCategory (every action for an empty one), bound to it.
  void AddActionList(TActionList* aActionList, const std::u16string& aCategory);
  void AddCommentsFileNotesROMenuItem(TNotifyEvent aClickEvent);
  // The text-editing set for aDBMemo: "Font" (the font dialog for the memo), "&Open" (a file's whole
  // text, UTF-8 or else Windows-1252, becomes the memo's), "&Save" (the text to a file), and
  // "Find/Replace" over the search actions (also the memo's menu when it has none); for a framework
  // memo (TfwDBCLOBEditor) "Find/Replace/Tags" over its own menu instead, tag searching switched on.
  virtual void AddTextControls(TMemo* aDBMemo);
  TMemo* DBMemo = nullptr;

  const std::u16string& Title() const { return FTitle; }
  virtual void SetTitle(const std::u16string& Value);
  TNotifyEvent OnRequestPopOut;

  // The full path of the layout file.
  const std::u16string& IniFileName() const { return FIniFileName; }

  TLabel* TitleLabel = nullptr;
  TfwPopupMenu *pmActions = nullptr, *pmDashboards = nullptr, *pmGridItems = nullptr, *pmLinkTableItems = nullptr,
               *pmNewItems = nullptr, *pmPrintReports = nullptr, *pmRecent = nullptr;
  TToolButton *tbActions = nullptr, *tbClose = nullptr, *tbDashboards = nullptr, *tbGridItems = nullptr,
              *tbLinkTableItems = nullptr, *tbNewItems = nullptr, *tbPrintReports = nullptr, *tbRecent = nullptr;

 protected:
  virtual void CreateGUI();
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TToolButton* AddToolButton(const std::u16string& aCaption, int32_t aImageIndex);
  TToolButton* RecordFormButton(TfwPopupMenu*& aMenu, const std::u16string& aCaption, int32_t aImageIndex,
                                const std::u16string& aHint, bool aVisible);
  void WriteLayout();
  void SetWindowSize(bool aHeight);
  std::u16string FTitle;
  std::u16string FIniFileName;
  TMenuItem* FPopOutItem = nullptr;
};

}  // namespace kvr
