/*
 * Converts script values to and from platform variants and reads them as integer, float, Boolean,
 * text or object. Each reader switches on the kind: a stored value is returned or converted
 * directly, a text is parsed, and a value with no such form raises EScriptError. Integers and
 * Booleans share one stored field, which is why their cases often fall together.
 */
#include "platform/script/scrvalue.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlvarconv.h"

namespace kvr {

namespace {

// An object is described in words because AsString raises for objects, and that error would
// replace this one.
[[noreturn]] void ScriptValueCannotConvert(const TScriptValue& V, const char16_t* TypeName) {
  std::u16string Shown;
  if (V.Kind() == svObject)
    Shown = u"an object";
  else
    Shown = u"'" + V.AsString() + u"'";
  throw EScriptError(u"Could not convert " + Shown + u" to " + TypeName);
}

// Rounds first, then tests the range; in the default rounding mode 2.5 gives 2 and 3.5 gives 4.
// The lower bound, -2^63, is a valid result. The upper bound, 2^63, is not, and the largest
// int64_t has no exact double, so that test is >=. NaN and infinities answer false and leave Out
// unset.
bool ScriptFloatToInt(double F, int64_t& Out) {
  if (!std::isfinite(F)) return false;
  const double R = std::nearbyint(F);
  if (R < -9223372036854775808.0 || R >= 9223372036854775808.0) return false;
  Out = static_cast<int64_t>(R);
  return true;
}

}  // namespace

TScriptValue TScriptValue::FromVariant(const Variant& Value) {
  switch (Value.VarType()) {
    case vtEmpty:
      return TScriptValue();
    case vtNull:
      return Null();
    case vtShortInt:
    case vtByte:
    case vtSmallInt:
    case vtWord:
    case vtInteger:
    case vtLongWord:
    case vtInt64:
      return FromInteger(Value.Int());
    case vtUInt64:
      if (Value.UInt() > static_cast<uint64_t>(INT64_MAX)) throw EScriptError(u"Integer overflow");
      return FromInteger(static_cast<int64_t>(Value.UInt()));
    case vtSingle:
    case vtDouble:
    // A date becomes a plain float here, so ToVariant later gives a double and not a date.
    case vtDate:
      return FromFloat(Value.Float());
    case vtCurrency:
      return FromFloat(VarToDouble(Value));
    case vtBoolean:
      return FromBoolean(Value.Bool());
    case vtOleStr:
    case vtUString:
      return FromString(Value.Text());
    case vtString:
      return FromString(VarToStr(Value));
    case vtByteArray:
      break;
  }
  throw EScriptError(u"A byte array has no script value");
}

int64_t TScriptValue::AsInteger() const {
  switch (FKind) {
    case svEmpty:
    case svNull:
      return 0;
    case svInteger:
    case svBoolean:
      return FInt;
    case svFloat: {
      int64_t R;
      if (!ScriptFloatToInt(FFloat, R)) ScriptValueCannotConvert(*this, u"Integer");
      return R;
    }
    case svString: {
      int64_t R;
      if (TryStrToInt64(FText, R)) return R;
      int32_t R32;
      if (TryStrToInt(FText, R32)) return R32;
      double F;
      // A text such as "2.5" that the integer readers refuse is rounded here to 2. One outside the
      // integer range goes on to the Boolean test before it raises.
      if (TryStrToFloat(FText, F) && ScriptFloatToInt(F, R)) return R;
      bool B;
      if (TryStrToBool(FText, B)) return B ? 1 : 0;
      break;
    }
    case svObject:
      break;
  }
  ScriptValueCannotConvert(*this, u"Integer");
}

double TScriptValue::AsFloat() const {
  switch (FKind) {
    case svEmpty:
    case svNull:
      return 0;
    case svInteger:
    case svBoolean:
      return static_cast<double>(FInt);
    case svFloat:
      return FFloat;
    case svString: {
      double F;
      if (TryStrToFloat(FText, F)) return F;
      int64_t I;
      if (TryStrToInt64(FText, I)) return static_cast<double>(I);
      break;
    }
    case svObject:
      break;
  }
  ScriptValueCannotConvert(*this, u"Float");
}

bool TScriptValue::AsBoolean() const {
  switch (FKind) {
    case svEmpty:
    case svNull:
      return false;
    case svInteger:
    case svBoolean:
      return FInt != 0;
    case svFloat:
      return FFloat != 0;
    case svString: {
      bool B;
      if (TryStrToBool(FText, B)) return B;
      break;
    }
    case svObject:
      // Unlike in the number and text readers, an object does not raise here: nil is false, any
      // other object true.
      return FObject != nullptr;
  }
  ScriptValueCannotConvert(*this, u"Boolean");
}

std::u16string TScriptValue::AsString() const {
  switch (FKind) {
    case svEmpty:
    case svNull:
      return {};
    case svInteger:
      return IntToStr(FInt);
    case svFloat:
      return FloatToStr(FFloat);
    case svBoolean:
      return FInt != 0 ? u"True" : u"False";
    case svString:
      return FText;
    case svObject:
      break;
  }
  throw EScriptError(u"Could not convert an object to String");
}

TObject* TScriptValue::AsObject() const {
  if (FKind == svObject) return FObject;
  // Integer 0 does not stand for nil: it raises like any other number.
  if (IsEmptyOrNull()) return nullptr;
  ScriptValueCannotConvert(*this, u"an object");
}

Variant TScriptValue::ToVariant() const {
  switch (FKind) {
    case svEmpty:
      return Variant();
    case svNull:
      return Variant::Null();
    case svInteger:
      return Variant::FromInt64(FInt);
    case svFloat:
      return Variant::FromDouble(FFloat);
    case svBoolean:
      return Variant::FromBoolean(FInt != 0);
    case svString:
      return Variant::FromUString(FText);
    case svObject:
      break;
  }
  throw EScriptError(u"An object has no variant form");
}

// Two integers compare exactly, but a mixed pair compares as doubles, so integer 9007199254740993
// equals float 9007199254740992. Booleans are not numbers here: True differs from 1, and empty
// differs from Null.
bool TScriptValue::operator==(const TScriptValue& Other) const {
  if (IsNumber() && Other.IsNumber()) {
    if (FKind == svInteger && Other.FKind == svInteger) return FInt == Other.FInt;
    return AsFloat() == Other.AsFloat();
  }
  if (FKind != Other.FKind) return false;
  switch (FKind) {
    case svEmpty:
    case svNull:
      return true;
    case svBoolean:
      return FInt == Other.FInt;
    case svString:
      return FText == Other.FText;
    case svObject:
      // The host object's address decides; the bound script class is ignored.
      return FObject == Other.FObject;
    default:
      return false;
  }
}

}  // namespace kvr
