// A data-aware edit over a query of an engine database in a scratch folder: what the user types and
// posts is what a second query reads back.
#include "engine/catalog/kvrconfig.h"
#include "engine/components/kvrcompdatabase.h"
#include "engine/components/kvrcompengine.h"
#include "engine/components/kvrcompsession.h"
#include "engine/components/kvrcompstartup.h"
#include "engine/components/kvrquery.h"
#include "engine/local/database/kvrdbmanager.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uidbctrls.h"
#include "tests/base/kvr_test_process.h"
#include "tests/components/kvrcompsession_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kvr {
namespace {

// Checks the path from a keystroke in a bound edit to a row in an engine table. SetUp creates a
// table with two rows through the database manager; the test then opens an editable query, binds
// an edit to it, types, leaves the edit and posts. A separate query reads the table afterwards, so
// the result does not rest on what the first query holds in memory.
class DBQueryEditTest : public test::SessionDatabaseTest<TGuiTest> {
 protected:
  void SetUp() override {
    SessionDatabaseTest::SetUp();
    WithDatabase([](TKVRLocalDatabaseManager& Manager) {
      Manager.ExecuteStatement(u"CREATE TABLE Fruit (ID INTEGER, Name VARCHAR(30), PRIMARY KEY (ID))");
      Manager.ExecuteStatement(u"INSERT INTO Fruit (ID, Name) VALUES (1, 'Pear'), (2, 'Plum')");
    });
  }
};

TEST_F(DBQueryEditTest, AnEditOverAQueryWritesTheRowASecondQueryReadsBack) {
  TKVRQuery* Query = NewQuery(u"SELECT ID, Name FROM Fruit ORDER BY ID");
  // Asks for an editable result and has to come before Open. The assertion below stops the test if
  // the query cannot be modified, since typing would then change nothing.
  Query->SetRequestSensitive(true);
  Query->Open();
  ASSERT_TRUE(Query->CanModify());
  auto* Form = Application().CreateForm<TForm>();
  Form->SetBounds(0, 0, 300, 120);
  auto* Source = Make<TDataSource>(Form);
  Source->SetDataSet(Query);
  auto* Name = Make<TDBEdit>(Form);
  Name->SetParent(Form);
  Name->SetBounds(10, 10, 200, 24);
  Name->SetDataSource(Source);
  Name->SetDataField(u"Name");
  auto* Other = Make<TEdit>(Form);
  Other->SetParent(Form);
  Other->SetBounds(10, 50, 200, 24);
  Form->Show();
  EXPECT_EQ(Name->Text(), u"Pear");
  Query->Next();
  EXPECT_EQ(Name->Text(), u"Plum");

  Name->SetFocus();
  Name->SelectAll();
  Type(Name, u"Apple");
  EXPECT_EQ(Query->State(), dsEdit);
  Key(VK_TAB);
  EXPECT_EQ(Form->ActiveControl(), Other);
  Query->Post();
  EXPECT_EQ(Query->State(), dsBrowse);

  // The edit had followed Next to the second row, so ID 2 is the one that must have changed.
  TKVRQuery* Reader = NewQuery(u"SELECT Name FROM Fruit WHERE ID = 2");
  Reader->Open();
  EXPECT_EQ(Reader->FieldByName(u"Name")->AsString(), u"Apple");
  Reader->Close();
  TKVRQuery* All = NewQuery(u"SELECT COUNT(*) AS N FROM Fruit WHERE Name = 'Pear'");
  All->Open();
  // Pear still counts once, so the post did not touch the other row.
  EXPECT_EQ(All->Fields(0)->AsInteger(), 1);
  // Freeing the query under the bound edit leaves it empty and disabled.
  delete Query;
  EXPECT_EQ(Name->Text(), u"");
  EXPECT_FALSE(Name->Enabled());
}

}  // namespace
}  // namespace kvr
