// Text helpers of the component tests: UTF-16 results shown as UTF-8 in failure messages.
#pragma once

#include <string>

#include "platform/rtl/rtlutf.h"

namespace kvr {

inline std::string U8(const std::u16string& S) { return Utf16ToUtf8(S); }

}  // namespace kvr
