/*
 * Takes a depot's weekly return and stores it as rows in up to five tables. The grid gives primary
 * evacuations and advances for each society, and the boxes of the summary panel give the depot's
 * own totals. A post checks the choices first, then writes everything in one transaction, so a
 * failure leaves no part of the return behind. Only after that come the messages, the log entries,
 * the closing of the grid and the viewer's turn to the posted depot.
 */
#include "apps/ztsys/ztsysdepots.h"

#include "apps/ztsys/ztsysnewmember.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/shell/fwmessagelog.h"
#include "framework/shell/fwresources.h"
#include "framework/views/kvrdataviewer.h"
#include "platform/component/cmpclock.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"

#include <cmath>
#include <functional>
#include <limits>

namespace kvr {

namespace {

// The pause between the two stage messages, so that the first can be read.
constexpr uint32_t DepotStagePauseMilliseconds = 1500;

TCalcEdit* DepotFigureBox(TWinControl* aParent, const std::u16string& aName, int32_t aTop) {
  auto* Box = Make<TCalcEdit>(aParent);
  Box->SetName(aName);
  Box->SetParent(aParent);
  Box->SetBounds(180, aTop, 300, Box->Height());
  // Starting at 0 means "nothing entered": the post skips a depot figure that rounds to less than
  // 1.
  Box->SetValue(0);
  return Box;
}

}  // namespace

int32_t ZTSysWholeBags(double aValue) {
  // NaN fails every comparison, so it would slip past both limits below and reach the cast, where
  // the result is undefined.
  if (std::isnan(aValue)) return 0;
  // nearbyint under the default rounding mode takes halves to the even number.
  const double Whole = std::nearbyint(aValue);
  // Values beyond the range, infinities included, are held at the nearest limit, because
  // converting them to int32_t is undefined.
  if (Whole >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (Whole <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(Whole);
}

int32_t ZTSysRowBags(TDataSet& aDataSet, std::u16string_view aFieldName) {
  const TField* Field = aDataSet.FieldByName(aFieldName);
  // An empty cell counts as 0 bags, so callers need only one test for "nothing to write". 12.4
  // gives 12.
  return Field->IsNull() ? 0 : ZTSysWholeBags(Field->AsFloat());
}

TfmDepotsAdvancesTransfers::TfmDepotsAdvancesTransfers(TComponent* AOwner, std::u16string_view aIniName,
                                                       const std::u16string& aCaption)
    : TZTSysRapidEntryForm(AOwner, aIniName, aCaption) {
  // Only the icon and size are set here; the controls are made in CreateGUI, so the boxes are null
  // until that has run.
  tbPost->SetImageIndex(30);
  SetWidth(1120);
  SetHeight(840);
}

void TfmDepotsAdvancesTransfers::CreateGUI() {
  // An opener may have built the window before its first show, which builds it otherwise.
  if (SummaryPanel != nullptr) return;
  // The base class builds first: the Splitter moved below is not made in this method.
  TZTSysRapidEntryForm::CreateGUI();
  CreateSummaryPanel(265);
  Splitter->SetTop(275);
  calcGradedSealed = DepotFigureBox(SummaryPanel, u"calcGradedSealed", 92);
  calcSecEvac = DepotFigureBox(SummaryPanel, u"calcSecEvac", 120);
  // The boxes are not made in the order they appear. Their places come from the tops, which are 28
  // apart from 8 to 232, with each label 2 lower than its box.
  calcTransfers = DepotFigureBox(SummaryPanel, u"calcTransfers", 64);
  DateEdit = Make<TDateTimePicker>(SummaryPanel);
  DateEdit->SetName(u"DateEdit");
  DateEdit->SetParent(SummaryPanel);
  DateEdit->SetBounds(180, 8, 200, DateEdit->Height());
  // Drops the time of day, so the return carries a plain date.
  DateEdit->SetDate(std::floor(Clock().Now()));
  // Without a Depots business object the box gets an empty script instead of failing here. It then
  // offers no depot from that script.
  TfwBusinessObject* Depots = BusObjByName(u"Depots");
  DepotsLookup = ZTSysSummaryBox(SummaryPanel, u"DepotsLookup", u"Depots",
                                 Depots != nullptr ? Depots->GetListScript() : std::u16string(), 180, 36, 300);
  lbDate = ZTSysSummaryLabel(SummaryPanel, u"lbDate", u"Pick week-start", 10, 10);
  lbDepots = ZTSysSummaryLabel(SummaryPanel, u"lbDepots", u"Pick 1 depot", 10, 38);
  lbGradedSealed = ZTSysSummaryLabel(SummaryPanel, u"lbGradedSealed", u"Graded and Sealed", 10, 94);
  lbPort = ZTSysSummaryLabel(SummaryPanel, u"lbPort", u"Pick destination port", 10, 150);
  lbSecondaryEvac = ZTSysSummaryLabel(SummaryPanel, u"lbSecondaryEvac", u"Total evacuation to port", 10, 122);
  lbTransfers = ZTSysSummaryLabel(SummaryPanel, u"lbTransfers", u"Total transfers to depot", 10, 66);
  lbShortLoaded = ZTSysSummaryLabel(SummaryPanel, u"lbShortLoaded", u"Short Loaded", 10, 178);
  lbShortAfterRecon = ZTSysSummaryLabel(SummaryPanel, u"lbShortAfterRecon", u"Short After Recon", 10, 206);
  lbDiscrepancyShed = ZTSysSummaryLabel(SummaryPanel, u"lbDiscrepancyShed", u"Discrepancy Shed", 10, 234);
  PortsLookup = ZTSysSummaryBox(SummaryPanel, u"PortsLookup", u"", ResByName(u"PortsLUList")->SQLStr, 180, 148, 300);
  calcShortLoaded = DepotFigureBox(SummaryPanel, u"calcShortLoaded", 176);
  calcShortAfterRecon = DepotFigureBox(SummaryPanel, u"calcShortAfterRecon", 204);
  calcDiscrepancyShed = DepotFigureBox(SummaryPanel, u"calcDiscrepancyShed", 232);
  Viewer = Make<TfwDataviewer>(SummaryPanel, u"Depots", alRight, ditIcon);
  Viewer->SetName(u"Viewer");
  Viewer->SetParent(SummaryPanel);
  Viewer->SetWidth(550);
  Viewer->SetAnchors({akLeft, akTop, akRight, akBottom});
  // A placeholder that stands until a successful post gives the viewer its statement and depot.
  Viewer->SetContent(u"No data yet loaded");
}

void TfmDepotsAdvancesTransfers::tbPostClick(TObject*) {
  const int32_t Depot = DepotsLookup->ID();
  // The checks for depot and port come before the transaction, so a missing choice costs the user
  // nothing that was typed.
  if (Depot <= 0) {
    ShowTimedMessage(ZTSysDepotPickDepot);
    return;
  }
  // Rounded before being tested, so 0.5 becomes 0 and is not posted, while 0.6 becomes 1 and is.
  const int32_t GradedSealed = ZTSysWholeBags(calcGradedSealed->Value());
  const int32_t Transfers = ZTSysWholeBags(calcTransfers->Value());
  const int32_t SecEvac = ZTSysWholeBags(calcSecEvac->Value());
  // A port is asked for only when there are bags to send to it. The -1 is never written, since the
  // insert that uses Port has the same condition.
  const int32_t Port = SecEvac >= 1 ? PortsLookup->ID() : -1;
  if (SecEvac >= 1 && Port <= 0) {
    ShowTimedMessage(ZTSysDepotPickPort);
    return;
  }
  // Depot, name, date and figures are copied before the work starts, so the rows and the messages
  // speak of the same return.
  const std::u16string DepotName = DepotsLookup->Text();
  const double Date = DateEdit->Date();
  const int32_t Week = WeekNumber(Date);
  TClientDataSet& CDS = Grid->CDS();
  // Ends an edit still open in the grid, so that the last figure typed is in the row before the
  // rows are read.
  if (CDS.Active()) CDS.CheckBrowseMode();
  TfwQuery& Q = *CustomFormsSensitiveQ();
  // The columns every row of the return carries.
  auto Bind = [&](TfwQuery& W) {
    // Every statement passed to Insert must name these three parameters, because they are set
    // before its own.
    W.ParamByName(u"DateDone")->SetAsDate(Date);
    W.ParamByName(u"WkNum")->SetAsInteger(Week);
    W.ParamByName(u"DepotsID")->SetAsInteger(Depot);
  };
  // A row of aTable and its edit-history row; the SQL names the bound columns and the ID output.
  auto Insert = [&](std::u16string_view aTable, std::u16string_view aSQL, const std::function<void(TfwQuery&)>& aMore) {
    // The lambda binds the common columns, then those of the table in hand. The ID that comes back
    // ties the history entry to the new row.
    const int32_t ID = ZTSysInsertWithID(Q, aSQL, [&](TfwQuery& W) {
      Bind(W);
      aMore(W);
    });
    DBObject()->LogEditHistory(aTable, u"INSERT", -1, ID);
  };
  // Serves the two tables that have the same columns. A table name cannot be a parameter, so it is
  // formatted into the text; it comes only from the literals in this method.
  auto DepotBags = [&](std::u16string_view aTable, int32_t aBags) {
    Insert(aTable,
           FormatValues(u" INSERT INTO %s (ID, DateDone, WkNum, DepotsID, Bags) VALUES (:ID, :DateDone, :WkNum, "
                        u":DepotsID, :Bags) ",
                        aTable),
           [&](TfwQuery& W) { W.ParamByName(u"Bags")->SetAsInteger(aBags); });
  };

  // Kept outside the transaction because the messages shown after it need the totals.
  int32_t PrimaryBags = 0, AdvanceBags = 0;
  try {
    ZTSysInTransaction([&] {
      WalkRows([&] {
        const int32_t Bags = ZTSysRowBags(CDS, u"PrimaryEvacuations");
        // Returning false tells the walk that this row wrote nothing. Cells of 40, 0 and 25 make
        // two inserts and a total of 65.
        if (Bags <= 0) return false;
        // The grid's ID column is the society, not the number of the row being inserted.
        const int32_t Society = CDS.FieldByName(u"ID")->AsInteger();
        const int32_t Credit = ZTSysRowBags(CDS, u"Credit");
        const int32_t FieldBalance = ZTSysRowBags(CDS, u"FieldBalance");
        Insert(u"PrimaryEvacuations",
               u" INSERT INTO PrimaryEvacuations (ID, DateDone, WkNum, DepotsID, SocietiesID, BagsSent, Credit, "
               u"FieldBalance) VALUES (:ID, :DateDone, :WkNum, :DepotsID, :SocietiesID, :BagsSent, :Credit, "
               u":FieldBalance) ",
               [&](TfwQuery& W) {
                 W.ParamByName(u"SocietiesID")->SetAsInteger(Society);
                 W.ParamByName(u"BagsSent")->SetAsInteger(Bags);
                 W.ParamByName(u"Credit")->SetAsInteger(Credit);
                 W.ParamByName(u"FieldBalance")->SetAsInteger(FieldBalance);
               });
        PrimaryBags += Bags;
        return true;
      });
      // A second walk, because a society may have both figures: 40 evacuated and 10 advanced make
      // one row in each table.
      WalkRows([&] {
        const int32_t Bags = ZTSysRowBags(CDS, u"Advances");
        if (Bags <= 0) return false;
        const int32_t Society = CDS.FieldByName(u"ID")->AsInteger();
        Insert(u"Advances",
               u" INSERT INTO Advances (ID, DateDone, DepotsID, WkNum, Bags, SocietiesID) VALUES (:ID, "
               u":DateDone, "
               u":DepotsID, :WkNum, :Bags, :SocietiesID) ",
               [&](TfwQuery& W) {
                 W.ParamByName(u"Bags")->SetAsInteger(Bags);
                 W.ParamByName(u"SocietiesID")->SetAsInteger(Society);
               });
        AdvanceBags += Bags;
        return true;
      });
      // These inserts belong to no grid row, so their errors are given the depot's name here. The
      // new exception still leaves the transaction's callback, so the society rows above are
      // undone too.
      try {
        if (GradedSealed >= 1) DepotBags(u"GradedSealed", GradedSealed);
        if (Transfers >= 1) DepotBags(u"Transfers", Transfers);
        if (SecEvac >= 1)
          Insert(u"SecondaryEvacuations",
                 u" INSERT INTO SecondaryEvacuations (ID, DateDone, DepotsID, WkNum, PortsID, BagsSent, "
                 u"BagsReceived, "
                 u"ShortLoaded, ShortAfterRecon, DescrepancyShed) VALUES (:ID, :DateDone, :DepotsID, :WkNum, "
                 u":PortsID, :BagsSent, :BagsReceived, :ShortLoaded, :ShortAfterRecon, :DescrepancyShed) ",
                 [&](TfwQuery& W) {
                   W.ParamByName(u"PortsID")->SetAsInteger(Port);
                   W.ParamByName(u"BagsSent")->SetAsInteger(SecEvac);
                   // The full amount sent is entered as received; differences go into the three
                   // columns that follow.
                   W.ParamByName(u"BagsReceived")->SetAsInteger(SecEvac);
                   // This and the two figures after it are read only here. Typed without an
                   // evacuation of at least 1 bag, they are not stored.
                   W.ParamByName(u"ShortLoaded")->SetAsInteger(ZTSysWholeBags(calcShortLoaded->Value()));
                   W.ParamByName(u"ShortAfterRecon")->SetAsInteger(ZTSysWholeBags(calcShortAfterRecon->Value()));
                   W.ParamByName(u"DescrepancyShed")->SetAsInteger(ZTSysWholeBags(calcDiscrepancyShed->Value()));
                 });
      } catch (const std::exception& E) {
        throw Exception(FormatValues(ZTSysDepotNotPosted, DepotName, fwErrorText(E)));
      }
    });
  } catch (const std::exception& E) {
    // Shown once the transaction is rolled back, naming the row or the depot.
    ShowMessage(fwErrorText(E));
    // Leaves before the clearing below, so the grid, the boxes and the Post button keep their
    // state for another try.
    return;
  }

  // The log takes HTML: the depot's name is escaped there.
  const std::u16string LogName = HtmlEscape(DepotName);
  // Advances come before primary evacuations in this text, the reverse of the order in which they
  // were posted.
  ShowTimedMessage(FormatValues(ZTSysDepotFirstStage, AdvanceBags, PrimaryBags, DepotName));
  AddToMessageLog(FormatValues(ZTSysDepotFirstStage, AdvanceBags, PrimaryBags, LogName), false, true);
  Application().Sleep(DepotStagePauseMilliseconds);
  // Each depot figure below 1 wrote no row, and the user is told so one by one before the summary,
  // which shows that figure too.
  if (GradedSealed < 1) ShowTimedMessage(FormatValues(ZTSysDepotNoGradedSealed, DepotName));
  if (Transfers < 1) ShowTimedMessage(FormatValues(ZTSysDepotNoTransfers, DepotName));
  if (SecEvac < 1) ShowTimedMessage(FormatValues(ZTSysDepotNoSecondaryEvacuations, DepotName));
  ShowTimedMessage(FormatValues(ZTSysDepotSecondStage, Transfers, GradedSealed, SecEvac, DepotName));
  AddToMessageLog(FormatValues(ZTSysDepotSecondStageLog, DepotName, Transfers, GradedSealed, SecEvac, DepotName), false,
                  true);

  tbPost->SetEnabled(false);
  calcTransfers->SetValue(0);
  calcSecEvac->SetValue(0);
  // The posted rows are taken away along with the disabled button, so the same return is not
  // entered twice; a new one starts with a fetch.
  CDS.Close();
  // Closing the dataset does not release the statement behind it, so the grid's query is
  // unprepared separately.
  if (TfwQuery* GridQ = Grid->Q(); GridQ != nullptr) GridQ->CloseUnprepare();
  Viewer->SQLStr = ViewerSQLStr;
  // Points the viewer at the depot just posted, using the number taken at the start of the post.
  Viewer->SetID(Depot);
}

}  // namespace kvr
