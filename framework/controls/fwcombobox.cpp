/*
 * Keeps two lists for a combo box, the full one and the visible one that is narrowed as the text
 * changes. A change event runs Narrow and then TextEdited, and FNarrowing mutes that path while
 * the visible list is being rebuilt. The lookup combo fills the full list from its SQL text, takes
 * the identities from the row objects and calls AllItemsChanged to bring the visible list into
 * step. The holder panel and the View button are made on first demand, and the button is enabled
 * from the identity of the chosen row.
 */
#include "framework/controls/fwcombobox.h"

#include "engine/base/kvrcharset.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"

namespace kvr {

namespace {

// Compares one UTF-16 unit at a time through LowerCaseMap. An empty prefix matches any text, a
// prefix longer than the text matches none.
bool StartsIgnoringCase(std::u16string_view Text, std::u16string_view Prefix) {
  if (Prefix.size() > Text.size()) return false;
  for (size_t I = 0; I < Prefix.size(); ++I) {
    if (LowerCaseMap[Text[I]] != LowerCaseMap[Prefix[I]]) return false;
  }
  return true;
}

// Puts the cursor back however the load ends.
class TCursorKeeper {
 public:
  // The initialiser reads the former cursor before the body sets the busy one, so nested keepers
  // unwind in the right order.
  explicit TCursorKeeper(TCursor Busy) : FKept(Screen().Cursor()) { Screen().SetCursor(Busy); }
  ~TCursorKeeper() { Screen().SetCursor(FKept); }
  TCursorKeeper(const TCursorKeeper&) = delete;
  TCursorKeeper& operator=(const TCursorKeeper&) = delete;

 private:
  TCursor FKept;
};

}  // namespace

// ---- TfwBaseComboBox ----

TfwBaseComboBox::TfwBaseComboBox(TComponent* aOwner) : TComboBox(aOwner) {
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) TComboBox::SetParent(Parent);
  Font().SetName(SystemSettings().GUIFontName);
  Font().SetSize(SystemSettings().GUIFontSize);
  // A virtual call made in a constructor reaches this class's CreateGUI; an override in a derived
  // class does not run here.
  CreateGUI();
  SetText(u"");
  FAllItems.Add(u"   ");
  AllItemsChanged();
  OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) { EditKeyDown(Sender, Key, Shift); };
  OnChange = [this](TObject*) {
    // A change raised while the visible list is being rebuilt is dropped, otherwise Narrow could
    // enter itself and TextEdited could see a half-filled list.
    if (FNarrowing) return;
    Narrow();
    TextEdited();
  };
  OnDblClick = [this](TObject*) { SetDroppedDown(true); };
  // Only list rows are accepted: a text that is no row goes when the box is left.
  OnExit = [this](TObject*) {
    if (ItemIndex() < 0 && !Text().empty()) SetText(u"");
  };
}

void TfwBaseComboBox::CreateGUI() {
  SetDropDownCount(15);
  SetStyle(csDropDown);
  // The typed text narrows the list instead of completing to a row.
  SetAutoComplete(false);
}

void TfwBaseComboBox::AllItemsChanged() {
  FNarrowing = true;
  Items().BeginUpdate();
  Items().Clear();
  for (int32_t I = 0; I < FAllItems.Count(); ++I) Items().Add(FAllItems.Strings(I), FAllItems.Objects(I));
  Items().EndUpdate();
  FNarrowing = false;
}

void TfwBaseComboBox::Narrow() {
  const std::u16string Typed = Text();
  // A blank text, or one equal to a full row, shows everything, so choosing a row does not shrink
  // the list to that row. With "Alpha", "Alto" and "Beta", typing "al" leaves the first two, while
  // "Alpha" brings all three back. The equality respects case: "alpha" leaves just "Alpha".
  bool Whole = Typed.empty() || Typed.find_first_not_of(u' ') == std::u16string::npos;
  for (int32_t I = 0; !Whole && I < FAllItems.Count(); ++I) Whole = FAllItems.Strings(I) == Typed;
  std::vector<int32_t> Shown;
  for (int32_t I = 0; I < FAllItems.Count(); ++I) {
    if (Whole || StartsIgnoringCase(FAllItems.Strings(I), Typed)) Shown.push_back(I);
  }
  // Objects are compared as well as texts, since two rows may share a name and differ in identity.
  // An unchanged list is left alone.
  bool Same = static_cast<int32_t>(Shown.size()) == Items().Count();
  for (size_t I = 0; Same && I < Shown.size(); ++I)
    Same = Items().Objects(static_cast<int32_t>(I)) == FAllItems.Objects(Shown[I]) &&
           Items().Strings(static_cast<int32_t>(I)) == FAllItems.Strings(Shown[I]);
  if (Same) return;
  FNarrowing = true;
  Items().BeginUpdate();
  Items().Clear();
  for (int32_t I : Shown) Items().Add(FAllItems.Strings(I), FAllItems.Objects(I));
  Items().EndUpdate();
  FNarrowing = false;
}

// Enter is claimed whatever the base class answers, because EditKeyDown needs it to open and close
// the list.
bool TfwBaseComboBox::WantsKey(uint16_t Key) const { return Key == VK_RETURN || TComboBox::WantsKey(Key); }

void TfwBaseComboBox::EditKeyDown(TObject*, uint16_t& Key, TShiftState) {
  if (Key != VK_RETURN) return;
  SetDroppedDown(!DroppedDown());
  // Zero marks the key as handled.
  Key = 0;
}

TfwSaveablePanel* TfwBaseComboBox::HolderPanel() {
  if (FHolderPanel != nullptr) return FHolderPanel;
  FHolderPanel = Make<TfwSaveablePanel>(Owner());
  // Takes the combo's place while its bounds still refer to the old parent, so this must come
  // before the combo is moved in and aligned. A combo of 150 by 21 gets a panel of 152 by 23.
  FHolderPanel->SetBounds(Left(), Top(), Width() + 2, Height() + 2);
  FHolderPanel->SetParent(Parent());
  TComboBox::SetParent(FHolderPanel);
  SetAlign(alClient);
  FHolderPanel->MainControl = this;
  return FHolderPanel;
}

void TfwBaseComboBox::SetParent(TWinControl* AParent) {
  if (FHolderPanel != nullptr && AParent != nullptr && AParent != FHolderPanel) {
    FHolderPanel->SetParent(AParent);
    return;
  }
  // Taken out of the holder (the holder going lets go of its children so): the combo stands alone.
  if (AParent == nullptr && Parent() == FHolderPanel) FHolderPanel = nullptr;
  TComboBox::SetParent(AParent);
}

void TfwBaseComboBox::SetOnViewButtonClick(TNotifyEvent Value) {
  if (ViewButton == nullptr) {
    TfwSaveablePanel* Holder = HolderPanel();
    ViewButton = Make<TButton>(this);
    ViewButton->SetParent(Holder);
    ViewButton->SetAlign(alLeft);
    ViewButton->SetHeight(Height());
    ViewButton->SetCaption(u"View");
    // Sized by the font: at size 8 the button is 32 wide and the holder then grows by 34.
    ViewButton->SetWidth(4 * SystemSettings().GUIFontSize);
    ViewButton->SetShowHint(SystemSettings().ApplicationShowHint);
    ViewButton->SetTabStop(false);
    // Widened here only: the button is made once, however often its handler changes.
    Holder->SetWidth(Holder->Width() + ViewButton->Width() + 2);
  }
  ViewButton->OnClick = std::move(Value);
}

// ---- TfwComboBox ----

TfwComboBox::TfwComboBox(TComponent* aOwner, const std::u16string& aSQLStr) : TfwBaseComboBox(aOwner) {
  SetColor(RGB(255, 255, 255));
  // The menu must exist before SetSQLStr runs, which looks for its item there.
  Menu = Make<TfwPopupMenu>(this);
  SetPopupMenu(this, Menu);
  if (!aSQLStr.empty()) SetSQLStr(aSQLStr);
}

void TfwComboBox::SetSQLStr(const std::u16string& Value) {
  if (Menu->ItemByCaption(u"Refresh Data") == nullptr)
    Menu->AddItem(u"Refresh Data", [this](TObject*) { LoadItems(); },
                  u"Get data from database to bring drop down list up to date", 48, true);
  FSQLStr = Value;
  LoadItems();
}

void TfwComboBox::LoadItems() {
  TCursorKeeper Busy(crHourGlass);
  SetItemIndex(-1);
  AllItems().Clear();
  if (!FSQLStr.empty()) {
    if (TfwListIDStore* Store = ListIDStore()) {
      // The list belongs to the store. The rows added here point at the same row objects, from
      // which ID and SetID read the identity.
      TStringList& List = Store->ReturnStoreWithObjectIDs(FSQLStr, NeedsRefresh);
      for (int32_t I = 0; I < List.Count(); ++I) AllItems().Add(List.Strings(I), List.Objects(I));
    }
  }
  AllItemsChanged();
  SetText(u"");
}

int32_t TfwComboBox::ID() {
  // This index counts the visible, perhaps narrowed rows, so the object has to come from Items and
  // not from AllItems.
  const int32_t Index = ItemIndex();
  if (Index < 0) return -1;
  auto* Record = dynamic_cast<TfwStringObject*>(Items().Objects(Index));
  if (Record == nullptr) {
    ShowMessage(u"No record found for this ID");
    return -1;
  }
  return Record->ID;
}

void TfwComboBox::SetID(int32_t Value) {
  // The visible rows are drawn from the full list, so equal counts mean that nothing is hidden.
  // Without this step a row hidden by typing could not be found and chosen.
  if (Items().Count() != AllItems().Count()) AllItemsChanged();
  int32_t Found = -1;
  for (int32_t I = 0; I < Items().Count(); ++I) {
    auto* Record = dynamic_cast<TfwStringObject*>(Items().Objects(I));
    if (Record != nullptr && Record->ID == Value) Found = I;
  }
  if (Found >= 0) SetItemIndex(Found);
  FID = Value;
}

void TfwComboBox::SetTableName(const std::u16string& Value) {
  if (Value == FTableName) return;
  FTableName = Value;
  SetOnViewButtonClick([this](TObject* Sender) { ViewClick(Sender); });
  ValueChanged(this);
}

void TfwComboBox::ViewClick(TObject*) {
  const int32_t Chosen = ID();
  // Identity 1 is refused like no choice (-1), so the lowest record that opens is 2. ValueChanged
  // enables the button by the same limit.
  if (Chosen <= 1) {
    ShowTimedMessageFmt(u"No \"%s\" record selected", FTableName);
    return;
  }
  FrameworkServices().OpenRecordFloating(FTableName, Chosen);
}

void TfwComboBox::ValueChanged(TObject*) {
  if (ViewButton != nullptr) ViewButton->SetEnabled(ID() > 1);
}

void RegisterComboBoxClasses() {
  RegisterClass(fwComboBoxClass, [](TComponent* Owner) { return std::make_unique<TfwComboBox>(Owner); });
}

}  // namespace kvr
