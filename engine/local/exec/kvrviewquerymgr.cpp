/*
 * Runs the SELECT behind a view and hands out cursors over its result. MakeViewQuery builds the
 * executor inside the view manager's context, and execution itself is left to the base query
 * manager. What is added here is the choice of cursor: a live result gives the base cursor with
 * the view attached, a stored one a read-only cursor opened through the view's own manager.
 */
#include "engine/local/exec/kvrviewquerymgr.h"

#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrview.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/eval/kvrexecvalues.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/local/exec/kvrqueryvalues.h"
#include "engine/values/kvrexpr.h"

namespace kvr {

std::unique_ptr<TKVRViewQuery> MakeViewQuery(TKVRLocalDatabaseManager& Database,
                                             TKVRViewManager& OwnerViewManager) {
  TKVRLocalExprEvaluator& Eval = Database.SessionManager().Evaluator();
  InstallQueryValueMakers(Eval);
  // The frame puts the view manager's context in force on the session's shared evaluator just
  // while the executor is built, and it ends with this function.
  TKVRContextFrame Frame(Eval, *OwnerViewManager.Context());
  return std::make_unique<TKVRViewQueryManager>(Eval, OwnerViewManager);
}

// The view is dereferenced while the base is initialised, so OwnerViewManager must already have
// its view.
TKVRViewQueryManager::TKVRViewQueryManager(TKVRLocalExprEvaluator& EvaluatorToUse, TKVRViewManager& OwnerViewManager)
    : TKVRQueryManager(EvaluatorToUse, OwnerViewManager.View()->Definition().Tokens()),
      FViewManager(OwnerViewManager) {}

TKVRViewQueryManager::~TKVRViewQueryManager() = default;

TKVRView& TKVRViewQueryManager::View() const { return *FViewManager.View(); }

void TKVRViewQueryManager::CreateResultTableIndexes(TKVRBaseTable& ResultTable) {
  View().CreateResultTableIndexes(ResultTable);
}

TKVRLocalCursor* TKVRViewQueryManager::CreateResultCursor(std::u16string_view CursorName, bool ReadOnly,
                                                          bool Indexed) {
  if (TKVRQueryManager::ResultTableManager() == nullptr) return nullptr;
  if (TKVRQueryManager::LiveResult()) {
    std::unique_ptr<TKVRLocalCursor> Cursor(TKVRQueryManager::CreateResultCursor(CursorName, ReadOnly, Indexed));
    // The cursor gives the view back when it goes; a seventh view frees it here.
    if (Cursor) Cursor->AddViewManager(&FViewManager);
    // Ownership passes to the caller here, once the view is attached.
    return Cursor.release();
  }
  // The rows are the view's own now: the cursor reads them through the view's manager, which the
  // caller opened for it, and cannot change them.
  TKVRLocalDatabaseManager& Database = *ResultDatabaseManager();
  // A ranged result needs its index even when none was asked for: Indexed false with Ranged true
  // still opens an ordered cursor and activates the result index below.
  const bool Ordered = Indexed || ResultKind().Ranged;
  std::unique_ptr<TKVRCursor> Made = Database.CreateLocalCursor(FViewManager, View().Name(), true, false, Ordered);
  std::unique_ptr<TKVRLocalCursor> Cursor(static_cast<TKVRLocalCursor*>(Made.release()));
  if (Ordered) Cursor->SetActiveIndex(ResultIndex());
  Cursor->SetQueryManager(this);
  Cursor->MapDefaultTableColumns();
  return Cursor.release();
}

bool TKVRViewQueryManager::Execute(bool GenerateCursor, std::u16string_view ResultCursorName, bool ReadOnlyCursor,
                                   bool IndexedCursor, std::unique_ptr<TKVRCursor>& ResultCursor,
                                   bool& FoundChanges, bool ShowProgress) {
  // A cursor the caller supplies is just lent to the base and stays owned by ResultCursor; one
  // that is not a local cursor is passed on as nullptr.
  TKVRLocalCursor* Cursor = GenerateCursor ? nullptr : dynamic_cast<TKVRLocalCursor*>(ResultCursor.get());
  const bool Result = TKVRQueryManager::Execute(GenerateCursor, ResultCursorName, ReadOnlyCursor, IndexedCursor,
                                                Cursor, FoundChanges, ShowProgress);
  // Takes ownership of the generated cursor and frees what ResultCursor held before. When Execute
  // raises, this is not reached and ResultCursor keeps its old content.
  if (GenerateCursor) ResultCursor.reset(Cursor);
  return Result;
}

void TKVRViewQueryManager::PushQueryFilters(TKVRCursor& Cursor) {
  // The cast is unchecked, so Cursor must be a local cursor.
  static_cast<TKVRLocalCursor&>(Cursor).PushQueryFilters();
}

void TKVRViewQueryManager::InitializeTokenValue(TKVRExprToken& Token) { InitializeQueryTokenValue(Token); }

void TKVRViewQueryManager::ResetTokenValue(TKVRExprToken& Token) { ResetQueryTokenValue(Token); }

bool TKVRViewQueryManager::TemporaryView() { return View().Temporary(); }

void TKVRViewQueryManager::ReleaseResult() { DiscardStoredResult(); }

}  // namespace kvr
