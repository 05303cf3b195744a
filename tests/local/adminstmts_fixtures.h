// The session of the administrative statement tests: a database and a store saved in the
// configuration, statements run through the session's own statement executors, and the events the
// statements log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/kvrconfig.h"
#include "kvrddl_fixtures.h"

namespace kvr::test {

// A session with the database "D" (with a table T) and the store "B" (folder B), both saved in the
// configuration file, logged in as the administrator.
class AdminStatementTest : public ::testing::Test {
 protected:
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TKVRLocalSessionManager> Session;
  TKVRLocalDatabaseManager* Database = nullptr;

  void SetUp() override {
    Engine.Open();
    Session = std::make_unique<TKVRLocalSessionManager>(Engine, false, false);
    Session->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Session->Open(u"host:1", u"S", u"");
    // Statements run through the session's own statement executors.
    Database = Session->GetDatabaseManager(AddDatabase(*Session, u"D", u"D", false, true));
    Database->Open(ltShared);
    Session->Login(u"Administrator", KVRDefaultAdminPassword);
    Run(u"CREATE STORE B AS LOCAL PATH 'B'");
    Run(u"CREATE TABLE T (A INTEGER, B VARCHAR(200))");
  }
  void TearDown() override { Session.reset(); }

  TKVRConfig& Config() { return *Session->Config(); }
  void Run(std::u16string_view SQL) { Database->ExecuteStatement(SQL); }
  std::pair<std::u16string, int32_t> RunError(std::u16string_view SQL) {
    return Raised([&] { Run(SQL); });
  }
  // "<category> <error> <description>" of the events logged under FunctionCode, in log order.
  std::vector<std::string> Events(int32_t FunctionCode) {
    std::vector<std::string> Result;
    for (const auto& Event : ReadEvents(*Session))
      if (Event->FunctionCode() == FunctionCode)
        Result.push_back(std::to_string(Event->Category()) + " " + std::to_string(Event->ErrorCode()) + " " +
                         Utf8(Event->Description()));
    return Result;
  }
  std::string StoreFolder() { return Folder.Path() + "/B/"; }
  bool Holds(std::u16string_view ObjectKind, std::u16string_view Object, int32_t Privilege,
             std::u16string_view Grantee) {
    auto* Target = static_cast<TKVRPrivilegedConfigObject*>(
        ObjectKind == u"store" ? Config().Stores().FindByName(Object, true) : Config().Databases().FindByName(Object, true));
    auto* Authorization = static_cast<TKVRAuthorization*>(Config().Authorizations().FindByName(Grantee, true));
    return Target->FindPrivilege(Privilege, Authorization) >= 0;
  }
  bool HasRole(std::u16string_view UserName, std::u16string_view RoleName) {
    auto* User = static_cast<TKVRUser*>(Config().Users().FindByName(UserName, true));
    return User->HasBeenGrantedRole(static_cast<TKVRRole*>(Config().Roles().FindByName(RoleName, true)));
  }
};

}  // namespace kvr::test
