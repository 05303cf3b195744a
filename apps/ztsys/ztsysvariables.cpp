#include "apps/ztsys/ztsysvariables.h"

#include "engine/components/kvrcompliterals.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/forms/fwfieldlayouts.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uitoolbar.h"

namespace kvr {

namespace {

bool VariablesExecutedOK(const std::u16string& aResult) { return aResult.rfind(u"SQL Executed OK", 0) == 0; }

std::u16string VariablesValue(TfwLiveQuery& aQ) {
  TField* Field = aQ.FindField(u"SQLStr");
  return Field != nullptr ? Field->AsString() : std::u16string();
}

}  // namespace

std::u16string ZTSysYearStartDateFunction(std::u16string_view aValue) {
  return u"ALTER FUNCTION YearStartDate() RETURNS DATE BEGIN DECLARE RESULT DATE DEFAULT CAST(" +
         TKVRSQLLiterals::QuotedSQLStr(aValue) + u" AS DATE); RETURN RESULT; END";
}

TInternalVariablesForm::TInternalVariablesForm(TComponent* AOwner) : TfwForm(AOwner, ZTSysInternalVariablesSettings) {
  CreateGUIOnce();
}

void TInternalVariablesForm::CreateGUI() {
  TfwForm::CreateGUI();
  tbPost = MainToolbar->AddButton(
      u"&Post", 6, [this](TObject* Sender) { tbPostClick(Sender); }, u"Save Changes to Database");
  tbPost->SetEnabled(true);
  Q = Make<TfwLiveQuery>(this, u"Resources");
  Q->SetName(u"Q");
  Q->SetFieldsList(ZTSysInternalVariablesFields);
  // A change of the row makes it worth saving again.
  Q->AfterEdit = [this](TDataSet&) { tbPost->SetEnabled(true); };
  DataLayout = Make<TfwDBLayout>(this, Q, u"");
  DataLayout->SetParent(this);
  DataLayout->SetAlign(alClient);
}

void TInternalVariablesForm::Execute(int32_t aID) {
  if (DBObject()->SecurityLevel() < ZTSysVariablesSecurityLevel) {
    ShowMessage(std::u16string(ZTSysNoSecurityForVariables));
    return;
  }
  Q->SetID(aID);
  FStoredValue = VariablesValue(*Q);
  if (!LUsLoaded) {
    DataLayout->CreateDefaultLayoutItems();
    LUsLoaded = true;
  }
  tbPost->SetEnabled(true);
  ShowModal();
}

void TInternalVariablesForm::tbPostClick(TObject*) {
  if (!Q->Active()) return;
  // The editor being typed in hands its text to the row first.
  if (Q->State() == dsEdit || Q->State() == dsInsert) Q->UpdateRecord();
  const bool YearStart = Q->ID() == ZTSysYearStartDateID;
  if (YearStart) {
    const std::u16string Value(Trim(VariablesValue(*Q)));
    // A text the engine cannot read as a date would break every caller of the function.
    try {
      TKVRSQLLiterals::SQLStrToDate(Value);
    } catch (const std::exception& E) {
      ShowMessage(fwErrorText(E));
      return;
    }
    // Redefined before the row is saved: the engine refuses a catalog change inside the row's
    // transaction, and a refused redefinition must leave the row as it was.
    const std::u16string Result = ExecSQL(ZTSysYearStartDateFunction(Value));
    if (!VariablesExecutedOK(Result)) {
      ShowMessage(Result);
      return;
    }
  }
  try {
    Q->StopEditing();
  } catch (...) {
    if (YearStart) ExecSQL(ZTSysYearStartDateFunction(Trim(FStoredValue)));
    throw;
  }
  FStoredValue = VariablesValue(*Q);
  tbPost->SetEnabled(false);
  ShowTimedMessage(u"Done");
}

}  // namespace kvr
