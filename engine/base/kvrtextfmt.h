// Values as text in forms the user chooses (import and export of delimited text files, CAST with a
// format): date and time format records parsed once from texts such as dd/mm/yyyy and hh:mm n,
// numbers with a chosen decimal character, Booleans with chosen words; the encoding test of import
// files, line joining, and the prefix-pattern test of LIKE and text searches.
// Stateless routines, safe on any thread; a format record belongs to its caller.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/rtlcurrency.h"

namespace kvr {

// A parsed date format. Components holds, in order of appearance, three codes out of "YYYY", "YY",
// "MM", "M", "DD", "D". FormatString is the format with each component replaced by its placeholder
// "%Y", "%M" or "%D" and every other character kept. ContainsDelimiters is true when the format has
// a character that is no format letter.
struct TKVRDateFormat {
  std::array<std::u16string, 3> Components;
  std::u16string FormatString;
  bool ContainsDelimiters = false;
};

// A parsed time format: up to five components out of "HH", "H", "MM", "M", "SS", "S", "ZZZ", "Z"
// and "N" (the AM/PM marker), the template with "%H", "%M", "%S", "%Z" and "%N", and the words
// written and accepted for hours before noon (AM) and from noon (PM).
struct TKVRTimeFormat {
  std::array<std::u16string, 5> Components;
  std::u16string FormatString;
  std::u16string AM;
  std::u16string PM;
  bool ContainsDelimiters = false;
};

// Details of error 1400, "Error in the format string <format> (<detail>)".
constexpr const char16_t* SKVRTooManyDateComponents = u"Too many date components";
constexpr const char16_t* SKVRTooManyTimeComponents = u"Too many time components";
constexpr const char16_t* SKVRMissingDateComponent = u"Missing year (y), month (m), or day (d) component";
constexpr const char16_t* SKVRInvalidDayComponent = u"Invalid day (d) component";
constexpr const char16_t* SKVRInvalidMonthComponent = u"Invalid month (m) component";
constexpr const char16_t* SKVRInvalidYearComponent = u"Invalid year (y) component";
constexpr const char16_t* SKVRMissingTimeComponent = u"Missing hour (h) or minute (m) component";
constexpr const char16_t* SKVRInvalidHourComponent = u"Invalid hour (h) component";
constexpr const char16_t* SKVRInvalidMinuteComponent = u"Invalid minute (m) component";
constexpr const char16_t* SKVRInvalidSecondComponent = u"Invalid second (s) component";
constexpr const char16_t* SKVRInvalidMillisecondComponent = u"Invalid millisecond (z) component";
constexpr const char16_t* SKVRInvalidAmPmComponent = u"Invalid 12-hour (a) component";

// ---- Format records ----

// Builds Format from FormatText (letters d, m, y in either case; a run of one letter is one
// component) and checks it: three components, days and months of 1 or 2 letters, years of 2 or 4.
// Raises error 1400 naming FormatText on any fault; Format is then partly filled.
void ParseDateFormat(TKVRDateFormat& Format, std::u16string_view FormatText);
// The same for a time format (letters h, m, s, z, n): at least two and at most five components;
// hours, minutes and seconds of 1 or 2 letters, milliseconds of 1 or 3, the AM/PM marker of 1.
// Format.AM and Format.PM become AMText and PMText.
void ParseTimeFormat(TKVRTimeFormat& Format, std::u16string_view FormatText, std::u16string_view AMText,
                     std::u16string_view PMText);
// Raises EKVRException 1400 "Error in the format string <FormatText> (<Message>)".
[[noreturn]] void RaiseFormatStringError(std::u16string_view FormatText, std::u16string_view Message);

// ---- Reading (never raises; false when the text does not fit the format) ----

// The year that the two digits of a YY component stand for: the one in the window from CurrentYear
// - 50 to CurrentYear + 49 that ends in those digits (with 2026, 76 is 1976 and 75 is 2075).
int32_t ExpandTwoDigitYear(int32_t TwoDigitYear, int32_t CurrentYear);

// Reads Text by DateFormat into a day number (1 = 0001-01-01). Literal characters must match
// exactly; without delimiters each number is cut to its component's width. The date must exist.
// Characters after the end of the format are ignored. Two-digit years are placed around the
// current year, or around CurrentYear in the second form. Date is 0 on failure.
bool TryFormattedStrToDate(std::u16string_view Text, const TKVRDateFormat& DateFormat, int32_t& Date);
bool TryFormattedStrToDate(std::u16string_view Text, const TKVRDateFormat& DateFormat, int32_t& Date,
                           int32_t CurrentYear);
// Reads Text by TimeFormat into milliseconds since midnight. At the AM/PM marker the run of the
// letters a, m and p is compared with AM and PM ignoring case; words made of other characters too
// ("a.m.") are matched where they stand, ignoring case, the longer word first. With AM an hour of 12
// is 0, with PM an hour below 12 gains 12, wherever the marker stands in the format. Components the text ends before stay 0, but a text that ends
// before the first component fails. Time is 0 on failure.
bool TryFormattedStrToTime(std::u16string_view Text, const TKVRTimeFormat& TimeFormat, int32_t& Time);
// Reads the date before the first blank of Text and the time after it into a time stamp (day
// number times 86,400,000 plus the time). TimeStamp is 0 on failure.
bool TryFormattedStrToTimeStamp(std::u16string_view Text, const TKVRDateFormat& DateFormat,
                                const TKVRTimeFormat& TimeFormat, int64_t& TimeStamp);
bool TryFormattedStrToTimeStamp(std::u16string_view Text, const TKVRDateFormat& DateFormat,
                                const TKVRTimeFormat& TimeFormat, int64_t& TimeStamp, int32_t CurrentYear);
// Reads a decimal number (optional sign, digits with DecimalChar as the decimal point, optional
// exponent E or e with an optional sign) after trimming blanks and line breaks, or "NAN", "INF",
// "+INF", "-INF" in any case, into the nearest double. A number too large for a double fails; one
// too small becomes zero. Value is unchanged on failure.
bool TryFormattedStrToDouble(std::u16string_view Text, char16_t DecimalChar, double& Value);
// Reads an untrimmed decimal number as above into ten-thousandths, rounded half away from zero at
// the fourth decimal; a value outside the Currency range fails. Value is 0 on failure.
bool TryFormattedStrToCurrency(std::u16string_view Text, char16_t DecimalChar, Currency& Value);
// True with Value true when Text equals TrueStr, with Value false when it equals FalseStr (ignoring
// case and trailing blanks, TrueStr tested first); false with Value unchanged otherwise.
bool TryFormattedStrToBoolean(std::u16string_view Text, std::u16string_view TrueStr, std::u16string_view FalseStr,
                              bool& Value);

// ---- Writing ----

// DateFormat's template with the parts of Date filled in: YYYY the year with at least four digits,
// YY its last two digits, MM and DD two digits, M and D plain digits.
std::u16string DateToFormattedStr(int32_t Date, const TKVRDateFormat& DateFormat);
// TimeFormat's template with the parts of Time filled in (HH, MM, SS two digits, ZZZ three, the
// one-letter forms plain); with an N component the hour is in 12-hour form and N is AM or PM.
std::u16string TimeToFormattedStr(int32_t Time, const TKVRTimeFormat& TimeFormat);
// The date text, one blank, the time text.
std::u16string TimeStampToFormattedStr(int64_t TimeStamp, const TKVRDateFormat& DateFormat,
                                       const TKVRTimeFormat& TimeFormat);
// Value in general decimal form with DecimalChar as the decimal point: plain digits while the value
// has at most 15 integer digits and is not below 0.00001 in magnitude, else d.dddE[-]x; "NAN",
// "INF", "-INF" for the special values. Uses the fewest digits that read back to exactly Value, so
// TryFormattedStrToDouble of the result with the same DecimalChar gives Value again.
std::u16string DoubleToFormattedStr(double Value, char16_t DecimalChar);
// The amount with up to four decimals and no trailing zeros, DecimalChar as the decimal point.
std::u16string CurrencyToFormattedStr(Currency Value, char16_t DecimalChar);
// TrueStr or FalseStr.
std::u16string BooleanToFormattedStr(bool Value, std::u16string_view TrueStr, std::u16string_view FalseStr);

// ---- Import files, lines and prefix patterns ----

// True when Bytes has at least two bytes and starts with FF FE (the UTF-16 little-endian mark).
bool HasUnicodeBOM(std::span<const uint8_t> Bytes);
// True when Bytes has at least two bytes and one of the first two is 0.
bool HasZeroInFirstTwoBytes(std::span<const uint8_t> Bytes);

// How an import file's text is stored.
enum TKVRTextFileEncoding : uint8_t { tfeAnsi, tfeUnicode };

// The encoding of a text file whose first bytes are Bytes: UTF-16 (little-endian) when it starts
// with the byte-order mark, which the reader skips (BOMLength 2), or when one of its first two
// bytes is 0 (BOMLength 0); else 8-bit text in a code page (BOMLength 0).
TKVRTextFileEncoding DetectTextFileEncoding(std::span<const uint8_t> Bytes, int32_t& BOMLength);

// The first Count strings (all of them when there are fewer) joined with CR LF between them and
// none after the last; empty for Count below 1.
std::u16string JoinLines(const std::vector<std::u16string>& Strings, int32_t Count);

// True when Text is a literal prefix followed by one trailing WildcardChar, so that a match can be
// found by comparing the prefix: false for an empty text, one not ending in WildcardChar, one whose
// final wildcard is escaped, and one with any other WildcardChar before the final one unless it is
// an escaped wildcard directly before it (abc\%% is literal "abc%" and a wildcard). EscapeChar 0
// means no escape character. A text that is the wildcard alone is true.
bool IsPrefixPattern(std::u16string_view Text, char16_t WildcardChar, char16_t EscapeChar);
// For a text IsPrefixPattern accepted: removes the trailing wildcards (an escaped one in that run
// stays as a literal without its escape) and every EscapeChar that precedes another character in
// the rest. Returns the new length, which the caller uses as the partial length of a prefix
// comparison. A text not ending in WildcardChar is left alone and gives 0.
int32_t StripTrailingWildcards(std::u16string& Text, char16_t WildcardChar, char16_t EscapeChar);

}  // namespace kvr
