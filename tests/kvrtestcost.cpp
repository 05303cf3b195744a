// Linked into the test programs that hash passwords or log in: new hashes are made at a low cost
// and failed log-ins never wait, so that thousands of log-ins in the tests stay fast. The engine's
// own defaults hold everywhere else; tests of the costs themselves set what they check.
#include "engine/catalog/kvrpassword.h"

namespace kvr::test {
namespace {

constexpr int32_t TestPasswordIterations = 1000;

[[maybe_unused]] const bool Lowered = [] {
  SetPasswordIterations(TestPasswordIterations);
  SetLoginFailureDelay(0);
  return true;
}();

}  // namespace
}  // namespace kvr::test
