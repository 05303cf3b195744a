// The cursor value of a local session: the run-time value of one FROM source. It opens a local cursor
// over the referenced table or view, keeps the source's current row, and walks the row combinations of
// the source and the sources joined to it, nested-loop fashion: each join's condition is a query filter
// on the inner source's cursor, evaluated into a row bitmap when the join is positioned, so an inner
// cursor visits only matching rows. A value belongs to one evaluator and is used by the thread holding
// its session.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/local/eval/kvrexecvalues.h"

namespace kvr {

class TKVRCursorRow;
class TKVRExprToken;
class TKVRLocalCursor;
class TKVRLocalDatabaseManager;
class TKVRLocalExprEvaluator;

// What a cursor value needs of the view query whose result its cursor is. The view query manager
// implements it next to the cursor's TKVRResultQuery; any other query does not.
class TKVRViewResultQuery {
 public:
  virtual ~TKVRViewResultQuery() = default;
  // Whether the query's view is a temporary view.
  virtual bool TemporaryView() = 0;
  // The view query's execution count (0: run again at the next execution).
  virtual void SetExecutionCount(int32_t Value) = 0;
  // Frees the result of the last execution.
  virtual void ReleaseResult() = 0;
};


class TKVRLocalCursorValue : public TKVRCursorValue {
 public:
  // A value without a cursor for TableToken (a ttTABLEREF of Evaluator's tree, which outlives it).
  TKVRLocalCursorValue(TKVRLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TKVRExprToken& TableToken);
  // Frees the row and the cursor, then gives the database's use back; a failure to close it is
  // dropped.
  ~TKVRLocalCursorValue() override;
  TKVRLocalCursorValue(const TKVRLocalCursorValue&) = delete;
  TKVRLocalCursorValue& operator=(const TKVRLocalCursorValue&) = delete;

  TKVRExprToken& Token() const { return FToken; }

  // ---- TKVRCursorValue ----
  void Open() override;
  void OpenForRowWrites() override;
  void Initialize() override;
  void Reset() override;
  bool FirstRow(bool WantProgress, bool& Continue) override;
  bool LastRow(bool WantProgress, bool& Continue) override;
  bool NextRow(bool WantProgress, bool& Continue) override;
  bool PriorRow(bool WantProgress, bool& Continue) override;
  bool RefreshRow(bool WantProgress, bool& Continue) override;
  TKVRLocalCursor* Cursor() override { return FCursor.get(); }
  TKVRCursorRow* ActiveRow() override { return FActiveRow.get(); }
  TKVRLocalDatabaseManager* DatabaseManager() override { return FDatabaseManager; }
  TKVRValue& CurrentRowValue(int32_t Position) override;
  TKVRLocalCursorValue* AsLocalCursorValue() override { return this; }

  // The value of the cursor's first cursor column in the active row; error 1000 before Open.
  TKVRValue* GetReferencedValue() override;

  // Positions the source, as the inner source of a join, for its rows that query filter
  // FilterHandle of its cursor selects, found by a key search instead of the filter's activation
  // (TKVRLocalCursor::SeekQueryFilterRows): the moves until the next Open or JoinFilter visit only
  // those rows. False when the filter needs activating; the source then walks its cursor as usual.
  bool SeekJoinRows(int32_t FilterHandle);
  // SeekJoinRows followed by FirstRow (or LastRow) when the search's answer is one row kept from an
  // earlier search (TKVRLocalCursor::SeekKeptRow) and the source is joined to nothing itself: true,
  // the source on that row as those two calls would leave it. False, with nothing changed, when the
  // caller has to make them. Key, when given, is the value the filter's operand reads now.
  bool TakeKeptJoinRow(int32_t FilterHandle, TKVRValue* Key = nullptr);
  // The moves walk the cursor again (after SeekJoinRows, until the next Open).
  void StopSeeking() { FSeeking = false; }
  // The next Open's statement, which reads the source's columns only by the names its tree holds
  // (OpenSchemaObjectManager); Open forgets it.
  void SetReadColumns(const TKVRExprToken* Query) { FReadColumns = Query; }

 private:
  // The join clause (the token's argument [2]) and its joins.
  int32_t JoinCount() const;
  TKVRExprToken& Joins(int32_t Index) const;
  // The cursor's current row into the active row.
  void ReadActiveRow();
  // The source alone onto its first / last / next / prior row of status 0.
  void MoveFirst();
  void MoveLast();
  void MoveNext();
  void MovePrior();
  // Positions join Join afresh: its filter activated (evaluating its condition against the current
  // rows of the sources before it), then its inner source on its first row combination (Last: its
  // last). Whether the join stands on a combination; a LEFT OUTER JOIN without a matching inner row
  // still does. False when cancelled.
  // Kept, when given, receives the inner source and filter when the inner source took a row kept
  // from an earlier search (TakeKeptJoinRow); it is left alone otherwise.
  // KeyPosition: the position in this source's active row of the column the join's key is, when it
  // is one of this source's (-1: read through the condition).
  struct TKeptJoin {
    TKVRLocalCursorValue* Inner = nullptr;
    int32_t Handle = 0;
    int32_t KeyPosition = -1;
  };
  bool FirstJoinRow(TKVRExprToken& Join, bool Last, bool WantProgress, bool& Continue, TKeptJoin* Kept = nullptr);
  // Every join positioned afresh in order; whether all of them stand on a combination. Sets
  // FJoinsOnKeptRows and FKeptJoins.
  bool CheckJoins(bool Last, bool WantProgress, bool& Continue);
  // The TKeptJoin::KeyPosition of the join whose inner source Inner took a kept row for filter Handle.
  int32_t KeptKeyPosition(TKVRLocalCursorValue& Inner, int32_t Handle);
  // Each join of FKeptJoins, in order, on the row kept for its key now (TakeKeptJoinRow): true when
  // all of them are, leaving the joins as CheckJoins would. False at the first that has none; the
  // joins are then to be positioned afresh.
  bool TakeKeptJoinRows();
  // Every join positioned afresh, the answers dropped.
  void ResetJoins(bool Last, bool WantProgress, bool& Continue);
  // The odometer step from join Index outwards: the innermost join moves first; when it runs out the
  // join before it moves and the later ones are positioned afresh. False when all of them ran out.
  bool StepJoins(int32_t Index, bool Forward, bool WantProgress, bool& Continue);
  // NextRow (Forward) or PriorRow: the joins' odometer first, then the source's next row with a
  // combination.
  bool StepRow(bool Forward, bool WantProgress, bool& Continue);
  // From the source's current row on, moving Forward or back, the first row with a combination of the
  // joins.
  bool SearchJoins(bool Forward, bool WantProgress, bool& Continue);
  // Whether the cursor stands past its last row (Forward) or before its first.
  bool AtEnd(bool Forward);
  // The source stands on the last row of its key search and, when joined itself, on a combination
  // whose joins are all JoinsOnLastSoughtRow: its next move finds no row.
  bool OnLastSoughtRow() const;
  // Every join's inner source is OnLastSoughtRow.
  bool JoinsOnLastSoughtRow() const;
  // The view query behind the cursor when it is a temporary view's; nullptr otherwise.
  TKVRViewResultQuery* TemporaryViewQuery() const;
  [[noreturn]] void RaiseClosedCursor() const;
  // The value takes the type of First, the column it reads; nothing when First is nullptr.
  void DescribeReferencedColumn(const TKVRColumn* First);

  TKVRLocalExprEvaluator& FEvaluator;
  TKVRExprToken& FToken;
  TKVRLocalDatabaseManager* FDatabaseManager = nullptr;
  const TKVRExprToken* FReadColumns = nullptr;
  std::unique_ptr<TKVRLocalCursor> FCursor;
  std::unique_ptr<TKVRCursorRow> FActiveRow;
  // Whether the last move left the source and its joins on a combination.
  bool FCombination = false;
  // With FCombination: the positioning that made the combination put every join on the one row
  // TakeKeptJoinRow gave it, so each inner source is OnLastSoughtRow. Only this value's moves move
  // its inner sources, and each of them clears the flag or sets it again. FKeptJoins are the joins
  // that positioning took, in join order (their room kept from row to row).
  bool FJoinsOnKeptRows = false;
  std::vector<TKeptJoin> FKeptJoins;
  // While seeking, the rows of the last key search (ascending) and the place of the current one in
  // them; -1 and the count stand before the first and past the last.
  bool FSeeking = false;
  std::vector<int32_t> FSeekRows;
  int32_t FSeekPosition = 0;
  // The first row of the search was read with it and nothing moved since: the cursor stands on it,
  // or the row came from the cursor's copy and the cursor stays where it stood.
  bool FSeekStands = false;
  // The active row holds that first row, read by the search, until SeekRow first takes it.
  bool FSeekRead = false;
  // While seeking: from the current place on in Forward's direction, the first row still there.
  void SeekRow(bool Forward);
};

// The evaluator's default maker of ttTABLEREF values.
std::unique_ptr<TKVRCursorValue> MakeCursorValue(TKVRLocalExprEvaluator& Evaluator, TKVRExprToken& Token);

}  // namespace kvr
