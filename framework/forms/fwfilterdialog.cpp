/*
 * Builds a modal form that turns choices made per field into an SQL condition and sets it as a
 * data set's filter. Selecting a field opens the page that fits its data type, and input there
 * marks a change as pending. AddCondition turns the pending input into text when the user moves to
 * another field or page, applies the filter, or Result is called. The conditions gather in a memo,
 * joined by AND, and Apply passes the memo's text to the data set. The flags NothingChanged,
 * FSelecting and FChangingPage separate the user's input from changes the form makes itself.
 */
#include "framework/forms/fwfilterdialog.h"

#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/components/kvrcompliterals.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uistdctrls.h"

namespace kvr {

namespace {

// The values equal the positions of the entries in rgMatchType, because ValueCondition compares
// them with its ItemIndex. Reordering one means reordering the other.
enum TMatchType : uint8_t { mtExact, mtBeginning, mtAnywhere };

// Exactly the text, number and date types below plus ftBoolean, so each listed field meets a
// branch in SelectField. A type added only here would leave the former field's page showing.
const TFieldTypes ListedTypes{ftString, ftInteger, ftBoolean,  ftFloat,    ftCurrency, ftBCD,       ftDate,    ftDateTime,
                              ftAutoInc, ftMemo,   ftFixedChar, ftWideString, ftLargeint, ftTimeStamp, ftWideMemo};
const TFieldTypes TextTypes{ftString, ftMemo, ftFixedChar, ftWideString, ftWideMemo};
const TFieldTypes NumberTypes{ftInteger, ftFloat, ftCurrency, ftBCD, ftAutoInc, ftLargeint};
const TFieldTypes DateTypes{ftDate, ftDateTime, ftTimeStamp};

// The bound as a numeric literal; false when it does not read as a number.
bool NumberLiteral(const std::u16string& Text, std::u16string& Literal) {
  double Value = 0;
  if (!TryStrToFloat(Trim(Text), Value)) return false;
  // The literal is written from the parsed value, not copied from the typed text, so only a number
  // reaches the filter. On failure Literal stays as it was.
  Literal = DoubleToExactStr(Value);
  return true;
}

template <class T>
T* Placed(TWinControl* Parent, int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  T* Control = Make<T>(Parent);
  Control->SetParent(Parent);
  Control->SetBounds(Left, Top, Width, Height);
  return Control;
}

TTabSheet* Sheet(TPageControl* Pages, const std::u16string& Name, const std::u16string& Caption) {
  auto* S = Make<TTabSheet>(Pages);
  S->SetName(Name);
  S->SetCaption(Caption);
  S->SetPageControl(Pages);
  return S;
}

}  // namespace

TfwFilterDialogForm::TfwFilterDialogForm(TComponent* AOwner) : TForm(AOwner) {
  SetCaption(u"Dataset Filter Form");
  SetBounds(200, 150, 620, 380);
  pnlButtons = Placed<TPanel>(this, 0, 340, 620, 40);
  pnlButtons->SetAlign(alBottom);
  btnApply = Placed<TButton>(pnlButtons, 8, 6, 110, 28);
  btnApply->SetName(u"btnApply");
  btnApply->SetCaption(u"Apply Filter");
  btnApply->OnClick = [this](TObject* S) { btnApplyClick(S); };
  btnCancel = Placed<TButton>(pnlButtons, 126, 6, 110, 28);
  btnCancel->SetName(u"btnCancel");
  btnCancel->SetCaption(u"Cancel Filter");
  btnCancel->OnClick = [this](TObject* S) { btnCancelClick(S); };
  lbFields = Placed<TListBox>(this, 0, 0, 170, 340);
  lbFields->SetName(u"lbFields");
  lbFields->SetAlign(alLeft);
  lbFields->SetHint(u"List of available data-fields. Click to select, then set range or value");
  lbFields->OnClick = [this](TObject*) { SelectField(); };
  // Moving through the list with the arrow keys selects a field as a click does. A repeated call
  // for the same field adds no second condition, since SelectField ends with NothingChanged set.
  lbFields->OnKeyUp = [this](TObject*, uint16_t& Key, TShiftState) {
    if (Key == VK_UP || Key == VK_DOWN) SelectField();
  };
  Splitter1 = Make<TSplitter>(this);
  Splitter1->SetParent(this);
  Splitter1->SetAlign(alLeft);
  pnlControls = Placed<TPanel>(this, 175, 0, 445, 340);
  pnlControls->SetAlign(alClient);
  pcConditions = Placed<TPageControl>(pnlControls, 0, 0, 445, 200);
  pcConditions->SetName(u"pcConditions");
  pcConditions->SetAlign(alTop);
  tsRanges = Sheet(pcConditions, u"tsRanges", u"Ranges");
  tsValue = Sheet(pcConditions, u"tsValue", u"Value");
  tsYesNo = Sheet(pcConditions, u"tsYesNo", u"Yes/No");
  tsSearchScript = Sheet(pcConditions, u"tsSearchScript", u"Search Script");
  // Runs while the page being left is still the active one, which AddCondition needs in order to
  // read the right inputs.
  pcConditions->OnChanging = [this](TObject*, bool&) { AddCondition(); };

  StartingRangeLbl = Placed<TLabel>(tsRanges, 8, 12, 100, 18);
  StartingRangeLbl->SetCaption(u"&Starting Range");
  EndingRangeLbl = Placed<TLabel>(tsRanges, 8, 52, 100, 18);
  EndingRangeLbl->SetCaption(u"En&ding Range");
  EdtMinValue = Placed<TEdit>(tsRanges, 110, 8, 160, 24);
  EdtMinValue->SetName(u"EdtMinValue");
  EdtMinValue->SetText(u"0");
  EdtMinValue->SetHint(u"Enter starting range for field");
  edtMaxValue = Placed<TEdit>(tsRanges, 110, 48, 160, 24);
  edtMaxValue->SetName(u"edtMaxValue");
  edtMaxValue->SetText(u"0");
  edtMaxValue->SetHint(u"Enter ending range for field");
  btnMinValueClear = Placed<TBitBtn>(tsRanges, 280, 8, 70, 24);
  btnMinValueClear->SetCaption(u"&Clear");
  btnMinValueClear->SetHint(u"Clear starting range for field");
  btnMaxValueClear = Placed<TBitBtn>(tsRanges, 280, 48, 70, 24);
  btnMaxValueClear->SetCaption(u"Cl&ear");
  btnMaxValueClear->SetHint(u"Clear ending range for field");
  dtStart = Placed<TDateTimePicker>(tsRanges, 110, 8, 160, 24);
  dtStart->SetName(u"dtStart");
  dtEnd = Placed<TDateTimePicker>(tsRanges, 110, 48, 160, 24);
  dtEnd->SetName(u"dtEnd");
  // The cast drops the time of day, so the pickers start at today's date. The dates are set before
  // the OnChange handlers are attached and so do not count as user input.
  dtStart->SetDate(static_cast<int32_t>(Clock().Now()));
  dtEnd->SetDate(static_cast<int32_t>(Clock().Now()));
  dtStart->OnChange = [this](TObject*) { NothingChanged = false; };
  dtEnd->OnChange = [this](TObject*) { NothingChanged = false; };
  EdtMinValue->OnChange = [this](TObject*) { EditTyped(EdtMinValue, btnMinValueClear); };
  edtMaxValue->OnChange = [this](TObject*) { EditTyped(edtMaxValue, btnMaxValueClear); };
  // Emptying a box through its button runs under Quietly, so it does not itself mark a change.
  btnMinValueClear->OnClick = [this](TObject*) { Quietly([this] { EdtMinValue->SetText({}); }); };
  btnMaxValueClear->OnClick = [this](TObject*) { Quietly([this] { edtMaxValue->SetText({}); }); };

  lblSearchValue = Placed<TLabel>(tsValue, 8, 100, 100, 18);
  lblSearchValue->SetCaption(u"Search Value");
  rgMatchType = Placed<TRadioGroup>(tsValue, 8, 4, 250, 90);
  rgMatchType->SetName(u"rgMatchType");
  rgMatchType->SetCaption(u"Search Type");
  rgMatchType->Items().Add(u"&Exact Match");
  rgMatchType->Items().Add(u"&Partial Match at Beginning");
  rgMatchType->Items().Add(u"Partial Match Any&where");
  rgMatchType->SetItemIndex(mtExact);
  rgMatchType->SetHint(u"Specify how the Field Value should be compared");
  rgMatchType->OnClick = [this](TObject*) { NothingChanged = false; };
  edtSearchText = Placed<TEdit>(tsValue, 110, 96, 200, 24);
  edtSearchText->SetName(u"edtSearchText");
  btnClear = Placed<TBitBtn>(tsValue, 320, 96, 70, 24);
  btnClear->SetCaption(u"&Clear");
  btnClear->SetHint(u"Clear the current field's search value");
  btnClear->OnClick = [this](TObject*) { Quietly([this] { edtSearchText->SetText({}); }); };
  edtSearchText->OnChange = [this](TObject*) { EditTyped(edtSearchText, btnClear); };
  cbNonMatching = Placed<TCheckBox>(tsValue, 270, 8, 170, 22);
  cbNonMatching->SetName(u"cbNonMatching");
  cbNonMatching->SetCaption(u"Select Non-Matching Records");
  cbNonMatching->OnClick = [this](TObject*) { NothingChanged = false; };
  cbCaseSensitive = Placed<TCheckBox>(tsValue, 270, 34, 170, 22);
  cbCaseSensitive->SetName(u"cbCaseSensitive");
  cbCaseSensitive->SetCaption(u"Case Sensitive Search");
  cbCaseSensitive->OnClick = [this](TObject*) { NothingChanged = false; };

  rgYesNo = Placed<TRadioGroup>(tsYesNo, 8, 8, 200, 70);
  rgYesNo->SetName(u"rgYesNo");
  rgYesNo->SetCaption(u"Value Should Be:");
  rgYesNo->Items().Add(u"True");
  rgYesNo->Items().Add(u"False");
  rgYesNo->OnClick = [this](TObject*) { NothingChanged = false; };

  // Collects the conditions and is also the source of the filter: Apply takes the whole text as it
  // stands, including anything typed here by hand.
  memSearchScript = Placed<TMemo>(pnlControls, 0, 200, 445, 140);
  memSearchScript->SetName(u"memSearchScript");
  memSearchScript->SetAlign(alClient);
  memSearchScript->SetHint(u"This is the SQL code that will be generated by the selections you have made");
}

void TfwFilterDialogForm::Notification(TComponent* AComponent, TOperation Operation) {
  TForm::Notification(AComponent, Operation);
  // The data set may be destroyed before the form does; the FreeNotification call in SetDataset
  // brings that news here, and the pointer is dropped before it can dangle.
  if (Operation == opRemove && AComponent == FDataset) FDataset = nullptr;
}

// The Clear button follows the text in every case, but a change is marked only for non-empty text
// that the form did not set itself.
void TfwFilterDialogForm::EditTyped(TEdit* Edit, TBitBtn* Clear) {
  const bool Filled = !Edit->Text().empty();
  Clear->SetEnabled(Filled);
  if (Filled && !FSelecting) NothingChanged = false;
}

template <class F>
void TfwFilterDialogForm::Quietly(F&& Change) {
  // The former value is restored instead of false, so a call nested in another quiet stretch does
  // not end that stretch early.
  const bool Was = FSelecting;
  FSelecting = true;
  Change();
  FSelecting = Was;
}

void TfwFilterDialogForm::Filter(TDataSet& aDataset) {
  SetDataset(&aDataset);
  ShowModal();
}

std::u16string TfwFilterDialogForm::Result() {
  // Input not yet turned into text is added first, so asking for the result can alter the memo.
  // Once added, it is not added again by a second call.
  AddCondition();
  return memSearchScript->Text();
}

void TfwFilterDialogForm::SetDataset(TDataSet* Value) {
  // Passing the same data set again keeps the field list and the current selection.
  if (Value == FDataset) return;
  // The notification is withdrawn from the old data set before the pointer moves on. A null Value
  // then leaves the form with an empty list and no data set.
  if (FDataset != nullptr) FDataset->RemoveFreeNotification(this);
  lbFields->Items().Clear();
  FDataset = Value;
  if (FDataset == nullptr) return;
  FDataset->FreeNotification(this);
  for (int32_t I = 0; I < FDataset->FieldCount(); ++I)
    if (ListedTypes.Contains(FDataset->Fields(I)->DataType())) lbFields->Items().Add(FDataset->Fields(I)->FieldName());
  if (lbFields->Items().Count() > 0) {
    lbFields->SetItemIndex(0);
    SelectField();
  }
}

// The visibility of dtStart doubles as the mode of the Ranges page: shown means date bounds,
// hidden means numeric ones. ShowBounds keeps the boxes and pickers opposite to each other.
bool TfwFilterDialogForm::DatePickersShown() const { return dtStart->Visible(); }

void TfwFilterDialogForm::SelectField() {
  // Must come first: the inputs and CurrentFieldName still belong to the former field here,
  // although the list already points at the new one.
  AddCondition();
  const int32_t Index = lbFields->ItemIndex();
  if (FDataset == nullptr || Index < 0) return;
  const std::u16string Name = lbFields->Items().Strings(Index);
  TField* Field = FDataset->FindField(Name);
  if (Field == nullptr) return;
  tsValue->SetEnabled(true);
  tsRanges->SetEnabled(true);
  tsYesNo->SetEnabled(false);
  // Stored with its double quotes, so the conditions can insert it directly as a quoted SQL
  // identifier.
  CurrentFieldName = u'"' + Name + u'"';
  const TFieldType Type = Field->DataType();
  // Edits and pickers occupy the same places on the page, so one set is hidden whenever the other
  // is shown.
  auto ShowBounds = [this](bool Shown) {
    for (TControl* C : std::initializer_list<TControl*>{EdtMinValue, edtMaxValue, btnMinValueClear, btnMaxValueClear})
      C->SetVisible(Shown);
    dtStart->SetVisible(!Shown);
    dtEnd->SetVisible(!Shown);
    dtStart->SetEnabled(!Shown);
    dtEnd->SetEnabled(!Shown);
  };
  FSelecting = true;
  // Changing the active page below could run OnChanging; this flag makes AddCondition return at
  // once, before it mixes the new field's name with leftover inputs.
  FChangingPage = true;
  if (TextTypes.Contains(Type)) {
    pcConditions->SetActivePage(tsValue);
    edtSearchText->SetText({});
    EdtMinValue->SetText({});
    edtMaxValue->SetText({});
    ShowBounds(true);
  } else if (NumberTypes.Contains(Type)) {
    pcConditions->SetActivePage(tsRanges);
    ShowBounds(true);
    EdtMinValue->SetText(u"0");
    edtMaxValue->SetText(u"0");
  } else if (Type == ftBoolean) {
    tsYesNo->SetEnabled(true);
    pcConditions->SetActivePage(tsYesNo);
    tsValue->SetEnabled(false);
    tsRanges->SetEnabled(false);
    // Clears the answer given for an earlier field. With index -1 AddCondition produces no text
    // until True or False is picked.
    rgYesNo->SetItemIndex(-1);
  } else if (DateTypes.Contains(Type)) {
    tsValue->SetEnabled(false);
    pcConditions->SetActivePage(tsRanges);
    // The pickers keep their dates from one date field to the next; a condition arises only after
    // one of them is changed.
    ShowBounds(false);
  }
  FSelecting = false;
  FChangingPage = false;
  // Has to be last. The radio group and picker handlers do not look at FSelecting, so any of them
  // fired by the resets above would otherwise leave a change pending.
  NothingChanged = true;
}

// For the field "Name", the text O'Neil, a match at the beginning, non-matching on and case
// sensitivity off, the result is, apart from spacing, NOT UPPER("Name") LIKE UPPER('O''Neil%').
std::u16string TfwFilterDialogForm::ValueCondition() const {
  const int32_t Match = rgMatchType->ItemIndex();
  std::u16string Literal = DoubleChar(u'\'', edtSearchText->Text());
  if (Match == mtBeginning) Literal += u'%';
  if (Match == mtAnywhere) Literal = u'%' + Literal + u'%';
  // An index below 0, meaning no search type chosen, is treated as an exact match.
  const std::u16string Operator = Match == mtExact || Match < 0 ? u" = " : u" LIKE ";
  std::u16string Condition = cbNonMatching->Checked() ? u" NOT " : u"";
  if (cbCaseSensitive->Checked())
    Condition += CurrentFieldName + Operator + u" '" + Literal + u"' ";
  else
    Condition += u" UPPER(" + CurrentFieldName + u") " + Operator + u" UPPER('" + Literal + u"') ";
  return Condition;
}

bool TfwFilterDialogForm::AddCondition() {
  // True means that nothing stands in the way, not that a condition was added; btnApplyClick
  // relies on this to go on when there is no pending input.
  if (FChangingPage || NothingChanged || lbFields->ItemIndex() < 0 || CurrentFieldName.empty()) return true;
  std::u16string Condition;
  TTabSheet* Page = pcConditions->ActivePage();
  if (Page == tsRanges && DatePickersShown()) {
    Condition = u" " + CurrentFieldName + u" BETWEEN CAST('" + TKVRSQLLiterals::DateToSQLStr(dtStart->Date()) +
                u"' AS DATE) AND CAST('" + TKVRSQLLiterals::DateToSQLStr(dtEnd->Date()) + u"' AS DATE) ";
  } else if (Page == tsRanges) {
    // A blank bound counts as 0 and is shown as such: a blank start with an end of 12 gives the
    // range 0 to 12. Quietly keeps this filling-in from marking a change.
    Quietly([this] {
      if (Trim(EdtMinValue->Text()).empty()) EdtMinValue->SetText(u"0");
      if (Trim(edtMaxValue->Text()).empty()) edtMaxValue->SetText(u"0");
    });
    std::u16string Low, High;
    // A bound that is no number would become part of the filter's text as typed.
    if (!NumberLiteral(EdtMinValue->Text(), Low) || !NumberLiteral(edtMaxValue->Text(), High)) {
      ShowTimedMessage(SRangeNotNumber);
      // Leaves NothingChanged false and the memo untouched, so the input is still pending and can
      // be corrected and tried again.
      return false;
    }
    Condition = u" " + CurrentFieldName + u" BETWEEN " + Low + u" AND " + High + u" ";
  } else if (Page == tsValue) {
    Condition = ValueCondition();
  } else if (Page == tsYesNo) {
    if (rgYesNo->ItemIndex() == 0) Condition = u" " + CurrentFieldName + u" = true ";
    if (rgYesNo->ItemIndex() == 1) Condition = u" " + CurrentFieldName + u" = false ";
  }
  if (!Condition.empty()) {
    const std::u16string Text = memSearchScript->Text();
    // The first condition stands alone and later ones follow on a new line after AND. A range on
    // "Age" followed by True on "Active" gives "Age" BETWEEN 18 AND 65, then AND "Active" = true.
    memSearchScript->SetText(Text.empty() ? Condition : Text + u"\r\n AND " + Condition);
  }
  // Marks the input as used, so that changing the page and then applying does not add the same
  // condition twice.
  NothingChanged = true;
  return true;
}

void TfwFilterDialogForm::btnApplyClick(TObject*) {
  // A bound that is not a number keeps the dialog open and the data set's present filter in force.
  if (!AddCondition()) return;
  if (FDataset != nullptr) {
    // The text is replaced while filtering is off, and switching it on again puts the complete new
    // text into effect.
    FDataset->SetFiltered(false);
    FDataset->SetFilterText(memSearchScript->Text());
    FDataset->SetFiltered(true);
  }
  // The form keeps its data set between uses, so the memo is emptied to let the next filter start
  // from nothing.
  memSearchScript->SetText({});
  SetModalResult(mrOk);
  Close();
}

// Does more than close the dialog: it also removes the filter the data set already has. Pending
// input is discarded without being checked.
void TfwFilterDialogForm::btnCancelClick(TObject*) {
  memSearchScript->SetText({});
  if (FDataset != nullptr) {
    FDataset->SetFiltered(false);
    FDataset->SetFilterText({});
  }
  SetModalResult(mrCancel);
  Close();
}

// Has to run before the dialog is created through its registered class name; the factory builds a
// new form for the owner it is given.
void RegisterFilterDialogClass() {
  RegisterClass(fwFilterDialogFormClass, [](TComponent* Owner) { return std::make_unique<TfwFilterDialogForm>(Owner); });
}

}  // namespace kvr
