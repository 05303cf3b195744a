// The 64-bit fixed-point number of ten-thousandths (the engine's Currency and Decimal storage).
// Plain value type; any thread may use its own copies.
#pragma once

#include <compare>
#include <cstdint>

namespace kvr {

class Currency {
 public:
  static constexpr int64_t Scale = 10000;

  constexpr Currency() = default;
  // The number whose stored form is Raw ten-thousandths.
  static constexpr Currency FromRaw(int64_t Raw) {
    Currency C;
    C.FRaw = Raw;
    return C;
  }
  static constexpr Currency FromInt(int64_t Whole) { return FromRaw(Whole * Scale); }

  constexpr int64_t Raw() const { return FRaw; }
  constexpr double ToDouble() const { return static_cast<double>(FRaw) / Scale; }

  constexpr auto operator<=>(const Currency&) const = default;
  constexpr Currency operator-() const { return FromRaw(-FRaw); }

 private:
  int64_t FRaw = 0;
};

}  // namespace kvr
