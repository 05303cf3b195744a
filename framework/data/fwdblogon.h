// Who works with the program: the log-on and log-off of the database object (its methods are declared
// with it in uDB.h), the identity it caches, and what later parts of the framework hang into them.
// GUI thread only.
#pragma once

#include <functional>
#include <string_view>

namespace kvr {

// What the log-off needs of later parts; a missing one does nothing.
struct TfwLogOnHooks {
  // Closes and unprepares the data set of every business object.
  std::function<void()> CheckPostEverything;
};
TfwLogOnHooks& LogOnHooks();

inline constexpr std::u16string_view fwLogOnFailed = u"Could not log on, terminating.";
inline constexpr std::u16string_view fwNoUserLoggedOn = u"No User Logged On";
inline constexpr std::u16string_view fwVersionNotAvailable = u"Value Not Available";

}  // namespace kvr
