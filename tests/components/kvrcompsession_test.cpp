/*
 * Checks the session component against a real local engine: connecting and logging in, settings
 * that are fixed while open, auto-naming, shared database components, catalog lists and store
 * transfers. The fixtures start the components over a scratch configuration folder, and the root
 * component frees what it owns before the shut-down. Reading a session's Handle connects it, so
 * CreateDatabase, which needs the engine's manager, opens the session as a side effect. Errors are
 * compared as the text Failure makes of them.
 */
#include "engine/components/kvrcompsession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/kvrsessionmgr.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompstartup.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlstream.h"
#include "tests/local/store_fixtures.h"
#include "tests/components/kvrcompsession_fixtures.h"

namespace kvr::test {
namespace {

using SessionTest = ComponentsTest;

// A plain test without the fixture, whose SetUp would already have started the components, while
// the first assertion needs a process without an engine.
TEST(ComponentsStartupTest, StartupMakesTheEngineAndTheDefaultSessionOnceAndShutdownFreesThem) {
  ASSERT_EQ(GlobalEngine(), nullptr);
  KVRComponentsStartup();
  TKVREngine* Engine = GlobalEngine();
  TKVRSession* Default = DefaultSession();
  ASSERT_NE(Engine, nullptr);
  ASSERT_NE(Default, nullptr);
  EXPECT_EQ(U8(Default->SessionName()), "Default");
  EXPECT_EQ(U8(Default->SessionDescription()), "Auto-Created Default Session");
  // An empty session name stands for the default session.
  EXPECT_EQ(Engine->FindSession(u""), Default);
  EXPECT_EQ(Engine->SessionCount(), 1);

  KVRComponentsStartup();
  EXPECT_EQ(GlobalEngine(), Engine);
  EXPECT_EQ(DefaultSession(), Default);
  EXPECT_EQ(Engine->SessionCount(), 1);

  // The inner shut-down only counts; the outer one frees both.
  KVRComponentsShutdown();
  EXPECT_EQ(GlobalEngine(), Engine);
  KVRComponentsShutdown();
  EXPECT_EQ(GlobalEngine(), nullptr);
  EXPECT_EQ(DefaultSession(), nullptr);
  EXPECT_EQ(TKVREngine::EngineCount(), 0);
  // An unmatched shut-down changes nothing; a new start-up makes new objects.
  KVRComponentsShutdown();
  // The count must have stayed at 0 through the unmatched call; at -1 this start-up would not pair
  // with the shut-down below.
  KVRComponentsStartup();
  EXPECT_NE(GlobalEngine(), nullptr);
  EXPECT_NE(DefaultSession(), nullptr);
  KVRComponentsShutdown();
  EXPECT_EQ(GlobalEngine(), nullptr);
}

TEST_F(SessionTest, ConnectingWithoutANameFailsAfterBeforeConnectWithTheEngineStarted) {
  TKVRSession* Session = Make<TKVRSession>(Root.get());
  std::vector<std::string> Events;
  // Only BeforeConnect may be heard: the missing name is found after that event and after the
  // engine was started, but before the session connects.
  Session->BeforeConnect = [&](TObject*) { Events.push_back("before"); };
  Session->AfterConnect = [&](TObject*) { Events.push_back("after"); };
  EXPECT_EQ(Failure([&] { Session->Open(); }), "Session name is missing");
  EXPECT_EQ(Events, std::vector<std::string>{"before"});
  EXPECT_TRUE(GlobalEngine()->Active());
  EXPECT_FALSE(Session->Connected());
}

TEST_F(SessionTest, ReadingHandleConnectsAndTheSessionManagerCarriesTheSessionsIdentity) {
  TKVRSession* Session = NewSession(u"S");
  Session->SetSessionDescription(u"Books");
  std::vector<std::string> Events;
  Session->AfterConnect = [&](TObject*) { Events.push_back("after connect"); };
  Session->BeforeDisconnect = [&](TObject*) { Events.push_back("before disconnect"); };
  Session->AfterDisconnect = [&](TObject*) { Events.push_back("after disconnect"); };
  // Unlike reading Handle, asking for the user does not connect the session; the answer is empty
  // while it is closed.
  EXPECT_EQ(U8(Session->CurrentUser()), "");
  TKVRSessionManager* Manager = Session->Handle();
  ASSERT_NE(Manager, nullptr);
  EXPECT_TRUE(Session->Connected());
  EXPECT_EQ(U8(Manager->Name()), "S");
  EXPECT_EQ(U8(Manager->Description()), "Books");
  EXPECT_EQ(U8(Manager->ProcessName()), U8(OSComputerName()) + ":" + std::to_string(OSProcessID()));
  EXPECT_EQ(U8(Session->CurrentUser()), "Administrator");
  // The handlers hold Events by reference and the session lives on until TearDown, so the close
  // has to happen while Events exists.
  Session->Close();
  EXPECT_FALSE(Session->Connected());
  EXPECT_EQ(U8(Session->CurrentUser()), "");
  EXPECT_EQ(Events, (std::vector<std::string>{"after connect", "before disconnect", "after disconnect"}));
}

// One answer to the login question. With Handler false OnLogin stays unset and Answer and Continue
// go unused; an empty Expected means the session must end up connected.
struct TLoginCase {
  const char* Name;
  bool Handler;
  const char16_t* Answer;
  bool Continue;
  std::string Expected;
};

class SessionLoginTest : public ComponentsTest, public ::testing::WithParamInterface<TLoginCase> {};

TEST_P(SessionLoginTest, AnEmptyPasswordAsksOnLogin) {
  const TLoginCase& Case = GetParam();
  TKVRSession* Session = NewSession(u"S");
  // NewSession gave the right password; emptying it is what makes the session ask.
  Session->SetLoginPassword(u"");
  int32_t Asked = 0;
  // Without a handler nothing replaces the empty password, and the login is refused as incorrect.
  if (Case.Handler)
    Session->OnLogin = [&](TObject* Sender, std::u16string& User, std::u16string& Password, bool& Continue) {
      EXPECT_EQ(Sender, Session);
      EXPECT_EQ(U8(User), "Administrator");
      // Continue arrives as true; setting it to false ends the login as aborted, whatever password
      // was answered.
      EXPECT_TRUE(Continue);
      ++Asked;
      Password = Case.Answer;
      Continue = Case.Continue;
    };
  EXPECT_EQ(Failure([&] { Session->Open(); }), Case.Expected);
  EXPECT_EQ(Session->Connected(), Case.Expected.empty());
  if (Case.Handler) {
    EXPECT_GE(Asked, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SessionLoginTest,
    ::testing::Values(TLoginCase{"Right", true, KVRDefaultAdminPassword.data(), true, ""},
                      TLoginCase{"Aborted", true, u"x", false, "kvr 501: Kestrel Error #501 Login failed (Login aborted)"},
                      TLoginCase{"NoHandler", false, u"", true,
                                 "kvr 501: Kestrel Error #501 Login failed (The user name or password is incorrect)"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(SessionTest, RecordLockSettingsReachTheConnectedSessionManagerAtOnce) {
  TKVRSession* Session = NewSession(u"S");
  // Negative waits and retry counts are stored as 0.
  Session->SetRecordLockWaitTime(-5);
  EXPECT_EQ(Session->RecordLockWaitTime(), 0);
  Session->SetRecordLockRetryCount(3);
  Session->Open();
  // Settings made before the connection arrive with it; those made below must reach this same
  // manager without a reconnect.
  TKVRSessionManager* Manager = Session->Handle();
  EXPECT_EQ(Manager->RowLockWait(), 0);
  EXPECT_EQ(Manager->RowLockRetries(), 3);
  Session->SetRecordLockWaitTime(250);
  Session->SetRecordLockRetryCount(-1);
  Session->SetRecordLockProtocol(lpOptimistic);
  Session->SetRecordChangeDetection(true);
  EXPECT_EQ(Manager->RowLockWait(), 250);
  EXPECT_EQ(Manager->RowLockRetries(), 0);
  EXPECT_EQ(Manager->RowLockProtocol(), rpOptimistic);
  EXPECT_TRUE(Manager->DetectRowChanges());
}

TEST_F(SessionTest, NumericSettingsKeepTheirRanges) {
  TKVRSession* Session = NewSession(u"S");
  // A setter and its getter, a value outside the range and the nearest limit expected back.
  // Compression has both limits tested, 12 becoming 9 and -3 becoming 0; the other rows test the
  // lower one, such as 59 becoming 60.
  struct TCase {
    std::function<void(int32_t)> Set;
    std::function<int32_t()> Get;
    int32_t Value, Stored;
  } Cases[] = {
      {[&](int32_t V) { Session->SetProgressTimeInterval(V); }, [&] { return Session->ProgressTimeInterval(); }, 50, 100},
      {[&](int32_t V) { Session->SetRemoteCompression(V); }, [&] { return Session->RemoteCompression(); }, 12, 9},
      {[&](int32_t V) { Session->SetRemoteCompression(V); }, [&] { return Session->RemoteCompression(); }, -3, 0},
      {[&](int32_t V) { Session->SetRemoteConnectionTimeout(V); }, [&] { return Session->RemoteConnectionTimeout(); }, 0, 1},
      {[&](int32_t V) { Session->SetRemotePingInterval(V); }, [&] { return Session->RemotePingInterval(); }, 9, 10},
      {[&](int32_t V) { Session->SetRemoteTimeout(V); }, [&] { return Session->RemoteTimeout(); }, 59, 60},
  };
  for (const TCase& Case : Cases) {
    Case.Set(Case.Value);
    EXPECT_EQ(Case.Get(), Case.Stored) << Case.Value;
  }
  // A connected local session only stores the compression.
  Session->Open();
  Session->SetRemoteCompression(5);
  EXPECT_EQ(Session->RemoteCompression(), 5);
}

TEST_F(SessionTest, ClosedSettingsRefuseANewValueWhileConnectedAndAcceptTheSameOne) {
  TKVRSession* Session = NewSession(u"S");
  Session->Open();
  // Same sets what the session already has, and Changed something else. Same may differ in
  // spelling: a signature with trailing blanks and an extension without its dot count as
  // unchanged. The interval, port and cache size are compared with their defaults, as this test
  // has not set them before.
  struct TCase {
    const char* Name;
    std::function<void()> Same, Changed;
  } Cases[] = {
      {"ProgressTimeInterval", [&] { Session->SetProgressTimeInterval(1000); }, [&] { Session->SetProgressTimeInterval(500); }},
      {"SessionName", [&] { Session->SetSessionName(u"S"); }, [&] { Session->SetSessionName(u"T"); }},
      {"LoginUser", [&] { Session->SetLoginUser(u"Administrator"); }, [&] { Session->SetLoginUser(u"Jo"); }},
      {"SessionType", [&] { Session->SetSessionType(TKVRSessionType::stLocal); },
       [&] { Session->SetSessionType(TKVRSessionType::stRemote); }},
      {"LocalSignature", [&] { Session->SetLocalSignature(Session->LocalSignature() + u"  "); },
       [&] { Session->SetLocalSignature(u"Other"); }},
      {"LocalConfigExtension", [&] { Session->SetLocalConfigExtension(u"KVRCfg"); },
       [&] { Session->SetLocalConfigExtension(u"cfg"); }},
      {"RemotePort", [&] { Session->SetRemotePort(12010); }, [&] { Session->SetRemotePort(1); }},
      {"SQLStmtCacheSize", [&] { Session->SetSQLStmtCacheSize(0); }, [&] { Session->SetSQLStmtCacheSize(4); }},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(Failure(Case.Same), "") << Case.Name;
    EXPECT_EQ(Failure(Case.Changed), "Cannot perform this operation on an open session") << Case.Name;
  }
  // A refused setter must leave the old value in place. The extension reads back with its leading
  // dot.
  EXPECT_EQ(U8(Session->SessionName()), "S");
  EXPECT_EQ(U8(Session->LocalConfigExtension()), ".KVRCfg");
  EXPECT_EQ(Session->SessionType(), TKVRSessionType::stLocal);
  // Settings that change at any time.
  Session->SetKeepConnections(false);
  EXPECT_FALSE(Session->KeepConnections());
}

TEST_F(SessionTest, SessionNamesAreUniqueIgnoringCaseAndTrailingBlanks) {
  NewSession(u"S");
  TKVRSession* Second = Make<TKVRSession>(Root.get());
  // The message repeats the name as it was given, blanks included, though the comparison ignores
  // them.
  EXPECT_EQ(Failure([&] { Second->SetSessionName(u"s  "); }), "Session name 's  ' already exists");
  EXPECT_EQ(Failure([&] { Second->SetSessionName(u"default"); }), "Session name 'default' already exists");
  EXPECT_EQ(U8(Second->SessionName()), "");
  Second->SetSessionName(u"T");
  EXPECT_EQ(GlobalEngine()->FindSession(u"t "), Second);
}

TEST_F(SessionTest, AnAutoSessionNamesItselfAndTheOwnersDatabaseComponents) {
  TComponent* Form = Make<TComponent>(Root.get());
  // Made before the session, this component first belongs to the default one and must move when
  // auto-naming is switched on.
  TKVRDatabase* Before = Make<TKVRDatabase>(Form);
  EXPECT_EQ(U8(Before->SessionName()), "Default");
  TKVRSession* Session = Make<TKVRSession>(Form);
  Session->SetName(u"Sess");
  Session->SetAutoSessionName(true);
  EXPECT_EQ(U8(Session->SessionName()), "Sess_1");
  EXPECT_EQ(U8(Before->SessionName()), "Sess_1");
  EXPECT_EQ(Before->Session(), Session);
  // A database component made later in the owner takes the session too.
  TKVRDatabase* After = Make<TKVRDatabase>(Form);
  EXPECT_EQ(U8(After->SessionName()), "Sess_1");
  EXPECT_EQ(After->Session(), Session);
  EXPECT_EQ(Failure([&] { Session->SetSessionName(u"X"); }),
            "Cannot perform this operation on the open auto-session");
  // Renaming the component renames the session but keeps its number, and the database components
  // follow.
  Session->SetName(u"Orders");
  EXPECT_EQ(U8(Session->SessionName()), "Orders_1");
  EXPECT_EQ(U8(After->SessionName()), "Orders_1");
  // An owner that holds an auto-session takes no second session.
  EXPECT_EQ(Failure([&] { Make<TKVRSession>(Form); }), "This auto-session already exists");

  // A second auto-session elsewhere takes the next number; numbers come back when released.
  TComponent* Other = Make<TComponent>(Root.get());
  TKVRSession* Next = Make<TKVRSession>(Other);
  Next->SetName(u"Sess");
  Next->SetAutoSessionName(true);
  // The numbers are shared between names: Session, now Orders_1, still holds 1, so this one gets 2
  // although no Sess_1 is left.
  EXPECT_EQ(U8(Next->SessionName()), "Sess_2");
  // Both numbers are released here, so the next switch to auto-naming starts again at 1.
  Session->SetAutoSessionName(false);
  Next->SetAutoSessionName(false);
  Next->SetSessionName(u"");
  Next->SetAutoSessionName(true);
  EXPECT_EQ(U8(Next->SessionName()), "Sess_1");
}

TEST_F(SessionTest, AnAutoSessionMustBeTheOwnersOnlySessionAndClosed) {
  TComponent* Form = Make<TComponent>(Root.get());
  TKVRSession* First = Make<TKVRSession>(Form);
  TKVRSession* Second = Make<TKVRSession>(Form);
  EXPECT_EQ(Failure([&] { First->SetAutoSessionName(true); }), "The open auto-session can be the only open session");
  EXPECT_FALSE(First->AutoSessionName());
  // With the sibling gone, the refusal below comes from First being open and not from a second
  // session in the owner.
  Second->Free();
  First->SetSessionName(u"Open");
  First->SetLoginUser(u"Administrator");
  First->SetLoginPassword(KVRDefaultAdminPassword);
  First->Open();
  EXPECT_EQ(Failure([&] { First->SetAutoSessionName(true); }), "Cannot perform this operation on an open session");
}

TEST_F(SessionTest, OpenDatabaseCountsReferencesAndCloseDatabaseFreesOnlyWhatIsNotKept) {
  // The order matters: the pass without KeepConnections creates D in the engine's configuration,
  // and the second session then finds it there.
  for (bool Keep : {false, true}) {
    SCOPED_TRACE(Keep ? "KeepConnections" : "no KeepConnections");
    // Both sessions live until TearDown, so they need different names.
    TKVRSession* Session = NewSession(Keep ? u"Keep" : u"Free");
    Session->SetKeepConnections(Keep);
    if (!Keep) CreateDatabase(*Session, u"D");
    TKVRDatabase* First = Session->OpenDatabase(u"D");
    // The name is matched ignoring case and trailing blanks, so this returns the same component
    // with a second reference.
    TKVRDatabase* Again = Session->OpenDatabase(u"d ");
    ASSERT_EQ(First, Again);
    EXPECT_EQ(First->RefCount(), 2);
    EXPECT_TRUE(First->Temporary());
    EXPECT_TRUE(First->Connected());
    EXPECT_EQ(First->Owner(), Session);
    EXPECT_EQ(Session->DatabaseCount(), 1);
    Session->CloseDatabase(First);
    EXPECT_EQ(Session->DatabaseCount(), 1);
    // The last reference goes here. Without KeepConnections the component is freed and First is
    // left dangling, so the checks below go through the session.
    Session->CloseDatabase(First);
    if (Keep) {
      ASSERT_EQ(Session->DatabaseCount(), 1);
      EXPECT_TRUE(Session->Databases(0)->Connected());
      EXPECT_EQ(Session->Databases(0)->RefCount(), 0);
      // Freed by DropConnections once unreferenced.
      Session->DropConnections();
    }
    EXPECT_EQ(Session->DatabaseCount(), 0);
  }
}

TEST_F(SessionTest, AFailedOpenDatabaseLeavesNoComponent) {
  TKVRSession* Session = NewSession(u"S");
  EXPECT_EQ(Failure([&] { Session->OpenDatabase(u"Nowhere"); }).substr(0, 30), "kvr 401: Kestrel Error #401 Th");
  EXPECT_EQ(Session->DatabaseCount(), 0);
}

TEST_F(SessionTest, CatalogListsAreSortedAndEmptyForAMissingDatabase) {
  TKVRSession* Session = NewSession(u"S");
  CreateDatabase(*Session, u"Sales");
  CreateDatabase(*Session, u"Archive");
  TKVRDatabase* Sales = Session->OpenDatabase(u"Sales");
  // Orders is created before Customers, so a sorted list differs from the order of creation.
  Run(*Sales, u"CREATE TABLE Orders (ID INTEGER)");
  Run(*Sales, u"CREATE TABLE Customers (ID INTEGER)");
  Run(*Sales, u"CREATE VIEW Big AS SELECT * FROM Orders WHERE ID > 10");
  Run(*Sales, u"CREATE PROCEDURE Touch () BEGIN END");
  Run(*Sales, u"CREATE FUNCTION Two () RETURNS INTEGER BEGIN RETURN 2; END");
  TStringList List;
  // This leftover entry shows that the list is cleared before it is filled.
  List.Add(u"stale");
  // Views are listed together with tables, and functions below together with procedures.
  Session->GetTableNames(u"Sales", List);
  EXPECT_EQ(Lines(List), (std::vector<std::string>{"Big", "Customers", "Orders"}));
  Session->GetStoredProcNames(u"Sales", List);
  EXPECT_EQ(Lines(List), (std::vector<std::string>{"Touch", "Two"}));
  // A missing database gives an empty list here, where OpenDatabase raises error 401.
  Session->GetTableNames(u"Nowhere", List);
  EXPECT_TRUE(Lines(List).empty());
  Session->GetDatabases(List);
  EXPECT_EQ(Lines(List), (std::vector<std::string>{"Archive", "Sales"}));
  // The catalog list borrowed the open component and gave its reference back.
  EXPECT_EQ(Sales->RefCount(), 1);
  Session->OpenDatabase(u"Archive");
  Session->GetDatabaseNames(List);
  EXPECT_EQ(Lines(List), (std::vector<std::string>{"Archive", "Sales"}));
}

TEST_F(SessionTest, ServerQuestionsNeedAConnectionAndAnswerEmptyOnALocalSession) {
  TKVRSession* Session = NewSession(u"S");
  const std::string Closed = "Cannot perform this operation on a closed session";
  // These four calls fail on a closed session instead of connecting it, as reading Handle would.
  EXPECT_EQ(Failure([&] { Session->GetRemoteServerVersion(); }), Closed);
  EXPECT_EQ(Failure([&] { Session->GetRemoteDateTime(); }), Closed);
  EXPECT_EQ(Failure([&] { Session->FreeCachedSQLStmts(u""); }), Closed);
  EXPECT_EQ(Failure([&] { Session->CallRemoteProcedure(u"P"); }), Closed);
  Session->Open();
  // Once open, a local session answers questions about the server with empty text or 0, refuses a
  // remote procedure and accepts freeing cached statements.
  EXPECT_EQ(U8(Session->GetRemoteServerVersion()), "");
  EXPECT_EQ(U8(Session->GetRemoteServerName()), "");
  EXPECT_EQ(Session->GetRemoteUTCDateTime(), 0);
  EXPECT_EQ(Failure([&] { Session->CallRemoteProcedure(u"P"); }), "This method requires a remote session");
  EXPECT_EQ(Failure([&] { Session->FreeCachedSQLStmts(u""); }), "");
}

TEST_F(SessionTest, ARemoteSessionIsRefusedWithTheServerEngineAndOtherwiseNotYetAvailable) {
  TKVRSession* Session = NewSession(u"S");
  Session->SetSessionType(TKVRSessionType::stRemote);
  EXPECT_NE(Failure([&] { Session->Open(); }), "");
  EXPECT_FALSE(Session->Connected());
  GlobalEngine()->Close();
  GlobalEngine()->SetEngineType(etServer);
  EXPECT_EQ(Failure([&] { Session->Open(); }), "Cannot connect a remote session with the server engine");
  GlobalEngine()->SetEngineType(etClient);
}

TEST_F(SessionTest, ConnectedSetWhileLoadingWaitsForTheEndOfLoading) {
  TComponent* Form = Make<TComponent>(Root.get());
  TKVRSession* Session = NewSession(u"S");
  CreateDatabase(*Session, u"D");
  Session->Close();
  // From here to EndLoading, components made in the form keep Connected as a request and act on it
  // at the end, so the database may name a session that is not connected yet.
  Form->BeginLoading();
  TKVRSession* Loaded = Make<TKVRSession>(Form);
  Loaded->SetSessionName(u"L");
  Loaded->SetLoginUser(u"Administrator");
  Loaded->SetLoginPassword(KVRDefaultAdminPassword);
  Loaded->SetConnected(true);
  TKVRDatabase* Database = Make<TKVRDatabase>(Form);
  Database->SetSessionName(u"L");
  Database->SetDatabaseName(u"Main");
  Database->SetDatabase(u"D");
  Database->SetConnected(true);
  EXPECT_FALSE(Loaded->Connected());
  EXPECT_FALSE(Database->Connected());
  // Carries out both requests; the database finds its session by the name L.
  Form->EndLoading();
  EXPECT_TRUE(Loaded->Connected());
  EXPECT_TRUE(Database->Connected());
  EXPECT_EQ(Database->Session(), Loaded);
}

TEST_F(SessionTest, StoppingTheEngineDisconnectsEverySessionAndClosesItsDatabases) {
  TKVRSession* First = NewSession(u"A");
  TKVRSession* Second = NewSession(u"B");
  CreateDatabase(*First, u"D");
  // Owned by the root, so stopping the engine closes it but leaves it in its session's list.
  TKVRDatabase* Kept = Make<TKVRDatabase>(Root.get());
  Kept->SetSessionName(u"B");
  Kept->SetDatabaseName(u"Main");
  Kept->SetDatabase(u"D");
  Kept->Open();
  // Made and owned by the session, so stopping the engine frees it; Temporary must not be used
  // after that.
  TKVRDatabase* Temporary = First->OpenDatabase(u"D");
  EXPECT_TRUE(Temporary->Connected());
  GlobalEngine()->Close();
  EXPECT_FALSE(First->Connected());
  EXPECT_FALSE(Second->Connected());
  EXPECT_FALSE(Kept->Connected());
  EXPECT_EQ(First->DatabaseCount(), 0);
  EXPECT_EQ(Second->DatabaseCount(), 1);
}

TEST_F(SessionTest, FreeingASessionMovesItsDatabaseComponentsToTheDefaultSession) {
  TKVRSession* Session = NewSession(u"S");
  CreateDatabase(*Session, u"D");
  // Owned by the root and not by the session, which is why it outlives the session's Free.
  TKVRDatabase* Database = Make<TKVRDatabase>(Root.get());
  Database->SetSessionName(u"S");
  Database->SetDatabaseName(u"D");
  Database->SetDatabase(u"D");
  Database->Open();
  EXPECT_EQ(Database->Session(), Session);
  Session->Free();
  EXPECT_FALSE(Database->Connected());
  EXPECT_EQ(Database->Session(), DefaultSession());
  EXPECT_EQ(U8(Database->SessionName()), "");
  EXPECT_EQ(DefaultSession()->FindDatabase(u"D"), Database);
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

// A session "S" with the local store "Files" in the folder files of the configuration folder.
class SessionStoreTest : public ComponentsTest {
 protected:
  // The base part goes first, because it starts the engine and sets the configuration folder that
  // the store's relative path depends on.
  void SetUp() override {
    ComponentsTest::SetUp();
    std::filesystem::create_directories(Folder.Path() + "/files");
    Session = NewSession(u"S");
    // LocalManager connects the session, so the tests of this fixture begin with S open.
    AddStore(LocalManager(*Session), u"Files", u"files", stLocal, true);
  }
  TKVRSession* Session = nullptr;
};

TEST_F(SessionStoreTest, AStreamGoesToAStoreFileAndBackByteForByte) {
  std::vector<uint8_t> Bytes(300000);
  // The pattern does not repeat within the buffer, so lost or swapped pieces would show; byte 0 is
  // 0 and byte 1 is 187.
  for (size_t I = 0; I < Bytes.size(); ++I) Bytes[I] = static_cast<uint8_t>((I * 2654435761u) >> 13);
  TMemoryStream Source;
  Source.Write(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  Source.SetPosition(0);
  std::vector<std::string> Status;
  std::vector<int32_t> Progress;
  Session->OnStatusMessage = [&](TObject*, const std::u16string& Text) { Status.push_back(U8(Text)); };
  Session->OnProgress = [&](TObject*, int32_t Percent, bool&) { Progress.push_back(Percent); };
  Session->SaveStreamToStoreFile(u"Files", u"blob.bin", Source);
  EXPECT_EQ(std::filesystem::file_size(Folder.Path() + "/files/blob.bin"), Bytes.size());
  TMemoryStream Back;
  Session->SaveStoreFileToStream(u"Files", u"blob.bin", Back);
  ASSERT_EQ(Back.Size(), static_cast<int64_t>(Bytes.size()));
  std::vector<uint8_t> Read(Bytes.size());
  Back.SetPosition(0);
  Back.Read(Read.data(), static_cast<int64_t>(Read.size()));
  EXPECT_TRUE(Read == Bytes);
  EXPECT_FALSE(Status.empty());
  ASSERT_FALSE(Progress.empty());
  EXPECT_EQ(Progress.back(), 100);
  // The handlers are the session manager's only for the length of a transfer.
  EXPECT_FALSE(static_cast<bool>(Session->Handle()->OnProgress()));
  EXPECT_FALSE(static_cast<bool>(Session->Handle()->OnStatusMessage()));
}

TEST_F(SessionStoreTest, ABadNameIsAnEngineErrorAndTheHandlersAreClearedAfterIt) {
  std::vector<uint8_t> Bytes(1000, 7);
  TMemoryStream Source;
  Source.Write(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  Source.SetPosition(0);
  Session->OnProgress = [&](TObject*, int32_t, bool&) {};
  // The name climbs out of the store folder, so it is refused with an engine error, and the next
  // check makes sure that nothing was written beside that folder.
  EXPECT_EQ(Failure([&] { Session->SaveStreamToStoreFile(u"Files", u"../out.bin", Source); }).substr(0, 28),
            "kvr 1306: Kestrel Error #130");
  EXPECT_FALSE(std::filesystem::exists(Folder.Path() + "/out.bin"));
  EXPECT_FALSE(static_cast<bool>(Session->Handle()->OnProgress()));
  EXPECT_FALSE(Session->Handle()->WantProgress());
  EXPECT_EQ(Failure([&] { Session->SaveStoreFileToStream(u"Nowhere", u"x", Source); }).substr(0, 27),
            "kvr 401: Kestrel Error #401");
  Session->Close();
  EXPECT_EQ(Failure([&] { Session->SaveStoreFileToStream(u"Files", u"x", Source); }),
            "Cannot perform this operation on a closed session");
}

TEST_F(SessionStoreTest, ATransferPutsBackWhatWasRoutedBeforeIt) {
  std::vector<uint8_t> Bytes(1000, 7);
  struct TCase {
    const char* Name;
    std::u16string FileName;
  } Cases[] = {{"succeeding", u"ok.bin"}, {"failing", u"../out.bin"}};
  // The earlier routing has to come back after an exception as well as after success, so both
  // passes run the same checks.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TMemoryStream Source;
    Source.Write(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    Source.SetPosition(0);
    Session->Open();
    TKVRSessionManager& Manager = *Session->Handle();
    int32_t EarlierProgress = 0;
    int32_t EarlierStatus = 0;
    // Installed on the manager directly, past the component, to stand for routing that was there
    // before the transfer.
    Manager.SetOnProgress([&](int32_t, bool&) { ++EarlierProgress; });
    Manager.SetOnStatusMessage([&](const std::u16string&) { ++EarlierStatus; });
    Manager.SetWantProgress(true);
    Manager.SetWantLogMessages(true);
    int32_t Heard = 0;
    Session->OnProgress = [&](TObject*, int32_t, bool&) { ++Heard; };
    // The returned text is dropped because one pass succeeds and the other raises an engine error,
    // and the checks below hold for both.
    Failure([&] { Session->SaveStreamToStoreFile(u"Files", C.FileName, Source); });
    EXPECT_EQ(EarlierProgress, 0) << "the transfer's progress went to the component";
    ASSERT_TRUE(static_cast<bool>(Manager.OnProgress()));
    ASSERT_TRUE(static_cast<bool>(Manager.OnStatusMessage()));
    bool Continue = true;
    // Calling the restored handlers shows that they are the earlier ones: the counts go from 0 to
    // 1.
    Manager.OnProgress()(50, Continue);
    Manager.OnStatusMessage()(u"x");
    EXPECT_EQ(EarlierProgress, 1);
    EXPECT_EQ(EarlierStatus, 1);
    EXPECT_TRUE(Manager.WantProgress());
    EXPECT_TRUE(Manager.WantLogMessages());
    // This flag was not set before the transfer, so it must be false again while the two set above
    // stay true.
    EXPECT_FALSE(Manager.WantStatusMessages());
    // The handlers refer to variables of this pass, so they are removed before those go out of
    // scope.
    Manager.SetOnProgress(nullptr);
    Manager.SetOnStatusMessage(nullptr);
    Session->OnProgress = nullptr;
  }
}

TEST_F(SessionStoreTest, TheStreamChecksumIsTheEnginesAndKeepsThePosition) {
  TMemoryStream Stream;
  Stream.Write("123456789", 9);
  // A position in the middle shows that the whole stream is summed, not just the rest of it, and
  // that the position is put back.
  Stream.SetPosition(4);
  Session->Close();
  EXPECT_EQ(Failure([&] { Session->CalculateCRC32ForStream(Stream); }),
            "Cannot perform this operation on a closed session");
  Session->Open();
  // The expected value is the bitwise complement of 0xCBF43926, the usual CRC-32 check value of
  // these nine digits, so the final inversion is not applied.
  EXPECT_EQ(Session->CalculateCRC32ForStream(Stream), 0x340BC6D9u);
  EXPECT_EQ(Stream.Position(), 4);
  // Past one 64 KiB block the pieces chain: the result equals the checksum of the whole buffer.
  std::vector<uint8_t> Large(65536 * 2 + 17);
  // 251 does not divide 65536, so the first two blocks start differently, with 0 and 25, and
  // mixing them up would show.
  for (size_t I = 0; I < Large.size(); ++I) Large[I] = static_cast<uint8_t>(I % 251);
  TMemoryStream Big;
  Big.Write(Large.data(), static_cast<int64_t>(Large.size()));
  // Big still stands at its end after the write, yet the whole of it is summed.
  EXPECT_EQ(Session->CalculateCRC32ForStream(Big), CalculateBufferCRC32(Large.data(), Large.size()));
  EXPECT_EQ(Big.Position(), static_cast<int64_t>(Large.size()));
}

}  // namespace
}  // namespace kvr::test
