// Update streams applied through a local cursor: the records a published table logged reach another
// table of the same definition in one batch, and a failing record leaves that table as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/storage/kvrtablemgr.h"
#include "kvrcursorstream_fixtures.h"

namespace kvr::test {
namespace {

class CursorUpdatesTest : public CursorStreamTest {
 protected:
  void SetUp() override {
    CursorStreamTest::SetUp();
    Start(csAnsi);
    for (const char16_t* Name : {u"P", u"Q", u"Gap"})
      Run(u"CREATE TABLE \"" + std::u16string(Name) + u"\" (\"ID\" INTEGER NOT NULL, \"V\" VARCHAR(10), PRIMARY KEY (\"ID\"))");
    for (const char16_t* Name : {u"P", u"Q", u"Gap"}) {
      TKVRLocalCursor& C = Open(Name);
      for (int32_t ID : {1, 2, 3})
        if (!(Name == std::u16string(u"Gap") && ID == 2)) Put(C, {{u"ID", IntegerToStr(ID)}, {u"V", u"v" + IntegerToStr(ID)}});
    }
    Cursors.clear();  // publishing takes the table exclusively
    ASSERT_TRUE(Database->Publish({u"P"}, 1));
    TKVRLocalCursor& P = Open(u"P");
    Put(P, {{u"ID", u"4"}, {u"V", u"v4"}});
    Change(P, 2, u"two", false);
    Change(P, 3, u"", true);
    auto& Manager = dynamic_cast<TKVRTableManager&>(P.TableManager());
    Manager.SaveUpdatesToStream(Updates, false);
    ASSERT_GT(Updates.Size(), 0);
  }
  // Sets V of the row with ID, or deletes it.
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
  static std::vector<std::string> Sorted(std::vector<std::string> Lines) {
    std::sort(Lines.begin(), Lines.end());
    return Lines;
  }
  std::pair<std::u16string, int32_t> Apply(TKVRLocalCursor& Cursor, TKVRLoadUpdatesOptions Options) {
    Updates.SetPosition(0);
    return Raised([&] { Cursor.LoadCachedUpdates(Updates, Updates.Size(), Options); });
  }

  TKVRMemoryStream Updates{csAnsi};
};

TEST_F(CursorUpdatesTest, AnUpdateStreamAppliesInOneBatch) {
  TKVRLocalCursor& Q = Open(u"Q");
  EXPECT_EQ(Apply(Q, {}).second, 0);
  EXPECT_EQ(Sorted(Rows(Q, {u"ID", u"V"})), (std::vector<std::string>{"1:v1", "2:two", "4:v4"}));
  EXPECT_EQ(Sorted(Rows(Q, {u"ID", u"V"})), Sorted(Rows(Open(u"P"), {u"ID", u"V"})));
  EXPECT_TRUE(Errors().empty());
}

TEST_F(CursorUpdatesTest, AFailingRecordAbortsTheBatchAndLeavesTheTableAsItWas) {
  TKVRLocalCursor& Gap = Open(u"Gap");
  // The insert of 4 comes first and is applied; the update of the missing row 2 then fails.
  const auto [Message, Code] = Apply(Gap, {});
  EXPECT_EQ(Code, KVR_ERROR_LOAD_UPDATES) << Utf8(Message);
  EXPECT_EQ(Sorted(Rows(Gap, {u"ID", u"V"})), (std::vector<std::string>{"1:v1", "3:v3"}));
  EXPECT_EQ(Errors().back(), "243 " + std::to_string(KVR_ERROR_LOAD_UPDATES));
  // The same stream with missing rows inserted goes through.
  TKVRLoadUpdatesOptions InsertMissing;
  InsertMissing.Include(loInsertMissingUpdates);
  EXPECT_EQ(Apply(Gap, InsertMissing).second, 0);
  EXPECT_EQ(Sorted(Rows(Gap, {u"ID", u"V"})), (std::vector<std::string>{"1:v1", "2:two", "4:v4"}));
}

TEST_F(CursorUpdatesTest, AReadOnlyCursorAppliesNothing) {
  TKVRLocalCursor& Q = Open(u"Q", true);
  EXPECT_EQ(Apply(Q, {}).second, KVR_ERROR_CURSOR);
  EXPECT_EQ(Sorted(Rows(Q, {u"ID", u"V"})), (std::vector<std::string>{"1:v1", "2:v2", "3:v3"}));
  EXPECT_EQ(Errors(), (std::vector<std::string>{"243 1000"}));
}

}  // namespace
}  // namespace kvr::test
