/*
 * Converts between UTF-16 and 8-bit code pages with ICU. Conversions borrow a converter from a
 * per-thread cache, which falls back to the default code page when ICU opens none for the number
 * asked. A failed conversion gives an empty string, the same as empty input. The prefix form
 * repeats the full conversion to find where to cut.
 */
#include "platform/os/oscodepage.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

struct ConverterCloser {
  void operator()(UConverter* C) const { ucnv_close(C); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

UConverter* OpenConverter(int32_t CodePage) {
  const std::string Number = std::to_string(CodePage);
  // The first name ICU opens wins, so 1252 is tried as windows-1252, then cp1252, then ibm-1252.
  const std::string Names[] = {CodePage == 65001 ? std::string("UTF-8") : "windows-" + Number, "cp" + Number,
                               "ibm-" + Number};
  for (const std::string& Name : Names) {
    UErrorCode Status = U_ZERO_ERROR;
    UConverter* C = ucnv_open(Name.c_str(), &Status);
    if (U_SUCCESS(Status) && C) {
      Status = U_ZERO_ERROR;
      ucnv_setSubstChars(C, "?", 1, &Status);
      return C;
    }
  }
  return nullptr;
}

// Converters are stateful, so each thread keeps its own, one per code page.
UConverter* Converter(int32_t CodePage) {
  thread_local std::map<int32_t, ConverterPtr> Cache;
  if (CodePage == 0) CodePage = DefaultAnsiCodePage;
  auto It = Cache.find(CodePage);
  // An unknown code page is remembered as such, so that it is looked up in ICU only once.
  if (It == Cache.end()) It = Cache.emplace(CodePage, ConverterPtr(OpenConverter(CodePage))).first;
  // The test against the default ends the recursion after one step; the null entry stays cached
  // for the unknown number.
  if (!It->second && CodePage != DefaultAnsiCodePage) return Converter(DefaultAnsiCodePage);
  ucnv_reset(It->second.get());
  return It->second.get();
}

}  // namespace

bool CodePageSupported(int32_t CodePage) {
  if (CodePage == 0) return true;
  // Opened outside the cache, whose fallback would make an unknown code page look supported.
  ConverterPtr C(OpenConverter(CodePage));
  return C != nullptr;
}

std::u16string AnsiToUnicode(std::string_view Text, int32_t CodePage) {
  if (Text.empty()) return {};
  UConverter* C = Converter(CodePage);
  std::u16string Out(Text.size() * 2 + 2, u'\0');
  UErrorCode Status = U_ZERO_ERROR;
  const int32_t Len = ucnv_toUChars(C, Out.data(), static_cast<int32_t>(Out.size()), Text.data(),
                                    static_cast<int32_t>(Text.size()), &Status);
  Out.resize(U_SUCCESS(Status) ? Len : 0);
  return Out;
}

std::string UnicodeToAnsi(std::u16string_view Text, int32_t CodePage) {
  if (Text.empty()) return {};
  UConverter* C = Converter(CodePage);
  const int32_t Max = ucnv_getMaxCharSize(C);
  std::string Out(Text.size() * Max + 4, '\0');
  UErrorCode Status = U_ZERO_ERROR;
  const int32_t Len = ucnv_fromUChars(C, Out.data(), static_cast<int32_t>(Out.size()), Text.data(),
                                      static_cast<int32_t>(Text.size()), &Status);
  Out.resize(U_SUCCESS(Status) ? Len : 0);
  return Out;
}

int32_t CodePageMaxCharSize(int32_t CodePage) { return ucnv_getMaxCharSize(Converter(CodePage)); }

std::string UnicodeToAnsiPrefix(std::u16string_view Text, int32_t Limit, int32_t CodePage) {
  // Every character takes at least one byte, so no more than Limit of them can fit.
  size_t Low = 0;
  // A negative Limit gives High = 0, which skips the loop and its cast of Limit to unsigned.
  size_t High = std::min(Text.size(), static_cast<size_t>(std::max(Limit, 0)));
  while (Low < High) {
    // Rounding up lets Low = Mid advance when the two are one apart. For "aé€" in 65001 with Limit
    // 4, Mid 2 takes 3 bytes and fits, Mid 3 takes 6 and does not, leaving 2.
    const size_t Mid = (Low + High + 1) / 2;
    if (UnicodeToAnsi(Text.substr(0, Mid), CodePage).size() <= static_cast<size_t>(Limit))
      Low = Mid;
    else
      High = Mid - 1;
  }
  return UnicodeToAnsi(Text.substr(0, Utf16CutLength(Text, Low)), CodePage);
}

}  // namespace kvr
