// The token tree of compiled SQL and the holder of one such tree. The parser builds a tree, the validater
// binds names and types in it, the optimiser and executor annotate it, the builder writes it back as text
// and the evaluator computes it; all of them share the node below. A node owns its operands and arguments
// (and its value and row bitmap); every other link between nodes is a plain pointer into the same tree, or
// into the tree a copy was made from. A tree is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrtoken.h"

namespace kvr {

class TKVRValue;
class TKVRContainedValue;
class TKVRSparseBitmap;
class TKVRMemoryStream;

class TKVRExprToken : public TKVRBaseObject {
 public:
  // An empty node: every field 0, empty or nullptr, except Position, which is -1.
  TKVRExprToken();
  TKVRExprToken(const TKVRExprToken&) = delete;
  TKVRExprToken& operator=(const TKVRExprToken&) = delete;
  // Frees the subtree (operands and arguments, also entries beyond the argument count), the value and the
  // row bitmap. The walk is iterative, so a long chain of operands cannot exhaust the stack.
  ~TKVRExprToken() override;

  // An empty node of the same class as this one; derived node classes override it so that copies of a
  // tree keep their classes.
  virtual std::unique_ptr<TKVRExprToken> NewToken() const;
  // Copies every descriptive field and link of ExprTokenToAssign (see the .cpp for the list), the
  // argument count and its upper token. With CopyReferences the operands and argument entries of
  // ExprTokenToAssign move into this node (the other node keeps nullptr in their places) and name this
  // node as their upper token; without it this node's operands and entries are all nullptr (what this node
  // held is freed). Afterwards AssignedToken is ExprTokenToAssign. Value and bitmap are not copied.
  virtual void Assign(TKVRExprToken& ExprTokenToAssign, bool CopyReferences);
  // True when kind, operator, ID, type descriptors and partial length are equal and the database, source,
  // correlation and object names are equal ignoring case and trailing blanks; with IncludeConstant a
  // constant's text must be equal the same way. Operands and arguments are not compared.
  virtual bool Compare(const TKVRExprToken& ExprTokenToCompare, bool IncludeConstant) const;
  // Bytes held by the node and its subtree (strings at two bytes a character, 8 bytes per argument slot,
  // a contained value's own size). Like every walk of a whole tree here it keeps its own stack, so a
  // chain of operands of any length is safe.
  int64_t GetMemorySize() const;
  int64_t MemorySize() const { return GetMemorySize(); }
  // The bytes of this node alone; derived node classes add what they hold.
  virtual int64_t NodeMemorySize() const;

  // ---- Fields the evaluator reads (the hot ones first) ----
  TKVRTokenType TokenType() const { return FTokenType; }
  void SetTokenType(TKVRTokenType Value) {
    if (FTokenType != Value && (IsOwnerType(FTokenType) || IsOwnerType(Value))) OwnerKindChanging();
    FTokenType = Value;
  }
  TKVRTokenOperator TokenOperator() const { return FTokenOperator; }
  void SetTokenOperator(TKVRTokenOperator Value) { FTokenOperator = Value; }
  TKVRExprToken* LeftToken() const { return FLeftToken.get(); }
  TKVRExprToken* RightToken() const { return FRightToken.get(); }
  int32_t NumArguments() const { return FNumArguments; }
  // Argument Index (0 to NumArguments - 1), nullptr for an empty entry.
  TKVRExprToken* ArgumentTokens(int32_t Index) const { return FArgumentTokens[Index].get(); }
  // The value the evaluator or validater attached, nullptr when none.
  TKVRValue* Value() const { return FValue.get(); }
  const std::u16string& TokenConstant() const { return FTokenConstant; }
  void SetTokenConstant(std::u16string Value) { FTokenConstant = std::move(Value); }
  int32_t TokenID() const { return FTokenID; }
  void SetTokenID(int32_t Value) { FTokenID = Value; }

  // ---- Declared type ----
  int32_t DataType() const { return FDataType; }
  // A different type resets sub-type, length, scale and collation to the type's defaults.
  void SetDataType(int32_t Value);
  int32_t SubType() const { return FSubType; }
  // A different sub-type is applied by the type rules (an invalid one changes nothing).
  void SetSubType(int32_t Value);
  int32_t Length() const { return FLength; }
  // A different length is applied by the type rules (a type without a length keeps 0).
  void SetLength(int32_t Value);
  int32_t Scale() const { return FScale; }
  // A different scale is applied by the type rules (0 to 4 for a Decimal, 0 for every other type).
  void SetScale(int32_t Value);
  int32_t Collation() const { return FCollation; }
  void SetCollation(int32_t Value) { FCollation = Value; }
  bool IgnoreCase() const;
  void SetIgnoreCase(bool Value);
  bool IgnoreAccent() const;
  void SetIgnoreAccent(bool Value);
  bool IgnoreKana() const;
  void SetIgnoreKana(bool Value);
  bool IgnoreWidth() const;
  void SetIgnoreWidth(bool Value);
  int32_t PartialLength() const { return FPartialLength; }
  void SetPartialLength(int32_t Value) { FPartialLength = Value; }
  // A ttCONST whose type is not Char and whose text is NULL in any case; the string 'NULL' is not.
  bool NullConstant() const;

  // ---- Optimiser annotations ----
  int32_t OptimizeType() const { return FOptimizeType; }
  void SetOptimizeType(int32_t Value) { FOptimizeType = Value; }
  int32_t LastOptimizeType() const { return FLastOptimizeType; }
  void SetLastOptimizeType(int32_t Value) { FLastOptimizeType = Value; }
  int32_t OptimizeCount() const { return FOptimizeCount; }
  void SetOptimizeCount(int32_t Value) { FOptimizeCount = Value; }
  int64_t OptimizeCost() const { return FOptimizeCost; }
  void SetOptimizeCost(int64_t Value) { FOptimizeCost = Value; }
  const std::u16string& OptimizeName() const { return FOptimizeName; }
  void SetOptimizeName(std::u16string Value) { FOptimizeName = std::move(Value); }
  const std::u16string& OptimizeHintName() const { return FOptimizeHintName; }
  void SetOptimizeHintName(std::u16string Value) { FOptimizeHintName = std::move(Value); }
  int32_t OptimizeNumber() const { return FOptimizeNumber; }
  void SetOptimizeNumber(int32_t Value) { FOptimizeNumber = Value; }
  bool OptimizeWhere() const { return FOptimizeWhere; }
  void SetOptimizeWhere(bool Value) { FOptimizeWhere = Value; }
  TKVRExprToken* OptimizeWhereSource() const { return FOptimizeWhereSource; }
  void SetOptimizeWhereSource(TKVRExprToken* Value) { FOptimizeWhereSource = Value; }
  int32_t Level() const { return FLevel; }
  void SetLevel(int32_t Value) { FLevel = Value; }

  // ---- Place in the text ----
  bool Parentheses() const { return FParentheses; }
  void SetParentheses(bool Value) { FParentheses = Value; }
  int32_t Line() const { return FLine; }
  void SetLine(int32_t Value) { FLine = Value; }
  int32_t Col() const { return FCol; }
  void SetCol(int32_t Value) { FCol = Value; }
  int32_t ExprPos() const { return FExprPos; }
  void SetExprPos(int32_t Value) { FExprPos = Value; }
  bool Breakpoint() const { return FBreakpoint; }
  void SetBreakpoint(bool Value) { FBreakpoint = Value; }

  // ---- Names and binding ----
  const std::u16string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(std::u16string Value) { FDatabaseName = std::move(Value); }
  bool DatabaseOpen() const { return FDatabaseOpen; }
  void SetDatabaseOpen(bool Value) { FDatabaseOpen = Value; }
  const std::u16string& SourceName() const { return FSourceName; }
  void SetSourceName(std::u16string Value) { FSourceName = std::move(Value); }
  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }
  const std::u16string& OriginName() const { return FOriginName; }
  void SetOriginName(std::u16string Value) { FOriginName = std::move(Value); }
  int32_t ID() const { return FID; }
  void SetID(int32_t Value) { FID = Value; }
  const std::u16string& CorrelationName() const { return FCorrelationName; }
  void SetCorrelationName(std::u16string Value) { FCorrelationName = std::move(Value); }
  const std::u16string& CorrelationDescription() const { return FCorrelationDescription; }
  void SetCorrelationDescription(std::u16string Value) { FCorrelationDescription = std::move(Value); }
  int32_t Position() const { return FPosition; }
  void SetPosition(int32_t Value) { FPosition = Value; }
  bool Hidden() const { return FHidden; }
  void SetHidden(bool Value) { FHidden = Value; }

  // ---- Links that are not owned ----
  TKVRExprToken* UpperToken() const { return FUpperToken; }
  void SetUpperToken(TKVRExprToken* Value) { LinkUpper(Value); }
  TKVRExprToken* SourceToken() const { return FSourceToken; }
  void SetSourceToken(TKVRExprToken* Value) { FSourceToken = Value; }
  TKVRExprToken* TargetToken() const { return FTargetToken; }
  void SetTargetToken(TKVRExprToken* Value) { FTargetToken = Value; }
  TKVRExprToken* AssignedToken() const { return FAssignedToken; }
  void SetAssignedToken(TKVRExprToken* Value) { FAssignedToken = Value; }
  // An object another subsystem attaches; never freed with the node.
  TKVRBaseObject* FilterObject() const { return FFilterObject; }
  void SetFilterObject(TKVRBaseObject* Value) { FFilterObject = Value; }

  // ---- Operands and arguments (owned) ----
  // Each setter stores the new subtree, makes this node its upper token (when not nullptr) and hands back
  // what the place held before, which the caller keeps or lets go (freeing it).
  std::unique_ptr<TKVRExprToken> SetLeftToken(std::unique_ptr<TKVRExprToken> Value);
  std::unique_ptr<TKVRExprToken> SetRightToken(std::unique_ptr<TKVRExprToken> Value);
  // Takes the operand out of the node; its place becomes nullptr.
  std::unique_ptr<TKVRExprToken> ReleaseLeftToken() { return std::move(FLeftToken); }
  std::unique_ptr<TKVRExprToken> ReleaseRightToken() { return std::move(FRightToken); }
  // A different count is stored and the argument array grown to hold it (it never shrinks; entries past
  // a lowered count stay owned and come back if the count is raised again).
  void SetNumArguments(int32_t Value);
  // Count + 1, Value stored last; answers the stored node.
  TKVRExprToken* AddArgument(std::unique_ptr<TKVRExprToken> Value);
  // Count + 1, the entries from InsertPos (0 to count) moved up one, Value stored at InsertPos.
  TKVRExprToken* InsertArgument(int32_t InsertPos, std::unique_ptr<TKVRExprToken> Value);
  // The entries after DeletePos (0 to count - 1) move down one, the last entry is cleared and the count
  // lowered; the removed subtree is handed back.
  std::unique_ptr<TKVRExprToken> DeleteArgument(int32_t DeletePos);
  // Stores Value at SetPos (0 to count - 1) and hands back the previous entry.
  std::unique_ptr<TKVRExprToken> SetArgument(int32_t SetPos, std::unique_ptr<TKVRExprToken> Value);
  // Takes entry Index out; its place becomes nullptr.
  std::unique_ptr<TKVRExprToken> ReleaseArgument(int32_t Index) { return std::move(FArgumentTokens[Index]); }
  // Allocated length of the argument array: the largest count asked for, rounded up to a multiple of 8.
  int32_t ArgumentTokensCapacity() const { return static_cast<int32_t>(FArgumentTokens.size()); }

  // ---- Value and row bitmap (owned) ----
  // Attaches Value (nullptr detaches), freeing the previous one.
  void SetValue(std::unique_ptr<TKVRValue> Value);
  std::unique_ptr<TKVRValue> ReleaseValue();
  TKVRSparseBitmap* Bitmap() const { return FBitmap.get(); }
  void SetBitmap(std::unique_ptr<TKVRSparseBitmap> Value);
  // Drops the row bitmap; nullptr afterwards. Its emptied bitmap is kept for the next CheckBitmap:
  // a prepared statement's conditions drop and remake their bitmaps at every execution.
  void FreeBitmap();
  // Creates an empty minimal bitmap that owns its objects and answers true when there was none; false
  // (and nothing changes) otherwise.
  bool CheckBitmap();
  TKVRContainedValue* BitmapValue() const { return FBitmapValue.get(); }
  void SetBitmapValue(std::unique_ptr<TKVRContainedValue> Value);

  // ---- Small copies between nodes ----
  // Copies data type, sub-type, scale, collation and length; a ttDYNPARAM given a Char or Byte type with
  // sub-type 0 gets length 0.
  void AssignType(const TKVRExprToken& ExprTokenToAssign);
  // A Char node with a sub-type gets sub-type 0, the other descriptors untouched.
  void AdjustCharType();
  // Copies line, column and text position.
  void AssignPos(const TKVRExprToken& ExprTokenToAssign);

  // ---- Whole trees ----
  // A copy of this node and its subtree, every node made by NewToken and Assign without references. The
  // copy's root keeps this node's upper token; each copied node's AssignedToken is its original. Links
  // between nodes still point into this tree (RelinkClonedTokens moves them).
  std::unique_ptr<TKVRExprToken> CloneTree();
  // Walks this node and its subtree (operands, then arguments). With Old and New both given, every source
  // or target link equal to Old becomes New. With both nullptr, each select column and FROM source met
  // relinks its owner query from the node it was copied from to itself. Otherwise nothing.
  void RelinkTokens(TKVRExprToken* Old, TKVRExprToken* New);
  // Deep comparison: operands and arguments pairwise (nullptr matching only nullptr), nodes by Compare
  // with their constants.
  bool SameTree(const TKVRExprToken& Other) const;

  // ---- Places ----
  // The node that comes first in the text: a binary operation's earlier operand (by line, then column,
  // searched down), a unary operation's operand's, otherwise this node.
  TKVRExprToken* FirstTokenInText();
  // The first column reference met in walk order that lies after After in the text (any when After is
  // nullptr); nullptr when none. Calling it again with the previous result steps through them.
  TKVRExprToken* NextColumnRef(const TKVRExprToken* After);
  // Going up from the parent: the first query; the first function, procedure or script routine; the
  // first block. nullptr when none. Each answer is remembered on the way up until an upper link on
  // that way or a node's kind among these changes, so the tokens of a long chain find it in constant
  // time on average.
  TKVRExprToken* OwnerQuery() const;
  TKVRExprToken* OwnerRoutine() const;
  TKVRExprToken* OwnerBlock() const;

 private:
  // The owners OwnerQuery, OwnerRoutine and OwnerBlock look for, in the order of FOwners.
  enum TOwnerKind : uint8_t { OwnerIsQuery, OwnerIsRoutine, OwnerIsBlock, OwnerKinds };
  static bool IsOwnerType(TKVRTokenType Type) {
    return Type == ttQUERY || Type == ttFUNCTION || Type == ttPROCEDURE || Type == ttSCRIPT || Type == ttBLOCK;
  }
  static bool IsOwnerOfKind(TKVRTokenType Type, TOwnerKind Kind);
  TKVRExprToken* FindOwner(TOwnerKind Kind) const;
  // Sets the upper link, first dropping every remembered owner when this node lies on the way up of
  // one (it remembers one itself).
  void LinkUpper(TKVRExprToken* Upper);
  // Before this node's kind changes to or from an owner's: drops the remembered owners that it may be
  // or lie on the way to.
  void OwnerKindChanging();
  bool RemembersOwner() const;
  void GrowArguments(int32_t Count);
  // Appends the operands and the arguments within the count that are not nullptr.
  template <class TNode>
  void PushChildren(std::vector<TNode*>& Pending) const;
  std::unique_ptr<TKVRExprToken> StoreArgument(int32_t Pos, std::unique_ptr<TKVRExprToken> Value);

  // What every evaluation reads comes first, within the node's first cache line.
  TKVRTokenType FTokenType = ttNONE;
  TKVRTokenOperator FTokenOperator = toNONE;
  int32_t FTokenID = 0;
  int32_t FNumArguments = 0;
  std::unique_ptr<TKVRValue> FValue;
  std::unique_ptr<TKVRExprToken> FLeftToken;
  std::unique_ptr<TKVRExprToken> FRightToken;
  // Its size is the capacity; entries at and past FNumArguments are nullptr unless a count was lowered.
  std::vector<std::unique_ptr<TKVRExprToken>> FArgumentTokens;
  std::u16string FTokenConstant;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
  int32_t FPartialLength = 0;
  int32_t FOptimizeType = 0;
  int32_t FLastOptimizeType = 0;
  int32_t FOptimizeCount = 0;
  int64_t FOptimizeCost = 0;
  std::u16string FOptimizeName;
  std::u16string FOptimizeHintName;
  int32_t FOptimizeNumber = 0;
  bool FOptimizeWhere = false;
  TKVRExprToken* FOptimizeWhereSource = nullptr;
  int32_t FLevel = 0;
  bool FParentheses = false;
  int32_t FLine = 0;
  int32_t FCol = 0;
  int32_t FExprPos = 0;
  bool FBreakpoint = false;
  std::u16string FDatabaseName;
  bool FDatabaseOpen = false;
  std::u16string FSourceName;
  TKVRExprToken* FSourceToken = nullptr;
  TKVRExprToken* FTargetToken = nullptr;
  std::u16string FName;
  std::u16string FOriginName;
  int32_t FID = 0;
  std::u16string FCorrelationName;
  std::u16string FCorrelationDescription;
  int32_t FPosition = -1;
  bool FHidden = false;
  TKVRExprToken* FUpperToken = nullptr;
  TKVRBaseObject* FFilterObject = nullptr;
  TKVRExprToken* FAssignedToken = nullptr;
  std::unique_ptr<TKVRSparseBitmap> FBitmap;
  // The last dropped bitmap of CheckBitmap's kind, emptied; nullptr when there is none.
  std::unique_ptr<TKVRSparseBitmap> FSpareBitmap;
  std::unique_ptr<TKVRContainedValue> FBitmapValue;
  // Each owner found from here, valid while its generation is the current one.
  struct TRememberedOwner {
    TKVRExprToken* Owner = nullptr;
    uint64_t Generation = 0;
  };
  mutable TRememberedOwner FOwners[OwnerKinds];
};

using TKVRExprTokenPtr = std::unique_ptr<TKVRExprToken>;

// A copy of Token's tree with the links inside it moved onto the copy (CloneTree, then
// RelinkClonedTokens); nullptr for nullptr.
std::unique_ptr<TKVRExprToken> CopyTokenTree(TKVRExprToken* Token);
// RelinkTokens(nullptr, nullptr) on Token; nothing for nullptr.
void RelinkClonedTokens(TKVRExprToken* Token);
// Both nullptr: true; one nullptr: false; otherwise A.SameTree(B).
bool SameTokenTree(const TKVRExprToken* A, const TKVRExprToken* B);
// Frees the tree held by Token; Token is nullptr afterwards.
void FreeToken(std::unique_ptr<TKVRExprToken>& Token);
// The stack of a tree walk: its first N entries live inside it, deeper ones on the heap, so that the
// walks of everyday trees, which run at every execution of a statement, allocate nothing. Also a
// short list of what one walk collects: entry I is the I-th pushed and not popped.
template <class T, size_t N>
class TKVRWalkStack {
 public:
  bool empty() const { return FSize == 0; }
  size_t size() const { return FSize; }
  T& operator[](size_t I) { return I < N ? FLocal[I] : FDeeper[I - N]; }
  const T& operator[](size_t I) const { return I < N ? FLocal[I] : FDeeper[I - N]; }
  T& back() { return (*this)[FSize - 1]; }
  const T& back() const { return (*this)[FSize - 1]; }
  void clear() {
    FDeeper.clear();
    FSize = 0;
  }
  void push_back(const T& Value) {
    if (FSize < N)
      FLocal[FSize] = Value;
    else
      FDeeper.push_back(Value);
    ++FSize;
  }
  void pop_back() {
    if (FSize > N) FDeeper.pop_back();
    --FSize;
  }

 private:
  T FLocal[N];
  std::vector<T> FDeeper;
  size_t FSize = 0;
};

// Visits every node of the tree at Root, operands and arguments (left, right, each present argument
// in order) before the node itself, with a stack of its own: a tree of any depth is safe.
template <class F>
void WalkOperandsFirst(TKVRExprToken& Root, F Visit) {
  struct TPending {
    TKVRExprToken* Node;
    int32_t Next;  // 0 the left operand, 1 the right one, 2 + i argument i
  };
  TKVRWalkStack<TPending, 32> Stack;
  Stack.push_back({&Root, 0});
  while (!Stack.empty()) {
    TPending& Top = Stack.back();
    TKVRExprToken* Child = nullptr;
    while (Child == nullptr && Top.Next < 2 + Top.Node->NumArguments()) {
      const int32_t Next = Top.Next++;
      Child = Next == 0 ? Top.Node->LeftToken() : Next == 1 ? Top.Node->RightToken() : Top.Node->ArgumentTokens(Next - 2);
    }
    if (Child != nullptr) {
      Stack.push_back({Child, 0});
    } else {
      TKVRExprToken* Done = Top.Node;
      Stack.pop_back();
      Visit(*Done);
    }
  }
}
// The same walk with each node visited before its operands and arguments. A Visit that answers bool
// keeps the walk out of the operands and arguments of each node it answers false for.
template <class F>
void WalkNodesFirst(TKVRExprToken& Root, F Visit) {
  TKVRWalkStack<TKVRExprToken*, 32> Stack;
  Stack.push_back(&Root);
  while (!Stack.empty()) {
    TKVRExprToken* Node = Stack.back();
    Stack.pop_back();
    if constexpr (std::is_same_v<decltype(Visit(*Node)), bool>) {
      if (!Visit(*Node)) continue;
    } else {
      Visit(*Node);
    }
    for (int32_t I = Node->NumArguments(); I-- > 0;)
      if (TKVRExprToken* Argument = Node->ArgumentTokens(I)) Stack.push_back(Argument);
    if (Node->RightToken() != nullptr) Stack.push_back(Node->RightToken());
    if (Node->LeftToken() != nullptr) Stack.push_back(Node->LeftToken());
  }
}
// The first column reference of the tree at Root, in the order NextColumnRef steps through them (down
// operators, negations, extended operators, function calls and row values, left to right), for which
// Wanted answers true; nullptr when none. One walk with a stack of its own: visiting every reference
// of a long chain this way is linear where stepping with NextColumnRef is not.
template <class F>
TKVRExprToken* FindColumnRef(TKVRExprToken& Root, F Wanted) {
  TKVRWalkStack<TKVRExprToken*, 32> Pending;
  Pending.push_back(&Root);
  while (!Pending.empty()) {
    TKVRExprToken* Node = Pending.back();
    Pending.pop_back();
    switch (Node->TokenType()) {
      case ttCOLUMNREF:
        if (Wanted(*Node)) return Node;
        break;
      case ttBINARY:
        if (Node->RightToken()) Pending.push_back(Node->RightToken());
        if (Node->LeftToken()) Pending.push_back(Node->LeftToken());
        break;
      case ttUNARY:
        if (Node->LeftToken()) Pending.push_back(Node->LeftToken());
        break;
      case ttEXTBINARY:
      case ttFUNCREF:
      case ttROWVALUE:
        for (int32_t I = Node->NumArguments() - 1; I >= 0; --I)
          if (Node->ArgumentTokens(I)) Pending.push_back(Node->ArgumentTokens(I));
        break;
      default:
        break;
    }
  }
  return nullptr;
}
// Token and the ttBINARY nodes below it down the left operands, Token first: a chain of operators
// (a + b + c, a AND b AND c) nests that way as deep as it is long, so a walk that would recurse into
// left operands takes the chain from here and keeps its own stack.
TKVRWalkStack<TKVRExprToken*, 8> LeftChain(TKVRExprToken* Token);
// A new ttBINARY node of that operator and Boolean type over the two operands.
std::unique_ptr<TKVRExprToken> NewBinaryCondition(TKVRTokenOperator Operator, std::unique_ptr<TKVRExprToken> Left,
                                                  std::unique_ptr<TKVRExprToken> Right);

class TKVRExpr : public TKVRBaseObject {
 public:
  TKVRExpr() = default;
  TKVRExpr(const TKVRExpr&) = delete;
  TKVRExpr& operator=(const TKVRExpr&) = delete;
  // Frees the tree when the holder owns it.
  ~TKVRExpr() override;

  // The root of the tree, nullptr when empty.
  TKVRExprToken* Tokens() const { return FTokens; }
  // Clears the holder, then holds a copy of Value's tree (CopyTokenTree) when OwnsTokens answers true
  // (Value may be a node of the tree being replaced), or only points at Value (which must outlive this
  // holder's use of it) when false. nullptr empties it.
  virtual void SetTokens(TKVRExprToken* Value);
  // Takes over a tree built for this holder (OwnsTokens must answer true); the old tree is freed first.
  void AdoptTokens(std::unique_ptr<TKVRExprToken> Value);
  // Hands an owned tree to the caller and empties the holder; nullptr when the holder is empty or only
  // refers to a tree owned elsewhere (which it then forgets).
  std::unique_ptr<TKVRExprToken> ReleaseTokens();
  // The kind word used in messages about this expression.
  virtual std::u16string TypeName() const;
  // Whether SetTokens copies and the holder frees its tree; must not change over the holder's life.
  virtual bool OwnsTokens() const { return true; }
  // Reports an error at a place of the text; nothing in this base (a compiled expression raises).
  virtual void ExprError(const std::u16string& Message, int32_t Line, int32_t Column);

  // With CopyReferences, the tree becomes FromExpr's (copied or pointed at, as SetTokens does);
  // without it nothing changes.
  virtual void Assign(const TKVRExpr& FromExpr, bool CopyReferences);
  // True when both trees are the same shape with the same nodes (SameTokenTree).
  virtual bool Compare(const TKVRExpr& ExprToCompare) const;
  // Empty afterwards; an owned tree is freed, a referenced one left alone.
  virtual void Clear();
  // The stored form; nothing in this base (a compiled expression stores its text).
  virtual void Save(TKVRMemoryStream& Stream);
  virtual void Load(TKVRMemoryStream& Stream);
  // Bytes held by the holder, with its tree when it owns it.
  virtual int64_t GetMemorySize() const;

 private:
  TKVRExprToken* FTokens = nullptr;
  // Whether FTokens was copied in: decided when the tree was stored, so the destructor does not
  // depend on a virtual call.
  bool FOwned = false;
};

}  // namespace kvr
