// A scope over one statement's production of its rows (a query copying its result into its result
// table): the read lock a cursor step takes on its table stays with the table past the end of the
// step, so the next step over that table takes none, and goes back when the scope ends or, at the end
// of a step, once held for KVRReadLockHoldInterval, as a long scan gives it back. Used on the thread
// of the session that runs the statement; scopes nest, the innermost keeps the locks.
#pragma once

#include <cstdint>
#include <vector>

namespace kvr {

class TKVRPrivilegedConfigObject;
class TKVRVirtualTableManager;

// Other sessions and processes get a table for writing at least this often (ms) while one session
// reads it in a long operation.
constexpr uint32_t KVRReadLockHoldInterval = 250;
// A kept lock's time is looked at every this many steps over its table: a join's inner search is a
// few microseconds, far below the interval, and the clock read was a good part of its cost.
constexpr uint32_t KVRReadLockHoldClockSteps = 8;

class TKVRReadLockHold {
 public:
  // The innermost scope of this thread from now until it ends. Without KeepLocks the scope keeps
  // nothing, also for the scopes around it (its statement may write where an outer one reads).
  explicit TKVRReadLockHold(bool KeepLocks);
  // A scope over one source's open and first read: it keeps only the lock of the object SetSource
  // names first (the source's own table), never one of an object opened on the way (a view's tables).
  enum TOneSource { OneSource };
  explicit TKVRReadLockHold(TOneSource);
  // Gives back every read lock still kept (failures dropped, as a step's failure path drops them).
  ~TKVRReadLockHold();
  TKVRReadLockHold(const TKVRReadLockHold&) = delete;
  TKVRReadLockHold& operator=(const TKVRReadLockHold&) = delete;

  // The innermost scope of this thread; nullptr outside every scope. Inline: every cursor step asks.
  static TKVRReadLockHold* Current() { return FInnermost; }
  // At the end of a step over Manager: true when its read lock is held and stays with the scope; false
  // when the caller gives it back now (none held, or held for the interval already).
  bool Keep(TKVRVirtualTableManager& Manager);
  // Whether Manager's read lock is held and kept by this scope from an earlier step: no writer can
  // have got in since that step looked at the table.
  bool Holds(const TKVRVirtualTableManager& Manager) const;
  // Keep for a step that found Holds true and took no lock of its own since.
  bool KeepHeld(TKVRVirtualTableManager& Manager);
  // A lock the scope keeps.
  struct TKept {
    TKVRVirtualTableManager* Manager;
    uint32_t Since;
    // Steps since the clock was last read for this lock.
    uint32_t Steps;
  };
  // Holds and KeepHeld with one look for Manager: nullptr where Holds is false, else the entry
  // KeepEntry takes in place of KeepHeld, valid until the scope keeps or forgets a lock.
  const TKept* HeldEntry(const TKVRVirtualTableManager& Manager) const;
  bool KeepEntry(const TKept* Entry) { return KeepFound(const_cast<TKept*>(Entry)); }
  // Manager's lock is no longer the scope's to give back (the caller gives it back itself); true when
  // the scope kept it.
  bool Forget(TKVRVirtualTableManager& Manager);
  // For a OneSource scope not yet named: Object is its source's. Ignored otherwise.
  void SetSource(const TKVRPrivilegedConfigObject* Object) {
    if (FOneSource && FSource == nullptr) FSource = Object;
  }

 private:
  // The kept locks: the first few in the scope itself (a point lookup's scope allocates nothing),
  // the rest in FMoreKept.
  static constexpr size_t InlineKept = 4;
  TKept FInlineKept[InlineKept] = {};
  size_t FInlineCount = 0;
  std::vector<TKept> FMoreKept;
  // Keep's less usual outcomes, out of line so that a kept lock's step saves no registers: the lock
  // is not the scope's to keep (Forget, false), or is kept from now on.
  [[gnu::noinline]] bool RefuseKeep(TKVRVirtualTableManager& Manager);
  [[gnu::noinline]] bool KeepNew(TKVRVirtualTableManager& Manager, const TKVRPrivilegedConfigObject* Object);
  const TKept* FindKept(const TKVRVirtualTableManager& Manager) const;
  TKept* FindKept(TKVRVirtualTableManager& Manager);
  void EraseKept(TKept* Kept);
  // The step's count; the clock is read only every KVRReadLockHoldClockSteps steps (KeepTimed).
  bool KeepFound(TKept* Found) { return ++Found->Steps < KVRReadLockHoldClockSteps || KeepTimed(*Found); }
  // Out of line, as a tail call: the usual step only counts.
  [[gnu::noinline]] bool KeepTimed(TKept& Found);
  // The innermost scope of each thread (constant-initialised: read without a wrapper call).
  static constinit thread_local TKVRReadLockHold* FInnermost;
  TKVRReadLockHold* FOuter;
  bool FKeepLocks;
  bool FOneSource = false;
  const TKVRPrivilegedConfigObject* FSource = nullptr;
};

}  // namespace kvr
