// The one table that maps the system's numeric locale identifiers (LCIDs) and the engine's short locale names
// to ICU locales and ANSI code pages, and the ICU collators and case mappings built from a collation number.
// The table is constant: any thread. Collators live in a cache of the calling thread (an ICU collator must
// not be used by two threads at once), so every routine here may be called from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct UCollator;

namespace kvr {

// One locale the system supports. Index order on disk depends on the ICU locale named here, so an entry's
// ICULocale changes only together with an index rebuild.
struct TOSLocaleInfo {
  int32_t LocaleID;           // language identifier in bits 0-15, sort identifier in bits 16-19
  const char16_t* ShortName;  // the engine's three-letter name, referred to by collation names in catalogs
  const char* ICULocale;      // ICU locale id, collation keyword included
  int32_t AnsiCodePage;       // the locale's 8-bit code page; 0 for a locale written only in Unicode
  const char16_t* Name;       // the language name when ICU's English display name will not do, else nullptr
};

// The locales with their default sort, in the order the system lists them (ascending identifier).
std::span<const TOSLocaleInfo> OSSystemLocales();
// The entry of a locale (language and sort identifier, bits 0-19 of a collation); alternative sorts
// (German phone book, 66567) are found here though they are not listed. nullptr when unknown.
const TOSLocaleInfo* OSFindLocale(int32_t LocaleID);
// The language name of a locale in English, as "English (United States)".
std::u16string OSLocaleName(const TOSLocaleInfo& Locale);
// The locale's ANSI code page; 0 for locale 0, an unknown locale or a Unicode-only locale.
int32_t OSLocaleAnsiCodePage(int32_t LocaleID);

// The calling thread's collator for a collation number (locale in bits 0-19; bits 20-23 ignore case, accents,
// kana type and width). Never nullptr: a locale the table lacks collates in ICU's root order. The collator
// belongs to the thread's cache and stays valid until the thread ends; the caller must not close it.
// Under ICU, case, width and (for most locales) kana type differ at one level: ignoring case ignores the
// other two as well.
UCollator* OSCollator(int32_t Collation);

// Compares two UTF-16 texts of the given lengths in full under a collation number: -1, 0 or 1.
// Negative lengths count as 0. Allocates nothing unless bits 22 or 23 are set without bit 20 or 21.
int32_t OSCompareCollated(int32_t Collation, const char16_t* S1, int32_t Len1, const char16_t* S2,
                          int32_t Len2);

// Linguistic upper and lower case under a locale (Turkish and Azeri dotted and dotless i included), one
// character at a time, so the result always has the length of Text.
std::u16string OSUpperCase(int32_t LocaleID, std::u16string_view Text);
std::u16string OSLowerCase(int32_t LocaleID, std::u16string_view Text);

}  // namespace kvr
