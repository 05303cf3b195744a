// The remote session against a real server through a loopback relay that records and cuts the
// connection: life cycle, pings, lost connections and the resend rule, callbacks, failures, and the
// server's handlers driven through the session's request cycle with raw bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrfunctioncodes.h"
#include "engine/base/kvrstoremgr.h"
#include "engine/base/kvrstrlist.h"
#include "engine/remote/kvrremotesession.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrparam.h"
#include "engine/values/kvrtype.h"
#include "tests/remote/kvrrelay.h"
#include "tests/remote/kvrserver_fixtures.h"

namespace kvr::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Runs Step and turns the outcome into a number: the error code of an EKVRException, or 0 when
// nothing was thrown. Message is written only on a throw, so a caller's string keeps its old
// content after a success. An exception of an unrelated type is not caught here and fails the
// calling test.
int32_t ErrorCodeOf(const std::function<void()>& Step, std::u16string* Message = nullptr) {
  try {
    Step();
  } catch (const EKVRException& E) {
    if (Message) *Message = E.ErrorMsg();
    return E.ErrorCode();
  }
  return 0;
}

int64_t Count(const std::vector<int32_t>& Codes, int32_t Code) { return std::count(Codes.begin(), Codes.end(), Code); }

// Searches raw bytes for a run of bytes. std::search reports a match at the start for an empty
// needle, so an empty one is answered with false first.
bool Contains(const std::vector<uint8_t>& Haystack, const std::vector<uint8_t>& Needle) {
  return !Needle.empty() && std::search(Haystack.begin(), Haystack.end(), Needle.begin(), Needle.end()) != Haystack.end();
}

// A prepared statement, procedure or script on the server: its handle and its parameters.
struct TPrepared {
  int32_t Handle = 0;
  // The unique_ptr makes the struct move-only, and the parameter object keeps its address when a
  // TPrepared is returned or moved.
  std::unique_ptr<TKVRParamValues> Params = std::make_unique<TKVRParamValues>(csUnicode);
};

// What an execution reply carried.
struct TExecuted {
  int32_t Affected = 0;
  bool StmtResult = false;
  // Stays 0 when the statement produced no result set, as an UPDATE does.
  int32_t Cursor = 0;
};

class RemoteSessionTest : public ServerTest {
 protected:
  TScratchFolder Data;
  // Declared ahead of Remote, which is built on it, so that member destruction in reverse order
  // ends the session before its engine.
  TKVREngineManager ClientEngine;
  std::unique_ptr<TRelay> Relay;
  std::unique_ptr<TKVRRemoteSessionManager> Remote;
  // Zero means that the server has not been started yet. OpenRemote starts it on first use and
  // keeps the port, so a second call meets the same server.
  int32_t ServerPort = 0;

  // Takes things down from the client inwards: the session first, while its peer is still there,
  // then the relay, then the server in the base class. In the other order the session would be
  // closed against a connection that is already gone.
  void TearDown() override {
    Remote.reset();
    Relay.reset();
    ServerTest::TearDown();
  }

  // Starts the server and the relay if needed and replaces Remote with a fresh session opened on
  // them. The returned reference is that same Remote, so it ends with the next call or with
  // TearDown. Login false leaves the session connected but without a user.
  TKVRRemoteSessionManager& OpenRemote(bool Login = true, bool ThroughRelay = true) {
    if (ServerPort == 0) ServerPort = Start();
    if (ThroughRelay && !Relay) Relay = std::make_unique<TRelay>(ServerPort);
    Remote = std::make_unique<TKVRRemoteSessionManager>(ClientEngine, false);
    Remote->SetAddress(u"127.0.0.1");
    Remote->SetPort(ThroughRelay ? Relay->Port() : ServerPort);
    // Background pings would add their own codes to those the relay records, and could use up a
    // cut that was meant for the next reply of a test.
    Remote->SetPing(false);
    // Open makes the connection itself, so address, port and ping setting have to be in place
    // before it.
    Remote->Open(u"host:1", u"Remote", u"Remote test");
    if (Login) Remote->Login(u"Administrator", KVRDefaultAdminPassword);
    return *Remote;
  }

  // Shows the pattern of the raw helpers: RunRequest takes the function code, a callback that
  // writes the request body and one that reads the reply. The fields carry no names, so writing
  // and reading must follow the order the server uses.
  int32_t OpenDatabase(std::u16string_view Name) {
    int32_t Handle = 0;
    Remote->RunRequest(
        KVR_FUNCTION_OPEN_DATABASE,
        [&](TKVRMemoryStream& B) {
          B.WriteString(Name);
          B.WriteByte(ltShared);
        },
        [&](TKVRMemoryStream& R) { Handle = R.ReadInteger(); });
    return Handle;
  }
  // Serves statements and scripts alike, since both requests take a database handle and a text and
  // answer with a handle followed by the parameter list. The parameters are loaded into the
  // result, where the caller sets the inputs before executing.
  TPrepared Prepare(int32_t Code, int32_t Database, std::u16string_view Text) {
    TPrepared Result;
    Remote->RunRequest(
        Code,
        [&](TKVRMemoryStream& B) {
          B.WriteInteger(Database);
          B.WriteString(Text);
        },
        [&](TKVRMemoryStream& R) {
          Result.Handle = R.ReadInteger();
          Result.Params->Load(R);
        });
    return Result;
  }
  // Sends the statement's current parameter values and loads the output values back into the same
  // Params, so a caller finds them in its TPrepared. The result carries just the fields that tests
  // look at.
  TExecuted Execute(TPrepared& Statement, bool WantProgress = false, bool WantStatus = false) {
    TExecuted Result;
    Remote->RunRequest(
        KVR_FUNCTION_EXECUTE_STATEMENT,
        [&](TKVRMemoryStream& B) {
          // The server takes these fields by position, so the fixed flags must be written although
          // no caller varies them. Leaving one out would shift the progress and status flags and
          // the parameters behind them.
          B.WriteInteger(Statement.Handle);
          B.WriteBoolean(false);
          B.WriteBoolean(false);
          B.WriteBoolean(false);
          B.WriteInteger(0);
          B.WriteBoolean(WantProgress);
          B.WriteBoolean(WantStatus);
          B.WriteBoolean(false);
          Statement.Params->Save(B);
        },
        [&](TKVRMemoryStream& R) {
          Statement.Params->LoadOutputParams(R);
          (void)R.ReadBoolean();
          // The plan text and the values cast to void are read merely to move the position on to
          // the fields that follow them.
          std::u16string Plan;
          R.ReadString(Plan);
          Result.Affected = R.ReadInteger();
          (void)R.ReadInteger();
          Result.StmtResult = R.ReadBoolean();
          Result.Cursor = R.ReadInteger();
        });
    return Result;
  }
  void Free(int32_t Code, int32_t Handle) {
    Remote->RunRequest(
        Code, [&](TKVRMemoryStream& B) { B.WriteInteger(Handle); }, {});
  }
  // Prepares, executes once and frees, which puts three requests into the relay's record. Tests
  // that count codes must therefore take their starting count after the calls to this helper.
  TExecuted Sql(int32_t Database, std::u16string_view Text) {
    TPrepared Statement = Prepare(KVR_FUNCTION_PREPARE_STATEMENT, Database, Text);
    TExecuted Result = Execute(Statement);
    Free(KVR_FUNCTION_FREE_STATEMENT, Statement.Handle);
    return Result;
  }
  // A database "Work" with the table T (ID identity, Name) and its handle.
  int32_t WorkDatabase() {
    // CREATE DATABASE runs against the Configuration database. Only after it can Work be opened by
    // name and given its table.
    const int32_t Config = OpenDatabase(u"Configuration");
    Sql(Config, u"CREATE DATABASE Work PATH '" + Utf8ToUtf16(Data.Path()) + u"'");
    const int32_t Work = OpenDatabase(u"Work");
    Sql(Work, u"CREATE TABLE T (ID INTEGER GENERATED BY DEFAULT AS IDENTITY, Name VARCHAR(20), PRIMARY KEY (ID))");
    return Work;
  }
  // Counts the rows of T by setting Name to itself: the affected count is the row count, and no
  // cursor has to be read. It sends an EXECUTE_STATEMENT of its own, so compare recorded codes
  // before calling it.
  int32_t Rows(int32_t Database) { return Sql(Database, u"UPDATE T SET Name = Name").Affected; }
};

// ---- Life cycle ----

TEST_F(RemoteSessionTest, OpensLogsInAndAnswersTheServerInformation) {
  TKVRRemoteSessionManager& Session = OpenRemote();
  EXPECT_TRUE(Session.Connected());
  EXPECT_TRUE(Session.LoggedIn());
  EXPECT_EQ(Session.ServerEngineVersion(), Currency::FromRaw(23800));
  EXPECT_EQ(Session.ServerEngineBuild(), 2);
  EXPECT_EQ(Session.ServerEngineType(), KVRClientServerType);
  EXPECT_NE(Session.ServerHandle(), 0);
  EXPECT_EQ(Session.ServerUniqueID().size(), 38U);
  EXPECT_EQ(Session.CurrentUserName(), u"Administrator");
  EXPECT_EQ(Session.GetRemoteServerName(), u"VUZUduv");
  EXPECT_EQ(Session.GetRemoteServerDescription(), u"Kestrel Server");
  // The server's clock is this machine's: the local and UTC answers differ by the zone offset only.
  const double Local = Session.GetRemoteDateTime();
  const double Utc = Session.GetRemoteUTCDateTime();
  EXPECT_GT(Local, 40000.0);
  // The values count days, so even a zone 14 hours from UTC gives 14 / 24, about 0.58, and stays
  // below the bound.
  EXPECT_LT(std::abs(Local - Utc), 1.0);
  Session.Logout();
  EXPECT_FALSE(Session.LoggedIn());
  EXPECT_FALSE(Session.Connected());
  EXPECT_EQ(Session.CurrentUserName(), u"");
  // The server can drop its session a moment after Logout has returned, so the count is polled
  // instead of read once.
  EXPECT_TRUE(WaitUntil([&] { return Engine->SessionCount() == 0; }));
}

TEST_F(RemoteSessionTest, PingsEveryIntervalAndSkipsATickWhileARequestHoldsTheLock) {
  // Times below are in intervals of half a second.
  Engine->SetOnServerEngineManagerProcedureEvent([](TKVRServerEngineManagerProcedure&) {
    // Longer than two intervals of 500 ms, so at least two ticks fall into the call whatever the
    // timer's phase is.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  });
  TKVRRemoteSessionManager& Session = OpenRemote(false);
  Session.SetPingIntervalMilliseconds(500);
  Session.SetPing(true);
  Session.Login(u"Administrator", KVRDefaultAdminPassword);
  // Two ticks, at about 500 and 1000 ms, fit into 1250 ms. A third is allowed because the login
  // takes time of its own while the timer may already run.
  std::this_thread::sleep_for(std::chrono::milliseconds(1250));
  const int64_t Idle = Count(Relay->ClientCodes(), KVR_FUNCTION_PING_SERVER);
  EXPECT_GE(Idle, 2);
  EXPECT_LE(Idle, 3);
  // A long request holds the lock for two intervals: no ping goes out meanwhile.
  Session.CallServerProcedure(u"Sleep");
  // The exact match matters: a ping that had waited for the lock instead of being skipped could
  // show up here as one more.
  EXPECT_EQ(Count(Relay->ClientCodes(), KVR_FUNCTION_PING_SERVER), Idle);
  // 650 ms is longer than one interval, so a tick must fall into this wait once the lock is free.
  std::this_thread::sleep_for(std::chrono::milliseconds(650));
  EXPECT_GT(Count(Relay->ClientCodes(), KVR_FUNCTION_PING_SERVER), Idle);
  // The interval in milliseconds stands in for the one in seconds until it is cleared.
  Session.SetPingInterval(2);
  // The 500 ms set earlier still win over the 2 seconds. Once they are cleared to 0 the seconds
  // count, giving 2 * 1000 = 2000, and with pings switched off the timer reports 0.
  EXPECT_EQ(Session.PingTimerInterval(), 500u);
  Session.SetPingIntervalMilliseconds(0);
  EXPECT_EQ(Session.PingTimerInterval(), 2000u);
  Session.SetPing(false);
  EXPECT_EQ(Session.PingTimerInterval(), 0u);
}

TEST_F(RemoteSessionTest, ConnectingWhereNothingListensFailsWithTheSocketsMessage) {
  // This test uses a session of its own and starts no server.
  TKVRRemoteSessionManager Session(ClientEngine, false);
  // A port that was free a moment ago: bind and close it.
  int32_t Port = 0;
  {
    // The probe is used just for the listening port it was given. Its target port 1 does not
    // matter, because nobody connects to the probe, and the end of the block closes it before the
    // session tries that port.
    TRelay Probe(1);
    Port = Probe.Port();
  }
  Session.SetAddress(u"127.0.0.1");
  Session.SetPort(Port);
  Session.SetConnectionTimeout(2);
  std::u16string Message;
  const auto Began = Clock::now();
  EXPECT_EQ(ErrorCodeOf([&] { Session.Open(u"host:1", u"Remote", u""); }, &Message), KVR_ERROR_CONNECT);
  // Staying under the timeout of 2 seconds shows that the refusal is reported when it arrives and
  // not after the timeout has run out.
  EXPECT_LT(Clock::now() - Began, std::chrono::seconds(2));
  // The expected text carries 111, the number Linux gives ECONNREFUSED, so this comparison is
  // bound to that platform.
  EXPECT_EQ(Message,
            u"A connection to the server at '127.0.0.1' cannot be established ('Socket error: Connection refused (111), "
            u"on API 'connect'')");
  EXPECT_FALSE(Session.Opened());
  EXPECT_FALSE(Session.Connected());
}

TEST_F(RemoteSessionTest, CharacterSetCannotChangeWhileOpen) {
  TKVRRemoteSessionManager& Session = OpenRemote(false);
  std::u16string Message;
  EXPECT_EQ(ErrorCodeOf([&] { Session.Settings().SetCharacterSet(csAnsi); }, &Message), KVR_ERROR_CANNOT_BE_OPEN);
  // Compares the first 22 characters, which end with the word "can"; the rest of the message may
  // change without breaking the test.
  EXPECT_EQ(Message.substr(0, 22), u"The Kestrel engine can");
  // The refused call must leave the old setting in place.
  EXPECT_EQ(Session.Settings().CharacterSet(), csUnicode);
}

// ---- Lost connections ----

TEST_F(RemoteSessionTest, AnIdleCutIsFoundBeforeTheNextRequestWhichResumesTheSameServerSession) {
  OpenRemote();
  const int32_t Work = WorkDatabase();
  // Prepared before the cut, so that its handle belongs to the first connection and has to survive
  // the reconnection.
  TPrepared Insert = Prepare(KVR_FUNCTION_PREPARE_STATEMENT, Work, u"INSERT INTO T (Name) VALUES ('a')");
  const int32_t Handle = Remote->ServerHandle();
  Relay->CutNow();
  ASSERT_TRUE(WaitUntil([&] { return Relay->Connections() == 1 && Remote->GetTickCount() > 0; }));
  // Gives the closed socket time to reach the client. The loss must be noticed before the INSERT
  // is sent; noticed while awaiting the reply, it would raise an error, because an INSERT is not
  // sent again.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Marks the end of the codes recorded so far, so that the comparison below sees just what
  // follows the cut.
  const size_t Before = Relay->ClientCodes().size();
  EXPECT_EQ(Execute(Insert).Affected, 1);
  EXPECT_EQ(Relay->Connections(), 2);
  // The same handle means that the server resumed the old session and did not create a new one.
  EXPECT_EQ(Remote->ServerHandle(), Handle);
  // The reconnection, then the INSERT itself, once: the first connection never saw it.
  const std::vector<int32_t> Codes = Relay->ClientCodes();
  EXPECT_EQ(std::vector<int32_t>(Codes.begin() + static_cast<std::ptrdiff_t>(Before), Codes.end()),
            (std::vector<int32_t>{KVR_FUNCTION_RECONNECT_SESSION, KVR_FUNCTION_EXECUTE_STATEMENT}));
  // Handles of the first connection stay valid.
  EXPECT_EQ(Execute(Insert).Affected, 1);
  // One row for each of the two executions, so the reconnection neither lost nor repeated an
  // INSERT.
  EXPECT_EQ(Rows(Work), 2);
}

TEST_F(RemoteSessionTest, ACutReplyIsResentOnlyForARequestThatOnlyReads) {
  OpenRemote();
  const int32_t Work = WorkDatabase();
  TPrepared Insert = Prepare(KVR_FUNCTION_PREPARE_STATEMENT, Work, u"INSERT INTO T (Name) VALUES ('a')");
  // The INSERT reached the server whole: after the reconnection it is not sent again.
  const int64_t Executes = Count(Relay->ClientCodes(), KVR_FUNCTION_EXECUTE_STATEMENT);
  // Has to be armed directly before the request under test, since it applies to the next reply,
  // whichever request that answers.
  Relay->CutNextReplyAfter(20);
  std::u16string Message;
  // The error is raised although the row was written: the session cannot tell how far the server
  // got, so it leaves the decision to the caller.
  EXPECT_EQ(ErrorCodeOf([&] { Execute(Insert); }, &Message), KVR_ERROR_CONNECTION_LOST);
  // By the time the error is raised the session has already reconnected, and the next request can
  // use it.
  EXPECT_TRUE(Remote->Connected());
  EXPECT_EQ(Count(Relay->ClientCodes(), KVR_FUNCTION_EXECUTE_STATEMENT), Executes + 1);
  // Exactly one row proves both that the server had carried out the INSERT and that it was not
  // repeated.
  EXPECT_EQ(Rows(Work), 1);
  // A reading request is sent again and answered.
  Relay->CutNextReplyAfter(10);
  EXPECT_EQ(Remote->GetRemoteServerName(), u"VUZUduv");
  // One is the request whose reply was cut, the other its repetition.
  EXPECT_EQ(Count(Relay->ClientCodes(), KVR_FUNCTION_SERVER_NAME), 2);
  // The first connection plus one reconnection for each of the two cuts.
  EXPECT_EQ(Relay->Connections(), 3);
}

TEST_F(RemoteSessionTest, ASecondCutPropagates) {
  OpenRemote();
  // The first cut is answered by a reconnection; the resent request's reply (after the reconnect
  // reply) is cut as well.
  Relay->CutNextReplyAfter(8);
  int32_t Asked = 0;
  Remote->SetOnReconnect([&](bool& Handled, bool& Continue, bool&) {
    ++Asked;
    Handled = true;
    Continue = true;
    // Armed from inside the callback because the reconnection starts after it returns. The second
    // argument lets one reply through, the reconnect reply, so that the cut hits the answer to the
    // resent request.
    Relay->CutNextReplyAfter(8, 1);
  });
  EXPECT_EQ(ErrorCodeOf([&] { Remote->GetRemoteServerName(); }), KVR_ERROR_CONNECTION_LOST);
  // The second loss goes straight to the caller: the handler is not asked again and the request is
  // not sent a third time.
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(Count(Relay->ClientCodes(), KVR_FUNCTION_SERVER_NAME), 2);
  // Unlike after a single cut, no connection is left at the end.
  EXPECT_FALSE(Remote->Connected());
}

TEST_F(RemoteSessionTest, ACancelledReconnectionRaisesAndStopAskingMakesTheNextRequestASilentAbort) {
  OpenRemote();
  int32_t Asked = 0;
  Remote->SetOnReconnect([&](bool& Handled, bool& Continue, bool& StopAsking) {
    ++Asked;
    Handled = true;
    // Continue false gives up this reconnection, which raises the error below. StopAsking is
    // remembered by the session and affects the requests after it.
    Continue = false;
    StopAsking = true;
  });
  Relay->CutNow();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::u16string Message;
  EXPECT_EQ(ErrorCodeOf([&] { Remote->GetRemoteServerName(); }, &Message), KVR_ERROR_CONNECTION_LOST);
  EXPECT_EQ(Message, u"The connection to the server at '127.0.0.1' has been lost ('The reconnection was cancelled')");
  EXPECT_EQ(Asked, 1);
  // The second request does not reach the handler: the session still knows the answer and throws
  // the abort exception in place of a connection error.
  EXPECT_THROW(Remote->GetRemoteServerName(), EKVRAbortException);
  EXPECT_EQ(Asked, 1);
  // The relay saw no second connection, so nothing was attempted behind the refusal.
  EXPECT_EQ(Relay->Connections(), 1);
}

TEST_F(RemoteSessionTest, LogoutToAGoneServerIsQuiet) {
  OpenRemote();
  // The relay goes first, which cuts the client off; then the engine closes, so Logout finds
  // neither a connection nor a server to reconnect to.
  Relay.reset();
  Engine->Close();
  EXPECT_NO_THROW(Remote->Logout());
  EXPECT_FALSE(Remote->Connected());
  EXPECT_FALSE(Remote->LoggedIn());
}

// ---- Failures ----

TEST_F(RemoteSessionTest, ASecondThreadOnABusySessionGets506AfterTheLockWait) {
  // Both flags pass between the test's thread and the procedure handler, which runs while the
  // thread Busy waits for its call, so they have to be atomic.
  std::atomic<bool> Inside{false};
  std::atomic<bool> Refused{false};
  // The procedure holds the session past the lock wait, until the second thread has been refused.
  Engine->SetOnServerEngineManagerProcedureEvent([&](TKVRServerEngineManagerProcedure&) {
    Inside.store(true);
    // The limit of 1500 ms ends the handler even if the second request is never refused, so that
    // Busy can still be joined.
    WaitUntil([&] { return Refused.load(); }, std::chrono::milliseconds(1500));
  });
  OpenRemote();
  EXPECT_EQ(Remote->LockWaitTimeout(), 680U);
  std::thread Busy([&] { Remote->CallServerProcedure(u"Slow"); });
  // Once the handler runs, the busy thread is sure to hold the session's lock, and the request
  // below has to wait for it.
  ASSERT_TRUE(WaitUntil([&] { return Inside.load(); }));
  const auto Began = Clock::now();
  EXPECT_EQ(ErrorCodeOf([&] { Remote->GetRemoteServerName(); }), KVR_ERROR_SESSION_MANAGER_LOCK);
  const auto Waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Began).count();
  // Lets the handler return. It is set after the time was taken, so the measured wait belongs to
  // the refused request alone.
  Refused.store(true);
  // The lock wait is 680 ms; 650 leaves a little room for timer rounding. The upper bound of 1400
  // stays below the handler's 1500, so the refusal came while the procedure still held the
  // session.
  EXPECT_GE(Waited, 650);
  EXPECT_LT(Waited, 1400);
  // Joined before the next request, which could otherwise meet the held lock again.
  Busy.join();
  // Nothing was lost: the session goes on.
  EXPECT_EQ(Remote->GetRemoteServerName(), u"VUZUduv");
}

struct LoginCase {
  bool Encrypted;
  const char16_t* Message;
};

class RemoteLoginTest : public RemoteSessionTest, public ::testing::WithParamInterface<LoginCase> {};

// Builds the session by hand, because OpenRemote opens it at once and leaves no place to choose
// the encryption first.
TEST_P(RemoteLoginTest, AWrongPasswordIsRefusedAtOnceAndNoPasswordBytesCrossTheWire) {
  ServerPort = Start();
  Relay = std::make_unique<TRelay>(ServerPort);
  Remote = std::make_unique<TKVRRemoteSessionManager>(ClientEngine, false);
  Remote->SetAddress(u"127.0.0.1");
  Remote->SetPort(Relay->Port());
  Remote->SetPing(false);
  Remote->SetEncrypted(GetParam().Encrypted);
  Remote->Open(u"host:1", u"Remote", u"");
  std::u16string Message;
  EXPECT_EQ(ErrorCodeOf([&] { Remote->Login(u"Administrator", u"Wrongpassword1"); }, &Message), KVR_ERROR_LOGIN_FAILED);
  EXPECT_EQ(Message, GetParam().Message);
  // One login request for the wrong password: the session does not try it again by itself.
  EXPECT_EQ(Count(Relay->ClientCodes(), KVR_FUNCTION_LOGIN_SESSION), 1);
  // The same session must accept the right password after the refusal. It also puts a successful
  // login into the recorded bytes, so both passwords can be searched for.
  Remote->Login(u"Administrator", KVRDefaultAdminPassword);
  for (std::u16string_view Secret : {std::u16string_view(u"Wrongpassword1"), KVRDefaultAdminPassword}) {
    // Two spellings of the password are searched: UTF-16 with the low byte first and one byte per
    // character. The letter W, 0x57, becomes 57 00 in Wide and 57 in Narrow.
    std::vector<uint8_t> Wide;
    std::vector<uint8_t> Narrow;
    for (char16_t C : Secret) {
      Wide.push_back(static_cast<uint8_t>(C & 0xFF));
      Wide.push_back(static_cast<uint8_t>(C >> 8));
      Narrow.push_back(static_cast<uint8_t>(C));
    }
    // This is expected of the unencrypted case too, so the password must not travel in readable
    // form even there.
    EXPECT_FALSE(Contains(Relay->ClientBytes(), Wide));
    EXPECT_FALSE(Contains(Relay->ClientBytes(), Narrow));
  }
}

// Both cases expect the same message, so encryption must not change what the user is told. The
// name generator is needed because googletest accepts only letters, digits and underscores in test
// names.
INSTANTIATE_TEST_SUITE_P(
    Encryption, RemoteLoginTest,
    ::testing::Values(LoginCase{true, u"Login failed (The user name or password is incorrect)"},
                      LoginCase{false, u"Login failed (The user name or password is incorrect)"}),
    [](const auto& Info) { return Info.param.Encrypted ? std::string("Encrypted") : std::string("Plain"); });

// ---- Callbacks ----

TEST_F(RemoteSessionTest, AMessage9500IsSkippedWhileTheReplyIsAwaited) {
  OpenRemote();
  TKVRCompressionManager Compression;
  // A second communications manager, apart from the session's own, builds the message in the form
  // that travels on the wire.
  TTestCommsManager Maker(ClientEngine.Settings(), Compression);
  std::unique_ptr<TKVRCommsRequest> Ignored = Maker.GetNewRequest();
  Ignored->StartWriting(KVR_FUNCTION_IGNORED_CALLBACK);
  Ignored->WriteStream().WriteString(u"anything");
  Ignored->FinishWriting();
  // Puts the message ahead of the real reply, so the session reads it first and must go on
  // waiting. The bytes are taken before the request is handed back to its manager.
  Relay->InjectBeforeNextReply(StreamBytes(Ignored->WriteStream()));
  Maker.PutRequest(std::move(Ignored));
  EXPECT_EQ(Remote->GetRemoteServerName(), u"VUZUduv");
  // Still the first connection: the unexpected message was not treated as a broken stream.
  EXPECT_EQ(Relay->Connections(), 1);
}

TEST_F(RemoteSessionTest, ServerProcedureCallbacksReachTheSessionsEvents) {
  Engine->SetOnServerEngineManagerProcedureEvent([](TKVRServerEngineManagerProcedure& Call) {
    TKVRParamValue* Input = Call.ParamValues().FindByName(u"Input");
    TKVRParamValue* Output = Call.ParamValues().FindByName(u"Output");
    bool Continue = true;
    Call.SendProgress(40, Continue);
    Call.SendStatusMessage(u"halfway");
    Call.SendLogMessage(u"logged");
    // The result depends on the client's answer to SendProgress: 21 * 2 = 42 when it lets the call
    // go on, -1 when it refuses.
    Output->SetAsInteger(Continue ? Input->AsInteger() * 2 : -1);
  });
  OpenRemote();
  std::vector<int32_t> Progress;
  std::vector<std::u16string> Status;
  std::vector<std::u16string> Log;
  Remote->SetOnProgress([&](int32_t Percent, bool&) { Progress.push_back(Percent); });
  Remote->SetOnStatusMessage([&](const std::u16string& Text) { Status.push_back(Text); });
  Remote->SetOnLogMessage([&](const std::u16string& Text) { Log.push_back(Text); });
  // The parameters belong to the session and stay there after the call, so the second
  // CallServerProcedure below sends the same input of 21.
  TKVRParamValue* Input = Remote->ParamValues().CreateNew();
  Input->SetName(u"Input");
  Input->SetParamType(ptInput);
  Input->SetDataType(dtInteger);
  Input->SetAsInteger(21);
  TKVRParamValue* Output = Remote->ParamValues().CreateNew();
  Output->SetName(u"Output");
  Output->SetParamType(ptOutput);
  Output->SetDataType(dtInteger);
  Output->SetAsInteger(0);
  Remote->CallServerProcedure(u"Double");
  EXPECT_EQ(Output->AsInteger(), 42);
  // The three comparisons check the count as well as the content: one callback of each kind must
  // arrive exactly once.
  EXPECT_EQ(Progress, std::vector<int32_t>{40});
  EXPECT_EQ(Status, std::vector<std::u16string>{u"halfway"});
  EXPECT_EQ(Log, std::vector<std::u16string>{u"logged"});
  // The client's answer reaches the handler: a progress refused turns the result.
  Remote->SetOnProgress([&](int32_t, bool& Continue) { Continue = false; });
  Remote->CallServerProcedure(u"Double");
  EXPECT_EQ(Output->AsInteger(), -1);
}

TEST_F(RemoteSessionTest, WithoutAHostHandlerTheServerProcedureIsUnknown) {
  OpenRemote();
  EXPECT_EQ(ErrorCodeOf([&] { Remote->CallServerProcedure(u"Nothing"); }), KVR_ERROR_UNKNOWN_REQUEST);
}

TEST_F(RemoteSessionTest, InsideACallbackOnlyTheAllowedRequestsAreServed) {
  Engine->SetOnServerEngineManagerProcedureEvent([](TKVRServerEngineManagerProcedure& Call) {
    bool Continue = true;
    Call.SendProgress(10, Continue);
  });
  OpenRemote();
  // Starts at -1 so that the outcomes stay apart: -1 means that the callback did not run, 0 that
  // the nested request was accepted.
  int32_t Execute = -1;
  std::u16string Name;
  // Runs while the outer call still awaits its reply, so the requests inside are nested in it on
  // the same session. The error is caught here and checked after the call, which keeps it from
  // unwinding through the callback.
  Remote->SetOnProgress([&](int32_t, bool&) {
    Execute = ErrorCodeOf([&] {
      Remote->RunRequest(
          KVR_FUNCTION_EXECUTE_STATEMENT, [](TKVRMemoryStream& B) { B.WriteInteger(1); }, {});
    });
    Name = Remote->GetRemoteServerName();
  });
  Remote->CallServerProcedure(u"Nested");
  EXPECT_EQ(Execute, KVR_ERROR_UNKNOWN_REQUEST);
  EXPECT_EQ(Name, u"VUZUduv");
}

TEST_F(RemoteSessionTest, ALoginWithoutCredentialsAsksTheClient) {
  OpenRemote(false);
  int32_t Asked = 0;
  Remote->SetOnLogin([&](bool& Handled, std::u16string& UserName, std::u16string& Password, bool& Continue) {
    ++Asked;
    Handled = true;
    Continue = true;
    UserName = u"Administrator";
    Password = std::u16string(KVRDefaultAdminPassword);
  });
  // Empty arguments make the session ask the handler, which fills in name and password and sets
  // Continue. The user name checked below therefore comes from the handler.
  Remote->Login(u"", u"");
  EXPECT_GE(Asked, 1);
  EXPECT_EQ(Remote->CurrentUserName(), u"Administrator");
  EXPECT_EQ(Remote->GetRemoteServerName(), u"VUZUduv");
}

// ---- Statements and transactions ----

TEST_F(RemoteSessionTest, PrepareReturnsTheParametersAndAnUpdateReplyEndsWithoutACursor) {
  OpenRemote();
  const int32_t Work = WorkDatabase();
  // The explicit ID is accepted because the identity column is GENERATED BY DEFAULT. The unnamed
  // marker comes back as a parameter with a generated name.
  TPrepared Insert = Prepare(KVR_FUNCTION_PREPARE_STATEMENT, Work, u"INSERT INTO T (ID, Name) VALUES (?, 'x')");
  ASSERT_EQ(Insert.Params->Count(), 1);
  EXPECT_EQ(Insert.Params->Items(0)->Name(), u"Parameter1");
  Insert.Params->Items(0)->SetAsInteger(7);
  EXPECT_EQ(Execute(Insert).Affected, 1);
  const TExecuted Update = Sql(Work, u"UPDATE T SET Name = 'y' WHERE ID = 7");
  EXPECT_EQ(Update.Affected, 1);
  EXPECT_EQ(Update.Cursor, 0);
  // A script hands its result back through its output parameter.
  TPrepared Script = Prepare(KVR_FUNCTION_PREPARE_SCRIPT, Work,
                             u"SCRIPT (IN n INTEGER, OUT NewID INTEGER)\r\nBEGIN\r\n"
                             u"  EXECUTE IMMEDIATE 'INSERT INTO T (Name) VALUES (''z'')';\r\n  SET NewID = n * 2;\r\nEND");
  // With n = 4 the script sets NewID to 4 * 2 = 8, which is checked after the output parameters
  // have been loaded.
  Script.Params->FindByName(u"n")->SetAsInteger(4);
  // A script's body differs from a statement's: handle, three flags, then the parameters. That is
  // why the Execute helper cannot be used here.
  Remote->RunRequest(
      KVR_FUNCTION_EXECUTE_SCRIPT,
      [&](TKVRMemoryStream& B) {
        B.WriteInteger(Script.Handle);
        B.WriteBoolean(false);
        B.WriteBoolean(false);
        B.WriteBoolean(false);
        Script.Params->Save(B);
      },
      [&](TKVRMemoryStream& R) {
        Script.Params->LoadOutputParams(R);
        (void)R.ReadInteger();
        // The second integer is the cursor handle, in the same place as in the GET_SCRIPT_CURSOR
        // reply; 0 says that this script returned no cursor.
        EXPECT_EQ(R.ReadInteger(), 0);
      });
  EXPECT_EQ(Script.Params->FindByName(u"NewID")->AsInteger(), 8);
}

TEST_F(RemoteSessionTest, RollbackRestoresTheTableAndCommitKeepsTheChange) {
  OpenRemote();
  const int32_t Work = WorkDatabase();
  // The three requests share the database handle at the front. A start adds two integers, a commit
  // two flags, and a rollback nothing more, so the body has to depend on the code.
  auto Transaction = [&](int32_t Code) {
    Remote->RunRequest(
        Code,
        [&](TKVRMemoryStream& B) {
          B.WriteInteger(Work);
          if (Code == KVR_FUNCTION_START_TRANSACTION) {
            B.WriteInteger(0);
            B.WriteInteger(-1);
          }
          if (Code == KVR_FUNCTION_COMMIT_TRANSACTION) {
            B.WriteBoolean(true);
            B.WriteBoolean(false);
          }
        },
        {});
  };
  Transaction(KVR_FUNCTION_START_TRANSACTION);
  Sql(Work, u"INSERT INTO T (Name) VALUES ('gone')");
  Transaction(KVR_FUNCTION_ROLLBACK_TRANSACTION);
  // The row inserted inside the transaction is gone again, so the UPDATE behind Rows finds nothing
  // to change.
  EXPECT_EQ(Rows(Work), 0);
  Transaction(KVR_FUNCTION_START_TRANSACTION);
  Sql(Work, u"INSERT INTO T (Name) VALUES ('kept')");
  Transaction(KVR_FUNCTION_COMMIT_TRANSACTION);
  EXPECT_EQ(Rows(Work), 1);
  // The body stops after the handle, without a commit's two flags, so it is the unknown handle
  // that must be refused.
  EXPECT_EQ(ErrorCodeOf([&] {
              Remote->RunRequest(
                  KVR_FUNCTION_COMMIT_TRANSACTION, [](TKVRMemoryStream& B) { B.WriteInteger(999); }, {});
            }),
            KVR_ERROR_UNKNOWN_REQUEST);
}

TEST_F(RemoteSessionTest, ACommitThatKeepsItsLocksKeepsTheTransactionGoing) {
  OpenRemote();
  const int32_t Work = WorkDatabase();
  // Like the helper in the test before, but with the commit's second flag left to the caller,
  // since that flag decides whether the transaction goes on.
  auto Transaction = [&](int32_t Code, bool KeepLocks) {
    Remote->RunRequest(
        Code,
        [&](TKVRMemoryStream& B) {
          B.WriteInteger(Work);
          if (Code == KVR_FUNCTION_START_TRANSACTION) {
            B.WriteInteger(0);
            B.WriteInteger(-1);
          } else if (Code == KVR_FUNCTION_COMMIT_TRANSACTION) {
            B.WriteBoolean(true);
            B.WriteBoolean(KeepLocks);
          }
        },
        {});
  };
  Transaction(KVR_FUNCTION_START_TRANSACTION, false);
  Sql(Work, u"INSERT INTO T (Name) VALUES ('kept')");
  Transaction(KVR_FUNCTION_COMMIT_TRANSACTION, true);
  // The transaction goes on after a commit that keeps its locks: a later change can still be undone.
  Sql(Work, u"INSERT INTO T (Name) VALUES ('undone')");
  Transaction(KVR_FUNCTION_ROLLBACK_TRANSACTION, false);
  // The first row was committed and stays; the rollback took back just the one inserted after that
  // commit.
  EXPECT_EQ(Rows(Work), 1);
  // A plain commit ends it: a rollback afterwards has nothing to undo.
  Transaction(KVR_FUNCTION_START_TRANSACTION, false);
  Sql(Work, u"INSERT INTO T (Name) VALUES ('second')");
  Transaction(KVR_FUNCTION_COMMIT_TRANSACTION, false);
  // Any error will do here. What counts is that the rollback is refused because no transaction is
  // open.
  EXPECT_NE(ErrorCodeOf([&] { Transaction(KVR_FUNCTION_ROLLBACK_TRANSACTION, false); }), 0);
  EXPECT_EQ(Rows(Work), 2);
}

TEST_F(RemoteSessionTest, AProgressAnswerOfStopEndsTheStatement) {
  // This first opening serves to create server, relay and session. The progress interval is then
  // set and the session opened again, so that it is in place before the login.
  OpenRemote(false);
  Remote->SetProgressInterval(1);
  Remote->Close();
  Remote->SetPort(Relay->Port());
  Remote->Open(u"host:1", u"Remote", u"");
  Remote->Login(u"Administrator", KVRDefaultAdminPassword);
  const int32_t Work = WorkDatabase();
  Sql(Work, u"INSERT INTO T (Name) VALUES ('a')");
  // Each pass inserts as many rows as the table holds and so doubles it: from 1 row, 11 passes
  // give 2^11 = 2048, enough for a report to come before the end.
  for (int I = 0; I < 11; ++I) Sql(Work, u"INSERT INTO T (Name) SELECT Name FROM T");
  const int32_t All = Rows(Work);
  ASSERT_EQ(All, 2048);
  int32_t Reports = 0;
  Remote->SetOnProgress([&](int32_t, bool& Continue) {
    ++Reports;
    Continue = false;
  });
  TPrepared Update = Prepare(KVR_FUNCTION_PREPARE_STATEMENT, Work, u"UPDATE T SET Name = 'b'");
  // The engine stops at the first report answered with stop: the statement ends early, not whole.
  const int32_t Changed = Execute(Update, true).Affected;
  EXPECT_GE(Reports, 1);
  EXPECT_LT(Changed, All);
  // Takes the refusing handler away before the statement that counts, which has to run to its end.
  Remote->SetOnProgress({});
  // The rows changed before the stop keep their new value. Counting those with 'b' must give the
  // same number that the stopped statement reported.
  EXPECT_EQ(Sql(Work, u"UPDATE T SET Name = 'c' WHERE Name = 'b'").Affected, Changed);
}

// ---- The script debugger ----

TEST_F(RemoteSessionTest, TheDebuggerStopsAtABreakpointAndServesRequestsInsideItsCallbacks) {
  OpenRemote();
  const int32_t Work = WorkDatabase();
  Sql(Work, u"INSERT INTO T (Name) VALUES ('row')");
  TPrepared Script = Prepare(KVR_FUNCTION_PREPARE_SCRIPT, Work,
                             u"SCRIPT ()\r\n"
                             u"BEGIN DECLARE c CURSOR WITH RETURN FOR s; DECLARE i INTEGER DEFAULT 0;\r\n"
                             u"  SET i = 1;\r\n"
                             u"  PREPARE s FROM 'SELECT ID, Name FROM T'; OPEN c;\r\n"
                             u"END");
  bool Set = false;
  Remote->RunRequest(
      KVR_FUNCTION_SET_SCRIPT_BREAKPOINT,
      [&](TKVRMemoryStream& B) {
        B.WriteInteger(Script.Handle);
        B.WriteInteger(3);
      },
      [&](TKVRMemoryStream& R) { Set = R.ReadBoolean(); });
  ASSERT_TRUE(Set);
  std::vector<int32_t> Lines;
  std::vector<std::u16string> Names;
  std::vector<bool> Completions;
  // Called while the debug request is still waiting, with the script paused. It asks for the
  // variable names through a nested request, which must be answered before the debugging goes on.
  Remote->SetOnDebugNotification([&](int32_t Line, const std::exception*, bool) {
    Lines.push_back(Line);
    TKVRStringsList List;
    Remote->RunRequest(
        KVR_FUNCTION_SCRIPT_VARIABLE_NAMES, [&](TKVRMemoryStream& B) { B.WriteInteger(Script.Handle); },
        [&](TKVRMemoryStream& R) { List.Load(R); });
    for (int32_t I = 0; I < List.Count(); ++I) Names.push_back(List.Strings(I));
  });
  Remote->SetOnDebugCompletion([&](bool Stopped) { Completions.push_back(Stopped); });
  Remote->RunRequest(
      KVR_FUNCTION_DEBUG_SCRIPT,
      [&](TKVRMemoryStream& B) {
        B.WriteInteger(Script.Handle);
        // Five flags stand between the handle and the parameters; the loop writes them in the
        // order listed.
        for (bool Flag : {false, false, false, true, false}) B.WriteBoolean(Flag);
        Script.Params->Save(B);
      },
      {});
  // One stop, at the breakpoint's line, so the debugger did not also halt at the lines around it.
  EXPECT_EQ(Lines, std::vector<int32_t>{3});
  EXPECT_NE(std::find(Names.begin(), Names.end(), u"i"), Names.end());
  // The debug request returns while the script is paused, so completion must not have been
  // reported yet. The report comes with the resume below, with false because the script ran to its
  // end.
  EXPECT_TRUE(Completions.empty());
  Remote->RunRequest(
      KVR_FUNCTION_RESUME_SCRIPT, [&](TKVRMemoryStream& B) { B.WriteInteger(Script.Handle); }, {});
  EXPECT_EQ(Completions, std::vector<bool>{false});
  int32_t Cursor = -1;
  Remote->RunRequest(
      KVR_FUNCTION_GET_SCRIPT_CURSOR, [&](TKVRMemoryStream& B) { B.WriteInteger(Script.Handle); },
      [&](TKVRMemoryStream& R) {
        // The reply is read front to back, including the values that are dropped, since the column
        // list at its end can be reached no other way.
        Script.Params->LoadOutputParams(R);
        (void)R.ReadInteger();
        Cursor = R.ReadInteger();
        std::u16string Name;
        R.ReadString(Name);
        EXPECT_FALSE(Name.empty());
        (void)R.ReadBoolean();
        (void)R.ReadBoolean();
        TKVRColumns Columns(csUnicode);
        Columns.LoadList(R, Remote->ServerEngineVersion());
        // A fatal assertion inside a lambda leaves the lambda and not the test. It stands here to
        // keep the next line from reading a column that does not exist.
        ASSERT_GE(Columns.Count(), 2);
        EXPECT_EQ(Columns.Items(Columns.Count() - 1)->Name(), u"Name");
      });
  EXPECT_GT(Cursor, 0);
}

// ---- Store files ----

TEST_F(RemoteSessionTest, StoreFilesTravelByteExactAndNamesStayInsideTheStore) {
  OpenRemote();
  const int32_t Config = OpenDatabase(u"Configuration");
  // The store lies in a folder of its own, so that whatever appears beside it came from the server.
  TScratchFolder Around;
  const std::filesystem::path StorePath = std::filesystem::path(Around.Path()) / "store";
  std::filesystem::create_directory(StorePath);
  Sql(Config, u"CREATE STORE Files AS LOCAL PATH '" + Utf8ToUtf16(StorePath.string()) + u"'");
  int32_t Store = 0;
  Remote->RunRequest(
      KVR_FUNCTION_OPEN_STORE,
      [](TKVRMemoryStream& B) {
        B.WriteString(u"Files");
        B.WriteByte(ltShared);
      },
      [&](TKVRMemoryStream& R) { Store = R.ReadInteger(); });
  // Covers the requests whose body is a store handle and a name. Plain below covers those that
  // carry the handle alone.
  auto Named = [&](int32_t Code, std::u16string_view Name) {
    Remote->RunRequest(
        Code,
        [&](TKVRMemoryStream& B) {
          B.WriteInteger(Store);
          B.WriteString(Name);
        },
        {});
  };
  auto Plain = [&](int32_t Code) {
    Remote->RunRequest(
        Code, [&](TKVRMemoryStream& B) { B.WriteInteger(Store); }, {});
  };
  std::vector<uint8_t> Content(300000);
  // Adding I / 7 breaks the pattern's period of 256 bytes, so swapped or shifted blocks show up in
  // the comparison. For example I = 7 gives 917 + 1 = 918, and its low byte is 150.
  for (size_t I = 0; I < Content.size(); ++I) Content[I] = static_cast<uint8_t>((I * 131 + I / 7) & 0xFF);
  Named(KVR_FUNCTION_BEGIN_WRITE_FILE, u"blob.bin");
  int32_t Written = 0;
  Remote->RunRequest(
      KVR_FUNCTION_WRITE_FILE,
      [&](TKVRMemoryStream& B) {
        B.WriteInteger(Store);
        B.WriteInteger(static_cast<int32_t>(Content.size()));
        // The raw bytes follow their count without any further framing; the server checks the
        // count against what the request really carries.
        B.Write(Content.data(), static_cast<int32_t>(Content.size()));
      },
      [&](TKVRMemoryStream& R) { Written = R.ReadInteger(); });
  EXPECT_EQ(Written, 300000);
  // A count beyond the bytes the request carries is refused.
  EXPECT_EQ(ErrorCodeOf([&] {
              Remote->RunRequest(
                  KVR_FUNCTION_WRITE_FILE,
                  [&](TKVRMemoryStream& B) {
                    B.WriteInteger(Store);
                    // Announces 1000 bytes, but one integer of 4 bytes follows. The refusal leaves
                    // the file open and adds nothing to it: ending the write still works and the
                    // size read later is 300000.
                    B.WriteInteger(1000);
                    B.WriteInteger(7);
                  },
                  {});
            }),
            KVR_ERROR_STORE);
  Plain(KVR_FUNCTION_END_WRITE_FILE);
  int64_t Size = 0;
  Remote->RunRequest(
      KVR_FUNCTION_BEGIN_READ_FILE,
      [&](TKVRMemoryStream& B) {
        B.WriteInteger(Store);
        B.WriteString(u"blob.bin");
      },
      [&](TKVRMemoryStream& R) { Size = R.ReadLargeInt(); });
  EXPECT_EQ(Size, 300000);
  std::vector<uint8_t> Back;
  // Asks for up to Wanted bytes and appends what arrives to Back, so successive calls rebuild the
  // file. A refused request throws before Back is touched.
  auto Read = [&](int32_t Wanted) {
    int32_t Got = -1;
    Remote->RunRequest(
        KVR_FUNCTION_READ_FILE,
        [&](TKVRMemoryStream& B) {
          B.WriteInteger(Store);
          B.WriteInteger(Wanted);
        },
        [&](TKVRMemoryStream& R) {
          Got = R.ReadInteger();
          // The count in the reply must match the bytes behind it exactly, with nothing left over.
          EXPECT_EQ(R.Available(), Got);
          Back.insert(Back.end(), R.Memory() + R.Position(), R.Memory() + R.Position() + R.Available());
        });
    return Got;
  };
  // 200000 and 100000 bytes make up the 300000 of the file; a further read at the end answers 0
  // and is no error.
  EXPECT_EQ(Read(200000), 200000);
  EXPECT_EQ(Read(200000), 100000);  // past the end: the rest
  EXPECT_EQ(Read(200000), 0);
  EXPECT_EQ(Back, Content);
  // Counts that no reply could hold are refused before the reply grows.
  for (int32_t Wrong : {-1, KVRMaxStoreFileRead + 1, INT32_MAX})
    EXPECT_EQ(ErrorCodeOf([&] { Read(Wrong); }), KVR_ERROR_STORE) << Wrong;
  Plain(KVR_FUNCTION_END_READ_FILE);
  // Names that leave the store are refused and nothing appears beside it.
  for (int32_t Code : {KVR_FUNCTION_BEGIN_WRITE_FILE, KVR_FUNCTION_BEGIN_READ_FILE, KVR_FUNCTION_DELETE_FILE,
                       KVR_FUNCTION_LIST_STORE_FILES})
    EXPECT_EQ(ErrorCodeOf([&] { Named(Code, u"../x"); }), KVR_ERROR_STORE) << Code;
  // Renaming is checked apart from the others because it carries two names. The first is valid
  // here, so the refusal must come from the second.
  EXPECT_EQ(ErrorCodeOf([&] {
              Remote->RunRequest(
                  KVR_FUNCTION_RENAME_FILE,
                  [&](TKVRMemoryStream& B) {
                    B.WriteInteger(Store);
                    B.WriteString(u"blob.bin");
                    B.WriteString(u"../escaped.bin");
                  },
                  {});
            }),
            KVR_ERROR_STORE);
  // The store is the folder "store" inside Around, so "../" leads to its parent, and that is where
  // a file that slipped through would lie.
  EXPECT_FALSE(std::filesystem::exists(StorePath.parent_path() / "escaped.bin"));
  EXPECT_FALSE(std::filesystem::exists(StorePath.parent_path() / "x"));
  // An unknown store handle.
  EXPECT_EQ(ErrorCodeOf([&] {
              Remote->RunRequest(
                  KVR_FUNCTION_READ_FILE,
                  [&](TKVRMemoryStream& B) {
                    // A handle that was not given out. The error differs from the store errors
                    // above, since the request fails before any store is involved.
                    B.WriteInteger(Store + 100);
                    B.WriteInteger(10);
                  },
                  {});
            }),
            KVR_ERROR_UNKNOWN_REQUEST);
  TKVRStoreFilesList Files;
  Remote->RunRequest(
      KVR_FUNCTION_LIST_STORE_FILES,
      [&](TKVRMemoryStream& B) {
        B.WriteInteger(Store);
        B.WriteString(u"*.*");
      },
      [&](TKVRMemoryStream& R) { Files.Load(R); });
  // Exactly one file under its old name and full size: the refused writes, renames and deletions
  // left the store as it was. This is fatal because the lines below read entry 0.
  ASSERT_EQ(Files.NumStoreFiles(), 1);
  EXPECT_EQ(Files.StoreFiles(0)->Name(), u"blob.bin");
  EXPECT_EQ(Files.StoreFiles(0)->Size(), 300000);
}

}  // namespace
}  // namespace kvr::testing
