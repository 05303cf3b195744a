/*
 * Exercises the environment layer from three sides: collation numbers as packed bit fields, the
 * locale list with its name and ID lookups, and operating system services such as temporary names,
 * errors and shared libraries. Most tests read the one shared object that Environment() returns.
 * FiveLocales stands in where a fixed locale list or a private handler is needed, and it has to be
 * initialized before its list can be used. Several service tests depend on the machine they run
 * on, for example on libz.so.1 being installed and on errno values and their texts.
 */
#include "engine/base/kvrenv.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "platform/os/oslocale.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

// Options occupy bits 20 to 23, above the language ID in the low 16 bits and the sort number from
// bit 16. A full collation is therefore the locale ID ORed with options, and neither part disturbs
// the other.
constexpr int32_t CI = 1 << 20;
constexpr int32_t AI = 1 << 21;
constexpr int32_t KI = 1 << 22;
constexpr int32_t WI = 1 << 23;

TEST(CollationNumbers, OptionBits) {
  struct Case {
    int32_t Collation;
    int32_t Bit;
    bool Set;
  };
  // 1033 is 0x409, so its bit 0 is set and the plain locale answers true for bit 0. The three rows
  // with -1 have every bit set, so the answer depends on the range check alone: 31 is the last
  // valid bit, while 32 and -1 must answer false because such shifts are undefined in C++.
  const Case Cases[] = {
      {1033 | CI, CollationIgnoreCase, true},
      {1033, CollationIgnoreCase, false},
      {AI, CollationIgnoreAccents, true},
      {1033 | WI, CollationIgnoreWidth, true},
      {1033 | WI, CollationIgnoreKana, false},
      {1033, 0, true},
      {-1, 31, true},
      {-1, 32, false},
      {-1, -1, false},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(CollationOptionSet(C.Collation, C.Bit), C.Set) << C.Collation << " " << C.Bit;

  int32_t Collation = 1033;
  IncludeCollationOption(Collation, CollationIgnoreCase);
  IncludeCollationOption(Collation, CollationIgnoreKana);
  EXPECT_EQ(Collation, 1033 | CI | KI);
  ExcludeCollationOption(Collation, CollationIgnoreCase);
  EXPECT_EQ(Collation, 1033 | KI);
  IncludeCollationOption(Collation, 40);  // no such bit: nothing changes
  ExcludeCollationOption(Collation, -3);
  EXPECT_EQ(Collation, 1033 | KI);
  // Bit 31 is the highest one accepted and is the sign bit, which is why the result turns
  // negative.
  IncludeCollationOption(Collation, 31);
  EXPECT_LT(Collation, 0);

  // 66567 is 65536 + 1031, so bit 16 is part of the locale. Clearing the options must leave that
  // bit alone.
  int32_t Full = 66567 | CI | AI | KI | WI;
  ClearCollationOptions(Full);
  EXPECT_EQ(Full, 66567);
  int32_t Target = 1049 | AI;
  // Copying merges rather than replaces: CI and WI arrive from the source, AI stays although the
  // source lacks it, and 1049 is not overwritten by the source locale 1033.
  CopyCollationOptions(1033 | CI | WI, Target);
  EXPECT_EQ(Target, 1049 | CI | AI | WI);
  CopyCollationOptions(0x7FFFF, Target);  // locale bits are not options
  EXPECT_EQ(Target, 1049 | CI | AI | WI);
}

TEST(CollationNumbers, LanguageAndLocaleIdentifiers) {
  // The sublanguage sits above ten bits of primary language: (1 << 10) | 7 is 1031 and (3 << 10) |
  // 10 is 3082.
  EXPECT_EQ(MakeLanguageID(7, 1), 1031);
  EXPECT_EQ(MakeLanguageID(9, 1), 1033);
  EXPECT_EQ(MakeLanguageID(10, 3), 3082);
  EXPECT_EQ(MakeLocaleID(MakeLanguageID(7, 1), 1), 66567);
  // The language part is cut to 16 bits, so the stray high digit of 0x12345 cannot leak into the
  // sort number.
  EXPECT_EQ(MakeLocaleID(0x12345, 0), 0x2345);
  EXPECT_EQ(PrimaryLanguageID(1033), 9);
  EXPECT_EQ(SubLanguageID(1033), 1);
  EXPECT_EQ(SubLanguageID(3082), 3);
  // Both extractors must ignore the sort number. Shifting 66567 right by ten gives 65, and the
  // sublanguage 1 appears only after masking that to six bits.
  EXPECT_EQ(PrimaryLanguageID(66567), 7);
  EXPECT_EQ(SubLanguageID(66567), 1);
}

TEST(EnvironmentLocales, LoadedFromTheSystemList) {
  const TKVREnvironment& E = Environment();
  EXPECT_EQ(&E, &Environment());
  // The extra entry is the German phone book locale, which is placed directly after plain German
  // and so shifts every later index by one.
  ASSERT_EQ(E.NumLocales(), static_cast<int32_t>(OSSystemLocales().size()) + 1);
  int32_t German = -1;
  for (int32_t I = 0; I < E.NumLocales(); ++I)
    if (E.Locales(I)->ID() == 1031) German = I;
  ASSERT_GE(German, 0);
  EXPECT_EQ(E.Locales(German)->ShortName(), u"DEU");
  const TKVRLocale* Phone = E.Locales(German + 1);
  EXPECT_EQ(Phone->ID(), 66567);
  EXPECT_EQ(Phone->ShortName(), u"DEP");
  EXPECT_EQ(Phone->Name(), u"German (German Phone Book)");
  EXPECT_EQ(E.Locales(0)->ID(), OSSystemLocales()[0].LocaleID);
  // Valid indexes end at NumLocales() - 1; the count itself throws instead of reading past the
  // list.
  EXPECT_THROW(E.Locales(E.NumLocales()), std::out_of_range);
}

TEST(EnvironmentLocales, CollationNames) {
  struct Case {
    int32_t ID;
    int32_t CharacterSet;
    const char16_t* Name;
  };
  // Suffixes come out in the fixed order CI, AI, KI, WI. Locale 0 is the binary one, and its name
  // depends on the character set: 1 gives UNI, 0 gives ANSI and 2 gives no name. An unknown locale
  // loses its name but keeps its suffixes. The pairs 1068 and 2092, and 1091 and 2115, share a
  // primary language and are told apart by a fourth letter.
  const Case Cases[] = {
      {1033 | CI | WI, 0, u"ENU_CI_WI"},
      {1033 | CI | AI, 1, u"ENU_CI_AI"},
      {1033 | WI | KI | AI | CI, 1, u"ENU_CI_AI_KI_WI"},
      {0, 1, u"UNI"},
      {0, 0, u"ANSI"},
      {CI, 1, u"UNI_CI"},
      {0, 2, u""},
      {0x7F7F | AI, 0, u"_AI"},  // no locale has this ID
      {66567, 1, u"DEP"},
      {1068, 0, u"AZEL"},
      {2092, 0, u"AZEC"},
      {1091, 0, u"UZBL"},
      {2115 | CI, 0, u"UZBC_CI"},
      {1049, 0, u"RUS"},
  };
  for (const Case& C : Cases) EXPECT_EQ(Environment().GetCollationName(C.ID, C.CharacterSet), C.Name) << C.ID;
}

TEST(EnvironmentLocales, NamesToIdentifiersAndBack) {
  const TKVREnvironment& E = Environment();
  struct Case {
    const char16_t* Name;
    int32_t CharacterSet;
    int32_t ID;
    bool Valid;
  };
  // Matching ignores case and trailing spaces. UNI and ANSI are accepted only with their own
  // character set, 1 and 0.
  const Case Cases[] = {
      {u"uni", 1, 0, true},     {u"UNI", 0, 0, false},     {u"ANSI", 0, 0, true},    {u"ansi", 1, 0, false},
      {u"enu", 0, 1033, true},  {u"ENU  ", 1, 1033, true}, {u"DEP", 1, 66567, true}, {u"dep", 0, 66567, true},
      {u"AZEL", 0, 1068, true}, {u"AZE", 0, 0, false},     {u"XYZ", 0, 0, false},    {u"", 0, 0, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Name));
    // A failed lookup returns 0, which is also the ID of the binary locale. The ID of "uni" and
    // that of "XYZ" are equal, so a caller needs ValidLocaleName to tell success from failure.
    EXPECT_EQ(E.ConvertLocaleNameToID(C.Name, C.CharacterSet), C.ID);
    EXPECT_EQ(E.ValidLocaleName(C.Name, C.CharacterSet), C.Valid);
  }
  EXPECT_EQ(E.ConvertIDToLocaleName(1033, 0), u"ENU");
  EXPECT_EQ(E.ConvertIDToLocaleName(0, 1), u"UNI");
  EXPECT_EQ(E.ConvertIDToLocaleName(99999, 1), u"");

  const int32_t Valid[] = {0, 1033, 66567, 2052};
  // Option bits have to be stripped before asking: 1033 is valid, yet 1033 | CI is not.
  const int32_t Invalid[] = {1033 | CI, 99999, -1, 0x7F7F};
  for (int32_t ID : Valid) EXPECT_TRUE(E.ValidLocale(ID)) << ID;
  for (int32_t ID : Invalid) EXPECT_FALSE(E.ValidLocale(ID)) << ID;
}

// An environment whose system offers five locales.
class FiveLocales : public TKVREnvironment {
 public:
  // The list is cleared first because Initialize can run more than once; without that a second run
  // would leave ten entries instead of five.
  void LoadLocales() override {
    ClearLocales();
    const char16_t* Names[] = {u"AAA", u"BBB", u"CCC", u"DDD", u"EEE"};
    for (int32_t I = 0; I < 5; ++I) AddLocale(2000 + I, u"Locale", Names[I]);
  }
};

TEST(EnvironmentLocales, LocaleNamesListStartsWithTheBinaryName) {
  FiveLocales E;
  // Initialize is a separate call after construction, since a base class constructor could not
  // reach the LoadLocales override.
  E.Initialize();
  ASSERT_EQ(E.NumLocales(), 5);
  // The entry already in the list must vanish: six names are expected, one binary name plus five
  // locales, and not seven.
  std::vector<std::u16string> List{u"left over"};
  E.GetLocaleNames(List, 1);
  ASSERT_EQ(List.size(), 6u);
  EXPECT_EQ(List.front(), u"UNI");
  EXPECT_EQ(List.back(), u"EEE");
  E.GetLocaleNames(List, 0);
  ASSERT_EQ(List.size(), 6u);
  EXPECT_EQ(List.front(), u"ANSI");
  EXPECT_EQ(List[1], u"AAA");
  // Loading again replaces the list rather than adding to it.
  E.Initialize();
  EXPECT_EQ(E.NumLocales(), 5);
  EXPECT_EQ(E.ConvertLocaleNameToID(u"ccc", 0), 2002);
}

TEST(EnvironmentLocales, CodePagesAndConversions) {
  const TKVREnvironment& E = Environment();
  struct Case {
    int32_t Locale;
    int32_t CodePage;
  };
  // Code page 0 is the answer for the binary locale, for 1081 and for the unknown 99999, so 0
  // alone does not prove that a locale is missing.
  const Case Cases[] = {{0, 0},        {1033, 1252}, {1049, 1251}, {1081, 0},
                        {66567, 1252}, {1041, 932},  {99999, 0}};
  for (const Case& C : Cases) EXPECT_EQ(E.LocaleToCodePage(C.Locale), C.CodePage) << C.Locale;

  // The explicit length 4 keeps the embedded NUL and the letter after it, so a conversion that
  // stopped at the first NUL would be noticed. Byte 0x80 is the euro sign in code page 1252.
  const std::string Ansi("a\x80\0b", 4);
  const std::u16string Wide(u"a\u20AC\0b", 4);
  EXPECT_EQ(E.MapStringToUnicode(Ansi, 1252), Wide);
  // Passing code page 0 yields the same bytes as 1252 for this text.
  EXPECT_EQ(E.MapStringToAnsi(Wide, 0), Ansi);
  EXPECT_EQ(E.MapStringToUnicode("\xC6", 1251), u"\u0416");
  EXPECT_EQ(E.MapStringToAnsi(u"\u0416", 1251), "\xC6");
  EXPECT_EQ(E.MapStringToUnicode("", 1252), u"");
  EXPECT_EQ(E.MapStringToAnsi(u"", 1252), "");
}

TEST(EnvironmentServices, TicksAndElapsedTime) {
  const TKVREnvironment& E = Environment();
  // The tick counter wraps at 2^32. From 4294967000 there are 296 ticks to the wrap, and 200 more
  // make 496.
  EXPECT_EQ(E.CalcElapsedTime(4294967000u, 200u), 496u);
  EXPECT_EQ(E.CalcElapsedTime(100u, 250u), 150u);
  EXPECT_EQ(E.CalcElapsedTime(7u, 7u), 0u);
  const uint32_t Begin = E.TickCount();
  E.Sleep(20);
  E.YieldThread();
  // The bound is one below the requested sleep, so a count that comes out one tick short still
  // passes.
  EXPECT_GE(E.CalcElapsedTime(Begin, E.TickCount()), 19u);
}

TEST(EnvironmentServices, TemporaryFileNames) {
  const TKVREnvironment& E = Environment();
  const std::u16string Dir = E.TempDirectory();
  std::set<std::u16string> Names;
  for (int I = 0; I < 20; ++I) {
    const std::u16string Name = E.TempFileName();
    // The eleven extra characters are "kvr", four hexadecimal digits and ".tmp". Nothing is
    // inserted between directory and prefix, so TempDirectory has to bring its own trailing
    // separator.
    ASSERT_EQ(Name.size(), Dir.size() + 11) << Utf16ToUtf8(Name);
    EXPECT_EQ(Name.substr(0, Dir.size() + 3), Dir + u"kvr");
    EXPECT_EQ(Name.substr(Name.size() - 4), u".tmp");
    unsigned Value = 0;
    for (size_t P = Dir.size() + 3; P < Dir.size() + 7; ++P) {
      const char16_t C = Name[P];
      // Only upper-case digits are allowed, and the check is an ASSERT because the arithmetic
      // below is right for these two ranges alone.
      ASSERT_TRUE((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F')) << Utf16ToUtf8(Name);
      Value = Value * 16 + (C <= u'9' ? C - u'0' : C - u'A' + 10);
    }
    // Both extremes, 0000 and FFFF, are excluded from the numbers used.
    EXPECT_TRUE(Value >= 1 && Value <= 65534);
    struct stat St {};
    EXPECT_NE(stat(Utf16ToUtf8(Name).c_str(), &St), 0);  // no file is created
    Names.insert(Name);
  }
  // No file reserves a name, so repeats among the twenty are tolerated; the names merely must not
  // all be the same.
  EXPECT_GT(Names.size(), 1u);
}

TEST(EnvironmentServices, SystemFacts) {
  const TKVREnvironment& E = Environment();
  EXPECT_GT(E.OSVersion(), Currency::FromInt(2));
  EXPECT_EQ(E.OSPlatform(), opUnknown);
  EXPECT_EQ(E.ProcessID(), static_cast<uint32_t>(getpid()));
  EXPECT_NE(E.ThreadID(), 0u);
  EXPECT_FALSE(E.ComputerName().empty());
  // Fifteen characters is the NetBIOS limit for computer names.
  EXPECT_LE(E.ComputerName().size(), 15u);
  EXPECT_FALSE(E.UserName().empty());
  const std::u16string Folders[] = {E.TempDirectory(),    E.WindowsDirectory(),    E.SystemDirectory(),
                                    E.AppDataDirectory(), E.CommonDataDirectory(), E.DocumentsDirectory(),
                                    E.ModuleFileName()};
  // Each folder is checked for being absolute, including those with Windows names. Existence is
  // demanded below for just the documents folder and the module file.
  for (const std::u16string& F : Folders) {
    ASSERT_FALSE(F.empty());
    EXPECT_EQ(F[0], u'/') << Utf16ToUtf8(F);
  }
  struct stat St {};
  EXPECT_EQ(stat(Utf16ToUtf8(E.DocumentsDirectory()).c_str(), &St), 0);
  EXPECT_EQ(stat(Utf16ToUtf8(E.ModuleFileName()).c_str(), &St), 0);
}

TEST(EnvironmentServices, ErrorsAndTheirText) {
  const TKVREnvironment& E = Environment();
  // The code is planted first so that the result does not depend on what earlier calls left
  // behind.
  E.SetLastError(ENOENT);
  EXPECT_EQ(E.LastError(), ENOENT);
  EXPECT_EQ(E.ErrorMessage(ENOENT), u"No such file or directory");
  // An unknown number gives an empty text, not a generic "unknown error" phrase.
  EXPECT_EQ(E.ErrorMessage(99999), u"");
  E.SetLastError(EACCES);
  try {
    E.RaiseLastError();
    FAIL() << "RaiseLastError returned";
  } catch (const Exception& Ex) {
    EXPECT_EQ(Ex.Message(), u"Permission denied");
    EXPECT_STREQ(Ex.what(), "Permission denied");
  }
}

TEST(EnvironmentServices, LibrariesLoadAndFree) {
  const TKVREnvironment& E = Environment();
  TKVRLibraryHandle Z = E.LoadLibrary(u"libz.so.1");
  ASSERT_TRUE(E.LibraryLoaded(Z));
  using VersionFn = const char* (*)();
  auto Version = reinterpret_cast<VersionFn>(E.GetFunctionPtr(Z, u"zlibVersion"));
  ASSERT_NE(Version, nullptr);
  EXPECT_EQ(Version()[0], '1');
  // The name is eleven letters, a NUL and an x, thirteen in all. Handed on as a C string it would
  // end at the NUL and find zlibVersion, so it has to be refused before the lookup.
  EXPECT_EQ(E.GetFunctionPtr(Z, std::u16string(u"zlibVersion\0x", 13)), nullptr);
  EXPECT_EQ(E.GetFunctionPtr(Z, u"deflateNothing"), nullptr);
  // FreeLibrary takes the handle by reference and sets it to null. Version must not be called
  // after this point, because its code may be unmapped.
  E.FreeLibrary(Z);
  EXPECT_EQ(Z, nullptr);
  EXPECT_FALSE(E.LibraryLoaded(Z));
  E.FreeLibrary(Z);
  EXPECT_EQ(Z, nullptr);

  // The error is zeroed so that ENOENT below can come only from the failed load.
  E.SetLastError(0);
  TKVRLibraryHandle Missing = E.LoadLibrary(u"/nonexistent/libkvrmodule.so");
  EXPECT_FALSE(E.LibraryLoaded(Missing));
  EXPECT_EQ(E.LastError(), ENOENT);
  EXPECT_FALSE(E.ErrorMessage(E.LastError()).empty());
  EXPECT_EQ(E.GetFunctionPtr(Missing, u"zlibVersion"), nullptr);
}

TEST(EnvironmentServices, SelectDirectoryGoesThroughTheInstalledHandler) {
  FiveLocales E;
  std::u16string Dir = u"/start";
  // Without a handler the call answers false and leaves the directory as it was.
  EXPECT_FALSE(E.SelectDirectory(Dir, nullptr));
  EXPECT_EQ(Dir, u"/start");

  int Parent = 0;
  void* Seen = nullptr;
  std::u16string Offered;
  E.SetSelectDirectoryHandler([&](std::u16string& D, void* Window) {
    Offered = D;
    Seen = Window;
    D = u"/picked";
    return true;
  });
  EXPECT_TRUE(E.SelectDirectory(Dir, &Parent));
  EXPECT_EQ(Dir, u"/picked");
  EXPECT_EQ(Offered, u"/start");
  EXPECT_EQ(Seen, &Parent);

  // This handler changes its argument and then returns false, yet Dir keeps "/picked". A handler's
  // choice reaches the caller only when it returns true.
  E.SetSelectDirectoryHandler([](std::u16string& D, void*) {
    D = u"/ignored";
    return false;  // the user cancelled
  });
  EXPECT_FALSE(E.SelectDirectory(Dir, nullptr));
  EXPECT_EQ(Dir, u"/picked");
  E.SetSelectDirectoryHandler(nullptr);
  EXPECT_FALSE(E.SelectDirectory(Dir, nullptr));
}

TEST(EnvironmentServices, NewGUIDsAreDistinct) {
  std::set<std::u16string> Seen;
  for (int I = 0; I < 200; ++I) {
    const std::u16string G = NewGUIDStr();
    // Thirty-two digits, four hyphens and two braces make 38 characters.
    ASSERT_EQ(G.size(), 38u);
    EXPECT_EQ(G[0], u'{');
    EXPECT_EQ(G[37], u'}');
    EXPECT_TRUE(Seen.insert(G).second);
  }
}

}  // namespace
}  // namespace kvr
