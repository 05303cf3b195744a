// Definition and session statements run from SQL text: compiled, prepared by the database, executed
// through the evaluator's tables to their handlers and on to the session's and the database's
// operations; failures logged once under the statement's function code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/local/database/kvrddlhandlers.h"
#include "kvrddl_fixtures.h"

namespace kvr::test {
namespace {

using SessionStatementTest = DDLTest;

TEST_F(SessionStatementTest, SetStatementsReachTheSessionAndLogTheirFailures) {
  struct TCase {
    const char16_t* SQL;
    int32_t Code;         // 0: runs
    const char* Logged;   // the error event, when it fails
  } Cases[] = {
      {u"SET INFORMATION COLLATE TO \"ENU\"", 0, ""},
      {u"SET INFORMATION COLLATE TO", 0, ""},
      {u"SET INFORMATION COLLATE TO \"Nope\"", 401, "10 401"},
      {u"SET BACKUPS STORE TO \"Nope\"", 401, "52 401"},
      {u"SET UPDATES STORE TO \"Nope\"", 401, "58 401"},
      {u"SET FILES STORE TO \"Nope\"", 401, "400 401"},
      {u"SET MIGRATOR TO \"Nope\"", 401, "50 401"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    const size_t Before = Errors().size();
    auto [Message, Code] = RunError(C.SQL);
    EXPECT_EQ(Code, C.Code) << Utf8(Message);
    std::vector<std::string> After = Errors();
    if (C.Code == 0) {
      EXPECT_EQ(After.size(), Before);
    } else {
      ASSERT_EQ(After.size(), Before + 1) << "one error event per failed statement";
      EXPECT_EQ(After.back(), C.Logged);
    }
  }
  Run(u"SET INFORMATION COLLATE TO \"ENU\"");
  EXPECT_EQ(Session->InformationCollation(), u"ENU");
  EXPECT_NE(Session->InformationCollationID(), 0);
  Run(u"SET INFORMATION COLLATE TO");
  EXPECT_EQ(Session->InformationCollation(), u"") << "no name goes back to the default collation";
  EXPECT_EQ(Session->InformationCollationID(), 0);
}

TEST_F(SessionStatementTest, ResetServerSessionStatisticsEvaluatesItsArgumentAndLogsNothing) {
  EXPECT_EQ(RunError(u"RESET SERVER SESSION STATISTICS 12").second, 0);
  const size_t Before = Errors().size();
  auto [Message, Code] = RunError(u"RESET SERVER SESSION STATISTICS 99999999999");
  EXPECT_NE(Code, 0);
  EXPECT_EQ(Errors().size(), Before) << Utf8(Message);
}

}  // namespace
}  // namespace kvr::test
