/*
 * Builds the UID dashboard page and checks its grids, title and messages, first on the views
 * sample database and then as a client of a server process on loopback. In the first fixture a
 * test adds or leaves out the procedure Updates_LatestTiming, makes the page and reads back what
 * it shows. The second fixture opens another named session beside its own, so that removing a
 * session can be followed in the refreshed grid. Both fixtures set a global main window hook that
 * captures the fixture, so their teardown must clear it. Answers to dialogs are queued before the
 * click that asks for them.
 */
#include "framework/views/kvruiddashboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/controls/fwbogrids.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/forms/fwbatchentryforms.h"
#include "framework/forms/fwfieldlayouts.h"
#include "framework/forms/fwgridforms.h"
#include "framework/model/fwbogrid.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/model/fwboactionbuilders.h"
#include "framework/shell/fwmessagelog.h"
#include "framework/views/kvrchartpanel.h"
#include "framework/views/kvrcharts.h"
#include "platform/data/dbclientdataset.h"
#include "engine/components/kvrcompsession.h"
#include "framework/shell/fwresources.h"
#include "framework/model/fwbolist.h"
#include "platform/ui/grid/uigrid.h"
#include "tests/framework/model/fw_recordingwindow.h"
#include "tests/framework/views/fw_viewsfixture.h"
#include "tests/process/process_worker.h"

namespace kvr::test {
namespace {

// The rows of a client data set as "a|b|..." lines, in order.
std::vector<std::string> UIDRows(TDataSet& aRows) {
  std::vector<std::string> Lines;
  // A closed data set gives the same empty list as an open one without rows, so a test that must
  // tell them apart has to check Active itself.
  if (!aRows.Active()) return Lines;
  // The walk moves the data set's own cursor and leaves it at the end.
  for (aRows.First(); !aRows.Eof(); aRows.Next()) {
    std::string Line;
    // The bar goes before each field but the first, so the fields 1, Test User and 7 give "1|Test
    // User|7" with no bar at the end.
    for (int32_t I = 0; I < aRows.FieldCount(); ++I)
      Line += (I > 0 ? "|" : "") + U8(aRows.Fields(I)->AsString());
    Lines.push_back(Line);
  }
  return Lines;
}

// The views sample with a main window for the message log; the installation has
// "Updates_LogUpdatesWaiting" but not "Updates_LatestTiming", which a test adds.
class UIDDashboardTest : public ViewsDBTest {
 protected:
  static void SetUpTestSuite() {
    ViewsDBTest::SetUpTestSuite();
    RegisterRecordingEditWindows();
    // The People row has to be in the table before CreateBOsFromDB runs, because the double click
    // test later looks that object up by name in BusObjList.
    Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, DisplayScript) VALUES "
        u"('People', 'N', 0, 3, 'SELECT FullName FROM People WHERE ID = %d')");
    BusObjList().CreateBOsFromDB();
  }
  // Runs before each test. The log text and EditHistory are emptied here, since one test compares
  // the whole log and others count on knowing every history row.
  void SetUp() override {
    ViewsDBTest::SetUp();
    RegisterDashboardClasses();
    Main = Application().CreateForm<TForm>();
    Main->SetBounds(0, 0, 1200, 800);
    MainWindowHooks().MainWindow = [this] { return static_cast<TCustomForm*>(Main); };
    Main->Show();
    MessageLogText().clear();
    Run(u"DELETE FROM EditHistory");
  }
  // The hooks go first, because the main window hook holds this fixture's pointer and would
  // outlive it. The dashboard list is freed after the base teardown.
  void TearDown() override {
    BOActionHooks() = TfwBOActionHooks();
    MainWindowHooks() = TfwMainWindowHooks();
    ViewsDBTest::TearDown();
    FreeDashboardList();
  }
  // Declares its cursor WITH RETURN and leaves it open, which is how the procedure hands its rows
  // to the caller. It lists every person, so its rows can be told apart from the author ranges.
  static void AddLatestTiming() {
    Run(u"CREATE PROCEDURE Updates_LatestTiming () BEGIN DECLARE C CURSOR WITH RETURN FOR S; "
        u"PREPARE S FROM 'SELECT ID, FullName FROM People ORDER BY ID'; OPEN C; END");
  }
  // Tests call this straight after making the page and before their first ASSERT: a failed ASSERT
  // leaves the test at once, and the procedure would stay behind for the next one.
  static void DropLatestTiming() { Run(u"DROP PROCEDURE Updates_LatestTiming"); }
  // The dashboard as the main window makes it, by class name.
  TfwUIDDashboard* NewDashboard() {
    // The page is made through its interface and class name; the cast to the concrete class is
    // what lets tests reach its fields. A null result is recorded by EXPECT, as ASSERT cannot be
    // used in a function that returns a value, so callers assert on it again.
    auto* Page = fwMakeToolPage<IfwUIDDashboard>(fwUIDDashboardClass, Main);
    auto* Dashboard = dynamic_cast<TfwUIDDashboard*>(Page);
    EXPECT_NE(Dashboard, nullptr);
    if (Dashboard != nullptr) Dashboard->SetParent(Main);
    return Dashboard;
  }

  TForm* Main = nullptr;
};

TEST_F(UIDDashboardTest, AMissingProcedureLeavesAnEmptyPageAndSaysSoOnce) {
  TfwUIDDashboard* D = NewDashboard();
  ASSERT_NE(D, nullptr);
  EXPECT_FALSE(D->Built);
  EXPECT_EQ(D->Root()->Count(), 0);
  EXPECT_EQ(D->UserRangesGrid, nullptr);
  // The same message appears in two forms: the carriage return of the timed message becomes a <br>
  // in the log, whose entry ends with its own carriage return. Comparing the whole log text, not
  // searching it, is what proves there is a single entry.
  EXPECT_EQ(LastTimedMessage(),
            "Unable to show UID Dashboard: \rProcedure \"Updates_LatestTiming\" does not exist ... exiting");
  EXPECT_EQ(U8(MessageLogText()),
            "<p class=\"Error\">Unable to show UID Dashboard: <br>Procedure \"Updates_LatestTiming\" does not exist "
            "... exiting</p>\r");
}

TEST_F(UIDDashboardTest, AnEmptyEditHistoryLeavesTheTitleEndingAfterMaxUID) {
  AddLatestTiming();
  TfwUIDDashboard* D = NewDashboard();
  DropLatestTiming();
  ASSERT_NE(D, nullptr);
  ASSERT_TRUE(D->Built);
  // With no history rows MaxUID stays 0, and the title shows nothing after the label instead of a
  // zero.
  EXPECT_EQ(D->MaxUID, 0);
  EXPECT_EQ(U8(D->Toolbar->Title()), "UID Generator Data, MaxUID: ");
  EXPECT_EQ(U8(D->Name()), "UIDManagementDashboard");
}

TEST_F(UIDDashboardTest, TheAuthorRangesGridListsTheStatementsRows) {
  // Two authors over the last year, one row of nobody, and one row older than a year.
  Run(u"INSERT INTO People (FullName, SecurityLevelID) VALUES ('Second User', 10)");
  // The new person's ID is read back as text because it is spliced into the insert below and into
  // the expected grid rows.
  const std::string Second = Scalar(u"SELECT MAX(ID) FROM People");
  Run(u"INSERT INTO EditHistory (AuthorID, LinkTable, DateCreated) VALUES "
      u"(1, 'Farmers', CURRENT_TIMESTAMP), (1, 'Farmers', CURRENT_TIMESTAMP), (" +
      Utf8ToUtf16(Second) +
      u", 'Sales', CURRENT_TIMESTAMP), (0, 'Sales', CURRENT_TIMESTAMP), "
      u"(" + Utf8ToUtf16(Second) + u", 'Sales', CURRENT_TIMESTAMP - INTERVAL '2' YEAR)");
  // Expected IDs are offsets from the smallest one, so the test does not depend on where the
  // numbering starts.
  const int32_t First = std::stoi(Scalar(u"SELECT MIN(ID) FROM EditHistory"));
  AddLatestTiming();
  TfwUIDDashboard* D = NewDashboard();
  DropLatestTiming();
  ASSERT_NE(D, nullptr);
  ASSERT_TRUE(D->Built);
  // Five rows were inserted, so the highest ID is First + 4. That is the row dated two years back,
  // which counts for MaxUID although the grid leaves it out.
  EXPECT_EQ(D->MaxUID, First + 4);
  // Offsets 0 and 1 belong to author 1 and offset 2 to the second user, whose range therefore
  // starts and ends on the same ID. Offset 3 has author 0 and offset 4 is too old, so neither
  // shows up in a range.
  const auto N = [First](int32_t Offset) { return std::to_string(First + Offset); };
  // The statement's rows, not the procedure's (which lists every People row).
  EXPECT_EQ(UIDRows(D->UserRangesGrid->CDS()),
            (std::vector<std::string>{"1|Test User|" + N(0) + "|" + N(1), Second + "|Second User|" + N(2) + "|" + N(2)}));
  EXPECT_NE(U8(D->Toolbar->Title()).find("UID Generator Data, MaxUID: "), std::string::npos);
  // A double click on an author's row opens that person.
  const TRect Row = D->UserRangesGrid->Grid().RowRect(1);
  DoubleClickAt(&D->UserRangesGrid->Grid(), TPoint{Row.Left + 20, Row.Top + Row.Height() / 2});
  // The second grid row is the second user's, so the People object must now stand on that ID.
  EXPECT_EQ(BusObjList().Find(u"People")->ID(), std::stoi(Second));
  EXPECT_EQ(D->Toolbar->Parent(), D->UIDGeneratorDataLayout->Parent());
  EXPECT_EQ(D->Toolbar->TextOptions(), 0);
  EXPECT_TRUE(D->Q->Active());
  EXPECT_NE(D->Toolbar->ControlByCaption(u"Show Server Sessions Grid"), nullptr);
  EXPECT_EQ(U8(D->EHUsageChart->Name()), "EHUsageChart");
  EXPECT_EQ(U8(D->EHUsageChart->Chart->Name()), "EHUsageChart");
  D->SetBounds(0, 0, 1200, 800);
  Screenshot(Main, "uid_dashboard");
}

TEST_F(UIDDashboardTest, AGridThatFailsToLoadLeavesTheRestBuilt) {
  // The summary the grid selects from is missing: the query layer reports it, and the page goes on.
  Run(u"DROP VIEW UpdatesWaitingSummary");
  std::vector<std::string> Reported;
  // The old hook is kept and put back right after the page is made, because the replacement writes
  // to the local Reported, which is gone once the test returns.
  const auto Old = DBHooks().AddSQLToMessageLog;
  DBHooks().AddSQLToMessageLog = [&Reported](const std::u16string& aSQL, const std::u16string& aError) {
    Reported.push_back(U8(aSQL) + " => " + U8(aError));
  };
  AddLatestTiming();
  TfwUIDDashboard* D = NewDashboard();
  DropLatestTiming();
  DBHooks().AddSQLToMessageLog = Old;
  // The view is restored before the first ASSERT, so that a failure below cannot leave the
  // database without it.
  Run(u"CREATE VIEW UpdatesWaitingSummary AS SELECT TableName, COUNT(*) AS \"Count\", MAX(UpdateTimeStamp) AS "
      u"LastChange, LIST(DISTINCT CAST(RecordID AS VARCHAR(12))) AS IDs FROM UpdatesWaitingList GROUP BY TableName");
  ASSERT_NE(D, nullptr);
  EXPECT_TRUE(D->Built);
  ASSERT_NE(D->PublishedUpdatesGrid, nullptr);
  EXPECT_FALSE(D->PublishedUpdatesGrid->CDS().Active());
  EXPECT_TRUE(D->UserRangesGrid->CDS().Active());
  EXPECT_TRUE(D->Q->Active());
  EXPECT_NE(D->EHUsageChart, nullptr);
  // One entry means the failed select was reported a single time and no other statement of the
  // page failed.
  ASSERT_EQ(Reported.size(), 1u);
  EXPECT_NE(Reported[0].find("SELECT * FROM UpdatesWaitingSummary"), std::string::npos) << Reported[0];
  EXPECT_NE(Reported[0].find("The table UpdatesWaitingSummary does not exist"), std::string::npos) << Reported[0];
}

TEST_F(UIDDashboardTest, ThePendingUpdatesWindowIsMadeOnce) {
  AddLatestTiming();
  TfwUIDDashboard* D = NewDashboard();
  DropLatestTiming();
  ASSERT_NE(D, nullptr);
  // The answer is queued before the click, since the handler asks its question while it runs. With
  // No the window pointer must remain null.
  ScriptedDialogs().Expect(dkMessage, u"Open grid showing \"Pending updates\" in the Uploads and Downloads folders?")
      .Result = mrNo;
  D->ShowPendingUpdatesClick(nullptr);
  EXPECT_EQ(LastTimedMessage(), "Cancelled");
  EXPECT_EQ(D->SavedUpdatesGridForm, nullptr);
  // The first round makes the window and the second must reuse it. Before is null in the first
  // round, so the pointers are compared only in the second.
  for (int Round = 0; Round < 2; ++Round) {
    ScriptedDialogs().Expect(dkMessage, u"Open grid showing \"Pending updates\" in the Uploads and Downloads folders?")
        .Result = mrYes;
    ScriptedDialogs().Expect(dkMessage, u"No Records to display ... all files are up to date!");
    TfwListGridForm* Before = D->SavedUpdatesGridForm;
    D->ShowPendingUpdatesClick(nullptr);
    ASSERT_NE(D->SavedUpdatesGridForm, nullptr);
    if (Round == 1) {
      EXPECT_EQ(D->SavedUpdatesGridForm, Before);
    }
  }
  ScriptedDialogs().VerifyAllUsed();
}

// The database object as a client of the database server program on loopback, and a second client
// named "OtherClient" beside it; the server's database has "Updates_LatestTiming".
class UIDServerTest : public FrameworkDBTest {
 protected:
  // The order matters: databases and the tmp folder exist before the server starts, the server has
  // a port before anyone connects, and the procedure is created over the connection, so it lands
  // in the server's database. A failed ASSERT here skips the test body but still runs TearDown.
  void SetUp() override {
    FrameworkDBTest::SetUp();
    InstallDatabases(Folder.Path() + "/srv", "config", 1);
    std::filesystem::create_directories(Folder.Path() + "/srv/tmp");
    Server = std::make_unique<TServerProcess>(Folder.Path() + "/srv");
    ASSERT_GT(Server->Port(), 0);
    InstallResourceServices();
    RegisterDashboardClasses();
    DBObject()->SetCharacterSet(1);
    DBObject()->Connect(u"127.0.0.1", u"Data", u"Data", KVRDefaultAdminPassword, u"", Server->Port(),
                        u"Administrator", fwBuiltInSignature);
    ASSERT_TRUE(DatabaseConnected);
    DBObject()->SetAuthorID(1);
    DBObject()->SetSecurityLevel(99);
    DBObject()->SetSecurityValid(true);
    Run(u"CREATE PROCEDURE Updates_LatestTiming () BEGIN DECLARE C CURSOR WITH RETURN FOR S; "
        u"PREPARE S FROM 'SELECT ID, FullName FROM People ORDER BY ID'; OPEN C; END");
    Other = std::make_unique<TKVRSession>(nullptr);
    // Select finds the session by this exact name.
    Other->SetSessionName(u"OtherClient");
    Other->SetCharacterSet(1);
    Other->SetSessionType(TKVRSessionType::stRemote);
    Other->SetRemoteAddress(u"127.0.0.1");
    Other->SetRemotePort(Server->Port());
    Other->SetRemotePing(false);
    Other->SetLoginUser(u"Administrator");
    Other->SetLoginPassword(KVRDefaultAdminPassword);
    Other->Open();
    Main = Application().CreateForm<TForm>();
    Main->SetBounds(0, 0, 1000, 700);
    MainWindowHooks().MainWindow = [this] { return static_cast<TCustomForm*>(Main); };
  }
  // Clients go before the server: the other session is closed, then the database object
  // disconnects, and only then is the server stopped and its exit code checked. The null and
  // connected checks cover a SetUp that ended early.
  void TearDown() override {
    MainWindowHooks() = TfwMainWindowHooks();
    BOActionHooks() = TfwBOActionHooks();
    if (Other != nullptr) {
      try {
        Other->Close();
      } catch (const std::exception&) {
        // Removed by the test: the server has forgotten it.
      }
      Other.reset();
    }
    FreeResourcesQ();
    FreeBusObjList();
    if (DatabaseConnected) DBObject()->Disconnect();
    FrameworkDBTest::TearDown();
    if (Server != nullptr) {
      EXPECT_EQ(Server->Stop(), 0);
    }
  }
  // The session names the window lists.
  std::vector<std::string> Names(TfwUIDDashboard& D) {
    std::vector<std::string> Found;
    // Reads the session window's own rows, so ShowServerSessionsClick must have run first.
    // Afterwards the cursor is at the end.
    TClientDataSet& Rows = D.ServerSessionGrid->Grid->CDS();
    for (Rows.First(); !Rows.Eof(); Rows.Next()) Found.push_back(U8(Rows.FieldByName(u"Name")->AsString()));
    return Found;
  }
  // Moves the window's rows to the session named aName; its identity, 0 when it is not listed.
  int32_t Select(TfwUIDDashboard& D, const std::string& aName) {
    // Returning in mid-walk leaves the cursor on the found row, and that is the point:
    // RemoveServerSessionClick takes the session from the current row.
    TClientDataSet& Rows = D.ServerSessionGrid->Grid->CDS();
    for (Rows.First(); !Rows.Eof(); Rows.Next())
      if (U8(Rows.FieldByName(u"Name")->AsString()) == aName) return Rows.FieldByName(u"ID")->AsInteger();
    return 0;
  }

  std::unique_ptr<TServerProcess> Server;
  std::unique_ptr<TKVRSession> Other;
  TForm* Main = nullptr;
};

TEST_F(UIDServerTest, RemovingTheOtherClientsSessionAfterYes) {
  auto* D = dynamic_cast<TfwUIDDashboard*>(fwMakeToolPage<IfwUIDDashboard>(fwUIDDashboardClass, Main));
  ASSERT_NE(D, nullptr);
  ASSERT_TRUE(D->Built);
  D->ShowServerSessionsClick(nullptr);
  // Kept so that the second ShowServerSessionsClick can be shown to reuse this window.
  TfwCDSGridForm* Window = D->ServerSessionGrid;
  ASSERT_NE(Window, nullptr);
  EXPECT_EQ(U8(Window->Name()), "ServerSessionsGrid");
  EXPECT_EQ(U8(Window->Caption()), "View and manage Server Sessions");
  EXPECT_FALSE(Window->tbPost->Visible());
  const std::vector<std::string> Listed = Names(*D);
  // Two sessions are listed, the dashboard's own and OtherClient; just one carries the suffix for
  // the current session.
  ASSERT_EQ(Listed.size(), 2u) << ::testing::PrintToString(Listed);
  EXPECT_EQ(std::count_if(Listed.begin(), Listed.end(),
                          [](const std::string& N) { return N.ends_with(" CURRENT SESSION"); }),
            1);
  Screenshot(Window, "uid_server_sessions");

  // No: nothing changes and nothing is said.
  int32_t ID = Select(*D, "OtherClient");
  ASSERT_GT(ID, 0);
  ScriptedDialogs().Expect(dkMessage, FormatValues(SfwUIDRemoveSession, ID)).Result = mrNo;
  D->RemoveServerSessionClick(nullptr);
  EXPECT_EQ(Names(*D).size(), 2u);

  // Yes: removed, said so, and gone from the refreshed grid; the window is the same one.
  ID = Select(*D, "OtherClient");
  // The row had to be selected again, because Names ran the cursor to the end. The ID in the
  // expected question shows that the handler took the selected row.
  ScriptedDialogs().Expect(dkMessage, FormatValues(SfwUIDRemoveSession, ID)).Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, FormatValues(u"Done. Serever Session %d removed.", ID));
  D->RemoveServerSessionClick(nullptr);
  EXPECT_EQ(Select(*D, "OtherClient"), 0);
  EXPECT_EQ(Names(*D).size(), 1u);
  D->ShowServerSessionsClick(nullptr);
  EXPECT_EQ(D->ServerSessionGrid, Window);

  // No row: the message, and no question.
  Window->Grid->CDS().Close();
  // The data set is closed, so there is no current row to take an ID from, and only this one
  // message is queued.
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwUIDNoSession));
  D->RemoveServerSessionClick(nullptr);
  ScriptedDialogs().VerifyAllUsed();
}

}  // namespace
}  // namespace kvr::test
