/*
 * Shows how record IDs are handed out and used: a dashboard of two grids, an editable layout over
 * the UIDGenerator table and two charts of EditHistory, with tool bar buttons for pending updates
 * and server sessions. The constructor first checks that two stored procedures exist and builds
 * nothing if one is missing. Otherwise it reads the highest ID, adds the five views in turn and
 * loads the saved settings last. Errors while filling the grids, the layout and the ID chart are
 * shown and building goes on. Short reads go through the query returned by ExecQ, which is closed
 * after each use; the two button windows are made on first click and kept.
 */
#include "framework/views/kvruiddashboard.h"

#include <exception>
#include <memory>

#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrstoredproc.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/forms/fwbatchentryforms.h"
#include "framework/forms/fwfieldlayouts.h"
#include "framework/forms/fwgridforms.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/shell/fwmessagelog.h"
#include "framework/shell/fwupdatestatusform.h"
#include "framework/views/kvrchartpanel.h"
#include "framework/views/kvrcharts.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdataset.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uistdctrls.h"

namespace kvr {

namespace {

// The size a view starts from in its item, as the dashboards' views do.
constexpr int32_t UIDViewWidth = 300, UIDViewHeight = 200;
constexpr char16_t UIDLogUpdatesWaitingProc[] = u"Updates_LogUpdatesWaiting";
constexpr char16_t UIDLatestTimingProc[] = u"Updates_LatestTiming";
constexpr char16_t UIDGeneratorSQL[] = u"SELECT * FROM SystemDB.UIDGenerator";
// A block with 100 rows gives 0 and one with 101 gives 1. Blocks without rows are absent from the
// result, since GROUP BY makes no empty groups.
constexpr char16_t UIDBlocksSQL[] =
    u"SELECT ID / 1000 AS Range, CASE WHEN COUNT(*) > 100 THEN 1 ELSE 0 END AS \"Value\" FROM EditHistory "
    u"GROUP BY ID / 1000 ORDER BY Range";
// The two years are counted back from the moment the query runs; a week without edits yields no
// row.
constexpr char16_t UIDWeeklyEditsSQL[] =
    u"SELECT YearWeek(DateCreated) AS YYWW, COUNT(*) AS \"Count\" FROM EditHistory WHERE DateCreated >= "
    u"CURRENT_TIMESTAMP - INTERVAL '2' YEAR GROUP BY YearWeek(DateCreated) ORDER BY YYWW";
// The ID column must keep its name: RemoveServerSessionClick looks it up to know which session to
// remove.
constexpr char16_t UIDServerSessionsSQL[] =
    u"SELECT ID, CASE WHEN ID = CURRENT_SESSIONID THEN Name + ' CURRENT SESSION' ELSE Name END AS Name, Process, "
    u"CAST(Created AS DATE) AS DateCreated, CAST(Created AS TIME) AS TimeCreated, IPAddress, \"User\", Connected "
    u"FROM Configuration.ServerSessions ORDER BY ID";

// Runs a procedure of the database with the database object's stored-procedure component, which is
// left closed and unprepared whatever happens.
void UIDRunProcedure(std::u16string_view aName) {
  TKVRStoredProc* Proc = DBObject()->StoredProc();
  // The destructor also runs when ExecProc throws, so the next caller does not meet a procedure
  // still open or prepared.
  struct TRelease {
    TKVRStoredProc* Proc;
    ~TRelease() {
      Proc->Close();
      Proc->UnPrepare();
    }
  } Release{Proc};
  // The component is shared, so whatever an earlier user left open is released before the name
  // changes.
  Proc->Close();
  Proc->UnPrepare();
  Proc->SetStoredProcName(aName);
  Proc->ExecProc();
}

std::u16string UIDErrorText(const std::exception& E) {
  return Utf8ToUtf16(E.what());
}

}  // namespace

// MaxUID has to be read before the views are added, because the tool bar title and the ID chart
// use it. LoadSettings comes last, when the controls it applies to exist. With a procedure
// missing, the constructor returns early: no views are made and Built is not set.
TfwUIDDashboard::TfwUIDDashboard(TComponent* aOwner) : TfwBaseDashboard(aOwner) {
  const std::u16string Missing = MissingProcedures();
  if (!Missing.empty()) {
    ShowTimedMessage(std::u16string(SfwUIDUnable) + u"\r" + Missing, 1000);
    AddToMessageLog(u"Error", std::u16string(SfwUIDUnable) + u"<br>" + Missing, u"", u"", true, true);
    return;
  }
  TfwQuery* E = ExecQ();
  E->RefreshData(u"SELECT MAX(ID) FROM EditHistory");
  // MAX over an empty table returns one row holding NULL, so the null test is needed besides Eof;
  // MaxUID is then 0.
  MaxUID = E->Active() && !E->Eof() && !E->Fields(0)->IsNull() ? E->Fields(0)->AsInteger() : 0;
  E->CloseUnprepare();
  SetName(u"UIDManagementDashboard");
  BeginUpdate();
  AddUserRangesGrid();
  AddPublishedUpdatesGrid();
  AddUIDGeneratorLayout();
  AddIDUsageChart();
  AddEditHistoryChart();
  EndUpdate();
  Built = true;
  LoadSettings();
}

TfwUIDDashboard::~TfwUIDDashboard() = default;

// Returns one line per missing procedure, separated by a carriage return, or an empty string when
// both exist. A query that did not open counts as missing.
std::u16string TfwUIDDashboard::MissingProcedures() {
  std::u16string Lines;
  for (const char16_t* Name : {UIDLogUpdatesWaitingProc, UIDLatestTimingProc}) {
    TfwQuery* Q = ExecQWithTableName(u"SELECT Name FROM Information.Procedures WHERE Name = :T", Name);
    // Read before the query is closed, as the rows are gone afterwards.
    const bool Present = Q->Active() && !Q->IsEmpty();
    Q->CloseUnprepare();
    if (Present) continue;
    if (!Lines.empty()) Lines += u"\r";
    Lines += FormatValues(SfwUIDNoProcedure, std::u16string(Name));
  }
  return Lines;
}

// The procedure and the grid's statement have separate try blocks, so a failing procedure is told
// and the grid still tries to load.
void TfwUIDDashboard::AddUserRangesGrid() {
  UserRangesGrid = Make<TfwCDSGrid>(this);
  UserRangesGrid->SetName(u"UserRangesGrid");
  UserRangesGrid->SetBounds(0, 0, UIDViewWidth, UIDViewHeight);
  SP = Make<TKVRStoredProc>(this);
  try {
    SP->SetDatabaseName(DBObject()->DB()->DatabaseName());
    SP->SetSessionName(DBObject()->DB()->SessionName());
    SP->SetStoredProcName(UIDLatestTimingProc);
    SP->ExecProc();
    SP->Close();
    SP->UnPrepare();
  } catch (const std::exception& Error) {
    SP->Close();
    ShowMessage(UIDErrorText(Error));
  }
  // The grid lists the statement's rows: its provider reads the grid's own query, not the procedure.
  try {
    UserRangesGrid->SetSQLStr(std::u16string(SfwUIDAuthorRangesSQL));
  } catch (const std::exception& Error) {
    ShowMessage(UIDErrorText(Error));
  }
  TfwCDSGrid* Grid = UserRangesGrid;
  // A double click moves the People business object to the row's ID. Nothing happens when the grid
  // is closed, the ID is null or there is no such object.
  UserRangesGrid->OnGridDblClick = [Grid](TObject*) {
    TfwBusinessObject* People = BusObjList().Find(u"People");
    TField* ID = Grid->CDS().Active() ? Grid->CDS().FindField(u"ID") : nullptr;
    if (People != nullptr && ID != nullptr && !ID->IsNull()) People->SetID(ID->AsInteger());
  };
  AddControl(UserRangesGrid);
}

// The procedure runs before the grid is made. If it fails, no grid exists and the view is left
// out; if only the statement fails, the grid is added without its rows.
void TfwUIDDashboard::AddPublishedUpdatesGrid() {
  try {
    ShowTimedMessage(u"Compiling list of updated records on this machine ...");
    UIDRunProcedure(UIDLogUpdatesWaitingProc);
    PublishedUpdatesGrid = Make<TfwCDSGrid>(this);
    PublishedUpdatesGrid->SetName(u"PublishedUpdatesGrid");
    PublishedUpdatesGrid->SetBounds(0, 0, UIDViewWidth, UIDViewHeight);
    PublishedUpdatesGrid->Toolbar().SetTitle(u"Published updates waiting to be processed ...");
    PublishedUpdatesGrid->View().SetColumnAutoWidth(true);
    PublishedUpdatesGrid->SetSQLStr(fwUpdatesWaitingSQL);
  } catch (const std::exception& Error) {
    ShowMessage(UIDErrorText(Error));
  }
  if (PublishedUpdatesGrid != nullptr) AddControl(PublishedUpdatesGrid);
}

void TfwUIDDashboard::AddUIDGeneratorLayout() {
  Q = Make<TfwSensitiveQuery>(this);
  try {
    Q->RefreshData(UIDGeneratorSQL);
  } catch (const std::exception& Error) {
    ShowMessage(UIDErrorText(Error));
  }
  // The tool bar stands above the layout in one cell: a layout places only its own items, so a bar
  // inside it would cover the first field. The cell hands its settings through to the layout.
  auto* Cell = Make<TfwSaveablePanel>(this);
  Cell->SetName(u"UIDGeneratorPanel");
  Cell->SetCaption(u"");
  Cell->SetBevelOuter(bvNone);
  Cell->SetBounds(0, 0, UIDViewWidth, UIDViewHeight);
  Toolbar = Make<TfwToolbar>(Cell);
  UIDGeneratorDataLayout = Make<TfwDBLayout>(this, Q, u"UIDGeneratorLayout");
  UIDGeneratorDataLayout->SetName(u"UIDGeneratorDataLayout");
  UIDGeneratorDataLayout->SetParent(Cell);
  UIDGeneratorDataLayout->SetAlign(alClient);
  // A local copy of the pointer lets the button handlers capture the query itself instead of the
  // dashboard.
  TfwSensitiveQuery* Generator = Q;
  Toolbar->AddButton(u"Back", 117, [Generator](TObject*) { Generator->Prior(); }, u"Back");
  Toolbar->AddButton(u"Forward", 119, [Generator](TObject*) { Generator->Next(); }, u"Forward");
  Toolbar->AddButton(u"Insert", 4, [Generator](TObject*) {
    Generator->Edit();
    Generator->Insert();
  }, u"Insert");
  Toolbar->AddButton(u"Post", 6, [Generator](TObject*) {
    // An exception from Post skips the message, so "Done" appears only after Post has returned.
    Generator->Post();
    ShowTimedMessage(u"Done, record posted");
  }, u"Post");
  Toolbar->AddButton(u"Show Pending Updates", 265, [this](TObject* S) { ShowPendingUpdatesClick(S); },
                     u"Show Pending Updates");
  Toolbar->AddButton(u"Show Server Sessions Grid", 204, [this](TObject* S) { ShowServerSessionsClick(S); },
                     u"Show Server Sessions Grid");
  // The title holds the figure from construction, with thousands separated: 1234567 shows as
  // 1,234,567. Records added later do not change this text.
  Toolbar->SetTitle(std::u16string(SfwUIDToolbarTitle) + FormatFloat(u"#,###", MaxUID));
  Toolbar->SetTextOptions(0);
  Toolbar->SetAlign(alTop);
  Toolbar->SetShowHint(true);
  AddControl(Cell);
}

void TfwUIDDashboard::AddIDUsageChart() {
  IDUsageChart = Make<TfwIDUsageChart>(this);
  IDUsageChart->SetName(u"IDUsageChart");
  IDUsageChart->SetBounds(0, 0, UIDViewWidth, UIDViewHeight);
  TfwQuery* E = ExecQ();
  try {
    E->RefreshData(UIDBlocksSQL);
    // The limit is in the same unit as the Range column: a MaxUID of 45678 gives block 45. The
    // chart has to take its rows here, because the query is closed just below.
    if (E->Active()) IDUsageChart->Execute(*E, MaxUID / 1000);
  } catch (const std::exception& Error) {
    ShowMessage(UIDErrorText(Error));
  }
  E->Close();
  AddControl(IDUsageChart);
}

void TfwUIDDashboard::AddEditHistoryChart() {
  EHUsageChart = Make<TfwChartPanel>(this, u"EHUsageChart");
  EHUsageChart->SetName(u"EHUsageChart");
  EHUsageChart->SetAlign(alClient);
  EHUsageChart->SetBounds(0, 0, UIDViewWidth, UIDViewHeight);
  EHUsageChart->Chart->SetName(u"EHUsageChart");
  EHUsageChart->Chart->SetSQLStr(UIDWeeklyEditsSQL);
  AddControl(EHUsageChart);
}

// Asks first, then runs the procedure and lists its summary. The form is made once and reused; its
// query is closed before the procedure runs and the statement is set again afterwards, so the rows
// shown are read after this run. With no rows, a message appears instead of the form.
void TfwUIDDashboard::ShowPendingUpdatesClick(TObject*) {
  if (!GlobalDialogs()->SimpleCheck(std::u16string(SfwUIDAskPending))) {
    ShowTimedMessage(u"Cancelled");
    return;
  }
  if (SavedUpdatesGridForm == nullptr) SavedUpdatesGridForm = Make<TfwListGridForm>(this, u"SavedUpdatesGridForm");
  TfwDataGrid* Grid = SavedUpdatesGridForm->Grid;
  if (Grid->Q() != nullptr) Grid->Q()->Close();
  UIDRunProcedure(fwLogUpdatesSavedProc);
  SavedUpdatesGridForm->SetSQLStr(u" SELECT * FROM UpdatesSavedSummary ");
  if (Grid->DataSet() != nullptr && Grid->DataSet()->Active() && !Grid->DataSet()->IsEmpty())
    SavedUpdatesGridForm->Show();
  else
    ShowMessage(std::u16string(SfwUIDNothingPending));
}

// The first click builds the window and opens its statement; later clicks only refresh the rows
// before showing it again.
void TfwUIDDashboard::ShowServerSessionsClick(TObject*) {
  if (ServerSessionGrid == nullptr) {
    ServerSessionGrid = Make<TfwCDSGridForm>(this, u"ServerSessionsGrid", u"View and manage Server Sessions");
    ServerSessionGrid->SetName(u"ServerSessionsGrid");
    ServerSessionGrid->tbPost->SetVisible(false);
    ServerSessionGrid->SetWidth(800);
    ServerSessionGrid->Grid->SimpleOpen = true;
    ServerSessionGrid->MainToolbar->AddButtonWithWideCaption(
        std::u16string(SfwUIDRemoveButton), 220, [this](TObject* S) { RemoveServerSessionClick(S); },
        std::u16string(SfwUIDRemoveButton));
    ServerSessionGrid->Grid->SetSQLStr(UIDServerSessionsSQL);
  } else {
    ServerSessionGrid->RefreshData();
  }
  ServerSessionGrid->Show();
}

void TfwUIDDashboard::RemoveServerSessionClick(TObject*) {
  if (ServerSessionGrid == nullptr) return;
  TClientDataSet& Rows = ServerSessionGrid->Grid->CDS();
  TField* Field = Rows.Active() && !Rows.IsEmpty() ? Rows.FindField(u"ID") : nullptr;
  // 0 stands for no usable row: grid closed, empty, without an ID column or with a null ID. The
  // test below stops all of these before a statement is built.
  const int32_t ID = Field != nullptr && !Field->IsNull() ? Field->AsInteger() : 0;
  if (ID <= 0) {
    ShowMessage(std::u16string(SfwUIDNoSession));
    return;
  }
  if (GlobalDialogs()->SimpleCheck(FormatValues(SfwUIDRemoveSession, ID))) {
    // A refused removal (the program's own session, missing rights) says why instead of "Done".
    const std::u16string Result = ExecSQL(FormatValues(u"REMOVE SERVER SESSION %d ", ID));
    ShowMessage(Result.starts_with(u"SQL Executed OK") ? FormatValues(SfwUIDSessionRemoved, ID) : Result);
  }
  // Runs after a refusal or a cancelled question too, so the list reflects the sessions as they
  // are now.
  ServerSessionGrid->RefreshData();
}

// Has to run before the dashboard can be created by its class name.
void RegisterUIDDashboardClasses() {
  RegisterClass(fwUIDDashboardClass, [](TComponent* Owner) -> std::unique_ptr<TComponent> {
    return std::make_unique<TfwUIDDashboard>(Owner);
  });
}

}  // namespace kvr
