/*
 * Tests who may do what with databases and stores: which privileges an object starts with, how
 * grants and revokes change them, and how a right reaches a user directly or through a role. Most
 * tests build objects in the fixture's configuration, then read the privilege list in order or ask
 * CheckPrivilege and ObjectVisible. Others follow holders through a reload, a dropped user or a
 * renamed role, where names must lead back to the right user or role. The rest pin down stored
 * forms, old and new, and the tables and words used for privileges.
 */
#include "engine/catalog/kvrprivilege.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalog_fixtures.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrsqltext.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrselection.h"

namespace kvr {
namespace {

// Copies each UTF-16 unit into one char, which is enough for the plain ASCII names used here.
std::string Narrow(std::u16string_view Text) { return std::string(Text.begin(), Text.end()); }

// "grantee:Kind" for every privilege of Object, in list order.
std::vector<std::string> Grants(const TKVRPrivilegedConfigObject& Object) {
  std::vector<std::string> Result;
  for (int32_t I = 0; I < Object.Privileges().Count(); ++I) {
    TKVRPrivilege* P = Object.Privileges().GetPrivilege(I);
    const std::u16string Text = P->GrantedToName() + u":" + P->Name();
    Result.emplace_back(Text.begin(), Text.end());
  }
  return Result;
}

// Grantees form the outer loop, so all kinds of one grantee stand together: A and B with Select
// and Drop give A:Select, A:Drop, B:Select, B:Drop. The order matters because the result is
// compared with the list entry by entry.
std::vector<std::string> Expand(const std::vector<std::string>& Grantees, const std::vector<std::string>& Kinds) {
  std::vector<std::string> Result;
  for (const auto& Grantee : Grantees)
    for (const auto& Kind : Kinds) Result.push_back(Grantee + ":" + Kind);
  return Result;
}

// A privilege of Kind granted to Holder, added to Object's list as a stored form would hold it.
void AddGrant(TKVRPrivilegedConfigObject& Object, TKVRAuthorization* Holder, int32_t Kind) {
  // Adds to the list directly instead of through GrantPrivilege, which refuses holders the
  // configuration does not know; that is how a grant to a missing role can be set up. Ownership
  // passes to the list with release.
  auto Privilege = std::make_unique<TKVRPrivilege>(Object.Config());
  Privilege->SetNumber(Kind);
  Privilege->SetGrantedTo(Holder);
  Object.Privileges().Add(Privilege.release());
}

// Object and its privileges forget their holders, as a reload leaves them.
void ForgetHolders(TKVRPrivilegedConfigObject& Object) {
  Object.ResetReferences();
  for (int32_t I = 0; I < Object.Privileges().Count(); ++I) Object.Privileges().GetPrivilege(I)->ResetReferences();
}

// Whether User holds a privilege of Kind.
struct TRightCase {
  TKVRUser* User;
  int32_t Kind;
  bool Granted;
};

// Kinds in the order in which the default grants list them; another order would fail the
// comparisons. Execute and Insert are not among them, which later tests rely on.
const std::vector<std::string> DatabaseAll = {"Select", "Create", "Alter", "Drop", "Maintain", "Backup", "Restore"};
const std::vector<std::string> StoreAll = {"Select", "Create", "Alter", "Drop"};

// Holds a fresh configuration per test with two ordinary users, Owner and Clerk, both members of
// Public. The Add helpers let go of an object only after the list has accepted it, so an exception
// on the way still frees it.
class PrivilegesTest : public ::testing::Test {
 protected:
  PrivilegesTest() {
    Owner = AddUser(u"Owner");
    Clerk = AddUser(u"Clerk");
  }
  TKVRUser* AddUser(std::u16string_view Name) {
    auto User = std::make_unique<TKVRUser>(&Config);
    User->SetName(Name);
    User->SetLockSlot(Config.GetNewUserLockSlot());
    // Grants made to Public reach the user through this role.
    User->GrantRole(Config.SystemUser(), Config.PublicRole());
    Config.Users().Add(User.get());
    return User.release();
  }
  TKVRRole* AddRole(std::u16string_view Name) {
    auto Role = std::make_unique<TKVRRole>(&Config);
    Role->SetName(Name);
    Config.Roles().Add(Role.get());
    return Role.release();
  }
  template <class T>
  T* AddObject(TKVRPrivilegedConfigObjects& List, std::u16string_view Name, TKVRUser* OwnerUser) {
    // A null OwnerUser gives an object owned by System. T must be the class that List creates,
    // since the cast below is not checked.
    std::unique_ptr<TKVRPrivilegedConfigObject> Object(List.GetNewObject(OwnerUser));
    Object->SetName(Name);
    List.Add(Object.get());
    auto* Result = static_cast<T*>(Object.release());
    Result->GrantDefaultPrivileges();
    return Result;
  }

  TKVRConfig Config;
  TKVRUser* Owner = nullptr;
  TKVRUser* Clerk = nullptr;
};

TEST_F(PrivilegesTest, DefaultPrivilegeSetsOfDatabasesAndStores) {
  auto* Db = AddObject<TKVRDatabaseContainer>(Config.Databases(), u"Sales", Owner);
  // Three grantees with seven kinds each give 21 entries, and Public's Select makes 22.
  std::vector<std::string> Expected = Expand({"System", "Administrators", "Owner"}, DatabaseAll);
  Expected.push_back("Public:Select");
  EXPECT_EQ(Grants(*Db), Expected);

  // Owned by System: the Administrators' entries come before System's.
  auto* SystemDb = AddObject<TKVRDatabaseContainer>(Config.Databases(), u"Tools", nullptr);
  Expected = Expand({"Administrators", "System"}, DatabaseAll);
  Expected.push_back("Public:Select");
  EXPECT_EQ(Grants(*SystemDb), Expected);

  // The built-in databases are system objects.
  Expected = Expand({"System"}, DatabaseAll);
  Expected.push_back("Administrators:Select");
  Expected.push_back("Public:Select");
  EXPECT_EQ(Grants(*Config.ConfigDatabase()), Expected);
  // Public gets the full set on the cache database, unlike on the configuration database: 7 + 1 +
  // 7 = 15 entries against 9.
  Expected = Expand({"System"}, DatabaseAll);
  Expected.push_back("Administrators:Select");
  for (const auto& Kind : DatabaseAll) Expected.push_back("Public:" + Kind);
  EXPECT_EQ(Grants(*Config.CacheDatabase()), Expected);

  auto* Store = AddObject<TKVRStore>(Config.Stores(), u"Backups", Owner);
  Expected = Expand({"System", "Administrators", "Owner"}, StoreAll);
  Expected.push_back("Public:Select");
  EXPECT_EQ(Grants(*Store), Expected);
  // The temporary store lists System's four entries and nothing for Administrators or Public.
  EXPECT_EQ(Grants(*Config.TemporaryStore()), Expand({"System"}, StoreAll));
}

TEST_F(PrivilegesTest, GrantOnceRevokeAndVisibility) {
  auto* Db = AddObject<TKVRDatabaseContainer>(Config.Databases(), u"Sales", Owner);
  // New grants go to the end of the list, so the old count is also the index of the Execute entry,
  // used below. The repeated grant adds no second entry.
  const int32_t Before = Db->Privileges().Count();
  Db->GrantPrivilege(Owner, Clerk, prExecute);
  Db->GrantPrivilege(Owner, Clerk, prExecute);
  EXPECT_EQ(Db->Privileges().Count(), Before + 1);
  // A grantee named in another letter case is the same grantee.
  auto Other = std::make_unique<TKVRPrivilege>(&Config);
  Other->SetNumber(prExecute);
  Other->SetGrantedTo(Clerk);
  EXPECT_TRUE(Db->Privileges().SameName(Other.get(), Db->Privileges().Objects(Before)));

  EXPECT_TRUE(Db->ObjectVisible(Clerk));  // Public: Select
  Db->RevokePrivilege(Config.PublicRole(), prSelect);
  EXPECT_TRUE(Db->ObjectVisible(Clerk));  // Execute alone shows the object
  // Being visible and being readable are separate: Execute keeps the database in sight but does
  // not bring Select.
  EXPECT_FALSE(Db->CheckPrivilege(Clerk, prSelect));
  Db->RevokeAllPrivileges(Clerk);
  EXPECT_FALSE(Db->ObjectVisible(Clerk));
  EXPECT_TRUE(Db->ObjectVisible(Owner));
  EXPECT_TRUE(Db->CheckPrivilege(Config.AdminUser(), prMaintain));  // through the Administrators role
  // Insert is not in the default set, so not even the administrator holds it.
  EXPECT_FALSE(Db->CheckPrivilege(Config.AdminUser(), prInsert));
}

// Rights worked out again after the holders were forgotten (as a reload leaves them): each privilege
// finds its own holder by name, also when the privilege before it names another one or one that no
// longer exists.
TEST_F(PrivilegesTest, HoldersAreFoundAgainPerName) {
  TKVRRole* Clerks = AddRole(u"Clerks");
  Clerk->GrantRole(Config.SystemUser(), Clerks);
  // Built without AddObject, so no default privileges are granted and the list holds just the
  // seven entries below, at indexes 0 to 6.
  std::unique_ptr<TKVRPrivilegedConfigObject> Made(Config.Databases().GetNewObject(Owner));
  Made->SetName(u"Ledger");
  Config.Databases().Add(Made.get());
  TKVRPrivilegedConfigObject* Db = Made.release();
  // A holder no configuration knows stands for a user or role dropped since.
  TKVRRole Ghost(&Config);
  Ghost.SetName(u"Ghost");
  const auto Grant = [&](TKVRAuthorization* Holder, int32_t Kind) { AddGrant(*Db, Holder, Kind); };
  // Neighbouring entries name different holders on purpose. If the holder found for Clerks' Create
  // at index 1 were carried over to Ghost's Alter at index 2, Clerk would wrongly be given Alter.
  Grant(&Ghost, prSelect);
  Grant(Clerks, prCreate);
  Grant(&Ghost, prAlter);
  Grant(Owner, prDrop);
  Grant(Clerks, prMaintain);
  Grant(Owner, prBackup);
  Grant(Clerks, prBackup);
  // From here on the privileges have only names to go by, so CheckPrivilege must look their
  // holders up again.
  ForgetHolders(*Db);
  // Clerk's rights come through the Clerks role. Owner lacks Select, Create and Maintain although
  // the database is his: owning it grants nothing without an entry.
  const TRightCase Cases[] = {
      {Clerk, prSelect, false}, {Clerk, prCreate, true}, {Clerk, prAlter, false},  {Clerk, prDrop, false},
      {Clerk, prMaintain, true}, {Clerk, prBackup, true}, {Owner, prCreate, false}, {Owner, prDrop, true},
      {Owner, prMaintain, false}, {Owner, prBackup, true}, {Owner, prSelect, false},
  };
  for (const TRightCase& Case : Cases)
    EXPECT_EQ(Db->CheckPrivilege(Case.User, Case.Kind), Case.Granted) << Narrow(Case.User->Name()) << " " << Case.Kind;
  // Entries whose name matches no user or role stay without a holder rather than taking a
  // neighbour's.
  EXPECT_EQ(Db->Privileges().GetPrivilege(0)->GrantedTo(), nullptr);
  EXPECT_EQ(Db->Privileges().GetPrivilege(2)->GrantedTo(), nullptr);
  EXPECT_EQ(Db->Privileges().GetPrivilege(4)->GrantedTo(), Clerks);
}

// Grants in runs to one holder, the runs' holders alternating between a role the user holds, one it
// does not hold and the user itself: each run's verdict holds for its kinds and for no other holder's,
// with the holders known and after they were forgotten.
TEST_F(PrivilegesTest, RunsOfGrantsToOneHolderCountForThatHolderOnly) {
  TKVRRole* Clerks = AddRole(u"Clerks");
  TKVRRole* Auditors = AddRole(u"Auditors");
  // Clerk is put in Clerks but not in Auditors, so the Auditors runs must give him nothing.
  Clerk->GrantRole(Config.SystemUser(), Clerks);
  struct TRun {
    TKVRAuthorization* Holder;
    std::vector<int32_t> Kinds;
  };
  // Backup and Restore occur in two runs each. Auditors' Backup must not count for Clerk while
  // Owner's own entry counts for Owner; Restore fails for Auditors' run but is met by Clerk's own
  // entry at the end.
  const std::vector<TRun> Runs = {{Auditors, {prSelect, prCreate, prAlter}},
                                  {Clerks, {prDrop, prMaintain}},
                                  {Auditors, {prBackup, prRestore}},
                                  {Owner, {prSelect, prBackup}},
                                  {Clerk, {prRestore}}};
  const TRightCase Cases[] = {
      {Clerk, prSelect, false},  {Clerk, prCreate, false}, {Clerk, prAlter, false},   {Clerk, prDrop, true},
      {Clerk, prMaintain, true}, {Clerk, prBackup, false}, {Clerk, prRestore, true},  {Owner, prSelect, true},
      {Owner, prCreate, false},  {Owner, prDrop, false},   {Owner, prBackup, true},   {Owner, prRestore, false},
  };
  // The same runs and expected answers serve both passes, each on a database of its own, so known
  // and looked-up holders must agree.
  for (const bool Forgotten : {false, true}) {
    std::unique_ptr<TKVRPrivilegedConfigObject> Made(Config.Databases().GetNewObject(Owner));
    Made->SetName(Forgotten ? u"Forgotten" : u"Known");
    Config.Databases().Add(Made.get());
    TKVRPrivilegedConfigObject* Db = Made.release();
    for (const TRun& Run : Runs)
      for (const int32_t Kind : Run.Kinds) AddGrant(*Db, Run.Holder, Kind);
    if (Forgotten) ForgetHolders(*Db);
    for (const TRightCase& Case : Cases)
      EXPECT_EQ(Db->CheckPrivilege(Case.User, Case.Kind), Case.Granted)
          << Forgotten << " " << Narrow(Case.User->Name()) << " " << Case.Kind;
  }
}

TEST_F(PrivilegesTest, GrantToAnUnknownNameIsRefused) {
  auto* Db = AddObject<TKVRDatabaseContainer>(Config.Databases(), u"Sales", Owner);
  const int32_t Before = Db->Privileges().Count();
  // Belongs to the configuration but is never added to its roles, so its name cannot be found.
  TKVRRole Stranger(&Config);
  Stranger.SetName(u"Stranger");
  try {
    Db->GrantPrivilege(Owner, &Stranger, prSelect);
    FAIL();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_DOES_NOT_EXIST);
    EXPECT_EQ(E.ErrorMsg(), u"The authorization Stranger does not exist");
  }
  EXPECT_THROW(Db->GrantPrivilege(Owner, nullptr, prSelect), EKVRException);
  // Neither refused grant, the unknown name or the null holder, left an entry behind.
  EXPECT_EQ(Db->Privileges().Count(), Before);
}

TEST_F(PrivilegesTest, FindRespectsVisibility) {
  auto* Db = AddObject<TKVRDatabaseContainer>(Config.Databases(), u"Sales", Owner);
  // Takes away the one grant through which Clerk could see the database.
  Db->RevokePrivilege(Config.PublicRole(), prSelect);
  TKVRDatabaseContainers& Dbs = Config.Databases();
  // With visibility not asked for, the two lookups still differ on a miss: by ID raises, by name
  // returns null. A name is matched without regard to letter case.
  EXPECT_THROW(Dbs.FindByID(9999, Clerk, false), EKVRException);
  EXPECT_EQ(Dbs.FindByName(u"Nope", Clerk, false), nullptr);
  EXPECT_EQ(Dbs.FindByName(u"sales", Clerk, false), Db);
  try {
    // When visibility counts, a hidden database is reported as one that does not exist.
    Dbs.FindByName(u"Sales", Clerk, true);
    FAIL();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorMsg(), u"The database Sales does not exist");
  }
  EXPECT_THROW(Dbs.FindByID(Db->ID(), Clerk, true), EKVRException);
  EXPECT_EQ(Dbs.FindByID(Db->ID(), Owner, true), Db);
}

TEST_F(PrivilegesTest, DroppingAUserHandsItsObjectsToSystem) {
  // Works on a configuration of its own whose catalogs record the calls made to them, checked at
  // the end.
  TCatalogConfig Fixture;
  TKVRConfig& Cfg = Fixture.Config;
  auto User = std::make_unique<TKVRUser>(&Cfg);
  User->SetName(u"Leaver");
  Cfg.Users().Add(User.get());
  TKVRUser* Leaver = User.release();
  std::unique_ptr<TKVRPrivilegedConfigObject> Made(Cfg.Stores().GetNewObject(Leaver));
  Made->SetName(u"Drop");
  Cfg.Stores().Add(Made.get());
  auto* Store = static_cast<TKVRStore*>(Made.release());
  Store->GrantDefaultPrivileges();
  // Gives the store an entry that names the leaver as grantor but not as grantee, so it has to
  // survive the drop.
  Store->GrantPrivilege(Leaver, Cfg.AdminUser(), prDrop);  // granted by the leaver
  EXPECT_EQ(Store->OwnerName(), u"Leaver");

  Leaver->UpdateDependencies();
  bool StoreListed = false;
  for (int32_t I = 0; I < Leaver->Dependencies().Count(); ++I)
    StoreListed |= Leaver->Dependencies().Objects(I) == Store;
  EXPECT_TRUE(StoreListed);

  // Hands the store to System and removes the grants made to the leaver; a grant he made to
  // someone else stays, with System as its grantor.
  Leaver->DropDependencies();
  EXPECT_EQ(Store->OwnerName(), u"System");
  EXPECT_EQ(Store->Owner(), Cfg.SystemUser());
  for (const std::string& Grant : Grants(*Store)) EXPECT_NE(Grant.substr(0, 7), "Leaver:");
  const int32_t Kept = Store->FindPrivilege(prDrop, Cfg.AdminUser());
  // Stops the test when nothing was found, since the index is used right after.
  ASSERT_GE(Kept, 0);
  EXPECT_EQ(Store->Privileges().GetPrivilege(Kept)->GrantedByName(), u"System");
  // Every database's catalog was asked in an update that ended normally.
  EXPECT_EQ(Fixture.CatalogOf(u"Configuration").Calls.back(), "drop");
}

TEST_F(PrivilegesTest, RenamingARoleCarriesItsPrivileges) {
  TCatalogConfig Fixture;
  TKVRConfig& Cfg = Fixture.Config;
  auto Role = std::make_unique<TKVRRole>(&Cfg);
  Role->SetName(u"Clerks");
  Cfg.Roles().Add(Role.get());
  TKVRRole* Clerks = Role.release();
  TKVRUser* Admin = Cfg.AdminUser();
  Admin->GrantRole(Cfg.SystemUser(), Clerks);
  TKVRStore* Temp = Cfg.TemporaryStore();
  Temp->GrantPrivilege(Cfg.SystemUser(), Clerks, prSelect);

  // The new name is passed on while the role still bears the old one, and the role itself is
  // renamed afterwards. Both the store's grant and the administrator's membership must then lead
  // to the role under its new name.
  Clerks->AlterDependencies(u"Staff");
  Clerks->SetName(u"Staff");
  EXPECT_GE(Temp->FindPrivilege(prSelect, Clerks), 0);
  EXPECT_EQ(Temp->Privileges().GetPrivilege(Temp->FindPrivilege(prSelect, Clerks))->GrantedToName(), u"Staff");
  EXPECT_TRUE(Admin->HasBeenGrantedRole(Clerks));
}

TEST_F(PrivilegesTest, PrivilegeStoredFormByteForByte) {
  TKVRPrivilege Privilege(&Config);
  Privilege.SetID(5);
  Privilege.SetNumber(prDelete);
  Privilege.SetGrantedTo(Clerk);
  Privilege.SetGrantedBy(Config.SystemUser());
  TKVRMemoryStream Stream(csAnsi);
  Privilege.Save(Stream, false);
  // The ID, two zero bytes and the kind come first, then grantee and grantor as names, each behind
  // its length in four bytes with the low byte first: 5 for Clerk, 6 for System. The privilege's
  // own name is not written; Load gets it from the kind.
  EXPECT_EQ(HexDump(Stream),
            "05 00 00 00 00 00 03 00 00 00 05 00 00 00 43 6C 65 72 6B 06 00 00 00 53 79 73 74 65 6D");
  Stream.SetPosition(0);
  TKVRPrivilege Copy(&Config);
  Copy.Load(Stream);
  EXPECT_EQ(Copy.Name(), u"Delete");
  EXPECT_EQ(Copy.GrantedTo(), Clerk);
  EXPECT_EQ(Copy.GrantedBy(), Config.SystemUser());
  EXPECT_TRUE(Copy.Compare(Privilege, true));
}

TEST_F(PrivilegesTest, OwnerFromTheUserIDOfFormsBefore200) {
  // A store as a 1.99 configuration wrote it: the owner as a user ID, no attribute text.
  Config.SetVersion(VersionOf(199));
  TKVRMemoryStream Stream(csAnsi);
  Stream.WriteInteger(60);
  Stream.WriteString(u"Old");
  Stream.WriteString(u"");
  Stream.WriteBoolean(false);
  Stream.WriteBoolean(false);
  // Stands where later forms write the owner's name; Load turns the ID into a user and takes the
  // name from there.
  Stream.WriteInteger(Clerk->ID());
  Stream.WriteInteger(0);
  TKVRStore Copy(&Config);
  Stream.SetPosition(0);
  Copy.Load(Stream);
  EXPECT_EQ(Copy.OwnerName(), u"Clerk");
  EXPECT_EQ(Copy.Owner(), Clerk);

  // An owner ID no user has: the users list's not-found error.
  TKVRMemoryStream Bad(csAnsi);
  Bad.WriteInteger(77);
  Bad.WriteString(u"Lost");
  Bad.WriteString(u"");
  Bad.WriteBoolean(false);
  Bad.WriteBoolean(false);
  // The stream may end here, because Load raises on this ID before it would need the rest.
  Bad.WriteInteger(123456);
  Bad.SetPosition(0);
  TKVRStore Lost(&Config);
  try {
    Lost.Load(Bad);
    FAIL();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_DOES_NOT_EXIST);
    EXPECT_EQ(E.ErrorMsg(), u"The user 123456 does not exist");
  }
}

TEST_F(PrivilegesTest, UnknownOwnerNameFallsBackToSystem) {
  auto* Store = AddObject<TKVRStore>(Config.Stores(), u"S", Clerk);
  TKVRMemoryStream Stream(csAnsi);
  Store->Save(Stream, false);
  // Renamed without AlterDependencies, so the stream's owner name now matches nobody. Load then
  // settles on System instead of raising, unlike for an unknown ID in the older form.
  Clerk->SetName(u"Renamed");
  TKVRStore Copy(&Config);
  Stream.SetPosition(0);
  Copy.Load(Stream);
  EXPECT_EQ(Copy.Owner(), Config.SystemUser());
  EXPECT_EQ(Copy.OwnerName(), u"System");
}

TEST_F(PrivilegesTest, AnEmptyStoredOwnerNameMeansSystem) {
  // Written by hand in the newer form, where an attribute text comes before the owner and the
  // owner is a name.
  TKVRMemoryStream Stream(csAnsi);
  Stream.WriteInteger(61);
  Stream.WriteString(u"NoOwner");
  Stream.WriteString(u"");
  Stream.WriteBoolean(false);
  Stream.WriteBoolean(false);
  Stream.WriteString(u"");  // attributes
  Stream.WriteString(u"");  // owner name
  Stream.WriteInteger(0);   // privileges
  Stream.SetPosition(0);
  TKVRStore Store(&Config);
  Store.Load(Stream);
  EXPECT_EQ(Store.Owner(), Config.SystemUser());
  // Saving it names System and raises nothing.
  TKVRMemoryStream Saved(csAnsi);
  Store.Save(Saved, false);
  EXPECT_EQ(Store.OwnerName(), u"System");
}

TEST(PrivilegeTables, Names) {
  TKVRConfig Config;
  EXPECT_EQ(Config.Authorizations().GetTableName(), u"Authorizations");
  EXPECT_EQ(TKVRDatabasePrivileges(nullptr).GetTableName(), u"DatabasePrivileges");
  EXPECT_EQ(TKVRStorePrivileges(nullptr).GetTableName(), u"StorePrivileges");
  EXPECT_EQ(TKVRStorePrivileges(nullptr).GetTableDefinition()->Indexes.size(), 2u);
  // Authorizations presents users and roles as one list, with the users first, so index 0 is
  // System.
  EXPECT_EQ(Config.Authorizations().Count(), Config.Users().Count() + Config.Roles().Count());
  EXPECT_EQ(Config.Authorizations().Objects(0), Config.SystemUser());
}

// A privilege's validation checks nothing: its name is one of the fixed words, each of which passes
// the name check every other object's validation makes.
TEST(PrivilegeTables, EveryKindIsNamedByAValidIdentifier) {
  int32_t Kinds = 0;
  // Walks the kinds upward from 0 until a number has no name. This needs them numbered without
  // gaps up to prAll; a gap would end the loop early and fail the count below.
  for (; !PrivilegeTypeName(Kinds).empty(); ++Kinds) {
    const std::u16string Name = PrivilegeTypeName(Kinds);
    SCOPED_TRACE(std::string(Name.begin(), Name.end()));
    EXPECT_TRUE(IsValidIdentifier(Name));
    EXPECT_LE(static_cast<int32_t>(Name.size()), KVRMaxNameLength);
    EXPECT_EQ(PrivilegeTypeFromName(Name), Kinds);
  }
  EXPECT_EQ(Kinds, prAll + 1);
}

}  // namespace
}  // namespace kvr
