#include "platform/rtl/rtlutf.h"
#include "platform/rtl/rtlset.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

TEST(Utf, RoundTripsEveryPlane) {
  const std::u16string Text = u"a\u00e9\u20ac\U0001F600z";
  EXPECT_EQ(Utf16ToUtf8(Text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(Text)), Text);
  EXPECT_EQ(Utf8ToUtf16("x\xFFy"), u"x\uFFFDy");
}

enum TColour { coRed, coGreen, coBlue };

TEST(Set, IncludesExcludesAndCombines) {
  TSet<TColour> S{coRed, coBlue};
  EXPECT_TRUE(S.Contains(coRed));
  EXPECT_FALSE(S.Contains(coGreen));
  S -= coRed;
  EXPECT_EQ(S.ToBits(), 4u);
  EXPECT_EQ((S + TSet<TColour>{coGreen}).Count(), 2u);
  EXPECT_TRUE((S * TSet<TColour>{coGreen}).Empty());
}

}  // namespace
}  // namespace kvr
