/*
 * Shows a data set that someone else owns as a grid of messages with tick columns, plus a toolbar
 * for changing the ticks and for starting, cancelling or refreshing a download. The constructor
 * strips the inherited toolbar and adds its own buttons. SetDataSet then binds the rows and builds
 * the columns, and the toggle buttons write straight into those rows. The grid does no mail work
 * itself: download, cancel and refresh only call the handlers that the surrounding code has
 * assigned.
 */
#include "framework/documents/kvrdownloadgrid.h"

#include <algorithm>

#include "framework/controls/fwgridlayouts.h"
#include "framework/controls/uToolbars.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uitoolbar.h"

namespace kvr {

TfwDownLoadGrid::TfwDownLoadGrid(TComponent* aOwner, const std::u16string& aIniName) : TfwDataGrid(aOwner) {
  (void)aIniName;
  // An owner that is not a control still owns the grid but gives it no parent to be shown on.
  if (auto* Place = dynamic_cast<TWinControl*>(aOwner)) SetParent(Place);
  SetAlign(alClient);
  // The list is not a query's: no statement, no own query.
  SetQ(nullptr);
  TGrid& G = Grid();
  G.SetShowGroupBox(false);
  TGridTableView& V = View();
  V.SetColumnAutoWidth(true);
  V.SetCellAutoHeight(true);
  TGridViewStyles S = V.Styles();
  S.ContentEven = GridStyles().GridEven;
  S.ContentOdd = GridStyles().GridOdd;
  V.SetStyles(S);
  TfwToolbar& Bar = Toolbar();
  // The inherited controls are hidden before the new buttons are added; in the other order these
  // loops would hide the new buttons too.
  for (int32_t I = 0; I < Bar.ToolbarControlCount(); ++I) Bar.ToolbarControls(I)->SetVisible(false);
  for (int32_t I = 0; I < Bar.ControlCount(); ++I) Bar.Controls(I)->SetVisible(false);
  tbToggleDelete = Bar.AddButton(
      u"Toggle Delete", 93, [this](TObject* Sender) { ToggleDeleteClick(Sender); },
      u"Click to Reset the tick in the \"Delete\" column");
  tbToggleDownload = Bar.AddButton(
      u"Toggle Download", 93, [this](TObject* Sender) { ToggleDownloadClick(Sender); },
      u"Click to Reset the tick in the \"Download\" column");
  tbDownLoadToServer = Bar.AddButton(
      u"Download To &Server", 6, [this](TObject* Sender) { DownLoadToServerClick(Sender); },
      u"Click here to download the messages you have selected to the main database");
  tbCancel = Bar.AddButton(
      u"Cancel Downloads", 6, [this](TObject* Sender) { CancelClick(Sender); },
      u"Cancel download process once initiated");
  for (TToolButton* B : {tbToggleDelete, tbToggleDownload, tbDownLoadToServer, tbCancel})
    if (B != nullptr) B->SetShowCaption(true);
  Bar.SetTextOptions(2);
  FitButtons();
  // Cancel is enabled only while DownLoadToServerClick runs.
  if (tbCancel != nullptr) tbCancel->SetEnabled(false);
}

void TfwDownLoadGrid::FitButtons() {
  // The toolbar gives every button one width: the widest caption decides it.
  TfwToolbar& Bar = Toolbar();
  // Starting from the present width means the buttons can widen but never shrink: at width 90, a
  // caption 110 wide gives 110 + 30 = 140.
  int32_t Widest = Bar.ButtonWidth();
  for (TToolButton* B : {tbToggleDelete, tbToggleDownload, tbDownLoadToServer, tbCancel, tbRefresh})
    if (B != nullptr)
      Widest = std::max(Widest, FrameworkFunctions()->GetTextWidth(B->Caption(), B->Font()) + 30);
  Bar.SetButtonWidth(Widest);
  Bar.LayoutControls();
}

TfwDownLoadGrid::~TfwDownLoadGrid() {
  DebugTrace(u"TfwDownLoadGrid.Destroy start");
  OnCancelClick = nullptr;
  OnDownloadClick = nullptr;
  FOnRefreshClick = nullptr;
  // The data set is not owned, so it is only unbound here, not freed.
  if (TDataSource* Source = DS()) Source->SetDataSet(nullptr);
  DebugTrace(u"TfwDownLoadGrid.Destroy end");
}

void TfwDownLoadGrid::SetDataSet(TDataSet* aDataSet) {
  // The binding comes first because the columns are built for the data set now shown.
  DS()->SetDataSet(aDataSet);
  CreateColumns();
}

void TfwDownLoadGrid::CreateColumns() {
  TfwDataGrid::CreateColumns();
  TGridTableView& V = View();
  for (int32_t I = 0; I < V.ColumnCount(); ++I) {
    TGridColumn* C = V.Columns(I);
    if (C->Caption() == u"ID") {
      C->SetVisible(false);
      break;
    }
  }
}

void TfwDownLoadGrid::ToggleColumn(const char16_t* aFieldName, bool& aSetting) {
  TDataSet* D = DataSet();
  // Without an open data set the click does nothing, and the setting keeps its value for the next
  // click.
  if (D == nullptr || !D->Active()) return;
  // Holds back the view's updates while every row is edited; both ways out below must end the
  // update again.
  View().BeginUpdate();
  try {
    for (D->First(); !D->Eof(); D->Next()) {
      D->Edit();
      D->FieldByName(aFieldName)->SetAsBoolean(aSetting);
      D->Post();
    }
    D->First();
  } catch (...) {
    View().EndUpdate();
    throw;
  }
  View().EndUpdate();
  // Reached only after a complete pass, so a failed one repeats the same value at the next click.
  aSetting = !aSetting;
}

void TfwDownLoadGrid::ToggleDeleteClick(TObject* Sender) {
  (void)Sender;
  ToggleColumn(u"Delete", DeleteSetting);
}

void TfwDownLoadGrid::ToggleDownloadClick(TObject* Sender) {
  (void)Sender;
  ToggleColumn(u"DownLoad", DownloadSetting);
}

void TfwDownLoadGrid::SetOnRefreshClick(TNotifyEvent Value) {
  // Each call replaces the handler, while the button is made once and looks the handler up at
  // click time.
  FOnRefreshClick = std::move(Value);
  constexpr char16_t Caption[] = u"Refresh emails from Server";
  if (tbRefresh == nullptr) {
    Toolbar().AddButtonWithWideCaption(
        Caption, 197,
        [this](TObject* Sender) {
          if (FOnRefreshClick) FOnRefreshClick(Sender);
        },
        u"");
    // The button is fetched back by its caption, so both calls must use the same text.
    tbRefresh = dynamic_cast<TToolButton*>(Toolbar().ControlByCaption(Caption));
    if (tbRefresh != nullptr) tbRefresh->SetShowCaption(true);
    FitButtons();
  }
}

void TfwDownLoadGrid::DownLoadToServerClick(TObject* Sender) {
  (void)Sender;
  if (tbCancel != nullptr) tbCancel->SetEnabled(true);
  // Disables Cancel when the method is left, also when the download handler throws.
  struct TDisableAgain {
    TToolButton* Button;
    ~TDisableAgain() {
      if (Button != nullptr) Button->SetEnabled(false);
    }
  } Again{tbCancel};
  if (OnDownloadClick)
    OnDownloadClick(this);
  else
    ShowTimedMessage(u"Download action not specified");
}

void TfwDownLoadGrid::CancelClick(TObject* Sender) {
  if (OnCancelClick) OnCancelClick(Sender);
}

}  // namespace kvr
