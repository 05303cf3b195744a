/*
 * Fills two rapid-entry windows and writes their grids back to the database. In both, a fetch
 * loads the members of the chosen zone and switches Post on, and a post walks the rows through the
 * base class's PostRows with one prepared statement on the shared sensitive query. The IDs written
 * are collected in IDsAdded, which the report then prints. Deliveries adds new rows for each
 * weighing, while farm fields updates existing rows that carry the Edited mark.
 */
#include "apps/ztsys/ztsysdeliveries.h"

#include "apps/ztsys/ztsysnewmember.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/documents/kvrreport.h"
#include "framework/documents/kvrreportslist.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"

#include <cmath>
#include <vector>

namespace kvr {

namespace {

TLabel* DeliveriesLabel(TWinControl* aParent, const std::u16string& aName, const std::u16string& aCaption,
                        int32_t aLeft, int32_t aTop) {
  auto* Label = Make<TLabel>(aParent);
  Label->SetName(aName);
  Label->SetParent(aParent);
  Label->SetLeft(aLeft);
  Label->SetTop(aTop);
  Label->SetCaption(aCaption);
  return Label;
}

TEdit* DeliveriesEdit(TWinControl* aParent, const std::u16string& aName, int32_t aLeft, int32_t aTop) {
  auto* Edit = Make<TEdit>(aParent);
  Edit->SetName(aName);
  Edit->SetParent(aParent);
  Edit->SetBounds(aLeft, aTop, 120, Edit->Height());
  Edit->SetText(u"");
  return Edit;
}

// Names the grid's dataset does not have are passed over, so a grid resource may leave out a
// column without breaking the window.
void DeliveriesReadOnly(TClientDataSet& aCDS, std::initializer_list<const char16_t*> aNames) {
  for (const char16_t* Name : aNames)
    if (TField* Field = aCDS.FindField(Name)) Field->SetReadOnly(true);
}

// A float parameter from a grid cell; an empty cell stays NULL.
void DeliveriesFloatParam(TfwQuery& aQ, const char16_t* aParam, const TField* aField) {
  // A column missing from the grid is treated like an empty cell. Clearing also matters because
  // the statement is reused: otherwise the value of the previous row would be written again.
  if (aField == nullptr || aField->IsNull())
    aQ.ParamByName(aParam)->Clear();
  else
    aQ.ParamByName(aParam)->SetAsFloat(aField->AsFloat());
}

// aQ prepared with aSQL for the life of the object; closed and unprepared when it goes, also on failure.
class TDeliveriesPrepared {
 public:
  TDeliveriesPrepared(TfwQuery& aQ, std::u16string_view aSQL) : FQ(aQ) {
    // The query is shared, so whatever statement it still holds is released before the text is
    // replaced.
    FQ.CloseUnprepare();
    FQ.SetSQLText(aSQL);
    FQ.Prepare();
  }
  ~TDeliveriesPrepared() { FQ.CloseUnprepare(); }
  TDeliveriesPrepared(const TDeliveriesPrepared&) = delete;
  TDeliveriesPrepared& operator=(const TDeliveriesPrepared&) = delete;
  TfwQuery& Q() { return FQ; }

 private:
  // Not owned. Two of these objects on the same query must not overlap, since the second would
  // replace the first one's statement.
  TfwQuery& FQ;
};

// ID stands among the values but is an output parameter: the insert hands back the new row's
// number through it. Complete is written TRUE for every row.
constexpr std::u16string_view DeliveriesInsertSQL =
    u" INSERT INTO FarmerDeliveries (DateDone, SocietiesID, FarmersID, Kilos, UnitPrice, DatePaid, WayBillNumber, "
    u"DPRSerial, ID, Complete, AuthorID) VALUES (:DateDone, :SocietiesID, :FarmersID, :Kilos, :UnitPrice, :DatePaid, "
    u":WayBillNumber, :DPRSerial, :ID, TRUE, :AuthorID) ";

// All six columns are written together, so a cell the user emptied becomes NULL rather than
// keeping its old value.
constexpr std::u16string_view FarmFieldsUpdateSQL =
    u" UPDATE FarmFields SET PlotCode = :PlotCode, AcreageCocoa = :AcreageCocoa, AcreageTotal = :AcreageTotal, "
    u"YieldEstimate = :YieldEstimate, Latitude = :Latitude, Longitude = :Longitude WHERE ID = :ID ";

}  // namespace

// ---- TfmFarmerDeliveries ----

TfmFarmerDeliveries::TfmFarmerDeliveries(TComponent* AOwner, std::u16string_view aIniName,
                                         const std::u16string& aCaption)
    : TZTSysRapidEntryForm(AOwner, aIniName, aCaption) {
  AsksBeforeClose = false;
  // The panel must exist before the pickers, labels and boxes below, which take it as their
  // parent.
  CreateSummaryPanel(130);
  Splitter->SetTop(135);
  CreateCoopZonePickers(10, 150, 10, 50, 300);
  lbDateDone = DeliveriesLabel(SummaryPanel, u"lbDateDone", u"Date Done", 10, 88);
  deDateDone = Make<TDateTimePicker>(SummaryPanel);
  deDateDone->SetName(u"deDateDone");
  deDateDone->SetParent(SummaryPanel);
  deDateDone->SetBounds(150, 90, 150, deDateDone->Height());
  // A date-time holds the time of day in its fraction; floor drops it, so 45000.75 becomes 45000,
  // the start of that day.
  deDateDone->SetDate(std::floor(Clock().Now()));
  lbWaybillNum = DeliveriesLabel(SummaryPanel, u"lbWaybillNum", u"Waybill Number", 480, 12);
  edtWaybillNum = DeliveriesEdit(SummaryPanel, u"edtWaybillNum", 600, 10);
  lbDPRSerialNum = DeliveriesLabel(SummaryPanel, u"lbDPRSerialNum", u"DPR Serial Num", 480, 52);
  edtDPRSerialNum = DeliveriesEdit(SummaryPanel, u"edtDPRSerialNum", 600, 50);

  AddFetchButton();
  AddPrintReportButton(u"Print the Farmer Deliveries Report", [this](TObject* S) { PrintReportClick(S); });
  Grid->SetTableName(u"People");
  Grid->SetResourceName(std::u16string(ZTSysDeliveriesGridResource));
  SetWidth(900);
  SetHeight(Screen().Height() - 20);
  TCustomForm::SetPosition(poScreenCenter);
}

void TfmFarmerDeliveries::DoShow() {
  TZTSysRapidEntryForm::DoShow();
  // Runs after the base class so that its own show work cannot leave Post on. Nothing has been
  // fetched yet, so there is nothing to post.
  tbPost->SetEnabled(false);
}

void TfmFarmerDeliveries::AfterFetch() {
  TClientDataSet& CDS = Grid->CDS();
  if (!CDS.Active() || CDS.IsEmpty()) {
    ShowMessage(std::u16string(ZTSysSocietyHasNoMembers));
    return;
  }
  tbPost->SetEnabled(true);
  // ID becomes FarmersID in the insert, so it must stay as fetched. Kilos is left editable because
  // it is what the user types.
  DeliveriesReadOnly(CDS, {u"ID", u"Status", u"Farmer", u"ZTIDNum"});
  ZTSysSetColumnWidth(*Grid, u"Farmer", 0, 200);
  ZTSysSetColumnWidth(*Grid, u"Kilos", 150, 100);
}

void TfmFarmerDeliveries::tbPostClick(TObject*) {
  const bool Yes = GlobalDialogs()->SimpleCheck(std::u16string(ZTSysDeliveriesQuestion));
  // Starts true so that answering No also reaches the clearing of the boxes below; only a failed
  // post sets it to false.
  bool Posted = true;
  int32_t Inserted = 0;
  if (Yes) {
    // The society the grid was fetched for, whatever the zone box shows now.
    const int32_t Zone = Grid->ParamID();
    // Date, waybill and serial are read once, before the walk, so that all rows of a post carry
    // the same values.
    const double DateDone = deDateDone->Date();
    const std::u16string Waybill = edtWaybillNum->Text(), DPR = edtDPRSerialNum->Text();
    TClientDataSet& CDS = Grid->CDS();
    std::vector<double> Weighings;
    std::u16string Bad;
    int32_t Written = 0;
    // Filled at the first row the walk visits. It lives outside the callback so that later rows
    // reuse the prepared statement.
    std::unique_ptr<TDeliveriesPrepared> Insert;
    Posted = PostRows(
        [&] {
          if (Insert == nullptr) {
            Insert = std::make_unique<TDeliveriesPrepared>(*CustomFormsSensitiveQ(), DeliveriesInsertSQL);
            // Declared as an integer output before the first execution, so that the new row's
            // number can be read back after ExecSQL.
            Insert->Q().ParamByName(u"ID")->SetParamType(ptOutput);
            Insert->Q().ParamByName(u"ID")->SetDataType(ftInteger);
          }
          // Read as text because the cell may hold a list such as "60,62.5", which is no single
          // number.
          const std::u16string Kilos(Trim(CDS.FieldByName(u"Kilos")->AsString()));
          if (Kilos.empty()) return false;
          // A list is read whole before its row writes anything.
          if (!ZTSysReadNumbers(Kilos, Weighings, Bad)) throw Exception(FormatValues(ZTSysKilosNotNumber, Bad));
          // One weighing of 0 or less is no delivery; in a list every weighing is one.
          if (Kilos.find(u',') == std::u16string::npos && (Weighings.empty() || Weighings[0] <= 0)) return false;
          TfwQuery& Q = Insert->Q();
          // "0" alone was turned away above, but "50,0" gets here and inserts two rows, one with 0
          // kilos. The parameters are all set again for each weighing because they share one
          // statement.
          for (double Weighing : Weighings) {
            Q.ParamByName(u"DateDone")->SetAsDate(DateDone);
            Q.ParamByName(u"SocietiesID")->SetAsInteger(Zone);
            Q.ParamByName(u"FarmersID")->SetAsInteger(CDS.FieldByName(u"ID")->AsInteger());
            Q.ParamByName(u"Kilos")->SetAsFloat(Weighing);
            DeliveriesFloatParam(Q, u"UnitPrice", CDS.FindField(u"UnitPrice"));
            // The payment date is the delivery date; the window offers no separate box for it.
            Q.ParamByName(u"DatePaid")->SetAsDate(DateDone);
            Q.ParamByName(u"WayBillNumber")->SetAsString(Waybill);
            Q.ParamByName(u"DPRSerial")->SetAsString(DPR);
            Q.ParamByName(u"AuthorID")->SetAsInteger(DBObject()->AuthorID());
            Q.ExecSQL();
            const int32_t ID = Q.ParamByName(u"ID")->AsInteger();
            AddIDAdded(ID);
            DBObject()->LogEditHistory(u"FarmerDeliveries", u"INSERT", -1, ID);
            // Counts weighings, not grid rows: a farmer with "60,62,58" adds three. This is the
            // number the closing message shows.
            ++Inserted;
          }
          return !Weighings.empty();
        },
        Written);
    // Gives the shared query back before the messages and anything else that may want to use it.
    Insert.reset();
    if (!Posted) Inserted = 0;
  }
  // A post that was rolled back keeps the waybill and serial it was for, so that it can be posted again.
  if (Posted) {
    edtWaybillNum->SetText(u"");
    edtDPRSerialNum->SetText(u"");
  }
  // After No or a failed post the button and the fetched rows are left as they were, so the user
  // can correct and try again.
  if (!Yes || !Posted) return;
  // Switched off so that a second click does not insert the same weighings again.
  tbPost->SetEnabled(false);
  ShowTimedMessageFmt(ZTSysDeliveriesInserted, Inserted);
  tbPrintReport->SetEnabled(Inserted > 0);
}

void TfmFarmerDeliveries::PrintReportClick(TObject*) {
  if (IDsAdded.empty()) return;
  TfwReport* Report = ReportsList().ReportByName(ZTSysDeliveriesReport);
  // The report takes its parameters by position: the zone first, then the list of IDs.
  Report->Execute(std::vector<std::u16string>{IntToStr(Grid->ParamID()), IDsAdded}, rotPreview);
}

// ---- TfmFarmFields ----

TfmFarmFields::TfmFarmFields(TComponent* AOwner, std::u16string_view aIniName, const std::u16string& aCaption)
    : TZTSysRapidEntryForm(AOwner, aIniName, aCaption) {
  AsksBeforeClose = false;
  CreateSummaryPanel(100);
  Splitter->SetTop(100);
  CreateCoopZonePickers(10, 150, 10, 40, 300);
  AddFetchButton();
  AddPrintReportButton(u"Print the FarmFields Report", [this](TObject* S) { PrintReportClick(S); });
  Grid->SetTableName(u"People");
  Grid->SetResourceName(std::u16string(ZTSysFarmFieldsGridResource));
  SetWidth(1300);
  SetHeight(Screen().Height() - 20);
  TCustomForm::SetPosition(poScreenCenter);
}

void TfmFarmFields::DoShow() {
  TZTSysRapidEntryForm::DoShow();
  // As in the deliveries window, Post waits for a fetch that brings rows.
  tbPost->SetEnabled(false);
}

void TfmFarmFields::AfterFetch() {
  TClientDataSet& CDS = Grid->CDS();
  if (!CDS.Active() || CDS.IsEmpty()) {
    ShowMessage(std::u16string(ZTSysSocietyHasNoMembers));
    return;
  }
  tbPost->SetEnabled(true);
  // FFID is the key of the update. If it could be typed over, the post would write one farmer's
  // figures to another field.
  DeliveriesReadOnly(CDS, {u"ID", u"FFID", u"Status", u"Farmer", u"ZTIDNum"});
  // Affects only how the figures look: 6.5 is shown as 6.500000, and the value posted is the
  // field's own.
  for (const char16_t* Name : {u"Latitude", u"Longitude"})
    if (TField* Field = CDS.FindField(Name)) Field->SetDisplayFormat(u"###.000000");
  ZTSysSetColumnWidth(*Grid, u"Farmer", 0, 200);
}

// The mark is set only when it is not there yet, and a grid without an Edited column is tolerated.
// The post relies on this mark alone to choose its rows.
void TfmFarmFields::CDSAfterEdit(TDataSet& aDataSet) {
  if (TField* Edited = aDataSet.FindField(u"Edited"); Edited != nullptr && !Edited->AsBoolean())
    Edited->SetAsBoolean(true);
  TZTSysRapidEntryForm::CDSAfterEdit(aDataSet);
}

void TfmFarmFields::tbPostClick(TObject*) {
  if (!GlobalDialogs()->SimpleCheck(std::u16string(ZTSysFarmFieldsQuestion))) return;
  TClientDataSet& CDS = Grid->CDS();
  std::unique_ptr<TDeliveriesPrepared> Update;
  int32_t Written = 0;
  const bool Posted = PostRows(
      [&] {
        TField* Edited = CDS.FindField(u"Edited");
        if (Edited == nullptr || !Edited->AsBoolean()) return false;
        // The row's ID is the member's; the farm field has its own number in FFID. A row with
        // none, 0 or less, has nothing to update and is passed over even when edited.
        const int32_t FieldID = CDS.FieldByName(u"FFID")->AsInteger();
        if (FieldID <= 0) return false;
        if (Update == nullptr)
          Update = std::make_unique<TDeliveriesPrepared>(*CustomFormsSensitiveQ(), FarmFieldsUpdateSQL);
        TfwQuery& Q = Update->Q();
        if (TField* Plot = CDS.FindField(u"PlotCode"); Plot != nullptr && !Plot->IsNull())
          Q.ParamByName(u"PlotCode")->SetAsString(Plot->AsString());
        else
          Q.ParamByName(u"PlotCode")->Clear();
        // Works because the grid's columns and the statement's parameters share these names;
        // renaming one side breaks the pairing.
        for (const char16_t* Name : {u"AcreageCocoa", u"AcreageTotal", u"YieldEstimate", u"Latitude", u"Longitude"})
          DeliveriesFloatParam(Q, Name, CDS.FindField(Name));
        Q.ParamByName(u"ID")->SetAsInteger(FieldID);
        Q.ExecSQL();
        AddIDAdded(FieldID);
        DBObject()->LogEditHistory(u"FarmFields", u"EDT", -1, FieldID);
        return true;
      },
      Written);
  Update.reset();
  if (!Posted) return;
  // Written rows are no longer edited: the next post takes only what is edited after this one.
  if (Written > 0) {
    // The handler is taken off because the Edit calls below would otherwise run what is meant for
    // the user's own edits.
    TDataSetNotifyEvent AfterEdit = std::move(CDS.AfterEdit);
    CDS.AfterEdit = nullptr;
    CDS.DisableControls();
    // The walk moves the current row; the bookmark brings the user back to where they were, and
    // the disabled controls keep the grid from following.
    const TBookmark Here = CDS.GetBookmark();
    try {
      for (CDS.First(); !CDS.Eof(); CDS.Next())
        if (TField* Edited = CDS.FindField(u"Edited"); Edited != nullptr && Edited->AsBoolean()) {
          CDS.Edit();
          Edited->SetAsBoolean(false);
          CDS.Post();
        }
      CDS.GotoBookmark(Here);
    } catch (...) {
      // The same two steps as on the normal path. Left out, a failure would leave the grid frozen
      // and later edits unmarked, so that they would never be posted.
      CDS.EnableControls();
      CDS.AfterEdit = std::move(AfterEdit);
      throw;
    }
    CDS.EnableControls();
    CDS.AfterEdit = std::move(AfterEdit);
  }
  tbPost->SetEnabled(false);
  ShowTimedMessageFmt(ZTSysFarmFieldsUpdated, Written);
  tbPrintReport->SetEnabled(Written > 0);
}

void TfmFarmFields::PrintReportClick(TObject*) {
  if (IDsAdded.empty()) return;
  TfwReport* Report = ReportsList().ReportByName(ZTSysFarmFieldsReport);
  // Takes the IDs alone, without the zone that the deliveries report wants first.
  Report->Execute(std::vector<std::u16string>{IDsAdded}, rotPreview);
}

}  // namespace kvr
