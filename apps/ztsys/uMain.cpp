#include "apps/ztsys/uMain.h"

#include "apps/ztsys/uEditForms.h"
#include "apps/ztsys/uObjects.h"
#include "engine/components/kvrcompliterals.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/ui/uidialogs.h"

#include <memory>

namespace kvr {

std::vector<std::function<void()>>& ZTSysClassRegistrations() {
  static std::vector<std::function<void()>> Registrations;
  return Registrations;
}

std::vector<std::function<void(TZTSysAppForm&)>>& ZTSysLateBindingActions() {
  static std::vector<std::function<void(TZTSysAppForm&)>> Actions;
  return Actions;
}

// ---- TZTSysAppForm ----

TZTSysAppForm::TZTSysAppForm(TComponent* AOwner) : TfwApplicationForm(AOwner, ZTSysTitle) {}

void TZTSysAppForm::RegisterClasses() {
  TfwApplicationForm::RegisterClasses();
  DebugTrace(u"Register Classes");
  RegisterZTSysRecordClasses();
  RegisterZTSysEditForms();
  for (const auto& Register : ZTSysClassRegistrations()) Register();
}

void TZTSysAppForm::AddLateBindingActions() {
  TfwApplicationForm::AddLateBindingActions();
  for (const auto& Add : ZTSysLateBindingActions()) Add(*this);
}

void TZTSysAppForm::AfterConstruction() {
  TfwApplicationForm::AfterConstruction();
  AddDiaryScheduler();
  AddItemsToExtrasMenu();
  AddDailyActivityWorkSurface();
  DebugTrace(u"OUT OF AppForm Create");
}

// ---- TMainForm ----

TMainForm::TMainForm(TComponent* AOwner) : TForm(AOwner) {
  SetName(u"MainForm");
  SetCaption(std::u16string(ZTSysTitle));
  SetBounds(0, 0, 1280, 900);
  OnShow = [this](TObject*) { FormShow(); };
  OnCloseQuery = [this](TObject*, bool& CanClose) { FormCloseQuery(CanClose); };
}

void TMainForm::AfterConstruction() {
  TForm::AfterConstruction();
  FormCreate();
}

void TMainForm::FormCreate() {
  GlobalDialogs()->ShowSplash(std::u16string(ZTSysWelcomeCaption), std::u16string(ZTSysSplashPicture), 2);
  DebugTrace(u"INTO MainApp.Create");
  MainApp = Make<TZTSysAppForm>(this);
  MainApp->SetParent(this);
  MainApp->SetBorderStyle(bsNone);
  MainApp->SetAlign(alClient);
  MainApp->SetVisible(true);
  DebugTrace(u"OUT OF MainForm.Create");
}

void TMainForm::FormShow() {
  if (MainApp == nullptr || MainApp->PageControl == nullptr) return;
  MainApp->PageControl->SendFocusToPage(fwSchedulerCaption);
  MainApp->PageControl->SendFocusToPage(fwViewEntitiesCaption);
}

void TMainForm::FormCloseQuery(bool& CanClose) {
  // An ending session closes without asking: nobody is there to answer.
  if (!EndSessionRequested() && !GlobalDialogs()->SimpleCheck(u"Close ZTSys")) {
    CanClose = false;
    return;
  }
  ShowTimedMessage(u"closing");
  try {
    if (MainApp != nullptr) MainApp->SaveSettings();
  } catch (const std::exception& E) {
    // Closing goes on whatever the save met.
    DebugTrace(u"Saving the settings at close failed: %s", fwErrorText(E));
  }
}

double TMainForm::ValueOfBag() {
  if (FValueOfBag == 0) {
    TfwQuery* Q = ExecQ();
    Q->RefreshData(FormatValues(u" SELECT ValueOfBag(DATE '%s')  FROM People WHERE ID = (SELECT MIN(ID) FROM People)",
                                TKVRSQLLiterals::DateToSQLStr(Clock().Now())));
    if (Q->Active() && !Q->IsEmpty()) FValueOfBag = Q->Fields(0)->AsFloat();
    Q->CloseUnprepare();
    if (FValueOfBag == 0) ShowMessage(std::u16string(ZTSysNoValueOfBagMessage));
  }
  return FValueOfBag;
}

void RegisterZTSysMainForm() {
  RegisterClass(ZTSysMainFormClass,
                [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<TMainForm>(Owner); });
}

}  // namespace kvr
