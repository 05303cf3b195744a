// What the reports list's tests share: one copy of the framework's installation per suite, connected
// locally as the test user at level 50, with a Farmers table of 120 rows and two report resources
// ("Farmer Card", one page, and "Farmer List", several), a main form with the framework's page control,
// the test clock at 15 September 2024 and a recording "lp" first on PATH. GUI thread only.
#pragma once

#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompliterals.h"
#include "engine/components/kvrcompstartup.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwsysini.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/documents/kvrreportslist.h"
#include "framework/model/fwbolist.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"
#include "tests/framework/data/fw_dbfixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kvr::test {

namespace reportslist {
inline constexpr int32_t TestUser = 1;
inline constexpr int32_t FarmerRows = 120;
// Resources rows in the order the script inserts them.
inline constexpr int32_t ResFarmerCard = 1, ResFarmerList = 2;
}  // namespace reportslist

// One line per farmer: 5.5 mm bands, so that 120 rows take several pages.
inline const char16_t* const ReportsListFarmerListTemplate = uR"(<KvrReport Version="1" Name="Farmer List">
  <Band Kind="ReportTitle" Name="Title" Height="10">
    <Text Name="TitleText" Width="180" Height="8" Text="Farmer List" FontSize="14" Bold="1"/>
  </Band>
  <Band Kind="MasterData" Name="Rows" Height="5.5" DataSet="frDB">
    <Text Name="IDText" Width="20" Height="5" Text='[frDB."ID"]'/>
    <Text Name="NameText" Left="30" Width="80" Height="5" Text='[frDB."Name"]'/>
    <Text Name="VillageText" Left="120" Width="60" Height="5" Text='[frDB."Village"]'/>
  </Band>
  <Band Kind="PageFooter" Name="Foot" Height="6">
    <Text Name="PageText" Width="180" Height="5" Text="Page [Page#] of [TotalPages#]" Align="Center"/>
  </Band>
</KvrReport>)";

inline const char16_t* const ReportsListFarmerCardTemplate = uR"(<KvrReport Version="1" Name="Farmer Card">
  <Band Kind="MasterData" Name="Rows" Height="8" DataSet="frDB">
    <Text Name="NameText" Width="80" Height="6" Text='Card of [frDB."Name"]' Bold="1"/>
  </Band>
</KvrReport>)";

// Farmer n: "Farmer <nnn>" of village "Village <n % 7>".
inline std::vector<std::u16string> ReportsListSampleScript() {
  std::vector<std::u16string> S = {
      u"CREATE TABLE Farmers (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), Village VARCHAR(30), "
      u"PRIMARY KEY (ID))",
      u"INSERT INTO People (FullName, SecurityLevelID) VALUES ('Test User', 50)",
      u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Resources', 'H', 1, 0)",
      u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, DisplayScript, ListScript) VALUES "
      u"('Farmers', 'M', 0, 7, 'SELECT Name AS FullName FROM Farmers WHERE ID = %d', "
      u"'SELECT ID, Name FROM Farmers ORDER BY Name')",
      u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Program Resource', 'Resources', 'LocationID'), "
      u"('Report', 'Resources', 'ComponentID')",
      u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, SecurityLevel, AuthorID, "
      u"SQLStr, ObjectProperties) VALUES "
      u"('Farmer Card', 'One farmer', 1, 2, 'Farmers', 0, 1, 'SELECT ID, Name FROM Farmers WHERE ID = 12', " +
          TKVRSQLLiterals::QuotedSQLStr(ReportsListFarmerCardTemplate) +
          u"), "
          u"('Farmer List', 'Every farmer', 1, 2, NULL, 0, 1, 'SELECT ID, Name, Village FROM Farmers ORDER BY ID', " +
          TKVRSQLLiterals::QuotedSQLStr(ReportsListFarmerListTemplate) + u")",
  };
  std::u16string Rows = u"INSERT INTO Farmers (Name, Village) VALUES ";
  for (int32_t N = 1; N <= reportslist::FarmerRows; ++N) {
    char Row[64];
    std::snprintf(Row, sizeof Row, "%s('Farmer %03d', 'Village %d')", N > 1 ? ", " : "", N, N % 7);
    Rows += Utf8ToUtf16(Row);
  }
  S.push_back(Rows);
  return S;
}

// The recording "lp": appends its arguments, one a line, to <folder>/lp.log, and fails with status 3
// and a complaint when the file <folder>/lp.fail exists.
struct TReportsListRecordingLp {
  explicit TReportsListRecordingLp(const std::string& Folder) : Bin(Folder + "/bin"), Log(Folder + "/lp.log"), Fail(Folder + "/lp.fail") {
    std::filesystem::create_directories(Bin);
    {
      std::ofstream Script(Bin + "/lp");
      Script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << Log << "'; done\n"
             << "if [ -e '" << Fail << "' ]; then echo 'lp: The printer or class does not exist.' >&2; exit 3; fi\nexit 0\n";
    }
    std::filesystem::permissions(Bin + "/lp", std::filesystem::perms::owner_all);
    const char* Path = std::getenv("PATH");
    OldPath = Path ? Path : "";
    setenv("PATH", (Bin + ":" + OldPath).c_str(), 1);
  }
  ~TReportsListRecordingLp() { setenv("PATH", OldPath.c_str(), 1); }
  TReportsListRecordingLp(const TReportsListRecordingLp&) = delete;
  TReportsListRecordingLp& operator=(const TReportsListRecordingLp&) = delete;
  // The arguments recorded so far.
  std::vector<std::string> Calls() const {
    std::ifstream In(Log);
    std::vector<std::string> Lines;
    for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
    return Lines;
  }
  void SetFailing(bool Value) const {
    if (Value) std::ofstream(Fail) << "x";
    else std::filesystem::remove(Fail);
  }
  std::string Bin, Log, Fail, OldPath;
};

struct TReportsListDatabase {
  TReportsListDatabase() {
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
    for (const std::u16string& Statement : ReportsListSampleScript()) DBObject()->DB()->Execute(Statement);
    DBObject()->SetAuthorID(reportslist::TestUser);
    DBObject()->SetSecurityLevel(50);
    DBObject()->SetSecurityValid(true);
  }
  ~TReportsListDatabase() {
    FreeBusObjList();
    FreeResourcesQ();
    FreeDBObject();
    FreeSystemDBObjects();
    FreeSystemSettingsObject();
    DBHooks() = TfwDBHooks();
    DatabaseConnected = false;
    KVRComponentsShutdown();
    UnregisterAllClasses();
    if (HadHome) setenv("XDG_CONFIG_HOME", OldHome.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
  }
  TReportsListDatabase(const TReportsListDatabase&) = delete;
  TReportsListDatabase& operator=(const TReportsListDatabase&) = delete;

  TScratchFolder Folder;
  std::string OldHome;
  bool HadHome = false;
};

// A suite over one connected copy: each test gets a main form with a page control and a fresh list
// (made again from the database object), the clock at 15 September 2024 10:00.
class ReportsListTest : public TGuiTest {
 protected:
  static void SetUpTestSuite() { Database = new TReportsListDatabase; }
  static void TearDownTestSuite() {
    delete Database;
    Database = nullptr;
  }
  void SetUp() override {
    TGuiTest::SetUp();
    TestClock().SetNow(EncodeDate(2024, 9, 15) + 10.0 / 24);
    DBObject()->SetSecurityLevel(50);
    MainForm = Make<TForm>(&Application());
    MainForm->SetCaption(u"ZTSys");
    MainForm->SetClientWidth(1000);
    MainForm->SetClientHeight(760);
    Application().SetMainForm(MainForm);
    Pages = Make<TfwPageControl>(MainForm, alClient, pcsNiceColor);
    Pages->NewTab(u"System Entities", 0, false);
  }
  void TearDown() override {
    // The list is made again for the next test, its reports loaded again.
    if (ReportsListAssigned()) delete &ReportsList();
    FreeResourcesQ();
    Application().SetMainForm(nullptr);
    TGuiTest::TearDown();
  }
  static void Run(std::u16string_view SQL) { DBObject()->DB()->Execute(SQL); }
  static std::string Scalar(std::u16string_view SQL) {
    TfwQuery* Q = ExecQ();
    Q->RefreshData(SQL);
    std::string Value = Q->Active() && !Q->Eof() ? Utf16ToUtf8(Q->Fields(0)->AsString()) : std::string("<none>");
    Q->CloseUnprepare();
    return Value;
  }
  std::string Path(const std::string& Name) const { return Database->Folder.Path() + "/" + Name; }

  static inline TReportsListDatabase* Database = nullptr;
  TForm* MainForm = nullptr;
  TfwPageControl* Pages = nullptr;
};

}  // namespace kvr::test
