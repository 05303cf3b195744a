/*
 * Ties a stored routine's compiled state to the opening and closing of its manager. Opening
 * compiles it and, for an external routine, loads a module; initializing hands an SQL body's
 * tokens to the evaluator, and the uninitialize and close steps undo this. Scoped frames set the
 * user and the evaluator's context for the length of one call.
 */
#include "engine/storage/kvrroutinemgr.h"

#include <exception>

#include "engine/catalog/kvrroutine.h"

namespace kvr {

TKVRRoutineManager::TKVRRoutineManager(TKVRManagerDatabase* OwnerDatabaseManager, TKVRRoutine* SchemaObjectToManage)
    : TKVRSchemaObjectManager(OwnerDatabaseManager, SchemaObjectToManage), FRoutine(SchemaObjectToManage) {}

void TKVRRoutineManager::OpenObject() {
  // A routine's code binds its names as its owner sees them: a body never sees more than its owner.
  TKVRUserFrame Owner(*DatabaseManager(), FRoutine->Owner());
  FRoutine->Compile();
  if (FRoutine->ImplementationType() == KVRRoutineExternal) FRoutine->OpenModule();
}

void TKVRRoutineManager::InitializeObject() {
  if (FRoutine->ImplementationType() != KVRRoutineSQL) return;
  TKVRUserFrame Owner(*DatabaseManager(), FRoutine->Owner());
  TKVRContextFrame Frame(Evaluator(), *Context());
  Evaluator().Initialize(FRoutine->Definition().Tokens());
}

void TKVRRoutineManager::UninitializeObject() {
  if (FRoutine->ImplementationType() != KVRRoutineSQL) return;
  TKVRContextFrame Frame(Evaluator(), *Context());
  Evaluator().Reset(FRoutine->Definition().Tokens());
}

void TKVRRoutineManager::CloseObject() {
  auto Logged = [this](auto Step) {
    try {
      Step();
    } catch (const std::exception& E) {
      DatabaseManager()->LogException(E, KVRFunctionCloseRoutine);
    }
  };
  if (FRoutine->ImplementationType() == KVRRoutineExternal) Logged([this] { FRoutine->CloseModule(); });
  Logged([this] { FRoutine->Decompile(); });
}

std::unique_ptr<TKVRSchemaObjectManager> TKVRRoutineManagers::CreateManager(TKVRManagerDatabase* OwnerDatabaseManager,
                                                                            TKVRPrivilegedConfigObject* SchemaObject) {
  // The cast is unchecked: an object of any other type here would be undefined behaviour.
  return std::make_unique<TKVRRoutineManager>(OwnerDatabaseManager, static_cast<TKVRRoutine*>(SchemaObject));
}

}  // namespace kvr
