// The steps of the business-object list that attach what lies outside the objects' own rows: the
// resources as report, dashboard, work-surface and command actions, the saved searches, the child
// grids of "Parent" and "Default" foreign keys, the procedures that declare themselves record or
// entity commands, the users' recent-record lists and the [Properties] block of each table's catalog
// description. InstallBusObjLoaders hangs them into the list's LoadSettings. GUI thread only.
#pragma once

#include <string_view>

namespace kvr {

class TfwBusinessObjectList;

inline constexpr std::u16string_view SfwNoBusinessObjectNamed = u"No BusinessObject named \"%s\" in the system.";

// A repeated run first takes away every action an earlier run made from a resource: the report,
// dashboard and record work-surface actions, and the command and entity work-surface actions found by
// their resource identity (procedure and framework actions have none), so that each stays once.
void PopulateResources(TfwBusinessObjectList& aList);
// Replaces the entity search actions of every table that has Searches rows.
void PopulateSearches(TfwBusinessObjectList& aList);
void PopulateChildGrids(TfwBusinessObjectList& aList);
void PopulateProcedureActions(TfwBusinessObjectList& aList);
// A stored list that fails to load has its ConfigurationSettings row deleted.
void PopulateRecentLists(TfwBusinessObjectList& aList);
void PopulateTableDescriptions(TfwBusinessObjectList& aList);
void InstallBusObjLoaders();

}  // namespace kvr
