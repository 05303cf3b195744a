/*
 * Checks how ValidatePosition takes a navigator from a row that may not be valid to one that is,
 * or to no row at all. A fake navigator over numbered rows counts its moves and resets while
 * validation drives it through IsValidRow, Next and Prior. A table of start and end states covers
 * where the position settles, and separate tests cover changed data, a nested call and an
 * exception. A second, smaller navigator shows what the base class answers when the row check is
 * not overridden.
 */
#include "engine/values/kvrnavigate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kvr {
namespace {

// Rows 1 to Count in order, of which Low to High are valid (an index range). With UseStop the
// navigator reports passing the range end, as an index navigator does; without it, it behaves as a
// filter that can only say no. A move past either end keeps the row and sets the flag.
class TRangeNavigator : public TKVRNavigator {
 public:
  TRangeNavigator(int32_t CountToUse, int32_t LowToUse, int32_t HighToUse)
      : Count(CountToUse), Low(LowToUse), High(HighToUse) {}

  // Sets the start state directly, so it does not count as a move.
  void Place(int32_t Row, bool AtBoF, bool AtEoF) {
    Position = Row;
    SetBoF(AtBoF);
    SetEoF(AtEoF);
  }

  int32_t RowCount() override { return Count; }
  int32_t RowNumber() override { return Position; }
  // Row 0 stands for no row. BoF and EoF are left alone here, so a case that ends on row 0 with
  // both flags set got them elsewhere.
  void ResetPosition() override {
    Position = 0;
    ++Resets;
  }
  bool IsValidRow(int32_t Row, int32_t Direction, bool& Stop) override {
    // The hook runs in the middle of a validation, before the row is judged, which lets a test
    // look at the position, call back into the navigator or throw.
    if (OnCheck) OnCheck();
    Stop = false;
    if (Row >= Low && Row <= High) return true;
    // With the range 3 to 5, row 7 going forward sets Stop because no later row can be valid. Row
    // 7 going backward is only refused, since row 5 still lies ahead.
    if (UseStop && ((Direction == ndForward && Row > High) || (Direction == ndBackward && Row < Low)))
      Stop = true;
    return false;
  }
  int32_t Search(TKVRValues&, int32_t, bool, bool&) override {
    ADD_FAILURE() << "validation does not search";
    return 0;
  }
  bool GotoNumber(int32_t, int32_t, bool&) override {
    ADD_FAILURE() << "validation does not jump";
    return false;
  }
  void GotoSequenceNumber(int32_t, bool&) override { ADD_FAILURE() << "validation does not jump"; }
  // Failed moves are counted too: from row 7 of 8, two calls reach row 8 and then set EoF. A
  // successful move clears BoF, so a case that must end with BoF still set needs it put back after
  // the move.
  bool Next(bool& FoundChanges) override {
    if (++Moves == ChangesOnMove) {
      FoundChanges = true;
      return false;
    }
    if (Position < Count) {
      ++Position;
      SetBoF(false);
      return true;
    }
    SetEoF(true);
    return false;
  }
  bool Prior(bool& FoundChanges) override {
    if (++Moves == ChangesOnMove) {
      FoundChanges = true;
      return false;
    }
    if (Position > 1) {
      --Position;
      SetEoF(false);
      return true;
    }
    SetBoF(true);
    return false;
  }

  int32_t Count;
  int32_t Low;
  int32_t High;
  int32_t Position = 0;
  bool UseStop = true;
  int Moves = 0;
  // Number of the move, counted from 1, that reports changed data; -1 matches no move.
  int ChangesOnMove = -1;
  int Resets = 0;
  std::function<void()> OnCheck;
};

struct TCase {
  const char* What;
  int32_t Count, Low, High;
  bool UseStop;
  int32_t StartRow;
  bool StartBoF, StartEoF;
  int32_t Direction;
  int32_t EndRow;
  bool EndBoF, EndEoF;
  int MaxMoves;  // moves validation may take at most
};

// With UseStop, row 7 going forward is beyond 5, so validation turns round at once and needs two
// moves. Without it, validation goes to row 8, fails to go further, and then takes three moves
// back to row 5, five in all. Prior clears EoF on that way back, yet the case expects EoF to be
// set at the end.
const TCase Cases[] = {
    {"no rows", 0, 1, 1, true, 0, false, false, ndForward, 0, true, true, 0},
    {"valid row stays", 8, 3, 5, true, 4, false, false, ndForward, 4, false, false, 0},
    {"forward into the range", 8, 3, 5, true, 1, false, false, ndForward, 3, false, false, 2},
    {"forward keeps a set BoF", 8, 3, 5, true, 1, true, false, ndForward, 3, true, false, 2},
    {"no direction is forward", 8, 3, 5, true, 1, false, false, ndNone, 3, false, false, 2},
    {"forward beyond the range end settles back on its last row", 8, 3, 5, true, 7, false, false, ndForward,
     5, false, true, 2},
    {"forward past the end settles on the last valid row", 8, 3, 5, false, 7, false, false, ndForward, 5,
     false, true, 5},
    {"backward before the range start settles on its first row", 8, 3, 5, true, 1, false, false, ndBackward,
     3, true, false, 2},
    {"backward into the range", 8, 3, 5, true, 7, false, true, ndBackward, 5, false, true, 2},
    {"any other direction is backward", 8, 3, 5, true, 7, false, false, 9, 5, false, false, 2},
    {"empty range, forward", 8, 10, 12, true, 1, false, false, ndForward, 0, true, true, 8},
    {"empty range, backward", 8, 10, 12, true, 6, false, false, ndBackward, 0, true, true, 8},
    {"nothing passes a filter", 4, 10, 12, false, 2, false, false, ndForward, 0, true, true, 8},
    {"a single valid row at the end", 5, 5, 5, true, 1, false, false, ndForward, 5, false, false, 4},
    {"a short range of one row in the middle, backward", 6, 3, 3, true, 6, false, false, ndBackward, 3, false,
     false, 3},
};

TEST(Navigator, ValidatePositionSettlesOnAValidRowOrNone) {
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TRangeNavigator Nav(Case.Count, Case.Low, Case.High);
    Nav.UseStop = Case.UseStop;
    Nav.Place(Case.StartRow, Case.StartBoF, Case.StartEoF);
    bool FoundChanges = false;
    Nav.ValidatePosition(Case.Direction, FoundChanges);
    EXPECT_FALSE(FoundChanges);
    EXPECT_EQ(Nav.RowNumber(), Case.EndRow);
    EXPECT_EQ(Nav.BoF(), Case.EndBoF);
    EXPECT_EQ(Nav.EoF(), Case.EndEoF);
    EXPECT_LE(Nav.Moves, Case.MaxMoves);
    // The position is reset exactly once when no row is valid, and not at all when validation
    // settles on a row.
    EXPECT_EQ(Nav.Resets, Case.EndRow == 0 ? 1 : 0);
  }
}

TEST(Navigator, ForwardValidationBeyondTheRangeEndNeverMovesForward) {
  TRangeNavigator Nav(8, 3, 5);
  Nav.Place(7, false, false);
  int32_t Highest = 7;
  // Samples the row at each validity check, so a detour to row 8 would show even though the end
  // position is the same.
  Nav.OnCheck = [&] { Highest = std::max(Highest, Nav.RowNumber()); };
  bool FoundChanges = false;
  Nav.ValidatePosition(ndForward, FoundChanges);
  EXPECT_EQ(Highest, 7);
  EXPECT_EQ(Nav.RowNumber(), 5);
  EXPECT_TRUE(Nav.EoF());
}

TEST(Navigator, ChangedDataEndsValidationAtOnce) {
  const struct {
    int32_t Direction;
    int32_t StartRow;
    int32_t EndRow;
  } Steps[] = {{ndForward, 1, 2}, {ndBackward, 8, 7}};
  for (const auto& Step : Steps) {
    SCOPED_TRACE(Step.Direction);
    // Rows 4 and 5 are each three moves away from the start used for them, so the second move
    // reports changes before a valid row is reached.
    TRangeNavigator Nav(8, 4, 5);
    Nav.ChangesOnMove = 2;
    Nav.Place(Step.StartRow, false, false);
    bool FoundChanges = false;
    Nav.ValidatePosition(Step.Direction, FoundChanges);
    EXPECT_TRUE(FoundChanges);
    EXPECT_EQ(Nav.Moves, 2);
    EXPECT_EQ(Nav.RowNumber(), Step.EndRow);  // where the move that found changes left it
    EXPECT_FALSE(Nav.BoF());
    EXPECT_FALSE(Nav.EoF());
    EXPECT_EQ(Nav.Resets, 0);
    // The guard is released: a new validation runs.
    FoundChanges = false;
    Nav.ChangesOnMove = -1;
    Nav.ValidatePosition(Step.Direction, FoundChanges);
    // Validation goes on from where it was cut short: row 2 forward to 4, or row 7 backward to 5.
    EXPECT_EQ(Nav.RowNumber(), Step.Direction == ndForward ? 4 : 5);
  }
}

TEST(Navigator, ReentrantValidationDoesNothing) {
  TRangeNavigator Nav(8, 3, 5);
  Nav.Place(1, false, false);
  int Inner = 0;
  Nav.OnCheck = [&] {
    ++Inner;
    bool InnerChanges = false;
    const int32_t Before = Nav.RowNumber();
    const int MovesBefore = Nav.Moves;
    // The nested call asks for the opposite direction, so if it ran it would disturb the outer
    // walk from row 1 to row 3.
    Nav.ValidatePosition(ndBackward, InnerChanges);
    EXPECT_EQ(Nav.RowNumber(), Before);
    EXPECT_EQ(Nav.Moves, MovesBefore);
    EXPECT_FALSE(InnerChanges);
  };
  bool FoundChanges = false;
  Nav.ValidatePosition(ndForward, FoundChanges);
  EXPECT_EQ(Inner, 3);  // rows 1, 2 and 3 were checked
  EXPECT_EQ(Nav.RowNumber(), 3);
}

TEST(Navigator, GuardIsReleasedWhenAMoveThrows) {
  TRangeNavigator Nav(8, 6, 7);
  Nav.Place(1, false, false);
  bool Throw = true;
  Nav.OnCheck = [&] {
    // Thrown from the validity check of the start row, before any move, so the second validation
    // starts again from row 1.
    if (Throw) throw std::runtime_error("read failed");
  };
  bool FoundChanges = false;
  EXPECT_THROW(Nav.ValidatePosition(ndForward, FoundChanges), std::runtime_error);
  Throw = false;
  Nav.ValidatePosition(ndForward, FoundChanges);
  EXPECT_EQ(Nav.RowNumber(), 6);
}

// The base's answers: every row valid, one row of read-ahead, First and Last succeed.
class TPlainNavigator : public TKVRNavigator {
 public:
  int32_t RowCount() override { return 3; }
  int32_t RowNumber() override { return 2; }
  void ResetPosition() override { ++Resets; }
  int32_t Search(TKVRValues&, int32_t, bool, bool&) override { return 0; }
  bool GotoNumber(int32_t, int32_t, bool&) override { return false; }
  void GotoSequenceNumber(int32_t, bool&) override {}
  // Both moves fail but are counted, so the zero expected below shows that none was tried.
  bool Next(bool&) override {
    ++Moves;
    return false;
  }
  bool Prior(bool&) override {
    ++Moves;
    return false;
  }
  int Resets = 0;
  int Moves = 0;
};

TEST(Navigator, BaseAcceptsEveryRow) {
  TPlainNavigator Nav;
  // Starts as true to prove that the base clears it rather than leaving it untouched.
  bool Stop = true;
  EXPECT_TRUE(Nav.IsValidRow(2, ndForward, Stop));
  EXPECT_FALSE(Stop);
  EXPECT_EQ(Nav.GetReadAhead(1, ndForward, 50), 1);
  bool FoundChanges = false;
  EXPECT_TRUE(Nav.First(FoundChanges));
  EXPECT_TRUE(Nav.Last(FoundChanges));
  for (int32_t Direction : {ndNone, ndForward, ndBackward}) Nav.ValidatePosition(Direction, FoundChanges);
  EXPECT_EQ(Nav.Moves, 0);
  EXPECT_EQ(Nav.Resets, 0);
  EXPECT_FALSE(Nav.BoF());
  EXPECT_FALSE(Nav.EoF());
}

}  // namespace
}  // namespace kvr
