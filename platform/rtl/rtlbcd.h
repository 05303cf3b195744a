// The binary-coded decimal record of the data-access layer's record buffers, and its exchange with the
// 64-bit fixed-point Currency. Plain value type and stateless routines; any thread.
//
// Record layout (34 bytes, no padding):
//   byte 0       Precision: the number of digits held, 1 to 64
//   byte 1       SignSpecialPlaces: bit 7 set for a negative number, bits 0-5 the digits after the point
//   bytes 2-33   Fraction: the digits, two per byte, high nibble first, most significant digit first;
//                nibbles beyond Precision are 0
#pragma once

#include <compare>
#include <cstdint>

#include "platform/rtl/rtlcurrency.h"

namespace kvr {

struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};
};
static_assert(sizeof(TBcd) == 34, "the record is copied byte for byte into record buffers");

// The digit at Index (0 = most significant) of the record's digits.
uint8_t BcdDigit(const TBcd& Bcd, int32_t Index);

// Fills Bcd with Value shown with Precision digits, Decimals of them after the point (Value rounded half
// away from zero to Decimals when it has more). False, with Bcd zeroed, when Precision is not 1 to 64,
// Decimals is not 0 to Precision, or the integer part needs more than Precision - Decimals digits.
bool CurrencyToBcd(Currency Value, TBcd& Bcd, int32_t Precision = 32, int32_t Decimals = 4);

// The number a record holds, rounded half away from zero to four decimals. False (Value untouched) for a
// record that is not well formed (a precision outside 1 to 64, more places than digits, a nibble above 9)
// or whose number lies outside the Currency range.
bool BcdToCurrency(const TBcd& Bcd, Currency& Value);

}  // namespace kvr
