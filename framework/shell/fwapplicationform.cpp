/*
 * Builds the program's main window, runs its start-up and saves and closes what hangs on it. The
 * base constructor makes the tabs, menus, status bar and timers; the derived constructor publishes
 * the window through ApplicationForm and the main-window hooks; AfterConstruction then registers
 * classes, loads the business objects and adds the dashboard with its viewers. The first
 * activation adds the last menu items and obeys the command line. Viewers are made by registered
 * class name, driven through interfaces, and entered in RefreshingMethodsList, through which
 * RefreshAll reaches them. A SIGTERM only sets a flag, which a timer turns into a normal close.
 */
#include "framework/shell/fwapplicationform.h"

#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/fwframeworktrees.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwstatusbar.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwdataservices.h"
#include "framework/data/fwdberrors.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwdbstatements.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwrefreshlist.h"
#include "framework/data/fwtokens.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwoptionforms.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/fwbatchentryforms.h"
#include "framework/forms/fwbolayoutforms.h"
#include "framework/forms/fwfilterdialog.h"
#include "framework/forms/fwgridforms.h"
#include "framework/forms/fwsettingseditors.h"
#include "framework/forms/fwsystemforms.h"
#include "framework/forms/fwtextpickers.h"
#include "framework/forms/uListForms.h"
#include "framework/model/fwboactionbuilders.h"
#include "framework/model/fwbogrid.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwboloaders.h"
#include "framework/model/fwboprocedures.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwmodelservices.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/shell/fwholders.h"
#include "framework/shell/fwmemoforms.h"
#include "framework/shell/fwsearchparamsform.h"
#include "framework/shell/fwmessagelog.h"
#include "framework/shell/fwprocedureforms.h"
#include "framework/shell/fwresources.h"
#include "framework/shell/fwresourcerunner.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"

#include <atomic>
#include <csignal>
#include <exception>

namespace kvr {

// Set by the TfwApplicationForm constructor and cleared by its destructor, so it is null before
// and after the window's life; the main-window hooks read it at each call.
TfwApplicationForm* ApplicationForm = nullptr;

namespace {

// Set by the SIGTERM handler; the main window's watch closes the program on the GUI thread.
std::atomic<bool> GSessionEnding{false};

// Runs in signal context, where window code must not be called, so the closing itself is left to
// the timer. The release store pairs with the acquire load in EndSessionRequested: a thread that
// sees the flag also sees what SetAppExiting wrote before it.
extern "C" void EndSessionSignal(int) {
  SetAppExiting();
  GSessionEnding.store(true, std::memory_order_release);
}

// The whole 127 block counts as loopback, not just 127.0.0.1. The names are compared exactly, case
// included.
bool IsLoopbackAddress(std::u16string_view aAddress) {
  return aAddress == u"127.0.0.1" || aAddress == u"localhost" || aAddress == u"::1" ||
         aAddress.substr(0, 4) == u"127.";
}

// False as long as there is no database object or session. AddUploadReminder uses DBObject()
// unchecked and relies on this test having passed first.
bool RemoteLoopbackSession() {
  TfwDBObject* DB = DBObject();
  if (DB == nullptr || DB->Sess() == nullptr) return false;
  return DB->Sess()->SessionType() == TKVRSessionType::stRemote && IsLoopbackAddress(DB->Sess()->RemoteAddress());
}

// Makes the component registered under aClassName with aOwner; nullptr when none is registered.
TComponent* MakeRegistered(std::u16string_view aClassName, TComponent* aOwner) {
  auto Class = FindClass(aClassName);
  return Class ? MakeComponent(*Class, aOwner) : nullptr;
}

// ASCII digits only: a sign, a space or an empty text is refused.
bool IsDecimalRun(std::u16string_view aText) {
  if (aText.empty()) return false;
  for (char16_t C : aText)
    if (C < u'0' || C > u'9') return false;
  return true;
}

// One dotted part as a number: its leading digits, 0 for none; saturates instead of overflowing.
uint64_t VersionPart(std::u16string_view aPart) {
  uint64_t Value = 0;
  for (char16_t C : aPart) {
    if (C < u'0' || C > u'9') break;
    // Up to (UINT64_MAX - 9) / 10 another digit still fits, whatever it is. Beyond that the value
    // sticks at UINT64_MAX, which is itself above the limit, so later digits leave it there.
    // "12b3" stops at the letter and gives 12.
    Value = Value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : Value * 10 + static_cast<uint64_t>(C - u'0');
  }
  return Value;
}

}  // namespace

// Installs the services and registers the form and control classes that the window later looks up
// by name. It has to run before the window is constructed, because a class not registered by then
// is simply not found and its part is left out.
void InstallApplicationServices() {
  InstallDataServices();
  InstallDBErrorHandling();
  InstallStatementServices();
  InstallHistoryServices();
  InstallTokenServices();
  InstallSearchParamsForm();
  InstallModelServices();
  InstallBusObjActionBuilders();
  InstallBusObjLoaders();
  InstallProcedureActions();
  InstallProcedureForms();
  InstallResourceServices();
  InstallMessageLog();
  RegisterSystemQueryClasses();
  RegisterListFormClasses();
  RegisterGridFormClasses();
  RegisterBatchEntryFormClasses();
  RegisterTextPickerClasses();
  RegisterFilterDialogClass();
  RegisterComboBoxClasses();
  RegisterBOGridClasses();
  RegisterMemoFormClasses();
  RegisterHolderFormClasses();
  RegisterSettingsEditorClasses();
  RegisterBusObjLayoutFormClasses();
  RegisterSystemFormClasses();
  InstallEndSessionHandler();
}

// Empty until the program fills it through the returned reference. That must happen before the
// main window's first activation, the one time HandleCommandLine reads it.
std::vector<std::u16string>& ProgramArguments() {
  static std::vector<std::u16string> Arguments;
  return Arguments;
}

// The braces zero the flags, so the handler stays installed after a signal and system calls
// interrupted by it are not restarted automatically. The application form's constructor calls this
// as well, which merely sets the same handler again.
void InstallEndSessionHandler() {
  struct sigaction Action {};
  Action.sa_handler = EndSessionSignal;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGTERM, &Action, nullptr);
}

bool EndSessionRequested() { return GSessionEnding.load(std::memory_order_acquire); }

// Compares part by part as numbers, not as text: "1.10" is above "1.9" because 10 > 9. A side that
// has run out counts as 0, so "1.2" equals "1.2.0". Returns -1, 0 or 1.
int32_t CompareVersions(std::u16string_view aLeft, std::u16string_view aRight) {
  while (!aLeft.empty() || !aRight.empty()) {
    const size_t L = aLeft.find(u'.'), R = aRight.find(u'.');
    // Without a further point L or R is npos, and substr then takes all that is left as the last
    // part.
    const uint64_t A = VersionPart(aLeft.substr(0, L)), B = VersionPart(aRight.substr(0, R));
    if (A != B) return A < B ? -1 : 1;
    aLeft = L == std::u16string_view::npos ? std::u16string_view() : aLeft.substr(L + 1);
    aRight = R == std::u16string_view::npos ? std::u16string_view() : aRight.substr(R + 1);
  }
  return 0;
}

// ---- TBaseApplicationForm ----

TBaseApplicationForm::TBaseApplicationForm(TComponent* AOwner, std::u16string_view aIniName)
    : TfwForm(AOwner, aIniName) {
  PageControl = Make<TfwPageControl>(this, alClient, pcsNiceColor);
  PageControl->SetName(fwMainAppPageControlName);
  OnActivate = [this](TObject* Sender) { FormActivate(Sender); };

  // The menu must exist before its items are added, and it is filled before the toolbar gets the
  // button that drops it.
  pmResources = Make<TfwPopupMenu>(this);
  AddResourcesMenuItems();
  MainToolbar->AddDropButton(u"&Resources", 317, pmResources, u"");

  pmExtras = Make<TfwPopupMenu>(this);
  AddLogOffOnItem();
  // The update items are offered only in a remote session whose server address is this machine.
  if (RemoteLoopbackSession() && Application().Title() != u"ZTSys") {
    AddServerUpdateStatusItem();
    AddUploadReminder();
  }
  MainToolbar->AddDropButton(u"&Extras", 54, pmExtras, u"");
  MainToolbar->AddExit({});
  AddRecentItemsButton();

  // Made before DebugBuildWarning is called below, which reads the version from this bar's
  // caption.
  MainStatusBar = Make<TfwStatusBar>(this);
  MainStatusBar->UpdateVersionInfo();

  // Polls the signal's flag four times a second, on the GUI thread, where closing a window is
  // allowed. The timer is stopped before Close so that no further tick asks for a second close
  // while the first is under way.
  FEndSessionWatch = Make<TTimer>(this);
  FEndSessionWatch->SetInterval(250);
  FEndSessionWatch->SetOnTimer([this](TObject*) {
    if (!EndSessionRequested()) return;
    FEndSessionWatch->SetEnabled(false);
    if (TCustomForm* Main = Application().MainForm()) Main->Close();
  });

  DebugBuildWarning();
}

// The hint handler captures this window and must not outlive it. FHintInstalled keeps a window
// that has no handler in place from removing one set by somebody else.
TBaseApplicationForm::~TBaseApplicationForm() {
  if (Application().OnHint && FHintInstalled) Application().OnHint = {};
}

// Returned by reference, so a program can override the default that the build's KVR_DEBUG_VERSION
// macro chose.
bool& DebugVersion() {
#ifdef KVR_DEBUG_VERSION
  static bool Value = true;
#else
  static bool Value = false;
#endif
  return Value;
}

// Silent in a normal build or without a database connection. Under a debugger the message box is
// left out, but the caption still gets its mark.
void TBaseApplicationForm::DebugBuildWarning() {
  if (!DebugVersion() || !DatabaseConnected) return;
  if (ProgramVersion() == u"1.0.0.0") Application().Beep();
  if (!DebuggerAttached())
    ShowMessage(u"You are running the \"Debug\" not \"Build\" version of the application, please inform your "
                u"administrator");
  SetCaption(Caption() + u" *** YOU ARE RUNNING THE \"DEBUG\" VERSION OF THE SYSTEM *** ");
}

// Starts the reminder only if the server has the "ServerUploads" store. A failing query counts as
// no store, so a missing catalogue or right never stops the window from being built.
void TBaseApplicationForm::AddUploadReminder() {
  TfwQuery* Q = DBObject()->ExecQ();
  bool HasStore = false;
  try {
    Q->RefreshData(u"SELECT Name FROM Configuration.Stores WHERE Name = 'ServerUploads'");
    HasStore = Q->DataPresent();
  } catch (const std::exception&) {
    HasStore = false;
  }
  // Reached after success and failure alike, since the query belongs to the database object and is
  // used by others.
  Q->CloseUnprepare();
  if (!HasStore) return;
  ReminderTimer = Make<TTimer>(this);
  // In milliseconds: the first look comes an hour after the start.
  ReminderTimer->SetInterval(3600000);
  ReminderTimer->SetOnTimer([this](TObject* Sender) { ReminderTimerTimer(Sender); });
  ReminderTimer->SetEnabled(true);
}

void TBaseApplicationForm::ReminderTimerTimer(TObject*) {
  // Switched off first, so that no second tick can come while the question or the update form is
  // open.
  ReminderTimer->SetEnabled(false);
  try {
    // The store is selected before the query, which lists the files of the selected store. A count
    // of 0 asks nothing.
    ExecSQL(u"SET FILES STORE TO \"ServerDownloads\"");
    TfwQuery Files(nullptr);
    Files.RefreshData(u"SELECT Name FROM Configuration.Files WHERE Name LIKE '%.KVR%'");
    int32_t Count = 0;
    for (Files.First(); !Files.Eof(); Files.Next()) ++Count;
    Files.CloseUnprepare();
    if (Count > 0 &&
        MessageDlg(FormatValues(u"You have %d updates waiting on the server ... do you want to update data now?", Count),
                   mtConfirmation, mbYesNo) == mrYes)
      ShowDataUpdateForm(this);
  } catch (const std::exception&) {
    // A reminder that cannot look is no reminder.
  }
}

// Installs the hint handler at each activation, not just the first, because tbCloseClick removes
// it before asking. When the user answers No, the next activation puts it back.
void TBaseApplicationForm::FormActivate(TObject*) {
  Application().OnHint = [this](TObject* Sender) { ShowHint(Sender); };
  FHintInstalled = true;
  GlobalDialogs()->CloseSplash();
}

void TBaseApplicationForm::ShowHint(TObject*) {
  if (MainStatusBar != nullptr) MainStatusBar->SetComment(Application().Hint());
}

// The stored version only ever rises: with "1.9" stored, a running "1.10" is written, while an
// older program leaves the newer number alone. A version not yet known is not written at all. The
// value goes in before the base class saves.
void TBaseApplicationForm::SaveSettings() {
  const std::u16string Stored = MemIni().ReadString(u"System Settings", u"Program Version", u"0");
  const std::u16string Running = ProgramVersion();
  if (Running != fwVersionNotYetAssigned && CompareVersions(Stored, Running) < 0)
    MemIni().WriteString(u"System Settings", u"Program Version", Running);
  TfwForm::SaveSettings();
}

// Once the application is exiting, as after a SIGTERM, it closes without the question, which
// nobody may be there to answer.
void TBaseApplicationForm::tbCloseClick(TObject* Sender) {
  Application().OnHint = {};
  FHintInstalled = false;
  if (AppExiting()) {
    TfwForm::tbCloseClick(Sender);
    return;
  }
  if (MessageDlg(FormatValues(u"Exit %s Are you sure?", Application().Title()), mtConfirmation, mbYesNo) == mrYes)
    TfwForm::tbCloseClick(Sender);
}

void TBaseApplicationForm::UpdateStatusBar(const std::u16string& aText) {
  if (MainStatusBar != nullptr) MainStatusBar->SetComment(aText);
}

void TBaseApplicationForm::SetColor(TColor aColor) {
  TfwForm::SetColor(aColor);
  // Passes on the colour the window holds after the base call rather than the argument. A hidden
  // status bar keeps its old colour.
  if (MainStatusBar != nullptr && MainStatusBar->Visible()) MainStatusBar->SetColor(Color());
}

// The form is made at the first call, owned by this window and shown again later. With no class
// registered nothing happens, and the next call tries again.
void TBaseApplicationForm::ShowResourcesTree(TObject*) {
  if (ResourcesTreeForm == nullptr)
    ResourcesTreeForm = dynamic_cast<TCustomForm*>(MakeRegistered(fwResourcesTreeFormClass, this));
  if (ResourcesTreeForm != nullptr) ResourcesTreeForm->Show();
}

// ShowModal returns when the user has closed the form, so the refresh sees the updated data. It
// runs even if no form could be made.
void TBaseApplicationForm::ShowDataUpdateForm(TObject*) {
  if (DataUpdateForm == nullptr)
    DataUpdateForm = dynamic_cast<TCustomForm*>(MakeRegistered(fwDataUpdateFormClass, this));
  if (DataUpdateForm != nullptr) DataUpdateForm->ShowModal();
  RefreshAll(this);
}

// Must come before the viewers are added, as they enter their refresh events without testing the
// list for null.
void TBaseApplicationForm::AddRefreshMethodsList() {
  if (RefreshingMethodsList == nullptr) RefreshingMethodsList = Make<TfwRefreshingMethodsList>(this);
}

void TBaseApplicationForm::RefreshAll(TObject* Sender) {
  if (RefreshingMethodsList != nullptr) RefreshingMethodsList->Refresh(Sender);
}

// Answers fwVersionNotYetAssigned until the status bar has its version pane; SaveSettings tests
// for that value.
std::u16string TBaseApplicationForm::ProgramVersion() const {
  if (MainStatusBar == nullptr || MainStatusBar->RzVersionInfoStatus == nullptr) return fwVersionNotYetAssigned;
  return MainStatusBar->RzVersionInfoStatus->Caption();
}

// ---- TfwApplicationForm ----

TfwApplicationForm::TfwApplicationForm(TComponent* AOwner, std::u16string_view aIniName)
    : TBaseApplicationForm(AOwner, aIniName) {
  DebugTrace(u"Into of AppForm.Create");
  // While this is true, SaveSettings leaves the stored dashboard arrangement untouched.
  FDiagramFrozen = true;
  SetWindowState(wsMaximized);
  SetBorderStyle(bsSizeable);
  AddHelpMenu();
  ApplicationForm = this;
  // The hooks capture nothing and read ApplicationForm when called, so they follow it to null
  // instead of keeping a pointer to this window.
  MainWindowHooks().MainWindow = [] { return static_cast<TCustomForm*>(ApplicationForm); };
  MainWindowHooks().PageControl = [] { return ApplicationForm ? ApplicationForm->PageControl : nullptr; };
  InstallEndSessionHandler();
}

// The order is binding: the refresh list takes the viewers' events, the classes must be registered
// before the business objects look for their queries, and the dashboard must exist before the
// activity and data viewers become its cells.
void TfwApplicationForm::AfterConstruction() {
  TBaseApplicationForm::AfterConstruction();
  // The start-up runs here, once the most derived class exists, so that a program's overrides of
  // RegisterClasses and AddLateBindingActions take part.
  AddRefreshMethodsList();
  RegisterClasses();
  BusObjList().CreateBOsFromDB();
  DebugTrace(u"Create BOs From DB completed ");
  AddLateBindingActions();
  AddViewEntities();
  AddActivityViewer();
  AddDataViewers();
  AddSystemActions();
  AddCalendarUpdaterAction();
  DebugTrace(u"Out of AppForm.Create");
}

// Only the window that is still the published one withdraws itself; a later window's pointer and
// hooks stay. Resetting the hooks keeps other code from reaching a destroyed window.
TfwApplicationForm::~TfwApplicationForm() {
  if (ApplicationForm == this) {
    ApplicationForm = nullptr;
    MainWindowHooks() = TfwMainWindowHooks();
  }
  DebugTrace(u"Out of TfwApplicationForm Destroy");
}

void TfwApplicationForm::LoadSettings() {
  TBaseApplicationForm::LoadSettings();
  // The dashboard is missing when no class is registered for it or start-up has not reached it
  // yet.
  if (ViewEntities != nullptr) ViewEntities->LoadArrangement();
}

// The business objects, the log and the pages save first, the base class last. Pages are optional,
// so each is tested; the message log is asked for only if already made, as saving should not
// create one.
void TfwApplicationForm::SaveSettings() {
  BusObjList().SaveSettings();
  if (TfwMessageLogViewer* Log = MessageLogViewerIfMade()) Log->SaveMessageLog(fwMessageLogSaveLength);
  if (Scheduler != nullptr) Scheduler->SaveSettings();
  if (DailyActivityWorkSurface != nullptr) DailyActivityWorkSurface->SaveSettings();
  if (ViewEntities != nullptr && !FDiagramFrozen) ViewEntities->SaveArrangement();
  DebugTrace(u"Out of %s SaveSettings", ClassName());
  TBaseApplicationForm::SaveSettings();
}

void TfwApplicationForm::FormActivate(TObject* Sender) {
  TBaseApplicationForm::FormActivate(Sender);
  DebugTrace(u"App Activate: %s", DBObject() ? DBObject()->SystemCompanyName() : std::u16string());
  if (!ActivationItemsAdded) {
    // Set before the steps below, so that an activation caused by one of them does not run them
    // again.
    ActivationItemsAdded = true;
    if (ResourceReportHooks().SetPageControl) ResourceReportHooks().SetPageControl(PageControl);
    PageControl->ShowPage(fwViewEntitiesCaption, true);
    AddShowMessageLogItem();
    AddSystemMenu();
    // Last, so that the pages and menus are in place when a record is opened.
    HandleCommandLine(ProgramArguments());
  }
  SetWindowState(wsMaximized);
}

// Obeys SHOW, a business object's name and an ID: with 42 as the third argument that object moves
// to record 42. Further arguments are ignored, and anything malformed or unknown is passed over
// without a message.
void TfwApplicationForm::HandleCommandLine(const std::vector<std::u16string>& aArguments) {
  if (aArguments.size() < 3 || !SameName(aArguments[0], u"SHOW")) return;
  TfwBusinessObject* BO = BusObjList().Find(aArguments[1]);
  // Nine digits at most: 999999999 fits an int32_t, so the cast below cannot overflow.
  if (BO == nullptr || !IsDecimalRun(aArguments[2]) || aArguments[2].size() > 9) return;
  const int32_t ID = static_cast<int32_t>(VersionPart(aArguments[2]));
  if (ID > 0) BO->SetID(ID);
}

// A place for a derived program's own actions; it runs when the business objects exist and the
// dashboard does not yet.
void TfwApplicationForm::AddLateBindingActions() { DebugTrace(u"In TfwApplicationForm.AddLateBindingActions "); }

void TfwApplicationForm::RegisterClasses() {
  RegisterSystemQueryClasses();
  DebugTrace(u"ApplicationForm Classes registered. ");
}

void TfwApplicationForm::AddViewEntities() {
  if (PageControl == nullptr) {
    ShowMessage(u"Main application \"Page Control\" not yet assigned, cannot create Model Diagram");
    return;
  }
  // One dashboard per window: a second call, or a page already bearing the caption, ends here.
  if (ViewEntities != nullptr || PageControl->PageExists(fwViewEntitiesCaption)) return;
  TfwTabSheet* Sheet = PageControl->NewTab(fwViewEntitiesCaption, 70, false);
  auto* Made = MakeRegistered(fwViewEntitiesDashboardClass, this);
  ViewEntities = dynamic_cast<IfwViewEntitiesDashboard*>(Made);
  if (ViewEntities == nullptr) {
    // A component of the wrong kind would otherwise live on under its owner. The new tab stays, so
    // AddDataViewers finds the page but no dashboard and returns quietly.
    if (Made != nullptr) Made->Free();
    DebugTrace(u"No home dashboard class registered");
    return;
  }
  ViewEntities->SetIniName(u"ViewEntities");
  TWinControl* Control = ViewEntities->Control();
  Control->SetParent(Sheet);
  Control->SetAlign(alClient);
  ViewEntities->AddBusObjTileBars();
}

void TfwApplicationForm::AddActivityViewer() {
  if (ViewEntities == nullptr) return;
  auto* Made = MakeRegistered(fwAppActivityViewerClass, this);
  ActivityViewer = dynamic_cast<IfwAppPage*>(Made);
  if (ActivityViewer == nullptr) {
    if (Made != nullptr) Made->Free();
    return;
  }
  TWinControl* Control = ActivityViewer->Control();
  Control->SetName(fwActivityViewerName);
  Control->SetWidth(310);
  ViewEntities->AddCell(Control);
  ActivityViewer->RefreshPage();
  // A local copy lets the event capture the viewer itself rather than this window's member.
  IfwAppPage* Viewer = ActivityViewer;
  RefreshingMethodsList->AddEvent([Viewer](TObject*) { Viewer->RefreshPage(); });
  ActivityViewer->SetRefreshAll([this](TObject* Sender) { RefreshAll(Sender); });
  // Activities are logged only when there is a viewer to show them.
  DBObject()->LogApplicationActivities = true;
}

// Adds one dashboard cell for each system resource whose component is "Dataviewer". It needs the
// page made by AddViewEntities and the refresh list.
void TfwApplicationForm::AddDataViewers() {
  if (!PageControl->PageExists(fwViewEntitiesCaption)) {
    ShowMessage(u"Method \"AddDataViewers\" trigggered too early, \"System Entities\" object does not yet exist.");
    return;
  }
  if (ViewEntities == nullptr) return;
  TfwResourcesQ* Q = ResourcesQ();
  // The rows are read first: a viewer's own statement may move the resources query.
  struct TPlan {
    std::u16string Name, LinkTable, TargetTable, ObjectProperties, SQLStr;
  };
  std::vector<TPlan> Plans;
  for (Q->First(); !Q->Eof(); Q->Next()) {
    const TfwResource& R = Q->Resource();
    if (R.ActionTarget == atSystem && R.Component == u"Dataviewer")
      Plans.push_back({R.ResName, R.LinkTable, R.TargetTable, R.ObjectProperties, R.SQLStr});
  }
  for (const TPlan& Plan : Plans) {
    DebugTrace(u"Creating data-viewer for \"%s\" %s", Plan.LinkTable);
    // A LinkTable of "Orders" looks for "TOrdersDataViewer" first and falls back to the general
    // live viewer; with neither registered the row is skipped.
    auto Class = FindClass(FormatValues(u"T%sDataViewer", Plan.LinkTable));
    const bool Own = Class != nullptr;
    if (!Class) Class = FindClass(fwLiveDataviewerClass);
    if (!Class) continue;
    TComponent* Made = MakeComponent(*Class, this);
    auto* Viewer = dynamic_cast<IfwAppDataviewer*>(Made);
    if (Viewer == nullptr) {
      Made->Free();
      continue;
    }
    TWinControl* Control = Viewer->Control();
    const std::u16string Name = FrameworkFunctions()->RemoveSpacesCommasStops(Plan.Name);
    // A component name must be a valid identifier and unique under its owner; a viewer that cannot
    // have its name goes without one.
    if (IsValidIdent(Name) && FindComponent(Name) == nullptr) Control->SetName(Name);
    Control->SetAlign(alClient);
    // Only a class made for this table brings methods of its own to offer.
    if (Own) Viewer->AddRttiMethods();
    // Table and style are set before Execute, so that they are in place when the statement fills
    // the viewer.
    Viewer->SetTableName(Plan.TargetTable);
    Viewer->SetStyleSheet(Plan.ObjectProperties);
    Viewer->Execute(Plan.SQLStr);
    ViewEntities->AddCell(Control);
    RefreshingMethodsList->AddEvent([Viewer](TObject*) { Viewer->RefreshPage(); });
    Viewer->SetRefreshAll([this](TObject* Sender) { RefreshAll(Sender); });
    DataViewers.push_back(Viewer);
  }
}

void TfwApplicationForm::AddDailyActivityWorkSurface() {
  TfwResourcesQ* Q = ResourcesQ();
  int32_t ResID = -1;
  for (Q->First(); !Q->Eof(); Q->Next()) {
    const TfwResource& R = Q->Resource();
    // The scan runs to the end, so of several matching rows the last one counts.
    if (R.Component == u"Calendar WorkSurface" && R.ResName == fwDailyActivityCaption) ResID = R.ID;
  }
  if (ResID < 0) {
    ShowMessage(u"App includes a call to add a \"Daily Activity Calendar WorkSurface\" \rbut no records have been "
                u"added to the Resources data-table to enable this feature.\r\rPlease ask your Developer to add the "
                u"necessary Resources");
    return;
  }
  try {
    auto* Made = MakeRegistered(fwCalendarWorkSurfaceClass, this);
    auto* Surface = dynamic_cast<IfwCalendarWorkSurface*>(Made);
    if (Surface == nullptr) {
      if (Made != nullptr) Made->Free();
      // Caught below, so a missing class is reported with the same message as any other failure.
      throw Exception(u"No calendar work surface class is registered");
    }
    TfwTabSheet* Sheet = PageControl->NewTab(fwDailyActivityCaption, 180, true);
    DailyActivityWorkSurface = Surface;
    Surface->AddAllObjects();
    Surface->SetResourceID(ResID);
    TWinControl* Control = Surface->Control();
    if (auto* Form = dynamic_cast<TCustomForm*>(Control)) Form->SetBorderStyle(bsNone);
    Control->SetParent(Sheet);
    Control->SetAlign(alClient);
    Control->Show();
    Surface->SelectToday();
    RefreshingMethodsList->AddEvent([Surface](TObject*) { Surface->RefreshPage(); });
    // Unlike the other pages, this one refreshes only itself when it asks for a refresh of all.
    Surface->SetRefreshAll([Surface](TObject*) { Surface->RefreshPage(); });
    // Takes effect only if AddDiaryScheduler has already made the scheduler.
    if (Scheduler != nullptr) Scheduler->ClearSelectionPropagation();
  } catch (const std::exception& E) {
    ShowMessage(u"Creation of \"Daily Activity Work Surface\" failed.\r" + fwErrorText(E));
  }
}

// Drives the tree as a page through IfwAppPage; CommunicationsTree stays null when the registered
// class is a page but no framework tree view.
void TfwApplicationForm::AddCommunicationsTreeview() {
  auto* Made = MakeRegistered(u"TfwCommunicationsTree", this);
  auto* Page = dynamic_cast<IfwAppPage*>(Made);
  if (Page == nullptr) {
    if (Made != nullptr) Made->Free();
    return;
  }
  CommunicationsTree = dynamic_cast<TfwFrameworkTreeview*>(Made);
  TfwTabSheet* Sheet = PageControl->NewTab(fwCommunicationsCaption, 38, false);
  Page->Control()->SetParent(Sheet);
  Page->Control()->SetAlign(alClient);
  Page->RefreshPage();
  RefreshingMethodsList->AddEvent([Page](TObject*) { Page->RefreshPage(); });
  Page->SetRefreshAll([this](TObject* Sender) { RefreshAll(Sender); });
}

// Adds the scheduler once, and only if some business object of the listed types has a diary script
// with a SELECT in it. A failing query counts as none.
void TfwApplicationForm::AddDiaryScheduler() {
  if (Scheduler != nullptr) return;
  TfwQuery* Q = DBObject()->ExecQ();
  bool Any = false;
  try {
    Q->RefreshData(u"SELECT ID FROM BusinessObjects WHERE DiaryScript LIKE '%SELECT%' AND BusObjType IN "
                   u"('M', 'N', 'C', 'E')");
    Any = Q->DataPresent();
  } catch (const std::exception&) {
    Any = false;
  }
  if (!Any) {
    DebugTrace(u"Call to Create Scheduler from Application Form, but no Business Objects include Diary Scripts");
  } else {
    // Errors are reported here and go no further, so the shared query is still closed at the end.
    try {
      auto* Made = MakeRegistered(fwBOSchedulerClass, this);
      auto* Page = dynamic_cast<IfwScheduler*>(Made);
      if (Page == nullptr) {
        if (Made != nullptr) Made->Free();
        throw Exception(u"No scheduler class is registered");
      }
      TfwTabSheet* Sheet = PageControl->NewTab(fwSchedulerCaption, 28, false);
      Scheduler = Page;
      Page->Control()->SetParent(Sheet);
      Page->Control()->SetAlign(alClient);
      RefreshingMethodsList->AddEvent([Page](TObject*) { Page->RefreshPage(); });
      Page->SetRefreshAll([this](TObject* Sender) { RefreshAll(Sender); });
    } catch (const std::exception& E) {
      ShowMessage(u"Some problem creating the Scheduler, sorry \r" + fwErrorText(E));
    }
  }
  Q->CloseUnprepare();
}

void TfwApplicationForm::OrderlyClose() {
  if (CSVImportUtility != nullptr) CSVImportUtility->Close();
  if (DBManagementUtility != nullptr) DBManagementUtility->Close();
  CloseAllBOs(this);
}

// Closes the business objects' visible windows, then the open timing forms. Nothing is done
// without a database connection.
void TfwApplicationForm::CloseAllBOs(TObject*) {
  if (!DatabaseConnected) return;
  TfwBusinessObjectList& List = BusObjList();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TfwBusinessObject* BO = List.Items(I);
    // Each object has its own try, so one window that fails to close does not keep the rest open.
    try {
      if (BO->ID() > 1 && BO->Visible()) BO->HolderForm()->Close();
    } catch (const std::exception& E) {
      DebugTrace(FormatValues(u"Close all BOs method \"%s\" failed with message : ", BO->GetTableName()) +
                 fwErrorText(E));
    }
  }
  // The forms are collected first because closing one may free it and shift the application's
  // component list under the loop.
  std::vector<TCustomForm*> Forms;
  for (int32_t I = 0; I < Application().ComponentCount(); ++I)
    if (auto* Form = dynamic_cast<TCustomForm*>(Application().Components(I))) Forms.push_back(Form);
  // Walks from the last form down to index 1: with three forms it visits 2 and 1, and the first is
  // left alone. With none or one the body never runs.
  for (size_t I = Forms.size(); I-- > 1;)
    if (dynamic_cast<TfwDurationTimingForm*>(Forms[I]) != nullptr) Forms[I]->Close();
}

}  // namespace kvr
