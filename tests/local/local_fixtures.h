// Shared helpers of the local session tests: a small configuration file (only the signature digest,
// checked as the session's settings say), a session over it, and readers of the event log.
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
#include "engine/local/kvrsession.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

// A configuration file holding the 16 bytes of the signature digest it was written under.
class TTestConfigManager : public TKVRConfigManager {
 public:
  using TKVRConfigManager::TKVRConfigManager;
  ~TTestConfigManager() override { Close(); }

  int32_t Reads = 0;

  void Initialize() override {}
  void Open() override {
    TKVRFileManager& Files = *SessionManager().ConfigFileManager();
    const std::u16string Name = FullFileName();
    if (Files.FileExists(Name, {})) {
      FStream = Files.OpenFile(Name, {foLockable});
      TKVRDigest Digest;
      FStream->SetPosition(0);
      Digest.Load(*FStream);
      if (!ValidateSignature(Digest)) {
        FStream.reset();
        throw EKVRException(KVR_ERROR_METADATA, u"The signature does not match the default or current engine signature");
      }
    } else {
      FStream = Files.CreateFile(Name, {foLockable});
      GetSignatureDigest().Save(*FStream);
    }
  }
  void Close() override { FStream.reset(); }
  void Drop() override {
    Close();
    try {
      SessionManager().ConfigFileManager()->DeleteFile(FullFileName());
    } catch (...) {
    }
  }
  void BeginRead() override { ++Reads; }
  void EndRead() override {}

 private:
  std::unique_ptr<TKVRFileStream> FStream;
};

// A local session over the test configuration file; databases and stores are not part of these tests.
class TTestSession : public TKVRLocalSessionManager {
 public:
  explicit TTestSession(TKVREngineManager& Engine) : TKVRLocalSessionManager(Engine, false, false) {}

  TKVRDatabaseManager* OpenDatabase(std::u16string_view, TKVRLockType) override {
    throw std::logic_error("no databases here");
  }
  TKVRStoreManager* OpenStore(std::u16string_view, TKVRLockType, bool) override {
    throw std::logic_error("no stores here");
  }
  void FreeCachedStatementManagers(std::u16string_view) override {}
  void FreeCachedProcedureManagers(std::u16string_view) override {}

  TTestConfigManager* TestConfigManager() const { return static_cast<TTestConfigManager*>(ConfigManager()); }

 protected:
  std::unique_ptr<TKVRConfigManager> CreateConfigManager() override {
    return std::make_unique<TTestConfigManager>(*this);
  }
};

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

inline std::string Utf8(const std::u16string& Text) { return Utf16ToUtf8(Text); }

}  // namespace kvr
