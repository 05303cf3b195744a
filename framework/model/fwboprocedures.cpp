#include "framework/model/fwboprocedures.h"

#include "engine/components/kvrstoredproc.h"
#include "framework/controls/fwcursorkeeper.h"
#include "framework/data/fwdbstatements.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwboactionbuilders.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwprocedureforms.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"

namespace kvr {

namespace {

void CloseUnprepare(TKVRStoredProc& aProc) {
  aProc.Close();
  aProc.UnPrepare();
}

}  // namespace

void ExecuteProcedureAction(TfwBusinessObject& aBO, TObject* Sender) {
  auto* A = dynamic_cast<TfwAction*>(Sender);
  if (A == nullptr && aBO.ActionsList() != nullptr) A = aBO.ActionsList()->ActionOf(Sender);
  if (A == nullptr) return;
  aBO.Post();
  TKVRStoredProc* Proc = DBObject()->StoredProc();
  CloseUnprepare(*Proc);
  Proc->SetStoredProcName(A->Name());
  bool ShowRows = false;
  {
    TCursorKeeper Cursor(crHourGlass);
    try {
      ShowTimedMessageFmt(u"Preparing the \"%s\" database-procedure", A->Name());
      Proc->Prepare();
      if (A->CheckFirst && !GlobalDialogs()->SimpleCheck(A->Caption() + u"\rAre you Sure?")) {
        ShowTimedMessage(u"cancelled ...");
        CloseUnprepare(*Proc);
        return;
      }
      if (Proc->ParamCount() > 0) {
        aBO.AssignParams(Proc->Params());
        if (!TfwDBProcedureForm::Execute(*Proc, A->Caption(), A->Hint(), aBO.GetTableName(), true)) {
          ShowTimedMessage(u"Procedure cancelled");
          CloseUnprepare(*Proc);
          return;
        }
      }
      const double Started = Clock().Now();
      Proc->ExecProc();
      const double Ended = Clock().Now();
      const std::u16string Result = ProcResultText(*Proc);
      for (int32_t I = 0; I < Proc->ParamCount(); ++I) {
        const TParam* Param = Proc->Params().Items(I);
        if (Param->Name() == u"NewID" && !Param->IsNull()) aBO.SetID(Param->AsInteger());
      }
      ShowMessage(FormatValues(u"Procedure \"%s\" Completed: %s.\r%s", A->Caption(),
                               FrameworkFunctions()->SQLDurationIntervalMessage(Started, Ended, false), Result));
      // Rows the procedure returned are shown, not dropped by closing first.
      ShowRows = Proc->Active() && !Proc->IsEmpty();
    } catch (const Exception& E) {
      ShowMessage(FormatValues(u"Unable to execute procedure \"%s\"\r", A->Name()) + fwErrorText(E));
      CloseUnprepare(*Proc);
      return;
    } catch (...) {
      CloseUnprepare(*Proc);
      throw;
    }
  }
  if (ShowRows)
    DBObject()->ShowProcDataGrid(A->Caption());
  else
    CloseUnprepare(*Proc);
}

void InstallProcedureActions() { BOActionHooks().ExecuteProcedure = ExecuteProcedureAction; }

}  // namespace kvr
