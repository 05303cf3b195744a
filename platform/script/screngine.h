// The script interpreter: Pascal-syntax scripts compiled once to a tree and run many times. Scripts
// reach only what a host registers in units (classes with their members, objects, routines) and the
// small standard library; there is no file, process or network access. A unit shared by every engine
// (GlobalUnit) is the usual parent of an engine's own unit.
//
// The language: an optional "program X;", var / const sections and procedures and functions (value,
// const and var parameters, Result or the function's name, Exit, nesting, forward), then a body:
// "begin ... end." or bare statements up to the end of the text. Statements: :=, calls, begin/end,
// if, for to/downto, while, repeat, case (lists and ranges), Break, Continue, try except / finally,
// raise. Values: Integer (64-bit, wrapping), Double, TDateTime (a Double), String, Boolean, Variant
// and objects of registered classes; operators + - * / div mod and or xor not shl shr = <> < <= > >=,
// and / or short-circuit on Booleans. Names ignore ASCII case; comments { }, (* *), //; strings '...'
// with '' for a quote and #13 or #$0D characters.
//
// Main thread only, except TScriptEngine::Terminate, which any thread may call during a run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/rtlstrings.h"
#include "platform/script/scrvalue.h"

namespace kvr {

class TComponent;
class TScriptEngine;
class TScriptUnit;

namespace scriptimpl {
struct TProgram;
class TRunner;
}  // namespace scriptimpl

// One call of a registered routine or method. Params holds the arguments converted to the declared
// parameter types; a var parameter's new value is what the callback leaves in its slot.
struct TScriptCall {
  TObject* Instance = nullptr;          // nullptr for a routine of a unit
  const TScriptClass* Class = nullptr;  // the instance's class as the script knows it; nullptr for a routine
  std::u16string_view Name;             // the routine's name as declared
  std::span<TScriptValue> Params;
  TScriptEngine* Engine = nullptr;      // the engine that runs the call
};

// A routine's body on the host side; its result is the function's value (ignored for a procedure).
// An exception it raises becomes the script's run-time error at the call (an EAbort passes unchanged).
using TScriptMethodEvent = std::function<TScriptValue(TScriptCall& Call)>;
using TScriptGetter = std::function<TScriptValue(TObject* Instance)>;
using TScriptSetter = std::function<void(TObject* Instance, const TScriptValue& Value)>;

// Raised when a declaration text of AddMethod does not read, or a registration is refused.
class EScriptDeclarationError : public EScriptError {
 public:
  explicit EScriptDeclarationError(std::u16string Message) : EScriptError(std::move(Message)) {}
};

// A run-time error of a script: Message() is "<reason> at line <L>, column <C>" (with " in unit <U>"
// for a unit with a name); Reason() is the reason alone.
class EScriptRuntimeError : public EScriptError {
 public:
  EScriptRuntimeError(std::u16string Reason, std::u16string UnitName, int32_t Line, int32_t Column);
  const std::u16string& Reason() const { return FReason; }
  const std::u16string& UnitName() const { return FUnitName; }
  int32_t Line() const { return FLine; }
  int32_t Column() const { return FColumn; }

 private:
  std::u16string FReason;
  std::u16string FUnitName;
  int32_t FLine;
  int32_t FColumn;
};

// A run stopped by Terminate: a silent abort ("Script terminated at line <L>").
class EScriptTerminated : public EAbort {
 public:
  explicit EScriptTerminated(int32_t Line);
  int32_t Line() const { return FLine; }

 private:
  int32_t FLine;
};

// A class as scripts see it: a name, an ancestor whose members it inherits, and bound members. A
// member name is found ignoring ASCII case, first in the class, then up its ancestors.
class TScriptClass {
 public:
  TScriptClass(std::u16string Name, const TScriptClass* Ancestor);
  ~TScriptClass();
  TScriptClass(const TScriptClass&) = delete;
  TScriptClass& operator=(const TScriptClass&) = delete;

  const std::u16string& Name() const { return FName; }
  const TScriptClass* Ancestor() const { return FAncestor; }
  // True when this class is Other or descends from it.
  bool InheritsFrom(const TScriptClass* Other) const;

  // A property; without Setter it is read-only (assigning it is a compile error). A later property or
  // method of the same name replaces the earlier one.
  void AddProperty(std::u16string_view Name, TScriptGetter Getter, TScriptSetter Setter = {});
  // A method from a declaration such as "function FieldByName(const FieldName: string): TField" or
  // "procedure Next"; raises EScriptDeclarationError when the text does not read.
  void AddMethod(std::u16string_view Declaration, TScriptMethodEvent Callback);

  struct TMember;
  // The member of that name here or in an ancestor, nullptr when none.
  const TMember* FindMember(std::u16string_view Name) const;

 private:
  friend class TScriptUnit;
  std::u16string FName;
  const TScriptClass* FAncestor;
  std::vector<std::unique_ptr<TMember>> FMembers;
};

// A scope of registrations. The global unit's parent is the standard library; an engine's own unit
// has a parent the host sets (normally the global unit). Names are found ignoring ASCII case, first in
// the unit, then in its parents.
class TScriptUnit {
 public:
  explicit TScriptUnit(std::u16string Name = {});
  TScriptUnit(const TScriptUnit&) = delete;
  TScriptUnit& operator=(const TScriptUnit&) = delete;
  ~TScriptUnit();

  const std::u16string& Name() const { return FName; }
  // The name errors report as their unit (an engine's unit has none unless set).
  void SetName(std::u16string Value) { FName = std::move(Value); }
  TScriptUnit* Parent() const { return FParent; }
  // The unit searched after this one; nullptr: the standard library only.
  void SetParent(TScriptUnit* Value);

  // Drops every class, object, routine and variable registered here. The standard library stays.
  // An engine that compiled against the dropped entries must compile again before it runs.
  void Clear();
  // Registers (or answers the already registered) class ClassName whose ancestor is the class
  // AncestorName as found from this unit (the standard library has TObject, TPersistent, TComponent,
  // TDataModule, TDataSet, TField); an unknown ancestor raises EScriptDeclarationError. A name already
  // registered in this unit answers that class (its members stay), and so does a name equal to its
  // ancestor's (TDataSet under "TDataset" is the standard TDataSet).
  TScriptClass* AddClass(std::u16string_view ClassName, std::u16string_view AncestorName);
  // Publishes Object under Name. Its class is looked up when a script is compiled: ClassName when
  // given, else Object->ClassName(), else the nearest standard class the object is (a TField, a
  // TDataSet, a TComponent, a TObject). Object is not owned and must outlive the runs that use it.
  void AddObject(std::u16string_view Name, TObject* Object, std::u16string_view ClassName = {});
  // Publishes Form under its name and each of its components under theirs.
  void AddForm(TComponent* Form);
  // A routine from a declaration such as "function Confirm(const Msg: string): Boolean"; raises
  // EScriptDeclarationError when the text does not read.
  void AddMethod(std::u16string_view Declaration, TScriptMethodEvent Callback);
  // A variable scripts read and assign; its value lives in the unit (survives runs).
  void AddVariable(std::u16string_view Name, TScriptValue Value);
  // A variable's current value (empty when none of that name is registered here).
  TScriptValue Variable(std::u16string_view Name) const;
  void SetVariable(std::u16string_view Name, TScriptValue Value);

  const TScriptClass* FindClass(std::u16string_view Name) const;
  // Bumped by every change: a compiled program remembers the generations it was bound against.
  uint64_t Generation() const { return FGeneration; }

  struct TEntry;
  // The entry of Name here or in a parent (nullptr when none).
  const TEntry* FindEntry(std::u16string_view Name) const;
  TEntry* FindOwnEntry(std::u16string_view Name) const;

 private:
  void Put(std::unique_ptr<TEntry> Entry);

  std::u16string FName;
  TScriptUnit* FParent = nullptr;
  std::vector<std::unique_ptr<TEntry>> FEntries;
  std::vector<std::unique_ptr<TScriptClass>> FClasses;
  uint64_t FGeneration = 1;
};

// The unit shared by every engine.
TScriptUnit& GlobalUnit();

// The standard library, under every unit: the routines IntToStr, StrToInt, StrToIntDef, FloatToStr,
// StrToFloat, FormatFloat, Trim, TrimLeft, TrimRight, UpperCase, LowerCase (ASCII), Copy, Pos, Length,
// QuotedStr, Chr, Ord, BoolToStr, VarToStr, VarIsNull, Null, Assigned, Round (ties to even), Trunc,
// Frac, Abs, Inc, Dec, Now, Date, Time (by Clock()), DateToStr, TimeToStr, DateTimeToStr, StrToDate,
// FormatDateTime and ShowMessage; the classes TObject (ClassName), TPersistent, TComponent (Name,
// Tag, ComponentCount), TDataModule, Exception (Message), TField (FieldName, DisplayLabel, IsNull,
// AsString, Text, AsInteger, AsFloat, AsCurrency, AsDateTime, AsBoolean, Value, Clear) and TDataSet
// (Active, RecordCount, RecNo, FieldCount, Eof, Bof, IsEmpty, Modified, Open, Close, First, Last,
// Next, Prior, Edit, Insert, Append, Post, Cancel, Delete, Refresh, MoveBy, FieldByName, FindField,
// Fields(i) or Fields[i], Locate(KeyFields, KeyValue)). A host object that is a TDataSet or a TField
// gets these members without registering anything.

// How the standard library's ShowMessage reaches the user; the default shows nothing.
using TScriptMessageHandler = std::function<void(const std::u16string& Message)>;
// Installs Handler (empty: the default) and answers the one it replaces.
TScriptMessageHandler SetScriptMessageHandler(TScriptMessageHandler Handler);

// Called before each statement runs with the engine, its unit's name and the statement's line.
using TScriptRunLineEvent = std::function<void(TScriptEngine& Engine, const std::u16string& UnitName, int32_t Line)>;

// One script: its source lines, its own unit (parent: the global unit unless set otherwise), the
// compiled program and its last error.
class TScriptEngine {
 public:
  TScriptEngine();
  TScriptEngine(const TScriptEngine&) = delete;
  TScriptEngine& operator=(const TScriptEngine&) = delete;
  ~TScriptEngine();

  // The source; changing it drops the compiled program.
  TStringList& Lines() { return FLines; }
  std::u16string Source() const { return FLines.Text(); }
  void SetSource(std::u16string_view Text);

  // The engine's own registrations (searched before its parent).
  TScriptUnit& Unit() { return FUnit; }
  TScriptUnit* Parent() const { return FUnit.Parent(); }
  void SetParent(TScriptUnit* Value) { FUnit.SetParent(Value); }

  // Drops the compiled program, the last error and the source lines; registrations stay.
  void Clear();
  // Compiles the source. On failure answers false and sets ErrorMsg, ErrorUnit (the engine unit's
  // name), ErrorLine and ErrorColumn (1-based) and ErrorPos ("<line>:<column>"); on success they are
  // cleared.
  bool Compile();
  const std::u16string& ErrorMsg() const { return FErrorMsg; }
  const std::u16string& ErrorUnit() const { return FErrorUnit; }
  int32_t ErrorLine() const { return FErrorLine; }
  int32_t ErrorColumn() const { return FErrorColumn; }
  std::u16string ErrorPos() const;

  // Runs the compiled program (compiling first when there is none, or when a unit it was bound
  // against changed since). A compile failure raises EScriptError with the message and position; a
  // run-time error raises EScriptRuntimeError; Terminate ends the run with EScriptTerminated. A call
  // during a run of this engine starts nothing and answers false; otherwise answers true.
  bool Execute();
  bool Running() const { return FRunning; }
  // Asks the current run to stop at its next statement (any thread).
  void Terminate() { FTerminated.store(true); }

  // Calls the top-level routine Name of the script (compiling first as Execute does) with Args by
  // value; the globals are those of the last run, or their typed initial values when there was none.
  // Raises EScriptError when there is no such routine.
  TScriptValue CallFunction(std::u16string_view Name, std::vector<TScriptValue> Args = {});
  // A global variable of the compiled script after (or during) a run; empty when there is none.
  TScriptValue GetVariable(std::u16string_view Name) const;

  // Nested calls allowed (default 256); one more raises "Stack overflow".
  int32_t MaxCallDepth() const { return FMaxCallDepth; }
  void SetMaxCallDepth(int32_t Value) { FMaxCallDepth = Value; }

  TScriptRunLineEvent OnRunLine;

 private:
  friend class scriptimpl::TRunner;
  void DropProgram();
  bool ProgramCurrent() const;

  TStringList FLines;
  TScriptUnit FUnit;
  std::unique_ptr<scriptimpl::TProgram> FProgram;
  std::unique_ptr<scriptimpl::TRunner> FRunner;
  std::u16string FErrorMsg;
  std::u16string FErrorUnit;
  int32_t FErrorLine = 0;
  int32_t FErrorColumn = 0;
  int32_t FMaxCallDepth = 256;
  bool FRunning = false;
  std::atomic<bool> FTerminated{false};
};

}  // namespace kvr
