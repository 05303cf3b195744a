// The main window's tool pages. Each command finds its tab again by caption, so a second use brings the
// same page to the front; a tab the user closed is only hidden and comes back the same way. The tools
// live in higher layers and are made by their registered class names (fwapptools.h).
#include "engine/base/kvrstredit.h"
#include "framework/controls/fwdatagrid.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/model/fwsearchesq.h"
#include "framework/shell/fwapplicationform.h"
#include "framework/shell/fwapptools.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"

#include <string>

namespace kvr {

namespace {

constexpr TColor clMoneyGreen = RGB(0xC0, 0xDC, 0xC0);

constexpr char16_t ImagesGridCaption[] = u"Images Grid";
constexpr char16_t DBModellerCaption[] = u"DB Modeller";
constexpr char16_t DBUtilityCaption[] = u"DB Utility";
constexpr char16_t CSVImportCaption[] = u"CSV Import Utility";
constexpr char16_t UIDManagementCaption[] = u"UID Management";
constexpr char16_t SchemaListingCaption[] = u"Full System Database Schema Listing";
constexpr char16_t SchemaListingSQL[] = u" SELECT * FROM \"System_FrameworkSchema\"  ORDER BY Name, Resource ";

// A data grid titled aTitle in a new closeable white tab aCaption, its cells as high as their text.
TfwDataGrid* AddGridTab(TComponent* aOwner, TfwPageControl& aPages, const std::u16string& aCaption,
                        const std::u16string& aTitle) {
  auto* Grid = Make<TfwDataGrid>(aOwner);
  Grid->Toolbar().SetTitle(aTitle);
  Grid->View().SetCellAutoHeight(true);
  aPages.AddTab(aCaption, Grid, 56, clWhite, true);
  return Grid;
}

}  // namespace

void TfwApplicationForm::ShowImagesGrid(TObject*) {
  if (PageControl->SendFocusToPage(ImagesGridCaption)) return;
  if (ViewAllImagesGrid != nullptr || !fwAdminConfirmed(u"Load Grid showing all database images. Are you sure?")) return;
  auto* Grid = fwMakeToolPage<IfwAllImagesViewGrid>(fwAllImagesViewGridClass, this);
  ViewAllImagesGrid = Grid->Control();
  PageControl->AddTab(ImagesGridCaption, ViewAllImagesGrid, 88, clWhite, true);
  std::u16string SearchText;
  if (DBObject()->TestingUnderway)
    SearchText = u"s";
  else if (!InputQuery(u"SYSTEM IMAGES SEARCH", u"Search for name: ", SearchText))
    SearchText.clear();
  if (Trim(SearchText).empty())
    ShowMessage(u"A blank search will return all the images in the database, this may take some time");
  Grid->Search(SearchText);
  Grid->SetOnCloseClick([this](TObject*) {
    PageControl->HidePage(ImagesGridCaption);
    if (!PageControl->SendFocusToPage(fwViewEntitiesCaption) && PageControl->PageCount() > 0)
      PageControl->SetActivePage(PageControl->Pages(0));
  });
  PageControl->SendFocusToPage(ImagesGridCaption);
}

void TfwApplicationForm::ShowDBModeller(TObject*) {
  if (PageControl->SendFocusToPage(DBModellerCaption)) return;
  if (!fwAdminConfirmed(u"Load model showing all database table-objects, views, procedures, functions, indexes and "
                 u"triggers. Are you sure?"))
    return;
  auto* Modeller = fwMakeToolPage<IfwDBModeller>(fwDBModellerClass, this);
  DBModeller = Modeller->Control();
  PageControl->AddTab(DBModellerCaption, DBModeller, 90, clWhite, true);
  Modeller->SetDatabase(DBObject()->DB());
  PageControl->SendFocusToPage(DBModellerCaption);
}

void TfwApplicationForm::ShowDBManagementUtility(TObject*) {
  if (DBManagementUtility == nullptr) {
    auto* Utility = fwMakeToolPage<IfwDBManagementUtility>(fwDBManagementUtilityClass, this);
    DBManagementUtility = dynamic_cast<TCustomForm*>(Utility->Control());
    if (DBManagementUtility == nullptr) throw EComponentError(u"The database utility is not a window");
    DBManagementUtility->SetBorderStyle(bsNone);
    Utility->SetSessionAndDatabase(DBObject()->SessionName(), DBObject()->DatabaseName());
    DBManagementUtility->Show();
    PageControl->AddTab(DBUtilityCaption, DBManagementUtility, 135, clMoneyGreen, true);
  }
  PageControl->SendFocusToPage(DBUtilityCaption);
}

void TfwApplicationForm::AddSQLToEditor(const std::u16string& aSQLStr) {
  if (DBManagementUtility == nullptr)
    ShowDBManagementUtility(this);
  else if (!DBManagementUtility->Visible())
    DBManagementUtility->Show();
  auto* Utility = dynamic_cast<IfwDBManagementUtility*>(DBManagementUtility);
  const std::u16string Held = Utility->SQLEditorText();
  Utility->SetSQLEditorText(Held.empty() ? aSQLStr : Held + u"\r" + aSQLStr);
  for (TWinControl* Up = DBManagementUtility->Parent(); Up != nullptr; Up = Up->Parent()) {
    auto* Sheet = dynamic_cast<TTabSheet*>(Up);
    if (Sheet == nullptr || Sheet->PageControl() == nullptr) continue;
    // A hidden tab cannot be made the active page: give it back first.
    Sheet->SetTabVisible(true);
    Sheet->PageControl()->SetActivePage(Sheet);
    Utility->ShowUtilityPage(u"SQL Editor");
    break;
  }
}

void TfwApplicationForm::ShowCSVImportUtility(TObject*) {
  if (!fwAdminConfirmed(u"Open utility allowing data to be imported into the database from CSV Files.\rAre you sure?"))
    return;
  if (CSVImportUtility == nullptr) {
    auto* Utility = fwMakeToolPage<IfwCSVImportUtility>(fwCSVImportUtilityClass, this);
    CSVImportUtility = dynamic_cast<TCustomForm*>(Utility->Control());
    if (CSVImportUtility == nullptr) throw EComponentError(u"The CSV import utility is not a window");
    CSVImportUtility->SetBorderStyle(bsNone);
    CSVImportUtility->SetAlign(alClient);
  }
  if (PageControl->SendFocusToPage(CSVImportCaption)) return;
  PageControl->AddTab(CSVImportCaption, CSVImportUtility, 321, clWhite, true);
  CSVImportUtility->Show();
  PageControl->SendFocusToPage(CSVImportCaption);
}

void TfwApplicationForm::ShowUIDManagementDashboard(TObject*) {
  if (PageControl->SendFocusToPage(UIDManagementCaption) || UIDDashboard != nullptr) return;
  if (!fwAdminConfirmed(u"Load UID Management dashboard?\rThis will be slow to load. Please do not edit \"UID\" and "
                 u"\"MaxUID\" values unless you understand what you are doing."))
    return;
  UIDDashboard = fwMakeToolPage<IfwUIDDashboard>(fwUIDDashboardClass, this)->Control();
  PageControl->AddTab(UIDManagementCaption, UIDDashboard, 115, clWhite, true);
  PageControl->SendFocusToPage(UIDManagementCaption);
}

void TfwApplicationForm::ShowDatabaseSchemaListing(TObject*) {
  if (PageControl->SendFocusToPage(SchemaListingCaption)) return;
  if (!fwAdminConfirmed(u"Open grid to show full contents of the System Framework.\r\nOnly open if you wish to review the "
                 u"existence of different objects in the system"))
    return;
  TfwDataGrid* Grid = AddGridTab(this, *PageControl, SchemaListingCaption, u"\"System Database Schema\" View");
  PageControl->PageByCaption(SchemaListingCaption)->SetImageIndex(30);
  Grid->SetSQLStr(SchemaListingSQL);
  PageControl->SendFocusToPage(SchemaListingCaption);
}

void TfwApplicationForm::ShowSystemViewGrid(TObject* Sender) {
  auto* Item = dynamic_cast<TMenuItem*>(Sender);
  if (Item == nullptr) return;
  const std::u16string Caption = Item->Caption();
  if (!PageControl->SendFocusToPage(Caption)) {
    const std::u16string View = ReplaceAllStr(ReplaceAllStr(Caption, u"View ", u"", false), u" Grid", u"", false);
    TfwDataGrid* Grid = AddGridTab(this, *PageControl, Caption, u"\"" + View + u"\" View");
    ShowTimedMessage(u"Opening Grid using SystemView: \"System_" + View + u"\"");
    Grid->SetSQLStr(u" SELECT * From \"System_" + View + u"\" ");
  }
  PageControl->SendFocusToPage(Caption);
}

}  // namespace kvr
