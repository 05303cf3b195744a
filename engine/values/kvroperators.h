// The computations behind SQL's arithmetic operators, over typed values: the type tables of "+", "-",
// "*", "/" and MOD for the integer, Float and Decimal types, text and byte concatenation, the date,
// time and interval shifts and differences, negation and the interval difference. The computation is
// chosen by the types the compiler declared for the operands, not by what the values hold; the result
// goes through the result value's typed setter, which converts it into the result's own type.
// Stateless; each call works on the values it is given, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/values/kvrtype.h"
#include "engine/values/kvrvalue.h"

namespace kvr {

// Longest text or byte string (characters or bytes) that an expression builds from others: by
// concatenation, REPEAT and the like. Past it the operation raises 1011 with SKVRValueTooLong before
// anything is built, so that one statement cannot take the process's memory (or overflow a size).
constexpr int64_t KVRMaxBuiltLength = 64 * 1024 * 1024;
constexpr const char16_t* SKVRValueTooLong = u"The result would be longer than %s characters or bytes";
// Raises that error for a result of Length, naming Operation ("||", "REPEAT").
void CheckBuiltLength(uint64_t Length, std::u16string_view Operation);

// One operand or the result of an operator: its value and the type declared for it.
struct TKVROperand {
  TKVRValue& Value;
  int32_t DataType;
  int32_t SubType;
};

// Every routine below follows the same rules:
// - A NULL operand (its Null flag) gives a NULL result; MOD tests AnyNull instead.
// - An integer or Decimal result outside the width of its computation (32 or 64 bits, the Decimal's
//   64-bit count of ten-thousandths) raises the range error (1011) of that width's type; nothing is
//   stored then. A Float computation whose operands are finite and whose result is not raises
//   EKVRFloatError.
// - A zero divisor of "/" or MOD gives NULL (also for an interval divided by an integer).
// - A pair of operand types that no rule covers leaves the result as it was.
// - Errors of the result's setter (a value that does not fit the result's type) pass through.

// "+": numbers by the type table, text and bytes joined (the left operand's type decides), dates,
// times and time stamps shifted by intervals, intervals summed.
void AddValues(const TKVROperand& Left, const TKVROperand& Right, const TKVROperand& Result);
// "-": numbers by the type table, shifts back, differences of dates, times and time stamps as day-time
// intervals of the result's sub-type, differences of intervals.
void SubtractValues(const TKVROperand& Left, const TKVROperand& Right, const TKVROperand& Result);
// "*": numbers by the type table, an interval multiplied by an integer.
void MultiplyValues(const TKVROperand& Left, const TKVROperand& Right, const TKVROperand& Result);
// "/": a quotient of two integers is a Float; Decimal quotients are rounded to nearest, ties to even;
// an interval divided by an integer.
void DivideValues(const TKVROperand& Left, const TKVROperand& Right, const TKVROperand& Result);
// MOD: the remainder of the truncated division, with the dividend's sign, of two integers (32-bit
// unless either is BigInt), or of two intervals of one kind in their finest unit.
void ModValues(const TKVROperand& Left, const TKVROperand& Right, const TKVROperand& Result);
// Unary "-" of an integer, Float, Decimal or interval, in the operand's own type.
void NegateValue(const TKVROperand& Operand, const TKVROperand& Result);
// The "-" with an interval qualifier: the difference of two dates or time stamps (or a time stamp and
// a date) in months or milliseconds, as the result's type says; of two times always in milliseconds.
void SubtractInterval(const TKVROperand& Left, const TKVROperand& Right, const TKVROperand& Result);

// Raises the range error (1011) for a computed result Text that does not fit DataType:
// "An error occurred with the value <Text> (The value is out of the range ... for the <type> type)".
[[noreturn]] void RaiseResultRangeError(std::u16string_view Text, int32_t DataType);

// Writes the integer Value into Result as a 32-bit result (SetAsInteger) or, when Wide, as a 64-bit
// one (SetAsLargeInt); raises the range error of that width when Value does not fit.
void StoreIntegerResult(__int128 Value, bool Wide, TKVRValue& Result);
// Writes Raw ten-thousandths into Result through SetAsCurrency; raises the Decimal range error when
// Raw leaves the 64-bit range.
void StoreDecimalResult(__int128 Raw, TKVRValue& Result);
// X rounded to the nearest whole number, ties to even, as ten-thousandths; raises the Decimal range
// error for a value outside the 64-bit range or one that is not finite.
void StoreDecimalResult(double Raw, TKVRValue& Result);

// Writes Value into Result through the setter of DataType (SmallInt, Integer, BigInt, Decimal as raw
// ten-thousandths, an interval as its count); raises that type's range error when Value does not fit.
// Any other type stores nothing.
void StoreCountResult(__int128 Value, int32_t DataType, TKVRValue& Result);

// The text of Value (AsString) into Text, reusing Text's storage when Value holds text.
void ReadValueText(TKVRValue& Value, std::u16string& Text);
// The text of Value: its stored characters in place when it holds UTF-16 text, otherwise read into
// Scratch. Valid until Value or Scratch changes.
std::u16string_view ValueTextView(TKVRValue& Value, std::u16string& Scratch);
// The SQL LIKE test of Text against Pattern under Collation ('_' one character, '%' any run, Escape
// the next character literally, 0 for none): MatchesWildcard, except that the empty pattern matches
// exactly the empty text, as a key search for it does.
bool MatchesLike(int32_t Collation, std::u16string_view Text, std::u16string_view Pattern, char16_t Escape);

// True for SmallInt, Integer and BigInt.
constexpr bool IsIntegerDataType(int32_t DataType) { return DataType >= dtSmallInt && DataType <= dtBigInt; }
// True for the integer types, Float and Decimal.
constexpr bool IsNumericDataType(int32_t DataType) { return DataType >= dtSmallInt && DataType <= dtDecimal; }

}  // namespace kvr
