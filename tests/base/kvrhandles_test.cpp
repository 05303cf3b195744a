/*
 * Exercises a table that gives objects numbers from 1 up to a fixed size, finds them by number
 * and, when built with true, keeps a lock for each entry. The tests store TItem objects, whose
 * destructors log and can call back into the table, and then compare handles, counts, lock results
 * and messages. The table stores plain pointers and frees the objects it still holds when it is
 * destroyed. Items on the stack therefore have to be removed before their test ends, while items
 * made with new may be left for the table.
 */
#include "engine/base/kvrhandles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlexcept.h"

namespace kvr {
namespace {

using namespace std::chrono_literals;

// A handle object that logs its destruction and may, like the engine's sessions, remove itself from a
// table (and free a partner) in its destructor.
class TItem : public TKVRHandleObject {
 public:
  explicit TItem(std::string Name = "", std::vector<std::string>* Log = nullptr) : FName(std::move(Name)), FLog(Log) {}
  ~TItem() override {
    // Logged before the partner is deleted, so an owner's name comes ahead of its partner's.
    if (FLog) FLog->push_back(FName);
    if (FTable) {
      FRemovedItself = FTable->RemoveObject(this, true);
      // Read from inside the destructor, the only moment at which a test can see the flag while
      // the table is freeing its objects.
      if (FSawFreeing) *FSawFreeing = FTable->Freeing();
    }
    delete FPartner;
  }
  // The table has to outlive this item, or still be in its own destructor, because the pointer is
  // used when the item is destroyed.
  void RemoveItselfFrom(TKVRHandleObjects* Table, bool* SawFreeing = nullptr) {
    FTable = Table;
    FSawFreeing = SawFreeing;
  }
  // Takes ownership: the partner is deleted at the end of this item's destructor.
  void FreePartner(TItem* Partner) { FPartner = Partner; }

 private:
  std::string FName;
  std::vector<std::string>* FLog;
  TKVRHandleObjects* FTable = nullptr;
  bool* FSawFreeing = nullptr;
  bool FRemovedItself = false;
  TItem* FPartner = nullptr;
};

// Returns the message of an Exception raised by Action, or a marker text that matches no expected
// message. Exceptions of other types pass through and fail the test.
std::u16string CapturedMessage(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const Exception& E) {
    return E.Message();
  }
  return u"<nothing raised>";
}

// ---- Handing out numbers ----

TEST(KvrHandleObjects, HandsOutTheLowestFreeHandle) {
  TKVRHandleObjects Table(4096, false);
  TItem Items[5];
  for (int I = 0; I < 3; ++I) Table.AddObject(&Items[I], false);
  EXPECT_EQ(Items[0].Handle(), 1);
  EXPECT_EQ(Items[1].Handle(), 2);
  EXPECT_EQ(Items[2].Handle(), 3);
  EXPECT_TRUE(Table.RemoveObject(&Items[0], false));
  EXPECT_EQ(Items[0].Handle(), 0);
  EXPECT_TRUE(Table.RemoveObject(&Items[2], false));
  Table.AddObject(&Items[3], false);
  // Numbers 1 and 3 are free at this point; the lowest goes first, and the next object fills 3
  // before 4 is ever used.
  EXPECT_EQ(Items[3].Handle(), 1);
  Table.AddObject(&Items[4], false);
  EXPECT_EQ(Items[4].Handle(), 3);
  EXPECT_EQ(Table.FindObject(1), &Items[3]);
  EXPECT_EQ(Table.FindObject(2), &Items[1]);
  EXPECT_EQ(Table.FindObject(3), &Items[4]);
  // The count is the highest handle used plus one, not the number of stored objects: three objects
  // are stored and the highest handle is 3, giving 4.
  EXPECT_EQ(Table.NumObjects(), 4);
  for (int I : {1, 3, 4}) Table.RemoveObject(&Items[I], false);
}

TEST(KvrHandleObjects, FullTableRaisesTheCapacityErrorAndStaysAsItWas) {
  struct Case {
    int32_t Size;
    const char16_t* Message;
  };
  // 20 and 4098 are no multiples of 32: the bits above the size in the last word are never handed out.
  const Case Cases[] = {
      {20, u"Handle objects container capacity (20) exceeded"},
      {4096, u"Handle objects container capacity (4096) exceeded"},
      {4098, u"Handle objects container capacity (4098) exceeded"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Size);
    TKVRHandleObjects Table(C.Size, false);
    // Sized once and never resized, since the table keeps pointers to the elements and a
    // reallocation would leave them dangling.
    std::vector<TItem> Items(C.Size);
    for (auto& Item : Items) Table.AddObject(&Item, false);
    EXPECT_EQ(Items.back().Handle(), C.Size);
    TItem Extra;
    EXPECT_EQ(CapturedMessage([&] { Table.AddObject(&Extra, false); }), C.Message);
    // The failed add must leave no trace: the object has no number, and with size 20 the count is
    // still 21.
    EXPECT_EQ(Extra.Handle(), 0);
    EXPECT_EQ(Table.NumObjects(), C.Size + 1);
    EXPECT_EQ(Table.FindObject(C.Size), &Items.back());
    // Freeing one number makes room again.
    ASSERT_TRUE(Table.RemoveObject(&Items[5], false));
    Table.AddObject(&Extra, false);
    // Items[5] carried handle 6, as handles start at 1.
    EXPECT_EQ(Extra.Handle(), 6);
    Table.RemoveObject(&Extra, false);
    // Items[5] has handle 0 by now, so its second removal simply finds nothing.
    for (auto& Item : Items) Table.RemoveObject(&Item, false);
  }
}

TEST(KvrHandleObjects, ArraysGrowInSixteenthsOfTheMaximumSize) {
  TKVRHandleObjects Table(4096, false);
  EXPECT_EQ(Table.ObjectCapacity(), 0);
  TItem First, Far;
  Table.AddObject(&First, false);
  // One sixteenth of 4096 is 256. Handle 300 below needs 301 slots and so takes two steps, 512,
  // and a count of 1000 takes four, 1024.
  EXPECT_EQ(Table.ObjectCapacity(), 256);
  // SetObject stores an object under the number it already carries, so the handle must be set
  // first.
  Far.SetHandle(300);
  Table.SetObject(&Far);
  EXPECT_EQ(Table.ObjectCapacity(), 512);
  EXPECT_EQ(Table.NumObjects(), 301);
  EXPECT_EQ(Table.FindObject(300), &Far);
  EXPECT_TRUE(Table.ObjectExists(300));
  Table.SetNumObjects(100);
  EXPECT_EQ(Table.NumObjects(), 301) << "NumObjects never shrinks";
  Table.SetNumObjects(1000);
  EXPECT_EQ(Table.NumObjects(), 1000);
  EXPECT_EQ(Table.ObjectCapacity(), 1024);
  // Raising the count makes room but no objects, so 999 is within it and still finds nothing.
  EXPECT_EQ(Table.FindObject(999), nullptr);
  Table.RemoveObject(&Far, false);
  Table.RemoveObject(&First, false);
  EXPECT_EQ(Table.NumObjects(), 1000);
}

TEST(KvrHandleObjects, OutOfRangeHandlesAreNeverAnError) {
  TKVRHandleObjects Table(64, false);
  TItem Item;
  Table.AddObject(&Item, false);
  // 0 is the value of an object without a number, and 65 is the first one past the size of 64.
  for (int32_t Handle : {0, -1, 65, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(Handle);
    EXPECT_EQ(Table.FindObject(Handle), nullptr);
    EXPECT_FALSE(Table.ObjectExists(Handle));
    TItem Stray;
    Stray.SetHandle(Handle);
    EXPECT_FALSE(Table.RemoveObject(&Stray, true));
    EXPECT_EQ(Stray.Handle(), 0);
    // RemoveObject reset the handle to 0 although it removed nothing, so the odd number has to be
    // put back for the next two calls.
    Stray.SetHandle(Handle);
    Table.SetObject(&Stray);  // ignored
    Table.ClearObject(&Stray);
  }
  EXPECT_EQ(Table.FindObject(1), &Item);
  EXPECT_EQ(Table.FindObject(2), nullptr) << "in range but free";
  Table.RemoveObject(&Item, false);
  // The first removal set the handle to 0, which matches no entry.
  EXPECT_FALSE(Table.RemoveObject(&Item, false)) << "a second removal finds nothing";
}

TEST(KvrHandleObjects, NextObjectWalksTheUsedHandlesInOrder) {
  TKVRHandleObjects Table(64, false);
  TItem Two, Five, Last;
  Two.SetHandle(2);
  Five.SetHandle(5);
  Last.SetHandle(64);
  // Stored as 5, 2, 64 so that the ascending result shows the walk goes by number and not by order
  // of insertion.
  for (TItem* Item : {&Five, &Two, &Last}) Table.SetObject(Item);
  std::vector<int32_t> Handles;
  // Each call looks for the next used number above Handle, so a walk starts from 0.
  int32_t Handle = 0;
  TKVRHandleObject* Object = nullptr;
  while (Table.NextObject(Handle, Object)) {
    Handles.push_back(Handle);
    EXPECT_EQ(Object, Table.FindObject(Handle));
  }
  EXPECT_EQ(Handles, (std::vector<int32_t>{2, 5, 64}));
  EXPECT_EQ(Object, nullptr);
  // Starting at the last number must not run past the end, and Object, preset here, has to come
  // back null.
  Handle = 64;
  Object = &Two;
  EXPECT_FALSE(Table.NextObject(Handle, Object));
  EXPECT_EQ(Object, nullptr);
  for (TItem* Item : {&Five, &Two, &Last}) Table.RemoveObject(Item, false);
}

TEST(KvrHandleObjects, ClearObjectFreesTheNumberButTheObjectKeepsIt) {
  TKVRHandleObjects Table(64, false);
  TItem A, B;
  Table.AddObject(&A, false);
  Table.ClearObject(&A);
  EXPECT_EQ(A.Handle(), 1);
  EXPECT_FALSE(Table.ObjectExists(1));
  Table.AddObject(&B, false);
  EXPECT_EQ(B.Handle(), 1);
  // A's stale number now belongs to B: neither clearing nor removing A may touch B's entry.
  Table.ClearObject(&A);
  EXPECT_FALSE(Table.RemoveObject(&A, false));
  // The stale number is dropped from A even though the removal answers false and B's entry stays.
  EXPECT_EQ(A.Handle(), 0);
  EXPECT_EQ(Table.FindObject(1), &B);
  // SetObject puts A back under a number of its own.
  A.SetHandle(7);
  Table.SetObject(&A);
  EXPECT_EQ(Table.FindObject(7), &A);
  Table.RemoveObject(&A, false);
  Table.RemoveObject(&B, false);
}

// ---- Freeing ----

TEST(KvrHandleObjects, FreeingTheTableFreesEachObjectOnceEvenWhenItRemovesItself) {
  // Declared outside the block because the item destructors still write to both when the table
  // goes at its closing brace.
  std::vector<std::string> Log;
  bool SawFreeing = false;
  {
    TKVRHandleObjects Table(64, true);
    auto* A = new TItem("A", &Log);
    auto* B = new TItem("B", &Log);
    auto* C = new TItem("C", &Log);
    auto* D = new TItem("D", &Log);
    for (TItem* Item : {A, B, C, D}) Table.AddObject(Item, true);
    A->RemoveItselfFrom(&Table, &SawFreeing);
    B->RemoveItselfFrom(&Table);
    // B's destructor frees D, which removes itself while the table is freeing.
    D->RemoveItselfFrom(&Table);
    B->FreePartner(D);
  }
  // Freeing runs by handle: A, then B, whose destructor deletes D. D takes itself out of entry 4,
  // so the table goes on with C and does not free D a second time.
  EXPECT_EQ(Log, (std::vector<std::string>{"A", "B", "D", "C"}));
  EXPECT_TRUE(SawFreeing);
}

TEST(KvrHandleObjects, FreeObjectsEmptiesTheTableAndLeavesItUsable) {
  std::vector<std::string> Log;
  TKVRHandleObjects Table(32, true);
  for (const char* Name : {"A", "B", "C"}) Table.AddObject(new TItem(Name, &Log), true);
  Table.FreeObjects();
  EXPECT_EQ(Log, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(Table.Freeing());
  int32_t Handle = 0;
  TKVRHandleObject* Object = nullptr;
  EXPECT_FALSE(Table.NextObject(Handle, Object));
  // The entries were locked when freed; the next objects given those numbers can be locked again.
  TItem Next;
  Table.AddObject(&Next, true);
  EXPECT_EQ(Next.Handle(), 1);
  // True here proves that AddObject really took the lock, as unlocking an unlocked entry answers
  // false.
  EXPECT_TRUE(Table.UnlockObject(&Next));
  Table.RemoveObject(&Next, false);
}

// ---- Entry locks ----

TEST(KvrHandleObjects, EachEntryHasALockOfItsOwn) {
  TKVRHandleObjects Table(64, true);
  TItem A, B;
  Table.AddObject(&A, true);
  Table.AddObject(&B, false);
  // A wait of 0 only tries the lock and returns at once, so a failed attempt cannot hang the test.
  EXPECT_FALSE(Table.LockObject(&A, 0)) << "AddObject locked A's entry";
  EXPECT_FALSE(Table.UnlockObject(&B)) << "B's entry was never locked";
  EXPECT_TRUE(Table.LockObject(&B, 0)) << "A's lock does not hold B";
  EXPECT_FALSE(Table.LockObject(&B, 0)) << "entry locks are not re-entrant";
  EXPECT_TRUE(Table.UnlockObject(&A));
  EXPECT_TRUE(Table.LockObject(&A, 0));
  EXPECT_TRUE(Table.UnlockObject(&A));
  EXPECT_TRUE(Table.UnlockObject(&B));
  Table.RemoveObject(&A, true);
  Table.RemoveObject(&B, true);
}

TEST(KvrHandleObjects, LockAndUnlockAnswerFalseWhereThereIsNoEntryLock) {
  TKVRHandleObjects Plain(64, false);
  TKVRHandleObjects Lockable(64, true);
  TItem Item;
  // This table was built without entry locks, so asking AddObject for a lock is accepted and has
  // no effect.
  Plain.AddObject(&Item, true);
  EXPECT_FALSE(Plain.LockObject(&Item, 0));
  EXPECT_FALSE(Plain.UnlockObject(&Item));
  Plain.RemoveObject(&Item, true);

  TItem Stored;
  Lockable.AddObject(&Stored, false);
  for (int32_t Handle : {0, -5, 65}) {
    SCOPED_TRACE(Handle);
    TItem Stray;
    Stray.SetHandle(Handle);
    EXPECT_FALSE(Lockable.LockObject(&Stray, 0));
    EXPECT_FALSE(Lockable.UnlockObject(&Stray));
  }
  TItem Above;
  Above.SetHandle(40);  // in range, above every handle stored
  EXPECT_FALSE(Lockable.UnlockObject(&Above));
  // Locking accepts numbers up to the table size, whereas unlocking accepts only numbers up to the
  // highest one stored, here 1.
  EXPECT_TRUE(Lockable.LockObject(&Above, 0)) << "a number in range has a lock even when unused";
  EXPECT_FALSE(Lockable.UnlockObject(&Above)) << "still above the highest handle stored";
  EXPECT_FALSE(Lockable.LockObject(nullptr, 0));
  EXPECT_FALSE(Lockable.UnlockObject(nullptr));
  Lockable.RemoveObject(&Stored, false);
}

TEST(KvrHandleObjects, RemovingAnObjectLeavesItsEntryFreeForTheNextObject) {
  // With false the caller does not ask for the lock to be released, yet the number must be just as
  // lockable for its next owner.
  for (bool ReleaseLock : {true, false}) {
    SCOPED_TRACE(ReleaseLock);
    TKVRHandleObjects Table(64, true);
    TItem Session;
    Table.AddObject(&Session, true);
    ASSERT_EQ(Session.Handle(), 1);
    EXPECT_TRUE(Table.RemoveObject(&Session, ReleaseLock));
    auto* Next = new TItem();  // the table frees it
    // A lock left held would raise "Cannot lock new handle object (1)" here.
    EXPECT_NO_THROW(Table.AddObject(Next, true));
    EXPECT_EQ(Next->Handle(), 1);
    EXPECT_FALSE(Table.LockObject(Next, 0)) << "the new object's entry is locked for its creator";
    EXPECT_TRUE(Table.UnlockObject(Next));
    // The entry stays locked on purpose, so the table is also destroyed with a lock held.
    EXPECT_TRUE(Table.LockObject(Next, 0));
  }
}

TEST(KvrHandleObjects, AddingUnderANumberWhoseLockIsHeldRaisesAndKeepsTheObject) {
  TKVRHandleObjects Table(64, true);
  TItem Old;
  auto* New = new TItem();  // the table frees it
  Table.AddObject(&Old, true);
  Table.ClearObject(&Old);  // the number is free, its lock still held for Old
  EXPECT_EQ(CapturedMessage([&] { Table.AddObject(New, true); }), u"Cannot lock new handle object (1)");
  // The error comes after New was given its number and stored. The table owns it from then on, and
  // the caller must not delete it.
  EXPECT_EQ(New->Handle(), 1);
  EXPECT_EQ(Table.FindObject(1), New);
  // Unlocking goes by the number an object carries and does not check that the entry holds that
  // very object.
  EXPECT_TRUE(Table.UnlockObject(&Old)) << "Old still carries the number and unlocks it";
  EXPECT_TRUE(Table.LockObject(New, 0));
}

TEST(KvrHandleObjects, LockerOnAnotherThreadWaitsUntilTheEntryIsUnlocked) {
  TKVRHandleObjects Table(4098, true);
  TItem Session;
  Table.AddObject(&Session, true);
  // The future's destructor waits for this thread, so the entry has to be unlocked before the test
  // can end.
  auto Locker = std::async(std::launch::async, [&] { return Table.LockObject(&Session, KVRInfiniteWait); });
  // Still waiting after 50 ms shows that the locker is blocked by the lock AddObject took.
  EXPECT_NE(Locker.wait_for(50ms), std::future_status::ready);
  EXPECT_FALSE(Table.LockObject(&Session, 20)) << "a timed lock gives up";
  // Unlocked by another thread than the one that locked it.
  std::thread([&] { EXPECT_TRUE(Table.UnlockObject(&Session)); }).join();
  ASSERT_EQ(Locker.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(Locker.get());
  // The locker's thread took the lock and never released it, so it is released here on its behalf.
  EXPECT_TRUE(Table.UnlockObject(&Session));
  Table.RemoveObject(&Session, true);
}

TEST(KvrHandleObjects, ConcurrentLockersOfFreshEntriesShareOneLockPerEntry) {
  TKVRHandleObjects Table(256, true);
  std::vector<TItem> Items(8);
  // Added with false so that the entries start out unlocked and the threads compete for them.
  for (auto& Item : Items) Table.AddObject(&Item, false);
  // Many threads race to create each entry's lock; each entry must be won by exactly one of them.
  std::vector<std::future<int>> Wins;
  for (int T = 0; T < 4; ++T)
    Wins.push_back(std::async(std::launch::async, [&] {
      int Won = 0;
      // No thread unlocks what it wins, so an entry can be won just once, however the wins are
      // split, for example 5, 3, 0 and 0.
      for (auto& Item : Items) Won += Table.LockObject(&Item, 0) ? 1 : 0;
      return Won;
    }));
  int Total = 0;
  // Collecting the results also waits for the threads, so none is still trying when the entries
  // are unlocked below. Two separate locks for one entry would push the total above 8.
  for (auto& W : Wins) Total += W.get();
  EXPECT_EQ(Total, 8);
  for (auto& Item : Items) {
    EXPECT_TRUE(Table.UnlockObject(&Item));
    Table.RemoveObject(&Item, true);
  }
}

}  // namespace
}  // namespace kvr
