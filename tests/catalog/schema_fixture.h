// A catalog whose default schema holds real base tables in a stand-in schema, so that the catalog's
// lookups and the tables' dependency hooks (which walk the default schema) work as in a database.
// Tables are made through the list (IDs from the catalog), with helpers for columns, indexes, keys
// and foreign keys.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrtype.h"
#include "tests/catalog/table_fixture.h"

namespace kvr::test {

// The classes here stand in for the catalog's schema, so that a real TKVRCatalog can work on real
// tables. TSchemaFixture gives the catalog a factory for TTestSchemas, which makes TTestSchema
// objects holding lists of tables, routines and views. The fixture's helpers take a new object
// from a list, fill it and then add it, so that ownership passes to the list. Keys must be added
// before the foreign keys that refer to them.
class TSchemaTables : public TKVRPrivilegedCatalogObjects {
 public:
  using TKVRPrivilegedCatalogObjects::TKVRPrivilegedCatalogObjects;
  std::u16string GetTypeName() const override { return u"table"; }
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* Owner) override {
    return new TKVRBaseTable(Config(), Owner, Catalog());
  }
};

// Routine lists stay empty here.
class TSchemaRoutines : public TKVRPrivilegedCatalogObjects {
 public:
  using TKVRPrivilegedCatalogObjects::TKVRPrivilegedCatalogObjects;
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser*) override { return nullptr; }
};

// The schema is a catalog object and also the interface through which the catalog reaches the
// lists. Tables and routines are members, while the view lists are pointers that TTestSchemas
// fills after construction.
class TTestSchema : public TKVRPrivilegedCatalogObject, public TKVRCatalogSchema {
 public:
  TTestSchema(TKVRConfig* Config, TKVRUser* Owner, TKVRCatalog* Catalog)
      : TKVRPrivilegedCatalogObject(Config, Owner, Catalog),
        Tables(Config, Catalog), TempTables(Config, Catalog), Functions(Config, Catalog), Procedures(Config, Catalog) {
    // The lists have different types, so the casts give the loop one element type. Each list gets
    // the schema as its parent.
    for (TKVRConfigObjects* List : {static_cast<TKVRConfigObjects*>(&Tables), static_cast<TKVRConfigObjects*>(&TempTables),
                                    static_cast<TKVRConfigObjects*>(&Functions),
                                    static_cast<TKVRConfigObjects*>(&Procedures)})
      List->SetParent(this);
    TempTables.SetTemporary(true);
  }
  std::u16string GetTypeName() const override { return u"schema"; }
  TKVRPrivilegedConfigObjects& SchemaTables() override { return Tables; }
  // The view lists are null until CreateOwnedObject has set them, so this must not be called on a
  // schema made in another way.
  TKVRPrivilegedConfigObjects& SchemaViews() override { return *Views; }
  TKVRConfigObjects& SchemaTemporaryTables() override { return TempTables; }
  TKVRConfigObjects& SchemaTemporaryViews() override { return *TempViews; }
  TKVRPrivilegedConfigObjects& SchemaFunctions() override { return Functions; }
  TKVRPrivilegedConfigObjects& SchemaProcedures() override { return Procedures; }

  TSchemaTables Tables;
  TSchemaTables TempTables;
  TSchemaRoutines Functions, Procedures;
  // Set by the fixture that builds the schema (the view lists are the catalog's own classes).
  std::unique_ptr<TKVRPrivilegedConfigObjects> Views;
  std::unique_ptr<TKVRPrivilegedConfigObjects> TempViews;
};

// Makes the view lists of a new stand-in schema; without it they are empty stand-ins.
using TViewListsFactory = std::function<void(TTestSchema&)>;

class TTestSchemas : public TKVRPrivilegedCatalogObjects {
 public:
  TTestSchemas(TKVRConfig* Config, TKVRCatalog* Catalog, TViewListsFactory MakeViewLists)
      : TKVRPrivilegedCatalogObjects(Config, Catalog), FMakeViewLists(std::move(MakeViewLists)) {}
  std::u16string GetTypeName() const override { return u"schema"; }
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* Owner) override {
    auto* Schema = new TTestSchema(Config(), Owner, Catalog());
    if (FMakeViewLists) FMakeViewLists(*Schema);
    if (!Schema->Views) Schema->Views = std::make_unique<TSchemaRoutines>(Config(), Catalog());
    if (!Schema->TempViews) Schema->TempViews = std::make_unique<TSchemaRoutines>(Config(), Catalog());
    // Parent and temporary flag are set here for lists from either source, so a factory need not
    // do it.
    Schema->Views->SetParent(Schema);
    Schema->TempViews->SetParent(Schema);
    Schema->TempViews->SetTemporary(true);
    return Schema;
  }

 private:
  TViewListsFactory FMakeViewLists;
};

struct TSchemaFixture {
  // The configuration gets its character set, parser, validater and builder before the catalog is
  // built on it.
  explicit TSchemaFixture(int32_t CharacterSet = csAnsi, TViewListsFactory MakeViewLists = nullptr) {
    Config.SetCharacterSet(CharacterSet);
    Config.SetParser(&Parser);
    Config.SetValidater(&Validater);
    Config.SetBuilder(&Builder);
    // The catalog calls this to obtain its list of schemas. MakeViewLists is captured by
    // reference, so the call has to come before the constructor returns; TTestSchemas takes its
    // own copy.
    Catalog = std::make_unique<TKVRCatalog>(&Config, [&MakeViewLists](TKVRCatalog& Owner) {
      return std::make_unique<TTestSchemas>(Owner.Config(), &Owner, MakeViewLists);
    });
  }
  // The catalog refers to Config, so it is destroyed while the configuration and its helpers still
  // exist.
  ~TSchemaFixture() { Catalog.reset(); }

  // The cast holds because TTestSchemas makes no other class of schema.
  TTestSchema& Default() { return *static_cast<TTestSchema*>(Catalog->DefaultSchema()); }

  // A stored table holding only its hidden __RowID column.
  TKVRBaseTable* AddTable(const std::u16string& Name) {
    std::unique_ptr<TKVRPrivilegedConfigObject> Made(Default().Tables.GetNewObject(nullptr));
    auto* Table = static_cast<TKVRBaseTable*>(Made.get());
    Table->SetName(Name);
    Table->CreateSystemColumns();
    Default().Tables.Add(Table);
    // Ownership is given up after Add has succeeded; if Add raises an error, Made still deletes
    // the table.
    Made.release();
    return Table;
  }

  // A table outside every list, of this catalog: the other definition of an alteration.
  std::unique_ptr<TKVRBaseTable> CopyOf(TKVRBaseTable& Table) {
    // The copy has the same configuration and catalog but no owner and no list, so the caller
    // alone holds it.
    auto Copy = std::make_unique<TKVRBaseTable>(&Config, nullptr, Catalog.get());
    Copy->Assign(Table, true);
    return Copy;
  }

  static TKVRCatalogColumn* AddColumn(TKVRVirtualTable& Table, const std::u16string& Name, int32_t DataType,
                                      int32_t Length = 0) {
    std::unique_ptr<TKVRConfigObject> Made(Table.Columns().GetNewObject());
    auto* Column = static_cast<TKVRCatalogColumn*>(Made.get());
    Column->SetName(Name);
    Column->SetDataType(DataType);
    // A length of 0 means that none was given, and the column keeps what its type set.
    if (Length > 0) Column->SetLength(Length);
    return AddTo<TKVRCatalogColumn>(Table.Columns(), std::move(Made));
  }

  // {Column} gives an ascending key part and {Column, true} a descending one.
  struct TKeyPart {
    TKVRCatalogColumn* Column;
    bool Descending = false;
  };
  static TKVRCatalogIndex* AddIndex(TKVRVirtualTable& Table, const std::u16string& Name, int32_t IndexType,
                                    std::initializer_list<TKeyPart> Keys) {
    std::unique_ptr<TKVRConfigObject> Made(Table.Indexes().GetNewObject());
    auto* Index = static_cast<TKVRCatalogIndex*>(Made.get());
    Index->SetName(Name);
    Index->SetIndexType(IndexType);
    // The index joins the table before it has any columns. Moving the pointer leaves the object
    // where it is, so Index can still be used below.
    AddTo<TKVRCatalogIndex>(Table.Indexes(), std::move(Made));
    for (const TKeyPart& Key : Keys) {
      std::unique_ptr<TKVRConfigObject> Part(Index->IndexColumns().GetNewObject());
      auto* IndexColumn = static_cast<TKVRCatalogIndexColumn*>(Part.get());
      IndexColumn->SetSourceColumn(Key.Column);
      IndexColumn->SetDescending(Key.Descending);
      AddTo<TKVRCatalogIndexColumn>(Index->IndexColumns(), std::move(Part));
    }
    return Index;
  }

  // A key constraint of that kind over Keys, with its enforcing index of the same name.
  static TKVRConstraint* AddKey(TKVRBaseTable& Table, const std::u16string& Name, int32_t Kind,
                                std::initializer_list<TKVRCatalogColumn*> Keys) {
    std::unique_ptr<TKVRConstraint> Made(static_cast<TKVRConstraint*>(Table.Constraints().GetNewObject()));
    Made->SetName(Name);
    Made->SetConstraintType(Kind);
    // The constraint enters the list further down, so its parent is set by hand while its columns
    // are being added.
    Made->SetParent(&Table.Constraints());
    for (TKVRCatalogColumn* Key : Keys) {
      std::unique_ptr<TKVRConfigObject> Part(Made->ConstraintColumns()->GetNewObject());
      static_cast<TKVRConstraintColumn*>(Part.get())->SetColumn(Key);
      AddTo<TKVRConstraintColumn>(*Made->ConstraintColumns(), std::move(Part));
    }
    // The pointer is handed over as the base type that AddTo takes, and Added is the same object,
    // now owned by the table.
    auto* Added = AddTo<TKVRConstraint>(Table.Constraints(), std::unique_ptr<TKVRConfigObject>(Made.release()));
    // Other kinds of constraint get no index and are returned as they are.
    if (Kind == ctPrimaryKey || Kind == ctUniqueKey) {
      std::unique_ptr<TKVRConfigObject> MadeIndex(Table.Indexes().GetNewObject());
      auto* Index = static_cast<TKVRCatalogIndex*>(MadeIndex.get());
      Index->SetName(Name);
      Index->SetIndexType(Kind == ctPrimaryKey ? itPrimaryKey : itUniqueKey);
      // Index and constraint are linked both ways: the index stores the constraint's ID, and
      // SetEnforcingIndex below stores the index in the constraint.
      Index->SetOwnerConstraintID(Added->ID());
      AddTo<TKVRCatalogIndex>(Table.Indexes(), std::move(MadeIndex));
      // The index columns follow the order of Keys, as the constraint columns do.
      for (TKVRCatalogColumn* Key : Keys) {
        std::unique_ptr<TKVRConfigObject> Part(Index->IndexColumns().GetNewObject());
        static_cast<TKVRCatalogIndexColumn*>(Part.get())->SetSourceColumn(Key);
        AddTo<TKVRCatalogIndexColumn>(Index->IndexColumns(), std::move(Part));
      }
      Added->SetEnforcingIndex(Index);
    }
    return Added;
  }

  // A foreign key of Table over Keys referencing Target's key on TargetColumns, linked both ways.
  static TKVRConstraint* AddForeignKey(TKVRBaseTable& Table, const std::u16string& Name,
                                       std::initializer_list<TKVRCatalogColumn*> Keys, TKVRBaseTable& Target,
                                       std::initializer_list<TKVRCatalogColumn*> TargetColumns) {
    std::unique_ptr<TKVRConstraint> Made(static_cast<TKVRConstraint*>(Table.Constraints().GetNewObject()));
    Made->SetName(Name);
    Made->SetConstraintType(ctForeignKey);
    Made->SetParent(&Table.Constraints());
    for (TKVRCatalogColumn* Key : Keys) {
      std::unique_ptr<TKVRConfigObject> Part(Made->ConstraintColumns()->GetNewObject());
      static_cast<TKVRConstraintColumn*>(Part.get())->SetColumn(Key);
      AddTo<TKVRConstraintColumn>(*Made->ConstraintColumns(), std::move(Part));
    }
    // The target table is set before the target columns, which belong to it.
    Made->SetTargetTable(&Target);
    for (TKVRCatalogColumn* Column : TargetColumns) {
      std::unique_ptr<TKVRConfigObject> Part(Made->TargetTableColumns()->GetNewObject());
      static_cast<TKVRTargetTableColumn*>(Part.get())->SetTargetColumn(Column);
      AddTo<TKVRTargetTableColumn>(*Made->TargetTableColumns(), std::move(Part));
    }
    // The key is found by its columns. Target must already have one over TargetColumns, for
    // instance from AddKey, because Key is used below without a check.
    TKVRConstraint* Key = Target.GetConstraintForColumns(*Made->TargetTableColumns());
    Made->SetTargetTableConstraint(Key);
    auto* Added = AddTo<TKVRConstraint>(Table.Constraints(), std::unique_ptr<TKVRConfigObject>(Made.release()));
    // The way back is added last because it needs the finished constraint: the target's key lists
    // the source table and this foreign key.
    std::unique_ptr<TKVRConfigObject> Link(Key->SourceConstraints()->GetNewObject());
    static_cast<TKVRSourceConstraint*>(Link.get())->SetSourceTable(&Table);
    static_cast<TKVRSourceConstraint*>(Link.get())->SetSourceTableConstraint(Added);
    AddTo<TKVRSourceConstraint>(*Key->SourceConstraints(), std::move(Link));
    return Added;
  }

  // Config holds pointers to these three, so they are declared before it and outlive it.
  TKVRExprParser Parser;
  TKVRExprValidater Validater;
  TKVRExprBuilder Builder;
  TKVRConfig Config;
  std::unique_ptr<TKVRCatalog> Catalog;
};

}  // namespace kvr::test
