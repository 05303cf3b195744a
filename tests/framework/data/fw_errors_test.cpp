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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvr::test {
namespace {

struct TPostedRequest {
  std::string Method;
  std::string Path;
  std::string ContentType;
  std::string Body;
};

// Answers every request 200 with an empty body and records it.
class TRecordingHttpServer {
 public:
  TRecordingHttpServer() {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListener, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
    socklen_t Length = sizeof Address;
    getsockname(FListener, reinterpret_cast<sockaddr*>(&Address), &Length);
    FPort = ntohs(Address.sin_port);
    listen(FListener, 4);
    FThread = std::thread([this] { Serve(); });
  }
  ~TRecordingHttpServer() {
    FStop = true;
    FThread.join();
    close(FListener);
  }
  TRecordingHttpServer(const TRecordingHttpServer&) = delete;
  TRecordingHttpServer& operator=(const TRecordingHttpServer&) = delete;

  std::u16string Address() const { return Utf8ToUtf16("http://127.0.0.1:" + std::to_string(FPort)); }
  std::vector<TPostedRequest> Requests() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FRequests;
  }

 private:
  void Serve() {
    while (!FStop) {
      pollfd Wait{FListener, POLLIN, 0};
      if (poll(&Wait, 1, 50) <= 0) continue;
      const int Client = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (Client < 0) continue;
      Answer(Client);
      close(Client);
    }
  }
  static std::string Header(const std::string& Head, const std::string& Name) {
    const size_t At = Head.find("\r\n" + Name + ": ");
    if (At == std::string::npos) return {};
    const size_t From = At + Name.size() + 4;
    return Head.substr(From, Head.find("\r\n", From) - From);
  }
  void Answer(int Client) {
    std::string Data;
    char Buffer[4096];
    size_t HeadEnd;
    while ((HeadEnd = Data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t Got = recv(Client, Buffer, sizeof Buffer, 0);
      if (Got <= 0) return;
      Data.append(Buffer, static_cast<size_t>(Got));
    }
    const std::string Head = Data.substr(0, HeadEnd);
    const std::string Length = Header(Head, "Content-Length");
    const size_t Want = Length.empty() ? 0 : std::stoul(Length);
    while (Data.size() < HeadEnd + 4 + Want) {
      const ssize_t Got = recv(Client, Buffer, sizeof Buffer, 0);
      if (Got <= 0) break;
      Data.append(Buffer, static_cast<size_t>(Got));
    }
    TPostedRequest R;
    R.Method = Head.substr(0, Head.find(' '));
    const size_t PathStart = Head.find(' ') + 1;
    R.Path = Head.substr(PathStart, Head.find(' ', PathStart) - PathStart);
    R.ContentType = Header(Head, "Content-Type");
    R.Body = Data.substr(HeadEnd + 4, Want);
    {
      std::lock_guard<std::mutex> Guard(FLock);
      FRequests.push_back(R);
    }
    const std::string Reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send(Client, Reply.data(), Reply.size(), MSG_NOSIGNAL);
  }

  int FListener = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::mutex FLock;
  std::vector<TPostedRequest> FRequests;
};

class TErrorsTestServices : public TfwDataServices {
 public:
  void TerminateProgram() override { ++Terminations; }
  int Terminations = 0;
};

class DBErrorsTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    Previous = SetFrameworkServices(&Services);
    DebuggerCheck() = [] { return false; };
    ConnectLocal();
    ASSERT_TRUE(DatabaseConnected);
    InstallDBErrorHandling();
    DBHooks().AddToMessageLog = [this](const std::u16string& Text, const std::u16string& Class) {
      MessageLog.push_back(Class + u": " + Text);
    };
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
    if (Shown) ScriptedDialogs().Expect(dkMessage, Message);
    DBHooks().AppExceptionCatchDisconnected(nullptr, Exception(Message));
    ScriptedDialogs().VerifyAllUsed();
  }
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
    for (TModalResult Answer : {mrNo, mrYes}) {
      SCOPED_TRACE(U8(Message) + (Answer == mrYes ? " Yes" : " No"));
      MessageLog.clear();
      Services.Terminations = 0;
      DatabaseConnected = true;
      ScriptedDialogs().Expect(dkMessage, std::u16string(fwExitQuestion)).Result = Answer;
      Catch(Message, false);
      EXPECT_EQ(MessageLog, (std::vector<std::u16string>{
                                u"MajorError: SERVER SESSION HAS BEEN LOST OR REMOVED. Cannot retrieve data.<br> RESTART "
                                u"REQUIRED <br>" +
                                HtmlEscape(Message)}));
      EXPECT_EQ(Services.Terminations, Answer == mrYes ? 1 : 0);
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
    Catch(u"Some failure", true);
    EXPECT_TRUE(Server.Requests().empty());
  }
}

TEST_F(DBErrorsTest, DroppedSessionReconnectsWithTheSameValuesThenPosts) {
  TfwDBObject* D = DBObject();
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
  EXPECT_EQ(D->IPAddress(), u"127.0.0.1");
  EXPECT_EQ(D->Sess()->SessionType(), TKVRSessionType::stLocal);
  // Still the same user, who sent the record.
  EXPECT_EQ(D->AuthorID(), 1);
  EXPECT_EQ(Services.Terminations, 0);
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].Path, "/ErrorLog/");
  EXPECT_EQ(Server.Requests()[0].Body,
            Expected("Kestrel%20Error%20%231107%20The%20session%207%20is%20no%20longer%20present%20on%20the%20server"));

  // No: the program ends, the error is shown and, no longer connected, not posted.
  ScriptedDialogs().Expect(dkMessage, std::u16string(fwReconnectQuestion)).Result = mrNo;
  Catch(Message, true);
  EXPECT_FALSE(DatabaseConnected);
  EXPECT_EQ(Services.Terminations, 1);
  EXPECT_EQ(Server.Requests().size(), 1u);
}

TEST_F(DBErrorsTest, TheTenthRemoteTimeOutAsksWhetherToStay) {
  TfwSession* S = DBObject()->Sess();
  ASSERT_TRUE(S->OnRemoteTimeout);
  for (int I = 1; I <= 9; ++I) {
    SCOPED_TRACE(I);
    bool Stay = false;
    // A message between them, so that each slow message is a new entry of the history.
    ShowTimedMessage(u"tick");
    S->OnRemoteTimeout(S, Stay);
    EXPECT_TRUE(Stay);
    EXPECT_EQ(TimedMessageForm()->HistoryList->MostRecent(), fwSlowMessage);
  }
  ShowTimedMessage(u"tick");
  for (TModalResult Answer : {mrNo, mrYes}) {
    bool Stay = !(Answer == mrYes);
    ScriptedDialogs().Expect(dkMessage, std::u16string(fwSlowQuestion)).Result = Answer;
    S->OnRemoteTimeout(S, Stay);
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(Stay, Answer == mrYes);
  }
  EXPECT_EQ(TimedMessageForm()->HistoryList->MostRecent(), u"tick");
  EXPECT_EQ(DBObject()->TimeoutErrors, 11);
}

TEST(DebuggerTest, TracerPidIsReadFromTheStatusText) {
  struct TCase {
    std::string Status;
    int32_t Pid;
  };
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
  EXPECT_FALSE(DebuggerAttached());
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    _exit(DebuggerAttached() ? 0 : 1);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  if (WEXITSTATUS(Status) == 2) GTEST_SKIP() << "ptrace is not permitted here";
  EXPECT_EQ(WEXITSTATUS(Status), 0);
}

}  // namespace
}  // namespace kvr::test
