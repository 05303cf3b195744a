#include "fw_apptools_standins.h"

#include "framework/controls/fwdatagrid.h"
#include "framework/controls/uToolbars.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbolist.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/uiapplication.h"

#include <memory>

namespace kvr::test {

// Emptying assigns into this same object, so a reference a test holds to one record stays valid
// and reads the new values.
TToolRecords& ToolRecords() {
  static TToolRecords Records;
  return Records;
}

TStandInDBUtility::TStandInDBUtility(TComponent* AOwner) : TForm(AOwner) {
  ++ToolRecords().Utility.Made;
  Pages = Make<TPageControl>(this);
  Pages->SetParent(this);
  Pages->SetAlign(alClient);
  for (const char16_t* Caption : {u"Tables", u"SQL Editor"}) {
    auto* Sheet = Make<TTabSheet>(this);
    Sheet->SetCaption(Caption);
    Sheet->SetPageControl(Pages);
  }
  // "Tables" starts in front, so a test can tell that the SQL editor page was really brought
  // forward.
  Pages->SetActivePage(Pages->Pages(0));
}

// A caption that matches no page leaves the active page as it was.
void TStandInDBUtility::ShowUtilityPage(std::u16string_view aCaption) {
  for (int32_t I = 0; I < Pages->PageCount(); ++I)
    if (Pages->Pages(I)->Caption() == aCaption) Pages->SetActivePage(Pages->Pages(I));
}

TStandInImagesGrid::TStandInImagesGrid(TComponent* AOwner) : TPanel(AOwner) {
  ++ToolRecords().ImagesGrid.Made;
  CloseButton = Make<TButton>(this);
  CloseButton->SetParent(this);
  CloseButton->SetCaption(u"&Close");
  CloseButton->SetBounds(4, 4, 80, 24);
}

void RegisterToolStandIns() {
  ToolRecords() = {};
  RegisterClass(fwDBManagementUtilityClass, [](TComponent* O) { return std::make_unique<TStandInDBUtility>(O); });
  RegisterClass(fwCSVImportUtilityClass, [](TComponent* O) { return std::make_unique<TStandInCSVImport>(O); });
  RegisterClass(fwDBModellerClass, [](TComponent* O) { return std::make_unique<TStandInModeller>(O); });
  RegisterClass(fwUIDDashboardClass, [](TComponent* O) { return std::make_unique<TStandInUIDDashboard>(O); });
  RegisterClass(fwAllImagesViewGridClass, [](TComponent* O) { return std::make_unique<TStandInImagesGrid>(O); });
}

void AppFormTest::SetUp() {
  SharedShellDBTest::SetUp();
  // Start-up runs no metadata loaders another suite of this program may have put in.
  BOListLoaders() = TfwBOListLoaders();
  // Logged on as far as the start-up asks: a level, and the log-on taken as valid.
  DBObject()->SetSecurityLevel(60);
  DBObject()->SetSecurityValid(true);
  SetLevel(60);
  MakeForm();
}

void AppFormTest::TearDown() {
  // Some tests switch this on and the database object outlives the window, so it is put back for
  // the next test.
  DBObject()->TestingUnderway = false;
  FreeForm();
  if (BusObjListExists()) FreeBusObjList();
  UnregisterAllClasses();
  SharedShellDBTest::TearDown();
}

void AppFormTest::FreeForm() {
  if (Form != nullptr) Form->Free();
  // Both pointers are cleared because FreeForm runs again in TearDown, also after a test that has
  // freed the window itself.
  Form = nullptr;
  Pages = nullptr;
}

void AppFormTest::MakeForm(const char16_t* aExtraTab) {
  FreeForm();
  if (BusObjListExists()) FreeBusObjList();
  // The resources as they stand now, over this suite's database.
  FreeResourcesQ();
  // The list that carried the level hook has just been freed, so the remembered level is set again
  // on a new one before the window asks for it.
  SetLevel(FLevel);
  RegisterToolStandIns();
  Form = Make<TfwApplicationForm>(&Application(), u"ZTSys");
  ScriptedDialogs().VerifyAllUsed();
  Pages = Form->PageControl;
  // Added before the focus goes home, so the extra tab exists but is not in front.
  if (aExtraTab != nullptr) Pages->NewTab(aExtraTab, 1, true);
  Pages->SendFocusToPage(fwViewEntitiesCaption);
  Form->Show();
}

void AppFormTest::SetLevel(int32_t aLevel) {
  // Made first: making the list puts the database's level behind the hooks, which this replaces.
  FLevel = aLevel;
  BusObjList();
  BusObjHooks().UserSecurityLevel = [aLevel] { return aLevel; };
}

std::u16string AppFormTest::ActiveCaption() const {
  return Pages->ActivePage() != nullptr ? Pages->ActivePage()->Caption() : u"<none>";
}

int AppFormTest::PagesCaptioned(std::u16string_view aCaption) const {
  int Count = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (int32_t I = 0; I < Pages->PageCount(); ++I) Count += Pages->Pages(I)->Caption() == aCaption;
  return Count;
}

bool AppFormTest::HasButton(std::u16string_view aCaption) const {
  return Form->MainToolbar->ButtonByCaptionExists(aCaption);
}

TfwDataGrid* AppFormTest::GridOf(std::u16string_view aCaption) const {
  TTabSheet* Sheet = Pages->PageByCaption(aCaption);
  if (Sheet == nullptr) return nullptr;
  // Looks only at the sheet's direct children; a grid nested in a panel is not found.
  for (int32_t I = 0; I < Sheet->ControlCount(); ++I)
    if (auto* Grid = dynamic_cast<TfwDataGrid*>(Sheet->Controls(I))) return Grid;
  return nullptr;
}

}  // namespace kvr::test
