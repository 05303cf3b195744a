/*
 * Works out which rows a filter condition selects and writes them into row bitmaps, either by
 * reading the table's rows or by walking an index. Row scans go through ScanRows and VisitRow,
 * which give up the read lock now and then and let the user stop them. Index builds set up search
 * values, find a key and mark the rows of the keys that qualify. When a walk meets another
 * session's change it answers false, and Retry starts that build afresh with an empty bitmap. The
 * same search values serve the row count estimates.
 */
#include "engine/local/cursor/kvrfilternav.h"

#include <algorithm>
#include <string>

#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrenv.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrwords.h"
#include "engine/local/cursor/kvrlocalfilter.h"
#include "engine/local/database/kvrreadlockhold.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/storage/kvrvirtualtablemgr.h"
#include "engine/values/kvrcontained.h"
#include "engine/values/kvrexpr.h"
#include "engine/values/kvroperators.h"
#include "engine/values/kvrtype.h"

namespace kvr {

// ---- Patterns ----

int32_t LikeLiteralPrefix(std::u16string_view Pattern, char16_t Strip, char16_t Escape, std::u16string& Prefix) {
  // The result is a length just when Strip ends the prefix; 0 means that the pattern is literal
  // throughout or starts with Strip, and Prefix tells the two apart. With % and the escape !, ab%
  // gives 2 and ab, 50!%% gives 3 and 50%, and ab gives 0 and ab.
  Prefix.clear();
  const size_t Count = Pattern.size();
  for (size_t I = 0; I < Count; ++I) {
    const char16_t C = Pattern[I];
    // An escape as the last character has nothing to protect and is taken literally.
    if (Escape != 0 && C == Escape && I + 1 < Count) {
      Prefix.push_back(Pattern[++I]);
    } else if (C == Strip) {
      return static_cast<int32_t>(Prefix.size());
    } else {
      Prefix.push_back(C);
    }
  }
  return 0;
}

bool LikeKeySearchable(int32_t Collation, std::u16string_view Pattern, char16_t Escape) {
  ClearCollationOptions(Collation);
  if (Collation != 0) return false;
  if (Pattern.find(u'_') != std::u16string_view::npos) return false;
  const size_t First = Pattern.find(u'%');
  if (First == std::u16string_view::npos) return true;
  // Nothing but wildcards may follow the first one: ab% and ab%% can be searched by prefix, ab%c
  // cannot.
  for (size_t I = First; I < Pattern.size(); ++I)
    if (Pattern[I] != u'%') return false;
  // A wildcard behind the escape is a literal, so no prefix search is claimed for it: with the
  // escape !, ab!% is refused.
  return First == 0 || Escape == 0 || Pattern[First - 1] != Escape;
}

bool WordsKeySearchable(int32_t Collation, const TKVRWordList& Words) {
  if (Words.ContainsWildcardWords()) return false;
  ClearCollationOptions(Collation);
  // A word with a trailing wildcard needs a prefix search, which is allowed in collation 0 only;
  // whole words can be looked up in other collations too.
  return Collation == 0 || !Words.ContainsEndingWildcardWords();
}

char16_t LikeEscapeChar(TKVRExprToken& Token, std::u16string& Scratch) {
  // The escape is the optional third argument; 0 stands for none, also when it is NULL or empty.
  // Of a longer text only the first character counts.
  if (Token.NumArguments() < 3 || Token.ArgumentTokens(2) == nullptr) return 0;
  TKVRValue* Value = Token.ArgumentTokens(2)->Value();
  if (Value == nullptr || Value->Null()) return 0;
  const std::u16string_view Text = ValueTextView(*Value, Scratch);
  return Text.empty() ? 0 : Text[0];
}

namespace {

// The types an index key compares from fixed bytes (TKVRIndexKey::Compare), texts and bytes not.
bool IsFixedKeyType(int32_t DataType) {
  // Relies on the order of the data type constants: a type added between these two counts as
  // fixed.
  return DataType >= dtBoolean && DataType <= dtDayTimeInterval;
}

// Gives a slot taken from the row cache back, unbinding the values that read it first.
class TScanHold {
 public:
  TScanHold(TKVRRowsetManager& Manager, TKVRRowsetRow* Row, TKVRRowsetRowValues& Values)
      : FManager(Manager), FRow(Row), FValues(Values) {
    FValues.SetRow(Row);
  }
  ~TScanHold() {
    // The values let go of the slot before it returns to the cache, which may give it to another
    // row.
    FValues.SetRow(nullptr);
    FManager.PutRow(FRow);
  }
  TScanHold(const TScanHold&) = delete;
  TScanHold& operator=(const TScanHold&) = delete;

 private:
  TKVRRowsetManager& FManager;
  TKVRRowsetRow* FRow;
  TKVRRowsetRowValues& FValues;
};

// Start and Finish of the lock progress around one scan.
class TLockPacing {
 public:
  explicit TLockPacing(TKVRProgress& Progress) : FProgress(Progress) { FProgress.Start(); }
  ~TLockPacing() { FProgress.Finish(); }
  TLockPacing(const TLockPacing&) = delete;
  TLockPacing& operator=(const TLockPacing&) = delete;

 private:
  TKVRProgress& FProgress;
};

// The current row values of the evaluator's context for one scan, restored afterwards.
class TCurrentRow {
 public:
  // The earlier row values are remembered so that a scan started inside another evaluation hands
  // them back.
  TCurrentRow(TKVRLocalExprEvaluator& Evaluator, TKVRRowValues* Values)
      : FContext(Evaluator.Context()), FPrevious(FContext.CurrentRowValues()) {
    FContext.SetCurrentRowValues(Values);
  }
  ~TCurrentRow() { FContext.SetCurrentRowValues(FPrevious); }
  TCurrentRow(const TCurrentRow&) = delete;
  TCurrentRow& operator=(const TCurrentRow&) = delete;

 private:
  TKVRManagerContext& FContext;
  TKVRRowValues* FPrevious;
};

// Gives the table's read lock back when an estimate ends, whatever passes.
class TReadUnlock {
 public:
  explicit TReadUnlock(TKVRLocalFilter& Filter) : FFilter(Filter) {}
  // A failed unlock is swallowed, since an error thrown out of a destructor would end the program.
  ~TReadUnlock() {
    try {
      FFilter.TableManager().UnlockObject(ltRead);
    } catch (...) {
    }
  }
  TReadUnlock(const TReadUnlock&) = delete;
  TReadUnlock& operator=(const TReadUnlock&) = delete;

 private:
  TKVRLocalFilter& FFilter;
};

// A missing row counts as deleted, which is how VisitRow reports a number that the file no longer
// reaches.
bool Deleted(const TKVRRowsetRow* Row) { return Row == nullptr || Row->Status() == rsDeleted; }

// NULL is not true, so a condition whose outcome is unknown does not select the row.
bool IsTrueValue(TKVRValue* Value) { return Value != nullptr && !Value->Null() && Value->AsBoolean(); }

TKVRExprToken* ArgumentOf(TKVRExprToken& Token, int32_t Index) {
  return Index < Token.NumArguments() ? Token.ArgumentTokens(Index) : nullptr;
}

// Whether the value of a search operand (a row value: of any element) is NULL or missing.
bool OperandNull(TKVRExprToken* Operand) {
  if (Operand == nullptr) return true;
  if (Operand->TokenType() == ttROWVALUE) {
    // One NULL element makes the whole row value NULL here, nested row values included.
    for (int32_t I = 0; I < Operand->NumArguments(); ++I)
      if (OperandNull(Operand->ArgumentTokens(I))) return true;
    return false;
  }
  return Operand->Value() == nullptr || Operand->Value()->Null();
}

// The column a condition searches: the left operand of a comparison, else argument 0; the first
// element of a row value.
TKVRExprToken* SearchedColumn(TKVRExprToken& Token) {
  TKVRExprToken* Column = Token.TokenType() == ttBINARY ? Token.LeftToken() : ArgumentOf(Token, 0);
  if (Column != nullptr && Column->TokenType() == ttROWVALUE && Column->NumArguments() > 0)
    Column = Column->ArgumentTokens(0);
  return Column;
}

}  // namespace

// ---- TKVRFilterRowsetNavigatorLockProgress ----

TKVRFilterRowsetNavigatorLockProgress::TKVRFilterRowsetNavigatorLockProgress(
    TKVRFilterRowsetNavigator& RowsetNavigatorToUse)
    : FRowsetNavigator(RowsetNavigatorToUse) {
  SetInterval(KVRReadLockHoldInterval);
}

uint32_t TKVRFilterRowsetNavigatorLockProgress::GetTickCount() {
  return OnGetTickCount ? OnGetTickCount() : TKVRProgress::GetTickCount();
}

// ---- TKVRFilterRowsetNavigator ----

struct TKVRFilterRowsetNavigator::TScan {
  TKVRRowsetManager& Manager;
  bool Continue = true;
};

TKVRFilterRowsetNavigator::TKVRFilterRowsetNavigator(TKVRLocalFilter& OwnerFilter)
    : TKVRRowsetNavigator(*OwnerFilter.TableManager().GetRowsetManager()), FFilter(OwnerFilter) {
  TKVRStorageOwner& Owner = RowsetManager().Owner();
  // One set of row values serves all scans of this navigator; TScanHold binds it to the row being
  // visited and unbinds it afterwards.
  FScanRowValues =
      std::make_unique<TKVRRowsetRowValues>(Owner, Owner.CharacterSet(), RowsetManager().Table().Columns(), true);
  FFilterLockProgress = std::make_unique<TKVRFilterRowsetNavigatorLockProgress>(*this);
}

TKVRFilterRowsetNavigator::~TKVRFilterRowsetNavigator() = default;

template <class F>
bool TKVRFilterRowsetNavigator::VisitRow(TScan& Scan, int32_t Number, int32_t ReadAhead, F&& Visit) {
  TKVRRowsetRow* Row = nullptr;
  // Another session's change empties the cache; the row is read again from the changed file, which
  // may no longer reach it (an empty cuts the file): such a row counts as deleted.
  bool FoundChanges = true;
  while (FoundChanges) {
    // Checked again in each round, as a change found by GetRow may have shortened the file below
    // Number.
    if (Number > Scan.Manager.LastNumber()) break;
    Row = Scan.Manager.GetRow(Number, true, ndForward, ReadAhead, FoundChanges);
  }
  if (Row == nullptr) {
    Visit(nullptr);
  } else {
    // Visit can read the row through FScanRowValues only inside this block; the slot is back in
    // the cache before the lock is released below.
    TScanHold Hold(Scan.Manager, Row, *FScanRowValues);
    Visit(Row);
  }
  // Other sessions get the table for writing at least every KVRReadLockHoldInterval of a long scan.
  if (!FFilterLockProgress->CheckInterval()) FFilter.TableManager().UnlockObject(ltRead);
  // Here a row scan learns of the user's stop: ScanRows ends on it and the builders pass it on as
  // false.
  Scan.Continue = FFilter.CheckProgressInterval();
  return Scan.Continue;
}

bool TKVRFilterRowsetNavigator::EvaluateRow(TKVRExprToken& Token, TKVRLocalExprEvaluator& Evaluator) {
  Evaluator.Evaluate(&Token);
  return IsTrueValue(Token.Value());
}

template <class F>
bool TKVRFilterRowsetNavigator::ScanRows(TKVRSparseBitmap& Bitmap, TScanKind Kind, F&& Visit) {
  TScan Scan{RowsetManager()};
  TLockPacing Pacing(*FFilterLockProgress);
  const int32_t MaxReadAhead = Scan.Manager.MaxReadAheadBufferCount();
  // Asked anew for each row, since the last row number can change when the scan lets other
  // sessions in.
  auto Limit = [&] { return std::min(Scan.Manager.LastNumber(), Bitmap.BitCount()); };
  auto Step = [&](int32_t Number, int32_t ReadAhead) {
    VisitRow(Scan, Number, ReadAhead, [&](TKVRRowsetRow* Row) { Visit(Number, Row); });
  };
  if (Kind == skAllRows) {
    Bitmap.ClearBits();
    for (int32_t Number = 1; Scan.Continue && Number <= Limit(); ++Number) Step(Number, MaxReadAhead);
    return Scan.Continue;
  }
  int32_t Number = 0;
  // Number carries the position: NextBitSet moves it to the next set bit, so clearing the current
  // bit in Visit does not disturb the walk.
  while (Scan.Continue && Bitmap.NextBitSet(Number)) {
    // A candidate set that is being narrowed must not keep numbers past the last row; one that is
    // only read stays as it is and the scan just ends.
    if (Number > Limit()) {
      // No row stands behind such a bit.
      if (Kind == skReadCandidates) break;
      Bitmap.ClearBit(Number, true);
      continue;
    }
    // The read-ahead follows the candidates at hand, not the full buffer count, which would fetch
    // rows that are no candidates.
    Step(Number, Bitmap.NextBitsSet(Number - 1, MaxReadAhead));
  }
  return Scan.Continue;
}

bool TKVRFilterRowsetNavigator::BuildUnoptimizedBitmap(TKVRSparseBitmap& Bitmap, TKVRTokenOperator UpperOperator,
                                                       TKVRExprToken& Token, TKVRLocalExprEvaluator& Evaluator,
                                                       bool WantProgress) {
  (void)WantProgress;
  // Must come before the scan: columns in the condition take their values from the context's
  // current row, here the values that VisitRow binds to each row.
  TCurrentRow Current(Evaluator, FScanRowValues.get());
  // After AND the bitmap already holds candidates and the rest of the table is not read: from {2,
  // 5, 9}, with row 5 failing, {2, 9} remains. Otherwise the rows are all read and the bitmap is
  // built from empty.
  if (UpperOperator == toAND) {
    return ScanRows(Bitmap, skCandidates, [&](int32_t Number, TKVRRowsetRow* Row) {
      if (Deleted(Row) || !EvaluateRow(Token, Evaluator)) Bitmap.ClearBit(Number, true);
    });
  }
  return ScanRows(Bitmap, skAllRows, [&](int32_t Number, TKVRRowsetRow* Row) {
    if (!Deleted(Row) && EvaluateRow(Token, Evaluator)) Bitmap.SetBit(Number);
  });
}

bool TKVRFilterRowsetNavigator::BuildUnoptimizedRangeBitmap(TKVRSparseBitmap& Bitmap, int32_t IndexNumber,
                                                            TKVRKeyValues& StartKeyValues,
                                                            TKVRKeyValues& EndKeyValues, bool WantProgress) {
  (void)WantProgress;
  auto* Table = dynamic_cast<TKVRTableManager*>(&FFilter.TableManager());
  // Without a table manager of this kind there are no keys to build; the bounds stay as they were.
  if (Table == nullptr) return true;
  bool First = true;
  return ScanRows(Bitmap, skReadCandidates, [&](int32_t, TKVRRowsetRow* Row) {
    if (Deleted(Row)) return;
    Table->BuildKey(*FScanRowValues, IndexNumber, false);
    TKVRIndexKeyValues& Key = Table->GetKeyValues(IndexNumber);
    // Smallest and largest key are tracked in one pass: rows with the keys 7, 3, 9 in an ascending
    // index take the start from 7 to 3 and the end from 7 to 9. With no live row neither is
    // written, so the caller's bounds keep their old values.
    if (First) {
      StartKeyValues.Assign(Key);
      EndKeyValues.Assign(Key);
      First = false;
      return;
    }
    if (Key.Compare(StartKeyValues, 0, false) < 0) StartKeyValues.Assign(Key);
    if (Key.Compare(EndKeyValues, 0, false) > 0) EndKeyValues.Assign(Key);
  });
}

bool TKVRFilterRowsetNavigator::BuildNonDeletedBitmap(TKVRSparseBitmap& Bitmap, TKVRTokenOperator Operator,
                                                      bool WantProgress) {
  (void)WantProgress;
  if (Operator == toAND) {
    return ScanRows(Bitmap, skCandidates, [&](int32_t Number, TKVRRowsetRow* Row) {
      if (Deleted(Row)) Bitmap.ClearBit(Number, true);
    });
  }
  return ScanRows(Bitmap, skAllRows, [&](int32_t Number, TKVRRowsetRow* Row) {
    if (!Deleted(Row)) Bitmap.SetBit(Number);
  });
}

bool TKVRFilterRowsetNavigator::BuildNonNullBitmap(TKVRSparseBitmap& Bitmap, int32_t ColumnPosition,
                                                   bool WantProgress) {
  (void)WantProgress;
  // Can only narrow: a row whose bit is not set on entry is neither read nor added.
  return ScanRows(Bitmap, skCandidates, [&](int32_t Number, TKVRRowsetRow* Row) {
    if (Deleted(Row) || FScanRowValues->Items(ColumnPosition)->IsNull()) Bitmap.ClearBit(Number, true);
  });
}

// ---- TKVRFilterIndexNavigator ----

TKVRFilterIndexNavigator::TKVRFilterIndexNavigator(TKVRLocalFilter& OwnerFilter, int32_t Number)
    : TKVRIndexNavigator(*OwnerFilter.TableManager().GetIndexManager(), Number), FFilter(OwnerFilter) {
  const int32_t CharacterSet = IndexManager().Owner().CharacterSet();
  FKeyValues = std::make_unique<TKVRIndexKeyValues>(CharacterSet, Index());
  // Each index column can need a search value, and a text search needs one in any case.
  FKeyValues->SetCapacity(std::max(Index().Count(), 1));
  FEqualValue = std::make_unique<TKVRContainedValue>(CharacterSet);
}

TKVRFilterIndexNavigator::~TKVRFilterIndexNavigator() = default;

TKVRContainedValue& TKVRFilterIndexNavigator::SearchValue() {
  // Made at first use and shared by the pattern, word and NULL searches, so each of them
  // overwrites the value of the one before.
  if (!FSearchValue) {
    FSearchValue = std::make_unique<TKVRContainedValue>(IndexManager().Owner().CharacterSet());
    FSearchValue->SetRaiseTruncationErrors(false);
  }
  return *FSearchValue;
}

TKVRSparseBitmap& TKVRFilterIndexNavigator::ScratchBitmap() {
  if (!FScratchBitmap) FScratchBitmap = std::make_unique<TKVRSparseBitmap>(true, true, 0);
  return *FScratchBitmap;
}

// The first column alone decides the direction; the walks choose their starting end by it.
bool TKVRFilterIndexNavigator::Descending() const { return Index().Count() > 0 && Index().Columns(0).Descending; }

bool TKVRFilterIndexNavigator::CaseInsensitive(TKVRExprToken& Token) const {
  TKVRExprToken* Column = SearchedColumn(Token);
  return Column != nullptr && Column->IgnoreCase();
}

void TKVRFilterIndexNavigator::SetKeyValueCount(TKVRExprToken& Token) {
  // Says how many leading key columns a condition compares: (A, B) = (1, 2) gives 2. The NULL
  // tests of the walks use it, so it has to be set before a walk starts.
  FKeyValueCount = Token.TokenType() == ttROWVALUE ? Token.NumArguments() : 1;
}

void TKVRFilterIndexNavigator::SetKeyValues(TKVRExprToken& Token) {
  FKeyValues->DeleteAll();
  if (Token.TokenType() == ttROWVALUE) {
    for (int32_t I = 0; I < Token.NumArguments(); ++I) FKeyValues->Add(Token.ArgumentTokens(I)->Value());
  } else {
    FKeyValues->Add(Token.Value());
  }
}

void TKVRFilterIndexNavigator::SetSearchValue(TKVRValue& Value, std::u16string_view Text, int32_t Collation) {
  // A search text is compared in the index's collation up to its own length, so it is stored whole
  // (never cut to the column's length, which would let a longer prefix match shorter keys).
  Value.SetDataType(dtCharacter);
  Value.SetSubType(subVarLength);
  Value.SetCollation(Collation);
  Value.SetLength(static_cast<int32_t>(Text.size()));
  Value.SetAsString(Text);
  FKeyValues->DeleteAll();
  FKeyValues->Add(&Value);
}

void TKVRFilterIndexNavigator::SetLikeKeyValue(TKVRExprToken& Token, TKVRValue& Value) {
  const char16_t Escape = LikeEscapeChar(Token, FScratchText);
  TKVRValue& Pattern = *Token.ArgumentTokens(1)->Value();
  const std::u16string_view PatternText = ValueTextView(Pattern, FPatternText);
  FOnlyWildcards = false;
  // The length goes into the token, from where callers read it back after this call: ab% leaves 2
  // for a prefix compare, ab leaves 0 for a compare of the whole value.
  Token.SetPartialLength(LikeLiteralPrefix(PatternText, u'%', Escape, FPrefixText));
  // A pattern of wildcards alone has no prefix to search for.
  FOnlyWildcards = FPrefixText.empty() && !PatternText.empty();
  SetSearchValue(Value, FPrefixText, Pattern.Collation());
}

void TKVRFilterIndexNavigator::SetWordKeyValue(TKVRExprToken& Token, TKVRValue& Value, std::u16string_view Word) {
  size_t Length = Word.size();
  while (Length > 0 && Word[Length - 1] == u'*') --Length;
  // For data* the value searched is data with a partial length of 4; for data without the wildcard
  // the length is 0 and the whole value has to match.
  Token.SetPartialLength(Length < Word.size() ? static_cast<int32_t>(Length) : 0);
  TKVRExprToken* Column = SearchedColumn(Token);
  SetSearchValue(Value, Word.substr(0, Length), Column != nullptr ? Column->Collation() : 0);
}

// ---- Walks ----

void TKVRFilterIndexNavigator::MarkKey(TKVRSparseBitmap& Bitmap, bool Forward) {
  // Marks from the current row to the key's far end, so the caller must stand on the first row in
  // walking direction. It ends on the last row, from where Step leaves the key. Numbers outside 1
  // to BitCount are left out: rows 4, 9, 12 with a count of 10 mark 4 and 9.
  TKVRIndexKey& K = Key();
  const int32_t Limit = Bitmap.BitCount();
  const int32_t Last = K.RowCount() - 1;
  while (true) {
    const int32_t Number = K.Number();
    if (Number >= 1 && Number <= Limit) Bitmap.SetBit(Number);
    if (Forward ? K.RowIndex() >= Last : K.RowIndex() <= 0) break;
    K.MoveToRow(K.RowIndex() + (Forward ? 1 : -1));
  }
}

void TKVRFilterIndexNavigator::SkipKey(bool Forward) {
  // Moves as far as MarkKey would, without marking, so that the next step leaves the key rather
  // than visiting its other rows.
  TKVRIndexKey& K = Key();
  if (Forward)
    K.LastRow();
  else
    K.FirstRow();
}

bool TKVRFilterIndexNavigator::OnKey(bool Forward) const {
  return Page().KeyCount() > 0 && !(Forward ? EoF() : BoF());
}

bool TKVRFilterIndexNavigator::Step(bool Forward, bool& FoundChanges) {
  return Forward ? Next(FoundChanges) : Prior(FoundChanges);
}

bool TKVRFilterIndexNavigator::StandsOnRow(int32_t Row, int32_t UpdateCounter) {
  // The position counts only while the table's update counter is still the one noted when the
  // unique key was looked up; after a change the same place may hold another row.
  return FWalkCounter == UpdateCounter && Row >= 1 && RowNumber() == Row;
}

void TKVRFilterIndexNavigator::WidenSpan(bool Forward, bool OneKey) {
  // No key is compared with the span: the first key marked sets it, and a later one becomes the
  // new end when walking forward or the new start when walking backward. Forward over 10, 20, 30
  // gives 10 to 30.
  if (!FSpanStart) {
    const int32_t CharacterSet = IndexManager().Owner().CharacterSet();
    FSpanStart = std::make_unique<TKVRContainedIndexKeyValues>(CharacterSet, Index());
    FSpanEnd = std::make_unique<TKVRContainedIndexKeyValues>(CharacterSet, Index());
  }
  if (!FSpanMarked) {
    FSpanStart->Assign(Key());
    // One key's end is its start: the end is copied only when another key widens the span.
    FSpanOneKey = OneKey;
    // Left out for one key, so FSpanEnd may still hold an older key while FSpanOneKey is set.
    if (!OneKey) FSpanEnd->Assign(*FSpanStart);
    FSpanMarked = true;
    return;
  }
  if (FSpanOneKey) {
    // From the copy: a key of the same index copies without reading the page again.
    FSpanEnd->Assign(*FSpanStart);
    FSpanOneKey = false;
  }
  (Forward ? *FSpanEnd : *FSpanStart).Assign(Key());
}

void TKVRFilterIndexNavigator::HandOverSpan(std::unique_ptr<TKVRContainedIndexKeyValues>& Start,
                                            std::unique_ptr<TKVRContainedIndexKeyValues>& End) {
  // The caller gets the finished span, and its old pair comes back as room for the next one.
  FSpanStart.swap(Start);
  FSpanEnd.swap(End);
  FSpanMarked = false;
  FSpanOneKey = false;
  // A pair made for another index or character set is no room for this one's keys.
  const int32_t CharacterSet = IndexManager().Owner().CharacterSet();
  if (!FSpanStart || !FSpanEnd || &FSpanStart->OwnerIndex() != &Index() || &FSpanEnd->OwnerIndex() != &Index() ||
      FSpanStart->CharacterSet() != CharacterSet || FSpanEnd->CharacterSet() != CharacterSet) {
    FSpanStart.reset();
    FSpanEnd.reset();
  }
}

template <class F>
bool TKVRFilterIndexNavigator::Walk(TKVRSparseBitmap& Bitmap, bool Forward, bool NullKeys, F&& Qualifies) {
  bool FoundChanges = false;
  while (OnKey(Forward)) {
    // Keys come in index order, so the first that fails ends the walk: no later one can qualify.
    if (!Qualifies()) return true;
    if (NullKeys || !Key().AnyNull(FKeyValueCount)) {
      WidenSpan(Forward);
      MarkKey(Bitmap, Forward);
    } else {
      SkipKey(Forward);
    }
    // A failed step means either the end of the index, which completes the walk, or another
    // session's change, answered with false so that Retry starts over.
    if (!Step(Forward, FoundChanges)) return !FoundChanges;
  }
  return true;
}

template <class F>
bool TKVRFilterIndexNavigator::WalkFromEnd(TKVRSparseBitmap& Bitmap, bool FromFirst, bool NullKeys, F&& Qualifies) {
  bool FoundChanges = false;
  if (FromFirst)
    First(FoundChanges);
  else
    Last(FoundChanges);
  if (FoundChanges) return false;
  return Walk(Bitmap, FromFirst, NullKeys, Qualifies);
}

template <class F>
void TKVRFilterIndexNavigator::Retry(TKVRSparseBitmap& Bitmap, F&& Build) {
  // Build may answer false only for a change found by the walk; false for a lasting reason would
  // repeat it without end. Bitmap and span are emptied each time because the broken pass may have
  // marked rows that no longer qualify.
  do {
    Bitmap.ClearBits();
    FSpanMarked = false;
  } while (!Build());
}

int32_t TKVRFilterIndexNavigator::CompareKey(int32_t PartialLength, bool CaseInsensitive) {
  return Key().Compare(*FKeyValues, PartialLength, CaseInsensitive);
}

bool TKVRFilterIndexNavigator::WalkComparison(TKVRSparseBitmap& Bitmap, TKVRTokenOperator Operator, int32_t PL,
                                              bool CI) {
  // Comparisons follow index order, so a descending index swaps the ends. For >= 20 over the keys
  // 10, 20, 30 the walk comes from the last key, marks 30 and 20 and stops at 10; over 30, 20, 10
  // it comes from the first key and marks the same two.
  const bool Desc = Descending();
  auto Before = [&] { return CompareKey(PL, CI) < 0; };
  auto After = [&] { return CompareKey(PL, CI) > 0; };
  auto NotBefore = [&] { return CompareKey(PL, CI) >= 0; };
  auto NotAfter = [&] { return CompareKey(PL, CI) <= 0; };
  switch (Operator) {
    case toEQ: {
      bool FoundChanges = false;
      const int32_t Found = Search(*FKeyValues, PL, CI, FoundChanges);
      if (FoundChanges) return false;
      if (Found != 0) return true;
      // A whole key of a unique index has one entry: marked where the search stands, which stays
      // the navigator's position (see StandsOnRow).
      if (Index().UniqueKeys() && PL == 0 && !CI && FKeyValueCount >= Index().Count()) {
        if (!Key().AnyNull(FKeyValueCount)) {
          WidenSpan(true, true);
          MarkKey(Bitmap, true);
        }
        FWalkCounter = FFilter.TableManager().UpdateCounter();
        return true;
      }
      return Walk(Bitmap, true, false, [&] { return CompareKey(PL, CI) == 0; });
    }
    case toGE:
      return Desc ? WalkFromEnd(Bitmap, true, false, NotAfter) : WalkFromEnd(Bitmap, false, false, NotBefore);
    case toGT:
      return Desc ? WalkFromEnd(Bitmap, true, false, Before) : WalkFromEnd(Bitmap, false, false, After);
    case toLE:
      return Desc ? WalkFromEnd(Bitmap, false, false, NotBefore) : WalkFromEnd(Bitmap, true, false, NotAfter);
    case toLT:
      return Desc ? WalkFromEnd(Bitmap, false, false, After) : WalkFromEnd(Bitmap, true, false, Before);
    case toNE:
      // Two walks from the outer ends, each stopping at the first equal key; the second runs only
      // when the first met no change.
      return WalkFromEnd(Bitmap, true, false, Before) && WalkFromEnd(Bitmap, false, false, After);
    default:
      return true;
  }
}

bool TKVRFilterIndexNavigator::WalkRange(TKVRSparseBitmap& Bitmap, TKVRExprToken& Low, TKVRExprToken& High,
                                         int32_t PL, bool CI) {
  // In index order the range runs from the bound that sorts first to the one that sorts last.
  TKVRExprToken& From = Descending() ? High : Low;
  TKVRExprToken& To = Descending() ? Low : High;
  bool FoundChanges = false;
  SetKeyValues(From);
  const int32_t Found = Search(*FKeyValues, PL, CI, FoundChanges);
  if (FoundChanges) return false;
  // Below 0 no key lies at or behind the starting bound. Above 0 no key equals it and the walk
  // starts at the next one: BETWEEN 15 AND 25 over 10, 20, 30 starts at 20 and ends at 30.
  if (Found < 0) return true;
  // Set only after the search, for both bounds share FKeyValues. Bounds in the wrong order, such
  // as 30 and 10, select nothing, since the first key found already lies behind the end.
  SetKeyValues(To);
  // The keys of one leaf are stepped over in the private page: such a step meets no change of
  // another session, and this navigator has no range or restricted key to check. Only the last
  // key marked before a leaf is left widens the span's end, not every key.
  TKVRIndexKey& K = Key();
  // The end bound is read once for the compare with every key walked.
  TKVRIndexKey::TFixedOperand End;
  K.CaptureOperand(*FKeyValues, End);
  // The rows marked go into the bitmap as runs of consecutive numbers, as rows in key order mostly
  // lie in the file.
  const int32_t Limit = Bitmap.BitCount();
  // RunFirst 0 means no open run, which works because row numbers start at 1. Rows 7, 8, 9, 12
  // become one range from 7 to 9 and a single bit for 12. The last run is written only by a flush,
  // so each way out of the walk needs one.
  int32_t RunFirst = 0;
  int32_t RunLast = 0;
  auto FlushRun = [&] {
    if (RunFirst <= 0) return;
    if (RunFirst == RunLast)
      Bitmap.SetBit(RunFirst);
    else
      Bitmap.SetBitRange(RunFirst, RunLast);
    RunFirst = 0;
  };
  auto MarkRow = [&](int32_t Number) {
    if (Number < 1 || Number > Limit) return;
    // Added in 64 bits, as RunLast + 1 would overflow at the largest row number.
    if (RunFirst > 0 && static_cast<int64_t>(RunLast) + 1 == Number) {
      RunLast = Number;
    } else {
      FlushRun();
      RunFirst = RunLast = Number;
    }
  };
  // The rows of the current key from its current row to its last, as MarkKey marks them.
  auto MarkRows = [&] {
    const int32_t Last = K.RowCount() - 1;
    while (true) {
      MarkRow(K.Number());
      if (K.RowIndex() >= Last) break;
      K.MoveToRow(K.RowIndex() + 1);
    }
  };
  // A run of consecutive numbers, those outside the bitmap left out as MarkRow leaves them.
  auto MarkRun = [&](int32_t FirstNumber, int32_t LastNumber) {
    // Clipped, not refused: with a limit of 10, rows 8 to 12 still mark 8 to 10.
    FirstNumber = std::max(FirstNumber, 1);
    LastNumber = std::min(LastNumber, Limit);
    if (FirstNumber > LastNumber) return;
    if (RunFirst > 0 && static_cast<int64_t>(RunLast) + 1 == FirstNumber) {
      RunLast = LastNumber;
    } else {
      FlushRun();
      RunFirst = FirstNumber;
      RunLast = LastNumber;
    }
  };
  struct TSink final : TKVRIndexKey::TRowSink {
    decltype(MarkRun)& Mark;
    explicit TSink(decltype(MarkRun)& M) : Mark(M) {}
    void Rows(int32_t FirstNumber, int32_t LastNumber) override { Mark(FirstNumber, LastNumber); }
  } Sink(MarkRun);
  // Index, within the current leaf, of the last key marked but not yet taken into the span; -1
  // when there is none. It means nothing in another leaf, so SettleEnd has to run before the
  // navigator leaves this one.
  int32_t PendingEnd = -1;
  auto SettleEnd = [&] {
    if (PendingEnd < 0) return;
    // WidenSpan copies the key K stands on, so K is moved to the pending key and then back to the
    // exact key and row; otherwise the walk would go on from the wrong place.
    const int32_t KeyIndex = K.KeyIndex();
    const int32_t RowIndex = K.RowIndex();
    K.MoveTo(PendingEnd);
    WidenSpan(true);
    K.MoveTo(KeyIndex);
    K.MoveToRow(RowIndex);
    PendingEnd = -1;
  };
  while (OnKey(true)) {
    if (End.Usable) {
      // A leaf's keys straight from its bytes, up to the end bound or the leaf's end.
      const int32_t StartKey = K.KeyIndex();
      const int32_t StartRow = K.RowIndex();
      int32_t FirstMarked = -1;
      int32_t LastMarked = -1;
      bool Stopped = false;
      // Three outcomes are handled: Stopped, when the end bound was passed; Walked, when the leaf
      // is used up; and neither, when the key K is left on goes through the single-key code below,
      // after which the loop tries the leaf again.
      const bool Walked = K.MarkEntriesNotAfter(End, FKeyValueCount, Sink, FirstMarked, LastMarked, Stopped);
      if (FirstMarked >= 0) {
        const bool Fresh = !FSpanMarked;
        // The first key marked in the whole pass has to open the span before an end is set. In the
        // key where this leaf's walk began, the row it began on is restored too.
        if (Fresh) {
          const int32_t KeyIndex = K.KeyIndex();
          const int32_t RowIndex = K.RowIndex();
          K.MoveTo(FirstMarked);
          if (FirstMarked == StartKey) K.MoveToRow(StartRow);
          WidenSpan(true);
          K.MoveTo(KeyIndex);
          K.MoveToRow(RowIndex);
        }
        // When the span was just opened by a single key it needs no separate end: WidenSpan has
        // set both ends to that key.
        if (!Fresh || LastMarked != FirstMarked) PendingEnd = LastMarked;
      }
      // K was moved without the navigator's own Next, so the begin and end flags are brought in
      // line by hand.
      if (K.KeyIndex() != StartKey || K.RowIndex() != StartRow) {
        SetBoF(false);
        SetEoF(false);
      }
      if (Stopped) break;
      if (Walked) {
        // Has to come before Next, which may replace the leaf that PendingEnd refers to.
        SettleEnd();
        if (!Next(FoundChanges)) {
          FlushRun();
          return !FoundChanges;
        }
        continue;
      }
    }
    if (K.CompareOperand(End, *FKeyValues, PL, CI) > 0) break;
    if (!K.AnyNull(FKeyValueCount)) {
      if (FSpanMarked)
        PendingEnd = K.KeyIndex();
      else
        WidenSpan(true);
      MarkRows();
    } else {
      SkipKey(true);
    }
    if (K.Next()) {
      SetBoF(false);
      SetEoF(false);
      continue;
    }
    SettleEnd();
    if (!Next(FoundChanges)) {
      FlushRun();
      return !FoundChanges;
    }
  }
  // Reached when the end bound was passed or no key is left; the open run and the pending end are
  // still to be written.
  FlushRun();
  SettleEnd();
  return true;
}

bool TKVRFilterIndexNavigator::WalkOutsideRange(TKVRSparseBitmap& Bitmap, TKVRExprToken& Low, TKVRExprToken& High,
                                                int32_t PL, bool CI) {
  // Two walks: from the first key up to the range, then from the last key back to it. With bounds
  // in the wrong order the walks overlap, which does no harm, as a bit set twice is still one row.
  TKVRExprToken& From = Descending() ? High : Low;
  TKVRExprToken& To = Descending() ? Low : High;
  SetKeyValues(From);
  if (!WalkFromEnd(Bitmap, true, false, [&] { return CompareKey(PL, CI) < 0; })) return false;
  SetKeyValues(To);
  return WalkFromEnd(Bitmap, false, false, [&] { return CompareKey(PL, CI) > 0; });
}

bool TKVRFilterIndexNavigator::WalkNonNull(TKVRSparseBitmap& Bitmap) {
  // NULL sorts first in an ascending column and last in a descending one: the walk starts at the
  // other end and ends at the first key whose first value is NULL; keys with a NULL in a later
  // compared column are passed over without ending it.
  return WalkFromEnd(Bitmap, Descending(), false, [&] { return !Key().Items(0)->Null(); });
}

bool TKVRFilterIndexNavigator::WalkNull(TKVRSparseBitmap& Bitmap) {
  // The keys whose first value is NULL, of which those with every compared value NULL are marked.
  bool FoundChanges = false;
  const bool Forward = !Descending();
  if (Forward)
    First(FoundChanges);
  else
    Last(FoundChanges);
  if (FoundChanges) return false;
  // The span is not widened here, so an IS NULL build ends with FSpanMarked false.
  while (OnKey(Forward) && Key().Items(0)->Null()) {
    if (Key().AllNull(FKeyValueCount))
      MarkKey(Bitmap, Forward);
    else
      SkipKey(Forward);
    if (!Step(Forward, FoundChanges)) return !FoundChanges;
  }
  return true;
}

// Lists the rows equal to the right operand in key order, without going through a bitmap. Token
// has to be a comparison with a left and a right side; its type and operator are not checked.
// Numbers above Limit are dropped, and a NULL operand leaves the list empty.
void TKVRFilterIndexNavigator::CollectEqualRows(TKVRExprToken& Token, int32_t Limit, std::vector<int32_t>& Rows) {
  FSpanMarked = false;
  Rows.clear();
  TKVRExprToken* Right = Token.RightToken();
  if (OperandNull(Right)) return;
  SetKeyValueCount(*Token.LeftToken());
  const int32_t PL = Token.PartialLength();
  const bool CI = CaseInsensitive(Token);
  // An operand of a fixed-size type is searched for as a copy: read where it stands (a joined row's
  // column, say), every key comparison would go through its source again.
  TKVRValue* Operand = Right->TokenType() == ttROWVALUE ? nullptr : Right->Value();
  const bool Copied = Operand != nullptr && IsFixedKeyType(Operand->DataType());
  if (Copied) {
    // Type, subtype and scale are set before the value, so that the copy takes it in the operand's
    // own form.
    FEqualValue->SetDataType(Operand->DataType());
    FEqualValue->SetSubType(Operand->SubType());
    FEqualValue->SetScale(Operand->Scale());
    FEqualValue->Assign(*Operand);
  }
  bool FoundChanges = false;
  do {
    Rows.clear();
    if (Copied) {
      FKeyValues->DeleteAll();
      FKeyValues->Add(FEqualValue.get());
    } else {
      SetKeyValues(*Right);
    }
    // In this loop continue goes to the test at the bottom: a change starts a new round, a key
    // that was not found ends with an empty list.
    if (Search(*FKeyValues, PL, CI, FoundChanges) != 0 || FoundChanges) continue;
    while (OnKey(true) && CompareKey(PL, CI) == 0) {
      TKVRIndexKey& K = Key();
      if (!K.AnyNull(FKeyValueCount)) {
        // The rows of the key from the current one to its last, as MarkKey takes them.
        const int32_t Last = K.RowCount() - 1;
        while (true) {
          const int32_t Number = K.Number();
          if (Number >= 1 && Number <= Limit) Rows.push_back(Number);
          if (K.RowIndex() >= Last) break;
          K.MoveToRow(K.RowIndex() + 1);
        }
      } else {
        SkipKey(true);
      }
      // Either the end of the index or a change; the outer test tells them apart, and a change
      // discards the rows gathered so far.
      if (!Next(FoundChanges)) break;
    }
  } while (FoundChanges);
}

bool TKVRFilterIndexNavigator::BuildOptimizedBitmap(TKVRSparseBitmap& Bitmap, TKVRExprToken& Token,
                                                    bool WantProgress) {
  (void)WantProgress;
  FSpanMarked = false;
  const TKVRTokenOperator Operator = Token.TokenOperator();
  const bool CI = CaseInsensitive(Token);
  if (Token.TokenType() == ttBINARY) {
    TKVRExprToken* Right = Token.RightToken();
    // A comparison with NULL is true for no row, so the index is not searched.
    if (OperandNull(Right)) {
      Bitmap.ClearBits();
      return true;
    }
    SetKeyValueCount(*Token.LeftToken());
    const int32_t PL = Token.PartialLength();
    Retry(Bitmap, [&] {
      SetKeyValues(*Right);
      return WalkComparison(Bitmap, Operator, PL, CI);
    });
    return true;
  }
  // Other kinds of token are left alone and the bitmap stays as it was.
  if (Token.TokenType() != ttEXTBINARY || Token.NumArguments() < 1) return true;
  SetKeyValueCount(*Token.ArgumentTokens(0));
  const int32_t PL = Token.PartialLength();
  switch (Operator) {
    case toBETWEEN:
    case toNOTBETWEEN: {
      TKVRExprToken* Low = ArgumentOf(Token, 1);
      TKVRExprToken* High = ArgumentOf(Token, 2);
      if (OperandNull(Low) || OperandNull(High)) {
        Bitmap.ClearBits();
        return true;
      }
      Retry(Bitmap, [&] {
        return Operator == toBETWEEN ? WalkRange(Bitmap, *Low, *High, PL, CI)
                                     : WalkOutsideRange(Bitmap, *Low, *High, PL, CI);
      });
      return true;
    }
    case toIN:
      // The rows of every item with a value go into one bitmap, which is the union of the items'.
      Retry(Bitmap, [&] {
        for (int32_t I = 1; I < Token.NumArguments(); ++I) {
          TKVRExprToken* Item = Token.ArgumentTokens(I);
          // A NULL item equals no key, so it adds no rows.
          if (OperandNull(Item)) continue;
          SetKeyValues(*Item);
          // A change met at one item repeats the list from the first, since Retry empties the
          // bitmap for all of them.
          if (!WalkComparison(Bitmap, toEQ, PL, CI)) return false;
        }
        return true;
      });
      return true;
    case toISNOTNULL:
      Retry(Bitmap, [&] { return WalkNonNull(Bitmap); });
      return true;
    case toISNULL:
      Retry(Bitmap, [&] { return WalkNull(Bitmap); });
      return true;
    case toLIKE:
    case toNOTLIKE: {
      TKVRExprToken* PatternToken = ArgumentOf(Token, 1);
      if (OperandNull(PatternToken)) {
        Bitmap.ClearBits();
        return true;
      }
      FKeyValueCount = 1;
      SetLikeKeyValue(Token, SearchValue());
      // This and the length are read only now, as SetLikeKeyValue sets them; PL above was taken
      // before the pattern was looked at.
      const bool OnlyWildcards = FOnlyWildcards;
      const int32_t LikePL = Token.PartialLength();
      if (Operator == toLIKE) {
        Retry(Bitmap, [&] {
          // LIKE '%' holds for each key that is not NULL.
          if (OnlyWildcards) return WalkNonNull(Bitmap);
          bool FoundChanges = false;
          const int32_t Found = Search(*FKeyValues, LikePL, CI, FoundChanges);
          if (FoundChanges) return false;
          if (Found != 0) return true;
          return Walk(Bitmap, true, false, [&] { return CompareKey(LikePL, CI) == 0; });
        });
      } else if (OnlyWildcards) {
        // NOT LIKE '%' is false for a text and unknown for NULL, so no row is left.
        Bitmap.ClearBits();
      } else {
        // Only the prefix is compared: NOT LIKE 'ab%' has a length of 2 and over the keys aa, abc,
        // b marks aa and b.
        Retry(Bitmap, [&] { return WalkComparison(Bitmap, toNE, LikePL, CI); });
      }
      return true;
    }
    default:
      return true;
  }
}

bool TKVRFilterIndexNavigator::BuildOptimizedRangeBitmap(TKVRSparseBitmap& Bitmap, TKVRKeyValues& StartKeyValues,
                                                         TKVRKeyValues& EndKeyValues, bool WantProgress) {
  (void)WantProgress;
  Retry(Bitmap, [&] {
    bool FoundChanges = false;
    const int32_t Found = Search(StartKeyValues, 0, false, FoundChanges);
    if (FoundChanges) return false;
    if (Found < 0) return true;
    // Keys with NULL are marked too: this is a range of whole keys, not a condition in which NULL
    // is unknown.
    return Walk(Bitmap, true, true, [&] { return Key().Compare(EndKeyValues, 0, false) <= 0; });
  });
  return true;
}

bool TKVRFilterIndexNavigator::BuildOptimizedContainsBitmap(TKVRSparseBitmap& Bitmap, TKVRExprToken& Token,
                                                            TKVRWordList& SearchWordList, bool WantProgress) {
  (void)WantProgress;
  // Bitmap only supplies the size; the outcome goes into the token's own bitmap. The negated
  // operators get the same rows as the plain ones, as nothing is negated here.
  Token.CheckBitmap();
  TKVRSparseBitmap& Result = *Token.Bitmap();
  Result.SetBitCount(Bitmap.BitCount());
  Result.ClearBits();
  TKVRSparseBitmap& Scratch = ScratchBitmap();
  Scratch.SetBitCount(Bitmap.BitCount());
  const bool Any = Token.TokenOperator() == toCONTAINSANY || Token.TokenOperator() == toNOTCONTAINSANY;
  const bool CI = CaseInsensitive(Token);
  FKeyValueCount = 1;
  for (int32_t W = 0; W < SearchWordList.NumWords(); ++W) {
    SetWordKeyValue(Token, SearchValue(), SearchWordList.Words(W)->Value());
    const int32_t PL = Token.PartialLength();
    Retry(Scratch, [&] {
      bool FoundChanges = false;
      const int32_t Found = Search(*FKeyValues, PL, CI, FoundChanges);
      if (FoundChanges) return false;
      if (Found != 0) return true;
      return Walk(Scratch, true, true, [&] { return CompareKey(PL, CI) == 0; });
    });
    // The first word's rows are assigned, since an AND with the still empty result would leave it
    // empty for good. Words with rows {3, 8} and {8, 9} give {8}, or {3, 8, 9} when one word is
    // enough.
    if (W == 0)
      Result.Assign(Scratch);
    else if (Any)
      Result.OrBits(Scratch);
    else
      Result.AndBits(Scratch);
  }
  return true;
}

bool TKVRFilterIndexNavigator::BuildUnoptimizedContainsBitmap(TKVRSparseBitmap& Bitmap, TKVRExprToken& Token,
                                                              TKVRWordList& SearchWordList, bool WantProgress) {
  (void)WantProgress;
  // Without words the method returns before the token's bitmap is touched.
  if (SearchWordList.NumWords() == 0) return true;
  Token.CheckBitmap();
  TKVRSparseBitmap& Result = *Token.Bitmap();
  Result.SetBitCount(Bitmap.BitCount());
  Result.ClearBits();
  TKVRSparseBitmap& Scratch = ScratchBitmap();
  Scratch.SetBitCount(Bitmap.BitCount());
  const bool Any = Token.TokenOperator() == toCONTAINSANY || Token.TokenOperator() == toNOTCONTAINSANY;
  const int32_t Collation = Index().Count() > 0 ? Index().Columns(0).Collation : 0;
  bool Continue = true;
  for (int32_t W = 0; W < SearchWordList.NumWords() && Continue; ++W) {
    const std::u16string_view Word = SearchWordList.Words(W)->Value();
    // A wildcard may stand anywhere in the word, so the key order is no help and each word costs a
    // scan of the whole index.
    Retry(Scratch, [&] {
      return KeyScan(Continue, [&] {
        return MatchesWildcard(Collation, ValueTextView(*Key().Items(0), FScratchText), Word, 0, 0, u'*');
      }, Scratch);
    });
    // After a stop the scratch bitmap is incomplete and is not merged.
    if (!Continue) break;
    if (W == 0)
      Result.Assign(Scratch);
    else if (Any)
      Result.OrBits(Scratch);
    else
      Result.AndBits(Scratch);
  }
  return Continue;
}

template <class F>
bool TKVRFilterIndexNavigator::KeyScan(bool& Continue, F&& Matches, TKVRSparseBitmap& Bitmap) {
  bool FoundChanges = false;
  First(FoundChanges);
  if (FoundChanges) return false;
  // Unlike Walk, the scan goes on after a key that does not match. A user's stop ends it with true
  // and Continue false, so that Retry does not start it again.
  while (Continue && OnKey(true)) {
    if (!Key().AnyNull(FKeyValueCount) && Matches())
      MarkKey(Bitmap, true);
    else
      SkipKey(true);
    Continue = FFilter.CheckProgressInterval();
    if (!Next(FoundChanges)) return !FoundChanges;
  }
  return true;
}

bool TKVRFilterIndexNavigator::BuildUnoptimizedBitmap(TKVRSparseBitmap& Bitmap, TKVRTokenOperator UpperOperator,
                                                      TKVRExprToken& Token, bool WantProgress) {
  (void)WantProgress;
  const TKVRTokenOperator Operator = Token.TokenOperator();
  Token.CheckBitmap();
  TKVRSparseBitmap& Result = *Token.Bitmap();
  Result.SetBitCount(Bitmap.BitCount());
  bool Continue = true;
  if (Token.TokenType() == ttFUNCREF && (Operator == toMIN || Operator == toMAX)) {
    FKeyValueCount = 1;
    // MIN in an ascending index and MAX in a descending one start at the first key, the other two
    // cases at the last.
    const bool Forward = (Operator == toMIN) != Descending();
    // After AND the token's bitmap holds the candidates on entry, so it must not be cleared before
    // the walk is over.
    const bool WithCandidates = UpperOperator == toAND;
    int32_t Found = 0;
    while (true) {
      Found = 0;
      bool FoundChanges = false;
      if (Forward)
        First(FoundChanges);
      else
        Last(FoundChanges);
      if (FoundChanges) continue;
      // Every row of a key is a candidate of its own: the walk goes row by row.
      while (Continue && OnKey(Forward)) {
        const int32_t Number = Key().Number();
        // The first row that counts is the answer, as keys come in order: with candidates {4, 7}
        // and the smallest key on row 2, the walk passes row 2 and goes on.
        if (!Key().Items(0)->Null() && (!WithCandidates || Result.BitSet(Number))) {
          Found = Number;
          break;
        }
        Continue = FFilter.CheckProgressInterval();
        if (!Step(Forward, FoundChanges)) break;
      }
      if (!FoundChanges) break;
    }
    // After a stop the token's bitmap keeps its candidates; otherwise it ends with the one row
    // found, or empty.
    if (Continue) {
      Result.ClearBits();
      if (Found >= 1 && Found <= Result.BitCount()) Result.SetBit(Found);
    }
    return Continue;
  }
  if (Token.TokenType() != ttEXTBINARY || Token.NumArguments() < 1) return true;
  SetKeyValueCount(*Token.ArgumentTokens(0));
  switch (Operator) {
    case toLIKE:
    case toNOTLIKE: {
      TKVRExprToken* PatternToken = ArgumentOf(Token, 1);
      if (OperandNull(PatternToken)) {
        Result.ClearBits();
        return true;
      }
      const char16_t Escape = LikeEscapeChar(Token, FScratchText);
      const std::u16string_view Pattern = ValueTextView(*PatternToken->Value(), FPatternText);
      const int32_t Collation = Token.ArgumentTokens(0)->Collation();
      // KeyScan passes over NULL keys before it asks for a match, so turning the match round does
      // not let them in.
      const bool Negated = Operator == toNOTLIKE;
      Retry(Result, [&] {
        return KeyScan(Continue, [&] {
          const bool Match = MatchesLike(Collation, ValueTextView(*Key().Items(0), FKeyText), Pattern, Escape);
          return Match != Negated;
        }, Result);
      });
      return Continue;
    }
    case toNOTIN: {
      const bool CI = CaseInsensitive(Token);
      const int32_t PL = Token.PartialLength();
      bool AnyItem = false;
      for (int32_t I = 1; I < Token.NumArguments(); ++I)
        if (!OperandNull(Token.ArgumentTokens(I))) AnyItem = true;
      // A list of NULL items only leaves no row outside it.
      if (Token.NumArguments() >= 2 && !AnyItem) {
        Result.ClearBits();
        return true;
      }
      // A key is kept when it differs from each item that has a value: NOT IN (2, 3) over 1, 2, 3,
      // 4 marks 1 and 4.
      Retry(Result, [&] {
        return KeyScan(Continue, [&] {
          for (int32_t I = 1; I < Token.NumArguments(); ++I) {
            TKVRExprToken* Item = Token.ArgumentTokens(I);
            if (OperandNull(Item)) continue;
            // Set again for every key, because the items take turns in FKeyValues.
            SetKeyValues(*Item);
            if (CompareKey(PL, CI) == 0) return false;
          }
          return true;
        }, Result);
      });
      return Continue;
    }
    default:
      return true;
  }
}

bool TKVRFilterIndexNavigator::BuildNonDeletedBitmap(TKVRSparseBitmap& Bitmap, bool WantProgress) {
  (void)WantProgress;
  bool Continue = true;
  // With no value to compare, no key is passed over for a NULL in it, so the rows of NULL keys are
  // marked as well.
  FKeyValueCount = 0;
  Retry(Bitmap, [&] { return KeyScan(Continue, [] { return true; }, Bitmap); });
  return Continue;
}

// ---- Estimates ----

template <class F>
int64_t TKVRFilterIndexNavigator::Estimate(F&& Count) {
  bool FoundChanges = true;
  int64_t Result = 0;
  // A count that met a change is thrown away and taken again.
  while (FoundChanges) {
    FoundChanges = false;
    Result = Count(FoundChanges);
  }
  return Result;
}

int32_t TKVRFilterIndexNavigator::CountOptimized(TKVRExprToken& Token) {
  TReadUnlock Unlock(FFilter);
  const bool CI = CaseInsensitive(Token);
  const TKVRTokenOperator Operator = Token.TokenOperator();
  // R estimates the rows before a value in index order, N those up to and including it, L all of
  // them. For the keys 10, 20, 20, 30 and the value 20 they are 1, 3 and 4: = gives 3 - 1 = 2, >
  // gives 4 - 3 = 1 and >= gives 4 - 1 = 3.
  auto R = [&](TKVRExprToken& Value, int32_t PL) {
    SetKeyValues(Value);
    return Estimate([&](bool& FC) { return GetRowCountEstimate(*FKeyValues, PL, CI, FC); });
  };
  auto N = [&](TKVRExprToken& Value, int32_t PL) {
    SetKeyValues(Value);
    return Estimate([&](bool& FC) { return GetNextRowCountEstimate(*FKeyValues, PL, CI, FC); });
  };
  auto L = [&] { return Estimate([&](bool& FC) { return GetLastRowCountEstimate(FC); }); };
  auto Finish = [&](int64_t Count) -> int32_t {
    // The terms are separate estimates and their difference can fall below 0; the index's average
    // stands in for it then. Counts above the 32-bit range are cut to its maximum.
    if (Count < 0) return IndexManager().AverageExternalKeys();
    return static_cast<int32_t>(std::min<int64_t>(Count, INT32_MAX));
  };
  const bool Desc = Descending();
  if (Token.TokenType() == ttBINARY) {
    TKVRExprToken& Right = *Token.RightToken();
    if (OperandNull(&Right)) return 0;
    SetKeyValueCount(*Token.LeftToken());
    const int32_t PL = Token.PartialLength();
    switch (Operator) {
      case toEQ:
        return Finish(N(Right, PL) - R(Right, PL));
      // In a descending index the larger values come first, so the part before the value answers
      // >= and >.
      case toGE:
        return Finish(Desc ? N(Right, PL) : L() - R(Right, PL));
      case toGT:
        return Finish(Desc ? R(Right, PL) : L() - N(Right, PL));
      case toLE:
        return Finish(Desc ? L() - R(Right, PL) : N(Right, PL));
      case toLT:
        return Finish(Desc ? L() - N(Right, PL) : R(Right, PL));
      case toNE:
        return Finish(R(Right, PL) + (L() - N(Right, PL)));
      default:
        return 0;
    }
  }
  if (Token.TokenType() != ttEXTBINARY || Token.NumArguments() < 1) return 0;
  SetKeyValueCount(*Token.ArgumentTokens(0));
  const int32_t PL = Token.PartialLength();
  switch (Operator) {
    case toBETWEEN:
    case toNOTBETWEEN: {
      TKVRExprToken* Low = ArgumentOf(Token, 1);
      TKVRExprToken* High = ArgumentOf(Token, 2);
      if (OperandNull(Low) || OperandNull(High)) return 0;
      // In index order the range runs from the bound that sorts first, in a descending index the
      // second one.
      TKVRExprToken& From = Desc ? *High : *Low;
      TKVRExprToken& To = Desc ? *Low : *High;
      // With the keys 10, 20, 20, 30, BETWEEN 15 AND 25 gives 3 - 1 = 2, and NOT BETWEEN gives 1 +
      // (4 - 3) = 2.
      if (Operator == toBETWEEN) return Finish(N(To, PL) - R(From, PL));
      return Finish(R(From, PL) + (L() - N(To, PL)));
    }
    case toIN: {
      int64_t Sum = 0;
      for (int32_t I = 1; I < Token.NumArguments(); ++I) {
        TKVRExprToken* Item = Token.ArgumentTokens(I);
        if (OperandNull(Item)) continue;
        // Items are added up without looking for duplicates: IN (20, 20) counts its rows twice,
        // although the bitmap holds them once.
        Sum += N(*Item, PL) - R(*Item, PL);
      }
      return Finish(Sum);
    }
    case toISNULL:
    case toISNOTNULL: {
      // The NULL key.
      SearchValue().SetNull(true);
      FKeyValues->DeleteAll();
      FKeyValues->Add(&SearchValue());
      const int64_t Before = Estimate([&](bool& FC) { return GetRowCountEstimate(*FKeyValues, 0, CI, FC); });
      const int64_t Through = Estimate([&](bool& FC) { return GetNextRowCountEstimate(*FKeyValues, 0, CI, FC); });
      // The NULL rows are Through - Before; the others lie on either side of them, so the formula
      // holds whichever end NULL sorts to.
      return Finish(Operator == toISNULL ? Through - Before : Before + (L() - Through));
    }
    case toLIKE:
    case toNOTLIKE: {
      TKVRExprToken* PatternToken = ArgumentOf(Token, 1);
      if (OperandNull(PatternToken)) return 0;
      FKeyValueCount = 1;
      SetLikeKeyValue(Token, SearchValue());
      const bool OnlyWildcards = FOnlyWildcards;
      const int32_t LikePL = Token.PartialLength();
      auto RK = [&] { return Estimate([&](bool& FC) { return GetRowCountEstimate(*FKeyValues, LikePL, CI, FC); }); };
      auto NK = [&] {
        return Estimate([&](bool& FC) { return GetNextRowCountEstimate(*FKeyValues, LikePL, CI, FC); });
      };
      if (Operator == toNOTLIKE) return OnlyWildcards ? 0 : Finish(RK() + (L() - NK()));
      if (!OnlyWildcards) return Finish(NK() - RK());
      // Only wildcards: every key but the NULL ones.
      SearchValue().SetNull(true);
      return Finish(RK() + (L() - NK()));
    }
    default:
      return 0;
  }
}

int32_t TKVRFilterIndexNavigator::CountOptimizedContains(TKVRExprToken& Token, TKVRWordList& SearchWordList) {
  TReadUnlock Unlock(FFilter);
  const bool CI = CaseInsensitive(Token);
  FKeyValueCount = 1;
  int64_t Sum = 0;
  for (int32_t W = 0; W < SearchWordList.NumWords(); ++W) {
    SetWordKeyValue(Token, SearchValue(), SearchWordList.Words(W)->Value());
    const int32_t PL = Token.PartialLength();
    const int64_t Through = Estimate([&](bool& FC) { return GetNextRowCountEstimate(*FKeyValues, PL, CI, FC); });
    const int64_t Before = Estimate([&](bool& FC) { return GetRowCountEstimate(*FKeyValues, PL, CI, FC); });
    // The words' rows are added up for all the operators alike, so a row holding several of the
    // words counts more than once. The sum is only held within 32 bits; a negative one is passed
    // on as it is.
    Sum += Through - Before;
  }
  return static_cast<int32_t>(std::clamp<int64_t>(Sum, INT32_MIN, INT32_MAX));
}

int32_t TKVRFilterIndexNavigator::CountUnoptimized(TKVRExprToken& Token) {
  (void)Token;
  // An unoptimised condition is tested against the whole index, so its cost is the full row count
  // whatever it selects.
  return RowCount();
}

}  // namespace kvr
