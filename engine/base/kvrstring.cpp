/*
 * Converts integers, currency amounts, doubles, byte sizes, booleans and raw bytes to UTF-16 text
 * and reads such text back, and also measures and compares text without a locale. Reading is
 * layered: ParseInteger and ParseDecimal check the syntax, the Try functions apply the range of
 * the target type and report failure as false, and the raising forms pass a Try function through
 * ConvertOrRaise. The comparisons all end in CompareBinary, which works on character codes after
 * an optional upper-case fold. The one piece of lasting state is the C locale handle, created on
 * first use, so the calls need no particular order.
 */
#include "engine/base/kvrstring.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <locale.h>

#include "engine/base/kvrcharset.h"
#include "engine/base/kvrmath.h"
#include "platform/rtl/rtlformat.h"

namespace kvr {

namespace {

// Digits are written backwards from the end of Buffer, so 120 is stored as 0, 2, 1 and read
// forwards. U must be an unsigned type, since a negative remainder would not give a digit. The
// longest result, 20 digits and a sign, fits in the 24 units.
template <class U>
std::u16string UnsignedText(U Value, bool Negative) {
  char16_t Buffer[24];
  char16_t* End = Buffer + std::size(Buffer);
  char16_t* P = End;
  // The body runs before the test so that zero still gives one digit.
  do {
    *--P = static_cast<char16_t>(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  if (Negative) *--P = u'-';
  return std::u16string(P, End);
}

std::u16string SignedText(int64_t Value) {
  // Magnitude in unsigned arithmetic, so the most negative value needs no special case.
  uint64_t Magnitude = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  // For -5 the cast gives 2^64 - 5, and 0 minus that is 5. The lowest value gives 2^63, which
  // int64_t could not hold as a positive number.
  return UnsignedText(Magnitude, Value < 0);
}

}  // namespace

std::u16string TKVRFormatArg::DecimalText(int64_t Value) { return SignedText(Value); }
std::u16string TKVRFormatArg::DecimalText(uint64_t Value) { return UnsignedText(Value, false); }

// Placeholders take the arguments in order, and %S counts the same as %s. With the single argument
// "3", "%s of %s" gives "3 of %s": a placeholder without an argument stays as written, and surplus
// arguments are ignored. There is no escape for a percent sign. Inserted text is not scanned
// again, so an argument may itself contain %s.
std::u16string FormatStringArgs(std::u16string_view Pattern, std::span<const std::u16string_view> Args) {
  std::u16string Result;
  Result.reserve(Pattern.size() + 16 * Args.size());
  size_t Counter = 0;
  size_t I = 0;
  while (I < Pattern.size()) {
    if (Pattern[I] == u'%' && I + 1 < Pattern.size() && (Pattern[I + 1] == u's' || Pattern[I + 1] == u'S')) {
      if (Counter < Args.size())
        Result.append(Args[Counter]);
      else
        Result.append(Pattern.substr(I, 2));
      ++Counter;
      I += 2;
    } else {
      Result.push_back(Pattern[I]);
      ++I;
    }
  }
  return Result;
}

// The views point into the strings of Args, so they are good just for the length of this call.
std::u16string FormatStringList(std::u16string_view Pattern, const std::vector<std::u16string>& Args) {
  std::vector<std::u16string_view> Views(Args.begin(), Args.end());
  return FormatStringArgs(Pattern, Views);
}

std::u16string IntegerToStr(int32_t Value) { return SignedText(Value); }
std::u16string LargeIntToStr(int64_t Value) { return SignedText(Value); }

// ---- Hexadecimal and numbers to text ----

namespace {

constexpr char16_t HexDigits[] = u"0123456789ABCDEF";

void AppendHexByte(std::u16string& Text, uint8_t Value) {
  Text.push_back(HexDigits[Value >> 4]);
  Text.push_back(HexDigits[Value & 0x0F]);
}

// Accepts both cases and returns -1 for anything else, so callers must test for a negative result
// before using it. For 'c' the result is 99 - 97 + 10 = 12.
int HexDigitValue(char16_t Ch) {
  if (Ch >= u'0' && Ch <= u'9') return Ch - u'0';
  if (Ch >= u'A' && Ch <= u'F') return Ch - u'A' + 10;
  if (Ch >= u'a' && Ch <= u'f') return Ch - u'a' + 10;
  return -1;
}

// Accepts the ASCII digits alone, which keeps Ch - u'0' within 0 to 9 in the parsers; digits of
// other scripts are refused.
bool IsDigit(char16_t Ch) { return Ch >= u'0' && Ch <= u'9'; }


}  // namespace

std::u16string ByteToHexStr(uint8_t Value) {
  std::u16string Text;
  AppendHexByte(Text, Value);
  return Text;
}

// Gives eight digits whatever the value: 255 becomes 000000FF and -1 becomes FFFFFFFF, the two's
// complement pattern.
std::u16string IntegerToHexStr(int32_t Value) {
  const uint32_t Bits = static_cast<uint32_t>(Value);
  std::u16string Text;
  for (int Shift = 24; Shift >= 0; Shift -= 8) AppendHexByte(Text, static_cast<uint8_t>(Bits >> Shift));
  return Text;
}

std::u16string BytesToHexStr(std::span<const uint8_t> Bytes) {
  std::u16string Text;
  Text.reserve(Bytes.size() * 2);
  for (uint8_t Byte : Bytes) AppendHexByte(Text, Byte);
  return Text;
}

std::u16string CurrencyToStr(Currency Value) { return CurrToStr(Value, TFormatSettings()); }

// The 15 is tied to KVRLargestDoubleDisplay, which must stay the text this produces for the
// largest double, or that text could no longer be read back by TryStrToDouble.
std::u16string DoubleToStr(double Value) { return FloatToGeneralStr(Value, 15, u'.'); }

std::u16string DoubleToExactStr(double Value, char16_t DecimalChar) { return FloatToGeneralStr(Value, 0, DecimalChar); }

// Picks the first unit whose Bound exceeds Value and divides exactly in integers. For 1536 the
// unit is KB and 15360000 / 1024 gives a raw currency of 15000, which is 1.5. Negative values take
// the first branch and are shown in bytes.
std::u16string ByteSizeToStr(int64_t Value) {
  if (Value < 1024) return LargeIntToStr(Value) + u"B";
  struct TUnit {
    int64_t Bound;
    int64_t Divisor;
    const char16_t* Name;
  };
  static constexpr TUnit Units[] = {
      {1048576LL, 1024LL, u"KB"},
      {1073741824LL, 1048576LL, u"MB"},
      {1099511627776LL, 1073741824LL, u"GB"},
      {INT64_MAX, 1099511627776LL, u"TB"},
  };
  // Preset to the last unit because the test below is strict: INT64_MAX itself is below no Bound
  // and would otherwise find no unit.
  const TUnit* Unit = &Units[3];
  for (const TUnit& Candidate : Units)
    if (Value < Candidate.Bound) {
      Unit = &Candidate;
      break;
    }
  // Value / Divisor in ten-thousandths, to nearest with ties to even, exactly.
  const __int128 Scaled = static_cast<__int128>(Value) * 10000;
  // The product needs 128 bits because Value * 10000 passes the int64_t range from about 9.2e14
  // bytes on. After the division even the largest Value fits in 64 bits again.
  int64_t Raw = static_cast<int64_t>(Scaled / Unit->Divisor);
  const int64_t Remainder = static_cast<int64_t>(Scaled % Unit->Divisor);
  // For 1025 bytes the quotient is 10009 with remainder 784; twice that exceeds 1024, so Raw
  // becomes 10010. On an exact half just an odd Raw moves up.
  if (Remainder * 2 > Unit->Divisor || (Remainder * 2 == Unit->Divisor && (Raw & 1))) ++Raw;
  return CurrencyToStr(RoundCurrency(Currency::FromRaw(Raw), 2)) + Unit->Name;
}

// ---- Text to numbers ----

namespace {

// Just the space character counts as blank. A tab or line break around a number is not trimmed and
// makes the parse fail.
constexpr char16_t Blank = u' ';

// Returns a view into the caller's characters, so it must not outlive them. Text made of blanks
// alone gives an empty view.
std::u16string_view TrimBlanks(std::u16string_view Text) {
  while (!Text.empty() && Text.front() == Blank) Text.remove_prefix(1);
  while (!Text.empty() && Text.back() == Blank) Text.remove_suffix(1);
  return Text;
}

// Reads an integer of the signed range [-(MaxPositive + 1), MaxPositive]; a hexadecimal text without
// sign is the bit pattern of a value of BitWidth bits.
bool ParseInteger(std::u16string_view Text, uint64_t MaxPositive, int BitWidth, int64_t& Value) {
  // Set first and assigned again just before success, so each failing return leaves 0.
  Value = 0;
  Text = TrimBlanks(Text);
  bool Negative = false;
  // Kept apart from Negative because any written sign turns hexadecimal from a bit pattern into a
  // magnitude. At 32 bits "$FFFFFFFF" is -1, "+$FFFFFFFF" is out of range, and "-$80000000" is the
  // lowest integer.
  bool Signed = false;
  if (!Text.empty() && (Text.front() == u'-' || Text.front() == u'+')) {
    Negative = Text.front() == u'-';
    Signed = true;
    Text.remove_prefix(1);
  }
  bool Hex = false;
  if (Text.size() >= 2 && Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X')) {
    Hex = true;
    Text.remove_prefix(2);
  } else if (!Text.empty() && Text[0] == u'$') {
    Hex = true;
    Text.remove_prefix(1);
  }
  // Catches blank text as well as a sign or hexadecimal prefix with no digits after it.
  if (Text.empty()) return false;
  const uint64_t Base = Hex ? 16 : 10;
  // 64 bits need their own case because shifting a 64-bit value by 64 is undefined. A negative
  // number may have a magnitude one larger than a positive one.
  const uint64_t Limit = Hex && !Signed ? (BitWidth == 64 ? UINT64_MAX : (uint64_t{1} << BitWidth) - 1)
                                        : MaxPositive + (Negative ? 1 : 0);
  uint64_t Magnitude = 0;
  for (char16_t Ch : Text) {
    const int Digit = Hex ? HexDigitValue(Ch) : (IsDigit(Ch) ? Ch - u'0' : -1);
    if (Digit < 0) return false;
    // Tests before multiplying, so Magnitude never passes Limit or wraps. With Limit 2147483647
    // and Magnitude 214748364, a next digit 7 passes, while 8 compares against 214748363 and is
    // refused.
    if (Magnitude > (Limit - static_cast<uint64_t>(Digit)) / Base) return false;
    Magnitude = Magnitude * Base + static_cast<uint64_t>(Digit);
  }
  if (Hex && !Signed) {
    // Two's complement bit pattern of the type's width.
    if (BitWidth == 32)
      Value = static_cast<int32_t>(static_cast<uint32_t>(Magnitude));
    else
      Value = static_cast<int64_t>(Magnitude);
  } else {
    Value = Negative ? static_cast<int64_t>(0 - Magnitude) : static_cast<int64_t>(Magnitude);
  }
  return true;
}

// The parts of a decimal number text: [sign] digits [. digits] [e|E [sign] digits], with at least
// one mantissa digit. Digits holds the mantissa digits without leading zeros; the value is
// Digits * 10^Exponent.
struct TDecimalText {
  bool Negative = false;
  std::string Digits;
  int64_t Exponent = 0;
};

// Does not skip blanks, so callers trim first. "-12.50e3" gives Negative, Digits "1250" and
// Exponent 3 - 2 = 1, that is -1250 * 10^1. A number whose digits are all zero leaves Digits
// empty.
bool ParseDecimal(std::u16string_view Text, TDecimalText& Number) {
  Number = TDecimalText();
  size_t I = 0;
  if (I < Text.size() && (Text[I] == u'-' || Text[I] == u'+')) Number.Negative = Text[I++] == u'-';
  bool AnyDigit = false;
  int64_t FractionDigits = 0;
  bool InFraction = false;
  for (; I < Text.size(); ++I) {
    const char16_t Ch = Text[I];
    if (IsDigit(Ch)) {
      AnyDigit = true;
      if (!(Number.Digits.empty() && Ch == u'0')) Number.Digits.push_back(static_cast<char>(Ch));
      // Counts zeros that were not stored in Digits too, since they still shift the value: "0.05"
      // has Digits "5" and Exponent -2.
      if (InFraction) ++FractionDigits;
    } else if (Ch == u'.' && !InFraction) {
      InFraction = true;
    } else {
      break;
    }
  }
  // "5." and ".5" pass, but a lone sign or point does not.
  if (!AnyDigit) return false;
  int64_t Exponent = 0;
  if (I < Text.size() && (Text[I] == u'e' || Text[I] == u'E')) {
    ++I;
    bool NegativeExponent = false;
    if (I < Text.size() && (Text[I] == u'-' || Text[I] == u'+')) NegativeExponent = Text[I++] == u'-';
    // An exponent mark needs at least one digit, so "1e" and "1e+" are refused.
    if (I >= Text.size()) return false;
    for (; I < Text.size(); ++I) {
      if (!IsDigit(Text[I])) return false;
      // Saturate: any exponent this large already decides overflow or zero.
      if (Exponent < 100000000) Exponent = Exponent * 10 + (Text[I] - u'0');
    }
    if (NegativeExponent) Exponent = -Exponent;
  }
  if (I != Text.size()) return false;
  Number.Exponent = Exponent - FractionDigits;
  return true;
}

// Folds a to z in Text alone, so Upper must already be in upper case.
bool EqualsIgnoreCase(std::u16string_view Text, std::u16string_view Upper) {
  if (Text.size() != Upper.size()) return false;
  for (size_t I = 0; I < Text.size(); ++I) {
    char16_t Ch = Text[I];
    if (Ch >= u'a' && Ch <= u'z') Ch = static_cast<char16_t>(Ch - 32);
    if (Ch != Upper[I]) return false;
  }
  return true;
}

// The static is initialised once even when several threads make the first call. The handle is
// shared, so callers must not free it.
locale_t CLocale() {
  static const locale_t Locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return Locale;
}

[[noreturn]] void RaiseConvertError(std::u16string_view Text, const char16_t* Kind) {
  throw EKVRConvertError(FormatString(u"'%s' is not a valid %s value", Text, Kind));
}

// Text read by TryConvert; raises the conversion error naming Kind when it cannot be.
template <class T>
T ConvertOrRaise(std::u16string_view Text, bool (*TryConvert)(std::u16string_view, T&),
                 const char16_t* Kind) {
  // Left without a value on purpose of the contract: each TryConvert passed in here must assign it
  // before returning true.
  T Value;
  if (!TryConvert(Text, Value)) RaiseConvertError(Text, Kind);
  return Value;
}

}  // namespace

// Parses in 64 bits against 32-bit limits, so the narrowing loses nothing. Outer blanks, a plus
// sign and hexadecimal are accepted: " $1F " gives 31.
bool TryStrToInteger(std::u16string_view Text, int32_t& Value) {
  int64_t Wide = 0;
  const bool Ok = ParseInteger(Text, INT32_MAX, 32, Wide);
  Value = Ok ? static_cast<int32_t>(Wide) : 0;
  return Ok;
}

int32_t StrToInteger(std::u16string_view Text) {
  return ConvertOrRaise(Text, TryStrToInteger, u"integer");
}

// T is spelled out because it cannot be deduced from a lambda; once T is known, the lambda
// converts to the function pointer.
int64_t StrToLargeInt(std::u16string_view Text) {
  // Hexadecimal and a plus sign are allowed here, unlike in TryStrToLargeInt.
  return ConvertOrRaise<int64_t>(
      Text, [](std::u16string_view T, int64_t& Value) { return ParseInteger(T, INT64_MAX, 64, Value); },
      u"integer");
}

// Works on the decimal digits without floating point and rounds half to even at the fourth
// decimal. "1.00005" keeps 10000 and drops a 5; 10000 is even, so the result is 1.0000. "1.00015"
// keeps 10001, which is odd, and becomes 1.0002.
bool TryStrToCurrency(std::u16string_view Text, Currency& Value) {
  Value = Currency();
  TDecimalText Number;
  if (!ParseDecimal(TrimBlanks(Text), Number)) return false;
  // Zero is accepted whatever its exponent; without this, "0e99" would fail the length test below.
  if (Number.Digits.empty()) return true;
  const int64_t Shift = Number.Exponent + 4;  // value in ten-thousandths is Digits * 10^Shift
  const int64_t Length = static_cast<int64_t>(Number.Digits.size());
  // Must come before Kept is built: a large exponent would otherwise ask for a huge run of zeros.
  // Digits has no leading zeros, so more than 20 places cannot fit in 64 bits.
  if (Length + Shift > 20) return false;  // more than 20 integer digits of ten-thousandths
  std::string Kept;
  bool RoundUp = false;
  if (Shift >= 0) {
    Kept = Number.Digits + std::string(static_cast<size_t>(Shift), '0');
  } else {
    // Zero or negative when all digits lie below a ten-thousandth. "0.00006" has KeepCount 0 and
    // rounds up to one ten-thousandth; "0.000006" has KeepCount -1, its first dropped digit is an
    // implied 0, and the result is zero.
    const int64_t KeepCount = Length + Shift;
    if (KeepCount > 0) Kept = Number.Digits.substr(0, static_cast<size_t>(KeepCount));
    // The first dropped digit (an implied 0 when the digits start further right) and the rest decide.
    const int64_t FirstDropped = KeepCount;
    const char First = FirstDropped >= 0 ? Number.Digits[static_cast<size_t>(FirstDropped)] : '0';
    bool RestNonZero = false;
    for (int64_t I = std::max<int64_t>(FirstDropped + 1, 0); I < Length; ++I)
      if (Number.Digits[static_cast<size_t>(I)] != '0') RestNonZero = true;
    if (FirstDropped < 0) RestNonZero = true;  // every digit lies beyond the first dropped place
    const bool KeptOdd = !Kept.empty() && ((Kept.back() - '0') & 1);
    RoundUp = First > '5' || (First == '5' && (RestNonZero || KeptOdd));
  }
  uint64_t Magnitude = 0;
  for (char Ch : Kept) {
    const uint64_t Digit = static_cast<uint64_t>(Ch - '0');
    if (Magnitude > (UINT64_MAX - Digit) / 10) return false;
    Magnitude = Magnitude * 10 + Digit;
  }
  if (RoundUp) {
    if (Magnitude == UINT64_MAX) return false;
    ++Magnitude;
  }
  // The sign is applied last, so rounding is the same for both signs, and the negative side may
  // reach 2^63.
  const uint64_t Limit = Number.Negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  if (Magnitude > Limit) return false;
  Value = Currency::FromRaw(Number.Negative ? static_cast<int64_t>(0 - Magnitude) : static_cast<int64_t>(Magnitude));
  return true;
}

Currency StrToCurrency(std::u16string_view Text) {
  return ConvertOrRaise(Text, TryStrToCurrency, u"currency");
}

namespace {
// DoubleToStr of the largest double.
constexpr long double KVRLargestDoubleDisplay = 1.79769313486232E308L;
}  // namespace

// Blanks are trimmed first, then the special words are tried in any case, then a decimal number.
// Value is 0 on failure.
bool TryStrToDouble(std::u16string_view Text, double& Value) {
  Value = 0;
  Text = TrimBlanks(Text);
  if (EqualsIgnoreCase(Text, u"NAN")) {
    Value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (EqualsIgnoreCase(Text, u"INF") || EqualsIgnoreCase(Text, u"+INF")) {
    Value = std::numeric_limits<double>::infinity();
    return true;
  }
  if (EqualsIgnoreCase(Text, u"-INF")) {
    Value = -std::numeric_limits<double>::infinity();
    return true;
  }
  TDecimalText Number;
  // Number itself is not used further; the call is a syntax gate. It keeps out forms that strtod
  // would accept, such as "0x10" or "infinity", and trailing text at which strtod would merely
  // stop.
  if (!ParseDecimal(Text, Number)) return false;
  // The text is plain ASCII now; the C locale makes '.' the separator whatever the user's locale.
  std::string Ascii(Text.begin(), Text.end());
  // strtod sets errno on a range error but does not clear it on success, so an older ERANGE would
  // be mistaken for its own.
  errno = 0;
  const double Result = strtod_l(Ascii.c_str(), nullptr, CLocale());
  // Underflow can also set ERANGE, but its result is finite and is accepted, so "1e-400" reads as
  // zero.
  if (errno == ERANGE && std::isinf(Result)) {
    // The 15-digit display of the largest double rounds past it; typed back it must read, so a
    // value no larger than that display is the largest double.
    const long double Wide = strtold_l(Ascii.c_str(), nullptr, CLocale());
    // "1.79769313486232E308" passes and becomes the largest double, while "1.8E308" is refused.
    if (!(std::fabs(Wide) <= KVRLargestDoubleDisplay)) return false;
    Value = std::signbit(Result) ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    return true;
  }
  Value = Result;
  return true;
}

double StrToDouble(std::u16string_view Text) {
  return ConvertOrRaise(Text, TryStrToDouble, u"floating point");
}

// The words are tried before the number. Any number other than zero is true, which includes INF
// and also NAN, since NaN compares unequal to 0.0.
bool TryTextToBool(std::u16string_view Text, bool& Value) {
  Value = false;
  const std::u16string_view Trimmed = TrimBlanks(Text);
  if (EqualsIgnoreCase(Trimmed, u"TRUE")) {
    Value = true;
    return true;
  }
  if (EqualsIgnoreCase(Trimmed, u"FALSE")) return true;
  double Number;
  if (!TryStrToDouble(Trimmed, Number)) return false;
  Value = Number != 0.0;
  return true;
}

bool TextToBool(std::u16string_view Text) {
  return ConvertOrRaise(Text, TryTextToBool, u"boolean");
}

// Takes an optional minus and decimal digits and nothing else, so blanks, a plus sign and
// hexadecimal are refused before ParseInteger could accept them. A lone "-" fails the Start test.
bool TryStrToLargeInt(std::u16string_view Text, int64_t& Value) {
  Value = 0;
  size_t Start = !Text.empty() && Text.front() == u'-' ? 1 : 0;
  if (Start >= Text.size()) return false;
  for (size_t I = Start; I < Text.size(); ++I)
    if (!IsDigit(Text[I])) return false;
  // Too many digits for 64 bits is bad text, not a wrapped value.
  return ParseInteger(Text, INT64_MAX, 64, Value);
}

// Stricter than TryStrToInteger because it goes through TryStrToLargeInt. With AllowNegative false
// it is the value that counts, so "-0" still passes.
bool IsIntegerStr(std::u16string_view Text, bool AllowNegative) {
  int64_t Value;
  if (!TryStrToLargeInt(Text, Value)) return false;
  if (Value < INT32_MIN || Value > INT32_MAX) return false;
  return AllowNegative || Value >= 0;
}

bool IsLargeIntStr(std::u16string_view Text) {
  int64_t Value;
  return TryStrToLargeInt(Text, Value);
}

// Builds the bytes aside and moves them over at the end, so bad text leaves Bytes empty, not half
// filled. "1Fa0" gives 1F and A0. Empty text succeeds with no bytes, and prefixes or blanks are
// refused.
bool TryHexStrToBytes(std::u16string_view Text, std::vector<uint8_t>& Bytes) {
  Bytes.clear();
  if (Text.size() % 2 != 0) return false;
  std::vector<uint8_t> Result(Text.size() / 2);
  for (size_t I = 0; I < Result.size(); ++I) {
    const int High = HexDigitValue(Text[2 * I]);
    const int Low = HexDigitValue(Text[2 * I + 1]);
    if (High < 0 || Low < 0) return false;
    Result[I] = static_cast<uint8_t>(High * 16 + Low);
  }
  Bytes = std::move(Result);
  return true;
}

// ---- Number-text helpers ----

std::u16string ZeroPadStr(std::u16string_view Text, int32_t Width) {
  std::u16string Result;
  // The comparison is signed, so a negative Width adds nothing. Longer text is kept whole, and "7"
  // at Width 3 gives "007".
  if (Width > static_cast<int32_t>(Text.size())) Result.assign(static_cast<size_t>(Width) - Text.size(), u'0');
  Result.append(Text);
  return Result;
}

// Stops before the last character, so "000" gives "0" and not an empty text.
std::u16string StripLeadingZeros(std::u16string_view Text) {
  size_t Start = 0;
  while (Start + 1 < Text.size() && Text[Start] == u'0') ++Start;
  return std::u16string(Text.substr(Start));
}

// Adds zeros but never cuts digits: "1.5" with 3 decimals gives "1.500", and "1.2345" stays as it
// is. Text without a Separator gets one even when Decimals is 0.
std::u16string PadDecimals(std::u16string_view Text, int32_t Decimals, char16_t Separator) {
  std::u16string Result(Text);
  const size_t Pos = Result.rfind(Separator);
  int64_t Present = 0;
  if (Pos == std::u16string::npos)
    Result.push_back(Separator);
  else
    Present = static_cast<int64_t>(Result.size() - Pos - 1);
  if (Decimals > Present) Result.append(static_cast<size_t>(Decimals - Present), u'0');
  return Result;
}

// ---- Lengths ----

int32_t StrLength(std::u16string_view Text) { return static_cast<int32_t>(Text.size()); }
// Counts UTF-16 units, so a character stored as a surrogate pair counts as two.
int32_t UnicodeStrLength(std::u16string_view Text) { return static_cast<int32_t>(Text.size()); }
int32_t AnsiStrLength(std::string_view Text) { return static_cast<int32_t>(Text.size()); }
int32_t StrByteLength(std::u16string_view Text) { return static_cast<int32_t>(Text.size() * 2); }

int32_t TrimmedLength(std::u16string_view Text) {
  size_t Length = Text.size();
  while (Length > 0 && Text[Length - 1] == Blank) --Length;
  return static_cast<int32_t>(Length);
}

// Buffer needs no terminator and is not read when Count is zero or negative; such a Count is
// returned unchanged.
int32_t AnsiBufTrimmedLength(const char* Buffer, int32_t Count) {
  while (Count > 0 && Buffer[Count - 1] == ' ') --Count;
  return Count;
}

int32_t WideBufTrimmedLength(const char16_t* Buffer, int32_t Count) {
  while (Count > 0 && Buffer[Count - 1] == Blank) --Count;
  return Count;
}

// An empty Sub is answered first because find would report it at the start, giving 1 instead of 0.
int32_t StrPos(std::u16string_view Sub, std::u16string_view Text) {
  if (Sub.empty()) return 0;
  const size_t Pos = Text.find(Sub);
  return Pos == std::u16string_view::npos ? 0 : static_cast<int32_t>(Pos) + 1;
}

// ---- Comparisons without a locale ----

namespace {

inline uint32_t FoldWide(char16_t Ch, bool CaseInsensitive) { return CaseInsensitive ? UpperCaseMap[Ch] : Ch; }
// The casts keep codes from 128 up positive where char is signed; otherwise they would index in
// front of the table and sort below ASCII.
inline uint32_t FoldAnsi(char Ch, bool CaseInsensitive) {
  const unsigned char Code = static_cast<unsigned char>(CaseInsensitive ? AnsiUpperCaseMap[static_cast<unsigned char>(Ch)] : Ch);
  return Code;
}

// UTF-16 units at any address, read one by one without an aligned 16-bit access.
struct TUnalignedWide {
  // Borrowed, not owned. Units are read in the byte order of the machine.
  const uint8_t* Bytes;
  char16_t operator[](int32_t Index) const {
    char16_t Unit;
    std::memcpy(&Unit, Bytes + static_cast<size_t>(Index) * 2, 2);
    return Unit;
  }
};

// Buf1 and Buf2 give characters of type C by index: pointers, or unaligned units.
template <class C, class Units, class Fold>
int32_t CompareBinary(Units Buf1, int32_t Len1, Units Buf2, int32_t Len2, int32_t MaxLength, Fold Folded) {
  // MaxLength selects one of two modes. Above 0, just that many leading units count and blanks are
  // significant; otherwise whole texts are compared without their trailing blanks. "ab " against
  // "ab" gives 0 for MaxLength 0, 1 for MaxLength 3 and 0 for MaxLength 2. Negative lengths count
  // as empty.
  if (Len1 < 0) Len1 = 0;
  if (Len2 < 0) Len2 = 0;
  if (MaxLength > 0) {
    Len1 = std::min(Len1, MaxLength);
    Len2 = std::min(Len2, MaxLength);
  } else {
    while (Len1 > 0 && Buf1[Len1 - 1] == C(' ')) --Len1;
    while (Len2 > 0 && Buf2[Len2 - 1] == C(' ')) --Len2;
  }
  const int32_t Common = std::min(Len1, Len2);
  for (int32_t I = 0; I < Common; ++I) {
    // Equal units fold alike: names of one folder share a long first part.
    if (Buf1[I] == Buf2[I]) continue;
    const uint32_t A = Folded(Buf1[I]);
    const uint32_t B = Folded(Buf2[I]);
    if (A != B) return A < B ? -1 : 1;
  }
  if (MaxLength > 0 && Common >= MaxLength) return 0;
  // With an equal common part, the shorter text sorts first.
  return Len1 == Len2 ? 0 : (Len1 < Len2 ? -1 : 1);
}

}  // namespace

int32_t CompareWideBufBinary(const char16_t* Buf1, int32_t Len1, const char16_t* Buf2, int32_t Len2,
                             int32_t MaxLength, bool CaseInsensitive) {
  return CompareBinary<char16_t>(Buf1, Len1, Buf2, Len2, MaxLength,
                                 [CaseInsensitive](char16_t Ch) { return FoldWide(Ch, CaseInsensitive); });
}

// The lengths and MaxLength count 16-bit units, not bytes, although the buffers are untyped and
// may start at any address.
int32_t CompareWideBytesBinary(const void* Buf1, int32_t Len1, const void* Buf2, int32_t Len2, int32_t MaxLength,
                               bool CaseInsensitive) {
  return CompareBinary<char16_t>(TUnalignedWide{static_cast<const uint8_t*>(Buf1)}, Len1,
                                 TUnalignedWide{static_cast<const uint8_t*>(Buf2)}, Len2, MaxLength,
                                 [CaseInsensitive](char16_t Ch) { return FoldWide(Ch, CaseInsensitive); });
}

// Folds and compares one byte at a time, so multi-byte characters are not treated as units.
int32_t CompareAnsiBufBinary(const char* Buf1, int32_t Len1, const char* Buf2, int32_t Len2, int32_t MaxLength,
                             bool CaseInsensitive) {
  return CompareBinary<char>(Buf1, Len1, Buf2, Len2, MaxLength,
                             [CaseInsensitive](char Ch) { return FoldAnsi(Ch, CaseInsensitive); });
}

int32_t CompareStrBinary(std::u16string_view S1, std::u16string_view S2, int32_t MaxLength, bool CaseInsensitive) {
  return CompareWideBufBinary(S1.data(), static_cast<int32_t>(S1.size()), S2.data(), static_cast<int32_t>(S2.size()),
                              MaxLength, CaseInsensitive);
}

namespace {
// Texts of different lengths are never the same unless trailing blanks, which the comparison
// ignores, make up the difference: the common case of a name search is answered without a fold.
bool LengthsRuleOutSame(std::u16string_view A, std::u16string_view B) {
  // True proves a difference; false proves nothing and leaves the answer to the full comparison.
  // "abc" and "abcd" are settled here, "abc" and "abc " are not. This relies on the fold mapping
  // one unit to one unit, so it cannot change a length.
  return A.size() != B.size() && (A.empty() || A.back() != u' ') && (B.empty() || B.back() != u' ');
}
}  // namespace

bool SameTextNoLocale(std::u16string_view A, std::u16string_view B) {
  // The MaxLength of 0 must stay, because LengthsRuleOutSame assumes the mode that ignores
  // trailing blanks.
  return !LengthsRuleOutSame(A, B) && CompareStrBinary(A, B, 0, true) == 0;
}
bool SameStrNoLocale(std::u16string_view A, std::u16string_view B) {
  return !LengthsRuleOutSame(A, B) && CompareStrBinary(A, B, 0, false) == 0;
}
// Orders by upper-cased character code, not by the sorting rules of a language, and returns 0 for
// the same pairs that SameTextNoLocale accepts.
int32_t CompareTextNoLocale(std::u16string_view A, std::u16string_view B) { return CompareStrBinary(A, B, 0, true); }
int32_t CompareStrNoLocale(std::u16string_view A, std::u16string_view B) { return CompareStrBinary(A, B, 0, false); }

}  // namespace kvr
