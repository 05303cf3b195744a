#include "engine/sql/kvrkeywords.h"

#include <gtest/gtest.h>

#include "engine/sql/kvrparser.h"
#include "tests/sql/parse_fixture.h"

namespace kvr {
namespace {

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

TEST(KeywordTables, SearchedTablesAreStrictlyAscending) {
  const auto Ascending = [](std::span<const std::u16string_view> Words) {
    for (size_t I = 1; I < Words.size(); ++I)
      if (CompareTextNoLocale(Words[I - 1], Words[I]) >= 0) return Utf16ToUtf8(Words[I]);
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
  for (std::u16string_view Missing : {u"FOO", u"", u"AB", u"ABSS", u"ZZZ", u"A"})
    EXPECT_EQ(FindKeyword(FunctionWords, Missing), -1) << Utf16ToUtf8(Missing);
}

TEST(KeywordTables, ConstantListsHoldTheirWords) {
  EXPECT_EQ(ReservedWords.front(), u"ABORT");
  EXPECT_EQ(ReservedWords.back(), u"XML");
  EXPECT_EQ(StatementKindNames[26], u"DISABLE STATEMENT LOGGING");
  EXPECT_EQ(DataTypeWords[34], u"YEAR");
  EXPECT_EQ(LiteralWords[1], u"NULL");
  for (auto Word : ReservedWords) EXPECT_FALSE(Word.empty());
}

TEST(KeywordTables, CharacterSetNames) {
  EXPECT_EQ(GetCharacterSetName(0), u"ANSI");
  EXPECT_EQ(GetCharacterSetName(1), u"Unicode");
  EXPECT_EQ(GetCharacterSetName(2), u"Unknown");
  EXPECT_EQ(GetCharacterSetName(-1), u"Unknown");
}

// The operator that the parser's look-up gives for the first word of Text.
template <class Lookup>
TKVRTokenOperator LookupFirstWord(std::u16string Text, Lookup Method) {
  test::TTextSubject Subject(std::move(Text));
  TKVRExprParser Parser;
  Parser.Initialize(&Subject);
  return (Parser.*Method)();
}

TEST(KeywordLookup, FunctionWordsYieldTheirOperators) {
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
