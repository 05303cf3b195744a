/*
 * Lets a scope on one thread keep read locks on tables and release them together when it ends.
 * Live holds form a chain through a thread-local pointer to the innermost one, so they must be
 * destroyed in reverse order of creation, on the thread that made them. Managers are kept as plain
 * pointers and must outlive the hold.
 */
#include "engine/local/cursor/kvrreadlockhold.h"

#include <algorithm>

#include "engine/base/kvrenv.h"
#include "engine/catalog/kvrprivilege.h"
#include "engine/storage/kvrvirtualtablemgr.h"

namespace kvr {

namespace {
thread_local TKVRReadLockHold* Innermost = nullptr;
}  // namespace

TKVRReadLockHold::TKVRReadLockHold(bool KeepLocks) : FOuter(Innermost), FKeepLocks(KeepLocks) { Innermost = this; }

TKVRReadLockHold::~TKVRReadLockHold() {
  Innermost = FOuter;
  for (const TKept& Kept : FKept) {
    // An exception leaving a destructor would end the program, and the remaining locks must still
    // be released.
    try {
      Kept.Manager->UnlockObject(ltRead);
    } catch (...) {
    }
  }
}

TKVRReadLockHold* TKVRReadLockHold::Current() { return Innermost; }

bool TKVRReadLockHold::Keep(TKVRVirtualTableManager& Manager) {
  const TKVRPrivilegedConfigObject* Object = Manager.SchemaObject();
  if (!FKeepLocks || Object == nullptr || !Object->LockState().Contains(lsReadLocked)) {
    Forget(Manager);
    return false;
  }
  // Unsigned subtraction survives the wrap: kept at 4294967290 and asked at 10, the time held is
  // 16.
  const uint32_t Now = Environment().TickCount();
  auto Found = std::find_if(FKept.begin(), FKept.end(), [&Manager](const TKept& K) { return K.Manager == &Manager; });
  if (Found == FKept.end()) {
    FKept.push_back({&Manager, Now});
    return true;
  }
  // Tick counts wrap: the difference is the time held.
  if (Now - Found->Since < KVRReadLockHoldInterval) return true;
  // The time runs from the first Keep and is not renewed; once dropped, the destructor no longer
  // unlocks this manager.
  FKept.erase(Found);
  return false;
}

bool TKVRReadLockHold::Holds(const TKVRVirtualTableManager& Manager) const {
  if (!FKeepLocks) return false;
  const bool Kept =
      std::any_of(FKept.begin(), FKept.end(), [&Manager](const TKept& K) { return K.Manager == &Manager; });
  const TKVRPrivilegedConfigObject* Object = Kept ? Manager.SchemaObject() : nullptr;
  return Object != nullptr && Object->LockState().Contains(lsReadLocked);
}

// Removes the entry without unlocking anything.
bool TKVRReadLockHold::Forget(TKVRVirtualTableManager& Manager) {
  auto Found = std::find_if(FKept.begin(), FKept.end(), [&Manager](const TKept& K) { return K.Manager == &Manager; });
  if (Found == FKept.end()) return false;
  FKept.erase(Found);
  return true;
}

}  // namespace kvr
