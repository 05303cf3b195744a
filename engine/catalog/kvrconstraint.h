// Constraints of a base table: primary keys, foreign keys, unique keys and checks, with their key
// columns, the referenced columns of a foreign key, the reverse links a key keeps to the foreign keys
// that reference it, and the compiled check text. The objects only describe; table storage enforces
// them. Not synchronised: changed only by the catalog's writer.
//
// Stored record, after the configuration object's (ID, name, description, Hidden, ReadOnly):
//   ConstraintType Integer
//   kinds 1, 3: key columns (list record), EnforcingIndexID Integer, source constraints (list record)
//   kind 2:     key columns, EnforcingIndexID, TargetTableID, target columns (list record),
//               TargetTableConstraintID, UpdateAction, DeleteAction (Integer each)
//   kind 4:     the check text (string)
//   ErrorCode Integer, ErrorMessage string      from 2.04
// The items have no name or description: ID, Hidden, ReadOnly, then ColumnID (key column),
// TargetColumnID (target column), or SourceTableID and SourceTableConstraintID (source constraint).
// The checksum form differs only in the configuration object's part.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/kvrcatobject.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrselection.h"

namespace kvr {

class TKVRSelectedFunctions;

class TKVRBaseTable;
class TKVRCatalogIndex;
class TKVRConstraint;

// Constraint kinds.
constexpr int32_t ctPrimaryKey = 1;
constexpr int32_t ctForeignKey = 2;
constexpr int32_t ctUniqueKey = 3;
constexpr int32_t ctCheck = 4;
// Foreign-key actions; only faNoAction and faRestrict pass validation.
constexpr int32_t faNoAction = 0;
constexpr int32_t faCascade = 1;
constexpr int32_t faSetNull = 2;
constexpr int32_t faSetDefault = 3;
constexpr int32_t faRestrict = 4;

// "Primary Key", "Foreign Key", "Unique", "Check"; empty for any other kind.
std::u16string GetCreateConstraintTypeName(int32_t ConstraintType);
// "primary key constraint" ... "check constraint"; empty for any other kind.
std::u16string ConstraintTypeName(int32_t ConstraintType);
// "No Action", "Cascade", "Set Null", "Set Default", "Restrict"; empty for any other value.
std::u16string GetCreateActionName(int32_t Action);

// An item of one of a constraint's lists; it has no name of its own.
class TKVRConstraintPart : public TKVRCatalogObject {
 public:
  using TKVRCatalogObject::TKVRCatalogObject;
  // The constraint that owns the item's list; nullptr when it is in none.
  TKVRConstraint* Constraint() const;
  bool GetNameRequired() const override { return false; }
  // Names the item by its derived name (its column's), which the stored name field never holds.
  [[noreturn]] void MetadataError(std::u16string_view Detail, int32_t Line, int32_t Column) const override;
};

// A key column: a column of the constraint's own table.
class TKVRConstraintColumn : public TKVRConstraintPart {
 public:
  using TKVRConstraintPart::TKVRConstraintPart;
  int32_t ColumnID() const { return FColumnID; }
  // The column by ID in the table's columns; error 401 when it is gone.
  TKVRCatalogColumn* Column() const;
  // Takes the column and its ID; marks modified when the ID changes.
  void SetColumn(TKVRCatalogColumn* Value);
  // The column's name; empty when it cannot be found.
  std::u16string GetName() const override;
  bool HasName(std::u16string_view SearchName) const override { return DerivedNameIs(SearchName); }
  std::u16string GetTypeName() const override { return u"constraint column"; }
  void UpdateDependency(TKVRConfigObject* Source) override;
  void ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  // By ColumnID with CompareID, else by the columns' names ignoring case.
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  // The column must exist and must not be a BLOB or CLOB.
  void Validate() override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  [[noreturn]] virtual void BlobColumnError() const;

 private:
  int32_t FColumnID = 0;
};

// A referenced column of a foreign key: a column of the target table.
class TKVRTargetTableColumn : public TKVRConstraintPart {
 public:
  using TKVRConstraintPart::TKVRConstraintPart;
  int32_t TargetColumnID() const { return FTargetColumnID; }
  // The column by ID in the target table's columns; error 401 when it is gone.
  TKVRCatalogColumn* TargetColumn() const;
  void SetTargetColumn(TKVRCatalogColumn* Value);
  std::u16string GetName() const override;
  bool HasName(std::u16string_view SearchName) const override { return DerivedNameIs(SearchName); }
  std::u16string GetTypeName() const override { return u"constraint column"; }
  void UpdateDependency(TKVRConfigObject* Source) override;
  void ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  void Validate() override { ValidateName(GetName()); }
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;

 private:
  int32_t FTargetColumnID = 0;
};

// The link a key keeps to a foreign key that references it.
class TKVRSourceConstraint : public TKVRConstraintPart {
 public:
  using TKVRConstraintPart::TKVRConstraintPart;
  int32_t SourceTableID() const { return FSourceTableID; }
  int32_t SourceTableConstraintID() const { return FSourceTableConstraintID; }
  // The referencing table beside the key's table; error 401 when it is gone.
  TKVRBaseTable* SourceTable() const;
  void SetSourceTable(TKVRBaseTable* Value);
  // The foreign key in the source table; error 401 when it is gone.
  TKVRConstraint* SourceTableConstraint() const;
  void SetSourceTableConstraint(TKVRConstraint* Value);
  // Stores the ID only while the field holds 0; marks modified.
  void FillSourceTableID(int32_t Value);
  std::u16string GetTypeName() const override { return u"source constraint"; }
  void UpdateDependency(TKVRConfigObject* Source) override;
  void ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  void Validate() override {}

 private:
  int32_t FSourceTableID = 0;
  int32_t FSourceTableConstraintID = 0;
};

// The lists of a constraint's parts; none checks names.
class TKVRConstraintColumns : public TKVRCatalogObjects {
 public:
  using TKVRCatalogObjects::TKVRCatalogObjects;
  TKVRConstraintColumn* GetConstraintColumn(int32_t Index) const {
    return static_cast<TKVRConstraintColumn*>(Objects(Index));
  }
  std::u16string GetTypeName() const override { return u"constraint column"; }
  bool SameName(TKVRConfigObject*, TKVRConfigObject*) const override { return false; }
  std::u16string GetCreateSQLSeparator() const override { return u", "; }
  TKVRConfigObject* CreateObject() override { return new TKVRConstraintColumn(Config(), Catalog()); }
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

class TKVRTargetTableColumns : public TKVRCatalogObjects {
 public:
  using TKVRCatalogObjects::TKVRCatalogObjects;
  TKVRTargetTableColumn* GetTargetTableColumn(int32_t Index) const {
    return static_cast<TKVRTargetTableColumn*>(Objects(Index));
  }
  std::u16string GetTypeName() const override { return u"constraint column"; }
  bool SameName(TKVRConfigObject*, TKVRConfigObject*) const override { return false; }
  std::u16string GetCreateSQLSeparator() const override { return u", "; }
  TKVRConfigObject* CreateObject() override { return new TKVRTargetTableColumn(Config(), Catalog()); }
};

class TKVRSourceConstraints : public TKVRCatalogObjects {
 public:
  using TKVRCatalogObjects::TKVRCatalogObjects;
  TKVRSourceConstraint* GetSourceConstraint(int32_t Index) const {
    return static_cast<TKVRSourceConstraint*>(Objects(Index));
  }
  std::u16string GetTypeName() const override { return u"source constraint"; }
  bool SameName(TKVRConfigObject*, TKVRConfigObject*) const override { return false; }
  TKVRConfigObject* CreateObject() override { return new TKVRSourceConstraint(Config(), Catalog()); }
  std::u16string GetCreateSQL(bool, bool, bool) override { return {}; }
  std::u16string GetDropSQL(bool, bool) override { return {}; }
  // Unless the list was just loaded: drops, last first, every link whose foreign key is gone or no
  // longer references the owning key, leaving the catalog's modified mark as it was.
  void Validate() override;
};

// The check condition; unqualified column names bind to the constraint's table.
class TKVRCheckExpr : public TKVRCatalogExpr {
 public:
  explicit TKVRCheckExpr(TKVRConstraint& Owner);
  ~TKVRCheckExpr() override;
  // "<constraint name> check constraint expression".
  std::u16string TypeName() const override;
  std::u16string GetDefaultTableName(const TKVRExprToken* Token) override;
  TKVRConfigObject* GetDefaultTable() const override;
  void ColumnFound(TKVRExprToken* Token) override;
  void FunctionFound(TKVRExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;

 private:
  TKVRConstraint& FOwner;
};

class TKVRConstraint : public TKVRCatalogObject {
 public:
  TKVRConstraint(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog);
  ~TKVRConstraint() override;

  // The table that holds the constraint list; nullptr when there is none.
  TKVRBaseTable* Table() const;

  int32_t ConstraintType() const { return FConstraintType; }
  // A different kind creates the parts of the new kind that are missing and marks modified.
  void SetConstraintType(int32_t Value);
  // "You cannot alter the constraint type" when NewType differs.
  void CheckConstraintTypeAlter(int32_t NewType) const;

  // Parts; each exists only for the kinds that use it (nullptr otherwise).
  TKVRConstraintColumns* ConstraintColumns() const { return FConstraintColumns.get(); }
  TKVRTargetTableColumns* TargetTableColumns() const { return FTargetTableColumns.get(); }
  TKVRSourceConstraints* SourceConstraints() const { return FSourceConstraints.get(); }
  TKVRCheckExpr* CheckExpr() const { return FCheckExpr.get(); }
  TKVRSelectedColumns* ReferencedCheckColumns() const { return FReferencedCheckColumns.get(); }
  // The user-defined functions the check text calls; nullptr unless a check constraint.
  TKVRSelectedFunctions* ReferencedCheckFunctions() const { return FReferencedCheckFunctions.get(); }

  int32_t EnforcingIndexID() const { return FEnforcingIndexID; }
  bool EnforcingIndexSet() const { return FEnforcingIndexID != 0; }
  // By ID in the table's indexes; error 401 when it is gone.
  TKVRCatalogIndex* EnforcingIndex() const;
  void SetEnforcingIndex(TKVRCatalogIndex* Value);
  int32_t TargetTableID() const { return FTargetTableID; }
  // The referenced table beside this constraint's table (its working copy while it is being
  // maintained); error 401 when it is gone.
  TKVRBaseTable* TargetTable() const;
  // Refuses to join a session-temporary table with one that is not, outside maintenance.
  void SetTargetTable(TKVRBaseTable* Value);
  // Stores the ID only while the field holds 0; marks modified.
  void FillTargetTableID(int32_t Value);
  int32_t TargetTableConstraintID() const { return FTargetTableConstraintID; }
  TKVRConstraint* TargetTableConstraint() const;
  void SetTargetTableConstraint(TKVRConstraint* Value);
  int32_t UpdateAction() const { return FUpdateAction; }
  void SetUpdateAction(int32_t Value);
  int32_t DeleteAction() const { return FDeleteAction; }
  void SetDeleteAction(int32_t Value);
  int32_t ErrorCode() const { return FErrorCode; }
  void SetErrorCode(int32_t Value);
  const std::u16string& ErrorMessage() const { return FErrorMessage; }
  void SetErrorMessage(std::u16string_view Value);
  // The check text as stored; empty for the other kinds.
  std::u16string CheckText() const;
  void SetCheckText(std::u16string_view Value);

  bool Altered() const { return FAltered; }
  void SetAltered(bool Value) { FAltered = Value; }
  // Marks the constraint altered and answers what the table's alteration must rebuild for it.
  TKVRAlterStates GetAlterState(TKVRConstraint& OldConstraint);
  // On a key: drops the link back to ForeignKey; error 401 when there is none.
  void RemoveSourceConstraint(TKVRConstraint* ForeignKey);
  // The clause after the constraint's name.
  std::u16string BuildDefinitionSQL(bool IncludeDescription) const;
  void PrepareAlterSQL(int32_t Kind, TKVRConstraint& Other);

  void SetHidden(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() const override { return u"constraint"; }
  void ResetReferences() override;
  TKVRConfigObject* GetDependencyParentObject() override;
  void UpdateDependency(TKVRConfigObject* Source) override;
  void ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) override;
  void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) override;
  void BuildAlterSQL(int32_t DifferenceKind, TKVRConfigObject* OtherObject, char16_t StatementTerminator) override;
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  // Two primary keys are the same object whatever their names.
  bool Same(const TKVRConfigObject& ObjectToCompare) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  std::u16string GetAlterSQL() override { return FAlterSQL; }
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

  [[noreturn]] virtual void ConstraintTypeError() const;
  [[noreturn]] virtual void ActionError() const;

 private:
  friend class TKVRCheckExpr;
  void CreateParts();
  void FreeOtherParts();
  template <class T>
  void SetField(T& Field, const T& Value) {
    if (Field == Value) return;
    Field = Value;
    SetModified(true);
  }
  bool IsKey() const { return FConstraintType == ctPrimaryKey || FConstraintType == ctUniqueKey; }
  bool HasKeyColumns() const { return FConstraintType >= ctPrimaryKey && FConstraintType <= ctUniqueKey; }
  std::u16string TargetTableName() const;

  int32_t FConstraintType = 0;
  std::unique_ptr<TKVRConstraintColumns> FConstraintColumns;
  int32_t FEnforcingIndexID = 0;
  int32_t FTargetTableID = 0;
  std::unique_ptr<TKVRTargetTableColumns> FTargetTableColumns;
  int32_t FTargetTableConstraintID = 0;
  std::unique_ptr<TKVRSourceConstraints> FSourceConstraints;
  int32_t FUpdateAction = faNoAction;
  int32_t FDeleteAction = faNoAction;
  std::unique_ptr<TKVRCheckExpr> FCheckExpr;
  std::unique_ptr<TKVRSelectedColumns> FReferencedCheckColumns;
  std::unique_ptr<TKVRSelectedFunctions> FReferencedCheckFunctions;
  int32_t FErrorCode = 0;
  std::u16string FErrorMessage;
  bool FAltered = false;
  std::u16string FAlterSQL;
};

class TKVRConstraints : public TKVRCatalogObjects {
 public:
  using TKVRCatalogObjects::TKVRCatalogObjects;
  TKVRConstraint* GetConstraint(int32_t Index) const { return static_cast<TKVRConstraint*>(Objects(Index)); }
  std::u16string GetTypeName() const override { return u"constraint"; }
  // Equal names ignoring case, or both primary keys: a table has one primary key.
  bool SameName(TKVRConfigObject* A, TKVRConfigObject* B) const override;
  // Error 400 naming the new constraint, so a second primary key is reported by its own name.
  void CheckUnique(TKVRConfigObject* NewObject) override;
  TKVRConfigObject* CreateObject() override { return new TKVRConstraint(Config(), Catalog()); }
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

}  // namespace kvr
