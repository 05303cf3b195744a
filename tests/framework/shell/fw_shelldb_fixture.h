// One connected copy of the framework's databases shared by every test of a suite: the copy and the
// connection are made at the suite's first test and ended after its last, each test undoing its own
// rows. The widget harness (scripted dialogs, modal runs) is fresh for each test. GUI thread only.
#pragma once

#include "framework/model/fwboactions.h"
#include "tests/framework/data/fw_dbfixtures.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace kvr::test {

class SharedShellDBTest : public TGuiTest {
 protected:
  static void TearDownTestSuite() {
    if (!FShared) return;
    FreeDBObject();
    FreeSystemDBObjects();
    FreeSystemSettingsObject();
    DBHooks() = TfwDBHooks();
    DatabaseConnected = false;
    KVRComponentsShutdown();
    if (FShared->HadConfigHome)
      setenv("XDG_CONFIG_HOME", FShared->OldConfigHome.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    FShared.reset();
  }
  void SetUp() override {
    TGuiTest::SetUp();
    if (!FShared) Connect();
    // The user is an administrator unless a test says otherwise.
    BusObjHooks().UserSecurityLevel = [] { return 60; };
  }
  void TearDown() override {
    BusObjHooks().UserSecurityLevel = {};
    TGuiTest::TearDown();
  }
  static void Run(std::u16string_view SQL) { DBObject()->DB()->Execute(SQL); }

 private:
  struct TShared {
    TScratchFolder Folder;
    std::string OldConfigHome;
    bool HadConfigHome = false;
  };
  static void Connect() {
    FShared = std::make_unique<TShared>();
    const std::string Path = FShared->Folder.Path();
    Application().SetTitle(u"ZTSys");
    if (const char* Old = std::getenv("XDG_CONFIG_HOME")) {
      FShared->OldConfigHome = Old;
      FShared->HadConfigHome = true;
    }
    setenv("XDG_CONFIG_HOME", (Path + "/home").c_str(), 1);
    KVRComponentsStartup();
    GlobalEngine()->SetConfigPath(Utf8ToUtf16(Path + "/cfg/"));
    GlobalEngine()->SetCharacterSet(0);
    std::filesystem::copy(TemplateInstallation() + "/cfg", Path + "/cfg", std::filesystem::copy_options::recursive);
    InstallDataServices();
    DBObject()->Connect(u"", u"Data", u"Data", KVRDefaultAdminPassword, Utf8ToUtf16(Path + "/cfg/"), 0,
                        u"Administrator", fwBuiltInSignature);
  }
  static inline std::unique_ptr<TShared> FShared;
};

}  // namespace kvr::test
