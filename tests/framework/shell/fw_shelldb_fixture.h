// One connected copy of the framework's databases shared by every test of a suite: the copy and the
// connection are made at the suite's first test and ended after its last, each test undoing its own
// rows. The widget harness (scripted dialogs, modal runs) is fresh for each test. The engine's own
// headers stay out of this one, so that units holding the code editors can use it. GUI thread only.
#pragma once

#include "framework/data/uDB.h"
#include "framework/model/fwboactions.h"
#include "platform/ui/testing/uitesting.h"

#include <string_view>

namespace kvr::test {

class SharedShellDBTest : public TGuiTest {
 protected:
  static void TearDownTestSuite() { Disconnect(); }
  void SetUp() override {
    TGuiTest::SetUp();
    if (!Connected()) Connect();
    // The user is an administrator unless a test says otherwise.
    BusObjHooks().UserSecurityLevel = [] { return 60; };
  }
  void TearDown() override {
    BusObjHooks().UserSecurityLevel = {};
    TGuiTest::TearDown();
  }
  // Runs SQL on the connected data database.
  static void Run(std::u16string_view SQL);

 private:
  static bool Connected();
  // A copy of the test program's installation, connected locally to "Data" as the administrator.
  static void Connect();
  // Frees the database object and the singletons over it and removes the copy.
  static void Disconnect();
};

}  // namespace kvr::test
