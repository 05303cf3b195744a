/*
 * Keeps the rows whose index key falls within a start and an end key as a bitmap, in three
 * variants that differ in how Update fills it. The plain range goes through the index navigator,
 * the expression range through the row navigator, and the sequence range hands its start and end
 * sequence numbers to the cursor. All share the key holders that Prepare makes for one index, so
 * Prepare must come before the keys are used. Row checks after that are decided by the cursor
 * against the same filter and index.
 */
#include <memory>

#include "engine/base/kvrbitmap.h"
#include "engine/local/cursor/kvrfilterlist.h"
#include "engine/local/cursor/kvrfilternav.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrvirtualtablemgr.h"

namespace kvr {

// ---- TKVRRangeFilter ----

TKVRRangeFilter::TKVRRangeFilter(TKVRLocalCursor& OwnerCursor) : TKVRRangeFilter(OwnerCursor, KVRFilterRange, 2) {}

TKVRRangeFilter::TKVRRangeFilter(TKVRLocalCursor& OwnerCursor, int32_t ExecutionTypeToUse, int32_t OptimizeTypeToUse)
    : TKVRLocalFilter(OwnerCursor) {
  SetExecutionType(ExecutionTypeToUse);
  SetOptimizeType(OptimizeTypeToUse);
}

TKVRRangeFilter::~TKVRRangeFilter() { Unprepare(); }

// Deactivating also ends the run of Assign calls, so the next one copies its source instead of
// combining with rows the base has just emptied.
void TKVRRangeFilter::SetActive(bool Value) {
  TKVRLocalFilter::SetActive(Value);
  if (!Value) FAssigned = false;
}

// Does nothing when already prepared: the first index number stays in force, and a different one
// is ignored until Unprepare.
void TKVRRangeFilter::Prepare(int32_t IndexNumber) {
  if (FPrepared) return;
  const TKVRIndexKeyDef& Index = Cursor().TableManager().GetIndexManager()->IndexTable().IndexKeyDef(IndexNumber);
  FStartKeyValues = std::make_unique<TKVRContainedIndexKeyValues>(Cursor().CharacterSet(), Index);
  FEndKeyValues = std::make_unique<TKVRContainedIndexKeyValues>(Cursor().CharacterSet(), Index);
  FIndexNumber = IndexNumber;
  FPrepared = true;
}

void TKVRRangeFilter::Unprepare() {
  FPrepared = false;
  FStartKeyValues.reset();
  FEndKeyValues.reset();
}

// Sources that are not range filters, or are inactive or unprepared, are skipped and leave this
// filter unchanged.
void TKVRRangeFilter::Assign(TKVRLocalFilter& ObjectToAssign) {
  auto* Other = dynamic_cast<TKVRRangeFilter*>(&ObjectToAssign);
  if (!Other || !Other->Active() || !Other->Prepared()) return;
  Prepare(Other->FIndexNumber);
  // The first source must be copied: ANDing its rows into a still empty bitmap would leave no rows
  // at all.
  if (!FAssigned) {
    FStartKeyValues->Assign(*Other->FStartKeyValues);
    FEndKeyValues->Assign(*Other->FEndKeyValues);
    Bitmap().Assign(Other->Bitmap());
    FAssigned = true;
    return;
  }
  if (FStartKeyValues->Compare(*Other->FStartKeyValues, 0, false) > 0)
    FStartKeyValues->Assign(*Other->FStartKeyValues);
  if (FEndKeyValues->Compare(*Other->FEndKeyValues, 0, false) < 0) FEndKeyValues->Assign(*Other->FEndKeyValues);
  Bitmap().AndBits(Other->Bitmap());
}

bool TKVRRangeFilter::Update(TKVRTokenOperator UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate,
                             bool WantProgress) {
  (void)UpperOperator;
  (void)ForceUpdate;
  Prepare(IndexNumberToUse);
  // Uses the prepared index rather than the argument, because the key holders were built for that
  // index's definition.
  return GetIndexNavigator(FIndexNumber)
      .BuildOptimizedRangeBitmap(Bitmap(), *FStartKeyValues, *FEndKeyValues, WantProgress);
}

bool TKVRRangeFilter::CheckRow(TKVRRowValues& RowValues) {
  return TKVRLocalFilter::CheckRow(RowValues) && Cursor().CheckRangeFilter(*this, RowValues, FIndexNumber);
}

// The base sets the bit unconditionally and raises BitCount to cover the row, so a row outside the
// range has to be cleared afterwards.
void TKVRRangeFilter::UpdateRow(int32_t RowNumber, TKVRRowValues& RowValues) {
  TKVRLocalFilter::UpdateRow(RowNumber, RowValues);
  if (!Cursor().CheckRangeFilter(*this, RowValues, FIndexNumber)) Bitmap().ClearBit(RowNumber, true);
}

// ---- TKVRExprRangeFilter ----

TKVRExprRangeFilter::TKVRExprRangeFilter(TKVRLocalCursor& OwnerCursor)
    : TKVRRangeFilter(OwnerCursor, KVRFilterExprRange, 0) {}

bool TKVRExprRangeFilter::Update(TKVRTokenOperator UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate,
                                 bool WantProgress) {
  (void)UpperOperator;
  (void)ForceUpdate;
  Prepare(IndexNumberToUse);
  return GetRowsetNavigator().BuildUnoptimizedRangeBitmap(Bitmap(), IndexNumber(), *StartKeyValues(), *EndKeyValues(),
                                                          WantProgress);
}

// ---- TKVRSeqRangeFilter ----

TKVRSeqRangeFilter::TKVRSeqRangeFilter(TKVRLocalCursor& OwnerCursor)
    : TKVRRangeFilter(OwnerCursor, KVRFilterSeqRange, 2) {}

bool TKVRSeqRangeFilter::Update(TKVRTokenOperator UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate,
                                bool WantProgress) {
  (void)UpperOperator;
  (void)ForceUpdate;
  (void)WantProgress;
  Prepare(IndexNumberToUse);
  Cursor().BuildSequenceRangeBitmap(Bitmap(), IndexNumber(), FStartSequenceNumber, FEndSequenceNumber,
                                    *StartKeyValues(), *EndKeyValues());
  // There is no abort path here, so the result is true whatever the cursor selected.
  return true;
}

}  // namespace kvr
