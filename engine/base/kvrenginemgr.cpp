/*
 * Holds the engine-wide state: settings, the session table, the log of slow statements, the file
 * managers and the time stamp sequence. Apart from the two statement log limits, the setters
 * refuse a new value while the engine is open, so the file managers work under fixed settings from
 * Open to Close. Open initializes the file managers; Close frees the sessions and then resets
 * those managers. Sessions enter and leave their table under the engine's write lock, while
 * lookups hold its read lock, try a session's own lock without waiting, and retry until a timeout.
 * The statement log and the time stamps are guarded by separate locks.
 */
#include "engine/base/kvrenginemgr.h"

#include <algorithm>
#include <limits>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "platform/os/oscodepage.h"

namespace kvr {

namespace {

constexpr const char16_t* SKVRModifyEngine = u"MODIFY ENGINE";
constexpr int32_t MinimumLogFileSize = 262144;
constexpr int32_t SessionTableSize = 4098;
// The statement list grows by this many slots at a time.
constexpr size_t LoggedStatementsBlock = 128;

}  // namespace

// ---- Buffered file settings ----

TKVRBufferedFileIOSetting::TKVRBufferedFileIOSetting(std::u16string_view AFileName, int32_t AFileBufferBlockSize,
                                                     int32_t AMaximumFileBufferSize, int32_t AFileBufferFlushAge,
                                                     bool AFileBufferFlushDisk) {
  Update(AFileName, AFileBufferBlockSize, AMaximumFileBufferSize, AFileBufferFlushAge, AFileBufferFlushDisk);
}

// Stores the numbers in the units given; the engine's buffered file manager converts them when it
// reads them (block size times 1024, maximum size times 1048576).
void TKVRBufferedFileIOSetting::Update(std::u16string_view AFileName, int32_t AFileBufferBlockSize,
                                       int32_t AMaximumFileBufferSize, int32_t AFileBufferFlushAge,
                                       bool AFileBufferFlushDisk) {
  FFileName = AFileName;
  FFileBufferBlockSize = AFileBufferBlockSize;
  FMaximumFileBufferSize = AMaximumFileBufferSize;
  FFileBufferFlushAge = AFileBufferFlushAge;
  FFileBufferFlushDisk = AFileBufferFlushDisk;
}

void TKVRBufferedFileIOSetting::Assign(const TKVRBufferedFileIOSetting& FromSetting) {
  Update(FromSetting.FFileName, FromSetting.FFileBufferBlockSize, FromSetting.FMaximumFileBufferSize,
         FromSetting.FFileBufferFlushAge, FromSetting.FFileBufferFlushDisk);
}

TKVRBufferedFileIOSetting* TKVRBufferedFileIOSettings::Find(std::u16string_view AFileName) const {
  // Searched from the last added to the first, so when several masks match a file, the latest one
  // wins: a general mask belongs first and its exceptions after it.
  for (auto It = FFileSettings.rbegin(); It != FFileSettings.rend(); ++It)
    if (MatchesMask(AFileName, (*It)->FileName(), 0, false)) return It->get();
  return nullptr;
}

void TKVRBufferedFileIOSettings::Add(std::u16string_view AFileName, int32_t AFileBufferBlockSize,
                                     int32_t AMaximumFileBufferSize, int32_t AFileBufferFlushAge,
                                     bool AFileBufferFlushDisk) {
  FSettings.CheckEngineClosed(SKVRModifyEngine);
  for (const auto& Setting : FFileSettings)
    if (SameTextNoLocale(Setting->FileName(), AFileName)) {
      // Changed in place rather than removed and added again, so a known mask keeps its rank in
      // Find's search order.
      Setting->Update(AFileName, AFileBufferBlockSize, AMaximumFileBufferSize, AFileBufferFlushAge,
                      AFileBufferFlushDisk);
      return;
    }
  FFileSettings.push_back(std::make_unique<TKVRBufferedFileIOSetting>(
      AFileName, AFileBufferBlockSize, AMaximumFileBufferSize, AFileBufferFlushAge, AFileBufferFlushDisk));
}

// Looks for the entry whose mask text equals AFileName, not for one whose mask would match it as
// Find does; false when there is none. The setting is freed, so a pointer from Find to it is dead
// afterwards.
bool TKVRBufferedFileIOSettings::Remove(std::u16string_view AFileName) {
  FSettings.CheckEngineClosed(SKVRModifyEngine);
  for (auto It = FFileSettings.begin(); It != FFileSettings.end(); ++It)
    if (SameTextNoLocale((*It)->FileName(), AFileName)) {
      FFileSettings.erase(It);
      return true;
    }
  return false;
}

void TKVRBufferedFileIOSettings::Clear() {
  FSettings.CheckEngineClosed(SKVRModifyEngine);
  FFileSettings.clear();
}

void TKVRBufferedFileIOSettings::Assign(const TKVRBufferedFileIOSettings& FromSettings) {
  FSettings.CheckEngineClosed(SKVRModifyEngine);
  // Self-assignment is tested after the engine check, so on an open engine even that raises.
  if (&FromSettings == this) return;
  // Drops surplus settings or appends null entries, which the loop then fills. Settings that
  // remain are overwritten in place, and the order, which decides precedence in Find, follows the
  // source.
  FFileSettings.resize(FromSettings.FFileSettings.size());
  for (size_t I = 0; I < FFileSettings.size(); ++I) {
    if (!FFileSettings[I]) FFileSettings[I] = std::make_unique<TKVRBufferedFileIOSetting>();
    FFileSettings[I]->Assign(*FromSettings.FFileSettings[I]);
  }
}

// ---- TKVREngineManagerSettings ----

TKVREngineManagerSettings::TKVREngineManagerSettings(TKVREngineManager& EngineManager)
    : FEngineManager(EngineManager),
      FBufferedFileIOSettings(std::make_unique<TKVRBufferedFileIOSettings>(*this)),
      FTempTablesPath(Environment().TempDirectory()) {
  // The digests are derived from the character set and the texts, and the setters refresh them
  // only on a change, so they have to be made once here.
  UpdateDigests();
}

void TKVREngineManagerSettings::RaiseEngineOpenError(std::u16string_view Operation) {
  throw EKVRException(KVR_ERROR_CANNOT_BE_OPEN, FormatString(SKVRErrorCannotBeOpen, u"Kestrel", u"engine", Operation));
}

// The gate in front of changes: it throws before the caller has written anything, so a refused
// change leaves the settings as they were.
void TKVREngineManagerSettings::CheckEngineClosed(std::u16string_view Operation) {
  if (FEngineManager.Opened()) RaiseEngineOpenError(Operation);
}

template <class T>
void TKVREngineManagerSettings::Change(T& Field, const T& Value) {
  // An equal value returns before the engine check, so applying the same configuration again to an
  // open engine does not raise.
  if (Field == Value) return;
  CheckEngineClosed(SKVRModifyEngine);
  Field = Value;
}

void TKVREngineManagerSettings::ChangeText(std::u16string& Field, std::u16string_view Value) {
  // A value that compares as the same text is dropped entirely: the spelling already stored stays,
  // and an open engine raises nothing.
  if (SameTextNoLocale(Field, Value)) return;
  CheckEngineClosed(SKVRModifyEngine);
  Field = Value;
}

// The same text gives its digest from ANSI bytes under csAnsi and from the Unicode string
// otherwise, so each stored digest is tied to the character set it was made under.
void TKVREngineManagerSettings::DigestText(TKVRDigest& Digest, std::u16string_view Text) const {
  if (FCharacterSet == csAnsi)
    Digest.SetAsAnsiString(UnicodeToAnsi(Text));
  else
    Digest.SetAsString(Text);
}

void TKVREngineManagerSettings::UpdateDigests() {
  DigestText(FSignatureDigest, FSignature);
  DigestText(FDefaultSignatureDigest, KVRDefaultSignature);
  DigestText(FEncryptionPasswordDigest, FEncryptionPassword);
  DigestText(FCommsEncryptionPasswordDigest, FCommsEncryptionPassword);
}

void TKVREngineManagerSettings::SetCharacterSet(int32_t Value) {
  if (Value == FCharacterSet) return;
  CheckEngineClosed(SKVRModifyEngine);
  FCharacterSet = Value;
  // The texts have not changed but their encoding has, so all four digests must be made again, or
  // they would no longer match those computed elsewhere under the new set. Any other value is
  // stored without touching the digests.
  if (Value == csAnsi || Value == csUnicode) UpdateDigests();
}

void TKVREngineManagerSettings::SetBufferedFileIO(bool Value) { Change(FBufferedFileIO, Value); }
void TKVREngineManagerSettings::SetBufferedFileIOFlushInterval(int32_t Value) {
  Change(FBufferedFileIOFlushInterval, Value);
}

void TKVREngineManagerSettings::SetSignature(std::u16string_view Value) {
  // Compared with SameStrNoLocale, not the SameTextNoLocale used for names and paths, because the
  // exact text feeds the digest.
  if (SameStrNoLocale(FSignature, Value)) return;
  CheckEngineClosed(SKVRModifyEngine);
  FSignature = Value;
  // Text and digest change together; ValidateSignature looks only at the digest, so a new
  // signature without this step would have no effect there.
  DigestText(FSignatureDigest, FSignature);
}

void TKVREngineManagerSettings::SetEncryptionPassword(std::u16string_view Value) {
  if (SameStrNoLocale(FEncryptionPassword, Value)) return;
  CheckEngineClosed(SKVRModifyEngine);
  FEncryptionPassword = Value;
  // Only this password's digest depends on the new text; the other three stay valid.
  DigestText(FEncryptionPasswordDigest, FEncryptionPassword);
}

void TKVREngineManagerSettings::SetCommsEncryptionPassword(std::u16string_view Value) {
  if (SameStrNoLocale(FCommsEncryptionPassword, Value)) return;
  CheckEngineClosed(SKVRModifyEngine);
  FCommsEncryptionPassword = Value;
  DigestText(FCommsEncryptionPasswordDigest, FCommsEncryptionPassword);
}

void TKVREngineManagerSettings::SetConfigMemory(bool Value) { Change(FConfigMemory, Value); }
void TKVREngineManagerSettings::SetConfigMemorySessionIsolation(bool Value) {
  Change(FConfigMemorySessionIsolation, Value);
}
void TKVREngineManagerSettings::SetConfigPath(std::u16string_view Value) { ChangeText(FConfigPath, Value); }
void TKVREngineManagerSettings::SetConfigName(std::u16string_view Value) { ChangeText(FConfigName, Value); }
void TKVREngineManagerSettings::SetConfigExtension(std::u16string_view Value) { ChangeText(FConfigExtension, Value); }
void TKVREngineManagerSettings::SetLockExtension(std::u16string_view Value) { ChangeText(FLockExtension, Value); }
void TKVREngineManagerSettings::SetLogExtension(std::u16string_view Value) { ChangeText(FLogExtension, Value); }

void TKVREngineManagerSettings::SetMaximumLogFileSize(int32_t Value) {
  // Raised to the minimum before the comparison: when the field already holds 262144, a request
  // for 1000 counts as no change and is accepted even on an open engine.
  Change(FMaximumLogFileSize, std::max(Value, MinimumLogFileSize));
}

void TKVREngineManagerSettings::SetLogCategories(TKVRLogCategories Value) { Change(FLogCategories, Value); }
void TKVREngineManagerSettings::SetCatalogName(std::u16string_view Value) { ChangeText(FCatalogName, Value); }
void TKVREngineManagerSettings::SetCatalogExtension(std::u16string_view Value) { ChangeText(FCatalogExtension, Value); }
void TKVREngineManagerSettings::SetRowExtension(std::u16string_view Value) { ChangeText(FRowExtension, Value); }
void TKVREngineManagerSettings::SetIndexExtension(std::u16string_view Value) { ChangeText(FIndexExtension, Value); }
void TKVREngineManagerSettings::SetBlobExtension(std::u16string_view Value) { ChangeText(FBlobExtension, Value); }
void TKVREngineManagerSettings::SetPublishExtension(std::u16string_view Value) { ChangeText(FPublishExtension, Value); }
void TKVREngineManagerSettings::SetCopyExtension(std::u16string_view Value) { ChangeText(FCopyExtension, Value); }
void TKVREngineManagerSettings::SetBackupExtension(std::u16string_view Value) { ChangeText(FBackupExtension, Value); }
void TKVREngineManagerSettings::SetUpdateExtension(std::u16string_view Value) { ChangeText(FUpdateExtension, Value); }
void TKVREngineManagerSettings::SetTempTablesPath(std::u16string_view Value) { ChangeText(FTempTablesPath, Value); }
void TKVREngineManagerSettings::SetShowPasswords(bool Value) { Change(FShowPasswords, Value); }
void TKVREngineManagerSettings::SetShowCatalogInfo(bool Value) { Change(FShowCatalogInfo, Value); }
void TKVREngineManagerSettings::SetCacheModuleLibraries(bool Value) { Change(FCacheModuleLibraries, Value); }

void TKVREngineManagerSettings::SetMinStatementExecutionTime(uint32_t Value) {
  // Zero is ignored. Handed on to Clear it would mean "drop everything" rather than a lower limit.
  if (Value == 0 || Value == FMinStatementExecutionTime) return;
  FMinStatementExecutionTime = Value;
  // This limit may change on a running engine, so the log is trimmed at once: entries quicker than
  // the new limit go and slower ones stay. On a closed engine only the field changes.
  if (FEngineManager.Opened()) FEngineManager.LoggedStatements().Clear(Value);
}

void TKVREngineManagerSettings::SetMaxLoggedStatements(int32_t Value) {
  // Values below 1 are ignored, so the log cannot be switched off through this setter.
  if (Value < 1 || Value == FMaxLoggedStatements) return;
  FMaxLoggedStatements = Value;
  if (FEngineManager.Opened()) FEngineManager.LoggedStatements().SetMaxCount(Value);
}

bool TKVREngineManagerSettings::ValidateSignature(const TKVRDigest& DigestToValidate) const {
  // The default digest equals the engine's own exactly when the engine keeps the default signature.
  return DigestToValidate.Compare(FSignatureDigest);
}

// Null and self are accepted and do nothing. The engine check comes before the first copy, so a
// refusal leaves no half-copied settings. A field added to the class must be added here too, or
// copies will silently keep their old value.
void TKVREngineManagerSettings::Assign(const TKVREngineManagerSettings* FromSettings) {
  if (FromSettings == nullptr || FromSettings == this) return;
  CheckEngineClosed(SKVRModifyEngine);
  const TKVREngineManagerSettings& F = *FromSettings;
  FCharacterSet = F.FCharacterSet;
  FBufferedFileIO = F.FBufferedFileIO;
  FBufferedFileIOSettings->Assign(*F.FBufferedFileIOSettings);
  FBufferedFileIOFlushInterval = F.FBufferedFileIOFlushInterval;
  FSignature = F.FSignature;
  // Digests are copied rather than computed again; they fit because the character set and the
  // texts they were made from are copied along with them.
  FSignatureDigest.Assign(F.FSignatureDigest);
  FDefaultSignatureDigest.Assign(F.FDefaultSignatureDigest);
  FEncryptionPassword = F.FEncryptionPassword;
  FEncryptionPasswordDigest.Assign(F.FEncryptionPasswordDigest);
  FCommsEncryptionPassword = F.FCommsEncryptionPassword;
  FCommsEncryptionPasswordDigest.Assign(F.FCommsEncryptionPasswordDigest);
  FConfigMemory = F.FConfigMemory;
  FConfigMemorySessionIsolation = F.FConfigMemorySessionIsolation;
  FConfigPath = F.FConfigPath;
  FConfigName = F.FConfigName;
  FConfigExtension = F.FConfigExtension;
  FLockExtension = F.FLockExtension;
  FLogExtension = F.FLogExtension;
  FMaximumLogFileSize = F.FMaximumLogFileSize;
  FLogCategories = F.FLogCategories;
  FCatalogName = F.FCatalogName;
  FCatalogExtension = F.FCatalogExtension;
  FRowExtension = F.FRowExtension;
  FIndexExtension = F.FIndexExtension;
  FBlobExtension = F.FBlobExtension;
  FPublishExtension = F.FPublishExtension;
  FCopyExtension = F.FCopyExtension;
  FBackupExtension = F.FBackupExtension;
  FUpdateExtension = F.FUpdateExtension;
  FTempTablesPath = F.FTempTablesPath;
  FShowPasswords = F.FShowPasswords;
  FShowCatalogInfo = F.FShowCatalogInfo;
  FCacheModuleLibraries = F.FCacheModuleLibraries;
  FStatementLogging = F.FStatementLogging;
  // Plain copies are enough for the log limits: the engine is closed here, and their setters pass
  // a value on to the log only when it is open.
  FMinStatementExecutionTime = F.FMinStatementExecutionTime;
  FMaxLoggedStatements = F.FMaxLoggedStatements;
}

// ---- TKVREngineBufferedOSFileManager ----

TKVRBufferedFileIOSetting* TKVREngineBufferedOSFileManager::Setting(std::u16string_view FileName) const {
  return FEngineManager.Settings().BufferedFileIOSettings().Find(FileName);
}

// A matching setting holds the block size in units of 1024 bytes: 8 gives 8192. The product is
// formed in 64 bits and capped, so 3,000,000 gives 2,147,483,647 instead of overflowing. Files
// without a setting get the base class's answer.
int32_t TKVREngineBufferedOSFileManager::GetFileBufferBlockSize(std::u16string_view FileName) {
  TKVRBufferedFileIOSetting* Found = Setting(FileName);
  if (Found == nullptr) return TKVRBufferedOSFileManager::GetFileBufferBlockSize(FileName);
  return static_cast<int32_t>(std::min<int64_t>(int64_t{Found->FileBufferBlockSize()} * 1024, INT32_MAX));
}

int64_t TKVREngineBufferedOSFileManager::GetMaximumFileBufferSize(std::u16string_view FileName) {
  TKVRBufferedFileIOSetting* Found = Setting(FileName);
  if (Found == nullptr) return TKVRBufferedOSFileManager::GetMaximumFileBufferSize(FileName);
  // Widened before multiplying, since the result may exceed 32 bits: 4096 gives 4,294,967,296.
  return int64_t{Found->MaximumFileBufferSize()} * 1048576;
}

int32_t TKVREngineBufferedOSFileManager::GetFileBufferFlushAge(std::u16string_view FileName) {
  TKVRBufferedFileIOSetting* Found = Setting(FileName);
  return Found != nullptr ? Found->FileBufferFlushAge() : TKVRBufferedOSFileManager::GetFileBufferFlushAge(FileName);
}

bool TKVREngineBufferedOSFileManager::GetFileBufferFlushDisk(std::u16string_view FileName) {
  TKVRBufferedFileIOSetting* Found = Setting(FileName);
  return Found != nullptr ? Found->FileBufferFlushDisk() : TKVRBufferedOSFileManager::GetFileBufferFlushDisk(FileName);
}

// One interval serves the whole manager, so it comes from the engine settings and not from a file
// mask.
int32_t TKVREngineBufferedOSFileManager::GetFlushInterval() {
  return FEngineManager.Settings().BufferedFileIOFlushInterval();
}

// ---- TKVRLoggedStatements ----

void TKVRLoggedStatements::SetMaxCount(int32_t Value) {
  FLock.EnterWrite(KVRInfiniteWait);
  // The list runs from slowest to quickest, so cutting its tail keeps the slowest: ten entries cut
  // to 4 leave the four slowest. The test for a negative Value must precede the cast, which would
  // turn it into a huge size, and a larger Value must not resize, as that would append null
  // entries.
  if (Value >= 0 && static_cast<size_t>(Value) < FStatements.size()) FStatements.resize(static_cast<size_t>(Value));
  FMaxCount = Value;
  FLock.LeaveWrite();
}

// Binary search in a list sorted by falling execution time; the caller must hold FLock. With 900,
// 500, 200 and a time of 300, the middle entry 500 is slower, so Position becomes 2; then 200 is
// quicker and Position stays 2, between 500 and 200. An empty list gives 0.
int32_t TKVRLoggedStatements::InsertPosition(uint32_t ExecutionTime) const {
  int32_t Low = 0;
  int32_t High = Count() - 1;
  int32_t Position = 0;
  while (Low <= High) {
    int32_t Middle = (Low + High) / 2;
    uint32_t Time = FStatements[static_cast<size_t>(Middle)]->FExecutionTime;
    if (Time < ExecutionTime) {
      High = Middle - 1;
      Position = Middle;
    } else if (Time == ExecutionTime) {
      // Among equal times any place keeps the order, so the first match found will do.
      return Middle;
    } else {
      Low = Middle + 1;
      Position = Middle + 1;
    }
  }
  return Position;
}

void TKVRLoggedStatements::Add(const TKVRStatementLogEntry& Entry) {
  FLock.EnterWrite(KVRInfiniteWait);
  // Leaves the lock on every way out: the early returns below and an exception from an allocation
  // or a string copy.
  struct TLeave {
    TKVRReadWriteLock& Lock;
    ~TLeave() { Lock.LeaveWrite(); }
  } Leave{FLock};
  // A maximum below 1 keeps nothing. It also ensures that a full list has at least one entry, so
  // back() below is valid.
  if (FMaxCount < 1) return;
  std::unique_ptr<TKVRLoggedStatement> Statement;
  if (Count() >= FMaxCount) {
    // The log keeps the slowest statements: a faster one than all it holds makes no room.
    if (Entry.ExecutionTime < FStatements.back()->FExecutionTime) return;
    // The quickest entry gives way and its object is reused for the new statement. An entry as
    // slow as the last one also replaces it, since only a strictly quicker one is turned away
    // above.
    Statement = std::move(FStatements.back());
    FStatements.pop_back();
  } else {
    Statement = std::make_unique<TKVRLoggedStatement>();
    // Reserving a whole block when the list is full spares a reallocation on each insert: the
    // first entry makes room for 128.
    if (FStatements.size() == FStatements.capacity()) FStatements.reserve(FStatements.size() + LoggedStatementsBlock);
  }
  // Each of these fields must be set, because a reused object still carries the values of the
  // statement it replaced.
  Statement->FDateTime = GetCurrentTimeStamp(false);
  Statement->FUserName = Entry.UserName;
  Statement->FProcessName = Entry.ProcessName;
  Statement->FSessionID = Entry.SessionID;
  Statement->FSessionName = Entry.SessionName;
  Statement->FSessionDescription = Entry.SessionDescription;
  Statement->FDatabaseName = Entry.DatabaseName;
  Statement->FSQL = Entry.SQL;
  Statement->FExecutionTime = Entry.ExecutionTime;
  Statement->FRowsAffected = Entry.RowsAffected;
  // The position is looked up only now, after a full list has lost its last entry, so that it fits
  // the list as it stands.
  FStatements.insert(FStatements.begin() + InsertPosition(Entry.ExecutionTime), std::move(Statement));
}

// Zero empties the log. Otherwise the sorted list is cut where a statement of MinExecutionTime
// would be inserted: 900, 500, 200 with 300 is cut at 2 and keeps 900 and 500.
void TKVRLoggedStatements::Clear(uint32_t MinExecutionTime) {
  FLock.EnterWrite(KVRInfiniteWait);
  if (MinExecutionTime == 0)
    FStatements.clear();
  else
    FStatements.resize(static_cast<size_t>(InsertPosition(MinExecutionTime)));
  FLock.LeaveWrite();
}

// ---- TKVREngineSessionManager ----

TKVREngineSessionManager::TKVREngineSessionManager(TKVREngineManager& EngineManagerToUse, bool AcquireLock)
    : FEngineManager(EngineManagerToUse) {
  TKVRReadWriteLock& EngineLock = FEngineManager.EngineLock();
  // Lookups take the read side of this lock, so none of them sees the table while an entry is
  // being added.
  EngineLock.EnterWrite(KVRInfiniteWait);
  try {
    FEngineManager.SessionManagers().AddObject(this, AcquireLock);
  } catch (...) {
    // A session that could not be locked must not stay in the table once its construction fails.
    if (Handle() != 0) FEngineManager.SessionManagers().RemoveObject(this, true);
    EngineLock.LeaveWrite();
    throw;
  }
  EngineLock.LeaveWrite();
}

TKVREngineSessionManager::~TKVREngineSessionManager() {
  TKVRReadWriteLock& EngineLock = FEngineManager.EngineLock();
  // Waits until running lookups have left the read lock, so the session cannot vanish between
  // their finding it and locking it.
  EngineLock.EnterWrite(KVRInfiniteWait);
  FEngineManager.SessionManagers().RemoveObject(this, FReleaseLockOnFree);
  EngineLock.LeaveWrite();
}

// Raises the session lock error when the lock is not obtained within WaitTimeout; TryLock reports
// the same outcome as false.
void TKVREngineSessionManager::Lock(uint32_t WaitTimeout) {
  if (!FEngineManager.SessionManagers().LockObject(this, WaitTimeout)) FEngineManager.RaiseSessionLockError(Handle());
}

bool TKVREngineSessionManager::TryLock(uint32_t WaitTimeout) {
  return FEngineManager.SessionManagers().LockObject(this, WaitTimeout);
}

void TKVREngineSessionManager::Unlock() { FEngineManager.SessionManagers().UnlockObject(this); }

// ---- TKVREngineManager ----

TKVREngineManager::TKVREngineManager()
    : FMemoryDatabaseFileManager(std::make_unique<TKVRMemoryFileManager>()),
      FMemoryFileManager(std::make_unique<TKVRMemoryFileManager>()),
      FSettings(std::make_unique<TKVREngineManagerSettings>(*this)),
      FSessionManagers(std::make_unique<TKVRHandleObjects>(SessionTableSize, true)),
      FTimeStamp(GetCurrentTimeStamp(false)),
      FLoggedStatements(std::make_unique<TKVRLoggedStatements>()) {}

TKVREngineManager::~TKVREngineManager() {
  try {
    // Does nothing for an engine that is not open, which is why the sessions are freed once more
    // below.
    Close();
  } catch (...) {
    // A destructor cannot pass the failure of a reset on; the managers are freed below anyway.
  }
  // Sessions of an engine never opened are still registered; they leave the table while it exists.
  FSessionManagers->FreeObjects();
  FLoggedStatements.reset();
  FSessionManagers.reset();
  FBufferedOSFileManager.reset();
  FOSFileManager.reset();
  FMemoryFileManager.reset();
  FMemoryDatabaseFileManager.reset();
  // Freed last because the file managers read their buffer settings through the engine's Settings.
  FSettings.reset();
}

std::unique_ptr<TKVRFileManager> TKVREngineManager::CreateOSFileManager() {
  return std::make_unique<TKVREngineOSFileManager>(*this);
}

std::unique_ptr<TKVRFileManager> TKVREngineManager::CreateBufferedOSFileManager() {
  return std::make_unique<TKVREngineBufferedOSFileManager>(*this);
}

TKVRFileManager& TKVREngineManager::OSFileManager() {
  // Made on first use; threads arriving together wait for a single creation. If the creation
  // throws, call_once stays unspent and the next call tries again.
  std::call_once(FOSFileManagerMade, [this] { FOSFileManager = CreateOSFileManager(); });
  return *FOSFileManager;
}

TKVRFileManager& TKVREngineManager::BufferedOSFileManager() {
  std::call_once(FBufferedOSFileManagerMade, [this] { FBufferedOSFileManager = CreateBufferedOSFileManager(); });
  return *FBufferedOSFileManager;
}

// BufferedFileIO cannot be changed while the engine is open, so the manager chosen here stays the
// same one from Open to Close.
TKVRFileManager& TKVREngineManager::DiskFileManager() {
  return FSettings->BufferedFileIO() ? BufferedOSFileManager() : OSFileManager();
}

void TKVREngineManager::Open() {
  if (FOpened) return;
  try {
    InitializeFileManagers();
  } catch (...) {
    try {
      // Undoes whatever part of the initialization succeeded. This also frees the sessions already
      // registered, so after a failed Open their pointers are dead.
      ResetFileManagers();
    } catch (...) {
      // The failure to open is the one the caller hears of.
    }
    throw;
  }
  // Set only once all managers are ready; until then the settings can still be changed and Close
  // does nothing.
  FOpened = true;
}

void TKVREngineManager::Close() {
  if (!FOpened) return;
  // The flag falls when this guard is destroyed, after the reset, even when the reset throws.
  // Until then the engine counts as open, so the settings stay fixed while the managers are being
  // reset.
  struct TClosed {
    bool& Opened;
    ~TClosed() { Opened = false; }
  } Closed{FOpened};
  ResetFileManagers();
}

void TKVREngineManager::InitializeFileManagers() {
  FMemoryDatabaseFileManager->Initialize();
  FMemoryFileManager->Initialize();
  // Initialized even with buffering on; the buffered manager comes in addition, not as a
  // replacement.
  OSFileManager().Initialize();
  if (FSettings->BufferedFileIO()) BufferedOSFileManager().Initialize();
}

void TKVREngineManager::ResetFileManagers() {
  // The sessions take themselves out of the table under the engine lock, so it is not held here.
  FSessionManagers->FreeObjects();
  // The managers are reset in the reverse of the order in which InitializeFileManagers starts
  // them. An accessor may create its manager here if the start failed before reaching it.
  if (FSettings->BufferedFileIO()) BufferedOSFileManager().Reset();
  OSFileManager().Reset();
  FMemoryFileManager->Reset();
  FMemoryDatabaseFileManager->Reset();
}

TKVRFileManager& TKVREngineManager::GetConfigFileManager(bool InMemory) {
  if (InMemory) return *FMemoryFileManager;
  return DiskFileManager();
}

// InMemory is tested first, so an in-memory database uses the memory database manager whatever its
// name. Otherwise the two reserved names live in the other memory manager, apart from user
// databases, and the rest go to disk.
TKVRFileManager& TKVREngineManager::GetFileManagerForDatabase(bool InMemory, std::u16string_view DatabaseName) {
  if (InMemory) return *FMemoryDatabaseFileManager;
  if (SameTextNoLocale(DatabaseName, u"Configuration") || SameTextNoLocale(DatabaseName, u"__Cursor__Cache"))
    return *FMemoryFileManager;
  return DiskFileManager();
}

void TKVREngineManager::GetAllBufferedFileIOStatistics(TKVRIOStatisticsArray& Statistics) {
  // With BufferedFileIO off this asks the plain OS file manager, as that is then the disk manager.
  DiskFileManager().GetAllFileIOStatistics(Statistics);
}

void TKVREngineManager::GetBufferedFileIOStatistics(std::u16string_view Mask, TKVRIOStatistics& Statistics) {
  DiskFileManager().GetFileIOStatistics(Mask, Statistics);
}

// The answer holds only for the moment of the call: once the read lock is left, the session may be
// freed.
bool TKVREngineManager::SessionManagerExists(int32_t Handle) {
  FEngineLock.EnterRead(KVRInfiniteWait);
  bool Result = FSessionManagers->ObjectExists(Handle);
  FEngineLock.LeaveRead();
  return Result;
}

bool TKVREngineManager::IdentityMatches(TKVREngineSessionManager& Session, const TKVRSessionSearch& Search,
                                        bool Locked) {
  // The unique ID is made at creation and never changes, so it may be read without holding the
  // session; a bare handle never identifies another client's session.
  if (Search.SessionUniqueID.empty() || Search.SessionUniqueID != Session.UniqueID()) return false;
  // With a process name given, the name, process and thread must agree as well. These are read
  // only while the session is locked, so such a search never matches with Locked false.
  if (Search.SessionProcessName.empty()) return true;
  return Locked && SameTextNoLocale(Session.ProcessName(), Search.SessionProcessName) &&
         SameTextNoLocale(Session.Name(), Search.SessionName) && Session.ThreadID() == Search.SessionThreadID;
}

// True with the session when the handle exists and the identity matches; with AcquireLock it comes
// back locked and the caller must unlock it. An unknown handle or a wrong identity gives false at
// once, while a busy session is tried again until WaitTimeout and then raises.
bool TKVREngineManager::FindSessionManager(int32_t Handle, TKVREngineSessionManager*& SessionManager,
                                           const TKVRSessionSearch& Search) {
  SessionManager = nullptr;
  const uint32_t Start = Environment().TickCount();
  for (;;) {
    FEngineLock.EnterRead(KVRInfiniteWait);
    // Null both for a free handle and for an object of another type.
    auto* Session = dynamic_cast<TKVREngineSessionManager*>(FSessionManagers->FindObject(Handle));
    if (Session == nullptr) {
      FEngineLock.LeaveRead();
      return false;
    }
    if (!Search.AcquireLock) {
      bool Matches = IdentityMatches(*Session, Search, false);
      FEngineLock.LeaveRead();
      if (Matches) SessionManager = Session;
      return Matches;
    }
    // Tried without waiting, because the engine's read lock is held: waiting here would hold up
    // each session that needs the write lock to be created or freed.
    if (FSessionManagers->LockObject(Session, 0)) {
      if (Session->InProgressUpdate()) {
        // A session in the middle of a progress update counts as busy although its lock was
        // obtained; it is given back and tried again later.
        FSessionManagers->UnlockObject(Session);
      } else {
        bool Matches = IdentityMatches(*Session, Search, true);
        // The lock was taken only to check the identity, so a session that does not match must be
        // released before leaving.
        if (!Matches) FSessionManagers->UnlockObject(Session);
        FEngineLock.LeaveRead();
        if (Matches) SessionManager = Session;
        return Matches;
      }
    } else if (Search.CancelSessionProgress && IdentityMatches(*Session, Search, false)) {
      // Asks the busy session to stop so that a later try can get its lock. That lock is not held
      // here, so the identity is checked with Locked false.
      Session->CancelProgress();
    }
    // Both busy cases arrive here still holding the read lock. It is left before yielding, so the
    // session can be freed meanwhile, and the next round looks the handle up afresh.
    FEngineLock.LeaveRead();
    Environment().YieldThread();
    // Checked after a try, so a WaitTimeout of 0 still makes one attempt and raises if the session
    // is busy.
    if (Environment().CalcElapsedTime(Start, Environment().TickCount()) >= Search.WaitTimeout)
      RaiseSessionLockError(Handle);
  }
}

// Steps through the listed sessions: the caller passes the last Handle back in to get the next
// one, until false. Handle moves only when a session is returned or skipped, so a busy one is
// tried again from the same place.
bool TKVREngineManager::NextSessionManager(int32_t& Handle, TKVREngineSessionManager*& SessionManager,
                                           int32_t CurHandle, bool AcquireLock, uint32_t WaitTimeout) {
  SessionManager = nullptr;
  const uint32_t Start = Environment().TickCount();
  for (;;) {
    FEngineLock.EnterRead(KVRInfiniteWait);
    // Works on a copy, so that a failed lock attempt leaves Handle where it was.
    int32_t Next = Handle;
    TKVRHandleObject* Object = nullptr;
    if (!FSessionManagers->NextObject(Next, Object)) {
      FEngineLock.LeaveRead();
      return false;
    }
    auto* Session = dynamic_cast<TKVREngineSessionManager*>(Object);
    if (Session == nullptr || !Session->IsListedSession()) {
      // Moves past an entry that is not a listed session; without this the loop would find the
      // same entry forever.
      Handle = Next;
      FEngineLock.LeaveRead();
      continue;
    }
    // The session at CurHandle is returned without a lock attempt even with AcquireLock, so a
    // caller that unlocks what it receives must leave that one out.
    if (!AcquireLock || Next == CurHandle || FSessionManagers->LockObject(Session, 0)) {
      FEngineLock.LeaveRead();
      Handle = Next;
      SessionManager = Session;
      return true;
    }
    FEngineLock.LeaveRead();
    Environment().YieldThread();
    if (Environment().CalcElapsedTime(Start, Environment().TickCount()) >= WaitTimeout) RaiseSessionLockError(Next);
  }
}

void TKVREngineManager::RaiseSessionLockError(int32_t Handle) {
  throw EKVRException(KVR_ERROR_SESSION_MANAGER_LOCK, FormatString(SKVRErrorSessionManagerLock, Handle));
}

// Only ever raises the last stamp: a lower Value is ignored, so the stamps that follow cannot fall
// back to ones already given out.
void TKVREngineManager::SetTimeStamp(int64_t Value) {
  TKVRCriticalSectionLock Guard(FTimeStampSection);
  if (Value > FTimeStamp) FTimeStamp = Value;
}

// Gives strictly rising stamps even when the local clock stands still or is set back, as at the
// end of summer time. After 1000, a clock at 1500 gives 1500; a clock at 1500 again gives 1501,
// and one at 1400 gives 1502.
int64_t TKVREngineManager::GetNextTimeStamp() {
  TKVRCriticalSectionLock Guard(FTimeStampSection);
  int64_t Now = GetCurrentTimeStamp(false);
  if (Now > FTimeStamp) {
    FTimeStamp = Now;
  } else {
    // A stamp read from a damaged file can sit at the limit; stamps must still never repeat.
    if (FTimeStamp == std::numeric_limits<int64_t>::max()) throw ERangeError();
    ++FTimeStamp;
  }
  return FTimeStamp;
}

}  // namespace kvr
