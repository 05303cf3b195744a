// Live results: a cursor over the query's one base table, its rows restricted by a filter made of the
// query's conditions, its select list shown as cursor columns; expressions that are no plain column
// become columns of the cursor computed over each row it reads.
#include "engine/base/kvrstring.h"
#include "engine/local/cursor/kvrlocalfilter.h"
#include "engine/local/eval/kvrevalcontext.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/exec/kvrquerymgr.h"
#include "engine/sql/kvrsqlbuild.h"
#include "engine/sql/kvrtreeops.h"
#include "engine/sql/kvrvalidater.h"
#include "engine/storage/kvrviewmgr.h"
#include "engine/values/kvrcursorrow.h"

namespace kvr {

namespace {

constexpr double LiveNoIndexThreshold = 2.0;

TKVRExprToken* Arg(const TKVRExprToken* Token, int32_t Index) {
  return Token != nullptr && Index >= 0 && Index < Token->NumArguments() ? Token->ArgumentTokens(Index) : nullptr;
}

// The first attached condition of the first FROM source: the one the live filter is made of.
TKVRExprToken* LiveCondition(TKVRExprToken* Query) {
  return Arg(Arg(Arg(Arg(Query, qarg::From), 0), qarg::SourceConditions), 0);
}

// Each column reference under Token takes the name of the column at its position in Columns.
void NameColumnReferences(TKVRExprToken* Token, TKVRColumns& Columns) {
  if (Token == nullptr) return;
  WalkNodesFirst(*Token, [&Columns](TKVRExprToken& Node) {
    if (Node.TokenType() == ttCOLUMNREF && Node.Position() >= 0 && Node.Position() < Columns.Count())
      Node.SetName(Columns.Items(Node.Position())->Name());
  });
}

}  // namespace

void TKVRQueryManager::SetupLiveResultColumns(TKVRLocalCursor& Cursor) {
  TKVRColumns& Columns = Cursor.Columns();
  TKVRCursorColumns& CursorColumns = Cursor.CursorColumns();
  CursorColumns.Clear();
  // A sub-query of the conditions may read the source row; a generated column defined below does.
  FLiveSourceRowRead = HasSubqueries(LiveCondition(Tokens()));
  int32_t NextID = -1;
  for (int32_t I = 0; I < Columns.Count(); ++I)
    if (Columns.Items(I)->ID() <= NextID) NextID = Columns.Items(I)->ID() - 1;
  TKVRExprToken* Select = Arg(Tokens(), qarg::SelectList);
  for (int32_t I = 0; Select != nullptr && I < Select->NumArguments(); ++I) {
    TKVRExprToken* Item = Select->ArgumentTokens(I);
    if (Item == nullptr || Item->Hidden()) continue;
    TKVRExprToken* Expression = Arg(Item, 0);
    TKVRColumn* Column = nullptr;
    if (Expression != nullptr && Expression->TokenType() == ttCOLUMNREF && Expression->Position() >= 0 &&
        Expression->Position() < Columns.Count()) {
      Column = Columns.Items(Expression->Position());
    } else {
      // A column of the result alone, computed over each row the cursor reads.
      Column = Columns.Add();
      Column->SetID(NextID);
      Column->SetName(u"__Column" + IntegerToStr(NextID));
      --NextID;
      Column->SetDataType(Item->DataType());
      Column->SetSubType(Item->SubType());
      Column->SetLength(Item->Length());
      Column->SetScale(Item->Scale());
      Column->SetCollation(Item->Collation());
      Column->SetReadOnly(true);
      DefineLiveExpressionColumn(*Column, Columns, Expression);
    }
    TKVRCursorColumn* Mapped = CursorColumns.Add();
    // A select item's name is its alias or its column's name.
    Mapped->SetName(Item->CorrelationName());
    if (Expression != nullptr && Expression->TokenType() == ttCOLUMNREF)
      Mapped->SetDescription(Expression->CorrelationDescription());
    Mapped->SetSourceColumn(Column);
  }
}

void TKVRQueryManager::DefineLiveExpressionColumn(TKVRColumn& Column, TKVRColumns& Columns, TKVRExprToken* Expression) {
  // Computed over the row alone where it can be; what needs the query's sources, a sub-query or a
  // routine is generated through the source row the cursor hands the query.
  const bool Generated = Expression == nullptr || HasUDFCalls(Expression) || HasSubqueries(Expression) ||
                         HasJoinedColumnRefs(Expression) || !HasColumnRefs(Expression);
  if (Generated) {
    FLiveSourceRowRead = true;
    Column.SetGenerated(true);
    Column.ComputeExpr().SetTokens(Expression);
    return;
  }
  // The computed expression reads the cursor's row: each reference names the column at its position.
  NameColumnReferences(Expression, Columns);
  Column.SetComputed(true);
  Column.ComputeExpr().SetTokens(Expression);
  // Its text travels with the cursor's description, so that a remote client computes the column
  // over the row as this cursor does.
  TKVRExprBuilder Builder;
  Builder.BuildExpr(Expression);
  Column.SetComputeText(Builder.ExpressionLiteral());
}

bool TKVRQueryManager::PrepareLiveResult(TKVRLocalCursor& Cursor, bool WantProgress) {
  if (FGenerateExecutionPlan) PlanLiveResult(Cursor);
  ClearLiveFilter();
  if (!HasWhereOrSourceConditions(*Tokens())) return true;
  if (FGenerateExecutionPlan) PlanFilteringHeading();
  TKVRContextFrame Frame(Evaluator(), Context());
  ApplyLiveFilter(Cursor);
  return ActivateLiveFilter(Cursor, WantProgress);
}

void TKVRQueryManager::ApplyLiveFilter(TKVRLocalCursor& Cursor) {
  TKVRExprToken* Condition = LiveCondition(Tokens());
  if (Condition == nullptr || Condition->FilterObject() != nullptr) return;
  TKVRQueryFilterOptions Options;
  Options.NoPartialMatch = true;
  Options.CostOptimization = true;
  Options.NoIndexThreshhold = LiveNoIndexThreshold;
  Options.TargetTableToken = Source(0);
  Options.OptimizationOrder = true;
  // The cursor owns the filter; the live result keeps the copy of the tree out of the query's way.
  Options.CopyTokens = true;
  TKVRLocalFilter& Filter = Cursor.CreateQueryFilter(Context(), Condition, Options);
  Condition->SetFilterObject(&Filter);
  FLiveFilterCursor = &Cursor;
  FLiveFilterHandle = Filter.Handle();
  FLiveFilterUpdateCounter = GetReferencedUpdateCounter();
  if (FGenerateExecutionPlan) PlanSourceFilter(*Source(0), Filter);
}

bool TKVRQueryManager::ActivateLiveFilter(TKVRLocalCursor& Cursor, bool WantProgress) {
  TKVRExprToken* Condition = LiveCondition(Tokens());
  if (Condition == nullptr) return true;
  // The filter of an earlier cursor went with that cursor: this one gets its own.
  if (Condition->FilterObject() == nullptr || FLiveFilterCursor != &Cursor) {
    Condition->SetFilterObject(nullptr);
    TKVRContextFrame Frame(Evaluator(), Context());
    ApplyLiveFilter(Cursor);
  }
  // The counters were just brought up to date by the reuse rules' change check. A kept filter whose
  // tables moved since it was built is built again: the cursor re-reads a table changed by others,
  // but not one only a sub-query reads, nor rows it changed itself.
  const int32_t Counter = GetReferencedUpdateCounter();
  const bool Stale = Counter != FLiveFilterUpdateCounter;
  FLiveFilterUpdateCounter = Counter;
  return Cursor.ActivateQueryFilter(FLiveFilterHandle, WantProgress, Stale);
}

// ---- Reuse of the live result cursor ----

TKVRLocalCursor* TKVRQueryManager::TakeSpareCursor(TKVRVirtualTableManager& Manager, std::u16string_view CursorName,
                                                   bool ReadOnly, bool Indexed) {
  FReusedCursor = false;
  if (!FSpareCursor) return nullptr;
  const TLiveCursorShape& Shape = FLiveCursorShape;
  // A plan is written while the filter is built; another table, shape, index or flags build anew.
  if (FGenerateExecutionPlan || &FSpareCursor->TableManager() != &Manager || Shape.Table != Manager.VirtualTable() ||
      Shape.TableColumns != Manager.Columns().Count() || Shape.TableIndexes != Manager.Indexes().Count() ||
      Shape.LiveIndex != FLiveIndex || Shape.Indexed != Indexed || FSpareCursor->ReadOnly() != ReadOnly ||
      FSpareCursor->Name() != CursorName) {
    FreeSpareCursor();
    return nullptr;
  }
  // The caller's use of the manager goes to the cursor, as to a new one.
  FSpareCursor->Unpark();
  TKVRLocalCursor* Cursor = FSpareCursor.release();
  Cursor->SetQueryManager(this);
  Cursor->SetConstrained(FWantConstrained);
  FReusedCursor = true;
  return Cursor;
}

bool TKVRQueryManager::StartLiveResult(TKVRLocalCursor& Cursor) {
  if (!FReusedCursor) return PrepareLiveResult(Cursor, true);
  FReusedCursor = false;
  TKVRContextFrame Frame(Evaluator(), Context());
  return ActivateLiveFilter(Cursor, true);
}

bool TKVRQueryManager::KeepResultCursor(TKVRLocalCursor& Cursor) {
  const TLiveCursorShape& Shape = FLiveCursorShape;
  if (!FLiveResult || FVolatile || FSpareCursor || FDiscardingCursor || FFreeingResultCursorReferences || Tokens() == nullptr ||
      FResultTableManager == nullptr || &Cursor.TableManager() != FResultTableManager ||
      FResultView != nullptr ||
      (FLiveFilterCursor != &Cursor && LiveCondition(Tokens()) != nullptr) ||
      Cursor.Exclusive() || Cursor.Columns().Count() != Shape.Columns ||
      Cursor.CursorColumns().Count() != Shape.CursorColumns || Cursor.ActiveIndex() != Shape.ActiveIndex ||
      !Cursor.AsMade())
    return false;
  Cursor.Park();
  FSpareCursor.reset(&Cursor);
  return true;
}

void TKVRQueryManager::FreeSpareCursor() noexcept {
  if (!FSpareCursor) return;
  // Its filter goes with it.
  if (FLiveFilterCursor == FSpareCursor.get()) ClearLiveFilter();
  FSpareCursor.reset();
}

void TKVRQueryManager::ClearLiveFilter() {
  if (TKVRExprToken* Condition = LiveCondition(Tokens())) Condition->SetFilterObject(nullptr);
  FLiveFilterCursor = nullptr;
  FLiveFilterHandle = 0;
}

}  // namespace kvr
