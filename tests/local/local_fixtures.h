// Shared helpers of the local session tests: a session without databases and stores, the set-up that
// opens a test's session, users added in memory, and a reader of the event log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrstring.h"
#include "engine/catalog/kvrconfig.h"
#include "engine/local/interp/kvrlocalstmtmgr.h"
#include "engine/local/session/kvrsession.h"
#include "platform/rtl/rtlutf.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {

// A local session; stores are not part of these tests.
class TTestSession : public TKVRLocalSessionManager {
 public:
  explicit TTestSession(TKVREngineManager& Engine) : TKVRLocalSessionManager(Engine, false, false) {}

  TKVRStoreManager* OpenStore(std::u16string_view, TKVRLockType, bool) override {
    throw std::logic_error("no stores here");
  }
  void FreeCachedStatementManagers(std::u16string_view) override {}
  void FreeCachedProcedureManagers(std::u16string_view) override {}

};

// A test's session of type S on Engine, which is opened first: its configuration in Folder, opened as
// session "S" of host 1, nobody logged in.
template <class S = TTestSession>
std::unique_ptr<S> OpenTestSession(TKVREngineManager& Engine, const TScratchFolder& Folder) {
  Engine.Open();
  auto Session = std::make_unique<S>(Engine);
  Session->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
  Session->Open(u"host:1", u"S", u"");
  return Session;
}

// A second session of the same engine and configuration (session "S2" of host 2, its temporary
// tables in Folder's tmp), logged in as the administrator and making local executors.
inline std::unique_ptr<TTestSession> OpenOtherSession(TKVREngineManager& Engine, const TScratchFolder& Folder) {
  auto Other = std::make_unique<TTestSession>(Engine);
  Other->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
  Other->Settings().SetTempTablesPath(Utf8ToUtf16(Folder.Path() + "/tmp/"));
  Other->Open(u"host:2", u"S2", u"");
  Other->Login(u"Administrator", KVRDefaultAdminPassword);
  Other->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
  return Other;
}

// The message of what Action raises (empty when it raises nothing), and its engine code (0 when none).
template <class F>
std::pair<std::u16string, int32_t> Raised(F Action) {
  try {
    Action();
  } catch (const EKVRException& E) {
    return {E.Message(), E.ErrorCode()};
  } catch (const Exception& E) {
    return {E.Message(), 0};
  }
  return {};
}

// Every event of the session's log, oldest first.
inline std::vector<std::unique_ptr<TKVRLogEvent>> ReadEvents(TKVRLocalSessionManager& Session) {
  std::vector<std::unique_ptr<TKVRLogEvent>> Events;
  TKVRLocalLogManager& Log = *Session.LogManager();
  Log.BeginRead();
  auto Event = std::make_unique<TKVRLogEvent>(&Log);
  for (bool Found = Log.First(*Event); Found; Found = Log.Next(*Event)) {
    auto Copy = std::make_unique<TKVRLogEvent>(&Log);
    Copy->Assign(*Event);
    Events.push_back(std::move(Copy));
  }
  Log.EndRead();
  return Events;
}

// A user added to the session's configuration in memory, as CREATE USER leaves it.
inline TKVRUser* AddUser(TKVRLocalSessionManager& Session, std::u16string_view Name, std::u16string_view Password) {
  TKVRConfig& Config = *Session.Config();
  auto User = std::make_unique<TKVRUser>(&Config);
  User->SetName(Name);
  User->SetPassword(Password);
  User->SetLockSlot(Config.GetNewUserLockSlot());
  User->GrantRole(Config.SystemUser(), Config.PublicRole());
  Config.Users().Add(User.get());
  return User.release();
}

// A user added and saved to the configuration file, as CREATE USER does.
inline TKVRUser* CreateUser(TKVRLocalSessionManager& Session, std::u16string_view Name, std::u16string_view Password) {
  TKVRConfigManager& File = *Session.ConfigManager();
  File.BeginUpdate();
  try {
    TKVRUser* User = AddUser(Session, Name, Password);
    File.EndUpdate();
    return User;
  } catch (...) {
    File.CancelUpdate();
    throw;
  }
}

inline std::string Utf8(const std::u16string& Text) { return Utf16ToUtf8(Text); }

}  // namespace kvr
