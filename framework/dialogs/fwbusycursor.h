// The hourglass over the screen for the length of a scope. GUI thread only.
#pragma once

#include "platform/ui/uiapplication.h"

namespace kvr {

// The screen shows the hourglass while it lives; the cursor before it afterwards, also on failure.
class TBusyCursor {
 public:
  TBusyCursor() : FPrevious(Screen().Cursor()) { Screen().SetCursor(crHourGlass); }
  ~TBusyCursor() { Screen().SetCursor(FPrevious); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;

 private:
  TCursor FPrevious;
};

}  // namespace kvr
