// The resources the logged-on user may see: the rows of Resources read once into one process-wide
// query (joined twice to Types for the location and component names), a cache of resource objects by
// identity, the placeholder filling of a resource's SQL, and the runner that starts a resource through
// the branch registered for its component name. GUI thread only.
#pragma once

#include "engine/components/kvrquery.h"
#include "framework/dialogs/fwservices.h"
#include "framework/model/fwboactions.h"
#include "platform/component/cmpcomponent.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kvr {

class TCustomForm;
class TWinControl;
class TfwBusinessObject;

// How a resource lets the user pick a record of its target business object; unset, the shared list
// picker over the object's list script.
struct TfwResourceHooks {
  std::function<int32_t(TfwBusinessObject& aBO)> PickID;
};
TfwResourceHooks& ResourceHooks();

// The target of a location name compared exactly ("Program Resource", "Entity", "Record", "Scheduler",
// "System", "Treeview"); atUnknown for any other name.
TfwActionTarget ActionTargetOfLocation(std::u16string_view aLocation);

// The framework image of a component name; 135 for a name it does not know.
int32_t ComponentImageIndex(std::u16string_view aComponent);

class TfwResource;

// Runs aResource for one component kind, inside aParent or (nullptr) in a window of its own, and answers
// the control it made, or nullptr. What it raises reaches the caller of Execute.
using TfwResourceBranch = std::function<TWinControl*(TfwResource& aResource, TWinControl* aParent)>;
// Makes aBranch the runner of component aComponent (an exact name), replacing the one registered before
// (and the built-in runner of that name); an empty aBranch takes the registration away.
void RegisterResourceBranch(std::u16string_view aComponent, TfwResourceBranch aBranch);

// A window a resource shows that follows the record the resource refers to (the business-object work
// surfaces): VariableID is passed on to it.
class IfwResourceRecordWindow {
 public:
  IfwResourceRecordWindow() = default;
  IfwResourceRecordWindow(const IfwResourceRecordWindow&) = delete;
  IfwResourceRecordWindow& operator=(const IfwResourceRecordWindow&) = delete;
  virtual ~IfwResourceRecordWindow() = default;
  virtual void SetSelectedRecordID(int32_t aID) = 0;
};

// One resource in memory: the values of its row and the windows and panels its runs made (owned by the
// resource, the chart and cube panels by the main window), which later runs reuse. ResName and SQLStr
// come from TfwResourceText.
class TfwResource : public TComponent, public TfwResourceText {
 public:
  explicit TfwResource(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwResource"; }

  // Identity and component -1, author and level 0, every text empty, VariableID -1, atUnknown, not
  // populated. The windows stay.
  void Clear();
  // Writes the EditHistory row "<Component> <ResName>" (status -1) for Resources, shows the run in the
  // application hint and runs the branch of Component: "Tree" only says it cannot be previewed; a
  // component without a branch gets the error panel, owned by the main window, its message also in a
  // message box. Answers the control made (the panel for the error), or nullptr.
  TWinControl* Execute(TWinControl* aParent);
  // ComponentImageIndex of Component.
  int32_t ImageIndex() const { return ComponentImageIndex(Component); }
  // "<Location> <Component> (<LinkTable>/<TargetTable>) \"<ResName>\"".
  std::u16string Details() const;
  // SQLStr with its placeholders filled, each step below filling the stored SQLStr, so that the last
  // step that applies gives the result:
  // 1. "%d" / "%0:d": VariableID when above 0; else, with a TargetTable, the record the target business
  //    object shows in its visible edit window, or one the user picks (unchanged when no business object
  //    exists, or none has that table).
  // 2. "[BO <TargetTable>]" with a TargetTable: VariableID when at least 1, else as in step 1.
  // 3. "%s", or "%0:s" without "%1:s": MinDate, or a text the user types.
  // 4. "%0:s" and "%1:s": MinDate and MaxDate when both are set, else two texts the user types.
  // A text always lands inside one SQL string literal: its quotes are doubled where the stored SQL
  // quotes the placeholder, and it brings its own quotes where the SQL does not (a plain number
  // there stays a number, as the engine compares numbers with numbers only). "%%" gives "%";
  // placeholders inside comments stay as they are.
  std::u16string SQLStrWithIDOrDates();
  // The "Grid" branch, which the resources tree also runs directly.
  TWinControl* ShowGrid(TWinControl* aParent);
  // Compiles the stored script of this resource's identity with the target business object's window
  // and data set registered, and shows the compile result; runs nothing.
  void TestScriptClick(TObject* Sender);

  // The record the resource's SQL refers to; -1 when none. Writing passes it on to a work-surface window
  // that follows records.
  int32_t VariableID() const { return FVariableID; }
  void SetVariableID(int32_t Value);
  // With an identity of at least 0: the text in memory and in the row's column, as a statement
  // parameter. What the database raises reaches the caller.
  void UpdateObjectProperties(std::u16string_view Value);
  void UpdateSQLStr(std::u16string_view Value);
  // A script statement recreating the row (identity, name, location and component through TypeID, SQL,
  // description, object properties, level, link and target table; an empty link or target table as
  // NULL), followed by the script separator "!" and a carriage return.
  std::u16string ReverseEngineerSQL() const;

  // The windows and panels of the runs; nullptr until made, and again once freed (a branch that makes
  // one owned elsewhere asks for its free notification).
  TWinControl* ChartPanel = nullptr;
  TWinControl* CubePanel = nullptr;
  TWinControl* Dataviewer = nullptr;
  TCustomForm* DataviewerForm = nullptr;
  TCustomForm* GridForm = nullptr;
  TCustomForm* CubeForm = nullptr;
  TCustomForm* ChartForm = nullptr;
  TCustomForm* KanbanForm = nullptr;
  TCustomForm* WorkSurfaceForm = nullptr;
  TWinControl* KanbanLayout = nullptr;
  TCustomForm* RapidEntryGridForm = nullptr;

  TfwActionTarget ActionTarget = atUnknown;
  int32_t ID = -1;
  std::u16string LinkTable;
  std::u16string TargetTable;
  int32_t AuthorID = 0;
  std::u16string Component;
  int32_t SecurityLevel = 0;
  std::u16string Description;
  bool Populated = false;
  int32_t ComponentID = -1;
  std::u16string Location;
  // The date texts (or other values) the callers give for the text placeholders.
  std::u16string MaxDate;
  std::u16string MinDate;
  std::u16string ObjectProperties;

 protected:
  // Forgets a window or panel that is freed.
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // The target business object's record for the placeholders: its shown record, else one the user picks.
  // False when there are no business objects at all (nothing is filled then).
  bool TargetRecordID(int32_t& aID);
  // A text the user types in the string-input window under aCaption.
  static std::u16string AskValue(const std::u16string& aCaption);
  void WriteColumn(std::u16string_view aColumn, std::u16string_view Value);

  int32_t FVariableID = -1;
};

// The visible resources of the logged-on user, read when made: rows whose level is at most the user's
// and whose LinkTable is NULL or names a business object whose level is at most the user's, by name.
// The cached resources are owned by the query; emptying the cache frees none of them.
class TfwResourcesQ : public TKVRQuery {
 public:
  // Reads the rows over the database object's connection after warning an administrator (level above
  // 80) of report resources sharing a name. Raises "Attempt to access ResourcesQ prior to database
  // connection" while not connected; made while the program exits it stays closed and empty, every
  // lookup then giving a cleared resource.
  TfwResourcesQ();
  ~TfwResourcesQ() override;
  std::u16string ClassName() const override { return u"TfwResourcesQ"; }

  // The cached resource of aID, else one filled from its row and cached; a new cleared one (not cached)
  // when no visible row has that identity. Resource() keeps its values meanwhile.
  TfwResource* ResByID(int32_t aID);
  // ResByID of the first row whose Name is exactly aResName (case included); the shared Resource(),
  // cleared, when none is.
  TfwResource* ResByName(std::u16string_view aResName);
  // Whether ResByName gives a resource with a name.
  bool ResExists(std::u16string_view Value) { return !ResByName(Value)->ResName.empty(); }
  // Empties the cache, so that later lookups build fresh objects from the rows.
  void ClearList() { FResourceList.clear(); }
  // The resource of the current row, refilled after every move.
  TfwResource& Resource() { return *FResource; }

 private:
  void FillResource(TfwResource& aResource);
  void RefillResource(TDataSet& DataSet);

  std::unordered_map<int32_t, TfwResource*> FResourceList;
  // The identity of the first row of each name.
  std::unordered_map<std::u16string, int32_t> FNameIDs;
  TfwResource* FResource = nullptr;
};

// The one resources query, made on first use; freed by FreeResourcesQ (also when the database object
// disconnects, once InstallResourceServices ran), made again on the next use.
TfwResourcesQ* ResourcesQ();
void FreeResourcesQ();
// ResourcesQ()->ResByID / ResByName.
TfwResource* ResByID(int32_t aID);
TfwResource* ResByName(std::u16string_view aResName);

// Hangs the resources into the database object: a resource's SQL by name for the queries, and the
// query freed on disconnect.
void InstallResourceServices();

}  // namespace kvr
