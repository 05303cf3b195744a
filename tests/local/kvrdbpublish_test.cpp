// Publishing and update files between two real local databases through a store: which tables a
// load applies, the order of records across tables, empty logs, the file's time stamp, refusals
// that change nothing, and saves and loads that fail or are stopped.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup_fixtures.h"
#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrenginemgr.h"
#include "store_fixtures.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

// Columns count from 1, so the 3 passed to ChangeRow in the tests is Qty. Code is the key, and a
// row reads as "1/a1/10".
const std::vector<TColumnSpec> PartColumns = {{u"Code", dtInteger}, {u"Name", dtCharacter, 20}, {u"Qty", dtInteger}};

// Database Src (folder "src") whose tables publish, database Dst (folder "dst") that loads, and
// store Up; the session logged in as the administrator.
class PublishTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the session goes first, before the folder with its
  // files and the engine it runs on.
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TDataSession> Session;
  TKVRLocalDatabaseManager* Src = nullptr;
  TKVRLocalDatabaseManager* Dst = nullptr;
  std::vector<std::u16string> Status;
  // Called with the percentage at each progress event; answering false stops the operation. While
  // it is empty, operations run to their end.
  std::function<bool(int32_t)> Continue;

  void SetUp() override {
    Session = OpenTestSession<TDataSession>(Engine, Folder);
    Session->Login(u"Administrator", KVRDefaultAdminPassword);
    Session->SetOnStatusMessage([this](const std::u16string& Text) { Status.push_back(Text); });
    // The stopped load counts progress events, so they must not depend on how much time passes
    // between them.
    Session->SetProgressInterval(0);
    Session->SetOnProgress([this](int32_t Percent, bool& Go) {
      if (Continue) Go = Continue(Percent);
    });
    AddDatabase(*Session, u"Src", u"src", false, true);
    AddDatabase(*Session, u"Dst", u"dst", false, true);
    AddStore(*Session, u"Up", u"up", stLocal, true);
    Src = Session->GetDatabaseManager(FindDatabase(*Session, u"Src"));
    Dst = Session->GetDatabaseManager(FindDatabase(*Session, u"Dst"));
    Src->Open(ltShared);
    Dst->Open(ltShared);
  }
  // Tables are closed before their database. Close is repeated because a database opened more than
  // once needs more than one call until Opened turns false.
  void TearDown() override {
    for (TKVRLocalDatabaseManager* M : {Src, Dst}) {
      M->TableManagers().CloseAll();
      while (M->Opened()) M->Close(true);
    }
  }

  // Each Open needs a Done for the same table. Tests that change or read a row directly call the
  // pair themselves; Rows and Insert do it inside.
  static TKVRTableManager& Open(TKVRLocalDatabaseManager& M, std::u16string_view Name) {
    return *static_cast<TKVRTableManager*>(M.TableManagers().Open(FindTable(M, Name), ltShared));
  }
  // Finds the manager that Open returned and closes it again.
  static void Done(TKVRLocalDatabaseManager& M, std::u16string_view Name) {
    M.TableManagers().Get(FindTable(M, Name), false)->Close(false, true, true);
  }
  // One line per row with the values joined by slashes, "1/a1/11\n", and an empty string for an
  // empty table. Opening the table has a side effect: its files are created if they are not there
  // yet.
  static std::string Rows(TKVRLocalDatabaseManager& M, std::u16string_view Name) {
    std::string Result = TableRows(Open(M, Name));
    Done(M, Name);
    return Result;
  }
  static void Insert(TKVRLocalDatabaseManager& M, std::u16string_view Name, const std::vector<std::u16string>& Values) {
    InsertValues(Open(M, Name), Values);
    Done(M, Name);
  }
  // The same tables in both databases; Src's published.
  void Tables(const std::vector<std::u16string>& Names) {
    for (TKVRLocalDatabaseManager* M : {Src, Dst})
      for (const std::u16string& Name : Names) CreateKeyedTable(*M, Name, PartColumns);
    ASSERT_TRUE(Src->Publish(Names, 1));
  }
  // With no names it takes Src's tables, and one that is not published makes it fail. Remove
  // empties the logs after saving. OnlyIfNotEmpty writes no file when there is nothing logged and
  // still answers true.
  bool Save(const std::u16string& Name, const std::vector<std::u16string>& Tables = {}, bool Remove = true,
            int32_t Compression = 0, bool OnlyIfNotEmpty = false) {
    return Src->SaveUpdates(Name, u"Up", Tables, Remove, u"Changes", Compression, OnlyIfNotEmpty);
  }
  // With no names the load applies all the tables in the file.
  bool Load(const std::u16string& Name, const std::vector<std::u16string>& Tables = {}) {
    return Dst->LoadUpdates(Name, u"Up", Tables, {});
  }
  fs::path StoreFile(const std::string& Name) const { return fs::path(Folder.Path()) / "up" / Name; }
  std::string DstFolder() const { return (fs::path(Folder.Path()) / "dst").string(); }
};

// The parts of an update file, read by the format alone; strings counted UTF-16.
struct TUpdateFile {
  struct TEntry {
    std::string Name;
    int64_t Offset, Length;
  };
  explicit TUpdateFile(std::string Bytes_) : Bytes(std::move(Bytes_)) {
    HeaderLength = Int();
    // Steps over the signature, bytes 4 to 19 of the file.
    P += 16;
    Description = Str();
    Database = Str();
    Path = Str();
    Stamp = Large();
    User = Str();
    Compression = Int();
    const int32_t Count = Int();
    // Also stops at the end of the data, so a count that is too large does not add entries without
    // end.
    for (int32_t I = 0; I < Count && P < Bytes.size(); ++I) {
      TEntry E;
      E.Name = Str();
      E.Offset = Large();
      E.Length = Large();
      Entries.push_back(E);
    }
  }
  // Past the end it gives 0 but still moves on, so a short file yields zeros instead of a read
  // outside the buffer.
  int32_t Int() {
    int32_t V = 0;
    if (P + 4 <= Bytes.size()) std::memcpy(&V, Bytes.data() + P, 4);
    P += 4;
    return V;
  }
  int64_t Large() {
    int64_t V = 0;
    if (P + 8 <= Bytes.size()) std::memcpy(&V, Bytes.data() + P, 8);
    P += 8;
    return V;
  }
  // The length counts UTF-16 units, not bytes: "Changes" takes 4 + 14 = 18 bytes. A length that
  // does not fit gives an empty string.
  std::string Str() {
    const size_t Count = static_cast<size_t>(Int());
    if (P + Count * 2 > Bytes.size()) return {};
    std::u16string Text(Count, u'\0');
    std::memcpy(Text.data(), Bytes.data() + P, Count * 2);
    P += Count * 2;
    return Utf8(Text);
  }
  // Where each plain record's time stamp lies in the file, block by block: (offset of the stamp).
  std::vector<size_t> StampOffsets() const {
    std::vector<size_t> Result;
    for (const TEntry& E : Entries) {
      size_t At = static_cast<size_t>(E.Offset);
      const size_t End = At + static_cast<size_t>(E.Length);
      while (At + 4 <= End) {
        int32_t Length = 0, Count = 0;
        std::memcpy(&Length, Bytes.data() + At, 4);
        size_t Q = At + 4;
        std::memcpy(&Count, Bytes.data() + Q, 4);
        Q += 4;
        // Steps over the strings in front of the operation. For a record at 100 with one string of
        // one character, Q goes 104, 108, 114, and the stamp lies at 118.
        for (int32_t I = 0; I < Count; ++I) {
          int32_t Chars = 0;
          std::memcpy(&Chars, Bytes.data() + Q, 4);
          Q += 4 + static_cast<size_t>(Chars) * 2;
        }
        Result.push_back(Q + 4);  // past the operation
        // A record's length does not include its own four bytes.
        At += 4 + static_cast<size_t>(Length);
      }
    }
    return Result;
  }
  int64_t StampAt(size_t Offset) const {
    int64_t V = 0;
    std::memcpy(&V, Bytes.data() + Offset, 8);
    return V;
  }
  std::string Bytes;
  size_t P = 0;
  // Counted from behind its own four bytes, so the first block starts at 4 + HeaderLength.
  int32_t HeaderLength = 0;
  std::string Description, Database, Path, User;
  int64_t Stamp = 0;
  int32_t Compression = 0;
  std::vector<TEntry> Entries;
};

TEST_F(PublishTest, ALoadAppliesOnlyTheTablesItNamesAndRaisesTheEngineTimeStamp) {
  Tables({u"A", u"B"});
  Insert(*Src, u"A", {u"1", u"a1", u"10"});
  Insert(*Src, u"B", {u"1", u"b1", u"20"});
  Insert(*Src, u"A", {u"2", u"a2", u"30"});
  ChangeRow(Open(*Src, u"A"), u"1", 3, u"11");
  Done(*Src, u"A");
  // Both saves pass false for Remove, so the second one finds the same log as the first.
  for (int32_t Compression : {0, 6}) {
    SCOPED_TRACE(Compression);
    ASSERT_TRUE(Save(u"AB" + IntegerToStr(Compression), {}, false, Compression));
    const TUpdateFile File(ReadFileBytes(StoreFile("AB" + std::to_string(Compression) + ".KVRUpd")));
    EXPECT_EQ(File.Description, "Changes");
    EXPECT_EQ(File.Database, "Src");
    EXPECT_EQ(File.User, "Administrator");
    EXPECT_EQ(File.Compression, Compression);
    ASSERT_EQ(File.Entries.size(), 2u);
    EXPECT_EQ(File.Entries[0].Name, "A");
    EXPECT_EQ(File.Entries[1].Name, "B");
    // The blocks must lie without gaps: the first right behind the header, the second right behind
    // the first, and the file ends with the last.
    EXPECT_EQ(File.Entries[0].Offset, 4 + File.HeaderLength);
    EXPECT_EQ(File.Entries[1].Offset, File.Entries[0].Offset + File.Entries[0].Length);
    EXPECT_EQ(static_cast<int64_t>(File.Bytes.size()), File.Entries[1].Offset + File.Entries[1].Length);
  }
  // Loading only A: B stays empty.
  ASSERT_TRUE(Load(u"AB0", {u"A"}));
  EXPECT_EQ(Rows(*Dst, u"A"), "1/a1/11\n2/a2/30\n");
  EXPECT_EQ(Rows(*Dst, u"B"), "");
  // The deflated file, header stamped far ahead, loaded into B alone.
  std::string Bytes = ReadFileBytes(StoreFile("AB6.KVRUpd"));
  TUpdateFile Parsed(Bytes);
  // 30 times 86400000 is 2592000000, more than a 32-bit int holds, so the product is made in 64
  // bits.
  const int64_t Ahead = GetCurrentTimeStamp(false) + int64_t{86400000} * 30;
  // The stamp's place is the sum of what comes before it: 4 + 16 + 18 for "Changes" + 10 for "Src"
  // + 4 and two bytes per character of the path. Path is held as UTF-8, so its size is the
  // character count as long as the path is plain ASCII.
  std::memcpy(Bytes.data() + 4 + 16 + (4 + 2 * 7) + (4 + 2 * 3) + (4 + 2 * Parsed.Path.size()), &Ahead, 8);
  WriteFileBytes(StoreFile("Ahead.KVRUpd"), Bytes);
  ASSERT_TRUE(Load(u"Ahead", {u"B"}));
  EXPECT_EQ(Rows(*Dst, u"B"), "1/b1/20\n");
  // After loading, the engine's next stamp must lie beyond the file's, or later local changes
  // would seem older than the loaded ones.
  EXPECT_GT(Engine.GetNextTimeStamp(), Ahead);
}

TEST_F(PublishTest, TheFileTimeStampIsTheNewestRecordWhateverTheTableOrder) {
  Tables({u"A", u"B"});
  // A's block comes first in the file, yet A holds the newest change: the last record written is
  // B's older one.
  Insert(*Src, u"B", {u"1", u"b", u"1"});
  Insert(*Src, u"B", {u"2", u"b", u"2"});
  Insert(*Src, u"A", {u"1", u"a", u"1"});
  ASSERT_TRUE(Save(u"U"));
  const TUpdateFile File(ReadFileBytes(StoreFile("U.KVRUpd")));
  const std::vector<size_t> Stamps = File.StampOffsets();
  ASSERT_EQ(Stamps.size(), 3u);
  int64_t Newest = 0;
  for (size_t At : Stamps) Newest = std::max(Newest, File.StampAt(At));
  EXPECT_EQ(File.StampAt(Stamps[0]), Newest) << "A's record";
  // Taking the stamp of the last record written would therefore give too small a value, and the
  // header check below would fail.
  EXPECT_LT(File.StampAt(Stamps.back()), Newest);
  EXPECT_EQ(File.Stamp, Newest);
}

TEST_F(PublishTest, AtEqualTimeStampsTheParentTableLoadsFirst) {
  // Child is created first (lower table ID) and refers to Parent.
  for (TKVRLocalDatabaseManager* M : {Src, Dst}) {
    CreateKeyedTable(*M, u"Child", {{u"Code", dtInteger}, {u"ParentCode", dtInteger}});
    CreateKeyedTable(*M, u"Parent", {{u"Code", dtInteger}, {u"Name", dtCharacter, 10}});
    ChangeCatalog(*M, [&] {
      TKVRBaseTable* Child = FindTable(*M, u"Child");
      // Column 2 is ParentCode. The reference is added in both databases, so Dst refuses a Child
      // row whose parent is not there.
      AddReference(*Child, static_cast<TKVRCatalogColumn*>(Child->Columns().GetColumn(2)), *FindTable(*M, u"Parent"));
    });
  }
  // An empty list publishes all the tables of the database, here Child and Parent.
  ASSERT_TRUE(Src->Publish({}, 1));
  Insert(*Src, u"Parent", {u"1", u"p"});
  Insert(*Src, u"Child", {u"10", u"1"});
  ASSERT_TRUE(Save(u"U"));
  std::string Bytes = ReadFileBytes(StoreFile("U.KVRUpd"));
  const TUpdateFile File(Bytes);
  const std::vector<size_t> Stamps = File.StampOffsets();
  ASSERT_EQ(Stamps.size(), 2u);
  // Child's record (first block) gets the parent's stamp.
  const int64_t Same = File.StampAt(Stamps[1]);
  std::memcpy(Bytes.data() + Stamps[0], &Same, 8);
  WriteFileBytes(StoreFile("Same.KVRUpd"), Bytes);
  // With equal stamps, going by file order or table ID would insert Child 10 before Parent 1
  // exists. The load has to put the referenced table first.
  ASSERT_TRUE(Load(u"Same"));
  EXPECT_EQ(Rows(*Dst, u"Parent"), "1/p\n");
  EXPECT_EQ(Rows(*Dst, u"Child"), "10/1\n");
}

TEST_F(PublishTest, EmptyLogsWriteNoFileOrEmptyBlocks) {
  Tables({u"A", u"B"});
  // Nothing to save counts as success. Neither the file nor its temporary forerunner may be left
  // in the store.
  EXPECT_TRUE(Save(u"None", {}, true, 0, true));
  EXPECT_FALSE(fs::exists(StoreFile("None.KVRUpd")));
  EXPECT_FALSE(fs::exists(StoreFile("None.Tmp")));
  EXPECT_TRUE(Save(u"Empty", {}, true, 0, false));
  const TUpdateFile File(ReadFileBytes(StoreFile("Empty.KVRUpd")));
  ASSERT_EQ(File.Entries.size(), 2u);
  for (const auto& E : File.Entries) EXPECT_EQ(E.Length, 0) << E.Name;
  // With two empty blocks the file ends where its header ends.
  EXPECT_EQ(File.Bytes.size(), static_cast<size_t>(4 + File.HeaderLength));
  EXPECT_TRUE(Load(u"Empty"));
  EXPECT_EQ(Rows(*Dst, u"A"), "");
}

TEST_F(PublishTest, RefusedLoadsChangeNothing) {
  Tables({u"A"});
  // K has a key where the updates are saved and none where they are loaded.
  CreateKeyedTable(*Src, u"K", PartColumns);
  CreateKeyedTable(*Dst, u"K", PartColumns, false);
  // Tables published A alone, so K needs its own call.
  ASSERT_TRUE(Src->Publish({u"K"}, 1));
  Insert(*Src, u"A", {u"1", u"a", u"1"});
  Insert(*Src, u"K", {u"1", u"k", u"1"});
  ASSERT_TRUE(Save(u"U"));
  const std::string Good = ReadFileBytes(StoreFile("U.KVRUpd"));
  const TUpdateFile File(Good);
  ASSERT_EQ(File.Entries.size(), 2u);
  std::string Foreign = Good;
  // Byte 5 lies within the signature, bytes 4 to 19.
  Foreign[5] ^= 0x33;
  WriteFileBytes(StoreFile("Foreign.KVRUpd"), Foreign);
  // A's block claiming more than the file holds: its length is the 8 bytes before K's entry.
  std::string Long = Good;
  // The size of the whole file, which is too much for a block that starts behind the header.
  const int64_t TooLong = File.Bytes.size();
  // K's entry is the last in the header and takes 22 bytes: 4 + 2 for the one-letter name, 8 for
  // the offset and 8 for the length.
  const size_t KEntry = static_cast<size_t>(4 + File.HeaderLength) - (4 + 2 + 8 + 8);
  std::memcpy(Long.data() + KEntry - 8, &TooLong, 8);
  WriteFileBytes(StoreFile("Long.KVRUpd"), Long);
  // A record of A whose length reaches into K's block.
  std::string Past = Good;
  // The claim leaves out the record's own four length bytes, so a record as long as the block ends
  // four bytes behind it.
  const int32_t Claim = static_cast<int32_t>(File.Entries[0].Length);
  std::memcpy(Past.data() + File.Entries[0].Offset, &Claim, 4);
  WriteFileBytes(StoreFile("Past.KVRUpd"), Past);
  // Every table's files made before the first snapshot.
  Rows(*Dst, u"A");
  Rows(*Dst, u"K");
  const std::u16string Prefix = u"Kestrel Error #1305 Error loading the updates for the database Dst (";
  struct TCase {
    const char* Name;
    std::u16string File;
    std::vector<std::u16string> Tables;
    std::u16string Message;
  } Cases[] = {
      {"another signature", u"Foreign", {}, Prefix + u"Invalid update file header signature)"},
      {"a block past the file", u"Long", {}, Prefix + u"Error reading the header from the update file)"},
      {"a record past its block", u"Past", {u"A"}, Prefix + u"Error reading the table A from the update file)"},
      {"a table without a primary key", u"U", {u"A", u"K"}, Prefix + u"No primary key constraint present in the table K)"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Unused tables are closed before both snapshots, so that files of tables still held open do
    // not make a difference between them.
    Dst->TableManagers().CloseAllUnused();
    const auto Before = FolderFiles(DstFolder());
    EXPECT_EQ(Utf8(Raised([&] { Dst->LoadUpdates(C.File, u"Up", C.Tables, {}); }).first), Utf8(C.Message));
    Dst->TableManagers().CloseAllUnused();
    EXPECT_EQ(FolderFiles(DstFolder()), Before);
    EXPECT_FALSE(Dst->InTransaction());
  }
  // The last case named A ahead of K, and A's records were fine. Still nothing of A may have been
  // applied.
  EXPECT_EQ(Rows(*Dst, u"A"), "");
  // Without K the file loads.
  EXPECT_TRUE(Load(u"U", {u"A"}));
  EXPECT_EQ(Rows(*Dst, u"A"), "1/a/1\n");
}

TEST_F(PublishTest, AStoppedLoadRollsBackAndAnswersFalse) {
  Tables({u"A"});
  for (int32_t I = 1; I <= 20; ++I) Insert(*Src, u"A", {IntegerToStr(I), u"a", u"1"});
  ASSERT_TRUE(Save(u"U"));
  int32_t Seen = 0;
  // The first four progress events go on and the fifth stops the load, well before it could finish
  // unnoticed.
  Continue = [&](int32_t) { return ++Seen < 5; };
  Status.clear();
  // Goes through the session, which reports the outcome as a status message; a stop raises no
  // error.
  Session->LoadDatabaseUpdates(u"Dst", u"U", u"Up", {}, {});
  ASSERT_FALSE(Status.empty());
  EXPECT_EQ(Utf8(Status.back()), "The updates load of the database Dst did not complete");
  EXPECT_EQ(Rows(*Dst, u"A"), "");
  EXPECT_FALSE(Dst->InTransaction());
  // Without this the next load would be stopped at its first event, as Seen is already past 5.
  Continue = nullptr;
  EXPECT_TRUE(Load(u"U"));
  // Twenty rows of six characters are 120, and the eleven keys 10 to 20 have one digit more, which
  // makes 131.
  EXPECT_EQ(TableRows(Open(*Dst, u"A")).size(), 20u * std::string("1/a/1\n").size() + 11u);
  Done(*Dst, u"A");
}

TEST_F(PublishTest, ASaveThatCannotTakeItsNameKeepsTheLogs) {
  Tables({u"A"});
  Insert(*Src, u"A", {u"1", u"a", u"1"});
  // The final name is taken by a folder: the file cannot be renamed there.
  fs::create_directories(StoreFile("U.KVRUpd") / "inside");
  const int64_t Logged = [&] {
    const int64_t Size = Open(*Src, u"A").PublishedUpdatesSize();
    Done(*Src, u"A");
    return Size;
  }();
  ASSERT_GT(Logged, 0);
  EXPECT_NE(Raised([&] { Save(u"U", {}, true); }).second, 0);
  // Remove was true, yet the log keeps its size: it may be emptied only once the file has its
  // final name, or the changes would be lost.
  EXPECT_EQ(Open(*Src, u"A").PublishedUpdatesSize(), Logged);
  Done(*Src, u"A");
  EXPECT_FALSE(fs::exists(StoreFile("U.Tmp")));
  // Saved under a free name, the logs are emptied.
  ASSERT_TRUE(Save(u"V", {}, true));
  EXPECT_EQ(Open(*Src, u"A").PublishedUpdatesSize(), 0);
  Done(*Src, u"A");
}

TEST_F(PublishTest, PublishingTwiceKeepsThePublishTypeAndUnpublishingStopsTheLog) {
  Tables({u"A"});
  TKVRBaseTable* A = FindTable(*Src, u"A");
  EXPECT_TRUE(A->IsPublished());
  EXPECT_EQ(A->PublishType(), 1);
  // A copy, so that it can be compared after the second Publish.
  const std::u16string ID = A->PublishID();
  // Publishing a published table again answers true but does not turn type 1 into the 0 given
  // here, nor does it give a new ID.
  EXPECT_TRUE(Src->Publish({u"A"}, 0));
  EXPECT_EQ(A->PublishType(), 1);
  EXPECT_EQ(A->PublishID(), ID);
  Insert(*Src, u"A", {u"1", u"a", u"1"});
  EXPECT_TRUE(Src->Unpublish({u"A"}));
  EXPECT_FALSE(A->IsPublished());
  Insert(*Src, u"A", {u"2", u"a", u"1"});
  // No table is named, and A is still met and refused by name. The change logged before Unpublish
  // can no longer be saved.
  EXPECT_EQ(Raised([&] { Save(u"U"); }).first,
            u"Kestrel Error #1304 Error saving updates for the database Src (The table A is not published)");
}

TEST_F(PublishTest, RecordsListedAsRowsOfATable) {
  Tables({u"A"});
  Insert(*Src, u"A", {u"1", u"a", u"1"});
  ChangeRow(Open(*Src, u"A"), u"1", 3, u"2");
  Done(*Src, u"A");
  // Six columns for the six values of a listed record. The last argument leaves the table without
  // a primary key, which suits several records about the same row.
  TKVRBaseTable* Listing = CreateKeyedTable(*Src, u"Listing",
                                            {{u"TableName", dtCharacter, 40},
                                             {u"Operation", dtCharacter, 10},
                                             {u"Stamp", dtTimeStamp},
                                             {u"IDs", dtCharacter, 200},
                                             {u"KeyText", dtCharacter, 200},
                                             {u"ColumnText", dtCharacter, 200}},
                                            false);
  Src->LoadPublishedUpdatesIntoTable({u"A"}, Listing);
  const std::string Rows_ = Rows(*Src, u"Listing");
  // The start of a listed row is the table name and the operation, so these texts find one insert
  // and one update record.
  EXPECT_NE(Rows_.find("A/Insert/"), std::string::npos) << Rows_;
  EXPECT_NE(Rows_.find("A/Update/"), std::string::npos) << Rows_;
  // The log itself is left as it was.
  EXPECT_GT(Open(*Src, u"A").PublishedUpdatesSize(), 0);
  Done(*Src, u"A");
  EXPECT_EQ(Rows(*Src, u"A"), "1/a/2\n");
}

}  // namespace
}  // namespace kvr
