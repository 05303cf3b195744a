/*
 * Checks the engine component from its setters and defaults to starting, stopping and the registry
 * of sessions. Engine components in a process share one instance, so the fixture insists that none
 * is left before it makes its own, and a leftover would carry its settings into the next test.
 * Settings are made on the component first and copied into the engine manager by Open; after that
 * most changes are refused. Tests that start the engine point it at a temporary folder beforehand.
 */
#include "engine/components/kvrcompengine.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/kvrcomperror.h"
#include "platform/data/dberrors.h"
#include "tests/components/kvr_test_text.h"

namespace kvr {
namespace {


// The message of the EDatabaseError that Call raises; "" when it raises nothing.
template <class F>
std::string DatabaseFailure(F&& Call) {
  // Only EDatabaseError is turned into text. Another exception type leaves this function and fails
  // the test, so an unexpected kind of error cannot pass for a message.
  try {
    Call();
  } catch (const EDatabaseError& E) {
    return U8(E.Message());
  }
  return "";
}

class EngineTest : public ::testing::Test {
 protected:
  // A fatal assertion here makes GoogleTest skip the test body, so no test runs on a shared
  // instance that somebody else still holds.
  void SetUp() override {
    ASSERT_EQ(TKVREngine::EngineCount(), 0);
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char Template[] = "/tmp/kvrcompXXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    FFolder = Template;
    FEngine = std::make_unique<TKVREngine>(nullptr);
  }
  // The engine goes before its folder, because some tests leave it started. The reset does nothing
  // when a test has already freed the component.
  void TearDown() override {
    FEngine.reset();
    std::filesystem::remove_all(FFolder);
  }
  std::u16string Folder() const { return Utf8ToUtf16(FFolder); }

  std::string FFolder;
  std::unique_ptr<TKVREngine> FEngine;
};

// Values below a minimum are raised to it without an error: a timeout of 59 becomes 60, a cache
// size of -5 becomes 1.
TEST_F(EngineTest, SettersApplyMinimumsAndTheExtensionRule) {
  TKVREngine& E = *FEngine;
  E.SetMaxLogFileSize(1000);
  EXPECT_EQ(E.MaxLogFileSize(), 262144);
  E.SetServerSessionTimeout(59);
  EXPECT_EQ(E.ServerSessionTimeout(), 60);
  E.SetServerMaxDeadSessions(0);
  EXPECT_EQ(E.ServerMaxDeadSessions(), 1);
  E.SetServerThreadCacheSize(-5);
  EXPECT_EQ(E.ServerThreadCacheSize(), 1);
  E.SetServerDeadSessionInterval(29);
  EXPECT_EQ(E.ServerDeadSessionInterval(), 30);
  E.SetServerDeadSessionExpiration(9);
  EXPECT_EQ(E.ServerDeadSessionExpiration(), 10);
  // A missing leading dot is added, and an empty extension is ignored, so ".abc" survives the
  // second call.
  E.SetConfigExtension(u"abc");
  EXPECT_EQ(U8(E.ConfigExtension()), ".abc");
  E.SetConfigExtension(u"");
  EXPECT_EQ(U8(E.ConfigExtension()), ".abc");
  E.SetServerJobCategory(u"Nightly");
  // The same category apart from case and trailing blanks counts as no change, so the first
  // spelling stays.
  E.SetServerJobCategory(u"NIGHTLY  ");
  EXPECT_EQ(U8(E.ServerJobCategory()), "Nightly");
  // Tracing can be switched on only for a server. On the default client type the call is dropped
  // silently, which is why the type is changed before the second try.
  E.SetServerTrace(true);
  EXPECT_FALSE(E.ServerTrace());
  E.SetEngineType(etServer);
  E.SetServerTrace(true);
  EXPECT_TRUE(E.ServerTrace());
}

// Most defaults are written out as literals, so changing one in the component shows up here. The
// signature and the passwords are compared with their constants, so a new value of those constants
// goes unnoticed.
TEST_F(EngineTest, DefaultsAsTheProgramsExpectThem) {
  TKVREngine& E = *FEngine;
  EXPECT_EQ(E.EngineType(), etClient);
  EXPECT_EQ(U8(E.Signature()), U8(KVRDefaultSignature));
  EXPECT_EQ(U8(E.EncryptionPassword()), U8(KVRDefaultEncryptionPassword));
  EXPECT_EQ(U8(E.ServerEncryptionPassword()), U8(KVRDefaultEncryptionPassword));
  EXPECT_EQ(U8(E.ServerName()), "VUZUduv");
  EXPECT_EQ(U8(E.ServerDescription()), "Kestrel Server");
  EXPECT_EQ(E.ServerPort(), 12010);
  EXPECT_EQ(E.ServerJobRetries(), 10);
  ASSERT_EQ(E.ServerAuthorizedAddresses().Count(), 1);
  EXPECT_EQ(U8(E.ServerAuthorizedAddresses().Strings(0)), "*");
  EXPECT_EQ(E.ServerBlockedAddresses().Count(), 0);
  EXPECT_TRUE(E.ServerRunJobs());
  EXPECT_EQ(E.MaxLogFileSize(), 16777216);
  EXPECT_EQ(U8(E.TableExtension()), ".KVRTbl");
  EXPECT_EQ(U8(E.EngineVersion()), "2.38 Build 2");
  EXPECT_EQ(U8(E.TempTablesPath()), U8(E.GetTempTablesPath()));
  EXPECT_FALSE(E.Active());
}

// Everything is set before Open, which is the moment the component's values reach the manager's
// settings.
TEST_F(EngineTest, StartCopiesTheSettingsIntoTheEngineManager) {
  TKVREngine& E = *FEngine;
  E.SetConfigPath(Folder());
  E.SetMaxLogFileSize(300000);
  // Given without a dot and expected back as ".Dat", while ".Ix" below already has one and stays
  // as it is.
  E.SetTableExtension(u"Dat");
  E.SetTableIndexExtension(u".Ix");
  E.SetEncryptionPassword(u"harbour-lights");
  E.SetCharacterSet(csAnsi);
  E.SetShowUserPasswords(true);
  E.SetShowDatabaseCatalogInfo(false);
  E.SetCacheModules(true);
  E.SetLogCategories(TKVRLogCategories{lcError});
  TStringList Lines;
  // One comma-separated line per file pattern, blanks around the fields ignored. This one gives
  // the pattern "*.Dat", block size 8, maximum size 4, flush age 30 and flushing to disk.
  Lines.Add(u"*.Dat, 8 , 4,30, True");
  E.SetBufferedFileIOSettings(Lines);
  E.SetBufferedFileIO(true);
  E.Open();
  ASSERT_TRUE(E.Active());
  TKVREngineManagerSettings& S = E.Handle().Settings();
  EXPECT_EQ(U8(S.ConfigPath()), FFolder);
  EXPECT_EQ(S.MaximumLogFileSize(), 300000);
  EXPECT_EQ(U8(S.RowExtension()), ".Dat");
  EXPECT_EQ(U8(S.IndexExtension()), ".Ix");
  EXPECT_EQ(U8(S.EncryptionPassword()), "harbour-lights");
  // Only the engine password was set, and on this client engine it also becomes the password for
  // communications.
  EXPECT_EQ(U8(S.CommsEncryptionPassword()), "harbour-lights");
  EXPECT_EQ(S.CharacterSet(), csAnsi);
  EXPECT_TRUE(S.ShowPasswords());
  EXPECT_FALSE(S.ShowCatalogInfo());
  EXPECT_TRUE(S.CacheModuleLibraries());
  EXPECT_TRUE(S.BufferedFileIO());
  EXPECT_TRUE(S.LogCategories() == TKVRLogCategories{lcError});
  ASSERT_EQ(S.BufferedFileIOSettings().Count(), 1);
  const TKVRBufferedFileIOSetting& B = *S.BufferedFileIOSettings().FileSettings(0);
  EXPECT_EQ(U8(B.FileName()), "*.Dat");
  EXPECT_EQ(B.FileBufferBlockSize(), 8);
  EXPECT_EQ(B.MaximumFileBufferSize(), 4);
  EXPECT_EQ(B.FileBufferFlushAge(), 30);
  EXPECT_TRUE(B.FileBufferFlushDisk());
  E.Close();
  EXPECT_FALSE(E.Active());
}

// A setter first compares and only then refuses: a value equal to the current one passes on a
// started engine, a different one raises and leaves the old value in place.
TEST_F(EngineTest, WhileStartedChangesAreRefusedButEqualValuesPass) {
  TKVREngine& E = *FEngine;
  E.SetConfigPath(Folder());
  E.SetEncryptionPassword(u"harbour-lights");
  E.Open();
  ASSERT_TRUE(E.Active());
  const std::string Started = "Cannot perform this operation when the engine has been started";
  EXPECT_EQ(DatabaseFailure([&] { E.SetConfigPath(Folder()); }), "");
  // Passes because an empty extension is ignored; the next one passes because it equals the
  // current extension once its dot is added.
  EXPECT_EQ(DatabaseFailure([&] { E.SetConfigExtension(u""); }), "");
  EXPECT_EQ(DatabaseFailure([&] { E.SetConfigExtension(u"KVRCfg"); }), "");
  // Trailing blanks do not make a different password.
  EXPECT_EQ(DatabaseFailure([&] { E.SetEncryptionPassword(u"harbour-lights   "); }), "");
  EXPECT_EQ(DatabaseFailure([&] { E.SetConfigPath(u"/elsewhere"); }), Started);
  EXPECT_EQ(U8(E.ConfigPath()), FFolder);
  EXPECT_EQ(DatabaseFailure([&] { E.SetMaxLogFileSize(1000); }), Started);
  EXPECT_EQ(E.MaxLogFileSize(), 16777216);
  EXPECT_EQ(DatabaseFailure([&] { E.SetEngineType(etServer); }), Started);
  EXPECT_EQ(E.EngineType(), etClient);
  // A refused password is not echoed back.
  const std::string Refused = DatabaseFailure([&] { E.SetEncryptionPassword(u"tide-tables"); });
  EXPECT_EQ(Refused, Started);
  EXPECT_EQ(U8(E.EncryptionPassword()), "harbour-lights");
  // Buffer settings are copied at any time, for the next start.
  TStringList Lines;
  Lines.Add(u"*.KVRIdx,4,8,60,False");
  EXPECT_EQ(DatabaseFailure([&] { E.SetBufferedFileIOSettings(Lines); }), "");
  EXPECT_EQ(E.BufferedFileIOSettings().Count(), 1);
}

// Two states are kept apart. Before the start each of these calls raises; on a started client they
// answer with neutral values instead: -1 for the up time, 0 for the date and the counts, false for
// the session operations.
TEST_F(EngineTest, ServerOperationsNeedAStartedEngineAndAnswerNothingOnAClient) {
  TKVREngine& E = *FEngine;
  const std::string NotStarted = "Cannot perform this operation when the engine has not been started";
  EXPECT_EQ(DatabaseFailure([&] { E.GetServerUpTime(); }), NotStarted);
  EXPECT_EQ(DatabaseFailure([&] { E.GetServerUTCDateTime(); }), NotStarted);
  EXPECT_EQ(DatabaseFailure([&] { E.GetServerSessionCount(); }), NotStarted);
  EXPECT_EQ(DatabaseFailure([&] { E.GetServerConnectedSessionCount(); }), NotStarted);
  EXPECT_EQ(DatabaseFailure([&] { E.DisconnectServerSession(1); }), NotStarted);
  EXPECT_EQ(DatabaseFailure([&] { E.RemoveServerSession(1); }), NotStarted);
  E.SetConfigPath(Folder());
  E.Open();
  EXPECT_EQ(E.GetServerUpTime(), -1);
  EXPECT_EQ(E.GetServerUTCDateTime(), 0.0);
  EXPECT_EQ(E.GetServerSessionCount(), 0);
  EXPECT_EQ(E.GetServerConnectedSessionCount(), 0);
  EXPECT_FALSE(E.DisconnectServerSession(1));
  EXPECT_FALSE(E.RemoveServerSession(1));
}

// The start parses the buffer settings after BeforeStart and before AfterStart. A failure there
// still runs BeforeStop and AfterStop, so handlers must cope with a stop that had no AfterStart.
// Each failed Open leaves the engine ready for the next try.
TEST_F(EngineTest, ABadBufferLineFailsTheStartAfterTheStopEvents) {
  TKVREngine& E = *FEngine;
  std::vector<std::string> Calls;
  E.SetBeforeStart([&](TObject*) { Calls.push_back("BeforeStart"); });
  E.SetAfterStart([&](TObject*) { Calls.push_back("AfterStart"); });
  E.SetBeforeStop([&](TObject* Sender) {
    EXPECT_EQ(Sender, &E);
    Calls.push_back("BeforeStop");
  });
  E.SetAfterStop([&](TObject*) { Calls.push_back("AfterStop"); });
  E.SetConfigPath(Folder());
  E.SetEncryptionPassword(u"harbour-lights");
  // A line needs exactly five fields. The cases break this in turn: a size that is no number, four
  // fields, an unknown truth value and six fields. Listed is how the message shows them, each
  // field followed by a line feed.
  struct Case {
    std::u16string Line;
    std::string Listed;
  };
  const Case Cases[] = {
      {u"*.KVRTbl,4,x,60,True", "*.KVRTbl\n4\nx\n60\nTrue\n"},
      {u"*.KVRTbl,4,8,60", "*.KVRTbl\n4\n8\n60\n"},
      {u"*.KVRTbl,4,8,60,maybe", "*.KVRTbl\n4\n8\n60\nmaybe\n"},
      {u"*.KVRTbl,4,8,60,True,9", "*.KVRTbl\n4\n8\n60\nTrue\n9\n"},
  };
  for (const Case& C : Cases) {
    Calls.clear();
    TStringList Lines;
    Lines.Add(C.Line);
    E.SetBufferedFileIOSettings(Lines);
    try {
      E.Open();
      ADD_FAILURE() << "started with " << U8(C.Line);
    } catch (const EKVRError& Error) {
      // 9999 is the code for failures that did not come from the engine with a code of their own.
      EXPECT_EQ(Error.ErrorCode(), 9999);
      EXPECT_EQ(U8(Error.Message()), "Invalid engine file IO buffer settings found: \"" + C.Listed + "\"");
      // The message quotes the buffer line but must not reveal the encryption password set above.
      EXPECT_EQ(U8(Error.Message()).find("harbour"), std::string::npos);
    }
    EXPECT_EQ(Calls, (std::vector<std::string>{"BeforeStart", "BeforeStop", "AfterStop"}));
    EXPECT_FALSE(E.Active());
  }
  // An engine error raised by AfterStart keeps its code; the engine ends stopped.
  Calls.clear();
  // An empty list has nothing to reject, so this time the start gets as far as AfterStart.
  E.SetBufferedFileIOSettings(TStringList());
  E.SetAfterStart([&](TObject*) {
    Calls.push_back("AfterStart");
    // CallEngine turns the engine's exception into EKVRError inside the handler; Open must let it
    // through without replacing the code by 9999.
    CallEngine(&E, [] { throw EKVRException(1005, u"Cannot lock the row in the table Orders"); });
  });
  try {
    E.Open();
    ADD_FAILURE();
  } catch (const EKVRError& Error) {
    EXPECT_EQ(Error.ErrorCode(), 1005);
    EXPECT_EQ(U8(Error.Message()), "Kestrel Error #1005 Cannot lock the row in the table Orders");
  }
  EXPECT_EQ(Calls, (std::vector<std::string>{"BeforeStart", "AfterStart", "BeforeStop", "AfterStop"}));
  EXPECT_FALSE(E.Active());
  // A failing BeforeStart passes unchanged and leaves the engine stopped.
  E.SetBeforeStart([](TObject*) { throw EDatabaseError(u"not now"); });
  EXPECT_EQ(DatabaseFailure([&] { E.Open(); }), "not now");
  EXPECT_FALSE(E.Active());
}

// The instance belongs to all components together, not to the first one. It stays started with its
// settings when FEngine goes, and ends only with the last component.
TEST_F(EngineTest, EveryEngineComponentSharesTheOneInstance) {
  FEngine->SetConfigPath(Folder());
  FEngine->SetServerName(u"North");
  auto Second = std::make_unique<TKVREngine>(nullptr);
  EXPECT_EQ(&Second->Instance(), &FEngine->Instance());
  EXPECT_EQ(U8(Second->ServerName()), "North");
  EXPECT_EQ(TKVREngine::EngineCount(), 2);
  Second->Open();
  FEngine.reset();
  EXPECT_EQ(TKVREngine::EngineCount(), 1);
  EXPECT_TRUE(Second->Active());
  EXPECT_EQ(U8(Second->ServerName()), "North");
  Second.reset();
  EXPECT_EQ(TKVREngine::EngineCount(), 0);
  // A new first component makes a new instance with the defaults.
  FEngine = std::make_unique<TKVREngine>(nullptr);
  EXPECT_EQ(U8(FEngine->ServerName()), "VUZUduv");
  EXPECT_FALSE(FEngine->Active());
}

// A stand-in for the session component: registers itself and leaves the registry when freed.
class TTestSession : public TKVRRegisteredSession {
 public:
  // Instance and Log are kept as references, so both must outlive the session.
  TTestSession(TKVREngineInstance& Instance, std::u16string Name, std::vector<std::string>& Log)
      : FInstance(Instance), FName(std::move(Name)), FLog(Log) {
    FInstance.AddSession(this);
  }
  // This also runs while the instance is freeing its remaining sessions, so RemoveSession can be
  // called from within that pass.
  ~TTestSession() override {
    FLog.push_back("free " + U8(FName));
    FInstance.RemoveSession(this);
  }
  const std::u16string& SessionName() const override { return FName; }
  // Only records the call. The session stays registered, as closing and freeing are separate
  // steps.
  void CloseSession() override { FLog.push_back("close " + U8(FName)); }

 private:
  TKVREngineInstance& FInstance;
  std::u16string FName;
  std::vector<std::string>& FLog;
};

TEST_F(EngineTest, SessionRegistryFindsByNameAndClosesLastFirst) {
  // Must still exist when the last sessions are freed, since their destructors write to it. That
  // is why the test resets FEngine itself instead of leaving it to TearDown.
  std::vector<std::string> Log;
  TKVREngineInstance& I = FEngine->Instance();
  new TTestSession(I, u"Default", Log);
  new TTestSession(I, u"Reports", Log);
  auto* Third = new TTestSession(I, u"Imports", Log);
  EXPECT_EQ(FEngine->SessionCount(), 3);
  // Names are found without regard to case or trailing blanks, and an empty name stands for
  // "Default".
  EXPECT_EQ(FEngine->FindSession(u"reports  "), FEngine->Sessions(1));
  EXPECT_EQ(FEngine->FindSession(u""), FEngine->Sessions(0));
  EXPECT_EQ(FEngine->FindSession(u"Nowhere"), nullptr);
  EXPECT_EQ(DatabaseFailure([&] { FEngine->GetSessionByName(u"Nowhere"); }), "Session name 'Nowhere' is not valid");
  TStringList Names;
  // Must disappear: the list is replaced, not extended, so three names are expected and not four.
  Names.Add(u"stale");
  FEngine->GetSessionNames(Names);
  ASSERT_EQ(Names.Count(), 3);
  EXPECT_EQ(U8(Names.Strings(2)), "Imports");
  EXPECT_THROW(FEngine->Sessions(3), ERangeError);

  EXPECT_EQ(I.AllocateSessionNumber(), 0);
  EXPECT_EQ(I.AllocateSessionNumber(), 1);
  EXPECT_EQ(I.AllocateSessionNumber(), 2);
  // The lowest free number is handed out next. With 0, 1 and 2 taken, releasing 1 gives 1 again
  // and then 3; releasing -1 has no effect.
  I.ReleaseSessionNumber(1);
  I.ReleaseSessionNumber(-1);
  EXPECT_EQ(I.AllocateSessionNumber(), 1);
  EXPECT_EQ(I.AllocateSessionNumber(), 3);

  FEngine->SetConfigPath(Folder());
  FEngine->Open();
  FEngine->Close();
  // Stopping the engine closes the sessions in reverse order of registration but frees none, so
  // Third can still be deleted below.
  EXPECT_EQ(Log, (std::vector<std::string>{"close Imports", "close Reports", "close Default"}));
  delete Third;
  EXPECT_EQ(FEngine->SessionCount(), 2);
  Log.clear();
  // The last engine component frees the sessions still registered, last first.
  FEngine.reset();
  EXPECT_EQ(Log, (std::vector<std::string>{"free Reports", "free Default"}));
}

// While loading, SetActive only remembers the wish. The start waits for EndLoading, when the other
// properties are in place too.
TEST_F(EngineTest, ActiveSetWhileLoadingIsAppliedByLoaded) {
  FEngine->SetConfigPath(Folder());
  FEngine->BeginLoading();
  FEngine->SetActive(true);
  EXPECT_FALSE(FEngine->Active());
  FEngine->EndLoading();
  EXPECT_TRUE(FEngine->Active());
}

}  // namespace
}  // namespace kvr
