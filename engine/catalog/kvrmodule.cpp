/*
 * Loads external shared libraries, resolves their exports by name and turns catalog requests into
 * calls on them. A module user first has LoadModule take a use of the library, check its kind and
 * character set, register the callback and resolve the entries; then it opens a handle, makes its
 * calls and closes and unloads again. The use count, the entry pointers and one parameter stream
 * belong to the module object, so all its users share them. InForm and PickForm choose between
 * 8-bit and UTF-16 entries, and a failed call ends in an exception that names the module.
 */
#include "engine/catalog/kvrmodule.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <typeinfo>
#include <tuple>
#include <unordered_set>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrpath.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrstrlist.h"
#include "engine/base/kvrversion.h"
#include "engine/catalog/kvrselection.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/values/kvrparam.h"
#include "engine/sql/kvrsqlbuild.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {
constexpr std::u16string_view CRLF = u"\r\n";
// The error a missing export reports: dlsym leaves no error code of its own.
constexpr int32_t MissingEntryError = ENOSYS;
// Option bits 20 to 23 of a collation.
constexpr int32_t CollationOptionBits = 0x00F00000;

constexpr std::array<TKVRInfoColumn, 9> ModulesColumns = {
    InfoVarChar(u"Name", 80, true),       InfoClob(u"Description", false),     InfoVarChar(u"FilePath", 255, true),
    InfoVarChar(u"FileVersion", 15, true), InfoClob(u"FileDescription", false), InfoVarChar(u"Type", 30, true),
    InfoVarChar(u"CharacterSet", 30, true), InfoClob(u"CreateSQL", true),       InfoClob(u"DropSQL", true)};
constexpr std::array<std::u16string_view, 1> NameIndex = {u"Name"};
constexpr TKVRInfoTable ModulesTable = {u"Modules", ModulesColumns, NameIndex};

// Module objects alive in the process: the callback accepts only these as its Instance, so a library
// that calls back with a stale or made-up value reaches nothing.
std::mutex LiveModulesLock;
// The set is a function-local static, so it exists by the time the first module registers itself.
// The function does not lock: callers hold LiveModulesLock for as long as they use the reference.
std::unordered_set<const TKVRModule*>& LiveModules() {
  static std::unordered_set<const TKVRModule*> Modules;
  return Modules;
}

// The address from the library is only compared with the registered ones here, not followed, so a
// value that never was a module gives null instead of a bad read.
TKVRModule* FindLiveModule(uint64_t Instance) {
  auto* Module = reinterpret_cast<TKVRModule*>(static_cast<std::uintptr_t>(Instance));
  std::lock_guard<std::mutex> Guard(LiveModulesLock);
  return LiveModules().count(Module) ? Module : nullptr;
}

// The result tells the library whether its call reached a module without an exception, not whether
// the ID was understood: AnswerModuleCallback, for one, passes over unknown IDs in silence.
extern "C" bool KVRModuleCallback(uint64_t Instance, int32_t CallbackID, uint64_t Data, int32_t* DataSize) {
  // Nothing may unwind into the library.
  try {
    TKVRModule* Module = FindLiveModule(Instance);
    if (!Module || !DataSize) return false;
    Module->DoCallback(CallbackID, static_cast<std::intptr_t>(Data), *DataSize);
    return true;
  } catch (...) {
    return false;
  }
}

// The 8-bit form of the entries: texts in a code page (0: the default one).
struct TAnsiForm {
  using Char = char;
  int32_t CodePage;
  std::string In(std::u16string_view Value) const { return Environment().MapStringToAnsi(Value, CodePage); }
  std::u16string Out(std::string_view Value) const { return Environment().MapStringToUnicode(Value, CodePage); }
};

// Has the same members as TAnsiForm, so one generic body can serve both forms; the texts are
// copied unchanged and no code page is needed.
struct TUnicodeForm {
  using Char = char16_t;
  std::u16string In(std::u16string_view Value) const { return std::u16string(Value); }
  std::u16string Out(std::u16string_view Value) const { return std::u16string(Value); }
};

// Only the type of the first argument matters. The choice has to be made with if constexpr because
// the two entries have different pointer types, and one auto return type could not cover both in
// an ordinary if.
template <class Form, class A, class W>
auto PickForm(const Form&, A AnsiEntry, W UnicodeEntry) {
  if constexpr (std::is_same_v<typename Form::Char, char16_t>)
    return UnicodeEntry;
  else
    return AnsiEntry;
}

// Values other than the two known sets give an empty name, which ModuleCharSetName passes on.
std::u16string CharSetName(int32_t CharacterSet) {
  if (CharacterSet == csAnsi) return u"ANSI";
  if (CharacterSet == csUnicode) return u"Unicode";
  return {};
}

// The bytes of Text in the configuration's character set.
std::string CallbackBytes(std::u16string_view Text, int32_t CharacterSet) {
  // Sizes in the callback are bytes, hence two for each UTF-16 unit: a path of 5 units becomes 10
  // bytes. No terminator is included.
  if (CharacterSet == csUnicode) return std::string(reinterpret_cast<const char*>(Text.data()), Text.size() * 2);
  return Environment().MapStringToAnsi(Text, 0);
}

// The text at Address in the configuration's character set: at most Size bytes (ending early at a
// terminator) when Size is above 0, else up to its terminator.
std::u16string CallbackText(std::intptr_t Address, int32_t CharacterSet, int32_t Size) {
  if (Address == 0) return {};
  if (CharacterSet == csUnicode) {
    const auto* Text = reinterpret_cast<const char16_t*>(Address);
    if (Size <= 0) return std::u16string(Text);
    // Size counts bytes, so it is halved to get units, and an odd last byte is dropped: 7 bytes
    // give 3 units. If no terminator is found, substr receives npos and keeps the whole view.
    const std::u16string_view Units(Text, static_cast<size_t>(Size) / 2);
    return std::u16string(Units.substr(0, Units.find(u'\0')));
  }
  const auto* Text = reinterpret_cast<const char*>(Address);
  if (Size <= 0) return Environment().MapStringToUnicode(Text, 0);
  const std::string_view Bytes(Text, static_cast<size_t>(Size));
  return Environment().MapStringToUnicode(Bytes.substr(0, Bytes.find('\0')), 0);
}
}  // namespace

// The names go into error messages and into ModuleTypeName; a value that is not one of the four
// kinds gives an empty text.
std::u16string ModuleTypeToName(int32_t TypeOfModule) {
  switch (TypeOfModule) {
    case mtExternalRoutines:
      return u"External Routines";
    case mtTextFilter:
      return u"Text Filter";
    case mtWordGenerator:
      return u"Word Generator";
    case mtMigrator:
      return u"Migrator";
    default:
      return {};
  }
}

// What Data and DataSize mean depends on ID: an output buffer and its size for the paths, a plain
// number and the reply for progress, an input text and its length for status and log.
void AnswerModuleCallback(const TKVRModuleCallbackAnswers& Answers, int32_t CharacterSet, int32_t ID,
                          std::intptr_t Data, int32_t& DataSize) {
  switch (ID) {
    case 1:
    case 2: {
      const std::string Bytes = CallbackBytes(ID == 1 ? Answers.ConfigPath : Answers.TempTablesPath, CharacterSet);
      const auto Size = static_cast<int32_t>(Bytes.size());
      // The library asks twice: with a null Data it learns the size, then it passes a buffer. With
      // a 12-byte path and a DataSize of 10 nothing is copied, as a cut path would name another
      // place; DataSize then stays 10.
      if (Data == 0)
        DataSize = Size;
      else if (DataSize >= Size)
        std::memcpy(reinterpret_cast<void*>(Data), Bytes.data(), Bytes.size());
      break;
    }
    case 3:
      // Data is the progress number itself here, not an address. The reply is 1 to go on and 0 to
      // stop, and without a handler it is 1, so a library is not stopped just because nobody
      // listens.
      DataSize = !Answers.Progress || Answers.Progress(static_cast<int32_t>(Data)) ? 1 : 0;
      break;
    case 4:
      if (Answers.Status) Answers.Status(CallbackText(Data, CharacterSet, DataSize));
      break;
    case 5:
      if (Answers.Log) Answers.Log(CallbackText(Data, CharacterSet, DataSize));
      break;
    default:
      break;
  }
}

// A module may exist without a configuration; its parameter stream then uses the ANSI set. The
// object joins the live set only in the body, after its members are built, so a callback cannot
// find it half constructed.
TKVRModule::TKVRModule(TKVRConfig* OwnerConfig)
    : TKVRLockableConfigObject(OwnerConfig),
      FParamsStream(std::make_unique<TKVRMemoryStream>(OwnerConfig ? OwnerConfig->CharacterSet() : csAnsi)) {
  std::lock_guard<std::mutex> Guard(LiveModulesLock);
  LiveModules().insert(this);
}

// The object leaves the live set before its library is freed, so a callback made while the library
// unloads is refused instead of reaching an object under destruction. The release is forced
// because no use may outlast the module.
TKVRModule::~TKVRModule() {
  {
    std::lock_guard<std::mutex> Guard(LiveModulesLock);
    LiveModules().erase(this);
  }
  try {
    ReleaseLibrary(true);
  } catch (...) {
    // The library is freed before anything can raise; a handler's failure has nowhere to go.
  }
}

// Setting the same path again returns early, which keeps a cached library loaded and the object
// unmodified.
void TKVRModule::SetPath(std::u16string_view Value) {
  if (Value == FPath) return;
  FPath = Value;
  DropCachedLibrary();
  SetModified(true);
}

void TKVRModule::DropCachedLibrary() {
  // A library kept only by the cache belongs to the old path; one in use keeps its open handles.
  if (!FModuleInstance || FModuleInstanceCount > 0) return;
  // Clearing the setup flag makes the next LoadModule validate the new library, register the
  // callback and look up the entries again. The old entry pointers lead into the library being
  // freed and must go with it.
  FModuleSetup = false;
  Environment().FreeLibrary(FModuleInstance);
  ClearModuleFunctions();
}

// FPath stays as it was given; only the result is normalised and, if relative, placed under the
// configuration's folder. A stored relative path therefore moves along with the configuration.
std::u16string TKVRModule::FullPath() const {
  const std::u16string Path = NormalizePathSeparators(FPath);
  if (!IsRelativePath(Path)) return Path;
  std::u16string Result = AddTrailingBackslash(Config() ? Config()->Path() : std::u16string()) + Path;
  // A name without a folder would make the loader search the system's library folders.
  if (Result.find(PathSeparator) == std::u16string::npos) Result = u"./" + Result;
  return Result;
}

// The slot determines the module's lock region and lock index, and it is part of the stored form,
// so a change marks the object as modified.
void TKVRModule::SetLockSlot(int32_t Value) {
  if (Value == FLockSlot) return;
  FLockSlot = Value;
  SetModified(true);
}

// ---- Library uses ----

void TKVRModule::AcquireLibrary() {
  // Load and unload events pair with the uses, so the session holds its lock exactly while the module
  // is in use, also when the library stays cached.
  if (FModuleInstanceCount == 0 && Config()) Config()->DoModuleLoad(this);
  // A failed load raises nothing at this point: the instance stays null and the use is still
  // counted. Callers therefore test FModuleInstance and owe one ReleaseLibrary either way. A
  // cached library skips the whole block, including the version info.
  if (!FModuleInstance) {
    ReadVersionInfo();
    FModuleInstance = Environment().LoadLibrary(FullPath());
    if (FModuleInstance) {
      try {
        // These entries do not depend on the module's kind; SetupModuleFunctions adds those of a
        // kind later. An entry the library lacks shows as a null pointer, which is tested where it
        // is needed.
        Lookup(FValidateFunction, u"ValidateKVRModule");
        Lookup(FValidateCharSetFunction, u"ValidateKVRModuleCharacterSet");
        Lookup(FSetCallbackFunction, u"SetKVRModuleCallbackFunction");
        Lookup(FOpenFunction, u"OpenKVRModule");
        if (UnicodeForm())
          Lookup(FErrorMsgFunctionW, u"GetKVRModuleErrorMsg");
        else if (ConfigCharacterSet() == csAnsi)
          Lookup(FErrorMsgFunctionA, u"GetKVRModuleErrorMsg");
        Lookup(FCloseFunction, u"CloseKVRModule");
      } catch (const std::exception& E) {
        // All pointers go back to null, so no caller works with a half-filled set. A later
        // LoadModule then fails in ValidateModule, which treats a null validate entry as a
        // refusal.
        ClearModuleFunctions();
        if (Config()) Config()->DoModuleLoadError(this, E);
      }
    }
  }
  // Counted last, so an exception from the load event leaves no use behind. That is why LoadModule
  // can call AcquireLibrary outside its try block: only a completed acquire needs a release.
  ++FModuleInstanceCount;
}

void TKVRModule::ReadVersionInfo() {
  const TKVRVersionInfo Info(Utf16ToUtf8(FullPath()));
  FModuleVersion = Utf8ToUtf16(Info.FileVersion());
  FModuleDescription = Utf8ToUtf16(Info.FileDescription());
}

// Gives back one use and frees the library when no use is left and it is not cached, or at once
// when Force is set. It may also be called without a use, as the destructor does, and the count
// does not go below 0.
void TKVRModule::ReleaseLibrary(bool Force) {
  const bool WasInUse = FModuleInstanceCount > 0;
  // With three uses, a forced release leaves a count of 2 and frees the library without an unload
  // event. The next release only lowers the count to 1, and the one after reaches 0 and fires the
  // event, matching the single load event.
  if (WasInUse) --FModuleInstanceCount;
  // The unload event answers the load event of the first use: it fires when the last use goes, also
  // after a forced release freed the library under remaining users.
  const bool LastUse = WasInUse && FModuleInstanceCount == 0;
  const bool Cached = Config() && Config()->CacheModuleLibraries();
  // Stops early while other uses remain, or when a cached library had no use to end. The last use
  // of a cached library passes on, because its unload event is still due even though the library
  // stays.
  if (!Force && (FModuleInstanceCount > 0 || (Cached && !WasInUse))) return;
  try {
    if (Force || !Cached) {
      // The library goes before the unload event is raised, so an exception from the event cannot
      // keep it loaded; the destructor relies on this order.
      FModuleSetup = false;
      Environment().FreeLibrary(FModuleInstance);
      ClearModuleFunctions();
    }
    if (LastUse && Config()) Config()->DoModuleUnload(this);
  } catch (const std::exception& E) {
    UnloadError(ExceptionDetail(E));
  }
}

// Takes one use of the library and makes it ready for the given kind. On success the caller owes a
// release; on failure the use has already been given back and an exception passes on.
void TKVRModule::LoadModule(int32_t TypeOfModule) {
  // Reset first so that the code read right after the load belongs to this load and not to an
  // earlier failure. It is kept in a local because later calls may overwrite it.
  Environment().SetLastError(0);
  AcquireLibrary();
  const int32_t LoadErrorCode = FModuleInstance ? 0 : Environment().LastError();
  try {
    if (!FModuleSetup) {
      if (!FModuleInstance) LoadError(LoadErrorCode);
      // With mtNone it is enough that the library loads. The setup flag stays false, so a later
      // load with a real kind still goes through validation, callback registration and entry
      // lookup.
      if (TypeOfModule != mtNone) {
        ValidateModule(TypeOfModule);
        SetModuleCallbackFunction();
        SetupModuleFunctions(TypeOfModule);
        FModuleSetup = true;
      }
    } else if (TypeOfModule != mtNone) {
      // The library is already set up, so the callback is not registered again, but the new kind
      // still needs its own check: a library accepted as a text filter may refuse to be a
      // migrator.
      ValidateModule(TypeOfModule);
      // A library of several kinds gets the entries of each kind it is used as.
      SetupModuleFunctions(TypeOfModule);
    }
  } catch (...) {
    try {
      ReleaseLibrary(false);
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
}

// The two entries are treated differently when absent: without the kind check the module is
// refused, without the character set check it is accepted. ModuleError throws, so the second
// question is only put to a library of the right kind.
void TKVRModule::ValidateModule(int32_t TypeOfModule) {
  if (!FValidateFunction || !FValidateFunction(TypeOfModule))
    ModuleError(FormatString(u"The module is not a %s module", ModuleTypeToName(TypeOfModule)));
  if (FValidateCharSetFunction && !FValidateCharSetFunction(ConfigCharacterSet()))
    ModuleError(FormatString(u"The module is not compiled to use the %s character set",
                             CharSetName(ConfigCharacterSet())));
}

// The callback is optional for a library. The object's address travels as a 64-bit number and
// comes back as Instance in KVRModuleCallback, which looks it up among the live modules.
void TKVRModule::SetModuleCallbackFunction() {
  if (!FSetCallbackFunction) return;
  Environment().SetLastError(0);
  if (!FSetCallbackFunction(static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(this)), &KVRModuleCallback))
    CallError(u"SetKVRModuleCallbackFunction", Environment().LastError());
}

// The pointer type comes from the member passed in and the cast checks nothing, so the member's
// declared signature must match the export exactly; the compiler cannot notice a mismatch.
template <class F>
void TKVRModule::Lookup(F& Function, std::u16string_view Name) {
  Function = reinterpret_cast<F>(Environment().GetFunctionPtr(FModuleInstance, Name));
}

// Both forms share one export name, so the name cannot show which character type the library
// expects. ValidateModule must therefore run first with the configuration's set. Only the pointers
// of that form are filled; those of the other form stay null.
void TKVRModule::SetupModuleFunctions(int32_t TypeOfModule) {
  const bool W = UnicodeForm();
  // Looks the entry up into the reference of the configuration's form.
  auto Form = [this, W](auto& AnsiEntry, auto& UnicodeEntry, std::u16string_view Name) {
    if (W)
      Lookup(UnicodeEntry, Name);
    else
      Lookup(AnsiEntry, Name);
  };
  switch (TypeOfModule) {
    case mtExternalRoutines:
      Form(FCallRoutineFunctionA, FCallRoutineFunctionW, u"CallKVRRoutine");
      Lookup(FOutputParamsFunction, u"GetKVROutputParams");
      break;
    case mtTextFilter:
      Form(FCallTextFilterFunctionA, FCallTextFilterFunctionW, u"CallKVRTextFilter");
      Form(FOutputTextFunctionA, FOutputTextFunctionW, u"GetKVROutputText");
      break;
    case mtWordGenerator:
      Form(FCallWordGeneratorFunctionA, FCallWordGeneratorFunctionW, u"CallKVRWordGenerator");
      break;
    case mtMigrator:
      // The parameter entries exchange binary blocks and take no text, so they have one signature
      // for both forms and need no choice.
      Lookup(FGetParamsFunction, u"GetKVRParams");
      Lookup(FSetParamsFunction, u"SetKVRParams");
      Form(FGetObjectNamesFunctionA, FGetObjectNamesFunctionW, u"GetKVRObjectNames");
      Form(FGetCreateObjectFunctionA, FGetCreateObjectFunctionW, u"GetKVRCreateObjectStatement");
      Form(FGetTableNamesFunctionA, FGetTableNamesFunctionW, u"GetKVRTableNames");
      Form(FGetCreateTableFunctionA, FGetCreateTableFunctionW, u"GetKVRCreateTableStatement");
      Form(FGetIndexNamesFunctionA, FGetIndexNamesFunctionW, u"GetKVRIndexNames");
      Form(FGetCreateIndexFunctionA, FGetCreateIndexFunctionW, u"GetKVRCreateIndexStatement");
      Form(FGetTriggerNamesFunctionA, FGetTriggerNamesFunctionW, u"GetKVRTriggerNames");
      Form(FGetCreateTriggerFunctionA, FGetCreateTriggerFunctionW, u"GetKVRCreateTriggerStatement");
      Form(FGetViewNamesFunctionA, FGetViewNamesFunctionW, u"GetKVRViewNames");
      Form(FGetCreateViewFunctionA, FGetCreateViewFunctionW, u"GetKVRCreateViewStatement");
      Form(FGetFunctionNamesFunctionA, FGetFunctionNamesFunctionW, u"GetKVRFunctionNames");
      Form(FGetCreateFunctionFunctionA, FGetCreateFunctionFunctionW, u"GetKVRCreateFunctionStatement");
      Form(FGetProcedureNamesFunctionA, FGetProcedureNamesFunctionW, u"GetKVRProcedureNames");
      Form(FGetCreateProcedureFunctionA, FGetCreateProcedureFunctionW, u"GetKVRCreateProcedureStatement");
      Form(FGetRowsToInsertFunctionA, FGetRowsToInsertFunctionW, u"GetKVRRowsToInsert");
      Form(FGetInsertStmtFunctionA, FGetInsertStmtFunctionW, u"GetKVRInsertStatement");
      Form(FGetInsertParamStmtFunctionA, FGetInsertParamStmtFunctionW, u"GetKVRInsertParameterStatement");
      Form(FGetInsertParamsFunctionA, FGetInsertParamsFunctionW, u"GetKVRInsertParameters");
      break;
    default:
      break;
  }
}

// Every pointer filled by AcquireLibrary or SetupModuleFunctions has to be reset here, so a new
// entry needs a line in both places. One left set would lead into an unloaded library and would
// also pass the null tests that stand for a missing entry.
void TKVRModule::ClearModuleFunctions() {
  FValidateFunction = nullptr;
  FValidateCharSetFunction = nullptr;
  FSetCallbackFunction = nullptr;
  FOpenFunction = nullptr;
  FCallRoutineFunctionA = nullptr;
  FCallRoutineFunctionW = nullptr;
  FOutputParamsFunction = nullptr;
  FCallTextFilterFunctionA = nullptr;
  FCallTextFilterFunctionW = nullptr;
  FOutputTextFunctionA = nullptr;
  FOutputTextFunctionW = nullptr;
  FCallWordGeneratorFunctionA = nullptr;
  FCallWordGeneratorFunctionW = nullptr;
  FGetParamsFunction = nullptr;
  FSetParamsFunction = nullptr;
  FGetObjectNamesFunctionA = nullptr;
  FGetObjectNamesFunctionW = nullptr;
  FGetCreateObjectFunctionA = nullptr;
  FGetCreateObjectFunctionW = nullptr;
  FGetTableNamesFunctionA = nullptr;
  FGetTableNamesFunctionW = nullptr;
  FGetCreateTableFunctionA = nullptr;
  FGetCreateTableFunctionW = nullptr;
  FGetIndexNamesFunctionA = nullptr;
  FGetIndexNamesFunctionW = nullptr;
  FGetCreateIndexFunctionA = nullptr;
  FGetCreateIndexFunctionW = nullptr;
  FGetTriggerNamesFunctionA = nullptr;
  FGetTriggerNamesFunctionW = nullptr;
  FGetCreateTriggerFunctionA = nullptr;
  FGetCreateTriggerFunctionW = nullptr;
  FGetViewNamesFunctionA = nullptr;
  FGetViewNamesFunctionW = nullptr;
  FGetCreateViewFunctionA = nullptr;
  FGetCreateViewFunctionW = nullptr;
  FGetFunctionNamesFunctionA = nullptr;
  FGetFunctionNamesFunctionW = nullptr;
  FGetCreateFunctionFunctionA = nullptr;
  FGetCreateFunctionFunctionW = nullptr;
  FGetProcedureNamesFunctionA = nullptr;
  FGetProcedureNamesFunctionW = nullptr;
  FGetCreateProcedureFunctionA = nullptr;
  FGetCreateProcedureFunctionW = nullptr;
  FGetRowsToInsertFunctionA = nullptr;
  FGetRowsToInsertFunctionW = nullptr;
  FGetInsertStmtFunctionA = nullptr;
  FGetInsertStmtFunctionW = nullptr;
  FGetInsertParamStmtFunctionA = nullptr;
  FGetInsertParamStmtFunctionW = nullptr;
  FGetInsertParamsFunctionA = nullptr;
  FGetInsertParamsFunctionW = nullptr;
  FErrorMsgFunctionA = nullptr;
  FErrorMsgFunctionW = nullptr;
  FCloseFunction = nullptr;
}

// ---- Questions about the library ----

int32_t TKVRModule::ModuleType() {
  // The question takes a use of its own, so it works on an unloaded module too, and may load the
  // library and free it again just for the answer.
  AcquireLibrary();
  int32_t Result = mtNone;
  if (!FModuleInstance) {
    // Kept apart from mtNone so that CheckModuleLibrary can tell a library that did not load from
    // one that loaded but accepts none of the kinds.
    Result = mtNotLoaded;
  } else if (FValidateFunction) {
    // The first accepted kind wins. A library that is both a text filter and a migrator is
    // reported as a text filter, so a test for one particular kind belongs in CheckModuleType.
    for (int32_t Kind : {mtExternalRoutines, mtTextFilter, mtWordGenerator, mtMigrator}) {
      if (FValidateFunction(Kind)) {
        Result = Kind;
        break;
      }
    }
  }
  ReleaseLibrary(false);
  return Result;
}

std::u16string TKVRModule::ModuleTypeName() { return ModuleTypeToName(ModuleType()); }

// ANSI is asked first, so a library that accepts both sets is reported as ANSI. Without the entry
// the answer is unknown, although ValidateModule lets such a library pass.
int32_t TKVRModule::ModuleCharSet() {
  AcquireLibrary();
  int32_t Result = KVRModuleCharSetUnknown;
  if (FModuleInstance && FValidateCharSetFunction) {
    if (FValidateCharSetFunction(csAnsi))
      Result = csAnsi;
    else if (FValidateCharSetFunction(csUnicode))
      Result = csUnicode;
  }
  ReleaseLibrary(false);
  return Result;
}

std::u16string TKVRModule::ModuleCharSetName() { return CharSetName(ModuleCharSet()); }

// Judges by an entry that only SetupModuleFunctions fills for mtMigrator; acquiring the library
// alone does not look it up. The answer therefore means something only while the module is loaded
// as a migrator.
bool TKVRModule::ObjectMigratorModule() {
  AcquireLibrary();
  const bool Result =
      FModuleInstance && (UnicodeForm() ? FGetObjectNamesFunctionW != nullptr : FGetObjectNamesFunctionA != nullptr);
  ReleaseLibrary(false);
  return Result;
}

// Both entries are needed, the one for the INSERT text and the one for the values of each row,
// since neither is of use alone. As with ObjectMigratorModule, the module must be loaded as a
// migrator first.
bool TKVRModule::InsertParamsMigratorModule() {
  AcquireLibrary();
  const bool Result = FModuleInstance && (UnicodeForm() ? FGetInsertParamStmtFunctionW && FGetInsertParamsFunctionW
                                                         : FGetInsertParamStmtFunctionA && FGetInsertParamsFunctionA);
  ReleaseLibrary(false);
  return Result;
}

void TKVRModule::CheckModuleType(int32_t TypeOfModule) {
  // Asks for the kind itself, so a library of several kinds passes for each of them.
  AcquireLibrary();
  // The answer is stored before the release, which may free the library and clear the pointer. The
  // error is raised only afterwards, so a refusal does not leave a use behind.
  const bool Accepted = FModuleInstance && FValidateFunction && TypeOfModule != mtNone && FValidateFunction(TypeOfModule);
  ReleaseLibrary(false);
  if (!Accepted) ModuleError(FormatString(u"The module is not a %s module", ModuleTypeToName(TypeOfModule)));
}

// Passes for a library of any of the four kinds; each ModuleError throws, so at most one of the
// two messages is raised.
void TKVRModule::CheckModuleLibrary() {
  const int32_t Kind = ModuleType();
  if (Kind == mtNotLoaded) ModuleError(FormatString(u"The module %s does not exist", FPath));
  if (Kind == mtNone) ModuleError(FormatString(u"The module %s is not a valid Kestrel module", FPath));
}

// Stricter than ValidateModule: a library without the character set entry is unknown and fails
// here.
void TKVRModule::CheckModuleCharSet(int32_t CharSetOfModule) {
  if (ModuleCharSet() != CharSetOfModule)
    ModuleError(
        FormatString(u"The module is not compiled to use the %s character set", CharSetName(CharSetOfModule)));
}

// ---- Handles ----

uint64_t TKVRModule::OpenModule() {
  // The entry is filled by loading, so LoadModule has to come first. The handle returned is what
  // every later call passes to the library, and it must go back through CloseModule.
  if (!FOpenFunction) EntryMissing(u"OpenKVRModule");
  uint64_t Handle = 0;
  Environment().SetLastError(0);
  if (!FOpenFunction(&Handle)) CallError(u"OpenKVRModule", Environment().LastError());
  // 0 stands for "not open" everywhere; such a handle could never be closed.
  if (Handle == 0) ModuleError(u"The module call OpenKVRModule returned no handle");
  return Handle;
}

// The caller's handle is set to 0 before the library is called, so a failing close cannot be
// repeated with the same handle. A handle that is already 0 is ignored.
void TKVRModule::CloseModule(uint64_t& ModuleHandle) {
  if (ModuleHandle == 0) return;
  const uint64_t Handle = ModuleHandle;
  ModuleHandle = 0;
  if (!FCloseFunction) EntryMissing(u"CloseKVRModule");
  Environment().SetLastError(0);
  if (!FCloseFunction(Handle)) CallError(u"CloseKVRModule", Environment().LastError());
}

// ---- Calls ----

int32_t TKVRModule::CollationCodePage(int32_t Collation) {
  // Clears the option bits so that only the locale is looked up: 0x00300409 becomes 0x00000409.
  // With the bits left in, the value would not be a plain locale number.
  return Environment().LocaleToCodePage(Collation & ~CollationOptionBits);
}

// The body is compiled for both forms, whichever one runs, and both must return the same type.
// Bodies therefore convert their result with Out instead of returning a string of the form's own
// characters. CodePage matters only to the 8-bit form.
template <class Body>
auto TKVRModule::InForm(int32_t CodePage, Body&& B) {
  if (UnicodeForm()) return B(TUnicodeForm{});
  return B(TAnsiForm{CodePage});
}

void TKVRModule::EntryMissing(std::u16string_view EntryName) { CallError(EntryName, MissingEntryError); }

// Does not return: it asks the library for its message about the handle and throws it as an
// execution error. The calls depend on this and go on after it as if the entry had succeeded. If
// the message cannot be fetched, that failure is reported instead.
void TKVRModule::ModuleCallFailed(uint64_t ModuleHandle, std::u16string_view EntryName) {
  // Without a handle there is nobody to ask, but the call still failed.
  if (ModuleHandle == 0) CallError(EntryName, Environment().LastError());
  const std::u16string Message = InForm(0, [&](const auto& F) {
    const auto Function = PickForm(F, FErrorMsgFunctionA, FErrorMsgFunctionW);
    if (!Function) EntryMissing(u"GetKVRModuleErrorMsg");
    int32_t Length = 0;
    if (!Function(ModuleHandle, nullptr, &Length)) CallError(u"GetKVRModuleErrorMsg", Environment().LastError());
    if (Length < 1) return std::u16string();
    std::basic_string<typename std::remove_cvref_t<decltype(F)>::Char> Buffer(static_cast<size_t>(Length), 0);
    int32_t Filled = Length;
    if (!Function(ModuleHandle, Buffer.data(), &Filled)) CallError(u"GetKVRModuleErrorMsg", Environment().LastError());
    return F.Out(Buffer);
  });
  ExecutionError(Message);
}

// Calls the entry twice, first for the length and then for the text. Length counts characters of
// the form, so 5 means 5 bytes in the 8-bit form and 10 in UTF-16. The arguments captured by Fetch
// must stay alive for both calls.
template <class Form, class Call>
std::u16string TKVRModule::FetchText(const Form& F, uint64_t ModuleHandle, std::u16string_view EntryName,
                                     Call&& Fetch) {
  int32_t Length = 0;
  // The null pointer is given its type because some callers pass lambdas with an auto* parameter,
  // which cannot be deduced from a bare nullptr.
  if (!Fetch(static_cast<typename Form::Char*>(nullptr), &Length)) ModuleCallFailed(ModuleHandle, EntryName);
  // A second call with no room would hand the library an empty buffer to write into.
  if (Length < 1) return {};
  std::basic_string<typename Form::Char> Buffer(static_cast<size_t>(Length), 0);
  int32_t Filled = Length;
  if (!Fetch(Buffer.data(), &Filled)) ModuleCallFailed(ModuleHandle, EntryName);
  return F.Out(Buffer);
}

// Fetches a binary block with the same two steps and leaves it in FParamsStream at position 0,
// ready to be loaded. The module has just one such stream, so the block must be read before the
// next call that passes or fetches parameters.
template <class Call>
void TKVRModule::FetchBlock(uint64_t ModuleHandle, std::u16string_view EntryName, Call&& Fetch) {
  int32_t Size = 0;
  if (!Fetch(nullptr, &Size)) ModuleCallFailed(ModuleHandle, EntryName);
  // A negative size counts as empty. The stream gets its size before Memory is asked for, so the
  // library writes into a buffer that already has the room.
  FParamsStream->SetSize(std::max(Size, 0));
  FParamsStream->SetPosition(0);
  if (Size < 1) return;
  int32_t Filled = Size;
  if (!Fetch(FParamsStream->Memory(), &Filled)) ModuleCallFailed(ModuleHandle, EntryName);
}

// Replaces whatever the stream held, including a block fetched earlier. Callers then pass its
// memory and size, so the position left by Save does not matter.
void TKVRModule::WriteParams(TKVRParamValues& ParamValues) {
  FParamsStream->SetSize(0);
  FParamsStream->SetPosition(0);
  ParamValues.Save(*FParamsStream);
}

// Input and output pass through the same stream, so the library must have taken what it needs from
// the input block before CallKVRRoutine returns: the next step resizes the stream for the output.
void TKVRModule::CallRoutine(uint64_t ModuleHandle, std::u16string_view RoutineName, TKVRParamValues& ParamValues) {
  InForm(0, [&](const auto& F) {
    const auto Function = PickForm(F, FCallRoutineFunctionA, FCallRoutineFunctionW);
    if (!Function) EntryMissing(u"CallKVRRoutine");
    WriteParams(ParamValues);
    const auto Name = F.In(RoutineName);
    const void* Data = FParamsStream->Size() > 0 ? FParamsStream->Memory() : nullptr;
    if (!Function(ModuleHandle, Name.c_str(), Data, FParamsStream->Size()))
      ModuleCallFailed(ModuleHandle, u"CallKVRRoutine");
  });
  if (!FOutputParamsFunction) EntryMissing(u"GetKVROutputParams");
  FetchBlock(ModuleHandle, u"GetKVROutputParams",
             [&](void* Data, int32_t* Size) { return FOutputParamsFunction(ModuleHandle, Data, Size); });
  // An empty output block leaves the parameters as the caller set them, unlike CallGetParams,
  // where an empty block removes them all.
  if (FParamsStream->Size() > 0) ParamValues.LoadOutputParams(*FParamsStream);
}

// The library keeps the filtered text under the handle, and a second entry fetches it. FText is
// assigned only once both steps have succeeded, so after a failure it still holds the previous
// result. The collation decides the code page of the 8-bit form.
void TKVRModule::CallTextFilter(uint64_t ModuleHandle, int32_t Collation, std::u16string_view FilterType,
                                std::u16string_view TextToFilter) {
  FText = InForm(CollationCodePage(Collation), [&](const auto& F) {
    const auto Function = PickForm(F, FCallTextFilterFunctionA, FCallTextFilterFunctionW);
    if (!Function) EntryMissing(u"CallKVRTextFilter");
    const auto Type = F.In(FilterType);
    const auto Input = F.In(TextToFilter);
    if (!Function(ModuleHandle, Type.c_str(), Input.c_str(), static_cast<int32_t>(Input.size())))
      ModuleCallFailed(ModuleHandle, u"CallKVRTextFilter");
    const auto Output = PickForm(F, FOutputTextFunctionA, FOutputTextFunctionW);
    if (!Output) EntryMissing(u"GetKVROutputText");
    return FetchText(F, ModuleHandle, u"GetKVROutputText",
                     [&](auto* Buffer, int32_t* Length) { return Output(ModuleHandle, Buffer, Length); });
  });
}

// Returns one word per call. Position goes to the library by address and carries the place in the
// text from one call to the next, so the caller must hand the same variable back. The word buffer
// has a fixed length, so no size is asked for first.
void TKVRModule::CallWordGenerator(uint64_t ModuleHandle, int32_t Collation, std::u16string_view Text,
                                   int32_t& Position, std::u16string& Word, bool SearchWords) {
  Word = InForm(CollationCodePage(Collation), [&](const auto& F) {
    const auto Function = PickForm(F, FCallWordGeneratorFunctionA, FCallWordGeneratorFunctionW);
    if (!Function) EntryMissing(u"CallKVRWordGenerator");
    const auto Input = F.In(Text);
    std::basic_string<typename std::remove_cvref_t<decltype(F)>::Char> Buffer(KVRModuleWordBufferLength, 0);
    int32_t ResultLength = 0;
    if (!Function(ModuleHandle, Collation, Input.c_str(), static_cast<int32_t>(Input.size()), Buffer.data(),
                  KVRModuleWordBufferLength, &ResultLength, &Position, SearchWords))
      ModuleCallFailed(ModuleHandle, u"CallKVRWordGenerator");
    // A length beyond the buffer would read past it.
    Buffer.resize(static_cast<size_t>(std::clamp(ResultLength, 0, KVRModuleWordBufferLength)));
    return F.Out(Buffer);
  });
}

// The library's list takes the place of the caller's: an empty block means that it has no
// parameters and clears the list.
void TKVRModule::CallGetParams(uint64_t ModuleHandle, TKVRParamValues& ParamValues) {
  if (!FGetParamsFunction) EntryMissing(u"GetKVRParams");
  FetchBlock(ModuleHandle, u"GetKVRParams",
             [&](void* Data, int32_t* Size) { return FGetParamsFunction(ModuleHandle, Data, Size); });
  if (FParamsStream->Size() < 1)
    ParamValues.RemoveAll();
  else
    ParamValues.Load(*FParamsStream);
}

// An empty block is passed as a null address with its size of 0, so the library is not given a
// pointer to nothing.
void TKVRModule::CallSetParams(uint64_t ModuleHandle, TKVRParamValues& ParamValues) {
  if (!FSetParamsFunction) EntryMissing(u"SetKVRParams");
  WriteParams(ParamValues);
  const void* Data = FParamsStream->Size() > 0 ? FParamsStream->Memory() : nullptr;
  Environment().SetLastError(0);
  if (!FSetParamsFunction(ModuleHandle, Data, FParamsStream->Size())) ModuleCallFailed(ModuleHandle, u"SetKVRParams");
}

// Serves the entries whose arguments are a handle, some names, a buffer and a length, in that
// order. For an index statement the library thus receives the handle, the table, the index, the
// buffer and the length; without names the buffer follows the handle directly.
template <class FA, class FW, class... Names>
std::u16string TKVRModule::TextCall(uint64_t ModuleHandle, FA AnsiEntry, FW UnicodeEntry, std::u16string_view EntryName,
                                    Names... NameArgs) {
  return InForm(0, [&](const auto& F) {
    const auto Function = PickForm(F, AnsiEntry, UnicodeEntry);
    if (!Function) EntryMissing(EntryName);
    using Char = typename std::remove_cvref_t<decltype(F)>::Char;
    // The converted names are kept in an array that outlives both calls made by FetchText, since
    // the library receives only pointers into them.
    const std::array<std::basic_string<Char>, sizeof...(Names)> Converted = {F.In(NameArgs)...};
    return FetchText(F, ModuleHandle, EntryName, [&](Char* Buffer, int32_t* Length) {
      return std::apply([&](const auto&... Name) { return Function(ModuleHandle, Name.c_str()..., Buffer, Length); },
                        Converted);
    });
  });
}

// The library returns all names in one comma-separated text. It is fetched completely before the
// list is touched, so a failed call leaves the old names in place.
void TKVRModule::CallGetObjectNames(uint64_t ModuleHandle, TKVRStringsList& ObjectNames) {
  ObjectNames.SetCommaText(
      TextCall(ModuleHandle, FGetObjectNamesFunctionA, FGetObjectNamesFunctionW, u"GetKVRObjectNames"));
}

// Written out instead of using TextCall because the PostCreate flag stands between the names and
// the buffer in this entry's signature.
std::u16string TKVRModule::CallGetCreateObjectStatement(uint64_t ModuleHandle, std::u16string_view ObjectName,
                                                        std::u16string_view ObjectType, bool PostCreate) {
  return InForm(0, [&](const auto& F) {
    const auto Function = PickForm(F, FGetCreateObjectFunctionA, FGetCreateObjectFunctionW);
    if (!Function) EntryMissing(u"GetKVRCreateObjectStatement");
    const auto Name = F.In(ObjectName);
    const auto Type = F.In(ObjectType);
    return FetchText(F, ModuleHandle, u"GetKVRCreateObjectStatement", [&](auto* Buffer, int32_t* Length) {
      return Function(ModuleHandle, Name.c_str(), Type.c_str(), PostCreate, Buffer, Length);
    });
  });
}

void TKVRModule::CallGetTableNames(uint64_t ModuleHandle, TKVRStringsList& TableNames) {
  TableNames.SetCommaText(TextCall(ModuleHandle, FGetTableNamesFunctionA, FGetTableNamesFunctionW, u"GetKVRTableNames"));
}

std::u16string TKVRModule::CallGetCreateTableStatement(uint64_t ModuleHandle, std::u16string_view TableName) {
  return TextCall(ModuleHandle, FGetCreateTableFunctionA, FGetCreateTableFunctionW, u"GetKVRCreateTableStatement",
                              TableName);
}

void TKVRModule::CallGetIndexNames(uint64_t ModuleHandle, std::u16string_view TableName, TKVRStringsList& IndexNames) {
  IndexNames.SetCommaText(
      TextCall(ModuleHandle, FGetIndexNamesFunctionA, FGetIndexNamesFunctionW, u"GetKVRIndexNames", TableName));
}

std::u16string TKVRModule::CallGetCreateIndexStatement(uint64_t ModuleHandle, std::u16string_view TableName,
                                                       std::u16string_view IndexName) {
  return TextCall(ModuleHandle, FGetCreateIndexFunctionA, FGetCreateIndexFunctionW, u"GetKVRCreateIndexStatement",
                               TableName, IndexName);
}

void TKVRModule::CallGetTriggerNames(uint64_t ModuleHandle, std::u16string_view TableName,
                                     TKVRStringsList& TriggerNames) {
  TriggerNames.SetCommaText(
      TextCall(ModuleHandle, FGetTriggerNamesFunctionA, FGetTriggerNamesFunctionW, u"GetKVRTriggerNames", TableName));
}

std::u16string TKVRModule::CallGetCreateTriggerStatement(uint64_t ModuleHandle, std::u16string_view TableName,
                                                         std::u16string_view TriggerName) {
  return TextCall(ModuleHandle, FGetCreateTriggerFunctionA, FGetCreateTriggerFunctionW, u"GetKVRCreateTriggerStatement", TableName, TriggerName);
}

void TKVRModule::CallGetViewNames(uint64_t ModuleHandle, TKVRStringsList& ViewNames) {
  ViewNames.SetCommaText(TextCall(ModuleHandle, FGetViewNamesFunctionA, FGetViewNamesFunctionW, u"GetKVRViewNames"));
}

std::u16string TKVRModule::CallGetCreateViewStatement(uint64_t ModuleHandle, std::u16string_view ViewName) {
  return TextCall(ModuleHandle, FGetCreateViewFunctionA, FGetCreateViewFunctionW, u"GetKVRCreateViewStatement",
                              ViewName);
}

void TKVRModule::CallGetFunctionNames(uint64_t ModuleHandle, TKVRStringsList& FunctionNames) {
  FunctionNames.SetCommaText(
      TextCall(ModuleHandle, FGetFunctionNamesFunctionA, FGetFunctionNamesFunctionW, u"GetKVRFunctionNames"));
}

std::u16string TKVRModule::CallGetCreateFunctionStatement(uint64_t ModuleHandle, std::u16string_view FunctionName) {
  return TextCall(ModuleHandle, FGetCreateFunctionFunctionA, FGetCreateFunctionFunctionW, u"GetKVRCreateFunctionStatement", FunctionName);
}

void TKVRModule::CallGetProcedureNames(uint64_t ModuleHandle, TKVRStringsList& ProcedureNames) {
  ProcedureNames.SetCommaText(
      TextCall(ModuleHandle, FGetProcedureNamesFunctionA, FGetProcedureNamesFunctionW, u"GetKVRProcedureNames"));
}

std::u16string TKVRModule::CallGetCreateProcedureStatement(uint64_t ModuleHandle, std::u16string_view ProcedureName) {
  return TextCall(ModuleHandle, FGetCreateProcedureFunctionA, FGetCreateProcedureFunctionW, u"GetKVRCreateProcedureStatement", ProcedureName);
}

// The count comes back through a pointer in a single call. It starts at 0, so a library that
// reports success without setting it is taken to have no rows.
int32_t TKVRModule::CallGetRowsToInsert(uint64_t ModuleHandle, std::u16string_view TableName) {
  return InForm(0, [&](const auto& F) {
    const auto Function = PickForm(F, FGetRowsToInsertFunctionA, FGetRowsToInsertFunctionW);
    if (!Function) EntryMissing(u"GetKVRRowsToInsert");
    const auto Name = F.In(TableName);
    int32_t RowsToInsert = 0;
    if (!Function(ModuleHandle, Name.c_str(), &RowsToInsert)) ModuleCallFailed(ModuleHandle, u"GetKVRRowsToInsert");
    return RowsToInsert;
  });
}

// One row takes two library calls, one for the length and one for the text, so the library may
// move on to the next row only after the second. A length below 1 gives an empty text, which tells
// the migration that the table is done.
std::u16string TKVRModule::CallGetInsertStatement(uint64_t ModuleHandle, std::u16string_view TableName) {
  return TextCall(ModuleHandle, FGetInsertStmtFunctionA, FGetInsertStmtFunctionW, u"GetKVRInsertStatement", TableName);
}

std::u16string TKVRModule::CallGetInsertParamStatement(uint64_t ModuleHandle, std::u16string_view TableName) {
  return TextCall(ModuleHandle, FGetInsertParamStmtFunctionA, FGetInsertParamStmtFunctionW, u"GetKVRInsertParameterStatement", TableName);
}

// The fetch runs inside the form's body because the converted table name must live through both
// library calls. The block stays in the stream afterwards and is loaded here, the same for both
// forms.
void TKVRModule::CallGetInsertParams(uint64_t ModuleHandle, std::u16string_view TableName,
                                     TKVRParamValues& ParamValues) {
  InForm(0, [&](const auto& F) {
    const auto Function = PickForm(F, FGetInsertParamsFunctionA, FGetInsertParamsFunctionW);
    if (!Function) EntryMissing(u"GetKVRInsertParameters");
    const auto Name = F.In(TableName);
    FetchBlock(ModuleHandle, u"GetKVRInsertParameters",
               [&](void* Data, int32_t* Size) { return Function(ModuleHandle, Name.c_str(), Data, Size); });
  });
  if (FParamsStream->Size() < 1)
    ParamValues.RemoveAll();
  else
    ParamValues.Load(*FParamsStream);
}

// Without a configuration nobody can answer: DataSize stays as the library set it, and
// KVRModuleCallback still reports success.
void TKVRModule::DoCallback(int32_t ID, std::intptr_t Data, int32_t& DataSize) {
  if (Config()) Config()->DoModuleCallback(this, ID, Data, DataSize);
}

// ---- Errors ----

void TKVRModule::ModuleError(std::u16string_view Message) {
  // The other error helpers end here, so their failures share one error code and name this module.
  // It throws and does not return, which callers use to skip an else branch after a failed test.
  throw EKVRException(KVR_ERROR_MODULE, FormatString(SKVRErrorModule, GetTypeName(), GetName(), Message));
}

void TKVRModule::LoadError(int32_t ErrorCode) {
  ModuleError(FormatString(u"The module could not be loaded (OS Error: %s)", Environment().ErrorMessage(ErrorCode)));
}

void TKVRModule::CallError(std::u16string_view EntryName, int32_t ErrorCode) {
  ModuleError(FormatString(u"An error occurred with the module call %s (OS Error: %s)", EntryName,
                           Environment().ErrorMessage(ErrorCode)));
}

void TKVRModule::ExecutionError(std::u16string_view LibraryMessage) {
  ModuleError(FormatString(u"Module execution error: %s", LibraryMessage));
}

void TKVRModule::UnloadError(std::u16string_view Message) {
  ModuleError(FormatString(u"Error unloading the module: %s", Message));
}

// ---- Stored state ----

void TKVRModule::DoUpdateDependencies() {
  // The module keeps no record of its users. It asks each list that can refer to modules, and
  // objects with a matching name then add themselves to the module's dependencies.
  if (!Config()) return;
  for (TKVRConfigObjects* List : Config()->ModuleReferencingLists()) List->UpdateDependency(this);
}

void TKVRModule::DoAlterDependencies(std::u16string_view NewName) {
  if (!Config()) return;
  for (TKVRConfigObjects* List : Config()->ModuleReferencingLists()) List->AlterDependency(this, NewName);
}

void TKVRModule::DoDropDependencies() {
  if (!Config()) return;
  for (TKVRConfigObjects* List : Config()->ModuleReferencingLists()) List->DropDependency(this);
}

// Adds only the path text to the base size; the loaded library and the parameter stream are not
// counted.
int64_t TKVRModule::GetMemorySize() const {
  return TKVRLockableConfigObject::GetMemorySize() + StrByteLength(FPath);
}

// Takes over the path but not the lock slot, so the copy does not end up sharing the source's lock
// region. From a source that is not a module only the base part is copied.
void TKVRModule::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRLockableConfigObject::Assign(FromObject, CopyReferences);
  if (const auto* From = dynamic_cast<const TKVRModule*>(&FromObject)) FPath = From->FPath;
}

// The order must match Load. The slot comes last, so Load can leave it unread in older forms.
// CRCOnly is handed to the base only; path and slot are written in both modes.
void TKVRModule::Save(TKVRMemoryStream& Stream, bool CRCOnly) {
  TKVRLockableConfigObject::Save(Stream, CRCOnly);
  Stream.WriteString(FPath);
  Stream.WriteInteger(FLockSlot);
}

void TKVRModule::Load(TKVRMemoryStream& Stream) {
  TKVRLockableConfigObject::Load(Stream);
  const std::u16string OldPath = FPath;
  Stream.ReadString(FPath);
  // Modules carry no ID, so a reload may hand this object another module's form.
  if (FPath != OldPath) DropCachedLibrary();
  // Forms written before 2.04 have no slot.
  if (ConfigVersion() >= VersionOf(204)) FLockSlot = Stream.ReadInteger();
}

// The lock slot does not appear in the statement. With Restricted the PATH clause stays but its
// value is left blank, so the text keeps its shape without revealing where the library lies.
std::u16string TKVRModule::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  std::u16string SQL = u"CREATE MODULE " + QuoteIdentifier(GetName());
  SQL += CRLF;
  SQL += u"PATH " + QuoteString(Restricted ? std::u16string_view() : std::u16string_view(FPath), u'\'');
  const std::u16string Desc = TrimText(Description());
  if (!Desc.empty()) {
    SQL += CRLF;
    SQL += u"DESCRIPTION " + QuoteString(Desc, u'\'');
  }
  return SQL;
}

std::u16string TKVRModule::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  (void)IncludeDependentObjects;
  (void)DependentObjectsOnly;
  return u"DROP MODULE " + QuoteIdentifier(GetName());
}

// Slots count from 1 and each has its own region: slot 1 starts at the base offset and slot 3 two
// region sizes after it. Lock types other than shared and exclusive have offset 0 and, in
// GetLockSpaceRange, length 0.
int32_t TKVRModule::GetLockSpaceOffset(TKVRLockType LockType) const {
  if (LockType != ltShared && LockType != ltExclusive) return 0;
  return KVRModuleLockSpaceOffset + (FLockSlot - 1) * KVRLockSlotRegionSize;
}

int32_t TKVRModule::GetLockSpaceRange(TKVRLockType LockType) const {
  return LockType == ltShared || LockType == ltExclusive ? KVRLockSlotRegionSize : 0;
}

// Gives each slot its own index: slot 1 has 0x3004 and slot 5 has 0x3008. The index is -1 for lock
// types a module does not use.
int32_t TKVRModule::GetLockIndex(TKVRLockType LockType) const {
  return LockType == ltShared || LockType == ltExclusive ? FLockSlot + 0x3003 : -1;
}

// ---- Objects that use a module ----

TKVRModuleUser::~TKVRModuleUser() {
  // A handle that is still open is closed together with the library use it holds; otherwise the
  // module's use count could not fall to 0. The module object must therefore still exist when its
  // user is destroyed.
  try {
    CloseModule();
  } catch (...) {
    // A destructor has nowhere to report a library's refusal to close.
  }
}

// Looks the module up by name on first need and keeps the pointer until ResetReferences or
// SetModule changes it. It throws when the name is not found, so callers need no null test.
TKVRModule* TKVRModuleUser::Module() {
  if (!FModule && Config())
    FModule = static_cast<TKVRModule*>(Config()->Modules().FindByName(FModuleName, true));
  if (!FModule) throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"module", FModuleName));
  return FModule;
}

// Passing null drops only the pointer: the name stays, and the next call of Module looks it up
// again. The object counts as modified only when the stored name really changes.
void TKVRModuleUser::SetModule(TKVRModule* Value) {
  FModule = Value;
  if (Value && Value->Name() != FModuleName) {
    FModuleName = Value->Name();
    SetModified(true);
  }
}

// A user has at most one handle and does not count its opens: a second call does nothing, and a
// single CloseModule ends them all. Loading comes first because it fills the entry that opens the
// handle.
void TKVRModuleUser::OpenModule() {
  if (FModuleHandle != 0) return;
  TKVRModule* Target = Module();
  Target->LoadModule(FTypeOfModule);
  try {
    FModuleHandle = Target->OpenModule();
  } catch (...) {
    try {
      // Loading took a use that only an open handle would give back later, so it has to be
      // returned here when no handle came about.
      Target->UnloadModule();
    } catch (...) {
      // The failure to open is the one to report.
    }
    throw;
  }
}

// The handle is cleared before the library is called, so a failing close is not tried again, not
// even by the destructor. The library use is given back whether or not the close succeeds.
void TKVRModuleUser::CloseModule() {
  if (FModuleHandle == 0) return;
  uint64_t Handle = FModuleHandle;
  FModuleHandle = 0;
  TKVRModule* Target = Module();
  try {
    Target->CloseModule(Handle);
  } catch (...) {
    Target->UnloadModule();
    throw;
  }
  Target->UnloadModule();
}

// Drops only the pointer; the name remains, so Module finds the current object again after the
// catalog's objects have been replaced.
void TKVRModuleUser::ResetReferences() {
  TKVRConfigObject::ResetReferences();
  FModule = nullptr;
}

// A null source, or one that is not a module, fails the cast and ends the test before its name is
// read. An object of another kind with the same name therefore does not match.
bool TKVRModuleUser::NamesModule(TKVRConfigObject* Source) const {
  return dynamic_cast<TKVRModule*>(Source) && SameTextNoLocale(Source->Name(), FModuleName);
}

void TKVRModuleUser::UpdateDependency(TKVRConfigObject* Source) {
  if (NamesModule(Source)) Source->Dependencies().Add(this);
}

// The match compares the stored name with the module's present one, so this has to run before the
// module itself takes NewName; afterwards no user would be recognised.
void TKVRModuleUser::AlterDependency(TKVRConfigObject* Source, std::u16string_view NewName) {
  if (!NamesModule(Source)) return;
  FModuleName = NewName;
  SetModified(true);
}

int64_t TKVRModuleUser::GetMemorySize() const {
  return TKVRConfigObject::GetMemorySize() + StrByteLength(FModuleName);
}

// The name is copied only between objects of exactly the same class, such as migrator to migrator.
// For other pairs just the base part is assigned.
void TKVRModuleUser::Assign(const TKVRConfigObject& FromObject, bool CopyReferences) {
  TKVRConfigObject::Assign(FromObject, CopyReferences);
  if (typeid(FromObject) == typeid(*this))
    FModuleName = static_cast<const TKVRModuleUser&>(FromObject).FModuleName;
}

// An object that does not use modules has no module name to compare, so for it the base's answer
// stands.
bool TKVRModuleUser::Compare(const TKVRConfigObject& ObjectToCompare, bool CompareID) const {
  if (!TKVRConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  const auto* Other = dynamic_cast<const TKVRModuleUser*>(&ObjectToCompare);
  return !Other || SameTextNoLocale(FModuleName, Other->FModuleName);
}

// Begins with a line break because the text is appended to the first line of a CREATE statement.
// The name is read from the module itself, so this throws when the module does not exist.
std::u16string TKVRModuleUser::ModuleClauses() {
  std::u16string SQL(CRLF);
  SQL += u"MODULE " + QuoteIdentifier(Module()->Name());
  const std::u16string Desc = TrimText(Description());
  if (!Desc.empty()) {
    SQL += CRLF;
    SQL += u"DESCRIPTION " + QuoteString(Desc, u'\'');
  }
  return SQL;
}

const TKVRInfoTable& TKVRModules::TableDefinition() { return ModulesTable; }

}  // namespace kvr
