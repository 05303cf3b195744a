// Tree maintenance of the index navigator: inserting and deleting entries, splitting overflowed
// pages upwards, refreshing parents' separators when a page's first row changes, merging an
// underflowed leaf into its left neighbour, and growing or shrinking the tree at the root.
//
// Invariants kept: every row of an internal page points at a child and equals (key values and, in
// a non-unique index, RowID) that child's first row; leaves hold the rows in key and RowID order, are
// linked both ways and lie at one depth; the root is of type 3 while the tree has one level, else of
// type 0; RootNumber is 0 for an empty index; the header's page and row counters match the pages.
#include "engine/storage/kvrindexnav.h"

#include <algorithm>

namespace kvr {

namespace {

bool OnFirstRow(const TKVRIndexKey& Key) { return Key.KeyIndex() == 0 && Key.RowIndex() == 0; }

// Pages got while the guard lives are not copied for the change's undo when got.
struct TKVRReadOnlyDescent {
  TKVRIndexManager& Manager;
  explicit TKVRReadOnlyDescent(TKVRIndexManager& M) : Manager(M) { Manager.SetJournalOnGet(false); }
  ~TKVRReadOnlyDescent() { Manager.SetJournalOnGet(true); }
  TKVRReadOnlyDescent(const TKVRReadOnlyDescent&) = delete;
  TKVRReadOnlyDescent& operator=(const TKVRReadOnlyDescent&) = delete;
};

}  // namespace

void TKVRIndexNavigator::Update(TKVRKeyValues& ExistingValues, int32_t ExistingNumber) {
  (void)ExistingValues;
  (void)ExistingNumber;
  SelectIndex();
}

bool TKVRIndexNavigator::TakeLastLeaf(bool Checked, bool& FoundChanges) {
  if (FLastLeaf == 0) return false;
  if (FLastLeafMoves != FIndexManager.PageMoves() || FLastLeaf > FIndexManager.LastNumber()) {
    FLastLeaf = 0;
    return false;
  }
  FLevel = 0;
  TKVRIndexLevel& Leaf = Levels(0);
  if (!TakePage(Leaf, FLastLeaf, Checked, FoundChanges)) {
    ReleaseLevels(true);
    FLastLeaf = 0;
    return false;
  }
  TKVRIndexPage& Page = *Leaf.Page();
  if (LastLeafHasRoom(Page)) {
    Leaf.Key().SetIndexPage(&Page);
    return true;
  }
  ReleaseLevels(false);
  FLastLeaf = 0;
  return false;
}

bool TKVRIndexNavigator::LastLeafHasRoom(const TKVRIndexPage& Page) const {
  // Only the last leaf holds the greatest entry; an entry after it needs no parent changed, as long
  // as the leaf does not split.
  return Page.IsLeaf() && Page.NextNumber() == 0 && Page.KeyCount() > 0 && !FIndex.TextIndex() &&
         Page.TotalPageSize() + Page.KeyStreamSize() + Page.RowStreamSize() <= Page.BufferSize();
}

bool TKVRIndexNavigator::HeldLastLeafUsable() {
  if (!FLastLeafHeld) return false;
  const TKVRIndexPage* Page = Levels(0).Page();
  return FLevel == 0 && Page != nullptr && FLastLeaf != 0 && Page->Number() == FLastLeaf &&
         FLastLeafMoves == FIndexManager.PageMoves() && FLastLeaf <= FIndexManager.LastNumber() &&
         LastLeafHasRoom(*Page);
}

void TKVRIndexNavigator::KeepLastLeaf() {
  const TKVRIndexPage* Page = CurrentLevel().Page();
  if (Page && Page->IsLeaf() && Page->NextNumber() == 0) {
    FLastLeaf = Page->Number();
    FLastLeafMoves = FIndexManager.PageMoves();
  }
}

bool TKVRIndexNavigator::ProbeLastLeaf(TKVRKeyValues& Key, int32_t& Found, bool& FoundChanges) {
  if (!TakeLastLeaf(true, FoundChanges)) return false;
  TKVRIndexLevel& Leaf = Levels(0);
  TKVRIndexKey& K = Leaf.Key();
  const int32_t KeyCount = Leaf.Page()->KeyCount();
  K.MoveTo(KeyCount - 1);
  const int32_t Last = K.Compare(Key, 0, false);
  if (Last < 0) {
    K.MoveTo(KeyCount);
    Found = Last;
    return true;
  }
  ReleaseLevels(false);
  FLastLeaf = 0;
  return false;
}

bool TKVRIndexNavigator::ProbeForInsert(TKVRKeyValues& Key, bool& FoundChanges) {
  SelectIndex();
  ReleaseInsertPath();
  FoundChanges = false;
  if (FIndexManager.RootNumber() == 0) return false;
  int32_t Found = 1;
  try {
    // The same searches as Insert's, and like its descent, no page copied for the undo when got.
    TKVRReadOnlyDescent Reading(FIndexManager);
    if (!ProbeLastLeaf(Key, Found, FoundChanges)) {
      if (FoundChanges) return false;
      Descend(
          [&](TKVRIndexPage& P, TKVRIndexKey& K) {
            if (P.IsLeaf()) return 0;
            if (FAppending)
              P.SearchKeyAfterLastFirst(Key, K);
            else
              P.SearchKey(Key, K);
            return 0;
          },
          true, FoundChanges);
      if (FoundChanges) return false;
      TKVRIndexLevel& Leaf = CurrentLevel();
      Leaf.Key().SetIndexPage(Leaf.Page());
      Found = Leaf.Page()->SearchKeyForInsert(Key, Leaf.Key(), FAppending);
      FAppending = Leaf.Key().KeyIndex() >= Leaf.Page()->KeyCount();
      // Keys that grow with each row go to the last leaf: the next probe looks there first.
      if (FAppending && Found != 0) KeepLastLeaf();
    }
  } catch (...) {
    ReleaseLevels(false);
    throw;
  }
  if (Found == 0) {
    ReleaseLevels(false);
    return true;
  }
  FInsertPathKey = &Key;
  FInsertPathFound = Found;
  return false;
}

void TKVRIndexNavigator::ReleaseInsertPath(bool KeepLastLeaf) {
  if (FInsertPathKey || (FLastLeafHeld && !KeepLastLeaf)) ReleaseLevels(false);
}

void TKVRIndexNavigator::Insert(TKVRKeyValues& NewValues, int32_t NewNumber, bool LastChange) {
  SelectIndex();
  if (FInsertPathKey == &NewValues && FIndexManager.RootNumber() != 0) {
    const int32_t Found = FInsertPathFound;
    FInsertPathKey = nullptr;
    try {
      InsertOnLeaf(NewValues, NewNumber, Found, LastChange);
    } catch (...) {
      ReleaseLevels(false);
      throw;
    }
    ReleaseLevels(false);
    return;
  }
  ReleaseInsertPath();
  try {
    FLevel = 0;
    if (FIndexManager.RootNumber() == 0) {
      TKVRIndexPage* Root = FIndexManager.GetNextFreePage(ptRootExternal);
      Levels(0).SetPage(Root);
      FIndexManager.SetRootNumber(Root->Number());
      Root->InsertKey(NewValues, NewNumber, Levels(0).Key());
    } else {
      bool FoundChanges = false;
      {
        // Most inserts change only their leaf: the pages above it are copied for the undo only when
        // the tree above the leaf changes too.
        TKVRReadOnlyDescent Reading(FIndexManager);
        Descend(
            [&](TKVRIndexPage& P, TKVRIndexKey& K) {
              if (P.IsLeaf()) return 0;
              if (FAppending)
                P.SearchKeyAfterLastFirst(NewValues, K);
              else
                P.SearchKey(NewValues, K);
              return 0;
            },
            false, FoundChanges);
      }
      TKVRIndexLevel& Leaf = CurrentLevel();
      Leaf.Key().SetIndexPage(Leaf.Page());
      const int32_t Found = Leaf.Page()->SearchKeyForInsert(NewValues, Leaf.Key(), FAppending);
      FAppending = Leaf.Key().KeyIndex() >= Leaf.Page()->KeyCount();
      InsertOnLeaf(NewValues, NewNumber, Found, LastChange);
    }
  } catch (...) {
    ReleaseLevels(false);
    throw;
  }
  ReleaseLevels(false);
}

bool TKVRIndexNavigator::InsertAfterLast(TKVRKeyValues& NewValues, int32_t NewNumber, TKVRLastKey Known,
                                         bool KeepHeld) {
  SelectIndex();
  const bool Held = HeldLastLeafUsable();
  if (Held && KeepHeld && Known == TKVRLastKey::After) {
    AppendOnHeldLeaf(NewValues, NewNumber);
    return true;
  }
  if (!Held) ReleaseInsertPath();
  FLastLeafHeld = false;
  if (FIndexManager.RootNumber() == 0) return false;
  try {
    bool FoundChanges = false;
    if (!Held) {
      // Entries added in order land on the last leaf the previous one found, until it splits.
      TKVRReadOnlyDescent Reading(FIndexManager);
      if (!TakeLastLeaf(false, FoundChanges)) {
        Descend(
            [](TKVRIndexPage& P, TKVRIndexKey& K) {
              (void)P;
              K.Last();
              return 0;
            },
            false, FoundChanges);
        KeepLastLeaf();
      }
    }
    TKVRIndexLevel& Leaf = CurrentLevel();
    TKVRIndexKey& Key = Leaf.Key();
    Key.SetIndexPage(Leaf.Page());
    const int32_t KeyCount = Leaf.Page()->KeyCount();
    int32_t Found = 1;
    if (KeyCount > 0) {
      Key.Last();
      Found = Known == TKVRLastKey::Same ? 0 : Known == TKVRLastKey::After ? -1 : Key.Compare(NewValues, 0, false);
      if (Found < 0) {
        Key.MoveTo(KeyCount);
      } else if (Found == 0 && !FIndex.UniqueKeys() && Key.RowID() < NewValues.RowID()) {
        // After the last row of the last entry.
        Key.MoveToRow(Key.RowCount());
      } else {
        Found = 1;
      }
    }
    if (Found > 0) {
      ReleaseLevels(false);
      return false;
    }
    InsertOnLeaf(NewValues, NewNumber, Found, false);
  } catch (...) {
    ReleaseLevels(false);
    throw;
  }
  // Still on the kept last leaf (it did not split): held for the caller's next entry.
  if (KeepHeld && FLevel == 0 && Levels(0).Page() != nullptr && Levels(0).Page()->Number() == FLastLeaf &&
      FLastLeafMoves == FIndexManager.PageMoves()) {
    FLastLeafHeld = true;
    return true;
  }
  ReleaseLevels(false);
  return true;
}

void TKVRIndexNavigator::AppendOnHeldLeaf(TKVRKeyValues& NewValues, int32_t NewNumber) {
  TKVRIndexLevel& Leaf = Levels(0);
  TKVRIndexPage& Page = *Leaf.Page();
  TKVRIndexKey& Key = Leaf.Key();
  try {
    Key.SetIndexPage(&Page);
    Key.MoveTo(Page.KeyCount());
    // As InsertOnLeaf journals an entry after the page's last; the leaf has room for it and keeps its
    // first entry, so no page above it changes (AdjustTree would find nothing to do).
    FIndexManager.JournalBeforeChange(Page, Page.TotalPageSize() + Page.KeyStreamSize() + Page.RowStreamSize(),
                                      Page.InsertUnchanged(Key, -1));
    Page.InsertKeyAt(NewValues, NewNumber, Key, -1);
  } catch (...) {
    FLastLeafHeld = false;
    ReleaseLevels(false);
    throw;
  }
}

int32_t TKVRIndexNavigator::AppendRunOnHeldLeaf(TKVRIndexRunSource& Source, int32_t From, int32_t Count,
                                             TKVRKeyValues& NewValues) {
  SelectIndex();
  if (Count < 1 || !FIndex.UniqueKeys() || !HeldLastLeafUsable()) return 0;
  TKVRIndexLevel& Leaf = Levels(0);
  TKVRIndexPage& Page = *Leaf.Page();
  TKVRIndexKey& Key = Leaf.Key();
  // The entries that fit without a split: those the one-by-one appends would put on this leaf.
  const int32_t Entry = Page.KeyStreamSize() + Page.RowStreamSize();
  const int32_t Run = std::min(Count, (Page.BufferSize() - Page.TotalPageSize()) / Entry);
  try {
    Key.SetIndexPage(&Page);
    Key.MoveTo(Page.KeyCount());
    FIndexManager.JournalBeforeChange(Page, Page.TotalPageSize() + Run * Entry, Page.InsertUnchanged(Key, -1));
    Page.AppendUniqueKeys(Source, From, Run, NewValues, Key);
  } catch (...) {
    FLastLeafHeld = false;
    ReleaseLevels(false);
    throw;
  }
  return Run;
}

void TKVRIndexNavigator::InsertOnLeaf(TKVRKeyValues& NewValues, int32_t NewNumber, int32_t Found, bool LastChange) {
  TKVRIndexLevel& Leaf = CurrentLevel();
  // The insert writes no byte past the page's entries and one more (nor does a split after it).
  // Without a split most of what lies before its own place stays as it is: that is not copied.
  TKVRIndexPage& Page = *Leaf.Page();
  const int32_t Bytes = Page.TotalPageSize() + Page.KeyStreamSize() + Page.RowStreamSize();
  // A row added to a key the leaf holds already, neither splitting the leaf nor becoming its first
  // row, raises nothing once its first byte is written (its room is reserved before): as the last
  // change of the caller's, nothing can ask for its undo, so no copy is taken.
  const bool Final = LastChange && Found == 0 && !FIndex.UniqueKeys() && !FIndex.TextIndex() &&
                     Bytes <= Page.BufferSize() && !OnFirstRow(Leaf.Key());
  if (!Final) {
    TKVRByteRange Unchanged;
    if (Bytes <= Page.BufferSize()) Unchanged = Page.InsertUnchanged(Leaf.Key(), Found);
    FIndexManager.JournalBeforeChange(Page, Bytes, Unchanged);
  }
  Page.InsertKeyAt(NewValues, NewNumber, Leaf.Key(), Found);
  // AdjustTree changes parents only for a split or a new first row of the leaf.
  if (Page.Overflowed() || OnFirstRow(Leaf.Key()))
    for (int32_t Level = 0; Level < FLevel; ++Level) FIndexManager.JournalBeforeChange(*Levels(Level).Page());
  AdjustTree();
}

void TKVRIndexNavigator::DeleteFromParent() {
  PopLevel();
  TKVRIndexLevel& Parent = CurrentLevel();
  Parent.Page()->DeleteKey(Parent.Key());
}

void TKVRIndexNavigator::Delete(TKVRKeyValues& ExistingValues, int32_t ExistingNumber) {
  (void)ExistingNumber;
  SelectIndex();
  try {
    FLevel = 0;
    int32_t Result = 1;
    if (FIndexManager.RootNumber() != 0) {
      bool FoundChanges = false;
      Result = Descend([&](TKVRIndexPage& P, TKVRIndexKey& K) { return P.SearchKey(ExistingValues, K); }, false,
                       FoundChanges);
    }
    if (Result != 0) {
      ReleaseLevels(false);
      if (FIndex.TextIndex()) return;
      FIndexManager.IndexCorruptError(SKVRIndexMissingKey);
    }
    TKVRIndexLevel& Leaf = CurrentLevel();
    Leaf.Page()->DeleteKey(Leaf.Key());

    while (CurrentLevel().Page()->Underflowed()) {
      TKVRIndexLevel& L = CurrentLevel();
      TKVRIndexPage& Page = *L.Page();
      if (Page.PageType() == ptRootExternal) {
        if (Page.RowCount() == 0) {
          FIndexManager.SetNextFreePage(Page);
          FIndexManager.SetRootNumber(0);
        }
        break;
      }
      if (Page.PageType() == ptRoot) {
        if (Page.RowCount() == 0) {
          FIndexManager.SetNextFreePage(Page);
          FIndexManager.SetRootNumber(0);
        } else if (Page.RowCount() == 1) {
          // The root's only child becomes the root.
          L.Key().First();
          bool FoundChanges = false;
          TakePage(FRootLevel, L.Key().Number(), false, FoundChanges);
          TKVRIndexPage& Child = *FRootLevel.Page();
          FIndexManager.SetNextFreePage(Page);
          if (Child.IsLeaf()) {
            Child.SetPageType(ptRootExternal);
          } else {
            Child.SetPageType(ptRoot);
            FIndexManager.DecInternalPages();
            FIndexManager.SetInternalKeys(FIndexManager.InternalKeys() - Child.RowCount());
          }
          FIndexManager.SetRootNumber(Child.Number());
          Child.SetNextNumber(0);
          Child.SetPriorNumber(0);
        }
        break;
      }
      if (Page.RowCount() == 0) {
        if (Page.PriorNumber() != 0) {
          TKVRIndexPage* Prior = FIndexManager.GetPage(Page.PriorNumber());
          Prior->SetNextNumber(Page.NextNumber());
          FIndexManager.PutPage(Prior);
        }
        if (Page.NextNumber() != 0) {
          TKVRIndexPage* Next = FIndexManager.GetPage(Page.NextNumber());
          Next->SetPriorNumber(Page.PriorNumber());
          FIndexManager.PutPage(Next);
        }
        FIndexManager.SetNextFreePage(Page);
        DeleteFromParent();
        continue;
      }
      if (!Page.IsLeaf() || Page.PriorNumber() == 0) break;
      bool FoundChanges = false;
      TakePage(FMergeLevel, Page.PriorNumber(), false, FoundChanges);
      TKVRIndexPage& MergePage = *FMergeLevel.Page();
      if (!MergePage.CanMerge(Page)) break;
      L.Key().First();
      FMergeLevel.Key().Last();
      int32_t Adjust = 0;
      if (!FIndex.UniqueKeys() && FMergeLevel.Key().Compare(L.Key(), 0, false) == 0) {
        Adjust = 1;
        FMergeLevel.Key().IncRowCount(L.Key().RowCount());
      }
      Page.Merge(MergePage, Adjust);
      MergePage.SetNextNumber(Page.NextNumber());
      if (Page.NextNumber() != 0) {
        TKVRIndexPage* Next = FIndexManager.GetPage(Page.NextNumber());
        Next->SetPriorNumber(Page.PriorNumber());
        FIndexManager.PutPage(Next);
      }
      FIndexManager.SetNextFreePage(Page);
      FIndexManager.PutPage(&MergePage);
      FMergeLevel.SetPage(nullptr);
      DeleteFromParent();
    }
    AdjustTree();
  } catch (...) {
    ReleaseLevels(false);
    throw;
  }
  ReleaseLevels(false);
}

void TKVRIndexNavigator::AdjustTree() {
  while (true) {
    TKVRIndexLevel& L = CurrentLevel();
    TKVRIndexPage& Page = *L.Page();
    if (!Page.Overflowed()) {
      if (FLevel == 0 || !OnFirstRow(L.Key())) return;
      // The page's first row changed: so does its separator in the parent.
      L.Key().First();
      PopLevel();
      TKVRIndexLevel& Parent = CurrentLevel();
      Parent.Page()->DeleteKey(Parent.Key());
      Parent.Page()->InsertKey(L.Key(), Page.Number(), Parent.Key());
      continue;
    }
    TKVRIndexPage* NewPage = FIndexManager.GetNextFreePage(Page.IsLeaf() ? ptExternal : ptInternal);
    FSplitLevel.SetPage(NewPage);
    if (Page.IsLeaf()) {
      NewPage->SetPriorNumber(Page.Number());
      NewPage->SetNextNumber(Page.NextNumber());
      Page.SetNextNumber(NewPage->Number());
      if (NewPage->NextNumber() != 0) {
        TKVRIndexPage* Next = FIndexManager.GetPage(NewPage->NextNumber());
        Next->SetPriorNumber(NewPage->Number());
        FIndexManager.PutPage(Next);
      }
    }
    Page.Split(*NewPage);
    FSplitLevel.Key().First();
    if (Page.IsRoot()) {
      GrowRoot();
      return;
    }
    if (!OnFirstRow(L.Key())) {
      PopLevel();
      TKVRIndexLevel& Parent = CurrentLevel();
      Parent.Page()->InsertKey(FSplitLevel.Key(), NewPage->Number(), Parent.Key());
    } else {
      L.Key().First();
      PopLevel();
      TKVRIndexLevel& Parent = CurrentLevel();
      Parent.Page()->DeleteKey(Parent.Key());
      Parent.Page()->InsertKey(FSplitLevel.Key(), NewPage->Number(), Parent.Key());
      Parent.Page()->InsertKey(L.Key(), Page.Number(), Parent.Key());
    }
    FIndexManager.PutPage(NewPage);
    FSplitLevel.SetPage(nullptr);
  }
}

void TKVRIndexNavigator::GrowRoot() {
  TKVRIndexLevel& L = Levels(0);
  TKVRIndexPage& OldRoot = *L.Page();
  TKVRIndexPage& NewPage = *FSplitLevel.Page();
  if (OldRoot.PageType() == ptRootExternal) {
    OldRoot.SetPageType(ptExternal);
  } else {
    OldRoot.SetPageType(ptInternal);
    FIndexManager.IncInternalPages();
    FIndexManager.SetInternalKeys(FIndexManager.InternalKeys() + OldRoot.RowCount() + NewPage.RowCount());
  }
  TKVRIndexPage* Root = FIndexManager.GetNextFreePage(ptRoot);
  FRootLevel.SetPage(Root);
  FIndexManager.SetRootNumber(Root->Number());
  L.Key().First();
  Root->InsertKey(L.Key(), OldRoot.Number(), FRootLevel.Key());
  Root->InsertKey(FSplitLevel.Key(), NewPage.Number(), FRootLevel.Key());
}

}  // namespace kvr
