// Calendar arithmetic on the engine's integer dates, times, time stamps and intervals, the system
// clock as engine values, and the bridges to the host's floating-point date-time.
// Stateless: every routine may be called from any thread without locks.
//
// Representations (shared by stored rows, messages and SQL values):
//   date                 int32  day number of the proleptic Gregorian calendar, 1 = 0001-01-01, one per
//                               day; valid 1 to 36,524,250 (= 100000-12-31); 0 stands for "no date"
//   time                 int32  milliseconds since midnight, 0 to 86,399,999
//   time stamp           int64  day number * 86,400,000 + time
//   year-month interval  int32  months; subtype 2 Month, 4 Year, 6 Year To Month
//   day-time interval    int64  milliseconds; subtype a contiguous run of the unit bits 8 MSecond,
//                               16 Second, 32 Minute, 64 Hour, 128 Day (8, 16, 24, ... 248)
// An interval's value is always in its finest unit (months or milliseconds); its subtype only decides
// the parts it breaks into, and so how far it is truncated. Weekdays are 1 (Monday) to 7 (Sunday).
// The host date-time is a double: days since 1899-12-30 (day number 693,594) plus the fraction of
// the day.
#pragma once

#include <cstdint>

namespace kvr {

constexpr int32_t KVRMSecsPerSecond = 1000;
constexpr int32_t KVRMSecsPerMinute = 60000;
constexpr int32_t KVRMSecsPerHour = 3600000;
constexpr int32_t KVRMSecsPerDay = 86400000;
// Day numbers of the first and last valid dates, and of the host date-time's day 0 (1899-12-30).
constexpr int32_t KVRMinDate = 1;
constexpr int32_t KVRMaxDate = 36524250;
constexpr int32_t KVRHostDateTimeBase = 693594;
constexpr int32_t KVRMaxYear = 100000;

// Year-month interval sub-types.
constexpr int32_t subMonth = 2;
constexpr int32_t subYear = 4;
constexpr int32_t subYearToMonth = 6;
// Day-time interval sub-types: a contiguous run of these unit bits, leading to trailing field.
constexpr int32_t subMSecond = 8;
constexpr int32_t subSecond = 16;
constexpr int32_t subMinute = 32;
constexpr int32_t subHour = 64;
constexpr int32_t subDay = 128;
constexpr int32_t subSecondToMSecond = 24;
constexpr int32_t subMinuteToSecond = 48;
constexpr int32_t subMinuteToMSecond = 56;
constexpr int32_t subHourToMinute = 96;
constexpr int32_t subHourToSecond = 112;
constexpr int32_t subHourToMSecond = 120;
constexpr int32_t subDayToHour = 192;
constexpr int32_t subDayToMinute = 224;
constexpr int32_t subDayToSecond = 240;
constexpr int32_t subDayToMSecond = 248;

// The units of a day-time interval, leading (largest) first: the sub-type bit and its milliseconds.
struct TKVRDayTimeUnit {
  int32_t Bit;
  int64_t MSecs;
};
inline constexpr TKVRDayTimeUnit KVRDayTimeUnits[5] = {
    {subDay, KVRMSecsPerDay}, {subHour, KVRMSecsPerHour}, {subMinute, KVRMSecsPerMinute},
    {subSecond, KVRMSecsPerSecond}, {subMSecond, 1}};

// True for 2, 4 and 6.
bool IsYearMonthSubType(int32_t SubType);
// The index range [First, Last] of KVRDayTimeUnits that a day-time sub-type covers; false, for any
// number that is not one contiguous run of unit bits.
bool DayTimeSubTypeUnits(int32_t SubType, int32_t& First, int32_t& Last);
// True for the 15 contiguous runs of the day-time unit bits.
bool IsDayTimeSubType(int32_t SubType);

struct TKVRDateParts {
  int32_t Year = 0;
  int32_t Month = 0;
  int32_t Day = 0;
};

struct TKVRTimeParts {
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  int32_t MSecond = 0;
};

struct TKVRTimeStampParts {
  int32_t Year = 0;
  int32_t Month = 0;
  int32_t Day = 0;
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  int32_t MSecond = 0;
};

struct TKVRYearMonthParts {
  int32_t Years = 0;
  int32_t Months = 0;
};

struct TKVRDayTimeParts {
  int32_t Days = 0;
  int64_t Hours = 0;
  int64_t Minutes = 0;
  int64_t Seconds = 0;
  int64_t MSeconds = 0;
};

// ---- Integers and parts ----

// Parts of a day number; all three 0 for a day number of 0 or less. A day number beyond
// 36,670,346 is taken as 100000-12-31.
void DateToParts(int32_t Date, TKVRDateParts& Parts);
// True and the day number when Parts name a date of years 1 to 100000; with AllowClamp a Day beyond
// the month's length counts as its last day. False and Date = 0 otherwise.
bool PartsToDate(const TKVRDateParts& Parts, bool AllowClamp, int32_t& Date);
// Hour = Time div 3,600,000 and the remainders below it (all truncated toward zero).
void TimeToParts(int32_t Time, TKVRTimeParts& Parts);
// True and the time for Hour 0-23, Minute 0-59, Second 0-59, MSecond 0-999; false and 0 otherwise.
bool PartsToTime(const TKVRTimeParts& Parts, int32_t& Time);
// The parts of TimeStampToDate and TimeStampToTime of TimeStamp.
void TimeStampToParts(int64_t TimeStamp, TKVRTimeStampParts& Parts);
// True and the time stamp when both halves are valid (as PartsToDate and PartsToTime); false and 0
// otherwise.
bool PartsToTimeStamp(const TKVRTimeStampParts& Parts, bool AllowClamp, int64_t& TimeStamp);

// Breaks Months by SubType: 2 gives (0, Months); 4 (Months div 12, 0); 6 (Months div 12,
// Months mod 12), truncating toward zero. Any other subtype gives (0, 0).
void MonthsToYearMonth(int32_t Months, int32_t SubType, TKVRYearMonthParts& Parts);
// Years * 12 + Months (wrapping in 32 bits).
int32_t YearMonthToMonths(const TKVRYearMonthParts& Parts);
// Fills the parts SubType names: the leading one is the whole quotient by its unit (it may exceed the
// usual range), each later one the remainder within the unit above; parts outside the subtype are 0,
// so the value is truncated toward zero to the subtype's finest unit. Every part of a negative value
// is negative or 0. Any invalid subtype gives all parts 0. A day count beyond 32 bits wraps.
void MillisecondsToDayTime(int64_t MSecs, int32_t SubType, TKVRDayTimeParts& Parts);
// Days * 86,400,000 + Hours * 3,600,000 + Minutes * 60,000 + Seconds * 1,000 + MSeconds (wrapping
// in 64 bits).
int64_t DayTimeToMilliseconds(const TKVRDayTimeParts& Parts);

int64_t DateToTimeStamp(int32_t Date);
int64_t TimeToTimeStamp(int32_t Time);
// TimeStamp div 86,400,000, truncated toward zero, and the remainder of that division.
int32_t TimeStampToDate(int64_t TimeStamp);
int32_t TimeStampToTime(int64_t TimeStamp);
// Year * 12 + Month - 1 of the date's parts (-1 for a day number of 0 or less).
int32_t DateToMonths(int32_t Date);
// Gregorian rule: divisible by 4, and not by 100 unless by 400. Any year, also beyond 32 bits.
constexpr bool IsLeapYear(int64_t Year) { return (Year % 4 == 0) && ((Year % 100 != 0) || (Year % 400 == 0)); }

// ---- Shifts ----
// The interval is in its finest unit and is first truncated to SubType. A result outside the valid
// range (a date or time stamp outside years 1 to 100000, a time pushed to 24:00 or beyond or below
// midnight), or a first operand that is no valid date, raises EKVRException 1011 with the range
// detail for the result's type; a shift never answers 0 for a failure.

// Years and months added to the date's parts; a day beyond the new month's length becomes its last
// day (2024-01-31 + 1 month = 2024-02-29).
int32_t AddYearMonthToDate(int32_t Date, int32_t Interval, int32_t SubType);
int32_t SubtractYearMonthFromDate(int32_t Date, int32_t Interval, int32_t SubType);
// The same on the date half of a time stamp; the time of day is kept.
int64_t AddYearMonthToDateTime(int64_t TimeStamp, int32_t Interval, int32_t SubType);
int64_t SubtractYearMonthFromDateTime(int64_t TimeStamp, int32_t Interval, int32_t SubType);
// Hours, minutes, seconds and milliseconds of the interval added to the time; its days are ignored.
int32_t AddDayTimeToTime(int32_t Time, int64_t Interval, int32_t SubType);
int32_t SubtractDayTimeFromTime(int32_t Time, int64_t Interval, int32_t SubType);
// The whole interval added to the time stamp, moving across days, months and years.
int64_t AddDayTimeToDateTime(int64_t TimeStamp, int64_t Interval, int32_t SubType);
int64_t SubtractDayTimeFromDateTime(int64_t TimeStamp, int64_t Interval, int32_t SubType);

// ---- Differences, products and quotients (truncated to SubType; integer overflow wraps) ----

// DateToMonths(A) - DateToMonths(B): the days of the month play no part.
int32_t SubtractDateFromDateAsYearMonth(int32_t A, int32_t B, int32_t SubType);
// (A - B) * 86,400,000.
int64_t SubtractDateFromDateAsDayTime(int32_t A, int32_t B, int32_t SubType);
int64_t SubtractTimeFromTimeAsDayTime(int32_t A, int32_t B, int32_t SubType);
int64_t SubtractDateTimeFromDateTimeAsDayTime(int64_t A, int64_t B, int32_t SubType);
// The interval truncated to SubType, multiplied by Factor or divided by Divisor (toward zero), and
// truncated again: a compound subtype is one value (1 year 6 months / 2 = 9 months). A Divisor of 0
// raises EKVRException 1011 with the range detail of the interval's type.
int32_t MultiplyYearMonth(int32_t Factor, int32_t Interval, int32_t SubType);
int32_t DivideYearMonth(int64_t Divisor, int32_t Interval, int32_t SubType);
int64_t MultiplyDayTime(int64_t Factor, int64_t Interval, int32_t SubType);
int64_t DivideDayTime(int64_t Divisor, int64_t Interval, int32_t SubType);
// (B - A) div 1000, truncated toward zero.
int64_t TimeStampSecondsBetween(int64_t A, int64_t B);

// ---- Calendar ----

// (Date - 1) mod 7 + 1 with a truncating mod: 1 Monday to 7 Sunday for every valid date.
int32_t DateDayOfWeek(int32_t Date);
// 1 for January 1 of the date's year; 0 for a day number outside the valid dates.
int32_t DateDayOfYear(int32_t Date);
// Day number of the Monday that starts ISO week 1 of Year (the week holding January 4), for years 1
// to 100001 (that of 100001 lies past the last valid date); 0 for any other year.
int32_t ISOYearStart(int32_t Year);
// ISO week number 1 to 53 of a valid date; 0 for a day number outside the valid range.
int32_t DateISOWeek(int32_t Date);
// Day number of the last day of the date's month; 0 for a day number outside the valid dates.
int32_t LastDayOfMonth(int32_t Date);
// Whether Date is the Ordinal-th (1 to 4) or, for Ordinal 5, the last day of weekday Weekday (1 to
// 7) in its month; false for any other ordinal or a day number outside the valid dates.
bool IsNthDayOfWeekInMonth(int32_t Date, int32_t Ordinal, int32_t Weekday);
// Time with its millisecond part replaced by MSecs; Time becomes 0 when the result is no valid time
// (MSecs outside 0 to 999, or Time itself invalid).
void ReplaceTimeMSecs(int32_t& Time, int32_t MSecs);

// ---- System clock (local time unless UTC) ----

int32_t GetCurrentDate(bool UTC);
int32_t GetCurrentTime(bool UTC);
int64_t GetCurrentTimeStamp(bool UTC);
// The year of today's local date.
int32_t GetCurrentYear();

// ---- Host date-time bridges ----
// To the engine: the value times 86,400,000 rounded to the nearest millisecond (ties to even) gives
// ms; the day number is ms div 86,400,000 (toward zero) + 693,594 and the time |ms mod 86,400,000|,
// so -1.25 is 1899-12-29 06:00. A value that is not finite or gives a day number outside the valid
// dates raises EKVRException 1011 with the range detail.

int64_t DateTimeToEngineTimeStamp(double Value);
// The same without raising: false, with TimeStamp 0, where the raising form raises; so that a caller
// with a name (a column, a parameter) reports the fault in its own words.
bool TryDateTimeToEngineTimeStamp(double Value, int64_t& TimeStamp);
int32_t DateTimeToEngineDate(double Value);
int32_t DateTimeToEngineTime(double Value);
// From the engine: days = day number - 693,594; (days * 86,400,000 +/- time) / 86,400,000, the time
// subtracted for days before 1899-12-30. A time stamp's day number 0 stands for 1899-12-30 (a bare
// time). A day number outside the valid dates or a time outside 0 to 86,399,999 raises EKVRException
// 1011 with the range detail.
double EngineTimeStampToDateTime(int64_t TimeStamp);
double EngineDateToDateTime(int32_t Date);
double EngineTimeToDateTime(int32_t Time);

}  // namespace kvr
