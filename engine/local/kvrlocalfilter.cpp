/*
 * Keeps one bit per row number of a cursor's table to record which rows pass the filter.
 * ValidateRow sets or clears a bit by the outcome of CheckRow, UpdateRow sets it unconditionally
 * and DeleteRow clears it; these three first widen the bitmap through CoverRow. Rowset and index
 * navigators are built on first request and owned by the filter until FreeNavigators.
 */
#include "engine/local/kvrlocalfilter.h"

#include "engine/base/kvrbitmap.h"
#include "engine/local/kvrdbmanager.h"
#include "engine/local/kvrevalcontext.h"
#include "engine/local/kvrfilterexpr.h"
#include "engine/local/kvrfilternav.h"
#include "engine/local/kvrlocalcursor.h"
#include "engine/local/kvrsession.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrvirtualtablemgr.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {

namespace {

// Null when the cursor's database manager is not an evaluator database, so users of FSession must
// test it.
TKVRLocalSessionManager* SessionOf(TKVRLocalCursor& Cursor) {
  auto* Database = dynamic_cast<TKVREvaluatorDatabase*>(&Cursor.DatabaseManager());
  return Database ? &Database->EvaluatorSession() : nullptr;
}

}  // namespace

// ---- TKVRLocalFilter ----

TKVRLocalFilter::TKVRLocalFilter(TKVRLocalCursor& OwnerCursor)
    : FCursor(OwnerCursor),
      FSession(SessionOf(OwnerCursor)),
      FBitmap(std::make_unique<TKVRSparseBitmap>(true, true, 0)),
      FNumIndexNavigators(OwnerCursor.Indexes().Count()) {
  FIndexNavigators.resize(static_cast<size_t>(FNumIndexNavigators));
}

// Frees the navigators while the bitmap and the other members they may reach through the filter
// still exist.
TKVRLocalFilter::~TKVRLocalFilter() { FreeNavigators(); }

TKVRVirtualTableManager& TKVRLocalFilter::TableManager() const { return FCursor.TableManager(); }

bool TKVRLocalFilter::CheckProgressInterval() { return FSession ? FSession->CheckProgressInterval() : true; }

void TKVRLocalFilter::SetProgress(int32_t PercentDone, bool& Continue) {
  TableManager().SetProgress(PercentDone, Continue);
}

// Switching off clears the bits; switching on does not fill them, so rows must be validated again.
void TKVRLocalFilter::SetActive(bool Value) {
  if (FActive == Value) return;
  FActive = Value;
  if (!Value) FBitmap->ClearBits();
}

bool TKVRLocalFilter::CheckRow(TKVRRowValues& RowValues) {
  (void)RowValues;
  return true;
}

// Only grows: with a bit count of 8, row 8 fits and row 9 raises the count to 9.
void TKVRLocalFilter::CoverRow(int32_t RowNumber) {
  if (FBitmap->BitCount() < RowNumber) FBitmap->SetBitCount(RowNumber);
}

bool TKVRLocalFilter::ValidateRow(int32_t RowNumber, TKVRRowValues& RowValues) {
  CoverRow(RowNumber);
  const bool Result = CheckRow(RowValues);
  if (Result)
    FBitmap->SetBit(RowNumber);
  else
    FBitmap->ClearBit(RowNumber, true);
  return Result;
}

void TKVRLocalFilter::UpdateRow(int32_t RowNumber, TKVRRowValues& RowValues) {
  (void)RowValues;
  CoverRow(RowNumber);
  FBitmap->SetBit(RowNumber);
}

void TKVRLocalFilter::DeleteRow(int32_t RowNumber) {
  CoverRow(RowNumber);
  FBitmap->ClearBit(RowNumber, true);
}

TKVRFilterRowsetNavigator& TKVRLocalFilter::GetRowsetNavigator() {
  if (!FRowsetNavigator) FRowsetNavigator = std::make_unique<TKVRFilterRowsetNavigator>(*this);
  return *FRowsetNavigator;
}

TKVRFilterIndexNavigator& TKVRLocalFilter::GetIndexNavigator(int32_t IndexNumber) {
  if (IndexNumber < 0 || IndexNumber >= FNumIndexNavigators) throw ERangeError();
  std::unique_ptr<TKVRFilterIndexNavigator>& Slot = FIndexNavigators[static_cast<size_t>(IndexNumber)];
  if (!Slot) Slot = std::make_unique<TKVRFilterIndexNavigator>(*this, IndexNumber);
  // Set on reused navigators too, so a caller gets the index it asked for.
  Slot->IndexManager().SetIndexNumber(IndexNumber);
  return *Slot;
}

void TKVRLocalFilter::FreeNavigators() {
  FRowsetNavigator.reset();
  // The slots stay, emptied, so GetIndexNavigator can fill them again.
  for (auto& Navigator : FIndexNavigators) Navigator.reset();
}

}  // namespace kvr
