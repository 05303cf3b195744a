// The power-cut disk of the crash tests: what a cut leaves durable and what reads still see, writes
// refused after it, flushes, metadata, and reboots that keep, drop, tear and reorder writes the same way
// for the same seed.
#include "tests/base/kvr_test_powercut.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstrlist.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlutf.h"

namespace kvr::test {
namespace {

constexpr int32_t Sector = static_cast<int32_t>(PowerCutSectorSize);

class PowerCutDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    Manager = std::make_unique<TPowerCutFileManager>(Disk);
    Manager->Initialize();
    ASSERT_TRUE(Manager->CreatePath(u"/disk/data"));
  }
  // Drops the engine side: a reboot needs the disk to itself.
  void Unplug() {
    Stream.reset();
    Manager.reset();
  }
  // Bytes written through a stream at Offset.
  void Put(TKVRFileStream& To, int64_t Offset, const std::string& Bytes) {
    To.SetPosition(Offset);
    ASSERT_EQ(To.Write(Bytes.data(), static_cast<int32_t>(Bytes.size())), static_cast<int32_t>(Bytes.size()));
  }
  // Count bytes read through a stream at Offset.
  static std::string Get(TKVRFileStream& From, int64_t Offset, int32_t Count) {
    std::string Bytes(static_cast<size_t>(Count), '\0');
    From.SetPosition(Offset);
    Bytes.resize(static_cast<size_t>(From.Read(Bytes.data(), Count)));
    return Bytes;
  }
  static std::string Fill(char C, int32_t Count) { return std::string(static_cast<size_t>(Count), C); }

  TPowerCutDisk Disk;
  std::unique_ptr<TPowerCutFileManager> Manager;
  std::unique_ptr<TKVRFileStream> Stream;
  const std::u16string Name = u"/disk/data/T.KVRDat";
};

TEST_F(PowerCutDisk, TheManagerIsADiskOfTheEngineWithFoldersAndListing) {
  EXPECT_FALSE(Manager->VirtualOnly());
  EXPECT_FALSE(Manager->ExclusiveFileAccess());
  EXPECT_TRUE(Manager->CaseInsensitive());
  EXPECT_EQ(Manager->MaximumLockedFileSize(), 128000000000);
  for (const char16_t* File : {u"/disk/data/b.KVRDat", u"/disk/data/A.KVRIdx", u"/disk/data/a.KVRDat", u"/disk/other.KVRDat"})
    Manager->CreateFile(File, {}).reset();
  TKVRStringsList Names;
  Manager->GetFileNames(u"/disk/data/*.kvrdat", true, Names);
  EXPECT_EQ(Utf16ToUtf8(Names.Text()), "a.KVRDat\r\nb.KVRDat");
  Names.Clear();
  Manager->GetFileNames(u"/disk/data/*.*", false, Names);
  EXPECT_EQ(Utf16ToUtf8(Names.Text()), "a\r\nA\r\nb");
  // Names ignore case; a folder exists as a file name does on the file system.
  EXPECT_TRUE(Manager->FileExists(u"/DISK/DATA/B.kvrdat", {}));
  EXPECT_TRUE(Manager->FileExists(u"/disk/data", {}));
  EXPECT_TRUE(Manager->PathExists(u"/disk/data/"));
  EXPECT_FALSE(Manager->PathExists(u"/disk/data/b.KVRDat"));
  EXPECT_FALSE(Manager->FileExists(u"/disk/data/c.KVRDat", {}));
  // A folder must exist before a file is created in it, and goes only once empty.
  try {
    Manager->CreateFile(u"/nowhere/x", {});
    ADD_FAILURE() << "created a file in a missing folder";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_FILE_MANAGER);
  }
  EXPECT_FALSE(Manager->DeletePath(u"/disk/data"));
  for (const char16_t* File : {u"/disk/data/b.KVRDat", u"/disk/data/A.KVRIdx", u"/disk/data/a.KVRDat"})
    Manager->DeleteFile(File);
  EXPECT_TRUE(Manager->DeletePath(u"/disk/data"));
  EXPECT_FALSE(Manager->PathExists(u"/disk/data"));
}

TEST_F(PowerCutDisk, ACutKeepsTheFlushedImageDurableWhileReadsSeeTheWrittenOne) {
  Stream = Manager->CreateFile(Name, {});
  Put(*Stream, 0, Fill('a', 2 * Sector));
  Stream->Flush();
  Put(*Stream, Sector, Fill('b', Sector));
  Put(*Stream, 2 * Sector, Fill('c', 100));
  Disk.CutPower();
  EXPECT_EQ(Get(*Stream, 0, 3 * Sector), Fill('a', Sector) + Fill('b', Sector) + Fill('c', 100));
  EXPECT_EQ(Stream->Size(), 2 * Sector + 100);
  EXPECT_EQ(Disk.Durable(Name), Fill('a', 2 * Sector));
  EXPECT_EQ(Disk.PendingWrites(Name), 2u);

  const TPowerCutImage AtCut = Disk.Image();
  Unplug();
  Disk.Reboot(1, pkNothing);
  EXPECT_FALSE(Disk.PowerOff());
  EXPECT_EQ(Disk.Written(Name), Fill('a', 2 * Sector));
  EXPECT_EQ(Disk.PendingWrites(Name), 0u);
  // Everything, in order, is what the written image showed.
  Disk.Restore(AtCut);
  Disk.Reboot(1, pkEverything);
  EXPECT_EQ(Disk.Written(Name), Fill('a', Sector) + Fill('b', Sector) + Fill('c', 100));
  EXPECT_EQ(Disk.Durable(Name), Disk.Written(Name));
}

TEST_F(PowerCutDisk, EveryChangeIsRefusedAfterTheCutAndReadsGoOn) {
  Stream = Manager->CreateFile(Name, {});
  Put(*Stream, 0, "abc");
  Manager->CreateFile(u"/disk/data/Other", {}).reset();
  Disk.CutPower();
  TKVRFile& File = *Stream->FileObject();
  struct TCase {
    const char* Name;
    std::function<void()> Action;
    int32_t Code;  // the engine error raised, 0 for the platform error (a plain exception)
  };
  const TCase Cases[] = {
      {"stream write", [&] { Put(*Stream, 1, "x"); }, KVR_ERROR_FILE_MANAGER},
      {"stream size", [&] { Stream->SetSize(1); }, 0},
      {"flush", [&] { Stream->Flush(); }, 0},
      {"create", [&] { Manager->CreateFile(u"/disk/data/New", {}); }, KVR_ERROR_FILE_MANAGER},
      {"create existing", [&] { Manager->CreateFile(u"/disk/data/Other", {}); }, KVR_ERROR_FILE_MANAGER},
      {"delete", [&] { Manager->DeleteFile(u"/disk/data/Other"); }, KVR_ERROR_FILE_MANAGER},
      {"rename", [&] { Manager->RenameFile(u"/disk/data/Other", u"/disk/data/Moved"); }, KVR_ERROR_FILE_MANAGER},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    try {
      Case.Action();
      ADD_FAILURE() << "not refused";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), Case.Code) << E.what();
      EXPECT_NE(Utf16ToUtf8(E.Message()).find(Utf16ToUtf8(OSErrorMessage(EIO))), std::string::npos) << E.what();
    } catch (const Exception& E) {
      EXPECT_EQ(Case.Code, 0) << E.what();
      EXPECT_EQ(Utf16ToUtf8(E.Message()), Utf16ToUtf8(OSErrorMessage(EIO)));
    }
  }
  // The file's own transfer answers -1 with EIO, which the stream turns into error 600.
  OSSetLastError(0);
  EXPECT_EQ(File.Write(0, 1, "z"), -1);
  EXPECT_EQ(OSLastError(), EIO);
  EXPECT_FALSE(Manager->CreatePath(u"/disk/new"));
  EXPECT_FALSE(Manager->PathExists(u"/disk/new"));
  EXPECT_FALSE(Manager->DeletePath(u"/disk/data"));
  // Nothing changed, and what was written before the cut still reads back.
  EXPECT_EQ(Get(*Stream, 0, 10), "abc");
  EXPECT_TRUE(Manager->FileExists(u"/disk/data/Other", {}));
  EXPECT_FALSE(Manager->FileExists(u"/disk/data/New", {}));
  EXPECT_FALSE(Manager->FileExists(u"/disk/data/Moved", {}));
}

TEST_F(PowerCutDisk, TheCutFallsAtTheArmedWriteNumberAndCountsFlushesAndMetadata) {
  Stream = Manager->CreateFile(Name, {});
  Put(*Stream, 0, "setup");  // before arming: not counted, never cut
  Disk.ArmCut(4);
  Put(*Stream, 0, "1");                                     // write 1
  Stream->Flush();                                          // write 2
  Manager->CreateFile(u"/disk/data/Journal", {}).reset();   // write 3
  EXPECT_FALSE(Disk.PowerOff());
  EXPECT_THROW(Put(*Stream, 1, "4"), EKVRException);       // write 4: refused
  EXPECT_TRUE(Disk.PowerOff());
  EXPECT_THROW(Put(*Stream, 2, "5"), EKVRException);
  EXPECT_EQ(Disk.Writes(), 4);
  const std::vector<std::string> Log = Disk.WriteLog();
  ASSERT_EQ(Log.size(), 4u);
  EXPECT_EQ(Log[0], "write 1 bytes at 0 of /disk/data/T.KVRDat");
  EXPECT_EQ(Log[1], "flush of /disk/data/T.KVRDat");
  EXPECT_EQ(Log[2], "creation of /disk/data/Journal");
  EXPECT_EQ(Log[3], "write 1 bytes at 1 of /disk/data/T.KVRDat (refused: the power went off here)");
  EXPECT_EQ(Get(*Stream, 0, 10), "1etup");
  EXPECT_EQ(Disk.Durable(Name), "1etup");

  // Disarmed, writes are neither counted nor cut.
  Unplug();
  Disk.Reboot(7);
  Manager = std::make_unique<TPowerCutFileManager>(Disk);
  Manager->Initialize();
  Disk.ArmCut(2);
  Disk.Disarm();
  Stream = Manager->OpenFile(Name, {});
  for (int32_t I = 0; I < 5; ++I) Put(*Stream, I, "x");
  EXPECT_FALSE(Disk.PowerOff());
  EXPECT_EQ(Disk.Writes(), 0);
}

// The image kept as a write starts is what a cut before that write leaves, after any reboot.
TEST_F(PowerCutDisk, TheImageBeforeAWriteIsWhatACutBeforeItLeaves) {
  Unplug();
  auto Scenario = [](TPowerCutDisk& On) {
    TPowerCutFileManager Files(On);
    Files.Initialize();
    try {
      Files.CreatePath(u"/disk/data");
      std::unique_ptr<TKVRFileStream> A = Files.CreateFile(u"/disk/data/A", {});
      std::unique_ptr<TKVRFileStream> B = Files.CreateFile(u"/disk/data/B", {});
      for (int32_t I = 0; I < 4; ++I) {
        const std::string Bytes(static_cast<size_t>(300 + 250 * I), static_cast<char>('a' + I));
        A->SetPosition(200 * I);
        A->Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
        B->SetPosition(0);
        B->Write(Bytes.data(), 100);
        if (I % 2 == 1) A->Flush();
      }
      A->SetSize(700);
      B->Flush();
      B.reset();
      Files.RenameFile(u"/disk/data/B", u"/disk/data/C");
    } catch (const Exception&) {
      // The cut: nothing after it reaches the disk.
    }
  };
  TPowerCutDisk Counted;
  Counted.CountWrites(true);
  Scenario(Counted);
  const int64_t Writes = Counted.Writes();
  ASSERT_EQ(Writes, 16) << ::testing::PrintToString(Counted.WriteLog());
  ASSERT_EQ(Counted.DescribeWrite(16), "rename of /disk/data/B to /disk/data/C");
  for (int64_t Cut = 1; Cut <= Writes; ++Cut) {
    SCOPED_TRACE("cut before write " + std::to_string(Cut) + ": " + Counted.DescribeWrite(Cut));
    TPowerCutDisk Real;
    Real.ArmCut(Cut);
    Scenario(Real);
    ASSERT_TRUE(Real.PowerOff());
    TPowerCutDisk Kept;
    Kept.Restore(Counted.ImageBeforeWrite(Cut));
    const TPowerCutImage RealAtCut = Real.Image();
    for (const TPowerCutKeep Keep : {pkNothing, pkEverything, pkRandom}) {
      Real.Restore(RealAtCut);
      Kept.Restore(Counted.ImageBeforeWrite(Cut));
      Real.Reboot(static_cast<uint64_t>(Cut), Keep);
      Kept.Reboot(static_cast<uint64_t>(Cut), Keep);
      EXPECT_EQ(Kept.FileNames(), Real.FileNames());
      for (const std::u16string& File : Real.FileNames()) EXPECT_EQ(Kept.Written(File), Real.Written(File));
    }
  }
}

TEST_F(PowerCutDisk, AFlushMakesOnlyItsOwnFileDurable) {
  Stream = Manager->CreateFile(Name, {});
  std::unique_ptr<TKVRFileStream> Other = Manager->CreateFile(u"/disk/data/T.KVRIdx", {});
  Put(*Stream, 0, Fill('d', 700));
  Put(*Other, 0, Fill('i', 700));
  Stream->SetSize(600);
  Stream->Flush();
  EXPECT_EQ(Disk.Durable(Name), Fill('d', 600));
  EXPECT_EQ(Disk.PendingWrites(Name), 0u);
  EXPECT_EQ(Disk.Durable(u"/disk/data/T.KVRIdx"), "");
  EXPECT_EQ(Disk.PendingWrites(u"/disk/data/T.KVRIdx"), 1u);
  Other.reset();
  Unplug();
  Disk.Reboot(3, pkNothing);
  EXPECT_EQ(Disk.Written(Name), Fill('d', 600));
  EXPECT_EQ(Disk.Written(u"/disk/data/T.KVRIdx"), "");
}

TEST_F(PowerCutDisk, MetadataIsDurableAtOnceButEmptyingAnExistingFileIsASizeChange) {
  Stream = Manager->CreateFile(Name, {});
  Put(*Stream, 0, "kept");
  Stream->Flush();
  Stream.reset();
  Manager->CreateFile(u"/disk/data/Created", {}).reset();
  Manager->RenameFile(Name, u"/disk/data/Renamed.KVRDat");
  Manager->CreateFile(u"/disk/data/Gone", {}).reset();
  Manager->DeleteFile(u"/disk/data/Gone");
  Manager->CreatePath(u"/disk/folder");
  // Re-creating a flushed file empties it only in the written image until the next flush.
  Stream = Manager->CreateFile(u"/disk/data/Renamed.KVRDat", {});
  EXPECT_EQ(Stream->Size(), 0);
  Disk.CutPower();
  Unplug();
  Disk.Reboot(11, pkNothing);
  const std::vector<std::u16string> Files = Disk.FileNames();
  EXPECT_EQ(std::set<std::u16string>(Files.begin(), Files.end()),
            (std::set<std::u16string>{u"/disk/data/Created", u"/disk/data/Renamed.KVRDat"}));
  EXPECT_EQ(Disk.Written(u"/disk/data/Renamed.KVRDat"), "kept");
  EXPECT_TRUE(Disk.IsFolder(u"/disk/folder"));
}

// Non-overlapping unflushed writes, each of one byte value, over a flushed file of '.': after a random
// reboot each write's range must read as a prefix of whole sectors of its value and '.' after it.
TEST_F(PowerCutDisk, AReappliedWriteIsWholeLostOrTornAtASectorBoundaryAndTheSeedRepeatsIt) {
  struct TWrite {
    int32_t Offset;
    int32_t Count;
    char Value;
  };
  const TWrite Writes[] = {{0, 3 * Sector, 'A'}, {3 * Sector + 100, 2 * Sector, 'B'}, {6 * Sector, 200, 'C'},
                           {7 * Sector, 4 * Sector, 'D'}};
  Stream = Manager->CreateFile(Name, {});
  Put(*Stream, 0, Fill('.', 12 * Sector));
  Stream->Flush();
  for (const TWrite& W : Writes) Put(*Stream, W.Offset, Fill(W.Value, W.Count));
  Unplug();
  const TPowerCutImage AtCut = Disk.Image();

  std::set<std::string> Fates;  // "A whole", "A lost", "A torn"
  std::set<std::string> Results;
  for (uint64_t Seed = 1; Seed <= 40; ++Seed) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    Disk.Restore(AtCut);
    Disk.Reboot(Seed);
    const std::string Result = Disk.Written(Name);
    ASSERT_EQ(Result.size(), static_cast<size_t>(12 * Sector));
    for (const TWrite& W : Writes) {
      const std::string Range = Result.substr(static_cast<size_t>(W.Offset), static_cast<size_t>(W.Count));
      const size_t Arrived = Range.find_first_not_of(W.Value);
      const size_t Kept = Arrived == std::string::npos ? Range.size() : Arrived;
      ASSERT_EQ(Range.find_first_not_of('.', Kept), std::string::npos) << W.Value << " is not a prefix: " << Range;
      if (Kept != 0 && Kept != Range.size()) {
        EXPECT_EQ((W.Offset + static_cast<int32_t>(Kept)) % Sector, 0) << W.Value << " torn inside a sector";
      }
      Fates.insert(std::string(1, W.Value) + (Kept == 0 ? " lost" : Kept == Range.size() ? " whole" : " torn"));
    }
    // Another disk at the same cut, rebooted with the same seed, comes out the same.
    TPowerCutDisk Twin;
    Twin.Restore(AtCut);
    Twin.Reboot(Seed);
    EXPECT_EQ(Twin.Written(Name), Result);
    Results.insert(Result);
  }
  // Every fate happens to each write that can have it; C lies in one sector and cannot be torn.
  EXPECT_EQ(Fates, (std::set<std::string>{"A lost", "A torn", "A whole", "B lost", "B torn", "B whole", "C lost",
                                          "C whole", "D lost", "D torn", "D whole"}));
  EXPECT_GT(Results.size(), 10u);
}

TEST_F(PowerCutDisk, RebootAppliesOverlappingWritesInASeededOrder) {
  Stream = Manager->CreateFile(Name, {});
  Put(*Stream, 0, Fill('.', Sector));
  Stream->Flush();
  Put(*Stream, 0, Fill('1', Sector));
  Put(*Stream, 0, Fill('2', Sector));
  Put(*Stream, 0, Fill('3', Sector));
  Unplug();
  const TPowerCutImage AtCut = Disk.Image();
  std::set<char> Seen;
  for (uint64_t Seed = 1; Seed <= 40; ++Seed) {
    Disk.Restore(AtCut);
    Disk.Reboot(Seed);
    const std::string Result = Disk.Written(Name);
    ASSERT_EQ(Result, Fill(Result[0], Sector)) << "seed " << Seed;
    Seen.insert(Result[0]);
  }
  // The older writes win as often as the last one does: the order is not the order of writing.
  EXPECT_EQ(Seen, (std::set<char>{'.', '1', '2', '3'}));
}

TEST_F(PowerCutDisk, TheDiskOutlivesAnEngineAndRefusesARebootWhileOneUsesIt) {
  Unplug();
  {
    TPowerCutEngine Engine(Disk);
    Engine.Open();
    TKVRFileManager& Files = Engine.OSFileManager();
    ASSERT_NE(dynamic_cast<TPowerCutFileManager*>(&Files), nullptr);
    ASSERT_TRUE(Files.CreatePath(u"/disk/engine"));
    std::unique_ptr<TKVRFileStream> Made = Files.CreateFile(u"/disk/engine/Config", {});
    Put(*Made, 0, "configured");
    Made->Flush();
    Made.reset();
    EXPECT_THROW(Disk.Reboot(1), std::logic_error);
  }
  Disk.Reboot(1);
  TPowerCutEngine Next(Disk);
  Next.Open();
  std::unique_ptr<TKVRFileStream> Opened = Next.OSFileManager().OpenFile(u"/disk/engine/config", {});
  EXPECT_EQ(Get(*Opened, 0, 20), "configured");
}

}  // namespace
}  // namespace kvr::test
