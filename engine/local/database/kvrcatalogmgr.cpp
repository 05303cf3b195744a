/*
 * Tells the general lock and config-object managers where a database's lock and catalog files lie
 * and which signature, password and encryption flag apply to the catalog. The base classes drive
 * the work and call these overrides. Each answer is fetched from the database manager or its
 * session's settings at the time of the call, so that database manager must outlive both objects.
 */
#include "engine/local/database/kvrcatalogmgr.h"

#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrpath.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/eval/kvrsessionservices.h"

namespace kvr {

// Builds the name afresh on each call. For database "D" and file "F", a memory-only manager gives
// "D\F", or the session prefix followed by "D\F" under isolation, so sessions holding databases of
// equal name don't meet. The prefix is joined without a separator and has to bring its own.
std::u16string DatabaseFullFileName(TKVRLocalDatabaseManager& Manager, const std::u16string& FileName) {
  if (!Manager.FileManager().VirtualOnly()) return AddTrailingBackslash(Manager.GetDatabaseFolder()) + FileName;
  const std::u16string Folder = AddTrailingBackslash(Manager.Database().Name());
  if (Manager.Database().SessionIsolation()) return Manager.SessionManager().SessionPathPrefix() + Folder + FileName;
  return Folder + FileName;
}

// ---- Lock file ----

TKVRDatabaseLockManager::TKVRDatabaseLockManager(TKVRDatabaseContainer* ConfigObjectToManage,
                                                 TKVRFileManager* FileManagerToUse,
                                                 TKVRLocalDatabaseManager& DatabaseManagerToUse)
    : TKVRLockManager(ConfigObjectToManage, FileManagerToUse), FDatabaseManager(DatabaseManagerToUse) {}

// The base destructor cannot reach the slots of this class any more, so the file closes here.
TKVRDatabaseLockManager::~TKVRDatabaseLockManager() {
  try {
    Close();
  } catch (...) {
  }
}

std::u16string TKVRDatabaseLockManager::GetFullFileName() { return DatabaseFullFileName(FDatabaseManager, FileName()); }

// ---- Catalog file ----

TKVRCatalogManager::TKVRCatalogManager(TKVRCatalog* ConfigObjectToManage, TKVRLockManager* LockManagerToUse,
                                       TKVRFileManager* FileManagerToUse,
                                       TKVRLocalDatabaseManager& DatabaseManagerToUse)
    : TKVRConfigObjectManager(ConfigObjectToManage, LockManagerToUse, FileManagerToUse),
      FDatabaseManager(DatabaseManagerToUse),
      FCatalog(ConfigObjectToManage) {}

TKVRCatalogManager::~TKVRCatalogManager() {
  // Closing waits for no base destructor, where these overrides would no longer be reached; an
  // exception leaving a destructor would end the process.
  try {
    Close();
  } catch (...) {
  }
}

std::u16string TKVRCatalogManager::GetFullFileName() { return DatabaseFullFileName(FDatabaseManager, FileName()); }

// Bypasses DatabaseFullFileName, so even a memory-only catalog gets a backup name in the database
// folder, without the session prefix.
std::u16string TKVRCatalogManager::GetFullBackupCopyFileName() {
  return AddTrailingBackslash(FDatabaseManager.GetDatabaseFolder()) + BackupCopyFileName();
}

void TKVRCatalogManager::AfterCreate() {
  const TKVRDatabaseContainer& Database = FDatabaseManager.Database();
  // Any one of the three flags is enough to suppress the event.
  if (Database.InMemory() || Database.SystemObject() || Database.Temporary()) return;
  FDatabaseManager.SessionManager().LogEvent(
      lcWarning, KVRFunctionOpenDatabase, 0,
      FormatString(u"The database catalog file %s was not present on disk and was automatically created",
                   GetFullFileName()));
}

// Runs when the update starts, so the caches are emptied even if it is later cancelled.
void TKVRCatalogManager::AfterBeginUpdate() { FDatabaseManager.ClearCachedManagers(true); }

void TKVRCatalogManager::GetSignatureDigest(TKVRDigest& Digest) {
  Digest.Assign(FDatabaseManager.SessionManager().Settings().SignatureDigest());
}

// The settings judge the digest; it is not compared here with the one GetSignatureDigest hands
// out.
bool TKVRCatalogManager::ValidateSignature(const TKVRDigest& Digest) {
  return FDatabaseManager.SessionManager().Settings().ValidateSignature(Digest);
}

bool TKVRCatalogManager::GetEncrypted() { return FDatabaseManager.Database().EncryptedCatalog(); }

// The password comes from the session's settings, not from the database, which decides only
// whether the catalog is enciphered.
void TKVRCatalogManager::GetPasswordDigest(TKVRDigest& Digest) {
  Digest.Assign(FDatabaseManager.SessionManager().Settings().EncryptionPasswordDigest());
}

}  // namespace kvr
