// The table managers of one open database, and the transaction that spans all of its tables. The
// list belongs to one database manager of one session and is used on that session's thread.
#pragma once

#include <memory>

#include "engine/storage/kvrschemamgr.h"

namespace kvr {

class TKVRTableDatabase;

class TKVRTableManagers : public TKVRSchemaObjectManagers {
 public:
  // OwnerDatabaseManager is not owned and outlives the list.
  explicit TKVRTableManagers(TKVRTableDatabase* OwnerDatabaseManager);
  ~TKVRTableManagers() override;

  // Every manager in handle order joins the database's transaction (closed ones are skipped); the
  // first that raises stops the pass.
  void StartTransaction();
  // Every manager commits (flushing its files when FlushAfterCommit) or rolls back; managers that
  // are closed or hold no transaction are left alone. The first that raises stops the pass.
  void Commit(bool FlushAfterCommit);
  void Rollback();

 protected:
  // The database's manager of a query result table, else a table manager.
  std::unique_ptr<TKVRSchemaObjectManager> CreateManager(TKVRManagerDatabase* OwnerDatabaseManager,
                                                         TKVRPrivilegedConfigObject* SchemaObject) override;
  int32_t GetMaximumSize() const override { return 4096; }

 private:
  TKVRTableDatabase* FTableDatabase;
};

}  // namespace kvr
