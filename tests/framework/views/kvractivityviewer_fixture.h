// What the activity-viewer and live-data-viewer tests share: the data viewers' database with a "Farmer
// Card" report resource (the reports list's card template), a main form with the framework's page
// control for the shared preview, activity rows added per test, and a recording dashboard behind the
// dashboard slot. GUI thread only.
#pragma once

#include "framework/dialogs/fwpagecontrol.h"
#include "framework/documents/kvrreportslist.h"
#include "framework/model/fwboactionbuilders.h"
#include "framework/model/fwbogrid.h"
#include "framework/views/kvractivityviewer.h"
#include "platform/ui/uiforms.h"
#include "tests/framework/documents/reportslist_fixture.h"
#include "tests/framework/views/kvrdataviewer_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {

namespace activity {
// Another user, whose rows no test may touch.
inline constexpr int32_t OtherUser = 2;
}  // namespace activity

// A dashboard that records how it was asked to run, into the suite's event list.
class TActivityRecordingDashboard : public TComponent, public IfwDashboard {
 public:
  TActivityRecordingDashboard(TComponent* Owner, std::vector<std::string>& aEvents)
      : TComponent(Owner), Events(aEvents) {}
  void SetDashboardName(const std::u16string& aName) override { DashName = U8(aName); }
  void SetLinkTable(const std::u16string& aTableName) override { LinkTable = U8(aTableName); }
  void SetVariableID(int32_t aID) override { VariableID = aID; }
  void SetCreationParent(TWinControl* aParent) override { Parent = aParent; }
  void Execute() override {
    Events.push_back("dashboard " + DashName + " " + LinkTable + " " + std::to_string(VariableID) +
                     (Parent != nullptr ? " in " + U8(Parent->Name()) : ""));
  }
  std::vector<std::string>& Events;
  std::string DashName, LinkTable;
  int32_t VariableID = 0;
  TWinControl* Parent = nullptr;
};

class ActivityDBTest : public DataviewerDBTest {
 protected:
  static void SetUpTestSuite() {
    DataviewerDBTest::SetUpTestSuite();
    RegisterActivityViewerClasses();
    RegisterLiveDataviewerClasses();
    Run(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Report', 'Resources', 'ComponentID')");
    Run(u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, SecurityLevel, AuthorID, "
        u"SQLStr, ObjectProperties) VALUES ('Farmer Card', 'One farmer', 1, (SELECT ID FROM Types WHERE Name = "
        u"'Report'), 'Farmers', 0, 1, 'SELECT ID, Name FROM Farmers WHERE ID = %d', " +
        TKVRSQLLiterals::QuotedSQLStr(ReportsListFarmerCardTemplate) + u")");
  }
  void SetUp() override {
    DataviewerDBTest::SetUp();
    Events.clear();
    Run(u"DELETE FROM \"SystemDB\".ApplicationActivities");
    MainForm = Make<TForm>(&Application());
    MainForm->SetBounds(0, 0, 900, 640);
    Application().SetMainForm(MainForm);
    Pages = Make<TfwPageControl>(MainForm, alClient, pcsNiceColor);
    Pages->SetName(u"MainPages");
    Pages->NewTab(u"System Entities", 0, false);
    MainWindowHooks().MainWindow = [this] { return static_cast<TCustomForm*>(MainForm); };
    MainWindowHooks().PageControl = [this] { return Pages; };
    BOActionHooks().DashboardByName = [](const std::u16string& aName) -> TComponent* {
      auto* D = Make<TActivityRecordingDashboard>(&Application(), Events);
      D->SetDashboardName(aName);
      return D;
    };
  }
  void TearDown() override {
    BOActionHooks().DashboardByName = nullptr;
    MainWindowHooks() = TfwMainWindowHooks();
    if (ReportsListAssigned()) delete &ReportsList();
    Application().SetMainForm(nullptr);
    DataviewerDBTest::TearDown();
  }

  // An activity row: kind, table, record, name, counted aCount times, of aAuthor.
  static void AddActivity(TAppActivitiesType aKind, std::u16string_view aTable, int32_t aRecord,
                          std::u16string_view aName, int32_t aCount, int32_t aAuthor = views::TestUser,
                          int32_t aIcon = 7) {
    Run(FormatValues(u"INSERT INTO \"SystemDB\".ApplicationActivities (AuthorID, LinkTable, Name, "
                     u"ApplicationActivitiesTypeID, RecordID, IconIndex, EditCount) VALUES (%d, %s, %s, %d, %d, %d, %d)",
                     aAuthor, TKVRSQLLiterals::QuotedSQLStr(aTable), TKVRSQLLiterals::QuotedSQLStr(aName), static_cast<int32_t>(aKind), aRecord,
                     aIcon, aCount));
  }
  // The names of aAuthor's activity rows, sorted.
  static std::vector<std::string> ActivityNames(int32_t aAuthor = views::TestUser) {
    TfwQuery* Q = ExecQ();
    Q->RefreshData(FormatValues(u"SELECT Name FROM \"SystemDB\".ApplicationActivities WHERE AuthorID = %d ORDER BY Name",
                                aAuthor));
    std::vector<std::string> Names;
    for (; Q->Active() && !Q->Eof(); Q->Next()) Names.push_back(U8(Q->Fields(0)->AsString()));
    Q->CloseUnprepare();
    return Names;
  }
  TfwAppActivityViewer* NewActivityViewer() {
    auto* Viewer = Make<TfwAppActivityViewer>(MainForm);
    Viewer->SetParent(Pages->PageByCaption(u"System Entities"));
    MainForm->Show();
    return Viewer;
  }

  TForm* MainForm = nullptr;
  TfwPageControl* Pages = nullptr;
  // What the links caused, in order; static, as actions added to the shared business objects outlive a test.
  static inline std::vector<std::string> Events;
};

}  // namespace kvr::test
