// Live results over an index whose filter comes from a comparison or BETWEEN on that index: the
// cursor walks only the keys between the first and last row the condition found, yet shows exactly
// the rows of the condition in both directions, keeps rows its own edits add (also where they fall
// outside that span) and rows another session adds, and reports no key range of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/local/cursor/kvrfilterlist.h"
#include "engine/local/interp/kvrlocalstmtmgr.h"
#include "engine/storage/kvrindexfile.h"
#include "engine/storage/kvrindexkey.h"
#include "engine/values/kvrcolumns.h"
#include "kvrquery_fixtures.h"
#include "local_fixtures.h"

namespace kvr::test {
namespace {

// Frees a statement prepared straight through the database manager at the end of its test.
struct TQuerySpanStatementFree {
  TKVRLocalDatabaseManager& Database;
  TKVRStatementManager* Statement;
  ~TQuerySpanStatementFree() { Database.FreeStatementManager(Statement); }
};

class QuerySpanTest : public QueryTest {
 protected:
  // Rows K = 2, 4, ..., 60 (a gap after each key), V = K mod 7.
  void SetUp() override {
    QueryTest::SetUp();
    Run(u"CREATE TABLE \"S\" (\"K\" INTEGER NOT NULL, \"V\" INTEGER, PRIMARY KEY (\"K\"))");
    Run(u"CREATE INDEX \"ByV\" ON \"S\" (\"V\" DESC)");
    std::vector<std::u16string> Texts;
    for (int32_t K = 2; K <= 60; K += 2) {
      Texts.push_back(Utf8ToUtf16(std::to_string(K)));
      Texts.push_back(Utf8ToUtf16(std::to_string(K % 7)));
    }
    std::vector<std::vector<const char16_t*>> Rows;
    for (size_t I = 0; I < Texts.size(); I += 2) Rows.push_back({Texts[I].c_str(), Texts[I + 1].c_str()});
    Insert(u"S", {u"K", u"V"}, Rows);
  }

  // The K of every row the oracle accepts, ascending.
  static std::vector<int32_t> Expected(const std::function<bool(int32_t K, int32_t V)>& Accepts) {
    std::vector<int32_t> Keys;
    for (int32_t K = 2; K <= 60; K += 2)
      if (Accepts(K, K % 7)) Keys.push_back(K);
    return Keys;
  }

  // K of the current row of a cursor whose first visible column is K.
  static int32_t KeyOf(TKVRLocalCursor& Cursor, TKVRCursorRow& Row) {
    Cursor.GetCurrentRow(Row, false);
    return Row.Values().Items(Cursor.CursorColumns().GetCursorColumn(0)->SourceColumn()->Position())->AsInteger();
  }
  static std::vector<int32_t> Forward(TKVRLocalCursor& Cursor) {
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    std::vector<int32_t> Keys;
    for (Cursor.First(); !Cursor.EoF(); Cursor.Next()) Keys.push_back(KeyOf(Cursor, *Row));
    return Keys;
  }
  static std::vector<int32_t> Backward(TKVRLocalCursor& Cursor) {
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    std::vector<int32_t> Keys;
    for (Cursor.Last(); !Cursor.BoF(); Cursor.Prior()) Keys.push_back(KeyOf(Cursor, *Row));
    return Keys;
  }
  // Rows K = 62, 64, ..., 400 with V 9: one row is then under 1% of the table.
  void AddRowsUpTo400() {
    std::vector<std::u16string> Texts;
    for (int32_t K = 62; K <= 400; K += 2) Texts.push_back(Utf8ToUtf16(std::to_string(K)));
    std::vector<std::vector<const char16_t*>> Rows;
    for (const std::u16string& Text : Texts) Rows.push_back({Text.c_str(), u"9"});
    Insert(u"S", {u"K", u"V"}, Rows);
  }
  // Runs SQL in a session of its own, closed afterwards.
  void RunInOtherSession(const char16_t* SQL) {
    auto Other = OpenOtherSession(Engine, Folder);
    auto* OtherDatabase = static_cast<TKVRLocalDatabaseManager*>(Other->OpenDatabase(u"D", ltShared));
    OtherDatabase->ExecuteStatement(SQL);
    TKVRDatabaseManager* Closing = OtherDatabase;
    Other->CloseDatabase(Closing);
  }
  static std::vector<int32_t> SortedKeys(std::vector<int32_t> Keys) {
    std::sort(Keys.begin(), Keys.end());
    return Keys;
  }
  // Both walks show exactly Keys (forward in the cursor's order, backward the same reversed), the row
  // count agrees, and stepping past either end leaves the cursor on the last row it showed.
  static void ExpectWalks(TKVRLocalCursor& Cursor, const std::vector<int32_t>& Keys) {
    const std::vector<int32_t> Ahead = Forward(Cursor);
    EXPECT_EQ(SortedKeys(Ahead), Keys);
    std::vector<int32_t> Back = Backward(Cursor);
    std::reverse(Back.begin(), Back.end());
    EXPECT_EQ(Back, Ahead);
    EXPECT_EQ(Cursor.RowCount(), static_cast<int32_t>(Keys.size()));
    if (Ahead.empty()) return;
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    Cursor.Last();
    Cursor.Next();
    EXPECT_TRUE(Cursor.EoF());
    EXPECT_EQ(KeyOf(Cursor, *Row), Ahead.back());
    Cursor.First();
    Cursor.Prior();
    EXPECT_TRUE(Cursor.BoF());
    EXPECT_EQ(KeyOf(Cursor, *Row), Ahead.front());
  }
};

TEST_F(QuerySpanTest, AWalkOverTheConditionsIndexShowsExactlyItsRows) {
  struct TCase {
    const char16_t* Where;
    std::function<bool(int32_t, int32_t)> Accepts;
    const char16_t* OrderBy = u"";
  } Cases[] = {
      {u"\"K\" BETWEEN 9 AND 21", [](int32_t K, int32_t) { return K >= 9 && K <= 21; }},
      {u"\"K\" BETWEEN 10 AND 20", [](int32_t K, int32_t) { return K >= 10 && K <= 20; }},
      {u"\"K\" BETWEEN 21 AND 9", [](int32_t, int32_t) { return false; }},
      {u"\"K\" >= 50", [](int32_t K, int32_t) { return K >= 50; }},
      {u"\"K\" > 50", [](int32_t K, int32_t) { return K > 50; }},
      {u"\"K\" <= 7", [](int32_t K, int32_t) { return K <= 7; }},
      {u"\"K\" < 6", [](int32_t K, int32_t) { return K < 6; }},
      {u"\"K\" = 30", [](int32_t K, int32_t) { return K == 30; }},
      {u"\"K\" = 31", [](int32_t, int32_t) { return false; }},
      {u"\"K\" = 2", [](int32_t K, int32_t) { return K == 2; }},
      {u"\"K\" = 60", [](int32_t K, int32_t) { return K == 60; }},
      {u"\"K\" BETWEEN 10 AND 40 AND \"V\" = 2", [](int32_t K, int32_t V) { return K >= 10 && K <= 40 && V == 2; }},
      {u"\"V\" = 2 AND \"K\" <= 30", [](int32_t K, int32_t V) { return V == 2 && K <= 30; }},
      {u"\"K\" BETWEEN 10 AND 20 OR \"K\" = 50", [](int32_t K, int32_t) { return (K >= 10 && K <= 20) || K == 50; }},
      {u"NOT (\"K\" BETWEEN 10 AND 50)", [](int32_t K, int32_t) { return K < 10 || K > 50; }},
      {u"\"K\" <> 30", [](int32_t K, int32_t) { return K != 30; }},
      {u"\"V\" BETWEEN 2 AND 3", [](int32_t, int32_t V) { return V >= 2 && V <= 3; }, u" ORDER BY \"V\" DESC"},
      {u"\"V\" >= 5", [](int32_t, int32_t V) { return V >= 5; }, u" ORDER BY \"V\" DESC"},
      {u"\"V\" = 0", [](int32_t, int32_t V) { return V == 0; }, u" ORDER BY \"V\" DESC"},
      {u"\"K\" BETWEEN 10 AND 30", [](int32_t K, int32_t) { return K >= 10 && K <= 30; }, u" ORDER BY \"V\" DESC"},
  };
  for (const TCase& C : Cases) {
    const std::u16string SQL = u"SELECT \"K\", \"V\" FROM \"S\" WHERE " + std::u16string(C.Where) + C.OrderBy;
    SCOPED_TRACE(Utf8(SQL));
    TQueryRun R(*Database, SQL);
    ASSERT_TRUE(R.Execute(true));
    ASSERT_TRUE(R.Query().LiveResult());
    TKVRLocalCursor& Cursor = *R.Cursor();
    ExpectWalks(Cursor, Expected(C.Accepts));
    EXPECT_FALSE(Cursor.RangeInEffect() && std::u16string(C.OrderBy).empty() && Expected(C.Accepts).size() > 1)
        << "the span is no key range of the cursor";
  }
}

// Rows the cursor's own inserts add count at once, also between the condition's bounds but beyond
// the first and last row it found; so do rows another session adds there.
TEST_F(QuerySpanTest, RowsAddedBeyondTheFoundRowsAreShown) {
  TQueryRun R(*Database, u"SELECT \"K\", \"V\" FROM \"S\" WHERE \"K\" BETWEEN 7 AND 23");
  ASSERT_TRUE(R.Execute(true));
  TKVRLocalCursor& Cursor = *R.Cursor();
  ExpectWalks(Cursor, {8, 10, 12, 14, 16, 18, 20, 22});
  const int32_t KPosition = Cursor.Columns().FindByName(u"K", true)->Position();
  for (int32_t K : {7, 23, 15}) {
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    Cursor.InitializeRow(*Row);
    Row->Values().Items(KPosition)->SetAsInteger(K);
    ASSERT_TRUE(Cursor.Insert(*Row));
  }
  ExpectWalks(Cursor, {7, 8, 10, 12, 14, 15, 16, 18, 20, 22, 23});
  InsertFromOtherSession(u"S", {u"K", u"V"}, {{u"21", u"0"}, {u"1", u"0"}, {u"61", u"0"}});
  ExpectWalks(Cursor, {7, 8, 10, 12, 14, 15, 16, 18, 20, 21, 22, 23});
  // A row moved out of the span by an update leaves the result; one moved into it joins.
  std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
  Cursor.First();
  Cursor.GetCurrentRow(*Row, false);
  Row->Values().Items(KPosition)->SetAsInteger(3);
  ASSERT_TRUE(Cursor.Update(*Row));
  ExpectWalks(Cursor, {8, 10, 12, 14, 15, 16, 18, 20, 21, 22, 23});
}

// A condition on the active index that finds no row: both walks end with no row, and rows that match
// it later, added by the cursor itself or by another session, are shown.
TEST_F(QuerySpanTest, AConditionThatFindsNoRowShowsRowsAddedLater) {
  struct TCase {
    const char16_t* Where;
    const char16_t* OwnKey;
    const char16_t* OtherKey;
  } Cases[] = {
      {u"\"K\" = 31", u"31", u"31"},
      {u"\"K\" > 60", u"61", u"70"},
      {u"\"K\" >= 61", u"64", u"61"},
      {u"\"K\" < 2", u"1", u"-5"},
      {u"\"K\" <= 1", u"0", u"1"},
      {u"\"K\" BETWEEN 62 AND 65", u"65", u"62"},
      {u"\"K\" BETWEEN 21 AND 9", nullptr, nullptr},
      {u"\"K\" = 31 AND \"V\" = 3", u"31", u"31"},
      {u"\"V\" = 3 AND \"K\" BETWEEN 61 AND 63", u"63", u"61"},
  };
  for (const TCase& C : Cases) {
    const std::u16string SQL = u"SELECT \"K\", \"V\" FROM \"S\" WHERE " + std::u16string(C.Where);
    SCOPED_TRACE(Utf8(SQL));
    TQueryRun R(*Database, SQL);
    ASSERT_TRUE(R.Execute(true));
    ASSERT_TRUE(R.Query().LiveResult());
    TKVRLocalCursor& Cursor = *R.Cursor();
    ExpectWalks(Cursor, {});
    Cursor.First();
    EXPECT_TRUE(Cursor.EoF() && Cursor.BoF());
    Cursor.Last();
    EXPECT_TRUE(Cursor.EoF() && Cursor.BoF());
    if (C.OwnKey == nullptr) continue;
    const int32_t KPosition = Cursor.Columns().FindByName(u"K", true)->Position();
    const int32_t VPosition = Cursor.Columns().FindByName(u"V", true)->Position();
    const int32_t Own = std::stoi(Utf8(C.OwnKey));
    const int32_t Other = std::stoi(Utf8(C.OtherKey));
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    Cursor.InitializeRow(*Row);
    Row->Values().Items(KPosition)->SetAsInteger(Own);
    Row->Values().Items(VPosition)->SetAsInteger(3);
    ASSERT_TRUE(Cursor.Insert(*Row));
    ExpectWalks(Cursor, {Own});
    if (Other == Own) {
      // The same key again comes from the other session after the cursor's row left.
      Cursor.First();
      Cursor.GetCurrentRow(*Row, false);
      ASSERT_TRUE(Cursor.Delete(*Row));
      ExpectWalks(Cursor, {});
    }
    InsertFromOtherSession(u"S", {u"K", u"V"}, {{C.OtherKey, u"3"}});
    ExpectWalks(Cursor, SortedKeys(Other == Own ? std::vector<int32_t>{Other} : std::vector<int32_t>{Own, Other}));
    // The rows of one case are gone before the next.
    for (Cursor.First(); !Cursor.EoF(); Cursor.First()) {
      Cursor.GetCurrentRow(*Row, false);
      ASSERT_TRUE(Cursor.Delete(*Row));
    }
    ExpectWalks(Cursor, {});
  }
}

// A filter that leaves at most 1% of the rows gives the cursor the range of their smallest and
// largest key; one row found through one whole key of the primary key has that key as both ends.
TEST_F(QuerySpanTest, AFewRowsGiveTheRangeOfTheirKeys) {
  std::vector<std::u16string> Texts;
  for (int32_t K = 62; K <= 400; K += 2) Texts.push_back(Utf8ToUtf16(std::to_string(K)));
  std::vector<std::vector<const char16_t*>> Rows;
  for (const std::u16string& Text : Texts) Rows.push_back({Text.c_str(), u"9"});
  Insert(u"S", {u"K", u"V"}, Rows);
  struct TCase {
    const char16_t* Where;
    std::vector<int32_t> Keys;
    int32_t Start;
    int32_t End;
  } Cases[] = {
      {u"\"K\" = 40", {40}, 40, 40},
      {u"\"K\" BETWEEN 39 AND 41", {40}, 40, 40},
      {u"\"K\" BETWEEN 38 AND 44 AND \"V\" = 0", {42}, 42, 42},
      {u"\"K\" >= 398", {398, 400}, 398, 400},
      {u"\"V\" = 9 AND \"K\" = 100", {100}, 100, 100},
      {u"\"V\" = 1 AND \"K\" <= 20", {8}, 8, 8},
      // Two walks of one index: each condition's span is its own.
      {u"\"K\" >= 100 AND \"K\" <= 100", {100}, 100, 100},
      {u"\"K\" <= 398 AND \"K\" >= 396", {396, 398}, 396, 398},
  };
  for (const TCase& C : Cases) {
    const std::u16string SQL = u"SELECT \"K\", \"V\" FROM \"S\" WHERE " + std::u16string(C.Where);
    SCOPED_TRACE(Utf8(SQL));
    TQueryRun R(*Database, SQL);
    ASSERT_TRUE(R.Execute(true));
    TKVRLocalCursor& Cursor = *R.Cursor();
    ExpectWalks(Cursor, C.Keys);
    ASSERT_TRUE(Cursor.RangeInEffect());
    ASSERT_EQ(Cursor.RangeStartValues()->Count(), 1);
    EXPECT_EQ(Cursor.RangeStartValues()->Items(0)->AsInteger(), C.Start);
    EXPECT_EQ(Cursor.RangeEndValues()->Items(0)->AsInteger(), C.End);
    EXPECT_EQ(Cursor.RangeStartValues()->RowID(), 0);
    EXPECT_EQ(Cursor.RangeEndValues()->RowID(), 0);
  }
}

// A prepared statement executed again with other parameter values shows the rows of the new values.
TEST_F(QuerySpanTest, NewParameterValuesGiveTheirOwnRows) {
  struct TCase {
    int32_t Low;
    int32_t High;
  } Cases[] = {{9, 21}, {40, 44}, {1, 3}, {59, 100}, {31, 31}, {30, 30}, {22, 8}};
  Session->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
  TKVRStatementManager* Statement =
      Database->PrepareStatement(u"SELECT \"K\", \"V\" FROM \"S\" WHERE \"K\" BETWEEN ? AND ?");
  const TQuerySpanStatementFree Free{*Database, Statement};
  ASSERT_EQ(Statement->ParamValues().Count(), 2);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Low) + ".." + std::to_string(C.High));
    Statement->ParamValues().Items(0)->SetAsInteger(C.Low);
    Statement->ParamValues().Items(1)->SetAsInteger(C.High);
    std::unique_ptr<TKVRLocalCursor> Cursor(dynamic_cast<TKVRLocalCursor*>(Statement->Execute()));
    ASSERT_NE(Cursor, nullptr);
    ExpectWalks(*Cursor, Expected([&](int32_t K, int32_t) { return K >= C.Low && K <= C.High; }));
  }
}

// A point lookup on the primary key, prepared once and executed again with each key: the row of
// the key (none for a missing key), also when another session added the key between executions; the
// cursor's range is the one key, and a cursor kept past the next execution still shows its own row.
TEST_F(QuerySpanTest, APointLookupExecutedAgainShowsTheRowOfEachKey) {
  // Enough rows that one of them is under 1% of the table: the cursor then takes the key as its range.
  AddRowsUpTo400();
  Session->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
  TKVRStatementManager* Statement = Database->PrepareStatement(u"SELECT \"K\", \"V\" FROM \"S\" WHERE \"K\" = ?");
  const TQuerySpanStatementFree Free{*Database, Statement};
  struct TCase {
    int32_t Key;
    const char16_t* AddedBefore;  // a key another session adds before this execution
    std::vector<int32_t> Keys;
  } Cases[] = {{40, nullptr, {40}}, {2, nullptr, {2}},     {60, nullptr, {60}}, {41, nullptr, {}},
               {41, u"41", {41}},   {40, nullptr, {40}},   {0, nullptr, {}},    {61, u"61", {61}},
               {400, nullptr, {400}}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Key));
    if (C.AddedBefore != nullptr) InsertFromOtherSession(u"S", {u"K", u"V"}, {{C.AddedBefore, u"5"}});
    Statement->ParamValues().Items(0)->SetAsInteger(C.Key);
    std::unique_ptr<TKVRLocalCursor> Cursor(dynamic_cast<TKVRLocalCursor*>(Statement->Execute()));
    ASSERT_NE(Cursor, nullptr);
    // The query stood the cursor on its row already: the caller's First reads it again.
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    if (!C.Keys.empty()) {
      EXPECT_EQ(KeyOf(*Cursor, *Row), C.Keys.front());
      ASSERT_TRUE(Cursor->RangeInEffect());
      EXPECT_EQ(Cursor->RangeStartValues()->Items(0)->AsInteger(), C.Key);
      EXPECT_EQ(Cursor->RangeEndValues()->Items(0)->AsInteger(), C.Key);
      // The bound of the one row is taken from the key alone: no expression range is made active.
      bool Bound = false;
      for (int32_t L = 0; L < Cursor->FilterLayerCount(); ++L) {
        Bound = Bound || Cursor->FilterLayers(L).BoundRangeActive();
        EXPECT_FALSE(Cursor->FilterLayers(L).ExprRangeActive()) << L;
      }
      EXPECT_TRUE(Bound);
    }
    ExpectWalks(*Cursor, C.Keys);
  }
  // A row another session deletes after the execution is gone at the caller's First, and one it
  // adds with the key is there.
  for (const char16_t* Change : {u"DELETE FROM \"S\" WHERE \"K\" = 20", u"INSERT INTO \"S\" VALUES (20, 6)"}) {
    SCOPED_TRACE(Utf8(Change));
    Statement->ParamValues().Items(0)->SetAsInteger(20);
    std::unique_ptr<TKVRLocalCursor> Cursor(dynamic_cast<TKVRLocalCursor*>(Statement->Execute()));
    ASSERT_NE(Cursor, nullptr);
    const bool Deleting = Change[0] == u'D';
    EXPECT_EQ(Cursor->EoF(), !Deleting);
    RunInOtherSession(Change);
    ExpectWalks(*Cursor, Deleting ? std::vector<int32_t>{} : std::vector<int32_t>{20});
  }
  // Two cursors of the statement at once: the first keeps its row.
  Statement->ParamValues().Items(0)->SetAsInteger(10);
  std::unique_ptr<TKVRLocalCursor> First(dynamic_cast<TKVRLocalCursor*>(Statement->Execute()));
  Statement->ParamValues().Items(0)->SetAsInteger(12);
  std::unique_ptr<TKVRLocalCursor> Second(dynamic_cast<TKVRLocalCursor*>(Statement->Execute()));
  ASSERT_NE(First, nullptr);
  ASSERT_NE(Second, nullptr);
  ExpectWalks(*Second, {12});
  ExpectWalks(*First, {10});
}

// A point lookup's Next after its row ends at EoF on that row, again after a further Next and after
// a First; also when another session changed the table between the First and the Next: a row it
// adds with another key is not shown, one that takes the key (after a delete) is the cursor's row.
TEST_F(QuerySpanTest, APointLookupsNextEndsOnItsRow) {
  AddRowsUpTo400();
  Session->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
  TKVRStatementManager* Statement = Database->PrepareStatement(u"SELECT \"K\", \"V\" FROM \"S\" WHERE \"K\" = ?");
  const TQuerySpanStatementFree Free{*Database, Statement};
  struct TCase {
    const char16_t* Between;  // run by another session between the First and the Next
    int32_t V;                // the row's V after it
  } Cases[] = {{nullptr, 30 % 7},
               {u"INSERT INTO \"S\" VALUES (31, 1)", 30 % 7},
               {u"UPDATE \"S\" SET \"V\" = 5 WHERE \"K\" = 30", 5}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Between == nullptr ? "unchanged" : Utf8(C.Between));
    Statement->ParamValues().Items(0)->SetAsInteger(30);
    std::unique_ptr<TKVRLocalCursor> Cursor(dynamic_cast<TKVRLocalCursor*>(Statement->Execute()));
    ASSERT_NE(Cursor, nullptr);
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    const int32_t VPosition = Cursor->CursorColumns().GetCursorColumn(1)->SourceColumn()->Position();
    Cursor->First();
    ASSERT_FALSE(Cursor->EoF());
    EXPECT_EQ(KeyOf(*Cursor, *Row), 30);
    if (C.Between != nullptr) RunInOtherSession(C.Between);
    for (int32_t Step = 0; Step < 2; ++Step) {
      Cursor->Next();
      EXPECT_TRUE(Cursor->EoF());
      EXPECT_FALSE(Cursor->BoF());
      EXPECT_EQ(KeyOf(*Cursor, *Row), 30);
      EXPECT_EQ(Row->Values().Items(VPosition)->AsInteger(), C.V);
    }
    Cursor->First();
    EXPECT_FALSE(Cursor->EoF());
    EXPECT_TRUE(Cursor->BoF());
    Cursor->Next();
    EXPECT_TRUE(Cursor->EoF());
    EXPECT_EQ(Cursor->RowCount(), 1);
  }
  // Deleted by another session after the First: the Next finds no row to stand on.
  Statement->ParamValues().Items(0)->SetAsInteger(32);
  std::unique_ptr<TKVRLocalCursor> Cursor(dynamic_cast<TKVRLocalCursor*>(Statement->Execute()));
  ASSERT_NE(Cursor, nullptr);
  Cursor->First();
  ASSERT_FALSE(Cursor->EoF());
  RunInOtherSession(u"DELETE FROM \"S\" WHERE \"K\" = 32");
  Cursor->Next();
  EXPECT_TRUE(Cursor->EoF());
  EXPECT_EQ(Cursor->RowCount(), 0);
  Cursor->First();
  EXPECT_TRUE(Cursor->EoF());
}

// A point lookup's First again after the caller's First shows the row as stored now: unchanged it is
// the same row, and a change between the two Firsts (by another session, by another statement of this
// session, by a delete and insert of the key, or by the cursor's own edit) is seen at the second.
TEST_F(QuerySpanTest, APointLookupsFirstAgainShowsTheRowAsStoredNow) {
  AddRowsUpTo400();
  Session->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
  TKVRStatementManager* Statement = Database->PrepareStatement(u"SELECT \"K\", \"V\" FROM \"S\" WHERE \"K\" = ?");
  const TQuerySpanStatementFree Free{*Database, Statement};
  enum TWho { wNone, wOtherSession, wThisSession, wOwnEdit };
  struct TCase {
    TWho Who;
    const char16_t* Change;
    const char16_t* ThenChange;
    int32_t V;  // the row's V at the second First; -1: no row
  } Cases[] = {{wNone, nullptr, nullptr, 30 % 7},
               {wOtherSession, u"UPDATE \"S\" SET \"V\" = 11 WHERE \"K\" = 30", nullptr, 11},
               {wThisSession, u"UPDATE \"S\" SET \"V\" = 12 WHERE \"K\" = 30", nullptr, 12},
               {wThisSession, u"DELETE FROM \"S\" WHERE \"K\" = 30", u"INSERT INTO \"S\" VALUES (30, 13)", 13},
               {wOwnEdit, nullptr, nullptr, 113},
               {wOtherSession, u"DELETE FROM \"S\" WHERE \"K\" = 30", nullptr, -1}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Change == nullptr ? std::string(C.Who == wNone ? "unchanged" : "own edit") : Utf8(C.Change));
    Statement->ParamValues().Items(0)->SetAsInteger(30);
    std::unique_ptr<TKVRLocalCursor> Cursor(dynamic_cast<TKVRLocalCursor*>(Statement->Execute()));
    ASSERT_NE(Cursor, nullptr);
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    const int32_t VPosition = Cursor->CursorColumns().GetCursorColumn(1)->SourceColumn()->Position();
    Cursor->First();
    ASSERT_FALSE(Cursor->EoF());
    EXPECT_EQ(KeyOf(*Cursor, *Row), 30);
    for (const char16_t* Change : {C.Change, C.ThenChange}) {
      if (Change == nullptr) continue;
      if (C.Who == wOtherSession) RunInOtherSession(Change);
      if (C.Who == wThisSession) Database->ExecuteStatement(Change);
    }
    if (C.Who == wOwnEdit) {
      Row->Values().Items(VPosition)->SetAsInteger(Row->Values().Items(VPosition)->AsInteger() + 100);
      ASSERT_TRUE(Cursor->Update(*Row));
    }
    for (int32_t Again = 0; Again < 2; ++Again) {
      Cursor->First();
      if (C.V < 0) {
        EXPECT_TRUE(Cursor->EoF());
        continue;
      }
      ASSERT_FALSE(Cursor->EoF());
      EXPECT_TRUE(Cursor->BoF());
      EXPECT_EQ(KeyOf(*Cursor, *Row), 30);
      EXPECT_EQ(Row->Values().Items(VPosition)->AsInteger(), C.V);
    }
  }
}

// A point lookup's row under a key range the caller sets on its cursor: outside the range there is
// no row, inside it the row, and without it again the row; each First starts from the found entry.
TEST_F(QuerySpanTest, APointLookupsRowKeepsToARangeSetOnItsCursor) {
  AddRowsUpTo400();
  Session->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
  TKVRStatementManager* Statement = Database->PrepareStatement(u"SELECT \"K\", \"V\" FROM \"S\" WHERE \"K\" = ?");
  const TQuerySpanStatementFree Free{*Database, Statement};
  struct TCase {
    int32_t Low, High;
    std::vector<int32_t> Keys;
  } Cases[] = {{40, 50, {}}, {20, 40, {30}}, {30, 30, {30}}, {31, 400, {}}, {2, 28, {}}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Low) + ".." + std::to_string(C.High));
    Statement->ParamValues().Items(0)->SetAsInteger(30);
    std::unique_ptr<TKVRLocalCursor> Cursor(dynamic_cast<TKVRLocalCursor*>(Statement->Execute()));
    ASSERT_NE(Cursor, nullptr);
    ASSERT_FALSE(Cursor->EoF());
    const TKVRIndexKeyDef& Def =
        Cursor->TableManager().GetIndexManager()->IndexTable().IndexKeyDef(Cursor->ActiveIndex());
    auto Start = std::make_unique<TKVRContainedIndexKeyValues>(Cursor->CharacterSet(), Def);
    auto End = std::make_unique<TKVRContainedIndexKeyValues>(Cursor->CharacterSet(), Def);
    Start->Items(0)->SetAsInteger(C.Low);
    End->Items(0)->SetAsInteger(C.High);
    Cursor->SetRange(*Start, *End);
    ExpectWalks(*Cursor, C.Keys);
    Cursor->CancelRange();
    ExpectWalks(*Cursor, {30});
  }
}

// A point lookup's one row through the cursor's own edits: a change of its other column keeps it,
// a delete takes it out, an insert with the key brings it back; each next execution of the
// statement, with the cursor kept for it, shows the row of its own key alone.
TEST_F(QuerySpanTest, APointLookupsOwnEditsChangeItsOneRow) {
  AddRowsUpTo400();
  Session->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
  TKVRStatementManager* Statement = Database->PrepareStatement(u"SELECT \"K\", \"V\" FROM \"S\" WHERE \"K\" = ?");
  const TQuerySpanStatementFree Free{*Database, Statement};
  for (const int32_t Key : {40, 44, 40, 41}) {
    SCOPED_TRACE(Key);
    Statement->ParamValues().Items(0)->SetAsInteger(Key);
    std::unique_ptr<TKVRLocalCursor> Cursor(dynamic_cast<TKVRLocalCursor*>(Statement->Execute()));
    ASSERT_NE(Cursor, nullptr);
    const bool Found = Key % 2 == 0;
    ExpectWalks(*Cursor, Found ? std::vector<int32_t>{Key} : std::vector<int32_t>{});
    if (!Found) continue;
    const int32_t KPosition = Cursor->Columns().FindByName(u"K", true)->Position();
    const int32_t VPosition = Cursor->Columns().FindByName(u"V", true)->Position();
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    Cursor->First();
    Cursor->GetCurrentRow(*Row, false);
    Row->Values().Items(VPosition)->SetAsInteger(Row->Values().Items(VPosition)->AsInteger() + 100);
    ASSERT_TRUE(Cursor->Update(*Row));
    ExpectWalks(*Cursor, {Key});
    Cursor->First();
    Cursor->GetCurrentRow(*Row, false);
    ASSERT_TRUE(Cursor->Delete(*Row));
    ExpectWalks(*Cursor, {});
    Cursor->InitializeRow(*Row);
    Row->Values().Items(KPosition)->SetAsInteger(Key);
    Row->Values().Items(VPosition)->SetAsInteger(7);
    ASSERT_TRUE(Cursor->Insert(*Row));
    ExpectWalks(*Cursor, {Key});
    Cursor->First();
    Cursor->GetCurrentRow(*Row, false);
    EXPECT_EQ(Row->Values().Items(VPosition)->AsInteger(), 7);
  }
}

// A point lookup reads its filter and its row under one read lock of the table: the lock is given
// back when the execution ends, so that another session writes at once, and the next execution reads
// what it wrote (each write empties the caches, so every execution reads the files under the lock).
TEST_F(QuerySpanTest, APointLookupGivesItsReadLockBackWhenItsExecutionEnds) {
  AddRowsUpTo400();
  Session->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
  TKVRStatementManager* Statement = Database->PrepareStatement(u"SELECT \"K\", \"V\" FROM \"S\" WHERE \"K\" = ?");
  const TQuerySpanStatementFree Free{*Database, Statement};
  for (int32_t V = 1; V <= 3; ++V) {
    SCOPED_TRACE(V);
    RunInOtherSession(Utf8ToUtf16("UPDATE \"S\" SET \"V\" = " + std::to_string(V) + " WHERE \"K\" = 30").c_str());
    Statement->ParamValues().Items(0)->SetAsInteger(30);
    std::unique_ptr<TKVRLocalCursor> Cursor(dynamic_cast<TKVRLocalCursor*>(Statement->Execute()));
    ASSERT_NE(Cursor, nullptr);
    EXPECT_FALSE(Cursor->TableManager().SchemaObject()->LockState().Contains(lsReadLocked));
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    const int32_t VPosition = Cursor->CursorColumns().GetCursorColumn(1)->SourceColumn()->Position();
    ASSERT_FALSE(Cursor->EoF());
    EXPECT_EQ(KeyOf(*Cursor, *Row), 30);
    EXPECT_EQ(Row->Values().Items(VPosition)->AsInteger(), V);
  }
  // The same key again with nothing changed: the filter keeps its rows, its index walk no longer
  // stands on the row (the first cursor took that position over), and each cursor still finds it.
  for (int32_t Again = 0; Again < 2; ++Again) {
    Statement->ParamValues().Items(0)->SetAsInteger(30);
    std::unique_ptr<TKVRLocalCursor> Cursor(dynamic_cast<TKVRLocalCursor*>(Statement->Execute()));
    ASSERT_NE(Cursor, nullptr);
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    ASSERT_FALSE(Cursor->EoF());
    EXPECT_EQ(KeyOf(*Cursor, *Row), 30);
    ExpectWalks(*Cursor, {30});
  }
}

}  // namespace
}  // namespace kvr::test
