// Procedures and functions in a catalog whose default schema holds real table, procedure and function lists:
// routines are built from CREATE statements as the database manager builds them.
#pragma once

#include <memory>
#include <string>

#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrtable.h"
#include "engine/sql/kvrparser.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrexpr.h"

namespace kvr::test {

// Tables and views are not needed here; the lists only have to exist.
class TNoTables : public TKVRPrivilegedCatalogObjects {
 public:
  using TKVRPrivilegedCatalogObjects::TKVRPrivilegedCatalogObjects;
  // No object is ever made, so the schema's view and temporary lists stay empty while their
  // accessors can still return a valid reference.
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser*) override { return nullptr; }
};

class TBaseTables : public TKVRPrivilegedCatalogObjects {
 public:
  using TKVRPrivilegedCatalogObjects::TKVRPrivilegedCatalogObjects;
  std::u16string GetTypeName() const override { return u"table"; }
  // The new table gets the configuration and catalog of the list that makes it.
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* Owner) override {
    return new TKVRBaseTable(Config(), Owner, Catalog());
  }
};

// A schema holding real table, procedure and function lists, with its combined routine list.
class TRoutineSchema : public TKVRPrivilegedCatalogObject, public TKVRCatalogSchema {
 public:
  // Sets this schema as the parent of the table, procedure, function and routine lists. The three
  // lists that stay empty are left without one.
  TRoutineSchema(TKVRConfig* Config, TKVRUser* Owner, TKVRCatalog* Catalog)
      : TKVRPrivilegedCatalogObject(Config, Owner, Catalog), Tables(Config, Catalog), Views(Config, Catalog),
        TempTables(Config, Catalog), TempViews(Config, Catalog), Procedures(Config, Catalog),
        Functions(Config, Catalog), Routines(Config, Catalog) {
    Tables.SetParent(this);
    Procedures.SetParent(this);
    Functions.SetParent(this);
    Routines.SetParent(this);
  }
  std::u16string GetTypeName() const override { return u"schema"; }
  TKVRPrivilegedConfigObjects& SchemaTables() override { return Tables; }
  TKVRPrivilegedConfigObjects& SchemaViews() override { return Views; }
  TKVRConfigObjects& SchemaTemporaryTables() override { return TempTables; }
  TKVRConfigObjects& SchemaTemporaryViews() override { return TempViews; }
  TKVRPrivilegedConfigObjects& SchemaFunctions() override { return Functions; }
  TKVRPrivilegedConfigObjects& SchemaProcedures() override { return Procedures; }
  // Rebuilds the combined list from nothing, so repeated calls do not add a routine twice.
  // Procedures come before functions: with two procedures and one function, the function is at
  // position 2. The entries are the same objects as in the separate lists, not copies.
  void RefreshRoutines() override {
    ++Refreshes;
    Routines.Clear();
    for (int32_t I = 0; I < Procedures.Count(); ++I) Routines.Add(Procedures.Objects(I));
    for (int32_t I = 0; I < Functions.Count(); ++I) Routines.Add(Functions.Objects(I));
  }

  TBaseTables Tables;
  TNoTables Views, TempTables, TempViews;
  TKVRProcedures Procedures;
  TKVRFunctions Functions;
  // Declared after Procedures and Functions, so it is destroyed before the lists whose objects it
  // refers to.
  TKVRRoutines Routines;
  // Counts the calls of RefreshRoutines, so a test can tell whether a change triggered one.
  int32_t Refreshes = 0;
};

class TRoutineSchemas : public TKVRPrivilegedCatalogObjects {
 public:
  using TKVRPrivilegedCatalogObjects::TKVRPrivilegedCatalogObjects;
  std::u16string GetTypeName() const override { return u"schema"; }
  // Each schema of the catalog is made here, which is what makes the cast in the fixture's
  // Schema() valid.
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* Owner) override {
    return new TRoutineSchema(Config(), Owner, Catalog());
  }
};

struct TRoutineFixture {
  // The members, including Catalog, are constructed before this body runs. The catalog and its
  // schemas are therefore created while the configuration has no parser, validater or builder yet;
  // these are needed only once a statement is compiled.
  explicit TRoutineFixture(int32_t CharacterSet = csAnsi) {
    Config.SetCharacterSet(CharacterSet);
    Config.SetParser(&Parser);
    Config.SetValidater(&Validater);
    Config.SetBuilder(&Builder);
    // Only two names are known: 0 is ANSI and any other number is DEU.
    Config.OnGetCollationName = [](int32_t Collation) { return Collation == 0 ? u"ANSI" : u"DEU"; };
  }
  TRoutineSchema& Schema() { return *static_cast<TRoutineSchema*>(Catalog.DefaultSchema()); }

  // A routine of List's kind built from a CREATE statement as the database manager does: lock slot,
  // text, parameters, result and module, then the options, then added.
  template <class R>
  R* Create(TKVRPrivilegedCatalogObjects& List, const std::u16string& SQL) {
    TKVRCatalogStatement Statement(nullptr);
    Statement.SetCatalog(&Catalog);
    Statement.SetExpression(SQL);
    Statement.Compile();
    const TKVRExprToken* Root = Statement.Tokens();
    const TKVRExprToken& Header = *Root->ArgumentTokens(0);
    std::unique_ptr<TKVRPrivilegedConfigObject> Made(List.GetNewObject(nullptr));
    auto* Routine = static_cast<R*>(Made.get());
    Routine->SetName(Header.Name());
    Routine->SetLockSlot(Catalog.GetNewRoutineLockSlot());
    Routine->Definition().SetExpression(Root->TokenConstant());
    Routine->BuildParams(Header);
    Routine->BuildResultParam(Header);
    Routine->BuildModule(Header);
    // Comes last, so the list receives a routine that already has its name, lock slot, parameters
    // and module. If an earlier step throws, for example on a bad parameter, the unique_ptr frees
    // the routine and the list is unchanged.
    List.Add(Routine);
    Made.release();
    return Routine;
  }
  // A table "T" with an Integer column x.
  TKVRBaseTable* AddTable() {
    // The table gets its system columns and x before it joins the schema, so x is behind __RowID
    // and the list receives a finished table.
    std::unique_ptr<TKVRPrivilegedConfigObject> Made(Schema().Tables.GetNewObject(nullptr));
    auto* Table = static_cast<TKVRBaseTable*>(Made.get());
    Table->SetName(u"T");
    Table->CreateSystemColumns();
    std::unique_ptr<TKVRConfigObject> Column(Table->Columns().GetNewObject());
    Column->SetName(u"x");
    static_cast<TKVRCatalogColumn*>(Column.get())->SetDataType(dtInteger);
    Table->Columns().Add(Column.release());
    Schema().Tables.Add(Table);
    return static_cast<TKVRBaseTable*>(Made.release());
  }

  // Pairs the class with the matching list, which keeps the unchecked cast in Create correct.
  TKVRProcedure* Procedure(const std::u16string& SQL) { return Create<TKVRProcedure>(Schema().Procedures, SQL); }
  TKVRFunction* Function(const std::u16string& SQL) { return Create<TKVRFunction>(Schema().Functions, SQL); }

  // The parser, validater and builder stand before Config, which holds their addresses, and Config
  // stands before Catalog, which holds its address. Members are destroyed in reverse order, so
  // each one outlives its users; reordering them would break that.
  TKVRExprParser Parser;
  TKVRExprValidater Validater;
  TKVRExprBuilder Builder;
  TKVRConfig Config;
  TKVRCatalog Catalog{&Config, [](TKVRCatalog& Owner) {
                        return std::make_unique<TRoutineSchemas>(Owner.Config(), &Owner);
                      }};
};

}  // namespace kvr::test
