// Comparing, case-converting and measuring text under a collation number: every comparison of text in
// indexes, sorting, grouping, LIKE and the SQL functions goes through CompareStrCollated or its buffer forms.
// Any thread: the routines keep no shared state (the locale collators are per thread, the case tables
// constant). The comparisons take their texts in place and allocate nothing for the binary collations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

// "ANSI" for character set 0, "Unicode" for 1, "Unknown" otherwise.
std::u16string CharacterSetName(int32_t CharacterSet);
// Bytes of one character: 1 for ANSI (0), 2 for Unicode (1), 0 otherwise.
int32_t CharacterSetCharSize(int32_t CharacterSet);

// Compare two texts under Collation: -1, 0 or 1 for less, equal, greater.
// The locale is bits 0-19 of Collation; bits 20-23 ignore case, accents, kana type and width. Without a
// locale the engine's binary order applies (by code; case-insensitive through the engine's case tables when
// bit 20 or CaseInsensitive is set), with a locale the locale's linguistic order, case-insensitive when
// CaseInsensitive or bit 20 is set. With MaxLength > 0 each side is cut to at most MaxLength characters and
// trailing blanks count; with MaxLength <= 0 trailing blanks (code 32) are ignored. Negative lengths count
// as 0; a buffer must hold its length's worth of characters.
int32_t CompareStrCollated(int32_t Collation, std::u16string_view S1, std::u16string_view S2,
                           int32_t MaxLength = 0, bool CaseInsensitive = false);
int32_t CompareWideBufCollated(int32_t Collation, const char16_t* Buf1, int32_t Len1, const char16_t* Buf2,
                               int32_t Len2, int32_t MaxLength, bool CaseInsensitive);
// UTF-16 units at any address (row slots lie at odd offsets): compared in place without a locale;
// under a locale copied to aligned memory for the collator (on the stack when short).
int32_t CompareWideBytesCollated(int32_t Collation, const void* Buf1, int32_t Len1, const void* Buf2, int32_t Len2,
                                 int32_t MaxLength, bool CaseInsensitive);
// 8-bit buffers: lengths and MaxLength count bytes; under a locale the bytes are read in the locale's ANSI
// code page (the default one for a locale written only in Unicode).
int32_t CompareAnsiBufCollated(int32_t Collation, const char* Buf1, int32_t Len1, const char* Buf2,
                               int32_t Len2, int32_t MaxLength, bool CaseInsensitive);

// Upper and lower case under the collation's locale (option bits ignored); without a locale through the
// engine's own case tables. The result always has the length of Text.
std::u16string LocaleUpperCase(int32_t Collation, std::u16string_view Text);
std::u16string LocaleLowerCase(int32_t Collation, std::u16string_view Text);
// Every character through the engine's case tables (UpperCaseMap, LowerCaseMap).
std::u16string MapUpperCase(std::u16string_view Text);
std::u16string MapLowerCase(std::u16string_view Text);

}  // namespace kvr
