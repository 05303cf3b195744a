/*
 * Builds a window's toolbar: buttons with captions, drop-down menus for record windows, text
 * editing controls and a title, with a context menu to customize the bar. Most additions go
 * through AddToolButton, which refuses a caption or component name already in use and returns
 * nullptr, so callers must check the result or look the existing button up. Captions serve as the
 * keys for finding and moving controls, while WriteLayout stores component names. Drop-down
 * buttons are kept in members and mostly start hidden; the methods that fill their menus create
 * them if needed and show them.
 */
#include "framework/controls/uToolbars.h"

#include "framework/controls/fwmemo.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwsearchactions.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "platform/component/cmpcomponent.h"
#include "platform/os/osfile.h"
#include "platform/rtl/rtlformat.h"
#include "platform/settings/setinifile.h"
#include "platform/settings/setregistry.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"

#include <algorithm>

namespace kvr {

namespace {

// The component name is derived from the caption, so two captions that differ only in spaces,
// commas or stops compete for one name.
std::u16string ButtonName(std::u16string_view aCaption) {
  return FrameworkFunctions()->RemoveSpacesCommasStops(aCaption);
}

// Whether aName may name a new component of aOwner.
bool NameAccepted(const TComponent* aOwner, const std::u16string& aName) {
  return IsValidIdent(aName) && (aOwner == nullptr || aOwner->FindComponent(aName) == nullptr);
}

// Strips blanks only, not tabs or line breaks; "  ab " has its first character at 2 and its last
// at 3, giving a length of 2.
std::u16string Trimmed(std::u16string_view Value) {
  const size_t First = Value.find_first_not_of(u' ');
  if (First == std::u16string_view::npos) return {};
  return std::u16string(Value.substr(First, Value.find_last_not_of(u' ') - First + 1));
}

// The per-user settings folder (the one the registry file lives in), with a trailing '/'.
std::u16string SettingsFolder() {
  std::u16string Path = RegistryFileName();
  // The + 1 keeps the slash: "/a/b.x" gives "/a/". Without any slash rfind gives npos, the sum
  // wraps to 0 and the result is empty.
  return Path.substr(0, Path.rfind(u'/') + 1);
}

}  // namespace

// ---- TfwToolButton ----

TfwToolButton::TfwToolButton(TComponent* aOwner, const std::u16string& aCaption, int32_t aImageIndex,
                             TNotifyEvent aClick)
    : TToolButton(aOwner) {
  SetCaption(aCaption);
  SetName(ButtonName(aCaption));
  SetImageIndex(aImageIndex);
  SetShowCaption(true);
  OnClick = std::move(aClick);
  // An owner that is not a windowed control leaves the button without a parent; the caller then
  // has to place it, for example through AddButton(TToolButton*).
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  SetLeft(4);
}

TfwDropToolbutton::TfwDropToolbutton(TComponent* aOwner, const std::u16string& aCaption, TPopupMenu* aMenu,
                                     int32_t aImageIndex)
    : TfwToolButton(aOwner, aCaption, aImageIndex, nullptr) {
  SetPopupMenu(this, aMenu);
  SetStyle(tsDropDown);
  SetDropDownMenu(aMenu);
}

TfwDropToolbutton::~TfwDropToolbutton() {
  // The menu was handed in by the caller and may live longer than the button, so its popup handler
  // is taken off here, whoever installed it.
  if (TPopupMenu* Menu = PopupMenuOf(this)) Menu->OnPopup = nullptr;
}

// ---- TfwToolbar ----

TfwToolbar::TfwToolbar(TComponent* aOwner, TComponent* aImages) : TToolbar(aOwner) {
  SetName(u"fwToolbar" + FrameworkFunctions()->GetUniqueName());
  // The parent has to be set before CreateGUI runs, since CreateGUI looks at it to decide which
  // menu items the window gets.
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  SetImages(aImages != nullptr ? aImages : ImageResources().ToolbarImages);
  CreateGUI();
}

void TfwToolbar::CreateGUI() {
  SetTextOptions(3);
  SetAutoSize(true);
  SetWrap(true);
  SetTextOptions(2);
  FIniFileName = SettingsFolder() + Application().Title() + u"-Toolbars.ini";

  auto* Menu = Make<TfwPopupMenu>(this);
  SetPopupMenu(this, Menu);
  Menu->AddItem(u"&Customize Toolbar", [this](TObject*) {
    Customize([this](bool, const std::vector<TToolbarItemState>&) { WriteLayout(); });
  }, u"", 171, true);
  // The remaining items act on the window around the toolbar, so a toolbar placed on anything but
  // a framework form window gets only the customize item.
  if (dynamic_cast<IfwFormWindow*>(Parent()) == nullptr) return;
  Menu->AddSpacer();
  Menu->AddItem(u"&Set Window Height", [this](TObject*) { SetWindowSize(true); }, u"", 167, true);
  if (FrameworkServices().ProgramProfile() == ppZTSys)
    Menu->AddItem(u"&Set Window Width", [this](TObject*) { SetWindowSize(false); }, u"", 167, true);
  FPopOutItem = Menu->AddItem(u"&Pop out", nullptr, u"", 327, true);
  // The handler is looked up at the click, not copied here, so a window may assign OnRequestPopOut
  // after the toolbar has been built.
  FPopOutItem->OnClick = [this](TObject* Sender) {
    if (OnRequestPopOut) OnRequestPopOut(Sender);
  };
  // Checked at each opening of the menu, so the item is enabled exactly while a pop-out handler is
  // assigned.
  Menu->OnPopup = [this](TObject*) { FPopOutItem->SetEnabled(static_cast<bool>(OnRequestPopOut)); };
}

void TfwToolbar::WriteLayout() {
  OSForceDirectories(SettingsFolder());
  TIniFile Ini(FIniFileName);
  const std::u16string Section = Name();
  // Without the erase, entries of a longer earlier layout would linger: going from eight controls
  // to five would leave Control5 to Control7 behind.
  Ini.EraseSection(Section);
  Ini.WriteInteger(Section, u"TextOptions", TextOptions());
  Ini.WriteInteger(Section, u"Count", ToolbarControlCount());
  for (int32_t I = 0; I < ToolbarControlCount(); ++I) {
    TControl* C = ToolbarControls(I);
    // The "##" prefix marks a hidden control; a visible "Exit" in first place is written as
    // Control0=Exit, a hidden one as Control0=##Exit.
    Ini.WriteString(Section, u"Control" + IntToStr(I), (C->Visible() ? u"" : u"##") + C->Name());
  }
}

// Asks the user for a height or a width and applies it to the parent form. The starting value is
// the form's present size, and the size of the screen goes to the dialog with it. Without a parent
// form only a message appears.
void TfwToolbar::SetWindowSize(bool aHeight) {
  auto* Form = dynamic_cast<TCustomForm*>(Parent());
  if (Form == nullptr) {
    ShowMessage(aHeight ? u"Unable to set height of the window, toolbar is not linked to it, sorry. [ERR: uToolbars 900]"
                        : u"Unable to set Width of the window, toolbar is not linked to it, sorry. [ERR: uToolbars 1030]");
    return;
  }
  const int32_t Start = aHeight ? Form->Height() : Form->Width();
  int32_t Value = GlobalDialogs()->GetIntegerFromUser(
      aHeight ? u"Pick a height for the current window" : u"Pick a Width for the current window", Start,
      aHeight ? Screen().Height() : Screen().Width(), 0);
  // Any answer below 50, zero and negative ones included, becomes 50, so the window cannot be
  // shrunk to nothing.
  Value = std::max(Value, 50);
  auto Current = [&] { return aHeight ? Form->Height() : Form->Width(); };
  // A window may refuse a size at first (its constraints, the window system); ask again while it
  // still falls short on the same side.
  const bool Growing = Value > Current();
  for (int32_t Try = 0; Try < 30; ++Try) {
    if (aHeight) Form->SetHeight(Value); else Form->SetWidth(Value);
    // Growing from 400 to 600, a form that stops at 500 is asked again, up to 30 times in all; one
    // that jumps to 620 has passed the target and ends the loop.
    if (Current() == Value || (Value > Current()) != Growing) break;
  }
}

// Both checks are needed: with "SaveAs" present, "Save As" matches no caption or control name, yet
// its derived name is taken. They come before construction because the button's constructor sets
// that name.
TToolButton* TfwToolbar::AddToolButton(const std::u16string& aCaption, int32_t aImageIndex) {
  if (ControlByCaption(aCaption) != nullptr) return nullptr;
  if (!NameAccepted(this, ButtonName(aCaption))) return nullptr;
  return Make<TfwToolButton>(this, aCaption, aImageIndex, nullptr);
}

// When the caption is refused, the button already there keeps its own hint and click handler, and
// the caller gets nullptr.
TToolButton* TfwToolbar::AddButton(const std::u16string& aCaption, int32_t aImageIndex, TNotifyEvent aClick,
                                   const std::u16string& aHint) {
  TToolButton* Button = AddToolButton(aCaption, aImageIndex);
  if (Button == nullptr) return nullptr;
  Button->SetHint(aHint);
  if (aClick) Button->OnClick = std::move(aClick);
  return Button;
}

// Takes over a button made elsewhere; neither its caption nor its name is checked for duplicates,
// and it must not be nullptr.
void TfwToolbar::AddButton(TToolButton* aButton) { aButton->SetParent(this); }

// Caption and image come from the action first, so that the duplicate check can run before the
// action is attached. The action must not be nullptr.
TToolButton* TfwToolbar::AddButton(TAction* aAction) {
  TToolButton* Button = AddToolButton(aAction->Caption(), aAction->ImageIndex());
  if (Button != nullptr) Button->SetAction(aAction);
  return Button;
}

void TfwToolbar::AddButtonWithWideCaption(const std::u16string& aCaption, int32_t aImageIndex, TNotifyEvent aClick,
                                          const std::u16string& aHint) {
  TToolButton* Button = AddButton(aCaption, aImageIndex, std::move(aClick), aHint);
  // Measured in the button's own font with 30 added for what surrounds the text: a caption 90 wide
  // gives a button of 120.
  if (Button != nullptr) Button->SetWidth(FrameworkFunctions()->GetTextWidth(aCaption, Button->Font()) + 30);
}

TToolButton* TfwToolbar::AddDropButton(const std::u16string& aCaption, int32_t aImageIndex, TPopupMenu* aPopUpMenu,
                                       const std::u16string& aHint) {
  TToolButton* Button = AddToolButton(aCaption, aImageIndex);
  if (Button == nullptr) return nullptr;
  Button->SetStyle(tsDropDown);
  Button->SetDropDownMenu(aPopUpMenu);
  // The same menu also becomes the button's context menu, so it is reachable by right click as
  // well as by the drop-down arrow.
  SetPopupMenu(Button, aPopUpMenu);
  Button->SetHint(aHint);
  return Button;
}

void TfwToolbar::AddControl(TControl* aControl) {
  // A toolbar control only needs its parent set; any other control has to be inserted through the
  // toolbar's own call.
  if (dynamic_cast<TToolbarControl*>(aControl) != nullptr) aControl->SetParent(this);
  else InsertToolbarControl(aControl);
  aControl->SetLeft(4);
}

void TfwToolbar::AddSpacer(int32_t aWidth) {
  auto* Spacer = Make<TToolbarSpacer>(this);
  Spacer->SetWidth(aWidth);
  Spacer->SetParent(this);
}

// Creates the button at the first call only. Later calls replace its click handler and leave
// caption, image and hint alone. The move goes by aCaption and not by tbClose, so the caption
// passed has to be the one the button carries.
void TfwToolbar::AddClose(TNotifyEvent aClickEvent, int32_t aImageIndex, const std::u16string& aCaption) {
  if (tbClose == nullptr) {
    tbClose = AddToolButton(aCaption, aImageIndex);
    if (tbClose == nullptr) return;
    tbClose->SetCaption(aCaption);
    tbClose->SetHint(u"Click here to close this window (short-cut ALT + \"C\")");
    tbClose->SetVisible(true);
  }
  MoveToStart(aCaption);
  tbClose->OnClick = std::move(aClickEvent);
}

// Shares tbClose with AddClose, so an existing close button is turned into the exit button instead
// of a second one being added.
void TfwToolbar::AddExit(TNotifyEvent aNotifyEvent) {
  if (tbClose == nullptr) {
    tbClose = AddToolButton(u"E&xit", 10);
    if (tbClose == nullptr) return;
  }
  if (aNotifyEvent) {
    tbClose->OnClick = std::move(aNotifyEvent);
  } else {
    // Without a handler the button closes the main form, which is looked up at the click because
    // it may not exist yet when the toolbar is built.
    tbClose->OnClick = [](TObject*) {
      if (TCustomForm* Main = Application().MainForm()) Main->Close();
    };
  }
  tbClose->SetImageIndex(10);
  // The caption must be set before the move, which finds the button by it; a former close button
  // would otherwise not be found as "E&xit".
  tbClose->SetCaption(u"E&xit");
  MoveToStart(u"E&xit");
  tbClose->SetHint(u"Click here to exit the program (short-cut ALT+\"X\")");
  tbClose->SetVisible(true);
  // Renamed only if no other component of the toolbar holds the name "Exit"; otherwise the button
  // keeps the name it has.
  if (tbClose->Name() != u"Exit" && NameAccepted(this, u"Exit")) tbClose->SetName(u"Exit");
}

// Captions of all controls are tried before any name, so a caption match wins over a name match
// further to the front. Buttons are compared without hot-key marks, so "Exit" finds "E&xit";
// labels and names must match exactly.
TControl* TfwToolbar::ControlByCaption(std::u16string_view aCaption) const {
  const std::u16string Wanted = RemoveHotKeyMarkers(aCaption);
  for (int32_t I = 0; I < ToolbarControlCount(); ++I) {
    TControl* C = ToolbarControls(I);
    if (dynamic_cast<TToolButton*>(C) != nullptr && RemoveHotKeyMarkers(C->Caption()) == Wanted) return C;
    if (dynamic_cast<TLabel*>(C) != nullptr && C->Caption() == aCaption) return C;
  }
  for (int32_t I = 0; I < ToolbarControlCount(); ++I) {
    if (ToolbarControls(I)->Name() == aCaption) return ToolbarControls(I);
  }
  return nullptr;
}

// Narrower than ControlByCaption: a label with this caption or a control with this name does not
// count.
bool TfwToolbar::ButtonByCaptionExists(std::u16string_view aCaption) const {
  const std::u16string Wanted = RemoveHotKeyMarkers(aCaption);
  for (int32_t I = 0; I < ToolbarControlCount(); ++I) {
    TControl* C = ToolbarControls(I);
    if (dynamic_cast<TToolButton*>(C) != nullptr && RemoveHotKeyMarkers(C->Caption()) == Wanted) return true;
  }
  return false;
}

int32_t TfwToolbar::IndexByCaption(std::u16string_view aCaption) const {
  TControl* C = ControlByCaption(aCaption);
  return C == nullptr ? -1 : IndexOfToolbarControl(C);
}

void TfwToolbar::MoveTo(std::u16string_view aCaption, int32_t aIndex) {
  if (TControl* C = ControlByCaption(aCaption)) MoveToolbarControl(C, aIndex);
}

// A caption of blanks stands for the last control, which goes to the front; an unknown caption
// moves nothing.
void TfwToolbar::MoveToStart(std::u16string_view aCaption) {
  if (!Trimmed(aCaption).empty()) {
    MoveTo(aCaption, 0);
  } else if (ToolbarControlCount() > 0) {
    MoveToolbarControl(ToolbarControls(ToolbarControlCount() - 1), 0);
  }
}

// The mirror of MoveToStart: a blank caption sends the first control to the end.
void TfwToolbar::MoveToEnd(std::u16string_view aCaption) {
  if (!Trimmed(aCaption).empty()) {
    MoveTo(aCaption, ToolbarControlCount() - 1);
  } else if (ToolbarControlCount() > 0) {
    MoveToolbarControl(ToolbarControls(0), ToolbarControlCount() - 1);
  }
}

int32_t TfwToolbar::TotalWidth() const {
  // Starts at 20 and adds 2 for each control, hidden ones included; widths of 50 and 70 give 20 +
  // 52 + 72 = 144.
  int32_t Result = 20;
  for (int32_t I = 0; I < ToolbarControlCount(); ++I) Result += ToolbarControls(I)->Width() + 2;
  return Result;
}

// aMenu refers to the toolbar's member, so the menu made at the first call is kept there and
// reused by later ones. The result is nullptr only if no button could be added and none answers to
// the caption.
TToolButton* TfwToolbar::RecordFormButton(TfwPopupMenu*& aMenu, const std::u16string& aCaption, int32_t aImageIndex,
                                          const std::u16string& aHint, bool aVisible) {
  if (aMenu == nullptr) {
    aMenu = Make<TfwPopupMenu>(this);
    aMenu->SetImages(ImageResources().FrameworkImageList);
  }
  TToolButton* Button = AddDropButton(aCaption, aImageIndex, aMenu, aHint);
  // The caption is already taken, so the existing button is returned and only its visibility
  // changes; its menu and hint stay.
  if (Button == nullptr) Button = dynamic_cast<TToolButton*>(ControlByCaption(aCaption));
  if (Button != nullptr) Button->SetVisible(aVisible);
  return Button;
}

void TfwToolbar::CreateRecentListButton() {
  tbRecent = RecordFormButton(pmRecent, u"Recent &Items", 206,
                              u"Click to view list of recently viewed records (short-cut ALT+\"R\")", true);
}

void TfwToolbar::AddPrintingToolbutton() {
  tbPrintReports = RecordFormButton(pmPrintReports, u"P&rint / Export", 26,
                                    u"Click to run reports linked to this record (short-cut ALT + \"R\")", false);
}

// Gives a record window its set of drop-down buttons. Only the recent list starts visible; the
// others stay hidden until something shows them, as AddAction does with tbActions.
void TfwToolbar::CreateBusObjItems() {
  CreateRecentListButton();
  tbNewItems = RecordFormButton(pmNewItems, u"&New Items", 105,
                                u"Click to add new data linked to this record (short-cut ALT+\"N\")", false);
  tbGridItems = RecordFormButton(pmGridItems, u"&Grid Items", 36,
                                 u"Click to view grid data linked to this record (short-cut ALT+\"G\")", false);
  tbLinkTableItems = RecordFormButton(pmLinkTableItems, u"Data &Lists", 71,
                                      u"Click to view list data linked to this record (short-cut ALT+\"L\")", false);
  tbActions = RecordFormButton(pmActions, u"Act&ions", 30,
                               u"Show list of actions associated with this window (short-cut ALT+\"i\")", false);
  AddPrintingToolbutton();
  tbDashboards = RecordFormButton(pmDashboards, u"&Dashboards", 219,
                                  u"Click to run reports linked to this record (short-cut ALT+\"D\")", false);
}

void TfwToolbar::AddAction(const std::u16string& aMenuItemCaption, TNotifyEvent aClickEvent,
                           const std::u16string& aHint, int32_t aTag, int32_t aImageIndex) {
  // A toolbar that never ran CreateBusObjItems gets its actions button here, at the first action.
  if (tbActions == nullptr) {
    pmActions = Make<TfwPopupMenu>(this);
    tbActions = AddDropButton(u"Act&ions", 30, pmActions,
                              u"Show list of actions associated with this window (short-cut ALT+\"i\")");
    if (tbActions == nullptr) return;
  }
  tbActions->SetVisible(true);
  for (int32_t I = 0; I < pmActions->Items().Count(); ++I) {
    // An item with this caption is shown again instead of added twice; the handler, hint, tag and
    // image of the new call are then ignored.
    if (TMenuItem* Item = pmActions->Items().Items(I); Item->Caption() == aMenuItemCaption) {
      Item->SetVisible(true);
      return;
    }
  }
  TMenuItem* Item = pmActions->AddItem(aMenuItemCaption, std::move(aClickEvent), aHint, aImageIndex, true);
  Item->SetTag(aTag);
  const std::u16string ItemName = u"mi" + ButtonName(aMenuItemCaption);
  // "Post Now" asks for the name "miPostNow". If the menu already holds that name, the item still
  // stays in the menu and works, and only a trace line is written.
  if (NameAccepted(pmActions, ItemName)) {
    Item->SetName(ItemName);
  } else {
    DebugTrace(
        FormatValues(u"Attempt to re-create previously created menu item \"%s\"", aMenuItemCaption));
  }
}

void TfwToolbar::AddActionList(TActionList* aActionList, const std::u16string& aCategory) {
  for (int32_t I = 0; I < aActionList->ActionCount(); ++I) {
    TAction* Action = aActionList->Actions(I);
    if (!aCategory.empty() && Action->Category() != aCategory) continue;
    AddButton(Action->Caption(), Action->ImageIndex(), nullptr, u"");
    // AddButton may have refused a caption already present, so the button is looked up afresh; the
    // action is attached to the new or the existing one.
    if (auto* Button = dynamic_cast<TToolButton*>(ControlByCaption(Action->Caption()))) Button->SetAction(Action);
  }
}

// Adds the viewer item to the data lists menu once. Another call only shows the button and the
// item again and leaves the first click handler in place.
void TfwToolbar::AddCommentsFileNotesROMenuItem(TNotifyEvent aClickEvent) {
  if (tbLinkTableItems == nullptr)
    tbLinkTableItems = RecordFormButton(pmLinkTableItems, u"Data &Lists", 71,
                                        u"Click to view list data linked to this record (short-cut ALT+\"L\")", true);
  if (tbLinkTableItems == nullptr) return;
  tbLinkTableItems->SetVisible(true);
  constexpr char16_t Caption[] = u"Show &Comments and FileNotes data";
  for (int32_t I = 0; I < pmLinkTableItems->Items().Count(); ++I) {
    if (TMenuItem* Item = pmLinkTableItems->Items().Items(I); Item->Caption() == Caption) {
      Item->SetVisible(true);
      return;
    }
  }
  auto* Item = Make<TROMenuItem>(pmLinkTableItems, u"CommentsFileNotesViewer");
  Item->SetCaption(Caption);
  Item->ViewerOrientation = 1;
  // An index of 0 or below is not applied, so the item then keeps the image it was created with.
  if (const int32_t Image = FrameworkServices().BusObjImageIndex(u"Comments"); Image > 0) Item->SetImageIndex(Image);
  Item->OnClick = std::move(aClickEvent);
  pmLinkTableItems->Items().Add(Item);
}

void TfwToolbar::Notification(TComponent* AComponent, TOperation Operation) {
  // The memo is not owned here, and the font, open and save handlers use DBMemo at click time;
  // clearing it when the memo goes turns them into no-ops.
  if (Operation == opRemove && AComponent == DBMemo) DBMemo = nullptr;
  TToolbar::Notification(AComponent, Operation);
}

void TfwToolbar::AddTextControls(TMemo* aDBMemo) {
  DBMemo = aDBMemo;
  // Asks the memo to report its destruction even if it has another owner, which is what makes
  // Notification clear DBMemo.
  if (aDBMemo != nullptr) FreeNotification(aDBMemo);
  SetWrap(true);
  SetTextOptions(0);
  SetTabStop(false);
  auto* FontMenu = Make<TfwPopupMenu>(this);
  FontMenu->AddItem(u"Choose a font for this window", [this](TObject*) {
    if (DBMemo != nullptr) DBMemo->Font().Assign(&GlobalDialogs()->GetFont(DBMemo->Font()));
  }, u"", 82, true);
  AddDropButton(u"Font", 82, FontMenu, u"Choose font & view options for this window");
  // The whole file, as written: tabs, symbols and every other character too.
  AddButton(u"&Open", 58, [this](TObject*) {
    if (DBMemo != nullptr) DBMemo->SetText(GlobalDialogs()->LoadTextFileWithCarrReturns(u""));
  }, u"Open a file on disk for editing");
  AddButton(u"&Save", 60, [this](TObject*) {
    if (DBMemo != nullptr) GlobalDialogs()->SaveTextFile(DBMemo->Text(), u"txt", u"", false);
  }, u"Save text you have written to a file on disk");
  // This editor brings its own search menu, so that one goes on the button and the general search
  // actions below are left out.
  if (auto* Memo = dynamic_cast<TfwDBCLOBEditor*>(aDBMemo)) {
    Memo->SetTagSearching(true);
    AddDropButton(u"Find/Replace/Tags", 28, Memo->Menu(), u"Search, find and replace text ... ");
    return;
  }
  auto AddSearchItems = [](TfwPopupMenu& Menu) {
    TfwSystemActionList& Actions = SystemActionList();
    Menu.AddActionItem(Actions.SearchFind);
    Menu.AddActionItem(Actions.SearchFindNext);
    Menu.AddActionItem(Actions.SearchReplace);
  };
  auto* SearchMenu = Make<TfwPopupMenu>(this);
  AddSearchItems(*SearchMenu);
  AddDropButton(u"Find/Replace", 28, SearchMenu, u"Search, find and replace text ... ");
  // A memo that already has a context menu keeps it. The new one is owned by the memo, not by the
  // toolbar, so it lasts as long as the memo does.
  if (aDBMemo != nullptr && PopupMenuOf(aDBMemo) == nullptr) {
    auto* MemoMenu = Make<TfwPopupMenu>(aDBMemo);
    AddSearchItems(*MemoMenu);
    SetPopupMenu(aDBMemo, MemoMenu);
  }
}

void TfwToolbar::SetTitle(const std::u16string& Value) {
  // The label and a spacer on either side are made at the first call, even for an empty title.
  if (TitleLabel == nullptr) {
    AddSpacer(20);
    TitleLabel = Make<TLabel>(this);
    TitleLabel->SetName(u"TitleLabel");
    TitleLabel->Font().SetSize(10);
    TitleLabel->Font().SetStyle(TFontStyles{fsBold});
    TitleLabel->Font().SetColor(clBlack);
    TitleLabel->SetLayout(tlCenter);
    InsertToolbarControl(TitleLabel);
    AddSpacer(20);
  }
  // The comparison uses the title as given, since the label holds it padded and with its line
  // breaks replaced.
  if (Value == FTitle) return;
  TitleLabel->SetCaption(u"  " + FrameworkFunctions()->CharReturnsToSpaces(Value) + u"  ");
  TitleLabel->SetVisible(true);
  FTitle = Value;
  // The new caption can change the label's width, so the controls are laid out again after it is
  // set.
  LayoutControls();
}

}  // namespace kvr
