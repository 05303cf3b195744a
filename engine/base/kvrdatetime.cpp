/*
 * Converts, shifts and compares dates, times, time stamps and intervals held as plain integers. A
 * date is a day number with 0001-01-01 as day 1, a time is milliseconds since midnight, and a time
 * stamp is the day number times the milliseconds of a day plus the time. Month arithmetic goes
 * through calendar parts and back, while millisecond arithmetic works on the whole number. The
 * internal shift helpers report failure by returning false, and the public functions turn that
 * into a range error quoting the original value. Interval operands are first cut to the units
 * their subtype names, and interval results are cut the same way.
 */
#include "engine/base/kvrdatetime.h"

#include <cmath>
#include <string>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstring.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtldatetime.h"

namespace kvr {

namespace {

constexpr uint16_t MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                       {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
// Days before each month, for common and leap years.
constexpr uint16_t DaysBeforeMonth[2][12] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
                                             {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};

// Each cycle counts its leap days: 400 * 365 + 97, 100 * 365 + 24 and 4 * 365 + 1. A 400-year
// cycle is thus one day longer than four centuries, which DateToParts has to correct for.
constexpr int32_t DaysPer400Years = 146097;
constexpr int32_t DaysPer100Years = 36524;
constexpr int32_t DaysPer4Years = 1461;
// Beyond this day number DateToParts reads every date as 100000-12-31.
constexpr int32_t FirstClampedDate = 251 * DaysPer400Years;
constexpr int64_t MSecsPerDay64 = KVRMSecsPerDay;
// First time stamp past the last valid date.
constexpr int64_t TimeStampLimit = (static_cast<int64_t>(KVRMaxDate) + 1) * MSecsPerDay64;
// First time stamp whose day number no longer fits 32 bits: TimeStampToDate would cut it to another day.
constexpr int64_t DayNumberLimit = (static_cast<int64_t>(INT32_MAX) + 1) * MSecsPerDay64;

const char16_t* const DateTypeName = u"Date";
const char16_t* const TimeTypeName = u"Time";
const char16_t* const TimeStampTypeName = u"Timestamp";

int MonthLength(int64_t Year, int64_t Month) {
  // Year may lie outside 32 bits only for results that fail anyway; the rule works on any integer.
  return MonthDays[IsLeapYear(Year) ? 1 : 0][Month - 1];
}

// Day number of a calendar date of any year from 1 on, without range checks; Month 1 to 12 and Day
// from 1 on (a Day past the month's end continues into the next months).
int64_t DaysFromCivil(int64_t Year, int64_t Month, int64_t Day) {
  // Counts the days of the full years before Year, then adds the days within it. For 2024-03-01:
  // 2023 * 365 + 505 - 20 + 5 = 738,885, plus 60 days before March in a leap year, plus 1, gives
  // 738,946.
  const int64_t Y = Year - 1;
  return Y * 365 + Y / 4 - Y / 100 + Y / 400 + DaysBeforeMonth[IsLeapYear(Year) ? 1 : 0][Month - 1] + Day;
}

bool IsValidDate(int32_t Date) { return Date >= KVRMinDate && Date <= KVRMaxDate; }

// Rounds toward minus infinity where C++ division rounds toward zero: -1 / 12 gives 0 with
// remainder -1, which is corrected to -1. ShiftDate relies on this when months go backwards across
// a year boundary.
int64_t FloorDiv(int64_t A, int64_t B) {
  int64_t Q = A / B;
  if ((A % B != 0) && ((A < 0) != (B < 0))) --Q;
  return Q;
}

// Cuts by a round trip through the parts: 14 months as years become 1 year and 0 months, so 12.
// The two subtypes with months keep the value, and an invalid subtype gives 0.
int32_t TruncateYearMonth(int32_t Months, int32_t SubType) {
  TKVRYearMonthParts Parts;
  MonthsToYearMonth(Months, SubType, Parts);
  return YearMonthToMonths(Parts);
}

// The value cut toward zero to the subtype's finest unit; 0 for an invalid subtype. Computed on the
// whole value so that no part can wrap.
int64_t TruncateDayTime(int64_t MSecs, int32_t SubType) {
  int32_t First, Last;
  if (!DayTimeSubTypeUnits(SubType, First, Last)) return 0;
  // Only the last unit matters, and the remainder has the sign of MSecs. Down to minutes, 90,500
  // becomes 60,000 and -90,500 becomes -60,000.
  return MSecs - MSecs % KVRDayTimeUnits[Last].MSecs;
}

// The sum of the hour, minute, second and millisecond parts of an interval: the part a time shift
// uses. Never overflows, since its magnitude is at most that of MSecs.
int64_t DayTimeWithoutDays(int64_t MSecs, int32_t SubType) {
  const int64_t Truncated = TruncateDayTime(MSecs, SubType);
  // Whole days are dropped only if the subtype has a day unit. An interval of 30 hours without one
  // stays 30 hours, which no time of day can absorb, so ShiftTime then refuses it.
  if (SubType & subDay) return Truncated % MSecsPerDay64;
  return Truncated;
}

std::u16string IntervalTypeName(bool YearMonth, int32_t SubType) {
  if (YearMonth) {
    switch (SubType) {
      case subMonth: return u"Interval Month";
      case subYear: return u"Interval Year";
      case subYearToMonth: return u"Interval Year To Month";
      default: return u"Unknown";
    }
  }
  static const char16_t* const Names[5] = {u"Day", u"Hour", u"Minute", u"Second", u"MSecond"};
  int32_t First, Last;
  if (!DayTimeSubTypeUnits(SubType, First, Last)) return u"Unknown";
  std::u16string Name = u"Interval ";
  Name += Names[First];
  if (Last != First) {
    Name += u" To ";
    Name += Names[Last];
  }
  return Name;
}

// The inner message names the type and the outer one quotes the value. Being noreturn, it lets
// callers return their result directly after the failed check.
[[noreturn]] void RaiseRange(const std::u16string& ValueText, std::u16string_view TypeName) {
  throw EKVRException(KVR_ERROR_VALUE, FormatString(SKVRErrorValue, u"value", ValueText,
                                                    FormatString(SKVRValueOutOfRange, TypeName)));
}

// Shifts a valid date by whole years and months, clamping the day to the new month's length.
// False when Date is no valid date or the result leaves years 1 to 100000.
bool ShiftDate(int32_t Date, int64_t Years, int64_t Months, int32_t& Result) {
  Result = 0;
  // Only the lower bound is tested. A day number past the last valid date is still read by
  // DateToParts, and a backward shift may bring it into range.
  if (Date < KVRMinDate) return false;
  TKVRDateParts Parts;
  DateToParts(Date, Parts);
  int64_t Year = Parts.Year + Years;
  // Months are counted from 0 here so that division yields the year carry. January minus one month
  // gives Month0 = -1, a carry of -1 and Month = -1 + 12 + 1 = 12, December of the year before.
  // The 64-bit operands keep any 32-bit shift from overflowing.
  const int64_t Month0 = Parts.Month - 1 + Months;
  Year += FloorDiv(Month0, 12);
  const int64_t Month = Month0 - FloorDiv(Month0, 12) * 12 + 1;
  if (Year < 1 || Year > KVRMaxYear) return false;
  TKVRDateParts NewParts{static_cast<int32_t>(Year), static_cast<int32_t>(Month), Parts.Day};
  // Clamping is on, so 31 January plus one month becomes 28 or 29 February rather than an error.
  return PartsToDate(NewParts, true, Result);
}

// Shifts the date half of a time stamp; false as ShiftDate.
bool ShiftDateTimeByMonths(int64_t TimeStamp, int64_t Years, int64_t Months, int64_t& Result) {
  Result = 0;
  // Both bounds are needed before splitting: a negative value would give a negative time of day,
  // and a day number past 32 bits would be cut. The time of day is carried over unchanged.
  if (TimeStamp < 0 || TimeStamp >= DayNumberLimit) return false;
  int32_t Date;
  if (!ShiftDate(TimeStampToDate(TimeStamp), Years, Months, Date)) return false;
  Result = DateToTimeStamp(Date) + TimeStampToTime(TimeStamp);
  return true;
}

// Moves a time stamp by Delta milliseconds across days, months and years. False when its date is no
// valid date or the result leaves the valid dates.
bool ShiftDateTimeByMSecs(int64_t TimeStamp, int64_t Delta, int64_t& Result) {
  Result = 0;
  if (TimeStamp < MSecsPerDay64 || TimeStamp >= DayNumberLimit) return false;
  // Bounds Delta before the addition below, which would otherwise overflow 64 bits for extreme
  // intervals.
  if (Delta <= -TimeStampLimit || Delta >= TimeStampLimit) return false;
  TKVRDateParts Parts;
  DateToParts(TimeStampToDate(TimeStamp), Parts);
  // Through the parts, so that a day number past the range reads as DateToParts reads it.
  const int64_t Base = DaysFromCivil(Parts.Year, Parts.Month, Parts.Day) * MSecsPerDay64 + TimeStampToTime(TimeStamp);
  const int64_t Moved = Base + Delta;
  // The lower bound is midnight of day 1, so a result on day 0 is refused even though its number
  // is not negative.
  if (Moved < MSecsPerDay64 || Moved >= TimeStampLimit) return false;
  Result = Moved;
  return true;
}

// Moves a time by Delta milliseconds, backwards when Subtract. False when the result leaves the day.
bool ShiftTime(int32_t Time, int64_t Delta, bool Subtract, int32_t& Result) {
  Result = 0;
  // A valid result needs |Delta| below two days; checking first keeps the sum (and the negation of the
  // most negative interval) from overflowing.
  if (Delta <= -2 * MSecsPerDay64 || Delta >= 2 * MSecsPerDay64) return false;
  // Times do not wrap around midnight: 23:00 plus 2 hours is 82,800,000 + 7,200,000 = 90,000,000,
  // past the 86,400,000 of a day, and fails.
  const int64_t Moved = static_cast<int64_t>(Time) + (Subtract ? -Delta : Delta);
  if (Moved < 0 || Moved >= MSecsPerDay64) return false;
  Result = static_cast<int32_t>(Moved);
  return true;
}

// Negates in unsigned arithmetic, so the most negative value yields itself where a signed negation
// would be undefined.
int64_t NegateWrapping(int64_t Value) { return static_cast<int64_t>(0 - static_cast<uint64_t>(Value)); }

}  // namespace

// ---- Integers and parts ----

bool IsYearMonthSubType(int32_t SubType) {
  return SubType == subMonth || SubType == subYear || SubType == subYearToMonth;
}

// Finds the first and last unit of a subtype as indexes into KVRDayTimeUnits, from 0 for days to 4
// for milliseconds. First and Last are meaningful only when the result is true, since a gap is
// noticed after they have been set.
bool DayTimeSubTypeUnits(int32_t SubType, int32_t& First, int32_t& Last) {
  First = -1;
  Last = -1;
  // The mask rejects bits below the lowest unit bit, which the loop would not see.
  if (SubType < subMSecond || SubType > subDayToMSecond || (SubType & (subMSecond - 1)) != 0) return false;
  for (int32_t I = 0; I < 5; ++I) {
    // Day and minute without hour shows the gap: at index 2 Last is still 0 instead of 1.
    if (SubType & KVRDayTimeUnits[I].Bit) {
      if (First < 0) First = I;
      else if (Last != I - 1) return false;  // a gap: not one contiguous run
      Last = I;
    }
  }
  return First >= 0;
}

bool IsDayTimeSubType(int32_t SubType) {
  int32_t First, Last;
  return DayTimeSubTypeUnits(SubType, First, Last);
}

// Peels off 400-year, 100-year, 4-year and single-year cycles from a zero-based day count, then
// walks the months. Day numbers of 0 or less give default parts; it reports no failure, so callers
// that need a valid date check the range themselves.
void DateToParts(int32_t Date, TKVRDateParts& Parts) {
  Parts = TKVRDateParts{};
  if (Date <= 0) return;
  if (Date >= FirstClampedDate) Date = KVRMaxDate;
  int32_t N = Date - 1;
  int32_t Year = 1 + (N / DaysPer400Years) * 400;
  N %= DaysPer400Years;
  int32_t C = N / DaysPer100Years;
  N %= DaysPer100Years;
  // The extra day at the end of a 400-year cycle would count as a fifth century. Day 146,097 has N
  // = 146,096, which divides to C = 4 and remainder 0; it is put back as C = 3 and N = 36,524, and
  // ends up as 0400-12-31 instead of a day in year 401.
  if (C == 4) {
    C = 3;
    N += DaysPer100Years;
  }
  Year += C * 100;
  Year += (N / DaysPer4Years) * 4;
  N %= DaysPer4Years;
  C = N / 365;
  N %= 365;
  // The same correction for the 366th day of a leap year, which would otherwise open a fifth year
  // of the 4-year cycle.
  if (C == 4) {
    C = 3;
    N += 365;
  }
  Year += C;
  const uint16_t* Lengths = MonthDays[IsLeapYear(Year) ? 1 : 0];
  int32_t Month = 1;
  // N is the zero-based day of the year and smaller than the year's length, so the walk stops by
  // December.
  while (N >= Lengths[Month - 1]) {
    N -= Lengths[Month - 1];
    ++Month;
  }
  Parts.Year = Year;
  Parts.Month = Month;
  Parts.Day = N + 1;
}

// Inverse of DateToParts for years 1 to KVRMaxYear. Date is 0 after a failure, and AllowClamp
// forgives only a day past the month's end, not a month or year out of range.
bool PartsToDate(const TKVRDateParts& Parts, bool AllowClamp, int32_t& Date) {
  Date = 0;
  if (Parts.Year < 1 || Parts.Year > KVRMaxYear || Parts.Month < 1 || Parts.Month > 12 || Parts.Day < 1)
    return false;
  int32_t Day = Parts.Day;
  // Must follow the checks above, because the month indexes the length table.
  const int32_t Length = MonthLength(Parts.Year, Parts.Month);
  if (Day > Length) {
    if (!AllowClamp) return false;
    Day = Length;
  }
  Date = static_cast<int32_t>(DaysFromCivil(Parts.Year, Parts.Month, Day));
  return true;
}

// For 3,725,004 the hour is 1, the minute 62 - 60 = 2, the second 5,004 / 1,000 = 5 and the
// millisecond 4. There is no range check, and a negative time gives negative parts.
void TimeToParts(int32_t Time, TKVRTimeParts& Parts) {
  Parts.Hour = Time / KVRMSecsPerHour;
  Parts.Minute = Time / KVRMSecsPerMinute - Parts.Hour * 60;
  Parts.Second = (Time % KVRMSecsPerMinute) / KVRMSecsPerSecond;
  Parts.MSecond = Time % KVRMSecsPerSecond;
}

// Each part is checked on its own, so the sum stays below one day. Second 60 is refused, and Time
// is then 0.
bool PartsToTime(const TKVRTimeParts& Parts, int32_t& Time) {
  Time = 0;
  if (Parts.Hour < 0 || Parts.Hour > 23 || Parts.Minute < 0 || Parts.Minute > 59 || Parts.Second < 0 ||
      Parts.Second > 59 || Parts.MSecond < 0 || Parts.MSecond > 999)
    return false;
  Time = Parts.Hour * KVRMSecsPerHour + Parts.Minute * KVRMSecsPerMinute + Parts.Second * KVRMSecsPerSecond +
         Parts.MSecond;
  return true;
}

void TimeStampToParts(int64_t TimeStamp, TKVRTimeStampParts& Parts) {
  TKVRDateParts Date;
  TKVRTimeParts Time;
  DateToParts(TimeStampToDate(TimeStamp), Date);
  TimeToParts(TimeStampToTime(TimeStamp), Time);
  Parts = TKVRTimeStampParts{Date.Year, Date.Month, Date.Day, Time.Hour, Time.Minute, Time.Second, Time.MSecond};
}

bool PartsToTimeStamp(const TKVRTimeStampParts& Parts, bool AllowClamp, int64_t& TimeStamp) {
  TimeStamp = 0;
  int32_t Date, Time;
  // Clamping reaches only the day. TimeStamp is assigned after both halves succeed, so it stays 0
  // if either fails.
  if (!PartsToDate(TKVRDateParts{Parts.Year, Parts.Month, Parts.Day}, AllowClamp, Date)) return false;
  if (!PartsToTime(TKVRTimeParts{Parts.Hour, Parts.Minute, Parts.Second, Parts.MSecond}, Time)) return false;
  TimeStamp = DateToTimeStamp(Date) + Time;
  return true;
}

// Division toward zero gives both parts the sign of the interval: -14 months become -1 year and -2
// months. With subMonth the count is not split, so Months may exceed 11, which ShiftDate handles.
void MonthsToYearMonth(int32_t Months, int32_t SubType, TKVRYearMonthParts& Parts) {
  switch (SubType) {
    case subMonth:
      Parts = TKVRYearMonthParts{0, Months};
      break;
    case subYear:
      Parts = TKVRYearMonthParts{Months / 12, 0};
      break;
    case subYearToMonth:
      Parts = TKVRYearMonthParts{Months / 12, Months % 12};
      break;
    default:
      Parts = TKVRYearMonthParts{};
      break;
  }
}

int32_t YearMonthToMonths(const TKVRYearMonthParts& Parts) {
  // Unsigned arithmetic makes an oversized count wrap instead of overflowing a signed type.
  return static_cast<int32_t>(static_cast<uint32_t>(Parts.Years) * 12u + static_cast<uint32_t>(Parts.Months));
}

void MillisecondsToDayTime(int64_t MSecs, int32_t SubType, TKVRDayTimeParts& Parts) {
  Parts = TKVRDayTimeParts{};
  int32_t First, Last;
  if (!DayTimeSubTypeUnits(SubType, First, Last)) return;
  int64_t Values[5] = {0, 0, 0, 0, 0};
  int64_t Rest = MSecs;
  // The first unit takes everything above it and units after the last are dropped. As hours to
  // minutes, 95,400,000 gives 26 hours and 30 minutes, with no days.
  for (int I = First; I <= Last; ++I) {
    Values[I] = Rest / KVRDayTimeUnits[I].MSecs;
    Rest %= KVRDayTimeUnits[I].MSecs;
  }
  // Days is the one part narrowed to 32 bits, so a very large interval is cut here.
  // TruncateDayTime avoids that by not going through the parts.
  Parts.Days = static_cast<int32_t>(Values[0]);
  Parts.Hours = Values[1];
  Parts.Minutes = Values[2];
  Parts.Seconds = Values[3];
  Parts.MSeconds = Values[4];
}

// Sums modulo 2^64, so overflow wraps and parts of mixed sign still add up: 1 day and -1 hour give
// 82,800,000.
int64_t DayTimeToMilliseconds(const TKVRDayTimeParts& Parts) {
  const uint64_t Sum = static_cast<uint64_t>(static_cast<int64_t>(Parts.Days)) * KVRMSecsPerDay +
                       static_cast<uint64_t>(Parts.Hours) * KVRMSecsPerHour +
                       static_cast<uint64_t>(Parts.Minutes) * KVRMSecsPerMinute +
                       static_cast<uint64_t>(Parts.Seconds) * KVRMSecsPerSecond + static_cast<uint64_t>(Parts.MSeconds);
  return static_cast<int64_t>(Sum);
}

int64_t DateToTimeStamp(int32_t Date) { return static_cast<int64_t>(Date) * MSecsPerDay64; }

int64_t TimeToTimeStamp(int32_t Time) { return Time; }

// The day number is cut to 32 bits, so code that shifts time stamps tests DayNumberLimit first.
int32_t TimeStampToDate(int64_t TimeStamp) { return static_cast<int32_t>(TimeStamp / MSecsPerDay64); }

// Takes the sign of the time stamp: -1 splits into date 0 and time -1.
int32_t TimeStampToTime(int64_t TimeStamp) { return static_cast<int32_t>(TimeStamp % MSecsPerDay64); }

// Counts months from January of year 0, so 2024-03 gives 2024 * 12 + 2 = 24,290. Only differences
// of two such counts are used here.
int32_t DateToMonths(int32_t Date) {
  TKVRDateParts Parts;
  DateToParts(Date, Parts);
  return Parts.Year * 12 + Parts.Month - 1;
}

// ---- Shifts ----

int32_t AddYearMonthToDate(int32_t Date, int32_t Interval, int32_t SubType) {
  TKVRYearMonthParts Parts;
  MonthsToYearMonth(Interval, SubType, Parts);
  int32_t Result;
  if (!ShiftDate(Date, Parts.Years, Parts.Months, Result)) RaiseRange(DateValueToSQLStr(Date), DateTypeName);
  return Result;
}

int32_t SubtractYearMonthFromDate(int32_t Date, int32_t Interval, int32_t SubType) {
  TKVRYearMonthParts Parts;
  MonthsToYearMonth(Interval, SubType, Parts);
  int32_t Result;
  // Widened before negating, because the most negative 32-bit count has no positive counterpart in
  // 32 bits.
  if (!ShiftDate(Date, -static_cast<int64_t>(Parts.Years), -static_cast<int64_t>(Parts.Months), Result))
    RaiseRange(DateValueToSQLStr(Date), DateTypeName);
  return Result;
}

int64_t AddYearMonthToDateTime(int64_t TimeStamp, int32_t Interval, int32_t SubType) {
  TKVRYearMonthParts Parts;
  MonthsToYearMonth(Interval, SubType, Parts);
  int64_t Result;
  if (!ShiftDateTimeByMonths(TimeStamp, Parts.Years, Parts.Months, Result))
    RaiseRange(TimeStampValueToSQLStr(TimeStamp, true), TimeStampTypeName);
  return Result;
}

int64_t SubtractYearMonthFromDateTime(int64_t TimeStamp, int32_t Interval, int32_t SubType) {
  TKVRYearMonthParts Parts;
  MonthsToYearMonth(Interval, SubType, Parts);
  int64_t Result;
  if (!ShiftDateTimeByMonths(TimeStamp, -static_cast<int64_t>(Parts.Years), -static_cast<int64_t>(Parts.Months),
                             Result))
    RaiseRange(TimeStampValueToSQLStr(TimeStamp, true), TimeStampTypeName);
  return Result;
}

// Whole days in the interval have no effect on a time: 10:00 plus 1 day and 2 hours gives 12:00.
int32_t AddDayTimeToTime(int32_t Time, int64_t Interval, int32_t SubType) {
  int32_t Result;
  if (!ShiftTime(Time, DayTimeWithoutDays(Interval, SubType), false, Result))
    RaiseRange(TimeValueToSQLStr(Time, true), TimeTypeName);
  return Result;
}

int32_t SubtractDayTimeFromTime(int32_t Time, int64_t Interval, int32_t SubType) {
  int32_t Result;
  if (!ShiftTime(Time, DayTimeWithoutDays(Interval, SubType), true, Result))
    RaiseRange(TimeValueToSQLStr(Time, true), TimeTypeName);
  return Result;
}

// Unlike the shift of a plain time, this uses the whole interval including its days, so the date
// moves along.
int64_t AddDayTimeToDateTime(int64_t TimeStamp, int64_t Interval, int32_t SubType) {
  int64_t Result;
  if (!ShiftDateTimeByMSecs(TimeStamp, TruncateDayTime(Interval, SubType), Result))
    RaiseRange(TimeStampValueToSQLStr(TimeStamp, true), TimeStampTypeName);
  return Result;
}

int64_t SubtractDayTimeFromDateTime(int64_t TimeStamp, int64_t Interval, int32_t SubType) {
  int64_t Result;
  const int64_t Delta = TruncateDayTime(Interval, SubType);
  // The most negative interval has no positive counterpart; it is out of reach of every date anyway.
  if (Delta == INT64_MIN || !ShiftDateTimeByMSecs(TimeStamp, -Delta, Result))
    RaiseRange(TimeStampValueToSQLStr(TimeStamp, true), TimeStampTypeName);
  return Result;
}

// ---- Differences, products and quotients ----

int32_t SubtractDateFromDateAsYearMonth(int32_t A, int32_t B, int32_t SubType) {
  // Only year and month take part, not the day: 1 February minus 31 January is one month. As
  // years, a difference of 11 months gives 0.
  const uint32_t Months = static_cast<uint32_t>(DateToMonths(A)) - static_cast<uint32_t>(DateToMonths(B));
  return TruncateYearMonth(static_cast<int32_t>(Months), SubType);
}

int64_t SubtractDateFromDateAsDayTime(int32_t A, int32_t B, int32_t SubType) {
  // Widened first: a difference of two 32-bit day numbers times the milliseconds of a day fits in
  // 64 bits.
  return TruncateDayTime((static_cast<int64_t>(A) - B) * MSecsPerDay64, SubType);
}

int64_t SubtractTimeFromTimeAsDayTime(int32_t A, int32_t B, int32_t SubType) {
  return TruncateDayTime(static_cast<int64_t>(A) - B, SubType);
}

int64_t SubtractDateTimeFromDateTimeAsDayTime(int64_t A, int64_t B, int32_t SubType) {
  // Subtracts unsigned so that far-apart operands wrap rather than overflow.
  return TruncateDayTime(static_cast<int64_t>(static_cast<uint64_t>(A) - static_cast<uint64_t>(B)), SubType);
}

int32_t MultiplyYearMonth(int32_t Factor, int32_t Interval, int32_t SubType) {
  // The interval is cut before multiplying, so hidden months do not count: 30 months as years,
  // times 2, is 24 * 2 = 48 months and not 60.
  const uint32_t Product =
      static_cast<uint32_t>(TruncateYearMonth(Interval, SubType)) * static_cast<uint32_t>(Factor);
  return TruncateYearMonth(static_cast<int32_t>(Product), SubType);
}

int32_t DivideYearMonth(int64_t Divisor, int32_t Interval, int32_t SubType) {
  if (Divisor == 0) RaiseRange(YearMonthValueToSQLStr(Interval, SubType), IntervalTypeName(true, SubType));
  // In 64 bits the quotient cannot overflow; only the most negative month count over -1 needs the wrap.
  const int64_t Quotient = static_cast<int64_t>(TruncateYearMonth(Interval, SubType)) / Divisor;
  // The quotient is cut again: 36 months as years, divided by 2, is 18 months and so comes back as
  // 12.
  return TruncateYearMonth(static_cast<int32_t>(Quotient), SubType);
}

int64_t MultiplyDayTime(int64_t Factor, int64_t Interval, int32_t SubType) {
  // Cut to the subtype before and after, as in MultiplyYearMonth. An overflowing product wraps
  // without an error.
  const uint64_t Product = static_cast<uint64_t>(TruncateDayTime(Interval, SubType)) * static_cast<uint64_t>(Factor);
  return TruncateDayTime(static_cast<int64_t>(Product), SubType);
}

int64_t DivideDayTime(int64_t Divisor, int64_t Interval, int32_t SubType) {
  if (Divisor == 0) RaiseRange(DayTimeValueToSQLStr(Interval, SubType), IntervalTypeName(false, SubType));
  const int64_t Truncated = TruncateDayTime(Interval, SubType);
  // Dividing the most negative value by -1 overflows and can trap, so that divisor goes through
  // the wrapping negation.
  const int64_t Quotient = Divisor == -1 ? NegateWrapping(Truncated) : Truncated / Divisor;
  return TruncateDayTime(Quotient, SubType);
}

// Measures from A to B, so the result is positive when B is later, the reverse of the subtraction
// functions above. Partial seconds are dropped toward zero: 1,999 gives 1 and -1,999 gives -1.
int64_t TimeStampSecondsBetween(int64_t A, int64_t B) {
  return static_cast<int64_t>(static_cast<uint64_t>(B) - static_cast<uint64_t>(A)) / 1000;
}

// ---- Calendar ----

int32_t DateDayOfWeek(int32_t Date) { return static_cast<int32_t>((static_cast<int64_t>(Date) - 1) % 7 + 1); }

// Counts 1 January as 1; an invalid date gives 0.
int32_t DateDayOfYear(int32_t Date) {
  if (!IsValidDate(Date)) return 0;
  TKVRDateParts Parts;
  DateToParts(Date, Parts);
  return static_cast<int32_t>(Date - DaysFromCivil(Parts.Year, 1, 1) + 1);
}

// Gives the day number of the Monday that starts ISO week 1, the week containing 4 January. It may
// lie in the previous December.
int32_t ISOYearStart(int32_t Year) {
  // One year past the maximum is allowed because DateISOWeek asks for the start of the following
  // year.
  if (Year < 1 || Year > KVRMaxYear + 1) return 0;
  const int64_t January1 = DaysFromCivil(Year, 1, 1);
  const int64_t Weekday = (January1 - 1) % 7 + 1;
  // First the Monday on or after 1 January. In 2021, 1 January is a Friday, so (8 - 5) % 7 = 3
  // leads to 4 January, which stands. In 2020 it is a Wednesday, 5 days lead to 6 January, and the
  // step below moves back to 30 December 2019.
  int64_t Monday = January1 + (8 - Weekday) % 7;
  if (Monday > January1 + 3) Monday -= 7;  // after January 4: week 1 began in December
  return static_cast<int32_t>(Monday);
}

int32_t DateISOWeek(int32_t Date) {
  if (!IsValidDate(Date)) return 0;
  TKVRDateParts Parts;
  DateToParts(Date, Parts);
  const int32_t Start = ISOYearStart(Parts.Year);
  const int32_t Next = ISOYearStart(Parts.Year + 1);
  // F is the one-based day within the ISO year, which can differ from the calendar year at either
  // end. 1 January 2021 lies before that year's start of 4 January, so it is counted from 30
  // December 2019: day 369, which rounds up to week 53.
  int32_t F;
  if (Date >= Next) F = Date - Next + 1;
  else if (Date < Start) F = Date - ISOYearStart(Parts.Year - 1) + 1;
  else F = Date - Start + 1;
  return F / 7 + (F % 7 != 0 ? 1 : 0);
}

int32_t LastDayOfMonth(int32_t Date) {
  if (!IsValidDate(Date)) return 0;
  TKVRDateParts Parts;
  DateToParts(Date, Parts);
  // Moves forward by the days left in the month, so no conversion back from parts is needed.
  return Date + (MonthLength(Parts.Year, Parts.Month) - Parts.Day);
}

bool IsNthDayOfWeekInMonth(int32_t Date, int32_t Ordinal, int32_t Weekday) {
  if (!IsValidDate(Date) || Ordinal < 1 || Ordinal > 5) return false;
  TKVRDateParts Parts;
  DateToParts(Date, Parts);
  const int32_t First = Date - Parts.Day + 1;
  const int32_t Last = First + MonthLength(Parts.Year, Parts.Month) - 1;
  // Ordinal 5 means the last such weekday, not the fifth, so it also matches in months that have
  // only four. Searching backwards finds it first.
  if (Ordinal == 5) {
    for (int32_t D = Last; D >= First; --D)
      if (DateDayOfWeek(D) == Weekday) return D == Date;
    return false;
  }
  // A month has at least 28 days, so ordinals 1 to 4 are found for weekdays 1 to 7; another
  // weekday number falls through to false.
  int32_t Count = 0;
  for (int32_t D = First; D <= Last; ++D) {
    if (DateDayOfWeek(D) == Weekday && ++Count == Ordinal) return D == Date;
  }
  return false;
}

// Replaces the milliseconds and keeps the other parts. MSecs must lie in 0 to 999, since
// PartsToTime sets Time to 0 for anything else.
void ReplaceTimeMSecs(int32_t& Time, int32_t MSecs) {
  TKVRTimeParts Parts;
  TimeToParts(Time, Parts);
  Parts.MSecond = MSecs;
  PartsToTime(Parts, Time);
}

// ---- System clock ----

namespace {

// Reads the clock once, so all parts belong to the same moment.
TKVRTimeStampParts ClockParts(bool UTC) {
  const TOSSystemTime Now = UTC ? OSSystemTimeUTC() : OSSystemTimeLocal();
  return TKVRTimeStampParts{Now.Year, Now.Month, Now.Day, Now.Hour, Now.Minute, Now.Second, Now.Milliseconds};
}

}  // namespace

int32_t GetCurrentDate(bool UTC) {
  const TKVRTimeStampParts Now = ClockParts(UTC);
  int32_t Date;
  PartsToDate(TKVRDateParts{Now.Year, Now.Month, Now.Day}, false, Date);
  return Date;
}

int32_t GetCurrentTime(bool UTC) {
  const TKVRTimeStampParts Now = ClockParts(UTC);
  int32_t Time;
  PartsToTime(TKVRTimeParts{Now.Hour, Now.Minute, Now.Second, Now.MSecond}, Time);
  return Time;
}

int64_t GetCurrentTimeStamp(bool UTC) {
  int64_t TimeStamp;
  // Date and time come from one reading. Calling GetCurrentDate and GetCurrentTime separately can
  // straddle midnight and pair a date with the wrong day's time.
  PartsToTimeStamp(ClockParts(UTC), false, TimeStamp);
  return TimeStamp;
}

int32_t GetCurrentYear() { return OSSystemTimeLocal().Year; }

// ---- Host date-time bridges ----

bool TryDateTimeToEngineTimeStamp(double Value, int64_t& TimeStamp) {
  TimeStamp = 0;
  TTimeStamp Host;
  // Host is filled by the conversion, so the range tests rely on running after it. Its day number
  // is compared with the engine's bounds directly because both count days alike.
  if (!TryDateTimeToTimeStamp(Value, Host) || Host.Date < KVRMinDate || Host.Date > KVRMaxDate) return false;
  TimeStamp = TimeStampToMSecs(Host);
  return true;
}

int64_t DateTimeToEngineTimeStamp(double Value) {
  int64_t TimeStamp;
  if (!TryDateTimeToEngineTimeStamp(Value, TimeStamp)) RaiseRange(DoubleToStr(Value), TimeStampTypeName);
  return TimeStamp;
}

// Goes through the full time stamp, so a value outside the valid dates raises an error that names
// the time stamp type.
int32_t DateTimeToEngineDate(double Value) { return TimeStampToDate(DateTimeToEngineTimeStamp(Value)); }

int32_t DateTimeToEngineTime(double Value) { return TimeStampToTime(DateTimeToEngineTimeStamp(Value)); }

namespace {

// Callers have checked the date and the time, so the host bridge cannot raise.
double EngineToHost(int32_t Date, int32_t Time) { return TimeStampToDateTime(TTimeStamp{Time, Date}); }

}  // namespace

double EngineTimeStampToDateTime(int64_t TimeStamp) {
  int32_t Date = TimeStampToDate(TimeStamp);
  const int32_t Time = TimeStampToTime(TimeStamp);
  // Day 0 marks a time stamp holding only a time, as TimeToTimeStamp produces. It is placed on the
  // host's base date, the same one EngineTimeToDateTime uses.
  if (Date == 0) Date = KVRHostDateTimeBase;
  // The whole time stamp is tested as well as its date. A value of -1 splits into day 0 and would
  // already have been given the base date, and a huge one could be cut to a day number that looks
  // valid.
  if (TimeStamp < 0 || TimeStamp >= TimeStampLimit || !IsValidDate(Date) || Time < 0)
    RaiseRange(LargeIntToStr(TimeStamp), TimeStampTypeName);
  return EngineToHost(Date, Time);
}

double EngineDateToDateTime(int32_t Date) {
  if (!IsValidDate(Date)) RaiseRange(IntegerToStr(Date), DateTypeName);
  return EngineToHost(Date, 0);
}

double EngineTimeToDateTime(int32_t Time) {
  // The end of the day is excluded, so 24:00 raises an error rather than becoming midnight of the
  // next day.
  if (Time < 0 || Time >= KVRMSecsPerDay) RaiseRange(IntegerToStr(Time), TimeTypeName);
  return EngineToHost(KVRHostDateTimeBase, Time);
}

}  // namespace kvr
