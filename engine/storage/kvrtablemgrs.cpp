/*
 * Makes the managers of a database's tables and carries one transaction through them, walking the
 * list with NextManager from handle zero and forwarding the call to each manager. Commit works in
 * two passes when the database has a rollback journal: the tables first record into it, it is
 * sealed, and only then do they commit. Without a journal they commit one after another.
 */
#include "engine/storage/kvrtablemgrs.h"

#include <vector>

#include "engine/catalog/kvrtable.h"
#include "engine/storage/kvrjournal.h"
#include "engine/storage/kvrtablemgr.h"

namespace kvr {

TKVRTableManagers::TKVRTableManagers(TKVRTableDatabase* OwnerDatabaseManager)
    : TKVRSchemaObjectManagers(OwnerDatabaseManager), FTableDatabase(OwnerDatabaseManager) {}

TKVRTableManagers::~TKVRTableManagers() = default;

std::unique_ptr<TKVRSchemaObjectManager> TKVRTableManagers::CreateManager(TKVRManagerDatabase* OwnerDatabaseManager,
                                                                          TKVRPrivilegedConfigObject* SchemaObject) {
  (void)OwnerDatabaseManager;
  auto* Table = static_cast<TKVRBaseTable*>(SchemaObject);
  // A null from CreateQueryResultTableManager falls through to an ordinary table manager.
  if (Table->ResultSet())
    if (std::unique_ptr<TKVRTableManager> Manager = FTableDatabase->CreateQueryResultTableManager(*Table))
      return Manager;
  return std::make_unique<TKVRTableManager>(FTableDatabase, Table);
}

void TKVRTableManagers::StartTransaction() {
  int32_t Handle = 0;
  TKVRSchemaObjectManager* Manager = nullptr;
  while (NextManager(Handle, Manager)) static_cast<TKVRTableManager*>(Manager)->StartTransaction(true);
}

void TKVRTableManagers::Commit(bool FlushAfterCommit) {
  // One journal covers every table of the transaction, so that a crash leaves all of it or none.
  TKVRRollbackJournal* Journal = FTableDatabase->RollbackJournal();
  std::vector<TKVRTableManager*> Journaled;
  int32_t Handle = 0;
  TKVRSchemaObjectManager* Manager = nullptr;
  if (Journal == nullptr) {
    while (NextManager(Handle, Manager)) static_cast<TKVRTableManager*>(Manager)->Commit(FlushAfterCommit);
    return;
  }
  const bool Flush = FlushAfterCommit || FTableDatabase->FlushWrites();
  Journal->Begin();
  bool Sealed = false;
  try {
    while (NextManager(Handle, Manager)) {
      auto* Table = static_cast<TKVRTableManager*>(Manager);
      if (Table->JournalCommit(*Journal)) Journaled.push_back(Table);
    }
    // The seal separates the passes: no table commits before the whole list has been offered to
    // the journal.
    Journal->Seal(Flush);
    Sealed = true;
    // The first pass used the handle up, so the second starts again from zero.
    Handle = 0;
    while (NextManager(Handle, Manager)) static_cast<TKVRTableManager*>(Manager)->Commit(FlushAfterCommit);
    Journal->End(Flush);
  } catch (...) {
    Journal->Abort();
    // Before the seal no table has begun its Commit, so only a later failure needs files restored,
    // and just for tables whose JournalCommit returned true.
    if (Sealed)
      for (TKVRTableManager* Table : Journaled) Table->RestoreFilesAfterRollBack();
    throw;
  }
}

void TKVRTableManagers::Rollback() {
  int32_t Handle = 0;
  TKVRSchemaObjectManager* Manager = nullptr;
  while (NextManager(Handle, Manager)) static_cast<TKVRTableManager*>(Manager)->Rollback();
}

}  // namespace kvr
