// The grid page of a business object: one business-object view grid per table, a closeable page of the
// main window's page control, into which a saved search of the Searches table or a given statement is
// loaded. The grid class is made by registered name; the main window is reached through
// MainWindowHooks. The methods are TfwBusinessObject's, defined in fwbogrid.cpp. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kvr {

class TCustomForm;
class TfwPageControl;

// The class made for a table's grid page: a TfwDataGrid that also implements IfwBOViewGrid.
inline constexpr std::u16string_view fwBOViewGridClass = u"TfwBOViewGrid";

// What a business object asks of its view grid beyond the data grid itself.
class IfwBOViewGrid {
 public:
  IfwBOViewGrid() = default;
  IfwBOViewGrid(const IfwBOViewGrid&) = delete;
  IfwBOViewGrid& operator=(const IfwBOViewGrid&) = delete;
  virtual ~IfwBOViewGrid() = default;
  // Runs aSQL in the grid's own query as the view aViewName, its layout the text aSettings kept in the
  // Searches row aSaveID. Afterwards the grid's query is open when the statement ran.
  virtual void LoadGrid(const std::u16string& aViewName, const std::u16string& aSQL,
                        const std::u16string& aSettings, int32_t aSaveID) = 0;
};

// What the grid pages ask of the main window (the application form fills it); each is optional and a
// missing one answers nullptr.
struct TfwMainWindowHooks {
  // The main window, owner of the grid pages.
  std::function<TCustomForm*()> MainWindow;
  // Its page control.
  std::function<TfwPageControl*()> PageControl;
};
TfwMainWindowHooks& MainWindowHooks();
// The main window's page control through the hooks; nullptr without a main window or page control.
TfwPageControl* MainPageControl();

}  // namespace kvr
