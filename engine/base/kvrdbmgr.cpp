/*
 * Holds the opened flag and the four handle tables that concrete database managers build on;
 * opening only sets the flag, while closing clears it and then empties the tables.
 */
#include "engine/base/kvrdbmgr.h"

namespace kvr {

namespace {
constexpr int32_t ManagerTableSize = 4096;
}  // namespace

TKVRDatabaseManager::TKVRDatabaseManager()
    : FCursors(ManagerTableSize, false),
      FStatementManagers(ManagerTableSize, false),
      FProcedureManagers(ManagerTableSize, false),
      FScriptManagers(ManagerTableSize, false) {}

TKVRDatabaseManager::~TKVRDatabaseManager() = default;

void TKVRDatabaseManager::Open(TKVRLockType DatabaseLockType) {
  (void)DatabaseLockType;
  FOpened = true;
}

void TKVRDatabaseManager::Close(bool ForceClose) {
  (void)ForceClose;
  // Cleared first, so an object that asks while it is being freed already sees the manager closed.
  FOpened = false;
  FScriptManagers.FreeObjects();
  FProcedureManagers.FreeObjects();
  FStatementManagers.FreeObjects();
  FCursors.FreeObjects();
}

}  // namespace kvr
