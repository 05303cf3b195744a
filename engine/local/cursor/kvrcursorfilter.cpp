// The local cursor's filters: layers, user and query filters, the combined filter bitmap, its upkeep
// after row changes, static cursors and the row checks of constrained edits.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrsessionmgr.h"
#include "engine/base/kvrstring.h"
#include "engine/local/cursor/kvrcursornav.h"
#include "engine/local/cursor/kvrfilterexpr.h"
#include "engine/local/cursor/kvrfilterlist.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/local/database/kvrreadlockhold.h"
#include "engine/local/eval/kvrevalcontext.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrvirtualtablemgr.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrrow.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

// The whole message of E, its error prefix included, for nesting in a filter error.
std::u16string FullMessage(const std::exception& E) {
  if (auto* Base = dynamic_cast<const Exception*>(&E)) return Base->Message();
  return Utf8ToUtf16(E.what());
}

// The key span of index Index that an active expression filter of layers 0 to LastLayer offers
// first: the filter bitmap, combined from those layers, has no row outside it. The user filters of
// LastLayer count only when they are combined already (its sequence range applies them later).
bool FindKeySpan(TKVRLocalCursor& Cursor, int32_t Index, int32_t LastLayer, TKVRKeyValues*& Start,
                 TKVRKeyValues*& End, bool* OneKey = nullptr) {
  for (int32_t L = 0; L <= LastLayer; ++L) {
    TKVRFilterLayer& Layer = Cursor.FilterLayers(L);
    for (TKVRLocalFilters* List : {&Layer.QueryFilters, &Layer.UserFilters}) {
      if (List == &Layer.UserFilters && L == LastLayer && Layer.SeqRange) continue;
      for (int32_t I = 0; I < List->Count(); ++I) {
        TKVRLocalFilter& Filter = List->Filters(I);
        TKVRExprFilter* Expr = Filter.Active() ? Filter.AsExprFilter() : nullptr;
        if (Expr != nullptr && Expr->KeySpan(Index, Start, End, OneKey)) return true;
      }
    }
  }
  return false;
}

// The top layer keeps the key span of the active index (see TKVRFilterLayer).
void TakeKeySpan(TKVRLocalCursor& Cursor) {
  const int32_t Index = Cursor.ActiveIndex();
  TKVRFilterLayer& Top = Cursor.TopFilterLayer();
  // A bound of the one row's whole key is the span itself, and the cursor's range it makes is
  // checked before any span check would be: a point lookup keeps no copy of it.
  if (Top.OneRowBound && Top.ActiveIndex == Index) return;
  TKVRKeyValues* Start = nullptr;
  TKVRKeyValues* End = nullptr;
  if (Index < 0 || !FindKeySpan(Cursor, Index, Cursor.FilterLayerCount() - 1, Start, End)) return;
  if (!Top.SpanStart || Top.SpanIndex != Index) {
    const TKVRIndexKeyDef& Def = Cursor.TableManager().GetIndexManager()->IndexTable().IndexKeyDef(Index);
    Top.SpanStart = std::make_unique<TKVRContainedIndexKeyValues>(Cursor.CharacterSet(), Def);
    Top.SpanEnd = std::make_unique<TKVRContainedIndexKeyValues>(Cursor.CharacterSet(), Def);
    Top.SpanIndex = Index;
  }
  Top.SpanStart->Assign(*Start);
  Top.SpanEnd->Assign(*End);
  Top.SpanInEffect = true;
}

// The smallest and largest key of the filter bitmap's rows on index Index, when a key span of layers
// 0 to LastLayer tells them without reading the row: the bitmap holds one row and the span is one
// whole key of a unique index, whose only entry is that row's. The keys are the row's as the table
// builds them (row identifier 0).
bool SingleRowRange(TKVRLocalCursor& Cursor, int32_t Index, int32_t LastLayer, TKVRRangeFilter& Range) {
  if (Cursor.FilterBitmap().TotalBitsSet() != 1) return false;
  TKVRKeyValues* Start = nullptr;
  TKVRKeyValues* End = nullptr;
  bool OneKey = false;
  if (!FindKeySpan(Cursor, Index, LastLayer, Start, End, &OneKey)) return false;
  const TKVRIndexKeyDef& Def = Cursor.TableManager().GetIndexManager()->IndexTable().IndexKeyDef(Index);
  // An equality's one key needs no compare of its two equal copies.
  if (!Def.UniqueKeys() || Start->Count() != Def.Count() || (!OneKey && Start->Compare(*End, 0, false) != 0))
    return false;
  Range.Prepare(Index);
  Range.StartKeyValues()->Assign(*Start);
  Range.StartKeyValues()->SetRowID(0);
  Range.EndKeyValues()->Assign(*Start);
  Range.EndKeyValues()->SetRowID(0);
  return true;
}

}  // namespace

// ---- Layers ----

void TKVRLocalCursor::PushQueryFilters() {
  ++FFilterGeneration;
  if (!FFilterBitmap) FFilterBitmap = std::make_unique<TKVRSparseBitmap>(false, true, 0);
  FFilterLayers.push_back(std::make_unique<TKVRFilterLayer>(*this));
}

void TKVRLocalCursor::FreeFilterLayers() {
  ++FFilterGeneration;
  while (!FFilterLayers.empty()) {
    std::unique_ptr<TKVRFilterLayer> Layer = std::move(FFilterLayers.back());
    FFilterLayers.pop_back();
  }
  FFilterBitmap.reset();
  FActiveFilters = false;
  FFilterRowCount = 0;
}

void TKVRLocalCursor::UpdateActiveFilters() {
  FActiveFilters = false;
  for (auto Layer = FFilterLayers.rbegin(); Layer != FFilterLayers.rend() && !FActiveFilters; ++Layer)
    // The sequence range's flag, not its filter: a cancelled range leaves the filter active until the
    // next combination.
    FActiveFilters = (*Layer)->QueryFilters.Active() || (*Layer)->UserFilters.Active() || (*Layer)->SeqRange;
}

void TKVRLocalCursor::SetFilterBitCount() { FFilterBitmap->SetBitCount(FTableManager->PhysicalRowCount()); }

void TKVRLocalCursor::EvaluateFilters(bool ForceUpdate) {
  SetFilterBitCount();
  if (!FiltersInEffect()) return;
  const int32_t BitCount = FFilterBitmap->BitCount();
  for (const auto& Layer : FFilterLayers) {
    Layer->QueryFilters.EvaluateFrom(0, BitCount, Layer->ActiveIndex, ForceUpdate, false);
    Layer->UserFilters.EvaluateFrom(0, BitCount, Layer->ActiveIndex, ForceUpdate, false);
  }
}

void TKVRLocalCursor::RefreshFilters() {
  if (!FiltersInEffect()) return;
  EvaluateFilters(true);
  BuildFilterBitmap();
}

void TKVRLocalCursor::ResetDerivedRanges() {
  ++FFilterGeneration;
  for (const auto& Layer : FFilterLayers) {
    Layer->DeactivateDerivedRanges();
    Layer->SpanInEffect = false;
    Layer->OneRowBound = false;
  }
}

void TKVRLocalCursor::BuildFilterBitmap() {
  ResetDerivedRanges();
  if (!FiltersInEffect()) return;
  TKVRSparseBitmap& Bitmap = *FFilterBitmap;
  FFilterRowCount = Bitmap.BitCount();
  bool FoundActive = false;
  for (size_t I = 0; I < FFilterLayers.size(); ++I) {
    TKVRFilterLayer& Layer = *FFilterLayers[I];
    TKVRRangeFilter& Bound = Layer.BoundRangeFilter();
    bool FoundExpr = false;
    bool FoundRange = false;
    // The bound holds the key span of the bitmap's own rows alone: its bits are the bitmap's.
    bool BoundIsBitmap = false;
    Layer.QueryFilters.Build(Bitmap, Bound, FoundExpr, FoundRange, FoundActive);
    // A sequence range counts its positions before the layer's user filters apply.
    if (!Layer.SeqRange) Layer.UserFilters.Build(Bitmap, Bound, FoundExpr, FoundRange, FoundActive);
    if (FoundActive) {
      // Few rows left: a key range spanning them lets index moves seek to the first and stop after
      // the last.
      if (FoundExpr && ActiveIndex() != -1 && Layer.ActiveIndex != -1 && FFilterRowCount > 0 &&
          static_cast<int32_t>(static_cast<double>(Bitmap.TotalBitsSet()) / Bitmap.BitCount() * 100.0) <= 1) {
        const bool FreshBound = !Bound.Assigned();
        if (FreshBound && !Layer.SeqRange &&
            SingleRowRange(*this, Layer.ActiveIndex, static_cast<int32_t>(I), Bound)) {
          // A bound of the bitmap's one row is never intersected with the bitmap, and nothing after
          // it in this layer reads its bits: it takes the keys alone, straight from the span (a point
          // lookup comes here at every execution). The layer's flag marks that a bound was derived;
          // the expression range stays inactive, so the next reset has no bitmap of it to clear.
          Bound.SetKeysAssigned();
          Layer.OneRowBound = true;
        } else {
          TKVRExprRangeFilter& ExprRange = Layer.ExprRangeFilter();
          ExprRange.Bitmap().Assign(Bitmap);
          if (!SingleRowRange(*this, Layer.ActiveIndex, static_cast<int32_t>(I), ExprRange))
            ExprRange.Update(toNONE, Layer.ActiveIndex, true, false);
          ExprRange.SetActive(true);
          Bound.Assign(ExprRange);
        }
        BoundIsBitmap = FreshBound && Bound.Assigned();
      }
    } else {
      FoundActive = true;
      if (I == 0) Bitmap.SetBits();
    }
    if (Layer.SeqRange) {
      TKVRSeqRangeFilter& SeqRange = Layer.SeqRangeFilter();
      SeqRange.Bitmap().SetBitCount(Bitmap.BitCount());
      SeqRange.Update(toNONE, Layer.ActiveIndex, true, false);
      SeqRange.SetActive(true);
      BoundIsBitmap = false;
      Bound.Assign(SeqRange);
    }
    if (FoundRange || Layer.OneRowBound || Layer.ExprRangeActive() || Layer.SeqRangeActive()) {
      Bound.SetActive(true);
      if (!BoundIsBitmap) {
        if (FoundExpr || I > 0)
          Bitmap.AndBits(Bound.Bitmap());
        else
          CopyFilterBits(Bitmap, Bound.Bitmap());
      }
      if (Layer.SeqRangeActive())
        Layer.UserFilters.Build(Bitmap, Bound, FoundExpr, FoundRange, FoundActive);
    }
  }
  FFilterRowCount = Bitmap.TotalBitsSet();
  if (FFilterRowCount > 0) TakeKeySpan(*this);
}

// ---- User filters ----

int32_t TKVRLocalCursor::CreateFilter(std::u16string_view FilterExpression, const TKVRFilterOptions& Options) {
  try {
    auto* Context = dynamic_cast<TKVREvaluatorContext*>(FTableManager->Context());
    if (!Context)
      throw EKVRException(KVR_ERROR_CURSOR, FormatString(SKVRErrorCursor, Name(), u"The operation is not available"));
    TKVRFilterLayer& Layer = TopFilterLayer();
    auto Filter = std::make_unique<TKVRExprFilter>(*this, *Context);
    TKVRFilterExpr& Expr = Filter->Expr();
    Expr.SetExpression(FilterExpression);
    Expr.Compile();
    Expr.SetCostOptimization(Options.OptimizationCosts);
    Expr.SetNoIndexThreshhold(2.0);
    Expr.Normalize(Options.CaseInsensitiveMatch, Options.NoPartialMatch);
    Filter->Prepare(Layer.ActiveIndex);
    Filter->Optimize();
    return Layer.UserFilters.Add(std::move(Filter), true).Handle();
  } catch (const std::exception& E) {
    ReraiseAsFilterError(E, KVRFunctionCreateFilter);
  }
}

void TKVRLocalCursor::ReraiseAsFilterError(const std::exception& E, int32_t FunctionCode) {
  LogFailure(E, FunctionCode);
  FilterError(FullMessage(E));
  // A virtual call is not known to the compiler as never returning; no override returns.
  std::abort();
}

void TKVRLocalCursor::DropFromList(TKVRLocalFilters& List, TKVRLocalFilter& Filter) {
  const bool HadDependants = Filter.Dependencies();
  const int32_t Position = Filter.Position();
  List.Delete(Filter);
  UpdateActiveFilters();
  SetFilterBitCount();
  // The filters behind it moved up by one place.
  if (HadDependants) List.EvaluateFrom(Position, FFilterBitmap->BitCount(), TopFilterLayer().ActiveIndex, true, false);
  BuildFilterBitmap();
  ResyncNavigator();
}

bool TKVRLocalCursor::ActivateInList(TKVRLocalFilters& List, TKVRLocalFilter& Filter, bool WantProgress,
                                     bool ForceUpdate) {
  Filter.SetActive(true);
  FActiveFilters = true;
  SetFilterBitCount();
  const int32_t BitCount = FFilterBitmap->BitCount();
  const int32_t Index = TopFilterLayer().ActiveIndex;
  bool Continue = List.Evaluate(Filter, BitCount, Index, ForceUpdate, WantProgress);
  if (Continue && Filter.Dependencies())
    Continue = List.EvaluateFrom(Filter.Position() + 1, BitCount, Index, true, WantProgress);
  return Continue;
}

void TKVRLocalCursor::DropFilter(int32_t FilterHandle) {
  try {
    FilterBracket([&] {
      SyncWithTable(false);
      TKVRFilterLayer& Layer = TopFilterLayer();
      TKVRLocalFilter& Filter = Layer.UserFilters.Validate(FilterHandle);
      // The range filter belongs to the layer (and the indexed cursor's ranges) for its whole life.
      if (&Filter == Layer.RangeFilter) FilterError(u"Filter not found");
      DropFromList(Layer.UserFilters, Filter);
    });
  } catch (const std::exception& E) {
    ReraiseAsFilterError(E, KVRFunctionDropFilter);
  }
  ApplyRowFilter(fdForward);
}

void TKVRLocalCursor::ActivateFilter(int32_t FilterHandle) {
  try {
    FilterBracket([&] {
      SyncWithTable(false);
      TKVRLocalFilters& List = TopFilterLayer().UserFilters;
      TKVRLocalFilter& Filter = List.Validate(FilterHandle);
      auto* Database = dynamic_cast<TKVREvaluatorDatabase*>(FDatabaseManager);
      // The session's progress clock times the evaluation.
      auto TakeTime = [&] {
        FDatabaseManager->EndProgress();
        FUserFilterExecutionTime = Database ? Database->EvaluatorSession().TotalProgressTime() / 1000.0 : 0;
      };
      FDatabaseManager->StartProgress();
      try {
        ActivateInList(List, Filter, false);
      } catch (...) {
        TakeTime();
        throw;
      }
      TakeTime();
      BuildFilterBitmap();
      ResyncNavigator();
    });
  } catch (const std::exception& E) {
    ReraiseAsFilterError(E, KVRFunctionActivateFilter);
  }
  ApplyRowFilter(fdForward);
}

void TKVRLocalCursor::DeactivateFilter(int32_t FilterHandle) {
  try {
    FilterBracket([&] {
      SyncWithTable(false);
      TKVRFilterLayer& Layer = TopFilterLayer();
      TKVRLocalFilter& Filter = Layer.UserFilters.Validate(FilterHandle);
      if (Filter.Active()) {
        Filter.SetActive(false);
        UpdateActiveFilters();
        if (Filter.Dependencies())
          Layer.UserFilters.EvaluateFrom(Filter.Position() + 1, FFilterBitmap->BitCount(), Layer.ActiveIndex, true,
                                          false);
      }
      BuildFilterBitmap();
      ResyncNavigator();
    });
  } catch (const std::exception& E) {
    ReraiseAsFilterError(E, KVRFunctionDeactivateFilter);
  }
  ApplyRowFilter(fdForward);
}

// ---- Query filters ----

TKVRLocalFilter& TKVRLocalCursor::CreateQueryFilter(TKVREvaluatorContext& ContextToUse, TKVRExprToken* Tokens,
                                                    const TKVRQueryFilterOptions& Options) {
  auto Filter = std::make_unique<TKVRQueryFilter>(*this, ContextToUse, Options.CopyTokens);
  TKVRFilterExpr& Expr = Filter->Expr();
  Expr.SetTokens(Tokens);
  Expr.SetCostOptimization(Options.CostOptimization);
  Expr.SetNoIndexThreshhold(Options.NoIndexThreshhold);
  if (Options.TargetTableToken) Expr.SetupLinkedColumns(Options.TargetTableToken);
  Expr.Normalize(Options.CaseInsensitiveMatch, Options.NoPartialMatch);
  Filter->Optimize();
  return TopFilterLayer().QueryFilters.Add(std::move(Filter), Options.OptimizationOrder);
}

namespace {

// A tree the query still owns keeps no links into the cursor's rows.
void UnlinkQueryFilterTokens(TKVRLocalFilter& Filter) {
  if (auto* Query = dynamic_cast<TKVRExprFilter*>(&Filter))
    if (auto* Expr = dynamic_cast<TKVRQueryFilterExpr*>(&Query->Expr()); Expr && !Expr->CopyTokens())
      Expr->SetupLinkedColumns(nullptr);
}

}  // namespace

bool TKVRLocalCursor::DropQueryFilter(int32_t FilterHandle) {
  try {
    FilterBracket([&] {
      TKVRLocalFilters& List = TopFilterLayer().QueryFilters;
      TKVRLocalFilter& Filter = List.Validate(FilterHandle);
      UnlinkQueryFilterTokens(Filter);
      if (FStatic || FTableManager->UpdateCounter() == FUpdateCounter) return DropFromList(List, Filter);
      // The table changed: the filters left are brought up to date once the filter is gone, so that
      // it is not evaluated again over the changed rows only to be dropped (an UPDATE drops its
      // WHERE filter after changing every row it selected).
      List.Delete(Filter);
      UpdateActiveFilters();
      FUpdateCounter = FTableManager->UpdateCounter();
      EvaluateFilters(true);
      BuildFilterBitmap();
      ResyncNavigator();
    });
  } catch (const std::exception& E) {
    LogFailure(E, KVRFunctionDropFilter);
    throw;
  }
  return ApplyRowFilter(fdForward);
}

void TKVRLocalCursor::DiscardQueryFilter(int32_t FilterHandle, bool TreeGoes) {
  try {
    TKVRLocalFilters& List = TopFilterLayer().QueryFilters;
    TKVRLocalFilter& Filter = List.Validate(FilterHandle);
    if (!TreeGoes) UnlinkQueryFilterTokens(Filter);
    List.Delete(Filter);
    // What is left describes no combination: a kept mark must not take it for one.
    ++FFilterGeneration;
  } catch (const std::exception& E) {
    LogFailure(E, KVRFunctionDropFilter);
    throw;
  }
}

bool TKVRLocalCursor::ActivateQueryFilter(int32_t FilterHandle, bool WantProgress, bool ForceUpdate) {
  bool Continue = true;
  try {
    FilterBracket([&] {
      // A table that changed has had every active filter built again already.
      TKVRLocalFilters& List = TopFilterLayer().QueryFilters;
      TKVRLocalFilter& Filter = List.Validate(FilterHandle);
      const bool Rebuilt = SyncWithTable(false) && Filter.Active();
      Continue = ActivateInList(List, Filter, WantProgress, ForceUpdate && !Rebuilt);
      BuildFilterBitmap();
      ResyncNavigator();
    });
  } catch (const std::exception& E) {
    LogFailure(E, KVRFunctionActivateFilter);
    throw;
  }
  ApplyRowFilter(fdForward);
  return Continue;
}

bool TKVRLocalCursor::SeekQueryFilterRows(int32_t FilterHandle, std::vector<int32_t>& Rows,
                                          TKVRCursorRow* FirstRow) {
  if (FirstRow != nullptr && SeekKeptRows(FilterHandle, Rows, *FirstRow)) return true;
  bool Sought = false;
  Rows.clear();
  try {
    Bracket(0, [&] {
      SyncWithTable(false);
      TKVRLocalFilter& Filter = TopFilterLayer().QueryFilters.Validate(FilterHandle);
      // An index order of the cursor's own would ask for the rows in that order: only the physical
      // order is served.
      TKVRExprFilter* Expr = Filter.Active() || ActiveIndex() >= 0 ? nullptr : Filter.AsExprFilter();
      if (Expr == nullptr) return;
      // A row read before is copied while nothing can tell the copy from a read: no row event
      // walks the cursor from where it stands, and no live result computes columns on reading.
      const bool Copies = FirstRow != nullptr && !FiltersRowsByEvent() &&
                          (FQueryManager == nullptr || !FQueryManager->LiveResult());
      if (Copies && &Expr->TableManager() == FTableManager) FillKeptRows(*Expr, *FirstRow);
      if (!Expr->CollectEqualRows(Rows)) return;
      Sought = true;
      if (FiltersInEffect())
        Rows.erase(std::remove_if(Rows.begin(), Rows.end(), [&](int32_t Number) { return !RowInFilter(Number); }),
                   Rows.end());
      // The order the cursor itself walks them in.
      if (Rows.size() > 1) std::sort(Rows.begin(), Rows.end());
      if (Rows.empty()) return;
      const int32_t Counter = FTableManager->UpdateCounter();
      if (Copies && TakeSeekRowCopy(Rows.front(), Counter, *FirstRow)) return;
      // The first row read under the same lock as the search.
      const int32_t Direction = Rows.size() > 1 && Rows[1] == Rows[0] + 1 ? ndForward : ndNone;
      RetryMove([&](bool& FoundChanges) { FRowsetNavigator->GotoNumber(Rows.front(), Direction, FoundChanges); });
      FollowRowNavigator();
      // Read in the same bracket: a join's inner source takes its row without locking again.
      if (FirstRow != nullptr) ReadCurrentRow(*FirstRow);
      if (Copies && FirstRow->Number() == Rows.front() && FTableManager->UpdateCounter() == Counter)
        KeepSeekRowCopy(*FirstRow, Counter);
    });
  } catch (const std::exception& E) {
    LogFailure(E, KVRFunctionActivateFilter);
    throw;
  }
  if (!Rows.empty()) ApplyRowFilter(fdForward);
  return Sought;
}

void TKVRLocalCursor::FillKeptRows(TKVRExprFilter& Expr, TKVRCursorRow& Row) {
  // Searched for many of a small table's values, or for one of a table of a few rows: the rest are
  // likely to come too, and one walk over the rows answers them all, each row read once in file
  // order instead of searched for.
  const int32_t Counter = FTableManager->UpdateCounter();
  const int32_t Count = FTableManager->PhysicalRowCount();
  // The copies are made at the first row kept, below, when there are none yet.
  if (!FSeekRowCopies.empty() && static_cast<size_t>(Count) > FSeekRowCopies.size()) return;
  const int32_t Column = Expr.EqualRowsFillColumn(Counter, Count);
  if (Column < 0 || Column >= Row.Values().Count()) return;
  TKVRRowValue& Key = *Row.Values().Items(Column);
  const int32_t Type = Key.DataType();
  if (!Key.Stored() || Key.Column().Computed() || (Type != dtSmallInt && Type != dtInteger && Type != dtBigInt))
    return;
  Expr.StartEqualRowsFill(Counter, Count);
  try {
    for (int32_t Number = 1; Number <= Count; ++Number) {
      RetryMove([&](bool& FoundChanges) { FRowsetNavigator->GotoNumber(Number, ndForward, FoundChanges); });
      FollowRowNavigator();
      ReadCurrentRow(Row);
      // A deleted row is in no index.
      if (Row.Number() != Number || Row.Status() != 0) continue;
      KeepSeekRowCopy(Row, Counter);
      // Too few copies for the rows: the walk would not spare their reads.
      if (FSeekRowCopies.size() < static_cast<size_t>(Count)) {
        Expr.ForgetEqualRows();
        return;
      }
      TKVRValue& Value = *Row.Values().Items(Column);
      if (!Value.IsNull()) Expr.AddEqualRow(Value.AsLargeInt(), Number);
    }
  } catch (...) {
    // Answers for only some of the rows would be wrong answers.
    Expr.ForgetEqualRows();
    throw;
  }
  if (FTableManager->UpdateCounter() != Counter) Expr.ForgetEqualRows();
}

template <bool Look>
TKVRExprFilter* TKVRLocalCursor::KeptRowsFilter(int32_t FilterHandle, TKVRReadLockHold*& Hold,
                                                const TKVRReadLockHold::TKept*& Held, int32_t& Counter) {
  // As the search's own bracket would find: a read lock the statement kept let no writer in since
  // the table was last looked at, so the look at its files is skipped.
  Hold = TKVRReadLockHold::Current();
  if (FReset || FiltersInEffect() || ActiveIndex() >= 0 || FFilterLayers.empty() || Hold == nullptr) return nullptr;
  Held = Hold->HeldEntry(*FTableManager);
  if constexpr (!Look) {
    if (Held == nullptr) return nullptr;
  } else {
    // No lock kept (a table whose files stay as last seen defers it): the bracket's own look first.
    if (Held == nullptr && !LookBeforeKeptRows()) return nullptr;
  }
  TKVRExprFilter* Expr = nullptr;
  if (!FiltersRowsByEvent() && (FQueryManager == nullptr || !FQueryManager->LiveResult())) {
    Counter = FTableManager->UpdateCounter();
    TKVRLocalFilter* Filter = Counter == FUpdateCounter ? TopFilterLayer().QueryFilters.Find(FilterHandle) : nullptr;
    Expr = Filter != nullptr && !Filter->Active() ? Filter->AsExprFilter() : nullptr;
    // The filter's table is this cursor's.
    if (Expr != nullptr && &Expr->Cursor().TableManager() != FTableManager) Expr = nullptr;
  }
  if (Look && Expr == nullptr && Held == nullptr) ReleaseReadLock();
  return Expr;
}

bool TKVRLocalCursor::LookBeforeKeptRows() noexcept {
  try {
    CheckTableForChanges();
    return true;
  } catch (...) {
    // The search's bracket looks again and raises the failure where it logs it.
    ReleaseReadLockQuietly();
    return false;
  }
}

bool TKVRLocalCursor::SeekKeptRows(int32_t FilterHandle, std::vector<int32_t>& Rows,
                                   TKVRCursorRow& FirstRow) {
  TKVRReadLockHold* Hold = nullptr;
  const TKVRReadLockHold::TKept* Held = nullptr;
  int32_t Counter = 0;
  TKVRExprFilter* Expr = KeptRowsFilter<true>(FilterHandle, Hold, Held, Counter);
  if (Expr == nullptr) return false;
  bool Took = Expr->KeptEqualRows(Counter, Rows);
  if (Took && Rows.size() > 1) std::sort(Rows.begin(), Rows.end());
  Took = Took && (Rows.empty() || TakeSeekRowCopy(Rows.front(), Counter, FirstRow));
  if (Took) FEndsSettled = false;
  // A lock found kept: only its time is looked at, once the answer is taken. A look ends as its
  // bracket would.
  if (Held == nullptr)
    ReleaseReadLock();
  else if (Took && !Hold->KeepEntry(Held))
    FTableManager->UnlockObject(ltRead);
  if (Took && !Rows.empty()) ApplyRowFilter(fdForward);
  return Took;
}

int32_t TKVRLocalCursor::SeekKeptRow(int32_t FilterHandle, TKVRCursorRow& Row, TKVRValue* Key) {
  TKVRReadLockHold* Hold = nullptr;
  const TKVRReadLockHold::TKept* Held = nullptr;
  int32_t Counter = 0;
  // Only under a kept lock: without one the caller's search answers from the same kept rows.
  TKVRExprFilter* Expr = KeptRowsFilter<false>(FilterHandle, Hold, Held, Counter);
  const int32_t Number = Expr != nullptr ? Expr->KeptEqualRow(Counter, Key) : 0;
  if (Number == 0 || !TakeSeekRowCopy(Number, Counter, Row, true)) return 0;
  if (!Hold->KeepEntry(Held)) FTableManager->UnlockObject(ltRead);
  // Nothing moved the navigators: ends settled since the last look are still theirs, and no
  // row-filter event is there to walk (KeptRowsFilter).
  if (!FEndsSettled) ApplyRowFilter(fdForward);
  return Number;
}

TKVRValue* TKVRLocalCursor::KeptRowsOperand(int32_t FilterHandle, int32_t& Position) {
  TKVRLocalFilter* Filter = FFilterLayers.empty() ? nullptr : TopFilterLayer().QueryFilters.Find(FilterHandle);
  TKVRExprFilter* Expr = Filter != nullptr ? Filter->AsExprFilter() : nullptr;
  return Expr != nullptr ? Expr->KeptEqualRowsOperand(Position) : nullptr;
}

bool TKVRLocalCursor::TakeSeekRowCopy(int32_t Number, int32_t Counter, TKVRCursorRow& Row, bool OnlyLive) {
  if (FSeekRowCopies.empty() || Number < 1) return false;
  const size_t Place = static_cast<size_t>(Number) % FSeekRowCopies.size();
  const TSeekRowCopy& Slot = FSeekRowCopies[Place];
  TKVRMemoryStream* Buffer = Row.Values().BufferStream();
  if (Slot.Number != Number || Slot.Counter != Counter || Buffer == nullptr || Buffer->Size() != FSeekRowSize ||
      (OnlyLive && Slot.Status != 0))
    return false;
  Row.SetNumber(Slot.Number);
  Row.SetStatus(Slot.Status);
  Row.SetVersion(Slot.Version);
  Row.SetUpdateCounter(Slot.UpdateCounter);
  Row.SetInternalCounter(Slot.InternalCounter);
  // As the row values' own assignment: the values reset, then the bytes after the row header.
  Row.Values().Reset();
  const size_t Data = static_cast<size_t>(FSeekRowSize - RowHeaderSize);
  std::memcpy(Buffer->Memory() + RowHeaderSize, FSeekRowBytes.get() + Place * Data, Data);
  return true;
}

void TKVRLocalCursor::KeepSeekRowCopy(TKVRCursorRow& Row, int32_t Counter) {
  // The copies take at most about this many bytes and are this many at most: a small inner table
  // is kept whole, a large one as far as its rows are met again.
  constexpr size_t MaxSeekRowCopyBytes = size_t{256} << 10;
  constexpr size_t MaxSeekRowCopies = 1024;
  TKVRMemoryStream* Buffer = Row.Values().BufferStream();
  if (Buffer == nullptr || Buffer->Size() <= RowHeaderSize || Row.Number() < 1) return;
  if (FSeekRowCopies.empty()) {
    const size_t Data = static_cast<size_t>(Buffer->Size() - RowHeaderSize);
    // A slot for each row the table holds now, within those limits.
    const size_t Rows = static_cast<size_t>(std::max(FTableManager->PhysicalRowCount(), 16));
    const size_t Count = std::min({Rows, MaxSeekRowCopies, MaxSeekRowCopyBytes / Data});
    if (Count < 16) return;
    FSeekRowSize = Buffer->Size();
    FSeekRowCopies.resize(Count);
    // Unset: a slot's bytes are read only once its header says they were copied in.
    FSeekRowBytes = std::make_unique_for_overwrite<uint8_t[]>(Count * Data);
  }
  if (Buffer->Size() != FSeekRowSize) return;
  const size_t Place = static_cast<size_t>(Row.Number()) % FSeekRowCopies.size();
  TSeekRowCopy& Slot = FSeekRowCopies[Place];
  Slot.Counter = Counter;
  Slot.Number = Row.Number();
  Slot.Status = Row.Status();
  Slot.Version = Row.Version();
  Slot.UpdateCounter = Row.UpdateCounter();
  Slot.InternalCounter = Row.InternalCounter();
  const size_t Data = static_cast<size_t>(FSeekRowSize - RowHeaderSize);
  std::memcpy(FSeekRowBytes.get() + Place * Data, Buffer->Memory() + RowHeaderSize, Data);
}

// ---- Row checks and upkeep ----

bool TKVRLocalCursor::RowPassesFilters(TKVRRowValues& NewRowValues) {
  if (!FiltersInEffect()) return true;
  for (const auto& Layer : FFilterLayers)
    if (!Layer->QueryFilters.CheckRow(NewRowValues)) return false;
  for (const auto& Layer : FFilterLayers)
    if (!Layer->UserFilters.CheckRow(NewRowValues)) return false;
  return true;
}

void TKVRLocalCursor::UpdateFiltersForRow(int32_t ExistingRowNumber, int32_t Status, TKVRRowValues& ExistingRowValues) {
  if (FStatic) return;
  SetFilterBitCount();
  if (FiltersInEffect()) {
    for (const auto& Layer : FFilterLayers) {
      if (Status == rsDeleted) {
        Layer->QueryFilters.DeleteRow(ExistingRowNumber);
        Layer->UserFilters.DeleteRow(ExistingRowNumber);
      } else {
        Layer->QueryFilters.ValidateRow(ExistingRowNumber, ExistingRowValues);
        Layer->UserFilters.ValidateRow(ExistingRowNumber, ExistingRowValues);
      }
    }
  }
  BuildFilterBitmap();
}

void TKVRLocalCursor::FollowOwnRowChange(int32_t ExistingRowNumber, int32_t Status, TKVRRowValues& ExistingRowValues) {
  if (FStatic) return;
  FUpdateCounter = FTableManager->UpdateCounter();
  UpdateFiltersForRow(ExistingRowNumber, Status, ExistingRowValues);
}

void TKVRLocalCursor::SetStatic(bool Value) {
  ++FFilterGeneration;
  FStatic = Value;
  if (!Value || FActiveFilters) return;
  SetFilterBitCount();
  FFilterRowCount = FFilterBitmap->BitCount();
  FFilterBitmap->SetBits();
}

// ---- Ranges ----

bool TKVRLocalCursor::CheckRangeFilter(TKVRRangeFilter& Filter, TKVRRowValues& RowValues, int32_t IndexNumber) {
  (void)Filter;
  (void)RowValues;
  (void)IndexNumber;
  return false;
}

void TKVRLocalCursor::BuildSequenceRangeBitmap(TKVRSparseBitmap& Bitmap, int32_t IndexNumber,
                                               int32_t StartSequenceNumber, int32_t EndSequenceNumber,
                                               TKVRKeyValues& StartKeyValues, TKVRKeyValues& EndKeyValues) {
  BuildSequenceRange(*IndexNavigator(CheckIndexNumber(IndexNumber)), Bitmap, StartSequenceNumber, EndSequenceNumber,
                     StartKeyValues, EndKeyValues);
}

}  // namespace kvr
