/*
 * Lets the rows of one table be edited under rules taken from the catalog. Setting the table name
 * builds a constraint collection and fills it from field names, INI text in descriptions and the
 * table's links; the events wired in the constructor then run the constraints belonging to their
 * moment. Handlers that guard an edit, post or delete check the author first and raise EAbort to
 * stop the operation. Rows are loaded through SetID, which posts a pending change before it
 * replaces the statement, and StopEditing reloads the same way. Catalog reads and the lock report
 * share the ExecQ query, so each must release it when done.
 */
#include "framework/data/fwlivequery.h"

#include "engine/base/kvrerror.h"
#include "engine/components/kvrcomperror.h"
#include "engine/components/kvrcompliterals.h"
#include "engine/sql/kvrsqlbuild.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/settings/setinifile.h"
#include "platform/ui/uidialogs.h"

namespace kvr {

namespace {

bool LiveHas(std::u16string_view Text, std::u16string_view Part) { return Text.find(Part) != std::u16string_view::npos; }

// Parts are trimmed and empty ones dropped, so "A, ,B" yields two names and B moves up to index 1.
std::vector<std::u16string> LiveCommaList(std::u16string_view Text) {
  std::vector<std::u16string> Result;
  for (std::u16string_view Part : SplitOn(Text, u',')) {
    const std::u16string_view Name = Trim(Part);
    if (!Name.empty()) Result.emplace_back(Name);
  }
  return Result;
}

// Runs Each on every row of Q opened on aSQL; Q is closed and unprepared afterwards, also on failure.
template <class F>
void LiveEachRow(TfwQuery& Q, const std::u16string& aSQL, F&& Each) {
  try {
    Q.CloseUnprepare();
    Q.SetSQLText(aSQL);
    Q.Open();
    // Q stays open during the callback, so Each must not run another statement on it; the callers
    // copy values or set a flag and do further work after the loop.
    for (Q.First(); !Q.Eof(); Q.Next()) Each(Q);
  } catch (...) {
    Q.CloseUnprepare();
    throw;
  }
  Q.CloseUnprepare();
}

std::u16string LiveSQLText(std::u16string_view Text) { return TKVRSQLLiterals::QuotedSQLStr(Text); }

}  // namespace

TfwLiveQueryHooks& LiveQueryHooks() {
  // One set of hooks serves all live queries. It is built on first call, so registering a hook
  // during start-up does not depend on the order in which static objects are initialised.
  static TfwLiveQueryHooks Hooks;
  return Hooks;
}

TfwLiveQuery::TfwLiveQuery(TComponent* AOwner, std::u16string_view aTableName) : TfwQuery(AOwner) {
  SetRequestSensitive(true);
  SetReadOnly(false);
  // Comes before the wiring because it creates FConstraints, which handlers such as OnAfterOpen
  // dereference without a test.
  SetTableName(aTableName);
  BeforeOpen = [this](TDataSet& D) { OnBeforeOpen(D); };
  AfterOpen = [this](TDataSet& D) { OnAfterOpen(D); };
  BeforeInsert = [this](TDataSet& D) { OnBeforeInsert(D); };
  AfterInsert = [this](TDataSet& D) { OnAfterInsert(D); };
  BeforeEdit = [this](TDataSet& D) { OnBeforeEdit(D); };
  BeforePost = [this](TDataSet& D) { OnBeforePost(D); };
  AfterPost = [this](TDataSet& D) { OnAfterPost(D); };
  BeforeDelete = [this](TDataSet& D) { OnBeforeDelete(D); };
  AfterDelete = [this](TDataSet& D) { OnAfterDelete(D); };
  BeforeCancel = [this](TDataSet& D) { OnBeforeCancel(D); };
  AfterCancel = [this](TDataSet& D) { OnAfterCancel(D); };
  // The qualifier is needed because this class has a method of the same name that hides the event
  // member of the base.
  TDataSet::OnEditError = [this](TDataSet& D, EDatabaseError& E, TDataAction& A) { OnEditError(D, E, A); };
  LastID = -1;
}

TfwLiveQuery::~TfwLiveQuery() {
  // The handlers reach members of this class: none may run while the base closes the data set.
  BeforeOpen = AfterOpen = BeforeInsert = AfterInsert = BeforeEdit = BeforePost = AfterPost = BeforeDelete =
      AfterDelete = BeforeCancel = AfterCancel = nullptr;
  TDataSet::OnEditError = nullptr;
  Close();
  // Withdraws the free notification, so the form keeps no reference to a query that is going away.
  SetStateForm(nullptr);
  FConstraints.reset();
}

void TfwLiveQuery::EnsureCreated() {
  if (FCreated) return;
  // Set before the call, since an override of AfterCreate normally reaches for Constraints(),
  // which comes back here and would otherwise recurse without end.
  FCreated = true;
  AfterCreate();
}

TfwConstraintCollection& TfwLiveQuery::Constraints() {
  EnsureCreated();
  return *FConstraints;
}

// ---- Field list ----

std::u16string TfwLiveQuery::GetFieldsList() {
  // The catalog is asked once and the answer kept, including the "*" that stands for no known
  // columns. SetTableName clears it, so the next call looks up the new table.
  if (Trim(FCatalogFieldsList).empty()) {
    FCatalogFieldsList = FTableName.empty() ? std::u16string() : DBObject()->TableFieldNamesList(FTableName);
    if (Trim(FCatalogFieldsList).empty()) FCatalogFieldsList = u"*";
  }
  if (FCatalogFieldsList == u"*" && !FTableName.empty() && LiveQueryHooks().DebuggerAttached &&
      LiveQueryHooks().DebuggerAttached())
    ShowTimedMessage(FormatValues(u"Compiler Warning: No fields meta data exists for table: %s", FTableName));
  return FCatalogFieldsList;
}

void TfwLiveQuery::SetFieldsList(std::u16string_view Value) {
  FCatalogFieldsList = Value;
  TfwQuery::SetFieldsList(Value);
}

// ---- Properties ----

int32_t TfwLiveQuery::GetID() {
  if (!Active()) return -1;
  TField* Field = FindField(u"ID");
  return Field == nullptr ? -1 : Field->AsInteger();
}

// Unlike GetID this is not virtual and gives 0 instead of -1 when the query is closed or has no ID
// field, so an override of GetID does not change what the handlers and record operations use.
int32_t TfwLiveQuery::RowID() {
  TField* Field = Active() ? FindField(u"ID") : nullptr;
  return Field == nullptr ? 0 : Field->AsInteger();
}

void TfwLiveQuery::SetID(int32_t Value) {
  // The pending change must be posted before the statement is replaced. If the post raises, the
  // new row is not loaded.
  if (Active() && (State() == dsEdit || State() == dsInsert)) Post();
  const std::u16string Select = u" SELECT " + FieldsList() + u" FROM " + QuoteIdentifier(FTableName) + u" WHERE ID = ";
  if (Value > 0) {
    RefreshData(Select + IntToStr(Value) + u" ");
    return;
  }
  // No row is shown while the user decides: a No must not leave an unrelated row on screen.
  CloseUnprepare();
  if (!GlobalDialogs()->SimpleCheck(u"No record selected, insert new record?")) return;
  // The condition 1 = 0 matches no row, so the query opens empty but with the table's fields,
  // which is what Insert needs.
  RefreshData(Select + IntToStr(Value) + u" AND 1 = 0 ");
  if (Active()) Insert();
}

void TfwLiveQuery::SetModified(bool Value) {
  FModified = Value;
  if (FStateForm == nullptr) return;
  try {
    SetDataButtons(Value);
  } catch (const std::exception&) {
    // The buttons are cosmetic: a form that cannot set them does not stop the edit.
  }
}

void TfwLiveQuery::SetTableName(std::u16string_view Value) {
  // The test for an existing collection matters in the constructor: an empty name equals the
  // initial FTableName, yet FConstraints must still be created. The comparison is case-sensitive,
  // so "people" after "People" reads the rules anew.
  if (FConstraints && Value == FTableName) return;
  FTableName = Value;
  FCatalogFieldsList.clear();
  FConstraints = std::make_unique<TfwConstraintCollection>(Value);
  ReadEditRules();
}

void TfwLiveQuery::SetStateForm(TComponent* Value) {
  if (Value == FStateForm) return;
  // The notification moves from the old form to the new one, so that only the current form reports
  // its destruction to this query.
  if (FStateForm != nullptr) FStateForm->RemoveFreeNotification(this);
  FStateForm = Value;
  if (FStateForm != nullptr) FStateForm->FreeNotification(this);
}

void TfwLiveQuery::Notification(TComponent* AComponent, TOperation Operation) {
  TfwQuery::Notification(AComponent, Operation);
  // Without this SetDataButtons would cast a pointer to a freed form.
  if (Operation == opRemove && AComponent == FStateForm) FStateForm = nullptr;
}

void TfwLiveQuery::SetDataButtons(bool aEditing) {
  // The cast gives null both when no form is set and when the form does not implement
  // IfwStateForm; either way nothing happens.
  if (auto* Form = dynamic_cast<IfwStateForm*>(FStateForm)) Form->SetDataButtons(aEditing);
}

// ---- Editing ----

void TfwLiveQuery::StartEditing() {
  if (State() == dsEdit || State() == dsInsert) return;
  Edit();
  SetDataButtons(true);
}

void TfwLiveQuery::StopEditing() {
  if (!Active() || (State() != dsEdit && State() != dsInsert)) return;
  Post();
  // The ID is read after the post: a new row has its identity only then.
  const int32_t Remembered = RowID();
  SetDataButtons(false);
  FlushBuffers();
  // The post has ended the edit state, so SetID does not post again. It needs a row ID above 0:
  // for 0 it would close the query and ask about inserting a record.
  SetID(Remembered);
}

void TfwLiveQuery::Delete() {
  // A refusal here returns quietly after its message. A delete called through the base class
  // bypasses this method and is caught by OnBeforeDelete, which raises EAbort.
  if (!AuthorMayDelete()) return;
  TDataSet::Delete();
}

void TfwLiveQuery::CreateSecurityConstraints(int32_t aOpenLevel, int32_t aEditLevel, int32_t aDeleteLevel) {
  // Goes through Constraints() and not the member, so that the rules of AfterCreate are in place
  // before these are added.
  TfwConstraintCollection& Rules = Constraints();
  Rules.AddSecurityLevelOpen(aOpenLevel);
  Rules.AddSecurityLevelEdit(aEditLevel);
  Rules.AddSecurityLevelDelete(aDeleteLevel);
}

void TfwLiveQuery::AddValidation(std::u16string_view aFieldName, TFieldNotifyEvent aFieldEvent) {
  FieldByName(aFieldName)->OnChange = std::move(aFieldEvent);
}

void TfwLiveQuery::LogEditHistory(std::u16string_view aChangeType, int32_t aStatus) {
  if (FTableName.empty()) throw EfwDBError(u"No tablename provided to enable edit-history logging.");
  int32_t Status = aStatus;
  // Status 0 means take the row's own StatusID; it stays 0 when the query is closed or lacks that
  // field.
  if (Status == 0)
    if (TField* Field = Active() ? FindField(u"StatusID") : nullptr) Status = Field->AsInteger();
  DBObject()->LogEditHistory(FTableName, aChangeType, Status, RowID());
}

int32_t TfwLiveQuery::CurrentUID() { return FTableName.empty() ? -1 : DBObject()->MaxID(FTableName); }

// ---- Author rules ----

bool TfwLiveQuery::AuthorMayEdit() {
  return AuthorMay(FOnlyAuthorEdits, u"Cannot edit, record can only be edited by its original author");
}

bool TfwLiveQuery::AuthorMayDelete() {
  return AuthorMay(FOnlyAuthorDeletes, u"Cannot delete, record can only be deleted by its original author");
}

bool TfwLiveQuery::AuthorMay(bool aOnlyAuthor, const std::u16string& aRefusal) {
  // The rule passes when it is switched off, when there is no AuthorID to compare or when no row
  // is open. Otherwise the row's AuthorID must equal the current author: 7 against 9 is refused.
  if (!aOnlyAuthor || !FieldExists(u"AuthorID") || !Active()) return true;
  TField* Author = FindField(u"AuthorID");
  if (Author == nullptr || Author->AsInteger() == DBObject()->AuthorID()) return true;
  ShowMessage(aRefusal);
  // Drops the pending change. During an insert this also runs OnBeforeCancel, which writes the
  // "InsCancel" history entry.
  Cancel();
  return false;
}

// ---- Event handlers ----

void TfwLiveQuery::OnBeforeOpen(TDataSet& DataSet) {
  // A subclass may add rules for the moment before opening, so AfterCreate has to run before the
  // first constraints do.
  EnsureCreated();
  FConstraints->RunConstraints(ctBeforeOpen, DataSet);
}

void TfwLiveQuery::OnAfterOpen(TDataSet& DataSet) { FConstraints->RunConstraints(ctAfterOpen, DataSet); }

void TfwLiveQuery::OnBeforeInsert(TDataSet& DataSet) {
  FConstraints->RunConstraints(ctBeforeInsert, DataSet);
  // The row being left is still current here, so its ID can be kept. With no such row, or an ID of
  // 0, LastID keeps its earlier value; a constraint that raises above leaves it unchanged too.
  if (Active() && FindField(u"ID") != nullptr && RowID() > 0) LastID = RowID();
}

void TfwLiveQuery::OnAfterInsert(TDataSet& DataSet) {
  SetDataButtons(true);
  FConstraints->RunConstraints(ctAfterInsert, DataSet);
  SetModified(true);
  const TfwLiveQueryHooks& Hooks = LiveQueryHooks();
  // The activity log takes only tables that have a business object. The recent-list hook is called
  // for every table and decides for itself.
  if (Hooks.BusObjExists && Hooks.BusObjExists(FTableName))
    DBObject()->LogActivity(aatInsertRecord, u"Insert", FTableName, RowID(), 1);
  if (Hooks.AddToRecentList) Hooks.AddToRecentList(FTableName, u"NEW RECORD: " + FTableName, RowID());
}

void TfwLiveQuery::OnBeforeEdit(TDataSet& DataSet) {
  // EAbort ends the edit without a second message, as AuthorMay has already shown one. The row is
  // marked modified only after the check and the constraints have let the edit through.
  if (!AuthorMayEdit()) throw EAbort();
  FConstraints->RunConstraints(ctBeforeEdit, DataSet);
  SetModified(true);
}

void TfwLiveQuery::OnBeforePost(TDataSet& DataSet) {
  // An inserted row does not pass through OnBeforeEdit, so the author check is made here as well.
  if (!AuthorMayEdit()) throw EAbort();
  FConstraints->RunConstraints(ctBeforePost, DataSet);
}

void TfwLiveQuery::OnAfterPost(TDataSet& DataSet) {
  SetDataButtons(false);
  FConstraints->RunConstraints(ctAfterPost, DataSet);
}

void TfwLiveQuery::OnBeforeDelete(TDataSet& DataSet) {
  if (!AuthorMayDelete()) throw EAbort();
  FConstraints->RunConstraints(ctBeforeDelete, DataSet);
}

void TfwLiveQuery::OnAfterDelete(TDataSet& DataSet) {
  (void)DataSet;
  FConstraints->DeleteDone();
  SetDataButtons(false);
}

void TfwLiveQuery::OnBeforeCancel(TDataSet& DataSet) {
  (void)DataSet;
  // Has to happen before the cancel: afterwards the state no longer tells an abandoned insert from
  // an abandoned edit.
  if (State() == dsInsert) DBObject()->LogEditHistory(FTableName, u"InsCancel", 0, RowID());
  SetDataButtons(false);
}

void TfwLiveQuery::OnAfterCancel(TDataSet& DataSet) {
  (void)DataSet;
  SetDataButtons(false);
}

void TfwLiveQuery::OnEditError(TDataSet& DataSet, EDatabaseError& E, TDataAction& Action) {
  (void)DataSet;
  const auto* Engine = dynamic_cast<const EKVRError*>(&E);
  // Any other error leaves Action as it came, and the data set treats it in its usual way.
  if (Engine == nullptr || Engine->ErrorCode() != KVR_ERROR_ROW_LOCK) return;
  // The table name is what remains of the message once the fixed opening and the first period are
  // cut out: "... Cannot lock the row in the table People." leaves "People". If the engine words
  // the message differently, the name will not match and no holders are listed.
  std::u16string Table = Engine->Message();
  for (std::u16string_view Part : {std::u16string_view(u"Kestrel Error #1005 Cannot lock the row in the table "),
                                   std::u16string_view(u".")}) {
    const size_t At = Table.find(Part);
    if (At != std::u16string::npos) Table.erase(At, Part.size());
  }
  TfwQuery* Q = ExecQ();
  Q->RefreshData(u"SELECT L.SessionName, L.ObjectName, L.LockType, L.Number, S.\"User\", S.Process "
                 u"FROM Configuration.ServerSessionLocks L INNER JOIN Configuration.ServerSessions S "
                 u"ON S.ID = L.SessionID WHERE L.LockType = 'Row' AND UPPER(L.ObjectName) = UPPER(" +
                 LiveSQLText(Trim(Table)) + u")");
  // The holders are copied into a string so that the shared query is released before the message
  // box waits for the user.
  const std::u16string Holders = Q->Active() ? Q->DataToString(false, u',') : std::u16string();
  Q->CloseUnprepare();
  ShowMessage(u"CANNOT EDIT RECORD, OTHER USERS ARE ACCESSING IT: \r" + Holders);
  // Gives up the edit instead of retrying it; the cancel and the buttons then bring the form back
  // to its idle state.
  Action = daAbort;
  Cancel();
  SetDataButtons(false);
}

// ---- Reading the rules ----

void TfwLiveQuery::ReadEditRules() {
  // Uses the member directly because this runs inside the constructor: Constraints() would call
  // AfterCreate there, too early for an override, and mark it as done.
  TfwConstraintCollection& Rules = *FConstraints;
  Rules.AddEditHistory(FieldExists(u"StatusID"));
  if (FieldExists(u"AuthorID")) {
    Rules.AddAuthorConstraint(u"AuthorID");
    Rules.AddAuthorOnPostConstraint(u"AuthorID");
  }
  if (FieldExists(u"Complete")) Rules.AddBasicCompleteLockRecordConstraint();
  if (FieldExists(u"DateEdited")) Rules.AddDateEditedConstraint(u"DateEdited");
  // The rules above depend only on which fields exist. Without a table name or a connection they
  // are the only ones set.
  if (FTableName.empty() || !DBObject()->Connected()) return;

  TfwQuery& Q = *ExecQ();
  const std::u16string Table = LiveSQLText(FTableName);
  const std::u16string Section = u"Properties";
  std::u16string TableDescription;
  LiveEachRow(Q,
          u"SELECT Description FROM Information.Tables WHERE UPPER(Name) = UPPER(" + Table +
              u") AND Description IS NOT NULL AND Description <> ''",
          [&](TfwQuery& R) {
            // The name is matched without regard to case, so more than one table may answer; the
            // first non-empty description counts.
            if (TableDescription.empty()) TableDescription = R.Fields(0)->AsString();
          });
  const std::u16string Blanked = u" " + TableDescription;
  // Tells a settings block from ordinary prose. A description holding [Properties] and
  // OnlyAuthorEdits=1 is parsed, while "List of customers" is skipped and sets no rule.
  if (LiveHas(Blanked, u"=") && LiveHas(Blanked, u"Properties")) {
    TMemIniFile Ini;
    Ini.SetText(TableDescription);
    FOnlyAuthorEdits = Ini.ReadInteger(Section, u"OnlyAuthorEdits", 0) != 0;
    FOnlyAuthorDeletes = Ini.ReadInteger(Section, u"OnlyAuthorDeletes", 0) != 0;
    Rules.SetLockIfCompleteSecurityLevel(Ini.ReadInteger(Section, u"LockIfCompleteSecurityLevel", 0));
    Rules.SetCompleteCondition(Ini.ReadString(Section, u"CompleteCondition", u""));
    Rules.SyncCompleteTableNames = LiveCommaList(Ini.ReadString(Section, u"SyncCompleteTables", u""));
    Rules.SyncCompleteFieldNames = LiveCommaList(Ini.ReadString(Section, u"SyncCompleteFields", u""));
    // AddSyncConstraints is told only the kind, so the name lists have to be stored in the
    // collection before it is called.
    if (!Rules.SyncCompleteTableNames.empty()) Rules.AddSyncConstraints(stComplete);
    Rules.SyncCurrentTableNames = LiveCommaList(Ini.ReadString(Section, u"SyncCurrentTables", u""));
    Rules.SyncCurrentFieldNames = LiveCommaList(Ini.ReadString(Section, u"SyncCurrentFields", u""));
    if (!Rules.SyncCurrentTableNames.empty()) Rules.AddSyncConstraints(stCurrent);
  }

  struct TColumnRule {
    std::u16string Name;
    std::u16string Description;
  };
  std::vector<TColumnRule> Columns;
  LiveEachRow(Q,
          u"SELECT Name, Description FROM Information.TableColumns WHERE UPPER(TableName) = UPPER(" + Table +
              u") AND Description IS NOT NULL AND Description <> ''",
          [&](TfwQuery& R) { Columns.push_back({R.Fields(0)->AsString(), R.Fields(1)->AsString()}); });
  // The rows were gathered first so that the shared query is released by now; a rule or level
  // lookup that ran a statement of its own on it would otherwise upset the reading loop.
  for (const TColumnRule& Column : Columns) {
    if (!LiveHas(u" " + Column.Description, u"=")) continue;
    TMemIniFile Ini;
    Ini.SetText(Column.Description);
    if (Ini.ReadInteger(Section, u"ReuseLast", 0) != 0) Rules.AddReuseLastDataEntered(Column.Name);
    if (Ini.ReadInteger(Section, u"CurrentUser", 0) != 0) Rules.AddAuthorConstraint(Column.Name);
    const int32_t EditLevel = Ini.ReadInteger(Section, u"SecurityLevelEdit", 0);
    // With SecurityLevelEdit=5 a user of level 3 gets the field read-only and one of level 5 may
    // edit it. A missing key or 0 sets no limit.
    if (EditLevel > 0 && DBObject()->SecurityLevel() < EditLevel) Rules.AddReadOnlyField(Column.Name);
    if (Ini.ReadInteger(Section, u"SoftUniqueCheck", 0) != 0) Rules.AddSoftUniqueCheck(Column.Name);
  }

  // The row's content is not read; that one exists is enough to show that the engine computes
  // Complete itself.
  LiveEachRow(Q,
          u"SELECT Name FROM Information.TableColumns WHERE UPPER(TableName) = UPPER(" + Table +
              u") AND UPPER(Name) = 'COMPLETE' AND (Generated = TRUE OR Computed = TRUE)",
          [&](TfwQuery&) { Rules.CompleteFieldIsGenerated = true; });

  std::vector<RAfterInsertCondition> Links;
  LiveEachRow(Q,
          u"SELECT Name, TargetTable FROM Information.Constraints WHERE TableName = " + Table +
              u" AND (Description LIKE '%Parent%' OR Description LIKE '%Default%')",
          [&](TfwQuery& R) { Links.push_back({R.Fields(0)->AsString(), R.Fields(1)->AsString()}); });
  // The constraint's name serves as the field name, so a parent or default link takes effect only
  // when it is named after its column.
  for (const RAfterInsertCondition& Link : Links) Rules.AddAfterInsert(Link.FieldName, Link.ReferenceTable);
}

}  // namespace kvr
