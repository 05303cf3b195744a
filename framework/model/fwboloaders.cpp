/*
 * Fits the registered business objects with the actions, child grids, recent lists and options
 * that the metadata tables describe. InstallBusObjLoaders hands the six loaders to BOListLoaders,
 * and the list's LoadSettings then runs them in turn. Each loader reads rows, finds the object by
 * table name and adds to it. Most of them work on the shared ExecQ query, so some copy their rows
 * and release the query before they call code that may use it again. The recent lists come from
 * the settings database instead.
 */
#include "framework/model/fwboloaders.h"

#include "framework/data/fwdataservices.h"
#include "framework/data/fwmemini.h"
#include "framework/data/fwsysini.h"
#include "engine/components/kvrquery.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwboactionbuilders.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwdbproperties.h"
#include "framework/model/fwrecentlist.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"

#include <exception>
#include <string>

namespace kvr {

namespace {

std::u16string LoaderTimeOfDay() { return TimeToStr(Clock().Now()); }

// Closes and unprepares the shared query when the step ends, also by an exception.
struct TExecQCloser {
  TfwQuery* Q;
  ~TExecQCloser() { Q->CloseUnprepare(); }
};

// The result is the shared query, so its rows last only until the next statement on ExecQ. A
// failed statement shows as a query that is not active, which the callers test before reading.
TfwQuery* OpenExecQ(std::u16string_view aSQL) {
  TfwQuery* Q = ExecQ();
  Q->RefreshData(aSQL);
  return Q;
}

// Whether a resource of that action list made aAction (on an earlier PopulateResources run).
bool MadeFromResource(const TfwAction& aAction) {
  // The type alone does not tell where an action came from, so target and ResourceID are used as
  // well. A work surface aimed at atRecord counts at once, while one aimed at atEntity counts only
  // with a ResourceID above 0. Searches fall under default, because PopulateSearches clears its
  // own.
  switch (aAction.ActionType) {
    case atReport:
    case atDashboard:
      return aAction.ActionTarget == atRecord || aAction.ActionTarget == atEntity;
    case atWorkSurface:
      return aAction.ActionTarget == atRecord || aAction.ResourceID > 0;
    case atAction:
      // Procedure actions and the framework's own commands carry no resource identity.
      return aAction.ResourceID > 0;
    default:
      return false;
  }
}

void RemoveResourceActions(TfwBusinessObject& aBO) {
  TfwActionList* List = aBO.ActionsList();
  // Runs from the end because a removal shifts the later entries down: going upwards, removing
  // entry 2 would put the old entry 3 in its place and the loop would step over it. Entries that
  // are not TfwAction are left alone.
  for (int32_t I = List->ActionCount() - 1; I >= 0; --I) {
    auto* A = dynamic_cast<TfwAction*>(List->Actions(I));
    if (A == nullptr || !MadeFromResource(*A)) continue;
    // An action with an owner is destroyed, which takes it off the list too; one without an owner
    // is only detached from the list and not freed here.
    if (A->Owner() != nullptr)
      A->Free();
    else
      A->SetActionList(nullptr);
  }
}

}  // namespace

void PopulateResources(TfwBusinessObjectList& aList) {
  // On a repeated run the old actions must go before the rows are read again, or each resource
  // would appear twice in the menus.
  if (aList.DashboardsLoaded) {
    // A fresh cache reads the rows again; the resource objects of the earlier one go with it.
    FreeResourcesQ();
    for (int32_t I = 0; I < aList.Count(); ++I) RemoveResourceActions(*aList.Items(I));
  }
  // Set before anything is loaded: if the load breaks off halfway, the next run still removes the
  // actions added so far.
  aList.DashboardsLoaded = true;
  TfwResourcesQ* Q = ResourcesQ();
  DebugTrace(u"INTO BusinessObjectList PopulateResources: %s, %d resources present", LoaderTimeOfDay(), Q->RecordCount());
  std::u16string PriorName;
  bool HavePrior = false;
  for (Q->First(); !Q->Eof(); Q->Next()) {
    const TfwResource& R = Q->Resource();
    DebugTrace(u"BOList PopulateResources: %s Resource %s, ID: %d", R.Component, R.ResName, R.ID);
    if (R.LinkTable.empty() || R.Component == u"Custom Resource") continue;
    if (R.ActionTarget != atEntity && R.ActionTarget != atRecord) continue;
    // Only neighbouring rows of the same ResName are merged, so the names A, A, B, A give A, B, A.
    // The comparison is with the last row that passed the filters above, and it ignores LinkTable.
    // The name is noted before the object is looked up, so a run of equal names for an unknown
    // table shows one message, not several.
    if (HavePrior && R.ResName == PriorName) continue;
    HavePrior = true;
    PriorName = R.ResName;
    TfwBusinessObject* BO = aList.Find(R.LinkTable);
    if (BO == nullptr) {
      ShowMessage(FormatValues(SfwNoBusinessObjectNamed, R.LinkTable));
      continue;
    }
    TfwResourceActionSource Source;
    Source.ID = R.ID;
    Source.ResName = R.ResName;
    Source.Component = R.Component;
    Source.Description = R.Description;
    Source.LinkTable = R.LinkTable;
    Source.SecurityLevel = R.SecurityLevel;
    Source.ImageIndex = R.ImageIndex();
    Source.ActionTarget = R.ActionTarget;
    BO->ActionsList()->AddResource(Source);
  }
  DebugTrace(u"EXIT from BusinessObjectsList PopulateResources: %s", LoaderTimeOfDay());
}

void PopulateSearches(TfwBusinessObjectList& aList) {
  DebugTrace(u"INTO BusinessObjectsList PopulateSearches: %s", LoaderTimeOfDay());
  // The order by LinkTable is needed by the loop below, which recognises a new table by the change
  // from the row before.
  TfwQuery* Q = OpenExecQ(u"SELECT ID, LinkTable, Name, Description, SQLStr, ObjectProperties FROM Searches "
                          u"ORDER BY LinkTable, Name");
  TExecQCloser Closer{Q};
  if (Q->Active()) {
    std::u16string Prior;
    bool First = true;
    for (Q->First(); !Q->Eof(); Q->Next()) {
      const std::u16string LinkTable = Q->FieldByName(u"LinkTable")->AsString();
      TfwBusinessObject* BO = aList.Find(LinkTable);
      // Searches of an earlier run are cleared once, at the first row of each table. Clearing at
      // each row would remove the searches just added for the same table, and without the sort
      // order a table could come up twice and lose its first group.
      if ((First || LinkTable != Prior) && BO != nullptr) BO->ActionsList()->ClearByTargetType(atEntity, atSearch);
      First = false;
      Prior = LinkTable;
      if (BO == nullptr) {
        DebugTrace(u"Attempt to load Searches: for %s FAILED. %s", LinkTable, LoaderTimeOfDay());
        continue;
      }
      std::u16string Caption = Q->FieldByName(u"Name")->AsString();
      // The limit of 25 includes the colon and the space, so at most 23 characters of the
      // description follow the name. A NULL description adds nothing.
      if (TField* D = Q->FieldByName(u"Description"); !D->IsNull()) Caption += (u": " + D->AsString()).substr(0, 25);
      // The action keeps a bare pointer to BO, so it must not be run after that object has been
      // freed.
      TfwAction* A = BO->AddAction(Caption, [BO](TObject* S) { BO->ExecuteSearches(S); }, atSearch, atEntity, 0, -1);
      A->LinkTable = LinkTable;
      A->ResourceID = Q->FieldByName(u"ID")->AsInteger();
      A->SQLStr = Q->FieldByName(u"SQLStr")->AsString();
      A->ObjectProperties = Q->FieldByName(u"ObjectProperties")->AsString();
    }
  }
  DebugTrace(u"EXIT FROM BusinessObjectsList PopulateSearches: %s", LoaderTimeOfDay());
}

void PopulateChildGrids(TfwBusinessObjectList& aList) {
  // The left join keeps child tables that have no BusinessObjects row and gives them icon -1. Keys
  // named ID are left out because they tie an extension to its master, and a table that refers to
  // itself gets no grid of its own rows.
  TfwQuery* Q = OpenExecQ(
      u"SELECT c.TargetTable, c.TableName, c.Name, COALESCE(b.Icon, -1) AS Icon FROM Information.Constraints c "
      u"LEFT JOIN BusinessObjects b ON b.Name = c.TableName WHERE c.Type = 'Foreign Key' AND c.Name <> 'ID' AND "
      u"c.Name <> 'AuthorID' AND c.Name <> 'LinkTable' AND (c.Description = 'Default' OR c.Description = 'Parent') "
      u"AND c.TableName <> c.TargetTable ORDER BY c.TableName");
  TExecQCloser Closer{Q};
  if (!Q->Active()) return;
  // The rows are read first: the builders run statements of their own on the shared query.
  struct TRow {
    std::u16string Target, Child, Name;
    int32_t Icon;
  };
  std::vector<TRow> Rows;
  for (Q->First(); !Q->Eof(); Q->Next())
    Rows.push_back({Q->FieldByName(u"TargetTable")->AsString(), Q->FieldByName(u"TableName")->AsString(),
                    Q->FieldByName(u"Name")->AsString(), Q->FieldByName(u"Icon")->AsInteger()});
  // Frees the shared query for the builders below. Closer closes it once more at the end, which
  // also covers an exception during the reading above.
  Q->CloseUnprepare();
  std::u16string PriorTarget;
  TfwBusinessObject* Parent = nullptr;
  bool First = true;
  for (const TRow& Row : Rows) {
    // The object is looked up again only when the target changes. Rows are sorted by child table,
    // so a target may come back later: X, X, Y, X takes three lookups and still finds the right
    // object each time.
    if (First || Row.Target != PriorTarget) Parent = aList.Find(Row.Target);
    First = false;
    PriorTarget = Row.Target;
    if (Parent == nullptr) continue;
    Parent->AddChildGridItem(Row.Child, Row.Name);
    Parent->AddNewItemAction(Row.Child, Row.Icon, false);
  }
}

void PopulateProcedureActions(TfwBusinessObjectList& aList) {
  // LIKE only narrows the rows down; the exact value is read from the parsed properties below. A
  // description with "Type=Records" passes this filter, but matches neither name there and gives
  // the action the target atUnknown.
  TfwQuery* Q = OpenExecQ(u"SELECT Name, Description FROM Information.Procedures WHERE "
                          u"Description LIKE '%Type=Record%' OR Description LIKE '%Type=Entity%' "
                          u"ORDER BY Name");
  TExecQCloser Closer{Q};
  if (!Q->Active()) return;
  TfwDBProperties Properties;
  for (Q->First(); !Q->Eof(); Q->Next()) {
    const std::u16string Name = Q->FieldByName(u"Name")->AsString();
    const std::u16string Description = Q->FieldByName(u"Description")->AsString();
    Properties.EncodeProcedure(Name, Description, u"");
    const std::u16string LinkTable = Properties.PropertyByName(u"LinkTable").AsString();
    // A procedure that names no table, or a table without a registered object, is passed over
    // without a message.
    if (LinkTable.empty()) continue;
    TfwBusinessObject* BO = aList.Find(LinkTable);
    if (BO == nullptr) continue;
    const std::u16string Type = Properties.PropertyByName(u"Type").AsString();
    const TfwActionTarget Target = Type == u"Record" ? atRecord : Type == u"Entity" ? atEntity : atUnknown;
    TfwAction* A = BO->AddAction(Properties.PropertyByName(u"Title").AsString(),
                                 [BO](TObject* S) { BO->ExecuteProcedure(S); }, atAction, Target,
                                 Properties.PropertyByName(u"SecurityLevel").AsInteger(), -1);
    try {
      A->SetName(Name);
    } catch (const std::exception&) {
      // A name the component layer refuses stays off the action; the caption and description carry it.
    }
    // Takes the place of the -1 given to AddAction above.
    A->SetImageIndex(Properties.PropertyByName(u"ImageIndex").AsInteger());
    A->CheckFirst = Properties.PropertyByName(u"CheckFirst").AsBoolean();
    A->Description = Description;
  }
}

void PopulateRecentLists(TfwBusinessObjectList& aList) {
  // The lists live in the settings database, the business objects in the data database: the rows are
  // read there and matched to the registered objects here.
  TfwSystemDB* Settings = SystemDB();
  TKVRQuery* Q = Settings->LocalQ();
  struct TRow {
    int32_t ID;
    std::u16string Table, Text;
  };
  std::vector<TRow> Rows;
  {
    // The inner block closes the settings query before the rows are used, so it is no longer open
    // when the loop below deletes a broken row in the same database.
    struct TClose {
      TKVRQuery* Q;
      ~TClose() { Q->Close(); }
    } Close{Q};
    Q->Close();
    // Only the lists of the logged-on user are read. The ID goes into the text as a number made by
    // IntToStr, so it needs no quoting.
    Q->SetSQLText(u"SELECT ID, SectionName, \"Value\" FROM ConfigurationSettings WHERE ElementName = "
                  u"'EntityRecentList' AND StaffID = " + IntToStr(DBObject()->AuthorID()) + u" ORDER BY SectionName");
    Q->Open();
    for (Q->First(); !Q->Eof(); Q->Next())
      if (aList.Find(Q->FieldByName(u"SectionName")->AsString()) != nullptr)
        Rows.push_back({Q->FieldByName(u"ID")->AsInteger(), Q->FieldByName(u"SectionName")->AsString(),
                        Q->FieldByName(u"Value")->AsString()});
  }
  DebugTrace(u"Loading list of recently viewed records, total of %d BOs", static_cast<int32_t>(Rows.size()));
  for (const TRow& Row : Rows) {
    TfwBusinessObject* BO = aList.Find(Row.Table);
    if (BO == nullptr || BO->RecentList() == nullptr) continue;
    // The stored text is handed to the list's Ini, and LoadSettings then builds the entries from
    // it. If either step raises, the row is deleted so that the same text does not fail again at
    // the next start, and the other tables still get their lists.
    try {
      BO->RecentList()->Ini().SetAsString(Row.Text);
      BO->RecentList()->LoadSettings();
    } catch (const std::exception&) {
      Settings->Execute(u"DELETE FROM ConfigurationSettings WHERE ID = " + IntToStr(Row.ID));
      DebugTrace(u"Attempt to load RecentList for %s generated an error", Row.Table);
    }
  }
}

void PopulateTableDescriptions(TfwBusinessObjectList& aList) {
  TfwQuery* Q = OpenExecQ(u"SELECT Name, Description FROM Information.Tables WHERE Description IS NOT NULL ORDER BY Name");
  TExecQCloser Closer{Q};
  if (!Q->Active() || Q->IsEmpty()) return;
  struct TRow {
    std::u16string Name, Description;
  };
  std::vector<TRow> Rows;
  // Descriptions of nothing but blanks are dropped here, so their objects keep the options they
  // already have. The rows are copied because the calls that add actions below may need the shared
  // query.
  for (Q->First(); !Q->Eof(); Q->Next())
    if (std::u16string D = Q->FieldByName(u"Description")->AsString(); !Trim(D).empty())
      Rows.push_back({Q->FieldByName(u"Name")->AsString(), D});
  Q->CloseUnprepare();
  TfwMemIni Ini;
  const std::u16string Section = u"Properties";
  for (const TRow& Row : Rows) {
    TfwBusinessObject* BO = aList.Find(Row.Name);
    if (BO == nullptr) continue;
    Ini.SetAsString(Row.Description);
    // The description is read as INI text with a section "Properties". Ordinary prose has no such
    // section, so the defaults apply: no extra actions, the shortcut bar shown and all four levels
    // 0.
    if (Ini.ReadBool(Section, u"AddDuplicateRecord", false)) BO->AddDuplicateRecordAction();
    if (Ini.ReadBool(Section, u"AddForecasts", false)) BO->AddForecasts();
    BO->ShowShortcutLinksBar = Ini.ReadBool(Section, u"ShowShortcutLinksBar", true);
    if (Ini.ReadBool(Section, u"AddDataExport", false)) BO->AddExportDataAction();
    // The panel is hidden only for an object that has a list script. The setting is tested first,
    // so ListScript is not called at all for tables that do not ask for this.
    BO->HideEditFormSearchPanel = Ini.ReadBool(Section, u"HideEditFormSearchPanel", false) && !BO->ListScript().empty();
    // The four levels are assigned even when their keys are missing, so 0 replaces whatever the
    // object held before.
    BO->SecurityLevelOpen = Ini.ReadInteger(Section, u"SecurityLevelOpen", 0);
    BO->SecurityLevelEdit = Ini.ReadInteger(Section, u"SecurityLevelEdit", 0);
    BO->SecurityLevelInsert = Ini.ReadInteger(Section, u"SecurityLevelInsert", 0);
    BO->SecurityLevelDelete = Ini.ReadInteger(Section, u"SecurityLevelDelete", 0);
  }
}

// Must run before the list's LoadSettings, which passes over loaders that are not set and would
// leave the objects without these additions. A second call assigns the same functions again and
// changes nothing.
void InstallBusObjLoaders() {
  TfwBOListLoaders& L = BOListLoaders();
  L.PopulateResources = PopulateResources;
  L.PopulateSearches = PopulateSearches;
  L.PopulateChildGrids = PopulateChildGrids;
  L.PopulateProcedureActions = PopulateProcedureActions;
  L.PopulateRecentLists = PopulateRecentLists;
  L.PopulateTableDescriptions = PopulateTableDescriptions;
}

}  // namespace kvr
