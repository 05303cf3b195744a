/*
 * Checks users, roles and the grants between them: shared names, login, hashed passwords, stored
 * forms, dependencies and SQL texts. The tests add users and roles to a configuration, which owns
 * them from then on, and grant roles through the user. A grant refers to a role and to the user
 * who granted it, so several tests rename, remove or drop one of these and look at what the grant
 * then answers. Passwords are followed from the setter into the stream and back to a login.
 */
#include "engine/catalog/kvruser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "catalog_fixtures.h"
#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrpassword.h"
#include "engine/catalog/kvrselection.h"

namespace kvr {
namespace {

class UsersTest : public ::testing::Test {
 protected:
  // An empty Password leaves the user without one, because SetPassword refuses a blank password by
  // raising. The user is released from its pointer only after Add has returned, so a refused user
  // is freed.
  TKVRUser* AddUser(std::u16string_view Name, std::u16string_view Password = u"pw") {
    auto User = std::make_unique<TKVRUser>(&Config);
    User->SetName(Name);
    if (!Password.empty()) User->SetPassword(Password);
    User->SetLockSlot(Config.GetNewUserLockSlot());
    Config.Users().Add(User.get());
    return User.release();
  }
  TKVRRole* AddRole(std::u16string_view Name) {
    auto Role = std::make_unique<TKVRRole>(&Config);
    Role->SetName(Name);
    Config.Roles().Add(Role.get());
    return Role.release();
  }
  TKVRConfig Config;
};

TEST_F(UsersTest, UsersAndRolesShareOneNameSpace) {
  auto User = std::make_unique<TKVRUser>(&Config);
  // The lower-case name still clashes with the role Public, and the message shows the existing
  // object's spelling. The refused user stays with its pointer and is freed by it.
  User->SetName(u"public");
  try {
    Config.Users().Add(User.get());
    FAIL();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_ALREADY_EXISTS);
    EXPECT_EQ(E.ErrorMsg(), u"The role Public already exists");
  }
  auto Role = std::make_unique<TKVRRole>(&Config);
  Role->SetName(u"ADMINISTRATOR");
  try {
    Config.Roles().Add(Role.get());
    FAIL();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_ALREADY_EXISTS);
    EXPECT_EQ(E.ErrorMsg(), u"The user Administrator already exists");
  }
  // Dots are allowed in user and role names after the first character.
  TKVRUser* Dotted = AddUser(u"j.smith");
  EXPECT_EQ(Dotted->Name(), u"j.smith");
  EXPECT_EQ(Config.Users().GetMaxCount(), 4096);
}

TEST_F(UsersTest, Login) {
  TKVRUser* Clerk = AddUser(u"Clerk", u"Secret");
  struct Case {
    const char16_t* Password;
    bool Accepted;
  };
  // Trailing blanks do not count, but letter case does. A mere beginning of the password and an
  // empty one are refused.
  const Case Cases[] = {{u"Secret", true}, {u"Secret  ", true}, {u"secret", false}, {u"Secre", false}, {u"", false}};
  for (const Case& C : Cases) EXPECT_EQ(Clerk->Login(C.Password), C.Accepted) << std::string(C.Password, C.Password + 0);
  // Disabling wins over a correct password, the same one that was accepted just above.
  Clerk->SetDisabled(true);
  EXPECT_FALSE(Clerk->Login(u"Secret"));
  // The System user never logs in, whatever its password.
  Config.SystemUser()->SetPassword(u"x");
  EXPECT_FALSE(Config.SystemUser()->Login(u"x"));
  EXPECT_TRUE(Config.AdminUser()->Login(KVRDefaultAdminPassword));
  // A user without a password cannot log in at all.
  TKVRUser* NoPassword = AddUser(u"Empty", u"");
  EXPECT_FALSE(NoPassword->Login(u""));
}

TEST_F(UsersTest, PasswordsAreKeptHashed) {
  TKVRUser* Clerk = AddUser(u"Clerk", u"Secret");
  EXPECT_TRUE(IsPasswordHash(Clerk->Password()));
  EXPECT_EQ(Clerk->Password().find(u"Secret"), std::u16string::npos);
  const int64_t Changed = Clerk->PasswordChanged();
  EXPECT_GT(Changed, 0);
  const std::u16string Hash = Clerk->Password();
  // Setting the password already in force must change neither the hash nor the time of the change.
  Clerk->SetPassword(u"Secret");
  EXPECT_EQ(Clerk->Password(), Hash);
  EXPECT_EQ(Clerk->PasswordChanged(), Changed);
  try {
    Clerk->SetPassword(u"");
    FAIL();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_METADATA);
    EXPECT_EQ(E.ErrorMsg(), u"There is an error in the metadata for the user Clerk (The user password cannot be blank)");
  }
  // The refused blank password must leave the old hash in place.
  EXPECT_EQ(Clerk->Password(), Hash);

  // In csAnsi a character takes one byte, which the byte pattern searched for below relies on.
  TKVRMemoryStream Stream(csAnsi);
  Clerk->Save(Stream, false);
  EXPECT_EQ(HexDump(Stream).find("53 65 63 72 65 74"), std::string::npos);  // "Secret"
}

TEST_F(UsersTest, ClearPasswordFromAnOlderFileIsAcceptedThenSavedHashed) {
  TKVRMemoryStream Stream(csAnsi);
  // The fields are written by hand and must stand in exactly the order in which Load reads them.
  // The 9 near the end comes back as the lock slot at the end of the test.
  Stream.WriteInteger(50);
  Stream.WriteString(u"Legacy");
  Stream.WriteString(u"");
  Stream.WriteBoolean(false);
  Stream.WriteBoolean(false);
  Stream.WriteString(u"");  // attributes
  Stream.WriteString(u"OldPass");
  Stream.WriteLargeInt(0);
  Stream.WriteBoolean(false);
  Stream.WriteInteger(9);
  Stream.WriteInteger(4096);
  Stream.WriteInteger(0);
  Stream.SetPosition(0);
  TKVRUser Legacy(&Config);
  Legacy.Load(Stream);
  EXPECT_TRUE(Legacy.Login(u"OldPass"));
  TKVRMemoryStream Saved(csAnsi);
  Legacy.Save(Saved, false);
  // After Save the user object holds a hash as well, not just the stream, and the login after
  // reloading shows that this hash still belongs to the old password.
  EXPECT_TRUE(IsPasswordHash(Legacy.Password()));
  EXPECT_EQ(HexDump(Saved).find("4F 6C 64 50 61 73 73"), std::string::npos);  // "OldPass"
  Saved.SetPosition(0);
  TKVRUser Reloaded(&Config);
  Reloaded.Load(Saved);
  EXPECT_TRUE(Reloaded.Login(u"OldPass"));
  EXPECT_EQ(Reloaded.LockSlot(), 9);
}

TEST_F(UsersTest, StoredFormRoundTripWithRoles) {
  TKVRUser* Clerk = AddUser(u"Clerk");
  TKVRRole* Staff = AddRole(u"Staff");
  Clerk->GrantRole(Config.AdminUser(), Staff);
  Clerk->SetDescription(u"Desk");
  Clerk->SetMaxSessionCount(3);
  TKVRMemoryStream Stream(csUnicode);
  Clerk->Save(Stream, false);
  Stream.SetPosition(0);
  TKVRUser Copy(&Config);
  Copy.Load(Stream);
  EXPECT_EQ(Stream.Position(), Stream.Size());
  EXPECT_EQ(Copy.Name(), u"Clerk");
  EXPECT_EQ(Copy.MaxSessionCount(), 3);
  ASSERT_EQ(Copy.UserRoles().Count(), 1);
  // Copy belongs to the same configuration, so the loaded grant leads to the very same Staff
  // object and not to a second role.
  EXPECT_EQ(Copy.UserRoles().GetUserRole(0)->Role(), Staff);
  EXPECT_EQ(Copy.UserRoles().GetUserRole(0)->GrantedBy(), Config.AdminUser());
  EXPECT_TRUE(Copy.HasBeenGrantedRole(Staff));
}

TEST_F(UsersTest, RoleGrantStoredFormByteForByte) {
  TKVRUserRole Grant(&Config);
  Grant.SetID(6);
  Grant.SetRole(Config.PublicRole());
  Grant.SetGrantedBy(Config.SystemUser());
  TKVRMemoryStream Stream(csAnsi);
  Grant.Save(Stream, false);
  const int32_t RoleID = Config.PublicRole()->ID();
  char Expected[128];
  // ID 6 comes first in four bytes, low byte first, followed by two zero bytes. The role is stored
  // by its ID and the granter by name: length 6, then the letters of System. Only the lowest byte
  // of the role's ID is filled in, so the line holds while that ID is below 256.
  std::snprintf(Expected, sizeof Expected, "06 00 00 00 00 00 %02X 00 00 00 06 00 00 00 53 79 73 74 65 6D", RoleID);
  EXPECT_EQ(HexDump(Stream), Expected);
}

TEST_F(UsersTest, GrantAndRevokeRoles) {
  TKVRUser* Clerk = AddUser(u"Clerk");
  TKVRRole* Staff = AddRole(u"Staff");
  Clerk->GrantRole(Config.AdminUser(), Staff);
  // Granting a role a second time changes nothing, and so does revoking a role that was never
  // granted, as with Public below.
  Clerk->GrantRole(Config.AdminUser(), Staff);
  EXPECT_EQ(Clerk->UserRoles().Count(), 1);
  EXPECT_EQ(Clerk->UserRoles().GetUserRole(0)->GetCreateSQL(false, false, false), u"GRANT \"Staff\" TO \"Clerk\"");
  EXPECT_EQ(Clerk->UserRoles().GetUserRole(0)->GetDropSQL(false, false), u"REVOKE \"Staff\" FROM \"Clerk\"");
  Clerk->RevokeRole(Config.PublicRole());
  EXPECT_EQ(Clerk->UserRoles().Count(), 1);
  Clerk->RevokeRole(Staff);
  EXPECT_EQ(Clerk->UserRoles().Count(), 0);
  EXPECT_FALSE(Clerk->HasBeenGrantedRole(Staff));
  // A role of no configuration is refused.
  TKVRRole Stranger(&Config);
  Stranger.SetName(u"Stranger");
  EXPECT_THROW(Clerk->GrantRole(Config.AdminUser(), &Stranger), EKVRException);
  // The refused grant must leave no entry behind.
  EXPECT_EQ(Clerk->UserRoles().Count(), 0);
  EXPECT_TRUE(Config.IsAdministrator(Config.SystemUser()));
  EXPECT_TRUE(Config.IsAdministrator(Config.AdminUser()));
  EXPECT_FALSE(Config.IsAdministrator(Clerk));
}

// A granted role is recognised as the configuration's object itself and, for another object, by its
// name in any letter case; a role of another name is not.
TEST_F(UsersTest, GrantedRoleByObjectOrName) {
  TKVRUser* Clerk = AddUser(u"Clerk");
  TKVRRole* Staff = AddRole(u"Staff");
  TKVRRole* Other = AddRole(u"Other");
  Clerk->GrantRole(Config.AdminUser(), Staff);
  TKVRRole Copy(&Config);
  Copy.SetName(u"STAFF");
  TKVRRole Stranger(&Config);
  Stranger.SetName(u"Stranger");
  // A null role is simply not granted; asking must not raise.
  const std::pair<TKVRRole*, bool> Cases[] = {
      {Staff, true}, {&Copy, true}, {Other, false}, {&Stranger, false}, {nullptr, false},
  };
  for (const auto& [Role, Granted] : Cases)
    EXPECT_EQ(Clerk->HasBeenGrantedRole(Role), Granted) << (Role ? std::string(Role->Name().begin(), Role->Name().end()) : "none");
}

TEST_F(UsersTest, GrantOfAVanishedRoleRaisesOnItsName) {
  TKVRUser* Clerk = AddUser(u"Clerk");
  TKVRRole* Staff = AddRole(u"Staff");
  Clerk->GrantRole(Config.AdminUser(), Staff);
  // Remove only takes the role out of the list, so the test has to delete it. No dependency check
  // stands in the way here, which leaves a grant whose role no longer exists.
  Config.Roles().Remove(Staff);
  delete Staff;
  // The grant must not reach for the deleted object. After the reset the role has to be looked up
  // again and is found missing.
  Clerk->Reset();
  try {
    (void)Clerk->UserRoles().GetUserRole(0)->Name();
    FAIL();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_DOES_NOT_EXIST);
  }
  // Looking through the grants must pass over the one whose role is gone and answer false,
  // although asking that grant for its name raises.
  EXPECT_FALSE(Clerk->HasBeenGrantedRole(Config.PublicRole()));
}

TEST_F(UsersTest, DependenciesOfRolesAndGrantingUsers) {
  TCatalogConfig Fixture;
  TKVRConfig& Cfg = Fixture.Config;
  // AddUser and AddRole work on the test's own Config, while this test uses the configuration of
  // the catalog fixture, so it needs its own helper.
  auto Make = [&](std::u16string_view Name) {
    auto User = std::make_unique<TKVRUser>(&Cfg);
    User->SetName(Name);
    Cfg.Users().Add(User.get());
    return User.release();
  };
  TKVRUser* Granter = Make(u"Granter");
  TKVRUser* Clerk = Make(u"Clerk");
  auto RoleObject = std::make_unique<TKVRRole>(&Cfg);
  RoleObject->SetName(u"Staff");
  Cfg.Roles().Add(RoleObject.get());
  TKVRRole* Staff = RoleObject.release();
  Clerk->GrantRole(Granter, Staff);

  // A role still granted cannot be dropped.
  try {
    // The word passed in becomes part of the message.
    Staff->CheckDependencies(u"dropped");
    FAIL();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_REFERENCED);
    EXPECT_EQ(E.ErrorMsg(), u"The role Staff cannot be dropped because it is still referenced by the user Clerk");
  }
  // Renaming the role keeps the grant; renaming and then dropping the granter reaches it.
  Staff->AlterDependencies(u"Team");
  // The references are moved to the new name before the object itself takes it, while they can
  // still be matched with the old name. The granter is renamed in the same order.
  Staff->SetName(u"Team");
  EXPECT_EQ(Clerk->UserRoles().GetUserRole(0)->Name(), u"Team");
  Granter->AlterDependencies(u"Boss");
  Granter->SetName(u"Boss");
  EXPECT_EQ(Clerk->UserRoles().GetUserRole(0)->GrantedByName(), u"Boss");
  Granter->DropDependencies();
  // Dropping the granter does not take the role away from Clerk: the grant stays and passes to
  // System.
  EXPECT_EQ(Clerk->UserRoles().GetUserRole(0)->GrantedByName(), u"System");
  EXPECT_EQ(Clerk->UserRoles().GetUserRole(0)->GrantedBy(), Cfg.SystemUser());
}

TEST_F(UsersTest, CreateAndDropTexts) {
  TKVRUser* Clerk = AddUser(u"Clerk", u"Secret");
  // The text shows a fixed placeholder, so a password cannot be read from it.
  EXPECT_EQ(Clerk->GetCreateSQL(false, false, false), u"CREATE USER \"Clerk\"\r\nPASSWORD '<Password>'");
  // A blank before the final line break stays.
  Clerk->SetDescription(u"It's the desk  \r\n");
  Clerk->SetAttributes(u"Level=3 ");
  // Only the final line break is cut from the description and its apostrophe is doubled, while the
  // attributes lose their trailing blank. Unlike the texts of stores, these keep their strings
  // with all three arguments true.
  EXPECT_EQ(Clerk->GetCreateSQL(true, true, true),
            u"CREATE USER \"Clerk\"\r\nPASSWORD '<Password>'\r\nDESCRIPTION 'It''s the desk  '\r\nATTRIBUTES 'Level=3'");
  EXPECT_EQ(Clerk->GetDropSQL(false, false), u"DROP USER \"Clerk\"");
  TKVRRole* Staff = AddRole(u"Staff");
  EXPECT_EQ(Staff->GetCreateSQL(false, false, false), u"CREATE ROLE \"Staff\"");
  Staff->SetDescription(u"Desk staff");
  EXPECT_EQ(Staff->GetCreateSQL(false, false, false), u"CREATE ROLE \"Staff\"\r\nDESCRIPTION 'Desk staff'");
  EXPECT_EQ(Staff->GetDropSQL(false, false), u"DROP ROLE \"Staff\"");
}

TEST_F(UsersTest, LockSlots) {
  TKVRUser* Third = AddUser(u"Third");
  TKVRUser* Fourth = AddUser(u"Fourth");
  // The first added user gets 3, because System and Administrator are there before it.
  EXPECT_EQ(Third->LockSlot(), 3);
  EXPECT_EQ(Fourth->LockSlot(), 4);
  Config.Users().Remove(Third);
  delete Third;
  // The slot given up by Third is handed out again before a new one: 3, not 5. Stores count their
  // slots separately, so the first is still 1.
  EXPECT_EQ(Config.GetNewUserLockSlot(), 3);
  EXPECT_EQ(Config.GetNewStoreLockSlot(), 1);
}

TEST(UserTables, Names) {
  TKVRConfig Config;
  EXPECT_EQ(Config.Users().GetTableName(), u"Users");
  EXPECT_EQ(Config.Roles().GetTableName(), u"Roles");
  EXPECT_EQ(Config.AdminUser()->UserRoles().GetTableName(), u"UserRoles");
  EXPECT_EQ(Config.Users().GetTableDefinition()->Columns[1].Name, u"Password");
  EXPECT_FALSE(Config.Users().GetTableDefinition()->Columns[1].IgnoreCase);
}

}  // namespace
}  // namespace kvr
