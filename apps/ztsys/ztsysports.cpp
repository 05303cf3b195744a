/*
 * Posts a week's port figures from an editable grid into the database. Both windows build on one
 * frame that adds a date and a port picker to the rapid entry form, and each replaces the post
 * step. A post first settles the cell being edited, then walks the grid rows and runs one write
 * per row that qualifies, with all writes of the post in one transaction. Messages are shown and
 * logged only after that transaction has succeeded. Post is then disabled and the grid closed, so
 * the same figures are not sent twice; after a failure the grid stays open.
 */
#include "apps/ztsys/ztsysports.h"

#include "apps/ztsys/ztsysdepots.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/shell/fwmessagelog.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"

#include <cmath>
#include <vector>

namespace kvr {

// ---- TZTSysPortForm ----

TZTSysPortForm::TZTSysPortForm(TComponent* AOwner, std::u16string_view aIniName, const std::u16string& aCaption)
    : TZTSysRapidEntryForm(AOwner, aIniName, aCaption) {
  tbPost->SetImageIndex(30);
  SetWidth(780);
  SetHeight(700);
}

void TZTSysPortForm::CreateGUI() {
  // An opener may have built the window before its first show, which builds it otherwise.
  if (SummaryPanel != nullptr) return;
  TZTSysRapidEntryForm::CreateGUI();
  CreateSummaryPanel(80);
  // The splitter goes just under the summary panel, which was made with 80.
  Splitter->SetTop(84);
  DateEdit = Make<TDateTimePicker>(SummaryPanel);
  DateEdit->SetName(u"DateEdit");
  DateEdit->SetParent(SummaryPanel);
  DateEdit->SetBounds(180, 8, 200, DateEdit->Height());
  // A date-time counts days with the time of day as its fraction, so the floor leaves midnight of
  // today: 45000.75 becomes 45000.
  DateEdit->SetDate(std::floor(Clock().Now()));
  lbDate = ZTSysSummaryLabel(SummaryPanel, u"lbDate", u"Select Date", 10, 10);
  lbPort = ZTSysSummaryLabel(SummaryPanel, u"lbPort", u"Pick destination port", 10, 40);
  PortsLookup = ZTSysSummaryBox(SummaryPanel, u"PortsLookup", u"", ResByName(u"PortsLUList")->SQLStr, 180, 38, 200);
}

// ---- TfmCMCDelCTORs ----

TfmCMCDelCTORs::TfmCMCDelCTORs(TComponent* AOwner, std::u16string_view aIniName, const std::u16string& aCaption)
    : TZTSysPortForm(AOwner, aIniName, aCaption) {}

// An empty field means not read yet. A text given through the setter beforehand is kept, and
// setting an empty text makes the next call read the resource again. The reference answered is to
// the field itself, so a later set changes what the caller holds.
const std::u16string& TfmCMCDelCTORs::PortReturnReportSQL() {
  if (FPortReturnReportSQL.empty()) FPortReturnReportSQL = ResByName(u"PortReturnReportSQL")->SQLStr;
  return FPortReturnReportSQL;
}

void TfmCMCDelCTORs::tbPostClick(TObject*) {
  const int32_t Port = PortsLookup->ID();
  // Tested before anything is written, since every row of both tables carries the port.
  if (Port <= 0) {
    ShowTimedMessage(ZTSysPortPickPort);
    return;
  }
  const std::u16string PortName = PortsLookup->Text();
  const double Date = DateEdit->Date();
  // Week and date come from the same picked day, so WkNum and DateDone agree in each row of both
  // tables.
  const int32_t Week = WeekNumber(Date);
  TClientDataSet& CDS = Grid->CDS();
  // Posts an edit still open in the grid; the walks would otherwise miss the last figure typed.
  if (CDS.Active()) CDS.CheckBrowseMode();
  // One walk per table: the depot row's figure of the week becomes a row of aTable.
  auto Walk = [&](std::u16string_view aTable, std::u16string_view aColumn, int32_t& aSum) {
    WalkRows([&] {
      // Each table is judged by its own column: a depot with CMCWk 40 and CTORWk 0 gets a row in
      // CMCDeliveries and none in CTORs.
      const int32_t Bags = ZTSysRowBags(CDS, aColumn);
      if (Bags <= 0) return false;
      const int32_t Depot = CDS.FieldByName(u"ID")->AsInteger();
      // A parameter cannot stand for a table name, so the name is formatted into the text; it
      // comes from the two literals below. The values go in as parameters.
      ZTSysExecWrite(*ExecQ(),
                     FormatValues(u" INSERT INTO %s (DateDone, PortsID, WkNum, DepotsID, Bags) VALUES (:DateDone, "
                                  u":PortsID, :WkNum, :DepotsID, :Bags) ",
                                  aTable),
                     [&](TfwQuery& W) {
                       W.ParamByName(u"DateDone")->SetAsDate(Date);
                       W.ParamByName(u"PortsID")->SetAsInteger(Port);
                       W.ParamByName(u"WkNum")->SetAsInteger(Week);
                       W.ParamByName(u"DepotsID")->SetAsInteger(Depot);
                       W.ParamByName(u"Bags")->SetAsInteger(Bags);
                     });
      // Counts bags, not rows, as the stage messages report bags.
      aSum += Bags;
      return true;
    });
  };
  int32_t CMCBags = 0, CTORBags = 0;
  try {
    // Both walks share the transaction: a failure in CTORs also takes back the CMCDeliveries rows
    // written before it.
    ZTSysInTransaction([&] {
      Walk(u"CMCDeliveries", u"CMCWk", CMCBags);
      Walk(u"CTORs", u"CTORWk", CTORBags);
    });
  } catch (const std::exception& E) {
    // Shown once both stages are rolled back, naming the row.
    ShowMessage(fwErrorText(E));
    return;
  }
  // The log takes HTML: the port's name is escaped there.
  const std::u16string LogName = HtmlEscape(PortName);
  ShowTimedMessage(FormatValues(ZTSysPortFirstStage, CMCBags, PortName));
  AddToMessageLog(FormatValues(ZTSysPortFirstStage, CMCBags, LogName), false, true);
  ShowTimedMessage(FormatValues(ZTSysPortSecondStage, CTORBags, PortName));
  AddToMessageLog(FormatValues(ZTSysPortSecondStage, CTORBags, LogName), false, true);
  // The statements are inserts, so a second post of the same grid would add the rows again.
  tbPost->SetEnabled(false);
  CDS.Close();
  if (TfwQuery* GridQ = Grid->Q(); GridQ != nullptr) GridQ->CloseUnprepare();
}

// ---- TfmSecEvacReconciliation ----

TfmSecEvacReconciliation::TfmSecEvacReconciliation(TComponent* AOwner, std::u16string_view aIniName,
                                                   const std::u16string& aCaption)
    : TZTSysPortForm(AOwner, aIniName, aCaption) {}

const std::u16string& TfmSecEvacReconciliation::SecEvacStockInFlightReportSQL() {
  if (FSecEvacStockInFlightReportSQL.empty())
    FSecEvacStockInFlightReportSQL = ResByName(u"SecEvacStockInFlightReportSQL")->SQLStr;
  return FSecEvacStockInFlightReportSQL;
}

// Updates existing shipments by their ID alone; the date and port on the panel are not read here.
void TfmSecEvacReconciliation::tbPostClick(TObject*) {
  TClientDataSet& CDS = Grid->CDS();
  if (CDS.Active()) CDS.CheckBrowseMode();
  // The messages of the shipments written, shown once the transaction is committed.
  std::vector<std::u16string> Messages;
  int32_t Altered = 0;
  const bool Posted = PostRows(
      [&] {
        // Only shipments the user touched: a received figure fetched with the row closes nothing.
        if (CDS.UpdateStatus() != usModified) return false;
        const int32_t Received = ZTSysRowBags(CDS, u"BagsReceived");
        if (Received <= 0) return false;
        const int32_t Shipment = CDS.FieldByName(u"ID")->AsInteger();
        // Positive for a shortfall, negative for a surplus, and stored either way: 400 sent and
        // 390 received gives 10, while 405 received gives -5. Equal figures give 0 and no message.
        const int32_t Short = ZTSysRowBags(CDS, u"BagsSent") - Received;
        ZTSysExecWrite(*ExecQ(),
                       u" UPDATE SecondaryEvacuations SET BagsReceived = :BagsReceived, StatusID = :StatusID, "
                       u"ShortLoaded = :ShortLoaded WHERE ID = :ID ",
                       [&](TfwQuery& W) {
                         W.ParamByName(u"BagsReceived")->SetAsInteger(Received);
                         W.ParamByName(u"StatusID")->SetAsInteger(ZTSysSecEvacReceivedStatusID);
                         W.ParamByName(u"ShortLoaded")->SetAsInteger(Short);
                         W.ParamByName(u"ID")->SetAsInteger(Shipment);
                       });
        if (Short > 0) Messages.push_back(FormatValues(ZTSysSecEvacShortLoaded, Shipment, Short));
        if (Short < 0) Messages.push_back(FormatValues(ZTSysSecEvacTooMany, Shipment));
        return true;
      },
      Altered);
  // Without a completed post nothing is reported, and the grid stays open with the user's edits.
  if (!Posted) return;
  for (const std::u16string& Message : Messages) {
    ShowTimedMessage(Message);
    AddToMessageLog(Message, true, true);
  }
  const std::u16string Done = FormatValues(ZTSysSecEvacDone, Altered);
  ShowTimedMessage(Done);
  AddToMessageLog(Done, true, true);
  tbPost->SetEnabled(false);
  CDS.Close();
  if (TfwQuery* GridQ = Grid->Q(); GridQ != nullptr) GridQ->CloseUnprepare();
}

}  // namespace kvr
