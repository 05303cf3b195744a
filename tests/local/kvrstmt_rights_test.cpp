// A prepared statement is held to the privileges as the catalog and the configuration now grant
// them: a right that another session takes away (on the table, or a role that carried it) stops
// the next execution of a statement prepared before, a query and a function call in it too.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/kvrconfig.h"
#include "engine/local/session/kvrsession.h"
#include "kvrproc_fixtures.h"
#include "tableddl_fixtures.h"

namespace kvr::test {
namespace {

using Strings = std::vector<std::string>;

class StatementRightsTest : public ProcTest {
 protected:
  void SetUp() override {
    ProcTest::SetUp();
    Run(u"CREATE TABLE Orders (Item VARCHAR(20), Qty INTEGER)");
    Run(u"INSERT INTO Orders VALUES ('a', 1)");
    CreateUser(*Session, u"Joe", u"secret");
    JoeSession = DDLSession(Engine, Folder.Path(), u"S2", u"Joe", u"secret");
    JoeSession->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
    JoeDatabase = JoeSession->GetDatabaseManager(FindDatabase(*JoeSession, u"D"));
    JoeDatabase->Open(ltShared);
  }
  void TearDown() override {
    JoeDatabase->Close(false);
    JoeSession.reset();
    ProcTest::TearDown();
  }

  Strings Items() {
    Strings Rows = RowsOf(u"Orders", {u"Item"});
    std::sort(Rows.begin(), Rows.end());
    return Rows;
  }

  std::unique_ptr<TTestSession> JoeSession;
  TKVRLocalDatabaseManager* JoeDatabase = nullptr;
};

TEST_F(StatementRightsTest, ARevokeByAnotherSessionStopsTheNextExecutionOfAPreparedChange) {
  struct TCase {
    int32_t Privilege;
    const char16_t* SQL;
    const char* Detail;
  } Cases[] = {
      {prInsert, u"INSERT INTO Orders VALUES ('joe', 2)", "INSERT"},
      {prUpdate, u"UPDATE Orders SET Qty = Qty + 1", "UPDATE"},
      {prDelete, u"DELETE FROM Orders WHERE Item = 'joe'", "DELETE"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    TKVRStatementManager* Manager = JoeDatabase->PrepareStatement(C.SQL);
    delete Manager->Execute();
    // A row for each statement to change.
    Run(u"INSERT INTO Orders VALUES ('joe', 9)");
    const Strings Before = Items();
    ChangePrivileges([&] { TableNamed(u"Orders").RevokePrivilege(Session->Config()->PublicRole(), C.Privilege); });
    const auto [Message, Code] = Raised([&] { delete Manager->Execute(); });
    EXPECT_EQ(Code, 503) << Utf8(Message);
    EXPECT_EQ(Utf8(Message),
              std::string("Kestrel Error #503 The current user does not have the proper privileges to perform this "
                          "operation (") +
                  C.Detail + ")");
    EXPECT_EQ(Items(), Before) << "nothing changed";
    // Given back, the right serves the same prepared statement again.
    ChangePrivileges([&] {
      TableNamed(u"Orders").GrantPrivilege(Session->Config()->SystemUser(), Session->Config()->PublicRole(),
                                           C.Privilege);
    });
    delete Manager->Execute();
    JoeDatabase->FreeStatementManager(Manager);
  }
  EXPECT_EQ(Items(), Strings{"a"});
}

TEST_F(StatementRightsTest, AChangeRightPassedForATriggersOwnerDoesNotPassForTheSessionsUser) {
  // Joe may change Orders but not Tally; the trigger on Orders changes Tally with its owner's rights.
  Run(u"CREATE TABLE Tally (N INTEGER)");
  Run(u"INSERT INTO Tally VALUES (0)");
  ChangePrivileges([&] { TableNamed(u"Tally").RevokePrivilege(Session->Config()->PublicRole(), prUpdate); });
  Run(u"CREATE TRIGGER Counted BEFORE UPDATE ON Orders\nBEGIN\n"
      u"  EXECUTE IMMEDIATE 'UPDATE Tally SET N = N + 1';\nEND");
  TKVRStatementManager* Change = JoeDatabase->PrepareStatement(u"UPDATE Orders SET Qty = Qty + 1");
  delete Change->Execute();
  delete Change->Execute();
  JoeDatabase->FreeStatementManager(Change);
  EXPECT_EQ(RowsOf(u"Tally", {u"N"}), Strings{"2"});
  EXPECT_EQ(RowsOf(u"Orders", {u"Qty"}), Strings{"3"});
  // The same table, now changed by Joe himself in the same session, is held to Joe's rights.
  TKVRStatementManager* Direct = JoeDatabase->PrepareStatement(u"UPDATE Tally SET N = 0");
  const auto [Message, Code] = Raised([&] { delete Direct->Execute(); });
  JoeDatabase->FreeStatementManager(Direct);
  EXPECT_EQ(Code, 503) << Utf8(Message);
  EXPECT_EQ(RowsOf(u"Tally", {u"N"}), Strings{"2"});
}

TEST_F(StatementRightsTest, APreparedQueryStopsReadingOnceItsRightsAreGone) {
  Run(u"CREATE ROLE Readers");
  Run(u"CREATE FUNCTION Answer () RETURNS INTEGER BEGIN RETURN 42; END");
  struct TCase {
    const char* Name;
    const char16_t* SQL;
    // Makes the query readable for Joe / takes that away, in the administrator's session.
    std::vector<const char16_t*> Give;
    std::vector<const char16_t*> Take;
    int32_t Code;
  } Cases[] = {
      {"Select revoked on the table", u"SELECT Item FROM Orders", {}, {u"REVOKE SELECT ON TABLE Orders FROM Public"}, 700},
      {"the role that carried Select revoked",
       u"SELECT Item FROM Orders",
       {u"GRANT Readers TO Joe", u"GRANT SELECT ON TABLE Orders TO Readers", u"REVOKE SELECT ON TABLE Orders FROM Public"},
       {u"REVOKE Readers FROM Joe"},
       700},
      {"Execute revoked on a function the query calls",
       u"SELECT Answer() AS A FROM Orders",
       {},
       {u"REVOKE EXECUTE ON FUNCTION Answer FROM Public"},
       700},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    for (const char16_t* SQL : C.Give) Run(SQL);
    TKVRStatementManager* Manager = JoeDatabase->PrepareStatement(C.SQL);
    std::unique_ptr<TKVRCursor> Rows(Manager->Execute());
    ASSERT_TRUE(Rows);
    EXPECT_EQ(Rows->RowCount(), 1);
    Rows.reset();
    for (const char16_t* SQL : C.Take) Run(SQL);
    const auto [Message, Code] = Raised([&] { delete Manager->Execute(); });
    EXPECT_EQ(Code, C.Code) << Utf8(Message);
    JoeDatabase->FreeStatementManager(Manager);
    // Back as it was for the next case.
    Run(u"GRANT SELECT ON TABLE Orders TO Public");
    Run(u"GRANT EXECUTE ON FUNCTION Answer TO Public");
  }
}

}  // namespace
}  // namespace kvr::test
