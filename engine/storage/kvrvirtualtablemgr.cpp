/*
 * Carries out the inserts, updates and deletes of a table or view and runs the triggers around
 * them. Insert, Update and Delete check the read-only flag and the privilege, and the latter two
 * also refresh the row, locking it where needed. The storage call is wrapped in a function object,
 * and where triggers exist RunChange places the BEFORE, AFTER and error triggers around it. An
 * update or delete with triggers first pushes a state holding a copy of the OLD row and pops it in
 * every outcome, so a change nested in a trigger body gets its own OLD row. Trigger compilation
 * results must be initialized before and reset after this use.
 */
#include "engine/storage/kvrvirtualtablemgr.h"

#include <cassert>
#include <exception>
#include <functional>
#include <utility>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrprivilege.h"
#include "engine/catalog/kvrtable.h"
#include "engine/catalog/kvrtrigger.h"
#include "engine/storage/kvrrownav.h"
#include "engine/values/kvrcursor.h"

namespace kvr {

namespace {

// The statement names the row checks report. Made once here: a string view of a bare literal
// counts its characters at every call, once per row of a statement.
constexpr std::u16string_view KVRInsertName = u"INSERT";
constexpr std::u16string_view KVRUpdateName = u"UPDATE";
constexpr std::u16string_view KVRDeleteName = u"DELETE";

// Binds a trigger routine's row variable for the duration of one trigger.
class TRowVariableFrame {
 public:
  // A null Token, from a routine without that row variable, makes both the push and the pop do
  // nothing, so the two stay balanced.
  TRowVariableFrame(TKVRManagerEvaluator& Evaluator, TKVRExprToken* Token, TKVRRowValues* RowValues)
      : FEvaluator(Evaluator), FToken(Token) {
    if (FToken) FEvaluator.PushRowVariable(*FToken, RowValues);
  }
  ~TRowVariableFrame() {
    if (FToken) FEvaluator.PopRowVariable(*FToken);
  }
  // A copy would pop the same variable a second time.
  TRowVariableFrame(const TRowVariableFrame&) = delete;
  TRowVariableFrame& operator=(const TRowVariableFrame&) = delete;

 private:
  TKVRManagerEvaluator& FEvaluator;
  TKVRExprToken* FToken;
};

// One progress frame of the session.
class TProgressFrame {
 public:
  explicit TProgressFrame(TKVRManagerDatabase& Database) : FDatabase(Database) { FDatabase.StartProgress(); }
  ~TProgressFrame() { FDatabase.EndProgress(); }
  TProgressFrame(const TProgressFrame&) = delete;
  TProgressFrame& operator=(const TProgressFrame&) = delete;

 private:
  TKVRManagerDatabase& FDatabase;
};

// The row variable tokens of a compiled trigger routine: OldRow, then NewRow.
TKVRExprToken* RowVariableToken(TKVRExprToken* Routine, int32_t Which) {
  // With two tokens under argument 1, Which 0 gives the first and 1 the second; with only one
  // there, Which 1 gives nullptr, which TRowVariableFrame accepts.
  TKVRExprToken* Rows = Routine && Routine->NumArguments() > 1 ? Routine->ArgumentTokens(1) : nullptr;
  return Rows && Rows->NumArguments() > Which ? Rows->ArgumentTokens(Which) : nullptr;
}

// A failing trigger passes through every enclosing trigger of nested changes; only the first of
// them logs it.
thread_local std::exception_ptr LastLoggedTriggerError;

}  // namespace

// ---- TKVRTriggerState ----

TKVRTriggerState::TKVRTriggerState(TKVRVirtualTableManager& Owner)
    : FVirtualTableManager(Owner), FOldRow(Owner.CreateNewRow()) {
  // Both value sets follow the manager's columns. FOldRowValues stays bound to this state's own
  // row, while FTriggerRowValues is bound to a borrowed row only while Initialize runs.
  TKVRStorageOwner& Storage = Owner.GetStorageOwner();
  const int32_t CharacterSet = Owner.DatabaseManager()->CharacterSet();
  FTriggerRowValues = std::make_unique<TKVRRowsetRowValues>(Storage, CharacterSet, Owner.Columns(), false);
  FOldRowValues = std::make_unique<TKVRRowsetRowValues>(Storage, CharacterSet, Owner.Columns(), true);
  FOldRowValues->SetRow(FOldRow.get());
}

TKVRTriggerState::~TKVRTriggerState() = default;

// Fills the OLD row from the stored row, copying just the columns the triggers read or watch; the
// others stay cleared. The stored row is borrowed with GetRow and given back before the method
// ends, so trigger bodies work on the copy and never on the borrowed row.
void TKVRTriggerState::Initialize(int32_t ExistingRowNumber) {
  FTriggerRow = FVirtualTableManager.GetRow(ExistingRowNumber, 0);
  // Raised before anything is borrowed, so there is nothing to give back.
  if (!FTriggerRow) FVirtualTableManager.RowModifiedError();
  // The values are detached before the row goes back, so they never point at a row this state no
  // longer holds.
  auto GiveBack = [this] {
    FTriggerRowValues->SetRow(nullptr);
    TKVRRowsetRow* Row = std::exchange(FTriggerRow, nullptr);
    FVirtualTableManager.PutRow(Row);
  };
  try {
    FTriggerRowValues->SetRow(FTriggerRow);
    FOldRow->Initialize();
    FOldRowValues->Clear();
    TKVRTriggers& Triggers = FVirtualTableManager.VirtualTable()->Triggers();
    for (int32_t I = 0; I < Triggers.Count(); ++I) {
      // Triggers of every operation and action time are taken in, since the state is not told
      // which change it is made for.
      TKVRTrigger* Trigger = Triggers.GetTrigger(I);
      // The trigger names columns of its own table or view; the OLD row is a row of the table.
      TKVRSelectedColumns& Read = Trigger->ReferencedOldRowColumns();
      for (int32_t C = 0; C < Read.Count(); ++C)
        CopyColumn(FVirtualTableManager.TriggerRowPosition(*static_cast<TKVRCatalogColumn*>(Read.GetConfigObject(C))), 0);
      // The watched columns are compared with the OLD row, so they need their stored values too.
      TKVRTriggerColumns& Watched = Trigger->TriggerColumns();
      for (int32_t C = 0; C < Watched.Count(); ++C) {
        auto* Column = static_cast<TKVRCatalogColumn*>(
            FVirtualTableManager.VirtualTable()->Columns().TKVRColumns::FindByID(Watched.GetTriggerColumn(C)->ColumnID(), false));
        // A watched column whose ID is no longer found in the table or view is passed over;
        // WatchedColumnChanged does the same.
        if (Column) CopyColumn(FVirtualTableManager.TriggerRowPosition(*Column), 0);
      }
    }
  } catch (...) {
    GiveBack();
    throw;
  }
  // Kept outside the try block: if giving the row back failed inside it, the handler would do so a
  // second time with a null row.
  GiveBack();
}

// Copies one stored value into the OLD row. For a computed column it copies the columns its
// expression references instead, following further computed ones: if C is computed from B and B
// from A, asking for C at depth 0 reaches B at depth 1 and copies A at depth 2.
void TKVRTriggerState::CopyColumn(int32_t Position, int32_t Depth) {
  // A view column that the view computes has position -1 and ends here, as it has no place in the
  // stored row.
  if (Position < 0 || Position >= FOldRowValues->Count()) return;
  // A chain without a cycle visits each column at most once, so with 5 columns it gets no deeper
  // than 4 and the bound never cuts it short.
  TKVRColumns& Columns = FOldRowValues->Columns();
  // Validation refuses cycles of computed columns; the bound only keeps a damaged catalog finite.
  if (Depth > Columns.Count()) return;
  auto* Column = static_cast<TKVRCatalogColumn*>(Columns.Items(Position));
  if (Column->Computed()) {
    if (TKVRSelectedColumns* Sources = Column->ReferencedColumns()) {
      for (int32_t I = 0; I < Sources->Count(); ++I)
        CopyColumn(static_cast<TKVRColumn*>(static_cast<TKVRCatalogColumn*>(Sources->GetConfigObject(I)))->Position(),
                   Depth + 1);
    }
    return;
  }
  // Works only while Initialize has the stored row attached to FTriggerRowValues.
  FOldRowValues->Items(Position)->Assign(*FTriggerRowValues->Items(Position));
}

// ---- TKVRVirtualTableManager ----

TKVRVirtualTableManager::TKVRVirtualTableManager(TKVRManagerDatabase* OwnerDatabaseManager,
                                                 TKVRVirtualTable* SchemaObjectToManage)
    : TKVRSchemaObjectManager(OwnerDatabaseManager, SchemaObjectToManage), FVirtualTable(SchemaObjectToManage) {
  Context()->SetCurrentTable(SchemaObjectToManage);
}

TKVRVirtualTableManager::~TKVRVirtualTableManager() = default;

// The table's own read-only flag wins over the caller's wish for a writable cursor. An indexed
// cursor starts on the primary key's index.
std::unique_ptr<TKVRCursor> TKVRVirtualTableManager::CreateCursor(std::u16string_view CursorName, bool OpenReadOnly,
                                                                  bool OpenExclusive, bool Indexed) {
  const bool ReadOnly = OpenReadOnly || FVirtualTable->ReadOnly();
  std::unique_ptr<TKVRCursor> Cursor =
      DatabaseManager()->CreateLocalCursor(*this, CursorName, ReadOnly, OpenExclusive, Indexed);
  if (Indexed) Cursor->SetActiveIndex(Indexes().GetIndexNumberForType(itPrimaryKey));
  Cursor->MapDefaultTableColumns();
  return Cursor;
}

// One change as RunChange sees it. OldRowValues is null for an insert and NewRowValues for a
// delete. Change refers to a lambda on the caller's stack through std::ref, so a TChange must not
// outlive the call it is made for.
struct TKVRVirtualTableManager::TChange {
  TKVRTableOperation Operation;
  TKVRRowValues* OldRowValues;
  TKVRRowValues* NewRowValues;
  std::function<void()> Change;
};

bool TKVRVirtualTableManager::HasTriggers() const { return FVirtualTable->Triggers().Count() > 0; }

// Finds a list by arithmetic: the operation's BEFORE list plus the distance of ActionTime from
// tatBefore. The list kinds of one operation must therefore follow each other in the order of the
// action times; reordering either enumeration alone would pick wrong lists.
TKVRReferencedTriggers* TKVRVirtualTableManager::TriggerList(int32_t ActionTime,
                                                             TKVRTableOperation OperationType) const {
  int32_t First;
  switch (OperationType) {
    case toInsertRow: First = tlBeforeInsert; break;
    case toUpdateRow: First = tlBeforeUpdate; break;
    case toDeleteRow: First = tlBeforeDelete; break;
    case toLoadRow: First = tlBeforeLoad; break;
    default: return nullptr;
  }
  // Keeps the sum inside the group of the chosen operation. An action time outside the range has
  // no list and gives nullptr.
  if (ActionTime < tatBefore || ActionTime > tatError) return nullptr;
  return &FVirtualTable->Triggers().Referenced(static_cast<TKVRTriggerListKind>(First + ActionTime - tatBefore));
}

// Runs BEFORE triggers, the change and AFTER triggers, and answers whether the change was made.
// Without triggers an error goes straight to the caller; with them the error triggers get a say
// first.
bool TKVRVirtualTableManager::RunChange(const TChange& Change) {
  // Without triggers there is nothing to run around the change, nor to retry it.
  if (!HasTriggers()) {
    Change.Change();
    return true;
  }
  auto Has = [this, &Change](int32_t ActionTime) {
    TKVRReferencedTriggers* List = TriggerList(ActionTime, Change.Operation);
    return List && List->Count() > 0;
  };
  bool Result = false;
  bool Retry = true;
  // A retry repeats the whole round, BEFORE triggers included, so their bodies may run more than
  // once for one row.
  while (Retry) {
    Retry = false;
    bool Aborted = false;
    try {
      if (Has(tatBefore)) {
        ExecuteBeforeTriggers(Change.OldRowValues, Change.NewRowValues, Change.Operation, Change.Operation, Aborted);
        if (Aborted) break;
      }
      Change.Change();
      // Set as soon as the change is made, so an abort by an AFTER trigger still answers true,
      // while an abort by a BEFORE trigger on the first round answers false.
      Result = true;
      if (Has(tatAfter)) {
        ExecuteAfterTriggers(Change.OldRowValues, Change.NewRowValues, Change.Operation, Change.Operation, Aborted);
        if (Aborted) break;
      }
    } catch (const EKVRException& E) {
      // The error goes on to the caller when there is no error trigger or none of them ran its
      // body. One that ran takes the error over: without a retry the loop ends and Result is
      // answered. Exceptions of other types than EKVRException pass by the error triggers
      // altogether.
      if (!Has(tatError) || !ExecuteErrorTriggers(E, Change.OldRowValues, Change.NewRowValues, Change.Operation,
                                                  Change.Operation, Retry, Aborted))
        throw;
      // Abort outranks a retry asked for by the same trigger.
      if (Aborted) break;
    }
  }
  return Result;
}

// Needs neither a row lock nor an OLD row, as there is no existing row. The row number, version
// and update counter are references that InsertRow fills, so they hold nothing new when the answer
// is false.
bool TKVRVirtualTableManager::Insert(TKVRRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                                     int32_t& NewRowUpdateCounter, bool KeepExistingValues) {
  CheckReadOnly(KVRInsertName);
  CheckChangePrivilege(KVRPrivilegeInsert, KVRInsertName);
  auto Change = [&] {
    InsertRow(NewRowValues, NewRowNumber, NewRowVersion, NewRowUpdateCounter, KeepExistingValues);
  };
  // Held by reference: a function object of this size would otherwise be allocated for every row.
  return RunChange({toInsertRow, nullptr, &NewRowValues, std::ref(Change)});
}

namespace {

// Runs Change between the push and pop of the OLD row, and releases a row lock this call took in
// every outcome.
template <class TPush, class TPop, class TRun, class TUnlock>
bool WithTriggerState(bool Locked, TPush Push, TPop Pop, TRun Run, TUnlock Unlock) {
  // Locked tells whether the caller took the row lock itself; a lock held by someone else before
  // the call is left alone.
  bool Result;
  try {
    // A failing push goes to the outer handler without a pop, because PushTriggerState puts
    // nothing on the stack when it fails; a pop here would remove the state of an enclosing
    // change.
    Push();
    try {
      Result = Run();
    } catch (...) {
      Pop();
      throw;
    }
    // Outside the inner try, so that a failure of Pop does not lead to a second one.
    Pop();
  } catch (...) {
    if (Locked) {
      // The change's error is the one that matters.
      try {
        Unlock();
      } catch (...) {
      }
    }
    throw;
  }
  // After a successful change a failing unlock is reported, unlike the one above. It stands
  // outside the try so that the lock is not released twice.
  if (Locked) Unlock();
  return Result;
}

}  // namespace

// Updates one row that the caller has read. Answers false when no value was modified or when the
// triggers kept the change from being made. The row is brought up to date before the OLD row is
// copied, so the triggers compare with the current stored values.
bool TKVRVirtualTableManager::Update(TKVRBaseObject* ExistingRowOwner, TKVRRowValues& ExistingRowValues,
                                     int32_t ExistingRowNumber, int32_t ExistingRowVersion,
                                     int32_t& ExistingRowUpdateCounter) {
  // Zero in FRowHeldSinceRead means that no row is held, hence the test for a positive number.
  const bool HeldSinceRead = ExistingRowNumber > 0 && FRowHeldSinceRead == ExistingRowNumber;
  // The mark serves one call only. It is cleared before the checks, which may throw, so a failed
  // update cannot leave it behind for the next one.
  FRowHeldSinceRead = 0;
  CheckReadOnly(KVRUpdateName);
  CheckChangePrivilege(KVRPrivilegeUpdate, KVRUpdateName);
  // Unmodified values end the call before any lock is taken and before any trigger runs.
  if (!ExistingRowValues.Modified()) return false;
  // The row's ID only tells a refresh which row it is: a row held since it was read needs none.
  auto RowID = [&ExistingRowValues] { return ExistingRowValues.Items(0)->AsInteger(); };
  // Becomes true only if this call locks the row. In the branch that merely refreshes it stays
  // false, and no lock is released at the end.
  bool Locked = false;
  // A row held since it was read is one of the pessimistic protocol, asked by the caller just before
  // with nothing run since (see SetRowHeldSinceRead): the protocol is not asked again.
  assert(!HeldSinceRead || DatabaseManager()->RowLockProtocol() == rpPessimistic);
  if (!HeldSinceRead) {
    if (DatabaseManager()->RowLockProtocol() == rpOptimistic)
      Locked = LockAndRefresh(ExistingRowOwner, ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter,
                              RowID(), false, false, true);
    else
      Refresh(ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter, RowID(), false, false);
  }
  auto Change = [&] {
    // Its lock need not be looked up again when the change is stored.
    FTransactionHeldRow = HeldSinceRead ? ExistingRowNumber : 0;
    // The mark covers just the storing of the row. Set any earlier, it would be in force while
    // BEFORE trigger bodies run, which may change rows through this same manager; it is cleared on
    // failure for the same reason.
    try {
      UpdateRow(ExistingRowValues, ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter);
    } catch (...) {
      FTransactionHeldRow = 0;
      throw;
    }
    FTransactionHeldRow = 0;
  };
  auto Unlocked = [&] { Unlock(ExistingRowNumber); };
  // Without triggers no OLD row is pushed and nothing runs around the change: it is made directly,
  // once per row of a statement.
  if (!HasTriggers())
    return WithTriggerState(Locked, [] {}, [] {}, [&] { return Change(), true; }, Unlocked);
  return WithTriggerState(
      Locked, [&] { PushTriggerState(ExistingRowNumber); }, [this] { PopTriggerState(); },
      [&] {
        // FTriggerState is read when this lambda runs, after the push, and so is the state of this
        // very row.
        return RunChange({toUpdateRow, FTriggerState ? &FTriggerState->OldRowValues() : nullptr, &ExistingRowValues,
                          std::ref(Change)});
      },
      Unlocked);
}

// Deletes one row that the caller has read. Triggers get its OLD row and no new values, and the
// answer is false when they kept the row from being deleted.
bool TKVRVirtualTableManager::Delete(TKVRBaseObject* ExistingRowOwner, TKVRRowValues& ExistingRowValues,
                                     int32_t ExistingRowNumber, int32_t ExistingRowVersion,
                                     int32_t& ExistingRowUpdateCounter) {
  CheckReadOnly(KVRDeleteName);
  CheckChangePrivilege(KVRPrivilegeDelete, KVRDeleteName);
  const int32_t RowID = ExistingRowValues.Items(0)->AsInteger();
  // Unlike Update, this locks whatever the lock protocol is and forces the check for a modified
  // row.
  const bool Locked = LockAndRefresh(ExistingRowOwner, ExistingRowNumber, ExistingRowVersion,
                                     ExistingRowUpdateCounter, RowID, false, true, true);
  auto Change = [&] { DeleteRow(ExistingRowValues, ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter); };
  auto Unlocked = [&] { Unlock(ExistingRowNumber); };
  // As Update's: without triggers the change is made directly.
  if (!HasTriggers())
    return WithTriggerState(Locked, [] {}, [] {}, [&] { return Change(), true; }, Unlocked);
  return WithTriggerState(
      Locked, [&] { PushTriggerState(ExistingRowNumber); }, [this] { PopTriggerState(); },
      [&] {
        return RunChange(
            {toDeleteRow, FTriggerState ? &FTriggerState->OldRowValues() : nullptr, nullptr, std::ref(Change)});
      },
      Unlocked);
}

// Remembers the last user that passed for each of three privileges. If a user passed at generation
// 7 and a grant moves it to 8, the next row asks CheckPrivilege again.
void TKVRVirtualTableManager::CheckChangePrivilege(int32_t Privilege, std::u16string_view OperationName) {
  // Asked for every row of a statement: the answer holds while neither the user (a trigger body
  // works as its table's owner) nor any grant, revoke or reload (each moves the generation) changed.
  TKVRUser* User = DatabaseManager()->EffectiveUser();
  // Read before the check: if the generation moves while the check runs, the older number is
  // stored and the next call asks again.
  const uint32_t Generation = PrivilegeGeneration();
  // Privileges 1 to 3 have slots 0 to 2 in FPrivilegePassed; any other value is checked at every
  // call.
  const bool Known = Privilege >= 1 && Privilege <= 3;
  if (Known) {
    const TPrivilegePassed& Passed = FPrivilegePassed[Privilege - 1];
    if (User != nullptr && Passed.User == User && Passed.Generation == Generation) return;
  }
  CheckPrivilege(Privilege, OperationName);
  // Reached only when CheckPrivilege did not throw, so a refusal is never remembered.
  if (Known) FPrivilegePassed[Privilege - 1] = {User, Generation};
}

// A system object passes here even when its read-only flag is set. TKVRViewManager overrides this
// with further conditions.
void TKVRVirtualTableManager::CheckReadOnly(std::u16string_view OperationName) {
  if (FVirtualTable->ReadOnly() && !FVirtualTable->SystemObject()) ReadOnlyError(OperationName);
}

// May be called repeatedly; an existing stack and its states are kept.
void TKVRVirtualTableManager::CreateTriggerStates() {
  if (!FTriggerStates) FTriggerStates = std::make_unique<std::vector<std::unique_ptr<TKVRTriggerState>>>();
}

// Must not be called while a change is running, since its TChange points into the OLD row of one
// of these states.
void TKVRVirtualTableManager::FreeTriggerStates() {
  FTriggerStates.reset();
  FTriggerState.reset();
}

// Makes the state of the given row the current one and puts the former one on the stack. The
// caller has to match it with PopTriggerState, as WithTriggerState does.
void TKVRVirtualTableManager::PushTriggerState(int32_t ExistingRowNumber) {
  if (!HasTriggers()) return;
  // Made and filled before anything is pushed, so a failure leaves the stack as it was.
  auto State = std::make_unique<TKVRTriggerState>(*this);
  State->Initialize(ExistingRowNumber);
  // A view manager never opens a table's stack.
  CreateTriggerStates();
  // The outermost change stacks a null pointer; a nested change then stacks the outer state,
  // giving null and outer below the current one. Only the pointer moves, the state itself stays
  // where it is, so the outer change's OldRowValues pointer remains valid throughout the nested
  // one.
  FTriggerStates->push_back(std::move(FTriggerState));
  FTriggerState = std::move(State);
}

// Frees the current state and brings back the enclosing change's, or null after the outermost. An
// empty stack is left as it is.
void TKVRVirtualTableManager::PopTriggerState() {
  if (!FTriggerStates || FTriggerStates->empty()) return;
  FTriggerState = std::move(FTriggerStates->back());
  FTriggerStates->pop_back();
}

// Prepares the condition and the body of every trigger, disabled ones included, for evaluation.
// ResetTriggers undoes it under the same guard, so the maintenance flag must not change between
// the two.
void TKVRVirtualTableManager::InitializeTriggers() {
  if (!HasTriggers() || FVirtualTable->Maintenance()) return;
  TKVRTriggers& Triggers = FVirtualTable->Triggers();
  for (int32_t I = 0; I < Triggers.Count(); ++I) {
    TKVRTrigger* Trigger = Triggers.GetTrigger(I);
    Evaluator().Initialize(Trigger->ConditionExpr().Tokens());
    Evaluator().Initialize(Trigger->Definition().Tokens());
  }
}

void TKVRVirtualTableManager::ResetTriggers() {
  if (!HasTriggers() || FVirtualTable->Maintenance()) return;
  TKVRTriggers& Triggers = FVirtualTable->Triggers();
  for (int32_t I = 0; I < Triggers.Count(); ++I) {
    TKVRTrigger* Trigger = Triggers.GetTrigger(I);
    Evaluator().Reset(Trigger->ConditionExpr().Tokens());
    Evaluator().Reset(Trigger->Definition().Tokens());
  }
}

// A table's rows hold its columns at their own positions. TKVRViewManager overrides this, because
// its triggers name view columns while the rows are the base table's.
int32_t TKVRVirtualTableManager::TriggerRowPosition(TKVRCatalogColumn& Column) const { return Column.Position(); }

// Answers whether an update gave a new value to at least one watched column. Being assigned is not
// enough: a 10 assigned over a stored 10 compares equal and the search goes on, while a 12 answers
// true at once.
bool TKVRVirtualTableManager::WatchedColumnChanged(TKVRTrigger& Trigger, TKVRRowValues* OldRowValues,
                                                   TKVRRowValues* NewRowValues) const {
  if (!NewRowValues) return false;
  TKVRTriggerColumns& Watched = Trigger.TriggerColumns();
  for (int32_t I = 0; I < Watched.Count(); ++I) {
    // A watched column is one of the trigger's table or view, found in the rows where they hold it.
    auto* Column = static_cast<TKVRCatalogColumn*>(
        FVirtualTable->Columns().TKVRColumns::FindByID(Watched.GetTriggerColumn(I)->ColumnID(), false));
    const int32_t Position = Column ? TriggerRowPosition(*Column) : -1;
    // A column that is not found or is in no stored row cannot count as changed, so a trigger that
    // watches only such columns does not run on an update.
    if (Position < 0 || Position >= NewRowValues->Count()) continue;
    TKVRRowValue* NewValue = NewRowValues->Items(Position);
    // An AFTER trigger runs once the change has reset the flags; the one before tells.
    const bool Assigned = Trigger.ActionTime() == tatAfter ? NewValue->LastModified() : NewValue->Modified();
    if (!Assigned) continue;
    // Without an old value to compare with, the assignment alone counts as a change.
    if (!OldRowValues || Position >= OldRowValues->Count()) return true;
    // The column's collation decides, so two strings that it treats as equal are no change.
    if (NewValue->Compare(*OldRowValues->Items(Position), 0, false, Column->Collation()) != 0) return true;
  }
  return false;
}

// Runs one trigger if it is enabled, its watched columns changed and its condition holds. Answers
// whether the body ran; RetryAfterException and Aborted bring back what the body asked for.
bool TKVRVirtualTableManager::ExecuteTrigger(TKVRTrigger& Trigger, TKVRTableOperation OperationType,
                                             TKVRRowValues* OldRowValues, TKVRRowValues* NewRowValues,
                                             const EKVRException* CurException, bool& RetryAfterException,
                                             bool& Aborted) {
  // Set before the early returns, so a trigger that is passed over never leaves the answers of the
  // one before it.
  RetryAfterException = false;
  Aborted = false;
  if (!Trigger.Enabled()) return false;
  if (OperationType == toUpdateRow && Trigger.TriggerColumns().Count() > 0) {
    // An error trigger with a column list is never run for an update.
    if (Trigger.ActionTime() == tatError) return false;
    if (!WatchedColumnChanged(Trigger, OldRowValues, NewRowValues)) return false;
  }
  bool Ran = false;
  try {
    // Gives the trigger a context of its own, so nested triggers do not overwrite each other's
    // operation type, exception or flags. The row variable frames below are made after it and thus
    // end before it.
    TKVRContextFrame Frame(Evaluator(), *Context());
    TKVRManagerContext& Current = Frame.Current();
    if (FVirtualTable->IsBaseTable()) Current.SetLoadingUpdates(LoadingUpdates());
    Current.SetOperationType(OperationType);
    // Null except for error triggers. The exception belongs to the handler in RunChange, which is
    // still active while the body runs.
    Current.SetCurException(CurException);
    TKVRExprToken* Routine = Trigger.Definition().Tokens();
    TRowVariableFrame OldRow(Evaluator(), RowVariableToken(Routine, 0), OldRowValues);
    TRowVariableFrame NewRow(Evaluator(), RowVariableToken(Routine, 1), NewRowValues);
    bool Runs = true;
    if (!Trigger.ConditionExpr().Expression().empty()) {
      TKVRExprToken* Condition = Trigger.ConditionExpr().Tokens();
      Evaluator().Evaluate(Condition);
      TKVRValue* Result = Condition ? Condition->Value() : nullptr;
      // A condition that evaluates to NULL counts as not met, as in an SQL WHERE clause.
      Runs = Result && !Result->Null() && Result->AsBoolean();
    }
    if (Runs) {
      Evaluator().ExecuteRoutineBody(Routine);
      Ran = true;
    }
    // Both flags live in the context frame and must be read before it ends with this block. They
    // are read even if the condition kept the body from running.
    RetryAfterException = Current.RetryAfterException();
    Aborted = Current.Aborted();
  } catch (const std::exception& E) {
    // The rethrow below passes on the same exception object, so an enclosing trigger sees an equal
    // pointer and does not log again.
    std::exception_ptr Current = std::current_exception();
    if (Current != LastLoggedTriggerError) {
      DatabaseManager()->LogException(E, KVRFunctionTrigger);
      // Holding the pointer also keeps the exception object alive until another is logged on this
      // thread, so a later error cannot turn up at the same address and be taken for this one.
      LastLoggedTriggerError = Current;
    }
    throw;
  }
  return Ran;
}

// Runs the triggers of one list in order and answers whether at least one body ran. An exception
// from a trigger ends the list, and the progress and user frames are undone on the way out.
bool TKVRVirtualTableManager::ExecuteTriggerList(int32_t ActionTime, const EKVRException* CurException,
                                                 TKVRRowValues* OldRowValues, TKVRRowValues* NewRowValues,
                                                 TKVRTableOperation OperationType,
                                                 TKVRTableOperation LoadOperationType, bool& RetryAfterException,
                                                 bool& Aborted) {
  TKVRManagerDatabase& Database = *DatabaseManager();
  TProgressFrame Progress(Database);
  // Trigger bodies act with their table owner's rights, never more.
  TKVRUser* Owner = FVirtualTable->Owner();
  TKVRUserFrame User(Database, Owner ? Owner : Database.SystemUser());
  TKVRReferencedTriggers* List = TriggerList(ActionTime, OperationType);
  if (!List) return false;
  // A load chooses its list by toLoadRow, but its triggers are told the operation being loaded.
  // For a loaded update they see toUpdateRow, and the watched columns are compared as for an
  // ordinary update.
  const TKVRTableOperation Told = OperationType == toLoadRow ? LoadOperationType : OperationType;
  bool Fired = false;
  for (int32_t I = 0; I < List->Count(); ++I) {
    bool Retry = false;
    if (ExecuteTrigger(*List->GetTrigger(I), Told, OldRowValues, NewRowValues, CurException, Retry, Aborted))
      Fired = true;
    // The first error trigger that asks for a retry or an abort settles the matter and the rest do
    // not run. For BEFORE and AFTER triggers only an abort ends the list, and a retry request is
    // dropped.
    if (ActionTime == tatError) {
      RetryAfterException = Retry;
      if (Retry || Aborted) break;
    } else if (Aborted) {
      break;
    }
  }
  return Fired;
}

// Retry has no meaning without an error, so its value is discarded here and in
// ExecuteAfterTriggers.
void TKVRVirtualTableManager::ExecuteBeforeTriggers(TKVRRowValues* OldRowValues, TKVRRowValues* NewRowValues,
                                                    TKVRTableOperation OperationType,
                                                    TKVRTableOperation LoadOperationType, bool& Aborted) {
  bool Retry = false;
  Aborted = false;
  ExecuteTriggerList(tatBefore, nullptr, OldRowValues, NewRowValues, OperationType, LoadOperationType, Retry,
                     Aborted);
}

void TKVRVirtualTableManager::ExecuteAfterTriggers(TKVRRowValues* OldRowValues, TKVRRowValues* NewRowValues,
                                                   TKVRTableOperation OperationType,
                                                   TKVRTableOperation LoadOperationType, bool& Aborted) {
  bool Retry = false;
  Aborted = false;
  ExecuteTriggerList(tatAfter, nullptr, OldRowValues, NewRowValues, OperationType, LoadOperationType, Retry,
                     Aborted);
}

// RunChange reads the answer as whether the error was taken over, and throws it on when it is
// false.
bool TKVRVirtualTableManager::ExecuteErrorTriggers(const EKVRException& CurException, TKVRRowValues* OldRowValues,
                                                   TKVRRowValues* NewRowValues, TKVRTableOperation OperationType,
                                                   TKVRTableOperation LoadOperationType,
                                                   bool& RetryAfterException, bool& Aborted) {
  RetryAfterException = false;
  Aborted = false;
  return ExecuteTriggerList(tatError, &CurException, OldRowValues, NewRowValues, OperationType, LoadOperationType,
                            RetryAfterException, Aborted);
}

// Both names come from the managed object, so the same pattern serves tables and views.
void TKVRVirtualTableManager::RowError(int32_t Code, const char16_t* Pattern) {
  throw EKVRException(Code, FormatString(Pattern, FVirtualTable->GetTypeName(), FVirtualTable->Name()));
}

void TKVRVirtualTableManager::RowLockError() { RowError(KVR_ERROR_ROW_LOCK, SKVRErrorRowLock); }
void TKVRVirtualTableManager::RowUnlockError() { RowError(KVR_ERROR_ROW_UNLOCK, SKVRErrorRowUnlock); }
void TKVRVirtualTableManager::RowDeletedError() { RowError(KVR_ERROR_ROW_DELETED, SKVRErrorRowDeleted); }
void TKVRVirtualTableManager::RowModifiedError() { RowError(KVR_ERROR_ROW_MODIFIED, SKVRErrorRowModified); }
void TKVRVirtualTableManager::RowCorruptedError() { RowError(KVR_ERROR_ROW_CORRUPTED, SKVRErrorRowCorrupted); }
void TKVRVirtualTableManager::RowNotVisibleError() { RowError(KVR_ERROR_ROW_NOT_VISIBLE, SKVRErrorRowNotVisible); }

void TKVRVirtualTableManager::ReadOnlyError(std::u16string_view OperationName) {
  throw EKVRException(KVR_ERROR_READ_ONLY, FormatString(SKVRErrorReadOnly, FVirtualTable->GetTypeName(),
                                                        FVirtualTable->Name(), OperationName));
}

}  // namespace kvr
