/*
 * Turns host date-times, intervals, numbers and bytes into SQL literal text and back, and does SQL
 * date, time and interval arithmetic. The date-time functions convert the host double to the
 * engine's integer date, time or timestamp, let a function of the kvr namespace do the work and,
 * where the result is a date-time, convert it back. Readers parse into a local variable and raise
 * EConvertError when the parser answers false. Interval functions first map their type to an
 * engine subtype, where 0 stands for an unknown type. No state is kept between calls, so they may
 * be called in any order.
 */
#include "engine/components/kvrcompliterals.h"

#include <span>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstring.h"
#include "engine/components/kvrcomperror.h"
#include "platform/rtl/rtlstrings.h"

namespace kvr {

// The default branch covers ymUnknown and any number cast to the enum that names no member. The
// readers and the arithmetic below test for this 0 and stop early, so a new interval type needs
// its case here before it has any effect.
int32_t YearMonthIntervalSubType(TKVRYearMonthIntervalType IntervalType) {
  switch (IntervalType) {
    case ymYear: return subYear;
    case ymMonth: return subMonth;
    case ymYearMonth: return subYearToMonth;
    default: return 0;
  }
}

int32_t DayTimeIntervalSubType(TKVRDayTimeIntervalType IntervalType) {
  // Indexed by the numeric value of TKVRDayTimeIntervalType, so the entries must stay in the order
  // of that enum: dtDayHour is 6 and entry 6 is subDayToHour. A member inserted in the enum
  // without one at the same place here would shift every type after it to a wrong subtype.
  static constexpr int32_t SubTypes[] = {0,
                                         subDay,
                                         subHour,
                                         subMinute,
                                         subSecond,
                                         subMSecond,
                                         subDayToHour,
                                         subDayToMinute,
                                         subDayToSecond,
                                         subDayToMSecond,
                                         subHourToMinute,
                                         subHourToSecond,
                                         subHourToMSecond,
                                         subMinuteToSecond,
                                         subMinuteToMSecond,
                                         subSecondToMSecond};
  const auto I = static_cast<size_t>(IntervalType);
  // The bound test keeps a number cast to the enum from reading past the table: 15
  // (dtSecondMSecond) is the last valid index and 16 already gives 0.
  return I < std::size(SubTypes) ? SubTypes[I] : 0;
}

// ---- Writers ----

std::u16string TKVRSQLLiterals::QuotedSQLStr(std::u16string_view Text) { return QuoteSQLString(Text); }

std::u16string TKVRSQLLiterals::DateToSQLStr(double Value) { return DateValueToSQLStr(DateTimeToEngineDate(Value)); }

// MilitaryTime is handed on untouched; it affects the text and not the conversion to the engine's
// time.
std::u16string TKVRSQLLiterals::TimeToSQLStr(double Value, bool MilitaryTime) {
  return TimeValueToSQLStr(DateTimeToEngineTime(Value), MilitaryTime);
}

std::u16string TKVRSQLLiterals::DateTimeToSQLStr(double Value, bool MilitaryTime) {
  return TimeStampValueToSQLStr(DateTimeToEngineTimeStamp(Value), MilitaryTime);
}

// Unlike the readers, the interval writers have no early return for subtype 0. They pass it on, so
// the empty text for an unknown type has to come from YearMonthValueToSQLStr and
// DayTimeValueToSQLStr.
std::u16string TKVRSQLLiterals::YearMonthIntervalToSQLStr(int32_t Value, TKVRYearMonthIntervalType IntervalType) {
  return YearMonthValueToSQLStr(Value, YearMonthIntervalSubType(IntervalType));
}

std::u16string TKVRSQLLiterals::DayTimeIntervalToSQLStr(int64_t Value, TKVRDayTimeIntervalType IntervalType) {
  return DayTimeValueToSQLStr(Value, DayTimeIntervalSubType(IntervalType));
}

// The kvr:: qualifier is needed: inside the class the plain name finds this member first, and the
// call would recurse without end.
std::u16string TKVRSQLLiterals::BooleanToSQLStr(bool Value) { return kvr::BooleanToSQLStr(Value); }

std::u16string TKVRSQLLiterals::FloatToSQLStr(double Value) { return DoubleToSQLStr(Value); }

std::u16string TKVRSQLLiterals::CurrToSQLStr(Currency Value, int32_t Scale) { return CurrencyToSQLStr(Value, Scale); }

// An empty vector is passed as a span of length 0, so its data pointer is not read here.
std::u16string TKVRSQLLiterals::BinaryToSQLStr(const std::vector<uint8_t>& Value) {
  return BytesToHexStr(std::span<const uint8_t>(Value.data(), Value.size()));
}

// ---- Readers ----

double TKVRSQLLiterals::SQLStrToDate(std::u16string_view Text) {
  int32_t Date = 0;
  // RaiseConvertError does not return, so the initial 0 in Date cannot reach the caller as if it
  // were a parsed date. The other readers rely on the same rule.
  if (!TrySQLStrToDateValue(Text, Date)) RaiseConvertError(SKVRInvalidSQLDate);
  return EngineDateToDateTime(Date);
}

double TKVRSQLLiterals::SQLStrToTime(std::u16string_view Text) {
  int32_t Time = 0;
  // Blanks around the text are removed before parsing, so a padded literal reads like the bare
  // one.
  if (!TrySQLStrToTimeValue(Trim(Text), Time)) RaiseConvertError(SKVRInvalidSQLTime);
  return EngineTimeToDateTime(Time);
}

double TKVRSQLLiterals::SQLStrToDateTime(std::u16string_view Text) {
  int64_t TimeStamp = 0;
  // The result is a 64-bit timestamp, where the date and the time readers above work with 32-bit
  // values; the matching EngineTimeStampToDateTime has to be used to convert it back.
  if (!TrySQLStrToTimeStampValue(Trim(Text), TimeStamp)) RaiseConvertError(SKVRInvalidSQLDateTime);
  return EngineTimeStampToDateTime(TimeStamp);
}

int32_t TKVRSQLLiterals::SQLStrToYearMonthInterval(std::u16string_view Text, TKVRYearMonthIntervalType IntervalType) {
  const int32_t SubType = YearMonthIntervalSubType(IntervalType);
  // This return comes before the text is looked at, so with an unknown type even malformed text
  // gives 0 and no EConvertError.
  if (SubType == 0) return 0;
  int32_t Months = 0;
  if (!TrySQLStrToYearMonthValue(Trim(Text), SubType, Months)) RaiseConvertError(SKVRInvalidSQLYearMonth);
  return Months;
}

int64_t TKVRSQLLiterals::SQLStrToDayTimeInterval(std::u16string_view Text, TKVRDayTimeIntervalType IntervalType) {
  const int32_t SubType = DayTimeIntervalSubType(IntervalType);
  // As for year-month intervals, 0 here means that the type is unknown and says nothing about the
  // text. A caller who must tell this from a real zero interval has to check the type itself.
  if (SubType == 0) return 0;
  int64_t MSecs = 0;
  if (!TrySQLStrToDayTimeValue(Trim(Text), SubType, MSecs)) RaiseConvertError(SKVRInvalidSQLDayTime);
  return MSecs;
}

bool TKVRSQLLiterals::SQLStrToBoolean(std::u16string_view Text) {
  bool Value = false;
  if (!TrySQLStrToBoolean(Text, Value)) RaiseConvertError(SKVRInvalidSQLBoolean);
  return Value;
}

double TKVRSQLLiterals::SQLStrToFloat(std::u16string_view Text) {
  double Value = 0;
  if (!TrySQLStrToDouble(Text, Value)) RaiseConvertError(SKVRInvalidSQLFloat);
  return Value;
}

Currency TKVRSQLLiterals::SQLStrToCurr(std::u16string_view Text) {
  Currency Value{};
  if (!TrySQLStrToCurrency(Text, Value)) RaiseConvertError(SKVRInvalidSQLCurrency);
  return Value;
}

std::vector<uint8_t> TKVRSQLLiterals::SQLStrToBinary(std::u16string_view Text) {
  std::vector<uint8_t> Bytes;
  // The bytes are returned after the parser has accepted the whole call; on a failure the local
  // vector is dropped, whatever had been put in it.
  if (!TryHexStrToBytes(Text, Bytes)) RaiseConvertError(SKVRInvalidSQLBinary);
  return Bytes;
}

// ---- Arithmetic ----

double TKVRSQLLiterals::AddYearMonthToDate(double Value, int32_t Interval, TKVRYearMonthIntervalType IntervalType) {
  const int32_t SubType = YearMonthIntervalSubType(IntervalType);
  // Tested before any conversion, so with an unknown type the caller gets back the very same
  // double, with no rounding through the engine's date and no range error for a date the engine
  // cannot hold.
  if (SubType == 0) return Value;
  // Here too kvr:: selects the engine's function instead of this member. Interval is passed as it
  // came; SubType is what tells the engine function how to read it.
  return EngineDateToDateTime(kvr::AddYearMonthToDate(DateTimeToEngineDate(Value), Interval, SubType));
}

double TKVRSQLLiterals::SubtractYearMonthFromDate(double Value, int32_t Interval,
                                                  TKVRYearMonthIntervalType IntervalType) {
  const int32_t SubType = YearMonthIntervalSubType(IntervalType);
  if (SubType == 0) return Value;
  return EngineDateToDateTime(kvr::SubtractYearMonthFromDate(DateTimeToEngineDate(Value), Interval, SubType));
}

double TKVRSQLLiterals::AddYearMonthToDateTime(double Value, int32_t Interval,
                                               TKVRYearMonthIntervalType IntervalType) {
  const int32_t SubType = YearMonthIntervalSubType(IntervalType);
  if (SubType == 0) return Value;
  // The date-time variants go through the 64-bit timestamp in both directions, where the date
  // variants use the 32-bit date. The two conversions of a pair must match, since each integer
  // form has its own meaning.
  return EngineTimeStampToDateTime(kvr::AddYearMonthToDateTime(DateTimeToEngineTimeStamp(Value), Interval, SubType));
}

double TKVRSQLLiterals::SubtractYearMonthFromDateTime(double Value, int32_t Interval,
                                                      TKVRYearMonthIntervalType IntervalType) {
  const int32_t SubType = YearMonthIntervalSubType(IntervalType);
  if (SubType == 0) return Value;
  return EngineTimeStampToDateTime(
      kvr::SubtractYearMonthFromDateTime(DateTimeToEngineTimeStamp(Value), Interval, SubType));
}

double TKVRSQLLiterals::AddDayTimeToTime(double Value, int64_t Interval, TKVRDayTimeIntervalType IntervalType) {
  const int32_t SubType = DayTimeIntervalSubType(IntervalType);
  if (SubType == 0) return Value;
  // The interval is 64 bits wide although the engine time is 32 bits, so it must not be narrowed
  // on the way to the engine function.
  return EngineTimeToDateTime(kvr::AddDayTimeToTime(DateTimeToEngineTime(Value), Interval, SubType));
}

double TKVRSQLLiterals::SubtractDayTimeFromTime(double Value, int64_t Interval, TKVRDayTimeIntervalType IntervalType) {
  const int32_t SubType = DayTimeIntervalSubType(IntervalType);
  if (SubType == 0) return Value;
  return EngineTimeToDateTime(kvr::SubtractDayTimeFromTime(DateTimeToEngineTime(Value), Interval, SubType));
}

double TKVRSQLLiterals::AddDayTimeToDateTime(double Value, int64_t Interval, TKVRDayTimeIntervalType IntervalType) {
  const int32_t SubType = DayTimeIntervalSubType(IntervalType);
  if (SubType == 0) return Value;
  return EngineTimeStampToDateTime(kvr::AddDayTimeToDateTime(DateTimeToEngineTimeStamp(Value), Interval, SubType));
}

double TKVRSQLLiterals::SubtractDayTimeFromDateTime(double Value, int64_t Interval,
                                                    TKVRDayTimeIntervalType IntervalType) {
  const int32_t SubType = DayTimeIntervalSubType(IntervalType);
  if (SubType == 0) return Value;
  return EngineTimeStampToDateTime(
      kvr::SubtractDayTimeFromDateTime(DateTimeToEngineTimeStamp(Value), Interval, SubType));
}

int32_t TKVRSQLLiterals::SubtractDateFromDateAsYearMonth(double First, double Second,
                                                         TKVRYearMonthIntervalType IntervalType) {
  const int32_t SubType = YearMonthIntervalSubType(IntervalType);
  if (SubType == 0) return 0;
  // The order of the operands carries the sign: Second is taken from First, so swapping the two
  // arguments would reverse the direction of the interval.
  return kvr::SubtractDateFromDateAsYearMonth(DateTimeToEngineDate(First), DateTimeToEngineDate(Second), SubType);
}

int64_t TKVRSQLLiterals::SubtractDateFromDateAsDayTime(double First, double Second,
                                                       TKVRDayTimeIntervalType IntervalType) {
  const int32_t SubType = DayTimeIntervalSubType(IntervalType);
  if (SubType == 0) return 0;
  return kvr::SubtractDateFromDateAsDayTime(DateTimeToEngineDate(First), DateTimeToEngineDate(Second), SubType);
}

int64_t TKVRSQLLiterals::SubtractTimeFromTimeAsDayTime(double First, double Second,
                                                       TKVRDayTimeIntervalType IntervalType) {
  const int32_t SubType = DayTimeIntervalSubType(IntervalType);
  // The 0 for an unknown type looks the same as the difference of two equal times; it is returned
  // before either operand is converted.
  if (SubType == 0) return 0;
  return kvr::SubtractTimeFromTimeAsDayTime(DateTimeToEngineTime(First), DateTimeToEngineTime(Second), SubType);
}

int64_t TKVRSQLLiterals::SubtractDateTimeFromDateTimeAsDayTime(double First, double Second,
                                                               TKVRDayTimeIntervalType IntervalType) {
  const int32_t SubType = DayTimeIntervalSubType(IntervalType);
  if (SubType == 0) return 0;
  return kvr::SubtractDateTimeFromDateTimeAsDayTime(DateTimeToEngineTimeStamp(First), DateTimeToEngineTimeStamp(Second),
                                                    SubType);
}

}  // namespace kvr
