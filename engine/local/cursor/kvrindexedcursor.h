// The indexed local cursor: the local cursor that moves in the order of an active index instead of
// physical row order. The active index's navigator drives every move and the row navigator then
// reads the row it stands on; positioning by bookmark, sequence number and row values, Find by key,
// key ranges and ranges of positions in index order need the active index. Ranges belong to the top
// filter layer. Like every local cursor it belongs to one session and runs on that session's thread;
// each step gives the table's read lock back at its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/local/cursor/kvrlocalcursor.h"

namespace kvr {

class TKVRContainedIndexKeyValues;

class TKVRIndexedLocalCursor final : public TKVRLocalCursor {
 public:
  // The local cursor over TableManagerToUse with no index active yet (the table manager that opens
  // it makes the first primary key active at once).
  TKVRIndexedLocalCursor(TKVRVirtualTableManager& TableManagerToUse, std::u16string_view CursorName, bool OpenReadOnly,
                         bool OpenExclusive);
  ~TKVRIndexedLocalCursor() override;

  // ---- Active index ----
  // The position of the active index in Indexes; -1 while none is.
  int32_t ActiveIndex() override { return FActiveIndex; }
  // A number outside the index list changes nothing. Another index becomes active (bookmark columns
  // and name as the base sets them) for the cursor and its top layer; the top layer's key range is
  // cancelled, its derived ranges are bound to the new index at their next use, and the cursor stays
  // on its row. A sequence range stays and counts its positions on the new index from now on. In
  // every case the read lock is given back and the row-filter event applied with no direction. A
  // failure is logged under 200 and raised again.
  void SetActiveIndex(int32_t Value) override;

  // ---- Ranges ----
  // The top layer's bounding range: the key range, a range derived from a selective filter or a
  // sequence range, as last combined.
  bool RangeInEffect() override;
  TKVRKeyValues* RangeStartValues() override;
  TKVRKeyValues* RangeEndValues() override;
  // The top layer's key range on the active index becomes StartValues to EndValues (inclusive, whole
  // values, case-sensitive; fewer values than the index has columns bound a prefix) and is activated
  // as a filter: RowCount and every move keep to it. Nothing without an active index. A failure is
  // logged under 220 and raised again (a failure of the activation as filter error 1001).
  void SetRange(TKVRKeyValues& StartValues, TKVRKeyValues& EndValues) override;
  // The key range deactivated (logged under 221); then the row-filter event.
  void CancelRange() override;
  // The top layer shows only the rows at positions StartSeqNumber to EndSeqNumber (from 1, inclusive)
  // of the active index's order, counted among the rows the query filters of this and the lower
  // layers let through; the layer's user filters and key range apply to those rows afterwards. The
  // positions are counted again whenever the filters are combined. Nothing without an active index.
  // A failure is logged under 226 and raised again.
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  // Only with a sequence range on the top layer: it is removed (logged under 227). The row-filter
  // event in every case.
  void CancelSequenceRange() override;
  // True when Filter is inactive; else whether RowValues' key on index IndexNumber lies between the
  // filter's start and end keys (whole values, case-sensitive).
  bool CheckRangeFilter(TKVRRangeFilter& Filter, TKVRRowValues& RowValues, int32_t IndexNumber) override;

  // ---- Position ----
  // The active index navigator's ends; with no current row both hold. Without an active index as
  // the local cursor.
  bool QueryBoF() override;
  bool QueryEoF() override;
  void QueryBoFEoF(bool& BoFValue, bool& EoFValue) override;
  // The physical number of the row the active index navigator stands on (0: none).
  int32_t RowNumber() override;

  // ---- Moves (without an active index: physical order, as the local cursor) ----
  // First/Last: the first/last key that passes the range and filters; logged under 210/211.
  void First() override;
  void Last() override;
  // One step in key order, skipping rows outside the filters and stopping at the ends of the range;
  // from no current row, MoveNext starts at the first key. Logged under 212/213.
  void MoveNext() override;
  void MovePrior() override;
  void Next() override;
  void Prior() override;
  // Puts the active index navigator on the key of the row navigator's row (read again; a row deleted
  // meanwhile is found by its former key, the next key standing in for it) and the row navigator on
  // the row the index navigator then stands on.
  void ResyncNavigator() override;
  // The active index navigator's read-ahead from the page it stands on.
  int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) override;

  // ---- Positioning (each then applies the row-filter event with no direction) ----
  // On the key BookmarkValues (with their row identifier for indexes other than a primary key), or
  // the nearest key after it; true only when that key was found exactly. Logged under 217.
  bool SetToBookmark(TKVRKeyValues& BookmarkValues) override;
  // On the Value-th row (from 1) of the active index's order among the rows the filters show; past
  // the last, on the last. Logged under 214.
  void SetToSequenceNumber(int32_t Value) override;
  // On the key the active index takes from Values (or the nearest after it). Logged under 216.
  void SetToRowValues(TKVRRowValues& Values) override;
  // NearestMatch: on the first key at or after Values that the filters show, true when it equals
  // Values, the last value compared as a prefix of its length when it falls on a character column.
  // Otherwise: true only when a key equal to Values (whole values) has a row the filters show, and
  // the cursor stands on it; a key whose rows all fail the filters answers false. When the row-filter
  // event moves the cursor the answer is whether the row it moved to still matches. Without an
  // active index: false. Logged under 219.
  bool Find(TKVRKeyValues& Values, bool NearestMatch, bool CaseInsensitive) override;

 protected:
  void FollowRowNavigator() override;

 private:
  // The active index's navigator; nullptr while no index is active.
  TKVRIndexNavigator* ActiveNavigator() const { return IndexNavigator(FActiveIndex); }
  // MoveNext's step on Navigator (the active one); true when the index step landed inside its page
  // and the row navigator read that row without finding changes: then neither end is set.
  bool StepNext(TKVRIndexNavigator& Navigator);
  // Next along Navigator (out of line: a cursor with no index active steps with a short frame).
  [[gnu::noinline]] void NextOnIndex(TKVRIndexNavigator& Navigator);
  // Stands the row navigator on the active index navigator's row (no row: none) in Direction.
  void GotoNavigatorRow(TKVRIndexNavigator& Navigator, int32_t Direction, bool& FoundChanges);
  // The active index navigator on the row navigator's row; with Reread the row is read again first.
  void PositionOnRow(TKVRIndexNavigator& Navigator, bool Reread);
  // The body of SetActiveIndex for a new index number.
  void ChangeActiveIndex(int32_t Value);
  // Whether Navigator still stands where the last First left it, with the table and the filters
  // unchanged since: First would put it there again.
  bool AtFirstMark(TKVRIndexNavigator& Navigator);
  void SetFirstMark(TKVRIndexNavigator& Navigator);
  // First's position taken from the filter that found the filter bitmap's only row, when the
  // filter's navigator of this index still stands on it with the table unchanged; false (nothing
  // moved) otherwise.
  bool FirstFromFilter(TKVRIndexNavigator& Navigator, bool& FoundChanges);
  // Whether Navigator stands where First put it on the filter bitmap's only row, with the table and
  // the filters unchanged since: no row after it passes, so a Next ends there.
  bool AtOnlyFilterRow(TKVRIndexNavigator& Navigator);

  // What the last First found: the navigator, its row, and the table's update counter and the
  // filter generation of the time.
  struct TFirstMark {
    TKVRIndexNavigator* Navigator = nullptr;
    int32_t Row = 0;
    int32_t UpdateCounter = 0;
    uint64_t FilterGeneration = 0;
  };

  int32_t FActiveIndex = -1;
  TFirstMark FFirstMark;
  // The key of the row being re-synchronised, kept while the row is read again.
  std::unique_ptr<TKVRContainedIndexKeyValues> FResyncKey;
};

}  // namespace kvr
