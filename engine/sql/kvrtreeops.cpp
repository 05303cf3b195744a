#include "engine/sql/kvrtreeops.h"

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
constexpr int32_t QueryFirstExtra = 12;
// Argument positions of a FROM source.
constexpr int32_t SourceDerived = 0;
constexpr int32_t SourceConditions = 1;
constexpr int32_t SourceJoins = 2;

TKVRExprToken* ArgumentOrNull(const TKVRExprToken* Token, int32_t Index) {
  return Token && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

TKVRExprToken* FromClause(const TKVRExprToken& Query) {
  return ArgumentOrNull(&Query, QueryFrom);
}

TKVRExprToken* Joins(const TKVRExprToken* Source) {
  return ArgumentOrNull(Source, SourceJoins);
}

int32_t SourceIndex(const TKVRExprToken& From, const TKVRExprToken* Source) {
  for (int32_t I = 0; I < From.NumArguments(); ++I)
    if (From.ArgumentTokens(I) == Source) return I;
  return -1;
}

// True when Match holds for a node met by the common walk from Token (Token included).
template <class F>
bool AnyInWalk(const TKVRExprToken* Token, const F& Match) {
  if (!Token) return false;
  if (Match(*Token)) return true;
  switch (Token->TokenType()) {
    case ttBINARY:
      return AnyInWalk(Token->LeftToken(), Match) || AnyInWalk(Token->RightToken(), Match);
    case ttUNARY:
      return AnyInWalk(Token->LeftToken(), Match);
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      for (int32_t I = 0; I < Token->NumArguments(); ++I)
        if (AnyInWalk(Token->ArgumentTokens(I), Match)) return true;
      return false;
    default:
      return false;
  }
}

// The column references met by the common walk, in walk order.
void CollectColumnRefs(const TKVRExprToken* Token, std::vector<const TKVRExprToken*>& Refs) {
  AnyInWalk(Token, [&](const TKVRExprToken& Node) {
    if (Node.TokenType() == ttCOLUMNREF) Refs.push_back(&Node);
    return false;
  });
}

bool IsColumnRef(const TKVRExprToken& Node) {
  return Node.TokenType() == ttCOLUMNREF;
}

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

bool SameOwnerQuery(const TKVRExprToken* A, const TKVRExprToken* B, const TKVRExprToken& Node) {
  if (!A->SourceToken() || !B->SourceToken()) return false;
  const TKVRExprToken* Owner = Node.OwnerQuery();
  return A->SourceToken()->OwnerQuery() == Owner && B->SourceToken()->OwnerQuery() == Owner;
}

}  // namespace

// ---- Condition rewrites ----

void MirrorOperator(TKVRExprToken& Token) {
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

void SwapOperands(TKVRExprToken& Token) {
  TKVRExprTokenPtr Left = Token.ReleaseLeftToken();
  TKVRExprTokenPtr Right = Token.ReleaseRightToken();
  Token.SetLeftToken(std::move(Right));
  Token.SetRightToken(std::move(Left));
}

void FlipComparison(TKVRExprToken& Token) {
  MirrorOperator(Token);
  SwapOperands(Token);
}

void FlipComparisons(TKVRExprToken& Token) {
  if (Token.TokenType() == ttBINARY) {
    if (IsComparisonOperator(Token.TokenOperator())) {
      FlipComparison(Token);
    } else {
      if (Token.LeftToken()) FlipComparisons(*Token.LeftToken());
      if (Token.RightToken()) FlipComparisons(*Token.RightToken());
    }
  } else if (Token.TokenType() == ttUNARY && Token.LeftToken()) {
    FlipComparisons(*Token.LeftToken());
  }
}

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

TKVRExprTokenPtr RemoveNot(TKVRExprTokenPtr Token, bool Negate) {
  if (!Token) return Token;
  switch (Token->TokenType()) {
    case ttBINARY:
      if (Token->TokenOperator() == toAND || Token->TokenOperator() == toOR) {
        Token->SetLeftToken(RemoveNot(Token->ReleaseLeftToken(), Negate));
        Token->SetRightToken(RemoveNot(Token->ReleaseRightToken(), Negate));
        if (Negate) NegateOperator(*Token);
        return Token;
      }
      if (IsComparisonOperator(Token->TokenOperator())) {
        if (Negate) NegateOperator(*Token);
        return Token;
      }
      break;
    case ttEXTBINARY:
      if (Negate) NegateExtOperator(*Token);
      return Token;
    case ttUNARY:
      if (Token->TokenOperator() == toNOT) {
        TKVRExprTokenPtr Result = RemoveNot(Token->ReleaseLeftToken(), !Negate);
        if (Result) Result->SetUpperToken(Token->UpperToken());
        return Result;
      }
      break;
    default:
      break;
  }
  if (!Negate) return Token;
  // A Boolean column, call or other value: dropping the NOT would change the result.
  TKVRExprTokenPtr Not = std::make_unique<TKVRExprToken>();
  Not->SetTokenType(ttUNARY);
  Not->SetTokenOperator(toNOT);
  Not->SetDataType(dtBoolean);
  Not->AssignPos(*Token);
  Not->SetUpperToken(Token->UpperToken());
  Not->SetLeftToken(std::move(Token));
  return Not;
}

// ---- Questions about a tree ----

bool HasColumnRefs(const TKVRExprToken* Token) {
  return AnyInWalk(Token, IsColumnRef);
}

bool HasSelectColumnRefs(const TKVRExprToken* Token) {
  return AnyInWalk(Token, [](const TKVRExprToken& Node) { return Node.TokenType() == ttSELECTCOLUMNREF; });
}

bool HasSubqueries(const TKVRExprToken* Token) {
  return AnyInWalk(Token, [](const TKVRExprToken& Node) { return Node.TokenType() == ttQUERY; });
}

bool HasCorrelatedSubqueries(const TKVRExprToken* Token) {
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

bool HasJoinedColumnRefs(const TKVRExprToken* Token) {
  return AnyInWalk(Token, [](const TKVRExprToken& Node) {
    if (Node.TokenType() != ttCOLUMNREF) return false;
    const TKVRExprToken* Query = Node.OwnerQuery();
    const TKVRExprToken* From = Query ? FromClause(*Query) : nullptr;
    return From && From->NumArguments() > 0 && Node.SourceToken() != From->ArgumentTokens(0);
  });
}

namespace {

bool IsInputParamRef(const TKVRExprToken& Node) {
  if (Node.TokenType() != ttDYNPARAMREF || !Node.SourceToken()) return false;
  const TKVRTokenOperator Direction = Node.SourceToken()->TokenOperator();
  return Direction == toINPUT || Direction == toINPUTOUTPUT;
}

bool QueryHasInputParamRefs(const TKVRExprToken& Query);

bool InputParamRefsIn(const TKVRExprToken* Token) {
  if (!Token) return false;
  if (IsInputParamRef(*Token)) return true;
  switch (Token->TokenType()) {
    case ttBINARY:
      return InputParamRefsIn(Token->LeftToken()) || InputParamRefsIn(Token->RightToken());
    case ttUNARY:
      return InputParamRefsIn(Token->LeftToken());
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      for (int32_t I = 0; I < Token->NumArguments(); ++I)
        if (InputParamRefsIn(Token->ArgumentTokens(I))) return true;
      return false;
    case ttJOIN:
      return InputParamRefsIn(ArgumentOrNull(Token, 0));
    case ttQUERY:
      return QueryHasInputParamRefs(*Token);
    default:
      return false;
  }
}

bool EntriesHaveInputParamRefs(const TKVRExprToken* Clause) {
  for (int32_t I = 0; Clause && I < Clause->NumArguments(); ++I)
    if (InputParamRefsIn(Clause->ArgumentTokens(I))) return true;
  return false;
}

bool QueryHasInputParamRefs(const TKVRExprToken& Query) {
  if (const TKVRExprToken* Select = ArgumentOrNull(&Query, QuerySelectList))
    for (int32_t I = 0; I < Select->NumArguments(); ++I)
      if (InputParamRefsIn(ArgumentOrNull(Select->ArgumentTokens(I), 0))) return true;
  if (const TKVRExprToken* From = FromClause(Query)) {
    for (int32_t I = 0; I < From->NumArguments(); ++I) {
      const TKVRExprToken* Source = From->ArgumentTokens(I);
      if (!Source) continue;
      if (Source->TokenOperator() == toDERIVED && InputParamRefsIn(ArgumentOrNull(Source, SourceDerived)))
        return true;
      if (EntriesHaveInputParamRefs(ArgumentOrNull(Source, SourceConditions))) return true;
      if (EntriesHaveInputParamRefs(Joins(Source))) return true;
    }
  }
  if (EntriesHaveInputParamRefs(ArgumentOrNull(&Query, QueryWhere))) return true;
  if (InputParamRefsIn(ArgumentOrNull(&Query, QueryHaving))) return true;
  for (int32_t I = QueryFirstExtra; I < Query.NumArguments(); ++I) {
    const TKVRExprToken* Clause = Query.ArgumentTokens(I);
    if (Clause && Clause->TokenOperator() == toRANGE && EntriesHaveInputParamRefs(Clause)) return true;
  }
  return false;
}

}  // namespace

bool HasInputParamRefs(const TKVRExprToken* Token) {
  return InputParamRefsIn(Token);
}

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

bool MixesSources(const TKVRExprToken* Token) {
  if (!Token) return false;
  switch (Token->TokenType()) {
    case ttBINARY: {
      if (MixesSources(Token->LeftToken()) || MixesSources(Token->RightToken())) return true;
      if (IsComparisonOperator(Token->TokenOperator())) return false;
      std::vector<const TKVRExprToken*> Left, Right;
      CollectColumnRefs(Token->LeftToken(), Left);
      CollectColumnRefs(Token->RightToken(), Right);
      for (const TKVRExprToken* A : Left)
        for (const TKVRExprToken* B : Right)
          if (A->SourceToken() != B->SourceToken() && SameOwnerQuery(A, B, *Token)) return true;
      return false;
    }
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE: {
      for (int32_t I = 0; I < Token->NumArguments(); ++I)
        if (MixesSources(Token->ArgumentTokens(I))) return true;
      int32_t First = 0;
      while (First < Token->NumArguments() && !HasColumnRefs(Token->ArgumentTokens(First))) ++First;
      if (First >= Token->NumArguments()) return false;
      std::vector<const TKVRExprToken*> Left;
      CollectColumnRefs(Token->ArgumentTokens(First), Left);
      for (int32_t Later = First + 1; Later < Token->NumArguments(); ++Later) {
        std::vector<const TKVRExprToken*> Right;
        CollectColumnRefs(Token->ArgumentTokens(Later), Right);
        for (const TKVRExprToken* A : Left)
          for (const TKVRExprToken* B : Right)
            if (A->SourceToken() != B->SourceToken() && SameOwnerQuery(A, B, *Token)) return true;
      }
      return false;
    }
    case ttUNARY:
      return MixesSources(Token->LeftToken());
    default:
      return false;
  }
}

bool ReferencesSource(const TKVRExprToken* Token, const TKVRExprToken* Source) {
  if (!Token) return false;
  const auto ColumnOf = [Source](const TKVRExprToken* Part) {
    return AnyInWalk(Part, [Source](const TKVRExprToken& Node) {
      return IsColumnRef(Node) && Node.SourceToken() == Source;
    });
  };
  switch (Token->TokenType()) {
    case ttBINARY:
      if (Token->TokenOperator() == toAND || Token->TokenOperator() == toOR)
        return ReferencesSource(Token->LeftToken(), Source) || ReferencesSource(Token->RightToken(), Source);
      if (IsComparisonOperator(Token->TokenOperator()))
        return ColumnOf(Token->LeftToken()) || ColumnOf(Token->RightToken());
      return false;
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      for (int32_t I = 0; I < Token->NumArguments(); ++I)
        if (ColumnOf(Token->ArgumentTokens(I))) return true;
      return false;
    case ttUNARY:
      return ReferencesSource(Token->LeftToken(), Source);
    default:
      return false;
  }
}

bool ArgumentsReferenceSource(const TKVRExprToken* Token, const TKVRExprToken* Source) {
  for (int32_t I = 0; Token && I < Token->NumArguments(); ++I)
    if (ReferencesSource(Token->ArgumentTokens(I), Source)) return true;
  return false;
}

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

bool IsJoinTargetVia(const TKVRExprToken& Query, TKVRTokenOperator Operator, const TKVRExprToken* Source) {
  // Each step goes to the owner of an inner join; more steps than sources would mean a cycle.
  const TKVRExprToken* From = FromClause(Query);
  int32_t Steps = From ? From->NumArguments() : 0;
  for (const TKVRExprToken* S = Source; S && Steps-- >= 0; S = FindJoinSource(Query, toINNERJOIN, S))
    if (FindJoinSource(Query, Operator, S)) return true;
  return false;
}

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

bool ReverseJoin(TKVRExprToken& Query, TKVRTokenOperator Operator, TKVRExprToken* Target, bool KeepPosition) {
  TKVRExprToken* Owner = FindJoinSource(Query, Operator, Target);
  if (!Owner) Owner = FindJoinSource(Query, toCROSSJOIN, Target);
  if (!Owner || Owner == Target) return false;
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
  if (Join->TokenOperator() == toRIGHTOUTERJOIN) Join->SetTokenOperator(toLEFTOUTERJOIN);
  Join->SetTargetToken(Owner);
  for (int32_t I = 0; I < Join->NumArguments(); ++I)
    if (Join->ArgumentTokens(I)) FlipComparisons(*Join->ArgumentTokens(I));
  int32_t InsertAt = KeepPosition ? Join->Position() : JoinInsertPosition(*Target, *Join);
  if (InsertAt < 0) InsertAt = 0;
  if (InsertAt > TargetList->NumArguments()) InsertAt = TargetList->NumArguments();
  TargetList->InsertArgument(InsertAt, std::move(Join));
  MoveSource(Query, Owner, Target, Count > 1);
  if (Count > 1) {
    std::vector<const TKVRExprToken*> Others;
    for (int32_t I = 0; I < TargetList->NumArguments(); ++I) {
      const TKVRExprToken* Other = TargetList->ArgumentTokens(I);
      if (Other && Other->TargetToken() && Other->TargetToken() != Owner)
        Others.push_back(Other->TargetToken());
    }
    for (const TKVRExprToken* Other : Others) MoveSource(Query, Owner, Other, true);
  }
  return true;
}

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
      if (Join && Join->TokenOperator() != toCROSSJOIN && !JoinRefersToEarlierSources(Query, *Source, *Join))
        return false;
    }
  }
  return true;
}

// ---- Optimisation levels ----

int32_t AndOptimizeType(int32_t A, int32_t B) {
  return A == B ? A : 1;
}

int32_t OrOptimizeType(int32_t A, bool ATextSearch, int32_t B, bool BTextSearch) {
  if (A == B) return A;
  if ((A == 2 && ATextSearch) || (B == 2 && BTextSearch)) return 1;
  return 0;
}

}  // namespace kvr
