// Helpers of the local database manager tests: databases added to a session's configuration as
// CREATE DATABASE leaves them, and a stand-in schema that holds base tables with given lock slots.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrcatobject.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/database/kvrdbmanager.h"
#include "local_fixtures.h"

namespace kvr {

// A database added to the session's configuration in memory; saved to the file when Save.
inline TKVRDatabaseContainer* AddDatabase(TKVRLocalSessionManager& Session, std::u16string_view Name,
                                          std::u16string_view Path, bool InMemory = false, bool Save = false) {
  TKVRConfig& Config = *Session.Config();
  // The update has to be open before the list changes; EndUpdate below closes it. Without Save
  // neither call is made and the configuration changes in memory only.
  if (Save) Session.ConfigManager()->BeginUpdate();
  std::unique_ptr<TKVRPrivilegedConfigObject> Made(Config.Databases().GetNewObject(nullptr));
  auto* Database = static_cast<TKVRDatabaseContainer*>(Made.get());
  Database->SetName(Name);
  Database->SetPath(Path);
  Database->SetInMemory(InMemory);
  Database->GrantDefaultPrivileges();
  Config.Databases().Add(Database);
  // Given up only after Add has returned, so the object is still freed if an earlier step throws.
  Made.release();
  if (Save) Session.ConfigManager()->EndUpdate();
  return Database;
}

// The manager of a database added to Session's configuration file and opened shared.
inline TKVRLocalDatabaseManager* OpenSharedDatabase(TKVRLocalSessionManager& Session, std::u16string_view Name,
                                                    std::u16string_view Path) {
  // The last argument asks AddDatabase to save, so the database is in the configuration file
  // before its manager is requested and opened.
  TKVRLocalDatabaseManager* Database = Session.GetDatabaseManager(AddDatabase(Session, Name, Path, false, true));
  Database->Open(ltShared);
  return Database;
}

inline TKVRDatabaseContainer* FindDatabase(TKVRLocalSessionManager& Session, std::u16string_view Name) {
  // The qualified name picks the FindByName of TKVRConfigObjects even if the list's own class
  // declares another. The cast is unchecked and passes a null result through.
  return static_cast<TKVRDatabaseContainer*>(Session.Config()->Databases().TKVRConfigObjects::FindByName(Name, true));
}

// The tables of the stand-in schema: base tables of the catalog.
class TTestBaseTables : public TKVRPrivilegedCatalogObjects {
 public:
  using TKVRPrivilegedCatalogObjects::TKVRPrivilegedCatalogObjects;
  std::u16string GetTypeName() const override { return u"table"; }
  // Makes a base table whichever list asks. TTestSchema uses this class for its views, functions
  // and procedures too, which is why AddTable can cast a new object from any of the six lists to
  // TKVRBaseTable.
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* Owner) override {
    return new TKVRBaseTable(Config(), Owner, Catalog());
  }
};

// Joins the catalog object and the TKVRCatalogSchema interface, through which CreateTable and
// FindTable reach the tables. All six lists have one type and differ only in their place here and
// in the temporary flag.
class TTestSchema : public TKVRPrivilegedCatalogObject, public TKVRCatalogSchema {
 public:
  TTestSchema(TKVRConfig* Config, TKVRUser* Owner, TKVRCatalog* Catalog)
      : TKVRPrivilegedCatalogObject(Config, Owner, Catalog),
        Tables(Config, Catalog), Views(Config, Catalog), TempTables(Config, Catalog), TempViews(Config, Catalog),
        Functions(Config, Catalog), Procedures(Config, Catalog) {
    // The list constructors receive just the configuration and the catalog, so the link to this
    // schema is set here.
    for (TKVRConfigObjects* List : {static_cast<TKVRConfigObjects*>(&Tables), static_cast<TKVRConfigObjects*>(&Views),
                                    static_cast<TKVRConfigObjects*>(&TempTables), static_cast<TKVRConfigObjects*>(&TempViews),
                                    static_cast<TKVRConfigObjects*>(&Functions), static_cast<TKVRConfigObjects*>(&Procedures)})
      List->SetParent(this);
    TempTables.SetTemporary(true);
    TempViews.SetTemporary(true);
  }
  std::u16string GetTypeName() const override { return u"schema"; }
  TKVRPrivilegedConfigObjects& SchemaTables() override { return Tables; }
  TKVRPrivilegedConfigObjects& SchemaViews() override { return Views; }
  TKVRConfigObjects& SchemaTemporaryTables() override { return TempTables; }
  TKVRConfigObjects& SchemaTemporaryViews() override { return TempViews; }
  TKVRPrivilegedConfigObjects& SchemaFunctions() override { return Functions; }
  TKVRPrivilegedConfigObjects& SchemaProcedures() override { return Procedures; }

  // A base table of that name and lock slot, in memory only.
  TKVRBaseTable* AddTable(TKVRPrivilegedConfigObjects& List, const std::u16string& Name, int32_t Slot) {
    std::unique_ptr<TKVRPrivilegedConfigObject> Made(List.GetNewObject(nullptr));
    auto* Table = static_cast<TKVRBaseTable*>(Made.get());
    Table->SetName(Name);
    // The caller picks the slot, so a test can give tables known or equal slots; CreateTable asks
    // the catalog for a new one instead.
    Table->SetLockSlot(Slot);
    Table->CreateSystemColumns();
    Table->GrantDefaultPrivileges();
    List.Add(Table);
    Made.release();
    return Table;
  }

  TTestBaseTables Tables, Views, TempTables, TempViews, Functions, Procedures;
};

class TTestSchemas : public TKVRPrivilegedCatalogObjects {
 public:
  using TKVRPrivilegedCatalogObjects::TKVRPrivilegedCatalogObjects;
  std::u16string GetTypeName() const override { return u"schema"; }
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* Owner) override {
    return new TTestSchema(Config(), Owner, Catalog());
  }
};

// The lambda captures nothing, so the factory may outlive this call; the configuration and the
// catalog come from the Owner passed in when it runs.
inline TKVRCatalog::TKVRSchemasFactory TestSchemas() {
  return [](TKVRCatalog& Owner) { return std::make_unique<TTestSchemas>(Owner.Config(), &Owner); };
}

inline TTestSchema& DefaultSchemaOf(TKVRLocalDatabaseManager& Manager) {
  // Unchecked cast: valid only when the manager's catalog builds its schemas with TestSchemas.
  // CreateTable and FindTable need just the TKVRCatalogSchema interface and work with other schema
  // classes as well.
  return *static_cast<TTestSchema*>(Manager.Catalog().DefaultSchema());
}

// A base table of the database's default schema with its system columns, saved to the catalog file
// as CREATE TABLE leaves it; the database must be open.
inline TKVRBaseTable* CreateTable(TKVRLocalDatabaseManager& Manager, std::u16string_view Name) {
  TKVRCatalog& Catalog = Manager.Catalog();
  // A cross cast between two bases of the schema object, which static_cast cannot do; it throws
  // std::bad_cast if the schema lacks the interface.
  TKVRPrivilegedConfigObjects& Tables = dynamic_cast<TKVRCatalogSchema&>(*Catalog.DefaultSchema()).SchemaTables();
  Manager.CatalogManager().BeginUpdate();
  try {
    std::unique_ptr<TKVRPrivilegedConfigObject> Made(Tables.GetNewObject(nullptr));
    auto* Table = static_cast<TKVRBaseTable*>(Made.get());
    Table->SetName(Name);
    Table->SetInternalName(Name);
    Table->SetLockSlot(Catalog.GetNewVirtualTableLockSlot());
    Table->CreateSystemColumns();
    Table->GrantDefaultPrivileges();
    Tables.Add(Table);
    // Must come between Add and EndUpdate: once added, the table belongs to the list, and if
    // EndUpdate threw while Made still held it, Made would delete a table the list refers to.
    Made.release();
    Manager.CatalogManager().EndUpdate();
    return Table;
  } catch (...) {
    // By the time this runs, Made has gone out of scope, so a table that was not yet added is
    // already freed. The caller still sees the first exception.
    Manager.CatalogManager().CancelUpdate();
    throw;
  }
}

inline TKVRBaseTable* FindTable(TKVRLocalDatabaseManager& Manager, std::u16string_view Name) {
  // Looks in the default schema's table list alone; views and temporary tables are not searched.
  TKVRPrivilegedConfigObjects& Tables =
      dynamic_cast<TKVRCatalogSchema&>(*Manager.Catalog().DefaultSchema()).SchemaTables();
  return static_cast<TKVRBaseTable*>(Tables.TKVRConfigObjects::FindByName(Name, false));
}

// How many managers a list holds.
inline int32_t ManagerCount(const TKVRSchemaObjectManagers& List) {
  int32_t Count = 0;
  // NextManager keeps its place in Handle, so the same variable, started at 0, goes into every
  // call. With two managers it returns true twice, then false, and Count is 2.
  int32_t Handle = 0;
  TKVRSchemaObjectManager* Manager = nullptr;
  while (List.NextManager(Handle, Manager)) ++Count;
  return Count;
}

inline std::string FileBytes(const std::string& Path) {
  // Binary mode and the stream buffer iterators keep each byte, line ends and blanks included. A
  // file that cannot be opened gives an empty string, just as an empty file does.
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

}  // namespace kvr
