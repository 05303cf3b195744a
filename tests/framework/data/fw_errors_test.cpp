// The database object's handling of errors nothing else caught, against an HTTP listener on loopback
// that records every request: lost connections that ask to end the program and post nothing, a dropped
// session reconnected with the same values, the error-log record posted once with its fields in order
// and its passwords masked, no post without an address or under a debugger, and the remote time-outs.
#include "tests/framework/data/fw_dbfixtures.h"

#include "engine/components/kvrcompdatabase.h"
#include "framework/data/fwdberrors.h"
#include "framework/dialogs/fwhistorylist.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "tests/kvrloopbackhttp.h"

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvr::test {
namespace {

// The parts of one request as copies, so that a test can compare them after the listener is done
// with the request itself.
struct TPostedRequest {
  std::string Method;
  std::string Path;
  std::string ContentType;
  std::string Body;
};

// Answers every request 200 with an empty body and records it.
class TRecordingHttpServer {
 public:
  // The base address without a path. SetUp adds the slash, and the records then arrive under
  // "/ErrorLog/".
  std::u16string Address() const { return Utf8ToUtf16(FServer.URL("")); }
  // Returns a copy made under the lock, because the listener's thread may add to the list while a
  // test reads it.
  std::vector<TPostedRequest> Requests() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FRequests;
  }

 private:
  // Guards FRequests, which the listener's thread writes and the test's thread reads.
  std::mutex FLock;
  std::vector<TPostedRequest> FRequests;
  // Last: its thread stops before what it records into goes.
  TLoopbackHttpServer FServer{[this](int Client, const TLoopbackHttpRequest& Request) {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      FRequests.push_back({Request.Method, Request.Path, Request.Header("Content-Type"), Request.Body});
    }
    // The reply goes out after the request is recorded, so a client that has its answer can count
    // on the entry being in the list and the test needs no waiting. The lock is already released,
    // so it is not held during the network write.
    TLoopbackHttpServer::Reply(Client, "200 OK", "");
  }};
};

// Ending the program would end the test run as well, so the request is only counted.
class TErrorsTestServices : public TfwDataServices {
 public:
  void TerminateProgram() override { ++Terminations; }
  int Terminations = 0;
};

// Connects locally, puts counting services and the recording listener in place, and gives the
// connection a signed-in user. Catch then feeds errors to the installed handler, and the tests
// look at dialogs, message log, termination count and posted requests.
class DBErrorsTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    // The former services are kept, because Services is a member of this fixture and must not stay
    // installed once the test object is gone.
    Previous = SetFrameworkServices(&Services);
    // A debugger stops the posting, so the check is fixed to false; otherwise the tests would give
    // other results when run under one.
    DebuggerCheck() = [] { return false; };
    ConnectLocal();
    ASSERT_TRUE(DatabaseConnected);
    InstallDBErrorHandling();
    DBHooks().AddToMessageLog = [this](const std::u16string& Text, const std::u16string& Class) {
      MessageLog.push_back(Class + u": " + Text);
    };
    // The address is kept in the settings store of the database, so it can be written only once
    // the connection is open.
    SysIni()->WriteString(fwErrorLogSection, fwErrorLogAddressKey, Server.Address() + u"/", false);
    Run(u"INSERT INTO People (FullName, \"Current\") VALUES ('Ann Archer', true)");
    Run(u"INSERT INTO EmailAddresses (LinkTable, LinkID, Email, \"Current\") VALUES ('People', 1, 'ann@x.org', true)");
    DBObject()->SetAuthorID(1);
  }
  void TearDown() override {
    DebuggerCheck() = DebuggerAttached;
    SetFrameworkServices(Previous);
    FrameworkDBTest::TearDown();
  }
  // Raises Message through the application's handler; the message box that shows it is expected
  // when Shown.
  void Catch(const std::u16string& Message, bool Shown) {
    // A test that expects a question of its own registers it before calling Catch, so the question
    // comes ahead of this message box.
    if (Shown) ScriptedDialogs().Expect(dkMessage, Message);
    // The handler is called directly with an exception object; nothing is thrown.
    DBHooks().AppExceptionCatchDisconnected(nullptr, Exception(Message));
    ScriptedDialogs().VerifyAllUsed();
  }
  // The whole body in its fixed field order, percent-encoded: the sender's colon, space and @
  // become %3A, %20 and %40. EncodedMessage must already be encoded by the caller.
  std::string Expected(const std::string& EncodedMessage) const {
    return "App=ZTSys&SentBy=Ann%20Archer%3A%20ann%40x.org&SubKey=EXE&CustomerCode=" +
           std::string("0.0.0.0%20%2864bit-Exe%29") + "&Message=" + EncodedMessage;
  }

  TRecordingHttpServer Server;
  TErrorsTestServices Services;
  TfwFrameworkServices* Previous = nullptr;
  std::vector<std::u16string> MessageLog;
};

TEST_F(DBErrorsTest, LostConnectionsAskToEndTheProgramAndPostNothing) {
  const std::u16string Pieces[] = {u"Kestrel Error #1101 The connection to the server has been lost <b>x</b>",
                                   u"Kestrel Error #1100 A connection to the server cannot be established",
                                   u"EKVRSocketException Socket error 104"};
  for (const std::u16string& Message : Pieces) {
    // Three messages with two answers each give six runs, so the state that one run leaves behind
    // is reset at the top of the next.
    for (TModalResult Answer : {mrNo, mrYes}) {
      SCOPED_TRACE(U8(Message) + (Answer == mrYes ? " Yes" : " No"));
      MessageLog.clear();
      Services.Terminations = 0;
      // The answer Yes clears this flag, so it is set again by hand for the next run; the
      // connection itself is not reopened.
      DatabaseConnected = true;
      ScriptedDialogs().Expect(dkMessage, std::u16string(fwExitQuestion)).Result = Answer;
      // The question replaces the usual box: the error's own text is not shown to the user.
      Catch(Message, false);
      // The log holds HTML, so the message is escaped in it. The <b> tags in the first message are
      // there to show this.
      EXPECT_EQ(MessageLog, (std::vector<std::u16string>{
                                u"MajorError: SERVER SESSION HAS BEEN LOST OR REMOVED. Cannot retrieve data.<br> RESTART "
                                u"REQUIRED <br>" +
                                HtmlEscape(Message)}));
      EXPECT_EQ(Services.Terminations, Answer == mrYes ? 1 : 0);
      // Yes marks the database as disconnected, while No leaves the flag alone.
      EXPECT_EQ(DatabaseConnected, Answer != mrYes);
    }
  }
  EXPECT_TRUE(Server.Requests().empty());
}

TEST_F(DBErrorsTest, AnyOtherErrorIsPostedOnceWithItsPasswordsMaskedThenShown) {
  const std::u16string Message =
      u"Error #11949 near CREATE USER \"ann\" PASSWORD 'hunter2' & more";
  Catch(Message, true);
  const std::vector<TPostedRequest> Requests = Server.Requests();
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Method, "POST");
  EXPECT_EQ(Requests[0].Path, "/ErrorLog/");
  EXPECT_EQ(Requests[0].ContentType, "application/x-www-form-urlencoded");
  // The quoted password becomes '<Password>' before the text is encoded, hence
  // %27%3CPassword%3E%27. The user name and the rest of the message stay as they were.
  EXPECT_EQ(Requests[0].Body,
            Expected("Error%20%2311949%20near%20CREATE%20USER%20%22ann%22%20PASSWORD%20%27%3CPassword%3E%27%20%26%20more"));
  EXPECT_EQ(Requests[0].Body.find("hunter2"), std::string::npos);
  EXPECT_TRUE(MessageLog.empty());
}

TEST_F(DBErrorsTest, NothingIsPostedWhenItsConditionsFail) {
  struct TCase {
    const char* Title;
    std::function<void()> Arrange;
  };
  const TCase Cases[] = {
      {"no address", [] { SysIni()->WriteString(fwErrorLogSection, fwErrorLogAddressKey, u"", false); }},
      {"debugger", [] { DebuggerCheck() = [] { return true; }; }},
      {"not connected", [] { DBObject()->Disconnect(); }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Title);
    C.Arrange();
    // The error is shown to the user in each case, even though no record is sent.
    Catch(u"Some failure", true);
    EXPECT_TRUE(Server.Requests().empty());
  }
}

TEST_F(DBErrorsTest, DroppedSessionReconnectsWithTheSameValuesThenPosts) {
  TfwDBObject* D = DBObject();
  // Sess() is asked anew at each call, so the comparison still holds if reconnecting replaces the
  // session object.
  auto Values = [D] {
    return std::vector<std::u16string>{D->IPAddress(),           D->DatabaseName(),
                                       D->SessionName(),         D->Sess()->LoginPassword(),
                                       D->ConfigFolder(),        IntToStr(D->Sess()->RemotePort()),
                                       D->Sess()->LoginUser(),   D->Sess()->RemoteSignature()};
  };
  const std::vector<std::u16string> Before = Values();
  const std::u16string Message = u"Kestrel Error #1107 The session 7 is no longer present on the server";
  ScriptedDialogs().Expect(dkMessage, std::u16string(fwReconnectQuestion)).Result = mrYes;
  Catch(Message, true);
  EXPECT_TRUE(DatabaseConnected);
  EXPECT_EQ(Values(), Before);
  // ConnectLocal passed an empty address, yet the object reports the loopback one. The session
  // type checked next shows that the connection is local all the same.
  EXPECT_EQ(D->IPAddress(), u"127.0.0.1");
  EXPECT_EQ(D->Sess()->SessionType(), TKVRSessionType::stLocal);
  // Still the same user, who sent the record.
  EXPECT_EQ(D->AuthorID(), 1);
  EXPECT_EQ(Services.Terminations, 0);
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].Path, "/ErrorLog/");
  // Disconnect sets the author to 0, so the sender's name in this body shows that the user was
  // known again when the record was made.
  EXPECT_EQ(Server.Requests()[0].Body,
            Expected("Kestrel%20Error%20%231107%20The%20session%207%20is%20no%20longer%20present%20on%20the%20server"));

  // No: the program ends, the error is shown and, no longer connected, not posted.
  ScriptedDialogs().Expect(dkMessage, std::u16string(fwReconnectQuestion)).Result = mrNo;
  Catch(Message, true);
  EXPECT_FALSE(DatabaseConnected);
  EXPECT_EQ(Services.Terminations, 1);
  // Still the one request from the first round, in which the answer was Yes.
  EXPECT_EQ(Server.Requests().size(), 1u);
}

TEST_F(DBErrorsTest, TheTenthRemoteTimeOutAsksWhetherToStay) {
  TfwSession* S = DBObject()->Sess();
  ASSERT_TRUE(S->OnRemoteTimeout);
  for (int I = 1; I <= 9; ++I) {
    SCOPED_TRACE(I);
    // Starts as false, so the true expected below must come from the handler.
    bool Stay = false;
    // A message between them, so that each slow message is a new entry of the history.
    ShowTimedMessage(u"tick");
    S->OnRemoteTimeout(S, Stay);
    EXPECT_TRUE(Stay);
    EXPECT_EQ(TimedMessageForm()->HistoryList->MostRecent(), fwSlowMessage);
  }
  ShowTimedMessage(u"tick");
  // The tenth and eleventh time-outs both ask. Stay starts as the opposite of the answer, so a
  // handler that left it alone would fail either way.
  for (TModalResult Answer : {mrNo, mrYes}) {
    bool Stay = !(Answer == mrYes);
    ScriptedDialogs().Expect(dkMessage, std::u16string(fwSlowQuestion)).Result = Answer;
    S->OnRemoteTimeout(S, Stay);
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(Stay, Answer == mrYes);
  }
  // When the question is asked, no slow message is added, so the newest entry is still the tick.
  EXPECT_EQ(TimedMessageForm()->HistoryList->MostRecent(), u"tick");
  // Nine silent time-outs and two with a question make 11: an answer does not restart the count.
  EXPECT_EQ(DBObject()->TimeoutErrors, 11);
}

TEST(DebuggerTest, TracerPidIsReadFromTheStatusText) {
  struct TCase {
    std::string Status;
    int32_t Pid;
  };
  // The label counts only at the start of a line, so "NotTracerPid" is passed over and 6 is found.
  // A last line without a line break is still read, and a text without the label gives 0.
  const TCase Cases[] = {
      {"Name:\tx\nState:\tR\nTracerPid:\t0\nUid:\t0\n", 0},
      {"Name:\tx\nTracerPid:\t4711\nUid:\t0\n", 4711},
      {"TracerPid:\t12", 12},
      {"Name:\tx\nPPid:\t99\n", 0},
      {"NotTracerPid:\t5\nTracerPid:\t6\n", 6},
  };
  for (const TCase& C : Cases) EXPECT_EQ(TracerPidOf(C.Status), C.Pid) << C.Status;
}

TEST(DebuggerTest, ATracedProcessKnowsItIsTraced) {
  // This expects the test program itself to run without a debugger.
  EXPECT_FALSE(DebuggerAttached());
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // The child makes its parent its tracer and answers through its exit code: 0 for traced and
    // noticed, 1 for not noticed, 2 for ptrace refused. It leaves with _exit because a normal exit
    // would run the cleanup of the copied process, which includes removing the template folder the
    // parent still uses.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    _exit(DebuggerAttached() ? 0 : 1);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  // The exit code has a meaning only if the child ended normally and not by a signal.
  ASSERT_TRUE(WIFEXITED(Status));
  if (WEXITSTATUS(Status) == 2) GTEST_SKIP() << "ptrace is not permitted here";
  EXPECT_EQ(WEXITSTATUS(Status), 0);
}

}  // namespace
}  // namespace kvr::test
