// The resource runners of the cube and chart panels, which live with the views: registered with the
// resource dispatch by InstallResourcePanelBranches. GUI thread only.
#pragma once

#include <string_view>

namespace kvr {

inline constexpr std::u16string_view SfwChartNotSaved = u"Chart has not been saved, save now?";

// Registers the "Cube" and "Chart" branches.
void InstallResourcePanelBranches();

}  // namespace kvr
