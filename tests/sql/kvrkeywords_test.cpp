/*
 * Checks the keyword tables at two levels. The first group of tests calls FindKeyword on the
 * tables directly and holds it to two things: the tables it searches ascend strictly under
 * CompareTextNoLocale, and its answers equal those of a plain walk. The second group goes through
 * the parser, where the first word of a text is turned into an operator by LookupFunction,
 * LookupStatement or LookupControl. A word added out of order to a searched table shows up in the
 * first group, a changed mapping in the second.
 */
#include "engine/sql/kvrkeywords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/kvrparser.h"
#include "tests/sql/parse_fixture.h"

namespace kvr {
namespace {

// Searches for each word and expects its own index back. A word that stood twice would fail at one
// of its places, since the search can answer only one index for it.
template <size_t N>
void ExpectEveryWordFound(const std::array<std::u16string_view, N>& Words) {
  for (size_t I = 0; I < N; ++I) {
    EXPECT_EQ(FindKeyword(Words, Words[I]), static_cast<int32_t>(I)) << Utf16ToUtf8(Words[I]);
  }
}

TEST(KeywordTables, BinarySearchFindsEveryWordOfTheSearchedTables) {
  ExpectEveryWordFound(StatementVerbs);
  ExpectEveryWordFound(ControlWords);
  ExpectEveryWordFound(FunctionWords);
}

// Order is what a binary search rests on: one misplaced word can hide others that are still in the
// table.
TEST(KeywordTables, SearchedTablesAreStrictlyAscending) {
  // Yields the first word that does not sort after its predecessor, or an empty string, so a
  // failure prints the offending word. Equal neighbours count as a break too.
  const auto Ascending = [](std::span<const std::u16string_view> Words) {
    for (size_t I = 1; I < Words.size(); ++I)
      if (CompareTextNoLocale(Words[I - 1], Words[I]) >= 0) return Utf16ToUtf8(Words[I]);
    // Written as std::string and not as a literal because both returns of the lambda must deduce
    // to the same type.
    return std::string();
  };
  EXPECT_EQ(Ascending(StatementVerbs), "");
  EXPECT_EQ(Ascending(ControlWords), "");
  EXPECT_EQ(Ascending(FunctionWords), "");
  // The underscore sorts after the letters.
  EXPECT_LT(FindKeyword(FunctionWords, u"CHARACTER_LENGTH"), FindKeyword(FunctionWords, u"CHAR_LENGTH"));
}

TEST(KeywordTables, SearchIgnoresCaseAndTrailingBlanksAndMissesOtherWords) {
  EXPECT_EQ(FindKeyword(FunctionWords, u"abs"), FindKeyword(FunctionWords, u"ABS"));
  EXPECT_EQ(FindKeyword(FunctionWords, u"Abs  "), FindKeyword(FunctionWords, u"ABS"));
  // These miss in different ways: empty, a beginning of ABS, ABS with a letter too many, and words
  // before or after it in the order.
  for (std::u16string_view Missing : {u"FOO", u"", u"AB", u"ABSS", u"ZZZ", u"A"})
    EXPECT_EQ(FindKeyword(FunctionWords, Missing), -1) << Utf16ToUtf8(Missing);
}

// The search answers what a walk over the whole table with CompareTextNoLocale answers, for each word
// changed in case, in its first letter, by blanks around it and cut short.
TEST(KeywordTables, SearchAnswersAsAWalkOverTheTable) {
  const auto Walk = [](std::span<const std::u16string_view> Words, std::u16string_view Text) {
    for (size_t I = 0; I < Words.size(); ++I)
      if (CompareTextNoLocale(Words[I], Text) == 0) return static_cast<int32_t>(I);
    return -1;
  };
  using TWords = std::span<const std::u16string_view>;
  // The arrays differ in size and therefore in type; wrapping them in spans gives the list one
  // element type.
  for (TWords Words : {TWords(StatementVerbs), TWords(ControlWords), TWords(FunctionWords)}) {
    std::vector<std::u16string> Texts = {u"", u" ", u"_", u"\u00C4BS", u"\u00FF", u"a b"};
    for (std::u16string_view Word : Words) {
      const std::u16string Text(Word);
      std::u16string Lower = Text;
      // Only A to Z move, by 32, so A (65) becomes a (97) while digits and underscores stay.
      for (char16_t& C : Lower)
        if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C + 32);
      // For ABS this adds abs, ABS with two trailing blanks, ABS with a leading blank, AB, ABS
      // with an accented first letter, and aBSX. Table words must not be empty, or substr(1) would
      // throw.
      Texts.insert(Texts.end(), {Lower, Text + u"  ", u" " + Text, Text.substr(0, Text.size() - 1),
                                 u"\u00C0" + Text.substr(1), Lower.substr(0, 1) + Text.substr(1) + u"X"});
    }
    for (const std::u16string& Text : Texts)
      EXPECT_EQ(FindKeyword(Words, Text), Walk(Words, Text)) << Utf16ToUtf8(Text);
  }
}

// Pins words to fixed indexes, so inserting or removing an entry before them fails here.
TEST(KeywordTables, ConstantListsHoldTheirWords) {
  EXPECT_EQ(ReservedWords.front(), u"ABORT");
  EXPECT_EQ(ReservedWords.back(), u"XML");
  EXPECT_EQ(StatementKindNames[26], u"DISABLE STATEMENT LOGGING");
  EXPECT_EQ(DataTypeWords[34], u"YEAR");
  EXPECT_EQ(LiteralWords[1], u"NULL");
  for (auto Word : ReservedWords) EXPECT_FALSE(Word.empty());
}

// Numbers other than 0 and 1 give Unknown, on the negative side as well.
TEST(KeywordTables, CharacterSetNames) {
  EXPECT_EQ(GetCharacterSetName(0), u"ANSI");
  EXPECT_EQ(GetCharacterSetName(1), u"Unicode");
  EXPECT_EQ(GetCharacterSetName(2), u"Unknown");
  EXPECT_EQ(GetCharacterSetName(-1), u"Unknown");
}

// The operator that the parser's look-up gives for the first word of Text.
template <class Lookup>
TKVRTokenOperator LookupFirstWord(std::u16string Text, Lookup Method) {
  // The parser works on the subject through a pointer, so the subject is declared first and
  // destroyed last.
  test::TTextSubject Subject(std::move(Text));
  TKVRExprParser Parser;
  Parser.Initialize(&Subject);
  // Initialize has already made the first word the current token; no NextToken is needed before
  // the look-up.
  return (Parser.*Method)();
}

TEST(KeywordLookup, FunctionWordsYieldTheirOperators) {
  // Several spellings may share one operator, as LN and LOG do. BITSET and BITCLEAR answer toNONE
  // just as the unknown FOO does, and double quotes do not keep ABS from being found.
  const std::pair<std::u16string, TKVRTokenOperator> Cases[] = {
      {u"abs", toABS},
      {u"Abs", toABS},
      {u"ABS", toABS},
      {u"CHAR_LENGTH", toLENGTH},
      {u"CHARACTER_LENGTH", toLENGTH},
      {u"LENGTH", toLENGTH},
      {u"LN", toLOG},
      {u"LOG", toLOG},
      {u"LOG10", toLOG10},
      {u"BITSET", toNONE},
      {u"BITCLEAR", toNONE},
      {u"FOO", toNONE},
      {u"ALLTRIM", toTRIMBOTH},
      {u"CASE", toICASE},
      {u"IF", toIIF},
      {u"CEIL", toCEILING},
      {u"SUBSTR", toSUBSTRING},
      {u"UCASE", toUPPER},
      {u"ABORTED", toABORTED},
      {u"UPPER", toUPPER},
      {u"\"ABS\"", toABS},
  };
  for (const auto& [Word, Operator] : Cases)
    EXPECT_EQ(LookupFirstWord(Word, &TKVRExprParser::LookupFunction), Operator) << Utf16ToUtf8(Word);
}

// The two look-ups are separate: WHILE is toNONE as a statement but toWHILE as a control word, and
// SELECT is toNONE among the control words. Words after the first play no part.
TEST(KeywordLookup, StatementAndControlWords) {
  EXPECT_EQ(LookupFirstWord(u"TABLE t", &TKVRExprParser::LookupStatement), toSELECT);
  EXPECT_EQ(LookupFirstWord(u"select 1", &TKVRExprParser::LookupStatement), toSELECT);
  EXPECT_EQ(LookupFirstWord(u"SET x", &TKVRExprParser::LookupStatement), toSETDYN);
  EXPECT_EQ(LookupFirstWord(u"VERIFY", &TKVRExprParser::LookupStatement), toVERIFYTABLE);
  EXPECT_EQ(LookupFirstWord(u"ALTER", &TKVRExprParser::LookupStatement), toALTER);
  EXPECT_EQ(LookupFirstWord(u"WHILE", &TKVRExprParser::LookupStatement), toNONE);
  EXPECT_EQ(LookupFirstWord(u"DELETE", &TKVRExprParser::LookupControl), toDELETECURSOR);
  EXPECT_EQ(LookupFirstWord(u"start", &TKVRExprParser::LookupControl), toSTARTTRANS);
  EXPECT_EQ(LookupFirstWord(u"ABORT", &TKVRExprParser::LookupControl), toABORT);
  EXPECT_EQ(LookupFirstWord(u"WHILE", &TKVRExprParser::LookupControl), toWHILE);
  EXPECT_EQ(LookupFirstWord(u"SELECT", &TKVRExprParser::LookupControl), toNONE);
}

}  // namespace
}  // namespace kvr
