// The engine's small containers: a growable list of object references that may own its objects, a stack
// that owns them, thread-safe forms of both for threads (which stop and free their threads cleanly), and
// a most-recently-used cache of reusable objects keyed by a 32-bit identifier with use counts, and an
// index of objects by positive number for the buffer caches.
// TKVRObjectList, TKVRObjectStack, TKVRObjectCache and TKVRNumberIndex are not synchronised: their
// owners serialise access.
// TKVRThreadList and TKVRThreadStack serialise every operation and may be used from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrsync.h"
#include "engine/base/kvrthread.h"

namespace kvr {

using TKVRObjectsArray = std::vector<TKVRBaseObject*>;

// A growable list of object references; null references are allowed. Grows in steps of the growth step
// and never shrinks. Indexes run from 0 to Count - 1.
class TKVRObjectList : public TKVRBaseObject {
 public:
  explicit TKVRObjectList(bool OwnsObjects);
  // Clear.
  ~TKVRObjectList() override;
  TKVRObjectList(const TKVRObjectList&) = delete;
  TKVRObjectList& operator=(const TKVRObjectList&) = delete;

  bool OwnsObjects() const { return FOwnsObjects; }
  int32_t Count() const { return FCount; }
  // Read or replace an entry without freeing anything. Index outside the allocated slots raises the
  // range error; slots from Count on hold nullptr.
  TKVRBaseObject* GetObject(int32_t Index) const;
  void SetObject(int32_t Index, TKVRBaseObject* Value);
  TKVRBaseObject* Objects(int32_t Index) const { return GetObject(Index); }
  void SetObjects(int32_t Index, TKVRBaseObject* Value) { SetObject(Index, Value); }

  // Appends Value.
  void Add(TKVRBaseObject* Value);
  // Stores Value at Index (0..Count; Count appends), moving the entries from Index on up one place.
  void Insert(int32_t Index, TKVRBaseObject* Value);
  // Takes the entry at Index (0..Count-1) out, moving the following entries down one place; the object is
  // freed when FreeObject is set and the list owns its objects.
  void Delete(int32_t Index, bool FreeObject);
  // Find, then Delete at the index found; false, nothing changed, when Value is absent.
  bool Remove(TKVRBaseObject* Value, bool FreeObject);
  // The lowest index holding Value, or -1.
  int32_t Find(const TKVRBaseObject* Value) const;
  // Count becomes 0; an owning list frees its objects, the last one first.
  void Clear();

 protected:
  // Slots added whenever the list must grow (at least 1).
  virtual int32_t GrowthStep() const { return 256; }

 private:
  void Grow(int32_t Needed);

  bool FOwnsObjects;
  int32_t FCount = 0;
  int32_t FCapacity = 0;
  TKVRObjectsArray FObjects;
};

// A stack that owns its objects: whatever is still on it when it is destroyed is freed, from the top down.
class TKVRObjectStack : public TKVRBaseObject {
 public:
  TKVRObjectStack() = default;
  ~TKVRObjectStack() override;
  TKVRObjectStack(const TKVRObjectStack&) = delete;
  TKVRObjectStack& operator=(const TKVRObjectStack&) = delete;

  int32_t Count() const { return FCount; }
  // Puts Value on top; the stack owns it from now on.
  void Push(TKVRBaseObject* Value);
  // Puts the array's objects on top in array order, so its last object ends on top.
  void Push(const TKVRObjectsArray& Value);
  // Removes the top object and hands it to the caller, who owns it again; nullptr when empty.
  TKVRBaseObject* Pop();
  // The top object, left on the stack; nullptr when empty.
  TKVRBaseObject* Peek() const;

 protected:
  // Slots added whenever the stack must grow (at least 1).
  virtual int32_t GrowthStep() const { return 256; }

 private:
  void Grow(int32_t Needed);

  int32_t FCount = 0;
  int32_t FCapacity = 0;
  TKVRObjectsArray FObjects;
};

// An owning list of threads under one critical section. Remove and Clear wait for threads to end while
// they hold the section, so a thread must not use the list that holds it while it is removed or cleared.
class TKVRThreadList : public TKVRBaseObject {
 public:
  TKVRThreadList();
  // Clear.
  ~TKVRThreadList() override;
  TKVRThreadList(const TKVRThreadList&) = delete;
  TKVRThreadList& operator=(const TKVRThreadList&) = delete;

  // Hold the list for a caller that walks it; each Lock needs one Unlock.
  void Lock() { FSection.Enter(); }
  void Unlock() { FSection.Leave(); }

  // The list owns the threads added to it.
  void Add(TKVRThread* Value);
  void Insert(int32_t Index, TKVRThread* Value);
  TKVRThread* GetThread(int32_t Index);
  TKVRThread* Threads(int32_t Index) { return GetThread(Index); }
  int32_t Count();
  // When Value is listed: takes it out, clears its FreeOnTerminate, terminates it, waits for it to end and
  // frees it; true. False, nothing done, when it is not listed.
  bool Remove(TKVRThread* Value);
  // Ends and frees every thread, the last one first; the list is empty afterwards.
  void Clear();

 private:
  TKVRCriticalSection FSection;
  TKVRObjectList FList{true};
};

// An owning stack of threads under one critical section (a pool of idle threads).
class TKVRThreadStack : public TKVRBaseObject {
 public:
  TKVRThreadStack();
  // Clear.
  ~TKVRThreadStack() override;
  TKVRThreadStack(const TKVRThreadStack&) = delete;
  TKVRThreadStack& operator=(const TKVRThreadStack&) = delete;

  // The stack owns Value from now on.
  void Push(TKVRThread* Value);
  // The top thread, handed back to the caller; nullptr when empty.
  TKVRThread* Pop();
  int32_t Count();
  // Pops every thread, clears its FreeOnTerminate, terminates it, waits for it to end and frees it.
  void Clear();

 private:
  TKVRCriticalSection FSection;
  TKVRObjectStack FStack;
};

// One entry of a TKVRObjectCache: an object with its identifier, use count and place in the recency chain.
class TKVRCachedObject : public TKVRBaseObject {
 public:
  TKVRCachedObject(uint32_t AID, TKVRBaseObject* AObjectRef) : FID(AID), FObjectRef(AObjectRef) {}
  TKVRCachedObject(const TKVRCachedObject&) = delete;
  TKVRCachedObject& operator=(const TKVRCachedObject&) = delete;

  uint32_t ID() const { return FID; }
  TKVRBaseObject* ObjectRef() const { return FObjectRef; }
  int32_t UseCount() const { return FUseCount; }
  // Adds 1 to the use count.
  void IncUseCount() { ++FUseCount; }
  // Subtracts 1 from a use count above 0.
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }

 private:
  friend class TKVRObjectCache;

  uint32_t FID;
  TKVRBaseObject* FObjectRef;
  int32_t FUseCount = 0;
  TKVRCachedObject* FNextObject = nullptr;  // towards the least recently used
  TKVRCachedObject* FPrevObject = nullptr;  // towards the most recently used
};

// A handler given an object the cache lets go of while it is still in use.
using TKVRObjectCacheRemovalEvent = std::function<void(TKVRBaseObject* AObjectRef)>;

// A most-recently-used cache of reusable objects. An object is in use from Add or Get until Put; idle
// objects belong to the cache and are freed when their entry is reused or the cache is cleared with
// AFreeObjectRefs. While every entry is in use the cache grows past AMaxCount.
class TKVRObjectCache : public TKVRBaseObject {
 public:
  explicit TKVRObjectCache(int32_t AMaxCount);
  // Frees the entries but not the cached objects: owners clear the cache first.
  ~TKVRObjectCache() override;
  TKVRObjectCache(const TKVRObjectCache&) = delete;
  TKVRObjectCache& operator=(const TKVRObjectCache&) = delete;

  // The newest idle object cached under AID, now in use and most recently used; nullptr when none.
  TKVRBaseObject* Get(uint32_t AID);
  // Caches AObjectRef under AID, in use. Below AMaxCount entries a new entry is made; otherwise the least
  // recently used idle entry is reused and its object freed, or, with every entry in use, a new one made.
  void Add(uint32_t AID, TKVRBaseObject* AObjectRef);
  // Gives back one use of AObjectRef (the newest entry holding it); nothing when it is null or not cached.
  void Put(TKVRBaseObject* AObjectRef);
  // Empties the cache. With AFreeObjectRefs, idle objects are freed and those in use handed to OnRemove
  // (when assigned) for their owner to dispose of after use; without, no object is freed. A Clear called
  // while one is running (from OnRemove) does nothing.
  void Clear(bool AFreeObjectRefs);

  int32_t Count() const { return FObjects.Count(); }
  int32_t MaxCount() const { return FMaxCount; }
  // The entry at Index in order of creation (0 the oldest).
  TKVRCachedObject* Entries(int32_t Index) const { return static_cast<TKVRCachedObject*>(FObjects.GetObject(Index)); }
  // The ends of the recency chain: most and least recently used; nullptr when empty.
  TKVRCachedObject* FirstObject() const { return FFirstObject; }
  TKVRCachedObject* LastObject() const { return FLastObject; }
  const TKVRObjectCacheRemovalEvent& OnRemove() const { return FOnRemove; }
  void SetOnRemove(TKVRObjectCacheRemovalEvent Value) { FOnRemove = std::move(Value); }

 private:
  // Moves Entry to the front of the recency chain.
  void Touch(TKVRCachedObject* Entry);
  TKVRCachedObject* NewEntry(uint32_t AID, TKVRBaseObject* AObjectRef);

  TKVRObjectList FObjects{true};
  int32_t FMaxCount;
  TKVRCachedObject* FFirstObject = nullptr;
  TKVRCachedObject* FLastObject = nullptr;
  TKVRObjectCacheRemovalEvent FOnRemove;
  bool FClearing = false;
};

// Objects (not owned) by positive number, in blocks of 64 numbers reached through one table of
// blocks: a lookup is two loads, neighbouring numbers share a block (a cache's runs of neighbouring
// buffers stay in a few cache lines), and emptied blocks are kept for reuse while they are no more
// than the blocks in use (and one), so memory follows the entries held and a cache whose numbers
// scatter (a lookup's rows across a large file) takes and gives back blocks without the heap. A
// buffer cache looks its buffers up several times per row read, which a tree of bit nodes made a
// large share of a scan.
template <typename T>
class TKVRNumberIndex {
 public:
  // The object under Number; nullptr when none (also for a Number below 1).
  T* Find(int32_t Number) const {
    if (Number < 1) return nullptr;
    const size_t B = Block(Number);
    if (B >= FBlocks.size() || !FBlocks[B]) return nullptr;
    return FBlocks[B]->Slots[Slot(Number)];
  }
  // Puts Value under Number, replacing what was there; nothing for a Number below 1 or a null Value.
  void Set(int32_t Number, T* Value) {
    if (Number < 1 || Value == nullptr) return;
    const size_t B = Block(Number);
    TBlock* Held = B < FBlocks.size() ? FBlocks[B].get() : nullptr;
    if (!Held) Held = &TakeBlock(B);
    T*& Entry = Held->Slots[Slot(Number)];
    if (Entry == nullptr) {
      ++Held->Count;
      ++FCount;
    }
    Entry = Value;
  }
  // Takes Number out; false when it was not there.
  bool Remove(int32_t Number) {
    if (Number < 1) return false;
    const size_t B = Block(Number);
    if (B >= FBlocks.size() || !FBlocks[B]) return false;
    std::unique_ptr<TBlock>& Held = FBlocks[B];
    T*& Entry = Held->Slots[Slot(Number)];
    if (Entry == nullptr) return false;
    Entry = nullptr;
    --FCount;
    if (--Held->Count == 0) Release(Held);
    return true;
  }
  // Calls Visit(Number, Value) for every entry in rising order; Visit must not change the index.
  template <typename F>
  void ForEach(F&& Visit) const {
    for (size_t B = 0; B < FBlocks.size(); ++B) {
      if (!FBlocks[B]) continue;
      for (size_t S = 0; S < BlockSize; ++S)
        if (T* Value = FBlocks[B]->Slots[S]) Visit(static_cast<int32_t>(B * BlockSize + S + 1), Value);
    }
  }
  // Empties the index.
  void Clear() {
    for (std::unique_ptr<TBlock>& Held : FBlocks) {
      if (!Held) continue;
      Held->Slots.fill(nullptr);
      Held->Count = 0;
      Release(Held);
    }
    FBlocks.clear();
    FCount = 0;
  }
  size_t Count() const { return FCount; }

 private:
  static constexpr size_t BlockSize = 64;
  struct TBlock {
    std::array<T*, BlockSize> Slots{};
    size_t Count = 0;
  };

  static size_t Block(int32_t Number) { return static_cast<size_t>(Number - 1) / BlockSize; }
  static size_t Slot(int32_t Number) { return static_cast<size_t>(Number - 1) % BlockSize; }

  // Block B, made in use (a spare or a new one). Out of line: a Set into a block in use, by far the
  // most frequent, then needs no frame.
  [[gnu::noinline]] TBlock& TakeBlock(size_t B) {
    if (B >= FBlocks.size()) FBlocks.resize(B + 1);
    std::unique_ptr<TBlock>& Held = FBlocks[B];
    if (FSpares.empty()) {
      // Room for every block there is to become a spare: Release never allocates.
      if (FSpares.capacity() < FLiveBlocks + 1) FSpares.reserve(2 * (FLiveBlocks + 1));
      Held = std::make_unique<TBlock>();
    } else {
      Held = std::move(FSpares.back());
      FSpares.pop_back();
    }
    ++FLiveBlocks;
    return *Held;
  }
  // Held is empty: kept while the spares are no more than the blocks in use, else freed.
  void Release(std::unique_ptr<TBlock>& Held) noexcept {
    --FLiveBlocks;
    if (FSpares.size() <= FLiveBlocks) FSpares.push_back(std::move(Held));
    else Held.reset();
  }

  std::vector<std::unique_ptr<TBlock>> FBlocks;
  std::vector<std::unique_ptr<TBlock>> FSpares;
  size_t FLiveBlocks = 0;
  size_t FCount = 0;
};

}  // namespace kvr
