// The cost of one index-key compare under the binary collations and under locale collations.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "engine/base/kvrcollate.h"
#include "platform/os/oscodepage.h"

namespace kvr {
namespace {

// Times single string compares, wide and ANSI, over one fixed set of 4096 keys. Keys builds the
// wide set once, AnsiKeys converts it entry by entry, and CompareWide and CompareAnsi step through
// neighbouring pairs under the collation given at registration. Both sets hold the same keys in
// the same order, so wide and ANSI figures can be set side by side.
constexpr int32_t IgnoreCase = 1 << 20;
constexpr int32_t IgnoreWidth = 1 << 23;

// Name-like keys padded with blanks, many sharing a prefix, as the keys of a text index are.
const std::vector<std::u16string>& Keys() {
  // Built on the first call, which the compare functions make before their loops, so the building
  // is not timed.
  static const std::vector<std::u16string> Result = [] {
    std::mt19937 Random(42);
    const char16_t* Prefixes[] = {u"Smith", u"Smyth", u"M\u00FCller", u"Mueller", u"Garc\u00EDa", u"Garcia"};
    std::vector<std::u16string> Out;
    for (int I = 0; I < 4096; ++I) {
      std::u16string Key = Prefixes[Random() % 6];
      const int Extra = static_cast<int>(Random() % 12);
      for (int J = 0; J < Extra; ++J) {
        const char16_t Base = (Random() % 2) ? u'a' : u'A';
        Key += static_cast<char16_t>(Base + Random() % 26);
      }
      // The longest key is Mueller plus 11 letters, 18 units, so resizing to 24 only adds blanks
      // and never cuts.
      Key.resize(24, u' ');
      Out.push_back(std::move(Key));
    }
    return Out;
  }();
  return Result;
}

const std::vector<std::string>& AnsiKeys() {
  static const std::vector<std::string> Result = [] {
    std::vector<std::string> Out;
    for (const std::u16string& K : Keys()) Out.push_back(UnicodeToAnsi(K, 1252));
    return Out;
  }();
  return Result;
}

void CompareWide(benchmark::State& State, int32_t Collation) {
  const auto& K = Keys();
  size_t I = 0;
  for (auto _ : State) {
    // The mask acts as a remainder because the set holds exactly 4096 keys, a power of two: at I =
    // 4095, A is the last key and B wraps to key 0. The two numbers must change together.
    const std::u16string& A = K[I & 4095];
    const std::u16string& B = K[(I + 1) & 4095];
    benchmark::DoNotOptimize(CompareStrCollated(Collation, A, B, 0, false));
    ++I;
  }
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations()));
}

void CompareAnsi(benchmark::State& State, int32_t Collation) {
  const auto& K = AnsiKeys();
  size_t I = 0;
  for (auto _ : State) {
    const std::string& A = K[I & 4095];
    const std::string& B = K[(I + 1) & 4095];
    benchmark::DoNotOptimize(CompareAnsiBufCollated(Collation, A.data(), static_cast<int32_t>(A.size()),
                                                    B.data(), static_cast<int32_t>(B.size()), 0, false));
    ++I;
  }
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations()));
}

BENCHMARK_CAPTURE(CompareWide, UNI, 0);
BENCHMARK_CAPTURE(CompareWide, UNI_CI, IgnoreCase);
BENCHMARK_CAPTURE(CompareWide, ENU, 1033);
// The flag is bit 20, above all bits of 1033, so the OR leaves both parts intact.
BENCHMARK_CAPTURE(CompareWide, ENU_CI, 1033 | IgnoreCase);
BENCHMARK_CAPTURE(CompareWide, ENU_WI, 1033 | IgnoreWidth);
BENCHMARK_CAPTURE(CompareWide, DEP_CI, 66567 | IgnoreCase);
BENCHMARK_CAPTURE(CompareAnsi, ANSI, 0);
BENCHMARK_CAPTURE(CompareAnsi, ANSI_CI, IgnoreCase);
BENCHMARK_CAPTURE(CompareAnsi, ENU_CI, 1033 | IgnoreCase);

}  // namespace
}  // namespace kvr
