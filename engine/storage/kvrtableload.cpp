// Rows the engine loads into a table of its own inside one batch update: the batch is the unit that
// succeeds or is rolled back whole, so the single change needs none of a user change's protection.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/base/kvrcollate.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrtable.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablefile.h"
#include "engine/storage/kvrtablemgr.h"

namespace kvr {

int32_t TKVRTableManager::AppendBatchRow(TKVRRowValues& NewRowValues, bool InPlace) {
  int32_t Number = 0, Version = 0, Counter = 0;
  // Only a session's own temporary table (an information table it fills, or a query's result) has
  // rows that no one else sees or locks; any other table stores its rows as every insert does.
  const TKVRBaseTable& T = *FTable;
  if (!InBatchUpdate() || IsPublished() || !T.Temporary() || !(T.ReadOnly() || (T.ResultSet() && !HasBlobs()))) {
    InsertRow(NewRowValues, Number, Version, Counter, false);
    return Number;
  }
  StartWriting();
  Version = FRowsetManager->GetLastVersion();
  NewRowValues.Items(0)->SetAsInteger(FRowsetManager->GetLastRowID());
  // A query's result rows mostly have no column to fill and nothing to check: each step below would
  // find that out for itself, row after row.
  const TKVRCatalogColumns& Columns = T.Columns();
  bool Checked = Columns.HasIdentityColumns() || Columns.HasGeneratedColumns() || Columns.HasDefaultColumns() ||
                 Columns.HasRequiredColumns();
  // A hidden constraint (an information table's own key on its RowID) is never checked.
  const TKVRConstraints& Constraints = T.Constraints();
  for (int32_t I = 0; I < Constraints.Count() && !Checked; ++I)
    Checked = !Constraints.Objects(I)->Hidden();
  if (Checked) {
    AssignIdentityValues(NewRowValues);
    AssignGeneratedValues(NewRowValues, true);
    AssignDefaultValues(NewRowValues);
    CheckConstraints(NewRowValues, Number, toInsertRow, false);
  }
  try {
    FRowsetNavigator->Insert(Version, NewRowValues, Number, Counter, InPlace && T.ReadOnly());
    if (FDeferringIndexes)
      AddDeferringKeys(NewRowValues, Number);
    else
      ChangeIndexes(NewRowValues, Number, icInsert);
  } catch (...) {
    // No navigator may keep a path into pages the batch's rollback puts back.
    for (std::unique_ptr<TKVRIndexNavigator>& Nav : FIndexNavigators)
      if (Nav) Nav->ClearPosition();
    try {
      UnlockConstraintKeys();
    } catch (...) {
    }
    throw;
  }
  // A fill keeps the RowID index's last leaf held from row to row (AddDeferringKeys). A row that
  // only joined FDeferredRows touched no navigator: none holds a path of it.
  if (!FDeferringIndexes || !FDeferredRowsOnly)
    for (std::unique_ptr<TKVRIndexNavigator>& Nav : FIndexNavigators)
      if (Nav) Nav->ReleaseInsertPath(FDeferringIndexes);
  if (Checked) UnlockConstraintKeys();
  // Also what makes the caller's next Reset a clean one (no walk over the values).
  NewRowValues.SetModified(false);
  // The files' update counters move as with every change of a transaction: a cursor over the
  // table sees the change. A deferred fill moves them once, at its end (nothing reads it before).
  if (!FDeferringIndexes) ForEachFile([](TKVRTableFileManager& File) { File.MarkChanged(); });
  return Number;
}

bool TKVRTableManager::CanAppendBatchSlots(TKVRRowValues& Layout) {
  const TKVRBaseTable& T = *FTable;
  if (!InBatchUpdate() || IsPublished() || !T.Temporary() || !T.ResultSet() || HasBlobs() || FDeferringIndexes)
    return false;
  const TKVRCatalogColumns& Columns = T.Columns();
  if (Columns.HasIdentityColumns() || Columns.HasGeneratedColumns() || Columns.HasDefaultColumns() ||
      Columns.HasRequiredColumns() || T.Constraints().Count() > 0)
    return false;
  for (const std::unique_ptr<TKVRIndexNavigator>& Nav : FIndexNavigators)
    if (Nav) return false;
  // The header keeps the last identity values from the rows: asked of each column, not of the flag.
  const TKVRStorageTable& Stored = FRowsetManager->Table();
  const int32_t Count = Columns.Count();
  for (int32_t I = 0; I < Count; ++I)
    if (Stored.ColumnIdentity(I).Identity) return false;
  return Layout.Count() == Count && FRowsetNavigator->HoldsRowBytes(Layout);
}

int32_t TKVRTableManager::AppendBatchSlots(const std::vector<TKVRRowSlotCopy>& Copies) {
  StartWriting();
  const int32_t Version = FRowsetManager->GetLastVersion();
  const int32_t RowID = FRowsetManager->GetLastRowID();
  int32_t Number = 0, Counter = 0;
  FRowsetNavigator->InsertSlots(Version, RowID, Copies, Number, Counter);
  ForEachFile([](TKVRTableFileManager& File) { File.MarkChanged(); });
  return Number;
}

void TKVRTableManager::ReserveBatchRows(int32_t Count) {
  if (FRowsetManager) FRowsetManager->ReserveAppends(Count);
}

void TKVRTableManager::BeginDeferredIndexes() {
  // Entries an earlier fill kept back still stand for its rows, unless the files were emptied.
  FIndexManager->BuildUnbuiltIndexes();
  ClearDeferredIndexes();
  const int32_t Count = static_cast<int32_t>(FIndexNavigators.size());
  for (int32_t I = 0; I < Count; ++I) {
    if (!FIndexNavigators[static_cast<size_t>(I)]) continue;
    const TKVRIndexKeyDef& Def = IndexKeyDef(I);
    // Only a key that cannot refuse a row: a duplicate entry is the same row entered twice.
    if (Def.TextIndex() || Def.UniqueKeys() || Def.Index().IndexType() != itIndex || Def.Count() != 1 ||
        Def.Columns(0).DataType != dtCharacter || Def.Columns(0).Column == nullptr)
      continue;
    FDeferredIndexes.emplace_back().IndexNumber = I;
  }
  FDeferringIndexes = !FDeferredIndexes.empty();
  if (!FDeferringIndexes) return;
  // Nothing reads the table during its fill: the RowID entries go in after it, leaf after leaf,
  // without a row-by-row pass through the table's indexes.
  for (int32_t I = 0; I < Count; ++I) {
    if (!FIndexNavigators[static_cast<size_t>(I)]) continue;
    const TKVRIndexKeyDef& Def = IndexKeyDef(I);
    if (!Def.TextIndex() && Def.Count() == 1 && Def.Columns(0).Column != nullptr &&
        Def.Columns(0).Column->Position() == 0) {
      FDeferredRowIDIndex = I;
      break;
    }
  }
  size_t Next = 0;
  FDeferredRowsOnly = true;
  for (int32_t I = 0; I < Count && FDeferredRowsOnly; ++I) {
    if (!FIndexNavigators[static_cast<size_t>(I)]) continue;
    if (Next < FDeferredIndexes.size() && FDeferredIndexes[Next].IndexNumber == I)
      ++Next;
    else
      FDeferredRowsOnly = I == FDeferredRowIDIndex;
  }
  // What the first row's release would let go of: its rows release nothing more.
  if (FDeferredRowsOnly)
    for (std::unique_ptr<TKVRIndexNavigator>& Nav : FIndexNavigators)
      if (Nav) Nav->ReleaseInsertPath(true);
}

void TKVRTableManager::ClearDeferredIndexes() noexcept {
  FDeferringIndexes = false;
  FDeferredRowIDIndex = -1;
  FDeferredRowsOnly = false;
  FDeferredIndexes.clear();
  FDeferredRows.clear();
}

void TKVRTableManager::CancelDeferredIndexes() noexcept {
  // Whatever was held goes back before the batch's rollback puts pages back.
  for (std::unique_ptr<TKVRIndexNavigator>& Nav : FIndexNavigators) try {
      if (Nav) Nav->ReleaseInsertPath();
    } catch (...) {
    }
  if (FDeferringIndexes && !FDeferredRows.empty()) try {
      ForEachFile([](TKVRTableFileManager& File) { File.MarkChanged(); });
    } catch (...) {
    }
  ClearDeferredIndexes();
}

void TKVRTableManager::AddDeferringKeys(TKVRRowValues& Values, int32_t RowNumber) {
  const int32_t RowID = Values.Items(0)->AsInteger();
  // The held-back indexes read the row when they are built.
  FDeferredRows.push_back({RowNumber, RowID});
  if (FDeferredRowsOnly) return;
  size_t Next = 0;
  const int32_t Count = static_cast<int32_t>(FIndexNavigators.size());
  for (int32_t I = 0; I < Count; ++I) {
    if (!FIndexNavigators[static_cast<size_t>(I)]) continue;
    if (Next < FDeferredIndexes.size() && FDeferredIndexes[Next].IndexNumber == I) {
      ++Next;
    } else if (I == FDeferredRowIDIndex) {
      continue;
    } else if (IndexKeyDef(I).TextIndex()) {
      InsertWords(Values, RowNumber, I);
    } else {
      InsertKey(Values, RowNumber, I);
    }
  }
}

void TKVRTableManager::InsertDeferredEntries(const TKVRDeferredIndex& Deferred, TKVRIndexNavigator& Nav) {
  const TKVRIndexKeyDef& Def = IndexKeyDef(Deferred.IndexNumber);
  const TKVRIndexKeyDef::TKVRKeyColumn& Column = Def.Columns(0);
  // Each distinct key text once, as a group its entries name (-1: NULL), read from the stored rows.
  struct TKVRDeferredEntry {
    int32_t RowNumber = 0;
    int32_t RowID = 0;
    int32_t Group = -1;
  };
  std::vector<TKVRDeferredEntry> Entries;
  Entries.reserve(FDeferredRows.size());
  std::unordered_map<std::u16string, int32_t> Groups;
  std::vector<const std::u16string*> GroupTexts;
  {
    std::unique_ptr<TKVRRowsetRowValues> Owned = CreateRowValues();
    TKVRRowsetRowValues& Values = *Owned;
    TKVRValue& Value = *Values.Items(Column.Column->Position());
    std::u16string Text;
    for (const TKVRDeferredRow& Added : FDeferredRows) {
      TKVRDeferredEntry& Entry = Entries.emplace_back();
      Entry.RowNumber = Added.RowNumber;
      Entry.RowID = Added.RowID;
      TKVRRowsetRow* Row = GetRow(Added.RowNumber, ndForward);
      if (!Row) RaiseTableChangedError(StorageOwner().Table());
      TFinally Put([this, Row, &Values] {
        Values.SetRow(nullptr);
        PutRow(Row);
      });
      Values.SetRow(Row);
      if (Value.IsNull()) continue;
      Value.ReadRawString(Text);
      // Rows of one object often come together: the previous row's text first.
      const size_t Held = Entries.size();
      const int32_t Previous = Held > 1 ? Entries[Held - 2].Group : -1;
      if (Previous >= 0 && *GroupTexts[static_cast<size_t>(Previous)] == Text) {
        Entry.Group = Previous;
        continue;
      }
      auto [At, New] = Groups.try_emplace(Text, static_cast<int32_t>(GroupTexts.size()));
      if (New) GroupTexts.push_back(&At->first);
      Entry.Group = At->second;
    }
  }
  // The groups in the index's order of their texts (NULL first, as the index compares); the order
  // only makes the inserts cheap: each insert still finds its place by the index's comparison.
  const int32_t GroupCount = static_cast<int32_t>(GroupTexts.size());
  auto Compare = [&](int32_t A, int32_t B) {
    int32_t Result;
    if (A < 0 || B < 0)
      Result = (A < 0 ? 0 : 1) - (B < 0 ? 0 : 1);
    else
      Result = CompareStrCollated(Column.Collation, *GroupTexts[static_cast<size_t>(A)],
                                  *GroupTexts[static_cast<size_t>(B)], 0, false);
    return Column.Descending ? -Result : Result;
  };
  std::vector<int32_t> Order(static_cast<size_t>(GroupCount) + 1);
  Order[0] = -1;
  for (int32_t G = 0; G < GroupCount; ++G) Order[static_cast<size_t>(G) + 1] = G;
  std::sort(Order.begin(), Order.end(), [&](int32_t A, int32_t B) { return Compare(A, B) < 0; });
  // Each entry's place: the groups' entries one group after the other, in row order within a group.
  std::vector<int32_t> Start(Order.size() + 1, 0);
  std::vector<int32_t> Rank(Order.size());
  for (size_t R = 0; R < Order.size(); ++R) Rank[static_cast<size_t>(Order[R] + 1)] = static_cast<int32_t>(R);
  auto RankOf = [&Rank](const TKVRDeferredEntry& E) {
    return static_cast<size_t>(Rank[static_cast<size_t>(E.Group + 1)]);
  };
  for (const TKVRDeferredEntry& Entry : Entries) ++Start[RankOf(Entry) + 1];
  for (size_t R = 1; R < Start.size(); ++R) Start[R] += Start[R - 1];
  std::vector<TKVRDeferredEntry> Sorted(Entries.size());
  {
    std::vector<int32_t> Next(Start.begin(), Start.end() - 1);
    for (const TKVRDeferredEntry& Entry : Entries)
      Sorted[static_cast<size_t>(Next[RankOf(Entry)]++)] = Entry;
  }
  // Texts the index holds equal (another case) are one key: their rows in RowID order.
  for (size_t R = 0; R + 1 < Order.size();) {
    size_t E = R + 1;
    while (E < Order.size() && Compare(Order[R], Order[E]) == 0) ++E;
    if (E > R + 1)
      std::sort(Sorted.begin() + Start[R], Sorted.begin() + Start[E],
                [](const TKVRDeferredEntry& A, const TKVRDeferredEntry& B) { return A.RowID < B.RowID; });
    R = E;
  }
  Entries.clear();
  TKVRContainedIndexKeyValues Key(FDatabase->CharacterSet(), Def);
  TKVRValue& KeyValue = *Key.Items(0);
  int32_t LastGroup = -2;
  bool LastAtEnd = false;
  for (const TKVRDeferredEntry& Entry : Sorted) {
    const bool SameKey = Entry.Group == LastGroup;
    if (!SameKey) {
      if (Entry.Group < 0)
        KeyValue.SetNull(true);
      else
        KeyValue.SetAsString(*GroupTexts[static_cast<size_t>(Entry.Group)]);
      LastGroup = Entry.Group;
    }
    Key.SetRowID(Entry.RowID);
    // The same text as the entry just added after every other: the same key as the index's last.
    LastAtEnd =
        Nav.InsertAfterLast(Key, Entry.RowNumber, SameKey && LastAtEnd ? TKVRLastKey::Same : TKVRLastKey::Compare, true);
    if (!LastAtEnd) Nav.Insert(Key, Entry.RowNumber);
  }
  Nav.ReleaseInsertPath();
}

void TKVRTableManager::InsertDeferredRowIDs(int32_t IndexNumber) {
  const TKVRIndexKeyDef& Def = IndexKeyDef(IndexNumber);
  TKVRIndexNavigator& Nav = Navigator(IndexNumber);
  TKVRContainedIndexKeyValues Key(FDatabase->CharacterSet(), Def);
  TKVRValue& KeyValue = *Key.Items(0);
  const int32_t Type = Def.Index().IndexType();
  const bool KeyRowID = Type == itIndex || Type == itForeignKey || Type == itUniqueKey;
  const bool Ascending = !Def.Columns(0).Descending;
  // Every RowID in the index came from the counter that gave the fill's: past the previous entry,
  // which went in as the last, it sorts after every entry. A wrap-round, a descending key or a
  // first entry is compared (and found by Insert when it belongs elsewhere).
  // Rising RowIDs after an entry that went in last fill the held last leaf a run at a time.
  struct TRowIDs final : TKVRIndexRunSource {
    const std::vector<TKVRDeferredRow>& Rows;
    TKVRValue& KeyValue;
    bool KeyRowID;
    TRowIDs(const std::vector<TKVRDeferredRow>& ARows, TKVRValue& AKeyValue, bool AKeyRowID)
        : Rows(ARows), KeyValue(AKeyValue), KeyRowID(AKeyRowID) {}
    int32_t SetEntry(int32_t I, TKVRKeyValues& Values) override {
      const TKVRDeferredRow& Added = Rows[static_cast<size_t>(I)];
      KeyValue.SetAsInteger(Added.RowID);
      Values.SetRowID(KeyRowID ? Added.RowID : 0);
      return Added.RowNumber;
    }
    bool IntegerEntry(int32_t I, int32_t& Key, int32_t& Number) noexcept override {
      const TKVRDeferredRow& Added = Rows[static_cast<size_t>(I)];
      Key = Added.RowID;
      Number = Added.RowNumber;
      return true;
    }
  } Source(FDeferredRows, KeyValue, KeyRowID);
  const int32_t Count = static_cast<int32_t>(FDeferredRows.size());
  // The end of the run of rising RowIDs that holds entry I.
  int32_t RisingEnd = 0;
  bool LastAtEnd = false;
  int32_t LastRowID = 0;
  for (int32_t I = 0; I < Count;) {
    const TKVRDeferredRow& Added = FDeferredRows[static_cast<size_t>(I)];
    const bool After = LastAtEnd && Ascending && Added.RowID > LastRowID;
    if (After) {
      if (RisingEnd <= I) {
        RisingEnd = I + 1;
        while (RisingEnd < Count &&
               FDeferredRows[static_cast<size_t>(RisingEnd)].RowID > FDeferredRows[static_cast<size_t>(RisingEnd) - 1].RowID)
          ++RisingEnd;
      }
      if (const int32_t Run = Nav.AppendRunOnHeldLeaf(Source, I, RisingEnd - I, Key); Run > 0) {
        I += Run;
        LastRowID = FDeferredRows[static_cast<size_t>(I) - 1].RowID;
        continue;
      }
    }
    Source.SetEntry(I, Key);
    LastAtEnd = Nav.InsertAfterLast(Key, Added.RowNumber, After ? TKVRLastKey::After : TKVRLastKey::Compare, true);
    if (!LastAtEnd) Nav.Insert(Key, Added.RowNumber);
    LastRowID = Added.RowID;
    ++I;
  }
  Nav.ReleaseInsertPath();
}

void TKVRTableManager::EndDeferredIndexes(bool KeepUnbuilt) {
  if (!FDeferringIndexes) return;
  FDeferringIndexes = false;
  FDeferredRowsOnly = false;
  // The counters the fill's rows did not move (AppendBatchRow), as they stand after its last row.
  if (!FDeferredRows.empty()) ForEachFile([](TKVRTableFileManager& File) { File.MarkChanged(); });
  for (std::unique_ptr<TKVRIndexNavigator>& Nav : FIndexNavigators)
    if (Nav) Nav->ReleaseInsertPath();
  if (FDeferredRowIDIndex >= 0) {
    const int32_t Index = FDeferredRowIDIndex;
    FDeferredRowIDIndex = -1;
    if (!FDeferredRows.empty()) {
      try {
        StartWriting();
        InsertDeferredRowIDs(Index);
      } catch (...) {
        for (std::unique_ptr<TKVRIndexNavigator>& Nav : FIndexNavigators)
          if (Nav) Nav->ClearPosition();
        ClearDeferredIndexes();
        throw;
      }
    }
  }
  // Only rows this session alone sees, which no statement changes and whose batch commits them
  // whole: the kept entries then describe the index until the files are emptied.
  const TKVRBaseTable& T = *FTable;
  if (KeepUnbuilt && InBatchUpdate() && !IsPublished() && T.Temporary() && T.ReadOnly()) {
    if (FDeferredRows.empty()) {
      ClearDeferredIndexes();
      return;
    }
    for (const TKVRDeferredIndex& Deferred : FDeferredIndexes) FIndexManager->SetIndexUnbuilt(Deferred.IndexNumber);
    return;
  }
  TFinally Clear([this] { ClearDeferredIndexes(); });
  if (FDeferredRows.empty()) return;
  StartWriting();
  try {
    for (const TKVRDeferredIndex& Deferred : FDeferredIndexes)
      InsertDeferredEntries(Deferred, Navigator(Deferred.IndexNumber));
  } catch (...) {
    for (std::unique_ptr<TKVRIndexNavigator>& Nav : FIndexNavigators)
      if (Nav) Nav->ClearPosition();
    throw;
  }
  for (std::unique_ptr<TKVRIndexNavigator>& Nav : FIndexNavigators)
    if (Nav) Nav->ReleaseInsertPath();
  ForEachFile([](TKVRTableFileManager& File) { File.MarkChanged(); });
}

void TKVRTableManager::ForgetUnbuiltIndexes() {
  if (FIndexManager) FIndexManager->ForgetUnbuiltIndexes();
  ClearDeferredIndexes();
}

void TKVRTableManager::BuildUnbuiltIndex(int32_t IndexNumber) {
  auto Found = std::find_if(FDeferredIndexes.begin(), FDeferredIndexes.end(),
                            [IndexNumber](const TKVRDeferredIndex& D) { return D.IndexNumber == IndexNumber; });
  if (Found == FDeferredIndexes.end()) return;
  const TKVRDeferredIndex Deferred = *Found;
  FDeferredIndexes.erase(Found);
  // The rows stay for the indexes still unbuilt; the last one built takes them along.
  TFinally Forget([this] {
    if (FDeferredIndexes.empty()) FDeferredRows.clear();
  });
  if (FDeferredRows.empty()) return;
  // A navigator of its own: the reader that asked may stand in the middle of a step with the
  // table's navigator.
  TKVRIndexNavigator Nav(*FIndexManager, IndexNumber);
  // Changes of the file not written yet belong to an open transaction or batch: the build then
  // goes with them. StartWriting builds before any change, so the file is clean but for that.
  const bool Written = !FIndexManager->Modified() && FIndexManager->WriteBufferCount() == 0;
  try {
    InsertDeferredEntries(Deferred, Nav);
    Nav.ReleaseInsertPath();
    if (Written) FIndexManager->WriteUncountedChanges();
  } catch (...) {
    Nav.ClearPosition();
    // Back to the index file as last written, the index empty: the table is filled again before
    // its next read.
    if (Written) try {
        FIndexManager->CancelChanges();
      } catch (...) {
      }
    FTable->SetTableLoaded(false);
    throw;
  }
}

}  // namespace kvr
