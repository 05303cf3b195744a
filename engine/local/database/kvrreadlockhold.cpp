/*
 * Lets a read lock outlive the cursor step that took it, by noting the table's manager in the
 * thread's innermost scope. A step ends in Keep or KeepHeld, and the answer settles who unlocks:
 * the scope on true, the caller on false. An entry thus stands for one unlock still owed, so a
 * false answer leaves no entry behind, and the destructor pays for those that remain.
 */
#include "engine/local/database/kvrreadlockhold.h"

#include <utility>

#include "engine/base/kvrenv.h"
#include "engine/catalog/kvrprivilege.h"
#include "engine/storage/kvrvirtualtablemgr.h"

namespace kvr {

constinit thread_local TKVRReadLockHold* TKVRReadLockHold::FInnermost = nullptr;

TKVRReadLockHold::TKVRReadLockHold(bool KeepLocks) : FOuter(FInnermost), FKeepLocks(KeepLocks) { FInnermost = this; }

TKVRReadLockHold::TKVRReadLockHold(TOneSource) : TKVRReadLockHold(true) { FOneSource = true; }

TKVRReadLockHold::~TKVRReadLockHold() {
  // Scopes must end in reverse order of their making, on the same thread, as this puts the outer
  // one back unconditionally.
  FInnermost = FOuter;
  // Caught per lock, so one failed unlock neither skips the rest nor escapes the destructor.
  const auto Release = [](const TKept& Kept) {
    try {
      Kept.Manager->UnlockObject(ltRead);
    } catch (...) {
    }
  };
  for (size_t I = 0; I < FInlineCount; ++I) Release(FInlineKept[I]);
  for (const TKept& Kept : FMoreKept) Release(Kept);
}

const TKVRReadLockHold::TKept* TKVRReadLockHold::FindKept(const TKVRVirtualTableManager& Manager) const {
  for (size_t I = 0; I < FInlineCount; ++I)
    if (FInlineKept[I].Manager == &Manager) return &FInlineKept[I];
  for (const TKept& Kept : FMoreKept)
    if (Kept.Manager == &Manager) return &Kept;
  return nullptr;
}

TKVRReadLockHold::TKept* TKVRReadLockHold::FindKept(TKVRVirtualTableManager& Manager) {
  return const_cast<TKept*>(std::as_const(*this).FindKept(Manager));
}

void TKVRReadLockHold::EraseKept(TKept* Kept) {
  // The last entry of the same store fills the gap, so order is lost and pointers to entries go
  // stale. Inline slots are not refilled from FMoreKept, which is why FindKept searches both.
  if (Kept >= FInlineKept && Kept < FInlineKept + FInlineCount) {
    *Kept = FInlineKept[--FInlineCount];
    return;
  }
  *Kept = FMoreKept.back();
  FMoreKept.pop_back();
}

bool TKVRReadLockHold::Keep(TKVRVirtualTableManager& Manager) {
  const TKVRPrivilegedConfigObject* Object = Manager.SchemaObject();
  if (!FKeepLocks || Object == nullptr || !Object->LockState().Contains(lsReadLocked)) return RefuseKeep(Manager);
  TKept* Found = FindKept(Manager);
  return Found != nullptr ? KeepFound(Found) : KeepNew(Manager, Object);
}

bool TKVRReadLockHold::RefuseKeep(TKVRVirtualTableManager& Manager) {
  Forget(Manager);
  return false;
}

bool TKVRReadLockHold::KeepNew(TKVRVirtualTableManager& Manager, const TKVRPrivilegedConfigObject* Object) {
  // Asked here only: a one-source scope never made an entry for another object.
  if (FOneSource && Object != FSource) return false;
  // Later steps leave this time alone, so the interval runs from the first keep.
  const uint32_t Now = Environment().TickCount();
  if (FInlineCount < InlineKept)
    FInlineKept[FInlineCount++] = {&Manager, Now, 0};
  else
    FMoreKept.push_back({&Manager, Now, 0});
  return true;
}

bool TKVRReadLockHold::KeepHeld(TKVRVirtualTableManager& Manager) {
  TKept* Found = FKeepLocks ? FindKept(Manager) : nullptr;
  return Found != nullptr ? KeepFound(Found) : Keep(Manager);
}

// Reached on every eighth step: a lock kept since tick 1000 stays at 1249 and is let go at 1250.
bool TKVRReadLockHold::KeepTimed(TKept& Found) {
  Found.Steps = 0;
  // Tick counts wrap: the difference is the time held.
  if (Environment().TickCount() - Found.Since < KVRReadLockHoldInterval) return true;
  EraseKept(&Found);
  return false;
}

bool TKVRReadLockHold::Holds(const TKVRVirtualTableManager& Manager) const { return HeldEntry(Manager) != nullptr; }

const TKVRReadLockHold::TKept* TKVRReadLockHold::HeldEntry(const TKVRVirtualTableManager& Manager) const {
  if (!FKeepLocks) return nullptr;
  const TKept* Found = FindKept(Manager);
  const TKVRPrivilegedConfigObject* Object = Found != nullptr ? Manager.SchemaObject() : nullptr;
  return Object != nullptr && Object->LockState().Contains(lsReadLocked) ? Found : nullptr;
}

bool TKVRReadLockHold::Forget(TKVRVirtualTableManager& Manager) {
  TKept* Found = FindKept(Manager);
  if (Found == nullptr) return false;
  EraseKept(Found);
  return true;
}

}  // namespace kvr
