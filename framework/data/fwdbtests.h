// Statement test runs and plans of the framework query (TestSQL, TestFrameworkSQL and ShowPlan, declared
// in fwquery.h): stored SQL checked with the search-prompt test values, queries opened and everything
// else only prepared, outcomes reported to timed messages and the message log. GUI thread only.
#pragma once

#include <functional>
#include <string>

namespace kvr {

// What the test runs ask of later parts; each is optional.
struct TfwTestRunHooks {
  // Whether the table has a business object (never raising); without it log entries get no link.
  std::function<bool(const std::u16string& aTableName)> BusObjExists;
};
TfwTestRunHooks& TestRunHooks();

inline constexpr std::u16string_view SfwPlanEmpty = u" - plan has not returned any details due to optimization, sorry - ";

}  // namespace kvr
