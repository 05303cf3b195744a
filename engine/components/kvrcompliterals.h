// The engine component's SQL literal functions: values written into SQL text in the engine's
// literal syntax and read back, and the SQL date, time and interval arithmetic on host date-times
// (days since 1899-12-30). Stateless and re-entrant: any thread; no started engine needed.
// The text forms are those of engine/base/kvrsqltext.h, the arithmetic that of kvrdatetime.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/rtlcurrency.h"

namespace kvr {

enum TKVRYearMonthIntervalType : uint8_t { ymUnknown, ymYear, ymMonth, ymYearMonth };

enum TKVRDayTimeIntervalType : uint8_t {
  dtUnknown,
  dtDay,
  dtHour,
  dtMinute,
  dtSecond,
  dtMSecond,
  dtDayHour,
  dtDayMinute,
  dtDaySecond,
  dtDayMSecond,
  dtHourMinute,
  dtHourSecond,
  dtHourMSecond,
  dtMinuteSecond,
  dtMinuteMSecond,
  dtSecondMSecond
};

// The engine interval subtype of a type; 0 for the unknown types.
int32_t YearMonthIntervalSubType(TKVRYearMonthIntervalType IntervalType);
int32_t DayTimeIntervalSubType(TKVRDayTimeIntervalType IntervalType);

inline constexpr std::u16string_view SKVRInvalidSQLDate = u"Invalid SQL-formatted date string";
inline constexpr std::u16string_view SKVRInvalidSQLTime = u"Invalid SQL-formatted time string";
inline constexpr std::u16string_view SKVRInvalidSQLDateTime = u"Invalid SQL date/time values";
inline constexpr std::u16string_view SKVRInvalidSQLYearMonth = u"Invalid SQL-formatted year-month interval string";
inline constexpr std::u16string_view SKVRInvalidSQLDayTime = u"Invalid SQL-formatted day-time interval string";
inline constexpr std::u16string_view SKVRInvalidSQLBoolean = u"Invalid SQL-formatted boolean string";
inline constexpr std::u16string_view SKVRInvalidSQLFloat = u"Invalid SQL-formatted float string";
inline constexpr std::u16string_view SKVRInvalidSQLCurrency = u"Invalid SQL-formatted currency string";
inline constexpr std::u16string_view SKVRInvalidSQLBinary = u"Invalid SQL-formatted binary string";

// The functions the engine component offers; TKVREngine carries them as its own members.
// Parsers raise EConvertError with the SKVRInvalidSQL* message of their kind and return nothing
// partial. Date-times outside the engine's dates raise what kvrdatetime raises (1011).
class TKVRSQLLiterals {
 public:
  // ---- Writers ----
  static std::u16string QuotedSQLStr(std::u16string_view Text);
  static std::u16string DateToSQLStr(double Value);
  static std::u16string TimeToSQLStr(double Value, bool MilitaryTime);
  static std::u16string DateTimeToSQLStr(double Value, bool MilitaryTime);
  // Empty for an unknown type. A negative interval whose leading field is 0 is written "-0...".
  static std::u16string YearMonthIntervalToSQLStr(int32_t Value, TKVRYearMonthIntervalType IntervalType);
  static std::u16string DayTimeIntervalToSQLStr(int64_t Value, TKVRDayTimeIntervalType IntervalType);
  static std::u16string BooleanToSQLStr(bool Value);
  // The fewest digits that read back to exactly Value; NAN, INF, -INF.
  static std::u16string FloatToSQLStr(double Value);
  // No trailing zeros, then padded with zeros to at least Scale decimals.
  static std::u16string CurrToSQLStr(Currency Value, int32_t Scale);
  static std::u16string BinaryToSQLStr(const std::vector<uint8_t>& Value);

  // ---- Readers ----
  static double SQLStrToDate(std::u16string_view Text);
  static double SQLStrToTime(std::u16string_view Text);
  static double SQLStrToDateTime(std::u16string_view Text);
  // 0 without error for an unknown type.
  static int32_t SQLStrToYearMonthInterval(std::u16string_view Text, TKVRYearMonthIntervalType IntervalType);
  static int64_t SQLStrToDayTimeInterval(std::u16string_view Text, TKVRDayTimeIntervalType IntervalType);
  static bool SQLStrToBoolean(std::u16string_view Text);
  static double SQLStrToFloat(std::u16string_view Text);
  static Currency SQLStrToCurr(std::u16string_view Text);
  static std::vector<uint8_t> SQLStrToBinary(std::u16string_view Text);

  // ---- Arithmetic ----
  // With an unknown interval type the date or time comes back unchanged and a difference is 0.
  static double AddYearMonthToDate(double Value, int32_t Interval, TKVRYearMonthIntervalType IntervalType);
  static double SubtractYearMonthFromDate(double Value, int32_t Interval, TKVRYearMonthIntervalType IntervalType);
  static double AddYearMonthToDateTime(double Value, int32_t Interval, TKVRYearMonthIntervalType IntervalType);
  static double SubtractYearMonthFromDateTime(double Value, int32_t Interval,
                                              TKVRYearMonthIntervalType IntervalType);
  static double AddDayTimeToTime(double Value, int64_t Interval, TKVRDayTimeIntervalType IntervalType);
  static double SubtractDayTimeFromTime(double Value, int64_t Interval, TKVRDayTimeIntervalType IntervalType);
  static double AddDayTimeToDateTime(double Value, int64_t Interval, TKVRDayTimeIntervalType IntervalType);
  static double SubtractDayTimeFromDateTime(double Value, int64_t Interval, TKVRDayTimeIntervalType IntervalType);
  // First minus second.
  static int32_t SubtractDateFromDateAsYearMonth(double First, double Second, TKVRYearMonthIntervalType IntervalType);
  static int64_t SubtractDateFromDateAsDayTime(double First, double Second, TKVRDayTimeIntervalType IntervalType);
  static int64_t SubtractTimeFromTimeAsDayTime(double First, double Second, TKVRDayTimeIntervalType IntervalType);
  static int64_t SubtractDateTimeFromDateTimeAsDayTime(double First, double Second,
                                                       TKVRDayTimeIntervalType IntervalType);
};

}  // namespace kvr
