// Transactions of a local database and the locks on the tables they cover.
#include <algorithm>
#include <exception>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/kvrdbmanager.h"
#include "engine/local/kvrsession.h"

namespace kvr {

// Runs Work at once and logs a failure under FunctionCode before passing the same exception on.
// Exceptions not derived from std::exception go through unlogged.
template <class F>
void TKVRLocalDatabaseManager::Logged(int32_t FunctionCode, F Work) {
  try {
    Work();
  } catch (const std::exception& E) {
    FSessionManager.LogException(E, FunctionCode);
    throw;
  }
}

// Fills the list of tables a transaction covers; no names means every table of the default schema.
// If a lookup throws, the list is left empty, not half filled.
void TKVRLocalDatabaseManager::SetTransactionTables(const std::vector<std::u16string>& Names) {
  FTransactionTables.clear();
  TKVRCatalogSchema* Schema = DefaultSchema();
  if (!Schema) return;
  if (Names.empty()) {
    TKVRPrivilegedConfigObjects& Tables = Schema->SchemaTables();
    for (int32_t I = 0; I < Tables.Count(); ++I)
      if (auto* Table = dynamic_cast<TKVRVirtualTable*>(Tables.Objects(I))) FTransactionTables.push_back(Table);
  } else {
    try {
      for (const std::u16string& Name : Names)
        if (auto* Table = dynamic_cast<TKVRVirtualTable*>(
                FCatalog->FindTable(FCatalog->DefaultSchema(), Name, FSessionManager.CurrentUser(), true, false)))
          FTransactionTables.push_back(Table);
    } catch (...) {
      FTransactionTables.clear();
      throw;
    }
  }
  // Sorting by lock slot makes transactions lock shared tables in the same order, so two of them
  // do not wait on each other in a circle. It also brings repeated names together for unique:
  // slots 5, 2, 5 become 2, 5, 5 and then 2, 5.
  std::stable_sort(FTransactionTables.begin(), FTransactionTables.end(),
                   [](const TKVRVirtualTable* A, const TKVRVirtualTable* B) { return A->LockSlot() < B->LockSlot(); });
  FTransactionTables.erase(std::unique(FTransactionTables.begin(), FTransactionTables.end()), FTransactionTables.end());
}

void TKVRLocalDatabaseManager::LockTransactionTables(TKVRLockType LockType, int32_t LockTimeout) {
  TKVRCatalogSchema* Schema = DefaultSchema();
  const int32_t SchemaTableCount = Schema ? Schema->SchemaTables().Count() : 0;
  // Between processes one lock on the whole database is cheaper than one per table.
  if (!FFileManager->ExclusiveFileAccess() && static_cast<int32_t>(FTransactionTables.size()) == SchemaTableCount) {
    FLockManager->LockObject(FDatabase, LockType, LockTimeout);
    return;
  }
  for (size_t I = 0; I < FTransactionTables.size(); ++I) {
    try {
      FLockManager->LockObject(FTransactionTables[I], LockType, LockTimeout);
    } catch (...) {
      // Releases only what was obtained, newest first: a failure at index 2 unlocks 1 and then 0.
      // Errors while unlocking are swallowed so that the lock error is the one rethrown.
      for (size_t J = I; J-- > 0;) {
        try {
          FLockManager->UnlockObject(FTransactionTables[J], LockType);
        } catch (...) {
        }
      }
      throw;
    }
  }
}

void TKVRLocalDatabaseManager::UnlockTransactionTables(TKVRLockType LockType) {
  // The database's own lock state decides which kind of lock to release, not a new comparison of
  // table counts.
  if (FDatabase->LockState().Contains(lsTransactionLocked)) {
    FLockManager->UnlockObject(FDatabase, LockType);
    return;
  }
  for (size_t I = FTransactionTables.size(); I-- > 0;) FLockManager->UnlockObject(FTransactionTables[I], LockType);
}

// Each nested handler undoes the step before it: the locks, then the table list, then the catalog
// read. The read covers both finding the tables and locking them, and ends on success as well.
void TKVRLocalDatabaseManager::StartTransaction(const std::vector<std::u16string>& TableNames, int32_t LockTimeout) {
  Logged(KVRFunctionStartTransaction, [&] {
    CheckNoActiveTransaction(FormatString(u"START TRANSACTION ON %s", DatabaseName()));
    FCatalogManager->BeginRead();
    try {
      SetTransactionTables(TableNames);
      try {
        LockTransactionTables(ltTransaction, LockTimeout);
        try {
          MarkTransaction(true);
        } catch (...) {
          MarkTransaction(false);
          UnlockTransactionTables(ltTransaction);
          throw;
        }
      } catch (...) {
        ClearTransactionTables();
        throw;
      }
    } catch (...) {
      FCatalogManager->EndRead();
      throw;
    }
    FCatalogManager->EndRead();
  });
}

// If the write lock cannot be had, the transaction stays active and can still be rolled back. With
// KeepTransactionLocks it also remains active after the commit, with its table list and locks in
// place.
void TKVRLocalDatabaseManager::Commit(bool FlushAfterCommit, bool KeepTransactionLocks) {
  Logged(KVRFunctionCommit, [&] {
    CheckActiveTransaction(FormatString(u"COMMIT ON %s", DatabaseName()));
    // The committer waits until no reader holds the tables.
    LockTransactionTables(ltWrite, -1);
    (void)FlushAfterCommit;
    UnlockTransactionTables(ltWrite);
    if (!KeepTransactionLocks) EndTransaction();
  });
}

void TKVRLocalDatabaseManager::Rollback() {
  Logged(KVRFunctionRollback, [&] {
    CheckActiveTransaction(FormatString(u"ROLLBACK ON %s", DatabaseName()));
    EndTransaction();
  });
}

// The database is marked first and unmarked last, so its mark encloses those of the tables.
void TKVRLocalDatabaseManager::MarkTransaction(bool Started) {
  if (Started) {
    FDatabase->StartTransaction();
    for (TKVRVirtualTable* Table : FTransactionTables) Table->StartTransaction();
  } else {
    for (TKVRVirtualTable* Table : FTransactionTables) Table->EndTransaction();
    FDatabase->EndTransaction();
  }
}

// The table list is cleared last because both unmarking and unlocking walk it.
void TKVRLocalDatabaseManager::EndTransaction() {
  MarkTransaction(false);
  UnlockTransactionTables(ltTransaction);
  ClearTransactionTables();
}

}  // namespace kvr
