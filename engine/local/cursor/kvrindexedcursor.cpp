#include "engine/local/cursor/kvrindexedcursor.h"

#include <algorithm>
#include <utility>

#include "engine/local/cursor/kvrcursornav.h"
#include "engine/local/cursor/kvrfilterlist.h"
#include "engine/local/cursor/kvrfilternav.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrvirtualtablemgr.h"

namespace kvr {

TKVRIndexedLocalCursor::TKVRIndexedLocalCursor(TKVRVirtualTableManager& TableManagerToUse,
                                               std::u16string_view CursorName, bool OpenReadOnly, bool OpenExclusive)
    : TKVRLocalCursor(TableManagerToUse, CursorName, OpenReadOnly, OpenExclusive) {
  // The index navigator is always on the current row: there is no bookmark to catch up with.
  MarkSynchronized();
}

TKVRIndexedLocalCursor::~TKVRIndexedLocalCursor() = default;

// ---- Active index ----

void TKVRIndexedLocalCursor::SetActiveIndex(int32_t Value) {
  // A number that names no index never becomes the active one: no move may run on it.
  if (Value != FActiveIndex && Value >= 0 && Value < Indexes().Count())
    Logged(KVRFunctionSetActiveIndex, [&] { ChangeActiveIndex(Value); });
  ApplyRowFilter(0);
}

void TKVRIndexedLocalCursor::ChangeActiveIndex(int32_t Value) {
  CheckOpen();
  // The ends are told by another navigator from now on.
  ForgetEndsSettled();
  TKVRCursor::SetActiveIndex(Value);
  FActiveIndex = Value;
  FResyncKey.reset();
  TKVRFilterLayer& Layer = TopFilterLayer();
  Layer.ActiveIndex = Value;
  // Their keys belonged to the old index; each binds to the index it is next prepared for.
  Layer.RangeFilter->Unprepare();
  Layer.UnprepareDerivedRanges();
  // Rebuilds the filter bitmap (a sequence range now counts on the new index) and puts the new
  // index's navigator on the current row.
  DeactivateFilter(Layer.RangeFilter->Handle());
}

// ---- Ranges ----

bool TKVRIndexedLocalCursor::RangeInEffect() {
  return FilterLayerCount() > 0 && TopFilterLayer().BoundRangeActive();
}

TKVRKeyValues* TKVRIndexedLocalCursor::RangeStartValues() {
  TKVRRangeFilter* Bound = FilterLayerCount() > 0 ? TopFilterLayer().MadeBoundRangeFilter() : nullptr;
  return Bound != nullptr ? Bound->StartKeyValues() : nullptr;
}

TKVRKeyValues* TKVRIndexedLocalCursor::RangeEndValues() {
  TKVRRangeFilter* Bound = FilterLayerCount() > 0 ? TopFilterLayer().MadeBoundRangeFilter() : nullptr;
  return Bound != nullptr ? Bound->EndKeyValues() : nullptr;
}

void TKVRIndexedLocalCursor::SetRange(TKVRKeyValues& StartValues, TKVRKeyValues& EndValues) {
  if (FActiveIndex >= 0) {
    Logged(KVRFunctionSetRange, [&] {
      CheckOpen();
      TKVRRangeFilter& Range = *TopFilterLayer().RangeFilter;
      Range.Prepare(FActiveIndex);
      Range.StartKeyValues()->Assign(StartValues);
      Range.StartKeyValues()->SetRowID(0);
      Range.EndKeyValues()->Assign(EndValues);
      Range.EndKeyValues()->SetRowID(0);
      ActivateFilter(Range.Handle());
    });
  }
  ApplyRowFilter(0);
}

void TKVRIndexedLocalCursor::CancelRange() {
  Logged(KVRFunctionCancelRange, [&] {
    CheckOpen();
    DeactivateFilter(TopFilterLayer().RangeFilter->Handle());
  });
  ApplyRowFilter(0);
}

void TKVRIndexedLocalCursor::SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) {
  if (FActiveIndex >= 0) {
    Bracket(KVRFunctionSetSequenceRange, [&] {
      SyncWithTable(false);
      TKVRFilterLayer& Layer = TopFilterLayer();
      Layer.SeqRange = true;
      Layer.SeqRangeFilter().Prepare(Layer.ActiveIndex);
      // Positions start at 1: counting from below it would shift the whole range.
      Layer.SeqRangeFilter().SetStartSequenceNumber(std::max(StartSeqNumber, 1));
      Layer.SeqRangeFilter().SetEndSequenceNumber(EndSeqNumber);
      SetActiveFilters(true);
      SetFilterBitCount();
      BuildFilterBitmap();
      ResyncNavigator();
    });
  }
  ApplyRowFilter(0);
}

void TKVRIndexedLocalCursor::CancelSequenceRange() {
  if (FilterLayerCount() > 0 && TopFilterLayer().SeqRange) {
    Bracket(KVRFunctionCancelSequenceRange, [&] {
      TopFilterLayer().SeqRange = false;
      SyncWithTable(false);
      UpdateActiveFilters();
      BuildFilterBitmap();
      ResyncNavigator();
    });
  }
  ApplyRowFilter(0);
}

bool TKVRIndexedLocalCursor::CheckRangeFilter(TKVRRangeFilter& Filter, TKVRRowValues& RowValues,
                                              int32_t IndexNumber) {
  if (!Filter.Active() || !Filter.Prepared()) return true;
  BuildIndexKey(RowValues, IndexNumber);
  TKVRIndexKeyValues& Key = GetKeyValues(IndexNumber);
  return Filter.StartKeyValues()->Compare(Key, 0, false) <= 0 && Filter.EndKeyValues()->Compare(Key, 0, false) >= 0;
}

// ---- Position ----

bool TKVRIndexedLocalCursor::QueryBoF() {
  TKVRIndexNavigator* Navigator = ActiveNavigator();
  if (Navigator == nullptr) return TKVRLocalCursor::QueryBoF();
  return Navigator->RowNumber() < 1 || Navigator->BoF();
}

bool TKVRIndexedLocalCursor::QueryEoF() {
  TKVRIndexNavigator* Navigator = ActiveNavigator();
  if (Navigator == nullptr) return TKVRLocalCursor::QueryEoF();
  return Navigator->RowNumber() < 1 || Navigator->EoF();
}

void TKVRIndexedLocalCursor::QueryBoFEoF(bool& BoFValue, bool& EoFValue) {
  TKVRIndexNavigator* Navigator = ActiveNavigator();
  if (Navigator == nullptr) return TKVRLocalCursor::QueryBoFEoF(BoFValue, EoFValue);
  const bool NoRow = Navigator->RowNumber() < 1;
  BoFValue = NoRow || Navigator->BoF();
  EoFValue = NoRow || Navigator->EoF();
  NoteEndsSettled();
}

int32_t TKVRIndexedLocalCursor::RowNumber() {
  TKVRIndexNavigator* Navigator = ActiveNavigator();
  return Navigator == nullptr ? TKVRLocalCursor::RowNumber() : Navigator->RowNumber();
}

int32_t TKVRIndexedLocalCursor::GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) {
  TKVRIndexNavigator* Navigator = ActiveNavigator();
  if (Navigator == nullptr) return TKVRLocalCursor::GetReadAhead(StartingRowNumber, Direction, MaxReadAhead);
  return Navigator->GetReadAhead(StartingRowNumber, Direction, MaxReadAhead);
}

// ---- Moves ----

void TKVRIndexedLocalCursor::GotoNavigatorRow(TKVRIndexNavigator& Navigator, int32_t Direction, bool& FoundChanges) {
  const int32_t Number = Navigator.RowNumber();
  if (Number < 1) {
    FoundChanges = false;
    RowsetNavigator().ClearRow();
    return;
  }
  GotoRowNumber(Number, Direction, FoundChanges);
}

bool TKVRIndexedLocalCursor::AtFirstMark(TKVRIndexNavigator& Navigator) {
  const TFirstMark& Mark = FFirstMark;
  // Only First and a Prior past the first row set BoF, and both stop on the first row the range and
  // filters let through: on the marked row with BoF set, nothing changed, the navigator is there.
  return Mark.Navigator == &Navigator && Mark.UpdateCounter == TableManager().UpdateCounter() &&
         Mark.FilterGeneration == FilterGeneration() && !Navigator.GetRestrictedKeyInEffect() &&
         Navigator.BoF() && !Navigator.EoF() && Mark.Row >= 1 && Navigator.RowNumber() == Mark.Row;
}

void TKVRIndexedLocalCursor::SetFirstMark(TKVRIndexNavigator& Navigator) {
  FFirstMark = TFirstMark();
  if (Navigator.GetRestrictedKeyInEffect() || !Navigator.BoF() || Navigator.EoF() || Navigator.RowNumber() < 1) return;
  FFirstMark.Navigator = &Navigator;
  FFirstMark.Row = Navigator.RowNumber();
  FFirstMark.UpdateCounter = TableManager().UpdateCounter();
  FFirstMark.FilterGeneration = FilterGeneration();
}

bool TKVRIndexedLocalCursor::FirstFromFilter(TKVRIndexNavigator& Navigator, bool& FoundChanges) {
  FoundChanges = false;
  if (!ActiveFilters() || Static() || FilterRowCount() != 1 || FilterLayerCount() != 1 ||
      Navigator.GetRestrictedKeyInEffect())
    return false;
  TKVRFilterLayer& Layer = TopFilterLayer();
  if (Layer.SeqRange) return false;
  const int32_t Counter = TableManager().UpdateCounter();
  // The bitmap's only row passes the range and the filters: every walk of the index from its start
  // (or from the range's or span's start) stops on the first entry that does, which is that row's.
  for (TKVRLocalFilters* List : {&Layer.QueryFilters, &Layer.UserFilters}) {
    for (int32_t I = 0; I < List->Count(); ++I) {
      TKVRLocalFilter& Filter = List->Filters(I);
      TKVRFilterIndexNavigator* Found = Filter.Active() ? Filter.MadeIndexNavigator(FActiveIndex) : nullptr;
      if (Found == nullptr) continue;
      const int32_t Row = Found->RowNumber();
      if (!FilterBitmap().BitSet(Row) || !Found->StandsOnRow(Row, Counter)) continue;
      // The row's entry lies in the one-key bound made for it and its bit is set: a validation
      // would accept it where it stands.
      if (Layer.OneRowBound && Layer.ActiveIndex == FActiveIndex && RangeInEffect())
        return Navigator.TakeValidEntryOf(*Found, true, false);
      return Navigator.TakeEntryOf(*Found, ndForward, true, false, FoundChanges);
    }
  }
  return false;
}

bool TKVRIndexedLocalCursor::AtOnlyFilterRow(TKVRIndexNavigator& Navigator) {
  if (!ActiveFilters() || Static() || FilterRowCount() != 1 || FilterLayerCount() != 1 ||
      TopFilterLayer().SeqRange || !AtFirstMark(Navigator))
    return false;
  return FilterBitmap().BitSet(FFirstMark.Row);
}

void TKVRIndexedLocalCursor::First() {
  TKVRIndexNavigator* Navigator = ActiveNavigator();
  if (Navigator == nullptr) return TKVRLocalCursor::First();
  Bracket(KVRFunctionFirstRow, [&] {
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) {
      // A First again (as after a query's own First) only reads the row again, and not even that
      // while the rowset still holds it as read: the table's counter is the one it was read at.
      if (!AtFirstMark(*Navigator)) {
        FFirstMark = TFirstMark();
        // A query's point lookup found its row through an index walk that still stands on it.
        if (!FirstFromFilter(*Navigator, FoundChanges) && !FoundChanges) Navigator->First(FoundChanges);
        if (FoundChanges) return;
      } else if (RowsetNavigator().RowNumber() == FFirstMark.Row && !RowsetNavigator().RowValues().Modified()) {
        FoundChanges = false;
        return;
      }
      GotoNavigatorRow(*Navigator, ndForward, FoundChanges);
      if (!FoundChanges) SetFirstMark(*Navigator);
    });
  });
  ApplyRowFilter(fdForward);
}

void TKVRIndexedLocalCursor::Last() {
  TKVRIndexNavigator* Navigator = ActiveNavigator();
  if (Navigator == nullptr) return TKVRLocalCursor::Last();
  Bracket(KVRFunctionLastRow, [&] {
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) {
      Navigator->Last(FoundChanges);
      if (!FoundChanges) GotoNavigatorRow(*Navigator, ndBackward, FoundChanges);
    });
  });
  ApplyRowFilter(fdBackward);
}

void TKVRIndexedLocalCursor::MoveNext() {
  TKVRIndexNavigator* Navigator = ActiveNavigator();
  if (Navigator == nullptr) return TKVRLocalCursor::MoveNext();
  StepNext(*Navigator);
}

bool TKVRIndexedLocalCursor::StepNext(TKVRIndexNavigator& Navigator) {
  bool Landed = false;
  Bracket(KVRFunctionNextRow, [&] {
    if (SyncWithTable(false)) ResyncNavigator();
    // Once the navigator has moved only the read of its row is repeated.
    bool Moved = false;
    int32_t Number = 0;
    RetryMove([&](bool& FoundChanges) {
      if (!Moved) {
        if (Navigator.RowNumber() < 1)
          Navigator.First(FoundChanges);
        else if (AtOnlyFilterRow(Navigator))
          // A point lookup's Next after its one row: the walk would come back to it at EoF.
          Navigator.EndAfterEntry();
        else
          Navigator.NextLanding(FoundChanges, Number);
        if (FoundChanges) return;
        Moved = true;
      }
      // The row the step landed on is the navigator's: its number is not read from the page again.
      if (const int32_t Row = std::exchange(Number, 0); Row > 0) {
        GotoRowNumber(Row, ndForward, FoundChanges);
        Landed = !FoundChanges;
      } else {
        Landed = false;
        GotoNavigatorRow(Navigator, ndForward, FoundChanges);
      }
    });
    ReadAlong();
  });
  return Landed;
}

void TKVRIndexedLocalCursor::MovePrior() {
  TKVRIndexNavigator* Navigator = ActiveNavigator();
  if (Navigator == nullptr) return TKVRLocalCursor::MovePrior();
  Bracket(KVRFunctionPriorRow, [&] {
    if (SyncWithTable(false)) ResyncNavigator();
    bool Moved = false;
    RetryMove([&](bool& FoundChanges) {
      if (!Moved) {
        Navigator->Prior(FoundChanges);
        if (FoundChanges) return;
        Moved = true;
      }
      GotoNavigatorRow(*Navigator, ndBackward, FoundChanges);
    });
  });
}

void TKVRIndexedLocalCursor::Next() {
  if (TKVRIndexNavigator* Navigator = ActiveNavigator()) return NextOnIndex(*Navigator);
  TKVRLocalCursor::MoveNext();
  ApplyRowFilterAfterRowMove(fdForward);
}

void TKVRIndexedLocalCursor::NextOnIndex(TKVRIndexNavigator& Navigator) {
  if (StepNext(Navigator) && !OnFilterRow()) {
    // On a row the step landed on, neither end is set: what QueryBoFEoF would answer, and without a
    // row-filter event ApplyRowFilter would set only that.
    SettleEnds(false, false);
    NoteEndsSettled();
    return;
  }
  ApplyRowFilter(fdForward);
}

void TKVRIndexedLocalCursor::Prior() {
  MovePrior();
  ApplyRowFilter(fdBackward);
}

void TKVRIndexedLocalCursor::PositionOnRow(TKVRIndexNavigator& Navigator, bool Reread) {
  TKVRRowsetNavigator& Rows = RowsetNavigator();
  RetryMove([&](bool& FoundChanges) {
    const int32_t Current = Rows.RowNumber();
    if (Current >= 1) {
      BuildIndexKey(Rows.RowValues(), FActiveIndex);
      TKVRKeyValues* Key = &GetKeyValues(FActiveIndex);
      if (Reread) {
        // The row as stored now, so that a change of its key by anyone is followed; a row deleted
        // meanwhile is looked for by the key it had.
        if (!FResyncKey)
          FResyncKey = std::make_unique<TKVRContainedIndexKeyValues>(
              CharacterSet(), TableManager().GetIndexManager()->IndexTable().IndexKeyDef(FActiveIndex));
        FResyncKey->Assign(*Key);
        Rows.GotoNumber(Current, ndNone, FoundChanges);
        if (FoundChanges) return;
        if (Rows.RowNumber() == Current && Rows.Row().Status() != rsDeleted)
          BuildIndexKey(Rows.RowValues(), FActiveIndex);
        else
          Key = FResyncKey.get();
      }
      Navigator.GotoKey(*Key, FoundChanges);
      if (FoundChanges) return;
    }
    GotoNavigatorRow(Navigator, ndNone, FoundChanges);
  });
}

void TKVRIndexedLocalCursor::ResyncNavigator() {
  TKVRIndexNavigator* Navigator = ActiveNavigator();
  if (Navigator == nullptr) return TKVRLocalCursor::ResyncNavigator();
  PositionOnRow(*Navigator, true);
}

void TKVRIndexedLocalCursor::FollowRowNavigator() {
  if (TKVRIndexNavigator* Navigator = ActiveNavigator()) PositionOnRow(*Navigator, false);
}

// ---- Positioning ----

bool TKVRIndexedLocalCursor::SetToBookmark(TKVRKeyValues& BookmarkValues) {
  TKVRIndexNavigator* Navigator = ActiveNavigator();
  if (Navigator == nullptr) return TKVRLocalCursor::SetToBookmark(BookmarkValues);
  int32_t Compared = 1;
  Bracket(KVRFunctionSetToBookmark, [&] {
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) {
      Compared = Navigator->GotoKey(BookmarkValues, FoundChanges);
      if (!FoundChanges) GotoNavigatorRow(*Navigator, ndNone, FoundChanges);
    });
  });
  // Key comparisons leave the row identifier out: where it is part of the bookmark, another row with
  // the same key values is not the row the bookmark names.
  bool Found = Compared == 0 && RowNumber() > 0;
  if (Found && BookmarkRowID())
    Found = RowsetNavigator().RowValues().Items(0)->AsInteger() == BookmarkValues.RowID();
  ApplyRowFilter(0);
  return Found;
}

void TKVRIndexedLocalCursor::SetToSequenceNumber(int32_t Value) {
  TKVRIndexNavigator* Navigator = ActiveNavigator();
  if (Navigator == nullptr) return TKVRLocalCursor::SetToSequenceNumber(Value);
  Bracket(KVRFunctionSetToSequence, [&] {
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) {
      Navigator->GotoSequenceNumber(Value, FoundChanges);
      if (!FoundChanges) GotoNavigatorRow(*Navigator, ndNone, FoundChanges);
    });
  });
  ApplyRowFilter(0);
}

void TKVRIndexedLocalCursor::SetToRowValues(TKVRRowValues& Values) {
  TKVRIndexNavigator* Navigator = ActiveNavigator();
  if (Navigator == nullptr) return TKVRLocalCursor::SetToRowValues(Values);
  Bracket(KVRFunctionSetToRowValues, [&] {
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) {
      // Built on every attempt: re-evaluating the filters after a change may use the key buffer.
      BuildIndexKey(Values, FActiveIndex);
      Navigator->GotoKey(GetKeyValues(FActiveIndex), FoundChanges);
      if (!FoundChanges) GotoNavigatorRow(*Navigator, ndNone, FoundChanges);
    });
  });
  ApplyRowFilter(0);
}

bool TKVRIndexedLocalCursor::Find(TKVRKeyValues& Values, bool NearestMatch, bool CaseInsensitive) {
  TKVRIndexNavigator* Navigator = ActiveNavigator();
  if (Navigator == nullptr) return TKVRLocalCursor::Find(Values, NearestMatch, CaseInsensitive);
  auto* Restricting = dynamic_cast<TKVRCursorIndexNavigator*>(Navigator);
  const int32_t PartialLength = NearestMatch ? GetPartialKeyLength(Values) : 0;
  bool Result = false;
  Bracket(KVRFunctionFindKey, [&] {
    SyncWithTable(false);
    RetryMove([&](bool& FoundChanges) {
      int32_t Compared;
      if (NearestMatch || Restricting == nullptr) {
        Compared = Navigator->Search(Values, PartialLength, CaseInsensitive, FoundChanges);
      } else {
        // Keys equal to Values only: while the search looks past keys whose rows the filters hide,
        // it never settles on a different key.
        Restricting->SetRestrictedKey(FActiveIndex, Values, 0, CaseInsensitive);
        try {
          Compared = Navigator->Search(Values, PartialLength, CaseInsensitive, FoundChanges);
        } catch (...) {
          Restricting->ClearRestrictedKey();
          throw;
        }
        Restricting->ClearRestrictedKey();
      }
      if (FoundChanges) return;
      Result = Compared == 0 && Navigator->RowNumber() > 0;
      GotoNavigatorRow(*Navigator, ndNone, FoundChanges);
    });
  });
  if (!ApplyRowFilter(0)) {
    // The row-filter event moved the cursor: whether the row it stands on now matches.
    Result = false;
    if (RowsetNavigator().RowNumber() > 0 && !(BoF() && EoF())) {
      BuildIndexKey(RowsetNavigator().RowValues(), FActiveIndex);
      Result = GetKeyValues(FActiveIndex).Compare(Values, PartialLength, CaseInsensitive) == 0;
    }
  }
  return Result;
}

}  // namespace kvr
