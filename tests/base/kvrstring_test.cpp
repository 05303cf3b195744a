/*
 * Checks the engine's text helpers: placeholder formatting, conversions between text and integers,
 * hex, currency, doubles, byte sizes and booleans, padding and length helpers, and comparisons
 * that use no locale. Most tests walk a table of cases and put the input in the trace or message,
 * so a failure names its row. Many readers come in two forms: the Try form reports bad text by its
 * result, and the plain form raises EKVRConvertError. Several tests run both forms over the same
 * rows, which keeps the two in step. The tests share no state and can run in any order.
 */
#include "engine/base/kvrstring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

// Test messages are narrow text, so UTF-16 input is turned into UTF-8 before it goes into a trace.
std::string U8(std::u16string_view Text) { return Utf16ToUtf8(Text); }

// Arguments are used from left to right, one for each %s or %S; placeholders without an argument
// stay in the text and surplus arguments are dropped. Inserted text is not scanned again: %s%s
// with the arguments %s and Y gives %sY. A percent sign has no escape, so in %%s the first sign is
// copied and the second starts a placeholder, which gives %X for the argument X.
TEST(KVRStringTest, FormatStringFillsPlaceholdersInOrder) {
  struct Case {
    std::u16string Pattern;
    std::vector<std::u16string> Args;
    std::u16string Result;
  };
  const Case Cases[] = {
      {u"a %s b %s", {u"X"}, u"a X b %s"},
      {u"a %s b %s", {u"X", u"Y", u"Z"}, u"a X b Y"},
      {u"a %S b", {u"X"}, u"a X b"},
      {u"100%", {u"X"}, u"100%"},
      {u"%d and %s", {u"X"}, u"%d and X"},
      {u"%%s", {u"X"}, u"%X"},
      {u"%s%s", {u"%s", u"Y"}, u"%sY"},
      {u"%s", {u""}, u""},
      {u"(%s)", {}, u"(%s)"},
      {u"", {u"X"}, u""},
      {u"The %s %s is corrupt (%s)", {u"file", u"a.dat", u""}, u"The file a.dat is corrupt ()"},
      {u"The maximum number of %ss", {u"user"}, u"The maximum number of users"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(U8(C.Pattern));
    EXPECT_EQ(FormatStringList(C.Pattern, C.Args), C.Result);
  }
}

TEST(KVRStringTest, FormatStringTakesTextsAndNumbersInOneCall) {
  const std::u16string Name = u"Orders";
  const std::u16string_view Kind = u"table";
  // The unsigned argument must keep its own type on the way to text: passed through a signed
  // 32-bit integer, 4294967295 would come out as -1.
  EXPECT_EQ(FormatString(u"%s %s %s %s %s", Kind, Name, 42, int64_t{-9000000000}, uint32_t{4294967295u}),
            u"table Orders 42 -9000000000 4294967295");
  // The smallest value of a signed type has no positive counterpart in that type, so a conversion
  // that first negates and then writes digits would break on these two rows.
  EXPECT_EQ(FormatString(u"[%s]", INT32_MIN), u"[-2147483648]");
  EXPECT_EQ(FormatString(u"[%s]", INT64_MIN), u"[-9223372036854775808]");
  // The cast gives the null a character pointer type, so this checks a null text argument, which
  // has to format as empty text.
  EXPECT_EQ(FormatString(u"[%s][%s]", u'x', static_cast<const char16_t*>(nullptr)), u"[x][]");
  EXPECT_EQ(FormatString(u"no args %s"), u"no args %s");
}

TEST(KVRStringTest, IntegersToText) {
  EXPECT_EQ(IntegerToStr(0), u"0");
  EXPECT_EQ(IntegerToStr(-17), u"-17");
  EXPECT_EQ(IntegerToStr(INT32_MAX), u"2147483647");
  EXPECT_EQ(IntegerToStr(INT32_MIN), u"-2147483648");
  EXPECT_EQ(LargeIntToStr(INT64_MAX), u"9223372036854775807");
  EXPECT_EQ(LargeIntToStr(INT64_MIN), u"-9223372036854775808");
}

// Hex output is upper case and of fixed width, two digits for a byte and eight for a 32-bit
// integer. Negative integers show their two's complement bits, so -1 gives FFFFFFFF.
TEST(KVRStringTest, HexText) {
  EXPECT_EQ(ByteToHexStr(0), u"00");
  EXPECT_EQ(ByteToHexStr(0xAB), u"AB");
  EXPECT_EQ(ByteToHexStr(7), u"07");
  EXPECT_EQ(IntegerToHexStr(0), u"00000000");
  EXPECT_EQ(IntegerToHexStr(255), u"000000FF");
  EXPECT_EQ(IntegerToHexStr(-1), u"FFFFFFFF");
  EXPECT_EQ(IntegerToHexStr(INT32_MIN), u"80000000");
  const uint8_t Bytes[] = {0x00, 0x0A, 0x1B, 0xFF};
  EXPECT_EQ(BytesToHexStr(Bytes), u"000A1BFF");
  EXPECT_EQ(BytesToHexStr({}), u"");
}

// The raw value counts ten-thousandths, so 15000 is 1.5 and 1200 is 0.12. Zeros at the end of the
// fraction are dropped, and the point goes too when nothing follows it: 10000 gives 1.
TEST(KVRStringTest, CurrencyToTextIsShortest) {
  struct Case {
    int64_t Raw;
    std::u16string Text;
  };
  const Case Cases[] = {
      {0, u"0"},           {10000, u"1"},           {15000, u"1.5"},
      {-15000, u"-1.5"},   {1, u"0.0001"},          {-1, u"-0.0001"},
      {123456, u"12.3456"}, {1200, u"0.12"},        {INT64_MAX, u"922337203685477.5807"},
      {INT64_MIN, u"-922337203685477.5808"},
  };
  for (const Case& C : Cases) EXPECT_EQ(CurrencyToStr(Currency::FromRaw(C.Raw)), C.Text) << C.Raw;
}

// Rounding to 15 digits hides binary noise: 0.1 + 0.2 is stored slightly above 0.3 and shows as
// 0.3. Exponent form begins where the integer part would need sixteen digits, at 1E15; among the
// small values 0.00001 is still plain while 0.000001 becomes 1E-6. Negative zero loses its sign.
TEST(KVRStringTest, DoubleToTextUsesFifteenSignificantDigits) {
  struct Case {
    double Value;
    std::u16string Text;
  };
  const Case Cases[] = {
      {0.0, u"0"},
      {-0.0, u"0"},
      {1.0, u"1"},
      {-2.5, u"-2.5"},
      {1.5, u"1.5"},
      {0.1, u"0.1"},
      {0.1 + 0.2, u"0.3"},
      {1.0 / 3.0, u"0.333333333333333"},
      {2.0 / 3.0, u"0.666666666666667"},
      {123456789012345.0, u"123456789012345"},
      {999999999999999.0, u"999999999999999"},
      {1e15, u"1E15"},
      {1234567890123456.0, u"1.23456789012346E15"},
      {1e20, u"1E20"},
      {0.0001, u"0.0001"},
      {0.00001, u"0.00001"},
      {0.000012345, u"0.000012345"},
      {0.000001, u"1E-6"},
      {-1.5e-7, u"-1.5E-7"},
      {1.7976931348623157e308, u"1.79769313486232E308"},
      {5e-324, u"4.94065645841247E-324"},
      {100.0, u"100"},
      {std::numeric_limits<double>::quiet_NaN(), u"NAN"},
      {std::numeric_limits<double>::infinity(), u"INF"},
      {-std::numeric_limits<double>::infinity(), u"-INF"},
  };
  for (const Case& C : Cases) EXPECT_EQ(DoubleToStr(C.Value), C.Text) << C.Value;
}

// The unit is chosen before rounding: 1048575 bytes is less than 1 MB, so it is measured in KB,
// rounds from 1023.999 to 1024.00 and shows as 1024KB. TB is the largest unit, so bigger sizes
// just get a longer number, as in 2048TB. Zeros at the end of the two decimals are dropped.
TEST(KVRStringTest, ByteSizeToText) {
  struct Case {
    int64_t Bytes;
    std::u16string Text;
  };
  const Case Cases[] = {
      {0, u"0B"},
      {512, u"512B"},
      {1023, u"1023B"},
      {1024, u"1KB"},
      {1536, u"1.5KB"},
      {1048575, u"1024KB"},
      {1048576, u"1MB"},
      {1024 + 5, u"1KB"},        // 1.0048.. rounds to 1.00
      {1024 + 6, u"1.01KB"},     // 1.00585.. rounds to 1.01
      {1024 * 1024 * 3 / 2 + 1, u"1.5MB"},
      {1073741824LL, u"1GB"},
      {1099511627776LL, u"1TB"},
      {1099511627776LL * 2048, u"2048TB"},
      {INT64_MAX, u"8388608TB"},
  };
  for (const Case& C : Cases) EXPECT_EQ(ByteSizeToStr(C.Bytes), C.Text) << C.Bytes;
}

TEST(KVRStringTest, ByteSizeRoundsHalfAwayFromZeroAtTwoDecimals) {
  // 1.125 KB: the ten-thousandths value 1.1250 rounds to 1.13, not to even 1.12.
  EXPECT_EQ(ByteSizeToStr(1152), u"1.13KB");
  // 1048576 + 393216 bytes is exactly 1.375 MB; eighths have an exact binary form, so these inputs
  // are true ties.
  EXPECT_EQ(ByteSizeToStr(1024 * 1024 + 1024 * 1024 / 8 * 3), u"1.38MB");  // 1.375
  // The first factor makes the whole product 64-bit, which it needs: 134217728 * 21 is 2818572288,
  // more than a 32-bit signed integer holds.
  EXPECT_EQ(ByteSizeToStr(int64_t{1024} * 1024 * 1024 / 8 * 21), u"2.63GB");      // 2.625
}

// A row for the integer readers. Failing rows carry 0 in Value because the Try forms must store 0
// when they refuse a text.
struct IntCase {
  std::u16string Text;
  bool Ok;
  int64_t Value;
};

// Surrounding blanks, a plus sign and the hex prefixes 0x, 0X and $ are accepted. Hex digits are
// taken as a 32-bit pattern, so 0xFFFFFFFF reads as -1, while decimal 2147483648 is out of range.
// A minus sign before hex negates the value: -0x10 is -16.
TEST(KVRStringTest, StrToIntegerReadsDecimalAndHex) {
  const IntCase Cases[] = {
      {u"0", true, 0},
      {u"42", true, 42},
      {u"-42", true, -42},
      {u"+42", true, 42},
      {u"  42  ", true, 42},
      {u"2147483647", true, INT32_MAX},
      {u"-2147483648", true, INT32_MIN},
      {u"0x1F", true, 31},
      {u"0X1f", true, 31},
      {u"$FF", true, 255},
      {u"0xFFFFFFFF", true, -1},
      {u"0x80000000", true, INT32_MIN},
      {u"-0x10", true, -16},
      {u"2147483648", false, 0},
      {u"-2147483649", false, 0},
      {u"99999999999999999999999", false, 0},
      {u"0x100000000", false, 0},
      {u"0x", false, 0},
      {u"", false, 0},
      {u"-", false, 0},
      {u"1.5", false, 0},
      {u"12a", false, 0},
      {u"1 2", false, 0},
      {u"abc", false, 0},
  };
  for (const IntCase& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    // No row expects 77, so a failed read that leaves the variable alone is caught by the check
    // for 0.
    int32_t Value = 77;
    EXPECT_EQ(TryStrToInteger(C.Text, Value), C.Ok);
    EXPECT_EQ(Value, C.Value);
    if (C.Ok)
      EXPECT_EQ(StrToInteger(C.Text), C.Value);
    else
      EXPECT_THROW(StrToInteger(C.Text), EKVRConvertError);
  }
}

// The hex pattern is 64 bits wide here, so 0xFFFFFFFF is a positive 4294967295 and it takes
// sixteen F digits to give -1. The text 18446744073709551616 is 2 to the power 64, which wraps
// round to 0 in 64 bits, so an overflow check that only looks for a changed sign would miss it.
TEST(KVRStringTest, StrToLargeIntReadsSixtyFourBits) {
  const IntCase Cases[] = {
      {u"9223372036854775807", true, INT64_MAX},
      {u"-9223372036854775808", true, INT64_MIN},
      {u"4294967296", true, 4294967296LL},
      {u"0xFFFFFFFFFFFFFFFF", true, -1},
      {u"0xFFFFFFFF", true, 4294967295LL},
      {u"9223372036854775808", false, 0},
      {u"-9223372036854775809", false, 0},
      {u"18446744073709551616", false, 0},
      {u"x1", false, 0},
  };
  for (const IntCase& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    if (C.Ok)
      EXPECT_EQ(StrToLargeInt(C.Text), C.Value);
    else
      EXPECT_THROW(StrToLargeInt(C.Text), EKVRConvertError);
  }
}

// This reader takes digits with an optional minus sign and nothing else. Hex, which StrToLargeInt
// accepts, is refused, and so are a plus sign, blanks and exponents; leading zeros and -0 pass.
TEST(KVRStringTest, TryStrToLargeIntIsStrictAndNeverRaises) {
  const IntCase Cases[] = {
      {u"0", true, 0},
      {u"-0", true, 0},
      {u"123", true, 123},
      {u"-123", true, -123},
      {u"007", true, 7},
      {u"9223372036854775807", true, INT64_MAX},
      {u"-9223372036854775808", true, INT64_MIN},
      {u"-", false, 0},
      {u"", false, 0},
      {u"+5", false, 0},
      {u" 5", false, 0},
      {u"5 ", false, 0},
      {u"0x10", false, 0},
      {u"1e3", false, 0},
      // Too many digits is bad text, not a wrapped value and not a raised error.
      {u"9223372036854775808", false, 0},
      {u"-9223372036854775809", false, 0},
      {u"123456789012345678901234567890", false, 0},
  };
  for (const IntCase& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    int64_t Value = 77;
    bool Result = false;
    // The assignment sits inside the macro so that a single call shows both that nothing is raised
    // and what was returned.
    EXPECT_NO_THROW(Result = TryStrToLargeInt(C.Text, Value));
    EXPECT_EQ(Result, C.Ok);
    EXPECT_EQ(Value, C.Value);
    EXPECT_EQ(IsLargeIntStr(C.Text), C.Ok);
  }
}

// Without AllowNegative the value decides and not the sign character: -1 is refused, but -0 passes
// because it is zero. The upper limit of 2147483647 holds with either setting.
TEST(KVRStringTest, IsIntegerStrChecksRangeAndSign) {
  struct Case {
    std::u16string Text;
    bool AllowNegative;
    bool Result;
  };
  const Case Cases[] = {
      {u"2147483647", false, true},  {u"2147483648", false, false}, {u"2147483648", true, false},
      {u"-1", false, false},         {u"-1", true, true},           {u"-2147483648", true, true},
      {u"-2147483649", true, false}, {u"0", false, true},           {u"-0", false, true},
      {u"abc", true, false},         {u"99999999999999999999", true, false},
  };
  for (const Case& C : Cases) EXPECT_EQ(IsIntegerStr(C.Text, C.AllowNegative), C.Result) << U8(C.Text);
}

// Two digits of either case make one byte, so 0a1B gives 10 and 27. An odd number of digits fails,
// and empty text succeeds with no bytes.
TEST(KVRStringTest, TryHexStrToBytes) {
  struct Case {
    std::u16string Text;
    bool Ok;
    std::vector<uint8_t> Bytes;
  };
  const Case Cases[] = {
      {u"", true, {}},
      {u"0a1B", true, {10, 27}},
      {u"FF00", true, {255, 0}},
      {u"abc", false, {}},
      {u"0G", false, {}},  // letters beyond F are bad text, never a raised error
      {u"GZ", false, {}},
      {u"0 ", false, {}},
      {u"-1", false, {}},
      {u"x1", false, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    // The old bytes must be replaced and not added to, which the empty text shows. After a failure
    // the content is not checked, so callers should not rely on it.
    std::vector<uint8_t> Bytes = {9, 9, 9};
    bool Result = false;
    EXPECT_NO_THROW(Result = TryHexStrToBytes(C.Text, Bytes));
    EXPECT_EQ(Result, C.Ok);
    if (C.Ok) {
      EXPECT_EQ(Bytes, C.Bytes);
    }
  }
}

// Amounts are rounded to ten-thousandths, ties going to the even one: 0.00005 is half a unit and
// gives 0, 0.00015 is one and a half and gives 2, and 0.000051 is just over half and gives 1. A
// detour through a double would lose the last digits of 922337203685477.5807, which needs 63 bits
// where a double has 53. A huge exponent on a zero must still give zero.
TEST(KVRStringTest, StrToCurrencyIsExact) {
  struct Case {
    std::u16string Text;
    bool Ok;
    int64_t Raw;
  };
  const Case Cases[] = {
      {u"0", true, 0},
      {u"1.5", true, 15000},
      {u"-1.5", true, -15000},
      {u" 12.3456 ", true, 123456},
      {u".5", true, 5000},
      {u"5.", true, 50000},
      {u"1e2", true, 1000000},
      {u"1.5E-2", true, 150},
      {u"0.00005", true, 0},       // tie to even
      {u"0.00015", true, 2},       // tie to even
      {u"0.000051", true, 1},
      {u"-0.00015", true, -2},
      {u"1.23456", true, 12346},
      {u"922337203685477.5807", true, INT64_MAX},
      {u"-922337203685477.5808", true, INT64_MIN},
      {u"922337203685477.5808", false, 0},
      {u"1e100", false, 0},
      {u"1e-100", true, 0},
      {u"0e999999999999", true, 0},
      {u"", false, 0},
      {u".", false, 0},
      {u"1,5", false, 0},
      {u"1e", false, 0},
      {u"NAN", false, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    Currency Value = Currency::FromRaw(77);
    EXPECT_EQ(TryStrToCurrency(C.Text, Value), C.Ok);
    EXPECT_EQ(Value.Raw(), C.Raw);
    if (C.Ok)
      EXPECT_EQ(StrToCurrency(C.Text).Raw(), C.Raw);
    else
      EXPECT_THROW(StrToCurrency(C.Text), EKVRConvertError);
  }
}

// The dot is the only decimal separator, so 1,5 is refused. A value too small for a double reads
// as 0, while 1e400 fails. DoubleToStr shows the largest double as 1.79769313486232E308, slightly
// more than it is, and that text has to read back as the largest double and not count as an
// overflow.
TEST(KVRStringTest, StrToDoubleUsesDotWhateverTheLocale) {
  struct Case {
    std::u16string Text;
    bool Ok;
    double Value;
  };
  const Case Cases[] = {
      {u"1.5", true, 1.5},
      {u"-1.5", true, -1.5},
      {u"+2", true, 2.0},
      {u" 3.25 ", true, 3.25},
      {u"1E20", true, 1e20},
      {u"1.5e-7", true, 1.5e-7},
      {u"0.1", true, 0.1},
      {u"1e-400", true, 0.0},
      {u"INF", true, std::numeric_limits<double>::infinity()},
      {u"-inf", true, -std::numeric_limits<double>::infinity()},
      {u"1e400", false, 0},
      // The display of the largest double rounds past it and still reads; a bit more does not.
      {u"1.79769313486232E308", true, std::numeric_limits<double>::max()},
      {u"-1.79769313486232E308", true, -std::numeric_limits<double>::max()},
      {u"1.7976931348623157E308", true, std::numeric_limits<double>::max()},
      {u"1.79769313486233E308", false, 0},
      {u"1.8E308", false, 0},
      {u"1,5", false, 0},
      {u"", false, 0},
      {u"0x10", false, 0},
      {u"infinity", false, 0},
      {u"1.2.3", false, 0},
      {u"e5", false, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    double Value = 77;
    EXPECT_EQ(TryStrToDouble(C.Text, Value), C.Ok);
    // This compares with plain equality and no tolerance, so the value read must be the very
    // double that the literal gives.
    EXPECT_EQ(Value, C.Value);
    if (!C.Ok) {
      EXPECT_THROW(StrToDouble(C.Text), EKVRConvertError);
    }
  }
  // NaN is unequal even to itself, so it cannot be a row of the table above.
  double Value = 0;
  EXPECT_TRUE(TryStrToDouble(u"nan", Value));
  EXPECT_TRUE(std::isnan(Value));
}

// This holds because each of these values needs at most 15 significant digits. A third would not
// survive: it shows as 0.333333333333333, which reads back as a different double.
TEST(KVRStringTest, DoubleTextRoundTrips) {
  for (double V : {1.5, -0.125, 1e20, 1.5e-7, 123456789012345.0, 0.000012345}) {
    EXPECT_EQ(StrToDouble(DoubleToStr(V)), V) << V;
  }
}

// The words true and false count in any case; other text must be a number, where zero is false and
// the rest true, so -3 and 0.5 are true. Text that is neither is an error and not false.
TEST(KVRStringTest, TextToBool) {
  struct Case {
    std::u16string Text;
    bool Ok;
    bool Value;
  };
  const Case Cases[] = {
      {u"True", true, true},  {u"TRUE", true, true},   {u"false", true, false}, {u"0", true, false},
      {u"1", true, true},     {u"-3", true, true},     {u"0.0", true, false},   {u"0.5", true, true},
      {u"yes", false, false}, {u"", false, false},     {u"Truth", false, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    // Starting from the opposite of the expected value catches a call that reports success without
    // storing its result.
    bool Value = !C.Value;
    EXPECT_EQ(TryTextToBool(C.Text, Value), C.Ok);
    if (C.Ok) {
      EXPECT_EQ(Value, C.Value);
      EXPECT_EQ(TextToBool(C.Text), C.Value);
    } else {
      EXPECT_THROW(TextToBool(C.Text), EKVRConvertError);
    }
  }
}

TEST(KVRStringTest, NumberTextHelpers) {
  // Padding only adds: text longer than the width, or a negative width, leaves the text as it is.
  EXPECT_EQ(ZeroPadStr(u"12345", 4), u"12345");
  EXPECT_EQ(ZeroPadStr(u"7", 3), u"007");
  EXPECT_EQ(ZeroPadStr(u"", 2), u"00");
  EXPECT_EQ(ZeroPadStr(u"12", -1), u"12");
  // Text made of zeros keeps one of them so that it still reads as a number, while empty text
  // stays empty.
  EXPECT_EQ(StripLeadingZeros(u"0"), u"0");
  EXPECT_EQ(StripLeadingZeros(u"000"), u"0");
  EXPECT_EQ(StripLeadingZeros(u"007"), u"7");
  EXPECT_EQ(StripLeadingZeros(u"100"), u"100");
  EXPECT_EQ(StripLeadingZeros(u""), u"");
  // Decimals are counted after the last separator, so 1.2.3 padded to three gives 1.2.300. A text
  // without a separator gets one first, even when no decimals are asked for, and longer fractions
  // are not cut.
  EXPECT_EQ(PadDecimals(u"1.5", 4, u'.'), u"1.5000");
  EXPECT_EQ(PadDecimals(u"2", 2, u'.'), u"2.00");
  EXPECT_EQ(PadDecimals(u"1.23456", 2, u'.'), u"1.23456");
  EXPECT_EQ(PadDecimals(u"2", 0, u'.'), u"2.");
  EXPECT_EQ(PadDecimals(u"1.2.3", 3, u'.'), u"1.2.300");
  EXPECT_EQ(PadDecimals(u"1,5", 2, u','), u"1,50");
}

TEST(KVRStringTest, Lengths) {
  EXPECT_EQ(StrLength(u"abc"), 3);
  EXPECT_EQ(UnicodeStrLength(u"\u00e9t\u00e9"), 3);
  EXPECT_EQ(AnsiStrLength("abcd"), 4);
  EXPECT_EQ(StrByteLength(u"abc"), 6);
  // Only blanks are trimmed at the end; a tab counts as content.
  EXPECT_EQ(TrimmedLength(u"ab  "), 2);
  EXPECT_EQ(TrimmedLength(u"ab\t"), 3);
  EXPECT_EQ(TrimmedLength(u"   "), 0);
  // The buffer forms look no further than the given length: the first four characters are ab and
  // two blanks, which gives 2, while all six end in d and give 6.
  EXPECT_EQ(AnsiBufTrimmedLength("ab  cd", 4), 2);
  EXPECT_EQ(AnsiBufTrimmedLength("ab  cd", 6), 6);
  EXPECT_EQ(WideBufTrimmedLength(u"x   y", 4), 1);
  EXPECT_EQ(WideBufTrimmedLength(u"   ", 3), 0);
  // Positions count from 1, which leaves 0 for not found. An empty search text also gives 0 and is
  // no match at the start.
  EXPECT_EQ(StrPos(u"lo", u"hello lo"), 4);
  EXPECT_EQ(StrPos(u"h", u"hello"), 1);
  EXPECT_EQ(StrPos(u"z", u"hello"), 0);
  EXPECT_EQ(StrPos(u"", u"hello"), 0);
}

// Results are exactly -1, 0 or 1, and trailing blanks do not count. Without folding, a (97) sorts
// after B (66); with folding it sorts before it, so the two orders can disagree about the same
// pair.
TEST(KVRStringTest, ComparisonsWithoutLocale) {
  struct Case {
    std::u16string A;
    std::u16string B;
    int32_t Str;   // CompareStrNoLocale
    int32_t Text;  // CompareTextNoLocale
  };
  const Case Cases[] = {
      {u"xyz", u"XYZ  ", 1, 0},
      {u"xy", u"xyz", -1, -1},
      {u"xyz", u"xy", 1, 1},
      {u"abc  ", u"abc", 0, 0},
      {u"", u"   ", 0, 0},
      {u"a", u"B", 1, -1},
      {u"\u00e9", u"\u00c9", 1, 0},    // 233 and 201 fold through the engine's own table
      {u"\u0101", u"\u0100", 1, 1},    // no folding beyond 255
      {u"ab c", u"ab", 1, 1},
      {u"a\tb", u"a b", -1, -1},
      // A shared first part, then units that differ only by case, then ones that differ.
      {u"/db/Orders.KVRTbl", u"/db/ORDERS.kvrtbl", 1, 0},
      {u"/db/ordersA", u"/db/ORDERSb", 1, -1},
      {u"/db/\u00e9t\u00e9", u"/db/\u00c9T\u00c9", 1, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(U8(C.A) + " | " + U8(C.B));
    EXPECT_EQ(CompareStrNoLocale(C.A, C.B), C.Str);
    // Swapping the texts must flip the sign, which catches a comparison that treats a shorter
    // first text differently from a shorter second one.
    EXPECT_EQ(CompareStrNoLocale(C.B, C.A), -C.Str);
    EXPECT_EQ(CompareTextNoLocale(C.A, C.B), C.Text);
    EXPECT_EQ(SameStrNoLocale(C.A, C.B), C.Str == 0);
    EXPECT_EQ(SameTextNoLocale(C.A, C.B), C.Text == 0);
    EXPECT_EQ(SameStrNoLocale(C.B, C.A), C.Str == 0);
    EXPECT_EQ(SameTextNoLocale(C.B, C.A), C.Text == 0);
  }
}

// A maximum above zero limits how many units are compared: abcdef and abcxyz are equal over 3
// units and differ at the fourth, where d sorts before x. A maximum of 0 does not mean compare
// nothing, since ABC and abd still differ.
TEST(KVRStringTest, BinaryComparisonWithMaxLength) {
  struct Case {
    std::u16string A;
    std::u16string B;
    int32_t MaxLength;
    bool CaseInsensitive;
    int32_t Result;
  };
  const Case Cases[] = {
      {u"abcdef", u"abcxyz", 3, false, 0},
      {u"abcdef", u"abcxyz", 4, false, -1},
      {u"ab", u"abc", 2, false, 0},
      {u"ab", u"abc", 3, false, -1},
      {u"ab ", u"ab", 3, false, 1},  // with a maximum, trailing blanks count
      {u"ABC", u"abd", 2, true, 0},
      {u"ABC", u"abd", 3, true, -1},
      {u"ABC", u"abd", 0, false, -1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(U8(C.A) + " | " + U8(C.B));
    EXPECT_EQ(CompareStrBinary(C.A, C.B, C.MaxLength, C.CaseInsensitive), C.Result);
    EXPECT_EQ(CompareWideBufBinary(C.A.data(), StrLength(C.A), C.B.data(), StrLength(C.B), C.MaxLength,
                                   C.CaseInsensitive),
              C.Result);
    // The table holds only ASCII, so copying each 16-bit unit into a char loses nothing, and the
    // code page form must give the same results.
    const std::string A(C.A.begin(), C.A.end()), B(C.B.begin(), C.B.end());
    EXPECT_EQ(CompareAnsiBufBinary(A.data(), AnsiStrLength(A), B.data(), AnsiStrLength(B), C.MaxLength,
                                   C.CaseInsensitive),
              C.Result);
  }
}

TEST(KVRStringTest, AnsiComparisonIsUnsignedAndFoldsCodePageLetters) {
  // Where char is signed, 0xE9 does not fit in it and the braces would reject the narrowing, hence
  // the cast. Such a char holds -23, which would sort before z (122); read as unsigned it is 233.
  const char Lower[] = {static_cast<char>(0xE9)};  // e acute in code page 1252
  const char Upper[] = {static_cast<char>(0xC9)};
  const char Plain[] = {'z'};
  EXPECT_EQ(CompareAnsiBufBinary(Lower, 1, Upper, 1, 0, true), 0);
  EXPECT_EQ(CompareAnsiBufBinary(Lower, 1, Upper, 1, 0, false), 1);
  // Codes above 127 sort after ASCII: the bytes compare unsigned.
  EXPECT_EQ(CompareAnsiBufBinary(Lower, 1, Plain, 1, 0, false), 1);
}

}  // namespace
}  // namespace kvr
