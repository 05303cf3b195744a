// Handle tables: map small positive numbers (1 to the maximum size) to handle objects, hand out the lowest
// free number, optionally give every entry a lock of its own, and free what they still hold when destroyed.
// The owner serialises AddObject, SetObject, ClearObject, RemoveObject, FreeObjects and the lookups; any
// thread may call LockObject and UnlockObject at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrcommon.h"
#include "engine/base/kvrsync.h"

namespace kvr {

class TKVRHandleObjects : public TKVRBaseObject {
 public:
  // A table of MaximumSize handles (16 or more), none in use. The entry arrays grow in steps of
  // MaximumSize / 16; with ObjectsAreLockable each entry gets a lock on first use.
  TKVRHandleObjects(int32_t MaximumSize, bool ObjectsAreLockable);
  // FreeObjects, then the entry locks go.
  ~TKVRHandleObjects() override;
  TKVRHandleObjects(const TKVRHandleObjects&) = delete;
  TKVRHandleObjects& operator=(const TKVRHandleObjects&) = delete;

  int32_t MaximumSize() const { return FHandles.BitCount(); }
  bool ObjectsAreLockable() const { return FLockableObjects; }
  // One more than the highest handle ever stored; only grows. A larger value grows the entry arrays,
  // a smaller one is ignored.
  int32_t NumObjects() const { return FNumObjects.load(); }
  void SetNumObjects(int32_t Value);
  // Current length of the entry arrays.
  int32_t ObjectCapacity() const { return FObjectCapacity; }
  // True while FreeObjects runs.
  bool Freeing() const { return FFreeing; }

  // Stores Value under the lowest free handle and writes that handle into Value. With AcquireLock on a
  // lockable table the entry is also locked for the caller (1 ms wait). Raises "Handle objects container
  // capacity (%s) exceeded" when every handle is taken (the table is unchanged), and "Cannot lock new
  // handle object (%s)" when the entry lock is not had (Value keeps its handle and stays in the table).
  void AddObject(TKVRHandleObject* Value, bool AcquireLock);
  // Stores Value under the handle it already carries and marks that handle used; nothing when the handle
  // is outside 1..MaximumSize. An object stored there before is let go of, not freed.
  void SetObject(TKVRHandleObject* Value);
  // Marks Value's handle free and empties its entry; Value keeps its number, and the entry's lock stays
  // as it is, so a holder can still unlock it through Value. Nothing when Value is not stored under it.
  void ClearObject(TKVRHandleObject* Value);
  // Marks Value's handle free, empties its entry, leaves the entry's lock free (whatever ReleaseLock says:
  // a lock left held could never be released again), sets Value's handle to 0 and answers true. When
  // Value is not stored under its handle (out of range, free, or given to another object since) it only
  // sets Value's handle to 0 and answers false.
  bool RemoveObject(TKVRHandleObject* Value, bool ReleaseLock);
  // True when Handle is in range and in use.
  bool ObjectExists(int32_t Handle) const;
  // The object under Handle, or nullptr when the handle is out of range or free.
  TKVRHandleObject* FindObject(int32_t Handle) const;
  // Advances Handle to the next handle in use above it (start with 0) and answers its object; false with
  // HandleObject nullptr when there is none.
  bool NextObject(int32_t& Handle, TKVRHandleObject*& HandleObject) const;
  // Takes the entry lock of Value's handle within WaitTimeout milliseconds (KVRInfiniteWait: no limit).
  // False when the table is not lockable, the handle is out of range, or the lock was not had in time.
  // The entry locks are mutual exclusion, not re-entrant and not owned by a thread.
  bool LockObject(TKVRHandleObject* Value, uint32_t WaitTimeout);
  // Releases the entry lock of Value's handle; false when the table is not lockable, the handle is out of
  // range or above the highest handle stored, or the entry was never locked.
  bool UnlockObject(TKVRHandleObject* Value);
  // Frees every object still in the table, lowest handle first, and leaves each freed entry unlocked. An
  // object's destructor may remove itself (RemoveObject then answers false) or other objects.
  void FreeObjects();

 private:
  bool InRange(int32_t Handle) const { return Handle >= 1 && Handle <= MaximumSize(); }
  // Stores Value (or nullptr) in the entry of Handle; FreeOld frees a different object found there.
  void SetEntry(int32_t Handle, TKVRHandleObject* Value, bool FreeOld);
  // The entry lock of Handle, created on first use.
  TKVRReadWriteLock* EntryLock(int32_t Handle);
  // Leaves the entry lock of Handle free, when it exists.
  void ReleaseEntryLock(int32_t Handle);

  TKVRBitmap FHandles;  // bit n set = handle n in use
  bool FLockableObjects;
  bool FFreeing = false;
  std::vector<TKVRHandleObject*> FObjects;  // indexed by handle; entry 0 unused
  TKVRCriticalSection FLockSection;         // guards the creation of entry locks
  // Indexed by handle, allocated whole for a lockable table so that lockers on other threads never see
  // it move; each lock is created on first use and kept for its number until the table goes.
  std::unique_ptr<std::atomic<TKVRReadWriteLock*>[]> FObjectLocks;
  std::atomic<int32_t> FNumObjects{0};
  int32_t FObjectExpandCount;
  int32_t FObjectCapacity = 0;
};

}  // namespace kvr
