/*
 * Exercises file replacement, change detection, directory creation and file locking against a real
 * temporary folder. The fixture makes a fresh folder for each test and removes it afterwards, and
 * its helpers reach the files through the standard library, so results are judged independently of
 * the functions under test. Replacement is checked for content, mode and leftover files, and
 * snapshots are checked by alternating Read, Changed and replacement.
 */
#include "platform/os/osfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

class OSFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs this writable string, which
    // afterwards holds the real folder name.
    std::string Pattern = (std::filesystem::temp_directory_path() / "kvrosfileXXXXXX").string();
    ASSERT_NE(mkdtemp(Pattern.data()), nullptr);
    FDir = Pattern;
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  std::u16string Path(const char* Name) const { return Utf8ToUtf16(FDir + "/" + Name); }
  std::string Slurp(const char* Name) const {
    std::ifstream In(FDir + "/" + Name, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
  void Put(const char* Name, const std::string& Data) const {
    std::ofstream(FDir + "/" + Name, std::ios::binary) << Data;
  }
  uint32_t ModeOf(const char* Name) const {
    // A missing file answers 0, the same as a file without permission bits; 07777 strips the
    // file-type bits from st_mode.
    struct stat St {};
    return stat((FDir + "/" + Name).c_str(), &St) == 0 ? St.st_mode & 07777 : 0;
  }
  // The names in the folder, sorted.
  std::string Listing() const {
    // directory_iterator promises no order, so the set supplies one that the expected strings can
    // rely on.
    std::set<std::string> Names;
    for (const auto& E : std::filesystem::directory_iterator(FDir)) Names.insert(E.path().filename().string());
    std::string Out;
    for (const std::string& N : Names) Out += N + ";";
    return Out;
  }

  std::string FDir;
};

TEST_F(OSFileTest, SnapshotTellsEveryReplacementApart) {
  TOSFileSnapshot Snap;
  std::string Data;
  EXPECT_TRUE(Snap.Changed(Path("f")));  // nothing read yet
  Snap.Read(Path("f"), Data);
  EXPECT_EQ(Data, "");
  EXPECT_FALSE(Snap.Changed(Path("f")));  // still missing

  // Replacements of equal size right after each other, within one clock tick: the held file keeps its
  // identity from being reused.
  for (int Round = 0; Round < 20; ++Round) {
    // Both texts are four bytes long, so size cannot reveal the change. Even rounds write aaaa and
    // odd rounds bbbb, which also proves that Read fetched the new content.
    OSReplaceFile(Path("f"), Round % 2 ? "bbbb" : "aaaa");
    EXPECT_TRUE(Snap.Changed(Path("f"))) << Round;
    Snap.Read(Path("f"), Data);
    EXPECT_EQ(Data, Round % 2 ? "bbbb" : "aaaa");
    EXPECT_FALSE(Snap.Changed(Path("f")));
  }
  std::filesystem::remove(FDir + "/f");
  EXPECT_TRUE(Snap.Changed(Path("f")));
  // Clear drops what was read, so even a missing file counts as changed again, as it did before
  // the first Read.
  Snap.Clear();
  EXPECT_TRUE(Snap.Changed(Path("f")));
}

TEST_F(OSFileTest, SnapshotOfTheWrittenFile) {
  TOSFileSnapshot Snap;
  TOSReplaceOptions Options;
  // The replacement fills this snapshot itself, so the writer does not take its own file for a
  // foreign change and needs no Read. The second replacement passes no snapshot and must show up
  // as a change.
  Options.Written = &Snap;
  OSReplaceFile(Path("f"), "one", Options);
  EXPECT_FALSE(Snap.Changed(Path("f")));
  OSReplaceFile(Path("f"), "two");
  EXPECT_TRUE(Snap.Changed(Path("f")));
}

TEST_F(OSFileTest, ReplaceWritesWholeFilesWithTheirMode) {
  struct TCase {
    uint32_t OldMode;  // 0: no file before
    TOSReplaceOptions Options;
    uint32_t Expected;
  };
  TOSReplaceOptions Private;
  TOSReplaceOptions Keep;
  Keep.KeepExistingMode = true;
  TOSReplaceOptions Shared;
  Shared.Mode = 0644;
  // Default options give 0600 even over a 0644 file. Keep takes over 0640 from the old file but
  // falls back to 0600 when there is none.
  const TCase Cases[] = {{0, Private, 0600}, {0644, Private, 0600}, {0, Keep, 0600},
                         {0640, Keep, 0640}, {0, Shared, 0644}};
  for (const TCase& C : Cases) {
    // The previous case left its file and mode behind, which would spoil the rows that start
    // without a file.
    std::filesystem::remove(FDir + "/f");
    if (C.OldMode) {
      Put("f", "old");
      // Set explicitly, because the mode a stream creates a file with depends on the process
      // umask.
      chmod((FDir + "/f").c_str(), C.OldMode);
    }
    const std::string Data(100000, 'x');
    OSReplaceFile(Path("f"), Data, C.Options);
    EXPECT_EQ(Slurp("f"), Data);
    EXPECT_EQ(ModeOf("f"), C.Expected) << std::oct << C.OldMode;
    EXPECT_EQ(Listing(), "f;");
  }
}

TEST_F(OSFileTest, CrashBeforeRenameKeepsTheOldFile) {
  Put("f", "old text");
  TOSReplaceOptions Options;
  std::string SeenTemp;
  Options.BeforeRename = [&] {
    // The new text is complete beside the old file at this moment.
    for (const auto& E : std::filesystem::directory_iterator(FDir))
      if (E.path().filename() != "f") SeenTemp = E.path().filename().string();
    throw std::runtime_error("power cut");
  };
  // The hook's exception must reach the caller unchanged, and the temporary file must be gone by
  // then, as the listing below shows.
  EXPECT_THROW(OSReplaceFile(Path("f"), "new text", Options), std::runtime_error);
  EXPECT_EQ(SeenTemp, "f.Tmp");
  EXPECT_EQ(Slurp("f"), "old text");
  EXPECT_EQ(Listing(), "f;");
}

TEST_F(OSFileTest, LeftoverTemporaryFileIsNeverWrittenInto) {
  Put("f", "old");
  // Occupies the name the temporary file would normally get, so the replacement has to succeed
  // without touching it.
  Put("f.Tmp", "left by a crash");
  OSReplaceFile(Path("f"), "new");
  EXPECT_EQ(Slurp("f"), "new");
  EXPECT_EQ(Slurp("f.Tmp"), "left by a crash");
  EXPECT_EQ(Listing(), "f;f.Tmp;");
}

TEST_F(OSFileTest, FailuresRaiseAndChangeNothing) {
  // No folder to create the temporary file in.
  EXPECT_THROW(OSReplaceFile(Path("missing/f"), "x"), EFOpenError);
  // The target is a folder with an entry: the rename fails after the temporary file was written.
  std::filesystem::create_directories(FDir + "/d/inner");
  EXPECT_THROW(OSReplaceFile(Path("d"), "x"), EWriteError);
  EXPECT_TRUE(std::filesystem::is_directory(FDir + "/d/inner"));
  EXPECT_EQ(Listing(), "d;");
  // A file that cannot be read.
  Put("secret", "x");
  chmod((FDir + "/secret").c_str(), 0);
  // A privileged user can read the file in spite of mode 0, so the check runs only where access is
  // really denied.
  if (access((FDir + "/secret").c_str(), R_OK) != 0) {
    TOSFileSnapshot Snap;
    std::string Data = "stale";
    EXPECT_THROW(Snap.Read(Path("secret"), Data), EFOpenError);
    // A failed Read must not leave the snapshot looking current, or a caller polling Changed would
    // stop trying.
    EXPECT_TRUE(Snap.Changed(Path("secret")));
  }
}

TEST_F(OSFileTest, ForceDirectoriesMakesEveryLevel) {
  EXPECT_TRUE(OSForceDirectories(Path("a/b/c/"), 0700));
  EXPECT_TRUE(std::filesystem::is_directory(FDir + "/a/b/c"));
  // Looks at an intermediate level: group and others must have no rights there either, not just on
  // the last folder.
  EXPECT_EQ(ModeOf("a/b") & 0077, 0u);
  EXPECT_TRUE(OSForceDirectories(Path("a/b"), 0700));  // already there
  Put("file", "x");
  // An existing plain file is no folder, so the answer is false, both for the file itself and for
  // a path below it.
  EXPECT_FALSE(OSForceDirectories(Path("file"), 0700));
  EXPECT_FALSE(OSForceDirectories(Path("file/below"), 0700));
}

TEST_F(OSFileTest, FileLockMakesOthersWait) {
  std::atomic<bool> Released{false};
  std::atomic<bool> OtherHadIt{false};
  // Declared outside the block so that the join comes after Lock is destroyed; joining inside
  // would wait forever for a thread that waits for the lock.
  std::thread Other;
  {
    TOSFileLock Lock(Path("l.lock"));
    EXPECT_EQ(ModeOf("l.lock"), 0600u);
    Other = std::thread([&] {
      TOSFileLock Second(Path("l.lock"));
      OtherHadIt = true;
      EXPECT_TRUE(Released.load());
    });
    // Gives the second thread time to reach the lock. Should it start later than that, the test
    // still passes, but proves less.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(OtherHadIt.load());
    // Set before the closing brace releases the lock, so the second holder must find it true.
    Released = true;
  }
  Other.join();
  EXPECT_TRUE(OtherHadIt.load());
  EXPECT_THROW(TOSFileLock(Path("missing/l.lock")), EFOpenError);
}

}  // namespace
}  // namespace kvr
