#include "apps/ztsys/ztsysmerge.h"

#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwresources.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uitoolbar.h"

#include <algorithm>
#include <memory>

namespace kvr {

namespace {

// Opens the record of the list's current row in the business object of aTableName.
void MergeOpenCurrent(TfwSearchableIDCheckList& aList, std::u16string_view aTableName) {
  const int32_t ID = aList.ID();
  if (ID <= 0) return;
  if (TfwBusinessObject* BO = BusObjByName(aTableName)) BO->SetID(ID);
}

std::u16string MergeListScript(std::u16string_view aTableName) {
  TfwBusinessObject* BO = BusObjByName(aTableName);
  return BO != nullptr ? BO->GetListScript() : std::u16string();
}

}  // namespace

bool ZTSysMergeTicked(TfwSearchableIDCheckList& aList, const TZTSysMergeTexts& aTexts) {
  const std::unique_ptr<TStringList> IDs = aList.SelectedIDsStringList();
  if (aList.SelectedCount() != 2 || IDs == nullptr || IDs->Count() != 2) {
    ShowMessage(std::u16string(aTexts.PickTwo));
    return false;
  }
  // Written back as integers: nothing but two numbers reaches the script text.
  int32_t First = 0, Second = 0;
  if (!TryStrToInt(Trim(IDs->Strings(0)), First) || !TryStrToInt(Trim(IDs->Strings(1)), Second)) {
    ShowMessage(std::u16string(aTexts.PickTwo));
    return false;
  }
  if (!GlobalDialogs()->SimpleCheck(FormatValues(aTexts.Question, aList.SelectedItems()))) return false;
  const std::u16string Result = DBObject()->ExecScript(aTexts.Script, IntToStr(First), IntToStr(Second));
  // A failing script has shown its error: it is not reported as done.
  if (Result.rfind(u"Script executed ok", 0) != 0) return false;
  ShowTimedMessage(u"Done");
  // The record merged away is gone from the database: it is not offered again.
  aList.Refresh(true);
  return true;
}

// ---- TMergeDuplicateSocietiesForm ----

TMergeDuplicateSocietiesForm::TMergeDuplicateSocietiesForm(TComponent* AOwner)
    : TfwSearchableCheckListForm(AOwner, ZTSysMergeSocietiesSettings) {
  SetCaption(std::u16string(ZTSysMergeSocietiesCaption));
  SearchableCheckList->OnPressReturn = [this](TObject*) { MergeOpenCurrent(*SearchableCheckList, u"Societies"); };
  tbMergeSelected = MainToolbar->AddButton(
      u"Merge Selected", 140, [this](TObject* Sender) { MergeSelectedClick(Sender); },
      u"Click Merge Selected Societies");
  SetMultiSelect(true);
}

void TMergeDuplicateSocietiesForm::DoShow() {
  TfwSearchableCheckListForm::DoShow();
  // Listed when first shown: the main window makes this window at every start, when a database
  // without societies is no reason for a message.
  SetSQLStr(MergeListScript(u"Societies"));
}

void TMergeDuplicateSocietiesForm::MergeSelectedClick(TObject*) {
  ZTSysMergeTicked(*SearchableCheckList,
                   {ZTSysPickTwoSocieties, ZTSysMergeSocietiesQuestion, ZTSysMergeSocietiesScript});
}

// ---- TMergeDuplicatePeopleForm ----

TMergeDuplicatePeopleForm::TMergeDuplicatePeopleForm(TComponent* AOwner)
    : TfwSearchableCheckListForm(AOwner, ZTSysMergePeopleSettings) {
  TempSQLStr = ResByName(ZTSysPeopleOfSocietyResource)->SQLStr;
  SetCaption(std::u16string(ZTSysMergePeopleCaption));
  SearchableCheckList->OnPressReturn = [this](TObject*) { MergeOpenCurrent(*SearchableCheckList, u"People"); };
  tbMergeSelected = MainToolbar->AddButton(
      u"Merge Selected", 140, [this](TObject* Sender) { MergeSelectedClick(Sender); },
      u"Click To Merge Selected People in to a single record");
  tbFetch = MainToolbar->AddButton(
      u"Fetch", 8, [this](TObject* Sender) { FetchClick(Sender); }, u"Click to return data for the selected society");
  SetMultiSelect(true);
  SocietiesLookup = Make<TfwComboBox>(this);
  SocietiesLookup->SetName(u"SocietiesLookup");
  SocietiesLookup->SetTableName(u"Societies");
  // The box sits in its holder panel with the View button; the panel goes on the toolbar.
  TControl* Holder = SocietiesLookup->HolderPanel();
  Holder->SetWidth(220);
  Holder->SetAnchors({akLeft, akTop, akRight});
  MainToolbar->AddControl(Holder);
  SocietiesLookup->SetSQLStr(MergeListScript(u"Societies"));
  SetWidth(std::max(Width(), 640));
}

void TMergeDuplicatePeopleForm::FetchClick(TObject*) {
  const int32_t Society = SocietiesLookup->ID();
  if (Society <= 0) {
    ShowMessage(std::u16string(ZTSysPickSocietyFirst));
    return;
  }
  SetSQLStr(FormatValues(TempSQLStr, Society));
}

void TMergeDuplicatePeopleForm::MergeSelectedClick(TObject*) {
  ZTSysMergeTicked(*SearchableCheckList, {ZTSysPickTwoPeople, ZTSysMergePeopleQuestion, ZTSysMergePeopleScript});
}

}  // namespace kvr
