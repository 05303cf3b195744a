// Helpers of the import and export tests: the definition-statement session with a local store
// "Files" (folder "files"), fixture files copied into it, the status messages and progress answers
// of the session, and the bytes of the files written there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/values/kvrcursor.h"
#include "kvrddl_fixtures.h"
#include "store_fixtures.h"

namespace kvr::test {

// The test session with its stores working.
class TStoreSession : public TTestSession {
 public:
  using TTestSession::TTestSession;
  TKVRStoreManager* OpenStore(std::u16string_view StoreName, TKVRLockType LockType, bool LocalOnly) override {
    return TKVRLocalSessionManager::OpenStore(StoreName, LockType, LocalOnly);
  }
};

class ImportTest : public DDLTest {
 protected:
  std::vector<std::string> Status;
  std::vector<int32_t> Progress;
  // The progress answer becomes false at this report (0: never).
  size_t StopAt = 0;
  // ... or at the first report of at least this percentage (-1: never).
  int32_t StopPercent = -1;

  void SetUp() override {
    Engine.Open();
    std::filesystem::create_directories(Folder.Path() + "/tmp");
    Session = std::make_unique<TStoreSession>(Engine);
    Session->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Session->Settings().SetTempTablesPath(Utf8ToUtf16(Folder.Path() + "/tmp/"));
    Session->Open(u"host:1", u"S", u"");
    Session->Login(u"Administrator", KVRDefaultAdminPassword);
    Session->SetManagerMaker(std::make_unique<TDDLMaker>());
    Session->SetStatementCacheSize(0);
    Session->SetOnStatusMessage([this](const std::u16string& Text) { Status.push_back(Utf8(Text)); });
    Session->SetProgressInterval(0);
    Session->SetOnProgress([this](int32_t Percent, bool& Continue) {
      Progress.push_back(Percent);
      if (StopAt != 0 && Progress.size() >= StopAt) Continue = false;
      if (StopPercent >= 0 && Percent >= StopPercent) Continue = false;
    });
    Database = Session->GetDatabaseManager(AddDatabase(*Session, u"D", u"D", false, true));
    Database->Open(ltShared);
    AddStore(*Session, u"Files", u"files", stLocal, true);
    std::filesystem::create_directories(StorePath());
  }

  std::string StorePath() { return Folder.Path() + "/files/"; }
  // A fixture of tests/local/data/import copied into the store under its own name.
  void Provide(const std::string& Name) {
    std::filesystem::copy_file(std::string(KVR_IMPORT_DATA) + "/" + Name, StorePath() + Name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  void ProvideBytes(const std::string& Name, const std::string& Bytes) {
    std::ofstream(StorePath() + Name, std::ios::binary) << Bytes;
  }
  std::string StoreBytes(const std::string& Name) { return FileBytes(StorePath() + Name); }
  bool InStore(const std::string& Name) { return std::filesystem::exists(StorePath() + Name); }

  static TKVRTextFileOptions Options(const std::string& File) {
    TKVRTextFileOptions O;
    O.FileName = Utf8ToUtf16(File);
    O.StoreName = u"Files";
    return O;
  }
};

}  // namespace kvr::test
