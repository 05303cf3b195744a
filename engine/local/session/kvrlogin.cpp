// Log-in, log-out, the stack of effective users and the rights checks of a local session.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrpassword.h"
#include "engine/base/kvrmd5.h"
#include "engine/catalog/kvrprivilege.h"
#include "engine/local/session/kvrconfigfiles.h"
#include "engine/local/session/kvrsession.h"
#include "platform/os/osfile.h"

namespace kvr {

namespace {
constexpr const char16_t* SKVRLoginAborted = u"Login aborted";
constexpr const char16_t* SKVRLoginAttemptsExceeded = u"The maximum number of login attempts has been exceeded";
constexpr int32_t MaxLoginAttempts = 3;
constexpr const char16_t* SKVRLoginOperation = u"LOGIN";

// ---- Failed log-ins ----
//
// Failed log-ins in a row per user name (upper case, trailing blanks cut) count for every session
// and process on one configuration. A configuration kept in files keeps them in the failures file
// beside it, <ConfigPath>/<ConfigName>.KVRLgn, read and changed only under the file's own exclusive
// lock (waited for, held for one change); a configuration in memory, or one whose folder refuses the
// file, counts in the process.
//
// The failures file: FailureSlots slots of 16 bytes, slot i at offset 16 * i, little-endian:
//   0  8  key: the first 8 bytes of the MD5 digest of the name's UTF-16LE text, 0 for a free slot
//   8  4  failures in a row (below 0 reads as 0)
//  12  4  0
// Bytes past the end of a shorter file read as 0. A name lives in one of the FailureProbe slots from
// (key mod FailureSlots) on, wrapping round; a name not there takes the first free one, else the one
// of the fewest failures. Slot 1 of a name keyed 0x0807060504030201 that failed twice:
//   00000010: 01 02 03 04 05 06 07 08  02 00 00 00 00 00 00 00
constexpr const char16_t* KVRLoginFailuresExtension = u".KVRLgn";
constexpr int32_t FailureSlots = 4096;
constexpr int32_t FailureSlotSize = 16;
constexpr int32_t FailureProbe = 8;

enum class TFailureChange { Read, Failed, Succeeded };

std::u16string FailureKey(std::u16string_view UserName) {
  size_t End = UserName.size();
  while (End > 0 && UserName[End - 1] == u' ') --End;
  return UpperCaseStr(UserName.substr(0, End));
}

uint64_t FailureFileKey(std::u16string_view Key) {
  TKVRDigest Digest;
  Digest.SetAsString(Key);
  uint64_t Result = 0;
  for (int32_t I = 0; I < 8; ++I) Result |= uint64_t{Digest.Data()[I]} << (8 * I);
  return Result == 0 ? 1 : Result;
}

struct TFailureSlot {
  uint64_t Key = 0;
  int32_t Count = 0;
};

bool ReadFailureSlot(int Handle, int32_t Index, TFailureSlot& Slot) {
  uint8_t Bytes[FailureSlotSize] = {};
  const ssize_t Read = pread(Handle, Bytes, sizeof(Bytes), off_t{Index} * FailureSlotSize);
  if (Read < 0) return false;
  Slot.Key = 0;
  for (int32_t I = 0; I < 8; ++I) Slot.Key |= uint64_t{Bytes[I]} << (8 * I);
  uint32_t Count = 0;
  for (int32_t I = 0; I < 4; ++I) Count |= uint32_t{Bytes[8 + I]} << (8 * I);
  Slot.Count = std::max(static_cast<int32_t>(Count), 0);
  return true;
}

bool WriteFailureSlot(int Handle, int32_t Index, const TFailureSlot& Slot) {
  uint8_t Bytes[FailureSlotSize] = {};
  for (int32_t I = 0; I < 8; ++I) Bytes[I] = static_cast<uint8_t>(Slot.Key >> (8 * I));
  for (int32_t I = 0; I < 4; ++I) Bytes[8 + I] = static_cast<uint8_t>(static_cast<uint32_t>(Slot.Count) >> (8 * I));
  return pwrite(Handle, Bytes, sizeof(Bytes), off_t{Index} * FailureSlotSize) == static_cast<ssize_t>(sizeof(Bytes));
}

// Key's failures after Change in the failures file FileName; nullopt when the file cannot be opened,
// locked, read or written.
std::optional<int32_t> ChangeFailuresFile(std::u16string_view FileName, std::u16string_view Key,
                                          TFailureChange Change) {
  std::optional<TOSFileLock> Lock;
  try {
    Lock.emplace(FileName);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const uint64_t FileKey = FailureFileKey(Key);
  const int32_t Home = static_cast<int32_t>(FileKey % FailureSlots);
  int32_t Found = -1;
  int32_t Free = -1;
  int32_t Fewest = -1;
  TFailureSlot Slot;
  int32_t FewestCount = 0;
  for (int32_t Probe = 0; Probe < FailureProbe && Found < 0; ++Probe) {
    const int32_t Index = (Home + Probe) % FailureSlots;
    if (!ReadFailureSlot(Lock->Handle(), Index, Slot)) return std::nullopt;
    if (Slot.Key == FileKey) {
      Found = Index;
    } else if (Slot.Key == 0) {
      if (Free < 0) Free = Index;
    } else if (Fewest < 0 || Slot.Count < FewestCount) {
      Fewest = Index;
      FewestCount = Slot.Count;
    }
  }
  const int32_t Count = Found >= 0 ? Slot.Count : 0;
  switch (Change) {
    case TFailureChange::Read:
      return Count;
    case TFailureChange::Succeeded:
      if (Found >= 0 && !WriteFailureSlot(Lock->Handle(), Found, TFailureSlot())) return std::nullopt;
      return 0;
    case TFailureChange::Failed:
      break;
  }
  const TFailureSlot Changed{FileKey, Count < INT32_MAX ? Count + 1 : Count};
  if (!WriteFailureSlot(Lock->Handle(), Found >= 0 ? Found : Free >= 0 ? Free : Fewest, Changed)) return std::nullopt;
  return Changed.Count;
}

// The same counts for the process: a flood of made-up names must not grow the table without end, so
// it starts again when full.
int32_t ChangeProcessFailures(const std::u16string& Key, TFailureChange Change) {
  static std::mutex Lock;
  static std::unordered_map<std::u16string, int32_t> Counts;
  const std::lock_guard<std::mutex> Guard(Lock);
  switch (Change) {
    case TFailureChange::Read: {
      const auto Found = Counts.find(Key);
      return Found == Counts.end() ? 0 : Found->second;
    }
    case TFailureChange::Succeeded:
      Counts.erase(Key);
      return 0;
    case TFailureChange::Failed:
      break;
  }
  if (Counts.size() >= 65536) Counts.clear();
  int32_t& Count = Counts[Key];
  if (Count < INT32_MAX) ++Count;
  return Count;
}

int32_t ChangeLoginFailures(const TKVRLocalSessionManager& Session, std::u16string_view UserName,
                            TFailureChange Change) {
  const std::u16string Key = FailureKey(UserName);
  if (!Session.Settings().ConfigMemory()) {
    const std::u16string FileName = ConfigFullFileName(Session, Session.Settings().ConfigName() + KVRLoginFailuresExtension);
    if (const std::optional<int32_t> Count = ChangeFailuresFile(FileName, Key, Change)) return *Count;
  }
  return ChangeProcessFailures(Key, Change);
}

// The wait before a try for a name that failed KVRFreeLoginFailures times in a row: one more delay
// for each failure past them, up to KVRMaxLoginFailureDelay milliseconds.
int64_t WaitAfterFailures(const TKVRLocalSessionManager& Session, std::u16string_view UserName) {
  const int32_t Failed = LoginFailureCount(Session, UserName);
  if (Failed < KVRFreeLoginFailures) return 0;
  return std::min<int64_t>(int64_t{Failed - KVRFreeLoginFailures + 1} * LoginFailureDelay(), KVRMaxLoginFailureDelay);
}

void CountLoginResult(const TKVRLocalSessionManager& Session, std::u16string_view UserName, bool Succeeded) {
  ChangeLoginFailures(Session, UserName, Succeeded ? TFailureChange::Succeeded : TFailureChange::Failed);
}
}  // namespace

int32_t LoginFailureCount(const TKVRLocalSessionManager& Session, std::u16string_view UserName) {
  return ChangeLoginFailures(Session, UserName, TFailureChange::Read);
}

// ---- Errors ----

void TKVRLocalSessionManager::RaiseLoginError(std::u16string_view Reason) {
  throw EKVRException(KVR_ERROR_LOGIN_FAILED, FormatString(SKVRErrorLoginFailed, Reason));
}

void TKVRLocalSessionManager::RaiseLoginRequired(std::u16string_view Text) {
  throw EKVRException(KVR_ERROR_LOGIN_REQUIRED, FormatString(SKVRErrorLoginRequired, Text));
}

void TKVRLocalSessionManager::RaiseAdministratorError(std::u16string_view Text) {
  throw EKVRException(KVR_ERROR_ADMIN_REQUIRED, FormatString(SKVRErrorAdminRequired, Text));
}

void TKVRLocalSessionManager::RaiseReadOnlyError(std::u16string_view Text) {
  throw EKVRException(KVR_ERROR_READ_ONLY,
                      FormatString(SKVRErrorReadOnly, FConfig->TypeName(), FConfig->Name(), Text));
}

void TKVRLocalSessionManager::RaisePrivilegeError(std::u16string_view Text) {
  throw EKVRException(KVR_ERROR_PRIVILEGES, FormatString(SKVRErrorPrivileges, Text));
}

// ---- Checks ----

void TKVRLocalSessionManager::CheckLoggedIn(std::u16string_view Text) {
  if (!GetLoggedIn()) RaiseLoginRequired(Text);
}

void TKVRLocalSessionManager::RefreshConfiguration() {
  if (!FInitialized || FConfigManager == nullptr) return;
  FConfigManager->Refresh();
}

void TKVRLocalSessionManager::CheckAdministrator(std::u16string_view Text) {
  RefreshConfiguration();
  if (FCurrentUser == nullptr || !FConfig->IsAdministrator(FCurrentUser)) RaiseAdministratorError(Text);
}

void TKVRLocalSessionManager::CheckConfigWritable(std::u16string_view Text) {
  CheckInitialized(Text);
  if (FConfig->ReadOnly()) RaiseReadOnlyError(Text);
}

void TKVRLocalSessionManager::CheckInitialized(std::u16string_view Text) {
  if (!FInitialized)
    throw EKVRException(KVR_ERROR_MUST_BE_OPEN, FormatString(SKVRErrorMustBeOpen, u"session", Name(), Text));
}

void TKVRLocalSessionManager::CheckPrivilege(TKVRPrivilegedConfigObject* Object, int32_t Privilege,
                                             std::u16string_view Text) {
  if (FCurrentUser == nullptr || !Object->CheckPrivilege(FCurrentUser, Privilege)) RaisePrivilegeError(Text);
}

void TKVRLocalSessionManager::CheckOwnerOrAdministrator(TKVRPrivilegedConfigObject& Object,
                                                        std::u16string_view Text) {
  if (FCurrentUser == nullptr) RaisePrivilegeError(Text);
  if (IsAdministrator(FCurrentUser) || SameTextNoLocale(Object.OwnerName(), FCurrentUser->Name())) return;
  RaisePrivilegeError(Text);
}

// ---- Identity ----

std::u16string TKVRLocalSessionManager::GetCurrentUserName() {
  if (FNumCurrentUsers > 0) {
    const TKVRUser* Bottom = FCurrentUsers[0];
    return Bottom ? Bottom->Name() : std::u16string();
  }
  return GetEffectiveUserName();
}

std::u16string TKVRLocalSessionManager::GetEffectiveUserName() const {
  return FCurrentUser ? FCurrentUser->Name() : std::u16string();
}

bool TKVRLocalSessionManager::EffectiveUserNameIs(std::u16string_view Name) const {
  // A user's name is its stored one (TKVRUser is final and keeps GetName's default). Asked at every
  // step of a cursor over an information table: the bytes are compared at once.
  if (!FCurrentUser) return Name.empty();
  const std::u16string& Stored = FCurrentUser->StoredName();
  return Stored.size() == Name.size() &&
         std::memcmp(Stored.data(), Name.data(), Name.size() * sizeof(char16_t)) == 0;
}

void TKVRLocalSessionManager::RefreshCurrentUserName() { FCurrentUserName = GetCurrentUserName(); }

void TKVRLocalSessionManager::PushCurrentUser() {
  if (FNumCurrentUsers >= KVRMaxCallDepth)
    throw EKVRException(KVR_ERROR_MAXIMUM_REACHED, FormatString(SKVRErrorMaximumReached, u"nested routine or trigger call",
                                                                IntegerToStr(KVRMaxCallDepth)));
  ++FNumCurrentUsers;
  if (static_cast<int32_t>(FCurrentUsers.size()) < FNumCurrentUsers) FCurrentUsers.resize(FNumCurrentUsers);
  FCurrentUsers[FNumCurrentUsers - 1] = FCurrentUser;
  RefreshCurrentUserName();
}

void TKVRLocalSessionManager::PopCurrentUser() {
  if (FNumCurrentUsers == 0) return;
  FCurrentUser = FCurrentUsers[FNumCurrentUsers - 1];
  --FNumCurrentUsers;
  RefreshCurrentUserName();
}

void TKVRLocalSessionManager::SetCurrentUser(TKVRUser* User) {
  FCurrentUser = User;
  RefreshCurrentUserName();
}

TKVRUser* TKVRLocalSessionManager::GetCallingUser() const {
  return FNumCurrentUsers > 0 ? FCurrentUsers[FNumCurrentUsers - 1] : nullptr;
}

bool TKVRLocalSessionManager::IsSystemUser(TKVRUser* User) const {
  if (User == nullptr) User = FCurrentUser;
  return User != nullptr && FConfig != nullptr && User == FConfig->SystemUser();
}

bool TKVRLocalSessionManager::IsAdministrator(TKVRUser* User) const {
  if (User == nullptr) User = FCurrentUser;
  return User != nullptr && FConfig != nullptr && FConfig->IsAdministrator(User);
}

// ---- Log-in and log-out ----

void TKVRLocalSessionManager::CompleteLogin(TKVRUser* User) {
  // The user becomes current only with its lock held, and the lock never outlives a failure.
  FLockManager->LockObject(User, ltShared, -1);
  try {
    FCurrentUser = User;
    FCurrentUserID = User->ID();
    FCurrentUserName = User->Name();
    LogEvent(lcInformation, KVRFunctionLogin, 0, u"");
  } catch (...) {
    FCurrentUser = nullptr;
    try {
      FLockManager->UnlockObject(User, ltShared);
    } catch (...) {
      // The log-in's own failure is the one reported.
    }
    throw;
  }
}

void TKVRLocalSessionManager::Login(std::u16string_view UserName, std::u16string_view Password) {
  CheckInitialized(SKVRLoginOperation);
  // The name last tried, which the failure's event records as its user.
  std::u16string Attempted(UserName);
  try {
    FConfigManager->BeginRead();
    try {
      std::u16string Name(UserName);
      std::u16string Word(Password);
      bool Present = !Name.empty() && !Word.empty();
      bool Continue = true;
      int32_t Attempts = 0;
      while (FCurrentUser == nullptr) {
        if (!Present) Present = DoLogin(Name, Word, Continue);
        if (!Present) RaiseLoginError(SKVRLoginIncorrect);
        if (!Continue) RaiseLoginError(SKVRLoginAborted);
        Attempted = Name;
        if (const int64_t Wait = WaitAfterFailures(*this, Name); Wait > 0) {
          // Nobody else's update of the configuration waits for this one.
          FConfigManager->EndRead();
          std::this_thread::sleep_for(std::chrono::milliseconds(Wait));
          FConfigManager->BeginRead();
        }
        auto* User = static_cast<TKVRUser*>(FConfig->Users().FindByName(Name, false));
        // A name nobody can log in as costs the same work as a wrong password.
        const bool Checked = User != nullptr && !User->Disabled() && User != FConfig->SystemUser();
        if (!Checked) SpendPasswordWork(Word);
        if (Checked && User->Login(Word)) {
          CountLoginResult(*this, Name, true);
          CompleteLogin(User);
        } else {
          CountLoginResult(*this, Name, false);
          FCurrentUserID = 0;
          FCurrentUserName.clear();
          Name.clear();
          Word.clear();
          Present = false;
          if (++Attempts >= MaxLoginAttempts) RaiseLoginError(SKVRLoginAttemptsExceeded);
        }
      }
    } catch (...) {
      FConfigManager->EndRead();
      throw;
    }
    FConfigManager->EndRead();
  } catch (const std::exception& E) {
    if (FCurrentUser == nullptr) {
      FCurrentUserName = Attempted;
      LogException(E, KVRFunctionLogin);
      FCurrentUserName.clear();
    } else {
      LogException(E, KVRFunctionLogin);
    }
    throw;
  }
}

void TKVRLocalSessionManager::Logout() {
  if (FCurrentUser == nullptr) return;
  try {
    FLockManager->UnlockObject(FCurrentUser, ltShared);
    // Logged out once the lock is gone, whatever becomes of the event.
    FCurrentUser = nullptr;
    LogEvent(lcInformation, KVRFunctionLogout, 0, u"");
  } catch (const std::exception& E) {
    LogException(E, KVRFunctionLogout);
    throw;
  }
}

}  // namespace kvr
