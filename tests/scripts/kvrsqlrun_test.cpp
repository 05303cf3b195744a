// The script driver's own parts: how a script is cut into steps, how plan times are masked, the diff
// it prints on a mismatch, and what each kind of statement writes when run on a real folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl/rtlutf.h"
#include "tests/scripts/kvrsqlrun.h"

namespace kvr::test {
namespace {

// A step as one line of text: "use:<name>", "session:<words joined by |>", or
// "[plan ]<comments joined by |>#<text>".
std::string Describe(const TScriptStep& Step) {
  if (Step.Use) return "use:" + Utf16ToUtf8(Step.UseDatabase);
  if (!Step.Session.empty()) {
    std::string Words;
    for (const std::u16string& Word : Step.Session) Words += (Words.empty() ? "" : "|") + Utf16ToUtf8(Word);
    return "session:" + Words;
  }
  std::string Comments;
  for (const std::u16string& Comment : Step.Comments) Comments += (Comments.empty() ? "" : "|") + Utf16ToUtf8(Comment);
  return std::string(Step.WantPlan ? "plan " : "") + Comments + "#" + Utf16ToUtf8(Step.Text);
}

std::vector<std::string> Split(const char16_t* Script) {
  std::vector<std::string> Result;
  for (const TScriptStep& Step : SplitScript(Script)) Result.push_back(Describe(Step));
  return Result;
}

TEST(SqlScriptSplit, CutsAtTheSeparatorOutsideQuotesAndComments) {
  struct TCase {
    const char16_t* Script;
    std::vector<std::string> Steps;
  };
  const TCase Cases[] = {
      {u"SELECT 1; SELECT 2", {"#SELECT 1", "#SELECT 2"}},
      {u"INSERT INTO T VALUES ('a;b');\n", {"#INSERT INTO T VALUES ('a;b')"}},
      {u"SELECT \"x;y\" FROM T;", {"#SELECT \"x;y\" FROM T"}},
      {u"SELECT 1 /* ; */ + 2;", {"#SELECT 1 /* ; */ + 2"}},
      {u"SELECT 1 -- a ; here\n + 2;", {"#SELECT 1 -- a ; here\n + 2"}},
      {u"  \n\n  SELECT\n  1  \n;;  ;\n", {"#SELECT\n  1"}},
      {u"-- one\n-- two\nSELECT 1;\n-- left at the end\n", {"-- one|-- two#SELECT 1"}},
      {u"", {}},
  };
  for (const TCase& C : Cases) EXPECT_EQ(Split(C.Script), C.Steps) << Utf16ToUtf8(C.Script);
}

TEST(SqlScriptSplit, FollowsTheDirectives) {
  struct TCase {
    const char16_t* Script;
    std::vector<std::string> Steps;
  };
  const TCase Cases[] = {
      // The plan is asked for the next statement only.
      {u"--#plan\nSELECT 1;\nSELECT 2;", {"plan #SELECT 1", "#SELECT 2"}},
      {u"-- c\n--#plan\n-- d\nSELECT 1;", {"plan -- c|-- d#SELECT 1"}},
      {u"--#use Shop\nSELECT 1;\n--#use\nSELECT 2;", {"use:Shop", "#SELECT 1", "use:", "#SELECT 2"}},
      {u"--#USE  Shop  \nSELECT 1;", {"use:Shop", "#SELECT 1"}},
      // A second session logs in the first time its name appears; the name alone goes back to it.
      {u"--#session clerk Ann  pw1\nSELECT 1;\n--#session main\nSELECT 2;",
       {"session:clerk|Ann|pw1", "#SELECT 1", "session:main", "#SELECT 2"}},
      // A body holding the usual separator goes whole while another one is in force.
      {u"--#separator /\nCREATE PROCEDURE P () BEGIN SET x = 1; END\n/\n--#separator ;\nSELECT 1; SELECT 2;",
       {"#CREATE PROCEDURE P () BEGIN SET x = 1; END", "#SELECT 1", "#SELECT 2"}},
  };
  for (const TCase& C : Cases) EXPECT_EQ(Split(C.Script), C.Steps) << Utf16ToUtf8(C.Script);
}

TEST(SqlScriptSplit, RefusesDirectivesItDoesNotKnow) {
  for (const char16_t* Script : {u"--#plans\nSELECT 1;", u"--#separator\nSELECT 1;", u"--#separator //\nSELECT 1;",
                                 u"--#plan now\nSELECT 1;", u"--#session\nSELECT 1;", u"--#session a b\nSELECT 1;",
                                 u"--#session a b c d\nSELECT 1;"})
    EXPECT_THROW(SplitScript(Script), std::runtime_error) << Utf16ToUtf8(Script);
}

TEST(SqlScriptOutput, MasksTheSecondsOfPlanClosingLinesOnly) {
  struct TCase {
    const char* Plan;
    const char* Masked;
  };
  const TCase Cases[] = {
      {"====\r\n2 row(s) returned in 0.015 secs\r\n====\r\n", "====\n2 row(s) returned in <n> secs\n====\n"},
      {"The execution was aborted, 3 row(s) deleted in 1.5 secs", "The execution was aborted, 3 row(s) deleted in <n> secs"},
      {"0 row(s) inserted in 0 secs\r\n1 row(s) updated in 12 secs", "0 row(s) inserted in <n> secs\n1 row(s) updated in <n> secs"},
      {"1 row(s) returned in 1.5E-5 secs", "1 row(s) returned in <n> secs"},
      // Only a number right after " in " is a time.
      {"wait 10 secs", "wait 10 secs"},
      {"in secs", "in secs"},
      {"a\rb\r\nc\n", "a\nb\nc\n"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(MaskPlan(C.Plan), C.Masked) << C.Plan;
}

TEST(SqlScriptOutput, DiffShowsEachChangeWithItsContext) {
  struct TCase {
    const char* Expected;
    const char* Actual;
    const char* Diff;
  };
  const TCase Cases[] = {
      {"a\nb\n", "a\nb\n", ""},
      {"", "", ""},
      {"a\nb\nc\n", "a\nx\nc\n", "--- e\n+++ a\n@@ -1,3 +1,3 @@\n a\n-b\n+x\n c\n"},
      {"a\n", "a\nb\n", "--- e\n+++ a\n@@ -1,1 +1,2 @@\n a\n+b\n"},
      {"a\nb\n", "b\n", "--- e\n+++ a\n@@ -1,2 +1,1 @@\n-a\n b\n"},
      {"", "a\n", "--- e\n+++ a\n@@ -0,0 +1,1 @@\n+a\n"},
      // Changes more than six kept lines apart make two hunks, each with three lines of context.
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "0\n2\n3\n4\n5\n6\n7\n8\n9\nX\n",
       "--- e\n+++ a\n@@ -1,4 +1,4 @@\n-1\n+0\n 2\n 3\n 4\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+X\n"},
      // Closer changes share one hunk.
      {"1\n2\n3\n4\n5\n", "0\n2\n3\n4\nX\n", "--- e\n+++ a\n@@ -1,5 +1,5 @@\n-1\n+0\n 2\n 3\n 4\n-5\n+X\n"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(DiffLines(C.Expected, C.Actual, "e", "a"), C.Diff) << C.Expected << "|" << C.Actual;
}

// Statements run on a fresh folder; each case's output is checked whole.
class SqlScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = (std::filesystem::temp_directory_path() /
              ("kvrsqlrun_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())))
                 .string();
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }

  std::string Folder;
};

TEST_F(SqlScriptRun, WritesWhatEachKindOfStatementDid) {
  TScriptRunner Runner(Folder, true);
  const std::string Setup = Runner.Run(SplitScript(
      u"CREATE DATABASE D PATH 'D';\n--#use D\n"
      u"CREATE TABLE T (K INTEGER NOT NULL, V VARCHAR(10), PRIMARY KEY (K));\n"
      u"--#separator /\n"
      u"CREATE PROCEDURE Put (IN k INTEGER, IN v VARCHAR(10), OUT n INTEGER, INOUT note VARCHAR(20))\n"
      u"BEGIN\n  EXECUTE IMMEDIATE 'INSERT INTO T VALUES (?, ?)' USING k, v;\n  SET n = k * 10;\n"
      u"  SET note = CONCAT(note, '!');\nEND\n/\n"));
  EXPECT_EQ(Setup.find("Error"), std::string::npos) << Setup;
  struct TCase {
    const char16_t* Script;
    const char* Output;
  };
  const TCase Cases[] = {
      {u"INSERT INTO T VALUES (1, 'a;b');", "> INSERT INTO T VALUES (1, 'a;b')\n1 row(s) affected\n\n"},
      {u"UPDATE T SET V = 'x' WHERE K > 5;", "> UPDATE T SET V = 'x' WHERE K > 5\n0 row(s) affected\n\n"},
      // Arguments: a number, a quoted text with a doubled quote, ? for the output, a text.
      {u"CALL Put(2, 'it''s', ?, 'n');", "> CALL Put(2, 'it''s', ?, 'n')\nn = 20\nnote = n!\n\n"},
      {u"CALL Put(3, NULL, ?, NULL);", "> CALL Put(3, NULL, ?, NULL)\nn = 30\nnote = NULL\n\n"},
      {u"SELECT K, V FROM T ORDER BY K;", "> SELECT K, V FROM T ORDER BY K\nK | V\n1 | a;b\n2 | it's\n3 | NULL\n(3 rows)\n\n"},
      {u"SELECT V AS \"A B\" FROM T WHERE K = 2;", "> SELECT V AS \"A B\" FROM T WHERE K = 2\nA B\nit's\n(1 row)\n\n"},
      {u"SELECT K FROM T WHERE K > 9;", "> SELECT K FROM T WHERE K > 9\nK\n(0 rows)\n\n"},
      {u"--#separator /\nSCRIPT (OUT total INTEGER) BEGIN SET total = 7; END /",
       "> SCRIPT (OUT total INTEGER) BEGIN SET total = 7; END\ntotal = 7\n\n"},
      {u"-- note\nSTART TRANSACTION ON TABLES T TIMEOUT 100;\nDELETE FROM T;\nROLLBACK WORK;",
       "-- note\n> START TRANSACTION ON TABLES T TIMEOUT 100\nTransaction started\n\n> DELETE FROM T\n3 row(s) affected\n\n"
       "> ROLLBACK WORK\nRolled back\n\n"},
      {u"START TRANSACTION; COMMIT NO FLUSH;",
       "> START TRANSACTION\nTransaction started\n\n> COMMIT NO FLUSH\nCommitted\n\n"},
      {u"VERIFY TABLE T;", "> VERIFY TABLE T\nNo errors found\n\n"},
      // Failures: with the place the compiler gives, without one, and the driver's own.
      {u"SELECT K\nFROM T\nWHERE Nope = 1;",
       "> SELECT K\n> FROM T\n> WHERE Nope = 1\nError 700 at line 3, column 7: An error was found in the statement at line 3 and "
       "column 7 (The column Nope does not exist in the table T)\n\n"},
      {u"COMMIT;", "> COMMIT\nError 404: Transaction error: This operation cannot be performed without an active transaction on the "
       "database D (COMMIT ON D)\n\n"},
      {u"START TRANSACTION ON T;",
       "> START TRANSACTION ON T\nError: the driver cannot run this form: START TRANSACTION ON T\n\n"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(Runner.Run(SplitScript(C.Script)), C.Output) << Utf16ToUtf8(C.Script);
}

TEST_F(SqlScriptRun, ANewRunnerOnAKeptFolderSeesWhatTheLastOneLeft) {
  {
    TScriptRunner Runner(Folder, true);
    Runner.Run(SplitScript(u"CREATE DATABASE D PATH 'D';\n--#use D\nCREATE TABLE T (K INTEGER);\nINSERT INTO T VALUES (4);"));
  }
  const char16_t* Read = u"--#use D\nSELECT K FROM T;";
  EXPECT_EQ(TScriptRunner(Folder, false).Run(SplitScript(Read)), "--#use D\n\n> SELECT K FROM T\nK\n4\n(1 row)\n\n");
  // A fresh runner empties the folder: the database is gone from the configuration.
  EXPECT_THROW(TScriptRunner(Folder, true).Run(SplitScript(Read)), std::exception);
}

}  // namespace
}  // namespace kvr::test
