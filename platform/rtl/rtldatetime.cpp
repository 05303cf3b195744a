/*
 * Converts between date-time doubles, day-and-millisecond stamps and calendar fields. Day numbers
 * count from 1 at 0001-01-01, and DateDelta shifts them to the zero day of the doubles. Decoding
 * turns a double into a stamp, then splits its day number and its milliseconds; encoding validates
 * the fields and builds the date and the time of day separately. The Try routines answer false for
 * bad input, which the throwing forms turn into EConvertError.
 */
#include "platform/rtl/rtldatetime.h"

#include <cmath>
#include <string>

#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"

namespace kvr {

namespace {

constexpr int64_t MSecsPerDay64 = MSecsPerDay;

bool LeapYear(int32_t Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

// The day number of a date: years counted from March, so that the leap day ends a year.
int64_t DaysFromCivil(int64_t Year, int64_t Month, int64_t Day) {
  // January and February belong to the year before, so 0001-01-01 is counted in year 0.
  Year -= Month <= 2 ? 1 : 0;
  const int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
  const int64_t YearOfEra = Year - Era * 400;
  // Months run from 0 for March; (153 * m + 2) / 5 is the days before month m, giving 31 for April
  // and 61 for May.
  const int64_t DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  const int64_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  // 0001-01-01 lies 306 days after 0000-03-01 and is day 1.
  return Era * 146097 + DayOfEra - 305;
}

}  // namespace

bool TryDateTimeToTimeStamp(double DateTime, TTimeStamp& TimeStamp) {
  TimeStamp = TTimeStamp{};
  // Beyond this many days no day number fits 32 bits; checking first keeps the conversion defined.
  constexpr double DayLimit = 2147483648.0;
  if (!std::isfinite(DateTime) || DateTime <= -DayLimit || DateTime >= DayLimit) return false;
  // Rounding to whole milliseconds before the split lets a time just short of midnight carry into
  // the next day.
  const int64_t MSecs = static_cast<int64_t>(std::nearbyint(DateTime * MSecsPerDay64));
  const int64_t Date = MSecs / MSecsPerDay64 + DateDelta;
  if (Date < 1 || Date > INT32_MAX) return false;
  // The time counts forward even for negative values: -1.25 gives day DateDelta - 1 and a quarter
  // day, 06:00.
  const int64_t Time = MSecs % MSecsPerDay64;
  TimeStamp.Date = static_cast<int32_t>(Date);
  TimeStamp.Time = static_cast<int32_t>(Time < 0 ? -Time : Time);
  return true;
}

TTimeStamp DateTimeToTimeStamp(double DateTime) {
  TTimeStamp TimeStamp;
  if (!TryDateTimeToTimeStamp(DateTime, TimeStamp)) {
    throw EConvertError(u"'" + FloatToStr(DateTime, TFormatSettings()) + u"' is not a valid date and time");
  }
  return TimeStamp;
}

double TimeStampToDateTime(const TTimeStamp& TimeStamp) {
  if (TimeStamp.Date < 1 || TimeStamp.Time < 0 || TimeStamp.Time >= MSecsPerDay)
    throw EConvertError(u"'" + IntToStr(TimeStamp.Date) + u"." + IntToStr(TimeStamp.Time) +
                        u"' is not a valid timestamp");
  // Before the zero day the time is subtracted, mirroring the split: day DateDelta - 1 at 06:00
  // gives -1.25.
  const int64_t Days = (static_cast<int64_t>(TimeStamp.Date) - DateDelta) * MSecsPerDay64;
  return static_cast<double>(Days >= 0 ? Days + TimeStamp.Time : Days - TimeStamp.Time) /
         static_cast<double>(MSecsPerDay64);
}

int64_t TimeStampToMSecs(const TTimeStamp& TimeStamp) {
  return static_cast<int64_t>(TimeStamp.Date) * MSecsPerDay64 + TimeStamp.Time;
}

TTimeStamp MSecsToTimeStamp(int64_t MSecs) {
  TTimeStamp TimeStamp;
  TimeStamp.Date = static_cast<int32_t>(MSecs / MSecsPerDay64);
  TimeStamp.Time = static_cast<int32_t>(MSecs % MSecsPerDay64);
  return TimeStamp;
}

int32_t DaysInMonth(int32_t Year, int32_t Month) {
  static constexpr int32_t Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month < 1 || Month > 12) return 0;
  return Month == 2 && LeapYear(Year) ? 29 : Days[Month - 1];
}

bool TryEncodeDayNumber(int32_t Year, int32_t Month, int32_t Day, int32_t& Date) {
  Date = 0;
  // A month outside 1 to 12 has 0 days, so this test rejects it for every Day.
  if (Year < 1 || Year > 9999 || Day < 1 || Day > DaysInMonth(Year, Month)) return false;
  Date = static_cast<int32_t>(DaysFromCivil(Year, Month, Day));
  return true;
}

void DecodeDayNumber(int32_t Date, int32_t& Year, int32_t& Month, int32_t& Day) {
  Year = Month = Day = 0;
  if (Date < 1) return;
  // Adding 305 undoes the shift in DaysFromCivil: day 1 becomes offset 306 from 0000-03-01.
  const int64_t Z = static_cast<int64_t>(Date) + 305;
  const int64_t Era = Z / 146097;
  const int64_t DayOfEra = Z - Era * 146097;
  // The corrections take out leap days before dividing by 365: the era's last day, 146096, becomes
  // 145999 and so stays in year 399.
  const int64_t YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  const int64_t DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  const int64_t MonthIndex = (5 * DayOfYear + 2) / 153;
  Day = static_cast<int32_t>(DayOfYear - (153 * MonthIndex + 2) / 5 + 1);
  Month = static_cast<int32_t>(MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9);
  Year = static_cast<int32_t>(YearOfEra + Era * 400 + (Month <= 2 ? 1 : 0));
}

bool TryEncodeDate(int32_t Year, int32_t Month, int32_t Day, double& Value) {
  Value = 0;
  int32_t Date;
  if (!TryEncodeDayNumber(Year, Month, Day, Date)) return false;
  Value = static_cast<double>(Date - DateDelta);
  return true;
}

bool TryEncodeTime(int32_t Hour, int32_t Minute, int32_t Second, int32_t MSecond, double& Value) {
  Value = 0;
  if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || MSecond < 0 ||
      MSecond > 999)
    return false;
  // The sum peaks at 86399999 and fits 32 bits; noon is 43200000, or 0.5.
  Value = static_cast<double>(((Hour * 60 + Minute) * 60 + Second) * 1000 + MSecond) / MSecsPerDay;
  return true;
}

double EncodeDate(int32_t Year, int32_t Month, int32_t Day) {
  double Value;
  if (!TryEncodeDate(Year, Month, Day, Value)) throw EConvertError(u"Invalid argument to date encode");
  return Value;
}

double EncodeTime(int32_t Hour, int32_t Minute, int32_t Second, int32_t MSecond) {
  double Value;
  if (!TryEncodeTime(Hour, Minute, Second, MSecond, Value)) throw EConvertError(u"Invalid argument to time encode");
  return Value;
}

// DayOfWeek runs from 1 for Sunday to 7 for Saturday: day 1 gives 1 % 7 + 1 = 2.
TDateTimeParts DecodeDateTime(double Value) {
  const TTimeStamp TimeStamp = DateTimeToTimeStamp(Value);
  TDateTimeParts Parts;
  DecodeDayNumber(TimeStamp.Date, Parts.Year, Parts.Month, Parts.Day);
  Parts.Hour = TimeStamp.Time / 3600000;
  Parts.Minute = TimeStamp.Time / 60000 % 60;
  Parts.Second = TimeStamp.Time / 1000 % 60;
  Parts.MSecond = TimeStamp.Time % 1000;
  // Day 1 (0001-01-01) was a Monday.
  Parts.DayOfWeek = TimeStamp.Date % 7 + 1;
  return Parts;
}

}  // namespace kvr
