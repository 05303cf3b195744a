// The root of one database's metadata: its format version, the counter its objects take their IDs
// from, the modified mark of the whole catalog and the lock regions of the catalog in the database's
// lock file. Not synchronised: the catalog manager and the database's lock manager serialise readers
// and writers; GetNextID is a plain increment.
//
// Stored form (the body of the catalog file): Version Currency, LastID Integer, then the schemas'
// list form. None of the base object's fields is written. Every record is written in the newest
// form, so the version written is always the newest.
//
// Name binding: the compiled catalog expressions ask the catalog for the objects a statement names;
// the catalog reaches its schemas, tables, views and routines through the binding contracts below,
// which the schema, table, view and routine classes implement.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrlockable.h"
#include "engine/catalog/kvrprivilege.h"

namespace kvr {

class TKVRBaseTable;
class TKVRCatalogColumn;
class TKVRCatalogColumns;
class TKVRCatalogIndex;
class TKVRCatalogIndexes;
class TKVRExprToken;
class TKVRUser;
class TKVRVirtualTable;

// Highest lock slot of a table, view or routine.
constexpr int32_t KVRMaxLockSlots = 4096;

// A table or view as name binding sees it; the catalog's table and view classes implement it.
class TKVRCatalogTable {
 public:
  virtual ~TKVRCatalogTable() = default;
  virtual TKVRCatalogColumns& TableColumns() = 0;
  // The indexes of a base table; nullptr for a view.
  virtual TKVRCatalogIndexes* TableIndexes() { return nullptr; }
  virtual bool IsBaseTable() const = 0;
  // A view whose columns stand for base columns (its definition compiled first).
  virtual bool IsUpdateableView() { return false; }
  // The query of a view's compiled definition; nullptr for a table or while not compiled.
  virtual const TKVRExprToken* ViewQuery() { return nullptr; }
  // Slot of the object's locks; 0 or below for none.
  virtual int32_t LockSlot() const = 0;
  // A temporary view made for a derived table takes Query (owned by the statement, which outlives
  // the view) as its definition and derives its columns from it; a failure raises.
  virtual void DefineFromQuery(const TKVRExprToken& Query) { (void)Query; }
};

// A procedure or function as name binding sees it.
class TKVRCatalogRoutineDef {
 public:
  virtual ~TKVRCatalogRoutineDef() = default;
  virtual int32_t ParamCount() const = 0;
  // Gives Token the position, data type, subtype, length, scale and collation of parameter Index
  // (0 <= Index < ParamCount) / of a function's result.
  virtual void TypeParam(int32_t Index, TKVRExprToken& Token) const = 0;
  virtual void TypeResult(TKVRExprToken& Token) const = 0;
  virtual int32_t LockSlot() const = 0;
};

// The lists of a schema that name binding searches; the schema class implements it.
class TKVRCatalogSchema {
 public:
  virtual ~TKVRCatalogSchema() = default;
  virtual TKVRPrivilegedConfigObjects& SchemaTables() = 0;
  virtual TKVRPrivilegedConfigObjects& SchemaViews() = 0;
  virtual TKVRConfigObjects& SchemaTemporaryTables() = 0;
  virtual TKVRConfigObjects& SchemaTemporaryViews() = 0;
  virtual TKVRPrivilegedConfigObjects& SchemaFunctions() = 0;
  virtual TKVRPrivilegedConfigObjects& SchemaProcedures() = 0;
  // Error 405 when one more table or view would fill the schema's list of all tables and views, so
  // the schema holds at most 4095 of them together; run before a table or view enters its list.
  // Nothing here: a schema without that list has no limit.
  virtual void CheckVirtualTableRoom() {}
  // Told after every change of the tables or views / procedures or functions list, to rebuild the
  // combined list.
  virtual void RefreshVirtualTables() {}
  virtual void RefreshRoutines() {}
};

using TKVRAddTemporaryViewEvent = std::function<void(TKVRConfigObject* ViewToAdd)>;
using TKVRRemoveTemporaryViewEvent = std::function<void(TKVRConfigObject*& ViewToRemove)>;

class TKVRCatalog : public TKVRLockableConfigObject, public TKVRDatabaseCatalog {
 public:
  // Makes the schemas list of a catalog (its items implement TKVRCatalogSchema).
  using TKVRSchemasFactory = std::function<std::unique_ptr<TKVRConfigObjects>(TKVRCatalog& Catalog)>;

  // ID 1, last ID 2, the newest version, not modified. The schemas list (the engine's TKVRSchemas,
  // or the one MakeSchemas makes) gets the system schema "Information" and the schema "Default".
  explicit TKVRCatalog(TKVRConfig* OwnerConfig, const TKVRSchemasFactory& MakeSchemas = nullptr);
  ~TKVRCatalog() override;

  // ---- What the owning database asks of its catalog: its default schema does it ----
  void LockDefaultSchema(TKVRLockType LockType) override;
  void UnlockDefaultSchema(TKVRLockType LockType) override;
  void IncSchemaTransactionLockCount() override;
  void DecSchemaTransactionLockCount() override;
  void StartSchemaTransaction() override;
  void EndSchemaTransaction() override;
  // The default schema's tables, views, procedures and functions, in that order.
  void UpdateDependency(TKVRConfigObject* Source) override;
  void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) override;
  void DropDependency(TKVRConfigObject* Source) override;
  int64_t CatalogMemorySize() const override { return GetMemorySize(); }
  int32_t CatalogMemoryCount() const override { return GetMemoryCount(); }
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;

  // The schemas; nullptr when the catalog was made without.
  TKVRConfigObjects* Schemas() const { return FSchemas.get(); }
  TKVRConfigObject* InformationSchema() const { return FInformationSchema; }
  TKVRConfigObject* DefaultSchema() const { return FDefaultSchema; }
  // The same as its schema class (nullptr when there is none), without a cross cast for the usual one.
  TKVRCatalogSchema* Default() const;

  // The lowest slot from 1 to 4096 that no table or view (routine) of the default schema uses; 0
  // when all are taken.
  int32_t GetNewVirtualTableLockSlot();
  int32_t GetNewRoutineLockSlot();

  // ---- Name binding ----
  // With IncludeTemporary the schema's temporary tables first (no user check, no error), then its
  // tables through the privileged find.
  TKVRConfigObject* FindTable(TKVRConfigObject* Schema, std::u16string_view TableName, TKVRUser* EffectiveUser,
                              bool RaiseException, bool IncludeTemporary);
  // As FindTable over tables and views (temporary tables, then temporary views first).
  TKVRConfigObject* FindVirtualTable(TKVRConfigObject* Schema, std::u16string_view TableName,
                                     TKVRUser* EffectiveUser, bool RaiseException, bool IncludeTemporary);
  // The default schema for a token without a schema qualifier (its source name), else the schema
  // of that name.
  TKVRConfigObject* FindTokenSchema(const TKVRExprToken* Token, bool RaiseException);
  // A new token typed as parameter Index of the function (FindRoutineParam: or else procedure) of
  // the default schema; nullptr when there is none.
  std::unique_ptr<TKVRExprToken> FindFunctionParam(std::u16string_view FunctionName, int32_t Index);
  std::unique_ptr<TKVRExprToken> FindRoutineParam(std::u16string_view RoutineName, int32_t Index);
  // Whether the table or view TableToken names has a column of ColumnToken's name.
  bool ColumnExists(const TKVRExprToken* TableToken, const TKVRExprToken* ColumnToken, TKVRUser* EffectiveUser);
  // The same for the table or view that look-up found (nullptr: false).
  bool TableHasColumn(TKVRConfigObject* Table, const TKVRExprToken* ColumnToken);
  // The table or view a column reference belongs to: its FROM source's, else the qualifier's (OldRow
  // and NewRow stand for DefaultTableName, the trigger's table), else Table.
  TKVRConfigObject* FindTokenTable(const TKVRExprToken* Token, TKVRUser* EffectiveUser, TKVRConfigObject* Table,
                                   std::u16string_view SchemaName, std::u16string_view DefaultTableName,
                                   bool IncludeTemporary);
  // Gives a column reference the properties of its column in Table (found by FindTokenTable);
  // nothing for a Table that is no table or view.
  void BindColumnRef(TKVRExprToken* Token, TKVRConfigObject* Table);
  // Gives a name token of kind TokenType the properties of its object (see the unit's notes).
  void BindToken(TKVRExprToken* Token, int32_t TokenType, bool IncludeTemporary, TKVRUser* EffectiveUser,
                 TKVRConfigObject* Table, std::u16string_view SchemaName, std::u16string_view TableName);
  // Whether the column Token names has a text index serving it.
  bool ColumnHasTextIndex(const TKVRExprToken* Token, TKVRUser* EffectiveUser, TKVRConfigObject* Table,
                          std::u16string_view SchemaName, std::u16string_view TableName);
  // Replaces a select-all item (already taken out of Query's select list) by one bound select item
  // per visible column of Table, inserted from Position on (Position ends after them), each
  // qualified with TableToken's correlation name or name.
  void ExpandAllColumns(TKVRConfigObject* Table, TKVRExprToken* Query, TKVRExprToken* TableToken,
                        const TKVRExprToken& StarItem, int32_t& Position);
  // Appends to ListToken a bound reference to each visible column of Table.
  void ExpandTableColumns(TKVRConfigObject* Table, TKVRExprToken* TableToken, TKVRExprToken* ListToken);
  // For a derived table whose view was made: OnRemoveTemporaryView with the view.
  void ReleaseDerivedTable(const TKVRExprToken* Token, TKVRUser* EffectiveUser);
  // Whether any catalog of the process has made a derived table's view (BindDerivedTable): until
  // then no token names one, and ReleaseDerivedTable has nothing to do.
  static bool DerivedTablesMade();
  // Moves after every derived table's view made or released in the process: a table look-up may
  // answer otherwise after a move.
  static uint32_t DerivedTableChanges();
  // Told when a derived table's temporary view is made / no longer needed.
  TKVRAddTemporaryViewEvent OnAddTemporaryView;
  TKVRRemoveTemporaryViewEvent OnRemoveTemporaryView;
  void DoAddTemporaryView(TKVRConfigObject* View);
  void DoRemoveTemporaryView(TKVRConfigObject*& View);

  // The column a view's column stands for, through updateable views down to a table's; Column
  // itself when it has no origin. Missing parts raise error 401.
  TKVRCatalogColumn* BaseColumn(TKVRCatalogColumn& Column);
  // As BaseColumn; with ThroughAllViews the chain also passes views that are not updateable. Table is
  // the table or view holding the answer (nullptr for a column without origin).
  TKVRCatalogColumn* FollowOrigin(TKVRCatalogColumn& Column, bool ThroughAllViews, TKVRCatalogTable*& Table);

  // ---- Query results (kvrresulttable.cpp): how a validated query's result is produced ----
  // The table or view of the first FROM source (of its database's catalog); with FollowViews an
  // updateable view answers its own query's table. nullptr without FROM. 401 for a missing database.
  TKVRVirtualTable* FindQueryTable(const TKVRExprToken& QueryToken, bool FollowViews);
  // Whether Index delivers rows in the order (or distinctness) of Items: select items or ORDER BY
  // items, named through Columns (the source's columns). No items: true.
  bool IndexMatchesItems(const TKVRExprToken& QueryToken, TKVRCatalogColumns& Columns, TKVRCatalogIndex& Index,
                         const TKVRExprToken* Items);
  // A cursor over the one base table can serve the query; LiveIndex is the list position of the
  // index that orders it (-1 when the answer is false).
  bool ReturnsLiveResult(const TKVRExprToken& QueryToken, int32_t& LiveIndex);
  bool ReturnsNoTableResult(const TKVRExprToken& QueryToken) const;
  bool ReturnsParamsResult(const TKVRExprToken& QueryToken) const;
  bool ReturnsGroupedResult(const TKVRExprToken& QueryToken) const;
  bool ReturnsOrderedResult(const TKVRExprToken& QueryToken) const;
  // SELECT DISTINCT, or UNION, EXCEPT or INTERSECT without ALL before or after this query.
  bool ReturnsDistinctResult(const TKVRExprToken& QueryToken) const;
  // A set operation follows / joins this query to the one before.
  bool ReturnsMergedResult(const TKVRExprToken& QueryToken) const;
  bool ReturnsMergedInputResult(const TKVRExprToken& QueryToken) const;
  // Aggregates only, apart from items without column references.
  bool ReturnsSingleRowResult(const TKVRExprToken& QueryToken) const;
  // COUNT(*), or MIN or MAX of a column an index of the table serves, over one table.
  bool ReturnsFunctionResult(const TKVRExprToken& QueryToken);
  bool ReturnsRangedResult(const TKVRExprToken& QueryToken) const;
  // Fills an empty table: __RowID, one column per select item (hidden ones too), the hidden
  // "__GroupBy", "__OrderBy" and "__Distinct" indexes the query needs, then Validate.
  void BuildResultTable(const TKVRExprToken& QueryToken, TKVRVirtualTable& TableToUse, bool IncludePrimaryKey,
                        bool IncludeColumnOrigins);
  // BuildResultTable without the Validate, for a table the caller validates afterwards (adding it to
  // an owning list does).
  void FillResultTable(const TKVRExprToken& QueryToken, TKVRVirtualTable& TableToUse, bool IncludePrimaryKey,
                       bool IncludeColumnOrigins);
  // Fills an empty table with __RowID and the source's columns as the select list shows them.
  void BuildLiveResultTable(const TKVRExprToken& QueryToken, TKVRVirtualTable& TableToUse);
  // Adds to IndexToUse a key part per item of TokensToUse (at most MaxColumns items looked at).
  void BuildResultIndex(TKVRCatalogColumns& ColumnsToUse, TKVRCatalogIndex& IndexToUse, const TKVRExprToken* TokensToUse,
                        int32_t MaxColumns);
  // The key of the query's table restricted to the select list's columns, else __RowID.
  void BuildDefaultResultIndex(const TKVRExprToken& QueryToken, TKVRCatalogColumns& ColumnsToUse,
                               TKVRCatalogIndex& IndexToUse, const TKVRExprToken* TokensToUse);
  // The table of an updates file's entries: __RowID with its hidden key, six columns, three indexes.
  void BuildUpdatesTable(TKVRBaseTable& TableToUse);
  // Numbers the computed columns of an updateable view behind its base table's columns.
  void AssignViewOriginPositions(TKVRVirtualTable& View, int32_t& Position);

  Currency Version() const { return FVersion; }
  // A different value is stored and marks the catalog modified.
  void SetVersion(Currency Value);
  int32_t LastID() const { return FLastID; }
  // The owning database (the catalog's parent); nullptr when it has none.
  TKVRDatabaseContainer* Database() const;

  // The next object ID, restarting at 1 after the largest Integer; marks the catalog modified.
  int32_t GetNextID();

  Currency GetConfigVersion() const override { return FVersion; }
  bool GetModified() const override { return FModified; }
  void SetModified(bool Value) override { FModified = Value; }
  bool GetNameRequired() const override { return false; }
  std::u16string GetTypeName() const override { return u"catalog"; }
  // Read and write: the 4096 bytes from 8193 (index 2); transaction: byte 8192 (index 1).
  int32_t GetLockSpaceOffset(TKVRLockType LockType) const override;
  int32_t GetLockSpaceRange(TKVRLockType LockType) const override;
  int32_t GetLockIndex(TKVRLockType LockType) const override;
  // The base reset, then the default schema's (every table, view and routine in it).
  void Reset() override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  // Clears the modified mark.
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  // Error 100 for a version newer than this engine writes; clears the modified mark.
  void Load(TKVRMemoryStream& Stream) override;

 private:
  TKVRCatalogSchema& SchemaOf(TKVRConfigObject* Schema) const;
  TKVRCatalogTable* TableOf(TKVRConfigObject* Object) const;
  // The temporary view of a derived table: made, named after the token, defined and added; the
  // token takes its ID and name.
  void BindDerivedTable(TKVRExprToken* Token, TKVRConfigObject* Schema, TKVRUser* EffectiveUser);
  TKVRConfigObject* NewSchema(std::u16string_view Name, std::u16string_view Description, bool System);
  // The Information schema (the first system schema) and the Default schema (the one named so, else
  // the first other one) after the schemas were loaded or assigned; either is made when missing.
  void FindBuiltInSchemas();
  // The catalog of the configuration's database of that name (this one for an empty name); 401 when
  // there is no such database, 100 when its catalog is not in memory.
  TKVRCatalog* CatalogOfDatabase(std::u16string_view DatabaseName);
  // The table or view a FROM source names, looked up in its database's catalog (Owner).
  TKVRVirtualTable* SourceTable(const TKVRExprToken& Source, TKVRCatalog*& Owner);
  TKVRVirtualTable* FindQueryTable(const TKVRExprToken& QueryToken, bool FollowViews, int32_t Depth);

  int32_t FLastID = 2;
  Currency FVersion;
  bool FModified = false;
  std::unique_ptr<TKVRConfigObjects> FSchemas;
  TKVRConfigObject* FInformationSchema = nullptr;
  TKVRConfigObject* FDefaultSchema = nullptr;
};

}  // namespace kvr
