/*
 * Tests the engine's date, time, time stamp and interval arithmetic. A date is a day number with 1
 * for 0001-01-01 and 0 for no date, a time is milliseconds since midnight, and a time stamp is the
 * day number times 86,400,000 plus the time. Expected values come mostly from Day, Stamp and
 * Clock, which rest on the standard library's calendar, and from hand-computed constants beyond
 * its range. Failing operations run through ValueErrorOf, which requires the value error and hands
 * back its text.
 */
#include "engine/base/kvrdatetime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <random>
#include <string>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrsqltext.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

using namespace std::chrono;

// Day number of a calendar date by the standard library's own calendar (years up to 32767), so the
// expected values do not come from the code under test.
int32_t Day(int Y, int M, int D) {
  // The standard calendar's year type ends at 32767, so later dates are written as constants or as
  // a day in a low year plus whole 400-year cycles.
  const sys_days Date = year{Y} / month{static_cast<unsigned>(M)} / day{static_cast<unsigned>(D)};
  const sys_days First = year{1} / January / day{1};
  // The added 1 makes 0001-01-01 day 1 and leaves 0 free for "no date".
  return static_cast<int32_t>((Date - First).count() + 1);
}

int64_t Stamp(int Y, int M, int D, int H, int Mi, int S = 0, int Ms = 0) {
  // The day number is widened before multiplying: 730,120 days are about 6.3e13 milliseconds, far
  // beyond 32 bits.
  return static_cast<int64_t>(Day(Y, M, D)) * 86400000 + H * 3600000 + Mi * 60000 + S * 1000 + Ms;
}

// Fields are not range-checked, and some tests use that: Clock(24, 0) and Clock(30, 15) give
// values past the end of a day.
int32_t Clock(int H, int Mi, int S = 0, int Ms = 0) { return H * 3600000 + Mi * 60000 + S * 1000 + Ms; }

// Receives results the error tests compute only to see them raise.
int64_t Sink = 0;

// A time stamp whose day number (2^32 + 730,120) cut to 32 bits would read as 2000-01-01.
constexpr int64_t BeyondDayNumbers = ((int64_t{1} << 32) + 730120) * 86400000;

// Runs Action, which must raise the value error, and answers its message.
template <class F>
std::string ValueErrorOf(F Action) {
  // Other exception types pass through and fail the test by themselves. If nothing is raised, the
  // failure is recorded and the empty string returned fails the caller's comparison too.
  try {
    Action();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_VALUE);
    return E.what();
  }
  ADD_FAILURE() << "no EKVRException raised";
  return std::string();
}

// ---- Day numbers and parts ----

TEST(DateParts, AnchorsConvertBothWays) {
  // The anchors sit where the leap rule changes the count. Year 1 has 28 days in February, so 31 +
  // 28 = 59 is its last. 36524 is 100 * 365 + 24, as year 100 has no leap day, and 146097 is 400 *
  // 365 + 97. 36524250 is 250 * 146097, so year 100000 closes a cycle.
  struct Case {
    int32_t Date;
    int32_t Year, Month, Day;
  } const Cases[] = {
      {1, 1, 1, 1},
      {730120, 2000, 1, 1},
      {693594, 1899, 12, 30},
      {36524250, 100000, 12, 31},  // the largest valid date
      {59, 1, 2, 28},
      {60, 1, 3, 1},
      {365, 1, 12, 31},
      {366, 2, 1, 1},
      {146097, 400, 12, 31},  // the last day of the first 400-year cycle (a leap year)
      {146098, 401, 1, 1},
      {36524, 100, 12, 31},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Date);
    TKVRDateParts Parts;
    DateToParts(C.Date, Parts);
    EXPECT_EQ(Parts.Year, C.Year);
    EXPECT_EQ(Parts.Month, C.Month);
    EXPECT_EQ(Parts.Day, C.Day);
    // Starts from a value no valid conversion gives, so an output left unwritten shows up.
    int32_t Back = -1;
    EXPECT_TRUE(PartsToDate(TKVRDateParts{C.Year, C.Month, C.Day}, false, Back));
    EXPECT_EQ(Back, C.Date);
  }
  EXPECT_EQ(Day(2000, 1, 1), 730120);  // the oracle agrees with the anchors
  EXPECT_EQ(DateDayOfWeek(1), 1);       // 0001-01-01 was a Monday
}

TEST(DateParts, NoDateAndBeyondTheRange) {
  // Zero and negative numbers give all-zero parts. Just past the valid end the parts go on to
  // 100001-01-01, but 36670347, which is 36524250 plus one whole cycle of 146097 days, and the
  // largest 32-bit number both give 100000-12-31.
  struct Case {
    int32_t Date;
    int32_t Year, Month, Day;
  } const Cases[] = {
      {0, 0, 0, 0},
      {-1, 0, 0, 0},
      {std::numeric_limits<int32_t>::min(), 0, 0, 0},
      {36524251, 100001, 1, 1},  // past the valid range the calendar still counts on
      {36670347, 100000, 12, 31},
      {std::numeric_limits<int32_t>::max(), 100000, 12, 31},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Date);
    // Filled with nines so that the zeros expected for "no date" must really be written.
    TKVRDateParts Parts{9, 9, 9};
    DateToParts(C.Date, Parts);
    EXPECT_EQ(Parts.Year, C.Year);
    EXPECT_EQ(Parts.Month, C.Month);
    EXPECT_EQ(Parts.Day, C.Day);
  }
}

TEST(DateParts, PartsAreCheckedAndClampedOnRequest) {
  // Clamping lowers a day that is too large for its month and mends nothing else: a year or month
  // out of range, or a day below 1, is refused even with AllowClamp. Refusal sets the date to 0.
  // The day for 100000-01-01 is 36524250 - 365, since that year is a leap year.
  struct Case {
    TKVRDateParts Parts;
    bool AllowClamp;
    bool Valid;
    int32_t Date;
  } const Cases[] = {
      {{2023, 2, 29}, false, false, 0},
      {{2023, 2, 29}, true, true, Day(2023, 2, 28)},
      {{2024, 2, 29}, false, true, Day(2024, 2, 29)},
      {{1900, 2, 29}, false, false, 0},  // divisible by 100, not by 400
      {{2000, 2, 29}, false, true, Day(2000, 2, 29)},
      {{2024, 4, 31}, true, true, Day(2024, 4, 30)},
      {{2024, 1, 99}, true, true, Day(2024, 1, 31)},
      {{100000, 1, 1}, false, true, 36523885},
      {{100001, 1, 1}, false, false, 0},
      {{0, 1, 1}, false, false, 0},
      {{-5, 1, 1}, true, false, 0},
      {{2024, 0, 1}, true, false, 0},
      {{2024, 13, 1}, true, false, 0},
      {{2024, 1, 0}, true, false, 0},
      {{2024, 1, -3}, true, false, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Parts.Year << '-' << C.Parts.Month << '-' << C.Parts.Day);
    int32_t Date = -1;
    EXPECT_EQ(PartsToDate(C.Parts, C.AllowClamp, Date), C.Valid);
    EXPECT_EQ(Date, C.Date);
  }
}

TEST(DateParts, RandomDayNumbersRoundTripThroughPartsAndLiterals) {
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 Random(20240229);
  std::uniform_int_distribution<int32_t> Pick(1, KVRMaxDate);
  // Beyond this day the oracle has no answer, and later dates are checked by the two round trips
  // alone.
  const int32_t OracleLimit = Day(32767, 12, 31);
  for (int I = 0; I < 100000; ++I) {
    const int32_t Date = Pick(Random);
    TKVRDateParts Parts;
    DateToParts(Date, Parts);
    if (Date <= OracleLimit) {
      // Day 1 is the starting date itself, so Date - 1 days are added.
      const year_month_day Expected{sys_days(year{1} / January / day{1}) + days{Date - 1}};
      ASSERT_EQ(Parts.Year, static_cast<int>(Expected.year())) << Date;
      ASSERT_EQ(Parts.Month, static_cast<int>(static_cast<unsigned>(Expected.month()))) << Date;
      ASSERT_EQ(Parts.Day, static_cast<int>(static_cast<unsigned>(Expected.day()))) << Date;
    }
    int32_t Back = 0;
    ASSERT_TRUE(PartsToDate(Parts, false, Back)) << Date;
    ASSERT_EQ(Back, Date);
    int32_t Read = 0;
    // The second round trip goes through the SQL literal, which also covers years of more than
    // four digits.
    ASSERT_TRUE(TrySQLStrToDateValue(DateValueToSQLStr(Date), Read)) << Date;
    ASSERT_EQ(Read, Date);
  }
}

TEST(DateParts, LeapYears) {
  // Years divisible by 100 are leap years when 400 divides them too: 2000 and 100000 are, 1900 is
  // not.
  struct Case {
    int32_t Year;
    bool Leap;
  } const Cases[] = {{2024, true}, {2023, false}, {1900, false}, {2000, true}, {100000, true}, {4, true}, {1, false}};
  for (const Case& C : Cases) EXPECT_EQ(IsLeapYear(C.Year), C.Leap) << C.Year;
}

// ---- Times and time stamps ----

TEST(TimeParts, SplitAndJoin) {
  // 13:05:07.250 is 46,800,000 + 300,000 + 7,000 + 250 = 47,107,250 milliseconds.
  struct Case {
    int32_t Time;
    TKVRTimeParts Parts;
  } const Cases[] = {
      {0, {0, 0, 0, 0}},
      {86399999, {23, 59, 59, 999}},
      {Clock(13, 5, 7, 250), {13, 5, 7, 250}},
      {Clock(12, 0), {12, 0, 0, 0}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Time);
    TKVRTimeParts Parts;
    TimeToParts(C.Time, Parts);
    EXPECT_EQ(Parts.Hour, C.Parts.Hour);
    EXPECT_EQ(Parts.Minute, C.Parts.Minute);
    EXPECT_EQ(Parts.Second, C.Parts.Second);
    EXPECT_EQ(Parts.MSecond, C.Parts.MSecond);
    int32_t Back = -1;
    EXPECT_TRUE(PartsToTime(C.Parts, Back));
    EXPECT_EQ(Back, C.Time);
  }
  // Splitting accepts more than a day, but joining does not: PartsToTime refuses hour 24 in the
  // next test. The two are inverses only for times below 86,400,000.
  TKVRTimeParts Long;
  TimeToParts(Clock(30, 15), Long);  // past midnight the hours go on counting
  EXPECT_EQ(Long.Hour, 30);
  EXPECT_EQ(Long.Minute, 15);
}

TEST(TimeParts, OutOfRangeFieldsAreRefused) {
  // Each row breaks a single field, by one step beyond its range.
  const TKVRTimeParts Cases[] = {{24, 0, 0, 0}, {-1, 0, 0, 0}, {0, 60, 0, 0}, {0, -1, 0, 0},
                                 {0, 0, 60, 0}, {0, 0, 0, 1000}, {0, 0, 0, -1}};
  for (const TKVRTimeParts& P : Cases) {
    int32_t Time = -1;
    EXPECT_FALSE(PartsToTime(P, Time)) << P.Hour << ':' << P.Minute << ':' << P.Second << '.' << P.MSecond;
    // A refused time is set to 0, which is also midnight, so callers have to look at the returned
    // flag and not at the value.
    EXPECT_EQ(Time, 0);
  }
}

TEST(TimeStampParts, SplitJoinAndHalves) {
  const int64_t TS = Stamp(2024, 12, 31, 23, 59, 58, 7);
  TKVRTimeStampParts Parts;
  TimeStampToParts(TS, Parts);
  EXPECT_EQ(Parts.Year, 2024);
  EXPECT_EQ(Parts.Month, 12);
  EXPECT_EQ(Parts.Day, 31);
  EXPECT_EQ(Parts.Hour, 23);
  EXPECT_EQ(Parts.Minute, 59);
  EXPECT_EQ(Parts.Second, 58);
  EXPECT_EQ(Parts.MSecond, 7);
  int64_t Back = -1;
  EXPECT_TRUE(PartsToTimeStamp(Parts, false, Back));
  EXPECT_EQ(Back, TS);

  EXPECT_EQ(TimeStampToDate(TS), Day(2024, 12, 31));
  EXPECT_EQ(TimeStampToTime(TS), Clock(23, 59, 58, 7));
  // Taking the time of day off the stamp leaves midnight of the same day.
  EXPECT_EQ(DateToTimeStamp(Day(2024, 12, 31)), TS - Clock(23, 59, 58, 7));
  // A bare time becomes a stamp with day number 0, so the number itself does not change.
  EXPECT_EQ(TimeToTimeStamp(Clock(1, 2)), Clock(1, 2));
  // Months count from zero within the year, so March adds 2: 2024 * 12 + 2 = 24290.
  EXPECT_EQ(DateToMonths(Day(2024, 3, 15)), 2024 * 12 + 2);

  // AllowClamp reaches the day of the month but not the time: hour 24 is refused although clamping
  // is on.
  struct Bad {
    TKVRTimeStampParts Parts;
    bool AllowClamp;
    bool Valid;
  } const Cases[] = {
      {{2023, 2, 29, 10, 0, 0, 0}, false, false},
      {{2023, 2, 29, 10, 0, 0, 0}, true, true},
      {{2023, 2, 28, 24, 0, 0, 0}, true, false},
      {{100001, 1, 1, 0, 0, 0, 0}, true, false},
  };
  for (const Bad& C : Cases) {
    int64_t Result = -1;
    EXPECT_EQ(PartsToTimeStamp(C.Parts, C.AllowClamp, Result), C.Valid);
    // One row is valid, the clamped one, so its expected stamp can be fixed here; the refused rows
    // must give 0.
    EXPECT_EQ(Result, C.Valid ? Stamp(2023, 2, 28, 10, 0) : 0);
  }
}

// ---- Intervals broken into parts ----

TEST(IntervalParts, YearMonthBySubType) {
  // The subtype is a sum of field bits, 4 for years and 2 for months. With 14 months, 6 gives 1
  // year and 2 months, 4 drops the 2 months, and 2 keeps all 14 as months. Negative values
  // truncate toward zero, with the sign on both parts. A value that is no subtype, such as 3,
  // gives zeros.
  struct Case {
    int32_t Months, SubType;
    int32_t Years, Rest, Joined;
  } const Cases[] = {
      {14, 2, 0, 14, 14},    {14, 4, 1, 0, 12},    {14, 6, 1, 2, 14},   {-14, 6, -1, -2, -14},
      {-14, 4, -1, 0, -12},  {30, 4, 2, 0, 24},    {11, 4, 0, 0, 0},    {14, 3, 0, 0, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Months << " subtype " << C.SubType);
    TKVRYearMonthParts Parts{77, 77};
    MonthsToYearMonth(C.Months, C.SubType, Parts);
    EXPECT_EQ(Parts.Years, C.Years);
    EXPECT_EQ(Parts.Months, C.Rest);
    EXPECT_EQ(YearMonthToMonths(Parts), C.Joined);
  }
}

TEST(IntervalParts, DayTimeBySubType) {
  // The bits are 128 day, 64 hour, 32 minute, 16 second and 8 millisecond, and they must be
  // adjacent. 90061001 is one day, hour, minute, second and millisecond. The largest field present
  // absorbs what lies above it, so 120 gives 25 hours and 56 gives 1501 minutes; whatever lies
  // below the smallest field is dropped, so 64 joins back to 90,000,000.
  struct Case {
    int64_t MSecs;
    int32_t SubType;
    TKVRDayTimeParts Parts;
    int64_t Joined;
  } const Cases[] = {
      {90061001, 240, {1, 1, 1, 1, 0}, 90061000},
      {90061001, 248, {1, 1, 1, 1, 1}, 90061001},
      {90061001, 120, {0, 25, 1, 1, 1}, 90061001},
      {90061001, 64, {0, 25, 0, 0, 0}, 90000000},
      {90061001, 8, {0, 0, 0, 0, 90061001}, 90061001},
      {90061001, 56, {0, 0, 1501, 1, 1}, 90061001},
      {-1500, 24, {0, 0, 0, -1, -500}, -1500},
      {-1500, 16, {0, 0, 0, -1, 0}, -1000},
      {-90061001, 192, {-1, -1, 0, 0, 0}, -90000000},
      {108000000, 64, {0, 30, 0, 0, 0}, 108000000},  // 30 hours stay 30 hours
      {90061001, 0, {0, 0, 0, 0, 0}, 0},
      {90061001, 80, {0, 0, 0, 0, 0}, 0},   // hour and second without minute: no subtype
      {90061001, 136, {0, 0, 0, 0, 0}, 0},  // day and millisecond
      {90061001, 256, {0, 0, 0, 0, 0}, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.MSecs << " subtype " << C.SubType);
    // Preset to fives so that fields outside the subtype must be cleared, not just skipped.
    TKVRDayTimeParts Parts{5, 5, 5, 5, 5};
    MillisecondsToDayTime(C.MSecs, C.SubType, Parts);
    EXPECT_EQ(Parts.Days, C.Parts.Days);
    EXPECT_EQ(Parts.Hours, C.Parts.Hours);
    EXPECT_EQ(Parts.Minutes, C.Parts.Minutes);
    EXPECT_EQ(Parts.Seconds, C.Parts.Seconds);
    EXPECT_EQ(Parts.MSeconds, C.Parts.MSeconds);
    EXPECT_EQ(DayTimeToMilliseconds(Parts), C.Joined);
  }
}

TEST(IntervalParts, JoiningWrapsInsteadOfOverflowing) {
  // The expected value is computed unsigned because signed overflow is undefined. (2^31 - 1) * 12
  // is a multiple of 2^32 less 12, so the result is -12.
  EXPECT_EQ(YearMonthToMonths(TKVRYearMonthParts{std::numeric_limits<int32_t>::max(), 0}),
            static_cast<int32_t>(static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) * 12u));
  // In 64 bits the same reasoning gives -3600000, since 2^63 * 3600000 is a multiple of 2^64.
  const TKVRDayTimeParts Huge{0, std::numeric_limits<int64_t>::max(), 0, 0, 0};
  EXPECT_EQ(DayTimeToMilliseconds(Huge),
            static_cast<int64_t>(static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) * 3600000u));
}

// ---- Shifts ----

TEST(DateShifts, YearMonthShiftsOfDates) {
  // Interval is a number of months even for the year subtype, which first cuts it to whole years:
  // 30 months under subtype 4 move the date by 24. A day missing from the target month falls back
  // to that month's last day. Adding -14 months and subtracting 14 must agree.
  struct Case {
    int32_t Date;
    int32_t Interval, SubType;
    bool Subtract;
    int32_t Expected;
  } const Cases[] = {
      {Day(2024, 1, 31), 1, 2, false, Day(2024, 2, 29)},  // clamped to the month's end
      {Day(2023, 1, 31), 1, 2, false, Day(2023, 2, 28)},
      {Day(2024, 2, 29), 12, 4, false, Day(2025, 2, 28)},
      {Day(2024, 2, 29), 48, 4, false, Day(2028, 2, 29)},
      {Day(2020, 5, 10), 30, 4, false, Day(2022, 5, 10)},  // Year drops the 6 months
      {Day(2020, 5, 10), 30, 6, false, Day(2022, 11, 10)},
      {Day(2020, 5, 10), 30, 2, false, Day(2022, 11, 10)},
      {Day(2024, 1, 15), 14, 6, true, Day(2022, 11, 15)},
      {Day(2024, 1, 15), -14, 6, false, Day(2022, 11, 15)},
      {Day(2024, 3, 31), 1, 2, true, Day(2024, 2, 29)},
      {Day(2024, 12, 15), 1, 2, false, Day(2025, 1, 15)},
      {Day(2024, 1, 15), 1, 2, true, Day(2023, 12, 15)},
      {Day(1, 3, 1), 2, 2, true, Day(1, 1, 1)},
      {36523915, 11, 2, false, KVRMaxDate},  // 100000-01-31 + 11 months
      // 98,000 years are whole 400-year cycles: 100000-05-31 + 1 month is clamped to 100000-06-30.
      {Day(2000, 5, 31) + 245 * 146097, 1, 2, false, Day(2000, 6, 30) + 245 * 146097},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Date << (C.Subtract ? " - " : " + ") << C.Interval << '/' << C.SubType);
    EXPECT_EQ(C.Subtract ? SubtractYearMonthFromDate(C.Date, C.Interval, C.SubType)
                         : AddYearMonthToDate(C.Date, C.Interval, C.SubType),
              C.Expected);
  }
}

TEST(DateShifts, YearMonthShiftsOfTimeStampsKeepTheTime) {
  // The clamping from January 31 to February 29 touches the date part alone; the time, down to the
  // millisecond, carries over.
  EXPECT_EQ(AddYearMonthToDateTime(Stamp(2024, 1, 31, 10, 15, 1, 2), 1, 2), Stamp(2024, 2, 29, 10, 15, 1, 2));
  EXPECT_EQ(SubtractYearMonthFromDateTime(Stamp(2024, 2, 29, 23, 59), 12, 4), Stamp(2023, 2, 28, 23, 59));
  EXPECT_EQ(AddYearMonthToDateTime(Stamp(2024, 11, 30, 0, 0), 3, 2), Stamp(2025, 2, 28, 0, 0));
}

TEST(DateShifts, DayTimeShiftsOfTimes) {
  // The interval is cut to its subtype before use and its day field is then dropped. 90061001
  // under 192 keeps one day and one hour, so 10:00 becomes 11:00. Leaving the day through the
  // remaining fields is an error, tested further down, and does not wrap round midnight.
  struct Case {
    int32_t Time;
    int64_t Interval;
    int32_t SubType;
    bool Subtract;
    int32_t Expected;
  } const Cases[] = {
      {Clock(23, 0), 59 * 60000, 32, false, Clock(23, 59)},
      {Clock(10, 0), 90061001, 248, false, Clock(11, 1, 1, 1)},  // the day of the interval is ignored
      {Clock(10, 0), 90061001, 192, false, Clock(11, 0)},
      {Clock(10, 0), 1500, 16, false, Clock(10, 0, 1)},          // truncated to whole seconds
      {Clock(0, 30), 30 * 60000, 32, true, 0},
      {Clock(12, 0), -3600000, 64, false, Clock(11, 0)},
      {Clock(12, 0), -3600000, 64, true, Clock(13, 0)},
      {Clock(0, 0), 86399999, 8, false, 86399999},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Time << (C.Subtract ? " - " : " + ") << C.Interval << '/' << C.SubType);
    EXPECT_EQ(C.Subtract ? SubtractDayTimeFromTime(C.Time, C.Interval, C.SubType)
                         : AddDayTimeToTime(C.Time, C.Interval, C.SubType),
              C.Expected);
  }
}

TEST(DateShifts, DayTimeShiftsOfTimeStampsCrossDaysAndYears) {
  // Unlike the shifts of bare times, these count the interval's days. -90061001 from 2024-01-01
  // 00:00 goes back a day, an hour, a minute, a second and a millisecond, to 2023-12-30
  // 22:58:58.999. 400 days from the same start use up the 366 of 2024 and reach 34 days into 2025.
  struct Case {
    int64_t TimeStamp;
    int64_t Interval;
    int32_t SubType;
    bool Subtract;
    int64_t Expected;
  } const Cases[] = {
      {Stamp(2024, 12, 31, 23, 0), 7200000, 64, false, Stamp(2025, 1, 1, 1, 0)},
      {Stamp(2025, 1, 1, 0, 30), 3600000, 64, true, Stamp(2024, 12, 31, 23, 30)},
      {Stamp(2024, 2, 28, 12, 0), 86400000, 128, false, Stamp(2024, 2, 29, 12, 0)},
      {Stamp(2023, 2, 28, 12, 0), 86400000, 128, false, Stamp(2023, 3, 1, 12, 0)},
      {Stamp(2024, 3, 1, 0, 0), 1, 8, true, Stamp(2024, 2, 29, 23, 59, 59, 999)},
      {Stamp(2024, 1, 1, 0, 0), 400LL * 86400000, 128, false, Stamp(2025, 2, 4, 0, 0)},
      {Stamp(2024, 1, 1, 0, 0), -90061001, 248, false, Stamp(2023, 12, 30, 22, 58, 58, 999)},
      {Stamp(2024, 1, 1, 0, 0), 90061001, 192, false, Stamp(2024, 1, 2, 1, 0)},  // truncated to hours
      {static_cast<int64_t>(KVRMaxDate) * 86400000 + 86399998, 1, 8, false,
       static_cast<int64_t>(KVRMaxDate) * 86400000 + 86399999},
      {Stamp(1, 1, 2, 0, 0), 86400000, 128, true, Stamp(1, 1, 1, 0, 0)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.TimeStamp << (C.Subtract ? " - " : " + ") << C.Interval << '/' << C.SubType);
    EXPECT_EQ(C.Subtract ? SubtractDayTimeFromDateTime(C.TimeStamp, C.Interval, C.SubType)
                         : AddDayTimeToDateTime(C.TimeStamp, C.Interval, C.SubType),
              C.Expected);
  }
}

// A shift whose result is no valid value must not answer 0, which reads as a valid midnight.
TEST(DateShifts, ResultsOutsideTheRangeRaiseTheValueError) {
  // The message names the value the shift started from, since the result has no valid form to
  // print.
  EXPECT_EQ(ValueErrorOf([] { AddDayTimeToTime(Clock(23, 0), 7200000, 64); }),
            "Kestrel Error #1011 An error occurred with the value 23:00 (The value is out of the range of "
            "permissible values for the Time type)");
  EXPECT_EQ(ValueErrorOf([] { AddYearMonthToDate(Day(2024, 5, 1), 12 * 98000, 4); }),
            "Kestrel Error #1011 An error occurred with the value 2024-05-01 (The value is out of the range of "
            "permissible values for the Date type)");
  EXPECT_EQ(ValueErrorOf([] { AddDayTimeToDateTime(Stamp(1, 1, 1, 0, 0), -1, 8); }),
            "Kestrel Error #1011 An error occurred with the value 0001-01-01 00:00 (The value is out of the "
            "range of permissible values for the Timestamp type)");

  // The actions are plain function pointers, so the lambdas capture nothing and leave their
  // results in the global Sink.
  struct Case {
    const char* What;
    void (*Action)();
  };
  // The rows with the most negative interval matter because it has no positive counterpart, so
  // subtraction cannot simply negate it and add. A bare time fails as a time stamp because its day
  // number is 0, which is no date.
  const Case Cases[] = {
      {"00:30 - 1 hour", [] { Sink = SubtractDayTimeFromTime(Clock(0, 30), 3600000, 64); }},
      {"00:00 - 1 ms", [] { Sink = SubtractDayTimeFromTime(0, 1, 8); }},
      {"time + most negative", [] { Sink = AddDayTimeToTime(Clock(10, 0), std::numeric_limits<int64_t>::min(), 8); }},
      {"time - most negative", [] { Sink = SubtractDayTimeFromTime(Clock(10, 0), std::numeric_limits<int64_t>::min(), 8); }},
      {"time + huge hours", [] { Sink = AddDayTimeToTime(0, std::numeric_limits<int64_t>::max(), 64); }},
      {"last date + 1 month", [] { Sink = AddYearMonthToDate(KVRMaxDate, 1, 2); }},
      {"first date - 1 month", [] { Sink = SubtractYearMonthFromDate(1, 1, 2); }},
      {"no date + 1 month", [] { Sink = AddYearMonthToDate(0, 1, 2); }},
      {"date + most months", [] { Sink = AddYearMonthToDate(Day(2024, 1, 1), std::numeric_limits<int32_t>::max(), 2); }},
      {"date - fewest months", [] { Sink = SubtractYearMonthFromDate(Day(2024, 1, 1), std::numeric_limits<int32_t>::min(), 6); }},
      {"time stamp + 1 year past the end", [] { Sink = AddYearMonthToDateTime(Stamp(2024, 1, 1, 0, 0) + 0, 12 * 98000, 4); }},
      {"negative time stamp + 1 month", [] { Sink = AddYearMonthToDateTime(-1, 1, 2); }},
      {"bare time + 1 hour", [] { Sink = AddDayTimeToDateTime(Clock(10, 0), 3600000, 64); }},
      {"last instant + 1 ms", [] { Sink = AddDayTimeToDateTime(static_cast<int64_t>(KVRMaxDate) * 86400000 + 86399999, 1, 8); }},
      {"time stamp + largest", [] { Sink = AddDayTimeToDateTime(Stamp(2024, 1, 1, 0, 0), std::numeric_limits<int64_t>::max(), 8); }},
      {"time stamp - most negative", [] { Sink = SubtractDayTimeFromDateTime(Stamp(2024, 1, 1, 0, 0), std::numeric_limits<int64_t>::min(), 8); }},
      // Day numbers beyond 32 bits must not be cut to some other day (here 2000-01-01, or a negative day).
      {"day number past 32 bits + 1 ms", [] { Sink = AddDayTimeToDateTime(BeyondDayNumbers, 1, 8); }},
      {"day number 2^31 - 1 ms", [] { Sink = SubtractDayTimeFromDateTime((int64_t{1} << 31) * 86400000, 1, 8); }},
      {"day number past 32 bits + 1 month", [] { Sink = AddYearMonthToDateTime(BeyondDayNumbers, 1, 2); }},
      {"day number past 32 bits - 1 year", [] { Sink = SubtractYearMonthFromDateTime(BeyondDayNumbers, 12, 4); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // The value printed differs from row to row, so just the shared part of the message is
    // compared.
    const std::string Message = ValueErrorOf(C.Action);
    EXPECT_NE(Message.find("out of the range of permissible values"), std::string::npos) << Message;
  }
}

// ---- Differences, products, quotients ----

TEST(DateDifferences, AreTruncatedToTheSubType) {
  // From January 2022 to June 2024 is 2 * 12 + 5 = 29 months, which the year subtype cuts to 24.
  // Swapping the operands changes the sign and not the size, so the truncation goes toward zero.
  EXPECT_EQ(SubtractDateFromDateAsYearMonth(Day(2024, 1, 31), Day(2023, 12, 1), 2), 1);
  EXPECT_EQ(SubtractDateFromDateAsYearMonth(Day(2024, 6, 1), Day(2022, 1, 1), 2), 29);
  EXPECT_EQ(SubtractDateFromDateAsYearMonth(Day(2024, 6, 1), Day(2022, 1, 1), 4), 24);
  EXPECT_EQ(SubtractDateFromDateAsYearMonth(Day(2022, 1, 1), Day(2024, 6, 1), 4), -24);
  EXPECT_EQ(SubtractDateFromDateAsYearMonth(Day(2022, 1, 1), Day(2024, 6, 1), 6), -29);

  // Two days apart, because 2024 has a February 29 in between.
  EXPECT_EQ(SubtractDateFromDateAsDayTime(Day(2024, 3, 1), Day(2024, 2, 28), 128), 2LL * 86400000);
  EXPECT_EQ(SubtractDateFromDateAsDayTime(Day(2024, 2, 28), Day(2024, 3, 1), 248), -2LL * 86400000);
  EXPECT_EQ(SubtractDateFromDateAsDayTime(KVRMaxDate, 1, 8), (KVRMaxDate - 1LL) * 86400000);
  // The two extremes are 4,294,967,295 days apart, so the operands have to be widened to 64 bits
  // before subtracting, not after.
  EXPECT_EQ(SubtractDateFromDateAsDayTime(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 8),
            (static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) * 86400000);

  EXPECT_EQ(SubtractTimeFromTimeAsDayTime(Clock(10, 0, 0, 500), Clock(9, 0), 16), 3600000);
  EXPECT_EQ(SubtractTimeFromTimeAsDayTime(Clock(9, 0), Clock(10, 0, 0, 500), 24), -3600500);
  // The distance is 1:59:30, or 7,170,000 ms, and the minute subtype drops the last 30 seconds.
  EXPECT_EQ(SubtractDateTimeFromDateTimeAsDayTime(Stamp(2025, 1, 1, 1, 0), Stamp(2024, 12, 31, 23, 0, 30), 32),
            7170000 - 30000);
  // The result is the second argument minus the first, cut toward zero: 1999 ms is 1 second and
  // -1999 ms is -1.
  EXPECT_EQ(TimeStampSecondsBetween(0, 1999), 1);
  EXPECT_EQ(TimeStampSecondsBetween(0, -1999), -1);
  EXPECT_EQ(TimeStampSecondsBetween(Stamp(2024, 1, 1, 0, 0), Stamp(2024, 1, 2, 0, 0)), 86400);
}

TEST(IntervalProducts, MultiplyAndDivideTheTruncatedInterval) {
  // Truncation happens before and after the operation. Under the year subtype 18 months count as
  // 12: doubled they give 24, halved they give 6, which is no whole year and so 0. The most
  // negative number divided by -1 must give itself, as the plain division would overflow.
  struct YearMonthCase {
    bool Divide;
    int64_t Factor;
    int32_t Interval, SubType, Expected;
  } const YearMonthCases[] = {
      {false, 2, 18, 6, 36}, {true, 2, 18, 6, 9},  {true, 2, 18, 2, 9},  {false, 2, 18, 4, 24},
      {true, 2, 18, 4, 0},   {true, -2, 18, 2, -9}, {false, -3, 5, 2, -15},
      {false, 2, std::numeric_limits<int32_t>::max(), 2, -2},  // wraps in 32 bits
      {true, -1, std::numeric_limits<int32_t>::min(), 2, std::numeric_limits<int32_t>::min()},
  };
  for (const YearMonthCase& C : YearMonthCases) {
    SCOPED_TRACE(testing::Message() << C.Interval << (C.Divide ? " / " : " * ") << C.Factor << " subtype " << C.SubType);
    EXPECT_EQ(C.Divide ? DivideYearMonth(C.Factor, C.Interval, C.SubType)
                       : MultiplyYearMonth(static_cast<int32_t>(C.Factor), C.Interval, C.SubType),
              C.Expected);
  }
  // The same order for day-time intervals: 7999 ms under the second subtype becomes 7000, half of
  // it is 3500, and that is cut to 3000. Multiplying 7500 gives 14000 under 16 but 15000 under 24,
  // which keeps the milliseconds. A day divided by 7 is less than a day and gives 0. The last row
  // wraps in 64 bits to the largest value less 2.
  struct DayTimeCase {
    bool Divide;
    int64_t Factor;
    int64_t Interval;
    int32_t SubType;
    int64_t Expected;
  } const DayTimeCases[] = {
      {true, 2, 7000, 16, 3000},        {true, 2, 7999, 16, 3000},  {false, 2, 7500, 16, 14000},
      {false, 2, 7500, 24, 15000},      {true, 3, 86400000, 192, 28800000},
      {true, 7, 86400000, 128, 0},      {true, -2, 7000, 16, -3000},
      {true, -1, std::numeric_limits<int64_t>::min(), 8, std::numeric_limits<int64_t>::min()},
      {false, 3, std::numeric_limits<int64_t>::max(), 8,
       static_cast<int64_t>(static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) * 3u)},
  };
  for (const DayTimeCase& C : DayTimeCases) {
    SCOPED_TRACE(testing::Message() << C.Interval << (C.Divide ? " / " : " * ") << C.Factor << " subtype " << C.SubType);
    EXPECT_EQ(C.Divide ? DivideDayTime(C.Factor, C.Interval, C.SubType) : MultiplyDayTime(C.Factor, C.Interval, C.SubType),
              C.Expected);
  }
}

TEST(IntervalProducts, DivisionByZeroRaisesTheValueError) {
  // The interval is printed by its subtype: 18 months appear as 1-06, and 90061001 to the second
  // as 1 1:01:01.
  EXPECT_EQ(ValueErrorOf([] { DivideYearMonth(0, 18, 6); }),
            "Kestrel Error #1011 An error occurred with the value 1-06 (The value is out of the range of "
            "permissible values for the Interval Year To Month type)");
  EXPECT_EQ(ValueErrorOf([] { DivideDayTime(0, 90061001, 240); }),
            "Kestrel Error #1011 An error occurred with the value 1 1:01:01 (The value is out of the range of "
            "permissible values for the Interval Day To Second type)");
}

// ---- Calendar ----

TEST(Calendar, AgreesWithTheSystemCalendarOverAWideSpan) {
  // gmtime's own week and day counts, day by day from 1970 to 2099.
  const int32_t First = Day(1970, 1, 1);
  // The span contains the leap century year 2000 but no century year without a leap day; the
  // anchors above cover that case.
  const int32_t Last = Day(2099, 12, 31);
  for (int32_t D = First; D <= Last; ++D) {
    // Day First is second 0 of the system clock's count, and gmtime_r keeps the local time zone
    // out of the comparison.
    const time_t Seconds = static_cast<time_t>(D - First) * 86400;
    tm Parts{};
    gmtime_r(&Seconds, &Parts);
    char Week[8];
    // %V is the ISO 8601 week, which the engine's week number must match.
    strftime(Week, sizeof Week, "%V", &Parts);
    ASSERT_EQ(DateISOWeek(D), std::stoi(Week)) << D;
    // The system counts Sunday as 0 and the engine counts it as 7, with Monday as 1 in both.
    ASSERT_EQ(DateDayOfWeek(D), Parts.tm_wday == 0 ? 7 : Parts.tm_wday) << D;
    // tm_yday starts at 0, while the engine's day of the year starts at 1.
    ASSERT_EQ(DateDayOfYear(D), Parts.tm_yday + 1) << D;
  }
}

TEST(Calendar, IsoWeeks) {
  // An ISO week belongs to the year that holds its Thursday. 2021-01-01 is a Friday, so it still
  // lies in week 53 of 2020, while Monday 2024-12-30 opens week 1 of 2025. No date, or a day past
  // the last valid one, gives 0.
  struct Case {
    int32_t Date, Week;
  } const Cases[] = {
      {Day(2021, 1, 1), 53}, {Day(2024, 12, 30), 1}, {Day(2021, 1, 4), 1},  {Day(2020, 12, 31), 53},
      {Day(2022, 1, 1), 52}, {Day(2027, 1, 1), 53},  {Day(2026, 1, 1), 1},  {Day(1, 1, 1), 1},
      {0, 0},                {KVRMaxDate + 1, 0},
  };
  for (const Case& C : Cases) EXPECT_EQ(DateISOWeek(C.Date), C.Week) << C.Date;
  // The start of an ISO year is the Monday of its week 1, which can fall in the preceding calendar
  // year, as it does for 2025.
  EXPECT_EQ(ISOYearStart(2021), Day(2021, 1, 4));
  EXPECT_EQ(ISOYearStart(2025), Day(2024, 12, 30));
  EXPECT_EQ(ISOYearStart(0), 0);
}

TEST(Calendar, TheLastYearRepeatsACycleOf400Years) {
  // 146,097 days are whole weeks, so dates 98,000 years apart share weekday, week and month layout.
  const int32_t Shift = 245 * 146097;
  // Samples from 2000, the year that takes the place of year 100000 one shift of 245 cycles
  // earlier.
  const int32_t Dates[] = {Day(2000, 12, 31), Day(2000, 12, 25), Day(2000, 1, 1), Day(2000, 2, 29), Day(2000, 6, 15)};
  for (const int32_t D : Dates) {
    SCOPED_TRACE(D);
    EXPECT_EQ(DateISOWeek(D + Shift), DateISOWeek(D));
    EXPECT_EQ(DateDayOfWeek(D + Shift), DateDayOfWeek(D));
    EXPECT_EQ(DateDayOfYear(D + Shift), DateDayOfYear(D));
    EXPECT_EQ(LastDayOfMonth(D + Shift), LastDayOfMonth(D) + Shift);
  }
  // 730,485 + 35,793,765 = 36,524,250.
  EXPECT_EQ(Day(2000, 12, 31) + Shift, KVRMaxDate);
  // From 100000-12-21 the month's end must still be found, although the month after it is outside
  // the valid range.
  EXPECT_EQ(LastDayOfMonth(KVRMaxDate - 10), KVRMaxDate);
}

TEST(Calendar, LastDayOfMonth) {
  struct Case {
    int32_t Date, Expected;
  } const Cases[] = {
      {Day(2024, 2, 10), Day(2024, 2, 29)}, {Day(2023, 2, 10), Day(2023, 2, 28)},
      {Day(2024, 12, 5), Day(2024, 12, 31)}, {Day(2024, 12, 31), Day(2024, 12, 31)},
      {Day(1, 1, 1), Day(1, 1, 31)},         {0, 0},
  };
  for (const Case& C : Cases) EXPECT_EQ(LastDayOfMonth(C.Date), C.Expected) << C.Date;
}

TEST(Calendar, NthWeekdayOfTheMonth) {
  // Weekday 1 is Monday. Ordinal 5 means the last such weekday of the month and not strictly the
  // fifth: May 27, 2024 is the fourth and last Monday, so it matches both 4 and 5, while May 20
  // does not match 5. Ordinals outside 1 to 5, and no date, give false.
  struct Case {
    int32_t Date, Ordinal, Weekday;
    bool Expected;
  } const Cases[] = {
      {Day(2024, 5, 6), 1, 1, true},   {Day(2024, 5, 13), 1, 1, false}, {Day(2024, 5, 13), 2, 1, true},
      {Day(2024, 5, 27), 5, 1, true},  {Day(2024, 5, 20), 5, 1, false}, {Day(2024, 5, 27), 4, 1, true},
      {Day(2024, 5, 31), 5, 5, true},  {Day(2024, 5, 3), 1, 5, true},   {Day(2024, 5, 6), 1, 2, false},
      {Day(2024, 5, 6), 0, 1, false},  {Day(2024, 5, 6), 6, 1, false},  {0, 1, 1, false},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(IsNthDayOfWeekInMonth(C.Date, C.Ordinal, C.Weekday), C.Expected)
        << C.Date << " ordinal " << C.Ordinal << " weekday " << C.Weekday;
}

TEST(Calendar, ReplaceTimeMSecs) {
  // Milliseconds outside 0 to 999, or a time of 24:00 or later, set the time to 0 and do not leave
  // it as it was.
  struct Case {
    int32_t Time, MSecs, Expected;
  } const Cases[] = {
      {Clock(10, 0), 999, Clock(10, 0, 0, 999)}, {Clock(10, 0, 5, 123), 0, Clock(10, 0, 5)},
      {Clock(10, 0), 1000, 0},                   {Clock(10, 0), -1, 0},
      {Clock(24, 0), 5, 0},
  };
  for (const Case& C : Cases) {
    // Copied because the function changes its argument in place.
    int32_t Time = C.Time;
    ReplaceTimeMSecs(Time, C.MSecs);
    EXPECT_EQ(Time, C.Expected) << C.Time << " with " << C.MSecs;
  }
}

// ---- Clock ----

TEST(SystemClock, ReadsTheSystemClockAsEngineValues) {
  const int64_t Engine = GetCurrentTimeStamp(true);
  const int64_t Host = DateTimeToEngineTimeStamp(OSNowUTC());
  // The two clocks are read one after the other, so they are compared with a tolerance and not for
  // equality.
  EXPECT_LT(std::llabs(Engine - Host), 60000) << "two readings of the UTC clock a minute apart";

  // The date is read before and after the time stamp, as midnight may pass between the calls; the
  // stamp's date must match one of the two readings.
  const int32_t Before = GetCurrentDate(false);
  const int64_t Local = GetCurrentTimeStamp(false);
  const int32_t Time = GetCurrentTime(false);
  const int32_t After = GetCurrentDate(false);
  EXPECT_TRUE(TimeStampToDate(Local) == Before || TimeStampToDate(Local) == After);
  EXPECT_GE(Time, 0);
  EXPECT_LT(Time, 86400000);
  TKVRDateParts Parts;
  DateToParts(After, Parts);
  const int32_t Year = GetCurrentYear();
  // A new year can begin after the date was read, which is why the following year is accepted as
  // well.
  EXPECT_TRUE(Year == Parts.Year || Year == Parts.Year + 1);
}

// ---- Host date-time bridges ----

TEST(HostDateTime, ToTheEngine) {
  // The host value counts days from 1899-12-30, with the time of day as its fraction. For negative
  // values the fraction still counts forward from midnight: -1.25 is one day back plus a quarter
  // day, 1899-12-29 06:00, and -0.25 is the same instant as 0.25. -693593 reaches the first valid
  // date, day 1.
  struct Case {
    double Value;
    int64_t TimeStamp;
  } const Cases[] = {
      {0.0, Stamp(1899, 12, 30, 0, 0)},
      {0.5, Stamp(1899, 12, 30, 12, 0)},
      {-1.25, Stamp(1899, 12, 29, 6, 0)},
      {-0.25, Stamp(1899, 12, 30, 6, 0)},
      {36526.75, Stamp(2000, 1, 1, 18, 0)},
      {45658.0 + 1.0 / 86400000.0 * 1.4, Stamp(2025, 1, 1, 0, 0, 0, 1)},  // rounded to a millisecond
      {-693593.0, Stamp(1, 1, 1, 0, 0)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Value);
    // The three conversions must agree on the same instant, so the date and the time are checked
    // against the halves of the expected stamp.
    EXPECT_EQ(DateTimeToEngineTimeStamp(C.Value), C.TimeStamp);
    EXPECT_EQ(DateTimeToEngineDate(C.Value), TimeStampToDate(C.TimeStamp));
    EXPECT_EQ(DateTimeToEngineTime(C.Value), TimeStampToTime(C.TimeStamp));
  }
}

TEST(HostDateTime, FromTheEngine) {
  // Day number 0 is accepted in a time stamp and placed on the host's own zero date, though the
  // date conversion refuses 0, as the error cases below show.
  EXPECT_DOUBLE_EQ(EngineTimeStampToDateTime(43200000), 0.5);  // a bare time lands on 1899-12-30
  EXPECT_DOUBLE_EQ(EngineTimeStampToDateTime(Stamp(1899, 12, 29, 6, 0)), -1.25);
  EXPECT_DOUBLE_EQ(EngineTimeStampToDateTime(Stamp(2000, 1, 1, 18, 0)), 36526.75);
  EXPECT_DOUBLE_EQ(EngineDateToDateTime(730120), 36526.0);
  // The host's zero date is engine day 693,594, so the two counts differ by that number: 1 -
  // 693,594 = -693,593.
  EXPECT_DOUBLE_EQ(EngineDateToDateTime(1), -693593.0);
  EXPECT_DOUBLE_EQ(EngineTimeToDateTime(Clock(6, 0)), 0.25);

  std::mt19937_64 Random(7);
  // Starts at the first instant of day 1, because bare times below it gain the date 1899-12-30 and
  // would not come back unchanged. At the upper end a double still resolves about 0.04 ms, so
  // rounding to the millisecond restores the exact stamp.
  std::uniform_int_distribution<int64_t> Pick(86400000, static_cast<int64_t>(Day(9999, 12, 31)) * 86400000 + 86399999);
  for (int I = 0; I < 10000; ++I) {
    const int64_t TS = Pick(Random);
    ASSERT_EQ(DateTimeToEngineTimeStamp(EngineTimeStampToDateTime(TS)), TS) << TS;
  }
}

TEST(HostDateTime, ValuesWithoutAnEngineFormRaiseTheValueError) {
  // -693594 would be day 0, one before the first valid date. The time-only conversion must also
  // refuse a value whose date is out of range, even though it returns no date. The double results
  // are cast just to fit Sink.
  struct Case {
    const char* What;
    void (*Action)();
  } const Cases[] = {
      {"NaN", [] { Sink = DateTimeToEngineTimeStamp(std::nan("")); }},
      {"infinity", [] { Sink = DateTimeToEngineDate(std::numeric_limits<double>::infinity()); }},
      {"far future", [] { Sink = DateTimeToEngineTime(1e12); }},
      {"before year 1", [] { Sink = DateTimeToEngineTimeStamp(-693594.0); }},
      {"no date", [] { Sink = static_cast<int64_t>(EngineDateToDateTime(0)); }},
      {"past the last date", [] { Sink = static_cast<int64_t>(EngineDateToDateTime(KVRMaxDate + 1)); }},
      {"time of 24:00", [] { Sink = static_cast<int64_t>(EngineTimeToDateTime(86400000)); }},
      {"negative time", [] { Sink = static_cast<int64_t>(EngineTimeToDateTime(-1)); }},
      {"negative time stamp", [] { Sink = static_cast<int64_t>(EngineTimeStampToDateTime(-1)); }},
      {"day number past 32 bits", [] { Sink = static_cast<int64_t>(EngineTimeStampToDateTime(BeyondDayNumbers)); }},
      {"time stamp past the last date",
       [] { Sink = static_cast<int64_t>(EngineTimeStampToDateTime((static_cast<int64_t>(KVRMaxDate) + 1) * 86400000)); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string Message = ValueErrorOf(C.Action);
    EXPECT_NE(Message.find("out of the range of permissible values"), std::string::npos) << Message;
  }
}

}  // namespace
}  // namespace kvr
