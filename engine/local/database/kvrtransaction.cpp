// Transactions of a local database and the locks on the tables they cover. The tables of the
// current transaction (or batch operation) are the default schema's transaction-table list; marking
// the database in a transaction marks its default schema and each listed table through it.
#include <exception>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrdatabase.h"
#include "engine/catalog/kvrschema.h"
#include "engine/catalog/kvrtable.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/eval/kvrsessionservices.h"

namespace kvr {

// Decides which tables a transaction or batch covers, locks them and drives the table managers
// through start, commit and rollback. StartTransaction fills the list, takes the ltTransaction
// locks and only then marks the database and the managers. Commit adds ltWrite locks for the
// duration of the write, and EndTransaction clears the list last because unlocking reads it.
// Start, commit and rollback run inside Logged, which records a std::exception under the
// function's code and passes it on. When the default schema is not a TKVRSchema there are no
// lists, and the methods that set them return without effect.
template <class F>
void TKVRLocalDatabaseManager::Logged(int32_t FunctionCode, F Work) {
  try {
    Work();
  } catch (const std::exception& E) {
    FSessionManager.LogException(E, FunctionCode);
    throw;
  }
}

// Null when the default schema is of another class, so callers test the result before using it.
TKVRSchema* TKVRLocalDatabaseManager::StoredDefaultSchema() const {
  return dynamic_cast<TKVRSchema*>(FCatalog->DefaultSchema());
}

TKVRReferencedTables* TKVRLocalDatabaseManager::TransactionTables() const {
  TKVRSchema* Schema = StoredDefaultSchema();
  return Schema ? &Schema->TransactionTables() : nullptr;
}

// The caller must have made sure that StoredDefaultSchema is not null. An empty Names means the
// whole default schema, not no tables. If a lookup throws, the list is emptied, so it never stays
// half filled.
void TKVRLocalDatabaseManager::FillTableList(TKVRReferencedTables& List, const std::vector<std::u16string>& Names) {
  TKVRSchema& Schema = *StoredDefaultSchema();
  List.Clear();
  try {
    if (Names.empty()) {
      TKVRBaseTables& Tables = Schema.Tables();
      for (int32_t I = 0; I < Tables.Count(); ++I) List.Add(Tables.GetTable(I));
    } else {
      for (const std::u16string& Name : Names)
        List.Add(static_cast<TKVRBaseTable*>(FCatalog->FindTable(&Schema, Name, FSessionManager.CurrentUser(), true, false)));
    }
  } catch (...) {
    List.Clear();
    throw;
  }
}

void TKVRLocalDatabaseManager::SetTransactionTables(const std::vector<std::u16string>& Names) {
  TKVRSchema* Schema = StoredDefaultSchema();
  if (!Schema) return;
  TKVRReferencedTables& List = Schema->TransactionTables();
  FillTableList(List, Names);
  // One common order by lock slot keeps two sessions from each waiting for a table the other has
  // locked. Duplicates have to go because LockTransactionTables compares counts: the names A, B, A
  // in a schema of three tables would otherwise give 3 and look like the whole schema, while the
  // real count is 2.
  List.SortByLockSlot();
  List.RemoveDuplicates();
}

void TKVRLocalDatabaseManager::ClearTransactionTables() {
  if (TKVRReferencedTables* List = TransactionTables()) List->Clear();
}

// ---- Batch tables ----

namespace {
// A table's batch position and flag as no batch operation has touched them.
void ResetBatchState(TKVRBaseTable& Table) {
  Table.SetBatchOffset(0);
  Table.SetBatchSize(0);
  Table.SetBatchPos(0);
  Table.SetBatchTimeStamp(0);
  Table.SetBatchOperation(false);
}
}  // namespace

TKVRReferencedTables* TKVRLocalDatabaseManager::BatchTables() const {
  TKVRSchema* Schema = StoredDefaultSchema();
  return Schema ? &Schema->BatchTables() : nullptr;
}

// Batch tables are ordered by ID, not by lock slot, as no locks are taken here. Each one starts
// with a clean batch position.
void TKVRLocalDatabaseManager::SetBatchTables(const std::vector<std::u16string>& Names) {
  TKVRSchema* Schema = StoredDefaultSchema();
  if (!Schema) return;
  TKVRReferencedTables& List = Schema->BatchTables();
  FillTableList(List, Names);
  List.SortByID();
  List.RemoveDuplicates();
  for (int32_t I = 0; I < List.Count(); ++I) ResetBatchState(*List.GetTable(I));
}

void TKVRLocalDatabaseManager::ClearBatchTables() {
  TKVRReferencedTables* List = BatchTables();
  if (!List) return;
  // The tables are reached through the list, so they are reset before it is cleared.
  for (int32_t I = List->Count() - 1; I >= 0; --I) ResetBatchState(*List->GetTable(I));
  List->Clear();
}

// Locks all the tables or none: if the third one fails (I = 2), tables 1 and 0 are unlocked again
// and the error goes on to the caller. With exclusive file access the tables are locked one by one
// even when the list covers the whole schema.
void TKVRLocalDatabaseManager::LockTransactionTables(TKVRLockType LockType, int32_t LockTimeout) {
  TKVRSchema* Schema = StoredDefaultSchema();
  TKVRReferencedTables* List = TransactionTables();
  const int32_t Count = List ? List->Count() : 0;
  // Between processes one lock on the whole database is cheaper than one per table.
  if (!FFileManager->ExclusiveFileAccess() && Count == (Schema ? Schema->Tables().Count() : 0)) {
    FLockManager->LockObject(FDatabase, LockType, LockTimeout);
    return;
  }
  for (int32_t I = 0; I < Count; ++I) {
    try {
      FLockManager->LockObject(List->GetTable(I), LockType, LockTimeout);
    } catch (...) {
      for (int32_t J = I - 1; J >= 0; --J) {
        try {
          FLockManager->UnlockObject(List->GetTable(J), LockType);
        } catch (...) {
          // The lock error is the one to report.
        }
      }
      throw;
    }
  }
}

// Reads from the database's lock state whether the transaction holds one database lock or table
// locks. Commit can use it for ltWrite because the ltTransaction lock is still held then. Table
// locks go in the reverse order of locking.
void TKVRLocalDatabaseManager::UnlockTransactionTables(TKVRLockType LockType) {
  if (FDatabase->LockState().Contains(lsTransactionLocked)) {
    FLockManager->UnlockObject(FDatabase, LockType);
    return;
  }
  if (TKVRReferencedTables* List = TransactionTables())
    for (int32_t I = List->Count() - 1; I >= 0; --I) FLockManager->UnlockObject(List->GetTable(I), LockType);
}

void TKVRLocalDatabaseManager::StartTransaction(const std::vector<std::u16string>& TableNames, int32_t LockTimeout) {
  Logged(KVRFunctionStartTransaction, [&] {
    CheckNoActiveTransaction(FormatString(u"START TRANSACTION ON %s", DatabaseName()));
    // The catalog is held just while names are resolved and locks taken, not for the life of the
    // transaction. The nested handlers undo exactly the steps that had succeeded, and the first
    // error is the one reported.
    FCatalogManager->BeginRead();
    try {
      SetTransactionTables(TableNames);
      try {
        LockTransactionTables(ltTransaction, LockTimeout);
        try {
          FDatabase->StartTransaction();
          FTableManagers->StartTransaction();
        } catch (...) {
          std::exception_ptr First = std::current_exception();
          try {
            FDatabase->EndTransaction();
          } catch (...) {
          }
          try {
            UnlockTransactionTables(ltTransaction);
          } catch (...) {
          }
          std::rethrow_exception(First);
        }
      } catch (...) {
        ClearTransactionTables();
        throw;
      }
    } catch (...) {
      try {
        FCatalogManager->EndRead();
      } catch (...) {
      }
      throw;
    }
    FCatalogManager->EndRead();
  });
}

// With KeepTransactionLocks the database stays in its transaction with the same tables and
// ltTransaction locks, so more work can follow until a later Commit or Rollback ends it.
void TKVRLocalDatabaseManager::Commit(bool FlushAfterCommit, bool KeepTransactionLocks) {
  Logged(KVRFunctionCommit, [&] {
    CheckActiveTransaction(FormatString(u"COMMIT ON %s", DatabaseName()));
    // The committer waits until no reader holds the tables.
    LockTransactionTables(ltWrite, -1);
    std::exception_ptr Failed;
    try {
      FTableManagers->Commit(FlushAfterCommit);
    } catch (...) {
      Failed = std::current_exception();
    }
    // Released also after a failed write: the transaction stays open and can be rolled back.
    try {
      UnlockTransactionTables(ltWrite);
    } catch (...) {
      // A failed commit takes precedence over a failed unlock.
      if (!Failed) Failed = std::current_exception();
    }
    if (Failed) std::rethrow_exception(Failed);
    if (!KeepTransactionLocks) EndTransaction();
  });
}

// Unlike Commit, it takes no ltWrite locks before calling the managers.
void TKVRLocalDatabaseManager::Rollback() {
  Logged(KVRFunctionRollback, [&] {
    CheckActiveTransaction(FormatString(u"ROLLBACK ON %s", DatabaseName()));
    FTableManagers->Rollback();
    EndTransaction();
  });
}

void TKVRLocalDatabaseManager::EndTransaction() {
  // Unlocking needs the table list, so clearing it comes last; managers are closed after the locks
  // are gone.
  FDatabase->EndTransaction();
  UnlockTransactionTables(ltTransaction);
  FTableManagers->CloseAllUnused();
  ClearTransactionTables();
}

}  // namespace kvr
