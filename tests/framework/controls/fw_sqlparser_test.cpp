// The script splitter and the statement classifier: case tables of scripts and statements with the
// statements, comment-free texts and classifications they must give.
#include "framework/controls/uSQLParser.h"

#include "platform/rtl/rtlutf.h"
#include "tests/components/kvr_test_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

std::u16string U16(const std::string& S) { return Utf8ToUtf16(S); }

std::vector<std::string> AllU8(const std::vector<std::u16string>& List) {
  std::vector<std::string> Result;
  for (const std::u16string& S : List) Result.push_back(U8(S));
  return Result;
}

struct TSplitCase {
  const char* Script;
  std::vector<std::string> Statements;
};

TEST(SQLScriptSplit, CutsAtEveryMarkAndJoinsBackWithAMarkAfterEach) {
  const TSplitCase Cases[] = {
      {"A!B!", {"A", "B"}},
      {"A!!B", {"A", "", "B"}},
      {"", {}},
      {"'x!y'", {"'x", "y'"}},
      {"!", {""}},
      {"A", {"A"}},
      {"A!\r\n", {"A", "\r\n"}},
      {" CREATE TABLE T (X INTEGER)\r\n!\r\nDROP TABLE T!", {" CREATE TABLE T (X INTEGER)\r\n", "\r\nDROP TABLE T"}},
      {"/* ! */ SELECT 1", {"/* ", " */ SELECT 1"}},
  };
  for (const TSplitCase& Case : Cases) {
    SCOPED_TRACE(Case.Script);
    const std::vector<std::u16string> Statements = SplitSQLScript(U16(Case.Script));
    EXPECT_EQ(AllU8(Statements), Case.Statements);
    std::string Joined;
    for (const std::string& S : Case.Statements) Joined += S + "!";
    EXPECT_EQ(U8(JoinSQLScript(Statements)), Joined);
    // A joined script splits back into the same statements.
    EXPECT_EQ(AllU8(SplitSQLScript(JoinSQLScript(Statements))), Case.Statements);
  }
}

TEST(SQLScriptSplit, OutsideQuotesOnlyMarksBetweenLiteralsCut) {
  const TSplitCase Cases[] = {
      {"'x!y'", {"'x!y'"}},
      {"A!B!", {"A", "B"}},
      {"SELECT 'it''s!' FROM T!B", {"SELECT 'it''s!' FROM T", "B"}},
      {"SELECT \"a!b\" FROM T!", {"SELECT \"a!b\" FROM T"}},
      {"'\"!'!\"'!\"", {"'\"!'", "\"'!\""}},
      {"'open!", {"'open!"}},
      {"/* ! */ SELECT 1", {"/* ", " */ SELECT 1"}},
  };
  for (const TSplitCase& Case : Cases) {
    SCOPED_TRACE(Case.Script);
    EXPECT_EQ(AllU8(SplitSQLScript(U16(Case.Script), smOutsideQuotes)), Case.Statements);
  }
  // The statement tree's rule is unchanged.
  EXPECT_EQ(AllU8(SplitSQLScript(u"'x!y'")), (std::vector<std::string>{"'x", "y'"}));
}

TEST(SQLScriptSplit, MarkerPositionsFindOverlappingHits) {
  EXPECT_EQ(MarkerPositions(u"/*/*/", u"/*"), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(MarkerPositions(u"/*/*/", u"*/"), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(MarkerPositions(u"----", u"--"), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(MarkerPositions(u"abc", u"{"), (std::vector<int32_t>{}));
  EXPECT_EQ(MarkerPositions(u"abc", u""), (std::vector<int32_t>{}));
}

struct TCommentCase {
  const char* Text;
  const char* Expected;
};

TEST(SQLScriptSplit, CommentsGoByThePairingRuleNotByNesting) {
  const TCommentCase Cases[] = {
      // The k-th "{" with the k-th "}": spans 2-6 and 4-8 together cover a{b}c.
      {"x{a{b}c}y", "xy"},
      // Every "}" comes before its "{": nothing pairs, although {b} looks like a comment.
      {"}a{b}c{", "}a{b}c{"},
      {"{a}}b{c}", "}b{c}"},
      {"{a}x{b}y", "xy"},
      // "/*" at 2 and "*/" at 3 share the '*': the span runs through the "*/".
      {"a/*/b", "ab"},
      {"a/* x */b/* y", "ab/* y"},
      // Braces go first, then block comments in what is left.
      {"a/*{*/}b", "a/*b"},
      {"SELECT 1 --x", "SELECT 1 "},
      {"A--", "A"},
      {"-- first\r\nSELECT 2", "SELECT 2"},
      {"a--x\n-b", "a-b"},
      {"a --x\n b --y\r c", "a  b  c"},
      {"\r\n  {c} \n DROP", "DROP"},
      // Inside a literal too.
      {"SELECT '--' FROM T", "SELECT '"},
      // A blank text is left as it is.
      {" \r\n ", " \r\n "},
      {"", ""},
  };
  for (const TCommentCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    EXPECT_EQ(U8(RemoveSQLComments(U16(Case.Text))), Case.Expected);
  }
}

struct TClassifyCase {
  const char* Statement;
  const char* Kind;
  const char* Object;
  const char* Target;
};

TEST(SQLStatementClassify, KindObjectAndTargetFromTheFirstWords) {
  const TClassifyCase Cases[] = {
      {"CREATE TABLE \"Customers\" (ID INTEGER, Name VARCHAR(40))", "CREATE", "TABLE", "Customers"},
      {"INSERT INTO Orders VALUES (1)", "INSERT", "TABLE", "Orders"},
      {"UPDATE Orders SET X=1", "UPDATE", "TABLE", "Orders"},
      {"DELETE FROM Orders", "DELETE", "TABLE", "Orders"},
      {"update Orders set X=1", "UNKNOWN", "UNKNOWN", "set"},
      {"SELECT * FROM Orders", "SELECT", "UNKNOWN", "FROM"},
      {"/* nothing but a comment */", "- EMPTY STATEMENT", "", ""},
      {"-- the view\r\nCREATE VIEW V AS SELECT 1 FROM T", "CREATE", "VIEW", "V"},
      {"{one} CREATE {two} INDEX IX ON T (X)", "CREATE", "INDEX", "IX"},
      {"CREATE TEXT FILTER F", "CREATE", "TEXT", "FILTER"},
      {"ROLLBACK", "UNKNOWN", "UNKNOWN", ""},
      {"\r\n\r\nDROP TABLE \"Old \"\"One\"\"\"", "DROP", "TABLE", "Old \"One\""},
      // Commas separate words like blanks; two in a row give an empty word.
      {"GRANT,,SELECT ON T TO U", "GRANT", "UNKNOWN", "SELECT"},
      // Carriage returns become blanks before the words are cut.
      {"CREATE\rTABLE\rT2 (X INTEGER)", "CREATE", "TABLE", "T2"},
      {"   ", "- EMPTY STATEMENT", "", ""},
      {"{x}  A  ", "- EMPTY STATEMENT", "", ""},
      // The known-kinds text is searched for the word as a substring.
      {"DROPX TABLE T", "UNKNOWN", "TABLE", "T"},
      {"ALT VIEW W", "ALT", "VIEW", "W"},
  };
  for (const TClassifyCase& Case : Cases) {
    SCOPED_TRACE(Case.Statement);
    TfwSQLStatementData Data;
    const std::u16string Statement = U16(Case.Statement);
    Data.SetSQLStatement(Statement);
    EXPECT_EQ(U8(Data.SQLKind()), Case.Kind);
    EXPECT_EQ(U8(Data.SQLObject()), Case.Object);
    EXPECT_EQ(U8(Data.SQLTarget()), Case.Target);
    EXPECT_EQ(Data.SQLStatement(), Statement) << "the statement text must stay as given";
  }
}

TEST(SQLStatementClassify, NameJoinsPlaceKindObjectAndTarget) {
  TfwSQLStatementData Data;
  Data.SetSQLStatement(u"CREATE TABLE \"Customers\" (ID INTEGER)");
  EXPECT_EQ(U8(Data.Name()), "1: CREATE TABLE Customers");
  Data.PositionID = 41;
  Data.SetSQLStatement(u"ROLLBACK");
  EXPECT_EQ(U8(Data.Name()), "42: UNKNOWN UNKNOWN ");
}

TEST(SQLStatementClassify, IgnoredTextsAndBlankTextsKeepTheLastObjectAndTarget) {
  TfwSQLStatementData Data;
  Data.SetSQLStatement(u"UPDATE Orders SET X=1");
  for (const char16_t* Ignored : {u"", u" ", u"\r"}) {
    Data.SetSQLStatement(Ignored);
    EXPECT_EQ(U8(Data.SQLStatement()), "UPDATE Orders SET X=1");
    EXPECT_EQ(U8(Data.SQLKind()), "UPDATE");
  }
  // Blank: stored, the kind empty-statement, object and target kept.
  Data.SetSQLStatement(u"  \r\n");
  EXPECT_EQ(U8(Data.SQLStatement()), "  \r\n");
  EXPECT_EQ(U8(Data.SQLKind()), "- EMPTY STATEMENT");
  EXPECT_EQ(U8(Data.SQLObject()), "TABLE");
  EXPECT_EQ(U8(Data.SQLTarget()), "Orders");
  // A short text after its comments: the kind alone changes.
  Data.SetSQLStatement(u"/* c */ X");
  EXPECT_EQ(U8(Data.SQLKind()), "- EMPTY STATEMENT");
  EXPECT_EQ(U8(Data.SQLTarget()), "Orders");
  Data.SetSQLStatement(u"DELETE FROM Items WHERE 1=1");
  EXPECT_EQ(U8(Data.SQLKind()), "DELETE");
  EXPECT_EQ(U8(Data.SQLTarget()), "Items");
  EXPECT_EQ(U8(Data.SQLDef.ProcessedStatement), "DELETE FROM Items WHERE 1=1");
}

}  // namespace
}  // namespace kvr
