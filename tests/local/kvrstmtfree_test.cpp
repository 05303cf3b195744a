// Freeing a statement lets go of everything it made: the tables it read can be dropped afterwards,
// and a statement whose values were released runs again as a fresh one would (its join conditions
// are no longer tied to the old cursors).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "kvrdml_fixtures.h"

namespace kvr::test {
namespace {

class StatementFreeTest : public DMLTest {
 protected:
  void SetUp() override {
    DMLTest::SetUp();
    Run(u"CREATE TABLE \"A\" (\"K\" INTEGER, \"V\" INTEGER)");
    Run(u"CREATE TABLE \"B\" (\"K\" INTEGER, \"W\" INTEGER)");
    Run(u"CREATE TABLE \"C\" (\"K\" INTEGER, \"X\" INTEGER)");
    // Indexed inner sides: their join filters hold index navigators of their own.
    Run(u"CREATE INDEX \"BByK\" ON \"B\" (\"K\")");
    Run(u"CREATE INDEX \"CByK\" ON \"C\" (\"K\")");
    std::vector<std::vector<int32_t>> A, B, C;
    for (int32_t K = 1; K <= 6; ++K) {
      A.push_back({K, K * 10});
      if (K % 2 == 0 || K == 5) B.push_back({K, K * 100});
      if (K != 4) C.push_back({K, K * 1000});
    }
    InsertRows(u"A", {u"K", u"V"}, A);
    InsertRows(u"B", {u"K", u"W"}, B);
    InsertRows(u"C", {u"K", u"X"}, C);
  }

  // Every row of the cursor as "a|b|...", sorted.
  static std::vector<std::string> RowsOfCursor(TKVRCursor& Cursor) {
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    const int32_t Count = Cursor.CursorColumns().Count();
    std::vector<std::string> Rows;
    for (Cursor.First(); !Cursor.EoF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*Row, false);
      std::string Line;
      for (int32_t I = 0; I < Count; ++I) {
        TKVRValue& Value = *Row->Values().Items(Cursor.CursorColumns().GetCursorColumn(I)->SourceColumn()->Position());
        Line += (I ? "|" : "") + (Value.IsNull() ? std::string("NULL") : Utf8(Value.AsString()));
      }
      Rows.push_back(Line);
    }
    std::sort(Rows.begin(), Rows.end());
    return Rows;
  }
};

struct TJoinCase {
  const char16_t* SQL;
  std::vector<std::string> Rows;
};

const TJoinCase JoinCases[] = {
    {u"SELECT A.\"V\", B.\"W\", C.\"X\" FROM \"A\", \"B\", \"C\" WHERE A.\"K\" = B.\"K\" AND B.\"K\" = C.\"K\"",
     {"20|200|2000", "50|500|5000", "60|600|6000"}},
    {u"SELECT A.\"V\", B.\"W\", C.\"X\" FROM \"A\" INNER JOIN \"B\" ON A.\"K\" = B.\"K\" INNER JOIN \"C\" ON "
     u"C.\"K\" = B.\"K\"",
     {"20|200|2000", "50|500|5000", "60|600|6000"}},
    {u"SELECT A.\"V\", B.\"W\" FROM \"A\" LEFT OUTER JOIN \"B\" ON A.\"K\" = B.\"K\" WHERE A.\"K\" > 3",
     {"40|400", "50|500", "60|600"}},
    {u"SELECT A.\"V\" FROM \"A\" WHERE A.\"K\" IN (SELECT B.\"K\" FROM \"B\", \"C\" WHERE B.\"K\" = C.\"K\")",
     {"20", "50", "60"}},
};

// A join's result read, then its cursor and statement freed in either order (a cursor still held
// goes with its query): nothing holds the tables afterwards, each can be dropped.
TEST_F(StatementFreeTest, AFreedStatementLetsGoOfItsTables) {
  for (const bool CursorFirst : {true, false}) {
    for (const TJoinCase& Case : JoinCases) {
      SCOPED_TRACE(Utf8(Case.SQL) + (CursorFirst ? " (cursor freed first)" : " (statement freed first)"));
      TKVRStatementManager* Statement = Database->PrepareStatement(Case.SQL);
      Statement->SetWantLiveResult(false);
      std::unique_ptr<TKVRCursor> Cursor(Statement->Execute());
      ASSERT_NE(Cursor, nullptr);
      EXPECT_EQ(RowsOfCursor(*Cursor), Case.Rows);
      if (CursorFirst)
        Cursor.reset();
      else
        (void)Cursor.release();  // the query frees the result cursor it still has registered
      Database->FreeStatementManager(Statement);
    }
  }
  for (const char16_t* Table : {u"A", u"B", u"C"}) {
    SCOPED_TRACE(Utf8(Table));
    EXPECT_EQ(RunError(std::u16string(u"DROP TABLE \"") + Table + u"\"").first, u"");
    EXPECT_FALSE(HasTable(Table));
  }
}

// Released values, kept tree: the next execution builds its join filters again on new cursors and
// finds the same rows; a change made between the runs is seen.
TEST_F(StatementFreeTest, AStatementWhoseValuesWereReleasedRunsAgainAsANewOne) {
  for (const TJoinCase& Case : JoinCases) {
    SCOPED_TRACE(Utf8(Case.SQL));
    TKVRStatementManager* Statement = Database->PrepareStatement(Case.SQL);
    Statement->SetWantLiveResult(false);
    for (int32_t Round = 0; Round < 3; ++Round) {
      SCOPED_TRACE(Round);
      std::unique_ptr<TKVRCursor> Cursor(Statement->Execute());
      ASSERT_NE(Cursor, nullptr);
      EXPECT_EQ(RowsOfCursor(*Cursor), Case.Rows);
      Cursor.reset();
      static_cast<TKVRLocalStatementManager*>(Statement)->Reset();
    }
    Database->FreeStatementManager(Statement);
  }
  // The same manager released between runs sees the row a run in between added.
  TKVRStatementManager* Statement = Database->PrepareStatement(JoinCases[0].SQL);
  Statement->SetWantLiveResult(false);
  std::unique_ptr<TKVRCursor> First(Statement->Execute());
  EXPECT_EQ(RowsOfCursor(*First), JoinCases[0].Rows);
  First.reset();
  static_cast<TKVRLocalStatementManager*>(Statement)->Reset();
  Exec(u"INSERT INTO \"C\" (\"K\", \"X\") VALUES (4, 4000)");
  std::unique_ptr<TKVRCursor> Second(Statement->Execute());
  EXPECT_EQ(RowsOfCursor(*Second), (std::vector<std::string>{"20|200|2000", "40|400|4000", "50|500|5000", "60|600|6000"}));
  Second.reset();
  Database->FreeStatementManager(Statement);
}

// A data statement's query is released with the data manager still holding its target: the rows
// it inserted are those of the join, and a second run adds them again.
TEST_F(StatementFreeTest, AnInsertOfAJoinFreedAndRunAgain) {
  Run(u"CREATE TABLE \"T\" (\"V\" INTEGER, \"W\" INTEGER)");
  for (int32_t Round = 1; Round <= 2; ++Round) {
    SCOPED_TRACE(Round);
    EXPECT_EQ(Exec(u"INSERT INTO \"T\" (\"V\", \"W\") SELECT A.\"V\", B.\"W\" FROM \"A\", \"B\" WHERE A.\"K\" = B.\"K\""),
              4);
    std::vector<std::string> Rows = RowsOf(u"T", {u"V", u"W"});
    std::sort(Rows.begin(), Rows.end());
    std::vector<std::string> Expected;
    for (const char* Row : {"20:200", "40:400", "50:500", "60:600"})
      for (int32_t I = 0; I < Round; ++I) Expected.push_back(Row);
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Rows, Expected);
  }
}

}  // namespace
}  // namespace kvr::test
