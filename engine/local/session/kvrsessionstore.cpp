// The stores of a local session: managers made on first use, opened and closed for callers, files
// copied, renamed and deleted under the store privileges, the session's default stores and its
// migrator.
#include <exception>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrstore.h"
#include "engine/local/session/kvrlocalstore.h"
#include "engine/local/session/kvrsession.h"

namespace kvr {

namespace {
constexpr const char16_t* SKVRRemoteStoreTarget = u"A remote store cannot be the target of a local operation";
constexpr const char16_t* SKVRFileReadError = u"Error reading from the file %s";
constexpr const char16_t* SKVRFileWriteError = u"Error writing to the file %s";

// Runs Work inside a read of the configuration file.
template <class F>
auto WithConfigRead(TKVRConfigManager& Manager, F Work) {
  // BeginRead stays outside the try, so a read that never began is not answered with an EndRead.
  Manager.BeginRead();
  try {
    if constexpr (std::is_void_v<decltype(Work())>) {
      Work();
      Manager.EndRead();
    } else {
      // The result is held in a local so that Work has finished with the configuration before the
      // read ends. The plain auto return type hands it back by value.
      auto Result = Work();
      Manager.EndRead();
      return Result;
    }
  } catch (...) {
    try {
      Manager.EndRead();
    } catch (...) {
      // The failure inside the read is the one the caller hears of.
    }
    throw;
  }
}

// Closes the store manager when the scope ends.
class TStoreUse {
 public:
  // Takes over the duty to close a manager that OpenStore has just returned, so every return and
  // throw after it closes the store.
  TStoreUse(TKVRLocalSessionManager& Session, TKVRStoreManager* Manager) : FSession(Session), FManager(Manager) {}
  // An exception must not leave a destructor, least of all while another one is unwinding the
  // stack, so a failed close ends here.
  ~TStoreUse() {
    try {
      FSession.CloseStore(FManager);
    } catch (...) {
      // Logged by the store's close; the operation's own outcome is what the caller hears of.
    }
  }
  // A copy would close the same manager a second time.
  TStoreUse(const TStoreUse&) = delete;
  TStoreUse& operator=(const TStoreUse&) = delete;
  TKVRStoreManager& operator*() const { return *FManager; }
  TKVRStoreManager* operator->() const { return FManager; }

 private:
  TKVRLocalSessionManager& FSession;
  TKVRStoreManager* FManager;
};
}  // namespace

// ---- Errors ----

void TKVRLocalSessionManager::RaiseStoreError(const TKVRStore& Store, std::u16string_view Detail) {
  throw EKVRException(KVR_ERROR_STORE, FormatString(SKVRErrorStore, Store.TypeName(), Store.Name(), Detail));
}

void TKVRLocalSessionManager::RaiseRemoteStoreError(const TKVRStore& Store) {
  RaiseStoreError(Store, SKVRRemoteStoreTarget);
}

void TKVRLocalSessionManager::RaiseFileReadError(const TKVRStore& Store, std::u16string_view FileName) {
  RaiseStoreError(Store, FormatString(SKVRFileReadError, FileName));
}

void TKVRLocalSessionManager::RaiseFileWriteError(const TKVRStore& Store, std::u16string_view FileName) {
  RaiseStoreError(Store, FormatString(SKVRFileWriteError, FileName));
}

// ---- Managers ----

std::unique_ptr<TKVRStoreManager> TKVRLocalSessionManager::CreateStoreManager(TKVRStore* Store) {
  return std::make_unique<TKVRLocalStoreManager>(Store, &EngineManager().GetFileManagerForStore(), *this);
}

// A store remembers its manager by handle, with 0 for none. A handle that no longer leads to a
// store manager is treated like 0: a new manager is made and its handle replaces the old one.
TKVRStoreManager* TKVRLocalSessionManager::GetStoreManager(TKVRStore* Store) {
  if (Store->ManagerHandle() != 0)
    if (auto* Found = dynamic_cast<TKVRStoreManager*>(StoreManagers().FindObject(Store->ManagerHandle())))
      return Found;
  std::unique_ptr<TKVRStoreManager> Manager = CreateStoreManager(Store);
  // The unique_ptr keeps ownership until the manager is registered and the store knows its handle;
  // a throw before release() destroys the manager.
  StoreManagers().AddObject(Manager.get(), false);
  Store->SetManagerHandle(Manager->Handle());
  return Manager.release();
}

TKVRStoreManager* TKVRLocalSessionManager::OpenStore(std::u16string_view StoreName, TKVRLockType StoreLockType,
                                                     bool LocalOnly) {
  try {
    CheckLoggedIn(FormatString(u"OPEN STORE %s", StoreName));
    // Lookup, remote check and open share one configuration read, so the store found is the one
    // that gets opened. The result of FindByName is used without a null test, which relies on its
    // last argument to raise for an unknown name.
    return WithConfigRead(*FConfigManager, [&] {
      auto* Store = static_cast<TKVRStore*>(FConfig->Stores().FindByName(StoreName, FCurrentUser, true));
      if (LocalOnly && Store->StoreType() == stRemote && !ServesRemoteStoresLocally())
        RaiseRemoteStoreError(*Store);
      TKVRStoreManager* Manager = GetStoreManager(Store);
      Manager->Open(StoreLockType);
      return Manager;
    });
  } catch (const std::exception& E) {
    // Logged here and passed on unchanged, so a caller sees the original exception type.
    LogException(E, KVRFunctionOpenStore);
    throw;
  }
}

// Clears the caller's pointer before closing, so even when Close throws the caller holds no
// pointer it might close again. A null pointer is accepted and does nothing.
void TKVRLocalSessionManager::CloseStore(TKVRStoreManager*& StoreManagerToClose) {
  TKVRStoreManager* Manager = StoreManagerToClose;
  StoreManagerToClose = nullptr;
  if (Manager) Manager->Close(false);
}

void TKVRLocalSessionManager::FreeStoreManagers() {
  // The managers are collected first, so that the closes do not run in the middle of the handle
  // iteration.
  std::vector<TKVRStoreManager*> Managers;
  int32_t Handle = 0;
  TKVRHandleObject* Object = nullptr;
  while (StoreManagers().NextObject(Handle, Object))
    if (auto* Manager = dynamic_cast<TKVRStoreManager*>(Object)) Managers.push_back(Manager);
  // A failing close does not stop the rest: the remaining managers are closed, the stores' handles
  // reset and the objects freed before the first failure is rethrown.
  std::exception_ptr First;
  for (TKVRStoreManager* Manager : Managers) Protect(First, [&] { Manager->Close(true); });
  // Handles go back to 0 before the objects are freed, so no store keeps the handle of a freed
  // manager and GetStoreManager makes a new one next time.
  if (FConfig)
    for (int32_t I = 0; I < FConfig->Stores().Count(); ++I) FConfig->Stores().GetStore(I)->SetManagerHandle(0);
  StoreManagers().FreeObjects();
  if (First) std::rethrow_exception(First);
}

// ---- Files in stores ----

void TKVRLocalSessionManager::CopyStoreFile(std::u16string_view SourceStoreName, std::u16string_view SourceFileName,
                                            std::u16string_view DestFileName, std::u16string_view DestStoreName) {
  // An empty destination store means the source store, as does the same name under
  // SameTextNoLocale.
  const bool SameStore = DestStoreName.empty() || SameTextNoLocale(DestStoreName, SourceStoreName);
  // Both file names are checked before a store is opened.
  CheckStoreFileName(SourceStoreName, SourceFileName);
  CheckStoreFileName(SameStore ? SourceStoreName : DestStoreName, DestFileName);
  const std::u16string Text = FormatString(u"COPY FILE %s TO %s", SourceFileName, DestFileName);
  TStoreUse Source(*this, OpenStore(SourceStoreName, ltShared, false));
  auto* SourceStore = static_cast<TKVRStore*>(FConfig->Stores().FindByName(SourceStoreName, true));
  if (SameStore) {
    // Within one store the manager copies the file itself; the block loop, progress and status
    // messages below serve only copies between two stores.
    CheckPrivilege(SourceStore, prCreate, Text);
    Source->CopyFile(SourceFileName, DestFileName);
    return;
  }
  // Declared after Source and therefore closed before it.
  TStoreUse Dest(*this, OpenStore(DestStoreName, ltShared, false));
  auto* DestStore = static_cast<TKVRStore*>(FConfig->Stores().FindByName(DestStoreName, true));
  CheckPrivilege(DestStore, prCreate, Text);
  CopyFileStatusMessage(KVRStatusStarted, *SourceStore, SourceFileName);
  bool Continue = true;
  // The nested try blocks undo in reverse order: cancel the write, cancel the read, end the
  // progress, report the failure. Errors raised by the two cancels are dropped so that the
  // original one reaches the caller.
  try {
    StartProgress();
    try {
      TKVRMemoryStream Buffer(GetCharacterSet());
      Buffer.SetCapacity(KVRStoreCopyBlockSize);
      const int64_t Total = Source->BeginReadFile(SourceFileName);
      try {
        int64_t Done = 0;
        Dest->BeginWriteFile(DestFileName);
        try {
          // An empty source file skips the loop, which also keeps Total = 0 out of the division
          // below, and goes straight to EndWriteFile.
          while (Continue && Done < Total) {
            // The buffer is rewound twice per block: here so the read fills it from the start, and
            // again below so the write takes the same bytes.
            Buffer.SetPosition(0);
            const int32_t Read = Source->ReadFile(Buffer, KVRStoreCopyBlockSize);
            // No bytes before Total is reached means the file ended early; without this check the
            // loop would not advance.
            if (Read <= 0) RaiseFileReadError(*SourceStore, SourceFileName);
            Done += Read;
            // With Total = 800 and Done = 200 this reports 25. A false answer asks to stop: the
            // current block is still written, then the loop ends and the whole write is cancelled,
            // even if that block was the last.
            Continue = CheckProgressInterval(static_cast<int32_t>(Done * 100 / Total));
            Buffer.SetPosition(0);
            if (Dest->WriteFile(Buffer, Read) < Read) RaiseFileWriteError(*DestStore, DestFileName);
          }
          if (Continue)
            Dest->EndWriteFile();
          else
            Dest->CancelWriteFile();
        } catch (...) {
          try {
            Dest->CancelWriteFile();
          } catch (...) {
          }
          throw;
        }
        Source->EndReadFile();
      } catch (...) {
        try {
          Source->CancelReadFile();
        } catch (...) {
        }
        throw;
      }
    } catch (...) {
      EndProgress();
      throw;
    }
    EndProgress();
  } catch (...) {
    CopyFileStatusMessage(KVRStatusFailed, *SourceStore, SourceFileName);
    throw;
  }
  // A stopped copy is reported as not completed but throws nothing, so the status message is what
  // tells it from a finished one.
  CopyFileStatusMessage(Continue ? KVRStatusDone : KVRStatusFailed, *SourceStore, SourceFileName);
}

void TKVRLocalSessionManager::RenameStoreFile(std::u16string_view StoreName, std::u16string_view FileName,
                                              std::u16string_view NewFileName) {
  // The old and the new name must both pass before the store is opened.
  CheckStoreFileName(StoreName, FileName);
  CheckStoreFileName(StoreName, NewFileName);
  TStoreUse Manager(*this, OpenStore(StoreName, ltShared, false));
  auto* Store = static_cast<TKVRStore*>(FConfig->Stores().FindByName(StoreName, true));
  CheckPrivilege(Store, prAlter, FormatString(u"RENAME FILE %s IN STORE %s TO %s", FileName, StoreName, NewFileName));
  RenameFileStatusMessage(KVRStatusStarted, *Store, FileName);
  try {
    Manager->RenameFile(FileName, NewFileName);
  } catch (...) {
    RenameFileStatusMessage(KVRStatusFailed, *Store, FileName);
    throw;
  }
  // The three messages of a rename all carry the old file name.
  RenameFileStatusMessage(KVRStatusDone, *Store, FileName);
}

void TKVRLocalSessionManager::DeleteStoreFile(std::u16string_view StoreName, std::u16string_view FileName) {
  CheckStoreFileName(StoreName, FileName);
  TStoreUse Manager(*this, OpenStore(StoreName, ltShared, false));
  auto* Store = static_cast<TKVRStore*>(FConfig->Stores().FindByName(StoreName, true));
  // Deleting needs the drop privilege on the store, while renaming needs alter and copying needs
  // create on the destination.
  CheckPrivilege(Store, prDrop, FormatString(u"DELETE FILE %s", FileName));
  DeleteFileStatusMessage(KVRStatusStarted, *Store, FileName);
  try {
    Manager->DeleteFile(FileName);
  } catch (...) {
    DeleteFileStatusMessage(KVRStatusFailed, *Store, FileName);
    throw;
  }
  DeleteFileStatusMessage(KVRStatusDone, *Store, FileName);
}

// ---- Default stores and the migrator ----

void TKVRLocalSessionManager::SetDefaultStore(std::u16string& Setting, std::u16string_view StoreName,
                                              std::u16string_view TableName, std::u16string_view SettingName) {
  // Only the existence of the store is checked, inside a configuration read. An empty name skips
  // the check and clears the setting.
  WithConfigRead(*FConfigManager, [&] {
    if (!StoreName.empty()) FConfig->Stores().FindByName(StoreName, FCurrentUser, true);
  });
  // Assigned after the check, so an unknown store leaves the old setting in place. The information
  // table is invalidated once the new value is there to be read.
  Setting = StoreName;
  InvalidateInformationTable(TableName);
  SetStatusMessage(SettingName);
}

// Passes its own member by reference for SetDefaultStore to change, as the next two setters do.
// The message becomes "The backups store setting was set successfully".
void TKVRLocalSessionManager::SetBackupsStore(std::u16string_view StoreName) {
  SetDefaultStore(FBackupsStore, StoreName, u"Backups", u"backups store");
}

void TKVRLocalSessionManager::SetUpdatesStore(std::u16string_view StoreName) {
  SetDefaultStore(FUpdatesStore, StoreName, u"Updates", u"updates store");
}

void TKVRLocalSessionManager::SetFilesStore(std::u16string_view StoreName) {
  SetDefaultStore(FFilesStore, StoreName, u"Files", u"files store");
}

// Follows the steps of SetDefaultStore, but five information tables depend on the migrator and
// each is invalidated. An empty name clears it.
void TKVRLocalSessionManager::SetMigrator(std::u16string_view MigratorName) {
  WithConfigRead(*FConfigManager, [&] {
    if (!MigratorName.empty()) FConfig->Migrators().FindByName(MigratorName, true);
  });
  FMigrator = MigratorName;
  for (const char16_t* Table :
       {u"MigratorParams", u"MigratorTables", u"MigratorViews", u"MigratorFunctions", u"MigratorProcedures"})
    InvalidateInformationTable(Table);
  SetStatusMessage(u"migrator");
}

}  // namespace kvr
