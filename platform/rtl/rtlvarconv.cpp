/*
 * Turns a variant of any kind into one wanted type. The VarTo functions share a pattern: an empty
 * or Null variant yields the caller's default, then the kind tag selects the matching reader of
 * Variant, and what has no form in the wanted type ends in Refuse. Signed integers and floats are
 * mostly handled ahead of the switch because several kinds share one storage type. Text comes
 * last: TextOf widens 8-bit strings first, so the parsers see only UTF-16. The functions keep no
 * state between calls.
 */
#include "platform/rtl/rtlvarconv.h"

#include <cmath>

#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"

namespace kvr {

namespace {

[[noreturn]] void Refuse() { throw EVariantError(); }

// Windows-1252 characters 0x80 to 0x9F; the rest of the code page is Latin-1. Unassigned bytes stay
// the C1 control of their number, as the converters of the platform map them.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::u16string AnsiText(const std::string& Bytes) {
  std::u16string Text;
  Text.reserve(Bytes.size());
  for (char Ch : Bytes) {
    // Plain char may be signed, so the byte is made unsigned before it is compared or used as an
    // index. Byte 0x80 takes entry 0, U+20AC; 0xE9 lies outside the table and becomes U+00E9.
    const uint8_t B = static_cast<uint8_t>(Ch);
    Text.push_back(B >= 0x80 && B < 0xA0 ? Cp1252High[B - 0x80] : static_cast<char16_t>(B));
  }
  return Text;
}

bool IsTextKind(const Variant& V) {
  return V.VarType() == vtOleStr || V.VarType() == vtUString || V.VarType() == vtString;
}

std::u16string TextOf(const Variant& V) { return V.VarType() == vtString ? AnsiText(V.AnsiText()) : V.Text(); }

bool IsFloatKind(const Variant& V) {
  return V.VarType() == vtSingle || V.VarType() == vtDouble || V.VarType() == vtDate;
}

int64_t RoundToInt64(double Value) {
  // [-2^63, 2^63) holds every double that fits; doubles that large are whole already.
  if (!(Value >= -9223372036854775808.0 && Value < 9223372036854775808.0)) Refuse();
  // With the default rounding mode 2.5 gives 2 and 3.5 gives 4. A NaN never gets here: it fails
  // both comparisons of the range test, which is why that test is written negated.
  return static_cast<int64_t>(std::nearbyint(Value));
}

Currency DoubleToCurrency(double Value) {
  // Scaling comes before rounding, so the range check applies to the raw value: 2.5 becomes 25000.
  return Currency::FromRaw(RoundToInt64(Value * Currency::Scale));
}

// Relies on the order of TVarType. Byte, word and 32-bit unsigned kinds fall inside the range too,
// as they are stored as int64_t; vtUInt64 lies just outside it.
bool IsSignedInt(const Variant& V) { return V.VarType() >= vtShortInt && V.VarType() <= vtInt64; }

}  // namespace

std::u16string VarToStr(const Variant& V, const std::u16string& Default) {
  if (V.IsEmptyOrNull()) return Default;
  if (IsSignedInt(V)) {
    const std::string Text = std::to_string(V.Int());
    return std::u16string(Text.begin(), Text.end());
  }
  switch (V.VarType()) {
    case vtUInt64: {
      const std::string Text = std::to_string(V.UInt());
      return std::u16string(Text.begin(), Text.end());
    }
    case vtSingle:
      // FromSingle widened the float exactly, so narrowing restores the original value and its own
      // shortest digits.
      return SingleToStr(static_cast<float>(V.Float()));
    case vtDouble:
      return FloatToStr(V.Float());
    case vtCurrency:
      return CurrToStr(V.CurrencyValue());
    case vtDate:
      return DateTimeToStr(V.Float());
    case vtBoolean:
      return BoolToStr(V.Bool());
    case vtOleStr:
    case vtUString:
    case vtString:
      return TextOf(V);
    default:
      Refuse();
  }
}

int64_t VarToInt64(const Variant& V, int64_t Default) {
  if (V.IsEmptyOrNull()) return Default;
  if (IsSignedInt(V)) return V.Int();
  if (IsFloatKind(V)) return RoundToInt64(V.Float());
  switch (V.VarType()) {
    case vtUInt64:
      // Checked before the cast, which would turn larger values negative.
      if (V.UInt() > static_cast<uint64_t>(INT64_MAX)) Refuse();
      return static_cast<int64_t>(V.UInt());
    case vtCurrency: {
      // Whole units, ties to even, in integers: the raw value may exceed a double's exact range.
      const int64_t Raw = V.CurrencyValue().Raw();
      // Raw 25000 gives Whole 2 and Rest 5000: a tie, and 2 is even, so 2 stays. Raw -35000 gives
      // -3 and a tie on an odd number, so -4. The direction comes from Raw, because Whole is 0 for
      // -0.75 and has lost the sign.
      int64_t Whole = Raw / Currency::Scale;
      const int64_t Rest = Raw % Currency::Scale;
      const int64_t Twice = (Rest < 0 ? -Rest : Rest) * 2;
      if (Twice > Currency::Scale || (Twice == Currency::Scale && Whole % 2 != 0)) Whole += Raw < 0 ? -1 : 1;
      return Whole;
    }
    case vtBoolean:
      return V.Bool() ? 1 : 0;
    default:
      break;
  }
  if (!IsTextKind(V)) Refuse();
  const std::u16string Text = TextOf(V);
  int64_t Value;
  // The integer reading goes first, since a long number read as a double could lose its last
  // digits.
  if (TryStrToInt64(Text, Value)) return Value;
  bool Flag;
  if (TryStrToBool(Text, Flag)) return Flag ? 1 : 0;
  double Float;
  if (TryStrToFloat(Text, Float) && std::isfinite(Float)) return RoundToInt64(Float);
  Refuse();
}

double VarToDouble(const Variant& V, double Default) {
  if (V.IsEmptyOrNull()) return Default;
  if (IsSignedInt(V)) return static_cast<double>(V.Int());
  if (IsFloatKind(V)) return V.Float();
  switch (V.VarType()) {
    case vtUInt64:
      return static_cast<double>(V.UInt());
    case vtCurrency:
      return V.CurrencyValue().ToDouble();
    case vtBoolean:
      return V.Bool() ? 1 : 0;
    default:
      break;
  }
  if (!IsTextKind(V)) Refuse();
  const std::u16string Text = TextOf(V);
  double Value;
  if (TryStrToFloat(Text, Value)) return Value;
  bool Flag;
  if (TryStrToBool(Text, Flag)) return Flag ? 1 : 0;
  Refuse();
}

Currency VarToCurrency(const Variant& V, Currency Default) {
  if (V.IsEmptyOrNull()) return Default;
  // The largest whole amount whose raw value still fits, 922337203685477 at four decimals; FromInt
  // is called only within it.
  constexpr int64_t MaxWhole = INT64_MAX / Currency::Scale;
  if (IsSignedInt(V)) {
    if (V.Int() > MaxWhole || V.Int() < -MaxWhole) Refuse();
    return Currency::FromInt(V.Int());
  }
  if (IsFloatKind(V)) return DoubleToCurrency(V.Float());
  switch (V.VarType()) {
    case vtUInt64:
      if (V.UInt() > static_cast<uint64_t>(MaxWhole)) Refuse();
      return Currency::FromInt(static_cast<int64_t>(V.UInt()));
    case vtCurrency:
      return V.CurrencyValue();
    case vtBoolean:
      return Currency::FromInt(V.Bool() ? 1 : 0);
    default:
      break;
  }
  if (!IsTextKind(V)) Refuse();
  const std::u16string Text = TextOf(V);
  Currency Value;
  if (TryStrToCurr(Text, Value)) return Value;
  bool Flag;
  if (TryStrToBool(Text, Flag)) return Currency::FromInt(Flag ? 1 : 0);
  Refuse();
}

bool VarToBool(const Variant& V, bool Default) {
  if (V.IsEmptyOrNull()) return Default;
  if (IsSignedInt(V)) return V.Int() != 0;
  if (IsFloatKind(V)) return V.Float() != 0;
  switch (V.VarType()) {
    case vtUInt64:
      return V.UInt() != 0;
    case vtCurrency:
      // The raw value is tested, so 0.0001 counts as true.
      return V.CurrencyValue().Raw() != 0;
    case vtBoolean:
      return V.Bool();
    default:
      break;
  }
  if (!IsTextKind(V)) Refuse();
  bool Flag;
  if (TryStrToBool(TextOf(V), Flag)) return Flag;
  Refuse();
}

double VarToDateTime(const Variant& V, double Default) {
  if (V.IsEmptyOrNull()) return Default;
  // Must precede the numeric branch, where VarToDouble would answer 1 or 0 for a Boolean.
  if (V.VarType() == vtBoolean) Refuse();
  if (!IsTextKind(V)) return VarToDouble(V);
  const std::u16string Text = TextOf(V);
  double Value;
  if (TryStrToDateTime(Text, Value) || TryStrToTime(Text, Value)) return Value;
  Refuse();
}

}  // namespace kvr
