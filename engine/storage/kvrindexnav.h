// The index navigator: walks one index of a table in key order, keeping its position as a private
// copy of the current leaf and a key cursor on it, so that it holds no cached page between calls;
// reaches leaves by descending from the root through a path of levels. It also checks that a row's
// entry exists, estimates row positions for the filter optimiser, and inserts and deletes entries
// with the tree maintenance behind them (kvrindextree.cpp). A navigator belongs to one table manager
// of one session and is used on its thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrindexpage.h"
#include "engine/values/kvrnavigate.h"

namespace kvr {

// What the caller of InsertAfterLast knows of the new entry's key values against the last entry's.
enum class TKVRLastKey : uint8_t {
  // Nothing: they are compared.
  Compare,
  // The same: it added the last entry with these values.
  Same,
  // They sort after: it added the last entry, and the index's one key column is ascending and grew.
  After,
};

// One step of a descent: a cached page, held, and a cursor on it. A level made with AtFirstPage makes
// its cursor when first bound to a page: the split, merge, root and cross-leaf levels of a navigator,
// which a reading statement seldom or never uses.
class TKVRIndexLevel {
 public:
  // Index must outlive the level.
  explicit TKVRIndexLevel(const TKVRIndexKeyDef& Index, bool AtFirstPage = false);
  TKVRIndexLevel(const TKVRIndexLevel&) = delete;
  TKVRIndexLevel& operator=(const TKVRIndexLevel&) = delete;

  TKVRIndexPage* Page() const { return FPage; }
  // Binds the cursor to Value and puts it on the first row; nullptr unbinds.
  void SetPage(TKVRIndexPage* Value);
  // The cursor. A level made with AtFirstPage must have been bound to a page before.
  TKVRIndexKey& Key() const { return *FKey; }

 private:
  // Kept out of SetPage, which the descents call at every level.
  [[gnu::cold, gnu::noinline]] void MakeKey();

  const TKVRIndexKeyDef& FIndex;
  TKVRIndexPage* FPage = nullptr;
  std::unique_ptr<TKVRIndexKey> FKey;
};

// Every positioning and estimating operation reports FoundChanges when another session changed the
// file since it was cached: it then stops, gives its pages back and answers nothing the caller may
// rely on; the caller refreshes and repeats. Insert, Update and Delete run while the table manager
// holds the table for writing after a refresh.
class TKVRIndexNavigator : public TKVRNavigator {
 public:
  // A navigator of index Number of Owner's table, with no position.
  TKVRIndexNavigator(TKVRIndexManager& Owner, int32_t Number);
  ~TKVRIndexNavigator() override;

  TKVRIndexManager& IndexManager() const { return FIndexManager; }
  int32_t IndexNumber() const { return FIndexNumber; }
  // The index's new number after an index before it left the table; the key layout stays.
  void SetIndexNumber(int32_t Value) { FIndexNumber = Value; }
  const TKVRIndexKeyDef& Index() const { return FIndex; }
  // The private copy of the current leaf and the cursor on it.
  TKVRIndexPage& Page() const { return *FPage; }
  TKVRIndexKey& Key() const { return *FKey; }
  // Copies Value into the private page (nullptr empties it), cursor on the first row.
  void SetPage(const TKVRIndexPage* Value);
  // Depth of the last descent's path (0: the root) and the level objects made so far.
  int32_t Level() const { return FLevel; }
  int32_t NumLevels() const { return static_cast<int32_t>(FLevels.size()); }

  // ---- The navigator ----
  // Rows of the index (ExternalKeys).
  int32_t RowCount() override;
  // The current row's number in the row file; 0 without a current row. Final and inline: a walk
  // asks for it several times per step.
  int32_t RowNumber() final { return FPage->KeyCount() == 0 ? 0 : FKey->Number(); }
  void ResetPosition() override { ClearPosition(); }
  // Back to the state of a new navigator over the same index: no position, no held path or leaf, no
  // kept last leaf. For a navigator taken again at a later open of its table.
  void Restart();
  // No current row: the private page emptied.
  void ClearPosition();
  // Judges the current key (not RowNumber) against the range and the restricted key; Stop is set
  // when the walk in Direction has passed their end.
  bool IsValidRow(int32_t RowNumber, int32_t Direction, bool& Stop) override;
  // Rows consecutive in the row file from the current row on in Direction, at most MaxReadAhead; 1
  // without a row or direction.
  int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) override;
  // Positions on the first row not before SearchValues (texts: their first PartialLength
  // characters) and answers its comparison with them; 1 on an empty index.
  int32_t Search(TKVRValues& SearchValues, int32_t PartialLength, bool CaseInsensitive, bool& FoundChanges) override;
  // Not offered by an index: false.
  bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) override;
  // The NewSequenceNumber-th row (from 1) in key order among the rows the navigator may stand on,
  // walked from the nearer end when it may stand on every key, else from the first; past the count:
  // the last row.
  void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) override;
  bool First(bool& FoundChanges) override;
  bool Next(bool& FoundChanges) override;
  // Next; Landed is the row number of the entry reached when the step stayed inside the page and
  // StepLandsAtOnce took it (then BoF and EoF are clear and RowNumber is Landed), else 0.
  bool NextLanding(bool& FoundChanges, int32_t& Landed);
  bool Prior(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;
  // Stands on the entry Other (a navigator of the same index and manager, on an entry) stands on,
  // taking over its private page without a descent or a copy: the caller ensures that the index has
  // not changed since Other took that page. Other is left with no position. Then BoF and EoF are set
  // and the position validated in Direction, as a move that landed there would. False (nothing
  // changed) when Other is of another index or stands on no entry.
  bool TakeEntryOf(TKVRIndexNavigator& Other, int32_t Direction, bool BoFValue, bool EoFValue, bool& FoundChanges);
  // TakeEntryOf without the validation: the caller ensures that the entry passes every range and
  // filter of this navigator, so that a validation would leave it where it stands.
  bool TakeValidEntryOf(TKVRIndexNavigator& Other, bool BoFValue, bool EoFValue);
  // Ends a forward move where it stands, with BoF clear and EoF set, as Next does when no later
  // entry lies in the range and passes: the caller ensures that none does.
  void EndAfterEntry() {
    SetBoF(false);
    SetEoF(true);
  }

  // ---- Hooks of the cursor navigators ----
  virtual bool GetRangeInEffect() { return false; }
  virtual TKVRKeyValues* GetRangeStartValues() { return nullptr; }
  virtual TKVRKeyValues* GetRangeEndValues() { return nullptr; }
  // -1 when Values lie before the range, 1 after it, 0 inside.
  virtual int32_t CompareRange(TKVRValues& Values) {
    (void)Values;
    return 0;
  }
  virtual bool GetRestrictedKeyInEffect() { return false; }
  virtual int32_t CompareRestrictedKey(TKVRValues& Values) {
    (void)Values;
    return 0;
  }
  // Whether the navigator may stand on every key of the index (no range, no restricted key), so that
  // a position can be counted back from the last key as well as on from the first.
  virtual bool AcceptsEveryKey() { return !GetRangeInEffect() && !GetRestrictedKeyInEffect(); }
  // Whether a step inside the page onto row Number is done at once: true only when no range or
  // restricted key bounds the walk and the row is valid, so that the range checks and ValidateMove
  // would accept it unchanged. False leaves the step to those checks.
  virtual bool StepLandsAtOnce(int32_t Number) {
    (void)Number;
    return false;
  }

  // Positions on the entry of NewKeyValues and their RowID; answers the comparison of the key found
  // with them (0: found).
  int32_t GotoKey(TKVRKeyValues& NewKeyValues, bool& FoundChanges);
  // Whether the index holds ExistingValues (with their RowID) pointing at row ExistingNumber.
  bool Verify(TKVRKeyValues& ExistingValues, int32_t ExistingNumber);
  // Estimated positions in key order: of the first row not before SearchValues, of the first row
  // after them, and past the last row (the number of keys). 0 for an empty index.
  int64_t GetRowCountEstimate(TKVRValues& SearchValues, int32_t PartialLength, bool CaseInsensitive, bool& FoundChanges);
  int64_t GetNextRowCountEstimate(TKVRValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                  bool& FoundChanges);
  int64_t GetLastRowCountEstimate(bool& FoundChanges);
  // Settles BoF and EoF for a cursor synchronised to a bookmark: with CheckBOF (CheckEOF), whether a
  // row lies before (after) the current one.
  void CheckBoundaries(bool CheckBOF, bool CheckEOF, bool& FoundChanges);

  // ---- Changes (kvrindextree.cpp) ----
  // For a unique index: whether an entry of Key exists, found as an Insert of Key would. When none
  // does, the pages of that descent stay held, so that the next Insert of the same Key object adds
  // its entry without searching again; any other positioning, ClearPosition or ReleaseInsertPath
  // gives them back. Changes found by another session answer false, with nothing held.
  bool ProbeForInsert(TKVRKeyValues& Key, bool& FoundChanges);
  // Gives back the pages ProbeForInsert left held, and the last leaf InsertAfterLast left held
  // unless KeepLastLeaf.
  void ReleaseInsertPath(bool KeepLastLeaf = false);
  // Adds the entry of NewValues (key values and RowID) pointing at row NewNumber. A duplicate
  // (unique index, or the same row again outside a text index) raises 601. LastChange: the caller's
  // change writes nothing after this insert, so that a failure later cannot ask for its undo.
  void Insert(TKVRKeyValues& NewValues, int32_t NewNumber, bool LastChange = false);
  // Adds the entry as Insert does when it sorts after every entry of the index (key values, then
  // RowID), reached down the last entries with one comparison: for entries added in key order.
  // Known: what the caller knows of the key values against the last entry's (TKVRLastKey); with
  // Same or After no comparison is made. False, nothing changed, when the entry does not sort
  // last or the index is empty; the caller then takes Insert.
  // KeepHeld: the last leaf stays held after an insert on it, so that the next InsertAfterLast of
  // this navigator adds there without getting the page again. Only for a caller that nothing else
  // reads or changes the index file between its calls (a batch fill of its own table); any other
  // use of the navigator, ClearPosition or ReleaseInsertPath gives the leaf back.
  bool InsertAfterLast(TKVRKeyValues& NewValues, int32_t NewNumber, TKVRLastKey Known, bool KeepHeld = false);
  // InsertAfterLast(TKVRLastKey::After, KeepHeld) for the entries From .. From + Count - 1 of Source
  // (TKVRIndexPage::AppendUniqueKeys), each sorting after the one before, as many from From on as the
  // last leaf an InsertAfterLast(KeepHeld) left held has room for, in one change of that leaf, which
  // stays held. Answers how many were added: 0, nothing changed, when the index is not unique or no
  // usable leaf is held; the caller then takes InsertAfterLast.
  int32_t AppendRunOnHeldLeaf(TKVRIndexRunSource& Source, int32_t From, int32_t Count, TKVRKeyValues& NewValues);
  // Selects the index; an entry never changes in place.
  void Update(TKVRKeyValues& ExistingValues, int32_t ExistingNumber);
  // Removes the entry of ExistingValues and their RowID. An absent entry raises 601 "The index ... is
  // missing a required key", except in a text index, where it is ignored.
  void Delete(TKVRKeyValues& ExistingValues, int32_t ExistingNumber);

 private:
  void SelectIndex() { FIndexManager.SetIndexNumber(FIndexNumber); }
  // NextLanding's other ways, out of line so that a step inside the page keeps a short frame: the
  // key moved onto row Number that StepLandsAtOnce did not take, checked against the range and the
  // restricted key; and the step onto the next page (from the page's last key or an empty page).
  [[gnu::noinline]] bool NextChecked(int32_t Number, bool& FoundChanges);
  [[gnu::noinline]] bool NextPage(bool& FoundChanges);
  TKVRIndexLevel& Levels(int32_t Index) { return *FLevels[static_cast<size_t>(Index)]; }
  TKVRIndexLevel& CurrentLevel() { return Levels(FLevel); }
  void PushLevel();
  void PopLevel() { --FLevel; }
  // Gives every level's page back (not when changes emptied the cache) and returns to level 0.
  void ReleaseLevels(bool AfterChanges);
  // Page Number into level Index, checked for changes when Checked. False when changes were found.
  bool TakePage(TKVRIndexLevel& Target, int32_t Number, bool Checked, bool& FoundChanges);
  // From the root to a leaf, running PageSearch(page, cursor) on each page; answers the leaf's result.
  // On changes the levels are released and FoundChanges is set.
  template <class F>
  int32_t Descend(F&& PageSearch, bool Checked, bool& FoundChanges);
  // After a leaf search answered -1: on to the next row (the next leaf when needed) and compare again.
  int32_t NextKeyCompare(TKVRValues& Values, int32_t PartialLength, bool CaseInsensitive, int32_t Result,
                         bool& FoundChanges);
  // Copies the leaf level into the private page, sets the flags, releases the levels and validates.
  void Settle(int32_t Direction, bool BoFValue, bool EoFValue, bool& FoundChanges);
  // Whether the partial search of SearchValues must compare entries one by one.
  bool UseSequentialSearch(TKVRValues& SearchValues, int32_t PartialLength);
  bool ExactSearch(TKVRValues& SearchValues, int32_t PartialLength);
  int64_t CountToNextKey(bool& FoundChanges);
  // Both ends at once: no rows.
  bool EmptyIndex();
  // Tree maintenance (kvrindextree.cpp).
  void AdjustTree();
  void GrowRoot();
  // With the last leaf kept and no page moved since: whether Key sorts after that leaf's last entry
  // with room for it, the leaf then held at level 0, its key past the last entry and Found the
  // comparison. Otherwise nothing is held (FoundChanges when the look found another session's).
  bool ProbeLastLeaf(TKVRKeyValues& Key, int32_t& Found, bool& FoundChanges);
  // The kept last leaf held at level 0, its key on the page, when no page moved since and it is
  // still a last leaf with entries and room for one more; otherwise nothing held and nothing kept.
  bool TakeLastLeaf(bool Checked, bool& FoundChanges);
  // Keeps the leaf the descent ended on when it is the index's last.
  void KeepLastLeaf();
  // Whether Page is the index's last leaf with entries and room for one more entry.
  bool LastLeafHasRoom(const TKVRIndexPage& Page) const;
  // Whether the leaf InsertAfterLast left held is still the kept last leaf with room for one more.
  bool HeldLastLeafUsable();
  // InsertAfterLast's entry known to sort after every entry, on the held last leaf (HeldLastLeafUsable),
  // which stays held.
  void AppendOnHeldLeaf(TKVRKeyValues& NewValues, int32_t NewNumber);
  // Adds the entry on the leaf the descent ended on, the key where SearchKeyForInsert left it.
  void InsertOnLeaf(TKVRKeyValues& NewValues, int32_t NewNumber, int32_t Found, bool LastChange);
  void DeleteFromParent();

  TKVRIndexManager& FIndexManager;
  int32_t FIndexNumber;
  const TKVRIndexKeyDef& FIndex;
  std::unique_ptr<TKVRIndexPage> FPage;
  std::unique_ptr<TKVRIndexKey> FKey;
  std::unique_ptr<TKVRIndexKey> FReadAheadKey;
  TKVRIndexLevel FNavigateLevel;
  TKVRIndexLevel FRootLevel;
  TKVRIndexLevel FSplitLevel;
  TKVRIndexLevel FMergeLevel;
  int32_t FLevel = 0;
  std::vector<std::unique_ptr<TKVRIndexLevel>> FLevels;
  // The descent ProbeForInsert left held for an Insert of FInsertPathKey; the leaf search's answer.
  const TKVRKeyValues* FInsertPathKey = nullptr;
  int32_t FInsertPathFound = 0;
  // Whether the last insert's place was after every entry of its leaf (keys growing with each row):
  // the next insert then tries that place first on its way down.
  bool FAppending = true;
  // The index's last leaf, as the last probe's descent found it with its place after the last
  // entry; valid while the index manager's PageMoves stays at FLastLeafMoves. 0: none kept.
  int32_t FLastLeaf = 0;
  uint32_t FLastLeafMoves = 0;
  // InsertAfterLast(KeepHeld) left the kept last leaf held at level 0.
  bool FLastLeafHeld = false;
};

template <class F>
inline int32_t TKVRIndexNavigator::Descend(F&& PageSearch, bool Checked, bool& FoundChanges) {
  FoundChanges = false;
  FInsertPathKey = nullptr;
  FLastLeafHeld = false;
  FLevel = 0;
  if (!TakePage(Levels(0), FIndexManager.RootNumber(), Checked, FoundChanges)) {
    ReleaseLevels(true);
    return 0;
  }
  while (true) {
    TKVRIndexLevel& L = CurrentLevel();
    const int32_t Result = PageSearch(*L.Page(), L.Key());
    if (L.Page()->IsLeaf()) return Result;
    const int32_t Child = L.Key().Number();
    PushLevel();
    if (!TakePage(CurrentLevel(), Child, Checked, FoundChanges)) {
      ReleaseLevels(true);
      return 0;
    }
  }
}

}  // namespace kvr
