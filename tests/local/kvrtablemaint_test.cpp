// Verifying, repairing and optimising tables of a local database: rights, status lines, the swap of
// optimised files with and without backup copies, and a stopped optimisation that changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tableddl_fixtures.h"

namespace kvr {
namespace {

// Runs verification, repair and optimisation on a small table T with gaps, and compares its files
// and rows before and after. MakeSparse builds the table, Delete makes the gaps, and TableFiles
// takes the snapshot. VerifyTable answers true when it finds damage and false for a sound table.
// Tests that build T more than once drop it and clear its remaining files before the next round,
// because MakeSparse creates it anew. Progress callbacks serve to stop an optimisation or to look
// at it from another session midway.
class TableMaintTest : public TTableDDLFixture {
 protected:
  // T with rows 1..6, of which 2 and 4 deleted, so that an optimised copy differs from the files.
  void MakeSparse() {
    MakeTable(*M, u"T");
    Insert(*M, u"T", {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}, {6, 60}});
    Delete({2, 4});
  }

  // Deletes T's rows at Numbers the way a DELETE does.
  void Delete(const std::vector<int32_t>& Numbers) {
    auto& Table = *FindTable(*M, u"T");
    auto& Manager = *static_cast<TKVRTableManager*>(M->TableManagers().Open(&Table, ltShared));
    for (const int32_t Number : Numbers) {
      // Each row is visited by its number, copied out of the navigator and wrapped in values.
      // DeleteRow receives the row's version and update counter as just read, so the deletion
      // refers to the row in its current state.
      ASSERT_TRUE(Manager.GotoRow(Number));
      std::unique_ptr<TKVRRowsetRow> Row = Manager.CreateNewRow();
      Row->Assign(Manager.RowsetNavigator().Row());
      std::unique_ptr<TKVRRowsetRowValues> Values = Manager.CreateRowValues();
      Values->SetRow(Row.get());
      int32_t Counter = Row->UpdateCounter();
      Manager.DeleteRow(*Values, Number, Row->Version(), Counter);
    }
    Manager.Close(false, true, true);
  }

  std::map<std::string, std::string> TableFiles() const {
    std::map<std::string, std::string> Result;
    // The prefix takes in T.KVRTbl and T.KVRIdx as well as their .Old copies, so comparing two
    // snapshots also reveals a backup that appeared. The catalog's own file is left out.
    for (auto& [Name, Bytes] : Files())
      if (Name.starts_with("T.")) Result[Name] = Bytes;
    return Result;
  }
};

const std::vector<std::string> SparseRows = {"1:10", "3:30", "5:50", "6:60"};

// Damage to T's files after MakeSparse that no write of the engine explains: each is seen, mended by
// one repair, and later changes keep the table clean.
TEST_F(TableMaintTest, ARepairedTableVerifiesCleanAndStaysCleanUnderLaterChanges) {
  auto Overwrite = [](const std::string& Path, int64_t Offset, int32_t Value) {
    // Opening for both input and output keeps the existing content, where output alone would
    // truncate the file. The value goes out with its lowest byte first: 3 becomes the bytes 3, 0,
    // 0, 0. The unsigned cast keeps the shift well defined for negative values.
    std::fstream File(Path, std::ios::binary | std::ios::in | std::ios::out);
    File.seekp(Offset);
    for (int32_t I = 0; I < 4; ++I) File.put(static_cast<char>(static_cast<uint32_t>(Value) >> (8 * I)));
  };
  // Every case deletes row 1 on top of 2 and 4, so one expected result, rows 3, 5 and 6, fits them
  // all.
  const std::vector<std::pair<const char*, std::function<void()>>> Cases = {
      {"the keys of the deleted rows left in the index file",
       [&] {
         // The index is saved before the deletion and put back after it. The table file then no
         // longer has row 1, while the index still holds its key.
         const std::string Indexes = FileBytes(DatabasePath() + "/T.KVRIdx");
         Delete({1});
         std::ofstream(DatabasePath() + "/T.KVRIdx", std::ios::binary | std::ios::trunc) << Indexes;
       }},
      {"a row free chain that starts at a live row",
       [&] {
         Delete({1});
         // The header's head of the free chain (kvrtablefile.h) at row 3.
         Overwrite(DatabasePath() + "/T.KVRTbl", 45, 3);
       }},
      {"an index file cut in the middle of a page",
       [&] {
         Delete({1});
         const std::string Path = DatabasePath() + "/T.KVRIdx";
         std::filesystem::resize_file(Path, std::filesystem::file_size(Path) - 100);
       }},
  };
  for (const auto& [What, Damage] : Cases) {
    SCOPED_TRACE(What);
    MakeSparse();
    Damage();
    EXPECT_TRUE(M->VerifyTable(u"T", false)) << "VERIFY TABLE sees the damage";
    M->RepairTable(u"T", false);
    EXPECT_FALSE(M->VerifyTable(u"T", false)) << "one REPAIR TABLE mends it";
    std::vector<std::string> Expected = {"3:30", "5:50", "6:60"};
    EXPECT_EQ(Rows(*M, u"T"), Expected);
    // Inserts take the freed rows first, then a delete; the table stays clean.
    Insert(*M, u"T", {{7, 70}, {8, 80}, {9, 90}, {10, 100}});
    Delete({3});
    EXPECT_FALSE(M->VerifyTable(u"T", false)) << "clean after later changes";
    std::vector<std::string> Now = Rows(*M, u"T");
    // Reused rows make the reading order differ from the order of insertion, hence the sort. It
    // compares text, which puts "10:100" ahead of "5:50".
    std::sort(Now.begin(), Now.end());
    Expected = {"10:100", "5:50", "6:60", "7:70", "8:80", "9:90"};
    EXPECT_EQ(Now, Expected);
    M->DropTable(u"T");
    // Clears whatever the drop leaves under T's name, so that no file of one case reaches the
    // next.
    for (const std::string& Name : FileNames())
      if (Name.starts_with("T.")) std::filesystem::remove(DatabasePath() + "/" + Name);
  }
}

TEST_F(TableMaintTest, VerifyingAndRepairingACleanTableFindNothing) {
  MakeSparse();
  const auto Before = TableFiles();
  EXPECT_FALSE(M->VerifyTable(u"T", false));
  EXPECT_EQ(Status.back(), u"The table T was verified successfully");
  EXPECT_NE(std::find(Status.begin(), Status.end(), u"Verifying the table T..."), Status.end());
  // The line ends with the time, so only its beginning can be compared.
  EXPECT_TRUE(std::any_of(Log.begin(), Log.end(),
                          [](const std::u16string& L) { return L.starts_with(u"Verification of the table T started at "); }));
  EXPECT_FALSE(M->RepairTable(u"T", true));
  // The last message after a repair is that of a verification: with nothing found, the repair ends
  // there and leaves the files unwritten.
  EXPECT_EQ(Status.back(), u"The table T was verified successfully");
  EXPECT_TRUE(TableFiles() == Before);
  EXPECT_FALSE(FindTable(*M, u"T")->ObjectState().Contains(osInRepair));
  // Locks are given back: another session can hold the table exclusively.
  auto Other = DDLSession(Engine, Folder.Path(), u"S2");
  TKVRLocalDatabaseManager* B = Open(*Other);
  B->CatalogManager().BeginRead();
  // Opening exclusively would throw if this session still held any lock on T, and the exception
  // would fail the test.
  B->TableManagers().Open(FindTable(*B, u"T"), ltExclusive)->Close(false, true, true);
  B->CatalogManager().EndRead();
}

TEST_F(TableMaintTest, OnlyTheSystemUserMaintainsSystemTables) {
  MakeTable(*M, u"T");
  M->CatalogManager().BeginRead();
  // Marks the loaded table object directly. The flag is taken back at the end of the test, after
  // the three refusals.
  FindTable(*M, u"T")->SetSystemObject(true);
  M->CatalogManager().EndRead();
  const std::pair<const char*, std::function<void()>> Cases[] = {
      {"verify", [&] { M->VerifyTable(u"T", false); }},
      {"repair", [&] { M->RepairTable(u"T", false); }},
      {"optimize", [&] { M->OptimizeTable(u"T", u"", true); }},
  };
  for (const auto& [Name, Action] : Cases) {
    SCOPED_TRACE(Name);
    const auto [Message, Code] = Raised(Action);
    EXPECT_EQ(Code, 200);
    EXPECT_NE(Message.find(u"system table T"), std::u16string::npos) << Utf8(Message);
  }
  FindTable(*M, u"T")->SetSystemObject(false);
}

TEST_F(TableMaintTest, MaintainingNeedsTheMaintainPrivilege) {
  MakeTable(*M, u"T");
  CreateUser(*Session, u"Jo", u"pw");
  auto Jo = DDLSession(Engine, Folder.Path(), u"J", u"Jo", u"pw");
  TKVRLocalDatabaseManager* J = Open(*Jo);
  // The calls use a lower-case t, while the error must show the name as the table spells it.
  const std::pair<std::u16string, std::function<void()>> Cases[] = {
      {u"VERIFY TABLE T", [&] { J->VerifyTable(u"t", false); }},
      {u"REPAIR TABLE T", [&] { J->RepairTable(u"t", false); }},
      {u"OPTIMIZE TABLE T", [&] { J->OptimizeTable(u"t", u"", false); }},
  };
  for (const auto& [Detail, Action] : Cases) {
    SCOPED_TRACE(Utf8(Detail));
    EXPECT_EQ(Raised(Action).first,
              u"Kestrel Error #503 The current user does not have the proper privileges to perform this operation (" +
                  Detail + u")");
  }
}

TEST_F(TableMaintTest, OptimizingSwapsInTheRewrittenFilesKeepingBackupsWhenAsked) {
  for (const bool BackupFiles : {true, false}) {
    SCOPED_TRACE(BackupFiles);
    MakeSparse();
    const auto Before = TableFiles();
    M->OptimizeTable(u"T", u"", BackupFiles);
    EXPECT_EQ(Status.back(), u"The table T was optimized successfully");
    const auto After = TableFiles();
    // The rewritten file differs because the space of the deleted rows 2 and 4 is not carried
    // over. Without those gaps this check would have nothing to detect.
    EXPECT_TRUE(After.at("T.KVRTbl") != Before.at("T.KVRTbl"));
    for (const std::string Kind : {"T.KVRTbl", "T.KVRIdx"}) {
      if (BackupFiles) {
        ASSERT_EQ(After.count(Kind + ".Old"), 1u) << Kind;
        EXPECT_TRUE(After.at(Kind + ".Old") == Before.at(Kind)) << Kind;
      } else {
        EXPECT_EQ(After.count(Kind + ".Old"), 0u) << Kind;
      }
    }
    EXPECT_EQ(Rows(*M, u"T"), SparseRows);
    // The working copy is gone from the catalog and the folder; another session reads the new files.
    EXPECT_EQ(dynamic_cast<TKVRSchema&>(*M->Catalog().DefaultSchema()).TemporaryTables().Count(), 0);
    // Only T's own files and those starting with KVR may remain, so any file of the working copy
    // under another name is caught.
    for (const std::string& Name : FileNames()) EXPECT_TRUE(Name.starts_with("T.") || Name.starts_with("KVR")) << Name;
    EXPECT_FALSE(FindTable(*M, u"T")->Maintaining());
    auto Other = DDLSession(Engine, Folder.Path(), u"S2");
    EXPECT_EQ(Rows(*Open(*Other), u"T"), SparseRows);
    Other.reset();
    M->DropTable(u"T");
    // The first round leaves .Old copies behind. They have to go, or the second round could not
    // show that optimising without backups makes none.
    for (const std::string& Name : FileNames())
      if (Name.starts_with("T.")) std::filesystem::remove(DatabasePath() + "/" + Name);
  }
}

TEST_F(TableMaintTest, AStoppedOptimizationLeavesTheFilesUntouched) {
  MakeSparse();
  const auto Before = TableFiles();
  Session->SetWantProgress(true);
  // An interval of 0 keeps the callback from being held back by time, which matters with a table
  // this small. Its first call already asks for the stop.
  Session->SetProgressInterval(0);
  Session->SetOnProgress([](int32_t, bool& Continue) { Continue = false; });
  // Called without Raised: a stop is no error. The call returns normally, and only the last status
  // message tells that the work was not completed. No backup may appear either, although one was
  // asked for.
  M->OptimizeTable(u"T", u"", true);
  Session->SetOnProgress(nullptr);
  EXPECT_EQ(Status.back(), u"The optimization of the table T did not complete");
  EXPECT_TRUE(TableFiles() == Before);
  for (const std::string& Name : FileNames()) EXPECT_TRUE(Name.starts_with("T.") || Name.starts_with("KVR")) << Name;
  EXPECT_EQ(dynamic_cast<TKVRSchema&>(*M->Catalog().DefaultSchema()).TemporaryTables().Count(), 0);
  EXPECT_EQ(Rows(*M, u"T"), SparseRows);
}

TEST_F(TableMaintTest, NoOtherSessionReachesTheTableWhileItIsOptimized) {
  MakeSparse();
  auto Other = DDLSession(Engine, Folder.Path(), u"S2");
  TKVRLocalDatabaseManager* B = Open(*Other);
  B->CatalogManager().BeginRead();
  // Looked up before the optimisation starts, so that the callback tries nothing but the table's
  // lock.
  TKVRBaseTable* Seen = FindTable(*B, u"T");
  B->CatalogManager().EndRead();
  std::vector<int32_t> Refusals;
  Session->SetWantProgress(true);
  Session->SetProgressInterval(0);
  Session->SetOnProgress([&](int32_t, bool& Continue) {
    Continue = true;
    // Once is enough: each refusal waits out the lock's default time.
    if (Refusals.empty()) Refusals.push_back(Raised([&] { B->TableManagers().Open(Seen, ltShared)->Close(false, true, true); }).second);
  });
  M->OptimizeTable(u"T", u"", false);
  Session->SetOnProgress(nullptr);
  // Exactly one 300, the lock error, is expected. An empty list would fail too, so this also
  // proves that the callback ran.
  EXPECT_EQ(Refusals, std::vector<int32_t>{300});
  EXPECT_EQ(Rows(*B, u"T"), SparseRows);
}

TEST_F(TableMaintTest, OptimizingByAnUnknownIndexIsRefused) {
  MakeSparse();
  const auto Before = TableFiles();
  // The unknown index is reported like any other name that is not found, and before a file of T is
  // changed.
  EXPECT_EQ(Raised([&] { M->OptimizeTable(u"T", u"Nowhere", false); }).second, 401);
  EXPECT_TRUE(TableFiles() == Before);
}

}  // namespace
}  // namespace kvr
