// The SQL dialect's literal texts of values (dates, times, time stamps, intervals, numbers, booleans,
// strings), their readers and validity tests, and the rules for identifiers, qualified names and
// collation names. Stateless and re-entrant: any thread. No text here depends on the locale.
//
// Literal forms (values are the integers of kvrdatetime.h):
//   date        Y-MM-DD, the year padded to 4 digits (2024-03-07, 0001-01-01, 100000-12-31)
//   time        HH:MM[:SS[.ZZZ]], seconds only when seconds or milliseconds are not 0, milliseconds
//               only when not 0; the 12-hour form writes hours 12, 1-11 and " AM" or " PM"
//   time stamp  date, one blank, time
//   year-month  2 Month: months; 4 Year: years; 6 Year To Month: years-MM
//   day-time    the fields of the subtype: days, blank, hours, then :mm, :ss and .zzz; the leading
//               field unpadded (hours unpadded after days too), mm and ss 2 digits, zzz 3
//   An interval carries its sign on the leading field; a negative interval whose leading field is 0
//   is written with "-0" as that field (-0-03, -0 5), which the readers take as negative.
//   number      digits with '.', an exponent for Float; NAN, INF, -INF
//   boolean     TRUE, FALSE
//   string      'text' with quotes doubled; codes 0-9, 11, 12 and 14-31 written as '+#n+'
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/rtlcurrency.h"

namespace kvr {

// ---- Writers ----

std::u16string DateValueToSQLStr(int32_t Date);
std::u16string TimeValueToSQLStr(int32_t Time, bool Use24Hour);
std::u16string TimeStampValueToSQLStr(int64_t TimeStamp, bool Use24Hour);
// Empty for a subtype that is no year-month subtype.
std::u16string YearMonthValueToSQLStr(int32_t Months, int32_t SubType);
// Empty for a subtype that is no day-time subtype.
std::u16string DayTimeValueToSQLStr(int64_t MSecs, int32_t SubType);
std::u16string BooleanToSQLStr(bool Value);
// The general form of DoubleToStr with '.' as the decimal separator, NAN, INF, -INF, in the fewest
// digits that read back to exactly Value (TrySQLStrToDouble gives Value again).
std::u16string DoubleToSQLStr(double Value);
// CurrencyToStr with '.'; with Decimals not 0, at least that many digits after the dot.
std::u16string CurrencyToSQLStr(Currency Value, int32_t Decimals);
// The SQL string literal of Text (see the top of this file); '' for an empty text.
std::u16string QuoteSQLString(std::u16string_view Text);

// ---- Readers ----
// Each answers true and sets the value when it accepts Text; on failure the date, time, time-stamp
// and interval readers set the value to 0, the others leave it unchanged. None raises.

// Blanks, then CR LF pairs, trimmed from both ends; year-month-day of an existing date.
bool TrySQLStrToDateValue(std::u16string_view Text, int32_t& Date);
// H[:M[:S[.Z]]] with an optional AM or PM after one blank; Z is a count of milliseconds. An empty
// text is no time.
bool TrySQLStrToTimeValue(std::u16string_view Text, int32_t& Time);
// A date, and after the first blank a time when anything follows (midnight otherwise).
bool TrySQLStrToTimeStampValue(std::u16string_view Text, int64_t& TimeStamp);
// The form of SubType; a leading '-' makes the whole interval negative, also before a 0 years
// field. A value beyond 32 bits is refused.
bool TrySQLStrToYearMonthValue(std::u16string_view Text, int32_t SubType, int32_t& Months);
// The fields of SubType's form; the leading field may be negative (a '-' before it makes the whole
// interval negative, also before 0), every later field is a non-negative 32-bit integer not checked
// against its usual range (1:75 is 2 hours 15 minutes). A value beyond 64 bits is refused.
bool TrySQLStrToDayTimeValue(std::u16string_view Text, int32_t SubType, int64_t& MSecs);
// TRUE or FALSE in any letter case, trailing blanks ignored.
bool TrySQLStrToBoolean(std::u16string_view Text, bool& Value);
// After trimming: NAN, INF, +INF, -INF in any case, or an optional leading '-', digits, at most one
// '.', at most one exponent letter followed by at most one sign; a number too large for a double or
// a text without digits (a lone '-') is refused.
bool TrySQLStrToDouble(std::u16string_view Text, double& Value);
// Untrimmed: an optional leading '-', digits and at most one '.'; more than four decimals round to
// nearest, ties to even; a value beyond the Currency range or a text without digits is refused.
bool TrySQLStrToCurrency(std::u16string_view Text, Currency& Value);
// '#' and a decimal integer (optional '-'); Ch is the low 16 bits of it.
bool TrySQLStrToChar(std::u16string_view Text, char16_t& Ch);

// ---- Validity tests (the reader's answer) ----

bool IsSQLDateStr(std::u16string_view Text);
bool IsSQLTimeStr(std::u16string_view Text);
bool IsSQLTimeStampStr(std::u16string_view Text);
bool IsSQLYearMonthStr(std::u16string_view Text, int32_t SubType);
bool IsSQLDayTimeStr(std::u16string_view Text, int32_t SubType);
bool IsSQLDoubleStr(std::u16string_view Text);
// A decimal integer in 0 to 65,535, with or without a leading '#'.
bool IsSQLCharCodeStr(std::u16string_view Text);

// ---- Identifiers and names ----

// A non-empty name whose first character is in IdentStartChars and every later one in IdentChars
// (blanks, hyphens, parentheses and '#' allowed after the first).
bool IsValidIdentifier(std::u16string_view Name);
// The same with DottedIdentChars after the first character (dots allowed, '#' not): user and role
// names.
bool IsValidDottedIdentifier(std::u16string_view Name);
// Name with a first character outside IdentStartChars and every later character outside IdentChars
// replaced by '_'; empty stays empty.
std::u16string MakeValidIdentifier(std::u16string_view Name);
// Database.Schema.Table.Column when DatabaseName is set (DefaultSchemaName for an empty schema);
// else Schema.Table.Column when SchemaName is set and is not DefaultSchemaName (ignoring case);
// else Table.Column. Empty Table or Column parts are left out.
std::u16string BuildQualifiedName(std::u16string_view DatabaseName, std::u16string_view SchemaName,
                                  std::u16string_view TableName, std::u16string_view ColumnName,
                                  std::u16string_view DefaultSchemaName);
// Splits Name at its dots into at most four parts aligned to the right (one part is the column, two
// table and column, three schema, table and column); parts after the fourth are ignored, absent
// parts are empty. Quotes get no special treatment.
void SplitQualifiedName(std::u16string_view Name, std::u16string& DatabaseName, std::u16string& SchemaName,
                        std::u16string& TableName, std::u16string& ColumnName);
// Removes every occurrence of the markers _CI, _AI, _KI and _WI (any letter case) from a collation
// name, in that order, setting the flag of each marker that was present; BaseName is the rest.
void ParseCollationName(std::u16string_view Name, std::u16string& BaseName, bool& IgnoreCase, bool& IgnoreAccent,
                        bool& IgnoreKana, bool& IgnoreWidth);

}  // namespace kvr
