/*
 * Builds rows of typed value editors and turns what the user enters into a parameterised UPDATE.
 * Rows come either from named items or from the fields of a data set. The panel keeps the editors
 * in creation order, and both the SET text and the parameter filling walk the same filtered list,
 * so the n-th editor with a value is always parameter Pn. OK asks for confirmation, builds the
 * statement, runs it on the query from ExecQ and records the outcome in DataDone. Execute uses
 * ExecQ too, but to open a statement whose fields become the rows.
 */
#include "framework/forms/fwdataentryform.h"

#include "engine/base/kvrstring.h"
#include "engine/components/kvrcompliterals.h"
#include "framework/controls/fwcombobox.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlvarconv.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uidialogs.h"

#include <algorithm>

namespace kvr {

// ---- TfwDataEdit ----

TfwDataEdit::TfwDataEdit(TComponent* aOwner, TWinControl* aParent, const std::u16string& aName, const Variant& aValue,
                         TfwDataEntryType aDataType, const std::u16string& aLUString)
    : TComponent(aOwner), FieldName(aName), DataType(aDataType), LUString(aLUString) {
  // The data type fixes the control class here, and SetDataValue, AsString and RunUpdate later
  // cast back to that class. Memo, number, text and detAuto rows all take the default branch and
  // get a plain edit.
  switch (aDataType) {
    case detDate:
      FCustomEdit = Make<TDateTimePicker>(this);
      break;
    case detBoolean: {
      auto* Combo = Make<TfwComboBox>(this);
      Combo->AllItems().Clear();
      Combo->AllItems().Add(u"true");
      Combo->AllItems().Add(u"false");
      Combo->AllItemsChanged();
      FCustomEdit = Combo;
      break;
    }
    // An unknown resource name still yields a combo, only with an empty statement behind it.
    case detLookup: {
      const TfwResourceText* Resource = FrameworkServices().ResByName(aLUString);
      FCustomEdit = Make<TfwComboBox>(this, Resource != nullptr ? Resource->SQLStr : std::u16string());
      break;
    }
    // The list stays empty here; AddListItem fills it once the row exists.
    case detStringList:
      FCustomEdit = Make<TfwComboBox>(this);
      break;
    default:
      FCustomEdit = Make<TEdit>(this);
      break;
  }
  FCustomEdit->SetParent(aParent);
  // The value goes in last because SetDataValue writes into FCustomEdit, which has to exist by
  // then.
  SetDataValue(aValue);
}

namespace {

// Chooses the editor and, through it, the way RunUpdate binds the parameter. A field type not
// listed becomes detAuto, which is edited as plain text and bound as a string.
TfwDataEntryType EntryTypeOf(TFieldType aType) {
  switch (aType) {
    case ftString:
    case ftWideString:
    case ftFixedChar:
    case ftFixedWideChar: return detString;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftShortint:
    case ftByte:
    case ftAutoInc: return detInteger;
    case ftBoolean: return detBoolean;
    case ftFloat: return detFloat;
    case ftCurrency: return detCurrency;
    case ftDate:
    case ftDateTime:
    case ftTimeStamp: return detDate;
    case ftMemo:
    case ftWideMemo:
    case ftFmtMemo: return detMemo;
    default: return detAuto;
  }
}

}  // namespace

TfwDataEdit::TfwDataEdit(TComponent* aOwner, TWinControl* aParent, TField* aField, const std::u16string& aLUString)
    : TfwDataEdit(aOwner, aParent, aField->FieldName(), aField->Value(),
                  aLUString.empty() ? EntryTypeOf(aField->DataType()) : detLookup, aLUString) {}

void TfwDataEdit::SetDataValue(const Variant& Value) {
  // An empty or null value returns before FDataValue is touched, so an earlier value and the shown
  // text both stay.
  if (Value.IsEmptyOrNull()) return;
  // Stored before the attempt to show it, so DataValue returns the value even when the editor
  // cannot display it or the type is a memo or pick list.
  FDataValue = Value;
  try {
    if (DataType == detDate) {
      if (auto* Picker = dynamic_cast<TDateTimePicker*>(FCustomEdit)) Picker->SetDate(Value.Float());
    } else if (DataType != detMemo && DataType != detStringList) {
      // A yes/no value shows as one of the two offered texts.
      const std::u16string Text = DataType == detBoolean && Value.VarType() == vtBoolean
                                      ? std::u16string(Value.Bool() ? u"true" : u"false")
                                      : VarToStr(Value);
      if (auto* Edit = dynamic_cast<TEdit*>(FCustomEdit))
        Edit->SetText(Text);
      else if (auto* Combo = dynamic_cast<TComboBox*>(FCustomEdit))
        Combo->SetText(Text);
    }
  } catch (const std::exception&) {
    // A value the editor cannot show is left out.
  }
}

// An empty result means "no value" to TermEditors, which is how a row is left out of the UPDATE.
// Edits and combos return their text untrimmed.
std::u16string TfwDataEdit::AsString() const {
  if (DataType == detMemo) return {};
  if (DataType == detDate) {
    auto* Picker = dynamic_cast<TDateTimePicker*>(FCustomEdit);
    return Picker != nullptr ? TKVRSQLLiterals::DateToSQLStr(Picker->Date()) : std::u16string();
  }
  if (auto* Edit = dynamic_cast<TEdit*>(FCustomEdit)) return Edit->Text();
  if (auto* Combo = dynamic_cast<TComboBox*>(FCustomEdit)) return Combo->Text();
  return {};
}

// ---- TfwDataEntryPanel ----

TfwDataEntryPanel::TfwDataEntryPanel(TComponent* aOwner) : TPanel(aOwner) {
  TSizeConstraints Limits = Constraints();
  Limits.MinHeight = 30;
  Limits.MinWidth = 30;
  SetConstraints(Limits);
  SetBevelOuter(bvLowered);
  Font().SetName(u"Tahoma");
  Font().SetSize(10);
  SetWidth(300);
  SetHeight(25);
  SetCaption(u"");
  // The heading is not entered in FLabels, so Clear leaves it in place. It ends at 5 + 16 = 21,
  // above the first row at 35 or 40.
  auto* Heading = Make<TLabel>(this);
  Heading->SetParent(this);
  Heading->SetCaption(u"Please pick values for required fields:");
  Heading->SetBounds(8, 5, 280, 16);
  Heading->Font().SetSize(8);
}

// Both kinds of row end here, which keeps FEditors, FLabels and ItemCount in step. The caller must
// work out aTop before the call, since ItemCount grows at the end. The editor sits 4 higher than
// its label to line up the texts: a label at 75 has its editor at 71.
void TfwDataEntryPanel::PlaceRow(TfwDataEdit* aEditor, TLabel* aLabel, int32_t aTop) {
  aLabel->SetParent(this);
  aLabel->SetCaption(aEditor->FieldName + u":");
  aLabel->SetBounds(5, aTop, 100, 20);
  aEditor->FCustomEdit->SetBounds(110, aTop - 4, 180, aEditor->FCustomEdit->Height());
  FEditors.push_back(aEditor);
  FLabels.push_back(aLabel);
  ++ItemCount;
}

TfwDataEdit* TfwDataEntryPanel::AddRow(const std::u16string& aName, const Variant& aValue,
                                        TfwDataEntryType aDataType) {
  // Rows are 35 apart: the first three start at 40, 75 and 110.
  const int32_t Top = 40 + 35 * ItemCount;
  auto* Caption = Make<TLabel>(this);
  Caption->Font().SetSize(10);
  auto* Editor = Make<TfwDataEdit>(this, this, aName, aValue, aDataType);
  PlaceRow(Editor, Caption, Top);
  return Editor;
}

TfwDataEdit* TfwDataEntryPanel::AddFieldRow(TField* aField) {
  // Rows are 25 apart: the first three start at 35, 60 and 85.
  const int32_t Top = 35 + 25 * ItemCount;
  auto* Caption = Make<TLabel>(this);
  Caption->Font().SetSize(8);
  auto* Editor = Make<TfwDataEdit>(this, this, aField);
  PlaceRow(Editor, Caption, Top);
  return Editor;
}

void TfwDataEntryPanel::Clear() {
  // Each editor owns its input control, so freeing the editor removes the control as well. The
  // lists are emptied straight afterwards because their pointers are then dead, and ItemCount
  // returns to 0 so that the next row starts at the top again.
  for (TfwDataEdit* Editor : FEditors) Editor->Free();
  for (TLabel* Caption : FLabels) Caption->Free();
  FEditors.clear();
  FLabels.clear();
  SetHeight(25);
  ItemCount = 0;
}

std::u16string TfwDataEntryPanel::ItemValue(const std::u16string& aFieldName) const {
  // Searching backwards makes the newest row win when two share a name. The comparison is
  // case-sensitive, and a memo row gives "-1" because its AsString is empty.
  for (auto It = FEditors.rbegin(); It != FEditors.rend(); ++It) {
    if ((*It)->FieldName != aFieldName) continue;
    const std::u16string Text = (*It)->AsString();
    return Trim(Text).empty() ? std::u16string(u"-1") : Text;
  }
  return u"-1";
}

// The one place that decides which rows take part in the UPDATE. An editor left empty is skipped,
// so its column keeps its stored value; a single space is not empty and does count.
std::vector<TfwDataEdit*> TfwDataEntryPanel::TermEditors() const {
  std::vector<TfwDataEdit*> Terms;
  for (TfwDataEdit* Editor : FEditors)
    if (Editor->DataType != detMemo && !Editor->AsString().empty()) Terms.push_back(Editor);
  return Terms;
}

std::u16string TfwDataEntryPanel::SQLStr() const {
  std::u16string Terms;
  int32_t N = 0;
  // With Name "Bob", an empty City and Qty "5" the result is "Name = :P1, Qty = :P2": numbers are
  // given to the terms, not to the rows.
  for (TfwDataEdit* Editor : TermEditors()) {
    if (!Terms.empty()) Terms += u", ";
    Terms += Editor->FieldName + u" = :P" + IntToStr(++N);
  }
  return Terms;
}

// ---- TfwDataEntryForm ----

TfwDataEntryForm::TfwDataEntryForm(TComponent* aOwner, const std::u16string& aTableName,
                                   const std::u16string& aWhereClause)
    : TForm(aOwner), TableName(aTableName), WhereClause(aWhereClause) {
  SetCaption(u"Data Entry Form");
  SetWidth(500);
  SetColor(clWhite);
  Font().SetName(u"Verdana");
  Font().SetSize(10);
  SetPosition(poScreenCenter);
  ControlsHolderPanel = Make<TPanel>(this);
  ControlsHolderPanel->SetParent(this);
  ControlsHolderPanel->SetAlign(alRight);
  ControlsHolderPanel->SetWidth(120);
  const auto MakeButton = [this](const std::u16string& Caption, int32_t Top, TNotifyEvent Click) {
    auto* Button = Make<TButton>(ControlsHolderPanel);
    Button->SetParent(ControlsHolderPanel);
    Button->SetCaption(Caption);
    Button->SetBounds(10, Top, 100, 30);
    Button->SetAnchors(TAnchors{akTop, akRight});
    Button->OnClick = std::move(Click);
    return Button;
  };
  btnOK = MakeButton(u"&OK", 10, [this](TObject* Sender) { btnOKClick(Sender); });
  btnCancel = MakeButton(u"&Cancel", 50, [this](TObject* Sender) { btnCancelClick(Sender); });
  // Makes the Escape key act as a click on this button.
  btnCancel->SetCancel(true);
  DEPanel = Make<TfwDataEntryPanel>(this);
  DEPanel->SetParent(this);
  DEPanel->SetAlign(alClient);
}

void TfwDataEntryForm::AddItem(const std::u16string& aItemName, const Variant& aDefaultValue,
                               TfwDataEntryType aDataType) {
  DEPanel->AddRow(aItemName, aDefaultValue, aDataType);
}

void TfwDataEntryForm::AddListItem(const std::u16string& aItemName, const std::u16string& aCommaString) {
  TfwDataEdit* Editor = DEPanel->AddRow(aItemName, Variant(), detStringList);
  if (auto* Combo = dynamic_cast<TfwComboBox*>(Editor->FCustomEdit)) {
    Combo->AllItems().SetCommaText(aCommaString);
    Combo->AllItemsChanged();
  }
}

// The clause is trimmed first so that leading blanks cannot hide its keyword. For table T and one
// value in Name, both "ID = %d" and "where ID = %d" give a complete statement, the second keeping
// its own "where".
std::u16string TfwDataEntryForm::ResultSQLStr() const {
  const std::u16string Terms = DEPanel->SQLStr();
  if (Terms.empty() || Trim(TableName).empty() || Trim(WhereClause).empty()) return {};
  const std::u16string Where(Trim(WhereClause));
  // A clause written with its keyword keeps it.
  const bool HasKeyword = Where.size() >= 6 && SameTextNoLocale(std::u16string_view(Where).substr(0, 6), u"WHERE ");
  return u"UPDATE " + TableName + u" SET " + Terms + (HasKeyword ? u" " : u" WHERE ") + Where;
}

bool TfwDataEntryForm::RunUpdate() {
  std::u16string SQL = ResultSQLStr();
  // The identity is put into the text before the statement reaches the query. With ID below 1 the
  // text is used as it stands.
  if (ID >= 1) SQL = FormatValues(SQL, ID);
  TfwQuery* Q = ExecQ();
  if (Q == nullptr) {
    ShowMessage(u"Not connected to database, unable to run query");
    return false;
  }
  try {
    Q->CloseUnprepare();
    Q->SetSQLText(SQL);
    int32_t N = 0;
    // This second call to TermEditors must return the same editors in the same order as the one
    // behind SQLStr, so nothing may change the editors' contents in between.
    for (TfwDataEdit* Editor : DEPanel->TermEditors()) {
      TParam* Param = Q->ParamByName(u"P" + IntToStr(++N));
      const std::u16string Text = Editor->AsString();
      // Text that does not convert, such as "abc" in an integer row, throws here before ExecSQL,
      // so it is reported like a failed update and no row changes. Yes/no, look-up and pick-list
      // values are bound as strings.
      switch (Editor->DataType) {
        case detInteger: Param->SetAsInteger(static_cast<int32_t>(StrToInt(Text))); break;
        case detFloat:
        case detCurrency: Param->SetAsFloat(StrToFloat(Text)); break;
        // Takes the date straight from the picker, which the constructor makes for each detDate
        // row, and so avoids a round trip through text.
        case detDate: Param->SetAsDate(dynamic_cast<TDateTimePicker*>(Editor->FCustomEdit)->Date()); break;
        default: Param->SetAsString(Text); break;
      }
    }
    Q->ExecSQL();
    Q->CloseUnprepare();
  } catch (const std::exception& E) {
    Q->CloseUnprepare();
    ShowMessage(u"\"DataEntry\" could not update the database.\r" + SQL + u"\rFULL ERROR: \r" + fwErrorText(E));
    return false;
  }
  // Reached only after the UPDATE succeeded. The history entry needs a record identity, so an
  // update run without one is not logged.
  if (ID >= 1) DBObject()->LogEditHistory(TableName, u"DataEntry", 0, ID);
  ShowTimedMessage(u"Data Changed");
  return true;
}

void TfwDataEntryForm::btnOKClick(TObject*) {
  // With nothing to update, DataDone becomes true without touching the database. Answering No
  // skips the assignment, yet the form still closes with mrOk, so callers must look at DataDone
  // and not at the modal result.
  if (NoTestOnClose || MessageDlg(std::u16string(SfwConfirmDataEntry), mtConfirmation, mbYesNo) == mrYes)
    DataDone = ResultSQLStr().empty() || RunUpdate();
  SetModalResult(mrOk);
  Close();
}

void TfwDataEntryForm::btnCancelClick(TObject*) {
  DataDone = false;
  ShowTimedMessage(u"cancelled");
  SetModalResult(mrCancel);
  Close();
}

void TfwDataEntryForm::SetReadOnly(bool Value) {
  FReadOnly = Value;
  btnOK->SetEnabled(!Value);
  btnCancel->SetEnabled(!Value);
}

void TfwDataEntryForm::AddFieldItem(TField* aField) { DEPanel->AddFieldRow(aField); }

void TfwDataEntryForm::SetDataset(TDataSet* Value) {
  if (FDataset != nullptr && FDataset != Value) FDataset->RemoveFreeNotification(this);
  FDataset = Value;
  // Asks to be told when the data set is destroyed, so that Notification can drop the pointer. The
  // request to the previous one is withdrawn first, unless it is the same data set.
  if (Value != nullptr) Value->FreeNotification(this);
  // Cleared before the null test, so passing nullptr empties the panel.
  DEPanel->Clear();
  if (Value == nullptr) return;
  for (int32_t I = 0; I < Value->FieldCount(); ++I) AddFieldItem(Value->Fields(I));
  // Ten fields give a height of 350, while the last row starts at 35 + 25 * 9 = 260.
  SetHeight(35 * Value->FieldCount());
}

void TfwDataEntryForm::Notification(TComponent* AComponent, TOperation Operation) {
  TForm::Notification(AComponent, Operation);
  // The rows stay, since the editors hold copies of the field values.
  if (Operation == opRemove && AComponent == FDataset) FDataset = nullptr;
}

void TfwDataEntryForm::Execute(int32_t aID) {
  if (Trim(DataSQLStr).empty()) {
    ShowTimedMessage(u"No DataSQLStr, exiting");
    return;
  }
  TfwQuery* Q = ExecQ();
  if (Q == nullptr) {
    ShowMessage(u"Not connected to database, unable to run query");
    return;
  }
  Q->CloseUnprepare();
  // Set between closing and opening, so that the flag applies to this opening; a later SetReadOnly
  // does not reach the query.
  Q->SetReadOnly(FReadOnly);
  // An aID of 0 keeps the earlier ID, which RunUpdate would still use.
  if (aID != 0) ID = aID;
  Q->RefreshData(aID != 0 ? FormatValues(DataSQLStr, aID) : DataSQLStr);
  if (Q->Active()) SetDataset(Q);
}

// Uses the form's single OnCloseQuery slot: true replaces a handler already set there, and false
// removes whichever one is present.
void TfwDataEntryForm::SetCloseDatasetOnClose(bool Value) {
  FCloseDatasetOnClose = Value;
  if (Value)
    OnCloseQuery = [this](TObject* Sender, bool& CanClose) { DoCloseQuery(Sender, CanClose); };
  else
    OnCloseQuery = nullptr;
}

// Leaves CanClose alone, so it never holds the form open. Write access is restored because Execute
// may have made the query read-only, and that setting would otherwise outlast the form.
void TfwDataEntryForm::DoCloseQuery(TObject*, bool&) {
  if (FDataset == nullptr) return;
  FDataset->Close();
  if (auto* Query = dynamic_cast<TKVRDataSet*>(FDataset)) Query->SetReadOnly(false);
}

void TfwDataEntryForm::SetHelpMemo(const std::u16string& Value) {
  // Later calls only append a line. The height is taken from the form at the first call: a form
  // 400 high gives 230, and one of 190 or less gives the minimum of 20. After that the anchors
  // make the memo follow the form's height.
  if (FHelpMemo == nullptr) {
    FHelpMemo = Make<TMemo>(ControlsHolderPanel);
    FHelpMemo->SetParent(ControlsHolderPanel);
    // Below the buttons, so that it never covers them.
    FHelpMemo->SetBounds(10, 90, 100, std::max(20, Height() - 170));
    FHelpMemo->SetAnchors(TAnchors{akTop, akRight, akBottom});
    FHelpMemo->SetColor(clWhite);
    FHelpMemo->Font().SetSize(7);
    FHelpMemo->Font().SetColor(clNavy);
    FHelpMemo->Font().SetStyle(TFontStyles{fsBold});
    FHelpMemo->SetReadOnly(true);
  }
  FHelpMemo->Lines().Add(Value);
}

void DataEntryFormInitialization() { DebuggerOutput(u"uDataEntryForm Initialization"); }
void DataEntryFormFinalization() { DebuggerOutput(u"uDataEntryForm Finalization"); }

}  // namespace kvr
