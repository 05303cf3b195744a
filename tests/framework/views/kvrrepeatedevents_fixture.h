// What the diary tests share: the framework's tables in a scratch folder, connected locally, with an
// Events table that has EventsTypeID, a Visits table of done dates, and a test clock on a fixed day.
#pragma once

#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/model/fwbolist.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/ui/testing/uitesting.h"
#include "tests/framework/data/fw_dbfixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvr::test {

class DiaryDBTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    ConnectLocal();
    Run(u"ALTER TABLE Events ADD COLUMN EventsTypeID INTEGER");
    Run(u"CREATE TABLE Visits (ID INTEGER GENERATED ALWAYS AS IDENTITY, DateDone TIMESTAMP, Title VARCHAR(60), "
        u"PRIMARY KEY (ID))");
    Run(u"INSERT INTO People (FullName, SecurityLevelID) VALUES ('Quill, Ada', 50)");
    DBObject()->SetAuthorID(1);
    DBObject()->SetSecurityLevel(50);
    DBObject()->SetSecurityValid(true);
    // Thursday 5 March 2026, 15:20.
    TestClock().SetNow(EncodeDate(2026, 3, 5) + EncodeTime(15, 20, 0, 0));
  }
  void TearDown() override {
    FreeBusObjList();
    FreeResourcesQ();
    UnregisterAllClasses();
    FrameworkDBTest::TearDown();
  }
};

}  // namespace kvr::test
