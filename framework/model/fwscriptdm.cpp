/*
 * Hosts a script engine and connects it to the program's data and dialogs. Creation clears the
 * global unit and registers routines there that call back into this module; SetQ then supplies the
 * data set they move through. Execute compiles the text with TestScript and runs it only on
 * success, with FRunning set from before the compile until the run ends. Only the newest module's
 * registrations remain in the global unit, so a module should be created right before its use.
 */
#include "framework/model/fwscriptdm.h"

#include "engine/components/kvrcompdatabase.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uicontrols.h"
#include "platform/ui/uidialogs.h"

#include <string>
#include <utility>

namespace kvr {

namespace {

TScriptValue ScriptDMNothing() { return TScriptValue(); }

// A call without arguments reads as empty text instead of indexing past the list.
std::u16string ScriptDMArgument(const TScriptCall& Call) {
  return Call.Params.empty() ? std::u16string() : Call.Params[0].AsString();
}

}  // namespace

// The engine is made in the initialiser list because DataModuleCreate already registers classes in
// it.
TDM::TDM(TComponent* AOwner) : TComponent(AOwner), FScript(std::make_unique<TScriptEngine>()) {
  SetName(u"DM");
  SetTag(9);
  DataModuleCreate();
}

TDM::~TDM() = default;

void TDM::DataModuleCreate() {
  TScriptUnit& Global = GlobalUnit();
  Global.Clear();
  // The module's own class lives in its engine: the global unit is cleared by the next module.
  FScript->SetParent(&Global);
  TScriptUnit& Own = FScript->Unit();
  Own.AddClass(u"TDatamodule", u"TComponent");
  // Its parent class, TDatamodule, has to be added first. The property readers cast to TDM, which
  // holds because the object registered as DM is this module.
  TScriptClass* Class = Own.AddClass(ClassName(), u"TDatamodule");
  Class->AddProperty(u"ID", [](TObject* O) { return TScriptValue::FromInteger(static_cast<TDM*>(O)->ID()); });
  Class->AddProperty(u"RecordCount",
                     [](TObject* O) { return TScriptValue::FromInteger(static_cast<TDM*>(O)->RecordCount()); });
  Own.AddObject(u"DM", this, ClassName());

  Global.AddForm(this);
  Global.AddClass(u"TClientDataSet", u"TDataset");
  Global.AddClass(u"TDataSet", u"TDataset");

  // This routine and the ones below that capture the module stay in the global unit until it is
  // next cleared, so the module must outlive any script that calls them.
  Global.AddMethod(u"procedure RunSQL(sSQL: String)", [this](TScriptCall& Call) {
    RunSQL(ScriptDMArgument(Call));
    return ScriptDMNothing();
  });
  Global.AddMethod(u"procedure RunScript(sSQL: String)", [this](TScriptCall& Call) {
    RunSQLScript(ScriptDMArgument(Call));
    return ScriptDMNothing();
  });
  Global.AddMethod(u"procedure First()", [this](TScriptCall&) {
    if (FQ != nullptr) FQ->First();
    return ScriptDMNothing();
  });
  Global.AddMethod(u"procedure Next()", [this](TScriptCall&) {
    if (FQ != nullptr) FQ->Next();
    return ScriptDMNothing();
  });
  Global.AddMethod(u"procedure Refresh()", [this](TScriptCall&) {
    if (FQ != nullptr) FQ->Refresh();
    return ScriptDMNothing();
  });
  Global.AddMethod(u"function Confirm(sMessage: String): boolean", [](TScriptCall& Call) {
    return TScriptValue::FromBoolean(GlobalDialogs()->SimpleCheck(ScriptDMArgument(Call)));
  });
}

void TDM::SetQ(TDataSet* Value) {
  FQ = Value;
  // The name Q lives in the global unit, so creating another module drops it there while FQ here
  // keeps its value.
  GlobalUnit().AddObject(u"Q", Value);
}

std::u16string TDM::ScriptContent() const { return FScript->Source(); }

void TDM::SetScriptContent(std::u16string_view Value) { FScript->SetSource(Value); }

int32_t TDM::ID() const {
  if (FQ == nullptr) return -1;
  TField* Field = FQ->FindField(u"ID");
  return Field == nullptr ? -1 : Field->AsInteger();
}

int32_t TDM::RecordCount() const { return FQ == nullptr ? 0 : FQ->RecordCount(); }

void TDM::Execute() {
  if (Trim(ScriptContent()).empty()) {
    FRunning = false;
    throw Exception(std::u16string(SfwNoScriptContent));
  }
  if (FRunning) {
    FScript->OnRunLine = {};
    FRunning = false;
    return;
  }
  // Set before compiling, because a compile error opens a message box, during which the user could
  // trigger this method again.
  FRunning = true;
  if (TestScript() != SfwScriptCompiledOK) {
    FRunning = false;
    return;
  }
  // The destructor resets the flag on each way out, including an exception from the script.
  struct TRunEnd {
    bool& Running;
    ~TRunEnd() { Running = false; }
  } RunEnd{FRunning};
  Application().ProcessMessages();
  FScript->Execute();
}

std::u16string TDM::TestScript() {
  // The source is saved before Clear and set again after it, and the parent is attached anew, so
  // the compile starts from a cleared engine with the same text.
  const std::u16string Source = ScriptContent();
  FScript->Clear();
  FScript->SetSource(Source);
  FScript->SetParent(&GlobalUnit());
  if (FScript->Compile()) return std::u16string(SfwScriptCompiledOK);
  std::u16string Result = Trim(FScript->ErrorUnit()).empty() ? FScript->ErrorMsg()
                                                              : FScript->ErrorUnit() + u": " + FScript->ErrorMsg();
  Result += u" at line " + IntToStr(FScript->ErrorLine()) + u", column " + IntToStr(FScript->ErrorColumn());
  ShowMessage(std::u16string(SfwScriptDidNotCompile) + Result);
  if (SynEdit != nullptr && SynEdit->CanFocus()) SynEdit->SetFocus();
  return Result;
}

void TDM::RunSQL(const std::u16string& sSQL) { (void)ExecSQL(sSQL); }

void TDM::RunSQLScript(const std::u16string& sSQL) {
  TfwDBObject* DBO = DBObject();
  if (!DBO->Connected() || DBO->DB() == nullptr)
    throw Exception(u"Not connected to database, unable to run query");
  // The text becomes the body of a SCRIPT BEGIN ... END block, so callers pass the statements
  // without that frame.
  DBO->DB()->ExecuteScript(u" SCRIPT BEGIN  \r" + sSQL + u"\r END ");
  ShowTimedMessage(u"Script run");
}

}  // namespace kvr
