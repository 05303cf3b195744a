// A statement run again sees every change made in between to the tables it reads, also those read only
// by a sub-query of an INSERT, UPDATE or DELETE and those the statement changed itself; kept statements
// (a prepared manager run twice, or the session's cache handing the same text's manager out again)
// behave as a fresh one would.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "kvrdml_fixtures.h"
#include "local_fixtures.h"

namespace kvr::test {
namespace {

constexpr const char16_t* FillAnswers =
    u"INSERT INTO \"Answers\" (\"InspectionsID\", \"QuestionsID\") SELECT 5, Q.\"ID\" FROM \"Questions\" Q "
    u"WHERE Q.\"ID\" > 0 AND NOT Q.\"ID\" IN (SELECT \"QuestionsID\" FROM \"Answers\" WHERE "
    u"\"InspectionsID\" = 5)";

class StatementRerunTest : public DMLTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    DMLTest::SetUp();
    Session->SetStatementCacheSize(GetParam());
    Run(u"CREATE TABLE \"Questions\" (\"ID\" INTEGER, \"Score\" INTEGER)");
    Run(u"CREATE TABLE \"Answers\" (\"InspectionsID\" INTEGER, \"QuestionsID\" INTEGER)");
    std::vector<std::vector<int32_t>> Rows;
    for (int32_t ID = 1; ID <= 12; ++ID) Rows.push_back({ID, 0});
    InsertRows(u"Questions", {u"ID", u"Score"}, Rows);
  }
  // SQL run by another session of the same engine, through its own database manager.
  void ExecFromOtherSession(std::u16string_view SQL) {
    auto Other = OpenOtherSession(Engine, Folder);
    TKVRDatabaseManager* OtherDatabase = Other->OpenDatabase(u"D", ltShared);
    static_cast<TKVRLocalDatabaseManager*>(OtherDatabase)->ExecuteStatement(SQL);
    Other->CloseDatabase(OtherDatabase);
  }
  // The first column of every row of a prepared SELECT's next execution, ascending.
  static std::vector<int32_t> FirstColumn(TKVRStatementManager& Statement, bool Live) {
    Statement.SetWantLiveResult(Live);
    std::unique_ptr<TKVRCursor> Cursor(Statement.Execute());
    EXPECT_EQ(Statement.LiveResult(), Live);
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    TKVRCursorColumn& Column = *Cursor->CursorColumns().GetCursorColumn(0);
    std::vector<int32_t> IDs;
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      IDs.push_back(Row->Values().Items(Column.SourceColumn()->Position())->AsInteger());
    }
    std::sort(IDs.begin(), IDs.end());
    return IDs;
  }
  int32_t CountOf(std::u16string_view Table) { return static_cast<int32_t>(RowsOf(Table, {u"ID"}).size()); }
  int32_t AnswerCount() { return static_cast<int32_t>(RowsOf(u"Answers", {u"QuestionsID"}).size()); }
};

// The same manager run again: its own inserts, and a delete by another statement, change what the
// sub-query over the target table gives.
TEST_P(StatementRerunTest, AnInsertSelectRunAgainSeesTheRowsOfItsTarget) {
  TDMLStatement Fill(*Database, FillAnswers);
  ASSERT_TRUE(Fill.Execute());
  EXPECT_EQ(Fill.Rows(), 12);
  ASSERT_TRUE(Fill.Execute());
  EXPECT_EQ(Fill.Rows(), 0) << "every question has its answer";
  EXPECT_EQ(Exec(u"DELETE FROM \"Answers\" WHERE \"QuestionsID\" > 5"), 7);
  ASSERT_TRUE(Fill.Execute());
  EXPECT_EQ(Fill.Rows(), 7) << "only the deleted answers are made again";
  EXPECT_EQ(AnswerCount(), 12);
}

// Each run a statement of its own with the same text, as a framework query's ExecSQL runs it; with a
// statement cache the manager of the first run is handed out again.
TEST_P(StatementRerunTest, TheSameTextRunAgainSeesTheChangesInBetween) {
  struct TStep {
    const char16_t* Change;  // run before the statement; nullptr for none
    const char16_t* SQL;
    int32_t Rows;
  } Steps[] = {
      {nullptr, FillAnswers, 12},
      {nullptr, FillAnswers, 0},
      {u"DELETE FROM \"Answers\" WHERE \"QuestionsID\" > 5", FillAnswers, 7},
      {nullptr, FillAnswers, 0},
      // UPDATE and DELETE whose sub-queries read a table the statement does not change.
      {nullptr,
       u"UPDATE \"Questions\" SET \"Score\" = 1 WHERE \"ID\" IN (SELECT \"QuestionsID\" FROM \"Answers\" "
       u"WHERE \"QuestionsID\" > 10)",
       2},
      {u"DELETE FROM \"Answers\" WHERE \"QuestionsID\" = 12",
       u"UPDATE \"Questions\" SET \"Score\" = 1 WHERE \"ID\" IN (SELECT \"QuestionsID\" FROM \"Answers\" "
       u"WHERE \"QuestionsID\" > 10)",
       1},
      {nullptr, u"DELETE FROM \"Questions\" WHERE NOT \"ID\" IN (SELECT \"QuestionsID\" FROM \"Answers\")",
       1},
      {u"DELETE FROM \"Answers\" WHERE \"QuestionsID\" = 11",
       u"DELETE FROM \"Questions\" WHERE NOT \"ID\" IN (SELECT \"QuestionsID\" FROM \"Answers\")", 1},
      {u"UPDATE \"Answers\" SET \"QuestionsID\" = 99 WHERE \"QuestionsID\" = 10",
       u"DELETE FROM \"Questions\" WHERE NOT \"ID\" IN (SELECT \"QuestionsID\" FROM \"Answers\")", 1},
  };
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(Utf8(std::u16string(Step.Change ? Step.Change : u"")) + " then " + Utf8(Step.SQL));
    if (Step.Change != nullptr) Exec(Step.Change);
    EXPECT_EQ(Exec(Step.SQL), Step.Rows);
  }
  EXPECT_EQ(CountOf(u"Questions"), 9);
}

// A live query run again hands its caller the cursor freed last; the rows it shows are those a new
// cursor would show after a row posted through that cursor, a row another statement changed, or a
// change to the table only its sub-query reads.
TEST_P(StatementRerunTest, ALiveQueryRunAgainShowsTheRowsChangedInBetween) {
  const char16_t* Texts[] = {
      u"SELECT \"ID\" FROM \"Questions\" WHERE \"Score\" = 0",
      u"SELECT \"ID\" FROM \"Questions\" WHERE \"Score\" = 0 AND NOT \"ID\" IN (SELECT \"QuestionsID\" FROM "
      u"\"Answers\")",
  };
  Exec(u"INSERT INTO \"Answers\" (\"QuestionsID\") VALUES (3)");
  for (const char16_t* Text : Texts) {
    SCOPED_TRACE(Utf8(Text));
    TKVRStatementManager* Statement = Database->PrepareStatement(Text);
    auto Run = [&](const std::function<void(TKVRCursor&)>& Change = nullptr) {
      std::vector<int32_t> IDs = FirstColumn(*Statement, true);
      if (Change) {
        // The cursor freed last is the one the next execution takes back.
        std::unique_ptr<TKVRCursor> Cursor(Statement->Execute());
        Change(*Cursor);
      }
      return IDs;
    };
    const bool Sub = Text != Texts[0];
    auto Expected = [&](std::vector<int32_t> IDs) {
      if (Sub) IDs.erase(std::remove(IDs.begin(), IDs.end(), 3), IDs.end());
      return IDs;
    };
    std::vector<int32_t> IDs = Run([](TKVRCursor& Cursor) {
      // Posted through the live cursor itself.
      std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
      Row->Initialize();
      Row->Values().Items(Cursor.Columns().FindByName(u"ID", true)->Position())->SetAsInteger(20);
      Row->Values().Items(Cursor.Columns().FindByName(u"Score", true)->Position())->SetAsInteger(0);
      ASSERT_TRUE(Cursor.Insert(*Row));
    });
    EXPECT_EQ(IDs, Expected({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(Run(), Expected({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 20}))
        << "the row posted through the cursor";
    Exec(u"UPDATE \"Questions\" SET \"Score\" = 1 WHERE \"ID\" = 2");
    EXPECT_EQ(Run(), Expected({1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 20})) << "a row another statement changed";
    Exec(u"INSERT INTO \"Answers\" (\"QuestionsID\") VALUES (4)");
    const std::vector<int32_t> Answered = Sub ? std::vector<int32_t>{1, 5, 6, 7, 8, 9, 10, 11, 12, 20}
                                              : std::vector<int32_t>{1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 20};
    EXPECT_EQ(Run(), Answered) << "a change to the table the sub-query reads";
    Exec(u"DELETE FROM \"Questions\" WHERE \"ID\" = 20");
    Exec(u"UPDATE \"Questions\" SET \"Score\" = 0 WHERE \"ID\" = 2");
    Exec(u"DELETE FROM \"Answers\" WHERE \"QuestionsID\" = 4");
    EXPECT_EQ(Run(), Expected({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    Database->FreeStatementManager(Statement);
  }
}

// Live or copied, a prepared query whose sub-query reads a table this or another session changed shows
// the change at its next execution, and what it shows stays while nothing changed.
TEST_P(StatementRerunTest, AQueryRunAgainSeesAChangeToItsSubQuerysTable) {
  const char16_t* Texts[] = {
      u"SELECT \"ID\" FROM \"Questions\" WHERE \"ID\" < 6 AND \"ID\" IN (SELECT \"QuestionsID\" FROM "
      u"\"Answers\")",
      u"SELECT \"ID\" FROM \"Questions\" WHERE \"ID\" < 6 AND NOT \"ID\" IN (SELECT \"QuestionsID\" FROM "
      u"\"Answers\")",
  };
  for (const char16_t* Text : Texts) {
    const bool Negated = Text != Texts[0];
    // The rows of the query when Answers holds Answered, among questions 1 to 5.
    auto Expected = [Negated](std::vector<int32_t> Answered) {
      std::vector<int32_t> Result;
      for (int32_t ID = 1; ID < 6; ++ID)
        if ((std::find(Answered.begin(), Answered.end(), ID) != Answered.end()) != Negated)
          Result.push_back(ID);
      return Result;
    };
    TKVRStatementManager* Statement = Database->PrepareStatement(Text);
    for (bool Live : {true, false}) {
      for (bool Other : {false, true}) {
        SCOPED_TRACE(Utf8(Text) + (Live ? " live" : " copied") +
                     (Other ? ", another session" : ", this session"));
        auto Change = [&](std::u16string_view SQL) {
          if (Other)
            ExecFromOtherSession(SQL);
          else
            Exec(SQL);
        };
        Exec(u"DELETE FROM \"Answers\"");
        EXPECT_EQ(FirstColumn(*Statement, Live), Expected({}));
        Change(u"INSERT INTO \"Answers\" (\"QuestionsID\") VALUES (2), (4), (9)");
        EXPECT_EQ(FirstColumn(*Statement, Live), Expected({2, 4}));
        EXPECT_EQ(FirstColumn(*Statement, Live), Expected({2, 4}));
        Change(u"UPDATE \"Answers\" SET \"QuestionsID\" = 5 WHERE \"QuestionsID\" = 9");
        EXPECT_EQ(FirstColumn(*Statement, Live), Expected({2, 4, 5}));
      }
    }
    Database->FreeStatementManager(Statement);
  }
}

INSTANTIATE_TEST_SUITE_P(Cache, StatementRerunTest, ::testing::Values(0, 16),
                         [](const ::testing::TestParamInfo<int32_t>& Info) {
                           return Info.param == 0 ? std::string("Uncached") : std::string("Cached");
                         });

}  // namespace
}  // namespace kvr::test
