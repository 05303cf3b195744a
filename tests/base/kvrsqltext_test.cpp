/*
 * Checks the conversions between engine values and their SQL text in both directions: dates,
 * times, intervals, booleans, numbers, strings and names. Most tests walk a table of rows, pass
 * each one to a writer or reader and compare the outcome with the expected text or value. Output
 * variables usually start with a marker value, which shows whether a reader wrote its result or
 * left it alone. Where a writer drops precision, the row holds a separate read-back value.
 * Expected dates and times mostly come from two small helpers, Day and Clock, that do not call the
 * code under test.
 */
#include "engine/base/kvrsqltext.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "engine/base/kvrdatetime.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

using namespace std::chrono;

// Day number by the standard library's calendar, independent of the code under test.
int32_t Day(int Y, int M, int D) {
  // The standard year type holds years only up to 32767, so rows for the year 100000 use
  // KVRMaxDate instead of this helper. The date is not validated here; callers must pass a day
  // that exists.
  const sys_days Date = year{Y} / month{static_cast<unsigned>(M)} / day{static_cast<unsigned>(D)};
  // The added 1 makes 0001-01-01 day 1, which leaves 0 free to mean a refused date. 2000-01-01
  // lies 730119 days later and is therefore 730120.
  return static_cast<int32_t>((Date - sys_days(year{1} / January / day{1})).count() + 1);
}

// Milliseconds since midnight, so 13:05:07.250 gives 46800000 + 300000 + 7000 + 250 = 47107250. A
// whole day is 86400000, which fits 32 bits. The arguments are not range-checked.
int32_t Clock(int H, int Mi, int S = 0, int Ms = 0) { return H * 3600000 + Mi * 60000 + S * 1000 + Ms; }

// Turns text into UTF-8 so that comparisons and trace messages show readable characters when a row
// fails. A char16_t pointer converts implicitly to the parameter, so table texts can be passed
// directly.
std::string U8(const std::u16string& Text) { return Utf16ToUtf8(Text); }

// The interval tests use these limits to check overflow at the exact edge. The minimum has a
// magnitude one greater than the maximum, so code that negates a value or builds it up as a
// positive number would fail on it.
constexpr int32_t Min32 = std::numeric_limits<int32_t>::min();
constexpr int32_t Max32 = std::numeric_limits<int32_t>::max();
constexpr int64_t Min64 = std::numeric_limits<int64_t>::min();
constexpr int64_t Max64 = std::numeric_limits<int64_t>::max();

// ---- Dates ----

TEST(SQLDate, Writes) {
  // The year is padded to at least four digits, as in 0999, but grows when it needs more, as in
  // 100000. Month and day take two digits.
  struct Case {
    int32_t Date;
    const char16_t* Text;
  } const Cases[] = {
      {1, u"0001-01-01"},
      {730120, u"2000-01-01"},
      {Day(2024, 3, 7), u"2024-03-07"},
      {Day(999, 12, 31), u"0999-12-31"},
      {KVRMaxDate, u"100000-12-31"},
  };
  for (const Case& C : Cases) EXPECT_EQ(U8(DateValueToSQLStr(C.Date)), U8(C.Text)) << C.Date;
}

TEST(SQLDate, Reads) {
  // Fields may lack their padding or carry extra zeros, since only their numeric value counts.
  // Exactly three fields, separated by hyphens, are needed, and the day must exist in that month
  // and year: 2024 has a February 29, 2023 does not.
  struct Case {
    const char16_t* Text;
    int32_t Date;  // 0: refused
  } const Cases[] = {
      {u"2024-03-07", Day(2024, 3, 7)},
      {u" 2024-3-7\r\n", Day(2024, 3, 7)},
      {u"0000000002024-003-0007", Day(2024, 3, 7)},
      {u"2024-02-29", Day(2024, 2, 29)},
      {u"100000-12-31", KVRMaxDate},
      {u"2024-3-7 \r\n", 0},  // blanks are stripped before line breaks: one remains after the day
      {u"2024-02-30", 0},
      {u"2023-02-29", 0},
      {u"100001-01-01", 0},
      {u"0000-01-01", 0},
      {u"2024-03", 0},
      {u"2024-03-07-01", 0},
      {u"2024-03-07x", 0},
      {u"-2024-03-07", 0},
      {u"+2024-03-07", 0},
      {u"2024/03/07", 0},
      {u"", 0},
      {u"99999999999999999999-01-01", 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    // Starting from a nonzero value proves that a refused text sets the result to 0 instead of
    // leaving the old value in place.
    int32_t Date = 12345;
    EXPECT_EQ(TrySQLStrToDateValue(C.Text, Date), C.Date != 0);
    EXPECT_EQ(Date, C.Date);
    // The plain check must give the same verdict as the conversion, so that callers can use either
    // one.
    EXPECT_EQ(IsSQLDateStr(C.Text), C.Date != 0);
  }
}

// ---- Times ----

TEST(SQLTime, WritesBothHourForms) {
  // The shortest exact form is expected: seconds appear only when seconds or milliseconds are
  // nonzero, and milliseconds only when they are nonzero, then as three digits. So 1 ms past
  // midnight is 00:00:00.001, while 13:05 stops at the minutes. In the 12-hour form both hour 0
  // and hour 12 are written as 12.
  struct Case {
    int32_t Time;
    bool Use24Hour;
    const char16_t* Text;
  } const Cases[] = {
      {0, false, u"12:00 AM"},
      {0, true, u"00:00"},
      {Clock(12, 30), false, u"12:30 PM"},
      {Clock(13, 5, 7, 250), true, u"13:05:07.250"},
      {Clock(13, 5, 7, 250), false, u"01:05:07.250 PM"},
      {Clock(13, 5), true, u"13:05"},
      {Clock(11, 59, 59), false, u"11:59:59 AM"},
      {Clock(0, 0, 0, 1), true, u"00:00:00.001"},
      {Clock(0, 0, 1), true, u"00:00:01"},
      {Clock(23, 59, 59, 999), false, u"11:59:59.999 PM"},
  };
  for (const Case& C : Cases) EXPECT_EQ(U8(TimeValueToSQLStr(C.Time, C.Use24Hour)), U8(C.Text)) << C.Time;
}

TEST(SQLTime, Reads) {
  // With a marker, 12 AM becomes hour 0, 12 PM stays 12, and 0:30 pm becomes 12:30; an hour of 13
  // is refused. One blank must separate the marker, whose case does not matter. Minutes may be
  // missing, so 07 is seven o'clock.
  struct Case {
    const char16_t* Text;
    // Midnight is a valid time with value 0, so validity needs its own flag here, unlike in the
    // date table where 0 can mean refused.
    bool Valid;
    int32_t Time;
  } const Cases[] = {
      {u"1:30 PM", true, Clock(13, 30)},
      {u"12:15 AM", true, Clock(0, 15)},
      {u"12:00 PM", true, Clock(12, 0)},
      {u"0:30 pm", true, Clock(12, 30)},
      {u"13:05:07.250", true, Clock(13, 5, 7, 250)},
      {u"13:05:07.25", true, Clock(13, 5, 7, 25)},  // the milliseconds are a count, not a fraction
      {u"13:05:07.5", true, Clock(13, 5, 7, 5)},
      {u"10:20:30.5 Pm", true, Clock(22, 20, 30, 5)},
      {u"  13:05\r\n", true, Clock(13, 5)},
      {u"07", true, Clock(7, 0)},
      {u"00:00", true, 0},
      {u"13:30 PM", false, 0},
      {u"10:20 XM", false, 0},
      {u"1:30  PM", false, 0},
      {u"24:00", false, 0},
      {u"23:60", false, 0},
      {u"23:59:60", false, 0},
      {u"23:59:59.1000", false, 0},
      {u"10:20:30:40", false, 0},
      {u"-1:00", false, 0},
      {u"-1:00 PM", false, 0},  // would read as 11:00 if 12 were added to a negative hour
      {u"a:00", false, 0},
      {u"", false, 0},          // an empty text is no time, not midnight
      {u"   \r\n", false, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    int32_t Time = 12345;
    EXPECT_EQ(TrySQLStrToTimeValue(C.Text, Time), C.Valid);
    EXPECT_EQ(Time, C.Time);
    EXPECT_EQ(IsSQLTimeStr(C.Text), C.Valid);
  }
}

TEST(SQLTime, EveryWrittenTimeReadsBack) {
  // With a step of 4999 the millisecond part falls by one each time (0, 4.999 s, 9.998 s), so it
  // passes through all values from 0 to 999 while seconds, minutes and hours change too. That
  // makes 17284 times, each tried in both hour forms.
  for (int32_t Time = 0; Time < 86400000; Time += 4999) {
    for (const bool Use24Hour : {true, false}) {
      // No valid time is negative, so -1 cannot be mistaken for a result.
      int32_t Read = -1;
      ASSERT_TRUE(TrySQLStrToTimeValue(TimeValueToSQLStr(Time, Use24Hour), Read)) << Time;
      ASSERT_EQ(Read, Time) << U8(TimeValueToSQLStr(Time, Use24Hour));
    }
  }
}

TEST(SQLTimeStamp, WritesAndReads) {
  // A timestamp is the day number times 86400000 plus the milliseconds of the day. The cast must
  // come before the multiplication: in 32 bits the product would already overflow at day 25.
  const int64_t Noonish = static_cast<int64_t>(Day(2024, 3, 7)) * 86400000 + Clock(13, 30);
  EXPECT_EQ(U8(TimeStampValueToSQLStr(Noonish, true)), "2024-03-07 13:30");
  EXPECT_EQ(U8(TimeStampValueToSQLStr(Noonish, false)), "2024-03-07 01:30 PM");

  // A date alone reads as midnight of that day, but a time alone is refused. Several blanks may
  // stand between the parts, and here a blank before the line break is accepted, unlike in the
  // date reader.
  struct Case {
    const char16_t* Text;
    bool Valid;
    int64_t TimeStamp;
  } const Cases[] = {
      {u"2024-03-07", true, static_cast<int64_t>(Day(2024, 3, 7)) * 86400000},
      {u"2024-03-07 13:30", true, Noonish},
      {u"2024-03-07 1:30 PM", true, Noonish},
      {u" 2024-03-07  13:30 \r\n", true, Noonish},
      {u"100000-12-31 23:59:59.999", true, static_cast<int64_t>(KVRMaxDate) * 86400000 + 86399999},
      {u"2024-03-07 25:00", false, 0},
      {u"2024-02-30 10:00", false, 0},
      {u"13:30", false, 0},
      {u"", false, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    int64_t TimeStamp = 12345;
    EXPECT_EQ(TrySQLStrToTimeStampValue(C.Text, TimeStamp), C.Valid);
    EXPECT_EQ(TimeStamp, C.TimeStamp);
    EXPECT_EQ(IsSQLTimeStampStr(C.Text), C.Valid);
  }
}

// ---- Intervals ----

TEST(SQLYearMonth, WritesAndReadsEachSubType) {
  // The subtype picks the fields: 2 is months, 4 is years and 6 is both. Subtype 4 drops the odd
  // months toward zero, so -14 becomes -1 year and reads back as -12, while -3 becomes a plain 0
  // with no sign. At the limits, 178956970 * 12 + 7 is exactly the largest 32-bit value, and + 8
  // reaches the magnitude of the smallest.
  struct Case {
    int32_t Months, SubType;
    const char16_t* Text;
    int32_t ReadBack;
  } const Cases[] = {
      {14, 6, u"1-02", 14},
      {-14, 6, u"-1-02", -14},
      {-3, 6, u"-0-03", -3},  // the sign stands before a zero year count
      {0, 6, u"0-00", 0},
      {Max32, 6, u"178956970-07", Max32},
      {Min32, 6, u"-178956970-08", Min32},
      {14, 4, u"1", 12},
      {-14, 4, u"-1", -12},
      {-3, 4, u"0", 0},
      {14, 2, u"14", 14},
      {-3, 2, u"-3", -3},
      {Min32, 2, u"-2147483648", Min32},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Months << " subtype " << C.SubType);
    const std::u16string Text = YearMonthValueToSQLStr(C.Months, C.SubType);
    EXPECT_EQ(U8(Text), U8(C.Text));
    int32_t Months = 12345;
    // Reads the text the writer has just made, so the row checks the pair together. ReadBack
    // differs from Months only where the subtype dropped something.
    EXPECT_TRUE(TrySQLStrToYearMonthValue(Text, C.SubType, Months));
    EXPECT_EQ(Months, C.ReadBack);
  }
  // Subtype 8 belongs to the day-time family, and the year-month writer answers it with an empty
  // text.
  EXPECT_EQ(YearMonthValueToSQLStr(14, 8), u"");
}

TEST(SQLYearMonth, Reads) {
  // The month field may exceed 11, so 1-75 is 12 + 75 = 87 months. The sign may stand only once,
  // at the front. The limit applies to the total in months: 178956971 years would be 2147483652
  // months, just past 32 bits.
  struct Case {
    const char16_t* Text;
    int32_t SubType;
    bool Valid;
    int32_t Months;
  } const Cases[] = {
      {u"1-75", 6, true, 87},
      {u"1-002", 6, true, 14},
      {u" -1-02\r\n", 6, true, -14},
      {u"-0-00", 6, true, 0},
      {u"1--02", 6, false, 0},
      {u"--1-02", 6, false, 0},
      {u"1", 6, false, 0},
      {u"1-", 6, false, 0},
      {u"-1-2147483647", 6, false, 0},  // beyond 32 bits
      {u"178956970", 4, true, 2147483640},
      {u"178956971", 4, false, 0},
      {u"2147483648", 2, false, 0},
      {u"-0", 2, true, 0},
      {u"1.5", 2, false, 0},
      {u"1-02", 2, false, 0},
      {u"14", 7, false, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << U8(C.Text) << " subtype " << C.SubType);
    int32_t Months = 12345;
    EXPECT_EQ(TrySQLStrToYearMonthValue(C.Text, C.SubType, Months), C.Valid);
    EXPECT_EQ(Months, C.Months);
    EXPECT_EQ(IsSQLYearMonthStr(C.Text, C.SubType), C.Valid);
  }
}

// Subtypes are sums of bits: 8 milliseconds, 16 seconds, 32 minutes, 64 hours, 128 days. The 15
// rows are the unbroken runs of these bits, for example 56 = 32 + 16 + 8. The first field absorbs
// the larger units, so one day and one hour are written as 25 when hours lead, and units below the
// last field are dropped.
TEST(SQLDayTime, WritesAndReadsEachSubType) {
  // 90,061,001 ms: 1 day, 1 hour, 1 minute, 1 second, 1 millisecond.
  struct Case {
    int32_t SubType;
    const char16_t* Text;
    int64_t ReadBack;
  } const Cases[] = {
      {8, u"90061001", 90061001},       {16, u"90061", 90061000},          {24, u"90061.001", 90061001},
      {32, u"1501", 90060000},          {48, u"1501:01", 90061000},        {56, u"1501:01.001", 90061001},
      {64, u"25", 90000000},            {96, u"25:01", 90060000},          {112, u"25:01:01", 90061000},
      {120, u"25:01:01.001", 90061001}, {128, u"1", 86400000},             {192, u"1 1", 90000000},
      {224, u"1 1:01", 90060000},       {240, u"1 1:01:01", 90061000},     {248, u"1 1:01:01.001", 90061001},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << "subtype " << C.SubType);
    // Negating the value must change nothing but the leading minus. That holds only if dropped
    // units are cut toward zero for both signs.
    for (const int Sign : {1, -1}) {
      const std::u16string Text = DayTimeValueToSQLStr(Sign * 90061001LL, C.SubType);
      EXPECT_EQ(U8(Text), (Sign < 0 ? "-" : "") + U8(C.Text));
      int64_t MSecs = 12345;
      EXPECT_TRUE(TrySQLStrToDayTimeValue(Text, C.SubType, MSecs));
      EXPECT_EQ(MSecs, Sign * C.ReadBack);
    }
  }
}

TEST(SQLDayTime, NegativeValuesWithAZeroLeadingFieldKeepTheirSign) {
  // The sign must come from the whole value, since the leading field alone loses it: -5 hours is 0
  // days and 5 hours, written as -0 5. The reader must likewise apply the minus to the later
  // fields even when the first one is zero.
  struct Case {
    int64_t MSecs;
    int32_t SubType;
    const char16_t* Text;
    int64_t ReadBack;
  } const Cases[] = {
      {-5 * 3600000LL, 192, u"-0 5", -5 * 3600000LL},
      {-500, 24, u"-0.500", -500},
      {-59000, 48, u"-0:59", -59000},
      {-61000, 112, u"-0:01:01", -61000},
      {-500, 16, u"0", 0},  // truncated to whole seconds nothing negative is left
      {-1, 248, u"-0 0:00:00.001", -1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.MSecs << " subtype " << C.SubType);
    const std::u16string Text = DayTimeValueToSQLStr(C.MSecs, C.SubType);
    EXPECT_EQ(U8(Text), U8(C.Text));
    int64_t MSecs = 12345;
    EXPECT_TRUE(TrySQLStrToDayTimeValue(Text, C.SubType, MSecs));
    EXPECT_EQ(MSecs, C.ReadBack);
  }
}

TEST(SQLDayTime, Reads) {
  // One minus at the front covers the whole value, so -1 02 is -(24 + 2) hours. The text must have
  // exactly the fields of its subtype. Later fields must fit 32 bits: 2147483648 hours is refused
  // although it is only about 7.7e15 ms. The total must fit 64 bits, which allows 106751991167
  // days but not one more.
  struct Case {
    const char16_t* Text;
    int32_t SubType;
    bool Valid;
    int64_t MSecs;
  } const Cases[] = {
      {u"-1 02", 192, true, -26 * 3600000LL},
      {u"1:75", 96, true, 135 * 60000LL},  // later fields are not range-checked
      {u" 1 02:03:04.005\r\n", 248, true, 86400000LL + 2 * 3600000 + 3 * 60000 + 4 * 1000 + 5},
      {u"1 02:03:04.005 \r\n", 248, false, 0},  // a blank before the line break stays
      {u"1 02:03:04.5", 248, true, 86400000LL + 2 * 3600000 + 3 * 60000 + 4 * 1000 + 5},
      {u"9223372036854775807", 8, true, Max64},
      {u"-9223372036854775808", 8, true, Min64},
      {u"106751991167", 128, true, 106751991167LL * 86400000},
      {u"9223372036854775808", 8, false, 0},
      {u"106751991168", 128, false, 0},
      {u"1 02:03", 192, false, 0},
      {u"1", 192, false, 0},
      {u"1 -2", 192, false, 0},
      {u"--1 02", 192, false, 0},
      {u"1 2147483648", 192, false, 0},
      {u"1:02", 64, false, 0},
      {u"1.5", 16, false, 0},
      {u"", 16, false, 0},
      {u"5", 80, false, 0},  // no subtype
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << U8(C.Text) << " subtype " << C.SubType);
    int64_t MSecs = 12345;
    EXPECT_EQ(TrySQLStrToDayTimeValue(C.Text, C.SubType, MSecs), C.Valid);
    EXPECT_EQ(MSecs, C.MSecs);
    EXPECT_EQ(IsSQLDayTimeStr(C.Text, C.SubType), C.Valid);
  }
  // 80 is 64 + 16, hours and seconds without the minutes between them, so it names no interval and
  // yields an empty text.
  EXPECT_EQ(DayTimeValueToSQLStr(5, 80), u"");
}

TEST(SQLDayTime, RandomValuesRoundTripTruncatedToTheSubType) {
  const int32_t SubTypes[] = {8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192, 224, 240, 248};
  // Milliseconds in the smallest unit of the subtype at the same index above; the two arrays must
  // be changed together. Subtype 96 ends in minutes and so has 60000.
  const int64_t Finest[] = {1, 1000, 1, 60000, 1000, 1, 3600000, 60000, 1000, 1, 86400000, 3600000, 60000, 1000, 1};
  // A fixed seed gives the engine the same sequence in each run, so a failure can be repeated.
  std::mt19937_64 Random(11);
  std::uniform_int_distribution<int64_t> Pick(-1000000000000000, 1000000000000000);
  for (int I = 0; I < 3000; ++I) {
    // The first four rounds alternate between the largest and smallest 64-bit values, which random
    // picks from this range cannot reach.
    const int64_t Value = I < 4 ? (I % 2 ? Min64 : Max64) : Pick(Random);
    for (size_t S = 0; S < std::size(SubTypes); ++S) {
      // The leading field of a day-led subtype stays within the reader's range for these values.
      const int64_t Expected = Value - Value % Finest[S];
      int64_t Read = 0;
      ASSERT_TRUE(TrySQLStrToDayTimeValue(DayTimeValueToSQLStr(Value, SubTypes[S]), SubTypes[S], Read))
          << Value << " subtype " << SubTypes[S];
      ASSERT_EQ(Read, Expected) << U8(DayTimeValueToSQLStr(Value, SubTypes[S]));
    }
  }
}

// ---- Booleans and numbers ----

TEST(SQLBoolean, WritesAndReads) {
  EXPECT_EQ(BooleanToSQLStr(true), u"TRUE");
  EXPECT_EQ(BooleanToSQLStr(false), u"FALSE");
  // Letter case and trailing blanks are ignored, but a leading blank is refused, and so are short
  // forms such as T or 1.
  struct Case {
    const char16_t* Text;
    bool Valid, Value;
  } const Cases[] = {
      {u"TRUE", true, true},  {u"true", true, true},    {u"False  ", true, false}, {u"fAlSe", true, false},
      {u" TRUE", false, false}, {u"T", false, false},   {u"1", false, false},      {u"", false, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    // Each text runs with both starting values, because with a single one an unwanted write of the
    // same value would go unnoticed. Unlike the date, time and interval readers, this one must not
    // reset its result on refusal.
    for (const bool Before : {false, true}) {
      bool Value = Before;
      EXPECT_EQ(TrySQLStrToBoolean(C.Text, Value), C.Valid);
      EXPECT_EQ(Value, C.Valid ? C.Value : Before);  // unchanged when refused
    }
  }
}

TEST(SQLDouble, Writes) {
  struct Case {
    double Value;
    const char16_t* Text;
  } const Cases[] = {
      {1.5, u"1.5"},
      {1500, u"1500"},
      {-0.25, u"-0.25"},
      {std::numeric_limits<double>::quiet_NaN(), u"NAN"},
      {std::numeric_limits<double>::infinity(), u"INF"},
      {-std::numeric_limits<double>::infinity(), u"-INF"},
  };
  for (const Case& C : Cases) EXPECT_EQ(U8(DoubleToSQLStr(C.Value)), U8(C.Text));
  for (const double Value : {0.1, 1e300, -2.5e-300, 123456789012345.0, 0.125}) {
    double Read = 0;
    ASSERT_TRUE(TrySQLStrToDouble(DoubleToSQLStr(Value), Read)) << U8(DoubleToSQLStr(Value));
    // This comparison tolerates a few units in the last place; the next test demands exact
    // equality.
    EXPECT_DOUBLE_EQ(Read, Value);
  }
}

// Every written double reads back as the very same double, the extremes included: fifteen digits of
// the largest double round past it, and no reader takes that text.
TEST(SQLDouble, EveryWrittenDoubleReadsBackExactly) {
  // The writer uses the fewest digits that still identify the value: 0.1 + 0.2 needs 17, one third
  // only 16. The literal 9007199254740993.0 has no exact double and is already rounded to the even
  // neighbour ending in 992 before the writer sees it. From these rows, 0.00001 stays plain while
  // 1e15 takes an exponent.
  struct Case {
    double Value;
    const char16_t* Text;
  } const Cases[] = {
      {std::numeric_limits<double>::max(), u"1.7976931348623157E308"},
      {-std::numeric_limits<double>::max(), u"-1.7976931348623157E308"},
      {std::numeric_limits<double>::denorm_min(), u"5E-324"},
      {std::numeric_limits<double>::min(), u"2.2250738585072014E-308"},
      {0.1 + 0.2, u"0.30000000000000004"},
      {1.0 / 3.0, u"0.3333333333333333"},
      {9007199254740993.0, u"9.007199254740992E15"},
      {0.00001, u"0.00001"},
      {1e15, u"1E15"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(U8(DoubleToSQLStr(C.Value)), U8(C.Text));
    double Read = 0;
    // Parses the table's text rather than the writer's output, so the reader is tested even if the
    // writer check above has failed.
    ASSERT_TRUE(TrySQLStrToDouble(C.Text, Read)) << U8(C.Text);
    EXPECT_EQ(Read, C.Value) << U8(C.Text);
  }
}


TEST(SQLDouble, Reads) {
  const double Inf = std::numeric_limits<double>::infinity();
  // A value too small for a double becomes 0, but one too large is refused rather than turned into
  // infinity. A leading plus is accepted before INF and in the exponent, yet not before a number.
  struct Case {
    const char16_t* Text;
    bool Valid;
    double Value;
  } const Cases[] = {
      {u"1.5E+3", true, 1500},   {u"-1.5e-3", true, -0.0015}, {u"1e+5", true, 1e5},
      {u" 2.5\r\n", true, 2.5},   {u"2.5 \r\n", false, 0}, {u".5", true, 0.5},          {u"5.", true, 5},
      {u"inf", true, Inf},       {u"+INF", true, Inf},        {u"-Inf", true, -Inf},
      {u"1e-999", true, 0},      {u"+1", false, 0},           {u"1.2.3", false, 0},
      {u"1,5", false, 0},        {u"-", false, 0},            {u"1e", false, 0},
      {u"e5", false, 0},         {u"1e5+", false, 0},         {u"1E5E5", false, 0},
      {u"1-5", false, 0},        {u"1e999", false, 0},        {u"", false, 0},
      {u"--1", false, 0},        {u"0x10", false, 0},         {u"1 000", false, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    double Value = 42;
    EXPECT_EQ(TrySQLStrToDouble(C.Text, Value), C.Valid);
    EXPECT_EQ(Value, C.Valid ? C.Value : 42);
    EXPECT_EQ(IsSQLDoubleStr(C.Text), C.Valid);
  }
  for (const char16_t* Text : {u"NAN", u"nan", u" NaN "}) {
    double Value = 0;
    ASSERT_TRUE(TrySQLStrToDouble(Text, Value)) << U8(Text);
    // NaN is unequal even to itself, so the bits are compared: sign set, exponent all ones, and
    // only the top bit of the fraction set.
    EXPECT_EQ(std::bit_cast<uint64_t>(Value), 0xFFF8000000000000u);
  }
}

TEST(SQLCurrency, WritesAndReads) {
  // Raw counts ten-thousandths, so 15000 is 1.5. Decimals is a minimum, not a limit: 20000 with 2
  // decimals gives 2.00, but -12345 keeps all four digits because cutting them would change the
  // amount.
  struct Writer {
    int64_t Raw;
    int32_t Decimals;
    const char16_t* Text;
  } const Writers[] = {
      {15000, 4, u"1.5000"}, {20000, 2, u"2.00"},      {20000, 0, u"2"},
      {-12345, 2, u"-1.2345"}, {-1, 0, u"-0.0001"}, {0, 3, u"0.000"},
  };
  for (const Writer& W : Writers)
    EXPECT_EQ(U8(CurrencyToSQLStr(Currency::FromRaw(W.Raw), W.Decimals)), U8(W.Text)) << W.Raw;

  // Digits past the fourth are rounded, so 1.23456 becomes 12346. The limits are those of the raw
  // 64-bit count, hence the final 5808 is valid only with a minus. Blanks are refused at both
  // ends, and a refused text leaves the old value.
  struct Reader {
    const char16_t* Text;
    bool Valid;
    int64_t Raw;
  } const Readers[] = {
      {u"1.5", true, 15000},
      {u"-0.0001", true, -1},
      {u"1.23456", true, 12346},
      {u"922337203685477.5807", true, Max64},
      {u"-922337203685477.5808", true, Min64},
      {u"922337203685477.5808", false, 0},
      {u" 1", false, 0},
      {u"1 ", false, 0},
      {u"1e5", false, 0},
      {u"-", false, 0},
      {u"", false, 0},
      {u"1.2.3", false, 0},
      {u"+1", false, 0},
      {u"1,5", false, 0},
  };
  for (const Reader& R : Readers) {
    SCOPED_TRACE(U8(R.Text));
    Currency Value = Currency::FromRaw(42);
    EXPECT_EQ(TrySQLStrToCurrency(R.Text, Value), R.Valid);
    EXPECT_EQ(Value.Raw(), R.Valid ? R.Raw : 42);
  }
}

// ---- Strings and character codes ----

TEST(SQLString, Quotes) {
  struct Case {
    // A string object rather than a pointer, because one row contains a zero character, where a
    // pointer would end the text.
    std::u16string Text;
    // Quotes are doubled, and control characters leave the quotes as #code joined by plus signs,
    // except line breaks, which stay inside. The literal starts and ends with a quoted piece even
    // if that is empty, so a lone tab gives ''+#9+''.
    const char16_t* Literal;
  } const Cases[] = {
      {u"O'Neil", u"'O''Neil'"},
      {u"", u"''"},
      {std::u16string(u"x") + char16_t(7) + u"y", u"'x'+#7+'y'"},
      {u"a\nb", u"'a\nb'"},
      {u"a\r\nb", u"'a\r\nb'"},
      {u"\t", u"''+#9+''"},
      {std::u16string(1, char16_t(0)) + u"z", u"''+#0+'z'"},
      {std::u16string(u"a") + char16_t(31) + char16_t(11) + char16_t(12), u"'a'+#31+''+#11+''+#12+''"},
      {u"'", u"''''"},
      {u"\u00e9\u20ac", u"'\u00e9\u20ac'"},
  };
  for (const Case& C : Cases) EXPECT_EQ(U8(QuoteSQLString(C.Text)), U8(C.Literal)) << U8(C.Text);
}

TEST(SQLString, CharacterCodes) {
  // The # is required, and a minus may follow it. Only the low 16 bits are kept: 65601 is 65536 +
  // 65 and gives A, while -1 gives 0xFFFF. A number too long to parse is refused.
  struct Case {
    const char16_t* Text;
    bool Valid;
    char16_t Ch;
  } const Cases[] = {
      {u"#65", true, u'A'},        {u"#0", true, 0},       {u"#-1", true, 0xFFFF},
      {u"#65601", true, u'A'},     {u"65", false, 0},      {u"#", false, 0},
      {u"#+1", false, 0},          {u"# 1", false, 0},     {u"#99999999999999999999", false, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    char16_t Ch = u'?';
    EXPECT_EQ(TrySQLStrToChar(C.Text, Ch), C.Valid);
    EXPECT_EQ(Ch, C.Valid ? C.Ch : u'?');
  }
  // The check has different rules from the conversion above: # is optional, and the code must lie
  // in 0 to 65535. So 65535 passes without its #, while #-1 fails here although the conversion
  // takes it.
  struct CodeCase {
    const char16_t* Text;
    bool Valid;
  } const Codes[] = {{u"#65", true},  {u"65535", true},  {u"0", true},  {u"65536", false}, {u"#-1", false},
                     {u"", false},    {u"#", false},     {u"##1", false}, {u"#99999999999999999999", false}};
  for (const CodeCase& C : Codes) EXPECT_EQ(IsSQLCharCodeStr(C.Text), C.Valid) << U8(C.Text);
}

// ---- Identifiers and names ----

TEST(SQLNames, Identifiers) {
  struct Case {
    const char16_t* Name;
    // The two forms differ in more than the dot: the dotted one allows a dot after the start but
    // refuses #. Both want a letter or underscore first. Accented Latin letters count, but the
    // Greek omega and the multiplication sign do not.
    bool Plain, Dotted;
  } const Cases[] = {
      {u"Order Lines", true, true}, {u"1Table", false, false},  {u"", false, false},
      {u"_x", true, true},          {u"a#b", true, false},      {u"john.smith", false, true},
      {u"a(1)-x", true, true},      {u"\u00e9t\u00e9", true, true}, {u"\u03a9", false, false},
      {u"a\u00d7b", false, false},  {u".a", false, false},      {u"a\tb", false, false},
      {u" a", false, false},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(IsValidIdentifier(C.Name), C.Plain) << U8(C.Name);
    EXPECT_EQ(IsValidDottedIdentifier(C.Name), C.Dotted) << U8(C.Name);
  }
  // Each unusable character is replaced by an underscore, not removed or prefixed, so 1a.b becomes
  // _a_b. A digit is replaced only in first place: in the omega row the omega turns into the
  // underscore and the 1 after it stays.
  struct Fix {
    const char16_t* Name;
    const char16_t* Valid;
  } const Fixes[] = {{u"1a.b", u"_a_b"}, {u"", u""},         {u"ok", u"ok"},       {u"a b-c#", u"a b-c#"},
                     {u"\u03a91", u"_1"}, {u"x.y.z", u"x_y_z"}, {u"#1", u"_1"}};
  for (const Fix& F : Fixes) {
    const std::u16string Made = MakeValidIdentifier(F.Name);
    EXPECT_EQ(U8(Made), U8(F.Valid));
    // An empty name stays empty, which is no valid identifier, so that row is left out of this
    // check.
    if (!Made.empty()) {
      EXPECT_TRUE(IsValidIdentifier(Made)) << U8(Made);
    }
  }
}

TEST(SQLNames, QualifiedNames) {
  // Without a database, a schema equal to the default, in whatever case, is left out. With one, an
  // empty schema is filled with the default; db.t.c would otherwise split as schema, table and
  // column.
  struct Build {
    const char16_t *Database, *Schema, *Table, *Column, *Expected;
  } const Builds[] = {
      {u"db", u"", u"t", u"c", u"db.Default.t.c"}, {u"db", u"s", u"t", u"c", u"db.s.t.c"},
      {u"", u"s", u"t", u"c", u"s.t.c"},           {u"", u"default", u"t", u"c", u"t.c"},
      {u"", u"", u"t", u"c", u"t.c"},              {u"", u"", u"t", u"", u"t"},
  };
  for (const Build& B : Builds)
    EXPECT_EQ(U8(BuildQualifiedName(B.Database, B.Schema, B.Table, B.Column, u"Default")), U8(B.Expected));

  // Parts are assigned from the right, so a single name is a column, even if it was built from a
  // table alone. Parts beyond the fourth are dropped from the end. Quotes do not protect a dot,
  // which is why "a.b".c falls into three parts.
  struct Split {
    const char16_t* Name;
    const char16_t *Database, *Schema, *Table, *Column;
  } const Splits[] = {
      {u"a.b", u"", u"", u"a", u"b"},          {u"b", u"", u"", u"", u"b"},
      {u"x.y.z", u"", u"x", u"y", u"z"},       {u"w.x.y.z", u"w", u"x", u"y", u"z"},
      {u"w.x.y.z.q", u"w", u"x", u"y", u"z"},  {u"", u"", u"", u"", u""},
      {u"a..b", u"", u"a", u"", u"b"},         {u"\"a.b\".c", u"", u"\"a", u"b\"", u"c"},
  };
  for (const Split& S : Splits) {
    SCOPED_TRACE(U8(S.Name));
    // The question marks show that parts missing from the name are cleared, not left as they were.
    std::u16string Database = u"?", Schema = u"?", Table = u"?", Column = u"?";
    SplitQualifiedName(S.Name, Database, Schema, Table, Column);
    EXPECT_EQ(U8(Database), U8(S.Database));
    EXPECT_EQ(U8(Schema), U8(S.Schema));
    EXPECT_EQ(U8(Table), U8(S.Table));
    EXPECT_EQ(U8(Column), U8(S.Column));
  }
}

TEST(SQLNames, CollationMarkers) {
  // Markers may come in any order and letter case, and repeats are removed too. They are cut out
  // wherever they occur, not just as whole words: _CIX leaves X.
  struct Case {
    const char16_t* Name;
    const char16_t* Base;
    bool Case_, Accent, Kana, Width;
  } const Cases[] = {
      {u"ANSI_CI_AI", u"ANSI", true, true, false, false},
      {u"ENU_ci", u"ENU", true, false, false, false},
      {u"UNI", u"UNI", false, false, false, false},
      {u"DEU_WI_KI_AI_CI", u"DEU", true, true, true, true},
      {u"ANSI_CI_ci", u"ANSI", true, false, false, false},
      {u"_CIX", u"X", true, false, false, false},
      {u"JPN_Ki_wI", u"JPN", false, false, true, true},
      {u"", u"", false, false, false, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(U8(C.Name));
    std::u16string Base = u"?";
    // Each flag starts as the opposite of what the row expects, so the parser must set both the
    // true and the false ones itself.
    bool IgnoreCase = !C.Case_, IgnoreAccent = !C.Accent, IgnoreKana = !C.Kana, IgnoreWidth = !C.Width;
    ParseCollationName(C.Name, Base, IgnoreCase, IgnoreAccent, IgnoreKana, IgnoreWidth);
    EXPECT_EQ(U8(Base), U8(C.Base));
    EXPECT_EQ(IgnoreCase, C.Case_);
    EXPECT_EQ(IgnoreAccent, C.Accent);
    EXPECT_EQ(IgnoreKana, C.Kana);
    EXPECT_EQ(IgnoreWidth, C.Width);
  }
}

}  // namespace
}  // namespace kvr
