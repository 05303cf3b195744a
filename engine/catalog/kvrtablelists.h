// The lists a schema keeps its tables in: the owning lists of base tables and of temporary tables,
// the non-owning list of all its tables and views, and reference lists (the tables and views a view
// reads, a schema's batch and transaction tables). Also the rule that keeps table and view names
// unique within a schema, and the information tables "Tables", "TemporaryTables" and
// "TablePrivileges". Not synchronised: changed only by the catalog's writer.
//
// A schema's lists of tables and views reach each other through the schema contract of their parent
// (TKVRCatalogSchema, kvrcatalog.h); a list with no schema as parent checks only its own items.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrcatobject.h"
#include "engine/catalog/kvrselection.h"

namespace kvr {

class TKVRBaseTable;
class TKVRVirtualTable;

// Tables and views of one schema together never reach this many (lock slots run from 1 to it).
constexpr int32_t KVRMaxVirtualTables = 4096;

// The schema contract of List's parent; nullptr when the parent is none or no schema.
TKVRCatalogSchema* SchemaOf(const TKVRConfigObjects& List);

// Error 400 when Name (ignoring case and trailing blanks) is borne by an item other than Except of
// List or of the other lists of tables and views of List's schema (tables, temporary tables, views,
// temporary views); the error names the existing object and its list's parent.
void CheckSchemaNameUnique(const TKVRConfigObjects& List, std::u16string_view Name, const TKVRConfigObject* Except);

// Every table and view of a schema, tables first, as the schema rebuilds it after each change of
// its tables or views. Refers to its items: never saves, loads or frees them, and marks nothing
// modified.
class TKVRVirtualTables : public TKVRPrivilegedCatalogObjects {
 public:
  TKVRVirtualTables(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog);

  TKVRVirtualTable* GetVirtualTable(int32_t Index) const;
  // Ascending lock slot.
  void SortByLockSlot();

  std::u16string GetTypeName() const override { return u"table or view"; }
  void SetModified(bool Value) override { (void)Value; }
  int32_t GetMaxCount() const override { return KVRMaxVirtualTables; }
  // The list makes no objects.
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* OwnerUser) override {
    (void)OwnerUser;
    return nullptr;
  }
};

// References to tables and views (those a view reads).
class TKVRReferencedVirtualTables : public TKVRSelectedConfigObjects {
 public:
  using TKVRSelectedConfigObjects::TKVRSelectedConfigObjects;
  TKVRVirtualTable* GetVirtualTable(int32_t Index) const;
  std::u16string GetTypeName() const override { return u"table or view"; }
};

// The owning list of a schema's base tables. A new table's name must be free among the schema's
// tables and views (error 400), and the schema must have room for one more table or view (error
// 405); after every change the schema rebuilds its list of all tables and views.
class TKVRBaseTables : public TKVRPrivilegedCatalogObjects {
 public:
  TKVRBaseTables(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog, bool OwnsObjects = true);

  TKVRBaseTable* GetTable(int32_t Index) const;
  // A new publish ID for every published table.
  void ResetPublishIDs();

  // The information table "Tables".
  static const TKVRInfoTable& TableDefinition();

  std::u16string GetTypeName() const override { return u"table"; }
  TKVRConfigObject* CreateObject() override;
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* OwnerUser) override;
  void CheckUnique(TKVRConfigObject* NewObject) override;
  void CheckRename(TKVRConfigObject* ObjectToRename, std::u16string_view NewName) override;
  void Add(TKVRConfigObject* NewObject) override;
  void Insert(int32_t InsertPos, TKVRConfigObject* NewObject) override;
  void Changed() override;
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// The owning list of a schema's temporary tables and of the working copies of tables under
// maintenance; a working copy keeps its table's name without a clash. Marks nothing modified.
class TKVRTemporaryTables : public TKVRPrivilegedCatalogObjects {
 public:
  TKVRTemporaryTables(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog);

  TKVRBaseTable* GetTable(int32_t Index) const;

  // The information table "TemporaryTables".
  static const TKVRInfoTable& TableDefinition();

  std::u16string GetTypeName() const override { return u"temporary table"; }
  void SetModified(bool Value) override { (void)Value; }
  TKVRConfigObject* CreateObject() override;
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* OwnerUser) override;
  void CheckUnique(TKVRConfigObject* NewObject) override;
  void CheckRename(TKVRConfigObject* ObjectToRename, std::u16string_view NewName) override;
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// References to base tables (a schema's batch and transaction tables); marks nothing modified and
// tells nobody of its changes.
class TKVRReferencedTables : public TKVRBaseTables {
 public:
  TKVRReferencedTables(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog);

  void SortByLockSlot();
  void SortByID();
  // Ascending BatchTimeStamp; at equal time stamps a table that depends upon the other through its
  // foreign keys (DependsUponTable) comes after it, otherwise their order stays. Safe for tables that
  // depend upon each other (both answer true): the sort always ends and keeps every item.
  void SortByTimeStamp();
  // On a sorted list: drops every item whose ID equals that of the item before it.
  void RemoveDuplicates();

  std::u16string GetTypeName() const override { return u"referenced table"; }
  void SetModified(bool Value) override { (void)Value; }
  void Changed() override {}
};

// Only defines the information table "TablePrivileges"; a table's own privileges are a plain
// TKVRPrivileges.
class TKVRTablePrivileges : public TKVRPrivileges {
 public:
  using TKVRPrivileges::TKVRPrivileges;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

}  // namespace kvr
