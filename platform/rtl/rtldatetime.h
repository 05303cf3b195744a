// The host date-time (a double: days since 1899-12-30 plus the fraction of the day) and its bridge to
// time stamps (day number and milliseconds), with the calendar the platform formats and reads dates by.
// Stateless; any thread.
//
// Day numbers count from 0001-01-01 = 1 in the proleptic Gregorian calendar; 1899-12-30 (date-time 0.0)
// is day 693,594. A time stamp as one number is day number * 86,400,000 + milliseconds. The fraction of
// a negative date-time counts forward from its day: -1.25 is 1899-12-29 06:00.
#pragma once

#include <cstdint>

namespace kvr {

constexpr int32_t MSecsPerDay = 86400000;
constexpr int32_t DateDelta = 693594;

struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight, 0 to 86,399,999
  int32_t Date = 0;  // day number, 1 = 0001-01-01
};

// The value times 86,400,000 rounded to the nearest millisecond (ties to even) is ms; the day number is
// ms div 86,400,000 (toward zero) + 693,594 and the time |ms mod 86,400,000|. False (TimeStamp zeroed)
// for a value that is not finite or whose day number falls outside 1 to 2,147,483,647.
bool TryDateTimeToTimeStamp(double DateTime, TTimeStamp& TimeStamp);
// The same, raising EConvertError "'<value>' is not a valid date and time" where the try form fails.
TTimeStamp DateTimeToTimeStamp(double DateTime);
// Days = Date - 693,594; (days * 86,400,000 +/- Time) / 86,400,000, the time subtracted for days before
// 1899-12-30. A day number below 1 or a time outside 0 to 86,399,999 raises EConvertError
// "'<Date>.<Time>' is not a valid timestamp".
double TimeStampToDateTime(const TTimeStamp& TimeStamp);
// Date * 86,400,000 + Time, and back (MSecs div and mod 86,400,000; no checks: MSecs below one day
// gives day number 0).
int64_t TimeStampToMSecs(const TTimeStamp& TimeStamp);
TTimeStamp MSecsToTimeStamp(int64_t MSecs);

// ---- Calendar ----

// 28 to 31; 0 for a month outside 1 to 12.
int32_t DaysInMonth(int32_t Year, int32_t Month);
// The day number of a date of years 1 to 9999; false (Date 0) for any other date.
bool TryEncodeDayNumber(int32_t Year, int32_t Month, int32_t Day, int32_t& Date);
// Year, month and day of a day number of 1 or more (years past 9999 included); all 0 below 1.
void DecodeDayNumber(int32_t Date, int32_t& Year, int32_t& Month, int32_t& Day);

// The date-time of a date (years 1 to 9999) and of a time of day; false (Value 0) for parts out of range.
bool TryEncodeDate(int32_t Year, int32_t Month, int32_t Day, double& Value);
bool TryEncodeTime(int32_t Hour, int32_t Minute, int32_t Second, int32_t MSecond, double& Value);
// The raising forms: EConvertError "Invalid argument to date encode" / "... time encode".
double EncodeDate(int32_t Year, int32_t Month, int32_t Day);
double EncodeTime(int32_t Hour, int32_t Minute, int32_t Second, int32_t MSecond);

struct TDateTimeParts {
  int32_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSecond = 0;
  int32_t DayOfWeek = 0;  // 1 Sunday to 7 Saturday
};
// The parts of a date-time by DateTimeToTimeStamp; raises as that does.
TDateTimeParts DecodeDateTime(double Value);

}  // namespace kvr
