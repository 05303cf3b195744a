// Constraint checks of the table manager: NOT NULL columns, primary and unique keys, foreign keys in
// both directions and check constraints. A key row of a referenced table found by a foreign-key check
// is locked by that table's manager until the row change has been written, so that no other session
// can delete or change the key in between.
#include <exception>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrcolumn.h"
#include "engine/catalog/kvrconstraint.h"
#include "engine/catalog/kvrindex.h"
#include "engine/catalog/kvrtable.h"
#include "engine/storage/kvrfinally.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/storage/kvrindexnav.h"
#include "engine/storage/kvrrowfile.h"
#include "engine/storage/kvrrownav.h"
#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrrowlock.h"

namespace kvr {

namespace {

constexpr const char16_t* SKVRPrimaryKeyNull = u"NULL values are not allowed in a primary key";
constexpr const char16_t* SKVRDuplicateKey = u"Duplicate key %s found";
// This pattern and the next one take the key's text, the table's type name and the table's name,
// in that order. CheckForeignKey fills the lock error's pattern through the same helper, so the
// order has to stay the same there as well.
constexpr const char16_t* SKVRForeignKeysExist =
    u"Foreign keys exist which refer to the primary or unique key %s in the %s %s";
constexpr const char16_t* SKVRForeignKeyUnmatched =
    u"The foreign key %s does not match any existing primary or unique key in the %s %s";
constexpr const char16_t* SKVRCheckFalse = u"Check expression evaluated to False";
constexpr const char16_t* SKVRCheckConstraintOperation = u"CHECK CONSTRAINT";

int32_t IndexNumberOf(TKVRConstraint& Constraint) { return Constraint.EnforcingIndex()->Position(); }

// A constraint of Own's itself finds its index in Own's list straight away: every row checks its
// keys, and finding the owning table generally costs a cast.
int32_t IndexNumberOf(TKVRBaseTable& Own, TKVRConstraint& Constraint) {
  TKVRConfigObject* List = Constraint.Parent();
  // A foreign key that refers to this table may belong to another table, whose indexes are not in
  // Own's list. The general lookup then finds the index.
  if (List == nullptr || List->Parent() != &Own) return IndexNumberOf(Constraint);
  return static_cast<TKVRCatalogIndex*>(Own.Indexes().FindByID(Constraint.EnforcingIndexID(), true))->Position();
}

// "The <kind> <name> for the <table type> <table> has been violated (<Detail>)".
std::u16string ConstraintMessage(TKVRBaseTable& Table, TKVRConstraint& Constraint, std::u16string_view Detail) {
  return FormatString(SKVRErrorConstraintViolated, ConstraintTypeName(Constraint.ConstraintType()), Constraint.Name(),
                      Table.GetTypeName(), Table.Name(), Detail);
}

// Gives back the ltRead lock CheckForChanges took on a manager, whatever happens in between.
class TReadLockRelease {
 public:
  // Takes no lock itself, so it has to be declared right after CheckForChanges returns. Declared
  // earlier, it would give back a lock that was not taken if CheckForChanges threw.
  explicit TReadLockRelease(TKVRTableManager& Manager) : FManager(Manager) {}
  ~TReadLockRelease() {
    // The destructor also runs while a constraint error unwinds the stack. An exception leaving it
    // would end the process, so a failed unlock is dropped and the constraint error gets through.
    try {
      FManager.UnlockObject(ltRead);
    } catch (...) {
    }
  }
  // A copy would unlock the same ltRead lock a second time.
  TReadLockRelease(const TReadLockRelease&) = delete;
  TReadLockRelease& operator=(const TReadLockRelease&) = delete;

 private:
  TKVRTableManager& FManager;
};

}  // namespace

// ---- Errors ----

void TKVRTableManager::RequiredColumnError(TKVRCatalogColumn& Column) const {
  // The column's own error code counts only together with a message of its own. Without a message,
  // KVR_ERROR_CONSTRAINT and the general text are used.
  if (!Column.ErrorMessage().empty()) throw EKVRException(Column.ErrorCode(), Column.ErrorMessage());
  throw EKVRException(KVR_ERROR_CONSTRAINT, FormatString(SKVRErrorNotNull, Column.GetTypeName(), Column.Name(),
                                                         FTable->GetTypeName(), FTable->Name()));
}

void TKVRTableManager::ConstraintViolationError(TKVRConstraint& Constraint, std::u16string_view Detail) const {
  if (!Constraint.ErrorMessage().empty()) throw EKVRException(Constraint.ErrorCode(), Constraint.ErrorMessage());
  throw EKVRException(KVR_ERROR_CONSTRAINT, ConstraintMessage(*FTable, Constraint, Detail));
}

// The constraint's own error message is passed over here, unlike in ConstraintViolationError: the
// values broke no rule, a row lock just could not be had, and the error code tells callers so.
void TKVRTableManager::KeyLockError(TKVRConstraint& Constraint, std::u16string_view Detail) const {
  throw EKVRException(KVR_ERROR_ROW_LOCK, ConstraintMessage(*FTable, Constraint, Detail));
}

void TKVRTableManager::KeyUnlockError(TKVRConstraint& Constraint, std::u16string_view Detail) const {
  throw EKVRException(KVR_ERROR_ROW_UNLOCK, ConstraintMessage(*FTable, Constraint, Detail));
}

void TKVRTableManager::ReferencedTableClosedError(TKVRBaseTable& ClosedTable) const {
  throw EKVRException(KVR_ERROR_MUST_BE_OPEN, FormatString(SKVRErrorMustBeOpen, ClosedTable.GetTypeName(),
                                                           ClosedTable.Name(), SKVRCheckConstraintOperation));
}

// ---- Keys of this table ----

std::u16string TKVRTableManager::KeyText(int32_t IndexNumber) const { return ValuesToText(GetKeyValues(IndexNumber)); }

// Looks for an entry with this key that belongs to a row other than ExcludeRowNumber; 0 excludes
// none, as row numbers start at 1. With entries (K, 7) and (K, 9) and row 7 excluded, the search
// lands on 7, steps to 9, finds the keys equal and returns true. With (K, 7) and (L, 9) the step
// leads to another key and the result is false. On a match the navigator is left on the entry
// found, and LockKey takes its row number from there.
bool TKVRTableManager::FindKey(TKVRKeyValues& Key, int32_t IndexNumber, int32_t ExcludeRowNumber) {
  TKVRIndexNavigator& Nav = Navigator(IndexNumber);
  bool FoundChanges = false;
  if (Nav.Search(Key, 0, false, FoundChanges) != 0 || FoundChanges) return false;
  if (ExcludeRowNumber == 0 || Nav.RowNumber() != ExcludeRowNumber) return true;
  // The row's own entry: only another row with the same key counts.
  if (!Nav.Next(FoundChanges) || FoundChanges) return false;
  return Nav.Key().Compare(Key, 0, false) == 0;
}

bool TKVRTableManager::FindNewKey(TKVRKeyValues& Key, int32_t IndexNumber) {
  TKVRIndexNavigator& Nav = Navigator(IndexNumber);
  // With unique keys the probe also serves the insert that follows: the navigator may hold on to
  // the path it found, and InsertRow lets go of it with ReleaseInsertPath once the indexes are
  // changed. Other indexes get the plain search.
  if (!Nav.Index().UniqueKeys()) return FindKey(Key, IndexNumber, 0);
  bool FoundChanges = false;
  return Nav.ProbeForInsert(Key, FoundChanges) && !FoundChanges;
}

bool TKVRTableManager::KeysEqual(TKVRKeyValues& Key, int32_t IndexNumber) {
  return GetKeyValues(IndexNumber).Compare(Key, 0, false) == 0;
}

// Must directly follow a successful FindKey on the same index, since it locks the row the
// navigator stands on. Any search or move in between would make it lock a different row.
bool TKVRTableManager::LockKey(int32_t IndexNumber) {
  const TKVRLockStates State = FTable->LockState();
  // A table locked exclusively or for a transaction needs no lock on the single row.
  if (State.Contains(lsExclusiveLocked) || State.Contains(lsTransactionLocked)) return true;
  const int32_t RowNumber = Navigator(IndexNumber).RowNumber();
  // A row already locked counts as success but is not added to FConstraintRowLocks. UnlockKeys
  // therefore leaves it to whoever locked it and gives back just the rows that were locked here.
  if (IsRowLocked(RowNumber, true)) return true;
  if (!LockRow(this, RowNumber, true)) return false;
  FConstraintRowLocks->Add(this, RowNumber, false);
  return true;
}

bool TKVRTableManager::UnlockKeys() {
  if (ExclusivelyLocked() || !FConstraintRowLocks) return true;
  bool Result = true;
  try {
    int32_t RowNumber = 0;
    TKVRRowLock* Lock = nullptr;
    // A row that fails to unlock does not stop the loop: the others are still released and the
    // failure is reported through the result. The list is emptied after the walk, not during it,
    // and on an exception too, so that a later call does not unlock the same rows again.
    while (FConstraintRowLocks->FindNext(RowNumber, Lock))
      if (!UnlockRow(RowNumber)) Result = false;
  } catch (...) {
    FConstraintRowLocks->RemoveAll();
    throw;
  }
  FConstraintRowLocks->RemoveAll();
  return Result;
}

TKVRTableManager& TKVRTableManager::GetTableManager(TKVRBaseTable& Table) {
  return *static_cast<TKVRTableManager*>(FDatabase->TableManagers().Get(&Table, true));
}

// Releases what CheckForeignKey locked, by asking the manager of each foreign key's target table
// to drop its key locks. Two foreign keys to the same table do no harm: the second call finds the
// list already empty. RunRowChange calls this after the change is written, CheckConstraints when a
// check fails, and the table-wide pass after each row.
void TKVRTableManager::UnlockConstraintKeys() {
  if (!FConstraintKeysTaken) return;
  TKVRConstraints& Constraints = FTable->Constraints();
  for (int32_t I = 0; I < Constraints.Count(); ++I) {
    TKVRConstraint& Constraint = *Constraints.GetConstraint(I);
    if (Constraint.ConstraintType() != ctForeignKey || Constraint.Hidden()) continue;
    TKVRBaseTable& Target = *Constraint.TargetTable();
    // A table never opened for this check holds no key locks; none is made here.
    auto* Manager = &Target == FTable ? this
                                      : static_cast<TKVRTableManager*>(FDatabase->TableManagers().Get(&Target, false));
    if (!Manager || !Manager->Opened()) continue;
    if (!Manager->UnlockKeys())
      KeyUnlockError(Constraint, FormatString(SKVRKeyUnlock, Constraint.TargetTableConstraint()->Name(),
                                              Target.GetTypeName(), Target.Name()));
  }
  FConstraintKeysTaken = false;
}

namespace {

// Raise (which does not return) for the first NOT NULL column of T that is NULL in Values. Inline:
// every insert and update checks it.
template <class R>
inline void ForNullRequiredColumn(TKVRBaseTable& T, TKVRRowValues& Values, R&& Raise) {
  TKVRCatalogColumns& Columns = T.Columns();
  if (!Columns.HasRequiredColumns()) return;
  TKVRSelectedColumns& Required = Columns.RequiredColumns();
  for (int32_t I = 0; I < Required.Count(); ++I) {
    TKVRCatalogColumn& Column = *Required.GetColumn(I);
    if (Values.Items(Column.Position())->IsNull()) Raise(Column);
  }
}

}  // namespace

// ---- The checks ----

void TKVRTableManager::CheckConstraints(TKVRRowValues& Values, int32_t ExistingNumber,
                                        TKVRTableOperation OperationKind, bool ForeignKeysOnly) {
  // Inserts, deletes and verify passes count as changed keys without a comparison, so their key
  // checks run in full. UpdateRow has already compared the keys and calls the longer overload
  // itself.
  CheckConstraints(Values, ExistingNumber, OperationKind, ForeignKeysOnly,
                   OperationKind != toUpdateRow || IndexKeysChanged(Values));
}

void TKVRTableManager::CheckConstraints(TKVRRowValues& Values, int32_t ExistingNumber,
                                        TKVRTableOperation OperationKind, bool ForeignKeysOnly, bool KeysChanged) {
  TKVRBaseTable& T = *FTable;
  // Every key and foreign key check of an update looks only at a changed key of its index.
  const bool KeysKept = OperationKind == toUpdateRow && !KeysChanged;
  try {
    // A row being deleted leaves the table: its own NOT NULL columns cannot refuse that.
    if (OperationKind != toDeleteRow) ForNullRequiredColumn(T, Values, [this](TKVRCatalogColumn& Column) {
      RequiredColumnError(Column);
    });
    TKVRConstraints& Constraints = T.Constraints();
    for (int32_t I = 0; I < Constraints.Count(); ++I) {
      TKVRConstraint& Constraint = *Constraints.GetConstraint(I);
      // Check constraints still run when the keys are kept, because they may read columns that
      // belong to no index.
      if (KeysKept && Constraint.ConstraintType() != ctCheck) continue;
      CheckConstraint(Constraint, Values, ExistingNumber, OperationKind, ForeignKeysOnly);
    }
  } catch (...) {
    // An earlier foreign key may already have locked its target row when a later constraint fails.
    // RunRowChange does not release it in that case, as its KeysLocked is set only after the
    // prepare step has succeeded. A failure of the unlock itself is dropped so that the caller
    // sees the constraint's error.
    try {
      UnlockConstraintKeys();
    } catch (...) {
    }
    throw;
  }
}

void TKVRTableManager::CheckRequiredColumns(TKVRRowValues& Values) const {
  ForNullRequiredColumn(*FTable, Values, [this](TKVRCatalogColumn& Column) { RequiredColumnError(Column); });
}

void TKVRTableManager::CheckConstraint(TKVRConstraint& Constraint, TKVRRowValues& Values, int32_t ExistingNumber,
                                       TKVRTableOperation OperationKind, bool ForeignKeysOnly) {
  if (Constraint.Hidden()) return;
  switch (Constraint.ConstraintType()) {
    case ctPrimaryKey:
    case ctUniqueKey:
      CheckKeyConstraint(Constraint, Values, ExistingNumber, OperationKind, ForeignKeysOnly);
      break;
    case ctForeignKey:
      CheckForeignKey(Constraint, Values, OperationKind, ForeignKeysOnly);
      break;
    case ctCheck:
      // A row being deleted leaves the table: a check on its values cannot make it undeletable.
      if (!ForeignKeysOnly && OperationKind != toDeleteRow) CheckCheckConstraint(Constraint, Values);
      break;
    default:
      break;
  }
}

void TKVRTableManager::CheckKeyConstraint(TKVRConstraint& Constraint, TKVRRowValues& Values, int32_t ExistingNumber,
                                          TKVRTableOperation OperationKind, bool ForeignKeysOnly) {
  const int32_t IndexNumber = IndexNumberOf(*FTable, Constraint);
  const bool Changed = OperationKind == toUpdateRow && KeyChanged(Values, IndexNumber);
  // For an insert, a verify pass or an update that changes this key, the new key is built and
  // looked up. ForeignKeysOnly skips this part but not the check of referencing keys below.
  if (!ForeignKeysOnly && (OperationKind == toInsertRow || OperationKind == toVerifyRow || Changed)) {
    BuildKey(Values, IndexNumber, false);
    // A unique key whose columns are all NULL is not looked up, so (NULL, NULL) may occur in many
    // rows, while (1, NULL) is still checked. A primary key is refused as soon as one column is
    // NULL.
    const bool Check = Constraint.ConstraintType() == ctPrimaryKey || !AllKeyColumnsNull(IndexNumber);
    if (Constraint.ConstraintType() == ctPrimaryKey && AnyKeyColumnNull(IndexNumber))
      ConstraintViolationError(Constraint, SKVRPrimaryKeyNull);
    TKVRKeyValues& Key = GetKeyValues(IndexNumber);
    // In a verify pass the row's own entry is already in the index and has to be excluded, or each
    // row would be its own duplicate. In an update the key has changed and the row's entry still
    // stands under the old key, so a match belongs to another row.
    if (Check && (OperationKind == toInsertRow
                      ? FindNewKey(Key, IndexNumber)
                      : FindKey(Key, IndexNumber, OperationKind == toVerifyRow ? ExistingNumber : 0)))
      ConstraintViolationError(Constraint, FormatString(SKVRDuplicateKey, KeyText(IndexNumber)));
  }
  // Also in the maintenance passes: a delete that leaves referencing keys behind would leave them
  // dangling.
  if (OperationKind == toDeleteRow || Changed) CheckReferencingKeys(Constraint, Values, ExistingNumber, OperationKind, ForeignKeysOnly);
}

// Refuses a delete or key change that would leave foreign keys pointing at a key that is gone. For
// an update the row navigator must stand on the stored row, which UpdateRow sees to with GotoRow.
// The old key replaces the new one that CheckKeyConstraint built for the same index.
void TKVRTableManager::CheckReferencingKeys(TKVRConstraint& Constraint, TKVRRowValues& Values,
                                            int32_t ExistingNumber, TKVRTableOperation OperationKind,
                                            bool ForeignKeysOnly) {
  TKVRSourceConstraints* Sources = Constraint.SourceConstraints();
  if (!Sources || Sources->Count() == 0) return;
  const int32_t IndexNumber = IndexNumberOf(*FTable, Constraint);
  // The old key: a deleted row's values are the stored ones; an update takes them from the stored row.
  BuildKey(OperationKind == toDeleteRow ? Values : FRowsetNavigator->RowValues(), IndexNumber, false);
  TKVRIndexKeyValues& OldKey = GetKeyValues(IndexNumber);
  for (int32_t I = 0; I < Sources->Count(); ++I) {
    TKVRSourceConstraint& Source = *Sources->GetSourceConstraint(I);
    TKVRBaseTable& SourceTable = *Source.SourceTable();
    TKVRConstraint& ForeignKey = *Source.SourceTableConstraint();
    if (ForeignKey.Hidden()) continue;
    const int32_t ForeignIndex = IndexNumberOf(ForeignKey);
    if (&SourceTable == FTable) {
      // The table-wide pass of an empty removes the referencing rows of this table as well.
      if (OperationKind == toDeleteRow && ForeignKeysOnly) continue;
      BuildKey(Values, ForeignIndex, false);
      // An updated row whose foreign key still equals its own old key would refer to a key that
      // disappears with this change. References from other rows are found through the index, with
      // this row's own entry left out. A row that refers just to itself can therefore be deleted.
      if ((OperationKind == toUpdateRow && KeysEqual(OldKey, ForeignIndex)) ||
          FindKey(OldKey, ForeignIndex, ExistingNumber))
        ConstraintViolationError(ForeignKey, FormatString(SKVRForeignKeysExist, KeyText(IndexNumber),
                                                          FTable->GetTypeName(), FTable->Name()));
      continue;
    }
    TKVRTableManager& SourceManager = GetTableManager(SourceTable);
    if (!SourceManager.Opened()) ReferencedTableClosedError(SourceTable);
    SourceManager.CheckForChanges(false);
    TReadLockRelease Release(SourceManager);
    // The foreign key belongs to the source table, so that table's manager raises the error and
    // its name appears as the one violated. The key in the detail text is this table's.
    if (SourceManager.FindKey(OldKey, ForeignIndex, 0))
      SourceManager.ConstraintViolationError(
          ForeignKey, FormatString(SKVRForeignKeysExist, KeyText(IndexNumber), FTable->GetTypeName(), FTable->Name()));
  }
}

void TKVRTableManager::CheckForeignKey(TKVRConstraint& Constraint, TKVRRowValues& Values,
                                       TKVRTableOperation OperationKind, bool ForeignKeysOnly) {
  const int32_t IndexNumber = IndexNumberOf(*FTable, Constraint);
  if (OperationKind != toInsertRow && !(OperationKind == toUpdateRow && KeyChanged(Values, IndexNumber))) return;
  TKVRBaseTable& Target = *Constraint.TargetTable();
  // While the target table is under maintenance the row is accepted unchecked and the table is
  // marked for a delayed check. The table-wide pass sets ForeignKeysOnly and so does not put the
  // check off again.
  if (Target.Maintenance() && !ForeignKeysOnly) {
    FTable->SetDelayedConstraintCheck(true);
    return;
  }
  BuildKey(Values, IndexNumber, false);
  // A foreign key with a NULL column refers to nothing.
  if (AnyKeyColumnNull(IndexNumber)) return;
  TKVRIndexKeyValues& Key = GetKeyValues(IndexNumber);
  const int32_t TargetIndex = IndexNumberOf(*Constraint.TargetTableConstraint());
  TKVRTableManager& TargetManager = &Target == FTable ? *this : GetTableManager(Target);
  auto Detail = [&](const char16_t* Pattern) {
    return FormatString(Pattern, KeyText(IndexNumber), Target.GetTypeName(), Target.Name());
  };
  if (&TargetManager == this) {
    // A row being inserted is not in the index yet, so a search would miss it. A row with key 5
    // that names 5 as its parent is accepted by comparing the two keys built from the same values.
    BuildKey(Values, TargetIndex, false);
    // The row refers to itself.
    if (KeysEqual(Key, TargetIndex)) return;
    if (!FindKey(Key, TargetIndex, 0)) ConstraintViolationError(Constraint, Detail(SKVRForeignKeyUnmatched));
    // Set before LockKey, so that UnlockConstraintKeys does its work even if locking throws
    // halfway.
    FConstraintKeysTaken = true;
    if (!LockKey(TargetIndex)) KeyLockError(Constraint, Detail(SKVRKeyLock));
    return;
  }
  if (!TargetManager.Opened()) ReferencedTableClosedError(Target);
  TargetManager.CheckForChanges(false);
  // The read lock covers both the search and LockKey, and is given back on return. From then on
  // the row lock alone protects the key, until UnlockConstraintKeys.
  TReadLockRelease Release(TargetManager);
  if (!TargetManager.FindKey(Key, TargetIndex, 0)) ConstraintViolationError(Constraint, Detail(SKVRForeignKeyUnmatched));
  FConstraintKeysTaken = true;
  if (!TargetManager.LockKey(TargetIndex)) KeyLockError(Constraint, Detail(SKVRKeyLock));
}

void TKVRTableManager::CheckCheckConstraint(TKVRConstraint& Constraint, TKVRRowValues& Values) {
  TKVRCheckExpr* Expr = Constraint.CheckExpr();
  if (!Expr || !Expr->Tokens()) return;
  TKVRExprToken* Tokens = Expr->Tokens();
  TKVRManagerEvaluator& Evaluator = FDatabase->Evaluator();
  bool Failed = false;
  {
    // The frame gives the expression this row's values and is gone again before an error is raised
    // below, which is why the outcome is kept in Failed.
    TKVRContextFrame Frame(Evaluator, *Context());
    Frame.Current().SetCurrentRowValues(&Values);
    Evaluator.Evaluate(Tokens);
    TKVRValue* Result = Tokens->Value();
    // Only a definite False refuses the row. A check such as Price > 0 yields NULL for a NULL
    // price, and the row passes.
    Failed = Result && !Result->IsNull() && !Result->AsBoolean();
  }
  if (Failed) ConstraintViolationError(Constraint, SKVRCheckFalse);
}

// ---- The table-wide pass ----

bool TKVRTableManager::CheckTableConstraints(TKVRTableOperation Operation, std::u16string_view StatusText,
                                             std::u16string_view ErrorFormat) {
  if (Operation != toDeleteRow) StatusMessage(StatusText);
  // The rows of other sessions' latest changes are the ones checked; none is written meanwhile.
  CheckForChanges(false);
  TReadLockRelease Release(*this);
  FDatabase->StartProgress();
  TFinally End([this] { FDatabase->EndProgress(); });
  std::unique_ptr<TKVRRowsetRowValues> Values = CreateRowValues();
  const int32_t Last = FRowsetManager->LastNumber();
  bool Result = true;
  for (int32_t I = 1; I <= Last && Result; ++I) {
    TKVRRowsetRow* Row = GetRow(I, ndForward);
    if (!Row) RaiseTableChangedError(StorageOwner().Table());
    // Runs at the end of each turn, also when a check throws. The values let go of the row before
    // it is put back, so they do not point at a row that is no longer held.
    TFinally Put([this, Row, &Values] {
      Values->SetRow(nullptr);
      PutRow(Row);
    });
    if (Row->Status() != rsDeleted) {
      Values->SetRow(Row);
      try {
        CheckConstraints(*Values, I, Operation, true);
        // Key locks are given back row by row, so they do not pile up over a large table. A
        // failure here is logged against the row like a failed check.
        UnlockConstraintKeys();
      } catch (const std::exception& E) {
        // The handler runs before Put, so the values still hold the row whose key is logged.
        LogMessage(FormatString(ErrorFormat, RowKeyText(*Values), ExceptionDetail(E)));
        throw;
      }
    }
    // The product is formed in 64 bits: at row 30,000,000 it is 3,000,000,000, too large for
    // int32_t. Last is at least 1 inside the loop, so the division is defined. A false result ends
    // the pass, and Empty then returns without emptying the files.
    Result = FDatabase->CheckProgressInterval(static_cast<int32_t>(static_cast<int64_t>(I) * 100 / Last));
  }
  return Result;
}

}  // namespace kvr
