/*
 * Looks up Windows locale identifiers in a fixed table and gives their names, code pages, case
 * mapping and collation, the last three steps leaning on ICU where the table is not enough. A
 * collation number holds the locale in its low 20 bits and four ignore flags above them.
 * Comparison takes the collator for that number from a per-thread cache, opening it on first use,
 * and folds kana type and width beforehand where the collator would still tell them apart.
 * Returned table entries live as long as the program, returned collators as long as their thread.
 */
#include "platform/os/oslocale.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>

namespace kvr {

namespace {

// The flags sit directly above the 20 locale bits, so a collation is locale | flags: 1033 with
// IgnoreCase is 0x409 + 0x100000 = 0x100409. CollationMask keeps locale and flags and drops higher
// bits, so numbers that differ only there share one collator.
constexpr int32_t IgnoreCase = 1 << 20;
constexpr int32_t IgnoreAccents = 1 << 21;
constexpr int32_t IgnoreKana = 1 << 22;
constexpr int32_t IgnoreWidth = 1 << 23;
constexpr int32_t LocaleMask = 0xFFFFF;
constexpr int32_t CollationMask = 0xFFFFFF;

// Ascending by identifier, as the system enumerates them. The short names are the system's abbreviated
// language names; Azeri and Uzbek share theirs between scripts (the environment tells them apart).
constexpr TOSLocaleInfo SystemLocales[] = {
    {1025, u"ARA", "ar_SA", 1256, nullptr},
    {1026, u"BGR", "bg_BG", 1251, nullptr},
    {1027, u"CAT", "ca_ES", 1252, nullptr},
    {1028, u"CHT", "zh_TW", 950, nullptr},
    {1029, u"CSY", "cs_CZ", 1250, nullptr},
    {1030, u"DAN", "da_DK", 1252, nullptr},
    {1031, u"DEU", "de_DE", 1252, nullptr},
    {1032, u"ELL", "el_GR", 1253, nullptr},
    {1033, u"ENU", "en_US", 1252, nullptr},
    {1034, u"ESP", "es_ES@collation=traditional", 1252, u"Spanish (Spain, Traditional Sort)"},
    {1035, u"FIN", "fi_FI", 1252, nullptr},
    {1036, u"FRA", "fr_FR", 1252, nullptr},
    {1037, u"HEB", "he_IL", 1255, nullptr},
    {1038, u"HUN", "hu_HU", 1250, nullptr},
    {1039, u"ISL", "is_IS", 1252, nullptr},
    {1040, u"ITA", "it_IT", 1252, nullptr},
    {1041, u"JPN", "ja_JP", 932, nullptr},
    {1042, u"KOR", "ko_KR", 949, nullptr},
    {1043, u"NLD", "nl_NL", 1252, nullptr},
    {1044, u"NOR", "nb_NO", 1252, nullptr},
    {1045, u"PLK", "pl_PL", 1250, nullptr},
    {1046, u"PTB", "pt_BR", 1252, nullptr},
    {1047, u"RMC", "rm_CH", 1252, nullptr},
    {1048, u"ROM", "ro_RO", 1250, nullptr},
    {1049, u"RUS", "ru_RU", 1251, nullptr},
    {1050, u"HRV", "hr_HR", 1250, nullptr},
    {1051, u"SKY", "sk_SK", 1250, nullptr},
    {1052, u"SQI", "sq_AL", 1250, nullptr},
    {1053, u"SVE", "sv_SE", 1252, nullptr},
    {1054, u"THA", "th_TH", 874, nullptr},
    {1055, u"TRK", "tr_TR", 1254, nullptr},
    {1056, u"URD", "ur_PK", 1256, nullptr},
    {1057, u"IND", "id_ID", 1252, nullptr},
    {1058, u"UKR", "uk_UA", 1251, nullptr},
    {1059, u"BEL", "be_BY", 1251, nullptr},
    {1060, u"SLV", "sl_SI", 1250, nullptr},
    {1061, u"ETI", "et_EE", 1257, nullptr},
    {1062, u"LVI", "lv_LV", 1257, nullptr},
    {1063, u"LTH", "lt_LT", 1257, nullptr},
    {1065, u"FAR", "fa_IR", 1256, nullptr},
    {1066, u"VIT", "vi_VN", 1258, nullptr},
    {1067, u"HYE", "hy_AM", 0, nullptr},
    {1068, u"AZE", "az_Latn_AZ", 1254, nullptr},
    {1069, u"EUQ", "eu_ES", 1252, nullptr},
    {1071, u"MKI", "mk_MK", 1251, nullptr},
    {1074, u"TSN", "tn_ZA", 1252, nullptr},
    {1076, u"XHO", "xh_ZA", 1252, nullptr},
    {1077, u"ZUL", "zu_ZA", 1252, nullptr},
    {1078, u"AFK", "af_ZA", 1252, nullptr},
    {1079, u"KAT", "ka_GE", 0, nullptr},
    {1080, u"FOS", "fo_FO", 1252, nullptr},
    {1081, u"HIN", "hi_IN", 0, nullptr},
    {1082, u"MLT", "mt_MT", 0, nullptr},
    {1086, u"MSL", "ms_MY", 1252, nullptr},
    {1087, u"KKZ", "kk_KZ", 1251, nullptr},
    {1088, u"KYR", "ky_KG", 1251, nullptr},
    {1089, u"SWK", "sw_KE", 1252, nullptr},
    {1091, u"UZB", "uz_Latn_UZ", 1254, nullptr},
    {1092, u"TTT", "tt_RU", 1251, nullptr},
    {1093, u"BNG", "bn_IN", 0, nullptr},
    {1094, u"PAN", "pa_IN", 0, nullptr},
    {1095, u"GUJ", "gu_IN", 0, nullptr},
    {1096, u"ORI", "or_IN", 0, nullptr},
    {1097, u"TAM", "ta_IN", 0, nullptr},
    {1098, u"TEL", "te_IN", 0, nullptr},
    {1099, u"KAN", "kn_IN", 0, nullptr},
    {1100, u"MYM", "ml_IN", 0, nullptr},
    {1101, u"ASM", "as_IN", 0, nullptr},
    {1102, u"MAR", "mr_IN", 0, nullptr},
    {1103, u"SAN", "sa_IN", 0, nullptr},
    {1104, u"MON", "mn_MN", 1251, nullptr},
    {1106, u"CYM", "cy_GB", 1252, nullptr},
    {1110, u"GLC", "gl_ES", 1252, nullptr},
    {1111, u"KNK", "kok_IN", 0, nullptr},
    {1114, u"SYR", "syr_SY", 0, nullptr},
    {1121, u"NEP", "ne_NP", 0, nullptr},
    {1122, u"FYN", "fy_NL", 1252, nullptr},
    {1124, u"FPO", "fil_PH", 1252, nullptr},
    {1125, u"DIV", "dv_MV", 0, nullptr},
    {1132, u"NSO", "nso_ZA", 1252, nullptr},
    {1134, u"LBX", "lb_LU", 1252, nullptr},
    {2049, u"ARI", "ar_IQ", 1256, nullptr},
    {2052, u"CHS", "zh_CN", 936, nullptr},
    {2055, u"DES", "de_CH", 1252, nullptr},
    {2057, u"ENG", "en_GB", 1252, nullptr},
    {2058, u"ESM", "es_MX", 1252, nullptr},
    {2060, u"FRB", "fr_BE", 1252, nullptr},
    {2064, u"ITS", "it_CH", 1252, nullptr},
    {2067, u"NLB", "nl_BE", 1252, nullptr},
    {2068, u"NON", "nn_NO", 1252, nullptr},
    {2070, u"PTG", "pt_PT", 1252, nullptr},
    {2074, u"SRL", "sr_Latn_RS", 1250, nullptr},
    {2077, u"SVF", "sv_FI", 1252, nullptr},
    {2092, u"AZE", "az_Cyrl_AZ", 1251, nullptr},
    {2108, u"IRE", "ga_IE", 1252, nullptr},
    {2110, u"MSB", "ms_BN", 1252, nullptr},
    {2115, u"UZB", "uz_Cyrl_UZ", 1251, nullptr},
    {3073, u"ARE", "ar_EG", 1256, nullptr},
    {3076, u"ZHH", "zh_HK", 950, nullptr},
    {3079, u"DEA", "de_AT", 1252, nullptr},
    {3081, u"ENA", "en_AU", 1252, nullptr},
    {3082, u"ESN", "es_ES", 1252, u"Spanish (Spain, International Sort)"},
    {3084, u"FRC", "fr_CA", 1252, nullptr},
    {3098, u"SRB", "sr_Cyrl_RS", 1251, nullptr},
    {4097, u"ARL", "ar_LY", 1256, nullptr},
    {4100, u"ZHI", "zh_SG", 936, nullptr},
    {4103, u"DEC", "de_LU", 1252, nullptr},
    {4105, u"ENC", "en_CA", 1252, nullptr},
    {4106, u"ESG", "es_GT", 1252, nullptr},
    {4108, u"FRS", "fr_CH", 1252, nullptr},
    {4122, u"HRB", "hr_BA", 1250, nullptr},
    {5121, u"ARG", "ar_DZ", 1256, nullptr},
    {5124, u"ZHM", "zh_MO", 950, nullptr},
    {5127, u"DEL", "de_LI", 1252, nullptr},
    {5129, u"ENZ", "en_NZ", 1252, nullptr},
    {5130, u"ESC", "es_CR", 1252, nullptr},
    {5132, u"FRL", "fr_LU", 1252, nullptr},
    {5146, u"BSB", "bs_Latn_BA", 1250, nullptr},
    {6145, u"ARM", "ar_MA", 1256, nullptr},
    {6153, u"ENI", "en_IE", 1252, nullptr},
    {6154, u"ESA", "es_PA", 1252, nullptr},
    {6156, u"FRM", "fr_MC", 1252, nullptr},
    {6170, u"SRS", "sr_Latn_BA", 1250, nullptr},
    {7169, u"ART", "ar_TN", 1256, nullptr},
    {7177, u"ENS", "en_ZA", 1252, nullptr},
    {7178, u"ESD", "es_DO", 1252, nullptr},
    {7194, u"SRN", "sr_Cyrl_BA", 1251, nullptr},
    {8193, u"ARO", "ar_OM", 1256, nullptr},
    {8201, u"ENJ", "en_JM", 1252, nullptr},
    {8202, u"ESV", "es_VE", 1252, nullptr},
    {8218, u"BSC", "bs_Cyrl_BA", 1251, nullptr},
    {9217, u"ARY", "ar_YE", 1256, nullptr},
    {9225, u"ENB", "en_029", 1252, nullptr},
    {9226, u"ESO", "es_CO", 1252, nullptr},
    {10241, u"ARS", "ar_SY", 1256, nullptr},
    {10249, u"ENL", "en_BZ", 1252, nullptr},
    {10250, u"ESR", "es_PE", 1252, nullptr},
    {11265, u"ARJ", "ar_JO", 1256, nullptr},
    {11273, u"ENT", "en_TT", 1252, nullptr},
    {11274, u"ESS", "es_AR", 1252, nullptr},
    {12289, u"ARB", "ar_LB", 1256, nullptr},
    {12297, u"ENW", "en_ZW", 1252, nullptr},
    {12298, u"ESF", "es_EC", 1252, nullptr},
    {13313, u"ARK", "ar_KW", 1256, nullptr},
    {13321, u"ENP", "en_PH", 1252, nullptr},
    {13322, u"ESL", "es_CL", 1252, nullptr},
    {14337, u"ARU", "ar_AE", 1256, nullptr},
    {14346, u"ESY", "es_UY", 1252, nullptr},
    {15361, u"ARH", "ar_BH", 1256, nullptr},
    {15370, u"ESZ", "es_PY", 1252, nullptr},
    {16385, u"ARQ", "ar_QA", 1256, nullptr},
    {16393, u"ENN", "en_IN", 1252, nullptr},
    {16394, u"ESB", "es_BO", 1252, nullptr},
    {17417, u"ENM", "en_MY", 1252, nullptr},
    {17418, u"ESE", "es_SV", 1252, nullptr},
    {18441, u"ENE", "en_SG", 1252, nullptr},
    {18442, u"ESH", "es_HN", 1252, nullptr},
    {19466, u"ESI", "es_NI", 1252, nullptr},
    {20490, u"ESU", "es_PR", 1252, nullptr},
    {21514, u"EST", "es_US", 1252, nullptr},
};

// Sorts other than a language's default: reachable by number, not listed.
constexpr TOSLocaleInfo AlternativeSorts[] = {
    {66567, u"DEP", "de_DE@collation=phonebook", 1252, u"German (German Phone Book)"},
};

// Strictly ascending, so a duplicate identifier fails the build as well as a misplaced one.
// OSFindLocale's binary search depends on this order: a new row goes at its numeric place, not
// beside its language.
consteval bool Ascending() {
  for (size_t I = 1; I < std::size(SystemLocales); ++I)
    if (SystemLocales[I - 1].LocaleID >= SystemLocales[I].LocaleID) return false;
  return true;
}
static_assert(Ascending(), "the locale table must stay in ascending identifier order");

struct CollatorCloser {
  void operator()(UCollator* C) const { ucol_close(C); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// Builds the collator for a masked collation number. The locale picks the sort rules, and the
// flags for case and accents pick the strength; IgnoreKana and IgnoreWidth are left to
// OSCompareCollated. An unknown locale opens the empty name, ICU's root collation, which is also
// the second try when ICU fails to open a known one. The caller owns the result.
UCollator* OpenCollator(int32_t Key) {
  const TOSLocaleInfo* Info = OSFindLocale(Key & LocaleMask);
  UErrorCode Status = U_ZERO_ERROR;
  UCollator* C = ucol_open(Info ? Info->ICULocale : "", &Status);
  if (U_FAILURE(Status) || !C) {
    Status = U_ZERO_ERROR;
    C = ucol_open("", &Status);
  }
  // ICU calls do nothing when handed a failed status, so an earlier failure must not reach the
  // attribute call.
  Status = U_ZERO_ERROR;
  if (Key & IgnoreAccents) {
    // Primary strength compares base letters only, so "é" equals "e"; with IgnoreCase as well, "É"
    // equals "e" too.
    ucol_setStrength(C, UCOL_PRIMARY);
    // Accents go, case stays: the case level brings it back above the primary level.
    if (!(Key & IgnoreCase)) ucol_setAttribute(C, UCOL_CASE_LEVEL, UCOL_ON, &Status);
  } else if (Key & IgnoreCase) {
    // Secondary strength keeps accents but drops case: "e" equals "E" and differs from "é".
    ucol_setStrength(C, UCOL_SECONDARY);
  } else {
    // The quaternary level adds only the kana type (Japanese keeps it there) under non-ignorable punctuation.
    ucol_setStrength(C, UCOL_QUATERNARY);
  }
  return C;
}

// Each thread keeps its own collators; the last one used is remembered for the common run of one collation.
struct CollatorCache {
  int32_t LastKey = -1;
  // Borrowed from Collators, which owns it. The map never drops an entry while the thread runs,
  // and growing it leaves the collators where they are, so Last stays valid.
  UCollator* Last = nullptr;
  std::unordered_map<int32_t, CollatorPtr> Collators;
};

thread_local CollatorCache Cache;

// A text folded for kana type and width, kept on the stack when short.
class FoldedText {
 public:
  // Folds S one unit to one unit, so the length never changes and a buffer of Len units is enough.
  // Width goes first because its result can need the kana step: half-width U+FF71 is entry 11 of
  // HalfKana, giving katakana U+30A2, which FoldKana turns into hiragana U+3042. In the other
  // order it would stay katakana.
  FoldedText(const char16_t* S, int32_t Len, bool Kana, bool Width) {
    char16_t* Out = Len <= static_cast<int32_t>(FInline.size()) ? FInline.data() : Grow(Len);
    for (int32_t I = 0; I < Len; ++I) {
      char16_t C = S[I];
      if (Width) C = FoldWidth(C);
      if (Kana) C = FoldKana(C);
      Out[I] = C;
    }
    FData = Out;
    FLen = Len;
  }
  const char16_t* Data() const { return FData; }
  int32_t Length() const { return FLen; }

  // Both foldings leave units below U+3000 alone, so a text without higher ones, such as plain
  // Latin text, compares the same unfolded. A true answer does not mean that something will
  // change: Chinese characters pass this test as well.
  static bool Needed(const char16_t* S, int32_t Len) {
    for (int32_t I = 0; I < Len; ++I)
      if (S[I] >= 0x3000) return true;
    return false;
  }

 private:
  char16_t* Grow(int32_t Len) {
    FHeap.resize(static_cast<size_t>(Len));
    return FHeap.data();
  }

  // Maps full-width and half-width forms to their ordinary counterparts, each range by its offset:
  // full-width A, U+FF21, gives 0xFF21 - 0xFF01 + 0x21 = 0x41. The tables are indexed by such an
  // offset too, so their entries must follow the order of the source range and fill it.
  static char16_t FoldWidth(char16_t C) {
    // Half-width katakana U+FF66 to U+FF9F in order, as full-width katakana and combining sound marks.
    static constexpr char16_t HalfKana[] = {
        0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2,
        0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9,
        0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE,
        0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6,
        0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x3099, 0x309A};
    static constexpr char16_t HalfPunct[] = {0x3002, 0x300C, 0x300D, 0x3001, 0x30FB};  // U+FF61 to U+FF65
    static constexpr char16_t FullSigns[] = {0x00A2, 0x00A3, 0x00AC, 0x00AF,
                                             0x00A6, 0x00A5, 0x20A9};  // U+FFE0..6
    if (C < 0x3000) return C;
    if (C == 0x3000) return 0x0020;
    if (C >= 0xFF01 && C <= 0xFF5E) return static_cast<char16_t>(C - 0xFF01 + 0x21);
    if (C >= 0xFF61 && C <= 0xFF65) return HalfPunct[C - 0xFF61];
    if (C >= 0xFF66 && C <= 0xFF9F) return HalfKana[C - 0xFF66];
    if (C >= 0xFFE0 && C <= 0xFFE6) return FullSigns[C - 0xFFE0];
    return C;
  }

  static char16_t FoldKana(char16_t C) {
    // Katakana lies 0x60 above hiragana: U+30A1 becomes U+3041 and U+30F6 becomes U+3096. The
    // units after that have no matching hiragana at this distance, except the two iteration marks
    // below, so they stay, the long-vowel mark U+30FC among them.
    if (C >= 0x30A1 && C <= 0x30F6) return static_cast<char16_t>(C - 0x60);
    if (C == 0x30FD || C == 0x30FE) return static_cast<char16_t>(C - 0x60);
    return C;
  }

  std::array<char16_t, 256> FInline;
  std::u16string FHeap;
  const char16_t* FData = nullptr;
  int32_t FLen = 0;
};

bool IsTurkic(int32_t LocaleID) {
  // The low 10 bits are the primary language, shared by its regions and scripts: 1068 (0x42C) and
  // 2092 (0x82C) both give 0x2C.
  const int32_t Primary = LocaleID & 0x3FF;
  return Primary == 0x1F || Primary == 0x2C;  // Turkish, Azeri
}

// Applies Map to whole code points, joining surrogate pairs; a lone surrogate is handed to Map as
// it is. Out starts as a copy of Text and is overwritten in place, so a character whose mapping is
// skipped simply remains. The length in UTF-16 units is the same before and after, and each
// character keeps its position.
template <class MapChar>
std::u16string MapEachChar(std::u16string_view Text, MapChar Map) {
  std::u16string Out(Text);
  const int32_t Len = static_cast<int32_t>(Out.size());
  int32_t I = 0;
  while (I < Len) {
    const int32_t Start = I;
    UChar32 C;
    U16_NEXT(Out.data(), I, Len, C);
    const UChar32 M = Map(C);
    // Only a mapping of the same width keeps the text's length.
    if (M != C && U16_LENGTH(M) == I - Start) {
      if (U16_LENGTH(M) == 1) {
        Out[Start] = static_cast<char16_t>(M);
      } else {
        Out[Start] = U16_LEAD(M);
        Out[Start + 1] = U16_TRAIL(M);
      }
    }
  }
  return Out;
}

}  // namespace

std::span<const TOSLocaleInfo> OSSystemLocales() {
  return SystemLocales;
}

// Searches the sorted table first, then the alternative sorts one by one. 66567 is past the last
// table entry, 21514, so the binary search ends at End and the second loop finds it. The result is
// null for an unknown identifier, otherwise a pointer into the static tables that nobody frees.
const TOSLocaleInfo* OSFindLocale(int32_t LocaleID) {
  const TOSLocaleInfo* End = std::end(SystemLocales);
  const TOSLocaleInfo* It =
      std::lower_bound(std::begin(SystemLocales), End, LocaleID,
                       [](const TOSLocaleInfo& L, int32_t ID) { return L.LocaleID < ID; });
  // lower_bound gives the first entry not below LocaleID, which for a gap such as 1064 is its
  // neighbour 1065, so equality needs its own test.
  if (It != End && It->LocaleID == LocaleID) return It;
  for (const TOSLocaleInfo& L : AlternativeSorts)
    if (L.LocaleID == LocaleID) return &L;
  return nullptr;
}

// A name in the table wins, because ICU is asked for the base name only, without any collation
// keyword, and would not mention the sort. When ICU gives no name, the short name is returned.
std::u16string OSLocaleName(const TOSLocaleInfo& Locale) {
  if (Locale.Name) return Locale.Name;
  char Base[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode Status = U_ZERO_ERROR;
  uloc_getBaseName(Locale.ICULocale, Base, sizeof(Base), &Status);
  UChar Buf[256] = {};
  Status = U_ZERO_ERROR;
  const int32_t Len = uloc_getDisplayName(Base, "en", Buf, 256, &Status);
  if (U_FAILURE(Status) || Len <= 0) return Locale.ShortName;
  return std::u16string(reinterpret_cast<const char16_t*>(Buf), static_cast<size_t>(std::min(Len, 255)));
}

int32_t OSLocaleAnsiCodePage(int32_t LocaleID) {
  // Unknown locales, identifier 0 and languages without an ANSI code page, such as Hindi (1081),
  // give 0, which the code page conversions take as their default, 1252.
  const TOSLocaleInfo* Info = LocaleID ? OSFindLocale(LocaleID) : nullptr;
  return Info ? Info->AnsiCodePage : 0;
}

// Finds or opens the collator for a collation on this thread. The cache keeps ownership: callers
// must not close it, change its attributes or pass it to another thread, since later comparisons
// with the same number get the same object.
UCollator* OSCollator(int32_t Collation) {
  const int32_t Key = Collation & CollationMask;
  CollatorCache& C = Cache;
  if (Key == C.LastKey) return C.Last;
  auto It = C.Collators.find(Key);
  if (It == C.Collators.end()) It = C.Collators.emplace(Key, CollatorPtr(OpenCollator(Key))).first;
  C.LastKey = Key;
  C.Last = It->second.get();
  return C.Last;
}

// On a cache line of its own: the width and kana check's loop over both texts runs at every locale
// compare, and its speed otherwise moves with where the linker places it (by an eighth between two
// builds of unchanged code).
[[gnu::aligned(64)]] int32_t OSCompareCollated(int32_t Collation, const char16_t* S1, int32_t Len1,
                                               const char16_t* S2, int32_t Len2) {
  // ICU reads a length of -1 as zero-terminated text; here a negative length means an empty one.
  if (Len1 < 0) Len1 = 0;
  if (Len2 < 0) Len2 = 0;
  UCollator* C = OSCollator(Collation);
  const bool Kana = Collation & IgnoreKana;
  const bool Width = Collation & IgnoreWidth;
  UCollationResult R;
  // Below the tertiary strength ICU already ignores kana type and width; above it, fold them away first.
  if ((Kana || Width) && !(Collation & (IgnoreCase | IgnoreAccents)) &&
      (FoldedText::Needed(S1, Len1) || FoldedText::Needed(S2, Len2))) {
    const FoldedText F1(S1, Len1, Kana, Width);
    const FoldedText F2(S2, Len2, Kana, Width);
    R = ucol_strcoll(C, reinterpret_cast<const UChar*>(F1.Data()), F1.Length(),
                     reinterpret_cast<const UChar*>(F2.Data()), F2.Length());
  } else {
    R = ucol_strcoll(C, reinterpret_cast<const UChar*>(S1), Len1, reinterpret_cast<const UChar*>(S2), Len2);
  }
  return R == UCOL_LESS ? -1 : (R == UCOL_GREATER ? 1 : 0);
}

std::u16string OSUpperCase(int32_t LocaleID, std::u16string_view Text) {
  const bool Turkic = IsTurkic(LocaleID);
  return MapEachChar(Text, [Turkic](UChar32 C) -> UChar32 {
    if (Turkic) {
      if (C == 0x0069) return 0x0130;
      if (C == 0x0131) return 0x0049;
    }
    // This maps one character to one character, so ß stays as it is, where full case mapping would
    // give SS.
    return u_toupper(C);
  });
}

std::u16string OSLowerCase(int32_t LocaleID, std::u16string_view Text) {
  const bool Turkic = IsTurkic(LocaleID);
  return MapEachChar(Text, [Turkic](UChar32 C) -> UChar32 {
    // The reverse of the pairs in OSUpperCase, so dotted and dotless letters stay apart in both
    // directions.
    if (Turkic) {
      if (C == 0x0049) return 0x0131;
      if (C == 0x0130) return 0x0069;
    }
    return u_tolower(C);
  });
}

}  // namespace kvr
