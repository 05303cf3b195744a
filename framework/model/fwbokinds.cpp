/*
 * Adapts the general business object to four kinds of table: a master, extensions whose rows share
 * the master's identity, children that hang on a parent, and hidden ones. Extensions and children
 * find their partner through the catalog in their constructors and register with it. From then on
 * the master leads: it runs loading, posting, cancelling, refreshing and deleting over its
 * extensions first and over its own row last. An extension asked to load passes the request to its
 * master, so the rows move together.
 */
#include "framework/model/fwbokinds.h"

#include "engine/base/kvrstredit.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbolist.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"

#include <memory>

namespace kvr {

namespace {

// True while a record is open for change, whether an existing or a new one. It keeps Edit from
// being called twice and Post from being called with nothing open.
bool Editing(TDataSet& aDataSet) { return aDataSet.State() == dsEdit || aDataSet.State() == dsInsert; }

// The record-level heading a master or extension puts under the entity heading.
void AddRecordHeading(TfwBusinessObject& aBO, TPopupMenu& aPopupMenu, TfwActionType aType, TfwActionTarget aTarget) {
  // Headings are added for record menus only; for an action type not listed below, none is added.
  if (aTarget != atRecord) return;
  std::u16string_view Heading;
  switch (aType) {
    case atNewChild: Heading = u" NEW CHILD"; break;
    case atChildGrid: Heading = u" CHILDREN"; break;
    case atAction: Heading = u" ACTIONS"; break;
    case atSearch: Heading = u" SEARCHES"; break;
    case atReport: Heading = u" REPORTS"; break;
    case atDashboard: Heading = u" DASHBOARDS"; break;
    default: return;
  }
  AddMenuHeading(aPopupMenu, aBO.GetTableName(), Heading);
}

// The first field named exactly aFieldName of an open data set; nullptr for none.
TField* ExactField(TfwLiveQuery* aQuery, std::u16string_view aFieldName) {
  // A missing or closed query counts as not having the field, so callers may search one data set
  // after another without checking them. Letter case matters in the comparison.
  if (aQuery == nullptr || !aQuery->Active()) return nullptr;
  for (int32_t I = 0; I < aQuery->FieldCount(); ++I)
    if (aQuery->Fields(I)->FieldName() == aFieldName) return aQuery->Fields(I);
  return nullptr;
}

}  // namespace

// ---- TfwMasterBO ----

TfwMasterBO::TfwMasterBO(const std::u16string& aTableName, TDataSet* aRow) : TfwBusinessObject(aTableName, aRow) {}

TfwMasterBO::~TfwMasterBO() = default;

// The extension takes over the master's holder form at once, so that both work on the same form.
void TfwMasterBO::AddExtensionBO(TfwExtensionBO* aExtension) {
  FExtensionBOList.AddBO(aExtension);
  aExtension->SetHolderForm(HolderForm());
}

TfwExtensionBO* TfwMasterBO::GetExtensionBO(int32_t Index) const {
  // The cast is unchecked. It holds as long as the list is filled through AddExtensionBO, which
  // accepts nothing but extensions.
  return static_cast<TfwExtensionBO*>(FExtensionBOList.BO(Index));
}

std::u16string TfwMasterBO::TableNames() {
  // The text is built once, for example "Orders, OrderNotes", and kept until ForgetBO clears it.
  if (Trim(FTableNames).empty()) {
    FTableNames = GetTableName();
    for (int32_t I = 0; I < FExtensionBOList.Count(); ++I) FTableNames += u", " + GetExtensionBO(I)->GetTableName();
  }
  return FTableNames;
}

// Extensions are loaded before the master's own row. The right to view decides about the
// extensions here, while the base call below runs in every case.
void TfwMasterBO::SetID(int32_t Value) {
  if (UserMayView()) {
    for (int32_t I = 0; I < FExtensionBOList.Count(); ++I) {
      TfwExtensionBO* Extension = GetExtensionBO(I);
      try {
        // The rights are set up before the data set is touched, so that the row is loaded under
        // the current user's levels.
        Extension->SetupSecurityLevels();
        // An extension row exists only beside its master's: for no identity (the master may offer a new
        // row) the extensions show nothing instead of each asking to insert a row of its own.
        if (TfwLiveQuery* Q = Extension->Dataset()) {
          if (Value > 0)
            Q->SetID(Value);
          else
            Q->CloseUnprepare();
        }
      } catch (const std::exception& E) {
        // One extension that fails to load must not keep the others (or the master) from loading.
        DebugTrace(u"Loading " + Extension->GetTableName() + u" failed: " + fwErrorText(E));
      }
    }
  }
  TfwBusinessObject::SetID(Value);
}

// Does nothing when the master has no row or is already being edited; the extensions are not
// looked at then. Otherwise each extension that has a row joins in, and one already in edit is
// left alone.
void TfwMasterBO::StartEditing() {
  TfwLiveQuery* Q = Dataset();
  if (Q == nullptr || Editing(*Q) || !Q->DataPresent()) return;
  Q->Edit();
  for (int32_t I = 0; I < FExtensionBOList.Count(); ++I) {
    TfwExtensionBO* Extension = GetExtensionBO(I);
    if (Extension->DataPresent() && !Editing(*Extension->Dataset())) Extension->Dataset()->Edit();
  }
}

bool TfwMasterBO::InsertDetailRecord(int32_t aDetailPosition, int32_t aID) {
  TfwExtensionBO* Extension = GetExtensionBO(aDetailPosition);
  // A master still being inserted has no stored row yet, and the extension row would stand without
  // its partner.
  if (TfwLiveQuery* Q = Dataset(); Q != nullptr && Q->State() == dsInsert) {
    ShowMessage(FormatValues(u"Please Post master record in %s table before adding record to %s.", GetTableName(),
                             Extension->GetTableName()));
    return false;
  }
  try {
    TfwLiveQuery* Detail = Extension->Dataset();
    // The row is inserted by a plain statement, not by the data set, so the data set's own events
    // have to be called by hand: this one before the statement and AfterInsert once the row is
    // loaded.
    if (Detail->BeforeInsert) Detail->BeforeInsert(*Detail);
    const std::u16string Result =
        ExecSQL(FormatValues(u"INSERT INTO %s (ID) VALUES (%d) ", Extension->GetTableName(), aID));
    // ExecSQL reports its outcome as text. Success is recognised by this phrase in any letter
    // case; any other text is shown to the user as the reason.
    if (UpperCaseStr(Result).find(u"SQL EXECUTED OK") == std::u16string::npos) {
      ShowMessage(Result);
      // The row is not there: editing it now would edit nothing.
      return false;
    }
    // Reloads the master and all its extensions, which brings the new row into Detail. Without
    // this there would be no row to edit on the next line.
    SetID(aID);
    if (Extension->DataPresent() && !Editing(*Detail)) Detail->Edit();
    if (Detail->AfterInsert) Detail->AfterInsert(*Detail);
    return true;
  } catch (const std::exception& E) {
    ShowMessage(u"Error raised during addition of Detail record.\r\n" + fwErrorText(E));
    return false;
  }
}

TField* TfwMasterBO::FieldByName(std::u16string_view aFieldName) {
  // The master is searched first, so a name that both tables have, such as ID, gives the master's
  // field.
  if (TField* Field = ExactField(Dataset(), aFieldName)) return Field;
  for (int32_t I = 0; I < FExtensionBOList.Count(); ++I)
    if (TField* Field = ExactField(GetExtensionBO(I)->Dataset(), aFieldName)) return Field;
  return nullptr;
}

void TfwMasterBO::Post() {
  // Extensions are posted before the master. DataPresent is asked first, since Editing needs a
  // data set to look at; those with nothing open are passed over.
  for (int32_t I = 0; I < FExtensionBOList.Count(); ++I) {
    TfwExtensionBO* Extension = GetExtensionBO(I);
    if (Extension->DataPresent() && Editing(*Extension->Dataset())) Extension->Dataset()->Post();
  }
  TfwBusinessObject::Post();
}

void TfwMasterBO::Cancel() {
  for (int32_t I = 0; I < FExtensionBOList.Count(); ++I)
    if (GetExtensionBO(I)->DataPresent()) GetExtensionBO(I)->Dataset()->Cancel();
  TfwBusinessObject::Cancel();
}

void TfwMasterBO::Refresh() {
  for (int32_t I = 0; I < FExtensionBOList.Count(); ++I)
    if (GetExtensionBO(I)->DataPresent()) GetExtensionBO(I)->Dataset()->Refresh();
  TfwBusinessObject::Refresh();
}

void TfwMasterBO::Insert() {
  TfwBusinessObject::Insert();
  // The edit window, if there is one, is filled again because the base call has moved the object
  // to a new record.
  if (IfwBusObjEditWindow* W = EditWindow()) W->LoadItems(*this);
}

// Each extension that has a row gets its own question, and a refusal does not end the round. A
// single refusal is enough to keep the master row.
bool TfwMasterBO::Delete() {
  bool Refused = false;
  for (int32_t I = 0; I < FExtensionBOList.Count(); ++I) {
    TfwExtensionBO* Extension = GetExtensionBO(I);
    if (!Extension->DataPresent()) continue;
    if (MessageDlg(FormatValues(u"Delete linked-record from table: %s ", Extension->GetTableName()), mtConfirmation,
                   mbYesNo) == mrYes)
      Extension->Dataset()->Delete();
    else
      Refused = true;
  }
  if (Refused) {
    ShowTimedMessage(u"Cancelled");
    return false;
  }
  // The master row's own question may still refuse.
  return TfwBusinessObject::Delete();
}

void TfwMasterBO::DuplicateRecord() {
  // The base call does not say whether it made a row, so the identity before and after is
  // compared.
  const int32_t Before = ID();
  TfwBusinessObject::DuplicateRecord();
  // No new master row, nothing to copy the extension rows to.
  if (ID() == Before || ID() <= 0) return;
  // Reading needs a query of its own, because the shared one carries the INSERT while the source
  // row is still open.
  auto Read = std::make_unique<TfwQuery>(nullptr);
  try {
    for (int32_t I = 0; I < FExtensionBOList.Count(); ++I) {
      const std::u16string Table = GetExtensionBO(I)->GetTableName();
      // PriorID is the record copied from and ID() the new one. An extension without a row for the
      // old record gets none for the new one either.
      Read->RefreshData(FormatValues(u" SELECT * FROM \"%s\" WHERE ID = %d ", Table, PriorID));
      if (!Read->DataPresent()) continue;
      TfwQuery* Q = ExecQ();
      Q->CloseUnprepare();
      Q->SetSQLText(DBObject()->GenerateInsertSQLFromTableName(Table, true));
      Q->Prepare();
      // The copied row takes the new master's identity instead of the one it was read with,
      // because an extension row belongs to the master row with the same ID.
      Q->ParamByName(u"ID")->SetAsInteger(ID());
      DBObject()->SetQueryParams(*Q, *Read, false);
      Q->ExecSQL();
      Q->CloseUnprepare();
      TfwBusinessObject::Refresh();
    }
  } catch (...) {
    // After a failure the object is loaded again, so the screen shows what was really stored, and
    // the error then goes on to the caller.
    Read->CloseUnprepare();
    SetID(ID());
    throw;
  }
  Read->CloseUnprepare();
  // Loads the copied extension rows, which the data sets have not seen yet.
  SetID(ID());
}

std::u16string TfwMasterBO::TableNamesSQLStr() {
  const std::u16string Inherited = TfwBusinessObject::TableNamesSQLStr();
  // The base text is extended only while it is nothing but this table's own quoted name; any other
  // text is returned as it stands. For Orders with OrderNotes the result is "'Orders',
  // 'OrderNotes'", which is then stored.
  if (Inherited != u"'" + GetTableName() + u"'") return Inherited;
  std::u16string Text = Inherited;
  for (int32_t I = 0; I < FExtensionBOList.Count(); ++I) Text += u", '" + GetExtensionBO(I)->GetTableName() + u"'";
  SetTableNamesSQLStr(Text);
  return Text;
}

std::u16string TfwMasterBO::TableNamesCommaString() {
  const std::u16string Inherited = TfwBusinessObject::TableNamesCommaString();
  // Without extensions the separator must not be added, or the list would end in a comma.
  if (FExtensionBOList.Count() == 0) return Inherited;
  return Inherited + u", " + CommaTextSpaced(FExtensionBOList);
}

std::u16string TfwMasterBO::ListContents() {
  return u"MASTER BusinessObject\r\n" + TableNames() + u"\r\n" + TfwBusinessObject::ListContents();
}

int32_t TfwMasterBO::ActionsCountAll() {
  int32_t Result = TfwBusinessObject::ActionsCountAll();
  for (int32_t I = 0; I < FExtensionBOList.Count(); ++I) Result += GetExtensionBO(I)->ActionsCountAll();
  return Result;
}

// Extensions are counted whether or not they have a row. AssignActions leaves out the record
// actions of those without one, so a menu can hold fewer items than this number.
int32_t TfwMasterBO::ActionsCount(TfwActionTarget aTarget, TfwActionType aType) {
  int32_t Result = TfwBusinessObject::ActionsCount(aTarget, aType);
  for (int32_t I = 0; I < FExtensionBOList.Count(); ++I) Result += GetExtensionBO(I)->ActionsCount(aTarget, aType);
  return Result;
}

bool TfwMasterBO::ActionsPresent(TfwActionTarget aTarget, TfwActionType aType) {
  if (TfwBusinessObject::ActionsPresent(aTarget, aType)) return true;
  for (int32_t I = 0; I < FExtensionBOList.Count(); ++I)
    if (GetExtensionBO(I)->ActionsCount(aTarget, aType) > 0) return true;
  return false;
}

void TfwMasterBO::AddDisabledMenuItem(TPopupMenu& aPopupMenu, TfwActionType aType, TfwActionTarget aTarget) {
  TfwBusinessObject::AddDisabledMenuItem(aPopupMenu, aType, aTarget);
  AddRecordHeading(*this, aPopupMenu, aType, aTarget);
}

void TfwMasterBO::AssignActions(TPopupMenu& aPopupMenu, TfwActionType aType, TfwActionTarget aTarget) {
  TfwBusinessObject::AssignActions(aPopupMenu, aType, aTarget);
  for (int32_t I = 0; I < FExtensionBOList.Count(); ++I) {
    TfwExtensionBO* Extension = GetExtensionBO(I);
    // Without a row there is no record to act on, so such an extension offers its entity actions
    // only.
    if (!Extension->DataPresent() && aTarget != atEntity) continue;
    if (Extension->ActionsCount(aTarget, aType) == 0) continue;
    // A caption of "-" makes a separator line. It is added only after both tests have passed, so
    // no line is left without items under it; the menu is given as its owner.
    TMenuItem* Line = Make<TMenuItem>(&aPopupMenu);
    Line->SetCaption(u"-");
    aPopupMenu.Items().Add(Line);
    Extension->AssignActions(aPopupMenu, aType, aTarget);
  }
}

bool TfwMasterBO::LayoutFormPresent() { return EditWindow() != nullptr; }

// The master takes the value in any case; the extensions follow only when there is an edit window.
void TfwMasterBO::SetDataSetupComplete(bool Value) {
  TfwBusinessObject::SetDataSetupComplete(Value);
  if (!LayoutFormPresent()) return;
  for (int32_t I = 0; I < FExtensionBOList.Count(); ++I) GetExtensionBO(I)->SetDataSetupComplete(Value);
}

void TfwMasterBO::SetHolderForm(TCustomForm* Value) {
  TfwBusinessObject::SetHolderForm(Value);
  if (!LayoutFormPresent()) return;
  for (int32_t I = 0; I < FExtensionBOList.Count(); ++I) GetExtensionBO(I)->SetHolderForm(Value);
}

void TfwMasterBO::ForgetBO(const TfwBusinessObject* aBO) {
  TfwBusinessObject::ForgetBO(aBO);
  // The object is taken out of the list, and the cached names are dropped so that the next
  // TableNames() leaves it out too.
  FExtensionBOList.RemoveBO(aBO);
  FTableNames.clear();
}

// ---- TfwExtensionBO ----

TfwExtensionBO::TfwExtensionBO(const std::u16string& aTableName, TDataSet* aRow)
    : TfwBusinessObject(aTableName, aRow) {
  // In an extension table the ID column is itself the foreign key, so the constraint named ID
  // points at the master: OrderNotes.ID to Orders gives "Orders". The query is released before the
  // master is looked up. With no such constraint the name stays empty and the setter returns at
  // once.
  TfwQuery* Q = ExecQWithTableName(
      u"SELECT TargetTable FROM Information.Constraints WHERE TableName = :T AND Name = 'ID'", aTableName);
  const std::u16string Master = Q->Active() && !Q->IsEmpty() ? Q->Fields(0)->AsString() : std::u16string();
  Q->CloseUnprepare();
  SetMasterTableName(Master);
}

// An unchanged name returns early, which keeps the extension from being registered twice. The name
// is stored before the look-up and so remains when linking fails.
void TfwExtensionBO::SetMasterTableName(const std::u16string& Value) {
  if (Value == FMasterTableName) return;
  FMasterTableName = Value;
  try {
    // The cast covers two cases with one message: no business object of that name, and one that is
    // not a master. In both the extension goes on existing, but unlinked.
    if (auto* Master = dynamic_cast<TfwMasterBO*>(BusObjByName(Value))) {
      Master->AddExtensionBO(this);
    } else {
      ShowMessage(FormatValues(
          u"\"%s\" is not set-up as a \"Master\" BusinessObject in the business objects table. \r\nLink \"Extension\" "
          u"BusinessObject %s to \"Master\" BusinessObject %s will not occur until this is changed. \r\nPlease change "
          u"\"BusinessObjectType\" of \"%s\" to \"M\" in the BusinessObjects table.",
          Value, GetTableName(), Value, Value));
    }
  } catch (const std::exception&) {
    ShowMessage(FormatValues(u"Attempt to link detail BusinessObject %s to master BusinessObject %s failed. \r\n"
                             u"BusinessObject Objects System table is not correctly updated.",
                             GetTableName(), Value));
  }
}

// Loads nothing itself. The master's SetID sets the extensions' data sets directly instead of
// calling this method, so the two do not call each other in a circle. Without a master the call
// has no effect.
void TfwExtensionBO::SetID(int32_t Value) {
  if (TfwBusinessObject* Master = BusObjByName(FMasterTableName)) Master->SetID(Value);
}

void TfwExtensionBO::AddDisabledMenuItem(TPopupMenu& aPopupMenu, TfwActionType aType, TfwActionTarget aTarget) {
  TfwBusinessObject::AddDisabledMenuItem(aPopupMenu, aType, aTarget);
  AddRecordHeading(*this, aPopupMenu, aType, aTarget);
}

std::u16string TfwExtensionBO::ListContents() {
  return u"EXTENSION BusinessObject\rMaster: " + FMasterTableName + u"\r" + TfwBusinessObject::ListContents();
}

// Shares the master's form. The comparison with this stops an extension that names itself as
// master from asking itself for the form again and again.
TCustomForm* TfwExtensionBO::MakeHolderForm() {
  if (TfwBusinessObject* Master = BusObjByName(FMasterTableName); Master != nullptr && Master != this)
    return Master->HolderForm();
  return TfwBusinessObject::MakeHolderForm();
}

// ---- TfwChildBO ----

TfwChildBO::TfwChildBO(const std::u16string& aTableName, TDataSet* aRow) : TfwBusinessObject(aTableName, aRow) {
  // The parent is known by a constraint whose name ends in ID and whose description contains
  // "Parent". If several match, the first row returned decides.
  TfwQuery* Q = ExecQWithTableName(u"SELECT TargetTable FROM Information.Constraints WHERE TableName = :T AND "
                                   u"Name LIKE '%ID' AND Description LIKE '%Parent%'",
                                   aTableName);
  const std::u16string Parent = Q->Active() && !Q->IsEmpty() ? Q->Fields(0)->AsString() : std::u16string();
  Q->CloseUnprepare();
  SetParentTableName(Parent);
}

void TfwChildBO::SetParentTableName(const std::u16string& Value) {
  if (Value == FParentTableName) return;
  TfwBusinessObject* Parent = BusObjByName(Value);
  // Unlike an extension, a child stores the name only once the link can be made. An unknown
  // parent, or a user whose level is below the parent's, leaves it empty, so a later call with the
  // same name tries again.
  if (Parent == nullptr || UserSecurityLevel() < Parent->SecurityLevel()) return;
  FParentTableName = Value;
  Parent->AddChildBO(this);
}

std::u16string TfwChildBO::ListContents() {
  return u"CHILD BusinessObject\r\nParent: " + FParentTableName + u"\r\n" + TfwBusinessObject::ListContents();
}

// ---- TfwHiddenBO ----

TfwHiddenBO::TfwHiddenBO(const std::u16string& aTableName, TDataSet* aRow) : TfwBusinessObject(aTableName, aRow) {
  DebugTrace(u"End of Create for HiddenBO: " + aTableName);
}

// The table name can still be read here, because the base part is destroyed only after this body.
TfwHiddenBO::~TfwHiddenBO() { DebugTrace(u"Destructor for HiddenBO: " + GetTableName()); }

}  // namespace kvr
