// Whose rights a routine call uses: the caller needs the Execute privilege on the routine at every
// call, and the body, with the statements it prepares at run time, works with its owner's rights,
// never with the System user's. An administrator's routine serves callers without rights on its
// tables; a routine an ordinary user writes gains nothing its owner lacks.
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

class RoutineRightsTest : public ProcTest {
 protected:
  void SetUp() override {
    ProcTest::SetUp();
    Run(u"CREATE TABLE Orders (Item VARCHAR(20), Qty INTEGER)");
    Run(u"INSERT INTO Orders VALUES ('a', 1)");
    Run(u"CREATE PROCEDURE AddIt (IN item VARCHAR(20))\nBEGIN\n"
        u"  EXECUTE IMMEDIATE 'INSERT INTO Orders VALUES (?, 2)' USING item;\nEND");
    Joe = CreateUser(*Session, u"Joe", u"secret");
    // Everybody may read Orders; only its owner and the administrators may add rows.
    ChangePrivileges([&] { TableNamed(u"Orders").RevokePrivilege(Session->Config()->PublicRole(), prInsert); });
  }

  Strings Items() {
    Strings Rows = RowsOf(u"Orders", {u"Item"});
    std::sort(Rows.begin(), Rows.end());
    return Rows;
  }
  // Grants Joe the right to create objects in the database.
  void LetJoeCreate() {
    TKVRConfigManager& File = *Session->ConfigManager();
    File.BeginUpdate();
    FindDatabase(*Session, u"D")->GrantPrivilege(Session->Config()->SystemUser(), Joe, prCreate);
    File.EndUpdate();
  }

  TKVRUser* Joe = nullptr;
};

TEST_F(RoutineRightsTest, AnAdministratorsRoutineServesACallerWithoutRightsOnItsTables) {
  TKVREffectiveUser AsJoe(*Session, Joe);
  const auto [Direct, DirectCode] = Raised([&] { Run(u"INSERT INTO Orders VALUES ('direct', 3)"); });
  EXPECT_EQ(DirectCode, 503) << "Joe may not insert himself: " << Utf8(Direct);
  Call(u"AddIt", {u"joe"});
  EXPECT_EQ(Items(), (Strings{"a", "joe"}));
  EXPECT_EQ(Session->CurrentUser(), Joe) << "the caller's user is back after the call";
}

TEST_F(RoutineRightsTest, TheCallerNeedsTheExecutePrivilegeAtEveryCall) {
  TKVRProcedureManager* Manager = nullptr;
  {
    TKVREffectiveUser AsJoe(*Session, Joe);
    Manager = Database->PrepareProcedure(u"AddIt");
    Manager->ParamValues().Items(0)->SetAsString(u"first");
    Manager->Execute();
  }
  // The right is taken away while Joe's prepared call is kept.
  ChangePrivileges([&] { RoutineNamed(u"AddIt").RevokePrivilege(Session->Config()->PublicRole(), prExecute); });
  {
    TKVREffectiveUser AsJoe(*Session, Joe);
    Manager->ParamValues().Items(0)->SetAsString(u"second");
    const auto [Message, Code] = Raised([&] { Manager->Execute(); });
    EXPECT_EQ(Code, 503);
    EXPECT_EQ(Utf8(Message),
              "Kestrel Error #503 The current user does not have the proper privileges to perform this operation "
              "(EXECUTE PROCEDURE AddIt)");
    EXPECT_EQ(Session->CurrentUser(), Joe);
  }
  Database->FreeProcedureManager(Manager);
  EXPECT_EQ(Items(), (Strings{"a", "first"}));
  // Joe can no longer see the routine at all; an administrator still calls it.
  {
    TKVREffectiveUser AsJoe(*Session, Joe);
    EXPECT_EQ(CallError(u"AddIt", {u"third"}).second, 401);
  }
  Call(u"AddIt", {u"admin"});
  EXPECT_EQ(Items(), (Strings{"a", "admin", "first"}));
}

TEST_F(RoutineRightsTest, ARevokeByAnotherSessionStopsACallPreparedBefore) {
  // Joe's own session keeps a prepared call; the administrator's session takes the right away.
  std::unique_ptr<TTestSession> JoeSession = DDLSession(Engine, Folder.Path(), u"S2", u"Joe", u"secret");
  JoeSession->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
  TKVRLocalDatabaseManager* JoeDatabase = JoeSession->GetDatabaseManager(FindDatabase(*JoeSession, u"D"));
  JoeDatabase->Open(ltShared);
  TKVRProcedureManager* Manager = JoeDatabase->PrepareProcedure(u"AddIt");
  Manager->ParamValues().Items(0)->SetAsString(u"before");
  delete Manager->Execute();
  ChangePrivileges([&] { RoutineNamed(u"AddIt").RevokePrivilege(Session->Config()->PublicRole(), prExecute); });
  Manager->ParamValues().Items(0)->SetAsString(u"after");
  const auto [Message, Code] = Raised([&] { delete Manager->Execute(); });
  EXPECT_EQ(Code, 503) << Utf8(Message);
  EXPECT_EQ(Utf8(Message),
            "Kestrel Error #503 The current user does not have the proper privileges to perform this operation "
            "(EXECUTE PROCEDURE AddIt)");
  JoeDatabase->FreeProcedureManager(Manager);
  EXPECT_EQ(Items(), (Strings{"a", "before"}));
}

TEST_F(RoutineRightsTest, ANestedCallChecksTheRightsOfTheOuterRoutinesOwner) {
  LetJoeCreate();
  {
    TKVREffectiveUser AsJoe(*Session, Joe);
    Run(u"CREATE PROCEDURE JoeCalls (IN item VARCHAR(20))\nBEGIN\n  CALL AddIt(item);\nEND");
  }
  // Joe's routine may call AddIt while Joe may; inside it AddIt runs as its own owner.
  Call(u"JoeCalls", {u"via joe"});
  EXPECT_EQ(Items(), (Strings{"a", "via joe"}));
  ChangePrivileges([&] { RoutineNamed(u"AddIt").RevokePrivilege(Session->Config()->PublicRole(), prExecute); });
  // The administrator calling Joe's routine lends it nothing: Joe's body is compiled as Joe, who no
  // longer sees AddIt.
  const auto [Message, Code] = CallError(u"JoeCalls", {u"again"});
  EXPECT_EQ(Code, 401);
  EXPECT_EQ(Utf8(Message), "Kestrel Error #401 The procedure AddIt does not exist in the schema Default");
  EXPECT_EQ(Items(), (Strings{"a", "via joe"}));
}

TEST_F(RoutineRightsTest, AnOrdinaryUsersRoutineGainsNothingItsOwnerLacks) {
  LetJoeCreate();
  {
    TKVREffectiveUser AsJoe(*Session, Joe);
    Run(u"CREATE PROCEDURE JoeAdd (IN item VARCHAR(20))\nBEGIN\n"
        u"  EXECUTE IMMEDIATE 'INSERT INTO Orders VALUES (?, 5)' USING item;\nEND");
  }
  // An administrator calling Joe's procedure: its INSERT runs as Joe, who may not insert.
  TKVRUser* Admin = Session->CurrentUser();
  const auto [Message, Code] = CallError(u"JoeAdd", {u"x"});
  EXPECT_EQ(Code, 503);
  EXPECT_EQ(Utf8(Message),
            "Kestrel Error #503 An error occurred with the statement at line 3 and column 21 (The current user does not "
            "have the proper privileges to perform this operation (INSERT))");
  EXPECT_EQ(Items(), Strings{"a"});
  EXPECT_EQ(Session->CurrentUser(), Admin);
}

}  // namespace
}  // namespace kvr::test
