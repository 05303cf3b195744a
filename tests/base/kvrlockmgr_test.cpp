/*
 * Checks how sessions lock engine objects through byte ranges of a shared lock file, and how the
 * same locks behave with a memory file manager. Opening a lock manager on a writable file claims a
 * session slot, which then picks the session's own byte for read locks and shared user locks, so
 * opening comes first. Results are observed through the object's lock state, a second stream that
 * tries the bytes, and a child process. The tests expect slots from byte 0, the transaction lock
 * at 4096, readers at 4097 to 8192, and 4096 bytes per user counted from 8194.
 */
#include "engine/base/kvrlockmgr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrmemfilemgr.h"
#include "engine/base/kvrosfile.h"
#include "platform/rtl/rtlutf.h"
#include "tests/base/kvr_test_locks.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

class KvrLockManager : public ::testing::Test {
 protected:
  void SetUp() override { Files.Initialize(); }
  // Sessions made here share one Config, and with it one lock state and one transaction count. A
  // test that needs two independent holders gives the second one a configuration of its own.
  std::unique_ptr<TTestLockManager> Session() {
    return std::make_unique<TTestLockManager>(Config.get(), &Files, LockFile());
  }
  std::u16string LockFile() const { return Folder.Name("Config.KVRLck"); }
  // Whether a stream of its own (another session of this process) can lock the range now.
  bool Free(int64_t Offset, int64_t Length) {
    // The probe opens the file anew because the lock must be tried as a separate session would try
    // it. The region is given back at once, or the probe itself would stand in the way of later
    // locks.
    auto Probe = Files.OpenFile(LockFile(), {});
    if (!Probe->LockRegion(Offset, Length)) return false;
    Probe->UnlockRegion(Offset, Length);
    return true;
  }

  TScratchFolder Folder;
  TSharedOSFileManager Files;
  std::unique_ptr<TTestLockable> Config = Configuration();
};

// The message of the engine error Action raises, which must have code Code.
template <class F>
std::string EngineError(int32_t Code, F Action) {
  // The code is checked here and the text is returned for the caller to compare. An action that
  // raises nothing adds a failure, and an error of another type passes through to the test
  // framework.
  try {
    Action();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), Code);
    return E.what();
  }
  ADD_FAILURE() << "no error raised";
  return {};
}

TEST(KvrLockableObject, StateMessagesAndDefaults) {
  auto Table = std::make_unique<TTestLockable>();
  Table->ObjectName = u"Orders";
  Table->Kind = u"table";
  EXPECT_EQ(Table->GetLockTimeout(ltShared), 1000);
  EXPECT_EQ(Table->GetLockTimeout(ltExclusive), 1000);
  EXPECT_EQ(Table->GetLockTimeout(ltRead), 90000);
  EXPECT_EQ(Table->GetLockTimeout(ltWrite), 90000);
  EXPECT_EQ(Table->GetLockTimeout(ltTransaction), 90000);
  EXPECT_EQ(Table->GetLockTimeout(ltNone), 0);
  // Each lock kind adds its own state and ltNone adds none. The transaction count is separate from
  // that set: Lock(ltTransaction) leaves it alone, so two Inc calls and one Dec give 1.
  Table->Lock(ltRead);
  Table->Lock(ltTransaction);
  Table->Lock(ltNone);
  EXPECT_EQ(Table->LockState(), (TKVRLockStates{lsReadLocked, lsTransactionLocked}));
  Table->Unlock(ltRead);
  EXPECT_EQ(Table->LockState(), (TKVRLockStates{lsTransactionLocked}));
  Table->IncTransactionLockCount();
  Table->IncTransactionLockCount();
  Table->DecTransactionLockCount();
  EXPECT_EQ(Table->TransactionLockCount(), 1);
  EXPECT_EQ(EngineError(300, [&] { Table->LockError(ltExclusive); }),
            "Kestrel Error #300 Cannot lock the table Orders for exclusive access");
  EXPECT_EQ(EngineError(301, [&] { Table->UnlockError(ltNone); }),
            "Kestrel Error #301 Cannot unlock the table Orders for none access");
  Table->ParentKind = u"database";
  Table->Parent = u"Sales";
  EXPECT_EQ(EngineError(300, [&] { Table->LockError(ltWrite); }),
            "Kestrel Error #300 Cannot lock the table Orders in the database Sales for write access");
  EXPECT_EQ(EngineError(301, [&] { Table->UnlockError(ltTransaction); }),
            "Kestrel Error #301 Cannot unlock the table Orders in the database Sales for transaction access");
  EXPECT_EQ(LockAccessWord(ltShared), u"shared");
  EXPECT_EQ(LockAccessWord(ltRead), u"read");
}

TEST_F(KvrLockManager, SessionSlotsAreTakenLowestFirstAndReused) {
  auto First = Session();
  auto Second = Session();
  First->Open();
  Second->Open();
  EXPECT_TRUE(First->Opened());
  EXPECT_EQ(First->Slot, 1);
  EXPECT_EQ(Second->Slot, 2);
  // Slot n is held by a lock on byte n - 1, so the two sessions occupy bytes 0 and 1, and byte 2
  // is the first free one.
  EXPECT_FALSE(Free(0, 1)) << "slot 1 holds byte 0";
  EXPECT_FALSE(Free(1, 1));
  EXPECT_TRUE(Free(2, 1));
  First->Close();
  EXPECT_FALSE(First->Opened());
  EXPECT_EQ(First->Slot, 1) << "the slot is remembered for the next opening";
  EXPECT_TRUE(Free(0, 1));
  auto Third = Session();
  Third->Open();
  EXPECT_EQ(Third->Slot, 1);
}

TEST_F(KvrLockManager, ASessionWhoseSlotWasTakenMeanwhileTakesAnother) {
  auto First = Session();
  First->Open();
  First->Close();
  auto Second = Session();
  Second->Open();
  ASSERT_EQ(Second->Slot, 1);
  // First remembers slot 1, but Second now holds byte 0, so the reopening has to look for another
  // slot and gets 2, which is byte 1.
  First->Open();
  EXPECT_EQ(First->Slot, 2) << "two sessions share one slot";
  EXPECT_FALSE(Free(1, 1));
}

TEST_F(KvrLockManager, TheSessionAfterTheLastSlotIsRefused) {
  std::vector<std::unique_ptr<TTestLockManager>> Sessions;
  for (int32_t I = 0; I < 4096; ++I) {
    Sessions.push_back(Session());
    Sessions.back()->Open();
  }
  EXPECT_EQ(Sessions.back()->Slot, 4096);
  auto Extra = Session();
  EXPECT_EQ(EngineError(504, [&] { Extra->Open(); }),
            "Kestrel Error #504 The maximum number of concurrent sessions (4096) has been reached");
  EXPECT_FALSE(Extra->Opened());
  EXPECT_EQ(Extra->FileStream(), nullptr) << "no file is left open";
  // Slots count from 1, so Sessions[10] held slot 11, and closing it makes that the only free one.
  // The manager refused before must be able to open now.
  Sessions[10]->Close();
  Extra->Open();
  EXPECT_EQ(Extra->Slot, 11);
}

TEST_F(KvrLockManager, ASharedUserLockHoldsItsByteAgainstAnotherProcess) {
  auto Joe = User(3, u"Joe");
  auto Mine = Session();
  Mine->Slot = 5;  // remembered from an earlier opening
  Mine->Open();
  ASSERT_EQ(Mine->Slot, 5);
  EXPECT_TRUE(Mine->LockObject(Joe.get(), ltShared, -1));
  EXPECT_EQ(Joe->LockState(), TKVRLockStates{lsSharedLocked});
  EXPECT_FALSE(Mine->LockObject(Joe.get(), ltShared, -1)) << "already held";
  // The child has its own file manager and its own copies of Joe and the configuration, so the two
  // processes meet only in the lock file. Each Send pairs with a Receive on the other side in the
  // same order; a change to one sequence needs the matching change in the other.
  TChildProcess Child([&](TChildProcess& Parent) {
    TSharedOSFileManager Manager;
    Manager.Initialize();
    auto Raw = Manager.OpenFile(LockFile(), {});
    // Joe has number 3 and the parent slot 5: 8194 + 4096 * 3 + 5 - 1 = 20486. Byte 20485 belongs
    // to slot 4 and is free; it is unlocked again so that only the parent's byte stands in the way
    // of the exclusive lock below.
    Parent.Send(Raw->LockRegion(20486, 1) ? 'Y' : 'N');
    Parent.Send(Raw->LockRegion(20485, 1) ? 'Y' : 'N');
    Raw->UnlockRegion(20485, 1);
    auto TheirJoe = User(3, u"Joe");
    auto Config = Configuration();
    TTestLockManager Theirs(Config.get(), &Manager, LockFile());
    Theirs.Open();
    Parent.Send(static_cast<char>('0' + Theirs.Slot));
    try {
      // A lock that another holder prevents is reported by error 300, not by a false result. False
      // is what a call gets when, for example, the object already holds that lock.
      Theirs.LockObject(TheirJoe.get(), ltExclusive, 0);
      Parent.Send('Y');
    } catch (const EKVRException& E) {
      Parent.Send(E.ErrorCode() == 300 ? 'N' : '?');
    }
    Parent.Receive();  // the parent has let go of Joe
    Parent.Send(Theirs.LockObject(TheirJoe.get(), ltExclusive, 5000) ? 'Y' : 'N');
    // Waiting here keeps the child's exclusive lock in place until the parent has seen its own
    // attempt refused.
    Parent.Receive();
    return 0;
  });
  EXPECT_EQ(Child.Receive(), 'N') << "byte 8194 + 4096 * 3 + 5 - 1 is not held";
  EXPECT_EQ(Child.Receive(), 'Y') << "the neighbouring byte is free";
  EXPECT_EQ(Child.Receive(), '1') << "the other process takes the first free slot";
  EXPECT_EQ(Child.Receive(), 'N') << "an exclusive lock over a held byte was granted";
  Mine->UnlockObject(Joe.get(), ltShared);
  EXPECT_TRUE(Joe->LockState().Empty());
  Child.Send('g');
  EXPECT_EQ(Child.Receive(), 'Y');
  EXPECT_EQ(EngineError(300, [&] { Mine->LockObject(Joe.get(), ltShared, 0); }),
            "Kestrel Error #300 Cannot lock the user Joe for shared access");
  EXPECT_TRUE(Joe->LockState().Empty());
  Child.Send('x');
  EXPECT_EQ(Child.Wait(), 0);
}

TEST_F(KvrLockManager, ReadLocksAreTakenOnceAndReleasedByOneUnlock) {
  auto Mine = Session();
  auto Other = Session();
  Mine->Open();
  Other->Open();
  EXPECT_TRUE(Mine->LockObject(Config.get(), ltRead, -1));
  EXPECT_FALSE(Mine->LockObject(Config.get(), ltRead, -1));
  EXPECT_FALSE(Free(4097, 1)) << "the session's byte of the read range";
  EXPECT_TRUE(Free(4098, 1)) << "another session's byte";
  EXPECT_FALSE(Free(4097, 4096)) << "a writer is kept out by any reader";
  // The second LockObject returned false and took nothing, so one unlock gives the byte back. The
  // range 4097 to 8192 can be locked as a whole only when no reader holds a byte in it.
  Mine->UnlockObject(Config.get(), ltRead);
  EXPECT_TRUE(Free(4097, 4096));
  Mine->UnlockObject(Config.get(), ltRead);  // not held: nothing happens
}

TEST_F(KvrLockManager, WriteLocksOnlyInsideTheOutermostTransaction) {
  auto Mine = Session();
  Mine->Open();
  // A write lock needs a transaction count of exactly 1: it is refused at 0 here and at 2 below. A
  // nested transaction lock returns false but is still counted, so it needs its own unlock, and
  // byte 4096 is freed only when the count is back at 0.
  EXPECT_FALSE(Mine->LockObject(Config.get(), ltWrite, -1)) << "outside a transaction lock";
  EXPECT_TRUE(Free(4097, 4096));
  EXPECT_TRUE(Mine->LockObject(Config.get(), ltTransaction, -1));
  EXPECT_FALSE(Mine->LockObject(Config.get(), ltTransaction, -1));
  EXPECT_EQ(Config->TransactionLockCount(), 2);
  EXPECT_FALSE(Mine->LockObject(Config.get(), ltWrite, -1)) << "inside a nested transaction lock";
  Mine->UnlockObject(Config.get(), ltTransaction);
  EXPECT_EQ(Config->TransactionLockCount(), 1);
  EXPECT_FALSE(Free(4096, 1)) << "the outer transaction lock is still held";
  EXPECT_TRUE(Mine->LockObject(Config.get(), ltWrite, -1));
  EXPECT_FALSE(Free(5000, 1));
  Mine->UnlockObject(Config.get(), ltWrite);
  Mine->UnlockObject(Config.get(), ltTransaction);
  EXPECT_EQ(Config->TransactionLockCount(), 0);
  EXPECT_TRUE(Config->LockState().Empty());
  EXPECT_TRUE(Free(4096, 4097));
}

TEST_F(KvrLockManager, AFailedTransactionLockLeavesTheCountAsItWas) {
  auto Mine = Session();
  auto Other = Session();
  Mine->Open();
  Other->Open();
  // With the shared Config the second transaction lock would pass as a nested one and only be
  // counted, so a conflict needs a second object.
  auto OtherConfig = Configuration();
  // The other session's manager works on its own copy of the object, as another session would.
  TTestLockManager Theirs(OtherConfig.get(), &Files, LockFile());
  Theirs.Open();
  ASSERT_TRUE(Theirs.LockObject(OtherConfig.get(), ltTransaction, -1));
  EXPECT_EQ(EngineError(300, [&] { Mine->LockObject(Config.get(), ltTransaction, 20); }),
            "Kestrel Error #300 Cannot lock the configuration Config for transaction access");
  // A count left at 1 would let a later write lock pass as if the transaction lock were held.
  EXPECT_EQ(Config->TransactionLockCount(), 0);
  EXPECT_TRUE(Config->LockState().Empty());
  Theirs.UnlockObject(OtherConfig.get(), ltTransaction);
  EXPECT_TRUE(Mine->LockObject(Config.get(), ltTransaction, 0)) << "a wait of 0 makes one attempt";
}

TEST_F(KvrLockManager, TemporaryObjectsCountAsLockedWithoutTouchingTheFile) {
  auto Mine = Session();
  Mine->Open();
  auto Scratch = User(7, u"Scratch");
  Scratch->IsSessionTemporary = true;
  EXPECT_TRUE(Mine->LockObject(Scratch.get(), ltExclusive, -1));
  // User 7 has the 4096 bytes from 8194 + 28672 = 36866. All of them are free, so the lock exists
  // in the object's state alone.
  EXPECT_TRUE(Free(8194 + 4096 * 7, 4096));
  Mine->UnlockObject(Scratch.get(), ltExclusive);
  EXPECT_TRUE(Scratch->LockState().Empty());
}

TEST_F(KvrLockManager, ALockFileThatCannotBeCreatedIsAnError) {
  TTestLockManager Mine(Config.get(), &Files, Folder.Name("missing/Config.KVRLck"));
  EngineError(KVR_ERROR_FILE_MANAGER, [&] { Mine.Open(); });
  EXPECT_FALSE(Mine.Opened());
  EXPECT_FALSE(Config->ReadOnly()) << "the object silently went without locks";
}

TEST_F(KvrLockManager, AReadOnlyLockFileMakesTheObjectReadOnly) {
  std::ofstream(Folder.Path() + "/Config.KVRLck").close();
  ASSERT_EQ(chmod((Folder.Path() + "/Config.KVRLck").c_str(), 0444), 0);
  auto Mine = Session();
  Mine->Open();
  EXPECT_TRUE(Config->ReadOnly());
  EXPECT_EQ(Mine->Slot, 0) << "no slot is taken in a file this session may only read";
  // Locks on the configuration, now read-only, are turned down with false and no error, while the
  // user lock below succeeds and shows in Joe's state.
  EXPECT_FALSE(Mine->LockObject(Config.get(), ltRead, -1));
  EXPECT_FALSE(Mine->LockObject(Config.get(), ltTransaction, -1));
  auto Joe = User(1, u"Joe");
  EXPECT_TRUE(Mine->LockObject(Joe.get(), ltExclusive, -1)) << "recorded without the file";
  EXPECT_EQ(Joe->LockState(), TKVRLockStates{lsExclusiveLocked});
}

TEST_F(KvrLockManager, DropDeletesTheLockFileUnlessTheObjectIsTemporary) {
  auto Mine = Session();
  Mine->Open();
  ASSERT_TRUE(std::filesystem::exists(Folder.Path() + "/Config.KVRLck"));
  Mine->Drop();
  EXPECT_FALSE(Mine->Opened());
  EXPECT_FALSE(std::filesystem::exists(Folder.Path() + "/Config.KVRLck"));
  Mine->Drop();  // never fails
  // Config is shared by the sessions, so the flag must be set before the new one opens: Open then
  // leaves the file out altogether.
  Config->IsTemporary = true;
  auto Temporary = Session();
  Temporary->Open();
  EXPECT_EQ(Temporary->FileStream(), nullptr) << "a temporary object has no lock file";
  EXPECT_FALSE(std::filesystem::exists(Folder.Path() + "/Config.KVRLck"));
}

TEST_F(KvrLockManager, FileNameIsFixedWhileOpen) {
  auto Mine = Session();
  Mine->Open();
  Mine->SetFileName(u"/elsewhere.KVRLck");
  EXPECT_EQ(Mine->FileName(), LockFile());
  Mine->Close();
  Mine->SetFileName(u"/elsewhere.KVRLck");
  EXPECT_EQ(Mine->FullFileName(), u"/elsewhere.KVRLck");
  TTestLockManager Fresh(Config.get(), &Files, u"");
  Fresh.SetFileName(KVRDefaultLockFileName);
  EXPECT_EQ(Fresh.FileName(), u"kvr.lock");
}

// Under exclusive file access the same locks are the lock file's in-process slots and session count.
class KvrExclusiveLockManager : public ::testing::Test {
 protected:
  void SetUp() override { Files.Initialize(); }
  TKVRMemoryFileManager Files;
  std::unique_ptr<TTestLockable> Config = Configuration();
};

TEST_F(KvrExclusiveLockManager, SlotsAreInProcessLocksAndSessionsAreCounted) {
  // Both managers name the same path, so they reach one file object in memory, whose session count
  // takes the place of the slot bytes.
  TTestLockManager Mine(Config.get(), &Files, u"/mem/Config.KVRLck");
  TTestLockManager Other(Config.get(), &Files, u"/mem/Config.KVRLck");
  Mine.Open();
  Other.Open();
  EXPECT_TRUE(Mine.Checked);
  EXPECT_EQ(Mine.Slot, 0) << "no slot bytes under exclusive access";
  ASSERT_NE(Mine.FileStream(), nullptr);
  EXPECT_EQ(Mine.FileStream()->FileObject()->SessionCount(), 2);
  EXPECT_EQ(Mine.FileStream()->FileObject()->ReadWriteLockCount(), 13316);
  auto Joe = User(3, u"Joe");
  // A second object for user 3 is needed because each keeps its own lock state; with one object
  // the second call would count as already held.
  auto JoeElsewhere = User(3, u"Joe");
  EXPECT_TRUE(Mine.LockObject(Joe.get(), ltShared, -1));
  EXPECT_TRUE(Other.LockObject(JoeElsewhere.get(), ltShared, -1)) << "shared locks share the slot";
  Other.UnlockObject(JoeElsewhere.get(), ltShared);
  EXPECT_EQ(EngineError(300, [&] { Other.LockObject(JoeElsewhere.get(), ltExclusive, 0); }),
            "Kestrel Error #300 Cannot lock the user Joe for exclusive access");
  Mine.UnlockObject(Joe.get(), ltShared);
  EXPECT_TRUE(Other.LockObject(JoeElsewhere.get(), ltExclusive, 0));
  Other.Close();
  EXPECT_EQ(Mine.FileStream()->FileObject()->SessionCount(), 1);
  Other.Open();
  EXPECT_EQ(Mine.FileStream()->FileObject()->SessionCount(), 2) << "a counted session is counted again";
}

TEST_F(KvrExclusiveLockManager, TheSessionLimitHoldsForCountedSessions) {
  std::vector<std::unique_ptr<TTestLockManager>> Sessions;
  for (int I = 0; I < 4096; ++I) {
    Sessions.push_back(std::make_unique<TTestLockManager>(Config.get(), &Files, u"/mem/Config.KVRLck"));
    Sessions.back()->Open();
  }
  TTestLockManager Extra(Config.get(), &Files, u"/mem/Config.KVRLck");
  // The refused session must not stay counted, so the count below is still 4096 and not 4097.
  EXPECT_EQ(EngineError(504, [&] { Extra.Open(); }),
            "Kestrel Error #504 The maximum number of concurrent sessions (4096) has been reached");
  EXPECT_FALSE(Extra.Checked);
  EXPECT_EQ(Sessions[0]->FileStream()->FileObject()->SessionCount(), 4096);
}

}  // namespace
}  // namespace kvr
