// Format settings and the one path by which numbers and date-times become text and are read back:
// field texts, grids, settings and the framework all format through here. No text depends on the
// user's locale: the defaults are fixed (decimal point '.', dates yyyy-mm-dd, times hh:nn:ss).
// Stateless routines; any thread. FormatSettings() is written only by SetFormatSettings, which the main
// thread calls while no other thread formats (at start-up, from the program's global settings).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/rtlcurrency.h"

namespace kvr {

struct TFormatSettings {
  char16_t DecimalSeparator = u'.';
  char16_t ThousandSeparator = u',';
  char16_t DateSeparator = u'-';
  char16_t TimeSeparator = u':';
  char16_t ListSeparator = u',';
  std::u16string ShortDateFormat = u"yyyy-mm-dd";
  std::u16string LongDateFormat = u"dddd, d mmmm yyyy";
  std::u16string ShortTimeFormat = u"hh:nn";
  std::u16string LongTimeFormat = u"hh:nn:ss";
  std::u16string TimeAMString = u"AM";
  std::u16string TimePMString = u"PM";
  std::u16string CurrencyString = u"$";
  uint8_t CurrencyDecimals = 2;
  std::array<std::u16string, 12> ShortMonthNames = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                    u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  std::array<std::u16string, 12> LongMonthNames = {u"January", u"February", u"March",     u"April",
                                                   u"May",     u"June",     u"July",      u"August",
                                                   u"September", u"October", u"November", u"December"};
  // Sunday first, as the weekday numbers 1 to 7 of DecodeDateTime.
  std::array<std::u16string, 7> ShortDayNames = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
  std::array<std::u16string, 7> LongDayNames = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                                u"Thursday", u"Friday", u"Saturday"};
};

// The program's format settings; a default TFormatSettings until SetFormatSettings.
const TFormatSettings& FormatSettings();
void SetFormatSettings(const TFormatSettings& Settings);

// ---- Numbers to text ----

// Value in decimal digits, '-' first when negative.
std::u16string IntToStr(int64_t Value);

// General format: plain digits while the value has at most 15 integer digits and is not below 0.00001
// in magnitude, else d.dddE[-]x; "NAN", "INF", "-INF"; zero of either sign is "0". Precision 0 takes the
// fewest significant digits that read back to exactly Value, otherwise Precision (1 to 17) digits
// correctly rounded; trailing zeros are dropped.
std::u16string FloatToGeneralStr(double Value, int32_t Precision, char16_t DecimalChar = u'.');
// The shortest text that reads back to exactly Value, in the general format above.
std::u16string FloatToStr(double Value, const TFormatSettings& Settings = FormatSettings());
// The same for a single: the fewest digits that read back to the same single (0.1f is "0.1").
std::u16string SingleToStr(float Value, const TFormatSettings& Settings = FormatSettings());
// Decimal text with the fewest decimals (at most four); no thousands separators.
std::u16string CurrToStr(Currency Value, const TFormatSettings& Settings = FormatSettings());

// Format holds up to three sections split by ';': positive, negative (written without a sign of its
// own) and zero; an empty or missing section uses the first. In a section: '0' a digit, always shown;
// '#' a digit, shown when significant; the first '.' the decimal separator (shown only when decimals
// follow); ',' anywhere groups the integer digits in thousands; "E+", "E-", "e+", "e-" followed by
// '0's a scientific exponent of at least that many digits ('+' writes the sign of positive exponents
// too); text in '...' or "..." and any other character is written as it is. Rounding is half away from
// zero on the shortest decimal form of Value (so 1.005 gives "1.01" under "0.00"); a result that rounds
// to zero carries no minus sign. An empty format is FloatToStr.
std::u16string FormatFloat(std::u16string_view Format, double Value,
                           const TFormatSettings& Settings = FormatSettings());

// ---- Text to numbers ----

// Blanks around the text; an optional sign, digits with at most one DecimalSeparator (a digit on at
// least one side), an optional exponent (E or e, optional sign, digits); or "NAN", "INF", "+INF", "-INF"
// in any case. Thousands separators are refused. A value too large for a double is refused; one too
// small becomes 0. False (Value 0) for refused text.
bool TryStrToFloat(std::u16string_view Text, double& Value, const TFormatSettings& Settings = FormatSettings());
// Raises EConvertError "'<Text>' is not a valid floating point value".
double StrToFloat(std::u16string_view Text, const TFormatSettings& Settings = FormatSettings());
// The same syntax without the special values, read exactly; more than four decimals round to nearest,
// ties to even; a value outside the Currency range is refused.
bool TryStrToCurr(std::u16string_view Text, Currency& Value, const TFormatSettings& Settings = FormatSettings());
Currency StrToCurr(std::u16string_view Text, const TFormatSettings& Settings = FormatSettings());

// Blanks around the text; an optional sign and decimal digits, within the 64-bit range. False (Value 0)
// for other text.
bool TryStrToInt64(std::u16string_view Text, int64_t& Value);
// The same within the 32-bit range, or "$" or "0x" (either case) and one to eight hexadecimal digits
// read as the 32-bit pattern ("$FFFFFFFF" is -1). False (Value 0) for other text.
bool TryStrToInt(std::u16string_view Text, int32_t& Value);
// TryStrToInt's syntax; other text raises EConvertError "'<Text>' is not a valid integer value".
int32_t StrToInt(std::u16string_view Text);

// ---- Booleans ----

// "True" or "False".
std::u16string BoolToStr(bool Value);
// Blanks around the text; "True" or "False" in any case, "1" or "0". False (Value false) for other text.
bool TryStrToBool(std::u16string_view Text, bool& Value);

// ---- Date-times to text ----

// Specifiers (any case): c (short date, then a blank and the long time unless the time is 0), d, dd
// (day), ddd, dddd (day names), ddddd (short date), dddddd (long date), m, mm (month, or minute right
// after an hour), mmm, mmmm (month names), yy, yyyy (year), h, hh (hour; 1 to 12 when an AM/PM
// specifier is present), n, nn (minute), s, ss (second), z, zzz (millisecond), t (short time), tt (long
// time), am/pm and a/p (in the case written), ampm (TimeAMString or TimePMString), '/' the date
// separator, ':' the time separator; text in '...' or "..." and any other character as it is. Raises
// EConvertError for a value DateTimeToTimeStamp refuses.
std::u16string FormatDateTime(std::u16string_view Format, double Value,
                              const TFormatSettings& Settings = FormatSettings());
std::u16string DateToStr(double Value, const TFormatSettings& Settings = FormatSettings());
std::u16string TimeToStr(double Value, const TFormatSettings& Settings = FormatSettings());
// The short date, and a blank and the long time when the time is not midnight.
std::u16string DateTimeToStr(double Value, const TFormatSettings& Settings = FormatSettings());

// ---- Text to date-times ----

// A date: three numbers split by the DateSeparator in the order of y, m and d in ShortDateFormat,
// blanks around; a year of one or two digits is 2000-2049 below 50, else 1900-1999. Raises
// EConvertError "'<Text>' is not a valid date".
bool TryStrToDate(std::u16string_view Text, double& Value, const TFormatSettings& Settings = FormatSettings());
double StrToDate(std::u16string_view Text, const TFormatSettings& Settings = FormatSettings());
// A time: hour, TimeSeparator and minute, optionally TimeSeparator and second, optionally
// DecimalSeparator and milliseconds, optionally blanks and TimeAMString or TimePMString (any case).
// Raises EConvertError "'<Text>' is not a valid time".
bool TryStrToTime(std::u16string_view Text, double& Value, const TFormatSettings& Settings = FormatSettings());
double StrToTime(std::u16string_view Text, const TFormatSettings& Settings = FormatSettings());
// A date, or a date, blanks and a time. Raises EConvertError "'<Text>' is not a valid date and time".
bool TryStrToDateTime(std::u16string_view Text, double& Value,
                      const TFormatSettings& Settings = FormatSettings());
double StrToDateTime(std::u16string_view Text, const TFormatSettings& Settings = FormatSettings());

}  // namespace kvr
