/*
 * Builds edit boxes that drop down a searchable list read from a SQL statement, and ties the
 * data-aware ones to a field through a TFieldDataLink. Opening one fires OnPopup, which fills the
 * list when needed; accepting a row goes through CloseUp to DoCloseUp, which puts the choice into
 * the text and, in the data-aware combos, into the field. Typed text takes another path: OnChange
 * marks it pending and leaving the combo writes it. FShowingField keeps text that came from the
 * field from counting as an edit, and FDataModified remembers that a write is still owed on exit.
 * The derived combos replace single steps, such as the menu, the pop-up handler or the list SQL.
 */
#include "framework/controls/fwtextcombos.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbosecurity.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/component/cmpcomponent.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"

#include <vector>

namespace kvr {

namespace {

constexpr char16_t kNoSecurity[] = u"You do not have adequate Security-Level";

// The pop-up's holder panel: sized by itself, hidden until the pop-up shows it.
void MakePopupPanel(TPopupEdit& Edit, TWinControl* Holder) {
  Holder->SetAlign(alNone);
  // The width is only a starting value: DoInitPopup of both combo families replaces it with the
  // combo's own width. The height stays as set here.
  Holder->SetBounds(0, 0, fwPopupListWidth, fwPopupListHeight);
  Holder->SetVisible(false);
  Edit.SetPopupControl(Holder);
}

// A list of only the store's blank line holds no value.
bool HoldsValues(const TStringList* List) {
  // A list that was never loaded may be null and counts as empty. A list of one blank line gives
  // false; a blank line followed by "Open" gives true.
  if (List == nullptr) return false;
  for (int32_t I = 0; I < List->Count(); ++I)
    if (!Trim(List->Strings(I)).empty()) return true;
  return false;
}

// Table and column names go into statement text as they are: only plain identifiers are taken.
bool PlainName(const std::u16string& Name) { return IsValidIdent(Name); }

// One entry of a comma list read by the check list: quoted when it holds a comma or a double quote.
std::u16string QuotedEntry(const std::u16string& Entry) {
  // Plain entries pass unchanged, so Red stays Red, while Red, dark becomes "Red, dark" and stays
  // one entry when the comma list is split again.
  if (Entry.find_first_of(u",\"") == std::u16string::npos) return Entry;
  std::u16string Quoted = u"\"";
  for (char16_t C : Entry) {
    // A double quote inside a quoted entry is doubled so that it does not end the entry: 5" is
    // written as "5""".
    if (C == u'"') Quoted += u'"';
    Quoted += C;
  }
  return Quoted + u"\"";
}

// The text of the field, with the combo's change handler quiet while it is shown.
template <class TCombo>
void ShowFieldText(TCombo& Combo, TFieldDataLink& Link, bool& Showing) {
  TField* F = Link.Field();
  // SetText raises OnChange, and the handlers of both data-aware combos look at this flag. Without
  // it, moving to another record would mark that record's text as changed by the user.
  Showing = true;
  Combo.SetText(F != nullptr ? F->AsString() : std::u16string());
  Showing = false;
}

// Writes a pending change of Combo into the field and the record; false when that raised (the focus is
// back on the combo).
template <class TCombo>
bool WritePending(TCombo& Combo, TFieldDataLink& Link) {
  TField* F = Link.Field();
  // With no field there is nothing to write, and this counts as success, so the caller does not
  // take it for a failed write.
  if (F == nullptr) return true;
  try {
    // The field is assigned only when the text differs from it, and Edit comes before the
    // assignment. UpdateRecord below runs in both cases, because DoCloseUp may already have set
    // the field.
    if (F->AsString() != Combo.Text()) {
      Link.Edit();
      F->SetAsString(Combo.Text());
    }
    Link.UpdateRecord();
    return true;
  } catch (const std::exception&) {
    // A hidden or disabled control cannot take the focus, hence the check. The false result makes
    // the caller keep its modified flag, so the next exit tries the write again.
    if (Combo.CanFocus()) Combo.SetFocus();
    return false;
  }
}

}  // namespace

// An empty aResource is returned without a lookup, and a name with no resource also gives an empty
// string. The text combo's constructor takes an empty statement as nothing to load.
std::u16string ComboResourceSQL(const std::u16string& aResource, bool aResourceIsSQL) {
  if (aResourceIsSQL || aResource.empty()) return aResource;
  const TfwResourceText* Res = FrameworkServices().ResByName(aResource);
  return Res != nullptr ? Res->SQLStr : std::u16string();
}

// ---- TfwSearchableTextCombo ----

TfwSearchableTextCombo::TfwSearchableTextCombo(TComponent* aOwner, const std::u16string& aResource,
                                               bool aResourceIsSQL)
    : TfwSearchableTextCombo(aOwner, aResource, aResourceIsSQL, true) {}

TfwSearchableTextCombo::TfwSearchableTextCombo(TComponent* aOwner, const std::u16string& aResource,
                                               bool aResourceIsSQL, bool aLoadNow)
    : TPopupEdit(aOwner) {
  // An owner that is not a window control stays the owner only; the combo then has no parent until
  // someone sets one.
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) TPopupEdit::SetParent(Parent);
  SQLStr = ComboResourceSQL(aResource, aResourceIsSQL);
  UseGUIFont(Font());
  SearchableIDList = Make<TfwSearchableIDList>(this, SQLStr);
  // Return in the list closes the pop-up as accepted, the same way as choosing a row.
  SearchableIDList->OnPressReturn = [this](TObject*) { CloseUp(true); };
  MakePopupPanel(*this, SearchableIDList->HolderPanel);
  SetShowHint(SystemSettings().ApplicationShowHint);
  // The handler calls the virtual Popup when the event fires and not now, so a derived class's
  // override runs although the handler is set in this base constructor.
  OnPopup = [this](TObject*) { Popup(); };
  // The first callback opens the pop-up. The second hands typed characters to the list's own key
  // handler, by reference, so that the list can change or swallow the key.
  FKeys.Attach(
      *this, [this] { DropDown(); },
      [this](char16_t& Key) {
        if (SearchableIDList->OnKeyPress) SearchableIDList->OnKeyPress(SearchableIDList, Key);
      });
  FMenu = Make<TfwPopupMenu>(this);
  FMenu->AddItem(u"&Refresh Data", [this](TObject*) { SearchableIDList->Refresh(true); }, u"", 48, true);
  SetPopupMenu(this, FMenu);
  // The data-aware combos pass false for aLoadNow, which puts off the query until the first
  // pop-up. A form with many such combos therefore opens without running all their statements.
  if (aLoadNow && !SQLStr.empty()) SearchableIDList->Refresh(true);
}

void TfwSearchableTextCombo::DoInitPopup() { SearchableIDList->HolderPanel->SetWidth(Width()); }

void TfwSearchableTextCombo::Popup() {
  // This comes first because the handler may change the list's statement, which has to be in place
  // before Refresh uses it.
  if (OnResetSQL) OnResetSQL(this);
  if (!SearchableIDList->Filled) {
    SearchableIDList->Refresh(false);
  } else {
    // A list that is already loaded is not queried again. The search text of the last pop-up is
    // dropped before the items are filled, so that they are not narrowed by it.
    SearchableIDList->SearchText.clear();
    SearchableIDList->FillItems();
  }
  SearchableIDList->SetVisible(true);
  // The current text is looked up last, once the items are there to be found.
  SearchableIDList->Find(Text());
}

void TfwSearchableTextCombo::DoCloseUp(bool Accept) {
  // Closing without acceptance, or with no row selected, keeps the text as it was.
  if (!Accept || SearchableIDList->ItemIndex() < 0) return;
  // The choice is copied before the search text is cleared and the items are refilled, because
  // refilling can move or drop the selection.
  const std::u16string Chosen = SearchableIDList->Selected();
  // Setting the same text again is avoided, so picking the current value raises no change.
  if (Chosen != Text()) SetText(Chosen);
  SearchableIDList->SearchText.clear();
  SearchableIDList->FillItems();
}

// ---- TfwDBSearchableTextCombo ----

TfwDBSearchableTextCombo::TfwDBSearchableTextCombo(TComponent* aOwner, const std::u16string& aResource,
                                                   bool aResourceIsSQL)
    : TfwSearchableTextCombo(aOwner, aResource, aResourceIsSQL, false), FDataLink(std::make_unique<TFieldDataLink>()) {
  FDataLink->SetControl(this);
  FDataLink->OnDataChange = [this] { DataChange(); };
  // The link calls this when it wants the pending text for the record, which can happen before the
  // combo is left.
  FDataLink->OnUpdateData = [this] {
    if (TField* F = FDataLink->Field()) F->SetAsString(Text());
  };
  OnChange = [this](TObject*) {
    if (FShowingField) return;
    FDataModified = true;
    FDataLink->Modified();
  };
  OnExit = [this](TObject* Sender) { OnDoExit(Sender); };
}

// The handlers capture this object. They are cleared before the link and the base class are torn
// down, so no late event can call into a half-destroyed combo.
TfwDBSearchableTextCombo::~TfwDBSearchableTextCombo() {
  FDataLink->OnDataChange = nullptr;
  FDataLink->OnUpdateData = nullptr;
  OnChange = nullptr;
  OnExit = nullptr;
}

TDataSource* TfwDBSearchableTextCombo::DataSource() const { return FDataLink->DataSource(); }
void TfwDBSearchableTextCombo::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  // The new binding is shown at once. While only one of data source and field name is set the
  // field may still be null, and the combo then shows an empty text.
  DataChange();
}
const std::u16string& TfwDBSearchableTextCombo::DataField() const { return FDataLink->FieldName(); }
void TfwDBSearchableTextCombo::SetDataField(const std::u16string& Value) {
  FDataLink->SetFieldName(Value);
  DataChange();
}

void TfwDBSearchableTextCombo::DataChange() { ShowFieldText(*this, *FDataLink, FShowingField); }

void TfwDBSearchableTextCombo::Popup() {
  TfwSearchableTextCombo::Popup();
  // Opening the list asks the link for edit state, even when the user then closes it without a
  // choice.
  FDataLink->Edit();
}

void TfwDBSearchableTextCombo::DoCloseUp(bool Accept) {
  TfwSearchableTextCombo::DoCloseUp(Accept);
  TField* F = FDataLink->Field();
  // The comparison is with the field and not with the former text, and it runs whatever Accept is.
  // Text typed before the pop-up closed is therefore written here as well.
  if (F != nullptr && F->AsString() != Text()) {
    FDataLink->Edit();
    F->SetAsString(Text());
    FDataModified = true;
  }
}

void TfwDBSearchableTextCombo::OnDoExit(TObject*) {
  // Without a pending change or a field, leaving the combo does nothing. The flag is cleared below
  // only when the write succeeded.
  if (!FDataModified || FDataLink->Field() == nullptr) return;
  if (WritePending(*this, *FDataLink)) FDataModified = false;
}

// ---- TfwDBBusObjCombo ----

TfwDBBusObjCombo::TfwDBBusObjCombo(TComponent* aOwner, const std::u16string& aDataField)
    : TfwDBSearchableTextCombo(aOwner, u" SELECT Name FROM BusinessObjects WHERE NOT BusObjType = 'U' ORDER BY Name ",
                               true) {
  SetDataField(aDataField);
  Style().SetColor(SystemSettingsObject().BusinessObjectsColor);
  TfwSaveablePanel* Holder = HolderPanel();
  ViewButton = Make<TButton>(this);
  ViewButton->SetParent(Holder);
  ViewButton->SetAlign(alLeft);
  // The button is sized by the interface font: at size 9 it is 36 wide.
  ViewButton->SetBounds(0, 0, 4 * SystemSettings().GUIFontSize, Height());
  ViewButton->SetCaption(u"View");
  ViewButton->SetTabStop(false);
  ViewButton->SetHint(u"click to view linked Business Object's record");
  ViewButton->SetShowHint(true);
  ViewButton->OnClick = [this](TObject*) { ViewClick(); };
  // The holder starts as wide as the combo and grows by the button and 2 more, so the combo keeps
  // its width beside it. A combo of 120 with a button of 36 gives a holder of 158.
  Holder->SetWidth(Holder->Width() + ViewButton->Width() + 2);
  if (DBObject()->SecurityLevel() < 99) {
    ViewButton->SetEnabled(false);
    ViewButton->SetHint(u"Only users with Security Level above 99 can open Business Object records");
  }
}

TfwSaveablePanel* TfwDBBusObjCombo::HolderPanel() {
  if (FHolderPanel == nullptr) {
    FHolderPanel = Make<TfwSaveablePanel>(Owner());
    // The panel belongs to the combo's owner and can be destroyed before the combo. The
    // notification lets the combo drop its pointer in time.
    FreeNotification(FHolderPanel);
    // The order of these steps matters. The combo's bounds are read before alClient changes them,
    // and the panel gets the combo's parent before the combo moves into the panel, since Parent()
    // would afterwards return the panel itself.
    FHolderPanel->SetBounds(Left(), Top(), Width(), Height() + 2);
    FHolderPanel->SetParent(Parent());
    SetParent(FHolderPanel);
    SetAlign(alClient);
  }
  return FHolderPanel;
}

TfwDBBusObjCombo::~TfwDBBusObjCombo() {
  if (FHolderPanel != nullptr) RemoveFreeNotification(FHolderPanel);
}

void TfwDBBusObjCombo::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == FHolderPanel) FHolderPanel = nullptr;
  TfwDBSearchableTextCombo::Notification(AComponent, Operation);
}

void TfwDBBusObjCombo::ViewClick() {
  int32_t Found = 0;
  if (TfwQuery* Q = ExecQ()) {
    Q->SetSQLText(u"SELECT ID FROM BusinessObjects WHERE Name = :Name");
    // The name is bound as a parameter, so a quote within it cannot break the statement. When
    // several rows share the name, only the first one read is opened.
    Q->ParamByName(u"Name")->SetAsString(Text());
    Q->Open();
    if (!Q->Eof()) Found = Q->Fields(0)->AsInteger();
    Q->CloseUnprepare();
  }
  FrameworkServices().OpenRecordFloating(u"BusinessObjects", Found);
}

// ---- TfwDBSearchableTextCheckCombo ----

TfwDBSearchableTextCheckCombo::TfwDBSearchableTextCheckCombo(TComponent* aOwner, const std::u16string& aResource,
                                                             bool aResourceIsSQL)
    : TPopupEdit(aOwner), FDataLink(std::make_unique<TFieldDataLink>()) {
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) TPopupEdit::SetParent(Parent);
  SQLStr = ComboResourceSQL(aResource, aResourceIsSQL);
  UseGUIFont(Font());
  SearchableList = TfwSearchableIDCheckList::Create(this, SQLStr, false);
  SearchableList->OnPressReturn = [this](TObject*) { CloseUp(true); };
  MakePopupPanel(*this, SearchableList->HolderPanel);
  SetShowHint(SystemSettings().ApplicationShowHint);
  OnPopup = [this](TObject*) { Popup(); };
  OnExit = [this](TObject* Sender) { OnDoExit(Sender); };
  FKeys.Attach(
      *this,
      [this] {
        // The same key opens and closes this pop-up, and closing by key accepts the checked items.
        // The text combo's key only opens.
        if (DroppedDown()) CloseUp(true);
        else DropDown();
      },
      [this](char16_t& Key) {
        if (SearchableList->OnKeyPress) SearchableList->OnKeyPress(SearchableList, Key);
      });
  FMenu = Make<TfwPopupMenu>(this);
  // RefreshList is virtual, so a derived combo's own way of loading runs from this menu item.
  FMenu->AddItem(u"&Refresh Data", [this](TObject*) { RefreshList(); }, u"", 48, true);
  SetPopupMenu(this, FMenu);
  FDataLink->SetControl(this);
  FDataLink->OnDataChange = [this] { DataChange(); };
  FDataLink->OnUpdateData = [this] {
    if (TField* F = FDataLink->Field()) F->SetAsString(Text());
  };
  OnChange = [this](TObject*) {
    if (!FShowingField) MarkModified();
  };
}

TfwDBSearchableTextCheckCombo::~TfwDBSearchableTextCheckCombo() {
  // Cleared for the same reason as in the text combo: each handler captures this object.
  FDataLink->OnDataChange = nullptr;
  FDataLink->OnUpdateData = nullptr;
  OnChange = nullptr;
  OnExit = nullptr;
}

TDataSource* TfwDBSearchableTextCheckCombo::DataSource() const { return FDataLink->DataSource(); }
void TfwDBSearchableTextCheckCombo::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  DataChange();
}
const std::u16string& TfwDBSearchableTextCheckCombo::DataField() const { return FDataLink->FieldName(); }
void TfwDBSearchableTextCheckCombo::SetDataField(const std::u16string& Value) {
  FDataLink->SetFieldName(Value);
  DataChange();
}

void TfwDBSearchableTextCheckCombo::DataChange() {
  // Unlike the text combo, which goes blank, this one keeps its text while no field is bound.
  if (FDataLink->Field() != nullptr) ShowFieldText(*this, *FDataLink, FShowingField);
}

void TfwDBSearchableTextCheckCombo::MarkModified() {
  FDataModified = true;
  FDataLink->Modified();
}

void TfwDBSearchableTextCheckCombo::RefreshList() { SearchableList->Refresh(true); }

void TfwDBSearchableTextCheckCombo::DoInitPopup() { SearchableList->HolderPanel->SetWidth(Width()); }

void TfwDBSearchableTextCheckCombo::Popup() {
  if (OnResetSQL) OnResetSQL(this);
  if (!SearchableList->Filled) {
    SearchableList->Refresh(false);
  } else {
    SearchableList->SearchText.clear();
    SearchableList->FillItems();
  }
  SearchableList->SetVisible(true);
  const std::u16string Current = Text();
  // The entry is found and checked only when the whole text equals one entry of the full list. A
  // text joined from several choices, such as "Red, Blue", equals no single entry, and nothing is
  // checked for it.
  if (!Trim(Current).empty() && SearchableList->FullList != nullptr && SearchableList->FullList->IndexOf(Current) >= 0) {
    SearchableList->Find(Current);
    SearchableList->CheckAnItem(Current);
  }
  FDataLink->Edit();
}

void TfwDBSearchableTextCheckCombo::DoCloseUp(bool Accept) {
  if (!Accept || SearchableList->ItemIndex() < 0) return;
  const std::u16string Chosen = SearchableList->SelectedItems();
  if (Chosen != Text()) {
    // Edit comes before the text is touched, so if it raises, the combo still shows the old value.
    FDataLink->Edit();
    SetText(Chosen);
    if (TField* F = FDataLink->Field()) F->SetAsString(Chosen);
    // The field already holds the value, but the change stays pending so that leaving the combo
    // also updates the record.
    MarkModified();
  }
  SearchableList->SearchText.clear();
  SearchableList->Refresh(false);
}

void TfwDBSearchableTextCheckCombo::OnDoExit(TObject*) {
  if (!FDataModified || FDataLink->Field() == nullptr) return;
  if (WritePending(*this, DataLink())) FDataModified = false;
}

// ---- TfwDBDistinctCombo ----

std::u16string TfwDBDistinctCombo::DistinctSQL(const std::u16string& aFieldName, const std::u16string& aTableName,
                                               TfwDistinctType aDistinctType) {
  // For dtAllRecords the condition stays empty. Field Status of table Orders with dtComplete gives
  // SELECT DISTINCT Status FROM Orders WHERE Complete = true ORDER BY Status, apart from extra
  // spaces; both filtered kinds need a Complete column in the table.
  std::u16string Condition;
  if (aDistinctType == dtComplete) Condition = u" WHERE Complete = true ";
  else if (aDistinctType == dtNotComplete) Condition = u" WHERE Complete = false ";
  return FormatValues(u"SELECT DISTINCT %s FROM %s %s ORDER BY %s ", aFieldName, aTableName, Condition, aFieldName);
}

TfwDBDistinctCombo::TfwDBDistinctCombo(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aFieldName,
                                       const std::u16string& aTableName, TfwDistinctType aDistinctType)
    : TfwDBDistinctCombo(aOwner, aDatasource, aFieldName, aTableName, DistinctSQL(aFieldName, aTableName, aDistinctType)) {}

TfwDBDistinctCombo::TfwDBDistinctCombo(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aFieldName,
                                       const std::u16string& aTableName, const std::u16string& aSQLStr)
    : TfwDBSearchableTextCheckCombo(aOwner, aSQLStr, true), FTableName(aTableName) {
  // The base constructor has put the combo on its owner. Here it moves to the owner's parent and
  // so becomes a sibling of the owner; an owner without a parent keeps it.
  if (auto* Owner = dynamic_cast<TControl*>(aOwner); Owner != nullptr && Owner->Parent() != nullptr)
    SetParent(Owner->Parent());
  // The field name has to be set before DistinctSetup, which builds it into the menu captions.
  SetDataField(aFieldName);
  SetDataSource(aDatasource);
  DistinctSetup();
}

void TfwDBDistinctCombo::DistinctSetup() {
  const std::u16string Field = DataField();
  // This menu takes the place of the one the base constructor attached. Its captions hold the
  // field name as it is now, and a later SetDataField does not change them.
  FMenu = Make<TfwPopupMenu>(this);
  FMenu->AddSpacer();
  FMenu->AddItem(u"Choose value from list", [this](TObject*) { ChooseValueFromList(); }, u"", 107, true);
  FMenu->AddItem(u"Run batch changes on database for " + Field, [this](TObject*) { RunBatchChanges(); }, u"", 191, true);
  FMenu->AddItem(u"Add new value to the list for " + Field, [this](TObject*) { AddNewValue(); }, u"", 105, true);
  FMenu->OnPopup = [this](TObject*) {
    if (!SearchableList->Filled) SearchableList->Refresh(false);
  };
  SetPopupMenu(this, FMenu);
  SetHeight(26);
  OnDblClick = [this](TObject*) { ChooseValueFromList(); };
  SetHint(u"Double click to choose from list / write click to modify list");
  SetShowHint(SystemSettings().ApplicationShowHint);
  Style().SetColor(fwDistinctComboColor);
}

std::u16string TfwDBDistinctCombo::PickFromList() {
  // A list without real values gets one reload before the user is told that there is nothing to
  // choose.
  if (!HoldsValues(SearchableList->FullList)) SearchableList->Refresh(false);
  if (!HoldsValues(SearchableList->FullList)) {
    ShowTimedMessage(u"no items have yet been added");
    return {};
  }
  return GlobalDialogs()->SelectStringFromList(SearchableList->CommaText(), u"Batch Changes Form", false);
}

void TfwDBDistinctCombo::ChooseValueFromList() {
  const std::u16string Picked = PickFromList();
  DataLink().Edit();
  SetText(Picked);
  MarkModified();
}

void TfwDBDistinctCombo::AddNewValue() {
  const std::u16string Field = DataField();
  std::u16string Value;
  if (!InputQuery(u"Add new list value for " + Field, u"New Value", Value)) return;
  // The list must be loaded before the search for duplicates, or each value would look new.
  if (!SearchableList->Filled) SearchableList->Refresh(false);
  // Compared entry by entry: a value that is part of another is still new.
  bool Present = false;
  if (const TStringList* Items = SearchableList->FullList) {
    for (int32_t I = 0; I < Items->Count() && !Present; ++I) Present = Items->Strings(I) == Value;
  }
  if (Present) {
    ShowMessage(FormatValues(u"Text \"%s\" already present in DB, no need to add", Value));
    return;
  }
  std::u16string Lines;
  if (const TStringList* Items = SearchableList->FullList)
    for (int32_t I = 0; I < Items->Count(); ++I) Lines += QuotedEntry(Items->Strings(I)) + u",";
  // The list is rebuilt from one comma text, so existing entries are quoted again as well. Red and
  // "Blue, dark" plus the new Green give Red,"Blue, dark",Green, which splits into three entries.
  SearchableList->SetCommaText(Lines + QuotedEntry(Value));
  DataLink().Edit();
  SetText(Value);
}

void TfwDBDistinctCombo::RunBatchChanges() {
  const std::u16string Field = DataField();
  // A whole column changes at once: only for a user who may edit this table's records.
  TfwBusinessObject* BO = BusObjByName(FTableName, false);
  // An unknown table, too low a security level or a refused edit permission each stop the command
  // before anything is asked or read.
  if (BO == nullptr || !BusObjList().UserSecurityLevelOK(FTableName) || !UserMayStartEditing(*BO)) {
    ShowTimedMessage(kNoSecurity);
    return;
  }
  // Names cannot be bound as parameters and are joined into the statements below, so anything but
  // a plain identifier ends the command here.
  if (!PlainName(Field) || !PlainName(FTableName)) return;
  if (!GlobalDialogs()->SimpleCheck(
          u"Are you sure you want to continue? \n\r ... this will run script to change data throughout database"))
    return;
  const std::u16string OldValue = PickFromList();
  if (OldValue.empty()) return;
  std::u16string NewValue;
  // An empty answer ends the command just like a cancel, so it cannot be used to blank a value
  // throughout the table.
  if (!InputQuery(u"Enter Data", u"Type the new way you want the data to appear", NewValue) || NewValue.empty()) return;
  if (!GlobalDialogs()->SimpleCheck(FormatValues(
          u" All records for datafield %s in data table %s with the value %s  will be changed to %s ... are you sure "
          u"you want to continue?",
          Field, FTableName, OldValue, NewValue)))
    return;
  // The rows to change are read first: each gets its history row once the change is done.
  std::vector<int32_t> Changed;
  TfwQuery* Q = ExecQ();
  if (Q == nullptr) return;
  try {
    // The IDs are read before the update because afterwards the rows no longer match the old
    // value. The condition has no Complete filter, so a combo that lists only complete records
    // still changes all rows with that value.
    Q->SetSQLText(u"SELECT ID FROM " + FTableName + u" WHERE " + Field + u" = :OldValue");
    Q->ParamByName(u"OldValue")->SetAsString(OldValue);
    Q->Open();
    for (; !Q->Eof(); Q->Next()) Changed.push_back(Q->Fields(0)->AsInteger());
    Q->CloseUnprepare();
    Q->SetSQLText(u"UPDATE " + FTableName + u" SET " + Field + u" = :NewValue WHERE " + Field + u" = :OldValue");
    Q->ParamByName(u"NewValue")->SetAsString(NewValue);
    Q->ParamByName(u"OldValue")->SetAsString(OldValue);
    Q->ExecSQL();
    Q->CloseUnprepare();
  } catch (const std::exception& E) {
    // A failure in either statement ends the command before the history loop, so no record is
    // logged as edited by a change that was reported as not made.
    Q->CloseUnprepare();
    ShowMessage(u"Batch change not made: " + fwErrorText(E));
    return;
  }
  for (int32_t ID : Changed) DBObject()->LogEditHistory(FTableName, u"Edt", -1, ID);
  SearchableList->Refresh(true);
}

// ---- TfwDBDependentTextCombo ----

TfwDBDependentTextCombo::TfwDBDependentTextCombo(TComponent* aOwner, const std::u16string& aResSQLName,
                                                 TfwDBLookup* aMasterLU, bool aMultiSelect)
    : TfwDBSearchableTextCheckCombo(aOwner, aResSQLName, false), MasterLU(aMasterLU) {
  SearchableList->SetMultiSelect(aMultiSelect);
  if (MasterLU != nullptr) FreeNotification(MasterLU);
  // This replaces the base handler, so opening the list runs RefreshList instead of Popup:
  // OnResetSQL is not fired and the current text is not looked up.
  OnPopup = [this](TObject*) { RefreshList(); };
}

TfwDBDependentTextCombo::~TfwDBDependentTextCombo() {
  if (MasterLU != nullptr) RemoveFreeNotification(MasterLU);
}

void TfwDBDependentTextCombo::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == MasterLU) MasterLU = nullptr;
  TfwDBSearchableTextCheckCombo::Notification(AComponent, Operation);
}

void TfwDBDependentTextCombo::RefreshList() {
  const int32_t Master = MasterLU != nullptr ? MasterLU->ID() : -1;
  // SQLStr keeps its "%d" and only the list gets the finished statement, so the next master can be
  // put in again. Master 42 turns "= %d" into "= 42"; without a master lookup -1 is used.
  SearchableList->SetSQLStr(FormatValues(SQLStr, Master));
  // Opening the list again for the same master reuses the loaded rows, and the query runs only for
  // a new master or an unfilled list.
  if (!SearchableList->Filled || Master != MasterID) {
    MasterID = Master;
    SearchableList->SearchText.clear();
    SearchableList->Refresh(true);
  }
  SearchableList->SetVisible(true);
}

}  // namespace kvr
