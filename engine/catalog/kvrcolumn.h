// Columns of the catalog's tables, views and query results: the column with its type, collation,
// NOT NULL rule and value rule (generated, identity, computed or default), its validation, alteration
// states, SQL clauses and stored record; and the owning column list, which lays out the row buffer and
// keeps the derived lists table storage reads. A catalog column is also the row layer's column
// (kvrcolumns.h), so rows, keys and table files take catalog columns as they are; the type
// descriptors and row offsets live there once. Not synchronised: changed only by the catalog's writer.
//
// Stored record, after the configuration object's (ID, name, description, hidden, read-only);
// Integer 4 bytes, Boolean 1 byte, strings counted; "version" is the owning list's CatalogVersion:
//   DataType, SubType, Length, Size, Scale, Collation   Integer each
//   Required                                            Boolean
//   ErrorCode Integer, ErrorMessage string              from 2.04
//   Generated Boolean                                   after 1.00
//   generated expression text                           when Generated was stored and is true
//   Identity, DefaultIdentity Boolean; SeedValue, IncrementValue Integer
//   Computed Boolean, computed text when Computed
//   Defaulted Boolean, default text when Defaulted
//   BlobCompression Integer, Origin string
//   OriginUnique, OriginKey Boolean                     from 1.07
// Example, an INTEGER column "A" of ID 5 in an ANSI catalog of version 2.05 (seed 0, increment 1):
//   05 00 00 00 01 00 00 00 41 00 00 00 00 00 00 | 06 00 00 00 00 00 00 00 00 00 00 00 04 00 00 00
//   00 00 00 00 00 00 00 00 | 00 | 00 00 00 00 00 00 00 00 | 00 | 00 00 | 00 00 00 00 | 01 00 00 00
//   | 00 | 00 | 00 00 00 00 | 00 00 00 00 | 00 00
// The checksum form holds the name, Hidden, then DataType, SubType, Length, Size, Scale, Identity,
// Computed and BlobCompression.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/kvrcatobject.h"
#include "engine/catalog/kvrselection.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrindexes.h"

namespace kvr {

class TKVRCatalogColumn;
class TKVRCatalogColumns;
class TKVRVirtualTable;

// The largest number of columns of one table.
constexpr int32_t KVRMaxColumns = 2048;
// Name of the hidden row-identifier column every table and view starts with.
constexpr std::u16string_view KVRRowIDColumnName = u"__RowID";

// A collation's name in SQL texts: the configuration's answer, else the engine's locale name.
std::u16string CollationNameOf(const TKVRConfig* Config, int32_t Collation, int32_t CharacterSet);

// Columns referred to, owned elsewhere.
class TKVRSelectedColumns : public TKVRSelectedConfigObjects {
 public:
  using TKVRSelectedConfigObjects::TKVRSelectedConfigObjects;
  // Inline (defined below the column): each NOT NULL column is looked up at every row change.
  TKVRCatalogColumn* GetColumn(int32_t Index) const;
  std::u16string GetTypeName() const override { return u"column"; }
};

// The stored expression of a column (its owner is the column): names bind to the column's table, and
// without a catalog to the columns of its own list; a table qualifier is refused when a catalog is
// bound.
class TKVRColumnExpr : public TKVRCatalogExpr {
 public:
  explicit TKVRColumnExpr(TKVRCatalogColumn* OwnerColumn);

  TKVRCatalogColumn& Column() const;
  // "<column> column expression".
  std::u16string TypeName() const override;
  bool OwnsTokens() const override { return FOwnsExprTokens; }
  std::unique_ptr<TKVRExprToken> ParseTokens() override;
  // Validates with the column's type required.
  void ValidateTokens() override;
  // The column's table's schema ("Default" without a catalog) and the table (empty without one).
  std::u16string GetDefaultSchemaName(const TKVRExprToken* Token) override;
  std::u16string GetDefaultTableName(const TKVRExprToken* Token) override;
  // Without a catalog only column references bind, to the column list's columns.
  void ResolveSymbol(TKVRExprToken* Token, TKVRTokenType Kind, bool IncludeTemporary) override;
  bool AllowTableQualifier() override;
  TKVRSQLCompiler Compiler() const override;
  TKVRConfigObject* GetDefaultTable() const override;

 protected:
  TKVRParseOptions ParseOptions() const override { return TKVRParseOptions{poNoUDFs}; }

 private:
  bool FOwnsExprTokens = true;
};

class TKVRGeneratedColumnExpr : public TKVRColumnExpr {
 public:
  using TKVRColumnExpr::TKVRColumnExpr;
  std::u16string TypeName() const override;
  void ColumnFound(TKVRExprToken* Token) override;
  void FunctionFound(TKVRExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;

 protected:
  // User-defined functions may be called.
  TKVRParseOptions ParseOptions() const override { return TKVRParseOptions{}; }
};

class TKVRComputedColumnExpr : public TKVRColumnExpr {
 public:
  using TKVRColumnExpr::TKVRColumnExpr;
  std::u16string TypeName() const override;
  void ColumnFound(TKVRExprToken* Token) override;
  void FunctionFound(TKVRExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;
};

class TKVRDefaultColumnExpr : public TKVRColumnExpr {
 public:
  using TKVRColumnExpr::TKVRColumnExpr;
  std::u16string TypeName() const override;
  // No tree without a catalog: a default is evaluated only where the table is.
  std::unique_ptr<TKVRExprToken> ParseTokens() override;
  void ColumnFound(TKVRExprToken* Token) override;
  void FunctionFound(TKVRExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;

 protected:
  TKVRParseOptions ParseOptions() const override { return TKVRParseOptions{}; }
};

class TKVRCatalogColumn : public TKVRCatalogObject, public TKVRColumn {
 public:
  TKVRCatalogColumn(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog);
  ~TKVRCatalogColumn() override;

  using TKVRConfigObject::Description;
  using TKVRConfigObject::Hidden;
  using TKVRConfigObject::ID;
  using TKVRConfigObject::Name;
  using TKVRConfigObject::Position;
  using TKVRConfigObject::ReadOnly;

  // The owning list; nullptr while in none.
  TKVRCatalogColumns* ColumnList() const;

  // ---- Type (each setter acts on a change only, applies the type rules and marks modified) ----
  void SetDataType(int32_t Value);
  void SetSubType(int32_t Value);
  void SetLength(int32_t Value);
  void SetScale(int32_t Value);
  // Kept for text types only; a base table then re-applies it to its key indexes.
  void SetCollation(int32_t Value);
  bool IgnoreCase() const { return CollationBit(20); }
  void SetIgnoreCase(bool Value) { SetCollationBit(20, Value); }
  bool IgnoreAccent() const { return CollationBit(21); }
  void SetIgnoreAccent(bool Value) { SetCollationBit(21, Value); }
  bool IgnoreKana() const { return CollationBit(22); }
  void SetIgnoreKana(bool Value) { SetCollationBit(22, Value); }
  bool IgnoreWidth() const { return CollationBit(23); }
  void SetIgnoreWidth(bool Value) { SetCollationBit(23, Value); }
  int32_t IndexSize() const { return IndexColumnSize(Size()); }
  std::u16string DataTypeName() const;
  void SetBlobCompression(int32_t Value);

  // ---- NOT NULL ----
  bool Required() const { return FRequired; }
  void SetRequired(bool Value);
  int32_t ErrorCode() const { return FErrorCode; }
  void SetErrorCode(int32_t Value);
  const std::u16string& ErrorMessage() const { return FErrorMessage; }
  void SetErrorMessage(std::u16string_view Value);

  // ---- Value rules ----
  // True: no longer computed, the expression and reference lists exist, read-only. False: the
  // expression goes (the lists stay while computed); read-only stays.
  void SetGenerated(bool Value);
  TKVRGeneratedColumnExpr* GenerateExpr() const { return FGenerateExpr.get(); }
  // The flag itself is the row layer's (TKVRColumn::Identity), so that copies of the column keep it.
  void SetIdentity(bool Value);
  bool DefaultIdentity() const { return FDefaultIdentity; }
  void SetDefaultIdentity(bool Value);
  int32_t SeedValue() const { return FSeedValue; }
  void SetSeedValue(int32_t Value);
  int32_t IncrementValue() const { return FIncrementValue; }
  void SetIncrementValue(int32_t Value);
  // As SetGenerated, the other way round.
  void SetComputed(bool Value);
  TKVRComputedColumnExpr* ComputeExpr() const { return FComputeExpr.get(); }
  // The compute expression's text; empty when the column is not computed.
  std::u16string ComputeText() const override;
  bool Defaulted() const { return FDefaulted; }
  void SetDefaulted(bool Value);
  TKVRDefaultColumnExpr* DefaultExpr() const { return FDefaultExpr.get(); }

  // ---- References of the expressions ----
  TKVRSelectedColumns* ReferencedColumns() const { return FReferencedColumns.get(); }
  TKVRSelectedConfigObjects* ReferencedFunctions() const { return FReferencedFunctions.get(); }
  bool ReferencesFunctions() const { return FReferencesFunctions; }
  TKVRSelectedColumns* ReferencedDefaultColumns() const { return FReferencedDefaultColumns.get(); }
  TKVRSelectedConfigObjects* ReferencedDefaultFunctions() const { return FReferencedDefaultFunctions.get(); }
  // The generated and computed columns of the list whose expressions use this one; made on first
  // use, filled by the list's Compile.
  TKVRSelectedColumns& ReferencingColumns();
  bool HasReferencingColumns() const;

  // ---- Origin of a view's or result's column ----
  const std::u16string& Origin() const { return FOrigin; }
  // Stored when it differs ignoring case.
  void SetOrigin(std::u16string_view Value);
  bool OriginUnique() const { return FOriginUnique; }
  void SetOriginUnique(bool Value) { FOriginUnique = Value; }
  bool OriginKey() const { return FOriginKey; }
  void SetOriginKey(bool Value) { FOriginKey = Value; }
  // Clears OriginUnique and OriginKey; when the origin chain (through every view, starting in
  // TableToUse's catalog) ends at a base table, the first primary or unique key of that table that
  // holds the column sets OriginKey or OriginUnique.
  void SetOriginConstraintInfo(TKVRVirtualTable& TableToUse);
  int32_t OriginPosition() const { return FOriginPosition; }
  // The column this one stands for, following the origins through updateable views down to a
  // table's column (the catalog's lookup); this column when it has no origin or no catalog.
  TKVRCatalogColumn* BaseColumn();
  void SetOriginPosition(int32_t Value) { FOriginPosition = Value; }

  // ---- Alteration ----
  // Position in the table before the alteration; -1: neither values nor identity counter carry over.
  int32_t OldPosition() const { return FOldPosition; }
  void SetOldPosition(int32_t Value) { FOldPosition = Value; }
  bool AlterRestartIdentity() const { return FAlterRestartIdentity; }
  // Error 100 (RestartIdentityError) when set on a column that is no identity column.
  void SetAlterRestartIdentity(bool Value);
  int32_t LastValue() const { return FLastValue; }
  void SetLastValue(int32_t Value) { FLastValue = Value; }
  // What an alteration from OldColumn to this definition must do; dependent indexes and constraints
  // of a changed type, collation or expression are marked altered on the way.
  TKVRAlterStates GetAlterState(TKVRCatalogColumn& OldColumn);
  // Into AlterSQL: dkNew "ADD COLUMN <create>"; dkChanged empty when Target compares equal without
  // IDs, else "ALTER COLUMN <name> AS <target definition> DESCRIPTION '<target description>'";
  // dkDropped the drop text.
  void PrepareAlterSQL(int32_t Action, TKVRCatalogColumn& Target);
  void BuildAlterSQL(int32_t DifferenceKind, TKVRConfigObject* OtherObject, char16_t StatementTerminator) override;
  std::u16string GetAlterSQL() override { return FAlterSQL; }

  // The type, collation, compression, value rule, NOT NULL and, when asked, description clauses.
  std::u16string BuildDefinitionSQL(bool IncludeDescription) const;

  // ---- Configuration object ----
  std::u16string GetTypeName() const override { return u"column"; }
  void SetID(int32_t Value) override;
  void SetName(std::u16string_view Value) override;
  void SetDescription(std::u16string_view Value) override;
  void SetHidden(bool Value) override;
  void SetReadOnly(bool Value) override;
  void AssignID() override;
  void ResetID() override;
  void DoUpdateDependencies() override;
  // The views of the table's catalog rename their references to this column (before it is renamed).
  void DoAlterDependencies(std::u16string_view NewName) override;
  void UpdateDependency(TKVRConfigObject* Source) override;
  void ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) override;
  int64_t GetMemorySize() const override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  // The row layer's copy: from another catalog column as the catalog's Assign.
  void Assign(const TKVRColumn& FromColumn, bool CopyReferences) override;
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  // Error 200 for the row-identifier column.
  void CheckSystemObject() const override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

  // ---- Errors (error 100 naming the column and its table) ----
  [[noreturn]] void DataTypeError() const;
  [[noreturn]] void SizeBelowMinimumError(int32_t Minimum) const;
  [[noreturn]] void SizeAboveMaximumError(int32_t Maximum) const;
  [[noreturn]] void ScaleBelowMinimumError(int32_t Minimum) const;
  [[noreturn]] void ScaleAboveMaximumError(int32_t Maximum) const;
  [[noreturn]] void IdentityDataTypeError() const;
  [[noreturn]] void IdentityDefaultError() const;
  [[noreturn]] void RestartIdentityError() const;
  [[noreturn]] void CompressionError() const;
  [[noreturn]] void GeneratedIdentityError() const;
  [[noreturn]] void GeneratedDefaultError() const;

  // ---- Reference bookkeeping of the expressions ----
  void ExprColumnFound(TKVRExprToken* Token, bool DefaultExpression);
  void ExprFunctionFound(TKVRExprToken* Token, bool DefaultExpression);
  void ExprCompiled(bool DefaultExpression);
  void ExprDecompiled(bool DefaultExpression);

 private:
  friend class TKVRCatalogColumns;

  bool CollationBit(int32_t Bit) const { return (Collation() >> Bit) & 1; }
  void SetCollationBit(int32_t Bit, bool Value);
  // The row layer's identity follows the configuration object's.
  void SyncRowIdentity();
  void EnsureExprReferenceLists();
  void FreeExprReferenceLists();
  Currency ListVersion() const;
  // Key indexes of the owning base table follow a new collation.
  void ApplyCollationToKeyIndexes();

  bool FRequired = false;
  int32_t FErrorCode = 0;
  std::u16string FErrorMessage;
  std::unique_ptr<TKVRGeneratedColumnExpr> FGenerateExpr;
  bool FDefaultIdentity = false;
  int32_t FSeedValue = 0;
  int32_t FIncrementValue = 1;
  std::unique_ptr<TKVRComputedColumnExpr> FComputeExpr;
  std::unique_ptr<TKVRSelectedColumns> FReferencedColumns;
  std::unique_ptr<TKVRSelectedColumns> FReferencingColumns;
  bool FReferencesFunctions = false;
  std::unique_ptr<TKVRSelectedConfigObjects> FReferencedFunctions;
  bool FDefaulted = false;
  std::unique_ptr<TKVRDefaultColumnExpr> FDefaultExpr;
  std::unique_ptr<TKVRSelectedColumns> FReferencedDefaultColumns;
  std::unique_ptr<TKVRSelectedConfigObjects> FReferencedDefaultFunctions;
  std::u16string FOrigin;
  bool FOriginUnique = false;
  bool FOriginKey = false;
  int32_t FOriginPosition = 0;
  int32_t FOldPosition = -1;
  bool FAlterRestartIdentity = false;
  int32_t FLastValue = 0;
  std::u16string FAlterSQL;
};

// The columns of a table, view or result in definition order, owned; at most 2048. The row layer's
// list (kvrcolumns.h) lays them out: RowsetRowSize and each RowOffset are current after every change
// of the list, its Assign, Load and Validate.
class TKVRCatalogColumns : public TKVRCatalogObjects, public TKVRColumns {
 public:
  TKVRCatalogColumns(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog);
  ~TKVRCatalogColumns() override;

  using TKVRConfigObjects::Count;
  using TKVRConfigObjects::FindByID;
  using TKVRConfigObjects::FindByName;
  using TKVRConfigObjects::Objects;
  using TKVRConfigObjects::Add;
  using TKVRConfigObjects::Clear;
  using TKVRConfigObjects::Delete;

  TKVRCatalogColumn* GetColumn(int32_t Index) const { return static_cast<TKVRCatalogColumn*>(Objects(Index)); }

  // The derived lists (in column order), made on first need; each Has... is true when the list
  // exists and is not empty.
  TKVRSelectedColumns& BlobColumns() { return Derived(0); }
  TKVRSelectedColumns& RequiredColumns() { return Derived(1); }
  TKVRSelectedColumns& GeneratedColumns() { return Derived(2); }
  TKVRSelectedColumns& IdentityColumns() { return Derived(3); }
  TKVRSelectedColumns& ComputedColumns() { return Derived(4); }
  TKVRSelectedColumns& DefaultColumns() { return Derived(5); }
  bool HasBlobColumns() const { return HasDerived(0); }
  bool HasRequiredColumns() const { return HasDerived(1); }
  bool HasGeneratedColumns() const { return HasDerived(2); }
  bool HasIdentityColumns() const { return HasDerived(3); }
  bool HasComputedColumns() const { return HasDerived(4); }
  bool HasDefaultColumns() const { return HasDerived(5); }

  // Compiler objects for the column expressions of a list without a catalog; not owned.
  TKVRSQLCompiler Compiler() const { return FCompiler; }
  void SetCompiler(const TKVRSQLCompiler& Value) { FCompiler = Value; }

  // Row offsets, RowsetRowSize and the derived lists brought up to date with the columns.
  void BuildRowLayout();
  // While a hold is taken, columns added or removed leave the row layout as it was; releasing the
  // last hold builds it once for all of them. For a list filled column by column, which reads no
  // offsets meanwhile.
  void HoldRowLayout() { ++FLayoutHolds; }
  void ReleaseRowLayout();
  // Each column's ReferencingColumns from the referenced columns of the generated and computed ones.
  void BuildReferencingColumns();

  std::u16string TypeName() const override { return u"column"; }
  std::u16string GetTypeName() const override { return u"column"; }
  // The owner's internal name for a temporary view, else its name.
  std::u16string GetParentName() const override;
  TKVRCatalogColumn* CreateObject() override;
  // As the base compares, on the names the columns hold (a column's name is never derived): every
  // column added is checked against all before it.
  bool SameName(TKVRConfigObject* A, TKVRConfigObject* B) const override;
  int32_t GetMaxCount() const override { return KVRMaxColumns; }
  void Changed() override;
  int64_t GetMemorySize() const override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  void Assign(TKVRBaseObject& FromObject, bool CopyReferences) override;
  void Load(TKVRMemoryStream& Stream) override;
  void Validate() override;
  // Compiles every column, then works out the referencing columns.
  void Compile() override;
  // The information table "TableColumns".
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }

 private:
  // Inline: every row change asks for a list (its NOT NULL columns, say); the first ask makes it.
  TKVRSelectedColumns& Derived(int32_t Which) {
    if (TKVRSelectedColumns* List = FDerived[Which].get()) [[likely]]
      return *List;
    return MakeDerived(Which);
  }
  TKVRSelectedColumns& MakeDerived(int32_t Which);
  // Inline: the large-object question is asked at every step of a table walk.
  bool HasDerived(int32_t Which) const { return FDerived[Which] && FDerived[Which]->Count() > 0; }

  std::unique_ptr<TKVRSelectedColumns> FDerived[6];
  TKVRSQLCompiler FCompiler;
  int32_t FLayoutHolds = 0;
  // A change came while held: the layout is built when the last hold goes.
  bool FLayoutStale = false;
};

inline TKVRCatalogColumn* TKVRSelectedColumns::GetColumn(int32_t Index) const {
  return static_cast<TKVRCatalogColumn*>(Objects(Index));
}

}  // namespace kvr
