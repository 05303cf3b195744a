// Triggers of a table or view: the action time and type, the watched columns of an update trigger, the
// WHEN condition and the body as stored SQL compiled against the catalog, and the table's trigger list
// with the twelve per-time, per-action lists table storage fires from. Not synchronised: changed only
// by the catalog's writer.
//
// Stored record, after the configuration object's (ID, name, description, Hidden, ReadOnly):
//   ActionTime Integer, ActionType Integer
//   watched columns (list record)    update triggers only; items: ID, Hidden, ReadOnly, ColumnID
//   condition text, body text        strings (an empty condition: none)
//   RoutineVersion Currency          from 2.04
// The checksum form differs only in the configuration object's part.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/kvrcatobject.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrselection.h"

namespace kvr {

class TKVRSelectedFunctions;
class TKVRSelectedProcedures;
class TKVRTrigger;
class TKVRVirtualTable;

// Action times and types.
constexpr int32_t tatBefore = 1;
constexpr int32_t tatAfter = 2;
constexpr int32_t tatError = 3;
constexpr int32_t tatInsteadOf = 4;
constexpr int32_t tatInsert = 1;
constexpr int32_t tatUpdate = 2;
constexpr int32_t tatDelete = 3;
constexpr int32_t tatAll = 4;
constexpr int32_t tatLoadUpdate = 5;

// "Before", "After", "Error", "Instead Of"; empty for any other value.
std::u16string TriggerActionTimeName(int32_t ActionTime);
// "Insert", "Update", "Delete", "All", "Load Update"; empty for any other value.
std::u16string TriggerActionTypeName(int32_t ActionType);

// A watched column of an update trigger.
class TKVRTriggerColumn : public TKVRCatalogObject {
 public:
  using TKVRCatalogObject::TKVRCatalogObject;
  TKVRTrigger* Trigger() const;
  int32_t ColumnID() const { return FColumnID; }
  // By ID in the trigger's table; error 401 when it is gone.
  TKVRCatalogColumn* Column() const;
  void SetColumn(TKVRCatalogColumn* Value);
  bool GetNameRequired() const override { return false; }
  std::u16string GetTypeName() const override { return u"trigger column"; }
  void UpdateDependency(TKVRConfigObject* Source) override;
  void ChangeDependencyID(TKVRConfigObject* Source, int32_t NewID) override;
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  // By ColumnID with CompareID, else by the columns' names ignoring case.
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  void Validate() override {}
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;

 private:
  std::u16string ColumnName() const;
  int32_t FColumnID = 0;
};

class TKVRTriggerColumns : public TKVRCatalogObjects {
 public:
  using TKVRCatalogObjects::TKVRCatalogObjects;
  TKVRTriggerColumn* GetTriggerColumn(int32_t Index) const { return static_cast<TKVRTriggerColumn*>(Objects(Index)); }
  std::u16string GetTypeName() const override { return u"trigger column"; }
  bool SameName(TKVRConfigObject*, TKVRConfigObject*) const override { return false; }
  std::u16string GetCreateSQLSeparator() const override { return u", "; }
  TKVRConfigObject* CreateObject() override { return new TKVRTriggerColumn(Config(), Catalog()); }
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// The WHEN condition: a Boolean expression over the trigger's rows.
class TKVRTriggerExpr : public TKVRCatalogExpr {
 public:
  explicit TKVRTriggerExpr(TKVRTrigger& Owner);
  ~TKVRTriggerExpr() override;
  // "<trigger name> trigger condition".
  std::u16string TypeName() const override;
  void ValidateTokens() override;
  std::u16string GetDefaultTableName(const TKVRExprToken* Token) override;
  void ResolveRowColumn(TKVRExprToken* Token) override;
  void ColumnFound(TKVRExprToken* Token) override;
  void FunctionFound(TKVRExprToken* Token) override;
  TKVRConfigObject* GetDefaultTable() const override;

 private:
  TKVRTrigger& FOwner;
};

// The body, parsed as a trigger routine with the OldRow and NewRow row variables.
class TKVRTriggerRoutine : public TKVRCatalogRoutine {
 public:
  explicit TKVRTriggerRoutine(TKVRTrigger& Owner);
  ~TKVRTriggerRoutine() override;
  // "<trigger name> trigger".
  std::u16string TypeName() const override;
  std::unique_ptr<TKVRExprToken> ParseTokens() override;
  std::u16string GetDefaultTableName(const TKVRExprToken* Token) override;
  void ResolveRowColumn(TKVRExprToken* Token) override;
  void ColumnFound(TKVRExprToken* Token) override;
  void FunctionFound(TKVRExprToken* Token) override;
  void ProcedureFound(TKVRExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;
  TKVRConfigObject* GetDefaultTable() const override;

 private:
  TKVRTrigger& FOwner;
};

class TKVRTrigger : public TKVRCatalogObject {
 public:
  // Enabled, RoutineVersion the catalog's version.
  TKVRTrigger(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog);
  ~TKVRTrigger() override;

  // The table or view that holds the trigger list; nullptr when there is none.
  TKVRVirtualTable* Table() const;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  void SaveEnabled() { FOldEnabled = FEnabled; }
  void RestoreEnabled() { FEnabled = FOldEnabled; }
  int32_t ActionTime() const { return FActionTime; }
  void SetActionTime(int32_t Value);
  std::u16string ActionTimeName() const { return TriggerActionTimeName(FActionTime); }
  int32_t ActionType() const { return FActionType; }
  void SetActionType(int32_t Value);
  std::u16string ActionTypeName() const { return TriggerActionTypeName(FActionType); }
  TKVRTriggerColumns& TriggerColumns() const { return *FTriggerColumns; }
  TKVRTriggerExpr& ConditionExpr() const { return *FConditionExpr; }
  TKVRTriggerRoutine& Definition() const { return *FDefinition; }
  TKVRSelectedColumns& ReferencedOldRowColumns() const { return *FReferencedOldRowColumns; }
  TKVRSelectedColumns& ReferencedNewRowColumns() const { return *FReferencedNewRowColumns; }
  // The user-defined functions and procedures the body and the condition call.
  TKVRSelectedFunctions& ReferencedFunctions() const { return *FReferencedFunctions; }
  TKVRSelectedProcedures& ReferencedProcedures() const { return *FReferencedProcedures; }
  bool PositionChanged() const { return FPositionChanged; }
  void SetPositionChanged(bool Value) { FPositionChanged = Value; }
  int32_t OldPosition() const { return FOldPosition; }
  void SetOldPosition(int32_t Value) { FOldPosition = Value; }
  Currency RoutineVersion() const { return FRoutineVersion; }

  // The clause after CREATE: header, watched columns, table, condition, the body after its own header
  // line, and (when asked) the description.
  std::u16string BuildDefinitionSQL(bool IncludeDescription) const;
  void PrepareAlterSQL(int32_t Kind, TKVRTrigger& Other);

  // Also stamps RoutineVersion with the catalog's version when marking modified.
  void SetModified(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() const override { return u"trigger"; }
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
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  // The name, the time (1 to 4), the type (1 to 5); watched columns only on an update trigger, since
  // the record keeps them for no other type.
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  std::u16string GetAlterSQL() override { return FAlterSQL; }
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

  [[noreturn]] virtual void ActionTimeError() const;
  [[noreturn]] virtual void ActionTypeError() const;

 private:
  friend class TKVRTriggerExpr;
  friend class TKVRTriggerRoutine;
  // Binds a row-column reference to OldRow or NewRow as the action type allows.
  void BindRowVariable(TKVRCatalogExpr& Expr, TKVRExprToken* Token);
  void AddRowColumn(TKVRExprToken* Token);
  void AddFunction(TKVRExprToken* Token);
  void AddProcedure(TKVRExprToken* Token);
  // A column in the row-column lists, or a routine in the function and procedure lists.
  bool References(const TKVRConfigObject* Source) const;
  std::u16string TableName() const;

  bool FEnabled = true;
  bool FOldEnabled = true;
  int32_t FActionTime = 0;
  int32_t FActionType = 0;
  std::unique_ptr<TKVRTriggerColumns> FTriggerColumns;
  std::unique_ptr<TKVRSelectedColumns> FReferencedOldRowColumns;
  std::unique_ptr<TKVRSelectedColumns> FReferencedNewRowColumns;
  std::unique_ptr<TKVRSelectedFunctions> FReferencedFunctions;
  std::unique_ptr<TKVRSelectedProcedures> FReferencedProcedures;
  std::unique_ptr<TKVRTriggerExpr> FConditionExpr;
  std::unique_ptr<TKVRTriggerRoutine> FDefinition;
  bool FPositionChanged = false;
  int32_t FOldPosition = 0;
  Currency FRoutineVersion;
  std::u16string FAlterSQL;
};

// Triggers referred to, owned by the table's trigger list; marking it modified does nothing.
class TKVRReferencedTriggers : public TKVRCatalogObjects {
 public:
  TKVRReferencedTriggers(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog)
      : TKVRCatalogObjects(OwnerConfig, OwnerCatalog, false) {}
  TKVRTrigger* GetTrigger(int32_t Index) const { return static_cast<TKVRTrigger*>(Objects(Index)); }
  std::u16string GetTypeName() const override { return u"trigger"; }
  void SetModified(bool) override {}
};

// The per-time, per-action lists, in the order of TKVRTriggers' list properties.
enum TKVRTriggerListKind : uint8_t {
  tlBeforeInsert, tlAfterInsert, tlErrorInsert, tlBeforeUpdate, tlAfterUpdate, tlErrorUpdate,
  tlBeforeDelete, tlAfterDelete, tlErrorDelete, tlBeforeLoad, tlAfterLoad, tlErrorLoad,
};

class TKVRTriggers : public TKVRCatalogObjects {
 public:
  using TKVRCatalogObjects::TKVRCatalogObjects;
  ~TKVRTriggers() override;

  TKVRTrigger* GetTrigger(int32_t Index) const { return static_cast<TKVRTrigger*>(Objects(Index)); }
  // The list of that time and action, created empty on first use.
  TKVRReferencedTriggers& Referenced(TKVRTriggerListKind Kind);
  TKVRReferencedTriggers& BeforeInsertTriggers() { return Referenced(tlBeforeInsert); }
  TKVRReferencedTriggers& AfterInsertTriggers() { return Referenced(tlAfterInsert); }
  TKVRReferencedTriggers& ErrorInsertTriggers() { return Referenced(tlErrorInsert); }
  TKVRReferencedTriggers& BeforeUpdateTriggers() { return Referenced(tlBeforeUpdate); }
  TKVRReferencedTriggers& AfterUpdateTriggers() { return Referenced(tlAfterUpdate); }
  TKVRReferencedTriggers& ErrorUpdateTriggers() { return Referenced(tlErrorUpdate); }
  TKVRReferencedTriggers& BeforeDeleteTriggers() { return Referenced(tlBeforeDelete); }
  TKVRReferencedTriggers& AfterDeleteTriggers() { return Referenced(tlAfterDelete); }
  TKVRReferencedTriggers& ErrorDeleteTriggers() { return Referenced(tlErrorDelete); }
  TKVRReferencedTriggers& BeforeLoadTriggers() { return Referenced(tlBeforeLoad); }
  TKVRReferencedTriggers& AfterLoadTriggers() { return Referenced(tlAfterLoad); }
  TKVRReferencedTriggers& ErrorLoadTriggers() { return Referenced(tlErrorLoad); }
  // Empties the existing lists and sorts every trigger, in list order, into those of its time and
  // type (an All trigger into four, an Instead Of trigger into none).
  void SetupTriggerInformation();

  std::u16string GetTypeName() const override { return u"trigger"; }
  TKVRConfigObject* CreateObject() override { return new TKVRTrigger(Config(), Catalog()); }
  void Changed() override { SetupTriggerInformation(); }
  int64_t GetMemorySize() const override;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }

 private:
  std::array<std::unique_ptr<TKVRReferencedTriggers>, 12> FLists;
};

}  // namespace kvr
