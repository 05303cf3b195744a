/*
 * Builds modal windows from generated editors and carries the typed values back to the caller.
 * Execute sets GoodToGo to false, rebuilds the layout, shows the window and returns GoodToGo,
 * which OK sets through ReadBack and Cancel clears. An editor is tied to its parameter by a tag,
 * the parameter's index plus one, which SetParams writes and ReadBack looks up. The caller's
 * parameters and stored procedure are only borrowed for the modal run, so the pointers to them are
 * cleared after it. The window pointers live in function statics that the destructors reset.
 */
#include "framework/shell/fwprocedureforms.h"

#include "engine/components/kvrcompliterals.h"
#include "engine/components/kvrstoredproc.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/fwlayouts.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwdbproperties.h"
#include "framework/shell/fwpropertiesform.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlvarconv.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uistdctrls.h"

#include <cmath>

namespace kvr {

namespace {

// Returns the pointer by reference, so Execute can store a new window in it and the destructor can
// reset it.
TfwParamsForm*& GParamsForm() {
  static TfwParamsForm* Form = nullptr;
  return Form;
}
TfwDBProcedureForm*& GProcedureForm() {
  static TfwDBProcedureForm* Form = nullptr;
  return Form;
}

// The single windows belong to the main form, or to the application while there is none.
TComponent* SingleWindowOwner() {
  if (TCustomForm* Main = Application().MainForm()) return Main;
  return &Application();
}

bool IsMemoType(TFieldType T) { return T == ftMemo || T == ftWideMemo; }

// The label tag of a record's full name, above every editor's position.
constexpr int32_t RecordNameTag = 10000;

}  // namespace

// ---- TfwLayoutForm ----

TfwLayoutForm::TfwLayoutForm(TComponent* AOwner, std::u16string_view aIniName) : TfwForm(AOwner, aIniName) {
  TCustomForm::SetPosition(poMainFormCenter);
  // The inherited Close button serves as OK, so pressing it reaches the virtual tbCloseClick,
  // where derived windows read their editors.
  if (TToolButton* OK = MainToolbar->tbClose) {
    OK->SetCaption(u"&OK");
    OK->SetImageIndex(6);
  }
  tbCancel = MainToolbar->AddButton(u"&Cancel", 177, [this](TObject* Sender) { CancelClick(Sender); }, u"");
  SetWidth(480);
  // The layout is named after the window: an IniName of "ParamsForm" gives "ParamsFormLayout".
  Layout = Make<TfwLayout>(this, IniName + u"Layout");
  Layout->SetParent(this);
}

TfwLayoutForm::~TfwLayoutForm() = default;

void TfwLayoutForm::CancelClick(TObject*) {
  // Execute returns this flag once ShowModal ends, so it has to be false by the time the window
  // closes.
  GoodToGo = false;
  Close();
}

// Resets the member before freeing the label, so lblMessage never points at a destroyed one. The
// null also tells the next SetUserMessage to make a new label.
void TfwLayoutForm::FreeMessage() {
  if (lblMessage == nullptr) return;
  TLabel* Label = lblMessage;
  lblMessage = nullptr;
  Label->Free();
}

// The message label goes first, so lblMessage is null rather than dangling once the layout has
// been emptied. Callers set the real height afterwards; 40 only suits an empty window.
void TfwLayoutForm::Clear() {
  FreeMessage();
  Layout->ClearAll();
  SetClientHeight(40);
}

void TfwLayoutForm::SetUserMessage(const std::u16string& aText) {
  if (aText.empty()) return;
  if (lblMessage == nullptr) {
    lblMessage = Make<TLabel>(this);
    lblMessage->SetName(u"HelpMessage");
    lblMessage->SetWordWrap(true);
    TFontStyles Style = lblMessage->Font().Style();
    Style.Include(fsBold);
    lblMessage->Font().SetStyle(Style);
    // The label is added like an editor and then moved to position 0 of the root, which puts it
    // above the editors already there.
    Layout->AddControl(lblMessage, false, false);
    if (TLayoutItem* Item = Layout->FindItemByFieldName(u"HelpMessage")) Item->Move(Layout->Root(), 0);
  }
  lblMessage->SetCaption(aText);
  // Growth is added to the current height, so 142 becomes 212 with the default 70. The call
  // therefore has to follow the rebuild that sets the base height.
  SetHeight(Height() + MessageGrowth());
}

// The tag leads from the editor back to its value when OK is pressed. The cleaned name finds the
// layout item and starts the editor's line in ControlsToString; an editor whose cleaned name is
// empty is passed over there and in EditorByTag.
void TfwLayoutForm::AddEditor(TControl* aEditor, const std::u16string& aName, int32_t aPosition) {
  aEditor->SetName(FrameworkFunctions()->RemoveSpacesCommasStops(aName));
  aEditor->SetTag(aPosition);
  Layout->AddControl(aEditor, true, false);
  // The layout focuses the control of the item tagged 1.
  if (TLayoutItem* Item = Layout->FindItemByFieldName(aEditor->Name())) Item->SetTag(aPosition);
}

// Picks the editor class by data type and loads the value converted to that type. The new editor
// belongs to this window but is not in the layout until AddEditor places it, and callers must test
// for nullptr before that.
TControl* TfwLayoutForm::MakeEditor(TFieldType aDataType, const Variant& aValue) {
  // Wide editors leave 160 of the window's width free, so they are 320 wide at the initial 480.
  const int32_t WideWidth = Width() - 160;
  const TAnchors Stretch{akLeft, akTop, akRight};
  const bool Empty = aValue.IsEmptyOrNull();
  switch (aDataType) {
    case ftString:
    case ftWideString: {
      auto* Edit = Make<TEdit>(this);
      Edit->SetWidth(WideWidth);
      Edit->SetAnchors(Stretch);
      Edit->SetText(VarToStr(aValue));
      return Edit;
    }
    case ftInteger:
    case ftLargeint: {
      auto* Spin = Make<TSpinEdit>(this);
      Spin->SetWidth(100);
      Spin->SetNumberValue(static_cast<double>(VarToInt64(aValue)));
      return Spin;
    }
    case ftBoolean: {
      auto* Box = Make<TCheckBox>(this);
      Box->SetCaption(u"");
      Box->SetWidth(50);
      Box->SetAnchors(TAnchors{akLeft, akTop});
      Box->SetChecked(VarToBool(aValue));
      return Box;
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
      auto* Calc = Make<TCalcEdit>(this);
      Calc->SetWidth(100);
      Calc->SetValue(VarToDouble(aValue));
      return Calc;
    }
    case ftDate:
    case ftDateTime: {
      auto* Date = Make<TDateEdit>(this);
      Date->SetWidth(200);
      // Dates count days with the time as the fraction, so floor keeps today at midnight: 45000.75
      // becomes 45000.
      Date->SetDateTime(Empty ? std::floor(Clock().Now()) : VarToDateTime(aValue));
      return Date;
    }
    case ftMemo:
    case ftWideMemo: {
      auto* Memo = Make<TMemo>(this);
      Memo->SetWidth(WideWidth);
      Memo->SetHeight(50);
      Memo->SetAnchors(Stretch);
      Memo->SetText(VarToStr(aValue));
      return Memo;
    }
    default:
      return nullptr;
  }
}

// Tries the editor classes in turn and takes the first that fits; spin and calculator editors
// share the number branch. On false, aText is left untouched.
bool TfwLayoutForm::EncodeControl(TControl* aControl, std::u16string& aText) {
  if (auto* Edit = dynamic_cast<TEdit*>(aControl)) aText = Edit->Text();
  else if (auto* Number = dynamic_cast<TCustomNumberEdit*>(aControl)) aText = Number->Text();
  else if (auto* Box = dynamic_cast<TCheckBox*>(aControl)) aText = Box->Checked() ? u"true" : u"false";
  else if (auto* Date = dynamic_cast<TCustomDateEdit*>(aControl)) aText = TKVRSQLLiterals::DateToSQLStr(Date->Date());
  else if (auto* Memo = dynamic_cast<TMemo*>(aControl)) aText = Memo->Text();
  else return false;
  return true;
}

// Skips layout items that hold no control and returns the first match, so tags must be unique
// within a layout. The record name label uses 10000 to stay clear of the parameter positions.
TControl* TfwLayoutForm::EditorByTag(int32_t aTag) const {
  for (int32_t I = 0; I < Layout->AbsoluteItemCount(); ++I) {
    auto* Item = dynamic_cast<TLayoutItem*>(Layout->AbsoluteItems(I));
    if (Item == nullptr || Item->Control() == nullptr) continue;
    TControl* Control = Item->Control();
    if (Control->Tag() == aTag && !Control->Name().empty()) return Control;
  }
  return nullptr;
}

std::u16string TfwLayoutForm::ControlsToString() {
  std::u16string Result;
  try {
    for (int32_t I = 0; I < Layout->AbsoluteItemCount(); ++I) {
      auto* Item = dynamic_cast<TLayoutItem*>(Layout->AbsoluteItems(I));
      if (Item == nullptr || Item->Control() == nullptr) continue;
      TControl* Control = Item->Control();
      // Drops controls without a position. The record name label passes this test with tag 10000,
      // but EncodeControl then refuses it because it is a label.
      if (Control->Name().empty() || Control->Tag() <= 0) continue;
      std::u16string Text;
      if (!EncodeControl(Control, Text)) continue;
      Result += Control->Name() + u"=" + Text + u"\r\n";
    }
  } catch (const std::exception& E) {
    ShowMessage(std::u16string(SfwUnableToEncode) + fwErrorText(E));
    GoodToGo = false;
  }
  return Result;
}

// ---- TfwParamsForm ----

TfwParamsForm::TfwParamsForm(TComponent* AOwner, std::u16string_view aIniName) : TfwLayoutForm(AOwner, aIniName) {}

TfwParamsForm::~TfwParamsForm() {
  // This destructor also runs for a TfwDBProcedureForm; the comparison keeps that from resetting
  // the parameter window's pointer.
  if (GParamsForm() == this) GParamsForm() = nullptr;
}

void TfwParamsForm::SetParams(TParams* aParams) {
  FParams = aParams;
  // Clearing comes before the null test, so a null list leaves an empty window instead of the
  // previous run's editors.
  Clear();
  if (FParams == nullptr) return;
  int32_t Memos = 0;
  for (int32_t I = 0; I < FParams->Count(); ++I)
    if (IsMemoType(FParams->Items(I)->DataType())) ++Memos;
  // Three parameters, one of them a memo, give 28 + 84 + 30 = 142.
  SetHeight(28 + 28 * FParams->Count() + 30 * Memos);
  for (int32_t I = 0; I < FParams->Count(); ++I) {
    TParam* Param = FParams->Items(I);
    if (Param->ParamType() != ptInput && Param->ParamType() != ptInputOutput) continue;
    // Wide strings have no editor here, unlike catalog properties.
    TControl* Editor = Param->DataType() == ftWideString ? nullptr : MakeEditor(Param->DataType(), Param->Value());
    if (Editor == nullptr) {
      ShowMessage(FormatValues(SfwNoControlForParameter, Param->Name()));
      continue;
    }
    // The tag follows the parameter's index, not the number of editors. With an output parameter
    // at index 0 and an input at index 1, the input's editor gets tag 2, which is where ReadBack
    // looks for it.
    AddEditor(Editor, Param->Name(), I + 1);
  }
}

// Copies the editor texts into the caller's parameters as strings, whatever their data type; a
// parameter without an editor keeps its value. If encoding fails partway, the parameters before it
// have already changed, and GoodToGo is what tells the caller that the input failed.
void TfwParamsForm::ReadBack() {
  GoodToGo = true;
  if (FParams == nullptr) return;
  try {
    for (int32_t I = 0; I < FParams->Count(); ++I) {
      TControl* Editor = EditorByTag(I + 1);
      std::u16string Text;
      if (Editor == nullptr || !EncodeControl(Editor, Text)) continue;
      FParams->Items(I)->SetValue(Variant::FromUString(Text));
    }
  } catch (const std::exception& E) {
    ShowMessage(std::u16string(SfwUnableToEncode) + fwErrorText(E));
    GoodToGo = false;
  }
}

void TfwParamsForm::tbCloseClick(TObject* Sender) {
  // Values must be read before the inherited handler closes the window. A failed read still closes
  // it, and Execute then answers false.
  ReadBack();
  TfwLayoutForm::tbCloseClick(Sender);
}

// Lists the parameters' own values, not the editors' texts, so typed input shows up here only
// after ReadBack.
std::u16string TfwParamsForm::ParamsAsString() const {
  std::u16string Result;
  if (FParams == nullptr) return Result;
  for (int32_t I = 0; I < FParams->Count(); ++I)
    Result += FParams->Items(I)->Name() + u" = " + FParams->Items(I)->AsString() + u"\r";
  return Result;
}

TfwParamsForm* TfwParamsForm::Instance() { return GParamsForm(); }

bool TfwParamsForm::Execute(TParams& aParams, const std::u16string& aTitle, const std::u16string& aMessage) {
  if (GParamsForm() == nullptr) GParamsForm() = Make<TfwParamsForm>(SingleWindowOwner(), u"ParamsForm");
  TfwParamsForm* Form = GParamsForm();
  // Only this run's OK counts: a window closed by its close box answers false.
  Form->GoodToGo = false;
  Form->SetCaption(aTitle.empty() ? std::u16string(SfwAutomatedParamsCaption) : aTitle);
  Form->SetParams(&aParams);
  Form->SetUserMessage(aMessage);
  Form->Layout->FocusFirstControl();
  Form->ShowModal();
  // The list belongs to the caller and may be gone after this call, while the window is kept for
  // the next run.
  Form->FParams = nullptr;
  return Form->GoodToGo;
}

// ---- TfwDBProcedureForm ----

TfwDBProcedureForm::TfwDBProcedureForm(TComponent* AOwner, std::u16string_view aIniName)
    : TfwParamsForm(AOwner, aIniName) {}

TfwDBProcedureForm::~TfwDBProcedureForm() {
  if (GProcedureForm() == this) GProcedureForm() = nullptr;
}

TfwDBProcedureForm* TfwDBProcedureForm::Instance() { return GProcedureForm(); }

// Works like TfwParamsForm::Execute, with the record's name added between the rebuild and the
// message. The procedure's Params are changed in place, so on true they already hold what was
// entered.
bool TfwDBProcedureForm::Execute(TKVRStoredProc& aStoredProc, const std::u16string& aTitle,
                                 const std::u16string& aUserMessage, const std::u16string& aTableName,
                                 bool aSomeParamsSet) {
  (void)aSomeParamsSet;
  if (GProcedureForm() == nullptr) GProcedureForm() = Make<TfwDBProcedureForm>(SingleWindowOwner(), u"ParamsForm");
  TfwDBProcedureForm* Form = GProcedureForm();
  Form->GoodToGo = false;
  Form->SetCaption(aTitle.empty() ? std::u16string(SfwAutomatedParamsCaption) : aTitle);
  Form->SetStoredProc(&aStoredProc);
  // After the rebuild, which would free it.
  TParam* ID = nullptr;
  // The name must be exactly "ID"; if several parameters match, the last one is used.
  for (int32_t I = 0; I < aStoredProc.Params().Count(); ++I)
    if (aStoredProc.Params().Items(I)->Name() == u"ID") ID = aStoredProc.Params().Items(I);
  if (ID != nullptr && !aTableName.empty() && !ID->IsNull() && ID->AsInteger() > 0) {
    std::u16string FullName;
    const auto& FullNameFromID = LiveQueryHooks().FullNameFromID;
    // The hook may be unset, so it is tested before the call. When it answers false, the window
    // opens without the label.
    if (FullNameFromID && FullNameFromID(aTableName, ID->AsInteger(), FullName)) {
      auto* Label = Make<TLabel>(Form);
      Label->SetName(u"RecordFullName");
      Label->SetTag(RecordNameTag);
      Label->SetWidth(Form->Width() - 160);
      Label->SetAnchors(TAnchors{akLeft, akTop, akRight});
      Label->SetCaption(FullName);
      Form->Layout->AddControl(Label, true, false);
    }
  }
  Form->SetUserMessage(aUserMessage);
  Form->Layout->FocusFirstControl();
  Form->ShowModal();
  Form->FParams = nullptr;
  Form->FStoredProc = nullptr;
  return Form->GoodToGo;
}

// Null is accepted: it empties both the window and the procedure name.
void TfwDBProcedureForm::SetStoredProc(TKVRStoredProc* aStoredProc) {
  FStoredProc = aStoredProc;
  SetParams(aStoredProc != nullptr ? &aStoredProc->Params() : nullptr);
  SetProcedureName(aStoredProc != nullptr ? aStoredProc->StoredProcName() : std::u16string());
}

void TfwDBProcedureForm::SetProcedureName(const std::u16string& aName) {
  FProcedureName = aName;
  if (tbEditProcedure == nullptr) {
    MainToolbar->AddSpacer(40);
    tbEditProcedure = MainToolbar->AddButton(u"Edit the procedure", 32,
                                             [this](TObject* Sender) { EditPropertiesClick(Sender); }, u"");
    if (tbEditProcedure != nullptr) tbEditProcedure->SetShowCaption(true);
  }
  // Worked out again on each call because the window outlives a run: level 50 leaves the button
  // disabled, 51 enables it while the database is connected.
  if (tbEditProcedure != nullptr) tbEditProcedure->SetEnabled(DatabaseConnected && ActionUserSecurityLevel() > 50);
}

// Loads the procedure's catalog row into FProperties and opens the properties window on it. A
// procedure without a row is edited from its name and two empty texts.
void TfwDBProcedureForm::EditPropertiesClick(TObject*) {
  if (!GlobalDialogs()->SimpleCheck(u"Edit the System Properties for this Database Procedure. Are you sure?")) return;
  TfwQuery* Q = ExecQ();
  Q->SetSQLText(u"SELECT Name, Description, CreateSQL FROM Information.Procedures WHERE Name = :Name");
  // Bound as a parameter, so a name holding a quote needs no escaping.
  Q->Params().ParamByName(u"Name")->SetAsString(FProcedureName);
  Q->Open();
  if (!FProperties) FProperties = std::make_unique<TfwDBProperties>();
  if (Q->IsEmpty())
    FProperties->EncodeProcedure(FProcedureName, u"", u"");
  else
    FProperties->EncodeProcedure(Q->Fields(0)->AsString(), Q->Fields(1)->AsString(),
                                 ProcedureSQLDefinition(Q->Fields(2)->AsString()));
  // The field values are already in FProperties, so the query can be closed before the modal
  // window opens.
  Q->CloseUnprepare();
  if (FStoredProc != nullptr) FStoredProc->UnPrepare();
  TfwDBPropertiesForm::Execute(*FProperties,
                               u"Edit the System properties, this will affect where the procedure appears in the system.");
  // Brings the procedure back to the prepared state in which Execute received it, since the
  // parameter window is still open.
  if (FStoredProc != nullptr) FStoredProc->Prepare();
}

// ---- Installation ----

void FreeProcedureForms() {
  // Free runs the destructor, which resets the pointer. A second call then finds null, and the
  // next Execute makes a new window.
  if (TfwParamsForm* Form = GParamsForm()) Form->Free();
  if (TfwDBProcedureForm* Form = GProcedureForm()) Form->Free();
  FreePropertiesForm();
}

void InstallProcedureForms() {
  // The hook passes no table name, so windows opened through it show no record name.
  DBHooks().ExecuteProcedureForm = [](TKVRStoredProc& aProc, const std::u16string& aTitle,
                                      const std::u16string& aUserMessage) {
    return TfwDBProcedureForm::Execute(aProc, aTitle, aUserMessage);
  };
  DBHooks().FreeGlobalObjects.push_back(FreeProcedureForms);
}

}  // namespace kvr
