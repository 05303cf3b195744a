/*
 * Holds the rules of one table as handlers tied to dataset events. The Add methods record field
 * names or levels and register a handler, and RunConstraints calls the handlers of an event in the
 * order they were registered. A handler stops the operation by throwing; returning lets it go on.
 * Two snapshots carry state between events: FPostedRow from before to after a post, and
 * FPendingDelete from before a delete to DeleteDone, which has to be called once the delete went
 * through. Statements that change tables directly go through fwExecChecked, which reports a
 * failure and returns false instead of throwing.
 */
#include "framework/data/fwconstraints.h"

#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompliterals.h"
#include "engine/sql/kvrsqlbuild.h"
#include "framework/controls/fwcursorkeeper.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlvarconv.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"

#include <algorithm>
#include <cmath>

namespace kvr {

namespace {

bool RuleListed(const std::vector<std::u16string>& List, std::u16string_view Name) {
  return std::any_of(List.begin(), List.end(), [&](const std::u16string& Item) { return CompareText(Item, Name) == 0; });
}

// The user's level as the rules compare it.
int32_t RuleUserLevel() { return DBObject()->SecurityLevel(); }

// Cancels the pending change and abandons the operation silently (its message was shown already).
[[noreturn]] void RuleRefuse(TDataSet& DataSet) {
  DataSet.Cancel();
  throw EAbort();
}

// Gives 0 when the dataset has no ID field. Callers take 0 as "no stored row": the history writes
// nothing for it, and the duplicate search then excludes no record.
int32_t RuleRowID(TDataSet& DataSet) {
  TField* ID = DataSet.FindField(u"ID");
  return ID == nullptr ? 0 : ID->AsInteger();
}

// The value Complete had when the row was read: in edit state the row as it was before the edit,
// nothing for a new row, else the row itself.
bool RuleStoredComplete(TDataSet& DataSet, TField& Complete) {
  // The insert state is tested first because a new row has no stored value, even if Complete is
  // already ticked in it.
  if (DataSet.State() == dsInsert) return false;
  if (DataSet.State() != dsEdit) return Complete.AsBoolean();
  const Variant Old = Complete.OldValue();
  return VarToBool(Old);
}

std::u16string RuleCommaText(const std::vector<std::u16string>& List) {
  std::u16string Result;
  for (size_t I = 0; I < List.size(); ++I) Result += (I ? u"," : u"") + List[I];
  return Result;
}

// The target's type picks the accessor, so numbers and dates are copied without a detour through
// text. Types not listed go through their string form.
void RuleCopyValue(const TField& From, TField& To) {
  switch (To.DataType()) {
    case ftInteger:
    case ftAutoInc: To.SetAsInteger(From.AsInteger()); break;
    case ftBoolean: To.SetAsBoolean(From.AsBoolean()); break;
    case ftFloat: To.SetAsFloat(From.AsFloat()); break;
    case ftCurrency:
    case ftBCD: To.SetAsCurrency(From.AsCurrency()); break;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: To.SetAsDateTime(From.AsDateTime()); break;
    default: To.SetAsString(From.AsString()); break;
  }
}

// A date-time counts days, with the time as the fraction, so the floor gives midnight of today:
// 45000.75 becomes 45000.
double RuleToday() { return std::floor(Clock().Now()); }

}  // namespace

// ---- Items ----

void TfwConstraintCollectionItem::Assign(const TPersistent* Source) {
  // Only the event type is copied and the target keeps its own handler. The handlers registered
  // here mostly capture their collection, so a copied one would work on the source's lists.
  if (const auto* Item = dynamic_cast<const TfwConstraintCollectionItem*>(Source)) {
    ConstraintType = Item->ConstraintType;
    return;
  }
  TCollectionItem::Assign(Source);
}

// ---- The collection ----

TfwConstraintCollection::TfwConstraintCollection(std::u16string_view aTableName) : TableName(aTableName) {}

// The handlers are dropped while the name lists and the query they refer to still exist, because
// members are destroyed only after this body has run.
TfwConstraintCollection::~TfwConstraintCollection() {
  DebugTrace(ClassName() + u" destructor");
  for (int32_t I = 0; I < Count(); ++I) Items(I)->SetExecute(nullptr);
}

// Creating this item type here is what makes the static casts in Items and Register valid. An
// override has to return the same type or one derived from it.
std::unique_ptr<TCollectionItem> TfwConstraintCollection::NewItem() const {
  return std::make_unique<TfwConstraintCollectionItem>();
}

TfwConstraintCollectionItem* TfwConstraintCollection::Items(int32_t Index) const {
  return static_cast<TfwConstraintCollectionItem*>(TCollection::Items(Index));
}

void TfwConstraintCollection::SetItems(int32_t Index, const TfwConstraintCollectionItem* Value) {
  Items(Index)->Assign(Value);
}

// Created on first use and then shared by the complete condition, the reuse of last data and the
// duplicate search. Each of them closes it before setting a new text and again when done.
TfwQuery& TfwConstraintCollection::LocalQ() {
  if (!FLocalQ) FLocalQ = std::make_unique<TfwQuery>(nullptr);
  return *FLocalQ;
}

// Entries are appended, and their order is the order of execution within an event. A rule that
// must see the result of another has to be registered after it.
void TfwConstraintCollection::Register(TfwConstraintType aType, TNotifyConstraintEvent aExecute) {
  auto* Item = static_cast<TfwConstraintCollectionItem*>(Add());
  Item->ConstraintType = aType;
  Item->SetExecute(std::move(aExecute));
  ++ItemsCount;
}

void TfwConstraintCollection::RunConstraints(TfwConstraintType aType, TDataSet& aDataSet) {
  // Snapshots left by an earlier operation are dropped before the handlers run, so a delete or
  // post that never finished cannot be mistaken for the current one.
  if (aType == ctBeforeDelete) FPendingDelete.reset();
  if (aType == ctBeforePost) FPostedRow.reset();
  try {
    // An entry may register more (a subclass's rule): those wait for the next event.
    const int32_t Last = Count();
    // The count is asked again on each round as well, so the loop stays in range if a handler
    // removes entries.
    for (int32_t I = 0; I < Last && I < Count(); ++I) {
      TfwConstraintCollectionItem* Item = Items(I);
      if (Item->ConstraintType == aType && Item->Execute()) Item->Execute()(aDataSet);
    }
  } catch (...) {
    // A refused operation leaves no snapshot behind. When a level check throws after the delete
    // was noted, DeleteDone finds nothing and writes no "Del" row.
    FPendingDelete.reset();
    FPostedRow.reset();
    throw;
  }
  // Taken after all before-post handlers, so it holds what they changed, such as Complete set by
  // the complete condition or taken back at the lock warning. Missing flag fields count as false
  // and a missing StatusID as 0.
  if (aType == ctBeforePost) {
    auto Flag = [&](std::u16string_view Name) {
      TField* Field = aDataSet.FindField(Name);
      return Field != nullptr && Field->AsBoolean();
    };
    TField* Status = aDataSet.FindField(u"StatusID");
    FPostedRow = TPostedRow{RuleRowID(aDataSet), Status != nullptr ? Status->AsInteger() : 0, Flag(u"Complete"),
                            Flag(u"Current")};
  } else if (aType == ctAfterPost) {
    // Cleared only after the loop, because the history and both kinds of sync read it during the
    // after-post event.
    FPostedRow.reset();
  }
}

// ---- Edit history ----

void TfwConstraintCollection::EditHistoryBase(TDataSet& aDataSet, std::u16string_view aChangeType) {
  // Rows without a positive ID get no history entry, which covers a new row whose ID is not yet
  // set.
  const int32_t ID = RuleRowID(aDataSet);
  if (ID <= 0) return;
  TField* Status = aDataSet.FindField(u"StatusID");
  DBObject()->LogEditHistory(TableName, aChangeType, Status != nullptr ? Status->AsInteger() : 0, ID);
}

void TfwConstraintCollection::AddEditHistory(bool aWithStatus) {
  (void)aWithStatus;
  // The delete level check reads this when it runs, so it makes no difference whether the history
  // or the level is added first.
  FEditHistoryAdded = true;
  Register(ctAfterPost, [this](TDataSet& DataSet) {
    // The snapshot is preferred to the dataset's present row. The dataset is read only when no
    // before-post event went through RunConstraints.
    if (!FPostedRow) return EditHistoryBase(DataSet, u"Edt");
    if (FPostedRow->ID > 0) DBObject()->LogEditHistory(TableName, u"Edt", FPostedRow->StatusID, FPostedRow->ID);
  });
  // The row of a delete is written once the delete went through (DeleteDone); a refusal by level
  // writes "Del-BLOCKED" from the level check itself.
  Register(ctBeforeDelete, [this](TDataSet& DataSet) {
    TField* Status = DataSet.FindField(u"StatusID");
    FPendingDelete = TPendingDelete{RuleRowID(DataSet), Status != nullptr ? Status->AsInteger() : 0};
  });
  Register(ctAfterInsert, [this](TDataSet& DataSet) { EditHistoryBase(DataSet, u"Ins"); });
}

void TfwConstraintCollection::DeleteDone() {
  // Calling this without a noted delete does nothing. The note is copied and cleared before
  // logging, so a second call, or one after a failed log, cannot write the same delete twice.
  if (!FPendingDelete) return;
  const TPendingDelete Done = *FPendingDelete;
  FPendingDelete.reset();
  if (Done.ID > 0) DBObject()->LogEditHistory(TableName, u"Del", Done.StatusID, Done.ID);
}

// ---- Author and date fields ----

void TfwConstraintCollection::AddAuthorConstraint(std::u16string_view aFieldName) {
  // One handler serves the whole list and reads it when it runs. Only the first name registers it;
  // later names just join the list, which avoids filling each field several times.
  const bool First = AuthorFieldsList.empty();
  AuthorFieldsList.emplace_back(aFieldName);
  if (!First) return;
  Register(ctAfterInsert, [this](TDataSet& DataSet) {
    const int32_t Author = DBObject()->AuthorID();
    // With no author known, the fields keep what they have instead of being set to 0.
    if (Author == 0) return;
    for (const std::u16string& Name : AuthorFieldsList)
      if (TField* Field = DataSet.FindField(Name)) Field->SetAsInteger(Author);
  });
}

void TfwConstraintCollection::AddAuthorOnPostConstraint(std::u16string_view aFieldName) {
  AuthorEditFieldName = aFieldName;
  // The dataset state is not looked at, so the author is written when a new row is posted as well
  // as on an edit, replacing the earlier value.
  Register(ctBeforePost, [this](TDataSet& DataSet) {
    const int32_t Author = DBObject()->AuthorID();
    if (Author == 0) return;
    if (TField* Field = DataSet.FindField(AuthorEditFieldName)) Field->SetAsInteger(Author);
  });
}

void TfwConstraintCollection::AddDateEditedConstraint(std::u16string_view aFieldName) {
  DateEditedFieldName = aFieldName;
  Register(ctBeforePost, [this](TDataSet& DataSet) {
    if (TField* Field = DataSet.FindField(DateEditedFieldName)) Field->SetAsDateTime(Clock().Now());
  });
}

// ---- Completion ----

void TfwConstraintCollection::AddBasicCompleteLockRecordConstraint() {
  // Guards against a second registration, which would ask the user the reset question twice for
  // one edit.
  if (CompleteLockAdded) return;
  CompleteLockAdded = true;
  Register(ctBeforeEdit, [this](TDataSet& DataSet) { BasicCompleteLock(DataSet); });
  Register(ctBeforeDelete, [this](TDataSet& DataSet) { BasicCompleteLock(DataSet); });
}

// Decides in steps: a generated Complete refuses at once, a row that is not complete passes, a
// level below the lock level is refused, and the rest are asked whether to reset the flag. With a
// lock level of 5, a user of level 4 is refused and one of level 5 is asked. Returning lets the
// edit or delete go on.
void TfwConstraintCollection::BasicCompleteLock(TDataSet& DataSet) {
  TField* Complete = DataSet.FindField(u"Complete");
  if (CompleteFieldIsGenerated && Complete != nullptr && Complete->AsBoolean()) {
    ShowTimedMessage(u"Record is \"Complete\", due to settings in the system.\rCANNOT EDIT.");
    RuleRefuse(DataSet);
  }
  if (Trim(TableName).empty() || Complete == nullptr) return;
  // Either value is enough to lock: the one the row was read with, or the one it shows now.
  // Clearing the flag in a pending edit therefore does not get round the question.
  if (!RuleStoredComplete(DataSet, *Complete) && !Complete->AsBoolean()) return;
  if (RuleUserLevel() < FLockIfCompleteSecurityLevel) {
    ShowMessage(FormatValues(u"Record already marked as complete and LOCKED, cannot edit without Security of: %d.",
                             FLockIfCompleteSecurityLevel));
    RuleRefuse(DataSet);
  }
  if (!GlobalDialogs()->SimpleCheck(
          u" Record already marked as complete, cannot edit data.\r Reset Complete = \"false\" to allow further "
          u"editing?")) {
    ShowTimedMessage(u"Record already marked as complete, no further editing");
    RuleRefuse(DataSet);
  }
  // Pending changes are dropped first, so the ID and the logged status come from the row as
  // stored.
  DataSet.Cancel();
  const int32_t ID = RuleRowID(DataSet);
  EditHistoryBase(DataSet, u"ResetComplete");
  // The row stays complete when the reset failed: the operation must not go on.
  if (!fwExecChecked(u"UPDATE " + QuoteIdentifier(TableName) + u" SET \"Complete\" = FALSE WHERE \"ID\" = " +
                         IntToStr(ID),
                     u"Reset Complete"))
    throw EAbort();
  // The UPDATE bypassed the dataset, which still shows the row as complete. Without the refresh, a
  // lock check running later in the same event would refuse the edit that was just allowed.
  DataSet.Refresh();
}

void TfwConstraintCollection::SetLockIfCompleteSecurityLevel(int32_t Value) {
  if (Value == FLockIfCompleteSecurityLevel) return;
  // The handlers read this member when they run, so the messages and comparisons use the latest
  // level. A value of zero or less registers nothing.
  FLockIfCompleteSecurityLevel = Value;
  if (Value > 0) AddLockIfCompleteConstraint();
}

void TfwConstraintCollection::AddLockIfCompleteConstraint() {
  Register(ctBeforePost, [this](TDataSet& DataSet) { LockIfCompleteWarning(DataSet); });
  Register(ctBeforeEdit, [this](TDataSet& DataSet) { LockIfCompleteCheck(DataSet); });
}

void TfwConstraintCollection::LockIfCompleteWarning(TDataSet& DataSet) {
  TField* Complete = DataSet.FindField(u"Complete");
  if (Complete == nullptr || FLockIfCompleteSecurityLevel <= 0) return;
  // Asks only when this post turns the flag on. A row that was complete before, or is not complete
  // now, passes without a question. Answering no clears the flag and the post goes on with the
  // other changes.
  if (RuleStoredComplete(DataSet, *Complete) || !Complete->AsBoolean()) return;
  if (!GlobalDialogs()->SimpleCheck(
          FormatValues(u"WARNING: This data-record will be \"Locked\" once a record is set complete.\rEditing will no "
                       u"longer be possible for users with SecurityLevel below %d.\rContinue?",
                       FLockIfCompleteSecurityLevel)))
    Complete->SetAsBoolean(false);
}

void TfwConstraintCollection::LockIfCompleteCheck(TDataSet& DataSet) {
  TField* Complete = DataSet.FindField(u"Complete");
  // Levels at or above the lock level pass here without a question. Unlike RuleRefuse, this throws
  // an error with a text, so the caller can report it.
  if (Complete == nullptr || !Complete->AsBoolean() || RuleUserLevel() >= FLockIfCompleteSecurityLevel) return;
  ShowTimedMessage(u"You do not have adequate security rights to edit this data record.");
  throw EfwDBError(
      u"You do not have adequate security to edit this data record, this record is already \"locked\" complete.");
}

void TfwConstraintCollection::SetCompleteCondition(std::u16string_view Value) {
  if (Value == FCompleteCondition) return;
  FCompleteCondition = Value;
  if (!FCompleteCondition.empty()) AddCompleteConditionConstraint();
}

void TfwConstraintCollection::AddCompleteConditionConstraint() {
  Register(ctBeforePost, [this](TDataSet& DataSet) { CompleteConditionCheck(DataSet); });
}

// Asks the database whether the stored row meets the condition and, if so, ticks Complete in the
// pending row, so that it is saved by the same post. The query sees the row as stored, not the
// values still being edited, and a row not yet in the table is not found.
void TfwConstraintCollection::CompleteConditionCheck(TDataSet& DataSet) {
  TField* Complete = DataSet.FindField(u"Complete");
  if (Complete == nullptr || Complete->AsBoolean()) return;
  TfwQuery& Q = LocalQ();
  try {
    Q.Close();
    Q.SetSQLText(u" SELECT ID FROM " + QuoteIdentifier(TableName) + u" WHERE ID = " + IntToStr(RuleRowID(DataSet)) +
                 u" AND " + FCompleteCondition + u" ");
    Q.Open();
    const bool Found = !Q.IsEmpty();
    Q.Close();
    if (Found) {
      Complete->SetAsBoolean(true);
      ShowTimedMessage(u"This record is now set \"Complete\" by the system.");
    }
  } catch (const EAbort&) {
    // An abort is passed on and stops the post. Other errors are shown to the user and the post
    // goes on with Complete unchanged.
    throw;
  } catch (const std::exception& E) {
    Q.Close();
    ShowMessage(FormatValues(
        u"Call to \"Complete Condition Constraint\" raised an error. The \"CompleteCondition\" provided for the "
        u"table\"%s\":\r\"%s\"\rmay be incorrect. Please tell your administrator to update it.\rFULL ERROR: \r%s",
        TableName, FCompleteCondition, fwErrorText(E)));
  }
}

// Works on the table directly, without a dataset, so none of the edit or post rules run. The
// history entry is written only after the update succeeded; a failure was already shown by
// fwExecChecked.
void TfwConstraintCollection::MarkComplete(int32_t aID) {
  if (Trim(TableName).empty()) throw EfwDBError(u"No tablename supplied for query, cannot mark complete");
  if (!fwExecChecked(u"UPDATE " + QuoteIdentifier(TableName) + u" SET \"Complete\" = TRUE WHERE \"ID\" = " +
                         IntToStr(aID),
                     u"Mark Complete"))
    return;
  DBObject()->LogEditHistory(TableName, u"Complete", -1, aID);
}

// ---- Security levels ----

void TfwConstraintCollection::AddSecurityLevelOpen(int32_t aLevel) {
  SecurityLevelOpen = aLevel;
  Register(ctBeforeOpen, [this](TDataSet&) {
    if (RuleUserLevel() >= SecurityLevelOpen) return;
    ShowTimedMessage(u"You do not have adequate security rights to open this database");
    throw EfwDBError(u"You do not have adequate security to open this database");
  });
}

void TfwConstraintCollection::AddSecurityLevelEdit(int32_t aLevel) {
  SecurityLevelEdit = aLevel;
  // The same check guards inserts too. If an insert level is also set, both must be met: with edit
  // level 3 and insert level 5, a user of level 4 can edit rows but not add them.
  const auto Check = [this](TDataSet&) {
    if (RuleUserLevel() >= SecurityLevelEdit) return;
    ShowTimedMessage(u"You do not have adequate security rights to edit this database");
    throw EfwDBError(u"You do not have adequate security to edit this database");
  };
  Register(ctBeforeEdit, Check);
  Register(ctBeforeInsert, Check);
}

void TfwConstraintCollection::AddSecurityLevelInsert(int32_t aLevel) {
  SecurityLevelInsert = aLevel;
  Register(ctBeforeInsert, [this](TDataSet&) {
    if (RuleUserLevel() >= SecurityLevelInsert) return;
    ShowTimedMessage(u"You do not have adequate security rights to add records to this database");
    throw EfwDBError(u"You do not have adequate security to add records to this database");
  });
}

void TfwConstraintCollection::AddSecurityLevelDelete(int32_t aLevel) {
  SecurityLevelDelete = aLevel;
  Register(ctBeforeDelete, [this](TDataSet& DataSet) {
    const int32_t Level = RuleUserLevel();
    if (Level >= SecurityLevelDelete) return;
    // Written here because the exception discards the noted delete, so this is the only trace of
    // the attempt. It needs the edit history to have been added.
    if (FEditHistoryAdded) EditHistoryBase(DataSet, u"Del-BLOCKED");
    throw EfwDBError(FormatValues(
        u"You do not have adequate security to delete records in this table.\rYour SecurityLevel: %d\rRequired Level: %d",
        Level, SecurityLevelDelete));
  });
}

// ---- Fields ----

void TfwConstraintCollection::AddReuseLastDataEntered(std::u16string_view aFieldName) {
  const bool First = ReuseLastDataFieldNames.empty();
  ReuseLastDataFieldNames.emplace_back(aFieldName);
  if (First) Register(ctAfterInsert, [this](TDataSet& DataSet) { ReuseLastData(DataSet); });
}

void TfwConstraintCollection::ReuseLastData(TDataSet& DataSet) {
  auto* Live = dynamic_cast<TfwLiveQuery*>(&DataSet);
  // Only a live query knows its LastID, the row to copy from. Other datasets, or a live query
  // without such a row, start the new record unfilled.
  if (Live == nullptr || Live->LastID <= 0) return;
  TfwQuery& Q = LocalQ();
  for (const std::u16string& Name : ReuseLastDataFieldNames) {
    if (Trim(Name).empty()) continue;
    TField* Target = DataSet.FindField(Name);
    Q.Close();
    Q.SetSQLText(u" SELECT " + QuoteIdentifier(Name) + u" FROM " + QuoteIdentifier(TableName) + u" WHERE ID = " +
                 IntToStr(Live->LastID) + u" ");
    Q.Open();
    // An empty earlier value is skipped, so it does not overwrite a default the new row already
    // has.
    if (Target != nullptr && !Q.IsEmpty() && !Q.Fields(0)->AsString().empty()) RuleCopyValue(*Q.Fields(0), *Target);
    Q.Close();
  }
}

void TfwConstraintCollection::AddReadOnlyField(std::u16string_view aFieldName) {
  AddAfterOpenFieldRule(ReadOnlyFieldNames, aFieldName, [](TField& Field) { Field.SetReadOnly(true); });
}

void TfwConstraintCollection::AddHiddenField(std::u16string_view aFieldName) {
  AddAfterOpenFieldRule(HiddenFieldNames, aFieldName, [](TField& Field) { Field.SetVisible(false); });
}

// Shared by the read-only and hidden fields: the first name registers the handler, which applies
// aApply to every listed field found after each opening. The handler keeps a reference to aList,
// so pass a member of this collection and not a local list.
void TfwConstraintCollection::AddAfterOpenFieldRule(std::vector<std::u16string>& aList, std::u16string_view aFieldName,
                                                    void (*aApply)(TField&)) {
  const bool First = aList.empty();
  aList.emplace_back(aFieldName);
  if (!First) return;
  Register(ctAfterOpen, [&aList, aApply](TDataSet& DataSet) {
    for (const std::u16string& Name : aList)
      if (TField* Field = DataSet.FindField(Name)) aApply(*Field);
  });
}

void TfwConstraintCollection::AddSoftUniqueCheck(std::u16string_view aFieldName) {
  const bool First = SoftUniqueFieldNames.empty();
  // Names are compared without regard to case, so "Name" and "NAME" give one entry.
  if (!RuleListed(SoftUniqueFieldNames, aFieldName)) SoftUniqueFieldNames.emplace_back(aFieldName);
  if (!First) return;
  Register(ctAfterOpen, [this](TDataSet& DataSet) {
    for (const std::u16string& Name : SoftUniqueFieldNames)
      if (TField* Field = DataSet.FindField(Name)) AddSoftUniqueCheck(*Field);
  });
}

void TfwConstraintCollection::AddSoftUniqueCheck(TField& aField) {
  // The handler is assigned, not added. This and AddValidation replace each other on the same
  // field, and the later one wins.
  aField.OnChange = [this](TField& Sender) { SoftUniqueCheck(Sender); };
}

// Only warns: the value stays in the field and can still be posted. Empty values and a single
// blank are not searched for, and the Resources table is exempt.
void TfwConstraintCollection::SoftUniqueCheck(TField& Field) {
  const std::u16string Value = Field.AsString();
  if (Value.empty() || Value == u" " || CompareText(TableName, u"Resources") == 0) return;
  TDataSet* DataSet = Field.DataSet();
  const int32_t ID = DataSet != nullptr ? RuleRowID(*DataSet) : 0;
  TfwQuery& Q = LocalQ();
  std::u16string List;
  Q.Close();
  // LIST joins the matches into one text, so records 12 and 40 give "ID12, ID40", and no match
  // gives an empty one. The record itself is excluded by its ID, and UPPER on both sides ignores
  // case. The value goes in as a parameter, so quotes in it need no doubling.
  Q.SetSQLText(u" SELECT LIST('ID' || CAST(ID AS VARCHAR(20)), ', ') AS Similar FROM " + QuoteIdentifier(TableName) +
               u" WHERE ID <> " + IntToStr(ID) + u" AND UPPER(" + QuoteIdentifier(Field.FieldName()) +
               u") = UPPER(:Value) ");
  Q.ParamByName(u"Value")->SetAsString(Value);
  try {
    Q.Open();
    if (!Q.IsEmpty()) List = Q.Fields(0)->AsString();
  } catch (...) {
    Q.Close();
    throw;
  }
  Q.Close();
  if (List.empty()) return;
  ShowMessage(u"Other records similar to this one exist in the table: \r" + TableName + u"\r" + List + u"\r" +
              u" does this record duplicate another one already in the table?" + u"\r" +
              u"If so, do not enter this record, go to the other record & add data there." + u"\r" +
              u"Or: Please change this field so it is unique.");
}

// Puts a check on the field that runs at each change of its value and throws with the field's
// label when the value does not fit.
void TfwConstraintCollection::AddValidation(TField& aField, TValidationType aType) {
  switch (aType) {
    case vGreaterThanZero:
      aField.OnChange = [](TField& F) {
        if (F.AsFloat() <= 0)
          throw EfwDBError(FormatValues(u"Value of %s must be greater 0, please re-edit data.", F.DisplayLabel()));
      };
      break;
    case vNotEmptyStr:
      aField.OnChange = [](TField& F) {
        if (Trim(F.AsString()).empty())
          throw EfwDBError(FormatValues(u"Value of %s must not be blank, please re-edit data.", F.DisplayLabel()));
      };
      break;
    case vGreaterThanToday:
      aField.OnChange = [](TField& F) {
        // The comparison is with midnight of today, so today's plain date is refused here, while
        // vLessThanToday accepts it.
        if (F.AsDateTime() > RuleToday()) return;
        if (TCustomForm* Main = Application().MainForm()) Main->BringToFront();
        throw EfwDBError(FormatValues(u"Value of %s must be greater than today's date: %s, please re-edit data.",
                                      F.DisplayLabel(), DateToStr(RuleToday())));
      };
      break;
    case vLessThanToday:
      aField.OnChange = [](TField& F) {
        if (F.AsDateTime() <= RuleToday()) return;
        throw EfwDBError(FormatValues(u"Value of %s must be on or before today's date: %s, please re-edit data.",
                                      F.DisplayLabel(), DateToStr(RuleToday())));
      };
      break;
    case vWithinSixMonths:
      aField.OnChange = [](TField& F) {
        // Allows 183 days to either side of today, limits included: with today at 45000, the
        // values 44817 to 45183 pass.
        if (std::fabs(F.AsDateTime() - RuleToday()) <= 183) return;
        throw EfwDBError(FormatValues(u"Value %s is well outside normal range, please correct.", F.DisplayLabel()));
      };
      break;
  }
}

// ---- Parents ----

void TfwConstraintCollection::AddParentIDConstraint() {
  Register(ctBeforePost, [](TDataSet& DataSet) {
    TField* Parent = DataSet.FindField(u"ParentID");
    TField* ID = DataSet.FindField(u"ID");
    // A record naming itself as its parent becomes one without a parent, which keeps a walk up the
    // parents from circling on a single row.
    if (Parent != nullptr && ID != nullptr && Parent->AsInteger() == ID->AsInteger()) Parent->SetAsInteger(0);
  });
}

// Links a new row to the record currently selected in another table. If that table's current ID is
// 17, the field gets 17. As with the author fields, one handler serves all links.
void TfwConstraintCollection::AddAfterInsert(std::u16string_view aFieldName, std::u16string_view aTargetTable) {
  const bool First = AfterInsertList.empty();
  AfterInsertList.push_back({std::u16string(aFieldName), std::u16string(aTargetTable)});
  if (!First) return;
  Register(ctAfterInsert, [this](TDataSet& DataSet) {
    const TfwLiveQueryHooks& Hooks = LiveQueryHooks();
    // The current ID is essential, so nothing is done without that hook. The existence hook is
    // optional and only skips tables it does not know.
    if (!Hooks.BusObjCurrentID) return;
    for (const RAfterInsertCondition& Link : AfterInsertList) {
      if (Hooks.BusObjExists && !Hooks.BusObjExists(Link.ReferenceTable)) continue;
      const int32_t Parent = Hooks.BusObjCurrentID(Link.ReferenceTable);
      if (Parent < 1) continue;
      if (TField* Field = DataSet.FindField(Link.FieldName)) Field->SetAsInteger(Parent);
    }
  });
}

// ---- Synchronisation of flags to child tables ----

void TfwConstraintCollection::AddSyncConstraint(std::u16string_view aChildTable, std::u16string_view aChildField,
                                                TfwRISyncType aType) {
  if (aType == stNormal) return;
  auto& Tables = aType == stComplete ? SyncCompleteTableNames : SyncCurrentTableNames;
  auto& Fields = aType == stComplete ? SyncCompleteFieldNames : SyncCurrentFieldNames;
  const bool First = Tables.empty();
  Tables.emplace_back(aChildTable);
  Fields.emplace_back(aChildField);
  if (First) Register(ctAfterPost, [this, aType](TDataSet& DataSet) { RunSync(DataSet, aType); });
}

// Registers the sync for lists that are already filled. AddSyncConstraint registers by itself, so
// using both for one type would run the updates twice at each post.
void TfwConstraintCollection::AddSyncConstraints(TfwRISyncType aType) {
  if (aType == stNormal) return;
  const auto& Tables = aType == stComplete ? SyncCompleteTableNames : SyncCurrentTableNames;
  const auto& Fields = aType == stComplete ? SyncCompleteFieldNames : SyncCurrentFieldNames;
  if (Tables.empty()) return;
  if (Tables.size() != Fields.size())
    throw Exception(FormatValues(u"System is attempting to add \"Sync Current\" constraints to the database in error for "
                                 u"the table \"%s\".\rSync Table(s): \"%s\"\rSync Field(s): \"%s\"",
                                 TableName, RuleCommaText(Tables), RuleCommaText(Fields)));
  Register(ctAfterPost, [this, aType](TDataSet& DataSet) { RunSync(DataSet, aType); });
}

// Copies the parent's flag to its child rows. Posting row 42 as complete sets Complete in every
// row of each listed table whose link field is 42; clearing the flag is passed on in the same way.
// The statements go straight to the tables, so the child tables' own rules do not run.
void TfwConstraintCollection::RunSync(TDataSet& DataSet, TfwRISyncType aType) {
  TField* IDField = DataSet.FindField(u"ID");
  if (DataSet.State() == dsInsert || IDField == nullptr || IDField->AsString().empty()) return;
  const auto& Tables = aType == stComplete ? SyncCompleteTableNames : SyncCurrentTableNames;
  const auto& Fields = aType == stComplete ? SyncCompleteFieldNames : SyncCurrentFieldNames;
  const std::u16string Flag = aType == stComplete ? u"Complete" : u"Current";
  TField* Source = DataSet.FindField(Flag);
  bool FlagValue = Source != nullptr && Source->AsBoolean();
  int32_t ID = IDField->AsInteger();
  // The values noted before the post replace those just read from the dataset, so ID and flag
  // belong to the row that was posted.
  if (FPostedRow) {
    ID = FPostedRow->ID;
    FlagValue = aType == stComplete ? FPostedRow->Complete : FPostedRow->Current;
  }
  const std::u16string Value = TKVRSQLLiterals::BooleanToSQLStr(FlagValue);
  TCursorKeeper Cursor(crHourGlass);
  // A failed child update is told and logged; the post itself stands.
  for (size_t I = 0; I < Tables.size() && I < Fields.size(); ++I)
    fwExecChecked(u"UPDATE " + QuoteIdentifier(Tables[I]) + u" SET " + QuoteIdentifier(Flag) + u" = " + Value +
                      u" WHERE " + QuoteIdentifier(Fields[I]) + u" = " + IntToStr(ID),
                  u"Sync " + Flag);
}

// ---- Statements of the rules ----

bool fwExecChecked(const std::u16string& aSQL, std::u16string_view aContext) {
  // The connection test is inside the try, so a missing connection is logged and shown like a
  // failing statement. The caller decides what false means: the complete lock aborts, MarkComplete
  // writes no history, and the sync goes on with the next table.
  try {
    TfwDBObject* DB = DBObject();
    if (!DB->Connected() || DB->DB() == nullptr) throw Exception(u"Not connected to database, unable to run query");
    DB->DB()->Execute(aSQL);
    return true;
  } catch (const std::exception& E) {
    const std::u16string Message =
        FormatValues(u"\"%s\" could not update the database.\r%s\rFULL ERROR: \r%s", aContext, aSQL, fwErrorText(E));
    if (DBHooks().AddToMessageLog) DBHooks().AddToMessageLog(Message, u"Error");
    DebugTrace(Message);
    ShowMessage(Message);
    return false;
  }
}

}  // namespace kvr
