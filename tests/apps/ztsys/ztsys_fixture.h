// The fixture of ZTSys's tests: a scratch data folder and per-user registry, the components started,
// and every singleton the start-up makes freed after each test. An installation made once per test
// program (its administrator's password ztsys_test::AdminPassword) is copied for tests that need one.
#pragma once

#include "apps/ztsys/uMain.h"
#include "apps/ztsys/ztsysbegin.h"
#include "apps/ztsys/ztsysdatabase.h"
#include "engine/components/kvrcompstartup.h"
#include "framework/data/fwdblogon.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwregsettings.h"
#include "framework/data/fwsysini.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uInputForms.h"
#include "framework/model/fwbolist.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uistdctrls.h"
#include "tests/base/kvr_test_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace kvr::test {

namespace ztsys_test {
inline constexpr char16_t AdminPassword[] = u"Tr33-Frog!";
inline constexpr char16_t ExamplesQuestion[] =
    u"Add example records (a co-op, a depot, two societies and three farmers) to the new database?";
}  // namespace ztsys_test

inline std::string U8(std::u16string_view Text) { return Utf16ToUtf8(Text); }

class ZTSysTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    const char* Old = std::getenv("XDG_CONFIG_HOME");
    FHadConfigHome = Old != nullptr;
    if (Old != nullptr) FOldConfigHome = Old;
    setenv("XDG_CONFIG_HOME", (Folder.Path() + "/home").c_str(), 1);
    KVRComponentsStartup();
    // The traces of the start-up, read back by the tests.
    SetDebugTraceSink([this](const std::u16string& Line) {
      std::lock_guard<std::mutex> Lock(FTraceMutex);
      FTrace.push_back(Line);
    });
  }
  void TearDown() override {
    // The windows go while the database they read is still there, as at the program's end.
    Application().DestroyComponents();
    FreeBusObjList();
    FreeDBObject();
    FreeSystemDBObjects();
    FreeSystemSettingsObject();
    FreeResourcesQ();
    DBHooks() = TfwDBHooks();
    DatabaseConnected = false;
    TGuiTest::TearDown();
    KVRComponentsShutdown();
    UnregisterAllClasses();
    SetDebugTraceSink({});
    if (FHadConfigHome)
      setenv("XDG_CONFIG_HOME", FOldConfigHome.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }

  std::u16string DataFolder() const { return Utf8ToUtf16(Folder.Path() + "/data"); }
  TZTSysOptions Options() const {
    TZTSysOptions O;
    O.DataFolder = DataFolder();
    return O;
  }
  // Installs the database in the data folder: a copy of the program's template installation.
  void InstallFromTemplate() {
    std::filesystem::copy(TemplateFolder() + "/data", Folder.Path() + "/data",
                          std::filesystem::copy_options::recursive);
  }
  // The engine password the registry gives a new key (the template was made with it).
  static std::u16string RegistryPassword() { return std::u16string(fwDefaultDatabasePassword); }

  // Chooses Name in the log-on form and types Password; OK is pressed by the caller's script.
  void Choose(TfwDBLogOnForm& F, const std::u16string& Name) {
    F.AuthorCombo->SetFocus();
    const int32_t Rows = F.AuthorCombo->Items().Count();
    for (int I = 0; I < Rows; ++I) Key(VK_UP, {}, F.AuthorCombo);
    for (int I = 0; I < Rows && F.AuthorCombo->Text() != Name; ++I) Key(VK_DOWN, {}, F.AuthorCombo);
    ASSERT_EQ(F.AuthorCombo->Text(), Name);
  }
  void ExpectLogOn(const std::u16string& Password) {
    ExpectModal<TfwDBLogOnForm>([this, Password](TfwDBLogOnForm& F) {
      Choose(F, std::u16string(ZTSysAdministratorName));
      Type(F.edtPassword, Password);
      Click(F.btnOK);
    });
  }
  void ExpectAdminPassword(const std::u16string& First, const std::u16string& Second) {
    ExpectModal<TZTSysAdminPasswordForm>([this, First, Second](TZTSysAdminPasswordForm& F) {
      EXPECT_EQ(F.edtPassword->PasswordChar(), u'*');
      EXPECT_EQ(F.edtRepeat->PasswordChar(), u'*');
      Type(F.edtPassword, First);
      Type(F.edtRepeat, Second);
      Click(F.btnOK);
    });
  }

  // The trace as the start-up wrote it to the data folder's log.
  std::vector<std::u16string> Trace() {
    std::ifstream Log(Folder.Path() + "/data/ztsys.log");
    std::vector<std::u16string> Lines;
    for (std::string Line; std::getline(Log, Line);) Lines.push_back(Utf8ToUtf16(Line));
    return Lines;
  }
  bool Traced(std::u16string_view Text) {
    for (const std::u16string& Line : Trace())
      if (Line.find(Text) != std::u16string::npos) return true;
    return false;
  }
  // The rows of a query on the shared query, each as its fields joined by "|".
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

  // The template installation: made once per test program by the first start itself.
  static const std::string& TemplateFolder() {
    static TScratchFolder Template;
    static const bool Made = [] {
      TZTSysInstallOptions O;
      O.Folder = Utf8ToUtf16(Template.Path() + "/data");
      O.EnginePassword = RegistryPassword();
      O.AdminPassword = ztsys_test::AdminPassword;
      O.Examples = true;
      InstallZTSysDatabase(O);
      return true;
    }();
    (void)Made;
    return Template.Path();
  }

  TScratchFolder Folder;

 private:
  std::mutex FTraceMutex;
  std::vector<std::u16string> FTrace;
  std::string FOldConfigHome;
  bool FHadConfigHome = false;
};

}  // namespace kvr::test
