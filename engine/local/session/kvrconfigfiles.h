// The managers of a local session's three configuration files: the lock file in which sessions,
// users and the configuration itself are locked, the configuration file, and the engine's circular
// event log. Each adds to its general manager where the file lies and which keys and signature the
// session uses. Used on the owning session's thread only.
//
// Where the files lie (one rule for all three, and for the configuration file's backup copy):
//   ConfigMemory off                   <ConfigPath>/<file name>
//   ConfigMemory on, isolation on      <process name>/<session handle>/<session name>/<file name>
//   ConfigMemory on, isolation off     <file name>, shared by every session of the engine
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/kvrlockmgr.h"
#include "engine/base/kvrlog.h"
#include "engine/base/kvrmd5.h"
#include "engine/catalog/kvrconfigfile.h"
#include "engine/catalog/kvrconfiginfo.h"
#include "engine/catalog/kvrlockable.h"

namespace kvr {

class TKVRConfig;
class TKVRLocalSessionManager;

// The full name of a configuration file of Session named FileName, by the rule above.
std::u16string ConfigFullFileName(const TKVRLocalSessionManager& Session, std::u16string_view FileName);

// The configuration's lock file for one session; the session's slot in it is kept here.
class TKVRConfigLockManager : public TKVRLockManager {
 public:
  // Lock positions of the configuration's lock file under exclusive file access.
  static constexpr int32_t ReadWriteLockCount = 13316;

  // None of the three is owned.
  TKVRConfigLockManager(TKVRLockableObject* ConfigObjectToManage, TKVRFileManager* FileManagerToUse,
                        TKVRLocalSessionManager& SessionManagerToUse)
      : TKVRLockManager(ConfigObjectToManage, FileManagerToUse), FSessionManager(SessionManagerToUse) {}
  // Closes, dropping a failure.
  ~TKVRConfigLockManager() override;

  TKVRLocalSessionManager& SessionManager() const { return FSessionManager; }

 protected:
  std::u16string GetFullFileName() override { return ConfigFullFileName(FSessionManager, FileName()); }
  int32_t GetSessionLockSlot() override { return FSessionLockSlot; }
  void SetSessionLockSlotValue(int32_t Value) override { FSessionLockSlot = Value; }
  bool GetSessionChecked() override { return FSessionChecked; }
  void SetSessionCheckedValue(bool Value) override { FSessionChecked = Value; }
  int32_t GetReadWriteLockCount() override { return ReadWriteLockCount; }

 private:
  TKVRLocalSessionManager& FSessionManager;
  int32_t FSessionLockSlot = 0;
  bool FSessionChecked = false;
};

// The engine's event log as one session writes and reads it.
class TKVRLocalLogManager : public TKVRLogManager {
 public:
  TKVRLocalLogManager(TKVRLog* LogToManage, TKVRLockManager* LockManagerToUse, TKVRFileManager* FileManagerToUse,
                      TKVRLocalSessionManager& SessionManagerToUse)
      : TKVRLogManager(LogToManage, LockManagerToUse, FileManagerToUse), FSessionManager(SessionManagerToUse) {}
  ~TKVRLocalLogManager() override;

  TKVRLocalSessionManager& SessionManager() const { return FSessionManager; }

 protected:
  std::u16string GetFullFileName() override { return ConfigFullFileName(FSessionManager, FileName()); }

 private:
  TKVRLocalSessionManager& FSessionManager;
};

// The reader and writer of the session's configuration file. The file is always enciphered, keyed
// by the session's encryption password, and carries the session's signature; a file is accepted
// only under a signature the session's settings accept (its own: a session given a signature of its
// own no longer takes files of the built-in default).
class TKVRConfigManager : public TKVRConfigObjectManager {
 public:
  // None of the four is owned.
  TKVRConfigManager(TKVRLockableConfigObject* ConfigObjectToManage, TKVRLockManager* LockManagerToUse,
                    TKVRFileManager* FileManagerToUse, TKVRLocalSessionManager& SessionManagerToUse)
      : TKVRConfigObjectManager(ConfigObjectToManage, LockManagerToUse, FileManagerToUse),
        FSessionManager(SessionManagerToUse) {}
  ~TKVRConfigManager() override;

  TKVRLocalSessionManager& SessionManager() const { return FSessionManager; }

 protected:
  std::u16string GetFullFileName() override { return ConfigFullFileName(FSessionManager, FileName()); }
  std::u16string GetFullBackupCopyFileName() override {
    return ConfigFullFileName(FSessionManager, BackupCopyFileName());
  }
  void GetSignatureDigest(TKVRDigest& Digest) override;
  bool ValidateSignature(const TKVRDigest& Digest) override;
  bool GetEncrypted() override { return true; }
  void GetPasswordDigest(TKVRDigest& Digest) override;

 private:
  TKVRLocalSessionManager& FSessionManager;
};

}  // namespace kvr
