#include "engine/base/kvrosfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstrlist.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlutf.h"
#include "tests/base/kvr_test_locks.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

class KvrOSFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    Shared.Initialize();
    Exclusive.Initialize();
  }
  std::string Path(const std::string& Name) const { return Folder.Path() + "/" + Name; }
  std::u16string Name(const std::string& Name) const { return Folder.Name(Name); }
  void WriteFile(const std::string& Name, const std::string& Text) const { std::ofstream(Path(Name)) << Text; }
  std::string ReadFile(const std::string& Name) const {
    std::ifstream In(Path(Name));
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  // A new deferred temporary file of at most Limit bytes in memory, holding "01234567".
  std::unique_ptr<TKVRFileStream> DeferredDigits(const std::string& FileName, int64_t Limit) {
    auto Stream = Shared.CreateFile(Name(FileName), {foTemporary, foExclusive, foDeferCreate, foLockable});
    auto& File = static_cast<TKVROSFile&>(*Stream->FileObject());
    File.SetMemoryLimit(Limit);
    EXPECT_EQ(File.Write(0, 8, "01234567"), 8);
    return Stream;
  }

  TScratchFolder Folder;
  TSharedOSFileManager Shared;
  TKVROSFileManager Exclusive;
};

// The message of the engine error Action raises; the code must be 600.
template <class F>
std::string FileError(F Action) {
  try {
    Action();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_FILE_MANAGER);
    return E.what();
  }
  ADD_FAILURE() << "no error raised";
  return {};
}

TEST_F(KvrOSFiles, TheDefaultsOfTheKind) {
  EXPECT_FALSE(Exclusive.VirtualOnly());
  EXPECT_TRUE(Exclusive.CaseInsensitive());
  EXPECT_TRUE(Exclusive.ExclusiveFileAccess());
  EXPECT_EQ(Exclusive.MaximumFileSize(), 2000000000);
  EXPECT_FALSE(Shared.ExclusiveFileAccess());
}

TEST_F(KvrOSFiles, OpeningAMissingFileNamesTheFileAndTheSystemsReason) {
  const std::u16string Missing = Name("missing.dat");
  const std::string Expected = "Kestrel Error #600 File manager error (Cannot open file " + Utf16ToUtf8(Missing) +
                               " (OS Error: " + Utf16ToUtf8(OSErrorMessage(ENOENT)) + "))";
  EXPECT_EQ(FileError([&] { Shared.OpenFile(Missing, {}); }), Expected);
  EXPECT_EQ(Shared.NumFiles(), 0) << "a failed opening leaves the list as it was";
}

TEST_F(KvrOSFiles, CreatingWritesAFileThatReopensWithItsBytes) {
  {
    auto Stream = Shared.CreateFile(Name("t.dat"), {});
    EXPECT_TRUE(Stream->Options().Contains(foCreate));
    EXPECT_EQ(Stream->Write("hello", 5), 5);
  }
  EXPECT_EQ(ReadFile("t.dat"), "hello");
  EXPECT_EQ(Shared.NumFiles(), 0) << "a shared manager drops a file at its last close";
  auto Stream = Shared.OpenFile(Name("t.dat"), {});
  char Buffer[8] = {};
  EXPECT_EQ(Stream->Read(Buffer, 8), 5) << "a read stops at the end of the file";
  EXPECT_EQ(std::string(Buffer, 5), "hello");
  EXPECT_EQ(Stream->Read(Buffer, 8), 0);
}

TEST_F(KvrOSFiles, CreatingReplacesAnExistingFile) {
  WriteFile("old.dat", "old contents");
  Shared.CreateFile(Name("old.dat"), {}).reset();
  EXPECT_EQ(ReadFile("old.dat"), "");
}

// The engine's files are its owner's alone, and a symbolic link put where a file is expected is
// never followed, neither to create nor to open: the target stays as it was.
TEST_F(KvrOSFiles, FilesAreTheOwnersAloneAndNeverReachedThroughALink) {
  Shared.CreateFile(Name("own.dat"), {}).reset();
  struct stat Info;
  ASSERT_EQ(stat(Path("own.dat").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0600u);
  WriteFile("target.dat", "keep me");
  std::filesystem::create_symlink(Path("target.dat"), Path("link.dat"));
  for (bool Creating : {true, false}) {
    SCOPED_TRACE(Creating);
    const std::string Message = FileError([&] {
      if (Creating)
        Shared.CreateFile(Name("link.dat"), {}).reset();
      else
        Shared.OpenFile(Name("link.dat"), {}).reset();
    });
    EXPECT_NE(Message.find(Utf16ToUtf8(OSErrorMessage(ELOOP))), std::string::npos) << Message;
    EXPECT_EQ(Shared.NumFiles(), 0);
  }
  EXPECT_EQ(ReadFile("target.dat"), "keep me");
  // A link to a file that does not exist yet is not created through either.
  std::filesystem::create_symlink(Path("nowhere.dat"), Path("dangling.dat"));
  FileError([&] { Shared.CreateFile(Name("dangling.dat"), {}).reset(); });
  EXPECT_FALSE(std::filesystem::exists(Path("nowhere.dat")));
}

TEST_F(KvrOSFiles, CreatingAFileStillOpenInTheProcessEmptiesIt) {
  // Under exclusive access a lockable file keeps its descriptor after the last close.
  {
    auto Stream = Exclusive.CreateFile(Name("kept.dat"), {foLockable});
    Stream->Write("0123456789", 10);
  }
  auto* File = static_cast<TKVROSFile*>(Exclusive.Files(0));
  ASSERT_NE(File, nullptr);
  EXPECT_TRUE(File->HandleOpen());
  auto Stream = Exclusive.CreateFile(Name("kept.dat"), {foLockable});
  EXPECT_EQ(Stream->Size(), 0) << "the old contents survived the creation";
  EXPECT_EQ(ReadFile("kept.dat"), "");
}

TEST_F(KvrOSFiles, AWriteBeyondTheEndExtendsTheFileWithZeros) {
  auto Stream = Shared.CreateFile(Name("gap.dat"), {});
  Stream->SetPosition(100);
  EXPECT_EQ(Stream->Write("x", 1), 1);
  EXPECT_EQ(Stream->Size(), 101);
  std::string Expected(100, '\0');
  Expected += 'x';
  EXPECT_EQ(ReadFile("gap.dat"), Expected);
  Stream->SetSize(10);
  EXPECT_EQ(Stream->Position(), 10);
  EXPECT_EQ(std::filesystem::file_size(Path("gap.dat")), 10u);
}

TEST_F(KvrOSFiles, ReadOnlyFilesOpenForReadingOnly) {
  WriteFile("ro.dat", "data");
  ASSERT_EQ(chmod(Path("ro.dat").c_str(), 0444), 0);
  auto Stream = Shared.OpenFile(Name("ro.dat"), {});
  EXPECT_TRUE(Stream->Options().Contains(foReadOnly));
  char Buffer[4];
  EXPECT_EQ(Stream->Read(Buffer, 4), 4);
  Stream->SetPosition(0);
  EXPECT_THROW(Stream->Write("new!", 4), EKVRException) << "a read-only descriptor takes no writes";
  Stream.reset();
  EXPECT_EQ(ReadFile("ro.dat"), "data");
}

TEST_F(KvrOSFiles, NamesAreFoundIgnoringCase) {
  ASSERT_TRUE(std::filesystem::create_directory(Path("Data")));
  WriteFile("Data/Orders.KVRTbl", "rows");
  EXPECT_TRUE(Shared.FileExists(Name("DATA/orders.kvrtbl"), {}));
  EXPECT_EQ(Shared.FileSize(Name("data/ORDERS.kvrtbl"), {}), 4);
  auto Stream = Shared.OpenFile(Name("data/orders.KVRTBL"), {});
  char Buffer[4];
  ASSERT_EQ(Stream->Read(Buffer, 4), 4);
  EXPECT_EQ(std::string(Buffer, 4), "rows");
  Stream.reset();
  Shared.CreateFile(Name("data/ORDERS.kvrtbl"), {}).reset();
  EXPECT_EQ(ReadFile("Data/Orders.KVRTbl"), "") << "creating an existing name in another case replaces that file";
  EXPECT_FALSE(std::filesystem::exists(Path("Data/ORDERS.kvrtbl")));
}

TEST_F(KvrOSFiles, NestedFoldersAreCreatedFromTheTopDown) {
  EXPECT_TRUE(Shared.CreatePath(Name("A/B/C/")));
  EXPECT_TRUE(std::filesystem::is_directory(Path("A/B/C")));
  EXPECT_TRUE(Shared.PathExists(Name("a/b/c")));
  EXPECT_TRUE(Shared.CreatePath(Name("A/B/C"))) << "an existing folder";
  EXPECT_TRUE(Shared.CreatePath(u"relative-without-folders")) << "nothing to create";
  EXPECT_FALSE(std::filesystem::exists("relative-without-folders"));
  // A file where a folder should be: B cannot be created, and C is not tried.
  WriteFile("F", "");
  EXPECT_FALSE(Shared.CreatePath(Name("F/B/C")));
  EXPECT_FALSE(Shared.PathExists(Name("F/B")));
}

TEST_F(KvrOSFiles, OnlyEmptyFoldersAreDeleted) {
  ASSERT_TRUE(Shared.CreatePath(Name("Full/")));
  WriteFile("Full/kept.dat", "x");
  EXPECT_FALSE(Shared.DeletePath(Name("Full/")));
  EXPECT_TRUE(std::filesystem::exists(Path("Full/kept.dat")));
  ASSERT_TRUE(Shared.CreatePath(Name("Empty")));
  EXPECT_TRUE(Shared.DeletePath(Name("Empty/")));
  EXPECT_FALSE(Shared.PathExists(Name("Empty")));
  EXPECT_TRUE(Shared.DeletePath(u""));
}

TEST_F(KvrOSFiles, FoldersExistButHaveNoSizeOrTimes) {
  ASSERT_TRUE(Shared.CreatePath(Name("Dir")));
  EXPECT_TRUE(Shared.FileExists(Name("Dir"), {}));
  EXPECT_EQ(Shared.FileSize(Name("Dir"), {}), 0);
  EXPECT_EQ(Shared.FileCreation(Name("Dir"), {}), 0);
  EXPECT_EQ(Shared.FileModification(Name("Dir"), {}), 0);
  EXPECT_FALSE(Shared.FileExists(Name("nothing"), {}));
  WriteFile("f.dat", "abc");
  const int64_t Now = GetCurrentTimeStamp(false);
  const int64_t Modified = Shared.FileModification(Name("f.dat"), {});
  EXPECT_NEAR(static_cast<double>(Modified), static_cast<double>(Now), 120000.0) << "local time, not UTC";
  EXPECT_GT(Shared.FileCreation(Name("f.dat"), {}), 0);
}

TEST_F(KvrOSFiles, RenamingNeverReplacesAnExistingFile) {
  WriteFile("a.dat", "A");
  WriteFile("b.dat", "B");
  const std::string Message = FileError([&] { Shared.RenameFile(Name("a.dat"), Name("b.dat")); });
  EXPECT_NE(Message.find("Cannot rename the file " + Path("a.dat") + " to " + Path("b.dat") + " (OS Error: "),
            std::string::npos)
      << Message;
  EXPECT_EQ(ReadFile("a.dat"), "A");
  EXPECT_EQ(ReadFile("b.dat"), "B");
  FileError([&] { Shared.RenameFile(Name("a.dat"), Name("B.DAT")); });
  EXPECT_EQ(ReadFile("b.dat"), "B") << "a name in another case is the same name";
  Shared.RenameFile(Name("a.dat"), Name("c.dat"));
  EXPECT_EQ(ReadFile("c.dat"), "A");
  EXPECT_FALSE(std::filesystem::exists(Path("a.dat")));
  Shared.RenameFile(Name("c.dat"), Name("C.dat"));
  EXPECT_EQ(ReadFile("C.dat"), "A") << "a file may change the case of its own name";
}

TEST_F(KvrOSFiles, DeletingRemovesTheFileAndReportsAMissingOne) {
  WriteFile("gone.dat", "x");
  Shared.DeleteFile(Name("GONE.dat"));
  EXPECT_FALSE(std::filesystem::exists(Path("gone.dat")));
  const std::string Message = FileError([&] { Shared.DeleteFile(Name("gone.dat")); });
  EXPECT_NE(Message.find("Cannot delete the file " + Path("gone.dat")), std::string::npos) << Message;
}

TEST_F(KvrOSFiles, TemporaryFilesAreDeletedAtTheirLastClose) {
  auto Stream = Shared.CreateFile(Name("tmp.dat"), {foTemporary});
  EXPECT_TRUE(std::filesystem::exists(Path("tmp.dat")));
  Stream.reset();
  EXPECT_FALSE(std::filesystem::exists(Path("tmp.dat")));
}

TEST_F(KvrOSFiles, ADeferredTemporaryFileReachesTheDiskOnlyPastItsMemoryLimit) {
  const TKVRFileOptions Deferred{foTemporary, foExclusive, foDeferCreate, foLockable};
  auto Stream = Shared.CreateFile(Name("deferred.dat"), Deferred);
  auto& File = static_cast<TKVROSFile&>(*Stream->FileObject());
  File.SetMemoryLimit(64);
  EXPECT_TRUE(File.Deferred());
  EXPECT_FALSE(std::filesystem::exists(Path("deferred.dat"))) << "made at its creation";

  // Within the limit everything is answered from memory: a gap reads as zeros, the head compares,
  // the size follows writes and cuts, and the in-process locks still conflict between sessions.
  ASSERT_EQ(File.Write(20, 10, "0123456789"), 10);
  EXPECT_EQ(File.FileSize(), 30);
  char Back[40] = {};
  ASSERT_EQ(File.Read(15, 40, Back), 15) << "a read past the end is short";
  EXPECT_EQ(std::string(Back, 15), std::string(5, '\0') + "0123456789");
  EXPECT_TRUE(File.HeadEquals(std::string(20, '\0').c_str(), 20));
  EXPECT_FALSE(File.HeadEquals("x", 1));
  Stream->SetSize(40);
  EXPECT_EQ(Stream->Size(), 40);
  EXPECT_TRUE(File.Lock(8, 4));
  EXPECT_FALSE(File.Lock(9, 1)) << "another session's lock of the same bytes";
  EXPECT_TRUE(File.Unlock(8, 4));
  EXPECT_FALSE(std::filesystem::exists(Path("deferred.dat"))) << "made before it outgrew its memory";

  // The first write past the limit makes the file with everything written before.
  ASSERT_EQ(File.Write(60, 10, "abcdefghij"), 10);
  EXPECT_FALSE(File.Deferred());
  ASSERT_TRUE(std::filesystem::exists(Path("deferred.dat")));
  const std::string OnDisk = ReadFile("deferred.dat");
  EXPECT_EQ(OnDisk, std::string(20, '\0') + "0123456789" + std::string(30, '\0') + "abcdefghij");
  EXPECT_EQ(std::filesystem::status(Path("deferred.dat")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(File.Lock(8, 4)) << "locks go on as on any file";
  Stream.reset();
  EXPECT_FALSE(std::filesystem::exists(Path("deferred.dat"))) << "deleted at its last close";
}

// In place only while the file is in memory and the range within its limit; past it the writer
// must write as usual, which makes the file.
TEST_F(KvrOSFiles, ADeferredFileTakesWritesInPlaceOnlyWithinItsMemory) {
  const TKVRFileOptions Deferred{foTemporary, foExclusive, foDeferCreate, foLockable};
  auto Stream = Shared.CreateFile(Name("inplace.dat"), Deferred);
  auto& File = static_cast<TKVROSFile&>(*Stream->FileObject());
  File.SetMemoryLimit(64);
  const auto Letters = [](void*, int32_t I, uint8_t* At) { std::memset(At, 'a' + I, 8); };
  ASSERT_TRUE(File.WriteInPlace(8, 16, 8, Letters, nullptr));
  EXPECT_EQ(File.FileSize(), 24);
  char Back[24] = {};
  ASSERT_EQ(File.Read(0, 24, Back), 24);
  EXPECT_EQ(std::string(Back, 24), std::string(8, '\0') + std::string(8, 'a') + std::string(8, 'b'));
  EXPECT_FALSE(File.WriteInPlace(56, 16, 8, Letters, nullptr)) << "past the memory limit";
  EXPECT_EQ(File.FileSize(), 24) << "a refused range leaves the file as it was";
  // Its bytes are read where they are while it is in memory, inside its size only.
  int32_t Count = 40;
  const uint8_t* Held = File.BytesInMemory(8, Count);
  ASSERT_NE(Held, nullptr);
  EXPECT_EQ(Count, 16) << "cut to the end";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Held), 16), std::string(8, 'a') + std::string(8, 'b'));
  EXPECT_EQ(File.BytesInMemory(24, Count), nullptr) << "past the end";
  EXPECT_EQ(File.BytesInMemory(-1, Count), nullptr);
  ASSERT_EQ(File.Write(60, 10, "abcdefghij"), 10);
  EXPECT_FALSE(File.Deferred());
  EXPECT_FALSE(File.WriteInPlace(0, 8, 8, Letters, nullptr)) << "a file on disk";
  EXPECT_EQ(File.BytesInMemory(8, Count), nullptr) << "a file on disk";
  EXPECT_EQ(ReadFile("inplace.dat").substr(0, 24), std::string(8, '\0') + std::string(8, 'a') + std::string(8, 'b'));
}

// Room in place is the memory a deferred file's contents already have at their end, within its
// limit: bytes stored there are no part of the file until WriteInPlace finds them where they lie.
TEST_F(KvrOSFiles, ADeferredFileHasRoomInPlaceOnlyAtItsEndWithinItsMemory) {
  auto Stream = DeferredDigits("room.dat", 64);
  auto& File = static_cast<TKVROSFile&>(*Stream->FileObject());
  File.ReserveMemory(48);
  struct TCase {
    int64_t Offset;
    int32_t Count;
    int32_t Room;  // 0: none
  };
  // Not the end, nothing asked, then what is asked within the room held (at least 48 bytes).
  for (const TCase& Case : {TCase{4, 8, 0}, TCase{8, 0, 0}, TCase{9, 8, 0}, TCase{8, 16, 16}, TCase{8, 40, 40}}) {
    SCOPED_TRACE(Case.Offset * 1000 + Case.Count);
    int32_t Count = Case.Count;
    uint8_t* At = File.RoomInPlace(Case.Offset, Count);
    ASSERT_EQ(At != nullptr, Case.Room > 0);
    EXPECT_EQ(Count, Case.Room > 0 ? Case.Room : Case.Count);
  }
  File.ReserveMemory(64);
  int32_t Count = 100;
  uint8_t* At = File.RoomInPlace(8, Count);
  ASSERT_NE(At, nullptr);
  EXPECT_EQ(Count, 56) << "cut to the memory limit";
  std::memset(At, 'z', 24);
  EXPECT_EQ(File.FileSize(), 8) << "not the file's yet";
  int32_t Held = 100;
  EXPECT_EQ(File.BytesInMemory(8, Held), nullptr);
  struct TFill {
    const uint8_t* At;
    int32_t Misplaced = 0;
  } Fill{At};
  ASSERT_TRUE(File.WriteInPlace(8, 24, 24,
                                [](void* Context, int32_t, uint8_t* Where) {
                                  auto& F = *static_cast<TFill*>(Context);
                                  if (Where != F.At) ++F.Misplaced;
                                },
                                &Fill));
  EXPECT_EQ(Fill.Misplaced, 0) << "found where they lie";
  EXPECT_EQ(File.FileSize(), 32);
  char Back[32] = {};
  ASSERT_EQ(File.Read(0, 32, Back), 32);
  EXPECT_EQ(std::string(Back, 32), "01234567" + std::string(24, 'z'));
  // On disk it keeps no room.
  ASSERT_EQ(File.Write(60, 10, "abcdefghij"), 10);
  ASSERT_FALSE(File.Deferred());
  Count = 8;
  EXPECT_EQ(File.RoomInPlace(70, Count), nullptr);
  EXPECT_EQ(Count, 8);
}

// A deferred file's memory is reused from files closed before it: every way it grows shows zeros
// where nothing was stored, never the bytes an earlier file left there.
TEST_F(KvrOSFiles, ADeferredFileGrowsWithZerosInReusedMemory) {
  const TKVRFileOptions Deferred{foTemporary, foExclusive, foDeferCreate, foLockable};
  const auto Letters = [](void*, int32_t I, uint8_t* At) { std::memset(At, 'a' + I, 8); };
  const auto FailsAtSecond = [](void*, int32_t I, uint8_t* At) {
    if (I == 1) throw std::runtime_error("fill");
    std::memset(At, 'a', 8);
  };
  struct TCase {
    const char* Name;
    std::function<void(TKVROSFile&, TKVRFileStream&)> Grow;
    std::string Expected;
  };
  const TCase Cases[] = {
      {"in place past a gap",
       [&](TKVROSFile& File, TKVRFileStream&) { ASSERT_TRUE(File.WriteInPlace(16, 16, 8, Letters, nullptr)); },
       std::string(16, '\0') + std::string(8, 'a') + std::string(8, 'b')},
      {"in place, failing",
       [&](TKVROSFile& File, TKVRFileStream&) {
         EXPECT_THROW(File.WriteInPlace(16, 16, 8, FailsAtSecond, nullptr), std::runtime_error);
       },
       std::string(16, '\0') + std::string(8, 'a') + std::string(8, '\0')},
      {"write past a gap", [](TKVROSFile& File, TKVRFileStream&) { ASSERT_EQ(File.Write(24, 8, "01234567"), 8); },
       std::string(24, '\0') + "01234567"},
      {"size set", [](TKVROSFile&, TKVRFileStream& Stream) { Stream.SetSize(32); }, std::string(32, '\0')},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    {
      // Closed with every byte set: its memory is kept for the next deferred file.
      auto Earlier = Shared.CreateFile(Name("earlier.dat"), Deferred);
      Earlier->FileObject()->SetMemoryLimit(256);
      const std::string Set(256, 'x');
      ASSERT_EQ(Earlier->FileObject()->Write(0, 256, Set.data()), 256);
    }
    auto Stream = Shared.CreateFile(Name("later.dat"), Deferred);
    auto& File = static_cast<TKVROSFile&>(*Stream->FileObject());
    File.SetMemoryLimit(256);
    ASSERT_TRUE(File.Deferred());
    Case.Grow(File, *Stream);
    ASSERT_EQ(File.FileSize(), 32);
    char Back[32] = {};
    ASSERT_EQ(File.Read(0, 32, Back), 32);
    EXPECT_EQ(std::string(Back, 32), Case.Expected);
  }
}

TEST_F(KvrOSFiles, ARoomMadeInMemoryLetsADeferredFileGrowWithoutMovingItsBytes) {
  auto Stream = DeferredDigits("room.dat", 256);
  auto& File = static_cast<TKVROSFile&>(*Stream->FileObject());
  // Past the limit nothing is made; within it the file stays as it was, in memory.
  for (const int64_t Room : {int64_t{257}, int64_t{200}}) {
    File.ReserveMemory(Room);
    EXPECT_TRUE(File.Deferred()) << Room;
    EXPECT_EQ(File.FileSize(), 8) << Room;
    char Back[8] = {};
    ASSERT_EQ(File.Read(0, 8, Back), 8) << Room;
    EXPECT_EQ(std::string(Back, 8), "01234567") << Room;
  }
  int32_t Count = 8;
  const uint8_t* Before = File.BytesInMemory(0, Count);
  ASSERT_NE(Before, nullptr);
  std::string Expected = "01234567";
  for (int32_t I = 1; I < 25; ++I) {
    const std::string Piece(8, static_cast<char>('a' + I));
    ASSERT_EQ(File.Write(8 * I, 8, Piece.data()), 8);
    Expected += Piece;
  }
  Count = 200;
  EXPECT_EQ(File.BytesInMemory(0, Count), Before) << "moved while growing into the room made";
  EXPECT_EQ(Count, 200);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Before), 200), Expected);
  EXPECT_FALSE(std::filesystem::exists(Path("room.dat")));
}

TEST_F(KvrOSFiles, OnlyATemporaryExclusiveFileWithAMemoryLimitStaysOffTheDisk) {
  struct TCase {
    const char* Name;
    TKVRFileOptions Options;
    int64_t Limit;
    bool OnDiskAfterWrite;
  };
  const TCase Cases[] = {
      {"small.dat", {foTemporary, foExclusive, foDeferCreate}, 4096, false},
      {"nolimit.dat", {foTemporary, foExclusive, foDeferCreate}, 0, true},
      {"shared.dat", {foTemporary, foDeferCreate}, 4096, true},
      {"kept.dat", {foExclusive, foDeferCreate}, 4096, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto Stream = Shared.CreateFile(Name(Case.Name), Case.Options);
    Stream->FileObject()->SetMemoryLimit(Case.Limit);
    ASSERT_EQ(Stream->Write("data", 4), 4);
    EXPECT_EQ(std::filesystem::exists(Path(Case.Name)), Case.OnDiskAfterWrite);
    if (Case.OnDiskAfterWrite) {
      EXPECT_EQ(ReadFile(Case.Name), "data");
    }
    EXPECT_EQ(Stream->Size(), 4);
    Stream.reset();
    EXPECT_EQ(std::filesystem::exists(Path(Case.Name)), !Case.Options.Contains(foTemporary));
  }
}

TEST_F(KvrOSFiles, FileNamesByMaskListFilesNotFolders) {
  WriteFile("b.KVRTbl", "");
  WriteFile("A.kvrtbl", "");
  WriteFile("c.KVRIdx", "");
  ASSERT_TRUE(std::filesystem::create_directory(Path("d.KVRTbl")));
  TKVRStringsList Names;
  Shared.GetFileNames(Name("*.kvrtbl"), true, Names);
  EXPECT_EQ(Utf16ToUtf8(Names.CommaText()), R"("A.kvrtbl","b.KVRTbl")");
  TKVRStringsList Bare;
  Shared.GetFileNames(Name("*.*"), false, Bare);
  EXPECT_EQ(Utf16ToUtf8(Bare.CommaText()), R"("A","b","c")");
  TKVRStringsList None;
  Shared.GetFileNames(Name("nothing/*.*"), true, None);
  EXPECT_EQ(None.Count(), 0);
}

TEST_F(KvrOSFiles, SessionsOfOneProcessConflictOnBytes) {
  WriteFile("lock.KVRLck", "");
  auto First = Shared.OpenFile(Name("lock.KVRLck"), {foHidden});
  auto Second = Shared.OpenFile(Name("lock.KVRLck"), {foHidden});
  EXPECT_TRUE(First->LockRegion(20486, 1));
  EXPECT_FALSE(Second->LockRegion(20486, 1));
  EXPECT_FALSE(Second->LockRegion(20000, 4096)) << "a range that covers a held byte";
  EXPECT_TRUE(Second->LockRegion(20487, 1));
  EXPECT_FALSE(Second->UnlockRegion(7, 1)) << "nothing is locked there";
  EXPECT_TRUE(First->UnlockRegion(20486, 1));
  EXPECT_FALSE(First->UnlockRegion(20486, 1));
  EXPECT_TRUE(Second->LockRegion(20000, 486));
}

TEST_F(KvrOSFiles, ABytesLockHoldsAgainstAnotherProcess) {
  WriteFile("db.KVRLck", "");
  auto Stream = Shared.OpenFile(Name("db.KVRLck"), {foHidden});
  ASSERT_TRUE(Stream->LockRegion(4096, 1));
  TChildProcess Child([&](TChildProcess& Parent) {
    TSharedOSFileManager Manager;
    Manager.Initialize();
    auto Own = Manager.OpenFile(Name("db.KVRLck"), {foHidden});
    Parent.Send(Own->LockRegion(4096, 1) ? 'Y' : 'N');   // held by the parent
    Parent.Send(Own->LockRegion(4097, 1) ? 'Y' : 'N');   // the neighbour is free
    Parent.Send(Own->UnlockRegion(4098, 1) ? 'Y' : 'N');  // never locked
    Parent.Receive();                                     // the parent has let go of 4096
    Parent.Send(Own->LockRegion(4096, 1) ? 'Y' : 'N');
    Parent.Receive();  // keep the locks until the parent has tried them
    return 0;
  });
  EXPECT_EQ(Child.Receive(), 'N') << "a byte held by this process was locked by another";
  EXPECT_EQ(Child.Receive(), 'Y');
  EXPECT_EQ(Child.Receive(), 'N');
  EXPECT_TRUE(Stream->UnlockRegion(4096, 1));
  Child.Send('g');
  EXPECT_EQ(Child.Receive(), 'Y');
  EXPECT_FALSE(Stream->LockRegion(4096, 1)) << "the other process holds it now";
  EXPECT_FALSE(Stream->LockRegion(4097, 1));
  EXPECT_TRUE(Stream->LockRegion(4098, 1));
  Child.Send('x');
  EXPECT_EQ(Child.Wait(), 0);
  EXPECT_TRUE(Stream->LockRegion(4096, 2)) << "the child's locks ended with it";
}

// Whether another open of the file (which conflicts as another process would) finds byte Offset
// locked by the system.
bool SystemHolds(const std::string& FilePath, int64_t Offset) {
  const int Probe = open(FilePath.c_str(), O_RDWR);
  EXPECT_GE(Probe, 0) << FilePath;
  struct flock Range {};
  Range.l_type = F_WRLCK;
  Range.l_whence = SEEK_SET;
  Range.l_start = Offset;
  Range.l_len = 1;
  EXPECT_EQ(fcntl(Probe, F_OFD_GETLK, &Range), 0);
  close(Probe);
  return Range.l_type != F_UNLCK;
}

// An unlock gives the system's lock back exactly when it removes the table entry: the whole range held
// (whatever length it is asked with), and nothing when it answers false.
TEST_F(KvrOSFiles, AnUnlockReleasesTheSystemsLockOnlyOfWhatItRemoves) {
  WriteFile("unlock.KVRTbl", "");
  auto Stream = Shared.OpenFile(Name("unlock.KVRTbl"), {foLockable});
  TKVRFile& File = *Stream->FileObject();
  ASSERT_TRUE(File.Lock(100, 8));
  ASSERT_TRUE(File.LockByteRun(300, 3));
  struct TCase {
    const char* What;
    std::function<bool()> Unlock;
    bool Answer;
    int64_t First, Last;  // the bytes to check
    bool HeldAfter;
  };
  const TCase Cases[] = {
      {"inside a held range", [&] { return File.Unlock(104, 1); }, false, 100, 107, true},
      {"a run reaching past what is held", [&] { return File.UnlockByteRun(301, 3); }, false, 300, 302, true},
      {"at the range's begin, asked with another length", [&] { return File.Unlock(100, 1); }, true, 100, 107, false},
      {"the same range again", [&] { return File.Unlock(100, 8); }, false, 100, 107, false},
      {"the run", [&] { return File.UnlockByteRun(300, 3); }, true, 300, 302, false},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(Case.Unlock(), Case.Answer) << Case.What;
    for (int64_t Offset = Case.First; Offset <= Case.Last; ++Offset)
      EXPECT_EQ(SystemHolds(Path("unlock.KVRTbl"), Offset), Case.HeldAfter) << Case.What << ": byte " << Offset;
  }
  EXPECT_EQ(File.NumLocks(), 0);
}

// Sessions on several threads taking and giving back the same bytes: a byte is never held by two at
// once, and once all have let go neither the table nor the system holds anything.
TEST_F(KvrOSFiles, SessionsOnThreadsShareBytesWithoutLeftoverLocks) {
  WriteFile("threads.KVRTbl", "");
  constexpr int32_t Threads = 4;
  constexpr int64_t Bytes = 3;
  std::vector<std::unique_ptr<TKVRFileStream>> Streams;
  for (int32_t I = 0; I < Threads; ++I) Streams.push_back(Shared.OpenFile(Name("threads.KVRTbl"), {foLockable}));
  std::atomic<int32_t> Holder[Bytes] = {};
  std::atomic<int32_t> Clashes{0};
  std::atomic<int32_t> Taken{0};
  std::vector<std::thread> Workers;
  for (int32_t T = 0; T < Threads; ++T) {
    Workers.emplace_back([&, T] {
      for (int32_t Round = 0; Round < 2000; ++Round) {
        const int64_t Offset = 500 + (Round + T) % Bytes;
        if (!Streams[static_cast<size_t>(T)]->LockRegion(Offset, 1)) continue;
        ++Taken;
        int32_t Free = 0;
        if (!Holder[Offset - 500].compare_exchange_strong(Free, T + 1)) ++Clashes;
        Holder[Offset - 500].store(0);
        if (!Streams[static_cast<size_t>(T)]->UnlockRegion(Offset, 1)) ++Clashes;
      }
    });
  }
  for (std::thread& Worker : Workers) Worker.join();
  EXPECT_EQ(Clashes.load(), 0);
  EXPECT_GT(Taken.load(), 0);
  EXPECT_EQ(Streams[0]->FileObject()->NumLocks(), 0);
  for (int64_t Offset = 500; Offset < 500 + Bytes; ++Offset)
    EXPECT_FALSE(SystemHolds(Path("threads.KVRTbl"), Offset)) << "byte " << Offset;
}

// A run of row bytes taken in one call holds each byte against another process, and each is then
// given back by itself; a run with one byte held elsewhere takes nothing.
TEST_F(KvrOSFiles, ARunOfBytesHoldsAgainstAnotherProcessByteByByte) {
  WriteFile("run.KVRTbl", "");
  auto Stream = Shared.OpenFile(Name("run.KVRTbl"), {foLockable});
  ASSERT_TRUE(Stream->LockByteRun(1000, 5));
  TChildProcess Child([&](TChildProcess& Parent) {
    TSharedOSFileManager Manager;
    Manager.Initialize();
    auto Own = Manager.OpenFile(Name("run.KVRTbl"), {foLockable});
    for (int64_t Offset = 999; Offset <= 1005; ++Offset) Parent.Send(Own->LockRegion(Offset, 1) ? 'Y' : 'N');
    Parent.Receive();  // the parent gave 1002 back alone
    Parent.Send(Own->LockRegion(1002, 1) ? 'Y' : 'N');
    Parent.Receive();  // keep 999, 1002 and 1005 until the parent has tried its runs
    return 0;
  });
  const char* Expected = "YNNNNNY";
  for (int64_t Offset = 999; Offset <= 1005; ++Offset)
    EXPECT_EQ(Child.Receive(), Expected[Offset - 999]) << "byte " << Offset;
  EXPECT_TRUE(Stream->UnlockRegion(1002, 1)) << "a byte of the run is a lock of its own";
  Child.Send('g');
  EXPECT_EQ(Child.Receive(), 'Y');
  EXPECT_FALSE(Stream->LockByteRun(1005, 3)) << "the other process holds 1005";
  EXPECT_TRUE(Stream->LockRegion(1006, 1)) << "nothing of the refused run was kept";
  EXPECT_TRUE(Stream->UnlockByteRun(1003, 2));
  EXPECT_TRUE(Stream->UnlockByteRun(1000, 2));
  Child.Send('x');
  EXPECT_EQ(Child.Wait(), 0);
}

// The head of a file compares with what the file system holds now: another process's write shows
// without the file being read again, and a file cut below the bytes compared never faults.
TEST_F(KvrOSFiles, TheHeadComparesWithWhatEveryProcessSeesNow) {
  auto Stream = Shared.CreateFile(Name("h.dat"), {foLockable});
  ASSERT_EQ(Stream->Write("first-header", 12), 12);
  TKVRFile& File = *Stream->FileObject();
  struct TCase {
    const char* Bytes;
    int32_t Count;
    bool Equal;
  };
  auto Check = [&](const char* Step, std::initializer_list<TCase> Cases) {
    for (const TCase& Case : Cases)
      EXPECT_EQ(File.HeadEquals(Case.Bytes, Case.Count), Case.Equal) << Step << ": " << Case.Bytes << "/" << Case.Count;
  };
  Check("written here", {{"first-header", 12, true}, {"first-HEADER", 12, false}, {"first", 5, true},
                         {"first-header!", 13, false}});

  TChildProcess Child([&](TChildProcess&) {
    TSharedOSFileManager Manager;
    Manager.Initialize();
    auto Own = Manager.OpenFile(Name("h.dat"), {foLockable});
    return Own->Write("other-header", 12) == 12 ? 0 : 1;
  });
  ASSERT_EQ(Child.Wait(), 0);
  Check("written by another process", {{"other-header", 12, true}, {"first-header", 12, false}});

  Stream->SetSize(0);
  Check("cut to nothing", {{"other-header", 12, false}, {"", 1, false}});
  Stream->SetPosition(0);
  ASSERT_EQ(Stream->Write("third-header-longer", 19), 19);
  Check("written again", {{"third-header-longer", 19, true}, {"other-header", 12, false}});
}

// An opened file's status from its open serves the head's first comparison only while this process
// has not cut the file since: cut before the first look, the comparison answers false, never faults.
TEST_F(KvrOSFiles, AnOpenedFileCutBeforeItsFirstComparisonAnswersFalse) {
  WriteFile("cut.dat", "opened-header");
  {
    auto Stream = Shared.OpenFile(Name("cut.dat"), {foLockable});
    Stream->SetSize(0);
    EXPECT_FALSE(Stream->FileObject()->HeadEquals("opened-header", 13));
    ASSERT_EQ(Stream->Write("new-header-13", 13), 13);
    EXPECT_TRUE(Stream->FileObject()->HeadEquals("new-header-13", 13));
  }
  auto Stream = Shared.OpenFile(Name("cut.dat"), {foLockable});
  EXPECT_TRUE(Stream->FileObject()->HeadEquals("new-header", 10)) << "opened again, as the file is now";
  EXPECT_FALSE(Stream->FileObject()->HeadEquals("new-header-13-and-more", 22)) << "past the end of the file";
}

// A comparison on another thread never reads a mapping that a cut has dropped: every cut below
// drops the mapping while two threads compare a head long enough that a drop during one would fault,
// and each comparison answers from the bytes the file still holds.
TEST_F(KvrOSFiles, ComparisonsOnOtherThreadsOutlastEveryDroppedMapping) {
  constexpr int32_t HeadBytes = 256 * 1024;
  std::string Head(HeadBytes, '\0');
  for (int32_t I = 0; I < HeadBytes; ++I) Head[static_cast<size_t>(I)] = static_cast<char>('a' + I % 23);
  auto Stream = Shared.CreateFile(Name("t.dat"), {foLockable});
  ASSERT_EQ(Stream->Write(Head.data(), HeadBytes), HeadBytes);
  TKVRFile& File = *Stream->FileObject();
  // A thread that compared once and ended is not waited for by the drops below.
  std::thread([&] { EXPECT_TRUE(File.HeadEquals(Head.data(), HeadBytes)); }).join();

  std::atomic<bool> Done{false};
  std::atomic<int32_t> Compared{0};
  std::atomic<int32_t> Unequal{0};
  auto Compare = [&] {
    while (!Done.load()) {
      if (!File.HeadEquals(Head.data(), HeadBytes)) ++Unequal;
      ++Compared;
    }
  };
  std::thread First(Compare);
  std::thread Second(Compare);
  for (int32_t Cut = 0; Cut < 1000; ++Cut) {
    // Both sizes keep the compared bytes; each cut drops the mapping, the next comparison maps again.
    Stream->SetSize(HeadBytes + (Cut % 2) * 4096);
    const int32_t Seen = Compared.load();
    while (Compared.load() < Seen + 2) std::this_thread::yield();
  }
  Done = true;
  First.join();
  Second.join();
  EXPECT_EQ(Unequal.load(), 0);
  EXPECT_TRUE(File.HeadEquals(Head.data(), HeadBytes));
}

// A child forked while another thread compares a head has none of the parent's other threads: its
// cuts never wait for them.
TEST_F(KvrOSFiles, AForkedChildWaitsOnlyForItsOwnComparisons) {
  constexpr int32_t HeadBytes = 256 * 1024;
  std::string Head(HeadBytes, '\0');
  for (int32_t I = 0; I < HeadBytes; ++I) Head[static_cast<size_t>(I)] = static_cast<char>('a' + I % 19);
  auto Stream = Shared.CreateFile(Name("f.dat"), {foLockable});
  ASSERT_EQ(Stream->Write(Head.data(), HeadBytes), HeadBytes);
  TKVRFile& File = *Stream->FileObject();
  struct TComparing {
    std::atomic<bool> Done{false};
    std::atomic<int32_t> Compared{0};
    std::atomic<int32_t> Unequal{0};
  };
  auto Compare = [&](TComparing& State) {
    while (!State.Done.load()) {
      if (!File.HeadEquals(Head.data(), HeadBytes)) ++State.Unequal;
      ++State.Compared;
    }
  };
  TComparing Parent;
  std::thread Reader(Compare, std::ref(Parent));
  while (Parent.Compared.load() < 2) std::this_thread::yield();
  // The parent's reader is most likely inside a comparison as the process forks; the child's copy
  // of its slot still names the file.
  TChildProcess Child([&](TChildProcess&) {
    alarm(20);  // a wait for a thread the child does not have would never end
    int32_t Unequal = 0;
    for (int32_t Cut = 0; Cut < 50; ++Cut) {
      Stream->SetSize(HeadBytes + (Cut % 2) * 4096);
      if (!File.HeadEquals(Head.data(), HeadBytes)) ++Unequal;
    }
    return Unequal == 0 ? 0 : 1;
  });
  EXPECT_EQ(Child.Wait(), 0);
  Parent.Done = true;
  Reader.join();
  EXPECT_EQ(Parent.Unequal.load(), 0);
}

// The mappings of this process that show the file of that inode, as /proc/self/maps lists them.
int32_t MappingsOf(ino_t Inode) {
  std::ifstream Maps("/proc/self/maps");
  int32_t Count = 0;
  for (std::string Line; std::getline(Maps, Line);) {
    std::istringstream Fields(Line);
    std::string Range, Mode, Offset, Device;
    unsigned long long Node = 0;
    if (Fields >> Range >> Mode >> Offset >> Device >> Node && Node == Inode) ++Count;
  }
  return Count;
}

ino_t InodeOf(const std::string& Path) {
  struct stat Info {};
  return stat(Path.c_str(), &Info) == 0 ? Info.st_ino : 0;
}

// A file's head mapping outlives its descriptor for the next open of the same file in this process:
// that open maps nothing again, reads the header from the mapping and sees what another process
// wrote meanwhile. The kept mapping holds no share: another process opens the file exclusively.
TEST_F(KvrOSFiles, AClosedFilesHeadMappingServesItsNextOpen) {
  WriteFile("kept.dat", "header-one" + std::string(8182, 'x'));
  const ino_t Inode = InodeOf(Path("kept.dat"));
  {
    auto Stream = Shared.OpenFile(Name("kept.dat"), {foLockable});
    ASSERT_TRUE(Stream->FileObject()->HeadEquals("header-one", 10));
    EXPECT_EQ(MappingsOf(Inode), 1);
  }
  EXPECT_EQ(MappingsOf(Inode), 1) << "kept after the close";

  TChildProcess Child([&](TChildProcess&) {
    TKVROSFileManager Manager;
    Manager.Initialize();
    auto Own = Manager.OpenFile(Name("kept.dat"), {foLockable});
    if (!Own->FileObject()->Lock(0, 1)) return 2;
    return Own->Write("header-two", 10) == 10 ? 0 : 1;
  });
  ASSERT_EQ(Child.Wait(), 0) << "an exclusive open elsewhere is not refused by the kept mapping";

  auto Stream = Shared.OpenFile(Name("kept.dat"), {foLockable});
  auto* File = static_cast<TKVROSFile*>(Stream->FileObject());
  EXPECT_TRUE(File->HeadMapped()) << "the kept mapping is taken at the open";
  char Head[11] = {};
  ASSERT_EQ(Stream->Read(Head, 10), 10);
  EXPECT_STREQ(Head, "header-two");
  EXPECT_TRUE(File->HeadEquals("header-two", 10));
  EXPECT_FALSE(File->HeadEquals("header-one", 10));
  EXPECT_EQ(MappingsOf(Inode), 1) << "no second mapping";
}

// A kept mapping serves only the file it was made of, and only while no page of it lies wholly past
// that file's end: a file put in the name's place, files cut, a file deleted here.
TEST_F(KvrOSFiles, AKeptHeadMappingServesOnlyItsOwnFileWhole) {
  const std::string Body = "old-header" + std::string(8182, 'o');
  auto MapAndClose = [&](const std::string& FileName, int32_t Count = 10) {
    WriteFile(FileName, Body);
    auto Stream = Shared.OpenFile(Name(FileName), {foLockable});
    ASSERT_TRUE(Stream->FileObject()->HeadEquals(Body.c_str(), Count));
  };

  MapAndClose("replaced.dat");
  std::filesystem::remove(Path("replaced.dat"));
  WriteFile("replaced.dat", "new-header" + std::string(8182, 'n'));
  {
    auto Stream = Shared.OpenFile(Name("replaced.dat"), {foLockable});
    EXPECT_FALSE(static_cast<TKVROSFile*>(Stream->FileObject())->HeadMapped()) << "another inode";
    char Head[11] = {};
    ASSERT_EQ(Stream->Read(Head, 10), 10);
    EXPECT_STREQ(Head, "new-header");
    EXPECT_TRUE(Stream->FileObject()->HeadEquals("new-header", 10));
  }

  struct TCut {
    int32_t Mapped;
    int64_t Size;
    bool Taken;
  } Cuts[] = {{10, 0, false}, {5000, 4096, false}, {5000, 4097, true}};
  for (const TCut& Cut : Cuts) {
    MapAndClose("cut.dat", Cut.Mapped);
    std::filesystem::resize_file(Path("cut.dat"), static_cast<uintmax_t>(Cut.Size));
    auto Stream = Shared.OpenFile(Name("cut.dat"), {foLockable});
    EXPECT_EQ(static_cast<TKVROSFile*>(Stream->FileObject())->HeadMapped(), Cut.Taken) << Cut.Mapped << "/" << Cut.Size;
    std::filesystem::remove(Path("cut.dat"));
  }
  MapAndClose("cut.dat");
  std::filesystem::resize_file(Path("cut.dat"), 100);
  {
    auto Stream = Shared.OpenFile(Name("cut.dat"), {foLockable});
    EXPECT_TRUE(static_cast<TKVROSFile*>(Stream->FileObject())->HeadMapped()) << "its one page is partly inside";
    std::string Read(200, '\0');
    EXPECT_EQ(Stream->Read(Read.data(), 200), 100) << "a read past the end stops there";
    EXPECT_EQ(Read.substr(0, 10), "old-header");
    EXPECT_TRUE(Stream->FileObject()->HeadEquals("old-header", 10));
    EXPECT_FALSE(Stream->FileObject()->HeadEquals(Body.c_str(), 101)) << "past the end of the file";
  }

  MapAndClose("deleted.dat");
  const ino_t Deleted = InodeOf(Path("deleted.dat"));
  ASSERT_EQ(MappingsOf(Deleted), 1);
  Shared.DeleteFile(Name("deleted.dat"));
  EXPECT_EQ(MappingsOf(Deleted), 0) << "a file deleted here keeps no mapping (nor its space)";

  // The process keeps a bounded number: the least recently kept goes first.
  std::vector<ino_t> Inodes;
  for (int32_t I = 0; I <= KVRKeptHeadCount; ++I) {
    const std::string FileName = "many" + std::to_string(I) + ".dat";
    MapAndClose(FileName);
    Inodes.push_back(InodeOf(Path(FileName)));
  }
  EXPECT_EQ(MappingsOf(Inodes.front()), 0);
  EXPECT_EQ(MappingsOf(Inodes.back()), 1);
}

// Two file objects of one file in this process each map its head: at their closes the process keeps
// the newer mapping alone, and the kept mapping of another file stays.
TEST_F(KvrOSFiles, ClosingTwoObjectsOfOneFileKeepsOneMappingOfIt) {
  WriteFile("twice.dat", "header-one" + std::string(8182, 'x'));
  WriteFile("beside.dat", "header-two" + std::string(8182, 'y'));
  const ino_t Twice = InodeOf(Path("twice.dat"));
  const ino_t Beside = InodeOf(Path("beside.dat"));
  {
    auto Stream = Shared.OpenFile(Name("beside.dat"), {foLockable});
    ASSERT_TRUE(Stream->FileObject()->HeadEquals("header-two", 10));
  }
  TSharedOSFileManager Other;
  Other.Initialize();
  {
    auto First = Shared.OpenFile(Name("twice.dat"), {foLockable});
    auto Second = Other.OpenFile(Name("twice.dat"), {foLockable});
    ASSERT_NE(First->FileObject(), Second->FileObject());
    ASSERT_TRUE(First->FileObject()->HeadEquals("header-one", 10));
    ASSERT_TRUE(Second->FileObject()->HeadEquals("header-one", 10));
    EXPECT_EQ(MappingsOf(Twice), 2);
  }
  EXPECT_EQ(MappingsOf(Twice), 1) << "the newer of the two is kept";
  EXPECT_EQ(MappingsOf(Beside), 1) << "another file's kept mapping stays";
}

TEST_F(KvrOSFiles, AnExclusiveManagerKeepsLockableFilesToItself) {
  {
    auto Stream = Exclusive.CreateFile(Name("table.KVRTbl"), {foLockable});
    Stream->Write("rows", 4);
    EXPECT_TRUE(Stream->LockRegion(10, 1)) << "in-process locks";
  }
  ASSERT_EQ(Exclusive.NumFiles(), 1) << "kept listed with its descriptor";
  TChildProcess Child([&](TChildProcess& Parent) {
    TSharedOSFileManager Manager;
    Manager.Initialize();
    try {
      Manager.OpenFile(Name("table.KVRTbl"), {});
      Parent.Send('Y');
    } catch (const EKVRException& E) {
      Parent.Send(E.ErrorCode() == KVR_ERROR_FILE_MANAGER ? 'N' : '?');
    }
    return 0;
  });
  EXPECT_EQ(Child.Receive(), 'N') << "another process opened a file this engine keeps to itself";
  EXPECT_EQ(Child.Wait(), 0);
  Exclusive.Reset();
  TChildProcess After([&](TChildProcess& Parent) {
    TSharedOSFileManager Manager;
    Manager.Initialize();
    auto Stream = Manager.OpenFile(Name("table.KVRTbl"), {});
    Parent.Send(Stream->Size() == 4 ? 'Y' : 'N');
    return 0;
  });
  EXPECT_EQ(After.Receive(), 'Y') << "the forced close at the reset lets others in";
  EXPECT_EQ(After.Wait(), 0);
}

// A shared lockable file's descriptor is parked at its last close: the share goes with the close, so
// another process's exclusive open succeeds and this process's next open is refused while that lasts;
// the descriptor serves the next open only while the name still holds the same file.
TEST_F(KvrOSFiles, AParkedDescriptorHoldsNoShareAndServesOnlyItsOwnFile) {
  WriteFile("p.KVRTbl", "first");
  Shared.OpenFile(Name("p.KVRTbl"), {foLockable}).reset();
  ASSERT_EQ(Shared.NumFiles(), 1) << "listed while its descriptor is parked";
  auto* File = static_cast<TKVROSFile*>(Shared.Files(0));
  EXPECT_TRUE(File->HandleKept());
  EXPECT_FALSE(File->HandleOpen()) << "a parked file counts as closed";

  TChildProcess Child([&](TChildProcess& Parent) {
    TKVROSFileManager Manager;
    Manager.Initialize();
    try {
      auto Own = Manager.OpenFile(Name("p.KVRTbl"), {foLockable});
      Parent.Send('Y');
    } catch (const EKVRException&) {
      Parent.Send('N');
    }
    Parent.Receive();  // hold it until the parent has tried
    return 0;
  });
  ASSERT_EQ(Child.Receive(), 'Y') << "the parked descriptor kept its share";
  const std::string Busy = FileError([&] { Shared.OpenFile(Name("p.KVRTbl"), {foLockable}); });
  EXPECT_NE(Busy.find(Utf16ToUtf8(OSErrorMessage(EBUSY))), std::string::npos) << Busy;
  Child.Send('x');
  EXPECT_EQ(Child.Wait(), 0);

  const auto Contents = [&](const std::string& FileName) {
    auto Stream = Shared.OpenFile(Name(FileName), {foLockable});
    std::string Read(16, '\0');
    Read.resize(static_cast<size_t>(Stream->Read(Read.data(), 16)));
    return Read;
  };
  EXPECT_EQ(Contents("p.KVRTbl"), "first");
  // Another file renamed into the name's place.
  WriteFile("new.tmp", "second");
  std::filesystem::rename(Path("new.tmp"), Path("p.KVRTbl"));
  EXPECT_EQ(Contents("p.KVRTbl"), "second") << "the parked descriptor of the old file was used";
  // The name removed: the open fails as for any missing file, and the file is no longer listed.
  std::filesystem::remove(Path("p.KVRTbl"));
  const std::string Missing = FileError([&] { Shared.OpenFile(Name("p.KVRTbl"), {foLockable}); });
  EXPECT_NE(Missing.find(Utf16ToUtf8(OSErrorMessage(ENOENT))), std::string::npos) << Missing;
  EXPECT_EQ(Shared.NumFiles(), 0);
  // Made read-only meanwhile: opened anew, for reading only.
  WriteFile("r.KVRTbl", "third");
  Shared.OpenFile(Name("r.KVRTbl"), {foLockable}).reset();
  std::filesystem::permissions(Path("r.KVRTbl"), std::filesystem::perms::owner_read);
  {
    auto Stream = Shared.OpenFile(Name("r.KVRTbl"), {foLockable});
    EXPECT_TRUE(Stream->Options().Contains(foReadOnly));
  }
  // Created by this process: parked as well, and an exclusive open in the process takes it over.
  Shared.CreateFile(Name("c.KVRTbl"), {foLockable}).reset();
  ASSERT_EQ(Shared.NumFiles(), 1);
  EXPECT_TRUE(Shared.Files(0)->HandleKept());
  auto Own = Shared.OpenFile(Name("c.KVRTbl"), {foLockable, foExclusive});
  TChildProcess Other([&](TChildProcess&) {
    TSharedOSFileManager Manager;
    Manager.Initialize();
    try {
      Manager.OpenFile(Name("c.KVRTbl"), {foLockable});
      return 1;
    } catch (const EKVRException&) {
      return 0;
    }
  });
  EXPECT_EQ(Other.Wait(), 0) << "the exclusive open of a parked file shared it";
}

// A name listed only for its parked descriptor is no file in use: a rename onto it is refused only
// while the file is there, as for any existing file, and the source may be parked itself.
TEST_F(KvrOSFiles, RenamingOntoAParkedNameAsOntoAnyOther) {
  WriteFile("from.KVRTbl", "from");
  WriteFile("onto.KVRTbl", "onto");
  for (const char* FileName : {"from.KVRTbl", "onto.KVRTbl"}) Shared.OpenFile(Name(FileName), {foLockable}).reset();
  ASSERT_EQ(Shared.NumFiles(), 2);
  const std::string Message = FileError([&] { Shared.RenameFile(Name("from.KVRTbl"), Name("onto.KVRTbl")); });
  EXPECT_NE(Message.find("Cannot rename the file"), std::string::npos) << Message;
  EXPECT_EQ(ReadFile("onto.KVRTbl"), "onto");
  std::filesystem::remove(Path("onto.KVRTbl"));
  Shared.RenameFile(Name("from.KVRTbl"), Name("onto.KVRTbl"));
  EXPECT_EQ(ReadFile("onto.KVRTbl"), "from");
  auto Stream = Shared.OpenFile(Name("onto.KVRTbl"), {foLockable});
  char Read[4] = {};
  ASSERT_EQ(Stream->Read(Read, 4), 4);
  EXPECT_EQ(std::string(Read, 4), "from") << "the renamed file opens under its new name";
}

// A descriptor that holds byte-range locks at its last close is closed, never parked: other
// processes see the locks go with the close as before.
TEST_F(KvrOSFiles, ADescriptorHoldingLocksIsClosedAtTheLastClose) {
  WriteFile("locked.KVRTbl", "");
  {
    auto Stream = Shared.OpenFile(Name("locked.KVRTbl"), {foLockable});
    ASSERT_TRUE(Stream->LockRegion(100, 1));
    ASSERT_TRUE(Stream->LockByteRun(200, 3));
  }
  EXPECT_EQ(Shared.NumFiles(), 0) << "dropped as at any last close";
  TChildProcess Child([&](TChildProcess&) {
    TSharedOSFileManager Manager;
    Manager.Initialize();
    auto Own = Manager.OpenFile(Name("locked.KVRTbl"), {foLockable});
    return Own->LockRegion(100, 1) && Own->LockRegion(201, 1) ? 0 : 1;
  });
  EXPECT_EQ(Child.Wait(), 0) << "a lock outlived the close";
}

// Out of descriptors, an open gives up the parked ones first instead of failing.
TEST_F(KvrOSFiles, AnOpenAtTheLimitOfDescriptorsClosesParkedOnes) {
  for (int32_t I = 0; I < 4; ++I) WriteFile("f" + std::to_string(I) + ".KVRTbl", "x");
  WriteFile("last.KVRTbl", "last");
  TChildProcess Child([&](TChildProcess&) {
    TSharedOSFileManager Manager;
    Manager.Initialize();
    for (int32_t I = 0; I < 4; ++I) Manager.OpenFile(Name("f" + std::to_string(I) + ".KVRTbl"), {foLockable}).reset();
    if (Manager.NumFiles() != 4 || !Manager.Files(0)->HandleKept()) return 2;
    // Every descriptor number below the limit in use.
    const int Free = dup(0);
    if (Free < 0) return 3;
    rlimit Limit{};
    getrlimit(RLIMIT_NOFILE, &Limit);
    Limit.rlim_cur = static_cast<rlim_t>(Free) + 1;
    if (setrlimit(RLIMIT_NOFILE, &Limit) != 0) return 4;
    if (dup(0) >= 0) return 5;
    auto Stream = Manager.OpenFile(Name("last.KVRTbl"), {foLockable});
    char Read[4] = {};
    return Stream->Read(Read, 4) == 4 && std::memcmp(Read, "last", 4) == 0 ? 0 : 1;
  });
  EXPECT_EQ(Child.Wait(), 0);
}

}  // namespace
}  // namespace kvr
