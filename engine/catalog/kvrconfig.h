// The root of the engine's configuration: the engine-wide lists of users, roles, databases, jobs,
// stores, modules, text filters, word generators and migrators (with the data types and collations
// it shows), the configuration-wide ID counter, the format version and character set, the lock
// layout of the configuration lock file, the lock slots it hands out, and the events through which
// it tells the session manager what happens to it. A new configuration already holds its built-in
// objects. One configuration is shared by all sessions of an engine; readers and writers are
// serialised by the configuration file's locks, the object holds none of its own.
//
// Stored form (the body of the configuration file); the base fields are not written:
//   Version         Currency   newer than 2.05 is refused (error 100)
//   LastID          Integer
//   TextFilters     list       (list forms: kvrconfigobjs.h; system objects are never stored)
//   WordGenerators  list
//   Migrators       list       read only from versions above 1.02
//   Users, Roles, Databases, Jobs   lists
//   Stores          list       read only from 2.00 on
//   Modules         list       read only from 2.04 on
// A list the stored version lacks keeps what it holds (its built-in objects).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrjob.h"
#include "engine/catalog/kvrlockable.h"
#include "engine/catalog/kvrmigrator.h"
#include "engine/catalog/kvrmodule.h"
#include "engine/catalog/kvrprivilege.h"
#include "engine/catalog/kvrstore.h"
#include "engine/catalog/kvrtextfilter.h"
#include "engine/catalog/kvruser.h"

namespace kvr {

class TKVRExprParser;
class TKVRExprValidater;
class TKVRExprBuilder;

// The initial password of the built-in Administrator when the engine's settings give none.
constexpr std::u16string_view KVRDefaultAdminPassword = u"TrovaStart";

using TKVRCatalogEvent = std::function<void(TKVRDatabaseContainer* Database)>;
using TKVRObjectRemovedEvent = std::function<void(TKVRConfigObject* ConfigObject)>;
// The name of a collation number.
using TKVRGetCollationNameEvent = std::function<std::u16string(int32_t Collation)>;

class TKVRConfig : public TKVRLockableConfigObject {
 public:
  // ID 1, last ID 2, the lists, then the built-in objects in this order: the word generator "Default"
  // (no module), the user "System", the roles
  // "Administrators" and "Public", the user "Administrator" (InitialAdminPassword, member of
  // Administrators), the databases "Configuration" (read-only) and "__Cursor__Cache", and the
  // temporary store "__Temp_Files".
  explicit TKVRConfig(TKVRConfig* OwnerConfig = nullptr,
                      std::u16string_view InitialAdminPassword = KVRDefaultAdminPassword);
  ~TKVRConfig() override;

  Currency Version() const { return FVersion; }
  // A different value is stored and marks the configuration modified.
  void SetVersion(Currency Value);
  int32_t CharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(int32_t Value) { FCharacterSet = Value; }
  const std::u16string& Path() const { return FPath; }
  void SetPath(std::u16string_view Value) { FPath = Value; }
  int32_t LastID() const { return FLastID; }

  // Keep module libraries loaded when no one uses them.
  bool CacheModuleLibraries() const { return FCacheModuleLibraries; }
  void SetCacheModuleLibraries(bool Value) { FCacheModuleLibraries = Value; }

  TKVRWordGenerator* DefaultWordGenerator() const { return FDefaultWordGenerator; }
  TKVRUser* SystemUser() const { return FSystemUser; }
  TKVRUser* AdminUser() const { return FAdminUser; }
  TKVRRole* AdminRole() const { return FAdminRole; }
  TKVRRole* PublicRole() const { return FPublicRole; }
  TKVRDatabaseContainer* ConfigDatabase() const { return FConfigDatabase; }
  TKVRDatabaseContainer* CacheDatabase() const { return FCacheDatabase; }
  TKVRStore* TemporaryStore() const { return FTemporaryStore; }

  TKVRDataTypes& DataTypes() const { return *FDataTypes; }
  TKVRCollations& Collations() const { return *FCollations; }
  TKVRModules& Modules() const { return *FModules; }
  TKVRTextFilters& TextFilters() const { return *FTextFilters; }
  TKVRWordGenerators& WordGenerators() const { return *FWordGenerators; }
  TKVRMigrators& Migrators() const { return *FMigrators; }
  TKVRAuthorizations& Authorizations() const { return *FAuthorizations; }
  TKVRUsers& Users() const { return *FUsers; }
  TKVRRoles& Roles() const { return *FRoles; }
  TKVRDatabaseContainers& Databases() const { return *FDatabases; }
  TKVRJobs& Jobs() const { return *FJobs; }
  TKVRStores& Stores() const { return *FStores; }

  // The shared SQL compiler through which stored SQL is compiled; set by the session manager, not
  // owned; nullptr until then.
  TKVRExprParser* Parser() const { return FParser; }
  void SetParser(TKVRExprParser* Value) { FParser = Value; }
  TKVRExprValidater* Validater() const { return FValidater; }
  void SetValidater(TKVRExprValidater* Value) { FValidater = Value; }
  TKVRExprBuilder* Builder() const { return FBuilder; }
  void SetBuilder(TKVRExprBuilder* Value) { FBuilder = Value; }

  // The lists whose items may name a user or role, in the order the dependency traffic visits
  // them.
  std::vector<TKVRConfigObjects*> AuthorizationReferencingLists() const;
  // The lists whose items may name a module, in the order the dependency traffic visits them.
  std::vector<TKVRConfigObjects*> ModuleReferencingLists() const;

  TKVRCatalogEvent OnBeginReadCatalog;
  TKVRCatalogEvent OnEndReadCatalog;
  TKVRCatalogEvent OnBeginUpdateCatalog;
  TKVRCatalogEvent OnCancelUpdateCatalog;
  TKVRCatalogEvent OnEndUpdateCatalog;
  TKVRObjectRemovedEvent OnObjectRemoved;
  TKVRModuleLoadEvent OnModuleLoad;
  TKVRModuleLoadErrorEvent OnModuleLoadError;
  TKVRModuleCallbackEvent OnModuleCallback;
  TKVRModuleUnloadEvent OnModuleUnload;
  TKVRGetCollationNameEvent OnGetCollationName;
  TKVRGetCollationNameEvent OnGetInformationCollationName;

  // Each calls its handler only when one is set.
  void DoObjectRemoved(TKVRConfigObject* ConfigObject);
  void DoBeginReadCatalog(TKVRDatabaseContainer* Database);
  void DoEndReadCatalog(TKVRDatabaseContainer* Database);
  void DoBeginUpdateCatalog(TKVRDatabaseContainer* Database);
  void DoCancelUpdateCatalog(TKVRDatabaseContainer* Database);
  void DoEndUpdateCatalog(TKVRDatabaseContainer* Database);
  void DoModuleLoad(TKVRModule* Module);
  void DoModuleUnload(TKVRModule* Module);
  void DoModuleLoadError(TKVRModule* Module, const std::exception& LoadException);
  void DoModuleCallback(TKVRModule* Module, int32_t ID, std::intptr_t Data, int32_t& DataSize);
  // Frees every module's library, in list order, whatever its use count and caching.
  void UnloadAllModules();
  // OnGetCollationName's / OnGetInformationCollationName's answer; empty without a handler.
  std::u16string GetCollationName(int32_t Collation) const;
  std::u16string GetInformationCollationName(int32_t Collation) const;

  // The next object ID; marks the configuration modified. Once the largest Integer has been given
  // out, error 405 (an ID is never given twice).
  int32_t GetNextID();
  // The System user, or a user granted the Administrators role.
  bool IsAdministrator(const TKVRUser* EffectiveUser) const;
  // Authorizations becomes every user, then every role, in list order.
  void RefreshAuthorizations();
  // The lowest slot from 1 up that no user / store uses; 0 when all 4096 are taken.
  int32_t GetNewUserLockSlot() const;
  int32_t GetNewStoreLockSlot() const;
  int32_t GetNewJobLockSlot() const;
  // The lowest slot from 1 up that no module uses; 0 when all 1024 are taken.
  int32_t GetNewModuleLockSlot() const;

  int32_t GetConfigCharacterSet() const override { return FCharacterSet; }
  Currency GetConfigVersion() const override { return FVersion; }
  bool GetModified() const override { return FModified; }
  void SetModified(bool Value) override { FModified = Value; }
  bool GetNameRequired() const override { return false; }
  bool GetNameValidation() const override { return false; }
  std::u16string GetTypeName() const override { return u"configuration"; }
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void Validate() override;
  // From another configuration: the version, the ID counter and the nine stored lists, copied item
  // by item (each configuration keeps owning its own lists).
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  // The stored form above; both clear Modified. Load refuses a newer version before reading any list.
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  // Read and write locks: the 4096 bytes from 4097 (lock index 1); transaction: byte 4096 (index 0).
  int32_t GetLockSpaceOffset(TKVRLockType LockType) const override;
  int32_t GetLockSpaceRange(TKVRLockType LockType) const override;
  int32_t GetLockIndex(TKVRLockType LockType) const override;

 private:
  void CreateBuiltInObjects(std::u16string_view InitialAdminPassword);
  // The nine lists of the stored form, in stored order.
  std::vector<TKVRConfigObjects*> StoredLists() const;

  int32_t FLastID = 2;
  Currency FVersion = KVRCatalogVersion;
  int32_t FCharacterSet = csAnsi;
  std::u16string FPath;
  bool FCacheModuleLibraries = false;
  TKVRWordGenerator* FDefaultWordGenerator = nullptr;
  TKVRUser* FSystemUser = nullptr;
  TKVRUser* FAdminUser = nullptr;
  TKVRRole* FAdminRole = nullptr;
  TKVRRole* FPublicRole = nullptr;
  TKVRDatabaseContainer* FConfigDatabase = nullptr;
  TKVRDatabaseContainer* FCacheDatabase = nullptr;
  TKVRStore* FTemporaryStore = nullptr;
  // Declared in creation order; freed in the reverse.
  std::unique_ptr<TKVRDataTypes> FDataTypes;
  std::unique_ptr<TKVRCollations> FCollations;
  std::unique_ptr<TKVRModules> FModules;
  std::unique_ptr<TKVRTextFilters> FTextFilters;
  std::unique_ptr<TKVRWordGenerators> FWordGenerators;
  std::unique_ptr<TKVRMigrators> FMigrators;
  std::unique_ptr<TKVRAuthorizations> FAuthorizations;
  std::unique_ptr<TKVRUsers> FUsers;
  std::unique_ptr<TKVRRoles> FRoles;
  std::unique_ptr<TKVRDatabaseContainers> FDatabases;
  std::unique_ptr<TKVRJobs> FJobs;
  std::unique_ptr<TKVRStores> FStores;
  bool FModified = false;
  TKVRExprParser* FParser = nullptr;
  TKVRExprValidater* FValidater = nullptr;
  TKVRExprBuilder* FBuilder = nullptr;
};

}  // namespace kvr
