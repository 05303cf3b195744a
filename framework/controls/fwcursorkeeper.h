// The screen cursor held for the length of a scope: the busy cursor while it lives, the former one back
// however the scope ends. GUI thread only.
#pragma once

#include "platform/ui/uiapplication.h"

namespace kvr {

class TCursorKeeper {
 public:
  explicit TCursorKeeper(TCursor Busy) : FKept(Screen().Cursor()) { Screen().SetCursor(Busy); }
  ~TCursorKeeper() { Screen().SetCursor(FKept); }
  TCursorKeeper(const TCursorKeeper&) = delete;
  TCursorKeeper& operator=(const TCursorKeeper&) = delete;

 private:
  TCursor FKept;
};

}  // namespace kvr
