// Live query results: the cursor reads the query's base table itself through a filter made of the
// query's conditions, shows the select list as its columns (expressions as computed columns of the
// cursor), follows other sessions' changes, and a constrained cursor refuses rows that break the
// conditions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/values/kvrcolumns.h"
#include "kvrquery_fixtures.h"

namespace kvr::test {
namespace {

class QueryLiveTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    Run(u"CREATE TABLE \"Items\" (\"ID\" INTEGER NOT NULL, \"Name\" VARCHAR(20), \"Price\" INTEGER, "
        u"PRIMARY KEY (\"ID\"))");
    Insert(u"Items", {u"ID", u"Name", u"Price"},
           {{u"1", u"nut", u"5"}, {u"2", u"bolt", u"12"}, {u"3", u"gear", u"40"}});
  }

  // Another session of the same engine sets the Price of stored row Number.
  void UpdatePriceFromOtherSession(int32_t Number, int32_t Price) {
    auto Other = std::make_unique<TTestSession>(Engine);
    Other->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Other->Settings().SetTempTablesPath(Utf8ToUtf16(Folder.Path() + "/tmp/"));
    Other->Open(u"host:2", u"S2", u"");
    Other->Login(u"Administrator", KVRDefaultAdminPassword);
    auto* OtherDatabase = static_cast<TKVRLocalDatabaseManager*>(Other->OpenDatabase(u"D", ltShared));
    TKVRBaseTable& Table = *static_cast<TKVRBaseTable*>(OtherDatabase->Catalog().FindTable(
        OtherDatabase->Catalog().DefaultSchema(), u"Items", nullptr, true, true));
    auto& Manager = *static_cast<TKVRTableManager*>(OtherDatabase->TableManagers().Open(&Table, ltShared));
    std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
    std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
    ASSERT_TRUE(Manager.CopyRow(Number, *Row));
    Values->SetRow(Row.get());
    Values->Items(Table.Columns().FindByName(u"Price", true)->Position())->SetAsInteger(Price);
    int32_t Counter = Row->UpdateCounter();
    Manager.UpdateRow(*Values, Number, Row->Version(), Counter);
    Manager.Close(false, true, true);
    TKVRDatabaseManager* Closing = OtherDatabase;
    Other->CloseDatabase(Closing);
  }
};

constexpr char16_t LiveQuery[] = u"SELECT \"Name\", \"Price\" * 2 AS \"Dbl\" FROM \"Items\" WHERE \"Price\" > 10";

TEST_F(QueryLiveTest, ALiveResultShowsTheSelectListOverTheTable) {
  TQueryRun R(*Database, LiveQuery);
  ASSERT_TRUE(R.Execute(true));
  EXPECT_TRUE(R.Query().LiveResult());
  TKVRLocalCursor& Cursor = *R.Cursor();
  EXPECT_EQ(&Cursor.TableManager(), R.Query().ResultTableManager()) << "the cursor reads the table itself";
  TKVRCursorColumns& Columns = Cursor.CursorColumns();
  ASSERT_EQ(Columns.Count(), 2);
  EXPECT_EQ(Utf8(Columns.GetCursorColumn(0)->Name()), "Name");
  EXPECT_EQ(Utf8(Columns.GetCursorColumn(0)->SourceColumn()->Name()), "Name");
  EXPECT_EQ(Utf8(Columns.GetCursorColumn(1)->Name()), "Dbl");
  EXPECT_EQ(Utf8(Columns.GetCursorColumn(1)->SourceColumn()->Name()), "__Column-1");
  EXPECT_EQ(Sorted(R.Rows()), (std::vector<std::string>{"bolt|24", "gear|80"}));
  // Without the wish for a live result the same query is an insensitive, read-only copy.
  TQueryRun Copy(*Database, LiveQuery);
  ASSERT_TRUE(Copy.Execute(false));
  EXPECT_FALSE(Copy.Query().LiveResult());
  EXPECT_TRUE(Copy.Cursor()->ReadOnly());
  EXPECT_EQ(Sorted(Copy.Rows()), (std::vector<std::string>{"bolt|24", "gear|80"}));
}

TEST_F(QueryLiveTest, ALiveCursorFollowsChangesAndAConstrainedOneKeepsToTheConditions) {
  TQueryRun R(*Database, LiveQuery);
  R.Query().SetWantConstrained(true);
  ASSERT_TRUE(R.Execute(true));
  TKVRLocalCursor& Cursor = *R.Cursor();
  // Changes made through the table (as another cursor would) appear or disappear as they meet the
  // condition.
  TQueryRun Other(*Database, u"SELECT \"ID\", \"Price\" FROM \"Items\"");
  ASSERT_TRUE(Other.Execute(true));
  TKVRLocalCursor& Writer = *Other.Cursor();
  std::unique_ptr<TKVRCursorRow> Row = Writer.CreateRow(true);
  for (Writer.First(); !Writer.EoF(); Writer.Next()) {
    Writer.GetCurrentRow(*Row, false);
    TKVRValue& Price = *Row->Values().Items(Writer.CursorColumns().GetCursorColumn(1)->SourceColumn()->Position());
    Price.SetAsInteger(Price.AsInteger() == 5 ? 50 : Price.AsInteger() == 12 ? 3 : 40);
    Writer.Update(*Row);
  }
  EXPECT_EQ(Sorted(R.Rows()), (std::vector<std::string>{"gear|80", "nut|100"}));
  // So do another session's.
  UpdatePriceFromOtherSession(2, 30);
  UpdatePriceFromOtherSession(3, 1);
  EXPECT_EQ(Sorted(R.Rows()), (std::vector<std::string>{"bolt|60", "nut|100"}));
  // A constrained write that breaks WHERE is refused.
  std::unique_ptr<TKVRCursorRow> Mine = Cursor.CreateRow(true);
  Cursor.First();
  Cursor.GetCurrentRow(*Mine, false);
  const int32_t PricePosition = Cursor.Columns().FindByName(u"Price", true)->Position();
  Mine->Values().Items(PricePosition)->SetAsInteger(1);
  auto [Message, Code] = Raised([&] { Cursor.Update(*Mine); });
  EXPECT_EQ(Code, 1009) << Utf8(Message);
  Cursor.Cancel(*Mine);
  EXPECT_EQ(Sorted(R.Rows()), (std::vector<std::string>{"bolt|60", "nut|100"}));
}

// Select expressions over the row alone are computed columns of the cursor; those that need a
// sub-query, a routine or no column at all are generated through the query's source row.
TEST_F(QueryLiveTest, ExpressionColumnsAreComputedOrGenerated) {
  struct TCase {
    const char16_t* SQL;
    bool Computed;
    std::vector<std::string> Rows;
  } Cases[] = {
      {LiveQuery, true, {"bolt|24", "gear|80"}},
      {u"SELECT \"Name\", (SELECT COUNT(*) FROM \"Items\") AS \"Dbl\" FROM \"Items\" WHERE \"Price\" > 10", false,
       {"bolt|3", "gear|3"}},
      {u"SELECT \"Name\", 7 AS \"Dbl\" FROM \"Items\" WHERE \"Price\" > 10", false, {"bolt|7", "gear|7"}},
      // Generated columns that read the row the cursor stands on.
      {u"SELECT \"Name\", \"Price\" + (SELECT COUNT(*) FROM \"Items\") AS \"Dbl\" FROM \"Items\" WHERE \"Price\" > 10",
       false, {"bolt|15", "gear|43"}},
      {u"SELECT \"Name\", (SELECT COUNT(*) FROM \"Items\" \"I2\" WHERE \"I2\".\"Price\" <= \"Items\".\"Price\") AS \"Dbl\" "
       u"FROM \"Items\" WHERE \"Price\" > 10",
       false, {"bolt|2", "gear|3"}},
      {u"SELECT \"Name\", \"Price\" + \"ID\" AS \"Dbl\" FROM \"Items\" WHERE \"Price\" > 10", true,
       {"bolt|14", "gear|43"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    TQueryRun R(*Database, C.SQL);
    ASSERT_TRUE(R.Execute(true));
    ASSERT_TRUE(R.Query().LiveResult());
    TKVRColumn& Column = *R.Cursor()->CursorColumns().FindByName(u"Dbl", true)->SourceColumn();
    EXPECT_EQ(Utf8(Column.Name()), "__Column-1");
    EXPECT_EQ(Column.Computed(), C.Computed);
    EXPECT_EQ(Column.Generated(), !C.Computed);
    EXPECT_EQ(Sorted(R.Rows()), C.Rows);
  }
}

// A select-list sub-query of a live result that finds two rows where one value is wanted fails the
// read with 1011 instead of reading NULL.
TEST_F(QueryLiveTest, AScalarSubQueryWithTwoRowsFailsTheLiveRead) {
  TQueryRun R(*Database,
              u"SELECT \"Name\", (SELECT \"ID\" FROM \"Items\" WHERE \"Price\" > 10) AS \"X\" FROM \"Items\"");
  const auto [Message, Code] = Raised([&] {
    R.Execute(true);
    R.Rows();
  });
  EXPECT_EQ(Code, 1011) << Utf8(Message);
  EXPECT_NE(Message.find(u"A scalar query can only return a single value"), std::u16string::npos) << Utf8(Message);
}

// An expression of the select list that raises for a row raises 1011 in every form of the query:
// a live result, a copied one (DISTINCT) and one without FROM.
TEST_F(QueryLiveTest, ASelectListExpressionThatRaisesFailsEveryFormOfTheRead) {
  const struct {
    const char16_t* SQL;
    bool Live;
  } Cases[] = {
      {u"SELECT 2147483647 + \"ID\" AS \"X\" FROM \"Items\"", true},
      {u"SELECT 2147483647 + \"ID\" AS \"X\" FROM \"Items\"", false},
      {u"SELECT DISTINCT 2147483647 + \"ID\" AS \"X\" FROM \"Items\"", true},
      {u"SELECT 2147483647 + 1 AS \"X\"", true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL) + (C.Live ? " live" : " copied"));
    TQueryRun R(*Database, C.SQL);
    std::vector<std::string> Rows;
    const auto [Message, Code] = Raised([&] {
      R.Execute(C.Live);
      Rows = R.Rows();
    });
    EXPECT_EQ(Code, 1011) << Utf8(Message);
    for (const std::string& Row : Rows) EXPECT_NE(Row, "NULL");
  }
}

}  // namespace
}  // namespace kvr::test
