// The executor of a view's query, as the view's manager drives it: the SELECT of the view (or of a
// derived table, whose temporary view stands for it) run through the query manager, asking for a live
// result. A live view gives cursors over its base table that carry the view on their stack of views;
// any other view is materialised into a result table that carries the view's own indexes, and its
// cursors are read-only cursors over the view's manager, named after the view. It belongs to the view
// manager that made it and runs on that session's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/local/cursor/kvrcursorvalue.h"
#include "engine/local/exec/kvrquerymgr.h"
#include "engine/storage/kvrviewmgr.h"

namespace kvr {

class TKVRLocalDatabaseManager;
class TKVRView;

// The query behind a view of Database, built in the view manager's own context, so the query runs
// against the view's database whoever opens it; sub-queries of the view run through the engine's
// query values, as those of a statement do. The session makes a database's view queries with it.
std::unique_ptr<TKVRViewQuery> MakeViewQuery(TKVRLocalDatabaseManager& Database,
                                             TKVRViewManager& OwnerViewManager);

class TKVRViewQueryManager : public TKVRQueryManager, public TKVRViewQuery, public TKVRViewResultQuery {
 public:
  // Over the compiled definition of OwnerViewManager's view (which outlives the executor), bound to
  // the view's database through the manager's context. The view manager sets the wishes next.
  TKVRViewQueryManager(TKVRLocalExprEvaluator& EvaluatorToUse, TKVRViewManager& OwnerViewManager);
  ~TKVRViewQueryManager() override;

  TKVRViewManager& ViewManager() const { return FViewManager; }
  TKVRView& View() const;

  // ---- TKVRQueryManager ----
  // The view's order, distinct and group indexes go onto the new result table.
  void CreateResultTableIndexes(TKVRBaseTable& ResultTable) override;
  // Live: the query manager's live cursor with the view pushed on its stack of views (a seventh
  // nested view raises 902 and frees the cursor). Otherwise a read-only cursor over the view's own
  // manager, named after the view whatever CursorName asks, which takes over the caller's use of the
  // view manager. nullptr before the result exists.
  TKVRLocalCursor* CreateResultCursor(std::u16string_view CursorName, bool ReadOnly, bool Indexed) override;
  // The view's result table answers a change check by running the query again.
  bool ViewQuery() const override { return true; }

  // ---- TKVRViewQuery ----
  void SetWantLiveResult(bool Value) override { TKVRQueryManager::SetWantLiveResult(Value); }
  void SetWantConstrained(bool Value) override { TKVRQueryManager::SetWantConstrained(Value); }
  void Prepare() override { TKVRQueryManager::Prepare(); }
  void Unprepare() override { TKVRQueryManager::Unprepare(); }
  bool PrepareResult(bool GenerateCursor) override { return TKVRQueryManager::PrepareResult(GenerateCursor); }
  bool LiveResult() override { return TKVRQueryManager::LiveResult(); }
  TKVRVirtualTableManager* ResultTableManager() override { return TKVRQueryManager::ResultTableManager(); }
  void CloseResultTable() override { TKVRQueryManager::CloseResultTable(); }
  using TKVRQueryManager::Execute;
  bool Execute(bool GenerateCursor, std::u16string_view ResultCursorName, bool ReadOnlyCursor, bool IndexedCursor,
               std::unique_ptr<TKVRCursor>& ResultCursor, bool& FoundChanges, bool ShowProgress) override;
  void PushQueryFilters(TKVRCursor& Cursor) override;
  // Query values run again (a run-once query included), cursor values start afresh, running sums
  // start from nothing.
  void InitializeTokenValue(TKVRExprToken& Token) override;
  // Query values are unprepared, cursor values release their temporary views' results.
  void ResetTokenValue(TKVRExprToken& Token) override;

  // ---- TKVRViewResultQuery ----
  bool TemporaryView() override;
  void SetExecutionCount(int32_t Value) override { TKVRQueryManager::SetExecutionCount(Value); }
  // The stored result is given up (emptied, to be produced afresh by the next execution); cursors
  // over it stay usable.
  void ReleaseResult() override;

 private:
  TKVRViewManager& FViewManager;
};

}  // namespace kvr
