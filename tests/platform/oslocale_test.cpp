/*
 * Checks the locale table, collated comparison, the collator cache and case mapping against fixed
 * expectations. Lookups go from a numeric locale identifier to a table entry, which names the ICU
 * locale and the ANSI code page. Comparisons take the same identifier with option flags in higher
 * bits. The comparison cases are run in both argument orders, and further tests cover buffer
 * lengths, long texts and use from several threads.
 */
#include "platform/os/oslocale.h"

#include <gtest/gtest.h>
#include <unicode/ucol.h>

#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/oscodepage.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

// Option bits lie above the locale identifier and its sort number, so they can be combined with
// or. For example 66567 is 0x10407: language 0x0407 (1031) with sort 1 in bit 16, which leaves bit
// 20 and up free.
constexpr int32_t CI = 1 << 20;
constexpr int32_t AI = 1 << 21;
constexpr int32_t KI = 1 << 22;
constexpr int32_t WI = 1 << 23;

// Passes the lengths of the views, so the texts need no terminator.
int32_t Compare(int32_t Collation, std::u16string_view A, std::u16string_view B) {
  return OSCompareCollated(Collation, A.data(), static_cast<int32_t>(A.size()), B.data(),
                           static_cast<int32_t>(B.size()));
}

TEST(OSLocaleTable, EveryEntryIsUsable) {
  const auto Locales = OSSystemLocales();
  ASSERT_GT(Locales.size(), 100u);
  std::map<std::u16string, int> ShortNames;
  int32_t Previous = 0;
  for (const TOSLocaleInfo& L : Locales) {
    SCOPED_TRACE(L.LocaleID);
    // Strictly greater also rules out duplicate identifiers.
    EXPECT_GT(L.LocaleID, Previous);  // the system's order: ascending
    Previous = L.LocaleID;
    // Alternate sorts such as 66567 can be looked up, but must not turn up in this list.
    EXPECT_EQ(L.LocaleID & ~0xFFFF, 0);  // listed locales carry the default sort
    const std::u16string Short = L.ShortName;
    ASSERT_EQ(Short.size(), 3u);
    for (char16_t C : Short) EXPECT_TRUE(C >= u'A' && C <= u'Z');
    ++ShortNames[Short];
    // 0 marks a locale without an ANSI code page, as Hindi (1081) in the lookup test.
    if (L.AnsiCodePage != 0) {
      EXPECT_TRUE(CodePageSupported(L.AnsiCodePage)) << L.AnsiCodePage;
    }
    EXPECT_FALSE(OSLocaleName(L).empty());
    UErrorCode Status = U_ZERO_ERROR;
    UCollator* C = ucol_open(L.ICULocale, &Status);
    // ICU reports a fallback to another locale as a warning, which U_SUCCESS accepts; just real
    // errors fail here.
    EXPECT_TRUE(U_SUCCESS(Status)) << L.ICULocale;
    ucol_close(C);
    // Compares addresses: the lookup must answer the listed entry itself, not a copy.
    EXPECT_EQ(OSFindLocale(L.LocaleID), &L);
  }
  // Only Azeri and Uzbek share a short name between their Latin and Cyrillic forms.
  for (const auto& [Name, Count] : ShortNames) {
    if (Name == u"AZE" || Name == u"UZB") {
      EXPECT_EQ(Count, 2);
    } else {
      EXPECT_EQ(Count, 1) << Utf16ToUtf8(Name);
    }
  }
}

TEST(OSLocaleTable, LooksUpByIdentifier) {
  struct Case {
    int32_t ID;
    const char16_t* ShortName;  // nullptr: unknown
    const char* ICULocale;
    int32_t CodePage;
  };
  const Case Cases[] = {
      {1033, u"ENU", "en_US", 1252},
      {1031, u"DEU", "de_DE", 1252},
      {66567, u"DEP", "de_DE@collation=phonebook", 1252},
      {1034, u"ESP", "es_ES@collation=traditional", 1252},
      {3082, u"ESN", "es_ES", 1252},
      {1049, u"RUS", "ru_RU", 1251},
      {1045, u"PLK", "pl_PL", 1250},
      {1032, u"ELL", "el_GR", 1253},
      {1055, u"TRK", "tr_TR", 1254},
      {1025, u"ARA", "ar_SA", 1256},
      {1041, u"JPN", "ja_JP", 932},
      {2052, u"CHS", "zh_CN", 936},
      {1081, u"HIN", "hi_IN", 0},
      {0, nullptr, nullptr, 0},
      {1033 | (2 << 16), nullptr, nullptr, 0},
      {0x7FF, nullptr, nullptr, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.ID);
    const TOSLocaleInfo* L = OSFindLocale(C.ID);
    // Asked before the unknown rows leave the loop, since an unknown identifier must answer 0. The
    // row 1033 | (2 << 16) shows that an unknown sort number does not fall back to plain 1033.
    EXPECT_EQ(OSLocaleAnsiCodePage(C.ID), C.CodePage);
    if (!C.ShortName) {
      EXPECT_EQ(L, nullptr);
      continue;
    }
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(std::u16string(L->ShortName), C.ShortName);
    EXPECT_STREQ(L->ICULocale, C.ICULocale);
  }
}

TEST(OSLocaleTable, NamesInEnglish) {
  EXPECT_EQ(OSLocaleName(*OSFindLocale(1033)), u"English (United States)");
  EXPECT_EQ(OSLocaleName(*OSFindLocale(1031)), u"German (Germany)");
  // For an alternate sort the name of the sort takes the place of the country.
  EXPECT_EQ(OSLocaleName(*OSFindLocale(66567)), u"German (German Phone Book)");
  EXPECT_EQ(OSLocaleName(*OSFindLocale(1049)), u"Russian (Russia)");
}

struct CollateCase {
  int32_t Collation;
  const char16_t* A;
  const char16_t* B;
  int32_t Expected;
};

// googletest finds this by its name and argument type and uses it to print a failing case; without
// it the struct would be dumped as raw bytes.
void PrintTo(const CollateCase& C, std::ostream* Os) {
  *Os << C.Collation << " '" << Utf16ToUtf8(C.A) << "' '" << Utf16ToUtf8(C.B) << "' " << C.Expected;
}

class OSCollate : public testing::TestWithParam<CollateCase> {};

TEST_P(OSCollate, OrdersLikeTheLocale) {
  const CollateCase& C = GetParam();
  EXPECT_EQ(Compare(C.Collation, C.A, C.B), C.Expected);
  // Swapping the arguments must flip the sign exactly, and equal texts stay 0. This catches a fold
  // applied to one side only.
  EXPECT_EQ(Compare(C.Collation, C.B, C.A), -C.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OSCollate,
    testing::Values(
        // Linguistic, not by code.
        CollateCase{1033, u"a", u"B", -1}, CollateCase{1033, u"a", u"A", -1},
        CollateCase{1033, u"abc", u"abc", 0}, CollateCase{1033, u"e", u"\u00E9", -1},
        CollateCase{1033, u"\u00E9", u"f", -1},
        // Ignore case keeps accents; ignore accents keeps case; both ignore both.
        CollateCase{1033 | CI, u"a", u"A", 0}, CollateCase{1033 | CI, u"e", u"\u00E9", -1},
        CollateCase{1033 | AI, u"e", u"\u00E9", 0}, CollateCase{1033 | AI, u"e", u"E", -1},
        CollateCase{1033 | CI | AI, u"\u00E9", u"E", 0}, CollateCase{1033 | CI, u"Apple", u"apricot", -1},
        // Width and kana type, folded at the tertiary level.
        CollateCase{1033, u"\uFF21", u"A", 1}, CollateCase{1033 | WI, u"\uFF21", u"A", 0},
        CollateCase{1033 | WI, u"\uFF21", u"a", 1}, CollateCase{1033 | WI, u"\u3000x", u" x", 0},
        CollateCase{1041, u"\u30A2", u"\u3042", 1}, CollateCase{1041 | KI, u"\u30A2", u"\u3042", 0},
        CollateCase{1041 | WI, u"\uFF71", u"\u30A2", 0}, CollateCase{1041 | KI | WI, u"\uFF71", u"\u3042", 0},
        CollateCase{1041 | WI, u"\uFF76\uFF9E", u"\u30AC", 0},
        CollateCase{1041 | KI, u"\u30AB", u"\u304C", -1},
        // Tailorings: German phone book, traditional Spanish, Swedish, Turkish.
        CollateCase{66567, u"M\u00FCller", u"Muffler", -1}, CollateCase{1031, u"M\u00FCller", u"Muffler", 1},
        CollateCase{1034, u"chico", u"cuna", 1}, CollateCase{3082, u"chico", u"cuna", -1},
        CollateCase{1053, u"\u00F6", u"z", 1}, CollateCase{1031, u"\u00F6", u"z", -1},
        CollateCase{1055 | CI, u"I", u"\u0131", 0}, CollateCase{1055 | CI, u"i", u"I", 1},
        // A locale the table lacks collates in the root order.
        CollateCase{0x7F7F, u"a", u"B", -1}, CollateCase{0x7F7F | CI, u"a", u"A", 0}));

TEST(OSCollateBuffers, LengthsAreTakenAsGiven) {
  const char16_t A[] = u"abcX";
  const char16_t B[] = u"abcY";
  // Length 3 ends before the differing X and Y, and length 4 includes them.
  EXPECT_EQ(OSCompareCollated(1033, A, 3, B, 3), 0);
  EXPECT_EQ(OSCompareCollated(1033, A, 4, B, 4), -1);
  // A negative length counts as empty: -5 against 0 is equal, and one character against -1 is
  // greater.
  EXPECT_EQ(OSCompareCollated(1033, A, -5, B, 0), 0);
  EXPECT_EQ(OSCompareCollated(1033, A, 1, B, -1), 1);
  // Characters after a #0 take part.
  const char16_t C[] = {u'a', 0, u'b'};
  const char16_t D[] = {u'a', 0, u'c'};
  EXPECT_EQ(OSCompareCollated(1033, C, 3, D, 3), -1);
}

TEST(OSCollateBuffers, LongTextsFoldedOnTheHeap) {
  std::u16string Full(1000, u'\uFF41');  // full-width a
  std::u16string Half(1000, u'a');
  EXPECT_EQ(Compare(1033 | WI, Full, Half), 0);
  // The difference is in the last of 1000 characters, so a fold that cut the text short would miss
  // it.
  Half.back() = u'b';
  EXPECT_EQ(Compare(1033 | WI, Full, Half), -1);
}

TEST(OSCollator, OnePerCollationAndThread) {
  UCollator* Enu = OSCollator(1033);
  EXPECT_EQ(OSCollator(1033), Enu);
  EXPECT_EQ(OSCollator(1033 | (1 << 28)), Enu);  // bits above 23 carry nothing
  EXPECT_NE(OSCollator(1033 | CI), Enu);
  // Case is a tertiary difference, so secondary strength drops it and keeps accents. Primary
  // strength drops accents and case alike, yet the table above expects e before E under AI, so
  // case has to be decided apart from the strength.
  EXPECT_EQ(ucol_getStrength(OSCollator(1033 | CI)), UCOL_SECONDARY);
  EXPECT_EQ(ucol_getStrength(OSCollator(1033 | AI)), UCOL_PRIMARY);
  UCollator* Other = nullptr;
  // The pointer is compared but not used, because its thread has ended by then.
  std::thread([&Other] { Other = OSCollator(1033); }).join();
  EXPECT_NE(Other, Enu);
}

TEST(OSCollator, ThreadsCompareAtOnce) {
  const int32_t Collations[] = {1033, 1033 | CI, 1031, 66567, 1049 | CI | AI};
  std::vector<std::thread> Threads;
  // One slot per thread, so counting needs no lock; the slots are read after the joins.
  std::vector<int> Failures(4, 0);
  for (int T = 0; T < 4; ++T) {
    Threads.emplace_back([&, T] {
      for (int I = 0; I < 3000; ++I) {
        // Adding T makes the threads start at different collations, so at any moment they tend to
        // use different ones.
        const int32_t C = Collations[(I + T) % 5];
        if (Compare(C, u"Stra\u00DFe", u"Strasse") == 0 && !(C & CI)) ++Failures[T];
        if (Compare(C, u"alpha", u"Beta") != -1) ++Failures[T];
      }
    });
  }
  for (std::thread& T : Threads) T.join();
  for (int F : Failures) EXPECT_EQ(F, 0);
}

TEST(OSCaseMapping, KeepsLengthAndFollowsTheLocale) {
  struct Case {
    int32_t Locale;
    const char16_t* Text;
    const char16_t* Upper;
    const char16_t* Lower;
  };
  const Case Cases[] = {
      {1033, u"Stra\u00DFe", u"STRA\u00DFE", u"stra\u00DFe"},
      {1033, u"iI\u0131\u0130", u"III\u0130", u"ii\u0131i"},
      {1055, u"iI\u0131\u0130",
       u"\u0130I"
       u"I\u0130",
       u"i\u0131\u0131i"},
      {1068, u"i", u"\u0130", u"i"},
      {1049, u"\u0436\u0416", u"\u0416\u0416", u"\u0436\u0436"},
      {1032, u"\u03C3\u03C2", u"\u03A3\u03A3", u"\u03C3\u03C2"},
      {1033, u"\U00010428x", u"\U00010400X", u"\U00010428x"},
      {1033, u"", u"", u""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text));
    EXPECT_EQ(OSUpperCase(C.Locale, C.Text), C.Upper);
    EXPECT_EQ(OSLowerCase(C.Locale, C.Text), C.Lower);
  }
  // A lone surrogate stays as it is.
  const std::u16string Lone(1, u'\xD800');
  EXPECT_EQ(OSUpperCase(1033, Lone), Lone);
}

}  // namespace
}  // namespace kvr
