// How a local session answers its configuration's events: objects that leave it, catalogs the
// configuration reads or updates, modules loaded and their calls back into the engine, saving; and
// the collation in which the session's information tables present their text.
#include <exception>

#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrinfotable.h"
#include "engine/catalog/kvrmodule.h"
#include "engine/catalog/kvrroutine.h"
#include "engine/catalog/kvrstore.h"
#include "engine/catalog/kvrview.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/session/kvrsession.h"

namespace kvr {

namespace {
// Engine function code under which module load failures are logged.
constexpr int32_t KVRFunctionModuleLoad = 1;

// Takes Object's manager out of Managers and frees it, when the table holds it.
void FreeManagerOf(TKVRPrivilegedConfigObject& Object, TKVRHandleObjects& Managers) {
  // A handle of 0 means that no manager was made for the object, so there is nothing to look up.
  const int32_t Handle = Object.ManagerHandle();
  if (Handle == 0) return;
  // The object forgets its handle before the lookup. Even when the table has no entry for that
  // handle, the object no longer names a manager that is gone.
  Object.SetManagerHandle(0);
  TKVRHandleObject* Manager = Managers.FindObject(Handle);
  if (!Manager) return;
  // The manager leaves the table before it is deleted, so the table does not keep a pointer to
  // freed memory.
  Managers.RemoveObject(Manager, true);
  delete Manager;
}

// A database this session has not opened whose folder is not there has no catalog file, so nothing
// in it refers to anything; opening it only to look would create the folder and an empty catalog.
// Its catalog object is left unread, and the end of the read or update finds the same answer.
bool CatalogNotOnDisk(TKVRLocalDatabaseManager& Manager) {
  // An opened database answers false at once without a look at the disk. The test depends on the
  // state at the time of the call, so the begin and end hooks each ask it again.
  return !Manager.Opened() && !Manager.FileManager().PathExists(Manager.GetDatabaseFolder());
}
}  // namespace

// Must run after FConfig is made. Each handler captures this session by pointer, so the
// configuration may raise these events only while the session is alive.
void TKVRLocalSessionManager::BindConfigHooks() {
  TKVRConfig& Config = *FConfig;
  Config.OnObjectRemoved = [this](TKVRConfigObject* Object) { ConfigObjectRemoved(Object); };
  Config.OnBeginReadCatalog = [this](TKVRDatabaseContainer* Database) { BeginReadCatalog(Database); };
  Config.OnEndReadCatalog = [this](TKVRDatabaseContainer* Database) { EndReadCatalog(Database); };
  Config.OnBeginUpdateCatalog = [this](TKVRDatabaseContainer* Database) { BeginUpdateCatalog(Database); };
  Config.OnCancelUpdateCatalog = [this](TKVRDatabaseContainer* Database) { CancelUpdateCatalog(Database); };
  Config.OnEndUpdateCatalog = [this](TKVRDatabaseContainer* Database) { EndUpdateCatalog(Database); };
  Config.OnModuleLoad = [this](TKVRModule* Module) { ModuleLoad(Module); };
  Config.OnModuleLoadError = [this](TKVRModule* Module, const std::exception& E) { ModuleLoadError(Module, E); };
  Config.OnModuleCallback = [this](TKVRModule* Module, int32_t ID, std::intptr_t Data, int32_t& DataSize) {
    ModuleCallback(Module, ID, Data, DataSize);
  };
  Config.OnModuleUnload = [this](TKVRModule* Module) { ModuleUnload(Module); };
  Config.OnGetInformationCollationName = [this](int32_t ID) { return GetInformationCollationName(ID); };
}

// ---- Objects leaving the configuration ----

void TKVRLocalSessionManager::FreeDatabaseManager(TKVRDatabaseContainer* Database) {
  FreeManagerOf(*Database, DatabaseManagers());
}

// The kind of the object decides which table of managers it is taken from. Users, roles and other
// kinds that fail all three casts hold no manager here, and the call does nothing for them.
void TKVRLocalSessionManager::ConfigObjectRemoved(TKVRConfigObject* Object) {
  if (auto* Database = dynamic_cast<TKVRDatabaseContainer*>(Object)) {
    FreeDatabaseManager(Database);
  } else if (auto* Store = dynamic_cast<TKVRStore*>(Object)) {
    FreeManagerOf(*Store, StoreManagers());
  } else if (auto* SchemaObject = dynamic_cast<TKVRPrivilegedSchemaObject*>(Object)) {
    // A table, view or routine another session dropped: its run-time manager goes with it.
    TKVRDatabaseContainer* Database = SchemaObject->Catalog() ? SchemaObject->Catalog()->Database() : nullptr;
    // Leaving here for an object without a manager also avoids GetDatabaseManager, which would
    // otherwise make a database manager just to find nothing in it.
    if (!Database || SchemaObject->ManagerHandle() == 0) return;
    TKVRLocalDatabaseManager& Manager = *GetDatabaseManager(Database);
    // Tables, views and routines have separate manager tables within the database manager, so the
    // class of the object picks the one to remove it from.
    if (dynamic_cast<TKVRBaseTable*>(SchemaObject))
      Manager.TableManagers().Remove(SchemaObject);
    else if (dynamic_cast<TKVRView*>(SchemaObject))
      Manager.ViewManagers().Remove(SchemaObject);
    else if (dynamic_cast<TKVRRoutine*>(SchemaObject))
      Manager.RoutineManagers().Remove(SchemaObject);
  }
}

// ---- Catalogs the configuration reads and updates ----

void TKVRLocalSessionManager::BeginReadCatalog(TKVRDatabaseContainer* Database) {
  // On success the database stays open under a shared lock with the catalog read begun;
  // EndReadCatalog undoes both. A failed begin leaves nothing for the caller to end.
  TKVRLocalDatabaseManager& Manager = *GetDatabaseManager(Database);
  if (CatalogNotOnDisk(Manager)) return;
  Manager.Open(ltShared);
  try {
    Manager.CatalogManager().BeginRead();
  } catch (...) {
    // A failure to close is dropped here, so that the caller gets the exception of BeginRead,
    // which is the cause.
    try {
      Manager.Close(false);
    } catch (...) {
    }
    throw;
  }
}

// Counterpart of BeginReadCatalog: ends the read first and then closes the database, the reverse
// of the order in which they were begun.
void TKVRLocalSessionManager::EndReadCatalog(TKVRDatabaseContainer* Database) {
  TKVRLocalDatabaseManager& Manager = *GetDatabaseManager(Database);
  if (CatalogNotOnDisk(Manager)) return;
  std::exception_ptr First;
  // The first exception is kept in First and thrown only after Close has been tried, so a failing
  // EndRead does not leave the database open.
  Protect(First, [&] { Manager.CatalogManager().EndRead(); });
  Protect(First, [&] { Manager.Close(false); });
  if (First) std::rethrow_exception(First);
}

// Works like BeginReadCatalog, but starts a catalog update. A successful call must be followed by
// either EndUpdateCatalog or CancelUpdateCatalog, since both close the database opened here.
void TKVRLocalSessionManager::BeginUpdateCatalog(TKVRDatabaseContainer* Database) {
  TKVRLocalDatabaseManager& Manager = *GetDatabaseManager(Database);
  if (CatalogNotOnDisk(Manager)) return;
  Manager.Open(ltShared);
  try {
    Manager.CatalogManager().BeginUpdate();
  } catch (...) {
    // As in BeginReadCatalog, the failure to begin outranks a failure to close.
    try {
      Manager.Close(false);
    } catch (...) {
    }
    throw;
  }
}

// Gives the update up and closes the database. The close is tried even when the cancel fails, and
// the first failure is the one thrown.
void TKVRLocalSessionManager::CancelUpdateCatalog(TKVRDatabaseContainer* Database) {
  TKVRLocalDatabaseManager& Manager = *GetDatabaseManager(Database);
  if (CatalogNotOnDisk(Manager)) return;
  std::exception_ptr First;
  Protect(First, [&] { Manager.CatalogManager().CancelUpdate(); });
  Protect(First, [&] { Manager.Close(false); });
  if (First) std::rethrow_exception(First);
}

// Completes the update before the close, because the catalog manager works on the open database. A
// failing EndUpdate still reaches the close and is then passed on to the caller.
void TKVRLocalSessionManager::EndUpdateCatalog(TKVRDatabaseContainer* Database) {
  TKVRLocalDatabaseManager& Manager = *GetDatabaseManager(Database);
  if (CatalogNotOnDisk(Manager)) return;
  std::exception_ptr First;
  Protect(First, [&] { Manager.CatalogManager().EndUpdate(); });
  Protect(First, [&] { Manager.Close(false); });
  if (First) std::rethrow_exception(First);
}

// ---- Modules ----

void TKVRLocalSessionManager::ModuleLoad(TKVRModule* Module) {
  // A module already locked exclusively needs no shared lock on top. ModuleUnload makes the same
  // test, so the two must change together or locks and unlocks stop matching.
  if (Module->LockState().Contains(lsExclusiveLocked)) return;
  FLockManager->LockObject(Module, ltShared, -1);
}

void TKVRLocalSessionManager::ModuleUnload(TKVRModule* Module) {
  // Under an exclusive lock ModuleLoad took no shared lock, so there is none to give back.
  if (Module->LockState().Contains(lsExclusiveLocked)) return;
  FLockManager->UnlockObject(Module, ltShared);
}

// The load failed after ModuleLoad may have locked the module, so its shared lock is released
// before the failure is logged.
void TKVRLocalSessionManager::ModuleLoadError(TKVRModule* Module, const std::exception& E) {
  try {
    ModuleUnload(Module);
  } catch (...) {
    // The load failure is the one to log.
  }
  LogException(E, KVRFunctionModuleLoad);
}

void TKVRLocalSessionManager::ModuleCallback(TKVRModule* Module, int32_t RequestCode, std::intptr_t Data,
                                             int32_t& DataSize) {
  (void)Module;
  // The answers are built anew for each callback from the current settings, so a path changed
  // between two callbacks is seen by the later one.
  TKVRModuleCallbackAnswers Answers;
  Answers.ConfigPath = FSettings->ConfigPath();
  Answers.TempTablesPath = FSettings->TempTablesPath();
  // These three calls lead back into this session, so they are usable only while it lives.
  Answers.Progress = [this](int32_t PercentDone) { return SetProgress(PercentDone); };
  Answers.Status = [this](std::u16string_view Text) { StatusMessage(Text, false); };
  Answers.Log = [this](std::u16string_view Text) { LogMessage(Text); };
  AnswerModuleCallback(Answers, FConfig->CharacterSet(), RequestCode, Data, DataSize);
}

// Stamps the configuration with the catalog version of the running engine.
void TKVRLocalSessionManager::ConfigurationSaving() { FConfig->SetVersion(EngineManager().CatalogVersion()); }

// ---- Information tables to refill ----

void TKVRLocalSessionManager::ClearConfigurationTablesLoaded(bool LogEventsOnly) {
  if (!LoggedIn() || !FConfig) return;
  // Any missing link from the configuration database to its schema ends in a null Schema and the
  // return below, so the call is harmless before the tables exist.
  TKVRDatabaseContainer* Database = FConfig->ConfigDatabase();
  auto* Catalog = Database ? dynamic_cast<TKVRCatalog*>(Database->Catalog()) : nullptr;
  auto* Schema = Catalog ? dynamic_cast<TKVRCatalogSchema*>(Catalog->DefaultSchema()) : nullptr;
  if (!Schema) return;
  TKVRPrivilegedConfigObjects& Tables = Schema->SchemaTables();
  for (int32_t I = 0; I < Tables.Count(); ++I) {
    auto* Table = dynamic_cast<TKVRBaseTable*>(Tables.Objects(I));
    if (!Table) continue;
    // With LogEventsOnly a table is picked by the name of its load class, not by its own name. The
    // other tables keep their loaded rows.
    if (LogEventsOnly && !(Table->TableLoadClass() && Table->TableLoadClass()->Name == u"LogEvents")) continue;
    // No rows are read here. The cleared flag marks the table as not loaded, and
    // PopulateInformationRows sets it again once it has filled the rows.
    Table->SetTableLoaded(false);
  }
}

void TKVRLocalSessionManager::ConfigurationChanged() { ClearConfigurationTablesLoaded(false); }

void TKVRLocalSessionManager::LogEventsChanged() { ClearConfigurationTablesLoaded(true); }

void TKVRLocalSessionManager::DatabaseCatalogsChanged() {
  // The walk starts at handle 0, and NextObject moves Handle on to the next entry until none is
  // left.
  int32_t Handle = 0;
  TKVRHandleObject* Object = nullptr;
  while (DatabaseManagers().NextObject(Handle, Object))
    if (auto* Manager = dynamic_cast<TKVRLocalDatabaseManager*>(Object); Manager && Manager->Opened())
      Manager->CatalogChanged();
}

// ---- Information collation ----

std::u16string TKVRLocalSessionManager::GetInformationCollationName(int32_t ID) {
  // Without a chosen information collation the text keeps the collation of its own ID.
  if (FInformationCollation.empty()) return GetCollationName(ID);
  // The chosen collation gives the base, and the options of ID are copied onto it. A column thus
  // keeps its own options while the language comes from the choice.
  int32_t Collation = FInformationCollationID;
  CopyCollationOptions(ID, Collation);
  // ANSI and UNI both have the ID 0, so the character set tells them apart. With UNI chosen, 0 is
  // named under csUnicode whatever character set the session has.
  int32_t CharacterSet = GetCharacterSet();
  if (SameTextNoLocale(FInformationCollation, u"ANSI"))
    CharacterSet = csAnsi;
  else if (SameTextNoLocale(FInformationCollation, u"UNI"))
    CharacterSet = csUnicode;
  return Environment().GetCollationName(Collation, CharacterSet);
}

void TKVRLocalSessionManager::SetInformationCollation(std::u16string_view CollationName) {
  // The configuration is held for reading while the name is looked up, and the read is ended on
  // both the normal and the failing path.
  FConfigManager->BeginRead();
  try {
    int32_t ID = 0;
    // An empty name, ANSI and UNI keep the ID 0 and are not looked up; any other name must be in
    // the list of collations.
    if (!CollationName.empty() && !SameTextNoLocale(CollationName, u"ANSI") && !SameTextNoLocale(CollationName, u"UNI"))
      ID = FConfig->Collations().FindByName(CollationName, true)->ID();
    // Both fields are set after the lookup, so a name that fails there leaves the earlier choice
    // in force.
    FInformationCollationID = ID;
    FInformationCollation = CollationName;
  } catch (...) {
    FConfigManager->EndRead();
    throw;
  }
  FConfigManager->EndRead();
  // Runs after the read has ended and both fields are set, so a catalog that asks for a collation
  // name from here on gets the new one.
  DatabaseCatalogsChanged();
  SetStatusMessage(u"information collation");
}

}  // namespace kvr
