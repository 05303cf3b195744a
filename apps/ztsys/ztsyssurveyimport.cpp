/*
 * Posts surveyed farmer records from import tables into the member tables, one import row at a
 * time. Fetch fills the main grid and hooks its scroll event; each row change then refills the
 * field and caretaker grids. Posting reads its input from those grids, so the details must belong
 * to the current row. Within a row the person comes first, since phone, inspection, fields and
 * caretakers are stored under its ID. Lookups run on TestingQ and writes on LocalExecQ, while
 * CountUpdated gathers what was written. Text that cannot be converted raises, which ends that
 * row's transaction.
 */
#include "apps/ztsys/ztsyssurveyimport.h"

#include "apps/ztsys/ztsysmembershipupdate.h"
#include "apps/ztsys/ztsysnewmember.h"
#include "engine/base/kvrsqltext.h"
#include "engine/sql/kvrsqlbuild.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwdatagrid.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwdberrors.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/fwgridforms.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwresources.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace kvr {

namespace {

// The number of aCount digits of aText from 1-based position aFrom, or -1.
int32_t ImportDigits(std::u16string_view aText, size_t aFrom, size_t aCount) {
  // The length is tested first so that the loop cannot read past the end: aFrom 7 with aCount 4
  // needs 10 characters. Signs are refused, so a real result is never negative and -1 is free to
  // mean failure.
  if (aText.size() < aFrom - 1 + aCount) return -1;
  int32_t Value = 0;
  for (size_t I = aFrom - 1; I < aFrom - 1 + aCount; ++I) {
    if (aText[I] < u'0' || aText[I] > u'9') return -1;
    Value = Value * 10 + (aText[I] - u'0');
  }
  return Value;
}

std::u16string ImportFieldText(const TDataSet& aDataSet, std::u16string_view aName) {
  // A missing column, NULL and an empty text all come back as "", so callers cannot tell them
  // apart.
  TField* Field = aDataSet.FindField(aName);
  return Field != nullptr && !Field->IsNull() ? Field->AsString() : std::u16string();
}

// The rows of aSQL on aQ (closed and unprepared before and after), each read by aRead.
void ImportReadRows(TfwQuery& aQ, std::u16string_view aSQL, const std::function<void(TfwQuery&)>& aBind,
                    const std::function<void(TfwQuery&)>& aRead) {
  // The query is closed on both ways out, which lets one TestingQ serve read after read. aRead
  // must not start another read on the same aQ, as that would close the rows being walked.
  aQ.CloseUnprepare();
  try {
    aQ.SetSQLText(aSQL);
    aQ.Prepare();
    aBind(aQ);
    aQ.Open();
    for (; !aQ.Eof(); aQ.Next()) aRead(aQ);
  } catch (...) {
    aQ.CloseUnprepare();
    throw;
  }
  aQ.CloseUnprepare();
}

// A blank date is bound as NULL with its type set. A malformed one raises in ZTSysImportDate, so
// the import row fails instead of being stored without its date.
void ImportBindDate(TfwQuery& aQ, std::u16string_view aParam, std::u16string_view aText) {
  double Date = 0;
  if (ZTSysImportDate(aText, Date))
    aQ.ParamByName(aParam)->SetAsDate(Date);
  else {
    aQ.ParamByName(aParam)->SetDataType(ftDate);
    aQ.ParamByName(aParam)->Clear();
  }
}

}  // namespace

// ---- Free helpers ----

int32_t ZTSysImportGenderID(std::u16string_view aText) {
  // Case counts and blanks are not trimmed, so "Male" already gets ZTSysOtherGenderID.
  if (aText == u"male") return ZTSysMaleGenderID;
  if (aText == u"female") return ZTSysFemaleGenderID;
  return ZTSysOtherGenderID;
}

bool ZTSysImportDate(std::u16string_view aText, double& aDate) {
  aDate = 0;
  if (Trim(aText).empty()) return false;
  // Positions count from the untrimmed text, and what follows character 10 is ignored: "05/11/2023
  // 08:30" gives day 5, month 11, year 2023. Day and month need two digits each; "5/11/2023" has
  // "5/" in the day's place, gives -1 and raises.
  const int32_t Day = ImportDigits(aText, 1, 2), Month = ImportDigits(aText, 4, 2), Year = ImportDigits(aText, 7, 4);
  if (Day < 0 || Month < 0 || Year < 0 || !TryEncodeDate(Year, Month, Day, aDate))
    throw EConvertError(u"'" + std::u16string(aText) + u"' is not a valid date");
  return true;
}

double ZTSysImportNumber(std::u16string_view aText) {
  const std::u16string Text(Trim(aText));
  if (Text.empty()) return 0;
  double Value = 0;
  // The finite test refuses infinities and NaN even if the parser accepts them.
  if (!TrySQLStrToDouble(Text, Value) || !std::isfinite(Value))
    throw EConvertError(u"'" + Text + u"' is not a valid floating point value");
  return Value;
}

std::u16string ZTSysFormatWithLiteral(std::u16string_view aSQL, std::u16string_view aText) {
  return FormatValues(aSQL, QuoteSQLString(aText));
}

// 1.237 becomes 123.7, then 124, then 1.24. std::round takes halves away from zero.
double ZTSysRoundAcreage(double aAcreage) { return std::round(aAcreage * 100.0) / 100.0; }

int32_t ZTSysFieldAtPosition(const std::vector<TZTSysFieldPosition>& aFields, std::u16string_view aLatitude,
                             std::u16string_view aLongitude) {
  const std::u16string LatitudeText(Trim(aLatitude)), LongitudeText(Trim(aLongitude));
  double Latitude = 0, Longitude = 0;
  // Text that is no number gives 0 just like a blank. PostFields then goes on to its insert, where
  // ZTSysImportNumber raises for such text.
  if (LatitudeText.empty() || LongitudeText.empty() || !TrySQLStrToDouble(LatitudeText, Latitude) ||
      !TrySQLStrToDouble(LongitudeText, Longitude))
    return 0;
  int32_t Match = 0;
  // The parsed numbers are compared exactly, with no tolerance: "6.50" finds a stored 6.5,
  // "6.5001" does not. The loop does not stop at a hit, so the last of several fields at one
  // position wins.
  for (const TZTSysFieldPosition& Field : aFields)
    if (Field.HasPosition && Field.Latitude == Latitude && Field.Longitude == Longitude) Match = Field.ID;
  return Match;
}

// ---- TZTSysImportForm ----

TZTSysImportForm::TZTSysImportForm(TComponent* AOwner, std::u16string_view aIniName, const std::u16string& aCaption,
                                   std::u16string_view aGridResource)
    : TZTSysRapidEntryForm(AOwner, aIniName, aCaption), FGridResource(aGridResource) {
  AsksBeforeClose = false;
  LocalExecQ = Make<TfwQuery>(this);
  TestingQ = Make<TfwQuery>(this);
  AddFetchButton(ZTSysImportFetchHint);
  tbShowFarmer = MainToolbar->AddButton(
      u"Show Farmer", 97, [this](TObject* S) { ShowFarmerClick(S); }, std::u16string(ZTSysImportShowFarmerHint));
  tbShowFarmer->SetEnabled(false);
  // DebuggerCheck may hold no function at all, hence the first test. Without a debugger
  // tbPostSingle stays null.
  if (const std::function<bool()>& UnderDebugger = DebuggerCheck(); UnderDebugger && UnderDebugger())
    tbPostSingle = MainToolbar->AddButton(u"Post Single", 30, [this](TObject* S) { PostSingleClick(S); }, u"");
  SetWidth(1300);
  SetHeight(Screen().Height() - 20);
  TCustomForm::SetPosition(poScreenCenter);
}

TZTSysImportForm::~TZTSysImportForm() {
  // The hook captures this form, so it is removed before the base classes are torn down; a later
  // scroll would otherwise call into a partly destroyed object.
  if (Grid != nullptr) Grid->CDS().AfterScroll = nullptr;
}

void TZTSysImportForm::DoShow() {
  TZTSysRapidEntryForm::DoShow();
  // Post stays off until Fetch has supplied rows.
  tbPost->SetEnabled(false);
}

void TZTSysImportForm::FetchClick(TObject*) {
  TClientDataSet& CDS = Grid->CDS();
  // The hook is off while rows load, so scrolls during loading do not reach RowChanged. It is
  // called once by hand below, when the grid and the flags are ready.
  CDS.AfterScroll = nullptr;
  Grid->SetSQLStr(ResByName(FGridResource)->SQLStr);
  tbPost->SetEnabled(true);
  // ID names the import row to be marked, and PID decides between updating a person and inserting
  // one, so neither may be edited in the grid.
  for (const char16_t* Name : {u"ID", u"PID"})
    if (TField* Field = CDS.FindField(Name)) Field->SetReadOnly(true);
  // Both flags must be set before RowChanged: FFetched lets it past its first test, and
  // FirstScroll makes it apply the display format again for this Fetch.
  FirstScroll = true;
  FFetched = true;
  RowChanged();
  CDS.AfterScroll = [this](TDataSet&) { RowChanged(); };
}

void TZTSysImportForm::RowChanged() {
  if (!FFetched) return;
  // This also runs on each move of PostAllRows, which is why the walk has to turn Post off once
  // more at its end.
  tbPost->SetEnabled(true);
  tbShowFarmer->SetEnabled(RowInt(u"PID") > 0);
  if (FirstScroll) {
    SetPositionFormat(*Grid);
    FirstScroll = false;
  }
}

void TZTSysImportForm::SetPositionFormat(TfwDataGrid& aGrid) {
  for (const char16_t* Name : {u"Latitude", u"Longitude"}) {
    if (TGridColumn* Column = aGrid.View().ColumnByField(Name)) Column->SetDisplayFormat(std::u16string(ZTSysPositionFormat));
  }
}

void TZTSysImportForm::ShowFarmerClick(TObject*) {
  const int32_t Person = RowInt(u"PID");
  if (Person < 1) return;
  if (TfwBusinessObject* People = BusObjByName(u"People")) People->SetID(Person);
}

std::u16string TZTSysImportForm::RowText(std::u16string_view aName) const {
  const TClientDataSet& CDS = Grid->CDS();
  if (!CDS.Active() || CDS.IsEmpty()) return {};
  return ImportFieldText(CDS, aName);
}

int32_t TZTSysImportForm::RowInt(std::u16string_view aName) const {
  const std::u16string Text(Trim(RowText(aName)));
  int32_t Value = 0;
  // Text that is no integer counts as 0 too, as does a grid that is closed or has no rows.
  return !Text.empty() && TryStrToInt(Text, Value) ? Value : 0;
}

std::vector<TZTSysFieldPosition> TZTSysImportForm::FarmerFields(int32_t aFarmer) {
  std::vector<TZTSysFieldPosition> Fields;
  ImportReadRows(
      *TestingQ, u" SELECT ID, Latitude, Longitude FROM FarmFields WHERE FarmersID = :1 ORDER BY ID ",
      [&](TfwQuery& Q) { Q.ParamByName(u"1")->SetAsInteger(aFarmer); },
      [&](TfwQuery& Q) {
        TZTSysFieldPosition Field;
        Field.ID = Q.Fields(0)->AsInteger();
        // A field lacking either coordinate is flagged, so that its default 0, 0 cannot match a
        // survey taken at 0, 0.
        Field.HasPosition = !Q.Fields(1)->IsNull() && !Q.Fields(2)->IsNull();
        if (Field.HasPosition) {
          Field.Latitude = Q.Fields(1)->AsFloat();
          Field.Longitude = Q.Fields(2)->AsFloat();
        }
        Fields.push_back(Field);
      });
  return Fields;
}

void TZTSysImportForm::BindSociety(TfwQuery& aQ, std::u16string_view aParam, int32_t aSociety) {
  ZTSysBindKey(aQ, aParam, aSociety);
}

void TZTSysImportForm::MarkImported(std::u16string_view aTable, int32_t aID) {
  // PostImportRow calls this inside the row's transaction, so a rollback takes the mark back
  // together with the rows it stands for.
  ZTSysExecWrite(*LocalExecQ, u" UPDATE " + QuoteIdentifier(aTable) + u" SET Imported = TRUE WHERE ID = :1 ",
                 [&](TfwQuery& Q) { Q.ParamByName(u"1")->SetAsInteger(aID); });
}

bool TZTSysImportForm::ImportedAlready(std::u16string_view aTable, int32_t aID) {
  // The table is asked, not the grid, whose rows date from the last Fetch. NULL or a missing row
  // counts as not imported.
  bool Imported = false;
  ImportReadRows(
      *TestingQ, u" SELECT Imported FROM " + QuoteIdentifier(aTable) + u" WHERE ID = :1 ",
      [&](TfwQuery& Q) { Q.ParamByName(u"1")->SetAsInteger(aID); },
      [&](TfwQuery& Q) { Imported = Imported || (!Q.Fields(0)->IsNull() && Q.Fields(0)->AsBoolean()); });
  return Imported;
}

bool TZTSysImportForm::PostRowInTransaction(int32_t aRow) {
  const std::u16string RowID = RowText(u"ID");
  // If 12 were counted so far and the row adds 3 before failing, the count goes back to 12.
  const int32_t Before = CountUpdated;
  try {
    ZTSysInTransaction([this] { PostImportRow(); });
  } catch (const std::exception& E) {
    // Nothing of the row was written, so nothing of it counts.
    CountUpdated = Before;
    ShowMessage(FormatValues(ZTSysImportRowFailed, aRow, RowID.empty() ? std::u16string() : u" (ID " + RowID + u")",
                             fwErrorText(E)));
    return false;
  }
  return true;
}

void TZTSysImportForm::PostAllRows() {
  TClientDataSet& CDS = Grid->CDS();
  tbPost->SetEnabled(false);
  CountUpdated = 0;
  if (CDS.Active()) {
    // Ends a pending edit first, so that the walk posts the values last typed into the grid.
    CDS.CheckBrowseMode();
    CDS.First();
    // The detail grids follow the current row even when the first row did not move.
    RowChanged();
    const int32_t Rows = CDS.RecordCount();
    for (int32_t Row = 1; Row <= Rows; ++Row) {
      if (!PostRowInTransaction(Row)) break;
      // Moving on fires AfterScroll and with it RowChanged, so the detail grids hold the next
      // row's fields and caretakers before that row is posted. A row that PostImportRow merely
      // skips counts as success and does not stop the walk.
      CDS.Next();
    }
  }
  // RowChanged has turned Post on again during the walk. After this, the next row change enables
  // it once more; ImportedAlready is what keeps posted rows from being written twice.
  tbPost->SetEnabled(false);
  ShowTimedMessage(FormatValues(ZTSysImportRecordsUpdated, CountUpdated));
}

// CountUpdated is not reset here, so it keeps growing until the next PostAllRows. The blank-count
// scan is not run either; a blank count is only met in PostInspection.
bool TZTSysImportForm::PostSingleRow() {
  TClientDataSet& CDS = Grid->CDS();
  if (!CDS.Active() || CDS.IsEmpty()) return false;
  CDS.CheckBrowseMode();
  return PostRowInTransaction(CDS.RecNo());
}

void TZTSysImportForm::PostSingleClick(TObject*) { PostSingleRow(); }

// ---- TfmImportInspections ----

TfmImportInspections::TfmImportInspections(TComponent* AOwner, std::u16string_view aIniName,
                                           const std::u16string& aCaption)
    : TZTSysImportForm(AOwner, aIniName, aCaption, ZTSysImportInspectionsResource) {
  // Both texts are templates: RowChanged puts the current row's ZTID into them as a quoted
  // literal.
  FieldsDataSQLStr = ResByName(ZTSysImportFieldsResource)->SQLStr;
  CaretakersDataSQLStr = ResByName(ZTSysImportCaretakersResource)->SQLStr;
  tbUnimported = MainToolbar->AddButton(
      u"Unimported Records", 91, [this](TObject* S) { UnimportedRecordsClick(S); },
      std::u16string(ZTSysImportUnimportedHint));

  Grid->SetAlign(alTop);
  // Leaves 200 for the detail grids but never goes below 100: a form height of 1060 gives 860, one
  // of 250 gives 100 instead of 50.
  Grid->SetHeight(std::max<int32_t>(Height() - 200, 100));
  Splitter = Make<TfwSplitter>(this, alTop);
  Splitter->SetName(u"Splitter");
  // The tops put grid, splitter and panel one below the other. A grid at top 30 with height 860
  // puts the splitter at 891.
  Splitter->SetTop(Grid->Top() + Grid->Height() + 1);
  HolderPanel = Make<TPanel>(this);
  HolderPanel->SetName(u"HolderPanel");
  HolderPanel->SetParent(this);
  HolderPanel->SetCaption(u"");
  HolderPanel->SetTop(Splitter->Top() + Splitter->Height() + 1);
  HolderPanel->SetAlign(alClient);
  // HolderPanel is both owner and parent of the two detail grids. They get no SQL here; RowChanged
  // supplies it for each row.
  auto MakeDetail = [this](const std::u16string& aName, const std::u16string& aTable) {
    auto* Detail = Make<TfwChildDataGrid>(HolderPanel);
    Detail->SetName(aName);
    Detail->SetParent(HolderPanel);
    Detail->SetTableName(aTable);
    Detail->Toolbar().SetVisible(false);
    Detail->Grid().SetShowGroupBox(false);
    Detail->View().SetCellAutoHeight(true);
    return Detail;
  };
  FieldDetailsGrid = MakeDetail(u"FieldDetailsGrid", u"ImportFarmDetails");
  FieldDetailsGrid->SetAlign(alLeft);
  FieldDetailsGrid->SetWidth(400);
  ChildSplitter = Make<TfwSplitter>(HolderPanel, alLeft);
  ChildSplitter->SetName(u"ChildSplitter");
  ChildSplitter->SetParent(HolderPanel);
  ChildSplitter->SetLeft(FieldDetailsGrid->Left() + FieldDetailsGrid->Width() + 40);
  CaretakersDetailsGrid = MakeDetail(u"CaretakersDetailsGrid", u"ImportCaretakers");
  CaretakersDetailsGrid->SetAlign(alClient);
}

void TfmImportInspections::RowChanged() {
  const bool Fetched = Grid->CDS().Active();
  // Remembered before the base step, which clears FirstScroll; read afterwards it would always be
  // false once rows are fetched, and the field grid would never get its position format.
  const bool First = FirstScroll;
  TZTSysImportForm::RowChanged();
  if (!Fetched) return;
  const std::u16string ZTID = RowText(u"ZTID");
  // The qualified call runs TfwDataGrid's own SetSQLStr, whatever TfwChildDataGrid may declare
  // under that name.
  FieldDetailsGrid->TfwDataGrid::SetSQLStr(ZTSysFormatWithLiteral(FieldsDataSQLStr, ZTID));
  CaretakersDetailsGrid->TfwDataGrid::SetSQLStr(ZTSysFormatWithLiteral(CaretakersDataSQLStr, ZTID));
  if (First) SetPositionFormat(*FieldDetailsGrid);
}

void TfmImportInspections::CloseDetailQueries() {
  for (TfwChildDataGrid* Detail : {FieldDetailsGrid, CaretakersDetailsGrid})
    if (TfwQuery* Q = Detail->Q()) Q->CloseUnprepare();
}

bool TfmImportInspections::FindBlankCount(int32_t& aID, std::u16string& aColumn) {
  TClientDataSet& CDS = Grid->CDS();
  bool Found = false;
  // The scan must not refill the detail grids row by row.
  const TDataSetNotifyEvent Scroll = std::exchange(CDS.AfterScroll, nullptr);
  const TBookmark Mark = CDS.GetBookmark();
  // Next runs once more after a hit before Found ends the loop, so the ID is read inside the body,
  // while the row is still current.
  for (CDS.First(); !CDS.Eof() && !Found; CDS.Next()) {
    for (const char16_t* Name : {u"CountWorkers", u"HouseholdSize", u"CountFarms"}) {
      if (!Trim(ImportFieldText(CDS, Name)).empty()) continue;
      aID = RowInt(u"ID");
      aColumn = Name;
      Found = true;
      break;
    }
  }
  // The old row is restored while the hook is still off. The detail grids were not touched during
  // the scan, so they still fit that row and need no refill.
  CDS.GotoBookmark(Mark);
  CDS.AfterScroll = Scroll;
  return Found;
}

void TfmImportInspections::tbPostClick(TObject*) {
  TClientDataSet& CDS = Grid->CDS();
  if (!CDS.Active()) return;
  if (!GlobalDialogs()->SimpleCheck(std::u16string(ZTSysImportQuestion))) return;
  // Pending edits are saved before the scan, so a count the user has just typed in is seen.
  CDS.CheckBrowseMode();
  int32_t ID = 0;
  std::u16string Column;
  // One blank count anywhere in the grid stops the whole post before the first write. The scan
  // covers rows that are already imported as well.
  if (FindBlankCount(ID, Column)) {
    ShowMessage(FormatValues(ZTSysImportBlankCount, ID, Column));
    return;
  }
  PostAllRows();
}

void TfmImportInspections::UnimportedRecordsClick(TObject*) {
  // The list is made once and kept. Later clicks reload its rows, so it shows what has been
  // imported since.
  if (UnimportedDataGridForm == nullptr) {
    UnimportedDataGridForm = Make<TfwListGridForm>(this, u"UnimportedDataGridForm");
    UnimportedDataGridForm->RefreshOnOpen = true;
    UnimportedDataGridForm->SetSQLStr(ResByName(ZTSysUnimportedResource)->SQLStr);
    TfwListGridForm* List = UnimportedDataGridForm;
    List->MainToolbar->AddButton(
        u"Refresh", 48, [List](TObject*) { List->Grid->RefreshData(); }, u"");
  } else {
    UnimportedDataGridForm->Grid->RefreshData();
  }
  UnimportedDataGridForm->Show();
}

void TfmImportInspections::PostImportInspectionRow() {
  const int32_t Society = RowInt(u"SocietiesID");
  // A row without a society, or one posted before, is left as it is: no write, no mark, no count.
  // RowInt also gives 0 for a society text that is no integer.
  if (Society == 0 || ImportedAlready(u"ImportInspections", RowInt(u"ID"))) return;
  // PostPerson returns the PID it was given, the ID of a new person, or 0 when it makes none. In
  // the last case the dependent rows are skipped, yet the import row is still marked and counted.
  int32_t Person = PostPerson(Society, RowInt(u"PID"));
  if (Person > 0) {
    PostPhone(Person);
    PostInspection(Society, Person);
    PostFields(Society, Person);
    PostCaretakers(Society, Person);
  }
  const int32_t ImportID = RowInt(u"ID");
  MarkImported(u"ImportInspections", ImportID);
  DBObject()->LogEditHistory(u"ImportInspections", u"Ins", -1, ImportID);
  // The import row itself counts as one. A new person with a new phone, an inspection, two new
  // fields and one new caretaker with a mobile number gives 1 + 1 + 1 + 2 + 2 + 1 = 8.
  ++CountUpdated;
  LocalExecQ->CloseUnprepare();
  TestingQ->CloseUnprepare();
}

int32_t TfmImportInspections::PostPerson(int32_t aSociety, int32_t aPerson) {
  const std::u16string First = RowText(u"FirstName"), Last = RowText(u"LastName");
  // Lists and searches show people by their full name.
  const std::u16string FullName(Trim(First + u" " + Last));
  // Binds the parameters the UPDATE and the INSERT share, so their numbers must mean the same in
  // both texts. :6 belongs to the UPDATE alone, :7 and :8 to the INSERT.
  auto BindPerson = [&](TfwQuery& Q) {
    Q.ParamByName(u"1")->SetAsString(First);
    Q.ParamByName(u"2")->SetAsString(Last);
    Q.ParamByName(u"9")->SetAsString(FullName);
    ImportBindDate(Q, u"3", RowText(u"DateOfBirth"));
    Q.ParamByName(u"4")->SetAsString(RowText(u"NIA"));
    Q.ParamByName(u"5")->SetAsInteger(ZTSysImportGenderID(RowText(u"Gender")));
  };
  if (aPerson > 0) {
    // All six columns are written whatever the survey holds, so a blank DateOfBirth sets the
    // stored one to NULL. The person's society and ZTIDNum are not changed on this path.
    ZTSysExecWrite(*LocalExecQ,
                   u" UPDATE People SET FirstName = :1, LastName = :2, DateOfBirth = :3, IDCardNumber = :4, "
                   u"GenderID = :5, FullName = :9 WHERE ID = :6 ",
                   [&](TfwQuery& Q) {
                     BindPerson(Q);
                     Q.ParamByName(u"6")->SetAsInteger(aPerson);
                   });
    DBObject()->LogEditHistory(u"People", u"Import-Upd", -1, aPerson);
    ++CountUpdated;
    return aPerson;
  }
  // A negative society still allows the update above, but no new person is made for it.
  if (aSociety < 0) return 0;
  const int32_t Person = ZTSysInsertWithID(
      *LocalExecQ,
      u" INSERT INTO People (ID, FirstName, LastName, DateOfBirth, IDCardNumber, GenderID, FullName, SocietiesID, "
      u"PersonTypeID) VALUES (:ID, :1, :2, :3, :4, :5, :9, :7, :8) ",
      [&](TfwQuery& Q) {
        BindPerson(Q);
        Q.ParamByName(u"7")->SetAsInteger(aSociety);
        Q.ParamByName(u"8")->SetAsInteger(ZTSysFarmerPersonTypeID);
      });
  DBObject()->LogEditHistory(u"People", u"Import-Ins", -1, Person);
  // The Farmers row takes the new person's ID as its own, so the People insert has to come first.
  // The two rows together add one to the count.
  ZTSysExecWrite(*LocalExecQ, u" INSERT INTO Farmers (ID, ZTIDNum) VALUES (:1, :2) ", [&](TfwQuery& Q) {
    Q.ParamByName(u"1")->SetAsInteger(Person);
    Q.ParamByName(u"2")->SetAsString(RowText(u"ZTID"));
  });
  DBObject()->LogEditHistory(u"Farmers", u"Import-Ins", -1, Person);
  ++CountUpdated;
  return Person;
}

void TfmImportInspections::PostPhone(int32_t aPerson) {
  const std::u16string Mobile = RowText(u"MobileNum");
  // Texts of four characters or fewer are not taken as numbers. Longer ones are compared with the
  // stored numbers as plain text, so the same digits spaced differently are added as another
  // phone.
  if (Mobile.size() <= 4) return;
  bool Known = false;
  // Only the person's own numbers: a caretaker's row may carry the same identity.
  ImportReadRows(
      *TestingQ, u" SELECT PhoneNumber FROM Phones WHERE LinkTable = 'People' AND LinkID = :1 ",
      [&](TfwQuery& Q) { Q.ParamByName(u"1")->SetAsInteger(aPerson); },
      [&](TfwQuery& Q) { Known = Known || Q.Fields(0)->AsString() == Mobile; });
  if (Known) return;
  const int32_t Phone = ZTSysInsertWithID(
      *LocalExecQ,
      u" INSERT INTO Phones (ID, LinkID, LinkTable, PhoneNumber, PhonesTypeID) VALUES (:ID, :1, 'People', :2, :3) ",
      [&](TfwQuery& Q) {
        Q.ParamByName(u"1")->SetAsInteger(aPerson);
        Q.ParamByName(u"2")->SetAsString(Mobile);
        Q.ParamByName(u"3")->SetAsInteger(ZTSysMobilePhonesTypeID);
      });
  DBObject()->LogEditHistory(u"Phones", u"Import-Ins", -1, Phone);
  ++CountUpdated;
}

void TfmImportInspections::PostInspection(int32_t aSociety, int32_t aPerson) {
  // StrToInt raises on a blank, which fails the row. PostAllRows gets here from the Post button
  // only after FindBlankCount found none of these three blank; Post Single comes without that
  // check.
  auto Count = [this](std::u16string_view aName) { return StrToInt(Trim(RowText(aName))); };
  const int32_t Workers = Count(u"CountWorkers"), Household = Count(u"HouseholdSize"), Farms = Count(u"CountFarms");
  const std::u16string Hired(Trim(RowText(u"CountHiredWorkers")));
  // CountHiredWorkers is not among the columns FindBlankCount checks, so a blank is accepted here
  // and stored as 0.
  const int32_t HiredCount = Hired.empty() ? 0 : StrToInt(Hired);
  // No earlier inspection is looked for: each posted row adds one. The ImportedAlready test in
  // PostImportInspectionRow is what prevents a second one from the same row.
  const int32_t Inspection = ZTSysInsertWithID(
      *LocalExecQ,
      u" INSERT INTO Inspections (ID, FarmersID, SocietiesID, CountPermanentWorkers, HouseholdSize, TotalNumPlots, "
      u"DateDone, CountTemporaryWorkers) VALUES (:ID, :1, :2, :3, :4, :5, :6, :7) ",
      [&](TfwQuery& Q) {
        Q.ParamByName(u"1")->SetAsInteger(aPerson);
        BindSociety(Q, u"2", aSociety);
        Q.ParamByName(u"3")->SetAsInteger(Workers);
        Q.ParamByName(u"4")->SetAsInteger(Household);
        Q.ParamByName(u"5")->SetAsInteger(Farms);
        ImportBindDate(Q, u"6", RowText(u"DateInspection"));
        Q.ParamByName(u"7")->SetAsInteger(HiredCount);
      });
  DBObject()->LogEditHistory(u"Inspections", u"Import-Ins", -1, Inspection);
  ++CountUpdated;
}

void TfmImportInspections::PostFields(int32_t aSociety, int32_t aPerson) {
  TDataSet* Details = FieldDetailsGrid->DataSet();
  // The rows come from the detail grid, not from a query of their own, so RowChanged must have run
  // for the current import row. No detail rows is a normal case and writes nothing.
  if (Details == nullptr || !Details->Active() || Details->IsEmpty()) return;
  const std::vector<TZTSysFieldPosition> Fields = FarmerFields(aPerson);
  const std::u16string DateText = RowText(u"DateInspection");
  for (Details->First(); !Details->Eof(); Details->Next()) {
    const int32_t ImportID = Details->FieldByName(u"ID")->AsInteger();
    const std::u16string Latitude = ImportFieldText(*Details, u"Latitude"), Longitude = ImportFieldText(*Details, u"Longitude");
    const double Acreage = ZTSysImportNumber(ImportFieldText(*Details, u"Acreage"));
    const int32_t Match = ZTSysFieldAtPosition(Fields, Latitude, Longitude);
    if (Match == 0) {
      // The matching has only compared the texts; here they are converted for storing. A blank
      // gives 0 and any other text that is no number raises.
      const double Lat = ZTSysImportNumber(Latitude), Long = ZTSysImportNumber(Longitude);
      const int32_t Field = ZTSysInsertWithID(
          *LocalExecQ,
          u" INSERT INTO FarmFields (ID, FarmersID, SocietiesID, AcreageTotal, Latitude, Longitude, DateDone) "
          u"VALUES (:ID, :1, :2, :3, :4, :5, :6) ",
          [&](TfwQuery& Q) {
            Q.ParamByName(u"1")->SetAsInteger(aPerson);
            BindSociety(Q, u"2", aSociety);
            Q.ParamByName(u"3")->SetAsFloat(Acreage);
            Q.ParamByName(u"4")->SetAsFloat(Lat);
            Q.ParamByName(u"5")->SetAsFloat(Long);
            ImportBindDate(Q, u"6", DateText);
          });
      // Each detail row is marked in its own import table as it is taken over; the inspection
      // row's mark follows after all details.
      MarkImported(u"ImportFarmDetails", ImportID);
      DBObject()->LogEditHistory(u"FarmFields", u"Import-Ins", -1, Field);
    } else {
      // A known field only gets its acreage changed; its position, society and date stay as
      // stored.
      ZTSysExecWrite(*LocalExecQ, u" UPDATE FarmFields SET AcreageTotal = :1 WHERE ID = :2 ", [&](TfwQuery& Q) {
        Q.ParamByName(u"1")->SetAsFloat(ZTSysRoundAcreage(Acreage));
        Q.ParamByName(u"2")->SetAsInteger(Match);
      });
      MarkImported(u"ImportFarmDetails", ImportID);
      DBObject()->LogEditHistory(u"FarmFields", u"Import-Up", -1, Match);
    }
    ++CountUpdated;
  }
}

void TfmImportInspections::PostCaretakers(int32_t aSociety, int32_t aPerson) {
  TDataSet* Details = CaretakersDetailsGrid->DataSet();
  if (Details == nullptr || !Details->Active() || Details->IsEmpty()) return;
  // Holds the farmer's stored caretakers as ID and name, read once before the walk over the detail
  // rows.
  std::vector<std::pair<int32_t, std::u16string>> Caretakers;
  ImportReadRows(
      *TestingQ, u" SELECT ID, CaretakerName FROM Caretakers WHERE FarmersID = :1 ORDER BY ID ",
      [&](TfwQuery& Q) { Q.ParamByName(u"1")->SetAsInteger(aPerson); },
      [&](TfwQuery& Q) { Caretakers.emplace_back(Q.Fields(0)->AsInteger(), Q.Fields(1)->AsString()); });
  for (Details->First(); !Details->Eof(); Details->Next()) {
    const int32_t ImportID = Details->FieldByName(u"ID")->AsInteger();
    const std::u16string Name = ImportFieldText(*Details, u"CaretakerName"), NIA = ImportFieldText(*Details, u"NIA");
    int32_t Caretaker = 0;
    // Names must be equal to the letter, case included. With several caretakers of one name the
    // last, which has the highest ID, is taken.
    for (const auto& [ID, Existing] : Caretakers)
      if (Existing == Name) Caretaker = ID;
    if (Caretaker == 0) {
      Caretaker = ZTSysInsertWithID(
          *LocalExecQ,
          u" INSERT INTO Caretakers (ID, FarmersID, SocietiesID, CaretakerName, CaretakerGenderID, IDCardNumber) "
          u"VALUES (:ID, :1, :2, :3, :4, :5) ",
          [&](TfwQuery& Q) {
            Q.ParamByName(u"1")->SetAsInteger(aPerson);
            BindSociety(Q, u"2", aSociety);
            Q.ParamByName(u"3")->SetAsString(Name);
            Q.ParamByName(u"4")->SetAsInteger(ZTSysImportGenderID(ImportFieldText(*Details, u"Gender")));
            Q.ParamByName(u"5")->SetAsString(NIA);
          });
      MarkImported(u"ImportCaretakers", ImportID);
      DBObject()->LogEditHistory(u"Caretakers", u"Import-Ins", -1, Caretaker);
      ++CountUpdated;
    } else if (!NIA.empty()) {
      // Reached only with a non-blank NIA, so a survey without a card number leaves the stored one
      // as it is. The stored gender is not changed.
      ZTSysExecWrite(*LocalExecQ, u" UPDATE Caretakers SET IDCardNumber = :1 WHERE ID = :2 ", [&](TfwQuery& Q) {
        Q.ParamByName(u"1")->SetAsString(NIA);
        Q.ParamByName(u"2")->SetAsInteger(Caretaker);
      });
      MarkImported(u"ImportCaretakers", ImportID);
      DBObject()->LogEditHistory(u"Caretakers", u"Import-Up", -1, Caretaker);
      ++CountUpdated;
    }
    // From here on Caretaker is valid for both cases, found or just inserted, so a known caretaker
    // can gain a new number too.
    const std::u16string Mobile = ImportFieldText(*Details, u"MobileNum");
    if (Mobile.empty()) continue;
    // Any returned row means the number is already stored for this caretaker. The LinkTable test
    // matters because People and Caretakers share the Phones table, and the same LinkID may occur
    // under both.
    bool Known = false;
    ImportReadRows(
        *TestingQ, u" SELECT ID FROM Phones WHERE LinkTable = 'Caretakers' AND LinkID = :1 AND PhoneNumber = :2 ",
        [&](TfwQuery& Q) {
          Q.ParamByName(u"1")->SetAsInteger(Caretaker);
          Q.ParamByName(u"2")->SetAsString(Mobile);
        },
        [&](TfwQuery&) { Known = true; });
    if (Known) continue;
    ZTSysExecWrite(*LocalExecQ,
                   u" INSERT INTO Phones (LinkID, LinkTable, PhoneNumber, PhonesTypeID) VALUES (:1, 'Caretakers', :2, :3) ",
                   [&](TfwQuery& Q) {
                     Q.ParamByName(u"1")->SetAsInteger(Caretaker);
                     Q.ParamByName(u"2")->SetAsString(Mobile);
                     Q.ParamByName(u"3")->SetAsInteger(ZTSysMobilePhonesTypeID);
                   });
    ++CountUpdated;
  }
}

}  // namespace kvr
