/*
 * Keeps the schemas of a catalog and resolves the names held by SQL expression tokens against
 * them. Binding enters through BindToken, which finds the schema, then the table or routine, and
 * writes type and position back into the token; columns of updateable views are followed through
 * their origin names to the column underneath. Subqueries in table position become temporary
 * views, and a process-wide counter tells others that such views came or went. Saving, loading and
 * assigning carry the version, the ID counter and the schema list, after which the pointers to the
 * two built-in schemas must be found again.
 */
#include "engine/catalog/kvrcatalog.h"

#include <atomic>
#include <typeinfo>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrmath.h"
#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrschema.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrexpr.h"

namespace kvr {

namespace {

// OldRow and NewRow stand for the rows of a trigger, not for tables, so FindTokenTable replaces
// them with the default table name instead of searching for them.
bool IsRowName(std::u16string_view Name) {
  return SameTextNoLocale(Name, u"OldRow") || SameTextNoLocale(Name, u"NewRow");
}

// Copies the type alone. Position and names are left to the callers, because for a view's column
// they may come from another column than the type does.
void TypeFromColumn(TKVRExprToken& Token, const TKVRCatalogColumn& Column) {
  Token.SetDataType(Column.DataType());
  Token.SetSubType(Column.SubType());
  Token.SetLength(Column.Length());
  Token.SetScale(Column.Scale());
  Token.SetCollation(Column.Collation());
}

}  // namespace

TKVRCatalog::TKVRCatalog(TKVRConfig* OwnerConfig, const TKVRSchemasFactory& MakeSchemas)
    : TKVRLockableConfigObject(OwnerConfig), FVersion(KVRCatalogVersion) {
  SetID(1);
  // An empty factory gives the plain schema list. A factory that returns null leaves the catalog
  // without a list, which is why later methods test FSchemas before using it.
  FSchemas = MakeSchemas ? MakeSchemas(*this) : std::make_unique<TKVRSchemas>(OwnerConfig, this);
  if (FSchemas) {
    FSchemas->SetParent(this);
    FInformationSchema = NewSchema(u"Information", u"Information Schema", true);
    FDefaultSchema = NewSchema(u"Default", u"Default Schema", false);
  }
  // Set after both schemas are made, so the counter starts at 2 whatever their making did to it.
  // The modified flag is cleared last for the same reason: a new catalog starts as unmodified.
  FLastID = 2;
  FModified = false;
}

TKVRCatalog::~TKVRCatalog() {
  if (FSchemas) FSchemas->Decompile();
}

// Makes a schema, names it and puts it into the schema list; the pointer returned is for use, not
// for freeing. Null when the list makes no object.
TKVRConfigObject* TKVRCatalog::NewSchema(std::u16string_view Name, std::u16string_view Description, bool System) {
  auto* Privileged = dynamic_cast<TKVRPrivilegedConfigObjects*>(FSchemas.get());
  std::unique_ptr<TKVRConfigObject> Schema(Privileged ? Privileged->GetNewObject(nullptr) : FSchemas->GetNewObject());
  if (!Schema) return nullptr;
  if (System) Schema->SetSystemObject(true);
  Schema->SetName(Name);
  Schema->SetDescription(Description);
  FSchemas->Add(Schema.get());
  // Released after Add has returned: if Add throws, the unique_ptr still frees the schema.
  return Schema.release();
}

namespace {

// Asked at every table-name lookup: the catalog's own schema class is told apart without a cross cast.
TKVRCatalogSchema* CatalogSchemaOf(TKVRConfigObject* Schema) {
  // The typeid test matches TKVRSchema exactly. A class derived from it fails the test and is
  // still found by the dynamic_cast below, which also answers null for a null Schema.
  if (Schema && typeid(*Schema) == typeid(TKVRSchema)) return static_cast<TKVRSchema*>(Schema);
  return dynamic_cast<TKVRCatalogSchema*>(Schema);
}

// Set once any catalog of the process makes a derived table's view; never cleared.
std::atomic<bool> KVRDerivedTablesMade{false};
// Moved at each add or release of a derived table's view, in any catalog of the process. It is
// unsigned and wraps to 0, so two readings should be compared for equality, not for order.
std::atomic<uint32_t> KVRDerivedTableChanges{0};

// Moves the count when the scope ends, also by an exception: after the list changed, so a look-up
// that began before the change sees the count moved.
struct TDerivedTableChange {
  TDerivedTableChange() = default;
  TDerivedTableChange(const TDerivedTableChange&) = delete;
  TDerivedTableChange& operator=(const TDerivedTableChange&) = delete;
  // The release half makes the list changes done before it visible to a thread that reads the new
  // count through DerivedTableChanges, which loads with acquire.
  ~TDerivedTableChange() { KVRDerivedTableChanges.fetch_add(1, std::memory_order_acq_rel); }
};

}  // namespace

// Turns a null or foreign schema object into an exception, so callers can use the reference
// without a test. FindVirtualTable relies on this when a schema search handed it null.
TKVRCatalogSchema& TKVRCatalog::SchemaOf(TKVRConfigObject* Schema) const {
  auto* Found = CatalogSchemaOf(Schema);
  if (!Found) throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"schema", u""));
  return *Found;
}

// Null when there is no default schema or it is of another kind. The callers here test for that
// and then do nothing or return a fixed answer.
TKVRCatalogSchema* TKVRCatalog::Default() const { return CatalogSchemaOf(FDefaultSchema); }

// Null in gives null out, so the result of a search that found nothing can be passed straight in,
// as TableHasColumn does.
TKVRCatalogTable* TKVRCatalog::TableOf(TKVRConfigObject* Object) const {
  if (!Object) return nullptr;
  // Asked once per name bound: the catalog's own tables and views answer by a virtual call, where a
  // cross-cast walks the class graph; any other implementer is still found by the cast.
  if (TKVRCatalogTable* Table = Object->AsCatalogTable()) return Table;
  return dynamic_cast<TKVRCatalogTable*>(Object);
}

namespace {

// The lock and transaction methods below reach the default schema through this cast. When the
// schema is null or not a privileged object the cast gives null and the call does nothing, without
// an error.
TKVRPrivilegedConfigObject* Lockable(TKVRConfigObject* Schema) { return dynamic_cast<TKVRPrivilegedConfigObject*>(Schema); }

}  // namespace

void TKVRCatalog::LockDefaultSchema(TKVRLockType LockType) {
  if (auto* Schema = Lockable(FDefaultSchema)) Schema->Lock(LockType);
}

void TKVRCatalog::UnlockDefaultSchema(TKVRLockType LockType) {
  if (auto* Schema = Lockable(FDefaultSchema)) Schema->Unlock(LockType);
}

void TKVRCatalog::IncSchemaTransactionLockCount() {
  if (auto* Schema = Lockable(FDefaultSchema)) Schema->IncTransactionLockCount();
}

void TKVRCatalog::DecSchemaTransactionLockCount() {
  if (auto* Schema = Lockable(FDefaultSchema)) Schema->DecTransactionLockCount();
}

void TKVRCatalog::StartSchemaTransaction() {
  if (auto* Schema = Lockable(FDefaultSchema)) Schema->StartTransaction();
}

void TKVRCatalog::EndSchemaTransaction() {
  if (auto* Schema = Lockable(FDefaultSchema)) Schema->EndTransaction();
}

// Passes the change to the tables, views, procedures and functions of the default schema;
// temporary lists and other schemas are not visited. The casts give the braced list one element
// type, which the range loop needs. A list added here belongs in AlterDependency and
// DropDependency too, or its objects would miss renames and drops.
void TKVRCatalog::UpdateDependency(TKVRConfigObject* Source) {
  if (TKVRCatalogSchema* Schema = Default())
    for (TKVRConfigObjects* List : {static_cast<TKVRConfigObjects*>(&Schema->SchemaTables()),
                                    static_cast<TKVRConfigObjects*>(&Schema->SchemaViews()),
                                    static_cast<TKVRConfigObjects*>(&Schema->SchemaProcedures()),
                                    static_cast<TKVRConfigObjects*>(&Schema->SchemaFunctions())})
      List->UpdateDependency(Source);
}

// Source is handed on together with NewName, so a list can match the object being renamed and
// still know what to write in its place.
void TKVRCatalog::AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) {
  if (TKVRCatalogSchema* Schema = Default())
    for (TKVRConfigObjects* List : {static_cast<TKVRConfigObjects*>(&Schema->SchemaTables()),
                                    static_cast<TKVRConfigObjects*>(&Schema->SchemaViews()),
                                    static_cast<TKVRConfigObjects*>(&Schema->SchemaProcedures()),
                                    static_cast<TKVRConfigObjects*>(&Schema->SchemaFunctions())})
      List->AlterDependency(Source, NewName);
}

void TKVRCatalog::DropDependency(TKVRConfigObject* Source) {
  if (TKVRCatalogSchema* Schema = Default())
    for (TKVRConfigObjects* List : {static_cast<TKVRConfigObjects*>(&Schema->SchemaTables()),
                                    static_cast<TKVRConfigObjects*>(&Schema->SchemaViews()),
                                    static_cast<TKVRConfigObjects*>(&Schema->SchemaProcedures()),
                                    static_cast<TKVRConfigObjects*>(&Schema->SchemaFunctions())})
      List->DropDependency(Source);
}

int64_t TKVRCatalog::GetMemorySize() const {
  return TKVRLockableConfigObject::GetMemorySize() + (FSchemas ? FSchemas->MemorySize() : 0);
}

int32_t TKVRCatalog::GetMemoryCount() const {
  return TKVRLockableConfigObject::GetMemoryCount() + (FSchemas ? FSchemas->MemoryCount() : 0);
}

// Returns the lowest slot that no table or view of the default schema holds: with 1, 2 and 4 taken
// the answer is 3. Tables and views share one numbering. 0 means that all KVRMaxLockSlots are in
// use. Nothing is reserved here, so a second call gives the same number until an object holding
// that slot is in its list.
int32_t TKVRCatalog::GetNewVirtualTableLockSlot() {
  TKVRCatalogSchema* Schema = Default();
  if (!Schema) return 1;
  // One element more than there are slots, so a slot number is its own index; element 0 stays
  // unused. Slots outside 1 to KVRMaxLockSlots are ignored below, which also keeps the index in
  // bounds.
  std::vector<bool> Taken(KVRMaxLockSlots + 1, false);
  for (TKVRConfigObjects* List : {static_cast<TKVRConfigObjects*>(&Schema->SchemaTables()),
                                  static_cast<TKVRConfigObjects*>(&Schema->SchemaViews())})
    for (int32_t I = 0; I < List->Count(); ++I)
      if (const TKVRCatalogTable* Table = TableOf(List->Objects(I)))
        if (Table->LockSlot() > 0 && Table->LockSlot() <= KVRMaxLockSlots) Taken[Table->LockSlot()] = true;
  for (int32_t Slot = 1; Slot <= KVRMaxLockSlots; ++Slot)
    if (!Taken[Slot]) return Slot;
  return 0;
}

// Works like GetNewVirtualTableLockSlot, with a separate numbering shared by procedures and
// functions, so a table and a routine may hold the same slot number.
int32_t TKVRCatalog::GetNewRoutineLockSlot() {
  TKVRCatalogSchema* Schema = Default();
  if (!Schema) return 1;
  std::vector<bool> Taken(KVRMaxLockSlots + 1, false);
  for (TKVRConfigObjects* List : {static_cast<TKVRConfigObjects*>(&Schema->SchemaProcedures()),
                                  static_cast<TKVRConfigObjects*>(&Schema->SchemaFunctions())})
    for (int32_t I = 0; I < List->Count(); ++I)
      if (const auto* Routine = dynamic_cast<const TKVRCatalogRoutineDef*>(List->Objects(I)))
        if (Routine->LockSlot() > 0 && Routine->LockSlot() <= KVRMaxLockSlots) Taken[Routine->LockSlot()] = true;
  for (int32_t Slot = 1; Slot <= KVRMaxLockSlots; ++Slot)
    if (!Taken[Slot]) return Slot;
  return 0;
}

// A temporary table hides a stored table of the same name, and is returned without EffectiveUser
// being consulted. Views are not searched; FindVirtualTable covers both.
TKVRConfigObject* TKVRCatalog::FindTable(TKVRConfigObject* Schema, std::u16string_view TableName,
                                         TKVRUser* EffectiveUser, bool RaiseException, bool IncludeTemporary) {
  TKVRCatalogSchema& Lists = SchemaOf(Schema);
  if (IncludeTemporary)
    if (TKVRConfigObject* Found = Lists.SchemaTemporaryTables().FindByName(TableName, false)) return Found;
  return Lists.SchemaTables().FindByName(TableName, EffectiveUser, RaiseException);
}

// The first hit wins, in the order temporary tables, temporary views, tables, views. The qualified
// calls use the base class search, which takes no user, so the check runs once and on the object
// found. A table whose check fails ends the search: a view of the same name is not tried.
TKVRConfigObject* TKVRCatalog::FindVirtualTable(TKVRConfigObject* Schema, std::u16string_view TableName,
                                                TKVRUser* EffectiveUser, bool RaiseException, bool IncludeTemporary) {
  TKVRCatalogSchema& Lists = SchemaOf(Schema);
  if (IncludeTemporary) {
    if (TKVRConfigObject* Found = Lists.SchemaTemporaryTables().FindByName(TableName, false)) return Found;
    if (TKVRConfigObject* Found = Lists.SchemaTemporaryViews().FindByName(TableName, false)) return Found;
  }
  // Each list is searched once; the privilege checks then look at what the search found.
  if (TKVRConfigObject* Found = Lists.SchemaTables().TKVRConfigObjects::FindByName(TableName, false))
    return Lists.SchemaTables().CheckFoundByName(Found, TableName, EffectiveUser, RaiseException);
  if (TKVRConfigObject* Found = Lists.SchemaViews().TKVRConfigObjects::FindByName(TableName, false))
    return Lists.SchemaViews().CheckFoundByName(Found, TableName, EffectiveUser, RaiseException);
  // Reached when neither list holds the name; the table list reports it for both.
  if (RaiseException) Lists.SchemaTables().NameNotFoundError(TableName);
  return nullptr;
}

// For a table or routine token the source name is the schema. A missing token or an empty source
// name means the default schema.
TKVRConfigObject* TKVRCatalog::FindTokenSchema(const TKVRExprToken* Token, bool RaiseException) {
  if (!Token || Token->SourceName().empty()) return FDefaultSchema;
  if (!FSchemas) return nullptr;
  return FSchemas->FindByName(Token->SourceName(), RaiseException);
}

// Gives a new token, owned by the caller, that carries the type of a parameter. Index counts from
// 0, so a function with two parameters accepts 0 and 1; anything else, or an unknown function,
// gives null. The search takes no user and raises nothing.
std::unique_ptr<TKVRExprToken> TKVRCatalog::FindFunctionParam(std::u16string_view FunctionName, int32_t Index) {
  TKVRCatalogSchema* Schema = Default();
  if (!Schema) return nullptr;
  auto* Function = dynamic_cast<TKVRCatalogRoutineDef*>(Schema->SchemaFunctions().TKVRConfigObjects::FindByName(FunctionName, false));
  if (!Function || Index < 0 || Index >= Function->ParamCount()) return nullptr;
  auto Token = std::make_unique<TKVRExprToken>();
  Function->TypeParam(Index, *Token);
  return Token;
}

// Functions are asked first. The procedures are tried when that gives null, which includes an
// Index past the function's last parameter.
std::unique_ptr<TKVRExprToken> TKVRCatalog::FindRoutineParam(std::u16string_view RoutineName, int32_t Index) {
  if (std::unique_ptr<TKVRExprToken> Token = FindFunctionParam(RoutineName, Index)) return Token;
  TKVRCatalogSchema* Schema = Default();
  if (!Schema) return nullptr;
  auto* Procedure = dynamic_cast<TKVRCatalogRoutineDef*>(Schema->SchemaProcedures().TKVRConfigObjects::FindByName(RoutineName, false));
  if (!Procedure || Index < 0 || Index >= Procedure->ParamCount()) return nullptr;
  auto Token = std::make_unique<TKVRExprToken>();
  Procedure->TypeParam(Index, *Token);
  return Token;
}

// Searches without raising, temporary tables and views included, so a schema, table or column that
// is not found answers false.
bool TKVRCatalog::ColumnExists(const TKVRExprToken* TableToken, const TKVRExprToken* ColumnToken,
                               TKVRUser* EffectiveUser) {
  if (!ColumnToken || ColumnToken->TokenType() != ttCOLUMNREF) return false;
  TKVRConfigObject* Schema = FindTokenSchema(TableToken, false);
  if (!Schema) return false;
  return TableHasColumn(FindVirtualTable(Schema, TableToken->Name(), EffectiveUser, false, true),
                        ColumnToken);
}

bool TKVRCatalog::TableHasColumn(TKVRConfigObject* Table, const TKVRExprToken* ColumnToken) {
  if (!ColumnToken || ColumnToken->TokenType() != ttCOLUMNREF) return false;
  TKVRCatalogTable* Found = TableOf(Table);
  return Found && Found->TableColumns().FindByName(ColumnToken->Name(), false) != nullptr;
}

// Chooses the table in three steps. A column reference with a source token uses the table that
// token names. Otherwise a source name, or a missing Table, leads to a search by name. An
// unqualified token with a Table gets that Table back. For a column token the source name is a
// table, while for its source token it is a schema.
TKVRConfigObject* TKVRCatalog::FindTokenTable(const TKVRExprToken* Token, TKVRUser* EffectiveUser,
                                              TKVRConfigObject* Table, std::u16string_view SchemaName,
                                              std::u16string_view DefaultTableName, bool IncludeTemporary) {
  if (Token->TokenType() == ttCOLUMNREF && Token->SourceToken()) {
    const TKVRExprToken* Source = Token->SourceToken();
    return FindVirtualTable(FindTokenSchema(Source, true), Source->Name(), EffectiveUser, true, IncludeTemporary);
  }
  if (!Token->SourceName().empty() || !Table) {
    TKVRConfigObject* Schema = FDefaultSchema;
    if (!SchemaName.empty()) Schema = FSchemas ? FSchemas->FindByName(SchemaName, true) : nullptr;
    // An empty source name and the trigger rows fall back to the default: NewRow.Price with the
    // default table Orders is looked up in Orders.
    const std::u16string_view Name =
        Token->SourceName().empty() || IsRowName(Token->SourceName()) ? DefaultTableName
                                                                       : std::u16string_view(Token->SourceName());
    return FindVirtualTable(Schema, Name, EffectiveUser, true, IncludeTemporary);
  }
  return Table;
}

// An empty name, or a catalog without a configuration, means this catalog. An unknown database
// raises in FindByName; one whose catalog has not been read is reported by CatalogNotReadError.
TKVRCatalog* TKVRCatalog::CatalogOfDatabase(std::u16string_view DatabaseName) {
  if (DatabaseName.empty() || !Config()) return this;
  auto* Database =
      static_cast<TKVRDatabaseContainer*>(Config()->Databases().TKVRConfigObjects::FindByName(DatabaseName, true));
  auto* Owner = dynamic_cast<TKVRCatalog*>(Database->Catalog());
  if (!Owner) Database->CatalogNotReadError();
  return Owner;
}

// Follows a column down through updateable views and stops at a base table or at the first view
// that is not updateable. A column without an origin is its own base column.
TKVRCatalogColumn* TKVRCatalog::BaseColumn(TKVRCatalogColumn& Column) {
  TKVRCatalogTable* Table = nullptr;
  return FollowOrigin(Column, false, Table);
}

// Walks the chain of origin names, one lookup per step. If V2's column comes from V1.Price and
// that from T.Price, with V1 updateable, the steps reach V1.Price and then T.Price, where the base
// table stops the walk. Table is set to the holder of the column returned, and stays null when
// Column has no origin. ThroughAllViews also passes views that are not updateable.
TKVRCatalogColumn* TKVRCatalog::FollowOrigin(TKVRCatalogColumn& Column, bool ThroughAllViews, TKVRCatalogTable*& Table) {
  TKVRCatalogColumn* Current = &Column;
  Table = nullptr;
  // Each step leaves a view; a chain longer than the catalog's objects would be a loop.
  for (int32_t Steps = 0; !Current->Origin().empty() && Steps < 65536; ++Steps) {
    std::u16string DatabaseName, SchemaName, TableName, ColumnName;
    SplitQualifiedName(Current->Origin(), DatabaseName, SchemaName, TableName, ColumnName);
    TKVRCatalog* Owner = CatalogOfDatabase(DatabaseName);
    TKVRConfigObject* Schema =
        SchemaName.empty() ? Owner->FDefaultSchema : Owner->FSchemas ? Owner->FSchemas->FindByName(SchemaName, true) : nullptr;
    Table = TableOf(Owner->FindVirtualTable(Schema, TableName, nullptr, true, true));
    // The object found is no catalog table: the walk ends with the last column reached and a null
    // Table.
    if (!Table) break;
    // Asked before the column is looked up: it compiles a view, which may rebuild its columns.
    const bool Stop = Table->IsBaseTable() || (!ThroughAllViews && !Table->IsUpdateableView());
    Current = static_cast<TKVRCatalogColumn*>(Table->TableColumns().FindByName(ColumnName, true));
    if (Stop) break;
  }
  return Current;
}

// Writes position, description and type of the column into the token. A Table that is no catalog
// table leaves the token as it was, while an unknown column raises.
void TKVRCatalog::BindColumnRef(TKVRExprToken* Token, TKVRConfigObject* Table) {
  TKVRCatalogTable* Found = TableOf(Table);
  if (!Found) return;
  // Asked first: a view not compiled yet compiles here and may rebuild its columns.
  const bool ThroughView = !Found->IsBaseTable() && Found->IsUpdateableView();
  auto* Column = static_cast<TKVRCatalogColumn*>(Found->TableColumns().FindByName(Token->Name(), true));
  if (ThroughView) {
    Column = BaseColumn(*Column);
    // The token keeps the name used in the view; the name of the column underneath is stored
    // beside it.
    Token->SetOriginName(Column->Name());
  }
  // An origin position of 0 means that there is none. With origin position 3 and position 1 the
  // token gets 3; with origin position 0 it gets 1.
  Token->SetPosition(Column->OriginPosition() != 0 ? Column->OriginPosition() : Column->Position());
  Token->SetCorrelationDescription(Column->Description());
  TypeFromColumn(*Token, *Column);
}

// The TokenType argument, not the token's own type, decides what is looked up; types without a
// case are ignored. IncludeTemporary counts for table references alone, since column references
// search temporary tables in any case and row columns decide for themselves.
void TKVRCatalog::BindToken(TKVRExprToken* Token, int32_t TokenType, bool IncludeTemporary, TKVRUser* EffectiveUser,
                            TKVRConfigObject* Table, std::u16string_view SchemaName, std::u16string_view TableName) {
  switch (TokenType) {
    case ttCOLLATIONREF: {
      std::u16string BaseName;
      bool IgnoreCase = false, IgnoreAccent = false, IgnoreKana = false, IgnoreWidth = false;
      // The name carries the flags along with the base name, and the collation is looked up by the
      // base name alone. The four flags are written even when false, so none is left from an
      // earlier binding.
      ParseCollationName(Token->Name(), BaseName, IgnoreCase, IgnoreAccent, IgnoreKana, IgnoreWidth);
      if (!Config()) throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"collation", BaseName));
      TKVRConfigObject* Collation = Config()->Collations().FindByName(BaseName, true);
      Token->SetCollation(Collation->ID());
      Token->SetIgnoreCase(IgnoreCase);
      Token->SetIgnoreAccent(IgnoreAccent);
      Token->SetIgnoreKana(IgnoreKana);
      Token->SetIgnoreWidth(IgnoreWidth);
      return;
    }
    case ttCOLUMNREF:
      BindColumnRef(Token, FindTokenTable(Token, EffectiveUser, Table, SchemaName, TableName, true));
      return;
    case ttFUNCREF:
    case ttPROCREF: {
      TKVRCatalogSchema& Lists = SchemaOf(FindTokenSchema(Token, true));
      // A function reference must find a function the user may use, or it raises. A procedure
      // reference tries the functions first without raising, and goes on to the procedures when
      // there is none of that name.
      TKVRConfigObject* Routine = TokenType == ttFUNCREF
                                      ? Lists.SchemaFunctions().FindByName(Token->Name(), EffectiveUser, true)
                                      : Lists.SchemaFunctions().TKVRConfigObjects::FindByName(Token->Name(), false);
      if (Routine) {
        if (const auto* Function = dynamic_cast<const TKVRCatalogRoutineDef*>(Routine)) Function->TypeResult(*Token);
        Token->SetPosition(Routine->Position());
        return;
      }
      // Called for its checks: it raises when there is no such procedure. A procedure has no
      // result, so the token gets no type or position.
      Lists.SchemaProcedures().FindByName(Token->Name(), EffectiveUser, true);
      return;
    }
    case ttROWCOLUMNREF: {
      // Temporary tables take part when no Table is given or Table itself is temporary. A row of a
      // stored table therefore can't be bound to a temporary table of the same name.
      const bool Temporary = !Table || Table->TemporaryForSession();
      TKVRCatalogTable* Found = TableOf(FindTokenTable(Token, EffectiveUser, Table, SchemaName, TableName, Temporary));
      if (!Found) return;
      const bool ThroughView = !Found->IsBaseTable() && Found->IsUpdateableView();
      auto* Column = static_cast<TKVRCatalogColumn*>(Found->TableColumns().FindByName(Token->Name(), true));
      // The type is taken before Column moves to the base column, so the token has the type
      // declared by the view and the position of the table underneath. BindColumnRef differs:
      // there both come from the base column.
      TypeFromColumn(*Token, *Column);
      // The rows of a view's triggers are rows of the table under it: a column is found where that
      // table holds it, as a column reference through the view is.
      if (ThroughView) Column = BaseColumn(*Column);
      Token->SetPosition(ThroughView && Column->OriginPosition() != 0 ? Column->OriginPosition() : Column->Position());
      return;
    }
    case ttTABLEREF: {
      TKVRConfigObject* Schema = FindTokenSchema(Token, true);
      if (Token->TokenOperator() == toDERIVED) {
        // ID 0 marks a derived table that is not bound yet. BindDerivedTable stores the view's ID
        // in the token, so binding the same token again makes no second view.
        if (Token->ID() == 0) BindDerivedTable(Token, Schema, EffectiveUser);
        return;
      }
      // The result is dropped: the call is made for the exception it raises when the name is
      // unknown or the check fails.
      FindVirtualTable(Schema, Token->Name(), EffectiveUser, true, IncludeTemporary);
      return;
    }
    default:
      return;
  }
}

// Replaces a star by the table's columns: for each visible one a copy of StarItem goes into the
// select list at Position, which then moves on. Starting at 1, a table of three columns with one
// hidden fills 1 and 2 and leaves Position at 3 for the caller. The star item itself is not
// removed here.
void TKVRCatalog::ExpandAllColumns(TKVRConfigObject* Table, TKVRExprToken* Query, TKVRExprToken* TableToken,
                                   const TKVRExprToken& StarItem, int32_t& Position) {
  TKVRCatalogTable* Source = TableOf(Table);
  if (!Source || !Query) return;
  // A view compiles before its columns are walked: compiling may rebuild them.
  if (!Source->IsBaseTable()) Source->IsUpdateableView();
  TKVRExprToken* Select = Query->ArgumentTokens(qarg::SelectList);
  TKVRCatalogColumns& Columns = Source->TableColumns();
  // A correlation name takes the place of the table name, as in a query that gives its table an
  // alias.
  const std::u16string& Qualifier =
      TableToken->CorrelationName().empty() ? TableToken->Name() : TableToken->CorrelationName();
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    TKVRCatalogColumn* Column = Columns.GetColumn(I);
    if (Column->Hidden()) continue;
    std::unique_ptr<TKVRExprToken> Item = CopyTokenTree(const_cast<TKVRExprToken*>(&StarItem));
    Item->SetPosition(Position);
    if (TKVRExprToken* Reference = Item->NumArguments() > 0 ? Item->ArgumentTokens(0) : nullptr) {
      // Name and source are set before BindToken, which finds the table and the column through
      // them.
      Reference->SetName(Column->Name());
      Reference->SetSourceName(Qualifier);
      Reference->SetSourceToken(TableToken);
      BindToken(Reference, ttCOLUMNREF, true, nullptr, Table, {}, {});
    }
    Select->InsertArgument(Position++, std::move(Item));
  }
}

// Appends a plain reference for each visible column to ListToken, where ExpandAllColumns copies a
// whole select item. As there, a view is compiled before its column list is fetched.
void TKVRCatalog::ExpandTableColumns(TKVRConfigObject* Table, TKVRExprToken* TableToken, TKVRExprToken* ListToken) {
  TKVRCatalogTable* Source = TableOf(Table);
  if (!Source || !ListToken) return;
  if (!Source->IsBaseTable()) Source->IsUpdateableView();
  TKVRCatalogColumns& Columns = Source->TableColumns();
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    TKVRCatalogColumn* Column = Columns.GetColumn(I);
    if (Column->Hidden()) continue;
    auto Reference = std::make_unique<TKVRExprToken>();
    Reference->SetTokenType(ttCOLUMNREF);
    Reference->SetName(Column->Name());
    Reference->SetSourceToken(TableToken);
    Reference->SetNumArguments(2);
    // The list owns the reference from here on and the local pointer is empty, so binding goes
    // through the pointer that AddArgument returns.
    TKVRExprToken* Added = ListToken->AddArgument(std::move(Reference));
    BindToken(Added, ttCOLUMNREF, true, nullptr, Table, {}, {});
  }
}

// Turns the subquery of a table token into a temporary view, so later steps can look it up like
// any other table. The token takes over the view's ID and unique name, while the written name
// survives as the view's internal name. A token without a query is left unbound.
void TKVRCatalog::BindDerivedTable(TKVRExprToken* Token, TKVRConfigObject* Schema, TKVRUser* EffectiveUser) {
  auto* Views = dynamic_cast<TKVRPrivilegedConfigObjects*>(&SchemaOf(Schema).SchemaTemporaryViews());
  if (!Views || Token->NumArguments() < 1 || !Token->ArgumentTokens(0)) return;
  std::unique_ptr<TKVRPrivilegedConfigObject> View(Views->GetNewObject(EffectiveUser));
  TKVRCatalogTable* Definition = TableOf(View.get());
  if (!Definition) return;
  View->SetTemporary(true);
  // Two queries may use the same name for their derived tables; the unique name keeps their views
  // apart in the shared list.
  View->SetName(Views->GetUniqueName(Token->Name()));
  View->SetInternalName(Token->Name());
  View->GrantOwnerPrivileges();
  // Defined before it joins the list: if the query can't be used and this throws, the unique_ptr
  // frees the view, and neither the list nor the change count has been touched.
  Definition->DefineFromQuery(*Token->ArgumentTokens(0));
  // Must stand before Add, so that its destructor moves the count at the end of the scope, after
  // the list, the token and the event are done.
  const TDerivedTableChange Change;
  Views->Add(View.get());
  TKVRPrivilegedConfigObject* Added = View.release();
  KVRDerivedTablesMade.store(true, std::memory_order_relaxed);
  Token->SetID(Added->ID());
  Token->SetName(Added->Name());
  DoAddTemporaryView(Added);
}

// The relaxed load gives no ordering. True says that some derived table was made at some time, not
// that its view still exists.
bool TKVRCatalog::DerivedTablesMade() { return KVRDerivedTablesMade.load(std::memory_order_relaxed); }

// Undoes BindDerivedTable for a token that was bound; other tokens and views already gone are
// passed over. The token keeps its ID and name, so it must not be taken for unbound afterwards.
void TKVRCatalog::ReleaseDerivedTable(const TKVRExprToken* Token, TKVRUser* EffectiveUser) {
  (void)EffectiveUser;
  if (!Token || Token->TokenType() != ttTABLEREF || Token->TokenOperator() != toDERIVED || Token->ID() == 0) return;
  TKVRConfigObject* Schema = FindTokenSchema(Token, false);
  if (!Schema) return;
  TKVRConfigObject* View = SchemaOf(Schema).SchemaTemporaryViews().FindByName(Token->Name(), false);
  if (!View) return;
  const TDerivedTableChange Change;
  // The removal is left to the handler, which gets the pointer by reference and may change it. The
  // count moves after the handler returns.
  DoRemoveTemporaryView(View);
}

uint32_t TKVRCatalog::DerivedTableChanges() { return KVRDerivedTableChanges.load(std::memory_order_acquire); }

void TKVRCatalog::DoAddTemporaryView(TKVRConfigObject* View) {
  if (OnAddTemporaryView) OnAddTemporaryView(View);
}

// With no handler set, nothing happens here and the view stays in its list.
void TKVRCatalog::DoRemoveTemporaryView(TKVRConfigObject*& View) {
  if (OnRemoveTemporaryView) OnRemoveTemporaryView(View);
}

// Looks for the text index where the data lives: for an updateable view, in the table that holds
// the base column. For a view that is not updateable Column stays null and the answer is false.
bool TKVRCatalog::ColumnHasTextIndex(const TKVRExprToken* Token, TKVRUser* EffectiveUser, TKVRConfigObject* Table,
                                     std::u16string_view SchemaName, std::u16string_view TableName) {
  TKVRCatalogTable* Found = TableOf(FindTokenTable(Token, EffectiveUser, Table, SchemaName, TableName, true));
  if (!Found) return false;
  TKVRCatalogColumn* Column = nullptr;
  TKVRCatalogTable* Owner = Found;
  if (!Found->IsBaseTable() && Found->IsUpdateableView()) {
    Column = BaseColumn(*static_cast<TKVRCatalogColumn*>(Found->TableColumns().FindByName(Token->Name(), true)));
    // A column's parent is its column list, and the parent of that list is the table, which may
    // belong to another catalog than this one.
    TKVRConfigObject* List = Column->Parent();
    Owner = List ? TableOf(List->Parent()) : nullptr;
  } else if (Found->IsBaseTable()) {
    Column = static_cast<TKVRCatalogColumn*>(Found->TableColumns().FindByName(Token->Name(), true));
  }
  TKVRCatalogIndexes* Indexes = Owner ? Owner->TableIndexes() : nullptr;
  // An index number of -1 means that no text index covers the token.
  return Column && Indexes && Indexes->GetTextIndexNumberForToken(Token) != -1;
}

void TKVRCatalog::SetVersion(Currency Value) {
  // Setting the same version again must not mark the catalog as modified.
  if (Value == FVersion) return;
  FVersion = Value;
  FModified = true;
}

TKVRDatabaseContainer* TKVRCatalog::Database() const { return dynamic_cast<TKVRDatabaseContainer*>(Parent()); }

// The counter is saved with the catalog, so drawing an ID marks the catalog as modified; otherwise
// the number could be handed out again after a reload.
int32_t TKVRCatalog::GetNextID() {
  FModified = true;
  return IncrementCounter(FLastID, 1);
}

// The transaction lock takes the one place at 8192, and read and write locks share 8193 to 12288
// (8193 + 4096 - 1), so the two areas touch without overlapping. A change here has to fit
// GetLockSpaceRange.
int32_t TKVRCatalog::GetLockSpaceOffset(TKVRLockType LockType) const {
  switch (LockType) {
    case ltRead:
    case ltWrite:
      return 8193;
    case ltTransaction:
      return 8192;
    default:
      return 0;
  }
}

int32_t TKVRCatalog::GetLockSpaceRange(TKVRLockType LockType) const {
  switch (LockType) {
    case ltRead:
    case ltWrite:
      return 4096;
    case ltTransaction:
      return 1;
    default:
      return 0;
  }
}

// Read and write share an index as they share a range. Lock types the catalog does not use get -1
// here, and 0 for offset and range.
int32_t TKVRCatalog::GetLockIndex(TKVRLockType LockType) const {
  switch (LockType) {
    case ltRead:
    case ltWrite:
      return 2;
    case ltTransaction:
      return 1;
    default:
      return -1;
  }
}

void TKVRCatalog::Reset() {
  TKVRLockableConfigObject::Reset();
  // The end of every catalog update resets the tables too, so run-time marks such as a constraint
  // change in progress end with the update that set them.
  if (FDefaultSchema) FDefaultSchema->Reset();
}

// Copies the common part even from an object that is no catalog, and then stops. The schema list
// may replace its objects while assigning, so the built-in pointers are found again at the end.
void TKVRCatalog::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRLockableConfigObject::Assign(FromObject, CopyReferences);
  const auto* From = dynamic_cast<const TKVRCatalog*>(&FromObject);
  if (!From) return;
  FVersion = From->FVersion;
  FLastID = From->FLastID;
  if (FSchemas && From->FSchemas) FSchemas->Assign(*From->FSchemas, CopyReferences);
  FindBuiltInSchemas();
}

// The ID counter is left out, so catalogs that differ only in IDs drawn still compare equal. Two
// catalogs without a schema list are equal here; one with and one without are not.
bool TKVRCatalog::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  if (!TKVRLockableConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  const auto* Other = dynamic_cast<const TKVRCatalog*>(&ObjectToCompare);
  if (!Other || Other->FVersion != FVersion) return false;
  if (!FSchemas || !Other->FSchemas) return !FSchemas == !Other->FSchemas;
  return FSchemas->Compare(*Other->FSchemas, CompareID);
}

void TKVRCatalog::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  // The records below are written in their newest form: a catalog read from an older version is
  // written as the newest, or its header would misdescribe them.
  FVersion = KVRCatalogVersion;
  // Version, last ID, schemas: Load reads them in this order, so the two must change together.
  Stream.WriteCurrency(FVersion);
  Stream.WriteInteger(FLastID);
  if (FSchemas) FSchemas->Save(Stream, CRCOnly);
  FModified = false;
}

void TKVRCatalog::Load(TKVRMemoryStream& Stream) {
  const Currency StoredVersion = Stream.ReadCurrency();
  // Checked before anything is stored, so a version that raises here leaves the catalog's fields
  // as they were.
  CheckVersion(StoredVersion);
  FVersion = StoredVersion;
  FLastID = Stream.ReadInteger();
  if (FSchemas) FSchemas->Load(Stream);
  FindBuiltInSchemas();
  // Cleared after FindBuiltInSchemas, so a schema made there does not leave a freshly loaded
  // catalog marked as modified.
  FModified = false;
}

void TKVRCatalog::FindBuiltInSchemas() {
  if (!FSchemas) return;
  // A damaged file can hold a schema of another ID than the Default one, or none: the load then frees
  // the schema the catalog pointed to. Find both again, and make the Default schema when it is gone.
  FInformationSchema = nullptr;
  FDefaultSchema = nullptr;
  TKVRConfigObject* FirstOther = nullptr;
  for (int32_t I = 0; I < FSchemas->Count(); ++I) {
    TKVRConfigObject* Schema = FSchemas->Objects(I);
    // The system flag, not the name, identifies the Information schema, and the first one with it
    // is taken.
    if (Schema->SystemObject()) {
      if (!FInformationSchema) FInformationSchema = Schema;
    } else if (SameTextNoLocale(Schema->Name(), u"Default")) {
      if (!FDefaultSchema) FDefaultSchema = Schema;
    } else if (!FirstOther) {
      FirstOther = Schema;
    }
  }
  // Without a schema named Default, the first other non-system schema serves as the default: a
  // list of Information and Sales makes Sales the default.
  if (!FDefaultSchema) FDefaultSchema = FirstOther;
  // Making a missing schema may move the counter; it is put back below, so the catalog keeps the
  // last ID that was loaded or assigned.
  const int32_t LastID = FLastID;
  if (!FInformationSchema) FInformationSchema = NewSchema(u"Information", u"Information Schema", true);
  if (!FDefaultSchema) FDefaultSchema = NewSchema(u"Default", u"Default Schema", false);
  FLastID = LastID;
}

}  // namespace kvr
