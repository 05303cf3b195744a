// The query class of the Resources table ("TResourcesQ"): a post keeps a loaded report's SQL and the
// cached resource in step with the row, a duplicate name warns, and its commands edit a resource's
// ObjectProperties (a text window with template import and export, or the script editor over a script
// data module for script resources) and a static tree resource's node list. The reports list and the
// script editor window live in later layers; they reach this query through TfwResourcesQHooks.
// GUI thread only.
#pragma once

#include "framework/data/fwlivequery.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TDataSource;
class TDM;
class TfwDBSyntaxMemoForm;
class TfwSensitiveQuery;
class TfwStaticTableCreationForm;

inline constexpr std::u16string_view fwResourcesFields =
    u" ID, LocationID, ComponentID, LinkTable, TargetTable,  SecurityLevel, Name, Description, SQLStr,  DateCreated, "
    u"AuthorID, Current ";
inline constexpr char16_t SfwScriptActionComponent[] = u"Pascal Script Action";
inline constexpr char16_t SfwRapidEntryGridComponent[] = u"Rapid Entry Grid";
inline constexpr char16_t SfwImportTemplateQuestion[] =
    u"Please find a template file on disk. It will be imported into the \"ObjectProperties\" of this report.";
inline constexpr char16_t SfwNotATreeResource[] =
    u"This action is designed to allow editing and creation of \"tree-resources\".\r"
    u"The current record contains SQL, and so it is not suitable for this feature";
inline constexpr char16_t SfwEditAsStaticTree[] = u"Edit the current SQLStr as a Resource to use to create a Static Tree?";
inline constexpr char16_t SfwLinkFieldsBlank[] =
    u"\"LinkTable\" or \"LinkField\" are blank. These fields must be populated for this process to continue.";
inline constexpr char16_t SfwAddLinkedResource[] =
    u"New Tree-Resource contains linked Resource \"%s\"Add this to the Resources data-table now?";
inline constexpr char16_t SfwLinkedResourcesAdded[] =
    u"%d new resource-records added, add SQL to them when you have finished editing the tree.\r";
inline constexpr char16_t SfwDuplicateResourceName[] =
    u"Other resources are named \"%s\": %s\rResource names should be unique, please change this one.";
inline constexpr char16_t SfwRefreshResourcesQuestion[] =
    u"Refresh all Resources in the App, so that Resources menus are all correct?\r\r"
    u"Do this if you have updated records in the Resources system-table and want to see these updates in the App.";

// What later layers hang in; each is optional.
struct TfwResourcesQHooks {
  // The SQL of the report loaded for resource aID in the reports list; false when none is loaded.
  std::function<bool(int32_t aID, std::u16string& aSQL)> LoadedReportSQL;
  // Gives the loaded report of resource aID the SQL aSQL.
  std::function<void(int32_t aID, const std::u16string& aSQL)> SetLoadedReportSQL;
  // The folder the template import starts in (the reports folder); empty without it.
  std::function<std::u16string()> ReportPath;
};
TfwResourcesQHooks& ResourcesQHooks();

class TResourcesQ : public TfwLiveQuery {
 public:
  explicit TResourcesQ(TComponent* AOwner);
  ~TResourcesQ() override;
  std::u16string ClassName() const override { return u"TResourcesQ"; }

  // ---- Record commands ----
  // Edits the row's SQLStr as a static tree node list in the static tree editor (not modal).
  void Add_or_Edit_Static_Tree_Resource();
  // Opens the editor of the row's ObjectProperties by the cached resource's component: the script
  // editor (modal) for script and rapid-entry-grid resources, else the text window (not modal);
  // nothing without a cached resource of the row's ID.
  void View_ObjectProperties_For_This_Resource();
  // The self-test runner test-runs every resource's SQL and logs each result, asking first.
  void Test_All_Resource_SQLStrs();

  // ---- Handlers of the edit form's menu ----
  void RefreshResourcesClick(TObject* Sender);
  void ReverseEngineerResourceClick(TObject* Sender);
  void ExecuteResourceClick(TObject* Sender);
  void DesignReportClick(TObject* Sender) { (void)Sender; }

  // ---- The text window's buttons and the static tree editor's save ----
  // Loads a report template file into LocalQ's ObjectProperties through the report engine, first
  // offering to keep an editor text longer than 30 characters in the change log.
  void ImportTemplateClick(TObject* Sender);
  // Writes the editor's text to the file chosen in the save dialog.
  void ExportToFileClick(TObject* Sender);
  // SQLStr takes the tree editor's node list (the row stays in edit); every node's resource name not
  // found in Resources is offered to be added as a bare row.
  void StaticTreeSaveClick(TObject* Sender);

  TfwSensitiveQuery* LocalQ = nullptr;
  TDataSource* DS = nullptr;
  TfwDBSyntaxMemoForm* SynMemoForm = nullptr;
  TfwStaticTableCreationForm* StaticTableCreationForm = nullptr;

 protected:
  void AfterCreate() override;
  void OnAfterOpen(TDataSet& DataSet) override;
  // Warns (and posts anyway) when another row bears the same Name, ignoring case.
  void OnBeforePost(TDataSet& DataSet) override;
  void OnAfterPost(TDataSet& DataSet) override;
  // Forgets the static tree editor when its owner frees it.
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void ShowObjectPropertiesWindow();
  void EditScriptOfResource(const std::u16string& aTargetTable);
};

// Registers TResourcesQ and its record commands.
void RegisterResourcesQueryClass();

}  // namespace kvr
