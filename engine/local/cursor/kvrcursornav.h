// The cursor navigators: the row and index navigators of table storage adapted to one local cursor.
// While the cursor's filters are in effect, the row navigator moves and searches only over the rows
// of the cursor's filter bitmap and sizes read-ahead by its runs of set bits; the index navigator
// applies the cursor's key range and a temporary restricted key to its position checks and rejects
// rows outside the filter bitmap. Both read the cursor's state on every call, belong to one cursor
// and run on the thread of the session that owns it.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrrownav.h"

namespace kvr {

class TKVRContainedIndexKeyValues;
struct TKVRFilterLayer;
class TKVRLocalCursor;
class TKVRSparseBitmap;

// Bitmap becomes the row numbers at positions StartSequenceNumber to EndSequenceNumber (from 1,
// inclusive) of Navigator's order, counting only the rows its checks accept; StartKeyValues gets the
// key at the first of them and EndKeyValues the key where the walk stopped (both cleared when the
// start lies past the end). A walk that meets a change of the index starts again from the start.
void BuildSequenceRange(TKVRIndexNavigator& Navigator, TKVRSparseBitmap& Bitmap, int32_t StartSequenceNumber,
                        int32_t EndSequenceNumber, TKVRKeyValues& StartKeyValues, TKVRKeyValues& EndKeyValues);

class TKVRCursorRowsetNavigator : public TKVRRowsetNavigator {
 public:
  // A row navigator over Owner for OwnerCursor, which must outlive it.
  TKVRCursorRowsetNavigator(TKVRLocalCursor& OwnerCursor, TKVRRowsetManager& Owner);

  TKVRLocalCursor& Cursor() const { return FCursor; }

  // The cursor's RowCount.
  int32_t RowCount() override;
  // Whether the cursor's filters let RowNumber through (every row without filters in effect); the
  // current row also has to be live. Stop stays false.
  bool IsValidRow(int32_t RowNumber, int32_t Direction, bool& Stop) override;
  // With filters in effect: 1 without a direction, else the run of set bits of the filter bitmap
  // from StartingRowNumber in Direction (at most MaxReadAhead). Otherwise the cursor's read-ahead.
  int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) override;
  // Without filters in effect these are the row navigator's moves. With them, only rows whose bit is
  // set are visited: an empty bitmap leaves no current row with BoF and EoF set (false); First/Last
  // stand on the first/last set bit (BoF/EoF set); Next/Prior past the last/first set bit keep the
  // current row and set EoF/BoF (on an empty bitmap they too leave no row with both set). A read that
  // finds changes answers false at once.
  bool First(bool& FoundChanges) override;
  bool Next(bool& FoundChanges) override;
  bool Prior(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;
  // With filters in effect: the first row with a set bit, in row-number order, whose values equal
  // SearchValues within PartialLength becomes current (0); when none is, the last row examined
  // becomes current with EoF set (1). An empty bitmap leaves no current row and answers 1.
  int32_t Search(TKVRValues& SearchValues, int32_t PartialLength, bool CaseInsensitive, bool& FoundChanges) override;

 private:
  // Next with filters in effect (out of line: an unfiltered walk's step stays a plain jump).
  [[gnu::noinline]] bool NextFiltered(bool& FoundChanges);
  // Reads row Number in Direction with the filter bitmap's read-ahead and makes it current.
  bool TakeFiltered(int32_t Number, int32_t Direction, bool& FoundChanges);
  // TakeFiltered of a row the cache lacks and the window already read holds no copy of; through a
  // window read only when Window (outside a transaction).
  bool ReadFiltered(int32_t Number, int32_t Direction, bool Window, bool& FoundChanges);
  // Row Number taken from the cache (read into it with ReadAhead buffers when missing) as current.
  bool TakeSlot(int32_t Number, int32_t Direction, int32_t ReadAhead, bool& FoundChanges);
  // The read-ahead count for row Number: 1 when its buffer is cached, since only a miss reads ahead.
  int32_t ReadAheadFor(int32_t Number, int32_t Direction);
  // The empty-bitmap outcome: no current row, BoF and EoF set.
  bool EmptyFilter();
  // The filter bitmap has no row: BitCount below 1 or no bit set.
  bool FilterEmpty();

  TKVRLocalCursor& FCursor;
};

class TKVRCursorIndexNavigator : public TKVRIndexNavigator {
 public:
  // A navigator of index Number of Owner's table for OwnerCursor, which must outlive it.
  TKVRCursorIndexNavigator(TKVRLocalCursor& OwnerCursor, TKVRIndexManager& Owner, int32_t Number);
  ~TKVRCursorIndexNavigator() override;

  TKVRLocalCursor& Cursor() const { return FCursor; }
  bool RestrictedKey() const { return FRestrictedKey; }
  int32_t RestrictedPartialLength() const { return FRestrictedPartialLength; }
  bool RestrictedCaseInsensitive() const { return FRestrictedCaseInsensitive; }
  // Created at the first SetRestrictedKey and kept; nullptr before.
  TKVRContainedIndexKeyValues* RestrictedKeyValues() const { return FRestrictedKeyValues.get(); }

  // The cursor's RowCount.
  int32_t RowCount() final;
  // The range and restricted-key checks of the index navigator, then the cursor's RowInFilter. A
  // row the filters leave out whose key lies past the filters' key span in Direction sets Stop.
  bool IsValidRow(int32_t RowNumber, int32_t Direction, bool& Stop) final;
  // Without a range of the cursor, a walk from the first (last) key starts at the start (end) of
  // the filters' key span when there is one.
  bool First(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;

  // The cursor's range in effect and its bounds; while First or Last starts at the key span, the
  // span's bound.
  bool GetRangeInEffect() final;
  TKVRKeyValues* GetRangeStartValues() override;
  TKVRKeyValues* GetRangeEndValues() override;
  // 0 when the cursor has no range in effect or its active index is not this navigator's; -1 when
  // the range start compares after Values, 1 when the range end compares before them, else 0 (whole
  // values, case-sensitive).
  int32_t CompareRange(TKVRValues& Values) final;
  bool GetRestrictedKeyInEffect() final { return FRestrictedKey; }
  // 0 without a restricted key; else Values against it with its partial length and case flag.
  int32_t CompareRestrictedKey(TKVRValues& Values) final;
  // Also none of the cursor's filters may be in effect: a filtered-out row is a key the navigator
  // skips.
  bool AcceptsEveryKey() override;
  // Without a restricted key and any range (the cursor's or a span's seek), a row the cursor has
  // rows for and RowInFilter accepts. The checks it stands for are final, so that it stays their
  // answer.
  bool StepLandsAtOnce(int32_t Number) final;

  // Puts a restricted key in force: SearchValues copied into the key values of index IndexNumber
  // (made at the first use), compared with PartialLength and CaseInsensitive.
  void SetRestrictedKey(int32_t IndexNumber, TKVRValues& SearchValues, int32_t PartialLength, bool CaseInsensitive);
  // No restricted key; the key values object stays for the next use.
  void ClearRestrictedKey();

 private:
  // The top filter layer's key span when it is one of this navigator's index; nullptr otherwise.
  TKVRFilterLayer* KeySpanLayer() const;

  TKVRLocalCursor& FCursor;
  // The span bound First or Last starts from while it runs.
  TKVRKeyValues* FSpanSeekStart = nullptr;
  TKVRKeyValues* FSpanSeekEnd = nullptr;
  bool FRestrictedKey = false;
  int32_t FRestrictedPartialLength = 0;
  bool FRestrictedCaseInsensitive = false;
  std::unique_ptr<TKVRContainedIndexKeyValues> FRestrictedKeyValues;
};

}  // namespace kvr
