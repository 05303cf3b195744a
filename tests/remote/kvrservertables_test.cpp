// The server's session tables read by its clients: ServerSessions, ServerSessionLocks and
// ServerSessionStatistics list every client session, every lock it holds and the buffers of its open
// tables for an administrator, nothing for anyone else, and nothing in an engine run in-process.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/session/kvrsession.h"
#include "engine/remote/kvrremotesession.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrstmtmgr.h"
#include "tests/remote/kvrserver_fixtures.h"

namespace kvr::testing {
namespace {
namespace server_tables {

using Strings = std::vector<std::string>;

// Columns of A: __RowID 0, ID 1, Name 2.
constexpr int32_t ColID = 1;

void RunSql(TKVRDatabaseManager& Database, std::u16string_view Text) {
  TKVRStatementManager* Statement = Database.PrepareStatement(Text);
  delete Statement->Execute();
  Database.FreeStatementManager(Statement);
}

Strings Select(TKVRDatabaseManager& Database, std::u16string_view Text) {
  TKVRStatementManager* Statement = Database.PrepareStatement(Text);
  std::unique_ptr<TKVRCursor> Cursor(Statement->Execute());
  Strings Result = Cursor ? CursorRows(*Cursor) : Strings{};
  Cursor.reset();
  Database.FreeStatementManager(Statement);
  return Result;
}

class ServerTablesTest : public ServerTest {
 protected:
  TScratchFolder Data;
  TKVREngineManager ClientEngine;
  int32_t Port = 0;
  // The holder keeps row 2 of A locked and B open exclusively; the reader only reads.
  std::unique_ptr<TKVRRemoteSessionManager> Holder;
  TKVRDatabaseManager* HolderWork = nullptr;
  std::unique_ptr<TKVRCursor> HeldTable;
  std::unique_ptr<TKVRCursorRow> HeldRow;
  std::unique_ptr<TKVRCursor> ExclusiveTable;
  std::unique_ptr<TKVRRemoteSessionManager> Reader;
  TKVRDatabaseManager* ReaderConfig = nullptr;

  void SetUp() override {
    ServerTest::SetUp();
    Port = Start();
    ClientEngine.Open();
  }
  void TearDown() override {
    ReleaseHolder();
    Reader.reset();
    ServerTest::TearDown();
  }

  std::unique_ptr<TKVRRemoteSessionManager> Connect(std::u16string_view ProcessName, std::u16string_view Name,
                                                    std::u16string_view User, std::u16string_view Password) {
    auto Session = std::make_unique<TKVRRemoteSessionManager>(ClientEngine, false);
    Session->SetAddress(u"127.0.0.1");
    Session->SetPort(Port);
    Session->SetPing(false);
    Session->Open(ProcessName, Name, u"");
    Session->Login(User, Password);
    return Session;
  }

  // The database Work with A (three rows) and B; row 2 of A read with its lock, B opened exclusively.
  void HoldLocks() {
    Holder = Connect(u"holder:7", u"Holder", u"Administrator", KVRDefaultAdminPassword);
    TKVRDatabaseManager* Config = Holder->OpenDatabase(u"Configuration", ltShared);
    RunSql(*Config, u"CREATE DATABASE Work PATH '" + Utf8ToUtf16(Data.Path()) + u"'");
    RunSql(*Config, u"CREATE USER Clerk PASSWORD 'pw'");
    Holder->CloseDatabase(Config);
    HolderWork = Holder->OpenDatabase(u"Work", ltShared);
    RunSql(*HolderWork, u"CREATE TABLE A (ID INTEGER NOT NULL, Name VARCHAR(20), PRIMARY KEY (ID))");
    RunSql(*HolderWork, u"CREATE TABLE B (ID INTEGER NOT NULL, PRIMARY KEY (ID))");
    RunSql(*HolderWork, u"INSERT INTO A VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    HeldTable.reset(HolderWork->OpenTable(u"", u"A", false, false));
    HeldRow = HeldTable->CreateRow(false);
    HeldTable->First();
    HeldTable->Next();
    HeldTable->ReadCurrentRow(*HeldRow);
    HeldTable->GetCurrentRow(*HeldRow, true);
    ASSERT_EQ(HeldRow->Values().Items(ColID)->AsInteger(), 2);
    ExclusiveTable.reset(HolderWork->OpenTable(u"", u"B", false, true));
  }
  void ReleaseHolder() {
    if (HeldTable && HeldRow) HeldTable->Cancel(*HeldRow);
    HeldRow.reset();
    HeldTable.reset();
    ExclusiveTable.reset();
    Holder.reset();
  }
  void OpenReader(std::u16string_view User = u"Administrator",
                  std::u16string_view Password = KVRDefaultAdminPassword) {
    Reader = Connect(u"reader:8", u"Reader", User, Password);
    ReaderConfig = Reader->OpenDatabase(u"Configuration", ltShared);
  }
  Strings Read(std::u16string_view Text) { return Select(*ReaderConfig, Text); }
  std::string HolderID() const { return std::to_string(Holder->ServerHandle()); }
  std::string ReaderID() const { return std::to_string(Reader->ServerHandle()); }
};

TEST_F(ServerTablesTest, AnAdministratorSeesEveryClientSessionWithItsUserAndProcess) {
  HoldLocks();
  OpenReader();
  EXPECT_EQ(Read(u"SELECT ID, Name, \"User\", Process, Connected, Encrypted, IPAddress FROM ServerSessions ORDER BY Name"),
            (Strings{HolderID() + "|Holder|Administrator|holder:7|TRUE|FALSE|127.0.0.1",
                     ReaderID() + "|Reader|Administrator|reader:8|TRUE|FALSE|127.0.0.1"}));
  // Created and LastConnected are engine time stamps of the connects, the holder's first.
  EXPECT_EQ(Read(u"SELECT Name FROM ServerSessions WHERE Created IS NOT NULL AND LastConnected >= Created "
                 u"ORDER BY Created, Name"),
            (Strings{"Holder", "Reader"}));
}

TEST_F(ServerTablesTest, EveryLockOfEveryClientSessionIsListedWithRowNumbersOnlyForRowLocks) {
  HoldLocks();
  OpenReader();
  // The reader's own Work lock shows beside the holder's.
  TKVRDatabaseManager* ReaderWork = Reader->OpenDatabase(u"Work", ltShared);
  EXPECT_EQ(Read(u"SELECT SessionID, SessionName, DatabaseName, ObjectName, ObjectType, LockType, "
                 u"COALESCE(CAST(Number AS VARCHAR(10)), '-') FROM ServerSessionLocks "
                 u"WHERE ObjectName IN ('Work', 'A', 'B') ORDER BY SessionName, ObjectName, LockType"),
            (Strings{HolderID() + "|Holder|Work|A|Table|Row|2",
                     HolderID() + "|Holder|Work|A|Table|Shared|-",
                     HolderID() + "|Holder|Work|B|Table|Exclusive|-",
                     HolderID() + "|Holder|Work|Work|Database|Shared|-",
                     ReaderID() + "|Reader|Work|Work|Database|Shared|-"}));
  // The live query's question: who holds rows of A, and as which user.
  EXPECT_EQ(Read(u"SELECT L.SessionName, L.ObjectName, L.LockType, L.Number, S.\"User\", S.Process "
                 u"FROM ServerSessionLocks L INNER JOIN ServerSessions S ON S.ID = L.SessionID "
                 u"WHERE L.LockType = 'Row' AND UPPER(L.ObjectName) = 'A'"),
            (Strings{"Holder|A|Row|2|Administrator|holder:7"}));
  Reader->CloseDatabase(ReaderWork);
}

TEST_F(ServerTablesTest, TheBuffersOfEveryClientsOpenTablesAreListedAndSessionStatisticsStaysEmpty) {
  HoldLocks();
  OpenReader();
  EXPECT_EQ(Read(u"SELECT SessionID, SessionName, DatabaseName, TableName, BufferMgr FROM ServerSessionStatistics "
                 u"ORDER BY TableName, BufferMgr"),
            (Strings{HolderID() + "|Holder|Work|A|Index Page", HolderID() + "|Holder|Work|A|Row",
                     HolderID() + "|Holder|Work|B|Index Page", HolderID() + "|Holder|Work|B|Row"}));
  // A reads its rows through its buffers: the figures are the holder's own.
  EXPECT_EQ(Read(u"SELECT TableName FROM ServerSessionStatistics WHERE BufferMgr = 'Row' AND Hits + Misses > 0 "
                 u"AND MaxBufferSize >= CurrentBufferSize AND CurrentBufferSize > 0"),
            (Strings{"A"}));
  EXPECT_EQ(Read(u"SELECT COUNT(*) FROM SessionStatistics"), (Strings{"0"}));
}

TEST_F(ServerTablesTest, AReaderWhoIsNoAdministratorSeesNoRows) {
  HoldLocks();
  OpenReader(u"Clerk", u"pw");
  for (const char16_t* Table : {u"ServerSessions", u"ServerSessionLocks", u"ServerSessionStatistics"})
    EXPECT_EQ(Read(u"SELECT COUNT(*) FROM " + std::u16string(Table)), (Strings{"0"})) << Utf16ToUtf8(Table);
}

// A session ends by its log-out, or by REMOVE SERVER SESSION once its client has dropped the
// connection (while detached it is kept, and shown, with what it holds).
class SessionEndTest : public ServerTablesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SessionEndTest, ASessionThatHasEndedTakesItsRowsAndLocksAlong) {
  const bool Removed = GetParam();
  HoldLocks();
  OpenReader();
  const std::u16string Gone = Utf8ToUtf16(HolderID());
  const std::u16string Held = u"SELECT COUNT(*) FROM ServerSessionLocks WHERE SessionID = " + Gone;
  ASSERT_NE(Read(Held), (Strings{"0"}));
  // The cursors go with the client's session objects; on the server they stay with the session.
  HeldRow.reset();
  (void)HeldTable.release();
  (void)ExclusiveTable.release();
  if (Removed) {
    Holder->Close();
    ASSERT_TRUE(WaitUntil([&] {
      return Read(u"SELECT Name, Connected FROM ServerSessions ORDER BY Name") == Strings{"Holder|FALSE", "Reader|TRUE"};
    }));
    ASSERT_NE(Read(Held), (Strings{"0"}));
    RunSql(*ReaderConfig, u"REMOVE SERVER SESSION " + Gone);
  } else {
    Holder->Logout();
    // Nothing reconnects to a session the server has freed: requests fail at once.
    try {
      RunSql(*HolderWork, u"DELETE FROM A");
      ADD_FAILURE() << "a request after the log-out ran";
    } catch (const EKVRException& E) {
      EXPECT_NE(E.Message().find(SKVRRemoteLoggedOut), std::u16string::npos) << Utf16ToUtf8(E.Message());
    }
  }
  ReleaseHolder();
  // The server frees a logged-out session once its connection has ended.
  EXPECT_TRUE(WaitUntil([&] { return Read(u"SELECT Name FROM ServerSessions") == Strings{"Reader"}; }))
      << ::testing::PrintToString(Read(u"SELECT Name, Connected FROM ServerSessions ORDER BY Name"));
  EXPECT_EQ(Read(Held), (Strings{"0"}));
  EXPECT_EQ(Read(u"SELECT COUNT(*) FROM ServerSessionLocks WHERE SessionName = 'Holder'"), (Strings{"0"}));
  EXPECT_EQ(Read(u"SELECT COUNT(*) FROM ServerSessionStatistics"), (Strings{"0"}));
}

INSTANTIATE_TEST_SUITE_P(LogoutOrRemoval, SessionEndTest, ::testing::Bool());

// An engine run in-process has no client sessions: its administrator reads the server tables empty,
// while SessionStatistics lists its own open tables.
TEST(InProcessSessionTablesTest, TheServerTablesAreEmptyBesideTheLocalStatistics) {
  TScratchFolder Config;
  TScratchFolder Data;
  TKVREngineManager Engine;
  Engine.Open();
  TKVRLocalSessionManager Session(Engine, false, true);
  Session.Settings().SetConfigPath(Utf8ToUtf16(Config.Path() + "/"));
  Session.Open(u"local:1", u"Local", u"");
  Session.Login(u"Administrator", KVRDefaultAdminPassword);
  TKVRDatabaseManager* ConfigDatabase = Session.OpenDatabase(u"Configuration", ltShared);
  RunSql(*ConfigDatabase, u"CREATE DATABASE Work PATH '" + Utf8ToUtf16(Data.Path()) + u"'");
  TKVRDatabaseManager* Work = Session.OpenDatabase(u"Work", ltShared);
  RunSql(*Work, u"CREATE TABLE A (ID INTEGER NOT NULL, PRIMARY KEY (ID))");
  RunSql(*Work, u"INSERT INTO A VALUES (1)");
  std::unique_ptr<TKVRCursor> Table(Work->OpenTable(u"", u"A", false, false));
  Table->First();
  for (const char16_t* Name : {u"ServerSessions", u"ServerSessionLocks", u"ServerSessionStatistics"})
    EXPECT_EQ(Select(*ConfigDatabase, u"SELECT COUNT(*) FROM " + std::u16string(Name)), (Strings{"0"}))
        << Utf16ToUtf8(Name);
  EXPECT_EQ(Select(*ConfigDatabase, u"SELECT SessionName, TableName FROM SessionStatistics WHERE BufferMgr = 'Row'"),
            (Strings{"Local|A"}));
  Table.reset();
  Session.CloseDatabase(Work);
  Session.CloseDatabase(ConfigDatabase);
}

}  // namespace server_tables
}  // namespace
}  // namespace kvr::testing
