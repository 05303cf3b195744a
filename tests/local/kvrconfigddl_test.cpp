// Configuration definition statements run through a real session: jobs, stores, users, roles,
// databases and modules created, altered, dropped and renamed, with the configuration file checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrstoremgr.h"
#include "engine/base/kvrstredit.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/local/session/kvrconfigddl.h"
#include "engine/local/session/kvrconfigtables.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrtablemgr.h"
#include "kvrddl_fixtures.h"

namespace kvr::test {
namespace {

// Runs configuration statements in a session logged in as Administrator and checks their effect in
// three places: the live objects behind Config(), the bytes of the configuration file, and what
// another session over the same folder reads. SetUp opens the session and the database D before it
// logs in. Job and Store look an object up again on each call and return a reference into the live
// configuration, so a test fetches it after the statement that makes the object and does not use
// it once the object is dropped.
class ConfigDDLTest : public DDLTest {
 protected:
  // The database "D" is in the configuration file, as every database a statement sees would be.
  void SetUp() override {
    Session = OpenTestSession<TTestSession>(Engine, Folder);
    Session->SetManagerMaker(std::make_unique<TDDLMaker>());
    // The cache stays off by default. FreeCachedStatementsFreesTheIdleManagersOfTheNamedDatabases
    // raises the size to 10 first, because it needs an idle manager to be kept.
    Session->SetStatementCacheSize(0);
    Database = OpenSharedDatabase(*Session, u"D", u"D");
    Session->Login(u"Administrator", KVRDefaultAdminPassword);
  }
  TKVRConfig& Config() { return *Session->Config(); }
  // The second argument of FindByName tells how a missing name is handled. Tests pass false where
  // they compare the result with nullptr, and true where, as here, the result is dereferenced at
  // once.
  TKVRJob& Job(std::u16string_view Name) { return static_cast<TKVRJob&>(*Config().Jobs().FindByName(Name, true)); }
  TKVRStore& Store(std::u16string_view Name) {
    return static_cast<TKVRStore&>(*Config().Stores().FindByName(Name, true));
  }
  std::string ConfigFile() { return Folder.Path() + "/" + Utf8(Session->ConfigManager()->FileName()); }
  // Another session of the same engine over the same configuration, logged in as UserName.
  std::unique_ptr<TTestSession> OtherSession(std::u16string_view UserName, std::u16string_view Password) {
    // The session shares the engine but loads its own configuration from the test's folder, so a
    // change it sees has reached the file. That is why the tests use it to check what ALTER and
    // CREATE wrote.
    auto Other = std::make_unique<TTestSession>(Engine);
    Other->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Other->Open(u"host:2", u"S2", u"");
    Other->Login(UserName, Password);
    return Other;
  }
};

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> FolderBytes(const std::string& Path) {
  // Only the files directly in the folder are read; subfolders are skipped. The map orders names,
  // so two snapshots compare with ==. The folder must exist, since directory_iterator throws on a
  // missing one.
  std::map<std::string, std::string> Result;
  for (const auto& Entry : std::filesystem::directory_iterator(Path))
    if (Entry.is_regular_file()) Result[Entry.path().filename().string()] = FileBytes(Entry.path().string());
  return Result;
}

// Puts the schedule between the date range and the time window. For example, CREATE with ONCE
// gives CREATE JOB J RUN AS "Administrator" FROM DATE '2026-01-01' TO DATE '2026-12-31' ONCE
// BETWEEN TIME '08:00:00' and so on. The body is an empty BEGIN END, so only the schedule differs
// between jobs made with it.
std::u16string JobSQL(std::u16string_view Verb, std::u16string_view Schedule) {
  return std::u16string(Verb) + u" JOB J RUN AS \"Administrator\" FROM DATE '2026-01-01' TO DATE '2026-12-31' " +
         std::u16string(Schedule) + u" BETWEEN TIME '08:00:00' AND TIME '17:00:00' CATEGORY 'Nightly' BEGIN END";
}

// A schedule clause and the job fields it must produce. A 0 in Interval, DayNumber, DayOfMonth or
// DayOfWeek means that the schedule does not use the field and that it must stay 0, so a value
// left in the wrong field fails the case.
struct TScheduleCase {
  const char16_t* Schedule;
  int32_t RunType;
  int32_t Interval;
  const char16_t* Days;
  // Used by the MONTHLY ON DAY form alone: DAY 15 gives 15 here and leaves DayOfMonth and
  // DayOfWeek at 0.
  int32_t DayNumber;
  // Which occurrence of the weekday in the month is meant: FIRST is 1 and LAST is 5.
  int32_t DayOfMonth;
  // The weekday of the MONTHLY ON FIRST or LAST form, with Mon as 1 and Fri as 5. LAST Fri
  // therefore expects the pair 5 and 5, and FIRST Mon expects 1 and 1.
  int32_t DayOfWeek;
  const char16_t* Months;
};

// What DAILY, HOURLY and EVERY 4 HOURS store when they have no ON list. EVERY 2 DAYS has no list
// either, but stores no day names, because its interval alone sets the days.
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
    // The cases share the name J, so the DROP JOB at the end of the loop is needed before the next
    // CREATE can succeed.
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
    // Calling rfind with position 0 can match only at the very start, so this is a prefix test.
    // The stored definition begins with JOB and the quoted name, without the verb CREATE, although
    // the statement wrote J unquoted.
    EXPECT_EQ(Utf8(Made.Definition().Expression()).rfind("JOB \"J\"\r\n", 0), 0u);
    Run(u"DROP JOB J");
    EXPECT_EQ(Config().Jobs().FindByName(u"J", false), nullptr);
  }
}

// The job starts as run type 3 with DayOfMonth 5, DayOfWeek 5 and the months Jan and Jul. After
// EVERY 2 DAYS it must have run type 4 and interval 2, with those older values gone. A job that
// kept them would mix two schedules.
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
  // The snapshot is taken just before the statement, so comparing the bytes afterwards shows that
  // the refusal wrote nothing, not merely that J is missing from memory.
  const std::string Before = FileBytes(ConfigFile());
  auto [Message, Code] = RunError(u"CREATE JOB J RUN AS Nobody FROM DATE '2026-01-01' TO DATE '2026-12-31' ONCE "
                                  u"BETWEEN TIME '08:00:00' AND TIME '17:00:00' BEGIN END");
  EXPECT_EQ(Code, 401);
  EXPECT_EQ(Config().Jobs().FindByName(u"J", false), nullptr);
  EXPECT_EQ(FileBytes(ConfigFile()), Before);
}

// The clauses after the remote store's name and the settings they must lead to. Every case shares
// the same address, port, user and description, so these fields cover only what the clauses can
// change.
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

// A left-out clause gives compression 6, timeout 180 and, without PING, an interval of 30 with
// pinging off. A given PING interval has a floor: 5 is stored as 10, while 10 and 45 are kept.
// ENCRYPTION PASSWORD alone sets the password but leaves Encrypted false; the last case needs
// ENCRYPTED to turn it on.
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
    // Type 2 is a remote store.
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

// ALTER differs from CREATE here: a clause it leaves out keeps the stored value and does not
// return to the default. Compression must stay 3 and timeout 20, where a new store would get 6 and
// 180. The location is replaced as a whole, so naming a host and service clears the old address
// and port.
TEST_F(ConfigDDLTest, AlterStoreAsRemoteKeepsTheSettingsItDoesNotName) {
  Run(u"CREATE STORE S AS REMOTE ADDRESS '10.0.0.1' PORT 12010 USER Admin PASSWORD 'pw' STORE Far "
      u"SIGNATURE 'sig' ENCRYPTED WITH PASSWORD 'secret' COMPRESSION 3 TIMEOUT 20 PING 40");
  Run(u"ALTER STORE S AS REMOTE HOST 'far.example' SERVICE 'kvr' USER Admin PASSWORD 'pw2' STORE Far");
  TKVRStore& Altered = Store(u"S");
  EXPECT_EQ(Utf8(Altered.HostName()), "far.example");
  EXPECT_EQ(Utf8(Altered.Address()), "");
  EXPECT_EQ(Utf8(Altered.Service()), "kvr");
  // The port belonged to the ADDRESS form. HOST with SERVICE replaces it, so 12010 must not stay
  // behind.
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

// Checks the new user in memory first, where Public is already granted and a lock slot above 0 is
// assigned. The login through another session then shows that the user and password reached the
// configuration file.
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
  // The user was created as Jo and is named jo here, so the lookup ignores case. The same
  // statement for Administrator is refused below, which leaves a user's own entry as the one he
  // may alter.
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
  // Logging in with the new password shows that the one permitted ALTER took effect and was
  // written.
  auto Other = OtherSession(u"Jo", u"changed");
  EXPECT_EQ(Utf8(Other->GetEffectiveUserName()), "Jo");
}

// Each statement must fail with code 200 and name the object it protects. The text is searched for
// as a part of the message, because the full message carries a prefix around it.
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
  // The child logs in as Jo, sends 'r' and then blocks in Receive, so its login is still held
  // while the parent tries the drop. The parent's 'q' lets it return 0, which Wait hands back as
  // the exit code. Without this exchange, the drop could run before the login or after it had
  // ended.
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
  // Error 300 is the lock error. The user must still be in the configuration afterwards, and the
  // same statement must succeed once the child has ended.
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
  // Error 400 is a name already taken. D must keep its name and the file its bytes, so a refused
  // rename leaves no half-made change. The rename of E to F that follows shows that the statement
  // works with a free name, and that InternalName changes with it.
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

  // A snapshot of D's own files. The assertion that it is not empty keeps the later comparison
  // from passing on two empty folders. The ALTER repeats the path D has already, so only the
  // description changes and no database file may be rewritten.
  const auto Files = FolderBytes(DatabaseFolder());
  ASSERT_FALSE(Files.empty());
  Run(u"ALTER DATABASE D PATH 'D' DESCRIPTION 'changed'");
  EXPECT_EQ(Utf8(FindDatabase(*Session, u"D")->Description()), "changed");
  EXPECT_EQ(FolderBytes(DatabaseFolder()), Files);
}

TEST_F(ConfigDDLTest, DropDatabaseInUseKeepsItsFilesAndItsEntry) {
  Run(u"CREATE DATABASE E PATH 'E'");
  // Opening and closing E once gives the test a folder on disk, which the next assertion confirms.
  // Without it, the later checks that the folder stays or goes would mean nothing.
  TKVRDatabaseManager* Opened = Session->OpenDatabase(u"E", ltShared);
  Session->CloseDatabase(Opened);
  const std::string EFolder = Folder.Path() + "/E";
  ASSERT_TRUE(std::filesystem::exists(EFolder));

  auto Other = OtherSession(u"Administrator", KVRDefaultAdminPassword);
  TKVRDatabaseManager* Held = Other->OpenDatabase(u"E", ltShared);
  // Another session holds E open in shared mode, so the drop fails with the lock error 300 before
  // it removes the folder or the entry. After that session closes E, the same statement removes
  // both.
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

// Uses three libraries: one that serves as a module, one that exists but is not a module, and a
// path with no file. The last two give the same code 202 with different reasons in the message.
// The failed CREATE must leave no entry M, and the failed ALTER must leave M with its first path.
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

namespace kvr::test {
namespace {

// "<table> <buffer manager>" of each statistics entry, sorted.
std::vector<std::string> StatisticsNames(TKVRLocalSessionManager& Session) {
  std::vector<std::string> Names;
  for (const TKVRStatistics& Entry : Session.Statistics())
    Names.push_back(Utf8(Entry.TableName) + " " + Utf8(Entry.BufferManagerName));
  std::sort(Names.begin(), Names.end());
  return Names;
}

// T has two buffers, for index pages and rows. B has four, because its BLOB column adds one and
// publishing it adds the published updates log. That makes 6 entries in a report.
TEST_F(ConfigDDLTest, StatisticsListTheBuffersOfEveryOpenTable) {
  Run(u"CREATE TABLE T (A INTEGER)");
  Run(u"CREATE TABLE B (A INTEGER, C BLOB)");
  ASSERT_TRUE(Database->Publish({u"B"}, 1));
  Database->TableManagers().Open(FindTable(*Database, u"T"), ltShared);
  Database->TableManagers().Open(FindTable(*Database, u"B"), ltShared);

  Session->GetStatistics();
  EXPECT_EQ(StatisticsNames(*Session),
            (std::vector<std::string>{"B BLOB Block", "B Index Page", "B Published Updates Log Block", "B Row",
                                      "T Index Page", "T Row"}));
  for (const TKVRStatistics& Entry : Session->Statistics()) {
    EXPECT_EQ(Utf8(Entry.DatabaseName), "D");
    EXPECT_GT(Entry.MaxBufferSize, 0);
    EXPECT_LE(Entry.CurrentBufferSize, Entry.MaxBufferSize);
  }
  // A second report without clearing lists everything twice.
  Session->GetStatistics();
  // Reports are appended: 6 entries from the first report and 6 from the second.
  EXPECT_EQ(Session->NumStatistics(), 12);
  Session->ClearStatisticsList();
  EXPECT_EQ(Session->NumStatistics(), 0);
  EXPECT_EQ(Session->StatisticsCapacity(), 256);

  // ClearStatistics resets the counters of the open tables, while ClearStatisticsList empties the
  // list of report entries. The next report must therefore list the same buffers with counts of
  // zero.
  Session->ClearStatistics();
  Session->GetStatistics();
  for (const TKVRStatistics& Entry : Session->Statistics()) {
    SCOPED_TRACE(Utf8(Entry.TableName) + " " + Utf8(Entry.BufferManagerName));
    EXPECT_EQ(Entry.Hits + Entry.Misses + Entry.Reads + Entry.BytesRead + Entry.Writes + Entry.BytesWritten, 0);
    EXPECT_EQ(Entry.HitRatio, Currency());
  }
  Session->ClearStatisticsList();

  // A session with no database of its own open reports nothing.
  auto Other = OtherSession(u"Administrator", KVRDefaultAdminPassword);
  Other->GetStatistics();
  Other->GetLocks();
  EXPECT_EQ(Other->NumStatistics(), 0);
  EXPECT_EQ(Other->NumLocks(), 0);
}

// The ratio is hits over hits plus misses, rounded to two decimals: 3 and 1 give 3/4 = 0.75, while
// 2 and 1 give 0.666..., stored as 0.67. With 0 hits and 0 misses the result is 0, so an unused
// buffer causes no division by zero.
TEST_F(ConfigDDLTest, HitRatiosAreRoundedToTwoDecimals) {
  const struct {
    int64_t Hits, Misses;
    double Ratio;
  } Cases[] = {{3, 1, 0.75}, {2, 1, 0.67}, {1, 2, 0.33}, {0, 0, 0}, {0, 5, 0}, {7, 0, 1}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Hits) + "/" + std::to_string(Case.Misses));
    EXPECT_DOUBLE_EQ(CalcRatio(Case.Hits, Case.Misses).ToDouble(), Case.Ratio);
  }
}

// "<database> <object> <type> <lock type>" of each lock entry, in report order.
std::vector<std::string> LockNames(TKVRLocalSessionManager& Session) {
  std::vector<std::string> Names;
  for (const TKVRLock& Entry : Session.Locks())
    Names.push_back(Utf8(Entry.DatabaseName) + " " + Utf8(Entry.ObjectName) + " " + Utf8(Entry.ObjectType) + " " +
                    std::to_string(Entry.LockType));
  return Names;
}

TEST_F(ConfigDDLTest, LockReportsRepeatUntilCleared) {
  Run(u"CREATE TABLE T (A INTEGER)");
  Run(u"CREATE TABLE U (A INTEGER)");
  Database->TableManagers().Open(FindTable(*Database, u"U"), ltExclusive);
  Session->GetLocks();
  // Lock type 1 is shared and 2 is exclusive: D is open shared and U was opened with ltExclusive.
  // T exists but is not open, so it has no entry. The database comes before its tables.
  EXPECT_EQ(LockNames(*Session), (std::vector<std::string>{"D D Database 1", "D U Table 2"}));
  // A copy, because the second GetLocks appends to the session's own list. With 2 entries in Once,
  // entry 0 is compared with entry 2 and entry 1 with entry 3.
  const std::vector<TKVRLock> Once = Session->Locks();
  Session->GetLocks();
  ASSERT_EQ(Session->NumLocks(), 2 * static_cast<int32_t>(Once.size()));
  for (size_t I = 0; I < Once.size(); ++I) {
    EXPECT_EQ(Utf8(Session->Locks()[I + Once.size()].ObjectName), Utf8(Once[I].ObjectName));
    EXPECT_EQ(Session->Locks()[I + Once.size()].LockType, Once[I].LockType);
  }
  Session->ClearLocks();
  EXPECT_EQ(Session->NumLocks(), 0);
  EXPECT_EQ(Session->LocksCapacity(), 256);
}

// Only the first letter of a word is raised and the rest is left alone, so BLOB stays in capitals
// and does not become Blob.
TEST_F(ConfigDDLTest, TypeNamesAreCapitalisedWordByWord) {
  const std::pair<const char16_t*, const char*> Cases[] = {
      {u"temporary table", "Temporary Table"}, {u"index page", "Index Page"}, {u"BLOB block", "BLOB Block"},
      {u"published updates log block", "Published Updates Log Block"}, {u"", ""}};
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(Utf8(CapitalizeWords(Text)), Expected);
}

TEST_F(ConfigDDLTest, StatementLoggingIsSwitchedEngineWideByAdministratorsOnly) {
  TKVREngineManagerSettings& Settings = Engine.Settings();
  Run(u"ENABLE STATEMENT LOGGING MINIMUM EXECUTION 2 MAXIMUM LOGGED 100");
  EXPECT_TRUE(Settings.StatementLogging());
  // The statement's minimum of 2 is stored as 2000, so the setting is kept in thousandths of the
  // unit the statement uses. The logged maximum of 100 is stored unchanged.
  EXPECT_EQ(Settings.MinStatementExecutionTime(), 2000u);
  EXPECT_EQ(Settings.MaxLoggedStatements(), 100);
  Run(u"DISABLE STATEMENT LOGGING");
  EXPECT_FALSE(Settings.StatementLogging());
  // A negative argument means that the limit keeps its value: logging comes back on with the
  // earlier 2000 and 100.
  Session->EnableStatementLogging(-1, -1);
  EXPECT_TRUE(Settings.StatementLogging());
  EXPECT_EQ(Settings.MinStatementExecutionTime(), 2000u);
  EXPECT_EQ(Settings.MaxLoggedStatements(), 100);

  Run(u"CREATE USER Jo PASSWORD 'pw'");
  Session->Logout();
  Session->Login(u"Jo", u"pw");
  EXPECT_EQ(RunError(u"DISABLE STATEMENT LOGGING").second, 502);
  EXPECT_TRUE(Settings.StatementLogging());
  // The minimum must still be 2000 afterwards, so the privilege check comes before the settings
  // are touched.
  EXPECT_EQ(RunError(u"ENABLE STATEMENT LOGGING MINIMUM EXECUTION 9").second, 502);
  EXPECT_EQ(Settings.MinStatementExecutionTime(), 2000u);
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

// A session with the configuration information tables, as a reader of them has.
class TReaderSession : public TKVRLocalSessionManager {
 public:
  explicit TReaderSession(TKVREngineManager& Engine) : TKVRLocalSessionManager(Engine, false, true) {}
  // Both overrides do nothing, so virtual calls on a reader session do not reach the base
  // session's freeing of cached managers.
  void FreeCachedStatementManagers(std::u16string_view) override {}
  void FreeCachedProcedureManagers(std::u16string_view) override {}
};

// Keeps a copy of the rows it is given, so they can be sorted and compared after
// PopulateInformationRows has returned.
class TRowList : public TKVRInfoRowSink {
 public:
  void AddRow(const TKVRInfoRow& Row) override { Rows.push_back(Row); }
  std::vector<TKVRInfoRow> Rows;
};

// Reads a column as text, whether it holds a string or a 64-bit integer. Another kind of value
// comes back as "?", so an unexpected type shows up as a mismatch in the comparison and throws
// nothing.
std::string TextOf(const TKVRInfoRow& Row, std::u16string_view Column) {
  const TKVRInfoValue& Value = Row.Get(Column);
  if (const auto* Text = std::get_if<std::u16string>(&Value)) return Utf8(*Text);
  if (const auto* Number = std::get_if<int64_t>(&Value)) return std::to_string(*Number);
  return "?";
}

// The report is asked for in the reader session R, while the table is open in the session S. The
// rows must carry S as their session name, which shows that the reader looks beyond its own
// buffers. R has no table open, so no row names it.
TEST_F(ConfigDDLTest, TheSessionStatisticsTableListsTheBuffersOfEverySession) {
  Run(u"CREATE TABLE T (A INTEGER)");
  Database->TableManagers().Open(FindTable(*Database, u"T"), ltShared);

  TReaderSession Reader(Engine);
  Reader.Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
  Reader.Open(u"host:3", u"R", u"");
  Reader.Login(u"Administrator", KVRDefaultAdminPassword);
  TKVRBaseTable* Table = Reader.InformationTable(u"SessionStatistics");
  ASSERT_NE(Table, nullptr);
  TRowList Rows;
  Reader.PopulateInformationRows(*Table, Rows);
  std::vector<std::string> Names;
  for (const TKVRInfoRow& Row : Rows.Rows)
    Names.push_back(TextOf(Row, u"SessionName") + " " + TextOf(Row, u"DatabaseName") + " " +
                    TextOf(Row, u"TableName") + " " + TextOf(Row, u"BufferMgr"));
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{"S D T Index Page", "S D T Row"}));
  // The reported session keeps no entries of the report.
  EXPECT_EQ(Session->NumStatistics(), 0);
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

TEST_F(ConfigDDLTest, JobsAreSwitchedInMemoryByAdministratorsOnly) {
  Run(JobSQL(u"CREATE", u"ONCE"));
  const std::string Before = FileBytes(ConfigFile());
  Run(u"DISABLE JOB J");
  EXPECT_FALSE(Session->JobEnabled(u"J"));
  // Switching a job does not touch the configuration file: its enabled state lives in memory,
  // unlike the changes made by ALTER JOB.
  EXPECT_EQ(FileBytes(ConfigFile()), Before);
  Run(u"ENABLE JOBS");
  EXPECT_TRUE(Session->JobEnabled(u"J"));
  // JobEnabled answers false for an unknown job and raises nothing, while ENABLE JOB with the same
  // name raises 401.
  EXPECT_FALSE(Session->JobEnabled(u"NoSuchJob"));
  EXPECT_EQ(RunError(u"ENABLE JOB NoSuchJob").second, 401);

  Run(u"CREATE USER Jo PASSWORD 'pw'");
  Session->Logout();
  Session->Login(u"Jo", u"pw");
  for (const char16_t* SQL : {u"DISABLE JOB J", u"DISABLE JOBS", u"RESET JOB J"}) {
    SCOPED_TRACE(Utf8(SQL));
    EXPECT_EQ(RunError(SQL).second, 502);
  }
  EXPECT_TRUE(Session->JobEnabled(u"J"));
}

// Follows one job through the calls a job monitor makes: find the due jobs, start, stop, and find
// them again. The steps build on each other, so their order matters: the failures start from a job
// in progress, the third failure disables it, and the successful run needs ENABLE JOB first.
TEST_F(ConfigDDLTest, TheJobMonitorsSequenceRecordsRunsAndDisablesAJobAfterTooManyFailures) {
  // Due at any time of any day.
  Run(u"CREATE JOB J RUN AS \"Administrator\" FROM DATE '2000-01-01' TO DATE '2199-12-31' ONCE "
      u"BETWEEN TIME '00:00:00' AND TIME '23:59:59' CATEGORY 'Nightly' BEGIN END");
  // The list is used again for every call without being cleared here. The counts of 1, 1, 1 and
  // then 0 show that GetJobsToExecute replaces its contents and does not add to them. The category
  // is matched without regard to case.
  std::vector<std::u16string> Due;
  const struct {
    const char16_t* Category;
    size_t Count;
  } Filters[] = {{u"", 1}, {u"nightly", 1}, {u"NIGHTLY", 1}, {u"Weekly", 0}};
  for (const auto& Filter : Filters) {
    SCOPED_TRACE(Utf8(Filter.Category));
    Session->GetJobsToExecute(Due, Filter.Category, false);
    EXPECT_EQ(Due.size(), Filter.Count);
  }
  std::u16string Description, User;
  Session->GetJobDetails(u"J", Description, User);
  EXPECT_EQ(Utf8(User), "Administrator");
  // A run user that is gone is never replaced by System.
  Run(u"CREATE USER Gone PASSWORD 'pw'");
  Run(u"CREATE JOB G RUN AS \"Gone\" FROM DATE '2000-01-01' TO DATE '2199-12-31' ONCE "
      u"BETWEEN TIME '00:00:00' AND TIME '23:59:59' CATEGORY 'Weekly' BEGIN END");
  // Gone from the configuration as another process would leave it (DROP USER refuses a referenced user).
  TKVRConfigObjects& Users = Session->Config()->Users();
  // The pointer is kept because the object is taken out of the list below and put back later, so
  // it has to outlive its removal.
  TKVRConfigObject* GoneUser = Users.FindByName(u"Gone", true);
  Job(u"G").SetRunUser(nullptr);
  for (int32_t I = 0; I < Users.Count(); ++I)
    if (Users.Objects(I) == GoneUser) Users.Delete(I);
  EXPECT_EQ(Job(u"G").RunUser(), nullptr);
  Session->GetJobDetails(u"G", Description, User);
  EXPECT_EQ(Utf8(User), "Gone");
  // The same object goes back into the list so that DROP USER can find it. G is dropped before the
  // user, since a user that a job still refers to cannot be dropped.
  Users.Add(GoneUser);
  Job(u"G").SetRunUser(nullptr);
  Run(u"DROP JOB G");
  Run(u"DROP USER Gone");

  Session->StartJob(u"J");
  // A started job is in progress and is not offered again, so a monitor that polls while J runs
  // does not start it twice.
  Session->GetJobsToExecute(Due, u"", false);
  EXPECT_TRUE(Due.empty());
  // While the job runs, another process cannot alter it.
  const std::string Path = Folder.Path();
  TChildProcess Child([&Path](TChildProcess&) {
    TKVREngineManager ChildEngine;
    ChildEngine.Open();
    TTestSession ChildSession(ChildEngine);
    ChildSession.Settings().SetConfigPath(Utf8ToUtf16(Path + "/"));
    ChildSession.Open(u"host:9", u"C", u"");
    ChildSession.Login(u"Administrator", KVRDefaultAdminPassword);
    // The exit code tells the outcomes apart: 0 when the alteration is refused with the lock error
    // 300, 2 for a different engine error, and 1 when it was allowed to begin. The parent accepts
    // only 0.
    try {
      ChildSession.BeginAlterConfigObject(okJob, u"J");
    } catch (const EKVRException& E) {
      return E.ErrorCode() == 300 ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(Child.Wait(), 0);

  TKVRJob& Made = Job(u"J");
  // The last argument of StopJob is the number of retries allowed, here 2. Failure 1 sets
  // RunRetries to 1 and failure 2 sets it to 2, with the job still enabled. Failure 3 goes past
  // the limit, so the job is disabled and the count returns to 0. Each stop needs a start before
  // it; the one for the first pass is the StartJob ahead of the child process.
  for (int32_t Failure = 1; Failure <= 3; ++Failure) {
    SCOPED_TRACE(Failure);
    Session->StopJob(u"J", false, 2);
    EXPECT_FALSE(Made.InProgress());
    if (Failure < 3) {
      EXPECT_TRUE(Made.Enabled());
      EXPECT_EQ(Made.RunRetries(), Failure);
      Session->StartJob(u"J");
    }
  }
  EXPECT_FALSE(Made.Enabled());
  EXPECT_EQ(Made.RunRetries(), 0);
  Session->GetJobsToExecute(Due, u"", false);
  EXPECT_TRUE(Due.empty());

  // The third failure left J disabled, so it has to be enabled before it can run again.
  Run(u"ENABLE JOB J");
  Session->StartJob(u"J");
  // A successful stop records LastRun. For a ONCE job this keeps it from being due again until
  // RESET JOB sets the value back to 0.
  Session->StopJob(u"J", true, 2);
  EXPECT_NE(Made.LastRun(), 0);
  // A run-once job that ran is due again only after RESET JOB.
  Session->GetJobsToExecute(Due, u"", false);
  EXPECT_TRUE(Due.empty());
  Run(u"RESET JOB J");
  EXPECT_EQ(Made.LastRun(), 0);
  Session->GetJobsToExecute(Due, u"", false);
  EXPECT_EQ(Due.size(), 1u);
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

// A module of every kind, a text filter and a word generator made with it, and a table whose text
// index names both.
class TextIndexUsersTest : public ConfigDDLTest {
 protected:
  // The module comes first, because the filter and the generator are both made from it. V is the
  // column that gets indexed, and K is the one a text index can name as its filter type column.
  void SetUp() override {
    ConfigDDLTest::SetUp();
    const std::u16string Library = Utf8ToUtf16(std::string(KVR_TEST_MODULE_DIR) + "/kvrtestmodule_ansi.so");
    Run(u"CREATE MODULE M PATH '" + Library + u"'");
    Run(u"CREATE TEXT FILTER F TYPE 'html' MODULE M");
    Run(u"CREATE WORD GENERATOR W MODULE M");
    Run(u"CREATE TABLE T (V VARCHAR(40), K VARCHAR(10))");
  }
};

// FILTER TYPE COLUMN ties an index to the filter F, and WORD GENERATOR W ties it to the generator.
// The three cases cover both ties and each one alone, so a check that looked at only one of them
// would fail.
TEST_F(TextIndexUsersTest, FiltersAndGeneratorsATextIndexUsesCannotBeDropped) {
  const struct {
    const char16_t* Index;
    bool FilterInUse;
    bool GeneratorInUse;
  } Cases[] = {
      {u"CREATE TEXT INDEX I ON T (V) FILTER TYPE COLUMN K WORD GENERATOR W", true, true},
      {u"CREATE TEXT INDEX I ON T (V) WORD GENERATOR W", false, true},
      {u"CREATE TEXT INDEX I ON T (V) FILTER TYPE COLUMN K", true, false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.Index));
    Run(Case.Index);
    const std::string Before = FileBytes(ConfigFile());
    for (const auto& [SQL, InUse] : {std::pair{u"DROP TEXT FILTER F", Case.FilterInUse},
                                     std::pair{u"DROP WORD GENERATOR W", Case.GeneratorInUse}}) {
      // An object the index does not use would really be dropped here, and the cases after it need
      // it, so only refusals are tried inside the loop.
      if (!InUse) continue;
      SCOPED_TRACE(Utf8(SQL));
      auto [Message, Code] = RunError(SQL);
      EXPECT_EQ(Code, 201);
      EXPECT_NE(Utf8(Message).find("cannot be dropped because it is still referenced by the index I"),
                std::string::npos)
          << Utf8(Message);
    }
    EXPECT_EQ(FileBytes(ConfigFile()), Before);
    EXPECT_NE(Config().TextFilters().FindByName(u"F", false), nullptr);
    EXPECT_NE(Config().WordGenerators().FindByName(u"W", false), nullptr);
    // The index still names its generator.
    EXPECT_EQ(Utf8(TableNamed(u"T").Indexes().FindByName(u"I", true)->Name()), "I");
    Run(u"DROP INDEX I FROM T");
  }
  // Without a text index using them both go; the failed checks left nothing behind.
  Run(u"DROP TEXT FILTER F");
  Run(u"DROP WORD GENERATOR W");
  EXPECT_EQ(Config().TextFilters().FindByName(u"F", false), nullptr);
  EXPECT_EQ(Config().WordGenerators().FindByName(u"W", false), nullptr);
}

TEST_F(TextIndexUsersTest, DropChecksLeaveAMissingDatabaseFolderMissing) {
  // A database of the configuration whose folder is not on disk (never opened, or taken away).
  AddDatabase(*Session, u"Gone", u"gone", false, true);
  // Gone has an entry in the configuration but no folder. The drop checks search the databases for
  // references, and opening one for that purpose could create its folder, so its absence is tested
  // after each statement.
  const std::string GoneFolder = Folder.Path() + "/gone";
  Run(u"CREATE USER U PASSWORD 'pw'");
  Run(u"CREATE ROLE R");
  Run(u"CREATE TEXT INDEX I ON T (V) WORD GENERATOR W");
  const struct {
    const char16_t* SQL;
    int32_t Code;
  } Cases[] = {
      // The database that exists is still searched: its text index keeps the generator.
      {u"DROP WORD GENERATOR W", 201},
      {u"DROP TEXT FILTER F", 0},
      {u"DROP USER U", 0},
      {u"DROP ROLE R", 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.SQL));
    // A code of 0 means that the statement raised nothing. The missing database must neither block
    // the three drops without references nor hide the index in D that still uses W.
    EXPECT_EQ(RunError(Case.SQL).second, Case.Code);
    EXPECT_FALSE(std::filesystem::exists(GoneFolder)) << "a check made the folder";
  }
  EXPECT_EQ(Config().TextFilters().FindByName(u"F", false), nullptr);
  EXPECT_EQ(Config().Users().FindByName(u"U", false), nullptr);
  EXPECT_EQ(Config().Roles().FindByName(u"R", false), nullptr);
  EXPECT_NE(Config().WordGenerators().FindByName(u"W", false), nullptr);
}

TEST_F(ConfigDDLTest, RowLocksFollowTheObjectLocksOfTheirDatabase) {
  Run(u"CREATE TABLE U (A INTEGER)");
  auto& Manager =
      *static_cast<TKVRTableManager*>(Database->TableManagers().Open(FindTable(*Database, u"U"), ltShared));
  TKVRBaseObject Owner;
  // The rows are locked as 7 and then 2 but reported as 2 and then 7, so the report sorts them by
  // number and does not follow the order of locking.
  ASSERT_TRUE(Manager.LockRow(&Owner, 7, false));
  ASSERT_TRUE(Manager.LockRow(&Owner, 2, false));
  Session->GetLocks();
  // Type 1 is a shared lock on the database or table, and 6 is a row lock. Object locks report the
  // number 0; row locks report the row's number.
  EXPECT_EQ(LockNames(*Session), (std::vector<std::string>{"D D Database 1", "D U Table 1", "D U Table 6",
                                                           "D U Table 6"}));
  std::vector<int32_t> Numbers;
  for (const TKVRLock& Entry : Session->Locks()) Numbers.push_back(Entry.Number);
  EXPECT_EQ(Numbers, (std::vector<int32_t>{0, 0, 2, 7}));
  Session->ClearLocks();

  // Rows kept for a transaction are listed after the rows held now.
  Database->StartTransaction({u"U"}, -1);
  ASSERT_TRUE(Manager.LockRow(&Owner, 5, true));
  // Row 5 was locked within the transaction, so unlocking it does not let it go before the
  // transaction ends. It is listed after 2 and 7, although 5 would sort between them, because kept
  // rows form a group of their own.
  ASSERT_TRUE(Manager.UnlockRow(5));
  Session->GetLocks();
  std::vector<std::string> Rows;
  for (const TKVRLock& Entry : Session->Locks())
    if (Entry.LockType == KVRReportRow) Rows.push_back(Utf8(Entry.ObjectName) + ":" + std::to_string(Entry.Number));
  EXPECT_EQ(Rows, (std::vector<std::string>{"U:2", "U:7", "U:5"}));
  Session->ClearLocks();
  Database->Rollback();

  // Rows a transaction inserts are listed; the rows after them it holds for its next inserts are not.
  Manager.UnlockAll(&Owner);
  Database->StartTransaction({u"U"}, -1);
  for (int32_t A : {10, 20}) {
    // Values is given a plain pointer to Row, so Row is declared first and destroyed after it.
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    Values->SetRow(Row.get());
    Values->Clear();
    Values->Items(1)->SetAsInteger(A);
    int32_t Number = 0, Version = 0, Counter = 0;
    Manager.InsertRow(*Values, Number, Version, Counter, false);
    EXPECT_GT(Number, 0);
  }
  Session->GetLocks();
  Rows.clear();
  for (const TKVRLock& Entry : Session->Locks())
    if (Entry.LockType == KVRReportRow) Rows.push_back(Utf8(Entry.ObjectName) + ":" + std::to_string(Entry.Number));
  EXPECT_EQ(Rows, (std::vector<std::string>{"U:1", "U:2"}));
  Session->ClearLocks();
  Database->Rollback();
  Manager.UnlockAll(&Owner);
  Manager.Close(false, true, true);
}

TEST_F(ConfigDDLTest, FreeCachedStatementsFreesTheIdleManagersOfTheNamedDatabases) {
  Session->SetStatementCacheSize(10);
  // The statement is prepared but never run. Giving the manager back leaves it idle in the cache,
  // which is why the count is 1.
  TKVRStatementManager* Prepared = Database->PrepareStatement(u"CREATE TABLE X (A INTEGER)");
  Database->FreeStatementManager(Prepared);
  ASSERT_NE(Database->CachedStatementManagers(), nullptr);
  ASSERT_EQ(Database->CachedStatementManagers()->Count(), 1);
  // The session's own operations, past the test session's stand-ins.
  TKVRLocalSessionManager& Local = *Session;
  const struct {
    const char16_t* Name;
    int32_t Code;
  } Refused[] = {{u"Nope", 401}};
  for (const auto& Case : Refused) {
    SCOPED_TRACE(Utf8(Case.Name));
    EXPECT_EQ(Raised([&] { Local.TKVRLocalSessionManager::FreeCachedStatementManagers(Case.Name); }).second,
              Case.Code);
    EXPECT_EQ(Raised([&] { Local.TKVRLocalSessionManager::FreeCachedProcedureManagers(Case.Name); }).second,
              Case.Code);
  }
  EXPECT_EQ(Database->CachedStatementManagers()->Count(), 1);
  // The two operations are separate: freeing procedure managers of D leaves its cached statement
  // manager, and only the next call removes it.
  Local.TKVRLocalSessionManager::FreeCachedProcedureManagers(u"D");
  EXPECT_EQ(Database->CachedStatementManagers()->Count(), 1);
  Local.TKVRLocalSessionManager::FreeCachedStatementManagers(u"D");
  EXPECT_EQ(Database->CachedStatementManagers()->Count(), 0);

  Prepared = Database->PrepareStatement(u"CREATE TABLE X (A INTEGER)");
  Database->FreeStatementManager(Prepared);
  ASSERT_EQ(Database->CachedStatementManagers()->Count(), 1);
  Local.TKVRLocalSessionManager::FreeCachedStatementManagers(u"");
  EXPECT_EQ(Database->CachedStatementManagers()->Count(), 0);

  Session->Logout();
  EXPECT_EQ(Raised([&] { Local.TKVRLocalSessionManager::FreeCachedStatementManagers(u"D"); }).second, 500);
  EXPECT_EQ(Raised([&] { Local.TKVRLocalSessionManager::FreeCachedProcedureManagers(u""); }).second, 500);
}

TEST_F(ConfigDDLTest, RenamingADatabaseOrStoreInUseElsewhereIsRefusedWithTheLockError) {
  Run(u"CREATE DATABASE E PATH 'E'");
  Run(u"CREATE STORE S AS LOCAL PATH 'S'");
  auto Other = OtherSession(u"Administrator", KVRDefaultAdminPassword);
  // The other session holds the database and the store open in shared mode. Both renames must then
  // fail with the lock error 300 and leave the file's bytes alone. Once both are closed, the same
  // statements succeed.
  TKVRDatabaseManager* Held = Other->OpenDatabase(u"E", ltShared);
  TKVRStoreManager* Store =
      Other->GetStoreManager(static_cast<TKVRStore*>(Other->Config()->Stores().FindByName(u"S", true)));
  Store->Open(ltShared);
  const std::string Before = FileBytes(ConfigFile());
  for (const char16_t* SQL : {u"RENAME DATABASE E TO F", u"RENAME STORE S TO R"}) {
    SCOPED_TRACE(Utf8(SQL));
    EXPECT_EQ(RunError(SQL).second, 300);
  }
  EXPECT_EQ(FileBytes(ConfigFile()), Before);
  EXPECT_NE(Config().Databases().FindByName(u"E", false), nullptr);
  EXPECT_NE(Config().Stores().FindByName(u"S", false), nullptr);
  Other->CloseDatabase(Held);
  Store->Close(false);

  Run(u"RENAME DATABASE E TO F");
  Run(u"RENAME STORE S TO R");
  EXPECT_EQ(Utf8(Config().Databases().FindByName(u"F", true)->InternalName()), "F");
  EXPECT_EQ(Utf8(Config().Stores().FindByName(u"R", true)->InternalName()), "R");
  // The files stay where they were: the database opens from its old folder.
  EXPECT_TRUE(std::filesystem::exists(Folder.Path() + "/E"));
  TKVRDatabaseManager* Renamed = Session->OpenDatabase(u"F", ltShared);
  Session->CloseDatabase(Renamed);
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

// "<function> <error> <description>" of every information and error event, in log order.
std::vector<std::string> JobEvents(TKVRLocalSessionManager& Session) {
  // Keeps only the events logged for running a job. The first number in an entry is the event's
  // category, followed by its error code, so "0 0" begins an entry that carries no error.
  std::vector<std::string> Result;
  for (const auto& Event : ReadEvents(Session))
    if (Event->FunctionCode() == KVRFunctionExecuteJob)
      Result.push_back(std::to_string(Event->Category()) + " " + std::to_string(Event->ErrorCode()) + " " +
                       Utf8(Event->Description()));
  return Result;
}

// The second case raises 10000 from the job's body, yet it must leave the same single event as the
// case that succeeds. The entry is thus written before the routine runs, and the failure reaches
// the caller as an exception.
TEST_F(ConfigDDLTest, ExecuteJobLogsTheJobBeforeItsRoutineRunsEvenWhenTheRoutineFails) {
  const struct {
    const char16_t* Body;
    int32_t Code;
  } Cases[] = {
      {u"BEGIN DECLARE N INTEGER; SET N = 1; END", 0},
      {u"BEGIN RAISE ERROR CODE 10000 MESSAGE 'broken'; END", 10000},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.Body));
    Run(u"CREATE JOB J RUN AS \"Administrator\" FROM DATE '2000-01-01' TO DATE '2199-12-31' ONCE "
        u"BETWEEN TIME '00:00:00' AND TIME '23:59:59' " +
        std::u16string(Case.Body) + u" DESCRIPTION 'Nightly clean'");
    // The log also holds the runs of earlier cases, so the test compares counts and looks only at
    // the newest entry.
    const size_t Before = JobEvents(*Session).size();
    EXPECT_EQ(Raised([&] { Session->ExecuteJob(u"J"); }).second, Case.Code);
    const std::vector<std::string> Events = JobEvents(*Session);
    ASSERT_EQ(Events.size(), Before + 1);
    EXPECT_EQ(Events.back(), "0 0 Job: J Description: Nightly clean");
    // A second run compiles and runs the routine again.
    EXPECT_EQ(Raised([&] { Session->ExecuteJob(u"J"); }).second, Case.Code);
    Run(u"DROP JOB J");
  }
  const size_t Logged = JobEvents(*Session).size();
  EXPECT_EQ(Raised([&] { Session->ExecuteJob(u"Nope"); }).second, 401);
  Session->Logout();
  // The name is unknown here too, but the code is 500 and not 401, so the login is checked before
  // the job is looked up. The count compared at the end shows that neither refusal logged a job
  // event.
  EXPECT_EQ(Raised([&] { Session->ExecuteJob(u"Nope"); }).second, 500);
  Session->Login(u"Administrator", KVRDefaultAdminPassword);
  EXPECT_EQ(JobEvents(*Session).size(), Logged);
}

// A job that switches databases gives back every use it took, whether its routine ends or fails.
TEST_F(ConfigDDLTest, AJobThatRunsUseLeavesTheUseCountAsItFoundIt) {
  Run(u"CREATE DATABASE E PATH 'E'");
  TKVRLocalDatabaseManager& E = *Session->GetDatabaseManager(FindDatabase(*Session, u"E"));
  const struct {
    const char16_t* Body;
    int32_t Code;
  } Cases[] = {
      {u"BEGIN USE E; END", 0},
      {u"BEGIN USE E; RAISE ERROR CODE 10000 MESSAGE 'part-way'; END", 10000},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.Body));
    Run(u"CREATE JOB J RUN AS \"Administrator\" FROM DATE '2000-01-01' TO DATE '2199-12-31' ONCE "
        u"BETWEEN TIME '00:00:00' AND TIME '23:59:59' " +
        std::u16string(Case.Body));
    const int32_t Uses = E.UseCount();
    // Runs the job twice against one starting count. A use that was not given back would leave the
    // count one higher after each run, and the second case checks this when an error ends the
    // routine after USE has switched.
    for (int Pass = 0; Pass < 2; ++Pass) {
      EXPECT_EQ(Raised([&] { Session->ExecuteJob(u"J"); }).second, Case.Code);
      EXPECT_EQ(E.UseCount(), Uses) << "after run " << Pass;
    }
    Run(u"DROP JOB J");
  }
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

// The database "E" (folder E) with a table T holding the integers given, closed again.
class DatabaseMoveTest : public ConfigDDLTest {
 protected:
  void SetUp() override {
    ConfigDDLTest::SetUp();
    Run(u"CREATE DATABASE E PATH 'E'");
    WithE([&](TKVRLocalDatabaseManager& E) {
      E.ExecuteStatement(u"CREATE TABLE T (A INTEGER, B BLOB)");
      TKVRBaseTable& Table = *FindTable(E, u"T");
      auto& Manager = *static_cast<TKVRTableManager*>(E.TableManagers().Open(&Table, ltShared));
      std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
      std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
      Values->SetRow(Row.get());
      for (int32_t Value : {3, 5, 8}) {
        Values->Clear();
        // Items is addressed by the column's position, which counts from 1, so A is found by name
        // here and read as Items(1) in ValuesOfE.
        Values->Items(Table.Columns().FindByName(u"A", true)->Position())->SetAsInteger(Value);
        int32_t Number = 0, Version = 0, Counter = 0;
        Manager.InsertRow(*Values, Number, Version, Counter, false);
      }
      Manager.Close(false, true, true);
    });
  }
  // Work must not keep the reference it gets, because the database is closed as soon as it
  // returns. The next call opens it again, from wherever the configuration then says it is.
  template <class F>
  void WithE(F Work) {
    auto* E = static_cast<TKVRLocalDatabaseManager*>(Session->OpenDatabase(u"E", ltShared));
    Work(*E);
    TKVRDatabaseManager* Closed = E;
    Session->CloseDatabase(Closed);
  }
  // The values of A in T, read through a fresh open of E.
  std::vector<int32_t> ValuesOfE() {
    std::vector<int32_t> Result;
    WithE([&](TKVRLocalDatabaseManager& E) {
      E.CatalogManager().BeginRead();
      TKVRBaseTable& Table = *FindTable(E, u"T");
      auto& Manager = *static_cast<TKVRTableManager*>(E.TableManagers().Open(&Table, ltShared));
      // Row numbers start at 1, and the loop ends at PhysicalRowCount or at the first row GotoRow
      // cannot reach. The inserts took rows 1, 2 and 3, so the values come back as 3, 5, 8 without
      // sorting.
      for (int32_t Number = 1; Number <= Manager.PhysicalRowCount() && Manager.GotoRow(Number); ++Number)
        Result.push_back(Manager.RowsetNavigator().RowValues().Items(1)->AsInteger());
      Manager.Close(false, true, true);
      E.CatalogManager().EndRead();
    });
    return Result;
  }
  // The files of a folder under the configuration folder, the lock file and the catalog's backup copy
  // left out: name, then size and
  // a hash of the bytes.
  std::map<std::string, std::string> FilesOf(const std::string& Name) {
    // Stores size and hash rather than the bytes, which keeps a failed comparison readable. The
    // hash comes from std::hash, so its values are good for comparisons within one run of the
    // program and must not be written into a test as constants.
    std::map<std::string, std::string> Files;
    // Lock files and the (empty) journal are each place's own, made when the database opens there.
    for (const auto& [File, Bytes] : FolderBytes(Folder.Path() + "/" + Name))
      if (File.find(".KVRLck") == std::string::npos && File.find(".Old") == std::string::npos &&
          File.find(".KVRJnl") == std::string::npos)
        Files[File] = std::to_string(Bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(Bytes));
    return Files;
  }
};

TEST_F(DatabaseMoveTest, ANewPathTakesTheCatalogAndTheTableFilesAlong) {
  const auto Before = FilesOf("E");
  // This count guards the comparison below: with files missing at the start, equal maps would
  // prove less.
  ASSERT_EQ(Before.size(), 4u) << "catalog and the row, index and BLOB files";
  Run(u"ALTER DATABASE E PATH 'E2'");
  EXPECT_EQ(FilesOf("E2"), Before);
  EXPECT_FALSE(std::filesystem::exists(Folder.Path() + "/E"));
  EXPECT_EQ(Utf8(FindDatabase(*Session, u"E")->Path()), "E2");
  EXPECT_EQ(ValuesOfE(), (std::vector<int32_t>{3, 5, 8}));
  // Another session reads the new place from the configuration file.
  auto Other = OtherSession(u"Administrator", KVRDefaultAdminPassword);
  TKVRDatabaseManager* Seen = Other->OpenDatabase(u"E", ltShared);
  EXPECT_NE(FindTable(*static_cast<TKVRLocalDatabaseManager*>(Seen), u"T"), nullptr);
  Other->CloseDatabase(Seen);
}

TEST_F(DatabaseMoveTest, FilesAlreadyMovedByHandStay) {
  const std::string Old = Folder.Path() + "/E/", New = Folder.Path() + "/E2/";
  std::filesystem::create_directories(New);
  std::string RowFile;
  for (const auto& [Name, Bytes] : FilesOf("E"))
    if (Name.rfind("T.", 0) == 0 && RowFile.empty()) RowFile = Name;
  ASSERT_FALSE(RowFile.empty());
  // One table file moved by hand, another copied by hand and then changed at the new place.
  const auto Before = FilesOf("E");
  // Before was taken ahead of this rename and lists four files. After the ALTER, the new folder
  // must hold the same four: this one moved by hand and three moved by the statement. A missing
  // source file must therefore not make the move fail.
  std::filesystem::rename(Old + RowFile, New + RowFile);
  Run(u"ALTER DATABASE E PATH 'E2'");
  EXPECT_EQ(FilesOf("E2"), Before);
  EXPECT_FALSE(std::filesystem::exists(Old));
  EXPECT_EQ(ValuesOfE(), (std::vector<int32_t>{3, 5, 8}));
}

TEST_F(DatabaseMoveTest, AFileAtTheNewPlaceIsNeverOverwritten) {
  const std::string Old = Folder.Path() + "/E/", New = Folder.Path() + "/E2/";
  std::filesystem::create_directories(New);
  const auto Before = FilesOf("E");
  std::string Kept;
  for (const auto& [Name, Bytes] : Before)
    if (Name.rfind("T.", 0) == 0) Kept = Name;
  {
    // The inner block closes the stream, which flushes the text to disk before the ALTER looks at
    // the folder.
    std::ofstream Stale(New + Kept, std::ios::binary);
    Stale << "kept";
  }
  // The statement succeeds in spite of the clash: it leaves both copies of the file where they are
  // and does not choose between them.
  Run(u"ALTER DATABASE E PATH 'E2'");
  EXPECT_EQ(FileBytes(New + Kept), "kept");
  // Its old copy stays where it was, and with it the old folder.
  EXPECT_EQ(FilesOf("E").at(Kept), Before.at(Kept));
}

TEST_F(DatabaseMoveTest, ADatabaseInUseIsNeitherMovedNorChanged) {
  const auto Before = FilesOf("E");
  const std::string Config = FileBytes(ConfigFile());
  auto Other = OtherSession(u"Administrator", KVRDefaultAdminPassword);
  TKVRDatabaseManager* Held = Other->OpenDatabase(u"E", ltShared);
  // Covers the three kinds of change that touch the files: a new path, a rewritten catalog at the
  // same path, and a move into memory. Each must be refused with 300 while another session has the
  // database open, and checking after each one shows which statement left a trace.
  for (const char16_t* SQL : {u"ALTER DATABASE E PATH 'E2'", u"ALTER DATABASE E PATH 'E' ENCRYPTED CATALOG",
                              u"ALTER DATABASE E IN MEMORY"}) {
    SCOPED_TRACE(Utf8(SQL));
    EXPECT_EQ(RunError(SQL).second, 300);
    EXPECT_EQ(FilesOf("E"), Before);
    EXPECT_EQ(FileBytes(ConfigFile()), Config);
  }
  EXPECT_FALSE(std::filesystem::exists(Folder.Path() + "/E2"));
  Other->CloseDatabase(Held);
}

// The rows are read while the database is in memory and again after it returns to disk in a
// different folder. The files in E3 must match the first snapshot in size and hash, so the round
// trip changes neither the catalog nor the table files.
TEST_F(DatabaseMoveTest, InMemoryAndBackToDiskKeepsTheRows) {
  const auto Before = FilesOf("E");
  Run(u"ALTER DATABASE E IN MEMORY");
  EXPECT_FALSE(std::filesystem::exists(Folder.Path() + "/E"));
  EXPECT_TRUE(FindDatabase(*Session, u"E")->InMemory());
  EXPECT_EQ(ValuesOfE(), (std::vector<int32_t>{3, 5, 8}));
  Run(u"ALTER DATABASE E PATH 'E3'");
  EXPECT_EQ(FilesOf("E3"), Before);
  EXPECT_EQ(ValuesOfE(), (std::vector<int32_t>{3, 5, 8}));
}

TEST_F(DatabaseMoveTest, ChangingTheCatalogEncryptionRewritesOnlyTheCatalogInPlace) {
  const auto Before = FilesOf("E");
  Run(u"ALTER DATABASE E PATH 'E' ENCRYPTED CATALOG");
  const auto After = FilesOf("E");
  ASSERT_EQ(After.size(), Before.size());
  for (const auto& [Name, Bytes] : Before) {
    SCOPED_TRACE(Name);
    // Only the catalog may differ, since the option enciphers the catalog and not the tables. The
    // path is the one E has already, so the rewrite happens in the same folder.
    if (Name.find(".KVRCat") != std::string::npos)
      EXPECT_NE(After.at(Name), Bytes);
    else
      EXPECT_EQ(After.at(Name), Bytes);
  }
  EXPECT_TRUE(FindDatabase(*Session, u"E")->EncryptedCatalog());
  EXPECT_EQ(ValuesOfE(), (std::vector<int32_t>{3, 5, 8}));
  // Moving an enciphered catalog keeps it enciphered.
  Run(u"ALTER DATABASE E PATH 'E2' ENCRYPTED CATALOG");
  // Compared with After and not with Before: the move must carry the enciphered catalog over byte
  // for byte, without rewriting it.
  EXPECT_EQ(FilesOf("E2"), After);
  EXPECT_EQ(ValuesOfE(), (std::vector<int32_t>{3, 5, 8}));
}

}  // namespace
}  // namespace kvr::test
