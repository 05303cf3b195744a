/*
 * Builds the shared parts of a rapid-entry window and carries its data from the pickers into the
 * grid and back to the database. Leaving the co-op box reloads the zone box; Fetch then runs the
 * grid's SQL for the picked zone and hands over to AfterFetch. A post goes through PostRows, which
 * opens one transaction around WalkRows, and WalkRows calls the window's own row writer on each
 * record of the client data set. The free write helpers raise on failure instead of returning a
 * code, because an exception is what makes the transaction roll back. IDsAdded collects identities
 * during a post and is emptied again if that post fails.
 */
#include "apps/ztsys/ztsysrapidentry.h"

#include "engine/components/kvrcompdatabase.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwmessagelog.h"
#include "framework/shell/fwresources.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"

#include <algorithm>
#include <cmath>

namespace kvr {

TLabel* ZTSysSummaryLabel(TWinControl* aParent, const std::u16string& aName, const std::u16string& aCaption,
                          int32_t aLeft, int32_t aTop) {
  auto* Label = Make<TLabel>(aParent);
  Label->SetName(aName);
  Label->SetParent(aParent);
  Label->SetLeft(aLeft);
  Label->SetTop(aTop);
  Label->SetCaption(aCaption);
  return Label;
}

TfwComboBox* ZTSysSummaryBox(TWinControl* aParent, const std::u16string& aName, const std::u16string& aTableName,
                             const std::u16string& aSQL, int32_t aLeft, int32_t aTop, int32_t aWidth) {
  auto* Box = Make<TfwComboBox>(aParent);
  Box->SetName(aName);
  Box->SetTableName(aTableName);
  // The box sits inside a holder panel, so parent and bounds go to that panel; its own height is
  // kept and only the position and width are chosen here.
  Box->HolderPanel()->SetParent(aParent);
  Box->HolderPanel()->SetBounds(aLeft, aTop, aWidth, Box->HolderPanel()->Height());
  if (!aSQL.empty()) Box->SetSQLStr(aSQL);
  return Box;
}

namespace {

// The "." form, whatever the user's locale says.
const TFormatSettings& RapidEntryPointSettings() {
  // Built once, on the first call, and shared by later ones.
  static const TFormatSettings Settings = [] {
    TFormatSettings S;
    S.DecimalSeparator = u'.';
    S.ThousandSeparator = u',';
    return S;
  }();
  return Settings;
}

}  // namespace

// ---- Free helpers ----

int32_t ZTSysWeekNumber(double aDate, double aYearStart) {
  // nearbyint under the default rounding mode takes halves to the even number.
  return static_cast<int32_t>(std::nearbyint((aDate - aYearStart) / 7.0));
}

double ZTSysYearStartDate() {
  TfwQuery* Q = ExecQ();
  double Result = 0;
  try {
    Q->RefreshData(u"SELECT * FROM YearStartDateFunc");
    // The value must be read before the query is closed below, since the field belongs to the open
    // result.
    if (Q->Active() && !Q->IsEmpty()) Result = Q->FieldByName(u"YearStartDate")->AsDateTime();
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  return Result;
}

void ZTSysSetColumnWidth(TfwDataGrid& aGrid, std::u16string_view aFieldName, int32_t aWidth, int32_t aMinWidth) {
  TGridColumn* Column = aGrid.View().ColumnByField(aFieldName);
  if (Column == nullptr) return;
  // The minimum wins over both the requested and the present width: with aMinWidth 60, a request
  // of 0 on a column 40 wide gives 60, and a request of 100 gives 100.
  Column->SetWidth(std::max(aWidth > 0 ? aWidth : Column->Width(), aMinWidth));
}

bool ZTSysReadNumbers(std::u16string_view aText, std::vector<double>& aValues, std::u16string& aBadItem) {
  aValues.clear();
  aBadItem.clear();
  TStringList Items;
  Items.SetCommaText(aText);
  // Values gather here and reach aValues only when the whole text has been read, so a bad item
  // never leaves a partial list. "1.5,,2" gives 1.5 and 2, "1.5,x" fails with aBadItem "x", and
  // "1,234" is two numbers, 1 and 234. Empty text succeeds with no values.
  std::vector<double> Read;
  for (int32_t I = 0; I < Items.Count(); ++I) {
    const std::u16string Item(Trim(Items.Strings(I)));
    if (Item.empty()) continue;
    double Value = 0;
    // The finite check also refuses text that converts to an infinity or a NaN.
    if (!TryStrToFloat(Item, Value, RapidEntryPointSettings()) || !std::isfinite(Value)) {
      aBadItem = Item;
      return false;
    }
    Read.push_back(Value);
  }
  aValues = std::move(Read);
  return true;
}

void ZTSysInTransaction(const std::function<void()>& aWrites) {
  TKVRDatabase* DB = DBObject()->DB();
  // Without a database object the writes still run, but with no transaction around them.
  if (DB == nullptr || DB->InTransaction()) {
    aWrites();
    return;
  }
  DB->StartTransaction(TKVRStringsArray{}, -1);
  try {
    aWrites();
  } catch (...) {
    // aWrites may have ended the transaction itself before raising, so the rollback is made only
    // while one is open; the original exception then goes on.
    if (DB->InTransaction()) DB->Rollback();
    throw;
  }
  DB->Commit(true);
}

void ZTSysCheckExecuted(const std::u16string& aResult) {
  // A prefix test, so further text after either phrase still counts as success; the comparison is
  // case-sensitive.
  if (aResult.rfind(u"SQL Executed OK", 0) == 0 || aResult.rfind(u"Script executed ok", 0) == 0) return;
  throw Exception(aResult);
}

void ZTSysExecWrite(TfwQuery& aQ, std::u16string_view aSQL, const std::function<void(TfwQuery&)>& aBind) {
  aQ.CloseUnprepare();
  try {
    aQ.SetSQLText(aSQL);
    aQ.Prepare();
    // Runs after Prepare and may be empty for a statement without parameters.
    if (aBind) aBind(aQ);
    aQ.ExecSQL();
  } catch (...) {
    aQ.CloseUnprepare();
    throw;
  }
  aQ.CloseUnprepare();
}

void ZTSysBindKey(TfwQuery& aQ, std::u16string_view aParam, int32_t aKey) {
  TParam* Param = aQ.ParamByName(aParam);
  if (aKey >= 1) {
    Param->SetAsInteger(aKey);
    return;
  }
  // Clear assigns no value that could tell the type, so the parameter is typed as an integer
  // first.
  Param->SetDataType(ftInteger);
  Param->Clear();
}

int32_t ZTSysInsertWithID(TfwQuery& aQ, std::u16string_view aSQL, const std::function<void(TfwQuery&)>& aBind) {
  int32_t ID = 0;
  aQ.CloseUnprepare();
  try {
    aQ.SetSQLText(aSQL);
    aQ.Prepare();
    // The statement must have a parameter named "ID". It is set up as output before aBind runs, so
    // aBind has only the input parameters to fill.
    aQ.ParamByName(u"ID")->SetParamType(ptOutput);
    aQ.ParamByName(u"ID")->SetDataType(ftInteger);
    if (aBind) aBind(aQ);
    aQ.ExecSQL();
    // Read while the statement is still prepared; unprepare comes after.
    ID = aQ.ParamByName(u"ID")->AsInteger();
  } catch (...) {
    aQ.CloseUnprepare();
    throw;
  }
  aQ.CloseUnprepare();
  return ID;
}

// ---- TZTSysRapidEntryForm ----

TZTSysRapidEntryForm::TZTSysRapidEntryForm(TComponent* AOwner, std::u16string_view aIniName,
                                           const std::u16string& aCaption)
    : TfwCDSGridForm(AOwner, aIniName, aCaption) {}

TZTSysRapidEntryForm::~TZTSysRapidEntryForm() {
  // The handler captures this form, so it is detached before the base destructors run; an exit
  // event during teardown would otherwise call into a partly destroyed object.
  if (luDistricts != nullptr) luDistricts->OnExit = nullptr;
}

void TZTSysRapidEntryForm::CreateSummaryPanel(int32_t aHeight) {
  SummaryPanel = Make<TPanel>(this);
  SummaryPanel->SetName(u"SummaryPanel");
  SummaryPanel->SetParent(this);
  SummaryPanel->SetCaption(u"");
  SummaryPanel->SetHeight(aHeight);
  // Controls aligned to the top stack in order of their Top, so the panel is placed just below the
  // toolbar and the splitter just below the panel. With a toolbar at 0 that is 30 high and a panel
  // of 130, the tops are 30 and 161.
  SummaryPanel->SetTop(MainToolbar->Top() + MainToolbar->Height());
  SummaryPanel->SetAlign(alTop);
  Splitter = Make<TfwSplitter>(this, alTop);
  Splitter->SetName(u"Splitter");
  Splitter->SetTop(SummaryPanel->Top() + SummaryPanel->Height() + 1);
}

void TZTSysRapidEntryForm::CreateCoopZonePickers(int32_t aLabelLeft, int32_t aBoxLeft, int32_t aCoopTop,
                                                 int32_t aZoneTop, int32_t aBoxWidth) {
  // A window that wants another height calls CreateSummaryPanel itself before this.
  if (SummaryPanel == nullptr) CreateSummaryPanel(130);
  lbDistricts = ZTSysSummaryLabel(SummaryPanel, u"lbDistricts", u"Pick 1 Co-op", aLabelLeft, aCoopTop + 2);
  lbZones = ZTSysSummaryLabel(SummaryPanel, u"lbZones", u"Pick 1 Zone", aLabelLeft, aZoneTop + 2);
  luDistricts = ZTSysSummaryBox(SummaryPanel, u"luDistricts", u"Regions",
                                ResByName(ZTSysRegionsListResource)->SQLStr, aBoxLeft, aCoopTop, aBoxWidth);
  TfwBusinessObject* Societies = BusObjByName(u"Societies");
  luZones = ZTSysSummaryBox(SummaryPanel, u"luZones", u"Societies",
                            Societies != nullptr ? Societies->GetListScript() : std::u16string(), aBoxLeft,
                            aZoneTop, aBoxWidth);
  luDistricts->OnExit = [this](TObject* Sender) { DistrictsExit(Sender); };
}

TToolButton* TZTSysRapidEntryForm::AddFetchButton(std::u16string_view aHint) {
  tbFetch = MainToolbar->AddButton(u"Fetch", 8, [this](TObject* Sender) { FetchClick(Sender); }, std::u16string(aHint));
  return tbFetch;
}

TToolButton* TZTSysRapidEntryForm::AddShowLogButton() {
  tbShowLog = MainToolbar->AddButton(
      u"Show Log", 46, [this](TObject* Sender) { ShowLogClick(Sender); }, std::u16string(ZTSysShowLogHint));
  return tbShowLog;
}

TToolButton* TZTSysRapidEntryForm::AddPrintReportButton(std::u16string_view aHint, TNotifyEvent aClick) {
  tbPrintReport = MainToolbar->AddButton(u"Print Report", 26, std::move(aClick), std::u16string(aHint));
  tbPrintReport->SetEnabled(false);
  return tbPrintReport;
}

void TZTSysRapidEntryForm::DistrictsExit(TObject*) {
  if (luDistricts == nullptr || luZones == nullptr) return;
  if (SocietiesSQLStr.empty()) SocietiesSQLStr = ResByName(ZTSysSocietiesByCoopResource)->SQLStr;
  // The formatted text goes to the box only; SocietiesSQLStr keeps its placeholder, so the next
  // co-op picked can be filled in again.
  luZones->SetSQLStr(FormatValues(SocietiesSQLStr, luDistricts->ID()));
}

bool TZTSysRapidEntryForm::SocietyPicked(TfwComboBox& aBox) {
  // Refuses both -1, nothing selected, and 0, the first entry.
  if (aBox.ItemIndex() > 0) return true;
  ShowTimedMessage(ZTSysPickSocietyToFetch);
  return false;
}

bool TZTSysRapidEntryForm::FetchSociety(TfwComboBox& aBox) {
  if (!SocietyPicked(aBox)) return false;
  Grid->SetParamID(aBox.ID());
  return true;
}

void TZTSysRapidEntryForm::FetchClick(TObject*) {
  if (luZones != nullptr && FetchSociety(*luZones)) AfterFetch();
}

void TZTSysRapidEntryForm::ShowLogClick(TObject*) {
  AddToMessageLog(u"", true, true);
}

int32_t TZTSysRapidEntryForm::WeekNumber(double aDate) {
  // The year start is queried again on each call, not kept.
  return ZTSysWeekNumber(aDate, ZTSysYearStartDate());
}

bool TZTSysRapidEntryForm::PostRows(const std::function<bool()>& aRow, int32_t& aWritten) {
  aWritten = 0;
  IDsAdded.clear();
  int32_t Written = 0;
  try {
    // The commit happens inside this call, so a failed commit is also caught below and aWritten
    // stays 0. If a transaction was already open, nothing is rolled back here: the caller that
    // began it must act on the false result.
    ZTSysInTransaction([&] { Written = WalkRows(aRow); });
  } catch (const std::exception& E) {
    // Identities gathered before the failure belong to a post that did not succeed.
    IDsAdded.clear();
    ShowMessage(fwErrorText(E));
    return false;
  }
  aWritten = Written;
  return true;
}

int32_t TZTSysRapidEntryForm::WalkRows(const std::function<bool()>& aRow) {
  TClientDataSet& CDS = Grid->CDS();
  if (!CDS.Active()) return 0;
  // Declared outside the try so that the handler can name the row being worked on.
  int32_t Row = 0, Written = 0;
  std::u16string RowID;
  try {
    CDS.First();
    // The count is taken once, before any row is handled, and Next moves on from wherever the
    // cursor stands; aRow must therefore leave the cursor on its row and neither add nor delete
    // records.
    const int32_t Rows = CDS.RecordCount();
    for (Row = 1; Row <= Rows; ++Row) {
      TField* ID = CDS.FindField(u"ID");
      RowID = ID != nullptr ? ID->AsString() : std::u16string();
      if (aRow()) ++Written;
      CDS.Next();
    }
  } catch (const std::exception& E) {
    // A failure on the third row with ID 57 reads "Row 3 (ID 57) was not posted"; without an ID
    // value the bracketed part drops out.
    throw Exception(FormatValues(ZTSysRowNotPosted, Row,
                                 RowID.empty() ? std::u16string() : u" (ID " + RowID + u")", fwErrorText(E)));
  }
  return Written;
}

void TZTSysRapidEntryForm::AddIDAdded(int32_t aID) {
  // Identities below 1 are ignored: adding 12, 0 and 15 gives "12,15".
  if (aID <= 0) return;
  if (!IDsAdded.empty()) IDsAdded += u',';
  IDsAdded += IntToStr(aID);
}

void TZTSysRapidEntryForm::tbCloseClick(TObject* Sender) {
  if (AsksBeforeClose) {
    TfwCDSGridForm::tbCloseClick(Sender);
    return;
  }
  if (TfwQuery* Q = Grid->Q(); Q != nullptr) Q->CloseUnprepare();
  CloseDetailQueries();
  tbPost->SetEnabled(false);
  // Only windows that called AddPrintReportButton have this button.
  if (tbPrintReport != nullptr) tbPrintReport->SetEnabled(false);
  // Calls TfwForm's close directly, passing by the TfwCDSGridForm one that asks the question.
  TfwForm::tbCloseClick(Sender);
}

}  // namespace kvr
