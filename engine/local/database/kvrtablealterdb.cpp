// Table alteration on the local database manager: the checks and catalog update around ALTER TABLE,
// the rebuild of the file kinds the working copy's alteration flags name, the swap of the rebuilt
// files for the old ones (kept as backup copies until the new definition is in the catalog file)
// and the commit of the copy's definition into the existing table.
#include <memory>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrtableddl.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrfinally.h"

namespace kvr {

namespace {

constexpr const char16_t* SKVRAlterTableDetail = u"ALTER TABLE %s";
constexpr const char16_t* SKVRAlterationStarted = u"Alteration of the %s %s started at %s";
constexpr const char16_t* SKVRAlterationEnded = u"Alteration of the %s %s ended at %s";


std::u16string NowText() { return TimeStampValueToSQLStr(GetCurrentTimeStamp(false), true); }

// The file kinds a rebuild replaces.
struct TReplacedFiles {
  bool Rows;
  bool Indexes;
  bool Blobs;
  bool Updates;
};

TReplacedFiles ReplacedFiles(TKVRAlterStates State) {
  const bool All = State.Contains(asRebuildAll);
  const bool Rows = All || State.Contains(asRebuildRows);
  return {Rows, All || State.Contains(asRebuildIndexes), Rows, All || State.Contains(asRebuildUpdates)};
}

// Existing rows are checked against the copy's check constraints unless the only change to them is
// a drop (a dropped constraint cannot reject a row; an added or altered one must see every row, also
// when the same statement drops another).
bool ChecksRows(TKVRAlterStates State) {
  if (!State.Contains(asConstraintsAltered)) return false;
  return State.Contains(asCheckConstraintAdded) || State.Contains(asCheckConstraintAltered) ||
         !State.Contains(asCheckConstraintDropped);
}

}  // namespace

TKVRBaseTable* TKVRLocalDatabaseManager::BeginAlterTable(std::u16string_view ExistingTableName) {
  const std::u16string Detail = FormatString(SKVRAlterTableDetail, ExistingTableName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  FCatalogManager->BeginUpdate();
  TKVRBaseTable* Table = nullptr;
  try {
    Table = &FindDDLTable(ExistingTableName);
    FSessionManager.AlterStatusMessage(KVRStatusStarted, *Table, u"");
    if (!Table->TemporaryForSession()) {
      CheckNoActiveTransaction(Detail);
      FSessionManager.CheckPrivilege(FDatabase, prAlter, FormatString(SKVRAlterTableDetail, Table->Name()));
    }
    // Whoever the user is: the engine's own tables keep their definition.
    Table->CheckSystemObject();
  } catch (...) {
    TKVRBaseTable* NoCopy = nullptr;
    Quietly([&] { CancelAlterTable(Table, NoCopy); });
    throw;
  }
  return Table;
}

void TKVRLocalDatabaseManager::CancelAlterTable(TKVRBaseTable* ExistingTable, TKVRBaseTable*& NewTable) {
  if (ExistingTable != nullptr) {
    ExistingTable->SetMaintaining(false);
    FSessionManager.AlterStatusMessage(KVRStatusFailed, *ExistingTable, u"");
  }
  RemoveTemporaryTable(NewTable);
  FCatalogManager->CancelUpdate();
}

void TKVRLocalDatabaseManager::EndAlterTable(TKVRBaseTable* ExistingTable, TKVRBaseTable*& NewTable) {
  NewTable->Validate();
  // The existing table may be reloaded by a cancel: the end line names it as it was.
  const std::u16string TypeName = ExistingTable->TypeName();
  const std::u16string TableName = ExistingTable->Name();
  LogMessage(FormatString(SKVRAlterationStarted, TypeName, TableName, NowText()));
  TFinally LogEnd([&] { Quietly([&] { LogMessage(FormatString(SKVRAlterationEnded, TypeName, TableName, NowText())); }); });
  bool Committed = false;
  try {
    Committed = RunAlterTable(ExistingTable, NewTable);
  } catch (...) {
    Quietly([&] { CancelAlterTable(ExistingTable, NewTable); });
    throw;
  }
  // A step that did not complete (the table manager logged why) ends the alteration unraised.
  if (!Committed) CancelAlterTable(ExistingTable, NewTable);
}

bool TKVRLocalDatabaseManager::RunAlterTable(TKVRBaseTable* ExistingTable, TKVRBaseTable*& NewTable) {
  const TKVRAlterStates State = NewTable->AlterState();
  const TReplacedFiles Kinds = ReplacedFiles(State);
  const bool BackupFiles = NewTable->AlterBackupFiles();
  TKVRTableManager& Manager = DDLTableManager(*ExistingTable);
  const bool Locked = Manager.LockObject(ltExclusive);
  TFinally Unlock([&] {
    if (Locked) Quietly([&] { Manager.UnlockObject(ltExclusive); });
  });

  bool Success = false;
  bool Swapped = false;
  auto RestoreFiles = [&] {
    Quietly([&] { Manager.RestoreBackupCopy(true, Kinds.Rows, Kinds.Indexes, Kinds.Blobs, Kinds.Updates); });
  };
  if (State.Contains(asRebuild)) {
    TKVRTableManager* CopyManager = nullptr;
    TFinally RemoveCopyManager([&] { Quietly([&] { FTableManagers->Remove(NewTable); }); });
    Manager.Open(true);
    {
      TFinally CloseBoth([&] {
        if (CopyManager) Quietly([&] { CopyManager->Close(false, true, true); });
        Quietly([&] { Manager.Close(false, true, false); });
        Quietly([&] { ClearCachedManagers(true); });
      });
      // Its files are made here, named after its internal name.
      CopyManager = static_cast<TKVRTableManager*>(FTableManagers->Open(NewTable, ltExclusive));
      try {
        if (State.Contains(asRebuildAll)) {
          Success = Manager.Alter(*CopyManager);
        } else {
          Success = true;
          if (State.Contains(asRebuildRows)) {
            Success = Manager.AlterRows(*CopyManager);
          } else {
            if (ChecksRows(State)) Success = Manager.AlterCheckConstraints(*NewTable);
            if (Success && State.Contains(asIdentityColumnsAltered)) Success = Manager.AlterIdentityColumns(*NewTable);
          }
          if (Success && State.Contains(asRebuildIndexes)) {
            if (State.Contains(asRebuildAllIndexes) || State.Contains(asIndexesAltered) ||
                State.Contains(asIndexesDropped))
              Success = Manager.AlterIndexes(*CopyManager);
            if (Success && State.Contains(asConstraintsAltered) &&
                (State.Contains(asKeyConstraintAdded) || State.Contains(asKeyConstraintAltered) ||
                 State.Contains(asKeyConstraintDropped)))
              Success = Manager.AlterConstraints(*CopyManager);
          }
          if (Success && State.Contains(asRebuildUpdates)) Success = Manager.AlterPublishedUpdates(*CopyManager);
        }
      } catch (const std::exception&) {
        // The table manager has logged the row that failed; the alteration ends without change.
        Success = false;
      }
    }
    if (!Success) {
      if (CopyManager) Quietly([&] { CopyManager->Drop(false); });
      return false;
    }
    Manager.CreateBackupCopy(true, Kinds.Rows, Kinds.Indexes, Kinds.Blobs, Kinds.Updates, false);
    Swapped = true;
    try {
      const bool Temporary = ExistingTable->Temporary() || ExistingTable->TemporaryForSession();
      CopyManager->Rename(Temporary ? ExistingTable->InternalName() : ExistingTable->Name(), Kinds.Rows, Kinds.Indexes,
                          Kinds.Blobs, Kinds.Updates);
      CopyManager->Drop(false);
      // Copies of the kinds not replaced are stale. Those of the replaced kinds stay until the new
      // definition is in the catalog file: a failed write puts them back.
      Manager.DropBackupCopy(!Kinds.Rows, !Kinds.Indexes, !Kinds.Blobs, !Kinds.Updates);
    } catch (...) {
      RestoreFiles();
      throw;
    }
  } else if (State.Contains(asColumnsAltered) || State.Contains(asIdentityColumnsAltered) ||
             (State.Contains(asConstraintsAltered) &&
              (State.Contains(asCheckConstraintAdded) || State.Contains(asCheckConstraintAltered) ||
               State.Contains(asCheckConstraintDropped)))) {
    Manager.Open(true);
    TFinally Close([&] {
      Quietly([&] { Manager.Close(false, true, false); });
      Quietly([&] { ClearCachedManagers(true); });
    });
    try {
      Success = true;
      if (ChecksRows(State)) Success = Manager.AlterCheckConstraints(*NewTable);
      if (Success && State.Contains(asIdentityColumnsAltered)) Success = Manager.AlterIdentityColumns(*NewTable);
    } catch (const std::exception&) {
      Success = false;
    }
    if (!Success) return false;
  }

  // Commit the copy's definition into the existing table.
  NewTable->SetCheckSum();
  const uint32_t NewCheckSum = NewTable->CheckSum();
  const uint32_t OldCheckSum = ExistingTable->CheckSum();
  const int32_t OldPosition = ExistingTable->Position();
  const std::u16string OldName = ExistingTable->Name();
  bool CatalogWritten = false;
  try {
    NewTable->ResetConstraintTables();
    NewTable->Decompile();
    ExistingTable->Assign(*NewTable, true);
    ExistingTable->AssignCheckSum(NewCheckSum);
    RemoveTemporaryTable(NewTable);
    ExistingTable->SetPosition(OldPosition);
    ExistingTable->SetName(OldName);
    ExistingTable->SetMaintaining(false);
    ExistingTable->ResetConstraintTables();
    ExistingTable->Decompile();
    ExistingTable->Compile();
    ExistingTable->Validate();
    DecompileDependentViews(*ExistingTable);
    FCatalogManager->EndUpdate();
    CatalogWritten = true;
    if (NewCheckSum != OldCheckSum) {
      ExistingTable->StartUpdatingCheckSum();
      TFinally EndUpdating([&] { ExistingTable->EndUpdatingCheckSum(); });
      Manager.Open(true);
      TFinally Close([&] { Quietly([&] { Manager.Close(false, true, false); }); });
      Manager.UpdateCheckSum(NewCheckSum);
    }
  } catch (...) {
    if (CatalogWritten) {
      // The catalog file goes back to the old definition, and this session's copy follows it when
      // the update reopened here is cancelled.
      Quietly([&] { RestoreCatalogBackupCopy(); });
    }
    if (Swapped) RestoreFiles();
    throw;
  }
  if (Swapped && !BackupFiles)
    Manager.DropBackupCopy(Kinds.Rows, Kinds.Indexes, Kinds.Blobs, Kinds.Updates);
  FSessionManager.AlterStatusMessage(KVRStatusDone, *ExistingTable, u"");
  return true;
}

}  // namespace kvr
