/*
 * Ties one database's catalog, lock file, rollback journal and table, view and routine managers to
 * the session that uses them. Open and Close count uses: the first open makes the folder if
 * needed, opens the lock file and then the catalog, and recovers the journal, while the close that
 * ends the last use rolls back and hands over to CloseCompletely. Drop and Rename work on the
 * files under an exclusive lock through WithExclusiveFiles. Prepared managers freed while a reset
 * walk runs are parked in FFreedWhileResetting and deleted once it ends. Much of the rest answers
 * the table and schema-object managers by asking the session, its settings or its engine manager.
 */
#include "engine/local/database/kvrdbmanager.h"

#include <exception>

#include "engine/base/kvrcompress.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrlog.h"
#include "engine/base/kvrpath.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/catalog/kvrview.h"
#include "engine/local/database/kvrreadlockhold.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrjournal.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrprocmgr.h"
#include "engine/values/kvrscriptmgr.h"
#include "engine/values/kvrstmtmgr.h"

namespace kvr {

namespace {

// Runs Step, keeping the first failure for the caller.
template <class F>
void Protect(std::exception_ptr& First, F Step) {
  // Once First is set, later failures are dropped. A chain of Protect calls thus runs each step
  // whatever the earlier ones did, and the caller rethrows First after the last.
  try {
    Step();
  } catch (...) {
    if (!First) First = std::current_exception();
  }
}

// Sets Flag for the life of the scope.
class TGuard {
 public:
  // The destructor writes false, not the flag's earlier value, so two guards must not be nested on
  // one flag: the inner one would clear it for the outer. Close, ResetManagers and
  // ResetViewCursors test their flag and return before building a guard.
  explicit TGuard(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TGuard() { FFlag = false; }
  TGuard(const TGuard&) = delete;
  TGuard& operator=(const TGuard&) = delete;

 private:
  bool& FFlag;
};

bool SameSchemaName(std::u16string_view Name, std::u16string_view Expected) {
  return CompareStrBinary(Name, Expected, 0, true) == 0;
}

}  // namespace

// The parts are built in the order they depend on each other: the catalog, the lock manager, then
// the catalog manager, which is handed both, and last the object managers. The destructor lets
// them go in the opposite order.
TKVRLocalDatabaseManager::TKVRLocalDatabaseManager(TKVRDatabaseContainer* DatabaseToManage,
                                                   TKVRFileManager* FileManagerToUse,
                                                   TKVRSessionServices& SessionManagerToUse,
                                                   bool CreateSchemaInformation,
                                                   const TKVRCatalog::TKVRSchemasFactory& MakeSchemas)
    : FSessionManager(SessionManagerToUse),
      FDatabase(DatabaseToManage),
      FCreateSchemaInformation(CreateSchemaInformation),
      FFileManager(FileManagerToUse) {
  const TKVREngineManagerSettings& Settings = FSessionManager.Settings();
  FCatalog = std::make_unique<TKVRCatalog>(FDatabase->Config(), MakeSchemas);
  FCatalog->SetParent(FDatabase);
  FCatalog->SetName(FDatabase->Name());
  FCatalog->SetSystemObject(FDatabase->SystemObject());
  FCatalog->SetTemporary(FDatabase->Temporary());
  // Cleared after the setters above, so that taking over the database's name and flags does not
  // leave the catalog marked as changed.
  FCatalog->SetModified(false);
  // The database gets a bare pointer to a catalog owned here. The destructor takes it back before
  // freeing the catalog, and only when the database still points to this one.
  FDatabase->SetCatalog(FCatalog.get());

  FLockManager = std::make_unique<TKVRDatabaseLockManager>(FDatabase, FFileManager, *this);
  FLockManager->SetFileName(Settings.CatalogName() + Settings.LockExtension());
  // One slot number in the configuration's lock file and in every database's, where sessions
  // register in all of them alike.
  if ((!Settings.ConfigMemory() || Settings.ConfigMemorySessionIsolation()) && FSessionManager.LockManager()) {
    FLockManager->SetSessionLockSlot(FSessionManager.LockManager()->SessionLockSlot());
    FLockManager->SetSessionChecked(FSessionManager.LockManager()->SessionChecked());
  }

  FCatalogManager = std::make_unique<TKVRCatalogManager>(FCatalog.get(), FLockManager.get(), FFileManager, *this);
  FCatalogManager->Initialize();
  FCatalogManager->SetFileName(Settings.CatalogName() + Settings.CatalogExtension());
  // The copy's extension is added to the whole file name and does not replace the catalog's: a
  // catalog name "db" with extensions ".cat" and ".old" gives "db.cat" and "db.cat.old".
  FCatalogManager->SetBackupCopyFileName(FCatalogManager->FileName() + Settings.CopyExtension());
  // The four hooks hold a bare pointer to this manager. The catalog and its manager are owned here
  // and freed in the destructor, so the hooks go with them.
  FCatalogManager->OnSaveConfigObject = [this](TKVRConfigObject* Object) { CatalogSaving(Object); };
  FCatalogManager->ConfigObjectChanged = [this](TKVRConfigObject*) { CatalogChanged(); };
  FCatalog->OnAddTemporaryView = [this](TKVRConfigObject* View) { AddTemporaryView(View); };
  FCatalog->OnRemoveTemporaryView = [this](TKVRConfigObject*& View) { RemoveTemporaryView(View); };

  FTableManagers = std::make_unique<TKVRTableManagers>(this);
  FViewManagers = std::make_unique<TKVRViewManagers>(this);
  FRoutineManagers = std::make_unique<TKVRRoutineManagers>(this);
}

TKVRLocalDatabaseManager::~TKVRLocalDatabaseManager() {
  try {
    // A forced close ignores the use count, so a transaction still open is rolled back however
    // many opens were left unmatched. An exception must not leave a destructor, hence the empty
    // handler.
    Close(true);
  } catch (...) {
    // A manager is freed in any state; Close has released what it could.
  }
  // The managers lock through the lock manager and read the catalog: they go first.
  FRoutineManagers.reset();
  FViewManagers.reset();
  FTableManagers.reset();
  FCatalogManager.reset();
  FLockManager.reset();
  if (FDatabase->Catalog() == FCatalog.get()) FDatabase->SetCatalog(nullptr);
  FCatalog.reset();
}

std::u16string TKVRLocalDatabaseManager::DatabaseName() { return FDatabase->Name(); }

// ---- Errors and checks ----

void TKVRLocalDatabaseManager::NotOpenError(std::u16string_view Detail) {
  throw EKVRException(KVR_ERROR_MUST_BE_OPEN, FormatString(SKVRErrorMustBeOpen, FDatabase->TypeName(), DatabaseName(), Detail));
}

void TKVRLocalDatabaseManager::ReadOnlyError(std::u16string_view Detail) {
  throw EKVRException(KVR_ERROR_READ_ONLY, FormatString(SKVRErrorReadOnly, FDatabase->TypeName(), DatabaseName(), Detail));
}

void TKVRLocalDatabaseManager::PathNotFoundError(std::u16string_view Detail) {
  throw EKVRException(KVR_ERROR_DOES_NOT_EXIST,
                      FormatString(SKVRErrorPathDoesNotExist, FDatabase->TypeName(), DatabaseName(), Detail));
}

namespace {
// TransactionError, ActiveTransactionError and NoActiveTransactionError all raise through here, so
// they share one error code and outer text and differ only in the inner message.
[[noreturn]] void RaiseTransactionError(std::u16string_view Message) {
  throw EKVRException(KVR_ERROR_TRANSACTION, FormatString(SKVRErrorTransaction, Message));
}
}  // namespace

void TKVRLocalDatabaseManager::TransactionError(std::u16string_view Message) { RaiseTransactionError(Message); }

void TKVRLocalDatabaseManager::ActiveTransactionError(std::u16string_view Detail) {
  RaiseTransactionError(FormatString(u"This operation cannot be performed while the %s %s has an active transaction (%s)",
                                FDatabase->TypeName(), DatabaseName(), Detail));
}

void TKVRLocalDatabaseManager::NoActiveTransactionError(std::u16string_view Detail) {
  RaiseTransactionError(
      FormatString(u"This operation cannot be performed without an active transaction on the %s %s (%s)",
                   FDatabase->TypeName(), DatabaseName(), Detail));
}

void TKVRLocalDatabaseManager::BackupError(std::u16string_view Detail) {
  throw EKVRException(KVR_ERROR_BACKUP, FormatString(SKVRErrorBackup, FDatabase->TypeName(), DatabaseName(), Detail));
}

void TKVRLocalDatabaseManager::RestoreError(std::u16string_view Detail) {
  throw EKVRException(KVR_ERROR_RESTORE, FormatString(SKVRErrorRestore, FDatabase->TypeName(), DatabaseName(), Detail));
}

void TKVRLocalDatabaseManager::CheckOpen(std::u16string_view Detail) {
  if (!Opened()) NotOpenError(Detail);
}

void TKVRLocalDatabaseManager::CheckNotReadOnly(std::u16string_view Detail) {
  if (FDatabase->ReadOnly()) ReadOnlyError(Detail);
}

// The state is read from the database object and not kept here, so the two checks below and Close
// follow whatever last changed that object's state set.
bool TKVRLocalDatabaseManager::InTransaction() const { return FDatabase->ObjectState().Contains(osInTransaction); }

void TKVRLocalDatabaseManager::CheckNoActiveTransaction(std::u16string_view Detail) {
  if (InTransaction()) ActiveTransactionError(Detail);
}

void TKVRLocalDatabaseManager::CheckActiveTransaction(std::u16string_view Detail) {
  if (!InTransaction()) NoActiveTransactionError(Detail);
}

// ---- Where files live ----

bool TKVRLocalDatabaseManager::TFolderSource::Same(const std::u16string& Database, const std::u16string& Config) const {
  // Both paths count, because a relative database path is resolved against the configuration's.
  // Known is false before the first Take and while an answer is being worked out, so a
  // half-finished answer does not pass for a current one.
  return Known && SamePathText(DatabasePath, Database) && SamePathText(ConfigPath, Config);
}

void TKVRLocalDatabaseManager::TFolderSource::Take(const std::u16string& Database, const std::u16string& Config) {
  Known = true;
  DatabasePath = Database;
  ConfigPath = Config;
}

// The reference is to the cached string, which a later call may rewrite after a path has changed.
// Callers that need the folder across other work, such as Drop, take a copy.
const std::u16string& TKVRLocalDatabaseManager::GetDatabaseFolder() {
  // Asked at every table file's open: worked out again only when the paths it comes from changed.
  const std::u16string& DatabasePath = FDatabase->Path();
  const std::u16string& ConfigPath = FSessionManager.Settings().ConfigPath();
  if (!FFolderSource.Same(DatabasePath, ConfigPath)) {
    // Cleared before the work starts: if a step below raises, the next call works the folder out
    // again instead of trusting FFolder.
    FFolderSource.Known = false;
    const std::u16string Path = NormalizePathSeparators(DatabasePath);
    // A relative path hangs below the configuration's folder: "Sales" with the configuration path
    // "C:\Data" gives "C:\Data\Sales". An absolute path is used as it stands.
    FFolder = IsRelativePath(Path) ? AddTrailingBackslash(ConfigPath) + Path : Path;
    FFolderSource.Take(DatabasePath, ConfigPath);
  }
  return FFolder;
}

TKVRRollbackJournal* TKVRLocalDatabaseManager::RollbackJournal() {
  // No journal is kept where there are no files on disk to put back: without a file manager, with
  // a virtual-only one, or for an in-memory database. Callers must therefore test for nullptr, as
  // Open does before recovering.
  if (FFileManager == nullptr || FFileManager->VirtualOnly() || FDatabase->InMemory()) return nullptr;
  // Asked before every table read and write: a journal made for the folder of the same paths is it.
  const std::u16string& DatabasePath = FDatabase->Path();
  const std::u16string& ConfigPath = FSessionManager.Settings().ConfigPath();
  if (FJournal && FJournalSource.Same(DatabasePath, ConfigPath)) return FJournal.get();
  FJournalSource.Known = false;
  const std::u16string Folder = AddTrailingBackslash(GetDatabaseFolder());
  // A missing journal is made and an idle one of another folder is replaced. A running one is kept
  // even if the folder has changed, because replacing it would lose track of the write in
  // progress.
  if (!FJournal || (FJournal->Folder() != Folder && !FJournal->Running()))
    FJournal = std::make_unique<TKVRRollbackJournal>(*FFileManager, Folder,
                                                     FSessionManager.Settings().CatalogName() + KVRJournalExtension);
  // A running journal of another folder is kept only until it ends: the folder is asked again.
  if (FJournal->Folder() == Folder) FJournalSource.Take(DatabasePath, ConfigPath);
  return FJournal.get();
}

// The file name is built from the folder and the settings, not asked of the journal object, so a
// file left on disk goes even when no journal was made here. Failures are swallowed, which lets
// Drop go on to delete the folder.
void TKVRLocalDatabaseManager::DropJournal() noexcept {
  FJournal.reset();
  try {
    const std::u16string Name =
        AddTrailingBackslash(GetDatabaseFolder()) + FSessionManager.Settings().CatalogName() + KVRJournalExtension;
    if (FFileManager->FileExists(Name, {})) FFileManager->DeleteFile(Name);
  } catch (...) {
  }
}

// The answer is nullptr for a schema name not known here, and for the information schema when
// there is no configuration database. SchemaFileManager turns that into the database's own file
// manager; other callers have to test it.
TKVRFileManager* TKVRLocalDatabaseManager::GetFileManagerForSchema(std::u16string_view SchemaName) {
  if (SameSchemaName(SchemaName, u"") || SameSchemaName(SchemaName, u"Default")) return FFileManager;
  if (SameSchemaName(SchemaName, u"Information")) {
    // The information tables live with the configuration's own database.
    const TKVRDatabaseContainer* ConfigDatabase = FSessionManager.Config() ? FSessionManager.Config()->ConfigDatabase() : nullptr;
    if (!ConfigDatabase) return nullptr;
    return &FSessionManager.EngineManager().GetFileManagerForDatabase(ConfigDatabase->InMemory(), ConfigDatabase->Name());
  }
  return nullptr;
}

// A folder that exists is left alone, and one that cannot be made raises the path error. The
// warning is logged only when the folder was really created, and not for system or temporary
// databases.
void TKVRLocalDatabaseManager::CreateDatabaseFolder() {
  const std::u16string Folder = GetDatabaseFolder();
  if (FFileManager->PathExists(Folder)) return;
  if (!FFileManager->CreatePath(Folder)) PathNotFoundError(Folder);
  if (FDatabase->SystemObject() || FDatabase->Temporary()) return;
  FSessionManager.LogEvent(
      lcWarning, KVRFunctionOpenDatabase, 0,
      FormatString(u"The database path %s was not present on disk and was automatically created", Folder));
}

// ---- Database lock ----

bool TKVRLocalDatabaseManager::LockDatabase(TKVRLockType DatabaseLockType) {
  // The lock type's default wait: a database held by another session is refused, not waited for.
  return FLockManager->LockObject(FDatabase, DatabaseLockType, -1);
}

void TKVRLocalDatabaseManager::UnlockDatabase(TKVRLockType DatabaseLockType) {
  FLockManager->UnlockObject(FDatabase, DatabaseLockType);
}

// ---- Opening and closing ----

void TKVRLocalDatabaseManager::Open(TKVRLockType DatabaseLockType) {
  // An open database's catalog and lock files are held in its folder: only the first open looks.
  if (FUseCount == 0) CreateDatabaseFolder();
  // Cached statement and procedure managers are let go before the exclusive lock is asked for, as
  // in WithExclusiveFiles, so that nothing they kept stands in its way.
  if (DatabaseLockType == ltExclusive) ClearCachedManagers(true);
  try {
    // The lock file opens before the catalog because the catalog manager locks through it. Closing
    // goes the other way round, catalog first.
    FLockManager->Open();
    FCatalogManager->Open();
    const bool Locked = LockDatabase(DatabaseLockType);
    // Only an open that finds the database closed reaches the base class's Open. If that raises,
    // the lock just taken is given back, and a failure to unlock is dropped so that the first
    // error is the one passed on.
    if (!Opened()) {
      try {
        // A catalog file that could only be opened for reading makes the database read-only.
        if (!FDatabase->ReadOnly() && FCatalog->ReadOnly()) FDatabase->SetReadOnly(true);
        TKVRDatabaseManager::Open(DatabaseLockType);
      } catch (...) {
        if (Locked) {
          try {
            UnlockDatabase(DatabaseLockType);
          } catch (...) {
          }
        }
        throw;
      }
    }
    // Counted only when the database is really open. A first open that fails before this line
    // leaves the count at 0, and the handler below then closes both files; a nested open that
    // fails leaves them open, since the earlier opens still use them.
    ++FUseCount;
    // What a writer that died in the middle of a write of changes left in place goes back before any
    // table is read.
    if (FUseCount == 1 && !FDatabase->ReadOnly())
      if (TKVRRollbackJournal* Journal = RollbackJournal()) Journal->Recover(true);
    if (!FInformationSchemaCreated) CreateInformationTables();
  } catch (...) {
    if (FUseCount == 0) {
      try {
        FCatalogManager->Close();
      } catch (...) {
      }
      try {
        FLockManager->Close();
      } catch (...) {
      }
    }
    throw;
  }
}

void TKVRLocalDatabaseManager::Close(bool ForceClose) {
  // Closing can lead back here while managers and cursors are being freed. The flag makes such an
  // inner call do nothing, so the count is not lowered twice and the teardown is not started
  // again.
  if (FClosing) return;
  TGuard Closing(FClosing);
  if (!Opened()) return;
  // After two opens, Close(false) takes the count from 2 to 1 and returns at the next line; a
  // second one takes it to 0 and goes on to close. Close(true) goes on whatever the count, except
  // during a reset walk, when only the count goes down.
  if (FUseCount > 0) --FUseCount;
  if (FResetting || (!ForceClose && FUseCount > 0)) return;
  try {
    // Rolled back first, while the table managers, the journal and the database lock are all still
    // there to undo the changes with.
    if (InTransaction()) Rollback();
    CloseCompletely();
  } catch (const std::exception& E) {
    FSessionManager.LogException(E, KVRFunctionCloseDatabase);
    throw;
  }
}

void TKVRLocalDatabaseManager::CloseCompletely() {
  // Each protected step runs even when earlier ones failed, so one bad cursor or table does not
  // keep the lock held or the files open. The first failure is raised at the very end, when the
  // state is already reset.
  std::exception_ptr First;
  // Prepared managers go first: their compiled statements refer to cursors they opened. Cursors left
  // open go next, while their table managers' key definitions are still there to read.
  Protect(First, [&] { ResetManagers(); });
  Protect(First, [&] { Cursors().FreeObjects(); });
  Protect(First, [&] { FRoutineManagers->CloseAll(); });
  Protect(First, [&] { FViewManagers->CloseAll(); });
  Protect(First, [&] { FTableManagers->CloseAll(); });
  Protect(First, [&] { ClearCachedManagers(false); });
  Protect(First, [&] { ClearSessionSwitches(); });
  Protect(First, [&] { TKVRDatabaseManager::Close(true); });
  Protect(First, [&] {
    if (TKVRCatalogSchema* Schema = DefaultSchema(); Schema && Schema->SchemaTemporaryViews().Count() > 0)
      DropAllTemporaryViews();
  });
  Protect(First, [&] {
    if (TKVRCatalogSchema* Schema = DefaultSchema(); Schema && Schema->SchemaTemporaryTables().Count() > 0)
      DropAllTemporaryTables();
  });
  // An open may have taken either kind of lock, so the kind to release is read from the database's
  // lock state. It must go before the lock file is closed below.
  if (FLockManager->Opened())
    Protect(First, [&] { UnlockDatabase(FDatabase->LockState().Contains(lsExclusiveLocked) ? ltExclusive : ltShared); });
  Protect(First, [&] { FCatalogManager->Close(); });
  // Let go only now, because closing the tables above may still have needed the journal.
  FJournal.reset();
  // An isolated in-memory database belongs to this session alone: its lock file goes.
  if (FFileManager->VirtualOnly() && FDatabase->SessionIsolation())
    FLockManager->Drop();
  else
    Protect(First, [&] { FLockManager->Close(); });
  // Set outright and not counted down: a forced close may leave several opens outstanding. The
  // next Open then counts as the first, looks for the folder and recovers the journal again.
  FUseCount = 0;
  const TKVREngineManagerSettings& Settings = FSessionManager.Settings();
  // This condition is the exact opposite of the constructor's. Where the constructor could copy
  // the slot from the configuration's lock manager, the slot is kept for the next open; with an
  // in-memory configuration that is not isolated by session, it goes back to 0 and unchecked.
  if (Settings.ConfigMemory() && !Settings.ConfigMemorySessionIsolation()) {
    FLockManager->SetSessionLockSlot(0);
    FLockManager->SetSessionChecked(false);
  }
  if (First) std::rethrow_exception(First);
}

template <class F>
void TKVRLocalDatabaseManager::WithExclusiveFiles(F Work) {
  // After Work succeeds, only the lock is released here and both files stay open for the caller:
  // Rename closes them itself and Drop goes on to drop them. After a failure both are closed here,
  // and then the failure is raised.
  ClearCachedManagers(true);
  std::exception_ptr Failure;
  bool Locked = false;
  try {
    FLockManager->Open();
    FCatalogManager->Open();
    LockDatabase(ltExclusive);
    Locked = true;
    Work();
  } catch (...) {
    Failure = std::current_exception();
  }
  // The lock and both files are let go whatever happened; a failure to take them is the one reported.
  if (Locked) {
    // A failure to unlock is dropped, so that it cannot hide the error from Work or stop the
    // closing below.
    try {
      UnlockDatabase(ltExclusive);
    } catch (...) {
    }
  }
  if (Failure) {
    try {
      FCatalogManager->Close();
    } catch (...) {
    }
    try {
      FLockManager->Close();
    } catch (...) {
    }
    std::rethrow_exception(Failure);
  }
}

void TKVRLocalDatabaseManager::Drop(bool KeepContents) {
  // With KeepContents nothing is touched, and a missing folder below means there is nothing to
  // drop. Otherwise the order is: catalog objects under the exclusive lock, the catalog file, its
  // backup copy, the lock file, the journal, and the folder last, once its files are gone.
  if (KeepContents) return;
  const std::u16string Folder = GetDatabaseFolder();
  if (!FFileManager->PathExists(Folder)) return;
  std::exception_ptr EmptyingFailed;
  WithExclusiveFiles([&] {
    // Caught inside the callback on purpose: an error that left it would make WithExclusiveFiles
    // raise, and the deletions below would be skipped. It is kept in EmptyingFailed and raised
    // when they are done.
    try {
      if (TKVRCatalogSchema* Schema = DefaultSchema()) {
        TKVRPrivilegedConfigObjects& Tables = Schema->SchemaTables();
        // Walked from the end so that deleting an entry does not shift those still to come: three
        // tables are taken as 2, 1, 0.
        for (int32_t I = Tables.Count() - 1; I >= 0; --I) {
          auto* Table = static_cast<TKVRBaseTable*>(Tables.Objects(I));
          // The manager drops the table while the table object is still whole. Then the list entry
          // and the manager go, and the object itself is deleted last because the manager refers
          // to it.
          static_cast<TKVRTableManager*>(FTableManagers->Get(Table, true))->Drop(false);
          Tables.Delete(I);
          FTableManagers->Remove(Table);
          delete Table;
        }
        // Views have managers of their own, while procedures and functions share the routine
        // managers. Tables are handled apart, above, because their managers must also drop them.
        const std::pair<TKVRConfigObjects*, TKVRSchemaObjectManagers*> Lists[] = {
            {&Schema->SchemaViews(), FViewManagers.get()},
            {&Schema->SchemaProcedures(), FRoutineManagers.get()},
            {&Schema->SchemaFunctions(), FRoutineManagers.get()}};
        for (const auto& [List, Managers] : Lists)
          for (int32_t I = List->Count() - 1; I >= 0; --I) {
            // Takes ownership before the entry leaves the list, so the object is freed at the end
            // of each turn, after its manager has been removed, and also when a step in between
            // raises.
            std::unique_ptr<TKVRConfigObject> Freed(List->Objects(I));
            List->Delete(I);
            // A manager must not outlive its object.
            if (auto* Object = dynamic_cast<TKVRPrivilegedConfigObject*>(Freed.get())) Managers->Remove(Object);
          }
      }
    } catch (...) {
      EmptyingFailed = std::current_exception();
    }
  });
  // The files go even when emptying the catalog failed; failures to delete them are ignored.
  FCatalogManager->Drop();
  // Nothing of a dropped database is kept, its catalog's backup copy neither.
  try {
    FCatalogManager->DropBackupCopy();
  } catch (...) {
  }
  FLockManager->Drop();
  DropJournal();
  FFileManager->DeletePath(Folder);
  if (EmptyingFailed) std::rethrow_exception(EmptyingFailed);
}

void TKVRLocalDatabaseManager::Rename(std::u16string_view NewName) {
  // Without a folder nothing happens, and the name stays as it was. The folder itself is not moved
  // here: it comes from the database's path, not from its name.
  if (!FFileManager->PathExists(GetDatabaseFolder())) return;
  WithExclusiveFiles([&] { FDatabase->SetName(NewName); });
  std::exception_ptr First;
  Protect(First, [&] { FCatalogManager->Close(); });
  Protect(First, [&] { FLockManager->Close(); });
  if (First) std::rethrow_exception(First);
}

// ---- Catalog figures ----

Currency TKVRLocalDatabaseManager::CatalogVersion() {
  // A closed database has its two files opened just long enough to read the figure, without taking
  // the database lock or raising the use count. Both closes are tried even if the catalog could
  // not be opened. A missing folder or any failure gives a default Currency, not an error.
  Currency Result;
  try {
    if (Opened()) {
      FCatalogManager->BeginRead();
      Result = FCatalog->Version();
      FCatalogManager->EndRead();
      return Result;
    }
    if (!FFileManager->PathExists(GetDatabaseFolder())) return Currency();
    FLockManager->Open();
    std::exception_ptr First;
    Protect(First, [&] {
      FCatalogManager->Open();
      Result = FCatalog->Version();
    });
    Protect(First, [&] { FCatalogManager->Close(); });
    Protect(First, [&] { FLockManager->Close(); });
    if (First) return Currency();
    return Result;
  } catch (...) {
    return Currency();
  }
}

int32_t TKVRLocalDatabaseManager::CatalogCharacterSet() {
  // Takes the same two ways as CatalogVersion, for an open and for a closed database, with 0 as
  // the answer for a missing folder or a failure.
  int32_t Result = 0;
  try {
    if (Opened()) {
      FCatalogManager->BeginRead();
      Result = FCatalogManager->CharacterSet();
      FCatalogManager->EndRead();
      return Result;
    }
    if (!FFileManager->PathExists(GetDatabaseFolder())) return 0;
    FLockManager->Open();
    std::exception_ptr First;
    Protect(First, [&] {
      FCatalogManager->Open();
      Result = FCatalogManager->CharacterSet();
    });
    Protect(First, [&] { FCatalogManager->Close(); });
    Protect(First, [&] { FLockManager->Close(); });
    return First ? 0 : Result;
  } catch (...) {
    return 0;
  }
}

// ---- Trace ----

std::u16string TKVRLocalDatabaseManager::GetTraceData() {
  std::u16string Result = u"Database Objects";
  auto Add = [&Result](std::u16string_view Prefix, const std::u16string& Text) {
    Result += u"\r\n\r\n";
    Result += Prefix;
    Result += Text;
  };
  auto Walk = [&](TKVRHandleObjects& Table, std::u16string_view Prefix) {
    int32_t Handle = 0;
    TKVRHandleObject* Object = nullptr;
    while (Table.NextObject(Handle, Object)) {
      // Cursors are tested first because they can be traced objects too, as ResetViewCursors
      // shows, and here they are to be listed by name. An object that is neither kind still gets
      // its line, with the prefix alone.
      if (auto* Cursor = dynamic_cast<TKVRCursor*>(Object))
        Add(Prefix, Cursor->Name());
      else if (auto* Traced = dynamic_cast<TKVRDatabaseTraced*>(Object))
        Add(Prefix, Traced->TraceText());
      else
        Add(Prefix, {});
    }
  };
  Walk(ScriptManagers(), u"Script: ");
  Walk(ProcedureManagers(), u"Procedure: ");
  Walk(StatementManagers(), u"Statement: ");
  Walk(Cursors(), u"Cursor: ");
  Result += u"\r\n\r\nTemporary Views/Tables";
  if (TKVRCatalogSchema* Schema = DefaultSchema()) {
    TKVRConfigObjects& Views = Schema->SchemaTemporaryViews();
    for (int32_t I = 0; I < Views.Count(); ++I)
      if (auto* View = dynamic_cast<TKVRView*>(Views.Objects(I))) Add(u"View: ", View->Definition().Expression());
    TKVRConfigObjects& Tables = Schema->SchemaTemporaryTables();
    for (int32_t I = 0; I < Tables.Count(); ++I) Add(u"Table: ", Tables.Objects(I)->Name());
  }
  return Result;
}

TKVRCatalogSchema* TKVRLocalDatabaseManager::DefaultSchema() const {
  return FCatalog->Default();
}

// ---- Prepared managers ----

void TKVRLocalDatabaseManager::ClearCachedManagers(bool FreeManagers) {
  ClearCachedStatementManagers(FreeManagers);
  ClearCachedProcedureManagers(FreeManagers);
}

namespace {
// Deletes, once a reset walk has ended (declared before its guard), the managers freed during it.
struct TDeleteFreed {
  std::vector<std::unique_ptr<TKVRHandleObject>>& Freed;
  ~TDeleteFreed() {
    // The guard has already ended, so FResetting is false and a manager freed by one of these
    // destructors is deleted at once, not parked. Swapping the list out first keeps the batch
    // being destroyed out of their reach.
    std::vector<std::unique_ptr<TKVRHandleObject>> Batch;
    Batch.swap(Freed);
  }
};
}  // namespace

void TKVRLocalDatabaseManager::ResetManagers() {
  // Resetting one manager may free others in the table being walked. While FResetting is set, the
  // Free methods below park them, so the walk does not go on from a deleted object, and Close
  // lowers the count without tearing anything down. A call from inside a walk returns at once.
  if (FResetting) return;
  TDeleteFreed DeleteFreed{FFreedWhileResetting};
  TGuard Resetting(FResetting);
  for (TKVRHandleObjects* Table : {&ScriptManagers(), &ProcedureManagers(), &StatementManagers()}) {
    int32_t Handle = 0;
    TKVRHandleObject* Object = nullptr;
    while (Table->NextObject(Handle, Object))
      if (auto* Traced = dynamic_cast<TKVRDatabaseTraced*>(Object)) Traced->ResetForCatalog();
  }
}

void TKVRLocalDatabaseManager::ResetViewCursors() {
  // Shares the flag and the parking list with ResetManagers, so the two walks cannot run inside
  // each other. Cursors that do not read through views are left untouched.
  if (FResetting) return;
  TDeleteFreed DeleteFreed{FFreedWhileResetting};
  TGuard Resetting(FResetting);
  int32_t Handle = 0;
  TKVRHandleObject* Object = nullptr;
  while (Cursors().NextObject(Handle, Object))
    if (auto* Traced = dynamic_cast<TKVRDatabaseTraced*>(Object); Traced && Traced->ReadsThroughViews())
      Traced->ResetForCatalog();
}

template <class T>
static void FreeRegistered(TKVRHandleObjects& Table, T*& Manager,
                           std::vector<std::unique_ptr<TKVRHandleObject>>* Later = nullptr) {
  // A null pointer is accepted and ignored. The caller's pointer is cleared before the object
  // leaves the table and is deleted, so a destructor that comes back to the same variable finds
  // nothing to free twice. With Later given, ownership passes to that list instead.
  if (!Manager) return;
  T* Freed = Manager;
  Manager = nullptr;
  Table.RemoveObject(Freed, true);
  if (Later != nullptr)
    Later->emplace_back(Freed);
  else
    delete Freed;
}

void TKVRLocalDatabaseManager::FreeStatementManager(TKVRStatementManager*& StatementManager) {
  // A cached manager goes back to the cache, idle; it stays registered until the cache lets it go.
  if (StatementManager != nullptr && StatementManager->Cached() && FCachedStatementManagers) {
    FCachedStatementManagers->Put(StatementManager);
    StatementManager = nullptr;
    return;
  }
  // Reached by managers that are not cached, or when there is no cache: deleted now, or parked if
  // a reset walk is running. On either way out the caller's pointer ends up null.
  FreeRegistered(StatementManagers(), StatementManager, FResetting ? &FFreedWhileResetting : nullptr);
}

void TKVRLocalDatabaseManager::FreeProcedureManager(TKVRProcedureManager*& ProcedureManager) {
  if (ProcedureManager != nullptr && ProcedureManager->Cached() && FCachedProcedureManagers) {
    FCachedProcedureManagers->Put(ProcedureManager);
    ProcedureManager = nullptr;
    return;
  }
  FreeRegistered(ProcedureManagers(), ProcedureManager, FResetting ? &FFreedWhileResetting : nullptr);
}

void TKVRLocalDatabaseManager::FreeScriptManager(TKVRScriptManager*& ScriptManager) {
  // Script managers have no cache to go back to, so freeing one ends its registration.
  FreeRegistered(ScriptManagers(), ScriptManager, FResetting ? &FFreedWhileResetting : nullptr);
}

// ---- Catalog events ----

void TKVRLocalDatabaseManager::CatalogSaving(TKVRConfigObject* Object) {
  (void)Object;
  // The object being saved makes no difference: the catalog takes the engine manager's version
  // whenever the save hook runs, and CatalogVersion reports it later.
  FCatalog->SetVersion(FSessionManager.EngineManager().CatalogVersion());
}

// ---- Catalog changes ----

void TKVRLocalDatabaseManager::CatalogChanged() {
  // A changed catalog may hold new table and trigger objects, on which the session's switches have
  // to be set again. The information tables describe the catalog, so they are then marked as not
  // loaded and filled afresh at their next use.
  ApplySessionSwitches();
  auto* Schema = dynamic_cast<TKVRCatalogSchema*>(FCatalog->InformationSchema());
  if (!Schema) return;
  TKVRPrivilegedConfigObjects& Tables = Schema->SchemaTables();
  for (int32_t I = 0; I < Tables.Count(); ++I)
    if (auto* Table = dynamic_cast<TKVRBaseTable*>(Tables.Objects(I))) Table->SetTableLoaded(false);
}

// ---- What the table managers ask ----

TKVRFileManager& TKVRLocalDatabaseManager::SchemaFileManager(std::u16string_view SchemaName) {
  TKVRFileManager* Found = GetFileManagerForSchema(SchemaName);
  return Found ? *Found : *FFileManager;
}

std::u16string TKVRLocalDatabaseManager::RowExtension() { return FSessionManager.Settings().RowExtension(); }
std::u16string TKVRLocalDatabaseManager::IndexExtension() { return FSessionManager.Settings().IndexExtension(); }
std::u16string TKVRLocalDatabaseManager::BlobExtension() { return FSessionManager.Settings().BlobExtension(); }
std::u16string TKVRLocalDatabaseManager::PublishExtension() { return FSessionManager.Settings().PublishExtension(); }
std::u16string TKVRLocalDatabaseManager::CopyExtension() { return FSessionManager.Settings().CopyExtension(); }
std::u16string TKVRLocalDatabaseManager::TempTablesPath() { return FSessionManager.PrivateTempTablesPath(); }
std::u16string TKVRLocalDatabaseManager::DatabaseTypeName() { return FDatabase->TypeName(); }
bool TKVRLocalDatabaseManager::KeepTablesOpen() { return FSessionManager.KeepTablesOpen(); }
bool TKVRLocalDatabaseManager::FlushWrites() { return FSessionManager.FlushWrites(); }
bool TKVRLocalDatabaseManager::DetectRowChanges() { return FSessionManager.DetectRowChanges(); }
int32_t TKVRLocalDatabaseManager::RowLockRetries() { return FSessionManager.RowLockRetries(); }
int32_t TKVRLocalDatabaseManager::RowLockWait() { return FSessionManager.RowLockWait(); }

namespace {
TKVRDigestValue DigestBytes(const TKVRDigest& Digest) {
  // Asked at every table file's open: copied straight, no byte list made.
  TKVRDigestValue Result;
  Digest.Write(Result.data());
  return Result;
}
}  // namespace

TKVRDigestValue TKVRLocalDatabaseManager::SignatureDigest() {
  return DigestBytes(FSessionManager.Settings().SignatureDigest());
}

TKVRDigestValue TKVRLocalDatabaseManager::EncryptionPasswordDigest() {
  return DigestBytes(FSessionManager.Settings().EncryptionPasswordDigest());
}

bool TKVRLocalDatabaseManager::ValidateSignature(const TKVRDigestValue& Digest) {
  // Asked at every table file's open: the 16 bytes are taken as they are, without a stream.
  TKVRDigest Value;
  Value.Read(Digest.data());
  return FSessionManager.Settings().ValidateSignature(Value);
}

void TKVRLocalDatabaseManager::SetTimeStamp(int64_t Value) { FSessionManager.EngineManager().SetTimeStamp(Value); }
int64_t TKVRLocalDatabaseManager::GetNextTimeStamp() { return FSessionManager.EngineManager().GetNextTimeStamp(); }
std::u16string TKVRLocalDatabaseManager::ProcessName() { return FSessionManager.ProcessName(); }
int32_t TKVRLocalDatabaseManager::SessionHandle() { return FSessionManager.Handle(); }
std::u16string TKVRLocalDatabaseManager::SessionName() { return FSessionManager.Name(); }
bool TKVRLocalDatabaseManager::SessionIsolation() { return FDatabase->SessionIsolation(); }
std::u16string TKVRLocalDatabaseManager::EffectiveUserName() { return FSessionManager.GetEffectiveUserName(); }

bool TKVRLocalDatabaseManager::EffectiveUserNameIs(std::u16string_view Name) {
  return FSessionManager.EffectiveUserNameIs(Name);
}

void TKVRLocalDatabaseManager::LogEvent(int32_t Category, int32_t FunctionCode, int32_t ErrorCode,
                                        std::u16string_view Description) {
  FSessionManager.LogEvent(Category, FunctionCode, ErrorCode, Description);
}

bool TKVRLocalDatabaseManager::CheckProgressInterval(int32_t PercentDone) {
  return FSessionManager.CheckProgressInterval(PercentDone);
}

void TKVRLocalDatabaseManager::Compress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int32_t Level) {
  TKVRCompressionManager& Compression = FSessionManager.CompressionManager();
  // The compression manager belongs to the session and is shared, so the level is set at each call
  // and not taken from whoever used it before.
  Compression.SetCompressionLevel(Level);
  Compression.Compress(InStream, OutStream);
}

void TKVRLocalDatabaseManager::Decompress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int64_t MaxSize) {
  FSessionManager.CompressionManager().Decompress(InStream, OutStream, MaxSize);
}

TKVRTableLoadKind TKVRLocalDatabaseManager::TableLoadKind(TKVRBaseTable& Table) {
  TKVRConfigObject* Schema = Table.Schema();
  if (Schema && Schema == FCatalog->InformationSchema()) return tlInformation;
  const TKVRConfig* Config = FSessionManager.Config();
  // Only the default schema of the configuration's own database counts as configuration, whereas
  // the information schema is recognised in any database. LoadTable and RereadTableSource choose
  // their source by this answer.
  if (Config && FDatabase == Config->ConfigDatabase() && Schema == FCatalog->DefaultSchema()) return tlConfiguration;
  return tlNone;
}

void TKVRLocalDatabaseManager::RereadTableSource(TKVRTableManager& Manager) {
  // The BeginRead and EndRead pairs enclose nothing, since they are called for what beginning a
  // read does to the source. Information tables come from this catalog, the log table from the log
  // manager and the others from the configuration. A source the session does not have is passed
  // over.
  if (TableLoadKind(Manager.Table()) == tlInformation) {
    FCatalogManager->BeginRead();
    FCatalogManager->EndRead();
  } else if (Manager.Table().TableLoadClass() && SameSchemaName(Manager.Table().Name(), u"LogEvents")) {
    if (TKVRLogManager* Log = FSessionManager.LogManager()) {
      Log->BeginRead();
      Log->EndRead();
    }
  } else if (TKVRConfigObjectManager* Config = FSessionManager.ConfigManager()) {
    Config->BeginRead();
    Config->EndRead();
  }
}

void TKVRLocalDatabaseManager::LoadTable(TKVRTableManager& Manager) {
  TKVRBaseTable& Table = Manager.Table();
  bool Filled = true;
  // An information table's manager stays open, filled or not, so that its rows are kept for the next
  // read (the batch update puts the earlier setting back when it ends).
  const bool Information = TableLoadKind(Table) == tlInformation && Table.TableLoadClass();
  // Runs on both ways out, after the batch update has ended or been aborted; set any earlier, the
  // value would be overwritten when the batch puts the old setting back.
  TFinally KeepOpen([&] {
    if (Information) Manager.SetKeepOpen(true);
  });
  Manager.BeginBatchUpdate();
  try {
    // The rows go: indexes the last fill left unbuilt need not be built first.
    Manager.ForgetUnbuiltIndexes();
    // Emptying and filling lie in one batch, so a fill that fails part of the way is aborted as a
    // whole and the table is marked as not loaded for another try.
    Manager.Empty(true);
    // Only the session's own fill can answer that it could not be done now. A table of neither
    // kind is left to OnLoadTable; when that is not set, the table stays empty and still counts as
    // filled.
    if (TableLoadKind(Table) == tlConfiguration)
      Filled = FSessionManager.PopulateInformationTable(Manager);
    else if (Information)
      LoadInformationTable(Manager);
    else if (OnLoadTable)
      OnLoadTable(Manager);
    Manager.EndBatchUpdate();
  } catch (...) {
    // A failure to abort is dropped, so that the error which stopped the fill is the one passed
    // on.
    try {
      Manager.AbortBatchUpdate();
    } catch (...) {
    }
    Table.SetTableLoaded(false);
    throw;
  }
  // A table the session could not fill now (while another one is being filled) is filled at its
  // next use.
  Table.SetTableLoaded(Filled);
  // Records for whom the rows were made. When the table was not filled, the earlier name is left
  // as it was.
  if (Filled) Table.SetTableLoadUserName(FSessionManager.GetEffectiveUserName());
}

std::unique_ptr<TKVRTableManager> TKVRLocalDatabaseManager::CreateQueryResultTableManager(TKVRBaseTable& Table) {
  return FSessionManager.CreateQueryResultTableManager(*this, Table);
}

bool TKVRLocalDatabaseManager::KeepReadLock(TKVRVirtualTableManager& Manager) {
  // Without a current hold the answer is false, the same as when the hold declines to keep the
  // lock.
  TKVRReadLockHold* Hold = TKVRReadLockHold::Current();
  return Hold != nullptr && Hold->Keep(Manager);
}

bool TKVRLocalDatabaseManager::ForgetReadLock(TKVRVirtualTableManager& Manager) {
  TKVRReadLockHold* Hold = TKVRReadLockHold::Current();
  return Hold != nullptr && Hold->Forget(Manager);
}

// ---- What the schema-object managers ask ----

std::unique_ptr<TKVRManagerContext> TKVRLocalDatabaseManager::CreateContext() {
  auto Context = std::make_unique<TKVREvaluatorContext>();
  // The context belongs to the caller but points back to this manager, so it must not be used
  // after the manager is gone.
  Context->SetDatabaseManager(this);
  return Context;
}

void TKVRLocalDatabaseManager::CheckPrivilege(TKVRPrivilegedConfigObject& Object, int32_t Privilege,
                                              std::u16string_view OperationName) {
  FSessionManager.CheckPrivilege(&Object, Privilege, OperationName);
}

int32_t TKVRLocalDatabaseManager::CharacterSet() { return FSessionManager.CharacterSet(); }

TKVRRowLockProtocol TKVRLocalDatabaseManager::RowLockProtocol() { return FSessionManager.RowLockProtocol(); }

TKVRUser* TKVRLocalDatabaseManager::SystemUser() { return FSessionManager.Config()->SystemUser(); }

TKVRUser* TKVRLocalDatabaseManager::EffectiveUser() { return FSessionManager.CurrentUser(); }

void TKVRLocalDatabaseManager::PushCurrentUser(TKVRUser* User) {
  // The push must come first: it saves the user to return to, and done after the change it would
  // save the new one. Each call needs a matching PopCurrentUser.
  FSessionManager.PushCurrentUser();
  FSessionManager.SetCurrentUser(User);
}

void TKVRLocalDatabaseManager::PopCurrentUser() { FSessionManager.PopCurrentUser(); }

void TKVRLocalDatabaseManager::StartProgress() { FSessionManager.StartProgress(); }

void TKVRLocalDatabaseManager::EndProgress() { FSessionManager.EndProgress(); }

void TKVRLocalDatabaseManager::LogException(const std::exception& E, int32_t FunctionCode) noexcept {
  FSessionManager.LogException(E, FunctionCode);
}

void TKVRLocalDatabaseManager::SetProgress(int32_t PercentDone, bool& Continue) {
  Continue = FSessionManager.SetProgress(PercentDone);
}

void TKVRLocalDatabaseManager::StatusMessage(std::u16string_view Text) { FSessionManager.StatusMessage(Text, false); }

void TKVRLocalDatabaseManager::UserStatusMessage(std::u16string_view Text) { FSessionManager.StatusMessage(Text, true); }

void TKVRLocalDatabaseManager::LogMessage(std::u16string_view Text) { FSessionManager.LogMessage(Text); }

// The session's switched-off features follow the database's open state: re-applied to the catalog
// read at each open, given back before it is freed.
void TKVRLocalDatabaseManager::ApplySessionSwitches() {
  // Without a default schema the list is left whole, so that its switches can be applied once a
  // catalog has been read.
  if (FSwitchedOff.empty() || DefaultSchema() == nullptr) return;
  TKVRPrivilegedConfigObjects& Tables = StoredTables();
  // Collects the switches that still have a target. Of three entries, one of them for a table
  // since dropped, two are kept and the third is forgotten for good.
  std::vector<TKVRSwitchedOff> Kept;
  for (const TKVRSwitchedOff& Item : FSwitchedOff) {
    // Found by ID each time, because no pointer would outlast a fresh read of the catalog. The
    // qualified name calls the base class's FindByID directly, whatever the privileged list
    // declares under that name.
    auto* Table = dynamic_cast<TKVRBaseTable*>(Tables.TKVRConfigObjects::FindByID(Item.TableID, false));
    if (Table == nullptr) continue;
    if (Item.Feature == sfTrigger) {
      auto* Trigger = static_cast<TKVRTrigger*>(Table->Triggers().FindByID(Item.TriggerID, false));
      if (Trigger == nullptr) continue;
      Trigger->SetEnabled(false);
    } else if (Item.Feature == sfDefaults) {
      Table->SetDefaultsEnabled(false);
    } else {
      Table->SetGeneratedEnabled(false);
    }
    Kept.push_back(Item);
  }
  FSwitchedOff = std::move(Kept);
}

void TKVRLocalDatabaseManager::ClearSessionSwitches() {
  // Emptied before anything is switched on, so that a catalog change arriving meanwhile finds no
  // entry to switch off again. A moved-from vector has no promised content, hence the explicit
  // clear. The list is forgotten even when there is no default schema to work on.
  std::vector<TKVRSwitchedOff> Items = std::move(FSwitchedOff);
  FSwitchedOff.clear();
  if (DefaultSchema() == nullptr) return;
  TKVRPrivilegedConfigObjects& Tables = StoredTables();
  for (const TKVRSwitchedOff& Item : Items) {
    auto* Table = dynamic_cast<TKVRBaseTable*>(Tables.TKVRConfigObjects::FindByID(Item.TableID, false));
    if (Table == nullptr) continue;
    // Each feature is simply turned on, not put back to a remembered state, so an entry must stand
    // for something that was on before the session switched it off.
    if (Item.Feature == sfTrigger) {
      if (auto* Trigger = static_cast<TKVRTrigger*>(Table->Triggers().FindByID(Item.TriggerID, false)))
        Trigger->SetEnabled(true);
    } else if (Item.Feature == sfDefaults) {
      Table->SetDefaultsEnabled(true);
    } else {
      Table->SetGeneratedEnabled(true);
    }
  }
}

}  // namespace kvr
