/*
 * Builds and runs the edit window of a business object: a coloured toolbar, a layout of the
 * record's fields, optional summaries, a page for each extension table of a master record, and
 * menus for extension rows and links. CreateGUI makes the controls, but a layout gets its dataset
 * only once that query is open, so LoadItems binds the late ones. LoadSettings runs the
 * custom-control step, which happens once per window, before it loads the arrangements of bound
 * layouts. Menu items carry their target as a tag (extension index) or in their caption (link
 * table), and the click handlers read it back. The derived windows add record commands as actions
 * and a combined editor for a link's table and identity.
 */
#include "framework/forms/fwbolayoutforms.h"

#include <exception>
#include <string>
#include <vector>

#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompliterals.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwshortcutlinks.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "framework/forms/fwbolayoutvocab.h"
#include "framework/forms/fwfieldlayouts.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbocommands.h"
#include "framework/model/fwbokinds.h"
#include "framework/model/fwbolist.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbtypes.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/layout/uilayout.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uitoolbar.h"

namespace kvr {

namespace {

constexpr TColor BOLayoutToolbarColor = 0xF5B4C8;
// Tabs are found by caption, so adding, showing, hiding and summary placement must all build it
// with this suffix: the table Orders has the page "Orders data".
constexpr std::u16string_view BOLayoutDataSuffix = u" data";

// The table an "Add link" item names, empty for another item.
std::u16string BOLayoutLinkTarget(std::u16string_view aCaption) {
  // The caption is the only place where a link item keeps its table. Both pieces must match the
  // text SfwAddLinkItem formats, or pmLinksPopup and AddLinkClick no longer recognise the item.
  const std::u16string_view Prefix = u"Add link to currently open \"";
  const std::u16string_view Suffix = u"\" record";
  // The length test comes first because the sizes are unsigned: for a short caption the
  // subtraction in the suffix test would wrap round. Testing against the sum also stops prefix and
  // suffix from sharing the same quote.
  if (aCaption.size() < Prefix.size() + Suffix.size() || aCaption.substr(0, Prefix.size()) != Prefix ||
      aCaption.substr(aCaption.size() - Suffix.size()) != Suffix)
    return {};
  // For Orders the caption has 42 characters; less 28 for the prefix and 8 for the suffix, 6
  // remain. A caption with nothing between the quotes gives an empty name and so counts as another
  // item.
  return std::u16string(aCaption.substr(Prefix.size(), aCaption.size() - Prefix.size() - Suffix.size()));
}

// A new row counts as editing just as a changed one does. The window uses this to see whether an
// Insert took effect and whether closing happens with an edit open.
bool BOLayoutEditing(TfwBusinessObject& aBO) {
  const uint8_t State = aBO.State();
  return State == dsEdit || State == dsInsert;
}

}  // namespace

// Throws instead of returning null because the constructor passes the result on while initialising
// its base class; a wrong owner therefore fails before the window's own setup starts.
TfwBusinessObject& EditFormBusinessObject(TComponent* aOwner) {
  auto* BO = dynamic_cast<TfwBusinessObject*>(aOwner);
  if (BO == nullptr) throw EComponentError(u"A business object's edit window is made by its business object");
  return *BO;
}

// ---- TfwBusObjDBLayoutForm ----

TfwBusObjDBLayoutForm::TfwBusObjDBLayoutForm(TComponent* aBusinessObject)
    : TfwBusObjForm(aBusinessObject, &EditFormBusinessObject(aBusinessObject)) {
  MainToolbar->SetColor(BOLayoutToolbarColor);
  SetBorderIcons(TBorderIcons{biSystemMenu});
  OnJustBeforeShow = [this](TObject* Sender) { JustBeforeShow(Sender); };
  // Ties the window to the main form for stacking. The second test covers the case where this
  // window is itself the main form and would become its own popup parent.
  if (TCustomForm* Main = Application().MainForm(); Main != nullptr && Main != this) SetPopupParent(Main);
  FShowShortcutLinksBar = BusinessObject->ShowShortcutLinksBar;
  MainToolbar->OnRequestPopOut = [this](TObject* Sender) { RequestPopOut(Sender); };
}

// Empties the list of layout pointers before the base destructor takes the window apart.
TfwBusObjDBLayoutForm::~TfwBusObjDBLayoutForm() {
  DetailsLayoutList.Clear();
}

// Layouts, menus and the links bar can be destroyed before the window. Clearing the pointers here
// is what makes the null tests in the other methods meaningful; a new control kept in a field
// needs a line here too.
void TfwBusObjDBLayoutForm::Notification(TComponent* AComponent, TOperation Operation) {
  TfwBusObjForm::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == DataLayout) DataLayout = nullptr;
  if (AComponent == SummaryLayout) SummaryLayout = nullptr;
  if (AComponent == pmDelete) pmDelete = nullptr;
  if (AComponent == pmDetailLayouts) pmDetailLayouts = nullptr;
  if (AComponent == pmLinks) pmLinks = nullptr;
  if (AComponent == FShortcutLinksBar) FShortcutLinksBar = nullptr;
  // Runs from the end, because deleting an entry moves the later ones down and a forward loop
  // would skip the one after it.
  for (int32_t I = DetailsLayoutList.Count() - 1; I >= 0; --I)
    if (DetailsLayoutList.Objects(I) == AComponent) DetailsLayoutList.Delete(I);
}

// The order matters: the base call comes before the page and toolbar are used, and DataLayout must
// exist before AddSummaryLayout, which returns at once without it and takes its master data source
// from it.
void TfwBusObjDBLayoutForm::CreateGUI() {
  TfwBusObjForm::CreateGUI();
  const std::u16string TableName = BusinessObject->GetTableName();
  TTabSheet* Page = RecordPage();
  DataLayout = Make<TfwBusObjDBLayout>(this, TableName);
  // Without a record page the layout is placed directly in the window.
  DataLayout->SetParent(Page != nullptr ? static_cast<TWinControl*>(Page) : this);
  DataLayout->SetAlign(alClient);
  if (Page != nullptr) Page->SetColor(BusinessObject->Color);
  // A closed query has no fields to build the layout from: it is bound when a record is shown.
  BindOpenLayouts();
  AddSummaryLayout(TableName, BusinessObject->SummaryScript());
  if (auto* Master = dynamic_cast<TfwMasterBO*>(BusinessObject);
      Master != nullptr && Master->ExtensionBOList().Count() > 0) {
    // Only a master with at least one extension gets the extension pages and the two menus; other
    // records keep the plain Delete button.
    AddDetailLayouts();
    AddDeleteMenu();
  }
  AddLinksMenu();
}

// Returns just the layouts bound by this call. One that already has a dataset is passed over, so
// calling again is harmless and LoadItems loads an arrangement only for the newcomers.
std::vector<TfwBusObjDBLayout*> TfwBusObjDBLayoutForm::BindOpenLayouts() {
  std::vector<TfwBusObjDBLayout*> Bound;
  const auto Bind = [&Bound](TfwBusObjDBLayout* aLayout, TfwBusinessObject* aBO) {
    if (aLayout == nullptr || aBO == nullptr || aLayout->Dataset() != nullptr) return;
    TfwLiveQuery* Q = aBO->Dataset();
    // A query that is missing or closed leaves its layout unbound, to be tried again at the next
    // call.
    if (Q == nullptr || !Q->Active()) return;
    aLayout->SetDataset(Q);
    Bound.push_back(aLayout);
  };
  Bind(DataLayout, BusinessObject);
  // The list's string is the table name AddDetailLayouts stored, and it is the key by which the
  // extension's business object is found again.
  for (int32_t I = 0; I < DetailsLayoutList.Count(); ++I)
    Bind(GetDetailsLayout(I), BusObjByName(DetailsLayoutList.Strings(I)));
  return Bound;
}

// Until the custom-control step has run nothing is bound here; LoadSettings then takes care of the
// layouts CreateGUI could bind. The base call comes last so that it meets the layouts already
// bound.
void TfwBusObjDBLayoutForm::LoadItems() {
  // Layouts bound after the first show load their arrangements now.
  if (RTTIMethodsLoaded)
    for (TfwBusObjDBLayout* Layout : BindOpenLayouts()) Layout->LoadSettings();
  TfwBusObjForm::LoadItems();
}

// Replaces whatever dataset the record layout has, unlike BindOpenLayouts, which leaves a bound
// layout alone.
void TfwBusObjDBLayoutForm::SetLayoutDataset(TfwLiveQuery* aDataset) {
  if (DataLayout != nullptr) DataLayout->SetDataset(aDataset);
}

// ---- Summary and extension pages ----

void TfwBusObjDBLayoutForm::AddSummaryLayout(const std::u16string& aTableName,
                                             const std::u16string& aSummaryScript) {
  // A blank script means the table has no summary. The record layout is required because both the
  // data source and the starting identity come from it.
  if (Trim(aSummaryScript).empty() || DataLayout == nullptr) return;
  // The own table names the record shown, on the extension pages too.
  const std::u16string Token = u"[BO " + BusinessObject->GetTableName() + u"]";
  // In a window for Orders the text "[BO Orders]" gives way to the identity placeholder, and an
  // extension's script must use that same token, not one with its own table name.
  const std::u16string SQL = ReplaceAllStr(aSummaryScript, Token, fwSummaryIDPlaceholder, true);
  auto* Summary = Make<TfwReadOnlyDBLayout>(this, aTableName + u"RO", SQL, u"ID");
  Summary->SetMasterDatasource(DataLayout->Datasource);
  TWinControl* Host = this;
  // The summary goes on the page of its own table if there is one, otherwise straight into the
  // window.
  if (PageControl() != nullptr)
    if (TTabSheet* Page = PageControl()->PageByCaption(aTableName + std::u16string(BOLayoutDataSuffix)))
      Host = Page;
  auto* Splitter = Make<TfwSplitter>(Host, alBottom);
  Summary->SetParent(Host);
  Summary->SetAlign(alBottom);
  Summary->SetHeight(100);
  Splitter->SetTop(Height() - 120);
  Summary->SetHeight(200);
  // The identity is read from the main record even for an extension's summary, to fit the token
  // replaced above. With no dataset, a closed one or a null ID the summary starts at 0.
  TDataSet* Record = DataLayout->DataSet();
  TField* ID = Record != nullptr && Record->Active() ? Record->FindField(u"ID") : nullptr;
  Summary->SetID(ID != nullptr && !ID->IsNull() ? ID->AsInteger() : 0);
  // Controls aligned to the same edge are stacked by their Top. In a window 600 high the splitter
  // is asked to sit at 480; if the summary ended at 470, it is moved to 492 and aligned again,
  // which puts the splitter above it.
  if (Splitter->Top() > Summary->Top()) {
    // The splitter belongs above the summary.
    Summary->SetTop(Splitter->Top() + 12);
    Summary->SetAlign(alBottom);
  }
  // Only the summary of the window's own table is remembered in the field; those of extensions
  // stay on their pages without a pointer here.
  if (aTableName == BusinessObject->GetTableName()) SummaryLayout = Summary;
}

// Returns null for a business object that is not a master and for an index out of range, so menu
// tags can be passed in without a check by the caller.
TfwBusinessObject* TfwBusObjDBLayoutForm::ExtensionAt(int32_t Index) const {
  auto* Master = dynamic_cast<TfwMasterBO*>(BusinessObject);
  if (Master == nullptr || Index < 0 || Index >= Master->ExtensionBOList().Count()) return nullptr;
  return Master->GetExtensionBO(Index);
}

void TfwBusObjDBLayoutForm::AddDetailLayouts() {
  auto* Master = dynamic_cast<TfwMasterBO*>(BusinessObject);
  // Extension layouts live on tabs, so without a page control neither the pages nor the menu that
  // adds data are made.
  if (Master == nullptr || PageControl() == nullptr) return;
  pmDetailLayouts = Make<TfwPopupMenu>(this);
  pmDetailLayouts->SetImages(ImageResources().FrameworkImageList);
  pmDetailLayouts->OnPopup = [this](TObject* Sender) { pmDetailLayoutsPopup(Sender); };
  MainToolbar->AddDropButton(std::u16string(SfwDetailDataButton), 40, pmDetailLayouts,
                             u"Add Data for " + Master->ExtensionBOList().CommaText() +
                                 u" to the current record (short-cut ALT+\"T\")");
  MainToolbar->MoveTo(SfwDetailDataButton, 1);
  for (int32_t I = 0; I < Master->ExtensionBOList().Count(); ++I) {
    TfwBusinessObject* Extension = Master->GetExtensionBO(I);
    if (Extension == nullptr) continue;
    const std::u16string Table = Extension->GetTableName();
    TMenuItem* Item = pmDetailLayouts->AddItem(
        std::u16string(SfwAddDataFor) + Table, [this](TObject* Sender) { AddDetailDataClick(Sender); }, u"",
        Extension->ImageIndex(), true);
    // The tag holds the extension's index, not the item's position. The two differ once a null
    // extension has been skipped: if extension 0 is missing, the first item carries tag 1.
    Item->SetTag(I);
    TTabSheet* Page = PageControl()->AddTab(Table + std::u16string(BOLayoutDataSuffix), nullptr,
                                            Extension->ImageIndex(), Extension->Color, false);
    // A component name must be a valid identifier, so the table name is stripped first: "Order
    // Lines" gives "OrderLinesEF".
    Page->SetName(FrameworkFunctions()->RemoveSpacesCommasStops(Table) + u"EF");
    auto* Layout = Make<TfwBusObjDBLayout>(this, u"DataLayout" + Table);
    Layout->SetParent(Page);
    Layout->SetAlign(alClient);
    // Stored under the table name, which BindOpenLayouts uses to look up the business object.
    DetailsLayoutList.Add(Table, Layout);
    // An extension shares its master's window; this makes it so when it has none yet.
    if (Extension->HolderForm() != this) Extension->SetHolderForm(this);
    // Comes after AddTab, because the summary searches for its host page by caption.
    AddSummaryLayout(Table, Extension->SummaryScript());
  }
  // CreateGUI's own call ran while the list was still empty, so extension layouts whose queries
  // are already open are bound here.
  BindOpenLayouts();
}

void TfwBusObjDBLayoutForm::AddDeleteMenu() {
  auto* Master = dynamic_cast<TfwMasterBO*>(BusinessObject);
  if (Master == nullptr) return;
  pmDelete = Make<TfwPopupMenu>(this);
  pmDelete->SetImages(ImageResources().FrameworkImageList);
  pmDelete->OnPopup = [this](TObject* Sender) { pmDeletePopup(Sender); };
  for (int32_t I = 0; I < Master->ExtensionBOList().Count(); ++I) {
    TfwBusinessObject* Extension = Master->GetExtensionBO(I);
    if (Extension == nullptr) continue;
    TMenuItem* Item = pmDelete->AddItem(
        std::u16string(SfwDeleteExtension) + Extension->GetTableName(),
        [this](TObject* Sender) { DeleteDetailDataClick(Sender); }, u"", Extension->ImageIndex(), true);
    // The extension's index again, for the same reason as in the menu that adds data;
    // DeleteDetailDataClick resolves it through ExtensionAt.
    Item->SetTag(I);
  }
  // The button may be absent. When present it offers the menu both from its drop-down arrow and as
  // its popup menu.
  if (tbDelete != nullptr) {
    tbDelete->SetStyle(tsDropDown);
    tbDelete->SetDropDownMenu(pmDelete);
    kvr::SetPopupMenu(tbDelete, pmDelete);
  }
}

// The cast is unchecked and relies on AddDetailLayouts putting nothing but TfwBusObjDBLayout
// objects into the list.
TfwBusObjDBLayout* TfwBusObjDBLayoutForm::GetDetailsLayout(int32_t Index) const {
  if (Index < 0 || Index >= DetailsLayoutList.Count()) return nullptr;
  return static_cast<TfwBusObjDBLayout*>(DetailsLayoutList.Objects(Index));
}

// One routine serves both menus. The add menu passes false and so enables the extensions that have
// no row yet; the delete menu passes true and enables those that have one. With a row in A but not
// in B, only B can be added and only A deleted.
void TfwBusObjDBLayoutForm::EnableExtensionItems(TfwPopupMenu* aMenu, bool aWithRow) {
  if (aMenu == nullptr) return;
  TMenuItem& Root = aMenu->Items();
  if (BusinessObject->ID() > 0) {
    for (int32_t I = 0; I < Root.Count(); ++I) {
      TfwBusinessObject* Extension = ExtensionAt(static_cast<int32_t>(Root.Items(I)->Tag()));
      Root.Items(I)->SetEnabled(Extension != nullptr && Extension->DataPresent() == aWithRow);
    }
    return;
  }
  // Without a positive identity the master row has nothing an extension row could refer to, so the
  // user is told to post first and all items are disabled.
  ShowMessage(std::u16string(SfwPostMasterFirst));
  for (int32_t I = 0; I < Root.Count(); ++I) Root.Items(I)->SetEnabled(false);
}

void TfwBusObjDBLayoutForm::pmDetailLayoutsPopup(TObject* Sender) {
  (void)Sender;
  EnableExtensionItems(pmDetailLayouts, false);
}

void TfwBusObjDBLayoutForm::pmDeletePopup(TObject* Sender) {
  (void)Sender;
  EnableExtensionItems(pmDelete, true);
}

void TfwBusObjDBLayoutForm::AddDetailDataClick(TObject* Sender) {
  auto* Item = dynamic_cast<TComponent*>(Sender);
  auto* Master = dynamic_cast<TfwMasterBO*>(BusinessObject);
  if (Item == nullptr || Master == nullptr) return;
  const int32_t Index = static_cast<int32_t>(Item->Tag());
  TfwBusinessObject* Extension = ExtensionAt(Index);
  if (Extension == nullptr) return;
  // The page is brought up only when the insert reports success; a refused insert leaves the pages
  // as they were.
  if (Master->InsertDetailRecord(Index, Master->ID()) && PageControl() != nullptr)
    PageControl()->ShowPage(Extension->GetTableName() + std::u16string(BOLayoutDataSuffix), false);
}

void TfwBusObjDBLayoutForm::DeleteDetailDataClick(TObject* Sender) {
  auto* Item = dynamic_cast<TComponent*>(Sender);
  if (Item == nullptr) return;
  TfwBusinessObject* Extension = ExtensionAt(static_cast<int32_t>(Item->Tag()));
  if (Extension == nullptr) return;
  // A deletion that returns false, for instance because it did not go through, keeps the page with
  // its row in view.
  if (Extension->Delete() && PageControl() != nullptr)
    PageControl()->HidePage(Extension->GetTableName() + std::u16string(BOLayoutDataSuffix));
}

// A table name without a business object still gets its menu item, with -1 as the image index.
void TfwBusObjDBLayoutForm::AddNewMenuItem(const std::u16string& aChildTableName, TNotifyEvent aOnClick) {
  TfwBusinessObject* Child = BusObjByName(aChildTableName);
  BusinessObject->AddNewItemAction(aChildTableName, Child != nullptr ? Child->ImageIndex() : -1, false,
                                   std::move(aOnClick));
}

// Does nothing at this level. It is called both when the window is about to show and after New, so
// code placed here must bear being run repeatedly.
void TfwBusObjDBLayoutForm::JustBeforeShow(TObject* Sender) {
  (void)Sender;
}

// ---- Links ----

void TfwBusObjDBLayoutForm::AddLinksMenu() {
  // A business object that creates no links leaves before the menu and its button are made.
  if (!BusinessObject->CreatesLinks) return;
  TStringList Names;
  Names.SetCommaText(DBObject()->BOsAcceptingLinksList());
  pmLinks = Make<TfwPopupMenu>(this);
  pmLinks->SetImages(ImageResources().FrameworkImageList);
  pmLinks->OnPopup = [this](TObject* Sender) { pmLinksPopup(Sender); };
  // With no table accepting links the button still appears, but its menu has no items, not even
  // the one for viewing linked records.
  if (Names.Count() > 0) {
    pmLinks->AddItem(
        std::u16string(SfwViewLinkedRecords), [this](TObject* Sender) { ViewLinkedRecordsClick(Sender); },
        u"", 144, true);
    pmLinks->AddSpacer();
    for (int32_t I = 0; I < Names.Count(); ++I) {
      const std::u16string Name = Names.Strings(I);
      TfwBusinessObject* Target = BusObjByName(Name);
      // A record is never linked to its own table from here.
      if (Target == nullptr || CompareText(Name, BusinessObject->GetTableName()) == 0) continue;
      // No tag is set: the handlers recover the table from the caption, so changing the caption
      // later would cut the item off from its target.
      pmLinks->AddItem(
          FormatValues(SfwAddLinkItem, Name), [this](TObject* Sender) { AddLinkClick(Sender); }, u"",
          Target->ImageIndex(), true);
    }
  }
  MainToolbar->AddDropButton(std::u16string(SfwLinksButton), 294, pmLinks,
                             u"Add links between this record and other data in the system");
}

void TfwBusObjDBLayoutForm::pmLinksPopup(TObject* Sender) {
  (void)Sender;
  if (pmLinks == nullptr) return;
  TMenuItem& Root = pmLinks->Items();
  // Runs at each opening, since the records open elsewhere change. The viewing item and the spacer
  // yield no table name and keep their state; a link item is enabled only while its table has a
  // record with a positive identity.
  for (int32_t I = 0; I < Root.Count(); ++I) {
    const std::u16string Target = BOLayoutLinkTarget(Root.Items(I)->Caption());
    if (Target.empty()) continue;
    TfwBusinessObject* BO = BusObjByName(Target);
    Root.Items(I)->SetEnabled(BO != nullptr && BO->ID() > 0);
  }
}

void TfwBusObjDBLayoutForm::ViewLinkedRecordsClick(TObject* Sender) {
  (void)Sender;
  ShowLinks(u"Links data for " + BusinessObject->FullName(), BusinessObject->LinksListSQL());
}

void TfwBusObjDBLayoutForm::AddLinkClick(TObject* Sender) {
  auto* Item = dynamic_cast<TMenuItem*>(Sender);
  if (Item == nullptr) return;
  const std::u16string TargetTable = BOLayoutLinkTarget(Item->Caption());
  TfwBusinessObject* Target = BusObjByName(TargetTable);
  // Checked again at the click, because the target may have no current record by then.
  if (Target == nullptr || Target->ID() <= 0) return;
  const std::u16string OwnTable = BusinessObject->GetTableName();
  const int32_t OwnID = BusinessObject->ID();
  const int32_t TargetID = Target->ID();
  // Identities alone would match links between other tables that share the numbers.
  const std::u16string Own = TKVRSQLLiterals::QuotedSQLStr(OwnTable);
  const std::u16string Other = TKVRSQLLiterals::QuotedSQLStr(TargetTable);
  // A link counts whichever end it was made from. For Orders 5 and Clients 7 this half finds the
  // row from Orders 5 to Clients 7, and the other half finds the row from Clients 7 to Orders 5.
  const std::u16string OwnRow = u"UPPER(StartTable) = UPPER(" + Own + u") AND StartID = " + IntToStr(OwnID) +
                                u" AND UPPER(EndTable) = UPPER(" + Other + u") AND EndID = " +
                                IntToStr(TargetID);
  const std::u16string OtherRow = u"UPPER(EndTable) = UPPER(" + Own + u") AND EndID = " + IntToStr(OwnID) +
                                  u" AND UPPER(StartTable) = UPPER(" + Other + u") AND StartID = " +
                                  IntToStr(TargetID);
  const std::u16string SQL = u" SELECT ID FROM Links  WHERE (" + OwnRow + u")  OR (" + OtherRow + u") ";
  int32_t Existing = 0;
  TfwQuery* Q = ExecQ();
  // The query is closed on both ways out, and an error is passed on after that. If several links
  // match, the first row's identity is the one offered.
  try {
    Q->RefreshData(SQL);
    if (Q->DataPresent()) Existing = Q->Fields(0)->AsInteger();
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  TfwBusinessObject* Links = BusObjByName(u"Links");
  if (Links == nullptr) return;
  // Starts a link from this record to the target and leaves the row open without posting it. If
  // Insert did not put the object into an editing state, no field is written.
  auto StartLink = [&] {
    Links->Insert();
    if (!BOLayoutEditing(*Links)) return;
    Links->FieldByName(u"StartTable")->SetAsString(OwnTable);
    Links->FieldByName(u"StartID")->SetAsInteger(OwnID);
    Links->FieldByName(u"EndTable")->SetAsString(TargetTable);
    Links->FieldByName(u"EndID")->SetAsInteger(TargetID);
  };
  if (Existing == 0) {
    StartLink();
    return;
  }
  // An existing link does not forbid a second one: choice 0 moves to the link found, 1 starts
  // another, and every other result does nothing.
  const int32_t Choice =
      GlobalDialogs()->SelectItemFromList({std::u16string(SfwShowExistingLink), std::u16string(SfwAddNewLink),
                                           std::u16string(SfwExitNoLinkAction)},
                                          0, FormatValues(SfwLinkExists, OwnTable, TargetTable));
  if (Choice == 0)
    Links->SetID(Existing);
  else if (Choice == 1)
    StartLink();
}

// ---- Settings and the floating place ----

void TfwBusObjDBLayoutForm::LoadSettings() {
  TfwBusObjForm::LoadSettings();
  // Comes before the arrangements are read, so that controls added in this step are already in the
  // layouts when their settings are applied.
  LoadCustomControlsAndRTTIMethods();
  // A layout still unbound loads its arrangement once it is bound (LoadItems).
  if (DataLayout != nullptr && DataLayout->Dataset() != nullptr) DataLayout->LoadSettings();
  for (int32_t I = 0; I < DetailsLayoutList.Count(); ++I)
    if (TfwBusObjDBLayout* Layout = GetDetailsLayout(I); Layout != nullptr && Layout->Dataset() != nullptr)
      Layout->LoadSettings();
  TfwMemIni& Settings = MemIni();
  const std::u16string Section(fwFormSettingsSection);
  // Without a stored height the layout's height plus 150 is used, so a layout of 450 gives 600.
  // The other three values fall back to the window's present bounds.
  UnparentedHeight = Settings.ReadInteger(Section, u"UnparentedHeight",
                                          (DataLayout != nullptr ? DataLayout->Height() : 0) + 150);
  UnparentedTop = Settings.ReadInteger(Section, u"UnparentedTop", Top());
  UnparentedLeft = Settings.ReadInteger(Section, u"UnparentedLeft", Left());
  UnparentedWidth = Settings.ReadInteger(Section, u"UnparentedWidth", Width());
}

void TfwBusObjDBLayoutForm::SaveSettings() {
  // Only a floating window writes its bounds; those of a docked one would overwrite the floating
  // place with the size of its host. Before the settings are loaded there is nothing worth keeping
  // either.
  if (SettingsLoaded && Parent() == nullptr) {
    TfwMemIni& Settings = MemIni();
    const std::u16string Section(fwFormSettingsSection);
    Settings.WriteInteger(Section, u"UnparentedHeight", Height());
    Settings.WriteInteger(Section, u"UnparentedTop", Top());
    Settings.WriteInteger(Section, u"UnparentedLeft", Left());
    Settings.WriteInteger(Section, u"UnparentedWidth", Width());
  }
  TfwBusObjForm::SaveSettings();
}

void TfwBusObjDBLayoutForm::DoShow() {
  TfwBusObjForm::DoShow();
  // The stored place is applied once. A docked show returns without setting the flag, so the first
  // floating show still gets it.
  if (SizeSetUp || Parent() != nullptr) return;
  // An aligned window would have its bounds dictated by the alignment, so that is dropped before
  // they are set.
  SetAlign(alNone);
  const int32_t ScreenHeight = Screen().Height();
  const int32_t ScreenWidth = Screen().Width();
  if (UnparentedHeight < ScreenHeight) {
    SetHeight(UnparentedHeight);
    if (UnparentedTop > 0) SetTop(UnparentedTop);
    // Overrides the value set just before when the place lies off this screen: a stored top of
    // 1300 on a screen 1080 high becomes 100. A stored value of 0 or less leaves the current top
    // alone.
    if (UnparentedTop > ScreenHeight) SetTop(100);
    if (UnparentedLeft > 0) SetLeft(UnparentedLeft);
    if (UnparentedLeft > ScreenWidth) SetLeft(100);
    if (UnparentedWidth > ScreenWidth) SetWidth(ScreenWidth - ScreenWidth / 5);
  }
  SizeSetUp = true;
}

// A height or width of 0 or less is replaced by the current one, so the caller does not get an
// empty rectangle; top and left are handed over as stored.
void TfwBusObjDBLayoutForm::UnparentedBounds(int32_t& aTop, int32_t& aLeft, int32_t& aHeight,
                                             int32_t& aWidth) const {
  aTop = UnparentedTop;
  aLeft = UnparentedLeft;
  aHeight = UnparentedHeight > 0 ? UnparentedHeight : Height();
  aWidth = UnparentedWidth > 0 ? UnparentedWidth : Width();
}

void TfwBusObjDBLayoutForm::tbCloseClick(TObject* Sender) {
  // Taken before the base handler runs. A docked window, or one with an edit open, leaves the
  // stored values untouched.
  if (!BOLayoutEditing(*BusinessObject) && Parent() == nullptr) {
    UnparentedHeight = Height();
    UnparentedTop = Top();
    UnparentedLeft = Left();
  }
  TfwBusObjForm::tbCloseClick(Sender);
}

void TfwBusObjDBLayoutForm::RequestPopOut(TObject* Sender) {
  (void)Sender;
  // The parent is changed through the business object, not on the window directly.
  if (Parent() != nullptr)
    BusinessObject->SetParent(nullptr);
  else
    ShowMessage(std::u16string(SfwAlreadyFloating));
}

// ---- Data buttons ----

void TfwBusObjDBLayoutForm::tbDeleteClick(TObject* Sender) {
  TfwLiveQuery* Q = BusinessObject->Dataset();
  TField* Complete = Q != nullptr && Q->Active() ? Q->FindField(u"Complete") : nullptr;
  // A record marked complete is refused with a timed message. A closed query, a table without that
  // column or a null in it does not block the deletion.
  if (Complete != nullptr && !Complete->IsNull() && Complete->AsBoolean()) {
    ShowTimedMessage(SfwMarkedCompleteNoDelete);
    return;
  }
  TfwBusObjForm::tbDeleteClick(Sender);
  // The items are reloaded only if the window is still showing after the base handler.
  if (Visible()) LoadItems();
}

void TfwBusObjDBLayoutForm::tbNewClick(TObject* Sender) {
  // Stands outside the try block on purpose: a failure to create the row reaches the caller, while
  // trouble in the steps after it is only traced.
  TfwBusObjForm::tbNewClick(Sender);
  JustBeforeShow(this);
  try {
    LoadItems();
    if (DataLayout != nullptr) DataLayout->FocusFirstControl();
  } catch (const std::exception& E) {
    // The new row is in; a menu or focus that cannot follow yet is no reason to stop.
    DebugTrace(u"\"%s\" %s: after New: %s", ClassName(), IniName, fwErrorText(E));
  }
}

// ---- Custom controls and the colour ----

void TfwBusObjDBLayoutForm::AfterCreate() {}

void TfwBusObjDBLayoutForm::LoadCustomControlsAndRTTIMethods() {
  if (RTTIMethodsLoaded) return;
  // Set before the work starts, so a nested call returns at once. It is also set when the business
  // object is not active, so that message appears once per window.
  RTTIMethodsLoaded = true;
  if (!BusinessObject->Active()) {
    ShowTimedMessage(SfwQueryNotActiveNoLUs);
    return;
  }
  if (LUsLoaded) return;
  LUsLoaded = true;
  // The window's own hook runs before the assigned handler, which can therefore count on what
  // AfterCreate has set up.
  AfterCreate();
  if (OnLoadCustomControlsAndRTTIMethods) OnLoadCustomControlsAndRTTIMethods(this);
}

void TfwBusObjDBLayoutForm::SetColor(TColor Value) {
  TfwBusObjForm::SetColor(Value);
  // The colour can be set before CreateGUI has made the layout, or while the layout has no root,
  // hence both tests.
  if (DataLayout != nullptr && DataLayout->Root() != nullptr) DataLayout->Root()->SetColor(Value);
}

// Made at first use and kept hidden until SetShortcutLinksBarVisible shows it. If the bar is
// destroyed, Notification clears the field and the next call makes a new one.
TfwShortcutLinksBar* TfwBusObjDBLayoutForm::ShortcutLinksBar() {
  if (FShortcutLinksBar == nullptr) {
    FShortcutLinksBar = Make<TfwShortcutLinksBar>(this);
    FShortcutLinksBar->SetParent(this);
    FShortcutLinksBar->SetVisible(false);
  }
  return FShortcutLinksBar;
}

void TfwBusObjDBLayoutForm::ClearShortcutLinks() {
  ShortcutLinksBar()->Clear();
}

void TfwBusObjDBLayoutForm::SetShortcutLinksBarVisible(bool aVisible) {
  ShortcutLinksBar()->SetVisible(aVisible);
}

void TfwBusObjDBLayoutForm::AddShortcutLink(int32_t aID, int32_t aImageIndex,
                                            const std::u16string& aTableName) {
  ShortcutLinksBar()->AddLink(aID, aImageIndex, aTableName);
}

// ---- TfwFrameworkForm ----

TfwFrameworkForm::TfwFrameworkForm(TComponent* aBusinessObject) : TfwBusObjDBLayoutForm(aBusinessObject) {}

void TfwFrameworkForm::AfterCreate() {
  TfwBusObjDBLayoutForm::AfterCreate();
}

void TfwFrameworkForm::LoadCustomControlsAndRTTIMethods() {
  // Must be read before the base call, which sets the flag; afterwards the first run could not be
  // told from later ones.
  const bool First = !RTTIMethodsLoaded;
  TfwBusObjDBLayoutForm::LoadCustomControlsAndRTTIMethods();
  if (!First) return;
  DebugTrace(u"\"%s\" %s: Start of LiveForm LoadCustomControlsAndRTTIMethods", ClassName(), IniName);
  if (BusinessObject->LinkToImages) AddImagesViewerButton();
  AddRTTIMethods(BusinessObject->GetTableName(), 0);
  if (auto* Master = dynamic_cast<TfwMasterBO*>(BusinessObject))
    for (int32_t I = 0; I < Master->ExtensionBOList().Count(); ++I)
      if (TfwBusinessObject* Extension = Master->GetExtensionBO(I))
        AddRTTIMethods(Extension->GetTableName(), I + 1);
  DebugTrace(u"\"%s\" %s: End of FrameworkForm LoadItems", ClassName(), IniName);
}

void TfwFrameworkForm::AddRTTIMethods(const std::u16string& aTableName, int32_t aTag) {
  TfwBusinessObject* Target = aTag == 0 ? BusinessObject : ExtensionAt(aTag - 1);
  if (Target == nullptr || Target->ActionsList() == nullptr) return;
  std::vector<std::u16string> Classes;
  // The query class goes in first, so for a name declared in both places its version supplies the
  // caption and security level. RTTIMethodClick searches in the same order.
  if (std::u16string Query = RecordQueryClassOf(aTableName); !Query.empty())
    Classes.push_back(std::move(Query));
  for (std::u16string& Form : RecordFormClassesOf(aTableName)) Classes.push_back(std::move(Form));
  for (const std::u16string& Class : Classes)
    for (const TfwRecordCommand& Command : RecordCommandsOf(Class)) {
      // Only names with an underscore are offered: Print_Invoice becomes an action, while Refresh
      // does not.
      if (Command.Name.find(u'_') == std::u16string::npos) continue;
      // The try block encloses a single command, so one that fails is traced and the rest are
      // still added.
      try {
        const std::u16string Caption = RecordCommandCaption(Command);
        // A window made again, or a name both classes declare, offers the command once.
        if (Target->ActionsList()->ActionByCaption(Caption) != nullptr) continue;
        TfwAction* Action =
            Target->AddAction(Caption, nullptr, atAction, atRecord, Command.SecurityLevel, -1);
        Action->SetImageIndex(-1);
        // Tells RTTIMethodClick whose classes to search, which matters when an extension's command
        // runs from the master's window.
        Action->LinkTable = aTableName;
        // The action outlives windows: it finds the table's window when it runs.
        Action->OnExecute = [Target, Action](TObject*) {
          // With no window open, or one of another kind, the action does nothing.
          if (auto* Window = dynamic_cast<TfwFrameworkForm*>(Target->HolderForm()))
            Window->RTTIMethodClick(Action);
        };
      } catch (const std::exception& E) {
        DebugTrace(u"Record command %s of %s not added: %s", Command.Name, aTableName, fwErrorText(E));
      }
    }
}

void TfwFrameworkForm::RTTIMethodClick(TfwAction* aAction) {
  if (aAction == nullptr) return;
  // The method name is recovered from the caption by turning spaces into underscores: "Print
  // Invoice" is looked up as Print_Invoice. A caption changed after the action was added would no
  // longer find its command.
  std::u16string Method = aAction->Caption();
  for (char16_t& C : Method)
    if (C == u' ') C = u'_';
  const std::u16string Table =
      aAction->LinkTable.empty() ? BusinessObject->GetTableName() : aAction->LinkTable;
  TfwBusinessObject* Target = BusinessObject;
  // Table names are compared without regard to case. If neither the record nor an extension
  // matches, the target stays null and the user gets the message at the end.
  if (CompareText(Table, BusinessObject->GetTableName()) != 0) {
    Target = nullptr;
    if (auto* Master = dynamic_cast<TfwMasterBO*>(BusinessObject))
      for (int32_t I = 0; I < Master->ExtensionBOList().Count() && Target == nullptr; ++I)
        if (TfwBusinessObject* Extension = Master->GetExtensionBO(I);
            Extension != nullptr && CompareText(Extension->GetTableName(), Table) == 0)
          Target = Extension;
  }
  TfwRecordCommand Command;
  // Holds the command by reference and so judges whatever FindRecordCommand filled in last; it
  // must be called after a successful search.
  const auto Allowed = [&Command] {
    if (TfwBusinessObject::UserSecurityLevel() >= Command.SecurityLevel) return true;
    ShowMessage(std::u16string(SfwNoCommandSecurity));
    return false;
  };
  if (Target != nullptr) {
    if (const std::u16string Query = RecordQueryClassOf(Table);
        !Query.empty() && FindRecordCommand(Query, Method, Command) && Command.Run) {
      if (!Allowed()) return;
      // Once a command is found and allowed the search ends, even if there is no dataset to run it
      // on.
      if (TfwLiveQuery* Q = Target->Dataset()) Command.Run(*Q);
      return;
    }
    for (const std::u16string& Form : RecordFormClassesOf(Table))
      if (FindRecordCommand(Form, Method, Command) && Command.RunOnForm) {
        // The level is checked at the run as well as being given to the action, so both kinds of
        // command pass the same test.
        if (!Allowed()) return;
        if (TCustomForm* Window = Target->HolderForm()) Command.RunOnForm(*Window);
        return;
      }
  }
  ShowMessage(FormatValues(SfwUnableToFindMethod, Method));
}

void TfwFrameworkForm::AddContinuousImprovement() {
  // A second call would add another button and another child grid item, so the flag lets only the
  // first through.
  if (ContinuousImprovementAdded || BusinessObject == nullptr) return;
  ContinuousImprovementAdded = true;
  // The button's handler keeps the business object, not the window, and asks for its dataset at
  // each click, so a changed query is picked up.
  TfwBusinessObject* BO = BusinessObject;
  MainToolbar->AddButton(
      u"Add CI", 141,
      [BO](TObject* Sender) {
        if (TfwLiveQuery* Q = BO->Dataset()) Q->AddCIClick(Sender);
      },
      u"Add CI to this Record");
  BO->AddChildGridItem(u"CIS", u"LinkID");
}

// ---- TfwLinkTableForm ----

TfwLinkTableForm::TfwLinkTableForm(TComponent* aBusinessObject) : TfwFrameworkForm(aBusinessObject) {}

void TfwLinkTableForm::LoadItems() {
  TfwFrameworkForm::LoadItems();
  TfwLiveQuery* Q = BusinessObject->Dataset();
  TField* LinkTable = Q != nullptr && Q->Active() ? Q->FindField(u"LinkTable") : nullptr;
  TField* LinkID = Q != nullptr && Q->Active() ? Q->FindField(u"LinkID") : nullptr;
  // Set after the base call, which may bind layouts. A closed query or a missing column gives an
  // empty table name, and a null or missing identity shows as 0.
  SetCaption(FormatValues(SfwLinkTableCaption, BusinessObject->GetTableName(),
                          LinkTable != nullptr ? LinkTable->AsString() : std::u16string(),
                          LinkID != nullptr && !LinkID->IsNull() ? LinkID->AsInteger() : 0));
}

void TfwLinkTableForm::LoadCustomControlsAndRTTIMethods() {
  // Read before the base call for the same reason as in TfwFrameworkForm: that call sets the flag.
  const bool First = !RTTIMethodsLoaded;
  TfwFrameworkForm::LoadCustomControlsAndRTTIMethods();
  if (!First || DataLayout == nullptr) return;
  // The combined editor needs both columns in the layout; if one is missing, the ordinary items
  // stay visible.
  if (!DataLayout->FindField(u"LinkTable") || !DataLayout->FindField(u"LinkID")) return;
  // Both plain items are hidden first, because the combo added next edits the table and the
  // identity together and they would otherwise appear twice.
  DataLayout->HideItemByFieldName(u"LinkTable");
  DataLayout->HideItemByFieldName(u"LinkID");
  DataLayout->AddLinkTableCombo(true, u"LinkTable", u"LinkID");
}

// ---- Registration ----

void RegisterBusObjLayoutFormClasses() {
  // Makes the two derived windows available by name; the common base TfwBusObjDBLayoutForm is not
  // registered here.
  RegisterEditFormClass<TfwFrameworkForm>(fwFrameworkFormClass);
  RegisterEditFormClass<TfwLinkTableForm>(fwLinkTableFormClass);
}

}  // namespace kvr
