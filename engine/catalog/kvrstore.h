// Stores: named places for files the engine reads and writes outside any database (backups, update
// files). A local store is a folder (or memory) of the engine's machine; a remote store is a store
// of another engine server, reached with an address or host, a port or service, a user name and
// password and the store's name there. A store is a privileged object. Not synchronised: callers
// hold the configuration's locks.
//
// Stored form: the privileged object's form (kvrprivilege.h), then StoreType (Integer), Path
// (string), InMemory (Boolean), Address, HostName (strings), Port (Integer), Service, Signature
// (strings), Encrypted (Boolean), EncryptionPassword (string), Compression, Timeout (Integers), Ping
// (Boolean), PingInterval (Integer), UserName, Password, RemoteStore (strings), LockSlot (Integer);
// strings counted. No field depends on the format version. The checksum form holds the privileged
// object's checksum fields and the same fields. The configuration file holding them is always
// enciphered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/kvrenginemgr.h"
#include "engine/catalog/kvrprivilege.h"

namespace kvr {

constexpr int32_t stLocal = 1;
constexpr int32_t stRemote = 2;
constexpr int32_t KVRMaxStores = 4096;
// First byte of the lock regions of stores.
constexpr int32_t KVRStoreLockSpaceOffset = 33566722;

// Connection defaults of a new remote store.
constexpr std::u16string_view KVRDefaultStoreAddress = u"127.0.0.1";
constexpr int32_t KVRDefaultStorePort = 12010;
constexpr int32_t KVRDefaultStoreCompression = 6;
constexpr int32_t KVRDefaultStoreTimeout = 180;
constexpr int32_t KVRDefaultStorePingInterval = 30;

// A new store takes the engine's built-in default signature and encryption password
// (KVRDefaultSignature, KVRDefaultEncryptionPassword of kvrenginemgr.h); its CREATE text leaves
// them out.

class TKVRStore : public TKVRPrivilegedConfigObject {
 public:
  // Without the connection defaults: every field is read from the stored form.
  explicit TKVRStore(TKVRConfig* OwnerConfig) : TKVRPrivilegedConfigObject(OwnerConfig) {}
  // With the connection defaults.
  TKVRStore(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser);

  // Every setter stores a value that differs exactly (letter case counts) and marks the store
  // modified.
  int32_t StoreType() const { return FType; }
  void SetStoreType(int32_t Value) { SetField(FType, Value); }
  const std::u16string& Path() const { return FPath; }
  void SetPath(std::u16string_view Value) { SetField(FPath, Value); }
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value) { SetField(FInMemory, Value); }
  bool SessionIsolation() const { return FSessionIsolation; }
  void SetSessionIsolation(bool Value) { FSessionIsolation = Value; }
  const std::u16string& Address() const { return FAddress; }
  void SetAddress(std::u16string_view Value) { SetField(FAddress, Value); }
  const std::u16string& HostName() const { return FHostName; }
  void SetHostName(std::u16string_view Value) { SetField(FHostName, Value); }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t Value) { SetField(FPort, Value); }
  const std::u16string& Service() const { return FService; }
  void SetService(std::u16string_view Value) { SetField(FService, Value); }
  const std::u16string& Signature() const { return FSignature; }
  void SetSignature(std::u16string_view Value) { SetField(FSignature, Value); }
  bool Encrypted() const { return FEncrypted; }
  void SetEncrypted(bool Value) { SetField(FEncrypted, Value); }
  const std::u16string& EncryptionPassword() const { return FEncryptionPassword; }
  void SetEncryptionPassword(std::u16string_view Value) { SetField(FEncryptionPassword, Value); }
  int32_t Compression() const { return FCompression; }
  void SetCompression(int32_t Value) { SetField(FCompression, Value); }
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t Value) { SetField(FTimeout, Value); }
  bool Ping() const { return FPing; }
  void SetPing(bool Value) { SetField(FPing, Value); }
  int32_t PingInterval() const { return FPingInterval; }
  void SetPingInterval(int32_t Value) { SetField(FPingInterval, Value); }
  const std::u16string& UserName() const { return FUserName; }
  void SetUserName(std::u16string_view Value) { SetField(FUserName, Value); }
  const std::u16string& Password() const { return FPassword; }
  void SetPassword(std::u16string_view Value) { SetField(FPassword, Value); }
  const std::u16string& RemoteStore() const { return FRemoteStore; }
  void SetRemoteStore(std::u16string_view Value) { SetField(FRemoteStore, Value); }
  int32_t LockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value) { SetField(FLockSlot, Value); }

  std::u16string GetTypeName() const override { return u"store"; }
  int64_t GetMemorySize() const override;
  // Every stored field but LockSlot.
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  // CREATE STORE "name" AS with the location lines of its type; Restricted replaces every name and
  // text of the store by an empty quoted text and the port by 0.
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  // Shared and exclusive locks: 4096 bytes from (LockSlot - 1) * 4096 + 33566722, lock index
  // LockSlot + 8195; no other lock type.
  int32_t GetLockSpaceOffset(TKVRLockType LockType) const override;
  int32_t GetLockSpaceRange(TKVRLockType LockType) const override;
  int32_t GetLockIndex(TKVRLockType LockType) const override;
  // Select, Create, Alter, Drop / Select, nothing for a system store.
  void GrantAllPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) override;
  void GrantRestrictedPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) override;

 private:
  template <class T, class V>
  void SetField(T& Field, const V& Value) {
    if (Field == Value) return;
    Field = Value;
    SetModified(true);
  }

  int32_t FType = 0;
  std::u16string FPath;
  bool FInMemory = false;
  bool FSessionIsolation = false;
  std::u16string FAddress;
  std::u16string FHostName;
  int32_t FPort = 0;
  std::u16string FService;
  std::u16string FSignature;
  bool FEncrypted = false;
  std::u16string FEncryptionPassword;
  int32_t FCompression = 0;
  int32_t FTimeout = 0;
  bool FPing = false;
  int32_t FPingInterval = 0;
  std::u16string FUserName;
  std::u16string FPassword;
  std::u16string FRemoteStore;
  int32_t FLockSlot = 0;
};

class TKVRStores : public TKVRPrivilegedConfigObjects {
 public:
  using TKVRPrivilegedConfigObjects::TKVRPrivilegedConfigObjects;
  TKVRStore* GetStore(int32_t Index) const { return static_cast<TKVRStore*>(Objects(Index)); }
  std::u16string GetTypeName() const override { return u"store"; }
  TKVRConfigObject* CreateObject() override { return new TKVRStore(Config()); }
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* OwnerUser) override {
    return new TKVRStore(Config(), OwnerUser);
  }
  int32_t GetMaxCount() const override { return KVRMaxStores; }
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// Defines only the information table "StorePrivileges".
class TKVRStorePrivileges : public TKVRPrivileges {
 public:
  using TKVRPrivileges::TKVRPrivileges;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// Defines only the information table "Files" (one row per file of a store); holds no items.
class TKVRStoreFiles : public TKVRPrivilegedConfigObjects {
 public:
  using TKVRPrivilegedConfigObjects::TKVRPrivilegedConfigObjects;
  std::u16string GetTypeName() const override { return u"file"; }
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* OwnerUser) override {
    (void)OwnerUser;
    return nullptr;
  }
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

}  // namespace kvr
