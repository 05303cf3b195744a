// The script interpreter's value: empty, Null, a 64-bit integer, a float (dates are floats: host
// date-times), a Boolean, a text or a reference to a host object with the script class that binds it.
// Numbers and Booleans are held without allocation. Plain value type; any thread may use its own copies.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlvariant.h"

namespace kvr {

class TObject;
class TScriptClass;

enum TScriptValueKind : uint8_t { svEmpty, svNull, svInteger, svFloat, svBoolean, svString, svObject };

// Raised by the interpreter: compile errors carry no position here (see TScriptEngine), run-time errors
// leave Execute as EScriptRuntimeError.
class EScriptError : public Exception {
 public:
  explicit EScriptError(std::u16string Message) : Exception(std::move(Message)) {}
};

class TScriptValue {
 public:
  TScriptValue() = default;

  static TScriptValue Null() { return TScriptValue(svNull); }
  static TScriptValue FromInteger(int64_t Value) {
    TScriptValue V(svInteger);
    V.FInt = Value;
    return V;
  }
  static TScriptValue FromFloat(double Value) {
    TScriptValue V(svFloat);
    V.FFloat = Value;
    return V;
  }
  static TScriptValue FromBoolean(bool Value) {
    TScriptValue V(svBoolean);
    V.FInt = Value ? 1 : 0;
    return V;
  }
  static TScriptValue FromString(std::u16string Value) {
    TScriptValue V(svString);
    V.FText = std::move(Value);
    return V;
  }
  // Object may be nullptr (the script's nil); Class is the binding its members are looked up in.
  static TScriptValue FromObject(TObject* Object, const TScriptClass* Class) {
    TScriptValue V(svObject);
    V.FObject = Object;
    V.FClass = Class;
    return V;
  }
  // The platform variant's value: integer kinds become integers (an unsigned one above the signed range
  // raises EScriptError), floats, currency and dates floats, texts strings; a byte array raises.
  static TScriptValue FromVariant(const Variant& Value);

  TScriptValueKind Kind() const { return FKind; }
  bool IsEmptyOrNull() const { return FKind == svEmpty || FKind == svNull; }
  bool IsNumber() const { return FKind == svInteger || FKind == svFloat; }

  // Converting readers; each raises EScriptError "Could not convert <text> to <type>" for a value
  // without a form of that type. Empty and Null read as 0, 0.0, false and ''; an object as its
  // address for nothing (raises) except AsObject. Floats become integers rounded to nearest, ties to
  // even; texts read by the C locale ('.'); Booleans are True/False and 1/0.
  int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  std::u16string AsString() const;
  // The object of an object value, nullptr for Null and empty; other kinds raise.
  TObject* AsObject() const;
  const TScriptClass* ObjectClass() const { return FKind == svObject ? FClass : nullptr; }

  // Direct reads without conversion; valid only for the kind they name.
  int64_t IntValue() const { return FInt; }
  double FloatValue() const { return FFloat; }
  bool BoolValue() const { return FInt != 0; }
  const std::u16string& StringValue() const { return FText; }

  // The platform variant of this value (objects raise EScriptError).
  Variant ToVariant() const;

  // Same kind and value; integers and floats compare by number.
  bool operator==(const TScriptValue& Other) const;

 private:
  explicit TScriptValue(TScriptValueKind Kind) : FKind(Kind) {}

  TScriptValueKind FKind = svEmpty;
  union {
    int64_t FInt = 0;
    double FFloat;
  };
  TObject* FObject = nullptr;
  const TScriptClass* FClass = nullptr;
  std::u16string FText;
};

}  // namespace kvr
