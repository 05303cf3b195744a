/*
 * Tests how a session finds, opens and closes stores and how it copies, renames and deletes files
 * in them. The fixture opens one session over a scratch folder with two local stores, a remote one
 * and an ordinary user, and takes away the public role's privileges so that each test grants just
 * what it needs. Handlers on the session collect status texts and progress percentages, while
 * failed opens are read back from the log. A test logs in first, as the administrator or as Jo,
 * because the outcome depends on the caller's privileges.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db_fixtures.h"
#include "engine/base/kvrstoremgr.h"
#include "engine/local/session/kvrlocalstore.h"
#include "store_fixtures.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

// A local session with its own stores.
class TStoreSession : public TKVRLocalSessionManager {
 public:
  explicit TStoreSession(TKVREngineManager& Engine) : TKVRLocalSessionManager(Engine, false, false) {}
  // These tests prepare no statements or procedures, so there is nothing for the two overrides to
  // free.
  void FreeCachedStatementManagers(std::u16string_view) override {}
  void FreeCachedProcedureManagers(std::u16string_view) override {}
};

class SessionStoreTest : public ::testing::Test {
 protected:
  TKVREngineManager Engine;
  TScratchFolder Folder;
  // Declared after the engine and the folder, so it is destroyed before both and can still close
  // its files.
  std::unique_ptr<TStoreSession> Session;
  std::vector<std::u16string> Status;
  std::vector<int32_t> Progress;
  // The number of progress reports after which the handler asks for a stop; 0 lets an operation
  // run to its end. The count is the size of Progress, so a test clears that list before setting
  // this.
  size_t StopAt = 0;

  void SetUp() override {
    Session = OpenTestSession<TStoreSession>(Engine, Folder);
    Session->SetOnStatusMessage([this](const std::u16string& Text) { Status.push_back(Text); });
    Session->SetProgressInterval(0);
    Session->SetOnProgress([this](int32_t Percent, bool& Continue) {
      Progress.push_back(Percent);
      if (StopAt != 0 && Progress.size() >= StopAt) Continue = false;
    });
    // The last argument is the folder, in lower case here, so StoreFolder takes "a" for the store
    // A. The remote store gets no folder.
    AddStore(*Session, u"A", u"a");
    AddStore(*Session, u"B", u"b");
    AddStore(*Session, u"Far", u"", stRemote);
    AddUser(*Session, u"Jo", u"pw");
    // Stores are visible to nobody but their owner and the administrators unless granted.
    for (const char16_t* Name : {u"A", u"B", u"Far"}) Store(Name)->RevokeAllPrivileges(Session->Config()->PublicRole());
  }

  void LoginAdmin() { Session->Login(u"Administrator", KVRDefaultAdminPassword); }
  void LoginJo() { Session->Login(u"Jo", u"pw"); }
  TKVRStore* Store(std::u16string_view Name) {
    // Naming the base class picks its lookup directly, past any version that the store list
    // defines itself.
    return static_cast<TKVRStore*>(Session->Config()->Stores().TKVRConfigObjects::FindByName(Name, true));
  }
  TKVRUser* User(std::u16string_view Name) {
    return static_cast<TKVRUser*>(Session->Config()->Users().FindByName(Name, true));
  }
  fs::path StoreFolder(const std::string& Name) { return fs::path(Folder.Path()) / Name; }
  // The error events of the log as "<function> <code>".
  std::vector<std::string> Errors() {
    // An entry reads like "38 401": the function that failed, then the error code. Events of other
    // categories, such as log-ins, are skipped.
    std::vector<std::string> Result;
    for (const auto& Event : ReadEvents(*Session))
      if (Event->Category() == lcError)
        Result.push_back(std::to_string(Event->FunctionCode()) + " " + std::to_string(Event->ErrorCode()));
    return Result;
  }
};

TEST_F(SessionStoreTest, OpenStoreChecksTheCallerAndLogsFailures) {
  // Nobody is logged in yet, so the call fails with 500 before the store is even considered.
  EXPECT_EQ(Raised([&] { Session->OpenStore(u"A", ltShared, false); }).second, 500);
  LoginJo();
  auto Missing = Raised([&] { Session->OpenStore(u"Nowhere", ltShared, false); });
  // A hidden store must give the same code and wording as a missing one, so that a caller without
  // privileges cannot learn that it exists.
  auto Hidden = Raised([&] { Session->OpenStore(u"A", ltShared, false); });
  EXPECT_EQ(Missing.second, 401);
  EXPECT_EQ(Utf8(Missing.first), "Kestrel Error #401 The store Nowhere does not exist in the configuration KVRConfig");
  EXPECT_EQ(Utf8(Hidden.first), "Kestrel Error #401 The store A does not exist in the configuration KVRConfig");
  EXPECT_EQ(Hidden.second, 401);
  // Handle 0 means that no manager was made for the store; the refused open must not leave one
  // behind.
  EXPECT_EQ(Store(u"A")->ManagerHandle(), 0);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"38 500", "38 401", "38 401"}));

  Store(u"A")->GrantPrivilege(Session->Config()->SystemUser(), User(u"Jo"), prSelect);
  TKVRStoreManager* M = Session->OpenStore(u"A", ltShared, false);
  // Store names ignore case, and a second open returns the manager already in use, which then
  // needs two closes.
  TKVRStoreManager* Again = Session->OpenStore(u"a", ltShared, false);
  EXPECT_EQ(M, Again);
  EXPECT_EQ(Store(u"A")->ManagerHandle(), M->Handle());
  // CloseStore sets the caller's pointer to null, even though the manager stays open for the first
  // use.
  Session->CloseStore(Again);
  EXPECT_EQ(Again, nullptr);
  EXPECT_TRUE(M->Opened());
  Session->CloseStore(M);
  // The manager is looked up again through the handle kept by the store, because CloseStore takes
  // the caller's pointer away. It is still registered after the last close and is merely no longer
  // open.
  TKVRStoreManager* Closed = Session->StoreManagers().FindObject(Store(u"A")->ManagerHandle()) == nullptr
                                 ? nullptr
                                 : static_cast<TKVRStoreManager*>(Session->StoreManagers().FindObject(Store(u"A")->ManagerHandle()));
  ASSERT_NE(Closed, nullptr);
  EXPECT_FALSE(Closed->Opened());
}

TEST_F(SessionStoreTest, ALocalOperationRefusesARemoteStoreBeforeMakingAManager) {
  LoginAdmin();
  auto [Message, Code] = Raised([&] { Session->OpenStore(u"Far", ltShared, true); });
  EXPECT_EQ(Code, 1306);
  EXPECT_EQ(Utf8(Message),
            "Kestrel Error #1306 Error with the store Far (A remote store cannot be the target of a local operation)");
  EXPECT_EQ(Store(u"Far")->ManagerHandle(), 0);
  // The only store manager is the temporary store's, opened with the session.
  int32_t Handle = 0;
  TKVRHandleObject* Object = nullptr;
  while (Session->StoreManagers().NextObject(Handle, Object)) EXPECT_EQ(Object, Session->TemporaryStoreManager());
  EXPECT_EQ(Errors(), (std::vector<std::string>{"38 1306"}));
}

TEST_F(SessionStoreTest, OpenDatabaseHidesDatabasesWithoutPrivileges) {
  // The public role loses its privileges on the database, so Jo has none and must get the same
  // message as for a missing one.
  AddDatabase(*Session, u"Sales", u"sales")->RevokeAllPrivileges(Session->Config()->PublicRole());
  LoginJo();
  auto Missing = Raised([&] { Session->OpenDatabase(u"Nowhere", ltShared); });
  auto Hidden = Raised([&] { Session->OpenDatabase(u"Sales", ltShared); });
  EXPECT_EQ(Hidden.second, 401);
  EXPECT_EQ(Utf8(Hidden.first), "Kestrel Error #401 The database Sales does not exist");
  EXPECT_EQ(Utf8(Missing.first), "Kestrel Error #401 The database Nowhere does not exist");
  EXPECT_EQ(Errors(), (std::vector<std::string>{"33 401", "33 401"}));
}

TEST_F(SessionStoreTest, DefaultStoresMustBeVisibleAndEmptyClears) {
  // Pairs each setter with its getter and the words used in the status text, so that one loop
  // checks all three settings.
  struct TSetter {
    void (TKVRLocalSessionManager::*Set)(std::u16string_view);
    const std::u16string& (TKVRLocalSessionManager::*Get)() const;
    std::string Setting;
  } Setters[] = {
      {&TKVRLocalSessionManager::SetBackupsStore, &TKVRLocalSessionManager::BackupsStore, "backups store"},
      {&TKVRLocalSessionManager::SetUpdatesStore, &TKVRLocalSessionManager::UpdatesStore, "updates store"},
      {&TKVRLocalSessionManager::SetFilesStore, &TKVRLocalSessionManager::FilesStore, "files store"},
  };
  Store(u"B")->GrantPrivilege(Session->Config()->SystemUser(), User(u"Jo"), prSelect);
  for (const TSetter& S : Setters) {
    // Jo is still logged in from the previous round, and the first assignment needs a session
    // without a user.
    Session->Logout();
    // Without a log-in no visibility is tested.
    ((*Session).*S.Set)(u"A");
    EXPECT_EQ(Utf8(((*Session).*S.Get)()), "A");
    LoginJo();
    Status.clear();
    // The lower-case name means the store already set, yet it is refused because Jo can see just
    // B. The old spelling "A" shows that the value was not touched.
    auto [Message, Code] = Raised([&] { ((*Session).*S.Set)(u"a"); });
    EXPECT_EQ(Code, 401) << S.Setting;
    EXPECT_EQ(Utf8(((*Session).*S.Get)()), "A") << S.Setting;
    EXPECT_TRUE(Status.empty());
    ((*Session).*S.Set)(u"B");
    EXPECT_EQ(Utf8(((*Session).*S.Get)()), "B");
    EXPECT_EQ(Status, (std::vector<std::u16string>{Utf8ToUtf16("The " + S.Setting + " setting was set successfully")}));
    ((*Session).*S.Set)(u"");
    EXPECT_EQ(Utf8(((*Session).*S.Get)()), "");
  }
  EXPECT_EQ(Raised([&] { Session->SetMigrator(u"NoSuchMigrator"); }).second, 401);
  EXPECT_EQ(Utf8(Session->Migrator()), "");
}

TEST_F(SessionStoreTest, CopiesBetweenStoresReportProgressAndStatus) {
  LoginAdmin();
  const std::string Data = PatternBytes(150000);
  WriteFileBytes(StoreFolder("a") / "big.bin", Data);
  WriteFileBytes(StoreFolder("a") / "empty.bin", "");

  Session->CopyStoreFile(u"A", u"big.bin", u"copy.bin", u"B");
  EXPECT_EQ(ReadFileBytes(StoreFolder("b") / "copy.bin"), Data);
  // The percentages fit pieces of 65536 bytes, rounded down: 65536 of 150000 is 43, 131072 is 87,
  // and the short last piece brings it to 100. One more 100 is reported at the end.
  EXPECT_EQ(Progress, (std::vector<int32_t>{0, 43, 87, 100, 100}));
  EXPECT_EQ(Status, (std::vector<std::u16string>{u"Copying the file big.bin in the store A...",
                                                 u"The file big.bin in the store A was copied successfully"}));
  // Both stores are closed again.
  EXPECT_FALSE(Store(u"A")->LockState().Contains(lsSharedLocked));
  EXPECT_FALSE(Store(u"B")->LockState().Contains(lsSharedLocked));

  Progress.clear();
  // A file without bytes must still produce a target and must not fail when a percentage is worked
  // out from a size of 0.
  Session->CopyStoreFile(u"A", u"empty.bin", u"empty.bin", u"B");
  EXPECT_TRUE(fs::exists(StoreFolder("b") / "empty.bin"));
  EXPECT_EQ(fs::file_size(StoreFolder("b") / "empty.bin"), 0u);

  // Stopped after the first piece: no target, the phase 1 message, no exception.
  Status.clear();
  Progress.clear();
  // The first report is 0 percent and the second comes after the first piece, so the handler stops
  // the copy at 43 percent.
  StopAt = 2;
  // Code 0 means that nothing was raised: a stop asked for by the handler is not an error.
  EXPECT_EQ(Raised([&] { Session->CopyStoreFile(u"A", u"big.bin", u"stopped.bin", u"B"); }).second, 0);
  EXPECT_FALSE(fs::exists(StoreFolder("b") / "stopped.bin"));
  EXPECT_EQ(Status.back(), u"The copy of the file big.bin in the store A did not complete");

  // Within one store no status is sent.
  StopAt = 0;
  Status.clear();
  Session->CopyStoreFile(u"A", u"big.bin", u"same.bin", u"a");
  Session->CopyStoreFile(u"A", u"big.bin", u"same2.bin", u"");
  EXPECT_EQ(ReadFileBytes(StoreFolder("a") / "same.bin"), Data);
  EXPECT_EQ(ReadFileBytes(StoreFolder("a") / "same2.bin"), Data);
  EXPECT_TRUE(Status.empty());
}

TEST_F(SessionStoreTest, FileOperationsNeedTheirStorePrivilege) {
  WriteFileBytes(StoreFolder("a") / "f.txt", "data");
  TKVRUser* System = Session->Config()->SystemUser();
  // Select makes both stores visible to Jo, so that the refusals below come from the one privilege
  // each case lacks and not from a hidden store.
  for (const char16_t* Name : {u"A", u"B"}) Store(Name)->GrantPrivilege(System, User(u"Jo"), prSelect);
  LoginJo();
  struct TCase {
    std::string Operation;
    int32_t Privilege;
    TKVRStore* Target;
    std::function<void()> Run;
    std::string Detail;
  } Cases[] = {
      {"copy", prCreate, Store(u"B"), [&] { Session->CopyStoreFile(u"A", u"f.txt", u"g.txt", u"B"); },
       "COPY FILE f.txt TO g.txt"},
      {"copy here", prCreate, Store(u"A"), [&] { Session->CopyStoreFile(u"A", u"f.txt", u"h.txt", u""); },
       "COPY FILE f.txt TO h.txt"},
      {"rename", prAlter, Store(u"A"), [&] { Session->RenameStoreFile(u"A", u"f.txt", u"r.txt"); },
       "RENAME FILE f.txt IN STORE A TO r.txt"},
      {"delete", prDrop, Store(u"A"), [&] { Session->DeleteStoreFile(u"A", u"r.txt"); }, "DELETE FILE r.txt"},
  };
  // Each operation is tried without its privilege, then granted it and run again. The order
  // matters: both copies read f.txt before the rename takes it away, and the delete needs the
  // r.txt that the rename made. A copy needs Create on the target store, so the first case grants
  // it on B and the second on A.
  for (TCase& C : Cases) {
    auto [Message, Code] = Raised(C.Run);
    EXPECT_EQ(Code, 503) << C.Operation;
    EXPECT_NE(Utf8(Message).find(C.Detail), std::string::npos) << Utf8(Message);
    C.Target->GrantPrivilege(System, User(u"Jo"), C.Privilege);
    EXPECT_EQ(Raised(C.Run).second, 0) << C.Operation;
  }
  EXPECT_TRUE(fs::exists(StoreFolder("b") / "g.txt"));
  EXPECT_TRUE(fs::exists(StoreFolder("a") / "h.txt"));
  EXPECT_FALSE(fs::exists(StoreFolder("a") / "f.txt"));
  EXPECT_FALSE(fs::exists(StoreFolder("a") / "r.txt"));
}

TEST_F(SessionStoreTest, RenameAndDeleteReportTheirPhases) {
  LoginAdmin();
  WriteFileBytes(StoreFolder("a") / "f.txt", "data");
  Session->RenameStoreFile(u"A", u"f.txt", u"g.txt");
  // A failed rename both raises an error and sends the phase 1 text, unlike a stopped copy, which
  // sends the text alone.
  auto [Message, Code] = Raised([&] { Session->RenameStoreFile(u"A", u"missing.txt", u"x.txt"); });
  EXPECT_NE(Code, 0);
  Session->DeleteStoreFile(u"A", u"g.txt");
  EXPECT_EQ(Status, (std::vector<std::u16string>{
                        u"Renaming the file f.txt in the store A...",
                        u"The file f.txt in the store A was renamed successfully",
                        u"Renaming the file missing.txt in the store A...",
                        u"The rename of the file missing.txt in the store A did not complete",
                        u"Deleting the file g.txt in the store A...",
                        u"The file g.txt in the store A was deleted successfully",
                    }));
  // Names that leave the store are refused before any store opens.
  EXPECT_EQ(Raised([&] { Session->DeleteStoreFile(u"A", u"../S.KVRCfg"); }).second, 1306);
  // The source x was never written, so code 1306 shows that the target name is checked before the
  // source is looked for.
  EXPECT_EQ(Raised([&] { Session->CopyStoreFile(u"A", u"x", u"../../y", u"B"); }).second, 1306);
}

TEST_F(SessionStoreTest, ClosingTheSessionFreesItsStoreManagers) {
  LoginAdmin();
  TKVRStoreManager* M = Session->OpenStore(u"A", ltShared, false);
  // The second use is never closed, so the session has to free the manager whatever its use count.
  // The pointer from the first open must not be touched after Close.
  Session->OpenStore(u"A", ltShared, false);
  EXPECT_TRUE(M->Opened());
  Session->Close();
  int32_t Handle = 0;
  TKVRHandleObject* Object = nullptr;
  EXPECT_FALSE(Session->StoreManagers().NextObject(Handle, Object));
}

}  // namespace
}  // namespace kvr
