// The platform's variant: one value of a small set of kinds (empty, Null, integers of each width, floats,
// currency, date-time, Boolean, 16-bit and 8-bit strings, byte arrays), as the data-access layer hands
// values to and from the engine. Plain value type; any thread may use its own copies.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/rtl/rtlcurrency.h"

namespace kvr {

// The kind of a variant. A date holds the host date-time double (days since 1899-12-30).
enum TVarType : uint8_t {
  vtEmpty,
  vtNull,
  vtShortInt,  // signed 8-bit
  vtByte,      // unsigned 8-bit
  vtSmallInt,  // signed 16-bit
  vtWord,      // unsigned 16-bit
  vtInteger,   // signed 32-bit
  vtLongWord,  // unsigned 32-bit
  vtInt64,
  vtUInt64,
  vtSingle,
  vtDouble,
  vtCurrency,
  vtDate,
  vtBoolean,
  vtOleStr,   // 16-bit string of the automation kind
  vtUString,  // the native 16-bit string
  vtString,   // 8-bit string
  vtByteArray
};

class Variant {
 public:
  // An empty variant.
  Variant() = default;

  static Variant Null();
  static Variant FromShortInt(int8_t Value) { return Variant(vtShortInt, int64_t{Value}); }
  static Variant FromByte(uint8_t Value) { return Variant(vtByte, int64_t{Value}); }
  static Variant FromSmallInt(int16_t Value) { return Variant(vtSmallInt, int64_t{Value}); }
  static Variant FromWord(uint16_t Value) { return Variant(vtWord, int64_t{Value}); }
  static Variant FromInteger(int32_t Value) { return Variant(vtInteger, int64_t{Value}); }
  static Variant FromLongWord(uint32_t Value) { return Variant(vtLongWord, int64_t{Value}); }
  static Variant FromInt64(int64_t Value) { return Variant(vtInt64, Value); }
  static Variant FromUInt64(uint64_t Value) { return Variant(vtUInt64, Value); }
  static Variant FromSingle(float Value) { return Variant(vtSingle, double{Value}); }
  static Variant FromDouble(double Value) { return Variant(vtDouble, Value); }
  static Variant FromCurrency(Currency Value) { return Variant(vtCurrency, Value); }
  static Variant FromDate(double Value) { return Variant(vtDate, Value); }
  static Variant FromBoolean(bool Value) { return Variant(vtBoolean, Value); }
  static Variant FromOleStr(std::u16string Value) { return Variant(vtOleStr, std::move(Value)); }
  static Variant FromUString(std::u16string Value) { return Variant(vtUString, std::move(Value)); }
  static Variant FromString(std::string Value) { return Variant(vtString, std::move(Value)); }
  static Variant FromBytes(std::vector<uint8_t> Value) { return Variant(vtByteArray, std::move(Value)); }

  TVarType VarType() const { return FType; }
  // True for the empty and the Null variant: the ones that carry no value.
  bool IsEmptyOrNull() const { return FType == vtEmpty || FType == vtNull; }
  bool IsArray() const { return FType == vtByteArray; }

  // Each reader answers the value of its own kinds and raises EVariantError for any other:
  // Int the signed integer kinds (vtShortInt to vtInt64, vtUInt64 excluded), UInt vtUInt64, Float
  // vtSingle, vtDouble and vtDate, Text the 16-bit strings, AnsiText vtString, Bytes vtByteArray.
  int64_t Int() const;
  uint64_t UInt() const;
  double Float() const;
  Currency CurrencyValue() const;
  bool Bool() const;
  const std::u16string& Text() const;
  const std::string& AnsiText() const;
  const std::vector<uint8_t>& Bytes() const;

  // Same kind and same value (a NaN float equals nothing).
  bool operator==(const Variant& Other) const;

 private:
  using TStorage =
      std::variant<std::monostate, int64_t, uint64_t, double, Currency, bool, std::u16string, std::string,
                   std::vector<uint8_t>>;
  template <class T>
  Variant(TVarType Type, T&& Value) : FType(Type), FValue(std::forward<T>(Value)) {}
  template <class T>
  const T& Get() const;

  TVarType FType = vtEmpty;
  TStorage FValue;
};

}  // namespace kvr
