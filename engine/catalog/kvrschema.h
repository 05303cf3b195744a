// A schema holds every object of one database: its base tables, views, procedures and functions,
// with the working lists sessions need (temporary tables and views, the tables of the current batch
// and transaction, all tables and views together, all routines together), the list of its objects in
// dependency order and the difference between two databases. A catalog holds two schemas: the
// system schema "Information" (the information tables, never stored) and "Default". Not
// synchronised: shared by the sessions of a database, which the catalog and lock managers serialise.
//
// Stored record of a schema (after the catalog's version and last ID, inside the schemas' list
// record, which counts and writes only the Default schema):
//   the privileged object's record (kvrprivilege.h)
//   Tables, Views, Procedures, Functions   list records (kvrconfigobjs.h), non-system items only
// Loading matches stored objects to the existing ones by ID and drops the non-system objects the
// record no longer holds; the lists of all tables and views and of all routines are rebuilt.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrcatobject.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrselection.h"
#include "engine/catalog/kvrtablelists.h"

namespace kvr {

class TKVRSchema;

// The schema's objects for creation scripts: every non-hidden base table, view, function and
// procedure, ordered by ID and then so that an object follows the objects it depends on.
class TKVRSchemaObjects : public TKVRSelectedConfigObjects {
 public:
  TKVRSchemaObjects(TKVRConfig* OwnerConfig, TKVRSchema* OwnerSchema);

  TKVRSchema* Schema() const { return FSchema; }

  // The information table "SchemaObjects".
  static const TKVRInfoTable& TableDefinition();

  void SelectObjects() override;
  // A new object of Object's kind, made by the matching list of this schema for Object's owner and
  // not added to it (base table, view, procedure or function); nullptr for any other kind.
  TKVRConfigObject* GetNewDifferenceObject(TKVRConfigObject* Object) override;
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }

 private:
  TKVRSchema* FSchema;
};

// What turns one database's default schema into another's: Build (kvrselection.h) with the source
// and target schemas' objects gives, per entry, the DROP, CREATE or ALTER text in GetAlterSQL.
class TKVRSchemaDifference : public TKVRConfigObjectsDifference {
 public:
  using TKVRConfigObjectsDifference::TKVRConfigObjectsDifference;
  // The information table "SchemaDifference".
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

class TKVRSchema : public TKVRPrivilegedCatalogObject, public TKVRCatalogSchema {
 public:
  // Makes every list, in a fixed order; TemporaryTables and TemporaryViews hold temporary objects.
  TKVRSchema(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser, TKVRCatalog* OwnerCatalog);
  // Frees the lists in the reverse order.
  ~TKVRSchema() override;

  TKVRBaseTables& Tables() const { return *FTables; }
  TKVRTemporaryTables& TemporaryTables() const { return *FTemporaryTables; }
  // Filled by the database manager: the tables of a backup, restore, publish or update operation
  // (sorted by ID) / of the current transaction (sorted by lock slot).
  TKVRReferencedTables& BatchTables() const { return *FBatchTables; }
  TKVRReferencedTables& TransactionTables() const { return *FTransactionTables; }
  TKVRPrivilegedCatalogObjects& Views() const { return *FViews; }
  TKVRPrivilegedCatalogObjects& TemporaryViews() const { return *FTemporaryViews; }
  // Every table and then every view, each in list order.
  TKVRVirtualTables& VirtualTables() const { return *FVirtualTables; }
  TKVRProcedures& Procedures() const { return *FProcedures; }
  TKVRFunctions& Functions() const { return *FFunctions; }
  // Every function and then every procedure, each in list order.
  TKVRRoutines& Routines() const { return *FRoutines; }
  TKVRSchemaObjects& SchemaObjects() const { return *FSchemaObjects; }
  TKVRSchemaDifference& SchemaDifference() const { return *FSchemaDifference; }

  // ---- The schema contract of name binding and of the table and view lists ----
  TKVRPrivilegedConfigObjects& SchemaTables() override { return *FTables; }
  TKVRPrivilegedConfigObjects& SchemaViews() override { return *FViews; }
  TKVRConfigObjects& SchemaTemporaryTables() override { return *FTemporaryTables; }
  TKVRConfigObjects& SchemaTemporaryViews() override { return *FTemporaryViews; }
  TKVRPrivilegedConfigObjects& SchemaFunctions() override { return *FFunctions; }
  TKVRPrivilegedConfigObjects& SchemaProcedures() override { return *FProcedures; }
  // Error 405 "The maximum number of table or views in the schema <name> has been reached (4096)"
  // when the tables and views already number 4095.
  void CheckVirtualTableRoom() override;
  // Also raises that error when the rebuilt list holds 4096 items (only a stored form can bring
  // that many: adding refuses the 4096th).
  void RefreshVirtualTables() override;
  void RefreshRoutines() override;

  // ---- Locks and transactions carry the transaction tables along ----
  // The schema's own state first; for ltWrite and ltTransaction then each transaction table in list
  // order.
  void Lock(TKVRLockType LockType) override;
  // For ltWrite and ltTransaction each transaction table in list order first; then the schema.
  void Unlock(TKVRLockType LockType) override;
  // The schema's counter, then each transaction table's.
  void IncTransactionLockCount() override;
  // Each transaction table's counter, then the schema's (never below 0).
  void DecTransactionLockCount() override;
  void StartTransaction() override;
  void EndTransaction() override;

  // ---- Overridden base operations ----
  // Also Tables, Views, Procedures and Functions.
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() const override { return u"schema"; }
  // Also empties SchemaObjects.
  void ResetReferences() override;
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  // These pass on to Tables, Views, Procedures and Functions, in that order; Compare requires all four
  // equal.
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  void Validate() override;
  void Decompile() override;

 private:
  // The four stored lists, in stored order.
  std::array<TKVRConfigObjects*, 4> StoredLists() const;
  // The ten lists with the schema as parent, in the order they are made.
  std::array<TKVRConfigObjects*, 10> OwnedLists() const;

  std::unique_ptr<TKVRVirtualTables> FVirtualTables;
  std::unique_ptr<TKVRBaseTables> FTables;
  std::unique_ptr<TKVRTemporaryTables> FTemporaryTables;
  std::unique_ptr<TKVRReferencedTables> FBatchTables;
  std::unique_ptr<TKVRReferencedTables> FTransactionTables;
  std::unique_ptr<TKVRPrivilegedCatalogObjects> FViews;
  std::unique_ptr<TKVRPrivilegedCatalogObjects> FTemporaryViews;
  std::unique_ptr<TKVRRoutines> FRoutines;
  std::unique_ptr<TKVRProcedures> FProcedures;
  std::unique_ptr<TKVRFunctions> FFunctions;
  std::unique_ptr<TKVRSchemaObjects> FSchemaObjects;
  std::unique_ptr<TKVRSchemaDifference> FSchemaDifference;
};

// The catalog's schemas: the system schema "Information" and "Default".
class TKVRSchemas : public TKVRPrivilegedCatalogObjects {
 public:
  using TKVRPrivilegedCatalogObjects::TKVRPrivilegedCatalogObjects;

  TKVRSchema* GetSchema(int32_t Index) const { return static_cast<TKVRSchema*>(Objects(Index)); }

  // The table "Schema" (not among a database's information tables).
  static const TKVRInfoTable& TableDefinition();

  std::u16string GetTypeName() const override { return u"schema"; }
  TKVRConfigObject* CreateObject() override;
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* OwnerUser) override;
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

}  // namespace kvr
