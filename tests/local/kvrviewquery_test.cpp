// Views run through their query managers: a view that can be live gives cursors over its base table
// that carry the view on their stack, views nest up to six deep, any other view is materialised into a
// read-only result named after the view that follows its tables' changes, and a view's check option
// keeps rows written through it inside it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/kvrview.h"
#include "engine/local/exec/kvrviewquerymgr.h"
#include "engine/local/interp/kvrlocalstmtmgr.h"
#include "engine/values/kvrcolumns.h"
#include "kvrdml_fixtures.h"
#include "kvrquery_fixtures.h"

namespace kvr::test {
namespace {

class ViewQueryTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    Run(u"CREATE TABLE \"Items\" (\"ID\" INTEGER NOT NULL, \"Name\" VARCHAR(20), \"Price\" INTEGER, "
        u"PRIMARY KEY (\"ID\"))");
    Insert(u"Items", {u"ID", u"Name", u"Price"},
           {{u"1", u"nut", u"5"}, {u"2", u"bolt", u"12"}, {u"3", u"gear", u"40"}, {u"4", u"pin", u"2"}});
  }

  // The cursors open in the database.
  int32_t OpenCursors() {
    int32_t Count = 0;
    int32_t Handle = 0;
    TKVRHandleObject* Object = nullptr;
    while (Database->Cursors().NextObject(Handle, Object)) ++Count;
    return Count;
  }

  TKVRViewManager* ViewManagerOf(std::u16string_view Name) {
    TKVRConfigObject* View = Schema().SchemaViews().TKVRConfigObjects::FindByName(Name, false);
    return View != nullptr ? static_cast<TKVRViewManager*>(Database->ViewManagers().Get(
                                 static_cast<TKVRPrivilegedConfigObject*>(View), false))
                           : nullptr;
  }

  // The rows of a cursor, "v1|v2|..." over its visible cursor columns, in the cursor's order.
  static std::vector<std::string> CursorRows(TKVRCursor& Cursor) {
    std::vector<std::string> Result;
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    TKVRCursorColumns& Columns = Cursor.CursorColumns();
    for (Cursor.First(); !Cursor.EoF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*Row, false);
      std::string Line;
      for (int32_t I = 0; I < Columns.Count(); ++I) {
        TKVRCursorColumn& Column = *Columns.GetCursorColumn(I);
        if (Column.Hidden()) continue;
        TKVRValue& Value = *Row->Values().Items(Column.SourceColumn()->Position());
        if (!Line.empty() || I > 0) Line += "|";
        Line += Value.IsNull() ? std::string("NULL") : Utf8(Value.AsString());
      }
      Result.push_back(Line);
    }
    return Result;
  }
};

constexpr char16_t CheapView[] = u"CREATE VIEW \"Cheap\" AS SELECT * FROM \"Items\" WHERE \"Price\" < 10";

TEST_F(ViewQueryTest, ALiveViewReadsItsTableThroughTheViewsStack) {
  Run(CheapView);
  TQueryRun R(*Database, u"SELECT * FROM \"Cheap\"");
  ASSERT_TRUE(R.Execute(true));
  ASSERT_TRUE(R.Query().LiveResult());
  TKVRLocalCursor& Cursor = *R.Cursor();
  EXPECT_EQ(Utf8(Cursor.Table()->Name()), "Items") << "the cursor reads the base table itself";
  ASSERT_EQ(Cursor.NumViewManagers(), 1);
  EXPECT_EQ(Utf8(Cursor.ViewManagers(0)->View()->Name()), "Cheap");
  EXPECT_EQ(Cursor.ViewManagers(0), R.Query().ResultTableManager());
  EXPECT_EQ(Sorted(R.Rows()), (std::vector<std::string>{"1|nut|5", "4|pin|2"}));

  // Another session's rows appear as they meet the view's condition.
  InsertFromOtherSession(u"Items", {u"ID", u"Name", u"Price"}, {{u"5", u"cog", u"7"}, {u"6", u"axle", u"70"}});
  EXPECT_EQ(Sorted(R.Rows()), (std::vector<std::string>{"1|nut|5", "4|pin|2", "5|cog|7"}));

  // An update through the cursor reaches the table.
  std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
  Cursor.First();
  Cursor.GetCurrentRow(*Row, false);
  const std::string Key = Utf8(Row->Values().Items(Cursor.Columns().FindByName(u"ID", true)->Position())->AsString());
  Row->Values().Items(Cursor.Columns().FindByName(u"Name", true)->Position())->SetAsString(u"changed");
  Cursor.Update(*Row);
  EXPECT_EQ(Select(u"SELECT \"Name\" FROM \"Items\" WHERE \"ID\" = " + Utf8ToUtf16(Key)),
            (std::vector<std::string>{"changed"}));
}

TEST_F(ViewQueryTest, OpeningAViewGivesTheViewsOwnCursor) {
  Run(CheapView);
  std::unique_ptr<TKVRCursor> Opened(Database->OpenTable(u"", u"Cheap", false, false));
  auto& Cursor = dynamic_cast<TKVRLocalCursor&>(*Opened);
  EXPECT_EQ(Utf8(Cursor.Name()), "Cheap");
  EXPECT_FALSE(Cursor.ReadOnly());
  ASSERT_EQ(Cursor.NumViewManagers(), 1);
  TKVRViewManager& View = *Cursor.ViewManagers(0);
  EXPECT_EQ(View.UseCount(), 1) << "the cursor holds the view";
  EXPECT_TRUE(View.LiveResult());
  EXPECT_NE(dynamic_cast<TKVRViewQueryManager*>(View.QueryManager()), nullptr);
  EXPECT_EQ(Sorted(CursorRows(Cursor)), (std::vector<std::string>{"1|nut|5", "4|pin|2"}));
  Opened.reset();
  EXPECT_EQ(View.UseCount(), 0);
  EXPECT_EQ(View.QueryManager(), nullptr) << "closing the view frees its query";
  EXPECT_EQ(OpenCursors(), 0);
}

// Emptying a live view's cursor deletes the rows the view shows and no other row of its table.
TEST_F(ViewQueryTest, EmptyingAViewsCursorTakesOnlyTheRowsTheViewShows) {
  Run(CheapView);
  Run(u"CREATE VIEW \"MidCheap\" AS SELECT * FROM \"Cheap\" WHERE \"Price\" > 3");
  const struct {
    const char16_t* View;
    std::vector<std::string> Left;
  } Cases[] = {
      {u"MidCheap", {"bolt", "gear", "pin"}},
      {u"Cheap", {"bolt", "gear"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(Utf8(C.View));
    std::unique_ptr<TKVRCursor> Opened(Database->OpenTable(u"", C.View, false, false));
    Opened->Empty(false);
    EXPECT_TRUE(CursorRows(*Opened).empty());
    Opened.reset();
    EXPECT_EQ(Sorted(Select(u"SELECT \"Name\" FROM \"Items\"")), C.Left);
  }
}

TEST_F(ViewQueryTest, ViewsNestSixDeepAndTheSeventhIsRefused) {
  Run(u"CREATE VIEW \"V1\" AS SELECT * FROM \"Items\" WHERE \"Price\" < 30");
  for (int Level = 2; Level <= 7; ++Level)
    Run(u"CREATE VIEW \"V" + Utf8ToUtf16(std::to_string(Level)) + u"\" AS SELECT * FROM \"V" +
        Utf8ToUtf16(std::to_string(Level - 1)) + u"\"");
  for (int Level = 1; Level <= 6; ++Level) {
    SCOPED_TRACE(Level);
    const std::u16string Name = u"V" + Utf8ToUtf16(std::to_string(Level));
    std::unique_ptr<TKVRCursor> Opened(Database->OpenTable(u"", Name, false, false));
    auto& Cursor = dynamic_cast<TKVRLocalCursor&>(*Opened);
    ASSERT_EQ(Cursor.NumViewManagers(), Level);
    // Innermost first.
    for (int I = 0; I < Level; ++I)
      EXPECT_EQ(Utf8(Cursor.ViewManagers(I)->View()->Name()), "V" + std::to_string(I + 1));
    EXPECT_EQ(Sorted(CursorRows(Cursor)), (std::vector<std::string>{"1|nut|5", "2|bolt|12", "4|pin|2"}));
  }
  EXPECT_EQ(OpenCursors(), 0);
  auto [Message, Code] = Raised([&] { delete Database->OpenTable(u"", u"V7", false, false); });
  EXPECT_EQ(Code, 902);
  EXPECT_EQ(Utf8(Message), "Kestrel Error #902 An error occurred with the view V7 (Views cannot be nested more "
                           "than 6 levels deep)");
  EXPECT_EQ(OpenCursors(), 0) << "no cursor is left behind";
  for (int Level = 1; Level <= 7; ++Level) {
    TKVRViewManager* Manager = ViewManagerOf(u"V" + Utf8ToUtf16(std::to_string(Level)));
    if (Manager != nullptr) {
      EXPECT_EQ(Manager->UseCount(), 0) << "V" << Level << " was given back";
    }
  }
  // The same through a query over the seventh.
  auto [QueryMessage, QueryCode] = Raised([&] {
    TQueryRun R(*Database, u"SELECT * FROM \"V7\"");
    R.Execute(true);
  });
  EXPECT_EQ(QueryCode, 902) << Utf8(QueryMessage);
  EXPECT_EQ(OpenCursors(), 0);
}

TEST_F(ViewQueryTest, AViewThatCannotBeLiveIsMaterialisedReadOnlyAndNamedAfterItself) {
  Run(u"CREATE TABLE \"Orders\" (\"OrderID\" INTEGER NOT NULL, \"ItemID\" INTEGER, \"Qty\" INTEGER, "
      u"PRIMARY KEY (\"OrderID\"))");
  Insert(u"Orders", {u"OrderID", u"ItemID", u"Qty"}, {{u"10", u"1", u"3"}, {u"11", u"3", u"1"}, {u"12", u"1", u"2"}});
  Run(u"CREATE VIEW \"Totals\" AS SELECT \"ItemID\", SUM(\"Qty\") AS \"Total\" FROM \"Orders\" GROUP BY \"ItemID\"");
  Run(u"CREATE VIEW \"PriceList\" AS SELECT DISTINCT \"Price\" FROM \"Items\"");
  Run(u"CREATE VIEW \"Ordered\" AS SELECT I.\"Name\", O.\"Qty\" FROM \"Items\" I INNER JOIN \"Orders\" O "
      u"ON I.\"ID\" = O.\"ItemID\"");
  Run(u"CREATE INDEX \"ByTotal\" ON \"Totals\" (\"Total\")");
  struct TCase {
    const char16_t* View;
    std::vector<std::string> Rows;
  } Cases[] = {
      {u"Totals", {"1|5", "3|1"}},
      {u"PriceList", {"12", "2", "40", "5"}},
      {u"Ordered", {"gear|1", "nut|2", "nut|3"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.View));
    std::unique_ptr<TKVRCursor> Opened(Database->OpenTable(u"", C.View, false, false));
    auto& Cursor = dynamic_cast<TKVRLocalCursor&>(*Opened);
    EXPECT_EQ(Cursor.Name(), C.View);
    EXPECT_TRUE(Cursor.ReadOnly()) << "the rows are a copy";
    EXPECT_EQ(Cursor.NumViewManagers(), 0);
    auto& View = dynamic_cast<TKVRViewManager&>(Cursor.TableManager());
    EXPECT_FALSE(View.LiveResult());
    auto& Query = dynamic_cast<TKVRViewQueryManager&>(*View.QueryManager());
    EXPECT_FALSE(Query.TKVRQueryManager::LiveResult());
    EXPECT_EQ(Cursor.QueryManager(), static_cast<TKVRResultQuery*>(&Query));
    EXPECT_EQ(Sorted(CursorRows(Cursor)), C.Rows);
    // A cursor asked for under another name still carries the view's.
    View.Open(true);
    std::unique_ptr<TKVRCursor> Asked = View.CreateCursor(u"Asked", false, false, true);
    ASSERT_NE(Asked, nullptr);
    EXPECT_EQ(Asked->Name(), C.View);
    EXPECT_TRUE(Asked->ReadOnly());
  }
  // The view's own index is on its result table.
  std::unique_ptr<TKVRCursor> Opened(Database->OpenTable(u"", u"Totals", false, false));
  auto& View = dynamic_cast<TKVRViewManager&>(dynamic_cast<TKVRLocalCursor&>(*Opened).TableManager());
  auto& Query = dynamic_cast<TKVRViewQueryManager&>(*View.QueryManager());
  ASSERT_NE(Query.ResultTable(), nullptr);
  EXPECT_NE(Query.ResultTable()->Indexes().FindByName(u"ByTotal", false), nullptr);
}


class ViewStatementTest : public ViewQueryTest {
 protected:
  void SetUp() override {
    ViewQueryTest::SetUp();
    Session->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
    Run(u"CREATE TABLE \"Orders\" (\"OrderID\" INTEGER NOT NULL, \"ItemID\" INTEGER, \"Qty\" INTEGER, "
        u"PRIMARY KEY (\"OrderID\"))");
    Insert(u"Orders", {u"OrderID", u"ItemID", u"Qty"},
           {{u"10", u"1", u"3"}, {u"11", u"3", u"1"}, {u"12", u"1", u"2"}, {u"13", u"4", u"6"}});
    Run(CheapView);
    Run(u"CREATE VIEW \"Dear\" AS SELECT * FROM \"Items\" WHERE \"Price\" >= 10");
    Run(u"CREATE VIEW \"Totals\" AS SELECT \"ItemID\", SUM(\"Qty\") AS \"Total\" FROM \"Orders\" GROUP BY \"ItemID\"");
  }
  // The message and code of what running SQL through a prepared statement raises ("", 0 when it runs).
  std::pair<std::u16string, int32_t> ExecError(std::u16string_view SQL) {
    return Raised([&] {
      TDMLStatement Statement(*Database, SQL);
      Statement.Execute();
    });
  }
  std::vector<std::string> AllItems() { return Select(u"SELECT \"ID\", \"Name\", \"Price\" FROM \"Items\""); }
};

// Queries over views give the rows the same queries give written over the tables.
TEST_F(ViewStatementTest, QueriesOverViewsGiveTheRowsOfTheSameQueriesOverTheTables) {
  Run(u"CREATE VIEW \"CheapNames\" AS SELECT \"ID\", \"Name\", \"Price\" FROM \"Cheap\" WHERE \"Price\" > 2");
  struct TCase {
    const char16_t* OverViews;
    const char16_t* OverTables;
  } Cases[] = {
      {u"SELECT C.\"Name\", O.\"Qty\" FROM \"Cheap\" C INNER JOIN \"Orders\" O ON C.\"ID\" = O.\"ItemID\"",
       u"SELECT I.\"Name\", O.\"Qty\" FROM \"Items\" I INNER JOIN \"Orders\" O ON I.\"ID\" = O.\"ItemID\" "
       u"WHERE I.\"Price\" < 10"},
      {u"SELECT \"Name\" FROM \"Items\" WHERE \"ID\" IN (SELECT \"ID\" FROM \"Cheap\")",
       u"SELECT \"Name\" FROM \"Items\" WHERE \"Price\" < 10"},
      {u"SELECT \"OrderID\" FROM \"Orders\" O WHERE EXISTS (SELECT * FROM \"Cheap\" C WHERE C.\"ID\" = O.\"ItemID\")",
       u"SELECT \"OrderID\" FROM \"Orders\" O WHERE EXISTS (SELECT * FROM \"Items\" I WHERE I.\"ID\" = O.\"ItemID\" "
       u"AND I.\"Price\" < 10)"},
      {u"SELECT \"Name\", \"Price\" FROM \"CheapNames\"",
       u"SELECT \"Name\", \"Price\" FROM \"Items\" WHERE \"Price\" < 10 AND \"Price\" > 2"},
      {u"SELECT D.\"Name\" FROM (SELECT \"Name\" FROM \"Cheap\") AS D",
       u"SELECT \"Name\" FROM \"Items\" WHERE \"Price\" < 10"},
      {u"SELECT \"Name\" FROM \"Cheap\" UNION SELECT \"Name\" FROM \"Dear\"", u"SELECT \"Name\" FROM \"Items\""},
      {u"SELECT COUNT(*), SUM(\"Price\") FROM \"Dear\"",
       u"SELECT COUNT(*), SUM(\"Price\") FROM \"Items\" WHERE \"Price\" >= 10"},
      {u"SELECT T.\"ItemID\", T.\"Total\", I.\"Name\" FROM \"Totals\" T INNER JOIN \"Items\" I ON I.\"ID\" = T.\"ItemID\"",
       u"SELECT O.\"ItemID\", SUM(O.\"Qty\"), I.\"Name\" FROM \"Orders\" O INNER JOIN \"Items\" I "
       u"ON I.\"ID\" = O.\"ItemID\" GROUP BY O.\"ItemID\", I.\"Name\""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.OverViews));
    const std::vector<std::string> Expected = Select(C.OverTables);
    EXPECT_FALSE(Expected.empty());
    for (bool Live : {false, true}) EXPECT_EQ(Select(C.OverViews, false, Live), Expected) << "live " << Live;
  }
}

// A query over a materialised view keeps its result while nothing changes and builds it again once
// another process changes a table under the view: the view's result table answers the change check
// by running the view's query again.
TEST_F(ViewStatementTest, AQueryOverAMaterialisedViewIsRebuiltOnceATableUnderItChanges) {
  TQueryRun R(*Database, u"SELECT \"ItemID\", \"Total\" FROM \"Totals\" WHERE \"Total\" > 1");
  ASSERT_TRUE(R.Execute());
  EXPECT_TRUE(R.FoundChanges);
  EXPECT_EQ(Sorted(R.Rows()), (std::vector<std::string>{"1|5", "4|6"}));
  ASSERT_TRUE(R.Execute());
  EXPECT_FALSE(R.FoundChanges) << "nothing changed";
  EXPECT_EQ(Sorted(R.Rows()), (std::vector<std::string>{"1|5", "4|6"}));
  InsertFromOtherSession(u"Orders", {u"OrderID", u"ItemID", u"Qty"}, {{u"14", u"3", u"4"}});
  ASSERT_TRUE(R.Execute());
  EXPECT_TRUE(R.FoundChanges) << "another process changed Orders";
  EXPECT_EQ(Sorted(R.Rows()), (std::vector<std::string>{"1|5", "3|5", "4|6"}));
  ASSERT_TRUE(R.Execute());
  EXPECT_FALSE(R.FoundChanges);
}

// The change check a cursor's step makes on a query's result table: a view's result runs the view's
// query again once a table under it changed; any other result is a copy that no step rebuilds (its
// query builds it again when run again), so its answer stays no.
TEST_F(ViewStatementTest, OnlyAViewsResultTableIsRebuiltByAStepsChangeCheck) {
  TQueryRun Plain(*Database, u"SELECT \"ItemID\", SUM(\"Qty\") FROM \"Orders\" GROUP BY \"ItemID\"");
  ASSERT_TRUE(Plain.Execute());
  std::unique_ptr<TKVRCursor> Opened(Database->OpenTable(u"", u"Totals", false, false));
  auto& View = dynamic_cast<TKVRViewManager&>(dynamic_cast<TKVRLocalCursor&>(*Opened).TableManager());
  auto& ViewQuery = dynamic_cast<TKVRViewQueryManager&>(*View.QueryManager());
  struct TCase {
    const char* Name;
    TKVRQueryManager& Query;
    bool Rebuilt;
  } Cases[] = {{"plain query", Plain.Query(), false}, {"view", ViewQuery, true}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_NE(C.Query.ResultTableManager(), nullptr);
    EXPECT_FALSE(C.Query.ResultTableManager()->CheckForChanges(false)) << "nothing changed";
  }
  InsertFromOtherSession(u"Orders", {u"OrderID", u"ItemID", u"Qty"}, {{u"14", u"3", u"4"}});
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(C.Query.ResultTableManager()->CheckForChanges(false), C.Rebuilt);
  }
  // The view's cursor walks the rebuilt rows.
  EXPECT_EQ(Sorted(CursorRows(*Opened)), (std::vector<std::string>{"1|5", "3|5", "4|6"}));
}

// Rows written through a view WITH CHECK OPTION must stay inside it; without the option they are
// written and leave the view.
TEST_F(ViewStatementTest, TheCheckOptionKeepsRowsWrittenThroughTheViewInsideIt) {
  Run(u"CREATE VIEW \"Checked\" AS SELECT * FROM \"Items\" WHERE \"Price\" < 10 WITH CHECK OPTION");
  const std::u16string Violation =
      u"Kestrel Error #1009 The cursor is constrained and this row violates the current cursor constraint "
      u"condition(s)";
  const std::vector<std::string> Before = AllItems();
  for (const char16_t* SQL : {u"INSERT INTO \"Checked\" (\"ID\", \"Name\", \"Price\") VALUES (20, 'big', 50)",
                              u"UPDATE \"Checked\" SET \"Price\" = 60 WHERE \"ID\" = 1"}) {
    SCOPED_TRACE(Utf8(SQL));
    auto [Message, Code] = ExecError(SQL);
    EXPECT_EQ(Code, 1009);
    EXPECT_EQ(Message, Violation);
    EXPECT_EQ(AllItems(), Before) << "nothing was written";
  }
  // A row that keeps to the condition goes in.
  EXPECT_EQ(ExecError(u"INSERT INTO \"Checked\" (\"ID\", \"Name\", \"Price\") VALUES (21, 'tack', 1)").second, 0);
  EXPECT_EQ(Select(u"SELECT \"Name\" FROM \"Checked\" WHERE \"ID\" = 21"), (std::vector<std::string>{"tack"}));
  // Through a cursor on the view the same.
  {
    std::unique_ptr<TKVRCursor> Opened(Database->OpenTable(u"", u"Checked", false, false));
    auto& Cursor = dynamic_cast<TKVRLocalCursor&>(*Opened);
    EXPECT_TRUE(Cursor.Constrained());
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    Cursor.InitializeRow(*Row);
    Row->Values().Items(Cursor.Columns().FindByName(u"ID", true)->Position())->SetAsInteger(22);
    Row->Values().Items(Cursor.Columns().FindByName(u"Price", true)->Position())->SetAsInteger(99);
    auto [Message, Code] = Raised([&] { Cursor.Insert(*Row); });
    EXPECT_EQ(Message, Violation);
    Cursor.Cancel(*Row);
  }
  EXPECT_EQ(Select(u"SELECT \"ID\" FROM \"Items\" WHERE \"ID\" = 22"), std::vector<std::string>{});
  // Without the option the rows are written and leave the view.
  EXPECT_EQ(ExecError(u"INSERT INTO \"Cheap\" (\"ID\", \"Name\", \"Price\") VALUES (30, 'big', 50)").second, 0);
  EXPECT_EQ(ExecError(u"UPDATE \"Cheap\" SET \"Price\" = 60 WHERE \"ID\" = 1").second, 0);
  EXPECT_EQ(Select(u"SELECT \"ID\", \"Price\" FROM \"Items\" WHERE \"ID\" IN (1, 30)"),
            (std::vector<std::string>{"1|60", "30|50"}));
  EXPECT_EQ(Select(u"SELECT \"ID\" FROM \"Cheap\""), (std::vector<std::string>{"21", "4"}));
}

// Rows of a materialised view are a copy: a statement that would change them is refused and no
// table changes, the view's result table included.
TEST_F(ViewStatementTest, AStatementChangingAMaterialisedViewIsRefused) {
  const std::vector<std::string> Orders = Select(u"SELECT \"OrderID\", \"ItemID\", \"Qty\" FROM \"Orders\"");
  const std::vector<std::string> Totals = Select(u"SELECT \"ItemID\", \"Total\" FROM \"Totals\"");
  for (const char16_t* SQL : {u"INSERT INTO \"Totals\" (\"ItemID\", \"Total\") VALUES (9, 9)",
                              u"UPDATE \"Totals\" SET \"Total\" = 0", u"DELETE FROM \"Totals\""}) {
    SCOPED_TRACE(Utf8(SQL));
    auto [Message, Code] = ExecError(SQL);
    EXPECT_EQ(Utf8(Message),
              "Kestrel Error #1000 An error occurred with the cursor Totals (An attempt was made to update a "
              "read-only cursor)");
    EXPECT_EQ(Select(u"SELECT \"OrderID\", \"ItemID\", \"Qty\" FROM \"Orders\""), Orders);
    EXPECT_EQ(Select(u"SELECT \"ItemID\", \"Total\" FROM \"Totals\""), Totals);
  }
}

// Closing a view closes its result; a stored view is unprepared and opens again with current rows.
TEST_F(ViewStatementTest, AClosedViewOpensAgainWithCurrentRows) {
  TKVRViewManager* View = nullptr;
  std::u16string ResultName;
  {
    std::unique_ptr<TKVRCursor> Opened(Database->OpenTable(u"", u"Totals", false, false));
    EXPECT_EQ(Sorted(CursorRows(*Opened)), (std::vector<std::string>{"1|5", "3|1", "4|6"}));
    View = &dynamic_cast<TKVRViewManager&>(dynamic_cast<TKVRLocalCursor&>(*Opened).TableManager());
    auto& Query = dynamic_cast<TKVRViewQueryManager&>(*View->QueryManager());
    ASSERT_NE(Query.ResultTable(), nullptr);
    ResultName = Query.ResultTable()->Name();
    EXPECT_NE(Database->Catalog().FindTable(Database->Catalog().DefaultSchema(), ResultName, nullptr, false, true),
              nullptr);
  }
  EXPECT_EQ(View->UseCount(), 0);
  EXPECT_EQ(View->QueryManager(), nullptr) << "the view's query is gone with the view";
  EXPECT_EQ(Database->Catalog().FindTable(Database->Catalog().DefaultSchema(), ResultName, nullptr, false, true),
            nullptr)
      << "and its result table";
  Insert(u"Orders", {u"OrderID", u"ItemID", u"Qty"}, {{u"14", u"2", u"8"}});
  std::unique_ptr<TKVRCursor> Again(Database->OpenTable(u"", u"Totals", false, false));
  EXPECT_EQ(Sorted(CursorRows(*Again)), (std::vector<std::string>{"1|5", "2|8", "3|1", "4|6"}));
}

// Derived tables in FROM run through the temporary views that stand for them; a query over one
// reuses its result until a table under it changes.
TEST_F(ViewStatementTest, DerivedTablesGiveTheirQuerysRowsAndFollowChanges) {
  struct TCase {
    const char16_t* SQL;
    std::vector<std::string> Rows;
  } Cases[] = {
      {u"SELECT D.\"Name\" FROM (SELECT \"Name\", \"Price\" FROM \"Items\" WHERE \"Price\" > 10) AS D",
       {"bolt", "gear"}},
      {u"SELECT D.\"ItemID\", D.\"Total\" FROM (SELECT \"ItemID\", SUM(\"Qty\") AS \"Total\" FROM \"Orders\" "
       u"GROUP BY \"ItemID\") AS D WHERE D.\"Total\" > 1",
       {"1|5", "4|6"}},
      {u"SELECT I.\"Name\", D.\"Total\" FROM \"Items\" I INNER JOIN (SELECT \"ItemID\", SUM(\"Qty\") AS \"Total\" "
       u"FROM \"Orders\" GROUP BY \"ItemID\") AS D ON D.\"ItemID\" = I.\"ID\"",
       {"gear|1", "nut|5", "pin|6"}},
      {u"SELECT COUNT(*) FROM (SELECT DISTINCT \"ItemID\" FROM \"Orders\") AS D", {"3"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    for (bool Live : {false, true}) EXPECT_EQ(Select(C.SQL, false, Live), C.Rows) << "live " << Live;
  }
  TQueryRun R(*Database, Cases[1].SQL);
  ASSERT_TRUE(R.Execute());
  EXPECT_EQ(Sorted(R.Rows()), Cases[1].Rows);
  ASSERT_TRUE(R.Execute());
  EXPECT_FALSE(R.FoundChanges) << "nothing under the derived table changed";
  InsertFromOtherSession(u"Orders", {u"OrderID", u"ItemID", u"Qty"}, {{u"14", u"3", u"4"}});
  ASSERT_TRUE(R.Execute());
  EXPECT_TRUE(R.FoundChanges) << "a row another process inserted under the derived table";
  EXPECT_EQ(Sorted(R.Rows()), (std::vector<std::string>{"1|5", "3|5", "4|6"}));
}


// A statement whose derived table cannot be prepared gives its temporary view back with the rest of
// what it opened; closing the database afterwards reads nothing of the freed statement.
TEST_F(ViewStatementTest, AFailedDerivedTableLeavesNoTemporaryViewBehind) {
  Run(u"CREATE VIEW \"V1\" AS SELECT * FROM \"Items\" WHERE \"Price\" < 30");
  for (int Level = 2; Level <= 7; ++Level)
    Run(u"CREATE VIEW \"V" + Utf8ToUtf16(std::to_string(Level)) + u"\" AS SELECT * FROM \"V" +
        Utf8ToUtf16(std::to_string(Level - 1)) + u"\"");
  struct TCase {
    const char16_t* SQL;
    const char* Message;
  } Cases[] = {
      {u"SELECT * FROM (SELECT * FROM \"V7\") AS D",
       "Kestrel Error #902 An error occurred with the view V7 (Views cannot be nested more than 6 levels deep)"},
      {u"SELECT * FROM (SELECT * FROM (SELECT * FROM \"V7\") AS E) AS D",
       "Kestrel Error #902 An error occurred with the view V7 (Views cannot be nested more than 6 levels deep)"},
      {u"SELECT * FROM (SELECT * FROM \"V6\") AS D",
       "Kestrel Error #902 An error occurred with the view D1 (Views cannot be nested more than 6 levels deep)"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    auto [Message, Code] = ExecError(C.SQL);
    EXPECT_EQ(Code, 902);
    EXPECT_EQ(Utf8(Message), C.Message);
    EXPECT_EQ(Schema().SchemaTemporaryViews().Count(), 0) << "the derived table's view went with its statement";
    EXPECT_EQ(OpenCursors(), 0);
  }
  // A derived table five views deep still opens.
  EXPECT_EQ(Select(u"SELECT D.\"Name\" FROM (SELECT * FROM \"V5\") AS D"),
            (std::vector<std::string>{"bolt", "nut", "pin"}));
  // The session closes the database at the end of the test.
}

}  // namespace
}  // namespace kvr::test
