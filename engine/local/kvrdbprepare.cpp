// Opening tables and preparing statements, procedures and scripts of a local database, with the
// database's caches of prepared statement and procedure managers.
#include <stdexcept>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/local/kvrdbmanager.h"
#include "engine/local/kvrlocaleval.h"
#include "engine/local/kvrmanagermaker.h"
#include "engine/local/kvrsession.h"
#include "engine/values/kvrcursor.h"

namespace kvr {

namespace {

// Engine function codes the prepare operations log their failures under.
constexpr int32_t KVRFunctionPrepareStatement = 250;
constexpr int32_t KVRFunctionPrepareProcedure = 260;
constexpr int32_t KVRFunctionPrepareScript = 360;

// The %s takes the Detail text the caller built, so preparing SELECT 1 without a maker reports "No
// statement executor is installed (PREPARE STATEMENT SELECT 1)".
constexpr const char16_t* SKVRNoStatementExecutor = u"No statement executor is installed (%s)";

[[noreturn]] void NotAvailable(const char* What) {
  throw std::logic_error(std::string(What) + " is not available in this build of the local database manager");
}

// The session's maker; error 900 naming the operation while the executors have installed none.
TKVRLocalManagerMaker& MakerOf(TKVRLocalSessionManager& Session, std::u16string_view Detail) {
  TKVRLocalManagerMaker* Maker = Session.ManagerMaker();
  if (Maker == nullptr) throw EKVRException(KVR_ERROR_STATEMENT, FormatString(SKVRNoStatementExecutor, Detail));
  return *Maker;
}

// Registers a freshly made manager in Table; a manager that cannot be registered is freed.
template <class T>
T* Register(TKVRHandleObjects& Table, std::unique_ptr<T> Manager) {
  // The unique_ptr still owns the manager during AddObject, so a throw there frees it. Ownership
  // is released only after the table has the entry, and from then on the raw pointer has to go
  // back through the matching Free call.
  Table.AddObject(Manager.get(), false);
  return Manager.release();
}

}  // namespace

// ---- The manager maker ----

std::unique_ptr<TKVRCursor> TKVRLocalManagerMaker::CreateLocalCursor(TKVRLocalDatabaseManager&, TKVRVirtualTableManager&,
                                                                     std::u16string_view CursorName, bool, bool, bool) {
  // The default for a maker that brings no cursors of its own: it raises the same error and text
  // as a session without a maker, so callers handle one failure for both cases.
  throw EKVRException(KVR_ERROR_STATEMENT, FormatString(SKVRNoStatementExecutor, u"LOCAL CURSOR " + std::u16string(CursorName)));
}

// ---- The session's interpreter ----

TKVRLocalExprEvaluator& TKVRLocalSessionManager::Evaluator() {
  // Made at first use with the character set the session has at that moment. Later calls return
  // this same object, whatever GetCharacterSet gives by then.
  if (!FEvaluator) FEvaluator = std::make_unique<TKVRLocalExprEvaluator>(GetCharacterSet());
  return *FEvaluator;
}

// Takes ownership and destroys the maker held before, so a reference obtained from MakerOf must
// not be kept across this call. Passing nullptr brings back the state in which MakerOf raises.
void TKVRLocalSessionManager::SetManagerMaker(std::unique_ptr<TKVRLocalManagerMaker> Value) {
  FManagerMaker = std::move(Value);
}

// The evaluator belongs to the session, so its databases share one instance and whatever context
// is set in it.
TKVRManagerEvaluator& TKVRLocalDatabaseManager::Evaluator() { return FSessionManager.Evaluator(); }

// ---- TKVREvaluatorDatabase ----

std::u16string TKVRLocalDatabaseManager::EvaluatorDatabaseName() { return FDatabase->Name(); }

// Gives nullptr while the database is not open, so callers have to test the result.
TKVRCatalog* TKVRLocalDatabaseManager::EvaluatorCatalog() { return Opened() ? FCatalog.get() : nullptr; }

TKVRPrivilegedConfigObject* TKVRLocalDatabaseManager::EvaluatorDatabaseObject() { return FDatabase; }

// ---- Caches ----

void TKVRLocalDatabaseManager::ClearCachedStatementManagers(bool FreeManagers) {
  if (!FCachedStatementManagers) return;
  // With FreeManagers true the emptied cache object stays and keeps the size it was made with;
  // only the reset below lets a changed session size take effect.
  FCachedStatementManagers->Clear(FreeManagers);
  // A dropped cache is made again, at the session's size of that moment, after the next open.
  if (!FreeManagers) FCachedStatementManagers.reset();
}

// Follows the same rules as the statement cache but works on its own cache: clearing one leaves
// the other filled.
void TKVRLocalDatabaseManager::ClearCachedProcedureManagers(bool FreeManagers) {
  if (!FCachedProcedureManagers) return;
  FCachedProcedureManagers->Clear(FreeManagers);
  if (!FreeManagers) FCachedProcedureManagers.reset();
}

namespace {

// The cache of a kind, made when the session's size is above 0 and the database is no system
// database; an evicted manager leaves the database's table before it is freed.
template <class TCache, class TManager>
TCache* EnsureCache(std::unique_ptr<TCache>& Cache, int32_t Size, bool SystemDatabase, TKVRHandleObjects& Table) {
  // Size is read only while there is no cache. If a cache was made at size 20 and the session's
  // size then drops to 0, this test fails on Cache and the one of 20 is still returned until it is
  // dropped with FreeManagers false.
  if (!Cache && Size > 0 && !SystemDatabase) {
    Cache = std::make_unique<TCache>(Size);
    // The callback holds Table by reference, so the handle table must outlive the cache.
    Cache->SetOnFreeManager([&Table](TKVRExecutableManager* Manager) {
      Table.RemoveObject(Manager, true);
      delete Manager;
    });
  }
  // A nullptr here means no caching: the prepare operations then skip the lookup, the counters and
  // the Add.
  return Cache.get();
}

}  // namespace

// ---- Opening ----

TKVRConfigObject* TKVRLocalDatabaseManager::FindSchema(std::u16string_view SchemaName) {
  // An empty name is answered before the schema list is looked at, so it works even when Schemas()
  // is nullptr.
  if (SchemaName.empty()) return FCatalog->DefaultSchema();
  if (FCatalog->Schemas() == nullptr)
    throw EKVRException(KVR_ERROR_DOES_NOT_EXIST, FormatString(SKVRErrorDoesNotExist, u"schema", SchemaName));
  return FCatalog->Schemas()->FindByName(SchemaName, true);
}

TKVRCursor* TKVRLocalDatabaseManager::OpenTable(std::u16string_view, std::u16string_view, bool, bool) {
  NotAvailable("Opening a table");
}

std::unique_ptr<TKVRCursor> TKVRLocalDatabaseManager::CreateLocalCursor(TKVRVirtualTableManager& Manager,
                                                                        std::u16string_view CursorName,
                                                                        bool OpenReadOnly, bool OpenExclusive,
                                                                        bool Indexed) {
  const std::u16string Detail = u"LOCAL CURSOR " + std::u16string(CursorName);
  return MakerOf(FSessionManager, Detail)
      .CreateLocalCursor(*this, Manager, CursorName, OpenReadOnly, OpenExclusive, Indexed);
}

// ---- Preparing ----

TKVRStatementManager* TKVRLocalDatabaseManager::PrepareStatement(std::u16string_view StatementToPrepare) {
  return PrepareStatement(StatementToPrepare, 0, 0);
}

// The statement text alone is the cache key. StartLine and StartColumn reach the maker only on a
// miss; a hit returns the manager made earlier for the same text.
TKVRStatementManager* TKVRLocalDatabaseManager::PrepareStatement(std::u16string_view StatementToPrepare,
                                                                 int32_t StartLine, int32_t StartColumn) {
  try {
    const std::u16string Detail = u"PREPARE STATEMENT " + std::u16string(StatementToPrepare);
    // Checked inside the try, so a prepare on a closed database is logged like any other failure.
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
    // Registration comes before Cache->Add because the cache's eviction callback removes managers
    // from this table.
    TKVRStatementManager* Manager = Register(
        StatementManagers(),
        MakerOf(FSessionManager, Detail).PrepareStatement(*this, StatementToPrepare, StartLine, StartColumn));
    if (Cache != nullptr) {
      // Counted only once the maker has succeeded: text that fails to prepare is neither hit nor
      // miss. Preparing a new text and then the same text while it is still cached gives one miss
      // and one hit.
      ++FCachedStatementMisses;
      try {
        Cache->Add(StatementToPrepare, Manager);
      } catch (...) {
        // The caller has not received the pointer yet, so this is the last place that can give the
        // manager back.
        FreeStatementManager(Manager);
        throw;
      }
    }
    return Manager;
  } catch (const std::exception& E) {
    // The bare throw below passes on the original exception object, so callers can still catch it
    // by its own type after it was logged.
    FSessionManager.LogException(E, KVRFunctionPrepareStatement);
    throw;
  }
}

// Takes the same path as PrepareStatement, with a separate cache, size, pair of counters and
// handle table, and with no start position to pass on.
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

// Two calls with the same text give two separate managers, each registered under its own entry.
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
  // Stands outside the try: when preparing fails there is no manager to give back, and the failure
  // is already logged.
  TKVRStatementManager* Manager = PrepareStatement(SQL);
  try {
    Manager->Execute();
  } catch (...) {
    FreeStatementManager(Manager);
    throw;
  }
  // Given back through the database rather than deleted, since the manager may be one the cache
  // holds. Being outside the try, a failure here does not lead to a second free.
  FreeStatementManager(Manager);
}

}  // namespace kvr
