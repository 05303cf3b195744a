/*
 * Keeps a cursor's filters in evaluation order and turns their separate row bitmaps into one
 * answer. Add fixes a filter's place and handle, Evaluate recomputes one filter's bitmap, and
 * Build intersects the bitmaps of the active filters. A filter that is not fully optimised starts
 * from the bitmaps of the active filters before it, so those must be up to date first;
 * EvaluateFrom therefore works front to back. A filter layer groups two such lists with range
 * filters that it makes when they are first asked for.
 */
#include "engine/local/cursor/kvrfilterlist.h"

#include <exception>
#include <utility>

#include "engine/base/kvrbitmap.h"
#include "engine/local/cursor/kvrfilterexpr.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/storage/kvrindexkey.h"

namespace kvr {

void CopyFilterBits(TKVRSparseBitmap& Target, const TKVRSparseBitmap& Source) {
  // Read before Assign, which may bring Source's own count with it.
  const int32_t Count = Target.BitCount();
  Target.Assign(Source);
  Target.SetBitCount(Count);
}

// ---- TKVRQueryFilter ----

TKVRQueryFilter::TKVRQueryFilter(TKVRLocalCursor& OwnerCursor, TKVREvaluatorContext& ContextToUse, bool CopyTokens)
    : TKVRExprFilter(OwnerCursor, ContextToUse,
                     [CopyTokens](TKVRExprFilter& Filter) -> std::unique_ptr<TKVRFilterExpr> {
                       return std::make_unique<TKVRQueryFilterExpr>(Filter, CopyTokens);
                     }) {}

// ---- TKVRLocalFilters ----

TKVRLocalFilters::TKVRLocalFilters(TKVRLocalCursor& OwnerCursor) : FCursor(OwnerCursor) {}

// DeleteAll rethrows the first failure; let out of a destructor it would end the program, so it is
// swallowed here.
TKVRLocalFilters::~TKVRLocalFilters() {
  try {
    DeleteAll();
  } catch (...) {
  }
}

bool TKVRLocalFilters::Active() const {
  for (const auto& Filter : FFilters)
    if (Filter->Active()) return true;
  return false;
}

int32_t TKVRLocalFilters::IndexOf(const TKVRLocalFilter& Filter) const {
  for (size_t I = 0; I < FFilters.size(); ++I)
    if (FFilters[I].get() == &Filter) return static_cast<int32_t>(I);
  return -1;
}

TKVRLocalFilter* TKVRLocalFilters::Find(int32_t FilterHandle) const {
  for (const auto& Filter : FFilters)
    if (Filter->Handle() == FilterHandle) return Filter.get();
  return nullptr;
}

int32_t TKVRLocalFilters::NextHandle() {
  // A list never holds 2147483647 filters, so a free handle is always found.
  do {
    FLastHandle = FLastHandle >= KVRMaxFilterHandle ? 1 : FLastHandle + 1;
  } while (Find(FLastHandle));
  return FLastHandle;
}

TKVRLocalFilter& TKVRLocalFilters::Add(std::unique_ptr<TKVRLocalFilter> Filter, bool OptimizationOrder) {
  // The reference stays valid after the move below: only the pointer changes owner, the filter
  // itself stays where it is.
  TKVRLocalFilter& Added = *Filter;
  Added.SetHandle(NextHandle());
  const int32_t Type = Added.ExecutionType();
  size_t Place = 0;
  for (size_t I = 0; I < FFilters.size(); ++I)
    if (FFilters[I]->ExecutionType() <= Type) Place = I + 1;
  if (OptimizationOrder) {
    // The comparison is strict, so equals keep their order of arrival. With filters of one
    // execution type and optimise types 3 and 1 in the list, a new one of type 2 starts at place
    // 2, passes the 1 and stops behind the 3: 3, 2, 1.
    while (Place > 0 && FFilters[Place - 1]->ExecutionType() == Type &&
           FFilters[Place - 1]->OptimizeType() < Added.OptimizeType())
      --Place;
  }
  // Room grows in steps of eight: a full list of 8 reserves (8 / 8 + 1) * 8 = 16 places.
  if (FFilters.size() == FFilters.capacity()) FFilters.reserve((FFilters.size() / 8 + 1) * 8);
  FFilters.insert(FFilters.begin() + static_cast<std::ptrdiff_t>(Place), std::move(Filter));
  return Added;
}

void TKVRLocalFilters::Delete(TKVRLocalFilter& Filter) {
  const int32_t Index = IndexOf(Filter);
  if (Index < 0) return;
  // Taken out of its slot before the erase, so the filter is freed at the end of the method, when
  // the list no longer holds it. The caller's reference is dead after that.
  std::unique_ptr<TKVRLocalFilter> Owned = std::move(FFilters[static_cast<size_t>(Index)]);
  FFilters.erase(FFilters.begin() + Index);
}

void TKVRLocalFilters::DeleteAll() {
  std::exception_ptr First;
  while (!FFilters.empty()) {
    std::unique_ptr<TKVRLocalFilter> Owned = std::move(FFilters.back());
    // Popped before the filter is freed, so a failing destructor cannot keep the loop on the same
    // entry.
    FFilters.pop_back();
    try {
      Owned.reset();
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  }
  if (First) std::rethrow_exception(First);
}

TKVRLocalFilter& TKVRLocalFilters::Validate(int32_t FilterHandle) {
  TKVRLocalFilter* Filter = Find(FilterHandle);
  if (!Filter) FCursor.FilterError(u"Filter not found");
  // SetDependencies only ever sets the flag to true, so an earlier answer has to be cleared first.
  Filter->SetDependencies(false);
  Filter->SetPosition(IndexOf(*Filter));
  SetDependencies(*Filter);
  return *Filter;
}

void TKVRLocalFilters::SetDependencies(TKVRLocalFilter& Filter) {
  const int32_t Index = IndexOf(Filter);
  for (size_t I = static_cast<size_t>(Index) + 1; I < FFilters.size(); ++I) {
    const TKVRLocalFilter& Later = *FFilters[I];
    // The bound of 1 is the counterpart of the test for 2 or more in Evaluate; the two must change
    // together, or filters computed on an earlier result would go unnoticed.
    if (Later.Active() && Later.OptimizeType() <= 1) {
      Filter.SetDependencies(true);
      return;
    }
  }
}

void TKVRLocalFilters::SetBitCount(TKVRLocalFilter& Filter, int32_t BitCount) { Filter.Bitmap().SetBitCount(BitCount); }

bool TKVRLocalFilters::Evaluate(TKVRLocalFilter& FilterToEvaluate, int32_t BitCount, int32_t IndexNumber,
                                bool ForceUpdate, bool WantProgress) {
  if (BitCount > 0 && FilterToEvaluate.Active()) SetBitCount(FilterToEvaluate, BitCount);
  if (BitCount < 1 || !FilterToEvaluate.Active()) return true;
  if (FilterToEvaluate.OptimizeType() >= 2)
    return FilterToEvaluate.Update(toNONE, IndexNumber, ForceUpdate, WantProgress);
  // Computed on what the filters before it let through.
  TKVRSparseBitmap& Bitmap = FilterToEvaluate.Bitmap();
  // The filter's own bitmap is filled with the intersection of the active filters in front of it,
  // and Update then narrows it. Earlier filters with rows {1, 4, 6} and {4, 6, 9} leave {4, 6} to
  // be tested. Without such a filter the operator is toNONE and the old bits are no candidates.
  bool FoundActive = false;
  for (const auto& Filter : FFilters) {
    if (Filter.get() == &FilterToEvaluate) break;
    if (!Filter->Active()) continue;
    if (!FoundActive) {
      CopyFilterBits(Bitmap, Filter->Bitmap());
      FoundActive = true;
    } else {
      Bitmap.AndBits(Filter->Bitmap());
    }
  }
  return FilterToEvaluate.Update(FoundActive ? toAND : toNONE, IndexNumber, ForceUpdate, WantProgress);
}

bool TKVRLocalFilters::EvaluateFrom(int32_t StartPosition, int32_t BitCount, int32_t IndexNumber, bool ForceUpdate,
                                    bool WantProgress) {
  const int32_t Start = StartPosition < 0 ? 0 : StartPosition;
  // A stop by the user in the loop below leaves the later filters with the new size but not
  // recomputed.
  for (int32_t I = Start; I < Count(); ++I)
    if (Filters(I).Active()) SetBitCount(Filters(I), BitCount);
  bool Result = true;
  for (int32_t I = Start; I < Count(); ++I) {
    Result = Evaluate(Filters(I), BitCount, IndexNumber, ForceUpdate, WantProgress);
    if (!Result) break;
  }
  return Result;
}

void TKVRLocalFilters::Build(TKVRSparseBitmap& FilterBitmap, TKVRRangeFilter& BoundingRangeFilter, bool& FoundExpr,
                             bool& FoundRange, bool& FoundActive) {
  for (const auto& Filter : FFilters) {
    if (!Filter->Active()) continue;
    if (Filter->ExecutionType() != KVRFilterRange) {
      FoundExpr = true;
    } else {
      BoundingRangeFilter.Assign(*Filter);
      FoundRange = true;
    }
    if (!FoundActive) {
      // Copied, not intersected, because the target's earlier content is no result yet.
      CopyFilterBits(FilterBitmap, Filter->Bitmap());
      FoundActive = true;
    } else {
      FilterBitmap.AndBits(Filter->Bitmap());
    }
  }
}

bool TKVRLocalFilters::CheckRow(TKVRRowValues& NewRowValues) {
  for (const auto& Filter : FFilters)
    if (Filter->Active() && !Filter->CheckRow(NewRowValues)) return false;
  return true;
}

void TKVRLocalFilters::ValidateRow(int32_t ExistingRowNumber, TKVRRowValues& ExistingRowValues) {
  for (const auto& Filter : FFilters)
    if (Filter->Active()) Filter->ValidateRow(ExistingRowNumber, ExistingRowValues);
}

void TKVRLocalFilters::DeleteRow(int32_t ExistingRowNumber) {
  for (const auto& Filter : FFilters)
    if (Filter->Active()) Filter->DeleteRow(ExistingRowNumber);
}

// ---- TKVRFilterLayer ----

TKVRFilterLayer::TKVRFilterLayer(TKVRLocalCursor& OwnerCursor)
    : QueryFilters(OwnerCursor),
      UserFilters(OwnerCursor),
      ActiveIndex(OwnerCursor.ActiveIndex()),
      FCursor(OwnerCursor) {
  // A borrowed pointer into the user list, which owns the filter; it dangles if that filter is
  // deleted from the list.
  RangeFilter =
      static_cast<TKVRRangeFilter*>(&UserFilters.Add(std::make_unique<TKVRRangeFilter>(OwnerCursor), true));
}

TKVRFilterLayer::~TKVRFilterLayer() {
  FSeqRangeFilter.reset();
  FExprRangeFilter.reset();
  FBoundRangeFilter.reset();
  RangeFilter = nullptr;
}

TKVRRangeFilter& TKVRFilterLayer::BoundRangeFilter() {
  // Asking creates the filter, so a mere test of its state has to go through the pointer or the
  // Active helpers.
  if (!FBoundRangeFilter) FBoundRangeFilter = std::make_unique<TKVRRangeFilter>(FCursor);
  return *FBoundRangeFilter;
}

TKVRExprRangeFilter& TKVRFilterLayer::ExprRangeFilter() {
  if (!FExprRangeFilter) FExprRangeFilter = std::make_unique<TKVRExprRangeFilter>(FCursor);
  return *FExprRangeFilter;
}

TKVRSeqRangeFilter& TKVRFilterLayer::SeqRangeFilter() {
  if (!FSeqRangeFilter) FSeqRangeFilter = std::make_unique<TKVRSeqRangeFilter>(FCursor);
  return *FSeqRangeFilter;
}

bool TKVRFilterLayer::ExprRangeActive() const { return FExprRangeFilter && FExprRangeFilter->Active(); }
bool TKVRFilterLayer::SeqRangeActive() const { return FSeqRangeFilter && FSeqRangeFilter->Active(); }

void TKVRFilterLayer::DeactivateDerivedRanges() {
  if (FExprRangeFilter) FExprRangeFilter->SetActive(false);
  if (FSeqRangeFilter) FSeqRangeFilter->SetActive(false);
  if (FBoundRangeFilter) FBoundRangeFilter->SetActive(false);
}

void TKVRFilterLayer::UnprepareDerivedRanges() {
  if (FExprRangeFilter) FExprRangeFilter->Unprepare();
  if (FBoundRangeFilter) FBoundRangeFilter->Unprepare();
  if (FSeqRangeFilter) FSeqRangeFilter->Unprepare();
}

}  // namespace kvr
