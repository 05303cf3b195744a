// Running the tree: the operators, the nodes and the runner's frames.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/rtlformat.h"
#include "platform/script/scrnodes.h"
#include "platform/script/scrtree.h"

namespace kvr::scriptimpl {

// ---- Chunk stack ----

template <class T>
T* TChunkStack<T>::Allocate(size_t Count) {
  // Each chunk owns its array on the heap, so inserting a chunk moves only the records and never
  // the items. Pointers handed out earlier, such as frames and var references, stay valid until
  // they are released.
  if (FChunks.empty()) FChunks.push_back({std::make_unique<T[]>(std::max<size_t>(1024, Count)), std::max<size_t>(1024, Count), 0});
  if (FChunks[FChunk].Used + Count > FChunks[FChunk].Size) {
    // Chunks after the current one hold nothing in use, so the next is reused when it is big
    // enough and otherwise a new one goes in before it. With 1000 of 1024 items used, a request
    // for 100 moves on and leaves 24 idle, because a block must be contiguous.
    if (FChunk + 1 == FChunks.size() || FChunks[FChunk + 1].Size < Count) {
      const size_t Size = std::max<size_t>(1024, Count);
      FChunks.insert(FChunks.begin() + static_cast<std::ptrdiff_t>(FChunk + 1), TChunk{std::make_unique<T[]>(Size), Size, 0});
    }
    ++FChunk;
  }
  TChunk& C = FChunks[FChunk];
  T* P = C.Items.get() + C.Used;
  C.Used += Count;
  return P;
}

template <class T>
void TChunkStack<T>::Release(TMark M) {
  if (FChunks.empty()) return;
  // Items are reset and not just uncounted, which lets go of what they held and makes Allocate
  // hand out default values again. The chunks themselves are kept for later calls.
  while (FChunk > M.Chunk) {
    TChunk& C = FChunks[FChunk];
    for (size_t I = 0; I < C.Used; ++I) C.Items[I] = T();
    C.Used = 0;
    --FChunk;
  }
  TChunk& C = FChunks[FChunk];
  for (size_t I = M.Used; I < C.Used; ++I) C.Items[I] = T();
  C.Used = M.Used;
}

template <class T>
typename TChunkStack<T>::TMark TChunkStack<T>::Mark() const {
  // A mark fits only last-in, first-out use: releasing it also drops everything allocated after
  // it. A mark from an empty stack is chunk 0 with nothing used.
  return {FChunk, FChunks.empty() ? 0 : FChunks[FChunk].Used};
}

// ---- Operators ----

namespace {

[[noreturn]] void OpFail(std::u16string Reason) { throw EScriptError(std::move(Reason)); }

// Signed overflow is undefined in C++, so these three compute as unsigned and convert back. The
// largest integer plus 1 becomes the smallest.
int64_t OpWrapAdd(int64_t A, int64_t B) { return static_cast<int64_t>(static_cast<uint64_t>(A) + static_cast<uint64_t>(B)); }
int64_t OpWrapSub(int64_t A, int64_t B) { return static_cast<int64_t>(static_cast<uint64_t>(A) - static_cast<uint64_t>(B)); }
int64_t OpWrapMul(int64_t A, int64_t B) { return static_cast<int64_t>(static_cast<uint64_t>(A) * static_cast<uint64_t>(B)); }

const char16_t* OpKindName(const TScriptValue& V) {
  switch (V.Kind()) {
    case svEmpty:
      return u"Empty";
    case svNull:
      return u"Null";
    case svInteger:
      return u"Integer";
    case svFloat:
      return u"Float";
    case svBoolean:
      return u"Boolean";
    case svString:
      return u"String";
    case svObject:
      return u"Object";
  }
  return u"Variant";
}

[[noreturn]] void OpIncompatible(const TScriptValue& A, const TScriptValue& B) {
  OpFail(u"Incompatible types: '" + std::u16string(OpKindName(A)) + u"' and '" + OpKindName(B) + u"'");
}

// A number from an operand: integers stay integers, texts that read as numbers become numbers.
void OpNumber(const TScriptValue& V, const TScriptValue& Other, TScriptValue& Out) {
  switch (V.Kind()) {
    case svInteger:
    case svFloat:
      Out = V;
      return;
    case svEmpty:
      Out = TScriptValue::FromInteger(0);
      return;
    case svString: {
      int64_t I;
      // Integers are tried first, so '7' * 2 stays the integer 14 while '7.5' * 2 is computed as a
      // float.
      if (TryStrToInt64(V.StringValue(), I)) {
        Out = TScriptValue::FromInteger(I);
        return;
      }
      double F;
      if (TryStrToFloat(V.StringValue(), F)) {
        Out = TScriptValue::FromFloat(F);
        return;
      }
      OpFail(u"Could not convert '" + V.StringValue() + u"' to a number");
    }
    // Null, booleans and objects land here. Other serves only to name the second type in the
    // message.
    default:
      OpIncompatible(V, Other);
  }
}

}  // namespace

int CompareValues(const TScriptValue& A, const TScriptValue& B) {
  // The result is -1, 0 or 1 for ordered values and 2 when they have no order. Null equals only
  // Null; against anything else it gives 2, which makes "<>" true and the other comparisons false.
  if (A.Kind() == svNull || B.Kind() == svNull) return A.Kind() == B.Kind() ? 0 : 2;
  if (A.Kind() == svObject || B.Kind() == svObject) {
    // Objects compare by address, with Empty and Null counted as possible partners, so they can
    // only be equal or unordered. AsObject is reached only after both kinds have passed.
    const bool Same = (A.Kind() == svObject || A.IsEmptyOrNull()) && (B.Kind() == svObject || B.IsEmptyOrNull()) &&
                      A.AsObject() == B.AsObject();
    if (A.Kind() != svObject && !A.IsEmptyOrNull()) return 2;
    if (B.Kind() != svObject && !B.IsEmptyOrNull()) return 2;
    return Same ? 0 : 2;
  }
  const bool AText = A.Kind() == svString, BText = B.Kind() == svString;
  if (AText && BText) {
    const int C = A.StringValue().compare(B.StringValue());
    return C < 0 ? -1 : (C > 0 ? 1 : 0);
  }
  if (AText || BText) {
    // A text against a number compares as numbers when it reads as one, else as texts.
    const TScriptValue& Text = AText ? A : B;
    const TScriptValue& Other = AText ? B : A;
    double F;
    // With a number, '10' against 9 is greater, although as text '10' would sort before '9'. Empty
    // and Boolean partners always take the text path below.
    if (Other.Kind() != svEmpty && Other.Kind() != svBoolean && TryStrToFloat(Text.StringValue(), F)) {
      const double O = Other.AsFloat();
      // The text may be on either side, so the operands are put back in their original order
      // before comparing.
      const double X = AText ? F : O, Y = AText ? O : F;
      return X < Y ? -1 : (X > Y ? 1 : (X == Y ? 0 : 2));
    }
    const std::u16string SA = A.AsString(), SB = B.AsString();
    const int C = SA.compare(SB);
    return C < 0 ? -1 : (C > 0 ? 1 : 0);
  }
  // These kinds compare as integers, with Empty as 0, which keeps large values exact where a
  // double would round them.
  if ((A.Kind() == svInteger || A.Kind() == svBoolean || A.Kind() == svEmpty) &&
      (B.Kind() == svInteger || B.Kind() == svBoolean || B.Kind() == svEmpty)) {
    const int64_t X = A.Kind() == svEmpty ? 0 : A.IntValue(), Y = B.Kind() == svEmpty ? 0 : B.IntValue();
    return X < Y ? -1 : (X > Y ? 1 : 0);
  }
  // At least one side is a float here. A NaN fails all three tests and gives 2.
  const double X = A.AsFloat(), Y = B.AsFloat();
  return X < Y ? -1 : (X > Y ? 1 : (X == Y ? 0 : 2));
}

void ApplyBinary(TOperator Op, TScriptValue& L, const TScriptValue& R) {
  // Relies on the comparison operators standing at the end of TOperator, from opEq on. They are
  // handled before the Null rule below, so comparing with Null gives a Boolean and not Null.
  if (Op >= opEq) {
    const int C = CompareValues(L, R);
    bool B = false;
    switch (Op) {
      case opEq:
        B = C == 0;
        break;
      case opNe:
        B = C != 0;
        break;
      case opLt:
        B = C == -1;
        break;
      case opLe:
        B = C == -1 || C == 0;
        break;
      case opGt:
        B = C == 1;
        break;
      default:
        B = C == 1 || C == 0;
        break;
    }
    L = TScriptValue::FromBoolean(B);
    return;
  }
  // Null spreads through the remaining operators before types are looked at, so even Null and
  // False gives Null here.
  if (L.Kind() == svNull || R.Kind() == svNull) {
    L = TScriptValue::Null();
    return;
  }
  // One text operand is enough to make "+" join: '2' + 3 gives '23', while '2' * 3 goes on to the
  // number rules and gives 6.
  if (Op == opAdd && (L.Kind() == svString || R.Kind() == svString)) {
    if (L.Kind() == svObject || R.Kind() == svObject) OpIncompatible(L, R);
    L = TScriptValue::FromString(L.AsString() + R.AsString());
    return;
  }
  if (Op == opAnd || Op == opOr || Op == opXor) {
    // One Boolean operand makes the operation logical and the other side is converted to match.
    // Without one it works on bits: 6 and 3 gives 2.
    if (L.Kind() == svBoolean || R.Kind() == svBoolean) {
      const bool A = L.AsBoolean(), B = R.AsBoolean();
      L = TScriptValue::FromBoolean(Op == opAnd ? (A && B) : (Op == opOr ? (A || B) : (A != B)));
      return;
    }
    const int64_t A = L.AsInteger(), B = R.AsInteger();
    L = TScriptValue::FromInteger(Op == opAnd ? (A & B) : (Op == opOr ? (A | B) : (A ^ B)));
    return;
  }
  if (L.Kind() == svBoolean || R.Kind() == svBoolean || L.Kind() == svObject || R.Kind() == svObject)
    OpIncompatible(L, R);
  TScriptValue A, B;
  // Both operands are converted into separate values, so L can be overwritten with the result
  // while they are still in use.
  OpNumber(L, R, A);
  OpNumber(R, L, B);
  const bool Ints = A.Kind() == svInteger && B.Kind() == svInteger;
  switch (Op) {
    case opAdd:
    case opSub:
    case opMul:
      if (Ints) {
        const int64_t X = A.IntValue(), Y = B.IntValue();
        L = TScriptValue::FromInteger(Op == opAdd ? OpWrapAdd(X, Y) : (Op == opSub ? OpWrapSub(X, Y) : OpWrapMul(X, Y)));
      } else {
        const double X = A.AsFloat(), Y = B.AsFloat();
        L = TScriptValue::FromFloat(Op == opAdd ? X + Y : (Op == opSub ? X - Y : X * Y));
      }
      return;
    case opDivide: {
      // This division yields a float even for two integers: 6 / 2 is the float 3.
      const double Y = B.AsFloat();
      if (Y == 0) OpFail(u"Division by zero");
      L = TScriptValue::FromFloat(A.AsFloat() / Y);
      return;
    }
    case opIntDiv:
    case opMod: {
      if (!Ints) OpFail(u"Incompatible types: '" + std::u16string(Op == opMod ? u"mod" : u"div") + u"' needs integers");
      // Division rounds toward zero and the remainder takes the sign of X: -7 div 2 is -3 and -7
      // mod 2 is -1.
      const int64_t X = A.IntValue(), Y = B.IntValue();
      if (Y == 0) OpFail(u"Division by zero");
      if (Y == -1)  // the smallest integer divided by -1 wraps instead of trapping
        L = TScriptValue::FromInteger(Op == opIntDiv ? OpWrapSub(0, X) : 0);
      else
        L = TScriptValue::FromInteger(Op == opIntDiv ? X / Y : X % Y);
      return;
    }
    case opShl:
    case opShr: {
      if (!Ints) OpFail(u"Incompatible types: shifts need integers");
      // The value shifts as unsigned, so a right shift fills with zeros: -1 shr 1 is the largest
      // integer, not -1.
      const uint64_t X = static_cast<uint64_t>(A.IntValue());
      const int64_t N = B.IntValue();
      // C++ leaves shifts by a negative count or by 64 and more undefined, so those counts give 0.
      if (N < 0 || N > 63) {
        L = TScriptValue::FromInteger(0);
        return;
      }
      L = TScriptValue::FromInteger(static_cast<int64_t>(Op == opShl ? X << N : X >> N));
      return;
    }
    default:
      OpFail(u"Invalid operation");
  }
}

void ApplyUnary(TOperator Op, TScriptValue& V) {
  if (V.Kind() == svNull) return;
  if (Op == opNot) {
    // For an integer this flips the bits, so not 0 is -1. Other kinds are converted to Boolean and
    // negated.
    if (V.Kind() == svInteger)
      V = TScriptValue::FromInteger(~V.IntValue());
    else
      V = TScriptValue::FromBoolean(!V.AsBoolean());
    return;
  }
  TScriptValue N;
  // Even a plus sign converts: +'5' is the integer 5. V is passed as its own partner, so an error
  // names the same type twice.
  OpNumber(V, V, N);
  if (Op == opPlus) {
    V = N;
  } else if (N.Kind() == svInteger) {
    V = TScriptValue::FromInteger(OpWrapSub(0, N.IntValue()));
  } else {
    V = TScriptValue::FromFloat(-N.FloatValue());
  }
}

// ---- Expressions ----

void TExpr::Assign(TRunner& R, TScriptValue& Value) const {
  (void)Value;
  // This is the default for nodes that do not override Assign.
  R.Fail(u"Left side cannot be assigned to");
}

void TConstExpr::Eval(TRunner&, TScriptValue& Out) const { Out = Value; }

// A reference slot holds a pointer to the caller's variable instead of a value of its own, so
// reads and writes have to go through Ref.
void TVarExpr::Eval(TRunner& R, TScriptValue& Out) const {
  const TSlot& S = R.Frame(Level)[Slot];
  Out = IsRefSlot ? *S.Ref : S.Value;
}

TScriptValue* TVarExpr::Ref(TRunner& R) const {
  TSlot& S = R.Frame(Level)[Slot];
  return IsRefSlot ? S.Ref : &S.Value;
}

// Conversion comes before the store, so the variable keeps its declared kind and holds its old
// value if the conversion throws. Value is moved from and must not be used again by the caller.
void TVarExpr::Assign(TRunner& R, TScriptValue& Value) const {
  ConvertTo(Value, DeclType, DeclClass);
  *Ref(R) = std::move(Value);
}

void TUnitVarExpr::Eval(TRunner&, TScriptValue& Out) const { Out = Entry->Value; }
TScriptValue* TUnitVarExpr::Ref(TRunner&) const { return &Entry->Value; }
// No conversion takes place here, so the entry takes on the kind of whatever is assigned.
void TUnitVarExpr::Assign(TRunner&, TScriptValue& Value) const { Entry->Value = std::move(Value); }

void TUnaryExpr::Eval(TRunner& R, TScriptValue& Out) const {
  // The operand runs outside the try block, so only an error of the operator itself is given this
  // node's position here.
  Operand->Eval(R, Out);
  try {
    ApplyUnary(Op, Out);
  } catch (...) {
    R.FailAt(*this);
  }
}

void TBinaryExpr::Eval(TRunner& R, TScriptValue& Out) const {
  Left->Eval(R, Out);
  // Boolean and / or stop once the left side decides.
  if ((Op == opAnd || Op == opOr) && Out.Kind() == svBoolean) {
    if (Op == opAnd ? !Out.BoolValue() : Out.BoolValue()) return;
    Right->Eval(R, Out);
    // The right side may be of another kind; converting it keeps the result Boolean whichever side
    // decided.
    Out = TScriptValue::FromBoolean(Out.AsBoolean());
    return;
  }
  // Without a Boolean on the left both sides are evaluated, since a bitwise result needs both: in
  // "0 and F" the call to F still happens.
  TScriptValue Rv;
  Right->Eval(R, Rv);
  try {
    ApplyBinary(Op, Out, Rv);
  } catch (...) {
    R.FailAt(*this);
  }
}

void TScriptCallExpr::Eval(TRunner& R, TScriptValue& Out) const { R.CallScript(*Routine, Args, Out); }

namespace {

// Class is replaced only when the value knows its own class, so a class set by the caller stays as
// the fallback. Empty and Null values are reported as nil.
TObject* NodeInstance(TRunner& R, const TExpr& Instance, const TScriptClass*& Class) {
  TScriptValue V;
  Instance.Eval(R, V);
  if (V.Kind() != svObject && !V.IsEmptyOrNull()) R.Fail(u"Object expected");
  TObject* O = V.AsObject();
  if (O == nullptr) R.Fail(u"Access to a nil object");
  if (V.ObjectClass() != nullptr) Class = V.ObjectClass();
  return O;
}

}  // namespace

void THostCallExpr::Eval(TRunner& R, TScriptValue& Out) const {
  TObject* Object = nullptr;
  const TScriptClass* Class = Owner;
  // Argument evaluation is inside this block as well, but FailAt passes on errors that already
  // have a position, so an inner node's position is kept.
  try {
    if (Instance) Object = NodeInstance(R, *Instance, Class);
    R.CallHost(*Decl, *Callback, Object, Class, Args, Out);
  } catch (...) {
    R.FailAt(*this);
  }
  // An object returned without a class gets the one known for this expression; a later member
  // lookup by name would fail without it.
  if (Decl->IsFunction && Out.Kind() == svObject && Out.ObjectClass() == nullptr && this->Class != nullptr)
    Out = TScriptValue::FromObject(Out.AsObject(), this->Class);
}

void TPropExpr::Eval(TRunner& R, TScriptValue& Out) const {
  const TScriptClass* Class = nullptr;
  TObject* Object = NodeInstance(R, *Instance, Class);
  try {
    Out = Member->Getter(Object);
  } catch (...) {
    R.FailAt(*this);
  }
}

void TPropExpr::Assign(TRunner& R, TScriptValue& Value) const {
  const TScriptClass* Class = nullptr;
  TObject* Object = NodeInstance(R, *Instance, Class);
  // An error here or in the setter has no position yet and gets one from the ExecGuarded around
  // the statement.
  if (!Member->Setter) R.Fail(u"Cannot assign to a read-only property");
  Member->Setter(Object, Value);
}

namespace {

const TScriptClass::TMember* DynFind(TRunner& R, const TExpr& Instance, const std::u16string& Name, TObject*& Object,
                                     const TScriptClass*& Class) {
  // The member is looked up by name on each evaluation, because the class is taken from the value
  // found at run time.
  Object = NodeInstance(R, Instance, Class);
  if (Class == nullptr) R.Fail(u"Unknown member '" + Name + u"' of an object without a class");
  const TScriptClass::TMember* M = Class->FindMember(Name);
  if (M == nullptr) R.Fail(u"Unknown member '" + Name + u"' of class '" + Class->Name() + u"'");
  return M;
}

}  // namespace

void TDynMemberExpr::Eval(TRunner& R, TScriptValue& Out) const {
  TObject* Object = nullptr;
  const TScriptClass* Class = nullptr;
  const TScriptClass::TMember* M = DynFind(R, *Instance, Name, Object, Class);
  if (!M->IsMethod) {
    if (HasArgs) R.Fail(u"'" + Name + u"' is not a method");
    Out = M->Getter(Object);
    return;
  }
  // The member is known only now, so the argument checks happen at run time. The counts must be
  // tested first, since the loop after them indexes Params by argument.
  if (Args.size() < static_cast<size_t>(M->Decl.RequiredCount())) R.Fail(u"Not enough actual parameters");
  if (Args.size() > M->Decl.Params.size()) R.Fail(u"Too many actual parameters");
  for (size_t I = 0; I < Args.size(); ++I)
    if (M->Decl.Params[I].IsVar && !Args[I]->IsVariable()) R.Fail(u"Variable required");
  R.CallHost(M->Decl, M->Callback, Object, Class, Args, Out);
}

void TDynMemberExpr::Assign(TRunner& R, TScriptValue& Value) const {
  TObject* Object = nullptr;
  const TScriptClass* Class = nullptr;
  const TScriptClass::TMember* M = DynFind(R, *Instance, Name, Object, Class);
  if (M->IsMethod) R.Fail(u"Left side cannot be assigned to");
  if (!M->Setter) R.Fail(u"Cannot assign to a read-only property");
  M->Setter(Object, Value);
}

void TIndexExpr::Eval(TRunner& R, TScriptValue& Out) const {
  TScriptValue I;
  Base->Eval(R, Out);
  Index->Eval(R, I);
  if (Out.Kind() != svString) R.Fail(u"Array type required");
  // Indexes start at 1: for 'abc', 3 gives 'c' while 0 and 4 are out of range. The result is a
  // string of one UTF-16 unit.
  const int64_t N = I.AsInteger();
  if (N < 1 || N > static_cast<int64_t>(Out.StringValue().size())) R.Fail(u"Index out of range");
  Out = TScriptValue::FromString(std::u16string(1, Out.StringValue()[static_cast<size_t>(N - 1)]));
}

// ---- Statements ----

TFlow TBlockStmt::Exec(TRunner& R) const {
  for (const TStmtPtr& S : Body) {
    const TFlow F = R.ExecGuarded(*S);
    // Any flow other than normal skips the rest of the block and goes up unchanged, for an
    // enclosing loop or routine to act on.
    if (F != flNormal) return F;
  }
  return flNormal;
}

TFlow TAssignStmt::Exec(TRunner& R) const {
  TScriptValue V;
  // The value is evaluated before the target, so side effects on the right happen before the
  // target's object is worked out.
  Value->Eval(R, V);
  Target->Assign(R, V);
  return flNormal;
}

TFlow TCallStmt::Exec(TRunner& R) const {
  TScriptValue V;
  Call->Eval(R, V);
  return flNormal;
}

namespace {

bool NodeCondition(TRunner& R, const TExpr& E) {
  TScriptValue V;
  E.Eval(R, V);
  if (V.Kind() == svBoolean) return V.BoolValue();
  return V.AsBoolean();
}

// Runs a bare list with the same flow rules as a block, for repeat bodies, case else parts and try
// sections.
TFlow NodeList(TRunner& R, const std::vector<TStmtPtr>& List) {
  for (const TStmtPtr& S : List) {
    const TFlow F = R.ExecGuarded(*S);
    if (F != flNormal) return F;
  }
  return flNormal;
}

}  // namespace

TFlow TIfStmt::Exec(TRunner& R) const {
  if (NodeCondition(R, *Condition)) return R.ExecGuarded(*Then);
  if (Else) return R.ExecGuarded(*Else);
  return flNormal;
}

// Loops step on their own line before each iteration after the first (the first was stepped when
// the loop statement began), so that the terminate flag and the line event see empty bodies too.
TFlow TWhileStmt::Exec(TRunner& R) const {
  for (bool Again = false;; Again = true) {
    if (Again) R.Step(*this);
    if (!NodeCondition(R, *Condition)) return flNormal;
    const TFlow F = R.ExecGuarded(*Body);
    // A continue needs no test: it has already ended the body, and the loop simply goes round to
    // the condition.
    if (F == flBreak) return flNormal;
    if (F == flExit) return F;
  }
}

TFlow TRepeatStmt::Exec(TRunner& R) const {
  for (bool Again = false;; Again = true) {
    if (Again) R.Step(*this);
    const TFlow F = NodeList(R, Body);
    if (F == flBreak) return flNormal;
    if (F == flExit) return F;
    // A continue in the body also arrives here, so the condition is still checked before the next
    // round.
    if (NodeCondition(R, *Condition)) return flNormal;
  }
}

TFlow TForStmt::Exec(TRunner& R) const {
  TScriptValue V;
  From->Eval(R, V);
  // Both bounds are read once before the loop, so changes the body makes to them do not alter the
  // number of rounds.
  const int64_t First = V.AsInteger();
  To->Eval(R, V);
  const int64_t Last = V.AsInteger();
  if (Down ? First < Last : First > Last) return flNormal;
  for (int64_t I = First;; I = Down ? I - 1 : I + 1) {
    if (I != First) R.Step(*this);
    V = TScriptValue::FromInteger(I);
    Variable->Assign(R, V);
    const TFlow F = R.ExecGuarded(*Body);
    if (F == flBreak) return flNormal;
    if (F == flExit) return F;
    if (I == Last) return flNormal;
  }
}

TFlow TCaseStmt::Exec(TRunner& R) const {
  TScriptValue V;
  Selector->Eval(R, V);
  for (const TCaseBranch& B : Branches)
    for (const auto& [Low, High] : B.Ranges) {
      // Both ends of a range are included and the first match wins. A comparison of 2 matches
      // neither test, so a Null selector does not fit a numeric range.
      const int A = CompareValues(V, Low), C = CompareValues(V, High);
      if ((A == 0 || A == 1) && (C == 0 || C == -1)) return R.ExecGuarded(*B.Body);
    }
  return NodeList(R, Else);
}

TFlow TTryStmt::Exec(TRunner& R) const {
  if (IsFinally) {
    TFlow F = flNormal;
    try {
      F = NodeList(R, Body);
    } catch (...) {
      // The handler's flow is dropped here, so an exit or break in it does not stop the error. An
      // error raised by the handler takes the place of the first one.
      NodeList(R, Handler);
      throw;
    }
    const TFlow G = NodeList(R, Handler);
    // A break or exit from the handler wins; otherwise one from the body continues now that the
    // handler has run.
    return G != flNormal ? G : F;
  }
  std::u16string Message;
  try {
    return NodeList(R, Body);
  } catch (const EAbort&) {
    throw;  // a terminated run or a silent abort is not the script's to handle
  } catch (const EScriptRuntimeError& E) {
    Message = E.Reason();
    // Handlers can nest, so the errors form a stack, and a raise without a message takes the
    // innermost one.
    R.FHandling.push_back(std::current_exception());
  } catch (const std::exception& E) {
    Message = ExceptionText(E);
    R.FHandling.push_back(std::current_exception());
  }
  // The guard pops the error however the handler ends. It also clears the script variable, which
  // points at the local Error object and would otherwise dangle after return.
  struct TPop {
    TRunner& R;
    TScriptValue* Slot;
    ~TPop() {
      if (Slot != nullptr) *Slot = TScriptValue();
      R.FHandling.pop_back();
    }
  } Pop{R, nullptr};
  if (!OnBody) return NodeList(R, Handler);
  TScriptErrorObject Error(std::move(Message));
  if (OnSlot >= 0) {
    Pop.Slot = &R.Frame(OnLevel)[OnSlot].Value;
    *Pop.Slot = TScriptValue::FromObject(&Error, R.Unit().FindClass(u"Exception"));
  }
  return R.ExecGuarded(*OnBody);
}

TFlow TRaiseStmt::Exec(TRunner& R) const {
  // Without a message the stored exception itself is thrown again, so it keeps the position it was
  // first given.
  if (!Message) {
    if (R.FHandling.empty()) R.Fail(u"No error to raise again");
    std::rethrow_exception(R.FHandling.back());
  }
  TScriptValue V;
  Message->Eval(R, V);
  // Thrown without a position; the guard around this statement adds its line and column.
  throw EScriptError(V.AsString());
}

// ---- Runner ----

void TRunner::Fail(std::u16string Reason) const { throw EScriptError(std::move(Reason)); }

// Must be called from inside a catch block, because it rethrows the current exception to find its
// type. Errors with a position and aborts pass unchanged, so the innermost position is the one
// reported.
void TRunner::FailAt(const TNode& N) const {
  try {
    throw;
  } catch (const EScriptRuntimeError&) {
    throw;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& E) {
    throw EScriptRuntimeError(ExceptionText(E), FEngine.Unit().Name(), N.Line, N.Column);
  }
}

void TRunner::CheckStack() const {
  // The address of a local shows how deep the stack is, given that it grows downward. With a null
  // limit the check is off.
  char Probe = 0;
  if (FStackLimit != nullptr && &Probe < FStackLimit) Fail(u"Stack overflow");
}

void TRunner::Step(const TStmt& S) {
  // The flag is looked at before each statement, so termination takes effect between statements
  // and not within a running host call. Silent statements skip only the line event, not this test.
  if (FEngine.FTerminated.load(std::memory_order_relaxed)) throw EScriptTerminated(S.Line);
  if (!S.Silent && FEngine.OnRunLine) FEngine.OnRunLine(FEngine, FEngine.Unit().Name(), S.Line);
}

TFlow TRunner::ExecGuarded(const TStmt& S) {
  try {
    // The stack is checked before the line event and the statement run. A plain error from any of
    // the three gets this statement's position.
    CheckStack();
    Step(S);
    return S.Exec(*this);
  } catch (const EScriptRuntimeError&) {
    throw;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& E) {
    throw EScriptRuntimeError(ExceptionText(E), FEngine.Unit().Name(), S.Line, S.Column);
  }
}

namespace {

// Gives each variable a value of its declared kind, so that a read before the first assignment
// sees 0, an empty text, False or nil. A variant starts as Empty.
void RunnerInitSlot(TScriptValue& V, const TVarInfo& Info) {
  switch (Info.Type.Kind) {
    case tyInteger:
      V = TScriptValue::FromInteger(0);
      break;
    case tyFloat:
    case tyDateTime:
      V = TScriptValue::FromFloat(0);
      break;
    case tyString:
      V = TScriptValue::FromString({});
      break;
    case tyBoolean:
      V = TScriptValue::FromBoolean(false);
      break;
    case tyObject:
      V = TScriptValue::FromObject(nullptr, Info.Class);
      break;
    case tyVariant:
      V = TScriptValue();
      break;
  }
}

// Stack room kept free below the deepest point a run may reach.
const char* RunnerStackLimit() {
  pthread_attr_t Attr;
  // A failure to learn the stack bounds returns null, which turns CheckStack off instead of
  // failing the run.
  if (pthread_getattr_np(pthread_self(), &Attr) != 0) return nullptr;
  void* Low = nullptr;
  size_t Size = 0;
  const int Rc = pthread_attr_getstack(&Attr, &Low, &Size);
  pthread_attr_destroy(&Attr);
  if (Rc != 0 || Low == nullptr) return nullptr;
  // A quarter of the stack is held back, up to 1 MB: an 8 MB stack keeps 1 MB and a 512 KB stack
  // keeps 128 KB. Low is the lowest address, so the margin is added to it.
  const size_t Margin = std::min<size_t>(Size / 4, 1024 * 1024);
  return static_cast<const char*>(Low) + Margin;
}

}  // namespace

void TRunner::PrepareGlobals(const TProgram& Program) {
  FProgram = &Program;
  FGlobals.resize(static_cast<size_t>(Program.GlobalSlots));
  for (const TVarInfo& V : Program.Globals) {
    FGlobals[static_cast<size_t>(V.Slot)].Ref = nullptr;
    RunnerInitSlot(FGlobals[static_cast<size_t>(V.Slot)].Value, V);
  }
  // Globals act as the frame of level 0. The pointer is set after the resize, which may have moved
  // the storage.
  FDisplay[0] = FGlobals.data();
}

void TRunner::Run(const TProgram& Program) {
  // Each run starts with fresh globals and clears the depth and handled errors left from before.
  // An exit in the main part ends the run.
  PrepareGlobals(Program);
  FStackLimit = RunnerStackLimit();
  FDepth = 0;
  FHandling.clear();
  for (const TStmtPtr& S : Program.Main) {
    const TFlow F = ExecGuarded(*S);
    if (F == flExit) break;
  }
}

TScriptValue TRunner::Call(const TProgram& Program, const TScriptRoutine& Routine, std::vector<TScriptValue>& Args) {
  // Globals are set up only when the program changes, so a call after Run sees the values Run left
  // behind.
  if (FProgram != &Program) PrepareGlobals(Program);
  FDisplay[0] = FGlobals.data();
  // The limit belongs to the current thread's stack, so it is worked out again in case the host
  // calls from another thread.
  FStackLimit = RunnerStackLimit();
  std::vector<TExprPtr> Nodes;
  for (TScriptValue& A : Args) {
    auto C = std::make_unique<TConstExpr>();
    // Wrapping the values as constant nodes lets CallScript treat them like script arguments. They
    // are moved, so the host's vector no longer holds usable values.
    C->Value = std::move(A);
    Nodes.push_back(std::move(C));
  }
  if (Nodes.size() < static_cast<size_t>(Routine.Decl.RequiredCount())) Fail(u"Not enough actual parameters");
  if (Nodes.size() > Routine.Decl.Params.size()) Fail(u"Too many actual parameters");
  // A constant node offers no variable to write back to, so routines with var parameters are
  // refused before anything runs.
  for (const TParamDecl& P : Routine.Decl.Params)
    if (P.IsVar) Fail(u"A var parameter cannot be passed from the host");
  TScriptValue Out;
  CallScript(Routine, Nodes, Out);
  return Out;
}

const TScriptValue* TRunner::Global(const TProgram& Program, int32_t Slot) const {
  // Globals are given out only for the program they were prepared for. The pointer lasts until
  // they are prepared again or forgotten.
  if (FProgram != &Program || Slot < 0 || static_cast<size_t>(Slot) >= FGlobals.size()) return nullptr;
  return &FGlobals[static_cast<size_t>(Slot)].Value;
}

void TRunner::Forget(const TProgram& Program) {
  // Programs are told apart by address, so a stale pointer here could match a new program placed
  // at the same address.
  if (FProgram == &Program) {
    FProgram = nullptr;
    FGlobals.clear();
  }
}

void TRunner::CallScript(const TScriptRoutine& Routine, const std::vector<TExprPtr>& Args, TScriptValue& Out) {
  if (FDepth >= FEngine.MaxCallDepth()) Fail(u"Stack overflow");
  CheckStack();
  const auto Mark = FSlots.Mark();
  // At least one slot is taken, so that a routine without variables still gets a frame pointer of
  // its own.
  TSlot* Frame = FSlots.Allocate(static_cast<size_t>(std::max(Routine.SlotCount, 1)));
  struct TFrameGuard {
    TRunner& R;
    TChunkStack<TSlot>::TMark Mark;
    int32_t Level;
    TSlot* Saved = nullptr;
    // Arguments can throw before the display and depth are changed, so the guard undoes those two
    // only once Entered is set. The slots are released in either case.
    bool Entered = false;
    ~TFrameGuard() {
      if (Entered) {
        R.FDisplay[Level] = Saved;
        --R.FDepth;
      }
      R.FSlots.Release(Mark);
    }
  } Guard{*this, Mark, Routine.Level};
  // Arguments are evaluated while the display still shows the caller's frame: in a recursive F(N -
  // 1), N must be the caller's. Calls nested in an argument take their slots above this frame.
  for (size_t I = 0; I < Args.size(); ++I) {
    const TVarInfo& P = Routine.ParamVars[I];
    TSlot& S = Frame[P.Slot];
    if (P.IsRef) {
      // The slot points straight at the caller's variable, so writes in the routine show there at
      // once and no conversion is made.
      S.Ref = Args[I]->Ref(*this);
      if (S.Ref == nullptr) Fail(u"Variable required");
    } else {
      Args[I]->Eval(*this, S.Value);
      ConvertTo(S.Value, P.Type.Kind, P.Class);
    }
  }
  // Parameters come first in Vars and are already filled, so initialisation starts after them.
  for (size_t I = Routine.ParamVars.size(); I < Routine.Vars.size(); ++I)
    RunnerInitSlot(Frame[Routine.Vars[I].Slot].Value, Routine.Vars[I]);
  // A recursive call replaces the frame of the same level; the guard puts the saved one back so
  // the outer call finds its variables again.
  Guard.Saved = FDisplay[Routine.Level];
  FDisplay[Routine.Level] = Frame;
  Guard.Entered = true;
  ++FDepth;
  // The returned flow is ignored, so an exit ends this routine and does not reach the caller's
  // statements.
  Routine.Body->Exec(*this);
  // The result must be moved out before the guard clears the frame. Out is written only here,
  // after the body has finished without an error.
  if (Routine.ResultSlot >= 0)
    Out = std::move(Frame[Routine.ResultSlot].Value);
  else
    Out = TScriptValue();
}

void TRunner::CallHost(const TRoutineDecl& Decl, const TScriptMethodEvent& Callback, TObject* Instance,
                       const TScriptClass* Class, const std::vector<TExprPtr>& Args, TScriptValue& Out) {
  const size_t Count = Decl.Params.size();
  // Marks are taken before allocating, and calls nested in the arguments release back to their
  // own, so this call's blocks stay intact.
  const auto ArgMark = FArgs.Mark();
  const auto RefMark = FRefs.Mark();
  TScriptValue* Params = Count != 0 ? FArgs.Allocate(Count) : nullptr;
  TScriptValue** Refs = Count != 0 ? FRefs.Allocate(Count) : nullptr;
  struct TArgGuard {
    TRunner& R;
    TChunkStack<TScriptValue>::TMark A;
    TChunkStack<TScriptValue*>::TMark B;
    ~TArgGuard() {
      R.FArgs.Release(A);
      R.FRefs.Release(B);
    }
  } Guard{*this, ArgMark, RefMark};
  for (size_t I = 0; I < Count; ++I) {
    const TParamDecl& P = Decl.Params[I];
    // Missing trailing arguments take their declared defaults; callers check beforehand that the
    // required ones are there.
    if (I >= Args.size()) {
      Params[I] = P.Default;
      continue;
    }
    if (P.IsVar) {
      // A var argument is copied in here and copied back at the end. The host works on the copy,
      // so the script's variable keeps its value if the callback throws.
      Refs[I] = Args[I]->Ref(*this);
      if (Refs[I] == nullptr) Fail(u"Variable required");
      Params[I] = *Refs[I];
    } else {
      Args[I]->Eval(*this, Params[I]);
    }
    if (P.Type.Kind != tyObject) ConvertTo(Params[I], P.Type.Kind, nullptr);
    else ConvertTo(Params[I], tyObject, nullptr);
  }
  TScriptCall Call;
  Call.Instance = Instance;
  Call.Class = Class;
  Call.Name = Decl.Name;
  Call.Params = std::span<TScriptValue>(Params, Count);
  Call.Engine = &FEngine;
  Out = Callback(Call);
  // A function's result is brought to its declared kind, while whatever a procedure's callback
  // returns is dropped.
  if (Decl.IsFunction) {
    if (Decl.Result.Kind != tyObject) ConvertTo(Out, Decl.Result.Kind, nullptr);
    else ConvertTo(Out, tyObject, nullptr);
  } else {
    Out = TScriptValue();
  }
  // Copying back comes last, after the result conversion that may still throw. If two var
  // parameters name the same variable, the later one wins.
  for (size_t I = 0; I < Count && I < Args.size(); ++I)
    if (Decl.Params[I].IsVar) *Refs[I] = std::move(Params[I]);
}

// The member bodies are defined in this source file, so each element type used elsewhere has to be
// instantiated here.
template class TChunkStack<TSlot>;
template class TChunkStack<TScriptValue>;
template class TChunkStack<TScriptValue*>;

}  // namespace kvr::scriptimpl
