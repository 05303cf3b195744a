/*
 * Exercises the local store manager against real files: each fixture test registers a store in a
 * scratch configuration folder, builds a manager for it, and compares what the manager reports
 * with what std::filesystem finds on disk. A store has to be opened before its files are listed,
 * transferred or copied, while Drop and Rename are called here on managers that were not opened.
 * The fixture's session collects status messages and progress reports, and the progress callback
 * doubles as the hook through which a test stops or disturbs a running copy. The header reader is
 * also tested alone, on a memory stream.
 */
#include "engine/local/session/kvrlocalstore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/kvrenv.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrsqltext.h"
#include "store_fixtures.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

// A session whose tick count stands still, so that unique file roots can be foreseen.
class TStoreSession : public TTestSession {
 public:
  using TTestSession::TTestSession;
  // The unique file root test spells this number out in its expected name, so the two must change
  // together.
  uint32_t GetTickCount() override { return 777; }
};

class LocalStoreTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the session goes before the scratch folder and the
  // engine it was opened with. Keep it declared after both.
  TKVREngineManager Engine;
  TScratchFolder Folder;
  std::unique_ptr<TStoreSession> Session;
  std::vector<std::u16string> Status;
  std::vector<int32_t> Progress;
  // The progress answer is false from this report on (counting from 1); 0 never stops.
  size_t StopAt = 0;
  // Runs inside the progress callback after the percentage is stored, so Progress.size() already
  // counts the current report when the hook looks at it.
  std::function<void()> OnReport;

  void SetUp() override {
    Session = OpenTestSession<TStoreSession>(Engine, Folder);
    Session->SetOnStatusMessage([this](const std::u16string& Text) { Status.push_back(Text); });
    // The copy test compares the complete list of reports, so none may be held back by a waiting
    // time between them.
    Session->SetProgressInterval(0);
    Session->SetOnProgress([this](int32_t Percent, bool& Continue) {
      Progress.push_back(Percent);
      if (OnReport) OnReport();
      if (StopAt != 0 && Progress.size() >= StopAt) Continue = false;
    });
  }

  // Each call makes a fresh manager with a use count of its own, while the lock state is read from
  // the store object. The manager works on the fixture's session and engine, so it must be gone
  // before they are; a local variable in a test body is.
  std::unique_ptr<TKVRLocalStoreManager> Manager(TKVRStore* Store) {
    return std::make_unique<TKVRLocalStoreManager>(Store, &Engine.GetFileManagerForStore(), *Session);
  }
  // Takes the folder given as the store's path, not the store's name, and goes round the manager
  // so that a test can check its work independently.
  fs::path StoreFolder(const std::string& Name) { return fs::path(Folder.Path()) / Name; }

  // The digest is copied from the session because a header with another digest is listed as
  // sfOther. Fields not set here keep the THeader defaults, and the listing test relies on them,
  // for example on the description "Nightly".
  THeader ValidHeader(bool Backup) {
    THeader H;
    H.Backup = Backup;
    H.Digest.Assign(Session->Settings().SignatureDigest());
    H.Tables = {{u"Customers", 4096}, {u"Orders", 123456}};
    return H;
  }
};

TEST_F(LocalStoreTest, StoreFolderIsBelowTheConfigurationUnlessAbsolute) {
  const std::string Absolute = Folder.Path() + "/elsewhere/abs";
  struct TCase {
    std::u16string Path;
    std::string Expected;
  } Cases[] = {
      {u"Backups", Folder.Path() + "/Backups"},
      {u"a\\b", Folder.Path() + "/a/b"},
      {u"a/b/", Folder.Path() + "/a/b"},
      {Utf8ToUtf16(Absolute), Absolute},
  };
  int32_t N = 0;
  for (const TCase& C : Cases) {
    // The counter gives the stores the distinct names S1 to S4. The second and third case lead to
    // the same folder, a/b, so the third open also covers a folder that already exists.
    TKVRStore* Store = AddStore(*Session, u"S" + IntegerToStr(++N), C.Path);
    auto M = Manager(Store);
    EXPECT_EQ(Utf8(M->GetStorePath()), C.Expected) << Utf8(C.Path);
    M->Open(ltShared);
    EXPECT_TRUE(fs::is_directory(C.Expected)) << Utf8(C.Path);
    M->Close(false);
  }
}

// The count runs 2, 1, 2 and then straight to 0 with the forced close. The shared lock belongs to
// the store as a whole: it stays while one open remains and goes with the last.
TEST_F(LocalStoreTest, OpensAreCountedAndAForcedCloseEndsThemAll) {
  TKVRStore* Store = AddStore(*Session, u"Archive", u"archive");
  auto M = Manager(Store);
  M->Open(ltShared);
  M->Open(ltShared);
  EXPECT_EQ(M->UseCount(), 2);
  M->Close(false);
  EXPECT_TRUE(M->Opened());
  EXPECT_EQ(M->UseCount(), 1);
  EXPECT_TRUE(Store->LockState().Contains(lsSharedLocked));
  M->Open(ltShared);
  M->Close(true);
  EXPECT_FALSE(M->Opened());
  EXPECT_EQ(M->UseCount(), 0);
  EXPECT_FALSE(Store->LockState().Contains(lsSharedLocked));
  // A close of a closed store does nothing.
  M->Close(false);
  EXPECT_EQ(M->UseCount(), 0);
}

TEST_F(LocalStoreTest, AnExclusiveOpenIsRefusedWhileAnotherSessionHoldsTheStore) {
  TKVRStore* Store = AddStore(*Session, u"Shared", u"shared", stLocal, true);
  auto M = Manager(Store);
  M->Open(ltShared);

  TStoreSession Other(Engine);
  // The second session needs the same configuration folder, set before Open, or it would not find
  // the store by name and there would be no lock to collide with.
  Other.Settings().SetConfigPath(Utf8ToUtf16(Folder.Path() + "/"));
  Other.Open(u"host:2", u"T", u"");
  auto* OtherStore = static_cast<TKVRStore*>(Other.Config()->Stores().TKVRConfigObjects::FindByName(u"Shared", true));
  TKVRLocalStoreManager OtherManager(OtherStore, &Engine.GetFileManagerForStore(), Other);
  auto [Message, Code] = Raised([&] { OtherManager.Open(ltExclusive); });
  EXPECT_EQ(Code, 300) << Utf8(Message);
  EXPECT_FALSE(OtherManager.Opened());
  EXPECT_FALSE(OtherStore->LockState().Contains(lsExclusiveLocked));
  M->Close(true);
  // The manager that was refused is used again, so this also shows that the failed attempt left
  // behind nothing that blocks a later open.
  OtherManager.Open(ltExclusive);
  EXPECT_TRUE(OtherManager.Opened());
}

TEST_F(LocalStoreTest, DropKeepsOrDeletesTheFolderAsAsked) {
  // A folder disappears only for a local store dropped without keeping its contents. The remote
  // case also asks for deletion, yet the folder of that name below the local configuration must
  // survive.
  struct TCase {
    int32_t Type;
    bool KeepContents;
    bool FolderStays;
  } Cases[] = {{stLocal, true, true}, {stLocal, false, false}, {stRemote, false, true}};
  int N = 0;
  for (const TCase& C : Cases) {
    const std::string Name = "drop" + std::to_string(N++);
    WriteFileBytes(StoreFolder(Name) / "a.txt", "one");
    WriteFileBytes(StoreFolder(Name) / "b.KVRBkp", "two");
    TKVRStore* Store = AddStore(*Session, Utf8ToUtf16(Name), Utf8ToUtf16(Name), C.Type);
    // The manager is a temporary and ends with this statement; the store object is still read
    // afterwards, to see that the exclusive lock was given back.
    Manager(Store)->Drop(C.KeepContents);
    EXPECT_EQ(fs::exists(StoreFolder(Name)), C.FolderStays) << Name;
    EXPECT_EQ(fs::exists(StoreFolder(Name) / "a.txt"), C.FolderStays) << Name;
    EXPECT_FALSE(Store->LockState().Contains(lsExclusiveLocked)) << Name;
  }
}

TEST_F(LocalStoreTest, RenameChangesTheStoreNotTheFolder) {
  TKVRStore* Store = AddStore(*Session, u"Old", u"old");
  auto M = Manager(Store);
  M->Rename(u"New");
  EXPECT_EQ(Utf8(Store->Name()), "New");
  // The path comes from the store's own path setting, so the files stay reachable under the old
  // folder after the name has changed.
  EXPECT_EQ(Utf8(M->GetStorePath()), Folder.Path() + "/old");
  EXPECT_FALSE(Store->LockState().Contains(lsExclusiveLocked));
}

TEST_F(LocalStoreTest, UniqueFileRootCountsPastExistingFiles) {
  TKVRStore* Store = AddStore(*Session, u"Temp", u"temp");
  auto M = Manager(Store);
  M->Open(ltShared);
  const TKVREnvironment& Env = Environment();
  const std::u16string Base = Env.ComputerName() + LargeIntToStr(Env.ProcessID()) + LargeIntToStr(Env.ThreadID()) + u"777";
  // The root is computer name, process, thread and tick count, then the prefix and a counter, all
  // made into a valid identifier. The counter starts at 1 on each call and only an existing file
  // moves it on: Upd1 is free at first, Upd1.KVRUpd then forces Upd2, and for .Tmp the answer is
  // Upd1 again. Asking for a root therefore reserves nothing.
  const std::u16string First = M->GetUniqueFileRoot(u"Upd", u".KVRUpd");
  EXPECT_EQ(Utf8(First), Utf8(MakeValidIdentifier(Base + u"Upd1")));
  WriteFileBytes(StoreFolder("temp") / Utf16ToUtf8(First + u".KVRUpd"), "");
  const std::u16string Second = M->GetUniqueFileRoot(u"Upd", u".KVRUpd");
  EXPECT_EQ(Utf8(Second), Utf8(MakeValidIdentifier(Base + u"Upd2")));
  // Another extension does not count.
  EXPECT_EQ(Utf8(M->GetUniqueFileRoot(u"Upd", u".Tmp")), Utf8(First));
}

// ---- Listing ----

struct TListed {
  int32_t Type;
  int32_t NumTables;
  // Can be true for a file listed as sfOther: when the header is rejected late, the description
  // already read stays in the entry although the type and the tables are not taken over.
  bool HeaderFields;  // description and the rest read from the header
};

// Extension and header must agree before a file counts as a backup or an update, and the case of
// the extension does not matter. Whatever fails is still listed, as sfOther with no tables and
// with the file system's creation time, so one damaged file cannot hide the others.
TEST_F(LocalStoreTest, ListingDescribesFilesByTheirHeaders) {
  const fs::path Dir = StoreFolder("list");
  THeader Good = ValidHeader(true);
  THeader Update = ValidHeader(false);
  THeader WrongDigest = ValidHeader(true);
  WrongDigest.Digest.SetAsString(u"AnotherEngine");
  THeader TooMany = ValidHeader(true);
  // Only the stated count is wrong; the list still holds two tables. The file is refused at that
  // point, after the description has been read.
  TooMany.NumTables = 5000;
  THeader TooLong = ValidHeader(true);
  // Refused before any field is kept, so the description stays empty, unlike with the excessive
  // table count.
  TooLong.ExtraLength = 1000;
  THeader NoCatalog = ValidHeader(true);
  NoCatalog.IncludesCatalog = false;
  // The headers have to be written in the session's character set, since the manager is given
  // nothing else to tell it how to read their text.
  const int32_t Cs = Session->GetCharacterSet();
  std::string Truncated = HeaderFile(Good, Cs);
  // The stated length covers the whole header but the file ends inside it.
  Truncated.resize(40);

  struct TCase {
    std::string Name;
    std::string Bytes;
    TListed Expected;
  } Cases[] = {
      {"good.KVRBkp", HeaderFile(Good, Cs), {sfBackup, 2, true}},
      {"upper.kvrbkp", HeaderFile(Good, Cs), {sfBackup, 2, true}},
      {"nocat.KVRBkp", HeaderFile(NoCatalog, Cs), {sfBackup, 2, true}},
      {"changes.KVRUpd", HeaderFile(Update, Cs), {sfUpdate, 2, true}},
      {"wrong.KVRBkp", HeaderFile(WrongDigest, Cs), {sfOther, 0, false}},
      {"many.KVRBkp", HeaderFile(TooMany, Cs), {sfOther, 0, true}},
      {"long.KVRBkp", HeaderFile(TooLong, Cs), {sfOther, 0, false}},
      {"cut.KVRBkp", Truncated, {sfOther, 0, false}},
      {"update-as-backup.KVRBkp", HeaderFile(Update, Cs), {sfOther, 0, true}},
      {"empty.KVRUpd", "", {sfOther, 0, false}},
      {"notes.txt", HeaderFile(Good, Cs), {sfOther, 0, false}},
  };
  for (const TCase& C : Cases) WriteFileBytes(Dir / C.Name, C.Bytes);

  TKVRStore* Store = AddStore(*Session, u"List", u"list");
  auto M = Manager(Store);
  M->Open(ltShared);
  M->RefreshFiles(u"*.*");
  // The mask *.* takes in all eleven files, including the plain text file, and nothing else may
  // lie in the folder or the count is off.
  ASSERT_EQ(M->FilesList().NumStoreFiles(), static_cast<int32_t>(std::size(Cases)));
  for (const TCase& C : Cases) {
    // Entries are looked up by name because the order of the listing is not promised.
    const TKVRStoreFile* F = nullptr;
    for (int32_t I = 0; I < M->FilesList().NumStoreFiles(); ++I)
      if (Utf8(M->FilesList().StoreFiles(I)->Name()) == C.Name) F = M->FilesList().StoreFiles(I);
    ASSERT_NE(F, nullptr) << C.Name;
    const fs::path Path = Dir / C.Name;
    EXPECT_EQ(F->FileType(), C.Expected.Type) << C.Name;
    EXPECT_EQ(F->NumTables(), C.Expected.NumTables) << C.Name;
    EXPECT_EQ(F->Size(), static_cast<int64_t>(fs::file_size(Path))) << C.Name;
    const int64_t Modified = Engine.GetFileManagerForStore().FileModification(Utf8ToUtf16(Path.string()), {});
    EXPECT_EQ(F->ModifiedOn(), Modified) << C.Name;
    EXPECT_EQ(Utf8(F->Description()), C.Expected.HeaderFields ? "Nightly" : "") << C.Name;
    // A recognised file shows the creation time stored in its header, which survives copying the
    // file; the others fall back on the file system.
    if (C.Expected.Type != sfOther) {
      EXPECT_EQ(Utf8(F->DatabaseName()), "Sales") << C.Name;
      EXPECT_EQ(Utf8(F->DatabasePath()), "/data/sales") << C.Name;
      EXPECT_EQ(F->CreatedOn(), 63800000000000) << C.Name;
      EXPECT_EQ(Utf8(F->CreatedBy()), "Administrator") << C.Name;
      EXPECT_EQ(F->CompressionLevel(), 6) << C.Name;
      // Each table is a single string, the name and the size with a tab between them.
      EXPECT_EQ(Utf8(F->Tables()[0]), "Customers\t4096") << C.Name;
      EXPECT_EQ(Utf8(F->Tables()[1]), "Orders\t123456") << C.Name;
    } else {
      const int64_t Created = Engine.GetFileManagerForStore().FileCreation(Utf8ToUtf16(Path.string()), {});
      EXPECT_EQ(F->CreatedOn(), Created) << C.Name;
    }
  }
  // The first entry is only a starting value that keeps the pointer valid; the loop replaces it
  // with the entry for good.KVRBkp.
  const TKVRStoreFile* Good0 = M->FilesList().StoreFiles(0);
  for (int32_t I = 0; I < M->FilesList().NumStoreFiles(); ++I)
    if (Utf8(M->FilesList().StoreFiles(I)->Name()) == "good.KVRBkp") Good0 = M->FilesList().StoreFiles(I);
  EXPECT_TRUE(Good0->IncludesCatalog());
  EXPECT_EQ(Good0->CatalogVersion(), Currency::FromRaw(23800));

  // A mask lists only what matches.
  M->RefreshFiles(u"*.KVRUpd");
  std::vector<std::string> Names;
  for (int32_t I = 0; I < M->FilesList().NumStoreFiles(); ++I) Names.push_back(Utf8(M->FilesList().StoreFiles(I)->Name()));
  std::sort(Names.begin(), Names.end());
  // The refresh replaced the earlier list instead of adding to it. The empty file is included
  // because the mask looks at names, not at headers.
  EXPECT_EQ(Names, (std::vector<std::string>{"changes.KVRUpd", "empty.KVRUpd"}));
}

// ---- Transfers ----

TEST_F(LocalStoreTest, TransfersReadAndWriteInPieces) {
  TKVRStore* Store = AddStore(*Session, u"T", u"t");
  auto M = Manager(Store);
  M->Open(ltShared);
  const std::string Data = PatternBytes(70000);
  WriteFileBytes(StoreFolder("t") / "in.bin", Data);

  EXPECT_EQ(M->BeginReadFile(u"in.bin"), 70000);
  TKVRMemoryStream Piece;
  std::string Read;
  // A result of 0 marks the end of the file. The same stream serves for every piece, so it is
  // rewound each time, and only Got bytes are taken because a shorter last piece leaves older
  // bytes behind it.
  for (int32_t Got; (Got = M->ReadFile(Piece, KVRStoreCopyBlockSize)) > 0;) {
    Read.append(reinterpret_cast<const char*>(Piece.Memory()), static_cast<size_t>(Got));
    Piece.SetPosition(0);
  }
  M->EndReadFile();
  EXPECT_FALSE(M->Reading());
  EXPECT_EQ(Read, Data);

  TKVRMemoryStream Source;
  Source.Write(Data.data(), static_cast<int32_t>(Data.size()));
  // Writing left the position at the end, and WriteFile takes bytes from the current position on:
  // 40000 first, then the remaining 30000.
  Source.SetPosition(0);
  M->BeginWriteFile(u"out.bin");
  EXPECT_EQ(M->WriteFile(Source, 40000), 40000);
  EXPECT_EQ(M->WriteFile(Source, 30000), 30000);
  M->EndWriteFile();
  EXPECT_EQ(ReadFileBytes(StoreFolder("t") / "out.bin"), Data);

  // A cancelled write leaves nothing; a new transfer cancels an unfinished one.
  M->BeginWriteFile(u"part.bin");
  Source.SetPosition(0);
  M->WriteFile(Source, 100);
  M->BeginReadFile(u"in.bin");
  EXPECT_FALSE(fs::exists(StoreFolder("t") / "part.bin"));
  EXPECT_FALSE(M->Writing());
  EXPECT_TRUE(M->Reading());
  // Now the other way round: the read is still unfinished when this write begins.
  M->BeginWriteFile(u"part.bin");
  M->CancelWriteFile();
  EXPECT_FALSE(fs::exists(StoreFolder("t") / "part.bin"));
  // The last close cancels an open transfer.
  M->BeginWriteFile(u"part.bin");
  M->Close(true);
  EXPECT_FALSE(fs::exists(StoreFolder("t") / "part.bin"));
}

TEST_F(LocalStoreTest, FileNamesMustLieInsideTheStore) {
  TKVRStore* Store = AddStore(*Session, u"Box", u"box");
  auto M = Manager(Store);
  M->Open(ltShared);
  WriteFileBytes(StoreFolder("box") / "ok.txt", "ok");
  WriteFileBytes(fs::path(Folder.Path()) / "outside.txt", "keep");
  // Names with a separator are refused even if they stay below the folder, as sub/x.txt would, and
  // the backslash counts as a separator on any platform.
  const std::u16string Bad[] = {u"../outside.txt", u"..", u"sub/x.txt", u"..\\outside.txt", u"", u"."};
  const std::function<void(std::u16string_view)> Operations[] = {
      [&](std::u16string_view N) { M->BeginReadFile(N); },
      [&](std::u16string_view N) { M->BeginWriteFile(N); },
      [&](std::u16string_view N) { M->DeleteFile(N); },
      [&](std::u16string_view N) { M->CopyFile(u"ok.txt", N); },
      [&](std::u16string_view N) { M->CopyFile(N, u"copy.txt"); },
      [&](std::u16string_view N) { M->RenameFile(u"ok.txt", N); },
      [&](std::u16string_view N) { M->RenameFile(N, u"renamed.txt"); },
  };
  // Six names times seven operations; the number in Op tells which operation failed, in the order
  // of the array.
  for (const std::u16string& Name : Bad) {
    int Op = 0;
    for (const auto& Operation : Operations) {
      auto [Message, Code] = Raised([&] { Operation(Name); });
      EXPECT_EQ(Code, 1306) << Utf8(Name) << " op " << Op;
      EXPECT_NE(Utf8(Message).find("is not a name inside the store"), std::string::npos) << Utf8(Message);
      ++Op;
    }
  }
  // The refusal has to come before any change on disk: a rename with a bad target must leave
  // ok.txt in place, and a copy from a bad source must not create copy.txt first.
  EXPECT_EQ(ReadFileBytes(fs::path(Folder.Path()) / "outside.txt"), "keep");
  EXPECT_TRUE(fs::exists(StoreFolder("box") / "ok.txt"));
  EXPECT_FALSE(fs::exists(StoreFolder("box") / "copy.txt"));
}

TEST_F(LocalStoreTest, RenameAndDeleteWorkOnFilesOfTheStore) {
  TKVRStore* Store = AddStore(*Session, u"R", u"r");
  auto M = Manager(Store);
  M->Open(ltShared);
  WriteFileBytes(StoreFolder("r") / "a.txt", "alpha");
  M->RenameFile(u"a.txt", u"b.txt");
  EXPECT_FALSE(fs::exists(StoreFolder("r") / "a.txt"));
  EXPECT_EQ(ReadFileBytes(StoreFolder("r") / "b.txt"), "alpha");
  M->DeleteFile(u"b.txt");
  EXPECT_FALSE(fs::exists(StoreFolder("r") / "b.txt"));
  // A missing file is no error.
  EXPECT_EQ(Raised([&] { M->DeleteFile(u"b.txt"); }).second, 0);
}

// ---- Copies inside one store ----

TEST_F(LocalStoreTest, CopiesMoveWholePiecesWithProgressAndNoStatus) {
  TKVRStore* Store = AddStore(*Session, u"C", u"c");
  auto M = Manager(Store);
  M->Open(ltShared);
  const std::string Data = PatternBytes(150000);
  WriteFileBytes(StoreFolder("c") / "big.bin", Data);
  WriteFileBytes(StoreFolder("c") / "empty.bin", "");
  // Drops whatever opening the store may have reported, so that the check at the end concerns the
  // copies alone.
  Status.clear();

  // Pieces are 65536 bytes and percentages are cut off, not rounded: 65536 of 150000 gives 43,
  // 131072 gives 87, and the last 18928 bytes complete the 100.
  M->CopyFile(u"big.bin", u"big2.bin");
  EXPECT_EQ(ReadFileBytes(StoreFolder("c") / "big2.bin"), Data);
  // The start's report, the three pieces, and the end's.
  EXPECT_EQ(Progress, (std::vector<int32_t>{0, 43, 87, 100, 100}));

  Progress.clear();
  // A source without bytes has no piece to move and no length to take a percentage of, yet the
  // target must still appear.
  M->CopyFile(u"empty.bin", u"empty2.bin");
  EXPECT_TRUE(fs::exists(StoreFolder("c") / "empty2.bin"));
  EXPECT_EQ(fs::file_size(StoreFolder("c") / "empty2.bin"), 0u);
  EXPECT_TRUE(Status.empty());
}

TEST_F(LocalStoreTest, ACopyThatDoesNotFinishLeavesNoTarget) {
  TKVRStore* Store = AddStore(*Session, u"F", u"f");
  auto M = Manager(Store);
  M->Open(ltShared);
  const fs::path Source = StoreFolder("f") / "src.bin";
  WriteFileBytes(Source, PatternBytes(150000));

  // Stopped by the progress answer after the first piece: no error, no target.
  StopAt = 2;
  // Report 1 is the start's 0 percent and report 2 follows the first 65536 bytes, so a partial
  // target exists when the copy is told to stop and has to be removed.
  EXPECT_EQ(Raised([&] { M->CopyFile(u"src.bin", u"stopped.bin"); }).second, 0);
  EXPECT_FALSE(fs::exists(StoreFolder("f") / "stopped.bin"));

  // The source shrinks under the copy: the next read finds nothing before the end.
  StopAt = 0;
  // The hook below counts reports from the start of this copy, so those of the stopped one must go
  // first.
  Progress.clear();
  OnReport = [&] {
    // By the second report 65536 bytes are copied. Cutting the source to exactly that size makes
    // the next read return nothing while 84464 bytes are still expected, which must be an error
    // and not a short copy.
    if (Progress.size() == 2) fs::resize_file(Source, 65536);
  };
  auto [Message, Code] = Raised([&] { M->CopyFile(u"src.bin", u"failed.bin"); });
  EXPECT_EQ(Code, 1306);
  EXPECT_EQ(Utf8(Message), "Kestrel Error #1306 Error with the store F (Error reading from the file src.bin)");
  EXPECT_FALSE(fs::exists(StoreFolder("f") / "failed.bin"));
  EXPECT_TRUE(fs::exists(Source));
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

// The accented letters are encoded differently in the two character sets, so a reader that ignored
// its character set argument would not give them back intact.
TEST(StoreFileHeaderTest, HeadersReadInBothCharacterSets) {
  TKVRDigest Signature;
  Signature.SetAsString(u"KestrelEngine");
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    for (bool Backup : {true, false}) {
      THeader H;
      H.Backup = Backup;
      H.Digest.Assign(Signature);
      H.Description = u"D\u00e9j\u00e0";
      H.Tables = {{u"T\u00e4", 7}};
      const std::string Bytes = HeaderFile(H, CharacterSet);
      TKVRMemoryStream File(CharacterSet);
      // The position is left at the end and neither read below is preceded by a rewind, so the
      // reader must go to the start of the stream itself.
      File.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
      TKVRStoreFile Entry;
      ASSERT_TRUE(ReadStoreFileHeader(File, CharacterSet, Signature, Backup, Entry)) << CharacterSet << Backup;
      EXPECT_EQ(Entry.FileType(), Backup ? sfBackup : sfUpdate);
      EXPECT_EQ(Entry.Description(), u"D\u00e9j\u00e0");
      ASSERT_EQ(Entry.NumTables(), 1);
      EXPECT_EQ(Entry.Tables()[0], u"T\u00e4\t7");
      // Read as the other kind, the same bytes do not fit.
      TKVRStoreFile Other;
      // The kind is part of what the header must match, which is why an update renamed to a
      // backup's extension is not listed as a backup.
      EXPECT_FALSE(ReadStoreFileHeader(File, CharacterSet, Signature, !Backup, Other));
      EXPECT_EQ(Other.FileType(), sfOther);
    }
  }
}

}  // namespace
}  // namespace kvr
