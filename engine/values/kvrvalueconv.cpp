// The As accessors of TKVRValue: reading a value as any representation and storing any representation
// into a value of any type. They work only through the raw operations, so they behave the same for
// every kind of value.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrmath.h"
#include "engine/base/kvrsqltext.h"
#include "engine/base/kvrstring.h"
#include "engine/values/kvrvalue.h"
#include "platform/os/oscodepage.h"

namespace kvr {

// Converts one stored value to and from text, bytes, booleans, numbers, dates, intervals and
// variants. Most accessors try text first through IsText and then switch on FDataType; a pair
// without a conversion ends in a raiser. Setters check and convert before the raw write and clear
// the null flag last, so a raise on the way leaves the flag as it was. Whole numbers of the three
// widths share ReadWholeNumber and WriteWholeNumber. Reads do not test for null, apart from
// AsVariant. FString1 and FBytes1 are scratch fields that conversions overwrite.
static_assert(std::endian::native == std::endian::little,
              "fixed byte values hold the little-endian image of a number, copied as it is in memory");

namespace {

// A Decimal is a 64-bit count of ten-thousandths: 1.5 is 15000, and the largest value is
// 922337203685477.5807.
constexpr int64_t CurrencyScale = 10000;

// The test runs in 64 bits and so has to come before the cast to T, which would already have
// dropped the high bits.
template <class T>
bool InRange(int64_t Value) {
  return Value >= std::numeric_limits<T>::min() && Value <= std::numeric_limits<T>::max();
}

// X cut toward zero into Result; false for NaN, infinities and values outside the 64-bit range.
bool TruncToInt64(double X, int64_t& Result) {
  const double T = std::trunc(X);
  // The upper bound is exclusive because 2^63 itself does not fit, while -2^63 does. Writing the
  // test as a negated conjunction makes NaN fail it, since each comparison with NaN is false.
  // Casting an unfit double would be undefined behaviour.
  if (!(T >= -9223372036854775808.0 && T < 9223372036854775808.0)) return false;
  Result = static_cast<int64_t>(T);
  return true;
}

// X times 10000 rounded to nearest (ties to even) as ten-thousandths; false outside the Decimal range.
bool DoubleToCurrencyRaw(double X, int64_t& Result) {
  // For 1.23456 the product is about 12345.6 and the result 12346. The rounded number is whole
  // already, so the call below merely checks the range and casts.
  const double Scaled = std::nearbyint(X * static_cast<double>(CurrencyScale));
  return TruncToInt64(Scaled, Result);
}

// X rounded half away from zero to Decimals (0 to 4) places as the exact binary value of X decides, as
// ten-thousandths: 2.675 is stored just below 2.675 and so gives 2.67, although X * 100 in doubles is
// 267.5. The product's rounding error is recovered with a fused multiply-add. False outside the Decimal
// range or for a value that is not finite.
bool RoundDoubleToCurrencyRaw(double X, int32_t Decimals, int64_t& Result) {
  static constexpr double Powers[] = {1.0, 10.0, 100.0, 1000.0, 10000.0};
  static constexpr int64_t Units[] = {10000, 1000, 100, 10, 1};
  if (!std::isfinite(X)) return false;
  // A scale outside 0 to 4 is pulled to the nearer end, which keeps both table lookups within
  // their five entries.
  const int32_t Places = Decimals < 0 ? 0 : (Decimals > 4 ? 4 : Decimals);
  // Rounding the magnitude and putting the sign back at the end is what makes halves go away from
  // zero on both sides.
  const double Magnitude = std::fabs(X);
  const double Scaled = Magnitude * Powers[Places];
  double Whole = Scaled;
  if (Scaled < 4503599627370496.0) {  // below 2^52 the fraction and the error are exact
    const double Error = std::fma(Magnitude, Powers[Places], -Scaled);
    Whole = std::floor(Scaled);
    // For 2.675 and two places, Scaled is 267.5 and Whole 267, so the bracket is 0. Error is
    // slightly negative because the true product lies just below 267.5; the sum is below 0 and
    // Whole stays 267. Times Units[2], which is 100, this gives 26700, or 2.67.
    if ((Scaled - Whole - 0.5) + Error >= 0) Whole += 1;
  }
  // Needed before the cast: a double of 2^63 or more has no 64-bit integer value.
  if (!(Whole < 9223372036854775808.0)) return false;
  int64_t Raw = 0;
  // Whole may fit while its ten-thousandths do not. With no decimals the factor is 10000, so the
  // largest Whole that passes is 922337203685477.
  if (__builtin_mul_overflow(static_cast<int64_t>(Whole), Units[Places], &Raw)) return false;
  // Raw is not negative here, so the negation cannot overflow.
  Result = X < 0 ? -Raw : Raw;
  return true;
}

// Value rounded to Scale decimals into Result; false when the rounding overflows.
bool TryRoundToScale(Currency Value, int32_t Scale, Currency& Result) {
  // Turns the exception of RoundCurrency into a result, so that callers can raise the value's own
  // range error with its text. Result keeps its old content on failure.
  try {
    Result = RoundCurrency(Value, Scale);
  } catch (const EKVRFloatError&) {
    return false;
  }
  return true;
}

// Whole units of a count of ten-thousandths, toward zero.
int64_t WholeUnits(Currency Value) { return Value.Raw() / CurrencyScale; }

// Milliseconds of the trailing unit of a day-time sub-type; 0 for an invalid one.
int64_t TrailingUnit(int32_t SubType) {
  int32_t First, Last;
  // First and Last start out unset and are read only when the call reports a valid sub-type; the
  // order of the condition matters.
  return DayTimeSubTypeUnits(SubType, First, Last) ? KVRDayTimeUnits[Last].MSecs : 0;
}

// Milliseconds of the one unit of a single-unit day-time sub-type; 0 for a compound or invalid one.
int64_t SingleUnit(int32_t SubType) {
  int32_t First, Last;
  // First and Last are the same unit only for a sub-type such as days alone. A compound one has no
  // single count, and callers take the 0 as a sign to raise.
  return DayTimeSubTypeUnits(SubType, First, Last) && First == Last ? KVRDayTimeUnits[First].MSecs : 0;
}

// A year sub-type drops the odd months toward zero: 29 months become 24, and -29 become -24. Other
// sub-types keep the months as they are.
int32_t NormaliseYearMonth(int32_t Months, int32_t SubType) {
  return SubType == subYear ? Months / 12 * 12 : Months;
}

// Cuts toward zero to whole trailing units: with a unit of 60000 ms, 90500 gives 60000. A unit of
// 1 needs no cut, and the 0 of an invalid sub-type must not reach the division.
int64_t NormaliseDayTime(int64_t MSecs, int32_t SubType) {
  const int64_t Unit = TrailingUnit(SubType);
  return Unit > 1 ? MSecs / Unit * Unit : MSecs;
}

// Replaces what Result held instead of adding to it. The count of bytes is that of T, so the
// argument's type decides the length of the image.
template <class T>
void AppendBytes(TKVRBytes& Result, T Value) {
  Result.resize(sizeof(T));
  std::memcpy(Result.data(), &Value, sizeof(T));
}

// The text writer's form of a host date-time (its time stamp text), for error messages; the number
// itself when it names no valid time stamp.
std::u16string DateTimeText(double Value) {
  int64_t TimeStamp;
  if (TryDateTimeToEngineTimeStamp(Value, TimeStamp)) return TimeStampValueToSQLStr(TimeStamp, true);
  return DoubleToSQLStr(Value);
}

bool IsDateTimeType(int32_t DataType) {
  return DataType == dtDate || DataType == dtTime || DataType == dtTimeStamp;
}

// The numeric types whose value reads as a plain number (SmallInt to Decimal).
bool IsNumberType(int32_t DataType) { return DataType >= dtSmallInt && DataType <= dtDecimal; }

}  // namespace

// ---- Helpers ----

const std::u16string& TKVRValue::SourceText() {
  // Overwrites FString1, so the returned reference shows this text only until the next use of that
  // field.
  ReadRawString(FString1);
  return FString1;
}

// The raisers are virtual; the qualified calls keep the contract even for an override that returns.
void TKVRValue::ReaderConversionError() {
  RaiseConversionError(SubjectText(), false);
  TKVRValue::RaiseConversionError(SubjectText(), false);
}

void TKVRValue::ReaderRangeError() {
  RaiseRangeError(SubjectText(), false);
  TKVRValue::RaiseRangeError(SubjectText(), false);
}

// Reads a number from a fixed-length byte value. The length has to equal the size of T exactly: an
// 8-byte value does not read as a 4-byte integer but raises.
template <class T>
T TKVRValue::ReadFixed() {
  constexpr int32_t Count = sizeof(T);
  if (FDataType != dtByte || FSubType != subFixedLength || Length() != Count) ReaderConversionError();
  const uint8_t* Buffer = nullptr;
  int32_t Stored = 0;
  GetRawByteBuffer(Buffer, Stored);
  // Starting from zero matters when fewer bytes are stored than declared. The missing ones are the
  // high bytes in little-endian order, so a lone stored byte 5 read as a 4-byte integer gives 5.
  T Value{};
  if (Stored > 0) std::memcpy(&Value, Buffer, static_cast<size_t>(Stored < Count ? Stored : Count));
  return Value;
}

// The counterpart of ReadFixed, with the same demand on type and length. Text serves only the
// error message. The null flag is left to the caller.
void TKVRValue::WriteFixedBytes(const void* Source, int32_t Count, std::u16string_view Text) {
  if (FDataType != dtByte || FSubType != subFixedLength || Length() != Count) RaiseConversionError(Text, true);
  WriteRawBytes(static_cast<const uint8_t*>(Source), Count);
}

// Rounds to this value's scale before storing; the error text shows the number as it was before
// rounding. The caller clears the null flag.
void TKVRValue::WriteRoundedCurrency(Currency Value) {
  Currency Rounded;
  if (!TryRoundToScale(Value, FScale, Rounded)) RaiseRangeError(CurrencyToSQLStr(Value, 0), true);
  WriteRawCurrency(Rounded);
}

// The Store helpers write and clear the null flag together, so their callers return at once
// instead of running on to the shared SetNullFlag at the end.
void TKVRValue::StoreString(std::u16string_view Value) {
  WriteRawString(Value);
  SetNullFlag(false);
}

void TKVRValue::StoreInteger(int32_t Value) {
  WriteRawInteger(Value);
  SetNullFlag(false);
}

void TKVRValue::StoreBytes(const uint8_t* Bytes, int32_t Count) {
  WriteRawBytes(Bytes, Count);
  SetNullFlag(false);
}

// Reads an interval as a plain count of its one unit, cut toward zero: 29 months in a year
// interval give 2. A compound sub-type such as year to month has no such count and raises. The
// part after the first branch expects a day-time interval, which is what ReadWholeNumber sends.
int64_t TKVRValue::IntervalUnitCount() {
  if (FDataType == dtYearMonthInterval) {
    const int32_t Months = ReadRawInteger();
    if (FSubType == subMonth) return Months;
    if (FSubType == subYear) return Months / 12;
    ReaderConversionError();
  }
  const int64_t Unit = SingleUnit(FSubType);
  if (Unit == 0) ReaderConversionError();
  return ReadRawLargeInt() / Unit;
}

// The inverse of IntervalUnitCount: a count of 3 in a year interval is stored as 36 months.
// Compound sub-types raise here as well.
void TKVRValue::StoreIntervalUnits(int64_t Count) {
  if (FDataType == dtYearMonthInterval) {
    int64_t Months;
    if (FSubType == subMonth)
      Months = Count;
    else if (FSubType == subYear)
      Months = Count * 12;  // |Count| is within 64 bits / 12 for every caller's argument type
    else
      ReaderConversionError();
    // Months are computed in 64 bits and checked before narrowing: 178956970 years give 2147483640
    // months and fit, one year more gives 2147483652 and raises.
    if (!InRange<int32_t>(Months)) RaiseRangeError(LargeIntToStr(Count), true);
    WriteRawInteger(static_cast<int32_t>(Months));
  } else {
    const int64_t Unit = SingleUnit(FSubType);
    if (Unit == 0) ReaderConversionError();
    int64_t MSecs;
    // Without the checked product, a large count of a long unit would wrap to a wrong number of
    // milliseconds.
    if (__builtin_mul_overflow(Count, Unit, &MSecs)) RaiseRangeError(LargeIntToStr(Count), true);
    WriteRawLargeInt(MSecs);
  }
  SetNullFlag(false);
}

// ---- Text and bytes ----

void TKVRValue::ReadAsString(std::u16string& Result) {
  if (IsText()) {
    ReadRawString(Result);
    return;
  }
  switch (FDataType) {
    case dtByte:
    case dtLargeObject: {
      const uint8_t* Buffer = nullptr;
      int32_t Count = 0;
      GetRawByteBuffer(Buffer, Count);
      // Bytes become hexadecimal text, the same form that SetAsString parses back for these types.
      Result = BytesToHexStr(std::span<const uint8_t>(Buffer, static_cast<size_t>(Count)));
      return;
    }
    case dtBoolean:
      Result = BooleanToSQLStr(ReadRawBoolean());
      return;
    case dtSmallInt:
      Result = IntegerToStr(ReadRawSmallInt());
      return;
    case dtInteger:
      Result = IntegerToStr(ReadRawInteger());
      return;
    case dtBigInt:
      Result = LargeIntToStr(ReadRawLargeInt());
      return;
    case dtFloat:
      Result = DoubleToSQLStr(ReadRawDouble());
      return;
    case dtDecimal:
      Result = CurrencyToSQLStr(ReadRawCurrency(), 0);
      return;
    case dtDate:
      Result = DateValueToSQLStr(ReadRawInteger());
      return;
    case dtTime:
      Result = TimeValueToSQLStr(ReadRawInteger(), true);
      return;
    case dtTimeStamp:
      Result = TimeStampValueToSQLStr(ReadRawLargeInt(), true);
      return;
    case dtYearMonthInterval:
      Result = YearMonthValueToSQLStr(ReadRawInteger(), FSubType);
      return;
    case dtDayTimeInterval:
      Result = DayTimeValueToSQLStr(ReadRawLargeInt(), FSubType);
      return;
    default:
      RaiseConversionError(u"", false);
  }
}

std::u16string TKVRValue::AsString() {
  std::u16string Result;
  ReadAsString(Result);
  return Result;
}

// Parses the text by the target's own type. Text that does not parse raises a conversion error and
// a number too large for the target a range error, in both cases before the raw write.
void TKVRValue::SetAsString(std::u16string_view Value) {
  if (IsText()) {
    StoreString(Value);
    return;
  }
  switch (FDataType) {
    case dtByte:
    case dtLargeObject:
      // The decoded bytes pass through FBytes1, so a caller must not rely on that field across
      // this call.
      if (!TryHexStrToBytes(Value, FBytes1)) RaiseConversionError(Value, true);
      StoreBytes(FBytes1.data(), static_cast<int32_t>(FBytes1.size()));
      return;
    case dtBoolean: {
      bool B = false;
      if (!TrySQLStrToBoolean(Value, B)) RaiseConversionError(Value, true);
      WriteRawBoolean(B);
      break;
    }
    case dtSmallInt:
    case dtInteger: {
      // Parsing in 64 bits separates the two errors: "40000" for a SmallInt is a number and fails
      // the range check, while "abc" fails the parse.
      int64_t V = 0;
      if (!TryStrToLargeInt(Value, V)) RaiseConversionError(Value, true);
      if (FDataType == dtSmallInt) {
        if (!InRange<int16_t>(V)) RaiseRangeError(Value, false);
        WriteRawSmallInt(static_cast<int16_t>(V));
      } else {
        if (!InRange<int32_t>(V)) RaiseRangeError(Value, false);
        WriteRawInteger(static_cast<int32_t>(V));
      }
      break;
    }
    case dtBigInt: {
      int64_t V = 0;
      if (!TryStrToLargeInt(Value, V)) RaiseConversionError(Value, true);
      WriteRawLargeInt(V);
      break;
    }
    case dtFloat: {
      double D = 0;
      if (!TrySQLStrToDouble(Value, D)) RaiseConversionError(Value, true);
      WriteRawDouble(D);
      break;
    }
    case dtDecimal: {
      Currency C;
      if (!TrySQLStrToCurrency(Value, C)) RaiseConversionError(Value, true);
      // Source and target may be the same variable because TryRoundToScale takes its input by
      // value.
      if (!TryRoundToScale(C, FScale, C)) RaiseRangeError(Value, false);
      WriteRawCurrency(C);
      break;
    }
    case dtDate:
    case dtTime: {
      int32_t V = 0;
      const bool Valid = FDataType == dtDate ? TrySQLStrToDateValue(Value, V) : TrySQLStrToTimeValue(Value, V);
      if (!Valid) RaiseConversionError(Value, true);
      WriteRawInteger(V);
      break;
    }
    case dtTimeStamp: {
      int64_t V = 0;
      if (!TrySQLStrToTimeStampValue(Value, V)) RaiseConversionError(Value, true);
      WriteRawLargeInt(V);
      break;
    }
    case dtYearMonthInterval: {
      int32_t V = 0;
      // The sub-type belongs to the parse, since the text alone does not say whether it counts
      // years or months.
      if (!TrySQLStrToYearMonthValue(Value, FSubType, V)) RaiseConversionError(Value, true);
      WriteRawInteger(V);
      break;
    }
    case dtDayTimeInterval: {
      int64_t V = 0;
      if (!TrySQLStrToDayTimeValue(Value, FSubType, V)) RaiseConversionError(Value, true);
      WriteRawLargeInt(V);
      break;
    }
    default:
      RaiseConversionError(Value, true);
  }
  SetNullFlag(false);
}

// Text is read by the raw operation directly. Other types first get their usual text from
// AsString, whose result is then turned into 8-bit characters.
std::string TKVRValue::AsAnsiString() {
  if (IsText()) {
    std::string Result;
    ReadRawAnsiString(Result);
    return Result;
  }
  return UnicodeToAnsi(AsString(), 0);
}

void TKVRValue::SetAsAnsiString(std::string_view Value) {
  if (IsText()) {
    WriteRawAnsiString(Value);
    SetNullFlag(false);
    return;
  }
  SetAsString(AnsiToUnicode(Value, 0));
}

std::u16string TKVRValue::AsUnicodeString() {
  if (IsText()) {
    std::u16string Result;
    ReadRawUnicodeString(Result);
    return Result;
  }
  return AsString();
}

void TKVRValue::SetAsUnicodeString(std::u16string_view Value) {
  if (IsText()) {
    // Straight to the value's own width: a detour through an 8-bit code page would lose characters.
    WriteRawUnicodeString(Value);
    SetNullFlag(false);
    return;
  }
  SetAsString(Value);
}

// Gives each number as the little-endian image of its own width, so a SmallInt of 258 becomes the
// bytes 02 01. SetAsBytes reads the same layout back.
void TKVRValue::ReadAsBytes(TKVRBytes& Result) {
  switch (FDataType) {
    case dtCharacter:
    case dtByte:
    case dtLargeObject:
      ReadRawBytes(Result);
      return;
    case dtBoolean:
      // The type is named because the conditional yields an int; left to deduction, a boolean
      // would take four bytes instead of one.
      AppendBytes<uint8_t>(Result, ReadRawBoolean() ? 1 : 0);
      return;
    case dtSmallInt:
      AppendBytes(Result, ReadRawSmallInt());
      return;
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval:
      AppendBytes(Result, ReadRawInteger());
      return;
    case dtBigInt:
    case dtTimeStamp:
    case dtDayTimeInterval:
      AppendBytes(Result, ReadRawLargeInt());
      return;
    case dtFloat:
      AppendBytes(Result, ReadRawDouble());
      return;
    case dtDecimal:
      // A Decimal travels as its eight raw bytes, so 1.5 is the image of 15000.
      AppendBytes(Result, ReadRawCurrency().Raw());
      return;
    default:
      ReaderConversionError();
  }
}

TKVRBytes TKVRValue::AsBytes() {
  TKVRBytes Result;
  ReadAsBytes(Result);
  return Result;
}

void TKVRValue::SetAsBytes(const TKVRBytes& Value) {
  const int32_t Count = static_cast<int32_t>(Value.size());
  // A number takes the first bytes of the array; a shorter array is a conversion error.
  auto Take = [&](void* Destination, int32_t Needed) {
    // Surplus bytes are ignored: of a ten-byte array, an Integer uses the first four. The length
    // test must come before the copy, which would otherwise read past the array.
    if (Count < Needed) RaiseConversionError(BytesToHexStr(Value), true);
    std::memcpy(Destination, Value.data(), static_cast<size_t>(Needed));
  };
  switch (FDataType) {
    case dtCharacter:
    case dtByte:
    case dtLargeObject:
      // Text and bytes accept an array of whatever length here, and StoreBytes clears the null
      // flag itself.
      StoreBytes(Value.data(), Count);
      return;
    case dtBoolean: {
      // Read as a byte and then tested, so 2 or 255 also counts as true; copying such a byte
      // straight into a bool would be undefined.
      uint8_t B = 0;
      Take(&B, 1);
      WriteRawBoolean(B != 0);
      break;
    }
    case dtSmallInt: {
      int16_t V = 0;
      Take(&V, 2);
      WriteRawSmallInt(V);
      break;
    }
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval: {
      int32_t V = 0;
      Take(&V, 4);
      WriteRawInteger(V);
      break;
    }
    case dtBigInt:
    case dtTimeStamp:
    case dtDayTimeInterval: {
      int64_t V = 0;
      Take(&V, 8);
      WriteRawLargeInt(V);
      break;
    }
    case dtFloat: {
      double V = 0;
      Take(&V, 8);
      WriteRawDouble(V);
      break;
    }
    case dtDecimal: {
      int64_t V = 0;
      Take(&V, 8);
      Currency C;
      // The bytes may carry more decimals than this value's scale allows, so they are rounded like
      // a Decimal from another source.
      if (!TryRoundToScale(Currency::FromRaw(V), FScale, C)) RaiseRangeError(BytesToHexStr(Value), true);
      WriteRawCurrency(C);
      break;
    }
    default:
      RaiseConversionError(BytesToHexStr(Value), true);
  }
  SetNullFlag(false);
}

TKVRMemoryStream* TKVRValue::AsBlob() {
  if (FDataType != dtLargeObject) ReaderConversionError();
  return GetRawBlobStream();
}

void TKVRValue::SetAsBlob(TKVRStream* Value) {
  if (FDataType != dtLargeObject) RaiseConversionError(SubjectText(), true);
  LoadRawBlob(Value, 0);
  SetNullFlag(false);
}

// ---- Numbers ----

bool TKVRValue::ConvertAsBoolean() {
  // The same type: no conversion to choose.
  if (FDataType == dtBoolean) return ReadRawBoolean();
  // Reading treats whatever is not zero as true, so -1 and 0.3 are true. Text has to parse as a
  // boolean, and a byte value has to be exactly one byte long.
  if (IsText()) {
    bool Result = false;
    if (!TrySQLStrToBoolean(SourceText(), Result)) ReaderConversionError();
    return Result;
  }
  switch (FDataType) {
    case dtByte:
      return ReadFixed<uint8_t>() != 0;
    case dtBoolean:
      return ReadRawBoolean();
    case dtSmallInt:
      return ReadRawSmallInt() != 0;
    case dtInteger:
      return ReadRawInteger() != 0;
    case dtBigInt:
      return ReadRawLargeInt() != 0;
    case dtFloat:
      return ReadRawDouble() != 0.0;
    case dtDecimal:
      return ReadRawCurrency().Raw() != 0;
    default:
      ReaderConversionError();
  }
}

void TKVRValue::SetAsBoolean(bool Value) {
  if (IsText()) {
    StoreString(BooleanToSQLStr(Value));
    return;
  }
  switch (FDataType) {
    case dtByte: {
      const uint8_t B = Value ? 1 : 0;
      WriteFixedBytes(&B, 1, BooleanToSQLStr(Value));
      break;
    }
    case dtBoolean:
      WriteRawBoolean(Value);
      break;
    case dtSmallInt:
      WriteRawSmallInt(Value ? 1 : 0);
      break;
    case dtInteger:
      WriteRawInteger(Value ? 1 : 0);
      break;
    case dtBigInt:
      WriteRawLargeInt(Value ? 1 : 0);
      break;
    case dtFloat:
      WriteRawDouble(Value ? 1.0 : 0.0);
      break;
    case dtDecimal:
      // One whole unit is 10000 ten-thousandths. It has no decimals, so no rounding to the scale
      // is needed.
      WriteRawCurrency(Currency::FromRaw(Value ? CurrencyScale : 0));
      break;
    default:
      RaiseConversionError(BooleanToSQLStr(Value), true);
  }
  SetNullFlag(false);
}

// The shared reader behind the SmallInt, Integer and BigInt accessors. Width is the caller's size
// in bytes: it selects the length a byte value must have and decides whether a date or time stamp
// may be read at all. The result is 64 bits wide, and narrower callers check the range themselves.
int64_t TKVRValue::ReadWholeNumber(int32_t Width) {
  int64_t V = 0;
  if (IsText()) {
    if (!TryStrToLargeInt(SourceText(), V)) ReaderConversionError();
    return V;
  }
  switch (FDataType) {
    case dtByte:
      if (Width == 2) return ReadFixed<int16_t>();
      if (Width == 4) return ReadFixed<int32_t>();
      return ReadFixed<int64_t>();
    case dtBoolean:
      return ReadRawBoolean() ? 1 : 0;
    case dtSmallInt:
      return ReadRawSmallInt();
    case dtInteger:
      return ReadRawInteger();
    case dtBigInt:
      return ReadRawLargeInt();
    case dtDate:
    case dtTime:
      // Dates and times are 32-bit values and are given out only to the 4-byte reader. The time
      // stamp below likewise demands the 8-byte one.
      if (Width != 4) ReaderConversionError();
      return ReadRawInteger();
    case dtTimeStamp:
      if (Width != 8) ReaderConversionError();
      return ReadRawLargeInt();
    case dtFloat:
      // The fraction is cut, not rounded: -2.9 gives -2. NaN and numbers beyond 64 bits end in a
      // range error.
      if (!TruncToInt64(ReadRawDouble(), V)) ReaderRangeError();
      return V;
    case dtDecimal:
      return WholeUnits(ReadRawCurrency());
    case dtYearMonthInterval:
    case dtDayTimeInterval:
      return IntervalUnitCount();
    default:
      ReaderConversionError();
  }
}

// The shared writer behind the whole-number setters. Width tells how wide the caller's argument
// was, although Value arrives in 64 bits; ranges are checked against the target's type, not
// against Width.
void TKVRValue::WriteWholeNumber(int64_t Value, int32_t Width) {
  if (IsText()) {
    StoreString(LargeIntToStr(Value));
    return;
  }
  switch (FDataType) {
    case dtByte:
      // The first Width bytes of the little-endian image are the narrower number's own image.
      WriteFixedBytes(&Value, Width, LargeIntToStr(Value));
      break;
    case dtBoolean:
      // On storing, positive numbers are true and zero or negative ones false. SetAsCurrency and
      // SetAsDouble follow the same rule.
      WriteRawBoolean(Value >= 1);
      break;
    case dtSmallInt:
      if (!InRange<int16_t>(Value)) RaiseRangeError(LargeIntToStr(Value), true);
      WriteRawSmallInt(static_cast<int16_t>(Value));
      break;
    case dtInteger:
      if (!InRange<int32_t>(Value)) RaiseRangeError(LargeIntToStr(Value), true);
      // StoreInteger has already cleared the null flag, hence the return instead of a break.
      StoreInteger(static_cast<int32_t>(Value));
      return;
    case dtBigInt:
      WriteRawLargeInt(Value);
      break;
    case dtFloat:
      WriteRawDouble(static_cast<double>(Value));
      break;
    case dtDecimal: {
      int64_t Raw = 0;
      // Beyond about 922 trillion the product no longer fits 64 bits, and unchecked it would wrap.
      if (__builtin_mul_overflow(Value, CurrencyScale, &Raw)) RaiseRangeError(LargeIntToStr(Value), true);
      WriteRawCurrency(Currency::FromRaw(Raw));
      break;
    }
    case dtDate:
    case dtTime:
      // A width of 4 means Value came from a 32-bit argument, so the cast below loses nothing. A
      // negative number is refused as a conversion error, not as a range error.
      if (Width != 4 || Value < 0) RaiseConversionError(LargeIntToStr(Value), true);
      WriteRawInteger(static_cast<int32_t>(Value));
      break;
    case dtTimeStamp:
      if (Width != 8 || Value < 0) RaiseConversionError(LargeIntToStr(Value), true);
      WriteRawLargeInt(Value);
      break;
    case dtYearMonthInterval:
      // Checked here: a count of years this large would overflow in months.
      if (!InRange<int32_t>(Value)) RaiseRangeError(LargeIntToStr(Value), true);
      StoreIntervalUnits(Value);
      return;
    case dtDayTimeInterval:
      StoreIntervalUnits(Value);
      return;
    default:
      RaiseConversionError(LargeIntToStr(Value), true);
  }
  SetNullFlag(false);
}

int16_t TKVRValue::ConvertAsSmallInt() {
  // The same type: no conversion to choose.
  if (FDataType == dtSmallInt) return ReadRawSmallInt();
  // Reading through 64 bits first lets the check see the full number: a BigInt of 70000 raises
  // here, where a direct cast would give 4464.
  const int64_t V = ReadWholeNumber(sizeof(int16_t));
  if (!InRange<int16_t>(V)) ReaderRangeError();
  return static_cast<int16_t>(V);
}

void TKVRValue::SetAsSmallInt(int16_t Value) { WriteWholeNumber(Value, sizeof(int16_t)); }

int32_t TKVRValue::ConvertAsInteger() {
  // The same type: no conversion to choose.
  if (FDataType == dtInteger) return ReadRawInteger();
  const int64_t V = ReadWholeNumber(sizeof(int32_t));
  if (!InRange<int32_t>(V)) ReaderRangeError();
  return static_cast<int32_t>(V);
}

void TKVRValue::SetAsInteger(int32_t Value) {
  // The same type: no conversion to choose.
  if (FDataType == dtInteger) {
    StoreInteger(Value);
    return;
  }
  WriteWholeNumber(Value, sizeof(int32_t));
}

// No range check follows the reader, because its result is already of the type returned.
int64_t TKVRValue::ConvertAsLargeInt() {
  // The same type: no conversion to choose.
  if (FDataType == dtBigInt) return ReadRawLargeInt();
  return ReadWholeNumber(sizeof(int64_t));
}

void TKVRValue::SetAsLargeInt(int64_t Value) { WriteWholeNumber(Value, sizeof(int64_t)); }

Currency TKVRValue::ConvertAsCurrency() {
  // The same type: no conversion to choose.
  if (FDataType == dtDecimal) return ReadRawCurrency();
  if (IsText()) {
    Currency Result;
    if (!TrySQLStrToCurrency(SourceText(), Result)) ReaderConversionError();
    return Result;
  }
  switch (FDataType) {
    case dtByte:
      // A byte value holds the eight raw bytes of ten-thousandths, not a whole number, matching
      // what SetAsCurrency writes.
      return Currency::FromRaw(ReadFixed<int64_t>());
    case dtBoolean:
      return Currency::FromRaw(ReadRawBoolean() ? CurrencyScale : 0);
    case dtSmallInt:
      // The braces widen before the product, so it cannot overflow: even the largest Integer gives
      // 21474836470000. BigInt below has no such room and needs the checked product.
      return Currency::FromRaw(int64_t{ReadRawSmallInt()} * CurrencyScale);
    case dtInteger:
      return Currency::FromRaw(int64_t{ReadRawInteger()} * CurrencyScale);
    case dtBigInt: {
      int64_t Raw = 0;
      if (__builtin_mul_overflow(ReadRawLargeInt(), CurrencyScale, &Raw)) ReaderRangeError();
      return Currency::FromRaw(Raw);
    }
    case dtFloat: {
      int64_t Raw = 0;
      // Rounds to four decimals without regard to a target scale, since a reader knows none;
      // WriteRoundedCurrency applies the scale on storing.
      if (!DoubleToCurrencyRaw(ReadRawDouble(), Raw)) ReaderRangeError();
      return Currency::FromRaw(Raw);
    }
    case dtDecimal:
      return ReadRawCurrency();
    default:
      ReaderConversionError();
  }
}

void TKVRValue::SetAsCurrency(Currency Value) {
  if (IsText()) {
    StoreString(CurrencyToSQLStr(Value, 0));
    return;
  }
  switch (FDataType) {
    case dtByte: {
      const int64_t Raw = Value.Raw();
      WriteFixedBytes(&Raw, 8, CurrencyToSQLStr(Value, 0));
      break;
    }
    case dtBoolean:
      // One ten-thousandth is enough to count as true.
      WriteRawBoolean(Value.Raw() >= 1);
      break;
    case dtSmallInt:
      // The check sees the number after its fraction is cut, so 32767.9999 is stored in a SmallInt
      // as 32767 and 32768 raises.
      if (!InRange<int16_t>(WholeUnits(Value))) RaiseRangeError(CurrencyToSQLStr(Value, 0), true);
      WriteRawSmallInt(static_cast<int16_t>(WholeUnits(Value)));
      break;
    case dtInteger:
      if (!InRange<int32_t>(WholeUnits(Value))) RaiseRangeError(CurrencyToSQLStr(Value, 0), true);
      WriteRawInteger(static_cast<int32_t>(WholeUnits(Value)));
      break;
    case dtBigInt:
      // Dividing by 10000 makes the number smaller, so it fits a BigInt without a check.
      WriteRawLargeInt(WholeUnits(Value));
      break;
    case dtFloat:
      WriteRawDouble(static_cast<double>(Value.Raw()) / static_cast<double>(CurrencyScale));
      break;
    case dtDecimal:
      WriteRoundedCurrency(Value);
      break;
    default:
      RaiseConversionError(CurrencyToSQLStr(Value, 0), true);
  }
  SetNullFlag(false);
}

double TKVRValue::ConvertAsDouble() {
  // The same type: no conversion to choose.
  if (FDataType == dtFloat) return ReadRawDouble();
  if (IsText()) {
    double Result = 0;
    if (!TrySQLStrToDouble(SourceText(), Result)) ReaderConversionError();
    return Result;
  }
  switch (FDataType) {
    case dtByte:
      return ReadFixed<double>();
    case dtBoolean:
      return ReadRawBoolean() ? 1.0 : 0.0;
    case dtSmallInt:
      return ReadRawSmallInt();
    case dtInteger:
      return ReadRawInteger();
    case dtBigInt:
      return static_cast<double>(ReadRawLargeInt());
    case dtFloat:
      return ReadRawDouble();
    case dtDecimal:
      // The raw count is made a double before the division; an integer division would drop the
      // decimals.
      return static_cast<double>(ReadRawCurrency().Raw()) / static_cast<double>(CurrencyScale);
    default:
      ReaderConversionError();
  }
}

void TKVRValue::SetAsDouble(double Value) {
  if (IsText()) {
    StoreString(DoubleToSQLStr(Value));
    return;
  }
  switch (FDataType) {
    case dtByte:
      WriteFixedBytes(&Value, 8, DoubleToSQLStr(Value));
      break;
    case dtBoolean:
      // A fraction such as 0.3 is true, while zero, negative numbers and NaN are false.
      WriteRawBoolean(Value > 0);
      break;
    case dtSmallInt:
    case dtInteger:
    case dtBigInt: {
      int64_t V = 0;
      // The order matters: V has a meaning only once TruncToInt64 has succeeded. The range is
      // tested after the cut, so 32767.9 fits a SmallInt.
      if (!TruncToInt64(Value, V) || (FDataType == dtSmallInt && !InRange<int16_t>(V)) ||
          (FDataType == dtInteger && !InRange<int32_t>(V)))
        RaiseRangeError(DoubleToSQLStr(Value), true);
      if (FDataType == dtSmallInt)
        WriteRawSmallInt(static_cast<int16_t>(V));
      else if (FDataType == dtInteger)
        WriteRawInteger(static_cast<int32_t>(V));
      else
        WriteRawLargeInt(V);
      break;
    }
    case dtFloat:
      WriteRawDouble(Value);
      break;
    case dtDecimal: {
      int64_t Raw = 0;
      // Rounding goes to FScale in one step. Going through four decimals first would turn
      // 1.00499999 into 1.0050, which could then round up to 1.01 at scale 2, where the single
      // step gives 1.00.
      if (!RoundDoubleToCurrencyRaw(Value, FScale, Raw)) RaiseRangeError(DoubleToSQLStr(Value), true);
      WriteRawCurrency(Currency::FromRaw(Raw));
      break;
    }
    default:
      RaiseConversionError(DoubleToSQLStr(Value), true);
  }
  SetNullFlag(false);
}

// ---- Dates, times and time stamps ----

int32_t TKVRValue::ConvertAsDate() {
  // The same type: no conversion to choose.
  if (FDataType == dtDate) return ReadRawInteger();
  // Text is parsed as a date, a byte value must be exactly four bytes long, and a time stamp gives
  // its day without the time. Other types raise, plain numbers among them, although an Integer
  // accessor can read a date.
  if (IsText()) {
    int32_t Result = 0;
    if (!TrySQLStrToDateValue(SourceText(), Result)) ReaderConversionError();
    return Result;
  }
  switch (FDataType) {
    case dtByte:
      return ReadFixed<int32_t>();
    case dtDate:
      return ReadRawInteger();
    case dtTimeStamp:
      return TimeStampToDate(ReadRawLargeInt());
    default:
      ReaderConversionError();
  }
}

void TKVRValue::SetAsDate(int32_t Value) {
  if (IsText()) {
    StoreString(DateValueToSQLStr(Value));
    return;
  }
  switch (FDataType) {
    case dtByte:
      WriteFixedBytes(&Value, 4, DateValueToSQLStr(Value));
      break;
    case dtDate:
      WriteRawInteger(Value);
      break;
    case dtTimeStamp:
      // Of a stored time stamp nothing is kept: the date replaces the time of day as well.
      WriteRawLargeInt(DateToTimeStamp(Value));
      break;
    default:
      RaiseConversionError(DateValueToSQLStr(Value), true);
  }
  SetNullFlag(false);
}

int32_t TKVRValue::ConvertAsTime() {
  // The same type: no conversion to choose.
  if (FDataType == dtTime) return ReadRawInteger();
  if (IsText()) {
    int32_t Result = 0;
    if (!TrySQLStrToTimeValue(SourceText(), Result)) ReaderConversionError();
    return Result;
  }
  // A time stamp gives its time of day and loses the day. A date has no time to give, so it falls
  // to the default and raises.
  switch (FDataType) {
    case dtByte:
      return ReadFixed<int32_t>();
    case dtTime:
      return ReadRawInteger();
    case dtTimeStamp:
      return TimeStampToTime(ReadRawLargeInt());
    default:
      ReaderConversionError();
  }
}

void TKVRValue::SetAsTime(int32_t Value) {
  if (IsText()) {
    StoreString(TimeValueToSQLStr(Value, true));
    return;
  }
  switch (FDataType) {
    case dtByte:
      WriteFixedBytes(&Value, 4, TimeValueToSQLStr(Value, true));
      break;
    case dtTime:
      WriteRawInteger(Value);
      break;
    case dtTimeStamp:
      // A time stamp needs a day, so the current date is used and the time added to it. The stored
      // value therefore depends on the day of the call.
      WriteRawLargeInt(DateToTimeStamp(GetCurrentDate(false)) + Value);
      break;
    default:
      RaiseConversionError(TimeValueToSQLStr(Value, true), true);
  }
  SetNullFlag(false);
}

int64_t TKVRValue::ConvertAsTimeStamp() {
  // The same type: no conversion to choose.
  if (FDataType == dtTimeStamp) return ReadRawLargeInt();
  if (IsText()) {
    int64_t Result = 0;
    if (!TrySQLStrToTimeStampValue(SourceText(), Result)) ReaderConversionError();
    return Result;
  }
  // A date or a time is widened to a time stamp by its own conversion, while a byte value must
  // already hold all eight bytes of one.
  switch (FDataType) {
    case dtByte:
      return ReadFixed<int64_t>();
    case dtDate:
      return DateToTimeStamp(ReadRawInteger());
    case dtTime:
      return TimeToTimeStamp(ReadRawInteger());
    case dtTimeStamp:
      return ReadRawLargeInt();
    default:
      ReaderConversionError();
  }
}

void TKVRValue::SetAsTimeStamp(int64_t Value) {
  if (IsText()) {
    StoreString(TimeStampValueToSQLStr(Value, true));
    return;
  }
  switch (FDataType) {
    case dtByte:
      WriteFixedBytes(&Value, 8, TimeStampValueToSQLStr(Value, true));
      break;
    // Storing into a date or a time keeps just that half of the time stamp, so reading it back as
    // a time stamp does not restore the other half.
    case dtDate:
      WriteRawInteger(TimeStampToDate(Value));
      break;
    case dtTime:
      WriteRawInteger(TimeStampToTime(Value));
      break;
    case dtTimeStamp:
      WriteRawLargeInt(Value);
      break;
    default:
      RaiseConversionError(TimeStampValueToSQLStr(Value, true), true);
  }
  SetNullFlag(false);
}

double TKVRValue::AsDateTime() {
  if (IsText()) {
    int64_t TimeStamp = 0;
    if (!TrySQLStrToTimeStampValue(SourceText(), TimeStamp)) ReaderConversionError();
    return EngineTimeStampToDateTime(TimeStamp);
  }
  // The host form is a double. Each temporal type has its own conversion into it; a byte value is
  // taken as the eight-byte image of a time stamp.
  switch (FDataType) {
    case dtByte:
      return EngineTimeStampToDateTime(ReadFixed<int64_t>());
    case dtDate:
      return EngineDateToDateTime(ReadRawInteger());
    case dtTime:
      return EngineTimeToDateTime(ReadRawInteger());
    case dtTimeStamp:
      return EngineTimeStampToDateTime(ReadRawLargeInt());
    default:
      ReaderConversionError();
  }
}

void TKVRValue::SetAsDateTime(double Value) {
  // A host value that names no valid time stamp is this value's error, in its own words: the column
  // or parameter and, for the temporal types, the target type.
  int64_t TimeStamp = 0;
  // Converted once for the branches below. TimeStamp is meaningful only when Valid is true, so a
  // new branch has to test Valid before using it.
  const bool Valid = TryDateTimeToEngineTimeStamp(Value, TimeStamp);
  if (IsText()) {
    if (!Valid) RaiseConversionError(DoubleToSQLStr(Value), true);
    StoreString(TimeStampValueToSQLStr(TimeStamp, true));
    return;
  }
  switch (FDataType) {
    case dtByte:
      if (!Valid) RaiseConversionError(DoubleToSQLStr(Value), true);
      WriteFixedBytes(&TimeStamp, 8, TimeStampValueToSQLStr(TimeStamp, true));
      break;
    case dtDate:
      if (!Valid) RaiseRangeError(DoubleToSQLStr(Value), true);
      WriteRawInteger(TimeStampToDate(TimeStamp));
      break;
    case dtTime:
      if (!Valid) RaiseRangeError(DoubleToSQLStr(Value), true);
      WriteRawInteger(TimeStampToTime(TimeStamp));
      break;
    case dtTimeStamp:
      if (!Valid) RaiseRangeError(DoubleToSQLStr(Value), true);
      WriteRawLargeInt(TimeStamp);
      break;
    default:
      // The target takes no date-time at all, so Valid is not consulted; DateTimeText copes with
      // both a valid and an invalid number for the message.
      RaiseConversionError(DateTimeText(Value), true);
  }
  SetNullFlag(false);
}

// ---- Intervals ----

int32_t TKVRValue::AsYearMonthInterval() {
  if (IsText()) {
    int32_t Result = 0;
    if (!TrySQLStrToYearMonthValue(SourceText(), subYearToMonth, Result)) ReaderConversionError();
    return Result;
  }
  // A plain number means months here: 5 reads as 5 months. GetYearMonthInterval lets the caller's
  // sub-type decide instead and can read the same 5 as 60 months.
  if (IsNumberType(FDataType)) return AsInteger();
  switch (FDataType) {
    case dtByte:
      return ReadFixed<int32_t>();
    case dtYearMonthInterval:
      return ReadRawInteger();
    default:
      ReaderConversionError();
  }
}

// Value is a count of months. Text is written in the year-to-month form, the one
// AsYearMonthInterval parses, so the two agree on the format.
void TKVRValue::SetAsYearMonthInterval(int32_t Value) {
  if (IsText()) {
    StoreString(YearMonthValueToSQLStr(Value, subYearToMonth));
    return;
  }
  switch (FDataType) {
    case dtByte:
      WriteFixedBytes(&Value, 4, YearMonthValueToSQLStr(Value, subYearToMonth));
      break;
    case dtYearMonthInterval:
      WriteRawInteger(Value);
      break;
    default:
      RaiseConversionError(YearMonthValueToSQLStr(Value, subYearToMonth), true);
  }
  SetNullFlag(false);
}

int64_t TKVRValue::AsDayTimeInterval() {
  if (IsText()) {
    int64_t Result = 0;
    if (!TrySQLStrToDayTimeValue(SourceText(), subDayToMSecond, Result)) ReaderConversionError();
    return Result;
  }
  // A plain number means days: 2 gives 172800000 milliseconds. Going through AsInteger keeps the
  // count within 32 bits, so the 64-bit product cannot overflow.
  if (IsNumberType(FDataType)) return int64_t{AsInteger()} * KVRMSecsPerDay;
  switch (FDataType) {
    case dtByte:
      return ReadFixed<int64_t>();
    case dtDayTimeInterval:
      return ReadRawLargeInt();
    default:
      ReaderConversionError();
  }
}

// Value counts milliseconds. It goes into an interval unchanged, without being cut to the units of
// this value's sub-type; text is written in the full day-to-millisecond form.
void TKVRValue::SetAsDayTimeInterval(int64_t Value) {
  if (IsText()) {
    StoreString(DayTimeValueToSQLStr(Value, subDayToMSecond));
    return;
  }
  switch (FDataType) {
    case dtByte:
      WriteFixedBytes(&Value, 8, DayTimeValueToSQLStr(Value, subDayToMSecond));
      break;
    case dtDayTimeInterval:
      WriteRawLargeInt(Value);
      break;
    default:
      RaiseConversionError(DayTimeValueToSQLStr(Value, subDayToMSecond), true);
  }
  SetNullFlag(false);
}

// IntervalType is the sub-type the caller wants and may differ from this value's own FSubType. The
// result is in months and, for a year sub-type read from bytes or an interval, cut to whole years.
int32_t TKVRValue::GetYearMonthInterval(int32_t IntervalType) {
  if (IsText()) {
    int32_t Result = 0;
    if (!TrySQLStrToYearMonthValue(SourceText(), IntervalType, Result)) ReaderConversionError();
    return Result;
  }
  if (IsNumberType(FDataType)) {
    if (IntervalType == subMonth) return AsInteger();
    if (IntervalType == subYear) {
      // The product is formed in 64 bits so that the check can see an overflow that 32 bits would
      // hide.
      const int64_t Months = int64_t{AsInteger()} * 12;
      if (!InRange<int32_t>(Months)) ReaderRangeError();
      return static_cast<int32_t>(Months);
    }
    ReaderConversionError();
  }
  switch (FDataType) {
    case dtByte:
      return NormaliseYearMonth(ReadFixed<int32_t>(), IntervalType);
    case dtLargeObject: {
      // A BLOB holds the count as the little-endian image that SetYearMonthInterval stores.
      const uint8_t* Buffer = nullptr;
      int32_t Count = 0;
      GetRawByteBuffer(Buffer, Count);
      int32_t V = 0;
      // At most four bytes are copied. A shorter object leaves the high bytes zero, so an empty
      // one reads as 0 months.
      if (Count > 0) std::memcpy(&V, Buffer, static_cast<size_t>(Count < 4 ? Count : 4));
      return NormaliseYearMonth(V, IntervalType);
    }
    case dtYearMonthInterval:
      return NormaliseYearMonth(ReadRawInteger(), IntervalType);
    default:
      ReaderConversionError();
  }
}

// Works like GetYearMonthInterval but in milliseconds: IntervalType gives the unit of a plain
// number and the unit to which a stored interval is cut.
int64_t TKVRValue::GetDayTimeInterval(int32_t IntervalType) {
  if (IsText()) {
    int64_t Result = 0;
    if (!TrySQLStrToDayTimeValue(SourceText(), IntervalType, Result)) ReaderConversionError();
    return Result;
  }
  if (IsNumberType(FDataType)) {
    const int64_t Unit = SingleUnit(IntervalType);
    if (Unit == 0) ReaderConversionError();
    // A count of days goes through AsInteger, so one beyond 32 bits raises there; smaller units
    // may use the full 64 bits. The checked product below covers both cases.
    const int64_t Count = Unit == KVRMSecsPerDay ? int64_t{AsInteger()} : AsLargeInt();
    int64_t MSecs = 0;
    if (__builtin_mul_overflow(Count, Unit, &MSecs)) ReaderRangeError();
    return MSecs;
  }
  switch (FDataType) {
    case dtByte:
      return NormaliseDayTime(ReadFixed<int64_t>(), IntervalType);
    case dtDayTimeInterval:
      return NormaliseDayTime(ReadRawLargeInt(), IntervalType);
    default:
      ReaderConversionError();
  }
}

void TKVRValue::SetYearMonthInterval(int32_t Value, int32_t IntervalType) {
  if (IsText()) {
    StoreString(YearMonthValueToSQLStr(Value, IntervalType));
    return;
  }
  if (IsNumberType(FDataType)) {
    // Months are turned back into the number's unit, with the rest cut: 29 months stored as years
    // give 2. SetAsInteger then checks the target's range and clears the null flag.
    if (IntervalType == subMonth)
      SetAsInteger(Value);
    else if (IntervalType == subYear)
      SetAsInteger(Value / 12);
    else
      RaiseConversionError(YearMonthValueToSQLStr(Value, IntervalType), true);
    return;
  }
  switch (FDataType) {
    case dtByte:
    // The large object is accepted next to the byte type, so GetYearMonthInterval can read the
    // count back from it.
    case dtLargeObject:
      // The count's little-endian image, whatever the byte value's sub-type.
      WriteRawBytes(reinterpret_cast<const uint8_t*>(&Value), 4);
      break;
    case dtYearMonthInterval:
      WriteRawInteger(Value);
      break;
    default:
      RaiseConversionError(YearMonthValueToSQLStr(Value, IntervalType), true);
  }
  SetNullFlag(false);
}

void TKVRValue::SetDayTimeInterval(int64_t Value, int32_t IntervalType) {
  if (IsText()) {
    StoreString(DayTimeValueToSQLStr(Value, IntervalType));
    return;
  }
  if (IsNumberType(FDataType)) {
    const int64_t Unit = SingleUnit(IntervalType);
    // The test for 0 protects the division below, and a compound sub-type has no single number to
    // store.
    if (Unit == 0) RaiseConversionError(DayTimeValueToSQLStr(Value, IntervalType), true);
    const int64_t Count = Value / Unit;
    if (Unit == KVRMSecsPerDay) {
      // SetAsInteger takes 32 bits, so a larger count of days must raise before the cast. This
      // holds even for a BigInt target, just as reading days goes through AsInteger.
      if (!InRange<int32_t>(Count)) RaiseRangeError(LargeIntToStr(Count), true);
      SetAsInteger(static_cast<int32_t>(Count));
    } else {
      SetAsLargeInt(Count);
    }
    return;
  }
  switch (FDataType) {
    case dtByte:
    case dtLargeObject:
      // Writes the eight bytes of the millisecond count as they are in memory, without the check
      // of length and sub-type that WriteFixedBytes makes.
      WriteRawBytes(reinterpret_cast<const uint8_t*>(&Value), 8);
      break;
    case dtDayTimeInterval:
      WriteRawLargeInt(Value);
      break;
    default:
      RaiseConversionError(DayTimeValueToSQLStr(Value, IntervalType), true);
  }
  SetNullFlag(false);
}

// ---- Variants ----

Variant TKVRValue::AsVariant() {
  // Null has to be settled before the reads, which would hand out the raw content of a null value
  // as if it were data.
  if (Null()) return Variant::Null();
  if (IsText()) return Variant::FromUString(AsString());
  switch (FDataType) {
    case dtByte:
    case dtLargeObject:
      return Variant::FromBytes(AsBytes());
    case dtBoolean:
      return Variant::FromBoolean(ReadRawBoolean());
    case dtSmallInt:
      return Variant::FromSmallInt(ReadRawSmallInt());
    case dtInteger:
      return Variant::FromInteger(ReadRawInteger());
    case dtBigInt:
      return Variant::FromInt64(ReadRawLargeInt());
    case dtFloat:
      return Variant::FromDouble(ReadRawDouble());
    case dtDecimal:
      return Variant::FromCurrency(ReadRawCurrency());
    case dtDate:
    case dtTime:
    case dtTimeStamp:
      // The three temporal types share the host's date form, so the variant no longer tells a date
      // from a time stamp.
      return Variant::FromDate(AsDateTime());
    case dtYearMonthInterval:
      // Intervals leave as bare counts, months here and milliseconds below; their sub-type is lost
      // to the receiver.
      return Variant::FromInteger(ReadRawInteger());
    case dtDayTimeInterval:
      return Variant::FromInt64(ReadRawLargeInt());
    default:
      return Variant::Null();
  }
}

void TKVRValue::SetAsVariant(const Variant& Value) {
  if (Value.IsEmptyOrNull()) {
    SetNull(true);
    return;
  }
  // Decides how a string variant is stored: a binary target takes its characters as raw bytes,
  // whereas SetAsString would parse them as hexadecimal text.
  const bool ByteTarget = FDataType == dtByte || IsBlob();
  switch (Value.VarType()) {
    case vtByteArray:
      // Bytes are refused for types other than these two, so a byte array is not taken as the
      // image of a number here, although SetAsBytes itself would do that.
      if (FDataType != dtByte && FDataType != dtLargeObject) RaiseConversionError(BytesToHexStr(Value.Bytes()), false);
      SetAsBytes(Value.Bytes());
      return;
    case vtShortInt:
    case vtByte:
    case vtSmallInt:
      // An unsigned byte reaches at most 255 and fits 16 bits, so the three small types can share
      // one setter.
      SetAsSmallInt(static_cast<int16_t>(Value.Int()));
      return;
    case vtWord:
    case vtInteger:
      // An unsigned word can reach 65535, beyond a SmallInt, and therefore takes the 32-bit path.
      SetAsInteger(static_cast<int32_t>(Value.Int()));
      return;
    case vtLongWord:
    case vtInt64:
      // An unsigned 32-bit number can reach 4294967295 and would turn negative in the 32-bit
      // setter, so it goes through 64 bits.
      SetAsLargeInt(Value.Int());
      return;
    case vtSingle:
    case vtDouble:
      // A floating number stored into a date, time or time stamp is taken as a host date-time;
      // SetAsDouble would raise for these types.
      if (IsDateTimeType(FDataType))
        SetAsDateTime(Value.Float());
      else
        SetAsDouble(Value.Float());
      return;
    case vtCurrency:
      SetAsCurrency(Value.CurrencyValue());
      return;
    case vtDate:
      SetAsDateTime(Value.Float());
      return;
    case vtBoolean:
      SetAsBoolean(Value.Bool());
      return;
    case vtOleStr:
    case vtUString:
      if (ByteTarget) {
        const std::u16string& Text = Value.Text();
        // Each UTF-16 unit gives two bytes in memory order, so "ab" is stored as 61 00 62 00.
        TKVRBytes Units(Text.size() * 2);
        // An empty text leaves an empty array and skips the copy, since the data pointer of an
        // empty vector may be null.
        if (!Text.empty()) std::memcpy(Units.data(), Text.data(), Units.size());
        SetAsBytes(Units);
      } else {
        SetAsString(Value.Text());
      }
      return;
    case vtString:
      // An 8-bit string gives one byte per character, so the same letters take half the bytes they
      // take from a wide string.
      if (ByteTarget)
        SetAsBytes(TKVRBytes(Value.AnsiText().begin(), Value.AnsiText().end()));
      else
        SetAsString(AnsiToUnicode(Value.AnsiText(), 0));
      return;
    default:
      RaiseConversionError(u"", true);
  }
}

}  // namespace kvr
