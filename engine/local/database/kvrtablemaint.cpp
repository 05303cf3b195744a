// Verification, repair and optimisation of a table on the local database manager, and the
// session-temporary working copy that optimisation fills and alteration works on. The checking and
// copying are table storage's; here are the rights, locks, status reports and the swap of
// optimised files for the old ones.
#include <memory>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrtableddl.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrfinally.h"

namespace kvr {

namespace {

// Runs table maintenance under a catalog read, not a catalog update. Each operation rejects a
// closed or read-only database and an active transaction, holds BeginRead to its end and undoes
// its steps through scope guards, which run in reverse order of declaration. Verify and repair are
// one method, RunVerify, told apart by a flag. OptimizeTable lets table storage fill the table
// made by CreateMaintenanceTable in the order of one index, then gives that copy the old internal
// name. CreateMaintenanceTable switches Maintaining on for the source table, and its caller has to
// switch it off again on success and on failure.
constexpr const char16_t* SKVRVerifyTableDetail = u"VERIFY TABLE %s";
constexpr const char16_t* SKVRRepairTableDetail = u"REPAIR TABLE %s";
constexpr const char16_t* SKVROptimizeTableDetail = u"OPTIMIZE TABLE %s";


}  // namespace

// Until List.Add returns, the unique_ptr owns the new table, so an exception frees it; afterwards
// the list holds it and the caller gets a borrowed pointer, to be given back with
// RemoveTemporaryTable. The source is marked as maintaining in the last step, so a failure in here
// leaves its flag as it was.
TKVRBaseTable* TKVRLocalDatabaseManager::CreateMaintenanceTable(TKVRBaseTable& ExistingTable) {
  TKVRPrivilegedConfigObjects& List = TemporaryTables();
  std::unique_ptr<TKVRBaseTable> Table(static_cast<TKVRBaseTable*>(List.GetNewObject(FSessionManager.CurrentUser())));
  Table->SetTemporaryForSession(true);
  Table->SetMaintenance(true);
  // The copy is session-temporary in any case, so whether the source was too has to be kept
  // separately.
  Table->SetTemporaryMaintenance(ExistingTable.TemporaryForSession());
  Table->Assign(ExistingTable, true);
  Table->AssignCheckSum(ExistingTable.CheckSum());
  // Set after Assign, so the copy ends up with a unique name of its own whatever Assign brought
  // over.
  Table->SetInternalName(List.GetUniqueInternalName(TemporaryTablePrefix()));
  Table->SetParent(&List);
  List.Add(Table.get());
  TKVRBaseTable* Result = Table.release();
  KeepSessionScope(*Result);
  TKVRCatalogColumns& Columns = Result->Columns();
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    TKVRCatalogColumn* Column = Columns.GetColumn(I);
    // Records where each column stands before any alteration: a column moved later from 3 to 1
    // still has 3 as its old position.
    Column->SetOldPosition(Column->Position());
    Column->SetAlterRestartIdentity(false);
  }
  ExistingTable.SetMaintaining(true);
  return Result;
}

bool TKVRLocalDatabaseManager::VerifyTable(std::u16string_view TableName, bool StructureOnly) {
  return RunVerify(TableName, StructureOnly, false);
}

bool TKVRLocalDatabaseManager::RepairTable(std::u16string_view TableName, bool StructureOnly) {
  return RunVerify(TableName, StructureOnly, true);
}

bool TKVRLocalDatabaseManager::RunVerify(std::u16string_view TableName, bool StructureOnly, bool RepairErrors) {
  const char16_t* DetailFormat = RepairErrors ? SKVRRepairTableDetail : SKVRVerifyTableDetail;
  // The table has not been looked up yet, so these first checks report the name as the caller
  // typed it; the privilege check below uses the name stored in the catalog.
  const std::u16string Detail = FormatString(DetailFormat, TableName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  CheckNoActiveTransaction(Detail);
  ClearCachedManagers(true);
  FCatalogManager->BeginRead();
  TFinally EndRead([this] { Quietly([this] { FCatalogManager->EndRead(); }); });
  TKVRBaseTable& Table = FindDDLTable(TableName);
  FSessionManager.CheckPrivilege(FDatabase, prMaintain, FormatString(DetailFormat, Table.Name()));
  CheckSystemTable(Table);
  if (RepairErrors) Table.StartRepair();
  // Declared before Close, so the manager is closed first and the repair state ends after it.
  TFinally EndRepair([&] {
    if (RepairErrors) Table.EndRepair();
  });
  // Repair rewrites the table and opens it exclusively; a plain check shares it with others.
  auto& Manager = *static_cast<TKVRTableManager*>(FTableManagers->Open(&Table, RepairErrors ? ltExclusive : ltShared));
  TFinally Close([&] { Quietly([&] { Manager.Close(false, true, true); }); });
  bool FoundErrors = false;
  const auto Report = [&](int32_t Phase) { FSessionManager.VerifyStatusMessage(Phase, Table, u""); };
  WithStatusMessages(Report, [&] {
    if (RepairErrors) return Manager.Verify(FoundErrors, true, StructureOnly);
    // LockObject tells whether this call took the lock, and the guard releases it only in that
    // case.
    const bool ReadLocked = Manager.LockObject(ltRead);
    TFinally Unlock([&] {
      if (ReadLocked) Quietly([&] { Manager.UnlockObject(ltRead); });
    });
    return Manager.Verify(FoundErrors, false, StructureOnly);
  });
  return FoundErrors;
}

// Ends in one of three ways: swapped files and KVRStatusDone, an exception after KVRStatusFailed,
// or a normal return with KVRStatusFailed when Optimize returned false. In the last case the old
// files stay in use.
void TKVRLocalDatabaseManager::OptimizeTable(std::u16string_view TableName, std::u16string_view IndexName,
                                             bool BackupFiles) {
  const std::u16string Detail = FormatString(SKVROptimizeTableDetail, TableName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  CheckNoActiveTransaction(Detail);
  ClearCachedManagers(true);
  FCatalogManager->BeginRead();
  TFinally EndRead([this] { Quietly([this] { FCatalogManager->EndRead(); }); });
  TKVRBaseTable& Table = FindDDLTable(TableName);
  TKVRCatalogIndexes& Indexes = Table.Indexes();
  TKVRCatalogIndex* Index = nullptr;
  if (!IndexName.empty()) {
    Index = static_cast<TKVRCatalogIndex*>(Indexes.FindByName(IndexName, true));
  } else {
    // Every table has a primary key (its hidden one at least); without one there is no order.
    const int32_t Number = Indexes.GetIndexNumberForType(itPrimaryKey);
    if (Number < 0) Indexes.NameNotFoundError(KVRSystemPrimaryKeyName);
    Index = Indexes.GetIndex(Number);
  }
  FSessionManager.CheckPrivilege(FDatabase, prMaintain, FormatString(SKVROptimizeTableDetail, Table.Name()));
  CheckSystemTable(Table);
  FSessionManager.OptimizeStatusMessage(KVRStatusStarted, Table);

  // Stands before the try because the handler needs Copy to clean up.
  TKVRBaseTable* Copy = CreateMaintenanceTable(Table);
  bool Completed = false;
  try {
    TKVRTableManager& Manager = DDLTableManager(Table);
    // Held from the copy through the swap: a row written in between would be lost with the old files.
    const bool Locked = Manager.LockObject(ltExclusive);
    TFinally Unlock([&] {
      if (Locked) Quietly([&] { Manager.UnlockObject(ltExclusive); });
    });
    TKVRTableManager* CopyManager = nullptr;
    {
      // Runs before the swap below, so neither table is open when its files change names.
      // CopyManager is still null if one of the two opens failed.
      TFinally CloseBoth([&] {
        if (CopyManager) Quietly([&] { CopyManager->Close(false, true, true); });
        Quietly([&] { Manager.Close(false, true, false); });
        Quietly([&] { ClearCachedManagers(true); });
      });
      Manager.Open(true);
      CopyManager = static_cast<TKVRTableManager*>(FTableManagers->Open(Copy, ltExclusive));
      Completed = Manager.Optimize(*CopyManager, *Index);
    }
    // Declared outside the inner block, as the swap still renames or drops the copy's files
    // through this manager.
    TFinally RemoveCopyManager([&] { Quietly([&] { FTableManagers->Remove(Copy); }); });
    if (Completed) {
      const bool TransactionLocked = Manager.LockObject(ltTransaction);
      TFinally UnlockTransaction([&] {
        if (TransactionLocked) Quietly([&] { Manager.UnlockObject(ltTransaction); });
      });
      // Taken after ltTransaction and released before it; both come on top of the exclusive lock
      // held since before the copying.
      const bool WriteLocked = Manager.LockObject(ltWrite);
      TFinally UnlockWrite([&] {
        if (WriteLocked) Quietly([&] { Manager.UnlockObject(ltWrite); });
      });
      bool Swapped = false;
      try {
        Manager.CreateBackupCopy(true, true, true, true, true, false);
        Swapped = true;
        // The copy can take the table's internal name only once CreateBackupCopy has dealt with
        // the files that bore it.
        CopyManager->Rename(Table.InternalName(), true, true, true, true);
        FCatalog->Reset();
        if (!BackupFiles) Manager.DropBackupCopy(true, true, true, true);
      } catch (...) {
        if (Swapped) {
          Quietly([&] { Manager.RestoreBackupCopy(true, true, true, true, true); });
          Manager.DropBackupCopy(true, true, true, true);
        }
        throw;
      }
    } else {
      FCatalog->Reset();
      if (CopyManager) CopyManager->Drop(false);
    }
  } catch (...) {
    // Needed for failures before RemoveCopyManager was set up, such as one while opening the copy.
    Quietly([&] { FTableManagers->Remove(Copy); });
    Quietly([&] { RemoveTemporaryTable(Copy); });
    Table.SetMaintaining(false);
    FSessionManager.OptimizeStatusMessage(KVRStatusFailed, Table);
    throw;
  }
  RemoveTemporaryTable(Copy);
  Table.SetMaintaining(false);
  FSessionManager.OptimizeStatusMessage(Completed ? KVRStatusDone : KVRStatusFailed, Table);
}

}  // namespace kvr
