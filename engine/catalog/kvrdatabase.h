// The databases the engine knows: where each keeps its files (or that it lives in memory), whether
// its catalog file is enciphered, its default collation and session limit, and the link to its
// catalog while the engine holds that in memory. A database is a privileged object; locking it locks
// its catalog's default schema too, and renames and drops of users and roles reach the privileges
// of its tables, views and routines through the catalog. Not synchronised: callers hold the
// configuration's locks, and the configuration's catalog events let the engine take the catalog's.
//
// Stored form: the privileged object's form (kvrprivilege.h), then Path (counted string), InMemory
// (Boolean), EncryptedCatalog (Boolean; only from format version 1.07), MaxSessionCount (Integer),
// DefaultCollation (Integer; only from format version 2.04). The checksum form holds the privileged
// object's checksum fields and the same five fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/catalog/kvrprivilege.h"

namespace kvr {

constexpr int32_t KVRMaxDatabases = 4096;

// What a database container asks of its catalog while the catalog is in memory; the catalog root
// answers with its default schema and its counts.
class TKVRDatabaseCatalog {
 public:
  virtual ~TKVRDatabaseCatalog() = default;
  // Lock state and transaction marks of the default schema.
  virtual void LockDefaultSchema(TKVRLockType LockType) = 0;
  virtual void UnlockDefaultSchema(TKVRLockType LockType) = 0;
  virtual void IncSchemaTransactionLockCount() = 0;
  virtual void DecSchemaTransactionLockCount() = 0;
  virtual void StartSchemaTransaction() = 0;
  virtual void EndSchemaTransaction() = 0;
  // The default schema's tables, views, procedures and functions, in that order, run the
  // dependency operation with Source.
  virtual void UpdateDependency(TKVRConfigObject* Source) = 0;
  virtual void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) = 0;
  virtual void DropDependency(TKVRConfigObject* Source) = 0;
  virtual int64_t CatalogMemorySize() const = 0;
  virtual int32_t CatalogMemoryCount() const = 0;
};

class TKVRDatabaseContainer : public TKVRPrivilegedConfigObject {
 public:
  // Owner System, MaxSessionCount and DefaultCollation 0 until loaded.
  explicit TKVRDatabaseContainer(TKVRConfig* OwnerConfig) : TKVRPrivilegedConfigObject(OwnerConfig) {}
  // MaxSessionCount 4096, DefaultCollation 0.
  TKVRDatabaseContainer(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser);

  const std::u16string& Path() const { return FPath; }
  // Exact comparison: a change of letter case is a change.
  void SetPath(std::u16string_view Value);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value);
  bool EncryptedCatalog() const { return FEncryptedCatalog; }
  void SetEncryptedCatalog(bool Value);
  int32_t DefaultCollation() const { return FDefaultCollation; }
  void SetDefaultCollation(int32_t Value);
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  void SetMaxSessionCount(int32_t Value);
  // Set by the engine while the catalog is in memory; never owned.
  TKVRDatabaseCatalog* Catalog() const { return FCatalog; }
  void SetCatalog(TKVRDatabaseCatalog* Value) { FCatalog = Value; }
  bool SessionIsolation() const { return FSessionIsolation; }
  void SetSessionIsolation(bool Value) { FSessionIsolation = Value; }

  // Error 100 "The catalog was not read properly".
  [[noreturn]] virtual void CatalogNotReadError() const;

  std::u16string GetTypeName() const override { return u"database"; }
  std::u16string GetParentName() const override { return {}; }
  std::u16string GetParentTypeName() const override { return {}; }
  // The privileged object's, then inside the catalog (read through the configuration's catalog
  // events). A failure inside the catalog cancels the catalog's update and is passed on, so the
  // configuration-level change is refused rather than leaving stale names in the catalog.
  void UpdateDependency(TKVRConfigObject* Source) override;
  void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) override;
  void DropDependency(TKVRConfigObject* Source) override;
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  // CREATE DATABASE "name" with IN MEMORY or PATH (empty when Restricted), the catalog's
  // encipherment, description and attributes.
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  int32_t GetLockSpaceOffset(TKVRLockType LockType) const override;
  int32_t GetLockSpaceRange(TKVRLockType LockType) const override;
  int32_t GetLockIndex(TKVRLockType LockType) const override;
  // These six need the catalog in memory (error 100 otherwise) and carry the change to its default
  // schema: after the container when taking, before it when releasing.
  void Lock(TKVRLockType LockType) override;
  void Unlock(TKVRLockType LockType) override;
  void IncTransactionLockCount() override;
  void DecTransactionLockCount() override;
  void StartTransaction() override;
  void EndTransaction() override;
  // Select, Create, Alter, Drop, Maintain, Backup, Restore / Select.
  void GrantAllPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) override;
  void GrantRestrictedPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) override;

 private:
  TKVRDatabaseCatalog& ReadCatalog() const;
  // Runs Change inside the catalog between the begin- and end-update events.
  template <class F>
  void UpdateInCatalog(F Change);

  std::u16string FPath;
  bool FInMemory = false;
  bool FEncryptedCatalog = false;
  int32_t FDefaultCollation = 0;
  int32_t FMaxSessionCount = 0;
  TKVRDatabaseCatalog* FCatalog = nullptr;
  bool FSessionIsolation = false;
};

class TKVRDatabaseContainers : public TKVRPrivilegedConfigObjects {
 public:
  using TKVRPrivilegedConfigObjects::TKVRPrivilegedConfigObjects;
  TKVRDatabaseContainer* GetDatabase(int32_t Index) const { return static_cast<TKVRDatabaseContainer*>(Objects(Index)); }
  std::u16string GetTypeName() const override { return u"database"; }
  std::u16string GetParentName() const override { return {}; }
  std::u16string GetParentTypeName() const override { return {}; }
  TKVRConfigObject* CreateObject() override { return new TKVRDatabaseContainer(Config()); }
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* OwnerUser) override {
    return new TKVRDatabaseContainer(Config(), OwnerUser);
  }
  int32_t GetMaxCount() const override { return KVRMaxDatabases; }
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// Defines only the information table "DatabasePrivileges".
class TKVRDatabasePrivileges : public TKVRPrivileges {
 public:
  using TKVRPrivileges::TKVRPrivileges;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

}  // namespace kvr
