// A business object: one table of the database as a live object of the running program. It keeps the
// table's BusinessObjects row, makes on first use the table's live query and edit window (both found
// by registered class name, "T<table>Q" and "T<table>FF"), loads one record at a time by identity,
// shows it, and keeps the table's actions and recently opened records. Every object registers itself
// in the business-object list under its table name as it is built. GUI thread only.
//
// The BusinessObjects row (one per table that is a business object). Read when built: ID, Name (the
// table name, exact), BusObjType (one letter: M master, N normal, E extension, C child, H hidden; any
// other letter leaves master), SecurityLevel, Color (below 1: 12639424), Top and Left (defaults of the
// settings "Top"/"Left" of the table's section, for every user), DisplayScript ("%d" for the identity),
// ListScript, ViewScript, DiaryScript, SummaryScript, Settings, Icon, LinkToImages, LinkToPhones,
// LinkToAddresses, LinkToEmailAddresses, LinkToComments, AddNewButton; AcceptsLinks and CreatesLinks
// may be missing (False). A missing column of the others raises from the build.
#pragma once

#include "framework/data/fwmemini.h"
#include "framework/model/fwboactions.h"
#include "platform/component/cmpcomponent.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uicontrols.h"
#include "platform/ui/uigraphics.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvr {

class TCustomForm;
class TDataSet;
class TField;
class TParams;
class TWinControl;
class TPopupMenu;
class TfwLiveQuery;
class TfwQuery;
class TfwRecentList;
class TfwBusinessObject;
class TfwBusinessObjectList;
class TfwDataGrid;

enum TBusinessObjectType : uint8_t { botMaster, botNormal, botExtension, botChild, botHidden };
// The kind of a BusObjType letter; any letter but M, N, E, C and H gives botMaster.
TBusinessObjectType BusinessObjectTypeOfLetter(std::u16string_view aLetter);

inline constexpr TColor fwDefaultBusObjColor = 12639424;
inline constexpr std::u16string_view SfwNoViewSecurity = u"sorry you do not have adequate security to view this item";
inline constexpr std::u16string_view SfwRecordDeleted = u"No record to display, this item must have been deleted ... ";
// The class names looked up for a table's query and edit window, and the fallbacks.
inline constexpr std::u16string_view fwQueryClassPattern = u"T%sQ";
inline constexpr std::u16string_view fwEditFormClassPattern = u"T%sFF";
inline constexpr std::u16string_view fwLinkTableQueryClass = u"TfwLinkTableQ";
inline constexpr std::u16string_view fwFrameworkFormClass = u"TfwFrameworkForm";
inline constexpr std::u16string_view fwLinkTableFormClass = u"TfwLinkTableForm";

// What a business object asks of its edit window beyond the form itself; the business-object layout
// forms implement it (a registered window without it is shown as a plain form).
class IfwBusObjEditWindow {
 public:
  IfwBusObjEditWindow() = default;
  IfwBusObjEditWindow(const IfwBusObjEditWindow&) = delete;
  IfwBusObjEditWindow& operator=(const IfwBusObjEditWindow&) = delete;
  virtual ~IfwBusObjEditWindow() = default;
  // Fills the window's menus and pages from aBO.
  virtual void LoadItems(TfwBusinessObject& aBO) = 0;
  // Binds the window's data layout to aDataset (not owned).
  virtual void SetLayoutDataset(TfwLiveQuery* aDataset) = 0;
  // Whether the window shows the shortcut links bar.
  virtual bool ShowShortcutLinksBar() const = 0;
  // Where the window goes when it floats (no parent): top, left, height, width.
  virtual void UnparentedBounds(int32_t& aTop, int32_t& aLeft, int32_t& aHeight, int32_t& aWidth) const = 0;
};

// ---- Record commands ----
// A record command: a method that a table's query class or edit-window class declares itself
// (inherited ones are not its own), registered under the class's unit-qualified name: "uDB.T%sQ"
// (framework queries), "uObjects.T%sQ" (program queries), "uFrameworkForms.T%sFF" (framework windows),
// "uEditForms.T%sFF" (program windows), each formatted with the table name. A class registers its
// methods in declaration order; the edit window offers those whose Name holds "_", captioned with
// blanks in place of the underscores, to users whose level reaches SecurityLevel. Registration may
// happen on any thread; the commands run on the GUI thread.
struct TfwRecordCommand {
  std::u16string Name;
  // A query-class method: runs on the business object's live query.
  std::function<void(TfwLiveQuery& aQuery)> Run;
  // The lowest user level the command is offered to.
  int32_t SecurityLevel = 0;
  // A form-class method: runs on the business object's edit window.
  std::function<void(TCustomForm& aForm)> RunOnForm = nullptr;
};

// The qualified class names a table's commands are looked up under, in lookup order: the query class
// is the first of fwRecordQueryClassPatterns registered; every registered form class counts.
inline constexpr std::u16string_view fwRecordQueryClassPatterns[] = {u"uDB.T%sQ", u"uObjects.T%sQ"};
inline constexpr std::u16string_view fwRecordFormClassPatterns[] = {u"uFrameworkForms.T%sFF",
                                                                    u"uEditForms.T%sFF"};
// The lowest level offered the commands that write a record out as SQL (reverse engineering).
inline constexpr int32_t fwReverseEngineerSecurityLevel = 100;
// The unit of a class registered without one (the framework's queries).
inline constexpr std::u16string_view fwDefaultRecordUnit = u"uDB";

// Class aClassName (unit-qualified, ASCII case ignored; no unit means "uDB.") declares aCommand, after
// the ones it registered before; a later command of the same name replaces the earlier in its place.
void RegisterRecordCommand(std::u16string_view aClassName, TfwRecordCommand aCommand);
// Makes the class known without commands: it is found, and offers nothing.
void RegisterRecordClass(std::u16string_view aClassName);
// One declared method of a query class Q or a form class F for the registering templates below.
template <class C>
struct TfwRecordMethod {
  const char16_t* Name;
  void (C::*Method)();
  int32_t SecurityLevel = 0;
};
// A caller of aMethod on an Object that is a C; it does nothing on an object of another class.
template <class C, class Object>
std::function<void(Object&)> RecordMethodCaller(void (C::*aMethod)()) {
  return [aMethod](Object& aObject) {
    if (auto* Typed = dynamic_cast<C*>(&aObject)) (Typed->*aMethod)();
  };
}
// Registers the methods of query class Q, in the order given, as commands of aClassName (the class
// becomes known even for an empty list); run on the business object's live query.
template <class Q>
void RegisterRecordCommands(std::u16string_view aClassName,
                            std::initializer_list<TfwRecordMethod<Q>> aMethods) {
  RegisterRecordClass(aClassName);
  for (const TfwRecordMethod<Q>& M : aMethods)
    RegisterRecordCommand(aClassName,
                          {M.Name, RecordMethodCaller<Q, TfwLiveQuery>(M.Method), M.SecurityLevel});
}
// The same for the methods of edit-window class F, run on the business object's window.
template <class F>
void RegisterFormCommands(std::u16string_view aClassName,
                          std::initializer_list<TfwRecordMethod<F>> aMethods) {
  RegisterRecordClass(aClassName);
  for (const TfwRecordMethod<F>& M : aMethods)
    RegisterRecordCommand(aClassName,
                          {M.Name, nullptr, M.SecurityLevel, RecordMethodCaller<F, TCustomForm>(M.Method)});
}
// The commands of a class in registration order; empty for an unknown class.
std::vector<TfwRecordCommand> RecordCommandsOf(std::u16string_view aClassName);
bool RecordClassRegistered(std::u16string_view aClassName);
// The class's command named aName (exact), when the class declares one.
bool FindRecordCommand(std::u16string_view aClassName, std::u16string_view aName, TfwRecordCommand& aCommand);
// Forgets one class and its commands; every class.
void UnregisterRecordClass(std::u16string_view aClassName);
void UnregisterAllRecordCommands();
// The qualified name of table aTableName's query class: the first of fwRecordQueryClassPatterns that
// is registered; empty for none.
std::u16string RecordQueryClassOf(std::u16string_view aTableName);
// The qualified names of the table's registered form classes, in the order of fwRecordFormClassPatterns.
std::vector<std::u16string> RecordFormClassesOf(std::u16string_view aTableName);

// What the action builders hang into the build; optional.
struct TfwBusObjBuildHooks {
  // The record and entity actions of the row's link flags (phones, addresses, e-mail addresses,
  // comments and file notes, the new-record button), run at the end of each load of the row.
  std::function<void(TfwBusinessObject& aBO)> AddRowActions;
};
TfwBusObjBuildHooks& BusObjBuildHooks();

// Runs aSQL on the shared query with its parameter ":T" set to aTableName and answers the query (open
// on its first row, or closed); what the engine raises reaches the caller.
TfwQuery* ExecQWithTableName(std::u16string_view aSQL, const std::u16string& aTableName);
// Adds to aPopupMenu the disabled heading "<TABLE NAME> <aHeading>" (blanks before inner capitals).
void AddMenuHeading(TPopupMenu& aPopupMenu, std::u16string_view aTableName, std::u16string_view aHeading);
// A list's comma text with a blank after every comma.
std::u16string CommaTextSpaced(const TStrings& aList);

// The names (with objects, not owned) of a business object's children or a master's extensions.
class TfwChildExtensionBOList : public TStringList {
 public:
  TfwChildExtensionBOList() : TStringList(false) {}
  std::u16string ClassName() const override { return u"TfwChildExtensionBOList"; }
  // Adds aBO under its TableName.
  void AddBO(TfwBusinessObject* aBO);
  TfwBusinessObject* BO(int32_t Index) const;
  // Removes every entry of aBO.
  void RemoveBO(const TfwBusinessObject* aBO);
};

class TfwBusinessObject : public TComponent, public ISaveable, public ITableName, public IID {
 public:
  // Loads the BusinessObjects row aRow is positioned on (aRow nullptr: reads the row of aTableName
  // through the shared query; no row leaves the defaults) and registers the object under aTableName.
  // A missing column raises; the object is then not registered.
  TfwBusinessObject(const std::u16string& aTableName, TDataSet* aRow);
  ~TfwBusinessObject() override;
  std::u16string ClassName() const override { return u"TfwBusinessObject"; }

  // ---- The record ----
  // The live query's current ID, -1 while it is closed or not made.
  int32_t ID() override;
  // Loads and shows record Value: refused with a message box for a user below SecurityLevel or
  // SecurityLevelOpen (nothing loaded, PriorID kept); a missing record (other than 1 and -1) shows a
  // timed message and leaves the recent list; any record but 1 enters both recent lists.
  void SetID(int32_t Value) override;
  void Execute(int32_t aID) { SetID(aID); }
  // The current row's StatusID; writing starts editing and sets it.
  int32_t Status();
  virtual void SetStatus(int32_t Value);
  // Fills the parameters named like a field from the current row, "CurrentUser" with the AuthorID.
  virtual void AssignParams(TParams& aParams);
  // The table's query, made on first read (nullptr while the program exits and none was made): a
  // registered "T<table>Q" live query, else the link-table query when the table has both LinkTable
  // and LinkID columns, else a plain live query. Owned.
  TfwLiveQuery* Dataset();
  // Takes aDataset in place of the query: an unowned one is owned from now on, one owned elsewhere is
  // only followed (forgotten when it dies). The edit window becomes its state form.
  void SetDataset(TfwLiveQuery* aDataset);
  bool DataSetupComplete() const { return FDataSetupComplete; }
  virtual void SetDataSetupComplete(bool Value);
  // The data set's field of that name: FieldByName raises when missing, FindField answers nullptr.
  virtual TField* FieldByName(std::u16string_view aFieldName);
  virtual TField* FindField(std::u16string_view aFieldName);
  std::u16string FieldsList();
  void SetFieldsList(std::u16string_view Value);
  // The data set's state; dsInactive without one.
  uint8_t State();
  bool Active();
  bool DataPresent();
  virtual void Refresh();
  virtual void Cancel();
  // Record commands (Insert, Post, Delete, DuplicateRecord, Close, StartEditing) in their plain form:
  // straight on the data set.
  virtual void Insert();
  virtual void Post();
  virtual bool Delete();
  virtual void DuplicateRecord();
  virtual void Close();
  void StartEditing();
  // ---- Record commands beyond the plain ones (fwbocommands.cpp) ----
  // Floats the edit window, then Insert.
  void InsertUnparent();
  // Posts and reloads the current record.
  void StopEditing();
  // Offers to copy the rows of every table whose "Parent" key points at aTableName from record
  // aSourceID to record aNewID.
  void DuplicateChildRecords(const std::u16string& aTableName, int32_t aSourceID, int32_t aNewID);
  // The table has a row aID; table aTableName has a row of the current ID.
  bool RecordExists(int32_t aID);
  bool RecordExists(std::u16string_view aTableName);
  // Marks record aID deleted in the recent list and drops it from the program's recently opened records.
  void ForgetRecentRecord(int32_t aID);
  // ---- Scripts, display names and link lists (fwboscripts.cpp) ----
  // The stored script, or (blank) the SQLStr of the resource "<table>LU", "<table>LUList", "<table>View"
  // (only when empty), "Scheduler<table>"; the default is kept.
  const std::u16string& GetDisplayScript();
  const std::u16string& GetListScript();
  const std::u16string& GetViewScript();
  const std::u16string& GetDiaryScript();
  // The table's CREATE statement from the catalog, read once.
  const std::u16string& CreateScript();
  // The records linked to this one through Links, and the child and attached records; "%0:d" stands
  // for the record's identity. Built once.
  const std::u16string& LinksListSQL();
  const std::u16string& AllLinksSQL();
  // An HTML list of the table's fields with their kinds.
  std::u16string TableFieldsDescription();
  // After asking, a data-viewer resource with an outline statement over the table, loaded in the
  // Resources object.
  void AddSystemDataViewer();
  // The display name of the shown record: DisplayScript's first column for the current ID, else
  // "<table>, ID: <id>".
  virtual std::u16string FullName();
  // The display name of record aID: DisplayScript's first column, " - no item found - " without a row.
  std::u16string FullNameFromID(int32_t aID);
  // The commands of the table's query class (RecordQueryClassOf), for users of every level.
  std::vector<TfwRecordCommand> RecordCommands();

  // ---- Record search and picking (fwbosearch.cpp) ----
  // Finds a record from aText and loads it: an integer is tried as an OID, as part of a BarCode (the
  // greatest ID of several, after a warning) and, above 1, as the identity; otherwise the list form
  // filters ListScript (up to 20,000 rows) or the name-column search runs. No ListScript: a message box.
  void ExecuteIntelligentSearch(const std::u16string& aText);
  // ExecuteIntelligentSearch with an empty text; Sender is ignored.
  void RecordSearch(TObject* Sender);
  // Lists the rows whose name column holds aText (asked for when empty), loading the only one.
  void NameColumnSearch(std::u16string aText);
  // Shows the list form modally without "Open" and double-click opening, which return afterwards;
  // answers the chosen identity.
  int32_t PickID();
  // Name, FullName or Title, from the ORDER BY of ListScript (a later one wins); raises without one.
  const std::u16string& ListScriptNameField();
  // The searchable list form of this table, made on first use; nullptr when no class is registered.
  TCustomForm* SearchListForm();
  // The table's row count, counted while it is 0.
  int32_t TableRecordCount();

  // ---- Action builders and handlers (fwboactionbuilders.cpp) ----
  // An action of the object's list (resource identity 0); answers it.
  TfwAction* AddAction(const std::u16string& aCaption, TNotifyEvent aOnClick, TfwActionType aType,
                       TfwActionTarget aTarget, int32_t aSecurityLevel, int32_t aImageIndex);
  // The builders of actions opening table aTableName add nothing when it has no business object or the
  // user's level is below its level.
  // "Add new <table>": aOnClick, else ExecuteNewLinkedItem (aLinkTable) or ExecuteNewItem.
  TfwAction* AddNewItemAction(const std::u16string& aTableName, int32_t aImageIndex, bool aLinkTable,
                              TNotifyEvent aOnClick = nullptr);
  // "View <table>" over aSQLStr, or (blank) the SQL of the resource "<table>Viewer".
  TfwAction* AddLinkTableDetailsAction(const std::u16string& aTableName, int32_t aImageIndex,
                                       const std::u16string& aSQLStr);
  // "<table> linked to this record": the resource "<this><table>List", else the child's view script
  // with the link condition; a view script without FROM is told in a message box and adds nothing.
  TfwAction* AddChildGridItem(const std::u16string& aTableName, const std::u16string& aLinkField);
  TfwAction* AddDuplicateRecordAction();
  TfwAction* AddExportDataAction();
  void AddForecasts();
  TfwAction* AddReport(const std::u16string& aReportName, TNotifyEvent aPrint, bool aRecord);
  // Replaces the entity search actions by the table's Searches rows.
  void RefreshSearches();
  bool EntityReportsDashboardsPresent();
  // Runs every action captioned exactly aCaption and writes it to the edit history; none: the history
  // row "Action not found: ..." and a timed message.
  void RunActionByName(const std::u16string& aCaption);
  virtual void ExecuteNewItem(TObject* Sender);
  virtual void ExecuteNewLinkedItem(TObject* Sender);
  virtual void ExecuteLinkTableItem(TObject* Sender);
  virtual void ExecuteChildGrid(TObject* Sender);
  virtual void ExecuteCommentsFileNotes(TObject* Sender);
  virtual void ExecuteRecordDashboard(TObject* Sender);
  virtual void ExecuteRecordWorkSurface(TObject* Sender);
  virtual void ExecuteReport(TObject* Sender);
  void ExecuteEntityDashboard(TObject* Sender);
  // Procedures, through BOActionHooks() (saved searches: ExecuteSearches below).
  void ExecuteProcedure(TObject* Sender);
  // Attaches files the user picks as FileNotes rows of the shown record.
  void AddFileNotes(TObject* Sender);
  // Opens the data exporter on this table; the forecast grid for the record or the whole table.
  void ExportData(TObject* Sender);
  void ExecuteRecordForecasts(TObject* Sender);
  void ExecuteEntityForecasts(TObject* Sender);
  // The forecast entry grid, made on first use (owned by the object).
  TCustomForm* ForecastsEntryGrid();

  // ---- The grid page (fwbogrid.cpp) ----
  // The table's view grid, made on first read (nullptr when no grid class is registered): owned by the
  // main window, titled with the table name, a closeable page of the main page control captioned with
  // the table name in the object's colour, with a "&Close" button that returns to the entities.
  TfwDataGrid* Grid();
  // Loads the saved search of this table named aViewName (letter case ignored) into the grid; true
  // when the grid's query is open afterwards. No such search: a timed message and false.
  bool ShowGrid(const std::u16string& aViewName);
  // Loads aSQL as view aViewName with layout aSettings kept in Searches row aSaveID; a statement that
  // does not open is told in a timed message and an "Error" paragraph of the message log.
  void ShowGrid(const std::u16string& aViewName, const std::u16string& aSQL, const std::u16string& aSettings,
                int32_t aSaveID);
  // The main page control has a page captioned with the table name (false without one).
  bool GridVisible();
  // Handler of the search actions: loads the search of the clicked action into the grid.
  virtual void ExecuteSearches(TObject* Sender);

  // ---- Self-tests (fwboselftests.cpp) ----
  // Each writes its outcome into the message log and raises nothing but a non-standard exception.
  // Loads the record with the largest identity; false for an empty table or when it fails.
  bool TestOpen();
  // Loads that record, changes Current, Complete and DateCreated and sets them back, posts; false for
  // an empty table or a failed post. The record ends as it began.
  bool TestEdit();
  // Inserts and posts a generated record (and a row in each extension of a master), checks it and
  // removes what it inserted; false when a step failed.
  bool TestInsert();
  // Runs every action of kind aType; answers the number that raised or did not run.
  int32_t TestActions(TfwActionType aType);

  // ---- The edit window ----
  // Made on first read: an extension shares its master's; else a registered "T<table>FF", else the
  // link-table form for a link-table query, else the framework form. Owned (an extension's is its
  // master's).
  TCustomForm* HolderForm();
  virtual void SetHolderForm(TCustomForm* Value);
  // The window's parent control, after loading record 1 when nothing was loaded yet.
  TWinControl* Parent();
  // Docks the window in aParent, or floats it for nullptr.
  void SetParent(TWinControl* aParent);
  TAlign Align();
  void SetAlign(TAlign Value);
  // True when the window exists and is visible (never makes it).
  bool Visible() const;
  void SetVisible(bool Value);
  // Captions ("Data for: " and the display name) and shows the window; a failure is told, not raised.
  void Show();
  // Fills the window's shortcut links bar (an IfwShortcutLinksBar) with the child and attached records.
  virtual void LoadShortcutLinks();

  // ---- Levels ----
  // The one-time hand-over of the levels to the data set's edit rules (at the first record load).
  virtual void SetupSecurityLevels();
  // The logged-on user's level.
  static int32_t UserSecurityLevel();
  // Whether the user reaches SecurityLevel and SecurityLevelOpen (records may be viewed).
  bool UserMayView();

  // ---- Actions and counts ----
  TfwActionList* ActionsList() const { return FActionsList; }
  TfwRecentList* RecentList() const { return FRecentList; }
  virtual int32_t ActionsCountAll();
  virtual int32_t ActionsCount(TfwActionTarget aTarget, TfwActionType aType);
  virtual bool ActionsPresent(TfwActionTarget aTarget, TfwActionType aType);
  // The disabled heading of the entity's actions of a kind (atAction, atSearch, atReport, atDashboard).
  virtual void AddDisabledMenuItem(TPopupMenu& aPopupMenu, TfwActionType aType, TfwActionTarget aTarget);
  // The heading (when there are such actions) and the actions of that target and type.
  virtual void AssignActions(TPopupMenu& aPopupMenu, TfwActionType aType, TfwActionTarget aTarget);
  // Loads recently opened records from the INI text (keys Item0 to Item20 of "RecentList").
  void AddRecentList(std::u16string_view aIniText);

  // ---- Names ----
  std::u16string TableName() override { return FTableName; }
  void SetTableName(const std::u16string& Value) override { FTableName = Value; }
  const std::u16string& GetTableName() const { return FTableName; }
  // The table name in single quotes, worked out once.
  virtual std::u16string TableNamesSQLStr();
  void SetTableNamesSQLStr(const std::u16string& Value);
  // The table name and the children's, joined by ", ".
  virtual std::u16string TableNamesCommaString();
  // What the object holds: actions, recent records and scripts, as text.
  virtual std::u16string ListContents();

  // ---- Children ----
  TfwChildExtensionBOList& ChildBOList() { return FChildBOList; }
  TfwBusinessObject* GetChildBO(int32_t Index) const { return FChildBOList.BO(Index); }
  // Adds aBO when the user's level reaches its SecurityLevel.
  void AddChildBO(TfwBusinessObject* aBO);
  // Forgets aBO wherever this object refers to it (it is being freed).
  virtual void ForgetBO(const TfwBusinessObject* aBO);

  // ---- Settings ----
  TfwSettingsIni& Ini() override;
  TfwMemIni& MemIni() { return *FIni; }
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override;
  void LoadSettings() override {}
  // Saves the recent list.
  void SaveSettings() override;
  // Reads the BusinessObjects row aRow is positioned on into the object (also to reload it).
  void LoadPropertiesFromDataset(TDataSet& aRow);

  // ---- Stored values ----
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t Value) { FImageIndex = Value; }
  int32_t SecurityLevel() const { return FSecurityLevel; }
  void SetSecurityLevel(int32_t Value) { FSecurityLevel = Value; }
  const std::u16string& Settings() const { return FSettings; }
  // What a saved layout stored in the row, so that a layout built later in the run shows it.
  void SetSettings(const std::u16string& Value) { FSettings = Value; }
  const std::u16string& SummaryScript() const { return FSummaryScript; }
  const std::u16string& DisplayScript() const { return FDisplayScript; }
  void SetDisplayScript(const std::u16string& Value) { FDisplayScript = Value; }
  const std::u16string& ListScript() const { return FListScript; }
  void SetListScript(const std::u16string& Value) { FListScript = Value; }
  const std::u16string& ViewScript() const { return FViewScript; }
  void SetViewScript(const std::u16string& Value) { FViewScript = Value; }
  const std::u16string& DiaryScript() const { return FDiaryScript; }
  void SetDiaryScript(const std::u16string& Value) { FDiaryScript = Value; }

  bool LinkToAddresses = false;
  bool LinkToEmailAddresses = false;
  bool LinkToPhones = false;
  bool LinkToComments = false;
  bool LinkToImages = false;
  bool AddNewButton = false;
  bool SecurityLevelsSetupDone = false;
  bool AcceptsLinks = false;
  bool CreatesLinks = false;
  int32_t BOID = 0;
  TBusinessObjectType BusinessObjectType = botMaster;
  TColor Color = fwDefaultBusObjColor;
  bool HideEditFormSearchPanel = false;
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t PriorID = 0;
  int32_t SecurityLevelOpen = 0;
  int32_t SecurityLevelEdit = 0;
  int32_t SecurityLevelDelete = 0;
  int32_t SecurityLevelInsert = 0;
  bool ShowShortcutLinksBar = false;
  TNotifyEvent OnCustomiseGridColumns;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // The window made by the class rules, before it is stored (the extension kind takes its master's).
  virtual TCustomForm* MakeHolderForm();
  // The edit window's business-object side; nullptr for a plain window or none.
  IfwBusObjEditWindow* EditWindow();
  // Whether the query is the link-table query.
  bool IsLinkTableQuery() const;

 private:
  // Keeps the object registered while it lives; set up last in the constructor, so that a failed build
  // leaves nothing registered.
  class TRegistration {
   public:
    TRegistration() = default;
    TRegistration(const TRegistration&) = delete;
    TRegistration& operator=(const TRegistration&) = delete;
    ~TRegistration();
    void Register(TfwBusinessObjectList& aList, TfwBusinessObject* aBO);
    // Leaves the list now (the object is dying).
    void Unregister();
    // The list is going away first: nothing to leave.
    void Detach() { FList = nullptr; }

   private:
    TfwBusinessObject* FBO = nullptr;
    TfwBusinessObjectList* FList = nullptr;
  };
  friend class TfwBusinessObjectList;
  void TakeDataset(TfwLiveQuery* aDataset, bool aLinkTable);

  std::u16string FTableName;
  std::u16string FDisplayScript;
  std::u16string FListScript;
  std::u16string FViewScript;
  std::u16string FDiaryScript;
  std::u16string FSummaryScript;
  std::u16string FSettings;
  std::u16string FTableNamesSQLStr;
  std::u16string FCreateScript;
  std::u16string FLinksListSQL;
  std::u16string FAllLinksSQL;
  int32_t FImageIndex = 0;
  int32_t FSecurityLevel = 0;
  bool FDataSetupComplete = false;
  bool FLinkTableQuery = false;
  TfwLiveQuery* FDataset = nullptr;
  TCustomForm* FHolderForm = nullptr;
  TfwActionList* FActionsList = nullptr;
  TfwRecentList* FRecentList = nullptr;
  std::unique_ptr<TfwMemIni> FIni;
  TfwChildExtensionBOList FChildBOList;
  TRegistration FRegistration;
  // Record search (fwbosearch.cpp).
  TCustomForm* FBusObjSearchForm = nullptr;
  std::u16string FListScriptNameField;
  int32_t FTableRecordCount = 0;
  // The grid page (fwbogrid.cpp), owned by the main window.
  TfwDataGrid* FGrid = nullptr;
};

}  // namespace kvr
