// The editable query of one table: it reads the table's edit rules from the catalog (columns,
// "[Properties]" blocks of the table's and columns' descriptions, generated columns, parent and default
// links) into its constraint collection, wires every data-set event to handlers that check the
// author-only rules, fire the constraints of that moment, keep the edit form's data buttons in step
// and log inserts; it loads one record by identity, reports who holds a row it cannot lock, and offers
// record operations on its current row. GUI thread only.
#pragma once

#include "framework/data/fwconstraints.h"
#include "framework/data/fwquery.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbtypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class EDatabaseError;
class TfwLiveQuery;

// The edit form a live query keeps in step (the business-object form implements it).
class IfwStateForm {
 public:
  IfwStateForm() = default;
  IfwStateForm(const IfwStateForm&) = delete;
  IfwStateForm& operator=(const IfwStateForm&) = delete;
  virtual ~IfwStateForm() = default;
  // The data buttons (post, cancel) on while a row is being changed, off otherwise.
  virtual void SetDataButtons(bool aEditing) = 0;
};

// The template-text picker, made by registered class name (fwAddTextFromTypesFormClass) as a
// component implementing this.
class IfwAddTextFromTypesForm {
 public:
  IfwAddTextFromTypesForm() = default;
  IfwAddTextFromTypesForm(const IfwAddTextFromTypesForm&) = delete;
  IfwAddTextFromTypesForm& operator=(const IfwAddTextFromTypesForm&) = delete;
  virtual ~IfwAddTextFromTypesForm() = default;
  // The texts the user picked for the field of the table, joined as the picker joins them; empty when
  // none was picked.
  virtual std::u16string Execute(const std::u16string& aTableName, const std::u16string& aFieldName) = 0;
};
inline constexpr char16_t fwAddTextFromTypesFormClass[] = u"TfwAddTextFromTypesForm";

// What the business-object model, the communications queries and the reports hang into the live
// queries; each is optional, and without it the step does nothing.
struct TfwLiveQueryHooks {
  // Whether the table has a business object (found without raising).
  std::function<bool(const std::u16string& aTableName)> BusObjExists;
  // The current record ID of the table's business object; 0 or below when there is none.
  std::function<int32_t(const std::u16string& aTableName)> BusObjCurrentID;
  // Adds aCaption for record aID to the recent list of the table's business object, when there is one.
  std::function<void(const std::u16string& aTableName, const std::u16string& aCaption, int32_t aID)> AddToRecentList;
  // The full name of record aID from the table's business object; false when the table has none.
  std::function<bool(const std::u16string& aTableName, int32_t aID, std::u16string& aFullName)> FullNameFromID;
  // Adds or updates the issue record (in the CIS business object's data set) of record aID of the table;
  // false when that business object is missing.
  std::function<bool(const std::u16string& aTableName, int32_t aID, const std::u16string& aFullName,
                     const std::u16string& aMemo)>
      AddCIRecord;
  // Previews report aReportName of the reports list as a record report of aLinkTable with variable ID.
  std::function<void(const std::u16string& aReportName, const std::u16string& aLinkTable, int32_t aID)> PrintReport;
  // Whether a debugger is attached (the field-list warning is shown only then); none: not attached.
  std::function<bool()> DebuggerAttached;
};
TfwLiveQueryHooks& LiveQueryHooks();

class TfwLiveQuery : public TfwQuery {
 public:
  // Sensitive, not read-only, the rules of aTableName read, the data-set events wired, LastID -1.
  // AfterCreate runs once before the first use of the constraints or the first open (an override is
  // not yet reachable while the base constructor runs).
  TfwLiveQuery(TComponent* AOwner, std::u16string_view aTableName);
  ~TfwLiveQuery() override;
  std::u16string ClassName() const override { return u"TfwLiveQuery"; }

  // The table's column list from the catalog ("*" when it has none), unless one was set.
  std::u16string GetFieldsList() override;
  void SetFieldsList(std::u16string_view Value) override;

  // ---- Properties ----
  // -1 while closed, else the current row's ID.
  int32_t ID() { return GetID(); }
  // Posts a pending change, then loads row Value (above 0), or for 0 and below asks whether to insert
  // a new row, leaving the query closed on No.
  virtual void SetID(int32_t Value);
  void Execute(int32_t aID) { SetID(aID); }
  // The row was changed since it was loaded (not the data set's field-level flag, which
  // TDataSet::Modified keeps). Writing it also sets the state form's data buttons.
  bool Modified() const { return FModified; }
  void SetModified(bool Value);
  bool OnlyAuthorDeletes() const { return FOnlyAuthorDeletes; }
  void SetOnlyAuthorDeletes(bool Value) { FOnlyAuthorDeletes = Value; }
  bool OnlyAuthorEdits() const { return FOnlyAuthorEdits; }
  void SetOnlyAuthorEdits(bool Value) { FOnlyAuthorEdits = Value; }
  // The table's level as its business object sets it; the query itself does not test it.
  int32_t SecurityLevel() const { return FSecurityLevel; }
  void SetSecurityLevel(int32_t Value) { FSecurityLevel = Value; }
  const std::u16string& TableName() const { return FTableName; }
  // A different name makes a new constraint collection and reads that table's rules.
  void SetTableName(std::u16string_view Value);
  // The rules of the table (AfterCreate has run).
  TfwConstraintCollection& Constraints();
  // The edit form (implementing IfwStateForm) whose data buttons follow the state; nullptr for none.
  // The query forgets it when it is freed.
  TComponent* StateForm() const { return FStateForm; }
  void SetStateForm(TComponent* Value);

  // ---- Editing ----
  // Edit mode (nothing while editing or inserting), data buttons on.
  void StartEditing();
  // Posts a change in progress, data buttons off, buffers flushed, the row read again by its ID.
  void StopEditing();
  // The author-delete check, then the data set's delete.
  void Delete();
  void CreateSecurityConstraints(int32_t aOpenLevel, int32_t aEditLevel, int32_t aDeleteLevel);
  // Sets the change event of the named field (EDatabaseError when the query has no such field).
  void AddValidation(std::u16string_view aFieldName, TFieldNotifyEvent aFieldEvent);
  // An edit-history row for the current row: aStatus, or the row's StatusID when aStatus is 0.
  // EfwDBError without a table name.
  void LogEditHistory(std::u16string_view aChangeType, int32_t aStatus);
  // The table's largest ID; -1 without a table name.
  int32_t CurrentUID();

  // ---- Record operations on the current row ----
  // A Comments row linked to the current row, by the current user.
  void AddComment(std::u16string_view aTitle, std::u16string_view aMemo);
  // Adds or updates the issue record of the current row (nothing without the business objects).
  virtual void AddCIClick(TObject* Sender);
  // Appends the template texts the user picks to the text field (", " between old and new text).
  void AddTextFromTypesTable(std::u16string_view aFieldName);
  // After asking, deletes the rows of aTableName whose aFieldName (<table>ID when empty) holds the ID.
  void DeleteLinkedRecords(std::u16string_view aTableName, std::u16string_view aFieldName);
  // Sets Complete in the rows of aTableName whose aFieldName (<table>ID when empty) holds the ID.
  void SyncComplete(std::u16string_view aTableName, std::u16string_view aFieldName);
  // Previews report aReportName for record aID of the table.
  void Print(std::u16string_view aReportName, int32_t aID);
  // Each row's non-empty values joined by ", ", each line ended by a carriage return.
  std::u16string ToCommaString();
  // Fills the inserted row's required columns with test values and posts; false (nothing posted) when
  // the table has no candidate column. A failed post raises.
  bool AddTestData();

  // The ID of the row that was current when the last insert began; -1 before.
  int32_t LastID = -1;

 protected:
  using TKVRQuery::Execute;
  // Subclasses add their own rules here; the base adds none.
  virtual void AfterCreate() {}
  virtual int32_t GetID();
  // Empty hook for subclasses; no event calls it.
  virtual void OnAfterDataIn(TDataSet& DataSet) { (void)DataSet; }

  // ---- The data-set event handlers ----
  virtual void OnEditError(TDataSet& DataSet, EDatabaseError& E, TDataAction& Action);
  virtual void OnAfterCancel(TDataSet& DataSet);
  virtual void OnBeforeCancel(TDataSet& DataSet);
  virtual void OnAfterDelete(TDataSet& DataSet);
  virtual void OnAfterInsert(TDataSet& DataSet);
  virtual void OnAfterOpen(TDataSet& DataSet);
  virtual void OnAfterPost(TDataSet& DataSet);
  virtual void OnBeforeDelete(TDataSet& DataSet);
  virtual void OnBeforeEdit(TDataSet& DataSet);
  virtual void OnBeforeInsert(TDataSet& DataSet);
  virtual void OnBeforeOpen(TDataSet& DataSet);
  virtual void OnBeforePost(TDataSet& DataSet);

  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void ReadEditRules();
  void EnsureCreated();
  void SetDataButtons(bool aEditing);
  // The author-edit (author-delete) check: false after the refusal message and cancel.
  bool AuthorMayEdit();
  bool AuthorMayDelete();
  bool AuthorMay(bool aOnlyAuthor, const std::u16string& aRefusal);
  int32_t RowID();

  std::unique_ptr<TfwConstraintCollection> FConstraints;
  // The column list statements of this query use; a refresh does not clear it.
  std::u16string FCatalogFieldsList;
  TComponent* FStateForm = nullptr;
  std::u16string FTableName;
  int32_t FSecurityLevel = 0;
  bool FModified = false;
  bool FOnlyAuthorDeletes = false;
  bool FOnlyAuthorEdits = false;
  bool FCreated = false;
};

}  // namespace kvr
