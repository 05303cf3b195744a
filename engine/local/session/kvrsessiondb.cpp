// The database managers of a local session: made on first use, opened and closed for callers, and
// freed when the session lets go of its configuration; and the session's whole-database operations
// (backup, restore, publishing, update files, comparison) run on them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "engine/base/kvrcompress.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrpath.h"
#include "engine/base/kvrstoremgr.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrstore.h"
#include "engine/local/database/kvrdbfiles.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/session/kvrsession.h"
#include "engine/storage/kvrfinally.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

// A private folder this process made, in both forms: the system's, to check that it is still there,
// and the engine's, to hand out (asked at every temporary table's file).
struct TPrivateFolder {
  std::string SystemPath;
  std::u16string Path;
};

// The private folders this process made, by the temporary tables path they lie under.
struct TPrivateFolders {
  // Held over both the search and the making of a folder, so two threads asking for the same base
  // path get one folder between them.
  std::mutex Lock;
  std::map<std::u16string, TPrivateFolder, std::less<>> Made;
};
TPrivateFolders& PrivateFolders() {
  static TPrivateFolders* Folders = new TPrivateFolders;  // outlives every static that may use it
  return *Folders;
}

// Run at process exit through atexit. A folder that cannot be removed is passed over by way of the
// error code, so it does not keep the others from being removed, and no exception leaves the exit
// handler from there.
void RemovePrivateFolders() {
  TPrivateFolders& Folders = PrivateFolders();
  const std::lock_guard<std::mutex> Guard(Folders.Lock);
  for (const auto& Entry : Folders.Made) {
    std::error_code Ignored;
    std::filesystem::remove_all(Entry.second.SystemPath, Ignored);
  }
  Folders.Made.clear();
}

}  // namespace

// Gives each temporary tables path one folder per process, made at the first call and handed out
// again on later ones. When no folder can be made, the base path itself is returned and nothing is
// recorded, so the next call tries again.
std::u16string TKVRLocalSessionManager::PrivateTempTablesPath() {
  const std::u16string Base = AddTrailingBackslash(FSettings->TempTablesPath());
  TPrivateFolders& Folders = PrivateFolders();
  const std::lock_guard<std::mutex> Guard(Folders.Lock);
  if (const auto Found = Folders.Made.find(Base); Found != Folders.Made.end()) {
    // One that was removed meanwhile (with the folder above it) is made again.
    struct stat Info;
    if (stat(Found->second.SystemPath.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode)) return Found->second.Path;
    // The stale entry has to go first: the emplace below does not replace a key that is already
    // there, and the removed folder's path would stay on record.
    Folders.Made.erase(Found);
  }
  // With a base of "/tmp/" and process 4121 the template is "/tmp/kvr4121-XXXXXX". mkdtemp writes
  // its choice over the six X's in place, so the string must be writable and is the folder's real
  // name afterwards.
  std::string Template = Utf16ToUtf8(Base) + "kvr" + std::to_string(getpid()) + "-XXXXXX";
  // A fresh name made with mode 0700: no folder or link another user placed there is taken.
  if (mkdtemp(Template.data()) == nullptr) return Base;
  // A static's initialiser runs once, so the exit handler is registered a single time, however
  // many folders are made, and not at all in a process that made none.
  static const bool Registered = std::atexit(RemovePrivateFolders) == 0;
  (void)Registered;
  Template += '/';
  TPrivateFolder Folder{Template, Utf8ToUtf16(Template)};
  // Copied before Folder is moved into the map, since the move may leave its Path empty.
  const std::u16string Made = Folder.Path;
  Folders.Made.emplace(Base, std::move(Folder));
  return Made;
}

TKVRCompressionManager& TKVRLocalSessionManager::CompressionManager() {
  if (!FCompressionManager) FCompressionManager = std::make_unique<TKVRCompressionManager>();
  return *FCompressionManager;
}

// The container remembers its manager by handle, 0 meaning none. The object found must also be a
// local database manager for this very container; otherwise the handle is taken as out of date and
// a new manager is made and recorded.
TKVRLocalDatabaseManager* TKVRLocalSessionManager::GetDatabaseManager(TKVRDatabaseContainer* Database) {
  if (Database->ManagerHandle() != 0)
    if (auto* Found = dynamic_cast<TKVRLocalDatabaseManager*>(DatabaseManagers().FindObject(Database->ManagerHandle())))
      if (&Found->Database() == Database) return Found;
  auto Manager = std::make_unique<TKVRLocalDatabaseManager>(
      Database, &EngineManager().GetFileManagerForDatabase(Database->InMemory(), Database->Name()), *this,
      Database != FConfig->CacheDatabase(), FCatalogSchemas);
  // The unique_ptr keeps the manager until it is both registered and recorded in the container, so
  // a failure while adding it to the table frees it. After the release below, it is reached
  // through the table.
  DatabaseManagers().AddObject(Manager.get(), false);
  Database->SetManagerHandle(Manager->Handle());
  return Manager.release();
}

// Two nested tries divide the work: the inner one ends the configuration read, the outer one logs
// failures, including a refused log-in check that comes before the read begins. The manager
// returned stays registered with the session, and the caller gives it back through CloseDatabase.
TKVRDatabaseManager* TKVRLocalSessionManager::OpenDatabase(std::u16string_view DatabaseName,
                                                           TKVRLockType DatabaseLockType) {
  try {
    CheckLoggedIn(FormatString(u"OPEN DATABASE %s", DatabaseName));
    FConfigManager->BeginRead();
    TKVRLocalDatabaseManager* Manager = nullptr;
    try {
      // The result is used without a null test, so this relies on the lookup raising an error for
      // a name it cannot find.
      auto* Database =
          static_cast<TKVRDatabaseContainer*>(FConfig->Databases().FindByName(DatabaseName, FCurrentUser, true));
      Manager = GetDatabaseManager(Database);
      Manager->Open(DatabaseLockType);
    } catch (...) {
      FConfigManager->EndRead();
      throw;
    }
    // Outside the inner try on purpose: were it inside, a failure here would lead the handler to
    // end the same read twice.
    FConfigManager->EndRead();
    return Manager;
  } catch (const std::exception& E) {
    LogException(E, KVRFunctionOpenDatabase);
    throw;
  }
}

// The caller's pointer is cleared before the close, so it is null even when Close throws. A null
// pointer is accepted. The manager is not freed here: its handle stays in the container, and the
// next OpenDatabase of that database finds it again.
void TKVRLocalSessionManager::CloseDatabase(TKVRDatabaseManager*& DatabaseManagerToClose) {
  TKVRDatabaseManager* Manager = DatabaseManagerToClose;
  DatabaseManagerToClose = nullptr;
  if (Manager) Manager->Close(false);
}

// The order matters: paths are set before the managers are opened, and the configuration database
// is open before its information tables are made. If a later step throws, the members already set
// stay set, and DropConfigDatabase tests each of them by itself.
void TKVRLocalSessionManager::OpenConfigDatabase() {
  TKVRDatabaseContainer* Database = FConfig->ConfigDatabase();
  // Private to the session: two sessions never share its files.
  Database->SetPath(SessionPathPrefix() + Database->Name());
  TKVRStore* TemporaryStore = FConfig->TemporaryStore();
  TemporaryStore->SetPath(FSettings->TempTablesPath());
  FConfigDatabaseManager = GetDatabaseManager(Database);
  FConfigDatabaseManager->Open(ltShared);
  CreateInformationTables();
  FTemporaryStoreManager = GetStoreManager(TemporaryStore);
  FTemporaryStoreManager->Open(ltShared);
}

// Undoes OpenConfigDatabase in reverse, the temporary store first. Each step runs under Protect,
// so that a failed close does not keep the drop from being tried; the error kept in First is
// thrown at the end.
void TKVRLocalSessionManager::DropConfigDatabase() {
  std::exception_ptr First;
  if (FTemporaryStoreManager) Protect(First, [&] { FTemporaryStoreManager->Close(true); });
  FTemporaryStoreManager = nullptr;
  if (TKVRLocalDatabaseManager* Manager = FConfigDatabaseManager) {
    // Cleared before the close and the drop, so nothing that runs during them reaches the manager
    // through the member, and a second call finds nothing to do.
    FConfigDatabaseManager = nullptr;
    Protect(First, [&] { Manager->Close(true); });
    Protect(First, [&] {
      FDroppingConfigDatabase = true;
      // Lowers the flag however the block is left, also when Drop throws. It is declared before
      // System and so destroyed after it: the flag is still up while the effective user is put
      // back.
      struct TClear {
        bool& Flag;
        ~TClear() { Flag = false; }
      } Clear{FDroppingConfigDatabase};
      TKVREffectiveUser System(*this, FConfig->SystemUser());
      Manager->Drop(false);
    });
  }
  if (First) std::rethrow_exception(First);
}

namespace {
// Copies the pointers out first, so that callers can close or reset managers without walking a
// table that this work might change. Objects of other types are left out.
std::vector<TKVRLocalDatabaseManager*> LocalDatabaseManagers(TKVRHandleObjects& Table) {
  std::vector<TKVRLocalDatabaseManager*> Managers;
  int32_t Handle = 0;
  TKVRHandleObject* Object = nullptr;
  while (Table.NextObject(Handle, Object))
    if (auto* Manager = dynamic_cast<TKVRLocalDatabaseManager*>(Object)) Managers.push_back(Manager);
  return Managers;
}
}  // namespace

// Two passes rather than one loop: no view cursor is reset until the managers of every database
// have been.
void TKVRLocalSessionManager::ResetDatabaseManagers() {
  const std::vector<TKVRLocalDatabaseManager*> Managers = LocalDatabaseManagers(DatabaseManagers());
  std::exception_ptr First;
  for (TKVRLocalDatabaseManager* Manager : Managers) Protect(First, [&] { Manager->ResetManagers(); });
  for (TKVRLocalDatabaseManager* Manager : Managers) Protect(First, [&] { Manager->ResetViewCursors(); });
  if (First) std::rethrow_exception(First);
}

void TKVRLocalSessionManager::FreeDatabaseManagers() {
  const std::vector<TKVRLocalDatabaseManager*> Managers = LocalDatabaseManagers(DatabaseManagers());
  std::exception_ptr First;
  for (TKVRLocalDatabaseManager* Manager : Managers) Protect(First, [&] { Manager->Close(true); });
  // Must come before FreeObjects, because it reaches the container through the manager. With the
  // handle at 0, the next GetDatabaseManager makes a new manager instead of looking for a freed
  // one.
  for (TKVRLocalDatabaseManager* Manager : Managers) Manager->Database().SetManagerHandle(0);
  DatabaseManagers().FreeObjects();
  if (First) std::rethrow_exception(First);
}

// ---- Whole-database operations and comparison ----

void TKVRLocalSessionManager::BackupDatabase(std::u16string_view DatabaseName, std::u16string_view BackupName,
                                             std::u16string_view StoreName,
                                             const std::vector<std::u16string>& TablesToBackup,
                                             std::u16string_view BackupDescription, int32_t BackupCompression,
                                             bool BackupCatalog, bool BackupCatalogOnly, bool BackupUpdates) {
  // The lambda holds the parameters by reference, so it has to be run before this method returns.
  // The same goes for the operations that follow.
  RunDatabaseOperation(*this, DatabaseName, FormatString(u"BACKUP DATABASE %s", DatabaseName), false,
                       &TKVRSessionServices::BackupStatusMessage, [&](TKVRLocalDatabaseManager& Database) {
                         return Database.Backup(BackupName, StoreName, TablesToBackup, BackupDescription,
                                                BackupCompression, BackupCatalog, BackupCatalogOnly, BackupUpdates);
                       });
}

void TKVRLocalSessionManager::RestoreDatabase(std::u16string_view DatabaseName, std::u16string_view BackupName,
                                              std::u16string_view StoreName,
                                              const std::vector<std::u16string>& TablesToRestore, bool RestoreCatalog,
                                              bool RestoreCatalogOnly, bool ResetPublishedTables) {
  RunDatabaseOperation(*this, DatabaseName, FormatString(u"RESTORE DATABASE %s", DatabaseName), false,
                       &TKVRSessionServices::RestoreStatusMessage, [&](TKVRLocalDatabaseManager& Database) {
                         return Database.Restore(BackupName, StoreName, TablesToRestore, RestoreCatalog,
                                                 RestoreCatalogOnly, ResetPublishedTables);
                       });
}

void TKVRLocalSessionManager::PublishDatabase(std::u16string_view DatabaseName,
                                              const std::vector<std::u16string>& TablesToPublish, int32_t PublishBy) {
  // The fourth argument is true here and in UnpublishDatabase, and false for backup, restore and
  // the update file operations.
  RunDatabaseOperation(*this, DatabaseName, FormatString(u"PUBLISH DATABASE %s", DatabaseName), true,
                       &TKVRSessionServices::PublishStatusMessage,
                       [&](TKVRLocalDatabaseManager& Database) { return Database.Publish(TablesToPublish, PublishBy); });
}

void TKVRLocalSessionManager::UnpublishDatabase(std::u16string_view DatabaseName,
                                                const std::vector<std::u16string>& TablesToUnpublish) {
  RunDatabaseOperation(*this, DatabaseName, FormatString(u"UNPUBLISH DATABASE %s", DatabaseName), true,
                       &TKVRSessionServices::UnpublishStatusMessage,
                       [&](TKVRLocalDatabaseManager& Database) { return Database.Unpublish(TablesToUnpublish); });
}

void TKVRLocalSessionManager::SaveDatabaseUpdates(std::u16string_view DatabaseName, std::u16string_view UpdatesName,
                                                  std::u16string_view StoreName,
                                                  const std::vector<std::u16string>& TablesToSave, bool RemoveUpdates,
                                                  std::u16string_view UpdatesDescription, int32_t UpdatesCompression,
                                                  bool OnlyIfNotEmpty) {
  RunDatabaseOperation(*this, DatabaseName, FormatString(u"SAVE UPDATES TO DATABASE %s", DatabaseName), false,
                       &TKVRSessionServices::SaveUpdatesStatusMessage, [&](TKVRLocalDatabaseManager& Database) {
                         return Database.SaveUpdates(UpdatesName, StoreName, TablesToSave, RemoveUpdates,
                                                     UpdatesDescription, UpdatesCompression, OnlyIfNotEmpty);
                       });
}

void TKVRLocalSessionManager::LoadDatabaseUpdates(std::u16string_view DatabaseName, std::u16string_view UpdatesName,
                                                  std::u16string_view StoreName,
                                                  const std::vector<std::u16string>& TablesToLoad,
                                                  TKVRLoadUpdatesOptions LoadOptions) {
  RunDatabaseOperation(*this, DatabaseName, FormatString(u"LOAD UPDATES FOR DATABASE %s", DatabaseName), false,
                       &TKVRSessionServices::LoadUpdatesStatusMessage, [&](TKVRLocalDatabaseManager& Database) {
                         return Database.LoadUpdates(UpdatesName, StoreName, TablesToLoad, LoadOptions);
                       });
}

// Does not go through RunDatabaseOperation as the operations above do: it has two databases to
// look up, and its status messages name both.
void TKVRLocalSessionManager::CompareDatabase(std::u16string_view DatabaseName, std::u16string_view TargetDatabaseName,
                                              char16_t StatementTerminator) {
  CheckLoggedIn(FormatString(u"COMPARE DATABASE %s TO %s", DatabaseName, TargetDatabaseName));
  TKVRDatabaseContainer* Database = nullptr;
  TKVRDatabaseContainer* Target = nullptr;
  ConfigManager()->BeginRead();
  {
    // Ends the read when either lookup throws as well. The comparison itself runs after the read
    // has ended.
    TFinally EndRead([this] { ConfigManager()->EndRead(); });
    // A database the user cannot see is missing for him.
    const auto Find = [this](std::u16string_view Name) {
      return static_cast<TKVRDatabaseContainer*>(Config()->Databases().FindByName(Name, CurrentUser(), true));
    };
    Database = Find(DatabaseName);
    Target = Find(TargetDatabaseName);
  }
  // Sent only when both databases were found, so an unknown name raises its error without any
  // status message.
  CompareStatusMessage(KVRStatusStarted, *Database, *Target);
  bool Done = false;
  try {
    Database->CheckSystemObject();
    Target->CheckSystemObject();
    // Naming one database twice is not refused here: the second call finds the manager the first
    // one registered, and it is compared with itself.
    Done = GetDatabaseManager(Database)->Compare(*GetDatabaseManager(Target), StatementTerminator);
  } catch (...) {
    // Sent quietly, so that a failing message handler cannot take the place of the error being
    // rethrown.
    Quietly([&] { CompareStatusMessage(KVRStatusFailed, *Database, *Target); });
    throw;
  }
  // A comparison that returns false gives the messages started and failed, but the caller gets no
  // exception.
  CompareStatusMessage(Done ? KVRStatusDone : KVRStatusFailed, *Database, *Target);
}

}  // namespace kvr
