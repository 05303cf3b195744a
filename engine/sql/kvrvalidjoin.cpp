// The shape of a query's FROM clause that the planner expects: each join hangs off the latest source
// its condition uses, right outer joins are left outer joins the other way round, no source is the
// target of two joins, and every condition about one source sits in that source's condition list, where
// it can be applied while the source is read. A WHERE comparison between the columns of two sources
// whose later source is only cross-joined becomes that join's condition, so that the later source is
// found per row instead of walked whole. Each condition list and WHERE end as one AND tree.
#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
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

// Takes Cond apart at each AND or OR node that Split answers true for and hands the parts to Push,
// left before right, in a loop of its own: a chain nests as deep as it is long. What Push answers is
// what stayed of a part: both parts staying keep the node, one takes the node's place, none drops it.
// Split also gives the state its node's parts are pushed with.
template <class TState, class FSplit, class FPush>
TTokenPtr SplitConditions(TTokenPtr Cond, TState State, const FSplit& Split, const FPush& Push) {
  struct TFrame {
    TTokenPtr Node;
    TState PartState;
    TTokenPtr Left;
    int32_t Stage = 0;
  };
  std::vector<TFrame> Stack;
  TTokenPtr Result;
  const auto Enter = [&](TTokenPtr Part, TState PartOf) {
    TState Inner = PartOf;
    if (Split(*Part, PartOf, Inner)) {
      // A chain of conditions nests one frame per AND: room for a usual one at once.
      if (Stack.capacity() == 0) Stack.reserve(16);
      Stack.push_back({std::move(Part), Inner, nullptr, 0});
    } else {
      Result = Push(std::move(Part), PartOf);
    }
  };
  Enter(std::move(Cond), State);
  while (!Stack.empty()) {
    TFrame& Frame = Stack.back();
    if (Frame.Stage == 0) {
      Frame.Stage = 1;
      Enter(Frame.Node->ReleaseLeftToken(), Frame.PartState);
      continue;
    }
    if (Frame.Stage == 1) {
      Frame.Stage = 2;
      Frame.Left = std::move(Result);
      Enter(Frame.Node->ReleaseRightToken(), Frame.PartState);
      continue;
    }
    TTokenPtr Right = std::move(Result);
    TTokenPtr Node = std::move(Frame.Node);
    TTokenPtr Left = std::move(Frame.Left);
    Stack.pop_back();
    if (Left != nullptr && Right != nullptr) {
      Node->SetLeftToken(std::move(Left));
      Node->SetRightToken(std::move(Right));
      Result = std::move(Node);
    } else {
      Result = Left != nullptr ? std::move(Left) : std::move(Right);
      if (Result != nullptr) Result->SetUpperToken(Node->UpperToken());
    }
  }
  return Result;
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
    LearnFacts(Cond.get());
    TTokenPtr Rest = SplitConditions(
        std::move(Cond), false,
        [this](const TKVRExprToken& Node, bool, bool&) {
          if (!IsAndOr(&Node) || Node.TokenOperator() != toAND) return false;
          const TFacts& F = FactsOf(&Node);
          return (F.ColumnRefs || F.Correlated) && (F.JoinCondition || F.Correlated || F.Mixes);
        },
        [this](TTokenPtr Part, bool) { return PlaceWherePart(std::move(Part)); });
    FFacts.clear();
    return Rest;
  }

  // The same for a condition of an inner join; nothing under an OR moves on its own.
  TTokenPtr PushJoin(TTokenPtr Cond, bool InsideOr) {
    LearnFacts(Cond.get());
    TTokenPtr Rest = SplitConditions(
        std::move(Cond), InsideOr,
        [this](const TKVRExprToken& Node, bool PartOfOr, bool& PartsInsideOr) {
          if (!IsAndOr(&Node)) return false;
          const bool Or = Node.TokenOperator() == toOR;
          const TFacts& F = FactsOf(&Node);
          if (Or && F.Mixes) return false;
          if (!PartOfOr && !F.Mixes && !FactsOf(Node.LeftToken()).JoinCondition &&
              !FactsOf(Node.RightToken()).JoinCondition)
            return false;
          PartsInsideOr = PartOfOr || Or;
          return true;
        },
        [this](TTokenPtr Part, bool PartOfOr) { return PlaceJoinPart(std::move(Part), PartOfOr); });
    FFacts.clear();
    return Rest;
  }

 private:
  // What the placing rules ask of an AND or OR and of each part below it, learnt once for the whole
  // condition: asked of each node on the way down, the walks would take a long chain's length times
  // its length.
  struct TFacts {
    bool ColumnRefs = false;
    bool Correlated = false;
    bool JoinCondition = false;
    bool Mixes = false;
    TKVRSourcePair Sources;
  };

  // The facts of every AND and OR reached from Cond through ANDs and ORs, and of the parts below them;
  // each part is walked once, each AND or OR combines its two parts.
  void LearnFacts(const TKVRExprToken* Cond) {
    const TKVRExprToken* Owner = Cond->OwnerQuery();
    TKVRWalkStack<const TKVRExprToken*, 32> Nodes;
    TKVRWalkStack<const TKVRExprToken*, 32> Stack;
    Stack.push_back(Cond);
    while (!Stack.empty()) {
      const TKVRExprToken* Node = Stack.back();
      Stack.pop_back();
      Nodes.push_back(Node);
      if (!IsAndOr(Node)) continue;
      Stack.push_back(Node->LeftToken());
      Stack.push_back(Node->RightToken());
    }
    // Each node comes before its parts, its right part's nodes before its left part's; backwards, a
    // node's right part is the entry learnt just before it and its left part the one before the right
    // part's entries.
    FFacts.clear();
    FFacts.reserve(Nodes.size());
    for (size_t I = Nodes.size(); I-- > 0;) {
      const TKVRExprToken* Node = Nodes[I];
      TLearnt Entry{Node, {}, 1};
      TFacts& F = Entry.Facts;
      if (IsAndOr(Node)) {
        const TLearnt& R = FFacts.back();
        const TLearnt& L = FFacts[FFacts.size() - 1 - R.Size];
        F.ColumnRefs = L.Facts.ColumnRefs || R.Facts.ColumnRefs;
        F.Correlated = L.Facts.Correlated || R.Facts.Correlated;
        F.JoinCondition = L.Facts.JoinCondition || R.Facts.JoinCondition;
        F.Mixes = L.Facts.Mixes || R.Facts.Mixes || L.Facts.Sources.DiffersFrom(R.Facts.Sources);
        F.Sources = L.Facts.Sources;
        F.Sources.Merge(R.Facts.Sources);
        Entry.Size += L.Size + R.Size;
      } else {
        F.ColumnRefs = HasColumnRefs(Node);
        F.Correlated = HasCorrelatedSubqueries(Node);
        F.JoinCondition = TKVRExprValidater::IsJoinCondition(Node);
        F.Sources = ReadSources(Node, Owner, F.Mixes);
      }
      FFacts.push_back(Entry);
    }
    std::sort(FFacts.begin(), FFacts.end(),
              [](const TLearnt& A, const TLearnt& B) { return std::less<>()(A.Node, B.Node); });
  }

  const TFacts& FactsOf(const TKVRExprToken* Node) const {
    const auto Before = [](const TLearnt& A, const TKVRExprToken* B) { return std::less<>()(A.Node, B); };
    const auto Found = std::lower_bound(FFacts.begin(), FFacts.end(), Node, Before);
    if (Found == FFacts.end() || Found->Node != Node) throw std::out_of_range("condition facts");
    return Found->Facts;
  }

  // One part of a WHERE condition: an AND or OR that is not taken apart moves whole or stays.
  TTokenPtr PlaceWherePart(TTokenPtr Cond) {
    TKVRExprToken* C = Cond.get();
    // Parts moved before this one changed links, so owners would be looked up afresh: the facts learnt
    // before any move answer instead.
    const TFacts& F = FactsOf(C);
    if (IsAndOr(C)) {
      if ((!F.ColumnRefs && !F.Correlated) || (!F.JoinCondition && !F.Correlated && !F.Mixes))
        return Attach(std::move(Cond), true);
      return Cond;
    }
    if (!F.ColumnRefs && !F.Correlated) return Attach(std::move(Cond), true);
    if (IsComparison(C)) {
      if (!HasColumnRefs(C->LeftToken()) && HasColumnRefs(C->RightToken())) FlipComparison(*C);
      if (F.JoinCondition || F.Correlated || F.Mixes) return Cond;
      return Attach(std::move(Cond), true);
    }
    if (C->TokenType() == ttEXTBINARY || C->TokenType() == ttFUNCREF || C->TokenType() == ttROWVALUE) {
      if (F.Correlated || F.Mixes) return Cond;
      return Attach(std::move(Cond), true);
    }
    return Cond;
  }

  // One part of an inner join's condition: an AND or OR that is not taken apart moves whole or stays.
  TTokenPtr PlaceJoinPart(TTokenPtr Cond, bool InsideOr) {
    TKVRExprToken* C = Cond.get();
    const TFacts& F = FactsOf(C);
    if (IsAndOr(C)) {
      if (C->TokenOperator() == toOR && F.Mixes) return Cond;
      return Attach(std::move(Cond), false);
    }
    if (IsComparison(C)) {
      const bool Left = HasColumnRefs(C->LeftToken());
      const bool Right = HasColumnRefs(C->RightToken());
      if (Left == Right) return Cond;
      if (Right) FlipComparison(*C);
      if (InsideOr || F.Mixes) return Cond;
      return Attach(std::move(Cond), false);
    }
    if (C->TokenType() == ttEXTBINARY || C->TokenType() == ttROWVALUE) {
      if (InsideOr || F.Mixes) return Cond;
      return Attach(std::move(Cond), false);
    }
    return Cond;
  }

  TKVRExprToken* WhereClause() {
    if (TKVRExprToken* Where = ArgumentOrNull(FQuery, qarg::Where)) return Where;
    auto Where = std::make_unique<TKVRExprToken>();
    Where->SetTokenType(ttCLAUSE);
    FQuery->SetArgument(qarg::Where, std::move(Where));
    return FQuery->ArgumentTokens(qarg::Where);
  }

  TKVRExprToken* FQuery;
  // Each node learnt with its facts and the count of entries its parts and itself took while learnt,
  // ordered by node once learnt.
  struct TLearnt {
    const TKVRExprToken* Node;
    TFacts Facts;
    size_t Size;
  };
  std::vector<TLearnt> FFacts;
};

// Turns WHERE comparisons between sources into the conditions of the cross joins (comma lists) they
// select from: over an inner or cross join the two keep the same rows.
class TCrossJoinConditions {
 public:
  explicit TCrossJoinConditions(TKVRExprToken* Query) : FQuery(Query), FFrom(Query->ArgumentTokens(qarg::From)) {}

  // What remains of Cond in WHERE (nullptr when all of it moved); ANDs are taken part by part.
  TTokenPtr Take(TTokenPtr Cond) {
    return SplitConditions(
        std::move(Cond), false,
        [](const TKVRExprToken& Node, bool, bool&) {
          return Node.TokenType() == ttBINARY && Node.TokenOperator() == toAND;
        },
        [this](TTokenPtr Part, bool) { return TakePart(std::move(Part)); });
  }

 private:
  TTokenPtr TakePart(TTokenPtr Cond) {
    TKVRExprToken* C = Cond.get();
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
  using TSources = TKVRWalkStack<const TKVRExprToken*, 8>;
  const auto SourcesOf = [](TKVRExprToken& Side, TSources& Sources) {
    FindColumnRef(Side, [&Sources](const TKVRExprToken& Reference) {
      size_t I = 0;
      while (I < Sources.size() && Sources[I] != Reference.SourceToken()) ++I;
      if (I == Sources.size()) Sources.push_back(Reference.SourceToken());
      return false;
    });
  };
  TSources Left, Right;
  SourcesOf(*Cond->LeftToken(), Left);
  SourcesOf(*Cond->RightToken(), Right);
  for (size_t I = 0; I < Left.size(); ++I) {
    const TKVRExprToken* A = Left[I];
    const TKVRExprToken* Query = A != nullptr ? A->OwnerQuery() : nullptr;
    if (Query == nullptr || !IsSourceOf(Query, A)) continue;
    for (size_t J = 0; J < Right.size(); ++J)
      if (Right[J] != A && IsSourceOf(Query, Right[J])) return true;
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
    // Taken out in order, not deleted from the front: a list of thousands would be shifted as often.
    const int32_t Count = List->NumArguments();
    TTokenPtr Tree = List->ReleaseArgument(0);
    for (int32_t I = 1; I < Count; ++I) Tree = NewBinaryCondition(toAND, std::move(Tree), List->ReleaseArgument(I));
    List->SetNumArguments(0);
    List->AddArgument(std::move(Tree));
  };
  if (TKVRExprToken* From = ArgumentOrNull(Query, qarg::From))
    for (int32_t S = 0; S < From->NumArguments(); ++S)
      Fold(ArgumentOrNull(From->ArgumentTokens(S), qarg::SourceConditions));
  Fold(ArgumentOrNull(Query, qarg::Where));
}

}  // namespace kvr
