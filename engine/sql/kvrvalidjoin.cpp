// The shape of a query's FROM clause that the planner expects: each join hangs off the latest source
// its condition uses, right outer joins are left outer joins the other way round, no source is the
// target of two joins, and every condition about one source sits in that source's condition list, where
// it can be applied while the source is read. A WHERE comparison between the columns of two sources
// whose later source is only cross-joined becomes that join's condition, so that the later source is
// found per row instead of walked whole. Each condition list and WHERE end as one AND tree.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "engine/sql/kvrtreeops.h"
#include "engine/sql/kvrvalidater.h"

namespace kvr {

namespace {

using TTokenPtr = std::unique_ptr<TKVRExprToken>;

TKVRExprToken* ArgumentOrNull(const TKVRExprToken* Token, int32_t Index) {
  return Token != nullptr && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

int32_t IndexOf(const TKVRExprToken* List, const TKVRExprToken* Entry) {
  for (int32_t I = 0; I < List->NumArguments(); ++I)
    if (List->ArgumentTokens(I) == Entry) return I;
  return -1;
}

bool IsAndOr(const TKVRExprToken* Token) {
  return Token->TokenType() == ttBINARY && (Token->TokenOperator() == toAND || Token->TokenOperator() == toOR);
}

bool IsComparison(const TKVRExprToken* Token) {
  if (Token->TokenType() != ttBINARY) return false;
  switch (Token->TokenOperator()) {
    case toEQ:
    case toNE:
    case toLT:
    case toLE:
    case toGT:
    case toGE:
      return true;
    default:
      return false;
  }
}

// The FROM source of Query that Source is, or nullptr for a source of another query.
bool IsSourceOf(const TKVRExprToken* Query, const TKVRExprToken* Source) {
  const TKVRExprToken* From = ArgumentOrNull(Query, qarg::From);
  return Source != nullptr && From != nullptr && IndexOf(From, Source) >= 0;
}

// Where a condition that concerns one source goes, and where it may go instead.
class TConditionPlacer {
 public:
  explicit TConditionPlacer(TKVRExprToken* Query) : FQuery(Query) {}

  // The source of the first column reference bound to a source of the query; the first source when none.
  TKVRExprToken* ConditionSource(TKVRExprToken* Cond) const {
    if (const TKVRExprToken* Reference = FindColumnRef(
            *Cond, [this](const TKVRExprToken& Node) { return IsSourceOf(FQuery, Node.SourceToken()); }))
      return Reference->SourceToken();
    return FQuery->ArgumentTokens(qarg::From)->ArgumentTokens(0);
  }

  // Moves a condition taken from WHERE (FromWhere) or from an inner join into its source's list; a
  // source under an outer join keeps a WHERE condition where it was and takes an inner join's condition
  // into WHERE. Answers the condition when it stays, nullptr when it moved.
  TTokenPtr Attach(TTokenPtr Cond, bool FromWhere) {
    TKVRExprToken* Source = ConditionSource(Cond.get());
    if (IsJoinTargetVia(*FQuery, toLEFTOUTERJOIN, Source)) {
      if (FromWhere) return Cond;
      WhereClause()->AddArgument(std::move(Cond));
      return nullptr;
    }
    Source->ArgumentTokens(qarg::SourceConditions)->AddArgument(std::move(Cond));
    return nullptr;
  }

  // The parts of a WHERE condition that could not move (nullptr when all moved).
  TTokenPtr PushWhere(TTokenPtr Cond) {
    TKVRExprToken* C = Cond.get();
    if (!HasColumnRefs(C) && !HasCorrelatedSubqueries(C)) return Attach(std::move(Cond), true);
    if (IsAndOr(C)) {
      if (!TKVRExprValidater::IsJoinCondition(C) && !HasCorrelatedSubqueries(C) && !MixesSources(C))
        return Attach(std::move(Cond), true);
      if (C->TokenOperator() == toOR) return Cond;
      return SplitAnd(std::move(Cond), [this](TTokenPtr Part) { return PushWhere(std::move(Part)); });
    }
    if (IsComparison(C)) {
      if (!HasColumnRefs(C->LeftToken()) && HasColumnRefs(C->RightToken())) FlipComparison(*C);
      if (TKVRExprValidater::IsJoinCondition(C) || HasCorrelatedSubqueries(C) || MixesSources(C)) return Cond;
      return Attach(std::move(Cond), true);
    }
    if (C->TokenType() == ttEXTBINARY || C->TokenType() == ttFUNCREF || C->TokenType() == ttROWVALUE) {
      if (HasCorrelatedSubqueries(C) || MixesSources(C)) return Cond;
      return Attach(std::move(Cond), true);
    }
    return Cond;
  }

  // The same for a condition of an inner join; nothing under an OR moves on its own.
  TTokenPtr PushJoin(TTokenPtr Cond, bool InsideOr) {
    TKVRExprToken* C = Cond.get();
    if (IsAndOr(C)) {
      const bool Or = C->TokenOperator() == toOR;
      if (Or && MixesSources(C)) return Cond;
      if (!InsideOr && !MixesSources(C) && !TKVRExprValidater::IsJoinCondition(C->LeftToken()) &&
          !TKVRExprValidater::IsJoinCondition(C->RightToken()))
        return Attach(std::move(Cond), false);
      const bool PartsInsideOr = InsideOr || Or;
      return SplitAnd(std::move(Cond),
                      [this, PartsInsideOr](TTokenPtr Part) { return PushJoin(std::move(Part), PartsInsideOr); });
    }
    if (IsComparison(C)) {
      const bool Left = HasColumnRefs(C->LeftToken());
      const bool Right = HasColumnRefs(C->RightToken());
      if (Left == Right) return Cond;
      if (Right) FlipComparison(*C);
      if (InsideOr || MixesSources(C)) return Cond;
      return Attach(std::move(Cond), false);
    }
    if (C->TokenType() == ttEXTBINARY || C->TokenType() == ttROWVALUE) {
      if (InsideOr || MixesSources(C)) return Cond;
      return Attach(std::move(Cond), false);
    }
    return Cond;
  }

 private:
  // Tries both sides of an AND or OR: both moved drop the node, one moved leaves the other in its place.
  template <class F>
  TTokenPtr SplitAnd(TTokenPtr Node, const F& Push) {
    TTokenPtr Left = Push(Node->ReleaseLeftToken());
    TTokenPtr Right = Push(Node->ReleaseRightToken());
    if (Left != nullptr && Right != nullptr) {
      Node->SetLeftToken(std::move(Left));
      Node->SetRightToken(std::move(Right));
      return Node;
    }
    TTokenPtr Rest = Left != nullptr ? std::move(Left) : std::move(Right);
    if (Rest != nullptr) Rest->SetUpperToken(Node->UpperToken());
    return Rest;
  }

  TKVRExprToken* WhereClause() {
    if (TKVRExprToken* Where = ArgumentOrNull(FQuery, qarg::Where)) return Where;
    auto Where = std::make_unique<TKVRExprToken>();
    Where->SetTokenType(ttCLAUSE);
    FQuery->SetArgument(qarg::Where, std::move(Where));
    return FQuery->ArgumentTokens(qarg::Where);
  }

  TKVRExprToken* FQuery;
};

// Turns WHERE comparisons between sources into the conditions of the cross joins (comma lists) they
// select from: over an inner or cross join the two keep the same rows.
class TCrossJoinConditions {
 public:
  explicit TCrossJoinConditions(TKVRExprToken* Query) : FQuery(Query), FFrom(Query->ArgumentTokens(qarg::From)) {}

  // What remains of Cond in WHERE (nullptr when all of it moved); ANDs are taken part by part.
  TTokenPtr Take(TTokenPtr Cond) {
    TKVRExprToken* C = Cond.get();
    if (C->TokenType() == ttBINARY && C->TokenOperator() == toAND) {
      TTokenPtr Left = Take(Cond->ReleaseLeftToken());
      TTokenPtr Right = Take(Cond->ReleaseRightToken());
      if (Left != nullptr && Right != nullptr) {
        Cond->SetLeftToken(std::move(Left));
        Cond->SetRightToken(std::move(Right));
        return Cond;
      }
      TTokenPtr Rest = Left != nullptr ? std::move(Left) : std::move(Right);
      if (Rest != nullptr) Rest->SetUpperToken(Cond->UpperToken());
      return Rest;
    }
    TKVRExprToken* Join = CrossJoinFor(C);
    if (Join == nullptr) return Cond;
    if (Join->TokenOperator() == toCROSSJOIN) FJoined.push_back(Join);
    Join->SetTokenOperator(toINNERJOIN);
    if (Join->NumArguments() == 0 || Join->ArgumentTokens(0) == nullptr) {
      if (Join->NumArguments() == 0)
        Join->AddArgument(std::move(Cond));
      else
        Join->SetArgument(0, std::move(Cond));
    } else {
      Join->SetArgument(0, NewBinaryCondition(toAND, Join->ReleaseArgument(0), std::move(Cond)));
    }
    return nullptr;
  }

 private:
  // The cross join whose condition C can be: C compares columns of two or more sources, the latest of
  // which is the target of a cross join whose owner comes at or after every other source C reads, and
  // neither of the two lies under an outer join.
  TKVRExprToken* CrossJoinFor(TKVRExprToken* C) const {
    if (!IsComparison(C) || !TKVRExprValidater::IsJoinCondition(C) || HasCorrelatedSubqueries(C)) return nullptr;
    int32_t Latest = -1;
    int32_t BeforeLatest = -1;
    // A column of an outer query stops the walk: the comparison stays where the outer row is known.
    const TKVRExprToken* Outer = FindColumnRef(*C, [&](const TKVRExprToken& Reference) {
      const int32_t Index = IndexOf(FFrom, Reference.SourceToken());
      if (Index < 0) return true;
      if (Index > Latest) {
        BeforeLatest = std::max(BeforeLatest, Latest);
        Latest = Index;
      } else if (Index < Latest) {
        BeforeLatest = std::max(BeforeLatest, Index);
      }
      return false;
    });
    if (Outer != nullptr || BeforeLatest < 0) return nullptr;
    TKVRExprToken* Target = FFrom->ArgumentTokens(Latest);
    TKVRExprToken* Owner = FindJoinSource(*FQuery, toCROSSJOIN, Target);
    // A cross join that took an earlier comparison of this WHERE takes more.
    if (Owner == nullptr)
      for (const TKVRExprToken* Join : FJoined)
        if (Join->TargetToken() == Target) Owner = FindJoinSource(*FQuery, toINNERJOIN, Target);
    if (Owner == nullptr || IndexOf(FFrom, Owner) < BeforeLatest) return nullptr;
    if (IsJoinTargetVia(*FQuery, toLEFTOUTERJOIN, Target) || IsJoinTargetVia(*FQuery, toLEFTOUTERJOIN, Owner))
      return nullptr;
    TKVRExprToken* Joins = ArgumentOrNull(Owner, qarg::SourceJoins);
    for (int32_t J = 0; Joins != nullptr && J < Joins->NumArguments(); ++J) {
      TKVRExprToken* Join = Joins->ArgumentTokens(J);
      if (Join != nullptr && Join->TargetToken() == Target &&
          (Join->TokenOperator() == toCROSSJOIN || std::find(FJoined.begin(), FJoined.end(), Join) != FJoined.end()))
        return Join;
    }
    return nullptr;
  }

  TKVRExprToken* FQuery;
  TKVRExprToken* FFrom;
  // The cross joins made inner joins so far.
  std::vector<TKVRExprToken*> FJoined;
};

}  // namespace

bool TKVRExprValidater::IsJoinCondition(const TKVRExprToken* Cond) {
  // Down a chain of AND or OR in a loop: it nests as deep as it is long.
  for (; Cond != nullptr && IsAndOr(Cond); Cond = Cond->LeftToken())
    if (IsJoinCondition(Cond->RightToken())) return true;
  if (Cond == nullptr) return false;
  if (Cond->TokenType() == ttUNARY && Cond->TokenOperator() == toNOT) return IsJoinCondition(Cond->LeftToken());
  if (!IsComparison(Cond)) return false;
  // The sources each side reads, each once: a side as long as a chain reads only a few.
  const auto SourcesOf = [](TKVRExprToken& Side) {
    std::vector<const TKVRExprToken*> Sources;
    FindColumnRef(Side, [&Sources](const TKVRExprToken& Reference) {
      if (std::find(Sources.begin(), Sources.end(), Reference.SourceToken()) == Sources.end())
        Sources.push_back(Reference.SourceToken());
      return false;
    });
    return Sources;
  };
  const std::vector<const TKVRExprToken*> Right = SourcesOf(*Cond->RightToken());
  for (const TKVRExprToken* A : SourcesOf(*Cond->LeftToken())) {
    const TKVRExprToken* Query = A != nullptr ? A->OwnerQuery() : nullptr;
    if (Query == nullptr || !IsSourceOf(Query, A)) continue;
    for (const TKVRExprToken* B : Right)
      if (B != A && IsSourceOf(Query, B)) return true;
  }
  return false;
}

void TKVRExprValidater::MoveJoins(TKVRExprToken* Query, TKVRExprToken* Source) {
  TKVRExprToken* From = Query->ArgumentTokens(qarg::From);
  TKVRExprToken* Joins = ArgumentOrNull(Source, qarg::SourceJoins);
  for (int32_t J = Joins != nullptr ? Joins->NumArguments() - 1 : -1; J >= 0; --J) {
    TKVRExprToken* Join = Joins->ArgumentTokens(J);
    if (Join == nullptr || Join->TokenOperator() == toCROSSJOIN) continue;
    const int32_t TargetIndex = IndexOf(From, Join->TargetToken());
    TKVRExprToken* Owner = nullptr;
    for (int32_t S = TargetIndex - 1; S >= 0 && Owner == nullptr; --S)
      if (ArgumentsReferenceSource(Join, From->ArgumentTokens(S))) Owner = From->ArgumentTokens(S);
    // A join already owned by the source it needs stays where it is.
    if (Owner == nullptr || Owner == Source) continue;
    TTokenPtr Moved = Joins->DeleteArgument(J);
    TKVRExprToken* OwnerJoins = Owner->ArgumentTokens(qarg::SourceJoins);
    const int32_t Position = JoinInsertPosition(*Owner, *Moved);
    OwnerJoins->InsertArgument(Position, std::move(Moved));
  }
}

void TKVRExprValidater::OrderJoins(TKVRExprToken* Query) {
  TKVRExprToken* From = Query->ArgumentTokens(qarg::From);
  const auto FindJoin = [From](const auto& Match) -> TKVRExprToken* {
    for (int32_t S = 0; S < From->NumArguments(); ++S) {
      const TKVRExprToken* Joins = ArgumentOrNull(From->ArgumentTokens(S), qarg::SourceJoins);
      for (int32_t J = Joins != nullptr ? Joins->NumArguments() - 1 : -1; J >= 0; --J)
        if (Joins->ArgumentTokens(J) != nullptr && Match(From->ArgumentTokens(S), Joins->ArgumentTokens(J)))
          return Joins->ArgumentTokens(J);
    }
    return nullptr;
  };
  // Each reversal turns one right outer join into a left one, so this ends.
  while (TKVRExprToken* Right = FindJoin([](const TKVRExprToken*, const TKVRExprToken* Join) {
           return Join->TokenOperator() == toRIGHTOUTERJOIN;
         })) {
    if (!ReverseJoin(*Query, toRIGHTOUTERJOIN, Right->TargetToken(), false)) break;
  }
  if (TKVRExprToken* Unordered = FindJoin([Query](const TKVRExprToken* Source, const TKVRExprToken* Join) {
        return Join->TokenOperator() != toCROSSJOIN && !JoinRefersToEarlierSources(*Query, *Source, *Join);
      }))
    InvalidExpressionError(Unordered->ArgumentTokens(0),
                           u"this expression refers to a table or column that is not in scope yet");
  const auto Shared = [Query](const TKVRExprToken*, const TKVRExprToken* Join) {
    return IsTargetOfOtherJoin(*Query, Join, Join->TargetToken());
  };
  // A reversal that cannot settle a shared target leaves it to the refusal below; the bound keeps a
  // reversal that brings the sharing back from running forever.
  int32_t Tries = 0;
  for (const int32_t MaxTries = From->NumArguments() * From->NumArguments() + 1; Tries < MaxTries; ++Tries) {
    TKVRExprToken* Join = FindJoin(Shared);
    if (Join == nullptr || !ReverseJoin(*Query, toINNERJOIN, Join->TargetToken(), false)) break;
  }
  if (TKVRExprToken* Join = FindJoin(Shared))
    InvalidExpressionError(Join->TargetToken(), u"this table is the target of multiple join conditions");
  NumberSources(*Query, true);
}

void TKVRExprValidater::PushDownWhereConditions(TKVRExprToken* Query) {
  TKVRExprToken* Where = ArgumentOrNull(Query, qarg::Where);
  if (Where == nullptr || ArgumentOrNull(Query, qarg::From) == nullptr) return;
  TConditionPlacer Placer(Query);
  TCrossJoinConditions Joiner(Query);
  // Conditions moved in from inner joins are appended later and stay.
  for (int32_t I = 0; I < Where->NumArguments();) {
    TTokenPtr Rest = Placer.PushWhere(Where->ReleaseArgument(I));
    if (Rest != nullptr) Rest = Joiner.Take(std::move(Rest));
    if (Rest == nullptr) {
      Where->DeleteArgument(I);
    } else {
      Where->SetArgument(I, std::move(Rest));
      ++I;
    }
  }
}

void TKVRExprValidater::PushDownJoinConditions(TKVRExprToken* Query) {
  TKVRExprToken* From = ArgumentOrNull(Query, qarg::From);
  if (From == nullptr) return;
  TConditionPlacer Placer(Query);
  for (int32_t S = 0; S < From->NumArguments(); ++S) {
    TKVRExprToken* Joins = From->ArgumentTokens(S)->ArgumentTokens(qarg::SourceJoins);
    for (int32_t J = 0; J < Joins->NumArguments();) {
      TKVRExprToken* Join = Joins->ArgumentTokens(J);
      // Conditions of outer joins never move: they decide which rows are padded with NULLs.
      if (Join == nullptr || Join->TokenOperator() != toINNERJOIN) {
        ++J;
        continue;
      }
      for (int32_t C = 0; C < Join->NumArguments();) {
        TTokenPtr Rest = Join->ArgumentTokens(C) != nullptr ? Placer.PushJoin(Join->ReleaseArgument(C), false) : nullptr;
        if (Rest == nullptr) {
          Join->DeleteArgument(C);
        } else {
          Join->SetArgument(C, std::move(Rest));
          ++C;
        }
      }
      // A join whose conditions all moved still joins its target: deleting it would leave that source
      // out of the row walk.
      if (Join->NumArguments() == 0) Join->SetTokenOperator(toCROSSJOIN);
      ++J;
    }
  }
}

void TKVRExprValidater::CombineConditions(TKVRExprToken* Query) {
  const auto Fold = [](TKVRExprToken* List) {
    if (List == nullptr || List->NumArguments() < 2) return;
    TTokenPtr Tree = List->DeleteArgument(0);
    while (List->NumArguments() > 0) Tree = NewBinaryCondition(toAND, std::move(Tree), List->DeleteArgument(0));
    List->AddArgument(std::move(Tree));
  };
  if (TKVRExprToken* From = ArgumentOrNull(Query, qarg::From))
    for (int32_t S = 0; S < From->NumArguments(); ++S)
      Fold(ArgumentOrNull(From->ArgumentTokens(S), qarg::SourceConditions));
  Fold(ArgumentOrNull(Query, qarg::Where));
}

}  // namespace kvr
