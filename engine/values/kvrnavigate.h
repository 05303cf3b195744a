// The navigator: the abstract walk over one ordering of a table's rows (physical order, or the key
// order of an index), with the step that keeps it on a row valid for it (inside the active range and
// accepted by the active filters). Rowset, index and cursor navigators implement the moves. A
// navigator belongs to one cursor or table manager and is used by one thread at a time.
#pragma once

#include <cstdint>

#include "engine/base/kvrcommon.h"
#include "engine/values/kvrvalues.h"

namespace kvr {

// Directions of a move: none (a search or a jump, validated as forward), forward, backward.
constexpr int32_t ndNone = 0;
constexpr int32_t ndForward = 1;
constexpr int32_t ndBackward = 2;

// Every move takes FoundChanges, which a navigator sets when reading found that the table's data
// changed since it last read it; a move that sets it stops at once and leaves the caller to start
// again. A move that cannot go further sets EoF (forward) or BoF (backward) and keeps its row.
class TKVRNavigator : public TKVRBaseObject {
 public:
  TKVRNavigator() = default;
  TKVRNavigator(const TKVRNavigator&) = delete;
  TKVRNavigator& operator=(const TKVRNavigator&) = delete;

  // Before the first row / after the last row; both set means no current row.
  bool BoF() const { return FBOF; }
  bool EoF() const { return FEOF; }

  // Rows in the ordering.
  virtual int32_t RowCount() = 0;
  // The current row's number, 0 for none.
  virtual int32_t RowNumber() = 0;
  // Leaves no current row.
  virtual void ResetPosition() = 0;
  // Whether RowNumber is valid for the navigator; Stop is set when validation moving in Direction
  // has passed the end of the valid rows and need look no further that way. The base accepts every
  // row and never stops.
  virtual bool IsValidRow(int32_t RowNumber, int32_t Direction, bool& Stop);
  // How many rows a read starting at StartingRowNumber may fetch ahead in Direction (at most
  // MaxReadAhead). The base answers 1.
  virtual int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead);
  // Positions on the first row whose values match SearchValues (texts: the first PartialLength
  // characters when above 0, ignoring case when CaseInsensitive) and answers the comparison of that
  // row with them (0 on a match).
  virtual int32_t Search(TKVRValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                         bool& FoundChanges) = 0;
  // Positions on row NewNumber, moving in Direction; answers whether it was found.
  virtual bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) = 0;
  // Positions on the row at sequence number NewSequenceNumber of the ordering.
  virtual void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) = 0;
  // The moves; each answers whether it succeeded. The base First and Last answer true.
  virtual bool First(bool& FoundChanges);
  virtual bool Next(bool& FoundChanges) = 0;
  virtual bool Prior(bool& FoundChanges) = 0;
  virtual bool Last(bool& FoundChanges);

  // After a move in Direction: when the current row is not valid, walks on in that direction and
  // then back the other way until a valid row. Afterwards the navigator is on a valid row, with EoF
  // set when a forward walk passed the last valid row (BoF as it was before), or BoF set when a
  // backward walk passed the first (EoF as it was); with no valid row it has no current row and both
  // flags set. A move that reports FoundChanges ends it at once, flags as that move left them. A call
  // made while one is under way (from inside a move it started) does nothing. Any Direction other
  // than ndNone and ndForward is backward.
  virtual void ValidatePosition(int32_t Direction, bool& FoundChanges);

 protected:
  void SetBoF(bool Value) { FBOF = Value; }
  void SetEoF(bool Value) { FEOF = Value; }
  // ValidatePosition after a move in Direction (ndForward or ndBackward) onto row Number, with the
  // end flag of that direction cleared: a row valid at once needs no walk.
  void ValidateMove(int32_t Number, int32_t Direction, bool& FoundChanges) {
    bool Stop = false;
    if (!FValidating && RowCount() > 0 && IsValidRow(Number, Direction, Stop)) return;
    ValidatePosition(Direction, FoundChanges);
  }

 private:
  bool FBOF = false;
  bool FEOF = false;
  bool FValidating = false;
};

}  // namespace kvr
