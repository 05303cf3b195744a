// Small text jobs every part of the engine shares: message patterns with %s placeholders, numbers to
// and from text, hexadecimal text, readable byte sizes, lengths and comparisons without a locale.
// Stateless and re-entrant: any thread. Numbers as text always use the C locale with '.' as the
// decimal separator, whatever the user's locale.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/rtl/rtlcurrency.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {

// Raised by the raising text-to-number readers for text that is not a number of the asked type
// (bad syntax or a value out of the type's range). Carries no engine error code.
class EKVRConvertError : public Exception {
 public:
  explicit EKVRConvertError(std::u16string Message) : Exception(std::move(Message)) {}
};

// ---- Message patterns ----

// One argument of FormatString: a text, or an integer that becomes its decimal text. Lives only for
// the call it is passed to; a text argument must outlive that call.
class TKVRFormatArg {
 public:
  TKVRFormatArg(std::u16string_view Text) : FText(Text) {}
  TKVRFormatArg(const std::u16string& Text) : FText(Text) {}
  TKVRFormatArg(const char16_t* Text) : FText(Text ? std::u16string_view(Text) : std::u16string_view()) {}
  TKVRFormatArg(char16_t Ch) : FOwned(1, Ch), FText(FOwned) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char16_t> &&
             !std::same_as<T, char32_t> && !std::same_as<T, wchar_t> && !std::same_as<T, char8_t>)
  TKVRFormatArg(T Value)
      : FOwned(std::is_signed_v<T> ? DecimalText(static_cast<int64_t>(Value))
                                   : DecimalText(static_cast<uint64_t>(Value))),
        FText(FOwned) {}
  TKVRFormatArg(const TKVRFormatArg&) = delete;
  TKVRFormatArg& operator=(const TKVRFormatArg&) = delete;

  std::u16string_view Text() const { return FText; }

 private:
  static std::u16string DecimalText(int64_t Value);
  static std::u16string DecimalText(uint64_t Value);

  std::u16string FOwned;
  std::u16string_view FText;
};

// Fills the placeholders of Pattern in order: each "%s" or "%S" takes the next argument, inserted
// literally (a placeholder inside an argument is never expanded). Surplus arguments are ignored;
// surplus placeholders and any other '%' stay as they are. "%ss" with a kind word reads as a plural.
std::u16string FormatStringArgs(std::u16string_view Pattern, std::span<const std::u16string_view> Args);
// The same for an argument list built at run time.
std::u16string FormatStringList(std::u16string_view Pattern, const std::vector<std::u16string>& Args);

// FormatString(Pattern, u"table", Name, 42): texts and integers in one call.
template <class... A>
std::u16string FormatString(std::u16string_view Pattern, const A&... Args) {
  if constexpr (sizeof...(A) == 0) {
    return FormatStringArgs(Pattern, {});
  } else {
    const TKVRFormatArg Items[] = {TKVRFormatArg(Args)...};
    std::u16string_view Views[sizeof...(A)];
    for (size_t I = 0; I < sizeof...(A); ++I) Views[I] = Items[I].Text();
    return FormatStringArgs(Pattern, Views);
  }
}

// ---- Numbers to text ----

// Decimal text, '-' before negatives.
std::u16string IntegerToStr(int32_t Value);
std::u16string LargeIntToStr(int64_t Value);
// Exactly two upper-case hexadecimal digits.
std::u16string ByteToHexStr(uint8_t Value);
// Exactly eight upper-case hexadecimal digits: the two's complement bits for negatives.
std::u16string IntegerToHexStr(int32_t Value);
// Shortest decimal text of the value: up to four decimals, no thousands separators.
std::u16string CurrencyToStr(Currency Value);
// General format with 15 significant digits: fixed notation while the value has at most 15 integer
// digits and is not below 0.00001 in magnitude, else d.dddE[-]x; "NAN", "INF", "-INF" for the
// special values; zero of either sign is "0".
std::u16string DoubleToStr(double Value);
// The same form with the fewest significant digits that read back to exactly Value (so DBL_MAX is
// 1.7976931348623157E308, not a 15-digit text past the largest double), and DecimalChar as the point.
std::u16string DoubleToExactStr(double Value, char16_t DecimalChar = u'.');
// A byte count for people: "512B", "1.5KB", "1024KB", "1MB", ... "TB" (two decimals at most).
std::u16string ByteSizeToStr(int64_t Value);
// Two upper-case hexadecimal digits per byte, no separators; empty for no bytes.
std::u16string BytesToHexStr(std::span<const uint8_t> Bytes);

// ---- Text to numbers ----
// The raising readers accept leading and trailing blanks (code 32), an optional sign and, for the
// integer readers, "0x" or "$" followed by hexadecimal digits (read as the type's bit pattern, so
// "0xFFFFFFFF" is -1 as an Integer). A value outside the type's range is bad text, never wrapped.

// Raise EKVRConvertError for bad text.
int32_t StrToInteger(std::u16string_view Text);
int64_t StrToLargeInt(std::u16string_view Text);
// Decimal text with an optional exponent; more than four decimals round to nearest, ties to even.
Currency StrToCurrency(std::u16string_view Text);
// Decimal text with an optional exponent, or "NAN", "INF", "-INF" (any case); values too large for
// a double are bad text, values too small become 0; text up to the display of the largest double
// ("1.79769313486232E308", which rounds past it) reads as the largest double.
double StrToDouble(std::u16string_view Text);
// A number gives false when zero and true otherwise; "False" and "True" in any case.
bool TextToBool(std::u16string_view Text);

// Non-raising forms of the readers above: false (Value 0) for bad text, Value set on success.
bool TryStrToInteger(std::u16string_view Text, int32_t& Value);
bool TryStrToCurrency(std::u16string_view Text, Currency& Value);
bool TryStrToDouble(std::u16string_view Text, double& Value);
bool TryTextToBool(std::u16string_view Text, bool& Value);

// True when Text is an optional '-' and at least one decimal digit and nothing else, and the value
// fits 64 bits; Value is then that value, else 0. Never raises.
bool TryStrToLargeInt(std::u16string_view Text, int64_t& Value);
// TryStrToLargeInt succeeds, the value fits an Integer, and it is not negative unless AllowNegative.
bool IsIntegerStr(std::u16string_view Text, bool AllowNegative);
// TryStrToLargeInt succeeds.
bool IsLargeIntStr(std::u16string_view Text);
// False for odd length or a character that is not a hexadecimal digit; otherwise Bytes holds one
// byte per pair of characters (either case). Empty text gives true and no bytes. Never raises.
bool TryHexStrToBytes(std::u16string_view Text, std::vector<uint8_t>& Bytes);

// ---- Number-text helpers ----

// Text with '0' put in front until it is Width characters long; a longer text unchanged.
std::u16string ZeroPadStr(std::u16string_view Text, int32_t Width);
// Text without leading '0' characters, but never shorter than one character.
std::u16string StripLeadingZeros(std::u16string_view Text);
// Text showing at least Decimals digits after the last Separator (appending Separator when absent);
// digits beyond Decimals are kept.
std::u16string PadDecimals(std::u16string_view Text, int32_t Decimals, char16_t Separator);

// ---- Lengths ----

int32_t StrLength(std::u16string_view Text);
int32_t UnicodeStrLength(std::u16string_view Text);
int32_t AnsiStrLength(std::string_view Text);
// Two times the number of characters.
int32_t StrByteLength(std::u16string_view Text);
// Characters without the trailing blanks (code 32 only).
int32_t TrimmedLength(std::u16string_view Text);
// Count less the trailing blanks among the first Count characters of Buffer.
int32_t AnsiBufTrimmedLength(const char* Buffer, int32_t Count);
int32_t WideBufTrimmedLength(const char16_t* Buffer, int32_t Count);
// 1-based position of the first occurrence of Sub in Text; 0 when absent or Sub is empty.
int32_t StrPos(std::u16string_view Sub, std::u16string_view Text);

// ---- Comparisons without a locale ----
// The engine's binary ordering: by code (upper-cased through the engine's own case tables when
// CaseInsensitive), trailing blanks ignored; a text that is a prefix of the other is smaller. With
// MaxLength > 0 each side is cut to MaxLength characters and trailing blanks count. -1, 0 or 1.

int32_t CompareStrBinary(std::u16string_view S1, std::u16string_view S2, int32_t MaxLength, bool CaseInsensitive);
int32_t CompareWideBufBinary(const char16_t* Buf1, int32_t Len1, const char16_t* Buf2, int32_t Len2,
                             int32_t MaxLength, bool CaseInsensitive);
// The same for UTF-16 units at any address (a row slot at an odd offset), read in place.
int32_t CompareWideBytesBinary(const void* Buf1, int32_t Len1, const void* Buf2, int32_t Len2, int32_t MaxLength,
                               bool CaseInsensitive);
int32_t CompareAnsiBufBinary(const char* Buf1, int32_t Len1, const char* Buf2, int32_t Len2, int32_t MaxLength,
                             bool CaseInsensitive);

bool SameTextNoLocale(std::u16string_view A, std::u16string_view B);
bool SameStrNoLocale(std::u16string_view A, std::u16string_view B);
int32_t CompareTextNoLocale(std::u16string_view A, std::u16string_view B);
int32_t CompareStrNoLocale(std::u16string_view A, std::u16string_view B);

}  // namespace kvr
