/*
 * Builds and runs the edit window of one business object: a toolbar, a page control whose first
 * page holds the record, and further pages for details, child grids and pictures. CreateGUI must
 * run first, since the menus, pages and viewer that the other methods use are made there;
 * LoadItems then fits buttons and pages to the record at hand. Record menus are filled when they
 * pop up, and the data buttons pass their work to the business object and switch between the
 * editing and browsing states. Audit trail, comments and links share one details viewer.
 * Notification clears fields of freed components, which is why so many methods test them for null.
 */
#include "framework/forms/fwbusobjforms.h"

#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompliterals.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwdataviewerseam.h"
#include "framework/controls/fwhtmlconverterseam.h"
#include "framework/controls/fwimagegrids.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwimagestore.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "framework/forms/fweditformsearch.h"
#include "framework/model/fwbokinds.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwimagesq.h"
#include "framework/model/fwrecentlist.h"
#include "framework/shell/fwviewerforms.h"
#include "platform/component/cmpcomponent.h"
#include "platform/data/dbtypes.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uitoolbar.h"

#include <exception>
#include <initializer_list>
#include <memory>
#include <vector>

namespace kvr {

// %s takes a comma list of quoted table names and %d the record's identity, in that order. The
// left joins keep entries whose author or status row is gone, and COALESCE stops a null change
// type or status from turning the whole joined text into null.
const std::u16string_view fwAuditTrailSQL =
    u" SELECT \r ID, \r   'ID-'+CAST(LinkID AS VARCHAR(10)) \r   + ' from <b>&nbsp;' + LinkTable + '&nbsp;</b> was "
    u"edited by: <b>&nbsp;' \r   + P.FullName as Title, \r   + '</b> ChangeType: <b>&nbsp;' + COALESCE(ChangeType, "
    u"'') + '</b><br/> ' \r   + COALESCE(S.FullName, '') as Status, \r   DateCreated \r FROM EditHistory E \r LEFT "
    u"JOIN People P ON P.ID = E.AuthorID \r LEFT JOIN Status S ON S.ID = E.StatusID \r WHERE (LinkTable IN (%s)) "
    u"AND LinkID = %d \r ORDER BY DateCreated DESC ";

// Both halves name the table as well as the identity: an identity alone matches other tables' rows.
const std::u16string_view fwCommentsFileNotesSQL =
    u"SELECT \r   ID, \r  'Comments' as LinkTable, \r  COALESCE(COALESCE('Comment: ' + Name, CAST(Memo as "
    u"VARCHAR(50))), '-Empty Comment-') as Name, \r  REPLACE(#13 WITH '<br/>' IN CAST(Memo AS VARCHAR(350))) as "
    u"Content, \r  DateCreated \rFROM Comments C \rLEFT JOIN Status S ON S.ID = C.StatusID \rLEFT JOIN People P ON "
    u"P.ID = C.AuthorID \rWHERE C.LinkID = %0:d AND C.LinkTable = :LinkTable \rUNION ALL \rSELECT \r  ID, \r  "
    u"'FileNotes' as LinkTable, \r 'FileNote ID:' + CAST(F.ID as VARCHAR(20)) + '. Entered by ' + P.FullName as "
    u"Name, \r  '<p><a HREF=\"FileName=' + REPLACE(' ' WITH #20 IN F.FileName) + '\">' + F.FileName + '</a></p>' "
    u"\r  + REPLACE(#13 WITH '<br/>' IN COALESCE(CAST(F.Memo as VARCHAR(350)), '-no memo-')) as Content, \r  "
    u"F.DateCreated \rFROM FileNotes F \r  LEFT JOIN People P ON (F.AuthorID = P.ID) \rWHERE F.LinkID = %0:d AND "
    u"F.LinkTable = :LinkTable \rORDER BY DateCreated DESC";

namespace {

constexpr int32_t BusObjFormSpacerWidth = 8;

// A caption with every " data" taken out, as the page guard reads a page's business object.
std::u16string BusObjFormPageObjectName(std::u16string Caption) {
  constexpr std::u16string_view Data = u" data";
  // The search goes on from the cut, not past it, so a repeated ending goes as well: "People data
  // data" becomes "People".
  for (size_t At = Caption.find(Data); At != std::u16string::npos; At = Caption.find(Data, At))
    Caption.erase(At, Data.size());
  return Caption;
}

// Empties a record menu before its actions are added again.
void BusObjFormClearMenu(TPopupMenu& aMenu) {
  // Items are taken from the end until the root is empty. Each one is detached before it is freed,
  // so the menu never holds a freed item; an item without an owner is only detached.
  TMenuItem& Root = aMenu.Items();
  while (Root.Count() > 0) {
    TMenuItem* Item = Root.Items(Root.Count() - 1);
    Root.Remove(Item);
    if (Item->Owner() != nullptr) Item->Free();
  }
}

}  // namespace

// ---- TfwBusObjForm ----

TfwBusObjForm::TfwBusObjForm(TComponent* AOwner, TfwBusinessObject* aBusinessObject)
    : TfwForm(AOwner, (aBusinessObject != nullptr ? aBusinessObject->GetTableName() : std::u16string()) + u"EF"),
      BusinessObject(aBusinessObject) {}

// The business object is not owned by the window: the pointer is dropped here and nothing is
// deleted.
TfwBusObjForm::~TfwBusObjForm() { BusinessObject = nullptr; }

TToolbarSpacer* TfwBusObjForm::AddGroovedSpacer() {
  auto* Spacer = Make<TToolbarSpacer>(MainToolbar);
  Spacer->SetWidth(BusObjFormSpacerWidth);
  Spacer->SetParent(MainToolbar);
  return Spacer;
}

// The order matters: the inherited part comes first because everything below uses MainToolbar, and
// the pages come last because the viewer is placed on one of them.
void TfwBusObjForm::CreateGUI() {
  TfwForm::CreateGUI();
  DebugTrace(u"\"%s\" %s: Start of BusObjForm CreateGUI", ClassName(), IniName);
  ToolbarSpacer2 = AddGroovedSpacer();
  tbDelete = MainToolbar->AddButton(u"&Delete", 2, [this](TObject* Sender) { tbDeleteClick(Sender); },
                                    u"Delete record (short-cut ALT+\"D\")");
  tbCancel = MainToolbar->AddButton(u"C&ancel", 8, [this](TObject* Sender) { tbCancelClick(Sender); },
                                    u"Cancel current changes (short-cut ALT+\"A\")");
  // Cancel and Post start disabled, as no edit is open yet; SetDataButtons turns them on once a
  // record is being changed.
  if (tbCancel != nullptr) tbCancel->SetEnabled(false);
  ToolbarSpacer3 = AddGroovedSpacer();
  tbPost = MainToolbar->AddButton(u"&Post", 6, [this](TObject* Sender) { tbPostClick(Sender); },
                                  u"Post/Save changes to database (short-cut ALT+\"P\")");
  if (tbPost != nullptr) tbPost->SetEnabled(false);
  tbNew = MainToolbar->AddButton(u"&New", 4, [this](TObject* Sender) { tbNewClick(Sender); },
                                 u"Insert new record (short-cut ALT+\"N\")");
  ToolbarSpacer1 = AddGroovedSpacer();
  // Must come before the loop below, which asks for a free notification for the audit trail button
  // too.
  AddAuditTrailButton();
  // The toolbar owns them; a descendant that frees one leaves no dangling field.
  for (TComponent* Button : {static_cast<TComponent*>(tbDelete), static_cast<TComponent*>(tbCancel),
                             static_cast<TComponent*>(tbPost), static_cast<TComponent*>(tbNew),
                             static_cast<TComponent*>(tbAuditTrail)})
    if (Button != nullptr) Button->FreeNotification(this);
  MainToolbar->SetTextOptions(0);
  // A business object can opt out of the search box through HideEditFormSearchPanel.
  if (BusinessObject != nullptr && !BusinessObject->HideEditFormSearchPanel) AddEditFormSearchPanel();

  // The drop-down menus must exist before Bind reads their pointers; a menu left null is passed
  // over.
  MainToolbar->CreateBusObjItems();
  // The handlers fill their menus at the moment of opening, so the entries fit the record then
  // shown and nothing has to be refreshed when the record changes.
  auto Bind = [this](TfwPopupMenu* Menu, void (TfwBusObjForm::*Handler)(TObject*)) {
    if (Menu != nullptr) Menu->OnPopup = [this, Handler](TObject* Sender) { (this->*Handler)(Sender); };
  };
  Bind(MainToolbar->pmNewItems, &TfwBusObjForm::pmNewItemsPopup);
  Bind(MainToolbar->pmLinkTableItems, &TfwBusObjForm::pmLinkTableItemsPopup);
  Bind(MainToolbar->pmActions, &TfwBusObjForm::pmActionsPopup);
  Bind(MainToolbar->pmRecent, &TfwBusObjForm::pmRecentPopup);
  Bind(MainToolbar->pmDashboards, &TfwBusObjForm::pmDashboardsPopup);
  Bind(MainToolbar->pmPrintReports, &TfwBusObjForm::pmPrintReportsPopup);
  Bind(MainToolbar->pmGridItems, &TfwBusObjForm::pmGridItemsPopup);

  FPageControl = Make<TfwPageControl>(this, alClient, pcsNiceColor);
  const std::u16string TableName = BusinessObject != nullptr ? BusinessObject->GetTableName() : std::u16string();
  // The caption is more than a label: PageControlChanging takes " data" off it to find the
  // business object, so "People data" leads to "People". The extension pages in LoadItems use the
  // same form.
  TTabSheet* First = FPageControl->AddTab(TableName + u" data", nullptr,
                                          BusinessObject != nullptr ? BusinessObject->ImageIndex() : -1, clNone, false);
  FPageControl->SetActivePage(First);
  // Without a target page the index passed on is -1, which PageControlChanging ignores, leaving
  // AllowChange as it came.
  FPageControl->OnChanging = [this](TObject* Sender, bool& AllowChange) {
    TTabSheet* Target = FPageControl->ChangingTo();
    PageControlChanging(Sender, Target != nullptr ? Target->PageIndex() : -1, AllowChange);
  };

  Dataviewer = fwMakeDataviewer(this, this, u"", alClient, ditIcon);
  // With no viewer there is no details page either; FDetailsPage stays null and the record panels
  // return without doing anything.
  if (Dataviewer != nullptr) {
    Dataviewer->SetStyleSheet(fwDataviewerFormStyleSheet());
    Dataviewer->SetContentType(dctMultiLine);
    FDetailsPage = FPageControl->AddTab(std::u16string(SfwDetailsPage), Dataviewer->Control(), -1, 0xFFFFFF, true);
  }
  First->SetTabVisible(true);
  DebugTrace(u"\"%s\" %s: End of BusObjForm CreateGUI", ClassName(), IniName);
}

void TfwBusObjForm::AddAuditTrailButton() {
  tbAuditTrail = MainToolbar->AddButton(u"&Audit Trail", 128, [this](TObject* Sender) { AuditTrailClick(Sender); },
                                        u"Edit history, audit trail, changes to this record");
}

// Gives the toolbar a search box, but only where the list script contains "SELECT" in capitals;
// the test is case-sensitive, and an empty script gets no box.
void TfwBusObjForm::AddEditFormSearchPanel() {
  if (BusinessObject == nullptr) return;
  const std::u16string Script = u" " + BusinessObject->GetListScript();
  if (Script.find(u"SELECT") == std::u16string::npos) return;
  const std::u16string TableName = BusinessObject->GetTableName();
  TfwToolbar* Toolbar = MainToolbar;
  SearchPanel = static_cast<TfwEditFormSearchPanel*>(MakeWith(Toolbar, [Toolbar, &TableName](TComponent*) {
    return std::make_unique<TfwEditFormSearchPanel>(Toolbar, TableName);
  }));
  // The panel is added only if the toolbar does not list it already, so it cannot appear twice.
  if (Toolbar->IndexOfToolbarControl(SearchPanel) < 0) Toolbar->AddControl(SearchPanel);
  // Lets Notification clear SearchPanel if the toolbar frees it; LoadItems tests the field before
  // using it.
  SearchPanel->FreeNotification(this);
}

// tbDeleteClick disables Delete before it closes the window, so a window shown again needs the
// button enabled here.
void TfwBusObjForm::DoShow() {
  TfwForm::DoShow();
  if (tbDelete != nullptr) tbDelete->SetEnabled(true);
}

// Sets the matching field to null when a component goes away. A new field that points to a
// component which can be freed separately needs a line here, or the null tests elsewhere would
// pass on a dangling pointer.
void TfwBusObjForm::Notification(TComponent* AComponent, TOperation Operation) {
  TfwForm::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == tbCancel) tbCancel = nullptr;
  if (AComponent == tbDelete) tbDelete = nullptr;
  if (AComponent == tbNew) tbNew = nullptr;
  if (AComponent == tbPost) tbPost = nullptr;
  if (AComponent == tbAuditTrail) tbAuditTrail = nullptr;
  if (AComponent == FPageControl) FPageControl = nullptr;
  if (AComponent == FDetailsPage) FDetailsPage = nullptr;
  if (AComponent == FImagesPage) FImagesPage = nullptr;
  if (AComponent == FHelpContext) FHelpContext = nullptr;
  if (AComponent == pmImages) pmImages = nullptr;
  if (AComponent == ImagesViewGrid) ImagesViewGrid = nullptr;
  if (AComponent == SearchPanel) SearchPanel = nullptr;
  // The viewer is reached through its own interface, so the component being removed is compared
  // with the viewer's control.
  if (Dataviewer != nullptr && AComponent == Dataviewer->Control()) Dataviewer = nullptr;
}

// The record page is the one at index 0, added first by CreateGUI; null before that or once the
// page control is gone.
TTabSheet* TfwBusObjForm::RecordPage() const {
  return FPageControl != nullptr && FPageControl->PageCount() > 0 ? FPageControl->Pages(0) : nullptr;
}

void TfwBusObjForm::ShowRecordTab() {
  if (TTabSheet* Page = RecordPage()) Page->SetTabVisible(true);
}

// The argument is ignored: the window shows its own BusinessObject whichever object is passed.
void TfwBusObjForm::LoadItems(TfwBusinessObject& aBO) {
  (void)aBO;
  LoadItems();
}

// Brings the window back to a plain state for the current record: first page active, other pages
// hidden, buttons by the actions present, extension pages by their data. Does nothing without a
// business object or page control.
void TfwBusObjForm::LoadItems() {
  if (BusinessObject == nullptr || FPageControl == nullptr) return;
  const std::u16string TableName = BusinessObject->GetTableName();
  if (BusObjByName(u"HelpItems") != nullptr) {
    // HelpContext makes the helper on first use, and SetUpDone keeps help from being added again
    // at each later load.
    TfwHelpContext* Help = HelpContext();
    if (!Help->SetUpDone) Help->AddHelp(this, TableName);
  }
  DebugTrace(u"\"%s\" %s: Start of BusObjForm LoadItems", ClassName(), IniName);
  TTabSheet* First = RecordPage();
  // The record page is made active before the others are hidden, so the active page is never one
  // of those going away.
  FPageControl->SetActivePage(First);
  // Stops at index 1, leaving the record page alone. Details, child grid and picture pages opened
  // for the former record vanish here but are not freed, and return when they are asked for again.
  for (int32_t I = FPageControl->PageCount() - 1; I >= 1; --I) {
    TTabSheet* Page = FPageControl->Pages(I);
    Page->SetVisible(false);
    Page->SetTabVisible(false);
  }
  if (TToolButton* Recent = MainToolbar->tbRecent)
    Recent->SetEnabled(BusinessObject->RecentList() != nullptr && BusinessObject->RecentList()->Count() > 0);
  auto Show = [](TToolButton* Button, bool aVisible) {
    if (Button != nullptr) Button->SetVisible(aVisible);
  };
  auto Has = [this](TfwActionType aType) { return BusinessObject->ActionsPresent(atRecord, aType); };
  // One button serves two kinds of action, so either kind is enough to show it; pmNewItemsPopup
  // fills the menu with the same two.
  Show(MainToolbar->tbNewItems, Has(atNewChild) || Has(atNewLinkTableItem));
  Show(MainToolbar->tbLinkTableItems, Has(atLinkTableGrid));
  Show(MainToolbar->tbActions, Has(atAction));
  Show(MainToolbar->tbGridItems, Has(atChildGrid));
  Show(MainToolbar->tbDashboards, Has(atDashboard));
  Show(MainToolbar->tbPrintReports, Has(atReport));
  // Only a master object has extension tables. An extension with data gets its page shown and one
  // without gets it hidden, found by the caption "<table> data".
  if (auto* Master = dynamic_cast<TfwMasterBO*>(BusinessObject)) {
    for (int32_t I = 0; I < Master->ExtensionBOList().Count(); ++I) {
      TfwBusinessObject* Extension = Master->GetExtensionBO(I);
      if (Extension == nullptr) continue;
      const std::u16string Caption = Extension->GetTableName() + u" data";
      if (Extension->DataPresent()) FPageControl->ShowPage(Caption, false);
      else FPageControl->HidePage(Caption);
    }
    // The pages just shown must not take over from the record, so its tab is made visible and
    // active again.
    ShowRecordTab();
    FPageControl->SetActivePage(First);
  }
  // The search box follows the record shown.
  if (SearchPanel != nullptr) SearchPanel->SetID(BusinessObject->ID());
  // Runs last, so a handler finds the pages and buttons settled and can still change them.
  if (OnLoadItems) OnLoadItems(this);
  DebugTrace(u"\"%s\" %s: End of BusObjForm LoadItems", ClassName(), IniName);
}

// The query is ignored here, as this class keeps no data layout to bind it to.
void TfwBusObjForm::SetLayoutDataset(TfwLiveQuery* aDataset) { (void)aDataset; }

void TfwBusObjForm::UnparentedBounds(int32_t& aTop, int32_t& aLeft, int32_t& aHeight, int32_t& aWidth) const {
  aTop = Top();
  aLeft = Left();
  aHeight = Height();
  aWidth = Width();
}

// True means an edit is open: Cancel and Post are enabled, New and Delete disabled. False reverses
// all four. A button that a descendant has freed is skipped.
void TfwBusObjForm::SetDataButtons(bool aEnabled) {
  if (tbCancel != nullptr) tbCancel->SetEnabled(aEnabled);
  if (tbPost != nullptr) tbPost->SetEnabled(aEnabled);
  if (tbNew != nullptr) tbNew->SetEnabled(!aEnabled);
  if (tbDelete != nullptr) tbDelete->SetEnabled(!aEnabled);
}

// ---- Menus ----

void TfwBusObjForm::FillRecordMenu(TfwPopupMenu* aMenu, std::initializer_list<TfwActionType> aTypes,
                                   bool aSeparated) {
  if (aMenu == nullptr || BusinessObject == nullptr) return;
  // Emptying first keeps entries from piling up each time the menu opens.
  BusObjFormClearMenu(*aMenu);
  bool First = true;
  for (TfwActionType Type : aTypes) {
    // The spacer goes before each kind but the first: the New menu reads child items, spacer, link
    // table items. It is added even when the kind before it gave no entries.
    if (aSeparated && !First) aMenu->AddSpacer();
    BusinessObject->AssignActions(*aMenu, Type, atRecord);
    First = false;
  }
}

void TfwBusObjForm::pmActionsPopup(TObject* Sender) {
  (void)Sender;
  FillRecordMenu(MainToolbar->pmActions, {atAction}, false);
}

void TfwBusObjForm::pmDashboardsPopup(TObject* Sender) {
  (void)Sender;
  FillRecordMenu(MainToolbar->pmDashboards, {atDashboard, atWorkSurface}, false);
}

void TfwBusObjForm::pmGridItemsPopup(TObject* Sender) {
  (void)Sender;
  FillRecordMenu(MainToolbar->pmGridItems, {atChildGrid}, false);
}

void TfwBusObjForm::pmLinkTableItemsPopup(TObject* Sender) {
  (void)Sender;
  FillRecordMenu(MainToolbar->pmLinkTableItems, {atLinkTableGrid}, false);
}

void TfwBusObjForm::pmNewItemsPopup(TObject* Sender) {
  (void)Sender;
  FillRecordMenu(MainToolbar->pmNewItems, {atNewChild, atNewLinkTableItem}, true);
}

void TfwBusObjForm::pmRecentPopup(TObject* Sender) {
  (void)Sender;
  TfwPopupMenu* Menu = MainToolbar->pmRecent;
  if (Menu == nullptr) return;
  BusObjFormClearMenu(*Menu);
  if (TfwRecentList* Recent = BusinessObject->RecentList()) Recent->AssignList(*Menu, true);
  Menu->AddSpacer();
  // The entry captures the business object itself rather than the window, so its click does not go
  // through the window's field.
  TfwBusinessObject* BO = BusinessObject;
  Menu->AddItem(FormatValues(SfwRecentSearchItem, BO->GetTableName()), [BO](TObject* S) { BO->RecordSearch(S); },
                u"", 177, true);
}

void TfwBusObjForm::pmPrintReportsPopup(TObject* Sender) {
  (void)Sender;
  FillRecordMenu(MainToolbar->pmPrintReports, {atReport}, false);
}

// ---- Data buttons ----

void TfwBusObjForm::tbNewClick(TObject* Sender) {
  (void)Sender;
  // Insert comes before the hint is built, so the hint reads the identity held after the insert.
  BusinessObject->Insert();
  SetDataButtons(true);
  Application().SetHint(FormatValues(SfwNewRecordInserted, BusinessObject->ID(), BusinessObject->GetTableName()));
}

void TfwBusObjForm::tbPostClick(TObject* Sender) {
  (void)Sender;
  // If Post raises an error, the next line is not reached: Post and Cancel stay enabled and the
  // user can correct the record or drop the changes.
  BusinessObject->Post();
  SetDataButtons(false);
  Application().SetHint(std::u16string(SfwRecordPosted));
}

void TfwBusObjForm::tbCancelClick(TObject* Sender) {
  (void)Sender;
  // During a test run the question is skipped and the changes are cancelled at once, so no dialog
  // waits for an answer.
  const bool Testing = DBObject() != nullptr && DBObject()->TestingUnderway;
  if (Testing || Dialogs().MessageDlgDefault(std::u16string(SfwCancelChangesQuestion), mtConfirmation,
                                   TMsgDlgButtons{mbYes, mbNo}, mbYes) == mrYes) {
    BusinessObject->Cancel();
    SetDataButtons(false);
  }
  // No keeps the changes and the buttons that post or drop them.
}

void TfwBusObjForm::tbDeleteClick(TObject* Sender) {
  (void)Sender;
  // When Delete returns false, the window stays open with its buttons unchanged.
  if (!BusinessObject->Delete()) return;
  // SetDataButtons does not fit here: after a deletion Delete must be off too, which leaves only
  // New enabled. DoShow turns Delete on again.
  if (tbCancel != nullptr) tbCancel->SetEnabled(false);
  if (tbDelete != nullptr) tbDelete->SetEnabled(false);
  if (tbPost != nullptr) tbPost->SetEnabled(false);
  if (tbNew != nullptr) tbNew->SetEnabled(true);
  Close();
}

void TfwBusObjForm::tbCloseClick(TObject* Sender) {
  if (PostBeforeClose()) TfwForm::tbCloseClick(Sender);
}

// Posts a pending edit or insert and tells whether the window may close. In any other state there
// is nothing to save and the answer is true.
bool TfwBusObjForm::PostBeforeClose() {
  if (BusinessObject == nullptr) return true;
  const uint8_t State = BusinessObject->State();
  if (State != dsEdit && State != dsInsert) return true;
  try {
    BusinessObject->Post();
  } catch (const std::exception& E) {
    // A failed post is shown to the user and keeps the window open, so the unsaved changes are not
    // lost.
    ShowMessage(std::u16string(SfwUnableToClose) + fwErrorText(E));
    return false;
  }
  return true;
}

// Decides whether the user may open a page. The user's level must be at least that of the business
// object named by the caption: with an object level of 100, a user at 100 gets in and one at 99
// does not. A caption that names no business object leaves AllowChange untouched.
void TfwBusObjForm::PageControlChanging(TObject* Sender, int32_t aNewIndex, bool& AllowChange) {
  (void)Sender;
  if (FPageControl == nullptr || aNewIndex < 0 || aNewIndex >= FPageControl->PageCount()) return;
  TfwBusinessObject* BO = BusObjByName(BusObjFormPageObjectName(FPageControl->Pages(aNewIndex)->Caption()));
  if (BO != nullptr) AllowChange = TfwBusinessObject::UserSecurityLevel() >= BO->SecurityLevel();
}

void TfwBusObjForm::ShowMapClick(TObject* Sender) {
  (void)Sender;
  ShowMessage(std::u16string(SfwShowMapNotice));
}

void TfwBusObjForm::FocusOnFirstPage() {
  TTabSheet* First = RecordPage();
  if (First == nullptr) return;
  First->SetTabVisible(true);
  FPageControl->SetActivePage(First);
  try {
    SetActiveControl(nullptr);
    SelectNext(true);
  } catch (const std::exception&) {
    // A window that cannot take the focus yet keeps it where it is.
  }
}

// ---- Record panels ----

void TfwBusObjForm::FocusDetailsPage(int32_t aImageIndex) {
  if (FDetailsPage == nullptr) return;
  // The picture is set only while the tab is hidden, so a page already open keeps the one it has;
  // -1 leaves the picture alone in either case. LoadItems hides the tab, so the next panel opened
  // can set it anew.
  if (!FDetailsPage->TabVisible() && aImageIndex >= 0) FDetailsPage->SetImageIndex(aImageIndex);
  FDetailsPage->SetTabVisible(true);
  FPageControl->SetActivePage(FDetailsPage);
}

void TfwBusObjForm::AuditTrailClick(TObject* Sender) {
  (void)Sender;
  if (Dataviewer == nullptr || BusinessObject == nullptr) return;
  FocusDetailsPage(33);
  Dataviewer->SetTitle(std::u16string(SfwAuditTrailTitle) + BusinessObject->FullName());
  Dataviewer->SetTableName(u"EditHistory");
  // The statement tests LinkTable with IN, so edits logged under any of the object's table names
  // are listed together.
  Dataviewer->Execute(FormatValues(fwAuditTrailSQL, BusinessObject->TableNamesSQLStr(), BusinessObject->ID()));
  ShowRecordTab();
}

void TfwBusObjForm::ShowCommentsFileNotes(const std::u16string& aTitle) {
  if (Dataviewer == nullptr || BusinessObject == nullptr) return;
  FocusDetailsPage(-1);
  Dataviewer->SetTitle(aTitle);
  // The placeholder occurs in both halves of the union and both are replaced: identity 42 gives
  // "C.LinkID = 42" and "F.LinkID = 42".
  std::u16string SQL = ReplaceAllStr(fwCommentsFileNotesSQL, u"%0:d", IntToStr(BusinessObject->ID()), false);
  // The colon is part of the text searched for, so the column names stay as they are: "C.LinkTable
  // = :LinkTable" becomes "C.LinkTable = 'People'".
  SQL = ReplaceAllStr(SQL, u":LinkTable", TKVRSQLLiterals::QuotedSQLStr(BusinessObject->GetTableName()), false);
  Dataviewer->Execute(SQL);
  ShowRecordTab();
}

void TfwBusObjForm::ShowLinks(const std::u16string& aTitle, const std::u16string& aSQLStr) {
  if (Dataviewer == nullptr || BusinessObject == nullptr) return;
  FocusDetailsPage(-1);
  // The viewer is shared, so the table name and link set by an earlier panel are cleared; a links
  // page does not belong to a single table.
  Dataviewer->SetTableName(u"");
  Dataviewer->SetLink(u"", -1);
  // The record's links statements name the identity by position ("%0:d") or in order ("%d").
  const std::u16string ID = IntToStr(BusinessObject->ID());
  // The positional form is replaced first, then FormatValues fills a plain "%d" that remains. With
  // identity 42, both "LinkID = %0:d" and "LinkID = %d" end as "LinkID = 42".
  const std::u16string SQL = FormatValues(ReplaceAllStr(aSQLStr, u"%0:d", ID, false), ID);
  if (std::optional<std::u16string> Page = fwLinksSQLToHTML(SQL, aTitle)) Dataviewer->SetContent(*Page);
  ShowRecordTab();
}

void TfwBusObjForm::ShowLinkTableChildRecordsDetails(const std::u16string& aTableName, const std::u16string& aTitle,
                                                     const std::u16string& aSQLStr) {
  if (Dataviewer == nullptr || BusinessObject == nullptr) return;
  FocusDetailsPage(-1);
  const int32_t ID = BusinessObject->ID();
  if (BusObjByName(aTableName) != nullptr) Dataviewer->SetTableName(aTableName);
  Dataviewer->SetTitle(aTitle);
  // This record is named as the parent only when the child table has a business object of its own;
  // otherwise the parent table is left empty. Table, title and link are set before Execute runs
  // the statement.
  Dataviewer->SetLink(BusObjByName(aTableName) != nullptr ? BusinessObject->GetTableName() : std::u16string(), ID);
  Dataviewer->Execute(FormatValues(aSQLStr, ID));
  ShowRecordTab();
}

// Looks only at the controls placed directly on the page and returns the first child grid; null
// when the page or the grid is missing.
TfwChildDataGrid* TfwBusObjForm::ChildGridOnPage(std::u16string_view aCaption) const {
  TTabSheet* Page = FPageControl != nullptr ? FPageControl->PageByCaption(aCaption) : nullptr;
  if (Page == nullptr) return nullptr;
  for (int32_t I = 0; I < Page->ControlCount(); ++I)
    if (auto* Grid = dynamic_cast<TfwChildDataGrid*>(Page->Controls(I))) return Grid;
  return nullptr;
}

// Shows the child records on a page of their own, one page per child table. The first call builds
// the grid; later calls find it by the page caption and run it again for the current identity.
void TfwBusObjForm::ShowChildGrid(const std::u16string& aSendingTableName, const std::u16string& aChildTableName,
                                  const std::u16string& aSQLStr) {
  if (FPageControl == nullptr || BusinessObject == nullptr) return;
  const std::u16string Caption = aChildTableName + std::u16string(SfwChildGridPageSuffix);
  // A grid that exists already keeps the statement it was made with, so aSQLStr counts only on the
  // first call for a child table.
  if (TfwChildDataGrid* Grid = ChildGridOnPage(Caption)) {
    FPageControl->SendFocusToPage(Caption);
    Grid->Execute(BusinessObject->ID());
    ShowRecordTab();
    return;
  }
  auto* Grid = Make<TfwChildDataGrid>(this);
  Grid->SetSQLStr(aSQLStr);
  // Both table names go into the settings name, so a child table shown under two different parents
  // keeps separate grid settings.
  Grid->SetIniName(aSendingTableName + aChildTableName + u"ChildGrid");
  Grid->SetTableName(aChildTableName);
  // A child table without a business object still gets its page, only without a picture or colour.
  TfwBusinessObject* Child = BusObjByName(aChildTableName);
  TTabSheet* Page = FPageControl->AddTab(Caption, Grid, Child != nullptr ? Child->ImageIndex() : -1, clNone, false);
  FPageControl->SendFocusToPage(Caption);
  if (Child != nullptr) Page->SetColor(Child->Color);
  Grid->Execute(BusinessObject->ID());
  ShowRecordTab();
}

// ---- Pictures ----

void TfwBusObjForm::AddImagesViewerButton() {
  // The menu doubles as the mark that the button was added, so a second call does nothing.
  if (pmImages != nullptr) return;
  pmImages = Make<TfwPopupMenu>(this);
  MainToolbar->AddDropButton(std::u16string(SfwImagesPage), 56, pmImages, u"Click to show associated pictures/images");
  pmImages->AddItem(u"Add One or More Images from disk", [this](TObject* S) { AddImagesClick(S); }, u"", 58, true);
  pmImages->AddItem(u"Show Images Grid", [this](TObject* S) { ShowImagesGridClick(S); }, u"", 24, true);
  pmImages->AddItem(u"Paste Current Clipboard-content into a New Image", [this](TObject* S) { PasteImageClick(S); },
                    u"", 12, true);
}

void TfwBusObjForm::CreateImagesViewGrid() {
  // Makes the grid and its page once. Notification clears ImagesViewGrid if the grid is freed, and
  // the next call then builds another.
  if (ImagesViewGrid != nullptr || FPageControl == nullptr) return;
  ImagesViewGrid = Make<TfwImagesViewGrid>(this);
  FImagesPage = FPageControl->AddTab(std::u16string(SfwImagesPage), ImagesViewGrid, 88, 0xFFFFFF, true);
  if (ImagesViewGrid->btnHide != nullptr)
    ImagesViewGrid->btnHide->OnClick = [this](TObject* Sender) { HideImagesClick(Sender); };
  ImagesViewGrid->LinkTable = BusinessObject != nullptr ? BusinessObject->GetTableName() : std::u16string();
}

void TfwBusObjForm::ShowImagesGridClick(TObject* Sender) {
  (void)Sender;
  if (BusinessObject == nullptr) return;
  CreateImagesViewGrid();
  // Still null when there is no page control to put the grid on.
  if (ImagesViewGrid == nullptr) return;
  ImagesViewGrid->SetVisible(true);
  // Runs at every click, so a grid made for an earlier record is loaded with the pictures of the
  // present one.
  ImagesViewGrid->Execute(BusinessObject->ID());
  FPageControl->SendFocusToPage(SfwImagesPage);
  ShowRecordTab();
}

void TfwBusObjForm::AddImagesClick(TObject* Sender) {
  // Showing the grid first makes sure that it exists and is loaded for this record before the
  // import starts.
  ShowImagesGridClick(Sender);
  if (ImagesViewGrid == nullptr) return;
  TfwBusinessObject* Images = BusObjByName(u"Images");
  // An open Images window has its editing ended before it is closed, and both happen before the
  // import.
  if (Images != nullptr && Images->Visible()) {
    Images->StopEditing();
    Images->HolderForm()->Close();
  }
  ImagesViewGrid->ImportClick();
}

void TfwBusObjForm::PasteImageClick(TObject* Sender) {
  (void)Sender;
  if (BusinessObject == nullptr) return;
  // Owned by a holder of its own, so that it goes in every case.
  std::unique_ptr<TComponent> Holder = std::make_unique<TComponent>(nullptr);
  IfwImageDBProcessor* Store = NewImageDBProcessor(Holder.get());
  if (Store == nullptr) {
    ShowMessage(std::u16string(SfwNoImageStore));
    return;
  }
  // The table and identity must be set before the paste, since they tell the store which record
  // the new picture belongs to.
  Store->SetLinkTable(BusinessObject->GetTableName());
  Store->SetLinkID(BusinessObject->ID());
  const int32_t NewID = Store->PasteImageFromClipboard();
  // The Images object moves to the new picture only for an identity above 1; any lower result
  // leaves it where it is.
  if (NewID > 1)
    if (TfwBusinessObject* Images = BusObjByName(u"Images")) Images->SetID(NewID);
}

void TfwBusObjForm::HideImagesClick(TObject* Sender) {
  (void)Sender;
  // The record page takes over before the picture page is hidden, and the grid's data is closed
  // last, when it is out of sight. The grid itself is kept for the next showing.
  FocusOnFirstPage();
  if (FPageControl != nullptr) FPageControl->HidePage(SfwImagesPage);
  if (ImagesViewGrid != nullptr) ImagesViewGrid->CloseData();
}

// Made on first use and owned by the window. Notification clears the field if the helper is freed,
// so a later call makes a new one.
TfwHelpContext* TfwBusObjForm::HelpContext() {
  if (FHelpContext == nullptr) FHelpContext = Make<TfwHelpContext>(this);
  return FHelpContext;
}

// ---- Module ----

void BusObjFormsInitialization() { DebuggerOutput(u"uFrameworkForms Initialization"); }

void BusObjFormsFinalization() { DebuggerOutput(u"uFrameworkForms finalization"); }

}  // namespace kvr
