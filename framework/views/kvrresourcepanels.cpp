/*
 * Shows a resource as a cube or a chart, either inside a parent control it is given or in a window
 * of the resource's own. ShowCube and ShowChart follow one path: reuse the panel the resource
 * remembers or make one, hand it the resource's ID and SQL, then place it. Panel and window are
 * kept in the resource between calls, so showing it again refreshes the same panel with new SQL.
 * InstallResourcePanelBranches has to run before the dispatch can find either runner.
 */
#include "framework/views/kvrresourcepanels.h"

#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/shell/fwresourcerunner.h"
#include "framework/shell/fwresources.h"
#include "framework/views/kvrchartpanel.h"
#include "framework/views/kvrcharts.h"
#include "framework/views/kvrcubes.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uitoolbar.h"

#include <string>

namespace kvr {

namespace {

// The main window owns the panels, so that they outlive the resource's own window.
TComponent* PanelOwner() {
  // The application object stands in as owner while there is no main window.
  if (TCustomForm* Main = Application().MainForm()) return Main;
  return &Application();
}

// A visible own window of the resource closes; nothing otherwise.
void CloseIfShown(TCustomForm* aWindow) {
  if (aWindow != nullptr && aWindow->Visible()) aWindow->Close();
}

TWinControl* ShowCube(TfwResource& R, TWinControl* aParent) {
  if (aParent == nullptr && R.CubeForm == nullptr) R.CubeForm = MakeResourceWindow(R, true);
  // A remembered panel is reused; a null pointer or a panel of another type gives nullptr here,
  // and a new one is made.
  auto* Panel = dynamic_cast<TfwCubePanel*>(R.CubePanel);
  bool Made = false;
  if (Panel == nullptr) {
    Panel = Make<TfwCubePanel>(PanelOwner(), u"CubePanel");
    Panel->SetName(u"CubePanel" + FrameworkFunctions()->GetUniqueName());
    if (R.CubeForm != nullptr) Panel->SetParent(R.CubeForm);
    Panel->SetAlign(alClient);
    // The panel belongs to the main window, not to the resource, so the resource asks to be told
    // when it is destroyed; otherwise R.CubePanel could be left pointing at a freed panel.
    Panel->FreeNotification(&R);
    R.CubePanel = Panel;
    Made = true;
  }
  Panel->SetSaveID(R.ID);
  const std::u16string SQL = R.SQLStrWithIDOrDates();
  Panel->SetSQLStr(SQL);
  if (TfwQuery* Q = Panel->Q()) Q->StoredSQLStr = SQL;
  if (aParent != nullptr) {
    Panel->SetParent(aParent);
    return Panel;
  }
  if (R.CubeForm == nullptr) R.CubeForm = MakeResourceWindow(R, true);
  Panel->SetParent(R.CubeForm);
  // The close button is added just once, when the panel is made, so that repeated showing does not
  // pile up buttons. Its handler keeps a plain pointer, so the resource must outlive the panel.
  if (Made) {
    TfwResource* Resource = &R;
    TToolButton* Close =
        Panel->ToolBar->AddButton(u"&Close", -1, [Resource](TObject*) { CloseIfShown(Resource->CubeForm); }, u"");
    Panel->ToolBar->MoveToolbarControl(Close, 0);
  }
  CaptionResourceWindow(R, *R.CubeForm);
  R.CubeForm->Show();
  return Panel;
}

// The chart window's close: a chart with unsaved changes is offered to be saved first.
void CloseChartWindow(TfwResource& R) {
  if (R.ChartForm == nullptr || !R.ChartForm->Visible()) return;
  auto* Panel = dynamic_cast<TfwChartPanel*>(R.ChartPanel);
  // The question comes up only for a chart with unsaved changes. Answering no skips the saving,
  // and the window closes either way.
  if (Panel != nullptr && Panel->Chart->NeedToSave && GlobalDialogs()->SimpleCheck(std::u16string(SfwChartNotSaved)))
    Panel->Chart->SaveSettings();
  R.ChartForm->Close();
}

TWinControl* ShowChart(TfwResource& R, TWinControl* aParent) {
  if (aParent == nullptr && R.ChartForm == nullptr) R.ChartForm = MakeResourceWindow(R, true);
  auto* Panel = dynamic_cast<TfwChartPanel*>(R.ChartPanel);
  bool Made = false;
  if (Panel == nullptr) {
    Panel = Make<TfwChartPanel>(PanelOwner(), u"ChartPanel");
    Panel->SetAlign(alClient);
    Panel->FreeNotification(&R);
    R.ChartPanel = Panel;
    Made = true;
  }
  TfwChart& Chart = *Panel->Chart;
  Chart.SetSaveID(R.ID);
  // A resource without a target table leaves the chart's own setting as it is.
  if (!R.TargetTable.empty()) Chart.TargetTableName = R.TargetTable;
  const std::u16string SQL = R.SQLStrWithIDOrDates();
  Chart.Q()->StoredSQLStr = SQL;
  Chart.SetName(u"Chart" + FrameworkFunctions()->GetUniqueName());
  // Set before loading and checked again after it, because LoadSettings may bring in a list whose
  // title is empty.
  Chart.ChartSeriesList().Title = R.ResName;
  Chart.LoadSettings();
  // Loading replaces the list: a chart without a stored title keeps the resource's name.
  if (Chart.ChartSeriesList().Title.empty()) Chart.ChartSeriesList().Title = R.ResName;
  Chart.SetSQLStr(SQL);
  if (aParent != nullptr) {
    Panel->SetParent(aParent);
    return Panel;
  }
  if (R.ChartForm == nullptr) R.ChartForm = MakeResourceWindow(R, true);
  Panel->SetParent(R.ChartForm);
  if (Made) {
    TfwResource* Resource = &R;
    Panel->Toolbar->AddButton(u"&Close", -1, [Resource](TObject*) { CloseChartWindow(*Resource); }, u"");
  }
  CaptionResourceWindow(R, *R.ChartForm);
  R.ChartForm->Show();
  return Panel;
}

}  // namespace

void InstallResourcePanelBranches() {
  // The strings are the keys under which the dispatch looks up the runners.
  RegisterResourceBranch(u"Cube", ShowCube);
  RegisterResourceBranch(u"Chart", ShowChart);
}

}  // namespace kvr
