/*
 * Checks the word list, the stop word table and the extraction of words from text. The list tests
 * build lists from separated strings and compare them through WordsOf, so order and duplicates
 * count as well as content. The extraction tests walk a text with a position that each call moves
 * on, and lean on the stop words, which are dropped from the result. Most tests run a table of
 * cases through one loop, with the collation deciding whether case matters.
 */
#include "engine/base/kvrwords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

constexpr int32_t Binary = 0;
// A flag that is combined with a language number: EnglishUS | IgnoreCase is 1033 + 1048576 =
// 1049609.
constexpr int32_t IgnoreCase = 1 << 20;
constexpr int32_t EnglishUS = 1033;

using Words = std::vector<std::u16string>;

// Copies the values in list order, so one comparison covers order, count and content.
Words WordsOf(const TKVRWordList& List) {
  Words Result;
  for (int32_t I = 0; I < List.NumWords(); ++I) Result.push_back(List.Words(I)->Value());
  return Result;
}

// Adding 32 is right for the letters A to Z only ('A' 65 becomes 'a' 97); other characters would
// turn into something unrelated. It is meant for the upper-case entries of the stop word table.
std::u16string Lower(std::u16string_view Text) {
  std::u16string Result(Text);
  for (char16_t& C : Result) C = static_cast<char16_t>(C + 32);
  return Result;
}

// A star at the very end sets the ending flag, a star anywhere before it the other one, so "**"
// sets both and "*" only the ending one. One Word object serves all cases, so SetValue has to
// clear flags as well: "*" follows "a*b*", which had both.
TEST(Words, WildcardFlagsFollowTheValue) {
  struct Case {
    std::u16string Value;
    bool WildCard, EndingWildCard;
  };
  const Case Cases[] = {
      {u"abc", false, false}, {u"a*b", true, false}, {u"ab*", false, true}, {u"a*b*", true, true},
      {u"*", false, true},    {u"**", true, true},   {u"", false, false},   {u"*ab", true, false},
  };
  TKVRWord Word;
  for (const Case& C : Cases) {
    Word.SetValue(C.Value);
    EXPECT_EQ(Word.Value(), C.Value);
    EXPECT_EQ(Word.ContainsWildCard(), C.WildCard) << Utf16ToUtf8(C.Value);
    EXPECT_EQ(Word.ContainsEndingWildCard(), C.EndingWildCard) << Utf16ToUtf8(C.Value);
  }
}

TEST(Words, AddKeepsOrderWithoutDuplicates) {
  // Binary order goes by character code, so "Apple" ('A' is 65) comes before "apple" ('a' is 97)
  // and both are kept.
  TKVRWordList List(Binary);
  for (const char16_t* W : {u"pear", u"apple", u"fig", u"apple", u"Apple", u"date"}) List.Add(W);
  EXPECT_EQ(WordsOf(List), (Words{u"Apple", u"apple", u"date", u"fig", u"pear"}));

  // Here the three spellings of apple count as one word, the one with a trailing space included,
  // and the spelling added first stays.
  TKVRWordList Folded(IgnoreCase);
  for (const char16_t* W : {u"Apple", u"APPLE", u"banana", u"apple "}) Folded.Add(W);
  EXPECT_EQ(WordsOf(Folded), (Words{u"Apple", u"banana"}));
}

// One to four letters from a to f give 6 + 36 + 216 + 1296 = 1554 possible words, so 3000
// additions must repeat some. The std::set sorts by character code like the binary collation and
// serves as the model. The fixed seed makes each run add the same words.
TEST(Words, ManyRandomWordsStaySortedAndUnique) {
  std::mt19937 Random(99);
  TKVRWordList List(Binary);
  std::set<std::u16string> Expected;
  for (int I = 0; I < 3000; ++I) {
    std::u16string W(1 + Random() % 4, u'a');
    for (char16_t& C : W) C = static_cast<char16_t>(u'a' + Random() % 6);
    List.Add(W);
    Expected.insert(W);
    // A word is removed whole, however often it was added before, since the list holds it only
    // once; the set behaves the same way.
    if (I % 7 == 0) {
      List.Remove(W);
      Expected.erase(W);
    }
  }
  EXPECT_EQ(WordsOf(List), Words(Expected.begin(), Expected.end()));
  for (const std::u16string& W : Expected) EXPECT_TRUE(List.Search(W));
}

TEST(Words, RemoveAndSearch) {
  TKVRWordList List(Binary);
  List.ConvertFromString(u"rotor,alpha,beta", u",");
  // Removing a word that is not in the list changes nothing.
  List.Remove(u"gamma");
  EXPECT_EQ(WordsOf(List), (Words{u"alpha", u"beta", u"rotor"}));
  List.Remove(u"beta");
  EXPECT_EQ(WordsOf(List), (Words{u"alpha", u"rotor"}));

  // PartialLength 0 compares whole words, a larger one only that many leading characters: "alx"
  // with 2 compares "al" and finds "alpha", with 3 it finds nothing.
  struct Case {
    std::u16string Value;
    int32_t PartialLength;
    bool Found;
  };
  const Case Cases[] = {
      {u"rot", 3, true},  {u"rot", 0, false}, {u"rotor", 0, true}, {u"alp", 3, true},
      {u"alx", 3, false}, {u"alx", 2, true},  {u"zzz", 3, false},  {u"ROTOR", 0, false},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(List.Search(C.Value, C.PartialLength), C.Found)
        << Utf16ToUtf8(C.Value) << " / " << C.PartialLength;
  }
}

// The result holds the words of These that Others lacks. Words found only in Others are ignored,
// and the collation comes from These.
TEST(Words, Difference) {
  struct Case {
    std::u16string These, Others;
    Words Expected;
  };
  const Case Cases[] = {
      {u"a,b,c", u"b", {u"a", u"c"}},
      {u"a,b,c", u"", {u"a", u"b", u"c"}},
      {u"", u"a", {}},
      {u"a,b", u"a,b,c", {}},
  };
  for (const Case& C : Cases) {
    TKVRWordList These(Binary), Others(Binary);
    These.ConvertFromString(C.These, u",");
    Others.ConvertFromString(C.Others, u",");
    const std::unique_ptr<TKVRWordList> Result = These.Difference(Others);
    EXPECT_EQ(Result->Collation(), These.Collation());
    EXPECT_EQ(WordsOf(*Result), C.Expected);
  }
}

// A derived list: Difference must answer a list of the same kind, made through the virtual Create.
class TTaggedWordList : public TKVRWordList {
 public:
  using TKVRWordList::TKVRWordList;
  // The base version makes a plain TKVRWordList, so without this override the cast in the next
  // test would give null.
  std::unique_ptr<TKVRWordList> Create(int32_t CollationToUse) const override {
    return std::make_unique<TTaggedWordList>(CollationToUse);
  }
};

TEST(Words, DifferenceIsMadeByTheVirtualCreate) {
  TTaggedWordList These(IgnoreCase), Others(IgnoreCase);
  // The lists ignore case, so the "b" in Others takes away the "B" here.
  These.ConvertFromString(u"a,B,c", u",");
  Others.ConvertFromString(u"b", u",");
  const std::unique_ptr<TKVRWordList> Result = These.Difference(Others);
  EXPECT_NE(dynamic_cast<TTaggedWordList*>(Result.get()), nullptr);
  EXPECT_EQ(Result->Collation(), IgnoreCase);
  EXPECT_EQ(WordsOf(*Result), (Words{u"a", u"c"}));

  // The new list takes the collation passed to Create, not that of the list it is called on, and
  // stays valid after that temporary list is gone.
  const std::unique_ptr<TKVRWordList> Plain = TKVRWordList(Binary).Create(EnglishUS);
  EXPECT_EQ(Plain->Collation(), EnglishUS);
  EXPECT_EQ(Plain->NumWords(), 0);
}

// Empty text before or between separators counts as an empty word, but nothing follows a trailing
// separator: ",a" gives two words and "a," only one. The separator is matched as a whole, so "||"
// splits once.
TEST(Words, StringForms) {
  struct Case {
    std::u16string Value, Separator;
    Words Expected;
  };
  const Case Cases[] = {
      {u"c,a,b,a", u",", {u"a", u"b", u"c"}},
      {u",a", u",", {u"", u"a"}},
      {u"a,,b", u",", {u"", u"a", u"b"}},
      {u"a,", u",", {u"a"}},
      {u"", u",", {}},
      {u"x||y", u"||", {u"x", u"y"}},
  };
  for (const Case& C : Cases) {
    TKVRWordList List(Binary);
    List.ConvertFromString(C.Value, C.Separator);
    EXPECT_EQ(WordsOf(List), C.Expected) << Utf16ToUtf8(C.Value);
  }
  TKVRWordList List(Binary);
  List.ConvertFromString(u"c,a,b,a", u",");
  EXPECT_EQ(List.ConvertToString(u" "), u"a b c");
  EXPECT_EQ(List.ConvertToString(u""), u"abc");
}

TEST(Words, SortRestoresOrderAfterValuesChange) {
  TKVRWordList List(Binary);
  List.ConvertFromString(u"d,c,b,a,e", u",");
  // The list holds a, b, c, d, e at this point. Setting a value leaves the word at its index, so
  // after both changes it reads z, b, c, d, aa until Sort puts it right.
  List.Words(0)->SetValue(u"z");
  List.Words(4)->SetValue(u"aa");
  List.Sort();
  EXPECT_EQ(WordsOf(List), (Words{u"aa", u"b", u"c", u"d", u"z"}));
  EXPECT_TRUE(List.Search(u"aa"));
  EXPECT_TRUE(List.Search(u"z"));
}

// Any is about a star before the end of a word, so "ca*" alone does not set it; "c*t*" sets both.
TEST(Words, WildcardQueries) {
  struct Case {
    std::u16string Words;
    bool Any, Ending;
  };
  const Case Cases[] = {{u"cat,dog", false, false},
                        {u"ca*,dog", false, true},
                        {u"c*t,dog", true, false},
                        {u"c*t*", true, true}};
  for (const Case& C : Cases) {
    TKVRWordList List(Binary);
    List.ConvertFromString(C.Words, u",");
    EXPECT_EQ(List.ContainsWildcardWords(), C.Any);
    EXPECT_EQ(List.ContainsEndingWildcardWords(), C.Ending);
  }
}

TEST(StopWords, TableIsAscendingAndEveryWordIsFound) {
  // Strictly ascending also rules out duplicates in the table.
  for (int32_t I = 1; I < StopWordCount; ++I) EXPECT_LT(StopWord(I - 1), StopWord(I)) << I;
  EXPECT_EQ(StopWord(0), u"ABOUT");
  EXPECT_EQ(StopWord(StopWordCount - 1), u"YOURS");
  for (int32_t I = 0; I < StopWordCount; ++I) {
    const std::u16string_view W = StopWord(I);
    EXPECT_TRUE(IsStopWord(Binary, W)) << I;
    EXPECT_FALSE(IsStopWord(Binary, Lower(W))) << I;  // case-sensitive: only upper case matches
    EXPECT_TRUE(IsStopWord(IgnoreCase, Lower(W))) << I;
    EXPECT_TRUE(IsStopWord(EnglishUS | IgnoreCase, Lower(W))) << I;
  }
}

// The cases probe the edges of the table: "AAA" sorts before its first word, "ZZZ" after its last,
// and "AB" is only the beginning of "ABOUT". Trailing spaces are ignored even in the binary
// collation, as "THE  " shows.
TEST(StopWords, OtherWordsAreNotStopWords) {
  struct Case {
    std::u16string Word;
    int32_t Collation;
    bool Expected;
  };
  const Case Cases[] = {
      {u"HERS", Binary, true}, {u"HEREWITH", Binary, true}, {u"the", IgnoreCase, true},
      {u"The", Binary, false}, {u"CAT", Binary, false},     {u"THATSALL", Binary, false},
      {u"AB", Binary, false},  {u"", Binary, false},        {u"ZZZ", Binary, false},
      {u"AAA", Binary, false}, {u"THE  ", Binary, true},    {u"cat", EnglishUS | IgnoreCase, false},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(IsStopWord(C.Collation, C.Word), C.Expected) << Utf16ToUtf8(C.Word);
  }
}

// Position counts from 1 and is moved on by ExtractNextWord; an empty word means that the text
// holds no more. The check inside the loop reports a call that returns a word without advancing.
Words ExtractAll(int32_t Collation, std::u16string_view Text, bool SearchWords) {
  Words Result;
  int32_t Position = 1;
  for (;;) {
    const int32_t Before = Position;
    std::u16string W = ExtractNextWord(Collation, Text, Position, SearchWords);
    if (W.empty()) break;
    EXPECT_GT(Position, Before);
    Result.push_back(std::move(W));
  }
  EXPECT_EQ(Position, static_cast<int32_t>(Text.size()) + 1);  // the text is used up
  return Result;
}

// Besides stop words, words of two letters such as "ca" and "ox" are left out, while three letters
// are enough. Digits are skipped without ending the word, so "xyz123uvw" becomes one word; spaces,
// punctuation and the hyphen do end it. Accented Latin letters belong to words, the Greek ones
// here do not.
TEST(WordExtraction, Cases) {
  struct Case {
    std::u16string Text;
    int32_t Collation;
    bool Search;
    Words Expected;
  };
  const Case Cases[] = {
      {u"The cat sat on the mat", IgnoreCase, false, {u"cat", u"sat", u"mat"}},
      {u"The cat", Binary, false, {u"The", u"cat"}},  // only upper-case stop words match
      {u"THE cat", Binary, false, {u"cat"}},
      {u"xyz123uvw", Binary, false, {u"xyzuvw"}},
      {u"ca* dog", Binary, true, {u"ca*", u"dog"}},
      {u"ca* dog", Binary, false, {u"dog"}},  // '*' separates outside a search
      {u"a* b", Binary, true, {u"a*"}},       // a wildcard word stands however short
      {u"\u03B1\u03B2\u03B3\u03B4", Binary, false, {}},
      {u"ab\u03B1c", Binary, false, {u"abc"}},  // skipped characters do not end a word
      {u"caf\u00E9-cr\u00E8me, na\u00EFve!", Binary, false, {u"caf\u00E9", u"cr\u00E8me", u"na\u00EFve"}},
      {u"", Binary, false, {}},
      {u"   ...", Binary, false, {}},
      {u"one,two;three", Binary, false, {u"one", u"two", u"three"}},
      {u"it is an ox", Binary, false, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf16ToUtf8(C.Text));
    EXPECT_EQ(ExtractAll(C.Collation, C.Text, C.Search), C.Expected);
  }
}

// In "cat dog" the word takes positions 1 to 3 and the space 4, so the next call starts at 5.
// After "dog" the position is 8, one past the seven characters, and further calls leave it there.
TEST(WordExtraction, PositionMovesPastTheWordAndItsSeparator) {
  int32_t Position = 1;
  EXPECT_EQ(ExtractNextWord(Binary, u"cat dog", Position, false), u"cat");
  EXPECT_EQ(Position, 5);
  EXPECT_EQ(ExtractNextWord(Binary, u"cat dog", Position, false), u"dog");
  EXPECT_EQ(Position, 8);
  EXPECT_EQ(ExtractNextWord(Binary, u"cat dog", Position, false), u"");
  EXPECT_EQ(Position, 8);

  Position = 5;  // extraction may start in the middle of a text
  EXPECT_EQ(ExtractNextWord(Binary, u"the horse", Position, false), u"horse");
}

}  // namespace
}  // namespace kvr
