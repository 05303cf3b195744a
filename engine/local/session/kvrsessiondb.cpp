// The database managers of a local session: made on first use, opened and closed for callers, and
// freed when the session lets go of its configuration.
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
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/session/kvrsession.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

// The private folders this process made, by the temporary tables path they lie under.
struct TPrivateFolders {
  std::mutex Lock;
  std::map<std::string, std::string> Made;
};
TPrivateFolders& PrivateFolders() {
  static TPrivateFolders* Folders = new TPrivateFolders;  // outlives every static that may use it
  return *Folders;
}

void RemovePrivateFolders() {
  TPrivateFolders& Folders = PrivateFolders();
  const std::lock_guard<std::mutex> Guard(Folders.Lock);
  for (const auto& Entry : Folders.Made) {
    std::error_code Ignored;
    std::filesystem::remove_all(Entry.second, Ignored);
  }
  Folders.Made.clear();
}

}  // namespace

std::u16string TKVRLocalSessionManager::PrivateTempTablesPath() {
  const std::u16string Base = AddTrailingBackslash(FSettings->TempTablesPath());
  const std::string Key = Utf16ToUtf8(Base);
  TPrivateFolders& Folders = PrivateFolders();
  const std::lock_guard<std::mutex> Guard(Folders.Lock);
  if (const auto Found = Folders.Made.find(Key); Found != Folders.Made.end()) {
    std::error_code Ignored;
    // One that was removed meanwhile (with the folder above it) is made again.
    if (std::filesystem::is_directory(Found->second, Ignored)) return Utf8ToUtf16(Found->second);
    Folders.Made.erase(Found);
  }
  std::string Template = Key + "kvr" + std::to_string(getpid()) + "-XXXXXX";
  // A fresh name made with mode 0700: no folder or link another user placed there is taken.
  if (mkdtemp(Template.data()) == nullptr) return Base;
  static const bool Registered = std::atexit(RemovePrivateFolders) == 0;
  (void)Registered;
  Template += '/';
  Folders.Made.emplace(Key, Template);
  return Utf8ToUtf16(Template);
}

TKVRCompressionManager& TKVRLocalSessionManager::CompressionManager() {
  if (!FCompressionManager) FCompressionManager = std::make_unique<TKVRCompressionManager>();
  return *FCompressionManager;
}

TKVRLocalDatabaseManager* TKVRLocalSessionManager::GetDatabaseManager(TKVRDatabaseContainer* Database) {
  if (Database->ManagerHandle() != 0)
    if (auto* Found = dynamic_cast<TKVRLocalDatabaseManager*>(DatabaseManagers().FindObject(Database->ManagerHandle())))
      if (&Found->Database() == Database) return Found;
  auto Manager = std::make_unique<TKVRLocalDatabaseManager>(
      Database, &EngineManager().GetFileManagerForDatabase(Database->InMemory(), Database->Name()), *this,
      Database != FConfig->CacheDatabase(), FCatalogSchemas);
  DatabaseManagers().AddObject(Manager.get(), false);
  Database->SetManagerHandle(Manager->Handle());
  return Manager.release();
}

TKVRDatabaseManager* TKVRLocalSessionManager::OpenDatabase(std::u16string_view DatabaseName,
                                                           TKVRLockType DatabaseLockType) {
  try {
    CheckLoggedIn(FormatString(u"OPEN DATABASE %s", DatabaseName));
    FConfigManager->BeginRead();
    TKVRLocalDatabaseManager* Manager = nullptr;
    try {
      auto* Database =
          static_cast<TKVRDatabaseContainer*>(FConfig->Databases().FindByName(DatabaseName, FCurrentUser, true));
      Manager = GetDatabaseManager(Database);
      Manager->Open(DatabaseLockType);
    } catch (...) {
      FConfigManager->EndRead();
      throw;
    }
    FConfigManager->EndRead();
    return Manager;
  } catch (const std::exception& E) {
    LogException(E, KVRFunctionOpenDatabase);
    throw;
  }
}

void TKVRLocalSessionManager::CloseDatabase(TKVRDatabaseManager*& DatabaseManagerToClose) {
  TKVRDatabaseManager* Manager = DatabaseManagerToClose;
  DatabaseManagerToClose = nullptr;
  if (Manager) Manager->Close(false);
}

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

void TKVRLocalSessionManager::DropConfigDatabase() {
  std::exception_ptr First;
  if (FTemporaryStoreManager) Protect(First, [&] { FTemporaryStoreManager->Close(true); });
  FTemporaryStoreManager = nullptr;
  if (TKVRLocalDatabaseManager* Manager = FConfigDatabaseManager) {
    FConfigDatabaseManager = nullptr;
    Protect(First, [&] { Manager->Close(true); });
    Protect(First, [&] {
      FDroppingConfigDatabase = true;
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

void TKVRLocalSessionManager::FreeDatabaseManagers() {
  std::vector<TKVRLocalDatabaseManager*> Managers;
  int32_t Handle = 0;
  TKVRHandleObject* Object = nullptr;
  while (DatabaseManagers().NextObject(Handle, Object))
    if (auto* Manager = dynamic_cast<TKVRLocalDatabaseManager*>(Object)) Managers.push_back(Manager);
  // Prepared work goes before any database closes, since it may read through another database.
  std::exception_ptr First;
  for (TKVRLocalDatabaseManager* Manager : Managers) Protect(First, [&] { Manager->ResetManagers(); });
  for (TKVRLocalDatabaseManager* Manager : Managers) Protect(First, [&] { Manager->ResetViewCursors(); });
  for (TKVRLocalDatabaseManager* Manager : Managers) Protect(First, [&] { Manager->Close(true); });
  for (TKVRLocalDatabaseManager* Manager : Managers) Manager->Database().SetManagerHandle(0);
  DatabaseManagers().FreeObjects();
  if (First) std::rethrow_exception(First);
}

}  // namespace kvr
