#include "platform/rtl/rtlbcd.h"

#include <cstring>

namespace kvr {

namespace {

constexpr uint8_t SignBit = 0x80;
constexpr uint8_t PlacesMask = 0x3F;
constexpr int32_t MaxDigits = 64;

void SetDigit(TBcd& Bcd, int32_t Index, uint8_t Digit) {
  uint8_t& Pair = Bcd.Fraction[Index / 2];
  if (Index % 2 == 0)
    Pair = static_cast<uint8_t>((Pair & 0x0F) | (Digit << 4));
  else
    Pair = static_cast<uint8_t>((Pair & 0xF0) | Digit);
}

}  // namespace

uint8_t BcdDigit(const TBcd& Bcd, int32_t Index) {
  if (Index < 0 || Index >= MaxDigits) return 0;
  const uint8_t Pair = Bcd.Fraction[Index / 2];
  return Index % 2 == 0 ? static_cast<uint8_t>(Pair >> 4) : static_cast<uint8_t>(Pair & 0x0F);
}

bool CurrencyToBcd(Currency Value, TBcd& Bcd, int32_t Precision, int32_t Decimals) {
  Bcd = TBcd{};
  if (Precision < 1 || Precision > MaxDigits || Decimals < 0 || Decimals > Precision) return false;
  const bool Negative = Value.Raw() < 0;
  // The magnitude in unsigned arithmetic, so that the most negative value has one too.
  uint64_t Magnitude = Negative ? 0 - static_cast<uint64_t>(Value.Raw()) : static_cast<uint64_t>(Value.Raw());
  // Scale the four stored decimals to the requested count; surplus decimals round half away from zero.
  int32_t Scaled = Decimals < 4 ? Decimals : 4;
  if (Decimals < 4) {
    uint64_t Divisor = 1;
    for (int32_t I = Decimals; I < 4; ++I) Divisor *= 10;
    Magnitude = Magnitude / Divisor + (Magnitude % Divisor >= Divisor / 2 ? 1 : 0);
  }
  // Digits of Magnitude, least significant first; Scaled of them are decimals.
  uint8_t Digits[24] = {};
  int32_t Count = 0;
  for (uint64_t Rest = Magnitude; Rest != 0; Rest /= 10) Digits[Count++] = static_cast<uint8_t>(Rest % 10);
  const int32_t IntegerDigits = Count > Scaled ? Count - Scaled : 0;
  if (IntegerDigits > Precision - Decimals) return false;
  Bcd.Precision = static_cast<uint8_t>(Precision);
  Bcd.SignSpecialPlaces = static_cast<uint8_t>(Decimals);
  if (Negative && Magnitude != 0) Bcd.SignSpecialPlaces |= SignBit;
  // Digit position of the units in the record; decimals beyond the stored four stay 0.
  const int32_t UnitsIndex = Precision - Decimals - 1;
  for (int32_t I = 0; I < Count; ++I) SetDigit(Bcd, UnitsIndex + Scaled - I, Digits[I]);
  return true;
}

bool BcdToCurrency(const TBcd& Bcd, Currency& Value) {
  const int32_t Precision = Bcd.Precision;
  const int32_t Places = Bcd.SignSpecialPlaces & PlacesMask;
  if (Precision < 1 || Precision > MaxDigits || Places > Precision) return false;
  for (int32_t I = 0; I < Precision; ++I)
    if (BcdDigit(Bcd, I) > 9) return false;
  // Build the magnitude in ten-thousandths; the largest magnitude the Currency range admits on either side.
  constexpr uint64_t Limit = static_cast<uint64_t>(INT64_MAX) + 1;
  const bool Negative = (Bcd.SignSpecialPlaces & SignBit) != 0;
  const int32_t IntegerDigits = Precision - Places;
  unsigned __int128 Magnitude = 0;
  for (int32_t I = 0; I < IntegerDigits; ++I) {
    Magnitude = Magnitude * 10 + BcdDigit(Bcd, I);
    if (Magnitude * 10000 > Limit) return false;
  }
  Magnitude *= 10000;
  unsigned __int128 Unit = 1000;
  for (int32_t I = 0; I < Places; ++I) {
    const uint8_t Digit = BcdDigit(Bcd, IntegerDigits + I);
    if (I < 4) {
      Magnitude += Digit * Unit;
      Unit /= 10;
    } else {
      if (I == 4 && Digit >= 5) Magnitude += 1;
      break;
    }
  }
  if (Magnitude > Limit || (!Negative && Magnitude == Limit)) return false;
  const uint64_t Bits = static_cast<uint64_t>(Magnitude);
  Value = Currency::FromRaw(Negative ? static_cast<int64_t>(0 - Bits) : static_cast<int64_t>(Bits));
  return true;
}

}  // namespace kvr
