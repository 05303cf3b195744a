/*
 * Computes the evaluator's arithmetic, logical, comparison and predicate operators. The value
 * functions take operands that pair a value with its declared type, choose a computation by those
 * types, and pass results through the Store functions, which check the range before narrowing. The
 * evaluator handlers evaluate the operand tokens first and then write into the value of their own
 * token; NULL is settled before any computation. Long chains of arithmetic or of AND and OR are
 * walked with the member stacks FChain and FLogicalSteps, which nested evaluations share, so each
 * walk works above the size it found and restores that size when it leaves.
 */
#include "engine/values/kvroperators.h"

#include "engine/values/kvreval.h"

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrmath.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"

namespace kvr {

namespace {

// A Decimal is held as a count of ten-thousandths, so 1.5 has the raw count 15000. Every mixed
// computation below multiplies or divides by this unit to bring both sides to one scale.
constexpr int64_t DecimalUnit = 10000;
constexpr __int128 Int64Min = INT64_MIN;
constexpr __int128 Int64Max = INT64_MAX;

std::u16string Int128ToStr(__int128 Value) {
  const bool Negative = Value < 0;
  // The sign is removed in unsigned arithmetic because the most negative 128-bit value has no
  // positive counterpart in the signed type.
  unsigned __int128 Magnitude = Negative ? -static_cast<unsigned __int128>(Value) : static_cast<unsigned __int128>(Value);
  std::u16string Digits;
  // The body runs at least once, so zero gives "0" and not an empty text.
  do {
    Digits.insert(Digits.begin(), static_cast<char16_t>(u'0' + static_cast<int>(Magnitude % 10)));
    Magnitude /= 10;
  } while (Magnitude != 0);
  if (Negative) Digits.insert(Digits.begin(), u'-');
  return Digits;
}

// Ten-thousandths as a number with four decimals.
std::u16string RawToStr(__int128 Raw) {
  std::u16string Text = Int128ToStr(Raw < 0 ? -Raw : Raw);
  // Padding to five digits leaves at least one digit before the point: a raw count of 25 becomes
  // "00025" and then "0.0025". The sign is added afterwards so that it is not counted as a digit.
  if (Text.size() < 5) Text.insert(0, 5 - Text.size(), u'0');
  Text.insert(Text.size() - 4, 1, u'.');
  if (Raw < 0) Text.insert(Text.begin(), u'-');
  return Text;
}

// Numerator / Denominator rounded to nearest, ties to even (Denominator not 0).
__int128 DivideRounded(__int128 Numerator, __int128 Denominator) {
  // Division truncates toward zero, and the remainder then decides whether to step one further
  // from zero. 25 / 10 gives 2 with remainder 5, a tie on an even quotient, and stays 2; 35 / 10
  // gives 3 with the same tie on an odd quotient and becomes 4.
  __int128 Quotient = Numerator / Denominator;
  const __int128 Remainder = Numerator % Denominator;
  if (Remainder == 0) return Quotient;
  const __int128 TwiceRemainder = (Remainder < 0 ? -Remainder : Remainder) * 2;
  const __int128 Magnitude = Denominator < 0 ? -Denominator : Denominator;
  // The sign comes from the operands, since a truncated quotient of 0 has none: -7 / 10 truncates
  // to 0, but must step to -1.
  const bool Negative = (Numerator < 0) != (Denominator < 0);
  if (TwiceRemainder > Magnitude || (TwiceRemainder == Magnitude && (Quotient & 1) != 0))
    Quotient += Negative ? -1 : 1;
  return Quotient;
}

// A Float result: a finite computation that leaves the finite range is the floating-point error.
void StoreFloatResult(double Result, double A, double B, TKVRValue& Value) {
  // An infinity or NaN that was already in an operand passes into the result; the check is made
  // when both operands were finite and the computation itself left the range.
  if (!std::isfinite(Result) && std::isfinite(A) && std::isfinite(B)) CheckFloatResult(Result);
  Value.SetAsDouble(Result);
}

// The declared types decide the width of an integer result, not the size of the values: BigInt on
// either side gives BigInt, otherwise the result must fit a 32-bit Integer.
bool IsWide(const TKVROperand& Left, const TKVROperand& Right) {
  return Left.DataType == dtBigInt || Right.DataType == dtBigInt;
}

// The operand as the Float table reads it: a Decimal as its raw count, anything else as a double.
double FloatOperand(const TKVROperand& Operand) {
  // A Decimal 1.5 is read as 15000.0 and a Float 1.5 as 1.5. The caller has to undo the scale of
  // each Decimal side itself.
  return Operand.DataType == dtDecimal ? static_cast<double>(Operand.Value.AsCurrency().Raw())
                                       : Operand.Value.AsDouble();
}

int64_t DecimalRaw(const TKVROperand& Operand) { return Operand.Value.AsCurrency().Raw(); }

// The datum of a 32-bit integer value, a row slot read in place; false when the value holds another
// type, so that the general rules take it.
bool IntegerDatum(TKVRValue& Value, int32_t& Datum, bool& IsNull) {
  TKVRValue& Source = Value.DatumSource();
  if (Source.DataType() != dtInteger) return false;
  if (const uint8_t* Direct = Source.DirectFixedDatum()) {
    // The bytes are copied because a slot inside a row need not be aligned for a 32-bit read.
    std::memcpy(&Datum, Direct, sizeof Datum);
    IsNull = false;
    return true;
  }
  IsNull = Source.Null();
  Datum = IsNull ? 0 : Source.AsInteger();
  return true;
}

// "+" and "-" of two 32-bit integers (a column and a constant, say), NULL included, without looking
// through a column reference at every step; false when either is of another type.
bool AddSubtractIntegers(const TKVROperand& Left, const TKVROperand& Right, bool Subtract, TKVRValue& Result) {
  // Both the declared types and the types actually held are tested, the latter by IntegerDatum. If
  // either differs the function returns false without having touched Result, and the caller goes
  // on to the general path.
  if (Left.DataType != dtInteger || Right.DataType != dtInteger) return false;
  int32_t A = 0;
  int32_t B = 0;
  bool LeftNull = false;
  bool RightNull = false;
  if (!IntegerDatum(Left.Value, A, LeftNull) || !IntegerDatum(Right.Value, B, RightNull)) return false;
  if (LeftNull || RightNull) {
    Result.SetNull(true);
    return true;
  }
  // The sum is formed in 64 bits: 2147483647 + 1 gives 2147483648, which StoreIntegerResult then
  // rejects, where a 32-bit addition would overflow before the check.
  StoreIntegerResult(Subtract ? int64_t{A} - B : int64_t{A} + B, false, Result);
  return true;
}

// The number tables of "+" and "-"; false when either operand is no number.
bool AddSubtractNumbers(const TKVROperand& Left, const TKVROperand& Right, bool Subtract, TKVRValue& Result) {
  // Two stored 32-bit integers (a column plus a constant, say): read as they are, without the
  // widening conversion.
  if (Left.DataType == dtInteger && Right.DataType == dtInteger && Left.Value.DataType() == dtInteger &&
      Right.Value.DataType() == dtInteger) {
    // NULL is not tested here; AddValues and SubtractValues have already dealt with it through
    // NullOperands.
    const int64_t A = Left.Value.AsInteger();
    const int64_t B = Right.Value.AsInteger();
    StoreIntegerResult(Subtract ? A - B : A + B, false, Result);
    return true;
  }
  if (!IsNumericDataType(Left.DataType) || !IsNumericDataType(Right.DataType)) return false;
  const int32_t Sign = Subtract ? -1 : 1;
  if (Left.DataType == dtFloat || Right.DataType == dtFloat) {
    const double A = FloatOperand(Left);
    const double B = FloatOperand(Right);
    // With one Decimal side, the Float side is raised to ten-thousandths, the two are combined and
    // the total is scaled back once. Decimal 1.5 plus Float 0.25 is (15000 + 10000 * 0.25) / 10000
    // = 1.75. The last branch covers pairs without a Decimal.
    double Sum;
    if (Right.DataType == dtDecimal && Left.DataType != dtDecimal)
      Sum = (DecimalUnit * A + Sign * B) / DecimalUnit;
    else if (Left.DataType == dtDecimal && Right.DataType != dtDecimal)
      Sum = (A + Sign * DecimalUnit * B) / DecimalUnit;
    else
      Sum = Subtract ? A - B : A + B;
    StoreFloatResult(Sum, A, B, Result);
    return true;
  }
  if (Left.DataType == dtDecimal || Right.DataType == dtDecimal) {
    // An integer beside a Decimal is scaled to ten-thousandths, so 1.5 + 3 becomes 15000 + 30000 =
    // 45000, that is 4.5. A BigInt times 10000 can exceed 64 bits, hence the 128-bit type until
    // StoreDecimalResult has checked the range.
    const __int128 A = Left.DataType == dtDecimal ? __int128{DecimalRaw(Left)}
                                                  : __int128{Left.Value.AsLargeInt()} * DecimalUnit;
    const __int128 B = Right.DataType == dtDecimal ? __int128{DecimalRaw(Right)}
                                                   : __int128{Right.Value.AsLargeInt()} * DecimalUnit;
    StoreDecimalResult(Subtract ? A - B : A + B, Result);
    return true;
  }
  // The remaining pairs are both integers. Even two extreme BigInt values add up within 128 bits,
  // so the range check sees the true sum.
  const __int128 A = Left.Value.AsLargeInt();
  const __int128 B = Right.Value.AsLargeInt();
  StoreIntegerResult(Subtract ? A - B : A + B, IsWide(Left, Right), Result);
  return true;
}

// A count of months or milliseconds that must stay within its interval type's width.
void StoreYearMonthResult(__int128 Months, TKVRValue& Result) {
  // The count is checked while still 128 bits wide; after the cast an excess could no longer be
  // seen.
  if (Months < INT32_MIN || Months > INT32_MAX) RaiseResultRangeError(Int128ToStr(Months), dtYearMonthInterval);
  Result.SetAsYearMonthInterval(static_cast<int32_t>(Months));
}

void StoreDayTimeResult(__int128 MSecs, TKVRValue& Result) {
  if (MSecs < Int64Min || MSecs > Int64Max) RaiseResultRangeError(Int128ToStr(MSecs), dtDayTimeInterval);
  Result.SetAsDayTimeInterval(static_cast<int64_t>(MSecs));
}

void AddDates(const TKVROperand& Left, const TKVROperand& Right, TKVRValue& Result) {
  TKVRValue& L = Left.Value;
  TKVRValue& R = Right.Value;
  // The subtype passed on is that of the interval, whichever side it stands on, because it tells
  // the date functions how to read the interval. A pair with no branch here leaves Result as it
  // was.
  switch (Left.DataType) {
    case dtDate:
      if (Right.DataType == dtYearMonthInterval)
        Result.SetAsDate(AddYearMonthToDate(L.AsDate(), R.AsYearMonthInterval(), Right.SubType));
      else if (Right.DataType == dtDayTimeInterval)
        Result.SetAsTimeStamp(
            AddDayTimeToDateTime(DateToTimeStamp(L.AsDate()), R.AsDayTimeInterval(), Right.SubType));
      break;
    case dtTime:
      if (Right.DataType == dtDayTimeInterval)
        Result.SetAsTime(AddDayTimeToTime(L.AsTime(), R.AsDayTimeInterval(), Right.SubType));
      break;
    case dtTimeStamp:
      if (Right.DataType == dtYearMonthInterval)
        Result.SetAsTimeStamp(AddYearMonthToDateTime(L.AsTimeStamp(), R.AsYearMonthInterval(), Right.SubType));
      else if (Right.DataType == dtDayTimeInterval)
        Result.SetAsTimeStamp(AddDayTimeToDateTime(L.AsTimeStamp(), R.AsDayTimeInterval(), Right.SubType));
      break;
    case dtYearMonthInterval:
      if (Right.DataType == dtDate)
        Result.SetAsDate(AddYearMonthToDate(R.AsDate(), L.AsYearMonthInterval(), Left.SubType));
      else
        StoreYearMonthResult(__int128{L.AsYearMonthInterval()} + R.AsYearMonthInterval(), Result);
      break;
    case dtDayTimeInterval:
      if (Right.DataType == dtDate)
        Result.SetAsTimeStamp(
            AddDayTimeToDateTime(DateToTimeStamp(R.AsDate()), L.AsDayTimeInterval(), Left.SubType));
      else
        StoreDayTimeResult(__int128{L.AsDayTimeInterval()} + R.AsDayTimeInterval(), Result);
      break;
    default:
      break;
  }
}

// Takes the whole result operand, unlike AddDates: the difference of two dates or times is an
// interval whose subtype is given by Result, while subtracting an interval reads the subtype of
// the right operand. Order matters here, so an interval on the left accepts just an interval of
// its own kind on the right.
void SubtractDates(const TKVROperand& Left, const TKVROperand& Right, const TKVROperand& Result) {
  TKVRValue& L = Left.Value;
  TKVRValue& R = Right.Value;
  TKVRValue& V = Result.Value;
  switch (Left.DataType) {
    case dtDate:
      if (Right.DataType == dtDate)
        V.SetAsDayTimeInterval(SubtractDateFromDateAsDayTime(L.AsDate(), R.AsDate(), Result.SubType));
      else if (Right.DataType == dtYearMonthInterval)
        V.SetAsDate(SubtractYearMonthFromDate(L.AsDate(), R.AsYearMonthInterval(), Right.SubType));
      else if (Right.DataType == dtDayTimeInterval)
        V.SetAsTimeStamp(
            SubtractDayTimeFromDateTime(DateToTimeStamp(L.AsDate()), R.AsDayTimeInterval(), Right.SubType));
      break;
    case dtTime:
      if (Right.DataType == dtTime)
        V.SetAsDayTimeInterval(SubtractTimeFromTimeAsDayTime(L.AsTime(), R.AsTime(), Result.SubType));
      else if (Right.DataType == dtDayTimeInterval)
        V.SetAsTime(SubtractDayTimeFromTime(L.AsTime(), R.AsDayTimeInterval(), Right.SubType));
      break;
    case dtTimeStamp:
      if (Right.DataType == dtTimeStamp)
        V.SetAsDayTimeInterval(
            SubtractDateTimeFromDateTimeAsDayTime(L.AsTimeStamp(), R.AsTimeStamp(), Result.SubType));
      else if (Right.DataType == dtYearMonthInterval)
        V.SetAsTimeStamp(SubtractYearMonthFromDateTime(L.AsTimeStamp(), R.AsYearMonthInterval(), Right.SubType));
      else if (Right.DataType == dtDayTimeInterval)
        V.SetAsTimeStamp(SubtractDayTimeFromDateTime(L.AsTimeStamp(), R.AsDayTimeInterval(), Right.SubType));
      break;
    case dtYearMonthInterval:
      if (Right.DataType == dtYearMonthInterval)
        StoreYearMonthResult(__int128{L.AsYearMonthInterval()} - R.AsYearMonthInterval(), V);
      break;
    case dtDayTimeInterval:
      if (Right.DataType == dtDayTimeInterval)
        StoreDayTimeResult(__int128{L.AsDayTimeInterval()} - R.AsDayTimeInterval(), V);
      break;
    default:
      break;
  }
}

bool IsTextOperand(const TKVROperand& Operand) { return IsTextType(Operand.DataType, Operand.SubType); }
// A large object counts as bytes unless its subtype is subCLOB.
bool IsByteOperand(const TKVROperand& Operand) {
  return Operand.DataType == dtByte || (Operand.DataType == dtLargeObject && Operand.SubType != subCLOB);
}

// Either operand NULL: the result is NULL and the caller stops.
bool NullOperands(const TKVROperand& Left, const TKVROperand& Right, TKVRValue& Result) {
  if (!Left.Value.Null() && !Right.Value.Null()) return false;
  Result.SetNull(true);
  return true;
}

}  // namespace

// The Store functions narrow their value directly after calling this, so they depend on it not
// returning. Text is the rejected result as it would be written, and DataType names the type it
// did not fit.
void RaiseResultRangeError(std::u16string_view Text, int32_t DataType) {
  TKVRValue::RaiseValueError(
      u"value", Text, TKVRValue::ValueErrorDetail(vekRange, Text, false, GetDataTypeName(DataType, 0)));
}

// Value is the exact result in 128 bits, and Wide chooses the type to store. 3000000000 is stored
// as a BigInt when Wide is set and raises the range error when it is not.
void StoreIntegerResult(__int128 Value, bool Wide, TKVRValue& Result) {
  if (Wide) {
    if (Value < Int64Min || Value > Int64Max) RaiseResultRangeError(Int128ToStr(Value), dtBigInt);
    Result.SetAsLargeInt(static_cast<int64_t>(Value));
  } else {
    if (Value < INT32_MIN || Value > INT32_MAX) RaiseResultRangeError(Int128ToStr(Value), dtInteger);
    Result.SetAsInteger(static_cast<int32_t>(Value));
  }
}

// Raw counts ten-thousandths. On failure the text is built with RawToStr, so that the message
// shows the decimal number and not the raw count.
void StoreDecimalResult(__int128 Raw, TKVRValue& Result) {
  if (Raw < Int64Min || Raw > Int64Max) RaiseResultRangeError(RawToStr(Raw), dtDecimal);
  Result.SetAsCurrency(Currency::FromRaw(static_cast<int64_t>(Raw)));
}

void StoreDecimalResult(double Raw, TKVRValue& Result) {
  // Rounds to a whole count of ten-thousandths, ties to even in the default rounding mode.
  const double Rounded = std::nearbyint(Raw);
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too. The
  // upper bound is exclusive: 2^63 is exact as a double but one above the largest 64-bit integer,
  // and converting it would be undefined.
  if (!(Rounded >= -9223372036854775808.0 && Rounded < 9223372036854775808.0))
    RaiseResultRangeError(DoubleToStr(Raw / DecimalUnit), dtDecimal);
  Result.SetAsCurrency(Currency::FromRaw(static_cast<int64_t>(Rounded)));
}

// Stores an exact count as the given type, with that type's range check. For a Decimal the count
// is in ten-thousandths, so 15000 is stored as 1.5 and the caller must have scaled it. A type that
// is not listed leaves Result unchanged.
void StoreCountResult(__int128 Value, int32_t DataType, TKVRValue& Result) {
  switch (DataType) {
    case dtSmallInt:
      if (Value < INT16_MIN || Value > INT16_MAX) RaiseResultRangeError(Int128ToStr(Value), dtSmallInt);
      Result.SetAsSmallInt(static_cast<int16_t>(Value));
      break;
    case dtInteger:
      StoreIntegerResult(Value, false, Result);
      break;
    case dtBigInt:
      StoreIntegerResult(Value, true, Result);
      break;
    case dtDecimal:
      StoreDecimalResult(Value, Result);
      break;
    case dtYearMonthInterval:
      StoreYearMonthResult(Value, Result);
      break;
    case dtDayTimeInterval:
      StoreDayTimeResult(Value, Result);
      break;
    default:
      break;
  }
}

void CheckBuiltLength(uint64_t Length, std::u16string_view Operation) {
  // Callers pass the combined length before they join, so an oversized value is refused without
  // being built. The limit itself is allowed. Length counts characters for text and bytes for byte
  // values.
  if (Length <= static_cast<uint64_t>(KVRMaxBuiltLength)) return;
  throw EKVRException(KVR_ERROR_VALUE, FormatString(SKVRErrorValue, u"operation", Operation,
                                                    FormatString(SKVRValueTooLong, IntegerToStr(KVRMaxBuiltLength))));
}

void AddValues(const TKVROperand& Left, const TKVROperand& Right, const TKVROperand& Result) {
  TKVRValue& V = Result.Value;
  // The integer path comes first because it handles NULL itself and avoids the repeated look
  // through a column reference.
  if (AddSubtractIntegers(Left, Right, false, V)) return;
  if (NullOperands(Left, Right, V)) return;
  if (AddSubtractNumbers(Left, Right, false, V)) return;
  // After the numbers, the left operand alone decides the kind of "+": text and bytes are joined,
  // converting the right side to match, and what remains is taken as dates, times or intervals.
  if (IsTextOperand(Left)) {
    std::u16string Joined = Left.Value.AsString();
    const std::u16string Tail = Right.Value.AsString();
    CheckBuiltLength(static_cast<uint64_t>(Joined.size()) + Tail.size(), u"||");
    Joined += Tail;
    V.SetAsString(Joined);
  } else if (IsByteOperand(Left)) {
    TKVRBytes Joined = Left.Value.AsBytes();
    const TKVRBytes Tail = Right.Value.AsBytes();
    CheckBuiltLength(static_cast<uint64_t>(Joined.size()) + Tail.size(), u"||");
    Joined.insert(Joined.end(), Tail.begin(), Tail.end());
    V.SetAsBytes(Joined);
  } else {
    AddDates(Left, Right, V);
  }
}

// Follows the order of AddValues, but without a text or byte branch: what is not a pair of numbers
// goes to SubtractDates.
void SubtractValues(const TKVROperand& Left, const TKVROperand& Right, const TKVROperand& Result) {
  if (AddSubtractIntegers(Left, Right, true, Result.Value)) return;
  if (NullOperands(Left, Right, Result.Value)) return;
  if (AddSubtractNumbers(Left, Right, true, Result.Value)) return;
  SubtractDates(Left, Right, Result);
}

void MultiplyValues(const TKVROperand& Left, const TKVROperand& Right, const TKVROperand& Result) {
  TKVRValue& V = Result.Value;
  if (NullOperands(Left, Right, V)) return;
  const int32_t LT = Left.DataType;
  const int32_t RT = Right.DataType;
  if (IsNumericDataType(LT) && IsNumericDataType(RT)) {
    if (LT == dtFloat || RT == dtFloat) {
      const double A = FloatOperand(Left);
      const double B = FloatOperand(Right);
      // A Decimal side counts in ten-thousandths.
      const double Product = (LT == dtDecimal || RT == dtDecimal) ? A * B / DecimalUnit : A * B;
      StoreFloatResult(Product, A, B, V);
    } else if (LT == dtDecimal && RT == dtDecimal) {
      // Multiplying two raw counts applies the unit twice, so one is divided out, with rounding.
      // 1.5 * 2.5 is 15000 * 25000 = 375000000, and divided by 10000 that is 37500, or 3.75.
      StoreDecimalResult(DivideRounded(__int128{DecimalRaw(Left)} * DecimalRaw(Right), DecimalUnit), V);
    } else if (LT == dtDecimal || RT == dtDecimal) {
      // Here the other side is an integer, so the product is already in ten-thousandths: 1.5 * 3
      // is 15000 * 3 = 45000, or 4.5.
      StoreDecimalResult(FloatOperand(Left) * FloatOperand(Right), V);
    } else {
      StoreIntegerResult(__int128{Left.Value.AsLargeInt()} * Right.Value.AsLargeInt(), IsWide(Left, Right), V);
    }
    return;
  }
  // An interval is multiplied with the interval on the left and an integer on the right; other
  // pairs return with the result value untouched.
  if (!IsIntegerDataType(RT)) return;
  if (LT == dtYearMonthInterval)
    V.SetAsYearMonthInterval(MultiplyYearMonth(Right.Value.AsInteger(), Left.Value.AsYearMonthInterval(), Left.SubType));
  else if (LT == dtDayTimeInterval)
    V.SetAsDayTimeInterval(MultiplyDayTime(Right.Value.AsLargeInt(), Left.Value.AsDayTimeInterval(), Left.SubType));
}

void DivideValues(const TKVROperand& Left, const TKVROperand& Right, const TKVROperand& Result) {
  TKVRValue& V = Result.Value;
  if (NullOperands(Left, Right, V)) return;
  const int32_t LT = Left.DataType;
  const int32_t RT = Right.DataType;
  if (IsNumericDataType(LT) && IsNumericDataType(RT)) {
    // Decimal sides are raw counts here, so each branch below corrects the scale for its own pair
    // of types. The test for zero holds at either scale.
    const double A = FloatOperand(Left);
    const double B = FloatOperand(Right);
    // A NaN divisor is not zero.
    if (B == 0) {
      V.SetNull(true);
      return;
    }
    // The left side is multiplied by the unit twice, once to cancel the scale of the raw divisor
    // and once to give the quotient its own. 3 / 1.5 is 3 * 10000 * 10000 / 15000 = 20000, or 2.
    // The largest BigInt times 10^8 still fits 128 bits.
    if (RT == dtDecimal && IsIntegerDataType(LT)) {
      StoreDecimalResult(DivideRounded(__int128{Left.Value.AsLargeInt()} * DecimalUnit * DecimalUnit, DecimalRaw(Right)), V);
    } else if (LT == dtDecimal && RT != dtFloat) {
      // Decimal by an integer or by a Decimal, formed in double.
      StoreDecimalResult(RT == dtDecimal ? A / B * DecimalUnit : A / B, V);
    } else if (LT == dtDecimal || RT == dtDecimal) {
      // One side is Decimal and the other Float, and the result is Float. A Decimal dividend
      // leaves one unit too many and a Decimal divisor one too few: 3.0 / 1.5 is 3 / 15000 * 10000
      // = 2.
      StoreFloatResult(LT == dtDecimal ? A / B / DecimalUnit : A / B * DecimalUnit, A, B, V);
    } else {
      // Two integers also divide as doubles and give a Float, so 7 / 2 is 3.5 and not 3.
      StoreFloatResult(A / B, A, B, V);
    }
    return;
  }
  if (!IsIntegerDataType(RT)) return;
  if (LT != dtYearMonthInterval && LT != dtDayTimeInterval) return;
  const int64_t Divisor = Right.Value.AsLargeInt();
  // As with numbers, a zero divisor gives NULL; it is caught here before the interval functions
  // see it.
  if (Divisor == 0) {
    V.SetNull(true);
    return;
  }
  if (LT == dtYearMonthInterval)
    V.SetAsYearMonthInterval(DivideYearMonth(Divisor, Left.Value.AsYearMonthInterval(), Left.SubType));
  else
    V.SetAsDayTimeInterval(DivideDayTime(Divisor, Left.Value.AsDayTimeInterval(), Left.SubType));
}

void ModValues(const TKVROperand& Left, const TKVROperand& Right, const TKVROperand& Result) {
  TKVRValue& V = Result.Value;
  if (Left.Value.AnyNull() || Right.Value.AnyNull()) {
    V.SetNull(true);
    return;
  }
  const int32_t LT = Left.DataType;
  const int32_t RT = Right.DataType;
  // The remainder takes the sign of the left operand, as C++ defines it: -7 MOD 3 is -1. A zero
  // divisor gives NULL in all three branches.
  if (IsIntegerDataType(LT) && IsIntegerDataType(RT)) {
    const __int128 B = Right.Value.AsLargeInt();
    if (B == 0) {
      V.SetNull(true);
      return;
    }
    // In 128 bits the most negative BigInt MOD -1 is simply 0.
    StoreIntegerResult(__int128{Left.Value.AsLargeInt()} % B, IsWide(Left, Right), V);
  } else if (LT == dtYearMonthInterval && RT == dtYearMonthInterval) {
    // The divisor is held wider than the interval, which also widens the left side: the most
    // negative 32-bit count % -1 would overflow in its own width. The day-time branch uses 128
    // bits for the same reason.
    const int64_t B = Right.Value.AsYearMonthInterval();
    if (B == 0)
      V.SetNull(true);
    else
      V.SetAsYearMonthInterval(static_cast<int32_t>(Left.Value.AsYearMonthInterval() % B));
  } else if (LT == dtDayTimeInterval && RT == dtDayTimeInterval) {
    const __int128 B = Right.Value.AsDayTimeInterval();
    if (B == 0)
      V.SetNull(true);
    else
      V.SetAsDayTimeInterval(static_cast<int64_t>(Left.Value.AsDayTimeInterval() % B));
  }
}

void NegateValue(const TKVROperand& Operand, const TKVROperand& Result) {
  TKVRValue& V = Result.Value;
  TKVRValue& X = Operand.Value;
  if (X.Null()) {
    V.SetNull(true);
    return;
  }
  switch (Operand.DataType) {
    case dtSmallInt: {
      // Only the upper bound can be broken: -32768 becomes 32768, one above the SmallInt maximum,
      // while 32767 becomes -32767, which fits. The wider types below meet the same case at their
      // own minimum, and are therefore widened before the sign is changed.
      const int32_t Negated = -int32_t{X.AsSmallInt()};
      if (Negated > INT16_MAX) RaiseResultRangeError(Int128ToStr(Negated), dtSmallInt);
      V.SetAsSmallInt(static_cast<int16_t>(Negated));
      break;
    }
    case dtInteger:
      StoreIntegerResult(-__int128{X.AsInteger()}, false, V);
      break;
    case dtBigInt:
      StoreIntegerResult(-__int128{X.AsLargeInt()}, true, V);
      break;
    case dtFloat:
      // No range check is needed, since changing the sign of a double cannot take it out of the
      // finite range.
      V.SetAsDouble(-X.AsDouble());
      break;
    case dtDecimal:
      StoreDecimalResult(-__int128{X.AsCurrency().Raw()}, V);
      break;
    case dtYearMonthInterval:
      StoreYearMonthResult(-__int128{X.AsYearMonthInterval()}, V);
      break;
    case dtDayTimeInterval:
      StoreDayTimeResult(-__int128{X.AsDayTimeInterval()}, V);
      break;
    default:
      break;
  }
}

void SubtractInterval(const TKVROperand& Left, const TKVROperand& Right, const TKVROperand& Result) {
  TKVRValue& V = Result.Value;
  if (NullOperands(Left, Right, V)) return;
  TKVRValue& L = Left.Value;
  TKVRValue& R = Right.Value;
  // Two times give a day-time interval whatever interval type the result declares, so this pair is
  // taken before that type is looked at.
  if (Left.DataType == dtTime && Right.DataType == dtTime) {
    V.SetAsDayTimeInterval(SubtractTimeFromTimeAsDayTime(L.AsTime(), R.AsTime(), Result.SubType));
    return;
  }
  const bool Months = Result.DataType == dtYearMonthInterval;
  if (!Months && Result.DataType != dtDayTimeInterval) return;
  // Time stamps keep their time of day when the result is a day-time interval. For a year-month
  // result they fall through and are compared by date.
  if (Left.DataType == dtTimeStamp && Right.DataType == dtTimeStamp && !Months) {
    V.SetAsDayTimeInterval(SubtractDateTimeFromDateTimeAsDayTime(L.AsTimeStamp(), R.AsTimeStamp(), Result.SubType));
    return;
  }
  // Every other pair works on whole dates: a time stamp gives its date.
  const bool LeftDated = Left.DataType == dtDate || Left.DataType == dtTimeStamp;
  if (!LeftDated) return;
  // The pairs that get through are date with date, time stamp with date, and time stamp with time
  // stamp for a year-month result. Any other pair leaves the result value untouched.
  if (Right.DataType != dtDate && !(Right.DataType == dtTimeStamp && Left.DataType == dtTimeStamp)) return;
  const int32_t A = L.AsDate();
  const int32_t B = R.AsDate();
  if (Months)
    V.SetAsYearMonthInterval(SubtractDateFromDateAsYearMonth(A, B, Result.SubType));
  else
    V.SetAsDayTimeInterval(SubtractDateFromDateAsDayTime(A, B, Result.SubType));
}

// ---- The operator handlers of the evaluator ----

namespace {

// Pairs the token's value with its declared type, which may differ from the type the value holds
// at the moment. The value is dereferenced, so it must have been allocated before this call.
TKVROperand OperandOf(TKVRExprToken& Token) { return {*Token.Value(), Token.DataType(), Token.SubType()}; }

// Argument Index of an extended operator or function token (present by the compiler's layout).
TKVRExprToken& Argument(TKVRExprToken& Token, int32_t Index) { return *Token.ArgumentTokens(Index); }

// NULL is neither true nor false, so for a NULL value this and IsFalse both answer false.
// EvaluateLogicalChain depends on that to tell a deciding operand from an unknown one.
bool IsTrue(TKVRValue& Value) { return !Value.Null() && Value.AsBoolean(); }
bool IsFalse(TKVRValue& Value) { return !Value.Null() && !Value.AsBoolean(); }

}  // namespace

namespace {

using TArithmetic = void (*)(const TKVROperand&, const TKVROperand&, const TKVROperand&);

// The computation of an arithmetic operator, nullptr for any other.
TArithmetic ArithmeticOf(const TKVRExprToken& Token) {
  // Serves EvaluateArithmetic in two ways: a non-null answer marks a token as a link of the chain,
  // and the same answer is the function that computes it.
  if (Token.TokenType() != ttBINARY) return nullptr;
  switch (Token.TokenOperator()) {
    case toADD: return AddValues;
    case toSUB: return SubtractValues;
    case toMUL: return MultiplyValues;
    case toDIV: return DivideValues;
    case toMOD: return ModValues;
    case toSUBINTERVAL: return SubtractInterval;
    default: return nullptr;
  }
}

}  // namespace

void TKVRExprEvaluator::EvaluateArithmetic(TKVRExprToken& Token, TArithmetic Compute) {
  // A chain of arithmetic (a + b - c * ...) nests down the left operands as deep as it is long: walked
  // with a stack of its own from the deepest node up, each node computed after its left operand and
  // then its right one, as by recursion.
  const size_t Base = FChain.size();
  // Cuts the stack back to its size on entry, also when an operand raises an error; otherwise an
  // enclosing walk would find foreign nodes above its own.
  struct TRestore {
    std::vector<TKVRExprToken*>& Chain;
    size_t Size;
    ~TRestore() { Chain.resize(Size); }
  } Restore{FChain, Base};
  TKVRExprToken* Node = &Token;
  FChain.push_back(Node);
  // For a + b - c, Token is the "-" and its left operand the "+", so the stack holds "-" and then
  // "+". The walk stops at a, the first left operand that is not arithmetic.
  while (ArithmeticOf(*Node->LeftToken()) != nullptr) {
    Node = Node->LeftToken();
    FChain.push_back(Node);
  }
  EvaluateToken(*Node->LeftToken());
  // The index is tested before it is decremented, so the loop runs from the deepest node down to
  // Base inclusive. In a + b - c it computes a + b first, and then subtracts c from the value left
  // in the "+" token.
  for (size_t I = FChain.size(); I-- > Base;) {
    // This refers to the token, not to the stack entry: evaluating the right operand may grow
    // FChain and move its storage.
    TKVRExprToken& Current = *FChain[I];
    // Nodes below Token are reached by this walk and not through EvaluateToken, so their value may
    // not have been allocated yet.
    if (Current.Value() == nullptr) AllocateTokenValue(Current);
    TKVRExprToken& Right = *Current.RightToken();
    EvaluateToken(Right);
    (I == Base ? Compute : ArithmeticOf(Current))(OperandOf(*Current.LeftToken()), OperandOf(Right),
                                                  OperandOf(Current));
  }
}

void TKVRExprEvaluator::EvaluateAdd(TKVRExprToken& Token) { EvaluateArithmetic(Token, AddValues); }
void TKVRExprEvaluator::EvaluateSubtract(TKVRExprToken& Token) { EvaluateArithmetic(Token, SubtractValues); }
void TKVRExprEvaluator::EvaluateMultiply(TKVRExprToken& Token) { EvaluateArithmetic(Token, MultiplyValues); }
void TKVRExprEvaluator::EvaluateDivide(TKVRExprToken& Token) { EvaluateArithmetic(Token, DivideValues); }
void TKVRExprEvaluator::EvaluateMod(TKVRExprToken& Token) { EvaluateArithmetic(Token, ModValues); }
void TKVRExprEvaluator::EvaluateSubtractInterval(TKVRExprToken& Token) {
  EvaluateArithmetic(Token, SubtractInterval);
}

void TKVRExprEvaluator::EvaluateNegate(TKVRExprToken& Token) {
  TKVRExprToken& Operand = *Token.LeftToken();
  EvaluateToken(Operand);
  NegateValue(OperandOf(Operand), OperandOf(Token));
}

void TKVRExprEvaluator::EvaluateNot(TKVRExprToken& Token) {
  TKVRValue& Operand = EvaluatedValue(*Token.LeftToken());
  TKVRValue& Result = *Token.Value();
  if (Operand.Null())
    Result.SetNull(true);
  else
    Result.SetAsBoolean(!Operand.AsBoolean());
}

void TKVRExprEvaluator::EvaluateAnd(TKVRExprToken& Token) { EvaluateLogicalChain(Token, true); }
void TKVRExprEvaluator::EvaluateOr(TKVRExprToken& Token) { EvaluateLogicalChain(Token, false); }

void TKVRExprEvaluator::EvaluateLogicalChain(TKVRExprToken& Token, bool IsAnd) {
  // A condition of thousands of terms is a chain of the same operator, down the left operands as
  // parsed or down the right ones once reordered. Its nodes are walked with a stack of their own
  // instead of by recursion, in the order recursion would take, so that its length cannot exhaust
  // the machine stack; each node of the chain still gets its own value, exactly as if evaluated alone.
  const TKVRTokenOperator Operator = Token.TokenOperator();
  // Only the same operator continues the chain. In a AND (b OR c) the OR is an ordinary operand
  // and is evaluated through EvaluatedValue, which may start a chain of its own.
  const auto IsLink = [Operator](const TKVRExprToken& Operand) {
    return Operand.TokenType() == ttBINARY && Operand.TokenOperator() == Operator;
  };
  const size_t Base = FLogicalSteps.size();
  struct TRestore {
    std::vector<TLogicalStep>& Steps;
    size_t Size;
    ~TRestore() { Steps.resize(Size); }
  } Restore{FLogicalSteps, Base};
  // The value of the link finished last, for the step that waits for it.
  TKVRValue* Finished = nullptr;
  FLogicalSteps.push_back({&Token, nullptr});
  while (FLogicalSteps.size() > Base) {
    // Operands may evaluate chains of their own above this one's steps: steps are reached by index.
    const size_t Top = FLogicalSteps.size() - 1;
    TKVRExprToken& Current = *FLogicalSteps[Top].Node;
    TKVRValue* Right = nullptr;
    // A null Left marks a step whose left side is still unknown. Such a step has either just been
    // pushed or is resumed after its left link finished, and Finished tells the two apart.
    if (FLogicalSteps[Top].Left == nullptr) {
      TKVRExprToken& LeftOperand = *Current.LeftToken();
      // Without the test of Finished, a step resumed after its left link would push that same link
      // again and the loop would not end.
      if (Finished == nullptr && IsLink(LeftOperand)) {
        FLogicalSteps.push_back({&LeftOperand, nullptr});
        continue;
      }
      TKVRValue* Left = Finished != nullptr ? Finished : &EvaluatedValue(LeftOperand);
      Finished = nullptr;
      // The left value is kept in the step because a link on the right suspends it; when it is
      // resumed, the filled Left sends it to the branch that collects the right value.
      FLogicalSteps[Top].Left = Left;
      if (Current.Value() == nullptr) AllocateTokenValue(Current);
      // The deciding value of the left side skips the right side.
      if (!(IsAnd ? IsFalse(*Left) : IsTrue(*Left))) {
        TKVRExprToken& RightOperand = *Current.RightToken();
        if (IsLink(RightOperand)) {
          FLogicalSteps.push_back({&RightOperand, nullptr});
          continue;
        }
        Right = &EvaluatedValue(RightOperand);
      }
    } else {
      // Takes the value of the right link and clears Finished, so that one result is consumed by
      // one waiting step.
      Right = std::exchange(Finished, nullptr);
    }
    TKVRValue& Left = *FLogicalSteps[Top].Left;
    TKVRValue& Result = *Current.Value();
    // A null Right means the left side has already decided. For AND, false on either side gives
    // false even beside NULL; otherwise a NULL gives NULL, and true remains when both are true. OR
    // is the mirror image, so NULL OR true is true.
    if (Right == nullptr || (IsAnd ? IsFalse(*Right) : IsTrue(*Right)))
      Result.SetAsBoolean(!IsAnd);
    else if (Left.Null() || Right->Null())
      Result.SetNull(true);
    else
      Result.SetAsBoolean(IsAnd);
    // Handed to the step below, which takes it as its left or right value depending on whether its
    // Left is filled. For the outermost step it is no longer read, as the result already stands in
    // the token's value.
    Finished = &Result;
    FLogicalSteps.pop_back();
  }
}

void TKVRExprEvaluator::EvaluateComparison(TKVRExprToken& Token) {
  TKVRExprToken& LeftToken = *Token.LeftToken();
  TKVRValue& Left = EvaluatedValue(LeftToken);
  TKVRValue& Right = EvaluatedValue(*Token.RightToken());
  TKVRValue& Result = *Token.Value();
  if (Left.AnyNull() || Right.AnyNull()) {
    Result.SetNull(true);
    return;
  }
  // Compare gives a negative, zero or positive order that the six operators read below. The
  // collation is the left operand's, so that is the side that decides how texts are ordered.
  const int32_t C = Left.Compare(Right, Token.PartialLength(), false, LeftToken.Collation());
  bool Outcome = false;
  switch (Token.TokenOperator()) {
    case toEQ:
      Outcome = C == 0;
      break;
    case toNE:
      Outcome = C != 0;
      break;
    case toLT:
      Outcome = C < 0;
      break;
    case toLE:
      Outcome = C <= 0;
      break;
    case toGT:
      Outcome = C > 0;
      break;
    case toGE:
      Outcome = C >= 0;
      break;
    default:
      RaiseNoHandler(Token);
  }
  Result.SetAsBoolean(Outcome);
}

void TKVRExprEvaluator::EvaluateBetween(TKVRExprToken& Token) {
  TKVRValue& Result = *Token.Value();
  TKVRExprToken& Tested = Argument(Token, 0);
  TKVRValue& X = EvaluatedValue(Tested);
  // A NULL tested value settles the result before the bounds are evaluated. A NULL in either bound
  // gives NULL as well, before anything is compared.
  if (X.AnyNull()) {
    Result.SetNull(true);
    return;
  }
  TKVRValue& Low = EvaluatedValue(Argument(Token, 1));
  TKVRValue& High = EvaluatedValue(Argument(Token, 2));
  if (Low.AnyNull() || High.AnyNull()) {
    Result.SetNull(true);
    return;
  }
  const int32_t PartialLength = Token.PartialLength();
  const int32_t Collation = Tested.Collation();
  // Below the lower bound the upper one is not compared.
  bool Inside = X.Compare(Low, PartialLength, false, Collation) >= 0 &&
                X.Compare(High, PartialLength, false, Collation) <= 0;
  // The NULL cases have returned by now, so NOT BETWEEN is the plain opposite: 5 lies between 1
  // and 10 inclusive, and the negated form gives false.
  if (Token.TokenOperator() == toNOTBETWEEN) Inside = !Inside;
  Result.SetAsBoolean(Inside);
}

void TKVRExprEvaluator::EvaluateLike(TKVRExprToken& Token) {
  TKVRValue& Result = *Token.Value();
  TKVRExprToken& Tested = Argument(Token, 0);
  TKVRValue& X = EvaluatedValue(Tested);
  if (X.Null()) {
    Result.SetNull(true);
    return;
  }
  TKVRValue& Pattern = EvaluatedValue(Argument(Token, 1));
  // Character 0 matches nothing, so an absent or empty escape text means no escape.
  char16_t Escape = 0;
  if (Token.NumArguments() > 2 && Token.ArgumentTokens(2) != nullptr) {
    const std::u16string_view EscapeText = ValueTextView(EvaluatedValue(Argument(Token, 2)), FText1);
    // The first character is copied out, so nothing refers to FText1 any more when it is used
    // again for the tested text below.
    if (!EscapeText.empty()) Escape = EscapeText[0];
  }
  if (Pattern.Null()) {
    Result.SetNull(true);
    return;
  }
  // The views are taken after all operands have been evaluated, because a nested evaluation could
  // reuse the scratch texts. Both views are in use during the match, so each needs a scratch text
  // of its own.
  bool Matches = MatchesLike(Tested.Collation(), ValueTextView(X, FText1), ValueTextView(Pattern, FText2), Escape);
  if (Token.TokenOperator() == toNOTLIKE) Matches = !Matches;
  Result.SetAsBoolean(Matches);
}

void TKVRExprEvaluator::EvaluateIsNull(TKVRExprToken& Token) {
  TKVRValue& X = EvaluatedValue(Argument(Token, 0));
  if (Token.NumArguments() > 1 && Token.ArgumentTokens(1) != nullptr) EvaluateToken(Argument(Token, 1));
  // The two tests are not exact opposites: for a value where Null() is false and AnyNull() is
  // true, both operators answer false. The result itself is never NULL.
  Token.Value()->SetAsBoolean(Token.TokenOperator() == toISNULL ? X.Null() : !X.AnyNull());
}

void TKVRExprEvaluator::EvaluateContainsOperator(TKVRExprToken& Token) {
  TKVRExprToken& Column = Argument(Token, 0);
  // A NULL column gives NULL without evaluating the search operand.
  if (EvaluatedValue(Column).Null()) {
    Token.Value()->SetNull(true);
    return;
  }
  TKVRExprToken& Search = Argument(Token, 1);
  EvaluateToken(Search);
  const TKVRTokenOperator Operator = Token.TokenOperator();
  if (Operator == toCONTAINSANY || Operator == toNOTCONTAINSANY)
    EvaluateContainsAny(Column, Search, Token);
  else
    EvaluateContains(Column, Search, Token);
  // A hook that answered nothing leaves NULL, which the negation keeps.
  TKVRValue& Result = *Token.Value();
  if ((Operator == toNOTCONTAINS || Operator == toNOTCONTAINSANY) && !Result.Null())
    Result.SetAsBoolean(!Result.AsBoolean());
}

// Reads a text value into the caller's string through ReadRawString, and converts a value of any
// other type with AsString.
void ReadValueText(TKVRValue& Value, std::u16string& Text) {
  if (IsTextType(Value.DataType(), Value.SubType()))
    Value.ReadRawString(Text);
  else
    Text = Value.AsString();
}

bool MatchesLike(int32_t Collation, std::u16string_view Text, std::u16string_view Pattern, char16_t Escape) {
  // An empty pattern matches just an empty text and does not reach the wildcard matcher. Otherwise
  // "_" and "%" are the wildcards, and Escape is passed along, with 0 standing for none.
  if (Pattern.empty()) return Text.empty();
  return MatchesWildcard(Collation, Text, Pattern, Escape, u'_', u'%');
}

// Avoids a copy for Unicode text by returning a view of the value's own buffer; other values are
// read into Scratch and viewed there. The caller must therefore keep both the value and Scratch
// unchanged for as long as it uses the view.
std::u16string_view ValueTextView(TKVRValue& Value, std::u16string& Scratch) {
  if (Value.CharacterSet() == csUnicode && IsTextType(Value.DataType(), Value.SubType())) {
    const char16_t* Buffer = nullptr;
    int32_t Count = 0;
    Value.GetRawUnicodeBuffer(Buffer, Count);
    return std::u16string_view(Buffer, static_cast<size_t>(Count));
  }
  ReadValueText(Value, Scratch);
  return Scratch;
}

}  // namespace kvr
