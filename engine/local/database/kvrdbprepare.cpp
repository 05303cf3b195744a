// Opening tables and routines and preparing statements, procedures and scripts of a local database,
// with the database's caches of prepared statement and procedure managers.

#include <typeinfo>
#include <utility>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrview.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/database/kvrmanagermaker.h"
#include "engine/local/database/kvrreadlockhold.h"
#include "engine/local/database/kvrsqlsecrets.h"
#include "engine/local/eval/kvrlocaleval.h"
#include "engine/local/eval/kvrsessionservices.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrroutinemgr.h"
#include "engine/storage/kvrviewmgr.h"
#include "engine/storage/kvrvirtualtablemgr.h"
#include "engine/values/kvrcursor.h"

namespace kvr {

namespace {

// Engine function codes the prepare operations log their failures under.
constexpr int32_t KVRFunctionPrepareStatement = 250;
constexpr int32_t KVRFunctionPrepareProcedure = 260;
constexpr int32_t KVRFunctionPrepareScript = 360;
constexpr int32_t KVRFunctionOpenTable = 123;

constexpr const char16_t* SKVRNoStatementExecutor = u"No statement executor is installed (%s)";

// The session's maker; error 900 naming the operation while the executors have installed none.
TKVRLocalManagerMaker& MakerOf(TKVRSessionServices& Session, std::u16string_view Detail) {
  TKVRLocalManagerMaker* Maker = Session.ManagerMaker();
  if (Maker == nullptr) throw EKVRException(KVR_ERROR_STATEMENT, FormatString(SKVRNoStatementExecutor, Detail));
  return *Maker;
}

// Registers a freshly made manager in Table; a manager that cannot be registered is freed.
template <class T>
T* Register(TKVRHandleObjects& Table, std::unique_ptr<T> Manager) {
  Table.AddObject(Manager.get(), false);
  return Manager.release();
}

}  // namespace

// ---- The session's interpreter ----

TKVRManagerEvaluator& TKVRLocalDatabaseManager::Evaluator() { return FSessionManager.Evaluator(); }

// ---- TKVREvaluatorDatabase ----

std::u16string TKVRLocalDatabaseManager::EvaluatorDatabaseName() { return FDatabase->Name(); }

TKVRCatalog* TKVRLocalDatabaseManager::EvaluatorCatalog() { return Opened() ? FCatalog.get() : nullptr; }

TKVRPrivilegedConfigObject* TKVRLocalDatabaseManager::EvaluatorDatabaseObject() { return FDatabase; }

// ---- Caches ----

template <class F>
void TKVRLocalDatabaseManager::HoldingOneUse(F Work) {
  // Closing runs its own steps to the end: a use taken inside it would never be given back.
  if (!Opened() || FClosing) return Work();
  ++FUseCount;
  try {
    Work();
  } catch (...) {
    try {
      Close(false);
    } catch (...) {
      // The failure of Work is the one the caller hears of.
    }
    throw;
  }
  Close(false);
}

void TKVRLocalDatabaseManager::ClearCachedStatementManagers(bool FreeManagers) {
  if (!FCachedStatementManagers) return;
  if (FreeManagers) {
    // A freed statement's table references may hold this database's last uses; it must not close,
    // and drop the cache, while the cache is still freeing.
    HoldingOneUse([&] { FCachedStatementManagers->Clear(true); });
    return;
  }
  FCachedStatementManagers->Clear(false);
  // A dropped cache is made again, at the session's size of that moment, after the next open.
  FCachedStatementManagers.reset();
}

void TKVRLocalDatabaseManager::ClearCachedProcedureManagers(bool FreeManagers) {
  if (!FCachedProcedureManagers) return;
  if (FreeManagers) {
    HoldingOneUse([&] { FCachedProcedureManagers->Clear(true); });
    return;
  }
  FCachedProcedureManagers->Clear(false);
  FCachedProcedureManagers.reset();
}

namespace {

// The cache of a kind, made when the session's size is above 0 and the database is no system
// database; an evicted manager leaves the database's table before it is freed.
template <class TCache, class TManager>
TCache* EnsureCache(std::unique_ptr<TCache>& Cache, int32_t Size, bool SystemDatabase, TKVRHandleObjects& Table) {
  if (!Cache && Size > 0 && !SystemDatabase) {
    Cache = std::make_unique<TCache>(Size);
    Cache->SetOnFreeManager([&Table](TKVRExecutableManager* Manager) {
      Table.RemoveObject(Manager, true);
      delete Manager;
    });
  }
  return Cache.get();
}

}  // namespace

// ---- Opening ----

TKVRConfigObject* TKVRLocalDatabaseManager::FindSchema(std::u16string_view SchemaName) {
  if (SchemaName.empty()) return FCatalog->DefaultSchema();
  if (FCatalog->Schemas() == nullptr)
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"schema", SchemaName));
  return FCatalog->Schemas()->FindByName(SchemaName, true);
}

namespace {

// Runs Read between BeginRead and EndRead of the catalog; the read ends on every path.
template <class F>
auto InCatalogRead(TKVRCatalogManager& Catalog, F Read) {
  Catalog.BeginRead();
  try {
    auto Result = Read();
    Catalog.EndRead();
    return Result;
  } catch (...) {
    try {
      Catalog.EndRead();
    } catch (...) {
      // The first failure is the one the caller hears of.
    }
    throw;
  }
}

// Asked at every open of a source: the catalog's stored table class is told apart without a cross cast.
TKVRBaseTable* BaseTableOf(TKVRConfigObject* Object) {
  if (Object != nullptr && typeid(*Object) == typeid(TKVRBaseTable)) return static_cast<TKVRBaseTable*>(Object);
  return dynamic_cast<TKVRBaseTable*>(Object);
}

// One use of a table or view manager given back: not forced, with its referenced objects, its lock
// released unless it was opened without one.
void CloseManager(TKVRSchemaObjectManager& Manager, bool Unlock) noexcept {
  try {
    Manager.Close(false, true, Unlock);
  } catch (...) {
    // The failure that made the caller give the manager back is the one that travels on.
  }
}

}  // namespace

TKVRSchemaObjectManager* TKVRLocalDatabaseManager::OpenSchemaObjectManager(std::u16string_view SchemaName,
                                                                          std::u16string_view Name,
                                                                          bool OpenExclusive,
                                                                          const TKVRExprToken* ReadBy) {
  return InCatalogRead(*FCatalogManager, [&]() -> TKVRSchemaObjectManager* {
    TKVRConfigObject* Schema = FindSchema(SchemaName);
    TKVRConfigObject* Object = FCatalog->FindVirtualTable(Schema, Name, FSessionManager.CurrentUser(), true, true);
    // A scope over one source's open learns which object is its source: the first one opened.
    TKVRBaseTable* Table = BaseTableOf(Object);
    TKVRReadLockHold* Hold = TKVRReadLockHold::Current();
    if (Hold != nullptr)
      Hold->SetSource(Table != nullptr ? Table : dynamic_cast<TKVRPrivilegedConfigObject*>(Object));
    const TKVRLockType LockType = OpenExclusive ? ltExclusive : ltShared;
    TKVRSchemaObjectManager* Manager = nullptr;
    bool Locked = true;
    // Only this open's fill may leave columns out; any later one stores them all.
    TKVRBaseTable* Information = nullptr;
    TFinally AllColumnsAgain([&Information] {
      if (Information != nullptr) Information->SetInfoColumnsToFill(KVRInfoAllColumns);
    });
    if (Table != nullptr) {
      if (const TKVRInfoTable* Definition = Table->TableLoadClass()) {
        Information = Table;
        WantInformationColumns(*Table, InfoColumnsRead(*Definition, ReadBy));
      }
      if (!Table->ReadOnly()) Table->SetReadOnly(FDatabase->ReadOnly());
      if (Table->Maintenance()) {
        // A maintenance copy belongs to the operation that made it: no lock.
        Manager = TableManagers().Get(Table, true);
        Locked = false;
        try {
          Manager->Open(true);
        } catch (...) {
          if (Manager->UseCount() == 0) TableManagers().Remove(Table);
          throw;
        }
      } else {
        Manager = TableManagers().Open(Table, LockType);
      }
    } else if (auto* View = dynamic_cast<TKVRView*>(Object)) {
      Manager = ViewManagers().Open(View, LockType);
      // A temporary view has no files of its own to look at.
      if (View->Temporary()) return Manager;
    } else {
      return nullptr;
    }
    auto& Source = static_cast<TKVRVirtualTableManager&>(*Manager);
    // A read lock the thread's scope keeps (the open's, for the cursor's first read) stays with it.
    Hold = TKVRReadLockHold::Current();
    try {
      try {
        Source.CheckForChanges(true);
      } catch (...) {
        if (Hold != nullptr) Hold->Forget(Source);
        Source.UnlockObject(ltRead);
        throw;
      }
      if (Hold == nullptr || !Hold->Holds(Source)) Source.UnlockObject(ltRead);
    } catch (...) {
      CloseManager(*Manager, Locked);
      throw;
    }
    return Manager;
  });
}

TKVRCursor* TKVRLocalDatabaseManager::OpenTableCursor(std::u16string_view SchemaName, std::u16string_view TableName,
                                                     bool OpenReadOnly, bool OpenExclusive, bool Indexed,
                                                     const TKVRExprToken* ReadBy) {
  try {
    // The detail is built only for the error: this runs at every cursor open.
    if (!Opened()) NotOpenError(u"OPEN TABLE " + std::u16string(TableName));
    // No cached statement may keep a shared lock on the table.
    if (OpenExclusive) ClearCachedManagers(true);
    TKVRSchemaObjectManager* Manager = OpenSchemaObjectManager(SchemaName, TableName, OpenExclusive, ReadBy);
    if (Manager == nullptr) return nullptr;
    auto& Source = static_cast<TKVRVirtualTableManager&>(*Manager);
    const int32_t Uses = Source.UseCount();
    try {
      return Source.CreateCursor(TableName, OpenReadOnly, OpenExclusive, Indexed).release();
    } catch (...) {
      // A cursor that was made and freed again has given the manager back itself.
      if (Source.UseCount() == Uses) {
        auto* Table = dynamic_cast<TKVRBaseTable*>(Source.VirtualTable());
        CloseManager(Source, Table == nullptr || !Table->Maintenance());
      }
      throw;
    }
  } catch (const std::exception& E) {
    FSessionManager.LogException(E, KVRFunctionOpenTable);
    throw;
  }
}

TKVRCursor* TKVRLocalDatabaseManager::OpenTable(std::u16string_view SchemaName, std::u16string_view TableName,
                                               bool OpenReadOnly, bool OpenExclusive) {
  return OpenTableCursor(SchemaName, TableName, OpenReadOnly, OpenExclusive, true);
}

TKVRCursor* TKVRLocalDatabaseManager::OpenQueryTable(std::u16string_view SchemaName, std::u16string_view TableName,
                                                    bool OpenReadOnly, const TKVRExprToken* ReadBy) {
  return OpenTableCursor(SchemaName, TableName, OpenReadOnly, false, false, ReadBy);
}

void TKVRLocalDatabaseManager::WantInformationColumns(TKVRBaseTable& Table, uint64_t Columns) {
  if (Table.TableLoaded() && (Table.InfoColumnsFilled() & Columns) != Columns) Table.SetTableLoaded(false);
  Table.SetInfoColumnsToFill(Columns);
}

TKVRRoutineManager* TKVRLocalDatabaseManager::OpenRoutine(std::u16string_view SchemaName,
                                                         std::u16string_view RoutineName) {
  return InCatalogRead(*FCatalogManager, [&]() -> TKVRRoutineManager* {
    auto* Schema = dynamic_cast<TKVRCatalogSchema*>(FindSchema(SchemaName));
    if (Schema == nullptr)
      throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"schema", SchemaName));
    TKVRUser* User = FSessionManager.CurrentUser();
    // Procedures and functions share one name space.
    TKVRPrivilegedConfigObjects& Procedures = Schema->SchemaProcedures();
    TKVRPrivilegedConfigObjects& List =
        Procedures.TKVRConfigObjects::FindByName(RoutineName, false) != nullptr ? Procedures : Schema->SchemaFunctions();
    TKVRPrivilegedConfigObject* Routine = List.FindByName(RoutineName, User, true);
    return static_cast<TKVRRoutineManager*>(RoutineManagers().Open(Routine, ltShared));
  });
}

// The maker's own default: the cursor its session's services make.
std::unique_ptr<TKVRCursor> TKVRLocalManagerMaker::CreateLocalCursor(TKVRLocalDatabaseManager& Database,
                                                                     TKVRVirtualTableManager& Manager,
                                                                     std::u16string_view CursorName, bool OpenReadOnly,
                                                                     bool OpenExclusive, bool Indexed) {
  return Database.SessionManager().CreateDefaultCursor(Manager, CursorName, OpenReadOnly, OpenExclusive, Indexed);
}

std::unique_ptr<TKVRCursor> TKVRLocalDatabaseManager::CreateLocalCursor(TKVRVirtualTableManager& Manager,
                                                                        std::u16string_view CursorName,
                                                                        bool OpenReadOnly, bool OpenExclusive,
                                                                        bool Indexed) {
  // Tables open without a statement executor too: the maker only chooses the cursor's class.
  if (TKVRLocalManagerMaker* Maker = FSessionManager.ManagerMaker())
    return Maker->CreateLocalCursor(*this, Manager, CursorName, OpenReadOnly, OpenExclusive, Indexed);
  return FSessionManager.CreateDefaultCursor(Manager, CursorName, OpenReadOnly, OpenExclusive, Indexed);
}

std::unique_ptr<TKVRViewQuery> TKVRLocalDatabaseManager::CreateViewQuery(TKVRViewManager& OwnerViewManager) {
  return FSessionManager.CreateViewQuery(*this, OwnerViewManager);
}

// ---- Preparing ----

TKVRStatementManager* TKVRLocalDatabaseManager::PrepareStatement(std::u16string_view StatementToPrepare) {
  return PrepareStatement(StatementToPrepare, 0, 0);
}

TKVRStatementManager* TKVRLocalDatabaseManager::PrepareStatement(std::u16string_view StatementToPrepare,
                                                                 int32_t StartLine, int32_t StartColumn) {
  try {
    const std::u16string Detail = u"PREPARE STATEMENT " + std::u16string(StatementToPrepare);
    CheckOpen(Detail);
    TKVRCachedStatementManagers* Cache =
        EnsureCache<TKVRCachedStatementManagers, TKVRStatementManager>(
            FCachedStatementManagers, FSessionManager.StatementCacheSize(), FDatabase->SystemObject(),
            StatementManagers());
    if (Cache != nullptr) {
      if (TKVRStatementManager* Hit = Cache->Get(StatementToPrepare)) {
        ++FCachedStatementHits;
        return Hit;
      }
    }
    TKVRStatementManager* Manager = Register(
        StatementManagers(),
        MakerOf(FSessionManager, Detail).PrepareStatement(*this, StatementToPrepare, StartLine, StartColumn));
    if (Cache != nullptr) {
      ++FCachedStatementMisses;
      try {
        Cache->Add(StatementToPrepare, Manager);
      } catch (...) {
        FreeStatementManager(Manager);
        throw;
      }
    }
    return Manager;
  } catch (const std::exception& E) {
    // The text may carry passwords, which the event log must not keep.
    LogStatementException(FSessionManager, E, KVRFunctionPrepareStatement, StatementToPrepare);
    throw;
  }
}

TKVRProcedureManager* TKVRLocalDatabaseManager::PrepareProcedure(std::u16string_view ProcedureToPrepare) {
  try {
    const std::u16string Detail = u"PREPARE PROCEDURE " + std::u16string(ProcedureToPrepare);
    CheckOpen(Detail);
    TKVRCachedProcedureManagers* Cache =
        EnsureCache<TKVRCachedProcedureManagers, TKVRProcedureManager>(
            FCachedProcedureManagers, FSessionManager.ProcedureCacheSize(), FDatabase->SystemObject(),
            ProcedureManagers());
    if (Cache != nullptr) {
      if (TKVRProcedureManager* Hit = Cache->Get(ProcedureToPrepare)) {
        ++FCachedProcedureHits;
        return Hit;
      }
    }
    TKVRProcedureManager* Manager =
        Register(ProcedureManagers(), MakerOf(FSessionManager, Detail).PrepareProcedure(*this, ProcedureToPrepare));
    if (Cache != nullptr) {
      ++FCachedProcedureMisses;
      try {
        Cache->Add(ProcedureToPrepare, Manager);
      } catch (...) {
        FreeProcedureManager(Manager);
        throw;
      }
    }
    return Manager;
  } catch (const std::exception& E) {
    FSessionManager.LogException(E, KVRFunctionPrepareProcedure);
    throw;
  }
}

TKVRScriptManager* TKVRLocalDatabaseManager::PrepareScript(std::u16string_view ScriptToPrepare) {
  try {
    const std::u16string Detail = u"PREPARE SCRIPT " + std::u16string(ScriptToPrepare);
    CheckOpen(Detail);
    // Scripts are never cached.
    return Register(ScriptManagers(), MakerOf(FSessionManager, Detail).PrepareScript(*this, ScriptToPrepare));
  } catch (const std::exception& E) {
    FSessionManager.LogException(E, KVRFunctionPrepareScript);
    throw;
  }
}

void TKVRLocalDatabaseManager::ExecuteStatement(std::u16string_view SQL) {
  TKVRStatementManager* Manager = PrepareStatement(SQL);
  try {
    Manager->Execute();
  } catch (...) {
    FreeStatementManager(Manager);
    throw;
  }
  FreeStatementManager(Manager);
}

}  // namespace kvr
