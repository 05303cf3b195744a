// The HTML converter's text routines: entities back to plain text, and the record identity of a
// picture source.
#include <gtest/gtest.h>

#include <cstdint>

#include "framework/documents/kvrhtmlconverter.h"
#include "tests/framework/data/fw_u8.h"

namespace kvr::test {
namespace {

struct THtmlConvStripCase {
  const char16_t* Text;
  const char16_t* Plain;
};

// Entity names match in any case, and accented letters become plain capitals whatever their own
// case, so &eacute; gives E. The closing semicolon counts: &eacute without it stays as it is, as
// do unknown names. Replacement runs row by row over the whole text, which makes the order of the
// rows part of the result.
TEST(HtmlConverterText, StripHTMLControlChars) {
  const THtmlConvStripCase Cases[] = {
      {u"&Eacute;t&eacute;", u"EtE"},
      {u"&AMP;", u"&"},
      {u"a&nbsp;b", u"a\n\rb"},
      {u"x &gt; y &LT; z &nblt w", u"x > y < z < w"},
      {u"soft=20break", u"softbreak"},
      {u"&copy;2024 &reg;", u" Copyright 2024  TM "},
      {u"&pound;5 &yen;6 &euro;7 &cent;", u"\u00A35 YEN6 EURO7 c"},
      {u"20&deg; &plusmn;1 &micro;m &middot; &divide; &iexcl; &iquest;", u"20 degrees +/-1 microm * / i ?"},
      {u"&para;&sect;&uml;&not;&acute;&cedil;", u""},
      {u"&AElig;&aelig; &Ccedil; &ntilde; &ouml;&Oslash; &yuml; &szlig;", u"AEAE C N OO Y SS"},
      {u"&Agrave;&aacute;&Acirc;&atilde;&Auml;&aring; &Igrave;&iacute;&Icirc;&iuml;", u"AAAAAA IIII"},
      {u"it&8217;s &8211;quoted&8211;", u"it's \"quoted\""},
      // &amp; goes first, so an escaped entity is read again by the later rows.
      {u"&amp;lt;b&amp;gt;", u"<b>"},
      {u"no entities & plain", u"no entities & plain"},
      {u"&unknown; &eacute", u"&unknown; &eacute"},
  };
  for (const THtmlConvStripCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Text));
    EXPECT_EQ(U8(TfwHTMLConverter::StripHTMLControlChars(Case.Text)), U8(Case.Plain));
  }
}

// The prefix is taken out once, wherever it stands: "25ID=" gives 25, but "ID=ID=5" leaves "ID=5",
// which is no number and gives 0. What remains must be digits alone, so a sign or a leading blank
// gives 0 too. The largest 32-bit value passes and one more gives 0 instead of wrapping round.
TEST(HtmlConverterText, ImageSourceID) {
  const struct {
    const char16_t* Source;
    int32_t ID;
  } Cases[] = {
      {u"ID=25", 25},     {u"25", 25},         {u"id=7", 7},
      {u"Id=0", 0},       {u"0", 0},           {u"-3", 0},
      {u"ID=-3", 0},      {u"ID=ID=5", 0},     {u"x25", 0},
      {u"", 0},           {u" 25", 0},         {u"2147483647", 2147483647},
      {u"2147483648", 0}, {u"99999999999", 0}, {u"ID=", 0},
      {u"25ID=", 25},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(U8(Case.Source));
    EXPECT_EQ(TfwHTMLConverter::ImageSourceID(Case.Source), Case.ID);
  }
}

}  // namespace
}  // namespace kvr::test
