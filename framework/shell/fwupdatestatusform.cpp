/*
 * Shows the state of the data updates: an HTML page about database, stores and waiting files, a
 * grid of published updates and buttons to run or inspect them. RefreshStatus gathers it all, each
 * time the window is shown and after an update run. The grid exists only for a local session, and
 * a null grid is how the other methods recognise the remaining cases. Queries and procedures run
 * on objects shared through DBObject(), so each method finishes with them before the next one
 * starts.
 */
#include "framework/shell/fwupdatestatusform.h"

#include "engine/components/kvrstoredproc.h"
#include "engine/sql/kvrsqlbuild.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/fwdataviewerseam.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwdataupdates.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwdialogform.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "framework/forms/fwgridforms.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwapplicationform.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/html/uihtmlpanel.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uistdctrls.h"

#include <exception>
#include <memory>

namespace kvr {

namespace {

constexpr int32_t kStatusFormWidth = 1000;
constexpr int32_t kStatusFormHeight = 760;
constexpr int32_t kAboutViewerWidth = 450;
constexpr int32_t kPublishedGridHeight = 300;
// Ten more than the height of the published grid, which puts the splitter just above it.
constexpr int32_t kSplitterFromBottom = 310;

// The uploads store's completed (".OLD") and waiting (".KVRUpd") files, one row each: the newest
// creation, the size in kilobytes and the count.
constexpr char16_t kUpdateStatusSQL[] =
    u" SELECT  'Old' as Type,  COALESCE(MAX(CreatedOn), Current_Date) as CreatedOn,  "
    u"COALESCE(ROUND(SUM(Size)/1000.0 TO 2), 0.00) as Size,   COUNT(*) as Count  FROM Configuration.Files  "
    u"WHERE UPPER(Name) LIKE UPPER('%.OLD%')  UNION  SELECT  'New' as Type,   MAX(CreatedOn) as CreatedOn,  "
    u"COALESCE(ROUND(SUM(Size)/1000.0 TO 2), 0.00) as Size,  COUNT(*) as Count  FROM Configuration.Files  "
    u"WHERE UPPER(Name) LIKE UPPER('%.KVRUpd') ";
// An aggregate without grouping gives one row even when no file matches; the list is then null and
// COALESCE supplies the sentence instead.
constexpr char16_t kUploadsListSQL[] =
    u"SELECT    '<b>Uploads: </b><br>' + COALESCE(REPLACE(',' with ', ' IN LIST(Name)),  "
    u"'- all uploads sent on to cloud/server -') as FileList FROM Configuration.Files WHERE UPPER(Name) LIKE "
    u"UPPER('%.KVRUpd')";
// Has the same single FileList column as the uploads statement, so that FileListText can join the
// two with UNION ALL.
constexpr char16_t kDownloadsListSQL[] =
    u" SELECT    '<b>Downloads: </b><br>' +  COALESCE(REPLACE(',' with ', ' IN LIST(Name)), "
    u"'- all downloads loaded to local db -')  as FileList FROM Configuration.Updates ";
constexpr char16_t kRemoteIPSQL[] =
    u" SELECT DISTINCT Address FROM Configuration.Stores  WHERE Name IN ('ServerDownloads', 'CloudDownloads',  "
    u"'ServerUploads', 'ServerExeFiles') ";
// The eight placeholders are filled by position in RefreshStatus: name, address, port, folder,
// remote address, update status, file lists and version. Only the port is a number, so moving a
// line here means moving its argument there.
constexpr char16_t kAboutTemplate[] =
    u"<h1>%s Database System</h1><hr> "
    u"<p>IPAddress: <b>%s</b></p><p>Port: <b>%d</b></p><p>Main Folder: <b>%s</b></p><p>Remote Server IP: "
    u"<b>%s</b></p><p>%s </p><p>%s </p>"
    u"<p>%s</p>";

// The row count of a statement on the shared query; 0 when it does not open.
int32_t StatusFormRowCount(TfwQuery& aQuery, std::u16string_view aSQL) {
  // The query is reused for this statement and closed at the end, so rows a caller still had open
  // on it are lost.
  aQuery.RefreshData(aSQL);
  int32_t Count = 0;
  if (aQuery.Active())
    for (aQuery.First(); !aQuery.Eof(); aQuery.Next()) ++Count;
  aQuery.Close();
  return Count;
}

// A list of record identities as the published changes give it, rebuilt from its whole numbers so that
// nothing else reaches the statement.
std::u16string StatusFormIDList(std::u16string_view aIDs) {
  std::u16string Result;
  for (std::u16string_view Part : SplitOn(aIDs, u',')) {
    int64_t ID = 0;
    // A part that is not a whole number is left out instead of failing the list: "12, x, 7"
    // becomes "12, 7".
    if (!TryStrToInt64(Trim(Part), ID)) continue;
    if (!Result.empty()) Result += u", ";
    Result += IntToStr(ID);
  }
  return Result;
}

}  // namespace

std::u16string_view fwIDListStyleSheet() {
  // The view refers to a string literal, so it stays valid for the whole run; both kinds of about
  // viewer take their style from here.
  return u"body {font-family: Calibri; font-size: 14px; background-color: #EEEECC; line-height: 120%; "
         u"margin: 4px; padding: 2px;}\r\n"
         u"p, li, td {font-family: Calibri; font-size: 14px; line-height: 120%; margin: 4px; padding: 2px;}\r\n"
         u"h1 {font-size: 24px; font-weight: bold;}\r\n"
         u"h2 {font-size: 22px; font-weight: bold;}\r\n";
}

TDataUpdateSystemForm::TDataUpdateSystemForm(TComponent* AOwner) : TfwForm(AOwner, u"DataUpdateSystemForm") {
  // The window's own buttons stand in for the toolbar.
  MainToolbar->SetVisible(false);
  SetCaption(u"About");
  SetClientWidth(kStatusFormWidth);
  SetClientHeight(kStatusFormHeight);
  // 450 + 24 = 474, which leaves a gap of 24 between the viewer and the column of logo and
  // buttons.
  const int32_t ButtonsLeft = kAboutViewerWidth + 24;
  QuorraLogo = Place<TImage>(this, ButtonsLeft, 12, 160, 120);
  QuorraLogo->SetStretch(true);
  QuorraLogo->SetProportional(true);
  // Without a picture in the collection the logo stays blank.
  if (TJPEGImage* Picture = ImageResources().ImageCollectionJPG(0)) QuorraLogo->Picture().Assign(Picture);
  auto MakeButton = [&](const char16_t* aCaption, int32_t aTop, TNotifyEvent aClick) {
    auto* Button = Place<TButton>(this, ButtonsLeft, aTop, 180, 32);
    Button->SetCaption(aCaption);
    Button->OnClick = std::move(aClick);
    return Button;
  };
  btnUpdateNow = MakeButton(u"Update Now", 150, [this](TObject* S) { btnUpdateNowClick(S); });
  btnViewPending = MakeButton(u"View Pending Updates", 192, [this](TObject* S) { btnViewPendingClick(S); });
  btnClose = MakeButton(u"Close", 234, [this](TObject* S) { btnCloseClick(S); });
  Splitter1 = Make<TfwSplitter>(this, alBottom);
  OnShow = [this](TObject* S) { FormShow(S); };

  // FormCreate.
  CreateAboutViewer();
  TfwDBObject* DB = DBObject();
  // Without a local session there is no grid of published updates and nothing to run from here.
  // Returning early leaves the grid pointer null, which FormShow and RefreshStatus test for.
  if (DB->Sess() == nullptr || !SessionIsLocal(*DB->Sess())) {
    btnUpdateNow->SetEnabled(false);
    return;
  }
  PublishedUpdatesGrid = Make<TfwCDSGrid>(this);
  PublishedUpdatesGrid->SetParent(this);
  PublishedUpdatesGrid->SetAlign(alBottom);
  PublishedUpdatesGrid->SetHeight(kPublishedGridHeight);
  PublishedUpdatesGrid->Toolbar().SetTitle(SfwPublishedUpdatesTitle);
  PublishedUpdatesGrid->View().SetColumnAutoWidth(true);
  PublishedUpdatesGrid->OnGridDblClick = [this](TObject* S) { PublishedUpdatesDblClick(S); };
  // Placed only after the grid has its height: with a client height of 760 the top is 450, while
  // the 300 high grid begins at about 460. Both are aligned to the bottom, so their tops decide
  // which one lies higher.
  Splitter1->SetTop(ClientHeight() - kSplitterFromBottom);
}

TDataUpdateSystemForm::~TDataUpdateSystemForm() = default;

void TDataUpdateSystemForm::CreateAboutViewer() {
  // The full viewer may be unavailable, in which case a plain HTML panel takes its place under the
  // same name. AboutViewer points to whichever was made, so the sizing below serves both.
  FAboutDataviewer = fwMakeDataviewer(this, this, u"AboutViewer", alLeft, ditIcon);
  if (FAboutDataviewer != nullptr) {
    AboutViewer = FAboutDataviewer->Control();
    // The settings are loaded only while a database is connected.
    if (DatabaseConnected) FAboutDataviewer->LoadSettings();
    FAboutDataviewer->SetStyleSheet(fwIDListStyleSheet());
  } else {
    FAboutPanel = Make<THtmlPanel>(this);
    FAboutPanel->SetParent(this);
    FAboutPanel->SetName(u"AboutViewer");
    FAboutPanel->SetAlign(alLeft);
    FAboutPanel->SetStyleSheet(std::u16string(fwIDListStyleSheet()));
    AboutViewer = FAboutPanel;
  }
  AboutViewer->SetWidth(kAboutViewerWidth);
  AboutViewer->SetAnchors(TAnchors{akLeft, akTop, akRight, akBottom});
}

void TDataUpdateSystemForm::SetAboutText(std::u16string aHTML) {
  // The text is kept in the member whichever viewer shows it, and even if there is none.
  FAboutText = std::move(aHTML);
  if (FAboutDataviewer != nullptr)
    FAboutDataviewer->SetContent(FAboutText);
  else if (FAboutPanel != nullptr)
    FAboutPanel->SetContent(FAboutText);
}

void TDataUpdateSystemForm::FormShow(TObject*) {
  RefreshStatus();
  // btnUpdateNowClick leaves the button disabled, so showing the window again is what allows
  // another run, and only where the grid exists.
  if (PublishedUpdatesGrid != nullptr) btnUpdateNow->SetEnabled(true);
}

void TDataUpdateSystemForm::btnCloseClick(TObject*) {
  // The grid's query is released before closing, so that a closed window keeps no rows open and no
  // statement prepared.
  if (PublishedUpdatesGrid != nullptr && PublishedUpdatesGrid->Q() != nullptr) PublishedUpdatesGrid->Q()->CloseUnprepare();
  Close();
}

void TDataUpdateSystemForm::btnUpdateNowClick(TObject*) {
  // Both buttons are disabled so that the run can be neither started twice nor left halfway. Only
  // Close is enabled again below.
  btnUpdateNow->SetEnabled(false);
  btnClose->SetEnabled(false);
  std::exception_ptr Failure;
  try {
    DBObject()->UpdatesExecute();
  } catch (...) {
    // The failure is held back until the status is refreshed and Close works again; rethrown at
    // the end, it still reaches the caller's normal error handling.
    Failure = std::current_exception();
  }
  RefreshStatus();
  btnClose->SetEnabled(true);
  if (Failure) std::rethrow_exception(Failure);
}

void TDataUpdateSystemForm::RunUpdatesProcedure(std::u16string_view aName) {
  TKVRStoredProc* Proc = DBObject()->StoredProc();
  // The procedure object is shared and may still be prepared under another name, so it is released
  // before the name changes.
  Proc->Close();
  Proc->UnPrepare();
  Proc->SetStoredProcName(aName);
  try {
    Proc->ExecProc();
  } catch (...) {
    // Released on failure as well, so that the next user does not inherit a half-finished call.
    Proc->Close();
    Proc->UnPrepare();
    throw;
  }
  Proc->Close();
  Proc->UnPrepare();
}

void TDataUpdateSystemForm::btnViewPendingClick(TObject*) {
  // Made on the first click, owned by this window and reused for later clicks.
  if (SavedUpdatesGridForm == nullptr) SavedUpdatesGridForm = Make<TfwListGridForm>(this, u"SavedUpdatesGridForm");
  TfwDataGrid* Grid = SavedUpdatesGridForm->Grid;
  // Rows left from the previous showing are closed before the procedure runs, and the statement is
  // set after it, so the list shows the state the procedure leaves behind.
  if (Grid->Q() != nullptr) Grid->Q()->Close();
  RunUpdatesProcedure(fwLogUpdatesSavedProc);
  SavedUpdatesGridForm->SetSQLStr(fwUpdatesSavedSQL);
  SavedUpdatesGridForm->ShowModal();
  if (Grid->Q() != nullptr) Grid->Q()->Close();
}

void TDataUpdateSystemForm::PublishedUpdatesDblClick(TObject*) {
  if (UpdatesDetailGridForm == nullptr) {
    UpdatesDetailGridForm = Make<TfwListGridForm>(this, u"UpdatesDetailGridForm");
    UpdatesDetailGridForm->SetWidth(1200);
    UpdatesDetailGridForm->SetHeight(800);
    UpdatesDetailGridForm->RefreshOnOpen = true;
  }
  TDataSet* Rows = PublishedUpdatesGrid != nullptr ? PublishedUpdatesGrid->DataSet() : nullptr;
  // A double click with no grid data, a closed data set or no rows does nothing.
  if (Rows == nullptr || !Rows->Active() || Rows->IsEmpty()) return;
  const std::u16string TableName = Rows->FieldByName(u"TableName")->AsString();
  // Without a business object list the lookup is skipped, and the user gets the same message as
  // for an unknown table.
  TfwBusinessObject* BO = BusObjListExists() ? BusObjByName(TableName, false) : nullptr;
  if (BO == nullptr) {
    ShowMessage(FormatValues(SfwUnableToFindBusinessObject, TableName));
    return;
  }
  // Filled in two rounds: the first puts the WHERE clause, with its own %s, into the placeholder
  // of the view script, and the second puts the identities there. With "12, 7" the condition reads
  // WHERE ID IN (12, 7). The view script must therefore offer a placeholder for its condition.
  const std::u16string Statement =
      FormatValues(FormatValues(BO->GetViewScript(), u" WHERE ID IN (%s) "),
                   StatusFormIDList(Rows->FieldByName(u"IDs")->AsString()));
  UpdatesDetailGridForm->SetSQLStr(Statement);
  // The detail grid is reused for different tables, so its table name has to change along with the
  // statement.
  UpdatesDetailGridForm->Grid->SetTableName(TableName);
  UpdatesDetailGridForm->Show();
}

const std::u16string& TDataUpdateSystemForm::RemoteIP() {
  // Looked up once and then kept, including the text for missing stores. If the query opens but no
  // store has an address, the member stays empty and the next call asks again.
  if (FRemoteIP.empty()) {
    TfwQuery* Q = DBObject()->ExecQ();
    Q->RefreshData(kRemoteIPSQL);
    if (!Q->Active()) {
      FRemoteIP = SfwNoStoresForRemoteIP;
    } else {
      // Local stores among them have no address.
      for (Q->First(); !Q->Eof() && FRemoteIP.empty(); Q->Next()) FRemoteIP = Trim(Q->Fields(0)->AsString());
    }
    Q->Close();
  }
  return FRemoteIP;
}

// Each half depends on its own store, and a store that cannot be set only costs its half of the
// list.
std::u16string TDataUpdateSystemForm::FileListText() {
  TfwDBObject* DB = DBObject();
  std::u16string Statement;
  try {
    DB->Sess()->Execute(u" SET FILES STORE TO Uploads ");
    // Assigned only once the store is set, so a failure leaves the uploads part out.
    Statement = kUploadsListSQL;
  } catch (const std::exception&) {
    Statement.clear();
  }
  // The store is set before anything is appended, so a failure here leaves the uploads statement
  // whole, without a trailing UNION ALL.
  try {
    // The store the data updates load from: "ServerDownloads", else "CloudDownloads".
    DB->Sess()->Execute(u" SET UPDATES STORE TO " + QuoteIdentifier(DownloadSource() + u"Downloads") + u" ");
    // Without the uploads part the downloads stand alone.
    if (!Statement.empty()) Statement += u"UNION ALL ";
    Statement += kDownloadsListSQL;
  } catch (const std::exception&) {
  }
  std::u16string Result;
  // Both stores failed, so there is nothing to run and the page shows no file lists.
  if (Statement.empty()) return Result;
  TfwQuery* Q = DB->ExecQ();
  Q->RefreshData(Statement);
  if (Q->Active())
    for (Q->First(); !Q->Eof(); Q->Next()) Result += Q->Fields(0)->AsString() + u"<br>";
  Q->Close();
  return Result;
}

std::u16string TDataUpdateSystemForm::UpdateStatusText() {
  TfwDBObject* DB = DBObject();
  TfwQuery* Q = DB->ExecQ();
  // This text remains if the status query gives no rows; any exception further down replaces the
  // whole text by the one for missing stores.
  std::u16string Result = u" - local / LAN database found - <br>";
  try {
    DB->Sess()->Execute(u" SET Files Store TO Uploads ");
    Q->RefreshData(kUpdateStatusSQL);
    if (Q->DataPresent()) {
      Result = u"<hr><b>Replication / Update Process</b> <br> ";
      // The union need not keep the order it was written in: the rows are told by their Type.
      std::u16string Old, New;
      for (Q->First(); !Q->Eof(); Q->Next()) {
        const bool IsOld = Q->FieldByName(u"Type")->AsString() == u"Old";
        // The size comes in thousands of bytes with two decimals, so 2500 bytes arrive as 2.5.
        TField* Size = Q->FieldByName(u"Size");
        const std::u16string CreatedOn = DateTimeToStr(Q->FieldByName(u"CreatedOn")->AsDateTime());
        const int32_t Count = Q->FieldByName(u"Count")->AsInteger();
        if (IsOld)
          Old = Size->AsInteger() < 1
                    ? std::u16string(u"No Old updates found in store<br>")
                    : FormatValues(u"Last Update completed: <b>%s.</b> <br>Size of completed updates: <b>%d.</b> "
                                   u"<br>Count of completed updates: <b>%d.</b><br> ",
                                   CreatedOn, Size->AsInteger(), Count);
        else
          // Sizes are in kilobytes, so a waiting file below one still counts.
          New = Count < 1
                    ? std::u16string(u"No stalled updates waiting.<hr>")
                    : FormatValues(u"Updates waiting from: <b>%s.</b> Size of waiting updates: <b>%skb.</b> Count of "
                                   u"waiting updates: <b>%d.</b><hr> ",
                                   CreatedOn, FormatFloat(u"0.00", Size->AsFloat()), Count);
      }
      // Joined in a fixed order, completed before waiting, whichever row came first.
      Result += Old + New;
    }
    Q->RefreshData(u"SELECT UID, NextMaxUID FROM \"SystemDB\".\"UIDGenerator\"");
    // Caught just below, so a missing generator row is reported the same way as a failed query,
    // and the parts gathered so far are discarded.
    if (!Q->DataPresent()) throw Exception(SfwNoUpdateStores);
    Result += FormatValues(u"Current UID: <b>%d.</b> Max UID: <b>%d</b><br>", Q->FieldByName(u"UID")->AsInteger(),
                           Q->FieldByName(u"NextMaxUID")->AsInteger());
  } catch (const std::exception&) {
    Result = SfwNoUpdateStores;
  }
  // Reached on success and after a caught exception alike, so the shared query is free for the
  // next user.
  Q->CloseUnprepare();
  return Result;
}

void TDataUpdateSystemForm::RefreshStatus() {
  TfwDBObject* DB = DBObject();
  DBName = DB->DatabaseName();
  // Set before the connection test, so the caption names the database even when nothing else can
  // be shown.
  SetCaption(FormatValues(u"\"%s\" Cloud Updates, and \"%s\" database status details", Application().Title(), DBName));
  TfwSession* Session = DB->Sess();
  if (!DatabaseConnected || Session == nullptr) return;
  // Fetched before the page is put together; it also points the session at the uploads and
  // downloads stores that the counts further down read from.
  const std::u16string Files = FileListText();
  // Plain values are escaped so that a character such as < in a name or path shows as text. The
  // status text and the file lists carry their own markup and go in as they are.
  SetAboutText(FormatValues(kAboutTemplate, HtmlEscape(DBName), HtmlEscape(Session->RemoteAddress()),
                            Session->RemotePort(), HtmlEscape(Session->LocalConfigPath()), HtmlEscape(RemoteIP()),
                            UpdateStatusText(), Files, GlobalDialogs()->ApplicationVersion()));
  TfwQuery* Q = DB->ExecQ();
  // Two waiting downloads and one waiting upload make 3 and enable the button; with neither it is
  // disabled.
  const int32_t Pending = StatusFormRowCount(*Q, u" SELECT Name FROM Configuration.Updates ") +
                          StatusFormRowCount(*Q, u" SELECT Name FROM Configuration.Files WHERE Name LIKE '%.KVRUpd' ");
  Q->CloseUnprepare();
  btnViewPending->SetEnabled(Pending > 0);
  if (PublishedUpdatesGrid == nullptr) return;
  // The old rows are closed before the procedure runs, and the grid's statement is set after it,
  // so the grid shows the fresh result. The message goes up first because the user has to wait for
  // the procedure.
  if (PublishedUpdatesGrid->Q() != nullptr) PublishedUpdatesGrid->Q()->Close();
  ShowTimedMessage(SfwCompilingUpdatedRecords);
  RunUpdatesProcedure(fwLogUpdatesWaitingProc);
  PublishedUpdatesGrid->SetSQLStr(fwUpdatesWaitingSQL);
}

void RegisterDataUpdateSystemFormClass() {
  // Registers a maker under the class name, so the window can be created by that name; the maker
  // passes ownership of the new window to its caller.
  RegisterClass(fwDataUpdateFormClass, [](TComponent* Owner) -> std::unique_ptr<TComponent> {
    return std::make_unique<TDataUpdateSystemForm>(Owner);
  });
}

}  // namespace kvr
