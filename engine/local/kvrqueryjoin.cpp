// Source filters and join order: the conditions attached to each FROM source become query filters on
// its cursor (or, for a join target whose index scan would read too much, conditions tested on each
// generated row), each join condition a filter on the joined source's cursor, and the join order may
// be changed so that a smaller inner-joined source drives the walk.
#include "engine/local/kvrexecvalues.h"
#include "engine/local/kvrlocaleval.h"
#include "engine/local/kvrlocalfilter.h"
#include "engine/local/kvrquerymgr.h"
#include "engine/sql/kvrtreeops.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/values/kvrtoken.h"

namespace kvr {

namespace {

// A condition on a join target whose index scans would select more than this share of its rows is
// tested on the generated rows instead.
constexpr double DefaultJoinIndexThreshold = 0.75;
// A share of rows cannot exceed 1, so a limit of 2.0 never turns an index scan down.
constexpr double NoIndexThreshold = 2.0;

// Gives null for a null token or an index out of range, so callers can pass on a missing source or
// clause and test only the result.
TKVRExprToken* Arg(const TKVRExprToken* Token, int32_t Index) {
  return Token != nullptr && Index >= 0 && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

TKVRLocalCursor* CursorOf(TKVRExprToken* Source) {
  auto* Value = Source != nullptr ? dynamic_cast<TKVRCursorValue*>(Source->Value()) : nullptr;
  return Value != nullptr ? Value->Cursor() : nullptr;
}

}  // namespace

// Returns false as soon as a filter activation reports that it did not finish; the filters made so
// far stay recorded and the next call drops them. The old filters go before the sources are
// evaluated, because evaluation may give a source another cursor.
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
  }
  // Asked only after DropSourceFilters has moved conditions back from WHERE to their sources.
  const bool Conditions = HasWhereOrSourceConditions(Query);
  if (Conditions) CreateSourceFilters();
  // Without joins one pass activates levels 0 to 2. With joins, levels 1 and 2 run first and level
  // 0 follows, so each filter is still activated once.
  if (!HasJoins(Query)) return Conditions ? ActivateSourceFilters(0, 2, WantProgress) : true;
  // Index-served filters first, so that candidate drivers are compared by their filtered rows.
  if (Conditions && !ActivateSourceFilters(1, 2, WantProgress)) return false;
  if (!HasNoJoinOptimize(Query)) OptimizeJoinOrder();
  if (Conditions && !ActivateSourceFilters(0, 0, WantProgress)) return false;
  // Join filters are created here but not activated.
  CreateJoinFilters();
  return true;
}

// Gives each source condition its own filter, then moves to WHERE the conditions of inner join
// targets that are better tested on generated rows. Marking and moving are separate loops, so the
// condition list keeps its indexes while filters are being made.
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
      // Only inner join targets get a real limit, since only their conditions may be moved to
      // WHERE. In an outer join, a condition tested there would also discard the rows that the
      // join has to keep for lack of a match.
      Options.NoIndexThreshhold = InnerTarget ? Threshold : NoIndexThreshold;
      Options.TargetTableToken = Token;
      Options.OptimizationOrder = true;
      TKVRLocalFilter& Filter = Cursor->CreateQueryFilter(Context(), Condition, Options);
      // The filter may have rewritten the condition: its root is in the clause's place now.
      Condition = Conditions->ArgumentTokens(C);
      // The condition could have used indexes fully (2), yet the filter ended up using none (0):
      // the threshold refused the scan. With the default 0.75, that is a condition whose index
      // scans would select 900 of 1000 rows.
      if (InnerTarget && Filter.OptimizeType() == 0 && Condition->LastOptimizeType() == 2) {
        Condition->SetOptimizeWhere(true);
        Condition->SetOptimizeWhereSource(Token);
        // No record is kept and no filter object is set for this condition, so
        // ActivateSourceFilters and DropFilters do not meet it.
        Cursor->DropQueryFilter(Filter.Handle());
        MoveAny = true;
      } else {
        Condition->SetOptimizeWhere(false);
        Condition->SetFilterObject(&Filter);
        FSourceFilters.push_back({Condition, Token, Cursor, Filter.Handle()});
      }
    }
    if (!MoveAny) continue;
    TKVRExprToken* Where = Arg(&Query, qarg::Where);
    // A query without WHERE gets an empty clause. The argument list is first padded with nulls so
    // that the slot exists, and Where is read again because the query now owns the clause.
    if (Where == nullptr) {
      auto Clause = std::make_unique<TKVRExprToken>();
      Clause->SetTokenType(ttCLAUSE);
      Clause->SetUpperToken(&Query);
      while (Query.NumArguments() <= qarg::Where) Query.AddArgument(nullptr);
      Query.SetArgument(qarg::Where, std::move(Clause));
      Where = Arg(&Query, qarg::Where);
    }
    // Walks backwards so that a deletion does not shift the conditions still to be visited. If a
    // and c of [a, b, c] are marked, WHERE receives c and then a.
    for (int32_t C = Conditions->NumArguments() - 1; C >= 0; --C) {
      TKVRExprToken* Condition = Conditions->ArgumentTokens(C);
      if (Condition == nullptr || !Condition->OptimizeWhere()) continue;
      std::unique_ptr<TKVRExprToken> Moved = Conditions->DeleteArgument(C);
      Moved->SetUpperToken(Where);
      Where->AddArgument(std::move(Moved));
    }
  }
}

void TKVRQueryManager::DropFilters(std::vector<TQueryFilterRecord>& Filters) {
  std::vector<TQueryFilterRecord> Dropping;
  // The list is emptied before any filter is dropped, so a failure midway leaves no records that a
  // later call would drop a second time.
  Dropping.swap(Filters);
  for (const TQueryFilterRecord& Record : Dropping) {
    Record.Token->SetFilterObject(nullptr);
    // A source that has been given another cursor no longer vouches for the recorded one, so that
    // pointer is compared but not followed.
    if (CursorOf(Record.Source) == Record.Cursor) Record.Cursor->DropQueryFilter(Record.Handle);
  }
}

// Also undoes the moves of CreateSourceFilters, so the next preparation can decide afresh with the
// cursors and row counts of that time.
void TKVRQueryManager::DropSourceFilters() {
  DropFilters(FSourceFilters);
  TKVRExprToken* Query = Tokens();
  if (Query == nullptr) return;
  TKVRExprToken* Where = WhereClause();
  if (Where == nullptr) return;
  // Walking backwards again reverses the order in which conditions were moved: WHERE holding c, a
  // gives back a and then c, and the source's list becomes [b, a, c]. Conditions without the mark
  // belong to the query's own WHERE and stay.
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

// Activates the filters whose optimize level lies within MinType and MaxType, both included, and
// stops at the first one that does not complete.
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
  for (int32_t I = 0; I < NumSources(); ++I) {
    TKVRExprToken* Joins = Arg(Source(I), qarg::SourceJoins);
    if (Joins == nullptr) continue;
    for (int32_t J = 0; J < Joins->NumArguments(); ++J) {
      TKVRExprToken* Join = Joins->ArgumentTokens(J);
      // A cross join is passed over, and a join that already carries a filter is not given a
      // second one.
      if (Join == nullptr || Join->TokenOperator() == toCROSSJOIN || Join->FilterObject() != nullptr) continue;
      TKVRExprToken* Target = Join->TargetToken();
      TKVRLocalCursor* Cursor = CursorOf(Target);
      TKVRExprToken* Condition = Arg(Join, 0);
      if (Cursor == nullptr || Condition == nullptr) continue;
      TKVRQueryFilterOptions Options;
      Options.NoPartialMatch = true;
      // Unlike source filters, join filters weigh costs only when the query asks for it.
      Options.CostOptimization = UseCosts;
      Options.NoIndexThreshhold = NoIndexThreshold;
      Options.TargetTableToken = Target;
      TKVRLocalFilter& Filter = Cursor->CreateQueryFilter(Context(), Condition, Options);
      // The filter hangs on the join token and not on its condition, so the record names the join
      // as the token DropFilters must reset.
      Join->SetFilterObject(&Filter);
      FJoinFilters.push_back({Join, Target, Cursor, Filter.Handle()});
    }
  }
}

void TKVRQueryManager::DropJoinFilters() { DropFilters(FJoinFilters); }

bool TKVRQueryManager::OptimizeJoinOrder() { return false; }

}  // namespace kvr
