// The registry of business objects: one object per BusinessObjects row the logged-on user may see,
// keyed by exact table name (letter case counts), walked in the order the objects were built so that
// everything generated from the list comes out the same each run. It owns what it builds, keeps the
// preloaded display and list scripts and the program-wide list of recently opened records. One list
// per process, made on first use. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kvr {

class TfwBusinessObject;
class TfwActionList;
class TStringList;

inline constexpr std::u16string_view SfwBusObjNotDefined =
    u"You have tried to access a Business Object called \"%s\", which is not defined.";

class TfwBusinessObjectList;

// The metadata loaders later parts hang in (resources, searches, child grids, procedure actions,
// recent lists, table descriptions); LoadSettings runs them in that order, each one optional.
struct TfwBOListLoaders {
  std::function<void(TfwBusinessObjectList& aList)> PopulateResources;
  std::function<void(TfwBusinessObjectList& aList)> PopulateSearches;
  std::function<void(TfwBusinessObjectList& aList)> PopulateChildGrids;
  std::function<void(TfwBusinessObjectList& aList)> PopulateProcedureActions;
  std::function<void(TfwBusinessObjectList& aList)> PopulateRecentLists;
  std::function<void(TfwBusinessObjectList& aList)> PopulateTableDescriptions;
};
TfwBOListLoaders& BOListLoaders();

// The two fixed name lists of the build: the base four every user gets, and the system seven.
bool IsBaseBusObjName(std::u16string_view aName);
bool IsSystemBusObjName(std::u16string_view aName);

class TfwBusinessObjectList {
 public:
  TfwBusinessObjectList();
  // Frees every object it built (whether or not FreeBOs ran); objects made elsewhere are their makers'.
  ~TfwBusinessObjectList();
  TfwBusinessObjectList(const TfwBusinessObjectList&) = delete;
  TfwBusinessObjectList& operator=(const TfwBusinessObjectList&) = delete;

  // ---- The registry ----
  // The object registered for exactly that table name; nullptr for none.
  TfwBusinessObject* Find(std::u16string_view aTableName) const;
  // Registers aBO under its TableName, replacing (not freeing) an object of that name, which then
  // leaves the walk order; the name joins TableNamesList. Business objects call this as they are built.
  void Register(TfwBusinessObject* aBO);
  // Forgets aBO wherever the list or a registered object refers to it (registry entry, children,
  // extensions). Business objects call this as they die.
  void Unregister(TfwBusinessObject* aBO);
  // The registered objects in the order they were registered; ERangeError outside 0 to Count() - 1.
  int32_t Count() const { return static_cast<int32_t>(FOrder.size()); }
  TfwBusinessObject* Items(int32_t Index) const;
  // Every registered table name once, sorted.
  const TStringList& TableNamesList() const { return *FTableNamesList; }

  // ---- The build ----
  // Builds every object the user may see: the base four (always, hidden), the hidden and system
  // tables, then masters, extensions (attached to their masters), normal objects and children (with
  // their parents), each only up to the user's level; then LoadSettings, then BOsAdded. A system table
  // is built once, as hidden, whatever its kind letter. What a constructor raises ends the build.
  void CreateBOsFromDB();
  // Builds one object from its BusinessObjects row by its kind letter ("U" and "H": hidden), without a
  // level check; nullptr when there is no row or the letter names no kind. The list owns it.
  TfwBusinessObject* CreateBO(std::u16string_view aTableName);
  // Every object's LoadSettings, then the loaders in order, each step traced.
  void LoadSettings();
  // The preloaded scripts of a table (letter case ignored); empty text and a message box when none
  // (ListScript: silently empty for a blank name).
  std::u16string DisplayScript(std::u16string_view aTableName);
  std::u16string ListScript(std::u16string_view aTableName);
  // The registered table names joined by ", ", worked out once.
  std::u16string BONameList();
  // Records an opened record in the program-wide list: an entry of that identity moves to the end,
  // beyond 30 the oldest goes.
  void AddToRecentList(int32_t aID, const std::u16string& aCaption, const std::u16string& aLinkTable,
                       int32_t aImageIndex);
  // At log-off: closes and unprepares every object's data set (with the timed messages around it).
  void CheckPostEverything();
  // Closes every object that is not an extension (extensions close with their masters).
  void CloseBusObjs();
  // Frees the objects the list built, once a build completed (BOsAdded); before that frees nothing.
  void FreeBOs();
  // Saves the settings of every object that shows a record (ID above 1), only while connected.
  void SaveSettings();
  // True when the table's object exists and the user's level is at least its SecurityLevel.
  bool UserSecurityLevelOK(std::u16string_view aTableName);
  // Objects of kind master; objects of kind normal with at most one child.
  int32_t MasterLargerBOCount() const;
  int32_t NormalSmallerBOCount() const;

  // The program-wide list of recently opened records (at most 30).
  TfwActionList& RecentlyOpenedRecordsList() { return *FRecentlyOpenedRecordsList; }

  bool BOsAdded = false;
  // Set by the first PopulateResources (fwboloaders.h); a later run replaces what it made.
  bool DashboardsLoaded = false;

 private:
  void PopulateScripts();
  // Makes the object of a kind letter; nullptr for a letter of no kind.
  TfwBusinessObject* Build(std::u16string_view aLetter, const std::u16string& aName, class TDataSet* aRow);
  void ApplyMasterTableNames();
  void ApplyParentTableNames();

  std::unordered_map<std::u16string, TfwBusinessObject*> FByName;
  std::vector<TfwBusinessObject*> FOrder;
  // What this list built, in build order (freed last-built first).
  std::vector<std::unique_ptr<TfwBusinessObject>> FBuilt;
  std::unique_ptr<TStringList> FTableNamesList;
  std::unique_ptr<TfwActionList> FRecentlyOpenedRecordsList;
  // Table name to script, letter case ignored in lookups.
  std::unique_ptr<TStringList> FDisplayScripts;
  std::unique_ptr<TStringList> FListScripts;
  std::u16string FBONameList;
};

// The one list, made on first use.
TfwBusinessObjectList& BusObjList();
// Frees the list and what it built (program end, tests); the next BusObjList makes a new one.
void FreeBusObjList();
// Whether the list exists (so that dying objects need not make one).
bool BusObjListExists();
// The object registered for exactly aTableName; nullptr for none, or with aRaiseException an
// exception "You have tried to access a Business Object called ..., which is not defined.".
TfwBusinessObject* BusObjByName(std::u16string_view aTableName, bool aRaiseException = false);

}  // namespace kvr
