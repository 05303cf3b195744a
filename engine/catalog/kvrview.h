// Views of one database: the stored query (a catalog query compiled against the catalog), the view
// whose columns and indexes are derived from it, and the lists of views and derived tables of a
// schema. A derived table (a query in another query's FROM clause) is a temporary view that refers
// to the tree of the statement containing it. Not synchronised: changed only by the catalog's writer;
// compiled by one session at a time.
//
// Stored record of a view, after the virtual table's (kvrtable.h: privileged object, UserVersion,
// Columns, Indexes, Triggers, LockSlot): the definition's SQL text (string), WithCheck Boolean,
// Updateable Boolean; no version gates. The checksum form is the virtual table's followed by the
// same three fields.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/kvrcatobject.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrtable.h"

namespace kvr {

class TKVRReferencedVirtualTables;
class TKVRSelectedFunctions;
class TKVRView;

// SQL text whose tree is one query, its names bound in the catalog: the whole text must be the query.
class TKVRCatalogQuery : public TKVRCatalogExpr {
 public:
  using TKVRCatalogExpr::TKVRCatalogExpr;
  // "query".
  std::u16string TypeName() const override;
  // A query with schema and table qualifiers; any text after it is an error.
  std::unique_ptr<TKVRExprToken> ParseTokens() override;
};

// The query of one view; its parent is the view.
class TKVRViewDefinition : public TKVRCatalogQuery {
 public:
  explicit TKVRViewDefinition(TKVRView& Owner);
  // A derived table's definition forgets the statement's tree without walking it: the statement may
  // have freed it already.
  ~TKVRViewDefinition() override;

  TKVRView& View() const { return FOwner; }
  // "<view name> view".
  std::u16string TypeName() const override;
  // A derived table's definition refers to the tree of the query that contains it.
  bool OwnsTokens() const override;
  void TableFound(TKVRExprToken* Token) override;
  void FunctionFound(TKVRExprToken* Token) override;
  // Derives the view's columns, indexes and updateability from the query.
  void AfterCompile() override;
  // Empties the view's reference lists.
  void AfterDecompile() override;

 private:
  TKVRView& FOwner;
};

class TKVRView : public TKVRVirtualTable {
 public:
  TKVRView(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser, TKVRCatalog* OwnerCatalog);
  ~TKVRView() override;

  TKVRViewDefinition& Definition() const { return *FDefinition; }
  bool WithCheck() const { return FWithCheck; }
  // A different value is stored and marks the view modified.
  void SetWithCheck(bool Value);
  // Whether rows can be changed through the view: set by compiling, never by users.
  bool Updateable() const { return FUpdateable; }
  void SetUpdateable(bool Value);
  // The tables and views the query names, sorted by ID without duplicates once compiled.
  TKVRReferencedVirtualTables& ReferencedTables() const { return *FReferencedTables; }
  // The functions the query calls.
  TKVRSelectedFunctions& ReferencedFunctions() const { return *FReferencedFunctions; }

  // Binding hooks of the definition: the tables, views and user functions the query names.
  void TableFound(TKVRExprToken* Token);
  void FunctionFound(TKVRExprToken* Token);
  // Columns, indexes and Updateable from the compiled query (see the definition's AfterCompile).
  void DeriveFromQuery();

  // Copies the view's visible indexes onto a result table of its query, by column names; 401 when
  // the result table lacks a column (that index is not added).
  void CreateResultTableIndexes(TKVRBaseTable& ResultTable);
  // Into AlterSQL: dkNew the CREATE text; dkChanged "ALTER VIEW" with Other's clause and the options
  // that differ, then Other's visible indexes again when the query text changed (empty when nothing
  // differs); dkDropped the DROP text.
  void PrepareAlterSQL(int32_t Mode, TKVRView& Other, char16_t StatementTerminator);

  // Error 902: an updateable view carries no indexes of its own.
  [[noreturn]] void UpdateableIndexError() const;
  void CheckIndexable() override;

  // ---- Name binding contract ----
  // Both compile the definition first.
  bool IsUpdateableView() override;
  const TKVRExprToken* ViewQuery() override;
  // A derived table: Query (owned by the statement that contains it) becomes the definition.
  void DefineFromQuery(const TKVRExprToken& Query) override;

  // ---- Configuration object ----
  // "derived table" when temporary, else "view".
  std::u16string GetTypeName() const override;
  // The view's compiled references decide which objects it depends on.
  void UpdateDependency(TKVRConfigObject* Source) override;
  // Compiles first: compiling may rebuild the columns whose dependencies are then asked.
  bool DependencyExists(TKVRConfigObject* SourceObject, bool OrderedOnly) override;
  void ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) override;
  // A referenced table, view or function about to be renamed is renamed in the query text.
  void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) override;
  void BuildAlterSQL(int32_t DifferenceKind, TKVRConfigObject* OtherObject, char16_t StatementTerminator) override;
  int64_t GetMemorySize() const override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  // Also WithCheck, Updateable and the query text (without trailing blanks and line breaks,
  // ignoring case).
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  // A stored view compiles its query; a derived table derives from the tree it refers to.
  void Compile() override;
  void Decompile() override;
  void GrantAllPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) override;
  void GrantRestrictedPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) override;
  // "CREATE VIEW" with the query and the options; no terminator.
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  std::u16string GetAlterSQL() override { return FAlterSQL; }
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 private:
  // "VIEW <name> AS", the query text, and with options the check option, description, version and
  // attributes.
  std::u16string BuildViewClause(bool WithOptions) const;
  std::u16string BuildAlterOptionsSQL(const TKVRView& Other) const;
  // Whether the compiled query no longer matches the stored columns and updateability.
  bool NeedsRebuild(const TKVRExprToken& Query, bool Live);
  // Origins of the columns that name Table take NewName.
  void RenameOrigins(TKVRConfigObject& Table, std::u16string_view NewName);
  // A column of a referenced table about to be renamed: the query's references to it, and the
  // origins naming it, take NewName.
  void RenameColumnReferences(TKVRConfigObject& Column, std::u16string_view NewName);

  std::unique_ptr<TKVRViewDefinition> FDefinition;
  bool FWithCheck = false;
  bool FUpdateable = false;
  std::unique_ptr<TKVRReferencedVirtualTables> FReferencedTables;
  std::unique_ptr<TKVRSelectedFunctions> FReferencedFunctions;
  std::u16string FAlterSQL;
};

// The owning list of a schema's views: names unique among the schema's tables and views, room for
// one more table or view checked before a view enters; the schema's list of all tables and views
// follows every change.
class TKVRViews : public TKVRPrivilegedCatalogObjects {
 public:
  using TKVRPrivilegedCatalogObjects::TKVRPrivilegedCatalogObjects;

  TKVRView* GetView(int32_t Index) const { return static_cast<TKVRView*>(Objects(Index)); }
  // The information table "Views".
  static const TKVRInfoTable& TableDefinition();

  std::u16string GetTypeName() const override { return u"view"; }
  TKVRConfigObject* CreateObject() override;
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* OwnerUser) override;
  void CheckUnique(TKVRConfigObject* NewObject) override;
  void CheckRename(TKVRConfigObject* ObjectToRename, std::u16string_view NewName) override;
  void Add(TKVRConfigObject* NewObject) override;
  void Insert(int32_t InsertPos, TKVRConfigObject* NewObject) override;
  void Changed() override;
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// The owning list of a schema's derived tables; marks nothing modified.
class TKVRTemporaryViews : public TKVRPrivilegedCatalogObjects {
 public:
  using TKVRPrivilegedCatalogObjects::TKVRPrivilegedCatalogObjects;

  TKVRView* GetView(int32_t Index) const { return static_cast<TKVRView*>(Objects(Index)); }
  // The information table "TemporaryViews".
  static const TKVRInfoTable& TableDefinition();

  std::u16string GetTypeName() const override { return u"derived table"; }
  void SetModified(bool Value) override { (void)Value; }
  TKVRConfigObject* CreateObject() override;
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* OwnerUser) override;
  // Its own items first (a clash names the existing derived table's internal name), then the
  // schema's tables, temporary tables and views.
  void CheckUnique(TKVRConfigObject* NewObject) override;
  void CheckRename(TKVRConfigObject* ObjectToRename, std::u16string_view NewName) override;
  // 400 "The derived table <internal name> already exists", never with a parent clause.
  [[noreturn]] void ObjectExistsError(TKVRConfigObject* ExistingObject) const override;
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// Only define the information tables "ViewColumns", "ViewIndexes", "ViewIndexColumns" and
// "ViewPrivileges"; a view's own lists are the plain column, index and privilege lists.
class TKVRViewColumns : public TKVRCatalogColumns {
 public:
  using TKVRCatalogColumns::TKVRCatalogColumns;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

class TKVRViewIndexes : public TKVRCatalogIndexes {
 public:
  using TKVRCatalogIndexes::TKVRCatalogIndexes;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

class TKVRViewIndexColumns : public TKVRCatalogIndexes {
 public:
  using TKVRCatalogIndexes::TKVRCatalogIndexes;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

class TKVRViewPrivileges : public TKVRPrivileges {
 public:
  using TKVRPrivileges::TKVRPrivileges;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

}  // namespace kvr
