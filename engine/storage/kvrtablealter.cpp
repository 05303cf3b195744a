// The table manager's alteration steps: rows moved into a new column layout, indexes copied or
// rebuilt, key constraints added, dropped and checked again, check constraints run over the stored
// rows, identity columns restarted and published updates carried over. Each step runs on the
// existing table's manager and writes only the new table's files.
#include <algorithm>
#include <memory>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrtable.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrpublishfile.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"

namespace kvr {

namespace {

// The product is formed in 64 bits before the division, so small shares are not cut to zero: 1 of
// 3 gives 100 / 3 = 33. An empty total counts as 1, which keeps the division defined.
int32_t Percent(int64_t Done, int64_t Total) {
  return static_cast<int32_t>(Done * 100 / std::max<int64_t>(Total, 1));
}

bool IsKeyConstraint(const TKVRConstraint& Constraint) {
  const int32_t Type = Constraint.ConstraintType();
  return Type == ctPrimaryKey || Type == ctForeignKey || Type == ctUniqueKey;
}

// Constraints of the old and new definitions are paired by ID, since names and positions may
// differ. AlterConstraints asks in both directions: an old constraint with no match in the new
// table was dropped, a new one with no match in the old table was added.
TKVRConstraint* ConstraintByID(TKVRBaseTable& Table, int32_t ID) {
  TKVRConstraints& List = Table.Constraints();
  for (int32_t I = 0; I < List.Count(); ++I)
    if (List.GetConstraint(I)->ID() == ID) return List.GetConstraint(I);
  return nullptr;
}

int32_t IndexNumberByID(TKVRBaseTable& Table, int32_t ID) {
  TKVRCatalogIndexes& List = Table.Indexes();
  for (int32_t I = 0; I < List.Count(); ++I)
    if (List.GetIndex(I)->ID() == ID) return I;
  return -1;
}

// Reads the rows of a row file one by one in ascending order with read-ahead, giving each back.
template <class F>
bool ForEachRow(TKVRTableManager& Manager, TKVRRowsetManager& Rows, bool Progress, F&& Action) {
  bool Result = true;
  // The end is fixed before the walk, so rows appended meanwhile are not visited. Deleted slots
  // are passed to Action as well, and callers that want only live rows test the status themselves.
  // An empty file gives true without a call.
  const int32_t Last = Rows.LastNumber();
  for (int32_t Number = 1; Result && Number <= Last; ++Number) {
    TKVRRowsetRow* Row = Rows.GetRow(Number, true, ndForward, Rows.MaxReadAheadBufferCount());
    if (!Row) RaiseTableChangedError(Rows.Table());
    {
      // The row goes back at the end of this inner block, before progress is reported, and also
      // when Action throws.
      TFinally Put([&Rows, Row] { Rows.PutRow(Row); });
      Action(Number, *Row);
    }
    // Only this check can end the walk early, so with Progress false the result is true for every
    // walk that does not throw.
    if (Progress) Result = Manager.Database().CheckProgressInterval(Percent(Number, Last));
  }
  return Result;
}

}  // namespace

// ---- Shared pieces ----

void TKVRTableManager::LogRowFailure(TKVRTableManager& Namer, TKVRRowValues& Values, const std::exception& E) {
  // This runs inside the callers' catch blocks, which rethrow the row's own exception afterwards.
  // An error while building the key must not replace it, so the message then goes out with an
  // empty key.
  std::u16string Key;
  try {
    Key = Namer.RowKeyText(Values);
  } catch (...) {
    // The row is named as well as it can be.
  }
  LogMessage(FormatString(SKVRAlterationRowError, Key, ExceptionDetail(E)));
}

// Fills New in the new column order from Existing in the old one. If the new column at position 1
// has OldPosition 2, New item 1 takes Existing item 2. A column with no old position and a
// computed column are not copied and stay as Clear left them.
void TKVRTableManager::MapColumns(TKVRBaseTable& NewTable, TKVRRowValues& Existing, TKVRRowValues& New) {
  New.Clear();
  TKVRCatalogColumns& Columns = NewTable.Columns();
  for (int32_t J = 0; J < Columns.Count() && J < New.Count(); ++J) {
    TKVRCatalogColumn* Column = Columns.GetColumn(J);
    const int32_t Old = Column->OldPosition();
    if (Old < 0 || Old >= Existing.Count() || Column->Computed()) continue;
    try {
      New.Items(J)->Assign(*Existing.Items(Old));
    } catch (const std::exception& E) {
      // A value that does not convert to the new column type does not fail the row: it becomes
      // null and is logged. In AlterRows a required column that is still null after the defaults
      // is then caught by CheckRequiredColumns.
      New.Items(J)->SetNull(true);
      LogMessage(FormatString(SKVRAlterationNullValue, Column->Name(), RowKeyText(Existing), ExceptionDetail(E)));
    }
  }
}

void TKVRTableManager::DropResultSetIndexes() {
  TKVRCatalogIndexes& Indexes = FTable->Indexes();
  // Runs from the last index down because Delete moves later indexes one position lower. With
  // result set indexes at 1 and 2, removing 2 first leaves 1 where it was.
  for (int32_t I = Indexes.Count() - 1; I >= 0; --I) {
    TKVRCatalogIndex* Index = Indexes.GetIndex(I);
    if (!Index->ResultSetIndex()) continue;
    // The file, the key values and the navigator are all addressed by position I, so they are
    // dealt with while the definition still holds the index there. If the file does not drop it,
    // the definition keeps it too.
    if (!FIndexManager->DropIndex(I)) continue;
    RemoveIndexKeyValues(I);
    RemoveIndexNavigator(I);
    Indexes.Delete(I);
    delete Index;
  }
}

// Each column's position in Table is used to index Values, so the row must be laid out as Table
// is, even when it comes from the existing file.
void TKVRTableManager::CheckRequiredColumns(TKVRBaseTable& Table, TKVRRowValues& Values) {
  TKVRCatalogColumns& Columns = Table.Columns();
  if (!Columns.HasRequiredColumns()) return;
  TKVRSelectedColumns& Required = Columns.RequiredColumns();
  for (int32_t I = 0; I < Required.Count(); ++I) {
    TKVRCatalogColumn* Column = Required.GetColumn(I);
    if (Values.Items(Column->Position())->IsNull()) RequiredColumnError(*Column);
  }
}

// Once a check constraint was added or altered, every visible check constraint of Table is run on
// the row, not only the changed one. In any other alteration the call returns at once.
void TKVRTableManager::CheckAlteredCheckConstraints(TKVRBaseTable& Table, TKVRRowValues& Values) {
  const TKVRAlterStates State = Table.AlterState();
  if (!State.Contains(asConstraintsAltered) ||
      !(State.Contains(asCheckConstraintAdded) || State.Contains(asCheckConstraintAltered)))
    return;
  TKVRConstraints& Constraints = Table.Constraints();
  for (int32_t I = 0; I < Constraints.Count(); ++I) {
    TKVRConstraint* Constraint = Constraints.GetConstraint(I);
    if (!Constraint->Hidden() && Constraint->ConstraintType() == ctCheck) CheckCheckConstraint(*Constraint, Values);
  }
}

// ---- Rows ----

bool TKVRTableManager::Alter(TKVRTableManager& NewTableManager) {
  // Dropped before the first insert, so that no row is entered into an index that is about to go.
  NewTableManager.DropResultSetIndexes();
  TKVRBaseTable& NewTable = NewTableManager.Table();
  std::unique_ptr<TKVRRowsetRow> NewRow = NewTableManager.CreateNewRow();
  std::unique_ptr<TKVRRowsetRowValues> NewValues = NewTableManager.CreateRowValues();
  NewValues->SetRow(NewRow.get());
  std::unique_ptr<TKVRRowsetRowValues> Values = CreateRowValues();
  FDatabase->StartProgress();
  TFinally End([this] { FDatabase->EndProgress(); });
  bool Result = ForEachRow(*this, *FRowsetManager, true, [&](int32_t, TKVRRowsetRow& Row) {
    // Only live rows are inserted, so a row behind a deleted slot need not keep its number.
    // AlterRows, in contrast, carries every slot over.
    if (Row.Status() == rsDeleted) return;
    Values->SetRow(&Row);
    TFinally Unbind([&Values] { Values->SetRow(nullptr); });
    try {
      // One row buffer serves the whole walk, so it is reset before each use and nothing of the
      // previous row reaches the next.
      NewRow->Initialize();
      MapColumns(NewTable, *Values, *NewValues);
      int32_t Number = 0;
      int32_t Version = 0;
      int32_t Counter = 0;
      NewTableManager.InsertRow(*NewValues, Number, Version, Counter, true);
    } catch (const std::exception& E) {
      LogRowFailure(*this, *Values, E);
      throw;
    }
  });
  if (!Result) return false;
  // Checks put off during the inserts can run only now, when all rows are in the new file.
  if (NewTable.DelayedConstraintCheck())
    Result = NewTableManager.CheckTableConstraints(toInsertRow, SKVRMaintenanceCheckingConstraints,
                                                   SKVRAlterationRowError);
  if (Result) Result = AlterPublishedUpdates(NewTableManager);
  if (Result) {
    // Taken over after the inserts and the published updates, so that the new files end with the
    // counters of the existing ones. A stopped or failed run does not get here.
    NewTableManager.TakeOverFileCounters(*this);
    NewTableManager.MarkFilesChanged();
  }
  return Result;
}

bool TKVRTableManager::AlterRows(TKVRTableManager& NewTableManager) {
  StatusMessage(SKVRAlteringRows);
  FDatabase->StartProgress();
  TFinally End([this] { FDatabase->EndProgress(); });
  TKVRBaseTable& NewTable = NewTableManager.Table();
  TKVRRowsetManager& NewRows = *NewTableManager.FRowsetManager;
  std::unique_ptr<TKVRRowsetRowValues> NewValues = NewTableManager.CreateRowValues();
  std::unique_ptr<TKVRRowsetRowValues> Values = CreateRowValues();
  const bool Result = ForEachRow(*this, *FRowsetManager, true, [&](int32_t, TKVRRowsetRow& Row) {
    Values->SetRow(&Row);
    // Asked once for each old slot, deleted ones included, so that the new slots stay in step with
    // the old. Skipping a deleted slot would shift all later rows away from the numbers that index
    // entries hold.
    TKVRRowsetRow* Target = NewRows.GetNextFreeRow();
    if (!Target) RaiseTableChangedError(NewRows.Table());
    // Runs on success and on failure alike. Both value objects let go of their rows before the
    // target is given back, so neither is left pointing at a buffer that may be reused.
    TFinally Put([&] {
      NewValues->SetRow(nullptr);
      Values->SetRow(nullptr);
      NewRows.PutRow(Target);
    });
    NewValues->SetRow(Target);
    // The row keeps its place and its header: index entries built from either file stay valid.
    Target->SetVersion(Row.Version());
    Target->SetUpdateCounter(Row.UpdateCounter());
    Target->SetInternalCounter(Row.InternalCounter());
    if (Row.Status() == rsDeleted) {
      // The slot stays on the free chain. Its old data (BLOB block numbers of the old BLOB file
      // among them) is not carried: a later reuse would take them for blocks of the new file.
      NewValues->Clear();
      Target->SetStatus(rsDeleted);
      // The link can be copied as it is because slot numbers are the same in both files. If the
      // free chain runs from 5 to 2, slot 5 still names 2, and the header set after the walk names
      // 5 as its head.
      Target->SetNextNumber(Row.NextNumber());
    } else {
      try {
        // The order matters: values are carried over first, then identity, generated and default
        // values are assigned, and only then is the row checked. A new required column starts out
        // cleared, so testing it before its default is assigned would reject the row.
        MapColumns(NewTable, *Values, *NewValues);
        NewTableManager.AssignIdentityValues(*NewValues);
        NewRows.UpdateIdentityValues(*NewValues);
        NewTableManager.AssignGeneratedValues(*NewValues, true);
        NewTableManager.AssignDefaultValues(*NewValues);
        CheckRequiredColumns(NewTable, *NewValues);
        CheckAlteredCheckConstraints(NewTable, *NewValues);
        // The block numbers came from the old BLOB file: each value gets a chain of the new one.
        NewValues->ClearBlobBlockNumbers();
        // Large objects are stored under the row's version, so the version must already have been
        // copied to Target. They are written after the checks, so a rejected row stores none.
        NewValues->SaveBlobStreams(Target->Version());
      } catch (const std::exception& E) {
        LogRowFailure(*this, *Values, E);
        throw;
      }
    }
    Target->SetModified(true);
  });
  if (!Result) return false;
  // Row count and free chain head are true of the new file only because each slot was copied one
  // for one. They are set after the complete walk; a stopped run returns before this.
  NewRows.AssignHeader(*FRowsetManager);
  NewRows.SetRowCount(FRowsetManager->RowCount());
  NewRows.SetNextFreeNumber(FRowsetManager->NextFreeField());
  NewTableManager.MarkFilesChanged();
  return true;
}

bool TKVRTableManager::AlterCheckConstraints(TKVRBaseTable& NewTable) {
  StatusMessage(SKVRAlteringCheckConstraints);
  FDatabase->StartProgress();
  TFinally End([this] { FDatabase->EndProgress(); });
  std::unique_ptr<TKVRRowsetRowValues> Values = CreateRowValues();
  // Progress is off, so the walk cannot be stopped and its result needs no test. A row that breaks
  // a constraint leaves by exception. The rows are the existing file's, read against the new
  // table's constraints.
  ForEachRow(*this, *FRowsetManager, false, [&](int32_t, TKVRRowsetRow& Row) {
    if (Row.Status() == rsDeleted) return;
    Values->SetRow(&Row);
    TFinally Unbind([&Values] { Values->SetRow(nullptr); });
    try {
      CheckRequiredColumns(NewTable, *Values);
      CheckAlteredCheckConstraints(NewTable, *Values);
    } catch (const std::exception& E) {
      LogRowFailure(*this, *Values, E);
      throw;
    }
  });
  return true;
}

bool TKVRTableManager::AlterIdentityColumns(TKVRBaseTable& NewTable) {
  TKVRCatalogColumns& Columns = NewTable.Columns();
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    TKVRCatalogColumn* Column = Columns.GetColumn(I);
    // The seed is stored as the last value handed out, so numbering goes on one step past it: seed
    // 0 with increment 1 gives 1 next. It goes into this manager's own row file under the new
    // definition's column position, so that position must be the same in both layouts.
    if (Column->Identity() && Column->AlterRestartIdentity())
      FRowsetManager->SetLastValue(Column->Position(), Column->SeedValue());
  }
  return true;
}

void TKVRTableManager::UpdateCheckSum(uint32_t NewCheckSum) {
  FTable->AssignCheckSum(NewCheckSum);
  MarkFilesChanged();
}

// ---- Indexes ----

bool TKVRTableManager::CopyIndexFile(TKVRTableManager& NewTableManager) {
  StatusMessage(SKVRBackingUpIndexes);
  FDatabase->StartProgress();
  TFinally End([this] { FDatabase->EndProgress(); });
  // Pages still in the cache belong in the copy.
  FIndexManager->WriteChanges(false);
  TKVRFileStream& Source = *FIndexManager->FileStream();
  TKVRIndexManager& Target = *NewTableManager.FIndexManager;
  // Pages cached for the target describe bytes that are about to be replaced. They are dropped
  // first so that none is used or written over the copy.
  Target.DiscardBuffers(false);
  TKVRFileStream& Copy = *Target.FileStream();
  const int64_t Size = Source.Size();
  // The buffer is never larger than the file. For an empty source it has no bytes, and the copy
  // loop below is not entered.
  std::vector<uint8_t> Piece(static_cast<size_t>(std::min<int64_t>(Size, KVRIndexCopyPieceSize)));
  Source.Seek(0, orBeginning);
  Copy.Seek(0, orBeginning);
  // Cut to nothing first, so that a target that was longer than the source keeps no old pages
  // behind the copied ones.
  Copy.SetSize(0);
  bool Result = true;
  int64_t Done = 0;
  while (Result && Done < Size) {
    const int32_t Read = Source.Read(Piece.data(), static_cast<int32_t>(Piece.size()));
    if (Read <= 0) break;
    if (Copy.Write(Piece.data(), Read) < Read) Target.CorruptError(SKVRFlushingHeader);
    Done += Read;
    Result = FDatabase->CheckProgressInterval(Percent(Done, Size));
  }
  // The target still holds the header it had in memory before the copy, so it is read again from
  // the new bytes.
  Target.ReadHeader(false);
  return Result;
}

bool TKVRTableManager::BuildIndexFromRows(TKVRRowsetManager& RowsetManager, int32_t IndexNumber) {
  // Entries are only added here, so the index has to be empty on entry. Each entry carries the
  // row's number, which is why the rows may come from either file as long as the slots kept their
  // places.
  const bool TextIndex = FTable->Indexes().GetIndex(IndexNumber)->IndexType() == itTextIndex;
  // The rows may be another file's (the existing table's): values over this table's columns read them.
  TKVRRowsetRowValues Values(RowsetManager.Owner(), FDatabase->CharacterSet(), FTable->Columns(), true);
  return ForEachRow(*this, RowsetManager, true, [&](int32_t Number, TKVRRowsetRow& Row) {
    if (Row.Status() == rsDeleted) return;
    Values.SetRow(&Row);
    TFinally Unbind([&Values] { Values.SetRow(nullptr); });
    try {
      if (TextIndex)
        InsertWords(Values, Number, IndexNumber);
      else
        InsertKey(Values, Number, IndexNumber);
    } catch (const std::exception& E) {
      LogRowFailure(*this, Values, E);
      throw;
    }
  });
}

bool TKVRTableManager::AlterIndexes(TKVRTableManager& NewTableManager) {
  TKVRBaseTable& NewTable = NewTableManager.Table();
  const TKVRAlterStates State = NewTable.AlterState();
  // When the rows were not rebuilt, the new row file is not the one to read, so the existing file
  // supplies them.
  TKVRRowsetManager& Rows = State.Contains(asRebuildRows) ? *NewTableManager.FRowsetManager : *FRowsetManager;
  TKVRCatalogIndexes& Indexes = NewTable.Indexes();
  bool Result = true;
  if (State.Contains(asRebuildAllIndexes)) {
    if (State.Contains(asIndexesDropped)) NewTableManager.DropResultSetIndexes();
    for (int32_t I = 0; Result && I < Indexes.Count(); ++I) {
      TKVRCatalogIndex* Index = Indexes.GetIndex(I);
      StatusMessage(FormatString(SKVRAlteringObject, Index->GetTypeName(), Index->Name()));
      FDatabase->StartProgress();
      TFinally End([this] { FDatabase->EndProgress(); });
      Result = NewTableManager.BuildIndexFromRows(Rows, I);
    }
  } else {
    Result = CopyIndexFile(NewTableManager);
    // The drop works on the pages of the new index file, so it has to follow the copy; done
    // earlier, the copy would bring the dropped indexes back.
    if (Result && State.Contains(asIndexesDropped)) NewTableManager.DropResultSetIndexes();
    if (Result && State.Contains(asIndexesAltered)) {
      for (int32_t I = 0; Result && I < Indexes.Count(); ++I) {
        TKVRCatalogIndex* Index = Indexes.GetIndex(I);
        const int32_t Type = Index->IndexType();
        // A key index is rebuilt only when its order changed (a key column's new collation).
        const bool KeyReordered = Index->AlterState().Contains(asRebuildIndex);
        if (!Index->Altered() || (Type != itIndex && Type != itTextIndex && !KeyReordered)) continue;
        // Found by ID because the drop above may have moved positions in the new table. The old
        // definition is needed for the key size with which the copied pages were written.
        const int32_t Old = IndexNumberByID(*FTable, Index->ID());
        if (Old < 0) continue;
        StatusMessage(FormatString(SKVRAlteringObject, Index->GetTypeName(), Index->Name()));
        FDatabase->StartProgress();
        TFinally End([this] { FDatabase->EndProgress(); });
        NewTableManager.EmptyIndexWithKeySize(I, FTable->Indexes().GetIndex(Old)->KeySize());
        Result = NewTableManager.BuildIndexFromRows(Rows, I);
      }
    }
  }
  if (!Result) return false;
  NewTableManager.FIndexManager->AssignHeader(*FIndexManager);
  NewTableManager.MarkFilesChanged();
  return true;
}

void TKVRTableManager::EmptyIndexWithKeySize(int32_t IndexNumber, int32_t OldKeySize) {
  TKVRCatalogIndexColumns& Columns = FTable->Indexes().GetIndex(IndexNumber)->IndexColumns();
  // Suppose an altered column takes the key from 24 to 44 bytes. The copied pages still hold
  // 24-byte keys, so AlterIndex has to run with 24 in place, and 44 is put back before the
  // navigator and key values are made again.
  const int32_t Own = Columns.KeySize();
  // The pages were written with the old key size; the new layout reads them only after this.
  FreeIndexKeyValues(IndexNumber);
  FreeIndexNavigator(IndexNumber);
  ForgetKeyDef(IndexNumber);
  Columns.SetKeySize(OldKeySize);
  {
    // Restored even if AlterIndex throws. The key definition is forgotten a second time because
    // one built meanwhile would have the old size.
    TFinally Restore([&] {
      Columns.SetKeySize(Own);
      ForgetKeyDef(IndexNumber);
    });
    FIndexManager->AlterIndex(IndexNumber);
  }
  CreateIndexNavigator(IndexNumber);
  CreateIndexKeyValues(IndexNumber);
}

// ---- Key constraints ----

void TKVRTableManager::SetupConstraintIndex(TKVRConstraint& Constraint, TKVRCatalogIndex& Index) {
  TKVRCatalogIndexColumns& Columns = Index.IndexColumns();
  // Taking a column out of the list does not free it, so each is fetched first, removed and then
  // deleted.
  while (Columns.Count() > 0) {
    TKVRConfigObject* Column = Columns.Objects(Columns.Count() - 1);
    Columns.Delete(Columns.Count() - 1);
    delete Column;
  }
  if (!IsKeyConstraint(Constraint)) return;
  TKVRCatalogIndexes& Indexes = FTable->Indexes();
  std::u16string Name = Constraint.Name();
  // AlterConstraints adds the index to the list only after this call, so the name cannot clash
  // with the index itself, only with another one.
  if (Indexes.FindByName(Name, false)) Name = Indexes.GetUniqueName(Name);
  Index.SetName(Name);
  Index.SetIndexType(Constraint.ConstraintType());
  Index.SetOwnerConstraintID(Constraint.ID());
  TKVRConstraintColumns& Keys = *Constraint.ConstraintColumns();
  for (int32_t I = 0; I < Keys.Count(); ++I) {
    std::unique_ptr<TKVRConfigObject> Made(Columns.GetNewObject());
    static_cast<TKVRCatalogIndexColumn*>(Made.get())->SetSourceColumn(Keys.GetConstraintColumn(I)->Column());
    Columns.Add(Made.get());
    // The pointer owns the new column until Add has returned. If Add throws, the column is freed
    // here; afterwards it belongs to the list.
    Made.release();
  }
}

bool TKVRTableManager::CheckNewKeyConstraint(TKVRRowsetManager& RowsetManager, TKVRConstraint& Constraint) {
  // Cleared first, because after the main pass the flag decides whether a second one is needed.
  // The enforcing index must be empty on entry, since the main pass enters the key of each live
  // row.
  FTable->SetDelayedConstraintCheck(false);
  TKVRRowsetRowValues Values(RowsetManager.Owner(), FDatabase->CharacterSet(), FTable->Columns(), true);
  const int32_t IndexNumber = Constraint.EnforcingIndex()->Position();
  auto Pass = [&](bool ForeignKeysOnly, bool Progress) {
    return ForEachRow(*this, RowsetManager, Progress, [&](int32_t Number, TKVRRowsetRow& Row) {
      if (Row.Status() == rsDeleted) return;
      Values.SetRow(&Row);
      TFinally Unbind([&Values] { Values.SetRow(nullptr); });
      try {
        CheckConstraint(Constraint, Values, Number, toInsertRow, ForeignKeysOnly);
        // Only after the check: a duplicate is found against the rows before it.
        if (!ForeignKeysOnly) InsertKey(Values, Number, IndexNumber);
      } catch (const std::exception& E) {
        LogRowFailure(*this, Values, E);
        throw;
      }
    });
  };
  bool Result = Pass(false, true);
  // By now the keys of all live rows are in the index, so a foreign key check that could not be
  // settled in the first pass, such as a reference to a later row, can be. No key is inserted a
  // second time.
  if (Result && FTable->DelayedConstraintCheck()) Result = Pass(true, false);
  return Result;
}

bool TKVRTableManager::AlterConstraints(TKVRTableManager& NewTableManager) {
  TKVRBaseTable& NewTable = NewTableManager.Table();
  const TKVRAlterStates State = NewTable.AlterState();
  TKVRRowsetManager& Rows = State.Contains(asRebuildRows) ? *NewTableManager.FRowsetManager : *FRowsetManager;
  // In any of these three states AlterIndexes is the step that fills the new index file. Copying
  // the old file again would undo its work, so the copy is made only when none of them is set.
  bool Result = State.Contains(asRebuildAllIndexes) || State.Contains(asIndexesAltered) ||
                State.Contains(asIndexesDropped) || CopyIndexFile(NewTableManager);
  if (Result && State.Contains(asKeyConstraintDropped)) {
    TKVRConstraints& Old = FTable->Constraints();
    for (int32_t I = 0; Result && I < Old.Count(); ++I) {
      TKVRConstraint* Constraint = Old.GetConstraint(I);
      if (!IsKeyConstraint(*Constraint) || ConstraintByID(NewTable, Constraint->ID())) continue;
      StatusMessage(FormatString(SKVRDroppingObject, ConstraintTypeName(Constraint->ConstraintType()),
                                 Constraint->Name()));
      FDatabase->StartProgress();
      TFinally End([this] { FDatabase->EndProgress(); });
      // Looked up by ID on every turn, because each dropped index moves the later ones down by
      // one.
      const int32_t IndexNumber = IndexNumberByID(NewTable, Constraint->EnforcingIndexID());
      if (IndexNumber < 0)
        NewTableManager.MetadataError(FormatString(SKVRConstraintIndexMissing, Constraint->Name()));
      if (!NewTableManager.FIndexManager->DropIndex(IndexNumber)) {
        Result = false;
        break;
      }
      NewTableManager.RemoveIndexKeyValues(IndexNumber);
      NewTableManager.RemoveIndexNavigator(IndexNumber);
      // Fetched before the removal, after which this position belongs to the next index or to
      // none.
      TKVRConfigObject* Gone = NewTable.Indexes().Objects(IndexNumber);
      NewTable.Indexes().Delete(IndexNumber);
      delete Gone;
    }
  }
  if (Result && State.Contains(asKeyConstraintAdded)) {
    TKVRConstraints& New = NewTable.Constraints();
    for (int32_t I = 0; Result && I < New.Count(); ++I) {
      TKVRConstraint* Constraint = New.GetConstraint(I);
      if (!IsKeyConstraint(*Constraint) || ConstraintByID(*FTable, Constraint->ID())) continue;
      StatusMessage(FormatString(SKVRAddingObject, ConstraintTypeName(Constraint->ConstraintType()),
                                 Constraint->Name()));
      FDatabase->StartProgress();
      TFinally End([this] { FDatabase->EndProgress(); });
      TKVRCatalogIndexes& Indexes = NewTable.Indexes();
      std::unique_ptr<TKVRConfigObject> Made(Indexes.GetNewObject());
      auto* Index = static_cast<TKVRCatalogIndex*>(Made.get());
      Index->SetHidden(Constraint->Hidden());
      NewTableManager.SetupConstraintIndex(*Constraint, *Index);
      Indexes.Add(Index);
      Made.release();
      Constraint->SetEnforcingIndex(Index);
      // Known only once the index is in the list. The navigator, the key values and the file's own
      // index are all created under this number.
      const int32_t Position = Index->Position();
      try {
        NewTableManager.CreateIndexNavigator(Position);
        NewTableManager.CreateIndexKeyValues(Position);
        NewTableManager.FIndexManager->CreateIndex(Position);
        Result = NewTableManager.CheckNewKeyConstraint(Rows, *Constraint);
      } catch (...) {
        NewTableManager.FreeIndexKeyValues(Position);
        NewTableManager.FreeIndexNavigator(Position);
        throw;
      }
      if (!Result) {
        NewTableManager.FreeIndexKeyValues(Position);
        NewTableManager.FreeIndexNavigator(Position);
      }
    }
  }
  if (Result && State.Contains(asKeyConstraintAltered)) {
    TKVRConstraints& New = NewTable.Constraints();
    for (int32_t I = 0; Result && I < New.Count(); ++I) {
      TKVRConstraint* Constraint = New.GetConstraint(I);
      if (!Constraint->Altered() || !IsKeyConstraint(*Constraint)) continue;
      TKVRConstraint* Counterpart = ConstraintByID(*FTable, Constraint->ID());
      // A constraint that was just added has no counterpart, and its index was already filled in
      // the step above.
      if (!Counterpart) continue;
      StatusMessage(FormatString(SKVRAlteringObject, ConstraintTypeName(Constraint->ConstraintType()),
                                 Constraint->Name()));
      FDatabase->StartProgress();
      TFinally End([this] { FDatabase->EndProgress(); });
      // The index is emptied before the check enters every key again. Left as it was, each row
      // would meet its own old key.
      NewTableManager.EmptyIndexWithKeySize(Constraint->EnforcingIndex()->Position(),
                                            Counterpart->EnforcingIndex()->KeySize());
      Result = NewTableManager.CheckNewKeyConstraint(Rows, *Constraint);
    }
  }
  if (!Result) return false;
  NewTableManager.FIndexManager->AssignHeader(*FIndexManager);
  NewTableManager.MarkFilesChanged();
  return true;
}

// ---- Published updates ----

bool TKVRTableManager::AlterPublishedUpdates(TKVRTableManager& NewTableManager) {
  if (!IsPublished() || !NewTableManager.IsPublished()) return true;
  StatusMessage(SKVRAlteringPublishedUpdates);
  FDatabase->StartProgress();
  TFinally End([this] {
    FPublishedUpdatesStream->Clear();
    FDatabase->EndProgress();
  });
  TKVRPublishedUpdatesManager& Source = *FPublishedUpdatesManager;
  const int32_t Last = Source.LastNumber();
  // Records are inflated according to the old table's setting and written with the new table's, so
  // the compression level may differ between the two.
  const bool Inflate = FTable->PublishCompression() > 0;
  const int32_t Compression = NewTableManager.Table().PublishCompression();
  bool Result = true;
  // The loop has no step of its own: ReadRecord moves Block on past the record it has read.
  for (int32_t Block = 1; Result && Block <= Last;) {
    FPublishedUpdatesStream->Clear();
    Source.ReadRecord(Block, *FPublishedUpdatesStream, Inflate, *FPublishedUpdatesCompressStream);
    FPublishedUpdatesStream->SetPosition(0);
    NewTableManager.FPublishedUpdatesManager->WriteRecord(*FPublishedUpdatesStream, Compression,
                                                          *NewTableManager.FPublishedUpdatesCompressStream);
    // After the final record Block may lie past Last. With Last 10 and Block 11 the limit keeps
    // the report at 100 percent instead of 110.
    Result = FDatabase->CheckProgressInterval(Percent(std::min(Block, Last), Last));
  }
  if (!Result) return false;
  NewTableManager.FPublishedUpdatesManager->AssignHeader(Source);
  NewTableManager.MarkFilesChanged();
  return true;
}

}  // namespace kvr
