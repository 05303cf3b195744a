// Log-in, log-out, the stack of effective users and the rights checks of a local session.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrpassword.h"
#include "engine/catalog/kvrprivilege.h"
#include "engine/local/session/kvrsession.h"

namespace kvr {

namespace {
constexpr const char16_t* SKVRLoginAborted = u"Login aborted";
constexpr const char16_t* SKVRLoginAttemptsExceeded = u"The maximum number of login attempts has been exceeded";
constexpr int32_t MaxLoginAttempts = 3;
constexpr const char16_t* SKVRLoginOperation = u"LOGIN";

// Failed log-ins in a row per user name (upper case, trailing blanks cut), for every session of
// the process.
struct TLoginFailures {
  std::mutex Lock;
  std::unordered_map<std::u16string, int32_t> Counts;
};
TLoginFailures& LoginFailures() {
  static TLoginFailures Failures;
  return Failures;
}

std::u16string FailureKey(std::u16string_view UserName) {
  size_t End = UserName.size();
  while (End > 0 && UserName[End - 1] == u' ') --End;
  return UpperCaseStr(UserName.substr(0, End));
}

// The wait before a try for a name that failed KVRFreeLoginFailures times in a row: one more delay
// for each failure past them, up to KVRMaxLoginFailureDelay milliseconds.
int64_t WaitAfterFailures(std::u16string_view UserName) {
  const int32_t Failed = LoginFailureCount(UserName);
  if (Failed < KVRFreeLoginFailures) return 0;
  return std::min<int64_t>(int64_t{Failed - KVRFreeLoginFailures + 1} * LoginFailureDelay(), KVRMaxLoginFailureDelay);
}

void CountLoginResult(std::u16string_view UserName, bool Succeeded) {
  TLoginFailures& Failures = LoginFailures();
  const std::lock_guard<std::mutex> Guard(Failures.Lock);
  if (Succeeded) {
    Failures.Counts.erase(FailureKey(UserName));
    return;
  }
  // A flood of made-up names must not grow the table without end: it starts again.
  if (Failures.Counts.size() >= 65536) Failures.Counts.clear();
  ++Failures.Counts[FailureKey(UserName)];
}
}  // namespace

int32_t LoginFailureCount(std::u16string_view UserName) {
  TLoginFailures& Failures = LoginFailures();
  const std::lock_guard<std::mutex> Guard(Failures.Lock);
  const auto Found = Failures.Counts.find(FailureKey(UserName));
  return Found == Failures.Counts.end() ? 0 : Found->second;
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
        if (const int64_t Wait = WaitAfterFailures(Name); Wait > 0) {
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
          CountLoginResult(Name, true);
          CompleteLogin(User);
        } else {
          CountLoginResult(Name, false);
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
