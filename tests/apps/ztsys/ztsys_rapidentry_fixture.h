// The fixture of the tests of ZTSys's task windows: the example installation connected as the program
// connects, an administrator logged on at level 99, the business objects built and ZTSys's services
// installed, with a main window holding the page control that reports preview in.
#pragma once

#include "apps/ztsys/ztsysbegin.h"
#include "apps/ztsys/ztsysnewmember.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/documents/kvrreportslist.h"
#include "platform/ui/uiforms.h"
#include "tests/apps/ztsys/ztsys_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {

class ZTSysWindowsTest : public ZTSysTest {
 protected:
  void SetUp() override {
    ZTSysTest::SetUp();
    FSavedNow = TestClock().Now();
    InstallFromTemplate();
    InstallZTSysServices();
    const auto Reg = std::make_unique<TfwSysRegSettings>(nullptr, ZTSysTitle);
    DBObject()->Connect(u"", Reg->DatabaseName, Reg->DatabaseName, Reg->DatabasePassword, DataFolder(), Reg->Port,
                        u"Administrator", Reg->Signature);
    ASSERT_TRUE(DBObject()->Connected());
    DBObject()->SetAuthorID(1);
    DBObject()->SetSecurityLevel(99);
    MainWindow = Make<TForm>(&Application());
    MainWindow->SetCaption(u"ZTSys");
    MainWindow->SetBounds(0, 0, 1280, 860);
    Application().SetMainForm(MainWindow);
    Pages = Make<TfwPageControl>(MainWindow, alClient, pcsNiceColor);
    Pages->NewTab(u"System Entities", 0, false);
    ReportsList().SetPageControl(Pages);
    BusObjList().CreateBOsFromDB();
  }
  void TearDown() override {
    if (ReportsListAssigned()) delete &ReportsList();
    Application().SetMainForm(nullptr);
    // The lookup lists and the shared query belong to this test's database copy.
    FreeListIDStore();
    FreeCustomFormsSensitiveQ();
    // The clock goes on from where the test found it, whatever date the test set.
    TestClock().SetNow(FSavedNow);
    ZTSysTest::TearDown();
  }

  static void Run(std::u16string_view SQL) { DBObject()->DB()->Execute(SQL); }
  static std::string One(std::u16string_view SQL) {
    const std::vector<std::string> Result = Rows(SQL);
    return Result.size() == 1 ? Result[0] : "<" + std::to_string(Result.size()) + " rows>";
  }
  static std::string LastTimedMessage() {
    return TimedMessageForm() != nullptr ? U8(TimedMessageForm()->HistoryList->MostRecent()) : std::string();
  }

  TForm* MainWindow = nullptr;
  TfwPageControl* Pages = nullptr;

 private:
  double FSavedNow = 0;
};

}  // namespace kvr::test
