/*
 * Runs the database server inside the test process, talks to it over loopback connections, and
 * compares what a client reads with what the engine holds. A test changes the engine's settings
 * first, then Start() opens it and returns the port for the raw clients. The handle in a connect
 * reply ties the two sides together, since Session() turns it into the server's own session
 * object. Connections and jobs are served on other threads, so tests poll for their effects and
 * guard what event handlers record. The event log is read only once the engine has stopped or has
 * failed to start.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrjob.h"
#include "engine/sql/kvrparser.h"
#include "engine/remote/kvrserverengine.h"
#include "engine/remote/kvrserversession.h"
#include "engine/remote/kvrserverthread.h"
#include "tests/remote/kvrserver_fixtures.h"

namespace kvr::testing {
namespace {

// ---- Address masks ----

TEST(ServerAddressTest, MasksAdmitAndRefuseAsListed) {
  struct TCase {
    std::vector<std::u16string> Authorized;
    std::vector<std::u16string> Blocked;
    const char16_t* Address;
    bool Admitted;
  };
  // An empty authorized list admits nobody, not even loopback, and a blocked entry beats a mask
  // that admits the address. The dot before a star counts: 192.168.1.* does not cover
  // 192.168.10.1.
  const TCase Cases[] = {
      {{u"*"}, {}, u"10.0.0.1", true},
      {{}, {}, u"10.0.0.1", false},
      {{}, {}, u"127.0.0.1", false},
      {{u"192.168.1.*"}, {u"192.168.1.5"}, u"192.168.1.6", true},
      {{u"192.168.1.*"}, {u"192.168.1.5"}, u"192.168.1.5", false},
      {{u"192.168.1.*"}, {u"192.168.1.5"}, u"192.168.10.1", false},
      {{u"10.*", u"192.168.1.*"}, {u"192.168.1.5"}, u"10.20.30.40", true},
  };
  for (const TCase& Case : Cases) {
    // The engine is never opened here, because the check needs nothing but the two lists.
    TKVRServerEngineManager Engine;
    Engine.AuthorizedAddresses() = Case.Authorized;
    Engine.BlockedAddresses() = Case.Blocked;
    EXPECT_EQ(Engine.CheckAddress(Case.Address), Case.Admitted) << Utf16ToUtf8(Case.Address);
  }
}

// ---- Connect ----

TEST_F(ServerTest, ConnectAnswersVersionKindHandleAndTheUniqueIDFrom216On) {
  const int32_t Port = Start();
  TRawClient New(Port);
  TConnected Current = New.Connect(V238);
  ASSERT_EQ(Current.Code, 0);
  EXPECT_GT(Current.Handle, 0);
  // The text form has 32 digits, four hyphens and two braces, which makes 38 characters.
  EXPECT_EQ(Current.UniqueID.size(), 38u);
  ASSERT_NE(Session(Current.Handle), nullptr);
  EXPECT_EQ(Current.UniqueID, Session(Current.Handle)->UniqueID());

  TRawClient Old(Port);
  // Version 2.15 lies just below the limit, so the reply ends after the handle. ReadConnected then
  // leaves UniqueID empty and still expects the body to be used up.
  TConnected Earlier = Old.Connect(V215);
  ASSERT_EQ(Earlier.Code, 0);
  EXPECT_NE(Earlier.Handle, Current.Handle);
  EXPECT_TRUE(Earlier.UniqueID.empty());
  // Both clients are still in scope with their sockets open, so both sessions count as connected.
  EXPECT_EQ(Engine->SessionCount(), 2);
  EXPECT_EQ(Engine->ConnectedSessionCount(), 2);
}

TEST_F(ServerTest, ARequestBeforeAnyConnectIsUnknown) {
  TRawClient Client(Start());
  TReply Reply = Client.Exchange(251);
  ASSERT_EQ(Reply.Code, 1103);
  EXPECT_EQ(Reply.ReadString(), u"An invalid or unknown request was sent to the server");
  // The connection goes on.
  EXPECT_EQ(Client.Connect().Code, 0);
}

TEST_F(ServerTest, ABlockedAddressIsRefusedLoggedAndClosed) {
  // Replaces the catch-all mask that SetUp installed. It has to happen before Start(), and
  // loopback matches nothing in the new list.
  Engine->AuthorizedAddresses() = {u"10.*"};
  {
    TRawClient Client(Start());
    TConnected Refused = Client.Connect();
    EXPECT_EQ(Refused.Code, 1104);
    EXPECT_EQ(Refused.Message, u"The IP address 127.0.0.1 is blocked");
    // The refusal must be read before this call, because ClosedByServer returns false as soon as
    // it receives any message.
    EXPECT_TRUE(Client.ClosedByServer());
    EXPECT_EQ(Engine->SessionCount(), 0);
  }
  Engine->Close();
  EXPECT_TRUE(Logged(ReadLog(Folder), 2, 1104));
}

TEST_F(ServerTest, AnEncryptedOnlyServerRefusesAPlainClient) {
  Engine->SetEncryptedOnly(true);
  const int32_t Port = Start();
  TRawClient Plain(Port);
  TConnected Refused = Plain.Connect(V238, false);
  EXPECT_EQ(Refused.Code, 1105);
  EXPECT_EQ(Refused.Message, u"An encrypted connection is required");
  EXPECT_TRUE(Plain.ClosedByServer());

  TRawClient Enciphered(Port);
  // Connect asks for encryption in its body and turns it on for the client only after the reply.
  // The log-in and the row-locking request below therefore show that both sides agree on the
  // enciphered form.
  ASSERT_EQ(Enciphered.Connect(V238, true).Code, 0);
  EXPECT_EQ(Enciphered.Login(u"Administrator", KVRDefaultAdminPassword).first, 0);
  EXPECT_EQ(Enciphered.SetRowLocking(1, 3, 50, true), 0);
}

// ---- Reconnect ----

TEST_F(ServerTest, AReconnectWithoutAThreadIDIsRefusedAtOnce) {
  TRawClient Client(Start());
  // The last argument is the thread ID of 0. The refusal names the handle that was asked for, with
  // the same text as for a session that is gone.
  TConnected Refused = Client.Reconnect(7, u"{00000000-0000-0000-0000-000000000000}", 0);
  EXPECT_EQ(Refused.Code, 1107);
  EXPECT_EQ(Refused.Message, u"The session ID 7 is no longer present on the server");
  EXPECT_TRUE(Client.ClosedByServer());
}

TEST_F(ServerTest, TheRightHandleAndUniqueIDResumeTheSession) {
  const int32_t Port = Start();
  // Declared outside the block so that the handle and unique ID outlive the client that obtained
  // them.
  TConnected First;
  {
    // The client is destroyed at the end of this block without sending a log-out. That is what
    // leaves its logged-in session detached instead of freed.
    auto Client = LoggedInClient(Port, &First);
    ASSERT_EQ(Client->SetRowLocking(1, 4, 40, true), 0);
  }
  // The server notices the closed socket on its own thread, so the count falls a little later. The
  // session count of 1 below shows that the session itself was kept.
  ASSERT_TRUE(WaitUntil([&] { return Engine->ConnectedSessionCount() == 0; }));
  ASSERT_EQ(Engine->SessionCount(), 1);

  TRawClient Wrong(Port);
  // A correct handle with the wrong unique ID gets the same answer as a missing session, so the
  // handle alone resumes nothing.
  TConnected Refused = Wrong.Reconnect(First.Handle, u"{11111111-1111-1111-1111-111111111111}");
  EXPECT_EQ(Refused.Code, 1107);
  EXPECT_EQ(Refused.Message, u"The session ID " + Utf8ToUtf16(std::to_string(First.Handle)) +
                                 u" is no longer present on the server");

  TRawClient Older(Port);
  // Reconnect writes the unique ID only from version 2.16 on. A 2.15 client therefore never
  // presents it and is refused even with the right handle.
  EXPECT_EQ(Older.Reconnect(First.Handle, First.UniqueID, ClientThread, V215).Code, 1107);

  TRawClient Back(Port);
  // The two refusals above must not have used up or damaged the session, or this reconnect would
  // fail.
  ASSERT_EQ(Back.Reconnect(First.Handle, First.UniqueID).Code, 0);
  EXPECT_EQ(Engine->SessionCount(), 1);
  EXPECT_EQ(Engine->ConnectedSessionCount(), 1);
  // The same session, still logged in: its settings survived and it serves requests.
  TKVRServerUserSessionManager* Resumed = Session(First.Handle);
  ASSERT_NE(Resumed, nullptr);
  EXPECT_EQ(Resumed->RowLockRetries(), 4);
  EXPECT_TRUE(Resumed->LoggedIn());
  EXPECT_EQ(Back.SetRowLocking(0, 9, 10, false), 0);
  EXPECT_EQ(Resumed->RowLockRetries(), 9);
  // Resuming a log-in lifts the limit on message sizes that holds before one.
  TReply Large = Back.Exchange(8, [](TKVRMemoryStream& S) {
    // The first four values form a complete row-locking request, and the long string after them
    // only adds size. Its 40000 UTF-16 units take 80000 bytes in memory, well above the frame size
    // of 65544 that is refused before a log-in in the broken-frame test.
    S.WriteByte(0);
    S.WriteInteger(11);
    S.WriteInteger(10);
    S.WriteBoolean(false);
    S.WriteString(std::u16string(40000, u'x'));
  });
  EXPECT_EQ(Large.Code, 0);
  EXPECT_EQ(Resumed->RowLockRetries(), 11);
}

TEST_F(ServerTest, AReconnectTakesASessionFromAStillOpenConnectionWhichThenEnds) {
  const int32_t Port = Start();
  TConnected First;
  // This client stays open, so the session is still attached when the second client asks for it.
  auto Stale = LoggedInClient(Port, &First);
  TRawClient Fresh(Port);
  ASSERT_EQ(Fresh.Reconnect(First.Handle, First.UniqueID).Code, 0);
  EXPECT_TRUE(Stale->ClosedByServer());
  // The old connection's end detached nothing: the session stays with the new one.
  ASSERT_TRUE(WaitUntil([&] { return Engine->ServerSocket().SocketWrapper().ActiveConnections() == 1; }));
  // Checked only after the connection count has dropped to one. Before that the old connection
  // might still be ending, and a wrong detach by it would go unseen.
  ASSERT_NE(Session(First.Handle), nullptr);
  EXPECT_TRUE(Session(First.Handle)->Connected());
  EXPECT_EQ(Fresh.SetRowLocking(1, 2, 3, true), 0);
  EXPECT_EQ(Session(First.Handle)->RowLockRetries(), 2);
}

// ---- Log-in ----

TEST_F(ServerTest, LoginOutcomes) {
  struct TCase {
    const char* Label;
    std::u16string UserName;
    std::u16string Password;
    bool HostRefuses;
    int32_t Code;
    std::u16string Message;
  };
  // The 81-character name gets the same text as a refusal by the host, while a wrong password has
  // its own message. Only the last case may log in.
  const TCase Cases[] = {
      {"81-character name", std::u16string(81, u'a'), u"x", false, 501, u"Login failed (Login not allowed)"},
      {"host refuses", u"Administrator", std::u16string(KVRDefaultAdminPassword), true, 501,
       u"Login failed (Login not allowed)"},
      {"wrong password", u"Administrator", u"wrong", false, 501,
       u"Login failed (The user name or password is incorrect)"},
      {"right password", u"Administrator", std::u16string(KVRDefaultAdminPassword), false, 0, u""},
  };
  // Atomic because the test thread sets it between cases while the log-in event reads it on a
  // server thread.
  std::atomic<bool> Refuse{false};
  std::u16string SeenAddress;
  Engine->SetOnSessionManagerLoginEvent([&](const std::u16string&, const std::u16string&, const std::u16string& Address,
                                            const std::u16string&, int32_t, Currency, int32_t, bool& AllowLogin) {
    SeenAddress = Address;
    if (Refuse) AllowLogin = false;
  });
  const int32_t Port = Start();
  for (const TCase& Case : Cases) {
    Refuse = Case.HostRefuses;
    // Each case has a new connection and session, so the outcome of one log-in cannot colour the
    // next.
    TRawClient Client(Port);
    TConnected Connected = Client.Connect();
    ASSERT_EQ(Connected.Code, 0) << Case.Label;
    auto [Code, Message] = Client.Login(Case.UserName, Case.Password);
    EXPECT_EQ(Code, Case.Code) << Case.Label;
    EXPECT_EQ(Message, Case.Message) << Case.Label;
    // A failed log-in leaves the session in place but not logged in, which is why it can still be
    // looked up by handle here.
    EXPECT_EQ(Session(Connected.Handle)->LoggedIn(), Case.Code == 0) << Case.Label;
  }
  EXPECT_EQ(SeenAddress, u"127.0.0.1");
}

// ---- Replies ----

TEST_F(ServerTest, ErrorRepliesCarryLineAndColumnFrom109On) {
  const int32_t Port = Start();
  // The versions lie on both sides of the change: 1.08 gets the message alone, while 1.09 and 2.38
  // get two more integers after it.
  for (Currency Version : {V108, V109, V238}) {
    TRawClient Client(Port);
    ASSERT_EQ(Client.Connect(Version).Code, 0);
    // The request is written by hand because Login() returns only the code and message. The rest
    // of the reply body is needed here.
    TReply Reply = Client.Exchange(3, [](TKVRMemoryStream& S) {
      S.WriteString(u"Administrator");
      S.WriteString(u"wrong");
    });
    ASSERT_EQ(Reply.Code, 501);
    EXPECT_EQ(Reply.ReadString(), u"Login failed (The user name or password is incorrect)");
    if (Version >= V109) {
      // Line and column are both 0, as a failed log-in has no place in a statement to point at.
      EXPECT_EQ(Reply.Body().ReadInteger(), 0);
      EXPECT_EQ(Reply.Body().ReadInteger(), 0);
    }
    EXPECT_TRUE(Reply.AtEnd()) << Version.Raw();
  }
}

TEST_F(ServerTest, APingGetsNoReplyAndRowLockingSetsTheSession) {
  const int32_t Port = Start();
  TConnected Connected;
  auto Client = LoggedInClient(Port, &Connected);
  // All three requests go out before anything is read: the ping, an unknown code and a row-locking
  // request. Only two replies may come back, 1103 and then 0.
  Client->Send(800);
  Client->Send(251);
  Client->Send(8, [](TKVRMemoryStream& S) {
    S.WriteByte(1);
    S.WriteInteger(33);
    S.WriteInteger(250);
    S.WriteBoolean(true);
  });
  // Had the ping been answered, the replies would arrive one step out of order.
  EXPECT_EQ(Client->Receive().Code, 1103);
  EXPECT_EQ(Client->Receive().Code, 0);
  // Passing true returns the session locked, unlike the Session() helper, so Unlock() below must
  // match it. The checks in between use EXPECT so that a failed one still reaches the unlock.
  TKVRServerUserSessionManager* Served = Engine->AcquireServerSession(Connected.Handle, true);
  ASSERT_NE(Served, nullptr);
  EXPECT_EQ(Served->RowLockProtocol(), rpOptimistic);
  EXPECT_EQ(Served->RowLockRetries(), 33);
  EXPECT_EQ(Served->RowLockWait(), 250);
  EXPECT_TRUE(Served->DetectRowChanges());
  Served->Unlock();
}

TEST_F(ServerTest, LogoutClosesTheConnectionWithoutAReplyAndFreesTheSession) {
  const int32_t Port = Start();
  TConnected Connected;
  auto Client = LoggedInClient(Port, &Connected);
  // Sent without waiting for a reply, since none is due. ClosedByServer would return false if one
  // arrived.
  Client->Send(4);
  EXPECT_TRUE(Client->ClosedByServer());
  // A log-out frees the session, whereas a connection that merely drops leaves a logged-in session
  // waiting for a reconnect.
  EXPECT_TRUE(WaitUntil([&] { return Engine->SessionCount() == 0; }));
  EXPECT_EQ(Session(Connected.Handle), nullptr);
}

// ---- Broken frames ----

struct TBrokenFrame {
  const char* Label;
  // Puts one faulty request on a client that has connected but not logged in.
  std::function<void(TRawClient&)> Send;
  int32_t Code;
  // True when the server must end the connection after its error reply. Otherwise the same
  // connection has to accept a log-in afterwards.
  bool Closes;
};

// Overwrites four bytes of a finished frame in the machine's byte order. It checks no bounds, so
// Offset + 4 must lie within the frame.
void PutInteger(TKVRCommsMemoryStream& Frame, int32_t Offset, int32_t Value) {
  std::memcpy(Frame.Memory() + Offset, &Value, 4);
}

TEST_F(ServerTest, BrokenFramesSpoilOnlyTheirOwnConnection) {
  const int32_t Port = Start();
  // Each patch runs after FinishWriting, so it spoils the header of an otherwise complete frame.
  // With a wrong signature or size the server cannot tell where the next frame starts, so those
  // cases close. In the other two the frame is read whole and only its content is bad, so the
  // connection goes on.
  const TBrokenFrame Cases[] = {
      {"foreign signature",
       [](TRawClient& C) { C.Send(8, {}, [](TKVRCommsMemoryStream& F) { F.Memory()[0] ^= 0xFF; }); }, 1102, true},
      {"size above the log-in limit",
       [](TRawClient& C) { C.Send(8, {}, [](TKVRCommsMemoryStream& F) { PutInteger(F, 16, 65544); }); }, 1102, true},
      {"size near the largest",
       [](TRawClient& C) { C.Send(8, {}, [](TKVRCommsMemoryStream& F) { PutInteger(F, 16, 2147483000); }); }, 1102,
       true},
      {"body no zlib stream",
       [](TRawClient& C) {
         // The body is written as plain text, and the 1 put at offset 24 afterwards makes the
         // server treat it as compressed. Inflating it then fails with 1201.
         C.Send(
             8, [](TKVRMemoryStream& S) { S.WriteString(u"not a deflated body at all"); },
             [](TKVRCommsMemoryStream& F) { PutInteger(F, 24, 1); });
       },
       1201, false},
      {"unknown code", [](TRawClient& C) { C.Send(4321); }, 1103, false},
  };
  // A logged-in bystander on its own connection. It sends a request after each broken frame to
  // show that the damage did not spread.
  auto Served = LoggedInClient(Port);
  for (const TBrokenFrame& Case : Cases) {
    // The client must not be logged in, because the size case relies on the lower limit that holds
    // before a log-in.
    TRawClient Client(Port);
    ASSERT_EQ(Client.Connect().Code, 0) << Case.Label;
    Case.Send(Client);
    TReply Reply = Client.Receive();
    EXPECT_EQ(Reply.Code, Case.Code) << Case.Label;
    if (Case.Closes)
      EXPECT_TRUE(Client.ClosedByServer()) << Case.Label;
    else
      EXPECT_EQ(Client.Login(u"Administrator", KVRDefaultAdminPassword).first, 0) << Case.Label;
    EXPECT_EQ(Served->SetRowLocking(0, 1, 1, false), 0) << Case.Label;
  }
  // A log-in enciphered under another key reads as nonsense and is refused.
  TRawClient Stranger(Port, u"another key");
  // The connect succeeds despite the other key, so the mismatch first shows in the log-in.
  ASSERT_EQ(Stranger.Connect().Code, 0);
  EXPECT_EQ(Stranger.Login(u"Administrator", KVRDefaultAdminPassword).first, 501);
  EXPECT_EQ(Served->SetRowLocking(0, 1, 1, false), 0);
}

// ---- Time-out ----

TEST_F(ServerTest, ASilentClientIsDroppedAndOnlyALoggedInSessionStays) {
  // Silent for half a second is silent for too long.
  Engine->SetTimeout(2);
  // Half a second keeps the test short and lies far below the ten seconds that ClosedByServer
  // waits for the end of the stream.
  Engine->SetTimeoutMilliseconds(500);
  const int32_t Port = Start();
  TConnected Kept;
  auto Logged = LoggedInClient(Port, &Kept);
  TRawClient Anonymous(Port);
  TConnected Dropped = Anonymous.Connect();
  ASSERT_EQ(Dropped.Code, 0);
  EXPECT_TRUE(Logged->ClosedByServer());
  EXPECT_TRUE(Anonymous.ClosedByServer());
  // Both counts are polled together because the two connections end on server threads. The one
  // session left must be the logged-in one.
  ASSERT_TRUE(WaitUntil([&] { return Engine->ConnectedSessionCount() == 0 && Engine->SessionCount() == 1; }));
  EXPECT_EQ(Session(Dropped.Handle), nullptr);
  ASSERT_NE(Session(Kept.Handle), nullptr);
  TRawClient Back(Port);
  // No new log-in follows: the reconnect alone makes the kept session serve requests again.
  EXPECT_EQ(Back.Reconnect(Kept.Handle, Kept.UniqueID).Code, 0);
  EXPECT_EQ(Back.SetRowLocking(0, 5, 5, false), 0);
}

// ---- Dead-session sweep ----

class DeadSessionTest : public ServerTest {
 protected:
  // A session that never had a connection, made (and, when Opened, opened) now.
  int32_t Detached(bool Opened = false) {
    // Nothing here deletes the object. Constructing it enters it in the engine, which finds it by
    // handle afterwards and removes it in the sweep.
    auto* Session = new TKVRServerUserSessionManager(*Engine, false, true);
    if (Opened) Session->Open(u"host:9", u"Dead", u"");
    return Session->Handle();
  }
  // Detached Seconds before now.
  void DetachedFor(int32_t Handle, int64_t Seconds) {
    // Time stamps count milliseconds. Seconds is 64 bits wide because the 30 days used below come
    // to 2,592,000,000 ms, more than 32 signed bits hold.
    Session(Handle)->SetLastConnected(GetCurrentTimeStamp(false) - Seconds * 1000);
  }
  bool Present(int32_t Handle) { return Session(Handle) != nullptr; }
};

TEST_F(DeadSessionTest, ExpiredSessionsGoAndOnlyTheFirstMaxDeadSessionsStay) {
  Engine->SetMaxDeadSessions(64);
  Engine->SetDeadSessionExpiration(300);
  Start();
  // The order of creation matters, since the sweep counts sessions in that order. Young is the
  // first, Old the second, and the 63 others are numbers 3 to 65.
  const int32_t Young = Detached(true);
  const int32_t Old = Detached(true);
  std::vector<int32_t> More;
  for (int I = 0; I < 63; ++I) More.push_back(Detached());
  // Marked as detached just now, so none of these can expire and only the limit of 64 can remove
  // one.
  for (int32_t Handle : More) DetachedFor(Handle, 0);
  // 299 and 301 lie on either side of the 300-second expiration. The second to spare covers the
  // moment that passes before the sweep.
  DetachedFor(Young, 299);
  DetachedFor(Old, 301);
  Engine->CheckDeadSessions();
  EXPECT_TRUE(Present(Young));
  EXPECT_FALSE(Present(Old));
  // The old one counted before it went: the 64th young one after it is the 65th detached.
  for (size_t I = 0; I + 1 < More.size(); ++I) EXPECT_TRUE(Present(More[I])) << I;
  EXPECT_FALSE(Present(More.back()));
  // Two of the 65 are gone, Old by age and the last by the limit, which leaves Young and 62
  // others.
  EXPECT_EQ(Engine->SessionCount(), 63);
}

TEST_F(DeadSessionTest, WithoutExpirationTheFirstMaxDeadSessionsStayForever) {
  Engine->SetMaxDeadSessions(64);
  // An expiration of 0 turns ageing off, so even 30 days without a connection remove nothing by
  // themselves.
  Engine->SetDeadSessionExpiration(0);
  Start();
  std::vector<int32_t> Handles;
  for (int I = 0; I < 65; ++I) {
    Handles.push_back(Detached());
    DetachedFor(Handles.back(), 86400 * 30);
  }
  Engine->CheckDeadSessions();
  for (int I = 0; I < 64; ++I) EXPECT_TRUE(Present(Handles[I])) << I;
  EXPECT_FALSE(Present(Handles[64]));
  // A second sweep must change nothing: exactly 64 detached sessions are within the limit.
  Engine->CheckDeadSessions();
  EXPECT_EQ(Engine->SessionCount(), 64);
}

TEST_F(DeadSessionTest, AnAttachedSessionIsNeverSwept) {
  // With a limit of 0 even one detached session is too many, so Gone must go although it was only
  // just made.
  Engine->SetMaxDeadSessions(0);
  const int32_t Port = Start();
  TConnected Connected;
  auto Client = LoggedInClient(Port, &Connected);
  const int32_t Gone = Detached(true);
  // The oldest possible stamp makes the session look long abandoned, so being attached is the only
  // thing that can save it.
  Session(Connected.Handle)->SetLastConnected(0);
  Engine->CheckDeadSessions();
  EXPECT_FALSE(Present(Gone));
  EXPECT_TRUE(Present(Connected.Handle));
  EXPECT_EQ(Client->SetRowLocking(0, 1, 1, false), 0);
}

// ---- Session operations ----

// Runs Operation on the session of Handle, locked as a request handler would hold it; the engine
// error code and message it raised.
std::pair<int32_t, std::u16string> OnSession(TKVRServerEngineManager& Engine, int32_t Handle,
                                             const std::function<void(TKVRServerUserSessionManager&)>& Operation) {
  TKVRServerUserSessionManager* Session = Engine.AcquireServerSession(Handle, true);
  EXPECT_NE(Session, nullptr);
  // Code 0 with an empty message stands for an operation that raised nothing.
  std::pair<int32_t, std::u16string> Result{0, u""};
  try {
    Operation(*Session);
  } catch (const EKVRException& E) {
    Result = {E.ErrorCode(), E.ErrorMsg()};
  }
  // The engine error has been caught by now, so the lock is given back after a failure too. The
  // client's next request needs this session.
  Session->Unlock();
  return Result;
}

TEST_F(ServerTest, DisconnectingOrRemovingOnesOwnOrAnUnknownSessionFails) {
  const int32_t Port = Start();
  TConnected Own;
  auto Client = LoggedInClient(Port, &Own);
  const std::u16string OwnText = Utf8ToUtf16(std::to_string(Own.Handle));
  using Op = void (TKVRServerUserSessionManager::*)(int32_t);
  // The casts fix the int32_t signature and give both members the single type that the braced list
  // requires.
  for (Op Operation : {static_cast<Op>(&TKVRServerUserSessionManager::DisconnectServerSession),
                       static_cast<Op>(&TKVRServerUserSessionManager::RemoveServerSession)}) {
    auto [Code, Message] = OnSession(*Engine, Own.Handle, [&](auto& S) { (S.*Operation)(Own.Handle); });
    EXPECT_EQ(Code, 1108);
    EXPECT_EQ(Message, u"The current session ID " + OwnText + u" cannot be disconnected or removed");
    auto [Unknown, Text] = OnSession(*Engine, Own.Handle, [&](auto& S) { (S.*Operation)(999); });
    EXPECT_EQ(Unknown, 1107);
    EXPECT_EQ(Text, u"The session ID 999 is no longer present on the server");
  }
  // After four refused calls the client's own connection and session must still work.
  EXPECT_EQ(Client->SetRowLocking(0, 1, 1, false), 0);
}

TEST_F(ServerTest, AnAdministratorDetachesAnotherClientAndRemovesItsSession) {
  const int32_t Port = Start();
  TConnected Admin;
  TConnected Other;
  auto AdminClient = LoggedInClient(Port, &Admin);
  auto OtherClient = LoggedInClient(Port, &Other);
  EXPECT_EQ(OnSession(*Engine, Admin.Handle, [&](auto& S) { S.DisconnectServerSession(Other.Handle); }).first, 0);
  EXPECT_TRUE(OtherClient->ClosedByServer());
  // Logged in, so kept detached for a reconnect.
  ASSERT_NE(Session(Other.Handle), nullptr);
  // Disconnecting only detaches: the object stays and is merely no longer connected. The removal
  // that follows is what makes the handle unknown.
  EXPECT_FALSE(Session(Other.Handle)->Connected());
  EXPECT_EQ(OnSession(*Engine, Admin.Handle, [&](auto& S) { S.RemoveServerSession(Other.Handle); }).first, 0);
  EXPECT_EQ(Session(Other.Handle), nullptr);
  EXPECT_EQ(AdminClient->SetRowLocking(0, 1, 1, false), 0);
}

TEST_F(ServerTest, CuttingOffAnotherClientNeedsAnAdministrator) {
  const int32_t Port = Start();
  TConnected Anonymous;
  TConnected Victim;
  TRawClient Stranger(Port);
  Anonymous = Stranger.Connect();
  ASSERT_EQ(Anonymous.Code, 0);
  auto VictimClient = LoggedInClient(Port, &Victim);
  // The caller has a connected session but never logged in. Both operations must fail with 502 and
  // leave the victim attached.
  for (bool Remove : {false, true}) {
    auto [Code, Message] = OnSession(*Engine, Anonymous.Handle, [&](auto& S) {
      if (Remove)
        S.RemoveServerSession(Victim.Handle);
      else
        S.DisconnectServerSession(Victim.Handle);
    });
    EXPECT_EQ(Code, 502) << Remove;
  }
  ASSERT_NE(Session(Victim.Handle), nullptr);
  EXPECT_TRUE(Session(Victim.Handle)->Connected());
  EXPECT_EQ(VictimClient->SetRowLocking(0, 1, 1, false), 0);
}

// ---- Start and stop ----

TEST_F(ServerTest, APortInUseFailsToStartAndLeavesTheServerStopped) {
  // Binds a free port first and holds it until the test ends, so the engine cannot listen on the
  // same one.
  TKVRServerSocket Holder;
  Holder.SetAddress(u"127.0.0.1");
  Holder.SetPort(0);
  Holder.Open(false);
  Engine->SetPort(Holder.SocketWrapper().LocalPort());
  // -1 is the up time of a stopped server. It is checked again below to show that the failed start
  // left no trace of running.
  EXPECT_EQ(Engine->UpTime(), -1);
  try {
    Engine->Open();
    FAIL() << "the start succeeded";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), 505);
    // A match at position 0 makes this a prefix test, and the reason in parentheses is left open.
    EXPECT_EQ(E.ErrorMsg().rfind(u"The Kestrel server cannot be started (", 0), 0u) << Utf16ToUtf8(E.ErrorMsg());
  }
  EXPECT_FALSE(Engine->Opened());
  EXPECT_EQ(Engine->UpTime(), -1);
  EXPECT_EQ(Engine->ListeningPort(), 0);
  EXPECT_TRUE(Logged(ReadLog(Folder), 305, 505));
}

TEST_F(ServerTest, StartAndStopAreLoggedAndUpTimeCounts) {
  Start();
  // The server may have started only an instant ago, so 0 is a valid up time.
  EXPECT_GE(Engine->UpTime(), 0);
  Engine->Close();
  EXPECT_EQ(Engine->UpTime(), -1);
  // Read after Close() so that the stop event, 306, is in the log along with the start event, 305.
  const std::vector<TEventRecord> Events = ReadLog(Folder);
  EXPECT_TRUE(Logged(Events, 305, 0));
  EXPECT_TRUE(Logged(Events, 306, 0));
}

TEST_F(ServerTest, AStopEndsEveryConnectionAndSession) {
  const int32_t Port = Start();
  auto Logged = LoggedInClient(Port);
  TRawClient Anonymous(Port);
  ASSERT_EQ(Anonymous.Connect().Code, 0);
  ASSERT_EQ(Engine->SessionCount(), 2);
  Engine->Close();
  // These counts are read without polling, so Close() must return only when the sessions and
  // connection threads are gone. A stop keeps not even the logged-in session.
  EXPECT_EQ(Engine->SessionCount(), 0);
  EXPECT_EQ(Engine->ServerSocket().SocketWrapper().ActiveThreads(), 0);
  EXPECT_TRUE(Logged->ClosedByServer());
  EXPECT_TRUE(Anonymous.ClosedByServer());
  // And it starts again.
  const int32_t Again = Start();
  // The configured port is still 0, so the second start may pick another one and the client must
  // use the new value.
  TRawClient Next(Again);
  EXPECT_EQ(Next.Connect().Code, 0);
}

// ---- Jobs ----

TEST_F(ServerTest, AJobRunAsAMissingUserFailsIsLoggedAndLeavesNoSession) {
  Start();
  std::vector<TKVRServerSessionManagerEventType> Seen;
  // The cast keeps only job sessions, so events of other kinds of session cannot disturb the
  // expected list.
  Engine->SetOnSessionManagerEvent([&](TKVRServerSessionManagerEventType Type, TKVRServerSessionManager* Session) {
    if (dynamic_cast<TKVRServerJobSessionManager*>(Session) != nullptr) Seen.push_back(Type);
  });
  auto Sessions = [&] {
    int32_t Count = 0;
    // Goes through the whole handle table from 1 and skips empty slots, so a job session left
    // behind would raise the count.
    for (int32_t Handle = 1; Handle < Engine->SessionManagers().NumObjects(); ++Handle)
      if (Engine->SessionManagers().FindObject(Handle) != nullptr) ++Count;
    return Count;
  };
  const int32_t Before = Sessions();
  EXPECT_FALSE(Engine->RunJob(u"Nightly", u"Nightly clean", u"Ghost"));
  EXPECT_EQ(Sessions(), Before);
  // The session opens before the missing user is found out and is closed again, with no log-in
  // event in between.
  EXPECT_EQ(Seen, (std::vector<TKVRServerSessionManagerEventType>{meOpen, meClose}));
  Engine->Close();
  EXPECT_TRUE(Logged(ReadLog(Folder), 94, 401));
}

// Jobs J1 and J2, due now, run as the administrator, written to the configuration in Folder.
void CreateDueJobs(const TScratchFolder& Folder) {
  // Uses a separate engine and a local session to write the configuration, so the jobs exist
  // before the server under test opens it.
  TKVREngineManager Maker;
  Maker.Open();
  TKVRLocalSessionManager Session(Maker, false, false);
  Session.Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
  Session.Open(u"maker:1", u"Maker", u"");
  Session.Login(u"Administrator", KVRDefaultAdminPassword);
  const int32_t Today = TimeStampToDate(GetCurrentTimeStamp(false));
  for (const char16_t* Name : {u"J1", u"J2"}) {
    auto* Job = static_cast<TKVRJob*>(Session.BeginCreateConfigObject(okJob, Name));
    Job->SetRunUser(static_cast<TKVRUser*>(Session.Config()->Users().FindByName(u"Administrator", true)));
    Job->SetRunType(jrOnce);
    // The dates run from yesterday to tomorrow and the times from 0 to 86399000 ms, which is
    // 23:59:59. The jobs are thus due at nearly any hour, even if midnight passes during the test.
    Job->SetStartDate(Today - 1);
    Job->SetEndDate(Today + 1);
    Job->SetStartTime(0);
    Job->SetEndTime(86399000);
    Session.EndCreateConfigObject(okJob, Job);
  }
}

TEST_F(ServerTest, DueJobsRunOnJobThreadsOfTheirOwnWithRetriesOnlyWhenJobsAreRun) {
  CreateDueJobs(Folder);
  // The pass without jobs has to come first. The other pass ends with both jobs disabled, and they
  // would then stay idle whatever SetRunJobs says.
  for (bool Run : {false, true}) {
    SCOPED_TRACE(Run);
    std::mutex Guard;
    std::map<std::u16string, std::thread::id> Opened;
    int32_t Opens = 0;
    // Each pass replaces the fixture's engine, and SetUp() is called by hand to give the new one
    // the folder, address and port.
    Engine = std::make_unique<TKVRServerEngineManager>();
    SetUp();
    Engine->SetRunJobs(Run);
    Engine->SetJobRunRetries(2);
    // The monitor looks every 100 ms: a few of its looks show what it would have done.
    Engine->SetJobCheckInterval(100);
    Engine->SetOnSessionManagerEvent([&](TKVRServerSessionManagerEventType Type, TKVRServerSessionManager* Session) {
      if (Type != meOpen || dynamic_cast<TKVRServerJobSessionManager*>(Session) == nullptr) return;
      std::lock_guard<std::mutex> Lock(Guard);
      // A retry overwrites the entry for its job, so the map holds one thread per name while Opens
      // counts every run.
      Opened[Session->Name()] = std::this_thread::get_id();
      ++Opens;
    });
    Start();
    if (Run) {
      ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> Lock(Guard);
        return Opened.size() == 2;
      }));
      {
        std::lock_guard<std::mutex> Lock(Guard);
        EXPECT_NE(Opened[u"J1"], Opened[u"J2"]);
        EXPECT_NE(Opened[u"J1"], std::this_thread::get_id());
      }
      // A job without a routine fails; each failure counts against the two retries, so each job runs
      // three times and is then disabled, and the monitor has collected every thread.
      EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> Lock(Guard);
        return Opens == 6;
      }));
      EXPECT_TRUE(WaitUntil([&] { return Engine->RunningJobThreads() == 0; }));
      // Three more looks of the monitor fit into 350 ms, enough for a wrong seventh run to show
      // itself.
      std::this_thread::sleep_for(std::chrono::milliseconds(350));
      std::lock_guard<std::mutex> Lock(Guard);
      EXPECT_EQ(Opens, 6);
      EXPECT_EQ(Engine->RunningJobThreads(), 0);
    } else {
      // The monitor would have looked at once.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      std::lock_guard<std::mutex> Lock(Guard);
      EXPECT_TRUE(Opened.empty());
    }
    // The lock on Guard ended with the branch above, so an event raised while closing can still
    // take it. Closing within the pass also stops events before the variables they write to go
    // away.
    Engine->Close();
  }
}

// ---- Tracing ----

TEST_F(ServerTest, ATracingServerHandsEveryRequestAndReplyToTheTraceEvent) {
  // Holds copies of the values, because the checks run on the test thread after the event has
  // returned.
  struct TSeen {
    int32_t FunctionCode;
    int32_t ResultCode;
    std::u16string Info;
    std::u16string ClientName;
  };
  std::mutex Guard;
  std::vector<TSeen> Seen;
  Engine->SetTracing(true);
  Engine->SetOnServerEngineManagerTraceEvent([&](const TKVRServerClientIdentity& Client, const TKVRCommsTrace& Trace) {
    std::lock_guard<std::mutex> Lock(Guard);
    Seen.push_back({Trace.FunctionCode(), Trace.ResultCode(), Trace.Info(), Client.Name});
  });
  TRawClient Client(Start());
  TConnected Connected = Client.Connect();
  ASSERT_EQ(Connected.Code, 0);
  EXPECT_EQ(Client.Login(u"Administrator", u"wrong").first, 501);
  // A reply is traced once it has gone.
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> Lock(Guard);
    return Seen.size() >= 4;
  }));
  std::lock_guard<std::mutex> Lock(Guard);
  // Two exchanges give four entries: connect request, connect reply, log-in request and log-in
  // reply. A request has no result yet and shows -1, while a reply shows its code.
  ASSERT_EQ(Seen.size(), 4u);
  EXPECT_EQ(Seen[0].FunctionCode, 2);
  EXPECT_EQ(Seen[0].ResultCode, -1);
  EXPECT_EQ(Seen[1].FunctionCode, 2);
  EXPECT_EQ(Seen[1].ResultCode, 0);
  // The extra text depends on the reply: a successful connect gives the handle, and an error gives
  // its message.
  EXPECT_EQ(Seen[1].Info, u"Handle: " + Utf8ToUtf16(std::to_string(Connected.Handle)));
  EXPECT_EQ(Seen[3].FunctionCode, 3);
  EXPECT_EQ(Seen[3].ResultCode, 501);
  EXPECT_EQ(Seen[3].Info, u"Message: Login failed (The user name or password is incorrect)");
  EXPECT_EQ(Seen[3].ClientName, u"Client");
}

// ---- Session events ----

TEST_F(ServerTest, SessionsReportTheirLife) {
  std::vector<TKVRServerSessionManagerEventType> Seen;
  std::mutex Guard;
  Engine->SetOnSessionManagerEvent([&](TKVRServerSessionManagerEventType Type, TKVRServerSessionManager* Session) {
    if (dynamic_cast<TKVRServerUserSessionManager*>(Session) == nullptr) return;
    std::lock_guard<std::mutex> Lock(Guard);
    Seen.push_back(Type);
  });
  const int32_t Port = Start();
  {
    auto Client = LoggedInClient(Port);
    // Code 4 logs out. Just dropping the client would leave the logged-in session detached, and
    // the wait for a count of 0 below would fail.
    Client->Send(4);
    EXPECT_TRUE(Client->ClosedByServer());
  }
  ASSERT_TRUE(WaitUntil([&] { return Engine->SessionCount() == 0; }));
  std::lock_guard<std::mutex> Lock(Guard);
  // The whole list is compared, so a missing, repeated or misplaced event fails the test. The
  // log-out is reported before the disconnect, and closing comes last.
  EXPECT_EQ(Seen, (std::vector<TKVRServerSessionManagerEventType>{meOpen, meConnect, meLogin, meLogout, meDisconnect,
                                                                   meClose}));
}

}  // namespace
}  // namespace kvr::testing
