// A migrator module for the migration tests, in the UTF-16 form of the module contract. It answers
// from texts the tests set by key: "objects" (name=TYPE pairs), "tables", "views", "functions",
// "procedures", "create <name>", "post <name>", "indexes <table>", "index <table>.<name>",
// "triggers <table>", "trigger <table>.<name>", "rows <table>", "insert <table> <n>" and
// "insertparams <table>"; parameter blocks by key: "params" (its parameters) and "row <table> <n>".
// Built with KVR_TEST_MIGRATOR_TABLES it offers no object names and no row parameters, so the
// engine takes the table path with one INSERT text per row. Every call is logged.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/catalog/kvrmodulelib.h"

#define KVR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using KChar = char16_t;
using KString = std::u16string;

struct TState {
  std::map<std::string, std::string> Texts;
  std::map<std::string, std::vector<uint8_t>> Blocks;
  std::string Log;
  std::map<std::string, int32_t> NextRow;
  uint64_t NextHandle = 7;
};

TState& State() {
  static TState S;
  return S;
}

std::string Text(const std::string& Key) {
  auto It = State().Texts.find(Key);
  return It == State().Texts.end() ? std::string() : It->second;
}

// The tests' texts are ASCII: widened and narrowed unit by unit.
std::string Str(const KChar* Text) {
  std::string Result;
  for (; Text && *Text; ++Text) Result += static_cast<char>(*Text);
  return Result;
}
KString Widen(const std::string& Text) { return KString(Text.begin(), Text.end()); }

void Log(const std::string& Line) { State().Log += Line + "\n"; }

// The two-call text protocol: the length first, then the text into a buffer of that length.
bool GiveText(const std::string& Text, KChar* Buffer, int32_t* Length) {
  const KString Value = Widen(Text);
  if (!Length) return false;
  if (!Buffer) {
    *Length = static_cast<int32_t>(Value.size());
    return true;
  }
  if (*Length < static_cast<int32_t>(Value.size())) return false;
  std::memcpy(Buffer, Value.data(), Value.size() * sizeof(KChar));
  return true;
}

bool GiveBlock(const std::vector<uint8_t>& Value, void* Data, int32_t* Size) {
  if (!Size) return false;
  if (!Data) {
    *Size = static_cast<int32_t>(Value.size());
    return true;
  }
  if (*Size < static_cast<int32_t>(Value.size())) return false;
  if (!Value.empty()) std::memcpy(Data, Value.data(), Value.size());
  return true;
}

// A text entry answers its key's text; the call is logged once, when the length is asked.
bool Answer(const char* Entry, const std::string& Key, KChar* Buffer, int32_t* Length) {
  if (!Buffer) Log(std::string(Entry) + " " + Key);
  return GiveText(Text(Key), Buffer, Length);
}

}  // namespace

// ---- Steering ----

KVR_EXPORT void TestMigratorReset() { State() = TState(); }
KVR_EXPORT void TestMigratorSet(const char* Key, const char* Value) { State().Texts[Key] = Value; }
KVR_EXPORT void TestMigratorSetBlock(const char* Key, const void* Data, int32_t Size) {
  const auto* Bytes = static_cast<const uint8_t*>(Data);
  State().Blocks[Key].assign(Bytes, Bytes + Size);
}
// The block's size; its bytes into Data when Size holds them.
KVR_EXPORT int32_t TestMigratorGetBlock(const char* Key, void* Data, int32_t Size) {
  const std::vector<uint8_t>& Block = State().Blocks[Key];
  if (Data && Size >= static_cast<int32_t>(Block.size()) && !Block.empty()) std::memcpy(Data, Block.data(), Block.size());
  return static_cast<int32_t>(Block.size());
}
KVR_EXPORT const char* TestMigratorLog() { return State().Log.c_str(); }

// ---- The contract ----

KVR_EXPORT bool ValidateKVRModule(int32_t TypeOfModule) { return TypeOfModule == 400; }
KVR_EXPORT bool ValidateKVRModuleCharacterSet(int32_t CharacterSet) { return CharacterSet == 1; }
KVR_EXPORT bool SetKVRModuleCallbackFunction(uint64_t, TKVRModuleCallback) { return true; }

KVR_EXPORT bool OpenKVRModule(uint64_t* ModuleHandle) {
  Log("open");
  *ModuleHandle = State().NextHandle++;
  return true;
}

KVR_EXPORT bool CloseKVRModule(uint64_t) {
  Log("close");
  return true;
}

KVR_EXPORT bool GetKVRModuleErrorMsg(uint64_t, KChar* ErrorMsg, int32_t* ErrorMsgLength) {
  return GiveText("the test migrator failed", ErrorMsg, ErrorMsgLength);
}

KVR_EXPORT bool GetKVRParams(uint64_t, void* ParamData, int32_t* ParamDataSize) {
  return GiveBlock(State().Blocks["params"], ParamData, ParamDataSize);
}

KVR_EXPORT bool SetKVRParams(uint64_t, const void* ParamData, int32_t ParamDataSize) {
  Log("params");
  const auto* Bytes = static_cast<const uint8_t*>(ParamData);
  State().Blocks["set"].assign(Bytes, Bytes + (Bytes ? ParamDataSize : 0));
  return true;
}

#ifndef KVR_TEST_MIGRATOR_TABLES
KVR_EXPORT bool GetKVRObjectNames(uint64_t, KChar* Names, int32_t* Length) {
  return Answer("names", "objects", Names, Length);
}
#endif
KVR_EXPORT bool GetKVRTableNames(uint64_t, KChar* Names, int32_t* Length) {
  return Answer("names", "tables", Names, Length);
}
KVR_EXPORT bool GetKVRViewNames(uint64_t, KChar* Names, int32_t* Length) {
  return Answer("names", "views", Names, Length);
}
KVR_EXPORT bool GetKVRFunctionNames(uint64_t, KChar* Names, int32_t* Length) {
  return Answer("names", "functions", Names, Length);
}
KVR_EXPORT bool GetKVRProcedureNames(uint64_t, KChar* Names, int32_t* Length) {
  return Answer("names", "procedures", Names, Length);
}

KVR_EXPORT bool GetKVRCreateTableStatement(uint64_t, const KChar* Name, KChar* Statement, int32_t* Length) {
  return Answer("create", "create " + Str(Name), Statement, Length);
}
KVR_EXPORT bool GetKVRCreateViewStatement(uint64_t, const KChar* Name, KChar* Statement, int32_t* Length) {
  return Answer("create", "create " + Str(Name), Statement, Length);
}
KVR_EXPORT bool GetKVRCreateFunctionStatement(uint64_t, const KChar* Name, KChar* Statement, int32_t* Length) {
  return Answer("create", "create " + Str(Name), Statement, Length);
}
KVR_EXPORT bool GetKVRCreateProcedureStatement(uint64_t, const KChar* Name, KChar* Statement, int32_t* Length) {
  return Answer("create", "create " + Str(Name), Statement, Length);
}

KVR_EXPORT bool GetKVRCreateObjectStatement(uint64_t, const KChar* ObjectName, const KChar*, bool PostCreate,
                                            KChar* Statement, int32_t* Length) {
  return Answer(PostCreate ? "post" : "create", (PostCreate ? "post " : "create ") + Str(ObjectName), Statement,
                Length);
}

KVR_EXPORT bool GetKVRIndexNames(uint64_t, const KChar* TableName, KChar* Names, int32_t* Length) {
  return Answer("names", "indexes " + Str(TableName), Names, Length);
}
KVR_EXPORT bool GetKVRTriggerNames(uint64_t, const KChar* TableName, KChar* Names, int32_t* Length) {
  return Answer("names", "triggers " + Str(TableName), Names, Length);
}
KVR_EXPORT bool GetKVRCreateIndexStatement(uint64_t, const KChar* TableName, const KChar* IndexName, KChar* Statement,
                                           int32_t* Length) {
  return Answer("create", "index " + Str(TableName) + "." + Str(IndexName), Statement, Length);
}
KVR_EXPORT bool GetKVRCreateTriggerStatement(uint64_t, const KChar* TableName, const KChar* TriggerName,
                                             KChar* Statement, int32_t* Length) {
  return Answer("create", "trigger " + Str(TableName) + "." + Str(TriggerName), Statement, Length);
}

KVR_EXPORT bool GetKVRRowsToInsert(uint64_t, const KChar* TableName, int32_t* RowsToInsert) {
  Log("rows " + Str(TableName));
  const std::string Rows = Text("rows " + Str(TableName));
  *RowsToInsert = Rows.empty() ? 0 : std::stoi(Rows);
  State().NextRow[Str(TableName)] = 0;
  return true;
}

// Row n of the table, counting from 1; empty once no text is set for it.
KVR_EXPORT bool GetKVRInsertStatement(uint64_t, const KChar* TableName, KChar* Statement, int32_t* Length) {
  int32_t& Next = State().NextRow[Str(TableName)];
  if (!Statement) ++Next;
  return Answer("insert", "insert " + Str(TableName) + " " + std::to_string(Next), Statement, Length);
}

KVR_EXPORT bool GetKVRInsertParameterStatement(uint64_t, const KChar* TableName, KChar* Statement, int32_t* Length) {
  return Answer("insert", "insertparams " + Str(TableName), Statement, Length);
}

#ifndef KVR_TEST_MIGRATOR_TABLES
KVR_EXPORT bool GetKVRInsertParameters(uint64_t, const KChar* TableName, void* ParamData, int32_t* ParamDataSize) {
  int32_t& Next = State().NextRow[Str(TableName)];
  if (!ParamData) {
    ++Next;
    Log("row " + Str(TableName) + " " + std::to_string(Next));
  }
  return GiveBlock(State().Blocks["row " + Str(TableName) + " " + std::to_string(Next)], ParamData, ParamDataSize);
}
#endif
