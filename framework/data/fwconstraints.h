// The edit rules of one table: a collection of entries, each naming the data-set moment at which it
// fires and the operation it runs on the data set (edit history, author and date fields, completion
// locks and conditions, security levels, read-only, hidden and soft-unique fields, reuse of the last
// values, parent links, flags synchronised to child tables), with the names and settings the rules
// work on, and the change-event checks of single fields. GUI thread only.
#pragma once

#include "platform/rtl/rtlcollection.h"
#include "platform/rtl/rtlexcept.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TDataSet;
class TField;
class TfwQuery;

// The framework data layer's refusal: its message is meant for the user.
class EfwDBError : public Exception {
 public:
  explicit EfwDBError(std::u16string Message) : Exception(std::move(Message)) {}
};

// The moments at which constraints fire (ctAfterEdit is never fired by the live query).
enum TfwConstraintType : uint8_t {
  ctAfterOpen, ctAfterEdit, ctAfterInsert, ctAfterPost, ctBeforeDelete, ctBeforeInsert, ctBeforePost, ctBeforeEdit,
  ctBeforeOpen
};
enum TfwRISyncType : uint8_t { stCurrent, stComplete, stNormal };
enum TValidationType : uint8_t { vGreaterThanZero, vNotEmptyStr, vGreaterThanToday, vLessThanToday, vWithinSixMonths };

// A rule's operation: runs on the data set of the event; refuses by raising (EfwDBError, or EAbort after
// its own message).
using TNotifyConstraintEvent = std::function<void(TDataSet& DataSet)>;

// A parent link filled in new rows: the new row's FieldName gets the current ID of ReferenceTable's
// business object.
struct RAfterInsertCondition {
  std::u16string FieldName;
  std::u16string ReferenceTable;
};

class TfwConstraintCollectionItem : public TCollectionItem {
 public:
  TfwConstraintCollectionItem() = default;
  std::u16string ClassName() const override { return u"TfwConstraintCollectionItem"; }
  const TNotifyConstraintEvent& Execute() const { return FExecute; }
  void SetExecute(TNotifyConstraintEvent Value) { FExecute = std::move(Value); }
  // Another item: its constraint type is copied (not its operation); other sources as the base refuses.
  void Assign(const TPersistent* Source) override;

  TfwConstraintType ConstraintType = ctAfterOpen;

 private:
  TNotifyConstraintEvent FExecute;
};

class TfwConstraintCollection : public TCollection {
 public:
  // The empty collection of aTableName: open and edit levels 1, insert and delete 0.
  explicit TfwConstraintCollection(std::u16string_view aTableName);
  // Writes "<class name> destructor" to the debug trace, empties every entry's operation, frees them.
  ~TfwConstraintCollection() override;
  TfwConstraintCollection(const TfwConstraintCollection&) = delete;
  TfwConstraintCollection& operator=(const TfwConstraintCollection&) = delete;
  std::u16string ClassName() const override { return u"TfwConstraintCollection"; }

  TfwConstraintCollectionItem* Items(int32_t Index) const;
  // Copies Value's constraint type into entry Index.
  void SetItems(int32_t Index, const TfwConstraintCollectionItem* Value);

  // Runs, in registration order, every entry of aType on aDataSet; a refusal stops the rest and raises.
  void RunConstraints(TfwConstraintType aType, TDataSet& aDataSet);

  // ---- Registrations (each entry is counted in ItemsCount; "once": only with the first name) ----
  // Edit-history rows "Edt" after post, "Del" (or "Del-BLOCKED" when the user's level is below
  // SecurityLevelDelete) once a delete is allowed, "Ins" after insert.
  void AddEditHistory(bool aWithStatus);
  // New rows get the current user's AuthorID in every listed field (once).
  void AddAuthorConstraint(std::u16string_view aFieldName);
  // Every post sets aFieldName to the current user's AuthorID.
  void AddAuthorOnPostConstraint(std::u16string_view aFieldName);
  // A complete row cannot be edited or deleted without the lock level (registered once).
  void AddBasicCompleteLockRecordConstraint();
  // Every post sets aFieldName to the current date and time.
  void AddDateEditedConstraint(std::u16string_view aFieldName);
  void AddSecurityLevelOpen(int32_t aLevel);
  // The edit check before edit and before insert.
  void AddSecurityLevelEdit(int32_t aLevel);
  void AddSecurityLevelInsert(int32_t aLevel);
  void AddSecurityLevelDelete(int32_t aLevel);
  // The warning when a post sets Complete, and the lock check before edit.
  void AddLockIfCompleteConstraint();
  // Before post: the stored row matching CompleteCondition becomes complete.
  void AddCompleteConditionConstraint();
  // New rows copy aFieldName from the row that was current when the insert began (once).
  void AddReuseLastDataEntered(std::u16string_view aFieldName);
  // After each open the listed fields are read-only, respectively invisible (once each).
  void AddReadOnlyField(std::u16string_view aFieldName);
  void AddHiddenField(std::u16string_view aFieldName);
  // After each open the listed fields get the soft-unique check as change event (once).
  void AddSoftUniqueCheck(std::u16string_view aFieldName);
  // The field's change event becomes the soft-unique check now; no entry.
  void AddSoftUniqueCheck(TField& aField);
  // The field's change event becomes the check of aType now; no entry.
  void AddValidation(TField& aField, TValidationType aType);
  // Before post a ParentID equal to ID becomes 0.
  void AddParentIDConstraint();
  // New rows get the current ID of aTargetTable's business object in aFieldName (once).
  void AddAfterInsert(std::u16string_view aFieldName, std::u16string_view aTargetTable);
  // Adds a child table and its linking column to aType's lists; the after-post entry once per type.
  // stNormal does nothing.
  void AddSyncConstraint(std::u16string_view aChildTable, std::u16string_view aChildField, TfwRISyncType aType);
  // Registers aType's after-post entry over the lists already set, when its table list is not empty;
  // lists of different lengths raise Exception and register nothing.
  void AddSyncConstraints(TfwRISyncType aType);

  const std::u16string& CompleteCondition() const { return FCompleteCondition; }
  // A changed, non-empty condition registers the complete-condition rule.
  void SetCompleteCondition(std::u16string_view Value);
  int32_t LockIfCompleteSecurityLevel() const { return FLockIfCompleteSecurityLevel; }
  // A changed level above 0 registers the lock-if-complete rules.
  void SetLockIfCompleteSecurityLevel(int32_t Value);

  // Sets Complete in row aID of the table and writes the "Complete" history row; EfwDBError without a
  // table name. A failing statement is told and logged (fwExecChecked) and writes no history row.
  void MarkComplete(int32_t aID);
  // One edit-history row for aDataSet's current row (nothing unless its ID is above 0).
  void EditHistoryBase(TDataSet& aDataSet, std::u16string_view aChangeType);
  // The delete that the before-delete rules let through has happened: its "Del" history row is
  // written now (the live query calls this after each delete).
  void DeleteDone();

  // ---- What the rules work on ----
  std::vector<RAfterInsertCondition> AfterInsertList;
  int32_t SecurityLevelEdit = 1;
  int32_t SecurityLevelOpen = 1;
  int32_t SecurityLevelInsert = 0;
  int32_t SecurityLevelDelete = 0;
  std::u16string AuthorEditFieldName;
  std::vector<std::u16string> AuthorFieldsList;
  bool CompleteLockAdded = false;
  std::u16string DateEditedFieldName;
  std::u16string TableName;
  int32_t ItemsCount = 0;
  std::vector<std::u16string> ReuseLastDataFieldNames;
  std::vector<std::u16string> HiddenFieldNames;
  std::vector<std::u16string> ReadOnlyFieldNames;
  bool CompleteFieldIsGenerated = false;
  std::vector<std::u16string> SyncCompleteFieldNames, SyncCompleteTableNames;
  std::vector<std::u16string> SyncCurrentFieldNames, SyncCurrentTableNames;
  std::vector<std::u16string> SoftUniqueFieldNames;

 protected:
  std::unique_ptr<TCollectionItem> NewItem() const override;

 private:
  // Appends one entry of aType running aExecute.
  void Register(TfwConstraintType aType, TNotifyConstraintEvent aExecute);
  // Adds aFieldName to aList; with the first name, an after-open entry applying aApply to every listed field.
  void AddAfterOpenFieldRule(std::vector<std::u16string>& aList, std::u16string_view aFieldName,
                             void (*aApply)(TField&));
  // The collection's own query, made on first use.
  TfwQuery& LocalQ();

  // The rules.
  void BasicCompleteLock(TDataSet& DataSet);
  void LockIfCompleteWarning(TDataSet& DataSet);
  void LockIfCompleteCheck(TDataSet& DataSet);
  void CompleteConditionCheck(TDataSet& DataSet);
  void ReuseLastData(TDataSet& DataSet);
  void SoftUniqueCheck(TField& Field);
  void RunSync(TDataSet& DataSet, TfwRISyncType aType);

  // The row a delete was allowed for, waiting for DeleteDone.
  struct TPendingDelete {
    int32_t ID = 0;
    int32_t StatusID = 0;
  };
  std::optional<TPendingDelete> FPendingDelete;
  // The row as the before-post rules left it: after the post a new row that the result does not show
  // is no longer current, and the after-post rules still act on it.
  struct TPostedRow {
    int32_t ID = 0;
    int32_t StatusID = 0;
    bool Complete = false;
    bool Current = false;
  };
  std::optional<TPostedRow> FPostedRow;
  bool FEditHistoryAdded = false;
  std::unique_ptr<TfwQuery> FLocalQ;
  std::u16string FCompleteCondition;
  int32_t FLockIfCompleteSecurityLevel = 0;
};

// Runs one data-changing statement of the edit rules on the data database; a failure is shown to the
// user in a message box naming aContext and added to the message log, and the answer is false.
bool fwExecChecked(const std::u16string& aSQL, std::u16string_view aContext);

}  // namespace kvr
