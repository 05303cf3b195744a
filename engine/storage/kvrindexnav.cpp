/*
 * Keeps a cursor on one leaf row of an index tree and moves it by search, by step and to either
 * end. A move takes pages from the index manager into level holders, compares there, and copies
 * the leaf it settles on into the private FPage under FKey; the held pages then go back. Public
 * moves select the index first, since the manager serves one index at a time, and most end by
 * validating the row they reached. FoundChanges overrides other results: once it is true, the
 * return value and position mean nothing. The row-count estimates descend the same way but leave
 * the cursor where it is.
 */
#include "engine/storage/kvrindexnav.h"

#include <utility>

#include "engine/base/kvrstring.h"

namespace kvr {

namespace {

// Deeper than any tree of real pages: a child pointer loops back up.
constexpr int32_t MaxLevels = 64;
// Option bits of a collation (ignore case, accents, kana, width).
constexpr int32_t CollationFlags = 0x00F00000;
// A pass that keeps meeting changes gives up after this many.
constexpr int32_t MaxPasses = 16;

}  // namespace

// ---- TKVRIndexLevel ----

TKVRIndexLevel::TKVRIndexLevel(const TKVRIndexKeyDef& Index, bool AtFirstPage) : FIndex(Index) {
  // With AtFirstPage the key is left out until SetPage binds a first page, so a level that never
  // holds a page costs no key.
  if (!AtFirstPage) FKey = std::make_unique<TKVRIndexKey>(Index.CharacterSet(), Index);
}

void TKVRIndexLevel::MakeKey() { FKey = std::make_unique<TKVRIndexKey>(FIndex.CharacterSet(), FIndex); }

// Points the level at a page and puts its key on the first entry; nullptr unbinds the key but
// keeps it for the next page. Taking and returning pages is the caller's part: nothing goes back
// to the manager here.
void TKVRIndexLevel::SetPage(TKVRIndexPage* Value) {
  FPage = Value;
  if (!FKey) [[unlikely]] {
    // Never bound yet: nothing to unbind.
    if (Value == nullptr) return;
    MakeKey();
  }
  // Binding comes before First, which works out its offsets from the bound page.
  FKey->SetIndexPage(Value);
  if (Value != nullptr) FKey->First();
}

// ---- TKVRIndexNavigator ----

TKVRIndexNavigator::TKVRIndexNavigator(TKVRIndexManager& Owner, int32_t Number)
    : FIndexManager((Owner.SetIndexNumber(Number), Owner)),
      FIndexNumber(Number),
      FIndex(Owner.IndexTable().IndexKeyDef(Number)),
      FNavigateLevel(FIndex, true),
      FRootLevel(FIndex, true),
      FSplitLevel(FIndex, true),
      FMergeLevel(FIndex, true) {
  // The comma expression in the initializer list has already selected Number in the manager, so
  // the page below is created with this index current.
  FLevels.push_back(std::make_unique<TKVRIndexLevel>(FIndex));
  FPage = Owner.CreateNewPage();
  FKey = std::make_unique<TKVRIndexKey>(FIndex.CharacterSet(), FIndex);
  FKey->SetIndexPage(FPage.get());
}

TKVRIndexNavigator::~TKVRIndexNavigator() = default;

// Copies Value into the private page, so the cursor does not depend on how long the caller keeps
// its page. nullptr leaves an empty page.
void TKVRIndexNavigator::SetPage(const TKVRIndexPage* Value) {
  if (Value == nullptr) {
    ClearPosition();
    return;
  }
  FPage->Assign(*Value);
  FKey->SetIndexPage(FPage.get());
  FKey->First();
}

// Leaves FKey on an empty page bound to this index, where KeyCount is 0. The key is bound again
// after Initialize because its offsets came from the old contents.
void TKVRIndexNavigator::ClearPosition() {
  ReleaseInsertPath();
  SelectIndex();
  FPage->Initialize();
  FPage->Bind(&FIndex);
  FKey->SetIndexPage(FPage.get());
  FKey->First();
}

// Back to the state of a new navigator. Unlike ReleaseLevels, the holders drop their pages here
// without PutPage, so nothing is handed back to the manager.
void TKVRIndexNavigator::Restart() {
  ClearPosition();
  for (const std::unique_ptr<TKVRIndexLevel>& Level : FLevels) Level->SetPage(nullptr);
  for (TKVRIndexLevel* Level : {&FNavigateLevel, &FRootLevel, &FSplitLevel, &FMergeLevel}) Level->SetPage(nullptr);
  FLevel = 0;
  FInsertPathKey = nullptr;
  FInsertPathFound = 0;
  FAppending = true;
  FLastLeaf = 0;
  FLastLeafMoves = 0;
  FLastLeafHeld = false;
  SetBoF(false);
  SetEoF(false);
}

// An index without a root page is at both ends at once. The false result lets First, Last, Next
// and Prior return this call directly.
bool TKVRIndexNavigator::EmptyIndex() {
  ClearPosition();
  SetBoF(true);
  SetEoF(true);
  return false;
}

// Goes one level down, reusing a level left from an earlier descent and adding one only when the
// path is deeper than before. Going from level 63 to 64 raises the error, which ends a descent
// through looping child pointers.
void TKVRIndexNavigator::PushLevel() {
  ++FLevel;
  if (FLevel >= MaxLevels) FIndexManager.IndexCorruptError(u"The index %s has a page that points back up the tree");
  if (FLevel >= NumLevels()) FLevels.push_back(std::make_unique<TKVRIndexLevel>(FIndex));
}

// Hands every held page back and returns to level 0. Holders without a page are skipped, so a
// second call does no harm; the catch blocks rely on this when a step has already released the
// levels.
void TKVRIndexNavigator::ReleaseLevels(bool AfterChanges) {
  // Changes found by a cache miss dropped every cached page, the held ones with them.
  const bool Dropped = AfterChanges && FIndexManager.BufferCount() == 0;
  auto Release = [&](TKVRIndexLevel& L) {
    if (L.Page() == nullptr) return;
    // After a drop the pointers lead to pages that no longer exist, so they are only forgotten.
    if (!Dropped) FIndexManager.PutPage(L.Page());
    L.SetPage(nullptr);
  };
  for (int32_t I = NumLevels() - 1; I >= 0; --I) Release(Levels(I));
  Release(FNavigateLevel);
  Release(FSplitLevel);
  Release(FRootLevel);
  Release(FMergeLevel);
  FLevel = 0;
  FInsertPathKey = nullptr;
  FLastLeafHeld = false;
}

// Replaces Target's page by page Number. The new page is fetched before the old one is returned,
// so on false Target still holds its old page and the caller must release it.
bool TKVRIndexNavigator::TakePage(TKVRIndexLevel& Target, int32_t Number, bool Checked, bool& FoundChanges) {
  TKVRIndexPage* Page = Checked ? FIndexManager.GetPage(Number, FoundChanges) : FIndexManager.GetPage(Number);
  if (Page == nullptr) return false;
  if (Target.Page() != nullptr) FIndexManager.PutPage(Target.Page());
  Target.SetPage(Page);
  return true;
}

// Steps from an entry below Values to the next one, crossing to the next leaf if needed, and
// compares that. With entries 3 and 7 and a search for 5 that stopped on 3 (-1), the step reaches
// 7 and gives 1. At the end of the index the key stays put and Result is returned unchanged.
int32_t TKVRIndexNavigator::NextKeyCompare(TKVRValues& Values, int32_t PartialLength, bool CaseInsensitive,
                                           int32_t Result, bool& FoundChanges) {
  TKVRIndexLevel& L = CurrentLevel();
  if (!L.Key().Next()) {
    const int32_t NextNumber = L.Page()->NextNumber();
    if (NextNumber == 0) return Result;
    if (!TakePage(L, NextNumber, true, FoundChanges)) {
      // The levels hold no page after this, so a caller must test FoundChanges before it touches
      // CurrentLevel().
      ReleaseLevels(true);
      return Result;
    }
    L.Page()->CheckEntries();
  }
  return L.Key().Compare(Values, PartialLength, CaseInsensitive);
}

// Makes the entry found in the current level the cursor's own position. FKey copies the level
// key's position before ReleaseLevels unbinds that key, and validation comes last, when no page is
// held; it can still move the cursor or change BoF and EoF.
void TKVRIndexNavigator::Settle(int32_t Direction, bool BoFValue, bool EoFValue, bool& FoundChanges) {
  TKVRIndexLevel& L = CurrentLevel();
  // The navigator's own page is only read through its entries: the bytes past them are not copied.
  FPage->AssignPrefix(*L.Page(), L.Page()->TotalPageSize());
  FKey->SetIndexPage(FPage.get());
  FKey->MoveToKey(L.Key());
  SetBoF(BoFValue);
  SetEoF(EoFValue);
  ReleaseLevels(false);
  ValidatePosition(Direction, FoundChanges);
}

// Takes over the other navigator's entry and then validates it under this navigator's own
// conditions. False without FoundChanges means that nothing was taken.
bool TKVRIndexNavigator::TakeEntryOf(TKVRIndexNavigator& Other, int32_t Direction, bool BoFValue, bool EoFValue,
                                     bool& FoundChanges) {
  FoundChanges = false;
  if (!TakeValidEntryOf(Other, BoFValue, EoFValue)) return false;
  ValidatePosition(Direction, FoundChanges);
  return true;
}

// Moves Other's position here without copying page bytes. It needs the same manager, the same
// index number and a page with entries; otherwise both navigators stay as they were.
bool TKVRIndexNavigator::TakeValidEntryOf(TKVRIndexNavigator& Other, bool BoFValue, bool EoFValue) {
  if (&Other == this || &Other.FIndexManager != &FIndexManager || Other.FIndexNumber != FIndexNumber ||
      Other.FPage->KeyCount() == 0)
    return false;
  SelectIndex();
  ReleaseInsertPath();
  // Both private pages have the index's layout: the two navigators trade them.
  std::swap(FPage, Other.FPage);
  FKey->SetIndexPage(FPage.get());
  // Other's key must be read before ClearPosition resets it. Its entry and row indexes fit the
  // page that FPage now holds.
  FKey->MoveToKey(*Other.FKey);
  Other.ClearPosition();
  SetBoF(BoFValue);
  SetEoF(EoFValue);
  return true;
}

// Only a full key of a unique index can use the plain page search. One value for a two-column key,
// or a cut last value, needs the partial search.
bool TKVRIndexNavigator::ExactSearch(TKVRValues& SearchValues, int32_t PartialLength) {
  return FIndex.UniqueKeys() && SearchValues.Count() >= FIndex.Count() && PartialLength == 0;
}

// True for a partial search whose last value's column has a collation beyond the option bits:
// 0x00100000 alone masks to 0 and gives false, 0x00100409 leaves 0x409 and gives true.
bool TKVRIndexNavigator::UseSequentialSearch(TKVRValues& SearchValues, int32_t PartialLength) {
  if (PartialLength == 0 || SearchValues.Count() == 0 || SearchValues.Count() > FIndex.Count()) return false;
  return (FIndex.Columns(SearchValues.Count() - 1).Collation & ~CollationFlags) != 0;
}

int32_t TKVRIndexNavigator::RowCount() {
  SelectIndex();
  return FIndexManager.ExternalKeys();
}

// Tests FKey against the range, then the restricted key. Stop is set only when the key lies beyond
// the end the walk is heading for: going forward, 1 stops, while -1 merely rejects the row because
// later ones may fit. Stop is never cleared here, so the caller must start it at false.
bool TKVRIndexNavigator::IsValidRow(int32_t RowNumber, int32_t Direction, bool& Stop) {
  (void)RowNumber;
  auto Judge = [&](int32_t Result) {
    if (Result == 0 || (Direction != ndNone && Direction != ndForward && Direction != ndBackward)) return true;
    const int32_t StopSide = Direction == ndBackward ? -1 : 1;
    if (Result == StopSide) Stop = true;
    return false;
  };
  if (GetRangeInEffect() && !Judge(CompareRange(*FKey))) return false;
  if (GetRestrictedKeyInEffect() && !Judge(CompareRestrictedKey(*FKey))) return false;
  return true;
}

// Walks with a key of its own, so that looking ahead on the page does not move FKey. An empty page
// or no direction gives 1.
int32_t TKVRIndexNavigator::GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) {
  (void)StartingRowNumber;
  if (FPage->KeyCount() == 0 || Direction == ndNone) return 1;
  if (!FReadAheadKey) FReadAheadKey = std::make_unique<TKVRIndexKey>(FIndex.CharacterSet(), FIndex);
  FReadAheadKey->SetIndexPage(FPage.get());
  FReadAheadKey->MoveToKey(*FKey);
  return FPage->GetReadAhead(*FReadAheadKey, Direction, MaxReadAhead);
}

int32_t TKVRIndexNavigator::Search(TKVRValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                   bool& FoundChanges) {
  SelectIndex();
  FoundChanges = false;
  if (FIndexManager.RootNumber() < 1) {
    EmptyIndex();
    return 1;
  }
  // Values outside the range in effect need no descent of their own: the cursor goes to the
  // range's first or last entry.
  const int32_t Range = CompareRange(SearchValues);
  if (Range < 0) {
    First(FoundChanges);
    return -1;
  }
  if (Range > 0) {
    Last(FoundChanges);
    return 1;
  }
  try {
    int32_t Result;
    if (ExactSearch(SearchValues, PartialLength)) {
      Result = Descend([&](TKVRIndexPage& P, TKVRIndexKey& K) { return P.Search(SearchValues, CaseInsensitive, K); },
                       true, FoundChanges);
    } else {
      const bool Sequential = UseSequentialSearch(SearchValues, PartialLength);
      // PartialLength and the sequential search apply on leaf pages only; internal pages are
      // searched with length 0.
      Result = Descend(
          [&](TKVRIndexPage& P, TKVRIndexKey& K) {
            return P.IsLeaf() ? P.SearchPartial(SearchValues, PartialLength, CaseInsensitive, K, Sequential)
                              : P.SearchPartial(SearchValues, 0, CaseInsensitive, K, false);
          },
          true, FoundChanges);
    }
    if (FoundChanges) return Result;
    // A negative result means the leaf search stopped on an entry below the values, so one step on
    // finds the first entry that may match or follow them.
    if (Result < 0) Result = NextKeyCompare(SearchValues, PartialLength, CaseInsensitive, Result, FoundChanges);
    if (FoundChanges) return Result;
    // The leaf search's answer is the comparison with the entry it stands on; it stays the answer
    // unless the validation moves to another entry.
    const int32_t LeafNumber = CurrentLevel().Page()->Number();
    // Read before Settle, which releases the level that holds them.
    const int32_t KeyIndex = CurrentLevel().Key().KeyIndex();
    Settle(ndNone, false, false, FoundChanges);
    // Result still holds if the cursor is on the same entry of the same leaf. The row index need
    // not match, since all rows of an entry share its key values.
    if (!FoundChanges && FPage->KeyCount() > 0 && FPage->Number() == LeafNumber && FKey->KeyIndex() == KeyIndex)
      return Result;
  } catch (...) {
    ReleaseLevels(false);
    throw;
  }
  if (FoundChanges) return 0;
  return FPage->KeyCount() == 0 ? 1 : FKey->Compare(SearchValues, PartialLength, CaseInsensitive);
}

// Finds the place of a whole key. Unlike Search it does not step on from an entry below the key,
// and the answer comes from a fresh, case-sensitive compare with the entry finally reached.
int32_t TKVRIndexNavigator::GotoKey(TKVRKeyValues& NewKeyValues, bool& FoundChanges) {
  SelectIndex();
  FoundChanges = false;
  if (FIndexManager.RootNumber() < 1) {
    EmptyIndex();
    return 1;
  }
  const int32_t Range = CompareRange(NewKeyValues);
  if (Range < 0) {
    First(FoundChanges);
    return -1;
  }
  if (Range > 0) {
    Last(FoundChanges);
    return 1;
  }
  try {
    Descend([&](TKVRIndexPage& P, TKVRIndexKey& K) { return P.SearchKey(NewKeyValues, K); }, true, FoundChanges);
    if (FoundChanges) return 0;
    Settle(ndNone, false, false, FoundChanges);
  } catch (...) {
    ReleaseLevels(false);
    throw;
  }
  if (FoundChanges) return 0;
  return FPage->KeyCount() == 0 ? 1 : FKey->Compare(NewKeyValues, 0, false);
}

// The tree is ordered by key values, so a number alone gives no path down; the position stays and
// the answer is false.
bool TKVRIndexNavigator::GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) {
  (void)NewNumber;
  (void)Direction;
  FoundChanges = false;
  SelectIndex();
  return false;
}

bool TKVRIndexNavigator::First(bool& FoundChanges) {
  SelectIndex();
  FoundChanges = false;
  if (FIndexManager.RootNumber() < 1) return EmptyIndex();
  try {
    if (GetRangeInEffect() && GetRangeStartValues() != nullptr) {
      TKVRKeyValues& Start = *GetRangeStartValues();
      const int32_t Result =
          Descend([&](TKVRIndexPage& P, TKVRIndexKey& K) { return P.SearchRangeStartKey(Start, K); }, true, FoundChanges);
      // The descent may stop just below the range start; one step on enters the range. The compare
      // result is ignored, only the move counts.
      if (!FoundChanges && Result < 0) NextKeyCompare(Start, 0, false, Result, FoundChanges);
    } else {
      // Following entry 0 of each page leads to the leftmost leaf. A page's entries are checked
      // before the key reads from them.
      Descend(
          [](TKVRIndexPage& P, TKVRIndexKey& K) {
            P.CheckEntries();
            K.First();
            return 0;
          },
          true, FoundChanges);
    }
    if (FoundChanges) return false;
    Settle(ndForward, true, false, FoundChanges);
  } catch (...) {
    ReleaseLevels(false);
    throw;
  }
  return !FoundChanges && !EoF();
}

bool TKVRIndexNavigator::Last(bool& FoundChanges) {
  SelectIndex();
  FoundChanges = false;
  if (FIndexManager.RootNumber() < 1) return EmptyIndex();
  try {
    if (GetRangeInEffect() && GetRangeEndValues() != nullptr) {
      TKVRKeyValues& End = *GetRangeEndValues();
      // No step follows as in First, and the search result is not used: the entry found is settled
      // on directly and validated backward.
      Descend([&](TKVRIndexPage& P, TKVRIndexKey& K) { return P.SearchRangeEndKey(End, K); }, true, FoundChanges);
    } else {
      Descend(
          [](TKVRIndexPage& P, TKVRIndexKey& K) {
            P.CheckEntries();
            K.Last();
            return 0;
          },
          true, FoundChanges);
    }
    if (FoundChanges) return false;
    Settle(ndBackward, false, true, FoundChanges);
  } catch (...) {
    ReleaseLevels(false);
    throw;
  }
  return !FoundChanges && !BoF();
}

bool TKVRIndexNavigator::Next(bool& FoundChanges) {
  int32_t Landed = 0;
  return NextLanding(FoundChanges, Landed);
}

// Landed receives the row's number only when the step needs no further check. It is 0 on the other
// paths, even when the result is true, and the caller must then read the position itself.
bool TKVRIndexNavigator::NextLanding(bool& FoundChanges, int32_t& Landed) {
  Landed = 0;
  SelectIndex();
  FoundChanges = false;
  if (FIndexManager.RootNumber() < 1) return EmptyIndex();
  SetBoF(false);
  if (FPage->KeyCount() == 0 || !FKey->Next()) return NextPage(FoundChanges);
  const int32_t Number = FKey->Number();
  if (!StepLandsAtOnce(Number)) return NextChecked(Number, FoundChanges);
  SetEoF(false);
  Landed = Number;
  return true;
}

// FKey has already moved. Past the range or restricted key the step is undone, so the cursor stays
// on the last entry inside while EoF becomes true.
bool TKVRIndexNavigator::NextChecked(int32_t Number, bool& FoundChanges) {
  if (CompareRange(*FKey) > 0 || CompareRestrictedKey(*FKey) > 0) {
    FKey->Prior();
    SetEoF(true);
    ValidatePosition(ndBackward, FoundChanges);
    return false;
  }
  SetEoF(false);
  ValidateMove(Number, ndForward, FoundChanges);
  return !FoundChanges && !EoF();
}

// Continues on the next leaf, whose first entry is compared while still in FNavigateLevel. FPage
// is overwritten only once that entry is accepted, so a refused step leaves the cursor on its old
// row.
bool TKVRIndexNavigator::NextPage(bool& FoundChanges) {
  if (FPage->NextNumber() == 0) {
    SetEoF(true);
    return false;
  }
  try {
    if (!TakePage(FNavigateLevel, FPage->NextNumber(), true, FoundChanges)) {
      ReleaseLevels(true);
      return false;
    }
    TKVRIndexPage& NextPage = *FNavigateLevel.Page();
    NextPage.CheckEntries();
    if (CompareRange(FNavigateLevel.Key()) > 0 || CompareRestrictedKey(FNavigateLevel.Key()) > 0) {
      SetEoF(true);
      ReleaseLevels(false);
      ValidatePosition(ndBackward, FoundChanges);
      return false;
    }
    // The copy must be made before ReleaseLevels hands the source page back.
    FPage->Assign(NextPage);
    FKey->SetIndexPage(FPage.get());
    FKey->First();
    SetEoF(false);
    ReleaseLevels(false);
  } catch (...) {
    ReleaseLevels(false);
    throw;
  }
  ValidatePosition(ndForward, FoundChanges);
  return !FoundChanges && !EoF();
}

bool TKVRIndexNavigator::Prior(bool& FoundChanges) {
  SelectIndex();
  FoundChanges = false;
  if (FIndexManager.RootNumber() < 1) return EmptyIndex();
  SetEoF(false);
  if (FPage->KeyCount() > 0 && FKey->Prior()) {
    if (StepLandsAtOnce(FKey->Number())) {
      SetBoF(false);
      return true;
    }
    if (CompareRange(*FKey) < 0 || CompareRestrictedKey(*FKey) < 0) {
      // Undoes the step back, as the cursor must stay on the first entry inside the limits.
      FKey->Next();
      SetBoF(true);
      ValidatePosition(ndForward, FoundChanges);
      return false;
    }
    SetBoF(false);
    ValidateMove(FKey->Number(), ndBackward, FoundChanges);
    return !FoundChanges && !BoF();
  } else {
    if (FPage->PriorNumber() == 0) {
      SetBoF(true);
      return false;
    }
    try {
      if (!TakePage(FNavigateLevel, FPage->PriorNumber(), true, FoundChanges)) {
        ReleaseLevels(true);
        return false;
      }
      TKVRIndexPage& PriorPage = *FNavigateLevel.Page();
      PriorPage.CheckEntries();
      // Taking the page put this key on its first entry; a backward walk enters a page at its last
      // row.
      FNavigateLevel.Key().Last();
      if (CompareRange(FNavigateLevel.Key()) < 0 || CompareRestrictedKey(FNavigateLevel.Key()) < 0) {
        SetBoF(true);
        ReleaseLevels(false);
        ValidatePosition(ndForward, FoundChanges);
        return false;
      }
      FPage->Assign(PriorPage);
      FKey->SetIndexPage(FPage.get());
      FKey->Last();
      SetBoF(false);
      ReleaseLevels(false);
    } catch (...) {
      ReleaseLevels(false);
      throw;
    }
  }
  ValidatePosition(ndBackward, FoundChanges);
  return !FoundChanges && !BoF();
}

// Goes to the row at a position counted from 1, walking from the nearer end. With 10 keys,
// position 8 is two steps back from the last and position 3 two steps on from the first. When
// pages change the walk starts over with a new count, up to 16 passes; after that FoundChanges
// stays true.
void TKVRIndexNavigator::GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) {
  SelectIndex();
  FoundChanges = false;
  if (FIndexManager.RootNumber() < 1) {
    EmptyIndex();
    return;
  }
  int32_t Pass = 0;
  do {
    FoundChanges = false;
    SelectIndex();
    const int32_t Count = FIndexManager.ExternalKeys();
    if (NewSequenceNumber > Count) {
      Last(FoundChanges);
    } else if (NewSequenceNumber > Count / 2 && AcceptsEveryKey()) {
      // Counting back from the end is right only when every key is a row the navigator shows.
      Last(FoundChanges);
      if (!FoundChanges && !BoF()) {
        // Last left EoF true. It is cleared because position Count is a real row; only a number
        // above Count keeps EoF.
        SetEoF(false);
        for (int32_t I = Count; !FoundChanges && !BoF() && NewSequenceNumber < I; --I) Prior(FoundChanges);
      }
    } else {
      First(FoundChanges);
      if (!FoundChanges && !EoF()) {
        SetBoF(false);
        for (int32_t I = 1; !FoundChanges && !EoF() && I < NewSequenceNumber; ++I) Next(FoundChanges);
      }
    }
  } while (FoundChanges && ++Pass < MaxPasses);
}

// Tells whether the index holds this key with this number. It works in the levels alone and
// releases them, so FPage and FKey keep their position.
bool TKVRIndexNavigator::Verify(TKVRKeyValues& ExistingValues, int32_t ExistingNumber) {
  SelectIndex();
  if (FIndexManager.RootNumber() < 1) return false;
  bool Found = false;
  try {
    bool FoundChanges = false;
    const int32_t Result =
        Descend([&](TKVRIndexPage& P, TKVRIndexKey& K) { return P.SearchKey(ExistingValues, K); }, false, FoundChanges);
    Found = Result == 0 && CurrentLevel().Key().Number() == ExistingNumber;
  } catch (...) {
    ReleaseLevels(false);
    throw;
  }
  ReleaseLevels(false);
  return Found;
}

// Finds out whether the cursor is on the first or last row by stepping over the edge and back. A
// step that finds no row leaves the cursor in place with the flag set.
void TKVRIndexNavigator::CheckBoundaries(bool CheckBOF, bool CheckEOF, bool& FoundChanges) {
  SelectIndex();
  FoundChanges = false;
  if (FIndexManager.RootNumber() < 1 || FPage->KeyCount() == 0 || CompareRange(*FKey) != 0) {
    SetBoF(true);
    SetEoF(true);
    return;
  }
  if (!CheckBOF) {
    SetBoF(false);
  } else if (!BoF()) {
    // Prior clears EoF as a side effect, so the flag is kept and put back; the check at the other
    // end does the same for BoF.
    const bool WasEoF = EoF();
    Prior(FoundChanges);
    if (!FoundChanges && !BoF()) Next(FoundChanges);
    SetEoF(WasEoF);
  }
  if (BoF() || FoundChanges) return;
  if (!CheckEOF) {
    SetEoF(false);
  } else if (!EoF()) {
    const bool WasBoF = BoF();
    Next(FoundChanges);
    if (!FoundChanges && !EoF()) Prior(FoundChanges);
    SetBoF(WasBoF);
  }
}

// ---- Row-count estimates ----

int64_t TKVRIndexNavigator::CountToNextKey(bool& FoundChanges) {
  // Counts the rows from the current one to the next entry, or to the last row when no entry
  // follows. In an entry of 5 rows with the key on row index 2, that is 4 - 2 + 1 = 3 with a
  // successor and 2 without.
  TKVRIndexLevel& L = CurrentLevel();
  const int32_t First = L.Key().RowIndex();
  L.Key().LastRow();
  const int32_t Last = L.Key().RowIndex();
  if (L.Key().Next()) return Last - First + 1;
  const int32_t NextNumber = L.Page()->NextNumber();
  // The next page is taken only to confirm that it can be had.
  if (NextNumber != 0 && TakePage(L, NextNumber, true, FoundChanges)) return Last - First + 1;
  if (FoundChanges) ReleaseLevels(true);
  return Last - First;
}

// Estimates how many keys come before the search position, reading one path of the tree instead of
// walking the leaves.
int64_t TKVRIndexNavigator::GetRowCountEstimate(TKVRValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                                bool& FoundChanges) {
  SelectIndex();
  FoundChanges = false;
  if (FIndexManager.RootNumber() < 1) return 0;
  int64_t Estimate = 0;
  const bool Exact = ExactSearch(SearchValues, PartialLength);
  const bool Sequential = UseSequentialSearch(SearchValues, PartialLength);
  try {
    const int32_t Result = Descend(
        [&](TKVRIndexPage& P, TKVRIndexKey& K) {
          int32_t R;
          if (Exact)
            R = P.Search(SearchValues, CaseInsensitive, K);
          else if (P.IsLeaf())
            R = P.SearchPartial(SearchValues, PartialLength, CaseInsensitive, K, Sequential);
          else
            R = P.SearchPartial(SearchValues, 0, CaseInsensitive, K, false);
          const int32_t Average = P.IsLeaf() ? FIndexManager.AverageExternalKeys() : FIndexManager.AverageInternalKeys();
          // Runs once per page from the root down, scaling the count so far by the average keys
          // per page. Position 2 in the root, then position 7 in a leaf averaging 50 keys, gives 2
          // + 2 × 50 + 7 = 109. At the root Estimate is 0, so the average has no effect there.
          Estimate = Estimate + Estimate * Average + P.GetKeyPosition(K);
          return R;
        },
        true, FoundChanges);
    if (!FoundChanges && Result < 0) Estimate += CountToNextKey(FoundChanges);
  } catch (...) {
    ReleaseLevels(false);
    throw;
  }
  // CountToNextKey may have released the levels already; this call then finds nothing to return.
  ReleaseLevels(FoundChanges);
  return Estimate;
}

// Same sum as GetRowCountEstimate, but over the SearchNext searches, with PartialLength and the
// sequential choice used on internal pages too.
int64_t TKVRIndexNavigator::GetNextRowCountEstimate(TKVRValues& SearchValues, int32_t PartialLength,
                                                    bool CaseInsensitive, bool& FoundChanges) {
  SelectIndex();
  FoundChanges = false;
  if (FIndexManager.RootNumber() < 1) return 0;
  int64_t Estimate = 0;
  const bool Exact = ExactSearch(SearchValues, PartialLength);
  const bool Sequential = UseSequentialSearch(SearchValues, PartialLength);
  try {
    const int32_t Result = Descend(
        [&](TKVRIndexPage& P, TKVRIndexKey& K) {
          const int32_t R = Exact ? P.SearchNext(SearchValues, CaseInsensitive, K)
                                  : P.SearchNextPartial(SearchValues, PartialLength, CaseInsensitive, K, Sequential);
          const int32_t Average = P.IsLeaf() ? FIndexManager.AverageExternalKeys() : FIndexManager.AverageInternalKeys();
          Estimate = Estimate + Estimate * Average + P.GetKeyPosition(K);
          return R;
        },
        true, FoundChanges);
    // A descent that ends on an equal entry adds one; one that ends below the values adds the rows
    // up to the next key.
    if (!FoundChanges && Result == 0) Estimate += 1;
    if (!FoundChanges && Result < 0) Estimate += CountToNextKey(FoundChanges);
  } catch (...) {
    ReleaseLevels(false);
    throw;
  }
  ReleaseLevels(FoundChanges);
  return Estimate;
}

int64_t TKVRIndexNavigator::GetLastRowCountEstimate(bool& FoundChanges) {
  SelectIndex();
  FoundChanges = false;
  if (FIndexManager.RootNumber() < 1) return 0;
  int64_t Estimate = 0;
  try {
    Descend(
        [&](TKVRIndexPage& P, TKVRIndexKey& K) {
          P.SearchLast(K);
          const int32_t Average = P.IsLeaf() ? FIndexManager.AverageExternalKeys() : FIndexManager.AverageInternalKeys();
          Estimate = Estimate + Estimate * Average + P.GetKeyPosition(K);
          return 0;
        },
        true, FoundChanges);
    // The descent stops on the first row of the last entry: its rows count too, so that the estimate
    // is the number of keys and "greater than" counts subtract from it.
    if (!FoundChanges && CurrentLevel().Page()->KeyCount() > 0) {
      // For a last entry of 4 rows entered at row 0, this adds 3 - 0 + 1 = 4.
      TKVRIndexKey& Last = CurrentLevel().Key();
      const int32_t First = Last.RowIndex();
      Last.LastRow();
      Estimate += Last.RowIndex() - First + 1;
    }
  } catch (...) {
    ReleaseLevels(false);
    throw;
  }
  ReleaseLevels(FoundChanges);
  return Estimate;
}

}  // namespace kvr
