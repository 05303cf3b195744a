/*
 * Builds ZTSys's main window and the application form hosted in it, and answers the clicks of the
 * co-operative's actions. TMainForm makes itself known through ZTSysMainForm, creates
 * TZTSysAppForm as a borderless child and then the task windows that use the form as popup parent.
 * The form registers the record and edit classes, hangs the actions on the business objects and
 * handles them. A typical click passes the level check, is logged, and shows either a window of
 * the main form or one the application form makes at first use and keeps in a field. Further
 * classes and actions come from two static lists, which have to be filled before the form walks
 * them.
 */
#include "apps/ztsys/uMain.h"

#include "apps/ztsys/uEditForms.h"
#include "apps/ztsys/uFarmerSearch.h"
#include "apps/ztsys/uLMCSVImport.h"
#include "apps/ztsys/uObjects.h"
#include "apps/ztsys/ztsysdeliveries.h"
#include "apps/ztsys/ztsyssurveyimport.h"
#include "apps/ztsys/ztsysmappingimport.h"
#include "apps/ztsys/ztsysmembershippanel.h"
#include "apps/ztsys/ztsysmembershipupdate.h"
#include "apps/ztsys/ztsysmerge.h"
#include "apps/ztsys/ztsysmovemembers.h"
#include "apps/ztsys/ztsysnewmember.h"
#include "apps/ztsys/ztsysvariables.h"
#include "engine/components/kvrcompliterals.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/uDB.h"
#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"

#include <algorithm>
#include <memory>

namespace kvr {

// The list is built at the first call, so code that adds to it during static initialisation finds
// it ready whatever the order of the units. An entry added after RegisterClasses has walked the
// list is not run by that walk.
std::vector<std::function<void()>>& ZTSysClassRegistrations() {
  static std::vector<std::function<void()>> Registrations;
  return Registrations;
}

// Built at the first call like the class list. Its entries run last in AddLateBindingActions, so
// they find the built-in actions already in place and receive the form to bind their clicks to.
std::vector<std::function<void(TZTSysAppForm&)>>& ZTSysLateBindingActions() {
  static std::vector<std::function<void(TZTSysAppForm&)>> Actions;
  return Actions;
}

// Shows the refusal itself, so a handler just returns on false. The level asked for is enough: a
// user at 20 passes a check for 20 and is refused at 40.
bool ZTSysLevelReaches(int32_t aLevel) {
  if (DBObject()->SecurityLevel() >= aLevel) return true;
  ShowMessage(std::u16string(ZTSysNoSecurityForVariables));
  return false;
}

namespace {

// Does not own the window. The TMainForm constructor sets it and the destructor clears it.
TMainForm* GZTSysMainForm = nullptr;

// The activity of an action's click, as the activity viewer lists and reopens it.
void ZTSysLogAction(std::u16string_view aName, std::u16string_view aTable) {
  DBObject()->LogActivity(aatActions, aName, aTable, 0, 1);
}

// Brings a window made earlier to the front again.
void ZTSysShowWindow(TCustomForm* aForm) {
  // The main form's task windows are still nullptr until CreateCustomForms has made them; a click
  // before that shows nothing.
  if (aForm == nullptr) return;
  aForm->Show();
  aForm->BringToFront();
}

// The window of aField, made with aMake at the first call; then shown and brought to the front.
template <typename TWindow, typename TMakeWindow>
void ZTSysShowMadeWindow(TWindow*& aField, TMakeWindow aMake) {
  // aField is the form's own member, taken by reference, so the new window is remembered for the
  // next click. Should aMake throw, the member stays nullptr and the next click tries again.
  if (aField == nullptr) aField = aMake();
  ZTSysShowWindow(aField);
}

// The farm fields' positions with six decimals, latitude first; a grid without them is left as it is.
void ZTSysFormatFieldPositions(TObject* Sender) {
  auto* Grid = dynamic_cast<TfwDataGrid*>(Sender);
  if (Grid == nullptr) return;
  for (std::u16string_view Name : {u"Latitude", u"Longitude"}) {
    TGridColumn* Column = Grid->View().ColumnByField(Name);
    // Latitude is looked up first, so a grid without it is left before Longitude is touched.
    if (Column == nullptr) return;
    Column->SetDisplayFormat(u"###.000000");
  }
}

}  // namespace

TMainForm* ZTSysMainForm() { return GZTSysMainForm; }

// ---- TZTSysAppForm ----

TZTSysAppForm::TZTSysAppForm(TComponent* AOwner) : TfwApplicationForm(AOwner, ZTSysTitle) {}

// The order matters because a later registration of a name replaces the earlier one: ZTSys's
// classes can take the place of the framework's, and the entries of the list can take the place of
// both.
void TZTSysAppForm::RegisterClasses() {
  TfwApplicationForm::RegisterClasses();
  DebugTrace(u"Register Classes");
  RegisterZTSysRecordClasses();
  RegisterZTSysEditForms();
  for (const auto& Register : ZTSysClassRegistrations()) Register();
}

void TZTSysAppForm::AddLateBindingActions() {
  TfwApplicationForm::AddLateBindingActions();
  // The table names the co-operative's database defines as business objects; a missing one raises.
  auto Add = [](std::u16string_view aTable, std::u16string_view aCaption, TfwActionTarget aTarget, int32_t aLevel,
                TNotifyEvent aClick) {
    // The level passed here belongs to the offer of the action; the handler may ask for a higher
    // one when it is clicked.
    BusObjByName(aTable, true)->AddAction(std::u16string(aCaption), std::move(aClick), atAction, aTarget, aLevel, -1);
  };
  // Turns a handler of this form into a click event. The event keeps a plain pointer to the form,
  // so it must not be fired once the form is gone.
  auto Click = [this](void (TZTSysAppForm::*aHandler)(TObject*)) {
    return [this, aHandler](TObject* Sender) { (this->*aHandler)(Sender); };
  };
  // Offer and acceptance differ for several entries: this one is added with level 5, while its
  // handler refuses below ZTSysEntryWindowsLevel, 20. A user at level 10 therefore gets the
  // security message and no window. Change both places when a level is to move.
  Add(u"MembershipDetails", ZTSysShowNewMembershipAction, atEntity, 5,
      Click(&TZTSysAppForm::ShowNewMembershipFormClick));
  Add(u"People", ZTSysFarmFieldsAction, atEntity, 5, Click(&TZTSysAppForm::ShowFarmFieldsClick));
  Add(u"Staff", ZTSysSetStaffUserAction, atRecord, 50, Click(&TZTSysAppForm::SetStaffAsUserClick));
  Add(u"Farmers", ZTSysImportInspectionsAction, atEntity, 20, Click(&TZTSysAppForm::ShowImportInspectionsClick));
  Add(u"Farmers", ZTSysImportMappingAction, atEntity, 20, Click(&TZTSysAppForm::ShowImportMappingClick));
  Add(u"Farmers", ZTSysFarmerSearchAction, atEntity, 0, Click(&TZTSysAppForm::FarmerSearchClick));
  Add(u"Farmers", ZTSysLMCSVImportCaption, atEntity, ZTSysLMCSVImportLevel,
      Click(&TZTSysAppForm::ShowLMCSVImportClick));
  Add(u"People", ZTSysMergePeopleAction, atEntity, 5, Click(&TZTSysAppForm::ShowMergePeopleClick));
  Add(u"Societies", ZTSysMembershipUpdateAction, atEntity, 5, Click(&TZTSysAppForm::ShowMembershipUpdateClick));
  Add(u"Societies", ZTSysDeliveriesAction, atEntity, 5, Click(&TZTSysAppForm::ShowDeliveriesClick));
  Add(u"Societies", ZTSysMergeSocietiesAction, atEntity, 5, Click(&TZTSysAppForm::ShowMergeSocietiesClick));
  Add(u"Societies", ZTSysMoveMembersAction, atEntity, 20, Click(&TZTSysAppForm::MoveMembersClick));
  Add(u"Societies", ZTSysMembershipDashboardAction, atEntity, 20,
      Click(&TZTSysAppForm::ShowMembershipUpdateDashboardClick));
  BusObjByName(u"Regions", true)->AddChildGridItem(u"Societies", u"");
  // This is an assignment to a single handler, so it replaces one set before; an entry of
  // ZTSysLateBindingActions that assigns its own would replace this one in turn.
  BusObjByName(u"FarmFields", true)->OnCustomiseGridColumns = ZTSysFormatFieldPositions;
  for (const auto& AddMore : ZTSysLateBindingActions()) AddMore(*this);
}

void TZTSysAppForm::ShowNewMembershipFormClick(TObject*) {
  // The level is checked before the activity is logged, so a refused click leaves no entry in the
  // activity list.
  if (!ZTSysLevelReaches(ZTSysEntryWindowsLevel)) return;
  ZTSysLogAction(ZTSysShowNewMembershipAction, u"MembershipDetails");
  if (TMainForm* Main = ZTSysMainForm()) ZTSysShowWindow(Main->NewMembershipForm);
}

// Works on the current row of the Staff data set and leaves silently when that is closed or empty.
// All changes are posted together, after the level has been entered.
void TZTSysAppForm::SetStaffAsUserClick(TObject*) {
  if (!ZTSysLevelReaches(ZTSysMakeUserLevel)) return;
  if (!GlobalDialogs()->SimpleCheck(std::u16string(ZTSysSetStaffUserQuestion))) return;
  TfwLiveQuery* Staff = BusObjByName(u"Staff", true)->Dataset();
  if (Staff == nullptr || !Staff->Active() || Staff->IsEmpty()) return;
  try {
    // Pending changes of the user are saved first, so a later Cancel undoes just the password and
    // level set here.
    if (Staff->State() == dsEdit || Staff->State() == dsInsert) Staff->Post();
    Staff->Edit();
    TField* Password = Staff->FieldByName(u"Password");
    // A password of blanks counts as none; one already set is kept.
    if (Trim(Password->AsString()).empty()) Password->SetAsString(SystemSettings().InitialStaffPassword);
    // Nobody grants a level above their own.
    const int32_t Own = std::clamp(DBObject()->SecurityLevel(), 0, 110);
    // Callers below level 50 have been turned away, so Own lies between 50 and 110 here and the
    // proposed level is 20.
    const int32_t Level =
        GlobalDialogs()->GetIntegerFromUser(std::u16string(ZTSysSecurityLevelPrompt), std::min(20, Own), Own, 0);
    // Clamped once more, so the stored level does not depend on the dialog keeping its limits:
    // with Own at 60, an answer of 75 is stored as 60 and -1 as 0.
    Staff->FieldByName(u"SecurityLevel")->SetAsInteger(std::clamp(Level, 0, Own));
    Staff->Post();
  } catch (const std::exception& E) {
    // Leaves edit mode after a failure. A new row whose first Post was refused is still in
    // dsInsert and stays open for the user to correct.
    if (Staff->State() == dsEdit) Staff->Cancel();
    ShowMessage(fwErrorText(E));
    return;
  }
  ShowTimedMessage(FormatValues(ZTSysStaffUserDone, Staff->FieldByName(u"FirstName")->AsString(),
                                Staff->FieldByName(u"LastName")->AsString()));
}

void TZTSysAppForm::FarmerSearchClick(TObject*) {
  // Window and panel are made together, so the window's pointer stands for both. CreateGUI runs
  // this once; later clicks show the same panel again.
  if (FarmerSearchForm == nullptr) {
    FarmerSearchForm = Make<TfwForm>(this, ZTSysFarmerSearchSettings);
    FarmerSearchForm->SetCaption(std::u16string(ZTSysFarmerSearchAction));
    FarmerSearchForm->SetHeight(700);
    FarmerSearchForm->SetWidth(800);
    FarmerSearchPanel = Make<TFarmerSearchPanel>(this);
    FarmerSearchPanel->SetParent(FarmerSearchForm);
    FarmerSearchPanel->SetAlign(alClient);
    FarmerSearchPanel->CreateGUI();
  }
  ZTSysShowWindow(FarmerSearchForm);
}

void TZTSysAppForm::ShowMergePeopleClick(TObject*) {
  if (!ZTSysLevelReaches(ZTSysMergeLevel)) return;
  ZTSysLogAction(ZTSysMergePeopleAction, u"People");
  if (TMainForm* Main = ZTSysMainForm()) ZTSysShowWindow(Main->MergeDuplicatePeopleForm);
}

void TZTSysAppForm::ShowMergeSocietiesClick(TObject*) {
  if (!ZTSysLevelReaches(ZTSysMergeLevel)) return;
  ZTSysLogAction(ZTSysMergeSocietiesAction, u"Societies");
  if (TMainForm* Main = ZTSysMainForm()) ZTSysShowWindow(Main->MergeDuplicateSocietiesForm);
}

void TZTSysAppForm::ShowMembershipUpdateClick(TObject*) {
  if (!ZTSysLevelReaches(ZTSysEntryWindowsLevel)) return;
  ZTSysLogAction(ZTSysMembershipUpdateAction, u"Societies");
  if (TMainForm* Main = ZTSysMainForm()) ZTSysShowWindow(Main->SocietiesMembershipForm);
}

void TZTSysAppForm::ShowMembershipUpdateDashboardClick(TObject*) {
  ZTSysLogAction(ZTSysMembershipDashboardAction, u"Societies");
  TTabSheet* Page = PageControl->PageByCaption(ZTSysMembershipDashboardCaption);
  // An open dashboard is just brought to the front, with its panel and whatever it shows left
  // untouched.
  if (Page != nullptr && Page->TabVisible()) {
    PageControl->SendFocusToPage(ZTSysMembershipDashboardCaption);
    return;
  }
  // A closed page only hides its tab: its panel goes with it, and the dashboard starts afresh.
  if (Page != nullptr) {
    // The panel goes before the page that holds it, and its pointer is cleared at once, so the
    // field never refers to a deleted panel, even if making the new one throws.
    delete MembershipUpdatePanel;
    MembershipUpdatePanel = nullptr;
    delete Page;
  }
  MembershipUpdatePanel = Make<TMembershipUpdatePanel>(this);
  // Looked up without insisting on it: the business object serves for the tab's picture alone, and
  // -1 is passed when it is missing.
  TfwBusinessObject* FarmFields = BusObjByName(u"FarmFields");
  PageControl->AddTab(std::u16string(ZTSysMembershipDashboardCaption), MembershipUpdatePanel,
                      FarmFields != nullptr ? FarmFields->ImageIndex() : -1, ZTSysSkyBlue, true);
  PageControl->SendFocusToPage(ZTSysMembershipDashboardCaption);
}

// The activities are logged under the action's own caption and table, by which the activity viewer runs
// the action again.
void TZTSysAppForm::ShowFarmFieldsClick(TObject*) {
  if (!ZTSysLevelReaches(ZTSysEntryWindowsLevel)) return;
  ZTSysLogAction(ZTSysFarmFieldsAction, u"People");
  ZTSysShowMadeWindow(FarmFieldsForm, [this] { return Make<TfmFarmFields>(this); });
}

void TZTSysAppForm::ShowDeliveriesClick(TObject*) {
  if (!ZTSysLevelReaches(ZTSysEntryWindowsLevel)) return;
  ZTSysLogAction(ZTSysDeliveriesAction, u"Societies");
  ZTSysShowMadeWindow(FarmerDeliveriesForm, [this] { return Make<TfmFarmerDeliveries>(this); });
}

void TZTSysAppForm::MoveMembersClick(TObject*) {
  ZTSysLogAction(ZTSysMoveMembersAction, u"Societies");
  ZTSysShowMadeWindow(SocietiesMoveMembers, [this] { return Make<TfmSocietiesMoveMembers>(this); });
}

void TZTSysAppForm::ShowImportInspectionsClick(TObject*) {
  ZTSysShowMadeWindow(ImportInspectionsREG, [this] { return Make<TfmImportInspections>(this); });
}

void TZTSysAppForm::ShowImportMappingClick(TObject*) {
  ZTSysShowMadeWindow(ImportMappingREG, [this] { return Make<TfmImportMappingData>(this); });
}

void TZTSysAppForm::ShowLMCSVImportClick(TObject*) {
  if (!ZTSysLevelReaches(ZTSysLMCSVImportLevel)) return;
  ZTSysLogAction(ZTSysLMCSVImportCaption, u"Farmers");
  // ShowLMCSVImportPage decides whether the page is made or shown again, so its answer is stored
  // at each click.
  LMCSVImportPanel = ShowLMCSVImportPage(*this);
}

// The Tag of the clicked component chooses the variable's row, so further menu items can share
// this handler by setting their own Tag. A sender that is no component, or has Tag 0, falls back
// to ZTSysYearStartDateID.
void TZTSysAppForm::EditYearStartDateClick(TObject* Sender) {
  TMainForm* Main = ZTSysMainForm();
  auto* Item = dynamic_cast<TComponent*>(Sender);
  if (Main == nullptr || Main->InternalVariablesForm == nullptr) return;
  Main->InternalVariablesForm->Execute(Item != nullptr && Item->Tag() != 0 ? static_cast<int32_t>(Item->Tag())
                                                                           : ZTSysYearStartDateID);
}

void TZTSysAppForm::AfterConstruction() {
  TfwApplicationForm::AfterConstruction();
  // Tested after the framework's own start-up. Without a Help menu the form starts all the same,
  // and miSOY stays nullptr.
  if (pmHelp != nullptr) {
    pmHelp->AddSpacer();
    miSOY = pmHelp->AddItem(std::u16string(ZTSysEditYearStartDateCaption),
                            [this](TObject* Sender) { EditYearStartDateClick(Sender); }, u"", -1, true);
    miSOY->SetTag(ZTSysYearStartDateID);
  }
  AddDiaryScheduler();
  AddItemsToExtrasMenu();
  AddDailyActivityWorkSurface();
  DebugTrace(u"OUT OF AppForm Create");
}

// ---- TMainForm ----

TMainForm::TMainForm(TComponent* AOwner) : TForm(AOwner) {
  // Set before the application form exists, so ZTSysMainForm already answers while that form is
  // being built; MainApp and the task windows are still nullptr then, which is why callers test
  // them.
  GZTSysMainForm = this;
  SetName(u"MainForm");
  SetCaption(std::u16string(ZTSysTitle));
  SetBounds(0, 0, 1280, 900);
  OnShow = [this](TObject*) { FormShow(); };
  // The hosted application form is no window of its own: it is activated with the main window.
  OnActivate = [this](TObject* Sender) {
    if (MainApp != nullptr) MainApp->FormActivate(Sender);
  };
  OnCloseQuery = [this](TObject*, bool& CanClose) { FormCloseQuery(CanClose); };
}

TMainForm::~TMainForm() {
  // If a second main window has taken over the pointer, destroying the older one leaves it alone.
  if (GZTSysMainForm == this) GZTSysMainForm = nullptr;
}

void TMainForm::AfterConstruction() {
  TForm::AfterConstruction();
  FormCreate();
}

// Runs from AfterConstruction, when the constructor has already set the window's events. The
// application form has to come before CreateCustomForms, which makes it the popup parent of the
// task windows.
void TMainForm::FormCreate() {
  GlobalDialogs()->ShowSplash(std::u16string(ZTSysWelcomeCaption), std::u16string(ZTSysSplashPicture), 2);
  DebugTrace(u"INTO MainApp.Create");
  MainApp = Make<TZTSysAppForm>(this);
  MainApp->SetParent(this);
  MainApp->SetBorderStyle(bsNone);
  MainApp->SetAlign(alClient);
  MainApp->SetVisible(true);
  CreateCustomForms();
  DebugTrace(u"OUT OF MainForm.Create");
}

void TMainForm::CreateCustomForms() {
  DebugTrace(u"Create CustomForms");
  SocietiesMembershipForm = Make<TfmSocietiesMembershipUpdate>(this);
  NewMembershipForm = Make<TNewMembershipForm>(this);
  InternalVariablesForm = Make<TInternalVariablesForm>(this);
  MergeDuplicateSocietiesForm = Make<TMergeDuplicateSocietiesForm>(this);
  MergeDuplicatePeopleForm = Make<TMergeDuplicatePeopleForm>(this);
  // A task window added above must join this list as well, or it gets no popup parent and is not
  // tied to stay in front of the application form.
  for (TCustomForm* Form : std::initializer_list<TCustomForm*>{SocietiesMembershipForm, NewMembershipForm,
                                                              InternalVariablesForm, MergeDuplicateSocietiesForm,
                                                              MergeDuplicatePeopleForm})
    Form->SetPopupParent(MainApp);
}

// The second call decides which page ends up in front, the entities page. This happens at each
// show of the window, not just the first.
void TMainForm::FormShow() {
  if (MainApp == nullptr || MainApp->PageControl == nullptr) return;
  MainApp->PageControl->SendFocusToPage(fwSchedulerCaption);
  MainApp->PageControl->SendFocusToPage(fwViewEntitiesCaption);
}

// CanClose is only ever lowered here; otherwise it keeps the value it came with. The question
// comes before the settings are saved, so a refused close writes nothing.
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

// FValueOfBag of 0 means "not read yet". A price found is kept for the rest of the run, even past
// midnight; a result of 0 is not kept, so the next call asks the database again and repeats the
// message.
double TMainForm::ValueOfBag() {
  if (FValueOfBag == 0) {
    TfwQuery* Q = ExecQ();
    // The condition on the lowest ID narrows People to a single row, so the database function is
    // evaluated once instead of once per person. With People empty there is no row and the value
    // stays 0.
    Q->RefreshData(FormatValues(u" SELECT ValueOfBag(DATE '%s')  FROM People WHERE ID = (SELECT MIN(ID) FROM People)",
                                TKVRSQLLiterals::DateToSQLStr(Clock().Now())));
    if (Q->Active() && !Q->IsEmpty()) FValueOfBag = Q->Fields(0)->AsFloat();
    Q->CloseUnprepare();
    if (FValueOfBag == 0) ShowMessage(std::u16string(ZTSysNoValueOfBagMessage));
  }
  return FValueOfBag;
}

void RegisterZTSysMainForm() {
  // The factory runs the constructor alone; the application form and task windows follow when
  // AfterConstruction is called on the new window.
  RegisterClass(ZTSysMainFormClass,
                [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<TMainForm>(Owner); });
}

}  // namespace kvr
