/*
 * Tests the conversions between text and floating point numbers, currency, integers, booleans,
 * dates and times, mostly as tables of input and expected output. Results are turned into UTF-8
 * before many comparisons so that a failure prints readable text. Output variables of the Try
 * functions are usually preset to a value no failing case expects, which proves that a refusal
 * overwrites them. Separators and date order come from a settings object and not from the process
 * locale, and some tests read written text back to show that both directions agree.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>

#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {


// Up to three sections, split by semicolons, serve positive, negative and zero values. The choice
// looks at the rounded number: 0.001 becomes 0.00 under the first section and so takes the third.
// In exponent formats the integer placeholders set how many digits stand before the point, so
// 1234.5 with "00.0e+00" is 12.345 times 10 squared and prints as 12.3e+02.
TEST(FormatFloat, Table) {
  struct TCase {
    const char16_t* Format;
    double Value;
    const char* Text;
  } Cases[] = {
      {u"###.000000", 1.5, "1.500000"},
      {u"0.00", -0.005, "-0.01"},  // half away from zero
      {u"0.00", 0.005, "0.01"},
      {u"0.00", 1.005, "1.01"},    // on the shortest decimal form, not the binary value below it
      {u"0.00", 2.675, "2.68"},
      {u"0.00", -0.004, "0.00"},   // rounds to zero: no sign
      {u"#,##0.00", 1234567.891, "1,234,567.89"},
      {u"#,##0.00", 999.995, "1,000.00"},
      {u"#,##0", -1234, "-1,234"},
      {u"#,##0", 0, "0"},
      {u"0", 2.5, "3"},
      {u"0", -2.5, "-3"},
      {u"#", 0, ""},
      {u"#.##", 0.5, ".5"},
      {u"0.##", 1, "1"},        // no point without decimals
      {u"0.0#", 1.25, "1.25"},
      {u"0.0#", 1.2, "1.2"},
      {u"000", 7, "007"},
      {u"0", 12345, "12345"},   // more digits than placeholders go in front
      {u"(000) 000-0000", 5551234567.0, "(555) 123-4567"},
      {u"'#'0", 5, "#5"},
      {u"\"x\"0.0\" kg\"", 2.25, "x2.3 kg"},
      {u"0.00E+00", 1234.5, "1.23E+03"},
      {u"0.00E+00", 0.000123, "1.23E-04"},
      {u"0.00E-00", 1234.5, "1.23E03"},
      {u"0.0E+0", 9.96, "1.0E+1"},  // the carry moves into the exponent
      {u"00.0e+00", 1234.5, "12.3e+02"},
      {u"0.00E+00", 0, "0.00E+00"},
      {u"0.00;(0.00)", -1.5, "(1.50)"},
      {u"0.00;(0.00)", 1.5, "1.50"},
      {u"0.00;(0.00);\"zero\"", 0.001, "zero"},
      {u"0.00;;\"zero\"", -2, "-2.00"},  // an empty section uses the first
      {u"", 0.1, "0.1"},
      {u"0.00", NAN, "NAN"},
      {u"0.00", -INFINITY, "-INF"},
      {u"#,##0.00", 1e20, "100,000,000,000,000,000,000.00"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Format));
    EXPECT_EQ(Utf16ToUtf8(FormatFloat(C.Format, C.Value)), C.Text) << C.Value;
  }
}

TEST(FormatFloat, SeparatorsComeFromTheSettings) {
  TFormatSettings FS;
  FS.DecimalSeparator = u',';
  FS.ThousandSeparator = u'.';
  // In the format text the comma and the point keep their fixed roles; only the output takes the
  // characters from the settings.
  EXPECT_EQ(Utf16ToUtf8(FormatFloat(u"#,##0.00", 1234567.891, FS)), "1.234.567,89");
  EXPECT_EQ(Utf16ToUtf8(FloatToStr(1.5, FS)), "1,5");
}

// Each text is the shortest that reads back as the same double. The rows also fix where plain
// notation ends: 123456789012345 stays plain and 1e15 gets an exponent, 0.00001 stays plain and
// 0.000001 does not.
TEST(FloatToStr, ShortestRoundTripTable) {
  struct TCase {
    double Value;
    const char* Text;
  } Cases[] = {
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-1.5, "-1.5"},
      {1e15, "1E15"},
      {123456789012345.0, "123456789012345"},
      {0.00001, "0.00001"},
      {0.000001, "1E-6"},
      {DBL_MAX, "1.7976931348623157E308"},
      {-0.0, "0"},
      {NAN, "NAN"},
      {INFINITY, "INF"},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(Utf16ToUtf8(FloatToStr(C.Value)), C.Text);
    double Back;
    ASSERT_TRUE(TryStrToFloat(FloatToStr(C.Value), Back)) << C.Text;
    // NaN is unequal even to itself, so it needs its own check. The row for -0.0 passes the plain
    // comparison because negative and positive zero compare equal.
    if (std::isnan(C.Value))
      EXPECT_TRUE(std::isnan(Back));
    else
      EXPECT_EQ(Back, C.Value) << C.Text;
  }
  // The shortest form has to be found in single precision; the same value widened to double would
  // print as 0.10000000149011612.
  EXPECT_EQ(Utf16ToUtf8(SingleToStr(0.1f)), "0.1");
  // Limited to 15 significant digits, the trailing 4 of 0.30000000000000004 disappears.
  EXPECT_EQ(Utf16ToUtf8(FloatToGeneralStr(0.1 + 0.2, 15)), "0.3");
  // Raw counts ten-thousandths, so 15000 is 1.5. The minimum on the next line has no positive
  // counterpart in 64 bits, so simply negating it to print the digits would overflow.
  EXPECT_EQ(Utf16ToUtf8(CurrToStr(Currency::FromRaw(15000))), "1.5");
  EXPECT_EQ(Utf16ToUtf8(CurrToStr(Currency::FromRaw(INT64_MIN))), "-922337203685477.5808");
}

// The program's locale must not reach any text: a comma locale changes nothing.
TEST(FloatToStr, IgnoresTheProcessLocale) {
  // A later setlocale call may overwrite the text behind this pointer, so it is copied into Saved
  // before the locale changes.
  const char* Old = std::setlocale(LC_NUMERIC, nullptr);
  const std::string Saved = Old ? Old : "C";
  // setlocale returns null and changes nothing when a locale is not installed; the test needs one
  // of the two to prove anything.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no comma locale installed";
  EXPECT_EQ(Utf16ToUtf8(FloatToStr(1.5)), "1.5");
  EXPECT_EQ(Utf16ToUtf8(FormatFloat(u"0.00", 1.5)), "1.50");
  EXPECT_EQ(StrToFloat(u"1.5"), 1.5);
  // The locale is shared by the whole process and would otherwise leak into the tests that follow.
  std::setlocale(LC_NUMERIC, Saved.c_str());
}

// Spaces around the number are accepted, but a tab, a thousands separator or a hex prefix is not.
// Too small and too large are treated differently: 1e-400 is accepted as 0, while 1e400 is refused
// although the word "inf" is allowed.
TEST(StrToFloat, Table) {
  struct TCase {
    const char16_t* Text;
    bool Ok;
    double Value;
  } Cases[] = {
      {u"1.5", true, 1.5},       {u"  -1.5e-3 ", true, -0.0015}, {u"+2", true, 2},
      {u".5", true, 0.5},        {u"5.", true, 5},               {u"1E3", true, 1000},
      {u"inf", true, HUGE_VAL},  {u"-INF", true, -HUGE_VAL},     {u"1e-400", true, 0},
      {u"1,5", false, 0},        {u"1.5.5", false, 0},           {u"", false, 0},
      {u".", false, 0},          {u"1e", false, 0},              {u"1e+", false, 0},
      {u"1e400", false, 0},      {u"1,000", false, 0},           {u"0x10", false, 0},
      {u"1 5", false, 0},        {u"\t1", false, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text));
    // 42 appears in no row, so a refused text passes only if the function itself stored 0.
    double V = 42;
    EXPECT_EQ(TryStrToFloat(C.Text, V), C.Ok);
    EXPECT_EQ(V, C.Value);
  }
  double V;
  EXPECT_TRUE(TryStrToFloat(u"nan", V));
  EXPECT_TRUE(std::isnan(V));
  try {
    StrToFloat(u"1,5");
    FAIL();
  } catch (const EConvertError& E) {
    EXPECT_STREQ(E.what(), "'1,5' is not a valid floating point value");
  }
}

// Values are scaled by 10000 and rounded there: 1.00005 is 10000.5 and goes to the even 10000,
// 1.00015 is 10001.5 and goes to 10002, and 1.000051 is past the tie and goes up to 10001. The
// range ends have too many digits for a double to carry exactly, so a detour through one would
// show.
TEST(StrToCurr, ReadsExactlyAndRoundsTiesToEven) {
  struct TCase {
    const char16_t* Text;
    bool Ok;
    int64_t Raw;
  } Cases[] = {
      {u"1.5", true, 15000},
      {u"0.1", true, 1000},
      {u"-922337203685477.5808", true, INT64_MIN},
      {u"922337203685477.5807", true, INT64_MAX},
      {u"922337203685477.5808", false, 0},
      {u"1.00005", true, 10000},  // tie to even
      {u"1.00015", true, 10002},
      {u"1.000051", true, 10001},
      {u"1.5e2", true, 1500000},
      {u"15e-5", true, 2},        // 0.00015 ties to the even 0.0002
      {u"0.00000001", true, 0},
      {u"1,5", false, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text));
    // A refused text must replace this 7 with 0.
    Currency V = Currency::FromRaw(7);
    EXPECT_EQ(TryStrToCurr(C.Text, V), C.Ok);
    EXPECT_EQ(V.Raw(), C.Raw);
  }
}

TEST(StrToBoolAndInt, Table) {
  struct TBoolCase {
    const char16_t* Text;
    bool Ok, Value;
  } Bools[] = {{u"True", true, true},   {u" false ", true, false}, {u"TRUE", true, true}, {u"1", true, true},
               {u"0", true, false},     {u"2", false, false},      {u"yes", false, false}, {u"", false, false},
               {u"Tru", false, false}};
  for (const TBoolCase& C : Bools) {
    // Starts as the opposite of the expected value, so every row proves that the output was
    // written.
    bool V = !C.Value;
    EXPECT_EQ(TryStrToBool(C.Text, V), C.Ok) << Utf16ToUtf8(C.Text);
    EXPECT_EQ(V, C.Value) << Utf16ToUtf8(C.Text);
  }
  EXPECT_EQ(BoolToStr(true), u"True");
  EXPECT_EQ(BoolToStr(false), u"False");
  // The range is tried at both ends and one past the top. Hex text is refused here, whereas
  // TryStrToInt in the next test accepts it.
  struct TIntCase {
    const char16_t* Text;
    bool Ok;
    int64_t Value;
  } Ints[] = {{u" 42 ", true, 42},
              {u"-9223372036854775808", true, INT64_MIN},
              {u"+9223372036854775807", true, INT64_MAX},
              {u"9223372036854775808", false, 0},
              {u"1.0", false, 0},
              {u"-", false, 0},
              {u"0x10", false, 0}};
  for (const TIntCase& C : Ints) {
    int64_t V = 7;
    EXPECT_EQ(TryStrToInt64(C.Text, V), C.Ok) << Utf16ToUtf8(C.Text);
    EXPECT_EQ(V, C.Value) << Utf16ToUtf8(C.Text);
  }
}

// Hex text names a bit pattern and decimal text a value. So 0x80000000 is accepted and becomes
// INT32_MIN, while 2147483648, the same number in decimal, is out of range.
TEST(TryStrToInt, DecimalAndHexTable) {
  struct TCase {
    const char16_t* Text;
    bool Ok;
    int32_t Value;
  } Cases[] = {{u"31", true, 31},
               {u"$1F", true, 31},
               {u"0x1f", true, 31},
               {u" 0X1F ", true, 31},
               {u"$FFFFFFFF", true, -1},         // the 32-bit pattern
               {u"0x80000000", true, INT32_MIN},
               {u"$100000000", false, 0},        // nine digits
               {u"-2147483648", true, INT32_MIN},
               {u"2147483647", true, INT32_MAX},
               {u"2147483648", false, 0},
               {u"-2147483649", false, 0},
               {u"$", false, 0},
               {u"0x", false, 0},
               {u"$1G", false, 0},
               {u"x", false, 0},
               {u"", false, 0},
               {u"1 2", false, 0}};
  for (const TCase& C : Cases) {
    int32_t V = 7;
    EXPECT_EQ(TryStrToInt(C.Text, V), C.Ok) << Utf16ToUtf8(C.Text);
    EXPECT_EQ(V, C.Value) << Utf16ToUtf8(C.Text);
  }
}

// The meaning of m depends on its neighbours: a month by default, the minute right after an hour.
// A marker such as am/pm switches the hours to the 12-hour clock, so 21:05 prints as 09:05 and
// 00:15 falls in hour 12, and the marker's letter case carries over to the output. Quoted text is
// copied unchanged. The format "c" leaves the time out when the value is exactly midnight.
TEST(FormatDateTime, Table) {
  const double When = EncodeDate(2024, 3, 7) + EncodeTime(9, 30, 5, 250);
  const double Evening = EncodeDate(2024, 3, 7) + EncodeTime(21, 5, 0, 0);
  struct TCase {
    const char16_t* Format;
    double Value;
    const char* Text;
  } Cases[] = {
      {u"yyyy-mm-dd hh:nn:ss.zzz", When, "2024-03-07 09:30:05.250"},
      {u"d/m/yy", When, "7-3-24"},  // '/' is the date separator
      {u"ddd dddd mmm mmmm", When, "Thu Thursday Mar March"},
      {u"h:mm", When, "9:30"},       // m after an hour is the minute
      {u"hh:mm:ss am/pm", Evening, "09:05:00 pm"},
      {u"h AM/PM", When, "9 AM"},
      {u"h a/p", Evening, "9 p"},
      {u"hh ampm", EncodeTime(0, 15, 0, 0), "12 AM"},
      {u"c", When, "2024-03-07 09:30:05"},
      {u"c", EncodeDate(2024, 3, 7), "2024-03-07"},
      {u"ddddd", When, "2024-03-07"},
      {u"dddddd", When, "Thursday, 7 March 2024"},
      {u"t | tt", When, "09:30 | 09:30:05"},
      {u"'yyyy' \"mm\" yyyy", When, "yyyy mm 2024"},
      {u"YYYY-MM-DD", When, "2024-03-07"},
      {u"z", EncodeTime(0, 0, 0, 7), "7"},
      {u"zzz", EncodeTime(0, 0, 0, 7), "007"},
      {u"h:n:s", EncodeTime(7, 5, 3, 0), "7:5:3"},
      {u"yyyy-mm-dd hh:nn", -1.25, "1899-12-29 06:00"},
      {u"yyyy-mm-dd", 0.0, "1899-12-30"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Format));
    EXPECT_EQ(Utf16ToUtf8(FormatDateTime(C.Format, C.Value)), C.Text);
  }
  EXPECT_EQ(Utf16ToUtf8(DateToStr(When)), "2024-03-07");
  EXPECT_EQ(Utf16ToUtf8(TimeToStr(When)), "09:30:05");
  EXPECT_EQ(Utf16ToUtf8(DateTimeToStr(When)), "2024-03-07 09:30:05");
  // NaN is no point in time, so it is refused and not printed as a word the way FormatFloat does.
  EXPECT_THROW(FormatDateTime(u"c", NAN), EConvertError);
}

// The order of the parts follows ShortDateFormat and the separator must match the settings, so
// slashes fail under the default ones. Two-digit years are placed in a century: 24 becomes 2024
// and 99 becomes 1999.
TEST(StrToDate, Table) {
  TFormatSettings Dmy;
  Dmy.ShortDateFormat = u"dd/mm/yyyy";
  Dmy.DateSeparator = u'/';
  struct TCase {
    const char16_t* Text;
    const TFormatSettings* Settings;
    bool Ok;
    int32_t Y, M, D;
  } Cases[] = {
      {u"2024-03-07", nullptr, true, 2024, 3, 7},
      {u" 2024-3-7 ", nullptr, true, 2024, 3, 7},
      {u"24-03-07", nullptr, true, 2024, 3, 7},
      {u"99-12-31", nullptr, true, 1999, 12, 31},
      {u"07/03/2024", &Dmy, true, 2024, 3, 7},
      {u"2024-02-30", nullptr, false, 0, 0, 0},
      {u"2024/03/07", nullptr, false, 0, 0, 0},
      {u"2024-03", nullptr, false, 0, 0, 0},
      {u"2024-03-07x", nullptr, false, 0, 0, 0},
      {u"", nullptr, false, 0, 0, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text));
    // A null Settings entry selects the default settings.
    const TFormatSettings& FS = C.Settings ? *C.Settings : FormatSettings();
    double V = 1;
    EXPECT_EQ(TryStrToDate(C.Text, V, FS), C.Ok);
    // Refused rows carry zeros as their date, and EncodeDate would throw on those, so their result
    // is compared with 0 directly.
    if (C.Ok)
      EXPECT_EQ(V, EncodeDate(C.Y, C.M, C.D));
    else
      EXPECT_EQ(V, 0);
  }
  try {
    StrToDate(u"2024-13-01");
    FAIL();
  } catch (const EConvertError& E) {
    EXPECT_STREQ(E.what(), "'2024-13-01' is not a valid date");
  }
}

// Digits after the point are a decimal fraction of a second, so .25 means 250 ms and not 25. It
// needs a seconds field before it, which is why 09:30.5 fails. With a marker, 12 am is hour 0, 12
// PM stays 12 and 1:05 pm becomes 13:05, while an hour of 13 is refused.
TEST(StrToTime, Table) {
  struct TCase {
    const char16_t* Text;
    bool Ok;
    int32_t H, N, S, Z;
  } Cases[] = {
      {u"09:30", true, 9, 30, 0, 0},       {u"09:30:05", true, 9, 30, 5, 0},
      {u"09:30:05.25", true, 9, 30, 5, 250}, {u"12:00 am", true, 0, 0, 0, 0},
      {u"12:00 PM", true, 12, 0, 0, 0},    {u"1:05 pm", true, 13, 5, 0, 0},
      {u"24:00", false, 0, 0, 0, 0},       {u"13:00 PM", false, 0, 0, 0, 0},
      {u"9", false, 0, 0, 0, 0},           {u"09:30.5", false, 0, 0, 0, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text));
    double V = 1;
    EXPECT_EQ(TryStrToTime(C.Text, V), C.Ok);
    // Compared exactly, so parsing must arrive at the same double as EncodeTime.
    EXPECT_EQ(V, C.Ok ? EncodeTime(C.H, C.N, C.S, C.Z) : 0.0);
  }
  double V;
  EXPECT_TRUE(TryStrToDateTime(u"2024-03-07 09:30:05", V));
  EXPECT_EQ(V, EncodeDate(2024, 3, 7) + EncodeTime(9, 30, 5, 0));
  EXPECT_TRUE(TryStrToDateTime(u"1899-12-29 06:00", V));
  // Before day zero the time still counts forward from its own day: day -1 with a quarter of a day
  // is written -1.25, not -0.75.
  EXPECT_EQ(V, -1.25);
  EXPECT_THROW(StrToDateTime(u"2024-03-07 25:00"), EConvertError);
  // The written forms read back.
  const double When = EncodeDate(2024, 3, 7) + EncodeTime(9, 30, 5, 0);
  // The default text has no milliseconds, so When uses whole seconds; with a fraction the round
  // trip could not be exact.
  EXPECT_EQ(StrToDateTime(DateTimeToStr(When)), When);
}

}  // namespace
}  // namespace kvr
