/*
 * Tests two value types: the variant, which holds one value together with its kind, and the packed
 * decimal record that a currency converts to and from. The variant tests go through factory, kind
 * and typed reader, and show that a reader refuses a value of another kind. The decimal tests take
 * raw currency integers, which count ten-thousandths, so 123400 is 12.34. They check the
 * conversion out to digits, the byte layout, the conversion back, and then both directions chained
 * over the ends of the 64-bit range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/rtl/rtlbcd.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlvariant.h"

namespace kvr {
namespace {

// ---- Variant ----

TEST(Variant, EachKindKeepsItsValue) {
  struct TCase {
    Variant Value;
    TVarType Type;
    int64_t Int;
  } Integers[] = {
      {Variant::FromShortInt(-128), vtShortInt, -128},  {Variant::FromByte(255), vtByte, 255},
      {Variant::FromSmallInt(-32768), vtSmallInt, -32768}, {Variant::FromWord(65535), vtWord, 65535},
      {Variant::FromInteger(INT32_MIN), vtInteger, INT32_MIN}, {Variant::FromLongWord(4294967295u), vtLongWord, 4294967295LL},
      {Variant::FromInt64(INT64_MIN), vtInt64, INT64_MIN},
  };
  // Int() widens all of these kinds to 64 bits, so the smallest or largest value of each must come
  // back without a change of sign or a cut.
  for (const TCase& C : Integers) {
    EXPECT_EQ(C.Value.VarType(), C.Type);
    EXPECT_EQ(C.Value.Int(), C.Int);
    EXPECT_FALSE(C.Value.IsEmptyOrNull());
  }
  // UINT64_MAX does not fit a signed 64-bit integer, so this kind is read through UInt().
  EXPECT_EQ(Variant::FromUInt64(UINT64_MAX).UInt(), UINT64_MAX);
  // The single is widened, not rounded again: 0.1f as a double differs from 0.1, so the expected
  // value takes the same cast.
  EXPECT_EQ(Variant::FromSingle(0.1f).Float(), static_cast<double>(0.1f));
  EXPECT_EQ(Variant::FromDouble(0.1).Float(), 0.1);
  EXPECT_EQ(Variant::FromDate(45413.5).VarType(), vtDate);
  EXPECT_EQ(Variant::FromCurrency(Currency::FromRaw(-5)).CurrencyValue().Raw(), -5);
  EXPECT_TRUE(Variant::FromBoolean(true).Bool());
  EXPECT_EQ(Variant::FromOleStr(u"a\u20ac").Text(), u"a\u20ac");
  EXPECT_EQ(Variant::FromUString(u"x").VarType(), vtUString);
  EXPECT_EQ(Variant::FromString("\xE9").AnsiText(), "\xE9");
  const Variant Array = Variant::FromBytes({1, 2, 3});
  EXPECT_TRUE(Array.IsArray());
  EXPECT_EQ(Array.Bytes().size(), 3u);
}

TEST(Variant, EmptyAndNullCarryNoValue) {
  EXPECT_EQ(Variant().VarType(), vtEmpty);
  EXPECT_TRUE(Variant().IsEmptyOrNull());
  EXPECT_EQ(Variant::Null().VarType(), vtNull);
  EXPECT_TRUE(Variant::Null().IsEmptyOrNull());
  // Both count as empty or null, yet they differ in kind and so do not compare equal.
  EXPECT_FALSE(Variant::Null() == Variant());
}

TEST(Variant, ReadingAnotherKindRaises) {
  EXPECT_THROW(Variant::FromInteger(1).Text(), Exception);
  EXPECT_THROW(Variant::FromUString(u"1").Int(), Exception);
  // Even a value that would fit is refused: signed and unsigned 64-bit reads do not stand in for
  // each other.
  EXPECT_THROW(Variant::FromUInt64(1).Int(), Exception);
  EXPECT_THROW(Variant::Null().Bool(), Exception);
  EXPECT_THROW(Variant::FromDouble(1).CurrencyValue(), Exception);
}

TEST(Variant, EqualityNeedsTheSameKindAndValue) {
  EXPECT_TRUE(Variant::FromInteger(3) == Variant::FromInteger(3));
  EXPECT_FALSE(Variant::FromInteger(3) == Variant::FromSmallInt(3));
  EXPECT_FALSE(Variant::FromInteger(3) == Variant::FromInteger(4));
  // NaN keeps its floating-point meaning inside a variant and is unequal even to itself.
  EXPECT_FALSE(Variant::FromDouble(std::nan("")) == Variant::FromDouble(std::nan("")));
  EXPECT_TRUE(Variant::FromBytes({1}) == Variant::FromBytes({1}));
}

// ---- Decimal record ----

std::string Digits(const TBcd& Bcd) {
  // Reads Precision digits from the most significant one on, leading zeros included, so 12.34 with
  // precision 6 gives "001234".
  std::string Result;
  for (int32_t I = 0; I < Bcd.Precision; ++I) Result += static_cast<char>('0' + BcdDigit(Bcd, I));
  return Result;
}

TEST(Bcd, CurrencyToRecord) {
  struct TCase {
    int64_t Raw;
    int32_t Precision, Decimals;
    bool Valid;
    const char* Digits;
    bool Negative;
  } Cases[] = {
      {123400, 6, 2, true, "001234", false},
      {-123400, 6, 2, true, "001234", true},
      {12345, 5, 4, true, "12345", false},
      {12350, 4, 2, true, "0124", false},     // 1.235 rounds half away from zero
      {-12350, 4, 2, true, "0124", true},
      {12349, 4, 2, true, "0123", false},
      {15000, 3, 0, true, "002", false},
      {-4000, 3, 0, true, "000", false},      // rounds to zero: no sign
      {10000, 8, 6, true, "01000000", false}, // decimals beyond the stored four are 0
      {INT64_MIN, 20, 4, true, "09223372036854775808", true},
      {12345000, 4, 2, false, "", false},      // 1234.5 needs four integer digits
      {1, 0, 0, false, "", false},
      {1, 65, 0, false, "", false},
      {1, 4, 5, false, "", false},
  };
  // Precision counts all digits and Decimals those after the point, so 6 and 2 leave four integer
  // digits: raw 123400 becomes 0012 and 34.
  for (const TCase& C : Cases) {
    TBcd Bcd;
    EXPECT_EQ(CurrencyToBcd(Currency::FromRaw(C.Raw), Bcd, C.Precision, C.Decimals), C.Valid) << C.Raw;
    if (!C.Valid) {
      // A refused conversion leaves a record with no digits, whatever the reason for the refusal.
      EXPECT_EQ(Bcd.Precision, 0) << C.Raw;
      continue;
    }
    EXPECT_EQ(Bcd.Precision, C.Precision);
    // The low six bits of this byte hold the number of decimals and the top bit holds the sign.
    EXPECT_EQ(Bcd.SignSpecialPlaces & 0x3F, C.Decimals);
    EXPECT_EQ((Bcd.SignSpecialPlaces & 0x80) != 0, C.Negative) << C.Raw;
    EXPECT_EQ(Digits(Bcd), C.Digits) << C.Raw;
  }
}

TEST(Bcd, RecordLayoutForThirtyTwoDigits) {
  TBcd Bcd;
  ASSERT_TRUE(CurrencyToBcd(Currency::FromRaw(123400), Bcd, 32, 2));
  uint8_t Bytes[34];
  std::memcpy(Bytes, &Bcd, sizeof(Bytes));
  EXPECT_EQ(Bytes[0], 32);
  EXPECT_EQ(Bytes[1], 2);
  // Two digits share a byte after the two header bytes. With 32 digits the final four, 1234, have
  // indexes 28 to 31, which fall in fraction bytes 14 and 15, so bytes 16 and 17 of the record.
  for (int I = 2; I < 34; ++I) EXPECT_EQ(Bytes[I], I == 16 ? 0x12 : (I == 17 ? 0x34 : 0)) << I;
}

TEST(Bcd, RecordToCurrency) {
  auto Make = [](int32_t Precision, int32_t Places, bool Negative, const char* DigitText) {
    TBcd Bcd;
    Bcd.Precision = static_cast<uint8_t>(Precision);
    Bcd.SignSpecialPlaces = static_cast<uint8_t>(Places | (Negative ? 0x80 : 0));
    for (int32_t I = 0; DigitText[I]; ++I) {
      const uint8_t D = static_cast<uint8_t>(DigitText[I] - '0');
      // An even digit index goes to the high nibble and an odd one to the low nibble. The
      // character ':' follows '9' and so yields 10, which makes the invalid nibble.
      Bcd.Fraction[I / 2] |= I % 2 == 0 ? static_cast<uint8_t>(D << 4) : D;
    }
    return Bcd;
  };
  struct TCase {
    TBcd Bcd;
    bool Valid;
    int64_t Raw;
  } Cases[] = {
      {Make(6, 2, false, "001234"), true, 123400},
      {Make(6, 2, true, "001234"), true, -123400},
      {Make(7, 6, false, "1234565"), true, 12346},  // the fifth decimal rounds half away from zero
      {Make(7, 6, true, "1234565"), true, -12346},
      {Make(7, 6, false, "1234549"), true, 12345},
      {Make(19, 4, false, "9223372036854775800"), true, INT64_MAX - 7},
      {Make(19, 4, true, "9223372036854775800"), true, -(INT64_MAX - 7)},
      {Make(20, 4, true, "09223372036854775808"), true, INT64_MIN},
      {Make(20, 4, false, "09223372036854775808"), false, 0},
      {Make(40, 0, false, "1000000000000000000000000000000000000000"), false, 0},
      {Make(3, 4, false, "123"), false, 0},
      {Make(0, 0, false, ""), false, 0},
      {Make(65, 0, false, ""), false, 0},
      {Make(2, 0, false, ":0"), false, 0},  // a nibble above 9
  };
  // The magnitude 9223372036854775808 is accepted only with a minus sign, since INT64_MAX is one
  // smaller.
  for (const TCase& C : Cases) {
    // The target starts at -1 so that a refused record can be seen to leave it untouched.
    Currency Value = Currency::FromRaw(-1);
    EXPECT_EQ(BcdToCurrency(C.Bcd, Value), C.Valid) << Digits(C.Bcd);
    EXPECT_EQ(Value.Raw(), C.Valid ? C.Raw : -1) << Digits(C.Bcd);
  }
}

TEST(Bcd, RoundTripsTheCurrencyRange) {
  for (int64_t Raw : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{99999}, INT64_MAX, INT64_MIN + 1, INT64_MIN}) {
    TBcd Bcd;
    // Four decimals keep all that a currency stores, so no rounding can hide a loss on the way.
    ASSERT_TRUE(CurrencyToBcd(Currency::FromRaw(Raw), Bcd, 32, 4)) << Raw;
    Currency Back;
    ASSERT_TRUE(BcdToCurrency(Bcd, Back)) << Raw;
    EXPECT_EQ(Back.Raw(), Raw);
  }
}

}  // namespace
}  // namespace kvr
