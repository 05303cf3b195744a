#include "engine/local/session/kvrconfigfiles.h"

#include "engine/base/kvrpath.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/local/session/kvrsession.h"

namespace kvr {

std::u16string ConfigFullFileName(const TKVRLocalSessionManager& Session, std::u16string_view FileName) {
  const auto& Settings = Session.Settings();
  if (!Settings.ConfigMemory()) {
    // The configuration took the session's path when it was made; before that the setting stands.
    const std::u16string& Path = Session.Config() ? Session.Config()->Path() : Settings.ConfigPath();
    return AddTrailingBackslash(Path) + std::u16string(FileName);
  }
  if (Settings.ConfigMemorySessionIsolation()) return Session.SessionPathPrefix() + std::u16string(FileName);
  return std::u16string(FileName);
}

// ---- Managers ----

// The base destructors cannot reach the slots of these classes any more, so the files close here.
TKVRConfigLockManager::~TKVRConfigLockManager() {
  try {
    Close();
  } catch (...) {
  }
}

TKVRLocalLogManager::~TKVRLocalLogManager() {
  try {
    Close();
  } catch (...) {
  }
}

TKVRConfigManager::~TKVRConfigManager() {
  try {
    Close();
  } catch (...) {
  }
}

void TKVRConfigManager::GetSignatureDigest(TKVRDigest& Digest) {
  Digest.Assign(FSessionManager.Settings().SignatureDigest());
}

bool TKVRConfigManager::ValidateSignature(const TKVRDigest& Digest) {
  return FSessionManager.Settings().ValidateSignature(Digest);
}

void TKVRConfigManager::GetPasswordDigest(TKVRDigest& Digest) {
  Digest.Assign(FSessionManager.Settings().EncryptionPasswordDigest());
}

}  // namespace kvr
