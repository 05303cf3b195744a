// What the analytic views' tests share: one copy of the framework's installation per test suite,
// connected locally as the test user, with a Sales table of 24 monthly rows over two years, a few
// Farmers for the record links, and Resources rows of the "Chart" and "Cube" components. Tests undo
// the rows they change. GUI thread only.
#pragma once

#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompstartup.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsysini.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/model/fwbolist.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "tests/framework/data/fw_dbfixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kvr::test {

namespace views {
// The People row the suite logs on as.
inline constexpr int32_t TestUser = 1;
// Resources rows, in the order the script inserts them.
inline constexpr int32_t ResSalesChart = 1, ResFarmSummary = 2, ResSalesCube = 3, ResBlankChart = 4;
// Sales rows: ID 1 is January of the first year, ID 24 December of the second.
inline constexpr int32_t SalesRows = 24;
inline constexpr int32_t FirstYear = 2024;
}  // namespace views

// Sales: month n (1 to 24) of the two years, region North for odd n and South for even n, Amount
// 10 * n, Units n % 5 + 1, in the Farmers row (n - 1) % 3 + 1.
inline const std::vector<std::u16string>& ViewsSampleScript() {
  static const std::vector<std::u16string> Script = [] {
    std::vector<std::u16string> S = {
        u"CREATE TABLE Farmers (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), PRIMARY KEY (ID))",
        u"CREATE TABLE Sales (ID INTEGER GENERATED ALWAYS AS IDENTITY, SaleDate DATE, Region VARCHAR(20), "
        u"Amount INTEGER, Units INTEGER, FarmersID INTEGER, PRIMARY KEY (ID))",
        u"INSERT INTO People (FullName, SecurityLevelID) VALUES ('Test User', 50)",
        u"INSERT INTO Farmers (Name) VALUES ('Anna Berg'), ('Bram Cole'), ('Cara Diaz')",
        u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES "
        u"('Resources', 'H', 1, 0), ('Sales', 'N', 0, 40)",
        u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, DisplayScript, ListScript) VALUES "
        u"('Farmers', 'M', 0, 7, 'SELECT Name AS FullName FROM Farmers WHERE ID = %d', "
        u"'SELECT ID, Name FROM Farmers ORDER BY Name')",
        u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Program Resource', 'Resources', 'LocationID'), "
        u"('Chart', 'Resources', 'ComponentID'), ('Cube', 'Resources', 'ComponentID'), "
        u"('Grid', 'Resources', 'ComponentID')",
        u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, SecurityLevel, AuthorID, "
        u"SQLStr) VALUES "
        u"('Sales Chart', 'Amount by month', 1, 2, NULL, 0, 1, "
        u"'SELECT ID, SaleDate, Region, Amount, Units FROM Sales ORDER BY ID'), "
        u"('FarmSummaryBySociety', 'Sales of one farmer', 1, 4, NULL, 0, 1, "
        u"'SELECT * FROM Sales WHERE FarmersID = %d'), "
        u"('Sales Cube', 'Amount by date and region', 1, 3, NULL, 0, 1, "
        u"'SELECT SaleDate, Region, Amount, Units FROM Sales'), "
        u"('Blank Chart', 'No settings', 1, 2, NULL, 0, 1, NULL)",
    };
    std::u16string Rows = u"INSERT INTO Sales (SaleDate, Region, Amount, Units, FarmersID) VALUES ";
    for (int32_t N = 1; N <= views::SalesRows; ++N) {
      const int32_t Year = views::FirstYear + (N - 1) / 12, Month = (N - 1) % 12 + 1;
      std::string Row = "(DATE '" + std::to_string(Year) + (Month < 10 ? "-0" : "-") + std::to_string(Month) +
                        "-15', '" + (N % 2 ? "North" : "South") + "', " + std::to_string(10 * N) + ", " +
                        std::to_string(N % 5 + 1) + ", " + std::to_string((N - 1) % 3 + 1) + ")";
      Rows += (N > 1 ? u", " : u"") + Utf8ToUtf16(Row);
    }
    S.push_back(Rows);
    return S;
  }();
  return Script;
}

// One connected copy of the sample, made by a suite's SetUpTestSuite and freed by its
// TearDownTestSuite.
struct TViewsDatabase {
  TViewsDatabase() {
    Application().SetTitle(u"ZTSys");
    const char* Old = std::getenv("XDG_CONFIG_HOME");
    HadHome = Old != nullptr;
    if (HadHome) OldHome = Old;
    setenv("XDG_CONFIG_HOME", (Folder.Path() + "/home").c_str(), 1);
    KVRComponentsStartup();
    const std::string& Source = TemplateInstallation();
    GlobalEngine()->SetConfigPath(Utf8ToUtf16(Folder.Path() + "/cfg/"));
    GlobalEngine()->SetCharacterSet(0);
    std::filesystem::copy(Source + "/cfg", Folder.Path() + "/cfg", std::filesystem::copy_options::recursive);
    InstallDataServices();
    InstallResourceServices();
    DBObject()->Connect(u"", u"Data", u"Data", KVRDefaultAdminPassword, Utf8ToUtf16(Folder.Path() + "/cfg/"), 0,
                        u"Administrator", fwBuiltInSignature);
    for (const std::u16string& Statement : ViewsSampleScript()) DBObject()->DB()->Execute(Statement);
    DBObject()->SetAuthorID(views::TestUser);
    DBObject()->SetSecurityLevel(50);
    DBObject()->SetSecurityValid(true);
  }
  ~TViewsDatabase() {
    FreeBusObjList();
    FreeResourcesQ();
    FreeDBObject();
    FreeSystemDBObjects();
    FreeSystemSettingsObject();
    DBHooks() = TfwDBHooks();
    DatabaseConnected = false;
    KVRComponentsShutdown();
    UnregisterAllClasses();
    if (HadHome)
      setenv("XDG_CONFIG_HOME", OldHome.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  TViewsDatabase(const TViewsDatabase&) = delete;
  TViewsDatabase& operator=(const TViewsDatabase&) = delete;

  TScratchFolder Folder;
  std::string OldHome;
  bool HadHome = false;
};

// A suite over one connected copy of the sample.
class ViewsDBTest : public TGuiTest {
 protected:
  static void SetUpTestSuite() { Database = new TViewsDatabase; }
  static void TearDownTestSuite() {
    delete Database;
    Database = nullptr;
  }
  void TearDown() override {
    // Each test sees the rows as they are now, not as a cache read them before.
    FreeResourcesQ();
    TGuiTest::TearDown();
  }
  static void Run(std::u16string_view SQL) { DBObject()->DB()->Execute(SQL); }
  // The first column of the query's first row, "<none>" when it has no row.
  static std::string Scalar(std::u16string_view SQL) {
    TfwQuery* Q = ExecQ();
    Q->RefreshData(SQL);
    std::string Value = Q->Active() && !Q->Eof() ? U8(Q->Fields(0)->AsString()) : std::string("<none>");
    Q->CloseUnprepare();
    return Value;
  }
  // The newest timed message, empty while there is none.
  static std::string LastTimedMessage() {
    return TimedMessageForm() ? U8(TimedMessageForm()->HistoryList->MostRecent()) : std::string();
  }

  static inline TViewsDatabase* Database = nullptr;
};

}  // namespace kvr::test
