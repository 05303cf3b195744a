#include "engine/catalog/kvrlockable.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "catalog_fixtures.h"
#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/values/kvrtype.h"

namespace kvr {
namespace {

// A lock manager for the tests: one session's view of a lock file held as a set of locked bytes,
// following the rules lockable objects are written for. Blocked bytes stand for another process.
class TTestLockManager {
 public:
  explicit TTestLockManager(int32_t SessionSlot) : FSlot(SessionSlot) {}

  bool LockObject(TKVRLockableConfigObject& Object, TKVRLockType LockType) {
    const TKVRLockStates State = Object.LockState();
    if (Object.Temporary() || Object.TemporaryForSession()) return false;
    switch (LockType) {
      case ltShared:
        if (State.Contains(lsSharedLocked)) return false;
        if (State.Contains(lsExclusiveLocked)) Object.LockError(LockType);
        break;
      case ltExclusive:
        if (State.Contains(lsExclusiveLocked) || State.Contains(lsSharedLocked)) Object.LockError(LockType);
        break;
      case ltRead:
        if (Object.ReadOnly() || State.Contains(lsExclusiveLocked) || State.Contains(lsReadLocked) ||
            State.Contains(lsWriteLocked) || State.Contains(lsTransactionLocked))
          return false;
        break;
      case ltWrite:
        if (Object.ReadOnly() || State.Contains(lsExclusiveLocked) || State.Contains(lsWriteLocked) ||
            Object.TransactionLockCount() != 1)
          return false;
        break;
      case ltTransaction:
        if (Object.ReadOnly() || State.Contains(lsExclusiveLocked)) return false;
        Object.IncTransactionLockCount();
        if (State.Contains(lsTransactionLocked)) return false;
        if (!TakeRegion(Object, LockType)) {
          Object.DecTransactionLockCount();
          Object.LockError(LockType);
        }
        Object.Lock(LockType);
        return true;
      default:
        return false;
    }
    if (!TakeRegion(Object, LockType)) Object.LockError(LockType);
    Object.Lock(LockType);
    return true;
  }

  void UnlockObject(TKVRLockableConfigObject& Object, TKVRLockType LockType) {
    const TKVRLockStates State = Object.LockState();
    if (LockType == ltTransaction) {
      if (Object.ReadOnly() || State.Contains(lsExclusiveLocked)) return;
      if (Object.TransactionLockCount() == 1 && State.Contains(lsTransactionLocked)) {
        ReleaseRegion(Object, LockType);
        Object.Unlock(LockType);
      }
      Object.DecTransactionLockCount();
      return;
    }
    TKVRLockState Held = static_cast<TKVRLockState>(LockType - 1);
    if (!State.Contains(Held)) return;
    ReleaseRegion(Object, LockType);
    Object.Unlock(LockType);
  }

  std::set<int32_t> Blocked;
  std::set<int32_t> Locked;
  int Regions = 0;

 private:
  // Shared and read locks take the session's byte; the others the whole region.
  std::pair<int32_t, int32_t> Region(const TKVRLockableConfigObject& Object, TKVRLockType LockType) const {
    const int32_t Offset = Object.GetLockSpaceOffset(LockType);
    if (LockType == ltShared || LockType == ltRead) return {Offset + FSlot - 1, 1};
    return {Offset, Object.GetLockSpaceRange(LockType)};
  }
  bool TakeRegion(const TKVRLockableConfigObject& Object, TKVRLockType LockType) {
    const auto [Offset, Length] = Region(Object, LockType);
    for (int32_t I = 0; I < Length; ++I)
      if (Blocked.count(Offset + I)) return false;
    for (int32_t I = 0; I < Length; ++I) Locked.insert(Offset + I);
    ++Regions;
    return true;
  }
  void ReleaseRegion(const TKVRLockableConfigObject& Object, TKVRLockType LockType) {
    const auto [Offset, Length] = Region(Object, LockType);
    for (int32_t I = 0; I < Length; ++I) Locked.erase(Offset + I);
  }
  int32_t FSlot;
};

TEST(LockableObject, NestedTransactionLocksReleaseAtTheOutermostUnlock) {
  TKVRConfig Config;
  TTestLockManager Manager(1);
  EXPECT_TRUE(Manager.LockObject(Config, ltTransaction));
  EXPECT_FALSE(Manager.LockObject(Config, ltTransaction));
  EXPECT_EQ(Config.TransactionLockCount(), 2);
  EXPECT_EQ(Manager.Regions, 1);
  EXPECT_TRUE(Manager.Locked.count(4096));

  // A write lock only at a transaction count of exactly 1.
  EXPECT_FALSE(Manager.LockObject(Config, ltWrite));
  EXPECT_FALSE(Config.LockState().Contains(lsWriteLocked));

  Manager.UnlockObject(Config, ltTransaction);
  EXPECT_TRUE(Config.LockState().Contains(lsTransactionLocked));
  EXPECT_TRUE(Manager.Locked.count(4096));
  EXPECT_TRUE(Manager.LockObject(Config, ltWrite));
  EXPECT_EQ(Manager.Locked.size(), 1u + 4096u);
  Manager.UnlockObject(Config, ltWrite);
  Manager.UnlockObject(Config, ltTransaction);
  EXPECT_FALSE(Config.LockState().Contains(lsTransactionLocked));
  EXPECT_EQ(Config.TransactionLockCount(), 0);
  EXPECT_TRUE(Manager.Locked.empty());
  Manager.UnlockObject(Config, ltTransaction);
  EXPECT_EQ(Config.TransactionLockCount(), 0);
}

TEST(LockableObject, WriteWithoutTransactionDoesNothing) {
  TKVRConfig Config;
  TTestLockManager Manager(1);
  EXPECT_FALSE(Manager.LockObject(Config, ltWrite));
  EXPECT_TRUE(Config.LockState().Empty());
}

TEST(LockableObject, FailedLocksLeaveTheStateAsItWas) {
  TKVRConfig Config;
  TTestLockManager Manager(3);
  Manager.Blocked.insert(4096);
  EXPECT_THROW(Manager.LockObject(Config, ltTransaction), EKVRException);
  EXPECT_EQ(Config.TransactionLockCount(), 0);
  EXPECT_TRUE(Config.LockState().Empty());
  // The session's read byte: 4097 + slot - 1.
  EXPECT_TRUE(Manager.LockObject(Config, ltRead));
  EXPECT_TRUE(Manager.Locked.count(4099));
  EXPECT_FALSE(Manager.LockObject(Config, ltRead));
}

TEST(LockableObject, SharedTwiceTouchesTheFileOnce) {
  TKVRConfig Config;
  TTestLockManager Manager(2);
  TKVRUser* User = Config.AdminUser();
  EXPECT_TRUE(Manager.LockObject(*User, ltShared));
  EXPECT_FALSE(Manager.LockObject(*User, ltShared));
  EXPECT_EQ(Manager.Regions, 1);
  // The user's region starts at 12290 + 4096 * (slot - 1); slot 2 of the session is its second byte.
  EXPECT_TRUE(Manager.Locked.count(16386 + 1));
  EXPECT_THROW(Manager.LockObject(*User, ltExclusive), EKVRException);
}

TEST(LockableObject, LockStatesAndTimeouts) {
  TKVRLockableConfigObject Object(nullptr);
  struct Case {
    TKVRLockType Type;
    int32_t Timeout;
    const char16_t* Word;
  };
  const Case Cases[] = {{ltNone, 0, u"none"},        {ltShared, 1000, u"shared"}, {ltExclusive, 1000, u"exclusive"},
                        {ltRead, 90000, u"read"},    {ltWrite, 90000, u"write"},  {ltTransaction, 90000, u"transaction"}};
  for (const Case& C : Cases) {
    EXPECT_EQ(Object.GetLockTimeout(C.Type), C.Timeout);
    EXPECT_EQ(LockTypeWord(C.Type), C.Word);
    Object.Lock(C.Type);
  }
  EXPECT_EQ(Object.LockState().ToBits(), 0x1Fu);
  Object.Unlock(ltRead);
  EXPECT_EQ(Object.LockState().ToBits(), 0x1Bu);
  EXPECT_EQ(Object.GetLockSpaceOffset(ltShared), 0);
  EXPECT_EQ(Object.GetLockIndex(ltShared), -1);
}

TEST(LockableObject, LockOffsetsOfTheConfigurationUsersStoresAndDatabases) {
  TKVRConfig Config;
  TKVRUser* System = Config.SystemUser();
  TKVRUser* Admin = Config.AdminUser();
  EXPECT_EQ(System->LockSlot(), 1);
  EXPECT_EQ(Admin->LockSlot(), 2);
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
  Store.SetLockSlot(3);
  EXPECT_EQ(Store.GetLockSpaceOffset(ltExclusive), 33566722 + 2 * 4096);
  EXPECT_EQ(Store.GetLockSpaceRange(ltWrite), 0);

  EXPECT_EQ(Config.GetLockSpaceOffset(ltRead), 4097);
  EXPECT_EQ(Config.GetLockSpaceRange(ltWrite), 4096);
  EXPECT_EQ(Config.GetLockSpaceOffset(ltTransaction), 4096);
  EXPECT_EQ(Config.GetLockSpaceRange(ltTransaction), 1);
  EXPECT_EQ(Config.GetLockIndex(ltTransaction), 0);
  EXPECT_EQ(Config.GetLockIndex(ltShared), -1);

  TKVRDatabaseContainer* Db = Config.CacheDatabase();
  EXPECT_EQ(Db->GetLockSpaceOffset(ltShared), 4096);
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
  Config.SetVersion(VersionOf(203));
  TKVRUser Old(&Config);
  Old.SetAttributes(u"stale");
  Old203.SetPosition(0);
  Old.Load(Old203);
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
  EXPECT_EQ(AddType(u"VarChar", dtCharacter)->BinarySize(), 0);
  EXPECT_EQ(AddType(u"Timestamp", dtTimeStamp)->BinarySize(), 8);
  EXPECT_EQ(AddType(u"Boolean", dtBoolean)->BinarySize(), 1);
  EXPECT_EQ(Types.GetDataType(0)->ID(), 0);  // data types keep the ID they are given
  EXPECT_EQ(Types.GetDataType(1)->TypeName(), u"data type");

  TKVRCollations& Collations = Config.Collations();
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
