// The local session with remote stores against in-process servers on loopback: a local (mixed)
// session and a server A both reach the store "Backups" of a server B through a store R of type
// remote; backups, listings, restores and file work go there, with one connection per store in use,
// the remote session's settings taken from the store and the session, and no secret in any error or
// log.
#include "engine/remote/kvrmixedsession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/base/kvrdbmgr.h"
#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstoremgr.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrstore.h"
#include "engine/remote/kvrremotesession.h"
#include "engine/values/kvrstmtmgr.h"
#include "tests/remote/kvrserver_fixtures.h"

namespace kvr::testing {
namespace {
namespace mixed_session {

using Strings = std::vector<std::string>;

// Runs Text on Database; a result cursor is freed.
void RunSQL(TKVRDatabaseManager& Database, std::u16string_view Text) {
  TKVRStatementManager* Statement = Database.PrepareStatement(Text);
  // Execute may give no cursor, as for a statement without rows; deleting null does nothing, so no
  // test is needed here.
  delete Statement->Execute();
  Database.FreeStatementManager(Statement);
}

// Gives the rows of a query as strings in cursor order, so two results can be compared with ==. A
// statement that yields no cursor gives an empty list.
Strings Select(TKVRDatabaseManager& Database, std::u16string_view Text) {
  TKVRStatementManager* Statement = Database.PrepareStatement(Text);
  std::unique_ptr<TKVRCursor> Cursor(Statement->Execute());
  Strings Result = Cursor ? CursorRows(*Cursor) : Strings{};
  // The cursor has to go before the statement it came from. Left to the end of the function, the
  // unique_ptr would delete it after FreeStatementManager.
  Cursor.reset();
  Database.FreeStatementManager(Statement);
  return Result;
}

// The names of the files in Folder.
std::set<std::string> FilesIn(const std::string& Folder) {
  std::set<std::string> Names;
  // With an error code the iterator does not throw on a missing folder but starts at its end, so
  // such a folder yields an empty set, the same as an empty one.
  std::error_code Ignored;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder, Ignored))
    Names.insert(Entry.path().filename().string());
  return Names;
}

// Signature and comms key of an engine; empty keeps the built-in one.
struct TKeys {
  std::u16string Signature;
  std::u16string CommsKey;
  // Works on the settings of an engine and of a session alike, so the server, the engine that
  // prepares its store and the local session can be given the same pair.
  void ApplyTo(TKVREngineManagerSettings& Settings) const {
    if (!Signature.empty()) Settings.SetSignature(Signature);
    if (!CommsKey.empty()) Settings.SetCommsEncryptionPassword(CommsKey);
  }
};

// A server on 127.0.0.1 over a configuration of its own that holds the local store "Backups".
class TServer {
 public:
  explicit TServer(TKeys Keys = {}) : FKeys(std::move(Keys)) {
    // The store is made by a plain local session before the server first runs.
    TKVREngineManager Maker;
    FKeys.ApplyTo(Maker.Settings());
    Maker.Open();
    // Declared after Maker, so it is destroyed first when the constructor ends, while the engine
    // it runs on still exists.
    TKVRLocalSessionManager Session(Maker, false, true);
    // The same configuration folder is set again in Start; that is how the server finds the store
    // created here.
    Session.Settings().SetConfigPath(Utf8ToUtf16(FFolder.Path() + "/"));
    Session.Open(u"host:1", u"Maker", u"");
    Session.Login(u"Administrator", KVRDefaultAdminPassword);
    TKVRDatabaseManager* Config = Session.OpenDatabase(u"Configuration", ltShared);
    // The relative path is taken from the configuration folder, which is why StoreFolder() looks
    // for the files under FFolder.
    RunSQL(*Config, u"CREATE STORE \"Backups\" AS LOCAL PATH 'Backups'");
    Session.CloseDatabase(Config);
  }

  // Listens at AtPort (0: a free one).
  void Start(int32_t AtPort = 0) {
    // A new engine is built at each start, but the configuration stays in FFolder. A restarted
    // server therefore still has its store, and the recorded log-ins and traces go on from the
    // earlier run.
    FEngine = std::make_unique<TKVRServerEngineManager>();
    FKeys.ApplyTo(FEngine->Settings());
    FEngine->Settings().SetConfigPath(Utf8ToUtf16(FFolder.Path() + "/"));
    FEngine->SetAddress(u"127.0.0.1");
    FEngine->SetPort(AtPort);
    FEngine->AuthorizedAddresses() = {u"*"};
    // Both handlers are set before Open, so that nothing the server does once it listens goes
    // unrecorded.
    FEngine->SetOnSessionManagerEvent(
        [this](TKVRServerSessionManagerEventType Type, TKVRServerSessionManager* Session) {
          if (Type != meLogin) return;
          // The handler appends while the test may be reading; Logins() and Traces() take the same
          // lock and hand out copies.
          const std::lock_guard<std::mutex> Guard(FLock);
          FLogins.push_back(Utf16ToUtf8(Session->CurrentUserName() + u"@" + Session->ProcessName()));
        });
    FEngine->SetTracing(true);
    FEngine->SetOnServerEngineManagerTraceEvent(
        [this](const TKVRServerClientIdentity&, const TKVRCommsTrace& Trace) {
          const std::lock_guard<std::mutex> Guard(FLock);
          FTraces.push_back(Trace.Info());
        });
    FEngine->Open();
    // With AtPort 0 the system picks the port, so the number is known only once the server
    // listens.
    FPort = FEngine->ListeningPort();
  }
  // Keeps FPort, so a test can start again at the same port. Without a running engine it does
  // nothing, which lets TearDown call it whether or not the test started or already stopped B.
  void Stop() { FEngine.reset(); }

  // Valid between Start and Stop only, as FEngine is null otherwise; Idle() has the same
  // condition.
  TKVRServerEngineManager& Engine() { return *FEngine; }
  int32_t Port() const { return FPort; }
  const std::string& Folder() const { return FFolder.Path(); }
  std::string StoreFolder() const { return FFolder.Path() + "/Backups"; }
  // "<user>@<process name>" of every log-in so far.
  Strings Logins() {
    const std::lock_guard<std::mutex> Guard(FLock);
    return FLogins;
  }
  // The information of every request and reply B traced.
  std::vector<std::u16string> Traces() {
    const std::lock_guard<std::mutex> Guard(FLock);
    return FTraces;
  }
  // Polls instead of looking once, since B may notice the end of a session a moment after the
  // client's call has returned. Both counts must be 0: no session is kept, and none is connected.
  bool Idle() {
    return WaitUntil(
        [this] { return FEngine->SessionCount() == 0 && FEngine->ConnectedSessionCount() == 0; });
  }

 private:
  TKeys FKeys;
  TScratchFolder FFolder;
  std::unique_ptr<TKVRServerEngineManager> FEngine;
  int32_t FPort = 0;
  std::mutex FLock;
  Strings FLogins;
  std::vector<std::u16string> FTraces;
};

// The clauses of a store R on Server reaching its "Backups" as the administrator; Extra follows.
std::u16string RemoteStore(std::u16string_view Name, int32_t Port, std::u16string_view Extra = u"",
                           std::u16string_view User = u"Administrator",
                           std::u16string_view Password = KVRDefaultAdminPassword) {
  // The parts are inserted as they are, with no doubling of quotes, so a name, user or password
  // must not contain one. Extra has to begin with a space, because it directly follows the quoted
  // store name.
  return u"CREATE STORE \"" + std::u16string(Name) + u"\" AS REMOTE ADDRESS '127.0.0.1' PORT " +
         IntegerToStr(Port) + u" USER \"" + std::u16string(User) + u"\" PASSWORD '" +
         std::u16string(Password) + u"' STORE \"Backups\"" + std::u16string(Extra);
}

// The engine error Work raises; code 0 when it raises none.
template <class F>
std::pair<int32_t, std::u16string> Raised(F Work) {
  // Only the engine's own exceptions become a result; others pass through and fail the test.
  try {
    Work();
  } catch (const EKVRException& E) {
    return {E.ErrorCode(), E.ErrorMsg()};
  }
  return {0, u""};
}

// Holds server B and a local session that reaches it. LocalEngine is declared before Local and so
// outlives it. Tests start B and call OpenLocal themselves, because some need B stopped, or not
// started, when the local session opens.
class MixedSessionTest : public ::testing::Test {
 protected:
  TServer B;
  TScratchFolder LocalFolder;
  TScratchFolder Data;
  TKVREngineManager LocalEngine;
  std::unique_ptr<TKVRMixedSessionManager> Local;
  TKVRDatabaseManager* Config = nullptr;

  // B is given the parameter and not FKeys: members are built in the order of declaration, and
  // FKeys, declared last, does not exist yet at that point.
  explicit MixedSessionTest(TKeys Keys = {}) : B(Keys), FKeys(Keys) {}

  void TearDown() override {
    // Config belongs to Local and must be closed before it goes. A test that closes Config and
    // resets Local itself leaves Local null, and this line then skips the second close.
    if (Local && Config) Local->CloseDatabase(Config);
    Local.reset();
    // The engine must end here and not in B's destructor: the lock and lists its handlers use are
    // declared after FEngine and would be destroyed before it.
    B.Stop();
  }
  // The local session over a configuration of its own, logged in as the administrator.
  void OpenLocal() {
    LocalEngine.Open();
    Local = std::make_unique<TKVRMixedSessionManager>(LocalEngine, false, true);
    // The session's own settings only: the engine, and so a remote session's defaults, keep the
    // built-in ones.
    FKeys.ApplyTo(Local->Settings());
    Local->Settings().SetConfigPath(Utf8ToUtf16(LocalFolder.Path() + "/"));
    Local->Open(u"host:1", u"Mixed", u"Mixed session test");
    Local->Login(u"Administrator", KVRDefaultAdminPassword);
    Config = Local->OpenDatabase(u"Configuration", ltShared);
  }
  // Looks up the session's manager for a store without opening it, so its state can be checked
  // after a failed open or a last close. The cast gives null when the store is not a remote one,
  // so callers assert on the result first.
  TKVRMixedStoreManager* Mixed(std::u16string_view StoreName) {
    auto* Store = static_cast<TKVRStore*>(Local->Config()->Stores().FindByName(StoreName, true));
    return dynamic_cast<TKVRMixedStoreManager*>(Local->GetStoreManager(Store));
  }
  // The files the session's private temporary folder holds.
  std::set<std::string> LocalCopies() { return FilesIn(Utf16ToUtf8(Local->PrivateTempTablesPath())); }

 private:
  TKeys FKeys;
};

// Takes one backup through its whole life in R: written, listed, restored into a second database,
// then copied, renamed and deleted. What the session reports is compared with the files in B's
// folder, which the test can read directly as B runs on the same machine.
TEST_F(MixedSessionTest, BackupListRestoreAndFileWorkGoToTheOtherServersStore) {
  B.Start();
  OpenLocal();
  RunSQL(*Config, RemoteStore(u"R", B.Port()));
  RunSQL(*Config, u"CREATE DATABASE Work PATH '" + Utf8ToUtf16(Data.Path() + "/work") + u"'");
  RunSQL(*Config, u"CREATE DATABASE Copy PATH '" + Utf8ToUtf16(Data.Path() + "/copy") + u"'");
  // Taken before the first transfer, so the comparison at the end shows a file left over by the
  // backup, the restore or the file work.
  const std::set<std::string> CopiesBefore = LocalCopies();
  {
    TKVRDatabaseManager* Work = Local->OpenDatabase(u"Work", ltShared);
    RunSQL(*Work, u"CREATE TABLE T (ID INTEGER NOT NULL, Name VARCHAR(20), PRIMARY KEY (ID))");
    // The names run from 'row 7' to 'row 350', so each row has a value of its own besides its ID.
    for (int I = 1; I <= 50; ++I)
      RunSQL(*Work, u"INSERT INTO T VALUES (" + IntegerToStr(I) + u", 'row " + IntegerToStr(I * 7) + u"')");
    Local->CloseDatabase(Work);
    // Copy is created without tables. The catalog in the backup, restored with the same clause, is
    // what gives it T.
    RunSQL(*Config, u"BACKUP DATABASE Work AS Nightly TO STORE R DESCRIPTION 'far copy' INCLUDE CATALOG");
  }
  const std::string BackupName = "Nightly" + Utf16ToUtf8(LocalEngine.Settings().BackupExtension());
  EXPECT_EQ(FilesIn(B.StoreFolder()), std::set<std::string>{BackupName}) << "the backup lies in B's store";
  EXPECT_TRUE(FilesIn(LocalFolder.Path() + "/R").empty()) << "a remote store has no folder here";

  TKVRStoreManager* R = Local->OpenStore(u"R", ltShared, false);
  // The list is filled from B here; FilesList() is read only after this call.
  R->RefreshFiles(u"*.*");
  ASSERT_EQ(R->FilesList().NumStoreFiles(), 1);
  // Refers to an entry of R's own list, so it is used up before CloseStore.
  const TKVRStoreFile& Listed = *R->FilesList().StoreFiles(0);
  EXPECT_EQ(Utf16ToUtf8(Listed.Name()), BackupName);
  EXPECT_EQ(Listed.FileType(), sfBackup) << "its header was read";
  EXPECT_EQ(Listed.DatabaseName(), u"Work");
  EXPECT_TRUE(Listed.IncludesCatalog());
  EXPECT_EQ(Listed.Size(),
            static_cast<int64_t>(std::filesystem::file_size(B.StoreFolder() + "/" + BackupName)));
  Local->CloseStore(R);

  RunSQL(*Config, u"RESTORE DATABASE Copy FROM Nightly IN STORE R INCLUDE CATALOG");
  TKVRDatabaseManager* Copy = Local->OpenDatabase(u"Copy", ltShared);
  TKVRDatabaseManager* Work = Local->OpenDatabase(u"Work", ltShared);
  const Strings Restored = Select(*Copy, u"SELECT ID, Name FROM T ORDER BY ID");
  // Checked apart from the comparison below, which would also hold for two empty results.
  EXPECT_EQ(Restored.size(), 50u);
  EXPECT_EQ(Restored, Select(*Work, u"SELECT ID, Name FROM T ORDER BY ID"));
  Local->CloseDatabase(Copy);
  Local->CloseDatabase(Work);

  Local->CopyStoreFile(u"R", Utf8ToUtf16(BackupName), u"Spare.bin", u"");
  EXPECT_EQ(FilesIn(B.StoreFolder()), (std::set<std::string>{BackupName, "Spare.bin"}));
  EXPECT_EQ(std::filesystem::file_size(B.StoreFolder() + "/Spare.bin"),
            std::filesystem::file_size(B.StoreFolder() + "/" + BackupName));
  Local->RenameStoreFile(u"R", u"Spare.bin", u"Moved.bin");
  EXPECT_EQ(FilesIn(B.StoreFolder()), (std::set<std::string>{BackupName, "Moved.bin"}));
  Local->DeleteStoreFile(u"R", u"Moved.bin");
  EXPECT_EQ(FilesIn(B.StoreFolder()), std::set<std::string>{BackupName});

  EXPECT_EQ(LocalCopies(), CopiesBefore) << "no local copy of a transfer stays behind";
  EXPECT_TRUE(B.Idle()) << "every use ended, so B holds no session";
}

// Follows the use count of one store from two opens down to none, checking at each step both the
// local manager and what B sees.
TEST_F(MixedSessionTest, OpeningTwiceConnectsOnceAndOnlyTheLastCloseLogsOut) {
  B.Start();
  OpenLocal();
  RunSQL(*Config, RemoteStore(u"R", B.Port()));
  TKVRStoreManager* First = Local->OpenStore(u"R", ltShared, false);
  TKVRStoreManager* Second = Local->OpenStore(u"R", ltShared, false);
  EXPECT_EQ(First, Second) << "one manager per store in a session";
  EXPECT_EQ(B.Engine().SessionCount(), 1);
  EXPECT_EQ(B.Engine().ConnectedSessionCount(), 1);
  EXPECT_EQ(B.Logins().size(), 1u);
  // The name the remote session reports to B is the computer name and process ID, joined by a
  // colon.
  const std::u16string Process =
      Environment().ComputerName() + u":" + LargeIntToStr(Environment().ProcessID());
  EXPECT_EQ(B.Logins()[0], "Administrator@" + Utf16ToUtf8(Process));

  // Fetched while the store is still open, so the same manager can be watched through both closes.
  TKVRMixedStoreManager* Manager = Mixed(u"R");
  ASSERT_NE(Manager, nullptr);
  Local->CloseStore(First);
  EXPECT_TRUE(Manager->RemoteSessionManager().LoggedIn()) << "one use remains";
  EXPECT_NE(Manager->RemoteStoreManager(), nullptr);
  EXPECT_EQ(B.Engine().ConnectedSessionCount(), 1);
  Local->CloseStore(Second);
  EXPECT_FALSE(Manager->RemoteSessionManager().Connected());
  EXPECT_EQ(Manager->RemoteStoreManager(), nullptr);
  EXPECT_TRUE(B.Idle()) << "the log-out ends B's session";

  // The next first open connects again.
  TKVRStoreManager* Again = Local->OpenStore(u"R", ltShared, false);
  // Log-ins add up over the life of B, so the one from before and the new one make 2.
  EXPECT_EQ(B.Logins().size(), 2u);
  Local->CloseStore(Again);
}

TEST_F(MixedSessionTest, AnUnreachableServerFailsWith1100AndALaterOpenSucceeds) {
  B.Start();
  // Starting B once and stopping it yields a port that was just free and on which nothing listens
  // now.
  const int32_t Port = B.Port();
  B.Stop();
  OpenLocal();
  RunSQL(*Config, RemoteStore(u"R", Port));
  const auto [Code, Message] = Raised([&] { Local->OpenStore(u"R", ltShared, false); });
  EXPECT_EQ(Code, KVR_ERROR_CONNECT);
  // rfind with position 0 tests for a prefix. The reason in the parentheses comes from the system
  // and may differ, so it is not compared.
  EXPECT_EQ(Message.rfind(u"A connection to the server at '127.0.0.1' cannot be established (", 0), 0u)
      << Utf16ToUtf8(Message);
  TKVRMixedStoreManager* Manager = Mixed(u"R");
  ASSERT_NE(Manager, nullptr);
  EXPECT_FALSE(Manager->Opened());
  EXPECT_FALSE(Manager->RemoteSessionManager().Connected());
  EXPECT_FALSE(Manager->RemoteSessionManager().Opened()) << "the remote session is closed again";
  // A failed open must not count as a use; otherwise the next open would take the store as already
  // connected.
  EXPECT_EQ(Manager->UseCount(), 0);

  // R holds the port in its definition, so B has to come back at the same one.
  B.Start(Port);
  TKVRStoreManager* R = Local->OpenStore(u"R", ltShared, false);
  // Manager is still the one whose open failed, so the same object recovers without the store
  // being created again.
  EXPECT_TRUE(Manager->RemoteSessionManager().LoggedIn());
  EXPECT_EQ(B.Engine().SessionCount(), 1);
  Local->CloseStore(R);
}

TEST_F(MixedSessionTest, AWrongUserOrPasswordGivesBs501AndNoSecretReachesTheTextsOrTheLog) {
  B.Start();
  OpenLocal();
  const std::u16string Secret = u"Secret-Pw-77";
  // One case has a known user with a wrong password, the other an unknown user. Both must give the
  // same text, which does not tell which part was wrong.
  const struct {
    const char16_t* Store;
    const char16_t* User;
  } Cases[] = {{u"WrongPassword", u"Administrator"}, {u"WrongUser", u"Nobody"}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(Case.Store));
    RunSQL(*Config, RemoteStore(Case.Store, B.Port(), u"", Case.User, Secret));
    const auto [Code, Message] = Raised([&] { Local->OpenStore(Case.Store, ltShared, false); });
    EXPECT_EQ(Code, KVR_ERROR_LOGIN_FAILED);
    EXPECT_EQ(Message, u"Login failed (The user name or password is incorrect)");
    TKVRMixedStoreManager* Manager = Mixed(Case.Store);
    ASSERT_NE(Manager, nullptr);
    EXPECT_FALSE(Manager->RemoteSessionManager().Opened()) << "the remote session is closed again";
    EXPECT_TRUE(WaitUntil([&] { return B.Engine().ConnectedSessionCount() == 0; }));
  }
  const std::vector<std::u16string> Traces = B.Traces();
  // Without a trace the search below would pass without having looked at anything.
  EXPECT_FALSE(Traces.empty());
  for (const std::u16string& Info : Traces)
    EXPECT_EQ(Info.find(Secret), std::u16string::npos) << Utf16ToUtf8(Info);
  // Closed by hand because the session is ended before its log is read.
  Local->CloseDatabase(Config);
  Local.reset();
  for (const TEventRecord& Event : ReadLog(LocalFolder)) {
    EXPECT_EQ(Event.Description.find(Secret), std::u16string::npos) << Utf16ToUtf8(Event.Description);
    EXPECT_EQ(Event.Description.find(KVRDefaultAdminPassword), std::u16string::npos)
        << Utf16ToUtf8(Event.Description);
  }
  // Shows that the log was written and holds the failed opens, so the searches above did not run
  // over an empty log.
  EXPECT_TRUE(Logged(ReadLog(LocalFolder), KVRFunctionOpenStore, KVR_ERROR_LOGIN_FAILED))
      << "the failure is logged";
}

// Needs no server, so B is never started.
TEST_F(MixedSessionTest, AStoreOfType1GetsAPlainLocalManagerWithItsFolder) {
  OpenLocal();
  RunSQL(*Config, u"CREATE STORE L AS LOCAL PATH 'L'");
  auto* Store = static_cast<TKVRStore*>(Local->Config()->Stores().FindByName(u"L", true));
  TKVRStoreManager* Manager = Local->GetStoreManager(Store);
  EXPECT_NE(dynamic_cast<TKVRLocalStoreManager*>(Manager), nullptr);
  // Checked as well as the first cast, which would also succeed for a manager derived from the
  // local one.
  EXPECT_EQ(dynamic_cast<TKVRMixedStoreManager*>(Manager), nullptr);
  EXPECT_FALSE(std::filesystem::exists(LocalFolder.Path() + "/L"));
  TKVRStoreManager* L = Local->OpenStore(u"L", ltShared, false);
  EXPECT_TRUE(std::filesystem::is_directory(LocalFolder.Path() + "/L")) << "the first open makes the folder";
  Local->CloseStore(L);
}

// The session and B share a signature and comms key of their own.
class MixedKeysTest : public MixedSessionTest {
 protected:
  // B and the local session get these keys, while LocalEngine keeps the built-in ones. A store
  // without keys can therefore connect only if they come from the session and not from the engine.
  MixedKeysTest() : MixedSessionTest(TKeys{u"Shared Signature", u"Shared comms key"}) {}
};

TEST_F(MixedKeysTest, AStoreWithoutSignatureOrKeyUsesTheSessionsAndAForeignOneIsRefused) {
  B.Start();
  OpenLocal();
  // Text: what the error message holds (at its end when AtEnd).
  const struct {
    const char16_t* Store;
    const char16_t* Extra;
    // The expected error code; 0 means that the store opens.
    int32_t Code;
    const char16_t* Text;
    bool AtEnd;
  } Cases[] = {
      {u"Inherits", u" SIGNATURE '' ENCRYPTION PASSWORD ''", 0, u"", true},
      {u"OwnSignature", u" SIGNATURE 'Shared Signature' ENCRYPTION PASSWORD 'Shared comms key'", 0, u"",
       true},
      {u"ForeignSignature", u" SIGNATURE 'Another Signature'", KVR_ERROR_CONNECT,
       u"('The stream signature received is invalid')", true},
      // The log-in enciphered under another key reads as nonsense to B.
      {u"ForeignKey", u" ENCRYPTION PASSWORD 'Another key' COMPRESSION 0", KVR_ERROR_LOGIN_FAILED,
       u"Login failed (", false},
      // Compressed, it already fails to expand.
      {u"ForeignKeyCompressed", u" ENCRYPTION PASSWORD 'Another key' COMPRESSION 6", KVR_ERROR_UNCOMPRESS,
       u"An error occurred while uncompressing data", false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(Case.Store));
    RunSQL(*Config, RemoteStore(Case.Store, B.Port(), Case.Extra));
    // Stays null when the open raises, so it is closed further down only if Code is 0.
    TKVRStoreManager* Opened = nullptr;
    const auto [Code, Message] = Raised([&] { Opened = Local->OpenStore(Case.Store, ltShared, false); });
    EXPECT_EQ(Code, Case.Code) << Utf16ToUtf8(Message);
    const std::u16string Text = Case.Text;
    // Finds the last occurrence, so At plus the length equals the message length exactly when the
    // message ends with Text. On success both are empty: At is 0, and 0 + 0 == 0 holds.
    const size_t At = Message.rfind(Text);
    EXPECT_TRUE(At != std::u16string::npos && (!Case.AtEnd || At + Text.size() == Message.size()))
        << Utf16ToUtf8(Message);
    TKVRMixedStoreManager* Manager = Mixed(Case.Store);
    ASSERT_NE(Manager, nullptr);
    // The view makes this a comparison of the text; two plain pointers would be compared by
    // address.
    if (Case.Store == std::u16string_view(u"Inherits")) {
      // Makes sure the empty clauses were stored as empty, so that the successful open really
      // rests on the session's values.
      ASSERT_TRUE(Manager->Store().Signature().empty());
      ASSERT_TRUE(Manager->Store().EncryptionPassword().empty());
    }
    if (Code == 0) {
      EXPECT_TRUE(Manager->RemoteSessionManager().LoggedIn());
      Local->CloseStore(Opened);
    }
    EXPECT_FALSE(Manager->RemoteSessionManager().Connected());
    EXPECT_TRUE(WaitUntil([&] { return B.Engine().ConnectedSessionCount() == 0; }))
        << "nothing stays connected";
  }
}

// A server A whose store R lies on B, used by a remote client of A.
TEST_F(MixedSessionTest, AServerBacksUpIntoAStoreOnAnotherServerAsTheStoresUser) {
  B.Start();
  TScratchFolder AFolder;
  // Built by hand rather than as a TServer, since A needs no store prepared in advance: the client
  // creates R through A. It is declared after AFolder and so is destroyed before its folder.
  TKVRServerEngineManager A;
  A.Settings().SetConfigPath(Utf8ToUtf16(AFolder.Path() + "/"));
  A.SetAddress(u"127.0.0.1");
  A.SetPort(0);
  A.AuthorizedAddresses() = {u"*"};
  A.Open();
  TKVREngineManager ClientEngine;
  ClientEngine.Open();
  {
    TKVRRemoteSessionManager Client(ClientEngine, false);
    ConnectAsAdministrator(Client, A.ListeningPort(), u"client:1", u"Client");
    TKVRDatabaseManager* AConfig = Client.OpenDatabase(u"Configuration", ltShared);
    // R goes into A's configuration, so it is A that connects to B during the backup; the client
    // talks to A alone.
    RunSQL(*AConfig, RemoteStore(u"R", B.Port()));
    RunSQL(*AConfig, u"CREATE DATABASE Work PATH '" + Utf8ToUtf16(Data.Path()) + u"'");
    TKVRDatabaseManager* Work = Client.OpenDatabase(u"Work", ltShared);
    RunSQL(*Work, u"CREATE TABLE T (ID INTEGER NOT NULL, PRIMARY KEY (ID))");
    RunSQL(*Work, u"INSERT INTO T VALUES (1)");
    Client.CloseDatabase(Work);
    RunSQL(*AConfig, u"BACKUP DATABASE Work AS FromA TO STORE \"R\"");
    Client.CloseDatabase(AConfig);
    Client.Logout();
    Client.Close();
  }
  // A writes the backup, so the extension is taken from A's settings.
  EXPECT_EQ(FilesIn(B.StoreFolder()),
            std::set<std::string>{"FromA" + Utf16ToUtf8(A.Settings().BackupExtension())});
  const Strings Logins = B.Logins();
  // One log-in means that the whole backup ran over a single session on B. The assertion also
  // guards the access to Logins[0].
  ASSERT_EQ(Logins.size(), 1u);
  EXPECT_EQ(Logins[0].rfind("Administrator@", 0), 0u) << "A logs in to B as the store's user";
  EXPECT_TRUE(B.Idle()) << "A's use of B ended with the backup";
  // A is closed before its log is read, so what it logs while closing is searched too.
  A.Close();
  for (const TEventRecord& Event : ReadLog(AFolder))
    EXPECT_EQ(Event.Description.find(KVRDefaultAdminPassword), std::u16string::npos)
        << Utf16ToUtf8(Event.Description);
}

}  // namespace mixed_session
}  // namespace
}  // namespace kvr::testing
