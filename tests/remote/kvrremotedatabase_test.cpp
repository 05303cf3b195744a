// Remote databases, stores, statements, procedures and scripts through the engine's contracts against
// a real server: transactions, output parameters, figures, result cursors, the debugger inside its
// notification, store files in blocks, the 2.02 body forms, freeing after the server is gone, and a
// result's first rows coming with its execution (counted, and cut, through a relay).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrfunctioncodes.h"
#include "engine/base/kvrstoremgr.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrstrlist.h"
#include "engine/remote/kvrremotedatabase.h"
#include "engine/remote/kvrremotesession.h"
#include "engine/remote/kvrremotestmt.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrprocmgr.h"
#include "engine/values/kvrrow.h"
#include "engine/values/kvrscriptmgr.h"
#include "engine/values/kvrstmtmgr.h"
#include "tests/remote/kvrrelay.h"
#include "tests/remote/kvrserver_fixtures.h"
#include "tests/remote/kvrversionproxy.h"

namespace kvr::testing {
namespace {
namespace remote_database {

using Strings = std::vector<std::string>;

// Gives each test a real server and a client session to it, with a second engine on the client
// side so that both ends live in one process. A test calls MakeWork, or OpenRemote when it needs
// no tables; the session then connects directly, through a version proxy or through a recording
// relay. The helpers below run statements and turn cursors into lists of strings that can be
// compared with what the server should hold.
class RemoteDatabaseTest : public ServerTest {
 protected:
  TScratchFolder Data;
  TKVREngineManager ClientEngine;
  std::unique_ptr<TKVRRemoteSessionManager> Remote;
  // Stays null unless OpenRemote gets a version, so only a test that passes one may read
  // Proxy->Bodies.
  std::unique_ptr<TVersionProxy> Proxy;
  // Set before MakeWork: the session reaches the server through it.
  std::unique_ptr<TRelay> Relay;
  bool ThroughRelay = false;
  // Set by MakeWork and null in a test that calls OpenRemote alone. CloseDatabase takes it by
  // reference and clears it.
  TKVRDatabaseManager* Work = nullptr;

  // The session goes first, while the proxy or relay it talks through and the server behind them
  // still stand. Turning the order round would leave the session closing over a dead connection.
  void TearDown() override {
    Remote.reset();
    Proxy.reset();
    Relay.reset();
    ServerTest::TearDown();
  }
  // A zero ProxyVersion means no proxy. Port starts as the server's own and is replaced by that of
  // whatever stands in between, so the session needs no other change. A version wins over
  // ThroughRelay: the two are not chained, and Relay stays null when both are asked for.
  void OpenRemote(Currency ProxyVersion = Currency()) {
    int32_t Port = Start();
    if (ProxyVersion != Currency()) {
      Proxy = std::make_unique<TVersionProxy>(Port, ProxyVersion);
      Port = Proxy->Port();
    } else if (ThroughRelay) {
      Relay = std::make_unique<TRelay>(Port);
      Port = Relay->Port();
    }
    if (!ClientEngine.Opened()) ClientEngine.Open();
    Remote = std::make_unique<TKVRRemoteSessionManager>(ClientEngine, false);
    Remote->SetAddress(u"127.0.0.1");
    Remote->SetPort(Port);
    // Tests compare the exact list of codes the client sent, so a ping slipping in between would
    // upset them.
    Remote->SetPing(false);
    Remote->Open(u"host:1", u"Remote", u"Remote database test");
    Remote->Login(u"Administrator", KVRDefaultAdminPassword);
  }
  // Runs Text on Database; a result cursor is freed.
  static void Run(TKVRDatabaseManager& Database, std::u16string_view Text) {
    TKVRStatementManager* Statement = Database.PrepareStatement(Text);
    // Execute hands its cursor to the caller and gives null for a statement without a result,
    // which delete accepts.
    delete Statement->Execute();
    Database.FreeStatementManager(Statement);
  }
  // The database Work with A (ID key, Qty) holding 1:10 and 2:20, and B.
  void MakeWork(Currency ProxyVersion = Currency()) {
    OpenRemote(ProxyVersion);
    TKVRDatabaseManager* Config = Remote->OpenDatabase(u"Configuration", ltShared);
    // The path is the scratch folder, so the database files go away with the fixture.
    Run(*Config, u"CREATE DATABASE Work PATH '" + Utf8ToUtf16(Data.Path()) + u"'");
    Remote->CloseDatabase(Config);
    EXPECT_EQ(Config, nullptr);
    Work = Remote->OpenDatabase(u"Work", ltShared);
    Run(*Work, u"CREATE TABLE A (ID INTEGER NOT NULL, Qty INTEGER, PRIMARY KEY (ID))");
    Run(*Work, u"CREATE TABLE B (ID INTEGER NOT NULL, PRIMARY KEY (ID))");
    Run(*Work, u"INSERT INTO A VALUES (1, 10)");
    Run(*Work, u"INSERT INTO A VALUES (2, 20)");
  }
  // The table W of Rows rows, ID 1 up with Qty ID x 10, in one statement each.
  void MakeW(int32_t Rows) {
    Run(*Work, u"CREATE TABLE W (ID INTEGER NOT NULL, Qty INTEGER, PRIMARY KEY (ID))");
    // Prepared once and executed for each row with new parameter values. Parameters count from 0,
    // so item 0 is ID and item 1 is Qty; MakeW(7) ends with the row 7, 70.
    TKVRStatementManager* Insert = Work->PrepareStatement(u"INSERT INTO W VALUES (?, ?)");
    for (int32_t ID = 1; ID <= Rows; ++ID) {
      Insert->ParamValues().Items(0)->SetAsInteger(ID);
      Insert->ParamValues().Items(1)->SetAsInteger(ID * 10);
      delete Insert->Execute();
    }
    Work->FreeStatementManager(Insert);
  }
  // Gives what a reader of W should see, both ends included: WRows(5, 6) is "5|50" and "6|60".
  // From above To gives an empty list.
  static Strings WRows(int32_t From, int32_t To) {
    Strings Result;
    for (int32_t ID = From; ID <= To; ++ID) Result.push_back(std::to_string(ID) + "|" + std::to_string(ID * 10));
    return Result;
  }
  // The codes the client sent since the relay had recorded Mark of them, without the frees: those
  // go ahead of the next request and may reach the relay after the mark was taken.
  std::vector<int32_t> CodesSince(size_t Mark) {
    const std::vector<int32_t> Codes = Relay->ClientCodes();
    std::vector<int32_t> Result;
    // The min keeps the start within the list, so a Mark beyond its end gives an empty result.
    for (size_t I = std::min(Mark, Codes.size()); I < Codes.size(); ++I)
      if (Codes[I] != KVRFunctionFreeCursor && Codes[I] != KVR_FUNCTION_FREE_STATEMENT) Result.push_back(Codes[I]);
    return Result;
  }
  // "ID|Qty" of the rows from the cursor's current one to its end, then from its end back to its first.
  static std::pair<Strings, Strings> WalkOnAndBack(TKVRCursor& Cursor) {
    std::pair<Strings, Strings> Result;
    // Hidden columns are left out, and the visible ones are remembered by the position of their
    // source column, which is the index of their value in the row.
    std::vector<int32_t> Positions;
    for (int32_t I = 0; I < Cursor.CursorColumns().Count(); ++I)
      if (!Cursor.CursorColumns().Items(I)->Hidden()) Positions.push_back(Cursor.CursorColumns().Items(I)->SourceColumn()->Position());
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    auto Line = [&] {
      Cursor.GetCurrentRow(*Row, false);
      std::string Text;
      for (const int32_t Position : Positions)
        Text += (Text.empty() ? "" : "|") + Utf16ToUtf8(Row->Values().Items(Position)->AsString());
      return Text;
    };
    for (; !Cursor.EoF(); Cursor.Next()) Result.first.push_back(Line());
    // Rows arrive last to first and each goes in at the front, so the list ends up ascending:
    // visiting 7, 6 ... 2 gives 2 ... 7. Both lists of a full walk can therefore be compared with
    // the same WRows.
    for (Cursor.Last(); !Cursor.BoF(); Cursor.Prior()) Result.second.insert(Result.second.begin(), Line());
    return Result;
  }
  // A result cursor is read before its statement is freed, which frees it on the server.
  Strings Select(std::u16string_view Text) {
    TKVRStatementManager* Statement = Work->PrepareStatement(Text);
    std::unique_ptr<TKVRCursor> Cursor(Statement->Execute());
    // A statement that gives no cursor yields an empty list instead of a null access.
    Strings Result = Cursor ? CursorRows(*Cursor) : Strings{};
    Cursor.reset();
    Work->FreeStatementManager(Statement);
    return Result;
  }
};

TEST_F(RemoteDatabaseTest, ATransactionOverTwoTablesIsUndoneByRollbackAndKeptByCommit) {
  MakeWork();
  struct TCase {
    bool Commit;
    Strings After;
  } Cases[] = {{false, {"10", "20"}}, {true, {"11", "21"}}};
  // The cases build on each other and the order matters: the rollback must leave 10 and 20 for the
  // commit to turn them into 11 and 21.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Commit);
    Work->StartTransaction({u"A", u"B"}, -1);
    TKVRStatementManager* Update = Work->PrepareStatement(u"UPDATE A SET Qty = Qty + ?");
    ASSERT_EQ(Update->ParamValues().Count(), 1);
    Update->ParamValues().Items(0)->SetAsInteger(1);
    EXPECT_EQ(Update->Execute(), nullptr) << "an UPDATE gives no cursor";
    EXPECT_EQ(Update->AffectedRowCount(), 2);
    Work->FreeStatementManager(Update);
    EXPECT_EQ(Update, nullptr);
    if (C.Commit)
      Work->Commit(false, false);
    else
      Work->Rollback();
    EXPECT_EQ(Select(u"SELECT Qty FROM A ORDER BY ID"), C.After);
  }
}

TEST_F(RemoteDatabaseTest, OpenTableGivesACursorOverTheServersRows) {
  MakeWork();
  std::unique_ptr<TKVRCursor> Table(Work->OpenTable(u"", u"A", true, false));
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(CursorRows(*Table), (Strings{"1|10", "2|20"}));
  EXPECT_EQ(Work->Cursors().FindObject(Table->Handle()), Table.get()) << "registered under a client handle";
  // Kept aside because the cursor can no longer be asked for its handle once it is freed.
  const int32_t Handle = Table->Handle();
  Table.reset();
  EXPECT_EQ(Work->Cursors().FindObject(Handle), nullptr) << "a freed cursor leaves the table";
}

TEST_F(RemoteDatabaseTest, ALiveResultShowsTheExpressionColumnsTheServerComputed) {
  MakeWork();
  TKVRStatementManager* Query = Work->PrepareStatement(u"SELECT ID, Qty * 2 AS Twice, LEFT('abcdef', ID) AS Head FROM A");
  std::unique_ptr<TKVRCursor> Cursor(Query->Execute());
  ASSERT_NE(Cursor, nullptr);
  EXPECT_TRUE(Query->LiveResult());
  // For ID 1 the server computes 10 * 2 = 20 and the first 1 character of 'abcdef'; for ID 2 it
  // computes 40 and the first 2, "ab".
  EXPECT_EQ(CursorRows(*Cursor), (Strings{"1|20|a", "2|40|ab"}));
  Cursor.reset();
  Work->FreeStatementManager(Query);
}

TEST_F(RemoteDatabaseTest, AnInsertBringsBackTheIdentityThroughItsOutputParameter) {
  MakeWork();
  Run(*Work, u"CREATE TABLE C (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(10), PRIMARY KEY (ID))");
  // Takes identity 1, so the insert under test must bring back 2; a parameter left at zero or at
  // the first row's value would show.
  Run(*Work, u"INSERT INTO C (Name) VALUES ('first')");
  TKVRStatementManager* Insert = Work->PrepareStatement(u"INSERT INTO C (ID, Name) VALUES (?, 'second')");
  ASSERT_EQ(Insert->ParamValues().Count(), 1);
  // Marks the parameter as one the server fills. No value is set before Execute, so the 2 read
  // afterwards can only have come back with the reply.
  Insert->ParamValues().Items(0)->SetParamType(ptOutput);
  EXPECT_EQ(Insert->Execute(), nullptr);
  EXPECT_EQ(Insert->AffectedRowCount(), 1);
  EXPECT_EQ(Insert->ParamValues().Items(0)->AsInteger(), 2) << "the identity the server gave the row";
  Work->FreeStatementManager(Insert);
}

TEST_F(RemoteDatabaseTest, AFailedRequestRaisesTheServersErrorAndKeepsTheFigures) {
  MakeWork();
  TKVRStatementManager* Update = Work->PrepareStatement(u"UPDATE A SET Qty = 1 WHERE ID = 1");
  delete Update->Execute();
  EXPECT_EQ(Update->AffectedRowCount(), 1);
  // ID 1 is already there from MakeWork, so the primary key refuses the row.
  TKVRStatementManager* Insert = Work->PrepareStatement(u"INSERT INTO A VALUES (1, 5)");
  // Stays 0 if Execute does not throw, which makes the check below fail in that case too.
  int32_t Code = 0;
  try {
    delete Insert->Execute();
  } catch (const EKVRException& E) {
    Code = E.ErrorCode();
  }
  EXPECT_NE(Code, 0) << "a duplicate key is the server's error, raised here";
  EXPECT_EQ(Insert->AffectedRowCount(), 0) << "a failed execution leaves the figures as they were";
  // The figures belong to each statement manager: the other statement's failure does not touch the
  // 1 counted here.
  EXPECT_EQ(Update->AffectedRowCount(), 1);
  EXPECT_THROW(Work->PrepareStatement(u"SELECT * FROM Missing"), EKVRException);
  Work->FreeStatementManager(Insert);
  Work->FreeStatementManager(Update);
}

TEST_F(RemoteDatabaseTest, AProcedureReturnsItsOutParameterAndItsResultSet) {
  MakeWork();
  // Cursor c is declared WITH RETURN and left open, so it becomes the result set, while d is used
  // up inside the procedure to fill Total. One call thus exercises both ways back to the client.
  Run(*Work,
      u"CREATE PROCEDURE Summed (IN Least INTEGER, OUT Total INTEGER)\n"
      u"BEGIN\n"
      u"  DECLARE c CURSOR WITH RETURN FOR s;\n"
      u"  DECLARE d CURSOR FOR t;\n"
      u"  PREPARE s FROM 'SELECT Qty FROM A WHERE Qty >= ? ORDER BY ID';\n"
      u"  OPEN c USING Least;\n"
      u"  PREPARE t FROM 'SELECT SUM(Qty) FROM A';\n"
      u"  OPEN d;\n"
      u"  FETCH FIRST FROM d INTO Total;\n"
      u"  CLOSE d;\n"
      u"END");
  TKVRProcedureManager* Proc = Work->PrepareProcedure(u"Summed");
  ASSERT_EQ(Proc->ParamValues().Count(), 2);
  // Least 15 keeps out the row with 10, so the result set holds 20 alone, while Total sums the
  // whole table: 10 + 20 = 30. The differing figures show that neither was taken from the other.
  Proc->ParamValues().Items(0)->SetAsInteger(15);
  std::unique_ptr<TKVRCursor> Result(Proc->Execute());
  EXPECT_EQ(Proc->ParamValues().Items(1)->AsInteger(), 30);
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(CursorRows(*Result), Strings{"20"});
  Result.reset();
  Work->FreeProcedureManager(Proc);
  EXPECT_EQ(Proc, nullptr);
}

TEST_F(RemoteDatabaseTest, AScriptReturnsItsOutputParameter) {
  MakeWork();
  TKVRScriptManager* Script = Work->PrepareScript(
      u"SCRIPT (IN x INTEGER, OUT y INTEGER)\r\nBEGIN\r\n  SET y = x * 3;\r\nEND");
  ASSERT_EQ(Script->ParamValues().Count(), 2);
  Script->ParamValues().Items(0)->SetAsInteger(14);
  EXPECT_EQ(Script->Execute(), nullptr);
  EXPECT_EQ(Script->ParamValues().Items(1)->AsInteger(), 42);
  Work->FreeScriptManager(Script);
}

TEST_F(RemoteDatabaseTest, AStatementRunWithWantProgressReportsProgress) {
  MakeWork();
  Run(*Work, u"CREATE TABLE Many (ID INTEGER NOT NULL, PRIMARY KEY (ID))");
  // The loop runs on the server within one script execution and inserts the IDs 0 to 299, enough
  // rows for the update below to have progress to report.
  TKVRScriptManager* Fill = Work->PrepareScript(
      u"SCRIPT ()\r\nBEGIN\r\n  DECLARE i INTEGER DEFAULT 0;\r\n  WHILE i < 300 DO\r\n"
      u"    EXECUTE IMMEDIATE 'INSERT INTO Many VALUES (?)' USING i;\r\n    SET i = i + 1;\r\n  END WHILE;\r\nEND");
  delete Fill->Execute();
  Work->FreeScriptManager(Fill);
  std::vector<int32_t> Reported;
  // Set to 0 before the update starts, so that a short run is not over before a first report falls
  // due.
  Remote->SetProgressInterval(0);
  Remote->SetOnProgress([&](int32_t Percent, bool&) { Reported.push_back(Percent); });
  // The shift by 10000 moves the keys to 10000 to 10299, clear of the old 0 to 299. A shift by 1
  // would run into the next row's key while the update is under way.
  TKVRStatementManager* Update = Work->PrepareStatement(u"UPDATE Many SET ID = ID + 10000");
  Update->SetWantProgress(true);
  delete Update->Execute();
  EXPECT_EQ(Update->AffectedRowCount(), 300);
  EXPECT_FALSE(Reported.empty()) << "the server's progress callbacks reach the session";
  Work->FreeStatementManager(Update);
}

TEST_F(RemoteDatabaseTest, TheDebuggerStopsAtABreakpointAndShowsVariablesInsideTheNotification) {
  MakeWork();
  TKVRScriptManager* Script = Work->PrepareScript(
      u"SCRIPT (IN x INTEGER, OUT y INTEGER)\r\n"   // 1
      u"BEGIN\r\n"                                   // 2
      u"  DECLARE i INTEGER DEFAULT 5;\r\n"          // 3
      u"  SET i = i + x;\r\n"                        // 4
      u"  SET y = i;\r\n"                            // 5
      u"END");
  // Breakpoints go by the script's own line numbers, counted from 1, as noted beside the text
  // above.
  EXPECT_TRUE(Script->SetBreakpoint(5));
  EXPECT_TRUE(Script->BreakpointSet(5));
  EXPECT_FALSE(Script->BreakpointSet(4));
  std::vector<int32_t> Lines;
  std::vector<std::string> Names;
  std::string Value;
  bool Completed = false;
  // Runs while the script stands at the breakpoint and sends further requests on the same session
  // from inside the callback. The session must therefore answer nested calls before the
  // notification itself returns.
  Remote->SetOnDebugNotification([&](int32_t Line, const std::exception*, bool) {
    Lines.push_back(Line);
    TKVRStringsList List;
    Script->GetVariableNames(List);
    for (int32_t I = 0; I < List.Count(); ++I) Names.push_back(Utf16ToUtf8(List.Strings(I)));
    Value = Utf16ToUtf8(Script->GetVariableData(u"i").Value);
  });
  Remote->SetOnDebugCompletion([&](bool) { Completed = true; });
  Script->ParamValues().Items(0)->SetAsInteger(2);
  Script->SetWantDebug(true);
  Script->Debug();
  EXPECT_EQ(Lines, std::vector<int32_t>{5}) << "Debug answers once the script stands at the breakpoint";
  Script->Resume();
  // Called after Resume; the checks below rely on the script having run to its end by then, with y
  // assigned and the completion reported. The script returns no rows to read, so whatever comes
  // back is deleted at once.
  delete Script->GetDebugCursor();
  // Still a single entry: the script did not stop a second time after Resume.
  EXPECT_EQ(Lines, std::vector<int32_t>{5});
  EXPECT_NE(std::find(Names.begin(), Names.end(), "i"), Names.end());
  EXPECT_EQ(Value, "7");
  EXPECT_EQ(Script->ParamValues().Items(1)->AsInteger(), 7);
  EXPECT_TRUE(Completed);
  Work->FreeScriptManager(Script);
}

TEST_F(RemoteDatabaseTest, StoreFilesTravelInBlocksAndComeBackByteExact) {
  OpenRemote();
  TKVRDatabaseManager* Config = Remote->OpenDatabase(u"Configuration", ltShared);
  Run(*Config, u"CREATE STORE Files AS LOCAL PATH '" + Utf8ToUtf16(Data.Path()) + u"'");
  Remote->CloseDatabase(Config);
  TKVRMemoryStream Source(csUnicode);
  std::vector<uint8_t> Bytes(300000);
  // The second term changes every 512 bytes, so blocks that are swapped, lost or sent twice show
  // up: byte 0 is 0, but byte 512 is 1, although the first term is the same for both. With the
  // product alone the pattern would repeat every 256 bytes.
  for (size_t I = 0; I < Bytes.size(); ++I) Bytes[I] = static_cast<uint8_t>((I * 131) ^ (I >> 9));
  Source.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  // Writing leaves the position at the end, so it goes back to the start before the stream is read
  // for saving.
  Source.SetPosition(0);
  Remote->SaveStreamToStoreFile(u"Files", u"blob.bin", Source);
  TKVRMemoryStream Back(csUnicode);
  Remote->SaveStoreFileToStream(u"Files", u"blob.bin", Back);
  EXPECT_EQ(StreamBytes(Back), Bytes);
  TKVRStoreManager* Store = Remote->OpenStore(u"Files", ltShared, false);
  Store->RefreshFiles(u"*");
  ASSERT_EQ(Store->FilesList().NumStoreFiles(), 1);
  EXPECT_EQ(Store->FilesList().StoreFiles(0)->Name(), u"blob.bin");
  Store->DeleteFile(u"blob.bin");
  Store->RefreshFiles(u"*");
  EXPECT_EQ(Store->FilesList().NumStoreFiles(), 0);
  // A failing listing leaves the list empty.
  TKVRMemoryStream One(csUnicode);
  // The list must hold a file before the failing call; starting from an empty one, the check for 0
  // would prove nothing.
  One.Write(Bytes.data(), 10);
  One.SetPosition(0);
  Remote->SaveStreamToStoreFile(u"Files", u"one.bin", One);
  Store->RefreshFiles(u"*");
  ASSERT_EQ(Store->FilesList().NumStoreFiles(), 1);
  EXPECT_THROW(Store->RefreshFiles(u"../*"), EKVRException);
  EXPECT_EQ(Store->FilesList().NumStoreFiles(), 0);
  Remote->CloseStore(Store);
  EXPECT_EQ(Store, nullptr);
}

TEST_F(RemoteDatabaseTest, AVersion202ServerGetsItsOwnBodyForms) {
  // The raw value counts ten-thousandths, so 20200 is version 2.02. The session connects to the
  // proxy that presents this version, and the proxy keeps the request bodies for inspection.
  MakeWork(Currency::FromRaw(20200));
  // A real time-out is passed on purpose: were it written into the body, the request would be
  // longer than the 14 bytes checked below.
  Work->StartTransaction({u"A"}, 500);
  Work->Rollback();
  const auto Bodies = Proxy->Bodies(KVR_FUNCTION_START_TRANSACTION);
  ASSERT_EQ(Bodies.size(), 1u);
  // Handle, count, one name of one character: no time-out after it.
  EXPECT_EQ(Bodies[0].size(), 4u + 4u + 4u + 2u);
  std::unique_ptr<TKVRCursor> Table(Work->OpenTable(u"", u"A", true, false));
  ASSERT_NE(Table, nullptr);
  std::vector<std::u16string> Names;
  for (int32_t I = 0; I < Table->CursorColumns().Count(); ++I)
    if (!Table->CursorColumns().Items(I)->Hidden()) Names.push_back(Table->CursorColumns().Items(I)->Name());
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"ID", u"Qty"})) << "every visible column, built on the client";
  EXPECT_EQ(CursorRows(*Table), (Strings{"1|10", "2|20"}));
}

TEST_F(RemoteDatabaseTest, FreeingAfterTheServerHasGoneRaisesNothing) {
  MakeWork();
  TKVRStatementManager* Statement = Work->PrepareStatement(u"SELECT * FROM A");
  TKVRProcedureManager* Proc = nullptr;
  Run(*Work, u"CREATE PROCEDURE P () BEGIN END");
  Proc = Work->PrepareProcedure(u"P");
  TKVRScriptManager* Script = Work->PrepareScript(u"SCRIPT () BEGIN END");
  // Limits how long the calls below can wait for a server that will not answer.
  Remote->SetConnectionTimeout(1);
  // Takes the server away while the session still holds a statement, a procedure, a script and the
  // database, so each free has to clean up the client's side without a reply.
  Engine.reset();
  EXPECT_NO_THROW(Work->FreeStatementManager(Statement));
  EXPECT_NO_THROW(Work->FreeProcedureManager(Proc));
  EXPECT_NO_THROW(Work->FreeScriptManager(Script));
  EXPECT_NO_THROW(Remote->CloseDatabase(Work));
  EXPECT_EQ(Work, nullptr);
  EXPECT_EQ(Remote->DatabaseManagers().NumObjects() > 0 ? Remote->DatabaseManagers().FindObject(1) : nullptr,
            nullptr);
}

// ---- First rows with the execution ----

// A point query as the benchmark runs it: Execute, First and the row read take one exchange when the
// statement asks for its first rows (its default), two when it asks for none or when the cursor's
// rows-to-read has dropped below the rows that came; the walk that follows shows every row once.
TEST_F(RemoteDatabaseTest, ExecuteAndFirstTakeOneExchangeWhenTheFirstRowsCome) {
  ThroughRelay = true;
  MakeWork();
  MakeW(7);
  struct TCase {
    int32_t StatementRows;
    int32_t CursorRows;  // set after Execute; 0 leaves what the statement gave
    std::vector<int32_t> Codes;
  };
  // In {3, 5} the cursor wants no fewer rows than the 3 that came, so they serve First; in {4, 2}
  // it wants fewer than the 4 that came, so First asks the server. With 0 nothing came and First
  // has to ask as well.
  const TCase Cases[] = {
      {1, 0, {KVR_FUNCTION_EXECUTE_STATEMENT}},
      {3, 0, {KVR_FUNCTION_EXECUTE_STATEMENT}},
      {3, 5, {KVR_FUNCTION_EXECUTE_STATEMENT}},
      {0, 0, {KVR_FUNCTION_EXECUTE_STATEMENT, KVRFunctionFirstRow}},
      {4, 2, {KVR_FUNCTION_EXECUTE_STATEMENT, KVRFunctionFirstRow}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(::testing::Message() << C.StatementRows << " / " << C.CursorRows);
    TKVRStatementManager* Prepared = Work->PrepareStatement(u"SELECT ID, Qty FROM W WHERE ID >= ?");
    auto* Query = dynamic_cast<TKVRRemoteStatementManager*>(Prepared);
    ASSERT_NE(Query, nullptr);
    EXPECT_EQ(Query->RowsToRead(), 1) << "the statement asks for a first row unless told otherwise";
    Query->SetRowsToRead(C.StatementRows);
    // Leaves the rows 2 to 7, six in all, more than any case brings with the execution, so each
    // walk has to fetch the rest from the server.
    Query->ParamValues().Items(0)->SetAsInteger(2);
    // Taken after the prepare, so that the first code counted is the execution's.
    const size_t Mark = Relay->ClientCodes().size();
    std::unique_ptr<TKVRCursor> Cursor(Query->Execute());
    ASSERT_NE(Cursor, nullptr);
    // A statement that asks for no first rows still gives a cursor that reads one row at a time:
    // max(0, 1) is 1.
    EXPECT_EQ(Cursor->RowsToRead(), std::max(C.StatementRows, 1));
    if (C.CursorRows > 0) Cursor->SetRowsToRead(C.CursorRows);
    Cursor->First();
    const auto [On, Back] = WalkOnAndBack(*Cursor);
    const std::vector<int32_t> Walked = CodesSince(Mark);
    // Only the leading codes are compared, because the walk adds its own fetches after them. The
    // min keeps the range valid when fewer codes were sent than expected, and the comparison then
    // fails instead of reading past the end.
    EXPECT_EQ(std::vector<int32_t>(Walked.begin(), Walked.begin() + static_cast<std::ptrdiff_t>(std::min(Walked.size(), C.Codes.size()))), C.Codes);
    EXPECT_EQ(On, WRows(2, 7));
    EXPECT_EQ(Back, WRows(2, 7));
    // The rows that came are used once: the next First asks again, and finds the same rows.
    const size_t Again = Relay->ClientCodes().size();
    EXPECT_EQ(CursorRows(*Cursor), WRows(2, 7));
    const std::vector<int32_t> Second = CodesSince(Again);
    ASSERT_FALSE(Second.empty());
    EXPECT_EQ(Second.front(), KVRFunctionFirstRow);
    Cursor.reset();
    Work->FreeStatementManager(Prepared);
  }
}

// Between Execute and First, whatever the cursor asks of the server makes the rows that came stale:
// First asks again and shows the cursor as the request left it.
TEST_F(RemoteDatabaseTest, ARequestBeforeFirstMakesFirstAskAgain) {
  ThroughRelay = true;
  MakeWork();
  MakeW(6);
  TKVRStatementManager* Prepared = Work->PrepareStatement(u"SELECT ID, Qty FROM W");
  auto* Query = dynamic_cast<TKVRRemoteStatementManager*>(Prepared);
  ASSERT_NE(Query, nullptr);
  // All six rows of W come with the execution, so a First that wrongly used them would show 1 to 6
  // instead of the filtered 5 and 6.
  Query->SetRowsToRead(6);
  std::unique_ptr<TKVRCursor> Cursor(Query->Execute());
  ASSERT_NE(Cursor, nullptr);
  const int32_t Filter = Cursor->CreateFilter(u"ID > 4", {});
  Cursor->ActivateFilter(Filter);
  // Taken after the filter's own requests, so that the one code expected below is First's.
  const size_t Mark = Relay->ClientCodes().size();
  Cursor->First();
  EXPECT_EQ(CodesSince(Mark), (std::vector<int32_t>{KVRFunctionFirstRow}));
  EXPECT_EQ(WalkOnAndBack(*Cursor).first, WRows(5, 6));
  Cursor.reset();
  Work->FreeStatementManager(Prepared);
}

// A cut in the reply that carries the first rows: the execution is not sent again (1101) and the
// session carries on, the next execution bringing its first rows as before; a cut while the walk
// goes on from the rows that came is resumed with every row once; an idle cut is found before the
// next execution.
TEST_F(RemoteDatabaseTest, ACutExecutionReplyWithItsFirstRowsGives1101AndTheNextOneCarriesOn) {
  ThroughRelay = true;
  MakeWork();
  MakeW(9);
  TKVRStatementManager* Prepared = Work->PrepareStatement(u"SELECT ID, Qty FROM W");
  auto* Query = dynamic_cast<TKVRRemoteStatementManager*>(Prepared);
  ASSERT_NE(Query, nullptr);
  Query->SetRowsToRead(4);
  // A free goes ahead without waiting: its reply must have passed before a cut is armed, or the cut
  // falls on that reply instead of the execution's.
  auto FreeAndWaitForItsReply = [&](std::unique_ptr<TKVRCursor>& Cursor) {
    const size_t Before = Relay->ServerBytes().size();
    Cursor.reset();
    ASSERT_TRUE(WaitUntil([&] { return Relay->ServerBytes().size() > Before; }));
  };
  // The whole reply's length, to cut it once in its head and once in its rows.
  size_t ReplySize = 0;
  {
    const size_t Before = Relay->ServerBytes().size();
    std::unique_ptr<TKVRCursor> Cursor(Query->Execute());
    ASSERT_NE(Cursor, nullptr);
    // The relay records on its own side, so the count is waited for instead of being read straight
    // after Execute.
    ASSERT_TRUE(WaitUntil([&] { return Relay->ServerBytes().size() > Before; }));
    ReplySize = Relay->ServerBytes().size() - Before;
    FreeAndWaitForItsReply(Cursor);
  }
  // Makes sure the two cuts fall far apart: after 20 bytes, and 16 bytes short of the end, which
  // is then beyond byte 184.
  ASSERT_GT(ReplySize, 200u);
  for (const int32_t CutAfter : {20, static_cast<int32_t>(ReplySize) - 16}) {
    SCOPED_TRACE(CutAfter);
    const std::vector<int32_t> Sent = Relay->ClientCodes();
    const int64_t Executes = std::count(Sent.begin(), Sent.end(), KVR_FUNCTION_EXECUTE_STATEMENT);
    Relay->CutNextReplyAfter(CutAfter);
    int32_t Code = 0;
    try {
      // Expected to throw. If it returned, the cursor would be deleted, Code would stay 0 and the
      // check would fail.
      delete Query->Execute();
    } catch (const EKVRException& E) {
      Code = E.ErrorCode();
    }
    EXPECT_EQ(Code, KVR_ERROR_CONNECTION_LOST);
    const std::vector<int32_t> Codes = Relay->ClientCodes();
    // One more than before the cut: the client cannot tell whether the server had carried out the
    // execution, so a silent repeat could run it twice.
    EXPECT_EQ(std::count(Codes.begin(), Codes.end(), KVR_FUNCTION_EXECUTE_STATEMENT), Executes + 1) << "sent once";
    EXPECT_TRUE(Remote->Connected());
    const size_t Mark = Relay->ClientCodes().size();
    std::unique_ptr<TKVRCursor> Cursor(Query->Execute());
    ASSERT_NE(Cursor, nullptr);
    Cursor->First();
    // First adds no code of its own, which shows that the rows again come with the execution after
    // the cut one.
    EXPECT_EQ(CodesSince(Mark), (std::vector<int32_t>{KVR_FUNCTION_EXECUTE_STATEMENT}));
    // The cut falls in the reply of the first Next that asks.
    Relay->CutNextReplyAfter(20);
    const int32_t Connections = Relay->Connections();
    // Rows 1 to 4 came with the execution and the others need the server, so the cut falls inside
    // the walk. A row missing or shown twice after the reconnection would change this list.
    EXPECT_EQ(WalkOnAndBack(*Cursor).first, WRows(1, 9));
    EXPECT_EQ(Relay->Connections(), Connections + 1);
    FreeAndWaitForItsReply(Cursor);
  }
  const int32_t Before = Relay->Connections();
  Relay->CutNow();
  // Gives the closed connection time to reach the client, so that the next request finds it
  // already cut and reconnects first.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const size_t Mark = Relay->ClientCodes().size();
  std::unique_ptr<TKVRCursor> Cursor(Query->Execute());
  ASSERT_NE(Cursor, nullptr);
  Cursor->First();
  EXPECT_EQ(Relay->Connections(), Before + 1);
  // The order is the point: the session is restored before the execution is sent, so unlike a cut
  // in the reply this one raises no error and the execution goes out once.
  EXPECT_EQ(CodesSince(Mark), (std::vector<int32_t>{KVR_FUNCTION_RECONNECT_SESSION, KVR_FUNCTION_EXECUTE_STATEMENT}));
  EXPECT_EQ(WalkOnAndBack(*Cursor), std::make_pair(WRows(1, 9), WRows(1, 9)));
  Cursor.reset();
  Work->FreeStatementManager(Prepared);
}

}  // namespace remote_database
}  // namespace
}  // namespace kvr::testing
