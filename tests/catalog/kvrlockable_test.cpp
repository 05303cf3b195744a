/*
 * Tests how lockable catalog objects are locked between two sessions, and the numbers, messages
 * and stored forms behind that. LockingTest joins two lock managers to one in-memory file manager,
 * each with its own configuration, so a lock taken through Mine is met by Theirs as another
 * session's. The object tests need no manager: they ask objects directly for timeouts, offsets,
 * ranges and indexes, for the text of lock errors, and for what Save and Load do with attributes.
 * The last test covers data types and collations.
 */
#include "engine/catalog/kvrlockable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalog_fixtures.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrlockmgr.h"
#include "engine/base/kvrmemfilemgr.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/values/kvrtype.h"

namespace kvr {
namespace {

// The lock manager of one session over the configuration's lock file; it keeps its slot itself.
class TSessionLockManager : public TKVRLockManager {
 public:
  TSessionLockManager(TKVRLockableObject* Object, TKVRFileManager* Files) : TKVRLockManager(Object, Files) {
    // Both managers name the same file, which is what makes their locks collide.
    SetFileName(u"Config.KVRLck");
  }
  ~TSessionLockManager() override {
    // An exception leaving a destructor would end the process, so whatever Close raises is
    // swallowed here.
    try {
      Close();
    } catch (...) {
    }
  }
  // Held per manager and reached through the overrides below, so two managers in one process count
  // as separate sessions.
  int32_t Slot = 0;
  bool Checked = false;

 protected:
  int32_t GetSessionLockSlot() override { return Slot; }
  void SetSessionLockSlotValue(int32_t Value) override { Slot = Value; }
  bool GetSessionChecked() override { return Checked; }
  void SetSessionCheckedValue(bool Value) override { Checked = Value; }
  int32_t GetReadWriteLockCount() override { return 13316; }
};

// Two sessions of one engine over in-memory files, each with its own copy of the configuration.
class LockingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Files.Initialize();
    Mine.Open();
    Theirs.Open();
  }
  // The files and both configurations are declared before the managers, so they are destroyed
  // after them and still exist when each manager closes in its destructor.
  TKVRMemoryFileManager Files;
  TKVRConfig Config;
  TKVRConfig OtherConfig;
  TSessionLockManager Mine{&Config, &Files};
  TSessionLockManager Theirs{&OtherConfig, &Files};
};

TEST_F(LockingTest, NestedTransactionLocksAndWriteLocksAtTheOutermostLevel) {
  EXPECT_FALSE(Mine.LockObject(&Config, ltWrite, -1));  // no update lock held
  // The result tells whether this call took the lock itself: the first call moves the count from 0
  // to 1 and returns true, the nested one returns false yet raises it to 2. Each of the two still
  // needs its own unlock.
  EXPECT_TRUE(Mine.LockObject(&Config, ltTransaction, -1));
  EXPECT_FALSE(Mine.LockObject(&Config, ltTransaction, -1));
  EXPECT_EQ(Config.TransactionLockCount(), 2);
  EXPECT_FALSE(Mine.LockObject(&Config, ltWrite, -1));  // two nested update locks
  // The other session waits for the update lock in vain.
  EXPECT_THROW(Theirs.LockObject(&OtherConfig, ltTransaction, 0), EKVRException);
  // The failed attempt leaves neither a count nor a state flag behind, so the second session has
  // nothing to undo.
  EXPECT_EQ(OtherConfig.TransactionLockCount(), 0);
  EXPECT_TRUE(OtherConfig.LockState().Empty());

  // Moves the count from 2 to 1. The update lock stays held until 0, so the other session is still
  // refused, but at a count of 1 the write lock is granted.
  Mine.UnlockObject(&Config, ltTransaction);
  EXPECT_TRUE(Config.LockState().Contains(lsTransactionLocked));
  EXPECT_THROW(Theirs.LockObject(&OtherConfig, ltTransaction, 0), EKVRException);
  EXPECT_TRUE(Mine.LockObject(&Config, ltWrite, -1));
  Mine.UnlockObject(&Config, ltWrite);
  Mine.UnlockObject(&Config, ltTransaction);
  EXPECT_EQ(Config.TransactionLockCount(), 0);
  EXPECT_TRUE(Config.LockState().Empty());
  EXPECT_TRUE(Theirs.LockObject(&OtherConfig, ltTransaction, 0));
  Theirs.UnlockObject(&OtherConfig, ltTransaction);
  // A further unlock leaves the count at 0.
  Mine.UnlockObject(&Config, ltTransaction);
  EXPECT_EQ(Config.TransactionLockCount(), 0);
}

TEST_F(LockingTest, UsersAndStoresTakeSharedAndExclusiveLocks) {
  TKVRUser* Admin = Config.AdminUser();
  EXPECT_TRUE(Mine.LockObject(Admin, ltShared, -1));
  EXPECT_FALSE(Mine.LockObject(Admin, ltShared, -1));
  EXPECT_TRUE(Admin->LockState().Contains(lsSharedLocked));
  // Another session cannot take the user exclusively while it is shared.
  EXPECT_THROW(Theirs.LockObject(OtherConfig.AdminUser(), ltExclusive, 0), EKVRException);
  // One unlock is enough after the two shared calls: the second returned false and left no extra
  // hold to keep the exclusive lock out.
  Mine.UnlockObject(Admin, ltShared);
  EXPECT_TRUE(Theirs.LockObject(OtherConfig.AdminUser(), ltExclusive, 0));
  Theirs.UnlockObject(OtherConfig.AdminUser(), ltExclusive);
  // The temporary store is never locked in the file: both sessions have it at once.
  EXPECT_NO_THROW(Mine.LockObject(Config.TemporaryStore(), ltExclusive, 0));
  EXPECT_NO_THROW(Theirs.LockObject(OtherConfig.TemporaryStore(), ltExclusive, 0));
}

TEST(LockableObject, TimeoutsAndTheUseOfAttributes) {
  // An object without a lock space of its own answers offset 0, range 0 and index -1, while
  // timeouts are still given.
  TKVRLockableConfigObject Object(nullptr);
  EXPECT_EQ(Object.GetLockTimeout(ltShared), 1000);
  EXPECT_EQ(Object.GetLockTimeout(ltTransaction), 90000);
  EXPECT_EQ(Object.GetLockSpaceOffset(ltShared), 0);
  EXPECT_EQ(Object.GetLockSpaceRange(ltRead), 0);
  EXPECT_EQ(Object.GetLockIndex(ltShared), -1);
  EXPECT_FALSE(Object.UseAttributes());
  TKVRConfig Config;
  EXPECT_TRUE(Config.AdminUser()->UseAttributes());
  EXPECT_TRUE(Config.CacheDatabase()->UseAttributes());
  EXPECT_FALSE(Config.UseAttributes());
}

TEST(LockableObject, LockOffsetsOfTheConfigurationUsersStoresAndDatabases) {
  TKVRConfig Config;
  TKVRUser* System = Config.SystemUser();
  TKVRUser* Admin = Config.AdminUser();
  EXPECT_EQ(System->LockSlot(), 1);
  EXPECT_EQ(Admin->LockSlot(), 2);
  // User slots lie 4096 apart: slot 1 starts at 12290, so slot 2 starts at 12290 + 4096 = 16386.
  // For lock types that users have no space for, the offset is 0 or the index -1.
  EXPECT_EQ(System->GetLockSpaceOffset(ltShared), 12290);
  EXPECT_EQ(Admin->GetLockSpaceOffset(ltExclusive), 16386);
  EXPECT_EQ(Admin->GetLockSpaceRange(ltShared), 4096);
  EXPECT_EQ(Admin->GetLockIndex(ltShared), 5);
  EXPECT_EQ(Admin->GetLockSpaceOffset(ltRead), 0);
  EXPECT_EQ(Admin->GetLockIndex(ltTransaction), -1);

  TKVRStore Store(&Config, nullptr);
  Store.SetLockSlot(1);
  EXPECT_EQ(Store.GetLockSpaceOffset(ltShared), 33566722);
  EXPECT_EQ(Store.GetLockIndex(ltShared), 8196);
  // Stores also step by 4096 per slot, from a higher base, so slot 3 lies two steps past slot 1.
  Store.SetLockSlot(3);
  EXPECT_EQ(Store.GetLockSpaceOffset(ltExclusive), 33566722 + 2 * 4096);
  EXPECT_EQ(Store.GetLockSpaceRange(ltWrite), 0);

  // The transaction lock covers 4096 alone (range 1), and the read space begins right behind it at
  // 4097, so the two do not overlap.
  EXPECT_EQ(Config.GetLockSpaceOffset(ltRead), 4097);
  EXPECT_EQ(Config.GetLockSpaceRange(ltWrite), 4096);
  EXPECT_EQ(Config.GetLockSpaceOffset(ltTransaction), 4096);
  EXPECT_EQ(Config.GetLockSpaceRange(ltTransaction), 1);
  EXPECT_EQ(Config.GetLockIndex(ltTransaction), 0);
  EXPECT_EQ(Config.GetLockIndex(ltShared), -1);

  TKVRDatabaseContainer* Db = Config.CacheDatabase();
  EXPECT_EQ(Db->GetLockSpaceOffset(ltShared), 4096);
  // The read space begins 4096 past the transaction offset, 16789505 + 4096 = 16793601, and the
  // write range is 4096 * 4096 = 16777216.
  EXPECT_EQ(Db->GetLockSpaceOffset(ltRead), 16793601);
  EXPECT_EQ(Db->GetLockSpaceRange(ltWrite), 16777216);
  EXPECT_EQ(Db->GetLockSpaceOffset(ltTransaction), 16789505);
  EXPECT_EQ(Db->GetLockIndex(ltTransaction), 4099);
  EXPECT_EQ(Db->GetLockIndex(ltWrite), 8195);
}

TEST(LockableObject, LockErrorsInShortAndLongForms) {
  TKVRConfig Config;
  try {
    Config.AdminUser()->LockError(ltShared);
    FAIL();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_LOCK);
    EXPECT_EQ(E.ErrorMsg(), u"Cannot lock the user Administrator for shared access");
  }
  // An object inside a named parent: the long form.
  TKVRUser* Admin = Config.AdminUser();
  // The parent's type and name enter the message because a parent is set; the user above, locked
  // directly, gave the short form.
  TKVRLockableConfigObject Part(&Config);
  Part.SetParent(Admin);
  Part.SetName(u"Part");
  try {
    Part.UnlockError(ltWrite);
    FAIL();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_UNLOCK);
    EXPECT_EQ(E.ErrorMsg(), u"Cannot unlock the object Part in the user Administrator for write access");
  }
}

TEST(LockableObject, AttributesFromVersion204AndCompareIgnoringCase) {
  TKVRConfig Config;
  TKVRUser* Admin = Config.AdminUser();
  Admin->SetAttributes(u"Team=North");
  TKVRMemoryStream Stream(csAnsi);
  Admin->Save(Stream, false);
  TKVRMemoryStream Checksum(csAnsi);
  Admin->Save(Checksum, true);
  EXPECT_EQ(HexDump(Checksum).find("54 65 61 6D"), std::string::npos);  // "Team" never in the checksum form

  TKVRUser Copy(&Config);
  Stream.SetPosition(0);
  Copy.Load(Stream);
  EXPECT_EQ(Copy.Attributes(), u"Team=North");
  // Other letter case and two trailing blanks still compare as equal when case is ignored.
  Copy.SetAttributes(u"TEAM=NORTH  ");
  EXPECT_TRUE(Copy.Compare(*Admin, true));

  // A user as a 2.03 configuration wrote it: no attribute text and no password change time.
  TKVRMemoryStream Old203(csAnsi);
  Old203.WriteInteger(40);
  Old203.WriteString(u"Clerk");
  Old203.WriteString(u"");
  Old203.WriteBoolean(false);
  Old203.WriteBoolean(false);
  Old203.WriteString(u"pw");
  Old203.WriteBoolean(true);
  Old203.WriteInteger(7);
  Old203.WriteInteger(12);
  Old203.WriteInteger(0);
  // The configuration's version decides which form Load expects, so it must be set before loading.
  Config.SetVersion(VersionOf(203));
  TKVRUser Old(&Config);
  // A leftover text shows that Load clears attributes the old form does not carry, instead of
  // keeping what was there.
  Old.SetAttributes(u"stale");
  Old203.SetPosition(0);
  Old.Load(Old203);
  // Ending exactly at the size shows that Load neither skipped a field nor looked for the newer
  // ones.
  EXPECT_EQ(Old203.Position(), Old203.Size());
  EXPECT_TRUE(Old.Attributes().empty());
  EXPECT_EQ(Old.PasswordChanged(), 0);
  EXPECT_TRUE(Old.Disabled());
  EXPECT_EQ(Old.LockSlot(), 7);
  EXPECT_EQ(Old.MaxSessionCount(), 12);
}

TEST(DataTypesAndCollations, BinarySizesAndDuplicates) {
  TKVRConfig Config;
  TKVRDataTypes& Types = Config.DataTypes();
  auto AddType = [&](std::u16string_view Name, int32_t DataType) {
    auto* Type = static_cast<TKVRDataType*>(Types.GetNewObject());
    Type->SetName(Name);
    Type->SetDataType(DataType);
    Types.Add(Type);
    return Type;
  };
  // A character type has no fixed binary size and reports 0.
  EXPECT_EQ(AddType(u"VarChar", dtCharacter)->BinarySize(), 0);
  EXPECT_EQ(AddType(u"Timestamp", dtTimeStamp)->BinarySize(), 8);
  EXPECT_EQ(AddType(u"Boolean", dtBoolean)->BinarySize(), 1);
  EXPECT_EQ(Types.GetDataType(0)->ID(), 0);  // data types keep the ID they are given
  EXPECT_EQ(Types.GetDataType(1)->TypeName(), u"data type");

  TKVRCollations& Collations = Config.Collations();
  // The last two names differ only in letter case, yet the list keeps both, in the order they were
  // added.
  for (const char16_t* Name : {u"ANSI", u"ENU", u"enu"}) {
    auto* Collation = static_cast<TKVRCollation*>(Collations.GetNewObject());
    Collation->SetName(Name);
    Collations.Add(Collation);
  }
  EXPECT_EQ(Collations.Count(), 3);
  EXPECT_EQ(Collations.GetCollation(2)->Name(), u"enu");
}

}  // namespace
}  // namespace kvr
