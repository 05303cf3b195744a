// The engine component as a database server and the session component as its remote client: the
// server runs in a host program of its own (tests/components/host), this process being the client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrquery.h"
#include "engine/components/kvrtable.h"
#include "platform/data/dbdatasource.h"
#include "engine/remote/kvrremotesession.h"
#include "engine/remote/kvrserverengine.h"
#include "engine/remote/kvrserversession.h"
#include "tests/components/kvrcompsession_fixtures.h"
#include "tests/process/process_worker.h"

namespace kvr::test {
namespace {

// A listening socket on 127.0.0.1 at a port the system chose, held until the object goes.
class TLoopbackListener {
 public:
  TLoopbackListener() {
    // A negative descriptor marks failure, which the check below finds before the socket is used.
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    // The port in Address is zero, so the system picks a free one at bind, and getsockname then
    // writes it back into Address. The chain stops at the first call that fails.
    if (FSocket < 0 || bind(FSocket, reinterpret_cast<sockaddr*>(&Address), Length) != 0 || listen(FSocket, 1) != 0 ||
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
      std::abort();
    FPort = ntohs(Address.sin_port);
  }
  ~TLoopbackListener() { Close(); }
  void Close() {
    if (FSocket >= 0) close(FSocket);
    // The mark makes a second Close do nothing. Without it the destructor could close a descriptor
    // number that the process has since given to something else.
    FSocket = -1;
  }
  int32_t Port() const { return FPort; }

 private:
  int FSocket = -1;
  int32_t FPort = 0;
};

// The host program serving a configuration of its own; every line it printed is kept.
class TComponentHost {
 public:
  TComponentHost(const std::string& Folder, int32_t Port, const std::vector<std::string>& Flags)
      : FProcess(KVR_COMPONENT_HOST, Arguments(Folder, Port, Flags)) {
    // The constructor does not return before the host has reported how its start went. Lines
    // printed before that report are kept too, so a test can look at them later.
    const std::string Started = WaitFor([](const std::string& Line) {
      return Line.starts_with("started ") || Line.starts_with("failed ");
    });
    // "started " is 8 characters long, so a line "started 12005" gives port 12005. After a failed
    // start, or none within the time, FPort stays 0.
    if (Started.starts_with("started ")) FPort = std::stoi(Started.substr(8));
  }
  ~TComponentHost() {
    // The host is asked to end and then waited for, so it no longer uses its folder or port once
    // the object is gone.
    FProcess.Signal(SIGTERM);
    FProcess.Wait();
  }
  int32_t Port() const { return FPort; }
  // The first line from the start on that Match accepts, read as far as needed (10 s at most); ""
  // when none came.
  std::string WaitFor(const std::function<bool(const std::string&)>& Match) {
    // Lines already read are searched first, so one that arrived during an earlier wait is still
    // found. A caller waiting for something that repeats therefore gets its first occurrence.
    for (const std::string& Line : FLines)
      if (Match(Line)) return Line;
    // The deadline is set once for the search, so a stream of lines that do not match cannot
    // prolong it.
    const auto Deadline = TWorkerProcess::TClock::now() + std::chrono::seconds(10);
    while (std::optional<std::string> Line = FProcess.ReadLine(Deadline)) {
      FLines.push_back(*Line);
      if (Match(*Line)) return *Line;
    }
    return "";
  }
  // Every line read so far.
  const std::vector<std::string>& Lines() const { return FLines; }
  int Wait() { return FProcess.Wait(); }

 private:
  static std::vector<std::string> Arguments(const std::string& Folder, int32_t Port,
                                            const std::vector<std::string>& Flags) {
    // The host takes its folder and port first, in this order, and the flags after them.
    std::vector<std::string> Result = {Folder, std::to_string(Port)};
    Result.insert(Result.end(), Flags.begin(), Flags.end());
    return Result;
  }
  TWorkerProcess FProcess;
  int32_t FPort = 0;
  std::vector<std::string> FLines;
};

class ServerEventsTest : public ComponentsTest {
 protected:
  void StartHost(const std::vector<std::string>& Flags = {}, int32_t Port = 0) {
    // The new host is made before an earlier one is released. A test that starts a second one on
    // the same folder therefore resets Host first.
    Host = std::make_unique<TComponentHost>(HostFolder.Path(), Port, Flags);
    // A fatal failure leaves this function but not the test that called it.
    ASSERT_GT(Host->Port(), 0) << "the host did not start";
  }
  // A remote session to the host, not yet connected.
  TKVRSession* Client(std::u16string_view Name, std::u16string_view User = u"Administrator",
                      std::u16string_view Password = KVRDefaultAdminPassword) {
    TKVRSession* Session = NewSession(Name);
    Session->SetSessionType(TKVRSessionType::stRemote);
    Session->SetRemoteAddress(u"127.0.0.1");
    // The port is the one the host reported, so StartHost must have succeeded before a client is
    // made.
    Session->SetRemotePort(Host->Port());
    Session->SetRemotePing(false);
    Session->SetLoginUser(User);
    Session->SetLoginPassword(Password);
    return Session;
  }
  static TKVRRemoteSessionManager& Remote(TKVRSession& Session) {
    // The cast is to a reference, so a session whose handle is not a remote one raises
    // std::bad_cast here.
    return dynamic_cast<TKVRRemoteSessionManager&>(*Session.Handle());
  }
  // The host's event lines of this process's sessions, up to and including the first with Last.
  std::vector<std::string> ClientEvents(const std::string& Last) {
    // The spaces on both sides make the whole field match, so a process whose name merely begins
    // with this one is left out.
    const std::string Process = " process=" + U8(KVRProcessName()) + " ";
    // The result is dropped: when the awaited event does not come, the caller sees it as a list
    // that is too short.
    Host->WaitFor([&](const std::string& Line) {
      return Line.starts_with("event " + Last + " ") && Line.find(Process) != std::string::npos;
    });
    std::vector<std::string> Result;
    for (const std::string& Line : Host->Lines())
      if (Line.starts_with("event ") && Line.find(Process) != std::string::npos) Result.push_back(Line);
    return Result;
  }

  // Declared before Host and so destroyed after it: the host process has ended when its folder is
  // removed.
  TScratchFolder HostFolder;
  std::unique_ptr<TComponentHost> Host;
};

// The value of "name=" in an event line.
std::string HostField(const std::string& Line, const std::string& Name) {
  // The space in front and the equals sign behind keep the name from matching the end of a longer
  // one.
  const size_t At = Line.find(" " + Name + "=");
  if (At == std::string::npos) return "?";
  // The 2 stands for that space and the equals sign: " user=" found at position 10 puts the value
  // at 16. An absent field gives "?", an empty one "".
  const size_t Start = At + Name.size() + 2;
  // For the last field find answers npos; the length is then far too large and substr cuts it at
  // the end of the line.
  return Line.substr(Start, Line.find(' ', Start) - Start);
}

// "event " is 6 characters long, so "event seOpen object=..." gives "seOpen".
std::string HostEventType(const std::string& Line) { return Line.substr(6, Line.find(' ', 6) - 6); }

// One log-in attempt and its expected outcome. Handler says which of the two hosts the case
// belongs to, one with a login handler and one started with "nologin".
struct TServerLoginCase {
  const char* Name;
  bool Handler;
  std::u16string_view User;
  std::u16string_view Password;
  // "" when admitted; else the start of the failure.
  const char* Failure;
  // The failure must not be the handler's refusal.
  bool EngineRefusal;
};

TEST_F(ServerEventsTest, LoginIsDecidedByTheHandlerThenByTheEngine) {
  const TServerLoginCase Cases[] = {
      {"handler refuses", true, u"Mallory", u"Mallory's secret", "kvr 501: Kestrel Error #501 Login failed (Login not allowed)", false},
      {"handler leaves it", true, u"Administrator", KVRDefaultAdminPassword, "", false},
      {"handler leaves it, engine refuses", true, u"Administrator", u"not the password", "kvr 501:", true},
      {"no handler, engine refuses", false, u"Mallory", u"Mallory's secret", "kvr 501:", true},
      {"no handler, engine admits", false, u"Administrator", KVRDefaultAdminPassword, "", false},
  };
  for (bool Handler : {true, false}) {
    StartHost(Handler ? std::vector<std::string>{"trace"} : std::vector<std::string>{"trace", "nologin"});
    for (const TServerLoginCase& Case : Cases) {
      // The table is walked once for each host, and the cases of the other one are passed over.
      if (Case.Handler != Handler) continue;
      SCOPED_TRACE(Case.Name);
      TKVRSession* Session = Client(u"Login", Case.User, Case.Password);
      // The qualification is needed: the string being declared has the same name and already hides
      // the function within its own initializer.
      const std::string Failure = test::Failure([&] { Session->Open(); });
      EXPECT_TRUE(Failure.starts_with(Case.Failure)) << Failure;
      // An expected "" is a prefix of any text, so the check above would accept a failure where
      // none is allowed. This one requires both to be empty or neither.
      EXPECT_EQ(Failure.empty(), std::string(Case.Failure).empty()) << Failure;
      if (Case.EngineRefusal) {
        EXPECT_EQ(Failure.find("Login not allowed"), std::string::npos) << Failure;
      }
      EXPECT_EQ(Session->Connected(), Failure.empty());
      if (Handler) {
        // The handler must have been asked whatever the outcome, including the attempts it left to
        // the engine. Waiting for its line also reads in the output that is searched below.
        EXPECT_NE(Host->WaitFor([&](const std::string& Line) { return Line.starts_with("login " + U8(std::u16string(Case.User))); }),
                  "");
      }
      // Each case makes a session of the same name, so the previous one goes first.
      Session->Free();
    }
    // What the server wrote of the log-ins: the passwords appear nowhere, traces included.
    for (const std::string& Line : Host->Lines()) {
      EXPECT_EQ(Line.find("Mallory's secret"), std::string::npos) << Line;
      EXPECT_EQ(Line.find("not the password"), std::string::npos) << Line;
      EXPECT_EQ(Line.find(U8(std::u16string(KVRDefaultAdminPassword))), std::string::npos) << Line;
    }
    Host.reset();
  }
}

// The parameters of the host's "Double".
void DoubleParams(TParams& Params, int32_t Input) {
  // The session keeps one parameter list for all its calls; without clearing, a second call would
  // add the same names again.
  Params.Clear();
  Params.CreateParam(ftInteger, u"Value", ptInput)->SetAsInteger(Input);
  Params.CreateParam(ftInteger, u"Result", ptOutput);
  Params.CreateParam(ftBoolean, u"Continued", ptOutput);
}

TEST_F(ServerEventsTest, ServerProcedureAnswersThroughRemoteParamsAndTalksBack) {
  StartHost();
  TKVRSession* Session = Client(u"Caller");
  Session->Open();
  std::vector<std::string> Heard;
  bool Answer = true;
  // Continue travels back to the server: what is stored here is the answer its procedure gets to
  // the progress report.
  Session->OnProgress = [&](TObject* Sender, int32_t PercentDone, bool& Continue) {
    EXPECT_EQ(Sender, Session);
    Heard.push_back("progress " + std::to_string(PercentDone));
    // Answer is captured by reference, so changing it between two calls changes the reply without
    // a new handler.
    Continue = Answer;
  };
  Session->OnStatusMessage = [&](TObject*, const std::u16string& Text) { Heard.push_back("status " + U8(Text)); };
  Session->OnLogMessage = [&](TObject*, const std::u16string& Text) { Heard.push_back("log " + U8(Text)); };
  TKVRRemoteSessionManager& Manager = Remote(*Session);
  // The manager carries handlers only while a call is under way. They must be gone after a call
  // that succeeded and after one that raised.
  auto NoHandlersLeft = [&] {
    EXPECT_FALSE(Manager.OnProgress());
    EXPECT_FALSE(Manager.OnStatusMessage());
    EXPECT_FALSE(Manager.OnLogMessage());
  };
  for (bool Continue : {true, false}) {
    SCOPED_TRACE(Continue ? "client goes on" : "client stops");
    Answer = Continue;
    Heard.clear();
    DoubleParams(Session->RemoteParams(), 21);
    Session->CallRemoteProcedure(u"Double");
    TParams& Params = Session->RemoteParams();
    EXPECT_EQ(Params.ParamByName(u"Result")->AsInteger(), 42);
    // The handler set Value to 99: an input parameter does not travel back.
    EXPECT_EQ(Params.ParamByName(u"Value")->AsInteger(), 21);
    // The procedure hands back the answer it received, which shows that the reply reached it. Both
    // runs hear the same three messages, as it finishes its work even when told to stop.
    EXPECT_EQ(Params.ParamByName(u"Continued")->AsBoolean(), Continue);
    EXPECT_EQ(Heard, (std::vector<std::string>{"progress 50", "status half way", "log doubled"}));
    NoHandlersLeft();
  }
  // A handler that raises: its message reaches the caller, the session goes on.
  Session->RemoteParams().Clear();
  EXPECT_NE(Failure([&] { Session->CallRemoteProcedure(u"Fail"); }).find("The procedure failed on purpose"),
            std::string::npos);
  NoHandlersLeft();
  // A new call after the failed one shows that the session is still usable: -8 gives -16.
  DoubleParams(Session->RemoteParams(), -8);
  Session->CallRemoteProcedure(u"Double");
  EXPECT_EQ(Session->RemoteParams().ParamByName(u"Result")->AsInteger(), -16);

  TKVRSession* Local = NewSession(u"LocalCaller");
  // The local session is open, so the refusal is due to its type and not to a missing connection.
  Local->Open();
  EXPECT_EQ(Failure([&] { Local->CallRemoteProcedure(u"Double"); }), "This method requires a remote session");
}

TEST_F(ServerEventsTest, SessionEventsFollowOneClientAndKeepItsObject) {
  StartHost();
  TKVRSession* Session = Client(u"Events");
  Session->SetSessionDescription(u"Watched");
  Session->Open();
  Session->Close();
  // The events are printed by another process, so the list is taken only after the closing one has
  // been seen.
  const std::vector<std::string> Events = ClientEvents("seClose");
  std::vector<std::string> Types;
  for (const std::string& Line : Events) Types.push_back(HostEventType(Line));
  // The events nest: connection inside the session's life, log-in inside the connection, each
  // ended in reverse order.
  EXPECT_EQ(Types, (std::vector<std::string>{"seOpen", "seConnect", "seLogin", "seLogout", "seDisconnect", "seClose"}));
  ASSERT_FALSE(Events.empty());
  // The first event's object is the reference; the loop below requires the same value on each
  // later line.
  const std::string Object = HostField(Events.front(), "object");
  EXPECT_TRUE(Object.starts_with("u")) << Object;
  for (const std::string& Line : Events) EXPECT_EQ(HostField(Line, "object"), Object) << Line;
  // The comparison of types above does not stop the test, so the number is checked again before
  // lines are taken by index.
  ASSERT_EQ(Events.size(), 6u);
  // Attached from seConnect to seDisconnect.
  for (size_t I = 1; I <= 3; ++I) {
    EXPECT_EQ(HostField(Events[I], "address"), "127.0.0.1") << Events[I];
    EXPECT_EQ(HostField(Events[I], "connected"), "1") << Events[I];
    EXPECT_EQ(HostField(Events[I], "last"), "1") << Events[I];
    EXPECT_EQ(HostField(Events[I], "encrypted"), "0") << Events[I];
  }
  EXPECT_EQ(HostField(Events[0], "user"), "");
  EXPECT_EQ(HostField(Events[2], "user"), "Administrator");
  EXPECT_EQ(HostField(Events[5], "connected"), "0");
}

// The record of one of the server's own sessions, which no client is attached to: made over a server
// manager that never serves (this process's engine is a client's).
TEST_F(ServerEventsTest, TheServersOwnSessionsReportNoClient) {
  // Both session managers refer to this one. Declared first, it is destroyed last.
  TKVRServerEngineManager Server;
  TKVRServerJobSessionManager Job(Server, false, false);
  const TKVRServerSession Record = MakeServerSessionRecord(Job);
  EXPECT_TRUE(Record.Connected);
  EXPECT_FALSE(Record.Encrypted);
  EXPECT_EQ(Record.Address, u"");
  // Zero stands for no client connection at all, while the creation time is set as usual.
  EXPECT_EQ(Record.LastConnected, 0);
  EXPECT_GT(Record.Created, 0);
  EXPECT_EQ(Record.ID, Job.Handle());
  // A client's session that was never attached reports its creation as its last connection.
  TKVRServerUserSessionManager User(Server, false, false);
  const TKVRServerSession UserRecord = MakeServerSessionRecord(User);
  EXPECT_FALSE(UserRecord.Connected);
  // The session is not connected, yet its time is above 0: the creation time stands in. This is
  // where it differs from the server's own session.
  EXPECT_GT(UserRecord.LastConnected, 0);
}

TEST_F(ServerEventsTest, TracingFollowsServerTraceWhileRunning) {
  StartHost({"trace"});
  TKVRSession* Session = Client(u"Traced");
  Session->Open();
  // The requests' own traces (result -1), a reply's trace coming after its request's.
  auto Requests = [&] {
    // Built anew at each call from the lines read so far, so a caller must first wait for a line
    // that comes after the ones it wants.
    std::vector<std::string> Result;
    for (const std::string& Line : Host->Lines())
      if (Line.starts_with("trace ") && Line.find("|-1|") != std::string::npos) Result.push_back(Line);
    return Result;
  };
  // The awaited line is the reply to the log-in, the one without -1. It follows its request, so
  // both request traces have been read when the lists are compared.
  Host->WaitFor([](const std::string& Line) {
    return Line.starts_with("trace Login to Session|") && Line.find("|-1|") == std::string::npos;
  });
  EXPECT_EQ(Requests(), (std::vector<std::string>{"trace Connect Session|-1|", "trace Login to Session|-1|"}));
  EXPECT_EQ(U8(Session->GetRemoteServerName()), "VUZUduv");
  EXPECT_EQ(U8(Session->GetRemoteServerDescription()), "Kestrel Server");
  Session->RemoteParams().Clear();
  // The host's "Trace" procedure takes the new state of tracing as its parameter; false switches
  // it off.
  Session->RemoteParams().CreateParam(ftBoolean, u"On", ptInput)->SetAsBoolean(false);
  Session->CallRemoteProcedure(u"Trace");
  // The call itself is traced before its handler switches tracing off.
  Host->WaitFor([](const std::string& Line) { return Line.ends_with("|-1|Name: Trace"); });
  const std::vector<std::string> On = Requests();
  EXPECT_EQ(On, (std::vector<std::string>{"trace Connect Session|-1|", "trace Login to Session|-1|",
                                          "trace Get Server Name|-1|", "trace Get Server Description|-1|",
                                          "trace User Function [10000]|-1|Name: Trace"}));
  // Three further requests, the same call that was traced above, must leave no line.
  for (int I = 0; I < 3; ++I) Session->GetRemoteServerName();
  Session->Close();
  // Waiting for the closing event reads in what the host printed before it, so a trace of the
  // three requests would be among the lines compared next.
  ClientEvents("seClose");
  EXPECT_EQ(Requests(), On);
}

TEST_F(ServerEventsTest, SettingsReachTheServer) {
  int32_t Port = 0;
  {
    // The listener lives in this inner block: it finds a free port and gives it up at the closing
    // brace, before the host is started on the same number.
    TLoopbackListener Free;
    Port = Free.Port();
  }
  StartHost({}, Port);
  // The other tests pass 0 and take the port they are told; here the stated one must be used.
  EXPECT_EQ(Host->Port(), Port);
  TKVRSession* Session = Client(u"Settings");
  Session->Open();
  EXPECT_EQ(U8(Session->GetRemoteServerName()), "VUZUduv");
  EXPECT_EQ(U8(Session->GetRemoteServerVersion()), "2.38 Build 2");
  EXPECT_GT(Session->CurrentRemoteID(), 0);
  // The engine of this process is no server, and it says so with -1 and 0, not with an exception.
  // The host's own engine is asked through "UpTime" below and must answer 0 or more.
  EXPECT_EQ(GlobalEngine()->GetServerUpTime(), -1);
  EXPECT_EQ(GlobalEngine()->GetServerUTCDateTime(), 0);

  // The reference stays good across the calls: the same list carries the input, receives the
  // results and is cleared for the next procedure.
  TParams& Params = Session->RemoteParams();
  Params.Clear();
  Params.CreateParam(ftLargeint, u"Seconds", ptOutput);
  Session->CallRemoteProcedure(u"UpTime");
  EXPECT_GE(Params.ParamByName(u"Seconds")->AsInteger(), 0);

  Params.Clear();
  Params.CreateParam(ftWideString, u"Error", ptOutput);
  // The host itself tries to connect a remote session here, and the text of the refusal comes back
  // as a parameter.
  Session->CallRemoteProcedure(u"RemoteSession");
  EXPECT_EQ(U8(Params.ParamByName(u"Error")->AsString()), "Cannot connect a remote session with the server engine");

  // Another client's live session, disconnected and then removed by the host.
  for (const char16_t* Operation : {u"Disconnect", u"Remove"}) {
    SCOPED_TRACE(U8(Operation));
    // The operation's name serves twice, as the name of the client session and as that of the
    // procedure called.
    TKVRSession* Other = Client(Operation);
    Other->Open();
    // The number is taken while the session is connected, since the host needs it to find the
    // session.
    const int32_t ID = Other->CurrentRemoteID();
    Params.Clear();
    Params.CreateParam(ftInteger, u"ID", ptInput)->SetAsInteger(ID);
    Params.CreateParam(ftBoolean, u"Done", ptOutput);
    Session->CallRemoteProcedure(Operation);
    EXPECT_TRUE(Params.ParamByName(u"Done")->AsBoolean());
    Session->CallRemoteProcedure(Operation);
    // The second call repeats the operation on the same number. A disconnected session still
    // exists, so Disconnect succeeds again; a removed one is not found, so Remove answers false.
    EXPECT_EQ(Params.ParamByName(u"Done")->AsBoolean(), std::u16string_view(Operation) == u"Disconnect");
    try {
      // Closing may raise or not, and either is accepted.
      Other->Close();
    } catch (const Exception&) {
      // The server dropped the session under it.
    }
  }
}

TEST_F(ServerEventsTest, PortInUseFailsTheStartAfterTheStopEvents) {
  TLoopbackListener Taken;
  // Made directly, as StartHost would take the failed start for a failure of the test. Taken keeps
  // the port for the whole test.
  TComponentHost Failed(HostFolder.Path(), Taken.Port(), {});
  EXPECT_EQ(Failed.Port(), 0);
  std::vector<std::string> Lines = Failed.Lines();
  // Exactly three lines: no start event is reported, the stop events come before the failure, and
  // nothing follows it.
  ASSERT_EQ(Lines.size(), 3u) << ::testing::PrintToString(Lines);
  EXPECT_EQ(Lines[0], "BeforeStop");
  EXPECT_EQ(Lines[1], "AfterStop");
  EXPECT_TRUE(Lines[2].starts_with("failed 505 ")) << Lines[2];
  // The host was sent no signal yet; it ended by itself, with 1 for the failed start.
  EXPECT_EQ(Failed.Wait(), 1);
}

// ---- Data access over remote sessions ----

// Two remote sessions "A" and "B" on the host, whose database "D" holds Items (ID primary key) and
// Orders, made over the remote session.
class RemoteDataTest : public ServerEventsTest {
 protected:
  void SetUp() override {
    ServerEventsTest::SetUp();
    StartHost();
    ASSERT_NE(Host, nullptr);
    A = Client(u"A");
    B = Client(u"B");
    A->Open();
    B->Open();
    // The client makes the directory on the disk it shares with the host, before the statement
    // that names it as the database's path.
    std::filesystem::create_directory(HostFolder.Path() + "/D");
    A->Execute(u"CREATE DATABASE \"D\" PATH '" + HostFolder.Name("D") + u"'");
    TKVRDatabase* Setup = A->OpenDatabase(u"D");
    for (const char16_t* SQL :
         {u"CREATE TABLE Items (ID INTEGER NOT NULL, Name VARCHAR(10), PRIMARY KEY (ID))",
          u"INSERT INTO Items (ID, Name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid'), (4, 'Dan')",
          u"CREATE TABLE Orders (OrderID INTEGER, ID INTEGER)",
          u"INSERT INTO Orders VALUES (10, 1), (11, 1), (20, 2)"})
      Setup->Execute(SQL);
    // The database component used for the set-up is given back here; the data sets of the tests
    // open the database through their own session.
    A->CloseDatabase(Setup);
  }
  TKVRTable* NewTable(TKVRSession& Session) {
    TKVRTable* Table = Make<TKVRTable>(Root.get());
    // The table finds its session by name, so it can be put on A or B. The queries below are
    // always on A.
    Table->SetSessionName(Session.SessionName());
    Table->SetDatabaseName(u"D");
    Table->SetTableName(u"Items");
    return Table;
  }
  TKVRQuery* NewQuery(std::u16string_view SQL) {
    TKVRQuery* Query = Make<TKVRQuery>(Root.get());
    Query->SetSessionName(u"A");
    Query->SetDatabaseName(u"D");
    Query->SetSQLText(SQL);
    return Query;
  }
  static std::vector<int32_t> Column(TDataSet& DataSet, std::u16string_view Name) {
    std::vector<int32_t> Result;
    // The walk starts at the first row and ends past the last, so the data set does not keep its
    // position.
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) Result.push_back(DataSet.FieldByName(Name)->AsInteger());
    return Result;
  }

  TKVRSession* A = nullptr;
  TKVRSession* B = nullptr;
};

TEST_F(RemoteDataTest, LocateFindsTheRowOverTheWire) {
  TKVRQuery* Query = NewQuery(u"SELECT ID, Name FROM Items ORDER BY ID");
  Query->Open();
  ASSERT_TRUE(Query->Locate(u"Name", {Variant::FromUString(u"Cid")}, {}));
  EXPECT_EQ(Query->FieldByName(u"ID")->AsInteger(), 3);
  // The stored name is Bob, so the search depends on the option. It starts with the cursor on row
  // 3 and finds row 2, so rows before the current one are searched too.
  ASSERT_TRUE(Query->Locate(u"Name", {Variant::FromUString(u"bob")}, TLocateOptions{loCaseInsensitive}));
  EXPECT_EQ(Query->FieldByName(u"ID")->AsInteger(), 2);
  EXPECT_FALSE(Query->Locate(u"Name", {Variant::FromUString(u"Eve")}, {}));
  EXPECT_EQ(Query->FieldByName(u"ID")->AsInteger(), 2) << "a failed search stays on the row";
}

TEST_F(RemoteDataTest, PessimisticEditOfAnotherClientsRowIsRefused) {
  // The protocol is set on both sessions before their tables are opened.
  A->SetRecordLockProtocol(lpPessimistic);
  B->SetRecordLockProtocol(lpPessimistic);
  TKVRTable* OfA = NewTable(*A);
  TKVRTable* OfB = NewTable(*B);
  OfA->Open();
  OfB->Open();
  OfA->Edit();
  // Both tables stand on the first row after opening. The lock is taken at Edit, so B is refused
  // although A has not written anything yet.
  const std::string Refused = Failure([&] { OfB->Edit(); });
  EXPECT_TRUE(Refused.starts_with("kvr 1005: Kestrel Error #1005 Cannot lock the row in the table Items")) << Refused;
  EXPECT_EQ(OfB->State(), dsBrowse);
  // The refusal leaves B where it was: the next row edits.
  OfB->Next();
  OfB->Edit();
  EXPECT_EQ(OfB->State(), dsEdit);
  EXPECT_EQ(OfB->FieldByName(u"ID")->AsInteger(), 2);
  OfB->Cancel();
  // B goes back to the first row, the one A is changing, so that the refresh below reads it.
  OfB->Prior();
  OfA->FieldByName(u"Name")->SetAsString(u"Amy");
  OfA->Post();
  // Posted, the row is free again and B reads A's value.
  OfB->Refresh();
  EXPECT_EQ(U8(OfB->FieldByName(u"Name")->AsString()), "Amy");
}

TEST_F(RemoteDataTest, ADetailQueryFollowsItsMaster) {
  TKVRQuery* Master = NewQuery(u"SELECT ID, Name FROM Items ORDER BY ID");
  TDataSource* Source = Make<TDataSource>(Root.get());
  Source->SetDataSet(Master);
  TKVRQuery* Detail = NewQuery(u"SELECT OrderID FROM Orders WHERE ID = :ID ORDER BY OrderID");
  // The parameter :ID takes its value from the master's field of the same name, so the source must
  // be set before the detail is opened.
  Detail->SetDataSource(Source);
  Master->Open();
  Detail->Open();
  EXPECT_EQ(Column(*Detail, u"OrderID"), (std::vector<int32_t>{10, 11}));
  // Moving the master is enough: the detail runs again with the new ID without being reopened
  // here. Item 2 has order 20, and item 3 has none, which gives an empty result and no error.
  Master->Next();
  EXPECT_EQ(Column(*Detail, u"OrderID"), std::vector<int32_t>{20});
  Master->Next();
  EXPECT_EQ(Column(*Detail, u"OrderID"), std::vector<int32_t>{});
}

TEST_F(RemoteDataTest, ATableRangeRestrictsTheRows) {
  // The table is on B, while A created the database, so its rows are seen from the other session
  // as well.
  TKVRTable* Table = NewTable(*B);
  Table->Open();
  // No index is named, so the values apply to the primary key ID. Both ends belong to the range: 2
  // to 3 gives two rows.
  Table->SetRange({Variant::FromInteger(2)}, {Variant::FromInteger(3)});
  EXPECT_EQ(Column(*Table, u"ID"), (std::vector<int32_t>{2, 3}));
  Table->CancelRange();
  EXPECT_EQ(Column(*Table, u"ID"), (std::vector<int32_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace kvr::test
