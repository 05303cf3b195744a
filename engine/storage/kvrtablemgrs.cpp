#include "engine/storage/kvrtablemgrs.h"

#include "engine/catalog/kvrtable.h"
#include "engine/storage/kvrtablemgr.h"

namespace kvr {

TKVRTableManagers::TKVRTableManagers(TKVRTableDatabase* OwnerDatabaseManager)
    : TKVRSchemaObjectManagers(OwnerDatabaseManager), FTableDatabase(OwnerDatabaseManager) {}

TKVRTableManagers::~TKVRTableManagers() = default;

std::unique_ptr<TKVRSchemaObjectManager> TKVRTableManagers::CreateManager(TKVRManagerDatabase* OwnerDatabaseManager,
                                                                          TKVRPrivilegedConfigObject* SchemaObject) {
  (void)OwnerDatabaseManager;
  auto* Table = static_cast<TKVRBaseTable*>(SchemaObject);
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
  int32_t Handle = 0;
  TKVRSchemaObjectManager* Manager = nullptr;
  while (NextManager(Handle, Manager)) static_cast<TKVRTableManager*>(Manager)->Commit(FlushAfterCommit);
}

void TKVRTableManagers::Rollback() {
  int32_t Handle = 0;
  TKVRSchemaObjectManager* Manager = nullptr;
  while (NextManager(Handle, Manager)) static_cast<TKVRTableManager*>(Manager)->Rollback();
}

}  // namespace kvr
