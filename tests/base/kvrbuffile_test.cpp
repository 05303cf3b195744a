/*
 * Checks the file manager that keeps written blocks in a cache and brings them to disk on a flush,
 * a resize, the last close, a reset or a timer tick. The tests write through a manager's streams,
 * then look at the file directly on disk, past the cache, to see what has arrived and when. A test
 * manager supplies cache size, flush ages and clock, so most ageing is simulated by setting a
 * number. These settings are made before Initialize. A second manager creates files whose timed
 * flushes fail on demand.
 */
#include "engine/base/kvrbuffile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/kvrerror.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

// A buffered manager whose cache size, flush settings and clock a test chooses.
class TTestBufferedManager : public TKVRBufferedOSFileManager {
 public:
  int64_t CacheBytes = 8388608;
  int32_t FlushAge = 120;
  bool FlushDisk = false;
  int32_t Interval = 60;
  // Atomic because a flush timer may read the clock on its own thread while the test sets it.
  std::atomic<int64_t> Now{0};
  bool UseRealClock = false;

  // Reset is called here, while the overrides and fields of this class still exist. In a base
  // destructor, virtual calls would no longer reach them.
  ~TTestBufferedManager() override { Reset(); }

  // The file name is ignored in these getters, so one setting applies to all files of the manager.
  int64_t GetMaximumFileBufferSize(std::u16string_view) override { return CacheBytes; }
  int32_t GetFileBufferFlushAge(std::u16string_view) override { return FlushAge; }
  bool GetFileBufferFlushDisk(std::u16string_view) override { return FlushDisk; }
  int32_t GetFlushInterval() override { return Interval; }
  // The simulated clock stands still until a test moves it. The timer test switches to the base
  // class's clock instead.
  int64_t FlushClock() override { return UseRealClock ? TKVRBufferedOSFileManager::FlushClock() : Now.load(); }
};

// A buffered file whose flushes fail while Failing is set, for the timer's sake.
class TFailingFile : public TKVRBufferedOSFile {
 public:
  using TKVRBufferedOSFile::TKVRBufferedOSFile;
  // Static, so it is shared by all files of this class and can be set before any file exists. It
  // counts the failures still to come, and each one thrown uses one up.
  static inline std::atomic<int> Failing{0};
  void Flush(bool CheckAge) override {
    // Only flushes that check the age fail. An explicit flush or a close passes false and writes
    // normally.
    if (CheckAge && Failing > 0) {
      --Failing;
      throw EKVRException(KVR_ERROR_CORRUPT, u"the disk went away");
    }
    TKVRBufferedOSFile::Flush(CheckAge);
  }
};

class TFailingManager : public TTestBufferedManager {
 public:
  // The manager obtains its file objects here, so streams opened through it work on files that can
  // fail.
  std::unique_ptr<TKVRFile> CreateFileObject(const std::u16string& FileName, TKVRFileOptions Options) override {
    return std::make_unique<TFailingFile>(this, FileName, Options);
  }
};

// Path gives the name for the standard library and Name the UTF-16 name for the engine; both refer
// to the same file in the scratch folder. DiskBytes and DiskSize bypass the manager, so they see
// only what has been written out.
class KvrBufferedFiles : public ::testing::Test {
 protected:
  std::string Path(const std::string& Name) const { return Folder.Path() + "/" + Name; }
  std::u16string Name(const std::string& Name) const { return Folder.Name(Name); }
  std::vector<uint8_t> DiskBytes(const std::string& Name) const {
    std::ifstream In(Path(Name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  int64_t DiskSize(const std::string& Name) const {
    return static_cast<int64_t>(std::filesystem::file_size(Path(Name)));
  }

  // A fixture member outlives the locals of the test body, so managers close their files before
  // the folder object is destroyed.
  TScratchFolder Folder;
};

// Engine time stamps of a day in 2026, plus seconds.
constexpr int64_t Day = 63900000000000;
// Time stamps count milliseconds, so one second adds 1000.
int64_t At(int64_t Seconds) { return Day + Seconds * 1000; }

TEST_F(KvrBufferedFiles, RandomWritesThroughASmallCacheMatchAMirror) {
  constexpr int64_t FileSize = 4 * 1048576;
  TTestBufferedManager Manager;
  // The cache holds 262144 bytes, a sixteenth of the file, so random writes keep forcing blocks
  // out.
  Manager.CacheBytes = 64 * 4096;
  Manager.Initialize();
  std::vector<uint8_t> Mirror(FileSize, 0);
  // A fixed seed makes a failure repeatable.
  std::mt19937 Random(20261217);
  {
    auto Stream = Manager.CreateFile(Name("random.KVRTbl"), {foLockable});
    Stream->SetSize(FileSize);
    for (int I = 0; I < 20000; ++I) {
      const int32_t Count = std::uniform_int_distribution<int32_t>(1, 300)(Random);
      // The upper bound is inclusive and leaves room for Count bytes, so no write goes beyond the
      // end and the size stays fixed.
      const int64_t Offset = std::uniform_int_distribution<int64_t>(0, FileSize - Count)(Random);
      std::vector<uint8_t> Bytes(static_cast<size_t>(Count));
      for (uint8_t& B : Bytes) B = static_cast<uint8_t>(Random());
      Stream->SetPosition(Offset);
      ASSERT_EQ(Stream->Write(Bytes.data(), Count), Count);
      std::copy(Bytes.begin(), Bytes.end(), Mirror.begin() + Offset);
      // Comparing on every write would be slow; this does it at writes 0, 97, 194 and so on. With
      // 5000 bytes, a read always crosses at least one multiple of 4096.
      if (I % 97 == 0) {
        // Reads through the cache agree with the mirror as well.
        const int64_t At = std::uniform_int_distribution<int64_t>(0, FileSize - 5000)(Random);
        std::vector<uint8_t> Got(5000);
        Stream->SetPosition(At);
        ASSERT_EQ(Stream->Read(Got.data(), 5000), 5000);
        ASSERT_TRUE(std::equal(Got.begin(), Got.end(), Mirror.begin() + At)) << "at write " << I;
      }
    }
    TKVRIOStatistics Stats;
    Stream->FileObject()->GetStatistics(Stats);
    EXPECT_LE(Stats.AllocatedBuffers, 64 * 4096) << "the cache stayed within its size";
    EXPECT_GT(Stats.Writes, 0) << "cache pressure wrote blocks";
  }
  // The lockable file stays with the manager after its stream has closed. Reset releases it before
  // a manager without a cache reads the file.
  Manager.Reset();
  TKVROSFileManager Plain;
  Plain.Initialize();
  auto Stream = Plain.OpenFile(Name("random.KVRTbl"), {});
  ASSERT_EQ(Stream->Size(), FileSize);
  std::vector<uint8_t> Disk(FileSize);
  ASSERT_EQ(Stream->Read(Disk.data(), static_cast<int32_t>(FileSize)), FileSize);
  EXPECT_TRUE(Disk == Mirror) << "the file differs from the mirror";
}

TEST_F(KvrBufferedFiles, TheLogicalSizeLeadsTheDiskUntilAFlush) {
  TTestBufferedManager Manager;
  Manager.Initialize();
  EXPECT_TRUE(Manager.ExclusiveFileAccess());
  auto Stream = Manager.CreateFile(Name("t.dat"), {});
  Stream->Write("0123456789", 10);
  EXPECT_EQ(Stream->Size(), 10);
  // The ten bytes count towards the logical size at once, while the file on disk is still empty.
  EXPECT_EQ(DiskSize("t.dat"), 0);
  Stream->Flush();
  EXPECT_EQ(DiskSize("t.dat"), 10);
  EXPECT_EQ(Stream->FileObject()->FileFlushed(), Manager.Now.load());
}

// Blocks written through the cache are not in the file yet, so the file's head on disk cannot stand
// for it: the comparison always sends the caller to read through the cache.
TEST_F(KvrBufferedFiles, TheHeadIsNeverComparedBehindTheCache) {
  TTestBufferedManager Manager;
  Manager.Initialize();
  auto Stream = Manager.CreateFile(Name("t.dat"), {});
  Stream->Write("0123456789", 10);
  Stream->Flush();
  Stream->SetPosition(0);
  // The disk now starts with "012" and the cache with "abc". The first comparison matches the disk
  // and the second the cache, and both must be refused.
  Stream->Write("abc", 3);
  EXPECT_FALSE(Stream->FileObject()->HeadEquals("0123456789", 10)) << "the disk's older bytes answered";
  EXPECT_FALSE(Stream->FileObject()->HeadEquals("abc3456789", 10));
}

TEST_F(KvrBufferedFiles, TheLastCloseWritesTheCache) {
  TTestBufferedManager Manager;
  Manager.Initialize();
  // The stream is a temporary, so it closes at the end of this statement, and that is the last
  // close.
  Manager.CreateFile(Name("c.dat"), {})->Write("abc", 3);
  EXPECT_EQ(DiskBytes("c.dat"), (std::vector<uint8_t>{'a', 'b', 'c'}));
  auto Stream = Manager.OpenFile(Name("c.dat"), {});
  char Got[3];
  ASSERT_EQ(Stream->Read(Got, 3), 3);
  EXPECT_EQ(std::string(Got, 3), "abc");
}

TEST_F(KvrBufferedFiles, ALockableFileKeepsItsDescriptorAndCleanCacheAfterTheLastClose) {
  TTestBufferedManager Manager;
  Manager.Initialize();
  Manager.CreateFile(Name("l.dat"), {foLockable})->Write("abc", 3);
  // No stream is open any more, yet the manager still holds the file because it was created as
  // lockable. The cast relies on this manager creating buffered files.
  auto* File = static_cast<TKVRBufferedOSFile*>(Manager.Files(0));
  ASSERT_NE(File, nullptr);
  EXPECT_TRUE(File->HandleOpen());
  EXPECT_EQ(DiskSize("l.dat"), 3) << "written at the last close all the same";
  EXPECT_NE(File->BufferManager().CachedBuffer(1), nullptr);
  auto Stream = Manager.OpenFile(Name("l.dat"), {foLockable});
  TKVRIOStatistics Before;
  // Misses are compared before and after the read, so earlier ones do not matter.
  File->GetStatistics(Before);
  char Got[3];
  ASSERT_EQ(Stream->Read(Got, 3), 3);
  TKVRIOStatistics After;
  File->GetStatistics(After);
  EXPECT_EQ(After.Misses, Before.Misses) << "the reopened file is served from the kept cache";
}

TEST_F(KvrBufferedFiles, ResizingWritesTheQueueAndStartsTheCacheAfresh) {
  TTestBufferedManager Manager;
  Manager.Initialize();
  auto Stream = Manager.CreateFile(Name("r.dat"), {});
  std::vector<uint8_t> Bytes(10000, 7);
  Stream->Write(Bytes.data(), 10000);
  // The queued blocks of sevens must not reach the file after the cut, nor stay in the cache for
  // later reads.
  Stream->SetSize(0);
  EXPECT_EQ(Stream->Size(), 0);
  EXPECT_EQ(DiskSize("r.dat"), 0);
  auto* File = static_cast<TKVRBufferedOSFile*>(Stream->FileObject());
  EXPECT_EQ(File->BufferManager().BufferCount(), 0);
  Stream->SetPosition(0);
  Stream->Write("x", 1);
  Stream->SetSize(5000);
  EXPECT_EQ(DiskSize("r.dat"), 5000);
  std::vector<uint8_t> Got(5000, 0xFF);
  Stream->SetPosition(0);
  ASSERT_EQ(Stream->Read(Got.data(), 5000), 5000);
  EXPECT_EQ(Got[0], 'x');
  // Byte 0 is the new 'x'. The other 4999 must be zero: a 7 here would come from the old cache, an
  // FF from a read that left the buffer alone.
  EXPECT_EQ(std::vector<uint8_t>(Got.begin() + 1, Got.end()), std::vector<uint8_t>(4999, 0));
}

TEST_F(KvrBufferedFiles, CreatingAFileStillOpenInTheProcessReplacesItsContents) {
  TTestBufferedManager Manager;
  Manager.Initialize();
  {
    auto Stream = Manager.CreateFile(Name("k.dat"), {foLockable});
    std::vector<uint8_t> Old(9000, 0x33);
    Stream->Write(Old.data(), 9000);
  }
  // The first stream has closed, but the lockable file is still held by the manager, so creating
  // it again meets an object with a size and cached blocks.
  auto Stream = Manager.CreateFile(Name("k.dat"), {foLockable});
  EXPECT_EQ(Stream->Size(), 0) << "the cache kept the old size";
  EXPECT_EQ(DiskSize("k.dat"), 0);
  uint8_t Got = 0;
  EXPECT_EQ(Stream->Read(&Got, 1), 0);
  // Writing beyond the end leaves bytes 0 to 4999 unwritten. They must read as zero, not as the
  // old 0x33.
  Stream->SetPosition(5000);
  Stream->Write("n", 1);
  std::vector<uint8_t> Gap(5000, 0xFF);
  Stream->SetPosition(0);
  ASSERT_EQ(Stream->Read(Gap.data(), 5000), 5000);
  EXPECT_EQ(Gap, std::vector<uint8_t>(5000, 0)) << "old cached bytes came back";
}

TEST_F(KvrBufferedFiles, TheAgeTestDecidesWhichTicksWrite) {
  TTestBufferedManager Manager;
  Manager.Interval = 0;  // ticks are played by hand below
  Manager.FlushAge = 120;
  Manager.Initialize();
  auto Stream = Manager.CreateFile(Name("a.dat"), {foLockable});
  Manager.Now = At(0);
  Stream->Write("1", 1);
  Stream->Flush();
  EXPECT_EQ(DiskSize("a.dat"), 1);
  Stream->Write("2", 1);
  Manager.Now = At(60);
  Manager.FlushFiles(true);
  EXPECT_EQ(DiskSize("a.dat"), 1) << "a file flushed 60 seconds ago waits";
  // Age is counted in whole seconds: 119.4 becomes 119, which is below 120, so this tick still
  // writes nothing.
  Manager.Now = At(119) + 400;  // 119.4 seconds round down
  Manager.FlushFiles(true);
  EXPECT_EQ(DiskSize("a.dat"), 1);
  Manager.Now = At(120);
  Manager.FlushFiles(true);
  EXPECT_EQ(DiskSize("a.dat"), 2);
  EXPECT_EQ(Stream->FileObject()->FileFlushed(), At(120));
  // The last flush was at 120, so the file is 10 seconds old here. At 240 it is 120 seconds old
  // and qualifies again.
  Manager.Now = At(130);
  Manager.FlushFiles(true);
  EXPECT_EQ(Stream->FileObject()->FileFlushed(), At(120)) << "too young to be looked at";
  Manager.Now = At(240);
  Manager.FlushFiles(true);
  EXPECT_EQ(Stream->FileObject()->FileFlushed(), At(240)) << "the time is taken also when nothing was written";
}

TEST_F(KvrBufferedFiles, TheTimerFlushesOnItsOwnAndSurvivesFailures) {
  TFailingManager Manager;
  Manager.Interval = 1;
  // With an age of 0, a file qualifies at every tick, so only the failures delay the write.
  Manager.FlushAge = 0;
  Manager.UseRealClock = true;
  std::mutex Mutex;
  std::vector<std::string> Reported;
  // The handler can run on the timer's thread, so the list is guarded by the mutex here and again
  // when the test reads it.
  Manager.SetOnFlushError([&](TKVRBaseObject* Sender, std::exception_ptr Error) {
    EXPECT_EQ(Sender, &Manager);
    try {
      std::rethrow_exception(Error);
    } catch (const EKVRException& E) {
      std::lock_guard<std::mutex> Lock(Mutex);
      Reported.push_back(E.what());
    }
  });
  // Set before Initialize starts the timer, so that the first two age-checked flushes fail.
  TFailingFile::Failing = 2;
  Manager.Initialize();
  ASSERT_NE(Manager.FlushTimer(), nullptr);
  EXPECT_EQ(Manager.FlushTimer()->Interval(), 1000u);
  auto Stream = Manager.CreateFile(Name("t.dat"), {foLockable});
  Stream->Write("timer", 5);
  // Two failing ticks, then one that writes: about three seconds.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The write happens on another thread, so the test polls. The 30 seconds are only a limit for a
  // timer that has stopped; normally the loop ends much earlier.
  while (DiskSize("t.dat") != 5 && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(DiskSize("t.dat"), 5) << "the periodic flush stopped";
  std::lock_guard<std::mutex> Lock(Mutex);
  ASSERT_EQ(Reported.size(), 2u);
  EXPECT_EQ(Reported[0], "Kestrel Error #601 the disk went away");
}

TEST_F(KvrBufferedFiles, ResetWritesEveryFileAndStopsTheTimer) {
  TTestBufferedManager Manager;
  Manager.Initialize();
  EXPECT_TRUE(Manager.FlushTimer()->Enabled());
  Manager.CreateFile(Name("one.dat"), {foLockable})->Write("1", 1);
  Manager.CreateFile(Name("two.dat"), {foLockable})->Write("22", 2);
  // Both streams have closed, but lockable files stay with the manager until Reset drops them.
  EXPECT_EQ(Manager.NumFiles(), 2);
  Manager.Reset();
  EXPECT_FALSE(Manager.FlushTimer()->Enabled());
  EXPECT_EQ(Manager.NumFiles(), 0);
  EXPECT_EQ(DiskSize("one.dat"), 1);
  EXPECT_EQ(DiskSize("two.dat"), 2);
}

}  // namespace
}  // namespace kvr
