/*
 * Checks the small value types and conversions of the runtime layer: UTF-8 to UTF-16 and back,
 * exception messages, sets over an enum, and fixed-point currency. The conversion tests matter
 * most for bad input, where the result must hold replacement characters and the rest of the text
 * instead of failing.
 */
#include "platform/rtl/rtlcurrency.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlset.h"
#include "platform/rtl/rtlutf.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

TEST(Utf, RoundTripsEveryPlane) {
  const std::u16string Text = u"a\u00e9\u20ac\U0001F600z";
  EXPECT_EQ(Utf16ToUtf8(Text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(Text)), Text);
  EXPECT_EQ(Utf8ToUtf16("x\xFFy"), u"x\uFFFDy");
}

// Outside text (file names, the console) may hold anything: every bad sequence becomes U+FFFD, and
// the text after it is still read.
TEST(Utf, BadUtf8BecomesReplacementCharacters) {
  // The number of replacement characters depends on the fault. A sequence of full length with a
  // forbidden value gives one, such as C0 80. A sequence cut short gives one for each of its
  // bytes, so E2 82 before "z" gives two, and the F8 lead with its four followers gives five.
  struct Case {
    const char* Name;
    std::string Utf8;
    std::u16string Utf16;
  };
  const Case Cases[] = {
      {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
      {"two-byte lead at the end", "a\xC3", u"a\uFFFD"},
      {"three-byte sequence cut short", "\xE2\x82z", u"\uFFFD\uFFFDz"},
      {"overlong zero", "\xC0\x80z", u"\uFFFDz"},
      {"overlong slash", "\xE0\x80\xAFz", u"\uFFFDz"},
      {"encoded surrogate", "\xED\xA0\x80z", u"\uFFFDz"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80z", u"\uFFFDz"},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"zero byte kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Utf8ToUtf16(C.Utf8), C.Utf16);
  }
}

TEST(Utf, LoneSurrogatesBecomeReplacementCharacters) {
  struct Case {
    std::u16string Utf16;
    std::string Utf8;
  };
  const Case Cases[] = {
      {u"a\xD800z", "a\xEF\xBF\xBDz"},
      {u"a\xDC00z", "a\xEF\xBF\xBDz"},
      {u"\xD83D", "\xEF\xBF\xBD"},                     // high surrogate at the end
      {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},   // pair in the wrong order
      {std::u16string(u"\0", 1), std::string("\0", 1)},
  };
  for (const Case& C : Cases) EXPECT_EQ(Utf16ToUtf8(C.Utf16), C.Utf8);
}

TEST(Exceptions, MessageAndWhatAgree) {
  Exception E(u"caf\u00e9");
  EXPECT_STREQ(E.what(), "caf\xC3\xA9");
  E.SetMessage(u"\u20AC 5");
  EXPECT_EQ(E.Message(), u"\u20AC 5");
  // The UTF-8 text behind what() must follow SetMessage, or the two would disagree.
  EXPECT_STREQ(E.what(), "\xE2\x82\xAC 5");
  EXPECT_EQ(EAbstractError().Message(), u"Abstract Error");
  EXPECT_EQ(EAbort().Message(), u"Operation aborted");
  try {
    throw ERangeError();
  } catch (const Exception& Caught) {
    EXPECT_EQ(Caught.Message(), u"Range check error");
  }
}

enum TColour { coRed, coGreen, coBlue };

TEST(Set, IncludesExcludesAndCombines) {
  TSet<TColour> S{coRed, coBlue};
  EXPECT_TRUE(S.Contains(coRed));
  EXPECT_FALSE(S.Contains(coGreen));
  S -= coRed;
  // Each member is the bit at its enum value: coRed is 1 and coBlue is 4, so 5 without coRed
  // leaves 4.
  EXPECT_EQ(S.ToBits(), 4u);
  EXPECT_EQ((S + TSet<TColour>{coGreen}).Count(), 2u);
  EXPECT_TRUE((S * TSet<TColour>{coGreen}).Empty());
  const TSet<TColour> All{coRed, coGreen, coBlue};
  EXPECT_EQ(All - TSet<TColour>{coGreen}, (TSet<TColour>{coRed, coBlue}));
  EXPECT_EQ(TSet<TColour>::FromBits(5), (TSet<TColour>{coRed, coBlue}));
  EXPECT_EQ(TSet<TColour>::FromBits(All.ToBits()), All);
}

TEST(CurrencyValue, StoresTenThousandths) {
  EXPECT_EQ(Currency::FromInt(3).Raw(), 30000);
  EXPECT_EQ((-Currency::FromRaw(15000)).Raw(), -15000);
  // Raw counts ten-thousandths, so 12345 / 10000 is 1.2345; the comparison allows for binary
  // rounding.
  EXPECT_DOUBLE_EQ(Currency::FromRaw(12345).ToDouble(), 1.2345);
  EXPECT_LT(Currency::FromRaw(-1), Currency());
  EXPECT_EQ(Currency(), Currency::FromRaw(0));
}

}  // namespace
}  // namespace kvr
