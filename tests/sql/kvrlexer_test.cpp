// The scanner: token kinds and texts, line and column counting, comments and literals, and the
// three parse errors with their places.
#include <gtest/gtest.h>

#include "tests/sql/parse_fixture.h"

namespace kvr {
namespace {

// Every token of Text as "<kind>:<text>@<line>:<column>" separated by blanks (kind as its number, a
// single character as itself), or the error the scan raised.
std::string Scan(std::u16string Text) {
  test::TTextSubject Subject(std::move(Text));
  TKVRExprParser Parser;
  std::string Out;
  // Initialize belongs inside the try because it already scans the first token: a text such as an
  // unclosed comment raises its error there, before the loop starts.
  try {
    Parser.Initialize(&Subject);
    while (!Parser.IsToken(tkEnd)) {
      if (!Out.empty()) Out += " ";
      const char16_t Kind = Parser.Token();
      // Kinds up to tkBinary are printed as numbers. Above that the kind is the character itself,
      // so a plus sign comes out as +:+.
      Out += Kind <= tkBinary ? std::to_string(Kind) : Utf16ToUtf8(std::u16string(1, Kind));
      Out += ":" + Utf16ToUtf8(Parser.GetTokenText()) + "@" + std::to_string(Parser.Line()) + ":" +
             std::to_string(Parser.Column());
      Parser.NextToken();
    }
  } catch (const EKVRException& E) {
    // Tokens collected before the error are dropped; the result is the error alone.
    return test::DescribeCompileError(E);
  }
  return Out;
}

struct TScanCase {
  std::u16string Text;
  std::string Expected;
};

class ScannerTable : public testing::TestWithParam<TScanCase> {};

TEST_P(ScannerTable, Scans) {
  EXPECT_EQ(Scan(GetParam().Text), GetParam().Expected) << Utf16ToUtf8(GetParam().Text);
}

// In the expected texts 1 is a plain name, 3 a quoted string, 4 a double-quoted name, 5 a # token,
// 6 a whole number, 7 a number with a point or exponent and 8 a binary literal. A binary literal
// is placed at its quote, so X'0AFF' stands at column 2. CR LF is one line break, as are a lone CR
// and a lone LF, and a tab is one column. Operators stay single characters: <= gives two tokens.
INSTANTIATE_TEST_SUITE_P(
    Tokens, ScannerTable,
    testing::Values(
        TScanCase{u"", ""}, TScanCase{u"   \t ", ""}, TScanCase{u"a--comment\nb", "1:a@1:1 1:b@2:1"},
        TScanCase{u"a -- to the end", "1:a@1:1"}, TScanCase{u"a/* x\n y */b", "1:a@1:1 1:b@2:6"},
        TScanCase{u"a\r\nb\rc\nd", "1:a@1:1 1:b@2:1 1:c@3:1 1:d@4:1"},
        TScanCase{u"a\n\r\nb", "1:a@1:1 1:b@3:1"}, TScanCase{u"\tx", "1:x@1:2"},
        TScanCase{u"'It''s'", "3:It's@1:1"}, TScanCase{u"''", "3:@1:1"},
        TScanCase{u"'a\nb' c", "3:a\nb@2:1 1:c@2:4"}, TScanCase{u"\"My \"\"Col\"\"\"", "4:My \"Col\"@1:1"},
        TScanCase{u"X'0AFF' x''", "8:0AFF@1:2 8:@1:10"},
        // No escapes inside a binary literal: double quotes stay as written.
        TScanCase{u"X'\"\"' X'\"\"\"'", "8:\"\"@1:2 8:\"\"\"@1:8"},
        TScanCase{u"Xyz X 'xy'", "1:Xyz@1:1 1:X@1:5 3:xy@1:7"},
        TScanCase{u"#65 # #", "5:#65@1:1 5:#@1:5 5:#@1:7"},
        TScanCase{u"12 12.5 1.5E-3 1e5 1.2.3 12E",
                  "6:12@1:1 7:12.5@1:4 7:1.5E-3@1:9 7:1e5@1:16 7:1.2.3@1:20 7:12E@1:26"},
        TScanCase{u".5 5. 5.x", "7:.5@1:1 7:5.@1:4 7:5.@1:7 1:x@1:9"},
        TScanCase{u".5.5", "7:.5@1:1 7:.5@1:3"},
        TScanCase{u"1e+5 1+5 1-2", "7:1e+5@1:1 6:1@1:6 +:+@1:7 6:5@1:8 6:1@1:10 -:-@1:11 6:2@1:12"},
        TScanCase{u"a<=b a< =b", "1:a@1:1 <:<@1:2 =:=@1:3 1:b@1:4 1:a@1:6 <:<@1:7 =:=@1:9 1:b@1:10"},
        TScanCase{u"t.x", "1:t@1:1 .:.@1:2 1:x@1:3"}, TScanCase{u"\u03b1b", "\u03b1:\u03b1@1:1 1:b@1:2"},
        TScanCase{u"_a1 \u00e9t\u00e9", "1:_a1@1:1 1:\u00e9t\u00e9@1:5"}));

INSTANTIATE_TEST_SUITE_P(Errors, ScannerTable,
                         testing::Values(TScanCase{u"a /* never closed\n", "error 2:1 Missing /"},
                                         TScanCase{u"/*", "error 1:2 Missing /"},
                                         TScanCase{u"a 'open\nstring", "error 2:6 Missing '"},
                                         TScanCase{u"\"split\nname\"", "error 1:7 Missing \""},
                                         TScanCase{u"x \"open", "error 1:7 Missing \""},
                                         TScanCase{u"X'41", "error 1:4 Missing '"}));

TEST(Scanner, ErrorMessageOfAnEmptyExpression) {
  test::TTextSubject Subject(u"");
  TKVRExprParser Parser;
  Parser.Initialize(&Subject);
  try {
    Parser.ParseExpr({});
    // FAIL returns from the test, so a parse that raises nothing cannot pass silently.
    FAIL() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), 700);
    EXPECT_EQ(E.ErrorMsg(),
              u"An error was found in the expression at line 1 and column 1 (Missing expression)");
    EXPECT_EQ(E.ErrorLine(), 1);
    EXPECT_EQ(E.ErrorColumn(), 1);
  }
}

// A subject that reports errors under its own kind word and at a fixed place, as stored definitions do.
class TStatementSubject : public test::TTextSubject {
 public:
  using TTextSubject::TTextSubject;
  // This word enters the message, which then speaks of the statement instead of the expression.
  std::u16string ParseTypeName() const override { return u"statement"; }
  void ParseError(const std::u16string& Message, int32_t, int32_t Column) override {
    RaiseCompileError(ParseTypeName(), Message, 10, Column);
  }
};

TEST(Scanner, SubjectReportsTheError) {
  TStatementSubject Subject(u"a b");
  TKVRExprParser Parser;
  Parser.Initialize(&Subject);
  try {
    Parser.ParseExpr({});
    FAIL() << "no error";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorMsg(),
              u"An error was found in the statement at line 10 and column 3 (Expected end of expression but "
              u"instead found b)");
  }
}

TEST(Scanner, ExpectedTokenAtALineBreakIsMissing) {
  // The current token starts at a line break only when a quoted name broke there; elsewhere a
  // character token is found and named.
  EXPECT_EQ(test::ParseDump(u"f(1", {}), "error 1:3 Missing )");
  // A token stands in the place of the bracket, so the message names it and gives its column, 5.
  EXPECT_EQ(test::ParseDump(u"f(1 2", {}), "error 1:5 Expected ) but instead found 2");
}

// The text has a line break after its first token, so a peek that forgot to put the line back
// would show.
TEST(Scanner, PeekAndSaveStateLeaveTheScannerInPlace) {
  test::TTextSubject Subject(u"a\n(b");
  TKVRExprParser Parser;
  Parser.Initialize(&Subject);
  EXPECT_TRUE(Parser.PeekToken(u'('));
  // The peek reaches one token ahead, which is the bracket; b lies one further and is not seen.
  EXPECT_FALSE(Parser.PeekKeyword(u"B"));
  EXPECT_EQ(Parser.GetTokenText(), u"a");
  EXPECT_EQ(Parser.Line(), 1);
  Parser.NextToken();
  EXPECT_TRUE(Parser.PeekKeyword(u"b"));
  EXPECT_EQ(Parser.Line(), 2);
  EXPECT_TRUE(Parser.IsToken(u'('));
}

// The token after a is an unclosed string, so the peek throws halfway through. The state must be
// put back on that path as well, leaving a as the current token at column 1.
TEST(Scanner, PeekRestoresStateWhenTheScanFails) {
  test::TTextSubject Subject(u"a 'open");
  TKVRExprParser Parser;
  Parser.Initialize(&Subject);
  EXPECT_THROW(Parser.PeekToken(u'('), EKVRException);
  EXPECT_TRUE(Parser.IsKeyword(u"A"));
  EXPECT_EQ(Parser.Column(), 1);
}

// A capture runs from the start of the token current at BeginLiteral to the start of the token
// current at EndLiteral. Blanks and comments in between are kept as written, and EndLiteral closes
// the innermost open capture.
TEST(Scanner, LiteralCapturesNest) {
  test::TTextSubject Subject(u"a + /*c*/ b , c");
  TKVRExprParser Parser;
  Parser.Initialize(&Subject);
  Parser.BeginLiteral();
  Parser.NextToken();
  Parser.NextToken();
  Parser.BeginLiteral();
  Parser.NextToken();
  // The comma is current by now, so the capture takes b and the blank before the comma.
  EXPECT_EQ(Parser.EndLiteral(), u"b ");
  Parser.NextToken();
  // The outer capture began at a and ends before c, with the text of the inner one still inside
  // it.
  EXPECT_EQ(Parser.EndLiteral(), u"a + /*c*/ b , ");
  Parser.NextToken();
  // At the end of the text a capture runs to the end.
  Parser.BeginLiteral();
  EXPECT_EQ(Parser.EndLiteral(), u"");
}

// The separator is put only between items, so the first one gets no leading comma.
TEST(Scanner, AppendListItem) {
  EXPECT_EQ(TKVRExprParser::AppendListItem(u"", u"SELECT"), u"SELECT");
  EXPECT_EQ(TKVRExprParser::AppendListItem(u"SELECT", u"TABLE"), u"SELECT, TABLE");
}

TEST(Scanner, ReusedParserStartsAfresh) {
  TKVRExprParser Parser;
  test::TTextSubject First(u"a\nb");
  Parser.Initialize(&First);
  Parser.NextToken();
  EXPECT_EQ(Parser.Line(), 2);
  test::TTextSubject Second(u"c");
  Parser.Initialize(&Second);
  EXPECT_EQ(Parser.Line(), 1);
  EXPECT_EQ(Parser.GetTokenText(), u"c");
}

}  // namespace
}  // namespace kvr
