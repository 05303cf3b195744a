// Views run through their query managers: a view that can be live gives cursors over its base table
// that carry the view on their stack, views nest up to six deep, any other view is materialised into a
// read-only result named after the view that follows its tables' changes, and a view's check option
// keeps rows written through it inside it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/kvrview.h"
#include "engine/local/kvrlocalstmtmgr.h"
#include "engine/local/kvrviewquerymgr.h"
#include "engine/values/kvrcolumns.h"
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

}  // namespace
}  // namespace kvr::test
