// Conversions between UTF-8 (terminal, file names, logs) and the UTF-16 text used everywhere inside.
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kvr {

// Invalid sequences and lone surrogates become U+FFFD; nothing is dropped silently.
std::u16string Utf8ToUtf16(std::string_view Text);
std::string Utf16ToUtf8(std::u16string_view Text);

// The longest length up to Count (and the text's length) that ends between two characters: one
// less where the unit before it opens a surrogate pair whose second half follows.
size_t Utf16CutLength(std::u16string_view Text, size_t Count);

}  // namespace kvr
