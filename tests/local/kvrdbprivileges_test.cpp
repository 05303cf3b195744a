// GRANT and REVOKE of privileges on tables, views, procedures and functions through the database
// manager, and on databases through the session, with real catalog and configuration files: what
// the file and another session see, the checks and their texts, what a repeated grant or a revoke
// of nothing leaves, GRANT ALL, the emptied caches, and the Execute check of a routine call.
#include "engine/local/database/kvrdbprivileges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrview.h"
#include "engine/local/interp/kvrlocalstmtmgr.h"
#include "engine/values/kvrprocmgr.h"
#include "kvrddl_fixtures.h"
#include "tableddl_fixtures.h"

namespace kvr::test {
namespace {

// SetUp creates Ann with this password and AnnSession logs in with it, so both take it from here.
constexpr const char16_t* AnnPassword = u"AnnPass1";

// A prepared call that is never run: only its place in the procedure cache matters here.
class TIdleProcedure : public TKVRProcedureManager {
 public:
  TKVRCursor* Execute() override { return nullptr; }

 protected:
  // The value list is built for a count of zero, since no call made through this class passes
  // values.
  std::unique_ptr<TKVRParamValues> CreateParamValues() override {
    return std::make_unique<TKVRParamValues>(0);
  }
  uint32_t GetElapsedTime() override { return 0; }
};

// Replaces procedure preparation and inherits the rest from TDDLMaker. Neither the database nor
// the name is looked at, so preparing a procedure gives an idle manager whatever it is called.
class TPrivilegeMaker : public TDDLMaker {
 public:
  std::unique_ptr<TKVRProcedureManager> PrepareProcedure(TKVRLocalDatabaseManager&,
                                                         std::u16string_view) override {
    return std::make_unique<TIdleProcedure>();
  }
};

// One object of each kind a privilege is granted on.
struct TObjectKind {
  TKVRPrivilegedCatalogObjectType Type;
  const char16_t* Name;
};
// These are the objects SetUp creates. ObjectIn dereferences what it finds, so a name added here
// also needs its CREATE statement there.
constexpr TObjectKind ObjectKinds[] = {
    {otTable, u"Orders"}, {otView, u"Recent"}, {otProcedure, u"Ship"}, {otFunction, u"Total"}};

// Administrator session "S" with D open, the objects above, and the user Ann (Public only).
class DatabasePrivilegesTest : public DDLTest {
 protected:
  // The status handler is connected last, after the objects and Ann exist. Tests compare the whole
  // of Status, so a message from the setup's own statements would spoil them.
  void SetUp() override {
    DDLTest::SetUp();
    Session->SetManagerMaker(std::make_unique<TPrivilegeMaker>());
    Run(u"CREATE TABLE Orders (ID INTEGER NOT NULL, Amount INTEGER, PRIMARY KEY (ID))");
    // The view selects from Orders, so the table has to be created first.
    Run(u"CREATE VIEW Recent AS SELECT ID FROM Orders");
    Run(u"CREATE PROCEDURE Ship () BEGIN END");
    Run(u"CREATE FUNCTION Total () RETURNS INTEGER BEGIN RETURN 1; END");
    CreateUser(*Session, u"Ann", AnnPassword);
    Session->SetWantStatusMessages(true);
    // Text and locks are recorded together, so entry N of LocksAtStatus belongs to entry N of
    // Status. This holds until a test clears Status alone, as several do.
    Session->SetOnStatusMessage([this](const std::u16string& Text) {
      Status.push_back(Text);
      LocksAtStatus.push_back(Locks());
    });
  }

  // The configuration's read lock and the catalog's update lock as this session holds them.
  std::string Locks() {
    return std::string(Session->Config()->LockState().Contains(lsReadLocked) ? "config read" : "-") + ", " +
           (Database->Catalog().LockState().Contains(lsTransactionLocked) ? "catalog update" : "-");
  }

  // A second session of the configuration logged in as User, with D open; its catalog is its own.
  struct TOther {
    std::unique_ptr<TTestSession> Session;
    TKVRLocalDatabaseManager* Database = nullptr;
  };
  // Uses the same engine and the same folder as the first session, so both work on the same files.
  // That is what lets a test change something in one session and look for it in the other.
  TOther OtherSession(std::u16string_view Name, std::u16string_view User, std::u16string_view Password) {
    TOther Result;
    Result.Session = DDLSession(Engine, Folder.Path(), Name, User, Password);
    Result.Session->SetManagerMaker(std::make_unique<TPrivilegeMaker>());
    Result.Database = Result.Session->GetDatabaseManager(FindDatabase(*Result.Session, u"D"));
    // Opened shared because the first session has D open at the same time.
    Result.Database->Open(ltShared);
    return Result;
  }
  TOther AnnSession() { return OtherSession(u"AnnS", u"Ann", AnnPassword); }

  // The object as Database's catalog holds it after reading the file.
  static TKVRPrivilegedConfigObject& ObjectIn(TKVRLocalDatabaseManager& D,
                                              TKVRPrivilegedCatalogObjectType Type,
                                              std::u16string_view Name) {
    D.CatalogManager().BeginRead();
    auto& S = dynamic_cast<TKVRCatalogSchema&>(*D.Catalog().DefaultSchema());
    // The cast in the first branch gives the conditional a common type; the four lists would
    // otherwise be of different classes.
    TKVRConfigObjects& List = Type == otTable       ? static_cast<TKVRConfigObjects&>(S.SchemaTables())
                              : Type == otView      ? S.SchemaViews()
                              : Type == otProcedure ? S.SchemaProcedures()
                                                    : S.SchemaFunctions();
    auto* Found = static_cast<TKVRPrivilegedConfigObject*>(List.FindByName(Name, true));
    D.CatalogManager().EndRead();
    return *Found;
  }
  TKVRPrivilegedConfigObject& Object(TKVRPrivilegedCatalogObjectType Type, std::u16string_view Name) {
    return ObjectIn(*Database, Type, Name);
  }

  // The privileges Grantee holds on Object as "<number>:<grantor>", in list order.
  static std::vector<std::string> HeldBy(const TKVRPrivilegedConfigObject& Object,
                                         std::u16string_view Grantee) {
    std::vector<std::string> Result;
    const TKVRPrivileges& List = Object.Privileges();
    for (int32_t I = 0; I < List.Count(); ++I) {
      TKVRPrivilege& P = *List.GetPrivilege(I);
      if (SameTextNoLocale(P.GrantedToName(), Grantee))
        Result.push_back(std::to_string(P.Number()) + ":" + Utf8(P.GrantedByName()));
    }
    return Result;
  }

  // Grows over the whole test; a test that compares it after several operations has to clear it
  // first.
  std::vector<std::u16string> Status;
  std::vector<std::string> LocksAtStatus;
};

// A query's result table makes its default grants only when someone looks at them: whoever finds it
// by name, or asks what a user may do with it, sees what a temporary table granted at once shows.
TEST_F(DatabasePrivilegesTest, AQueryResultShowsTheDefaultGrantsToWhoeverLooks) {
  // This test needs a SELECT that really runs, so the fixture's maker is replaced before the first
  // statement is prepared.
  Session->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
  Run(u"CREATE TEMPORARY TABLE Scratch (ID INTEGER)");
  // Orders has no rows here, so the cursor is empty. What matters is the table the join leaves in
  // the list of temporary tables.
  TKVRStatementManager* Query =
      Database->PrepareStatement(u"SELECT A.ID, B.Amount FROM Orders A, Orders B WHERE A.ID = B.ID");
  std::unique_ptr<TKVRCursor> Cursor(Query->Execute());
  ASSERT_NE(Cursor, nullptr);
  TKVRBaseTable* Result = nullptr;
  TKVRBaseTable* Scratch = nullptr;
  TKVRConfigObjects& Temporary = Schema().SchemaTemporaryTables();
  // Both tables are in the same list and are told apart by TemporaryForSession, which is true for
  // the one made by CREATE TEMPORARY TABLE and false for the query's result.
  for (int32_t I = 0; I < Temporary.Count(); ++I) {
    auto* Table = static_cast<TKVRBaseTable*>(Temporary.Objects(I));
    (Table->TemporaryForSession() ? Scratch : Result) = Table;
  }
  ASSERT_NE(Result, nullptr);
  ASSERT_NE(Scratch, nullptr);
  // Has to be checked before the lookups below, because asking about the table is itself what
  // makes the grants.
  EXPECT_TRUE(Result->DefaultPrivilegesDeferred()) << "nobody has looked yet";
  EXPECT_FALSE(Scratch->DefaultPrivilegesDeferred());

  TKVRUser* Ann = static_cast<TKVRUser*>(Session->Config()->Users().FindByName(u"Ann", true));
  TKVRCatalog& Catalog = Database->Catalog();
  // The first look at the result table, by name and on Ann's behalf. It has to find the very table
  // the query made.
  EXPECT_EQ(Catalog.FindVirtualTable(Catalog.DefaultSchema(), Result->Name(), Ann, true, true), Result);
  // Runs from 0 to 10. For Ann, 0 to 3 (Select to Delete) must be true and 4 to 10 false; the
  // administrator must hold all eleven.
  for (int32_t Kind = prSelect; Kind <= prExecute; ++Kind) {
    SCOPED_TRACE(Kind);
    EXPECT_EQ(Result->CheckPrivilege(Ann, Kind), Kind <= prDelete) << "Ann holds what the Public role holds";
    EXPECT_TRUE(Result->CheckPrivilege(Session->CurrentUser(), Kind));
  }
  EXPECT_FALSE(Result->DefaultPrivilegesDeferred());
  // Scratch got its grants when it was created and serves as the model. Comparing the HeldBy lists
  // covers the numbers, the grantors and their order for each holder.
  for (std::u16string_view Holder : {u"System", u"Administrator", u"Administrators", u"Public", u"Ann"}) {
    SCOPED_TRACE(Utf8(std::u16string(Holder)));
    EXPECT_EQ(HeldBy(*Result, Holder), HeldBy(*Scratch, Holder));
  }
  // The cursor came from Query, so it is released before the statement manager is given back.
  Cursor.reset();
  Database->FreeStatementManager(Query);
}

TEST_F(DatabasePrivilegesTest, EachGrantAndRevokeIsWrittenAtOnceAndSeenByAnotherSession) {
  // Opened before the first change, so whatever it sees later must come from reading the file
  // again, not from its first load.
  TOther B = OtherSession(u"S2", u"Administrator", KVRDefaultAdminPassword);
  for (const TObjectKind& Kind : ObjectKinds) {
    SCOPED_TRACE(Utf8(Kind.Name));
    // The starting point: without it, a privilege left from before would pass for the one granted
    // below.
    EXPECT_TRUE(HeldBy(ObjectIn(*B.Database, Kind.Type, Kind.Name), u"Ann").empty());
    const std::string Before = CatalogBytes();
    Database->GrantPrivilege(u"Ann", Kind.Name, Kind.Type, prSelect);
    EXPECT_NE(CatalogBytes(), Before) << "the catalog file is rewritten before the call returns";
    EXPECT_EQ(HeldBy(ObjectIn(*B.Database, Kind.Type, Kind.Name), u"Ann"),
              std::vector<std::string>{"0:Administrator"});
    Database->RevokePrivilege(u"Ann", Kind.Name, Kind.Type, prSelect);
    EXPECT_TRUE(HeldBy(ObjectIn(*B.Database, Kind.Type, Kind.Name), u"Ann").empty());
  }
}

TEST_F(DatabasePrivilegesTest, AGrantReportsStartAndSuccessAndAGrantToARoleCountsForItsUsers) {
  TOther Ann = AnnSession();
  // Ann has Public alone, and Public does not hold Alter on a new table, so the check below must
  // fail before the grant.
  TKVRPrivilegedConfigObject& Seen = ObjectIn(*Ann.Database, otTable, u"Orders");
  EXPECT_FALSE(Seen.CheckPrivilege(Ann.Session->CurrentUser(), prAlter));
  // The grant names the role, not Ann. Her answer changes through her membership, with no entry of
  // her own added.
  Database->GrantPrivilege(u"Public", u"Orders", otTable, prAlter);
  EXPECT_EQ(Status, (std::vector<std::u16string>{
                        u"Granting the privilege Alter on the table Orders...",
                        u"The privilege Alter was granted successfully on the table Orders"}));
  // Users and roles are held still while the catalog changes; both locks go with the call.
  EXPECT_EQ(LocksAtStatus, (std::vector<std::string>{"config read, catalog update", "config read, -"}));
  EXPECT_EQ(Locks(), "-, -");
  // Fetched anew instead of using Seen, since Ann's session has to read the changed file before it
  // can answer.
  TKVRPrivilegedConfigObject& Reread = ObjectIn(*Ann.Database, otTable, u"Orders");
  EXPECT_TRUE(Reread.CheckPrivilege(Ann.Session->CurrentUser(), prAlter));
}

// What one GRANT or REVOKE through a path is: the database manager on the table Orders, or the
// session on the database D.
struct TPath {
  const char* Name;
  bool OnDatabase;
};
constexpr TPath Paths[] = {{"table through the database manager", false},
                           {"database through the session", true}};

// Runs the same checks over both entries of Paths. Tests make a change with Grant or Revoke, then
// look at the outcome with TargetObject and FileOf, which choose the matching object and file from
// the path.
class PrivilegePathsTest : public DatabasePrivilegesTest {
 protected:
  std::u16string Target(const TPath& Path) { return Path.OnDatabase ? u"D" : u"Orders"; }
  // S and D should belong to the same session: the database path uses S alone and the table path D
  // alone, so a mixed pair would act for different users depending on the path.
  void Change(TKVRLocalSessionManager& S, TKVRLocalDatabaseManager& D, const TPath& Path, bool Granting,
              std::u16string_view Who, int32_t Privilege) {
    if (Path.OnDatabase && Granting)
      S.GrantPrivilege(Who, u"D", false, Privilege);
    else if (Path.OnDatabase)
      S.RevokePrivilege(Who, u"D", false, Privilege);
    else if (Granting)
      D.GrantPrivilege(Who, u"Orders", otTable, Privilege);
    else
      D.RevokePrivilege(Who, u"Orders", otTable, Privilege);
  }
  void Grant(TKVRLocalSessionManager& S, TKVRLocalDatabaseManager& D, const TPath& Path,
             std::u16string_view To, int32_t Privilege) {
    Change(S, D, Path, true, To, Privilege);
  }
  void Revoke(TKVRLocalSessionManager& S, TKVRLocalDatabaseManager& D, const TPath& Path,
              std::u16string_view From, int32_t Privilege) {
    Change(S, D, Path, false, From, Privilege);
  }
  // Reads through this test's own session, also when another session made the change. The empty
  // read on the configuration manager does for the database what ObjectIn does for a table: it
  // takes in the file's present state first.
  TKVRPrivilegedConfigObject& TargetObject(const TPath& Path) {
    if (Path.OnDatabase) {
      Session->ConfigManager()->BeginRead();
      Session->ConfigManager()->EndRead();
      return *FindDatabase(*Session, u"D");
    }
    return Object(otTable, u"Orders");
  }
  // The file the path writes.
  std::string FileOf(const TPath& Path) {
    return Path.OnDatabase ? FileBytes(Folder.Path() + "/KVRConfig.KVRCfg") : CatalogBytes();
  }
};

TEST_F(PrivilegePathsTest, ANonAdministratorIsRefusedWithTheStatementAsDetail) {
  TOther Ann = AnnSession();
  for (const TPath& Path : Paths) {
    SCOPED_TRACE(Path.Name);
    const std::u16string Name = Target(Path);
    const std::string Before = FileOf(Path);
    // The refusal carries the statement as SQL text in parentheses, for the table path "(GRANT
    // Select ON Orders TO Ann)". Raised gives the message together with its code, so both are
    // compared at once.
    EXPECT_EQ(
        Raised([&] { Grant(*Ann.Session, *Ann.Database, Path, u"Ann", prSelect); }),
        std::make_pair(u"Kestrel Error #502 Administrator privileges are required to perform this operation "
                       u"(GRANT Select ON " +
                           Name + u" TO Ann)",
                       502));
    EXPECT_EQ(
        Raised([&] { Revoke(*Ann.Session, *Ann.Database, Path, u"Ann", prSelect); }),
        std::make_pair(u"Kestrel Error #502 Administrator privileges are required to perform this operation "
                       u"(REVOKE Select ON " +
                           Name + u" FROM Ann)",
                       502));
    // Refused calls must not write at all, so the file is compared byte for byte after both of
    // them.
    EXPECT_EQ(FileOf(Path), Before);
    EXPECT_TRUE(HeldBy(TargetObject(Path), u"Ann").empty());
  }
}

TEST_F(PrivilegePathsTest, GrantingTwiceKeepsOneEntryWithItsFirstGrantor) {
  // A second administrator is needed because the entry records who granted it; with one grantor, a
  // replaced entry would look the same as a kept one.
  TKVRUser* Boss = CreateUser(*Session, u"Boss", u"BossPass1");
  Session->GrantRole(u"Boss", u"Administrators");
  ASSERT_TRUE(Session->IsAdministrator(Boss));
  // Opened after the role is granted, so the session starts with Boss already an administrator.
  TOther B = OtherSession(u"BossS", u"Boss", u"BossPass1");
  for (const TPath& Path : Paths) {
    SCOPED_TRACE(Path.Name);
    Grant(*Session, *Database, Path, u"Ann", prInsert);
    Status.clear();
    // Repeats a privilege the administrator gave before. The entry must remain "1:Administrator"
    // and not turn into "1:Boss" or gain a second line.
    Grant(*B.Session, *B.Database, Path, u"Ann", prInsert);
    EXPECT_EQ(HeldBy(TargetObject(Path), u"Ann"), std::vector<std::string>{"1:Administrator"});
    // A different privilege does add an entry, with Boss as its grantor, and it goes to Ann
    // although her name is written in lower case.
    Grant(*B.Session, *B.Database, Path, u"ann", prDelete);
    EXPECT_EQ(HeldBy(TargetObject(Path), u"Ann"), (std::vector<std::string>{"1:Administrator", "3:Boss"}));
  }
}

TEST_F(PrivilegePathsTest, RevokingWhatIsNotHeldSucceedsAndChangesNothing) {
  for (const TPath& Path : Paths) {
    SCOPED_TRACE(Path.Name);
    Grant(*Session, *Database, Path, u"Ann", prSelect);
    const std::string Before = FileOf(Path);
    Status.clear();
    // Ann holds Select but not Backup. The call reports start and success like a real revoke,
    // while the file stays the same to the byte.
    Revoke(*Session, *Database, Path, u"Ann", prBackup);
    const std::u16string Kind = Path.OnDatabase ? u"database" : u"table";
    EXPECT_EQ(Status,
              (std::vector<std::u16string>{
                  u"Revoking the privilege Backup on the " + Kind + u" " + Target(Path) + u"...",
                  u"The privilege Backup was revoked successfully on the " + Kind + u" " + Target(Path)}));
    EXPECT_EQ(FileOf(Path), Before);
    EXPECT_EQ(HeldBy(TargetObject(Path), u"Ann"), std::vector<std::string>{"0:Administrator"});
  }
}

TEST_F(PrivilegePathsTest, AFileThatCannotBeWrittenReportsTheFailureAndChangesNothing) {
  for (const TPath& Path : Paths) {
    SCOPED_TRACE(Path.Name);
    Grant(*Session, *Database, Path, u"Ann", prSelect);
    const std::string Before = FileOf(Path);
    // Picks the manager that saves the file this path writes. The cast gives both branches the
    // common base class.
    TKVRConfigObjectManager& Manager = Path.OnDatabase
                                           ? static_cast<TKVRConfigObjectManager&>(*Session->ConfigManager())
                                           : Database->CatalogManager();
    // The usual handler is kept so that it can be put back after the failure.
    TKVRConfigObjectNotifyEvent Saving = Manager.OnSaveConfigObject;
    for (bool Granting : {true, false}) {
      Status.clear();
      // Throwing from the save event stands for a full disk: the change has been started by then
      // and has to be undone.
      Manager.OnSaveConfigObject = [](TKVRConfigObject*) {
        throw EKVRException(KVR_ERROR_FILE_MANAGER, u"disk full");
      };
      const auto Failure = Raised([&] {
        // Both directions would really change something if the save worked: Update is not held
        // yet, and Select is.
        if (Granting)
          Grant(*Session, *Database, Path, u"Ann", prUpdate);
        else
          Revoke(*Session, *Database, Path, u"Ann", prSelect);
      });
      // Put back before the checks, so that the failure is confined to the one call and the next
      // round starts with working saves.
      Manager.OnSaveConfigObject = Saving;
      EXPECT_EQ(Failure.second, KVR_ERROR_FILE_MANAGER) << Utf8(Failure.first);
      const std::u16string Verb = Granting ? u"grant" : u"revoke";
      const std::u16string Privilege = Granting ? u"Update" : u"Select";
      const std::u16string Kind = Path.OnDatabase ? u"database" : u"table";
      EXPECT_EQ(Status.back(), u"The " + Verb + u" of the privilege " + Privilege + u" on the " + Kind +
                                   u" " + Target(Path) + u" did not complete");
      EXPECT_EQ(FileOf(Path), Before);
      // The failed call must have ended its update; one left open would get in the way of the next
      // change.
      EXPECT_FALSE(Manager.Updating());
      // What is in memory is the file's again.
      EXPECT_EQ(HeldBy(TargetObject(Path), u"Ann"), std::vector<std::string>{"0:Administrator"});
    }
    // And the next change is written.
    Revoke(*Session, *Database, Path, u"Ann", prSelect);
    EXPECT_NE(FileOf(Path), Before);
  }
}

TEST_F(DatabasePrivilegesTest, GrantAllAddsZeroToTenOnEveryKindAndRevokeAllRemovesThem) {
  // Built as "0:Administrator" to "10:Administrator". All itself is number 11 and is not stored as
  // an entry.
  std::vector<std::string> Every;
  for (int32_t Number = prSelect; Number <= prExecute; ++Number)
    Every.push_back(std::to_string(Number) + ":Administrator");
  for (const TObjectKind& Kind : ObjectKinds) {
    SCOPED_TRACE(Utf8(Kind.Name));
    // One held before keeps its place; the rest follow in number order.
    Database->GrantPrivilege(u"Ann", Kind.Name, Kind.Type, prDrop);
    Database->GrantPrivilege(u"Ann", Kind.Name, Kind.Type, prAll);
    std::vector<std::string> Held = HeldBy(Object(Kind.Type, Kind.Name), u"Ann");
    EXPECT_EQ(Held.front(), "6:Administrator");
    // Sorted by the leading number, which stoi reads up to the colon. Sorting as text would put
    // "10:" before "1:", because '0' comes before ':'.
    std::sort(Held.begin(), Held.end(),
              [](const std::string& A, const std::string& B) { return std::stoi(A) < std::stoi(B); });
    // Equality with eleven entries also shows that Drop, granted twice, is there once.
    EXPECT_EQ(Held, Every) << "privileges 0 to 10, never 11";
    // Revoking All takes away the separately granted Drop as well.
    Database->RevokePrivilege(u"Ann", Kind.Name, Kind.Type, prAll);
    EXPECT_TRUE(HeldBy(Object(Kind.Type, Kind.Name), u"Ann").empty());
    // Others' privileges stay.
    EXPECT_FALSE(HeldBy(Object(Kind.Type, Kind.Name), u"Administrators").empty());
  }
}

TEST_F(DatabasePrivilegesTest, AGrantOrRevokeEmptiesTheStatementAndProcedureCaches) {
  // Both sizes are set before D is closed and opened again, so it is opened with room for four
  // managers in each cache.
  Session->SetStatementCacheSize(4);
  Session->SetProcedureCacheSize(4);
  Database->Close(true);
  Database->Open(ltShared);
  for (bool Granting : {true, false}) {
    SCOPED_TRACE(Granting ? "grant" : "revoke");
    // The statement is prepared and not run, so no table Other appears. Freeing the manager puts
    // it into the cache, which is what the count of 1 below shows.
    TKVRStatementManager* Statement = Database->PrepareStatement(u"CREATE TABLE Other (ID INTEGER)");
    Database->FreeStatementManager(Statement);
    TKVRProcedureManager* Procedure = Database->PrepareProcedure(u"Ship");
    Database->FreeProcedureManager(Procedure);
    // Exactly one in the second round too, because the grant of the first round emptied both
    // caches.
    ASSERT_EQ(Database->CachedStatementManagers()->Count(), 1);
    ASSERT_EQ(Database->CachedProcedureManagers()->Count(), 1);
    if (Granting)
      Database->GrantPrivilege(u"Ann", u"Ship", otProcedure, prExecute);
    else
      Database->RevokePrivilege(u"Ann", u"Ship", otProcedure, prExecute);
    // The change concerns the procedure Ship alone, yet the statement cache, which holds a
    // statement about another object, is emptied with it.
    EXPECT_EQ(Database->CachedStatementManagers()->Count(), 0);
    EXPECT_EQ(Database->CachedProcedureManagers()->Count(), 0);
  }
}

TEST_F(DatabasePrivilegesTest, FailuresLeaveTheCatalogAsItWasAndReportOnlyAfterTheStart) {
  Run(u"CREATE TEMPORARY TABLE Scratch (ID INTEGER)");
  // The names for the wrong kind do exist in the database, which shows that the lookup goes by
  // kind. Number 12 is one past All, which is 11. Reported is false in all rows: these errors come
  // before the start message.
  struct TCase {
    const char* Name;
    const char16_t* User;
    const char16_t* Object;
    TKVRPrivilegedCatalogObjectType Type;
    int32_t Privilege;
    int32_t Code;
    bool Reported;  // the start and failure messages were sent
  } Cases[] = {
      {"unknown user", u"Nobody", u"Orders", otTable, prSelect, 401, false},
      {"unknown table", u"Ann", u"Missing", otTable, prSelect, 401, false},
      {"a view's name as a table", u"Ann", u"Recent", otTable, prSelect, 401, false},
      {"a table's name as a view", u"Ann", u"Orders", otView, prSelect, 401, false},
      {"unknown procedure", u"Ann", u"Total", otProcedure, prExecute, 401, false},
      {"unknown function", u"Ann", u"Ship", otFunction, prExecute, 401, false},
      {"temporary table", u"Ann", u"Scratch", otTable, prSelect, 401, false},
      {"privilege past All", u"Ann", u"Orders", otTable, 12, 401, false},
      {"negative privilege", u"Ann", u"Orders", otTable, -1, 401, false},
  };
  const std::string Before = CatalogBytes();
  for (const TCase& Case : Cases) {
    // Grant and revoke have to make the same checks, so each case is tried in both directions
    // against the same snapshot.
    for (bool Granting : {true, false}) {
      SCOPED_TRACE(std::string(Case.Name) + (Granting ? " grant" : " revoke"));
      Status.clear();
      const auto [Message, Code] = Raised([&] {
        if (Granting)
          Database->GrantPrivilege(Case.User, Case.Object, Case.Type, Case.Privilege);
        else
          Database->RevokePrivilege(Case.User, Case.Object, Case.Type, Case.Privilege);
      });
      EXPECT_EQ(Code, Case.Code) << Utf8(Message);
      // Two messages would mean start and failure; none means the call was refused before it
      // announced anything.
      EXPECT_EQ(Status.size(), Case.Reported ? 2u : 0u);
      EXPECT_EQ(CatalogBytes(), Before);
      EXPECT_FALSE(Database->CatalogManager().Updating()) << "no update stays open";
      EXPECT_EQ(Locks(), "-, -");
    }
  }
  EXPECT_EQ(Utf8(Raised([&] { Database->GrantPrivilege(u"Nobody", u"Orders", otTable, prSelect); }).first),
            "Kestrel Error #401 The authorization Nobody does not exist in the configuration KVRConfig");
  EXPECT_EQ(Utf8(Raised([&] { Database->GrantPrivilege(u"Ann", u"Orders", otTable, 12); }).first),
            "Kestrel Error #401 The privilege 12 does not exist");
}

TEST_F(DatabasePrivilegesTest, ASystemObjectIsRefusedAfterTheStartUnlessTheUserIsSystem) {
  TKVRPrivilegedConfigObject& Orders = Object(otTable, u"Orders");
  // Set directly on this session's object in memory, outside a catalog update, so the snapshot
  // taken next is still the plain file.
  Orders.SetSystemObject(true);
  const std::string Before = CatalogBytes();
  const auto [Message, Code] =
      Raised([&] { Database->GrantPrivilege(u"Ann", u"Orders", otTable, prSelect); });
  EXPECT_EQ(Code, 200) << Utf8(Message);
  EXPECT_NE(Message.find(u"system table Orders"), std::u16string::npos) << Utf8(Message);
  // Unlike an unknown name, a system object is found out after the start message, so a failure
  // message has to follow.
  EXPECT_EQ(Status, (std::vector<std::u16string>{
                        u"Granting the privilege Select on the table Orders...",
                        u"The grant of the privilege Select on the table Orders did not complete"}));
  EXPECT_EQ(CatalogBytes(), Before);
  EXPECT_TRUE(HeldBy(Object(otTable, u"Orders"), u"Ann").empty());
  // The System user may.
  Session->PushCurrentUser();
  Session->SetCurrentUser(Session->Config()->SystemUser());
  const auto System = Raised([&] { Database->GrantPrivilege(u"Ann", u"Orders", otTable, prSelect); });
  Session->PopCurrentUser();
  EXPECT_EQ(System, std::make_pair(std::u16string(), 0)) << Utf8(System.first);
  // The grantor recorded is the current user of the moment, here System, not the administrator who
  // logged in.
  EXPECT_EQ(HeldBy(Object(otTable, u"Orders"), u"Ann"), std::vector<std::string>{"0:System"});
  // The session's databases: the configuration database is the engine's own.
  Status.clear();
  // Has to come after PopCurrentUser: the refusal is expected for the administrator, and the
  // System user is treated differently.
  EXPECT_EQ(
      Utf8(Raised([&] { Session->GrantPrivilege(u"Ann", u"Configuration", false, prSelect); }).first),
      "Kestrel Error #200 This operation cannot be performed on the system database Configuration or any "
      "privileges granted to it");
  EXPECT_EQ(Status.size(), 2u);
}

TEST_F(DatabasePrivilegesTest, ClosedAndReadOnlyDatabasesAreRefusedWithTheStatementAsDetail) {
  // The flag is taken back before D is closed, so that the second check meets a closed database
  // and not a read-only one as well.
  Database->Database().SetReadOnly(true);
  EXPECT_EQ(Raised([&] { Database->RevokePrivilege(u"Ann", u"Orders", otTable, prAll); }),
            std::make_pair(
                std::u16string(u"Kestrel Error #403 The database D is read-only and this operation cannot be "
                               u"performed (REVOKE All ON Orders FROM Ann)"),
                403));
  Database->Database().SetReadOnly(false);
  Database->Close(true);
  EXPECT_EQ(Raised([&] { Database->GrantPrivilege(u"Ann", u"Orders", otTable, prSelect); }),
            std::make_pair(
                std::u16string(u"Kestrel Error #402 The database D must be open in order to perform this "
                               u"operation (GRANT Select ON Orders TO Ann)"),
                402));
}

// The check a routine call makes before it runs the routine: Execute held by the calling user.
TEST_F(DatabasePrivilegesTest, ARoutineCallNeedsExecuteHeldByTheCallingUser) {
  // Every user holds Execute on a new routine through Public until it is taken back.
  Database->RevokePrivilege(u"Public", u"Ship", otProcedure, prExecute);
  // Ann is not an administrator and has no direct grant on Ship, so with Public's Execute gone
  // nothing lets her call it.
  TOther Ann = AnnSession();
  const std::u16string Refused =
      u"Kestrel Error #503 The current user does not have the proper privileges to perform this operation "
      u"(EXECUTE PROCEDURE Ship)";
  // Fetches the procedure from Ann's own catalog at each call, so a change the administrator has
  // just made is taken into account. The last argument is the text shown in parentheses when the
  // check fails.
  auto Call = [&] {
    return Raised([&] {
      Ann.Database->CheckPrivilege(ObjectIn(*Ann.Database, otProcedure, u"Ship"), prExecute,
                                   u"EXECUTE PROCEDURE Ship");
    });
  };
  EXPECT_EQ(Call(), std::make_pair(Refused, 503));
  Database->GrantPrivilege(u"Ann", u"Ship", otProcedure, prExecute);
  EXPECT_EQ(Call(), std::make_pair(std::u16string(), 0));
  // All includes Execute, so the single privilege granted above goes and Ann is refused again.
  Database->RevokePrivilege(u"Ann", u"Ship", otProcedure, prAll);
  EXPECT_EQ(Call(), std::make_pair(Refused, 503));
}

}  // namespace
}  // namespace kvr::test
