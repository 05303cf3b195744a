// The engine component and the one engine instance of the process behind it. Every TKVREngine reads
// and writes the same TKVREngineInstance, made by the first engine component and freed with the
// last: it keeps the engine settings, owns the engine manager (a database server's for etServer) and
// copies the settings into it when the engine starts, turns the server's notifications into events,
// and keeps the registry of session components.
// Threads: settings, start and stop are done by one thread at a time; the session registry is
// guarded by its own recursive lock and may be used from any thread; the server events run on the
// server's threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/components/kvrcompliterals.h"
#include "engine/components/kvrserverevents.h"
#include "platform/component/cmpcomponent.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlpersistent.h"
#include "platform/rtl/rtlstrings.h"

namespace kvr {

class TKVREngine;
class TKVRServerEngineManager;

enum TKVREngineType : uint8_t { etClient, etServer };
// csAnsi or csUnicode (engine/base/kvrcommon.h).
using TKVRCharacterSet = int32_t;

inline constexpr std::u16string_view KVREngineVersion = u"2.38 Build 2";
inline constexpr std::u16string_view SKVREngineStarted = u"Cannot perform this operation when the engine has been started";
inline constexpr std::u16string_view SKVREngineNotStarted =
    u"Cannot perform this operation when the engine has not been started";
inline constexpr std::u16string_view SKVRInvalidSessionName = u"Session name '%s' is not valid";
inline constexpr std::u16string_view SKVRInvalidBufferedFileIOSettings =
    u"Invalid engine file IO buffer settings found: \"%s\"";

// Text with its trailing blanks cut: the comparison form of signatures, passwords and names.
std::u16string_view WithoutTrailingBlanks(std::u16string_view Text);
// The extension rule of the settings: Value with a leading '.' added when it has none; Value must
// not be empty (an empty extension is ignored by the setters).
std::u16string SettingExtension(std::u16string_view Value);

// Borrowed pointers in the order they were added, guarded by a recursive lock that the holder may
// also take for state of its own: the engine's session registry and a session's database list. Any
// thread; Each and Match run under the lock.
template <class T>
class TKVRLockedList {
 public:
  std::recursive_mutex& Lock() const { return FLock; }
  void Add(T* Item) {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    FItems.push_back(Item);
  }
  // Removes the first entry that is Item; nothing when there is none.
  void Remove(T* Item) {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    auto It = std::find(FItems.begin(), FItems.end(), Item);
    if (It != FItems.end()) FItems.erase(It);
  }
  int32_t Count() const {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    return static_cast<int32_t>(FItems.size());
  }
  // ERangeError outside 0 to Count() - 1.
  T* Items(int32_t Index) const {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    if (Index < 0 || static_cast<size_t>(Index) >= FItems.size()) throw ERangeError();
    return FItems[static_cast<size_t>(Index)];
  }
  // nullptr when empty.
  T* Last() const {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    return FItems.empty() ? nullptr : FItems.back();
  }
  // First to last.
  template <class F>
  void ForEach(F&& Each) const {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    for (T* Item : FItems) Each(Item);
  }
  // Last to first; entries that Each removes (itself or others) are skipped.
  template <class F>
  void ForEachLastFirst(F&& Each) {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    for (size_t I = FItems.size(); I-- > 0;)
      if (I < FItems.size()) Each(FItems[I]);
  }
  // The first entry Match accepts; nullptr when none.
  template <class F>
  T* Find(F&& Match) const {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    for (T* Item : FItems)
      if (Match(Item)) return Item;
    return nullptr;
  }

 private:
  mutable std::recursive_mutex FLock;
  std::vector<T*> FItems;
};

// What the engine needs of a session component it keeps in its registry. A session registers
// itself (AddSession) and leaves the registry in its destructor (RemoveSession).
class TKVRRegisteredSession {
 public:
  virtual ~TKVRRegisteredSession() = default;
  virtual const std::u16string& SessionName() const = 0;
  // Disconnects the session; called while the engine stops.
  virtual void CloseSession() = 0;
};

// An engine event: the handler and the engine component through which it was last assigned.
struct TKVREngineEvent {
  TNotifyEvent Handler;
  TKVREngine* Sender = nullptr;
};

// The engine settings and state of the process. A setter given a value equal to the current one does
// nothing; another value while started raises EDatabaseError SKVREngineStarted and keeps the value.
// Extensions: an empty value is ignored, any other gets a leading '.'. Minimums apply last.
// The signature and passwords compare exactly with trailing blanks ignored and never appear in a
// message.
class TKVREngineInstance {
 public:
  // Stopped, a client engine manager, the defaults, TempTablesPath the system's temporary folder.
  TKVREngineInstance();
  // Stops the engine, frees every session still registered (last first), then the manager.
  ~TKVREngineInstance();
  TKVREngineInstance(const TKVREngineInstance&) = delete;
  TKVREngineInstance& operator=(const TKVREngineInstance&) = delete;

  TKVREngineManager& Handle() { return *FHandle; }
  bool Active() const { return FHandle->Opened(); }
  // Starts or stops the engine; nothing when already in that state.
  void SetActive(bool Value);

  TKVREngineType EngineType() const { return FEngineType; }
  // A change frees the engine manager and makes one for the new type; settings stay.
  void SetEngineType(TKVREngineType Value);

  bool UseLocalSessionEngineSettings() const { return FUseLocalSessionEngineSettings; }
  void SetUseLocalSessionEngineSettings(bool Value);
  const std::u16string& Signature() const { return FSignature; }
  void SetSignature(std::u16string_view Value);
  const std::u16string& EncryptionPassword() const { return FEncryptionPassword; }
  void SetEncryptionPassword(std::u16string_view Value);
  bool BufferedFileIO() const { return FBufferedFileIO; }
  void SetBufferedFileIO(bool Value);
  int32_t BufferedFileIOFlushInterval() const { return FBufferedFileIOFlushInterval; }
  void SetBufferedFileIOFlushInterval(int32_t Value);
  int32_t CharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(int32_t Value);
  bool ConfigMemory() const { return FConfigMemory; }
  void SetConfigMemory(bool Value);
  const std::u16string& ConfigPath() const { return FConfigPath; }
  void SetConfigPath(std::u16string_view Value);
  const std::u16string& ConfigName() const { return FConfigName; }
  void SetConfigName(std::u16string_view Value);
  const std::u16string& ConfigExtension() const { return FConfigExtension; }
  void SetConfigExtension(std::u16string_view Value);
  const std::u16string& LockExtension() const { return FLockExtension; }
  void SetLockExtension(std::u16string_view Value);
  const std::u16string& LogExtension() const { return FLogExtension; }
  void SetLogExtension(std::u16string_view Value);
  int32_t MaxLogFileSize() const { return FMaxLogFileSize; }
  void SetMaxLogFileSize(int32_t Value);
  TKVRLogCategories LogCategories() const { return FLogCategories; }
  void SetLogCategories(TKVRLogCategories Value);
  const std::u16string& CatalogName() const { return FCatalogName; }
  void SetCatalogName(std::u16string_view Value);
  const std::u16string& CatalogExtension() const { return FCatalogExtension; }
  void SetCatalogExtension(std::u16string_view Value);
  const std::u16string& BackupExtension() const { return FBackupExtension; }
  void SetBackupExtension(std::u16string_view Value);
  const std::u16string& UpdateExtension() const { return FUpdateExtension; }
  void SetUpdateExtension(std::u16string_view Value);
  const std::u16string& TableExtension() const { return FTableExtension; }
  void SetTableExtension(std::u16string_view Value);
  const std::u16string& TableIndexExtension() const { return FTableIndexExtension; }
  void SetTableIndexExtension(std::u16string_view Value);
  const std::u16string& TableBlobExtension() const { return FTableBlobExtension; }
  void SetTableBlobExtension(std::u16string_view Value);
  const std::u16string& TablePublishExtension() const { return FTablePublishExtension; }
  void SetTablePublishExtension(std::u16string_view Value);
  const std::u16string& TempTablesPath() const { return FTempTablesPath; }
  void SetTempTablesPath(std::u16string_view Value);
  bool ShowUserPasswords() const { return FShowUserPasswords; }
  void SetShowUserPasswords(bool Value);
  bool ShowDatabaseCatalogInfo() const { return FShowDatabaseCatalogInfo; }
  void SetShowDatabaseCatalogInfo(bool Value);
  bool CacheModules() const { return FCacheModules; }
  void SetCacheModules(bool Value);
  const std::u16string& ServerName() const { return FServerName; }
  void SetServerName(std::u16string_view Value);
  const std::u16string& ServerDescription() const { return FServerDescription; }
  void SetServerDescription(std::u16string_view Value);
  const std::u16string& ServerAddress() const { return FServerAddress; }
  void SetServerAddress(std::u16string_view Value);
  int32_t ServerPort() const { return FServerPort; }
  void SetServerPort(int32_t Value);
  int32_t ServerThreadCacheSize() const { return FServerThreadCacheSize; }
  void SetServerThreadCacheSize(int32_t Value);
  const std::u16string& ServerEncryptionPassword() const { return FServerEncryptionPassword; }
  void SetServerEncryptionPassword(std::u16string_view Value);
  bool ServerEncryptedOnly() const { return FServerEncryptedOnly; }
  void SetServerEncryptedOnly(bool Value);
  int32_t ServerSessionTimeout() const { return FServerSessionTimeout; }
  void SetServerSessionTimeout(int32_t Value);
  int32_t ServerDeadSessionInterval() const { return FServerDeadSessionInterval; }
  void SetServerDeadSessionInterval(int32_t Value);
  int32_t ServerDeadSessionExpiration() const { return FServerDeadSessionExpiration; }
  void SetServerDeadSessionExpiration(int32_t Value);
  int32_t ServerMaxDeadSessions() const { return FServerMaxDeadSessions; }
  void SetServerMaxDeadSessions(int32_t Value);
  bool ServerRunJobs() const { return FServerRunJobs; }
  void SetServerRunJobs(bool Value);
  const std::u16string& ServerJobCategory() const { return FServerJobCategory; }
  void SetServerJobCategory(std::u16string_view Value);
  int32_t ServerJobRetries() const { return FServerJobRetries; }
  void SetServerJobRetries(int32_t Value);
  // Copied at any time; read at the next start.
  const TStrings& BufferedFileIOSettings() const { return FBufferedFileIOSettings; }
  void SetBufferedFileIOSettings(const TStrings& Value);
  // Copied on every set (the started rule applies).
  const TStrings& ServerAuthorizedAddresses() const { return FServerAuthorizedAddresses; }
  void SetServerAuthorizedAddresses(const TStrings& Value);
  const TStrings& ServerBlockedAddresses() const { return FServerBlockedAddresses; }
  void SetServerBlockedAddresses(const TStrings& Value);
  // Stored on a server engine at any time; a client engine ignores it.
  bool ServerTrace() const { return FServerTrace; }
  void SetServerTrace(bool Value);
  bool StoreActive() const { return FStoreActive; }
  void SetStoreActive(bool Value) { FStoreActive = Value; }

  TKVREngineEvent BeforeStart, AfterStart, BeforeStop, AfterStop;
  TKVRServerEventSlot<TKVRServerSessionEvent> OnServerSessionEvent;
  TKVRServerEventSlot<TKVRServerSessionLoginEvent> OnServerSessionLogin;
  TKVRServerEventSlot<TKVRServerProcedureEvent> OnServerProcedure;
  TKVRServerEventSlot<TKVRServerTraceEvent> OnServerTrace;
  // The server engine manager of an etServer engine; nullptr for a client engine.
  TKVRServerEngineManager* ServerManager() const;

  // ---- Session registry (under the registry lock) ----
  void AddSession(TKVRRegisteredSession* Session);
  // Removes the first entry that is Session; an unknown session changes nothing.
  void RemoveSession(TKVRRegisteredSession* Session);
  // The lowest unused auto-session number, marked used.
  int32_t AllocateSessionNumber();
  // Negative numbers are ignored.
  void ReleaseSessionNumber(int32_t Number);
  // Disconnects every registered session, last first.
  void CloseAllSessions();
  int32_t SessionCount() const;
  // Index must be below SessionCount (ERangeError otherwise).
  TKVRRegisteredSession* Sessions(int32_t Index) const;
  // The first session whose name equals Name ignoring case and trailing blanks; an empty name finds
  // the session "Default". nullptr when none.
  TKVRRegisteredSession* FindSession(std::u16string_view Name) const;
  // Clears List, then adds every session's name in registration order.
  void GetSessionNames(TStrings& List) const;

 private:
  enum class TextCompare { Exact, TrailingBlanks, NoCaseTrailingBlanks };
  void CheckStopped() const;
  template <class T>
  void ChangeSetting(T& Field, const T& Value);
  void ChangeSetting(int32_t& Field, int32_t Value, int32_t Minimum);
  void ChangeText(std::u16string& Field, std::u16string_view Value, TextCompare Compare);
  void ChangeExtension(std::u16string& Field, std::u16string_view Value);
  void Start();
  void Stop();
  void CopySettingsToManager();
  void CopyServerSettings(TKVRServerEngineManager& Server);
  void ConnectServerNotifications(TKVRServerEngineManager& Server);
  void CallEvent(const TKVREngineEvent& Event);

  std::unique_ptr<TKVREngineManager> FHandle;
  TKVREngineType FEngineType = etClient;
  bool FUseLocalSessionEngineSettings = false;
  std::u16string FSignature = KVRDefaultSignature;
  std::u16string FEncryptionPassword = KVRDefaultEncryptionPassword;
  bool FBufferedFileIO = false;
  int32_t FBufferedFileIOFlushInterval = 60;
  int32_t FCharacterSet = csUnicode;
  bool FConfigMemory = false;
  std::u16string FConfigPath = u"";
  std::u16string FConfigName = u"KVRConfig";
  std::u16string FConfigExtension = u".KVRCfg";
  std::u16string FLockExtension = u".KVRLck";
  std::u16string FLogExtension = u".KVRLog";
  int32_t FMaxLogFileSize = 16777216;
  TKVRLogCategories FLogCategories = TKVRLogCategories{lcInformation, lcWarning, lcError};
  std::u16string FCatalogName = u"KVRDatabase";
  std::u16string FCatalogExtension = u".KVRCat";
  std::u16string FBackupExtension = u".KVRBkp";
  std::u16string FUpdateExtension = u".KVRUpd";
  std::u16string FTableExtension = u".KVRTbl";
  std::u16string FTableIndexExtension = u".KVRIdx";
  std::u16string FTableBlobExtension = u".KVRBlb";
  std::u16string FTablePublishExtension = u".KVRPbl";
  std::u16string FTempTablesPath;
  bool FShowUserPasswords = false;
  bool FShowDatabaseCatalogInfo = true;
  bool FCacheModules = false;
  std::u16string FServerName = u"VUZUduv";
  std::u16string FServerDescription = u"Kestrel Server";
  std::u16string FServerAddress = u"";
  int32_t FServerPort = 12010;
  int32_t FServerThreadCacheSize = 10;
  std::u16string FServerEncryptionPassword = KVRDefaultEncryptionPassword;
  bool FServerEncryptedOnly = false;
  int32_t FServerSessionTimeout = 180;
  int32_t FServerDeadSessionInterval = 30;
  int32_t FServerDeadSessionExpiration = 300;
  int32_t FServerMaxDeadSessions = 64;
  bool FServerRunJobs = true;
  std::u16string FServerJobCategory = u"";
  int32_t FServerJobRetries = 10;
  TStringList FBufferedFileIOSettings;
  TStringList FServerAuthorizedAddresses;
  TStringList FServerBlockedAddresses;
  bool FServerTrace = false;
  bool FStoreActive = true;

  // Its lock also guards FSessionNumbers.
  TKVRLockedList<TKVRRegisteredSession> FSessions;
  std::vector<bool> FSessionNumbers;
};

// The programs' handle on the process's engine: every property reads and writes the one instance.
// Its SQL literal functions (TKVRSQLLiterals) need no started engine.
class TKVREngine : public TComponent, public TKVRSQLLiterals {
 public:
  // Makes the instance when no engine component exists yet.
  explicit TKVREngine(TComponent* AOwner);
  // Frees the instance with the last engine component.
  ~TKVREngine() override;
  std::u16string ClassName() const override { return u"TKVREngine"; }

  TKVREngineInstance& Instance() const { return *FInstance; }
  // The number of live engine components.
  static int32_t EngineCount();

  bool Active() const { return FInstance->Active(); }
  // While the component is being loaded, records the wish and stops the engine; Loaded applies it.
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  void Loaded() override;

  std::u16string EngineVersion() const { return std::u16string(KVREngineVersion); }
  TKVREngineManager& Handle() const { return FInstance->Handle(); }
  TKVREngineType EngineType() const { return FInstance->EngineType(); }
  void SetEngineType(TKVREngineType Value) { FInstance->SetEngineType(Value); }

  bool UseLocalSessionEngineSettings() const { return FInstance->UseLocalSessionEngineSettings(); }
  void SetUseLocalSessionEngineSettings(bool Value) { FInstance->SetUseLocalSessionEngineSettings(Value); }
  const std::u16string& Signature() const { return FInstance->Signature(); }
  void SetSignature(std::u16string_view Value) { FInstance->SetSignature(Value); }
  const std::u16string& EncryptionPassword() const { return FInstance->EncryptionPassword(); }
  void SetEncryptionPassword(std::u16string_view Value) { FInstance->SetEncryptionPassword(Value); }
  bool BufferedFileIO() const { return FInstance->BufferedFileIO(); }
  void SetBufferedFileIO(bool Value) { FInstance->SetBufferedFileIO(Value); }
  int32_t BufferedFileIOFlushInterval() const { return FInstance->BufferedFileIOFlushInterval(); }
  void SetBufferedFileIOFlushInterval(int32_t Value) { FInstance->SetBufferedFileIOFlushInterval(Value); }
  int32_t CharacterSet() const { return FInstance->CharacterSet(); }
  void SetCharacterSet(int32_t Value) { FInstance->SetCharacterSet(Value); }
  bool ConfigMemory() const { return FInstance->ConfigMemory(); }
  void SetConfigMemory(bool Value) { FInstance->SetConfigMemory(Value); }
  const std::u16string& ConfigPath() const { return FInstance->ConfigPath(); }
  void SetConfigPath(std::u16string_view Value) { FInstance->SetConfigPath(Value); }
  const std::u16string& ConfigName() const { return FInstance->ConfigName(); }
  void SetConfigName(std::u16string_view Value) { FInstance->SetConfigName(Value); }
  const std::u16string& ConfigExtension() const { return FInstance->ConfigExtension(); }
  void SetConfigExtension(std::u16string_view Value) { FInstance->SetConfigExtension(Value); }
  const std::u16string& LockExtension() const { return FInstance->LockExtension(); }
  void SetLockExtension(std::u16string_view Value) { FInstance->SetLockExtension(Value); }
  const std::u16string& LogExtension() const { return FInstance->LogExtension(); }
  void SetLogExtension(std::u16string_view Value) { FInstance->SetLogExtension(Value); }
  int32_t MaxLogFileSize() const { return FInstance->MaxLogFileSize(); }
  void SetMaxLogFileSize(int32_t Value) { FInstance->SetMaxLogFileSize(Value); }
  TKVRLogCategories LogCategories() const { return FInstance->LogCategories(); }
  void SetLogCategories(TKVRLogCategories Value) { FInstance->SetLogCategories(Value); }
  const std::u16string& CatalogName() const { return FInstance->CatalogName(); }
  void SetCatalogName(std::u16string_view Value) { FInstance->SetCatalogName(Value); }
  const std::u16string& CatalogExtension() const { return FInstance->CatalogExtension(); }
  void SetCatalogExtension(std::u16string_view Value) { FInstance->SetCatalogExtension(Value); }
  const std::u16string& BackupExtension() const { return FInstance->BackupExtension(); }
  void SetBackupExtension(std::u16string_view Value) { FInstance->SetBackupExtension(Value); }
  const std::u16string& UpdateExtension() const { return FInstance->UpdateExtension(); }
  void SetUpdateExtension(std::u16string_view Value) { FInstance->SetUpdateExtension(Value); }
  const std::u16string& TableExtension() const { return FInstance->TableExtension(); }
  void SetTableExtension(std::u16string_view Value) { FInstance->SetTableExtension(Value); }
  const std::u16string& TableIndexExtension() const { return FInstance->TableIndexExtension(); }
  void SetTableIndexExtension(std::u16string_view Value) { FInstance->SetTableIndexExtension(Value); }
  const std::u16string& TableBlobExtension() const { return FInstance->TableBlobExtension(); }
  void SetTableBlobExtension(std::u16string_view Value) { FInstance->SetTableBlobExtension(Value); }
  const std::u16string& TablePublishExtension() const { return FInstance->TablePublishExtension(); }
  void SetTablePublishExtension(std::u16string_view Value) { FInstance->SetTablePublishExtension(Value); }
  const std::u16string& TempTablesPath() const { return FInstance->TempTablesPath(); }
  void SetTempTablesPath(std::u16string_view Value) { FInstance->SetTempTablesPath(Value); }
  bool ShowUserPasswords() const { return FInstance->ShowUserPasswords(); }
  void SetShowUserPasswords(bool Value) { FInstance->SetShowUserPasswords(Value); }
  bool ShowDatabaseCatalogInfo() const { return FInstance->ShowDatabaseCatalogInfo(); }
  void SetShowDatabaseCatalogInfo(bool Value) { FInstance->SetShowDatabaseCatalogInfo(Value); }
  bool CacheModules() const { return FInstance->CacheModules(); }
  void SetCacheModules(bool Value) { FInstance->SetCacheModules(Value); }
  const std::u16string& ServerName() const { return FInstance->ServerName(); }
  void SetServerName(std::u16string_view Value) { FInstance->SetServerName(Value); }
  const std::u16string& ServerDescription() const { return FInstance->ServerDescription(); }
  void SetServerDescription(std::u16string_view Value) { FInstance->SetServerDescription(Value); }
  const std::u16string& ServerAddress() const { return FInstance->ServerAddress(); }
  void SetServerAddress(std::u16string_view Value) { FInstance->SetServerAddress(Value); }
  int32_t ServerPort() const { return FInstance->ServerPort(); }
  void SetServerPort(int32_t Value) { FInstance->SetServerPort(Value); }
  int32_t ServerThreadCacheSize() const { return FInstance->ServerThreadCacheSize(); }
  void SetServerThreadCacheSize(int32_t Value) { FInstance->SetServerThreadCacheSize(Value); }
  const std::u16string& ServerEncryptionPassword() const { return FInstance->ServerEncryptionPassword(); }
  void SetServerEncryptionPassword(std::u16string_view Value) { FInstance->SetServerEncryptionPassword(Value); }
  bool ServerEncryptedOnly() const { return FInstance->ServerEncryptedOnly(); }
  void SetServerEncryptedOnly(bool Value) { FInstance->SetServerEncryptedOnly(Value); }
  int32_t ServerSessionTimeout() const { return FInstance->ServerSessionTimeout(); }
  void SetServerSessionTimeout(int32_t Value) { FInstance->SetServerSessionTimeout(Value); }
  int32_t ServerDeadSessionInterval() const { return FInstance->ServerDeadSessionInterval(); }
  void SetServerDeadSessionInterval(int32_t Value) { FInstance->SetServerDeadSessionInterval(Value); }
  int32_t ServerDeadSessionExpiration() const { return FInstance->ServerDeadSessionExpiration(); }
  void SetServerDeadSessionExpiration(int32_t Value) { FInstance->SetServerDeadSessionExpiration(Value); }
  int32_t ServerMaxDeadSessions() const { return FInstance->ServerMaxDeadSessions(); }
  void SetServerMaxDeadSessions(int32_t Value) { FInstance->SetServerMaxDeadSessions(Value); }
  bool ServerRunJobs() const { return FInstance->ServerRunJobs(); }
  void SetServerRunJobs(bool Value) { FInstance->SetServerRunJobs(Value); }
  const std::u16string& ServerJobCategory() const { return FInstance->ServerJobCategory(); }
  void SetServerJobCategory(std::u16string_view Value) { FInstance->SetServerJobCategory(Value); }
  int32_t ServerJobRetries() const { return FInstance->ServerJobRetries(); }
  void SetServerJobRetries(int32_t Value) { FInstance->SetServerJobRetries(Value); }
  const TStrings& BufferedFileIOSettings() const { return FInstance->BufferedFileIOSettings(); }
  void SetBufferedFileIOSettings(const TStrings& Value) { FInstance->SetBufferedFileIOSettings(Value); }
  const TStrings& ServerAuthorizedAddresses() const { return FInstance->ServerAuthorizedAddresses(); }
  void SetServerAuthorizedAddresses(const TStrings& Value) { FInstance->SetServerAuthorizedAddresses(Value); }
  const TStrings& ServerBlockedAddresses() const { return FInstance->ServerBlockedAddresses(); }
  void SetServerBlockedAddresses(const TStrings& Value) { FInstance->SetServerBlockedAddresses(Value); }
  bool ServerTrace() const { return FInstance->ServerTrace(); }
  void SetServerTrace(bool Value) { FInstance->SetServerTrace(Value); }
  bool StoreActive() const { return FInstance->StoreActive(); }
  void SetStoreActive(bool Value) { FInstance->SetStoreActive(Value); }

  // The events; the sender the handler receives is this component.
  void SetBeforeStart(TNotifyEvent Handler) { FInstance->BeforeStart = {std::move(Handler), this}; }
  void SetAfterStart(TNotifyEvent Handler) { FInstance->AfterStart = {std::move(Handler), this}; }
  void SetBeforeStop(TNotifyEvent Handler) { FInstance->BeforeStop = {std::move(Handler), this}; }
  void SetAfterStop(TNotifyEvent Handler) { FInstance->AfterStop = {std::move(Handler), this}; }
  // The server's events (etServer); they run on the server's threads.
  void SetOnServerSessionEvent(TKVRServerSessionEvent Handler) {
    FInstance->OnServerSessionEvent.Set(std::move(Handler), this);
  }
  void SetOnServerSessionLogin(TKVRServerSessionLoginEvent Handler) {
    FInstance->OnServerSessionLogin.Set(std::move(Handler), this);
  }
  // Read when the server starts: without a handler the server answers a procedure call as unknown.
  void SetOnServerProcedure(TKVRServerProcedureEvent Handler) {
    FInstance->OnServerProcedure.Set(std::move(Handler), this);
  }
  void SetOnServerTrace(TKVRServerTraceEvent Handler) { FInstance->OnServerTrace.Set(std::move(Handler), this); }

  int32_t SessionCount() const { return FInstance->SessionCount(); }
  TKVRRegisteredSession* Sessions(int32_t Index) const { return FInstance->Sessions(Index); }
  TKVRRegisteredSession* GetSession(int32_t Index) const { return FInstance->Sessions(Index); }
  TKVRRegisteredSession* FindSession(std::u16string_view Name) const { return FInstance->FindSession(Name); }
  // FindSession; EDatabaseError SKVRInvalidSessionName when there is none.
  TKVRRegisteredSession* GetSessionByName(std::u16string_view Name) const;
  // Inside one update of List.
  void GetSessionNames(TStrings& List) const;
  // The system's temporary folder, whatever TempTablesPath holds.
  std::u16string GetTempTablesPath() const;

  // ---- Server operations: raise SKVREngineNotStarted on a stopped engine ----
  // Current UTC on a server engine, else 0.
  double GetServerUTCDateTime() const;
  // Seconds the server has listened, else -1.
  int64_t GetServerUpTime() const;
  int32_t GetServerSessionCount() const;
  int32_t GetServerConnectedSessionCount() const;
  bool DisconnectServerSession(int32_t SessionID);
  bool RemoveServerSession(int32_t SessionID);

 private:
  void CheckStarted() const;

  TKVREngineInstance* FInstance;
  bool FStreamedActive = false;
};

}  // namespace kvr
