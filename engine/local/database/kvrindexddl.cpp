// Index and trigger DDL on the local database manager, and the session's switches of triggers,
// defaults and generated columns. Index changes of a table touch its index file as well as the
// catalog: table storage keeps a backup copy of the index file while the index is built, rebuilt or
// dropped, and the catalog file keeps its own, so that a failure at any step puts both back.
#include <algorithm>
#include <memory>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrtableddl.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrindexfile.h"

namespace kvr {

namespace {

// Carries out index and trigger DDL as catalog updates and keeps the catalog and the table's files
// in step. CREATE and ALTER run in two phases: Begin opens the update and hands an object to the
// caller, who fills it in and calls End, or Cancel after a failure; DROP and RENAME are one call.
// An index change that reaches a base table's files opens its manager exclusively and finishes in
// CommitIndexChange, which writes catalog and files or puts both back. Enabling and disabling take
// only a catalog read and go through RecordSwitch, which maintains the list of what is switched
// off.
constexpr const char16_t* SKVRCreateIndexDetail = u"CREATE INDEX %s ON %s";
constexpr const char16_t* SKVRAlterIndexDetail = u"ALTER INDEX %s ON %s";
constexpr const char16_t* SKVRDropIndexDetail = u"DROP INDEX %s FROM %s";
constexpr const char16_t* SKVRRenameIndexDetail = u"RENAME INDEX %s ON %s TO %s";
constexpr const char16_t* SKVRCreateTriggerDetail = u"CREATE TRIGGER %s ON %s";
constexpr const char16_t* SKVRAlterTriggerDetail = u"ALTER TRIGGER %s ON %s";
constexpr const char16_t* SKVRDropTriggerDetail = u"DROP TRIGGER %s FROM %s";
constexpr const char16_t* SKVRRenameTriggerDetail = u"RENAME TRIGGER %s ON %s TO %s";
constexpr const char16_t* SKVREnableTriggerDetail = u"ENABLE TRIGGER %s ON %s";
constexpr const char16_t* SKVRDisableTriggerDetail = u"DISABLE TRIGGER %s ON %s";
constexpr const char16_t* SKVREnableTriggersDetail = u"ENABLE TRIGGERS ON %s";
constexpr const char16_t* SKVRDisableTriggersDetail = u"DISABLE TRIGGERS ON %s";
constexpr const char16_t* SKVREnableDefaultsDetail = u"ENABLE DEFAULTS ON %s";
constexpr const char16_t* SKVRDisableDefaultsDetail = u"DISABLE DEFAULTS ON %s";
constexpr const char16_t* SKVREnableGeneratedDetail = u"ENABLE GENERATED ON %s";
constexpr const char16_t* SKVRDisableGeneratedDetail = u"DISABLE GENERATED ON %s";

// Either kind of temporary table stays out of the catalog file, so its statement gives up the
// catalog update. The exemption from transaction and privilege checks is narrower: for that the
// callers test TemporaryForSession alone.
bool IsTemporary(const TKVRConfigObject& Object) { return Object.Temporary() || Object.TemporaryForSession(); }

// Relies on the enumerators from itPrimaryKey to itUniqueKey standing together with only key types
// between them; another index type added inside that range would count as a key index.
bool IsKeyIndex(const TKVRCatalogIndex& Index) {
  return Index.IndexType() >= itPrimaryKey && Index.IndexType() <= itUniqueKey;
}

// Whether List holds Object (an object's position alone does not tell: a definition may set it).
bool InList(const TKVRConfigObjects& List, const TKVRConfigObject& Object) {
  // The position is only a hint: it may lie outside the list or point at another object, so the
  // slot must hold this very address. With two entries and a Position of 2 the answer is false
  // before the list is read.
  const int32_t Position = Object.Position();
  return Position >= 0 && Position < List.Count() && List.Objects(Position) == &Object;
}

// A body or condition that does not compile is refused before the catalog takes it.
void CompileTrigger(TKVRTrigger& Trigger) {
  // Both End methods call this before they touch the list, so a body that fails to compile leaves
  // a new trigger unlisted, and CancelCreateTrigger then deletes it.
  Trigger.Decompile();
  Trigger.Compile();
}

// Inserts Trigger into its table's list at the position its definition gave (below 0 counts as 0,
// past the end appends).
void PlaceTrigger(TKVRTriggers& List, TKVRTrigger& Trigger) {
  // With three triggers in the list, -2 becomes 0 and goes in front, 1 is inserted as the second,
  // and 3 or more is appended.
  const int32_t Position = std::max(Trigger.Position(), 0);
  if (Position < List.Count())
    List.Insert(Position, &Trigger);
  else
    List.Add(&Trigger);
}

// The exclusive open of a table's manager for an index change: closed again (unlocking after the
// close) however the change ends; after a failure the manager is let go entirely, so that nothing
// it cached about the table's indexes outlives the catalog that is put back.
class TIndexChangeManager {
 public:
  TIndexChangeManager(TKVRTableManagers& Managers, TKVRBaseTable& Table)
      : FManagers(Managers),
        FTable(Table),
        FManager(*static_cast<TKVRTableManager*>(Managers.Open(&Table, ltExclusive))) {}
  // The manager is closed while the set of managers still holds it, and removed only afterwards.
  // Both calls are wrapped in Quietly because this destructor also runs while an exception is
  // unwinding, where a second one escaping would end the program.
  ~TIndexChangeManager() {
    Quietly([&] { FManager.Close(false, true, true); });
    if (FDiscard) Quietly([&] { FManagers.Remove(&FTable); });
  }
  TIndexChangeManager(const TIndexChangeManager&) = delete;
  TIndexChangeManager& operator=(const TIndexChangeManager&) = delete;

  TKVRTableManager& operator*() const { return FManager; }
  TKVRTableManager* operator->() const { return &FManager; }
  // Only sets a mark for the destructor, so the manager is still closed in the normal way before
  // it is let go.
  void Discard() { FDiscard = true; }

 private:
  TKVRTableManagers& FManagers;
  TKVRBaseTable& FTable;
  TKVRTableManager& FManager;
  bool FDiscard = false;
};

}  // namespace

// ---- Shared helpers ----

TKVRVirtualTable& TKVRLocalDatabaseManager::FindIndexTable(std::u16string_view TableName) {
  // Accepts base tables and other virtual tables alike, which is why callers ask IsBaseTable
  // before they touch an index file. The cast turns both a null result and an object of another
  // kind into the does-not-exist error.
  TKVRConfigObject* Found =
      FCatalog->FindVirtualTable(FCatalog->DefaultSchema(), TableName, FSessionManager.CurrentUser(), true, true);
  auto* Table = dynamic_cast<TKVRVirtualTable*>(Found);
  if (Table == nullptr)
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"table", TableName));
  return *Table;
}

// Narrower than FindIndexTable: an object of the right name that is not a TKVRBaseTable is
// reported as a table that does not exist. ALTER INDEX and the trigger and switch statements start
// here, so they need no IsBaseTable test to use the result.
TKVRBaseTable& TKVRLocalDatabaseManager::FindStoredTable(std::u16string_view TableName) {
  TKVRConfigObject* Found =
      FCatalog->FindTable(FCatalog->DefaultSchema(), TableName, FSessionManager.CurrentUser(), true, false);
  auto* Table = dynamic_cast<TKVRBaseTable*>(Found);
  if (Table == nullptr)
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"table", TableName));
  return *Table;
}

// The result is dereferenced without a null test, so this depends on FindByName raising for an
// unknown name when its last argument is true; BeginCreateIndex passes false and tests for null
// instead.
TKVRCatalogIndex& TKVRLocalDatabaseManager::IndexNamed(TKVRVirtualTable& Table, std::u16string_view IndexName) {
  return *static_cast<TKVRCatalogIndex*>(Table.Indexes().FindByName(IndexName, true));
}

TKVRTrigger& TKVRLocalDatabaseManager::TriggerNamed(TKVRBaseTable& Table, std::u16string_view TriggerName) {
  return *static_cast<TKVRTrigger*>(Table.Triggers().FindByName(TriggerName, true));
}

// For a catalog file that has already been written. EndUpdate closed the update, so one is opened
// again and the catalog marked modified, which lets the caller's later CancelUpdate reload the
// definitions from the restored file. The file must therefore be back first.
void TKVRLocalDatabaseManager::RestoreCatalogBackupCopy() {
  FCatalogManager->RestoreBackupCopy();
  FCatalogManager->DropBackupCopy();
  FCatalogManager->BeginUpdate();
  FCatalog->SetModified(true);
}

// Clears the loaded mark of an information schema table whose rows a switch has made out of date.
// A missing schema or table is passed over, since there is then nothing to reset.
void TKVRLocalDatabaseManager::InvalidateCatalogInformationTable(std::u16string_view TableName) {
  auto* Schema = dynamic_cast<TKVRCatalogSchema*>(FCatalog->InformationSchema());
  if (Schema == nullptr) return;
  TKVRConfigObject* Found = Schema->SchemaTables().TKVRConfigObjects::FindByName(TableName, false);
  if (auto* Table = dynamic_cast<TKVRBaseTable*>(Found)) Table->SetTableLoaded(false);
}

// Writes the catalog first and the table's files second, under one new checksum that both must
// carry. The manager must be open exclusively, and IndexFileCopied must be true only when a backup
// copy of the index file exists. Added is the new index of a CREATE and null otherwise. On success
// the catalog update has ended. On failure the old state is put back, and if the catalog had been
// written an update is open again, so the caller can cancel as usual.
void TKVRLocalDatabaseManager::CommitIndexChange(TKVRBaseTable& Table, TKVRTableManager& Manager,
                                                 bool IndexFileCopied, bool BackupFile, TKVRCatalogIndex* Added) {
  const uint32_t OldCheckSum = Table.CheckSum();
  Table.SetCheckSum();
  // Read before EndUpdate changes it. For a temporary table the update was given up earlier, so
  // CatalogWritten stays false and a later failure does not restore a catalog file this change
  // never wrote. It also stays false when EndUpdate itself raises.
  const bool Updating = FCatalogManager->Updating();
  bool CatalogWritten = false;
  try {
    FCatalogManager->EndUpdate();
    CatalogWritten = Updating;
    Manager.Write(false);
  } catch (...) {
    // The catalog read back from the file would free an index it does not hold; the caller's
    // cancel frees it.
    if (Added != nullptr && InList(Table.Indexes(), *Added)) Quietly([&] { Table.Indexes().Remove(Added); });
    // Each restoring step has a Quietly of its own, so one that fails does not keep the next from
    // running, and the caller still gets the first error.
    if (CatalogWritten) Quietly([&] { RestoreCatalogBackupCopy(); });
    if (IndexFileCopied) Quietly([&] { Manager.RestoreIndexFileBackupCopy(); });
    // Files written before the one that failed carry the new checksum in their headers: they take
    // the old one again, which the catalog put back holds.
    Quietly([&] {
      Table.AssignCheckSum(OldCheckSum);
      Manager.MarkFilesChanged();
      Manager.Write(false);
    });
    throw;
  }
  // Reached only after both writes succeeded, since until then the copy is the way back. With
  // BackupFile set the copy is kept.
  if (IndexFileCopied && !BackupFile) Manager.DropIndexFileBackupCopy();
}

// ---- Creating indexes ----

TKVRCatalogIndex* TKVRLocalDatabaseManager::BeginCreateIndex(std::u16string_view TableName,
                                                             TKVRVirtualTable*& ExistingTable,
                                                             std::u16string_view NewIndexName) {
  // When this raises it has already cancelled itself, so the caller uses EndCreateIndex or
  // CancelCreateIndex only after a Begin that returned.
  const std::u16string Detail = FormatString(SKVRCreateIndexDetail, NewIndexName, TableName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  FCatalogManager->BeginUpdate();
  ExistingTable = nullptr;
  // Cleared before the checks that can fail inside the try, because CancelCreateIndex gives an old
  // name back to whatever index this points at, and one left from an earlier statement would be
  // renamed.
  FRenamedKeyIndex = nullptr;
  TKVRCatalogIndex* NewIndex = nullptr;
  try {
    TKVRVirtualTable& Table = FindIndexTable(TableName);
    ExistingTable = &Table;
    // Temporary objects never reach the catalog file.
    if (IsTemporary(Table)) FCatalogManager->CancelUpdate();
    Table.CheckIndexable();
    if (!FSessionManager.IsSystemUser()) Table.CheckSystemObject();
    if (!Table.TemporaryForSession()) {
      CheckNoActiveTransaction(Detail);
      FSessionManager.CheckPrivilege(&Table, prCreate, Detail);
    }
    // The index file's header has room for so many: past it the change fails before anything is written.
    if (Table.IsBaseTable()) {
      const int32_t Max = MaxIndexCount(Table.SystemObject());
      // The new index is not in the list yet, so the list is full when Count equals Max: with a
      // Max of 5, a fifth index passes at Count 4 and a sixth is refused at Count 5.
      if (Table.Indexes().Count() >= Max)
        throw EKVRException(KVR_ERROR_MAXIMUM_REACHED,
                            FormatString(SKVRErrorMaximumReachedIn, u"index", Table.TypeName(), Table.Name(), Max));
    }
    NewIndex = static_cast<TKVRCatalogIndex*>(Table.Indexes().GetNewObject());
    auto* Clash = static_cast<TKVRCatalogIndex*>(Table.Indexes().FindByName(NewIndexName, false));
    // A key's index gives way to a new index that wants its name: it moves to a unique name, and
    // the old one is kept so that a cancel can return it. An index that is not a key's gets no new
    // name here.
    if (Clash != nullptr && IsKeyIndex(*Clash)) {
      FRenamedKeyIndex = Clash;
      FRenamedKeyIndexName = Clash->Name();
      Clash->SetName(Table.Indexes().GetUniqueName(NewIndexName));
    }
    NewIndex->SetName(NewIndexName);
    FSessionManager.CreateStatusMessage(KVRStatusStarted, *NewIndex);
    return NewIndex;
  } catch (...) {
    Quietly([&] { CancelCreateIndex(ExistingTable, NewIndex); });
    throw;
  }
}

// Takes NewIndex into the table's list. When the build is stopped, CancelCreateIndex deletes the
// index and this returns without raising, so the caller must not use the pointer after the call
// without knowing the outcome. When this raises, the caller still has to call CancelCreateIndex.
void TKVRLocalDatabaseManager::EndCreateIndex(TKVRVirtualTable* ExistingTable, TKVRCatalogIndex* NewIndex,
                                              bool BackupFile) {
  if (!ExistingTable->IsBaseTable()) {
    ExistingTable->Indexes().Add(NewIndex);
    FCatalogManager->EndUpdate();
  } else {
    auto& Table = static_cast<TKVRBaseTable&>(*ExistingTable);
    bool Built = false;
    {
      // The inner block ends the exclusive open before the code below runs, so the manager is
      // closed by the time a stopped index is deleted.
      TIndexChangeManager Manager(*FTableManagers, Table);
      try {
        // The index must be in the list first, because CreateIndex is told which one to build by
        // its position there.
        Table.Indexes().Add(NewIndex);
        Built = Manager->CreateIndex(NewIndex->Position(), false);
        if (Built) CommitIndexChange(Table, *Manager, true, BackupFile, NewIndex);
      } catch (...) {
        Manager.Discard();
        throw;
      }
    }
    // Not built (stopped): the index file is back already; nothing is raised.
    if (!Built) {
      CancelCreateIndex(ExistingTable, NewIndex);
      return;
    }
  }
  FRenamedKeyIndex = nullptr;
  FSessionManager.CreateStatusMessage(KVRStatusDone, *NewIndex);
}

void TKVRLocalDatabaseManager::CancelCreateIndex(TKVRVirtualTable* ExistingTable, TKVRCatalogIndex* NewIndex) {
  // The order matters: the message reads the index, so it precedes the delete, and the new index
  // must leave the list before the key index takes its old name again below, or two entries would
  // share that name.
  if (NewIndex != nullptr) {
    FSessionManager.CreateStatusMessage(KVRStatusFailed, *NewIndex);
    // A temporary table's list is not reloaded: the index leaves it here.
    if (ExistingTable != nullptr && InList(ExistingTable->Indexes(), *NewIndex))
      ExistingTable->Indexes().Remove(NewIndex);
    delete NewIndex;
  }
  if (FRenamedKeyIndex != nullptr) {
    TKVRCatalogIndex* Renamed = FRenamedKeyIndex;
    FRenamedKeyIndex = nullptr;
    Quietly([&] { Renamed->SetName(FRenamedKeyIndexName); });
  }
  FCatalogManager->CancelUpdate();
}

// ---- Altering, dropping and renaming indexes ----

TKVRCatalogIndex* TKVRLocalDatabaseManager::BeginAlterIndex(std::u16string_view TableName,
                                                            TKVRVirtualTable*& ExistingTable,
                                                            std::u16string_view ExistingIndexName) {
  const std::u16string Detail = FormatString(SKVRAlterIndexDetail, ExistingIndexName, TableName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  // The guard cancels the update when a check below raises, so unlike BeginCreateIndex this does
  // not call its own Cancel method.
  TKVRCatalogUpdate Update(*FCatalogManager);
  ExistingTable = nullptr;
  TKVRCatalogIndex* Index = nullptr;
  try {
    TKVRBaseTable& Table = FindStoredTable(TableName);
    ExistingTable = &Table;
    CheckNoActiveTransaction(Detail);
    FSessionManager.CheckPrivilege(&Table, prAlter, Detail);
    Index = &IndexNamed(Table, ExistingIndexName);
    FSessionManager.AlterStatusMessage(KVRStatusStarted, *Index, u"");
    if (!FSessionManager.IsSystemUser()) Index->CheckSystemObject();
  } catch (...) {
    if (Index != nullptr) FSessionManager.AlterStatusMessage(KVRStatusFailed, *Index, u"");
    throw;
  }
  // The caller ends or cancels the update only after a Begin that returned.
  Update.Release();
  return Index;
}

// A change that needs no rebuild, or a table that is not a base table, only takes the new
// definition and ends the catalog update; otherwise the table manager rebuilds the index around
// the same assignment. NewIndex becomes null once its definition is taken, so a CancelAlterIndex
// after a failure deletes it only if that point was not reached.
void TKVRLocalDatabaseManager::EndAlterIndex(TKVRVirtualTable* ExistingTable, TKVRCatalogIndex* ExistingIndex,
                                             TKVRCatalogIndex*& NewIndex, bool BackupFile) {
  const auto TakeNewDefinition = [&] {
    // The unique_ptr takes over before the caller's pointer is cleared, so the definition is freed
    // exactly once even when Assign raises.
    std::unique_ptr<TKVRCatalogIndex> Owned(NewIndex);
    NewIndex = nullptr;
    ExistingIndex->Assign(*Owned, true);
  };
  if (!NewIndex->AlterState().Contains(asRebuildIndex) || !ExistingTable->IsBaseTable()) {
    TakeNewDefinition();
    FCatalogManager->EndUpdate();
    FSessionManager.AlterStatusMessage(KVRStatusDone, *ExistingIndex, u"");
    return;
  }
  auto& Table = static_cast<TKVRBaseTable&>(*ExistingTable);
  const int32_t Number = ExistingIndex->Position();
  bool Rebuilt = false;
  {
    TIndexChangeManager Manager(*FTableManagers, Table);
    // True only between BeginAlterIndex and EndAlterIndex, the stretch where a failure, such as
    // Assign raising, must be answered with CancelAlterIndex here.
    bool Altering = false;
    try {
      Manager->BeginAlterIndex(Number);
      Altering = true;
      TakeNewDefinition();
      // From here the table manager restores the index file itself when the rebuild fails.
      Altering = false;
      Rebuilt = Manager->EndAlterIndex(Number, false);
      if (Rebuilt) CommitIndexChange(Table, *Manager, true, BackupFile, nullptr);
    } catch (...) {
      if (Altering) Quietly([&] { Manager->CancelAlterIndex(Number); });
      Manager.Discard();
      throw;
    }
  }
  if (!Rebuilt) {
    // The reload of the cancelled update takes the old definition back.
    FSessionManager.AlterStatusMessage(KVRStatusFailed, *ExistingIndex, u"");
    FCatalogManager->CancelUpdate();
    return;
  }
  FSessionManager.AlterStatusMessage(KVRStatusDone, *ExistingIndex, u"");
}

// Works whether or not EndAlterIndex has taken the new definition: NewIndex is null in the first
// case, and deleting null does nothing.
void TKVRLocalDatabaseManager::CancelAlterIndex(TKVRVirtualTable* ExistingTable, TKVRCatalogIndex* ExistingIndex,
                                                TKVRCatalogIndex*& NewIndex) {
  if (ExistingTable != nullptr && ExistingIndex != nullptr)
    FSessionManager.AlterStatusMessage(KVRStatusFailed, *ExistingIndex, u"");
  delete NewIndex;
  NewIndex = nullptr;
  FCatalogManager->CancelUpdate();
}

void TKVRLocalDatabaseManager::DropIndex(std::u16string_view TableName, std::u16string_view IndexName,
                                         bool BackupFile) {
  const std::u16string Detail = FormatString(SKVRDropIndexDetail, IndexName, TableName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  // Declared ahead of Update, as FreeRemoved is, because locals are destroyed in reverse order:
  // the update ends or is cancelled first, and the removed index is freed after that, when neither
  // the failure path nor the status messages need it.
  TKVRCatalogIndex* Index = nullptr;
  // An index taken out of its list is freed here at the end, whatever happened.
  TFinally FreeRemoved([&] {
    if (Index != nullptr && Index->Removed()) delete Index;
  });
  TKVRCatalogUpdate Update(*FCatalogManager);
  TKVRVirtualTable& Table = FindIndexTable(TableName);
  if (IsTemporary(Table)) Update.Leave();
  Index = &IndexNamed(Table, IndexName);
  // Taken before the removal, because both the table manager and the reinsertion after a failure
  // need the original place: an index at position 2 goes back with Insert(2), which gives the ones
  // behind it their old numbers.
  const int32_t Number = Index->Position();
  const auto Report = [&](int32_t Phase) { FSessionManager.DropStatusMessage(Phase, *Index); };
  const bool IndexDropped = WithStatusMessages(Report, [&] {
    if (!Table.TemporaryForSession()) {
      CheckNoActiveTransaction(Detail);
      FSessionManager.CheckPrivilege(&Table, prDrop, Detail);
    }
    if (!FSessionManager.IsSystemUser()) Index->CheckSystemObject();
    Index->CheckDependencies(u"dropped");
    if (Table.IsBaseTable()) {
      auto& BaseTable = static_cast<TKVRBaseTable&>(Table);
      bool Dropped = false;
      {
        TIndexChangeManager Manager(*FTableManagers, BaseTable);
        try {
          Dropped = Manager->DropIndex(Number, true);
          if (Dropped) {
            // The index leaves the list before CommitIndexChange, so that the checksum computed
            // there describes the table without it.
            Table.Indexes().Remove(Index);
            CommitIndexChange(BaseTable, *Manager, true, BackupFile, nullptr);
            // CommitIndexChange has already ended the update, so the guard lets go of it. Had the
            // commit raised, the guard would still hold the update and cancel it.
            Update.Release();
          }
        } catch (...) {
          Manager.Discard();
          // Without a reload to bring it back, a temporary table takes the index back here.
          if (!Update.Open() && Index->Removed())
            Quietly([&] {
              Table.Indexes().Insert(Number, Index);
              Index->SetRemoved(false);
            });
          throw;
        }
      }
      return Dropped;
    }
    // For a table that is not a base table only the list changes, so the update ends here and not
    // in CommitIndexChange.
    Table.Indexes().Remove(Index);
    Update.End();
    return true;
  });
  // An index the table manager did not drop leaves the catalog as it was.
  if (!IndexDropped) Update.Leave();
}

// A base table needs its manager even though no index is rebuilt, because the new name changes the
// table's checksum. No copy of the index file is made, hence the false passed to
// CommitIndexChange; taking a rename back needs only the old name and the old checksum.
void TKVRLocalDatabaseManager::RenameIndex(std::u16string_view TableName, std::u16string_view ExistingIndexName,
                                           std::u16string_view NewIndexName) {
  const std::u16string Detail = FormatString(SKVRRenameIndexDetail, ExistingIndexName, TableName, NewIndexName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  TKVRCatalogUpdate Update(*FCatalogManager);
  TKVRVirtualTable& Table = FindIndexTable(TableName);
  if (IsTemporary(Table)) Update.Leave();
  TKVRCatalogIndex& Index = IndexNamed(Table, ExistingIndexName);
  const auto Report = [&](int32_t Phase) { FSessionManager.RenameStatusMessage(Phase, Index); };
  WithStatusMessages(Report, [&] {
    if (!Table.TemporaryForSession()) {
      CheckNoActiveTransaction(Detail);
      FSessionManager.CheckPrivilege(&Table, prAlter, Detail);
    }
    if (!FSessionManager.IsSystemUser()) Index.CheckSystemObject();
    Table.Indexes().CheckRename(&Index, NewIndexName);
    if (Table.IsBaseTable()) {
      auto& BaseTable = static_cast<TKVRBaseTable&>(Table);
      const std::u16string OldName = Index.Name();
      TIndexChangeManager Manager(*FTableManagers, BaseTable);
      try {
        Index.SetName(NewIndexName);
        // The name is part of the table's checksum, which the files' headers carry: they are
        // written now, not left for a later write that may never come.
        Manager->MarkFilesChanged();
        CommitIndexChange(BaseTable, *Manager, false, false, nullptr);
        Update.Release();
      } catch (...) {
        Manager.Discard();
        // Without a reload to bring it back, a temporary table takes the old name back here.
        if (!Update.Open()) Quietly([&] { Index.SetName(OldName); });
        throw;
      }
    } else {
      Index.SetName(NewIndexName);
      Update.End();
    }
  });
}

// ---- Triggers ----

void TKVRLocalDatabaseManager::LockTriggerTable(TKVRBaseTable& Table) {
  // The member remembers whether the lock was really obtained, because Begin and End are separate
  // calls and only a lock that is held may be released.
  FTriggerTableLocked = DDLTableManager(Table).LockObject(ltExclusive);
}

void TKVRLocalDatabaseManager::UnlockTriggerTable(TKVRBaseTable& Table) {
  if (!FTriggerTableLocked) return;
  // Cleared before the unlock, so a Cancel that follows a failed End finds nothing to release and
  // does not unlock twice.
  FTriggerTableLocked = false;
  DDLTableManager(Table).UnlockObject(ltExclusive);
}

// A lock obtained here is held until EndCreateTrigger or CancelCreateTrigger, across the caller's
// work on the definition. It is taken last, so a refused statement does not lock the table. When
// this raises, it has already cancelled itself and freed the trigger.
TKVRTrigger* TKVRLocalDatabaseManager::BeginCreateTrigger(std::u16string_view TableName,
                                                          TKVRBaseTable*& ExistingTable,
                                                          std::u16string_view NewTriggerName) {
  const std::u16string Detail = FormatString(SKVRCreateTriggerDetail, NewTriggerName, TableName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  CheckNoActiveTransaction(Detail);
  FCatalogManager->BeginUpdate();
  ExistingTable = nullptr;
  FTriggerTableLocked = false;
  TKVRTrigger* NewTrigger = nullptr;
  try {
    TKVRBaseTable& Table = FindStoredTable(TableName);
    ExistingTable = &Table;
    CheckSystemTable(Table);
    FSessionManager.CheckPrivilege(&Table, prCreate, Detail);
    // A trigger runs as its table's owner.
    FSessionManager.CheckOwnerOrAdministrator(Table, Detail);
    NewTrigger = static_cast<TKVRTrigger*>(Table.Triggers().GetNewObject());
    NewTrigger->SetName(NewTriggerName);
    FSessionManager.CreateStatusMessage(KVRStatusStarted, *NewTrigger);
    LockTriggerTable(Table);
    return NewTrigger;
  } catch (...) {
    Quietly([&] { CancelCreateTrigger(ExistingTable, NewTrigger); });
    throw;
  }
}

// The trigger enters the list under the lock, and the lock is released before the catalog is
// written. Without a position in the definition the trigger is appended. A failure after it is
// listed leaves it to the reload, which is why CancelCreateTrigger tests InList before deleting.
void TKVRLocalDatabaseManager::EndCreateTrigger(TKVRBaseTable* ExistingTable, TKVRTrigger* NewTrigger) {
  TKVRTriggers& List = ExistingTable->Triggers();
  CompileTrigger(*NewTrigger);
  if (NewTrigger->PositionChanged())
    PlaceTrigger(List, *NewTrigger);
  else
    List.Add(NewTrigger);
  UnlockTriggerTable(*ExistingTable);
  FCatalogManager->EndUpdate();
  FSessionManager.CreateStatusMessage(KVRStatusDone, *NewTrigger);
}

void TKVRLocalDatabaseManager::CancelCreateTrigger(TKVRBaseTable* ExistingTable, TKVRTrigger* NewTrigger) {
  if (ExistingTable != nullptr) Quietly([&] { UnlockTriggerTable(*ExistingTable); });
  if (NewTrigger != nullptr) {
    FSessionManager.CreateStatusMessage(KVRStatusFailed, *NewTrigger);
    // In the list the reload of the cancelled update frees it.
    if (ExistingTable == nullptr || !InList(ExistingTable->Triggers(), *NewTrigger)) delete NewTrigger;
  }
  FCatalogManager->CancelUpdate();
}

// Returns the trigger in the table's list itself, not a copy, so the caller edits the catalog's
// own object. Undoing that takes a reload, which is why CancelAlterTrigger marks the catalog
// modified.
TKVRTrigger* TKVRLocalDatabaseManager::BeginAlterTrigger(std::u16string_view TableName,
                                                         TKVRBaseTable*& ExistingTable,
                                                         std::u16string_view ExistingTriggerName) {
  const std::u16string Detail = FormatString(SKVRAlterTriggerDetail, ExistingTriggerName, TableName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  CheckNoActiveTransaction(Detail);
  FCatalogManager->BeginUpdate();
  ExistingTable = nullptr;
  FTriggerTableLocked = false;
  TKVRTrigger* Trigger = nullptr;
  try {
    TKVRBaseTable& Table = FindStoredTable(TableName);
    ExistingTable = &Table;
    FSessionManager.CheckPrivilege(&Table, prAlter, Detail);
    FSessionManager.CheckOwnerOrAdministrator(Table, Detail);
    Trigger = &TriggerNamed(Table, ExistingTriggerName);
    FSessionManager.AlterStatusMessage(KVRStatusStarted, *Trigger, u"");
    // As DROP and RENAME: the engine's own tables keep their triggers unless System changes them.
    CheckSystemTable(Table);
    LockTriggerTable(Table);
    return Trigger;
  } catch (...) {
    Quietly([&] { CancelAlterTrigger(ExistingTable, Trigger); });
    throw;
  }
}

void TKVRLocalDatabaseManager::EndAlterTrigger(TKVRBaseTable* ExistingTable, TKVRTrigger* ExistingTrigger) {
  TKVRTriggers& List = ExistingTable->Triggers();
  ExistingTrigger->Validate();
  CompileTrigger(*ExistingTrigger);
  // The trigger leaves the list before it is placed again, so its position counts among the
  // others: in a list of three, a new position of 2 meets a Count of 2, is appended and ends up
  // last. Delete must take the entry out without freeing it, as the same object goes back in.
  if (ExistingTrigger->PositionChanged()) {
    for (int32_t I = 0; I < List.Count(); ++I)
      if (List.Objects(I) == ExistingTrigger) {
        List.Delete(I);
        break;
      }
    PlaceTrigger(List, *ExistingTrigger);
  } else {
    // The action time or type may have changed.
    List.SetupTriggerInformation();
  }
  UnlockTriggerTable(*ExistingTable);
  FCatalogManager->EndUpdate();
  FSessionManager.AlterStatusMessage(KVRStatusDone, *ExistingTrigger, u"");
}

void TKVRLocalDatabaseManager::CancelAlterTrigger(TKVRBaseTable* ExistingTable, TKVRTrigger* ExistingTrigger) {
  if (ExistingTable != nullptr) Quietly([&] { UnlockTriggerTable(*ExistingTable); });
  if (ExistingTable != nullptr && ExistingTrigger != nullptr)
    FSessionManager.AlterStatusMessage(KVRStatusFailed, *ExistingTrigger, u"");
  // The reload takes back what was changed in place, the trigger's place in the list included.
  if (FCatalogManager->Updating()) FCatalog->SetModified(true);
  FCatalogManager->CancelUpdate();
}

void TKVRLocalDatabaseManager::DropTrigger(std::u16string_view TableName, std::u16string_view TriggerName) {
  const std::u16string Detail = FormatString(SKVRDropTriggerDetail, TriggerName, TableName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  CheckNoActiveTransaction(Detail);
  // As in DropIndex, the pointer and FreeRemoved outlive the update, and the trigger is freed only
  // if it really left the list, which Removed tells.
  TKVRTrigger* Trigger = nullptr;
  TFinally FreeRemoved([&] {
    if (Trigger != nullptr && Trigger->Removed()) delete Trigger;
  });
  TKVRCatalogUpdate Update(*FCatalogManager);
  TKVRBaseTable& Table = FindStoredTable(TableName);
  Trigger = &TriggerNamed(Table, TriggerName);
  const auto Report = [&](int32_t Phase) { FSessionManager.DropStatusMessage(Phase, *Trigger); };
  WithStatusMessages(Report, [&] {
    FSessionManager.CheckPrivilege(&Table, prDrop, Detail);
    CheckSystemTable(Table);
    Trigger->CheckDependencies(u"dropped");
    TKVRTableManager& Manager = DDLTableManager(Table);
    const bool Locked = Manager.LockObject(ltExclusive);
    {
      // The inner block releases the lock before Update.End, and also when Remove raises. Locked
      // keeps a lock that was not obtained from being released.
      TFinally Unlock([&] {
        if (Locked) Quietly([&] { Manager.UnlockObject(ltExclusive); });
      });
      Table.Triggers().Remove(Trigger);
    }
    Update.End();
  });
}

void TKVRLocalDatabaseManager::RenameTrigger(std::u16string_view TableName, std::u16string_view ExistingTriggerName,
                                             std::u16string_view NewTriggerName) {
  const std::u16string Detail = FormatString(SKVRRenameTriggerDetail, ExistingTriggerName, TableName, NewTriggerName);
  CheckOpen(Detail);
  CheckNotReadOnly(Detail);
  CheckNoActiveTransaction(Detail);
  TKVRCatalogUpdate Update(*FCatalogManager);
  TKVRBaseTable& Table = FindStoredTable(TableName);
  TKVRTrigger& Trigger = TriggerNamed(Table, ExistingTriggerName);
  const auto Report = [&](int32_t Phase) { FSessionManager.RenameStatusMessage(Phase, Trigger); };
  WithStatusMessages(Report, [&] {
    FSessionManager.CheckPrivilege(&Table, prAlter, Detail);
    CheckSystemTable(Table);
    // Stands before the lock and the new name, so a refused rename changes nothing.
    Table.Triggers().CheckRename(&Trigger, NewTriggerName);
    TKVRTableManager& Manager = DDLTableManager(Table);
    const bool Locked = Manager.LockObject(ltExclusive);
    {
      TFinally Unlock([&] {
        if (Locked) Quietly([&] { Manager.UnlockObject(ltExclusive); });
      });
      Trigger.SetName(NewTriggerName);
    }
    Update.End();
  });
}

// ---- Enabling and disabling ----

void TKVRLocalDatabaseManager::RecordSwitch(TKVRBaseTable& Table, int32_t TriggerID, TKVRSwitchedFeature Feature,
                                            bool Enabled) {
  // The flag is set on the catalog object first, and FSwitchedOff is then brought in line.
  // TriggerID selects an object only for sfTrigger; SwitchFeature passes 0, so entries of the
  // table-wide features differ by table and Feature alone.
  switch (Feature) {
    case sfTrigger:
      static_cast<TKVRTrigger*>(Table.Triggers().FindByID(TriggerID, true))->SetEnabled(Enabled);
      break;
    case sfDefaults:
      Table.SetDefaultsEnabled(Enabled);
      break;
    case sfGenerated:
      Table.SetGeneratedEnabled(Enabled);
      break;
  }
  const auto Same = [&](const TKVRSwitchedOff& Item) {
    return Item.TableID == Table.ID() && Item.TriggerID == TriggerID && Item.Feature == Feature;
  };
  // Removing a match before the push keeps at most one entry for a table, trigger and feature:
  // disabling trigger 7 twice leaves one entry, and enabling it leaves none.
  FSwitchedOff.erase(std::remove_if(FSwitchedOff.begin(), FSwitchedOff.end(), Same), FSwitchedOff.end());
  if (!Enabled) FSwitchedOff.push_back({Table.ID(), TriggerID, Feature});
}

// A null TriggerName means every trigger of the table. The work runs under a catalog read and not
// an update, so it changes the objects in memory and FSwitchedOff and begins no write of the
// catalog file.
void TKVRLocalDatabaseManager::SwitchTriggers(std::u16string_view TableName, const std::u16string_view* TriggerName,
                                              bool Enabled) {
  const std::u16string Detail =
      TriggerName != nullptr
          ? FormatString(Enabled ? SKVREnableTriggerDetail : SKVRDisableTriggerDetail, *TriggerName, TableName)
          : FormatString(Enabled ? SKVREnableTriggersDetail : SKVRDisableTriggersDetail, TableName);
  CheckOpen(Detail);
  FCatalogManager->BeginRead();
  TFinally EndRead([this] { Quietly([this] { FCatalogManager->EndRead(); }); });
  TKVRBaseTable& Table = FindStoredTable(TableName);
  TKVRTrigger* Named = TriggerName != nullptr ? &TriggerNamed(Table, *TriggerName) : nullptr;
  FSessionManager.CheckPrivilege(&Table, prAlter, Detail);
  CheckSystemTable(Table);
  TKVRTriggers& List = Table.Triggers();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TKVRTrigger& Trigger = *List.GetTrigger(I);
    // Compares addresses, so only the named trigger is switched. An unknown name has to raise in
    // TriggerNamed, before this loop.
    if (Named != nullptr && Named != &Trigger) continue;
    RecordSwitch(Table, Trigger.ID(), sfTrigger, Enabled);
    if (Enabled)
      FSessionManager.EnabledStatusMessage(Trigger);
    else
      FSessionManager.DisabledStatusMessage(Trigger);
  }
  InvalidateCatalogInformationTable(u"Triggers");
}

// Serves sfDefaults and sfGenerated only, since any value other than sfDefaults is worded as
// generated in the detail and the messages. Both features belong to the whole table, hence the
// trigger ID of 0.
void TKVRLocalDatabaseManager::SwitchFeature(std::u16string_view TableName, TKVRSwitchedFeature Feature, bool Enabled) {
  const char16_t* Pattern = Feature == sfDefaults ? (Enabled ? SKVREnableDefaultsDetail : SKVRDisableDefaultsDetail)
                                                  : (Enabled ? SKVREnableGeneratedDetail : SKVRDisableGeneratedDetail);
  const std::u16string Detail = FormatString(Pattern, TableName);
  CheckOpen(Detail);
  FCatalogManager->BeginRead();
  TFinally EndRead([this] { Quietly([this] { FCatalogManager->EndRead(); }); });
  TKVRBaseTable& Table = FindStoredTable(TableName);
  FSessionManager.CheckPrivilege(&Table, prAlter, Detail);
  CheckSystemTable(Table);
  RecordSwitch(Table, 0, Feature, Enabled);
  const std::u16string_view Word = Feature == sfDefaults ? u"defaults" : u"generated";
  if (Enabled)
    FSessionManager.FeatureEnabledStatusMessage(Table, Word);
  else
    FSessionManager.FeatureDisabledStatusMessage(Table, Word);
  InvalidateCatalogInformationTable(u"Tables");
}

// The address of the parameter is enough, since SwitchTriggers is done with it before this
// returns. The variants for all triggers pass null instead.
void TKVRLocalDatabaseManager::EnableTrigger(std::u16string_view TableName, std::u16string_view TriggerName) {
  SwitchTriggers(TableName, &TriggerName, true);
}
void TKVRLocalDatabaseManager::DisableTrigger(std::u16string_view TableName, std::u16string_view TriggerName) {
  SwitchTriggers(TableName, &TriggerName, false);
}
void TKVRLocalDatabaseManager::EnableTriggers(std::u16string_view TableName) { SwitchTriggers(TableName, nullptr, true); }
void TKVRLocalDatabaseManager::DisableTriggers(std::u16string_view TableName) {
  SwitchTriggers(TableName, nullptr, false);
}
void TKVRLocalDatabaseManager::EnableDefaults(std::u16string_view TableName) {
  SwitchFeature(TableName, sfDefaults, true);
}
void TKVRLocalDatabaseManager::DisableDefaults(std::u16string_view TableName) {
  SwitchFeature(TableName, sfDefaults, false);
}
void TKVRLocalDatabaseManager::EnableGenerated(std::u16string_view TableName) {
  SwitchFeature(TableName, sfGenerated, true);
}
void TKVRLocalDatabaseManager::DisableGenerated(std::u16string_view TableName) {
  SwitchFeature(TableName, sfGenerated, false);
}

}  // namespace kvr
