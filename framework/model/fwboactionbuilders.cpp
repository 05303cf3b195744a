/*
 * Builds the actions of a business object and carries them out: adding linked records, child
 * grids, viewers, reports, dashboards, searches, file notes, forecasts and data export. A builder
 * stores in the TfwAction what its handler will need, such as the table, the SQL or the resource
 * identity; the handler finds that action again from Sender and passes the values to the holder
 * form, a resource or another business object. InstallBusObjActionBuilders connects the link-flag
 * actions and the resource handlers through hooks, so it has to run before they are asked for.
 * Exporter and dashboard windows are kept by key and used again until they are freed.
 */
#include "framework/model/fwboactionbuilders.h"

#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompliterals.h"
#include "engine/components/kvrcompdatabase.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbokinds.h"
#include "framework/model/fwbogrid.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"

#include <unordered_map>
#include <vector>

namespace kvr {

namespace {

// The business object of aTableName when the user reaches its level; nullptr otherwise.
TfwBusinessObject* ReachableBO(const std::u16string& aTableName) {
  TfwBusinessObject* BO = BusObjByName(aTableName);
  // An equal level is enough: a user at 50 reaches an object at 50, while one at 70 gives nullptr,
  // the same answer as an unknown table. The builders rely on this to leave an action out
  // silently.
  if (BO == nullptr || TfwBusinessObject::UserSecurityLevel() < BO->SecurityLevel()) return nullptr;
  return BO;
}

// The windows made here by registered class that outlive one call, by key; an entry leaves when its
// window is freed. The keeper owns none of them.
class TMadeWindows : public TComponent {
 public:
  TMadeWindows() : TComponent(nullptr) {}
  std::u16string ClassName() const override { return u"TfwMadeWindows"; }
  TComponent* Find(const std::u16string& aKey) const {
    // Keys are compared in upper case, here and in Make, so two spellings of a dashboard name lead
    // to the same window.
    auto Found = FMade.find(UpperCaseStr(aKey));
    return Found == FMade.end() ? nullptr : Found->second;
  }
  // Makes the class aClass owned by aOwner under aKey; nullptr when none is registered.
  TComponent* Make(const std::u16string& aKey, std::u16string_view aClass, TComponent& aOwner) {
    auto Class = FindClass(aClass);
    if (!Class) return nullptr;
    TComponent* Made = MakeComponent(*Class, &aOwner);
    // Asks the window to report its own freeing to Notification below. Without it the map would
    // keep a pointer to a freed window and Find would hand it out.
    Made->FreeNotification(this);
    // An entry already under this key would be replaced, so callers try Find first.
    FMade[UpperCaseStr(aKey)] = Made;
    return Made;
  }

 protected:
  // Runs while the window is being destroyed, so the pointer is only compared and never used. The
  // loop goes on from the iterator erase returns, as the erased one is no longer valid.
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    for (auto It = FMade.begin(); It != FMade.end();)
      It = It->second == AComponent ? FMade.erase(It) : std::next(It);
  }

 private:
  std::unordered_map<std::u16string, TComponent*> FMade;
};

TMadeWindows& MadeWindows() {
  static TMadeWindows* Keeper = new TMadeWindows();  // lives for the process: windows notify it as they go
  return *Keeper;
}

// The dashboard of that name; a new one belongs to aParent, else to aBO.
TComponent* DashboardNamed(const std::u16string& aName, TWinControl* aParent, TfwBusinessObject& aBO) {
  // A hook set from outside takes over completely: the kept windows, the parent and the business
  // object play no part then.
  if (BOActionHooks().DashboardByName) return BOActionHooks().DashboardByName(aName);
  const std::u16string Key = u"Dashboard:" + aName;
  // A kept dashboard comes back with the owner it was first made with, whatever aParent is now.
  // Once that owner is freed the entry is gone and the next call makes a new one.
  if (TComponent* Kept = MadeWindows().Find(Key)) return Kept;
  TComponent* Made = MadeWindows().Make(Key, fwDashboardClass,
                                        aParent != nullptr ? static_cast<TComponent&>(*aParent) : aBO);
  // Made is null when the dashboard class is not registered; the cast then gives null as well and
  // the caller receives nullptr.
  if (auto* D = dynamic_cast<IfwDashboard*>(Made)) D->SetDashboardName(aName);
  return Made;
}

// The phones, addresses and e-mail addresses viewers of the row's link flags.
constexpr std::u16string_view PhonesViewerSQL =
    u"SELECT p.ID, CASE WHEN t.Name IS NULL THEN '<b>-Unknown Type-</b>' ELSE '<b>' || t.Name || '</b>' END "
    u"AS PhoneType, CASE WHEN p.\"Current\" = FALSE THEN 'OLD NUMBER: ' || p.PhoneNumber ELSE p.PhoneNumber END "
    u"AS Title, CAST(p.Memo AS VARCHAR(250)) AS Memo FROM Phones p LEFT JOIN Types t ON t.ID = p.PhonesTypeID "
    u"WHERE p.LinkID = %d ORDER BY p.DateCreated DESC";
// In SQL, joining a NULL gives NULL, so each part of the address has its own COALESCE; otherwise
// one missing town would blank the whole address. The line break after the street sits inside the
// COALESCE and disappears with it: no street and no town, postcode 'AB1' and no country give
// 'AB1<br>'. A row that is not current gets 'zzz/' before its type. The %d takes the identity of
// the linked record.
constexpr std::u16string_view AddressesViewerSQL =
    u"SELECT a.ID, CASE WHEN a.\"Current\" = FALSE THEN 'zzz/' ELSE '' END || CASE WHEN t.Name IS NULL THEN "
    u"'<b>-Unknown Type-</b>' ELSE '<b>' || t.Name || '</b>' END AS AddressType, "
    u"COALESCE(a.StreetDetails || '<br>', '') || COALESCE(a.TownCity || ' ', '') || COALESCE(a.PostCode, '') || "
    u"'<br>' || COALESCE(c.Name, '') AS Address FROM Addresses a LEFT JOIN Types t ON t.ID = a.AddressesTypeID "
    u"LEFT JOIN Countries c ON c.ID = a.CountriesID WHERE a.LinkID = %d";
// ORDER BY 2 sorts on OldEmail, which is empty for addresses in use and starts with '<p' for old
// ones, so the ones in use come first. A NULL in "Current" is not equal to FALSE and counts as in
// use. Within each group the first 20 characters decide, without regard to case.
constexpr std::u16string_view EmailAddressesViewerSQL =
    u"SELECT e.ID, CASE WHEN e.\"Current\" = FALSE THEN '<p style=\"color:#770000\">Old Email</p>' ELSE '' END "
    u"AS OldEmail, CASE WHEN e.\"Current\" = FALSE THEN '<font size=\"+1\" color=\"#770000\"><b>' || e.Email || "
    u"'</b></font>' ELSE '<font size=\"+1\"><b>' || e.Email || '</b></font>' END AS Title, "
    u"CAST(e.Memo AS VARCHAR(250)) AS Memo FROM EmailAddresses e WHERE e.LinkID = %d "
    u"ORDER BY 2, UPPER(SUBSTRING(e.Email FROM 1 FOR 20))";

// The record and entity actions of the row's link flags.
void AddLinkFlagActions(TfwBusinessObject& aBO) {
  const std::u16string& Table = aBO.GetTableName();
  struct TLinked {
    // A pointer to the flag's member lets one loop test a different flag of aBO for each row of
    // the table; a new link table needs a row and its viewer SQL.
    bool TfwBusinessObject::* Flag;
    const char16_t* Table;
    int32_t ImageIndex;
    std::u16string_view ViewerSQL;
  };
  const TLinked Linked[] = {{&TfwBusinessObject::LinkToPhones, u"Phones", 34, PhonesViewerSQL},
                            {&TfwBusinessObject::LinkToAddresses, u"Addresses", 35, AddressesViewerSQL},
                            {&TfwBusinessObject::LinkToEmailAddresses, u"EmailAddresses", 35, EmailAddressesViewerSQL}};
  for (const TLinked& L : Linked) {
    if (!(aBO.*L.Flag)) continue;
    // Both builders leave their action out when the user does not reach the linked table, so a set
    // flag alone does not guarantee an entry.
    aBO.AddNewItemAction(L.Table, L.ImageIndex, true);
    aBO.AddLinkTableDetailsAction(L.Table, L.ImageIndex, std::u16string(L.ViewerSQL));
  }
  if (aBO.LinkToComments) {
    aBO.AddNewItemAction(u"Comments", 98, true);
    // These handlers hold aBO by reference, so the object must outlive its actions. They are added
    // whenever the flag is set, even if the Comments action above was left out.
    aBO.AddAction(u"Add FileNote(s)", [&aBO](TObject* S) { aBO.AddFileNotes(S); }, atNewLinkTableItem, atRecord, 0,
                  167);
    aBO.AddAction(u"View Comments and FileNotes", [&aBO](TObject* S) { aBO.ExecuteCommentsFileNotes(S); },
                  atLinkTableGrid, atRecord, 0, 89);
  }
  // Insertion goes straight to the object, with no data stored on the action, so the handler
  // ignores Sender.
  if (aBO.AddNewButton)
    aBO.AddAction(u"Add new " + Table, [&aBO](TObject*) { aBO.InsertUnparent(); }, atNew, atEntity,
                  aBO.SecurityLevel(), 32);
}

// The identity a record resource or dashboard gets: the table's greatest while self-tests run.
int32_t RecordVariableID(TfwBusinessObject& aBO) {
  return DBObject()->TestingUnderway ? DBObject()->MaxID(aBO.GetTableName()) : aBO.ID();
}

}  // namespace

// One set of hooks for the program, made on the first call. They are read when an action runs, so
// a hook set later applies from the next run on.
TfwBOActionHooks& BOActionHooks() {
  static TfwBOActionHooks Hooks;
  return Hooks;
}

bool ChildGridSQLFromViewScript(const std::u16string& aParentTable, const std::u16string& aViewScript,
                                std::u16string aLinkField, std::u16string& aSQL) {
  // For a parent table Projects the default link field is ProjectsID. The parameter is a copy, so
  // the caller's text is not changed.
  if (Trim(aLinkField).empty()) aLinkField = aParentTable + u"ID";
  const TfwFrameworkFunctions& F = *FrameworkFunctions();
  const int32_t W = F.LastPosEx(u"WHERE ", aViewScript);
  const size_t FromAt = aViewScript.find(u"FROM");
  // Turned into a position counted from 1, which leaves 0 free to mean that the script has no
  // FROM.
  const int32_t From = FromAt == std::u16string::npos ? 0 : static_cast<int32_t>(FromAt) + 1;
  const int32_t E = F.LastPosEx(u"=", aViewScript);
  // Leaves before aSQL is written, so the caller's text stays as it was; AddChildGridItem answers
  // this with a message.
  if (From == 0) return false;
  const std::u16string Condition =
      (W < From || W < E ? u" WHERE \"" : u" AND \"") + aLinkField + u"\" = %d ";
  // Placed where the script's first "%s" outside a string literal stands; the rest of the script is
  // not a format pattern, so a LIKE '%x%' or a "%d" elsewhere in it stays as written.
  aSQL = aViewScript;
  // Each quote flips the state, so a doubled quote inside a literal flips it twice and changes
  // nothing. In LIKE '%s' AND %s the first marker lies inside quotes and is passed over; the
  // second is replaced.
  bool InLiteral = false;
  for (size_t I = 0; I < aSQL.size(); ++I) {
    if (aSQL[I] == u'\'') {
      InLiteral = !InLiteral;
    } else if (!InLiteral && aSQL[I] == u'%' && I + 1 < aSQL.size() && aSQL[I + 1] == u's') {
      // Takes out the two characters of the marker and stops, so later markers stay. The inserted
      // condition still holds a %d for the parent record's identity. A script without a marker
      // comes back as written.
      aSQL.replace(I, 2, Condition);
      break;
    }
  }
  return true;
}

void InstallBusObjActionBuilders() {
  BusObjBuildHooks().AddRowActions = AddLinkFlagActions;
  // Turns a handler kind into a click handler for the table, or into nothing when the table has no
  // business object.
  BusObjHooks().ResourceHandler = [](const std::u16string& aTableName, TfwResourceHandler aHandler) -> TNotifyEvent {
    if (BusObjByName(aTableName) == nullptr) return nullptr;
    // The handler keeps the table name and not the object, and looks the object up on every click.
    // The list is tested first because the handler can outlast it; a click then does nothing.
    return [aTableName, aHandler](TObject* Sender) {
      TfwBusinessObject* BO = BusObjListExists() ? BusObjByName(aTableName) : nullptr;
      if (BO == nullptr) return;
      switch (aHandler) {
        case rhExecuteReport: BO->ExecuteReport(Sender); break;
        case rhExecuteRecordWorkSurface: BO->ExecuteRecordWorkSurface(Sender); break;
        case rhExecuteRecordDashboard: BO->ExecuteRecordDashboard(Sender); break;
        case rhExecuteEntityDashboard: BO->ExecuteEntityDashboard(Sender); break;
      }
    };
  };
}

// ---- Builders ----

TfwAction* TfwBusinessObject::AddAction(const std::u16string& aCaption, TNotifyEvent aOnClick, TfwActionType aType,
                                        TfwActionTarget aTarget, int32_t aSecurityLevel, int32_t aImageIndex) {
  // All the builders below add their actions through this call, so a change here reaches each of
  // them.
  return FActionsList->AddAction(aCaption, 0, std::move(aOnClick), aType, aTarget, aSecurityLevel, aImageIndex);
}

TfwAction* TfwBusinessObject::AddNewItemAction(const std::u16string& aTableName, int32_t aImageIndex, bool aLinkTable,
                                               TNotifyEvent aOnClick) {
  // Callers must allow for nullptr: the action is not made when the table is unknown or above the
  // user's level.
  TfwBusinessObject* X = ReachableBO(aTableName);
  if (X == nullptr) return nullptr;
  TfwActionType Type = atNewChild;
  // A handler given by the caller is kept, and the type is then atNewChild even if aLinkTable is
  // true. The linked type goes together with ExecuteNewLinkedItem, which fills in the link.
  if (!aOnClick) {
    if (aLinkTable) {
      aOnClick = [this](TObject* S) { ExecuteNewLinkedItem(S); };
      Type = atNewLinkTableItem;
    } else {
      aOnClick = [this](TObject* S) { ExecuteNewItem(S); };
    }
  }
  TfwAction* A = AddAction(u"Add new " + aTableName, std::move(aOnClick), Type, atRecord, 0, aImageIndex);
  // The handlers serve many tables and learn from this field which one to insert into.
  A->LinkTable = aTableName;
  // Replaces the 0 passed above: adding to a table asks for that table's level, not the level of
  // the object showing the action.
  A->SecurityLevel = X->SecurityLevel();
  return A;
}

TfwAction* TfwBusinessObject::AddLinkTableDetailsAction(const std::u16string& aTableName, int32_t aImageIndex,
                                                        const std::u16string& aSQLStr) {
  TfwBusinessObject* X = ReachableBO(aTableName);
  if (X == nullptr) return nullptr;
  TfwAction* A = AddAction(u"View " + aTableName, [this](TObject* S) { ExecuteLinkTableItem(S); }, atLinkTableGrid,
                           atRecord, 0, aImageIndex);
  // A blank SQL falls back on the resource named after the table, such as PhonesViewer for Phones.
  A->SQLStr = !Trim(aSQLStr).empty() ? aSQLStr : ResByName(aTableName + u"Viewer")->SQLStr;
  // A name with a space is not passed on as a table. For Open Orders the field stays empty, and
  // ExecuteLinkTableItem then heads the page with the caption, View Open Orders, instead.
  A->LinkTable = aTableName.find(u' ') == std::u16string::npos ? aTableName : std::u16string();
  A->SecurityLevel = X->SecurityLevel();
  return A;
}

TfwAction* TfwBusinessObject::AddChildGridItem(const std::u16string& aTableName, const std::u16string& aLinkField) {
  TfwBusinessObject* X = ReachableBO(aTableName);
  if (X == nullptr) return nullptr;
  // A stored list wins over a derived one: for parent Projects and child Invoices the resource is
  // ProjectsInvoicesList. Only when its SQL is blank is the child's view script turned into a
  // list, with the result placed in SQL.
  std::u16string SQL = ResByName(FTableName + aTableName + u"List")->SQLStr;
  if (Trim(SQL).empty() && !ChildGridSQLFromViewScript(FTableName, X->GetViewScript(), aLinkField, SQL)) {
    ShowMessage(FormatValues(SfwChildGridViewScriptError, FTableName, aTableName, aTableName));
    return nullptr;
  }
  TfwAction* A = AddAction(aTableName + u" linked to this record", [this](TObject* S) { ExecuteChildGrid(S); },
                           atChildGrid, atRecord, 0, X->ImageIndex());
  A->LinkTable = aTableName;
  // The SQL is fixed when the action is built, so a later change of the resource or view script
  // needs the action built again.
  A->SQLStr = SQL;
  return A;
}

TfwAction* TfwBusinessObject::AddDuplicateRecordAction() {
  return AddAction(u"Duplicate this record", [this](TObject*) { DuplicateRecord(); }, atAction, atRecord, 0, 137);
}

TfwAction* TfwBusinessObject::AddExportDataAction() {
  return AddAction(FormatValues(u"Export data from \"%s\"", FTableName), [this](TObject* S) { ExportData(S); },
                   atAction, atEntity, 0, 182);
}

void TfwBusinessObject::AddForecasts() {
  // The first two calls below check the table for themselves, but the two AddAction calls do not,
  // so this test covers them.
  if (ReachableBO(u"Forecasts") == nullptr) return;
  AddNewItemAction(u"Forecasts", 181, true);
  // The link field is named because the default would be the parent table's name followed by ID.
  AddChildGridItem(u"Forecasts", u"LinkID");
  AddAction(u"Insert New Forecasts Linked to this Record", [this](TObject* S) { ExecuteRecordForecasts(S); },
            atAction, atRecord, 70, 181);
  AddAction(u"Insert New Forecasts Linked to " + FTableName, [this](TObject* S) { ExecuteEntityForecasts(S); },
            atAction, atEntity, 70, 181);
}

TfwAction* TfwBusinessObject::AddReport(const std::u16string& aReportName, TNotifyEvent aPrint, bool aRecord) {
  return AddAction(aReportName, std::move(aPrint), atReport, aRecord ? atRecord : atEntity, 0, -1);
}

void TfwBusinessObject::RefreshSearches() {
  // The old search actions go first, so the method can be called again after a search was changed
  // without doubling the entries. Pointers to earlier search actions must not be kept across this
  // call.
  FActionsList->ClearByTargetType(atEntity, atSearch);
  TfwQuery* Q = ExecQWithTableName(
      u"SELECT ID, Name, Description, SQLStr, ObjectProperties "
      u"FROM Searches WHERE UPPER(LinkTable) = UPPER(:T) ORDER BY Name",
      FTableName);
  // Closes the query on every way out, including the early return and an exception. It does not
  // free the query.
  struct TClose {
    TfwQuery* Q;
    ~TClose() { Q->CloseUnprepare(); }
  } Close{Q};
  if (!Q->Active()) return;
  for (Q->First(); !Q->Eof(); Q->Next()) {
    // At most 25 characters of the description follow the name; a shorter or empty description is
    // taken as it is.
    const std::u16string Caption =
        Q->FieldByName(u"Name")->AsString() + Q->FieldByName(u"Description")->AsString().substr(0, 25);
    TfwAction* A = AddAction(Caption, [this](TObject* S) { ExecuteSearches(S); },
                             atSearch, atEntity, 0, -1);
    // Everything the handler needs is copied into the action here, because the query is closed
    // when the method ends.
    A->LinkTable = FTableName;
    A->ResourceID = Q->FieldByName(u"ID")->AsInteger();
    A->SQLStr = Q->FieldByName(u"SQLStr")->AsString();
    A->ObjectProperties = Q->FieldByName(u"ObjectProperties")->AsString();
  }
}

// Only actions on the whole table count; an object with nothing but record reports answers false.
bool TfwBusinessObject::EntityReportsDashboardsPresent() {
  return ActionsCount(atEntity, atReport) > 0 || ActionsCount(atEntity, atDashboard) > 0;
}

void TfwBusinessObject::RunActionByName(const std::u16string& aCaption) {
  bool Ran = false;
  // A quick look through all captions together, which a part of a caption also passes. The exact
  // comparison below decides, so a partial name still ends as not found.
  if ((u" " + FActionsList->ActionCaptions()).find(aCaption) != std::u16string::npos) {
    // The matches are gathered before the first one runs, so an action that adds others does not
    // disturb the walk by index. Several actions with the same caption all run.
    std::vector<TfwAction*> Matching;
    for (int32_t I = 0; I < FActionsList->ActionCount(); ++I)
      if (auto* A = dynamic_cast<TfwAction*>(FActionsList->Actions(I)); A != nullptr && A->Caption() == aCaption)
        Matching.push_back(A);
    for (TfwAction* A : Matching) {
      // The action is passed as its own Sender, as the handlers find their table, SQL or resource
      // through it.
      if (A->OnExecute) A->OnExecute(A);
      // An action without a handler also counts as run and is logged as triggered.
      Ran = true;
    }
  }
  if (Ran) {
    DBObject()->LogEditHistory(FTableName, u"Action triggered: " + aCaption, 0, ID());
  } else {
    DBObject()->LogEditHistory(FTableName, u"Action not found: " + aCaption, 0, ID());
    ShowTimedMessageFmt(u"Action not found: \"%s\"", aCaption);
  }
}

// ---- Handlers ----

void TfwBusinessObject::ExecuteNewItem(TObject* Sender) {
  TfwAction* A = FActionsList->ActionOf(Sender);
  if (A == nullptr) return;
  // Stores this object's pending changes before another object starts its insert.
  Post();
  TfwBusinessObject* B = BusObjByName(A->LinkTable, true);
  // An extension object does not take the new record itself; the object of its master table does.
  if (auto* Ext = dynamic_cast<TfwExtensionBO*>(B)) B = BusObjByName(Ext->MasterTableName(), true);
  B->InsertUnparent();
  DBObject()->LogActivity(aatInsertRecord, A->Caption(), FTableName, 0, 1);
}

void TfwBusinessObject::ExecuteNewLinkedItem(TObject* Sender) {
  TfwAction* A = FActionsList->ActionOf(Sender);
  if (A == nullptr) return;
  Post();
  TfwBusinessObject* B = BusObjByName(A->LinkTable, true);
  // The link must be set before InsertUnparent, and on the linked object's own dataset, hence
  // before B may move to the master table. The identity is read after Post, when this record has
  // been stored. A dataset of another class gets no link.
  if (auto* Q = dynamic_cast<TfwLinkTableQ*>(B->Dataset())) {
    Q->SetLinkTable(FTableName);
    Q->LinkID = ID();
  }
  if (auto* Ext = dynamic_cast<TfwExtensionBO*>(B)) B = BusObjByName(Ext->MasterTableName(), true);
  B->InsertUnparent();
}

void TfwBusinessObject::ExecuteLinkTableItem(TObject* Sender) {
  TfwAction* A = FActionsList->ActionOf(Sender);
  if (A == nullptr) return;
  // Only the heading uses this text; the form is still given the action's LinkTable, even when
  // that is empty.
  const std::u16string L = Trim(A->LinkTable).empty() ? A->Caption() : A->LinkTable;
  if (auto* Form = dynamic_cast<IfwBusObjForm*>(HolderForm()))
    Form->ShowLinkTableChildRecordsDetails(A->LinkTable, L + u" data for " + FullName(), A->SQLStr);
  else
    ShowMessage(FormatValues(SfwHolderFormDetailsError, FTableName));
}

void TfwBusinessObject::ExecuteChildGrid(TObject* Sender) {
  TfwAction* A = FActionsList->ActionOf(Sender);
  if (A == nullptr) return;
  // Showing a grid is left to the form that holds the object. A holder without this interface, or
  // no holder at all, ends in the message.
  if (auto* Form = dynamic_cast<IfwBusObjForm*>(HolderForm()))
    Form->ShowChildGrid(FTableName, A->LinkTable, A->SQLStr);
  else
    ShowMessage(FormatValues(SfwHolderFormChildGridError, FTableName));
}

// Needs nothing stored on the action, so unlike its neighbours it does not look the action up from
// Sender.
void TfwBusinessObject::ExecuteCommentsFileNotes(TObject*) {
  if (auto* Form = dynamic_cast<IfwBusObjForm*>(HolderForm()))
    Form->ShowCommentsFileNotes(u"Comments and FileNotes for: " + FullName());
  else
    ShowMessage(FormatValues(SfwHolderFormDetailsError, FTableName));
}

void TfwBusinessObject::ExecuteRecordDashboard(TObject* Sender) {
  TfwAction* A = FActionsList->ActionOf(Sender);
  if (A == nullptr) return;
  TfwResource* R = ResByID(A->ResourceID);
  TWinControl* Parent = nullptr;
  // The page control of the object's own form comes first; the main one serves when there is no
  // such form or it has no pages.
  if (auto* Form = dynamic_cast<IfwBusObjForm*>(HolderForm())) Parent = Form->PageControl();
  if (Parent == nullptr) Parent = MainPageControl();
  auto* D = dynamic_cast<IfwDashboard*>(DashboardNamed(R->ResName, Parent, *this));
  if (D == nullptr) return;
  // A dashboard may be a kept one that last showed another table, parent or record, so these are
  // set on every run, before Execute.
  D->SetLinkTable(FTableName);
  D->SetCreationParent(Parent);
  D->SetVariableID(RecordVariableID(*this));
  D->Execute();
}

void TfwBusinessObject::ExecuteEntityDashboard(TObject* Sender) {
  TfwAction* A = FActionsList->ActionOf(Sender);
  if (A == nullptr) return;
  TfwResource* R = ResByID(A->ResourceID);
  auto* D = dynamic_cast<IfwDashboard*>(DashboardNamed(R->ResName, MainPageControl(), *this));
  if (D == nullptr) return;
  D->SetLinkTable(FTableName);
  // 0 stands for the table as a whole, where the record dashboard gets an identity.
  D->SetVariableID(0);
  D->Execute();
}

void TfwBusinessObject::ExecuteRecordWorkSurface(TObject* Sender) {
  TfwAction* A = FActionsList->ActionOf(Sender);
  if (A == nullptr) return;
  TfwResource* R = ResByID(A->ResourceID);
  R->LinkTable = FTableName;
  auto* Form = dynamic_cast<IfwBusObjForm*>(HolderForm());
  if (TfwPageControl* Pages = Form != nullptr ? Form->PageControl() : nullptr) {
    // A page that is already there is only brought forward. Otherwise a tab of that name is made,
    // the resource fills it, and the second call shows the finished page.
    if (!Pages->ShowPage(R->ResName, true)) {
      TfwTabSheet* Sheet = Pages->NewTab(R->ResName, R->ImageIndex(), true);
      R->Execute(Sheet);
      Pages->ShowPage(R->ResName, true);
    }
  }
  // Set last and in every case, so an existing page also moves to the current record. Without a
  // page control nothing is shown, but the resource still gets the identity.
  R->SetVariableID(RecordVariableID(*this));
}

void TfwBusinessObject::ExecuteReport(TObject* Sender) {
  TfwAction* A = FActionsList->ActionOf(Sender);
  if (A == nullptr) return;
  TfwResource* R = ResByID(A->ResourceID);
  R->LinkTable = FTableName;
  // Only a report on records gets an identity; any other gets 0, which also clears the one left
  // from an earlier run. It is set before Execute, so the report runs with it.
  R->SetVariableID(R->ActionTarget != atRecord ? 0 : RecordVariableID(*this));
  R->Execute(nullptr);
}

void TfwBusinessObject::ExecuteProcedure(TObject* Sender) {
  // The work lies wholly in the hook; while none is set the action does nothing.
  if (BOActionHooks().ExecuteProcedure) BOActionHooks().ExecuteProcedure(*this, Sender);
}

void TfwBusinessObject::AddFileNotes(TObject*) {
  TFileDialogOptions Options;
  Options.Title = u"Add FileNote(s)";
  Options.FileMustExist = true;
  std::vector<std::u16string> Files;
  // Cancelling the dialog and choosing no file end alike, with nothing written or refreshed.
  if (!Dialogs().OpenFiles(Options, Files) || Files.empty()) return;
  // Read once before the loop, so all chosen files are linked to the same record.
  const int32_t LinkID = ID();
  const std::u16string Author = IntToStr(DBObject()->AuthorID());
  std::u16string Names;
  for (const std::u16string& File : Files) {
    // The table and file names enter the statement as quoted literals, since a file name may hold
    // an apostrophe; the other two values are numbers turned into text.
    DBObject()->DB()->Execute(u"INSERT INTO FileNotes (LinkTable, LinkID, FileName, AuthorID) VALUES (" +
                              TKVRSQLLiterals::QuotedSQLStr(FTableName) + u", " + IntToStr(LinkID) + u", " +
                              TKVRSQLLiterals::QuotedSQLStr(File) + u", " + Author + u")");
    Names += (Names.empty() ? u"" : u", ") + File;
  }
  // The file names are joined on after formatting, so a percent sign in one of them is not taken
  // for a placeholder.
  ShowTimedMessage(FormatValues(u"%d file-note record(s) added \r", static_cast<int32_t>(Files.size())) + Names);
  Refresh();
  // The edit window is optional; when open it reloads its items after the refresh, so the new
  // notes can show.
  if (IfwBusObjEditWindow* W = EditWindow()) W->LoadItems(*this);
}

void TfwBusinessObject::ExportData(TObject*) {
  // The class name serves as the key, so every business object shares one exporter window and a
  // second call finds the first one's.
  TComponent* Made = MadeWindows().Find(std::u16string(fwDataExporterClass));
  if (Made == nullptr) {
    // One window for the program, the main form's; without one, this object's.
    TComponent* Owner = Application().MainForm();
    // Without a main form the window is freed together with this object; its entry then goes too,
    // and the next export makes a new one.
    Made = MadeWindows().Make(std::u16string(fwDataExporterClass), fwDataExporterClass,
                              Owner != nullptr ? *Owner : static_cast<TComponent&>(*this));
  }
  auto* Exporter = dynamic_cast<IfwDataExporterWindow*>(Made);
  auto* Form = dynamic_cast<TCustomForm*>(Made);
  if (Exporter == nullptr || Form == nullptr) return;
  // Set on each call, because the shared window may still stand on the table of another object.
  Exporter->SetBusinessObjectTableName(FTableName);
  Form->Show();
}

// Answers the entry grid of this object, made on first use. It is found again among the object's
// own components and not in MadeWindows, so each business object has its own grid and frees it
// with itself.
TCustomForm* TfwBusinessObject::ForecastsEntryGrid() {
  for (int32_t I = 0; I < ComponentCount(); ++I)
    if (dynamic_cast<IfwForecastsEntryGrid*>(Components(I)) != nullptr) return dynamic_cast<TCustomForm*>(Components(I));
  auto Class = FindClass(fwForecastsEntryGridClass);
  if (!Class) return nullptr;
  TComponent* Made = MakeComponent(*Class, this);
  auto* Grid = dynamic_cast<IfwForecastsEntryGrid*>(Made);
  auto* Form = dynamic_cast<TCustomForm*>(Made);
  if (Grid == nullptr || Form == nullptr) {
    // A class that is not both a form and an entry grid is freed at once; left alone it would stay
    // owned by this object, and every further call would add another.
    delete Made;
    return nullptr;
  }
  // Needed only once, as the grid belongs to this object and its table does not change; the link
  // identity is set by the callers on each showing.
  Grid->SetTableName(FTableName);
  return Form;
}

void TfwBusinessObject::ExecuteRecordForecasts(TObject*) {
  TCustomForm* Form = ForecastsEntryGrid();
  if (Form == nullptr) return;
  // The form returned is known to carry this interface, so the cast is not tested. The identity is
  // written each time because the same grid also serves ExecuteEntityForecasts, which leaves 0 in
  // it.
  dynamic_cast<IfwForecastsEntryGrid*>(Form)->SetLinkID(ID());
  Form->ShowModal();
}

void TfwBusinessObject::ExecuteEntityForecasts(TObject*) {
  TCustomForm* Form = ForecastsEntryGrid();
  if (Form == nullptr) return;
  dynamic_cast<IfwForecastsEntryGrid*>(Form)->SetLinkID(0);
  Form->ShowModal();
}

}  // namespace kvr
