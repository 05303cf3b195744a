/*
 * Checks the string-editing functions in groups, from quoting, replacing and searching to wrapping
 * and wildcard matching. Table rows hold the inputs and the literal results, and each loop calls
 * the function under test once or more per row. Where literals cannot cover enough, a result is
 * compared with a second computation: a plain loop, the inverse function, or the slow
 * ReferenceLike matcher fed with random texts. The random generators have fixed seeds, so a
 * failing case comes back on the next run. Character positions in these functions count from 1,
 * with 0 for not found.
 */
#include "engine/base/kvrstredit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/base/kvrstrbuilder.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

// The option bits lie above the locale number, so both combine with a bitwise or: EnglishUS |
// IgnoreCase is 1033 + 1048576 = 1049609. A collation of 0 compares character codes directly.
constexpr int32_t IgnoreCase = 1 << 20;
constexpr int32_t IgnoreAccents = 1 << 21;
constexpr int32_t EnglishUS = 1033;

// ---- Quoting and doubling ----

TEST(StrEditQuoting, QuoteDoubleAndUndouble) {
  // Undoubled is the result for Text itself, not for Doubled. Pairs are taken from the left and an
  // odd last character stays, so three quotes become two and four also become two.
  struct Case {
    std::u16string Text;
    char16_t Ch;
    std::u16string Quoted, Doubled, Undoubled;
  };
  const Case Cases[] = {
      {u"He said \"x\"", u'"', u"\"He said \"\"x\"\"\"", u"He said \"\"x\"\"", u"He said \"x\""},
      {u"", u'"', u"\"\"", u"", u""},
      {u"it's", u'\'', u"'it''s'", u"it''s", u"it's"},
      {u"''''", u'\'', u"''''''''''", u"''''''''", u"''"},
      {u"'''", u'\'', u"''''''''", u"''''''", u"''"},
      {u"a''b'c", u'\'', u"'a''''b''c'", u"a''''b''c", u"a'b'c"},
      {u"plain", u'"', u"\"plain\"", u"plain", u"plain"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text));
    EXPECT_EQ(QuoteString(C.Text, C.Ch), C.Quoted);
    // The character comes first here and in UndoubleChar, while QuoteString takes the text first.
    EXPECT_EQ(DoubleChar(C.Ch, C.Text), C.Doubled);
    EXPECT_EQ(UndoubleChar(C.Ch, C.Text), C.Undoubled);
    // Doubling is undone exactly by undoubling.
    EXPECT_EQ(UndoubleChar(C.Ch, DoubleChar(C.Ch, C.Text)), C.Text);
  }
}

// ---- Replacing and editing ----

TEST(StrEditReplace, ReplaceAllStr) {
  // The search goes from left to right and continues behind each replacement. So "aaa" with "aa"
  // to "b" gives "ba", and replacing "1" by "11" ends instead of finding its own output again. An
  // empty pattern changes nothing. Inside this struct the field IgnoreCase hides the collation
  // constant of the same name.
  struct Case {
    std::u16string Text, Pattern, Replacement;
    bool IgnoreCase;
    std::u16string Expected;
  };
  const Case Cases[] = {
      {u"aaa", u"aa", u"b", false, u"ba"},
      {u"aaaa", u"aa", u"a", false, u"aa"},
      {u"Hello hello", u"HELLO", u"x", true, u"x x"},
      {u"Hello hello", u"HELLO", u"x", false, u"Hello hello"},
      {u"Hello hello", u"hello", u"x", false, u"Hello x"},
      {u"a-b-c", u"-", u"", false, u"abc"},
      {u"abc", u"", u"x", false, u"abc"},
      {u"", u"a", u"x", false, u""},
      {u"ab", u"abc", u"x", false, u"ab"},
      {u"\u00C4\u00D6 stra\u00DFe \u00E4\u00F6", u"\u00E4\u00F6", u"x", true, u"x stra\u00DFe x"},
      {u"x1x1", u"1", u"11", false, u"x11x11"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text));
    EXPECT_EQ(ReplaceAllStr(C.Text, C.Pattern, C.Replacement, C.IgnoreCase), C.Expected);
  }
}

TEST(StrEditReplace, ReplaceAtPos) {
  // Only the length of OldText counts, not its content: "x" at position 1 of "abc" removes the
  // "a". A position past the end appends, and position 0 inserts in front without removing
  // anything.
  struct Case {
    std::u16string Text, OldText;
    int32_t Position;
    std::u16string NewText, Expected;
  };
  const Case Cases[] = {
      {u"Hello World", u"World", 7, u"There", u"Hello There"},
      {u"abc", u"x", 1, u"XY", u"XYbc"},
      {u"abc", u"zz", 3, u"Q", u"abQ"},  // removal stops at the end of the text
      {u"abc", u"", 4, u"d", u"abcd"},
      {u"abc", u"b", 10, u"d", u"abcd"},
      {u"abc", u"b", 0, u"d", u"dabc"},
      {u"abc", u"b", 2, u"", u"ac"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Position);
    EXPECT_EQ(ReplaceAtPos(C.Text, C.OldText, C.Position, C.NewText), C.Expected);
  }
}

TEST(StrEditReplace, AppendWithSeparatorSkipsSeparatorOnlyAtStart) {
  TKVRStringBuilder Builder(u"");
  AppendWithSeparator(u"a", Builder, u", ");
  EXPECT_EQ(Builder.ToString(), u"a");
  AppendWithSeparator(u"b", Builder, u", ");
  EXPECT_EQ(Builder.ToString(), u"a, b");
  // The separator depends on whether the builder already has text, not on the value, so an empty
  // value still leaves a trailing separator here.
  AppendWithSeparator(u"", Builder, u", ");
  EXPECT_EQ(Builder.ToString(), u"a, b, ");

  TKVRStringBuilder Empty(u"");
  AppendWithSeparator(u"", Empty, u";");
  AppendWithSeparator(u"x", Empty, u";");
  // The first empty value leaves the builder empty, so no separator precedes x.
  EXPECT_EQ(Empty.ToString(), u"x");
}

TEST(StrEditReplace, ReplicatePadAndRight) {
  // A count of 0 or below gives an empty text rather than an error, and so does an empty unit at
  // any count.
  EXPECT_EQ(ReplicateStr(u"ab", 3), u"ababab");
  EXPECT_EQ(ReplicateStr(u"ab", 1), u"ab");
  EXPECT_EQ(ReplicateStr(u"ab", 0), u"");
  EXPECT_EQ(ReplicateStr(u"ab", -2), u"");
  EXPECT_EQ(ReplicateStr(u"", 4), u"");
  // Counts on both sides of powers of two: every copy whole and in place.
  for (int32_t Count : {2, 4, 5, 7, 8, 9, 1000, 1025}) {
    SCOPED_TRACE(Count);
    const std::u16string Made = ReplicateStr(u"xyz", Count);
    std::u16string Expected;
    for (int32_t I = 0; I < Count; ++I) Expected += u"xyz";
    EXPECT_EQ(Made, Expected);
  }

  // Width is the length of the result, not the number of pad characters: "7" at width 3 gets two
  // zeros. A longer text loses its end, so "12345" becomes "123", and a width of 0 or below leaves
  // nothing.
  struct PadCase {
    std::u16string Text;
    int32_t Width;
    char16_t Pad;
    std::u16string Expected;
  };
  const PadCase Pads[] = {
      {u"7", 3, u'0', u"007"}, {u"12345", 3, u'0', u"123"}, {u"abc", 3, u' ', u"abc"},
      {u"x", 0, u' ', u""},    {u"", 2, u'*', u"**"},       {u"x", -1, u' ', u""},
  };
  for (const PadCase& C : Pads) EXPECT_EQ(PadLeftOrTruncate(C.Text, C.Width, C.Pad), C.Expected);

  // The count is limited to the range from 0 to the text length, so asking for 5 of 2 characters
  // returns the whole text and -1 returns none.
  EXPECT_EQ(RightStr(u"abcdef", 2), u"ef");
  EXPECT_EQ(RightStr(u"ab", 5), u"ab");
  EXPECT_EQ(RightStr(u"ab", 0), u"");
  EXPECT_EQ(RightStr(u"ab", -1), u"");
}

// ---- Searching and counting ----

TEST(StrEditSearch, LastStrPosAndCountOccurrences) {
  // The two functions treat overlaps differently. In "aaaa" the last "aa" starts at position 3
  // although it overlaps others, but the count is 2 because counting goes on behind each hit. An
  // empty Sub is never found and gives 0 for both.
  struct Case {
    std::u16string Sub, Text;
    int32_t Last, Count;
  };
  const Case Cases[] = {
      {u"aa", u"aaaa", 3, 2},  {u"aa", u"aaa", 2, 1}, {u"x", u"abc", 0, 0},  {u"c", u"abc", 3, 1},
      {u"ab", u"abxab", 4, 2}, {u"", u"abc", 0, 0},   {u"abc", u"ab", 0, 0}, {u"a", u"", 0, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Sub) + " in " + Utf16ToUtf8(C.Text));
    EXPECT_EQ(LastStrPos(C.Sub, C.Text), C.Last);
    EXPECT_EQ(CountOccurrences(C.Sub, C.Text), C.Count);
  }
}

TEST(StrEditSearch, ExtractTokenConsumesUpToSeparator) {
  // Token is the returned piece and Rest is what stays in the text, with the separator gone from
  // both. If the separator is absent or empty, the whole text is the token and nothing remains.
  struct Case {
    std::u16string Text, Separator, Token, Rest;
  };
  const Case Cases[] = {
      {u"2024-03-07", u"-", u"2024", u"03-07"},
      {u"abc", u"-", u"abc", u""},
      {u"-x", u"-", u"", u"x"},
      {u"x-", u"-", u"x", u""},
      {u"a::b::c", u"::", u"a", u"b::c"},
      {u"", u",", u"", u""},
      {u"abc", u"", u"abc", u""},
  };
  for (const Case& C : Cases) {
    // ExtractToken shortens the string it is given, so it works on a copy of the constant row.
    std::u16string Text = C.Text;
    EXPECT_EQ(ExtractToken(Text, C.Separator), C.Token);
    EXPECT_EQ(Text, C.Rest);
  }
  // Repeated extraction walks through every piece.
  std::u16string Date = u"2024-03-07";
  // The loop ends because the last call finds no separator and empties Date. A text ending in a
  // separator would give no final empty piece this way, since its rest is already empty.
  std::vector<std::u16string> Pieces;
  while (!Date.empty()) Pieces.push_back(ExtractToken(Date, u"-"));
  EXPECT_EQ(Pieces, (std::vector<std::u16string>{u"2024", u"03", u"07"}));
}

// ---- Stripping ----

TEST(StrEditStrip, CharacterRuns) {
  // Only the runs touching an end are removed, and a text made up of the character alone becomes
  // empty from either side.
  struct Case {
    std::u16string Text;
    char16_t C;
    std::u16string Leading, Trailing, Both;
  };
  const Case Cases[] = {
      {u"000", u'0', u"", u"", u""},
      {u"00100", u'0', u"100", u"001", u"1"},
      {u"xxaxx", u'x', u"axx", u"xxa", u"a"},
      {u"abc", u'x', u"abc", u"abc", u"abc"},
      {u"", u'x', u"", u"", u""},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(StripLeadingChar(C.Text, C.C), C.Leading);
    EXPECT_EQ(StripTrailingChar(C.Text, C.C), C.Trailing);
    EXPECT_EQ(StripChar(C.Text, C.C), C.Both);
  }
}

TEST(StrEditStrip, StringRepeatsAsWholeUnits) {
  // A unit goes only when it is complete. The single carriage return at the end of "xy\r\n\r"
  // therefore protects the full line break before it, and "aaa" stripped of "aa" keeps one "a"
  // from either side. An empty S strips nothing.
  struct Case {
    std::u16string Text, S, Leading, Trailing, Both;
  };
  const Case Cases[] = {
      {u"xy\r\n\r\n", u"\r\n", u"xy\r\n\r\n", u"xy", u"xy"},
      {u"xy\r\n\r", u"\r\n", u"xy\r\n\r", u"xy\r\n\r", u"xy\r\n\r"},
      {u"\r\nx\r\n", u"\r\n", u"x\r\n", u"\r\nx", u"x"},
      {u"abababc", u"ab", u"c", u"abababc", u"c"},
      {u"aab", u"ab", u"aab", u"a", u"a"},
      {u"aaa", u"aa", u"a", u"a", u"a"},
      {u"abab", u"ab", u"", u"", u""},
      {u"abc", u"", u"abc", u"abc", u"abc"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text));
    EXPECT_EQ(StripLeadingStr(C.Text, C.S), C.Leading);
    EXPECT_EQ(StripTrailingStr(C.Text, C.S), C.Trailing);
    EXPECT_EQ(StripStr(C.Text, C.S), C.Both);
  }
}

TEST(StrEditStrip, TrimBlanksAndLineBreaks) {
  // The results are those of trimming outer blanks first and outer line breaks second. That is why
  // "x \r\n" keeps its blank: it is not at the end until the line break has gone. A lone line feed
  // is no line break here and stays.
  struct Case {
    std::u16string Text, Expected;
  };
  const Case Cases[] = {
      {u" x\r\n", u"x"}, {u"x \r\n", u"x "},         {u"\r\n x \r\n", u" x "}, {u"  ", u""},
      {u"", u""},        {u" \r\n\r\nx\r\n ", u"x"}, {u"a\r\nb", u"a\r\nb"},   {u"x\n", u"x\n"},
  };
  for (const Case& C : Cases) EXPECT_EQ(TrimBlanksAndLineBreaks(C.Text), C.Expected);
}

// ---- Case without a locale ----

TEST(StrEditCase, UpperCaseAndCapitalize) {
  // 255 maps to 159 (the 1-byte code page's capital), 223 and 181 have no partner, and codes of 256
  // and above stay as they are.
  EXPECT_EQ(UpperCaseStr(u"ab\u00E9\u00FF\u00DF\u00B5\u03C9z1"), u"AB\u00C9\u009F\u00DF\u00B5\u03C9Z1");

  struct Case {
    std::u16string Text, Expected;
  };
  const Case Cases[] = {
      {u"mary-ann o'neil", u"Mary-Ann O'Neil"},
      {u"3rd street", u"3rd Street"},
      {u"hello  world", u"Hello  World"},
      {u"\u00E9mile zola", u"\u00C9mile Zola"},
      {u"x1y z", u"X1y Z"},
      {u"already Upper", u"Already Upper"},
      {u"", u""},
  };
  for (const Case& C : Cases) EXPECT_EQ(CapitalizeWords(C.Text), C.Expected);
}

// ---- XML character escapes ----

TEST(StrEditXML, EscapeAndUnescape) {
  // Each row is checked in both directions. The second one shows that an ampersand is escaped even
  // where it already begins an entity; otherwise "&lt;" would come back as "<".
  struct Case {
    std::u16string Plain, Escaped;
  };
  const Case Cases[] = {
      {u"a<b>&\"c'", u"a&lt;b&gt;&amp;&quot;c&apos;"},
      {u"&lt;", u"&amp;lt;"},
      {u"plain", u"plain"},
      {u"", u""},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(XMLEscapeStr(C.Plain), C.Escaped);
    EXPECT_EQ(XMLUnescapeStr(C.Escaped), C.Plain);
  }

  // These texts are only unescaped, because escaping would not produce them. Anything but an
  // exact, complete entity stays as it is: in "&&amp;;" the first ampersand is kept, "&amp;" turns
  // into one ampersand and the last semicolon is kept, giving "&&;".
  struct Unescape {
    std::u16string Text, Expected;
  };
  const Unescape Unescapes[] = {
      {u"&amp;lt;", u"&lt;"},  // one step only
      {u"&amp", u"&amp"},     {u"&AMP;", u"&AMP;"}, {u"a & b", u"a & b"}, {u"&lt;&gt;&quot;&apos;", u"<>\"'"},
      {u"&&amp;;", u"&&;"},   {u"&", u"&"},
  };
  for (const Unescape& C : Unescapes) EXPECT_EQ(XMLUnescapeStr(C.Text), C.Expected);

  // Texts that look like entities come back unchanged only if unescaping never reads its own
  // output again: "&amp;&lt;" is escaped to "&amp;amp;&amp;lt;" and must lose just one level.
  const std::u16string RoundTrips[] = {u"&amp;&lt;", u"<<&&>>", u"'\"'", u"&quot", u"x&y;z", u"&apos;&"};
  for (const std::u16string& Text : RoundTrips) EXPECT_EQ(XMLUnescapeStr(XMLEscapeStr(Text)), Text);
}

// ---- Wrapping ----

TEST(StrEditWrap, WrapTextCases) {
  // BreakStr is inserted after a break character and replaces nothing, so the blanks stay at the
  // line ends. The first line can hold one character more than MaxCol: with a limit of 3, "a,b,"
  // has 4 characters, while the later lines break after 2 because "c,d," would not fit.
  struct Case {
    std::u16string Text, BreakStr, BreakChars;
    int32_t MaxCol;
    bool Force;
    std::u16string Expected;
  };
  const Case Cases[] = {
      {u"aaa bbb ccc", u"\n", u" ", 5, false, u"aaa \nbbb \nccc"},
      // A word longer than the limit without break characters stays whole without Force ...
      {u"abcdefghijkl", u"|", u" ", 5, false, u"abcdefghijkl"},
      // ... and with Force is cut after its 6th and 11th characters.
      {u"abcdefghijkl", u"|", u" ", 5, true, u"abcdef|ghijk|l"},
      // A break character reached exactly at the limit breaks after itself.
      {u"abcd\nefgh ij", u"|", u" ", 5, false, u"abcd\nefgh |ij"},
      // A break character of an earlier line never splits that finished line.
      {u"ab cd\nefghijk", u"|", u" ", 5, false, u"ab cd\nefghijk"},
      {u"a,b,c,d,e,f", u"|", u",", 3, false, u"a,b,|c,|d,|e,|f"},
      {u"short", u"\n", u" ", 80, false, u"short"},
      {u"", u"\n", u" ", 5, true, u""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text));
    EXPECT_EQ(WrapText(C.Text, C.BreakStr, C.BreakChars, C.MaxCol, C.Force), C.Expected);
  }
}

TEST(StrEditWrap, SplitLiteralKeepsEveryCharacter) {
  // The INSERT-script splitter relies on the pieces concatenating to the original value.
  std::u16string Text;
  // The C++ standard fixes the output of mt19937 for a given seed. Taking the remainder instead of
  // a standard distribution, whose results differ between libraries, keeps the text the same on
  // all platforms.
  std::mt19937 Random(7);
  const std::u16string Alphabet = u"abc -,\r\nxyz";
  for (int I = 0; I < 5000; ++I) Text.push_back(Alphabet[Random() % Alphabet.size()]);
  // The quote and the plus sign are missing from Alphabet, so BreakStr cannot occur in the text by
  // chance. Without that, removing it again could also delete original characters, and the line
  // count below could not tell the two apart.
  const std::u16string BreakStr = u"'+\n'";
  for (int32_t MaxCol : {1, 7, 64}) {
    for (bool Force : {false, true}) {
      const std::u16string Wrapped = WrapText(Text, BreakStr, u" ,-\r\n", MaxCol, Force);
      EXPECT_EQ(ReplaceAllStr(Wrapped, BreakStr, u"", false), Text);
      // Without Force a run of letters longer than MaxCol stays whole, so a line length can be
      // demanded only here.
      if (Force) {
        // No line may hold more than one text character beyond the limit (the quote and plus sign
        // of BreakStr are not text characters).
        size_t Line = 0;
        for (size_t I = 0; I < Wrapped.size(); ++I) {
          if (Wrapped[I] == u'\n' || Wrapped[I] == u'\r') {
            Line = 0;
          } else if (Wrapped[I] != u'\'' && Wrapped[I] != u'+') {
            ++Line;
            EXPECT_LE(Line, static_cast<size_t>(MaxCol) + 1) << "at " << I;
          }
        }
      }
    }
  }
}

// ---- Pattern matching ----

struct LikeCase {
  // Collation is 0 or a locale number combined with option bits. A 0 in Escape, Single or Multi
  // switches that role off, and the character usually used for it then stands for itself.
  int32_t Collation;
  std::u16string Text, Pattern;
  char16_t Escape, Single, Multi;
  bool Expected;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of LikeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const LikeCase& C, std::ostream* Os) {
  *Os << "'" << Utf16ToUtf8(C.Text) << "' LIKE '" << Utf16ToUtf8(C.Pattern) << "' collation " << C.Collation;
}

class StrEditLike : public testing::TestWithParam<LikeCase> {};

TEST_P(StrEditLike, MatchesWildcard) {
  const LikeCase& C = GetParam();
  EXPECT_EQ(MatchesWildcard(C.Collation, C.Text, C.Pattern, C.Escape, C.Single, C.Multi), C.Expected);
}

// Each LikeCase runs as a test of its own. An empty pattern matches nothing, not even an empty
// text, whereas "%" matches both. In "abcabd" against "%ab_" the first try uses up "abc" and
// leaves "abd" over, so the wildcard has to grow to "abc" before "ab" and "_" reach the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrEditLike,
    testing::Values(
        LikeCase{0, u"xyz", u"x_z", 0, u'_', u'%', true}, LikeCase{0, u"xyz", u"x%", 0, u'_', u'%', true},
        LikeCase{0, u"xyz", u"xy", 0, u'_', u'%', false}, LikeCase{0, u"xyz", u"%", 0, u'_', u'%', true},
        LikeCase{0, u"", u"%", 0, u'_', u'%', true}, LikeCase{0, u"", u"", 0, u'_', u'%', false},
        LikeCase{0, u"xyz", u"", 0, u'_', u'%', false}, LikeCase{0, u"XYZ", u"x%", 0, u'_', u'%', false},
        LikeCase{IgnoreCase, u"XYZ", u"x%", 0, u'_', u'%', true},
        LikeCase{IgnoreCase, u"xyz", u"X_Z", 0, u'_', u'%', true},
        // A single-character wildcard at the end needs exactly one character left.
        LikeCase{0, u"xyz", u"x_", 0, u'_', u'%', false}, LikeCase{0, u"xy", u"x_", 0, u'_', u'%', true},
        LikeCase{0, u"x", u"x_", 0, u'_', u'%', false}, LikeCase{0, u"abc", u"%_", 0, u'_', u'%', true},
        LikeCase{0, u"", u"%_", 0, u'_', u'%', false}, LikeCase{0, u"", u"_", 0, u'_', u'%', false},
        // Backtracking into the latest wildcard.
        LikeCase{0, u"abcabd", u"%ab_", 0, u'_', u'%', true},
        LikeCase{0, u"abcabd", u"%abc", 0, u'_', u'%', false},
        LikeCase{0, u"mississippi", u"%iss%ppi", 0, u'_', u'%', true},
        LikeCase{0, u"mississippi", u"m%ss%s%i", 0, u'_', u'%', true},
        LikeCase{0, u"mississippi", u"m%ss%s%x", 0, u'_', u'%', false},
        LikeCase{0, u"abc", u"a%%%c", 0, u'_', u'%', true},
        // Escapes.
        LikeCase{0, u"100%", u"100\\%", u'\\', u'_', u'%', true},
        LikeCase{0, u"1000", u"100\\%", u'\\', u'_', u'%', false},
        LikeCase{0, u"a_b", u"a\\_b", u'\\', u'_', u'%', true},
        LikeCase{0, u"axb", u"a\\_b", u'\\', u'_', u'%', false},
        LikeCase{0, u"a\\b", u"a\\\\b", u'\\', u'_', u'%', true},
        LikeCase{0, u"50% off", u"%!%%", u'!', u'_', u'%', true},
        LikeCase{0, u"50 off", u"%!%%", u'!', u'_', u'%', false},
        // An escape character at the very end stands for itself.
        LikeCase{0, u"ab\\", u"ab\\", u'\\', u'_', u'%', true},
        LikeCase{0, u"ab", u"ab\\", u'\\', u'_', u'%', false},
        // Trailing blanks are characters like any other.
        LikeCase{0, u"a ", u"a", 0, u'_', u'%', false}, LikeCase{0, u"a", u"a ", 0, u'_', u'%', false},
        LikeCase{0, u"a ", u"a%", 0, u'_', u'%', true}, LikeCase{0, u"a ", u"a_", 0, u'_', u'%', true},
        // The text-index search: no escape, no single-character wildcard, '*'.
        LikeCase{0, u"rotor", u"rot*", 0, 0, u'*', true}, LikeCase{0, u"rotor", u"*tor", 0, 0, u'*', true},
        LikeCase{0, u"x_z", u"x_z", 0, 0, u'*', true}, LikeCase{0, u"xyz", u"x_z", 0, 0, u'*', false},
        LikeCase{0, u"x%z", u"x%z", 0, 0, u'*', true}, LikeCase{0, u"xyz", u"x%z", 0, 0, u'*', false},
        // Collations with a locale: case and accent options apply to literal runs.
        LikeCase{EnglishUS | IgnoreCase | IgnoreAccents, u"Caf\u00E9 noir", u"cafe%", 0, u'_', u'%', true},
        LikeCase{EnglishUS | IgnoreCase, u"Caf\u00E9 noir", u"cafe%", 0, u'_', u'%', false},
        LikeCase{EnglishUS | IgnoreCase, u"Caf\u00E9 noir", u"CAF\u00C9%", 0, u'_', u'%', true},
        LikeCase{EnglishUS, u"Caf\u00E9", u"caf\u00E9", 0, u'_', u'%', false},
        // A blank in the pattern is no trailing blank to ignore, even where the text's character is an
        // ignorable accent.
        LikeCase{EnglishUS | IgnoreAccents, u"xa\u0301", u"xa ", 0, u'_', u'%', false},
        LikeCase{EnglishUS | IgnoreAccents, u"xa\u0301", u"xa\u0301", 0, u'_', u'%', true}));

// A plain recursive matcher with memoisation: the meaning of LIKE under the binary collation.
class ReferenceLike {
 public:
  // Keeps only views, so the text and the pattern must outlive the matcher. Both sizes are raised
  // by one because either index may stand just behind the last character; -1 marks an entry not
  // computed yet.
  ReferenceLike(std::u16string_view Text, std::u16string_view Pattern, char16_t Escape, char16_t Single,
                char16_t Multi, bool IgnoreCase, bool MaskMode)
      : FText(Text),
        FPattern(Pattern),
        FEscape(Escape),
        FSingle(Single),
        FMulti(Multi),
        FIgnoreCase(IgnoreCase),
        FMaskMode(MaskMode),
        FMemo((Pattern.size() + 1) * (Text.size() + 1), -1) {}

  // The empty pattern is ruled out here because At(0, 0) would accept it for an empty text, which
  // the functions under test do not.
  bool Match() { return !FPattern.empty() && At(0, 0); }

 private:
  // Handles the letters a to z only, which is enough because the random alphabets contain no other
  // letters.
  static char16_t Upper(char16_t C) { return C >= u'a' && C <= u'z' ? static_cast<char16_t>(C - 32) : C; }
  bool Same(char16_t A, char16_t B) const { return FIgnoreCase ? Upper(A) == Upper(B) : A == B; }

  // Tells whether the pattern from P on matches the text from T on. Each recursive call raises P
  // or T, so no entry waits for itself, and with 7 and 9 characters there are at most 8 * 10 = 80
  // results to compute.
  bool At(size_t P, size_t T) {
    // One row per pattern index: with 9 text characters a row has 10 entries, so P = 2 and T = 3
    // use entry 23. The reference survives the recursion because the vector is never resized.
    int8_t& Memo = FMemo[P * (FText.size() + 1) + T];
    if (Memo >= 0) return Memo == 1;
    bool Result;
    // With the pattern used up, leftover text means no match, so the whole text has to be covered
    // and not just its beginning.
    if (P == FPattern.size()) {
      Result = T == FText.size();
    } else {
      const char16_t C = FPattern[P];
      // The wildcard either ends here or takes one character and stays active. For "a%c" on "abc"
      // it first tries "c" against "b", then takes the "b" and finds the "c".
      if (FMulti != 0 && C == FMulti) {
        Result = At(P + 1, T) || (T < FText.size() && At(P, T + 1));
      } else if (!FMaskMode && FSingle != 0 && C == FSingle) {
        Result = T < FText.size() && At(P + 1, T + 1);
      } else if (FEscape != 0 && C == FEscape && P + 1 < FPattern.size()) {
        // The character after the escape is compared literally, so the pattern moves on by two. An
        // escape at the very end fails the length test above and is compared as an ordinary
        // character below.
        Result = T < FText.size() && Same(FPattern[P + 1], FText[T]) && At(P + 2, T + 1);
      } else {
        Result = T < FText.size() && Same(C, FText[T]) && At(P + 1, T + 1);
      }
    }
    Memo = Result ? 1 : 0;
    return Result;
  }

  std::u16string_view FText, FPattern;
  char16_t FEscape, FSingle, FMulti;
  bool FIgnoreCase, FMaskMode;
  std::vector<int8_t> FMemo;
};

TEST(StrEditMatching, AgreesWithReferenceMatcher) {
  std::mt19937 Random(12345);
  // So few different characters make real matches frequent; longer alphabets would yield almost
  // only mismatches. The percent sign appears twice in the pattern alphabet and is drawn in 2 of 9
  // cases.
  const std::u16string TextAlphabet = u"aAb _%\\*";
  const std::u16string PatternAlphabet = u"aAb _%\\%*";
  // The length runs from 0 up to and including MaxLength, so empty texts and empty patterns occur
  // as well.
  auto RandomText = [&](const std::u16string& Alphabet, size_t MaxLength) {
    std::u16string S(Random() % (MaxLength + 1), u' ');
    for (char16_t& C : S) C = Alphabet[Random() % Alphabet.size()];
    return S;
  };
  for (int I = 0; I < 4000; ++I) {
    const std::u16string Text = RandomText(TextAlphabet, 9);
    const std::u16string Pattern = RandomText(PatternAlphabet, 7);
    const bool CaseInsensitive = (I & 1) != 0;
    const bool Escaped = (I & 2) != 0;
    const char16_t Escape = Escaped ? u'\\' : 0;
    SCOPED_TRACE(Utf16ToUtf8(Text) + " LIKE " + Utf16ToUtf8(Pattern));

    ReferenceLike Like(Text, Pattern, Escape, u'_', u'%', CaseInsensitive, false);
    EXPECT_EQ(MatchesWildcard(CaseInsensitive ? IgnoreCase : 0, Text, Pattern, Escape, u'_', u'%'),
              Like.Match());

    // The same random strings are read again as masks: now the asterisk is the only wildcard, and
    // the percent sign and underscore are plain characters.
    ReferenceLike Mask(Text, Pattern, Escape, 0, u'*', CaseInsensitive, true);
    // MatchesMask asks for case sensitivity while ReferenceLike asks for the opposite, hence the
    // negation.
    EXPECT_EQ(MatchesMask(Text, Pattern, Escape, !CaseInsensitive), Mask.Match());
  }
}

TEST(StrEditMatching, ManyWildcardsDoNotBacktrackExponentially) {
  // A naive backtracking matcher needs on the order of 4000^20 steps here.
  const std::u16string Text(4000, u'a');
  std::u16string Like, Mask;
  for (int I = 0; I < 20; ++I) {
    Like.append(u"%a");
    Mask.append(u"*a");
  }
  // The closing "b" is missing from the text, so a mismatch is certain only after the earlier
  // wildcards have been dealt with.
  Like.append(u"%b");
  Mask.append(u"*b");
  EXPECT_FALSE(MatchesWildcard(0, Text, Like, 0, u'_', u'%'));
  EXPECT_FALSE(MatchesMask(Text, Mask, 0, true));
  // The same patterns must match once the text ends in "b", which rules out a matcher that is fast
  // merely because it gives up early.
  EXPECT_TRUE(MatchesWildcard(0, Text + u"b", Like, 0, u'_', u'%'));
  EXPECT_TRUE(MatchesMask(Text + u"b", Mask, 0, true));
}

TEST(StrEditMatching, MatchesMaskCases) {
  // The mask has to cover the whole text: "a*c" rejects "abcd", while "a*c*" accepts "abc" because
  // the last asterisk may stand for nothing. An empty mask rejects even the empty text, but one or
  // more asterisks accept it.
  struct Case {
    std::u16string Text, Mask;
    char16_t Escape;
    bool CaseSensitive, Expected;
  };
  const Case Cases[] = {
      {u"DATA.KVRTbl", u"*.KVRTbl", 0, true, true},
      {u"DATA.KVRTbl", u"*.kvrtbl", 0, false, true},
      {u"DATA.KVRTbl", u"*.kvrtbl", 0, true, false},
      {u"DATA.KVRIdx", u"*.KVRTbl", 0, false, false},
      {u"192.168.1.10", u"192.168.1.*", 0, true, true},
      {u"192.168.2.10", u"192.168.1.*", 0, true, false},
      {u"10.0.0.1", u"*", 0, true, true},
      {u"x", u"", 0, true, false},
      {u"", u"", 0, true, false},
      {u"", u"*", 0, true, true},
      {u"", u"**", 0, true, true},
      {u"", u"*a", 0, true, false},
      {u"XYZ", u"x*", 0, false, true},
      {u"XYZ", u"x*", 0, true, false},
      {u"abc", u"a*c*", 0, true, true},
      {u"abcd", u"a*c", 0, true, false},
      {u"aXbXc", u"a*b*c", 0, true, true},
      {u"abc", u"a?c", 0, true, false},  // '?' is an ordinary character
      {u"a?c", u"a?c", 0, true, true},
      {u"a*b", u"a\\*b", u'\\', true, true},
      {u"axb", u"a\\*b", u'\\', true, false},
      {u"\u00E9t\u00E9", u"\u00C9T\u00C9", 0, false, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text) + " / " + Utf16ToUtf8(C.Mask));
    EXPECT_EQ(MatchesMask(C.Text, C.Mask, C.Escape, C.CaseSensitive), C.Expected);
  }
}

}  // namespace
}  // namespace kvr
