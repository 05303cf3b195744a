// The fixture of the query builder's tests: the components started over a scratch configuration, the
// session "S" with the engine databases "D" (customers and orders) and "E" made by SQL, a database
// component per engine database, and the widget harness around it all.
#pragma once

#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompstartup.h"
#include "engine/local/database/kvrdbmanager.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "tests/components/kvr_test_text.h"
#include "tests/components/kvrcompsession_fixtures.h"

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {

class QueryBuilderFixture : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Session = test::StartSessionWithDatabase(Root.get(), Folder.Path(), Utf8ToUtf16(Folder.Path() + "/D"));
    AddDatabase(dynamic_cast<TKVRLocalSessionManager&>(*Session->Handle()), u"E", Utf8ToUtf16(Folder.Path() + "/E"),
                false, true);
    D1 = NewDatabase(u"D1", u"D");
    E1 = NewDatabase(u"E1", u"E");
    Run(*D1, u"CREATE TABLE Customers (ID INTEGER, Name VARCHAR(40), City VARCHAR(20))");
    Run(*D1, u"INSERT INTO Customers VALUES (1, 'Ada', 'London'), (2, 'Grace', 'Arlington'), (3, 'Edsger', 'Nuenen')");
    Run(*D1, u"CREATE TABLE Orders (OrderNo INTEGER, CustomerID INTEGER, x INTEGER)");
    Run(*D1, u"INSERT INTO Orders VALUES (10, 1, 1), (11, 1, 5), (12, 2, 7), (13, 3, 0)");
    Run(*E1, u"CREATE TABLE Stock (Code VARCHAR(10))");
  }
  void TearDown() override {
    Root.reset();
    KVRComponentsShutdown();
    TGuiTest::TearDown();
  }
  TKVRDatabase* NewDatabase(std::u16string_view Name, std::u16string_view Database) {
    auto* Result = Make<TKVRDatabase>(Session);
    Result->SetDatabaseName(Name);
    Result->SetDatabase(Database);
    return Result;
  }
  static void Run(TKVRDatabase& Database, std::u16string_view SQL) {
    Database.Open();
    dynamic_cast<TKVRLocalDatabaseManager&>(*Database.Handle()).ExecuteStatement(SQL);
  }

  TScratchFolder Folder;
  std::unique_ptr<TComponent> Root = std::make_unique<TComponent>(nullptr);
  TKVRSession* Session = nullptr;
  TKVRDatabase* D1 = nullptr;
  TKVRDatabase* E1 = nullptr;
};

}  // namespace kvr::test
