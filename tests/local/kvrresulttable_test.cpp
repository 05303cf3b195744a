// A query's private result table: kept in memory while it fits its cache, written to the session's
// temporary folder once it outgrows it, and read back the same either way.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "db_fixtures.h"
#include "engine/local/database/kvrdbmanager.h"
#include "engine/local/interp/kvrlocalstmtmgr.h"
#include "engine/values/kvrcursor.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrparam.h"
#include "local_fixtures.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

class ResultTableFilesTest : public ::testing::Test {
 protected:
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TTestSession> Session;
  TKVRLocalDatabaseManager* Database = nullptr;

  void SetUp() override {
    Engine.Open();
    std::filesystem::create_directories(Folder.Path() + "/tmp");
    Session = std::make_unique<TTestSession>(Engine);
    Session->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
    Session->Settings().SetTempTablesPath(Utf8ToUtf16(Folder.Path() + "/tmp/"));
    Session->Open(u"host:1", u"S", u"");
    Session->Login(u"Administrator", KVRDefaultAdminPassword);
    Session->SetManagerMaker(std::make_unique<TKVRLocalExecutorMaker>());
    Session->SetStatementCacheSize(0);
    Database = OpenSharedDatabase(*Session, u"D", u"D");
    Database->ExecuteStatement(u"CREATE TABLE T (K INTEGER NOT NULL, V VARCHAR(400), PRIMARY KEY (K))");
  }
  void TearDown() override { Session.reset(); }

  // Rows 1..Count, each V the key's digits repeated to Width characters.
  void Insert(int32_t Count, int32_t Width) {
    TKVRStatementManager* Manager = Database->PrepareStatement(u"INSERT INTO T (K, V) VALUES (?, ?)");
    Database->StartTransaction({}, -1);
    for (int32_t K = 1; K <= Count; ++K) {
      Manager->ParamValues().Items(0)->SetAsInteger(K);
      Manager->ParamValues().Items(1)->SetAsString(Text(K, Width));
      std::unique_ptr<TKVRCursor>(Manager->Execute());
    }
    Database->Commit(true, false);
    Database->FreeStatementManager(Manager);
  }
  static std::u16string Text(int32_t K, int32_t Width) {
    std::u16string Digits = Utf8ToUtf16(std::to_string(K)), Result;
    while (static_cast<int32_t>(Result.size()) < Width) Result += Digits;
    Result.resize(static_cast<size_t>(Width));
    return Result;
  }
  // The files in the session's private temporary folder now.
  int32_t TemporaryFiles() {
    const std::string Private = Utf16ToUtf8(Session->PrivateTempTablesPath());
    int32_t Count = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(Private))
      if (Entry.is_regular_file()) ++Count;
    return Count;
  }
};

TEST_F(ResultTableFilesTest, AResultThatFitsItsCacheNeverReachesTheDisk_ALargerOneIsWrittenAndReadBack) {
  struct TCase {
    const char* Name;
    int32_t Rows;
    int32_t Width;
    bool OnDisk;
  };
  // A query's result table caches 1 MiB of rows: 20 short rows fit, 4,000 of 400 characters do not.
  const TCase Cases[] = {{"small", 20, 8, false}, {"large", 4000, 400, true}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Database->ExecuteStatement(u"DELETE FROM T");
    Insert(Case.Rows, Case.Width);
    // A join of the table with itself listed with commas: its rows go to a result table.
    TKVRStatementManager* Manager =
        Database->PrepareStatement(u"SELECT A.K, B.V FROM T A, T B WHERE B.K = A.K AND A.K > 0");
    std::unique_ptr<TKVRCursor> Cursor(Manager->Execute());
    ASSERT_NE(Cursor, nullptr);
    EXPECT_EQ(TemporaryFiles() > 0, Case.OnDisk);
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    int32_t Count = 0;
    int64_t KeySum = 0;
    bool TextsRight = true;
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      const int32_t K = Row->Values().Items(1)->AsInteger();
      KeySum += K;
      TextsRight = TextsRight && Row->Values().Items(2)->AsString() == Text(K, Case.Width);
      ++Count;
    }
    EXPECT_EQ(Count, Case.Rows);
    EXPECT_EQ(KeySum, static_cast<int64_t>(Case.Rows) * (Case.Rows + 1) / 2);
    EXPECT_TRUE(TextsRight);
    // Read again after the walk: the same rows, from memory or from the file.
    Cursor->First();
    ASSERT_FALSE(Cursor->EoF());
    Cursor->GetCurrentRow(*Row, false);
    EXPECT_EQ(Row->Values().Items(2)->AsString(), Text(Row->Values().Items(1)->AsInteger(), Case.Width));
    Cursor.reset();
    Database->FreeStatementManager(Manager);
    EXPECT_EQ(TemporaryFiles(), 0) << "the result table's files outlived it";
  }
}

TEST_F(ResultTableFilesTest, APrivateFolderThatIsNoLongerAFolderIsMadeAgainAndResultsSpillIntoIt) {
  struct TCase {
    const char* Name;
    bool LeaveAFile;  // a plain file left where the folder was
  };
  const TCase Cases[] = {{"removed", false}, {"replaced by a file", true}};
  Insert(4000, 400);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::u16string Before = Session->PrivateTempTablesPath();
    // Asked again while it stands: the same folder.
    EXPECT_EQ(Session->PrivateTempTablesPath(), Before);
    const std::string Old = Utf16ToUtf8(Before);
    std::filesystem::remove_all(Old);
    if (Case.LeaveAFile) {
      std::string Plain = Old;
      Plain.pop_back();
      std::FILE* File = std::fopen(Plain.c_str(), "w");
      ASSERT_NE(File, nullptr);
      std::fclose(File);
    }
    const std::u16string After = Session->PrivateTempTablesPath();
    EXPECT_NE(After, Before);
    EXPECT_TRUE(std::filesystem::is_directory(Utf16ToUtf8(After)));
    EXPECT_EQ(Session->PrivateTempTablesPath(), After);
    // A result too large for its cache is written there.
    TKVRStatementManager* Manager =
        Database->PrepareStatement(u"SELECT A.K, B.V FROM T A, T B WHERE B.K = A.K AND A.K > 0");
    std::unique_ptr<TKVRCursor> Cursor(Manager->Execute());
    ASSERT_NE(Cursor, nullptr);
    EXPECT_GT(TemporaryFiles(), 0);
    EXPECT_EQ(Cursor->RowCount(), 4000);
    Cursor.reset();
    Database->FreeStatementManager(Manager);
  }
}

}  // namespace
}  // namespace kvr
