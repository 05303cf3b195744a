// Source filters and join order: the conditions attached to each FROM source become query filters on
// its cursor (or, for a join target whose index scan would read too much, conditions tested on each
// generated row), each join condition a filter on the joined source's cursor, and the join order may
// be changed so that a smaller inner-joined source drives the walk.
#include <algorithm>
#include <climits>
#include <vector>

#include "engine/local/cursor/kvrlocalfilter.h"
#include "engine/local/eval/kvrexecvalues.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/exec/kvrquerymgr.h"
#include "engine/local/exec/kvrqueryvalues.h"
#include "engine/sql/kvrtreeops.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrtoken.h"

namespace kvr {

namespace {

// A condition on a join target whose index scans would select more than this share of its rows is
// tested on the generated rows instead.
constexpr double DefaultJoinIndexThreshold = 0.75;
constexpr double NoIndexThreshold = 2.0;

TKVRExprToken* Arg(const TKVRExprToken* Token, int32_t Index) {
  return Token != nullptr && Index >= 0 && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

TKVRLocalCursor* CursorOf(TKVRExprToken* Source) {
  TKVRCursorValue* Value = Source != nullptr ? AsCursorValue(Source->Value()) : nullptr;
  return Value != nullptr ? Value->Cursor() : nullptr;
}

// The filtered rows of a source's cursor.
int32_t RowCountOf(TKVRExprToken* Source) {
  TKVRLocalCursor* Cursor = CursorOf(Source);
  return Cursor != nullptr ? Cursor->RowCount() : 0;
}

}  // namespace

bool TKVRQueryManager::PrepareSources(bool WantProgress) {
  TKVRExprToken& Query = *Tokens();
  DropJoinFilters();
  DropSourceFilters();
  FKind.Encrypted = false;
  for (int32_t I = 0; I < NumSources(); ++I) {
    TKVRExprToken* Token = Source(I);
    if (Token == nullptr) continue;
    Evaluator().EvaluateToken(*Token);
    TKVRLocalCursor* Cursor = CursorOf(Token);
    if (Cursor != nullptr && Cursor->TableManager().Encrypted()) FKind.Encrypted = true;
    if (FGenerateExecutionPlan) PlanSource(*Token);
  }
  if (FGenerateExecutionPlan) PlanResultSet();
  const bool Conditions = HasWhereOrSourceConditions(Query);
  if (Conditions) {
    if (FGenerateExecutionPlan) PlanFilteringHeading();
    CreateSourceFilters();
    if (FGenerateExecutionPlan) PlanWhereConditions();
  }
  if (!HasJoins(Query)) return Conditions ? ActivateSourceFilters(0, 2, WantProgress) : true;
  // Index-served filters first, so that candidate drivers are compared by their filtered rows.
  if (Conditions && !ActivateSourceFilters(1, 2, WantProgress)) return false;
  if (FGenerateExecutionPlan) PlanJoins();
  const bool Optimize = !HasNoJoinOptimize(Query);
  const bool Reordered = Optimize && OptimizeJoinOrder();
  if (FGenerateExecutionPlan) PlanJoinOrder(Optimize, Reordered);
  if (Conditions && !ActivateSourceFilters(0, 0, WantProgress)) return false;
  CreateJoinFilters();
  return true;
}

void TKVRQueryManager::CreateSourceFilters() {
  TKVRExprToken& Query = *Tokens();
  const double Threshold = HasJoinIndexThreshold(Query) ? GetJoinIndexThreshold(Query) : DefaultJoinIndexThreshold;
  for (int32_t I = 0; I < NumSources(); ++I) {
    TKVRExprToken* Token = Source(I);
    TKVRLocalCursor* Cursor = CursorOf(Token);
    TKVRExprToken* Conditions = Arg(Token, qarg::SourceConditions);
    if (Cursor == nullptr || Conditions == nullptr) continue;
    const bool InnerTarget = IsInnerJoinTarget(Query, Token);
    bool MoveAny = false;
    for (int32_t C = 0; C < Conditions->NumArguments(); ++C) {
      TKVRExprToken* Condition = Conditions->ArgumentTokens(C);
      if (Condition == nullptr || Condition->FilterObject() != nullptr) continue;
      TKVRQueryFilterOptions Options;
      Options.NoPartialMatch = true;
      Options.CostOptimization = true;
      Options.NoIndexThreshhold = InnerTarget ? Threshold : NoIndexThreshold;
      Options.TargetTableToken = Token;
      Options.OptimizationOrder = true;
      TKVRLocalFilter& Filter = Cursor->CreateQueryFilter(Context(), Condition, Options);
      // The filter may have rewritten the condition: its root is in the clause's place now.
      Condition = Conditions->ArgumentTokens(C);
      if (InnerTarget && Filter.OptimizeType() == 0 && Condition->LastOptimizeType() == 2) {
        Condition->SetOptimizeWhere(true);
        Condition->SetOptimizeWhereSource(Token);
        Cursor->DropQueryFilter(Filter.Handle());
        MoveAny = true;
      } else {
        Condition->SetOptimizeWhere(false);
        Condition->SetFilterObject(&Filter);
        FSourceFilters.push_back({Condition, Token, Cursor, Filter.Handle()});
        if (FGenerateExecutionPlan) PlanSourceFilter(*Token, Filter);
      }
    }
    if (!MoveAny) continue;
    TKVRExprToken* Where = Arg(&Query, qarg::Where);
    if (Where == nullptr) {
      auto Clause = std::make_unique<TKVRExprToken>();
      Clause->SetTokenType(ttCLAUSE);
      Clause->SetUpperToken(&Query);
      while (Query.NumArguments() <= qarg::Where) Query.AddArgument(nullptr);
      Query.SetArgument(qarg::Where, std::move(Clause));
      Where = Arg(&Query, qarg::Where);
    }
    for (int32_t C = Conditions->NumArguments() - 1; C >= 0; --C) {
      TKVRExprToken* Condition = Conditions->ArgumentTokens(C);
      if (Condition == nullptr || !Condition->OptimizeWhere()) continue;
      std::unique_ptr<TKVRExprToken> Moved = Conditions->DeleteArgument(C);
      Moved->SetUpperToken(Where);
      Where->AddArgument(std::move(Moved));
    }
  }
}

void TKVRQueryManager::DropFilters(std::vector<TQueryFilterRecord>& Filters, bool CursorsGo, bool TreeGoes) {
  std::vector<TQueryFilterRecord> Dropping;
  Dropping.swap(Filters);
  for (const TQueryFilterRecord& Record : Dropping) {
    Record.Token->SetFilterObject(nullptr);
    if (CursorOf(Record.Source) != Record.Cursor) continue;
    // Only a cursor its source's value frees outright: a result query could keep one for reuse.
    if (CursorsGo && Record.Cursor->QueryManager() == nullptr && !Record.Cursor->Parked())
      Record.Cursor->DiscardQueryFilter(Record.Handle, TreeGoes);
    else
      Record.Cursor->DropQueryFilter(Record.Handle);
  }
}

void TKVRQueryManager::DropSourceFilters(bool CursorsGo, bool TreeGoes) {
  DropFilters(FSourceFilters, CursorsGo, TreeGoes);
  TKVRExprToken* Query = Tokens();
  if (Query == nullptr) return;
  TKVRExprToken* Where = WhereClause();
  if (Where == nullptr) return;
  for (int32_t C = Where->NumArguments() - 1; C >= 0; --C) {
    TKVRExprToken* Condition = Where->ArgumentTokens(C);
    if (Condition == nullptr || !Condition->OptimizeWhere()) continue;
    TKVRExprToken* Owner = Condition->OptimizeWhereSource();
    TKVRExprToken* Conditions = Arg(Owner, qarg::SourceConditions);
    if (Conditions == nullptr) continue;
    std::unique_ptr<TKVRExprToken> Moved = Where->DeleteArgument(C);
    Moved->SetOptimizeWhere(false);
    Moved->SetUpperToken(Conditions);
    Conditions->AddArgument(std::move(Moved));
  }
}

bool TKVRQueryManager::ActivateSourceFilters(int32_t MinType, int32_t MaxType, bool WantProgress) {
  // The records are in FROM order and, within a source, in condition order.
  for (const TQueryFilterRecord& Record : FSourceFilters) {
    auto* Filter = static_cast<TKVRLocalFilter*>(Record.Token->FilterObject());
    if (Filter == nullptr) continue;
    const int32_t Level = Filter->OptimizeType();
    if (Level < MinType || Level > MaxType) continue;
    if (!Record.Cursor->ActivateQueryFilter(Record.Handle, WantProgress)) return false;
  }
  return true;
}

void TKVRQueryManager::CreateJoinFilters() {
  TKVRExprToken& Query = *Tokens();
  const bool UseCosts = HasJoinOptimizeCosts(Query);
  // Each row of the driver positions each of its joins, unless a range ends the walk early.
  const int32_t DriverRows = FKind.Ranged ? 0 : RowCountOf(Source(0));
  for (int32_t I = 0; I < NumSources(); ++I) {
    TKVRExprToken* Joins = Arg(Source(I), qarg::SourceJoins);
    if (Joins == nullptr) continue;
    for (int32_t J = 0; J < Joins->NumArguments(); ++J) {
      TKVRExprToken* Join = Joins->ArgumentTokens(J);
      if (Join == nullptr || Join->TokenOperator() == toCROSSJOIN || Join->FilterObject() != nullptr) continue;
      TKVRExprToken* Target = Join->TargetToken();
      TKVRLocalCursor* Cursor = CursorOf(Target);
      TKVRExprToken* Condition = Arg(Join, 0);
      if (Cursor == nullptr || Condition == nullptr) continue;
      TKVRQueryFilterOptions Options;
      Options.NoPartialMatch = true;
      Options.CostOptimization = UseCosts;
      Options.NoIndexThreshhold = NoIndexThreshold;
      Options.TargetTableToken = Target;
      TKVRLocalFilter& Filter = Cursor->CreateQueryFilter(Context(), Condition, Options);
      if (TKVRExprFilter* Expr = I == 0 ? Filter.AsExprFilter() : nullptr) Expr->SetExpectedEqualSearches(DriverRows);
      Join->SetFilterObject(&Filter);
      // Usually one join per source after the first: room for them at the first.
      if (FJoinFilters.empty()) FJoinFilters.reserve(static_cast<size_t>(NumSources()));
      FJoinFilters.push_back({Join, Target, Cursor, Filter.Handle()});
      if (FGenerateExecutionPlan) PlanJoinFilter(*Join, Filter);
    }
  }
}

void TKVRQueryManager::DropJoinFilters(bool CursorsGo, bool TreeGoes) {
  DropFilters(FJoinFilters, CursorsGo, TreeGoes);
}

namespace {

// The joins that start from Source, nullptr when it has none.
TKVRExprToken* JoinsOf(TKVRExprToken& Source) {
  TKVRExprToken* Joins = Arg(&Source, qarg::SourceJoins);
  return Joins != nullptr && Joins->NumArguments() > 0 ? Joins : nullptr;
}

// Stands Source on its first filtered row, so that the join conditions estimated next see values of
// a row that can occur rather than whatever row the cursor stood on before its filters.
void ReadFirstRow(TKVRExprToken& Source) {
  TKVRCursorValue* Value = AsCursorValue(Source.Value());
  TKVRLocalCursor* Cursor = Value != nullptr ? Value->Cursor() : nullptr;
  if (Cursor == nullptr || Value->ActiveRow() == nullptr) return;
  Cursor->First();
  Cursor->GetCurrentRow(*Value->ActiveRow(), false);
}

// Two optimisation levels combine to their common value, else to 1 (mixed).
int32_t CombineLevels(int32_t A, int32_t B) { return A == B ? A : 1; }

}  // namespace

void TKVRQueryManager::EstimateSourceCosts(TKVRExprToken& Source, bool UseCosts) {
  Source.SetOptimizeType(2);
  Source.SetOptimizeCount(UseCosts ? RowCountOf(&Source) : 0);
  Source.SetOptimizeCost(0);
  EstimateJoinCosts(Source, UseCosts);
}

void TKVRQueryManager::EstimateJoinCosts(TKVRExprToken& Source, bool UseCosts) {
  // A source without joins keeps its own count: an empty sum would make it look free.
  TKVRExprToken* Joins = JoinsOf(Source);
  if (Joins == nullptr) return;
  if (UseCosts) ReadFirstRow(Source);
  int32_t Level = 2;
  int64_t Sum = 0;
  for (int32_t J = 0; J < Joins->NumArguments(); ++J) {
    TKVRExprToken* Join = Joins->ArgumentTokens(J);
    TKVRExprToken* Target = Join != nullptr ? Join->TargetToken() : nullptr;
    if (Target == nullptr) continue;
    if (Join->TokenOperator() != toCROSSJOIN) {
      TKVRLocalCursor* Cursor = CursorOf(Target);
      TKVRExprToken* Condition = Arg(Join, 0);
      const auto Known = std::find_if(FJoinEstimates.begin(), FJoinEstimates.end(), [&](const TJoinEstimate& E) {
        return E.Join == Join && E.Source == &Source && E.Target == Target;
      });
      if (UseCosts && Known != FJoinEstimates.end()) {
        Target->SetOptimizeType(Known->OptimizeType);
        Target->SetOptimizeCount(Known->OptimizeCount);
      } else if (Cursor != nullptr && Condition != nullptr) {
        TKVRQueryFilterOptions Options;
        Options.NoPartialMatch = true;
        Options.CostOptimization = UseCosts;
        Options.NoIndexThreshhold = NoIndexThreshold;
        Options.TargetTableToken = Target;
        TKVRLocalFilter& Filter = Cursor->CreateQueryFilter(Context(), Condition, Options);
        const int32_t Handle = Filter.Handle();
        Target->SetOptimizeType(Filter.OptimizeType());
        if (UseCosts) {
          TKVRExprToken* Root = Arg(Join, 0);
          Target->SetOptimizeCount(Root != nullptr ? Root->OptimizeCount() : 0);
        }
        Cursor->DropQueryFilter(Handle);
        if (UseCosts) FJoinEstimates.push_back({Join, &Source, Target, Target->OptimizeType(), Target->OptimizeCount()});
      }
      if (JoinsOf(*Target) != nullptr) EstimateJoinCosts(*Target, UseCosts);
    }
    Level = CombineLevels(Level, Target->OptimizeType());
    Sum += Target->OptimizeCount();
  }
  Source.SetOptimizeType(CombineLevels(Source.OptimizeType(), Level));
  if (UseCosts) {
    const int64_t Count = static_cast<int64_t>(Source.OptimizeCount()) * Sum;
    Source.SetOptimizeCount(static_cast<int32_t>(std::min<int64_t>(Count, INT32_MAX)));
  }
}

// Reverses the chain of inner (or cross) joins from the driver to Source, so that Source drives.
void TKVRQueryManager::MakeDriver(TKVRExprToken& Source, bool KeepPositions) {
  TKVRExprToken& Query = *Tokens();
  std::vector<TKVRExprToken*> Chain;
  for (TKVRExprToken* Node = &Source; Node != nullptr && Node != this->Source(0);) {
    Chain.push_back(Node);
    TKVRExprToken* Owner = FindJoinSource(Query, toINNERJOIN, Node);
    if (Owner == nullptr) Owner = FindJoinSource(Query, toCROSSJOIN, Node);
    Node = Owner;
  }
  for (auto Node = Chain.rbegin(); Node != Chain.rend(); ++Node) {
    if (!ReverseJoin(Query, toINNERJOIN, *Node, KeepPositions)) break;
  }
}

bool TKVRQueryManager::OptimizeJoinOrder() {
  if (FromClause() == nullptr) return false;
  TKVRExprToken& Query = *Tokens();
  const bool UseCosts = HasJoinOptimizeCosts(Query);
  bool Changed = false;
  // Every accepted change makes a smaller source the driver, so the passes end.
  for (bool Again = true; Again;) {
    Again = false;
    FJoinEstimates.clear();
    TKVRExprToken* Driver = Source(0);
    int32_t Smallest = RowCountOf(Driver);
    // The driver's estimate holds for every candidate of a pass: a rejected candidate puts the
    // joins back as they were, and each source is estimated from its first row again.
    bool DriverEstimated = false;
    int32_t DriverLevel = 0;
    int32_t DriverCount = 0;
    for (int32_t I = 1; I < NumSources() && !Again; ++I) {
      TKVRExprToken* Candidate = Source(I);
      if (!IsInnerJoinTarget(Query, Candidate)) continue;
      if (IsJoinTargetVia(Query, toLEFTOUTERJOIN, FindJoinSource(Query, toINNERJOIN, Candidate))) continue;
      if (RowCountOf(Candidate) >= Smallest) continue;
      if (!DriverEstimated) {
        EstimateSourceCosts(*Driver, UseCosts);
        DriverLevel = Driver->OptimizeType();
        DriverCount = Driver->OptimizeCount();
        DriverEstimated = true;
      }
      MakeDriver(*Candidate, false);
      NumberSources(Query, false);
      EstimateSourceCosts(*Candidate, UseCosts);
      if (Source(0) == Candidate && Candidate->OptimizeCount() <= DriverCount &&
          Candidate->OptimizeType() >= DriverLevel && JoinsAreOrdered(Query)) {
        NumberSources(Query, true);
        Changed = true;
        Again = true;
      } else {
        MakeDriver(*Driver, true);
        NumberSources(Query, false);
      }
    }
  }
  return Changed;
}

}  // namespace kvr
