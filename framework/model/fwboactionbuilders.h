// The framework's own actions of a business object (new linked or child records, linked-row viewers,
// child grids, duplicate, export, forecasts, reports, saved searches) and the handlers behind them and
// behind the resource actions. The builders and handlers are TfwBusinessObject's methods, defined in
// fwboactionbuilders.cpp; the windows they open are made by registered class name and reached through
// the small interfaces below. GUI thread only.
#pragma once

#include "framework/model/fwboactions.h"
#include "platform/rtl/rtlpersistent.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kvr {

class TComponent;
class TWinControl;
class TfwBusinessObject;
class TfwPageControl;

// The registered classes the handlers make.
inline constexpr std::u16string_view fwDashboardClass = u"TfwDashboard";
inline constexpr std::u16string_view fwDataExporterClass = u"TfrmDataExporter";
inline constexpr std::u16string_view fwForecastsEntryGridClass = u"TfwForecastsEntryGrid";

inline constexpr std::u16string_view SfwChildGridViewScriptError =
    u"Error: \"ViewScript\" provided for \"%s\" Child Grid \"%s\" is not well formed, please edit the "
    u"\"BusinessObjects\" record for \"%s\". ERR2426";
inline constexpr std::u16string_view SfwHolderFormDetailsError =
    u"Holder form for \"%s\" is not correctly type-cast, cannot show these detail records sorry. [Err uEntities 1232]";
inline constexpr std::u16string_view SfwHolderFormChildGridError =
    u"Holder form for \"%s\" is not correctly type-cast, cannot show child grid sorry. [Err uEntities 2536]";

// What a business object asks of a business-object edit window beyond IfwBusObjEditWindow.
class IfwBusObjForm {
 public:
  IfwBusObjForm() = default;
  IfwBusObjForm(const IfwBusObjForm&) = delete;
  IfwBusObjForm& operator=(const IfwBusObjForm&) = delete;
  virtual ~IfwBusObjForm() = default;
  // Lists the rows of aLinkTable linked to the shown record (aSQL holds "%d" for its identity).
  virtual void ShowLinkTableChildRecordsDetails(const std::u16string& aLinkTable, const std::u16string& aTitle,
                                                const std::u16string& aSQL) = 0;
  // Shows the child grid of aChildTable under aTableName's record (aSQL holds "%d" for its identity).
  virtual void ShowChildGrid(const std::u16string& aTableName, const std::u16string& aChildTable,
                             const std::u16string& aSQL) = 0;
  virtual void ShowCommentsFileNotes(const std::u16string& aCaption) = 0;
  // The window's own page control; nullptr when it has none.
  virtual TfwPageControl* PageControl() = 0;
};

// A dashboard built from the Resources rows of its name.
class IfwDashboard {
 public:
  IfwDashboard() = default;
  IfwDashboard(const IfwDashboard&) = delete;
  IfwDashboard& operator=(const IfwDashboard&) = delete;
  virtual ~IfwDashboard() = default;
  virtual void SetDashboardName(const std::u16string& aName) = 0;
  virtual void SetLinkTable(const std::u16string& aTableName) = 0;
  virtual void SetVariableID(int32_t aID) = 0;
  virtual void SetCreationParent(TWinControl* aParent) = 0;
  virtual void Execute() = 0;
};

// The window that builds a custom export of one business object's data.
class IfwDataExporterWindow {
 public:
  IfwDataExporterWindow() = default;
  IfwDataExporterWindow(const IfwDataExporterWindow&) = delete;
  IfwDataExporterWindow& operator=(const IfwDataExporterWindow&) = delete;
  virtual ~IfwDataExporterWindow() = default;
  virtual void SetBusinessObjectTableName(const std::u16string& aTableName) = 0;
};

// The batch-entry grid of forecasts linked to a table's records.
class IfwForecastsEntryGrid {
 public:
  IfwForecastsEntryGrid() = default;
  IfwForecastsEntryGrid(const IfwForecastsEntryGrid&) = delete;
  IfwForecastsEntryGrid& operator=(const IfwForecastsEntryGrid&) = delete;
  virtual ~IfwForecastsEntryGrid() = default;
  virtual void SetTableName(const std::u16string& aTableName) = 0;
  // The linked record; 0 for the whole table.
  virtual void SetLinkID(int32_t aID) = 0;
};

// What the handlers reach of parts built later; each optional.
struct TfwBOActionHooks {
  // The dashboard of that name, made when missing; unset, one made by registered class is kept per
  // name (letter case ignored) until it is freed.
  std::function<TComponent*(const std::u16string& aName)> DashboardByName;
  // The handler of procedure actions.
  std::function<void(TfwBusinessObject& aBO, TObject* Sender)> ExecuteProcedure;
};
TfwBOActionHooks& BOActionHooks();

// The child-grid statement over aViewScript for parent table aParentTable, linked by column aLinkField
// (blank: aParentTable + "ID"): the condition replaces the script's first "%s" outside a string literal
// (placed as it stands, so other "%" in the script stay as they are) and keeps "%d" for the parent's
// identity. False when the script has no FROM.
bool ChildGridSQLFromViewScript(const std::u16string& aParentTable, const std::u16string& aViewScript,
                                std::u16string aLinkField, std::u16string& aSQL);

// Hangs the builders into the business objects: the row's link-flag actions at each load of the row,
// and the resource handlers of the action lists.
void InstallBusObjActionBuilders();

}  // namespace kvr
