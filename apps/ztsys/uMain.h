// The main window of ZTSys: a plain top-level window hosting ZTSys's application form, which registers
// the program's classes before the business objects are built, adds its pages and the co-operative's
// actions, through which the task windows open. The main window owns the task windows made with it; the
// application form makes the others at the first click of their action. The start-up makes the main
// window by the registered class name "TMainForm". GUI thread only.
#pragma once

#include "framework/shell/fwapplicationform.h"
#include "platform/ui/uiforms.h"

#include <cstdint>
#include <functional>
#include <vector>
#include <string>
#include <string_view>

namespace kvr {

class TfmCMCDelCTORs;
class TfmDepotsAdvancesTransfers;
class TfmFarmerDeliveries;
class TfmFarmFields;
class TfmImportInspections;
class TfmImportMappingData;
class TfmSocietiesMoveMembers;
class TLMCSVImportPanel;
class TfmSecEvacReconciliation;
class TfmSocietiesMembershipUpdate;
class TFarmerSearchPanel;
class TInternalVariablesForm;
class TMembershipUpdatePanel;
class TMenuItem;
class TMergeDuplicatePeopleForm;
class TMergeDuplicateSocietiesForm;
class TNewMembershipForm;

// The application title: the program's registry key and caption; the internal-control program
// connects under the same title.
inline constexpr std::u16string_view ZTSysTitle = u"ZTSys";
inline constexpr std::u16string_view ZTSysSplashPicture = u"ZTLogo.jpg";
inline constexpr std::u16string_view ZTSysMainFormClass = u"TMainForm";
inline constexpr std::u16string_view ZTSysWelcomeCaption = u"Welcome to the Zelvo Tamsi Database System";
inline constexpr std::u16string_view ZTSysNoValueOfBagMessage =
    u"No \"Value Of Bag\" Returned from the database.\rPlease update the \"Prices\" table with a new cocoa "
    u"price\rfor the current season.";

// The captions of the co-operative's actions and pages.
inline constexpr std::u16string_view ZTSysShowNewMembershipAction = u"Show New Membership Form";
inline constexpr std::u16string_view ZTSysSetStaffUserAction = u"Set Staff Member as ZTSys User";
inline constexpr std::u16string_view ZTSysFarmerSearchAction = u"Farmer Search";
inline constexpr std::u16string_view ZTSysMergePeopleAction = u"Show Merge People Form";
inline constexpr std::u16string_view ZTSysMembershipUpdateAction = u"Show Membership Update Form";
inline constexpr std::u16string_view ZTSysMergeSocietiesAction = u"Show Merge Societies Form";
inline constexpr std::u16string_view ZTSysMembershipDashboardAction = u"Show Membership Update Dashboard";
inline constexpr std::u16string_view ZTSysFarmFieldsAction = u"Show Farm-Fields Update Form";
inline constexpr std::u16string_view ZTSysDeliveriesAction = u"Show Farm Deliveries Update Form";
inline constexpr std::u16string_view ZTSysMoveMembersAction = u"Move members between Societies";
inline constexpr std::u16string_view ZTSysImportInspectionsAction = u"Show ARC-GIS Data Importation Screen";
inline constexpr std::u16string_view ZTSysImportMappingAction = u"Show ARC-GIS Mapping Data Importation Screen";
inline constexpr std::u16string_view ZTSysMembershipDashboardCaption = u"Membership Updates Dashboard";
inline constexpr std::u16string_view ZTSysEditYearStartDateCaption = u"Edit Year Start Date";
inline constexpr std::u16string_view ZTSysFarmerSearchSettings = u"FarmerSearchForm";
inline constexpr std::u16string_view ZTSysSetStaffUserQuestion =
    u"Set the default password and Security Level for this staff member?";
inline constexpr std::u16string_view ZTSysSecurityLevelPrompt = u"Please enter a Security Level for this user";
// "%s %s": the staff member's first and last names.
inline constexpr std::u16string_view ZTSysStaffUserDone =
    u"Done\r%s %s should appear in the Log-on screen at next start up.";
// The dashboard page's colour, sky blue.
inline constexpr TColor ZTSysSkyBlue = 0x00F0CAA6;
// The lowest level the actions' handlers accept: opening the entry windows, merging, making users.
inline constexpr int32_t ZTSysEntryWindowsLevel = 20;
inline constexpr int32_t ZTSysMergeLevel = 40;
inline constexpr int32_t ZTSysMakeUserLevel = 50;

// True when the user's level reaches aLevel; otherwise the security message, and false.
bool ZTSysLevelReaches(int32_t aLevel);

// The framework's main window with ZTSys's classes, pages and actions.
class TZTSysAppForm : public TfwApplicationForm {
 public:
  explicit TZTSysAppForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TZTSysAppForm"; }

  // The framework's classes, then ZTSys's query and edit-form classes, then ZTSysClassRegistrations.
  void RegisterClasses() override;
  // The co-operative's actions on the business objects, the Regions' societies grid and the farm-field
  // position formats, then ZTSysLateBindingActions.
  void AddLateBindingActions() override;

  // ---- The actions' handlers ----
  // The main window's new-membership window, from level 20.
  void ShowNewMembershipFormClick(TObject* Sender);
  // Makes the current staff member a user: the initial password unless one is set, then a level the
  // user picks, from 0 up to the user's own; from level 50.
  void SetStaffAsUserClick(TObject* Sender);
  // The farmer search window, 800 x 700, made at the first click.
  void FarmerSearchClick(TObject* Sender);
  // The main window's merge windows, from level 40.
  void ShowMergePeopleClick(TObject* Sender);
  void ShowMergeSocietiesClick(TObject* Sender);
  // The main window's society membership update window, from level 20.
  void ShowMembershipUpdateClick(TObject* Sender);
  // The page ZTSysMembershipDashboardCaption in front; a closed or missing one is made anew.
  void ShowMembershipUpdateDashboardClick(TObject* Sender);
  // The rapid-entry windows of farm fields and deliveries (from level 20) and of moving members, made at
  // the first click.
  void ShowFarmFieldsClick(TObject* Sender);
  void ShowDeliveriesClick(TObject* Sender);
  void MoveMembersClick(TObject* Sender);
  // The two survey import windows, made at the first click.
  void ShowImportInspectionsClick(TObject* Sender);
  void ShowImportMappingClick(TObject* Sender);
  // The page of the farm-mapping CSV import, from level 40.
  void ShowLMCSVImportClick(TObject* Sender);
  // The Help menu's entry: the internal-variables window on the row of the item's tag (157).
  void EditYearStartDateClick(TObject* Sender);

  TfwForm* FarmerSearchForm = nullptr;
  TFarmerSearchPanel* FarmerSearchPanel = nullptr;
  TfmFarmerDeliveries* FarmerDeliveriesForm = nullptr;
  TfmFarmFields* FarmFieldsForm = nullptr;
  TMembershipUpdatePanel* MembershipUpdatePanel = nullptr;
  TfmSocietiesMoveMembers* SocietiesMoveMembers = nullptr;
  TfmImportInspections* ImportInspectionsREG = nullptr;
  TfmImportMappingData* ImportMappingREG = nullptr;
  TMenuItem* miSOY = nullptr;
  TLMCSVImportPanel* LMCSVImportPanel = nullptr;

 protected:
  // The framework's start-up, the year-start entry of the Help menu, then the diary scheduler, the
  // Extras entries and the daily-activity page.
  void AfterConstruction() override;
};

// What the record classes, edit forms and task windows hang in: each runs, in the order added, from the
// application form's RegisterClasses (after the framework's classes) and AddLateBindingActions.
std::vector<std::function<void()>>& ZTSysClassRegistrations();
std::vector<std::function<void(TZTSysAppForm&)>>& ZTSysLateBindingActions();

class TMainForm : public TForm {
 public:
  // Shows the welcome splash for 2 seconds, then builds the application form inside the window.
  explicit TMainForm(TComponent* AOwner);
  ~TMainForm() override;
  std::u16string ClassName() const override { return u"TMainForm"; }

  TZTSysAppForm* MainApp = nullptr;
  // The task windows, made with the main window after the application form, each in front of it.
  TfmSocietiesMembershipUpdate* SocietiesMembershipForm = nullptr;
  TNewMembershipForm* NewMembershipForm = nullptr;
  TInternalVariablesForm* InternalVariablesForm = nullptr;
  TMergeDuplicateSocietiesForm* MergeDuplicateSocietiesForm = nullptr;
  TMergeDuplicatePeopleForm* MergeDuplicatePeopleForm = nullptr;
  // Slots of windows ZTSys never makes.
  TfmDepotsAdvancesTransfers* DepotsAdvancesTransfersForm = nullptr;
  TfmCMCDelCTORs* CMCCTORsForm = nullptr;
  TfmSecEvacReconciliation* SecEvacReconciliationForm = nullptr;
  // The price of one bag today, read from the database once per run; 0 (after the price message) while
  // no price covers today.
  double ValueOfBag();

 protected:
  void AfterConstruction() override;

 private:
  void FormCreate();
  void CreateCustomForms();
  void FormShow();
  void FormCloseQuery(bool& CanClose);

  double FValueOfBag = 0;
  std::u16string FSeasonStartDate;
};

// The running main window, nullptr before it is made.
TMainForm* ZTSysMainForm();

// Registers TMainForm under "TMainForm" (a later registration of the name replaces it).
void RegisterZTSysMainForm();

}  // namespace kvr
