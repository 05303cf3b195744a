// Compare of TKVRValue: the single ordering of the engine (operators, sorting, index keys, ranges).
// Same-type text and bytes compare the stored buffers in place; mixed types convert the right operand
// into the left operand's type through scratch fields, so a compare allocates nothing once warm.
#include "engine/base/kvrcollate.h"
#include "engine/values/kvrvalue.h"

namespace kvr {

namespace {

// Orders one value against another, with the left operand's type deciding how. Compare settles
// nulls first, then sends operands of equal data type to CompareSameType, which reads both raw
// values as they are, and the rest to CompareConverted, which turns the right operand into the
// left one's type. Text of equal data type but different character set crosses over from the first
// to the second. CompareConverted may overwrite this object's FString1, FString2 and FBytes2, so a
// compare touches scratch state although neither value changes.
template <class T>
int32_t CompareNumbers(T A, T B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

// Equal 0, smaller -1, otherwise 1: a NaN on either side sorts after.
int32_t CompareDoubles(double A, double B) {
  // Zero and minus zero pass this test, so they count as equal although their bits differ.
  if (A == B) return 0;
  return A < B ? -1 : 1;
}

}  // namespace

// PartialLength, CaseInsensitive and CompareCollation matter for text alone; the other types
// ignore them. ValueToCompare is not const because its accessors may fill its own scratch fields.
int32_t TKVRValue::Compare(TKVRValue& ValueToCompare, int32_t PartialLength, bool CaseInsensitive,
                           int32_t CompareCollation) {
  const bool ThisNull = Null();
  const bool OtherNull = ValueToCompare.Null();
  // Two nulls are equal and a null is smaller than a value, so an ascending sort puts nulls first.
  // The test comes before the raw reads because the code below does not ask for null again.
  if (ThisNull || OtherNull) return ThisNull == OtherNull ? 0 : (ThisNull ? -1 : 1);
  if (FDataType != ValueToCompare.FDataType)
    return CompareConverted(ValueToCompare, PartialLength, CaseInsensitive, CompareCollation);
  return CompareSameType(ValueToCompare, PartialLength, CaseInsensitive, CompareCollation);
}

// The data types must already be equal; sub-type and scale may still differ.
int32_t TKVRValue::CompareSameType(TKVRValue& ValueToCompare, int32_t PartialLength, bool CaseInsensitive,
                                   int32_t CompareCollation) {
  switch (FDataType) {
    case dtCharacter:
    case dtLargeObject:
      // The detour to CompareConverted cannot loop back: that method tests IsText first and
      // returns from within that branch.
      if (IsText()) {
        // The buffers are read in this value's width; a value of the other width is compared as text
        // so that its buffer is never read past its end.
        if (ValueToCompare.FCharacterSet != FCharacterSet)
          return CompareConverted(ValueToCompare, PartialLength, CaseInsensitive, CompareCollation);
        if (FCharacterSet == csAnsi) {
          const char* A = nullptr;
          const char* B = nullptr;
          int32_t ALength = 0;
          int32_t BLength = 0;
          GetRawAnsiBuffer(A, ALength);
          ValueToCompare.GetRawAnsiBuffer(B, BLength);
          return CompareAnsiBufCollated(CompareCollation, A, ALength, B, BLength, PartialLength, CaseInsensitive);
        }
        if (FCharacterSet == csUnicode) {
          // In place: row slots lie at any offset.
          const void* A = nullptr;
          const void* B = nullptr;
          int32_t ALength = 0;
          int32_t BLength = 0;
          GetRawUnicodeUnits(A, ALength);
          ValueToCompare.GetRawUnicodeUnits(B, BLength);
          return CompareWideBytesCollated(CompareCollation, A, ALength, B, BLength, PartialLength, CaseInsensitive);
        }
        return 0;
      }
      // A large object that is not text is ordered by its bytes, without collation or case
      // folding.
      [[fallthrough]];
    case dtByte: {
      const uint8_t* A = nullptr;
      const uint8_t* B = nullptr;
      int32_t ALength = 0;
      int32_t BLength = 0;
      GetRawByteBuffer(A, ALength);
      ValueToCompare.GetRawByteBuffer(B, BLength);
      return CompareByteBuffers(A, ALength, B, BLength);
    }
    case dtBoolean:
      return CompareNumbers<int>(ReadRawBoolean(), ValueToCompare.ReadRawBoolean());
    case dtSmallInt:
      return CompareNumbers<int32_t>(ReadRawSmallInt(), ValueToCompare.ReadRawSmallInt());
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval:
      // Year-month intervals hold months whatever their sub-type, so 2 years and 24 months are
      // both 24 and equal.
      return CompareNumbers(ReadRawInteger(), ValueToCompare.ReadRawInteger());
    case dtBigInt:
    case dtTimeStamp:
    case dtDayTimeInterval:
      return CompareNumbers(ReadRawLargeInt(), ValueToCompare.ReadRawLargeInt());
    case dtDecimal:
      // Raw counts ten-thousandths whatever the scale, so 1.5 and 1.50 are both 15000.
      return CompareNumbers(ReadRawCurrency().Raw(), ValueToCompare.ReadRawCurrency().Raw());
    case dtFloat:
      return CompareDoubles(ReadRawDouble(), ValueToCompare.ReadRawDouble());
    default:
      return 0;
  }
}

int32_t TKVRValue::CompareConverted(TKVRValue& ValueToCompare, int32_t PartialLength, bool CaseInsensitive,
                                    int32_t CompareCollation) {
  if (IsText()) {
    // The right operand's text goes into this object's FString2, which leaves FString1 free for
    // the left side below.
    ValueToCompare.ReadAsString(FString2);
    if (FCharacterSet == csUnicode) {
      const void* A = nullptr;
      int32_t ALength = 0;
      GetRawUnicodeUnits(A, ALength);
      return CompareWideBytesCollated(CompareCollation, A, ALength, FString2.data(),
                                      static_cast<int32_t>(FString2.size()), PartialLength, CaseInsensitive);
    }
    ReadRawString(FString1);
    return CompareStrCollated(CompareCollation, FString1, FString2, PartialLength, CaseInsensitive);
  }
  switch (FDataType) {
    case dtByte:
    case dtLargeObject: {
      // FBytes2 takes the right side as bytes, while the left side is still read in place.
      ValueToCompare.ReadAsBytes(FBytes2);
      const uint8_t* A = nullptr;
      int32_t ALength = 0;
      GetRawByteBuffer(A, ALength);
      return CompareByteBuffers(A, ALength, FBytes2.data(), static_cast<int32_t>(FBytes2.size()));
    }
    case dtBoolean:
      return CompareNumbers<int>(ReadRawBoolean(), ValueToCompare.AsBoolean());
    case dtSmallInt:
    case dtInteger:
    case dtBigInt: {
      const int64_t This = AsLargeInt();
      switch (ValueToCompare.FDataType) {
        case dtBoolean:
        case dtSmallInt:
        case dtInteger:
        case dtBigInt:
          return CompareNumbers(This, ValueToCompare.AsLargeInt());
        case dtFloat:
          return CompareDoubles(static_cast<double>(This), ValueToCompare.AsDouble());
        case dtDecimal:
          // Exact in 128 bits: this value times 10000 may leave the 64-bit range.
          return CompareNumbers<__int128>(static_cast<__int128>(This) * 10000, ValueToCompare.AsCurrency().Raw());
        default:
          return 0;
      }
    }
    case dtFloat:
      return CompareDoubles(ReadRawDouble(), ValueToCompare.AsDouble());
    case dtDecimal:
      switch (ValueToCompare.FDataType) {
        case dtBoolean:
        case dtSmallInt:
        case dtInteger:
        case dtBigInt:
          // The integer side exactly, so that a BigInt beyond the Decimal range still orders.
          return CompareNumbers<__int128>(ReadRawCurrency().Raw(),
                                          static_cast<__int128>(ValueToCompare.AsLargeInt()) * 10000);
        default:
          // A Float on the right is rounded to ten-thousandths first: against Decimal 1.2346 a
          // Float of 1.23456 becomes 12346 and compares equal.
          return CompareNumbers(ReadRawCurrency().Raw(), ValueToCompare.AsCurrency().Raw());
      }
    case dtDate:
      return CompareNumbers(ReadRawInteger(), ValueToCompare.AsDate());
    case dtTime:
      return CompareNumbers(ReadRawInteger(), ValueToCompare.AsTime());
    case dtTimeStamp:
      // Against a date only the day counts, so a time stamp at noon equals its own date. A date on
      // the left gives the same answer, since AsDate drops the time there.
      if (ValueToCompare.FDataType == dtDate)
        return CompareNumbers(AsDate(), ValueToCompare.ReadRawInteger());
      return CompareNumbers(ReadRawLargeInt(), ValueToCompare.AsTimeStamp());
    case dtYearMonthInterval:
      // The right side is read in this value's sub-type: against a year interval the number 3
      // means 3 years, so 36 months are compared.
      return CompareNumbers(ReadRawInteger(), ValueToCompare.GetYearMonthInterval(FSubType));
    case dtDayTimeInterval:
      return CompareNumbers(ReadRawLargeInt(), ValueToCompare.GetDayTimeInterval(FSubType));
    default:
      return 0;
  }
}

}  // namespace kvr
