// The window-system side of dragging, seen only by the widget layer's sources and its test harness:
// the mime format that names a dragged control, and the runner that carries a started drag to its end
// (the window system's drag loop, or a scripted drop in tests). GUI thread only.
#pragma once

#include <QDrag>

#include <functional>

namespace kvr {

// The data of a drag between controls: "<process id>:<drag number>:<source name>" in UTF-8. Only the
// drag this process runs now is taken; another program's data of the same format is refused.
inline constexpr const char* KvrControlMime = "application/x-kvr-control";

// Carries Drag until it is dropped or given up; when unset, QDrag::exec does.
using TDragRunner = std::function<void(QDrag& Drag)>;
TDragRunner& DragRunner();

}  // namespace kvr
