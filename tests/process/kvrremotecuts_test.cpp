// Connections to a qraserver process cut by a relay between client and server: a walk of a table in
// blocks of 500 rows carries on after a cut with every row once; the cut reply of an INSERT gives 1101
// with the row written once; a client cut while idle carries on with its next statement.
// KVR_STRESS_REMOTE_WALK_ROWS sets the rows of the walk (100,000 for the long run).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/remote/kvrremotesession.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "process_db.h"
#include "process_worker.h"
#include "tests/base/kvr_test_stress.h"
#include "tests/remote/kvrrelay.h"

namespace kvr::test {
namespace {

constexpr int32_t DefaultWalkRows = 5000;
constexpr int32_t WalkBlock = 500;

// The folder with the table Walk of Rows rows (ID 1 .. Rows) and the empty table Items.
void MakeFolder(const TScratchFolder& Folder, int32_t Rows) {
  TProcessDatabase Setup(Folder.Path(), u"Setup", false, true,
                         {"CREATE TABLE Walk (ID INTEGER NOT NULL, Name VARCHAR(30), PRIMARY KEY (ID))",
                          "CREATE TABLE Items (ID INTEGER NOT NULL, PRIMARY KEY (ID))"});
  TKVRLocalDatabaseManager& Database = Setup.Database();
  TProcessStatement Insert(Database, "INSERT INTO Walk (ID, Name) VALUES (?, 'walked row')");
  Database.StartTransaction({}, -1);
  for (int32_t ID = 1; ID <= Rows; ++ID) {
    Insert.Param(0).SetAsInteger(ID);
    Insert.Run();
  }
  Database.Commit(false, false);
}

// A remote session to the server through Relay, logged in, with "Shared" open.
class TCutClient {
 public:
  explicit TCutClient(int32_t Port) : FSession(Opened(), false) {
    FSession.SetAddress(u"127.0.0.1");
    FSession.SetPort(Port);
    FSession.SetPing(false);
    FSession.Open(u"localhost", u"Cut", u"");
    FSession.Login(u"Administrator", KVRDefaultAdminPassword);
    FDatabase = FSession.OpenDatabase(SharedDatabase, ltShared);
  }
  ~TCutClient() {
    FSession.CloseDatabase(FDatabase);
    FSession.Logout();
  }
  TCutClient(const TCutClient&) = delete;
  TCutClient& operator=(const TCutClient&) = delete;
  TKVRRemoteSessionManager& Session() { return FSession; }
  TKVRDatabaseManager& Database() { return *FDatabase; }

 private:
  TKVREngineManager& Opened() {
    FEngine.Open();
    return FEngine;
  }
  TKVREngineManager FEngine;
  TKVRRemoteSessionManager FSession;
  TKVRDatabaseManager* FDatabase = nullptr;
};

TEST(RemoteCutConnections, AWalkCutMidwayCompletesWithEveryRowOnce) {
  const int32_t Rows = StressCount("REMOTE_WALK_ROWS", DefaultWalkRows);
  TScratchFolder Folder;
  MakeFolder(Folder, Rows);
  TServerProcess Server(Folder.Path());
  ASSERT_GT(Server.Port(), 0) << "the server did not start";
  {
    testing::TRelay Relay(Server.Port());
    TCutClient Client(Relay.Port());
    std::unique_ptr<TKVRCursor> Walk(Client.Database().OpenTable(u"", u"Walk", true, false));
    ASSERT_NE(Walk, nullptr);
    Walk->SetRowsToRead(WalkBlock);
    TKVRCursorColumns& Columns = Walk->CursorColumns();
    int32_t IDPosition = -1;
    for (int32_t I = 0; I < Columns.Count() && IDPosition < 0; ++I)
      if (Columns.GetCursorColumn(I)->SourceColumn()->Name() == u"ID")
        IDPosition = Columns.GetCursorColumn(I)->SourceColumn()->Position();
    ASSERT_GE(IDPosition, 0);
    std::unique_ptr<TKVRCursorRow> Row = Walk->CreateRow(true);
    std::multiset<int64_t> Seen;
    // Cut in the middle of a block, and again after a block boundary.
    const std::set<int64_t> CutAt = {Rows / 3 + WalkBlock / 2, 2 * Rows / 3 + 1};
    for (Walk->First(); !Walk->EoF(); Walk->Next()) {
      Walk->GetCurrentRow(*Row, false);
      const int64_t ID = Row->Values().Items(IDPosition)->AsLargeInt();
      Seen.insert(ID);
      if (CutAt.contains(static_cast<int64_t>(Seen.size()))) Relay.CutNow();
    }
    EXPECT_GE(Relay.Connections(), 3) << "both cuts were met and resumed";
    EXPECT_EQ(Seen.size(), static_cast<size_t>(Rows));
    int64_t Expected = 1;
    for (const int64_t ID : Seen) {
      if (ID != Expected) {
        ADD_FAILURE() << "row " << Expected << " is missing or doubled (found " << ID << ")";
        break;
      }
      ++Expected;
    }
    Walk.reset();
  }
  ASSERT_EQ(Server.Stop(), 0);
}

TEST(RemoteCutConnections, ACutInsertReplyGives1101WithTheRowOnceAndAnIdleCutIsResumed) {
  TScratchFolder Folder;
  MakeFolder(Folder, 0);
  TServerProcess Server(Folder.Path());
  ASSERT_GT(Server.Port(), 0) << "the server did not start";
  {
    testing::TRelay Relay(Server.Port());
    TCutClient Client(Relay.Port());
    TProcessStatement Insert(Client.Database(), "INSERT INTO Items (ID) VALUES (?)");
    Insert.Param(0).SetAsInteger(1);
    Relay.CutNextReplyAfter(20);
    try {
      Insert.Run();
      ADD_FAILURE() << "the cut reply went unnoticed";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_CONNECTION_LOST) << Utf16ToUtf8(E.ErrorMsg());
    }
    TProcessStatement Count(Client.Database(), "SELECT ID FROM Items");
    EXPECT_EQ(Count.Rows(), (std::vector<std::vector<int64_t>>{{1}})) << "the INSERT ran once";

    // Cut while idle: the next statement finds the connection gone, reconnects and runs.
    const int32_t Before = Relay.Connections();
    Relay.CutNow();
    Insert.Param(0).SetAsInteger(2);
    Insert.Run();
    EXPECT_EQ(Relay.Connections(), Before + 1);
    EXPECT_EQ(Count.Rows(), (std::vector<std::vector<int64_t>>{{1}, {2}}));
  }
  ASSERT_EQ(Server.Stop(), 0);
}

}  // namespace
}  // namespace kvr::test
