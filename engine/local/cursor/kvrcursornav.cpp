/*
 * Walks a local cursor's rows, in storage order or by an index, so that they stop only on rows the
 * cursor's filters admit. With filters in effect, the storage-order walk jumps from one set bit of
 * the filter bitmap to the next and fetches just those rows; without filters it leaves the work to
 * its base class. The index walk lets its base class move through the keys and supplies the
 * answers it asks for: whether a row counts, where a range begins and ends, and when to stop.
 * Reads report through FoundChanges that the data changed underneath them; the step is then void
 * and has to be started again, as the building of a bitmap from sequence numbers does here.
 */
#include "engine/local/cursor/kvrcursornav.h"

#include <algorithm>

#include "engine/base/kvrbitmap.h"
#include "engine/local/cursor/kvrfilterlist.h"
#include "engine/local/cursor/kvrlocalcursor.h"
#include "engine/storage/kvrindexkey.h"

namespace kvr {

// Collects the rows at sequence positions Start to End, both included, and the keys around them.
// Any change noticed on the way restarts the whole pass, so the bitmap and the keys come from one
// undisturbed walk.
void BuildSequenceRange(TKVRIndexNavigator& Navigator, TKVRSparseBitmap& Bitmap, int32_t StartSequenceNumber,
                        int32_t EndSequenceNumber, TKVRKeyValues& StartKeyValues, TKVRKeyValues& EndKeyValues) {
  bool FoundChanges = true;
  while (FoundChanges) {
    FoundChanges = false;
    Bitmap.ClearBits();
    Navigator.GotoSequenceNumber(StartSequenceNumber, FoundChanges);
    if (FoundChanges || Navigator.EoF()) {
      StartKeyValues.Clear();
      EndKeyValues.Clear();
      // Serves two cases through the loop condition: after a change the pass starts over, while a
      // start position beyond the last key ends it with an empty bitmap and cleared keys.
      continue;
    }
    StartKeyValues.Assign(Navigator.Key());
    // Positions 3 to 5 set three bits and call Next three times, so the end key is read where the
    // walk stands after leaving position 5, not on it.
    for (int32_t N = StartSequenceNumber; !FoundChanges && !Navigator.EoF() && N <= EndSequenceNumber; ++N) {
      Bitmap.SetBit(Navigator.RowNumber());
      Navigator.Next(FoundChanges);
    }
    EndKeyValues.Assign(Navigator.Key());
  }
}

// ---- TKVRCursorRowsetNavigator ----

TKVRCursorRowsetNavigator::TKVRCursorRowsetNavigator(TKVRLocalCursor& OwnerCursor, TKVRRowsetManager& Owner)
    : TKVRRowsetNavigator(Owner), FCursor(OwnerCursor) {}

int32_t TKVRCursorRowsetNavigator::RowCount() { return FCursor.RowCount(); }

bool TKVRCursorRowsetNavigator::IsValidRow(int32_t RowNumber, int32_t Direction, bool& Stop) {
  (void)Direction;
  Stop = false;
  // The storage's navigator accepts every slot; a cursor stops on live rows only.
  if (RowNumber == Row().Number() && Row().Status() != rsLive) return false;
  return FCursor.RowInFilter(RowNumber);
}

// The start is shifted by one against the direction so that the row itself is counted: forward
// from row 10 the count begins after 9. With no direction a single row is read.
int32_t TKVRCursorRowsetNavigator::GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) {
  if (!FCursor.FiltersInEffect()) return FCursor.GetReadAhead(StartingRowNumber, Direction, MaxReadAhead);
  const TKVRSparseBitmap& Bitmap = FCursor.FilterBitmap();
  if (Direction == ndForward) return Bitmap.NextBitsSet(StartingRowNumber - 1, MaxReadAhead);
  if (Direction == ndBackward) return Bitmap.PriorBitsSet(StartingRowNumber + 1, MaxReadAhead);
  return 1;
}

// A set bit above BitCount does not count, so a bitmap whose first set bit lies there is empty
// too.
bool TKVRCursorRowsetNavigator::FilterEmpty() {
  const TKVRSparseBitmap& Bitmap = FCursor.FilterBitmap();
  if (Bitmap.BitCount() < 1) return true;
  int32_t Number = 0;
  return !Bitmap.NextBitSet(Number) || Number > Bitmap.BitCount();
}

// No row is current and both ends are reported at once. The constant false lets a step return this
// call directly as its own failure.
bool TKVRCursorRowsetNavigator::EmptyFilter() {
  ClearRow();
  SetBoF(true);
  SetEoF(true);
  return false;
}

// Inline in the steps of the walks: most of their rows are the window's copies.
[[gnu::always_inline]] inline bool TKVRCursorRowsetNavigator::TakeFiltered(int32_t Number, int32_t Direction, bool& FoundChanges) {
  TKVRRowsetManager& Manager = RowsetManager();
  // Counting the filter's run ahead costs more than the cache lookup that tells it is not needed.
  if (Manager.LookupBuffer(Number) != nullptr) return TakeSlot(Number, Direction, 1, FoundChanges);
  // A read-only walk reads through the window beside the cache, as an index walk does. A walk
  // inside a transaction reads ahead into the cache, where the change of the row it reaches finds
  // the row's buffer.
  const bool Window = !Manager.Table().TransactionLocked();
  // The window's copy is tried first because it needs no read; only a miss pays for counting the
  // filter's run ahead in ReadFiltered.
  return (Window && CopyWindowRow(Number)) || ReadFiltered(Number, Direction, Window, FoundChanges);
}

// Tries a window read first when one is allowed, then falls back to the cache.
bool TKVRCursorRowsetNavigator::ReadFiltered(int32_t Number, int32_t Direction, bool Window, bool& FoundChanges) {
  TKVRRowsetManager& Manager = RowsetManager();
  const int32_t ReadAhead =
      GetReadAhead(Number, Direction, Window ? Manager.MaxWindowBufferCount() : Manager.MaxReadAheadBufferCount());
  if (Window && Manager.ReadWindow(Number, ReadAhead, Direction, Row(), FoundChanges)) {
    RowValues().Reset();
    return true;
  }
  // A change seen by the window read must reach the caller; going on to the cache would hide it
  // behind a row that was read successfully.
  if (FoundChanges) return false;
  // The count may have been taken against the window's limit, so it is cut to the cache's limit
  // here.
  return TakeSlot(Number, Direction, std::min(ReadAhead, Manager.MaxReadAheadBufferCount()), FoundChanges);
}

// Makes a cached row the current one. When changes are found it leaves before SetRow, so the
// previous row stays current; otherwise the hold covers the slot while SetRow takes it over.
bool TKVRCursorRowsetNavigator::TakeSlot(int32_t Number, int32_t Direction, int32_t ReadAhead, bool& FoundChanges) {
  TKVRRowsetManager& Manager = RowsetManager();
  TKVRRowsetRow* Slot = Manager.GetRow(Number, true, Direction, ReadAhead, FoundChanges);
  if (FoundChanges) return false;
  TKVRRowSlotHold Hold(Manager, Slot);
  SetRow(Slot);
  return true;
}

int32_t TKVRCursorRowsetNavigator::ReadAheadFor(int32_t Number, int32_t Direction) {
  TKVRRowsetManager& Manager = RowsetManager();
  // Counting the filter's run ahead costs more than the cache lookup that tells it is not needed.
  if (Manager.LookupBuffer(Number)) return 1;
  return GetReadAhead(Number, Direction, Manager.MaxReadAheadBufferCount());
}

// BoF is set although a row is current: it marks the first row here, whereas Prior sets it after
// failing to find an earlier one. When the read finds changes, the flags stay untouched.
bool TKVRCursorRowsetNavigator::First(bool& FoundChanges) {
  if (!FCursor.FiltersInEffect()) return TKVRRowsetNavigator::First(FoundChanges);
  FoundChanges = false;
  if (FilterEmpty()) return EmptyFilter();
  int32_t Number = 0;
  FCursor.FilterBitmap().NextBitSet(Number);
  // The bitmap can reach beyond the table's last row, so a first set bit up there also means there
  // is nothing to show.
  if (Number > RowsetManager().LastNumber()) return EmptyFilter();
  if (!TakeFiltered(Number, ndForward, FoundChanges)) return false;
  SetBoF(true);
  SetEoF(false);
  return true;
}

bool TKVRCursorRowsetNavigator::Next(bool& FoundChanges) {
  if (!FCursor.FiltersInEffect()) return TKVRRowsetNavigator::Next(FoundChanges);
  return NextFiltered(FoundChanges);
}

// The search starts from the current row's number, whether or not that row passes the filters:
// with bits 3 and 7 set, a walk standing on row 4 goes to 7.
bool TKVRCursorRowsetNavigator::NextFiltered(bool& FoundChanges) {
  FoundChanges = false;
  const TKVRSparseBitmap& Bitmap = FCursor.FilterBitmap();
  if (Bitmap.BitCount() < 1) return EmptyFilter();
  int32_t Number = Row().Number();
  if (Bitmap.NextBitSet(Number) && Number <= Bitmap.BitCount() && Number <= RowsetManager().LastNumber()) {
    if (!TakeFiltered(Number, ndForward, FoundChanges)) return false;
    SetBoF(false);
    SetEoF(false);
    return true;
  }
  // No further row was found. An empty filter sets both ends and clears the row, while a plain end
  // of the walk keeps the last row current and sets EoF only.
  if (FilterEmpty()) return EmptyFilter();
  SetBoF(false);
  SetEoF(true);
  return false;
}

bool TKVRCursorRowsetNavigator::Prior(bool& FoundChanges) {
  if (!FCursor.FiltersInEffect()) return TKVRRowsetNavigator::Prior(FoundChanges);
  FoundChanges = false;
  const TKVRSparseBitmap& Bitmap = FCursor.FilterBitmap();
  if (Bitmap.BitCount() < 1) return EmptyFilter();
  // From beyond the bitmap the walk starts at its end.
  int32_t Number = std::min(Row().Number(), Bitmap.BitCount() + 1);
  // With BitCount 8 and the current row at 20, the search begins at 9, which makes row 8 the first
  // candidate.
  if (Bitmap.PriorBitSet(Number) && Number >= 1 && Number <= RowsetManager().LastNumber()) {
    if (!TakeFiltered(Number, ndBackward, FoundChanges)) return false;
    SetBoF(false);
    SetEoF(false);
    return true;
  }
  if (FilterEmpty()) return EmptyFilter();
  SetBoF(true);
  SetEoF(false);
  return false;
}

bool TKVRCursorRowsetNavigator::Last(bool& FoundChanges) {
  if (!FCursor.FiltersInEffect()) return TKVRRowsetNavigator::Last(FoundChanges);
  FoundChanges = false;
  if (FilterEmpty()) return EmptyFilter();
  const TKVRSparseBitmap& Bitmap = FCursor.FilterBitmap();
  // Bits above BitCount belong to no row the filters judged.
  int32_t Number = std::min(Bitmap.BitCount(), RowsetManager().LastNumber()) + 1;
  // The search looks below Number, hence the 1 added above: with BitCount 8 and last row 6 it
  // starts at 7 and can still land on row 6.
  if (!Bitmap.PriorBitSet(Number) || Number < 1) return EmptyFilter();
  if (!TakeFiltered(Number, ndBackward, FoundChanges)) return false;
  SetBoF(false);
  SetEoF(true);
  return true;
}

// Compares the filtered rows one after another in storage order, answering 0 on the first match
// and 1 otherwise. As 1 is also the answer when changes interrupt the scan, callers must look at
// FoundChanges before taking it as "not found".
int32_t TKVRCursorRowsetNavigator::Search(TKVRValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                          bool& FoundChanges) {
  if (!FCursor.FiltersInEffect())
    return TKVRRowsetNavigator::Search(SearchValues, PartialLength, CaseInsensitive, FoundChanges);
  FoundChanges = false;
  if (FilterEmpty()) {
    EmptyFilter();
    return 1;
  }
  const TKVRSparseBitmap& Bitmap = FCursor.FilterBitmap();
  TKVRRowsetManager& Manager = RowsetManager();
  const int32_t Limit = std::min(Bitmap.BitCount(), Manager.LastNumber());
  int32_t Number = 0;
  bool Have = Bitmap.NextBitSet(Number) && Number <= Limit;
  while (Have) {
    TKVRRowsetRow* Slot = Manager.GetRow(Number, true, ndForward, ReadAheadFor(Number, ndForward), FoundChanges);
    if (FoundChanges) return 1;
    TKVRRowsetRowValues& Compare = SearchRowValues();
    TKVRRowSlotHold Hold(Manager, Slot, &Compare);
    int32_t Following = Number;
    // The following bit is looked up before the compare so that the last candidate is known as
    // such while its slot is still at hand.
    Have = Bitmap.NextBitSet(Following) && Following <= Limit;
    if (Slot->Status() != rsDeleted) {
      Compare.SetRow(Slot);
      if (Compare.Compare(SearchValues, PartialLength, CaseInsensitive) == 0) {
        SetRow(Slot);
        SetBoF(false);
        SetEoF(false);
        return 0;
      }
    }
    // The scan ran out without a match: its last row becomes current, with EoF set.
    if (!Have) {
      SetRow(Slot);
      SetBoF(false);
      SetEoF(true);
    }
    Number = Following;
  }
  return 1;
}

// ---- TKVRCursorIndexNavigator ----

TKVRCursorIndexNavigator::TKVRCursorIndexNavigator(TKVRLocalCursor& OwnerCursor, TKVRIndexManager& Owner,
                                                   int32_t Number)
    : TKVRIndexNavigator(Owner, Number), FCursor(OwnerCursor) {}

TKVRCursorIndexNavigator::~TKVRCursorIndexNavigator() = default;

int32_t TKVRCursorIndexNavigator::RowCount() { return FCursor.RowCount(); }

// Only the topmost layer is asked, and its span helps only a walk over the very index whose keys
// it was recorded in; otherwise the answer is null and callers do without it.
TKVRFilterLayer* TKVRCursorIndexNavigator::KeySpanLayer() const {
  if (FCursor.FilterLayerCount() == 0) return nullptr;
  TKVRFilterLayer& Top = FCursor.TopFilterLayer();
  return Top.SpanInEffect && Top.SpanIndex == IndexNumber() && FCursor.FiltersInEffect() ? &Top : nullptr;
}

bool TKVRCursorIndexNavigator::IsValidRow(int32_t RowNumber, int32_t Direction, bool& Stop) {
  // Without a range or restricted key the index navigator's checks accept every key.
  if ((FRestrictedKey || GetRangeInEffect()) && !TKVRIndexNavigator::IsValidRow(RowNumber, Direction, Stop))
    return false;
  if (FCursor.RowInFilter(RowNumber)) return true;
  // No row of the filters lies beyond the span: a walk that has left it is over.
  if (Direction == ndForward || Direction == ndBackward) {
    if (TKVRFilterLayer* Span = KeySpanLayer()) {
      // Equal keys do not stop the walk, since several rows may share the bounding key: with a
      // span ending at 50, a forward walk goes on at 50 and stops at 51.
      if (Direction == ndForward ? Span->SpanEnd->Compare(Key(), 0, false) < 0
                                 : Span->SpanStart->Compare(Key(), 0, false) > 0)
        Stop = true;
    }
  }
  return false;
}

// Also answers false while First or Last lends out a span key, because GetRangeInEffect then
// reports a range.
bool TKVRCursorIndexNavigator::StepLandsAtOnce(int32_t Number) {
  // The checks IsValidRow and ValidateMove would make, each once, and no compare of the key.
  return !FRestrictedKey && FSpanSeekStart == nullptr && FSpanSeekEnd == nullptr && !FCursor.RangeInEffect() &&
         FCursor.RowCount() > 0 && FCursor.RowInFilter(Number);
}

// Starts at the span's first key instead of testing every key before it. The key is lent through
// FSpanSeekStart, which the base class sees as a range start; CompareRange ignores it, so it
// places the walk without limiting it. A real range of the cursor takes precedence.
bool TKVRCursorIndexNavigator::First(bool& FoundChanges) {
  TKVRFilterLayer* Span = FCursor.RangeInEffect() ? nullptr : KeySpanLayer();
  if (Span == nullptr) return TKVRIndexNavigator::First(FoundChanges);
  FSpanSeekStart = Span->SpanStart.get();
  struct TEnd {
    TKVRKeyValues*& Seek;
    // Takes the lent key back on every way out, exceptions included; left in place, it would make
    // later calls believe in a range and might outlive its layer.
    ~TEnd() { Seek = nullptr; }
  } End{FSpanSeekStart};
  return TKVRIndexNavigator::First(FoundChanges);
}

// Mirrors First with the span's end key.
bool TKVRCursorIndexNavigator::Last(bool& FoundChanges) {
  TKVRFilterLayer* Span = FCursor.RangeInEffect() ? nullptr : KeySpanLayer();
  if (Span == nullptr) return TKVRIndexNavigator::Last(FoundChanges);
  FSpanSeekEnd = Span->SpanEnd.get();
  struct TEnd {
    TKVRKeyValues*& Seek;
    ~TEnd() { Seek = nullptr; }
  } End{FSpanSeekEnd};
  return TKVRIndexNavigator::Last(FoundChanges);
}

bool TKVRCursorIndexNavigator::GetRangeInEffect() {
  return FCursor.RangeInEffect() || FSpanSeekStart != nullptr || FSpanSeekEnd != nullptr;
}

// A lent key wins over the cursor's own value. First lends only a start, so the end then still
// comes from the cursor, and the reverse holds for Last.
TKVRKeyValues* TKVRCursorIndexNavigator::GetRangeStartValues() {
  return FSpanSeekStart != nullptr ? FSpanSeekStart : FCursor.RangeStartValues();
}

TKVRKeyValues* TKVRCursorIndexNavigator::GetRangeEndValues() {
  return FSpanSeekEnd != nullptr ? FSpanSeekEnd : FCursor.RangeEndValues();
}

// Tells on which side of the range a key lies: for a range of 10 to 20, key 5 gives -1, 25 gives
// 1, and both 10 and 20 give 0. A null bound leaves its side open, and a range applies only to the
// cursor's active index.
int32_t TKVRCursorIndexNavigator::CompareRange(TKVRValues& Values) {
  if (!FCursor.RangeInEffect() || FCursor.ActiveIndex() != IndexNumber()) return 0;
  TKVRKeyValues* Start = FCursor.RangeStartValues();
  TKVRKeyValues* End = FCursor.RangeEndValues();
  if (Start && Start->Compare(Values, 0, false) > 0) return -1;
  if (End && End->Compare(Values, 0, false) < 0) return 1;
  return 0;
}

// Here the tested key is on the left of the compare, so a positive result means it sorts after the
// restricted key; CompareRange has its bounds on the left and reads the signs the other way round.
int32_t TKVRCursorIndexNavigator::CompareRestrictedKey(TKVRValues& Values) {
  if (!FRestrictedKey || !FRestrictedKeyValues) return 0;
  return Values.Compare(*FRestrictedKeyValues, FRestrictedPartialLength, FRestrictedCaseInsensitive);
}

// Filters can reject rows even where the index alone would take every key, so both must be free of
// limits.
bool TKVRCursorIndexNavigator::AcceptsEveryKey() {
  return TKVRIndexNavigator::AcceptsEveryKey() && !FCursor.FiltersInEffect();
}

void TKVRCursorIndexNavigator::SetRestrictedKey(int32_t IndexNumber, TKVRValues& SearchValues, int32_t PartialLength,
                                                bool CaseInsensitive) {
  FRestrictedKey = true;
  // The key buffer is created by the first call and kept; later calls only assign new values to
  // it.
  if (!FRestrictedKeyValues)
    FRestrictedKeyValues = std::make_unique<TKVRContainedIndexKeyValues>(
        FCursor.CharacterSet(), IndexManager().IndexTable().IndexKeyDef(IndexNumber));
  FRestrictedKeyValues->Assign(SearchValues);
  FRestrictedPartialLength = PartialLength;
  FRestrictedCaseInsensitive = CaseInsensitive;
}

// The stored key values stay allocated for reuse. Clearing the flag is enough, as
// CompareRestrictedKey tests it before looking at them.
void TKVRCursorIndexNavigator::ClearRestrictedKey() {
  FRestrictedKey = false;
  FRestrictedPartialLength = 0;
  FRestrictedCaseInsensitive = false;
}

}  // namespace kvr
