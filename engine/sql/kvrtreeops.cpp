/*
 * Rewrites the token trees of parsed SQL conditions and FROM clauses in place and answers
 * questions about them. Conditions are binary, unary and argument nodes that own their children; a
 * query keeps its clauses at fixed argument positions, and each FROM source carries lists of its
 * own conditions and joins. Most questions run over one shared walk that stops at subqueries,
 * while a second walk enters them too. The join functions build on each other: looking up a join's
 * owner serves reversing it, which in turn moves sources and renumbers them. Nothing is kept
 * between calls, so the tree itself is the only state shared.
 */
#include "engine/sql/kvrtreeops.h"

#include <array>
#include <vector>

#include "engine/base/kvrstring.h"
#include "engine/values/kvrtype.h"

namespace kvr {

namespace {

// Argument positions of a query token.
constexpr int32_t QuerySelectList = 2;
constexpr int32_t QueryFrom = 6;
constexpr int32_t QueryWhere = 7;
constexpr int32_t QueryHaving = 9;
// From here to the end of the arguments, clauses are told apart by their operator and not by
// position, so code looking for one scans them all.
constexpr int32_t QueryFirstExtra = 12;
// Argument positions of a FROM source.
constexpr int32_t SourceDerived = 0;
// A list token: its arguments are the conditions attached to this source alone.
constexpr int32_t SourceConditions = 1;
// A list token whose arguments are joins. The source holding the list owns the join, and the
// join's target token is the source joined to it.
constexpr int32_t SourceJoins = 2;

// Reads an optional clause: a null token and an index past the last argument both give nullptr, so
// lookups can be chained without a check at each step. Index must not be negative.
TKVRExprToken* ArgumentOrNull(const TKVRExprToken* Token, int32_t Index) {
  return Token && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

TKVRExprToken* FromClause(const TKVRExprToken& Query) {
  return ArgumentOrNull(&Query, QueryFrom);
}

TKVRExprToken* Joins(const TKVRExprToken* Source) {
  return ArgumentOrNull(Source, SourceJoins);
}

// Sources are compared by identity, not by name, so the same table listed twice gives two
// different positions. The result is -1 when Source is not in the list.
int32_t SourceIndex(const TKVRExprToken& From, const TKVRExprToken* Source) {
  for (int32_t I = 0; I < From.NumArguments(); ++I)
    if (From.ArgumentTokens(I) == Source) return I;
  return -1;
}

// The stack of the walks below; everyday trees stay within its fixed part.
using TWalkStack = TKVRWalkStack<const TKVRExprToken*, 32>;

// Hands Push the children the common walk enters, last first.
template <class F>
void ForWalkChildrenLastFirst(const TKVRExprToken& Token, const F& Push) {
  // Missing children are skipped, so a caller counting the pushes gets the number of children
  // present. Queries, joins and the remaining token types count as leaves: the walk meets a
  // subquery's token itself but nothing inside it.
  switch (Token.TokenType()) {
    case ttBINARY:
      if (Token.RightToken()) Push(Token.RightToken());
      if (Token.LeftToken()) Push(Token.LeftToken());
      break;
    case ttUNARY:
      if (Token.LeftToken()) Push(Token.LeftToken());
      break;
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      for (int32_t I = Token.NumArguments() - 1; I >= 0; --I)
        if (Token.ArgumentTokens(I)) Push(Token.ArgumentTokens(I));
      break;
    default:
      break;
  }
}

// Pushes the children the common walk enters, last first, so that popping visits them in walk order.
void PushWalkChildren(const TKVRExprToken& Token, TWalkStack& Stack) {
  ForWalkChildrenLastFirst(Token, [&Stack](const TKVRExprToken* Child) { Stack.push_back(Child); });
}

// True when Match holds for a node met by the common walk from Token (Token included), visited in walk
// order. The walk keeps its own stack: a chain of thousands of conditions must not exhaust the
// machine's.
template <class F>
bool AnyInWalk(const TKVRExprToken* Token, const F& Match) {
  TWalkStack Stack;
  if (Token) Stack.push_back(Token);
  while (!Stack.empty()) {
    const TKVRExprToken* Node = Stack.back();
    Stack.pop_back();
    if (Match(*Node)) return true;
    PushWalkChildren(*Node, Stack);
  }
  return false;
}

bool IsColumnRef(const TKVRExprToken& Node) {
  return Node.TokenType() == ttCOLUMNREF;
}

// A query without a FROM clause answers false even when the hint is among its clauses.
bool HasQueryHint(const TKVRExprToken& Query, TKVRTokenOperator Hint) {
  if (!FromClause(Query)) return false;
  for (int32_t I = QueryFirstExtra; I < Query.NumArguments(); ++I) {
    const TKVRExprToken* Clause = Query.ArgumentTokens(I);
    if (Clause && Clause->TokenOperator() == Hint) return true;
  }
  return false;
}

// The upper token's place that holds Token, as left (true) or right (false) operand.
TKVRExprTokenPtr TakeOperand(TKVRExprToken& Token, bool& Left) {
  // Token must be the left or right operand of an upper token. One held as an argument, or the
  // root of a tree, cannot be taken this way, because the upper token is used unchecked and
  // anything that is not its left operand is taken to be its right.
  TKVRExprToken* Upper = Token.UpperToken();
  Left = Upper->LeftToken() == &Token;
  return Left ? Upper->ReleaseLeftToken() : Upper->ReleaseRightToken();
}

void PutOperand(TKVRExprToken& Upper, bool Left, TKVRExprTokenPtr Token) {
  if (Left) {
    Upper.SetLeftToken(std::move(Token));
  } else {
    Upper.SetRightToken(std::move(Token));
  }
}

}  // namespace

// ---- Condition rewrites ----

void MirrorOperator(TKVRExprToken& Token) {
  // Changes the operator to suit exchanged operands, which is not a negation: A > 5 says the same
  // as 5 < A. Equality and inequality read the same both ways and stay as they are.
  switch (Token.TokenOperator()) {
    case toGE:
      Token.SetTokenOperator(toLE);
      break;
    case toLE:
      Token.SetTokenOperator(toGE);
      break;
    case toGT:
      Token.SetTokenOperator(toLT);
      break;
    case toLT:
      Token.SetTokenOperator(toGT);
      break;
    default:
      break;
  }
}

// Both operands are released before either is stored, so each side is empty when its new operand
// arrives and no subtree has two owners.
void SwapOperands(TKVRExprToken& Token) {
  TKVRExprTokenPtr Left = Token.ReleaseLeftToken();
  TKVRExprTokenPtr Right = Token.ReleaseRightToken();
  Token.SetLeftToken(std::move(Right));
  Token.SetRightToken(std::move(Left));
}

// Operator and operands must change together to keep the meaning: 5 >= A becomes A <= 5. Doing
// only one of the two steps would alter the condition.
void FlipComparison(TKVRExprToken& Token) {
  MirrorOperator(Token);
  SwapOperands(Token);
}

// Goes down through AND, OR, NOT and other operators until it meets a comparison, flips that and
// does not enter its operands. A.X < B.X AND A.Y = B.Y becomes B.X > A.X AND B.Y = A.Y, with the
// AND and the order of its two sides untouched. Predicates held as argument nodes are left alone.
void FlipComparisons(TKVRExprToken& Token) {
  std::vector<TKVRExprToken*> Stack{&Token};
  while (!Stack.empty()) {
    TKVRExprToken* Node = Stack.back();
    Stack.pop_back();
    if (Node->TokenType() == ttBINARY && IsComparisonOperator(Node->TokenOperator())) {
      FlipComparison(*Node);
    } else if (Node->TokenType() == ttBINARY || Node->TokenType() == ttUNARY) {
      if (Node->RightToken()) Stack.push_back(Node->RightToken());
      if (Node->LeftToken()) Stack.push_back(Node->LeftToken());
    }
  }
}

// For a comparison this is the whole negation: NOT (A < 5) is A >= 5. For AND and OR it is only
// half of it, since the operands have to be negated as well; RemoveNot does both.
void NegateOperator(TKVRExprToken& Token) {
  switch (Token.TokenOperator()) {
    case toAND:
      Token.SetTokenOperator(toOR);
      break;
    case toOR:
      Token.SetTokenOperator(toAND);
      break;
    case toEQ:
      Token.SetTokenOperator(toNE);
      break;
    case toNE:
      Token.SetTokenOperator(toEQ);
      break;
    case toGE:
      Token.SetTokenOperator(toLT);
      break;
    case toLT:
      Token.SetTokenOperator(toGE);
      break;
    case toGT:
      Token.SetTokenOperator(toLE);
      break;
    case toLE:
      Token.SetTokenOperator(toGT);
      break;
    default:
      break;
  }
}

// Negates a predicate by switching to its NOT form or back, leaving the arguments alone: A IN (1,
// 2) becomes A NOT IN (1, 2).
void NegateExtOperator(TKVRExprToken& Token) {
  switch (Token.TokenOperator()) {
    case toBETWEEN:
      Token.SetTokenOperator(toNOTBETWEEN);
      break;
    case toNOTBETWEEN:
      Token.SetTokenOperator(toBETWEEN);
      break;
    case toCONTAINS:
      Token.SetTokenOperator(toNOTCONTAINS);
      break;
    case toNOTCONTAINS:
      Token.SetTokenOperator(toCONTAINS);
      break;
    case toCONTAINSANY:
      Token.SetTokenOperator(toNOTCONTAINSANY);
      break;
    case toNOTCONTAINSANY:
      Token.SetTokenOperator(toCONTAINSANY);
      break;
    case toIN:
      Token.SetTokenOperator(toNOTIN);
      break;
    case toNOTIN:
      Token.SetTokenOperator(toIN);
      break;
    case toISNULL:
      Token.SetTokenOperator(toISNOTNULL);
      break;
    case toISNOTNULL:
      Token.SetTokenOperator(toISNULL);
      break;
    case toLIKE:
      Token.SetTokenOperator(toNOTLIKE);
      break;
    case toNOTLIKE:
      Token.SetTokenOperator(toLIKE);
      break;
    default:
      break;
  }
}

// Exchanges two subtrees between their places. Both must be operands of upper tokens, and neither
// may lie inside the other, or a subtree would end up owned by its own descendant. Upper tokens
// and sides are noted before anything is put back, so the two may also share one upper token: for
// A = B, A is taken from the left, B from the right, and each goes to the other side.
void SwapWith(TKVRExprToken& A, TKVRExprToken& B) {
  TKVRExprToken* UpperA = A.UpperToken();
  TKVRExprToken* UpperB = B.UpperToken();
  bool LeftA;
  bool LeftB;
  TKVRExprTokenPtr OwnA = TakeOperand(A, LeftA);
  TKVRExprTokenPtr OwnB = TakeOperand(B, LeftB);
  PutOperand(*UpperB, LeftB, std::move(OwnA));
  PutOperand(*UpperA, LeftA, std::move(OwnB));
}

namespace {

bool IsAndOr(const TKVRExprToken& Token) {
  return Token.TokenType() == ttBINARY && (Token.TokenOperator() == toAND || Token.TokenOperator() == toOR);
}

// One place of RemoveNot: NOT nodes above the condition dropped (each inverting Negate), then a
// comparison or predicate negated in place, an AND or OR left for the caller to walk, anything else
// given a NOT of its own. The result keeps the upper token of the node it replaces.
TKVRExprTokenPtr RemoveNotAt(TKVRExprTokenPtr Token, bool& Negate) {
  // Noted before the loop, because the operand that replaces a dropped NOT has that NOT as its
  // upper token and would otherwise point at a destroyed node.
  TKVRExprToken* Upper = Token ? Token->UpperToken() : nullptr;
  while (Token && Token->TokenType() == ttUNARY && Token->TokenOperator() == toNOT) {
    // The operand is taken out first: assigning to Token destroys the NOT node together with
    // whatever it still owns.
    TKVRExprTokenPtr Operand = Token->ReleaseLeftToken();
    Token = std::move(Operand);
    // Pairs of NOT cancel out. Starting from false, NOT NOT NOT A passes true and false and ends
    // at true, so one negation is left.
    Negate = !Negate;
  }
  if (!Token) return Token;
  Token->SetUpperToken(Upper);
  // For AND and OR the pending negation goes back to the caller through Negate, because it has to
  // be carried on to the operands.
  if (IsAndOr(*Token) || !Negate) return Token;
  if (Token->TokenType() == ttBINARY && IsComparisonOperator(Token->TokenOperator())) {
    NegateOperator(*Token);
    return Token;
  }
  if (Token->TokenType() == ttEXTBINARY) {
    NegateExtOperator(*Token);
    return Token;
  }
  // A Boolean column, call or other value: dropping the NOT would change the result.
  TKVRExprTokenPtr Not = std::make_unique<TKVRExprToken>();
  Not->SetTokenType(ttUNARY);
  Not->SetTokenOperator(toNOT);
  Not->SetDataType(dtBoolean);
  // The position is copied while Token still holds the node; the move two lines down empties it.
  Not->AssignPos(*Token);
  Not->SetUpperToken(Upper);
  Not->SetLeftToken(std::move(Token));
  return Not;
}

}  // namespace

// Pushes negation down to the single conditions. For NOT (A = 1 AND B > 2), the first step drops
// the NOT and leaves the AND with Negate true; then A = 1 becomes A <> 1, B > 2 becomes B <= 2,
// and the AND turns into OR. The root may be replaced, so callers must go on with the returned
// token. A null Token gives null.
TKVRExprTokenPtr RemoveNot(TKVRExprTokenPtr Token, bool Negate) {
  Token = RemoveNotAt(std::move(Token), Negate);
  if (!Token || !IsAndOr(*Token)) return Token;
  // The operands of each AND and OR still to rewrite, with the negation that reaches them; a stack of
  // its own, so that a chain of thousands of conditions cannot exhaust the machine's.
  struct TPlace {
    TKVRExprToken* Parent;
    bool Negate;
  };
  std::vector<TPlace> Stack{{Token.get(), Negate}};
  while (!Stack.empty()) {
    // Copied rather than referenced, since the pushes further down may reuse or move the stack's
    // storage.
    const TPlace Place = Stack.back();
    Stack.pop_back();
    for (const bool Left : {true, false}) {
      // Each operand starts from the negation of its parent. A NOT found on the left inverts only
      // this copy and does not leak into the right operand.
      bool ChildNegate = Place.Negate;
      TKVRExprTokenPtr Child = RemoveNotAt(Left ? Place.Parent->ReleaseLeftToken() : Place.Parent->ReleaseRightToken(),
                                           ChildNegate);
      // Taken before the move, which leaves Child empty. The node itself stays where it is, so the
      // pointer remains good for the stack.
      TKVRExprToken* Stored = Child.get();
      if (Left) {
        Place.Parent->SetLeftToken(std::move(Child));
      } else {
        Place.Parent->SetRightToken(std::move(Child));
      }
      if (Stored && IsAndOr(*Stored)) Stack.push_back({Stored, ChildNegate});
    }
    // The place's own operator is changed here, once its operands have received the negation; AND
    // and OR operands wait on the stack with theirs.
    if (Place.Negate) NegateOperator(*Place.Parent);
  }
  return Token;
}

// ---- Questions about a tree ----

bool HasColumnRefs(const TKVRExprToken* Token) {
  // Columns used only inside a subquery do not count, as the walk stops at the query token.
  return AnyInWalk(Token, IsColumnRef);
}

bool HasSelectColumnRefs(const TKVRExprToken* Token) {
  return AnyInWalk(Token, [](const TKVRExprToken& Node) { return Node.TokenType() == ttSELECTCOLUMNREF; });
}

bool HasSubqueries(const TKVRExprToken* Token) {
  return AnyInWalk(Token, [](const TKVRExprToken& Node) { return Node.TokenType() == ttQUERY; });
}

bool HasCorrelatedSubqueries(const TKVRExprToken* Token) {
  // The mark is read from the query token itself. A correlated query nested inside another
  // subquery is not seen.
  return AnyInWalk(Token, [](const TKVRExprToken& Node) {
    return Node.TokenType() == ttQUERY && Node.TokenOperator() == toCORRELATED;
  });
}

bool HasAggregates(const TKVRExprToken* Token) {
  return AnyInWalk(Token, [](const TKVRExprToken& Node) {
    return Node.TokenType() == ttFUNCREF && IsAggregateOperator(Node.TokenOperator());
  });
}

bool HasUDFCalls(const TKVRExprToken* Token) {
  return AnyInWalk(Token, [](const TKVRExprToken& Node) {
    return Node.TokenType() == ttFUNCREF && Node.TokenOperator() == toUDF;
  });
}

// Looks for a column of a source other than the first in its own query's FROM clause. The answer
// depends on the present order of the sources, so it can change after MoveSource or ReverseJoin.
bool HasJoinedColumnRefs(const TKVRExprToken* Token) {
  return AnyInWalk(Token, [](const TKVRExprToken& Node) {
    if (Node.TokenType() != ttCOLUMNREF) return false;
    const TKVRExprToken* Query = Node.OwnerQuery();
    const TKVRExprToken* From = Query ? FromClause(*Query) : nullptr;
    return From && From->NumArguments() > 0 && Node.SourceToken() != From->ArgumentTokens(0);
  });
}

namespace {

// A parameter reference reaches its declaration through the source token, whose operator gives the
// direction. A reference not yet tied to a declaration is not counted.
bool IsInputParamRef(const TKVRExprToken& Node) {
  if (Node.TokenType() != ttDYNPARAMREF || !Node.SourceToken()) return false;
  const TKVRTokenOperator Direction = Node.SourceToken()->TokenOperator();
  return Direction == toINPUT || Direction == toINPUTOUTPUT;
}

// Declared ahead because the two templates call each other: the walk hands each nested query to
// QueryAny, which walks that query's clauses in turn.
template <class F>
bool QueryAny(const TKVRExprToken& Query, const F& Match);

// Whether Match holds for a node of Token's walk that also enters the queries below it.
template <class F>
bool AnyInQueryWalk(const TKVRExprToken* Token, const F& Match) {
  TWalkStack Stack;
  if (Token) Stack.push_back(Token);
  while (!Stack.empty()) {
    const TKVRExprToken* Node = Stack.back();
    Stack.pop_back();
    if (Match(*Node)) return true;
    // The common walk treats a join as a leaf, so its condition, argument 0, is pushed here.
    if (Node->TokenType() == ttJOIN) {
      if (const TKVRExprToken* Condition = ArgumentOrNull(Node, 0)) Stack.push_back(Condition);
    } else if (Node->TokenType() == ttQUERY) {
      // Queries nest no deeper than the parser allows.
      if (QueryAny(*Node, Match)) return true;
    } else {
      PushWalkChildren(*Node, Stack);
    }
  }
  return false;
}

template <class F>
bool EntriesAny(const TKVRExprToken* Clause, const F& Match) {
  // A null clause has no entries and gives false, which lets callers pass optional clauses
  // straight in.
  for (int32_t I = 0; Clause && I < Clause->NumArguments(); ++I)
    if (AnyInQueryWalk(Clause->ArgumentTokens(I), Match)) return true;
  return false;
}

// Whether Match holds for a node of the query's select list, sources, joins, WHERE, HAVING or ranges.
template <class F>
bool QueryAny(const TKVRExprToken& Query, const F& Match) {
  // Each select list entry wraps its expression as argument 0, so the walk starts there and not at
  // the entry.
  if (const TKVRExprToken* Select = ArgumentOrNull(&Query, QuerySelectList))
    for (int32_t I = 0; I < Select->NumArguments(); ++I)
      if (AnyInQueryWalk(ArgumentOrNull(Select->ArgumentTokens(I), 0), Match)) return true;
  if (const TKVRExprToken* From = FromClause(Query)) {
    for (int32_t I = 0; I < From->NumArguments(); ++I) {
      const TKVRExprToken* Source = From->ArgumentTokens(I);
      if (!Source) continue;
      // Only a derived source has a query at this position; the operator is checked before the
      // argument is read as one.
      if (Source->TokenOperator() == toDERIVED && AnyInQueryWalk(ArgumentOrNull(Source, SourceDerived), Match))
        return true;
      if (EntriesAny(ArgumentOrNull(Source, SourceConditions), Match)) return true;
      if (EntriesAny(Joins(Source), Match)) return true;
    }
  }
  if (EntriesAny(ArgumentOrNull(&Query, QueryWhere), Match)) return true;
  if (AnyInQueryWalk(ArgumentOrNull(&Query, QueryHaving), Match)) return true;
  for (int32_t I = QueryFirstExtra; I < Query.NumArguments(); ++I) {
    const TKVRExprToken* Clause = Query.ArgumentTokens(I);
    if (Clause && Clause->TokenOperator() == toRANGE && EntriesAny(Clause, Match)) return true;
  }
  return false;
}

// A call whose answer may differ between two executions over unchanged tables: a routine (it may read
// any table, or change rows), a random number, the clock, and the session's running state.
bool IsVolatileCall(const TKVRExprToken& Node) {
  if (Node.TokenType() != ttFUNCREF) return false;
  switch (Node.TokenOperator()) {
    case toUDF:
    case toRAND:
    case toCURDATE:
    case toCURTIME:
    case toCURTIMESTAMP:
    case toCURGUID:
    case toCURDATABASE:
    case toLASTIDENTITY:
    case toROWSAFFECTED:
    case toERRORCODE:
    case toERRORMSG:
    case toSTMTRESULT:
    case toINTRANS:
    case toLOADINGUPDATES:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Unlike the questions above, this one and HasVolatileCalls look inside subqueries, derived tables
// and join conditions, because a parameter or call there affects the result just as much.
bool HasInputParamRefs(const TKVRExprToken* Token) {
  return AnyInQueryWalk(Token, IsInputParamRef);
}

bool HasVolatileCalls(const TKVRExprToken* Token) {
  return AnyInQueryWalk(Token, IsVolatileCall);
}

// Accepts a single column or a row value made up of columns only: (A, B) passes, (A, B + 1) does
// not. Columns inside a larger expression do not qualify.
bool IsColumnRefOnly(const TKVRExprToken* Token) {
  if (!Token) return false;
  if (Token->TokenType() == ttCOLUMNREF) return true;
  if (Token->TokenType() != ttROWVALUE) return false;
  for (int32_t I = 0; I < Token->NumArguments(); ++I) {
    const TKVRExprToken* Element = Token->ArgumentTokens(I);
    if (!Element || Element->TokenType() != ttCOLUMNREF) return false;
  }
  return true;
}

// Keeps the first two distinct sources and drops further ones: two are enough to know that a part
// reads more than one. Second is set only once First is, which DiffersFrom relies on.
void TKVRSourcePair::Add(const TKVRExprToken* Source) {
  if (!Source || Source == First || Source == Second) return;
  if (!First) {
    First = Source;
  } else if (!Second) {
    Second = Source;
  }
}

void TKVRSourcePair::Merge(const TKVRSourcePair& Other) {
  HasRefs = HasRefs || Other.HasRefs;
  Add(Other.First);
  Add(Other.Second);
}

// False when either side has no source, since a constant goes with everything. Otherwise the sides
// agree only if both hold the same single source: {A} and {A} agree, {A} and {B} differ, and {A,
// B} differs from {A} because one side already reads two.
bool TKVRSourcePair::DiffersFrom(const TKVRSourcePair& Other) const {
  if (!First || !Other.First) return false;
  return Second || Other.Second || First != Other.First;
}

// Only the flag matters here; the pair that ReadSources returns is dropped.
bool MixesSources(const TKVRExprToken* Token) {
  bool Mixes = false;
  if (Token) ReadSources(Token, Token->OwnerQuery(), Mixes);
  return Mixes;
}

namespace {

// The pairs of the parts a walk has finished, latest last; everyday conditions stay within the fixed
// part.
class TSourcePairStack {
 public:
  size_t size() const { return FSize; }
  // Indexes 0 to 15 live in the fixed array and later ones in the vector, so index 18 is entry 2
  // of FDeeper.
  TKVRSourcePair& operator[](size_t Index) { return Index < FLocal.size() ? FLocal[Index] : FDeeper[Index - FLocal.size()]; }
  void push_back(const TKVRSourcePair& Pair) {
    if (FSize < FLocal.size())
      FLocal[FSize] = Pair;
    else
      FDeeper.push_back(Pair);
    ++FSize;
  }
  // Used for cutting back. Entries of the fixed part above the new size keep their old values,
  // which does no harm because push_back overwrites them before they count again.
  void resize(size_t Size) {
    if (Size < FLocal.size())
      FDeeper.clear();
    else
      FDeeper.resize(Size - FLocal.size());
    FSize = Size;
  }

 private:
  std::array<TKVRSourcePair, 16> FLocal;
  std::vector<TKVRSourcePair> FDeeper;
  size_t FSize = 0;
};

}  // namespace

// Collects the sources a tree reads, bottom up, and stops early with Mixes set and an empty pair
// when one node combines different ones. In A.X + B.Y = 5 the addition has {A} on one side and {B}
// on the other and sets it; A.X = B.Y does not, as the two sides of a comparison may differ. The
// returned pair names at most two sources.
TKVRSourcePair ReadSources(const TKVRExprToken* Token, const TKVRExprToken* Owner, bool& Mixes) {
  Mixes = false;
  if (!Token) return {};
  // The walk never enters a subquery, so every node of it belongs to Token's query; only sources of
  // that query count. Each node is met twice: going down, its children are laid out to be finished
  // first, in walk order; coming back, their pairs are the latest ones, the first child's deepest.
  struct TFrame {
    const TKVRExprToken* Node;
    bool Back;
    // Coming back: how many children were laid out below it.
    size_t Count;
  };
  TKVRWalkStack<TFrame, 32> Frames;
  TSourcePairStack Done;
  Frames.push_back({Token, false, 0});
  while (!Frames.empty()) {
    const TFrame Frame = Frames.back();
    Frames.pop_back();
    const TKVRExprToken* Node = Frame.Node;
    if (!Frame.Back) {
      size_t Count = 0;
      ForWalkChildrenLastFirst(*Node, [&Count](const TKVRExprToken*) { ++Count; });
      // Pushed before the children, so it lies under them and comes off only when they are
      // finished.
      Frames.push_back({Node, true, Count});
      // Last first: the first child is taken off, and finished, first.
      ForWalkChildrenLastFirst(*Node, [&Frames](const TKVRExprToken* Child) { Frames.push_back({Child, false, 0}); });
      continue;
    }
    const size_t Count = Frame.Count;
    // The finished children left exactly Count pairs on top of Done, so theirs start here.
    const size_t Base = Done.size() - Count;
    TKVRSourcePair Pair;
    switch (Node->TokenType()) {
      case ttCOLUMNREF: {
        Pair.HasRefs = true;
        const TKVRExprToken* Source = Node->SourceToken();
        // A column of an outer query still sets HasRefs but adds no source, since it belongs to
        // another query's FROM clause.
        if (Source && Source->OwnerQuery() == Owner) Pair.Add(Source);
        break;
      }
      case ttBINARY: {
        // A missing operand reads nothing.
        size_t Next = Base;
        // Next moves on only when a left operand was laid out. With the left one missing, the
        // right operand's pair is the one at Base.
        const TKVRSourcePair Left = Node->LeftToken() ? Done[Next++] : TKVRSourcePair();
        const TKVRSourcePair Right = Node->RightToken() ? Done[Next] : TKVRSourcePair();
        if (!IsComparisonOperator(Node->TokenOperator()) && Left.DiffersFrom(Right)) {
          Mixes = true;
          return {};
        }
        Pair = Left;
        Pair.Merge(Right);
        break;
      }
      case ttUNARY:
        if (Count > 0) Pair = Done[Base];
        break;
      case ttEXTBINARY:
      case ttFUNCREF:
      case ttROWVALUE: {
        // The first argument with column references against each later one.
        const TKVRSourcePair* First = nullptr;
        // Arguments without column references are passed over: in F(A.X, 5, B.Y) the 5 is skipped
        // and {A} is then compared with {B}. First points into Done, which does not change during
        // this loop.
        for (size_t I = Base; I < Base + Count; ++I) {
          const TKVRSourcePair& Argument = Done[I];
          if (First && Argument.HasRefs && First->DiffersFrom(Argument)) {
            Mixes = true;
            return {};
          }
          if (!First && Argument.HasRefs) First = &Argument;
          Pair.Merge(Argument);
        }
        break;
      }
      default:
        break;
    }
    // Replaces the children's pairs with the one of this node, so each finished subtree is worth
    // one entry. That keeps Base right for the nodes above and leaves a single pair for the root.
    Done.resize(Base);
    Done.push_back(Pair);
  }
  return Done[0];
}

// Tells whether a condition uses a column of Source, counting columns within comparisons and
// within the arguments of predicates, calls and row values. Columns inside subqueries are not
// seen, because ColumnOf uses the common walk.
bool ReferencesSource(const TKVRExprToken* Token, const TKVRExprToken* Source) {
  const auto ColumnOf = [Source](const TKVRExprToken* Part) {
    return AnyInWalk(Part,
                     [Source](const TKVRExprToken& Node) { return IsColumnRef(Node) && Node.SourceToken() == Source; });
  };
  // AND, OR and NOT are followed with a stack of their own; the other nodes answer for themselves.
  std::vector<const TKVRExprToken*> Stack;
  if (Token) Stack.push_back(Token);
  while (!Stack.empty()) {
    const TKVRExprToken* Node = Stack.back();
    Stack.pop_back();
    switch (Node->TokenType()) {
      case ttBINARY:
        if (Node->TokenOperator() == toAND || Node->TokenOperator() == toOR) {
          if (Node->RightToken()) Stack.push_back(Node->RightToken());
          if (Node->LeftToken()) Stack.push_back(Node->LeftToken());
        } else if (IsComparisonOperator(Node->TokenOperator()) &&
                   (ColumnOf(Node->LeftToken()) || ColumnOf(Node->RightToken()))) {
          return true;
        }
        break;
      case ttEXTBINARY:
      case ttFUNCREF:
      case ttROWVALUE:
        for (int32_t I = 0; I < Node->NumArguments(); ++I)
          if (ColumnOf(Node->ArgumentTokens(I))) return true;
        break;
      case ttUNARY:
        if (Node->LeftToken()) Stack.push_back(Node->LeftToken());
        break;
      default:
        break;
    }
  }
  return false;
}

// Handy for a join, whose conditions are its arguments. A null Token has none and gives false.
bool ArgumentsReferenceSource(const TKVRExprToken* Token, const TKVRExprToken* Source) {
  for (int32_t I = 0; Token && I < Token->NumArguments(); ++I)
    if (ReferencesSource(Token->ArgumentTokens(I), Source)) return true;
  return false;
}

// Climbs from the token above Token to the nearest query that carries no set operator in argument
// 1. Queries that do carry one are passed over, and Token itself is not considered even if it is a
// query.
TKVRExprToken* OwnerBaseQuery(const TKVRExprToken* Token) {
  for (TKVRExprToken* Up = Token ? Token->UpperToken() : nullptr; Up; Up = Up->UpperToken()) {
    if (Up->TokenType() != ttQUERY) continue;
    const TKVRExprToken* SetClause = ArgumentOrNull(Up, 1);
    if (!SetClause || SetClause->TokenOperator() == toNONE) return Up;
  }
  return nullptr;
}

TKVRExprToken* OwnerStatementQuery(const TKVRExprToken* Token) {
  TKVRExprToken* Query = Token ? Token->OwnerQuery() : nullptr;
  while (Query) {
    const TKVRExprToken* SetClause = ArgumentOrNull(Query, 1);
    const TKVRExprToken* Upper = Query->UpperToken();
    const bool First =
        Query->TokenOperator() == toNONE && (!SetClause || SetClause->TokenOperator() == toNONE);
    // The climb goes on past a query with an operator of its own, such as toCORRELATED, past one
    // with a set operator, and past one standing directly in a derived source. If no query further
    // out exists, the last one reached is returned.
    if (First && (!Upper || Upper->TokenOperator() != toDERIVED)) break;
    TKVRExprToken* Outer = Query->OwnerQuery();
    if (!Outer) break;
    Query = Outer;
  }
  return Query;
}

// ---- FROM clause ----

bool HasJoins(const TKVRExprToken& Query) {
  const TKVRExprToken* From = FromClause(Query);
  return From && From->NumArguments() > 1;
}

// The mere presence of a WHERE clause is enough, whereas a source's condition list must hold at
// least one entry, as an empty list may stand there.
bool HasWhereOrSourceConditions(const TKVRExprToken& Query) {
  const TKVRExprToken* From = FromClause(Query);
  if (!From) return false;
  if (ArgumentOrNull(&Query, QueryWhere)) return true;
  for (int32_t I = 0; I < From->NumArguments(); ++I) {
    const TKVRExprToken* Conditions = ArgumentOrNull(From->ArgumentTokens(I), SourceConditions);
    if (Conditions && Conditions->NumArguments() > 0) return true;
  }
  return false;
}

bool HasNoJoinOptimize(const TKVRExprToken& Query) {
  return HasQueryHint(Query, toNOJOINOPTIMIZE);
}
bool HasJoinOptimizeCosts(const TKVRExprToken& Query) {
  return HasQueryHint(Query, toJOINOPTIMIZECOSTS);
}
bool HasJoinIndexThreshold(const TKVRExprToken& Query) {
  return HasQueryHint(Query, toJOININDEXTHRESHHOLD);
}

// Turns the percentage into a fraction: the constant 25 gives 0.25. The first such clause decides.
// A result of 0 may also mean that there is no clause, which HasJoinIndexThreshold tells apart.
double GetJoinIndexThreshold(const TKVRExprToken& Query) {
  if (!FromClause(Query)) return 0;
  for (int32_t I = QueryFirstExtra; I < Query.NumArguments(); ++I) {
    const TKVRExprToken* Clause = Query.ArgumentTokens(I);
    if (!Clause || Clause->TokenOperator() != toJOININDEXTHRESHHOLD) continue;
    const TKVRExprToken* Percent = ArgumentOrNull(Clause, 0);
    return StrToInteger(Percent ? Percent->TokenConstant() : u"") / 100.0;
  }
  return 0;
}

// Returns the source that owns the join, not the one joined. Both the operator and the target must
// match, and the first owner in FROM order wins.
TKVRExprToken* FindJoinSource(const TKVRExprToken& Query, TKVRTokenOperator Operator,
                              const TKVRExprToken* Target) {
  const TKVRExprToken* From = FromClause(Query);
  for (int32_t I = 0; From && I < From->NumArguments(); ++I) {
    TKVRExprToken* Source = From->ArgumentTokens(I);
    const TKVRExprToken* List = Joins(Source);
    for (int32_t J = 0; List && J < List->NumArguments(); ++J) {
      const TKVRExprToken* Join = List->ArgumentTokens(J);
      if (Join && Join->TokenOperator() == Operator && Join->TargetToken() == Target) return Source;
    }
  }
  return nullptr;
}

bool IsInnerJoinTarget(const TKVRExprToken& Query, const TKVRExprToken* Source) {
  return FindJoinSource(Query, toINNERJOIN, Source) != nullptr;
}

// Tells whether Source is joined by Operator directly or through a chain of inner joins. With A
// LEFT JOIN B and B INNER JOIN C, asking for toLEFTOUTERJOIN on C finds no such join to C, steps
// to its inner owner B, and finds that B is the target of the left join: true.
bool IsJoinTargetVia(const TKVRExprToken& Query, TKVRTokenOperator Operator, const TKVRExprToken* Source) {
  const TKVRExprToken* From = FromClause(Query);
  // Without a join of that kind no step could find one: the walk up the inner joins is skipped.
  bool Any = false;
  for (int32_t I = 0; From && I < From->NumArguments() && !Any; ++I) {
    const TKVRExprToken* List = Joins(From->ArgumentTokens(I));
    for (int32_t J = 0; List && J < List->NumArguments() && !Any; ++J)
      Any = List->ArgumentTokens(J) && List->ArgumentTokens(J)->TokenOperator() == Operator;
  }
  if (!Any) return false;
  // Each step goes to the owner of an inner join; more steps than sources would mean a cycle.
  int32_t Steps = From->NumArguments();
  // With three sources the counter lets at most four rounds through. From cannot be null at this
  // point, because Any was set from its entries.
  for (const TKVRExprToken* S = Source; S && Steps-- >= 0; S = FindJoinSource(Query, toINNERJOIN, S))
    if (FindJoinSource(Query, Operator, S)) return true;
  return false;
}

// Join is left out by identity, so a second join to the same source still counts even if it is of
// the same kind.
bool IsTargetOfOtherJoin(const TKVRExprToken& Query, const TKVRExprToken* Join, const TKVRExprToken* Source) {
  const TKVRExprToken* From = FromClause(Query);
  for (int32_t I = 0; From && I < From->NumArguments(); ++I) {
    const TKVRExprToken* List = Joins(From->ArgumentTokens(I));
    for (int32_t J = 0; List && J < List->NumArguments(); ++J) {
      const TKVRExprToken* Other = List->ArgumentTokens(J);
      if (Other && Other != Join && Other->TargetToken() == Source) return true;
    }
  }
  return false;
}

// Makes Position agree with the place in the list; empty slots are skipped but still use up a
// number. Deep does the same for each source's joins, whose positions ReverseJoin reads when it is
// asked to keep them.
void NumberSources(TKVRExprToken& Query, bool Deep) {
  TKVRExprToken* From = FromClause(Query);
  for (int32_t I = 0; From && I < From->NumArguments(); ++I) {
    TKVRExprToken* Source = From->ArgumentTokens(I);
    if (!Source) continue;
    Source->SetPosition(I);
    TKVRExprToken* List = Deep ? Joins(Source) : nullptr;
    for (int32_t J = 0; List && J < List->NumArguments(); ++J)
      if (List->ArgumentTokens(J)) List->ArgumentTokens(J)->SetPosition(J);
  }
}

// With Move, B is taken out and put at A's old index while the others close up: from A, X, B comes
// B, A, X. Without it the two trade places and X stays: B, X, A. Nothing happens when either is
// not in the FROM clause. Source positions are renumbered afterwards, but not those of the joins.
void MoveSource(TKVRExprToken& Query, const TKVRExprToken* A, const TKVRExprToken* B, bool Move) {
  TKVRExprToken* From = FromClause(Query);
  if (!From) return;
  const int32_t PosA = SourceIndex(*From, A);
  const int32_t PosB = SourceIndex(*From, B);
  if (PosA < 0 || PosB < 0 || PosA == PosB) return;
  if (Move) {
    TKVRExprTokenPtr Moved = From->DeleteArgument(PosB);
    From->InsertArgument(PosA, std::move(Moved));
  } else {
    TKVRExprTokenPtr AtA = From->ReleaseArgument(PosA);
    TKVRExprTokenPtr AtB = From->ReleaseArgument(PosB);
    From->SetArgument(PosA, std::move(AtB));
    From->SetArgument(PosB, std::move(AtA));
  }
  NumberSources(Query, false);
}

// Scans from the back for the last join whose target the new join's conditions use, and places it
// directly after that. Failing that, an inner join goes before the first outer join, and
// everything else to the front. For INNER X, LEFT Y, LEFT Z, an inner join that uses X gets 1, and
// one that uses Y gets 2, as Y must come first.
int32_t JoinInsertPosition(const TKVRExprToken& Source, const TKVRExprToken& Join) {
  const TKVRExprToken* List = Joins(&Source);
  int32_t Result = 0;
  for (int32_t I = List ? List->NumArguments() - 1 : -1; I >= 0; --I) {
    const TKVRExprToken* Other = List->ArgumentTokens(I);
    if (!Other) continue;
    if (ArgumentsReferenceSource(&Join, Other->TargetToken())) return I + 1;
    if (Join.TokenOperator() == toINNERJOIN &&
        (Other->TokenOperator() == toLEFTOUTERJOIN || Other->TokenOperator() == toRIGHTOUTERJOIN))
      Result = I;
  }
  return Result;
}

// Makes Target the owner of the join that leads to it, and reports whether one was turned. If no
// join of the wanted kind leads to Target, a cross join is taken instead.
bool ReverseJoin(TKVRExprToken& Query, TKVRTokenOperator Operator, TKVRExprToken* Target, bool KeepPosition) {
  TKVRExprToken* Owner = FindJoinSource(Query, Operator, Target);
  if (!Owner) Owner = FindJoinSource(Query, toCROSSJOIN, Target);
  if (!Owner || Owner == Target) return false;
  // Turns the joins leading to Owner first, so the whole chain is reversed: with A joining B and B
  // joining C, a call for C gives C joining B and B joining A. A false result merely marks the
  // start of the chain. Count has to be read after this, as Owner may have gained a join.
  ReverseJoin(Query, Operator, Owner, false);
  TKVRExprToken* OwnerList = Joins(Owner);
  TKVRExprToken* TargetList = Joins(Target);
  if (!OwnerList || !TargetList) return false;
  const int32_t Count = OwnerList->NumArguments();
  int32_t Found = -1;
  for (int32_t I = 0; I < Count && Found < 0; ++I)
    if (OwnerList->ArgumentTokens(I) && OwnerList->ArgumentTokens(I)->TargetToken() == Target) Found = I;
  if (Found < 0) return false;
  TKVRExprTokenPtr Join = OwnerList->DeleteArgument(Found);
  // With the sides exchanged, A RIGHT JOIN B reads B LEFT JOIN A.
  if (Join->TokenOperator() == toRIGHTOUTERJOIN) Join->SetTokenOperator(toLEFTOUTERJOIN);
  Join->SetTargetToken(Owner);
  // The operands follow the sources to their new sides: A.X < B.Y becomes B.Y > A.X.
  for (int32_t I = 0; I < Join->NumArguments(); ++I)
    if (Join->ArgumentTokens(I)) FlipComparisons(*Join->ArgumentTokens(I));
  // The kept position is the number the join had in its old list, which can lie beyond the end of
  // the new one; the two checks below bring it into range.
  int32_t InsertAt = KeepPosition ? Join->Position() : JoinInsertPosition(*Target, *Join);
  if (InsertAt < 0) InsertAt = 0;
  if (InsertAt > TargetList->NumArguments()) InsertAt = TargetList->NumArguments();
  TargetList->InsertArgument(InsertAt, std::move(Join));
  // When this was Owner's only join, the two sources just trade places. Otherwise Target is put in
  // front of Owner and the sources between them keep their order.
  MoveSource(Query, Owner, Target, Count > 1);
  if (Count > 1) {
    std::vector<const TKVRExprToken*> Others;
    for (int32_t I = 0; I < TargetList->NumArguments(); ++I) {
      const TKVRExprToken* Other = TargetList->ArgumentTokens(I);
      if (Other && Other->TargetToken() && Other->TargetToken() != Owner)
        Others.push_back(Other->TargetToken());
    }
    // Sources that Target joins and that stand after Owner are brought ahead of it. From T, O, Y,
    // X, where T also joins X, comes T, X, O, Y.
    for (const TKVRExprToken* Other : Others) MoveSource(Query, Owner, Other, true);
  }
  return true;
}

// Checks that a join needs nothing that is read after its owner, apart from its own target. With
// sources A, B, C, a join from A to B whose condition also uses C fails. If Source is not in the
// FROM clause, Start is -1, the loop does not run and the answer is true.
bool JoinRefersToEarlierSources(const TKVRExprToken& Query, const TKVRExprToken& Source,
                                const TKVRExprToken& Join) {
  const TKVRExprToken* From = FromClause(Query);
  if (!From) return true;
  const int32_t Start = SourceIndex(*From, &Source);
  for (int32_t I = Start + 1; Start >= 0 && I < From->NumArguments(); ++I) {
    const TKVRExprToken* Later = From->ArgumentTokens(I);
    if (Later != Join.TargetToken() && ArgumentsReferenceSource(&Join, Later)) return false;
  }
  return true;
}

bool JoinsAreOrdered(const TKVRExprToken& Query) {
  const TKVRExprToken* From = FromClause(Query);
  for (int32_t I = 0; From && I < From->NumArguments(); ++I) {
    const TKVRExprToken* Source = From->ArgumentTokens(I);
    const TKVRExprToken* List = Joins(Source);
    for (int32_t J = 0; List && J < List->NumArguments(); ++J) {
      const TKVRExprToken* Join = List->ArgumentTokens(J);
      // Cross joins are passed over and do not affect the order.
      if (Join && Join->TokenOperator() != toCROSSJOIN && !JoinRefersToEarlierSources(Query, *Source, *Join))
        return false;
    }
  }
  return true;
}

// ---- Optimisation levels ----

int32_t AndOptimizeType(int32_t A, int32_t B) {
  // Equal levels stay, and unequal ones meet at 1: 0 with 2 gives 1, and so does 1 with 2.
  return A == B ? A : 1;
}

int32_t OrOptimizeType(int32_t A, bool ATextSearch, int32_t B, bool BTextSearch) {
  // Stricter than for AND: 2 with 0 gives 0, and so does 2 with 1. Only when a side at level 2 is
  // a text search does an unequal pair give 1.
  if (A == B) return A;
  if ((A == 2 && ATextSearch) || (B == 2 && BTextSearch)) return 1;
  return 0;
}

}  // namespace kvr
