// Local filters: the row restrictions of a local cursor. Each filter keeps the rows that satisfy it
// as a row bitmap (bit N: the row with physical number N), fills it on Update through its navigators
// (one row navigator and one navigator per index of the cursor's table, made on first use), and keeps
// it current one row at a time as rows change. TKVRExprFilter holds a condition written as filter
// text and builds its bitmap from one cached bitmap per condition, answering indexed conditions from
// key ranges and the rest by row scans. A filter belongs to one cursor and is used by the thread of
// the session that owns it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/base/kvrbitmap.h"
#include "engine/local/cursor/kvrfilterexpr.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrtoken.h"

namespace kvr {

class TKVRContainedIndexKeyValues;
class TKVREvaluatorContext;
class TKVRExprFilter;
class TKVRExprToken;
class TKVRKeyValues;
class TKVRFilterExpr;
class TKVRFilterIndexNavigator;
class TKVRFilterRowsetNavigator;
class TKVRLocalCursor;
class TKVRLocalExprEvaluator;
class TKVRSessionServices;
class TKVRRowValues;
class TKVRVirtualTableManager;

// Filter kinds by execution type, also their order in a filter list.
constexpr int32_t KVRFilterRange = 0;
constexpr int32_t KVRFilterExpression = 1;
constexpr int32_t KVRFilterExprRange = 2;
constexpr int32_t KVRFilterSeqRange = 3;

class TKVRLocalFilter : public TKVRFilter {
 public:
  // An inactive filter of OwnerCursor (not owned; it outlives the filter) with an empty bitmap and
  // one empty navigator slot per index of the cursor.
  explicit TKVRLocalFilter(TKVRLocalCursor& OwnerCursor);
  // Frees the navigators, then the bitmap.
  ~TKVRLocalFilter() override;
  TKVRLocalFilter(const TKVRLocalFilter&) = delete;
  TKVRLocalFilter& operator=(const TKVRLocalFilter&) = delete;

  TKVRLocalCursor& Cursor() const { return FCursor; }
  int32_t Position() const { return FPosition; }
  bool Dependencies() const { return FDependencies; }
  bool Active() const { return FActive; }
  // The filter's rows; owned.
  TKVRSparseBitmap& Bitmap() const { return FBitmap; }
  int32_t ExecutionType() const { return FExecutionType; }
  int32_t OptimizeType() const { return FOptimizeType; }
  void SetOptimizeType(int32_t Value) { FOptimizeType = Value; }
  int32_t NumIndexNavigators() const { return FNumIndexNavigators; }

  // The services of the cursor's table and session. Session is nullptr when the cursor's database
  // is not one of a local session.
  TKVRVirtualTableManager& TableManager() const;
  TKVRSessionServices* Session() const {
    if (!FSessionKnown) FindSession();
    return FSession;
  }
  // The session's abort check: false when the user asked to stop (true without a session).
  bool CheckProgressInterval();

  // ---- Virtual operations ----
  // Reports PercentDone through the session; Continue false when the user asked to stop.
  virtual void SetProgress(int32_t PercentDone, bool& Continue);
  // No change when equal; deactivating empties the bitmap.
  virtual void SetActive(bool Value);
  virtual void SetPosition(int32_t Value) { FPosition = Value; }
  virtual void SetDependencies(bool Value) { FDependencies = Value; }
  virtual void Prepare(int32_t IndexNumber) { (void)IndexNumber; }
  virtual void Unprepare() {}
  virtual void Optimize() {}
  virtual void Assign(TKVRLocalFilter& ObjectToAssign) { (void)ObjectToAssign; }
  // This filter as an expression filter; nullptr for other kinds. A join looks its filter up this way
  // for every outer row.
  virtual TKVRExprFilter* AsExprFilter() { return nullptr; }
  // Recomputes the bitmap within its BitCount. With UpperOperator toAND the bitmap already holds the
  // candidate rows (the AND of the filters before this one). False when the user aborted, the bitmap
  // then holding a partial result.
  virtual bool Update(TKVRTokenOperator UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate,
                      bool WantProgress) = 0;
  // Whether the row satisfies the filter; true in the base.
  virtual bool CheckRow(TKVRRowValues& RowValues);
  // BitCount raised to RowNumber when lower; the row's bit set when CheckRow, else cleared; answers
  // CheckRow.
  virtual bool ValidateRow(int32_t RowNumber, TKVRRowValues& RowValues);
  // BitCount raised as above; the row's bit set.
  virtual void UpdateRow(int32_t RowNumber, TKVRRowValues& RowValues);
  // BitCount raised as above; the row's bit cleared.
  virtual void DeleteRow(int32_t RowNumber);

  // ---- Navigators ----
  // Made on first use.
  TKVRFilterRowsetNavigator& GetRowsetNavigator();
  TKVRFilterRowsetNavigator& RowsetNavigator() { return GetRowsetNavigator(); }
  // Made on first use; the index manager's current index becomes IndexNumber every time. Raises
  // ERangeError for a number outside the slots.
  TKVRFilterIndexNavigator& GetIndexNavigator(int32_t IndexNumber);
  // The navigator of index IndexNumber when one was made; nullptr otherwise (none is made).
  TKVRFilterIndexNavigator* MadeIndexNavigator(int32_t IndexNumber) const {
    return IndexNumber < 0 || IndexNumber >= FNumIndexNavigators ? nullptr
                                                                  : FIndexNavigators[static_cast<size_t>(IndexNumber)].get();
  }
  // Frees the row navigator and every index navigator.
  void FreeNavigators();

 protected:
  void SetExecutionType(int32_t Value) { FExecutionType = Value; }

 private:
  // Raises BitCount to RowNumber when lower.
  void CoverRow(int32_t RowNumber);

  // Looked up at first use: most filters (a cursor's range filters) never ask.
  void FindSession() const;

  TKVRLocalCursor& FCursor;
  mutable TKVRSessionServices* FSession = nullptr;
  mutable bool FSessionKnown = false;
  int32_t FPosition = 0;
  bool FDependencies = false;
  bool FActive = false;
  // Held in place: a cursor makes several filters at every open.
  mutable TKVRSparseBitmap FBitmap{true, true, 0};
  int32_t FExecutionType = 0;
  int32_t FOptimizeType = 0;
  std::unique_ptr<TKVRFilterRowsetNavigator> FRowsetNavigator;
  int32_t FNumIndexNavigators = 0;
  std::vector<std::unique_ptr<TKVRFilterIndexNavigator>> FIndexNavigators;
};

// A filter whose rows satisfy a compiled condition over the cursor's columns (execution type 1).
// Life: made, its expression's text set and compiled (or a query's tree handed over) and normalised,
// Prepare, then Optimize; Update as often as wanted; Unprepare before the tree goes.
class TKVRExprFilter : public TKVRLocalFilter {
 public:
  using TKVRExprMaker = std::function<std::unique_ptr<TKVRFilterExpr>(TKVRExprFilter& Filter)>;

  // A filter of OwnerCursor with a plain filter expression; its own context runs against the
  // current database and table of ContextToUse; the evaluator is the session's.
  TKVRExprFilter(TKVRLocalCursor& OwnerCursor, TKVREvaluatorContext& ContextToUse);
  // Unprepares, then frees the context and the expression.
  ~TKVRExprFilter() override;

  TKVRExprFilter* AsExprFilter() override { return this; }
  TKVRFilterExpr& Expr() const { return *FExpr; }
  TKVRLocalExprEvaluator& Evaluator() const { return *FEvaluator; }
  TKVREvaluatorContext& Context() const { return *FContext; }

  // Gives every token of the expression its value holder, in the filter's context. IndexNumber is
  // not used.
  void Prepare(int32_t IndexNumber) override;
  // Releases the token values (when the expression owns its tree) and frees every cached bitmap and
  // every kept key answer (CollectEqualRows).
  void Unprepare() override;
  // The expression's optimisation; the filter's OptimizeType becomes the root condition's.
  void Optimize() override;
  // Refreshes the cached condition bitmaps (all of them with ForceUpdate), rebuilds the root's and
  // takes it (ANDed into the candidates with toAND). IndexNumberToUse is not used.
  bool Update(TKVRTokenOperator UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate,
              bool WantProgress) override;
  // The condition evaluated on RowValues is True.
  bool CheckRow(TKVRRowValues& RowValues) override;
  // The row's bit set, then cleared unless the condition is True on RowValues. The key span is
  // forgotten (the row may lie outside it).
  void UpdateRow(int32_t RowNumber, TKVRRowValues& RowValues) override;
  // As the base; the key span is forgotten.
  bool ValidateRow(int32_t RowNumber, TKVRRowValues& RowValues) override;

  // A key span of index IndexNumber that holds every row of the filter's bitmap: the first and last
  // key an index walk of a comparison or BETWEEN marked, when that condition is the root or is
  // reached from it through AND alone and its bitmap was built since the filter last changed a row
  // by itself. False when there is none; Start and End then stay as they were. OneKey, when given,
  // tells whether the span is the one key of an equality on a whole unique key (Start equals End).
  bool KeySpan(int32_t IndexNumber, TKVRKeyValues*& Start, TKVRKeyValues*& End, bool* OneKey = nullptr);

  // Computes Token's own bitmap (made when missing) within the filter bitmap's BitCount. Source, when
  // given, holds the candidate rows (the conditions ANDed before this one). Built tells whether the
  // bitmap was computed now rather than reused. False when the user aborted.
  bool BuildTokenBitmap(TKVRExprToken& Token, TKVRSparseBitmap* Source, bool& Built, bool WantProgress);
  // Drops the cached bitmaps whose dynamic-parameter or linked-column inputs changed (every one with
  // ForceUpdate), and those of the conditions above them.
  void RefreshBitmaps(bool ForceUpdate);
  // The index that serves a search on Token (a column or row value of columns); -1 when none.
  int32_t GetIndexNumber(TKVRExprToken& Token);
  int32_t GetTextIndexNumber(TKVRExprToken& Token);
  // The filter's navigator of IndexNumber (its index made current); nullptr for -1.
  TKVRFilterIndexNavigator* NavigatorForIndex(int32_t IndexNumber);
  // The navigator of the first primary key, else of index 0; nullptr when the table has no index.
  TKVRFilterIndexNavigator* GetPrimaryIndexNavigator();

  // The index that answers the filter's whole condition when it is one equality an index serves (a
  // column, or row value of columns, "=" values that read no row of this cursor): the condition an
  // Update answers by one key search. -1 for any other condition.
  int32_t EqualKeyIndex();
  // For such a condition, the rows an Update would select, found by one key search with the right
  // operand's current value, into Rows in index order; false (Rows untouched) for any other.
  // Nothing of the filter changes: neither its bitmap nor the cached condition bitmaps. The rows of
  // an integer operand are remembered until the table or the condition changes, so that a value met
  // again (a join's key repeating over the outer rows) takes no search.
  bool CollectEqualRows(std::vector<int32_t>& Rows);
  // CollectEqualRows' answer when it is remembered for the operand's current value at Counter, the
  // table's current update counter, and the operand is a column of another source (nothing to
  // evaluate); false (Rows untouched) when CollectEqualRows would have to search.
  bool KeptEqualRows(int32_t Counter, std::vector<int32_t>& Rows);
  // The same when that answer is exactly one row: its number; 0 when the answer is not kept, or is
  // no row or several (nothing counted then). Operand, when given, is the value the operand's column
  // reference reads now (KeptEqualRowsOperand), taken instead of looking it up through the reference.
  inline int32_t KeptEqualRow(int32_t Counter, TKVRValue* Operand = nullptr);
  // The value the operand's column reference of another source reads now, and the row-value position
  // it names (Position); nullptr when the condition has no such operand.
  TKVRValue* KeptEqualRowsOperand(int32_t& Position);
  // The position of the column whose stored values give CollectEqualRows' answers for every value,
  // when the cursor is to take them from the table's Rows rows at once rather than search value by
  // value: the condition is a plain integer column "=" an integer operand, and at Counter answers
  // were kept for one in eight of the rows, rounded down, and at least one (or, with at least Rows
  // keys expected, for one value), or the table has fewer than EqualRowsFillSought rows and the
  // operand is a column of another source; and none were taken from the rows yet. -1 otherwise.
  int32_t EqualRowsFillColumn(int32_t Counter, int32_t Rows);
  // The least number of keys CollectEqualRows is expected to be asked for until the filter goes (a
  // join's outer rows); 0 when not known.
  void SetExpectedEqualSearches(int32_t Count) { FExpectedEqualSearches = Count; }
  // The kept answers become those AddEqualRow gives, rows in ascending order, as found at Counter,
  // from a table of Rows rows; no further fill is asked for at Counter.
  void StartEqualRowsFill(int32_t Counter, int32_t Rows);
  void AddEqualRow(int64_t Value, int32_t Number);
  void ForgetEqualRows();
  static constexpr size_t EqualRowsFillSought = 16;

  // How many condition bitmaps of optimised conditions (index walks) were computed so far.
  int64_t OptimizedBuildCount() const { return FOptimizedBuildCount; }

 protected:
  // The same with the expression made by MakeExpr (a query filter's expression).
  TKVRExprFilter(TKVRLocalCursor& OwnerCursor, TKVREvaluatorContext& ContextToUse, const TKVRExprMaker& MakeExpr);

 private:
  // The evaluation of the condition on RowValues in the filter's context.
  bool EvaluateOnRow(TKVRRowValues& RowValues);
  // BuildTokenBitmap inside the filter's context.
  bool BuildToken(TKVRExprToken& Token, TKVRSparseBitmap* Source, bool& Built, bool WantProgress);
  // The same for a condition that is no AND or OR met through an index.
  bool BuildCondition(TKVRExprToken& Token, TKVRSparseBitmap* Source, bool& Built, bool WantProgress);
  // A condition answered through its index into Rows; false when no index answers it (it is then
  // evaluated row by row). FAborted tells whether a key scan was stopped.
  bool BuildIndexedToken(TKVRExprToken& Token, bool Created, bool& Built, bool WantProgress, TKVRSparseBitmap& Rows);
  // The index of an indexed condition: its OptimizeNumber, looked up from Column and stored when -1.
  int32_t ConditionIndex(TKVRExprToken& Token, TKVRExprToken& Column, bool TextIndex);

  // Keeps the span Navigator's last walk marked for Token, or forgets the span when there is none.
  void TakeSpan(TKVRExprToken& Token, TKVRFilterIndexNavigator& Navigator);

  TKVRLocalExprEvaluator* FEvaluator;
  std::unique_ptr<TKVREvaluatorContext> FContext;
  std::unique_ptr<TKVRFilterExpr> FExpr;
  int64_t FOptimizedBuildCount = 0;
  bool FAborted = false;
  // The condition whose walk gave the span (nullptr: no span), the index and the keys.
  TKVRExprToken* FSpanToken = nullptr;
  int32_t FSpanIndex = -1;
  bool FSpanOneKey = false;
  std::unique_ptr<TKVRContainedIndexKeyValues> FSpanStart;
  std::unique_ptr<TKVRContainedIndexKeyValues> FSpanEnd;
  // CollectEqualRows' answers by operand value, all found at table update counter
  // FEqualRowsCounter for operands of type FEqualRowsType; FEqualRowsKept row numbers in all, and how
  // many answers were taken from here.
  // The rows of one value: the first in place (0: none), any further ones after it. A key column's
  // value has one row, and its answer then costs no allocation of its own.
  struct TEqualRows {
    int32_t First = 0;
    std::vector<int32_t> More;
    void Add(int32_t Number);
    void CopyTo(std::vector<int32_t>& Rows) const;
  };
  // The answers by value: open addressing over a power-of-two table kept at most half full, so that
  // a join's lookup per outer row is one hash and a probe or two, and a fill of a table's values
  // allocates once rather than per value.
  class TEqualRowsTable {
   public:
    // No values; the table keeps its room.
    void Clear();
    // Room for Count values without growing.
    void Reserve(size_t Count);
    size_t Size() const { return FCount; }
    bool Empty() const { return FCount == 0; }
    // The answer of Value; nullptr when none is kept.
    inline const TEqualRows* Find(int64_t Value) const;
    // The answer of Value, made with no rows when none was kept.
    TEqualRows& Add(int64_t Value);

   private:
    struct TSlot {
      int64_t Value = 0;
      TEqualRows Rows;
      bool Used = false;
    };
    inline size_t Home(int64_t Value) const;
    // The table rehashed into Slots slots (a power of two above twice the count).
    void Resize(size_t Slots);
    std::vector<TSlot> FSlots;
    size_t FCount = 0;
  };
  TEqualRowsTable FEqualRows;
  // The kept answer for the operand's current value at Counter (read from Operand when given);
  // nullptr when there is none.
  inline const TEqualRows* FindKeptEqualRows(int32_t Counter, TKVRValue* Operand = nullptr);
  // The operand type whose answers a fill from the table's Rows rows would give at Counter, as
  // EqualRowsFillColumn asks; dtNone when no fill is due.
  int32_t EqualRowsFillType(int32_t Counter, int32_t Rows) const;
  int32_t FEqualRowsCounter = 0;
  int32_t FEqualRowsType = 0;
  // The condition they answer: the expression's root when they were found.
  const TKVRExprToken* FEqualRowsRoot = nullptr;
  size_t FEqualRowsKept = 0;
  size_t FEqualRowsHits = 0;
  // The counter at which the answers were last taken from the rows (0: never).
  int32_t FEqualRowsFilled = 0;
  int32_t FExpectedEqualSearches = 0;
};

// Inline: a join takes a kept answer for every outer row and inner source.

const TKVRExprFilter::TEqualRows* TKVRExprFilter::FindKeptEqualRows(int32_t Counter, TKVRValue* Operand) {
  // Answers are kept only for the condition EqualKeyIndex took: the same root answers them still.
  TKVRExprToken* Root = FExpr->Tokens();
  if (Counter != FEqualRowsCounter || FEqualRows.Empty() || Root != FEqualRowsRoot) return nullptr;
  TKVRExprToken* Right = Root->RightToken();
  if (Right == nullptr || Right->TokenType() != ttLINKEDCOLUMNREF || Right->Value() == nullptr) return nullptr;
  if (Operand == nullptr) Operand = &Right->Value()->DatumSource();
  const int32_t Type = Operand->DataType();
  if (Type != FEqualRowsType || (Type != dtSmallInt && Type != dtInteger && Type != dtBigInt) ||
      Operand->IsNull())
    return nullptr;
  return FEqualRows.Find(Operand->AsLargeInt());
}

int32_t TKVRExprFilter::KeptEqualRow(int32_t Counter, TKVRValue* Operand) {
  const TEqualRows* Kept = FindKeptEqualRows(Counter, Operand);
  if (Kept == nullptr || Kept->First == 0 || !Kept->More.empty()) return 0;
  ++FEqualRowsHits;
  return Kept->First;
}

size_t TKVRExprFilter::TEqualRowsTable::Home(int64_t Value) const {
  // Fibonacci hashing: keys that run 1, 2, 3 spread over the whole table.
  const uint64_t Mixed = static_cast<uint64_t>(Value) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(Mixed >> 32) & (FSlots.size() - 1);
}

const TKVRExprFilter::TEqualRows* TKVRExprFilter::TEqualRowsTable::Find(int64_t Value) const {
  if (FCount == 0) return nullptr;
  const size_t Mask = FSlots.size() - 1;
  for (size_t I = Home(Value);; I = (I + 1) & Mask) {
    const TSlot& Slot = FSlots[I];
    if (!Slot.Used) return nullptr;
    if (Slot.Value == Value) return &Slot.Rows;
  }
}

}  // namespace kvr
