// The two files of one database as one session's database manager keeps them: the catalog file,
// which holds the database's whole catalog object, and the database lock file, through which
// sessions of this and other processes lock the database, its catalog, tables, views and routines.
// Both add to their general managers only where the file lies, the catalog's digests and keys, and
// what follows the creation of a missing catalog file or the start of a catalog update. Used on the
// owning session's thread only.
//
// Where both files lie (CatalogName plus CatalogExtension or LockExtension):
//   disk file manager                  <database folder>/<file name>
//   memory-only, session isolation     <process name>/<session handle>/<session name>/<database>/<file name>
//   memory-only, shared                <database>/<file name>
// The catalog's backup copy always lies in the database folder.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/kvrlockmgr.h"
#include "engine/base/kvrmd5.h"
#include "engine/catalog/kvrconfigfile.h"

namespace kvr {

class TKVRCatalog;
class TKVRDatabaseContainer;
class TKVRLocalDatabaseManager;

// The full name of a file of the database that Manager serves, by the rule above.
std::u16string DatabaseFullFileName(TKVRLocalDatabaseManager& Manager, const std::u16string& FileName);

// The database's lock file for one session; the session's slot in it is kept here.
class TKVRDatabaseLockManager : public TKVRLockManager {
 public:
  // Lock positions of a database lock file under exclusive file access.
  static constexpr int32_t ReadWriteLockCount = 16387;

  // None of the three is owned.
  TKVRDatabaseLockManager(TKVRDatabaseContainer* ConfigObjectToManage, TKVRFileManager* FileManagerToUse,
                          TKVRLocalDatabaseManager& DatabaseManagerToUse);
  // Closes, dropping a failure.
  ~TKVRDatabaseLockManager() override;

  TKVRLocalDatabaseManager& DatabaseManager() const { return FDatabaseManager; }

 protected:
  std::u16string GetFullFileName() override;
  int32_t GetSessionLockSlot() override { return FSessionLockSlot; }
  void SetSessionLockSlotValue(int32_t Value) override { FSessionLockSlot = Value; }
  bool GetSessionChecked() override { return FSessionChecked; }
  void SetSessionCheckedValue(bool Value) override { FSessionChecked = Value; }
  int32_t GetReadWriteLockCount() override { return ReadWriteLockCount; }

 private:
  TKVRLocalDatabaseManager& FDatabaseManager;
  int32_t FSessionLockSlot = 0;
  bool FSessionChecked = false;
};

// The reader and writer of the catalog file. Signature and password are the session's engine
// settings; the file is enciphered when the database asks for an enciphered catalog.
class TKVRCatalogManager : public TKVRConfigObjectManager {
 public:
  // None of the four is owned.
  TKVRCatalogManager(TKVRCatalog* ConfigObjectToManage, TKVRLockManager* LockManagerToUse,
                     TKVRFileManager* FileManagerToUse, TKVRLocalDatabaseManager& DatabaseManagerToUse);
  ~TKVRCatalogManager() override;

  TKVRCatalog& Catalog() const { return *FCatalog; }
  TKVRLocalDatabaseManager& DatabaseManager() const { return FDatabaseManager; }

 protected:
  std::u16string GetFullFileName() override;
  std::u16string GetFullBackupCopyFileName() override;
  // A warning event that the missing file was made, unless the database is in memory, a system
  // object or temporary.
  void AfterCreate() override;
  // Prepared statements may name what the update changes: the database's caches are emptied.
  void AfterBeginUpdate() override;
  void GetSignatureDigest(TKVRDigest& Digest) override;
  bool ValidateSignature(const TKVRDigest& Digest) override;
  bool GetEncrypted() override;
  void GetPasswordDigest(TKVRDigest& Digest) override;

 private:
  TKVRLocalDatabaseManager& FDatabaseManager;
  TKVRCatalog* FCatalog;
};

}  // namespace kvr
