// Inside the script interpreter: the node kinds of the compiled tree. Each evaluates or executes itself
// against a runner; see scrtree.h for ownership.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/script/scrtree.h"

namespace kvr::scriptimpl {

struct TConstExpr : TExpr {
  TScriptValue Value;
  void Eval(TRunner& R, TScriptValue& Out) const override;
};

// A variable of a frame: a parameter, a local, the result or a global of the script (level 0).
struct TVarExpr : TExpr {
  int32_t Level = 0;
  int32_t Slot = 0;
  bool IsRefSlot = false;
  TTypeKind DeclType = tyVariant;
  const TScriptClass* DeclClass = nullptr;
  void Eval(TRunner& R, TScriptValue& Out) const override;
  bool IsLValue() const override { return true; }
  bool IsVariable() const override { return true; }
  TScriptValue* Ref(TRunner& R) const override;
  void Assign(TRunner& R, TScriptValue& Value) const override;
};

// A variable registered in a unit.
struct TUnitVarExpr : TExpr {
  TScriptUnit::TEntry* Entry = nullptr;
  void Eval(TRunner& R, TScriptValue& Out) const override;
  bool IsLValue() const override { return true; }
  bool IsVariable() const override { return true; }
  TScriptValue* Ref(TRunner& R) const override;
  void Assign(TRunner& R, TScriptValue& Value) const override;
};

enum TOperator : uint8_t {
  opNeg, opPlus, opNot,
  opAdd, opSub, opMul, opDivide, opIntDiv, opMod, opAnd, opOr, opXor, opShl, opShr,
  opEq, opNe, opLt, opLe, opGt, opGe
};

struct TUnaryExpr : TExpr {
  TOperator Op = opNeg;
  TExprPtr Operand;
  void Eval(TRunner& R, TScriptValue& Out) const override;
};

struct TBinaryExpr : TExpr {
  TOperator Op = opAdd;
  TExprPtr Left;
  TExprPtr Right;
  void Eval(TRunner& R, TScriptValue& Out) const override;
};

struct TScriptCallExpr : TExpr {
  const TScriptRoutine* Routine = nullptr;
  std::vector<TExprPtr> Args;
  void Eval(TRunner& R, TScriptValue& Out) const override;
};

// A routine of a unit (Instance empty) or a method of a bound class.
struct THostCallExpr : TExpr {
  const TRoutineDecl* Decl = nullptr;
  const TScriptMethodEvent* Callback = nullptr;
  const TScriptClass* Owner = nullptr;  // the class of a method
  TExprPtr Instance;
  std::vector<TExprPtr> Args;
  void Eval(TRunner& R, TScriptValue& Out) const override;
};

struct TPropExpr : TExpr {
  TExprPtr Instance;
  const TScriptClass::TMember* Member = nullptr;
  void Eval(TRunner& R, TScriptValue& Out) const override;
  bool IsLValue() const override { return true; }
  void Assign(TRunner& R, TScriptValue& Value) const override;
};

// A member of an object whose class is known only at run time (a variant).
struct TDynMemberExpr : TExpr {
  TExprPtr Instance;
  std::u16string Name;
  std::vector<TExprPtr> Args;
  bool HasArgs = false;
  void Eval(TRunner& R, TScriptValue& Out) const override;
  bool IsLValue() const override { return !HasArgs; }
  void Assign(TRunner& R, TScriptValue& Value) const override;
};

// S[I]: the I-th character (1-based) of a text.
struct TIndexExpr : TExpr {
  TExprPtr Base;
  TExprPtr Index;
  void Eval(TRunner& R, TScriptValue& Out) const override;
};

// ---- Statements ----

struct TBlockStmt : TStmt {
  std::vector<TStmtPtr> Body;
  TFlow Exec(TRunner& R) const override;
};

struct TEmptyStmt : TStmt {
  TFlow Exec(TRunner&) const override { return flNormal; }
};

struct TAssignStmt : TStmt {
  TExprPtr Target;
  TExprPtr Value;
  TFlow Exec(TRunner& R) const override;
};

struct TCallStmt : TStmt {
  TExprPtr Call;
  TFlow Exec(TRunner& R) const override;
};

struct TIfStmt : TStmt {
  TExprPtr Condition;
  TStmtPtr Then;
  TStmtPtr Else;
  TFlow Exec(TRunner& R) const override;
};

struct TWhileStmt : TStmt {
  TExprPtr Condition;
  TStmtPtr Body;
  TFlow Exec(TRunner& R) const override;
};

struct TRepeatStmt : TStmt {
  std::vector<TStmtPtr> Body;
  TExprPtr Condition;
  TFlow Exec(TRunner& R) const override;
};

struct TForStmt : TStmt {
  TExprPtr Variable;
  TExprPtr From;
  TExprPtr To;
  bool Down = false;
  TStmtPtr Body;
  TFlow Exec(TRunner& R) const override;
};

struct TCaseBranch {
  std::vector<std::pair<TScriptValue, TScriptValue>> Ranges;  // inclusive; a single value twice
  TStmtPtr Body;
};

struct TCaseStmt : TStmt {
  TExprPtr Selector;
  std::vector<TCaseBranch> Branches;
  std::vector<TStmtPtr> Else;
  bool HasElse = false;
  TFlow Exec(TRunner& R) const override;
};

struct TFlowStmt : TStmt {
  TFlow Flow = flExit;
  TFlow Exec(TRunner&) const override { return Flow; }
};

struct TTryStmt : TStmt {
  std::vector<TStmtPtr> Body;
  std::vector<TStmtPtr> Handler;  // finally part, except part, or the else of "on E: Exception do"
  bool IsFinally = false;
  // "except on E: Exception do OnBody": E is the slot OnSlot of frame OnLevel (OnSlot -1: no name).
  TStmtPtr OnBody;
  int32_t OnLevel = 0;
  int32_t OnSlot = -1;
  TFlow Exec(TRunner& R) const override;
};

// The error an except block handles, as the script's Exception object sees it.
class TScriptErrorObject : public TObject {
 public:
  explicit TScriptErrorObject(std::u16string Message) : FMessage(std::move(Message)) {}
  std::u16string ClassName() const override { return u"Exception"; }
  const std::u16string& Message() const { return FMessage; }

 private:
  std::u16string FMessage;
};

struct TRaiseStmt : TStmt {
  TExprPtr Message;  // nullptr: raise the error being handled again
  TFlow Exec(TRunner& R) const override;
};

// L := L <Op> R, and V := <Op> V, as the running tree computes them; raise EScriptError.
void ApplyBinary(TOperator Op, TScriptValue& L, const TScriptValue& R);
void ApplyUnary(TOperator Op, TScriptValue& V);

// Compares two values as the script's = < > do: numbers by number, texts by code unit, Booleans
// False < True; Null equals only Null. Answers <0, 0, >0, or 2 for "unordered" (Null against a value).
int CompareValues(const TScriptValue& A, const TScriptValue& B);

}  // namespace kvr::scriptimpl
