/*
 * Lets the user choose a search, fill in the values it asks for and pass the finished statement
 * on. A pop-up box owns a panel whose check list holds one action per search; choosing a row scans
 * its SQL for bracketed tokens and builds the prompt controls. The Search button replaces the
 * tokens by dates, parameter markers or picked IDs and hands the statement to OnSearchDone, while
 * parameter values gather in FSearchParams in the form BindSearchParams takes. The control names
 * tie the two passes together, so scan and replacement must derive them from a token in the same
 * way.
 */
#include "framework/controls/fwgridsearches.h"

#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/components/kvrcompliterals.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwtextcombos.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwtokens.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwsearchesq.h"
#include "framework/shell/fwresources.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/layout/uilayout.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"

#include <cmath>
#include <memory>

namespace kvr {

namespace {

// Height counted per prompt when the panel is sized; it is not applied to the control itself. One
// date and one text prompt add 56 + 40 = 96.
constexpr int32_t SearchDateHeight = 56;
constexpr int32_t SearchPromptHeight = 40;
constexpr TColor StatusListColor = 14670773;
constexpr TColor TypesListColor = 11984069;
constexpr char16_t PickHint[] = u"Pick a record from the list ";

// The time of day is cut off, and without a picker day 0 is written. The quotes are added here, so
// the date token stands unquoted in a search's SQL.
std::u16string SearchDateText(const TDateEdit* aPicker) {
  const double Day = aPicker != nullptr ? std::floor(aPicker->Date()) : 0;
  return u" '" + TKVRSQLLiterals::DateToSQLStr(Day) + u"' ";
}

// The box's text is read only, which keeps the user from typing in it, not the panel from opening.
void DropDownPanel(TPopupEdit& aBox) {
  // A panel already down is left alone. Otherwise read-only is lifted for the DropDown call alone
  // and set again straight after it.
  if (aBox.DroppedDown()) return;
  aBox.SetReadOnly(false);
  aBox.DropDown();
  aBox.SetReadOnly(true);
}

// The quotes around %s belong to the text being replaced; otherwise the literal would end up
// quoted twice.
std::u16string WithTableName(std::u16string_view aPattern, const std::u16string& aName) {
  // The name stands between quotes in the list's statement: it is written as a quoted literal.
  return ReplaceAllStr(aPattern, u"'%s'", TKVRSQLLiterals::QuotedSQLStr(aName), false);
}

}  // namespace

// ---- The list-script pick list ----

TfwListScriptCombo::TfwListScriptCombo(TComponent* aOwner, const std::u16string& aListScript,
                                       const std::u16string& aNameField)
    : TfwComboBox(aOwner), FListScript(aListScript), FNameField(aNameField) {
  // Reads FListScript and FNameField, which the initialiser list has set by now.
  LoadItems();
}

TfwListScriptCombo::~TfwListScriptCombo() = default;

// Rebuilds the list from the script: a blank row with ID -1 first, then one row per record.
// Without a query, or when it does not open, the blank row is the whole list.
void TfwListScriptCombo::LoadItems() {
  SetItemIndex(-1);
  // The shown items point at the old records until the list is rebuilt.
  std::vector<std::unique_ptr<TfwStringObject>> Old = std::move(FRecords);
  // Old lives until the function returns, so the previous records are freed only after
  // AllItemsChanged has run.
  FRecords.clear();
  AllItems().Clear();
  AllItems().Add(u"     ", Record(-1));
  TfwQuery* Q = ExecQ();
  if (Q != nullptr) {
    Q->RefreshData(FListScript);
    if (Q->Active()) {
      TField* IDField = Q->FindField(u"ID");
      TField* NameField = FNameField.empty() ? nullptr : Q->FindField(FNameField);
      // Without a usable name field the first column other than ID is shown: for ID, Code,
      // FullName that is Code. A named field the query lacks falls back the same way.
      for (int32_t I = 0; NameField == nullptr && I < Q->FieldCount(); ++I)
        if (Q->Fields(I) != IDField) NameField = Q->Fields(I);
      // With no column called ID, the first column that is not the name serves as ID: for Code, Nr
      // shown by Code it is Nr. A single column leaves no ID, and its rows get -1.
      if (IDField == nullptr && Q->FieldCount() > 1) IDField = Q->Fields(NameField == Q->Fields(0) ? 1 : 0);
      for (; NameField != nullptr && !Q->Eof(); Q->Next())
        AllItems().Add(NameField->AsString(),
                       Record(IDField != nullptr && !IDField->IsNull() ? IDField->AsInteger() : -1));
    }
    Q->CloseUnprepare();
  }
  AllItemsChanged();
  SetText(u"");
}

// FRecords owns the record. The list keeps the bare pointer, which stays valid as the vector grows
// because the object itself does not move.
TfwStringObject* TfwListScriptCombo::Record(int32_t aID) {
  FRecords.push_back(std::make_unique<TfwStringObject>());
  FRecords.back()->ID = aID;
  return FRecords.back().get();
}

// A standard exception from the business object becomes an empty name, which LoadItems takes as
// the request to choose the column itself.
std::u16string TfwListScriptCombo::NameFieldOf(TfwBusinessObject& aBO) {
  try {
    return aBO.ListScriptNameField();
  } catch (const std::exception&) {
    return {};
  }
}

// Gives the collected values to the parameters of a prepared statement by name; a value whose name
// the statement lacks is skipped. Text in a number prompt that does not parse as a number is bound
// as the string typed, untrimmed.
void BindSearchParams(TParams& aParams, const TfwSearchParams& aValues) {
  for (const TfwSearchParam& P : aValues) {
    TParam* Param = aParams.FindParam(P.Name);
    if (Param == nullptr) continue;
    double Number = 0;
    if (P.IsNumber && TryStrToFloat(Trim(P.Value), Number)) {
      int32_t Whole = 0;
      // Whole numbers are tried first, so 12 is bound as an integer and a value with a fraction as
      // a float.
      if (TryStrToInt(Trim(P.Value), Whole))
        Param->SetAsInteger(Whole);
      else
        Param->SetAsFloat(Number);
    } else {
      Param->SetAsString(P.Value);
    }
  }
}

// ---- The panel ----

TfwGridSearchesPanel::TfwGridSearchesPanel(TComponent* aOwner) : TPanel(aOwner) {
  SetVisible(false);
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  SetBevelOuter(bvNone);
  SetBounds(0, 0, 328, 200);
  FLayoutControl = Make<TLayoutControl>(this);
  FLayoutControl->SetName(u"SearchesLayoutControl");
  FLayoutControl->SetParent(this);
  FLayoutControl->SetAlign(alClient);
  TLayoutGroup* Root = FLayoutControl->Root();

  FSearchCheckList = Make<TCheckListBox>(this);
  FSearchCheckList->SetName(u"SearchCheckList");
  FSearchCheckList->SetToggleOnItemClick(true);
  FSearchCheckList->SetTabOrder(0);
  FSearchCheckList->OnClick = [this](TObject*) {
    // Only the entry clicked keeps its mark.
    const int32_t Chosen = FSearchCheckList->ItemIndex();
    for (int32_t I = 0; I < FSearchCheckList->Count(); ++I) FSearchCheckList->SetChecked(I, I == Chosen);
    // Comes after the choice, since the prompts are built from the search at ItemIndex.
    BuildPromptControls();
    // The layout is redone by a change of height.
    SetHeight(Height() + 1);
    SetHeight(Height() - 1);
  };
  FSearchListHolder = Root->CreateItem(FSearchCheckList, u"SearchListHolder");
  FSearchListHolder->SetShowCaption(false);
  FSearchListHolder->SetAlignHorz(ahClient);
  FSearchListHolder->SetAlignVert(avClient);

  FSearchFieldsHolder = Root->CreateGroup(u"SearchFieldsHolder");
  FSearchFieldsHolder->SetAlignVert(avBottom);
  FSearchFieldsHolder->SetAlignHorz(ahClient);
  FSearchFieldsHolder->SetShowCaption(false);
  FSearchFieldsHolder->SetHidden(true);
  TLayoutGroup* Buttons = FSearchFieldsHolder->CreateGroup(u"SearchButtonsGroup");
  Buttons->SetLayoutDirection(ldHorizontal);
  Buttons->SetHidden(true);
  Buttons->SetShowCaption(false);
  FSearchButton = Make<TButton>(this);
  FSearchButton->SetName(u"SearchButton");
  FSearchButton->SetCaption(u"Search");
  FSearchButton->SetTabOrder(1);
  FSearchButton->OnClick = [this](TObject*) { SearchClick(); };
  FClearSearchButton = Make<TButton>(this);
  FClearSearchButton->SetName(u"ClearSearchButton");
  FClearSearchButton->SetCaption(u"Clear Search");
  FClearSearchButton->SetTabOrder(2);
  FClearSearchButton->OnClick = [this](TObject*) { ClearSearchClick(); };
  for (TButton* B : {FSearchButton, FClearSearchButton}) {
    TLayoutItem* Item = Buttons->CreateItem(B);
    Item->SetShowCaption(false);
    Item->SetAlignVert(avBottom);
    Item->SetEnabled(true);
  }
}

TfwGridSearchesPanel::~TfwGridSearchesPanel() = default;

// The actions are gathered before the list is emptied and freed afterwards, so the list does not
// hold a freed pointer. Prompt controls are untouched here; AddItems rebuilds them.
void TfwGridSearchesPanel::Clear() {
  TStrings& Items = FSearchCheckList->Items();
  std::vector<TObject*> Actions;
  for (int32_t I = 0; I < Items.Count(); ++I) Actions.push_back(Items.Objects(I));
  Items.Clear();
  for (TObject* A : Actions)
    if (auto* Action = dynamic_cast<TfwAction*>(A)) Action->Free();
}

// Replaces the searches by the atSearch actions of the table's business object. An unknown table
// leaves an empty list.
void TfwGridSearchesPanel::AddItems(const std::u16string& aTableName) {
  Clear();
  FTableName = aTableName;
  TfwBusinessObject* BO = BusObjByName(aTableName);
  if (BO != nullptr && BO->ActionsList() != nullptr) {
    TfwActionList& List = *BO->ActionsList();
    for (int32_t I = 0; I < List.ActionCount(); ++I) {
      auto* A = dynamic_cast<TfwAction*>(List.Actions(I));
      if (A == nullptr || A->ActionType != atSearch) continue;
      AddSearch(List.GetID(I), A->Caption(), A->Hint(), List.GetSQLStr(I));
    }
  }
  // Runs for an empty list too: the empty statement then yields no prompts, and those of the
  // previous table are removed.
  BuildPromptControls();
}

// The row text is name, tab, description, and SelectedSearchName cuts at the first tab, so a name
// must not contain one. The prompts are not rebuilt here.
void TfwGridSearchesPanel::AddSearch(int32_t aID, const std::u16string& aName, const std::u16string& aDescription,
                                     const std::u16string& aSQLStr) {
  auto* Action = Make<TfwAction>(this);
  Action->ActionType = atSearch;
  Action->SetCaption(aName);
  Action->ResourceID = aID;
  Action->SQLStr = aSQLStr + u"   ";
  FSearchCheckList->Items().Add(aName + u"\t" + aDescription, Action);
}

// Returns null for -1 (nothing selected), for an index past the end and for a row whose object is
// not a TfwAction.
TfwAction* TfwGridSearchesPanel::SearchAction(int32_t aIndex) const {
  TStrings& Items = FSearchCheckList->Items();
  if (aIndex < 0 || aIndex >= Items.Count()) return nullptr;
  return dynamic_cast<TfwAction*>(Items.Objects(aIndex));
}

// With nothing selected the first search counts as current, so its prompts are on show before any
// click. CurrentID and SelectedSearchName have no such fallback and return -1 and an empty name.
std::u16string TfwGridSearchesPanel::CurrentSearchStr() const {
  const int32_t Selected = FSearchCheckList->ItemIndex();
  const TfwAction* A = SearchAction(Selected >= 0 ? Selected : 0);
  return A != nullptr ? A->SQLStr : std::u16string();
}

int32_t TfwGridSearchesPanel::CurrentID() const {
  const TfwAction* A = SearchAction(FSearchCheckList->ItemIndex());
  return A != nullptr ? A->ResourceID : -1;
}

// "Open orders", tab, "Not yet paid" gives "Open orders". A row without a tab, or with nothing
// before it, gives an empty name.
std::u16string TfwGridSearchesPanel::SelectedSearchName() const {
  const int32_t Selected = FSearchCheckList->ItemIndex();
  if (Selected < 0 || Selected >= FSearchCheckList->Items().Count()) return {};
  const std::u16string& Text = FSearchCheckList->Items().Strings(Selected);
  const size_t Tab = Text.find(u'\t');
  return Tab != std::u16string::npos && Tab > 0 ? Text.substr(0, Tab) : std::u16string();
}

// Five searches take 5 * 20 + 55 = 155, plus FControlsHeight, which must already hold the sum of
// the current prompts.
void TfwGridSearchesPanel::UpdateHeight() {
  SetHeight(FSearchCheckList->Items().Count() * 20 + FControlsHeight + 55);
}

void TfwGridSearchesPanel::Execute() {
  UpdateHeight();
  SetVisible(true);
}

// This lookup both prevents a second control of the same name and finds the control again when the
// statement is filled.
TControl* TfwGridSearchesPanel::PromptControl(std::u16string_view aName) const {
  for (TControl* C : FPromptControls)
    if (SameTextNoLocale(C->Name(), aName)) return C;
  return nullptr;
}

// Each control leaves the vector before it is freed. The date pickers are among these controls, so
// their pointers are cleared too, and the height returns to its base for the next AddPrompt calls
// to add to.
void TfwGridSearchesPanel::FreePromptControls() {
  while (!FPromptControls.empty()) {
    TControl* C = FPromptControls.back();
    FPromptControls.pop_back();
    C->Free();
  }
  FMinDatePicker = nullptr;
  FMaxDatePicker = nullptr;
  FControlsHeight = fwSearchPanelEmptyControlsHeight;
}

// Registering the control here is what lets PromptControl find it and FreePromptControls free it,
// so its name should be set before the next lookup.
TLayoutItem* TfwGridSearchesPanel::AddPrompt(TControl* aControl, const std::u16string& aCaption, int32_t aHeight) {
  FPromptControls.push_back(aControl);
  TLayoutItem* Item = FSearchFieldsHolder->CreateItem(aControl);
  Item->SetCaption(aCaption);
  Item->SetCaptionPosition(cpTop);
  Item->SetAlignHorz(ahClient);
  FControlsHeight += aHeight;
  return Item;
}

// aPicker refers to FMinDatePicker or FMaxDatePicker, from which SearchDateText later reads the
// day; it starts at today.
void TfwGridSearchesPanel::AddDatePrompt(TDateEdit*& aPicker, const std::u16string& aName,
                                         const std::u16string& aCaption) {
  aPicker = Make<TDateEdit>(this);
  aPicker->SetName(aName);
  aPicker->GoToday();
  AddPrompt(aPicker, aCaption, SearchDateHeight);
}

// A token without an argument takes aDefaultName. Tokens that come to the same name share one
// edit, so the user types a repeated value once.
void TfwGridSearchesPanel::AddTextPrompts(std::u16string_view aOpener, const std::u16string& aDefaultName,
                                          const std::u16string& aHint) {
  for (const TfwSearchToken& T : SearchTokensOf(CurrentSearchStr(), aOpener)) {
    const std::u16string Name = SearchPromptName(T.Argument, aDefaultName);
    if (PromptControl(Name) != nullptr) continue;
    auto* Edit = Make<TTextEdit>(this);
    Edit->SetName(Name);
    Edit->SetText({});
    Edit->SetHint(aHint);
    Edit->SetShowHint(true);
    AddPrompt(Edit, Name, SearchPromptHeight);
  }
}

// Uses the same default name as the [STR prompts, which are built earlier; if that name is taken,
// no list is made.
void TfwGridSearchesPanel::AddTextListPrompts(const std::u16string& aSQL) {
  for (const TfwSearchToken& T : SearchTokensOf(aSQL, u"[LUSTR ")) {
    const std::u16string Name = SearchPromptName(T.Argument, u"EnterText");
    if (PromptControl(Name) != nullptr) continue;
    auto* Combo = Make<TfwSearchableTextCombo>(this, std::u16string(Trim(T.Argument)), false);
    Combo->SetName(Name);
    Combo->SetHint(u"Pick text from the list ");
    Combo->SetShowHint(true);
    AddPrompt(Combo, std::u16string(Trim(T.Argument)), SearchPromptHeight);
  }
}

void TfwGridSearchesPanel::AddStatusPrompts(const std::u16string& aSQL) {
  for (const TfwSearchToken& T : SearchTokensOf(aSQL, u"[LUStatus ")) {
    const std::u16string Table(Trim(T.Argument));
    // The suffix keeps a status list apart from another list for the same table. FilledSearchStr
    // must add the same one to find the control.
    const std::u16string Name = SearchPromptName(Table, {}) + u"Status";
    if (PromptControl(Name) != nullptr) continue;
    auto* Combo = Make<TfwComboBox>(
        this, WithTableName(u" SELECT FullName, ID FROM \"Status\" WHERE UPPER(LinkTable) = UPPER('%s') ORDER BY FullName",
                            Table));
    Combo->SetName(Name);
    Combo->SetColor(StatusListColor);
    Combo->SetHint(PickHint);
    Combo->SetShowHint(true);
    if (Combo->Items().Count() > 0) Combo->SetItemIndex(0);
    AddPrompt(Combo, u"Pick Status", SearchPromptHeight);
  }
}

// Reads tokens such as [LUTypes Kind, Orders], giving field Kind and table Orders. If either part
// is blank it shows the format and returns false; prompts made before that token stay, and
// BuildPromptControls goes on with the other kinds.
bool TfwGridSearchesPanel::AddTypesPrompts(const std::u16string& aSQL) {
  for (const TfwSearchToken& T : SearchTokensOf(aSQL, u"[LUTypes ")) {
    const std::vector<std::u16string_view> Parts = SplitOn(T.Argument, u',');
    const std::u16string Field(Parts.size() > 0 ? Trim(Parts[0]) : std::u16string_view());
    const std::u16string Table(Parts.size() > 1 ? Trim(Parts[1]) : std::u16string_view());
    if (Field.empty() || Table.empty()) {
      ShowMessage(
          u"SQL not correctly formated for \"Types\" look-up list\rSQL should be in the format: [LUTypes <linkfield>, "
          u"<linktable>]");
      return false;
    }
    // Named by the field alone, which is also the only part FilledSearchStr looks at.
    const std::u16string Name = SearchPromptName(Field, {});
    if (PromptControl(Name) != nullptr) continue;
    const std::u16string SQL = u" SELECT Name, ID FROM \"Types\" \r WHERE UPPER(LinkField) = UPPER(" +
                              TKVRSQLLiterals::QuotedSQLStr(Field) + u") \r AND UPPER(LinkTable) = UPPER(" +
                              TKVRSQLLiterals::QuotedSQLStr(Table) + u") \r ORDER BY Name";
    auto* Combo = Make<TfwComboBox>(this, SQL);
    Combo->SetName(Name);
    Combo->SetHint(PickHint);
    Combo->SetShowHint(true);
    if (Combo->Items().Count() > 0) Combo->SetItemIndex(0);
    Combo->SetColor(TypesListColor);
    AddPrompt(Combo, u"Pick " + Field, SearchPromptHeight);
  }
  return true;
}

// The blank in the opener keeps [LUSTR, [LUStatus and [LUTypes tokens out of this pass.
void TfwGridSearchesPanel::AddResourcePrompts(const std::u16string& aSQL) {
  for (const TfwSearchToken& T : SearchTokensOf(aSQL, u"[LU ")) {
    const std::u16string Resource(Trim(T.Argument));
    const std::u16string Name = SearchPromptName(Resource, {});
    if (PromptControl(Name) != nullptr) continue;
    const std::u16string ListSQL = ResByName(Resource)->SQLStr;
    // An empty list statement ends the pass: later [LU tokens get no prompt either, and PickedID
    // puts empty text in their place.
    if (Trim(ListSQL).empty()) {
      ShowTimedMessage(FormatValues(
          u"No Database Resource has been created for %s, please tell the system administrator to create one", Resource));
      return;
    }
    auto* Combo = Make<TfwComboBox>(this, ListSQL);
    Combo->SetName(Name);
    Combo->SetColor(clWhite);
    Combo->SetHint(PickHint);
    Combo->SetShowHint(true);
    if (Combo->Items().Count() > 0) Combo->SetItemIndex(0);
    AddPrompt(Combo, Resource, SearchPromptHeight);
  }
}

// Serves both the [EO and the [BO tokens, which differ here in opener and message only. A table
// without a list script ends the pass for that opener.
void TfwGridSearchesPanel::AddBusObjPrompts(const std::u16string& aSQL, std::u16string_view aOpener,
                                            std::u16string_view aMessage) {
  for (const TfwSearchToken& T : SearchTokensOf(aSQL, aOpener)) {
    const std::u16string Table(Trim(T.Argument));
    const std::u16string Name = SearchPromptName(Table, {});
    if (PromptControl(Name) != nullptr) continue;
    TfwBusinessObject* BO = BusObjByName(Table);
    // An unknown table is given an empty script, so the check below returns before BO is
    // dereferenced.
    const std::u16string ListSQL = BO != nullptr ? BO->GetListScript() : std::u16string();
    if (Trim(ListSQL).empty()) {
      ShowTimedMessage(FormatValues(aMessage, Table));
      return;
    }
    auto* Combo = Make<TfwListScriptCombo>(this, ListSQL, TfwListScriptCombo::NameFieldOf(*BO));
    Combo->SetName(Name);
    Combo->SetHint(PickHint);
    Combo->SetShowHint(true);
    if (Combo->Items().Count() > 0) Combo->SetItemIndex(0);
    AddPrompt(Combo, Table, SearchPromptHeight);
  }
}

// Rebuilds the prompts for the current search. The old ones must go first, or their names would be
// found and the new controls skipped. Where two kinds of token come to one name, the earlier call
// below makes the control. The layout is held in an update until all prompts stand.
void TfwGridSearchesPanel::BuildPromptControls() {
  FLayoutControl->BeginUpdate();
  FreePromptControls();
  const std::u16string SQL = CurrentSearchStr();
  if (SQL.find(u"[MinDate") != std::u16string::npos)
    AddDatePrompt(FMinDatePicker, u"MinDatePicker", u"Enter Minimum Date");
  if (SQL.find(u"[MaxDate") != std::u16string::npos)
    AddDatePrompt(FMaxDatePicker, u"MaxDatePicker", u"Enter Maximum Date");
  AddTextPrompts(u"[STR", u"EnterText", u"Enter search text here");
  AddTextPrompts(u"[NUM", u"EnterNumber", u"Enter number here");
  AddTextListPrompts(SQL);
  AddStatusPrompts(SQL);
  AddTypesPrompts(SQL);
  AddResourcePrompts(SQL);
  AddBusObjPrompts(SQL, u"[EO ",
                   u"No BusinessObject DisplayScript Resource has been created for %s, please tell the system "
                   u"administrator to create one ERR: uGrids 608");
  AddBusObjPrompts(SQL, u"[BO ",
                   u"No BusinessObject DisplayScript Resource has been created for %s, please tell the system "
                   u"administrator to create one ERR: uGrids 662\\");
  FLayoutControl->EndUpdate();
  // The height is set before OnControlsChanged, so a handler sees the panel at its new size.
  UpdateHeight();
  if (OnControlsChanged) OnControlsChanged(this);
}

// Numbers by the count so far: SearchParam1, SearchParam2 and so on. FSearchParams must therefore
// be empty when a new statement is begun.
std::u16string TfwGridSearchesPanel::NextParam(const std::u16string& aValue, bool aIsNumber) {
  TfwSearchParam P;
  P.Name = u"SearchParam" + IntToStr(static_cast<int64_t>(FSearchParams.size()) + 1);
  P.Value = aValue;
  P.IsNumber = aIsNumber;
  FSearchParams.push_back(P);
  return P.Name;
}

// Builds the statement to run from the current search: dates become literals, typed text and
// numbers become parameters, picked rows become their IDs. FSearchParams is filled anew on each
// call, so statement and values must be taken from the same call.
std::u16string TfwGridSearchesPanel::FilledSearchStr() {
  FSearchParams.clear();
  std::u16string S = CurrentSearchStr();
  S = ReplaceAllStr(S, u"[MinDate]", SearchDateText(FMinDatePicker), false);
  S = ReplaceAllStr(S, u"[MaxDate]", SearchDateText(FMaxDatePicker), false);
  // One parameter per prompt control, however often its token stands in the text.
  std::vector<std::pair<std::u16string, std::u16string>> ParamOfControl;
  // Returns the parameter already made for the control, or makes one with the edit's text; without
  // an edit the value is empty but the parameter still exists. A name used by both [STR and [NUM
  // tokens keeps the kind of its first use, here text.
  auto ParamFor = [&](const std::u16string& aName, bool aIsNumber) {
    for (const auto& [Control, Param] : ParamOfControl)
      if (SameTextNoLocale(Control, aName)) return Param;
    TControl* C = PromptControl(aName);
    std::u16string Value;
    if (auto* Edit = dynamic_cast<TEdit*>(C)) Value = Edit->Text();
    const std::u16string Param = NextParam(Value, aIsNumber);
    ParamOfControl.emplace_back(aName, Param);
    return Param;
  };
  // Inside a quoted literal the parameter is joined to the literal's two halves.
  auto Marker = [](const std::u16string& aParam, bool aInLiteral) {
    // LIKE '%[STR]%' becomes LIKE '%' || :SearchParam1 || '%'; outside quotes the token becomes
    // just :SearchParam1.
    return aInLiteral ? u"' || :" + aParam + u" || '" : u":" + aParam;
  };
  // Typed text goes into the parameter list and not into S, so brackets in it are not taken for
  // tokens by the passes that follow.
  S = ReplaceEachSearchToken(S, u"[STR", [&](const std::u16string& aArg, bool aInLiteral) {
    return Marker(ParamFor(SearchPromptName(aArg, u"EnterText"), false), aInLiteral);
  });
  S = ReplaceEachSearchToken(S, u"[NUM", [&](const std::u16string& aArg, bool aInLiteral) {
    return Marker(ParamFor(SearchPromptName(aArg, u"EnterNumber"), true), aInLiteral);
  });
  S = ReplaceAllStr(S, u"[CurrentUser]", IntToStr(DBObject()->AuthorID()), false);
  S = ReplaceEachSearchToken(S, u"[LUSTR ", [&](const std::u16string& aArg, bool aInLiteral) {
    return Marker(ParamFor(SearchPromptName(aArg, u"EnterText"), false), aInLiteral);
  });
  // The ID goes into the statement as digits. A token whose combo was not built is replaced by
  // empty text.
  auto PickedID = [this](const std::u16string& aName) -> std::u16string {
    auto* Combo = dynamic_cast<TfwComboBox*>(PromptControl(aName));
    return Combo != nullptr ? IntToStr(Combo->ID()) : std::u16string();
  };
  S = ReplaceEachSearchToken(S, u"[LUStatus ", [&](const std::u16string& aArg, bool) {
    // Trimming and suffix repeat what AddStatusPrompts did when it named the control.
    return PickedID(SearchPromptName(std::u16string(Trim(aArg)), {}) + u"Status");
  });
  S = ReplaceEachSearchToken(S, u"[LUTypes ", [&](const std::u16string& aArg, bool) {
    const std::vector<std::u16string_view> Parts = SplitOn(aArg, u',');
    // Only the field part leads to the control; the table part mattered when the list was built.
    return Parts.empty() ? std::u16string() : PickedID(SearchPromptName(std::u16string(Trim(Parts[0])), {}));
  });
  for (std::u16string_view Opener : {u"[LU ", u"[EO ", u"[BO "})
    S = ReplaceEachSearchToken(S, Opener, [&](const std::u16string& aArg, bool) {
      return PickedID(SearchPromptName(std::u16string(Trim(aArg)), {}));
    });
  return S;
}

// Closing the pop-up or hiding the panel does not free the prompts, so FilledSearchStr can still
// read them afterwards. Without a handler the statement is not built at all.
void TfwGridSearchesPanel::SearchClick() {
  // Inside its box the panel goes with the box's pop-up.
  if (auto* Box = dynamic_cast<TPopupEdit*>(Owner()); Box != nullptr && Box->DroppedDown()) Box->CloseUp(true);
  SetVisible(false);
  if (OnSearchDone) OnSearchDone(SelectedSearchName(), FilledSearchStr(), {}, 0);
}

// An empty statement tells the handler that the search is lifted. The chosen row, the prompts and
// the panel's visibility stay as they are.
void TfwGridSearchesPanel::ClearSearchClick() {
  FSearchParams.clear();
  if (OnSearchDone) OnSearchDone(SelectedSearchName(), {}, {}, 0);
}

// ---- The box ----

TfwGridSearchPopupEdit::TfwGridSearchPopupEdit(TComponent* aOwner) : TPopupEdit(aOwner) {
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  SetTabStop(false);
  SetReadOnly(true);
  SetColor(clBtnFace);
  SetText(u"Basic Search");
  SetWidth(300);
  // The box must be the panel's owner: SearchClick looks for its pop-up through Owner().
  FSearchesPanel = Make<TfwGridSearchesPanel>(this);
  SetPopupControl(FSearchesPanel);
  OnKeyUp = [this](TObject*, uint16_t& Key, TShiftState) {
    if (Key == VK_RETURN) EnterReleased();
  };
  FPopupMenu = Make<TfwPopupMenu>(this);
  FPopupMenu->AddItem(u"Refresh List", [this](TObject* S) { RefreshListClick(S); }, {}, 48, true);
  FPopupMenu->AddSpacer();
  FPopupMenu->AddItem(u"Edit this search", [this](TObject* S) { EditSearchClick(S); }, {}, 155, true);
  FPopupMenu->AddItem(u"Add New search", [this](TObject* S) { AddSearchClick(S); }, {}, 105, true);
  FPopupMenu->AddSpacer();
  FPopupMenu->AddItem(u"Reset configuration-settings for this Grid Search",
                      [this](TObject* S) { ResetSettingsClick(S); }, {}, 103, true);
  // The rights are looked up again at each opening, so a change of security level takes effect
  // without a new box.
  FPopupMenu->OnPopup = [this](TObject*) { EnableMenuBySecurity(); };
  EnableMenuBySecurity();
  kvr::SetPopupMenu(this, FPopupMenu);
}

TfwGridSearchPopupEdit::~TfwGridSearchPopupEdit() = default;

// Level 41 is the lowest that enables these entries; 40 is not enough. Items are found by caption,
// so the texts must match those given to AddItem exactly. Refresh List is not restricted.
void TfwGridSearchPopupEdit::EnableMenuBySecurity() {
  const bool Allowed = DBObject()->SecurityLevel() > 40;
  for (std::u16string_view Caption :
       {u"Edit this search", u"Add New search", u"Reset configuration-settings for this Grid Search"})
    if (TMenuItem* Item = FPopupMenu->ItemByCaption(Caption)) Item->SetEnabled(Allowed);
}

// Searches added this way have ID 0 and no row to edit, so EditSearchClick and ResetSettingsClick
// refuse them.
void TfwGridSearchPopupEdit::AddSearch(const std::u16string& aName, const std::u16string& aDescription,
                                       const std::u16string& aSQLStr) {
  // The panel adds its own three blanks as well.
  FSearchesPanel->AddSearch(0, aName, aDescription, aSQLStr + u"   ");
}

// Marks the first row that contains the name, in its description as well as its caption, with case
// respected; an empty name matches the first row. The blank put in front lets a name with a
// leading blank match at the start of a row.
void TfwGridSearchPopupEdit::CheckSearchItem(const std::u16string& aSearchName) {
  TCheckListBox& List = FSearchesPanel->SearchCheckList();
  for (int32_t I = 0; I < List.Count(); ++I) List.SetChecked(I, false);
  for (int32_t I = 0; I < List.Items().Count(); ++I)
    if ((u" " + List.Items().Strings(I)).find(aSearchName) != std::u16string::npos) {
      List.SetChecked(I, true);
      return;
    }
}

std::u16string TfwGridSearchPopupEdit::CurrentSearch() const {
  // Trimmed because AddSearch pads each statement with blanks: a search without SQL is stored as
  // blanks, not as an empty string.
  return Trim(FCurrentSearch).empty() ? DefaultSearch() : FCurrentSearch;
}

// Setting the same name again does not reload the list; RefreshListClick is there for that. The
// remembered search belongs to the previous table and is dropped before the new list is read.
void TfwGridSearchPopupEdit::SetSearchViewName(const std::u16string& Value) {
  if (Value.empty() || Value == FSearchViewName) return;
  FCurrentSearch.clear();
  FSearchViewName = Value;
  FSearchesPanel->AddItems(Value);
}

void TfwGridSearchPopupEdit::Click() {
  TPopupEdit::Click();
  DropDownPanel(*this);
}

// Button 0 opens the panel through DropDownPanel because the box is read only; other buttons keep
// the inherited behaviour.
void TfwGridSearchPopupEdit::ButtonClick(int32_t Index) {
  if (Index == 0)
    DropDownPanel(*this);
  else
    TPopupEdit::ButtonClick(Index);
}

void TfwGridSearchPopupEdit::DoInitPopup() {
  TPopupEdit::DoInitPopup();
  FSearchesPanel->Execute();
  // Execute may set the height the panel already has, which is no change, so this step up and down
  // makes sure the layout is redone.
  FSearchesPanel->SetHeight(FSearchesPanel->Height() + 1);
  FSearchesPanel->SetHeight(FSearchesPanel->Height() - 1);
}

void TfwGridSearchPopupEdit::DoCloseUp(bool Accept) {
  TPopupEdit::DoCloseUp(Accept);
  FSearchesPanel->SetVisible(false);
  // Kept whether or not the pop-up was accepted, and with its tokens still unfilled. With no row
  // selected this is the first search.
  FCurrentSearch = FSearchesPanel->CurrentSearchStr();
}

// Return runs the default search under a fixed name, whatever row is selected in the panel;
// DefaultSearch goes out without passing through FilledSearchStr.
void TfwGridSearchPopupEdit::EnterReleased() {
  if (FSearchesPanel->OnSearchDone) FSearchesPanel->OnSearchDone(u"Basic Search", DefaultSearch(), {}, 0);
}

void TfwGridSearchPopupEdit::RefreshListClick(TObject*) {
  // The business object renews its searches first, as AddItems reads them from its action list.
  if (TfwBusinessObject* BO = BusObjByName(FSearchViewName)) BO->RefreshSearches();
  FSearchesPanel->AddItems(FSearchViewName);
}

void TfwGridSearchPopupEdit::EditSearchClick(TObject*) {
  const int32_t ID = FSearchesPanel->CurrentID();
  // Covers -1, nothing selected, as well as 0, a search added through AddSearch.
  if (ID < 1) {
    Application().Beep();
    ShowMessage(std::u16string(SNoSearchSelected));
    return;
  }
  TfwBusinessObject* Searches = BusObjByName(u"Searches");
  if (Searches == nullptr) return;
  Searches->SetID(ID);
  // The link table is set only when the data set is a TSearchesQ; with another kind the record is
  // still selected by SetID.
  if (auto* Data = dynamic_cast<TSearchesQ*>(Searches->Dataset())) Data->SetLinkTable(FSearchViewName);
}

void TfwGridSearchPopupEdit::AddSearchClick(TObject*) {
  TfwBusinessObject* Searches = BusObjByName(u"Searches");
  auto* Data = Searches != nullptr ? dynamic_cast<TSearchesQ*>(Searches->Dataset()) : nullptr;
  // One test covers both a missing "Searches" object and a data set of another type, so Searches
  // is not null at the Insert below.
  if (Data == nullptr) {
    ShowMessage(u"Sorry the \"Searches\" data-table is not correctly formatted");
    return;
  }
  // The query gives the new row this grid's table.
  Data->SetLinkTable(FSearchViewName);
  Searches->Insert();
}

void TfwGridSearchPopupEdit::ResetSettingsClick(TObject*) {
  const int32_t ID = FSearchesPanel->CurrentID();
  if (ID < 1) {
    Application().Beep();
    ShowMessage(std::u16string(SNoSearchSelected));
    return;
  }
  if (!GlobalDialogs()->SimpleCheck(
          u"Reset Configuration Settings for the layout of this Grid so that it returns to the default. \r\nAre you "
          u"sure?"))
    return;
  // Clears only the ObjectProperties of the selected search's row; the search itself, with its
  // name and SQL, stays.
  ExecSQL(FormatValues(u" UPDATE Searches SET ObjectProperties = NULL  WHERE ID = %d ", ID));
  ShowMessage(u"Done: Grid should load correctly on the next re-start");
}

}  // namespace kvr
