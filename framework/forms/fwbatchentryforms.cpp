/*
 * Grid forms for entering many rows at once: the rows sit in the grid's client dataset, and Post
 * carries them further. The shared base form treats the Enabled state of its Post button as the
 * mark for unposted data, set by edits and checked on closing. The forecast form fills the grid
 * with interpolated rows from a few start and end values, inserts them one by one on Post, and
 * remembers the new identities for Undo. The rapid entry form shows the rows of a resource's SQL
 * and hands them to that resource's script on Post.
 */
#include "framework/forms/fwbatchentryforms.h"

#include "engine/base/kvrsqltext.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "framework/model/fwboactions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwscriptdm.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uicontainers.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace kvr {

// ---- Forecast rows ----

double ForecastStep(double aStart, double aEnd, int32_t aCount) {
  // A single row has no gap to spread the difference over, and the division below would be by
  // zero.
  if (aCount < 2) return 0;
  // The rows have one gap fewer than their count: 12 rows from 0 to 110 give 110 / 11 = 10 per
  // row.
  return (aEnd - aStart) / (aCount - 1);
}

// Each date is counted from the start and not from the row before, so a day cut short in one month
// does not carry on: a monthly series from 31 January goes to the last day of February and then to
// 31 March.
double ForecastDate(double aStart, TDateIncrementPeriod aPeriod, int32_t aDaysIncrement, int32_t aRow) {
  switch (aPeriod) {
    case dipWeekly:
    case dipCustom:
      return aStart + static_cast<double>(aDaysIncrement) * aRow;
    case dipMonthly:
    case dipAnnual: {
      const double Day = std::floor(aStart);
      const TDateTimeParts Parts = DecodeDateTime(Day);
      const int32_t Months = aPeriod == dipMonthly ? aRow : 12 * aRow;
      // Months are counted from zero so that the division carries into the year. November 2023
      // plus 3 is 2023 * 12 + 10 + 3 = 24289, which gives year 2024 and remainder 1, so February.
      const int32_t Total = Parts.Year * 12 + (Parts.Month - 1) + Months;
      const int32_t Year = Total / 12, Month = Total % 12 + 1;
      double Result = 0;
      // The day is cut to the length of the target month, as when 29 February 2024 plus one year
      // becomes 28 February 2025. A date that cannot be encoded falls back to the start.
      if (!TryEncodeDate(Year, Month, std::min(Parts.Day, DaysInMonth(Year, Month)), Result)) return aStart;
      // Puts back the time of day that floor took off.
      return Result + (aStart - Day);
    }
    case dipUnKnown:
      break;
  }
  return aStart;
}

namespace {

// The Types identity and name of the chosen period; -1 and empty while none is chosen.
int32_t BatchPeriodID(TfwComboBox& aCombo) {
  const int32_t Index = aCombo.ItemIndex();
  if (Index < 0 || Trim(aCombo.Text()).empty()) return -1;
  return aCombo.ID();
}

// Text that is not a number counts as 0, so the check for all-zero values also catches unreadable
// entries.
double BatchEntryNumber(const TEdit& aEdit) {
  double Value = 0;
  return TryStrToFloat(Trim(aEdit.Text()), Value) ? Value : 0;
}

bool BatchExecutedOK(const std::u16string& aResult) {
  // Searching backwards from position 0 can match only at the very start, so this is a prefix test
  // and the result may carry more text after it.
  return aResult.rfind(u"SQL Executed OK", 0) == 0;
}

template <class T>
T* BatchMakeAt(TWinControl* aParent, const std::u16string& aName, int32_t aLeft, int32_t aTop, int32_t aWidth,
               int32_t aHeight) {
  // The parent is passed as the owner too, so the control belongs to the panel it sits on.
  auto* Control = Make<T>(aParent);
  Control->SetName(aName);
  Control->SetParent(aParent);
  Control->SetBounds(aLeft, aTop, aWidth, aHeight);
  return Control;
}

TLabel* BatchMakeLabel(TWinControl* aParent, const std::u16string& aName, const std::u16string& aCaption,
                       int32_t aLeft, int32_t aTop, int32_t aWidth, int32_t aHeight) {
  auto* Label = BatchMakeAt<TLabel>(aParent, aName, aLeft, aTop, aWidth, aHeight);
  Label->SetCaption(aCaption);
  return Label;
}

TMaskEdit* BatchDigitsEdit(TWinControl* aParent, const std::u16string& aName, const std::u16string& aText,
                           int32_t aLeft, int32_t aTop) {
  auto* Edit = BatchMakeAt<TMaskEdit>(aParent, aName, aLeft, aTop, 100, 26);
  Edit->SetNumbersOnly(true);
  Edit->SetText(aText);
  return Edit;
}

}  // namespace

// ---- TfwCDSGridForm ----

TfwCDSGridForm::TfwCDSGridForm(TComponent* AOwner, std::u16string_view aIniName,
                               const std::u16string& aCaption)
    : TfwForm(AOwner, aIniName), FReportItems(*this, [this] { return static_cast<TDataSet*>(Grid->Q()); }) {
  // FReportItems was given a function instead of a dataset because the grid is made only here; the
  // function must not be called before this line.
  Grid = Make<TfwCDSGrid>(this);
  Grid->SetParent(this);
  Grid->SetAlign(alClient);
  Grid->Toolbar().SetVisible(false);
  SetGridFormView(*Grid);
  // The main form becomes the popup parent, unless there is none or this form is itself the main
  // one.
  if (TCustomForm* Main = Application().MainForm(); Main != nullptr && Main != this) SetPopupParent(Main);
  SetCaption(aCaption);
  Grid->SetTabOrder(0);
  tbPost = MainToolbar->AddButton(
      u"&Post", 6, [this](TObject* Sender) { tbPostClick(Sender); },
      u"Click to post data changes to the database.");
  TCustomForm::SetPosition(poMainFormCenter);
  Grid->CDS().AfterEdit = [this](TDataSet& aDataSet) { CDSAfterEdit(aDataSet); };
}

TfwCDSGridForm::~TfwCDSGridForm() {
  // The handler captures this form, so it is taken off before the form's own part is gone.
  if (Grid != nullptr) Grid->CDS().AfterEdit = nullptr;
}

void TfwCDSGridForm::DoShow() {
  // Construction can leave Post enabled, as FetchClick does in the rapid entry form, so each
  // showing starts with it off.
  if (tbPost != nullptr) tbPost->SetEnabled(false);
  TfwForm::DoShow();
}

void TfwCDSGridForm::AddReport(int32_t aID) {
  FReportItems.Add(aID);
}

void TfwCDSGridForm::RefreshData() {
  Grid->RerunStatement();
  // Turned off after the rerun, so that an event raised while the rows are reloaded cannot leave
  // Post enabled.
  tbPost->SetEnabled(false);
}

// Writes nothing itself: the derived forms store their rows or run their script first, then call
// this to clear the unposted mark and report completion.
void TfwCDSGridForm::tbPostClick(TObject*) {
  tbPost->SetEnabled(false);
  ShowTimedMessageFmt(SActionCompleteFor, Caption());
}

void TfwCDSGridForm::tbCloseClick(TObject* Sender) {
  // An enabled Post over an open dataset means unposted data, so the user is asked and a refusal
  // keeps the form open. Otherwise the form closes with just a short message.
  if (!tbPost->Enabled() || !Grid->CDS().Active())
    ShowTimedMessage(SActionComplete);
  else if (!GlobalDialogs()->SimpleCheck(std::u16string(SDataNotPosted)))
    return;
  if (TfwQuery* Q = Grid->Q(); Q != nullptr) Q->CloseUnprepare();
  TfwForm::tbCloseClick(Sender);
}

void TfwCDSGridForm::CDSAfterEdit(TDataSet&) {
  tbPost->SetEnabled(true);
}

// ---- TfwForecastsEntryGrid ----

TfwForecastsEntryGrid::TfwForecastsEntryGrid(TComponent* AOwner, const std::u16string& aTableName)
    : TfwCDSGridForm(AOwner, aTableName + u"ForecastsGrid", u"Forecast Batch Entry Screen"),
      FTableName(aTableName) {
  tbPost->SetEnabled(false);
  tbPost->SetCaption(u"Insert New Forecasts");
  tbPost->SetWidth(180);
  SetWidth(840);
  SetHeight(840);
  MainToolbar->AddButtonWithWideCaption(
      u"Activate", 30, [this](TObject* Sender) { ActivateAndInsertIntoGridClick(Sender); },
      u"Activate the Grid, adding the correct number of rows");
  // The button is found by the caption given just above, so the two texts must be changed
  // together.
  tbActivate = dynamic_cast<TToolButton*>(MainToolbar->ControlByCaption(u"Activate"));
  tbUndo = MainToolbar->AddButton(
      u"Undo", 8, [this](TObject* Sender) { UndoClick(Sender); }, u"Undo last insert of Forecast records");
  // There is nothing to undo until an insert has returned identities.
  if (tbUndo != nullptr) tbUndo->SetEnabled(false);
  Grid->SetTableName(u"Forecasts");
}

// The entry controls are null until this has run. The methods that can be called earlier, such as
// SetTableName and SetLinkID, store their value and check for null, and the end of this method
// applies what they stored.
void TfwForecastsEntryGrid::CreateGUI() {
  TfwCDSGridForm::CreateGUI();
  pnlInfo = Make<TPanel>(this);
  pnlInfo->SetName(u"pnlInfo");
  pnlInfo->SetParent(this);
  pnlInfo->SetCaption(u"");
  pnlInfo->SetBounds(0, MainToolbar->Top() + MainToolbar->Height(), 823, 161);
  pnlInfo->SetAlign(alTop);
  pnlInfo->Font().SetName(u"Tahoma");
  pnlInfo->Font().SetSize(11);
  TWinControl* P = pnlInfo;
  lblTableName = BatchMakeLabel(P, u"lblTableName", u"", 11, 10, 47, 23);
  lblTableName->Font().SetSize(14);
  lblTableName->Font().SetStyle(TFontStyles{fsBold});
  lblName = BatchMakeLabel(P, u"lblName", u"Name", 11, 40, 37, 18);
  lblStartDate = BatchMakeLabel(P, u"lblStartDate", u"DateStart", 11, 72, 58, 18);
  lblPeriodType = BatchMakeLabel(P, u"lblPeriodType", u"PeriodType", 11, 121, 70, 18);
  lblCountEntries = BatchMakeLabel(P, u"lblRecordsToInsert", u"RecordsToInsert", 260, 72, 80, 18);
  lblQuantity = BatchMakeLabel(P, u"lblQuantity", u"Quantity", 488, 40, 53, 18);
  lblValue = BatchMakeLabel(P, u"lblValue", u"Value", 488, 72, 35, 18);
  lblStart = BatchMakeLabel(P, u"lblStart", u"Start", 576, 14, 29, 18);
  lblEnd = BatchMakeLabel(P, u"lblEnd", u"End", 701, 14, 29, 18);
  Bevel1 = BatchMakeAt<TBevel>(P, u"Bevel1", 9, 105, 793, 4);
  edtName = BatchMakeAt<TEdit>(P, u"edtName", 104, 37, 356, 26);
  edtName->SetText(u"");
  // The rows' Name holds 40 characters.
  edtName->SetMaxLength(40);
  edtQtyStart = BatchDigitsEdit(P, u"edtQtyStart", u"0", 576, 37);
  edtQtyEnd = BatchDigitsEdit(P, u"edtQtyEnd", u"0", 701, 37);
  edtValueStart = BatchDigitsEdit(P, u"edtValueStart", u"0", 576, 69);
  edtValueEnd = BatchDigitsEdit(P, u"edtValueEnd", u"0", 701, 69);
  edtCountEntries = BatchDigitsEdit(P, u"edtCountEntries", u"12", 360, 69);
  dtStart = BatchMakeAt<TDateTimePicker>(P, u"dtStart", 104, 69, 121, 26);
  // The picker gets the day alone, without the time of the clock.
  dtStart->SetDate(std::floor(Clock().Now()));
  PeriodLookup = Make<TfwComboBox>(P);
  PeriodLookup->SetName(u"PeriodLookup");
  PeriodLookup->SetParent(P);
  PeriodLookup->SetBounds(104, 118, 121, 26);
  // The name becomes the combo's text, which DateIncrementPeriod compares, and the ID becomes the
  // PeriodTypeID of the inserted rows.
  PeriodLookup->SetSQLStr(
      u" SELECT Name, ID  FROM Types  WHERE LinkTable = 'Forecasts'  AND LinkField = 'PeriodTypeID' ");
  // Fixed size and wrapped before the text arrives, so that the text cannot widen it.
  lblDescription = BatchMakeAt<TLabel>(P, u"lblDescription", 256, 114, 561, 44);
  lblDescription->SetAutoSize(false);
  lblDescription->SetWordWrap(true);
  lblDescription->SetCaption(
      u"Forecasts batch entry. Enter values in the above fields, and Activate. The system will use the data "
      u"you have "
      u"added to create a set of data which you can manually edit and update. Click \"Post\" to actually "
      u"insert these "
      u"rows into the database.");
  lblDescription->SetBounds(256, 114, 561, 44);
  int32_t Order = 0;
  for (TWinControl* Control :
       std::initializer_list<TWinControl*>{edtName, edtValueEnd, edtQtyEnd, edtValueStart, edtQtyStart,
                                           edtCountEntries, dtStart, PeriodLookup})
    Control->SetTabOrder(Order++);
  ShowTableCaption();
  // A link given before the controls existed could not be shown then; setting it again now
  // composes the caption.
  if (FLinkID > 0) SetLinkID(FLinkID);
}

void TfwForecastsEntryGrid::ShowTableCaption() {
  if (lblTableName != nullptr) lblTableName->SetCaption(u"Add forecasts for table: " + FTableName);
}

// Call this before SetLinkID: that method looks up the business object by this name, and the
// caption set here replaces the one it composed. The settings name follows the table as well.
void TfwForecastsEntryGrid::SetTableName(const std::u16string& aTableName) {
  FTableName = aTableName;
  IniName = FrameworkFunctions()->RemoveSpacesCommasStops(aTableName + u"ForecastsGrid");
  ShowTableCaption();
}

void TfwForecastsEntryGrid::SetLinkID(int32_t Value) {
  FLinkID = Value;
  if (lblTableName == nullptr) return;
  // Zero and below mean no link; the insert then leaves out the LinkID column. With a link but no
  // business object for the table, the caption stays as it was.
  if (Value <= 0) {
    ShowTableCaption();
    return;
  }
  if (TfwBusinessObject* BO = BusObjByName(FTableName); BO != nullptr)
    lblTableName->SetCaption(u"Add Forecasts for: " + BO->FullNameFromID(Value));
}

// The answer is kept together with the period it was made for, so activating again with the same
// period neither queries again nor repeats the message about a bad day count.
TDateIncrementPeriod TfwForecastsEntryGrid::DateIncrementPeriod() {
  if (PeriodLookup == nullptr) return FDateIncrementPeriod;
  // Another period chosen since the last decision is decided afresh.
  const int32_t PeriodID = BatchPeriodID(*PeriodLookup);
  if (PeriodID != FDecidedPeriodID) FDateIncrementPeriod = dipUnKnown;
  if (FDateIncrementPeriod != dipUnKnown) return FDateIncrementPeriod;
  FDecidedPeriodID = PeriodID;
  const std::u16string Period = PeriodLookup->Text();
  // The names are compared exactly, including case; any other name is a custom period whose length
  // in days is read from its Description.
  if (Period == u"Weekly") {
    FDateIncrementPeriod = dipWeekly;
    FDaysIncrement = 7;
  } else if (Period == u"Monthly") {
    // FDaysIncrement is left alone here and for Annual, because ForecastDate does not use it for
    // these two.
    FDateIncrementPeriod = dipMonthly;
  } else if (Period == u"Annual") {
    FDateIncrementPeriod = dipAnnual;
  } else {
    FDateIncrementPeriod = dipCustom;
    TfwQuery* Q = ExecQ();
    Q->CloseUnprepare();
    Q->SetSQLText(FormatValues(u" SELECT Description FROM Types WHERE ID = %d", PeriodID));
    Q->Open();
    const std::u16string Stored = Q->IsEmpty() ? std::u16string() : Q->Fields(0)->AsString();
    Q->CloseUnprepare();
    int32_t Days = 0;
    // A Description of "14" puts row 3 at 3 * 14 = 42 days after the start. No row, or text that
    // is not a whole number, falls back to 30 days and tells the user.
    if (TryStrToInt(Stored, Days)) {
      FDaysIncrement = Days;
    } else {
      FDaysIncrement = 30;
      ShowMessage(
          FormatValues(u"Period Type: \"%s\" does not have an entry in its \"Description\" field for the "
                       u"number of days\rInstead: "
                       u"\"%s\" is entered there.\rPlease correct this so that Forecasts can be added "
                       u"correctly for this PeriodType",
                       Period, Stored));
    }
  }
  return FDateIncrementPeriod;
}

void TfwForecastsEntryGrid::CreateDataset() {
  TClientDataSet& CDS = Grid->CDS();
  CDS.Close();
  // Old definitions are cleared first, since adding the same names again would pile up on them.
  // The ID column stays empty until Post writes the identity of the inserted record into it.
  CDS.FieldDefs().Clear();
  CDS.FieldDefs().Add(u"ID", ftInteger, 0);
  CDS.FieldDefs().Add(u"DateStart", ftDate, 0);
  CDS.FieldDefs().Add(u"Name", ftString, 40);
  CDS.FieldDefs().Add(u"Value", ftFloat, 0);
  CDS.FieldDefs().Add(u"Quantity", ftFloat, 0);
  CDS.CreateDataSet();
  // The structure is built once; later activations only empty the rows.
  FDatasetCreated = true;
}

// Collects all problems into one message before anything is changed, so a refused activation
// leaves the rows in the grid as they were.
void TfwForecastsEntryGrid::ActivateAndInsertIntoGridClick(TObject*) {
  if (edtName == nullptr) return;
  std::u16string Problems;
  if (Trim(edtName->Text()).empty()) Problems += u"\rNo Entry added in the \"Name\" field.";
  const double ValueStart = BatchEntryNumber(*edtValueStart), ValueEnd = BatchEntryNumber(*edtValueEnd);
  const double QtyStart = BatchEntryNumber(*edtQtyStart), QtyEnd = BatchEntryNumber(*edtQtyEnd);
  // One value other than zero is enough; a forecast may have only a quantity or only a value.
  if (ValueStart == 0 && ValueEnd == 0 && QtyStart == 0 && QtyEnd == 0)
    Problems += u"\r\"Value\" and \"Quantity\" start and end values are still zero.";
  int32_t Count = 0;
  if (!TryStrToInt(Trim(edtCountEntries->Text()), Count) || Count < 1)
    Problems += u"\r\"Count Entries\" is zero, it should be a positive, whole number.";
  if (BatchPeriodID(*PeriodLookup) < 0)
    Problems += u"\r\"Period\" has not been set, it should be something like \"Monthly\" or \"Weekly\".";
  if (!Problems.empty()) {
    ShowMessage(Problems + u"\r" + std::u16string(SForecastsCannotContinue));
    return;
  }
  // Asked only after the checks: with no period chosen it would take the empty name for a custom
  // period and look up ID -1.
  const TDateIncrementPeriod Period = DateIncrementPeriod();
  const double ValueStep = ForecastStep(ValueStart, ValueEnd, Count);
  const double QtyStep = ForecastStep(QtyStart, QtyEnd, Count);
  const double DateStart = std::floor(dtStart->Date());
  if (!FDatasetCreated) CreateDataset();
  TClientDataSet& CDS = Grid->CDS();
  {
    // Rows arriving from the code are no user edit.
    TDataSetNotifyEvent AfterEdit = std::move(CDS.AfterEdit);
    // Moving a handler out does not promise that the source is empty, so it is cleared explicitly.
    CDS.AfterEdit = nullptr;
    TControlsDisabled Disabled(CDS);
    try {
      // Activating again replaces all rows, including those edited by hand.
      CDS.EmptyDataSet();
      const std::u16string Name = edtName->Text();
      for (int32_t Row = 0; Row < Count; ++Row) {
        // A single row is not treated as last and so takes the start value. With 3 rows from 0 to
        // 10 the values are 0, 5 and 10, the 10 being copied from the end value and free of
        // rounding.
        const bool Last = Row == Count - 1 && Count > 1;
        CDS.Append();
        CDS.FieldByName(u"DateStart")->SetAsDateTime(ForecastDate(DateStart, Period, FDaysIncrement, Row));
        CDS.FieldByName(u"Name")->SetAsString(Name);
        // The last row lands on the end value exactly.
        CDS.FieldByName(u"Value")->SetAsFloat(Last ? ValueEnd : ValueStart + ValueStep * Row);
        CDS.FieldByName(u"Quantity")->SetAsFloat(Last ? QtyEnd : QtyStart + QtyStep * Row);
        CDS.Post();
      }
      CDS.First();
    } catch (...) {
      // The handler goes back on failure too; without it later user edits would no longer enable
      // Post.
      CDS.AfterEdit = std::move(AfterEdit);
      throw;
    }
    CDS.AfterEdit = std::move(AfterEdit);
  }
  // Set by hand because the handler that normally does it was off during the filling.
  tbPost->SetEnabled(true);
}

void TfwForecastsEntryGrid::tbPostClick(TObject* Sender) {
  if (!GlobalDialogs()->SimpleCheck(FormatValues(u"Insert Forecasts for \"%s\"", FTableName))) return;
  TClientDataSet& CDS = Grid->CDS();
  if (!CDS.Active()) return;
  // The user may have left the cursor on any row, and the loop below runs from the cursor to the
  // end.
  CDS.First();
  // Undo covers the latest Post alone; identities from an earlier one are forgotten here.
  FInsertedIDs.clear();
  const int32_t PeriodID = BatchPeriodID(*PeriodLookup);
  const std::u16string Table = QuoteSQLString(FTableName);
  const int32_t StaffID = DBObject()->AuthorID();
  // What is the same for all rows is written into the statement, and what differs by row is a
  // parameter, so one prepared statement serves the whole loop. Without a link the LinkID column
  // is left out.
  std::u16string SQL =
      FLinkID < 1
          ? FormatValues(
                u" INSERT INTO Forecasts \r (ID, Name, DateStart, PeriodTypeID, \"Value\", Quantity, "
                u"LinkTable, "
                u"StaffID) \r VALUES \r (:ID, :Name, :DateStart, %d, :Value, :Quantity, %s, %d) ",
                PeriodID, Table, StaffID)
          : FormatValues(
                u" INSERT INTO Forecasts \r (ID, Name, DateStart, PeriodTypeID, \"Value\", Quantity, "
                u"LinkTable, "
                u"LinkID, StaffID) \r VALUES \r (:ID, :Name, :DateStart, %d, :Value, :Quantity, %s, %d, %d) ",
                PeriodID, Table, FLinkID, StaffID);
  TfwQuery* Q = ExecQ();
  // ExecQ also serves the period lookup, so the query is closed and unprepared before it gets a
  // new text.
  Q->CloseUnprepare();
  int32_t Inserted = 0;
  try {
    Q->SetSQLText(SQL);
    Q->Prepare();
    TControlsDisabled Disabled(CDS);
    while (!CDS.Eof()) {
      TParam* IDParam = Q->ParamByName(u"ID");
      // The ID travels the other way: the statement hands back the identity of the new record,
      // which is read after ExecSQL.
      IDParam->SetParamType(ptOutput);
      IDParam->SetDataType(ftInteger);
      Q->ParamByName(u"Name")->SetAsString(CDS.FieldByName(u"Name")->AsString());
      Q->ParamByName(u"DateStart")->SetAsDate(CDS.FieldByName(u"DateStart")->AsDateTime());
      Q->ParamByName(u"Value")->SetAsFloat(CDS.FieldByName(u"Value")->AsFloat());
      Q->ParamByName(u"Quantity")->SetAsFloat(CDS.FieldByName(u"Quantity")->AsFloat());
      Q->ExecSQL();
      const int32_t NewID = IDParam->AsInteger();
      // This edit fires AfterEdit and enables Post again; the inherited tbPostClick at the end
      // turns it off.
      CDS.Edit();
      CDS.FieldByName(u"ID")->SetAsInteger(NewID);
      CDS.Post();
      // Builds a list such as "41, 42, 43", which UndoClick puts unchanged into its IN clause.
      FInsertedIDs += (FInsertedIDs.empty() ? u"" : u", ") + IntToStr(NewID);
      ++Inserted;
      DBObject()->LogEditHistory(u"Forecasts", u"INS", -1, NewID);
      CDS.Next();
    }
  } catch (const std::exception& E) {
    // What went in stays undoable.
    Q->CloseUnprepare();
    if (Inserted > 0 && tbUndo != nullptr) tbUndo->SetEnabled(true);
    ShowMessage(FormatValues(u"Forecasts insert stopped after %d of %d records: %s", Inserted, CDS.RecordCount(),
                             fwErrorText(E)));
    return;
  }
  Q->CloseUnprepare();
  CDS.First();
  ShowTimedMessageFmt(u"Success: %d Forecasts records inserted", Inserted);
  if (tbUndo != nullptr) tbUndo->SetEnabled(true);
  TfwCDSGridForm::tbPostClick(Sender);
}

void TfwForecastsEntryGrid::UndoClick(TObject*) {
  if (FInsertedIDs.empty()) return;
  if (!GlobalDialogs()->SimpleCheck(u"Remove Forecast Records with IDs: \r" + FInsertedIDs)) return;
  // InsertedIDs holds only the identities the inserts returned.
  const std::u16string Result = ExecSQL(u" DELETE FROM Forecasts WHERE ID IN (" + FInsertedIDs + u") ");
  // Success is judged by the returned text. On failure Undo stays enabled, so the user can try
  // again.
  if (!BatchExecutedOK(Result)) {
    ShowMessage(u"Unable to remove the Forecast records: " + Result);
    return;
  }
  if (tbUndo != nullptr) tbUndo->SetEnabled(false);
}

// ---- TfwRapidEntryGridForm ----

TfwRapidEntryGridForm::TfwRapidEntryGridForm(TComponent* AOwner, int32_t aResourceID)
    : TfwCDSGridForm(AOwner, u"RapidEntryGridForm" + IntToStr(aResourceID), ResByID(aResourceID)->ResName) {
  // Set before SetResourceID below, which is what first loads the grid.
  Grid->SimpleOpen = true;
  MainToolbar->SetImages(ImageResources().FrameworkImageList);
  tbPost->SetImageIndex(158);
  if (MainToolbar->tbClose != nullptr) MainToolbar->tbClose->SetImageIndex(148);
  tbFetch = MainToolbar->AddButton(
      u"Fetch", 164, [this](TObject* Sender) { FetchClick(Sender); }, u"Click to refresh data");
  SetResourceID(aResourceID);
  // Only users above this level get the script button and an editor; for others ScriptEditor is
  // not set here.
  if (ActionUserSecurityLevel() > 100) {
    tbEditPostScript = MainToolbar->AddButton(
        u"Edit \"Post\" Script", 95, [this](TObject* Sender) { EditPostScriptClick(Sender); }, u"");
    ScriptEditor = MakeScriptEditorForm(this);
    if (auto* Editor = dynamic_cast<IfwScriptEditorForm*>(ScriptEditor)) Editor->SetResourceID(aResourceID);
  }
  ShowPostByScript();
  HookScroll(true);
}

// The scroll handler captures this form, and FDM points at the grid's dataset, so both go while
// the grid still exists.
TfwRapidEntryGridForm::~TfwRapidEntryGridForm() {
  HookScroll(false);
  FDM.reset();
}

std::u16string TfwRapidEntryGridForm::ScriptText() {
  return ResByID(FResourceID)->ObjectProperties;
}

void TfwRapidEntryGridForm::ShowPostByScript() {
  // A script of 8 characters or fewer counts as none, and Post is then hidden.
  tbPost->SetVisible(ScriptText().size() > 8);
}

void TfwRapidEntryGridForm::HookScroll(bool aHook) {
  // The copy is what the grid's rows show, so the record buttons follow its scrolling.
  if (aHook)
    Grid->CDS().AfterScroll = [this](TDataSet&) { UpdateRecordButtons(); };
  else
    Grid->CDS().AfterScroll = nullptr;
}

void TfwRapidEntryGridForm::FetchClick(TObject*) {
  // Scrolling is unhooked while the rows are replaced, so UpdateRecordButtons does not run for
  // each intermediate position.
  HookScroll(false);
  Grid->CDS().Close();
  Grid->SetSQLStr(std::u16string());
  // The statement is read from the resource each time, so a fetch picks up a change to it.
  Grid->SetSQLStr(ResByID(FResourceID)->SQLStr);
  tbPost->SetEnabled(true);
  HookScroll(true);
  ShowPostByScript();
}

void TfwRapidEntryGridForm::SetResourceID(int32_t Value) {
  FResourceID = Value;
  FetchClick(this);
  TClientDataSet& CDS = Grid->CDS();
  // A record can be shown only if the rows carry an ID and a table is known; otherwise the form
  // gets no record button and no double click.
  if (!CDS.Active() || CDS.FindField(u"ID") == nullptr) return;
  const std::u16string Table = LinkTable();
  if (Table.empty()) return;
  for (int32_t I = 0; I < MainToolbar->ControlCount(); ++I)
    if (MainToolbar->Controls(I)->Tag() == fwRecordButtonTag) return;
  TToolButton* Button = MainToolbar->AddButton(
      u"Show " + Table + u" record", ResByID(FResourceID)->ImageIndex(),
      [this](TObject* Sender) { ShowRecordClick(Sender); }, u"");
  if (Button != nullptr) Button->SetTag(fwRecordButtonTag);
  Grid->OnGridDblClick = [this](TObject* Sender) { ShowRecordClick(Sender); };
}

// The current row may name its own table, so the answer can change while scrolling. LinkTable wins
// over TableName, and the resource's target table is used only when neither column exists; an
// empty value in a column is returned as it is.
std::u16string TfwRapidEntryGridForm::LinkTable() {
  TClientDataSet& CDS = Grid->CDS();
  if (CDS.Active()) {
    if (TField* Field = CDS.FindField(u"LinkTable")) return Field->AsString();
    if (TField* Field = CDS.FindField(u"TableName")) return Field->AsString();
  }
  return ResByID(FResourceID)->TargetTable;
}

void TfwRapidEntryGridForm::ShowRecordClick(TObject*) {
  const std::u16string Table = LinkTable();
  if (Table.empty()) return;
  TfwBusinessObject* BO = BusObjByName(Table);
  TField* ID = Grid->CDS().Active() ? Grid->CDS().FindField(u"ID") : nullptr;
  // An unknown table, a closed dataset or a row without an identity makes the click do nothing.
  if (BO == nullptr || ID == nullptr || ID->IsNull()) return;
  BO->SetID(ID->AsInteger());
}

void TfwRapidEntryGridForm::UpdateRecordButtons() {
  const std::u16string Table = LinkTable();
  TfwBusinessObject* BO = Table.empty() ? nullptr : BusObjByName(Table);
  for (int32_t I = 0; I < MainToolbar->ControlCount(); ++I) {
    TControl* Control = MainToolbar->Controls(I);
    if (Control->Tag() != fwRecordButtonTag) continue;
    Control->SetCaption(u"Show " + Table + u" record");
    // If the table has no business object the caption still changes, but the button keeps its
    // former picture.
    if (auto* Button = dynamic_cast<TToolButton*>(Control); Button != nullptr && BO != nullptr)
      Button->SetImageIndex(BO->ImageIndex());
  }
  // Moving to another row enables Post even without an edit, since the script may be run on
  // unchanged rows; closing then asks about unposted data as well.
  tbPost->SetEnabled(true);
}

void TfwRapidEntryGridForm::EditPostScriptClick(TObject*) {
  auto* Editor = dynamic_cast<IfwScriptEditorForm*>(ScriptEditor);
  if (Editor == nullptr) {
    ShowMessage(std::u16string(SNoScriptEditor));
    return;
  }
  Editor->SetScriptContent(ScriptText());
  // The editor works with a module of its own over the same rows. It is local to this method, so
  // the editor must let go of it on both ways out, before it is destroyed.
  auto Module = std::make_unique<TDM>(nullptr);
  Module->SetQ(&Grid->CDS());
  Editor->SetDataModule(Module.get());
  try {
    ScriptEditor->ShowModal();
  } catch (...) {
    Editor->SetDataModule(nullptr);
    throw;
  }
  Editor->SetDataModule(nullptr);
  // The next Post runs the script as the editor left it.
  FDM.reset();
}

void TfwRapidEntryGridForm::tbPostClick(TObject* Sender) {
  // The module is made at the first Post and kept for the next ones; editing the script or closing
  // the form drops it, so that the script text is read again.
  if (FDM == nullptr) {
    FDM = std::make_unique<TDM>(nullptr);
    FDM->SetQ(&Grid->CDS());
    FDM->SetScriptContent(ScriptText());
  }
  // Runs before the inherited click, so a script that raises leaves Post enabled and no completion
  // is reported.
  FDM->Execute();
  TfwCDSGridForm::tbPostClick(Sender);
}

void TfwRapidEntryGridForm::tbCloseClick(TObject* Sender) {
  // Dropped even if the user then refuses to close; the next Post simply makes a new module.
  FDM.reset();
  TfwCDSGridForm::tbCloseClick(Sender);
}

// ---- Registration ----

void RegisterBatchEntryFormClasses() {
  RegisterClass(fwForecastsEntryGridClass, [](TComponent* Owner) {
    // Made by class name the form has no table yet, so the caller must follow with SetTableName.
    return std::make_unique<TfwForecastsEntryGrid>(Owner, std::u16string());
  });
  RegisterClass(fwRapidEntryGridFormClass, [](TComponent* Owner) {
    // A factory receives nothing but an owner, so the resource to show is taken from it; an owner
    // of another type gives -1.
    auto* Resource = dynamic_cast<TfwResource*>(Owner);
    return std::make_unique<TfwRapidEntryGridForm>(Owner, Resource != nullptr ? Resource->ID : -1);
  });
}

}  // namespace kvr
