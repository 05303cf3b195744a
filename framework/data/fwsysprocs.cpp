// TfwSystemDB's procedure runner and free query (declared in fwsysini.h).
#include "framework/data/fwsysini.h"

#include "engine/components/kvrquery.h"
#include "engine/components/kvrstoredproc.h"
#include "framework/controls/fwcursorkeeper.h"
#include "framework/data/fwdbstatements.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"

namespace kvr {

// Creates the procedure object on first call and hands the same one back afterwards. It is made
// with this database as owner, and the session and database names are copied only at creation. The
// connection test comes first, so the call throws while disconnected even if the object exists.
TKVRStoredProc* TfwSystemDB::StoredProc() {
  if (!Connected()) throw Exception(u"Database is not yet connected, cannot access Stored Procedure Object.");
  if (FStoredProc == nullptr) {
    FStoredProc = Make<TKVRStoredProc>(this);
    FStoredProc->SetSessionName(SessionName());
    FStoredProc->SetDatabaseName(DatabaseName());
  }
  return FStoredProc;
}

// Works on the field, not through StoredProc(), so it neither throws while disconnected nor
// creates an object just to close it.
void TfwSystemDB::CloseUnprepareStoredProc() {
  if (FStoredProc == nullptr) return;
  FStoredProc->Close();
  FStoredProc->UnPrepare();
}

// Runs one procedure on the shared object and returns its result text. Cancelling the parameter
// form returns empty text at once; refusing the confirmation skips the run and falls through to
// the final check.
std::u16string TfwSystemDB::ExecuteProcByName(std::u16string_view aStoredProcName, std::u16string_view aTitle,
                                              bool aConfirmFirst, std::u16string_view aUserMessage) {
  std::u16string Result;
  const std::u16string Name(aStoredProcName);
  // A blank title gets a default: for "Recalc" it becomes "Running Procedure: Recalc".
  const std::u16string Title = Trim(aTitle).empty() ? u"Running Procedure: " + Name : std::u16string(aTitle);
  TKVRStoredProc* Proc = StoredProc();
  // The shared object may still hold the previous procedure, so that one is released before the
  // name changes.
  Proc->Close();
  Proc->UnPrepare();
  Proc->SetStoredProcName(Name);
  Proc->Prepare();
  {
    // The inner block ends the cursor keeper's life before the result grid is opened.
    TCursorKeeper Cursor(Screen().Cursor());
    if (!aConfirmFirst || GlobalDialogs()->SimpleCheck(FormatValues(u"Execute Procedure: \"%s\"?", Name))) {
      const TfwDBHooks& Hooks = DBHooks();
      // The form is asked for only when there are parameters and a hook is set; without a hook the
      // procedure runs with its parameters as they stand.
      if (Proc->ParamCount() > 0 && Hooks.ExecuteProcedureForm &&
          !Hooks.ExecuteProcedureForm(*Proc, Title, std::u16string(aUserMessage))) {
        ShowTimedMessage(u"Procedure cancelled");
        CloseUnprepareStoredProc();
        return Result;
      }
      Screen().SetCursor(crHourGlass);
      const double Started = Clock().Now();
      Proc->ExecProc();
      const double Ended = Clock().Now();
      Result = ProcResultText(*Proc);
      ShowMessage(FormatValues(u"Procedure \"%s\" Completed: %s.\r%s", Name,
                               FrameworkFunctions()->SQLDurationIntervalMessage(Started, Ended, false), Result));
    }
  }
  // With rows to show, the procedure stays open for the grid, whose close handler releases it
  // later.
  if (Proc->Active() && !Proc->IsEmpty())
    ShowProcDataGrid(Title);
  else
    CloseUnprepareStoredProc();
  return Result;
}

void TfwSystemDB::ShowProcDataGrid(std::u16string_view aTitle) {
  TKVRStoredProc* Proc = StoredProc();
  if (!Proc->Active() || Proc->IsEmpty()) {
    ShowMessage(u"Procedure returned no record, or procedure is not active, cannot show data-grid");
    CloseUnprepareStoredProc();
    return;
  }
  // The grid form is made once and reused until Notification() clears the pointer.
  if (FProcGrid == nullptr) {
    FProcGrid = MakeProcResultGrid(this, [this](TObject* /*Sender*/, bool& /*CanClose*/) {
      // The grid lets go of the dataset before the procedure beneath it is closed.
      if (auto* Grid = dynamic_cast<IfwGridForm*>(FProcGrid)) Grid->SetDataSet(nullptr);
      CloseUnprepareStoredProc();
    });
  }
  ShowProcResultGrid(*FProcGrid, *Proc, aTitle);
}

// Clears the plain pointers when their component goes away, so the next use makes a new one
// instead of touching a freed object.
void TfwSystemDB::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) {
    if (AComponent == FProcGrid) FProcGrid = nullptr;
    if (AComponent == FStoredProc) FStoredProc = nullptr;
  }
  TKVRDatabase::Notification(AComponent, Operation);
}

void TfwSystemDB::RefreshData(std::u16string_view aSQLString) {
  FLocalQ->Close();
  FLocalQ->UnPrepare();
  FLocalQ->SetSQLText(aSQLString);
  FLocalQ->Open();
}

TField* TfwSystemDB::FieldByName(std::u16string_view aFieldName) const {
  if (!FLocalQ->Active()) throw Exception(u"SystemDB LocalQ not yet open");
  TField* Field = FLocalQ->FindField(aFieldName);
  if (Field == nullptr)
    throw Exception(FormatValues(u"SystemDB LocalQ does not include the field: %s", std::u16string(aFieldName)));
  return Field;
}

// Both a closed and an empty query give -1, so callers must not expect 0 for no rows.
int32_t TfwSystemDB::RecordCount() const {
  if (!FLocalQ->Active() || FLocalQ->IsEmpty()) return -1;
  return FLocalQ->RecordCount();
}

void TfwSystemDB::NextRecord() { FLocalQ->Next(); }

void TfwSystemDB::CloseQuery() {
  FLocalQ->Close();
  FLocalQ->UnPrepare();
}

}  // namespace kvr
