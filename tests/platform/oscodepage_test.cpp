/*
 * Checks conversion between code-page bytes and UTF-16 in both directions, with expected results
 * written out by hand. The first test covers single properties such as unmappable characters and
 * support queries; the second runs a table of code pages through both directions and through empty
 * text.
 */
#include "platform/os/oscodepage.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

TEST(CodePage, ConvertsBothWaysAndKeepsTextAfterZero) {
  // The literal is split because \x80b would be read as one hex escape. The explicit length 5
  // keeps the zero and the c behind it, which a plain C string would lose.
  const std::string Ansi("a\x80" "b\0c", 5);
  const std::u16string Wide(u"a\u20ACb\0c", 5);
  EXPECT_EQ(AnsiToUnicode(Ansi, 1252), Wide);
  EXPECT_EQ(UnicodeToAnsi(Wide, 0), Ansi);
  // A character the code page lacks becomes a question mark instead of raising.
  EXPECT_EQ(UnicodeToAnsi(u"\u4E2D", 1252), "?");
  EXPECT_EQ(AnsiToUnicode("\xE9", 1251), u"\u0439");
  EXPECT_EQ(UnicodeToAnsi(u"\u4E2D", 936).size(), 2u);
  EXPECT_EQ(CodePageMaxCharSize(1252), 1);
  EXPECT_TRUE(CodePageSupported(1250));
  EXPECT_FALSE(CodePageSupported(123456));
}

TEST(CodePage, EachCodePageReadsItsOwnBytes) {
  struct Case {
    int32_t CodePage;
    std::string Ansi;
    std::u16string Wide;
  };
  const Case Cases[] = {
      {0, "\x80\xE9", u"\u20AC\u00E9"},
      {1252, "\x80\xE9", u"\u20AC\u00E9"},
      {1251, "\xC6\xE9", u"\u0416\u0439"},
      {1250, "\x8A\xE8", u"\u0160\u010D"},
      {932, "\x82\xA0\x83\x41", u"\u3042\u30A2"},
      {65001, "\xE2\x82\xAC", u"\u20AC"},
      // A code page without a converter reads and writes as the default one, every time it is asked.
      {123456, "\x80\xE9", u"\u20AC\u00E9"},
      {123456, std::string("x\0\x80", 3), std::u16string(u"x\0\u20AC", 3)},
      {-7, "\x80", u"\u20AC"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.CodePage);
    EXPECT_EQ(AnsiToUnicode(C.Ansi, C.CodePage), C.Wide);
    EXPECT_EQ(UnicodeToAnsi(C.Wide, C.CodePage), C.Ansi);
    EXPECT_EQ(AnsiToUnicode("", C.CodePage), u"");
    EXPECT_EQ(UnicodeToAnsi(u"", C.CodePage), "");
  }
  EXPECT_EQ(CodePageMaxCharSize(123456), CodePageMaxCharSize(1252));
}

}  // namespace
}  // namespace kvr
