// UTF-8 copies of UTF-16 texts for test messages and comparisons: the one helper every framework test
// shares, so that test files batched into one unit do not bring their own.
#pragma once

#include "platform/rtl/rtlutf.h"

#include <string>
#include <string_view>

namespace kvr::test {

inline std::string U8(std::u16string_view Text) { return Utf16ToUtf8(Text); }

}  // namespace kvr::test
