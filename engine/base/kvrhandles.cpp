/*
 * Couples a bitmap of used numbers with an array of pointers indexed by the same numbers.
 * FindObject reads the array only where the bit is set, so storing or taking out an object updates
 * both. Entry locks belong to the number, not the object, and sit in a separate array of fixed
 * length, so lockers on other threads are not disturbed when the pointer array grows. FLockSection
 * covers just the creation and final disposal of those locks.
 */
#include "engine/base/kvrhandles.h"

#include <algorithm>

#include "engine/base/kvrstring.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {

// The growth step is a sixteenth of the maximum, so 1600 handles grow by 100 entries at a time;
// below 16 the division gives 0 and the floor of 1 takes over.
TKVRHandleObjects::TKVRHandleObjects(int32_t MaximumSize, bool ObjectsAreLockable)
    : FLockableObjects(ObjectsAreLockable), FObjectExpandCount(std::max<int32_t>(MaximumSize / 16, 1)) {
  FHandles.SetBitCount(std::max<int32_t>(MaximumSize, 0));
  if (FLockableObjects) {
    // Handles count from 1 and index the array directly, hence one slot more than the maximum;
    // this-> is needed because the parameter hides the method.
    const size_t Slots = static_cast<size_t>(this->MaximumSize()) + 1;
    FObjectLocks = std::make_unique<std::atomic<TKVRReadWriteLock*>[]>(Slots);
    for (size_t I = 0; I < Slots; ++I) FObjectLocks[I].store(nullptr);
  }
}

TKVRHandleObjects::~TKVRHandleObjects() {
  // Objects go while the entry locks still exist, since FreeObjects releases them, as does a
  // RemoveObject called from an object's destructor.
  FreeObjects();
  if (FObjectLocks) {
    TKVRCriticalSectionLock Guard(FLockSection);
    for (int32_t I = 0; I <= MaximumSize(); ++I) delete FObjectLocks[I].exchange(nullptr);
  }
}

void TKVRHandleObjects::SetNumObjects(int32_t Value) {
  if (Value <= FNumObjects.load()) return;
  if (Value > FObjectCapacity) {
    // With a step of 100, storing handle 100 asks for 101 entries and gets 200.
    FObjectCapacity = static_cast<int32_t>(RoundUpToMultiple(Value, FObjectExpandCount));
    FObjects.resize(static_cast<size_t>(FObjectCapacity), nullptr);
  }
  FNumObjects.store(Value);
}

void TKVRHandleObjects::SetEntry(int32_t Handle, TKVRHandleObject* Value, bool FreeOld) {
  if (Value) {
    TKVRHandleObject* Old = Handle < FNumObjects.load() ? FObjects[Handle] : nullptr;
    SetNumObjects(Handle + 1);
    FObjects[Handle] = Value;
    if (FreeOld && Old != Value) delete Old;
  } else if (Handle < FNumObjects.load()) {
    TKVRHandleObject* Old = FObjects[Handle];
    FObjects[Handle] = nullptr;
    if (FreeOld) delete Old;
  }
}

void TKVRHandleObjects::AddObject(TKVRHandleObject* Value, bool AcquireLock) {
  int32_t Handle = 0;
  if (!FHandles.NextBitClear(Handle) || Handle > MaximumSize())
    throw Exception(FormatString(u"Handle objects container capacity (%s) exceeded", IntegerToStr(MaximumSize())));
  FHandles.SetBit(Handle);
  SetEntry(Handle, Value, true);
  // LockObject finds the entry lock through Value's handle, so the handle is written first.
  // ClearObject may have freed this number with its lock still held; the 1 ms wait then fails.
  Value->SetHandle(Handle);
  if (AcquireLock && FLockableObjects && !LockObject(Value, 1))
    throw Exception(FormatString(u"Cannot lock new handle object (%s)", IntegerToStr(Handle)));
}

void TKVRHandleObjects::SetObject(TKVRHandleObject* Value) {
  const int32_t Handle = Value->Handle();
  if (!InRange(Handle)) return;
  SetEntry(Handle, Value, false);
  FHandles.SetBit(Handle);
}

void TKVRHandleObjects::ClearObject(TKVRHandleObject* Value) {
  const int32_t Handle = Value->Handle();
  if (FindObject(Handle) != Value) return;  // not there, or the number now belongs to another object
  FHandles.ClearBit(Handle);
  SetEntry(Handle, nullptr, false);
}

bool TKVRHandleObjects::RemoveObject(TKVRHandleObject* Value, bool ReleaseLock) {
  (void)ReleaseLock;  // the entry lock is left free either way
  const int32_t Handle = Value->Handle();
  // The number is read before this line wipes it; everything below works from the saved copy.
  Value->SetHandle(0);
  if (FindObject(Handle) != Value) return false;  // not there, or the number now belongs to another object
  FHandles.ClearBit(Handle);
  SetEntry(Handle, nullptr, false);
  ReleaseEntryLock(Handle);
  return true;
}

bool TKVRHandleObjects::ObjectExists(int32_t Handle) const { return InRange(Handle) && FHandles.BitSet(Handle); }

TKVRHandleObject* TKVRHandleObjects::FindObject(int32_t Handle) const {
  // A handle in use always lies below NumObjects, since storing it raised NumObjects past it.
  return ObjectExists(Handle) ? FObjects[Handle] : nullptr;
}

bool TKVRHandleObjects::NextObject(int32_t& Handle, TKVRHandleObject*& HandleObject) const {
  int32_t Next = std::max<int32_t>(Handle, 0);
  // With handles 2 and 5 in use, successive calls starting from 0 give 2, 5 and then false, which
  // leaves Handle at 5.
  if (Next < MaximumSize() && FHandles.NextBitSet(Next)) {
    Handle = Next;
    HandleObject = FObjects[Next];
    return true;
  }
  HandleObject = nullptr;
  return false;
}

TKVRReadWriteLock* TKVRHandleObjects::EntryLock(int32_t Handle) {
  std::atomic<TKVRReadWriteLock*>& Slot = FObjectLocks[Handle];
  TKVRReadWriteLock* Lock = Slot.load(std::memory_order_acquire);
  if (Lock) return Lock;
  TKVRCriticalSectionLock Guard(FLockSection);
  // Looked up again inside the section, because another thread may have created the lock since the
  // first load. The release store pairs with the acquire loads, so whoever sees the pointer sees a
  // constructed lock.
  Lock = Slot.load(std::memory_order_acquire);
  if (!Lock) {
    Lock = new TKVRReadWriteLock();
    Slot.store(Lock, std::memory_order_release);
  }
  return Lock;
}

bool TKVRHandleObjects::LockObject(TKVRHandleObject* Value, uint32_t WaitTimeout) {
  if (!FLockableObjects || !Value || !InRange(Value->Handle())) return false;
  return EntryLock(Value->Handle())->EnterWrite(WaitTimeout);
}

bool TKVRHandleObjects::UnlockObject(TKVRHandleObject* Value) {
  if (!FLockableObjects || !Value) return false;
  const int32_t Handle = Value->Handle();
  if (!InRange(Handle) || Handle >= FNumObjects.load()) return false;
  // Loaded directly instead of through EntryLock, so that unlocking never creates a lock.
  TKVRReadWriteLock* Lock = FObjectLocks[Handle].load(std::memory_order_acquire);
  if (!Lock) return false;
  return Lock->LeaveWrite();
}

void TKVRHandleObjects::ReleaseEntryLock(int32_t Handle) {
  if (!FLockableObjects) return;
  // Releasing a lock that is free does nothing: its semaphore is already at its maximum.
  if (TKVRReadWriteLock* Lock = FObjectLocks[Handle].load(std::memory_order_acquire)) Lock->LeaveWrite();
}

void TKVRHandleObjects::FreeObjects() {
  FFreeing = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } Reset{FFreeing};
  // The bitmap is searched again after every object, since a destructor may remove other objects.
  int32_t Handle = 0;
  while (Handle < MaximumSize() && FHandles.NextBitSet(Handle)) {
    TKVRHandleObject* Object = FObjects[Handle];
    // Bit, entry and lock are given up before the delete, so a destructor that removes its own
    // object finds nothing stored. An object it removes besides leaves the table and is not freed
    // by this loop.
    FHandles.ClearBit(Handle);
    SetEntry(Handle, nullptr, false);
    ReleaseEntryLock(Handle);
    delete Object;
  }
}

}  // namespace kvr
