// The table manager's whole-table maintenance: verification and repair of the files and of every row
// against its columns, BLOBs, constraints and indexes, and optimization into a fresh set of files in
// the order of one index.
#include <algorithm>
#include <memory>
#include <vector>

#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrwords.h"
#include "engine/catalog/kvrtable.h"
#include "engine/storage/kvrblobfile.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrpublishfile.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"

namespace kvr {

namespace {

// The current local time as SQL date and time text.
std::u16string NowText() { return TimeStampValueToSQLStr(GetCurrentTimeStamp(false), true); }

int32_t Percent(int64_t Done, int64_t Total) {
  return static_cast<int32_t>(Done * 100 / std::max<int64_t>(Total, 1));
}

// The stored character count of a variable-length text slot; the row values would refuse to read
// one longer than the column.
// The count field of a variable text slot, also of a NULL one (whose field a torn write may have left
// past the column).
int32_t StoredTextLength(TKVRRowsetRow& Row, TKVRColumn& Column) {
  const uint8_t* Slot = Row.BufferStream().Memory() + Column.RowOffset();
  return static_cast<int32_t>(Slot[1]) | (static_cast<int32_t>(Slot[2]) << 8);
}

bool StoredTextNull(TKVRRowsetRow& Row, TKVRColumn& Column) {
  return Row.BufferStream().Memory()[Column.RowOffset()] == 0;
}

void SetStoredTextLength(TKVRRowsetRow& Row, TKVRColumn& Column, int32_t Length) {
  uint8_t* Slot = Row.BufferStream().Memory() + Column.RowOffset();
  Slot[1] = static_cast<uint8_t>(Length & 0xFF);
  Slot[2] = static_cast<uint8_t>((Length >> 8) & 0xFF);
}

// Adds the keys the live row of Values gives each index not yet marked for rebuilding: one, or one
// per word for a text index.
void CountRowKeys(TKVRTableManager& Manager, TKVRRowValues& Values, std::vector<int64_t>& RowKeys) {
  TKVRCatalogIndexes& Indexes = Manager.Table().Indexes();
  for (int32_t I = 0; I < Indexes.Count(); ++I) {
    TKVRCatalogIndex* Index = Indexes.GetIndex(I);
    if (Index->RequiresRebuild() || !Manager.IndexNavigators(I)) continue;
    auto& Count = RowKeys[static_cast<size_t>(I)];
    if (Index->IndexType() != itTextIndex) {
      ++Count;
      continue;
    }
    try {
      Count += Manager.BuildWordList(Values, I)->NumWords();
    } catch (...) {
      // Words that cannot be told cannot be counted either.
      Index->SetRequiresRebuild(true);
    }
  }
}

}  // namespace

// ---- Messages ----

std::u16string TKVRTableManager::RowKeyText(TKVRRowValues& Values) {
  const int32_t Primary = FTable->Indexes().GetIndexNumberForType(itPrimaryKey);
  const auto Slot = static_cast<size_t>(Primary);
  // Without a primary key (or while its index is rebuilt) the row is named by its RowID.
  if (Primary < 0 || Slot >= FKeyValues.size() || !FKeyValues[Slot]) return Values.Items(0)->AsString();
  BuildKey(Values, Primary, false);
  return ValuesToText(GetKeyValues(Primary));
}

void TKVRTableManager::VerificationError(std::u16string_view Problem, TKVRConfigObject* CatalogObject,
                                         bool RepairErrors) {
  const char16_t* Fix = RepairErrors ? SKVRFixed : SKVRNotFixed;
  if (CatalogObject)
    LogMessage(FormatString(SKVRVerificationErrorIn, CatalogObject->GetTypeName(), CatalogObject->Name(),
                            FTable->Name(), FTable->GetTypeName(), Problem, Fix));
  else
    LogMessage(FormatString(SKVRVerificationError, FTable->Name(), FTable->GetTypeName(), Problem, Fix));
}

// ---- Verification ----

bool TKVRTableManager::VerifyFiles(bool& FoundErrors, bool RepairErrors) {
  bool Result = VerifyFile(*FRowsetManager, FoundErrors, RepairErrors);
  if (Result) Result = VerifyFile(*FIndexManager, FoundErrors, RepairErrors);
  if (Result && HasBlobs()) Result = VerifyFile(*FBlobManager, FoundErrors, RepairErrors);
  if (Result && IsPublished()) Result = VerifyFile(*FPublishedUpdatesManager, FoundErrors, RepairErrors);
  return Result;
}

bool TKVRTableManager::VerifyFile(TKVRTableFileManager& File, bool& FoundErrors, bool RepairErrors) {
  // A file answers only for itself: what earlier checks found stays found.
  bool Found = false;
  const bool Result = File.Verify(Found, RepairErrors);
  if (Found) FoundErrors = true;
  return Result;
}

void TKVRTableManager::VerifyTextSizes(TKVRRowsetRow& Row, TKVRRowValues& Values, bool& FoundErrors,
                                       bool RepairErrors) {
  TKVRCatalogColumns& Columns = FTable->Columns();
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    TKVRCatalogColumn* Column = Columns.GetColumn(I);
    if (Column->Computed() || Column->DataType() != dtCharacter || Column->SubType() != subVarLength) continue;
    const int32_t Length = StoredTextLength(Row, *Column);
    if (Length >= 0 && Length <= Column->Length()) continue;
    FoundErrors = true;
    VerificationError(FormatString(SKVRInvalidStringColumnSize, RowKeyText(Values), Length), Column, RepairErrors);
    if (RepairErrors) {
      SetStoredTextLength(Row, *Column, StoredTextNull(Row, *Column) ? 0 : Column->Length());
      Row.SetModified(true);
    }
  }
}

void TKVRTableManager::VerifyBlobs(TKVRRowsetRow& Row, TKVRRowValues& Values, TKVRSparseBitmap& UsedBlocks,
                                   bool& FoundErrors, bool RepairErrors) {
  TKVRCatalogColumns& Columns = FTable->Columns();
  const int32_t LastBlock = FBlobManager->LastNumber();
  for (TKVRColumn* BlobColumn : Columns.TKVRColumns::BlobColumns()) {
    auto* Column = static_cast<TKVRCatalogColumn*>(BlobColumn);
    TKVRRowValue* Value = Values.Items(Column->Position());
    const int32_t Block = Value->BlobBlockNumber();
    const int32_t Size = Value->BlobSize();
    auto Report = [&](const char16_t* Pattern, int64_t Found) {
      FoundErrors = true;
      VerificationError(FormatString(Pattern, RowKeyText(Values), Found), Column, RepairErrors);
    };
    // The row's slot loses its BLOB, which reads empty from then on; its fields are written in place.
    auto Detach = [&] {
      if (!RepairErrors) return;
      Value->SetBlobBlockNumber(0);
      Value->SetBlobSize(0);
      Row.SetModified(true);
    };
    if (Block == 0) continue;
    if (Block < 0 || Block > LastBlock || UsedBlocks.BitSet(Block)) {
      Report(SKVRInvalidBlobBlockNumber, Block);
      Detach();
      continue;
    }
    TKVRBlobBlock* First = FBlobManager->GetBlock(Block, false, 1);
    TFinally Put([this, First] { FBlobManager->PutBlock(First); });
    if (First->BlockType() != btFirst) {
      Report(SKVRInvalidBlobBlockNumber, First->BlockType());
      Detach();
      continue;
    }
    if (First->TotalSize() < 0) {
      // No value reads from such a chain; the slot could only reuse it for a later one.
      Report(SKVRInvalidBlobSize, First->TotalSize());
      Detach();
      continue;
    }
    if (Size == 0) {
      // A slot without a value keeps its chain for a later one; a chain no row version wrote is not its.
      if (First->Version() == 0 && Row.Version() != 0) {
        Report(SKVRInvalidBlobRowVersion, 0);
        Detach();
        continue;
      }
    } else if (First->Version() != Row.Version()) {
      Report(SKVRInvalidBlobRowVersion, First->Version());
      // Another version's value of another size: this row's own value never reached the chain, and
      // taking the chain over would leave the row with a size its chain does not hold.
      if (First->TotalSize() != Size) {
        Detach();
        continue;
      }
      if (RepairErrors) First->SetVersion(Row.Version());
    } else if (First->TotalSize() != Size) {
      Report(SKVRInvalidBlobSize, First->TotalSize());
      if (RepairErrors) {
        Value->SetBlobSize(First->TotalSize());
        Row.SetModified(true);
      }
    }
    // Claimed only once kept: a row whose claim was refused leaves the chain to the row it belongs to.
    UsedBlocks.SetBit(Block);
  }
}

bool TKVRTableManager::VerifyRowConstraints(TKVRRowsetRow& Row, TKVRRowValues& Values, int32_t RowNumber,
                                            bool& FoundErrors, bool RepairErrors) {
  try {
    CheckConstraints(Values, RowNumber, toVerifyRow, false);
    UnlockConstraintKeys();
    return true;
  } catch (const EKVRException& E) {
    if (E.ErrorCode() != KVR_ERROR_CONSTRAINT) return true;
    FoundErrors = true;
    VerificationError(FormatString(SKVRRowDeleted, RowKeyText(Values), E.ErrorMsg()), nullptr, RepairErrors);
    if (!RepairErrors) return true;
    // The row's entries leave the indexes now: a duplicate found later against this row's key
    // would otherwise take the other row of the pair too, and lose both.
    TKVRCatalogIndexes& Indexes = FTable->Indexes();
    for (int32_t I = 0; I < Indexes.Count(); ++I) {
      if (!IndexNavigators(I)) continue;
      try {
        if (Indexes.GetIndex(I)->IndexType() == itTextIndex)
          DeleteWords(Values, RowNumber, I);
        else
          DeleteKey(Values, RowNumber, I);
      } catch (...) {
        // A damaged index is rebuilt below anyway.
      }
    }
    Row.SetStatus(rsDeleted);
    FConstraintsDeletedRows = true;
    for (int32_t I = 0; I < Indexes.Count(); ++I) Indexes.GetIndex(I)->SetRequiresRebuild(true);
    return false;
  } catch (...) {
    // Only violations count here; a row the check could not judge stays as it is.
    return true;
  }
}

void TKVRTableManager::VerifyRowIndexes(TKVRRowValues& Values, int32_t RowNumber, bool& FoundErrors,
                                        bool RepairErrors) {
  TKVRCatalogIndexes& Indexes = FTable->Indexes();
  for (int32_t I = 0; I < Indexes.Count(); ++I) {
    TKVRCatalogIndex* Index = Indexes.GetIndex(I);
    if (Index->RequiresRebuild() || !IndexNavigators(I)) continue;
    if (Index->IndexType() == itTextIndex) {
      if (VerifyWords(Values, RowNumber, I)) continue;
      FoundErrors = true;
      VerificationError(FormatString(SKVRInvalidTextIndexKeyValue, RowKeyText(Values)), Index, RepairErrors);
    } else {
      if (VerifyKey(Values, RowNumber, I)) continue;
      FoundErrors = true;
      const std::u16string KeyText = ValuesToText(GetKeyValues(I));
      VerificationError(FormatString(SKVRInvalidIndexKeyValue, RowKeyText(Values), KeyText), Index, RepairErrors);
    }
    Index->SetRequiresRebuild(true);
  }
}

bool TKVRTableManager::VerifyRows(bool& FoundErrors, bool RepairErrors) {
  StatusMessage(SKVRVerifyingContents);
  FDatabase->StartProgress();
  TFinally End([this] { FDatabase->EndProgress(); });
  TKVRSparseBitmap UsedBlocks(true, false, 0);
  if (HasBlobs()) UsedBlocks.SetBitCount(FBlobManager->LastNumber() + 1);
  TKVRCatalogIndexes& Indexes = FTable->Indexes();
  // The keys the live rows give each index, to be held against the keys the index holds.
  std::vector<int64_t> RowKeys(static_cast<size_t>(Indexes.Count()), 0);
  // Deleted rows keep their chains for the row that reuses the slot, but a live row sharing a chain
  // with one keeps it: their BLOBs are checked after all live rows have claimed theirs.
  std::vector<int32_t> DeletedRows;
  std::unique_ptr<TKVRRowsetRowValues> Owned = CreateRowValues();
  TKVRRowsetRowValues& Values = *Owned;
  auto WithRow = [&](int32_t Number, int32_t Direction, auto&& Check) {
    TKVRRowsetRow* Row = GetRow(Number, Direction);
    if (!Row) RaiseTableChangedError(StorageOwner().Table());
    TFinally Put([this, Row, &Values] {
      Values.SetRow(nullptr);
      PutRow(Row);
    });
    Values.SetRow(Row);
    Check(*Row);
  };
  bool Result = true;
  const int32_t Last = FRowsetManager->LastNumber();
  for (int32_t Number = 1; Result && Number <= Last; ++Number) {
    WithRow(Number, ndForward, [&](TKVRRowsetRow& Row) {
      VerifyTextSizes(Row, Values, FoundErrors, RepairErrors);
      if (Row.Status() == rsDeleted) {
        DeletedRows.push_back(Number);
        return;
      }
      if (HasBlobs()) VerifyBlobs(Row, Values, UsedBlocks, FoundErrors, RepairErrors);
      if (!VerifyRowConstraints(Row, Values, Number, FoundErrors, RepairErrors)) return;
      VerifyRowIndexes(Values, Number, FoundErrors, RepairErrors);
      CountRowKeys(*this, Values, RowKeys);
    });
    Result = FDatabase->CheckProgressInterval(Percent(Number, Last));
  }
  if (!Result) return false;
  if (HasBlobs())
    for (const int32_t Number : DeletedRows)
      WithRow(Number, ndNone, [&](TKVRRowsetRow& Row) { VerifyBlobs(Row, Values, UsedBlocks, FoundErrors, RepairErrors); });
  for (int32_t I = 0; I < Indexes.Count(); ++I)
    if (!Indexes.GetIndex(I)->RequiresRebuild() && IndexNavigators(I))
      FIndexManager->VerifyKeyCount(I, RowKeys[static_cast<size_t>(I)], FoundErrors, RepairErrors);
  // Only now is it known which blocks the rows keep.
  if (HasBlobs()) FBlobManager->VerifyFreeChain(UsedBlocks, FoundErrors, RepairErrors);
  return true;
}

bool TKVRTableManager::RebuildMarkedIndexes() {
  FIndexBuildDeletedRows = false;
  TKVRCatalogIndexes& Indexes = FTable->Indexes();
  for (int32_t I = 0; I < Indexes.Count(); ++I) {
    TKVRCatalogIndex* Index = Indexes.GetIndex(I);
    if (!Index->RequiresRebuild()) continue;
    StatusMessage(FormatString(SKVRRebuildingIndex, Index->Name()));
    BeginAlterIndex(I);
    if (!EndAlterIndex(I, true)) return false;
    Index->SetRequiresRebuild(false);
    // The rebuilt index reaches the disk before its safety copy goes.
    Write(false);
    DropIndexFileBackupCopy();
  }
  return true;
}

bool TKVRTableManager::RepairRows(bool& FoundErrors, bool RepairErrors) {
  if (FoundErrors) {
    MarkFilesChanged();
    Write(false);
  }
  bool Result = true;
  bool BuildDeletedRows = false;
  TKVRCatalogIndexes& Indexes = FTable->Indexes();
  for (;;) {
    try {
      Result = RebuildMarkedIndexes();
    } catch (...) {
      // Once more from an empty index file; a second failure is the caller's.
      FIndexManager->Empty();
      Write(false);
      for (int32_t I = 0; I < Indexes.Count(); ++I) Indexes.GetIndex(I)->SetRequiresRebuild(true);
      Result = RebuildMarkedIndexes();
    }
    if (!Result) return false;
    if (!FIndexBuildDeletedRows) break;
    // A build that deleted a row of a duplicated key left that row's keys in the indexes built before
    // it, and in those not rebuilt: all are built again from the rows that remain. A round follows
    // only one that deleted rows, so the rounds end.
    BuildDeletedRows = true;
    for (int32_t I = 0; I < Indexes.Count(); ++I) Indexes.GetIndex(I)->SetRequiresRebuild(true);
  }
  FIndexBuildDeletedRows = BuildDeletedRows;
  if (FConstraintsDeletedRows || FIndexBuildDeletedRows) {
    Result = VerifyFile(*FRowsetManager, FoundErrors, RepairErrors);
    if (FoundErrors) {
      MarkFilesChanged();
      Write(false);
    }
  }
  return Result;
}

bool TKVRTableManager::Verify(bool& FoundErrors, bool RepairErrors, bool StructureOnly) {
  LogMessage(FormatString(SKVRVerificationStarted, FTable->GetTypeName(), FTable->Name(), NowText()));
  TFinally Ended([this] {
    try {
      LogMessage(FormatString(SKVRVerificationEnded, FTable->GetTypeName(), FTable->Name(), NowText()));
    } catch (...) {
    }
  });
  FConstraintsDeletedRows = false;
  FIndexBuildDeletedRows = false;
  bool Result = VerifyFiles(FoundErrors, RepairErrors);
  if (!Result || StructureOnly) return Result;
  Result = VerifyRows(FoundErrors, RepairErrors);
  if (Result && RepairErrors) Result = RepairRows(FoundErrors, RepairErrors);
  return Result;
}

// ---- Optimization ----

bool TKVRTableManager::Optimize(TKVRTableManager& NewTableManager, TKVRCatalogIndex& IndexToUse) {
  const int32_t IndexNumber = IndexToUse.Position();
  if (IndexNumber < 0 || IndexNumber >= FTable->Indexes().Count() ||
      FTable->Indexes().GetIndex(IndexNumber) != &IndexToUse)
    MetadataError(FormatString(SKVROptimizeIndexMissing, IndexToUse.Name()));
  // A text index holds a row once per word: it cannot give each row exactly once.
  if (IndexToUse.IndexType() == itTextIndex) MetadataError(FormatString(SKVROptimizeTextIndex, IndexToUse.Name()));
  std::unique_ptr<TKVRRowsetRow> NewRow = NewTableManager.CreateNewRow();
  std::unique_ptr<TKVRRowsetRowValues> NewValues = NewTableManager.CreateRowValues();
  NewValues->SetRow(NewRow.get());
  std::unique_ptr<TKVRRowsetRowValues> Values = CreateRowValues();
  FDatabase->StartProgress();
  LogMessage(FormatString(SKVROptimizationStarted, FTable->GetTypeName(), FTable->Name(), NowText()));
  TFinally End([this] {
    FDatabase->EndProgress();
    try {
      LogMessage(FormatString(SKVROptimizationEnded, FTable->GetTypeName(), FTable->Name(), NowText()));
    } catch (...) {
    }
  });
  TKVRIndexNavigator& Nav = Navigator(IndexNumber);
  bool FoundChanges = false;
  bool More = Nav.First(FoundChanges);
  bool Result = true;
  const int32_t Last = FRowsetManager->LastNumber();
  int32_t Copied = 0;
  for (int32_t N = 1; Result && More && !Nav.EoF(); ++N) {
    const int32_t Number = Nav.RowNumber();
    TKVRRowsetRow* Row = FRowsetManager->GetRow(
        Number, true, ndForward, Nav.GetReadAhead(Number, ndForward, FRowsetManager->MaxReadAheadBufferCount()));
    if (!Row) RaiseTableChangedError(StorageOwner().Table());
    {
      TFinally Put([this, Row, &Values] {
        Values->SetRow(nullptr);
        PutRow(Row);
      });
      Values->SetRow(Row);
      NewRow->Initialize();
      NewValues->Clear();
      for (int32_t I = 0; I < Values->Count() && I < NewValues->Count(); ++I)
        NewValues->Items(I)->Assign(*Values->Items(I));
      int32_t NewNumber = 0;
      int32_t NewVersion = 0;
      int32_t NewCounter = 0;
      NewTableManager.InsertRow(*NewValues, NewNumber, NewVersion, NewCounter, true);
      ++Copied;
    }
    Result = FDatabase->CheckProgressInterval(Percent(N, Last));
    More = Nav.Next(FoundChanges);
  }
  if (!Result) return false;
  // A damaged index that misses rows would otherwise cost them with the old files.
  if (Copied != FRowsetManager->RowCount())
    MetadataError(FormatString(SKVROptimizeRowCount, IndexToUse.Name(), Copied, FRowsetManager->RowCount()));
  if (NewTableManager.Table().DelayedConstraintCheck())
    Result = NewTableManager.CheckTableConstraints(toInsertRow, SKVRMaintenanceCheckingConstraints, SKVROptimizationRowError);
  if (Result) Result = AlterPublishedUpdates(NewTableManager);
  if (Result) {
    NewTableManager.TakeOverFileCounters(*this);
    NewTableManager.MarkFilesChanged();
  }
  return Result;
}

}  // namespace kvr
