// Database backups and restores through a real local database and store: the file read back by a
// parser of its own, round trips of BLOB tables at both compressions, the refusals that come before
// any change, stopped backups and restores, and the session's statements around them.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup_fixtures.h"
#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrmd5.h"
#include "store_fixtures.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

const std::vector<TColumnSpec> PartColumns = {{u"Code", dtInteger}, {u"Name", dtCharacter, 20}, {u"Qty", dtInteger}};
const std::vector<TColumnSpec> NoteColumns = {{u"Code", dtInteger}, {u"Note", dtLargeObject, 0, subCLOB}};

// A session logged in as the administrator, database D in folder "d" and store Bk in folder "bk".
class BackupTest : public ::testing::Test {
 protected:
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TDataSession> Session;
  TKVRLocalDatabaseManager* M = nullptr;
  std::vector<std::u16string> Status;
  std::vector<int32_t> Progress;
  size_t StopAt = 0;

  void SetUp() override {
    Session = OpenTestSession<TDataSession>(Engine, Folder);
    Session->Login(u"Administrator", KVRDefaultAdminPassword);
    Session->SetOnStatusMessage([this](const std::u16string& Text) { Status.push_back(Text); });
    Session->SetProgressInterval(0);
    Session->SetOnProgress([this](int32_t Percent, bool& Continue) {
      Progress.push_back(Percent);
      if (StopAt != 0 && Progress.size() >= StopAt) Continue = false;
    });
    AddDatabase(*Session, u"D", u"d", false, true);
    AddStore(*Session, u"Bk", u"bk", stLocal, true);
    M = Session->GetDatabaseManager(FindDatabase(*Session, u"D"));
    M->Open(ltShared);
  }
  void TearDown() override { CloseAll(); }

  TKVRTableManager& Open(std::u16string_view Name) {
    return *static_cast<TKVRTableManager*>(M->TableManagers().Open(FindTable(*M, Name), ltShared));
  }
  // Closes every table manager and every use of the database, as a restore needs.
  void CloseAll() {
    M->TableManagers().CloseAllUnused();
    int32_t Handle = 0;
    TKVRSchemaObjectManager* Manager = nullptr;
    std::vector<TKVRSchemaObjectManager*> Open_;
    while (M->TableManagers().NextManager(Handle, Manager)) Open_.push_back(Manager);
    for (TKVRSchemaObjectManager* Each : Open_) Each->ForceClose();
    while (M->Opened()) M->Close(true);
  }
  void Reopen() {
    if (!M->Opened()) M->Open(ltShared);
  }
  std::string Data() const { return (fs::path(Folder.Path()) / "d").string(); }
  fs::path StoreFile(const std::string& Name) const { return fs::path(Folder.Path()) / "bk" / Name; }

  // Rows of every table named, "name:" before each.
  std::string Contents(const std::vector<std::u16string>& Names) {
    Reopen();
    std::string Result;
    for (const std::u16string& Name : Names) Result += Utf8(Name) + ":\n" + TableRows(Open(Name));
    return Result;
  }

  bool Backup(const std::u16string& Name, const std::vector<std::u16string>& Tables = {}, int32_t Compression = 0,
              bool Catalog = true, bool CatalogOnly = false, bool Updates = true) {
    return M->Backup(Name, u"Bk", Tables, u"Nightly", Compression, Catalog, CatalogOnly, Updates);
  }
  bool Restore(const std::u16string& Name, const std::vector<std::u16string>& Tables = {}, bool Catalog = false,
               bool CatalogOnly = false) {
    CloseAll();
    return M->Restore(Name, u"Bk", Tables, Catalog, CatalogOnly, false);
  }
};

// Reads the fields of a backup header from the file's bytes, as the format says, independently of
// the engine's reader; strings are counted UTF-16 (the session's Unicode character set).
struct TParsed {
  explicit TParsed(const std::string& Bytes) : B(Bytes) {}
  bool Has(size_t Count) {
    if (P + Count <= B.size()) return true;
    ADD_FAILURE() << "the header runs past the file at " << P;
    P = B.size();
    return false;
  }
  int32_t Int() {
    int32_t V = 0;
    if (Has(4)) std::memcpy(&V, B.data() + P, 4), P += 4;
    return V;
  }
  int64_t Large() {
    int64_t V = 0;
    if (Has(8)) std::memcpy(&V, B.data() + P, 8), P += 8;
    return V;
  }
  std::string Raw(size_t Count) {
    if (!Has(Count)) return {};
    std::string V = B.substr(P, Count);
    P += Count;
    return V;
  }
  std::string Str() {
    const std::string Bytes = Raw(static_cast<size_t>(Int()) * 2);
    std::u16string Text(Bytes.size() / 2, u'\0');
    std::memcpy(Text.data(), Bytes.data(), Text.size() * 2);
    return Utf8(Text);
  }
  const std::string& B;
  size_t P = 0;
};

std::string DigestBytes(const TKVRDigest& Digest) {
  TKVRBytes Bytes = Digest.AsBytes();
  return std::string(Bytes.begin(), Bytes.end());
}

TEST_F(BackupTest, TheFileIsTheHeaderAndEachTablesSectionAtItsOffset) {
  const std::vector<std::u16string> Names = {u"Parts", u"Notes", u"Empty"};
  CreateKeyedTable(*M, u"Parts", PartColumns);
  CreateKeyedTable(*M, u"Notes", NoteColumns);
  CreateKeyedTable(*M, u"Empty", PartColumns);
  InsertValues(Open(u"Parts"), {u"1", u"bolt", u"10"});
  InsertValues(Open(u"Parts"), {u"2", u"nut", u"20"});
  InsertValues(Open(u"Notes"), {u"7", std::u16string(3000, u'n')});
  const int64_t Before = GetCurrentTimeStamp(false);
  ASSERT_TRUE(Backup(u"Night", {}, 0));
  const int64_t After = GetCurrentTimeStamp(false);
  EXPECT_FALSE(fs::exists(StoreFile("Night.Tmp")));
  const std::string File = ReadFileBytes(StoreFile("Night.KVRBkp"));
  ASSERT_GT(File.size(), 4u);

  TParsed R(File);
  const int32_t HeaderLength = R.Int();
  EXPECT_EQ(R.Raw(16), DigestBytes(Session->Settings().SignatureDigest()));
  EXPECT_EQ(R.Str(), "Nightly");
  EXPECT_EQ(R.Str(), "D");
  EXPECT_EQ(R.Str(), Data());
  const int64_t Created = R.Large();
  EXPECT_GE(Created, Before);
  EXPECT_LE(Created, After);
  EXPECT_EQ(R.Str(), "Administrator");
  EXPECT_EQ(R.Int(), 0);
  EXPECT_EQ(R.Raw(1), std::string(1, '\1'));
  const int32_t CatalogSize = R.Int();
  const std::string Catalog = R.Raw(static_cast<size_t>(CatalogSize));
  // The catalog's stored form, carrying the engine's catalog version in its first 8 bytes.
  TKVRMemoryStream Saved(M->CharacterSet());
  M->Catalog().Save(Saved, false);
  Saved.SetPosition(0);
  Saved.WriteCurrency(Engine.CatalogVersion());
  EXPECT_EQ(Catalog, std::string(reinterpret_cast<const char*>(Saved.Memory()), static_cast<size_t>(Saved.Size())));
  ASSERT_EQ(R.Int(), 3);
  // Entries in table-ID order: Parts, Notes, Empty as created.
  int64_t Expected = 4 + HeaderLength;
  for (const std::u16string& Name : Names) {
    SCOPED_TRACE(Utf8(Name));
    EXPECT_EQ(R.Str(), Utf8(Name));
    TKVRBaseTable* Table = FindTable(*M, Name);
    EXPECT_EQ(static_cast<uint32_t>(R.Int()), Table->CheckSum());
    const int64_t Offset = R.Large();
    const int64_t Size = R.Large();
    TKVRTableManager& Manager = Open(Name);
    EXPECT_EQ(Size, Manager.GetFilesSize(true));
    EXPECT_GT(Size, 0);
    EXPECT_EQ(Offset, Expected);
    // The block at the offset is the table's backup section.
    TKVRMemoryStream Section(M->CharacterSet());
    int64_t Current = 0;
    ASSERT_TRUE(Manager.Backup(Section, Size, Current, 0, true));
    EXPECT_EQ(File.substr(static_cast<size_t>(Offset), static_cast<size_t>(Section.Size())),
              std::string(reinterpret_cast<const char*>(Section.Memory()), static_cast<size_t>(Section.Size())));
    Expected = Offset + Section.Size();
  }
  // The header was written again with the real offsets and kept its length; nothing follows the
  // last block.
  EXPECT_EQ(R.P, static_cast<size_t>(4 + HeaderLength));
  EXPECT_EQ(static_cast<int64_t>(File.size()), Expected);
  EXPECT_EQ(Progress.back(), 100);
}

TEST_F(BackupTest, ACatalogOnlyBackupWithoutTheCatalogIsAHeaderAloneAndRestoresNothing) {
  CreateKeyedTable(*M, u"Parts", PartColumns);
  InsertValues(Open(u"Parts"), {u"1", u"bolt", u"10"});
  ASSERT_TRUE(Backup(u"Bare", {}, 6, false, true));
  const std::string File = ReadFileBytes(StoreFile("Bare.KVRBkp"));
  TParsed R(File);
  const int32_t HeaderLength = R.Int();
  EXPECT_EQ(File.size(), static_cast<size_t>(4 + HeaderLength));
  R.Raw(16);
  R.Str(), R.Str(), R.Str(), R.Large(), R.Str();
  EXPECT_EQ(R.Int(), 6);
  EXPECT_EQ(R.Raw(1), std::string(1, '\0'));
  EXPECT_EQ(R.Int(), 0) << "catalog size";
  EXPECT_EQ(R.Int(), 0) << "table entries";
  EXPECT_EQ(R.P, File.size());

  CloseAll();
  const auto Files = FolderFiles(Data());
  EXPECT_TRUE(Restore(u"Bare"));
  EXPECT_EQ(FolderFiles(Data()), Files);
}

// Three tables of Rows rows each, two with BLOBs; the backup, then changes everywhere, then the
// restore: every value as at the backup.
TEST_F(BackupTest, RestoreGivesBackEveryValueAsAtTheBackup) {
  const int32_t Rows = 1000;
  const std::vector<std::u16string> Names = {u"Parts", u"Notes", u"Memos"};
  CreateKeyedTable(*M, u"Parts", PartColumns);
  CreateKeyedTable(*M, u"Notes", NoteColumns);
  CreateKeyedTable(*M, u"Memos", NoteColumns);
  {
    TKVRTableManager& Parts = Open(u"Parts");
    TKVRTableManager& Notes = Open(u"Notes");
    TKVRTableManager& Memos = Open(u"Memos");
    for (TKVRTableManager* Each : {&Parts, &Notes, &Memos}) Each->BeginBatchUpdate();
    TRowInserter InParts(Parts), InNotes(Notes), InMemos(Memos);
    for (int32_t I = 1; I <= Rows; ++I) {
      const std::u16string Code = IntegerToStr(I);
      InParts.Insert({Code, u"p" + Code, IntegerToStr(I * 3)});
      InNotes.Insert({Code, std::u16string(static_cast<size_t>(I % 97) * 11, static_cast<char16_t>(u'a' + I % 26))});
      InMemos.Insert({Code, I % 5 == 0 ? std::u16string() : u"memo " + Code});
    }
    for (TKVRTableManager* Each : {&Parts, &Notes, &Memos}) Each->EndBatchUpdate();
  }
  const std::string AtBackup = Contents(Names);
  for (int32_t Compression : {0, 6}) {
    SCOPED_TRACE(Compression);
    Reopen();
    ASSERT_TRUE(Backup(u"Full", {}, Compression));
    {
      TKVRTableManager& Parts = Open(u"Parts");
      ChangeRow(Parts, u"5", 3, u"55555");
      ChangeRow(Parts, u"6", 0, u"", true);
      InsertValues(Parts, {u"20000", u"new", u"1"});
      ChangeRow(Open(u"Notes"), u"9", 2, u"changed note");
      ChangeRow(Open(u"Memos"), u"10", 0, u"", true);
    }
    ASSERT_NE(Contents(Names), AtBackup);
    ASSERT_TRUE(Restore(u"Full"));
    EXPECT_EQ(Contents(Names), AtBackup);
  }
}

TEST_F(BackupTest, RefusalsComeBeforeAnyChange) {
  CreateKeyedTable(*M, u"Parts", PartColumns);
  CreateKeyedTable(*M, u"Other", PartColumns);
  InsertValues(Open(u"Parts"), {u"1", u"bolt", u"10"});
  ASSERT_TRUE(Backup(u"Good"));
  InsertValues(Open(u"Parts"), {u"2", u"nut", u"20"});
  const std::string Good = ReadFileBytes(StoreFile("Good.KVRBkp"));
  std::string Foreign = Good;
  Foreign[4] ^= 0x5A;
  WriteFileBytes(StoreFile("Foreign.KVRBkp"), Foreign);
  WriteFileBytes(StoreFile("Cut.KVRBkp"), Good.substr(0, 40));
  TKVRLocalSessionManager* Other = nullptr;
  std::unique_ptr<TDataSession> Holder;
  const std::u16string Prefix = u"Kestrel Error #1301 Error restoring the database D (";
  struct TCase {
    const char* Name;
    std::function<void()> Prepare;
    std::function<void()> Run;
    std::u16string Message;  // empty: only the code is checked
    int32_t Code;
  };
  const TCase Cases[] = {
      {"another engine's signature", {}, [&] { Restore(u"Foreign"); },
       Prefix + u"Invalid backup header signature)", 1301},
      {"a header cut short", {}, [&] { Restore(u"Cut"); }, Prefix + u"Error reading the header from the backup)", 1301},
      {"a table altered since", [&] {
         Reopen();
         ChangeCatalog(*M, [&] {
           TKVRBaseTable* Parts = FindTable(*M, u"Parts");
           AddColumnTo(*Parts, {u"Extra", dtInteger});
           Parts->SetCheckSum();
         });
       },
       [&] { Restore(u"Good"); },
       Prefix + u"The table Parts version in the backup does not match the version in the database catalog)", 1301},
      {"a table list with the catalog", {}, [&] { CloseAll(); M->Restore(u"Good", u"Bk", {u"Parts"}, true, false, false); },
       Prefix + u"Restoration of individual tables is not permitted when also restoring the database catalog)", 1301},
      {"another session holds the database", [&] {
         Holder = std::make_unique<TDataSession>(Engine);
         Holder->Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
         Holder->Open(u"host:2", u"T", u"");
         Holder->Login(u"Administrator", KVRDefaultAdminPassword);
         Other = Holder.get();
         Other->OpenDatabase(u"D", ltShared);
       },
       [&] { Restore(u"Good"); }, u"", 300},
      {"the configuration database", {}, [&] {
         Session->BackupDatabase(u"Configuration", u"Conf", u"Bk", {}, u"", 0, true, false, true);
       },
       u"", 200},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.Prepare) C.Prepare();
    CloseAll();
    const auto Files = FolderFiles(Data());
    const auto Stored = FolderFiles((fs::path(Folder.Path()) / "bk").string());
    const auto [Message, Code] = Raised(C.Run);
    EXPECT_EQ(Code, C.Code) << Utf8(Message);
    if (!C.Message.empty()) {
      EXPECT_EQ(Utf8(Message), Utf8(C.Message));
    }
    CloseAll();
    EXPECT_EQ(FolderFiles(Data()), Files);
    EXPECT_EQ(FolderFiles((fs::path(Folder.Path()) / "bk").string()), Stored);
  }
}

TEST_F(BackupTest, AStoppedBackupLeavesNoFileAndTheOlderBackupSurvives) {
  CreateKeyedTable(*M, u"Parts", PartColumns);
  CreateKeyedTable(*M, u"Notes", NoteColumns);
  for (int32_t I = 1; I <= 200; ++I) InsertValues(Open(u"Parts"), {IntegerToStr(I), u"p", u"1"});
  InsertValues(Open(u"Notes"), {u"1", std::u16string(5000, u'x')});
  ASSERT_TRUE(Backup(u"Kept"));
  const std::string Older = ReadFileBytes(StoreFile("Kept.KVRBkp"));
  InsertValues(Open(u"Parts"), {u"999", u"later", u"1"});
  Status.clear();
  Progress.clear();
  StopAt = 1;
  Session->BackupDatabase(u"D", u"Kept", u"Bk", {}, u"", 0, true, false, true);
  EXPECT_FALSE(fs::exists(StoreFile("Kept.Tmp")));
  EXPECT_EQ(ReadFileBytes(StoreFile("Kept.KVRBkp")), Older);
  ASSERT_FALSE(Status.empty());
  EXPECT_EQ(Utf8(Status.back()), "The back up of the database D did not complete");
  // Through the manager the answer is false, and no new name appears either.
  Progress.clear();
  EXPECT_FALSE(Backup(u"Fresh"));
  EXPECT_FALSE(fs::exists(StoreFile("Fresh.KVRBkp")));
  EXPECT_FALSE(fs::exists(StoreFile("Fresh.Tmp")));
}

TEST_F(BackupTest, AStoppedRestorePutsTheTablesAndTheCatalogBack) {
  CreateKeyedTable(*M, u"Parts", PartColumns);
  CreateKeyedTable(*M, u"Notes", NoteColumns);
  for (int32_t I = 1; I <= 300; ++I) InsertValues(Open(u"Parts"), {IntegerToStr(I), u"p", u"1"});
  InsertValues(Open(u"Notes"), {u"1", std::u16string(5000, u'x')});
  ASSERT_TRUE(Backup(u"Full"));
  ChangeRow(Open(u"Parts"), u"3", 3, u"33");
  ChangeRow(Open(u"Notes"), u"1", 2, u"short");
  const std::string Before = Contents({u"Parts", u"Notes"});
  CloseAll();
  const auto Files = FolderFiles(Data());
  for (bool WithCatalog : {false, true}) {
    SCOPED_TRACE(WithCatalog);
    // Stopped in the second table, after the first was replaced.
    Progress.clear();
    StopAt = 0;
    Session->SetOnProgress([this](int32_t Percent, bool& Continue) {
      Progress.push_back(Percent);
      if (Percent >= 60) Continue = false;
    });
    Status.clear();
    Session->RestoreDatabase(u"D", u"Full", u"Bk", {}, WithCatalog, false, false);
    ASSERT_FALSE(Status.empty());
    EXPECT_EQ(Utf8(Status.back()), "The restore of the database D did not complete");
    EXPECT_EQ(Contents({u"Parts", u"Notes"}), Before);
    CloseAll();
  }
  // The catalog and table files as they were, backup copies aside.
  auto Now = FolderFiles(Data());
  for (auto It = Now.begin(); It != Now.end();)
    It = It->first.size() > 4 && It->first.substr(It->first.size() - 4) == ".Old" && !Files.count(It->first)
             ? Now.erase(It)
             : std::next(It);
  for (const auto& [Name, Bytes] : Files)
    if (Name.find(".KVRCat") == std::string::npos) {
      EXPECT_EQ(Now[Name], Bytes) << Name;
    }
}

TEST_F(BackupTest, ASectionThatRestoresIntoUnreadableFilesFailsAndPutsTheTablesBack) {
  CreateKeyedTable(*M, u"Parts", PartColumns);
  CreateKeyedTable(*M, u"Notes", NoteColumns);
  InsertValues(Open(u"Parts"), {u"1", u"bolt", u"10"});
  InsertValues(Open(u"Notes"), {u"1", u"note"});
  ASSERT_TRUE(Backup(u"Full", {}, 0, false));
  std::string File = ReadFileBytes(StoreFile("Full.KVRBkp"));
  // The second table's row file begins 4 bytes (its first chunk's length) into its block: its
  // header's first bytes are damaged.
  TParsed R(File);
  const int32_t HeaderLength = R.Int();
  R.P = static_cast<size_t>(4 + HeaderLength) - (4 + 2 * 5 + 4 + 8 + 8);
  ASSERT_EQ(R.Str(), "Notes");
  R.Int();
  const int64_t Offset = R.Large();
  for (size_t I = 0; I < 16; ++I) File[static_cast<size_t>(Offset) + 4 + I] ^= 0x5A;
  WriteFileBytes(StoreFile("Damaged.KVRBkp"), File);
  ChangeRow(Open(u"Parts"), u"1", 3, u"11");
  const std::string Before = Contents({u"Parts", u"Notes"});
  CloseAll();
  const auto [Message, Code] = Raised([&] { Restore(u"Damaged"); });
  EXPECT_NE(Code, 0) << Utf8(Message);
  EXPECT_EQ(Contents({u"Parts", u"Notes"}), Before);
}

}  // namespace
}  // namespace kvr
