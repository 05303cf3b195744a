/*
 * Shows the record a foreign key points to by its display text and lets the user pick another from
 * a searchable pop-up list. A field change arrives through the data link, becomes the combo's FID
 * and is turned into text by the display SQL. A choice goes the other way, from the list to FID
 * and then, when the link updates the record, into the field. The lookup panel wraps the combo
 * with a View button and a bold setting, and the dependent lookup replaces the combo's popup
 * handler to load the list by a master value. Set the display SQL before the data field, because
 * binding already shows a value.
 */
#include "framework/controls/fwdblookup.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"

namespace kvr {

// ---- Keys ----

bool OpensPopupSearch(uint16_t Key, TShiftState Shift) {
  // Enter is tested before the modifiers, so Shift+Enter opens the list as well, while Ctrl+A does
  // not.
  if (Key == VK_RETURN) return true;
  return Key >= 46 && !Shift.Contains(ssShift) && !Shift.Contains(ssCtrl) && !Shift.Contains(ssAlt);
}

// Code 46 opens the list but lies outside these ranges, so it types nothing; 'A' (65) both opens
// and types. Code 112, just past the second numeric range, opens without typing.
bool PopupSearchKeyTypes(uint16_t Key) {
  return (Key >= '0' && Key <= '9') || (Key >= 'A' && Key <= 'Z') || (Key >= 96 && Key <= 111) ||
         (Key >= 186 && Key <= 192) || (Key >= 219 && Key <= 223) || Key == 226;
}

// Both handlers capture this object, so it must stay in place for as long as the edit can receive
// keys. Attaching replaces whatever handlers the edit had for these two events.
void TfwPopupSearchKeys::Attach(TPopupEdit& aEdit, std::function<void()> aOpen,
                                std::function<void(char16_t& Key)> aSearch) {
  aEdit.OnKeyDown = [this, Open = std::move(aOpen)](TObject*, uint16_t& Key, TShiftState Shift) {
    // Cleared on every key down, so a flag left by a key whose character never arrived cannot
    // divert a later one.
    FForwardNextCharacter = false;
    if (!OpensPopupSearch(Key, Shift)) return;
    const bool Types = Key != VK_RETURN && PopupSearchKeyTypes(Key);
    Open();
    // The character of this key comes as a key press of the edit; it belongs to the list's search.
    FForwardNextCharacter = Types;
    // A key that types must keep its code here so that its key press still follows; Enter and the
    // like are finished once the list is open.
    if (!Types) Key = 0;
  };
  aEdit.OnKeyPress = [this, Search = std::move(aSearch)](TObject*, char16_t& Key) {
    if (!FForwardNextCharacter) return;
    FForwardNextCharacter = false;
    Search(Key);
    // The search has had the character, so the edit must not take it too.
    Key = 0;
  };
}

namespace {

// An empty name and an unknown resource both give empty SQL, which ShowDisplayText takes as having
// no text to look up.
std::u16string ResourceSQL(const std::u16string& aName) {
  if (aName.empty()) return {};
  const TfwResourceText* Res = FrameworkServices().ResByName(aName);
  return Res != nullptr ? Res->SQLStr : std::u16string();
}

TDataSet* DataSetOf(TDataSource* Source) { return Source != nullptr ? Source->DataSet() : nullptr; }

}  // namespace

// ---- TfwDBSearchableIDCombo ----

TfwDBSearchableIDCombo::TfwDBSearchableIDCombo(TComponent* aOwner, const std::u16string& aResourceName)
    : TPopupEdit(aOwner), FDataLink(std::make_unique<TFieldDataLink>()) {
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) TPopupEdit::SetParent(Parent);
  SQLStr = ResourceSQL(aResourceName);
  SearchableIDList = Make<TfwSearchableIDList>(this, ResourceSQL(aResourceName.empty() ? u"" : aResourceName + u"List"));
  UseGUIFont(Font());
  TfwSaveablePanel* Holder = SearchableIDList->HolderPanel;
  // Sized by itself, not by the edit it waits in.
  Holder->SetAlign(alNone);
  Holder->SetBounds(0, 0, fwPopupListWidth, fwPopupListHeight);
  Holder->SetVisible(false);
  SetPopupControl(Holder);
  SearchableIDList->OnPressReturn = [this](TObject*) { CloseUp(true); };
  SetShowHint(SystemSettings().ApplicationShowHint);
  SetReadOnly(true);
  // Popup is reached through this replaceable event, not called directly; the dependent lookup
  // puts its own handler here and Popup then does not run.
  OnPopup = [this](TObject*) { Popup(); };
  OnExit = [this](TObject*) { DoExit(); };
  // A text change marks the field as modified unless it comes from showing the field's own value;
  // without the flag, moving to another record would look like an edit.
  OnChange = [this](TObject*) {
    if (!FShowingField) FDataLink->Modified();
  };
  FKeys.Attach(
      *this, [this] { OpenList(); },
      [this](char16_t& Key) {
        // Calling an empty std::function throws, so a list without a key handler just drops the
        // character.
        if (SearchableIDList->OnKeyPress) SearchableIDList->OnKeyPress(SearchableIDList, Key);
      });
  FMenu = Make<TfwPopupMenu>(this);
  FMenu->AddItem(u"&Refresh Data", [this](TObject*) { SearchableIDList->Refresh(true); }, u"", 48, true);
  SetPopupMenu(this, FMenu);
  SetText(u"");
  FDataLink->SetControl(this);
  FDataLink->OnDataChange = [this] { DataChange(); };
  FDataLink->OnUpdateData = [this] { UpdateData(); };
}

TfwDBSearchableIDCombo::~TfwDBSearchableIDCombo() {
  // The handlers capture this combo, so they are cut off first; the data link and the base class
  // are torn down after this body and must not call back into a half-destroyed object.
  FDataLink->OnDataChange = nullptr;
  FDataLink->OnUpdateData = nullptr;
  OnExit = nullptr;
  OnChange = nullptr;
  if (FDependentControl != nullptr) RemoveFreeNotification(FDependentControl);
}

void TfwDBSearchableIDCombo::Notification(TComponent* AComponent, TOperation Operation) {
  // The dependent lookup is not owned and may be freed first; dropping the pointer keeps DoCloseUp
  // from using it afterwards.
  if (Operation == opRemove && AComponent == FDependentControl) FDependentControl = nullptr;
  TPopupEdit::Notification(AComponent, Operation);
}

TDataSource* TfwDBSearchableIDCombo::DataSource() const { return FDataLink->DataSource(); }

void TfwDBSearchableIDCombo::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  DataChange();
}

const std::u16string& TfwDBSearchableIDCombo::DataField() const { return FDataLink->FieldName(); }

void TfwDBSearchableIDCombo::SetDataField(const std::u16string& Value) {
  FDataLink->SetFieldName(Value);
  DataChange();
}

void TfwDBSearchableIDCombo::SetDependentControl(TfwDBLookup* Value) {
  if (Value == FDependentControl) return;
  // The old lookup's notification is withdrawn before the pointer moves on, since the destructor
  // withdraws only the current one.
  if (FDependentControl != nullptr) RemoveFreeNotification(FDependentControl);
  FDependentControl = Value;
  if (Value != nullptr) FreeNotification(Value);
}

void TfwDBSearchableIDCombo::SetID(int32_t Value) {
  if (Value != FID) ShowDisplayText(Value);
}

// Runs the display SQL with Value in place of its "%d" and takes the first column of the first
// row. The identity is kept even when no text is found: for 7 without a row the combo is blank,
// yet ID() is 7 and UpdateData still writes 7.
void TfwDBSearchableIDCombo::ShowDisplayText(int32_t Value) {
  std::u16string Shown;
  if (Value > 0 && !SQLStr.empty()) {
    TfwQuery* Q = ExecQ();
    if (Q != nullptr) {
      Q->RefreshData(FormatValues(SQLStr, Value));
      if (Q->Active() && !Q->Eof()) Shown = Q->Fields(0)->AsString();
      Q->CloseUnprepare();
    }
  }
  SetText(Shown);
  FID = Value;
}

void TfwDBSearchableIDCombo::OpenList() {
  if (DroppedDown()) return;
  // The edit is read-only for typing only: its list opens all the same.
  const bool WasReadOnly = ReadOnly();
  SetReadOnly(false);
  DropDown();
  SetReadOnly(WasReadOnly);
}

void TfwDBSearchableIDCombo::ButtonClick(int32_t Index) {
  if (Index == 0) OpenList();
  else TPopupEdit::ButtonClick(Index);
}

// Only the width follows the edit at each opening; the height stays as the constructor set it.
void TfwDBSearchableIDCombo::DoInitPopup() { SearchableIDList->HolderPanel->SetWidth(Width()); }

// The first opening loads the list. Later ones reuse the loaded list and refill it only if a
// search had narrowed it, so that Find can reach the shown identity.
void TfwDBSearchableIDCombo::Popup() {
  if (!SearchableIDList->Filled) {
    SearchableIDList->Refresh(false);
  } else if (!SearchableIDList->SearchText.empty()) {
    SearchableIDList->SearchText.clear();
    SearchableIDList->FillItems();
  }
  SearchableIDList->SetVisible(true);
  SearchableIDList->Find(FID);
}

void TfwDBSearchableIDCombo::DoCloseUp(bool Accept) {
  // A choice counts only when it was accepted, the combo is bound to a field and a row is
  // selected; otherwise closing merely resets the search.
  if (Accept && !DataField().empty() && SearchableIDList->ItemIndex() >= 0) {
    const int32_t Chosen = SearchableIDList->ID();
    if (Chosen != FID) {
      // Edit comes before SetID: a data change raised on entering edit would read the field again
      // and put the old identity back over the choice.
      FDataLink->Edit();
      SetID(Chosen);
      FDataLink->Modified();
      // The dependent value belonged to the previous choice. The -1 shows as empty there and is
      // written by UpdateData as a cleared field.
      if (FDependentControl != nullptr) FDependentControl->SetID(-1);
    }
  }
  SearchableIDList->SearchText.clear();
  SearchableIDList->FillItems();
}

void TfwDBSearchableIDCombo::DataChange() {
  if (AppExiting() || DataField().empty()) return;
  TField* F = FDataLink->Field();
  if (F == nullptr) return;
  FShowingField = true;
  const int32_t Value = !F->IsNull() ? F->AsInteger() : 0;
  // Null, zero and negative values all become -1: a null field gives 0 above and -1 here. FID
  // starts at 0, so even the first null field differs and goes through ShowDisplayText.
  SetID(Value > 0 && !F->AsString().empty() ? Value : -1);
  FShowingField = false;
}

// Called by the data link to move FID into the field; the visible text is never written, as it is
// only the looked-up name.
void TfwDBSearchableIDCombo::UpdateData() {
  TField* F = FDataLink->Field();
  if (F == nullptr) return;
  if (FID > 0) {
    F->SetAsInteger(FID);
  } else {
    // No record is no identity: the field is cleared, never written as 0.
    F->Clear();
    FShowingField = true;
    SetText(u"");
    FShowingField = false;
  }
}

void TfwDBSearchableIDCombo::DoExit() {
  try {
    FDataLink->UpdateRecord();
  } catch (const std::exception&) {
    // If the value cannot be stored, focus goes back to the combo so that the user can correct it,
    // and the exception ends here.
    if (CanFocus()) SetFocus();
  }
}

// ---- TfwDBLookup ----

TfwDBLookup::TfwDBLookup(TComponent* aOwner, const std::u16string& aResSQLName)
    : TPanel(aOwner), FIni(std::make_unique<TfwSettingsIni>()) {
  SetName(u"DBlookup" + FrameworkFunctions()->GetUniqueName());
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) TPanel::SetParent(Parent);
  UseGUIFont(Font());
  SetBevelOuter(bvNone);
  SetCaption(u"");
  SearchableCombo = Make<TfwDBSearchableIDCombo>(this, aResSQLName);
  SearchableCombo->SetAlign(alClient);
  UseGUIFont(SearchableCombo->Font());
  // Read after the font is set, so the panel takes the height the combo has with that font.
  SetHeight(SearchableCombo->Height());
  SearchableCombo->Menu()->AddSpacer();
  SearchableCombo->Menu()->AddItem(u"Set Font Bold", [this](TObject*) { ToggleBold(); }, u"", 180, true);
}

TfwDBLookup::~TfwDBLookup() {
  if (FHolderPanel != nullptr) RemoveFreeNotification(FHolderPanel);
}

void TfwDBLookup::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == FHolderPanel) FHolderPanel = nullptr;
  TPanel::Notification(AComponent, Operation);
}

TfwDBLookup* TfwDBLookup::GetDBLookup(TWinControl* aOwner, const std::u16string& aLUTableName,
                                      const std::u16string& aChildTableName, const std::u16string& FKFieldName,
                                      const std::u16string& aDataField, TDataSource* aDatasource) {
  (void)FKFieldName;
  auto* Lookup = Make<TfwDBLookup>(aOwner, u"");
  Lookup->SetName(aLUTableName + aChildTableName + u"LUCombo");
  // The SQL must stand before SetDataField, which shows the current value at once. With empty SQL
  // an identity of 7 would be recorded with blank text, and a later SetID(7) would skip it as
  // already shown. The table name is joined in as it stands and needs the columns Name and ID.
  Lookup->SearchableCombo->SQLStr = u" SELECT Name, ID FROM " + aLUTableName + u" WHERE ID = %d ";
  Lookup->SearchableCombo->SearchableIDList->SetSQLStr(u" SELECT Name, ID FROM " + aLUTableName + u" ORDER BY Name ");
  Lookup->SearchableCombo->SetDataSource(aDatasource);
  Lookup->SearchableCombo->SetDataField(aDataField);
  Lookup->SetColor(fwTableLookupColor);
  Lookup->SearchableCombo->Style().SetColor(fwTableLookupColor);
  return Lookup;
}

TfwDBLookup* TfwDBLookup::GetDBLookup(TWinControl* AOwner, const std::u16string& aResStr,
                                      const std::u16string& aBOTableName, const std::u16string& aDataField,
                                      TDataSource* aDatasource) {
  auto* Lookup = Make<TfwDBLookup>(AOwner, aResStr);
  Lookup->SetName(aResStr + aDataField + u"LUCombo");
  Lookup->SetTableName(aBOTableName);
  Lookup->SearchableCombo->SetDataSource(aDatasource);
  Lookup->SearchableCombo->SetDataField(aDataField);
  Lookup->SetColor(fwResourceLookupColor);
  Lookup->SearchableCombo->Style().SetColor(fwResourceLookupColor);
  return Lookup;
}

void TfwDBLookup::SetTableName(const std::u16string& Value) {
  if (Value == FTableName) return;
  FTableName = Value;
  // The button is made only if the level suffices now. Its handler reads FTableName at the click,
  // so a table set later is the one opened.
  if (!Value.empty() && BusObjList().UserSecurityLevelOK(Value))
    SetOnViewButtonClick([this](TObject*) { ViewClick(); });
}

int32_t TfwDBLookup::ID() const { return SearchableCombo->ID(); }

void TfwDBLookup::SetID(int32_t Value) { SearchableCombo->SetID(Value); }

// The panel takes over the lookup's bounds and parent before the lookup moves inside it, because
// both are read from the lookup itself. It belongs to the lookup's owner and can be freed
// separately, hence the free notification.
TfwSaveablePanel* TfwDBLookup::HolderPanel() {
  if (FHolderPanel == nullptr) {
    FHolderPanel = Make<TfwSaveablePanel>(Owner());
    FreeNotification(FHolderPanel);
    FHolderPanel->SetBounds(Left(), Top(), Width(), Height() + 2);
    FHolderPanel->SetParent(Parent());
    TPanel::SetParent(FHolderPanel);
    SetAlign(alClient);
  }
  return FHolderPanel;
}

void TfwDBLookup::SetParent(TWinControl* AParent) {
  // Taken out of its parent (a holder being freed does that) the lookup really leaves.
  if (FHolderPanel != nullptr && AParent != nullptr && AParent != FHolderPanel) FHolderPanel->SetParent(AParent);
  else TPanel::SetParent(AParent);
}

void TfwDBLookup::SetOnViewButtonClick(TNotifyEvent Value) {
  if (ViewButton == nullptr) {
    ViewButton = Make<TButton>(this);
    ViewButton->SetParent(this);
    ViewButton->SetAlign(alLeft);
    ViewButton->SetBounds(0, 0, 4 * SystemSettings().GUIFontSize, Height());
    ViewButton->SetCaption(u"View");
    ViewButton->SetShowHint(SystemSettings().ApplicationShowHint);
    ViewButton->SetTabStop(false);
  }
  ViewButton->OnClick = std::move(Value);
}

void TfwDBLookup::ViewClick() {
  const int32_t Chosen = ID();
  // Covers both the -1 of an empty field and the 0 the combo starts with.
  if (Chosen <= 0) {
    ShowMessage(FormatValues(u"No record chosen for data-field: \"%s\", (or value may not have been \"posted\" to the "
                             u"database) cannot show edit-window.",
                             SearchableCombo->DataField()));
    return;
  }
  // Checked again at the click: the user's level may have changed since the button was made.
  if (!BusObjList().UserSecurityLevelOK(FTableName)) {
    ShowTimedMessage(u"You do not have adequate Security-Level");
    return;
  }
  FrameworkServices().OpenRecordFloating(FTableName, Chosen);
}

void TfwDBLookup::ToggleBold() {
  TFont& F = SearchableCombo->Font();
  // The whole style set is replaced, so any other style, such as italic, goes with either choice.
  F.SetStyle(F.Style().Contains(fsBold) ? TFontStyles{} : TFontStyles{fsBold});
  NeedToSave = true;
}

void TfwDBLookup::SetIni(std::unique_ptr<TfwSettingsIni> Value) {
  // Null is ignored so that Ini() can dereference FIni at any time. Replacing it destroys the old
  // object, so references from earlier Ini() calls end here.
  if (Value != nullptr) FIni = std::move(Value);
}

bool TfwDBLookup::Section(std::u16string& Name) const {
  // A combo with no data source or no data set gives null here as well, so its font setting is
  // neither loaded nor saved.
  auto* Live = dynamic_cast<TfwLiveQuery*>(DataSetOf(SearchableCombo->DataSource()));
  if (Live == nullptr) return false;
  Name = Live->TableName() + SearchableCombo->DataField();
  return true;
}

void TfwDBLookup::LoadSettings() {
  std::u16string Name;
  if (!Section(Name)) return;
  if (FIni->ReadBool(Name, u"FontBold", false)) SearchableCombo->Font().SetStyle(TFontStyles{fsBold});
}

void TfwDBLookup::SaveSettings() {
  std::u16string Name;
  if (!NeedToSave || !Section(Name)) return;
  try {
    FIni->WriteBool(Name, u"FontBold", SearchableCombo->Font().Style().Contains(fsBold));
  } catch (const std::exception&) {
    // A setting not written is no reason to stop closing the window.
  }
}

// ---- TfwDBDependentLookup ----

TfwDBDependentLookup::TfwDBDependentLookup(TComponent* aOwner, const std::u16string& aTableName,
                                           const std::u16string& aListSQLResourceName,
                                           const std::u16string& aMasterFieldName)
    : TfwDBLookup(aOwner, u""), MasterFieldName(aMasterFieldName) {
  SearchableCombo->SQLStr = BusObjList().DisplayScript(aTableName);
  SearchableCombo->SearchableIDList->SetSQLStr(u"");
  DependentSQLStr = ResourceSQL(aListSQLResourceName);
  // Replaces the handler the combo installed for itself; choosing and closing still run through
  // the combo's DoCloseUp.
  SearchableCombo->OnPopup = [this](TObject*) { DependentPopup(); };
}

void TfwDBDependentLookup::DependentPopup() {
  TfwSearchableIDList* List = SearchableCombo->SearchableIDList;
  TDataSet* DataSet = DataSetOf(SearchableCombo->DataSource());
  TField* Master = DataSet != nullptr && DataSet->Active() ? DataSet->FindField(MasterFieldName) : nullptr;
  // An inactive data set, an unknown field name and a null master all count as 0, and the list is
  // then loaded for 0.
  const int32_t Value = Master != nullptr && !Master->IsNull() ? Master->AsInteger() : 0;
  List->SetSQLStr(FormatValues(DependentSQLStr, Value));
  // With the list loaded for master 5, opening it again at 5 only reselects the row, while 8 runs
  // the query anew.
  if (!List->Filled || Value != MasterID) {
    List->SearchText.clear();
    List->Refresh(false);
    // Set only after the load, so a Refresh that throws for a new master value is tried again at
    // the next opening.
    MasterID = Value;
  }
  List->SetVisible(true);
  List->Find(SearchableCombo->ID());
  // Uses the width of the whole lookup, View button included, in place of the combo's width set by
  // DoInitPopup.
  List->HolderPanel->SetWidth(Width());
}

}  // namespace kvr
