// The Qt side of the chart control, for its own sources and tests: the chart model drawn as a Qt chart
// (the one shown, and a fresh one for each image or page). GUI thread only.
#pragma once

#include "platform/ui/charts/uichart.h"

#include <QChart>
#include <QSizeF>

#include <memory>

namespace kvr {

// The footer lines' item among the chart's children carries this object name.
inline constexpr const char* ChartFooterName = "kvrChartFooter";

// The model of Chart drawn as a new Qt chart of Size, not tied to any view and not reporting clicks.
std::unique_ptr<QChart> BuildQChart(const TChart& Chart, QSizeF Size);
// The Qt chart the control shows, drawn from the model as it is now.
QChart* ShownQChart(TChart& Chart);

}  // namespace kvr
