// Filter lists and ranges of a local cursor: the query filter (the WHERE condition a query hands to
// the cursor whose table is its result), the key-range filters (the key range of the active index,
// the range spanned by a small set of filtered rows, a range of positions in index order), the
// ordered list of the filters of one kind in one filter layer, and the layer itself. Every filter
// keeps its rows in a row bitmap; a list orders its filters for evaluation, knows which filters were
// computed on the result of others, and combines their bitmaps. Everything here belongs to one cursor
// and is used by the thread of the session that owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/local/cursor/kvrlocalfilter.h"

namespace kvr {

class TKVRContainedIndexKeyValues;
class TKVREvaluatorContext;
class TKVRLocalCursor;
class TKVRRowValues;
class TKVRSparseBitmap;

// Target takes Source's bits and keeps its own BitCount: the cursor sizes its filter bitmaps itself.
void CopyFilterBits(TKVRSparseBitmap& Target, const TKVRSparseBitmap& Source);

// The largest filter handle; the one after it is 1 again.
constexpr int32_t KVRMaxFilterHandle = 2147483647;

// The WHERE condition of a query whose result is the cursor's table. Its expression is a query filter
// expression over the query's token tree: a copy of its own with CopyTokens, else the query's.
class TKVRQueryFilter : public TKVRExprFilter {
 public:
  TKVRQueryFilter(TKVRLocalCursor& OwnerCursor, TKVREvaluatorContext& ContextToUse, bool CopyTokens);
};

// The key range of one index: the rows whose keys lie from StartKeyValues to EndKeyValues, both
// inclusive. Prepared for one index (its key lists exist) until Unprepare; the bounds are set by the
// indexed cursor. As the bounding range of a layer it is the union of the key ranges of several range
// filters while its bitmap holds only the rows in all of them.
class TKVRRangeFilter : public TKVRLocalFilter {
 public:
  explicit TKVRRangeFilter(TKVRLocalCursor& OwnerCursor);
  ~TKVRRangeFilter() override;

  bool Prepared() const { return FPrepared; }
  int32_t IndexNumber() const { return FIndexNumber; }
  // A bounding range has taken its first range since it was last activated.
  bool Assigned() const { return FAssigned; }
  // Present while prepared.
  TKVRContainedIndexKeyValues* StartKeyValues() const { return FStartKeyValues.get(); }
  TKVRContainedIndexKeyValues* EndKeyValues() const { return FEndKeyValues.get(); }

  // As the base; deactivating also forgets the bounding range's first assignment.
  void SetActive(bool Value) override;
  // Only when not prepared: binds the filter to IndexNumber and creates both key lists (empty) in the
  // session's character set.
  void Prepare(int32_t IndexNumber) override;
  // Frees both key lists; afterwards not prepared, also when freeing fails.
  void Unprepare() override;
  // Nothing unless ObjectToAssign is an active range filter of any kind. The first assignment copies
  // its keys and bitmap; every later one widens the keys to span both ranges and intersects the
  // bitmaps (whole values, case-sensitive).
  void Assign(TKVRLocalFilter& ObjectToAssign) override;
  // Counts the keys written through StartKeyValues and EndKeyValues of a prepared bound as its first
  // assignment; the bitmap is left as it is (for a bound whose rows the filter bitmap holds itself).
  void SetKeysAssigned() { FAssigned = true; }
  // Prepares for IndexNumberToUse, then the rows of the keys from start to end of index IndexNumber.
  // Always computes the whole range; true.
  bool Update(TKVRTokenOperator UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate, bool WantProgress) override;
  // The base check, then the cursor's CheckRangeFilter.
  bool CheckRow(TKVRRowValues& RowValues) override;
  // Sets the bit, then clears it when the cursor's CheckRangeFilter refuses the row.
  void UpdateRow(int32_t RowNumber, TKVRRowValues& RowValues) override;

 protected:
  TKVRRangeFilter(TKVRLocalCursor& OwnerCursor, int32_t ExecutionTypeToUse, int32_t OptimizeTypeToUse);

 private:
  bool FPrepared = false;
  int32_t FIndexNumber = -1;
  bool FAssigned = false;
  std::unique_ptr<TKVRContainedIndexKeyValues> FStartKeyValues;
  std::unique_ptr<TKVRContainedIndexKeyValues> FEndKeyValues;
};

// The key range spanned by the rows the cursor put into the bitmap beforehand; unoptimised.
class TKVRExprRangeFilter : public TKVRRangeFilter {
 public:
  explicit TKVRExprRangeFilter(TKVRLocalCursor& OwnerCursor);

  // Prepares, then the smallest and largest key of the bitmap's live rows on the index become the
  // start and end keys; the bitmap is unchanged. False when the user stopped the scan.
  bool Update(TKVRTokenOperator UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate, bool WantProgress) override;
};

// The rows at positions StartSequenceNumber to EndSequenceNumber (from 1, inclusive) of the index.
class TKVRSeqRangeFilter : public TKVRRangeFilter {
 public:
  explicit TKVRSeqRangeFilter(TKVRLocalCursor& OwnerCursor);

  int32_t StartSequenceNumber() const { return FStartSequenceNumber; }
  void SetStartSequenceNumber(int32_t Value) { FStartSequenceNumber = Value; }
  int32_t EndSequenceNumber() const { return FEndSequenceNumber; }
  void SetEndSequenceNumber(int32_t Value) { FEndSequenceNumber = Value; }

  // Prepares, then the cursor fills the bitmap with the rows at those positions and sets the keys
  // where the walk starts and ends (BuildSequenceRangeBitmap); true.
  bool Update(TKVRTokenOperator UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate, bool WantProgress) override;

 private:
  int32_t FStartSequenceNumber = 0;
  int32_t FEndSequenceNumber = 0;
};

// The filters of one kind of one filter layer, owned, in evaluation order: ascending execution type,
// and within an execution type (when added in optimisation order) better optimised filters first.
class TKVRLocalFilters : public TKVRBaseObject {
 public:
  explicit TKVRLocalFilters(TKVRLocalCursor& OwnerCursor);
  // DeleteAll.
  ~TKVRLocalFilters() override;
  TKVRLocalFilters(const TKVRLocalFilters&) = delete;
  TKVRLocalFilters& operator=(const TKVRLocalFilters&) = delete;

  TKVRLocalCursor& Cursor() const { return FCursor; }
  int32_t Count() const { return static_cast<int32_t>(FFilters.size()); }
  TKVRLocalFilter& Filters(int32_t Index) const { return *FFilters[static_cast<size_t>(Index)]; }
  // The last handle given out; Add counts on from it.
  int32_t LastHandle() const { return FLastHandle; }
  void SetLastHandle(int32_t Value) { FLastHandle = Value; }
  // Some filter of the list is active.
  bool Active() const;

  // Takes Filter over and gives it the next free handle (after 2147483647 the count starts at 1
  // again, skipping handles still held). It goes behind the last filter whose execution type is not
  // greater than its own; with OptimizationOrder it then moves forward past the filters of its
  // execution type with a lower optimise type. Answers the filter.
  TKVRLocalFilter& Add(std::unique_ptr<TKVRLocalFilter> Filter, bool OptimizationOrder);
  // Removes Filter from the list and frees it.
  void Delete(TKVRLocalFilter& Filter);
  // Frees every filter, last first; the list is empty afterwards even when a destructor fails, and
  // the first failure is raised.
  void DeleteAll();
  // The filter with FilterHandle, its Position set to its place and its Dependencies worked out.
  // Error 1001 "A filter error occurred (Filter not found)" when no filter has it.
  TKVRLocalFilter& Validate(int32_t FilterHandle);
  // The filter with FilterHandle, or nullptr.
  TKVRLocalFilter* Find(int32_t FilterHandle) const;
  // Filter's Dependencies: some active filter behind it has an optimise type of at most 1, and was
  // therefore computed on Filter's result.
  void SetDependencies(TKVRLocalFilter& Filter);
  // Gives an active Filter BitCount (when above 0), then recomputes it: a fully optimised filter by
  // itself, any other on the intersection of the active filters before it (on all rows when there is
  // none). True without anything done when BitCount is below 1 or the filter is inactive; else the
  // filter's Update (false: the user stopped it).
  bool Evaluate(TKVRLocalFilter& FilterToEvaluate, int32_t BitCount, int32_t IndexNumber, bool ForceUpdate,
                bool WantProgress);
  // BitCount to every active filter from StartPosition on, then Evaluate of each in order, stopping
  // at the first false; the last result (true when none ran).
  bool EvaluateFrom(int32_t StartPosition, int32_t BitCount, int32_t IndexNumber, bool ForceUpdate,
                    bool WantProgress);
  // Combines the active filters into FilterBitmap in list order: the first found (FoundActive still
  // false) is copied, later ones intersected. A range filter is also assigned to BoundingRangeFilter
  // and sets FoundRange; any other kind sets FoundExpr. The flags carry over between lists.
  void Build(TKVRSparseBitmap& FilterBitmap, TKVRRangeFilter& BoundingRangeFilter, bool& FoundExpr, bool& FoundRange,
             bool& FoundActive);
  // Every active filter accepts NewRowValues (stops at the first refusal).
  bool CheckRow(TKVRRowValues& NewRowValues);
  // Each active filter sets or clears the bit of row ExistingRowNumber by its check.
  void ValidateRow(int32_t ExistingRowNumber, TKVRRowValues& ExistingRowValues);
  // Each active filter clears the bit of row ExistingRowNumber.
  void DeleteRow(int32_t ExistingRowNumber);
  // Filter's bitmap gets BitCount.
  void SetBitCount(TKVRLocalFilter& Filter, int32_t BitCount);

 private:
  int32_t IndexOf(const TKVRLocalFilter& Filter) const;
  int32_t NextHandle();

  TKVRLocalCursor& FCursor;
  int32_t FLastHandle = 0;
  std::vector<std::unique_ptr<TKVRLocalFilter>> FFilters;
};

// One level of filters of a cursor. Filters are created, dropped, activated and deactivated only in
// the top layer; the combination, the row checks and the upkeep run over every layer from 0 up.
struct TKVRFilterLayer {
  // A new layer: empty query list, a user list holding the layer's range filter (handle 1) and the
  // cursor's active index. Its bounding, expression and sequence range filters are made when first
  // asked for; until then each counts as inactive and unprepared.
  explicit TKVRFilterLayer(TKVRLocalCursor& OwnerCursor);
  // Frees the sequence, expression and bounding range filters, then the user list (and with it the
  // range filter) and the query list (members, freed in reverse order).
  ~TKVRFilterLayer();
  TKVRFilterLayer(const TKVRFilterLayer&) = delete;
  TKVRFilterLayer& operator=(const TKVRFilterLayer&) = delete;

  // In the layer, not on the heap: every cursor open makes a layer.
  TKVRLocalFilters QueryFilters;
  TKVRLocalFilters UserFilters;
  int32_t ActiveIndex = -1;
  // Owned by UserFilters.
  TKVRRangeFilter* RangeFilter = nullptr;
  // The bounding range, made at the first call.
  TKVRRangeFilter& BoundRangeFilter();
  // The bitmaps of these two are steps of the combination only: a range of the filter bitmap's one
  // row leaves both empty (the filter bitmap holds the row). Each is made at the first call.
  TKVRExprRangeFilter& ExprRangeFilter();
  TKVRSeqRangeFilter& SeqRangeFilter();
  // The bounding range when it was made, else nullptr.
  TKVRRangeFilter* MadeBoundRangeFilter() const { return FBoundRangeFilter.get(); }
  // Whether that filter was made and is active; none is made by asking.
  bool BoundRangeActive() const { return FBoundRangeFilter && FBoundRangeFilter->Active(); }
  bool ExprRangeActive() const;
  bool SeqRangeActive() const;
  // Deactivates / unprepares those of the three that were made.
  void DeactivateDerivedRanges();
  void UnprepareDerivedRanges();
  bool SeqRange = false;
  // Kept in the top layer when the filters were last combined: a key span of index SpanIndex (the
  // cursor's active index then) outside which the filter bitmap has no row, taken from an active
  // filter's indexed condition. Walks of that index stop where they leave it; it is no range of the
  // cursor's and changes no position a walk ends on.
  bool SpanInEffect = false;
  // Set by the combination when BoundRangeFilter is the one whole key of a unique index that the
  // filter bitmap's only row has (the bound was taken from the span alone): every entry of that row
  // lies within the bound. Cleared with the derived ranges.
  bool OneRowBound = false;
  int32_t SpanIndex = -1;
  std::unique_ptr<TKVRContainedIndexKeyValues> SpanStart;
  std::unique_ptr<TKVRContainedIndexKeyValues> SpanEnd;

 private:
  TKVRLocalCursor& FCursor;
  // Most layers never combine a range: these are made on demand.
  std::unique_ptr<TKVRRangeFilter> FBoundRangeFilter;
  std::unique_ptr<TKVRExprRangeFilter> FExprRangeFilter;
  std::unique_ptr<TKVRSeqRangeFilter> FSeqRangeFilter;
};

}  // namespace kvr
