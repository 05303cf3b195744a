/*
 * Keeps a navigator on a row that is valid for it after a move. ValidatePosition drives the
 * derived class's Next and Prior with IsValidRow as the test: first in the direction of the move,
 * then back the other way, and with no valid row either way it clears the position. The end flags
 * and FValidating are the state shared between these steps, so a derived class's moves must keep
 * FBOF and FEOF up to date for the loops to end.
 */
#include "engine/values/kvrnavigate.h"

namespace kvr {

namespace {

// Clears the validation guard on every way out, also through an exception.
class TValidatingGuard {
 public:
  explicit TValidatingGuard(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TValidatingGuard() { FFlag = false; }
  TValidatingGuard(const TValidatingGuard&) = delete;
  TValidatingGuard& operator=(const TValidatingGuard&) = delete;

 private:
  bool& FFlag;
};

}  // namespace

bool TKVRNavigator::IsValidRow(int32_t RowNumber, int32_t Direction, bool& Stop) {
  (void)RowNumber;
  (void)Direction;
  Stop = false;
  return true;
}

int32_t TKVRNavigator::GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) {
  (void)StartingRowNumber;
  (void)Direction;
  (void)MaxReadAhead;
  return 1;
}

bool TKVRNavigator::First(bool& FoundChanges) {
  (void)FoundChanges;
  return true;
}

bool TKVRNavigator::Last(bool& FoundChanges) {
  (void)FoundChanges;
  return true;
}

void TKVRNavigator::ValidatePosition(int32_t Direction, bool& FoundChanges) {
  // The moves called below may themselves validate; returning here stops that from recursing.
  if (FValidating) return;
  TValidatingGuard Guard(FValidating);
  if (RowCount() > 0) {
    bool Stop = false;
    if (Direction == ndNone || Direction == ndForward) {
      const bool WasBoF = FBOF;
      while (!FEOF) {
        if (IsValidRow(RowNumber(), ndForward, Stop)) {
          SetBoF(WasBoF);
          return;
        }
        if (Stop) break;
        Next(FoundChanges);
        if (FoundChanges) return;
      }
      // Past the last valid row: settle on it, from the end.
      Stop = false;
      while (!FBOF) {
        if (IsValidRow(RowNumber(), ndBackward, Stop)) {
          SetBoF(WasBoF);
          SetEoF(true);
          return;
        }
        if (Stop) break;
        Prior(FoundChanges);
        if (FoundChanges) return;
      }
    } else {
      const bool WasEoF = FEOF;
      while (!FBOF) {
        if (IsValidRow(RowNumber(), ndBackward, Stop)) {
          SetEoF(WasEoF);
          return;
        }
        if (Stop) break;
        Prior(FoundChanges);
        if (FoundChanges) return;
      }
      Stop = false;
      while (!FEOF) {
        if (IsValidRow(RowNumber(), ndForward, Stop)) {
          SetBoF(true);
          SetEoF(WasEoF);
          return;
        }
        if (Stop) break;
        Next(FoundChanges);
        if (FoundChanges) return;
      }
    }
  }
  // The flags are set last, so they hold whatever ResetPosition does to them.
  ResetPosition();
  SetBoF(true);
  SetEoF(true);
}

}  // namespace kvr
