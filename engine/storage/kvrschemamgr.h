// Run-time managers of the tables, views and routines of one open database, and the lists that own
// them. A manager is taken into use with Open and released with Close; it locks its catalog object
// through the database's lock manager (shared while in use or kept open, exclusive for structural
// work). The catalog object holds only its manager's handle in the list, 0 when it has none.
// Threads: a list and its managers belong to one session and are used on that session's thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrlockable.h"
#include "engine/base/kvrsessionmgr.h"

namespace kvr {

class TKVRCursor;
class TKVRExprToken;
class TKVRHandleObjects;
class TKVRLockManager;
class TKVRPrivilegedConfigObject;
class TKVRRowValues;
class TKVRUser;
class TKVRViewManager;
class TKVRViewQuery;
class TKVRVirtualTable;
class TKVRVirtualTableManager;
class EKVRException;

// What a row operation is doing, as the evaluation context tells triggers and expressions.
enum TKVRTableOperation : uint8_t { toInsertRow, toUpdateRow, toDeleteRow, toLoadRow, toVerifyRow };

// The evaluation context a manager owns. Code that evaluates on the manager's behalf installs a
// fresh copy of it in the session's evaluator (TKVRManagerEvaluator::PushContext) and reports
// through these events, which the manager binds to its own handlers. The session's evaluator derives
// its own context from this one and copies these fields with it.
class TKVRManagerContext {
 public:
  virtual ~TKVRManagerContext() = default;
  // True for the statement evaluator's context (a TKVREvaluatorContext): its copies and restores,
  // made for every filter evaluation, tell it so without a dynamic cast.
  virtual bool IsEvaluatorContext() const { return false; }

  std::function<void(int32_t PercentDone, bool& Continue)> OnProgress;
  std::function<void(std::u16string_view Text)> OnStatusMessage;
  std::function<void(std::u16string_view Text)> OnLogMessage;

  // The table or view whose rows expressions read; not owned.
  TKVRVirtualTable* CurrentTable() const { return FCurrentTable; }
  void SetCurrentTable(TKVRVirtualTable* Value) { FCurrentTable = Value; }
  // The row whose columns an expression reads; not owned, nullptr for none.
  TKVRRowValues* CurrentRowValues() const { return FCurrentRowValues; }
  void SetCurrentRowValues(TKVRRowValues* Value) { FCurrentRowValues = Value; }
  bool LoadingUpdates() const { return FLoadingUpdates; }
  void SetLoadingUpdates(bool Value) { FLoadingUpdates = Value; }
  TKVRTableOperation OperationType() const { return FOperationType; }
  void SetOperationType(TKVRTableOperation Value) { FOperationType = Value; }
  // The error an ERROR trigger handles; not owned, alive while the trigger runs; nullptr otherwise.
  const EKVRException* CurException() const { return FCurException; }
  void SetCurException(const EKVRException* Value) { FCurException = Value; }
  // Set by an ERROR trigger's RETRY and by ABORT in a trigger body.
  bool RetryAfterException() const { return FRetryAfterException; }
  void SetRetryAfterException(bool Value) { FRetryAfterException = Value; }
  bool Aborted() const { return FAborted; }
  void SetAborted(bool Value) { FAborted = Value; }

 protected:
  // The fields above (not the events) from another context: for the evaluator's copies.
  void AssignFields(const TKVRManagerContext& From) {
    FCurrentTable = From.FCurrentTable;
    FCurrentRowValues = From.FCurrentRowValues;
    FLoadingUpdates = From.FLoadingUpdates;
    FOperationType = From.FOperationType;
    FCurException = From.FCurException;
    FRetryAfterException = From.FRetryAfterException;
    FAborted = From.FAborted;
  }

 private:
  TKVRVirtualTable* FCurrentTable = nullptr;
  TKVRRowValues* FCurrentRowValues = nullptr;
  bool FLoadingUpdates = false;
  TKVRTableOperation FOperationType = toInsertRow;
  const EKVRException* FCurException = nullptr;
  bool FRetryAfterException = false;
  bool FAborted = false;
};

// What managers need of the session's statement evaluator.
class TKVRManagerEvaluator {
 public:
  virtual ~TKVRManagerEvaluator() = default;

  // Installs a fresh copy of Context (events and fields) as the current context and answers the
  // previous one, which PopContext takes back.
  virtual TKVRManagerContext* PushContext(TKVRManagerContext& Context) = 0;
  // Frees the current context and reinstates Previous.
  virtual void PopContext(TKVRManagerContext* Previous) = 0;
  // The context installed now.
  virtual TKVRManagerContext& CurrentContext() = 0;
  // Prepares, evaluates and releases a compiled tree (nothing for nullptr). Evaluate leaves the
  // result in the root token's value.
  virtual void Initialize(TKVRExprToken* Tokens) = 0;
  virtual void Evaluate(TKVRExprToken* Tokens) = 0;
  virtual void Reset(TKVRExprToken* Tokens) = 0;
  // A row variable of a trigger routine: Push saves Token's value on the evaluator's value stack and
  // gives the token a fresh row value over RowValues (nullptr: no row); Pop frees that value and
  // restores the saved one.
  virtual void PushRowVariable(TKVRExprToken& Token, TKVRRowValues* RowValues) = 0;
  virtual void PopRowVariable(TKVRExprToken& Token) = 0;
  // Clears the current context's abort, retry and evaluation state and runs a compiled routine body
  // (a trigger's); ABORT and RETRY in the body set the context's Aborted and RetryAfterException.
  virtual void ExecuteRoutineBody(TKVRExprToken* Tokens) = 0;
};

// What a manager needs of the open database that owns it and of that database's session.
class TKVRManagerDatabase {
 public:
  virtual ~TKVRManagerDatabase() = default;

  // The database's lock manager; it outlives every manager of the database.
  virtual TKVRLockManager& LockManager() = 0;
  // A new evaluation context bound to this database (never nullptr).
  virtual std::unique_ptr<TKVRManagerContext> CreateContext() = 0;
  // The session's evaluator; it outlives every manager of the session.
  virtual TKVRManagerEvaluator& Evaluator() = 0;
  // The session's character set, in which managers make their row values.
  virtual int32_t CharacterSet() = 0;
  virtual TKVRRowLockProtocol RowLockProtocol() = 0;
  // Raises error 503 "The current user does not have the proper privileges to perform this
  // operation (OperationName)" when the session's current user lacks Privilege (1 INSERT, 2 UPDATE,
  // 3 DELETE) on Object.
  virtual void CheckPrivilege(TKVRPrivilegedConfigObject& Object, int32_t Privilege,
                              std::u16string_view OperationName) = 0;
  // The configuration's System user.
  virtual TKVRUser* SystemUser() = 0;
  // The user the session works as now (nullptr when it has none).
  virtual TKVRUser* EffectiveUser() { return nullptr; }
  // Saves the session's effective user and makes User effective; each push is matched by a pop,
  // also when the work between fails.
  virtual void PushCurrentUser(TKVRUser* User) = 0;
  virtual void PopCurrentUser() = 0;
  // The session's progress, status and log services; Continue is false when the client cancels.
  virtual void StartProgress() = 0;
  virtual void EndProgress() = 0;
  virtual void SetProgress(int32_t PercentDone, bool& Continue) = 0;
  virtual void StatusMessage(std::u16string_view Text) = 0;
  // A status message the SQL run for a manager sends (SET STATUS MESSAGE in a trigger body, say):
  // the user's own, which a running progress lets through at its outermost level. StatusMessage
  // unless the session tells the two apart.
  virtual void UserStatusMessage(std::u16string_view Text) { StatusMessage(Text); }
  virtual void LogMessage(std::u16string_view Text) = 0;
  // Logs E as an error event under FunctionCode (an engine error 1005 is not logged).
  virtual void LogException(const std::exception& E, int32_t FunctionCode) noexcept = 0;
  // A new local cursor over Manager's rows, indexed or plain, with the name and flags given; no
  // index is active and no column mapped yet.
  virtual std::unique_ptr<TKVRCursor> CreateLocalCursor(TKVRVirtualTableManager& Manager,
                                                        std::u16string_view CursorName, bool OpenReadOnly,
                                                        bool OpenExclusive, bool Indexed) = 0;
  // A new executor of the query of OwnerViewManager's view (never nullptr). Statement execution
  // provides it; without it, error 902 "An error occurred with the view <name> (No query executor is
  // available for the view's query)".
  virtual std::unique_ptr<TKVRViewQuery> CreateViewQuery(TKVRViewManager& OwnerViewManager);
};

// Makes User the session's effective user until the frame ends.
class TKVRUserFrame {
 public:
  TKVRUserFrame(TKVRManagerDatabase& Database, TKVRUser* User) : FDatabase(Database) {
    FDatabase.PushCurrentUser(User);
  }
  ~TKVRUserFrame() { FDatabase.PopCurrentUser(); }
  TKVRUserFrame(const TKVRUserFrame&) = delete;
  TKVRUserFrame& operator=(const TKVRUserFrame&) = delete;

 private:
  TKVRManagerDatabase& FDatabase;
};

// Installs a fresh copy of a context in the evaluator until the frame ends; Current() is that copy.
class TKVRContextFrame {
 public:
  TKVRContextFrame(TKVRManagerEvaluator& Evaluator, TKVRManagerContext& Context)
      : FEvaluator(Evaluator), FPrevious(Evaluator.PushContext(Context)) {}
  ~TKVRContextFrame() { FEvaluator.PopContext(FPrevious); }
  TKVRContextFrame(const TKVRContextFrame&) = delete;
  TKVRContextFrame& operator=(const TKVRContextFrame&) = delete;

  TKVRManagerContext& Current() { return FEvaluator.CurrentContext(); }

 private:
  TKVRManagerEvaluator& FEvaluator;
  TKVRManagerContext* FPrevious;
};

// Base of the table, view and routine managers. The hooks are empty here; kinds fill them.
// States: registered (after the list's Get), in use (opened, initialized, UseCount >= 1), kept open
// (opened, not initialized, UseCount 0, the shared lock still held) and closed.
class TKVRSchemaObjectManager : public TKVRHandleObject {
 public:
  // Neither argument is owned; both outlive the manager. Creates the manager's context.
  TKVRSchemaObjectManager(TKVRManagerDatabase* OwnerDatabaseManager, TKVRPrivilegedConfigObject* SchemaObjectToManage);
  ~TKVRSchemaObjectManager() override;
  TKVRSchemaObjectManager(const TKVRSchemaObjectManager&) = delete;
  TKVRSchemaObjectManager& operator=(const TKVRSchemaObjectManager&) = delete;

  TKVRManagerDatabase* DatabaseManager() const { return FDatabaseManager; }
  TKVRPrivilegedConfigObject* SchemaObject() const { return FSchemaObject; }
  TKVRManagerContext* Context() const { return FContext.get(); }
  // The session's evaluator, taken at construction.
  TKVRManagerEvaluator& Evaluator() const { return *FEvaluator; }
  bool Initialized() const { return FInitialized; }
  bool Opened() const { return FOpened; }
  bool Opening() const { return FOpening; }
  bool Closing() const { return FClosing; }
  int32_t UseCount() const { return FUseCount; }
  // The opens with OpenReferenced not yet closed; inside OpenReferencedObjects and
  // CloseReferencedObjects, those other than the one being made or undone.
  int32_t ReferencedOpenCount() const { return FRefOpenCount; }
  bool KeepOpen() const { return FKeepOpen; }
  void SetKeepOpen(bool Value) { FKeepOpen = Value; }

  // Takes the manager into use: opens and initializes a closed object, reopens (unless in a
  // transaction) and initializes a kept-open one, and with OpenReferenced also opens the objects it
  // references. The use counts only when the object ends opened and initialized, so a re-entrant
  // Open during the object's own opening counts nothing. A failed first Open leaves the object
  // closed (UninitializeObject and CloseObject have run); the caller's lock stays.
  void Open(bool OpenReferenced);
  // Ends one use. At UseCount 0 (or with ForceClose) the object is uninitialized, and closed unless
  // kept open; a closed object's lock is released when UnlockAfterClose is set. Every step runs even
  // when an earlier one fails; the first failure is raised at the end.
  void Close(bool ForceClose, bool CloseReferenced, bool UnlockAfterClose);
  // Closes completely whatever the use count; keep-open is cleared.
  virtual void ForceClose();

  // True when a lock of LockType was taken on the object; false when none was needed (or ltNone).
  // An exclusive request on a kept-open, unused manager first releases the manager's own shared lock.
  // Raises the object's lock error when the lock cannot be had in the object's default wait.
  bool LockObject(TKVRLockType LockType);
  // Releases a held lock of LockType; nothing for ltNone. Releasing ltRead also ends a deferred one.
  void UnlockObject(TKVRLockType LockType);
  // An ltRead lock deferred by a read that found nothing it reads changed (see the table manager's
  // CheckForChanges): taken when the read has to reach the files, dropped by UnlockObject(ltRead).
  bool ReadLockDeferred() const { return FReadLockDeferred; }
  void DeferReadLock() { FReadLockDeferred = true; }
  // The deferred lock given up untaken; for a caller that found no ltRead held (UnlockObject's
  // first step then).
  void ForgetDeferredReadLock() { FReadLockDeferred = false; }
  // Takes the deferred ltRead lock now (raising the lock error when it cannot be had); nothing when
  // none is deferred.
  void TakeDeferredReadLock();
  // True while a forced close runs the kind's CloseObject.
  bool ClosingForced() const { return FClosingForced; }
  void SaveKeepOpen() { FLastKeepOpen = FKeepOpen; }
  void RestoreKeepOpen() { FKeepOpen = FLastKeepOpen; }
  // The session's privilege error 503 when its current user lacks Privilege on the object.
  void CheckPrivilege(int32_t Privilege, std::u16string_view OperationName);

  // Handlers of the context's events: passed on to the session.
  void SetProgress(int32_t PercentDone, bool& Continue);
  void StatusMessage(std::u16string_view Text);
  void LogMessage(std::u16string_view Text);

 protected:
  virtual bool CanKeepOpen() { return false; }
  virtual void OpenObject() {}
  virtual void ReopenObject() {}
  virtual void OpenReferencedObjects() {}
  virtual void InitializeObject() {}
  virtual void UninitializeObject() {}
  virtual void CloseReferencedObjects() {}
  virtual void CloseObject() {}

 private:
  // InitializeObject; on failure UninitializeObject runs and the error passes on.
  void Initialize();

  TKVRManagerDatabase* FDatabaseManager;
  TKVRPrivilegedConfigObject* FSchemaObject;
  TKVRManagerEvaluator* FEvaluator;
  std::unique_ptr<TKVRManagerContext> FContext;
  bool FInitialized = false;
  bool FOpened = false;
  bool FOpening = false;
  bool FClosing = false;
  int32_t FUseCount = 0;
  int32_t FRefOpenCount = 0;
  bool FKeepOpen = false;
  bool FLastKeepOpen = false;
  bool FReadLockDeferred = false;
  bool FClosingForced = false;
};

// The managers of one kind of object of one open database, addressed by handle (1 to
// GetMaximumSize). The list owns its managers; removing a manager frees it.
class TKVRSchemaObjectManagers : public TKVRBaseObject {
 public:
  // OwnerDatabaseManager is not owned and outlives the list.
  explicit TKVRSchemaObjectManagers(TKVRManagerDatabase* OwnerDatabaseManager);
  // Frees every manager still in the list.
  ~TKVRSchemaObjectManagers() override;
  TKVRSchemaObjectManagers(const TKVRSchemaObjectManagers&) = delete;
  TKVRSchemaObjectManagers& operator=(const TKVRSchemaObjectManagers&) = delete;

  TKVRManagerDatabase* DatabaseManager() const { return FDatabaseManager; }

  // The object's manager. When it has none in this list: a new one, registered under the lowest free
  // handle, whose handle the object then holds, when CreateIfNotFound; nullptr otherwise. Raises
  // "Handle objects container capacity (N) exceeded" when the list is full (nothing changes).
  TKVRSchemaObjectManager* Get(TKVRPrivilegedConfigObject* SchemaObject, bool CreateIfNotFound);
  // Get, lock with LockType and open with the referenced objects. A manager that is opening (a
  // reference cycle back into it) is opened again without a lock. On failure the lock this call took
  // is released and a manager with no users leaves the list before the error passes on.
  TKVRSchemaObjectManager* Open(TKVRPrivilegedConfigObject* SchemaObject, TKVRLockType LockType);
  // Frees the object's manager after closing it completely; nothing when the object has none.
  void Remove(TKVRPrivilegedConfigObject* SchemaObject);
  // Each manager, lowest handle first, loses keep-open and one use.
  void CloseAll();
  // Each unused manager closes, kept-open ones too (their keep-open cleared), releasing their locks.
  void CloseAllUnused();
  // Each manager that is not open leaves the list and is freed.
  void RemoveAllUnused();
  // Advances Handle (start with 0) to the next manager; false with Manager nullptr at the end.
  bool NextManager(int32_t& Handle, TKVRSchemaObjectManager*& Manager) const;

 protected:
  // A new manager of the list's kind for SchemaObject.
  virtual std::unique_ptr<TKVRSchemaObjectManager> CreateManager(TKVRManagerDatabase* OwnerDatabaseManager,
                                                                 TKVRPrivilegedConfigObject* SchemaObject) = 0;
  virtual int32_t GetMaximumSize() const { return 4096; }

 private:
  // The handle table, created on first use with GetMaximumSize entries.
  TKVRHandleObjects& Managers() const;
  // The manager registered under the object's handle, when it manages that object.
  TKVRSchemaObjectManager* Find(const TKVRPrivilegedConfigObject* SchemaObject) const;
  // Takes Manager out of the table, clears its object's handle, force-closes and frees it.
  void Discard(TKVRSchemaObjectManager* Manager);

  TKVRManagerDatabase* FDatabaseManager;
  mutable std::unique_ptr<TKVRHandleObjects> FManagers;
};

}  // namespace kvr
