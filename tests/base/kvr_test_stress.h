// Sizes of the long model and stress runs. CTest runs them with modest defaults; a longer run sets
// KVR_STRESS_<NAME> for one count, or KVR_STRESS=<factor> to multiply every default, e.g.
//   KVR_STRESS=20 build/test/tests/process/test_process
// Read once per run, from the test's own thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kvr::test {

// A whole number from the environment variable Name, Default when it is unset or empty. A value that is
// not a number from 1 to 10,000,000 aborts the run: a mistyped stress setting must not pass as the default.
inline int64_t StressSetting(const std::string& Name, int64_t Default) {
  const char* Text = std::getenv(Name.c_str());
  if (Text == nullptr || *Text == '\0') return Default;
  char* End = nullptr;
  const long long Value = std::strtoll(Text, &End, 10);
  if (*End != '\0' || Value < 1 || Value > 10000000) {
    std::fprintf(stderr, "%s=%s: not a number from 1 to 10000000\n", Name.c_str(), Text);
    std::abort();
  }
  return Value;
}

// The count of the run Name: KVR_STRESS_<Name> when set, else Default times KVR_STRESS (1 when unset).
inline int32_t StressCount(const std::string& Name, int32_t Default) {
  const int64_t Count = StressSetting("KVR_STRESS_" + Name, Default * StressSetting("KVR_STRESS", 1));
  if (Count > INT32_MAX) std::abort();
  return static_cast<int32_t>(Count);
}

}  // namespace kvr::test
