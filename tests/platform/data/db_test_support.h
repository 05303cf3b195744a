// Helpers the data-layer tests share. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform/data/dberrors.h"

namespace kvr {

// Runs Action and answers the EDatabaseError it raised; fails the test when it raised none.
inline EDatabaseError CatchDatabaseError(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EDatabaseError& E) {
    return E;
  }
  ADD_FAILURE() << "no EDatabaseError";
  return EDatabaseError(u"");
}

}  // namespace kvr
