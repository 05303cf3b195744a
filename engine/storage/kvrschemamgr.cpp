/*
 * Drives a manager through its states (closed, in use, kept open) and keeps the list that
 * registers managers by handle. The list's Open finds or creates a manager, locks its catalog
 * object and then opens it; Close works backwards through referenced objects, uninitialization,
 * closing and, when asked, the lock. The kinds do the real work in the virtual hooks. FOpening and
 * FClosing let a reference cycle come back into a manager already at work without starting the
 * same step twice. Clean-up after a failed open swallows its own errors, while the close paths go
 * on past a failing step and raise the first failure at the end.
 */
#include "engine/storage/kvrschemamgr.h"

#include <exception>
#include <utility>

#include "engine/base/kvrhandles.h"
#include "engine/base/kvrlockmgr.h"
#include "engine/catalog/kvrprivilege.h"
#include "engine/storage/kvrfinally.h"

namespace kvr {

namespace {

// Clears a re-entrancy flag however the guarded block ends.
class TFlagGuard {
 public:
  // The flag ends as false, not as its former value, so a guard may only be made after testing
  // that the flag is clear; a nested one would clear it too early.
  explicit TFlagGuard(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TFlagGuard() { FFlag = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& FFlag;
};

}  // namespace

// ---- TKVRSchemaObjectManager ----

TKVRSchemaObjectManager::TKVRSchemaObjectManager(TKVRManagerDatabase* OwnerDatabaseManager,
                                                 TKVRPrivilegedConfigObject* SchemaObjectToManage)
    : FDatabaseManager(OwnerDatabaseManager),
      FSchemaObject(SchemaObjectToManage),
      FEvaluator(&OwnerDatabaseManager->Evaluator()),
      FContext(OwnerDatabaseManager->CreateContext()) {
  // The handlers capture this, and PushContext copies them with the context, so the manager must
  // outlive each installed copy.
  FContext->OnProgress = [this](int32_t PercentDone, bool& Continue) { SetProgress(PercentDone, Continue); };
  FContext->OnStatusMessage = [this](std::u16string_view Text) { FDatabaseManager->UserStatusMessage(Text); };
  FContext->OnLogMessage = [this](std::u16string_view Text) { LogMessage(Text); };
}

// Closes nothing: the kind's hooks can no longer be reached from a base destructor, so an open
// manager has to be closed before it is freed, as Discard does.
TKVRSchemaObjectManager::~TKVRSchemaObjectManager() = default;

void TKVRSchemaObjectManager::Initialize() {
  try {
    InitializeObject();
    FInitialized = true;
  } catch (...) {
    // The error that matters is the initialization's.
    try {
      // UninitializeObject has to cope with an object that InitializeObject set up only in part.
      UninitializeObject();
    } catch (...) {
    }
    FInitialized = false;
    throw;
  }
}

// A first use opens and initializes, giving a count of 1. If Close then leaves the object kept
// open, the count is 0 with FOpened true and FInitialized false, and the next Open takes the
// second branch, reopening and initializing without OpenObject.
void TKVRSchemaObjectManager::Open(bool OpenReferenced) {
  if (!FOpening) {
    TFlagGuard Guard(FOpening);
    if (!FOpened) {
      try {
        FKeepOpen = CanKeepOpen();
        OpenObject();
        FOpened = true;
        Initialize();
      } catch (...) {
        try {
          CloseObject();
        } catch (...) {
        }
        FOpened = false;
        throw;
      }
    } else if (FUseCount == 0) {
      if (!FSchemaObject->ObjectState().Contains(osInTransaction)) ReopenObject();
      // An object held exclusively must not stay open past its structural work.
      FKeepOpen = FKeepOpen && !FSchemaObject->LockState().Contains(lsExclusiveLocked);
      if (!FInitialized) Initialize();
    }
    if (OpenReferenced) {
      OpenReferencedObjects();
      // Counted only after the hook succeeds, so a failure here leaves no referenced open for
      // Close to undo.
      ++FRefOpenCount;
    }
  }
  // Runs for re-entrant calls too. In a cycle where A opens B and B opens A again, the inner call
  // finds A opened and initialized and counts 1, then A's own call makes it 2.
  if (FOpened && FInitialized) ++FUseCount;
}

void TKVRSchemaObjectManager::Close(bool ForceClose, bool CloseReferenced, bool UnlockAfterClose) {
  if (!FOpened) return;
  // Drops the use before the FClosing test, so that a cycle unwinds. With A at 2, closing A gives
  // 1, and B closing A in turn gives 0 and returns; the outer call then sees 0 and finishes the
  // close.
  if (FUseCount > 0) --FUseCount;
  if (FClosing) return;
  TFlagGuard Guard(FClosing);
  // A failing step must not leave the object open or its lock held: every step runs.
  TFirstFailure Failure;
  if (CloseReferenced && FRefOpenCount > 0) {
    --FRefOpenCount;
    Failure.Run([this] { CloseReferencedObjects(); });
  }
  if (ForceClose || FUseCount == 0) {
    // Also runs for a kept-open object that was uninitialized earlier, so the hook must accept
    // being called again.
    Failure.Run([this] { UninitializeObject(); });
    FInitialized = false;
  }
  if (ForceClose || (FUseCount == 0 && !FKeepOpen)) {
    Failure.Run([this, ForceClose] {
      FClosingForced = ForceClose;
      TFinally Done([this] { FClosingForced = false; });
      CloseObject();
    });
    if (UnlockAfterClose) {
      Failure.Run([this] {
        UnlockObject(FSchemaObject->LockState().Contains(lsExclusiveLocked) ? ltExclusive : ltShared);
      });
    }
    FUseCount = 0;
    FOpened = false;
  }
  Failure.Raise();
}

void TKVRSchemaObjectManager::ForceClose() {
  FKeepOpen = false;
  Close(true, true, true);
}

bool TKVRSchemaObjectManager::LockObject(TKVRLockType LockType) {
  if (LockType == ltNone) return false;
  // A kept-open, unused manager's own shared lock would block its exclusive request.
  if (LockType == ltExclusive && FKeepOpen && FUseCount == 0 && FSchemaObject->LockState().Contains(lsSharedLocked))
    UnlockObject(ltShared);
  return FDatabaseManager->LockManager().LockObject(FSchemaObject, LockType, -1);
}

void TKVRSchemaObjectManager::UnlockObject(TKVRLockType LockType) {
  if (LockType == ltNone) return;
  if (LockType == ltRead) {
    FReadLockDeferred = false;
    // A deferred lock never taken holds nothing the lock manager would release.
    if (!FSchemaObject->LockState().Contains(lsReadLocked)) return;
  }
  FDatabaseManager->LockManager().UnlockObject(FSchemaObject, LockType);
}

void TKVRSchemaObjectManager::TakeDeferredReadLock() {
  if (!FReadLockDeferred) return;
  // Cleared before locking, so a lock error does not leave the lock still marked as deferred.
  FReadLockDeferred = false;
  LockObject(ltRead);
}

void TKVRSchemaObjectManager::CheckPrivilege(int32_t Privilege, std::u16string_view OperationName) {
  FDatabaseManager->CheckPrivilege(*FSchemaObject, Privilege, OperationName);
}

void TKVRSchemaObjectManager::SetProgress(int32_t PercentDone, bool& Continue) {
  FDatabaseManager->SetProgress(PercentDone, Continue);
}

void TKVRSchemaObjectManager::StatusMessage(std::u16string_view Text) { FDatabaseManager->StatusMessage(Text); }

void TKVRSchemaObjectManager::LogMessage(std::u16string_view Text) { FDatabaseManager->LogMessage(Text); }

// ---- TKVRSchemaObjectManagers ----

TKVRSchemaObjectManagers::TKVRSchemaObjectManagers(TKVRManagerDatabase* OwnerDatabaseManager)
    : FDatabaseManager(OwnerDatabaseManager) {}

TKVRSchemaObjectManagers::~TKVRSchemaObjectManagers() {
  // The table's own destructor frees what it holds.
  FManagers.reset();
}

// The table cannot be made in the constructor, where the virtual GetMaximumSize would not yet
// reach a derived list's override.
TKVRHandleObjects& TKVRSchemaObjectManagers::Managers() const {
  if (!FManagers) FManagers = std::make_unique<TKVRHandleObjects>(GetMaximumSize(), false);
  return *FManagers;
}

TKVRSchemaObjectManager* TKVRSchemaObjectManagers::Find(const TKVRPrivilegedConfigObject* SchemaObject) const {
  if (SchemaObject->ManagerHandle() == 0) return nullptr;
  auto* Manager = static_cast<TKVRSchemaObjectManager*>(Managers().FindObject(SchemaObject->ManagerHandle()));
  // A handle left from another list (or a freed manager) may now name another object's manager.
  return Manager && Manager->SchemaObject() == SchemaObject ? Manager : nullptr;
}

TKVRSchemaObjectManager* TKVRSchemaObjectManagers::Get(TKVRPrivilegedConfigObject* SchemaObject,
                                                        bool CreateIfNotFound) {
  if (TKVRSchemaObjectManager* Found = Find(SchemaObject)) return Found;
  if (!CreateIfNotFound) return nullptr;
  std::unique_ptr<TKVRSchemaObjectManager> Manager = CreateManager(FDatabaseManager, SchemaObject);
  // The handle is read only after registration. Until release, the unique_ptr frees the new
  // manager if registration fails, and the object's handle is then still unchanged.
  Managers().AddObject(Manager.get(), false);
  SchemaObject->SetManagerHandle(Manager->Handle());
  return Manager.release();
}

TKVRSchemaObjectManager* TKVRSchemaObjectManagers::Open(TKVRPrivilegedConfigObject* SchemaObject,
                                                         TKVRLockType LockType) {
  TKVRSchemaObjectManager* Manager = Get(SchemaObject, true);
  try {
    if (Manager->Opening()) {
      Manager->Open(true);
    } else {
      bool Locked = Manager->LockObject(LockType);
      try {
        Manager->Open(true);
      } catch (...) {
        // Only a lock this call took: other users of the object may hold the same lock.
        if (Locked) {
          try {
            Manager->UnlockObject(LockType);
          } catch (...) {
          }
        }
        throw;
      }
    }
  } catch (...) {
    // An Open or Close still running further up the stack owns the manager's fate.
    if (Manager->UseCount() == 0 && !Manager->Opening() && !Manager->Closing()) {
      try {
        Discard(Manager);
      } catch (...) {
      }
    }
    throw;
  }
  return Manager;
}

void TKVRSchemaObjectManagers::Discard(TKVRSchemaObjectManager* Manager) {
  // Ownership is taken first, so the manager is freed even when ForceClose raises. It leaves the
  // table before closing, so a look-up made by the close hooks no longer finds it.
  std::unique_ptr<TKVRSchemaObjectManager> Owned(Manager);
  Manager->SchemaObject()->SetManagerHandle(0);
  Managers().RemoveObject(Manager, false);
  Manager->ForceClose();
}

void TKVRSchemaObjectManagers::Remove(TKVRPrivilegedConfigObject* SchemaObject) {
  if (SchemaObject->ManagerHandle() == 0) return;
  // Must come before the handle is cleared, as Find looks the manager up by it. A stale handle
  // that names no manager of this object is still reset to 0.
  TKVRSchemaObjectManager* Manager = Find(SchemaObject);
  SchemaObject->SetManagerHandle(0);
  if (Manager) Discard(Manager);
}

void TKVRSchemaObjectManagers::CloseAll() {
  TFirstFailure Failure;
  int32_t Handle = 0;
  TKVRSchemaObjectManager* Manager = nullptr;
  while (NextManager(Handle, Manager)) {
    // Without this, a manager reaching 0 uses would stay open with its lock. One with 2 uses drops
    // to 1 and remains open.
    Manager->SetKeepOpen(false);
    Failure.Run([Manager] { Manager->Close(false, true, true); });
  }
  Failure.Raise();
}

void TKVRSchemaObjectManagers::CloseAllUnused() {
  TFirstFailure Failure;
  int32_t Handle = 0;
  TKVRSchemaObjectManager* Manager = nullptr;
  while (NextManager(Handle, Manager)) {
    if (Manager->UseCount() != 0) continue;
    // Kept-open managers must close too, and release their shared locks.
    Manager->SetKeepOpen(false);
    Failure.Run([Manager] { Manager->Close(false, true, true); });
  }
  Failure.Raise();
}

void TKVRSchemaObjectManagers::RemoveAllUnused() {
  TFirstFailure Failure;
  int32_t Handle = 0;
  TKVRSchemaObjectManager* Manager = nullptr;
  while (NextManager(Handle, Manager)) {
    // Kept-open managers still count as opened and stay; CloseAllUnused has to run first to make
    // them removable. The walk continues from Handle, not from the freed manager.
    if (!Manager->Opened()) Failure.Run([this, Manager] { Discard(Manager); });
  }
  Failure.Raise();
}

bool TKVRSchemaObjectManagers::NextManager(int32_t& Handle, TKVRSchemaObjectManager*& Manager) const {
  TKVRHandleObject* Object = nullptr;
  // Reads FManagers directly, so walking a list that was never used ends at once without creating
  // its table.
  bool Found = FManagers && FManagers->NextObject(Handle, Object);
  Manager = static_cast<TKVRSchemaObjectManager*>(Object);
  return Found;
}

}  // namespace kvr
