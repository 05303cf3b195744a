#include "platform/os/oscodepage.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

TEST(CodePage, ConvertsBothWaysAndKeepsTextAfterZero) {
  const std::string Ansi("a\x80" "b\0c", 5);
  const std::u16string Wide(u"a\u20ACb\0c", 5);
  EXPECT_EQ(AnsiToUnicode(Ansi, 1252), Wide);
  EXPECT_EQ(UnicodeToAnsi(Wide, 0), Ansi);
  EXPECT_EQ(UnicodeToAnsi(u"\u4E2D", 1252), "?");
  EXPECT_EQ(AnsiToUnicode("\xE9", 1251), u"\u0439");
  EXPECT_EQ(UnicodeToAnsi(u"\u4E2D", 936).size(), 2u);
  EXPECT_EQ(CodePageMaxCharSize(1252), 1);
  EXPECT_TRUE(CodePageSupported(1250));
  EXPECT_FALSE(CodePageSupported(123456));
}

}  // namespace
}  // namespace kvr
