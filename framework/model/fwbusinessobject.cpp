/*
 * Builds a business object from its BusinessObjects row and ties its live query, edit window,
 * actions and recent records together. SetID is the main path: it checks the user's level, loads
 * the record through Dataset, hands over the security levels, updates the recent lists and shows
 * the window. The query and the window are made on first need, in either order, and whichever
 * comes second is joined to the first. Either may belong to another owner, so free notifications
 * clear the pointers kept here. A separate registry, guarded by a lock, maps class names to record
 * commands and is searched by table name.
 */
#include "framework/model/fwbusinessobject.h"

#include "engine/base/kvrstredit.h"
#include "framework/controls/fwdatagrid.h"
#include "framework/data/fwdataservices.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "framework/model/fwbokinds.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwrecentlist.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace kvr {

namespace {

// Shared by the registration functions below, each of which takes Lock for its whole body. Lookups
// hand out copies, so no caller keeps a reference into the map after the lock is released.
struct TRecordCommandRegistry {
  std::mutex Lock;
  // Upper-cased qualified class name to its commands; a known class may have none.
  std::unordered_map<std::u16string, std::vector<TfwRecordCommand>> Commands;
};

TRecordCommandRegistry& RecordCommandRegistry() {
  // Made on the first call, so a registration that runs during static initialisation of another
  // unit finds it ready.
  static TRecordCommandRegistry Registry;
  return Registry;
}

// A name without a dot is put under fwDefaultRecordUnit, one with a dot is taken as already
// qualified. Upper-casing makes class lookups ignore case, so each access to the map must go
// through this key.
std::u16string RecordClassKey(std::u16string_view aClassName) {
  std::u16string Name(aClassName);
  if (Name.find(u'.') == std::u16string::npos) Name = std::u16string(fwDefaultRecordUnit) + u"." + Name;
  return UpperCaseStr(Name);
}

std::u16string TextOf(TDataSet& aRow, std::u16string_view aName) { return aRow.FieldByName(aName)->AsString(); }

// A null flag counts as false.
bool FlagOf(TDataSet& aRow, std::u16string_view aName) {
  TField* Field = aRow.FieldByName(aName);
  return !Field->IsNull() && Field->AsBoolean();
}

}  // namespace

// The result is left open on the query that ExecQ returns. The caller has to read it before that
// query is used again and then close it with CloseUnprepare. The table name travels as parameter
// T, so it needs no quoting.
TfwQuery* ExecQWithTableName(std::u16string_view aSQL, const std::u16string& aTableName) {
  TfwQuery* Q = ExecQ();
  TfwQueryRunnerOver Runner(Q, false);
  Runner.Execute(aSQL, {TfwQueryParam{u"T", aTableName}});
  return Q;
}

// The match is exact: an empty, lower-case or unknown letter gives botMaster.
TBusinessObjectType BusinessObjectTypeOfLetter(std::u16string_view aLetter) {
  if (aLetter == u"N") return botNormal;
  if (aLetter == u"E") return botExtension;
  if (aLetter == u"C") return botChild;
  if (aLetter == u"H") return botHidden;
  return botMaster;
}

// A command of the same name is replaced where it stands, so registering twice neither duplicates
// it nor changes the order. Command names are compared with case, unlike class names.
void RegisterRecordCommand(std::u16string_view aClassName, TfwRecordCommand aCommand) {
  TRecordCommandRegistry& R = RecordCommandRegistry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  std::vector<TfwRecordCommand>& List = R.Commands[RecordClassKey(aClassName)];
  for (TfwRecordCommand& Existing : List)
    if (Existing.Name == aCommand.Name) {
      Existing = std::move(aCommand);
      return;
    }
  List.push_back(std::move(aCommand));
}

void RegisterRecordClass(std::u16string_view aClassName) {
  TRecordCommandRegistry& R = RecordCommandRegistry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  // An entry that is already there keeps its commands, so a class may be registered before or
  // after them.
  R.Commands.try_emplace(RecordClassKey(aClassName));
}

// An unknown class and a known one without commands both give an empty list; RecordClassRegistered
// tells them apart.
std::vector<TfwRecordCommand> RecordCommandsOf(std::u16string_view aClassName) {
  TRecordCommandRegistry& R = RecordCommandRegistry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  auto Found = R.Commands.find(RecordClassKey(aClassName));
  return Found == R.Commands.end() ? std::vector<TfwRecordCommand>{} : Found->second;
}

bool RecordClassRegistered(std::u16string_view aClassName) {
  TRecordCommandRegistry& R = RecordCommandRegistry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  return R.Commands.count(RecordClassKey(aClassName)) > 0;
}

// On false, aCommand is left as the caller passed it.
bool FindRecordCommand(std::u16string_view aClassName, std::u16string_view aName, TfwRecordCommand& aCommand) {
  TRecordCommandRegistry& R = RecordCommandRegistry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  auto Found = R.Commands.find(RecordClassKey(aClassName));
  if (Found == R.Commands.end()) return false;
  for (const TfwRecordCommand& Command : Found->second)
    if (Command.Name == aName) {
      aCommand = Command;
      return true;
    }
  return false;
}

void UnregisterRecordClass(std::u16string_view aClassName) {
  TRecordCommandRegistry& R = RecordCommandRegistry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  R.Commands.erase(RecordClassKey(aClassName));
}

void UnregisterAllRecordCommands() {
  TRecordCommandRegistry& R = RecordCommandRegistry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  R.Commands.clear();
}

// The patterns are tried in their order and the first registered name wins; an empty result means
// that no query class is registered for the table. The lock is taken anew for each pattern inside
// RecordClassRegistered, so it must not be held here.
std::u16string RecordQueryClassOf(std::u16string_view aTableName) {
  const std::u16string Table(aTableName);
  for (std::u16string_view Pattern : fwRecordQueryClassPatterns) {
    std::u16string Name = FormatValues(Pattern, Table);
    if (RecordClassRegistered(Name)) return Name;
  }
  return {};
}

// Unlike the query class, every registered form class is returned, in pattern order.
std::vector<std::u16string> RecordFormClassesOf(std::u16string_view aTableName) {
  const std::u16string Table(aTableName);
  std::vector<std::u16string> Result;
  for (std::u16string_view Pattern : fwRecordFormClassPatterns) {
    std::u16string Name = FormatValues(Pattern, Table);
    if (RecordClassRegistered(Name)) Result.push_back(std::move(Name));
  }
  return Result;
}

// LoadPropertiesFromDataset reads the hook while an object is being built, so a hook set later
// does not reach objects that already exist.
TfwBusObjBuildHooks& BusObjBuildHooks() {
  static TfwBusObjBuildHooks Hooks;
  return Hooks;
}

// ---- TfwChildExtensionBOList ----

void TfwChildExtensionBOList::AddBO(TfwBusinessObject* aBO) { Add(aBO->GetTableName(), aBO); }

TfwBusinessObject* TfwChildExtensionBOList::BO(int32_t Index) const {
  // The cast is unchecked, so nothing but business objects may be put into this list.
  return static_cast<TfwBusinessObject*>(Objects(Index));
}

void TfwChildExtensionBOList::RemoveBO(const TfwBusinessObject* aBO) {
  // Runs backwards because Delete moves the later entries down; every entry for the object goes,
  // not just the first.
  for (int32_t I = Count() - 1; I >= 0; --I)
    if (Objects(I) == aBO) Delete(I);
}

// ---- Registration ----

TfwBusinessObject::TRegistration::~TRegistration() {
  // Takes effect when the constructor raises after registering: the object's own destructor does
  // not run then, but its members' destructors do. After a normal Unregister, FList is null and
  // nothing happens.
  if (FList != nullptr) FList->Unregister(FBO);
}

void TfwBusinessObject::TRegistration::Register(TfwBusinessObjectList& aList, TfwBusinessObject* aBO) {
  // Both pointers are set before the list is told, so a raise from the list's Register still leads
  // to an Unregister.
  FBO = aBO;
  FList = &aList;
  aList.Register(aBO);
}

// ---- TfwBusinessObject ----

TfwBusinessObject::TfwBusinessObject(const std::u16string& aTableName, TDataSet* aRow) : TComponent(nullptr) {
  TDataSet* Row = aRow;
  // With no row given, the object reads its own; a caller that already stands on a BusinessObjects
  // row passes it and saves the query.
  if (Row == nullptr) Row = ExecQWithTableName(u"SELECT * FROM BusinessObjects WHERE Name = :T", aTableName);
  FTableName = aTableName;
  FActionsList = Make<TfwActionList>(this);
  FActionsList->SetImages(ImageResources().FrameworkImageList);
  FRecentList = Make<TfwRecentList>(this, aTableName);
  FRegistration.Register(BusObjList(), this);
  FIni = std::make_unique<TfwMemIni>();
  // Comes after the lists, the registration and FIni are made, because the hook run at the end of
  // loading gets the whole object. Without a row for the table, the stored properties are simply
  // not loaded.
  if (Row->Active() && !Row->IsEmpty()) LoadPropertiesFromDataset(*Row);
  // Only the query opened here is closed; a row passed in stays open for its caller.
  if (aRow == nullptr) ExecQ()->CloseUnprepare();
  ShowShortcutLinksBar = true;
  DebugTrace(u"End of Create for BusinessObject: " + FTableName);
}

TfwBusinessObject::~TfwBusinessObject() {
  // The registry and the other objects must not reach a half-destroyed object.
  FRegistration.Unregister();
  // A window with another owner outlives this object and would otherwise notify a destroyed one.
  // An owned window needs no such step.
  if (FHolderForm != nullptr && FHolderForm->Owner() != this) FHolderForm->RemoveFreeNotification(this);
}

void TfwBusinessObject::TRegistration::Unregister() {
  if (FList != nullptr) FList->Unregister(FBO);
  // Cleared so that the destructor of the registration does not unregister a second time.
  FList = nullptr;
}

void TfwBusinessObject::LoadPropertiesFromDataset(TDataSet& aRow) {
  BOID = aRow.FieldByName(u"ID")->AsInteger();
  const int32_t StoredColor = aRow.FieldByName(u"Color")->AsInteger();
  // Zero, a null read as zero, and negative values all fall back to the default colour.
  Color = StoredColor >= 1 ? static_cast<TColor>(StoredColor) : fwDefaultBusObjColor;
  // The position comes from the settings store under the table's name, with the row's value as the
  // fallback.
  Top = SettingsStore().ReadInteger(FTableName, u"Top", aRow.FieldByName(u"Top")->AsInteger(), false);
  Left = SettingsStore().ReadInteger(FTableName, u"Left", aRow.FieldByName(u"Left")->AsInteger(), false);
  FDisplayScript = TextOf(aRow, u"DisplayScript");
  FListScript = TextOf(aRow, u"ListScript");
  FViewScript = TextOf(aRow, u"ViewScript");
  FDiaryScript = TextOf(aRow, u"DiaryScript");
  FSettings = TextOf(aRow, u"Settings");
  FSummaryScript = TextOf(aRow, u"SummaryScript");
  // These two columns are optional, so they are looked up with FindField and stay false when the
  // row lacks them.
  AcceptsLinks = false;
  CreatesLinks = false;
  if (TField* F = aRow.FindField(u"AcceptsLinks")) AcceptsLinks = !F->IsNull() && F->AsBoolean();
  if (TField* F = aRow.FindField(u"CreatesLinks")) CreatesLinks = !F->IsNull() && F->AsBoolean();
  FImageIndex = aRow.FieldByName(u"Icon")->AsInteger();
  LinkToImages = FlagOf(aRow, u"LinkToImages");
  FSecurityLevel = aRow.FieldByName(u"SecurityLevel")->AsInteger();
  BusinessObjectType = BusinessObjectTypeOfLetter(TextOf(aRow, u"BusObjType"));
  LinkToPhones = FlagOf(aRow, u"LinkToPhones");
  LinkToAddresses = FlagOf(aRow, u"LinkToAddresses");
  LinkToEmailAddresses = FlagOf(aRow, u"LinkToEmailAddresses");
  LinkToComments = FlagOf(aRow, u"LinkToComments");
  AddNewButton = FlagOf(aRow, u"AddNewButton");
  // Runs last so that the hook sees every property already loaded.
  if (BusObjBuildHooks().AddRowActions) BusObjBuildHooks().AddRowActions(*this);
}

int32_t TfwBusinessObject::UserSecurityLevel() { return DBObject()->SecurityLevel(); }

// Reads FDataset rather than calling Dataset, so asking for the identity never creates a query; -1
// stands for no data set.
int32_t TfwBusinessObject::ID() { return FDataset != nullptr ? FDataset->ID() : -1; }

bool TfwBusinessObject::UserMayView() {
  const int32_t UserLevel = UserSecurityLevel();
  return UserLevel >= FSecurityLevel && UserLevel >= SecurityLevelOpen;
}

// Loads and shows a record. For 57 with a row, the record enters both recent lists and is shown;
// for 57 without a row, the user is told and the entry leaves this object's recent list. Identity
// 1 is loaded and shown but never listed or reported as deleted, and an empty load of -1 passes
// silently. A refused user leaves the shown record, PriorID and the setup flag as they were.
void TfwBusinessObject::SetID(int32_t Value) {
  if (!UserMayView()) {
    ShowMessage(std::u16string(SfwNoViewSecurity));
    return;
  }
  // Must be read before the load below replaces the current identity.
  PriorID = ID();
  TfwLiveQuery* Q = Dataset();
  if (Q == nullptr) return;
  Q->SetID(Value);
  // Does its work on the first load only; later calls return at once.
  SetupSecurityLevels();
  const bool HasRow = Q->DataPresent();
  if (!HasRow && Value != 1 && Value != -1) {
    ShowTimedMessage(SfwRecordDeleted);
    FRecentList->Delete(Value);
  } else if (HasRow && Value != 1) {
    // Only a record that loaded enters the lists: an empty load of -1 would leave an entry that opens
    // nothing.
    const std::u16string Name = FullName();
    FRecentList->Add(Name, Value);
    BusObjList().AddToRecentList(Value, Name, FTableName, FImageIndex);
  }
  // Set before Show because Parent and SetParent load record 1 while it is false, which would
  // replace the record just loaded.
  SetDataSetupComplete(true);
  if (HasRow) Show();
}

// Gives 0 when there is no open data set, no StatusID column or a null status, and never creates
// the query.
int32_t TfwBusinessObject::Status() {
  TField* Field = FDataset != nullptr && FDataset->Active() ? FDataset->FindField(u"StatusID") : nullptr;
  return Field != nullptr ? Field->AsInteger() : 0;
}

void TfwBusinessObject::SetStatus(int32_t Value) {
  StartEditing();
  if (FDataset != nullptr) FDataset->FieldByName(u"StatusID")->SetAsInteger(Value);
}

void TfwBusinessObject::AssignParams(TParams& aParams) {
  TfwLiveQuery* Q = Dataset();
  if (Q == nullptr) return;
  // Parameters are matched to columns by exact name; one that matches no column keeps its value.
  for (int32_t F = 0; F < Q->FieldCount(); ++F) {
    TField* Field = Q->Fields(F);
    for (int32_t P = 0; P < aParams.Count(); ++P) {
      TParam* Param = aParams.Items(P);
      if (Param->Name() == Field->FieldName()) Param->SetValue(Field->AsVariant());
      // Tested after the column match, so CurrentUser ends as the author's identity even where a
      // column has that name.
      if (Param->Name() == u"CurrentUser") Param->SetAsInteger(DBObject()->AuthorID());
    }
  }
}

bool TfwBusinessObject::IsLinkTableQuery() const {
  // SetDataset resets the flag, so the class name is checked as well to recognise a link-table
  // query that was handed in.
  return FDataset != nullptr && (FLinkTableQuery || FDataset->ClassName() == fwLinkTableQueryClass);
}

void TfwBusinessObject::TakeDataset(TfwLiveQuery* aDataset, bool aLinkTable) {
  FDataset = aDataset;
  FLinkTableQuery = aLinkTable;
  if (FDataset->TableName() != FTableName) FDataset->SetTableName(FTableName);
  // A window made first (a master's, made when its extensions join) still follows the query's state.
  if (FHolderForm != nullptr && FHolderForm->Owner() == this && FDataset->StateForm() == nullptr)
    FDataset->SetStateForm(FHolderForm);
}

// Returns the live query, making it on first use. The table's own query class comes first, then
// the link-table query, then a plain TfwLiveQuery. Whatever is made is owned by this object. While
// the application exits nothing new is made, so the result may be null and callers have to test
// it.
TfwLiveQuery* TfwBusinessObject::Dataset() {
  if (FDataset != nullptr || AppExiting()) return FDataset;
  if (auto Class = FindClass(FormatValues(fwQueryClassPattern, FTableName))) {
    TComponent* Made = MakeComponent(*Class, this);
    if (auto* Q = dynamic_cast<TfwLiveQuery*>(Made)) {
      TakeDataset(Q, false);
      return FDataset;
    }
    // A class of that name that is no live query cannot edit the table.
    delete Made;
  }
  bool LinkTable = false;
  try {
    TfwQuery* Q = ExecQWithTableName(
        u"SELECT COUNT(*) FROM Information.TableColumns WHERE TableName = :T AND (Name = 'LinkTable' OR Name = 'LinkID')",
        FTableName);
    // Both columns must be there: a table with only LinkID counts 1 and gets the plain query.
    LinkTable = Q->Active() && !Q->IsEmpty() && Q->Fields(0)->AsInteger() == 2;
  } catch (const std::exception& E) {
    // A failed catalog read leaves the plain live query.
    DebugTrace(u"Column test for " + FTableName + u" failed: " + fwErrorText(E));
  }
  // Reached after a failed read too, so the query from ExecQ is free again in either case.
  ExecQ()->CloseUnprepare();
  if (LinkTable)
    if (auto Class = FindClass(fwLinkTableQueryClass)) {
      TComponent* Made = MakeComponent(*Class, this);
      if (auto* Q = dynamic_cast<TfwLiveQuery*>(Made)) {
        TakeDataset(Q, true);
        return FDataset;
      }
      delete Made;
    }
  TakeDataset(Make<TfwLiveQuery>(this, FTableName), false);
  return FDataset;
}

// Replaces the query with one made elsewhere, which must not be null. A data set without an owner
// is adopted and goes with this object; one owned by another is only watched through a free
// notification.
void TfwBusinessObject::SetDataset(TfwLiveQuery* aDataset) {
  if (aDataset == FDataset) return;
  if (FDataset != nullptr && FDataset->Owner() != this) FDataset->RemoveFreeNotification(this);
  if (aDataset->Owner() == nullptr) InsertComponent(std::unique_ptr<TComponent>(aDataset));
  if (aDataset->Owner() != this) aDataset->FreeNotification(this);
  // Assigned before HolderForm is called: making the window may call Dataset, which would
  // otherwise create a second query, and the choice of form depends on the data set.
  FDataset = aDataset;
  FLinkTableQuery = false;
  aDataset->SetStateForm(HolderForm());
  FTableName = aDataset->TableName();
  // An extension shows itself in its master's window, so its data set must not take over that
  // window's layout.
  if (dynamic_cast<TfwExtensionBO*>(this) == nullptr)
    if (IfwBusObjEditWindow* W = EditWindow()) W->SetLayoutDataset(aDataset);
}

void TfwBusinessObject::SetDataSetupComplete(bool Value) { FDataSetupComplete = Value; }

TField* TfwBusinessObject::FieldByName(std::u16string_view aFieldName) {
  TfwLiveQuery* Q = Dataset();
  // The data set is null only while the application exits before one was made; raising here spares
  // callers a null test, which FindField leaves to them.
  if (Q == nullptr) throw Exception(FormatValues(u"Field '%s' not found", std::u16string(aFieldName)));
  return Q->FieldByName(aFieldName);
}

TField* TfwBusinessObject::FindField(std::u16string_view aFieldName) {
  TfwLiveQuery* Q = Dataset();
  return Q != nullptr ? Q->FindField(aFieldName) : nullptr;
}

std::u16string TfwBusinessObject::FieldsList() {
  TfwLiveQuery* Q = Dataset();
  return Q != nullptr ? Q->FieldsList() : std::u16string();
}

void TfwBusinessObject::SetFieldsList(std::u16string_view Value) {
  if (TfwLiveQuery* Q = Dataset()) Q->SetFieldsList(Value);
}

// These three read FDataset directly, so asking about the state does not create the query.
uint8_t TfwBusinessObject::State() { return FDataset != nullptr ? FDataset->State() : dsInactive; }
bool TfwBusinessObject::Active() { return FDataset != nullptr && FDataset->Active(); }
bool TfwBusinessObject::DataPresent() { return FDataset != nullptr && FDataset->DataPresent(); }

void TfwBusinessObject::Refresh() {
  if (Active()) FDataset->Refresh();
}

void TfwBusinessObject::Cancel() {
  if (Active()) FDataset->Cancel();
}

std::vector<TfwRecordCommand> TfwBusinessObject::RecordCommands() {
  // Only commands of the table's query class are given, not those of its form classes; a table
  // without one gives an empty list.
  const std::u16string QueryClass = RecordQueryClassOf(FTableName);
  return QueryClass.empty() ? std::vector<TfwRecordCommand>{} : RecordCommandsOf(QueryClass);
}

// ---- The edit window ----

TCustomForm* TfwBusinessObject::MakeHolderForm() {
  // A form class made for this table takes precedence over the general ones; a made component that
  // is no form is deleted and the next choice is tried.
  if (auto Class = FindClass(FormatValues(fwEditFormClassPattern, FTableName))) {
    TComponent* Made = MakeComponent(*Class, this);
    if (auto* Form = dynamic_cast<TCustomForm*>(Made)) return Form;
    delete Made;
  }
  // Called for its effect: IsLinkTableQuery answers false as long as there is no data set, and the
  // wrong general form would be chosen.
  Dataset();
  if (auto Class = FindClass(IsLinkTableQuery() ? fwLinkTableFormClass : fwFrameworkFormClass)) {
    TComponent* Made = MakeComponent(*Class, this);
    if (auto* Form = dynamic_cast<TCustomForm*>(Made)) return Form;
    delete Made;
  }
  // Without the forms layer a bare window still shows the record.
  return Make<TForm>(this);
}

TCustomForm* TfwBusinessObject::HolderForm() {
  if (FHolderForm != nullptr) return FHolderForm;
  TCustomForm* Form = MakeHolderForm();
  if (Form == nullptr) return nullptr;
  // Stored before anything else is wired up, so a further call returns this window instead of
  // making another.
  FHolderForm = Form;
  if (Form->Owner() != this) {
    // A shared window (an extension's is its master's) may die first.
    Form->FreeNotification(this);
    // The data set's state form is left alone here, as the window is not this object's own.
    return Form;
  }
  // Covers a query made before the window; TakeDataset covers the opposite order. A state form
  // that is already set is kept.
  if (FDataset != nullptr && FDataset->StateForm() == nullptr) FDataset->SetStateForm(Form);
  return Form;
}

// Null detaches the window, from the data set as well. The free notification moves from the old
// window to the new one, and is kept only for windows this object does not own.
void TfwBusinessObject::SetHolderForm(TCustomForm* Value) {
  if (FHolderForm == Value) return;
  if (FHolderForm != nullptr && FHolderForm->Owner() != this) FHolderForm->RemoveFreeNotification(this);
  FHolderForm = Value;
  if (Value != nullptr && Value->Owner() != this) Value->FreeNotification(this);
  if (TfwLiveQuery* Q = Dataset()) Q->SetStateForm(Value);
}

// Null when no window has been made yet or when it does not offer the interface, as with the bare
// TForm; callers test for that.
IfwBusObjEditWindow* TfwBusinessObject::EditWindow() { return dynamic_cast<IfwBusObjEditWindow*>(FHolderForm); }

// Clears each pointer to a component that is being freed, so that later calls find null instead of
// a dead object. This is why so many methods here test FActionsList or FRecentList first.
void TfwBusinessObject::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FHolderForm) FHolderForm = nullptr;
  if (AComponent == FDataset) FDataset = nullptr;
  if (AComponent == FActionsList) FActionsList = nullptr;
  if (AComponent == FRecentList) FRecentList = nullptr;
  if (AComponent == FBusObjSearchForm) FBusObjSearchForm = nullptr;
  if (AComponent == FGrid) FGrid = nullptr;
}

TWinControl* TfwBusinessObject::Parent() {
  // A window asked for before any record was set is given record 1 to stand on.
  if (!FDataSetupComplete) SetID(1);
  TCustomForm* Form = HolderForm();
  return Form != nullptr ? Form->Parent() : nullptr;
}

void TfwBusinessObject::SetParent(TWinControl* aParent) {
  if (!FDataSetupComplete) SetID(1);
  TCustomForm* Form = HolderForm();
  // Setting the same parent again does nothing, so alignment and border are not reset.
  if (Form == nullptr || Form->Parent() == aParent) return;
  // Docking aligns the window left and drops its border; the branch below restores both when the
  // window floats again.
  if (aParent != nullptr) {
    Form->SetParent(aParent);
    Form->SetAlign(alLeft);
    Form->SetBorderStyle(bsNone);
    Form->SetVisible(true);
    return;
  }
  Form->SetAlign(alNone);
  Form->SetBorderStyle(bsSizeable);
  // Without an open data set the floating window is not brought up here.
  if (Active()) {
    Form->SetVisible(true);
    Form->BringToFront();
  }
  Form->SetParent(nullptr);
  // Comes last, when the window stands alone and its bounds no longer relate to a parent.
  // UnparentedBounds fills top, left, height and width, while SetBounds takes left, top, width and
  // height.
  if (IfwBusObjEditWindow* W = EditWindow()) {
    int32_t T = 0, L = 0, H = 0, Wd = 0;
    W->UnparentedBounds(T, L, H, Wd);
    Form->SetBounds(L, T, Wd, H);
  }
}

// Asking for the alignment makes the window when there is none, while Visible only looks at an
// existing one.
TAlign TfwBusinessObject::Align() { return HolderForm() != nullptr ? FHolderForm->Align() : alNone; }

void TfwBusinessObject::SetAlign(TAlign Value) {
  if (TCustomForm* Form = HolderForm()) Form->SetAlign(Value);
}

bool TfwBusinessObject::Visible() const { return FHolderForm != nullptr && FHolderForm->Visible(); }

void TfwBusinessObject::SetVisible(bool Value) {
  if (TCustomForm* Form = HolderForm()) Form->SetVisible(Value);
}

// Errors are reported in a message and not raised, so a window that fails to show does not stop
// SetID's caller. The shortcut links are loaded after the items, and only when the window shows
// their bar.
void TfwBusinessObject::Show() {
  try {
    TCustomForm* Form = HolderForm();
    Form->SetCaption(u"Data for: " + FullName());
    Form->Show();
    if (IfwBusObjEditWindow* W = EditWindow()) {
      W->LoadItems(*this);
      if (W->ShowShortcutLinksBar()) LoadShortcutLinks();
    }
  } catch (const std::exception& E) {
    ShowMessage(FormatValues(u"Call to \"Show\" BusinessObject \"%s\" failed with Error: \r", FTableName) +
                fwErrorText(E));
  }
}

// ---- Actions ----

int32_t TfwBusinessObject::ActionsCountAll() {
  // Own actions plus those of each child: 3 here with children of 2 and 4 give 9. The object
  // itself is skipped if it stands among its children, so its actions count once.
  int32_t Result = FActionsList != nullptr ? FActionsList->ActionCount() : 0;
  for (int32_t I = 0; I < FChildBOList.Count(); ++I)
    if (TfwBusinessObject* Child = FChildBOList.BO(I); Child != nullptr && Child != this)
      Result += Child->FActionsList != nullptr ? Child->FActionsList->ActionCount() : 0;
  return Result;
}

int32_t TfwBusinessObject::ActionsCount(TfwActionTarget aTarget, TfwActionType aType) {
  return FActionsList != nullptr ? FActionsList->CountByTargetType(aTarget, aType) : 0;
}

bool TfwBusinessObject::ActionsPresent(TfwActionTarget aTarget, TfwActionType aType) {
  return ActionsCount(aTarget, aType) > 0;
}

void TfwBusinessObject::AddDisabledMenuItem(TPopupMenu& aPopupMenu, TfwActionType aType, TfwActionTarget aTarget) {
  // Only menus for the whole entity get headings, and action types not listed below get none.
  if (aTarget != atEntity) return;
  std::u16string_view Heading;
  switch (aType) {
    case atAction: Heading = u" ACTIONS"; break;
    case atSearch: Heading = u" SEARCHES"; break;
    case atReport: Heading = u" REPORTS"; break;
    case atDashboard: Heading = u" DASHBOARDS"; break;
    default: return;
  }
  AddMenuHeading(aPopupMenu, FTableName, Heading);
}

void TfwBusinessObject::AssignActions(TPopupMenu& aPopupMenu, TfwActionType aType, TfwActionTarget aTarget) {
  // The heading is added before the items it stands over, and only when there are some, so no
  // heading is left above an empty group.
  if (ActionsCount(aTarget, aType) > 0) AddDisabledMenuItem(aPopupMenu, aType, aTarget);
  if (FActionsList != nullptr) FActionsList->AssignActions(aPopupMenu, aTarget, aType, false);
}

void AddMenuHeading(TPopupMenu& aPopupMenu, std::u16string_view aTableName, std::u16string_view aHeading) {
  TMenuItem* Item = Make<TMenuItem>(&aPopupMenu);
  Item->SetCaption(UpperCaseStr(FrameworkFunctions()->AddSpacesToMultiCapWords(aTableName)) + u" " +
                   std::u16string(aHeading));
  // Disabled so that the heading cannot be chosen like an action.
  Item->SetEnabled(false);
  Item->SetImageIndex(-1);
  aPopupMenu.Items().Add(Item);
}

void TfwBusinessObject::AddRecentList(std::u16string_view aIniText) {
  FIni->SetAsString(aIniText);
  if (FRecentList != nullptr) FRecentList->AddRecentItems(*FIni);
}

// ---- Names ----

std::u16string TfwBusinessObject::TableNamesSQLStr() {
  // An unset or blank value is replaced by the object's own table name in quotes, such as
  // 'Orders', and kept for later calls.
  if (Trim(FTableNamesSQLStr).empty()) FTableNamesSQLStr = u"'" + FTableName + u"'";
  return FTableNamesSQLStr;
}

void TfwBusinessObject::SetTableNamesSQLStr(const std::u16string& Value) { FTableNamesSQLStr = Value; }

std::u16string CommaTextSpaced(const TStrings& aList) {
  std::u16string Text = aList.CommaText();
  std::u16string Result;
  for (char16_t C : Text) {
    Result += C;
    if (C == u',') Result += u' ';
  }
  return Result;
}

std::u16string TfwBusinessObject::TableNamesCommaString() {
  // Avoids a trailing comma when there are no children; Orders with the children Lines and Notes
  // gives "Orders, Lines, Notes".
  if (FChildBOList.Count() == 0) return FTableName;
  return FTableName + u", " + CommaTextSpaced(FChildBOList);
}

// ---- Children ----

void TfwBusinessObject::AddChildBO(TfwBusinessObject* aBO) {
  // A child above the user's level is left out without a message, so its actions and table name do
  // not appear in the totals and lists built from the children.
  if (aBO != nullptr && UserSecurityLevel() >= aBO->FSecurityLevel) FChildBOList.AddBO(aBO);
}

// The children are held as plain pointers, so an object has to be dropped here before it goes, or
// ActionsCountAll would follow a dead one.
void TfwBusinessObject::ForgetBO(const TfwBusinessObject* aBO) { FChildBOList.RemoveBO(aBO); }

// ---- Settings ----

TfwSettingsIni& TfwBusinessObject::Ini() { return *FIni; }

void TfwBusinessObject::SetIni(std::unique_ptr<TfwSettingsIni> Value) { AdoptSettingsIni(FIni, std::move(Value)); }

void TfwBusinessObject::SaveSettings() {
  if (FRecentList != nullptr) FRecentList->SaveSettings();
}

}  // namespace kvr
