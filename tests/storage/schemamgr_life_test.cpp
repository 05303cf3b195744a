/*
 * Checks how schema-object managers open, share, keep open, close and free a table, and which
 * locks they hold at each point. Each test works in a TWorld, whose manager list creates the
 * recording managers and whose table collects their hook calls. ManagerLife runs short scripts in
 * fresh worlds and compares the calls and the final state with a table of cases; the other tests
 * cover re-entrant opens, handles, events and privileges. Locks are observed from two sides, by
 * the table's own lock state and by trying its byte range through a separate file handle or from a
 * child process.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrlockmgr.h"
#include "engine/storage/kvrschemamgr.h"
#include "tests/storage/schemamgr_fixtures.h"

namespace kvr {
namespace {

// One session's open database with one table, its manager list and a real lock file.
struct TWorld {
  // The folder comes first because Database builds its lock file name from it; it is also
  // destroyed last, after the lock manager has gone. List in turn takes the address of Database.
  TScratchFolder Folder;
  TTestDatabase Database{Folder.Name("Data.KVRLck")};
  TTestManagers List{&Database};
  TTestSchemaObject Table{1, u"T"};

  TKVRSchemaObjectManager* Open(TKVRLockType LockType = ltShared) { return List.Open(&Table, LockType); }
  // Passes false so that looking does not create a manager. The result is null before the first
  // open and after a removal, so steps that call through it need a registered manager.
  TKVRSchemaObjectManager* Manager() { return List.Get(&Table, false); }
  bool Holds(TKVRLockState State) const { return Table.LockState().Contains(State); }
  // Whether another session of this process could take table 1's whole range now.
  bool RangeFree() {
    // Uses a handle of its own, so the lock attempt competes with the session's locks. 8193 + 4096
    // is the start of table 1's range, and a lock of either type on it makes the attempt fail. A
    // successful attempt is undone at once, to leave the range as it was found.
    auto Probe = Database.Files.OpenFile(Folder.Name("Data.KVRLck"), {});
    if (!Probe->LockRegion(8193 + 4096, 4096)) return false;
    Probe->UnlockRegion(8193 + 4096, 4096);
    return true;
  }
};

class SchemaManagers : public ::testing::Test, public TWorld {};

// The fields after Steps describe the state once the steps have run; Calls must match completely
// and in order.
struct TLifeCase {
  const char* Name;
  bool CanKeep;
  std::function<void(TWorld&)> Steps;
  std::vector<std::string> Calls;
  bool Registered;
  // This count, Opened and Initialized are compared only while a manager is registered, so cases
  // that end without one carry 0 and false there.
  int32_t UseCount;  // of a registered manager
  bool Opened;
  bool Initialized;
  bool SharedLocked;
  bool ExclusiveLocked;
};

using Calls = std::vector<std::string>;
// The hooks of a successful first open. CanKeepOpen is asked once at the start, and no case
// expects it again on a later open.
const Calls FirstOpen = {"CanKeepOpen", "OpenObject", "InitializeObject", "OpenReferencedObjects"};

Calls Join(std::initializer_list<Calls> Parts) {
  Calls All;
  for (const Calls& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
  return All;
}

TEST_F(SchemaManagers, ManagerLife) {
  const TLifeCase Cases[] = {
      {"open twice, close once", false,
       [](TWorld& F) {
         // The second open runs only OpenReferencedObjects, and the close from 2 uses to 1 undoes
         // only that, so the table stays open, initialized and locked.
         F.Open();
         F.Open();
         F.Manager()->Close(false, true, true);
       },
       Join({FirstOpen, {"OpenReferencedObjects", "CloseReferencedObjects"}}), true, 1, true, true, true, false},
      {"last close without keep-open", false,
       [](TWorld& F) {
         // Going from 1 use to 0 undoes the open in reverse: references, initialization, then the
         // physical object.
         F.Open();
         F.Manager()->Close(false, true, true);
       },
       Join({FirstOpen, {"CloseReferencedObjects", "UninitializeObject", "CloseObject"}}), true, 0, false, false, false,
       false},
      {"kept open at count 0 stays open and locked", true,
       [](TWorld& F) {
         // CloseObject is missing from the calls: the manager is uninitialized but still open, and
         // its shared lock stays with it.
         F.Open();
         F.Manager()->Close(false, true, true);
       },
       Join({FirstOpen, {"CloseReferencedObjects", "UninitializeObject"}}), true, 0, true, false, true, false},
      {"next open of a kept-open manager reopens", true,
       [](TWorld& F) {
         // The physical object is still open, so the second open calls ReopenObject where a first
         // one calls OpenObject, and then initializes again.
         F.Open();
         F.Manager()->Close(false, true, true);
         F.Open();
       },
       Join({FirstOpen,
             {"CloseReferencedObjects", "UninitializeObject", "ReopenObject", "InitializeObject",
              "OpenReferencedObjects"}}),
       true, 1, true, true, true, false},
      {"no reopen inside a transaction", true,
       [](TWorld& F) {
         F.Open();
         F.Manager()->Close(false, true, true);
         // The transaction starts between close and open; the only difference from the previous
         // case is that ReopenObject is not called.
         F.Table.StartTransaction();
         F.Open();
       },
       Join({FirstOpen, {"CloseReferencedObjects", "UninitializeObject", "InitializeObject", "OpenReferencedObjects"}}),
       true, 1, true, true, true, false},
      {"exclusive lock on a kept-open manager drops its own shared lock", true,
       [](TWorld& F) {
         F.Open();
         F.Manager()->Close(false, true, true);
         // No use is left, but the shared lock remains from keeping the table open. It must not
         // stand in the way of the exclusive lock, and only the exclusive one is held afterwards.
         EXPECT_TRUE(F.Manager()->LockObject(ltExclusive));
       },
       Join({FirstOpen, {"CloseReferencedObjects", "UninitializeObject"}}), true, 0, true, false, false, true},
      {"failed initialization of a first open", false,
       [](TWorld& F) {
         // UninitializeObject runs although InitializeObject failed, so it must cope with a
         // half-finished start. The references were not opened yet and are not closed; the manager
         // and its lock are gone.
         F.Table.FailInitialize = true;
         EXPECT_THROW(F.Open(), EKVRException);
       },
       {"CanKeepOpen", "OpenObject", "InitializeObject", "UninitializeObject", "CloseObject"}, false, 0, false, false,
       false, false},
      {"failed physical open", false,
       [](TWorld& F) {
         // CloseObject follows even a failed OpenObject, but nothing is uninitialized because
         // initialization was not reached.
         F.Table.FailOpenObject = true;
         EXPECT_THROW(F.Open(), EKVRException);
       },
       {"CanKeepOpen", "OpenObject", "CloseObject"}, false, 0, false, false, false, false},
      {"failed reopen of a kept-open manager closes it", true,
       [](TWorld& F) {
         F.Open();
         F.Manager()->Close(false, true, true);
         // The flag is set after the first open, so only the reopening fails. UninitializeObject
         // then appears a second time, followed by the physical close, and the manager is removed
         // together with the lock it had kept.
         F.Table.FailReopen = true;
         EXPECT_THROW(F.Open(), EKVRException);
       },
       Join({FirstOpen, {"CloseReferencedObjects", "UninitializeObject", "ReopenObject", "UninitializeObject",
                         "CloseObject"}}),
       false, 0, false, false, false, false},
      {"close without unlock keeps the lock", false,
       [](TWorld& F) {
         F.Open();
         // The last argument is false: the object is physically closed while its shared lock
         // stays, so being closed does not imply being unlocked.
         F.Manager()->Close(false, true, false);
       },
       Join({FirstOpen, {"CloseReferencedObjects", "UninitializeObject", "CloseObject"}}), true, 0, false, false, true,
       false},
      {"a failing close still unlocks and ends closed", false,
       [](TWorld& F) {
         F.Open();
         F.Table.FailCloseObject = true;
         // The error reaches the caller, yet the use count is 0, the lock is released and the
         // manager stays registered.
         EXPECT_THROW(F.Manager()->Close(false, true, true), EKVRException);
       },
       Join({FirstOpen, {"CloseReferencedObjects", "UninitializeObject", "CloseObject"}}), true, 0, false, false, false,
       false},
      {"remove of a manager in use closes it completely", false,
       [](TWorld& F) {
         F.Open();
         F.Open();
         // Two uses opened the references twice, but removal closes them once and then shuts the
         // object down, whatever the count.
         F.List.Remove(&F.Table);
       },
       Join({FirstOpen, {"OpenReferencedObjects", "CloseReferencedObjects", "UninitializeObject", "CloseObject"}}),
       false, 0, false, false, false, false},
      {"close all on a manager in use takes one use and keep-open", true,
       [](TWorld& F) {
         F.Open();
         F.Open();
         // The count goes from 2 to 1, so the table stays open for the remaining use, but KeepOpen
         // is cleared.
         F.List.CloseAll();
         EXPECT_FALSE(F.Manager()->KeepOpen());
       },
       Join({FirstOpen, {"OpenReferencedObjects", "CloseReferencedObjects"}}), true, 1, true, true, true, false},
      {"close all unused closes a kept-open manager", true,
       [](TWorld& F) {
         F.Open();
         F.Manager()->Close(false, true, true);
         // UninitializeObject appears twice, once from the close that kept the table open and once
         // from here. The manager stays registered.
         F.List.CloseAllUnused();
       },
       Join({FirstOpen, {"CloseReferencedObjects", "UninitializeObject", "UninitializeObject", "CloseObject"}}), true,
       0, false, false, false, false},
      {"remove all unused frees a closed manager", false,
       [](TWorld& F) {
         F.Open();
         F.Manager()->Close(false, true, true);
         // The hooks have already run in Close and are not repeated; unlike CloseAllUnused, this
         // also takes the manager out of the list.
         F.List.RemoveAllUnused();
       },
       Join({FirstOpen, {"CloseReferencedObjects", "UninitializeObject", "CloseObject"}}), false, 0, false, false,
       false, false},
  };
  for (const TLifeCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A new world for each case, so that calls, handles and locks of one case cannot leak into the
    // next.
    TWorld F;
    F.Table.CanKeep = Case.CanKeep;
    Case.Steps(F);
    EXPECT_EQ(F.Table.Calls, Case.Calls);
    TKVRSchemaObjectManager* M = F.Manager();
    // A mismatch here ends the whole test, so the cases after it do not run.
    ASSERT_EQ(M != nullptr, Case.Registered);
    EXPECT_EQ(F.Table.ManagerHandle() != 0, Case.Registered);
    if (M) {
      EXPECT_EQ(M->UseCount(), Case.UseCount);
      EXPECT_EQ(M->Opened(), Case.Opened);
      EXPECT_EQ(M->Initialized(), Case.Initialized);
      EXPECT_FALSE(M->Opening());
      EXPECT_FALSE(M->Closing());
    }
    EXPECT_EQ(F.Holds(lsSharedLocked), Case.SharedLocked);
    EXPECT_EQ(F.Holds(lsExclusiveLocked), Case.ExclusiveLocked);
    // Compares the lock file with the lock state: the range must be free exactly when the table
    // reports neither lock.
    EXPECT_EQ(F.RangeFree(), !Case.SharedLocked && !Case.ExclusiveLocked);
  }
}

// A reference cycle opens the object again while it initializes: no second lock, no use counted.
TEST_F(SchemaManagers, ReentrantOpenTakesNoLockAndCountsNoUse) {
  // Starts at -1 so that a callback that did not run cannot be mistaken for a count of 0.
  int32_t InnerUseCount = -1;
  Table.DuringInitialize = [&] {
    // Asks for an exclusive lock on purpose: afterwards only the outer shared lock may be held.
    // The inner open needs no close of its own, and the single Close below releases everything.
    TKVRSchemaObjectManager* Inner = List.Open(&Table, ltExclusive);
    InnerUseCount = Inner->UseCount();
    EXPECT_TRUE(Inner->Opening());
  };
  TKVRSchemaObjectManager* M = Open(ltShared);
  EXPECT_EQ(InnerUseCount, 0);
  EXPECT_EQ(M->UseCount(), 1);
  EXPECT_TRUE(Holds(lsSharedLocked));
  EXPECT_FALSE(Holds(lsExclusiveLocked));
  M->Close(false, true, true);
  EXPECT_FALSE(Holds(lsSharedLocked));
}

// A second user's failed open releases nothing the first user holds.
TEST_F(SchemaManagers, FailedOpenOfASecondUserKeepsTheFirstUsersLock) {
  TKVRSchemaObjectManager* M = Open();
  // Set after the first open succeeded. A second open of a table in use runs
  // OpenReferencedObjects, so this is the hook that can make it fail.
  Table.FailOpenReferenced = true;
  EXPECT_THROW(Open(), EKVRException);
  EXPECT_EQ(List.Get(&Table, false), M);
  EXPECT_EQ(M->UseCount(), 1);
  EXPECT_TRUE(Holds(lsSharedLocked));
  EXPECT_FALSE(RangeFree());
}

TEST_F(SchemaManagers, HandleCapacityIsRaisedAndNothingChanges) {
  std::vector<std::unique_ptr<TTestSchemaObject>> Objects;
  for (int32_t I = 0; I < 4097; ++I) Objects.push_back(std::make_unique<TTestSchemaObject>(I, u"T"));
  for (int32_t I = 0; I < 4096; ++I) ASSERT_EQ(List.Get(Objects[I].get(), true)->Handle(), I + 1);
  try {
    List.Get(Objects[4096].get(), true);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& E) {
    EXPECT_STREQ(E.what(), "Handle objects container capacity (4096) exceeded");
  }
  EXPECT_EQ(Objects[4096]->ManagerHandle(), 0);
  // Object 17 held handle 18. Removing it frees that number, and the object that was refused
  // before receives it.
  List.Remove(Objects[17].get());
  EXPECT_EQ(List.Get(Objects[4096].get(), true)->Handle(), 18);
}

// A handle left over from another list never hands out another object's manager.
TEST_F(SchemaManagers, StaleHandleFindsNoForeignManager) {
  TTestSchemaObject Other{2, u"U"};
  TTestManagers Second{&Database};
  TKVRSchemaObjectManager* Mine = List.Get(&Table, true);
  TKVRSchemaObjectManager* Theirs = Second.Get(&Other, true);
  // Each list numbers its managers by itself, so both first managers have the same handle. A
  // lookup must therefore compare the object too and not trust the number alone.
  ASSERT_EQ(Mine->Handle(), Theirs->Handle());
  EXPECT_EQ(Second.Get(&Table, false), nullptr);
  // Other's handle names Table's manager in the first list: removing it there frees nothing.
  List.Remove(&Other);
  EXPECT_EQ(List.Get(&Table, false), Mine);
  EXPECT_EQ(Other.ManagerHandle(), 0);
}

TEST_F(SchemaManagers, NextManagerWalksInHandleOrder) {
  TTestSchemaObject A{2, u"A"}, B{3, u"B"};
  // Carries the position from call to call; 0 starts before the first manager. The walk on the
  // empty list must leave it usable for the one below.
  int32_t Handle = 0;
  TKVRSchemaObjectManager* M = nullptr;
  EXPECT_FALSE(List.NextManager(Handle, M));
  List.Get(&Table, true);
  List.Get(&A, true);
  List.Get(&B, true);
  // Leaves a gap between the handles of Table and B, which the walk has to step over.
  List.Remove(&A);
  std::vector<TKVRPrivilegedConfigObject*> Seen;
  while (List.NextManager(Handle, M)) Seen.push_back(M->SchemaObject());
  EXPECT_EQ(Seen, (std::vector<TKVRPrivilegedConfigObject*>{&Table, &B}));
  EXPECT_EQ(M, nullptr);
}

TEST_F(SchemaManagers, KeepOpenSaveAndRestore) {
  TKVRSchemaObjectManager* M = List.Get(&Table, true);
  M->SetKeepOpen(true);
  M->SaveKeepOpen();
  // Changed after saving, so the restored true can only come from the saved value.
  M->SetKeepOpen(false);
  M->RestoreKeepOpen();
  EXPECT_TRUE(M->KeepOpen());
}

TEST_F(SchemaManagers, ContextEventsAndPrivilegesReachTheSession) {
  TKVRSchemaObjectManager* M = List.Get(&Table, true);
  bool Continue = true;
  M->Context()->OnProgress(10, Continue);
  EXPECT_TRUE(Continue);
  M->Context()->OnProgress(60, Continue);
  EXPECT_FALSE(Continue);
  M->Context()->OnStatusMessage(u"s");
  M->Context()->OnLogMessage(u"l");
  EXPECT_EQ(Database.Progress, (std::vector<int32_t>{10, 60}));
  EXPECT_EQ(Database.Messages, (std::vector<std::u16string>{u"status:s", u"log:l"}));
  M->CheckPrivilege(2, u"UPDATE");
  EXPECT_EQ(Database.Checked, std::vector<std::u16string>{u"T:2"});
  Database.Granted = false;
  try {
    M->CheckPrivilege(1, u"INSERT");
    ADD_FAILURE() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), 503);
  }
}

TEST_F(SchemaManagers, LockNoneTakesNothing) {
  TKVRSchemaObjectManager* M = List.Get(&Table, true);
  // False means that no lock was taken; the matching unlock must be harmless as well.
  EXPECT_FALSE(M->LockObject(ltNone));
  M->UnlockObject(ltNone);
  EXPECT_TRUE(Table.LockState().Empty());
}

// Another process's exclusive lock fails while a kept-open table holds its shared lock, and
// succeeds once the unused managers are closed.
TEST_F(SchemaManagers, KeptOpenSharedLockBlocksAnotherProcess) {
  Table.CanKeep = true;
  Open()->Close(false, true, true);
  ASSERT_TRUE(Holds(lsSharedLocked));
  std::u16string LockFile = Folder.Name("Data.KVRLck");
  // The child opens the lock file through a database of its own, so its locks compete with the
  // parent's as those of another process. The name is captured by value.
  TChildProcess Child([LockFile](TChildProcess& Parent) {
    TTestDatabase Other(LockFile);
    TTestSchemaObject Same{1, u"T"};
    // Failures are collected as bits: 1 if the first lock was granted, 2 if it failed with a code
    // other than 300, 4 if the second was refused. A child that ends with 0 saw what was expected.
    int Result = 0;
    Parent.Receive();
    try {
      Other.LockManager().LockObject(&Same, ltExclusive, 0);
      Result |= 1;  // must not have been had
    } catch (const EKVRException& E) {
      if (E.ErrorCode() != 300) Result |= 2;
    }
    Parent.Send('1');
    Parent.Receive();
    if (!Other.LockManager().LockObject(&Same, ltExclusive, 0)) Result |= 4;
    Other.LockManager().UnlockObject(&Same, ltExclusive);
    Parent.Send('2');
    return Result;
  });
  Child.Send('a');
  EXPECT_EQ(Child.Receive(), '1');
  // May only run after '1' has arrived, because the first attempt has to meet the shared lock. 'b'
  // is sent only after the lock is gone, so the second attempt meets a free range.
  List.CloseAllUnused();
  EXPECT_FALSE(Holds(lsSharedLocked));
  Child.Send('b');
  EXPECT_EQ(Child.Receive(), '2');
  EXPECT_EQ(Child.Wait(), 0);
}

}  // namespace
}  // namespace kvr
