// Builders of typed contained values and byte-dump helpers shared by the value tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrerror.h"
#include "engine/values/kvrcontained.h"
#include "engine/values/kvrtype.h"
#include "platform/rtl/rtlutf.h"

namespace kvr::test {

using TValuePtr = std::unique_ptr<TKVRContainedValue>;

// A contained value that keeps to its declared length, as parameters and casts do.
class TDeclaredValue : public TKVRContainedValue {
 public:
  explicit TDeclaredValue(int32_t CharacterSetToUse) : TKVRContainedValue(CharacterSetToUse, true) {}
};

// Types a fresh value the way owners do: data type, sub-type, length, scale, collation.
inline TValuePtr Typed(int32_t DataType, int32_t SubType = 0, int32_t Length = 0, int32_t Scale = 0,
                       int32_t CharacterSet = csUnicode, int32_t Collation = 0, bool Declared = false) {
  TValuePtr V = Declared ? std::make_unique<TDeclaredValue>(CharacterSet) : std::make_unique<TKVRContainedValue>(CharacterSet);
  V->SetDataType(DataType);
  V->SetSubType(SubType);
  V->SetLength(Length);
  V->SetScale(Scale);
  V->SetCollation(Collation);
  return V;
}

inline TValuePtr NullOf(int32_t DataType, int32_t SubType = 0) { return Typed(DataType, SubType); }

inline TValuePtr Text(std::u16string_view S, int32_t CharacterSet = csUnicode, int32_t Collation = 0) {
  auto V = Typed(dtCharacter, subVarLength, 0, 0, CharacterSet, Collation);
  V->SetAsString(S);
  return V;
}
inline TValuePtr Clob(std::u16string_view S, int32_t CharacterSet = csUnicode) {
  auto V = Typed(dtLargeObject, subCLOB, 0, 0, CharacterSet);
  V->SetAsString(S);
  return V;
}
inline TValuePtr Bytes(std::initializer_list<uint8_t> B, int32_t SubType = subVarLength, int32_t Length = 0) {
  auto V = Typed(dtByte, SubType, Length);
  V->SetAsBytes(TKVRBytes(B));
  return V;
}
inline TValuePtr Blob(std::initializer_list<uint8_t> B) {
  auto V = Typed(dtLargeObject, subBLOB);
  V->SetAsBytes(TKVRBytes(B));
  return V;
}
inline TValuePtr Bool(bool B) {
  auto V = Typed(dtBoolean);
  V->SetAsBoolean(B);
  return V;
}
inline TValuePtr Small(int16_t I) {
  auto V = Typed(dtSmallInt);
  V->SetAsSmallInt(I);
  return V;
}
inline TValuePtr Int(int32_t I) {
  auto V = Typed(dtInteger);
  V->SetAsInteger(I);
  return V;
}
inline TValuePtr Big(int64_t I) {
  auto V = Typed(dtBigInt);
  V->SetAsLargeInt(I);
  return V;
}
inline TValuePtr Flt(double D) {
  auto V = Typed(dtFloat);
  V->SetAsDouble(D);
  return V;
}
// A Decimal holding Raw ten-thousandths, with the given scale.
inline TValuePtr Dec(int64_t Raw, int32_t Scale = 4) {
  auto V = Typed(dtDecimal, 0, 0, Scale);
  V->SetNullFlag(false);
  V->WriteRawCurrency(Currency::FromRaw(Raw));
  return V;
}
// Day number of a calendar date, computed independently of the engine's calendar code.
inline int32_t DayNumber(int32_t Year, int32_t Month, int32_t Day) {
  static const int32_t Before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  const int32_t Y = Year - 1;
  return Y * 365 + Y / 4 - Y / 100 + Y / 400 + Before[Month - 1] + (Leap && Month > 2 ? 1 : 0) + Day;
}
inline TValuePtr DateOf(int32_t Year, int32_t Month, int32_t Day) {
  auto V = Typed(dtDate);
  V->SetAsDate(DayNumber(Year, Month, Day));
  return V;
}
inline TValuePtr TimeOf(int32_t MSecs) {
  auto V = Typed(dtTime);
  V->SetAsTime(MSecs);
  return V;
}
inline TValuePtr StampOf(int64_t Stamp) {
  auto V = Typed(dtTimeStamp);
  V->SetAsTimeStamp(Stamp);
  return V;
}
inline TValuePtr YearMonth(int32_t Months, int32_t SubType) {
  auto V = Typed(dtYearMonthInterval, SubType);
  V->SetAsYearMonthInterval(Months);
  return V;
}
inline TValuePtr DayTime(int64_t MSecs, int32_t SubType) {
  auto V = Typed(dtDayTimeInterval, SubType);
  V->SetAsDayTimeInterval(MSecs);
  return V;
}

// "00 02 0A" style dump of a byte range.
inline std::string Hex(const uint8_t* Data, size_t Count) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Result;
  for (size_t I = 0; I < Count; ++I) {
    if (I) Result += ' ';
    Result += Digits[Data[I] >> 4];
    Result += Digits[Data[I] & 15];
  }
  return Result;
}
inline std::string Hex(const TKVRMemoryStream& Stream) { return Hex(Stream.Memory(), static_cast<size_t>(Stream.Size())); }
inline std::string Hex(const TKVRBytes& Bytes) { return Hex(Bytes.data(), Bytes.size()); }

// The stream form of a value in a stream of the given character set.
inline std::string Saved(TKVRValue& V, int32_t StreamCharacterSet = csUnicode) {
  TKVRMemoryStream S(StreamCharacterSet);
  V.Save(S);
  return Hex(S);
}

// The engine message of a value error without its code prefix.
inline std::u16string ValueError(std::u16string_view Subject, std::u16string_view Detail) {
  return u"An error occurred with the value " + std::u16string(Subject) + u" (" + std::u16string(Detail) + u")";
}

inline std::string Utf8(std::u16string_view S) { return Utf16ToUtf8(S); }

}  // namespace kvr::test
