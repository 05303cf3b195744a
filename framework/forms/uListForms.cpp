/*
 * Supplies the list windows on top of TfwForm: a base with toolbar and popup menu, a record list
 * that opens the chosen record, and a check list that answers identities or texts. Each list form
 * keeps the SQL it was given and leaves loading, filtering and selection to the list control it
 * makes in its constructor. A new SQL text goes to that control, clears the typed text and loads
 * at once; the Refresh button runs the stored SQL again. Rows of identity -1 stand for no record
 * and are left out when records are counted.
 */
#include "framework/forms/uListForms.h"

#include "engine/components/kvrcompliterals.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"

namespace kvr {

namespace {

// Sets the text options to 0 and back, so the toolbar passes through a change of value; writing
// the same options over themselves would be none.
void ReapplyToolbarText(TfwToolbar* Toolbar) {
  if (Toolbar == nullptr) return;
  const int32_t Options = Toolbar->TextOptions();
  Toolbar->SetTextOptions(0);
  Toolbar->SetTextOptions(Options);
}

}  // namespace

// ---- TfwBaseListForm ----

TfwBaseListForm::TfwBaseListForm(TComponent* AOwner, std::u16string_view aIniName) : TfwForm(AOwner, u"") {
  // The settings name is kept apart from the component name: windows of one owner may share it.
  IniName = std::u16string(aIniName);
  SetCaption(u"fwBaseListForm");
  Font().SetSize(SystemSettings().GUIFontSize);
  // The constraints are read, changed and written back, so limits other than the two minimums stay
  // as the form had them.
  TSizeConstraints Limits = Constraints();
  Limits.MinHeight = 30;
  Limits.MinWidth = 30;
  SetConstraints(Limits);
  // The menu exists from construction, so that the pickers add their items to it at once.
  kvr::SetPopupMenu(this, Make<TfwPopupMenu>(this));
  // The toolbar must already exist when the TfwForm constructor returns, as it is used here
  // without a test.
  MainToolbar->OnClick = [this](TObject* Sender) { MainToolBarClick(Sender); };
}

// The list windows build their controls in their constructors, so nothing is left to do at this
// point.
void TfwBaseListForm::CreateGUI() {}

void TfwBaseListForm::LoadSettings() {
  if (!DatabaseConnected) {
    DebuggerOutput(u"System attempted to load settings for TfwBaseListForm, database not connected. uForms line 656.");
    return;
  }
  TfwForm::LoadSettings();
}

void TfwBaseListForm::DoShow() {
  TfwForm::DoShow();
  // Comes after the base form's show work, so the toolbar's text options are written last.
  ReapplyToolbarText(MainToolbar);
}

void TfwBaseListForm::MainToolBarClick(TObject*) { Application().Beep(); }

// ---- TfwSearchableListForm ----

TfwSearchableListForm::TfwSearchableListForm(TComponent* AOwner, std::u16string_view aIniName)
    : TfwBaseListForm(AOwner, aIniName) {
  ShowTimedMessage(u"Setting up list for first use");
  SearchableIDList = Make<TfwSearchableIDList>(this, u"");
  SearchableIDList->SetHint(u"Double click on the item of your choice to show it.");
  // Return opens nothing until a table is named, because OpenSelected leaves at once while
  // FBOTableName is empty.
  SearchableIDList->OnPressReturn = [this](TObject*) { OpenSelected(); };
  MainToolbar->AddButton(u"Refresh", 48, [this](TObject* Sender) { RefreshClick(Sender); },
                         u"Click to ensure all records are included, including those added since you started this "
                         u"session");
  // Two thirds of the screen, starting a quarter down: on a height of 1080 the window is 720 high
  // from 270 to 990, leaving 90 below. Multiplying before dividing keeps the integer division from
  // giving 0.
  SetHeight(Screen().Height() * 2 / 3);
  SetTop(Screen().Height() / 4);
  SetBorderStyle(bsSizeToolWin);
  SetBorderIcons(TBorderIcons{biSystemMenu});
}

// An empty name only forgets the table: the Open button and the handler stay, but OpenSelected
// then does nothing. A non-empty name puts the opening handler back, so a handler of one's own
// must be given through SetListDblClick after this call.
void TfwSearchableListForm::SetBOTableName(const std::u16string& Value) {
  FBOTableName = Value;
  if (Value.empty()) return;
  if (!MainToolbar->ButtonByCaptionExists(u"Open"))
    MainToolbar->AddButton(u"Open", -1, [this](TObject*) { OpenSelected(); },
                           u"Click to open window containing the selected record");
  SearchableIDList->OnPressReturn = [this](TObject*) { OpenSelected(); };
}

// The new SQL and the cleared search text must both be in the list before Refresh, or the new rows
// would be filtered by the text typed for the old ones. As FSQLStr starts empty, setting an empty
// text first does nothing and shows no message.
void TfwSearchableListForm::SetSQLStr(const std::u16string& Value) {
  if (Value == FSQLStr) return;
  FSQLStr = Value;
  SearchableIDList->SetSQLStr(Value);
  SearchableIDList->SearchText.clear();
  SearchableIDList->Refresh(false);
  // Count skips rows without a record, so a list holding just its blank line is also reported as
  // empty.
  if (Count() == 0) ShowMessage(std::u16string(SfwListEmpty));
}

const std::u16string& TfwSearchableListForm::SearchText() const { return SearchableIDList->SearchText; }

// The answer tells SetSearchTextValue whether to go on, so repeating a search does not open its
// single record a second time. The text is stored before FillItems, which is given no argument.
bool TfwSearchableListForm::FilterBy(const std::u16string& Value) {
  if (Value == SearchableIDList->SearchText) return false;
  if (Value.empty() && SearchableIDList->ListNotSearched()) return false;
  SearchableIDList->SearchText = Value;
  SearchableIDList->FillItems();
  return true;
}

void TfwSearchableListForm::SetSearchTextValue(const std::u16string& Value) {
  if (!FilterBy(Value) || Count() != 1) return;
  ShowTimedMessage(SfwSingleRecordFound);
  // The row is selected first, since ID() in the next step reads the selection. Without a table
  // name the record stays selected and is not opened.
  SearchableIDList->SetID(ItemID(0));
  if (!FBOTableName.empty()) FrameworkServices().OpenRecordFloating(FBOTableName, ID());
}

int32_t TfwSearchableListForm::ID() const { return SearchableIDList->ID(); }

void TfwSearchableListForm::SetID(int32_t Value) { SearchableIDList->SetID(Value); }

// Rows with identities -1, 12 and 40 count as 2 records.
int32_t TfwSearchableListForm::Count() const {
  int32_t Records = 0;
  for (int32_t Row = 0; Row < SearchableIDList->Count(); ++Row)
    if (SearchableIDList->RowID(Row) != -1) ++Records;
  return Records;
}

int32_t TfwSearchableListForm::ItemID(int32_t aIndex) {
  // The list's blank first line carries no record and is not an item.
  for (int32_t Row = 0; Row < SearchableIDList->Count(); ++Row) {
    const int32_t Identity = SearchableIDList->RowID(Row);
    // The index is lowered only on rows that carry a record, because && stops at -1. With
    // identities -1, 12 and 40 and index 1, the first row is passed over, 12 lowers the index to 0
    // and 40 is returned. An index past the last record gives -1.
    if (Identity != -1 && aIndex-- == 0) return Identity;
  }
  return -1;
}

void TfwSearchableListForm::OpenSelected() {
  if (FBOTableName.empty()) return;
  const int32_t Chosen = ID();
  if (Chosen == -1) return;
  FrameworkServices().OpenRecordFloating(FBOTableName, Chosen);
}

void TfwSearchableListForm::RefreshClick(TObject*) {
  if (Trim(FSQLStr).empty()) {
    ShowMessage(std::u16string(SfwListSQLMissing));
    return;
  }
  // The list can be without SQL while the form still has its own, so the text is handed over again
  // before reading.
  if (Trim(SearchableIDList->SQLStr()).empty()) SearchableIDList->SetSQLStr(FSQLStr);
  SearchableIDList->Refresh(true);
}

// Does nothing before SetBOTableName has added the button, so the table must be named first.
void TfwSearchableListForm::SetOpenButtonVisible(bool aVisible) {
  if (TControl* Open = MainToolbar->ControlByCaption(u"Open")) Open->SetVisible(aVisible);
}

TNotifyEvent TfwSearchableListForm::ListDblClick() const { return SearchableIDList->OnPressReturn; }

void TfwSearchableListForm::SetListDblClick(TNotifyEvent aHandler) {
  // Without a handler Return and a double click close the window: a modal pick ends there.
  SearchableIDList->OnPressReturn = std::move(aHandler);
}

// ---- TfwSearchableCheckListForm ----

TfwSearchableCheckListForm::TfwSearchableCheckListForm(TComponent* AOwner, std::u16string_view aIniName)
    : TfwBaseListForm(AOwner, aIniName) {
  if (Trim(IniName).empty()) IniName = std::u16string(fwQuickSearchFormName);
  SetBorderStyle(bsSizeToolWin);
  // Replaces the system font size that the base constructor has just set.
  Font().SetSize(10);
  SetHeight(Screen().Height() * 2 / 3);
  SetTop(Screen().Height() / 4);
  SearchableCheckList = TfwSearchableIDCheckList::Create(this, u"", false);
  SearchableCheckList->SetHint(u"Double click on the item of your choice to pick it.");
  // The cast relies on the base constructor having installed a TfwPopupMenu; a menu of another
  // class there would leave Menu null.
  auto* Menu = dynamic_cast<TfwPopupMenu*>(PopupMenuOf(this));
  Menu->AddItem(u"&Refresh", [this](TObject* Sender) { RefreshClick(Sender); }, u"", 48, true);
  Menu->AddItem(u"&Uncheck All", [this](TObject* Sender) { UncheckAllClick(Sender); }, u"", -1, true);
  MainToolbar->AddButton(u"&Refresh", 48, [this](TObject* Sender) { RefreshClick(Sender); },
                         u"Bring back a new set of records from the database");
  MainToolbar->AddButton(u"&Uncheck All", -1, [this](TObject* Sender) { UncheckAllClick(Sender); }, u"");
}

void TfwSearchableCheckListForm::SetSQLStr(const std::u16string& Value) {
  if (Value == FSQLStr) return;
  FSQLStr = Value;
  SearchableCheckList->SetSQLStr(Value);
  SearchableCheckList->SearchText.clear();
  SearchableCheckList->Refresh(false);
  // A full count is not needed here: the scan ends at the first row that carries a record.
  bool AnyRecord = false;
  for (int32_t Row = 0; Row < SearchableCheckList->Count() && !AnyRecord; ++Row)
    AnyRecord = SearchableCheckList->RowID(Row) != -1;
  if (!AnyRecord) ShowMessage(std::u16string(SfwListEmpty));
}

void TfwSearchableCheckListForm::SetResourceName(const std::u16string& aResourceName) {
  FResourceName = aResourceName;
  const TfwResourceText* Resource = FrameworkServices().ResByName(aResourceName);
  // A name without a resource empties a loaded list and brings the empty-list message; if the SQL
  // was empty already, SetSQLStr returns early and nothing is shown.
  SetSQLStr(Resource != nullptr ? Resource->SQLStr : std::u16string());
}

std::u16string TfwSearchableCheckListForm::CommaText() const { return SearchableCheckList->CommaText(); }
void TfwSearchableCheckListForm::SetCommaText(const std::u16string& Value) { SearchableCheckList->SetCommaText(Value); }
bool TfwSearchableCheckListForm::MultiSelect() const { return SearchableCheckList->MultiSelect(); }
void TfwSearchableCheckListForm::SetMultiSelect(bool Value) { SearchableCheckList->SetMultiSelect(Value); }

// In single selection callers must ask SelectedID instead, as this answers an empty text there.
std::u16string TfwSearchableCheckListForm::SelectedIDs() const {
  return MultiSelect() ? SearchableCheckList->SelectedIDs() : std::u16string();
}
void TfwSearchableCheckListForm::SetSelectedIDs(const std::u16string& Value) { SearchableCheckList->SetSelectedIDs(Value); }

std::u16string TfwSearchableCheckListForm::SelectedItems() {
  return MultiSelect() ? SearchableCheckList->SelectedItems() : SearchableCheckList->Selected();
}
void TfwSearchableCheckListForm::SetSelectedItems(const std::u16string& Value) {
  SearchableCheckList->SetSelectedItems(Value);
}

int32_t TfwSearchableCheckListForm::SelectedID() const { return SearchableCheckList->ID(); }
void TfwSearchableCheckListForm::SetSelectedID(int32_t Value) { SearchableCheckList->SetID(Value); }
void TfwSearchableCheckListForm::CheckAnItem(const std::u16string& Value) { SearchableCheckList->CheckAnItem(Value); }
void TfwSearchableCheckListForm::CheckItems(const std::vector<std::u16string>& Value) {
  for (const std::u16string& Item : Value) SearchableCheckList->CheckAnItem(Item);
}
int32_t TfwSearchableCheckListForm::ItemsCount() const { return SearchableCheckList->Count(); }
TStringList* TfwSearchableCheckListForm::SearchListItems() const { return SearchableCheckList->FullList; }

void TfwSearchableCheckListForm::RefreshClick(TObject*) {
  // A list filled only through SetCommaText has no SQL to run and gets the message; its rows stay.
  if (Trim(FSQLStr).empty()) {
    ShowMessage(std::u16string(SfwCheckListSQLMissing));
    return;
  }
  if (Trim(SearchableCheckList->SQLStr()).empty()) SearchableCheckList->SetSQLStr(FSQLStr);
  SearchableCheckList->Refresh(true);
}

void TfwSearchableCheckListForm::UncheckAllClick(TObject*) { SearchableCheckList->UncheckAll(); }

int32_t TfwSearchableCheckListForm::PickStatusIDForTable(const std::u16string& aTableName) {
  std::unique_ptr<TfwSearchableCheckListForm> Form(
      Make<TfwSearchableCheckListForm>(&Application(), fwQuickSearchFormName));
  Form->SetCaption(u"Pick a new status for: " + aTableName);
  // The name enters the statement only as a quoted literal.
  Form->SetSQLStr(FormatValues(u"SELECT Name, ID FROM Status WHERE UPPER(LinkTable) = UPPER(%s) ",
                               TKVRSQLLiterals::QuotedSQLStr(aTableName)));
  // The rows were loaded by SetSQLStr, so the empty-list message comes before the window does. The
  // identity is read after the window closes but while Form still exists, since leaving the
  // function frees it.
  Form->ShowModal();
  return Form->SelectedID();
}

// The makers get an owner only, hence the blank names. For the check list the constructor turns
// the blank name into fwQuickSearchFormName; the other two stay blank until SetSettingsName is
// called.
void RegisterListFormClasses() {
  RegisterClass(fwBaseListFormClass,
                [](TComponent* Owner) { return std::make_unique<TfwBaseListForm>(Owner, u""); });
  RegisterClass(fwSearchableListFormClass,
                [](TComponent* Owner) { return std::make_unique<TfwSearchableListForm>(Owner, u""); });
  RegisterClass(fwSearchableCheckListFormClass,
                [](TComponent* Owner) { return std::make_unique<TfwSearchableCheckListForm>(Owner, u""); });
}

}  // namespace kvr
