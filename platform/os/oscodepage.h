// Conversions between UTF-16 and 8-bit text in a Windows code page number, over ICU converters.
// Any thread: each thread keeps its own converters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

// The code page that stands for "the system's default ANSI code page" (code page 0): Windows-1252.
constexpr int32_t DefaultAnsiCodePage = 1252;

// True when ICU knows a converter for the code page (0 is the default one).
bool CodePageSupported(int32_t CodePage);

// Every character is converted, #0 included; characters the code page lacks become '?'.
// An unknown code page converts through the default one.
std::u16string AnsiToUnicode(std::string_view Text, int32_t CodePage = 0);
std::string UnicodeToAnsi(std::u16string_view Text, int32_t CodePage = 0);

// The code-page form of the longest prefix of Text that fits Limit bytes, cut between characters
// (never inside a multi-byte character or a surrogate pair).
std::string UnicodeToAnsiPrefix(std::u16string_view Text, int32_t Limit, int32_t CodePage = 0);

// Bytes a character can take in the code page (1 for single-byte code pages).
int32_t CodePageMaxCharSize(int32_t CodePage);

}  // namespace kvr
