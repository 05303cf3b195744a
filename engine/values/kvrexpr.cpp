/*
 * Implements the nodes of an expression tree and the holder that keeps such a tree. Each token
 * owns its operands, arguments and value through unique pointers and points up to its parent, so
 * every change of a child goes with a change of the child's upper link. Most work on whole trees
 * runs in loops over an explicit stack rather than by recursion, so deep trees do not exhaust the
 * call stack. Cloning leaves in each copy a note of its original, and relinking then uses those
 * notes to turn cross references towards the copies. Lookups of the enclosing query, routine or
 * block are remembered in the nodes and become stale when a shared generation counter moves on.
 */
#include "engine/values/kvrexpr.h"

#include <atomic>

#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrenv.h"
#include "engine/base/kvrstring.h"
#include "engine/values/kvrcontained.h"
#include "engine/values/kvrtype.h"
#include "engine/values/kvrvalue.h"

namespace kvr {

namespace {

// Token lengths count characters; the byte size the type rules also compute is not kept.
constexpr int32_t TokenCharacterSet = csUnicode;

int64_t TextBytes(const std::u16string& Text) {
  return static_cast<int64_t>(Text.size()) * 2;
}

// Ignores case for ASCII letters alone and allows no surrounding blanks: "Null" matches, " NULL"
// fails on its five characters.
bool IsNullText(const std::u16string& Text) {
  static constexpr char16_t Null[] = u"NULL";
  if (Text.size() != 4) return false;
  for (size_t I = 0; I < 4; ++I) {
    char16_t C = Text[I];
    if (C >= u'a' && C <= u'z') C = static_cast<char16_t>(C - 32);
    if (C != Null[I]) return false;
  }
  return true;
}

// True when A lies after B in the text.
bool LiesAfter(const TKVRExprToken& A, const TKVRExprToken& B) {
  return A.Line() > B.Line() || (A.Line() == B.Line() && A.Col() > B.Col());
}

}  // namespace

TKVRExprToken::TKVRExprToken() = default;

TKVRExprToken::~TKVRExprToken() {
  // A run-time value may read the tokens below its own while it is freed (a query's executor does):
  // each value goes before its token's children are taken away.
  FValue.reset();
  // Children are taken apart here one level at a time, so their own destructors never recurse.
  if (!FLeftToken && !FRightToken && FArgumentTokens.empty()) return;
  std::vector<std::unique_ptr<TKVRExprToken>> Pending;
  auto Take = [&Pending](std::unique_ptr<TKVRExprToken>& Child) {
    // Room for an everyday statement's tree at once, not grown by doubling from one entry.
    if (Pending.capacity() == 0) Pending.reserve(32);
    Pending.push_back(std::move(Child));
  };
  // Goes through all argument slots, not just those within the count, because entries left past a
  // lowered count are still owned. Taking the children empties the node, so when it is destroyed
  // its own destructor finds nothing to descend into.
  auto Collect = [&Take](TKVRExprToken& Node) {
    Node.FValue.reset();
    if (Node.FLeftToken) Take(Node.FLeftToken);
    if (Node.FRightToken) Take(Node.FRightToken);
    for (auto& Argument : Node.FArgumentTokens)
      if (Argument) Take(Argument);
  };
  Collect(*this);
  while (!Pending.empty()) {
    std::unique_ptr<TKVRExprToken> Node = std::move(Pending.back());
    Pending.pop_back();
    Collect(*Node);
  }
}

std::unique_ptr<TKVRExprToken> TKVRExprToken::NewToken() const {
  return std::make_unique<TKVRExprToken>();
}

// Copies the node's own description but not its value or bitmaps. Without CopyReferences the node
// gets the same number of argument slots, all empty, which CloneTree then fills; with it the
// children are moved, not copied, so the source loses them. That is why the source is not const.
void TKVRExprToken::Assign(TKVRExprToken& ExprTokenToAssign, bool CopyReferences) {
  if (&ExprTokenToAssign == this) return;
  const TKVRExprToken& From = ExprTokenToAssign;
  FTokenConstant = From.FTokenConstant;
  SetTokenType(From.FTokenType);
  FTokenOperator = From.FTokenOperator;
  FTokenID = From.FTokenID;
  FDataType = From.FDataType;
  FSubType = From.FSubType;
  FLength = From.FLength;
  FScale = From.FScale;
  FCollation = From.FCollation;
  FPartialLength = From.FPartialLength;
  FOptimizeType = From.FOptimizeType;
  FLastOptimizeType = From.FLastOptimizeType;
  FOptimizeCount = From.FOptimizeCount;
  FOptimizeCost = From.FOptimizeCost;
  FOptimizeName = From.FOptimizeName;
  FOptimizeHintName = From.FOptimizeHintName;
  FOptimizeNumber = From.FOptimizeNumber;
  FOptimizeWhere = From.FOptimizeWhere;
  FOptimizeWhereSource = From.FOptimizeWhereSource;
  FLevel = From.FLevel;
  FParentheses = From.FParentheses;
  FLine = From.FLine;
  FCol = From.FCol;
  FExprPos = From.FExprPos;
  FBreakpoint = From.FBreakpoint;
  FDatabaseName = From.FDatabaseName;
  FDatabaseOpen = From.FDatabaseOpen;
  FSourceName = From.FSourceName;
  FName = From.FName;
  FOriginName = From.FOriginName;
  FCorrelationName = From.FCorrelationName;
  FCorrelationDescription = From.FCorrelationDescription;
  FID = From.FID;
  FPosition = From.FPosition;
  FHidden = From.FHidden;
  // The node now points to the parent of its source without being a child of that parent. Storing
  // it as a child links it anew; a root that must stand alone needs its upper link cleared, as
  // SetTokens does.
  LinkUpper(From.FUpperToken);
  FSourceToken = From.FSourceToken;
  FTargetToken = From.FTargetToken;
  FFilterObject = From.FFilterObject;
  // The old subtrees are freed only at the end: the node assigned from may lie inside one of them.
  std::vector<std::unique_ptr<TKVRExprToken>> Old;
  Old.push_back(std::move(FLeftToken));
  Old.push_back(std::move(FRightToken));
  for (auto& Argument : FArgumentTokens)
    if (Argument) Old.push_back(std::move(Argument));
  // The slots were emptied above, so the count can restart from zero and no old argument reappears
  // when it is raised to the source's count.
  FNumArguments = 0;
  SetNumArguments(From.FNumArguments);
  if (CopyReferences) {
    SetLeftToken(std::move(ExprTokenToAssign.FLeftToken));
    SetRightToken(std::move(ExprTokenToAssign.FRightToken));
    for (int32_t I = 0; I < FNumArguments; ++I) StoreArgument(I, std::move(ExprTokenToAssign.FArgumentTokens[I]));
  }
  // Remembered so that RelinkTokens can tell which original this node stands for.
  FAssignedToken = &ExprTokenToAssign;
}

// Compares this one node and leaves children to SameTree. Position, optimizer results, origin name
// and links are left out, so the same expression written at two places compares equal. Without
// IncludeConstant, two constants of the same type but different text are equal too.
bool TKVRExprToken::Compare(const TKVRExprToken& Other, bool IncludeConstant) const {
  if (FTokenType != Other.FTokenType || FTokenOperator != Other.FTokenOperator || FTokenID != Other.FTokenID ||
      FDataType != Other.FDataType || FSubType != Other.FSubType || FLength != Other.FLength ||
      FScale != Other.FScale || FCollation != Other.FCollation || FPartialLength != Other.FPartialLength)
    return false;
  if (!SameTextNoLocale(FDatabaseName, Other.FDatabaseName) || !SameTextNoLocale(FSourceName, Other.FSourceName) ||
      !SameTextNoLocale(FCorrelationName, Other.FCorrelationName) || !SameTextNoLocale(FName, Other.FName))
    return false;
  if (IncludeConstant && FTokenType == ttCONST) return SameTextNoLocale(FTokenConstant, Other.FTokenConstant);
  return true;
}

// An estimate: texts count by their length rather than their reserved storage, argument slots
// count even when empty, and a value counts only when it is a contained value. Bitmaps are not
// included.
int64_t TKVRExprToken::NodeMemorySize() const {
  int64_t Size = static_cast<int64_t>(sizeof(*this));
  for (const std::u16string* Text : {&FTokenConstant, &FOptimizeName, &FOptimizeHintName, &FDatabaseName,
                                     &FSourceName, &FName, &FOriginName, &FCorrelationName,
                                     &FCorrelationDescription})
    Size += TextBytes(*Text);
  Size += 8 * static_cast<int64_t>(FArgumentTokens.size());
  if (auto* Contained = dynamic_cast<TKVRContainedValue*>(FValue.get())) Size += Contained->MemorySize();
  return Size;
}

int64_t TKVRExprToken::GetMemorySize() const {
  int64_t Size = 0;
  std::vector<const TKVRExprToken*> Pending{this};
  while (!Pending.empty()) {
    const TKVRExprToken* Node = Pending.back();
    Pending.pop_back();
    Size += Node->NodeMemorySize();
    Node->PushChildren(Pending);
  }
  return Size;
}

// The type rules are handed the subtype, length, scale and collation along with the type, because
// these depend on it. Setting the type the token already has returns early and leaves them
// untouched.
void TKVRExprToken::SetDataType(int32_t Value) {
  if (Value == FDataType) return;
  int32_t Size = 0;
  ApplyDataType(TokenCharacterSet, Value, FDataType, FSubType, FLength, Size, FScale, FCollation);
}

void TKVRExprToken::SetSubType(int32_t Value) {
  if (Value == FSubType) return;
  int32_t Size = 0;
  ApplySubType(TokenCharacterSet, FDataType, Value, FSubType, FLength, Size, FScale, FCollation);
}

void TKVRExprToken::SetLength(int32_t Value) {
  if (Value == FLength) return;
  int32_t Size = 0;
  ApplyLength(TokenCharacterSet, FDataType, FSubType, Value, FLength, Size, false);
}

void TKVRExprToken::SetScale(int32_t Value) {
  if (Value == FScale) return;
  ApplyScale(FDataType, FSubType, Value, FScale);
}

bool TKVRExprToken::IgnoreCase() const {
  return CollationOptionSet(FCollation, CollationIgnoreCase);
}
bool TKVRExprToken::IgnoreAccent() const {
  return CollationOptionSet(FCollation, CollationIgnoreAccents);
}
bool TKVRExprToken::IgnoreKana() const {
  return CollationOptionSet(FCollation, CollationIgnoreKana);
}
bool TKVRExprToken::IgnoreWidth() const {
  return CollationOptionSet(FCollation, CollationIgnoreWidth);
}

namespace {
void SetCollationOption(int32_t& Collation, int32_t Bit, bool Value) {
  if (Value)
    IncludeCollationOption(Collation, Bit);
  else
    ExcludeCollationOption(Collation, Bit);
}
}  // namespace

void TKVRExprToken::SetIgnoreCase(bool Value) {
  SetCollationOption(FCollation, CollationIgnoreCase, Value);
}
void TKVRExprToken::SetIgnoreAccent(bool Value) {
  SetCollationOption(FCollation, CollationIgnoreAccents, Value);
}
void TKVRExprToken::SetIgnoreKana(bool Value) {
  SetCollationOption(FCollation, CollationIgnoreKana, Value);
}
void TKVRExprToken::SetIgnoreWidth(bool Value) {
  SetCollationOption(FCollation, CollationIgnoreWidth, Value);
}

// The type check separates the keyword from a text: a character constant whose text is NULL is an
// ordinary four-letter string, not the NULL constant.
bool TKVRExprToken::NullConstant() const {
  return FTokenType == ttCONST && FDataType != dtCharacter && IsNullText(FTokenConstant);
}

// Returns the former child, which is freed if the caller ignores the result. A caller that keeps
// it must relink it, since its upper link still points here. Passing nullptr detaches the child.
std::unique_ptr<TKVRExprToken> TKVRExprToken::SetLeftToken(std::unique_ptr<TKVRExprToken> Value) {
  if (Value) Value->LinkUpper(this);
  std::swap(FLeftToken, Value);
  return Value;
}

std::unique_ptr<TKVRExprToken> TKVRExprToken::SetRightToken(std::unique_ptr<TKVRExprToken> Value) {
  if (Value) Value->LinkUpper(this);
  std::swap(FRightToken, Value);
  return Value;
}

// Grows the slots and never shrinks them; new slots are empty. A count of 9 gives 16 slots.
void TKVRExprToken::GrowArguments(int32_t Count) {
  // The capacity is always a multiple of 8, so a count within it needs no rounding.
  if (Count <= static_cast<int32_t>(FArgumentTokens.size())) return;
  FArgumentTokens.resize(static_cast<size_t>(RoundUpToMultiple(Count, 8)));
}

// Lowering the count hides the entries past it but does not free them: they stay owned, and
// raising the count again brings them back. A negative count is taken as 0.
void TKVRExprToken::SetNumArguments(int32_t Value) {
  if (Value == FNumArguments) return;
  if (Value < 0) Value = 0;
  GrowArguments(Value);
  FNumArguments = Value;
}

// Does not check Pos, which must lie within the slots already allocated; callers grow them first.
// The former entry is returned and is freed when the result is ignored.
std::unique_ptr<TKVRExprToken> TKVRExprToken::StoreArgument(int32_t Pos, std::unique_ptr<TKVRExprToken> Value) {
  if (Value) Value->LinkUpper(this);
  std::swap(FArgumentTokens[Pos], Value);
  return Value;
}

TKVRExprToken* TKVRExprToken::AddArgument(std::unique_ptr<TKVRExprToken> Value) {
  // Taken before the move, after which Value is empty.
  TKVRExprToken* Stored = Value.get();
  GrowArguments(FNumArguments + 1);
  // An entry left past a lowered count is dropped rather than resurrected under the new one.
  StoreArgument(FNumArguments, std::move(Value));
  ++FNumArguments;
  return Stored;
}

// InsertPos must lie between 0 and the count; at the count it appends.
TKVRExprToken* TKVRExprToken::InsertArgument(int32_t InsertPos, std::unique_ptr<TKVRExprToken> Value) {
  TKVRExprToken* Stored = Value.get();
  GrowArguments(FNumArguments + 1);
  // The slot at the count (past the last entry) is empty or stale; what falls off the end is freed.
  std::unique_ptr<TKVRExprToken> Stale = std::move(FArgumentTokens[FNumArguments]);
  // Runs from the end downwards so that no entry is overwritten before it has moved. With 3
  // arguments and InsertPos 1, slot 2 goes to 3 and slot 1 to 2, which leaves slot 1 empty for the
  // new argument.
  for (int32_t I = FNumArguments; I > InsertPos; --I) FArgumentTokens[I] = std::move(FArgumentTokens[I - 1]);
  ++FNumArguments;
  StoreArgument(InsertPos, std::move(Value));
  return Stored;
}

// DeletePos must lie below the count. Later arguments move down one place, so their positions
// change: deleting 0 of 3 moves 1 to 0 and 2 to 1. The removed token still has its upper link to
// this node.
std::unique_ptr<TKVRExprToken> TKVRExprToken::DeleteArgument(int32_t DeletePos) {
  std::unique_ptr<TKVRExprToken> Removed = std::move(FArgumentTokens[DeletePos]);
  for (int32_t I = DeletePos; I + 1 < FNumArguments; ++I) FArgumentTokens[I] = std::move(FArgumentTokens[I + 1]);
  FArgumentTokens[FNumArguments - 1].reset();
  --FNumArguments;
  return Removed;
}

std::unique_ptr<TKVRExprToken> TKVRExprToken::SetArgument(int32_t SetPos, std::unique_ptr<TKVRExprToken> Value) {
  return StoreArgument(SetPos, std::move(Value));
}

void TKVRExprToken::SetValue(std::unique_ptr<TKVRValue> Value) {
  FValue = std::move(Value);
}

std::unique_ptr<TKVRValue> TKVRExprToken::ReleaseValue() {
  return std::move(FValue);
}

void TKVRExprToken::SetBitmap(std::unique_ptr<TKVRSparseBitmap> Value) {
  FBitmap = std::move(Value);
}

// Keeps one cleared bitmap as a spare for CheckBitmap, which saves building a new one when a
// token's bitmap is freed and needed again repeatedly. With a spare already at hand, the dropped
// bitmap is simply destroyed on return.
void TKVRExprToken::FreeBitmap() {
  std::unique_ptr<TKVRSparseBitmap> Dropped = std::move(FBitmap);
  if (!Dropped || FSpareBitmap) return;
  // Only a bitmap CheckBitmap would make is kept (SetBitmap may give any other kind).
  if (Dropped->RootLevel() != 0 || !Dropped->Minimal() || !Dropped->OwnsObjects()) return;
  Dropped->ClearBits();
  Dropped->SetBitCount(0);
  FSpareBitmap = std::move(Dropped);
}

// True tells the caller that the bitmap was just put in place and is empty; false means that the
// existing one was kept with its bits.
bool TKVRExprToken::CheckBitmap() {
  if (FBitmap) return false;
  FBitmap = FSpareBitmap ? std::move(FSpareBitmap) : std::make_unique<TKVRSparseBitmap>(true, true, 0);
  return true;
}

void TKVRExprToken::SetBitmapValue(std::unique_ptr<TKVRContainedValue> Value) {
  FBitmapValue = std::move(Value);
}

// Copies the fields directly instead of through the setters, so the type rules do not adjust one
// field while another is still the old one.
void TKVRExprToken::AssignType(const TKVRExprToken& From) {
  FDataType = From.FDataType;
  FSubType = From.FSubType;
  FScale = From.FScale;
  FCollation = From.FCollation;
  FLength = From.FLength;
  // Such a parameter does not take over the length of the token it got its type from; its length
  // becomes 0.
  if (FTokenType == ttDYNPARAM && (FDataType == dtCharacter || FDataType == dtByte) && FSubType == 0) FLength = 0;
}

void TKVRExprToken::AdjustCharType() {
  if (FDataType == dtCharacter && FSubType != 0) FSubType = 0;
}

void TKVRExprToken::AssignPos(const TKVRExprToken& From) {
  FLine = From.FLine;
  FCol = From.FCol;
  FExprPos = From.FExprPos;
}

// Copies the structure node by node. The copies carry no values, and their source and target links
// still point to whatever the originals point to until RelinkClonedTokens has run.
std::unique_ptr<TKVRExprToken> TKVRExprToken::CloneTree() {
  auto CopyNode = [](TKVRExprToken& Original) {
    std::unique_ptr<TKVRExprToken> Copy = Original.NewToken();
    Copy->Assign(Original, false);
    return Copy;
  };
  std::unique_ptr<TKVRExprToken> Root = CopyNode(*this);
  // Pairs of (original, its copy) whose children are still to be copied.
  std::vector<std::pair<TKVRExprToken*, TKVRExprToken*>> Pending{{this, Root.get()}};
  while (!Pending.empty()) {
    auto [Original, Copy] = Pending.back();
    Pending.pop_back();
    if (TKVRExprToken* Left = Original->FLeftToken.get()) {
      Copy->SetLeftToken(CopyNode(*Left));
      Pending.emplace_back(Left, Copy->FLeftToken.get());
    }
    if (TKVRExprToken* Right = Original->FRightToken.get()) {
      Copy->SetRightToken(CopyNode(*Right));
      Pending.emplace_back(Right, Copy->FRightToken.get());
    }
    for (int32_t I = 0; I < Original->FNumArguments; ++I)
      if (TKVRExprToken* Argument = Original->FArgumentTokens[I].get()) {
        // The slot exists because Assign has already set the argument count. An absent argument
        // leaves its slot empty, so the others keep their positions.
        Copy->StoreArgument(I, CopyNode(*Argument));
        Pending.emplace_back(Argument, Copy->FArgumentTokens[I].get());
      }
  }
  return Root;
}

// Works in two modes. With both tokens given, it replaces Old by New in the source and target
// links below this node. With neither, it goes through a cloned tree and, for each select column
// or table reference, starts the first mode on its owning query. With just one given it does
// nothing.
void TKVRExprToken::RelinkTokens(TKVRExprToken* Old, TKVRExprToken* New) {
  const bool Replace = Old != nullptr && New != nullptr;
  if (!Replace && (Old != nullptr || New != nullptr)) return;
  std::vector<TKVRExprToken*> Pending{this};
  while (!Pending.empty()) {
    TKVRExprToken* Node = Pending.back();
    Pending.pop_back();
    if (Replace) {
      if (Node->FSourceToken == Old) Node->FSourceToken = New;
      if (Node->FTargetToken == Old) Node->FTargetToken = New;
    } else if (Node->FTokenType == ttSELECTCOLUMN || Node->FTokenType == ttTABLEREF) {
      // For a column C copied to D, the nodes of D's query that still refer to C are pointed to D.
      // A node that was not made by Assign has no original, and the call then returns at once.
      if (TKVRExprToken* Query = Node->OwnerQuery()) Query->RelinkTokens(Node->FAssignedToken, Node);
    }
    Node->PushChildren(Pending);
  }
}

// Two trees are the same when they have equal shape, with absent arguments at the same positions,
// and each pair of nodes passes Compare including constants.
bool TKVRExprToken::SameTree(const TKVRExprToken& Other) const {
  auto SameShape = [](const TKVRExprToken* A, const TKVRExprToken* B) { return (A == nullptr) == (B == nullptr); };
  std::vector<std::pair<const TKVRExprToken*, const TKVRExprToken*>> Pending{{this, &Other}};
  while (!Pending.empty()) {
    auto [A, B] = Pending.back();
    Pending.pop_back();
    if (!SameShape(A->FLeftToken.get(), B->FLeftToken.get()) ||
        !SameShape(A->FRightToken.get(), B->FRightToken.get()) || A->FNumArguments != B->FNumArguments ||
        !A->Compare(*B, true))
      return false;
    if (A->FLeftToken) Pending.emplace_back(A->FLeftToken.get(), B->FLeftToken.get());
    if (A->FRightToken) Pending.emplace_back(A->FRightToken.get(), B->FRightToken.get());
    for (int32_t I = 0; I < A->FNumArguments; ++I) {
      const TKVRExprToken* ArgumentA = A->FArgumentTokens[I].get();
      const TKVRExprToken* ArgumentB = B->FArgumentTokens[I].get();
      if (!SameShape(ArgumentA, ArgumentB)) return false;
      if (ArgumentA != nullptr) Pending.emplace_back(ArgumentA, ArgumentB);
    }
  }
  return true;
}

// Descends only through unary and binary operators; any other node, such as a function with
// arguments, counts with its own position. In a + b the operator node itself is passed over, so
// the result is a when it stands first.
TKVRExprToken* TKVRExprToken::FirstTokenInText() {
  // The earliest of the operands' own first nodes; on a tie the later operand wins, so the leaves are
  // visited left to right and a leaf not after the best so far replaces it.
  TKVRExprToken* Best = nullptr;
  std::vector<TKVRExprToken*> Pending{this};
  while (!Pending.empty()) {
    TKVRExprToken* Node = Pending.back();
    Pending.pop_back();
    if (Node->FTokenType == ttBINARY && Node->FLeftToken && Node->FRightToken) {
      // The right operand is pushed first so that the left one is popped and visited first, which
      // the rule for ties relies on.
      Pending.push_back(Node->FRightToken.get());
      Pending.push_back(Node->FLeftToken.get());
    } else if (Node->FTokenType == ttUNARY && Node->FLeftToken) {
      Pending.push_back(Node->FLeftToken.get());
    } else if (Best == nullptr || !LiesAfter(*Node, *Best)) {
      Best = Node;
    }
  }
  return Best;
}

// The comparison is strict, so passing the previously found token moves on to later ones, and a
// token at the very same position is skipped as well. With nullptr every position qualifies.
TKVRExprToken* TKVRExprToken::NextColumnRef(const TKVRExprToken* After) {
  return FindColumnRef(*this, [After](const TKVRExprToken& Node) { return After == nullptr || LiesAfter(Node, *After); });
}

// Skips empty slots and entries past the count. Walks that pop from the back meet the last
// argument first and the left child last, so a walk that depends on text order has to push the
// children itself, as FirstTokenInText does.
template <class TNode>
void TKVRExprToken::PushChildren(std::vector<TNode*>& Pending) const {
  if (FLeftToken) Pending.push_back(FLeftToken.get());
  if (FRightToken) Pending.push_back(FRightToken.get());
  for (int32_t I = 0; I < FNumArguments; ++I)
    if (FArgumentTokens[I]) Pending.push_back(FArgumentTokens[I].get());
}

namespace {
// Counts the changes that may alter an owner remembered anywhere; a remembered owner is valid only
// within the generation it was found in. Shared by every tree, so any thread.
std::atomic<uint64_t> OwnerGeneration{1};
// Relaxed order is enough because the counter publishes no other data; a change made to another
// tree merely causes a fresh walk here.
uint64_t CurrentOwnerGeneration() { return OwnerGeneration.load(std::memory_order_relaxed); }
void ForgetOwners() { OwnerGeneration.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

bool TKVRExprToken::IsOwnerOfKind(TKVRTokenType Type, TOwnerKind Kind) {
  switch (Kind) {
    case OwnerIsQuery:
      return Type == ttQUERY;
    case OwnerIsRoutine:
      return Type == ttFUNCTION || Type == ttPROCEDURE || Type == ttSCRIPT;
    default:
      return Type == ttBLOCK;
  }
}

// Looks at the generation and not at the owner, because a remembered "no owner" counts too:
// linking a parent further up could give that node an owner after all.
bool TKVRExprToken::RemembersOwner() const {
  const uint64_t Generation = CurrentOwnerGeneration();
  for (const TRememberedOwner& Remembered : FOwners)
    if (Remembered.Generation == Generation) return true;
  return false;
}

// The check has to come before the link changes. Forgetting is global: one increment makes the
// remembered owners of all trees stale.
void TKVRExprToken::LinkUpper(TKVRExprToken* Upper) {
  if (Upper == FUpperToken) return;
  // Every node on the way up of a remembered owner remembers it too, so a node that remembers none is
  // on nobody's way: trees being built or copied change their links without forgetting anything.
  if (RemembersOwner()) ForgetOwners();
  FUpperToken = Upper;
}

// Has to run while the node still has its old type, since it tests whether that type made it an
// owner.
void TKVRExprToken::OwnerKindChanging() {
  // An owner may be what others remember; any other node only when it remembers one itself.
  if (IsOwnerType(FTokenType) || RemembersOwner()) ForgetOwners();
}

// The search begins at the parent, so a query asks for the query around it and not for itself. The
// result is nullptr when there is none, and that is remembered as well. Although const, this
// writes to the nodes it passes, so two threads must not look up owners in one tree at the same
// time.
TKVRExprToken* TKVRExprToken::FindOwner(TOwnerKind Kind) const {
  const uint64_t Generation = CurrentOwnerGeneration();
  if (FOwners[Kind].Generation == Generation) return FOwners[Kind].Owner;
  TKVRExprToken* Found = nullptr;
  for (const TKVRExprToken* Node = FUpperToken; Node != nullptr; Node = Node->FUpperToken) {
    // Tested before the node's memory: what an owner remembers is its own outer owner, so reading
    // that first would skip the nearest one.
    if (IsOwnerOfKind(Node->FTokenType, Kind)) {
      Found = const_cast<TKVRExprToken*>(Node);
      break;
    }
    if (Node->FOwners[Kind].Generation == Generation) {
      Found = Node->FOwners[Kind].Owner;
      break;
    }
  }
  // Each node passed on the way remembers the answer.
  for (const TKVRExprToken* Node = this; Node != nullptr && Node != Found; Node = Node->FUpperToken) {
    // From here upwards the answer is already known. For two operands under one operator in query
    // Q, the first lookup stores Q in the operand and the operator; the second stops at the
    // operator and stores Q just in its own operand.
    if (Node != this && (IsOwnerOfKind(Node->FTokenType, Kind) || Node->FOwners[Kind].Generation == Generation)) break;
    Node->FOwners[Kind] = {Found, Generation};
  }
  return Found;
}

TKVRExprToken* TKVRExprToken::OwnerQuery() const { return FindOwner(OwnerIsQuery); }

TKVRExprToken* TKVRExprToken::OwnerRoutine() const { return FindOwner(OwnerIsRoutine); }

TKVRExprToken* TKVRExprToken::OwnerBlock() const { return FindOwner(OwnerIsBlock); }

// Cloning must come first, as relinking relies on the originals noted in the copies. The root of
// the copy still has the upper link of the original root.
std::unique_ptr<TKVRExprToken> CopyTokenTree(TKVRExprToken* Token) {
  if (Token == nullptr) return nullptr;
  std::unique_ptr<TKVRExprToken> Copy = Token->CloneTree();
  RelinkClonedTokens(Copy.get());
  return Copy;
}

void RelinkClonedTokens(TKVRExprToken* Token) {
  if (Token != nullptr) Token->RelinkTokens(nullptr, nullptr);
}

// Lists Token, whatever its type, and then the binary nodes down its left side, outermost first.
// For ((a + b) + c) + d that is three nodes with a + b at the back, so a caller can work from the
// back without recursion. Token must not be nullptr.
TKVRWalkStack<TKVRExprToken*, 8> LeftChain(TKVRExprToken* Token) {
  TKVRWalkStack<TKVRExprToken*, 8> Chain;
  Chain.push_back(Token);
  while (Chain.back()->LeftToken() != nullptr && Chain.back()->LeftToken()->TokenType() == ttBINARY)
    Chain.push_back(Chain.back()->LeftToken());
  return Chain;
}

bool SameTokenTree(const TKVRExprToken* A, const TKVRExprToken* B) {
  if (A == nullptr || B == nullptr) return A == B;
  return A->SameTree(*B);
}

void FreeToken(std::unique_ptr<TKVRExprToken>& Token) {
  Token.reset();
}

// Takes over both operands and links them to the new node. The node gets no text position of its
// own from them; AssignPos can supply one.
std::unique_ptr<TKVRExprToken> NewBinaryCondition(TKVRTokenOperator Operator, std::unique_ptr<TKVRExprToken> Left,
                                                  std::unique_ptr<TKVRExprToken> Right) {
  auto Node = std::make_unique<TKVRExprToken>();
  Node->SetTokenType(ttBINARY);
  Node->SetTokenOperator(Operator);
  Node->SetDataType(dtBoolean);
  Node->SetLeftToken(std::move(Left));
  Node->SetRightToken(std::move(Right));
  return Node;
}

// ---- TKVRExpr ----

TKVRExpr::~TKVRExpr() {
  TKVRExpr::Clear();
}

void TKVRExpr::SetTokens(TKVRExprToken* Value) {
  // Its own tree again: clearing first would free what is about to be copied.
  if (Value != nullptr && Value == FTokens) return;
  // Copied before the old tree goes, since Value may lie inside it.
  std::unique_ptr<TKVRExprToken> Copy;
  // When the expression does not own its tokens it just refers to Value, and the tree must then
  // outlive that reference.
  const bool Owns = Value != nullptr && OwnsTokens();
  if (Owns) Copy = CopyTokenTree(Value);
  Clear();
  if (Value == nullptr) return;
  // Cuts the link that cloning took from the original, so that owner lookups in the copy end at
  // its root.
  if (Owns) Copy->SetUpperToken(nullptr);
  FTokens = Owns ? Copy.release() : Value;
  FOwned = Owns;
}

// Takes the tree over without copying it, whatever OwnsTokens says. An empty Value leaves the
// expression cleared.
void TKVRExpr::AdoptTokens(std::unique_ptr<TKVRExprToken> Value) {
  Clear();
  if (!Value) return;
  FTokens = Value.release();
  FOwned = true;
}

// Leaves the expression empty in either case but returns the tree only if it was owned; a tree
// that was merely referred to gives nullptr, since its ownership lies elsewhere.
std::unique_ptr<TKVRExprToken> TKVRExpr::ReleaseTokens() {
  TKVRExprToken* Old = FTokens;
  const bool Owned = FOwned;
  FTokens = nullptr;
  FOwned = false;
  return std::unique_ptr<TKVRExprToken>(Owned ? Old : nullptr);
}

std::u16string TKVRExpr::TypeName() const {
  return u"expression";
}

void TKVRExpr::ExprError(const std::u16string&, int32_t, int32_t) {}

// Without CopyReferences nothing is assigned. Otherwise SetTokens decides whether the tree is
// copied or just referred to.
void TKVRExpr::Assign(const TKVRExpr& FromExpr, bool CopyReferences) {
  if (!CopyReferences || &FromExpr == this) return;
  SetTokens(FromExpr.Tokens());
}

bool TKVRExpr::Compare(const TKVRExpr& ExprToCompare) const {
  return SameTokenTree(FTokens, ExprToCompare.FTokens);
}

// The members are emptied before the tree is deleted, so code running during the deletion sees an
// empty expression, and a repeated call has nothing to free.
void TKVRExpr::Clear() {
  TKVRExprToken* Old = FTokens;
  const bool Owned = FOwned;
  FTokens = nullptr;
  FOwned = false;
  if (Owned) delete Old;
}

void TKVRExpr::Save(TKVRMemoryStream&) {}

void TKVRExpr::Load(TKVRMemoryStream&) {}

int64_t TKVRExpr::GetMemorySize() const {
  int64_t Size = static_cast<int64_t>(sizeof(*this));
  // A tree that is only referred to is left out, so that its owner alone accounts for it.
  if (FOwned && FTokens != nullptr) Size += FTokens->GetMemorySize();
  return Size;
}

}  // namespace kvr
