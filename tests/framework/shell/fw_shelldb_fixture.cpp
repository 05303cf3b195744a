/*
 * Sets up and takes down the one database connection that a suite's tests share. A single static
 * holder keeps the scratch folder and the old configuration variable, and its presence is what
 * counts as being connected. Connecting redirects the configuration home before the components
 * start, and copies the template configuration before opening the database. Disconnecting frees
 * the objects over the database before shutting the components down, and drops the holder last.
 */
#include "tests/framework/shell/fw_shelldb_fixture.h"

#include "tests/framework/data/fw_dbfixtures.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace kvr::test {

namespace {

struct TShared {
  TScratchFolder Folder;
  std::string OldConfigHome;
  bool HadConfigHome = false;
};

std::unique_ptr<TShared>& Shared() {
  static std::unique_ptr<TShared> Value;
  return Value;
}

}  // namespace

void SharedShellDBTest::Run(std::u16string_view SQL) { DBObject()->DB()->Execute(SQL); }

bool SharedShellDBTest::Connected() { return Shared() != nullptr; }

void SharedShellDBTest::Connect() {
  Shared() = std::make_unique<TShared>();
  TShared& S = *Shared();
  const std::string Path = S.Folder.Path();
  Application().SetTitle(u"ZTSys");
  if (const char* Old = std::getenv("XDG_CONFIG_HOME")) {
    // The text is copied because the pointer from getenv may not survive the setenv below.
    S.OldConfigHome = Old;
    S.HadConfigHome = true;
  }
  setenv("XDG_CONFIG_HOME", (Path + "/home").c_str(), 1);
  KVRComponentsStartup();
  GlobalEngine()->SetConfigPath(Utf8ToUtf16(Path + "/cfg/"));
  GlobalEngine()->SetCharacterSet(0);
  std::filesystem::copy(TemplateInstallation() + "/cfg", Path + "/cfg", std::filesystem::copy_options::recursive);
  InstallDataServices();
  DBObject()->Connect(u"", u"Data", u"Data", KVRDefaultAdminPassword, Utf8ToUtf16(Path + "/cfg/"), 0, u"Administrator",
                      fwBuiltInSignature);
}

void SharedShellDBTest::Disconnect() {
  if (!Shared()) return;
  FreeDBObject();
  FreeSystemDBObjects();
  FreeSystemSettingsObject();
  DBHooks() = TfwDBHooks();
  DatabaseConnected = false;
  KVRComponentsShutdown();
  // The flag tells a variable that was set but empty from one that was not set.
  if (Shared()->HadConfigHome)
    setenv("XDG_CONFIG_HOME", Shared()->OldConfigHome.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  Shared().reset();
}

}  // namespace kvr::test
