// Stored procedures and functions of a database: their parameters and result, the SQL body or the
// external module entry that implements them, their place in the database lock space, their SQL
// texts, the schema's lists of them and the selections through which other objects record the
// routines they call. Not synchronised: changed only by the catalog's writer; an external routine's
// module handle belongs to the session that opened it.
//
// Stored record of a routine, after the privileged schema object's (kvrtable.h); Integers are 4 bytes
// little-endian, Currency 8:
//   ImplementationType Integer, SecurityType Integer
//   Definition string, ModuleName string
//   Params             list record (count of non-system items, then each parameter's record)
//   ResultParam        one parameter record
//   RoutineVersion     Currency, read only from catalogs of 2.04 on (older: the catalog's version)
//   LockSlot           Integer, in every version
// A parameter's record is the configuration object's (ID, name, description, Hidden, ReadOnly), then
// ParamType, DataType, SubType, Length, Size, Scale, Collation as seven Integers. The checksum form
// differs only in the base records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrcatobject.h"
#include "engine/catalog/kvrselection.h"
#include "engine/catalog/kvrtable.h"
#include "engine/values/kvrparam.h"

namespace kvr {

class TKVRExprToken;
class TKVRModule;

// Parameter kinds are the ptUnknown .. ptResult of parameter values.

// Implementation types.
constexpr int32_t KVRRoutineSQL = 0;
constexpr int32_t KVRRoutineExternal = 1;

// A routine's shared and exclusive locks: 4096 bytes from slot x 4096 + this; lock index slot + base.
constexpr int32_t KVRRoutineLockSpaceOffset = 33566721;
constexpr int32_t KVRRoutineLockIndexBase = 12290;

class TKVRFunction;
class TKVRProcedure;

// The function a call of a user-defined function names / the procedure a CALL names, in the default
// schema of Catalog (error 401 when it lacks it); nullptr for built-in functions, calls into another
// database and catalogs without schemas.
TKVRFunction* CalledFunction(TKVRCatalog* Catalog, const TKVRExprToken& Token);
TKVRProcedure* CalledProcedure(TKVRCatalog* Catalog, const TKVRExprToken& Token);

// "IN", "OUT", "INOUT", "RETURNS"; empty for kind 0 or any unknown kind.
std::u16string ParamTypeWord(int32_t ParamType);

class TKVRRoutineParam : public TKVRCatalogObject {
 public:
  using TKVRCatalogObject::TKVRCatalogObject;

  int32_t ParamType() const { return FParamType; }
  int32_t DataType() const { return FDataType; }
  int32_t SubType() const { return FSubType; }
  int32_t Length() const { return FLength; }
  int32_t Size() const { return FSize; }
  int32_t Scale() const { return FScale; }
  int32_t Collation() const { return FCollation; }
  std::u16string DataTypeName() const;
  // Each marks the parameter modified on a change. The type setters follow the shared data-type rules
  // with the configuration's character set: a new data type resets the others to its defaults, a
  // subtype invalid for the type is ignored, Length sets Size, Scale and Collation only as the type
  // allows.
  void SetParamType(int32_t Value);
  void SetDataType(int32_t Value);
  void SetSubType(int32_t Value);
  void SetLength(int32_t Value);
  void SetScale(int32_t Value);
  void SetCollation(int32_t Value);
  bool CountsAsInput() const { return FParamType == ptInput || FParamType == ptInputOutput; }
  bool CountsAsOutput() const { return FParamType == ptOutput || FParamType == ptInputOutput; }

  std::u16string GetTypeName() const override { return u"routine parameter"; }
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  // The kind's word, the quoted name (not for a result), the type's SQL, COLLATE for text types and
  // the description when there is one.
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;

 private:
  template <class F>
  void ChangeType(F Apply);

  int32_t FParamType = ptUnknown;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FSize = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
};

class TKVRRoutineParams : public TKVRCatalogObjects {
 public:
  using TKVRCatalogObjects::TKVRCatalogObjects;
  // 0-based.
  TKVRRoutineParam* GetParam(int32_t Index) const { return static_cast<TKVRRoutineParam*>(Objects(Index)); }
  std::u16string GetTypeName() const override { return u"routine parameter"; }
  TKVRConfigObject* CreateObject() override { return new TKVRRoutineParam(Config(), Catalog()); }
  std::u16string GetCreateSQLSeparator() const override { return u", "; }
};

// Define only the information tables "ProcedureParams" and "FunctionParams".
class TKVRProcedureParams : public TKVRRoutineParams {
 public:
  using TKVRRoutineParams::TKVRRoutineParams;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

class TKVRFunctionParams : public TKVRRoutineParams {
 public:
  using TKVRRoutineParams::TKVRRoutineParams;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

// Define only the information tables "ProcedurePrivileges" and "FunctionPrivileges".
class TKVRProcedurePrivileges : public TKVRPrivileges {
 public:
  using TKVRPrivileges::TKVRPrivileges;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

class TKVRFunctionPrivileges : public TKVRPrivileges {
 public:
  using TKVRPrivileges::TKVRPrivileges;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

class TKVRSelectedProcedures;
class TKVRSelectedFunctions;

class TKVRRoutine : public TKVRPrivilegedSchemaObject,
                    public TKVRCatalogRoutineDef,
                    public TKVRRoutineTextOwner {
 public:
  // RoutineVersion the catalog's version. The kinds create Definition in their constructors.
  TKVRRoutine(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser, TKVRCatalog* OwnerCatalog);
  // Closes the module first.
  ~TKVRRoutine() override;

  int32_t ImplementationType() const { return FImplementationType; }
  void SetImplementationType(int32_t Value);
  int32_t SecurityType() const { return FSecurityType; }
  void SetSecurityType(int32_t Value);
  TKVRUserRoutine& Definition() const { return *FDefinition; }
  const std::u16string& ModuleName() const { return FModuleName; }
  // The configuration's module named ModuleName; error 401 when there is none.
  TKVRModule* Module();
  // Caches Value; takes its name (and marks modified) when the name differs.
  void SetModule(TKVRModule* Value);
  TKVRRoutineParams& Params() const { return *FParams; }
  TKVRRoutineParam& ResultParam() const { return *FResultParam; }
  uint64_t ModuleHandle() const { return FModuleHandle; }
  Currency RoutineVersion() const override { return FRoutineVersion; }
  int32_t LockSlot() const override { return FLockSlot; }
  void SetLockSlot(int32_t Value);
  TKVRSelectedFunctions& ReferencedFunctions() const { return *FReferencedFunctions; }
  TKVRSelectedProcedures& ReferencedProcedures() const { return *FReferencedProcedures; }
  // Parameters of kind 1 or 3 / 2 or 3.
  int32_t NumInputParams() const;
  int32_t NumOutputParams() const;

  // ---- Building from a parsed (and validated) CREATE or ALTER header token ----
  // Params from argument 0, in order: kind from the mode, name, type, description.
  void BuildParams(const TKVRExprToken& RoutineToken);
  // A RETURNS clause (argument 2) gives kind 4 named "Result" with its type; none gives kind 0, no
  // name and no type.
  void BuildResultParam(const TKVRExprToken& RoutineToken);
  // EXTERNAL NAME (argument 4): implementation 1 and the module of that name, which must exist (401)
  // and be an external-routines module; otherwise implementation 0.
  void BuildModule(const TKVRExprToken& RoutineToken);

  // ---- External routines ----
  // For an external routine not yet open: one load of the module library and a handle from its open
  // entry point; a failed open gives the load back and leaves the handle 0.
  void OpenModule();
  // For an open external routine: closes the handle (0 afterwards, also on failure) and gives the
  // load back.
  void CloseModule();
  // Runs the external entry point, opening the routine first when it is not open; output values come
  // back into ParamValues (left alone when the library reports none).
  void CallExternalRoutine(TKVRParamValues& ParamValues);

  // ---- SQL texts ----
  // The trimmed definition from its first word BEGIN (ignoring case) on; the whole text without one.
  std::u16string GetRoutineBody() const;
  // "PROCEDURE "name" (params)", the RETURNS line, the body or EXTERNAL NAME and, with options, the
  // DESCRIPTION, VERSION and ATTRIBUTES lines.
  std::u16string BuildDefinitionSQL(bool WithOptions) const;
  // Kind dkNew, dkChanged (against Other, the wanted definition) or dkDropped.
  void PrepareAlterSQL(int32_t Kind, TKVRRoutine& Other);

  // ---- Name binding ----
  int32_t ParamCount() const override { return FParams->Count(); }
  void TypeParam(int32_t Index, TKVRExprToken& Token) const override;
  void TypeResult(TKVRExprToken& Token) const override;

  // ---- What the body's compilation reports ----
  void RoutineFunctionFound(TKVRExprToken* Token) override;
  void RoutineProcedureFound(TKVRExprToken* Token) override;
  void RoutineCompiled() override;
  void RoutineDecompiled() override;

  // Also stamps RoutineVersion with the catalog's version when marking modified.
  void SetModified(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() const override { return u"routine"; }
  void ResetReferences() override;
  // The catalog's tables, views and routines are asked to gather / follow a rename.
  void DoUpdateDependencies() override;
  void DoAlterDependencies(std::u16string_view NewName) override;
  void UpdateDependency(TKVRConfigObject* Source) override;
  void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) override;
  void BuildAlterSQL(int32_t DifferenceKind, TKVRConfigObject* OtherObject, char16_t StatementTerminator) override;
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  // Copies everything but LockSlot and ModuleHandle.
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  // Same kinds, parameters and results; SQL bodies equal ignoring case (the header's layout does not
  // count), external module names equal ignoring case.
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  void Compile() override;
  void Decompile() override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  std::u16string GetAlterSQL() override { return FAlterSQL; }
  // Shared and exclusive only: 4096 bytes from LockSlot x 4096 + 33566721, index LockSlot + 12290;
  // 0, 0 and -1 for every other lock type.
  int32_t GetLockSpaceOffset(TKVRLockType LockType) const override;
  int32_t GetLockSpaceRange(TKVRLockType LockType) const override;
  int32_t GetLockIndex(TKVRLockType LockType) const override;
  // Both grant Execute only.
  void GrantAllPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) override;
  void GrantRestrictedPrivileges(TKVRUser* EffectiveUser, TKVRAuthorization* GrantTo) override;

 protected:
  virtual std::unique_ptr<TKVRUserRoutine> CreateDefinition() = 0;
  // Run by the kinds' constructors: Definition from CreateDefinition, bound to the catalog.
  void InitDefinition();

 private:
  bool References(const TKVRConfigObject* Source) const;

  int32_t FImplementationType = KVRRoutineSQL;
  int32_t FSecurityType = 0;
  std::unique_ptr<TKVRUserRoutine> FDefinition;
  std::u16string FModuleName;
  TKVRModule* FModule = nullptr;
  std::unique_ptr<TKVRRoutineParams> FParams;
  std::unique_ptr<TKVRRoutineParam> FResultParam;
  uint64_t FModuleHandle = 0;
  Currency FRoutineVersion;
  int32_t FLockSlot = 0;
  std::unique_ptr<TKVRSelectedFunctions> FReferencedFunctions;
  std::unique_ptr<TKVRSelectedProcedures> FReferencedProcedures;
  std::u16string FAlterSQL;
};

class TKVRProcedure : public TKVRRoutine {
 public:
  TKVRProcedure(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser, TKVRCatalog* OwnerCatalog);
  std::u16string GetTypeName() const override { return u"procedure"; }
  bool RoutineIsFunction() const override { return false; }
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 protected:
  std::unique_ptr<TKVRUserRoutine> CreateDefinition() override;
};

class TKVRFunction : public TKVRRoutine {
 public:
  TKVRFunction(TKVRConfig* OwnerConfig, TKVRUser* OwnerUser, TKVRCatalog* OwnerCatalog);
  std::u16string GetTypeName() const override { return u"function"; }
  bool RoutineIsFunction() const override { return true; }
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 protected:
  std::unique_ptr<TKVRUserRoutine> CreateDefinition() override;
};

// A schema's owning lists. A routine's name must be free among the schema's procedures and functions
// both: each list checks its own items, then the other list's (error 400 naming the kind where the
// name was found, "in the schema <name>").
class TKVRProcedures : public TKVRPrivilegedCatalogObjects {
 public:
  using TKVRPrivilegedCatalogObjects::TKVRPrivilegedCatalogObjects;
  TKVRProcedure* GetProcedure(int32_t Index) const { return static_cast<TKVRProcedure*>(Objects(Index)); }
  bool CheckingDuplicates() const { return FCheckingDuplicates; }
  std::u16string GetTypeName() const override { return u"procedure"; }
  TKVRConfigObject* CreateObject() override { return new TKVRProcedure(Config(), nullptr, Catalog()); }
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* OwnerUser) override {
    return new TKVRProcedure(Config(), OwnerUser, Catalog());
  }
  void CheckUnique(TKVRConfigObject* NewObject) override;
  // A new name must be free in both lists as well.
  void CheckRename(TKVRConfigObject* ObjectToRename, std::u16string_view NewName) override;
  // The owning schema rebuilds its Routines.
  void Changed() override;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }

 private:
  bool FCheckingDuplicates = false;
};

class TKVRFunctions : public TKVRPrivilegedCatalogObjects {
 public:
  using TKVRPrivilegedCatalogObjects::TKVRPrivilegedCatalogObjects;
  TKVRFunction* GetFunction(int32_t Index) const { return static_cast<TKVRFunction*>(Objects(Index)); }
  bool CheckingDuplicates() const { return FCheckingDuplicates; }
  std::u16string GetTypeName() const override { return u"function"; }
  TKVRConfigObject* CreateObject() override { return new TKVRFunction(Config(), nullptr, Catalog()); }
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser* OwnerUser) override {
    return new TKVRFunction(Config(), OwnerUser, Catalog());
  }
  void CheckUnique(TKVRConfigObject* NewObject) override;
  // A new name must be free in both lists as well.
  void CheckRename(TKVRConfigObject* ObjectToRename, std::u16string_view NewName) override;
  void Changed() override;
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }

 private:
  bool FCheckingDuplicates = false;
};

// A schema's procedures and functions together (rebuilt by the schema); refers, never owns.
class TKVRRoutines : public TKVRPrivilegedCatalogObjects {
 public:
  TKVRRoutines(TKVRConfig* OwnerConfig, TKVRCatalog* OwnerCatalog)
      : TKVRPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, false) {}
  TKVRRoutine* GetRoutine(int32_t Index) const { return static_cast<TKVRRoutine*>(Objects(Index)); }
  void SortByLockSlot();
  std::u16string GetTypeName() const override { return u"routine"; }
  // The number of routine lock slots.
  int32_t GetMaxCount() const override { return KVRMaxLockSlots; }
  void SetModified(bool) override {}
  TKVRPrivilegedConfigObject* CreateOwnedObject(TKVRUser*) override { return nullptr; }
};

class TKVRSelectedProcedures : public TKVRSelectedConfigObjects {
 public:
  using TKVRSelectedConfigObjects::TKVRSelectedConfigObjects;
  TKVRProcedure* GetProcedure(int32_t Index) const { return static_cast<TKVRProcedure*>(Objects(Index)); }
};

class TKVRSelectedFunctions : public TKVRSelectedConfigObjects {
 public:
  using TKVRSelectedConfigObjects::TKVRSelectedConfigObjects;
  TKVRFunction* GetFunction(int32_t Index) const { return static_cast<TKVRFunction*>(Objects(Index)); }
};

}  // namespace kvr
