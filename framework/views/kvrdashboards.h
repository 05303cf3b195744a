// Dashboards: pages that arrange the analytic views (charts, grids, pivot cubes, a kanban board, data
// viewers) of every Resources row sharing one name, side by side in a layout control, with a user colour
// and a saved arrangement; and the process-wide list that opens them by name. GUI thread only.
//
// Saved settings: one ConfigurationSettings text for all users, section = the dashboard's component
// name, element "DashboardSettings". It is an INI text: section "DashboardLayout" holds the layout's
// arrangement text one line per key ("Line1", "Line2", ...), and the section named like the dashboard
// holds "DashboardColor", the group colour as an integer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/data/fwhelpcontext.h"
#include "framework/dialogs/fwservices.h"
#include "framework/model/fwboactionbuilders.h"
#include "platform/ui/layout/uilayout.h"

namespace kvr {

class TMenuItem;
class TStringList;
class TfwDataviewer;
class TfwKanbanPanel;
class TfwMemIni;
class TfwPopupMenu;
class TfwQuery;

inline constexpr std::u16string_view SfwDashboardSettings = u"DashboardSettings";
inline constexpr std::u16string_view SfwDashboardLayoutSection = u"DashboardLayout";
inline constexpr std::u16string_view SfwDashboardColor = u"DashboardColor";
inline constexpr std::u16string_view SfwDashboardBadName =
    u"Error: Cannot create object with name: \"%s\" \r";
inline constexpr std::u16string_view SfwDashboardFetching = u"Fetching system-dashboard data, please wait";

// The layout base of every dashboard: popup menu, colour, settings text and the arrangement.
class TfwBaseDashboard : public TLayoutControl, public IfwHelpContext, public ISaveable {
 public:
  // Placed in aOwner (when a control), client-aligned, 300 wide, in the GUI font size, with its popup
  // menu; a click narrows it by 20 pixels.
  explicit TfwBaseDashboard(TComponent* aOwner);
  ~TfwBaseDashboard() override;
  std::u16string ClassName() const override { return u"TfwBaseDashboard"; }

  TfwHelpContext* HelpContext() override;
  TfwSettingsIni& Ini() override;
  void SetIni(std::unique_ptr<TfwSettingsIni> Value) override;
  TfwMemIni& MemIni() const { return *FIni; }

  // A layout item for aControl in the root group (named "Item" + its name, no caption, client-aligned),
  // followed by a horizontal splitter.
  virtual void AddControl(TControl* aControl);
  // Each saveable control of the layout's items loads (saves, after taking the dashboard's text).
  virtual void ControlsLoadSettings();
  virtual void ControlsSaveSettings();
  // While connected: the arrangement and the colour from the stored text, then the controls'.
  void LoadSettings() override;
  // While connected: the controls', the arrangement and the colour into the stored text.
  void SaveSettings() override;
  void AddSplitter(bool aHorizontal);
  void LayoutClick(TObject* Sender);

  // The menu's actions.
  void CustomizeClick(TObject* Sender);
  void PickColourClick(TObject* Sender);
  void SaveThisLookClick(TObject* Sender);

  TfwPopupMenu* PopupMenu() const { return FPopupMenu; }
  TMenuItem* miSaveThisLook = nullptr;

 private:
  std::unique_ptr<TfwMemIni> FIni;
  TfwHelpContext* FHelpContext = nullptr;
  TfwPopupMenu* FPopupMenu = nullptr;
  TLayoutLookAndFeel* FLook = nullptr;
};

// A dashboard built from the Resources rows of DashboardName.
class TfwDashboard : public TfwBaseDashboard, public IfwDashboard {
 public:
  // aOwner is the creation parent too.
  explicit TfwDashboard(TComponent* aOwner);
  ~TfwDashboard() override;
  std::u16string ClassName() const override { return u"TfwDashboard"; }

  // IfwDashboard.
  void SetDashboardName(const std::u16string& aName) override { DashboardName = aName; }
  void SetLinkTable(const std::u16string& aTableName) override;
  void SetVariableID(int32_t aID) override { VariableID = aID; }
  void SetCreationParent(TWinControl* aParent) override { CreationParent = aParent; }
  // Builds on the first call (and while nothing was built), refreshes later, and shows the dashboard.
  void Execute() override;
  // Reruns every view for the current LinkTable and VariableID.
  void Refresh();

  const std::u16string& LinkTable() const { return FLinkTable; }

  // One view each, placed with AddControl (the kanban board fills the dashboard instead).
  TControl* AddChart(int32_t aID, const std::u16string& aSQLStr, const std::u16string& aTitle,
                     bool aUseSaveID);
  TControl* AddCube(int32_t aSaveID, const std::u16string& aSQLStr, const std::u16string& aDescription);
  TControl* AddGrid(int32_t aSaveID, const std::u16string& aSQLStr, const std::u16string& aTitle);
  void AddKanbanBoard(int32_t aResourceID);
  void AddDataviewer(int32_t aSaveID, const std::u16string& aSQLStr);

  TfwKanbanPanel* KanbanBoard = nullptr;
  TfwQuery* LocalQ = nullptr;
  std::u16string DashboardName;
  int32_t ImageIndex = -1;
  int32_t VariableID = 0;
  // Not owned: the views' queries, and the data viewers.
  std::vector<TfwQuery*> QList;
  std::vector<TfwDataviewer*> DVList;
  TWinControl* CreationParent = nullptr;

 protected:
  // The layout places only its items: the kanban board is kept filling the dashboard here.
  void Resized() override;

 private:
  void Show();
  // The owner of the views: the main window, else this dashboard.
  TComponent& ViewOwner();
  std::u16string BOSQL(const std::u16string& aSQLStr) const;
  std::u16string FLinkTable;
};

// The dashboards by name (letter case ignored), made on first request; they belong to the page control
// they were made on.
class TfwDashboardList : public TComponent {
 public:
  explicit TfwDashboardList(TComponent* aOwner);
  ~TfwDashboardList() override;
  std::u16string ClassName() const override { return u"TfwDashboardList"; }

  // A new dashboard on the main page control (its owner and creation parent), listed, neither built nor
  // shown.
  TfwDashboard* AddDashboard(const std::u16string& aDashboardName);
  TfwDashboard* DashboardByName(const std::u16string& aDashboardName);
  bool IsDashboardPresent(const std::u16string& aDashboardName) const;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  std::unique_ptr<TStringList> List;
};

// The one list, made on first use (owned by the main window when there is one).
TfwDashboardList& DashboardList();
// Frees the list when it has no owner (program end, tests).
void FreeDashboardList();

// Registers TfwDashboard, the home dashboard and the ID dashboard by class name, and fills the business
// objects' DashboardByName.
void RegisterDashboardClasses();

}  // namespace kvr
