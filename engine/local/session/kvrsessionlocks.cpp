// The session's lock and buffer statistics reports, and the engine's statement logging switch.
#include "engine/base/kvrerror.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrstredit.h"
#include "engine/catalog/kvrcatalog.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/session/kvrsession.h"
#include "engine/storage/kvrblobfile.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrpublishfile.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrtablefile.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrrowlock.h"

namespace kvr {

namespace {

// Room for one more entry, grown by a whole step when full.
template <class T>
void MakeRoom(std::vector<T>& List, int32_t& Capacity) {
  // Capacity is the caller's own count, kept beside the list. Starting from 0, the first entry
  // reserves one step, and nothing more is reserved until that many entries are in.
  if (static_cast<int32_t>(List.size()) < Capacity) return;
  Capacity += KVRReportGrowth;
  List.reserve(static_cast<size_t>(Capacity));
}

// The session's database managers but the configuration database's.
template <class F>
void ForEachDatabase(TKVRLocalSessionManager& Session, F Visit) {
  int32_t Handle = 0;
  TKVRHandleObject* Object = nullptr;
  while (Session.DatabaseManagers().NextObject(Handle, Object)) {
    auto* Manager = dynamic_cast<TKVRLocalDatabaseManager*>(Object);
    // The configuration database is known by its address, not by its name. The cast leaves out
    // objects in the table that are not local database managers.
    if (Manager == nullptr || &Manager->Database() == Session.Config()->ConfigDatabase()) continue;
    Visit(*Manager);
  }
}

// The open table managers of a database whose tables are neither temporary nor information tables.
template <class F>
void ForEachOpenTable(TKVRLocalDatabaseManager& Database, F Visit) {
  int32_t Handle = 0;
  TKVRSchemaObjectManager* Object = nullptr;
  while (Database.TableManagers().NextManager(Handle, Object)) {
    auto* Manager = dynamic_cast<TKVRTableManager*>(Object);
    // A manager without a rowset manager counts as not open. Visitors can therefore rely on
    // RowsetManager being there, though not on the other file managers.
    if (Manager == nullptr || Manager->RowsetManager() == nullptr) continue;
    TKVRBaseTable& Table = Manager->Table();
    if (Table.Temporary() || Table.TemporaryForSession()) continue;
    // The null test keeps a table without a schema in the walk; comparing alone would drop it if
    // the information schema were null too.
    if (Table.Schema() != nullptr && Table.Schema() == Database.Catalog().InformationSchema()) continue;
    Visit(*Manager);
  }
}

// The buffer managers a statistics entry is made for.
template <class F>
void ForEachBufferManager(TKVRTableManager& Manager, F Visit) {
  // Visits two to four managers: a table with BLOB columns that is not published gives three. A
  // pointer may be null, so visitors have to test it. The casts bring the different types to the
  // one base that the visitor takes.
  Visit(static_cast<TKVRTableFileManager*>(Manager.RowsetManager()));
  Visit(static_cast<TKVRTableFileManager*>(Manager.IndexManager()));
  if (Manager.Table().Columns().HasBlobColumns()) Visit(static_cast<TKVRTableFileManager*>(Manager.BlobManager()));
  if (Manager.Table().IsPublished()) Visit(static_cast<TKVRTableFileManager*>(Manager.PublishedUpdatesManager()));
}

}  // namespace

// Adds to FLocks without emptying it. For each database the locks on whole objects come first,
// then the row locks of its open tables.
void TKVRLocalSessionManager::GetLocks() {
  // The order is part of the report: an entry carries the position here plus one, so shared is 1,
  // exclusive 2, read 3, write 4 and transaction 5. Moving an item changes the numbers reported.
  const TKVRLockState States[] = {lsSharedLocked, lsExclusiveLocked, lsReadLocked, lsWriteLocked,
                                  lsTransactionLocked};
  ForEachDatabase(*this, [&](TKVRLocalDatabaseManager& Database) {
    const std::u16string DatabaseName = Database.Database().Name();
    const auto Add = [&](TKVRConfigObject* Object) {
      auto* Lockable = dynamic_cast<TKVRLockableObject*>(Object);
      if (Lockable == nullptr) return;
      // Read once into a copy, so all five tests look at the same state. An object in several
      // states gets an entry for each of them.
      const TKVRLockStates State = Lockable->LockState();
      for (int32_t I = 0; I < 5; ++I) {
        if (!State.Contains(States[I])) continue;
        MakeRoom(FLocks, FLocksCapacity);
        // The last field is the row number, 0 for a lock on a whole object.
        FLocks.push_back(TKVRLock{DatabaseName, Object->Name(), CapitalizeWords(Object->TypeName()), I + 1, 0});
      }
    };
    Add(&Database.Catalog());
    Add(&Database.Database());
    // Only the default schema's objects are listed, and none when it is not a catalog schema; the
    // catalog and the database have been added by then.
    auto* Schema = dynamic_cast<TKVRCatalogSchema*>(Database.Catalog().DefaultSchema());
    if (Schema != nullptr) {
      TKVRConfigObjects* Lists[] = {&Schema->SchemaTables(), &Schema->SchemaViews(),
                                    &Schema->SchemaTemporaryTables(), &Schema->SchemaProcedures(),
                                    &Schema->SchemaFunctions()};
      for (TKVRConfigObjects* List : Lists)
        for (int32_t I = 0; I < List->Count(); ++I) Add(List->Objects(I));
    }
    // Then the rows each open table holds, and those kept for a transaction of the table.
    ForEachOpenTable(Database, [&](TKVRTableManager& Manager) {
      TKVRBaseTable& Table = Manager.Table();
      const std::u16string TypeName = CapitalizeWords(Table.TypeName());
      // Rows after After and before Past are left out: a transaction's locks of rows it has yet to add.
      const auto AddRows = [&](const TKVRRowLocks* Rows, int32_t After, int32_t Past) {
        if (Rows == nullptr) return;
        // FindNext takes the last row number and replaces it with the next locked one, so starting
        // from 0 walks the whole set.
        int32_t RowNumber = 0;
        while (Rows->FindNext(RowNumber)) {
          // Both bounds are themselves kept: with After 100 and Past 121, rows 101 to 120 are left
          // out, while 100 and 121 are reported.
          if (RowNumber > After && RowNumber < Past) continue;
          MakeRoom(FLocks, FLocksCapacity);
          FLocks.push_back(TKVRLock{DatabaseName, Table.Name(), TypeName, KVRReportRow, RowNumber});
        }
      };
      // With both bounds 0 no row number can lie between them, so every locked row is reported.
      AddRows(Manager.RowLocks(), 0, 0);
      if (Table.LockState().Contains(lsTransactionLocked)) {
        // Rows after the last existing one and before the end of those locked ahead are the ones
        // still to be added. If that end is not beyond Last + 1, nothing is left out.
        const int32_t Last = Manager.RowsetManager() != nullptr ? Manager.RowsetManager()->LastNumber() : 0;
        AddRows(Manager.TransactionRowLocks(), Last, Manager.RowsLockedAheadEnd());
      }
    });
  });
}

// Adds one entry to FStatistics for each file manager present, without emptying the list first.
void TKVRLocalSessionManager::GetStatistics() {
  ForEachDatabase(*this, [&](TKVRLocalDatabaseManager& Database) {
    ForEachOpenTable(Database, [&](TKVRTableManager& Manager) {
      ForEachBufferManager(Manager, [&](TKVRTableFileManager* Buffers) {
        if (Buffers == nullptr) return;
        MakeRoom(FStatistics, FStatisticsCapacity);
        TKVRStatistics Entry;
        Entry.DatabaseName = Database.Database().Name();
        Entry.TableName = Manager.Table().Name();
        Entry.BufferManagerName = CapitalizeWords(Buffers->BufferName());
        // Both sizes are the size of one buffer times a count: buffers of 8192 with 16 allowed and
        // 4 held give 131072 here and 32768 below.
        Entry.MaxBufferSize = Buffers->BufferSize() * Buffers->MaxBufferCount();
        Entry.CurrentBufferSize = Buffers->BufferSize() * Buffers->BufferCount();
        Entry.Hits = Buffers->Hits();
        Entry.Misses = Buffers->Misses();
        // Worked out from the values already copied into the entry, so the ratio agrees with the
        // hits and misses reported beside it.
        Entry.HitRatio = CalcRatio(Entry.Hits, Entry.Misses);
        Entry.Reads = Buffers->Reads();
        Entry.BytesRead = Buffers->BytesRead();
        Entry.Writes = Buffers->Writes();
        Entry.BytesWritten = Buffers->BytesWritten();
        FStatistics.push_back(std::move(Entry));
      });
    });
  });
}

// Takes the same walks as GetStatistics, so it reaches the same file managers that one reports on.
// Entries already gathered in FStatistics are left as they are.
void TKVRLocalSessionManager::ClearStatistics() {
  ForEachDatabase(*this, [&](TKVRLocalDatabaseManager& Database) {
    ForEachOpenTable(Database, [&](TKVRTableManager& Manager) {
      ForEachBufferManager(Manager, [&](TKVRTableFileManager* Buffers) {
        if (Buffers != nullptr) Buffers->ClearStatistics();
      });
    });
  });
}

// With an empty name it goes through all local database managers of the session, the configuration
// database's included, as ForEachDatabase is not used here. With a name it looks up that one
// database inside a configuration read.
void TKVRLocalSessionManager::FreeCachedManagers(std::u16string_view DatabaseName, std::u16string_view Text,
                                                 bool Procedures) {
  CheckLoggedIn(Text);
  const auto Free = [Procedures](TKVRLocalDatabaseManager& Manager) {
    // GetDatabaseManager may have just made the manager for a named database that was not in use;
    // such a one is not open and is passed over.
    if (!Manager.Opened()) return;
    if (Procedures)
      Manager.ClearCachedProcedureManagers(true);
    else
      Manager.ClearCachedStatementManagers(true);
  };
  if (DatabaseName.empty()) {
    int32_t Handle = 0;
    TKVRHandleObject* Object = nullptr;
    while (DatabaseManagers().NextObject(Handle, Object))
      if (auto* Manager = dynamic_cast<TKVRLocalDatabaseManager*>(Object)) Free(*Manager);
    return;
  }
  FConfigManager->BeginRead();
  try {
    // A database the user may not see is missing to him.
    auto* Database = static_cast<TKVRDatabaseContainer*>(FConfig->Databases().FindByName(DatabaseName, FCurrentUser, true));
    Free(*GetDatabaseManager(Database));
  } catch (...) {
    FConfigManager->EndRead();
    throw;
  }
  FConfigManager->EndRead();
}

void TKVRLocalSessionManager::FreeCachedStatementManagers(std::u16string_view DatabaseName) {
  FreeCachedManagers(DatabaseName, u"FREE CACHED STATEMENTS", false);
}

void TKVRLocalSessionManager::FreeCachedProcedureManagers(std::u16string_view DatabaseName) {
  FreeCachedManagers(DatabaseName, u"FREE CACHED PROCEDURES", true);
}

// The value -1 for either limit leaves that setting as it was. The settings belong to the engine
// manager, not to this session.
void TKVRLocalSessionManager::EnableStatementLogging(int32_t MinStatementExecutionTime, int32_t MaxLoggedStatements) {
  CheckLoggedIn(u"ENABLE STATEMENT LOGGING");
  CheckAdministrator(u"ENABLE STATEMENT LOGGING");
  TKVREngineManagerSettings& Engine = EngineManager().Settings();
  Engine.SetStatementLogging(true);
  // The time is stored multiplied by 1000, so 5 becomes 5000.
  if (MinStatementExecutionTime != -1)
    Engine.SetMinStatementExecutionTime(static_cast<uint32_t>(MinStatementExecutionTime) * 1000u);
  if (MaxLoggedStatements != -1) Engine.SetMaxLoggedStatements(MaxLoggedStatements);
}

void TKVRLocalSessionManager::DisableStatementLogging() {
  CheckLoggedIn(u"DISABLE STATEMENT LOGGING");
  CheckAdministrator(u"DISABLE STATEMENT LOGGING");
  // Only the switch is turned off. The limits are not touched, so enabling again with -1 for both
  // goes on with those in the settings.
  EngineManager().Settings().SetStatementLogging(false);
}

}  // namespace kvr
