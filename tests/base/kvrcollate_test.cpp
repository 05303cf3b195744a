#include "engine/base/kvrcollate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/os/oscodepage.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

constexpr int32_t CI = 1 << 20;
constexpr int32_t AI = 1 << 21;
constexpr int32_t KI = 1 << 22;
constexpr int32_t ENU = 1033;
constexpr int32_t DEU = 1031;
constexpr int32_t DEP = 66567;
constexpr int32_t RUS = 1049;
constexpr int32_t JPN = 1041;

struct CompareCase {
  int32_t Collation;
  std::u16string S1;
  std::u16string S2;
  int32_t MaxLength;
  bool CaseInsensitive;
  int32_t Expected;
};

void PrintTo(const CompareCase& C, std::ostream* Os) {
  *Os << C.Collation << " '" << Utf16ToUtf8(C.S1) << "' '" << Utf16ToUtf8(C.S2) << "' max " << C.MaxLength
      << (C.CaseInsensitive ? " ci" : "") << " -> " << C.Expected;
}

class CollatedCompare : public testing::TestWithParam<CompareCase> {};

// The UTF-16 units of Text from byte 1 of the result (byte 0 is a filler), so at an odd address.
std::vector<uint8_t> AtOddAddress(const std::u16string& Text) {
  std::vector<uint8_t> Bytes(1 + Text.size() * 2, 0xEE);
  if (!Text.empty()) std::memcpy(Bytes.data() + 1, Text.data(), Text.size() * 2);
  return Bytes;
}

// Every form gives the same answer, and swapping the sides negates it.
TEST_P(CollatedCompare, AllFormsAgree) {
  const CompareCase& C = GetParam();
  EXPECT_EQ(CompareStrCollated(C.Collation, C.S1, C.S2, C.MaxLength, C.CaseInsensitive), C.Expected);
  EXPECT_EQ(CompareStrCollated(C.Collation, C.S2, C.S1, C.MaxLength, C.CaseInsensitive), -C.Expected);
  EXPECT_EQ(CompareWideBufCollated(C.Collation, C.S1.data(), static_cast<int32_t>(C.S1.size()), C.S2.data(),
                                   static_cast<int32_t>(C.S2.size()), C.MaxLength, C.CaseInsensitive),
            C.Expected);
  // The byte form reads the same units at odd addresses, as row slots hold them.
  const std::vector<uint8_t> U1 = AtOddAddress(C.S1);
  const std::vector<uint8_t> U2 = AtOddAddress(C.S2);
  EXPECT_EQ(CompareWideBytesCollated(C.Collation, U1.data() + 1, static_cast<int32_t>(C.S1.size()), U2.data() + 1,
                                     static_cast<int32_t>(C.S2.size()), C.MaxLength, C.CaseInsensitive),
            C.Expected);
  // The ANSI form reads the same texts in code page 1252 (all cases here are ENU, DEU, DEP or no locale).
  const std::string A1 = UnicodeToAnsi(C.S1, 1252);
  const std::string A2 = UnicodeToAnsi(C.S2, 1252);
  ASSERT_EQ(AnsiToUnicode(A1, 1252), C.S1);
  ASSERT_EQ(AnsiToUnicode(A2, 1252), C.S2);
  EXPECT_EQ(CompareAnsiBufCollated(C.Collation, A1.data(), static_cast<int32_t>(A1.size()), A2.data(),
                                   static_cast<int32_t>(A2.size()), C.MaxLength, C.CaseInsensitive),
            C.Expected);
}

const std::u16string AZeroB(u"a\0b", 3);
const std::u16string AZeroC(u"a\0c", 3);

INSTANTIATE_TEST_SUITE_P(
    Binary, CollatedCompare,
    testing::Values(CompareCase{0, u"abc", u"abc  ", 0, false, 0},  // trailing blanks ignored
                    CompareCase{0, u"abc ", u"abc", 4, false, 1},   // ... but counted with a MaxLength
                    CompareCase{0, u"abx", u"abz", 2, false, 0},    // partial compare
                    CompareCase{0, u"abx", u"abz", 3, false, -1}, CompareCase{0, u"ab", u"abz", 2, false, 0},
                    CompareCase{0, u"ab", u"abz", 3, false, -1},
                    CompareCase{0, u"ABC", u"abd", 0, false, -1},  // by code: upper case first
                    CompareCase{0, u"ABC", u"abd", 0, true, -1},   // C before D
                    CompareCase{0, u"ABC", u"abc", 0, true, 0}, CompareCase{0, u"ABC", u"abc", 0, false, -1},
                    CompareCase{0, u"a", u"B", 0, false, 1},
                    CompareCase{CI, u"ABC", u"abc", 0, false, 0},  // bit 20 alone: by code, ignoring case
                    CompareCase{CI, u"a", u"B", 0, false, -1},
                    CompareCase{AI, u"e", u"\u00E9", 0, false, -1},  // without a locale accents count
                    CompareCase{0, u"", u"   ", 0, false, 0}, CompareCase{0, u"", u"a", 0, false, -1},
                    CompareCase{0, AZeroB, AZeroC, 0, false, -1}));  // characters after #0 count

INSTANTIATE_TEST_SUITE_P(
    Linguistic, CollatedCompare,
    testing::Values(
        CompareCase{ENU, u"a", u"B", 0, false, -1}, CompareCase{ENU, u"abc", u"abc  ", 0, false, 0},
        CompareCase{ENU, u"abc ", u"abc", 3, false, 0}, CompareCase{ENU, u"abc ", u"abc", 4, false, 1},
        CompareCase{ENU, u"abx", u"abz", 2, false, 0}, CompareCase{ENU, u"abx", u"abz", 0, false, -1},
        CompareCase{ENU, u"Hello", u"hello", 0, false, 1}, CompareCase{ENU, u"Hello", u"hello", 0, true, 0},
        CompareCase{ENU | CI, u"Hello", u"hello  ", 0, false, 0},
        CompareCase{ENU | CI, u"H\u00E9llo", u"hello", 0, false, 1},
        CompareCase{ENU | AI, u"resume", u"r\u00E9sum\u00E9", 0, false, 0},
        CompareCase{ENU | AI, u"Resume", u"r\u00E9sum\u00E9", 0, false, 1},
        CompareCase{ENU | CI | AI, u"RESUME", u"r\u00E9sum\u00E9", 0, false, 0},
        CompareCase{ENU, u"", u"  ", 0, false, 0}, CompareCase{ENU, u"", u"a", 0, false, -1},
        CompareCase{ENU, AZeroB, AZeroC, 0, false, -1},
        CompareCase{DEU, u"M\u00FCller", u"Muffler", 0, false, 1},
        CompareCase{DEP, u"M\u00FCller", u"Muffler", 0, false, -1},
        // A locale no table knows still gives a sound order, never an error value.
        CompareCase{0x7F7F, u"a", u"B", 0, false, -1},
        CompareCase{0x7F7F | CI, u"abc", u"ABC  ", 0, false, 0}));

TEST(CollatedCompareAnsi, BytesAreReadInTheLocalesCodePage) {
  struct Case {
    int32_t Collation;
    std::string S1;
    std::string S2;
    int32_t Expected;
  };
  const Case Cases[] = {
      // 1251: E0 is Cyrillic a, C1 capital be; linguistic order puts a first, the byte order b.
      {RUS, "\xE0", "\xC1", -1},
      {0, "\xE0", "\xC1", 1},
      // 1251: A8 is capital io, C5 capital ie; ignoring accents they meet. In 1252 they are a diaeresis and
      // A with ring, which do not.
      {RUS | AI, "\xA8", "\xC5", 0},
      {ENU | AI, "\xA8", "\xC5", -1},
      // 932: hiragana a (82 A0) and katakana a (83 41), equal once the kana type is ignored.
      {JPN, "\x82\xA0", "\x83\x41", -1},
      {JPN | KI, "\x82\xA0  ", "\x83\x41", 0},
      // A Unicode-only locale reads its bytes in the default code page.
      {1081, "a", "B", -1},
      {1081 | CI, "\xE9", "\xC9", 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Collation);
    EXPECT_EQ(CompareAnsiBufCollated(C.Collation, C.S1.data(), static_cast<int32_t>(C.S1.size()), C.S2.data(),
                                     static_cast<int32_t>(C.S2.size()), 0, false),
              C.Expected);
    EXPECT_EQ(CompareAnsiBufCollated(C.Collation, C.S2.data(), static_cast<int32_t>(C.S2.size()), C.S1.data(),
                                     static_cast<int32_t>(C.S1.size()), 0, false),
              -C.Expected);
  }
}

TEST(CollatedCompareBuffers, LongTextsAndBadLengths) {
  std::string A(600, 'x');
  std::string B = A;
  B[599] = 'y';
  EXPECT_EQ(CompareAnsiBufCollated(ENU, A.data(), 600, B.data(), 600, 0, false), -1);
  EXPECT_EQ(CompareAnsiBufCollated(ENU, A.data(), 600, B.data(), 600, 599, false), 0);
  std::u16string W1(600, u'x');
  std::u16string W2 = W1;
  W2[599] = u'X';
  EXPECT_EQ(CompareWideBufCollated(ENU | CI, W1.data(), 600, W2.data(), 600, 0, false), 0);
  EXPECT_EQ(CompareWideBufCollated(ENU, W1.data(), 600, W2.data(), 600, 0, false), -1);
  // A negative length is an empty text, never a read up to a #0.
  EXPECT_EQ(CompareWideBufCollated(ENU, W1.data(), -1, W2.data(), 0, 0, false), 0);
  EXPECT_EQ(CompareAnsiBufCollated(ENU, A.data(), -7, B.data(), 1, 0, false), -1);
  EXPECT_EQ(CompareWideBufCollated(0, W1.data(), -1, W2.data(), 0, 0, false), 0);
  // Longer than the stack copy of unaligned units under a locale.
  const std::vector<uint8_t> U1 = AtOddAddress(W1);
  const std::vector<uint8_t> U2 = AtOddAddress(W2);
  EXPECT_EQ(CompareWideBytesCollated(ENU | CI, U1.data() + 1, 600, U2.data() + 1, 600, 0, false), 0);
  EXPECT_EQ(CompareWideBytesCollated(ENU, U1.data() + 1, 600, U2.data() + 1, 600, 0, false), -1);
  EXPECT_EQ(CompareWideBytesCollated(0, U1.data() + 1, 600, U2.data() + 1, 600, 0, false), 1);
  EXPECT_EQ(CompareWideBytesCollated(0, U1.data() + 1, 600, U2.data() + 1, 600, 599, false), 0);
  EXPECT_EQ(CompareWideBytesCollated(ENU, U1.data() + 1, -1, U2.data() + 1, 0, 0, false), 0);
}

TEST(CollatedCase, LocaleOrEngineTables) {
  struct Case {
    int32_t Collation;
    std::u16string Text;
    std::u16string Upper;
    std::u16string Lower;
  };
  const Case Cases[] = {
      // Without a locale: the engine's 1252-shaped tables (y with diaeresis goes to 159).
      {0, u"abc\u00FF\u00E9", u"ABC\u009F\u00C9", u"abc\u00FF\u00E9"},
      {CI, u"Ab\u0178\u0436", u"AB\u0178\u0436", u"ab\u0178\u0436"},
      // With a locale: linguistic, option bits ignored, length kept.
      {ENU | CI, u"abc\u00FF", u"ABC\u0178", u"abc\u00FF"},
      {DEU, u"stra\u00DFe", u"STRA\u00DFE", u"stra\u00DFe"},
      {1055, u"Iik", u"I\u0130K", u"\u0131ik"},
      {RUS, u"\u0416\u0436", u"\u0416\u0416", u"\u0436\u0436"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text));
    EXPECT_EQ(LocaleUpperCase(C.Collation, C.Text), C.Upper);
    EXPECT_EQ(LocaleLowerCase(C.Collation, C.Text), C.Lower);
  }
  EXPECT_EQ(MapUpperCase(u"\u00E0\u0101z"), u"\u00C0\u0101Z");
  EXPECT_EQ(MapLowerCase(u"\u00C0\u0100Z"), u"\u00E0\u0100z");
  const std::u16string WithZero(u"a\0b", 3);
  EXPECT_EQ(MapUpperCase(WithZero), std::u16string(u"A\0B", 3));
}

TEST(CharacterSets, NamesAndSizes) {
  struct Case {
    int32_t CharacterSet;
    const char16_t* Name;
    int32_t Size;
  };
  const Case Cases[] = {{0, u"ANSI", 1}, {1, u"Unicode", 2}, {2, u"Unknown", 0}, {-1, u"Unknown", 0}};
  for (const Case& C : Cases) {
    EXPECT_EQ(CharacterSetName(C.CharacterSet), C.Name);
    EXPECT_EQ(CharacterSetCharSize(C.CharacterSet), C.Size);
  }
}

}  // namespace
}  // namespace kvr
