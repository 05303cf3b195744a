// The query builder's engine over a Kestrel database: the table and field lists, the failure shown for
// a table it cannot read, and the query following the database and the SQL it is given.
#include "framework/data/kvrqbengine.h"

#include "engine/components/kvrquery.h"
#include "engine/components/kvrtable.h"
#include "platform/data/dbtypes.h"
#include "platform/rtl/rtlstrings.h"
#include "tests/framework/data/fw_qbfixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Each test makes its own engine on one of the fixture's databases, D1 with Customers and Orders
// or E1 with Stock, and compares field lists as "Name:type number" strings.
class QBEngineTest : public QueryBuilderFixture {
 protected:
  TfqbKVREngine* NewEngine(TKVRDatabase* Database) {
    // Root owns the engine, and the fixture resets Root before the components shut down, so tests
    // don't free it.
    auto* Engine = Make<TfqbKVREngine>(Root.get());
    Engine->SetDatabase(Database);
    return Engine;
  }
  static std::vector<std::string> Names(const TfqbFieldList& Fields) {
    std::vector<std::string> Result;
    for (const TfqbField& F : Fields) Result.push_back(U8(F.Name) + ":" + std::to_string(F.FieldType));
    return Result;
  }
  static std::string Type(TFieldType Type) { return std::to_string(static_cast<int32_t>(Type)); }
};

TEST_F(QBEngineTest, FieldListsStartWithTheWildcardThenTheColumnsInCatalogOrder) {
  TfqbKVREngine* Engine = NewEngine(D1);
  struct TCase {
    const char16_t* Table;
    std::vector<std::string> Fields;
  };
  const TCase Cases[] = {
      {u"Customers", {"*:0", "ID:" + Type(ftInteger), "Name:" + Type(ftWideString), "City:" + Type(ftWideString)}},
      {u"Orders", {"*:0", "OrderNo:" + Type(ftInteger), "CustomerID:" + Type(ftInteger), "x:" + Type(ftInteger)}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Table));
    TfqbFieldList Fields;
    Engine->ReadFieldList(Case.Table, Fields);
    EXPECT_EQ(Names(Fields), Case.Fields);
  }
  // The table data set of each call is gone again: only the query is left.
  EXPECT_EQ(Engine->ComponentCount(), 1);
  TStringList Tables;
  // Put in beforehand to show that ReadTableList replaces the contents of the list. ReadFieldList
  // behaves differently and adds to what it is given.
  Tables.Add(u"left over");
  Engine->ReadTableList(Tables);
  EXPECT_EQ(Lines(Tables), (std::vector<std::string>{"Customers", "Orders"}));
}

TEST_F(QBEngineTest, AnUnreadableTableShowsTheEngineMessageAndLeavesTheWildcard) {
  // The engine's own message for the table, read through a table data set of the test's.
  std::u16string Expected;
  {
    auto* Table = Make<TKVRTable>(Root.get());
    Table->SetSessionName(u"S");
    Table->SetDatabaseName(u"D1");
    Table->SetTableName(u"Missing");
    // Should the open succeed, Expected stays empty and the assertion below ends the test.
    try {
      Table->Open();
    } catch (const Exception& E) {
      Expected = E.Message();
    }
    Table->Free();
  }
  ASSERT_FALSE(Expected.empty());
  TfqbKVREngine* Engine = NewEngine(D1);
  // Scripted before the call, because ReadFieldList shows the error itself and does not pass the
  // exception on.
  ScriptedDialogs().Expect(dkMessage, Expected);
  TfqbFieldList Fields;
  Engine->ReadFieldList(u"Missing", Fields);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(Names(Fields), (std::vector<std::string>{"*:0"}));
  EXPECT_EQ(Engine->ComponentCount(), 1) << "the table data set must be freed";
  // The engine goes on working.
  Engine->ReadFieldList(u"Orders", Fields);
  // Fields was not cleared: the wildcard left from the missing table, plus the wildcard and three
  // columns of Orders, make 5.
  EXPECT_EQ(Fields.size(), 5u);
}

TEST_F(QBEngineTest, ANewDatabaseClosesTheQueryAndBindsItToTheNewConnection) {
  TfqbKVREngine* Engine = NewEngine(D1);
  Engine->SetSQL(u"SELECT * FROM Customers");
  TDataSet* Result = Engine->ResultDataSet();
  Result->Open();
  EXPECT_TRUE(Result->Active());
  EXPECT_EQ(Result->RecordCount(), 3);

  // The data set object stays the same and is only closed and bound anew, so the Result pointer
  // remains valid across the change.
  Engine->SetDatabase(E1);
  EXPECT_FALSE(Result->Active());
  EXPECT_EQ(Engine->Database(), E1);
  auto* Query = dynamic_cast<TKVRQuery*>(Result);
  ASSERT_NE(Query, nullptr);
  // Both names come from the new database component. The query finds its connection by them, so
  // they have to change together with the engine's database.
  EXPECT_EQ(U8(Query->DatabaseName()), "E1");
  EXPECT_EQ(U8(Query->SessionName()), "S");
  TStringList Tables;
  Engine->ReadTableList(Tables);
  EXPECT_EQ(Lines(Tables), (std::vector<std::string>{"Stock"}));
  TfqbFieldList Fields;
  Engine->ReadFieldList(u"Stock", Fields);
  EXPECT_EQ(Names(Fields), (std::vector<std::string>{"*:0", "Code:" + Type(ftWideString)}));

  // A freed connection is forgotten.
  E1->Free();
  // The fixture's pointer would dangle after the Free, so it is cleared as well; the engine has to
  // drop its own.
  E1 = nullptr;
  EXPECT_EQ(Engine->Database(), nullptr);
}

TEST_F(QBEngineTest, SettingTheSQLClosesTheQuery) {
  TfqbKVREngine* Engine = NewEngine(D1);
  Engine->SetSQL(u"SELECT * FROM Customers");
  TDataSet* Result = Engine->ResultDataSet();
  Result->Open();
  ASSERT_TRUE(Result->Active());
  Engine->SetSQL(u"SELECT * FROM Orders WHERE x > 1");
  EXPECT_FALSE(Result->Active());
  // The statement is held as a list of lines, whose Text ends every line with a line break, hence
  // the one at the end.
  EXPECT_EQ(U8(dynamic_cast<TKVRQuery*>(Result)->SQL().Text()), "SELECT * FROM Orders WHERE x > 1\r\n");
  Result->Open();
  // Orders 11 and 12 have an x of 5 and 7; the other two, with 1 and 0, fall out.
  EXPECT_EQ(Result->RecordCount(), 2);
}

}  // namespace
}  // namespace kvr::test
