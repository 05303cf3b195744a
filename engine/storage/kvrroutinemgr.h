// The run-time manager of one stored procedure or function, and the routine manager list of an open
// database. Opening compiles the routine (and loads an external routine's module) as the routine's
// owner and prepares an SQL body for the evaluator; the last close releases both again.
// Threads: a manager and its list belong to one session and are used on that session's thread.
#pragma once

#include <memory>

#include "engine/storage/kvrschemamgr.h"

namespace kvr {

class TKVRRoutine;

// Event function code under which a failure of closing a routine is logged.
constexpr int32_t KVRFunctionCloseRoutine = 0;

class TKVRRoutineManager : public TKVRSchemaObjectManager {
 public:
  TKVRRoutineManager(TKVRManagerDatabase* OwnerDatabaseManager, TKVRRoutine* SchemaObjectToManage);

  TKVRRoutine* Routine() const { return FRoutine; }

 protected:
  // As the routine's owner: compiles the routine; an external routine also loads its module.
  void OpenObject() override;
  // As the routine's owner, in the manager's context: an SQL routine's body is prepared.
  void InitializeObject() override;
  // In the manager's context: an SQL routine's body is released.
  void UninitializeObject() override;
  // Releases an external routine's module, then decompiles. Failures are logged (function code 0)
  // and swallowed, so closing always completes.
  void CloseObject() override;

 private:
  TKVRRoutine* FRoutine;
};

class TKVRRoutineManagers : public TKVRSchemaObjectManagers {
 public:
  using TKVRSchemaObjectManagers::TKVRSchemaObjectManagers;

 protected:
  // A TKVRRoutineManager; SchemaObject must be a TKVRRoutine.
  std::unique_ptr<TKVRSchemaObjectManager> CreateManager(TKVRManagerDatabase* OwnerDatabaseManager,
                                                         TKVRPrivilegedConfigObject* SchemaObject) override;
};

}  // namespace kvr
