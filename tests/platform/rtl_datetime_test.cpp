/*
 * Tests conversions between three forms of a date: a double counting days from 1899-12-30, a stamp
 * of day number and milliseconds, and calendar parts. Day numbers are compared with std::chrono,
 * which shares no code with the functions under test. The tables concentrate on the edges:
 * negative values, rounding at midnight, leap years and the ends of the range. Refused input is
 * tried both on Try functions, which return false, and on their throwing counterparts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {
namespace {

// Day numbers of the C++ calendar, an independent oracle: 0001-01-01 is day 1.
int64_t OracleDay(int Y, unsigned M, unsigned D) {
  using namespace std::chrono;
  // The difference is zero for 0001-01-01 itself, so one is added to make it day 1.
  const auto Days = sys_days(year{Y} / month{M} / day{D}) - sys_days(year{1} / January / 1);
  return Days.count() + 1;
}

// Day 0 of the double is day number 693594. For -1.25 the whole part gives 693594 - 1 = 693593,
// and the fraction 0.25 gives 0.25 * 86400000 = 21600000 ms.
TEST(TimeStamp, BridgeTable) {
  struct TCase {
    double Value;
    int32_t Date;
    int32_t Time;
  } Cases[] = {
      {0.0, 693594, 0},
      {-1.25, 693593, 21600000},  // 1899-12-29 06:00: the fraction counts forward from its day
      {1.5, 693595, 43200000},
      {-0.5, 693594, 43200000},   // day 0 either way: the sign of the fraction is dropped
      {EncodeDate(2024, 3, 7) + EncodeTime(9, 30, 5, 250), static_cast<int32_t>(OracleDay(2024, 3, 7)), 34205250},
      {-693593.0, 1, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Value);
    const TTimeStamp T = DateTimeToTimeStamp(C.Value);
    EXPECT_EQ(T.Date, C.Date);
    EXPECT_EQ(T.Time, C.Time);
    // -0.5 and 0.5 share one stamp, which converts back to 0.5, so this value cannot make the
    // round trip.
    if (C.Value != -0.5) {
      EXPECT_DOUBLE_EQ(TimeStampToDateTime(T), C.Value);
    }
    // The product is about 6e13 for day 693594, far beyond 32 bits, so the day is widened before
    // multiplying.
    EXPECT_EQ(TimeStampToMSecs(T), int64_t{C.Date} * 86400000 + C.Time);
    const TTimeStamp Back = MSecsToTimeStamp(TimeStampToMSecs(T));
    EXPECT_EQ(Back.Date, C.Date);
    EXPECT_EQ(Back.Time, C.Time);
  }
}

TEST(TimeStamp, RoundsToTheNearestMillisecondTiesToEven) {
  // 0.5 ms and 1.5 ms past midnight of day 1 of the host calendar.
  EXPECT_EQ(DateTimeToTimeStamp(1.0 + 0.5 / 86400000).Time, 0);
  EXPECT_EQ(DateTimeToTimeStamp(1.0 + 1.5 / 86400000).Time, 2);
  // Just below a whole day rounds into the next day, not to time 86,400,000.
  const TTimeStamp T = DateTimeToTimeStamp(std::nextafter(2.0, 0.0));
  // 2.0 is day 693594 + 2; the rounded-up millisecond has to carry into the date.
  EXPECT_EQ(T.Date, 693596);
  EXPECT_EQ(T.Time, 0);
}

TEST(TimeStamp, RefusedValues) {
  TTimeStamp T;
  // -693594.0 would land on day 0, one below the first valid day, and 3e9 does not fit a 32-bit
  // day number.
  const double Bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, -693594.0, 3e9};
  for (double V : Bad) {
    SCOPED_TRACE(V);
    EXPECT_FALSE(TryDateTimeToTimeStamp(V, T));
    // A refused value must leave a zero date in the output.
    EXPECT_EQ(T.Date, 0);
    EXPECT_THROW(DateTimeToTimeStamp(V), EConvertError);
  }
  // The members are time first, then date: a zero date, a negative time, and a time of one full
  // day, which already belongs to the next date. The message checked below prints them the other
  // way round, date first.
  const TTimeStamp BadStamps[] = {{0, 0}, {-1, 693594}, {86400000, 693594}};
  for (const TTimeStamp& S : BadStamps) EXPECT_THROW(TimeStampToDateTime(S), EConvertError);
  try {
    TimeStampToDateTime(TTimeStamp{86400000, 5});
    FAIL();
  } catch (const EConvertError& E) {
    EXPECT_STREQ(E.what(), "'5.86400000' is not a valid timestamp");
  }
}

TEST(Calendar, DayNumbersAgreeWithTheOracle) {
  // Every month start and end of a span around century and leap rules, and the two range ends.
  for (int Y : {1, 2, 4, 99, 100, 400, 1582, 1899, 1900, 2000, 2024, 2100, 9999}) {
    for (unsigned M = 1; M <= 12; ++M) {
      const int32_t Last = DaysInMonth(Y, static_cast<int32_t>(M));
      EXPECT_EQ(Last, static_cast<int32_t>(static_cast<unsigned>(
                          std::chrono::year_month_day_last(std::chrono::year{Y} / std::chrono::month{M} /
                                                           std::chrono::last).day())));
      // The first and last day of a month expose a wrong month length or leap rule: 1900 and 2100
      // have 28 days in February, 400 and 2000 have 29.
      for (int32_t D : {1, Last}) {
        int32_t Date;
        ASSERT_TRUE(TryEncodeDayNumber(Y, static_cast<int32_t>(M), D, Date));
        EXPECT_EQ(Date, OracleDay(Y, M, static_cast<unsigned>(D))) << Y << "-" << M << "-" << D;
        int32_t Y2, M2, D2;
        DecodeDayNumber(Date, Y2, M2, D2);
        EXPECT_EQ(Y2, Y);
        EXPECT_EQ(M2, static_cast<int32_t>(M));
        EXPECT_EQ(D2, D);
      }
    }
  }
  int32_t Y, M, D;
  // Past the years that encode, decoding still follows the calendar.
  DecodeDayNumber(static_cast<int32_t>(OracleDay(32767, 12, 31)), Y, M, D);
  EXPECT_EQ(Y, 32767);
  EXPECT_EQ(M, 12);
  EXPECT_EQ(D, 31);
  // Day 0 is the day before 0001-01-01, so it decodes into year 0, which the encoder refuses.
  DecodeDayNumber(0, Y, M, D);
  EXPECT_EQ(Y, 0);
}

TEST(Calendar, EncodeRefusesPartsOutOfRange) {
  struct TCase {
    int32_t Y, M, D;
  } Dates[] = {{0, 1, 1}, {10000, 1, 1}, {2023, 2, 29}, {2024, 13, 1}, {2024, 0, 1}, {2024, 4, 31}};
  for (const TCase& C : Dates) {
    double V;
    EXPECT_FALSE(TryEncodeDate(C.Y, C.M, C.D, V)) << C.Y << "-" << C.M << "-" << C.D;
    EXPECT_THROW(EncodeDate(C.Y, C.M, C.D), EConvertError);
  }
  // Worked through, 2024-02-29 is 45351 days after 1899-12-30.
  EXPECT_EQ(EncodeDate(2024, 2, 29), static_cast<double>(OracleDay(2024, 2, 29) - 693594));
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
  EXPECT_DOUBLE_EQ(EncodeTime(18, 0, 0, 0), 0.75);
}

TEST(Calendar, DecodeDateTimeGivesWeekdaysFromSunday) {
  // 2024-03-07 was a Thursday; 1899-12-30 a Saturday.
  const TDateTimeParts P = DecodeDateTime(EncodeDate(2024, 3, 7) + EncodeTime(9, 30, 5, 250));
  EXPECT_EQ(P.Year, 2024);
  EXPECT_EQ(P.Month, 3);
  EXPECT_EQ(P.Day, 7);
  EXPECT_EQ(P.Hour, 9);
  EXPECT_EQ(P.Minute, 30);
  EXPECT_EQ(P.Second, 5);
  EXPECT_EQ(P.MSecond, 250);
  // Sunday counts as 1, so Thursday is 5 and Saturday 7.
  EXPECT_EQ(P.DayOfWeek, 5);
  EXPECT_EQ(DecodeDateTime(0.0).DayOfWeek, 7);
}

}  // namespace
}  // namespace kvr
