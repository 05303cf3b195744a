// The field-survey imports of ZTSys: the frame both import windows share (Fetch of a resource's rows,
// Show Farmer, Post Single, the post walk in which every import row is one transaction of its own)
// and the inspections import, which turns each inspection row with its fields and caretakers into the
// farmer's person, farmer, phone, inspection, field and caretaker rows and marks the import rows
// taken over. A row that fails is rolled back whole, stays unmarked and is named. GUI thread only.
#pragma once

#include "apps/ztsys/ztsysrapidentry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TField;
class TfwChildDataGrid;
class TfwListGridForm;

inline constexpr std::u16string_view ZTSysImportInspectionsSettings = u"ImportARCGISInspections";
inline constexpr std::u16string_view ZTSysImportInspectionsCaption = u"Import ARC-GIS Inspections";
inline constexpr std::u16string_view ZTSysImportFetchHint = u"Click to return imported data";
inline constexpr std::u16string_view ZTSysImportShowFarmerHint = u"Click to show the currently selected Farmer";
inline constexpr std::u16string_view ZTSysImportUnimportedHint = u"Click to show a report of unimportable records.";
inline constexpr std::u16string_view ZTSysImportQuestion = u"Update data using the entries in the Grid?";
inline constexpr std::u16string_view ZTSysImportRecordsUpdated = u"%d records updated";
inline constexpr std::u16string_view ZTSysImportBlankCount =
    u"Record with ID: %d, includes \"%s\" which is blank. ALL fields should be \"0\" or some other value, not "
    u"blank!\rPlease correct and try again";
// "Row <n><(ID <id>)> was not imported, nothing of it was saved:\r<error>".
inline constexpr std::u16string_view ZTSysImportRowFailed = u"Row %d%s was not imported, nothing of it was saved:\r%s";
inline constexpr std::u16string_view ZTSysImportInspectionsResource = u"ImportInspectionsREG";
inline constexpr std::u16string_view ZTSysImportFieldsResource = u"ImportFieldsDataREG";
inline constexpr std::u16string_view ZTSysImportCaretakersResource = u"ImportCaretakersREG";
inline constexpr std::u16string_view ZTSysUnimportedResource = u"UnimportedDataGrid";
// The display form of positions in the import grids.
inline constexpr std::u16string_view ZTSysPositionFormat = u"###.000000";

// The gender of a survey's text: exactly "male" 10018, exactly "female" 10019, any other text 10020.
int32_t ZTSysImportGenderID(std::u16string_view aText);
// A survey's date text: day in characters 1-2, month in 4-5, year in 7-10, any separators. An empty
// (blank) text is no date: false. A text giving no valid date raises EConvertError.
bool ZTSysImportDate(std::u16string_view aText, double& aDate);
// A survey's number text ("." decimals); a blank text is 0. A text that is no number raises
// EConvertError naming it.
double ZTSysImportNumber(std::u16string_view aText);
// aSQL with its one "%s" replaced by the SQL string literal of aText (quotes doubled, in quotes).
std::u16string ZTSysFormatWithLiteral(std::u16string_view aSQL, std::u16string_view aText);
// The acreage an update of a known field writes: rounded to two decimals.
double ZTSysRoundAcreage(double aAcreage);

// A farmer's field as the matching of surveyed positions sees it.
struct TZTSysFieldPosition {
  int32_t ID = 0;
  double Latitude = 0, Longitude = 0;
  bool HasPosition = false;
};
// The identity of the last of aFields at the position of the texts aLatitude and aLongitude (both not
// blank, read as "." numbers); 0 when none is there.
int32_t ZTSysFieldAtPosition(const std::vector<TZTSysFieldPosition>& aFields, std::u16string_view aLatitude,
                             std::u16string_view aLongitude);

// The frame of the import windows: Fetch runs the resource's SQL with no pick, Show Farmer opens the
// row's PID, Post Single posts the current row (only under a debugger), and the post walk below.
class TZTSysImportForm : public TZTSysRapidEntryForm {
 public:
  // Adds "Fetch" (hint ZTSysImportFetchHint) and "Show Farmer" (image 97, disabled), and "Post Single"
  // (image 30) while a debugger is attached (DebuggerCheck); Post runs tbPostClick; Close asks nothing. 1300 wide, the
  // screen's height less 20, centred.
  TZTSysImportForm(TComponent* AOwner, std::u16string_view aIniName, const std::u16string& aCaption,
                   std::u16string_view aGridResource);
  ~TZTSysImportForm() override;
  std::u16string ClassName() const override { return u"TZTSysImportForm"; }

  // The grid's rows become those of the resource's SQL; Post enabled, ID and PID read-only, the
  // row-change step run once and then hooked to every row change.
  void FetchClick(TObject* Sender) override;
  // Post enabled, Show Farmer enabled when the row's PID is above 0, the positions' display format set
  // at the first change after a Fetch.
  virtual void RowChanged();
  // Opens the row's PID (1 or more) in the People business object's floating edit window.
  void ShowFarmerClick(TObject* Sender);
  // The walk: from the first row, each row in a transaction of its own through PostImportRow. A row
  // that raises is rolled back, named (ZTSysImportRowFailed) and stops the walk; the rows before it
  // stay. The timed message ZTSysImportRecordsUpdated with CountUpdated follows either way.
  void PostAllRows();
  // Posts the current row alone, in its own transaction, adding to CountUpdated. False when it failed
  // (the failure shown, nothing of the row written).
  bool PostSingleRow();
  void PostSingleClick(TObject* Sender);
  // The writes of the current row; adds to CountUpdated what it wrote.
  virtual void PostImportRow() = 0;

  // The current row's text of aName ("" when the grid has no such column).
  std::u16string RowText(std::u16string_view aName) const;
  // The current row's integer of aName, 0 when blank.
  int32_t RowInt(std::u16string_view aName) const;
  // The FarmFields rows of aFarmer with their positions, read on TestingQ.
  std::vector<TZTSysFieldPosition> FarmerFields(int32_t aFarmer);
  // Whether the import row aID of aTable is marked taken over already (a row posted before stays in
  // the grid until the next Fetch and must not be written twice).
  bool ImportedAlready(std::u16string_view aTable, int32_t aID);

  TToolButton* tbShowFarmer = nullptr;
  TToolButton* tbPostSingle = nullptr;
  bool FirstScroll = true;
  TfwQuery* LocalExecQ = nullptr;
  TfwQuery* TestingQ = nullptr;

 protected:
  void DoShow() override;
  // Binds aSociety to aParam when it is a society (1 or more), else NULL.
  static void BindSociety(TfwQuery& aQ, std::u16string_view aParam, int32_t aSociety);
  // On LocalExecQ: the import row aID of aTable marked taken over; a failure raises.
  void MarkImported(std::u16string_view aTable, int32_t aID);
  // aGrid's Latitude and Longitude columns get the positions' display format.
  static void SetPositionFormat(TfwDataGrid& aGrid);

 private:
  bool PostRowInTransaction(int32_t aRow);
  std::u16string FGridResource;
  bool FFetched = false;
};

class TfmImportInspections : public TZTSysImportForm {
 public:
  // The main grid on top, the field and caretaker grids below it; the detail texts read.
  TfmImportInspections(TComponent* AOwner, std::u16string_view aIniName = ZTSysImportInspectionsSettings,
                       const std::u16string& aCaption = std::u16string(ZTSysImportInspectionsCaption));
  std::u16string ClassName() const override { return u"TfmImportInspections"; }

  // The base step, then the detail grids run with the row's ZTID.
  void RowChanged() override;
  // Asks ZTSysImportQuestion; checks every row's counts (ZTSysImportBlankCount, nothing written);
  // then the walk.
  void tbPostClick(TObject* Sender) override;
  // The list of the rows that cannot be imported, made on first use.
  void UnimportedRecordsClick(TObject* Sender);
  void PostImportRow() override { PostImportInspectionRow(); }
  void PostImportInspectionRow();
  void CloseDetailQueries() override;

  std::u16string CaretakersDataSQLStr;
  TfwChildDataGrid* CaretakersDetailsGrid = nullptr;
  TfwChildDataGrid* FieldDetailsGrid = nullptr;
  TfwListGridForm* UnimportedDataGridForm = nullptr;
  std::u16string FieldsDataSQLStr;
  TfwSplitter* ChildSplitter = nullptr;
  TPanel* HolderPanel = nullptr;
  TToolButton* tbUnimported = nullptr;

 private:
  // The first row whose count of aNames is blank: its ID and the column; false when none.
  bool FindBlankCount(int32_t& aID, std::u16string& aColumn);
  int32_t PostPerson(int32_t aSociety, int32_t aPerson);
  void PostPhone(int32_t aPerson);
  void PostInspection(int32_t aSociety, int32_t aPerson);
  void PostFields(int32_t aSociety, int32_t aPerson);
  void PostCaretakers(int32_t aSociety, int32_t aPerson);
};

}  // namespace kvr
