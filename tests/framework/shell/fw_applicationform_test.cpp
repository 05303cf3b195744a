#include "framework/shell/fwapplicationform.h"

#include "framework/controls/fwstatusbar.h"
#include "framework/data/fwdbhistory.h"
#include "framework/data/fwrefreshlist.h"
#include "framework/data/fwsysini.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/fwservices.h"
#include "framework/model/fwboactionbuilders.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbogrid.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwmessagelog.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/model/fw_farmersfixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kvr::test {
namespace {

// What the stand-in pages were asked, in order, for every page of a test.
std::vector<std::u16string>& PageLog() {
  // Static because the window creates the pages itself and a test cannot hand them a log. SetUp
  // empties it, and tests empty it again to leave out what start-up wrote.
  static std::vector<std::u16string> Log;
  return Log;
}

// Stands in for the dashboard on the home tab. Refreshing, loading, saving and adding tiles only
// leave an entry in the page log.
class TStandInDashboard : public TPanel, public IfwViewEntitiesDashboard {
 public:
  explicit TStandInDashboard(TComponent* AOwner) : TPanel(AOwner) {}
  TWinControl* Control() override { return this; }
  void RefreshPage() override { PageLog().push_back(u"dashboard refresh"); }
  void SetRefreshAll(TNotifyEvent) override {}
  void SetIniName(std::u16string_view aIniName) override { IniName = aIniName; }
  void AddBusObjTileBars() override { PageLog().push_back(u"tiles"); }
  // Cells keeps plain pointers in the order of arrival, which is how a test can check the order of
  // the viewers. The dashboard becomes their parent here.
  void AddCell(TWinControl* aCell) override {
    aCell->SetParent(this);
    Cells.push_back(aCell);
  }
  void LoadArrangement() override { PageLog().push_back(u"dashboard load"); }
  void SaveArrangement() override { PageLog().push_back(u"dashboard save"); }
  std::u16string IniName;
  std::vector<TWinControl*> Cells;
};

// Stands in for the calendar of the daily activity page, with its requests logged under their own
// prefix so they can be told from those of the dashboard.
class TStandInCalendar : public TPanel, public IfwCalendarWorkSurface {
 public:
  explicit TStandInCalendar(TComponent* AOwner) : TPanel(AOwner) {}
  TWinControl* Control() override { return this; }
  void RefreshPage() override { PageLog().push_back(u"calendar refresh"); }
  void SetRefreshAll(TNotifyEvent) override {}
  void AddAllObjects() override { PageLog().push_back(u"calendar objects"); }
  void SetResourceID(int32_t aID) override { ResourceID = aID; }
  void SelectToday() override { PageLog().push_back(u"calendar today"); }
  void SaveSettings() override { PageLog().push_back(u"calendar save"); }
  // Starts at -1, so a calendar that was never given a resource can be told from one that was.
  int32_t ResourceID = -1;
};

// A window made by registered class name that records how it was shown.
class TStandInWindow : public TForm {
 public:
  explicit TStandInWindow(TComponent* AOwner) : TForm(AOwner) {}
};

// One class serves three registrations; Kind tells them apart in the log. With the table added, an
// entry reads "live refresh Crops". The activity viewer gets no table, so its entry ends in a
// blank.
class TStandInPage : public TPanel, public IfwAppDataviewer {
 public:
  TStandInPage(TComponent* AOwner, std::u16string aKind) : TPanel(AOwner), Kind(std::move(aKind)) {}
  TWinControl* Control() override { return this; }
  void RefreshPage() override { PageLog().push_back(Kind + u" refresh " + TableName); }
  void SetRefreshAll(TNotifyEvent aRefreshAll) override { RefreshAll = std::move(aRefreshAll); }
  void SetTableName(std::u16string_view aTableName) override { TableName = aTableName; }
  void SetStyleSheet(std::u16string_view aStyleSheet) override { StyleSheet = aStyleSheet; }
  // Only remembers the statement; nothing is run.
  void Execute(std::u16string_view aSQLStr) override { SQL = aSQLStr; }
  void AddRttiMethods() override { RttiAdded = true; }
  std::u16string Kind, TableName, StyleSheet, SQL;
  bool RttiAdded = false;
  TNotifyEvent RefreshAll;
};

// The seams the framework's services fill, as they were before this suite installed them.
struct TSavedSeams {
  // The services are held by pointer, while the hook sets below are full copies.
  TfwFrameworkServices* Services = nullptr;
  TfwBusObjBuildHooks Build;
  TfwBusObjHooks BusObj;
  TfwBOListLoaders Loaders;
  TfwBOActionHooks Actions;
  TfwLogHooks Log;
  TfwMessageLogHooks MessageLog;
};
TSavedSeams& SavedSeams() {
  static TSavedSeams Value;
  return Value;
}

// The connected Farmers sample with two System data viewers, one of a table with its own viewer class.
class ApplicationFormTest : public TGuiTest {
 protected:
  static void SetUpTestSuite() {
    KVRComponentsStartup();
    // Static, so the folder outlives this function: the connection goes on using it until the
    // suite ends.
    static TScratchFolder Installation;
    // Runs once per process, even if the suite is set up again, because repeating the INSERTs
    // would double the resources. The sample is copied first so that the original stays unchanged.
    static const bool Made = [] {
      std::filesystem::copy(FarmersInstallation() + "/cfg", Installation.Path() + "/cfg",
                            std::filesystem::copy_options::recursive);
      // Farmer Cards and Crop Cards are to become data viewers. Entity Cards differs from them in
      // its LocationID and must not, which the expected count of two viewers proves.
      RunOnInstallation(Installation.Path(),
                        {u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES "
                         u"('Dataviewer', 'Resources', 'ComponentID')",
                         u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, TargetTable, "
                         u"SecurityLevel, AuthorID, SQLStr, ObjectProperties) VALUES "
                         u"('Farmer Cards', 'Own class', 5, 12, 'Farmers', 'Farmers', 0, 1, "
                         u"'SELECT * FROM Farmers', '<style>p{}</style>'), "
                         u"('Crop Cards', 'Default class', 5, 12, 'Crops', 'Crops', 0, 1, "
                         u"'SELECT * FROM Crops', ''), "
                         u"('Entity Cards', 'Not a System resource', 2, 12, 'Farmers', 'Farmers', 0, 1, "
                         u"'SELECT 1 AS One FROM Farmers', ''), "
                         u"('FarmersCropsList', 'The child grid', 1, 7, 'Crops', NULL, 0, 1, "
                         u"'SELECT * FROM Crops WHERE FarmersID = %d', '')",
                         u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES "
                         u"('Calendar WorkSurface', 'Resources', 'ComponentID')",
                         u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, SecurityLevel, AuthorID, "
                         u"SQLStr) VALUES ('Daily Activity', 'The diary', 1, 13, 0, 1, 'SELECT 1 AS One FROM Farmers')"});
      return true;
    }();
    (void)Made;
    // Has to come before InstallApplicationServices, or the suite's own hooks would be saved as
    // the old ones. The values follow the order of the fields in TSavedSeams.
    SavedSeams() = {&FrameworkServices(), BusObjBuildHooks(), BusObjHooks(), BOListLoaders(), BOActionHooks(),
                    LogHooks(),           MessageLogHooks()};
    Application().SetTitle(u"ZTSys");
    const std::string Cfg = Installation.Path() + "/cfg/";
    GlobalEngine()->SetConfigPath(Utf8ToUtf16(Cfg));
    GlobalEngine()->SetCharacterSet(0);
    InstallApplicationServices();
    DBObject()->Connect(u"", u"Data", u"Data", KVRDefaultAdminPassword, Utf8ToUtf16(Cfg), 0, u"Administrator",
                        fwBuiltInSignature);
    DBObject()->SetAuthorID(farmers::TestUser);
    // This level decides which business objects start-up builds: Payroll lies above 60 and is
    // expected to be absent.
    DBObject()->SetSecurityLevel(60);
    DBObject()->SetSecurityValid(true);
  }
  static void TearDownTestSuite() {
    // The shared objects are freed while the hooks they worked with are still installed; the saved
    // ones return only afterwards.
    FreeBusObjList();
    FreeDBObject();
    FreeSystemDBObjects();
    FreeSystemSettingsObject();
    // These hooks are not among the saved ones, so they go back to their defaults.
    DBHooks() = TfwDBHooks();
    DatabaseConnected = false;
    KVRComponentsShutdown();
    TSavedSeams& Saved = SavedSeams();
    SetFrameworkServices(Saved.Services);
    BusObjBuildHooks() = Saved.Build;
    BusObjHooks() = Saved.BusObj;
    BOListLoaders() = Saved.Loaders;
    BOActionHooks() = Saved.Actions;
    LogHooks() = Saved.Log;
    MessageLogHooks() = Saved.MessageLog;
    MessageLogText().clear();
  }
  void SetUp() override {
    TGuiTest::SetUp();
    PageLog().clear();
    // The arguments are global and read at the first activation, so a leftover from another test
    // would open a record.
    ProgramArguments().clear();
    InstallApplicationServices();
    // Repeated for each test, because TearDown unregisters all classes.
    RegisterClass(fwViewEntitiesDashboardClass, [](TComponent* Owner) -> std::unique_ptr<TComponent> {
      return std::make_unique<TStandInDashboard>(Owner);
    });
    RegisterClass(fwAppActivityViewerClass, [](TComponent* Owner) -> std::unique_ptr<TComponent> {
      return std::make_unique<TStandInPage>(Owner, u"activity");
    });
    RegisterClass(fwLiveDataviewerClass, [](TComponent* Owner) -> std::unique_ptr<TComponent> {
      return std::make_unique<TStandInPage>(Owner, u"live");
    });
    // The viewer class for the Farmers table, found by its name. Crops has no such class and falls
    // back to the live viewer.
    RegisterClass(u"TFarmersDataViewer", [](TComponent* Owner) -> std::unique_ptr<TComponent> {
      return std::make_unique<TStandInPage>(Owner, u"farmers");
    });
    RegisterClass(fwCalendarWorkSurfaceClass, [](TComponent* Owner) -> std::unique_ptr<TComponent> {
      return std::make_unique<TStandInCalendar>(Owner);
    });
    for (const char16_t* Name : {fwResourcesTreeFormClass, fwDataUpdateFormClass})
      RegisterClass(Name, [](TComponent* Owner) -> std::unique_ptr<TComponent> {
        return std::make_unique<TStandInWindow>(Owner);
      });
    // Switched off so that the start-up test can see the window switch it on.
    DBObject()->LogApplicationActivities = false;
  }
  void TearDown() override {
    // The window goes first, while the business objects and classes it was built from still exist.
    if (Form != nullptr) Form->Free();
    Form = nullptr;
    FreeBusObjList();
    UnregisterAllClasses();
    ProgramArguments().clear();
    TGuiTest::TearDown();
  }
  // The main window as the program makes it (the test build warns that it is a debug build).
  TfwApplicationForm& MakeForm() {
    // Start-up has finished when this returns, so whatever should influence it, such as
    // registrations, the debug flag or scripted dialogs, must be set before the call.
    Form = Make<TfwApplicationForm>(&Application(), u"ZTSys");
    return *Form;
  }
  TStandInPage* Viewer(size_t Index) { return dynamic_cast<TStandInPage*>(Form->DataViewers.at(Index)); }

  TfwApplicationForm* Form = nullptr;
};

TEST_F(ApplicationFormTest, StartUpBuildsTheHomeTabTheBusinessObjectsAndTheDataViewers) {
  TfwApplicationForm& F = MakeForm();
  EXPECT_EQ(ApplicationForm, &F);
  EXPECT_EQ(MainPageControl(), F.PageControl);
  EXPECT_EQ(F.PageControl->Name(), u"MainAppPageControl");
  ASSERT_GE(F.PageControl->PageCount(), 1);
  auto* Home = dynamic_cast<TfwTabSheet*>(F.PageControl->Pages(0));
  ASSERT_NE(Home, nullptr);
  EXPECT_EQ(Home->Caption(), u"System Entities");
  EXPECT_EQ(Home->ImageIndex(), 70);
  // The home tab has to stay; the daily activity tab, by contrast, can be closed.
  EXPECT_FALSE(Home->Closeable);
  auto* Dashboard = dynamic_cast<TStandInDashboard*>(F.ViewEntities);
  ASSERT_NE(Dashboard, nullptr);
  EXPECT_EQ(Dashboard->IniName, u"ViewEntities");
  EXPECT_EQ(Dashboard->Parent(), Home);

  // Every object up to the user's level 60, none above it.
  for (const char16_t* Name : {u"Farmers", u"FarmerExtras", u"Crops", u"Organisations", u"Staff"})
    EXPECT_NE(BusObjList().Find(Name), nullptr) << std::string(Name, Name + std::char_traits<char16_t>::length(Name));
  EXPECT_EQ(BusObjList().Find(u"Payroll"), nullptr);
  EXPECT_NE(FindClass(u"TEditHistoryQ"), nullptr);
  EXPECT_NE(FindClass(u"TAddressesQ"), nullptr);

  // The activity viewer first, then one viewer per System "Dataviewer" resource, in name order.
  ASSERT_EQ(Dashboard->Cells.size(), 3u);
  EXPECT_EQ(Dashboard->Cells[0]->Name(), u"ApplicationActivityViewer");
  EXPECT_EQ(Dashboard->Cells[0]->Width(), 310);
  ASSERT_EQ(F.DataViewers.size(), 2u);
  // "Crop Cards" sorts before "Farmer Cards", so the default viewer is at index 0 although its
  // resource was inserted second.
  EXPECT_EQ(Viewer(0)->Kind, u"live");
  EXPECT_EQ(Viewer(0)->TableName, u"Crops");
  EXPECT_EQ(Viewer(0)->SQL, u"SELECT * FROM Crops");
  // Only the viewer with a class of its own gets AddRttiMethods.
  EXPECT_FALSE(Viewer(0)->RttiAdded);
  EXPECT_EQ(Viewer(1)->Kind, u"farmers");
  // The resource is called "Farmer Cards"; a component name can hold no blank, so it is left out.
  EXPECT_EQ(Viewer(1)->Name(), u"FarmerCards");
  // Comes from the ObjectProperties column of the resource.
  EXPECT_EQ(Viewer(1)->StyleSheet, u"<style>p{}</style>");
  EXPECT_TRUE(Viewer(1)->RttiAdded);
  EXPECT_TRUE(DBObject()->LogApplicationActivities);

  // One refresh operation per live page; each page's own "Refresh" calls them all.
  PageLog().clear();
  ASSERT_TRUE(Viewer(1)->RefreshAll);
  // Calling one page's callback refreshes all three, itself included, in the order in which they
  // were added. The dashboard has no entry, so it is not part of that round.
  Viewer(1)->RefreshAll(nullptr);
  EXPECT_EQ(PageLog(), (std::vector<std::u16string>{u"activity refresh ", u"live refresh Crops",
                                                     u"farmers refresh Farmers"}));
  EXPECT_EQ(F.Caption().find(u"DEBUG"), std::u16string::npos);
}

TEST_F(ApplicationFormTest, ADeveloperBuildWarnsAndMarksTheCaption) {
  // A global switch that must be on before the window is made, since both the warning and the
  // caption belong to start-up. It is put back right after, so that later tests do not meet the
  // warning.
  DebugVersion() = true;
  ScriptedDialogs().Expect(dkMessage, u"You are running the \"Debug\" not \"Build\" version of the application, "
                                      u"please inform your administrator");
  MakeForm();
  DebugVersion() = false;
  EXPECT_NE(Form->Caption().find(u" *** YOU ARE RUNNING THE \"DEBUG\" VERSION OF THE SYSTEM *** "),
            std::u16string::npos);
}

TEST_F(ApplicationFormTest, TheDatabaseObjectsMessagesReachTheMainWindowsLog) {
  MakeForm();
  // Removes what start-up logged, so the positions compared below come from these two messages
  // alone.
  MessageLogText().clear();
  // The hooks are called directly, as the database object would call them, so no failing statement
  // is needed. The "<" in the SQL has to reach the HTML log as "&lt;".
  DBHooks().AddSQLToMessageLog(u"SELECT * FROM Farmers WHERE ID < 2", u"no such column");
  DBHooks().AddToMessageLog(u"Backup done", u"Success");
  const std::u16string& Log = MessageLogText();
  const size_t Success = Log.find(u"<p class=\"Success\">Backup done</p>"), Heading = Log.find(u"SQL Script Error"),
               Statement = Log.find(u"SELECT * FROM Farmers WHERE ID &lt; 2");
  ASSERT_NE(Success, std::u16string::npos) << testing::PrintToString(Log);
  ASSERT_NE(Heading, std::u16string::npos);
  ASSERT_NE(Statement, std::u16string::npos);
  // The success message was sent second but stands first, while the heading of the SQL error stays
  // above its statement.
  EXPECT_LT(Success, Heading) << "newest first";
  EXPECT_LT(Heading, Statement);
  EXPECT_EQ(MessageLogViewer()->Owner(), Form);
}

TEST_F(ApplicationFormTest, ProgramOverridesTakePartInTheStartUp) {
  // A virtual call made while the base constructor runs would not reach these overrides, so their
  // log entries also prove that start-up takes place after construction.
  class TProgramForm : public TfwApplicationForm {
   public:
    using TfwApplicationForm::TfwApplicationForm;
    void RegisterClasses() override {
      TfwApplicationForm::RegisterClasses();
      PageLog().push_back(u"program classes");
    }
    void AddLateBindingActions() override {
      // Looks for Farmers at the moment of the call, so the entry itself tells whether the
      // business objects were already there.
      PageLog().push_back(BusObjList().Find(u"Farmers") ? u"actions after objects" : u"actions too early");
    }
  };
  Form = Make<TProgramForm>(&Application(), u"ZTSys");
  EXPECT_EQ(PageLog().at(0), u"program classes");
  EXPECT_EQ(PageLog().at(1), u"actions after objects");
}

struct TCommandLineCase {
  std::vector<std::u16string> Arguments;
  int32_t OpenedID;  // -1: nothing opened
};

TEST_F(ApplicationFormTest, TheFirstActivationOpensTheRecordTheCommandLineNames) {
  TfwApplicationForm& F = MakeForm();
  // Set after the window is made and before its activation, so the record can only have been
  // opened by the activation.
  ProgramArguments() = {u"SHOW", u"Farmers", u"3"};
  TfwBusinessObject* Farmers = BusObjList().Find(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  // Takes the window out of the maximised state, so that the check below sees the effect of the
  // activation.
  F.SetWindowState(wsNormal);
  F.OnActivate(&F);
  EXPECT_TRUE(F.ActivationItemsAdded);
  EXPECT_EQ(F.WindowState(), wsMaximized);
  EXPECT_EQ(F.PageControl->ActivePage()->Caption(), u"System Entities");
  EXPECT_EQ(Farmers->ID(), 3);

  // The rule itself, case by case: an opened record differs from the one before it; -1 leaves it.
  const TCommandLineCase Cases[] = {
      {{u"show", u"Farmers", u"2"}, 2},  {{u"Show", u"Farmers", u"03"}, 3},   {{u"SHOW", u"farmers", u"2"}, -1},
      {{u"SHOW", u"Farmers", u"1x"}, -1}, {{u"SHOW", u"Farmers", u"0"}, -1},  {{u"SHOW", u"Farmers", u"-2"}, -1},
      {{u"SHOW", u"Farmers", u""}, -1},  {{u"SHOW", u"Farmers"}, -1},        {{u"OPEN", u"Farmers", u"2"}, -1},
      {{u"SHOW", u"Farmers", u"99999999999999"}, -1}, {{u"SHOW", u"Farmers", u"2", u"extra"}, 2},
  };
  // The verb ignores case and "03" counts as 3, but the table name must match exactly. Signs,
  // zero, stray letters, an empty or missing ID and a number beyond 32 bits are refused; an extra
  // argument is ignored.
  for (const TCommandLineCase& Case : Cases) {
    std::string Text;
    for (const std::u16string& Argument : Case.Arguments) Text += testing::PrintToString(Argument) + " ";
    SCOPED_TRACE(Text);
    // The cases build on each other: Farmers starts at 3, goes to 2, then back to 3, where the
    // refused ones must leave it, and ends at 2. Several refused cases name record 2, so a wrongly
    // accepted one would show.
    const int32_t Before = Farmers->ID();
    F.HandleCommandLine(Case.Arguments);
    EXPECT_EQ(Farmers->ID(), Case.OpenedID == -1 ? Before : Case.OpenedID);
  }
}

TEST_F(ApplicationFormTest, ASecondActivationOnlyMaximisesAgain) {
  TfwApplicationForm& F = MakeForm();
  F.OnActivate(&F);
  // Added after the first activation, so a second reading of the command line would open record 3.
  ProgramArguments() = {u"SHOW", u"Farmers", u"3"};
  F.SetWindowState(wsNormal);
  // A page other than the home tab is made active, to see whether the second activation takes it
  // away again.
  F.PageControl->NewTab(u"Later page", 1, true);
  F.PageControl->SetActivePage(F.PageControl->Pages(F.PageControl->PageCount() - 1));
  F.OnActivate(&F);
  EXPECT_EQ(F.WindowState(), wsMaximized);
  EXPECT_EQ(F.PageControl->ActivePage()->Caption(), u"Later page") << "the home tab is brought forward only once";
  EXPECT_EQ(BusObjList().Find(u"Farmers")->ID(), -1) << "the command line is read only at the first activation";
}

TEST_F(ApplicationFormTest, SaveSettingsRunsTheListLogAndPageSettingsInOrder) {
  TfwApplicationForm& F = MakeForm();
  F.OnActivate(&F);
  AddToMessageLog(u"Saved with the window");
  // The arrangement is frozen unless changed, so this save stores the message log but leaves the
  // dashboard alone.
  F.SaveSettings();
  // A frozen arrangement is never saved.
  EXPECT_EQ(std::count(PageLog().begin(), PageLog().end(), u"dashboard save"), 0);
  const std::u16string Stored = SysIni()->ReadString(fwMessageLogSection, fwMessageLogKey, u"", true);
  EXPECT_NE(Stored.find(u"Saved with the window"), std::u16string::npos);
  // Unfreezing is the only difference from the save above, so the single entry expected below is
  // due to it.
  F.SetDiagramFrozen(false);
  PageLog().clear();
  F.SaveSettings();
  EXPECT_EQ(PageLog(), std::vector<std::u16string>{u"dashboard save"});
}

TEST_F(ApplicationFormTest, TheDailyActivityPageRunsItsCalendarResourceAndSavesWithTheWindow) {
  TfwApplicationForm& F = MakeForm();
  // Taken beforehand, so the check is on the one added refresh operation and not on how many
  // start-up made.
  const int32_t Refreshes = F.RefreshingMethodsList->EventCount();
  F.AddDailyActivityWorkSurface();
  auto* Tab = dynamic_cast<TfwTabSheet*>(F.PageControl->PageByCaption(u"Daily Activity"));
  ASSERT_NE(Tab, nullptr);
  EXPECT_EQ(Tab->ImageIndex(), 180);
  EXPECT_TRUE(Tab->Closeable);
  auto* Calendar = dynamic_cast<TStandInCalendar*>(F.DailyActivityWorkSurface);
  ASSERT_NE(Calendar, nullptr);
  EXPECT_EQ(Calendar->Parent(), Tab);
  EXPECT_EQ(Calendar->ResourceID, ResByName(u"Daily Activity")->ID);
  EXPECT_EQ(F.RefreshingMethodsList->EventCount(), Refreshes + 1);
  PageLog().clear();
  F.SaveSettings();
  // The dashboard is missing from the list because its arrangement is still frozen.
  EXPECT_EQ(PageLog(), std::vector<std::u16string>{u"calendar save"});
}

TEST_F(ApplicationFormTest, WithoutACalendarClassTheDailyActivityPageReportsTheFailure) {
  UnregisterAllClasses();
  TfwApplicationForm& F = MakeForm();
  ScriptedDialogs().Expect(dkMessage,
                           u"Creation of \"Daily Activity Work Surface\" failed.\rNo calendar work surface class is "
                           u"registered");
  F.AddDailyActivityWorkSurface();
  EXPECT_EQ(F.DailyActivityWorkSurface, nullptr);
  // The failure must not leave an empty tab behind.
  EXPECT_FALSE(F.PageControl->PageExists(u"Daily Activity"));
}

TEST_F(ApplicationFormTest, TheDataUpdateWindowIsMadeOnceShownModallyThenEveryPageRefreshes) {
  TfwApplicationForm& F = MakeForm();
  for (int32_t Round = 0; Round < 2; ++Round) {
    // The handler has to be in place first, because ShowDataUpdateForm does not return until the
    // window is closed. It is needed in both rounds, as the window is shown modally each time.
    ExpectModal<TStandInWindow>([](TStandInWindow& W) { W.SetModalResult(mrOk); });
    PageLog().clear();
    F.ShowDataUpdateForm(nullptr);
    EXPECT_EQ(PageLog(), (std::vector<std::u16string>{u"activity refresh ", u"live refresh Crops",
                                                       u"farmers refresh Farmers"}));
  }
  ASSERT_NE(F.DataUpdateForm, nullptr);
  EXPECT_EQ(F.DataUpdateForm->Owner(), &F);
  F.ShowResourcesTree(nullptr);
  TCustomForm* Tree = F.ResourcesTreeForm;
  ASSERT_NE(Tree, nullptr);
  EXPECT_TRUE(Tree->Visible());
  // Hidden, not freed, so the second call has to bring back the same window; comparing the
  // pointers proves that no new one was made.
  Tree->Hide();
  F.ShowResourcesTree(nullptr);
  EXPECT_EQ(F.ResourcesTreeForm, Tree);
  EXPECT_TRUE(Tree->Visible());
}

TEST_F(ApplicationFormTest, CloseAllBOsClosesEveryOpenRecordWindow) {
  TfwApplicationForm& F = MakeForm();
  TfwBusinessObject* Farmers = BusObjList().Find(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  Farmers->SetID(2);
  Farmers->SetVisible(true);
  // Makes sure there is an open window to close; otherwise the last check would pass without
  // CloseAllBOs doing anything.
  ASSERT_TRUE(Farmers->Visible());
  F.CloseAllBOs(nullptr);
  EXPECT_FALSE(Farmers->Visible());
}

struct TVersionCase {
  const char16_t* Stored;  // nullptr: none stored
  const char16_t* Running;
  const char16_t* Kept;
};

TEST_F(ApplicationFormTest, TheStoredProgramVersionIsReplacedOnlyByANewerOne) {
  const TVersionCase Cases[] = {
      {u"9.1.0.0", u"10.0.0.0", u"10.0.0.0"}, {u"10.0.0.0", u"9.1.0.0", u"10.0.0.0"},
      {nullptr, u"1.2.3.4", u"1.2.3.4"},       {u"1.2.3.4", u"1.2.3.4", u"1.2.3.4"},
      {u"1.2", u"1.2.0.1", u"1.2.0.1"},        {u"2.0.0.10", u"2.0.0.9", u"2.0.0.10"},
  };
  TfwApplicationForm& F = MakeForm();
  for (const TVersionCase& Case : Cases) {
    SCOPED_TRACE(std::u16string(Case.Running).size());
    // Clears what the previous case stored; the case without a stored version depends on it.
    F.MemIni().EraseSection(u"System Settings");
    if (Case.Stored != nullptr) F.MemIni().WriteString(u"System Settings", u"Program Version", Case.Stored);
    // SaveSettings takes the running version from this caption, so setting it stands in for a
    // program of that version.
    F.MainStatusBar->RzVersionInfoStatus->SetCaption(Case.Running);
    F.SaveSettings();
    EXPECT_EQ(F.MemIni().ReadString(u"System Settings", u"Program Version", u""), Case.Kept)
        << "stored " << (Case.Stored ? testing::PrintToString(std::u16string(Case.Stored)) : "none");
  }
}

TEST(CompareVersions, ComparesPartByPartAsNumbers) {
  struct {
    const char16_t *Left, *Right;
    int32_t Sign;
  } const Cases[] = {
      {u"9.1.0.0", u"10.0.0.0", -1}, {u"10.0.0.0", u"9.1.0.0", 1}, {u"1.0", u"1.0.0.0", 0},
      {u"1.0.0.1", u"1.0", 1},       {u"0", u"0.0.0.1", -1},        {u"2.x.1", u"2.0.1", 0},
      {u"1.2.3.4", u"1.2.3.4", 0},   {u"", u"0", 0},                 {u"99999999999999999999999", u"1", 1},
  };
  for (const auto& Case : Cases) {
    const int32_t Result = CompareVersions(Case.Left, Case.Right);
    // Reduces the result to -1, 0 or 1, because only its sign is checked, not its size.
    EXPECT_EQ((Result > 0) - (Result < 0), Case.Sign)
        << testing::PrintToString(std::u16string(Case.Left)) << " vs "
        << testing::PrintToString(std::u16string(Case.Right));
  }
}

TEST_F(ApplicationFormTest, TheCloseButtonAsksBeforeClosing) {
  TfwApplicationForm& F = MakeForm();
  F.Show();
  // A No keeps the window open, which also leaves it there for the second click below.
  ScriptedDialogs().Expect(dkMessage, u"Exit ZTSys Are you sure?").Result = mrNo;
  F.tbCloseClick(&F);
  EXPECT_TRUE(F.Visible());
  ScriptedDialogs().Expect(dkMessage, u"Exit ZTSys Are you sure?").Result = mrYes;
  F.tbCloseClick(&F);
  EXPECT_FALSE(F.Visible());
}

// SIGTERM raises AppExiting for good, so it is sent to a copy of the process.
TEST_F(ApplicationFormTest, SigtermEndsTheSessionAndTheCloseButtonNoLongerAsks) {
  TfwApplicationForm& F = MakeForm();
  F.Show();
  // The flag must be down beforehand, or the child's check would prove nothing about the signal.
  ASSERT_FALSE(AppExiting());
  const pid_t Child = fork();
  ASSERT_NE(Child, -1);
  if (Child == 0) {
    // The handler has run by the time raise returns, so the next lines already see its effect.
    raise(SIGTERM);
    // Counted before the click, so a question asked by the close button would show as one more
    // record.
    const size_t Asked = ScriptedDialogs().Records().size();
    F.tbCloseClick(&F);
    const bool Quiet = ScriptedDialogs().Records().size() == Asked && !F.Visible();
    // Failed expectations in the child would not reach the parent, so the outcome travels as the
    // exit code. _exit skips static destructors and buffered output, both of which belong to the
    // parent.
    _exit(AppExiting() && EndSessionRequested() && Quiet ? 0 : 1);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  // False if a signal ended the child, in which case there would be no exit code to read.
  ASSERT_TRUE(WIFEXITED(Status)) << "the copy did not survive SIGTERM";
  EXPECT_EQ(WEXITSTATUS(Status), 0);
  // The signal changed only the child's copy of the memory, so the tests that follow can still
  // close windows with the question.
  EXPECT_FALSE(AppExiting());
}

}  // namespace
}  // namespace kvr::test
