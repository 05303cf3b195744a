// Configuration definition statements run through a real session: jobs, stores, users, roles,
// databases and modules created, altered, dropped and renamed, with the configuration file checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "engine/catalog/kvrconfig.h"
#include "engine/local/kvrconfigddl.h"
#include "kvrddl_fixtures.h"

namespace kvr::test {
namespace {

class ConfigDDLTest : public DDLTest {
 protected:
  // The database "D" is in the configuration file, as every database a statement sees would be.
  void SetUp() override {
    Engine.Open();
    Session = std::make_unique<TTestSession>(Engine);
    Session->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Session->Open(u"host:1", u"S", u"");
    Session->SetManagerMaker(std::make_unique<TDDLMaker>());
    Session->SetStatementCacheSize(0);
    Database = Session->GetDatabaseManager(AddDatabase(*Session, u"D", u"D", false, true));
    Database->Open(ltShared);
    Session->Login(u"Administrator", KVRDefaultAdminPassword);
  }
  TKVRConfig& Config() { return *Session->Config(); }
  TKVRJob& Job(std::u16string_view Name) { return static_cast<TKVRJob&>(*Config().Jobs().FindByName(Name, true)); }
  TKVRStore& Store(std::u16string_view Name) {
    return static_cast<TKVRStore&>(*Config().Stores().FindByName(Name, true));
  }
  std::string ConfigFile() { return Folder.Path() + "/" + Utf8(Session->ConfigManager()->FileName()); }
  // Another session of the same engine over the same configuration, logged in as UserName.
  std::unique_ptr<TTestSession> OtherSession(std::u16string_view UserName, std::u16string_view Password) {
    auto Other = std::make_unique<TTestSession>(Engine);
    Other->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Other->Open(u"host:2", u"S2", u"");
    Other->Login(UserName, Password);
    return Other;
  }
};

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> FolderBytes(const std::string& Path) {
  std::map<std::string, std::string> Result;
  for (const auto& Entry : std::filesystem::directory_iterator(Path))
    if (Entry.is_regular_file()) Result[Entry.path().filename().string()] = FileBytes(Entry.path().string());
  return Result;
}

std::u16string JobSQL(std::u16string_view Verb, std::u16string_view Schedule) {
  return std::u16string(Verb) + u" JOB J RUN AS \"Administrator\" FROM DATE '2026-01-01' TO DATE '2026-12-31' " +
         std::u16string(Schedule) + u" BETWEEN TIME '08:00:00' AND TIME '17:00:00' CATEGORY 'Nightly' BEGIN END";
}

struct TScheduleCase {
  const char16_t* Schedule;
  int32_t RunType;
  int32_t Interval;
  const char16_t* Days;
  int32_t DayNumber;
  int32_t DayOfMonth;
  int32_t DayOfWeek;
  const char16_t* Months;
};

constexpr const char16_t* AllDays = u"Mon, Tue, Wed, Thu, Fri, Sat, Sun";

TEST_F(ConfigDDLTest, JobSchedulesSetExactlyTheFieldsTheirRunTypeUses) {
  const TScheduleCase Cases[] = {
      {u"ONCE", 0, 0, u"", 0, 0, 0, u""},
      {u"DAILY", 1, 0, AllDays, 0, 0, 0, u""},
      {u"DAILY ON Tue", 1, 0, u"Tue", 0, 0, 0, u""},
      {u"WEEKLY ON Mon, Wed", 2, 0, u"Mon, Wed", 0, 0, 0, u""},
      {u"MONTHLY ON LAST Fri OF Jan, Jul", 3, 0, u"", 0, 5, 5, u"Jan, Jul"},
      {u"MONTHLY ON FIRST Mon OF Dec", 3, 0, u"", 0, 1, 1, u"Dec"},
      {u"MONTHLY ON DAY 15 OF Feb", 3, 0, u"", 15, 0, 0, u"Feb"},
      {u"EVERY 2 DAYS", 4, 2, u"", 0, 0, 0, u""},
      {u"EVERY 3 WEEKS ON Sun", 5, 3, u"Sun", 0, 0, 0, u""},
      {u"HOURLY", 6, 0, AllDays, 0, 0, 0, u""},
      {u"EVERY 4 HOURS", 7, 4, AllDays, 0, 0, 0, u""},
      {u"EVERY 15 MINUTES ON Sat", 8, 15, u"Sat", 0, 0, 0, u""},
      {u"AT SERVER START", 9, 0, u"", 0, 0, 0, u""},
  };
  for (const TScheduleCase& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.Schedule));
    Run(JobSQL(u"CREATE", Case.Schedule));
    TKVRJob& Made = Job(u"J");
    EXPECT_EQ(Made.RunType(), Case.RunType);
    EXPECT_EQ(Made.Interval(), Case.Interval);
    EXPECT_EQ(Utf8(Made.DayNames()), Utf8(Case.Days));
    EXPECT_EQ(Made.DayNumber(), Case.DayNumber);
    EXPECT_EQ(Made.DayOfMonth(), Case.DayOfMonth);
    EXPECT_EQ(Made.DayOfWeek(), Case.DayOfWeek);
    EXPECT_EQ(Utf8(Made.MonthNames()), Utf8(Case.Months));
    EXPECT_EQ(Utf8(Made.RunCategory()), "Nightly");
    EXPECT_EQ(Utf8(Made.RunUserName()), "Administrator");
    EXPECT_EQ(Utf8(Made.Definition().Expression()).rfind("JOB \"J\"\r\n", 0), 0u);
    Run(u"DROP JOB J");
    EXPECT_EQ(Config().Jobs().FindByName(u"J", false), nullptr);
  }
}

TEST_F(ConfigDDLTest, AlterJobClearsEveryScheduleFieldTheNewScheduleDoesNotSet) {
  Run(JobSQL(u"CREATE", u"MONTHLY ON LAST Fri OF Jan, Jul"));
  Run(JobSQL(u"ALTER", u"EVERY 2 DAYS"));
  TKVRJob& Altered = Job(u"J");
  EXPECT_EQ(Altered.RunType(), 4);
  EXPECT_EQ(Altered.Interval(), 2);
  EXPECT_EQ(Altered.DayOfMonth(), 0);
  EXPECT_EQ(Altered.DayOfWeek(), 0);
  EXPECT_EQ(Utf8(Altered.MonthNames()), "");
  EXPECT_EQ(Utf8(Altered.DayNames()), "");
  // The change reached the file: another session reads it.
  auto Other = OtherSession(u"Administrator", KVRDefaultAdminPassword);
  auto& Seen = static_cast<TKVRJob&>(*Other->Config()->Jobs().FindByName(u"J", true));
  EXPECT_EQ(Seen.RunType(), 4);
  EXPECT_EQ(Seen.DayOfMonth(), 0);
}

TEST_F(ConfigDDLTest, AJobRunningAsAMissingUserIsRefusedAndNothingIsWritten) {
  const std::string Before = FileBytes(ConfigFile());
  auto [Message, Code] = RunError(u"CREATE JOB J RUN AS Nobody FROM DATE '2026-01-01' TO DATE '2026-12-31' ONCE "
                                  u"BETWEEN TIME '08:00:00' AND TIME '17:00:00' BEGIN END");
  EXPECT_EQ(Code, 401);
  EXPECT_EQ(Config().Jobs().FindByName(u"J", false), nullptr);
  EXPECT_EQ(FileBytes(ConfigFile()), Before);
}

struct TStoreCase {
  const char16_t* Clauses;
  bool Encrypted;
  const char16_t* EncryptionPassword;
  const char16_t* Signature;
  int32_t Compression;
  int32_t Timeout;
  bool Ping;
  int32_t PingInterval;
};

TEST_F(ConfigDDLTest, RemoteStoresTakeTheDefaultsOfTheClausesTheyLeaveOut) {
  const TStoreCase Cases[] = {
      {u"", false, u"brightcanal", u"KestrelEngine", 6, 180, false, 30},
      {u"PING 5", false, u"brightcanal", u"KestrelEngine", 6, 180, true, 10},
      {u"PING 10", false, u"brightcanal", u"KestrelEngine", 6, 180, true, 10},
      {u"PING 45", false, u"brightcanal", u"KestrelEngine", 6, 180, true, 45},
      {u"ENCRYPTION PASSWORD 'x'", false, u"x", u"KestrelEngine", 6, 180, false, 30},
      {u"SIGNATURE 'sig' ENCRYPTED WITH PASSWORD 'y' COMPRESSION 3 TIMEOUT 20", true, u"y", u"sig", 3, 20, false, 30},
  };
  for (const TStoreCase& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.Clauses));
    Run(u"CREATE STORE S AS REMOTE ADDRESS '10.0.0.1' PORT 12010 USER Admin PASSWORD 'pw' STORE Far " +
        std::u16string(Case.Clauses) + u" DESCRIPTION 'remote'");
    TKVRStore& Made = Store(u"S");
    EXPECT_EQ(Made.StoreType(), 2);
    EXPECT_EQ(Utf8(Made.Address()), "10.0.0.1");
    EXPECT_EQ(Made.Port(), 12010);
    EXPECT_EQ(Utf8(Made.UserName()), "Admin");
    EXPECT_EQ(Utf8(Made.Password()), "pw");
    EXPECT_EQ(Utf8(Made.RemoteStore()), "Far");
    EXPECT_EQ(Made.Encrypted(), Case.Encrypted);
    EXPECT_EQ(Utf8(Made.EncryptionPassword()), Utf8(Case.EncryptionPassword));
    EXPECT_EQ(Utf8(Made.Signature()), Utf8(Case.Signature));
    EXPECT_EQ(Made.Compression(), Case.Compression);
    EXPECT_EQ(Made.Timeout(), Case.Timeout);
    EXPECT_EQ(Made.Ping(), Case.Ping);
    EXPECT_EQ(Made.PingInterval(), Case.PingInterval);
    EXPECT_EQ(Utf8(Made.Description()), "remote");
    Run(u"DROP STORE S");
    EXPECT_EQ(Config().Stores().FindByName(u"S", false), nullptr);
  }
}

TEST_F(ConfigDDLTest, AlterStoreAsRemoteKeepsTheSettingsItDoesNotName) {
  Run(u"CREATE STORE S AS REMOTE ADDRESS '10.0.0.1' PORT 12010 USER Admin PASSWORD 'pw' STORE Far "
      u"SIGNATURE 'sig' ENCRYPTED WITH PASSWORD 'secret' COMPRESSION 3 TIMEOUT 20 PING 40");
  Run(u"ALTER STORE S AS REMOTE HOST 'far.example' SERVICE 'kvr' USER Admin PASSWORD 'pw2' STORE Far");
  TKVRStore& Altered = Store(u"S");
  EXPECT_EQ(Utf8(Altered.HostName()), "far.example");
  EXPECT_EQ(Utf8(Altered.Address()), "");
  EXPECT_EQ(Utf8(Altered.Service()), "kvr");
  EXPECT_EQ(Altered.Port(), 0);
  EXPECT_EQ(Utf8(Altered.Password()), "pw2");
  EXPECT_TRUE(Altered.Encrypted());
  EXPECT_EQ(Utf8(Altered.EncryptionPassword()), "secret");
  EXPECT_EQ(Utf8(Altered.Signature()), "sig");
  EXPECT_EQ(Altered.Compression(), 3);
  EXPECT_EQ(Altered.Timeout(), 20);
  EXPECT_TRUE(Altered.Ping());
  EXPECT_EQ(Altered.PingInterval(), 40);
}

TEST_F(ConfigDDLTest, ANewUserHoldsPublicAndCanLogInAtOnce) {
  Run(u"CREATE USER Jo PASSWORD 'pw' DESCRIPTION 'new'");
  auto& Jo = static_cast<TKVRUser&>(*Config().Users().FindByName(u"Jo", true));
  EXPECT_TRUE(Jo.HasBeenGrantedRole(Config().PublicRole()));
  EXPECT_GT(Jo.LockSlot(), 0);
  auto Other = OtherSession(u"Jo", u"pw");
  EXPECT_EQ(Utf8(Other->GetEffectiveUserName()), "Jo");
}

TEST_F(ConfigDDLTest, AUserWhoIsNoAdministratorMayAlterOnlyHimself) {
  Run(u"CREATE USER Jo PASSWORD 'pw'");
  Session->Logout();
  Session->Login(u"Jo", u"pw");
  Run(u"ALTER USER jo PASSWORD 'changed'");
  const struct {
    const char16_t* SQL;
    int32_t Code;
  } Refused[] = {
      {u"ALTER USER Administrator PASSWORD 'x'", 502},
      {u"CREATE USER Al PASSWORD 'x'", 502},
      {u"DROP USER Administrator", 502},
      {u"RENAME USER Jo TO Joe", 502},
      {u"CREATE ROLE R", 502},
  };
  for (const auto& Case : Refused) {
    SCOPED_TRACE(Utf8(Case.SQL));
    EXPECT_EQ(RunError(Case.SQL).second, Case.Code);
  }
  Session->Logout();
  auto Other = OtherSession(u"Jo", u"changed");
  EXPECT_EQ(Utf8(Other->GetEffectiveUserName()), "Jo");
}

TEST_F(ConfigDDLTest, SystemObjectsCannotBeDroppedOrRenamed) {
  const struct {
    const char16_t* SQL;
    const char* Text;
  } Cases[] = {
      {u"DROP ROLE Administrators",
       "This operation cannot be performed on the system role Administrators or any privileges granted to it"},
      {u"DROP ROLE Public", "system role Public"},
      {u"DROP USER System", "system user System"},
      {u"RENAME ROLE Public TO Everyone", "system role Public"},
      {u"DROP DATABASE Configuration", "system database Configuration"},
      {u"DROP WORD GENERATOR \"Default\"", "system word generator Default"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.SQL));
    auto [Message, Code] = RunError(Case.SQL);
    EXPECT_EQ(Code, 200);
    EXPECT_NE(Utf8(Message).find(Case.Text), std::string::npos) << Utf8(Message);
  }
  EXPECT_NE(Config().Roles().FindByName(u"Administrators", false), nullptr);
}

TEST_F(ConfigDDLTest, DropUserLoggedInInAnotherProcessIsRefusedWithTheLockError) {
  Run(u"CREATE USER Jo PASSWORD 'pw'");
  const std::string Path = Folder.Path();
  TChildProcess Child([&Path](TChildProcess& Parent) {
    TKVREngineManager ChildEngine;
    ChildEngine.Open();
    TTestSession ChildSession(ChildEngine);
    ChildSession.Settings().SetConfigPath(Utf8ToUtf16(Path + "/"));
    ChildSession.Open(u"host:9", u"C", u"");
    ChildSession.Login(u"Jo", u"pw");
    Parent.Send('r');
    Parent.Receive();
    return 0;
  });
  ASSERT_EQ(Child.Receive(), 'r');
  EXPECT_EQ(RunError(u"DROP USER Jo").second, 300);
  EXPECT_NE(Config().Users().FindByName(u"Jo", false), nullptr);
  Child.Send('q');
  EXPECT_EQ(Child.Wait(), 0);
  Run(u"DROP USER Jo");
  EXPECT_EQ(Config().Users().FindByName(u"Jo", false), nullptr);
}

TEST_F(ConfigDDLTest, RenameToAnExistingNameLeavesTheConfigurationFileAsItWas) {
  Run(u"CREATE DATABASE E PATH 'E' DESCRIPTION 'second'");
  const std::string Before = FileBytes(ConfigFile());
  auto [Message, Code] = RunError(u"RENAME DATABASE D TO E");
  EXPECT_EQ(Code, 400);
  EXPECT_EQ(FileBytes(ConfigFile()), Before);
  EXPECT_NE(Config().Databases().FindByName(u"D", false), nullptr);
  Run(u"RENAME DATABASE E TO F");
  EXPECT_EQ(Config().Databases().FindByName(u"E", false), nullptr);
  EXPECT_EQ(Utf8(Config().Databases().FindByName(u"F", true)->InternalName()), "F");
}

TEST_F(ConfigDDLTest, CreateDatabaseInMemoryHasAnEmptyPathAndAlterOfItsDescriptionChangesOnlyTheConfiguration) {
  Run(u"CREATE DATABASE M IN MEMORY ENCRYPTED CATALOG");
  auto* Made = FindDatabase(*Session, u"M");
  EXPECT_TRUE(Made->InMemory());
  EXPECT_EQ(Utf8(Made->Path()), "");
  EXPECT_TRUE(Made->EncryptedCatalog());
  EXPECT_EQ(Made->Owner(), Session->CurrentUser());

  const auto Files = FolderBytes(DatabaseFolder());
  ASSERT_FALSE(Files.empty());
  Run(u"ALTER DATABASE D PATH 'D' DESCRIPTION 'changed'");
  EXPECT_EQ(Utf8(FindDatabase(*Session, u"D")->Description()), "changed");
  EXPECT_EQ(FolderBytes(DatabaseFolder()), Files);
}

TEST_F(ConfigDDLTest, DropDatabaseInUseKeepsItsFilesAndItsEntry) {
  Run(u"CREATE DATABASE E PATH 'E'");
  TKVRDatabaseManager* Opened = Session->OpenDatabase(u"E", ltShared);
  Session->CloseDatabase(Opened);
  const std::string EFolder = Folder.Path() + "/E";
  ASSERT_TRUE(std::filesystem::exists(EFolder));

  auto Other = OtherSession(u"Administrator", KVRDefaultAdminPassword);
  TKVRDatabaseManager* Held = Other->OpenDatabase(u"E", ltShared);
  EXPECT_EQ(RunError(u"DROP DATABASE E").second, 300);
  EXPECT_TRUE(std::filesystem::exists(EFolder));
  EXPECT_NE(Config().Databases().FindByName(u"E", false), nullptr);
  Other->CloseDatabase(Held);

  Run(u"DROP DATABASE E");
  EXPECT_FALSE(std::filesystem::exists(EFolder));
  EXPECT_EQ(Config().Databases().FindByName(u"E", false), nullptr);
}

TEST_F(ConfigDDLTest, DropDatabaseKeepContentsLeavesTheFiles) {
  Run(u"CREATE DATABASE E PATH 'E'");
  TKVRDatabaseManager* Opened = Session->OpenDatabase(u"E", ltShared);
  Session->CloseDatabase(Opened);
  Run(u"DROP DATABASE E KEEP CONTENTS");
  EXPECT_TRUE(std::filesystem::exists(Folder.Path() + "/E"));
  EXPECT_EQ(Config().Databases().FindByName(u"E", false), nullptr);
}

TEST_F(ConfigDDLTest, ModulesWhoseLibraryCannotServeAreRefusedAndAlterationsCancelled) {
  const std::u16string Good = Utf8ToUtf16(std::string(KVR_TEST_MODULE_DIR) + "/kvrtestmodule_ansi.so");
  const std::u16string Plain = Utf8ToUtf16(std::string(KVR_TEST_MODULE_DIR) + "/kvrtestmodule_plain.so");
  const std::u16string Missing = Utf8ToUtf16(Folder.Path() + "/none.so");

  auto [Message, Code] = RunError(u"CREATE MODULE M PATH '" + Missing + u"'");
  EXPECT_EQ(Code, 202);
  EXPECT_NE(Message.find(u"An error occurred with the module M (The module " + Missing + u" does not exist)"),
            std::u16string::npos)
      << Utf8(Message);
  EXPECT_EQ(Config().Modules().FindByName(u"M", false), nullptr);

  Run(u"CREATE MODULE M PATH '" + Good + u"' DESCRIPTION 'tests'");
  auto [PlainMessage, PlainCode] = RunError(u"ALTER MODULE M PATH '" + Plain + u"'");
  EXPECT_EQ(PlainCode, 202);
  EXPECT_NE(PlainMessage.find(u"(The module " + Plain + u" is not a valid Kestrel module)"), std::u16string::npos)
      << Utf8(PlainMessage);
  auto* Kept = static_cast<TKVRModule*>(Config().Modules().FindByName(u"M", true));
  EXPECT_EQ(Utf8(Kept->Path()), Utf8(Good));
  // The failures are logged under ALTER MODULE's and CREATE MODULE's codes.
  const auto Logged = Errors();
  EXPECT_NE(std::find(Logged.begin(), Logged.end(), "20 202"), Logged.end());
  EXPECT_NE(std::find(Logged.begin(), Logged.end(), "21 202"), Logged.end());
}

}  // namespace
}  // namespace kvr::test
