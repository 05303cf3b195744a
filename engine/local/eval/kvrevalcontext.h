// The evaluator context: the facts the session's interpreter works under while it runs one statement or
// routine (which database, which events to raise, the current and result rows, and the flags routines
// and their callers exchange), and the narrow view of a database the interpreter has. A context belongs
// to one session and is used by the thread holding that session; it takes no locks.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "engine/base/kvrerror.h"
#include "engine/storage/kvrschemamgr.h"

namespace kvr {

class TKVRCatalog;
class TKVRExprToken;
class TKVRSessionServices;
class TKVRPrivilegedConfigObject;
class TKVRRowValues;
class TKVRVirtualTable;

// What the interpreter needs of the database it runs against; the local database manager implements it.
class TKVREvaluatorDatabase {
 public:
  virtual ~TKVREvaluatorDatabase() = default;
  // The database's name, as CURRENT_DATABASE answers it.
  virtual std::u16string EvaluatorDatabaseName() = 0;
  // The session that opened the database.
  virtual TKVRSessionServices& EvaluatorSession() = 0;
  // The database's catalog; nullptr while the database is closed.
  virtual TKVRCatalog* EvaluatorCatalog() = 0;
  // The configuration's object of the database (its object state marks a running transaction).
  virtual TKVRPrivilegedConfigObject* EvaluatorDatabaseObject() = 0;
  // Ends one use of the database (Close without force).
  virtual void EvaluatorClose() = 0;
};

// How a script runs under the debugger.
enum TKVREvaluationState : uint8_t { esRun, esStepOver, esStepInto, esStop };

// Raised before each statement and condition (Error nullptr) and when one fails (the error).
using TKVREvaluatorNotificationEvent = std::function<void(TKVRExprToken& Token, const std::exception* Error)>;

// The fields a manager's context has too (current table and row, operation, error being handled,
// abort and retry flags, loading updates) are the base's.
class TKVREvaluatorContext : public TKVRManagerContext {
 public:
  // Every field empty, false or 0.
  TKVREvaluatorContext() = default;
  TKVREvaluatorContext(const TKVREvaluatorContext&) = delete;
  TKVREvaluatorContext& operator=(const TKVREvaluatorContext&) = delete;
  bool IsEvaluatorContext() const override { return true; }

  // The database that owns the code being run; setting it makes it the current one too.
  TKVREvaluatorDatabase* DatabaseManager() const { return FDatabaseManager; }
  void SetDatabaseManager(TKVREvaluatorDatabase* Value) {
    FDatabaseManager = Value;
    FCurrentDatabaseManager = Value;
  }
  // The database statements run against now (another one after USE, or during IMPORT and EXPORT).
  TKVREvaluatorDatabase* CurrentDatabaseManager() const { return FCurrentDatabaseManager; }
  void SetCurrentDatabaseManager(TKVREvaluatorDatabase* Value) { FCurrentDatabaseManager = Value; }
  // When the current database is another one than the owning database, closes it once; the owning
  // database is current again afterwards, also when closing raises (the error passes on).
  void RestoreDatabaseManager();

  TKVREvaluatorNotificationEvent OnNotification;

  bool StatementResult() const { return FStatementResult; }
  void SetStatementResult(bool Value) { FStatementResult = Value; }
  TKVREvaluationState EvaluationState() const { return FEvaluationState; }
  void SetEvaluationState(TKVREvaluationState Value) { FEvaluationState = Value; }
  bool NotifyExceptions() const { return FNotifyExceptions; }
  void SetNotifyExceptions(bool Value) { FNotifyExceptions = Value; }
  bool FoundErrors() const { return FFoundErrors; }
  void SetFoundErrors(bool Value) { FFoundErrors = Value; }
  // The result row under construction (select-column and aggregate references).
  TKVRRowValues* ResultRowValues() const { return FResultRowValues; }
  void SetResultRowValues(TKVRRowValues* Value) { FResultRowValues = Value; }

  // Copies every field of ContextToAssign, events included; from a manager's plain context the fields
  // it has, the others keeping theirs.
  void Assign(const TKVRManagerContext& ContextToAssign);
  // Every field and event empty, false or 0 again, as a new context has them.
  void Clear();

 private:
  TKVREvaluatorDatabase* FDatabaseManager = nullptr;
  TKVREvaluatorDatabase* FCurrentDatabaseManager = nullptr;
  bool FStatementResult = false;
  TKVREvaluationState FEvaluationState = esRun;
  bool FNotifyExceptions = false;
  bool FFoundErrors = false;
  TKVRRowValues* FResultRowValues = nullptr;
};

}  // namespace kvr
