// Modules: configuration objects that stand for an external library (kvrmodulelib.h) which the engine
// loads at run time for external routines, text filters, word generators and migrators. A module keeps
// the library's path, loads and frees it with a use count, looks up its entry points, converts values
// and texts to the form the library expects and back, and reports every failure as error 202. Calls
// through one module object must not overlap (the parameter block and the filtered text belong to the
// object); loading changes the process-wide library table.
//
// Stored form: the lockable object's form (kvrlockable.h; a module uses no attributes), then Path
// (counted string) and LockSlot (Integer, read only from format version 2.04 on). The checksum form is
// the same.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/kvrenv.h"
#include "engine/catalog/kvrlockable.h"
#include "engine/catalog/kvrmodulelib.h"

namespace kvr {

class TKVRModule;
class TKVRParamValues;
class TKVRStringsList;

using TKVRModuleLoadEvent = std::function<void(TKVRModule* Module)>;
using TKVRModuleUnloadEvent = std::function<void(TKVRModule* Module)>;
using TKVRModuleLoadErrorEvent = std::function<void(TKVRModule* Module, const std::exception& LoadException)>;
using TKVRModuleCallbackEvent =
    std::function<void(TKVRModule* Module, int32_t ID, std::intptr_t Data, int32_t& DataSize)>;

// Kinds of module (ModuleType and every TypeOfModule argument).
constexpr int32_t mtNone = 0;         // loaded, but of no kind
constexpr int32_t mtNotLoaded = 10;   // the library cannot be loaded
constexpr int32_t mtExternalRoutines = 100;
constexpr int32_t mtTextFilter = 200;
constexpr int32_t mtWordGenerator = 300;
constexpr int32_t mtMigrator = 400;

// ModuleCharSet of a library that does not say: not loaded, no answer, or false for both.
constexpr int32_t KVRModuleCharSetUnknown = 255;
constexpr int32_t KVRMaxModules = 1024;
// First byte of the lock regions of modules.
constexpr int32_t KVRModuleLockSpaceOffset = 0x3003002;
// Characters of the word buffer handed to a word generator.
constexpr int32_t KVRModuleWordBufferLength = 1024;

// "External Routines", "Text Filter", "Word Generator", "Migrator"; empty for any other value.
std::u16string ModuleTypeToName(int32_t TypeOfModule);

// The answers a session gives to a library's callbacks; unset handlers leave the request unanswered.
struct TKVRModuleCallbackAnswers {
  std::u16string ConfigPath;
  std::u16string TempTablesPath;
  // Percentage done; false when the user cancelled.
  std::function<bool(int32_t PercentDone)> Progress;
  std::function<void(std::u16string_view Text)> Status;
  std::function<void(std::u16string_view Text)> Log;
};

// Answers one callback as the contract says (IDs 1 to 5; others ignored), with texts in CharacterSet
// (0: 8-bit in the default code page, 1: UTF-16). A fill of a path copies nothing when DataSize is
// smaller than the path's size; a size query (Data 0) sets DataSize to that size in bytes.
void AnswerModuleCallback(const TKVRModuleCallbackAnswers& Answers, int32_t CharacterSet, int32_t ID,
                          std::intptr_t Data, int32_t& DataSize);

class TKVRModule : public TKVRLockableConfigObject {
 public:
  explicit TKVRModule(TKVRConfig* OwnerConfig);
  // Frees the library whatever its use count.
  ~TKVRModule() override;

  const std::u16string& Path() const { return FPath; }
  // A different value is stored and marks the module modified; a library kept loaded only by the
  // cache is freed, so the next use loads the new file.
  void SetPath(std::u16string_view Value);
  // Path, or the configuration's folder followed by Path when Path is relative.
  std::u16string FullPath() const;
  int32_t LockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);
  const std::u16string& ModuleVersion() const { return FModuleVersion; }
  const std::u16string& ModuleDescription() const { return FModuleDescription; }
  // The text left by the last text-filter call.
  const std::u16string& Text() const { return FText; }
  int32_t ModuleInstanceCount() const { return FModuleInstanceCount; }
  bool ModuleLoaded() const { return FModuleInstance != nullptr; }
  bool ModuleSetup() const { return FModuleSetup; }

  // Each takes a use of the library for the question and gives it back, also on error.
  // mtNotLoaded when the library cannot be loaded; mtNone without ValidateKVRModule or when it
  // accepts no kind; otherwise the first kind it accepts.
  int32_t ModuleType();
  std::u16string ModuleTypeName();
  // 0, 1 or KVRModuleCharSetUnknown.
  int32_t ModuleCharSet();
  // "ANSI", "Unicode", or empty when unknown.
  std::u16string ModuleCharSetName();
  // True for a library set up as a migrator that exports GetKVRObjectNames in the configuration's form.
  bool ObjectMigratorModule();
  // True for a library set up as a migrator that exports both GetKVRInsertParameterStatement and
  // GetKVRInsertParameters in the configuration's form.
  bool InsertParamsMigratorModule();

  // Takes one use of the library, loading it when needed; with a kind it also validates the library
  // for that kind and sets it up on the first such call. On failure the use count is as it was.
  void LoadModule(int32_t TypeOfModule);
  // Gives one use back.
  void UnloadModule() { ReleaseLibrary(false); }
  // Gives one use back; the library is freed when none remain and libraries are not cached, or
  // whatever the count with Force.
  void ReleaseLibrary(bool Force);
  // A new handle from OpenKVRModule (never 0).
  uint64_t OpenModule();
  // Closes a handle that is not 0; ModuleHandle is 0 afterwards, also when closing raises.
  void CloseModule(uint64_t& ModuleHandle);
  // "The module is not a <kind> module" / "... compiled to use the <set> character set" when the
  // library differs.
  void CheckModuleType(int32_t TypeOfModule);
  void CheckModuleCharSet(int32_t CharSetOfModule);
  // The check of a module's new path (CREATE and ALTER MODULE): error 202 "The module <path> does not
  // exist" when the library cannot be loaded, "The module <path> is not a valid Kestrel module" when it
  // is of no kind. Takes a use of the library for the question only.
  void CheckModuleLibrary();

  // Runs an external routine; output values come back into ParamValues (none when the library
  // reports an output size of 0).
  void CallRoutine(uint64_t ModuleHandle, std::u16string_view RoutineName, TKVRParamValues& ParamValues);
  // The filtered text is left in Text().
  void CallTextFilter(uint64_t ModuleHandle, int32_t Collation, std::u16string_view FilterType,
                      std::u16string_view TextToFilter);
  // The next word from 1-based Position, which the library advances; Word is empty at the end.
  void CallWordGenerator(uint64_t ModuleHandle, int32_t Collation, std::u16string_view Text, int32_t& Position,
                         std::u16string& Word, bool SearchWords);
  void CallGetParams(uint64_t ModuleHandle, TKVRParamValues& ParamValues);
  void CallSetParams(uint64_t ModuleHandle, TKVRParamValues& ParamValues);
  // Names calls replace the items of the list with the library's comma text.
  void CallGetObjectNames(uint64_t ModuleHandle, TKVRStringsList& ObjectNames);
  std::u16string CallGetCreateObjectStatement(uint64_t ModuleHandle, std::u16string_view ObjectName,
                                              std::u16string_view ObjectType, bool PostCreate);
  void CallGetTableNames(uint64_t ModuleHandle, TKVRStringsList& TableNames);
  std::u16string CallGetCreateTableStatement(uint64_t ModuleHandle, std::u16string_view TableName);
  void CallGetIndexNames(uint64_t ModuleHandle, std::u16string_view TableName, TKVRStringsList& IndexNames);
  std::u16string CallGetCreateIndexStatement(uint64_t ModuleHandle, std::u16string_view TableName,
                                             std::u16string_view IndexName);
  void CallGetTriggerNames(uint64_t ModuleHandle, std::u16string_view TableName, TKVRStringsList& TriggerNames);
  std::u16string CallGetCreateTriggerStatement(uint64_t ModuleHandle, std::u16string_view TableName,
                                               std::u16string_view TriggerName);
  void CallGetViewNames(uint64_t ModuleHandle, TKVRStringsList& ViewNames);
  std::u16string CallGetCreateViewStatement(uint64_t ModuleHandle, std::u16string_view ViewName);
  void CallGetFunctionNames(uint64_t ModuleHandle, TKVRStringsList& FunctionNames);
  std::u16string CallGetCreateFunctionStatement(uint64_t ModuleHandle, std::u16string_view FunctionName);
  void CallGetProcedureNames(uint64_t ModuleHandle, TKVRStringsList& ProcedureNames);
  std::u16string CallGetCreateProcedureStatement(uint64_t ModuleHandle, std::u16string_view ProcedureName);
  int32_t CallGetRowsToInsert(uint64_t ModuleHandle, std::u16string_view TableName);
  std::u16string CallGetInsertStatement(uint64_t ModuleHandle, std::u16string_view TableName);
  std::u16string CallGetInsertParamStatement(uint64_t ModuleHandle, std::u16string_view TableName);
  void CallGetInsertParams(uint64_t ModuleHandle, std::u16string_view TableName, TKVRParamValues& ParamValues);

  // Fires the configuration's OnModuleCallback (the engine's callback lands here).
  void DoCallback(int32_t ID, std::intptr_t Data, int32_t& DataSize);

  // ---- Overridden base operations ----
  std::u16string GetTypeName() const override { return u"module"; }
  void DoUpdateDependencies() override;
  void DoAlterDependencies(std::u16string_view NewName) override;
  void DoDropDependencies() override;
  // A module is never given an ID.
  void AssignID() override {}
  int64_t GetMemorySize() const override;
  // The lockable part and Path (not LockSlot).
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  void Save(TKVRMemoryStream& Stream, bool CRCOnly) override;
  void Load(TKVRMemoryStream& Stream) override;
  // CREATE MODULE "name" / PATH 'path' (PATH '' when Restricted) [/ DESCRIPTION '...'].
  std::u16string GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  // Shared and exclusive locks: 4096 bytes from 0x3003002 + (LockSlot - 1) * 4096, lock index
  // LockSlot + 0x3003; no other lock type.
  int32_t GetLockSpaceOffset(TKVRLockType LockType) const override;
  int32_t GetLockSpaceRange(TKVRLockType LockType) const override;
  int32_t GetLockIndex(TKVRLockType LockType) const override;

  // Error 202 "An error occurred with the module <name> (<Message>)".
  [[noreturn]] void ModuleError(std::u16string_view Message);
  // "The module could not be loaded (OS Error: <text of ErrorCode>)".
  [[noreturn]] void LoadError(int32_t ErrorCode);
  // "An error occurred with the module call <EntryName> (OS Error: <text of ErrorCode>)".
  [[noreturn]] void CallError(std::u16string_view EntryName, int32_t ErrorCode);
  // "Module execution error: <LibraryMessage>".
  [[noreturn]] void ExecutionError(std::u16string_view LibraryMessage);
  // "Error unloading the module: <Message>".
  [[noreturn]] void UnloadError(std::u16string_view Message);

 private:
  // Which form of the entries the configuration uses.
  bool UnicodeForm() const { return ConfigCharacterSet() == csUnicode; }
  void AcquireLibrary();
  void ReadVersionInfo();
  void ValidateModule(int32_t TypeOfModule);
  void SetModuleCallbackFunction();
  void SetupModuleFunctions(int32_t TypeOfModule);
  void ClearModuleFunctions();
  // Frees a library that is loaded but not in use.
  void DropCachedLibrary();
  // Looks Name up in the loaded library.
  template <class F>
  void Lookup(F& Function, std::u16string_view Name);
  // Raises for a failed call: the library's message for an open handle, else CallError(EntryName).
  [[noreturn]] void ModuleCallFailed(uint64_t ModuleHandle, std::u16string_view EntryName);
  // Raises CallError(EntryName) with the error of a missing export.
  [[noreturn]] void EntryMissing(std::u16string_view EntryName);
  // The ANSI code page of a collation's locale (the default one for locale 0).
  static int32_t CollationCodePage(int32_t Collation);
  // The call helpers of the two forms.
  template <class Form, class Call>
  std::u16string FetchText(const Form& F, uint64_t ModuleHandle, std::u16string_view EntryName, Call&& Fetch);
  template <class Body>
  auto InForm(int32_t CodePage, Body&& B);
  // The text of an entry taking the handle, the given names and a text buffer.
  template <class FA, class FW, class... Names>
  std::u16string TextCall(uint64_t ModuleHandle, FA AnsiEntry, FW UnicodeEntry, std::u16string_view EntryName,
                          Names... NameArgs);
  template <class Call>
  void FetchBlock(uint64_t ModuleHandle, std::u16string_view EntryName, Call&& Fetch);
  // Writes ParamValues into the emptied parameter stream.
  void WriteParams(TKVRParamValues& ParamValues);

  int32_t FLockSlot = 0;
  std::u16string FPath;
  TKVRLibraryHandle FModuleInstance = nullptr;
  int32_t FModuleInstanceCount = 0;
  bool FModuleSetup = false;
  std::u16string FModuleVersion;
  std::u16string FModuleDescription;
  TKVRValidateModuleFunction FValidateFunction = nullptr;
  TKVRValidateCharSetFunction FValidateCharSetFunction = nullptr;
  TKVRSetCallbackFunction FSetCallbackFunction = nullptr;
  TKVROpenFunction FOpenFunction = nullptr;
  TKVRCallRoutineFunction<char> FCallRoutineFunctionA = nullptr;
  TKVRCallRoutineFunction<char16_t> FCallRoutineFunctionW = nullptr;
  TKVRDataOutFunction FOutputParamsFunction = nullptr;
  TKVRCallTextFilterFunction<char> FCallTextFilterFunctionA = nullptr;
  TKVRCallTextFilterFunction<char16_t> FCallTextFilterFunctionW = nullptr;
  TKVRTextOutFunction<char> FOutputTextFunctionA = nullptr;
  TKVRTextOutFunction<char16_t> FOutputTextFunctionW = nullptr;
  TKVRCallWordGeneratorFunction<char> FCallWordGeneratorFunctionA = nullptr;
  TKVRCallWordGeneratorFunction<char16_t> FCallWordGeneratorFunctionW = nullptr;
  TKVRDataOutFunction FGetParamsFunction = nullptr;
  TKVRDataInFunction FSetParamsFunction = nullptr;
  TKVRTextOutFunction<char> FGetObjectNamesFunctionA = nullptr;
  TKVRTextOutFunction<char16_t> FGetObjectNamesFunctionW = nullptr;
  TKVRCreateObjectFunction<char> FGetCreateObjectFunctionA = nullptr;
  TKVRCreateObjectFunction<char16_t> FGetCreateObjectFunctionW = nullptr;
  TKVRTextOutFunction<char> FGetTableNamesFunctionA = nullptr;
  TKVRTextOutFunction<char16_t> FGetTableNamesFunctionW = nullptr;
  TKVRNameTextFunction<char> FGetCreateTableFunctionA = nullptr;
  TKVRNameTextFunction<char16_t> FGetCreateTableFunctionW = nullptr;
  TKVRNameTextFunction<char> FGetIndexNamesFunctionA = nullptr;
  TKVRNameTextFunction<char16_t> FGetIndexNamesFunctionW = nullptr;
  TKVRNamesTextFunction<char> FGetCreateIndexFunctionA = nullptr;
  TKVRNamesTextFunction<char16_t> FGetCreateIndexFunctionW = nullptr;
  TKVRNameTextFunction<char> FGetTriggerNamesFunctionA = nullptr;
  TKVRNameTextFunction<char16_t> FGetTriggerNamesFunctionW = nullptr;
  TKVRNamesTextFunction<char> FGetCreateTriggerFunctionA = nullptr;
  TKVRNamesTextFunction<char16_t> FGetCreateTriggerFunctionW = nullptr;
  TKVRTextOutFunction<char> FGetViewNamesFunctionA = nullptr;
  TKVRTextOutFunction<char16_t> FGetViewNamesFunctionW = nullptr;
  TKVRNameTextFunction<char> FGetCreateViewFunctionA = nullptr;
  TKVRNameTextFunction<char16_t> FGetCreateViewFunctionW = nullptr;
  TKVRTextOutFunction<char> FGetFunctionNamesFunctionA = nullptr;
  TKVRTextOutFunction<char16_t> FGetFunctionNamesFunctionW = nullptr;
  TKVRNameTextFunction<char> FGetCreateFunctionFunctionA = nullptr;
  TKVRNameTextFunction<char16_t> FGetCreateFunctionFunctionW = nullptr;
  TKVRTextOutFunction<char> FGetProcedureNamesFunctionA = nullptr;
  TKVRTextOutFunction<char16_t> FGetProcedureNamesFunctionW = nullptr;
  TKVRNameTextFunction<char> FGetCreateProcedureFunctionA = nullptr;
  TKVRNameTextFunction<char16_t> FGetCreateProcedureFunctionW = nullptr;
  TKVRRowsToInsertFunction<char> FGetRowsToInsertFunctionA = nullptr;
  TKVRRowsToInsertFunction<char16_t> FGetRowsToInsertFunctionW = nullptr;
  TKVRNameTextFunction<char> FGetInsertStmtFunctionA = nullptr;
  TKVRNameTextFunction<char16_t> FGetInsertStmtFunctionW = nullptr;
  TKVRNameTextFunction<char> FGetInsertParamStmtFunctionA = nullptr;
  TKVRNameTextFunction<char16_t> FGetInsertParamStmtFunctionW = nullptr;
  TKVRInsertParamsFunction<char> FGetInsertParamsFunctionA = nullptr;
  TKVRInsertParamsFunction<char16_t> FGetInsertParamsFunctionW = nullptr;
  TKVRTextOutFunction<char> FErrorMsgFunctionA = nullptr;
  TKVRTextOutFunction<char16_t> FErrorMsgFunctionW = nullptr;
  TKVRCloseFunction FCloseFunction = nullptr;
  std::unique_ptr<TKVRMemoryStream> FParamsStream;
  std::u16string FText;
};

// The common part of the objects that name a module of one kind and keep one handle open on it (text
// filters, word generators, migrators). The handle is opened on first use and held until CloseModule,
// holding one use of the module's library meanwhile.
class TKVRModuleUser : public TKVRConfigObject {
 public:
  TKVRModuleUser(TKVRConfig* OwnerConfig, int32_t TypeOfModule)
      : TKVRConfigObject(OwnerConfig), FTypeOfModule(TypeOfModule) {}
  // Closes the handle; a failure is dropped.
  ~TKVRModuleUser() override;

  const std::u16string& ModuleName() const { return FModuleName; }
  // The module named ModuleName, looked up once in the configuration's modules; error 401 when it is
  // gone.
  TKVRModule* Module();
  // Caches Value; when its name differs exactly from ModuleName, ModuleName becomes that name and the
  // object is marked modified.
  void SetModule(TKVRModule* Value);
  uint64_t ModuleHandle() const { return FModuleHandle; }
  // Nothing when a handle is open; otherwise loads the module for the kind and opens a handle. A
  // failure leaves the object closed and the module's use count as it was.
  void OpenModule();
  // When a handle is open: closes it and gives the library's use back (also when closing raised); the
  // handle is 0 afterwards.
  void CloseModule();

  // The base behaviour; the cached module is forgotten.
  void ResetReferences() override;
  // Source is a module named ModuleName (ignoring case and trailing blanks): this object references it.
  void UpdateDependency(TKVRConfigObject* Source) override;
  // ModuleName follows the rename of the module it names.
  void AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) override;
  int64_t GetMemorySize() const override;
  // The base, then ModuleName from an object of the same class (the cached module is not copied).
  void Assign(const TKVRConfigObject& FromObject, bool CopyReferences) override;
  // The base, then module names compared ignoring case and trailing blanks.
  bool Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const override;

 protected:
  // Stores a loaded module name without marking anything modified.
  void LoadModuleName(std::u16string Value) { FModuleName = std::move(Value); }
  // "MODULE "name"" of the module found through Module, then the DESCRIPTION clause when there is one.
  std::u16string ModuleClauses();
  bool NamesModule(TKVRConfigObject* Source) const;

 private:
  int32_t FTypeOfModule;
  std::u16string FModuleName;
  TKVRModule* FModule = nullptr;
  uint64_t FModuleHandle = 0;
};

class TKVRModules : public TKVRConfigObjects {
 public:
  using TKVRConfigObjects::TKVRConfigObjects;
  TKVRModule* GetModule(int32_t Index) const { return static_cast<TKVRModule*>(Objects(Index)); }
  std::u16string GetTypeName() const override { return u"module"; }
  TKVRConfigObject* CreateObject() override { return new TKVRModule(Config()); }
  int32_t GetMaxCount() const override { return KVRMaxModules; }
  static const TKVRInfoTable& TableDefinition();
  const TKVRInfoTable* GetTableDefinition() const override { return &TableDefinition(); }
};

}  // namespace kvr
