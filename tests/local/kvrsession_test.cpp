/*
 * Tests how a local session opens, closes and shares its configuration, lock and log files, both
 * on disk and in the engine's memory files. Each test takes an open engine from the fixture,
 * adjusts a session's own copy of the settings and then opens it, because the settings refuse
 * changes while the session is open. Several tests let one session write the files and close, then
 * open a second one over the same folder to see what was left behind, such as the signature, the
 * encryption or the logged events. The last test follows cached statements that keep a database
 * open.
 */
#include "engine/local/session/kvrsession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "db_fixtures.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrstmtmgr.h"
#include "local_fixtures.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

// Holds one engine and one scratch folder per test. Sessions from NewSession are locals of the
// test body, so they are destroyed before the engine they refer to. Two of them in the same test
// share the folder and therefore the same files.
class SessionTest : public ::testing::Test {
 protected:
  TKVREngineManager Engine;
  TScratchFolder Folder;

  void SetUp() override { Engine.Open(); }

  // A session over the scratch folder, given with a trailing '/'.
  std::unique_ptr<TTestSession> NewSession() {
    // The session is returned closed so that a test can still change its settings; after Open
    // those setters raise error 408.
    auto Session = std::make_unique<TTestSession>(Engine);
    Session->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    return Session;
  }
  bool OnDisk(const std::string& Name) const { return fs::exists(fs::path(Folder.Path()) / Name); }
};

TEST_F(SessionTest, OpenCreatesTheThreeFilesInTheFolderAndCloseKeepsThem) {
  auto Session = NewSession();
  Session->Open(u"host:1", u"S", u"");
  EXPECT_TRUE(Session->Opened());
  EXPECT_TRUE(Session->Initialized());
  EXPECT_EQ(Utf8(Session->ConfigManager()->FullFileName()), Folder.Path() + "/KVRConfig.KVRCfg");
  EXPECT_EQ(Utf8(Session->ConfigManager()->FullBackupCopyFileName()), Folder.Path() + "/KVRConfig.KVRCfg.Old");
  EXPECT_EQ(Utf8(Session->LockManager()->FullFileName()), Folder.Path() + "/KVRConfig.KVRLck");
  EXPECT_EQ(Utf8(Session->LogManager()->FullFileName()), Folder.Path() + "/KVRConfig.KVRLog");
  for (const char* Name : {"KVRConfig.KVRLck", "KVRConfig.KVRCfg", "KVRConfig.KVRLog"}) EXPECT_TRUE(OnDisk(Name)) << Name;
  Session->Close();
  EXPECT_FALSE(Session->Opened());
  EXPECT_FALSE(Session->Initialized());
  // Close drops the configuration object, so a pointer taken from Config() must not be used
  // afterwards, while the files stay for the next open.
  EXPECT_EQ(Session->Config(), nullptr);
  for (const char* Name : {"KVRConfig.KVRLck", "KVRConfig.KVRCfg", "KVRConfig.KVRLog"}) EXPECT_TRUE(OnDisk(Name)) << Name;
}

TEST_F(SessionTest, TheConfigurationTakesTheSessionsSettings) {
  auto Session = NewSession();
  Session->Settings().SetCharacterSet(0);
  Session->Settings().SetCacheModuleLibraries(true);
  Session->Settings().SetConfigName(u"Farm");
  Session->Open(u"host:1", u"S", u"");
  TKVRConfig& Config = *Session->Config();
  EXPECT_EQ(Config.CharacterSet(), 0);
  EXPECT_TRUE(Config.CacheModuleLibraries());
  EXPECT_EQ(Config.Name(), u"Farm");
  EXPECT_EQ(Config.Parser(), Session->Parser());
  EXPECT_EQ(Config.Validater(), Session->Validater());
  EXPECT_EQ(Config.Builder(), Session->Builder());
  // The comparison of the parsers above would also hold if both were null, so this rules that out.
  EXPECT_NE(Config.Parser(), nullptr);
  // With character set 0, collation 0 is named ANSI, and the number with bit 20 set, 1 << 20 =
  // 1048576, gets the ending _CI.
  EXPECT_EQ(Config.GetCollationName(0), u"ANSI");
  EXPECT_EQ(Config.GetCollationName(1 << 20), u"ANSI_CI");
  EXPECT_EQ(Utf8(Config.Path()), Folder.Path() + "/");
  EXPECT_EQ(Session->LogManager()->RecordSize(), 512);
  EXPECT_EQ(Session->LogManager()->MaximumFileSize(), Session->Settings().MaximumLogFileSize());
}

TEST_F(SessionTest, ANewConfigNameBeforeOpenNamesAllThreeFiles) {
  auto Session = NewSession();
  Session->Settings().SetConfigName(u"Farm");
  Session->Open(u"host:1", u"S", u"");
  for (const char* Name : {"Farm.KVRLck", "Farm.KVRCfg", "Farm.KVRLog"}) EXPECT_TRUE(OnDisk(Name)) << Name;
  EXPECT_FALSE(OnDisk("KVRConfig.KVRCfg"));
}

TEST_F(SessionTest, AnEmptyPathWithoutMemoryIsRefusedUntilAPathIsSet) {
  TTestSession Session(Engine);
  ASSERT_TRUE(Session.Settings().ConfigPath().empty());
  auto [Message, Code] = Raised([&] { Session.Open(u"host:1", u"S", u""); });
  EXPECT_EQ(Code, 409);
  EXPECT_EQ(Utf8(Message), "Kestrel Error #409 The configuration path is empty");
  EXPECT_FALSE(Session.Opened());
  EXPECT_FALSE(Session.Initialized());
  // A refused open leaves the session closed, so the same object still accepts a new setting and
  // can be opened again. This path has no trailing '/', unlike the one from NewSession.
  Session.Settings().SetConfigPath(Utf8ToUtf16(Folder.Path()));
  Session.Open(u"host:1", u"S", u"");
  EXPECT_TRUE(Session.Opened());
}

// Every setter refuses while the session is open and keeps its value; closed again, it changes.
TEST_F(SessionTest, SettersAreRefusedWhileOpenAndKeepTheirValue) {
  // Change sets a value and Changed tells whether it is in place. Each value must differ from the
  // default, or the check after the refusal would fail: CharacterSet uses 0, for example, so a new
  // session must not start with 0.
  struct TCase {
    const char* Name;
    std::function<void(TKVREngineManagerSettings&)> Change;
    std::function<bool(const TKVREngineManagerSettings&)> Changed;
  };
  const TCase Cases[] = {
      {"ConfigName", [](auto& S) { S.SetConfigName(u"Other"); }, [](auto& S) { return S.ConfigName() == u"Other"; }},
      {"ConfigPath", [](auto& S) { S.SetConfigPath(u"/elsewhere"); },
       [](auto& S) { return S.ConfigPath() == u"/elsewhere"; }},
      {"ConfigMemory", [](auto& S) { S.SetConfigMemory(true); }, [](auto& S) { return S.ConfigMemory(); }},
      {"EncryptionPassword", [](auto& S) { S.SetEncryptionPassword(u"other"); },
       [](auto& S) { return S.EncryptionPassword() == u"other"; }},
      {"Signature", [](auto& S) { S.SetSignature(u"other"); }, [](auto& S) { return S.Signature() == u"other"; }},
      {"LogCategories", [](auto& S) { S.SetLogCategories({}); }, [](auto& S) { return S.LogCategories().Empty(); }},
      {"CharacterSet", [](auto& S) { S.SetCharacterSet(0); }, [](auto& S) { return S.CharacterSet() == 0; }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Each case makes its change after its session's last open. The altered signature, password or
    // path therefore never reaches the files, and the next case can open the same folder with the
    // defaults.
    auto Session = NewSession();
    Session->Open(u"host:1", u"S", u"");
    auto [Message, Code] = Raised([&] { Case.Change(Session->Settings()); });
    EXPECT_EQ(Code, 408);
    EXPECT_EQ(Utf8(Message),
              "Kestrel Error #408 The Kestrel engine cannot be open when performing this operation (MODIFY ENGINE)");
    EXPECT_FALSE(Case.Changed(Session->Settings()));
    Session->Close();
    Case.Change(Session->Settings());
    EXPECT_TRUE(Case.Changed(Session->Settings()));
  }
}

TEST_F(SessionTest, TheSessionCopiesTheEngineSettingsWhenCreatedAndNotLater) {
  // The engine is closed for the change and opened again before the session is created, so the
  // session copies Shared and 300000 instead of the defaults.
  Engine.Close();
  Engine.Settings().SetConfigName(u"Shared");
  Engine.Settings().SetMaximumLogFileSize(300000);
  Engine.Open();
  auto Session = NewSession();
  EXPECT_EQ(Session->Settings().ConfigName(), u"Shared");
  EXPECT_EQ(Session->Settings().MaximumLogFileSize(), 300000);
  // The engine's own state does not gate the session's copy.
  Session->Settings().SetConfigName(u"Mine");
  EXPECT_EQ(Engine.Settings().ConfigName(), u"Shared");
}

TEST_F(SessionTest, OpeningAnOpenSessionAndClosingAClosedOneChangeNothing) {
  auto Session = NewSession();
  Session->Close();
  EXPECT_FALSE(Session->Opened());
  Session->Open(u"host:1", u"First", u"");
  // The pointer is kept to show that the second open does not replace the configuration object.
  // The name First then shows that the arguments of the second call were ignored.
  TKVRConfig* Config = Session->Config();
  Session->Open(u"host:1", u"Second", u"");
  EXPECT_EQ(Session->Config(), Config);
  EXPECT_EQ(Session->Name(), u"First");
}

// A file written under another signature fails the open, which is undone completely: the session is
// closed and uninitialised, and no file stays open (an open file could not be deleted).
TEST_F(SessionTest, AForeignSignatureFailsTheOpenAndRollsItBack) {
  // The writer is closed before the next session opens, so the signature is what fails that open,
  // not a file or lock still in use.
  auto Writer = NewSession();
  Writer->Settings().SetSignature(u"Another engine");
  Writer->Open(u"host:1", u"W", u"");
  Writer->Close();

  auto Session = NewSession();
  auto [Message, Code] = Raised([&] { Session->Open(u"host:1", u"S", u""); });
  EXPECT_EQ(Code, 100);
  EXPECT_EQ(Utf8(Message), "Kestrel Error #100 There is an error in the metadata for the configuration KVRConfig (The "
                           "signature does not match the default or current engine signature)");
  EXPECT_FALSE(Session->Opened());
  EXPECT_FALSE(Session->Initialized());
  EXPECT_EQ(Session->Config(), nullptr);
  TKVRFileManager& Files = Engine.GetConfigFileManager(false);
  for (const char* Name : {"KVRConfig.KVRLck", "KVRConfig.KVRCfg"})
    EXPECT_NO_THROW(Files.DeleteFile(Utf8ToUtf16(Folder.Path() + "/" + Name))) << Name;
  // Opening again starts from scratch.
  Session->Open(u"host:1", u"S", u"");
  // The lock and configuration files were deleted above, so this open creates new ones under the
  // session's own signature and does not meet the foreign one again.
  EXPECT_TRUE(Session->Opened());
}

// A session given its own signature takes only files of that signature: files of the built-in default
// are someone else's.
TEST_F(SessionTest, AnOwnSignatureNoLongerAcceptsFilesOfTheDefault) {
  auto Writer = NewSession();
  Writer->Open(u"host:1", u"W", u"");
  Writer->Close();

  auto Own = NewSession();
  Own->Settings().SetSignature(u"Our own");
  EXPECT_EQ(Raised([&] { Own->Open(u"host:1", u"O", u""); }).second, 100);

  auto Default = NewSession();
  // The refused open must leave the file as it was, so a session with the default signature still
  // gets in.
  Default->Open(u"host:1", u"D", u"");
  EXPECT_TRUE(Default->Opened());
}

// The configuration file is enciphered under the session's encryption password: its header does not
// show the signature digest, and only a session keyed alike reads it.
TEST_F(SessionTest, TheConfigurationFileIsEncipheredUnderTheSessionPassword) {
  auto Writer = NewSession();
  Writer->Settings().SetEncryptionPassword(u"second key");
  Writer->Open(u"host:1", u"W", u"");
  TKVRDigest Signature;
  Signature.Assign(Writer->Settings().SignatureDigest());
  Writer->Close();

  std::ifstream File(fs::path(Folder.Path()) / "KVRConfig.KVRCfg", std::ios::binary);
  std::vector<char> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  // This must stop the test, because the next line subtracts unsigned sizes. A file of 40 bytes
  // would give 40 - 56, which wraps to a huge multiple of 8 and passes. With enough bytes the
  // remainder is meaningful: 80 gives 24 and passes, 81 gives 25 and fails.
  ASSERT_GE(Bytes.size(), 56u);
  EXPECT_EQ((Bytes.size() - 56) % 8, 0u);
  EXPECT_NE(std::memcmp(Bytes.data(), Signature.Data().data(), 16), 0);

  auto Default = NewSession();
  // A wrong signature and a wrong password both raise code 100, so the message text has to tell
  // them apart.
  auto [Message, Code] = Raised([&] { Default->Open(u"host:1", u"D", u""); });
  EXPECT_EQ(Code, 100);
  EXPECT_NE(Utf8(Message).find("The encryption password does not match"), std::string::npos) << Utf8(Message);

  auto Keyed = NewSession();
  Keyed->Settings().SetEncryptionPassword(u"second key");
  Keyed->Open(u"host:1", u"K", u"");
  EXPECT_TRUE(Keyed->Opened());
}

TEST_F(SessionTest, IsolatedMemorySessionsUseTheirOwnFilesAndDropThemOnClose) {
  TKVRFileManager& Memory = Engine.GetConfigFileManager(true);
  auto Make = [&](std::u16string_view Name) {
    auto Session = std::make_unique<TTestSession>(Engine);
    Session->Settings().SetConfigMemory(true);
    Session->Settings().SetConfigMemorySessionIsolation(true);
    Session->Open(u"host:1", Name, u"");
    return Session;
  };
  auto A = Make(u"A");
  auto B = Make(u"B");
  const std::u16string AName = A->ConfigManager()->FullFileName();
  const std::u16string BName = B->ConfigManager()->FullFileName();
  // The prefix is the host, the session's handle and its name. With handle 7 the file would be
  // host:1/7/A/KVRConfig.KVRCfg.
  EXPECT_EQ(AName, u"host:1/" + IntegerToStr(A->Handle()) + u"/A/KVRConfig.KVRCfg");
  EXPECT_NE(AName, BName);
  const std::u16string ALog = A->LogManager()->FullFileName();
  const std::u16string ALock = A->LockManager()->FullFileName();
  for (const auto& Name : {AName, ALog, ALock, BName}) EXPECT_TRUE(Memory.FileExists(Name, {})) << Utf8(Name);
  A->Close();
  for (const auto& Name : {AName, ALog, ALock}) EXPECT_FALSE(Memory.FileExists(Name, {})) << Utf8(Name);
  EXPECT_TRUE(Memory.FileExists(BName, {}));
}

TEST_F(SessionTest, SharedMemorySessionsUseOneConfigurationThatSurvivesTheirClose) {
  TKVRFileManager& Memory = Engine.GetConfigFileManager(true);
  auto Make = [&](std::u16string_view Name) {
    auto Session = std::make_unique<TTestSession>(Engine);
    Session->Settings().SetConfigMemory(true);
    Session->Open(u"host:1", Name, u"");
    return Session;
  };
  auto A = Make(u"A");
  auto B = Make(u"B");
  // Without isolation the names carry no host, handle or session name, so both sessions reach the
  // same file.
  EXPECT_EQ(A->ConfigManager()->FullFileName(), u"KVRConfig.KVRCfg");
  EXPECT_EQ(B->ConfigManager()->FullFileName(), u"KVRConfig.KVRCfg");
  A->Close();
  B->Close();
  for (const char16_t* Name : {u"KVRConfig.KVRCfg", u"KVRConfig.KVRLog", u"KVRConfig.KVRLck"})
    EXPECT_TRUE(Memory.FileExists(Name, {})) << Utf8(Name);
}

TEST_F(SessionTest, SessionsOfOneProcessGetDistinctPrivatePrefixes) {
  auto A = NewSession();
  auto B = NewSession();
  // Host and name are alike on purpose, which leaves the handle as the part that must make the
  // prefixes differ.
  A->Open(u"host:1", u"Same", u"");
  B->Open(u"host:1", u"Same", u"");
  EXPECT_NE(A->SessionPathPrefix(), B->SessionPathPrefix());
  EXPECT_EQ(A->SessionPathPrefix(), u"host:1/" + IntegerToStr(A->Handle()) + u"/Same/");
}

// The engine frees the sessions it still holds when it closes; a logged-in session logs out and
// closes its files first.
TEST_F(SessionTest, ClosingTheEngineFreesAnOpenSession) {
  // A plain pointer, because the engine frees this session when it closes; a unique_ptr here would
  // delete it a second time.
  auto* Session = new TTestSession(Engine);
  Session->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path()));
  Session->Open(u"host:1", u"S", u"");
  Session->Login(u"Administrator", KVRDefaultAdminPassword);
  Engine.Close();
  // The search starts from handle 0 and returns false when it finds no further object, so false
  // means that no session is left.
  int32_t Handle = 0;
  TKVRHandleObject* Found = nullptr;
  EXPECT_FALSE(Engine.SessionManagers().NextObject(Handle, Found));
  Engine.Open();
  auto Reader = NewSession();
  Reader->Open(u"host:1", u"R", u"");
  // The reader does not log in and adds no events, so the two expected ones come from the freed
  // session.
  const auto Events = ReadEvents(*Reader);
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_EQ(Events[1]->FunctionCode(), KVRFunctionLogout);
}

TEST_F(SessionTest, DestroyingALoggedInSessionLogsOutAndReleasesTheUser) {
  auto Session = NewSession();
  Session->Open(u"host:1", u"S", u"");
  Session->Login(u"Administrator", KVRDefaultAdminPassword);
  ASSERT_TRUE(Session->LoggedIn());
  Session.reset();

  auto Reader = NewSession();
  Reader->Open(u"host:1", u"R", u"");
  const auto Events = ReadEvents(*Reader);
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_EQ(Events[1]->FunctionCode(), KVRFunctionLogout);
  // The user's shared lock went with the log-out.
  TKVRUser* Admin = Reader->Config()->AdminUser();
  EXPECT_TRUE(Reader->LockManager()->LockObject(Admin, ltExclusive, 0));
  Reader->LockManager()->UnlockObject(Admin, ltExclusive);
}

// Statements of database D left idle in D's statement cache: one reads the configuration's own
// tables, one a table of D. The session closes with them cached, or frees the cached statements of
// every database first, after D was closed by its user so that only the cached statements still
// hold it open.
TEST_F(SessionTest, CachedStatementsOverTheConfigurationTablesGoWithTheSession) {
  const struct {
    const char* Name;
    bool FreeCachedFirst;
  } Cases[] = {{"closed with the cache", false}, {"cache freed first", true}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Each case needs its own folder, because the first one leaves a configuration that already
    // contains the database D.
    const std::string Path = Folder.Path() + "/" + Case.Name;
    fs::create_directories(Path);
    TKVRLocalSessionManager Session(Engine, false, true);
    Session.Settings().SetConfigPath(Utf8ToUtf16(Path + "/"));
    Session.Open(u"host:1", u"S", u"");
    Session.Login(u"Administrator", KVRDefaultAdminPassword);
    Session.SetStatementCacheSize(250);
    TKVRLocalDatabaseManager* Database = OpenSharedDatabase(Session, u"D", u"D");
    Database->ExecuteStatement(u"CREATE TABLE T (A INTEGER)");
    Database->ExecuteStatement(u"INSERT INTO T VALUES (1)");
    ASSERT_NE(Database->CachedStatementManagers(), nullptr);
    // The CREATE and INSERT above may themselves have left statements in the cache, so the later
    // check counts from here.
    const int32_t CachedBefore = Database->CachedStatementManagers()->Count();
    const struct {
      const char16_t* SQL;
      int32_t Rows;
    } Statements[] = {{u"SELECT Name FROM Configuration.Databases WHERE Name = 'D'", 1},
                      {u"SELECT A FROM T WHERE A = 1", 1}};
    for (const auto& Statement : Statements) {
      TKVRStatementManager* Prepared = Database->PrepareStatement(Statement.SQL);
      std::unique_ptr<TKVRCursor> Result(Prepared->Execute());
      ASSERT_NE(Result, nullptr);
      EXPECT_EQ(Result->RowCount(), Statement.Rows);
      Result.reset();
      // With the cache switched on, this keeps the statement in the cache, which is why the count
      // rises by two over the loop. The cursor is released first, so that nothing still reads
      // through the statement.
      Database->FreeStatementManager(Prepared);
    }
    EXPECT_EQ(Database->CachedStatementManagers()->Count(), CachedBefore + 2);
    if (Case.FreeCachedFirst) {
      // This gives up the user's own use of the database. The cached statements still hold it, so
      // it stays open.
      Database->Close(false);
      EXPECT_TRUE(Database->Opened());
      Session.FreeCachedStatementManagers(u"");
      // The last uses went with the statements: D closed after the cache was emptied.
      EXPECT_FALSE(Database->Opened());
      EXPECT_EQ(Database->CachedStatementManagers(), nullptr);
      Database->Open(ltShared);
      TKVRStatementManager* Again = Database->PrepareStatement(Statements[0].SQL);
      std::unique_ptr<TKVRCursor> Result(Again->Execute());
      ASSERT_NE(Result, nullptr);
      EXPECT_EQ(Result->RowCount(), 1);
      Result.reset();
      Database->FreeStatementManager(Again);
      // The list went away with the close and started empty after the reopening, so this one
      // statement gives exactly 1, whatever was cached before.
      EXPECT_EQ(Database->CachedStatementManagers()->Count(), 1);
    }
    // Statements are cached at this point in both cases, at least two in the first and one in the
    // second, so Close has to cope with statements that read the configuration it is about to
    // drop.
    Session.Close();
    EXPECT_FALSE(Session.Opened());
  }
}

}  // namespace
}  // namespace kvr
