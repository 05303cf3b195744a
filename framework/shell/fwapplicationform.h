// The framework's main window: the page control of open things, the main toolbar's menus, the status
// bar, and the start-up that registers the framework's classes, builds every business object the user
// may see and the home dashboard's pages, then handles the command line at the first activation.
// Pages whose classes live in higher layers are made by registered class name. GUI thread only.
#pragma once

#include "framework/shell/uForms.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TfwDataviewerForm;
class TfwFrameworkTreeview;
class TfwPageControl;
class TfwPopupMenu;
class TfwRefreshingMethodsList;
class TfwStatusBar;
class TMenuItem;
class TTimer;
class TToolButton;
class TWinControl;

// The registered class names of the pages and windows the main window makes but does not define.
inline constexpr char16_t fwViewEntitiesDashboardClass[] = u"TfwViewEntitiesDashboard";
inline constexpr char16_t fwAppActivityViewerClass[] = u"TfwAppActivityViewer";
inline constexpr char16_t fwLiveDataviewerClass[] = u"TfwLiveDataviewer";
inline constexpr char16_t fwBOSchedulerClass[] = u"TfwBOScheduler";
inline constexpr char16_t fwCalendarWorkSurfaceClass[] = u"TfwBOCalendarWorkSurfaceForm";
inline constexpr char16_t fwResourcesTreeFormClass[] = u"TfwResourcesTreeForm";
inline constexpr char16_t fwDataUpdateFormClass[] = u"TDataUpdateSystemForm";

// The captions and settings names start-up gives its pages.
inline constexpr char16_t fwViewEntitiesCaption[] = u"System Entities";
inline constexpr char16_t fwDailyActivityCaption[] = u"Daily Activity";
inline constexpr char16_t fwSchedulerCaption[] = u"Diary / Scheduler";
inline constexpr char16_t fwCommunicationsCaption[] = u"Communications TreeView";
inline constexpr char16_t fwMainAppPageControlName[] = u"MainAppPageControl";
inline constexpr char16_t fwActivityViewerName[] = u"ApplicationActivityViewer";
// The version the program reports before its status bar exists.
inline constexpr char16_t fwVersionNotYetAssigned[] = u"not yet assigned";

// What the home dashboard, the activity viewer, the schedulers and the work surfaces offer the main
// window; their registered classes implement it (a class that does not is placed but not wired).
class IfwAppPage {
 public:
  IfwAppPage() = default;
  IfwAppPage(const IfwAppPage&) = delete;
  IfwAppPage& operator=(const IfwAppPage&) = delete;
  virtual ~IfwAppPage() = default;
  // The control placed in a tab or on the dashboard.
  virtual TWinControl* Control() = 0;
  // Reloads what the page shows.
  virtual void RefreshPage() = 0;
  // Points the page's "Refresh" menu item at aRefreshAll (every refresh operation of the window).
  virtual void SetRefreshAll(TNotifyEvent aRefreshAll) = 0;
  virtual void LoadSettings() {}
  virtual void SaveSettings() {}
};

// The home dashboard: holds the activity viewer and the data viewers, and the business objects' tiles.
class IfwViewEntitiesDashboard : public IfwAppPage {
 public:
  virtual void SetIniName(std::u16string_view aIniName) = 0;
  virtual void AddBusObjTileBars() = 0;
  // Places aCell on the dashboard.
  virtual void AddCell(TWinControl* aCell) = 0;
  // The arrangement of the cells, kept with the window's settings.
  virtual void LoadArrangement() = 0;
  virtual void SaveArrangement() = 0;
};

// A data viewer of the dashboard made for a "Dataviewer" resource.
class IfwAppDataviewer : public IfwAppPage {
 public:
  virtual void SetTableName(std::u16string_view aTableName) = 0;
  virtual void SetStyleSheet(std::u16string_view aStyleSheet) = 0;
  virtual void Execute(std::u16string_view aSQLStr) = 0;
  // Offers the viewer's own operations as actions.
  virtual void AddRttiMethods() {}
};

// The calendar work surface of the "Daily Activity" page.
class IfwCalendarWorkSurface : public IfwAppPage {
 public:
  virtual void AddAllObjects() = 0;
  virtual void SetResourceID(int32_t aID) = 0;
  virtual void SelectToday() = 0;
};

// The diary scheduler; a work surface that selects in it clears its selection propagation.
class IfwScheduler : public IfwAppPage {
 public:
  virtual void ClearSelectionPropagation() = 0;
};

class TBaseApplicationForm : public TfwForm {
 public:
  TBaseApplicationForm(TComponent* AOwner, std::u16string_view aIniName);
  ~TBaseApplicationForm() override;
  std::u16string ClassName() const override { return u"TBaseApplicationForm"; }

  // Records the running version in "Program Version" of "System Settings" when it is newer than the
  // stored one (part by part as numbers), then the base form's save.
  void SaveSettings() override;
  // Closes at once while the application is exiting, else after "Exit <title> Are you sure?".
  void tbCloseClick(TObject* Sender) override;
  // Runs at each activation: hints into the status bar, the splash window closed.
  virtual void FormActivate(TObject* Sender);

  void UpdateStatusBar(const std::u16string& aText);
  void SetColor(TColor aColor);
  void ShowResourcesTree(TObject* Sender);
  void ShowDataUpdateForm(TObject* Sender);
  void AddRefreshMethodsList();
  // The running program's version: the status bar's, "not yet assigned" before it exists.
  std::u16string ProgramVersion() const;
  // Every registered refresh operation (a click handler).
  void RefreshAll(TObject* Sender);

  TCustomForm* DataUpdateForm = nullptr;
  TTimer* ReminderTimer = nullptr;
  TCustomForm* ResourcesTreeForm = nullptr;
  TfwRefreshingMethodsList* RefreshingMethodsList = nullptr;
  TfwDataviewerForm* MessagesForm = nullptr;
  TfwPopupMenu* pmExtras = nullptr;
  TfwPopupMenu* pmResources = nullptr;
  TfwStatusBar* MainStatusBar = nullptr;
  TfwPageControl* PageControl = nullptr;

 protected:
  // The status bar's comment takes the application's current hint.
  void ShowHint(TObject* Sender);
  // The one-hour reminder of updates waiting on the server (fires once).
  void AddUploadReminder();
  void ReminderTimerTimer(TObject* Sender);
  void DebugBuildWarning();

 private:
  // Closes the program once SIGTERM asked for the end of the session.
  TTimer* FEndSessionWatch = nullptr;
  bool FHintInstalled = false;

 public:
  // Menus (fwappmenus.cpp)
  // "&Resources": "Show &Resources Tree" and "Printer &Settings".
  void AddResourcesMenuItems();
  // "&Extras": "&Log Off / On Status".
  void AddLogOffOnItem();
  // "&Extras": "Show Server / Cloud Update Status" (the caller has checked its condition).
  void AddServerUpdateStatusItem();
  // The recent-items button of the main toolbar.
  void AddRecentItemsButton();
  void LogOffOnClick(TObject* Sender);
  // Menus end
};

class TfwApplicationForm : public TBaseApplicationForm {
 public:
  TfwApplicationForm(TComponent* AOwner, std::u16string_view aIniName);
  ~TfwApplicationForm() override;
  std::u16string ClassName() const override { return u"TfwApplicationForm"; }

  // The base form's settings, then the home dashboard's arrangement.
  void LoadSettings() override;
  // The business-object list's, the message log's (20000 characters), the scheduler's, the daily
  // activity work surface's and (unless DiagramFrozen) the dashboard's settings, then the base's.
  void SaveSettings() override;
  // The first time: the System Entities tab in front, the message-log item and System menu, and the
  // command line "SHOW <table> <id>"; every time: maximised.
  void FormActivate(TObject* Sender) override;

  // What a program overrides to add its actions and classes (calling these first).
  virtual void AddLateBindingActions();
  virtual void RegisterClasses();
  virtual void AddDiaryScheduler();

  void AddViewEntities();
  void AddActivityViewer();
  void AddDataViewers();
  void AddCommunicationsTreeview();
  void AddDailyActivityWorkSurface();
  void OrderlyClose();
  void CloseAllBOs(TObject* Sender);
  // Opens record ID of the business object named in "SHOW <table> <id>"; anything else does nothing.
  void HandleCommandLine(const std::vector<std::u16string>& aArguments);

  bool DiagramFrozen() const { return FDiagramFrozen; }
  void SetDiagramFrozen(bool Value) { FDiagramFrozen = Value; }

  IfwViewEntitiesDashboard* ViewEntities = nullptr;
  bool ActivationItemsAdded = false;
  IfwScheduler* Scheduler = nullptr;
  TToolButton* tbNewItem = nullptr;
  IfwAppPage* ActivityViewer = nullptr;
  TfwFrameworkTreeview* CommunicationsTree = nullptr;
  IfwCalendarWorkSurface* DailyActivityWorkSurface = nullptr;
  // The data viewers start-up placed on the dashboard, in resource order.
  std::vector<IfwAppDataviewer*> DataViewers;

 protected:
  // The start-up sequence, run by Make once the most derived constructor has run, so that a
  // program's RegisterClasses and AddLateBindingActions take part.
  void AfterConstruction() override;

 private:
  bool FDiagramFrozen = false;

 public:
  // Menus (fwappmenus.cpp)
  void AddItemsToExtrasMenu();
  void AddOpenSettingsFormAndSave();
  void AddTreeMenuItem(const std::u16string& aCaption, int32_t aImageIndex);
  void AddWorkSurfacesMenu();
  virtual void LoadWorkSurface(TObject* Sender);
  virtual TfwFrameworkTreeview* AddFrameworkTreeview(const std::u16string& aCaption, int32_t aImageIndex);
  // "&Help" and its button (constructor).
  void AddHelpMenu();
  // "&Actions" from the "Type=System" procedures of both databases, then the calendar updater.
  void AddSystemActions();
  void AddCalendarUpdaterAction();
  // First activation: "Show Application Message Log" in Extras, and the "&System" menu (level 99 on).
  void AddShowMessageLogItem();
  void AddSystemMenu();
  void TestingCommandClick(TObject* Sender);

  TMenuItem* miLogging = nullptr;
  TMenuItem* miShowDatabaseStructureListing = nullptr;
  TfwPopupMenu* pmSystem = nullptr;
  TfwPopupMenu* pmWorkSurfaces = nullptr;
  TfwPopupMenu* pmTreeView = nullptr;
  TfwPopupMenu* pmActions = nullptr;
  TfwPopupMenu* pmHelp = nullptr;
  // Menus end

  // Tool pages (fwapptoolpages.cpp)
  void ShowImagesGrid(TObject* Sender);
  void ShowDBModeller(TObject* Sender);
  void ShowDBManagementUtility(TObject* Sender);
  void ShowCSVImportUtility(TObject* Sender);
  void ShowUIDManagementDashboard(TObject* Sender);
  void AddSQLToEditor(const std::u16string& aSQLStr);
  // The System menu's "View Full Database Schema Listing" and "SYSTEM VIEWS" items.
  void ShowDatabaseSchemaListing(TObject* Sender);
  void ShowSystemViewGrid(TObject* Sender);

  TWinControl* UIDDashboard = nullptr;
  TWinControl* ViewAllImagesGrid = nullptr;
  TCustomForm* CSVImportUtility = nullptr;
  TWinControl* DBModeller = nullptr;
  TCustomForm* DBManagementUtility = nullptr;
  // Tool pages end
};

// The one framework main window, set by its constructor and cleared by its destructor.
extern TfwApplicationForm* ApplicationForm;

// Hangs every service of the framework into the seams of the layers below it and registers the
// framework's classes by name: the program's start calls it once, before Connect. Calling it again
// installs the same services again.
void InstallApplicationServices();

// The program's command-line arguments after the program name; the program's start fills them.
std::vector<std::u16string>& ProgramArguments();
// Makes SIGTERM (the end of the user's session) raise AppExiting and ask the main window to close.
void InstallEndSessionHandler();
// True once SIGTERM arrived.
bool EndSessionRequested();

// Whether this is a developer's build of the programs (KVR_DEBUG_VERSION defined), whose main window
// warns the user and marks its caption. The test build is not one; a test may switch it on.
bool& DebugVersion();

// Compares two dotted versions part by part as numbers (a missing or non-numeric part counts 0):
// negative, 0 or positive as aLeft is older, the same or newer.
int32_t CompareVersions(std::u16string_view aLeft, std::u16string_view aRight);

}  // namespace kvr
