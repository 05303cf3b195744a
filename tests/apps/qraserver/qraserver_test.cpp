// The server program: its command line, the key file, the refusal to listen beyond loopback with the
// built-in secrets, and the program itself started as a process on a scratch configuration: its
// port, a client served, SIGTERM, a busy port, and a transaction cut short by the stop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "apps/qraserver/qraserveroptions.h"
#include "engine/base/kvrdbmgr.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/remote/kvrremotesession.h"
#include "engine/remote/kvrserverengine.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrstmtmgr.h"
#include "tests/remote/kvrserver_fixtures.h"

// POSIX leaves this declaration to the program; Launch passes it on so that the child inherits the
// test's environment.
extern char** environ;

namespace kvr::testing {
namespace {
namespace qraserver {

using Args = std::vector<std::string>;

// Each refused line must give its exact message, and an accepted one must leave Error empty. The
// --key case pins that a key cannot be written on the command line itself, and 70000 lies above
// the highest port, 65535.
TEST(ServerOptionsTest, TheCommandLineGivesTheSettingsOrAUsageError) {
  struct TCase {
    Args Line;
    bool Valid;
    std::string Error;
  } Cases[] = {
      {{"--config", "/c"}, true, ""},
      {{}, false, "--config is required"},
      {{"--config", "/c", "--port"}, false, "--port needs a value"},
      {{"--config", "/c", "--port", "x"}, false, "--port needs a number, not x"},
      {{"--config", "/c", "--port", "70000"}, false, "--port needs a number, not 70000"},
      {{"--config", "/c", "--key", "secret"}, false, "unknown argument --key"},
      {{"--config", "/c", "stray"}, false, "unknown argument stray"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Error);
    TKVRServerOptions Options;
    std::string Error;
    EXPECT_EQ(KVRParseServerOptions(C.Line, Options, Error), C.Valid);
    EXPECT_EQ(Error, C.Error);
  }
  TKVRServerOptions Defaults;
  std::string Error;
  ASSERT_TRUE(KVRParseServerOptions({"--config", "/c"}, Defaults, Error));
  EXPECT_EQ(Defaults.Address, "127.0.0.1") << "loopback unless told otherwise";
  EXPECT_EQ(Defaults.Port, 12010);
  EXPECT_EQ(Defaults.Authorized, Args{"*"});
  TKVRServerOptions Given;
  // Repeating --authorized adds up: the first mask drops the default "*", the second joins the
  // first, and the order is kept.
  ASSERT_TRUE(KVRParseServerOptions({"--config", "/c", "--authorized", "10.*", "--authorized", "192.168.*", "--blocked",
                                     "10.0.0.9", "--max-message-size", "4096", "--no-jobs", "--encrypted-only"},
                                    Given, Error));
  EXPECT_EQ(Given.Authorized, (Args{"10.*", "192.168.*"})) << "named masks replace the default";
  EXPECT_EQ(Given.Blocked, Args{"10.0.0.9"});
  // Parsing alone sets nothing on an engine, so this checks that the parsed values arrive there,
  // the masks as UTF-16.
  TKVRServerEngineManager Engine;
  ASSERT_TRUE(KVRApplyServerOptions(Given, Engine, Error)) << Error;
  EXPECT_EQ(Engine.MaxMessageSize(), 4096);
  EXPECT_FALSE(Engine.RunJobs());
  EXPECT_TRUE(Engine.EncryptedOnly());
  EXPECT_EQ(Engine.AuthorizedAddresses(), (std::vector<std::u16string>{u"10.*", u"192.168.*"}));
}

// Gives each test a scratch folder with its own configuration, and two ways to try a command line:
// Refusal applies it to an engine inside the test process, while Launch and Start run the real
// program.
class ServerProgramTest : public ::testing::Test {
 protected:
  TScratchFolder Folder;

  std::string Config() const { return Folder.Path() + "/config"; }
  void SetUp() override {
    mkdir(Config().c_str(), 0700);
    mkdir((Folder.Path() + "/tmp").c_str(), 0700);
  }
  // The mode is set with chmod because the mode of a newly created file depends on the umask. The
  // key is written with a line end, which the reader is expected to drop.
  std::string KeyFile(const std::string& Key, mode_t Mode) {
    const std::string Path = Folder.Path() + "/key";
    std::ofstream(Path) << Key << "\n";
    chmod(Path.c_str(), Mode);
    return Path;
  }
  // Returns an empty string when the settings are accepted. The line must parse, so a usage error
  // fails the test here and is not taken for a refusal.
  std::string Refusal(const Args& Line) {
    TKVRServerOptions Options;
    std::string Error;
    EXPECT_TRUE(KVRParseServerOptions(Line, Options, Error)) << Error;
    TKVRServerEngineManager Engine;
    return KVRApplyServerOptions(Options, Engine, Error) ? std::string() : Error;
  }

  // The program as a child process with its standard output and error in pipes.
  struct TProgram {
    pid_t Pid = -1;
    FILE* Out = nullptr;
    int Err = -1;
    // Ends and reaps a child that a failed assertion left running. The test on Pid matters: kill
    // with -1 would signal every process the user may signal.
    ~TProgram() {
      if (Pid > 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
      }
      if (Out) fclose(Out);
      if (Err >= 0) close(Err);
    }
    // Blocks until the child writes a line or closes its output; a child that ends without
    // printing gives an empty string.
    std::string Line() {
      char Buffer[256];
      return fgets(Buffer, sizeof Buffer, Out) ? std::string(Buffer) : std::string();
    }
    // Reads until every write end of the pipe is closed, so it returns once the child has ended.
    // Call it after Stop.
    std::string Errors() {
      std::string Text;
      char Buffer[256];
      for (ssize_t N; (N = read(Err, Buffer, sizeof Buffer)) > 0;) Text.append(Buffer, static_cast<size_t>(N));
      return Text;
    }
    // Signal (0: none), then the exit status (-1 when it did not exit).
    int Stop(int Signal) {
      if (Signal != 0) kill(Pid, Signal);
      int Status = 0;
      // Waits without a time limit, and before anyone reads the pipes, so what the child prints
      // must fit in their buffers.
      const pid_t Done = waitpid(Pid, &Status, 0);
      // The child is reaped and its number may be used again, so the destructor must not signal
      // it.
      Pid = -1;
      // A child killed by the signal gives -1. An expected 0 after SIGTERM therefore proves that
      // the program caught the signal and left by itself.
      return Done > 0 && WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }
  };
  // Takes Line by value, since the program's path is put in front and posix_spawn wants pointers
  // to writable text. The pointers in Argv stay good because Line is not changed after they are
  // taken.
  std::unique_ptr<TProgram> Launch(Args Line) {
    auto Program = std::make_unique<TProgram>();
    int Out[2];
    int Err[2];
    if (pipe(Out) != 0 || pipe(Err) != 0) std::abort();
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Out[1], 1);
    posix_spawn_file_actions_adddup2(&Actions, Err[1], 2);
    posix_spawn_file_actions_addclose(&Actions, Out[0]);
    posix_spawn_file_actions_addclose(&Actions, Err[0]);
    Line.insert(Line.begin(), KVR_QRASERVER);
    std::vector<char*> Argv;
    for (std::string& A : Line) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    // On failure the child's number is not to be relied on, so it is set back to -1 and the
    // destructor leaves it alone.
    if (posix_spawn(&Program->Pid, KVR_QRASERVER, &Actions, nullptr, Argv.data(), environ) != 0) Program->Pid = -1;
    posix_spawn_file_actions_destroy(&Actions);
    // The parent must drop its copies of the write ends, or Line and Errors would never see the
    // end of the output after the child exits.
    close(Out[1]);
    close(Err[1]);
    Program->Out = fdopen(Out[0], "r");
    Program->Err = Err[0];
    return Program;
  }
  // Started on a free port over the scratch configuration; the port it printed.
  int32_t Start(std::unique_ptr<TProgram>& Program) {
    // Port 0 lets the system choose a free port, so tests do not collide. Reading the printed line
    // also waits until the server reports that it is listening.
    Program = Launch({"--config", Config(), "--temp", Folder.Path() + "/tmp", "--port", "0"});
    const std::string Line = Program->Line();
    const std::string Prefix = "Listening on 127.0.0.1:";
    EXPECT_TRUE(Line.starts_with(Prefix)) << Line << Program->Errors();
    return Line.starts_with(Prefix) ? std::stoi(Line.substr(Prefix.size())) : 0;
  }
};

TEST_F(ServerProgramTest, TheKeyComesOnlyFromAFileItsOwnerAloneMayRead) {
  // 0640 lets the group read the file and 0604 everybody else; either one is enough for a refusal.
  struct TCase {
    mode_t Mode;
    bool Accepted;
  } Cases[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}};
  for (const TCase& C : Cases) {
    // The trace shows the mode in decimal: 0640 appears as 416.
    SCOPED_TRACE(C.Mode);
    const std::string Path = KeyFile("s3cret-key", C.Mode);
    std::u16string Key;
    std::string Error;
    EXPECT_EQ(KVRReadKeyFile(Path, Key, Error), C.Accepted) << Error;
    // Searches for a part of the key, so a message quoting just its beginning fails as well.
    EXPECT_EQ(Error.find("s3cret"), std::string::npos) << "the key never shows in a message";
    if (C.Accepted) {
      EXPECT_EQ(Key, u"s3cret-key");
    }
  }
}

TEST_F(ServerProgramTest, ListeningBeyondLoopbackNeedsAKeyAndAnAdministratorPasswordOfItsOwn) {
  // The refusals come one at a time: without a key the message names --key-file, and once a key is
  // given the next one names the password.
  const std::string BuiltIn = Refusal({"--config", Config(), "--address", "0.0.0.0"});
  EXPECT_NE(BuiltIn.find("--key-file"), std::string::npos) << BuiltIn;
  const std::string Key = KeyFile("own-key", 0600);
  const std::string Initial = Refusal({"--config", Config(), "--address", "0.0.0.0", "--key-file", Key});
  EXPECT_NE(Initial.find("Administrator password"), std::string::npos) << Initial;
  EXPECT_EQ(Initial.find("own-key"), std::string::npos);
  EXPECT_EQ(Refusal({"--config", Config(), "--key-file", Key}), "") << "loopback needs neither";
  // With a password of its own the administrator no longer stands in the way.
  {
    // Changes the password through a local engine on the same configuration folder. The block ends
    // before the next Refusal, so session and engine are gone when the configuration is opened
    // again.
    TKVREngineManager Engine;
    Engine.Open();
    TKVRLocalSessionManager Session(Engine, false, false);
    Session.Settings().SetConfigPath(Utf8ToUtf16(Config() + "/"));
    Session.Open(u"test", u"Admin", u"");
    Session.Login(u"Administrator", KVRDefaultAdminPassword);
    TKVRStatementManager* Alter =
        Session.ConfigDatabaseManager()->PrepareStatement(u"ALTER USER \"Administrator\" PASSWORD 'Changed1'");
    // Execute hands its result to the caller, who deletes it before the statement is freed.
    delete Alter->Execute();
    Session.ConfigDatabaseManager()->FreeStatementManager(Alter);
  }
  // The same command line was refused above; the new password is the one thing that changed.
  EXPECT_EQ(Refusal({"--config", Config(), "--address", "0.0.0.0", "--key-file", Key}), "");
}

TEST_F(ServerProgramTest, TheProgramServesAClientAndStopsOnSigtermWithExitZero) {
  std::unique_ptr<TProgram> Program;
  const int32_t Port = Start(Program);
  ASSERT_GT(Port, 0);
  {
    // The client logs out and is destroyed before the signal, so this stop finds no session of its
    // own still open.
    TKVREngineManager Client;
    Client.Open();
    TKVRRemoteSessionManager Remote(Client, false);
    Remote.SetPort(Port);
    Remote.SetPing(false);
    Remote.Open(u"host:1", u"Client", u"");
    Remote.Login(u"Administrator", KVRDefaultAdminPassword);
    EXPECT_EQ(Remote.GetRemoteServerDescription(), u"Kestrel Server");
    Remote.Logout();
  }
  EXPECT_EQ(Program->Stop(SIGTERM), 0);
  // Read after the exit, so the record of the stop is already written.
  const std::vector<TEventRecord> Events = ReadLog(Folder.Path() + "/config");
  EXPECT_TRUE(Logged(Events, KVRFunctionStartServer, 0));
  EXPECT_TRUE(Logged(Events, KVRFunctionStopServer, 0));
}

TEST_F(ServerProgramTest, ABusyPortEndsTheStartWithExitOne) {
  // Occupies a port for the whole test. The address is bound with port 0, so the system picks one,
  // and getsockname tells which; ntohs turns it back into host order for the command line.
  const int Busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(Busy, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
  ASSERT_EQ(listen(Busy, 1), 0);
  socklen_t Length = sizeof Address;
  getsockname(Busy, reinterpret_cast<sockaddr*>(&Address), &Length);
  std::unique_ptr<TProgram> Program =
      Launch({"--config", Config(), "--port", std::to_string(ntohs(Address.sin_port))});
  // No signal is sent: the program has to give up by itself.
  EXPECT_EQ(Program->Stop(0), 1);
  const std::string Errors = Program->Errors();
  EXPECT_NE(Errors.find("The Kestrel server cannot be started ("), std::string::npos) << Errors;
  close(Busy);
}

// Exit code 2 stands for a command line that cannot be parsed, 1 for one that parses but whose
// settings are refused.
TEST_F(ServerProgramTest, AUsageErrorExitsTwoAndARefusedStartExitsOneNamingTheSetting) {
  struct TCase {
    Args Line;
    int Exit;
    std::string Message;
  } Cases[] = {
      {{"--port", "0"}, 2, "--config is required"},
      {{"--config", "", "--bogus", "1"}, 2, "unknown argument --bogus"},
      {{"--config", "", "--address", "0.0.0.0", "--port", "0"}, 1, "--key-file"},
  };
  for (TCase& C : Cases) {
    SCOPED_TRACE(C.Message);
    // Empty arguments become the scratch configuration path before the launch, so the loop needs
    // the cases writable.
    for (std::string& A : C.Line)
      if (A.empty()) A = Config();
    std::unique_ptr<TProgram> Program = Launch(C.Line);
    EXPECT_EQ(Program->Stop(0), C.Exit);
    const std::string Errors = Program->Errors();
    EXPECT_NE(Errors.find(C.Message), std::string::npos) << Errors;
  }
}

TEST_F(ServerProgramTest, AStopDuringATransactionKeepsOnlyWhatWasCommitted) {
  // Runs one statement and drops its result, releasing the result before the statement.
  auto Run = [](TKVRDatabaseManager& Database, std::u16string_view Text) {
    TKVRStatementManager* Statement = Database.PrepareStatement(Text);
    delete Statement->Execute();
    Database.FreeStatementManager(Statement);
  };
  // The database lives outside the configuration folder; both folders outlast the first server, so
  // the second one finds the database again.
  TScratchFolder Data;
  std::unique_ptr<TProgram> Program;
  int32_t Port = Start(Program);
  ASSERT_GT(Port, 0);
  TKVREngineManager Client;
  Client.Open();
  {
    TKVRRemoteSessionManager Remote(Client, false);
    Remote.SetPort(Port);
    Remote.SetPing(false);
    Remote.SetConnectionTimeout(1);
    Remote.Open(u"host:1", u"Client", u"");
    Remote.Login(u"Administrator", KVRDefaultAdminPassword);
    TKVRDatabaseManager* Config = Remote.OpenDatabase(u"Configuration", ltShared);
    Run(*Config, u"CREATE DATABASE Work PATH '" + Utf8ToUtf16(Data.Path()) + u"'");
    Remote.CloseDatabase(Config);
    TKVRDatabaseManager* Work = Remote.OpenDatabase(u"Work", ltShared);
    Run(*Work, u"CREATE TABLE T (ID INTEGER NOT NULL, PRIMARY KEY (ID))");
    Run(*Work, u"INSERT INTO T VALUES (1)");
    // Row 1 was inserted before the transaction starts, row 2 inside it, and nothing commits.
    Work->StartTransaction({}, -1);
    Run(*Work, u"INSERT INTO T VALUES (2)");
    // Stops the server inside the block, while the client's session and transaction are still
    // open, so the server itself has to deal with the unfinished work and still exit with 0.
    EXPECT_EQ(Program->Stop(SIGTERM), 0);
  }
  // The second server chooses its own port, so the new session must use the new number.
  Port = Start(Program);
  ASSERT_GT(Port, 0);
  TKVRRemoteSessionManager Remote(Client, false);
  Remote.SetPort(Port);
  Remote.SetPing(false);
  Remote.Open(u"host:1", u"Client", u"");
  Remote.Login(u"Administrator", KVRDefaultAdminPassword);
  TKVRDatabaseManager* Work = Remote.OpenDatabase(u"Work", ltShared);
  // The two values together tell the cases apart: 1 and 1 is right, a surviving row 2 would give 2
  // and 2, and a lost row 1 a count of 0.
  TKVRStatementManager* Select = Work->PrepareStatement(u"SELECT COUNT(*), MAX(ID) FROM T");
  std::unique_ptr<TKVRCursor> Cursor(Select->Execute());
  ASSERT_NE(Cursor, nullptr);
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(false);
  Cursor->First();
  Cursor->ReadCurrentRow(*Row);
  // The place of a value in the row is asked of the cursor's columns, not assumed to follow the
  // order in the SELECT.
  const int32_t First = Cursor->CursorColumns().Items(0)->SourceColumn()->Position();
  const int32_t Second = Cursor->CursorColumns().Items(1)->SourceColumn()->Position();
  EXPECT_EQ(Row->Values().Items(First)->AsInteger(), 1) << "the uncommitted row is gone";
  EXPECT_EQ(Row->Values().Items(Second)->AsInteger(), 1) << "the committed row is there";
  // The cursor goes before its statement, and the statement before its database.
  Cursor.reset();
  Work->FreeStatementManager(Select);
  Remote.CloseDatabase(Work);
  EXPECT_EQ(Program->Stop(SIGTERM), 0);
}

}  // namespace qraserver
}  // namespace
}  // namespace kvr::testing
