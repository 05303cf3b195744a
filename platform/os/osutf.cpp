/*
 * Converts text between UTF-8 and UTF-16 through ICU, putting U+FFFD in place of malformed input.
 */
#include "platform/os/osutf.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

namespace kvr {

std::u16string Utf8ToUtf16(std::string_view Text) {
  if (Text.empty()) return {};
  // One unit per byte is enough: a four-byte sequence needs only two units.
  std::u16string Result(Text.size(), u'\0');
  int32_t Length = 0;
  UErrorCode Status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(Result.data(), static_cast<int32_t>(Result.size()), &Length, Text.data(),
                       static_cast<int32_t>(Text.size()), 0xFFFD, nullptr, &Status);
  Result.resize(U_SUCCESS(Status) ? Length : 0);
  return Result;
}

std::string Utf16ToUtf8(std::u16string_view Text) {
  if (Text.empty()) return {};
  // A unit takes at most three bytes; a surrogate pair takes four for its two units.
  std::string Result(Text.size() * 3, '\0');
  int32_t Length = 0;
  UErrorCode Status = U_ZERO_ERROR;
  u_strToUTF8WithSub(Result.data(), static_cast<int32_t>(Result.size()), &Length, Text.data(),
                     static_cast<int32_t>(Text.size()), 0xFFFD, nullptr, &Status);
  Result.resize(U_SUCCESS(Status) ? Length : 0);
  return Result;
}

}  // namespace kvr
