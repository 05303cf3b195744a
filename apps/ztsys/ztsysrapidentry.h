// The frame of ZTSys's rapid-entry windows: a client-data-set grid window with a summary panel of
// pickers above its grid, where the user picks a co-op and a zone (or a depot, a port, a date), fetches
// the zone's rows into the editable copy, types figures into cells and posts them. Each window adds
// only its own columns, cell handlers and post; the frame gives the pickers and their cascade, the
// Fetch check, the Show Log and Print Report buttons, the week number, the close variants and the post
// walk, which writes all of a post's rows in one transaction or none. GUI thread only.
#pragma once

#include "framework/forms/fwbatchentryforms.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TfwComboBox;
class TfwDataGrid;
class TfwQuery;
class TfwSplitter;
class TLabel;
class TPanel;
class TToolButton;
class TWinControl;

inline constexpr std::u16string_view ZTSysPickSocietyToFetch =
    u"Please pick a society from the drop down list before trying to fetch data";
inline constexpr std::u16string_view ZTSysFetchHint = u"Click to return data for the selected society";
inline constexpr std::u16string_view ZTSysShowLogHint = u"Show a List of all the data added during this session";
inline constexpr std::u16string_view ZTSysRegionsListResource = u"RegionsLUDistrictsList";
inline constexpr std::u16string_view ZTSysSocietiesByCoopResource = u"SocietiesByCoopList";
// "Row <n><(ID <id>)> was not posted, nothing of this post was saved:\r<error>".
inline constexpr std::u16string_view ZTSysRowNotPosted = u"Row %d%s was not posted, nothing of this post was saved:\r%s";

// The week of aDate in the co-operative year starting aYearStart: (aDate - aYearStart) / 7 rounded to
// the nearest whole number, halves to the even one.
int32_t ZTSysWeekNumber(double aDate, double aYearStart);
// The year's start: column YearStartDate of "SELECT * FROM YearStartDateFunc" on ExecQ, which is
// closed and unprepared at once. 0 when the statement gives no row.
double ZTSysYearStartDate();

// A label of aCaption at (aLeft, aTop) on aParent, named aName.
TLabel* ZTSysSummaryLabel(TWinControl* aParent, const std::u16string& aName, const std::u16string& aCaption,
                          int32_t aLeft, int32_t aTop);
// A picker on aParent at (aLeft, aTop), aWidth wide, whose View button opens aTableName's records and whose
// rows come from aSQL (none while it is empty).
TfwComboBox* ZTSysSummaryBox(TWinControl* aParent, const std::u16string& aName, const std::u16string& aTableName,
                             const std::u16string& aSQL, int32_t aLeft, int32_t aTop, int32_t aWidth);

// Sets the width of aGrid's column of aFieldName to aWidth (0: keeps its width), at least aMinWidth;
// nothing when the grid has no such column.
void ZTSysSetColumnWidth(TfwDataGrid& aGrid, std::u16string_view aFieldName, int32_t aWidth, int32_t aMinWidth);

// Reads a cell's list of numbers: items separated by "," (and blanks, quoted items kept whole, as comma
// text reads them), each in the "." decimal form whatever the user's locale. False, with aBadItem the
// first item that is not a number, when any item is not; aValues then holds nothing.
bool ZTSysReadNumbers(std::u16string_view aText, std::vector<double>& aValues, std::u16string& aBadItem);

// Runs aWrites in one transaction of the database object's database: committed when it returns, rolled
// back whole when it raises, and the failure reaches the caller. Inside a transaction already begun the
// writes join it and the outer one decides.
void ZTSysInTransaction(const std::function<void()>& aWrites);
// Raises Exception with aResult unless it is a success text of ExecSQL or ExecScript ("SQL Executed OK",
// "Script executed ok"): a failed statement stops the post instead of passing for done.
void ZTSysCheckExecuted(const std::u16string& aResult);

// On aQ (closed and unprepared first and afterwards, also on failure): prepares aSQL, lets aBind fill
// its parameters and executes it. The insert form reads back the identity of its output parameter "ID".
void ZTSysExecWrite(TfwQuery& aQ, std::u16string_view aSQL, const std::function<void(TfwQuery&)>& aBind);
int32_t ZTSysInsertWithID(TfwQuery& aQ, std::u16string_view aSQL, const std::function<void(TfwQuery&)>& aBind);
// Binds aKey to integer parameter aParam; a key below 1 names no row and binds NULL, which the tables'
// foreign keys accept where a 0 would be refused.
void ZTSysBindKey(TfwQuery& aQ, std::u16string_view aParam, int32_t aKey);

class TZTSysRapidEntryForm : public TfwCDSGridForm {
 public:
  TZTSysRapidEntryForm(TComponent* AOwner, std::u16string_view aIniName, const std::u16string& aCaption);
  ~TZTSysRapidEntryForm() override;
  std::u16string ClassName() const override { return u"TZTSysRapidEntryForm"; }

  // ---- Building ----
  // SummaryPanel (aligned to the top, aHeight high, no caption) and Splitter under it, above the grid.
  void CreateSummaryPanel(int32_t aHeight);
  // The co-op box (rows of "RegionsLUDistrictsList", table "Regions") and the zone box (rows of the
  // Societies business object's list script, table "Societies") on the summary panel, labelled "Pick 1
  // Co-op" and "Pick 1 Zone" at aLabelLeft; leaving the co-op box runs the cascade.
  void CreateCoopZonePickers(int32_t aLabelLeft, int32_t aBoxLeft, int32_t aCoopTop, int32_t aZoneTop,
                             int32_t aBoxWidth);
  // "Fetch" (image 8), "Show Log" (image 46) and "Print Report" (image 26, disabled) on the toolbar.
  TToolButton* AddFetchButton(std::u16string_view aHint = ZTSysFetchHint);
  TToolButton* AddShowLogButton();
  TToolButton* AddPrintReportButton(std::u16string_view aHint, TNotifyEvent aClick = {});

  // ---- The shared steps ----
  // The cascade: the zone box's SQL becomes "SocietiesByCoopList" (read once) with the picked co-op's
  // identity, -1 when none is picked, which reloads the zone list.
  void DistrictsExit(TObject* Sender);
  // The Fetch check of aBox: an entry picked that is not the first. Otherwise the timed message
  // ZTSysPickSocietyToFetch and false, the grid left as it was.
  static bool SocietyPicked(TfwComboBox& aBox);
  // The check, then the grid's SQL run with aBox's identity; false when refused.
  bool FetchSociety(TfwComboBox& aBox);
  // The Fetch button: FetchSociety over luZones, then AfterFetch when it ran.
  virtual void FetchClick(TObject* Sender);
  // What a window does once the grid holds the fetched rows (read-only columns, cell handlers, Post).
  virtual void AfterFetch() {}
  // An empty line at the top of the message log, its auto-close timer on, which shows the log.
  void ShowLogClick(TObject* Sender);
  // ZTSysWeekNumber of aDate in the year that YearStartDateFunc gives.
  int32_t WeekNumber(double aDate);

  // The post walk: from the first row of the copy, once per row, aRow runs on the current row and
  // answers whether it wrote it; all in one transaction. A failure rolls back every row of the post,
  // shows ZTSysRowNotPosted naming the row and answers false; aWritten is then 0.
  bool PostRows(const std::function<bool()>& aRow, int32_t& aWritten);
  // The walk alone, for a post of several walks in one ZTSysInTransaction: the count of rows aRow wrote
  // (0 while the copy is closed); a failure raises Exception with ZTSysRowNotPosted naming the row.
  int32_t WalkRows(const std::function<bool()>& aRow);
  // Adds an identity written by the post to IDsAdded (joined by ",", no trailing comma).
  void AddIDAdded(int32_t aID);

  // With AsksBeforeClose (the default): the base Close, asking "Data not posted, close anyway?" over an
  // unposted grid. Without: the grid's query (and the detail queries) closed and unprepared, Post and
  // Print Report disabled and the window closed without asking.
  void tbCloseClick(TObject* Sender) override;
  // The detail grids' queries that a Close without asking closes too.
  virtual void CloseDetailQueries() {}

  TPanel* SummaryPanel = nullptr;
  TfwSplitter* Splitter = nullptr;
  TLabel* lbDistricts = nullptr;
  TLabel* lbZones = nullptr;
  TfwComboBox* luDistricts = nullptr;
  TfwComboBox* luZones = nullptr;
  TToolButton* tbFetch = nullptr;
  TToolButton* tbShowLog = nullptr;
  TToolButton* tbPrintReport = nullptr;
  // The text of "SocietiesByCoopList", read on first use and kept for the life of the window.
  std::u16string SocietiesSQLStr;
  std::u16string IDsAdded;
  int32_t CountUpdated = 0;
  bool AsksBeforeClose = true;
};

}  // namespace kvr
