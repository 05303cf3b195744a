// A module library for the tests: every kind of the contract over a small scripted state. Texts are
// 8-bit, or UTF-16 with KVR_TEST_MODULE_UNICODE; KVR_TEST_MODULE_PARTIAL leaves out the character-set
// answer, GetKVROutputText, GetKVRObjectNames and GetKVRInsertParameters (a table migrator that
// delivers INSERT texts). Tests steer it through the TestModule* exports: texts by key, entries that
// fail, and a log of every call.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/catalog/kvrmodulelib.h"

// C linkage keeps the plain function name, by which a loader can look the entry up. Default
// visibility exports it even when the library is built with hidden symbols.
#define KVR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

#ifdef KVR_TEST_MODULE_UNICODE
using KChar = char16_t;
// The one character set ValidateKVRModuleCharacterSet accepts; it has to match KChar, as all texts
// cross the boundary in that type.
constexpr int32_t ModuleCharSet = 1;
#else
using KChar = char;
constexpr int32_t ModuleCharSet = 0;
#endif
using KString = std::basic_string<KChar>;

// Everything the library remembers between calls. The steering exports write the script into it,
// the contract entries read that and leave their traces. Resetting replaces the whole object, so a
// new field is reset along with the others if it has an initializer or constructor.
struct TState {
  // Holds both answers, such as "tables", and switches, such as "fail" or "open".
  std::map<std::string, std::string> Texts;
  // Binary data by key: "output", "params" and "row" are handed to the engine, "input" and "set"
  // keep what the engine passed in.
  std::map<std::string, std::vector<uint8_t>> Blocks;
  std::string Log;
  // The entry that failed last, from which GetKVRModuleErrorMsg builds its message. Later
  // successes do not clear it.
  std::string LastFailure;
  // Starts above 0, so that a real handle differs from the one a "zero" open leaves behind.
  uint64_t NextHandle = 100;
  int32_t OpenHandles = 0;
  uint64_t Instance = 0;
  TKVRModuleCallback Callback = nullptr;
  std::vector<uint8_t> Output;
  // Carries the result of CallKVRTextFilter to GetKVROutputText, which may be called twice for it.
  KString OutputText;
  // Rows handed out per table by GetKVRInsertStatement.
  std::map<std::string, int32_t> InsertRows;
};

// Built at the first call, so an entry can run without any setup call before it.
TState& State() {
  static TState S;
  return S;
}

// 8-bit texts of the tests are ASCII: widened and narrowed byte by byte.
KString Widen(const std::string& Text) { return KString(Text.begin(), Text.end()); }
// A negative Length means that the text ends at its first zero character; otherwise exactly Length
// characters are taken, zeros included. Null gives an empty text.
std::string Narrow(const KChar* Text, int32_t Length = -1) {
  std::string Result;
  if (!Text) return Result;
  for (int32_t I = 0; Length < 0 ? Text[I] != 0 : I < Length; ++I) Result += static_cast<char>(Text[I]);
  return Result;
}

// Looks up without inserting. A key that was never set and one set to an empty text read the same.
std::string Text(const std::string& Key) {
  auto It = State().Texts.find(Key);
  return It == State().Texts.end() ? std::string() : It->second;
}

// The tests name the entries that fail under "fail", separated by commas.
bool Failing(const std::string& Entry) { return ("," + Text("fail") + ",").find("," + Entry + ",") != std::string::npos; }

// Logs the call; false when the tests made Entry fail.
bool Enter(const std::string& Entry, const std::string& Args = {}) {
  // Logged before the failure is decided, so failed calls show up as well, for example
  // "CloseKVRModule(100)". Entry names under "fail" must match in full and without blanks around
  // the commas.
  State().Log += Entry + "(" + Args + ")\n";
  if (Failing(Entry)) {
    State().LastFailure = Entry;
    return false;
  }
  return true;
}

// The two-call text protocol: the length first, then the text into a buffer of that length.
bool GiveText(const KString& Value, KChar* Buffer, int32_t* Length) {
  // Without a place for the length neither step of the protocol can work.
  if (!Length) return false;
  if (!Buffer) {
    *Length = static_cast<int32_t>(Value.size());
    return true;
  }
  // A buffer that is too small gets nothing at all, not a shortened text, and Length stays as the
  // caller set it.
  if (*Length < static_cast<int32_t>(Value.size())) return false;
  // Length counts characters while memcpy counts bytes: 5 characters are 10 bytes in the UTF-16
  // build. No terminating zero is written, so the caller has to rely on the length.
  std::memcpy(Buffer, Value.data(), Value.size() * sizeof(KChar));
  return true;
}

// The same two steps as GiveText, with sizes in bytes.
bool GiveBlock(const std::vector<uint8_t>& Value, void* Data, int32_t* Size) {
  if (!Size) return false;
  if (!Data) {
    *Size = static_cast<int32_t>(Value.size());
    return true;
  }
  if (*Size < static_cast<int32_t>(Value.size())) return false;
  // An empty vector may have a null data pointer, which memcpy does not accept even for 0 bytes.
  if (!Value.empty()) std::memcpy(Data, Value.data(), Value.size());
  return true;
}

// Handles appear in the log as decimal numbers, so tests can tell which one a call was made with.
std::string Handle(uint64_t ModuleHandle) { return std::to_string(ModuleHandle); }

}  // namespace

// ---- Steering ----

KVR_EXPORT void TestModuleReset() { State() = TState(); }
KVR_EXPORT void TestModuleSet(const char* Key, const char* Value) { State().Texts[Key] = Value; }
// The bytes are copied and replace the former block, so the caller may release Data afterwards.
KVR_EXPORT void TestModuleSetBlock(const char* Key, const void* Data, int32_t Size) {
  const auto* Bytes = static_cast<const uint8_t*>(Data);
  State().Blocks[Key].assign(Bytes, Bytes + Size);
}
// The block's size; its bytes into Data when Size holds them.
KVR_EXPORT int32_t TestModuleGetBlock(const char* Key, void* Data, int32_t Size) {
  // An unknown key creates an empty block and so answers 0. When the buffer is too small, Data is
  // left untouched and the size needed is still returned.
  const std::vector<uint8_t>& Block = State().Blocks[Key];
  if (Data && Size >= static_cast<int32_t>(Block.size()) && !Block.empty()) std::memcpy(Data, Block.data(), Block.size());
  return static_cast<int32_t>(Block.size());
}
// The pointer leads into the log itself: the next logged call or a reset can invalidate it, so a
// caller that needs the text longer has to copy it.
KVR_EXPORT const char* TestModuleLog() { return State().Log.c_str(); }
// Opens minus closes; 0 once every handle given out has been closed.
KVR_EXPORT int32_t TestModuleOpenHandles() { return State().OpenHandles; }
// Calls the engine back as a library would, with the Instance it was given (or Instance when not 0).
KVR_EXPORT bool TestModuleCallback(uint64_t Instance, int32_t ID, uint64_t Data, int32_t* DataSize) {
  // False also when the engine has not registered a callback yet, or was made to fail doing so.
  if (!State().Callback) return false;
  return State().Callback(Instance ? Instance : State().Instance, ID, Data, DataSize);
}

// ---- The contract ----

KVR_EXPORT bool ValidateKVRModule(int32_t TypeOfModule) {
  // Without "kinds" the library passes for all four kinds. Set to "200", it accepts 200 and
  // refuses 100. The question is not logged.
  const std::string Kinds = Text("kinds").empty() ? "100,200,300,400" : Text("kinds");
  return Kinds.find(std::to_string(TypeOfModule)) != std::string::npos;
}

#ifndef KVR_TEST_MODULE_PARTIAL
KVR_EXPORT bool ValidateKVRModuleCharacterSet(int32_t CharacterSet) { return CharacterSet == ModuleCharSet; }
#endif

KVR_EXPORT bool SetKVRModuleCallbackFunction(uint64_t Instance, TKVRModuleCallback ModuleCallback) {
  // When made to fail, the entry keeps the former instance and callback.
  if (!Enter("SetKVRModuleCallbackFunction")) return false;
  State().Instance = Instance;
  State().Callback = ModuleCallback;
  return true;
}

KVR_EXPORT bool OpenKVRModule(uint64_t* ModuleHandle) {
  if (!Enter("OpenKVRModule")) return false;
  // Reports success without writing a handle or counting one, so the caller keeps the value it put
  // there.
  if (Text("open") == "zero") return true;
  *ModuleHandle = State().NextHandle++;
  ++State().OpenHandles;
  return true;
}

KVR_EXPORT bool CloseKVRModule(uint64_t ModuleHandle) {
  // Counted before Enter, so a close that the tests made fail still counts as closed.
  --State().OpenHandles;
  return Enter("CloseKVRModule", Handle(ModuleHandle));
}

KVR_EXPORT bool GetKVRModuleErrorMsg(uint64_t ModuleHandle, KChar* ErrorMsg, int32_t* ErrorMsgLength) {
  (void)ModuleHandle;
  // Asks Failing instead of Enter: fetching the message is not logged, and its own failure does
  // not overwrite LastFailure, the name the message is about.
  if (Failing("GetKVRModuleErrorMsg")) return false;
  return GiveText(Widen(State().LastFailure + " failed"), ErrorMsg, ErrorMsgLength);
}

KVR_EXPORT bool CallKVRRoutine(uint64_t ModuleHandle, const KChar* RoutineName, const void* ParamData,
                               int32_t ParamDataSize) {
  if (!Enter("CallKVRRoutine", Handle(ModuleHandle) + "," + Narrow(RoutineName) + "," + std::to_string(ParamDataSize)))
    return false;
  const auto* Bytes = static_cast<const uint8_t*>(ParamData);
  // With null ParamData the range is empty whatever size was passed, so "input" becomes an empty
  // block. Tests read it back through TestModuleGetBlock.
  State().Blocks["input"].assign(Bytes, Bytes + (Bytes ? ParamDataSize : 0));
  return true;
}

KVR_EXPORT bool GetKVROutputParams(uint64_t ModuleHandle, void* ParamData, int32_t* ParamDataSize) {
  // Logs the size call and the fill call alike, so one fetch in two steps leaves two lines.
  if (!Enter("GetKVROutputParams", Handle(ModuleHandle))) return false;
  return GiveBlock(State().Blocks["output"], ParamData, ParamDataSize);
}

// Keeps the text outside angle brackets, prefixed with the type name.
KVR_EXPORT bool CallKVRTextFilter(uint64_t ModuleHandle, const KChar* TypeName, const KChar* TextData,
                                  int32_t TextLength) {
  if (!Enter("CallKVRTextFilter", Handle(ModuleHandle) + "," + Narrow(TypeName) + "," + std::to_string(TextLength)))
    return false;
  KString Result = KString(TypeName, TypeName + std::char_traits<KChar>::length(TypeName));
  Result += KChar(':');
  bool InTag = false;
  for (int32_t I = 0; I < TextLength; ++I) {
    // The order of the three tests drops both brackets: "<" closes the output before it would be
    // added, ">" opens it again only after it was skipped. Type "HTML" with "<b>Hi</b>" gives
    // "HTML:Hi".
    if (TextData[I] == KChar('<')) InTag = true;
    if (!InTag) Result += TextData[I];
    if (TextData[I] == KChar('>')) InTag = false;
  }
  State().OutputText = Result;
  return true;
}

#ifndef KVR_TEST_MODULE_PARTIAL
KVR_EXPORT bool GetKVROutputText(uint64_t ModuleHandle, KChar* TextData, int32_t* TextLength) {
  if (!Enter("GetKVROutputText", Handle(ModuleHandle))) return false;
  return GiveText(State().OutputText, TextData, TextLength);
}
#endif

// Words are runs of characters other than blanks; search words are given upper-cased.
KVR_EXPORT bool CallKVRWordGenerator(uint64_t ModuleHandle, int32_t Collation, const KChar* TextData,
                                     int32_t TextLength, KChar* WordData, int32_t WordLength,
                                     int32_t* ResultWordLength, int32_t* Position, bool SearchWords) {
  if (!Enter("CallKVRWordGenerator", Handle(ModuleHandle) + "," + std::to_string(Collation) + "," +
                                         std::to_string(*Position) + "," + (SearchWords ? "S" : "I")))
    return false;
  int32_t I = *Position - 1;
  while (I < TextLength && TextData[I] == KChar(' ')) ++I;
  int32_t Length = 0;
  while (I < TextLength && TextData[I] != KChar(' ')) {
    // Characters beyond the buffer are counted but not written, so the reported length can exceed
    // WordLength and the caller has to check it.
    if (Length < WordLength) {
      KChar C = TextData[I];
      // Only the letters a to z are changed, by the ASCII distance of 32: 97 becomes 65.
      if (SearchWords && C >= KChar('a') && C <= KChar('z')) C = KChar(C - 32);
      WordData[Length] = C;
    }
    ++Length;
    ++I;
  }
  // A library that never moves on.
  if (Text("position") != "stuck") *Position = I + 1;
  // A library that reports more than the buffer holds.
  if (Text("wordlength") == "huge" && Length > 0) Length = 1 << 20;
  *ResultWordLength = Length;
  return true;
}

KVR_EXPORT bool GetKVRParams(uint64_t ModuleHandle, void* ParamData, int32_t* ParamDataSize) {
  // The argument tells the two steps apart in the log: "size" for the call without a buffer,
  // "fill" for the one with it.
  if (!Enter("GetKVRParams", ParamData ? "fill" : "size")) return false;
  (void)ModuleHandle;
  return GiveBlock(State().Blocks["params"], ParamData, ParamDataSize);
}

KVR_EXPORT bool SetKVRParams(uint64_t ModuleHandle, const void* ParamData, int32_t ParamDataSize) {
  (void)ModuleHandle;
  if (!Enter("SetKVRParams", std::to_string(ParamDataSize))) return false;
  const auto* Bytes = static_cast<const uint8_t*>(ParamData);
  // Kept under its own key, so setting parameters does not change what GetKVRParams answers from
  // "params".
  State().Blocks["set"].assign(Bytes, Bytes + (Bytes ? ParamDataSize : 0));
  return true;
}

// The names entries answer the text the tests set under their key; statements are made up from
// their arguments.
#define KVR_NAMES_ENTRY(Entry, Key)                                                        \
  KVR_EXPORT bool Entry(uint64_t ModuleHandle, KChar* Names, int32_t* Length) {            \
    (void)ModuleHandle;                                                                    \
    if (!Names && !Enter(#Entry)) return false;                                            \
    return GiveText(Widen(Text(Key)), Names, Length);                                      \
  }
// The key is the prefix with its blank plus the name. For table T the answer is "CREATE TABLE T",
// unless the tests set another text under exactly that key. An empty text there counts as not set,
// so an empty statement cannot be scripted.
#define KVR_STATEMENT_ENTRY(Entry, Prefix)                                                  \
  KVR_EXPORT bool Entry(uint64_t ModuleHandle, const KChar* Name, KChar* Statement, int32_t* Length) { \
    (void)ModuleHandle;                                                                    \
    if (!Statement && !Enter(#Entry, Narrow(Name))) return false;                          \
    return GiveText(Widen(Text(std::string(Prefix) + Narrow(Name)).empty()                 \
                              ? std::string(Prefix) + Narrow(Name)                         \
                              : Text(std::string(Prefix) + Narrow(Name))),                 \
                    Statement, Length);                                                    \
  }

#ifndef KVR_TEST_MODULE_PARTIAL
// The names entries call Enter only without a buffer: a fetch in two steps leaves one log line,
// and a scripted failure hits the size call.
KVR_NAMES_ENTRY(GetKVRObjectNames, "objects")
#endif
KVR_NAMES_ENTRY(GetKVRTableNames, "tables")
KVR_NAMES_ENTRY(GetKVRViewNames, "views")
KVR_NAMES_ENTRY(GetKVRFunctionNames, "functions")
KVR_NAMES_ENTRY(GetKVRProcedureNames, "procedures")
KVR_STATEMENT_ENTRY(GetKVRCreateTableStatement, "CREATE TABLE ")
KVR_STATEMENT_ENTRY(GetKVRCreateViewStatement, "CREATE VIEW ")
KVR_STATEMENT_ENTRY(GetKVRCreateFunctionStatement, "CREATE FUNCTION ")
KVR_STATEMENT_ENTRY(GetKVRCreateProcedureStatement, "CREATE PROCEDURE ")
KVR_STATEMENT_ENTRY(GetKVRInsertParameterStatement, "INSERT PARAMS ")

KVR_EXPORT bool GetKVRIndexNames(uint64_t ModuleHandle, const KChar* TableName, KChar* Names, int32_t* Length) {
  (void)ModuleHandle;
  if (!Names && !Enter("GetKVRIndexNames", Narrow(TableName))) return false;
  // The key holds the table, such as "indexes T"; a table without one has an empty list and the
  // call still succeeds.
  return GiveText(Widen(Text("indexes " + Narrow(TableName))), Names, Length);
}

KVR_EXPORT bool GetKVRTriggerNames(uint64_t ModuleHandle, const KChar* TableName, KChar* Names, int32_t* Length) {
  (void)ModuleHandle;
  if (!Names && !Enter("GetKVRTriggerNames", Narrow(TableName))) return false;
  // As for indexes, with the key "triggers T".
  return GiveText(Widen(Text("triggers " + Narrow(TableName))), Names, Length);
}

KVR_EXPORT bool GetKVRCreateIndexStatement(uint64_t ModuleHandle, const KChar* TableName, const KChar* IndexName,
                                           KChar* Statement, int32_t* Length) {
  (void)ModuleHandle;
  const std::string Args = Narrow(TableName) + "," + Narrow(IndexName);
  if (!Statement && !Enter("GetKVRCreateIndexStatement", Args)) return false;
  // The answer repeats the arguments as they are logged, so "CREATE INDEX T,I" shows which names
  // arrived and in which order.
  return GiveText(Widen("CREATE INDEX " + Args), Statement, Length);
}

KVR_EXPORT bool GetKVRCreateTriggerStatement(uint64_t ModuleHandle, const KChar* TableName,
                                             const KChar* TriggerName, KChar* Statement, int32_t* Length) {
  (void)ModuleHandle;
  const std::string Args = Narrow(TableName) + "," + Narrow(TriggerName);
  if (!Statement && !Enter("GetKVRCreateTriggerStatement", Args)) return false;
  return GiveText(Widen("CREATE TRIGGER " + Args), Statement, Length);
}

// Post-create texts are empty unless the tests set "post <name>".
KVR_EXPORT bool GetKVRCreateObjectStatement(uint64_t ModuleHandle, const KChar* ObjectName, const KChar* ObjectType,
                                            bool PostCreate, KChar* Statement, int32_t* Length) {
  (void)ModuleHandle;
  const std::string Args = Narrow(ObjectName) + "," + Narrow(ObjectType) + "," + (PostCreate ? "post" : "create");
  // The last argument in the log, "post" or "create", separates the two passes over the same
  // object, as in "V,VIEW,create".
  if (!Statement && !Enter("GetKVRCreateObjectStatement", Args)) return false;
  const std::string Result =
      PostCreate ? Text("post " + Narrow(ObjectName)) : "CREATE " + Narrow(ObjectType) + " " + Narrow(ObjectName);
  return GiveText(Widen(Result), Statement, Length);
}

KVR_EXPORT bool GetKVRRowsToInsert(uint64_t ModuleHandle, const KChar* TableName, int32_t* RowsToInsert) {
  (void)ModuleHandle;
  if (!Enter("GetKVRRowsToInsert", Narrow(TableName))) return false;
  // A table without this key reports 0 rows. A text that is set must begin with a number,
  // otherwise std::stoi throws.
  const std::string Rows = Text("rows " + Narrow(TableName));
  *RowsToInsert = Rows.empty() ? 0 : std::stoi(Rows);
  return true;
}

// Row texts "INSERT <table> <n>" counting from 1; empty from the row "stop <table>" names.
KVR_EXPORT bool GetKVRInsertStatement(uint64_t ModuleHandle, const KChar* TableName, KChar* Statement,
                                      int32_t* Length) {
  (void)ModuleHandle;
  std::map<std::string, int32_t>& Next = State().InsertRows;
  const std::string Table = Narrow(TableName);
  // The size call moves to the next row and the fill call reuses its number, so both see the same
  // text. For table T the first size call gives length 10 and the fill call "INSERT T 1". A fill
  // call without a size call before it would repeat the former row.
  if (!Statement) {
    // A scripted failure returns before the counter moves, so no row number is lost.
    if (!Enter("GetKVRInsertStatement", Table)) return false;
    ++Next[Table];
  }
  const std::string Stop = Text("stop " + Table);
  // With "stop T" set to 3, rows 1 and 2 have texts and from the third on the text is empty, while
  // the call still succeeds. The counters run on until TestModuleReset.
  const bool Empty = !Stop.empty() && Next[Table] >= std::stoi(Stop);
  return GiveText(Empty ? KString() : Widen("INSERT " + Table + " " + std::to_string(Next[Table])), Statement, Length);
}

#ifndef KVR_TEST_MODULE_PARTIAL
KVR_EXPORT bool GetKVRInsertParameters(uint64_t ModuleHandle, const KChar* TableName, void* ParamData,
                                       int32_t* ParamDataSize) {
  (void)ModuleHandle;
  if (!ParamData && !Enter("GetKVRInsertParameters", Narrow(TableName))) return false;
  // Every row of every table gets the same block; only the log tells which table was asked for.
  return GiveBlock(State().Blocks["row"], ParamData, ParamDataSize);
}
#endif
