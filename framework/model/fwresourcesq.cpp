/*
 * Keeps the Resources table and what was built from it in step while a user edits rows. Creation
 * picks the columns the connected database has, a post first checks the name and afterwards passes
 * changed SQL to a loaded report, and the commands open editors for the current row. The text
 * window works through its own query, LocalQ, while the static tree editor writes into this
 * query's row. Code that looks up the cached resource to run or change it compares its ID with the
 * row's first.
 */
#include "framework/model/fwresourcesq.h"

#include "framework/data/fwconstraints.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/model/fwboloaders.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwscriptdm.h"
#include "framework/model/fwsearchesq.h"
#include "framework/model/fwscripteditorseam.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/shell/fwinieditors.h"
#include "framework/shell/fwmemoforms.h"
#include "framework/shell/fwresources.h"
#include "framework/controls/fwsyntaxedit.h"
#include "framework/controls/uToolbars.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/script/screngine.h"
#include "platform/settings/setinifile.h"
#include "platform/ui/report/report.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kvr {

// The object is built on the first call, so hooks can be set from another file's start-up code
// whatever the initialisation order.
TfwResourcesQHooks& ResourcesQHooks() {
  static TfwResourcesQHooks Hooks;
  return Hooks;
}

namespace {

// The field list keeps the columns this database's Resources table has, and LinkField when it has it
// (the static tree save reads it).
std::u16string ResourcesFieldList() {
  TfwDBObject* DBO = DBObject();
  // Without a connection the table can't be inspected, so the full constant list is used.
  if (!DBO->Connected()) return std::u16string(fwResourcesFields);
  std::u16string List;
  TStringList Names;
  Names.SetCommaText(std::u16string(fwResourcesFields));
  for (int32_t I = 0; I < Names.Count(); ++I) {
    const std::u16string Name(Trim(Names.Strings(I)));
    // A column the table lacks is left out, because naming it in a SELECT would make the open
    // fail.
    if (Name.empty() || !DBO->FieldExists(u"Resources", Name)) continue;
    List += (List.empty() ? u" " : u", ") + Name;
  }
  // LinkField is not in the constant list, so it can't appear twice here.
  if (DBO->FieldExists(u"Resources", u"LinkField")) List += u", LinkField";
  return List.empty() ? std::u16string(fwResourcesFields) : List + u" ";
}

// A column missing from the data set reads as empty text. That lets callers ask for LinkField on a
// database without it and treat the answer as blank.
std::u16string ResourcesRowText(TDataSet& aRow, std::u16string_view aName) {
  TField* Field = aRow.FindField(aName);
  return Field == nullptr ? std::u16string() : Field->AsString();
}

}  // namespace

TResourcesQ::TResourcesQ(TComponent* AOwner) : TfwLiveQuery(AOwner, u"Resources") {}

TResourcesQ::~TResourcesQ() {
  // The tree editor belongs to the main window and may outlive this query.
  if (StaticTableCreationForm != nullptr) {
    // The callback captures this query. Left in place, a later save in the surviving editor would
    // call into a destroyed object.
    StaticTableCreationForm->OnSaveClick = {};
    StaticTableCreationForm->RemoveFreeNotification(this);
  }
}

void TResourcesQ::Notification(TComponent* AComponent, TOperation Operation) {
  TfwLiveQuery::Notification(AComponent, Operation);
  // Notifications can concern other components too, hence the pointer comparison. With the pointer
  // cleared, the next tree command builds a new editor instead of using a freed one.
  if (Operation == opRemove && AComponent == StaticTableCreationForm) StaticTableCreationForm = nullptr;
}

void TResourcesQ::AfterCreate() {
  TfwLiveQuery::AfterCreate();
  SetFieldsList(ResourcesFieldList());
}

void TResourcesQ::OnAfterOpen(TDataSet& DataSet) {
  TfwLiveQuery::OnAfterOpen(DataSet);
  // The shared soft-unique check passes over the Resources table; OnBeforePost does it here.
}

void TResourcesQ::OnBeforePost(TDataSet& DataSet) {
  TfwLiveQuery::OnBeforePost(DataSet);
  const std::u16string Name = ResourcesRowText(DataSet, u"Name");
  // Blank names are not compared, so several unnamed rows raise no warning.
  if (Trim(Name).empty()) return;
  auto Look = std::make_unique<TfwSensitiveQuery>(nullptr);
  Look->SetSQLText(u"SELECT ID FROM Resources WHERE UPPER(Name) = UPPER(:N) AND ID <> :ID ORDER BY ID");
  Look->ParamByName(u"N")->SetAsString(Name);
  TField* Own = DataSet.FindField(u"ID");
  // A row without an ID yet gets -1. A NULL parameter would make "ID <> :ID" true for no row, and
  // a duplicate would go unnoticed.
  Look->ParamByName(u"ID")->SetAsInteger(Own != nullptr && !Own->IsNull() ? Own->AsInteger() : -1);
  Look->Open();
  std::u16string Others;
  // Rows 4 and 9 with the same name give "ID4, ID9".
  for (; !Look->Eof(); Look->Next()) Others += (Others.empty() ? u"ID" : u", ID") + Look->Fields(0)->AsString();
  Look->CloseUnprepare();
  if (!Others.empty()) ShowMessage(FormatValues(SfwDuplicateResourceName, Name, Others));
}

void TResourcesQ::OnAfterPost(TDataSet& DataSet) {
  // ID and SQL are taken before the base handler runs, so the comparison below uses the row as it
  // was just posted.
  const int32_t RowID = ID();
  const std::u16string SQL = ResourcesRowText(*this, u"SQLStr");
  TfwResourcesQHooks& Hooks = ResourcesQHooks();
  std::u16string ReportSQL;
  // Nothing is copied when the hook is unset, no report is loaded for this ID, or its SQL already
  // equals the row's.
  if (Hooks.LoadedReportSQL && Hooks.LoadedReportSQL(RowID, ReportSQL) && ReportSQL != SQL) {
    if (Hooks.SetLoadedReportSQL) Hooks.SetLoadedReportSQL(RowID, SQL);
    // The ID is compared again so that a lookup result for some other resource is not overwritten.
    if (TfwResource* R = ResByID(RowID); R != nullptr && R->ID == RowID) R->SQLStr = SQL;
  }
  TfwLiveQuery::OnAfterPost(DataSet);
}

// ---- Handlers ----

void TResourcesQ::RefreshResourcesClick(TObject*) {
  if (GlobalDialogs()->SimpleCheck(SfwRefreshResourcesQuestion)) PopulateResources(BusObjList());
  ShowTimedMessage(u"Done");
}

void TResourcesQ::ReverseEngineerResourceClick(TObject*) {
  DBObject()->ReverseEngineerResourceToSQL(ResourcesRowText(*this, u"Name"));
}

void TResourcesQ::ExecuteResourceClick(TObject*) {
  TfwResource* R = ResByID(ID());
  // Runs only a cached resource that really has the row's ID; a negative ID, which includes the -1
  // used for "none", runs nothing.
  if (R != nullptr && R->ID == ID() && R->ID >= 0) R->Execute(nullptr);
}

// ---- ObjectProperties ----

void TResourcesQ::View_ObjectProperties_For_This_Resource() {
  const int32_t RowID = ID();
  TfwResource* R = ResByID(RowID);
  if (R == nullptr || R->ID != RowID || RowID < 0) return;
  // The cached resource's Component decides, not the row's ComponentID. Script resources are
  // edited on a data module, and TargetTable names the business object whose data set that script
  // will see.
  if (R->Component == SfwScriptActionComponent || R->Component == SfwRapidEntryGridComponent)
    EditScriptOfResource(ResourcesRowText(*this, u"TargetTable"));
  else
    ShowObjectPropertiesWindow();
}

// Query, data source and window are built on first use and then reused, so the window's buttons
// are added once. A separate query is needed because ObjectProperties is not among this query's
// columns.
void TResourcesQ::ShowObjectPropertiesWindow() {
  if (SynMemoForm == nullptr) {
    LocalQ = Make<TfwSensitiveQuery>(this);
    DS = Make<TDataSource>(this);
    DS->SetDataSet(LocalQ);
    SynMemoForm = Make<TfwDBSyntaxMemoForm>(this, stXML);
    SynMemoForm->MainToolbar->AddButton(u"Import From File", 264, [this](TObject* S) { ImportTemplateClick(S); }, u"");
    SynMemoForm->MainToolbar->AddButton(u"Export to File", 265, [this](TObject* S) { ExportToFileClick(S); }, u"");
    SynMemoForm->BindField(DS, u"ObjectProperties");
  }
  // Points the reused window at the current row; for ID 12 the condition becomes "WHERE ID = 12".
  LocalQ->RefreshData(FormatValues(u" SELECT ObjectProperties FROM Resources WHERE ID = %d ", ID()));
  SynMemoForm->Show();
}

// The caller must have checked that the row's resource is cached, as
// View_ObjectProperties_For_This_Resource does: R is used below without a test.
void TResourcesQ::EditScriptOfResource(const std::u16string& aTargetTable) {
  TfwResource* R = ResByID(ID());
  auto Module = std::make_unique<TDM>(nullptr);
  // The module's creation cleared the global unit: the target's form and data set go in after it.
  if (TfwBusinessObject* BO = aTargetTable.empty() ? nullptr : BusObjByName(aTargetTable)) {
    if (TComponent* Form = BO->HolderForm()) GlobalUnit().AddForm(Form);
    if (TfwLiveQuery* Data = BO->Dataset()) {
      // The data set's own class name is made known as a kind of TDataset before SetQ adds the
      // object itself.
      GlobalUnit().AddClass(Data->ClassName(), u"TDataset");
      Module->SetQ(Data);
    }
  }
  std::unique_ptr<TCustomForm> Editor = NewScriptEditorForm();
  // A null Editor also gives a null Script, so one test covers both a missing editor and one
  // without the interface.
  auto* Script = dynamic_cast<IfwScriptEditorForm*>(Editor.get());
  if (Script == nullptr) {
    ShowMessage(std::u16string(SNoScriptEditor));
    return;
  }
  Script->SetResourceID(ID());
  Script->SetScriptContent(R->ObjectProperties);
  Script->SetDataModule(Module.get());
  Editor->ShowModal();
  // The editor holds the module without owning it, so it is detached as soon as the modal run
  // ends.
  Script->SetDataModule(nullptr);
  // The cached copy takes the editor's last given or saved text, so closing without saving puts
  // the old text back.
  R->ObjectProperties = Script->ScriptContent();
}

void TResourcesQ::ImportTemplateClick(TObject*) {
  StopEditing();
  TFileDialogOptions& Options = GlobalDialogs()->OpenDialog;
  if (ResourcesQHooks().ReportPath) Options.InitialDir = ResourcesQHooks().ReportPath();
  std::u16string FileName;
  // The tests run in order: the file dialog opens only after the question is accepted, and a
  // cancelled dialog leaves ObjectProperties alone.
  if (GlobalDialogs()->SimpleCheck(SfwImportTemplateQuestion) && Dialogs().OpenFile(Options, FileName) &&
      !FileName.empty()) {
    const std::u16string Current = SynMemoForm != nullptr ? SynMemoForm->SyntaxMemo->Text() : std::u16string();
    // Runs before the new text replaces the old one. A text of 30 characters is not kept, one of
    // 31 is.
    if (Current.size() > 30) DBObject()->SavePriorVersionToChangeLog(Current, u"Resources", ID());
    std::u16string Text;
    {
      // Loading and saving through the report engine stores the template as the engine writes it,
      // and a file it can't load fails here, before LocalQ is touched.
      TReport Template;
      Template.LoadFromFile(FileName);
      Text = Template.SaveToString();
    }
    if (LocalQ != nullptr && LocalQ->Active()) {
      // The text is only placed in LocalQ's edit; nothing is posted here.
      LocalQ->Edit();
      LocalQ->FieldByName(u"ObjectProperties")->SetAsString(Text);
      if (SynMemoForm != nullptr) SynMemoForm->SetDataButtons(true);
    }
  }
  Refresh();
}

void TResourcesQ::ExportToFileClick(TObject*) {
  if (SynMemoForm == nullptr) return;
  GlobalDialogs()->SaveTextFile(SynMemoForm->SyntaxMemo->Text(), u"txt", u"", false);
}

// ---- Static tree resources ----

void TResourcesQ::Add_or_Edit_Static_Tree_Resource() {
  if ((u" " + ResourcesRowText(*this, u"SQLStr")).find(u"SELECT") != std::u16string::npos) {
    ShowMessage(SfwNotATreeResource);
    return;
  }
  if (!GlobalDialogs()->SimpleCheck(SfwEditAsStaticTree)) return;
  if (StaticTableCreationForm == nullptr) {
    // The editor belongs to the main form, or to the application when there is none, so it can
    // live longer than this query. That is why the free notification below is needed.
    TComponent* Owner = Application().MainForm() != nullptr ? static_cast<TComponent*>(Application().MainForm())
                                                             : static_cast<TComponent*>(&Application());
    StaticTableCreationForm = Make<TfwStaticTableCreationForm>(Owner);
    StaticTableCreationForm->FreeNotification(this);
    StaticTableCreationForm->OnSaveClick = [this](TObject* S) { StaticTreeSaveClick(S); };
  }
  // Runs on each call, so an editor that is already open is reloaded from the current row.
  StaticTableCreationForm->SetIniStr(ResourcesRowText(*this, u"SQLStr"));
  StaticTableCreationForm->Show();
}

void TResourcesQ::StaticTreeSaveClick(TObject*) {
  if (StaticTableCreationForm == nullptr) return;
  StartEditing();
  // Both name a table and a field: texts, populated when not blank.
  if (Trim(ResourcesRowText(*this, u"LinkTable")).empty() || Trim(ResourcesRowText(*this, u"LinkField")).empty()) {
    ShowMessage(SfwLinkFieldsBlank);
    return;
  }
  const std::u16string Nodes = StaticTableCreationForm->IniStr();
  FieldByName(u"SQLStr")->SetAsString(Nodes);
  TMemIniFile Ini;
  // The node list is INI text: each section is a node, and its ResourceName key names the linked
  // resource.
  Ini.SetText(Nodes);
  TStringList Sections;
  Ini.ReadSections(Sections);
  std::vector<std::u16string> Added;
  auto Look = std::make_unique<TfwSensitiveQuery>(nullptr);
  for (int32_t I = 0; I < Sections.Count(); ++I) {
    const std::u16string Name = Ini.ReadString(Sections.Strings(I), u"ResourceName", u"");
    // A node without a ResourceName links to nothing and needs no row.
    if (Name.empty()) continue;
    Look->SetSQLText(u"SELECT ID FROM Resources WHERE UPPER(Name) = UPPER(:N)");
    Look->ParamByName(u"N")->SetAsString(Name);
    Look->Open();
    const bool Exists = !Look->Eof();
    // The same query object carries the INSERT next, so the lookup is closed first.
    Look->CloseUnprepare();
    // A refused name is not remembered; another section with the same name asks again.
    if (Exists || !GlobalDialogs()->SimpleCheck(FormatValues(SfwAddLinkedResource, Name))) continue;
    Look->SetSQLText(u"INSERT INTO Resources (Name) VALUES (:N)");
    Look->ParamByName(u"N")->SetAsString(Name);
    Look->ExecSQL();
    Look->CloseUnprepare();
    Added.push_back(Name);
  }
  if (Added.empty()) return;
  // Names A and B give "2 new resource-records added", the rest of that sentence, then "A, B, " on
  // the next line.
  std::u16string Text = FormatValues(SfwLinkedResourcesAdded, static_cast<int32_t>(Added.size()));
  for (const std::u16string& Name : Added) Text += Name + u", ";
  ShowMessage(Text);
}

void TResourcesQ::Test_All_Resource_SQLStrs() {
  RunDBTester([](IfwDBTester& aTester) { aTester.TestAllResources(true); });
}

void RegisterResourcesQueryClass() {
  RegisterClass(u"TResourcesQ",
                [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<TResourcesQ>(Owner); });
  // Commands are found by these texts, not by the C++ names, so renaming a method does not change
  // what callers must ask for.
  RegisterRecordCommands<TResourcesQ>(u"TResourcesQ", {
      {u"Add_or_Edit_Static_Tree_Resource", &TResourcesQ::Add_or_Edit_Static_Tree_Resource},
      {u"Test_All_Resource_SQLStrs", &TResourcesQ::Test_All_Resource_SQLStrs},
      {u"View_ObjectProperties_For_This_Resource", &TResourcesQ::View_ObjectProperties_For_This_Resource},
  });
}

}  // namespace kvr
