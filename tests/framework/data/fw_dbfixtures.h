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
#include "framework/dialogs/fwtimedmessage.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "tests/base/kvr_test_process.h"
#include "tests/framework/data/fw_u8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kvr::test {

// Builds the framework's databases in Folder/<Config> (their files in its folders Data and SystemDB)
// through a session of its own under CharacterSet (0 ANSI, as the database object opens them; 1 Unicode,
// as the database server does), then stops the engine again.
inline void InstallDatabases(const std::string& Folder, const std::string& Config = "cfg", int32_t CharacterSet = 0) {
  std::filesystem::create_directories(Folder + "/" + Config);
  GlobalEngine()->SetCharacterSet(CharacterSet);
  const std::u16string OldConfig = GlobalEngine()->ConfigPath();
  GlobalEngine()->SetConfigPath(Utf8ToUtf16(Folder + "/" + Config + "/"));
  auto Session = std::make_unique<TKVRSession>(nullptr);
  Session->SetSessionName(u"fwSetup");
  Session->SetCharacterSet(CharacterSet);
  Session->SetLoginUser(u"Administrator");
  Session->SetLoginPassword(KVRDefaultAdminPassword);
  Session->SetLocalConfigPath(Utf8ToUtf16(Folder + "/" + Config + "/"));
  // Paths relative to the configuration folder, so that a copy of the folder is a working installation.
  InstallFrameworkDatabases(*Session, u"Data", u"Data", u"SystemDB");
  Session->Close();
  Session.reset();
  // The database object sets the engine up itself: it must find it stopped, as a program does.
  GlobalEngine()->Close();
  GlobalEngine()->SetCharacterSet(0);
  GlobalEngine()->SetConfigPath(OldConfig);
}

// An installation made once per test program (its folder removed at exit); tests copy its "cfg".
inline const std::string& TemplateInstallation() {
  static TScratchFolder Template;
  static const bool Installed = [] {
    InstallDatabases(Template.Path());
    return true;
  }();
  (void)Installed;
  return Template.Path();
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
    KVRComponentsStartup();
    GlobalEngine()->SetConfigPath(Utf8ToUtf16(Folder.Path() + "/cfg/"));
    GlobalEngine()->SetCharacterSet(0);
    std::filesystem::copy(TemplateInstallation() + "/cfg", Folder.Path() + "/cfg",
                          std::filesystem::copy_options::recursive);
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
  // The rows of a query on the shared query, each as its fields joined by "|"; "<not opened>" alone
  // when it did not open.
  static std::vector<std::string> Rows(std::u16string_view SQL) {
    TfwQuery* Q = ExecQ();
    Q->RefreshData(SQL);
    std::vector<std::string> Result;
    if (!Q->Active()) return {"<not opened>"};
    for (Q->First(); !Q->Eof(); Q->Next()) {
      std::string Line;
      for (int32_t I = 0; I < Q->FieldCount(); ++I) Line += (I ? "|" : "") + U8(Q->Fields(I)->AsString());
      Result.push_back(Line);
    }
    Q->CloseUnprepare();
    return Result;
  }
  // The newest timed message, empty while there is none.
  static std::string LastTimedMessage() {
    return TimedMessageForm() ? U8(TimedMessageForm()->HistoryList->MostRecent()) : std::string();
  }

  TScratchFolder Folder;

 private:
  std::string FOldConfigHome;
  bool FHadConfigHome = false;
};

}  // namespace kvr::test
