/*
 * Exercises databases as catalog objects: their creation text, stored form across versions, locks,
 * and the calls that carry user changes into a database's catalog. Users and databases are added
 * to the configuration of a fixture, whose catalogs log the calls they get and whose event list
 * logs how a catalog is opened and closed. Several checks compare these logs, so the order of
 * calls is part of what is expected.
 */
#include "engine/catalog/kvrdatabase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalog_fixtures.h"
#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrselection.h"

namespace kvr {
namespace {

class DatabasesTest : public ::testing::Test {
 protected:
  TKVRDatabaseContainer* AddDatabase(TKVRConfig& Config, std::u16string_view Name, TKVRUser* Owner) {
    std::unique_ptr<TKVRPrivilegedConfigObject> Made(Config.Databases().GetNewObject(Owner));
    Made->SetName(Name);
    // Add runs while the unique_ptr still holds the object, so an error raised by Add frees it.
    // Only after Add succeeds does release leave it to the list; releasing earlier would leak on a
    // refusal.
    Config.Databases().Add(Made.get());
    auto* Db = static_cast<TKVRDatabaseContainer*>(Made.release());
    Db->GrantDefaultPrivileges();
    return Db;
  }
  TKVRUser* AddUser(TKVRConfig& Config, std::u16string_view Name) {
    auto User = std::make_unique<TKVRUser>(&Config);
    User->SetName(Name);
    Config.Users().Add(User.get());
    return User.release();
  }
  TCatalogConfig Fixture;
  TKVRConfig& Config = Fixture.Config;
};

TEST_F(DatabasesTest, CreateTexts) {
  TKVRDatabaseContainer* Db = AddDatabase(Config, u"Sales", nullptr);
  Db->SetPath(u"/data/sales");
  EXPECT_EQ(Db->MaxSessionCount(), 4096);
  struct Case {
    bool InMemory, Encrypted, Restricted;
    const char16_t* Expected;
  };
  // The path set above stays in place through every row: Restricted replaces it with '' in the
  // second, and IN MEMORY takes the place of the whole PATH clause in the last two, where
  // Restricted makes no difference.
  const Case Cases[] = {
      {false, false, false, u"CREATE DATABASE \"Sales\"\r\nPATH '/data/sales'\r\nUNENCRYPTED CATALOG"},
      {false, true, true, u"CREATE DATABASE \"Sales\"\r\nPATH ''\r\nENCRYPTED CATALOG"},
      {true, false, false, u"CREATE DATABASE \"Sales\"\r\nIN MEMORY\r\nUNENCRYPTED CATALOG"},
      {true, true, true, u"CREATE DATABASE \"Sales\"\r\nIN MEMORY\r\nENCRYPTED CATALOG"},
  };
  for (const Case& C : Cases) {
    Db->SetInMemory(C.InMemory);
    Db->SetEncryptedCatalog(C.Encrypted);
    EXPECT_EQ(Db->GetCreateSQL(false, false, C.Restricted), C.Expected);
  }
  Db->SetDescription(u"Sales 'figures'\r\n");
  Db->SetAttributes(u"Region=South");
  // In-memory and encrypted are left over from the last row. Each quote in the description is
  // doubled, and its trailing line break is trimmed.
  EXPECT_EQ(Db->GetCreateSQL(false, false, false),
            u"CREATE DATABASE \"Sales\"\r\nIN MEMORY\r\nENCRYPTED CATALOG\r\nDESCRIPTION 'Sales ''figures'''\r\n"
            u"ATTRIBUTES 'Region=South'");
  EXPECT_EQ(Db->GetDropSQL(false, false), u"DROP DATABASE \"Sales\"");
  // Default collation and session limit never appear.
  Db->SetDefaultCollation(1033);
  EXPECT_EQ(Db->GetCreateSQL(false, false, false).find(u"1033"), std::u16string::npos);
}

TEST_F(DatabasesTest, PathComparesExactly) {
  TKVRDatabaseContainer* Db = AddDatabase(Config, u"Sales", nullptr);
  Db->SetPath(u"/Data");
  Config.SetModified(false);
  Db->SetPath(u"/Data");
  EXPECT_FALSE(Config.Modified());
  Db->SetPath(u"/data");
  EXPECT_EQ(Db->Path(), u"/data");
  EXPECT_TRUE(Config.Modified());
}

TEST_F(DatabasesTest, StoredFormRoundTripAndVersionGates) {
  TKVRDatabaseContainer* Db = AddDatabase(Config, u"Sales", nullptr);
  Db->SetPath(u"/p");
  Db->SetEncryptedCatalog(true);
  Db->SetDefaultCollation(1031);
  Db->SetMaxSessionCount(12);
  TKVRMemoryStream Stream(csAnsi);
  Db->Save(Stream, false);
  // The tail of the form: Path, InMemory, EncryptedCatalog, MaxSessionCount, DefaultCollation.
  const std::string Dump = HexDump(Stream);
  // Sixteen bytes print as 47 characters, two digits each with 15 blanks between. The path is
  // length 2 and 2F 70, the session limit 12 is 0C, and 1031, which is 0x0407, ends as 07 04 00
  // 00.
  EXPECT_EQ(Dump.substr(Dump.size() - 47), "02 00 00 00 2F 70 00 01 0C 00 00 00 07 04 00 00");
  Stream.SetPosition(0);
  TKVRDatabaseContainer Copy(&Config);
  Copy.Load(Stream);
  EXPECT_EQ(Stream.Position(), Stream.Size());
  EXPECT_TRUE(Copy.Compare(*Db, true));
  EXPECT_EQ(Copy.DefaultCollation(), 1031);
  EXPECT_TRUE(Copy.EncryptedCatalog());
  EXPECT_EQ(Copy.Privileges().Count(), Db->Privileges().Count());

  // Hand-written forms of older versions: no attributes before 2.04, owner by ID before 2.00.
  struct Case {
    int32_t Version;
    bool Encrypted;
    int32_t Collation;
  };
  // Version 106 has no EncryptedCatalog byte, so it loads as false, and 203 has one; neither has a
  // default collation, which becomes 0.
  const Case Cases[] = {{106, false, 0}, {203, true, 0}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Version);
    TKVRMemoryStream Old(csAnsi);
    Old.WriteInteger(70);
    Old.WriteString(u"OldDb");
    Old.WriteString(u"");
    Old.WriteBoolean(false);
    Old.WriteBoolean(false);
    if (C.Version >= 200)
      Old.WriteString(u"Administrator");
    else
      Old.WriteInteger(Config.AdminUser()->ID());
    Old.WriteInteger(0);  // no privileges
    Old.WriteString(u"/old");
    Old.WriteBoolean(false);
    if (C.Version > 106) Old.WriteBoolean(true);
    Old.WriteInteger(5);
    Old.SetPosition(0);
    // The version is set before Load because it decides which fields are read. A wrong choice
    // would shift the fields after it, which the position check and the values below would show.
    Config.SetVersion(VersionOf(C.Version));
    TKVRDatabaseContainer Loaded(&Config);
    Loaded.Load(Old);
    EXPECT_EQ(Old.Position(), Old.Size());
    EXPECT_EQ(Loaded.Path(), u"/old");
    EXPECT_EQ(Loaded.EncryptedCatalog(), C.Encrypted);
    EXPECT_EQ(Loaded.DefaultCollation(), C.Collation);
    EXPECT_EQ(Loaded.MaxSessionCount(), 5);
    EXPECT_EQ(Loaded.Owner(), Config.AdminUser());
  }
}

TEST_F(DatabasesTest, LocksAndTransactionsReachTheDefaultSchema) {
  TKVRDatabaseContainer* Db = AddDatabase(Config, u"Sales", nullptr);
  EXPECT_THROW(Db->Lock(ltShared), EKVRException);
  EXPECT_TRUE(Db->LockState().Empty());
  TTestCatalog Catalog;
  Db->SetCatalog(&Catalog);
  Db->Lock(ltRead);
  Db->IncTransactionLockCount();
  Db->StartTransaction();
  EXPECT_TRUE(Db->LockState().Contains(lsReadLocked));
  EXPECT_EQ(Db->TransactionLockCount(), 1);
  EXPECT_TRUE(Db->ObjectState().Contains(osInTransaction));
  Db->EndTransaction();
  Db->DecTransactionLockCount();
  Db->Unlock(ltRead);
  EXPECT_TRUE(Db->LockState().Empty());
  EXPECT_FALSE(Db->ObjectState().Contains(osInTransaction));
  // The catalog sees the calls in the order made on the database, with the release steps in
  // reverse of the acquiring ones. The refused ltShared lock is missing because no catalog was
  // attached then.
  EXPECT_EQ(Catalog.Calls, (std::vector<std::string>{"lock 3", "inc", "start", "end", "dec", "unlock 3"}));
  EXPECT_EQ(Db->MemorySize() - Db->TKVRPrivilegedConfigObject::GetMemorySize(), 1000);
  // Catalog is a local and dies before the database in the fixture, so it is detached to avoid
  // leaving a dangling pointer.
  Db->SetCatalog(nullptr);
}

TEST_F(DatabasesTest, RenameReachesTheCatalogs) {
  TKVRUser* Owner = AddUser(Config, u"Owner");
  TKVRDatabaseContainer* Db = AddDatabase(Config, u"Sales", Owner);
  Owner->AlterDependencies(u"Keeper");
  EXPECT_EQ(Db->OwnerName(), u"Keeper");
  EXPECT_EQ(Fixture.CatalogOf(u"Sales").Calls, (std::vector<std::string>{"alter Keeper"}));
  EXPECT_EQ(Fixture.Events.front(), "update Configuration");
  EXPECT_EQ(Fixture.Events.back(), "endupdate Sales");
}

TEST_F(DatabasesTest, AFailureInsideACatalogIsReportedNotSwallowed) {
  TKVRUser* Owner = AddUser(Config, u"Owner");
  AddDatabase(Config, u"Sales", Owner);
  Fixture.CatalogOf(u"Sales").Fail = true;
  try {
    Owner->AlterDependencies(u"Keeper");
    FAIL();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorMsg(), u"catalog refused");
  }
  // A failed update ends with cancel, not endupdate, and the catalog's own error reaches the
  // caller.
  EXPECT_EQ(Fixture.Events.back(), "cancel Sales");

  // A catalog that the begin event cannot provide fails the same way.
  Fixture.CatalogOf(u"Sales").Fail = false;
  Fixture.Unreadable = {u"Sales"};
  Fixture.Events.clear();
  try {
    Owner->DropDependencies();
    FAIL();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_METADATA);
    EXPECT_EQ(E.ErrorMsg(), u"There is an error in the metadata for the database Sales (The catalog was not read properly)");
  }
  EXPECT_EQ(Fixture.Events.back(), "cancel Sales");

  // Gathering dependents raises too, and still ends the read.
  Fixture.Events.clear();
  EXPECT_THROW(Owner->UpdateDependencies(), EKVRException);
  // Gathering only reads, so it closes with endread even on failure, where the updates close with
  // cancel.
  EXPECT_EQ(Fixture.Events.back(), "endread Sales");
}

TEST_F(DatabasesTest, DependentsInsideACatalogAreGathered) {
  TKVRUser* Owner = AddUser(Config, u"Owner");
  TKVRDatabaseContainer* Db = AddDatabase(Config, u"Sales", nullptr);
  // A table of the catalog owned by the user: the catalog adds the database here as its stand-in.
  Fixture.CatalogOf(u"Sales").OnUpdate = [&](TKVRConfigObject* Source) {
    // The database was added without naming an owner, so the reference to the user comes from this
    // hook. It checks Source so that gathering for another object adds nothing.
    if (Source == Owner) Source->Dependencies().Add(Db);
  };
  try {
    Owner->CheckDependencies(u"dropped");
    FAIL();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorMsg(), u"The user Owner cannot be dropped because it is still referenced by the database Sales");
  }
}

TEST(DatabaseTables, Names) {
  TKVRConfig Config;
  EXPECT_EQ(Config.Databases().GetTableName(), u"Databases");
  EXPECT_EQ(Config.Databases().GetTableDefinition()->Columns.size(), 11u);
  EXPECT_EQ(Config.Databases().GetTableDefinition()->Columns[8].Scale, 2);
  EXPECT_EQ(Config.Databases().GetMaxCount(), 4096);
  // A new configuration already has this database without any Add.
  EXPECT_TRUE(Config.ConfigDatabase()->ReadOnly());
  EXPECT_TRUE(Config.ConfigDatabase()->SessionIsolation());
}

}  // namespace
}  // namespace kvr
