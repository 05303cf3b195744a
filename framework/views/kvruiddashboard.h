// The administrator's page about record identities and replication: identity ranges by author, the
// published updates waiting, the UIDGenerator row to browse and edit, charts of used identity blocks
// and of edit-history rows per week, and windows of pending saved updates and of the database server's
// sessions (where a dead one can be removed). GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/shell/fwapptools.h"
#include "framework/views/kvrdashboards.h"

namespace kvr {

class TKVRStoredProc;
class TfwCDSGrid;
class TfwCDSGridForm;
class TfwChartPanel;
class TfwDBLayout;
class TfwIDUsageChart;
class TfwListGridForm;
class TfwSensitiveQuery;
class TfwToolbar;

inline constexpr std::u16string_view SfwUIDNoProcedure = u"Procedure \"%s\" does not exist ... exiting";
inline constexpr std::u16string_view SfwUIDUnable = u"Unable to show UID Dashboard: ";
inline constexpr std::u16string_view SfwUIDToolbarTitle = u"UID Generator Data, MaxUID: ";
inline constexpr std::u16string_view SfwUIDNoSession =
    u"No Session seems to be selected, please click on a row in the grid to select one to remove";
inline constexpr std::u16string_view SfwUIDRemoveSession =
    u"REMOVE SERVER SESSION %d. Are you sure? \rRemoving sessions can result in serious data issues! \rOnly "
    u"remove if you are sure the session is \"dead\".";
inline constexpr std::u16string_view SfwUIDSessionRemoved = u"Done. Serever Session %d removed.";
inline constexpr std::u16string_view SfwUIDRemoveButton = u"Stop/Remove Selected Server-Session";
inline constexpr std::u16string_view SfwUIDAskPending =
    u"Open grid showing \"Pending updates\" in the Uploads and Downloads folders?";
inline constexpr std::u16string_view SfwUIDNothingPending = u"No Records to display ... all files are up to date!";

// The author-ranges statement: per author of the last year's edit history, the author's name and the
// smallest and largest identity written.
inline constexpr std::u16string_view SfwUIDAuthorRangesSQL =
    u"SELECT E.AuthorID AS ID, P.FullName, MIN(E.ID) AS MinID, MAX(E.ID) AS MaxUID FROM EditHistory E "
    u"LEFT OUTER JOIN People P ON P.ID = E.AuthorID WHERE E.DateCreated >= CURRENT_TIMESTAMP - INTERVAL '1' "
    u"YEAR AND E.AuthorID > 0 GROUP BY E.AuthorID, P.FullName ORDER BY MinID, MaxUID";

class TfwUIDDashboard : public TfwBaseDashboard, public IfwUIDDashboard {
 public:
  // Builds the whole page (an empty one when an update procedure is missing), then loads its settings.
  explicit TfwUIDDashboard(TComponent* aOwner);
  ~TfwUIDDashboard() override;
  std::u16string ClassName() const override { return u"TfwUIDDashboard"; }

  TWinControl* Control() override { return this; }

  // The tool bar's two windows, and the removal of the server session selected in the second.
  void ShowPendingUpdatesClick(TObject* Sender);
  void ShowServerSessionsClick(TObject* Sender);
  void RemoveServerSessionClick(TObject* Sender);

  // The largest EditHistory identity when the page was built.
  int32_t MaxUID = 0;
  // Whether the page was built (both update procedures exist).
  bool Built = false;
  TfwCDSGrid* UserRangesGrid = nullptr;
  TKVRStoredProc* SP = nullptr;
  TfwCDSGrid* PublishedUpdatesGrid = nullptr;
  TfwSensitiveQuery* Q = nullptr;
  TfwDBLayout* UIDGeneratorDataLayout = nullptr;
  TfwToolbar* Toolbar = nullptr;
  TfwIDUsageChart* IDUsageChart = nullptr;
  TfwChartPanel* EHUsageChart = nullptr;
  TfwListGridForm* SavedUpdatesGridForm = nullptr;
  TfwCDSGridForm* ServerSessionGrid = nullptr;

 private:
  // The update procedures this database lacks, one line each.
  static std::u16string MissingProcedures();
  void AddUserRangesGrid();
  void AddPublishedUpdatesGrid();
  void AddUIDGeneratorLayout();
  void AddIDUsageChart();
  void AddEditHistoryChart();
};

// Registers TfwUIDDashboard under the class name the main window asks for.
void RegisterUIDDashboardClasses();

}  // namespace kvr
