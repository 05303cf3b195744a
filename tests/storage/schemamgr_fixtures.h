// A database of schema-object managers for tests: a real lock file in a scratch folder, catalog
// objects laid out as a database's tables are in its lock file, and managers whose hooks record
// their calls and fail on request.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/catalog/kvrprivilege.h"
#include "engine/storage/kvrschemamgr.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvreval.h"
#include "tests/base/kvr_test_locks.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {

// A table of a database's catalog: table K's shared and exclusive range as the lock file places it.
// The behaviour fields steer the manager made for it.
class TTestSchemaObject : public TKVRPrivilegedConfigObject {
 public:
  // K alone decides which bytes of the lock file and which lock index the object gets, so two
  // objects with the same K stand for the same table even when they live in different processes.
  TTestSchemaObject(int32_t K, std::u16string TableName)
      : TKVRPrivilegedConfigObject(nullptr), FK(K), FName(std::move(TableName)) {}

  std::u16string GetName() const override { return FName; }
  std::u16string GetTypeName() const override { return u"table"; }
  // Table K's range starts at 8193 + 4096 * K: table 1 begins at 12289 and ends at 16384, and
  // table 2 begins at 16385, so neighbours touch without overlapping. Shared and exclusive locks
  // use the same bytes and therefore conflict with each other.
  int32_t GetLockSpaceOffset(TKVRLockType T) const override {
    return T == ltShared || T == ltExclusive ? 8193 + 4096 * FK : 0;
  }
  int32_t GetLockSpaceRange(TKVRLockType T) const override { return T == ltShared || T == ltExclusive ? 4096 : 0; }
  // Other lock types get index -1, which goes with their range of 0 bytes: such an object has no
  // place of its own for them.
  int32_t GetLockIndex(TKVRLockType T) const override { return T == ltShared || T == ltExclusive ? FK : -1; }

  bool CanKeep = false;
  bool FailOpenObject = false;
  bool FailInitialize = false;
  bool FailCloseObject = false;
  bool FailReopen = false;
  bool FailOpenReferenced = false;
  // Runs inside InitializeObject, before it fails or succeeds.
  std::function<void()> DuringInitialize;
  // Names of the manager hooks in the order they ran, each added before the hook can fail. The
  // list belongs to the object and not to its manager, so it can still be read after the manager
  // has been removed.
  std::vector<std::string> Calls;

 private:
  int32_t FK;
  std::u16string FName;
};

class TTestContext : public TKVRManagerContext {
 public:
  // Events and fields, as the session's evaluator copies a context it installs.
  std::unique_ptr<TTestContext> Copy() const {
    // The caller owns the result. The events are assigned one by one beside the fields, so a copy
    // reports to the same receivers as its source.
    auto Made = std::make_unique<TTestContext>();
    Made->OnProgress = OnProgress;
    Made->OnStatusMessage = OnStatusMessage;
    Made->OnLogMessage = OnLogMessage;
    Made->AssignFields(*this);
    return Made;
  }
};

// An evaluator whose routine bodies are test actions, found by the routine's root token; conditions
// are evaluated by the value layer's evaluator. Row variables and prepared trees are recorded.
class TTestEvaluator : public TKVRManagerEvaluator {
 public:
  // Installs a copy, so that a routine works on its own fields and leaves those of Context alone.
  // The cast needs a context made as TTestContext, which is what TTestDatabase::CreateContext
  // returns. The result is the context that was current before and has to be handed to the
  // matching PopContext.
  TKVRManagerContext* PushContext(TKVRManagerContext& Context) override {
    Installed.push_back(static_cast<TTestContext&>(Context).Copy());
    return std::exchange(FCurrent, Installed.back().get());
  }
  // Destroys the newest copy, so calls must pair with PushContext in reverse order; there must be
  // an installed context to remove.
  void PopContext(TKVRManagerContext* Previous) override {
    Installed.pop_back();
    FCurrent = Previous;
  }
  TKVRManagerContext& CurrentContext() override { return *FCurrent; }
  void Initialize(TKVRExprToken* Tokens) override {
    // A null tree is passed on to the value evaluator but not recorded, so Prepared holds only
    // real trees. Reset treats Released in the same way.
    if (Tokens) Prepared.push_back(Tokens);
    Values.Initialize(Tokens);
  }
  void Evaluate(TKVRExprToken* Tokens) override { Values.Evaluate(Tokens); }
  void Reset(TKVRExprToken* Tokens) override {
    if (Tokens) Released.push_back(Tokens);
    Values.Reset(Tokens);
  }
  void PushRowVariable(TKVRExprToken& Token, TKVRRowValues* RowValues) override {
    // Each token has its own stack: binding a variable again in a nested run hides the outer row
    // values until the inner binding is popped.
    Bound[&Token].push_back(RowValues);
  }
  void PopRowVariable(TKVRExprToken& Token) override {
    std::vector<TKVRRowValues*>& Stack = Bound[&Token];
    // A pop without a matching push is ignored, so BoundCount cannot go below zero.
    if (!Stack.empty()) Stack.pop_back();
  }
  void ExecuteRoutineBody(TKVRExprToken* Tokens) override {
    // Both flags are cleared before the body runs, so a value left by an earlier run is not taken
    // for this one's result and whatever the body sets survives the call. A token without an entry
    // in Bodies only clears the flags.
    FCurrent->SetAborted(false);
    FCurrent->SetRetryAfterException(false);
    auto Found = Bodies.find(Tokens);
    if (Found != Bodies.end() && Found->second) Found->second();
  }
  // The row values bound to a row variable now; nullptr when none.
  TKVRRowValues* BoundTo(TKVRExprToken* Token) {
    auto Found = Bound.find(Token);
    return Found == Bound.end() || Found->second.empty() ? nullptr : Found->second.back();
  }
  // Row variables bound now, over all tokens.
  size_t BoundCount() const {
    // Sums the stack depths and not the map entries, because an entry stays in the map with an
    // empty stack after its last pop. Balanced pushes and pops therefore give 0.
    size_t Count = 0;
    for (const auto& Entry : Bound) Count += Entry.second.size();
    return Count;
  }

  TKVRExprEvaluator Values{csAnsi};
  std::map<TKVRExprToken*, std::function<void()>> Bodies;
  std::vector<std::unique_ptr<TTestContext>> Installed;
  std::vector<TKVRExprToken*> Prepared;
  std::vector<TKVRExprToken*> Released;

 private:
  TTestContext FRoot;
  // Starts at the root context, so CurrentContext has something to return before the first
  // PushContext and after the last PopContext.
  TKVRManagerContext* FCurrent = &FRoot;
  std::map<TKVRExprToken*, std::vector<TKVRRowValues*>> Bound;
};

class TTestDatabase : public TKVRManagerDatabase {
 public:
  // The file manager is initialized and Data is placed before the lock manager receives their
  // addresses and opens the lock file.
  explicit TTestDatabase(std::u16string LockFileName) {
    Files.Initialize();
    Data.ObjectName = u"Data";
    Data.Kind = u"database";
    Data.Place({ltShared, ltExclusive}, 4096, 4096, 0);
    Locks = std::make_unique<TTestLockManager>(&Data, &Files, std::move(LockFileName));
    Locks->Open();
  }

  TKVRLockManager& LockManager() override { return *Locks; }
  std::unique_ptr<TKVRManagerContext> CreateContext() override { return std::make_unique<TTestContext>(); }
  TKVRManagerEvaluator& Evaluator() override { return Evaluation; }
  int32_t CharacterSet() override { return csAnsi; }
  TKVRRowLockProtocol RowLockProtocol() override { return Protocol; }
  TKVRUser* SystemUser() override { return System; }
  void PushCurrentUser(TKVRUser* User) override {
    // The old user is saved even when it is null, so every push has one entry to restore.
    // EffectiveUsers only grows and keeps the whole history for the tests.
    Users.push_back(Effective);
    Effective = User;
    EffectiveUsers.push_back(User);
  }
  void PopCurrentUser() override {
    // Without a saved user the effective one stays as it is.
    if (Users.empty()) return;
    Effective = Users.back();
    Users.pop_back();
  }
  void StartProgress() override { ++ProgressDepth; }
  void EndProgress() override { --ProgressDepth; }
  void LogException(const std::exception& E, int32_t FunctionCode) noexcept override {
    std::string Text = E.what();
    Logged.push_back(std::to_string(FunctionCode) + ":" + Text);
  }
  std::unique_ptr<TKVRCursor> CreateLocalCursor(TKVRVirtualTableManager& Manager, std::u16string_view CursorName,
                                                bool OpenReadOnly, bool OpenExclusive, bool Indexed) override {
    // A test that needs cursors must set MakeCursor first; otherwise the request ends in error
    // 1000.
    if (!MakeCursor) throw EKVRException(1000, u"no cursors here");
    return MakeCursor(Manager, CursorName, OpenReadOnly, OpenExclusive, Indexed);
  }
  // A refused check throws before anything is recorded, so Checked lists granted checks only.
  // Privilege 2 on table T is recorded as "T:2"; the single character is a digit for values 0 to
  // 9.
  void CheckPrivilege(TKVRPrivilegedConfigObject& Object, int32_t Privilege, std::u16string_view OperationName) override {
    if (!Granted)
      throw EKVRException(503, u"The current user does not have the proper privileges to perform this operation (" +
                                   std::u16string(OperationName) + u")");
    Checked.push_back(Object.Name() + u":" + std::u16string(1, char16_t(u'0' + Privilege)));
  }
  void SetProgress(int32_t PercentDone, bool& Continue) override {
    Progress.push_back(PercentDone);
    // Asks to go on below 50 percent and to stop from 50 on: 10 continues, 60 cancels.
    Continue = PercentDone < 50;
  }
  void StatusMessage(std::u16string_view Text) override { Messages.push_back(u"status:" + std::u16string(Text)); }
  void LogMessage(std::u16string_view Text) override { Messages.push_back(u"log:" + std::u16string(Text)); }

  // Files and Data are declared before Locks, so the lock manager that points to them is destroyed
  // first.
  TSharedOSFileManager Files;
  TTestLockable Data;
  std::unique_ptr<TTestLockManager> Locks;
  bool Granted = true;
  TTestEvaluator Evaluation;
  TKVRRowLockProtocol Protocol = rpPessimistic;
  // The session's users: the effective one, the saved ones, and every one made effective.
  TKVRUser* System = nullptr;
  TKVRUser* Effective = nullptr;
  std::vector<TKVRUser*> Users;
  std::vector<TKVRUser*> EffectiveUsers;
  int32_t ProgressDepth = 0;
  std::vector<std::string> Logged;
  std::function<std::unique_ptr<TKVRCursor>(TKVRVirtualTableManager&, std::u16string_view, bool, bool, bool)> MakeCursor;
  std::vector<std::u16string> Checked;
  std::vector<int32_t> Progress;
  std::vector<std::u16string> Messages;
};

// Every hook first adds its name to the object's Calls and then throws if the matching flag is
// set, so a failed step shows in the record as well.
class TTestManager : public TKVRSchemaObjectManager {
 public:
  TTestManager(TKVRManagerDatabase* Database, TTestSchemaObject* Object)
      : TKVRSchemaObjectManager(Database, Object), FObject(Object) {}

 protected:
  bool CanKeepOpen() override {
    Record("CanKeepOpen");
    return FObject->CanKeep;
  }
  void OpenObject() override {
    Record("OpenObject");
    if (FObject->FailOpenObject) throw EKVRException(600, u"open failed");
  }
  void ReopenObject() override {
    Record("ReopenObject");
    if (FObject->FailReopen) throw EKVRException(600, u"reopen failed");
  }
  void OpenReferencedObjects() override {
    Record("OpenReferencedObjects");
    if (FObject->FailOpenReferenced) throw EKVRException(402, u"reference failed");
  }
  void InitializeObject() override {
    Record("InitializeObject");
    // The callback runs before the flag is read, so it can open the object again through the list
    // or set FailInitialize for this very call.
    if (FObject->DuringInitialize) FObject->DuringInitialize();
    if (FObject->FailInitialize) throw EKVRException(700, u"initialize failed");
  }
  void UninitializeObject() override { Record("UninitializeObject"); }
  void CloseReferencedObjects() override { Record("CloseReferencedObjects"); }
  void CloseObject() override {
    Record("CloseObject");
    if (FObject->FailCloseObject) throw EKVRException(600, u"close failed");
  }

 private:
  void Record(const char* Call) { FObject->Calls.push_back(Call); }
  TTestSchemaObject* FObject;
};

class TTestManagers : public TKVRSchemaObjectManagers {
 public:
  using TKVRSchemaObjectManagers::TKVRSchemaObjectManagers;

 protected:
  std::unique_ptr<TKVRSchemaObjectManager> CreateManager(TKVRManagerDatabase* Database,
                                                         TKVRPrivilegedConfigObject* Object) override {
    // The cast requires that every object given to this list is a TTestSchemaObject.
    return std::make_unique<TTestManager>(Database, static_cast<TTestSchemaObject*>(Object));
  }
};

}  // namespace kvr
