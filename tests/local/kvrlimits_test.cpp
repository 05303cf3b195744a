// What one statement may build and how deep its work may nest, from any user: a long chain of
// operators, a routine that calls itself and a value built from SQL text each end with their own
// numbered error instead of taking the process's stack or memory, and the session stays usable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/local/session/kvrsession.h"
#include "engine/sql/kvrparser.h"
#include "engine/values/kvroperators.h"
#include "kvrproc_fixtures.h"

namespace kvr::test {
namespace {

class LimitsTest : public ProcTest {};

// Terms operands joined by Operator.
std::u16string Chain(const char16_t* Term, const char16_t* Operator, int32_t Terms) {
  std::u16string Text = Term;
  for (int32_t I = 1; I < Terms; ++I) (Text += Operator) += Term;
  return Text;
}

TEST_F(LimitsTest, ChainsOfOperatorsFarLongerThanTheDepthLimitRun) {
  Run(u"CREATE TABLE T (A INTEGER)");
  Run(u"INSERT INTO T VALUES (1)");
  // A chain of n operators nests n + 1 tokens deep below the select list, yet every walk takes it in
  // a loop: its length is no depth. Each kind of operator that chains without nesting, far beyond
  // the depth limit.
  const int32_t Terms = 5 * KVRMaxExpressionDepth;
  struct TCase {
    const char16_t* Term;
    const char16_t* Operator;
    std::string Result;
  } Cases[] = {
      {u"1", u" + ", std::to_string(Terms)},
      {u"A", u" - ", std::to_string(2 - Terms)},
      {u"'x'", u" || ", std::string(Terms, 'x')},
      {u"1", u" * ", "1"},
      {u"A = 1", u" AND ", "TRUE"},
      {u"A = 2", u" OR ", "FALSE"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.Operator));
    EXPECT_EQ(Select(u"SELECT " + Chain(C.Term, C.Operator, Terms) + u" AS X FROM T"),
              (std::vector<std::string>{C.Result}));
  }
  // A chain in parentheses at the deep end of another.
  const std::u16string Inner = u"(" + Chain(u"1", u" + ", 600) + u")";
  EXPECT_EQ(Select(u"SELECT " + Inner + u" + " + Chain(u"1", u" + ", 600) + u" AS X FROM T"),
            (std::vector<std::string>{"1200"}));
  // A stored routine's body too.
  Run(u"CREATE FUNCTION LongSum () RETURNS INTEGER BEGIN RETURN " + Chain(u"1", u" + ", 5000) + u"; END");
  EXPECT_EQ(Select(u"SELECT LongSum() AS L FROM T"), (std::vector<std::string>{"5000"}));
}

TEST_F(LimitsTest, NestingAsDeepAsTheParserTakesRunsAndDeeperTreesAreRefused) {
  Run(u"CREATE TABLE T (A INTEGER)");
  Run(u"INSERT INTO T VALUES (1)");
  auto Calls = [](int32_t Depth) {
    std::u16string Text = u"1";
    for (int32_t I = 0; I < Depth; ++I) Text = u"ABS(" + Text + u")";
    return Text;
  };
  // As deep as the parser nests, each kind of nesting runs.
  const int32_t Deepest = KVRMaxNestingDepth - 2;
  std::u16string Parentheses = u"A";
  std::u16string Cases = u"A";
  for (int32_t I = 0; I < Deepest; ++I) {
    Parentheses = u"(" + Parentheses + u" + 1) - 1";
    Cases = u"CASE WHEN A = 1 THEN " + Cases + u" ELSE 0 END";
  }
  for (const std::u16string& Expression : {Calls(Deepest), Parentheses, Cases}) {
    SCOPED_TRACE(Utf8(Expression.substr(0, 60)));
    EXPECT_EQ(Select(u"SELECT " + Expression + u" AS X FROM T"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(Select(u"SELECT A FROM T WHERE " + Expression + u" = 1"), (std::vector<std::string>{"1"}));
  }
  // Deeper than a tree may be, though the text nests within the parser's bound: each pair of
  // parentheses holds seven levels of operators, one in the right operand of the one before.
  std::u16string Nested = u"A";
  for (int32_t I = 0; I < 160; ++I) Nested = u"A OR A AND NOT A = A + A * -(" + Nested + u")";
  const auto [Message, Code] = Raised([&] { Select(u"SELECT " + Nested + u" AS X FROM T"); });
  EXPECT_EQ(Code, 700) << Utf8(Message).substr(0, 300);
  EXPECT_NE(Utf8(Message).find("The expression is more than 1000 levels deep"), std::string::npos)
      << Utf8(Message).substr(0, 300);
  EXPECT_EQ(Select(u"SELECT A FROM T"), (std::vector<std::string>{"1"}));
}

TEST_F(LimitsTest, AnExpressionOfMoreTokensThanTheLimitIsRefused) {
  Run(u"CREATE TABLE T (A INTEGER)");
  Run(u"INSERT INTO T VALUES (1)");
  // A wide tree, shallow however many columns it has: each select column is two tokens.
  auto Columns = [](int32_t Count) {
    std::u16string Text = u"SELECT A";
    for (int32_t I = 1; I < Count; ++I) Text += u", A";
    return Text + u" FROM T";
  };
  const auto [Message, Code] = Raised([&] { Select(Columns(KVRMaxExpressionTokens / 2 + 1)); });
  EXPECT_EQ(Code, 700);
  EXPECT_NE(Utf8(Message).find("The expression has more than " + std::to_string(KVRMaxExpressionTokens) + " tokens"),
            std::string::npos)
      << Utf8(Message).substr(0, 300);
  EXPECT_EQ(Select(Columns(3)), (std::vector<std::string>{"1|1|1"}));
}

TEST_F(LimitsTest, StatementTextAndInListsStopAtTheirCaps) {
  Run(u"CREATE TABLE T (A INTEGER)");
  Run(u"INSERT INTO T VALUES (1)");
  auto InList = [](int32_t Values) {
    std::u16string Text = u"SELECT A FROM T WHERE A IN (1";
    for (int32_t I = 1; I < Values; ++I) Text += u", " + Utf8ToUtf16(std::to_string(I + 1));
    return Text + u")";
  };
  // A list at the cap itself takes seconds to run under the sanitizers; one of a thousand stands
  // for the lists within it.
  EXPECT_EQ(Select(InList(1000)), (std::vector<std::string>{"1"}));
  struct TCase {
    std::u16string SQL;
    std::string Message;
  } Cases[] = {
      {InList(KVRMaxInListLength + 1), "The IN list has more than " + std::to_string(KVRMaxInListLength) + " values"},
      // Blanks alone make the text too long.
      {u"SELECT A FROM T" + std::u16string(KVRMaxExpressionLength, u' '),
       "The text is longer than " + std::to_string(KVRMaxExpressionLength) + " characters"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Message);
    const auto [Message, Code] = Raised([&] { Select(C.SQL); });
    EXPECT_EQ(Code, 700);
    EXPECT_NE(Utf8(Message).find(C.Message), std::string::npos) << Utf8(Message).substr(0, 300);
  }
  EXPECT_EQ(Select(u"SELECT A FROM T WHERE A IN (3, 2, 1)"), (std::vector<std::string>{"1"}));
}

TEST_F(LimitsTest, RoutinesNestOnlySoDeep) {
  Run(u"CREATE FUNCTION Down (IN N INTEGER) RETURNS INTEGER BEGIN DECLARE R INTEGER DEFAULT 0; "
      u"IF N > 0 THEN SET R = Down(N - 1) + 1; END IF; RETURN R; END");
  Run(u"CREATE PROCEDURE Forever (IN N INTEGER) BEGIN CALL Forever(N + 1); END");
  Run(u"CREATE TABLE T (A INTEGER)");
  Run(u"INSERT INTO T VALUES (1)");
  // One level is the statement's own call; the body calls itself for the rest.
  const int32_t Deepest = KVRMaxCallDepth - 1;
  EXPECT_EQ(Select(u"SELECT Down(" + Utf8ToUtf16(std::to_string(Deepest)) + u") AS D FROM T"),
            (std::vector<std::string>{std::to_string(Deepest)}));
  // Without FROM: a failure in a select list over a live result reads as NULL.
  for (const char16_t* SQL : {u"SELECT Down(100000) AS D", u"SELECT Down(100) AS D"}) {
    SCOPED_TRACE(Utf8(SQL));
    const auto [Message, Code] = Raised([&] { Select(SQL); });
    EXPECT_EQ(Code, 405);
    EXPECT_NE(Utf8(Message).find("The maximum number of nested routine or trigger calls has been reached"),
              std::string::npos)
        << Utf8(Message).substr(0, 300);
  }
  const auto [Message, Code] = CallError(u"Forever", {u"1"});
  EXPECT_EQ(Code, 405) << Utf8(Message).substr(0, 300);
  // Every level gave its user back.
  EXPECT_EQ(Session->NumCurrentUsers(), 0);
  EXPECT_EQ(Select(u"SELECT Down(3) AS D FROM T"), (std::vector<std::string>{"3"}));
}

TEST_F(LimitsTest, TriggersThatFireEachOtherNestOnlySoDeep) {
  Run(u"CREATE TABLE Ping (N INTEGER)");
  Run(u"CREATE TABLE Pong (N INTEGER)");
  Run(u"CREATE TRIGGER ToPong AFTER INSERT ON Ping BEGIN EXECUTE IMMEDIATE 'INSERT INTO Pong VALUES (1)'; END");
  Run(u"CREATE TRIGGER ToPing AFTER INSERT ON Pong BEGIN EXECUTE IMMEDIATE 'INSERT INTO Ping VALUES (1)'; END");
  const auto [Message, Code] = RunError(u"INSERT INTO Ping VALUES (1)");
  EXPECT_EQ(Code, 405) << Utf8(Message).substr(0, 300);
  EXPECT_EQ(Session->NumCurrentUsers(), 0);
  // Outside a transaction each level's row stays; the chain stopped within the bound.
  const std::vector<std::string> Rows = Select(u"SELECT COUNT(*) AS C FROM Ping");
  ASSERT_EQ(Rows.size(), 1u);
  EXPECT_GT(std::stoi(Rows[0]), 1);
  EXPECT_LT(std::stoi(Rows[0]), KVRMaxCallDepth);
}

TEST_F(LimitsTest, AValueBuiltFromSQLTextStopsAtItsCap) {
  Run(u"CREATE TABLE T (A INTEGER)");
  Run(u"INSERT INTO T VALUES (1)");
  const std::string Cap = std::to_string(KVRMaxBuiltLength);
  struct TCase {
    std::u16string SQL;
    const char* Result;  // nullptr: refused
  } Cases[] = {
      // Without FROM: a failure in a select list over a live result reads as NULL.
      {u"SELECT LENGTH(REPEAT('x' FOR 1100000000)) AS L", nullptr},
      {u"SELECT LENGTH(REPEAT('xy' FOR 1073741824)) AS L", nullptr},
      {u"SELECT LENGTH(REPEAT('x' FOR " + Utf8ToUtf16(std::to_string(KVRMaxBuiltLength + 1)) + u")) AS L",
       nullptr},
      {u"SELECT LENGTH(REPEAT('ab' FOR " + Utf8ToUtf16(std::to_string(KVRMaxBuiltLength / 2 + 1)) + u")) AS L",
       nullptr},
      {u"SELECT LENGTH(REPEAT('ab' FOR 3) || 'c') AS L", "7"},
      // A replacement longer than what it replaces grows the text at every match.
      {u"SELECT LENGTH(REPLACE('x', REPEAT('y' FOR 1000), REPEAT('x' FOR 70000))) AS L", nullptr},
      {u"SELECT LENGTH(REPLACE('x', 'xx', REPEAT('xy' FOR 1000))) AS L", "3000"},
      // Every quote inside is doubled.
      {u"SELECT LENGTH(QUOTEDSTR(REPEAT('''' FOR " + Utf8ToUtf16(std::to_string(KVRMaxBuiltLength / 2)) + u"))) AS L",
       nullptr},
      {u"SELECT LENGTH(QUOTEDSTR('a''b')) AS L", "6"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    if (C.Result != nullptr) {
      EXPECT_EQ(Select(C.SQL), (std::vector<std::string>{C.Result}));
      continue;
    }
    const auto [Message, Code] = Raised([&] { Select(C.SQL); });
    EXPECT_EQ(Code, 1011);
    EXPECT_NE(Utf8(Message).find("The result would be longer than " + Cap + " characters or bytes"), std::string::npos)
        << Utf8(Message);
  }
}


// A WHERE of fifty thousand terms over columns, a sum compared and a chain of AND, is validated,
// reordered, planned, written into its plan and evaluated with work about linear in its length, and
// answers.
TEST_F(LimitsTest, AWhereOfFiftyThousandTermsOverColumnsAnswers) {
  Run(u"CREATE TABLE T (A INTEGER, B BOOLEAN)");
  // The comparisons of A are met through the index, so its rows are built from theirs.
  Run(u"CREATE INDEX ByA ON T (A)");
  Run(u"INSERT INTO T VALUES (1, TRUE)");
  Run(u"INSERT INTO T VALUES (2, FALSE)");
  constexpr int32_t Terms = 50000;
  EXPECT_EQ(Select(u"SELECT A FROM T WHERE " + Chain(u"A", u" + ", Terms) + u" = " + Utf8ToUtf16(std::to_string(Terms))),
            (std::vector<std::string>{"1"}));
  // Two tokens a term on average, within the token limit; the comparisons come to the front when
  // the chain is reordered, which nests it to the right: the plan writes it without recursing.
  std::u16string And = u"B";
  for (int32_t I = 1; I < Terms; ++I) And += I % 10 == 0 ? u" AND A < 2" : u" AND B";
  TKVRStatementManager* Manager = Database->PrepareStatement(u"SELECT A FROM T WHERE " + And);
  Manager->SetWantExecutionPlan(true);
  std::vector<std::string> Rows;
  std::string Plan;
  try {
    std::unique_ptr<TKVRCursor> Result(Manager->Execute());
    Rows = CursorRows(*Result);
    Result.reset();
    Plan = Utf8(Manager->ExecutionPlan());
  } catch (...) {
    Database->FreeStatementManager(Manager);
    throw;
  }
  Database->FreeStatementManager(Manager);
  EXPECT_EQ(Rows, (std::vector<std::string>{"1"}));
  // The filter section holds the whole reordered chain, every comparison of A once (the plan wraps
  // its lines, so line breaks are read as blanks).
  std::string Flat;
  for (const char C : Plan)
    if (C != '\r' && C != '\n')
      Flat += C;
    else if (Flat.empty() || Flat.back() != ' ')
      Flat += ' ';
  const size_t Filtering = Flat.find("The following filter condition");
  ASSERT_NE(Filtering, std::string::npos) << Plan.substr(0, 2000);
  int32_t Comparisons = 0;
  for (size_t At = Flat.find("\"A\" < 2", Filtering); At != std::string::npos; At = Flat.find("\"A\" < 2", At + 1))
    ++Comparisons;
  EXPECT_EQ(Comparisons, (Terms - 1) / 10);
}

TEST_F(LimitsTest, ALongConditionOverSeveralSourcesIsPlacedWithoutNesting) {
  Run(u"CREATE TABLE T (A INTEGER)");
  Run(u"CREATE TABLE U (B INTEGER)");
  Run(u"INSERT INTO T VALUES (1)");
  Run(u"INSERT INTO T VALUES (2)");
  Run(u"INSERT INTO U VALUES (1)");
  Run(u"INSERT INTO U VALUES (3)");
  // Each AND part is placed on its own source, so the chain is split all the way down: far beyond the
  // depth limit, through WHERE and through an inner join's condition.
  const int32_t Terms = 5 * KVRMaxExpressionDepth;
  std::u16string Cond = u"T.A = 1";
  for (int32_t I = 1; I < Terms; ++I) Cond += I % 2 == 0 ? u" AND T.A = 1" : u" AND U.B < 2";
  EXPECT_EQ(Select(u"SELECT T.A, U.B FROM T, U WHERE " + Cond), (std::vector<std::string>{"1|1"}));
  EXPECT_EQ(Select(u"SELECT T.A, U.B FROM T INNER JOIN U ON " + Cond), (std::vector<std::string>{"1|1"}));
  // A join comparison every few terms keeps those parts where they are.
  std::u16string Mixed = u"T.A = U.B";
  for (int32_t I = 1; I < Terms; ++I) Mixed += I % 3 == 0 ? u" AND T.A = U.B" : u" AND U.B < 2";
  EXPECT_EQ(Select(u"SELECT T.A, U.B FROM T, U WHERE " + Mixed), (std::vector<std::string>{"1|1"}));
}

}  // namespace
}  // namespace kvr::test

