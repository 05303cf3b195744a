/*
 * Keeps object pointers in arrays that grow by whole steps, and builds thread containers and a
 * reuse cache on them. The list and the stack take an object out and null its slot before deleting
 * it. Threads that Remove or Clear takes out of a thread container go to EndAndFree, which blocks
 * until they have ended, with the section still held. The cache holds its entries in an owning
 * list by order of creation and links the same entries into a chain by recency: Get and Add move
 * an entry to the front, Put lowers its use count, and Add looks for an idle one from the back.
 */
#include "engine/base/kvrlists.h"

#include <algorithm>

#include "platform/rtl/rtlexcept.h"

namespace kvr {

namespace {

[[noreturn]] void RaiseRangeError() { throw ERangeError(); }

// The array length that holds Needed entries: Needed rounded up to a multiple of Step.
int32_t GrownCapacity(int32_t Needed, int32_t Step) {
  // With a step of 256, 257 needed entries give 512. The floor of 1 covers a GrowthStep override
  // that answers 0 or less.
  return static_cast<int32_t>(RoundUpToMultiple(Needed, std::max<int32_t>(Step, 1)));
}

// Ends a thread its container owns and frees it; the container has already let go of it.
void EndAndFree(TKVRThread* Thread) {
  if (!Thread) return;
  // Cleared before the thread is told to stop, so that it does not free itself while WaitFor and
  // the delete below still need the object.
  Thread->SetFreeOnTerminate(false);
  Thread->Terminate();
  Thread->WaitFor();
  delete Thread;
}

}  // namespace

// ---- TKVRObjectList ----

TKVRObjectList::TKVRObjectList(bool OwnsObjects) : FOwnsObjects(OwnsObjects) {}

TKVRObjectList::~TKVRObjectList() { Clear(); }

void TKVRObjectList::Grow(int32_t Needed) {
  if (Needed <= FCapacity) return;
  FCapacity = GrownCapacity(Needed, GrowthStep());
  FObjects.resize(static_cast<size_t>(FCapacity), nullptr);
}

TKVRBaseObject* TKVRObjectList::GetObject(int32_t Index) const {
  // The bound is the capacity, not Count: with 3 entries in 256 slots, index 10 reads nullptr and
  // index 256 raises.
  if (Index < 0 || Index >= FCapacity) RaiseRangeError();
  return FObjects[Index];
}

void TKVRObjectList::SetObject(int32_t Index, TKVRBaseObject* Value) {
  if (Index < 0 || Index >= FCapacity) RaiseRangeError();
  FObjects[Index] = Value;
}

void TKVRObjectList::Add(TKVRBaseObject* Value) { Insert(FCount, Value); }

void TKVRObjectList::Insert(int32_t Index, TKVRBaseObject* Value) {
  if (Index < 0 || Index > FCount) RaiseRangeError();
  // Growing comes before the iterators are taken, since a resize may move the array. The shift
  // then runs from the back because the ranges overlap: inserting X at 1 into A, B, C gives A, X,
  // B, C. At Index equal to Count nothing moves.
  Grow(FCount + 1);
  std::move_backward(FObjects.begin() + Index, FObjects.begin() + FCount, FObjects.begin() + FCount + 1);
  FObjects[Index] = Value;
  ++FCount;
}

void TKVRObjectList::Delete(int32_t Index, bool FreeObject) {
  if (Index < 0 || Index >= FCount) RaiseRangeError();
  TKVRBaseObject* Old = FObjects[Index];
  std::move(FObjects.begin() + Index + 1, FObjects.begin() + FCount, FObjects.begin() + Index);
  --FCount;
  // The shift leaves a second copy of the last pointer here; nulling it keeps the slots from Count
  // on empty.
  FObjects[FCount] = nullptr;
  // Freed once the list is consistent again, in case the object's destructor looks at the list.
  if (FreeObject && FOwnsObjects) delete Old;
}

bool TKVRObjectList::Remove(TKVRBaseObject* Value, bool FreeObject) {
  const int32_t Index = Find(Value);
  if (Index < 0) return false;
  Delete(Index, FreeObject);
  return true;
}

int32_t TKVRObjectList::Find(const TKVRBaseObject* Value) const {
  // Stops at Count, so searching for nullptr finds a stored null entry but not a spare slot.
  for (int32_t I = 0; I < FCount; ++I)
    if (FObjects[I] == Value) return I;
  return -1;
}

void TKVRObjectList::Clear() {
  while (FCount > 0) {
    // Each object leaves the list before it is deleted, so its destructor sees a list without it.
    // The slots stay allocated for reuse.
    --FCount;
    TKVRBaseObject* Old = FObjects[FCount];
    FObjects[FCount] = nullptr;
    if (FOwnsObjects) delete Old;
  }
}

// ---- TKVRObjectStack ----

TKVRObjectStack::~TKVRObjectStack() {
  while (FCount > 0) delete Pop();
}

void TKVRObjectStack::Grow(int32_t Needed) {
  if (Needed <= FCapacity) return;
  FCapacity = GrownCapacity(Needed, GrowthStep());
  FObjects.resize(static_cast<size_t>(FCapacity), nullptr);
}

void TKVRObjectStack::Push(TKVRBaseObject* Value) {
  Grow(FCount + 1);
  FObjects[FCount++] = Value;
}

void TKVRObjectStack::Push(const TKVRObjectsArray& Value) {
  // Grows once for the whole array; an empty array changes nothing.
  Grow(FCount + static_cast<int32_t>(Value.size()));
  for (TKVRBaseObject* Item : Value) FObjects[FCount++] = Item;
}

TKVRBaseObject* TKVRObjectStack::Pop() {
  // A null that was pushed also comes back as nullptr, so only Count tells it from an empty stack.
  if (FCount == 0) return nullptr;
  --FCount;
  TKVRBaseObject* Top = FObjects[FCount];
  FObjects[FCount] = nullptr;
  return Top;
}

TKVRBaseObject* TKVRObjectStack::Peek() const { return FCount == 0 ? nullptr : FObjects[FCount - 1]; }

// ---- TKVRThreadList ----

TKVRThreadList::TKVRThreadList() = default;

TKVRThreadList::~TKVRThreadList() { Clear(); }

void TKVRThreadList::Add(TKVRThread* Value) {
  TKVRCriticalSectionLock Guard(FSection);
  FList.Add(Value);
}

void TKVRThreadList::Insert(int32_t Index, TKVRThread* Value) {
  TKVRCriticalSectionLock Guard(FSection);
  FList.Insert(Index, Value);
}

TKVRThread* TKVRThreadList::GetThread(int32_t Index) {
  TKVRCriticalSectionLock Guard(FSection);
  // The section is left on return, so a caller that goes on using the thread holds Lock meanwhile;
  // otherwise a Remove elsewhere could free it.
  return static_cast<TKVRThread*>(FList.GetObject(Index));
}

int32_t TKVRThreadList::Count() {
  TKVRCriticalSectionLock Guard(FSection);
  return FList.Count();
}

bool TKVRThreadList::Remove(TKVRThread* Value) {
  TKVRCriticalSectionLock Guard(FSection);
  // Passes false because the list owns its objects and would delete the thread while it may still
  // run. An unlisted Value is only compared, never dereferenced.
  if (!FList.Remove(Value, false)) return false;
  EndAndFree(Value);
  return true;
}

void TKVRThreadList::Clear() {
  TKVRCriticalSectionLock Guard(FSection);
  while (FList.Count() > 0) {
    const int32_t Last = FList.Count() - 1;
    auto* Thread = static_cast<TKVRThread*>(FList.GetObject(Last));
    FList.Delete(Last, false);
    EndAndFree(Thread);
  }
}

// ---- TKVRThreadStack ----

TKVRThreadStack::TKVRThreadStack() = default;

TKVRThreadStack::~TKVRThreadStack() { Clear(); }

void TKVRThreadStack::Push(TKVRThread* Value) {
  TKVRCriticalSectionLock Guard(FSection);
  FStack.Push(Value);
}

TKVRThread* TKVRThreadStack::Pop() {
  TKVRCriticalSectionLock Guard(FSection);
  // The popped thread is no longer covered by Clear; ending and freeing it falls to the caller.
  return static_cast<TKVRThread*>(FStack.Pop());
}

int32_t TKVRThreadStack::Count() {
  TKVRCriticalSectionLock Guard(FSection);
  return FStack.Count();
}

void TKVRThreadStack::Clear() {
  TKVRCriticalSectionLock Guard(FSection);
  while (FStack.Count() > 0) EndAndFree(static_cast<TKVRThread*>(FStack.Pop()));
}

// ---- TKVRObjectCache ----

TKVRObjectCache::TKVRObjectCache(int32_t AMaxCount) : FMaxCount(AMaxCount) {}

TKVRObjectCache::~TKVRObjectCache() = default;

void TKVRObjectCache::Touch(TKVRCachedObject* Entry) {
  if (Entry == FFirstObject) return;
  // Unlink: Entry is not first, so it has a predecessor.
  if (Entry == FLastObject) FLastObject = Entry->FPrevObject;
  // The null checks also serve a fresh entry from NewEntry, which has no neighbours yet. For a
  // chain A, B, C, touching C makes B the last entry and gives C, A, B.
  if (Entry->FPrevObject) Entry->FPrevObject->FNextObject = Entry->FNextObject;
  if (Entry->FNextObject) Entry->FNextObject->FPrevObject = Entry->FPrevObject;
  // Link in front of the old first entry.
  Entry->FPrevObject = nullptr;
  Entry->FNextObject = FFirstObject;
  if (FFirstObject) FFirstObject->FPrevObject = Entry;
  FFirstObject = Entry;
  if (!FLastObject) FLastObject = Entry;
}

TKVRCachedObject* TKVRObjectCache::NewEntry(uint32_t AID, TKVRBaseObject* AObjectRef) {
  auto* Entry = new TKVRCachedObject(AID, AObjectRef);
  FObjects.Add(Entry);
  Touch(Entry);
  return Entry;
}

TKVRBaseObject* TKVRObjectCache::Get(uint32_t AID) {
  for (int32_t I = FObjects.Count() - 1; I >= 0; --I) {
    TKVRCachedObject* Entry = Entries(I);
    // Entries in use are passed over, so one identifier may be cached several times, once for each
    // object in use at the same moment.
    if (Entry->FID == AID && Entry->FUseCount == 0) {
      Touch(Entry);
      Entry->IncUseCount();
      return Entry->FObjectRef;
    }
  }
  return nullptr;
}

void TKVRObjectCache::Add(uint32_t AID, TKVRBaseObject* AObjectRef) {
  TKVRCachedObject* Entry = nullptr;
  if (FObjects.Count() >= FMaxCount) {
    // Walks from the least recently used end towards the front. With a maximum of 2 and both
    // entries in use none is found, so a third is made; the count does not fall back to 2 until
    // Clear.
    for (TKVRCachedObject* Idle = FLastObject; Idle; Idle = Idle->FPrevObject) {
      if (Idle->FUseCount == 0) {
        Entry = Idle;
        break;
      }
    }
  }
  if (Entry) {
    // An idle object belongs to the cache; it is not freed when it is the very object being added again.
    TKVRBaseObject* Old = Entry->FObjectRef;
    // Emptied before the delete, so a Put made by the old object's destructor does not match this
    // entry.
    Entry->FObjectRef = nullptr;
    if (Old != AObjectRef) delete Old;
    Touch(Entry);
    Entry->FID = AID;
    Entry->FObjectRef = AObjectRef;
  } else {
    Entry = NewEntry(AID, AObjectRef);
  }
  // Reused and new entries both arrive with a use count of 0, so the object starts with exactly
  // one use.
  Entry->IncUseCount();
}

void TKVRObjectCache::Put(TKVRBaseObject* AObjectRef) {
  if (!AObjectRef) return;
  for (int32_t I = FObjects.Count() - 1; I >= 0; --I) {
    TKVRCachedObject* Entry = Entries(I);
    if (Entry->FObjectRef == AObjectRef) {
      // The entry keeps its place in the recency chain, which reflects the last Get or Add and not
      // the time of return.
      Entry->DecUseCount();
      return;
    }
  }
}

void TKVRObjectCache::Clear(bool AFreeObjectRefs) {
  if (FClearing) return;
  FClearing = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } Reset{FClearing};
  if (AFreeObjectRefs) {
    for (int32_t I = FObjects.Count() - 1; I >= 0; --I) {
      TKVRCachedObject* Entry = Entries(I);
      TKVRBaseObject* Object = Entry->FObjectRef;
      // The reference is dropped before the destructor or handler runs, so a Put made from there
      // no longer finds the object here.
      Entry->FObjectRef = nullptr;
      if (Entry->FUseCount == 0)
        delete Object;
      else if (FOnRemove)
        FOnRemove(Object);
    }
  }
  // The chain ends are reset before the entries they point to are freed. Freeing an entry does not
  // free its object, so without AFreeObjectRefs the references are simply forgotten.
  FFirstObject = nullptr;
  FLastObject = nullptr;
  FObjects.Clear();
}

}  // namespace kvr
