// Cached updates of local cursors: the hidden cache session with its published cache tables, the
// start, edit and apply cycle, cancelling, the refusal of a cursor without a primary key of its own
// and the cache database going with the owning session.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/kvrstrlist.h"
#include "engine/catalog/kvrcatobject.h"
#include "engine/local/session/kvrcachedupdates.h"
#include "kvrcursorstream_fixtures.h"

namespace kvr::test {
namespace {

class CachedUpdatesTest : public CursorStreamTest {
 protected:
  void SetUp() override {
    CursorStreamTest::SetUp();
    Start(csUnicode);
    Run(u"CREATE TABLE \"T\" (\"ID\" INTEGER NOT NULL, \"V\" VARCHAR(10), PRIMARY KEY (\"ID\"))");
    Run(u"CREATE TABLE \"Plain\" (\"ID\" INTEGER, \"V\" VARCHAR(10))");
    TKVRLocalCursor& T = Open(u"T");
    for (int32_t ID : {1, 2, 3}) Put(T, {{u"ID", IntegerToStr(ID)}, {u"V", u"v" + IntegerToStr(ID)}});
  }
  static TKVRLocalCursor& Cache(TKVRCursor* Cursor) { return dynamic_cast<TKVRLocalCursor&>(*Cursor); }
  static std::vector<std::string> Sorted(std::vector<std::string> Lines) {
    std::sort(Lines.begin(), Lines.end());
    return Lines;
  }
  std::vector<std::string> Table(TKVRLocalCursor& Cursor) { return Sorted(Rows(Cursor, {u"ID", u"V"})); }
  // Sets V of the row with ID, or deletes it, through Cursor.
  static void Change(TKVRLocalCursor& Cursor, int32_t ID, std::u16string_view V, bool Remove) {
    std::unique_ptr<TKVRCursorRow> Row = Cursor.CreateRow(true);
    for (Cursor.First(); !Cursor.EoF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*Row, false);
      if (Row->Values().Items(1)->AsInteger() != ID) continue;
      if (Remove) {
        Cursor.Delete(*Row);
      } else {
        Row->Values().Items(2)->SetAsString(V);
        Cursor.Update(*Row);
      }
      return;
    }
    FAIL() << "no row " << ID;
  }
  TKVRCachedUpdatesManager& Manager() { return *Session->GetCachedUpdatesManager(); }
  // The update stream the cache of Cursor holds now.
  std::string Recorded(TKVRLocalCursor& Cursor, bool WriteSize) {
    TKVRMemoryStream Stream(csUnicode);
    Manager().GetUpdatesForCursor(*Cursor.CachedUpdatesCursor(), Stream, WriteSize);
    return Bytes(Stream);
  }
  int32_t CacheTables() {
    TKVRLocalDatabaseManager* Cache = Manager().CacheSession()->CacheDatabaseManager();
    return dynamic_cast<TKVRCatalogSchema&>(*Cache->Catalog().DefaultSchema()).SchemaTemporaryTables().Count();
  }
  int32_t CacheFiles() {
    TKVRStringsList Names;
    Engine.MemoryFileManager().GetFileNames(u"*__Cursor__Cache*", true, Names);
    return Names.Count();
  }
};

TEST_F(CachedUpdatesTest, ACursorWithoutAPrimaryKeyOfItsOwnIsRefusedAndLeavesNoTable) {
  TKVRLocalCursor& Plain = Open(u"Plain");
  const auto [Message, Code] = Raised([&] { Plain.StartCachedUpdates(); });
  EXPECT_EQ(Utf8(Message),
            "Kestrel Error #1307 Error caching updates for the cursor Plain (Cursor does not have access to a primary "
            "key for the underlying table, view, or query)");
  EXPECT_EQ(CacheTables(), 0);
  EXPECT_EQ(Plain.CachedUpdatesCursor(), nullptr);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"242 1307"}));
}

TEST_F(CachedUpdatesTest, StartingCopiesTheRowsAndRecordsNothing) {
  TKVRLocalCursor& T = Open(u"T");
  TKVRLocalCursor& C = Cache(T.StartCachedUpdates());
  EXPECT_EQ(&C, T.CachedUpdatesCursor());
  EXPECT_EQ(Table(C), (std::vector<std::string>{"1:v1", "2:v2", "3:v3"}));
  EXPECT_EQ(Recorded(T, false), "");
  EXPECT_EQ(Recorded(T, true), Int32(0));
  EXPECT_EQ(CacheTables(), 1);
  // A second start keeps the same cache cursor and refills it from the table's rows now.
  Change(T, 2, u"changed", false);
  EXPECT_EQ(&Cache(T.StartCachedUpdates()), &C);
  EXPECT_EQ(Table(C), (std::vector<std::string>{"1:v1", "2:changed", "3:v3"}));
  EXPECT_EQ(Recorded(T, false), "");
  EXPECT_EQ(CacheTables(), 1);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(CachedUpdatesTest, EditsInTheCacheReachTheTableOnlyWhenApplied) {
  TKVRLocalCursor& T = Open(u"T");
  TKVRLocalCursor& C = Cache(T.StartCachedUpdates());
  Put(C, {{u"ID", u"4"}, {u"V", u"v4"}});
  Change(C, 2, u"two", false);
  Change(C, 3, u"", true);
  EXPECT_EQ(Table(T), (std::vector<std::string>{"1:v1", "2:v2", "3:v3"}));
  EXPECT_NE(Recorded(T, false), "");
  T.ApplyCachedUpdates({});
  EXPECT_EQ(Table(T), (std::vector<std::string>{"1:v1", "2:two", "4:v4"}));
  // Applied updates are discarded: applying again changes nothing.
  EXPECT_EQ(Recorded(T, false), "");
  Change(T, 4, u"real", false);
  T.ApplyCachedUpdates({});
  EXPECT_EQ(Table(T), (std::vector<std::string>{"1:v1", "2:two", "4:real"}));
  EXPECT_TRUE(Errors().empty());
}

TEST_F(CachedUpdatesTest, CancelledUpdatesAreNotAppliedAndTheCachedRowsStay) {
  TKVRLocalCursor& T = Open(u"T");
  TKVRLocalCursor& C = Cache(T.StartCachedUpdates());
  Put(C, {{u"ID", u"5"}, {u"V", u"v5"}});
  Change(C, 1, u"one", false);
  T.CancelCachedUpdates();
  EXPECT_EQ(Recorded(T, false), "");
  EXPECT_EQ(Table(C), (std::vector<std::string>{"1:one", "2:v2", "3:v3", "5:v5"}));
  T.ApplyCachedUpdates({});
  EXPECT_EQ(Table(T), (std::vector<std::string>{"1:v1", "2:v2", "3:v3"}));
}

TEST_F(CachedUpdatesTest, AnotherStartRefillsTheCacheAndKeepsWhatItRecorded) {
  TKVRLocalCursor& T = Open(u"T");
  TKVRLocalCursor& C = Cache(T.StartCachedUpdates());
  Put(C, {{u"ID", u"4"}, {u"V", u"v4"}});
  const std::string Before = Recorded(T, false);
  ASSERT_NE(Before, "");
  T.StartCachedUpdates();
  EXPECT_EQ(Table(C), (std::vector<std::string>{"1:v1", "2:v2", "3:v3"}));
  EXPECT_EQ(Recorded(T, false), Before);
  T.ApplyCachedUpdates({});
  EXPECT_EQ(Table(T), (std::vector<std::string>{"1:v1", "2:v2", "3:v3", "4:v4"}));
}

TEST_F(CachedUpdatesTest, TheCacheSessionLogsNoEvents) {
  TKVRLocalCursor& T = Open(u"T");
  TKVRLocalCursor& C = Cache(T.StartCachedUpdates());
  // A key the cache holds already: the cache cursor's insert fails and would be logged.
  EXPECT_NE(Raised([&] { Put(C, {{u"ID", u"1"}, {u"V", u"again"}}); }).second, 0);
  EXPECT_TRUE(ReadEvents(*Manager().CacheSession()).empty());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(CachedUpdatesTest, ApplyOrCancelBeforeAnyStartChangeNothing) {
  TKVRLocalCursor& T = Open(u"T");
  EXPECT_EQ(Raised([&] { T.ApplyCachedUpdates({}); }).second, 0);
  EXPECT_EQ(Raised([&] { T.CancelCachedUpdates(); }).second, 0);
  EXPECT_EQ(Table(T), (std::vector<std::string>{"1:v1", "2:v2", "3:v3"}));
  EXPECT_EQ(T.CachedUpdatesCursor(), nullptr);
}

TEST_F(CachedUpdatesTest, AFailingApplyLeavesTheTableAndKeepsTheUpdates) {
  TKVRLocalCursor& T = Open(u"T");
  TKVRLocalCursor& C = Cache(T.StartCachedUpdates());
  Put(C, {{u"ID", u"6"}, {u"V", u"cached"}});
  Change(C, 1, u"one", false);
  // Meanwhile row 1 leaves the table, so the cached update finds no row.
  Change(T, 1, u"", true);
  const std::string Before = Recorded(T, false);
  const auto [Message, Code] = Raised([&] { T.ApplyCachedUpdates({}); });
  EXPECT_EQ(Code, KVR_ERROR_LOAD_UPDATES) << Utf8(Message);
  EXPECT_EQ(Table(T), (std::vector<std::string>{"2:v2", "3:v3"}));
  EXPECT_EQ(Recorded(T, false), Before);
  EXPECT_EQ(Errors().back(), "243 " + std::to_string(KVR_ERROR_LOAD_UPDATES));
  // With missing rows inserted the same updates go through.
  TKVRApplyUpdatesOptions InsertMissing;
  InsertMissing.Include(aoInsertMissingUpdates);
  T.ApplyCachedUpdates(InsertMissing);
  EXPECT_EQ(Table(T), (std::vector<std::string>{"1:one", "2:v2", "3:v3", "6:cached"}));
}

TEST_F(CachedUpdatesTest, TwoCursorsGetTwoCacheTablesAndTheSessionsCloseDropsThem) {
  Run(u"CREATE TABLE \"U\" (\"ID\" INTEGER NOT NULL, \"V\" VARCHAR(10), PRIMARY KEY (\"ID\"))");
  TKVRLocalCursor& T = Open(u"T");
  TKVRLocalCursor& U = Open(u"U");
  TKVRLocalCursor& CT = Cache(T.StartCachedUpdates());
  TKVRLocalCursor& CU = Cache(U.StartCachedUpdates());
  EXPECT_NE(&CT, &CU);
  EXPECT_EQ(CacheTables(), 2);
  EXPECT_EQ(Table(CU), (std::vector<std::string>{}));
  EXPECT_GT(CacheFiles(), 0);
  // Freeing a cursor frees its cache cursor; the other stays.
  Cursors.erase(std::find_if(Cursors.begin(), Cursors.end(), [&](auto& Each) { return Each.get() == &T; }));
  EXPECT_EQ(U.CachedUpdatesCursor(), &CU);
  // The database frees the cursors left open when the session closes.
  for (auto& Each : Cursors) Each.release();
  Cursors.clear();
  Session->Close();
  EXPECT_EQ(CacheFiles(), 0);
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

// The engine frees every session left open when it closes, in handle order: whichever of the owning
// session and its cache session goes first, nothing is freed twice.
TEST_F(CachedUpdatesTest, TheEngineFreesAnOwnerAndItsCacheSessionInEitherOrder) {
  for (bool CacheFirst : {false, true}) {
    SCOPED_TRACE(CacheFirst);
    if (!Engine.Opened()) Engine.Open();
    // A session freed again leaves a handle below the owner's for the cache session to take.
    auto Placeholder = std::make_unique<TTestSession>(Engine);
    Start(csAnsi);
    if (CacheFirst) Placeholder.reset();
    Run(u"CREATE TABLE \"T\" (\"ID\" INTEGER NOT NULL, \"V\" VARCHAR(10), PRIMARY KEY (\"ID\"))");
    TKVRLocalCursor& T = Open(u"T");
    Put(T, {{u"ID", u"1"}, {u"V", u"v1"}});
    TKVRLocalCursor& C = Cache(T.StartCachedUpdates());
    Put(C, {{u"ID", u"2"}, {u"V", u"v2"}});
    EXPECT_EQ(Manager().CacheSession()->Handle() < Session->Handle(), CacheFirst);
    // The engine owns whatever is still open from here.
    for (auto& Each : Cursors) (void)Each.release();
    Cursors.clear();
    (void)Session.release();
    Placeholder.reset();
    Engine.Close();
    EXPECT_EQ(CacheFiles(), 0);
  }
}

}  // namespace
}  // namespace kvr::test
