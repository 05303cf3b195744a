// The filter navigators: the two workers that fill a filter's row bitmap from a table's storage.
// TKVRFilterRowsetNavigator scans the row file in physical order (evaluating a condition row by row,
// marking live rows, or finding the key range of a set of rows); TKVRFilterIndexNavigator walks one
// index and marks the rows whose keys satisfy a condition, estimates row counts from the B-tree, and
// serves text searches. A row bitmap's bit N is the row with physical number N; deleted rows are never
// marked and index walks never mark a bit above the bitmap's BitCount. Navigators belong to one filter
// of one cursor and run on the thread of the session that owns it; they never change stored data.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/kvrprogress.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrrownav.h"
#include "engine/values/kvrtoken.h"

namespace kvr {

class TKVRContainedIndexKeyValues;
class TKVRContainedValue;
class TKVRExprToken;
class TKVRIndexKeyValues;
class TKVRKeyValues;
class TKVRLocalExprEvaluator;
class TKVRLocalFilter;
class TKVRSparseBitmap;
class TKVRValue;
class TKVRWordList;

class TKVRFilterRowsetNavigator;
class TKVRRowsetRow;

// ---- Patterns of LIKE and the text searches ----
// The literal prefix of Pattern into Prefix (escape characters taken out, each escaped character
// kept) up to the first Strip character; answers the prefix length when a Strip character ended it,
// else 0 (the whole pattern is the exact text to find).
int32_t LikeLiteralPrefix(std::u16string_view Pattern, char16_t Strip, char16_t Escape, std::u16string& Prefix);
// Whether a LIKE pattern can be answered by key searches on a column of Collation: the default
// code-point collation, no '_', and no '%' but a closing run whose first sign is not escaped.
bool LikeKeySearchable(int32_t Collation, std::u16string_view Pattern, char16_t Escape);
// Whether text-search words can be answered by key searches: no inner '*', and a closing '*' only
// under the default collation.
bool WordsKeySearchable(int32_t Collation, const TKVRWordList& Words);
// The LIKE escape character: the first character of argument 2's value when given, else 0.
char16_t LikeEscapeChar(TKVRExprToken& Token, std::u16string& Scratch);

// Paces the release of the table's read lock during a long row scan: CheckInterval answers false
// exactly when 250 ms or more passed since it last did (or since Start) at the top nesting level.
// Nothing is reported anywhere.
class TKVRFilterRowsetNavigatorLockProgress : public TKVRProgress {
 public:
  explicit TKVRFilterRowsetNavigatorLockProgress(TKVRFilterRowsetNavigator& RowsetNavigatorToUse);

  TKVRFilterRowsetNavigator& RowsetNavigator() const { return FRowsetNavigator; }
  // The tick source (milliseconds); the environment's when empty. Tests inject their own clock.
  std::function<uint32_t()> OnGetTickCount;

 protected:
  bool DoProgress() override { return false; }
  bool DoAbortCheck() override { return true; }
  void DoStatusMessage(std::u16string_view, bool) override {}
  void DoLogMessage(std::u16string_view) override {}
  uint32_t GetTickCount() override;

 private:
  TKVRFilterRowsetNavigator& FRowsetNavigator;
};

// Row scans of a filter's table. Each builder answers false when the session's progress check asked
// to stop (the bitmap then holds what was marked so far), else true. Every slot taken from the row
// cache is given back, and the lock progress finished, whatever passes. The read lock of the table is
// released at least every 250 ms of a scan so that other sessions can write.
class TKVRFilterRowsetNavigator : public TKVRRowsetNavigator {
 public:
  // A navigator over the row file of OwnerFilter's cursor's table.
  explicit TKVRFilterRowsetNavigator(TKVRLocalFilter& OwnerFilter);
  ~TKVRFilterRowsetNavigator() override;

  TKVRLocalFilter& Filter() const { return FFilter; }
  TKVRFilterRowsetNavigatorLockProgress& LockProgress() const { return *FFilterLockProgress; }
  // The values of the row being visited (bound to the cached slot while it is held).
  TKVRRowsetRowValues& SearchRowValues() const { return *FScanRowValues; }

  // UpperOperator toAND: Bitmap holds the candidate rows; each is evaluated and its bit cleared when
  // the row is deleted or Token is not True on it. Otherwise Bitmap is cleared and the bit of every
  // live row on which Token is True is set. Token is evaluated with Evaluator in its current context,
  // the row being the context's current row.
  bool BuildUnoptimizedBitmap(TKVRSparseBitmap& Bitmap, TKVRTokenOperator UpperOperator, TKVRExprToken& Token,
                              TKVRLocalExprEvaluator& Evaluator, bool WantProgress);
  // The smallest and largest key on index IndexNumber (index order, whole values, case-sensitive) of
  // the live rows of Bitmap go into StartKeyValues and EndKeyValues; Bitmap is unchanged. With no
  // such row both keep what they held.
  bool BuildUnoptimizedRangeBitmap(TKVRSparseBitmap& Bitmap, int32_t IndexNumber, TKVRKeyValues& StartKeyValues,
                                   TKVRKeyValues& EndKeyValues, bool WantProgress);
  // Operator toAND: clears the bits of deleted rows in Bitmap. Otherwise: Bitmap becomes exactly the
  // live rows up to the row file's last number.
  bool BuildNonDeletedBitmap(TKVRSparseBitmap& Bitmap, TKVRTokenOperator Operator, bool WantProgress);
  // Over the candidates of Bitmap: clears the bits of deleted rows and of rows whose column at
  // ColumnPosition is NULL (the completion of a negated text search, which such rows do not pass).
  bool BuildNonNullBitmap(TKVRSparseBitmap& Bitmap, int32_t ColumnPosition, bool WantProgress);

 private:
  struct TScan;
  // Takes row Number (read-ahead ReadAhead forward), binds the scan values to it, runs Visit(Row)
  // and gives the row back; then the lock pacing and the session's progress check. False to stop.
  // Visit gets nullptr for a row the file no longer reaches.
  template <class F>
  bool VisitRow(TScan& Scan, int32_t Number, int32_t ReadAhead, F&& Visit);
  // The scans: every row number up to the row file's last number and the bitmap's BitCount (the
  // bitmap cleared first), or the set bits of the bitmap (clearing those no row stands behind, or
  // leaving the bitmap as it is). Visit(Number, Row), Row nullptr for a row no longer there.
  enum TScanKind { skAllRows, skCandidates, skReadCandidates };
  template <class F>
  bool ScanRows(TKVRSparseBitmap& Bitmap, TScanKind Kind, F&& Visit);
  bool EvaluateRow(TKVRExprToken& Token, TKVRLocalExprEvaluator& Evaluator);

  TKVRLocalFilter& FFilter;
  std::unique_ptr<TKVRRowsetRowValues> FScanRowValues;
  std::unique_ptr<TKVRFilterRowsetNavigatorLockProgress> FFilterLockProgress;
};

// Walks over one index of a filter's table. The filter makes the index manager current for this
// navigator's index before any call (TKVRLocalFilter::GetIndexNavigator); the caller evaluates the
// condition's operand tokens first, so that their values hold what to search for. A walk that finds
// the index changed underneath starts again from a cleared bitmap. Marking a key sets the rows of all
// its entries when its first KeyValueCount values are not NULL.
class TKVRFilterIndexNavigator : public TKVRIndexNavigator {
 public:
  // A navigator of index Number of OwnerFilter's cursor's table, with a search key of the index's
  // layout (one word value for a text index) in the session's character set.
  TKVRFilterIndexNavigator(TKVRLocalFilter& OwnerFilter, int32_t Number);
  ~TKVRFilterIndexNavigator() override;

  TKVRLocalFilter& Filter() const { return FFilter; }
  // The search key: values of the condition's operands (not owned) or of a search text.
  TKVRIndexKeyValues& KeyValues() const { return *FKeyValues; }
  int32_t KeyValueCount() const { return FKeyValueCount; }

  // ---- Count estimates (B-tree positions, no key walks); the table's read lock is given back ----
  // The rows Token (a comparison, BETWEEN, IN, IS [NOT] NULL, [NOT] LIKE) selects; 0 for a NULL
  // search value or another condition; a negative estimate becomes AverageExternalKeys.
  int32_t CountOptimized(TKVRExprToken& Token);
  // The sum over the words of the rows whose key equals the word (within its prefix).
  int32_t CountOptimizedContains(TKVRExprToken& Token, TKVRWordList& SearchWordList);
  // Every key of the index.
  int32_t CountUnoptimized(TKVRExprToken& Token);

  // ---- Bitmaps ----
  // The rows whose keys satisfy Token (the key-range walks); always true.
  bool BuildOptimizedBitmap(TKVRSparseBitmap& Bitmap, TKVRExprToken& Token, bool WantProgress);
  // The rows of every key from StartKeyValues to EndKeyValues, NULL keys included; always true.
  bool BuildOptimizedRangeBitmap(TKVRSparseBitmap& Bitmap, TKVRKeyValues& StartKeyValues,
                                 TKVRKeyValues& EndKeyValues, bool WantProgress);
  // The rows of an equality Token (a comparison on the index's columns) as one key search finds
  // them: the rows of every entry equal to the right operand's value, not above Limit, in index
  // order, into Rows (emptied first; a NULL operand finds none). Walks that meet a change start
  // again. The same rows BuildOptimizedBitmap marks for it, without a bitmap.
  void CollectEqualRows(TKVRExprToken& Token, int32_t Limit, std::vector<int32_t>& Rows);
  // Text search by key searches into Token's own bitmap (Bitmap gives only the BitCount): the rows
  // of each word, intersected for CONTAINS forms, united for CONTAINS ANY forms; always true.
  bool BuildOptimizedContainsBitmap(TKVRSparseBitmap& Bitmap, TKVRExprToken& Token, TKVRWordList& SearchWordList,
                                    bool WantProgress);
  // A condition evaluated on the keys instead of the rows, into Token's own bitmap: [NOT] LIKE by
  // matching, NOT IN, and MIN or MAX (one row; with toAND the first candidate of Token's bitmap).
  // False when the progress check stopped the walk.
  bool BuildUnoptimizedBitmap(TKVRSparseBitmap& Bitmap, TKVRTokenOperator UpperOperator, TKVRExprToken& Token,
                              bool WantProgress);
  // Text search by matching every key against each wildcard word; false when stopped.
  bool BuildUnoptimizedContainsBitmap(TKVRSparseBitmap& Bitmap, TKVRExprToken& Token, TKVRWordList& SearchWordList,
                                      bool WantProgress);
  // The rows of every key of the index (every row is in every index); false when stopped.
  bool BuildNonDeletedBitmap(TKVRSparseBitmap& Bitmap, bool WantProgress);

  // ---- The span of the last build ----
  // Whether the last comparison, BETWEEN or LIKE walk marked a key; its smallest and largest marked
  // keys in index order are then SpanStart and SpanEnd (every row it marked has its key between them).
  bool SpanMarked() const { return FSpanMarked; }
  // Whether the marked span is the one key, without NULL, of an equality on a whole unique key:
  // SpanEnd is then SpanStart itself.
  bool SpanIsOneKey() const { return FSpanMarked && FSpanOneKey; }
  TKVRContainedIndexKeyValues& SpanStart() const { return *FSpanStart; }
  TKVRContainedIndexKeyValues& SpanEnd() const { return FSpanOneKey ? *FSpanStart : *FSpanEnd; }
  // Hands the marked span to Start and End and takes their old pair back as room for the next walk;
  // afterwards nothing is marked. Start then holds SpanStart, and End SpanEnd unless the span was
  // one key (SpanIsOneKey, asked before), whose end is Start.
  void HandOverSpan(std::unique_ptr<TKVRContainedIndexKeyValues>& Start,
                    std::unique_ptr<TKVRContainedIndexKeyValues>& End);
  // Whether the navigator stands on the entry of row Row with its page read while the table's
  // update counter was UpdateCounter (as the equality on a whole unique key leaves it): a cursor of
  // the same index can take the position over while the counter is unchanged.
  bool StandsOnRow(int32_t Row, int32_t UpdateCounter);

  // ---- Search keys ----
  // The arguments of a row value, else 1.
  void SetKeyValueCount(TKVRExprToken& Token);
  // The values of a row value's arguments, or Token's own value.
  void SetKeyValues(TKVRExprToken& Token);
  // LIKE: Value becomes the pattern's literal prefix (trailing '%' run removed, escapes taken out) and
  // Token's PartialLength its length; a pattern not ending in '%' stays whole with length 0.
  void SetLikeKeyValue(TKVRExprToken& Token, TKVRValue& Value);
  // The same for a search word with trailing '*' and no escape character.
  void SetWordKeyValue(TKVRExprToken& Token, TKVRValue& Value, std::u16string_view Word);

 private:
  // A retry loop: Bitmap cleared, then Build run, again while Build reports changes (false).
  template <class F>
  void Retry(TKVRSparseBitmap& Bitmap, F&& Build);
  // An estimate taken again until no change of the index interferes.
  template <class F>
  int64_t Estimate(F&& Count);
  // From the current key in a direction while Qualifies: marking keys (with NullKeys also those
  // with NULLs) and widening the span by each. False when changes were found.
  template <class F>
  bool Walk(TKVRSparseBitmap& Bitmap, bool Forward, bool NullKeys, F&& Qualifies);
  // The same from First (forward) or Last (backward).
  template <class F>
  bool WalkFromEnd(TKVRSparseBitmap& Bitmap, bool FromFirst, bool NullKeys, F&& Qualifies);
  // Every key from First with its compared values non-NULL marked when Matches; the session's
  // progress check after each key (Continue false stops).
  template <class F>
  bool KeyScan(bool& Continue, F&& Matches, TKVRSparseBitmap& Bitmap);
  bool WalkComparison(TKVRSparseBitmap& Bitmap, TKVRTokenOperator Operator, int32_t PL, bool CI);
  bool WalkRange(TKVRSparseBitmap& Bitmap, TKVRExprToken& Low, TKVRExprToken& High, int32_t PL, bool CI);
  bool WalkOutsideRange(TKVRSparseBitmap& Bitmap, TKVRExprToken& Low, TKVRExprToken& High, int32_t PL, bool CI);
  bool WalkNonNull(TKVRSparseBitmap& Bitmap);
  bool WalkNull(TKVRSparseBitmap& Bitmap);
  // The current key against the search key.
  int32_t CompareKey(int32_t PartialLength, bool CaseInsensitive);
  // The current key widens the span: walked Forward it is the largest so far, else the smallest.
  // OneKey: the key is the one entry of a whole unique key, alone in the span when it is the first.
  void WidenSpan(bool Forward, bool OneKey = false);
  // Sets the rows of the current key from the current row to its last (Forward) or first row, and
  // leaves the key cursor there; SkipKey only moves it there.
  void MarkKey(TKVRSparseBitmap& Bitmap, bool Forward);
  void SkipKey(bool Forward);
  // On a key, not past the end of a walk in that direction.
  bool OnKey(bool Forward) const;
  bool Step(bool Forward, bool& FoundChanges);
  // The first column of the index is descending.
  bool Descending() const;
  // The case flag of the searched column (collation bit 20).
  bool CaseInsensitive(TKVRExprToken& Token) const;
  // Value typed as text holding Text, the only search key value.
  void SetSearchValue(TKVRValue& Value, std::u16string_view Text, int32_t Collation);

  TKVRLocalFilter& FFilter;
  std::unique_ptr<TKVRIndexKeyValues> FKeyValues;
  int32_t FKeyValueCount = 1;
  // The value of a LIKE prefix, search word or NULL key, and the bitmap of one search word: made at
  // their first use, as most navigators serve equalities only.
  TKVRContainedValue& SearchValue();
  TKVRSparseBitmap& ScratchBitmap();
  std::unique_ptr<TKVRContainedValue> FSearchValue;
  // CollectEqualRows' operand copied, when of a fixed-size type.
  std::unique_ptr<TKVRContainedValue> FEqualValue;
  std::unique_ptr<TKVRSparseBitmap> FScratchBitmap;
  // Reused texts, so that key scans allocate nothing per key.
  std::u16string FScratchText;
  std::u16string FPatternText;
  std::u16string FPrefixText;
  std::u16string FKeyText;
  // The last LIKE pattern given to SetLikeKeyValue was not empty and had no literal prefix.
  bool FOnlyWildcards = false;
  // The table's update counter when the last comparison walk ended (see StandsOnRow).
  int32_t FWalkCounter = -1;
  // The span of the keys the last walk marked (made at its first key).
  bool FSpanMarked = false;
  bool FSpanOneKey = false;
  std::unique_ptr<TKVRContainedIndexKeyValues> FSpanStart;
  std::unique_ptr<TKVRContainedIndexKeyValues> FSpanEnd;
};

}  // namespace kvr
