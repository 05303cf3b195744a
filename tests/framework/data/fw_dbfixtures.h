// The fixture of the data layer's tests: the components started over a scratch configuration that
// holds the framework's databases "Data" and "SystemDB" (made by the framework's script), the
// per-user registry file in the scratch folder, the widget harness around it, and the database
// object connected locally on request. Every singleton the tests touch is freed after each test.
#pragma once

#include "engine/catalog/kvrconfig.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrcompstartup.h"
#include "framework/data/fwdataservices.h"
#include "framework/data/fwdbscript.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwregsettings.h"
#include "framework/data/fwsysini.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "tests/base/kvr_test_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kvr::test {

inline std::string U8(std::u16string_view Text) { return Utf16ToUtf8(Text); }

// Builds the framework's databases in Folder/cfg (data in Folder/Data, system in Folder/SystemDB) through
// a session of its own, which is freed again.
inline void InstallDatabases(const std::string& Folder) {
  // The framework's database object opens its databases with the ANSI character set (0).
  GlobalEngine()->SetCharacterSet(0);
  auto Session = std::make_unique<TKVRSession>(nullptr);
  Session->SetSessionName(u"fwSetup");
  Session->SetLoginUser(u"Administrator");
  Session->SetLoginPassword(KVRDefaultAdminPassword);
  Session->SetLocalConfigPath(Utf8ToUtf16(Folder + "/cfg/"));
  InstallFrameworkDatabases(*Session, u"Data", Utf8ToUtf16(Folder + "/Data"), Utf8ToUtf16(Folder + "/SystemDB"));
  Session->Close();
  Session.reset();
  // The database object sets the engine up itself: it must find it stopped, as a program does.
  GlobalEngine()->Close();
}

class FrameworkDBTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Application().SetTitle(u"ZTSys");
    const char* Old = std::getenv("XDG_CONFIG_HOME");
    if (Old != nullptr) FOldConfigHome = Old;
    FHadConfigHome = Old != nullptr;
    setenv("XDG_CONFIG_HOME", (Folder.Path() + "/home").c_str(), 1);
    std::filesystem::create_directories(Folder.Path() + "/cfg");
    KVRComponentsStartup();
    GlobalEngine()->SetConfigPath(Utf8ToUtf16(Folder.Path() + "/cfg/"));
    InstallDatabases(Folder.Path());
    InstallDataServices();
  }
  void TearDown() override {
    FreeDBObject();
    FreeSystemDBObjects();
    FreeSystemSettingsObject();
    DBHooks() = TfwDBHooks();
    DatabaseConnected = false;
    KVRComponentsShutdown();
    if (FHadConfigHome)
      setenv("XDG_CONFIG_HOME", FOldConfigHome.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    TGuiTest::TearDown();
  }
  std::u16string ConfigPath() const { return Utf8ToUtf16(Folder.Path() + "/cfg/"); }
  // The database object connected locally to "Data" as the administrator.
  void ConnectLocal(std::u16string_view Password = KVRDefaultAdminPassword) {
    DBObject()->Connect(u"", u"Data", u"Data", Password, ConfigPath(), 0, u"Administrator", fwBuiltInSignature);
  }
  // Runs SQL on the connected data database.
  static void Run(std::u16string_view SQL) { DBObject()->DB()->Execute(SQL); }

  TScratchFolder Folder;

 private:
  std::string FOldConfigHome;
  bool FHadConfigHome = false;
};

}  // namespace kvr::test
