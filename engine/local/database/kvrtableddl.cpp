// Table creation, temporary tables, drop, rename and empty on the local database manager. Stored
// tables change inside a catalog update, which every failure cancels; temporary tables live only in
// this session's catalog object and never reach the catalog file.
#include <exception>
#include <memory>
#include <typeinfo>
#include <vector>

#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrtablelists.h"
#include "engine/catalog/kvrview.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrtableddl.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrfinally.h"

namespace kvr {

// ---- TKVRCatalogUpdate ----

TKVRCatalogUpdate::TKVRCatalogUpdate(TKVRCatalogManager& Catalog) : FCatalog(Catalog) { Catalog.BeginUpdate(); }

TKVRCatalogUpdate::~TKVRCatalogUpdate() {
  if (FOpen) Quietly([this] { FCatalog.CancelUpdate(); });
}

void TKVRCatalogUpdate::End() {
  if (!FOpen) return;
  FCatalog.EndUpdate();
  FOpen = false;
}

void TKVRCatalogUpdate::Leave() {
  if (!FOpen) return;
  FOpen = false;
  FCatalog.CancelUpdate();
}

namespace {

constexpr const char16_t* SKVRCreateTableDetail = u"CREATE TABLE %s";
constexpr const char16_t* SKVRCreateTemporaryTableDetail = u"CREATE TEMPORARY TABLE %s";
constexpr const char16_t* SKVRDropTableDetail = u"DROP TABLE %s";
constexpr const char16_t* SKVRRenameTableDetail = u"RENAME TABLE %s TO %s";
constexpr const char16_t* SKVREmptyTableDetail = u"EMPTY TABLE %s";

// The exclusive lock a drop or rename takes on the table. A manager kept open only to be at hand is
// closed: its shared lock went with the exclusive request. Answers whether the lock was newly taken;
// on failure nothing is held.
bool LockForRemoval(TKVRTableManager& Manager) {
  const bool Locked = Manager.LockObject(ltExclusive);
  try {
    if (Manager.KeepOpen() && Manager.UseCount() == 0) {
      Manager.SetKeepOpen(false);
      Manager.Close(true, true, false);
    }
  } catch (...) {
    if (Locked) Quietly([&] { Manager.UnlockObject(ltExclusive); });
    throw;
  }
  return Locked;
}

}  // namespace

// ---- Shared helpers of the table DDL ----

TKVRPrivilegedConfigObjects& TKVRLocalDatabaseManager::StoredTables() const {
  return DefaultSchema()->SchemaTables();
}

TKVRPrivilegedConfigObjects& TKVRLocalDatabaseManager::TemporaryTables() const {
  // Asked at every result table made and removed: the schema's own list class without a cross cast.
  TKVRConfigObjects& List = DefaultSchema()->SchemaTemporaryTables();
  if (typeid(List) == typeid(TKVRTemporaryTables)) return static_cast<TKVRTemporaryTables&>(List);
  return dynamic_cast<TKVRPrivilegedConfigObjects&>(List);
}

TKVRBaseTable& TKVRLocalDatabaseManager::FindDDLTable(std::u16string_view TableName) {
  TKVRConfigObject* Found =
      FCatalog->FindTable(FCatalog->DefaultSchema(), TableName, FSessionManager.CurrentUser(), true, true);
  auto* Table = dynamic_cast<TKVRBaseTable*>(Found);
  if (Table == nullptr)
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"table", TableName));
  return *Table;
}

void TKVRLocalDatabaseManager::CheckSystemTable(const TKVRBaseTable& Table) {
  if (!FSessionManager.IsSystemUser()) Table.CheckSystemObject();
}

TKVRTableManager& TKVRLocalDatabaseManager::DDLTableManager(TKVRBaseTable& Table) {
  return *static_cast<TKVRTableManager*>(FTableManagers->Get(&Table, true));
}

std::u16string TKVRLocalDatabaseManager::TemporaryTablePrefix() {
  const TKVREnvironment& Env = Environment();
  return Env.ComputerName() + IntegerToStr(static_cast<int64_t>(Env.ProcessID())) +
         IntegerToStr(static_cast<int64_t>(Env.ThreadID())) +
         IntegerToStr(static_cast<int64_t>(FSessionManager.GetTickCount())) + FDatabase->Name();
}

void TKVRLocalDatabaseManager::KeepSessionScope(TKVRBaseTable& Table) {
  if (Table.TemporaryForSession() && Table.Temporary()) Table.SetTemporary(false);
}

void TKVRLocalDatabaseManager::DecompileDependentViews(TKVRBaseTable& Table) {
  // Only compiled views hold a tree to release, and nothing here compiles one: a view compiling
  // against the changed table may rebuild its columns or fail. Views over a released view are
  // released too, until none is left.
  TKVRPrivilegedConfigObjects& Views = DefaultSchema()->SchemaViews();
  std::vector<int32_t> Changed{Table.ID()};
  for (size_t Next = 0; Next < Changed.size(); ++Next) {
    for (int32_t I = 0; I < Views.Count(); ++I) {
      auto* View = dynamic_cast<TKVRView*>(Views.Objects(I));
      if (!View || View->Definition().Tokens() == nullptr) continue;
      const TKVRReferencedVirtualTables& Referenced = View->ReferencedTables();
      bool Depends = false;
      for (int32_t R = 0; R < Referenced.Count() && !Depends; ++R)
        Depends = Referenced.Objects(R)->ID() == Changed[Next];
      if (!Depends) continue;
      View->Decompile();
      Changed.push_back(View->ID());
    }
  }
}

// ---- Creation ----

TKVRBaseTable* TKVRLocalDatabaseManager::BeginCreateTable(std::u16string_view NewTableName) {
  const std::u16string Detail = FormatString(SKVRCreateTableDetail, NewTableName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  CheckNoActiveTransaction(Detail);
  FSessionManager.CheckPrivilege(FDatabase, prCreate, Detail);
  if (!FSessionManager.IsSystemUser()) FDatabase->CheckSystemObject();
  TKVRCatalogUpdate Update(*FCatalogManager);
  std::unique_ptr<TKVRBaseTable> Table(
      static_cast<TKVRBaseTable*>(StoredTables().GetNewObject(FSessionManager.CurrentUser())));
  Table->SetName(NewTableName);
  Table->SetInternalName(NewTableName);
  Table->SetLockSlot(FCatalog->GetNewVirtualTableLockSlot());
  Table->GrantDefaultPrivileges();
  FSessionManager.CreateStatusMessage(KVRStatusStarted, *Table);
  // The caller ends or cancels the update only after a Begin that returned.
  Update.Release();
  return Table.release();
}

void TKVRLocalDatabaseManager::EndCreateTable(TKVRBaseTable* NewTable) {
  // On failure the list has not taken the table and the caller still owns it.
  StoredTables().Add(NewTable);
  try {
    NewTable->SetCheckSum();
    TKVRTableManager& Manager = DDLTableManager(*NewTable);
    // Files left under the new table's name become backup copies; the table starts empty.
    Manager.CreateBackupCopy(true, true, true, true, true, false);
    Manager.Drop(true);
    FCatalogManager->EndUpdate();
  } catch (...) {
    // The cancel that follows reloads the catalog and frees the table: no manager may outlive it.
    Quietly([&] { FTableManagers->Remove(NewTable); });
    throw;
  }
  FSessionManager.CreateStatusMessage(KVRStatusDone, *NewTable);
  FLastCreatedTable = NewTable;
}

void TKVRLocalDatabaseManager::CancelCreateTable(TKVRBaseTable* NewTable) {
  if (NewTable != nullptr) {
    FSessionManager.CreateStatusMessage(KVRStatusFailed, *NewTable);
    if (NewTable->Position() < 0) delete NewTable;
  }
  FLastCreatedTable = nullptr;
  FCatalogManager->CancelUpdate();
}

TKVRBaseTable* TKVRLocalDatabaseManager::BeginCreateTemporaryTable(std::u16string_view TableName, bool SessionScope) {
  if (SessionScope) {
    const std::u16string Detail = FormatString(SKVRCreateTemporaryTableDetail, TableName);
    CheckOpen(Detail);
    CheckNotReadOnly(Detail);
    if (!FSessionManager.IsSystemUser()) FDatabase->CheckSystemObject();
  }
  TKVRPrivilegedConfigObjects& List = TemporaryTables();
  std::unique_ptr<TKVRBaseTable> Table(static_cast<TKVRBaseTable*>(List.GetNewObject(FSessionManager.CurrentUser())));
  Table->SetTemporaryForSession(SessionScope);
  Table->SetTemporary(!SessionScope);
  if (!TableName.empty()) Table->SetName(SessionScope ? std::u16string(TableName) : List.GetUniqueName(TableName));
  Table->SetInternalName(List.GetUniqueInternalName(TemporaryTablePrefix()));
  if (Table->Name().empty()) Table->SetName(Table->InternalName());
  Table->SetParent(&List);
  // A statement's own table is rarely looked at by name: its grants are made when first read.
  if (SessionScope)
    Table->GrantDefaultPrivileges();
  else
    Table->DeferDefaultPrivileges();
  if (SessionScope) FSessionManager.CreateStatusMessage(KVRStatusStarted, *Table);
  return Table.release();
}

void TKVRLocalDatabaseManager::EndCreateTemporaryTable(TKVRBaseTable* NewTable) {
  TemporaryTables().Add(NewTable);
  KeepSessionScope(*NewTable);
  if (!NewTable->TemporaryForSession()) return;
  InvalidateCatalogInformationTable(u"TemporaryTables");
  FSessionManager.CreateStatusMessage(KVRStatusDone, *NewTable);
}

void TKVRLocalDatabaseManager::CancelCreateTemporaryTable(TKVRBaseTable* NewTable) {
  if (NewTable == nullptr) return;
  if (NewTable->TemporaryForSession()) FSessionManager.CreateStatusMessage(KVRStatusFailed, *NewTable);
  if (NewTable->Position() < 0) delete NewTable;
}

void TKVRLocalDatabaseManager::RemoveTemporaryTable(TKVRBaseTable*& ExistingTable) {
  if (ExistingTable == nullptr) return;
  std::unique_ptr<TKVRBaseTable> Freed(ExistingTable);
  ExistingTable = nullptr;
  // A manager left behind would refer to the freed table.
  if (Freed->ManagerHandle() != 0) FTableManagers->Remove(Freed.get());
  TKVRPrivilegedConfigObjects& List = TemporaryTables();
  if (Freed->Position() >= 0 && Freed->Position() < List.Count() && List.Objects(Freed->Position()) == Freed.get())
    List.Delete(Freed->Position());
}

void TKVRLocalDatabaseManager::DropAllTemporaryTables() {
  if (DefaultSchema() == nullptr) return;
  TKVRPrivilegedConfigObjects& List = TemporaryTables();
  for (int32_t I = List.Count() - 1; I >= 0; --I) {
    std::unique_ptr<TKVRBaseTable> Table(static_cast<TKVRBaseTable*>(List.Objects(I)));
    try {
      TKVRTableManager& Manager = DDLTableManager(*Table);
      const bool Locked = Manager.LockObject(ltExclusive);
      TFinally Unlock([&] {
        if (Locked) Quietly([&] { Manager.UnlockObject(ltExclusive); });
      });
      Manager.ForceClose();
      Manager.Drop(false);
      Manager.DropBackupCopy(true, true, true, true);
    } catch (...) {
      // Closing goes on: a table whose files stay behind is still let go.
    }
    List.Delete(I);
    Quietly([&] { FTableManagers->Remove(Table.get()); });
  }
  InvalidateCatalogInformationTable(u"TemporaryTables");
}

// ---- Drop, rename and empty ----

void TKVRLocalDatabaseManager::DropTable(std::u16string_view TableName) {
  const std::u16string Detail = FormatString(SKVRDropTableDetail, TableName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  TKVRBaseTable* Table = nullptr;
  // A table taken out of its list is freed here at the end, whatever happened.
  TFinally FreeRemoved([&] {
    if (Table != nullptr && Table->Removed()) delete Table;
  });
  TKVRCatalogUpdate Update(*FCatalogManager);
  Table = &FindDDLTable(TableName);
  const bool Temporary = Table->Temporary() || Table->TemporaryForSession();
  // A temporary table never reaches the catalog file.
  if (Temporary) Update.Leave();
  const auto Report = [&](int32_t Phase) { FSessionManager.DropStatusMessage(Phase, *Table); };
  WithStatusMessages(Report, [&] {
    if (!Table->TemporaryForSession()) {
      CheckNoActiveTransaction(Detail);
      FSessionManager.CheckPrivilege(FDatabase, prDrop, Detail);
    }
    CheckSystemTable(*Table);
    Table->CheckDependencies(u"dropped");
    TKVRTableManager& Manager = DDLTableManager(*Table);
    const bool Locked = LockForRemoval(Manager);
    std::exception_ptr DropFailure;
    {
      TFinally Unlock([&] {
        if (Locked) Quietly([&] { Manager.UnlockObject(ltExclusive); });
      });
      Table->RemoveSourceConstraints();
      if (Temporary) {
        TemporaryTables().Remove(Table);
        if (Table->TemporaryForSession()) InvalidateCatalogInformationTable(u"TemporaryTables");
      } else {
        StoredTables().Remove(Table);
      }
      // The files go only once the catalog no longer lists the table: a failed write of the
      // catalog leaves the table as it was, rows and all.
      try {
        Update.End();
        Manager.Drop(false);
        if (Table->TemporaryForSession()) Manager.DropBackupCopy(true, true, true, true);
      } catch (...) {
        DropFailure = std::current_exception();
      }
    }
    // The manager goes whatever happened: the table object it serves is freed either way (the
    // cancelled update reads the catalog anew).
    FTableManagers->Remove(Table);
    if (DropFailure) std::rethrow_exception(DropFailure);
  });
}

void TKVRLocalDatabaseManager::RenameTable(std::u16string_view ExistingTableName, std::u16string_view NewTableName) {
  const std::u16string Detail = FormatString(SKVRRenameTableDetail, ExistingTableName, NewTableName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  TKVRCatalogUpdate Update(*FCatalogManager);
  TKVRBaseTable& Table = FindDDLTable(ExistingTableName);
  const bool SessionScope = Table.TemporaryForSession();
  if (Table.Temporary() || SessionScope) Update.Leave();
  const auto Report = [&](int32_t Phase) { FSessionManager.RenameStatusMessage(Phase, Table); };
  WithStatusMessages(Report, [&] {
    if (!SessionScope) {
      CheckNoActiveTransaction(Detail);
      FSessionManager.CheckPrivilege(FDatabase, prAlter, Detail);
    }
    CheckSystemTable(Table);
    StoredTables().CheckRename(&Table, NewTableName);
    TKVRTableManager& Manager = DDLTableManager(Table);
    const bool Locked = LockForRemoval(Manager);
    TFinally Unlock([&] {
      if (Locked) Quietly([&] { Manager.UnlockObject(ltExclusive); });
    });
    const std::u16string OldInternalName = Table.InternalName();
    const bool RenamesFiles = !SessionScope;
    bool FilesRenamed = false;
    try {
      if (RenamesFiles) {
        Manager.Rename(NewTableName, true, true, true, true);
        FilesRenamed = true;
      }
      Table.AlterDependencies(NewTableName);
      Table.SetName(NewTableName);
      if (RenamesFiles) Table.SetInternalName(NewTableName);
      Update.End();
    } catch (...) {
      // The catalog goes back to its file: the files go back to the old name with it.
      if (FilesRenamed) {
        Table.SetInternalName(NewTableName);
        Quietly([&] { Manager.Rename(OldInternalName, true, true, true, true); });
        Table.SetInternalName(OldInternalName);
      }
      throw;
    }
  });
}

void TKVRLocalDatabaseManager::EmptyTable(std::u16string_view ExistingTableName, bool IgnoreConstraints) {
  const std::u16string Detail = FormatString(SKVREmptyTableDetail, ExistingTableName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  // The catalog as other sessions left it, kept while the rows go.
  FCatalogManager->BeginRead();
  TFinally EndRead([this] { Quietly([this] { FCatalogManager->EndRead(); }); });
  TKVRBaseTable& Table = FindDDLTable(ExistingTableName);
  const auto Report = [&](int32_t Phase) { FSessionManager.EmptyStatusMessage(Phase, Table); };
  WithStatusMessages(Report, [&] {
    if (!Table.TemporaryForSession()) {
      CheckNoActiveTransaction(Detail);
      const std::u16string TableDetail = FormatString(SKVREmptyTableDetail, Table.Name());
      if (IgnoreConstraints)
        FSessionManager.CheckAdministrator(TableDetail);
      else
        FSessionManager.CheckPrivilege(&Table, prDelete, TableDetail);
    }
    CheckSystemTable(Table);
    auto& Manager = *static_cast<TKVRTableManager*>(FTableManagers->Open(&Table, ltShared));
    TFinally Close([&] { Quietly([&] { Manager.Close(false, true, true); }); });
    return Manager.Empty(IgnoreConstraints);
  });
}

}  // namespace kvr
