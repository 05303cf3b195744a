// Inside the script interpreter: the token reader, declarations of registered routines, the compiled
// tree and the runner that walks it. Not for hosts (they use screngine.h). Main thread only.
//
// A compiled program is a tree: each node owns its operands (std::unique_ptr); links to routines and
// registrations are plain pointers, valid while the generations recorded in the program hold. Values
// of variables live in frames of a chunked slot stack (one frame per call, the script's globals at
// level 0); a routine nested at level L finds its enclosing frames through the display.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/script/screngine.h"

namespace kvr::scriptimpl {

// ---- Tokens ----
enum TTokenKind : uint8_t {
  tkEnd,
  tkIdent,
  tkInteger,
  tkFloat,
  tkString,
  tkSymbol,  // Text holds the symbol: := + - * / = <> < > <= >= ( ) [ ] , ; : . .. ^ @
  tkError    // Text holds the message
};

struct TToken {
  TTokenKind Kind = tkEnd;
  std::u16string Text;  // identifier as written, symbol, string value or error message
  std::u16string Lower; // identifier in lower case (keywords compare against it)
  int64_t IntValue = 0;
  double FloatValue = 0;
  int32_t Line = 1;
  int32_t Column = 1;
};

// Reads tokens from a text; comments { }, (* *) and // are skipped.
class TScriptLexer {
 public:
  explicit TScriptLexer(std::u16string_view Text) : FText(Text) {}
  TToken Next();

 private:
  char16_t Peek(size_t Ahead = 0) const { return FPos + Ahead < FText.size() ? FText[FPos + Ahead] : 0; }
  void Advance();
  bool SkipBlanksAndComments(TToken& Error);

  std::u16string_view FText;
  size_t FPos = 0;
  int32_t FLine = 1;
  int32_t FColumn = 1;
};

std::u16string LowerAscii(std::u16string_view Text);
bool SameName(std::u16string_view A, std::u16string_view B);

// ---- Types ----
enum TTypeKind : uint8_t { tyVariant, tyInteger, tyFloat, tyDateTime, tyString, tyBoolean, tyObject };

struct TTypeRef {
  TTypeKind Kind = tyVariant;
  std::u16string ClassName;  // for tyObject
};

// The type a type name stands for without looking at classes: tyObject with the name for any name that
// is not a basic type.
TTypeRef BasicTypeFromName(std::u16string_view Name);
std::u16string TypeName(const TTypeRef& Type);
// Converts V in place to Type (objects: must be an object or nil). Raises EScriptError.
void ConvertTo(TScriptValue& V, TTypeKind Type, const TScriptClass* Class);

struct TParamDecl {
  std::u16string Name;
  TTypeRef Type;
  bool IsVar = false;  // var or out
  bool HasDefault = false;
  TScriptValue Default;
};

// A routine's heading: "procedure Name(A: T; var B: T = default)" or "function Name(...): T".
struct TRoutineDecl {
  std::u16string Name;
  std::vector<TParamDecl> Params;
  bool IsFunction = false;
  TTypeRef Result;
  int32_t RequiredCount() const;
};

// Reads a declaration text as AddMethod takes it; raises EScriptDeclarationError.
TRoutineDecl ParseRoutineDecl(std::u16string_view Text);

}  // namespace kvr::scriptimpl

namespace kvr {

struct TScriptClass::TMember {
  std::u16string Name;
  bool IsMethod = false;
  TScriptGetter Getter;
  TScriptSetter Setter;
  scriptimpl::TRoutineDecl Decl;
  TScriptMethodEvent Callback;
};

struct TScriptUnit::TEntry {
  enum TKind : uint8_t { ekObject, ekRoutine, ekVariable };
  TKind Kind = ekObject;
  std::u16string Name;
  TScriptUnit* Owner = nullptr;
  // ekObject
  TObject* Object = nullptr;
  std::u16string ClassName;
  // ekRoutine
  scriptimpl::TRoutineDecl Decl;
  TScriptMethodEvent Callback;
  // ekVariable
  TScriptValue Value;
};

}  // namespace kvr

namespace kvr::scriptimpl {

// The unit under every parent chain: the standard routines and classes.
TScriptUnit& StandardUnit();
void RegisterStandardRoutines(TScriptUnit& Unit);
void RegisterDataClasses(TScriptUnit& Unit);
// The script class for Object: by Object->ClassName() from Unit, else the nearest standard class.
const TScriptClass* ClassOfObject(const TScriptUnit& Unit, TObject* Object, std::u16string_view ClassName);
// Message of any exception for a run-time error.
std::u16string ExceptionText(const std::exception& E);
// Keeps a replaced or cleared registration alive while any engine runs (a running tree may point at
// it); freed when the last run ends.
void RetireRegistration(std::shared_ptr<void> Old);
void RunStarted();
void RunEnded();
// Hands Message to the installed message handler (nothing when none).
void ShowScriptMessage(const std::u16string& Message);

class TRunner;

// ---- Tree ----
enum TFlow : uint8_t { flNormal, flBreak, flContinue, flExit };

struct TNode {
  int32_t Line = 0;
  int32_t Column = 0;
  int32_t Depth = 1;  // height of the subtree, bounded by the compiler
  virtual ~TNode() = default;
};

struct TExpr : TNode {
  TTypeKind Type = tyVariant;
  const TScriptClass* Class = nullptr;  // the static class of an object expression, when known
  virtual void Eval(TRunner& R, TScriptValue& Out) const = 0;
  // Lvalues: the storage of a variable (nullptr for a property); assigning through Assign.
  virtual bool IsLValue() const { return false; }
  virtual bool IsVariable() const { return false; }
  virtual TScriptValue* Ref(TRunner& R) const {
    (void)R;
    return nullptr;
  }
  virtual void Assign(TRunner& R, TScriptValue& Value) const;
};

struct TStmt : TNode {
  bool Silent = false;  // a block: no per-line event of its own
  virtual TFlow Exec(TRunner& R) const = 0;
};

using TExprPtr = std::unique_ptr<TExpr>;
using TStmtPtr = std::unique_ptr<TStmt>;

struct TVarInfo {
  std::u16string Name;
  TTypeRef Type;
  const TScriptClass* Class = nullptr;
  int32_t Slot = 0;
  bool IsRef = false;  // a var parameter: the slot points to the caller's storage
};

// A routine the script declares.
struct TScriptRoutine {
  TRoutineDecl Decl;
  int32_t Level = 1;      // 1 for routines at the top of the script
  int32_t SlotCount = 0;  // parameters, result, locals
  int32_t ResultSlot = -1;
  std::vector<TVarInfo> ParamVars;
  std::vector<TVarInfo> Vars;  // every slot: parameters, result, locals
  const TScriptClass* ResultClass = nullptr;
  TStmtPtr Body;          // nullptr while only declared (forward)
  int32_t Line = 0;
};

struct TProgram {
  std::vector<std::unique_ptr<TScriptRoutine>> Routines;
  std::vector<TVarInfo> Globals;
  int32_t GlobalSlots = 0;
  std::vector<TStmtPtr> Main;
  std::u16string Source;
  std::vector<std::pair<const TScriptUnit*, uint64_t>> Units;
};

// Compiles Source against Engine's unit chain; on failure answers nullptr and fills the message and
// 1-based position.
std::unique_ptr<TProgram> CompileProgram(std::u16string Source, TScriptUnit& Unit, std::u16string& ErrorMsg,
                                         int32_t& ErrorLine, int32_t& ErrorColumn);

struct TSlot {
  TScriptValue Value;
  TScriptValue* Ref = nullptr;
};

// LIFO storage in chunks that never move, so a frame is contiguous and pointers into it stay valid.
template <class T>
class TChunkStack {
 public:
  struct TMark {
    size_t Chunk = 0;
    size_t Used = 0;
  };
  TMark Mark() const;
  T* Allocate(size_t Count);
  // Frees what was allocated after Mark, resetting the released items.
  void Release(TMark M);

 private:
  struct TChunk {
    std::unique_ptr<T[]> Items;
    size_t Size = 0;
    size_t Used = 0;
  };
  std::vector<TChunk> FChunks;
  size_t FChunk = 0;
};

class TRunner {
 public:
  explicit TRunner(TScriptEngine& Engine) : FEngine(Engine) {}

  void Run(const TProgram& Program);
  // Calls Routine of Program; the globals are those of the last run (initial values when none).
  TScriptValue Call(const TProgram& Program, const TScriptRoutine& Routine, std::vector<TScriptValue>& Args);
  // The global of that slot after a run of Program, nullptr when Program did not run last.
  const TScriptValue* Global(const TProgram& Program, int32_t Slot) const;
  // Forgets Program (before it is freed).
  void Forget(const TProgram& Program);

  // Before each statement: terminate flag, per-line event, stack room.
  void Step(const TStmt& S);
  TFlow ExecGuarded(const TStmt& S);
  TSlot* Frame(int32_t Level) const { return FDisplay[static_cast<size_t>(Level)]; }
  void CallScript(const TScriptRoutine& Routine, const std::vector<TExprPtr>& Args, TScriptValue& Out);
  void CallHost(const TRoutineDecl& Decl, const TScriptMethodEvent& Callback, TObject* Instance,
                const TScriptClass* Class, const std::vector<TExprPtr>& Args, TScriptValue& Out);
  TScriptEngine& Engine() { return FEngine; }
  const TScriptUnit& Unit() { return FEngine.Unit(); }
  [[noreturn]] void Fail(std::u16string Reason) const;
  // Rethrows the error being handled as a run-time error at N (one that already has a position, and a
  // silent abort, pass unchanged). Call only inside a catch block.
  [[noreturn]] void FailAt(const TNode& N) const;
  bool HaveProgram() const { return FProgram != nullptr; }
  const TProgram* Program() const { return FProgram; }

  static constexpr int32_t MaxLevels = 32;

 private:
  void PrepareGlobals(const TProgram& Program);
  void CheckStack() const;
  friend struct TTryStmt;
  friend struct TRaiseStmt;

  TScriptEngine& FEngine;
  const TProgram* FProgram = nullptr;
  TChunkStack<TSlot> FSlots;
  TChunkStack<TScriptValue> FArgs;
  TChunkStack<TScriptValue*> FRefs;
  std::vector<TSlot> FGlobals;
  TSlot* FDisplay[MaxLevels] = {};
  int32_t FDepth = 0;
  const char* FStackLimit = nullptr;
  std::vector<std::exception_ptr> FHandling;  // errors being handled by except blocks, innermost last
};

}  // namespace kvr::scriptimpl
