/*
 * Exercises the file manager, its file objects and its streams with a test kind of file that lives
 * in a byte vector. TTestFileManager makes a TTestFile for each name; the file does its transfers
 * under its section and writes storage events to the manager's log, where tests look for them.
 * Flags on the manager or the file make creation, opening, closing, flushing or transfers fail.
 * Tests mostly start from MakeManager, which sets the defaults before Initialize takes them, and
 * use FileError to turn a raised error into text. The groups go from options and statistics
 * through sharing, renaming, deleting and name search to stream positions and failed transfers.
 */
#include "engine/base/kvrfilemgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrstrlist.h"
#include "engine/base/kvrsync.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

// A kind of file for exercising the manager: bytes in a vector, every storage event written to the
// manager's log, transfers that fail past a chosen offset, and settable statistics.
class TTestFileManager;

class TTestFile : public TKVRFile {
 public:
  TTestFile(TTestFileManager* Owner, std::u16string Name, TKVRFileOptions Options);

  // The file's whole storage. It lives in the object, so contents last exactly as long as the
  // manager keeps the file listed.
  TKVRBytes Data;
  int64_t FailFrom = -1;  // transfers touching this offset or beyond fail; -1 never
  TKVRIOStatistics Stats;
  // While false, the base class answers, giving the file name and zeros.
  bool HasStats = false;
  bool FailFlush = false;  // Flush raises
  bool FailClose = false;  // Close(false) raises before giving the use back, as a failing write-back does
  // Set both events or neither: CreateNew tests only this one before it waits on the other.
  TKVREvent* CreateEntered = nullptr;  // when set, CreateNew signals it and waits for CreateRelease
  TKVREvent* CreateRelease = nullptr;

  void GetStatistics(TKVRIOStatistics& Statistics) override {
    if (!HasStats) return TKVRFile::GetStatistics(Statistics);
    Statistics = Stats;
    // Stats is filled in by tests without a name, so the name is put in after the copy has
    // overwritten it.
    Statistics.FileName = FileName();
  }
  int64_t GetFileSize() override {
    TKVRCriticalSectionLock Guard(FileSection());
    return static_cast<int64_t>(Data.size());
  }
  void SetFileSize(int64_t Value) override {
    TKVRCriticalSectionLock Guard(FileSection());
    // Growing fills the new bytes with zeros; shrinking cuts the tail off.
    Data.resize(static_cast<size_t>(Value));
  }
  // The time is made from the length of the name, so a test can predict it: /db/abc has 7
  // characters and gives 1007, and 2007 for the modification.
  int64_t GetFileCreated() override { return 1000 + static_cast<int64_t>(FileName().size()); }
  int64_t GetFileModified() override { return 2000 + static_cast<int64_t>(FileName().size()); }
  std::unique_ptr<TKVRFileStream> CreateNew() override;
  std::unique_ptr<TKVRFileStream> Open() override;
  void Close(bool ForceClose) override;
  void Rename(const std::u16string& NewFileName) override;
  void Delete() override;
  void Flush(bool CheckAge) override;
  int32_t Read(int64_t Offset, int32_t Count, TKVRBytes& Buffer, int32_t BufferOffset) override {
    return Read(Offset, Count, Buffer.data() + BufferOffset);
  }
  int32_t Read(int64_t Offset, int32_t Count, void* Buffer) override {
    TKVRCriticalSectionLock Guard(FileSection());
    // Tested before the range check, so even a read past the end fails once it reaches FailFrom.
    // The -1 is what the stream turns into an engine error, with the text taken from errno.
    if (Fails(Offset, Count)) return -1;
    // GetFileSize enters the same section again, so this relies on a section that its own thread
    // may enter repeatedly.
    if (Offset < 0 || Offset >= GetFileSize() || Count < 1) return 0;
    // A read near the end is cut short: with 8 bytes, offset 6 and count 6, two bytes are copied.
    const int32_t N = static_cast<int32_t>(std::min<int64_t>(Count, GetFileSize() - Offset));
    std::memcpy(Buffer, Data.data() + Offset, static_cast<size_t>(N));
    return N;
  }
  int32_t Write(int64_t Offset, int32_t Count, const TKVRBytes& Buffer, int32_t BufferOffset) override {
    return Write(Offset, Count, Buffer.data() + BufferOffset);
  }
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) override {
    TKVRCriticalSectionLock Guard(FileSection());
    if (Fails(Offset, Count)) return -1;
    if (Count < 1) return 0;
    // Grows the vector before the copy; when the offset lies past the end, the gap becomes zeros.
    if (Offset + Count > GetFileSize()) Data.resize(static_cast<size_t>(Offset + Count));
    std::memcpy(Data.data() + Offset, Buffer, static_cast<size_t>(Count));
    return Count;
  }

 private:
  TTestFileManager* FOwner;

  bool Fails(int64_t Offset, int32_t Count) const {
    // A transfer that ends exactly at FailFrom still passes. With FailFrom 4, bytes 0..3 go
    // through and a transfer at 4 fails. One that straddles the limit fails whole, with nothing
    // moved.
    if (FailFrom < 0 || Offset + Count <= FailFrom) return false;
    // The stream's error message is built from errno, and the tests compare it with the system's
    // text for EIO.
    errno = EIO;
    return true;
  }
  void Log(const std::string& Event);
};

class TTestFileManager : public TKVRFileManager {
 public:
  // The three defaults are read through the overrides below when Initialize runs, so they have to
  // be set before it.
  bool VirtualDefault = true;
  bool ExclusiveDefault = true;
  bool CaseInsensitiveDefault = true;
  // Looked up by the file in CreateNew and Open, so a refusal arises after the manager has already
  // got a file object, which is the case worth testing.
  bool RefuseCreate = false;
  bool RefuseOpen = false;
  std::vector<std::string> Events;
  // Guards Events, because files may log from several threads at once.
  std::mutex EventsLock;

  // The files log through this manager, so they go before its members do.
  ~TTestFileManager() override { Reset(); }

  bool DefaultExclusiveFileAccess() override { return ExclusiveDefault; }
  bool DefaultVirtualOnly() override { return VirtualDefault; }
  bool DefaultCaseInsensitive() override { return CaseInsensitiveDefault; }
  // Each file of this manager is made here, which is what makes the tests' casts from TKVRFile to
  // TTestFile valid.
  std::unique_ptr<TKVRFile> CreateFileObject(const std::u16string& FileName, TKVRFileOptions Options) override {
    return std::make_unique<TTestFile>(this, FileName, Options);
  }

  void Log(const std::string& Event) {
    std::lock_guard<std::mutex> Guard(EventsLock);
    Events.push_back(Event);
  }
  // Compares the whole entry, event and file name together, so the spelling and case of the name
  // count.
  bool Logged(const std::string& Event) {
    std::lock_guard<std::mutex> Guard(EventsLock);
    return std::find(Events.begin(), Events.end(), Event) != Events.end();
  }
  // Search and access are two separate calls, so the index fits only while no other thread changes
  // the list in between. Gives null for an unlisted name.
  TTestFile* Listed(std::u16string_view Name) {
    int32_t Index;
    return FindFile(Name, Index) ? static_cast<TTestFile*>(Files(Index)) : nullptr;
  }
};

TTestFile::TTestFile(TTestFileManager* Owner, std::u16string Name, TKVRFileOptions Options)
    : TKVRFile(Owner, std::move(Name), Options), FOwner(Owner) {}

// Appends the name the file has at this moment, which matters around a rename.
void TTestFile::Log(const std::string& Event) { FOwner->Log(Event + " " + Utf16ToUtf8(FileName())); }

std::unique_ptr<TKVRFileStream> TTestFile::CreateNew() {
  // Raises before Data is cleared, so a refused creation leaves the contents alone.
  if (FOwner->RefuseCreate) FileManager()->CannotCreateFileError(FileName(), u"refused");
  if (CreateEntered != nullptr) {
    // Lets a test stop a creation halfway: it learns that the creation has got here and then
    // decides when it goes on.
    CreateEntered->Signal();
    CreateRelease->WaitFor(KVRInfiniteWait);
  }
  // Creating over an object that stayed listed must start empty, while Open leaves the bytes in
  // place.
  Data.clear();
  return TKVRFile::CreateNew();
}

std::unique_ptr<TKVRFileStream> TTestFile::Open() {
  if (FOwner->RefuseOpen) FileManager()->CannotOpenFileError(FileName(), u"refused");
  return TKVRFile::Open();
}

void TTestFile::Close(bool ForceClose) {
  // Raises before the base class gives the use back, so the manager has to cope with that itself.
  // A forced close never fails here, which lets Reset finish in the destructor.
  if (FailClose && !ForceClose) throw EKVRException(KVR_ERROR_FILE_MANAGER, u"close failed");
  TKVRFile::Close(ForceClose);
  // Only forced closes are logged; ordinary ones show in the use count.
  if (ForceClose) Log("force-close");
}

void TTestFile::Rename(const std::u16string& NewFileName) {
  // Logged before the name changes, so the entry carries the new name in the event and the old one
  // behind it, as in "rename-to-/db/b /db/a".
  Log("rename-to-" + Utf16ToUtf8(NewFileName));
  TKVRFile::Rename(NewFileName);
}

// There is no storage behind the file, so the log entry is the whole effect; taking the object off
// the list is the manager's part.
void TTestFile::Delete() { Log("delete"); }

void TTestFile::Flush(bool CheckAge) {
  // Logged before the failure is raised, so a flush that fails still counts as attempted.
  Log(CheckAge ? "flush-aged" : "flush");
  if (FailFlush) throw EKVRException(KVR_ERROR_FILE_MANAGER, u"flush of " + FileName() + u" failed");
}

// The flags must be in place before Initialize, which copies them into the manager's properties;
// setting them afterwards would change nothing for the test.
std::unique_ptr<TTestFileManager> MakeManager(bool VirtualOnly, bool Exclusive, bool CaseInsensitive = true) {
  auto Manager = std::make_unique<TTestFileManager>();
  Manager->VirtualDefault = VirtualOnly;
  Manager->ExclusiveDefault = Exclusive;
  Manager->CaseInsensitiveDefault = CaseInsensitive;
  Manager->Initialize();
  return Manager;
}

// The full message of the file-manager error F raises; fails the test when F raises something else.
template <class F>
std::string FileError(F Action) {
  try {
    Action();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_FILE_MANAGER);
    // Returns the formatted text with its error number, so callers compare the complete message.
    return E.what();
  }
  // Reached only when Action raised nothing. The empty text returned next also fails the caller's
  // comparison.
  ADD_FAILURE() << "no error raised";
  return {};
}

std::string Utf8(std::u16string_view Text) { return Utf16ToUtf8(Text); }

// ---- Options ----

TEST(KvrFileOptions, StoredFormHasOptionNInBitN) {
  struct Case {
    TKVRFileOption Option;
    unsigned long long Bit;
  };
  const Case Cases[] = {{foReadOnly, 1},  {foExclusive, 2},    {foHidden, 4},  {foTemporary, 8},
                        {foCreate, 16},   {foNoBuffering, 32}, {foLockable, 64}};
  for (const Case& C : Cases) EXPECT_EQ(TKVRFileOptions{C.Option}.ToBits(), C.Bit);
  // The bits add up: 1 for read-only, 8 for temporary and 64 for lockable make 73, which is 0x49.
  EXPECT_EQ((TKVRFileOptions{foReadOnly, foTemporary, foLockable}).ToBits(), 0x49u);
}

// ---- Ratios and averages ----

TEST(KvrFileStatistics, RatioAndAverageRoundToTwoDecimals) {
  struct Case {
    int64_t A, B;
    int64_t RatioRaw, AverageRaw;
  };
  // Raw values carry four decimals, so 7500 is 0.75. The ratio is A / (A + B) and the average is B
  // / A, each rounded to two decimals: 3 and 1 give 0.75 and 0.33, and 1 and 7 give 0.13 and 7. A
  // zero divisor gives 0.
  const Case Cases[] = {
      {3, 1, 7500, 3300},             // 3 hits, 1 miss: 0.75; average 1 / 3
      {3, 10000, 0, 33333300},        // 3 reads of 10000 bytes: average 3333.33
      {0, 0, 0, 0},                   // no requests at all
      {0, 5, 0, 0},                   // ratio 0 / 5; average with no operations
      {1, 7, 1300, 70000},            // 0.125 rounds half away from zero to 0.13
      {2, 1, 6700, 5000},             // 0.6667 to 0.67; 0.5
      {1, 0, 10000, 0},
      {8, 1, 8900, 1300},             // 0.888.. to 0.89; 0.125 to 0.13
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(CalcRatio(C.A, C.B).Raw(), C.RatioRaw) << C.A << "/" << C.B;
    EXPECT_EQ(CalcAverage(C.A, C.B).Raw(), C.AverageRaw) << C.A << "/" << C.B;
  }
}

TEST(KvrFileStatistics, HugeCountersNeitherOverflowNorWrap) {
  const int64_t Max = INT64_MAX;
  // The sum of the two counters would overflow 64 bits, yet the ratio must come out as one half.
  EXPECT_EQ(CalcRatio(Max, Max).Raw(), 5000);
  // The average itself is INT64_MAX, which cannot be scaled by four decimals within 64 bits, so
  // only the sign is checked: a wrapped value could turn negative.
  EXPECT_GT(CalcAverage(1, Max).Raw(), 0);
}

TEST(KvrFileStatistics, TotalsOverMatchingFilesRecomputeRatios) {
  auto Manager = MakeManager(true, true);
  auto A = Manager->CreateFile(u"/db/a.tbl", {});
  auto B = Manager->CreateFile(u"/db/b.tbl", {});
  auto C = Manager->CreateFile(u"/db/c.idx", {});
  auto* FA = static_cast<TTestFile*>(A->FileObject());
  auto* FB = static_cast<TTestFile*>(B->FileObject());
  auto* FC = static_cast<TTestFile*>(C->FileObject());
  FA->HasStats = FB->HasStats = FC->HasStats = true;
  FA->Stats.Hits = 2, FA->Stats.Misses = 1, FA->Stats.Reads = 1, FA->Stats.BytesRead = 4000;
  FA->Stats.BufferSize = 4096, FA->Stats.MaxBuffers = 8192, FA->Stats.Flushes = 1;
  FB->Stats.Hits = 1, FB->Stats.Reads = 2, FB->Stats.BytesRead = 6000, FB->Stats.Writes = 4;
  FB->Stats.BytesWritten = 10, FB->Stats.BufferSize = 4096, FB->Stats.MaxBuffers = 4096;
  FB->Stats.AllocatedBuffers = 4096, FB->Stats.DirtyBuffers = 4096;
  // Large values on the file outside the mask, so that counting it by mistake would upset the
  // totals.
  FC->Stats.Hits = 100, FC->Stats.Misses = 100;

  TKVRIOStatistics Totals;
  Manager->GetFileIOStatistics(u"/db/*.tbl", Totals);
  EXPECT_EQ(Totals.FileName, u"/db/*.tbl");
  // A buffer size is not summed, although both matching files report 4096; the maximum below is,
  // as 8192 + 4096.
  EXPECT_EQ(Totals.BufferSize, 0);
  EXPECT_EQ(Totals.MaxBuffers, 12288);
  EXPECT_EQ(Totals.Hits, 3);
  EXPECT_EQ(Totals.Misses, 1);
  // Worked out from the summed counters, 3 hits and 1 miss. Averaging the files' own ratios, 0.67
  // and 1, would give something else.
  EXPECT_EQ(Totals.HitRatio.Raw(), 7500);
  EXPECT_EQ(Totals.Reads, 3);
  EXPECT_EQ(Totals.BytesRead, 10000);
  // 10000 bytes over 3 reads is 3333.33; likewise 10 bytes over 4 writes gives the 2.5 checked
  // below.
  EXPECT_EQ(Totals.AvgRead.Raw(), 33333300);
  EXPECT_EQ(Totals.Writes, 4);
  EXPECT_EQ(Totals.AvgWrite.Raw(), 25000);
  EXPECT_EQ(Totals.AllocatedBuffers, 4096);
  EXPECT_EQ(Totals.DirtyBuffers, 4096);
  EXPECT_EQ(Totals.Flushes, 1);

  // Totals still holds the earlier figures, so a mask that matches nothing has to clear them.
  Manager->GetFileIOStatistics(u"/other/*", Totals);
  EXPECT_EQ(Totals.Hits, 0);
  EXPECT_EQ(Totals.HitRatio.Raw(), 0);
  EXPECT_EQ(Totals.AvgRead.Raw(), 0);
}

TEST(KvrFileStatistics, AllFilesInListOrderAndBaseGivesNameAndZeros) {
  auto Manager = MakeManager(true, true);
  auto B = Manager->CreateFile(u"/db/b", {});
  auto A = Manager->CreateFile(u"/db/a", {});
  static_cast<TTestFile*>(B->FileObject())->HasStats = true;
  static_cast<TTestFile*>(B->FileObject())->Stats.Hits = 9;
  // Given the wrong size on purpose: the call must resize the array to the number of listed files.
  TKVRIOStatisticsArray All(5);
  Manager->GetAllFileIOStatistics(All);
  ASSERT_EQ(All.size(), 2u);
  // /db/b was created first, so this shows that the order is that of the sorted list, not of
  // creation.
  EXPECT_EQ(All[0].FileName, u"/db/a");
  EXPECT_EQ(All[0].Hits, 0);
  EXPECT_EQ(All[0].Reads, 0);
  EXPECT_EQ(All[1].FileName, u"/db/b");
  EXPECT_EQ(All[1].Hits, 9);
}

// ---- Manager properties ----

TEST(KvrFileManager, InitializeTakesTheDefaults) {
  auto Manager = MakeManager(false, false, false);
  EXPECT_FALSE(Manager->VirtualOnly());
  EXPECT_FALSE(Manager->ExclusiveFileAccess());
  EXPECT_FALSE(Manager->CaseInsensitive());
  EXPECT_EQ(Manager->MaximumLockedFileSize(), 2000000000);
  EXPECT_EQ(Manager->MaximumFileSize(), 2000000000);

  TTestFileManager Plain;  // base defaults
  // The qualified calls bypass the overrides and fetch the base class's own defaults, which then
  // go back through the flags and Initialize.
  Plain.VirtualDefault = Plain.TKVRFileManager::DefaultVirtualOnly();
  Plain.ExclusiveDefault = Plain.TKVRFileManager::DefaultExclusiveFileAccess();
  Plain.CaseInsensitiveDefault = Plain.TKVRFileManager::DefaultCaseInsensitive();
  Plain.Initialize();
  EXPECT_TRUE(Plain.VirtualOnly());
  EXPECT_TRUE(Plain.ExclusiveFileAccess());
  EXPECT_TRUE(Plain.CaseInsensitive());
  EXPECT_EQ(Plain.GetFileBufferBlockSize(u"x"), 4096);
  EXPECT_EQ(Plain.GetMaximumFileBufferSize(u"x"), 8388608);
  EXPECT_EQ(Plain.GetFileBufferFlushAge(u"x"), 120);
  EXPECT_FALSE(Plain.GetFileBufferFlushDisk(u"x"));
  // The base class has no paths of its own and answers yes to each path operation, so kinds of
  // file without directories need not override them.
  EXPECT_TRUE(Plain.PathExists(u"/nowhere"));
  EXPECT_TRUE(Plain.CreatePath(u"/nowhere"));
  EXPECT_TRUE(Plain.DeletePath(u"/nowhere"));
}

// ---- Sharing and use counts ----

TEST(KvrFileManager, StreamsOnOneNameShareOneFileAndCountUses) {
  // A manager that is not virtual-only can open a name that was never created, so no creation is
  // needed first.
  auto Manager = MakeManager(false, false);
  auto First = Manager->OpenFile(u"/db/orders.tbl", {});
  auto Second = Manager->OpenFile(u"/db/orders.tbl", {});
  ASSERT_EQ(First->FileObject(), Second->FileObject());
  EXPECT_EQ(First->FileObject()->UseCount(), 2);
  EXPECT_EQ(Manager->NumFiles(), 1);

  // The first close only lowers the count; the object must survive because Second still points to
  // it.
  First.reset();
  ASSERT_EQ(Manager->NumFiles(), 1);
  EXPECT_EQ(Second->FileObject()->UseCount(), 1);
  Second.reset();
  // Neither virtual-only nor exclusive: the last close drops the file object.
  EXPECT_EQ(Manager->NumFiles(), 0);
}

TEST(KvrFileManager, WhichFilesStayListedAfterTheirLastClose) {
  struct Case {
    bool VirtualOnly, Exclusive;
    TKVRFileOptions Options;
    bool StaysListed, Deleted;
  };
  // A file stays listed if the manager is virtual-only or has exclusive access. A temporary file
  // goes in either case and is the only one whose storage is deleted.
  const Case Cases[] = {
      {true, true, {}, true, false},              // in-memory files keep their contents
      {false, true, {}, true, false},             // exclusive access keeps the object
      {false, false, {}, false, false},           // shared files are dropped
      {true, false, {}, true, false},
      {true, true, {foTemporary}, false, true},   // temporary files vanish with their last stream
      {false, false, {foTemporary}, false, true},
  };
  for (const Case& C : Cases) {
    auto Manager = MakeManager(C.VirtualOnly, C.Exclusive);
    auto One = Manager->CreateFile(u"/db/t", C.Options);
    auto Two = Manager->OpenFile(u"/db/t", C.Options);
    One.reset();
    // Until the last stream closes, not even a temporary file may be dropped or deleted.
    EXPECT_NE(Manager->Listed(u"/db/t"), nullptr) << "a second stream is still open";
    EXPECT_FALSE(Manager->Logged("delete /db/t"));
    Two.reset();
    EXPECT_EQ(Manager->Listed(u"/db/t") != nullptr, C.StaysListed) << C.VirtualOnly << C.Exclusive;
    EXPECT_EQ(Manager->Logged("delete /db/t"), C.Deleted) << C.VirtualOnly << C.Exclusive;
    if (C.StaysListed) {
      EXPECT_EQ(Manager->Listed(u"/db/t")->UseCount(), 0);
    }
  }
}

TEST(KvrFileManager, CreatingANameInUseIsDeniedAndLaterReusesTheObject) {
  auto Manager = MakeManager(true, true);
  auto Stream = Manager->CreateFile(u"/db/orders.tbl", {});
  const uint8_t Bytes[] = {1, 2, 3};
  Stream->Write(Bytes, 3);
  TKVRFile* Object = Stream->FileObject();

  // The refusal comes before the file is touched: the count stays at 1 and the open stream keeps
  // working.
  EXPECT_EQ(FileError([&] { Manager->CreateFile(u"/db/orders.tbl", {}); }),
            "Kestrel Error #600 File manager error (Access denied to the file /db/orders.tbl)");
  EXPECT_EQ(Object->UseCount(), 1);

  Stream.reset();
  // Differs in case from the first name and still finds the unused object, since this manager
  // ignores case.
  auto Again = Manager->CreateFile(u"/DB/Orders.tbl", {foLockable});
  EXPECT_EQ(Again->FileObject(), Object);
  EXPECT_EQ(Again->Size(), 0) << "creating empties the file";
  EXPECT_TRUE(Again->Options().Contains(foLockable)) << "options of the creation that found it unused";
  EXPECT_EQ(Again->FileName(), u"/db/orders.tbl") << "the name stays as first created";
}

TEST(KvrFileManager, ExclusiveOpeningsAgainstAFileInUse) {
  struct Case {
    TKVRFileOptions FirstOptions, SecondOptions;
    bool Denied;
  };
  // One exclusive opening on either side is enough for a refusal; it makes no difference which
  // came first. Read-only on its own shares.
  const Case Cases[] = {
      {{}, {foExclusive}, true},
      {{foExclusive}, {}, true},
      {{foExclusive}, {foExclusive}, true},
      {{}, {foReadOnly}, false},
      {{foLockable}, {foReadOnly, foLockable}, false},
  };
  for (const Case& C : Cases) {
    auto Manager = MakeManager(false, false);
    auto First = Manager->OpenFile(u"/db/f", C.FirstOptions);
    if (C.Denied) {
      EXPECT_EQ(FileError([&] { Manager->OpenFile(u"/db/f", C.SecondOptions); }),
                "Kestrel Error #600 File manager error (Access denied to the file /db/f)");
      // The refused opening must not have counted as a use, or the file could never become unused
      // again.
      EXPECT_EQ(First->FileObject()->UseCount(), 1);
    } else {
      auto Second = Manager->OpenFile(u"/db/f", C.SecondOptions);
      EXPECT_EQ(Second->FileObject(), First->FileObject());
      // The options belong to the shared file object, so the second opener's read-only request is
      // not taken over.
      EXPECT_TRUE(Second->Options() == C.FirstOptions) << "a shared file keeps its first opener's options";
    }
  }
}

TEST(KvrFileManager, UnknownNamesOnAVirtualManagerAreNotFound) {
  // With no storage behind it, a virtual-only manager knows just the listed names, so an unlisted
  // one is an error rather than something to try.
  auto Manager = MakeManager(true, true);
  EXPECT_EQ(FileError([&] { Manager->OpenFile(u"/db/missing.tbl", {}); }),
            "Kestrel Error #600 File manager error (File /db/missing.tbl not found)");
  EXPECT_EQ(FileError([&] { Manager->RenameFile(u"/db/missing.tbl", u"/db/x"); }),
            "Kestrel Error #600 File manager error (File /db/missing.tbl not found)");
  EXPECT_EQ(FileError([&] { Manager->DeleteFile(u"/db/missing.tbl"); }),
            "Kestrel Error #600 File manager error (File /db/missing.tbl not found)");
  EXPECT_EQ(Manager->NumFiles(), 0);
}

TEST(KvrFileManager, UnknownNamesOnAStorageManagerReachTheKindThroughATransientObject) {
  auto Manager = MakeManager(false, false);
  auto Stream = Manager->OpenFile(u"/db/new", {});  // a kind with storage opens unlisted names
  EXPECT_EQ(Manager->NumFiles(), 1);
  Stream.reset();
  // /db/a is not listed, so the manager makes a file object for this one call, has it do the work
  // and frees it again.
  Manager->RenameFile(u"/db/a", u"/db/b");
  Manager->DeleteFile(u"/db/c");
  EXPECT_TRUE(Manager->Logged("rename-to-/db/b /db/a"));
  EXPECT_TRUE(Manager->Logged("delete /db/c"));
  // The close is logged under /db/b because the object was already renamed when it was freed.
  EXPECT_TRUE(Manager->Logged("force-close /db/b")) << "the transient object is freed";
  EXPECT_TRUE(Manager->Logged("force-close /db/c"));
  EXPECT_EQ(Manager->NumFiles(), 0);
}

TEST(KvrFileManager, RenamingFollowsTheRules) {
  auto Manager = MakeManager(true, true);
  // Created and closed at once: the file stays listed with no users, the state that renaming and
  // deleting require.
  Manager->CreateFile(u"/db/b", {}).reset();
  Manager->CreateFile(u"/db/d", {}).reset();
  auto Busy = Manager->CreateFile(u"/db/busy", {});

  // Onto a listed name, even one without users.
  EXPECT_EQ(FileError([&] { Manager->RenameFile(u"/db/b", u"/db/D"); }),
            "Kestrel Error #600 File manager error (Access denied to the file /db/D)");
  // A file with users.
  EXPECT_EQ(FileError([&] { Manager->RenameFile(u"/db/busy", u"/db/z"); }),
            "Kestrel Error #600 File manager error (Access denied to the file /db/busy)");

  TKVRFile* Object = Manager->Listed(u"/db/b");
  // Found in spite of the different case. The new name sorts behind /db/busy and /db/d, so the
  // entry has to move within the list.
  Manager->RenameFile(u"/db/B", u"/db/Zeta");
  EXPECT_EQ(Manager->Listed(u"/db/b"), nullptr);
  // The same object under its new name, so the contents travel with the rename.
  ASSERT_EQ(Manager->Listed(u"/db/zeta"), Object);
  EXPECT_EQ(Object->FileName(), u"/db/Zeta");
  ASSERT_EQ(Manager->NumFiles(), 3);
  for (int32_t I = 1; I < Manager->NumFiles(); ++I)
    EXPECT_LT(CompareTextNoLocale(Manager->Files(I - 1)->FileName(), Manager->Files(I)->FileName()), 0);
}

TEST(KvrFileManager, DeletingFollowsTheRules) {
  auto Manager = MakeManager(true, true);
  auto Busy = Manager->CreateFile(u"/db/busy", {});
  Manager->CreateFile(u"/db/idle", {}).reset();
  EXPECT_EQ(FileError([&] { Manager->DeleteFile(u"/db/busy"); }),
            "Kestrel Error #600 File manager error (Access denied to the file /db/busy)");
  Manager->DeleteFile(u"/DB/IDLE");
  // Logged under the name as created, although the deletion asked for it in capitals.
  EXPECT_TRUE(Manager->Logged("delete /db/idle"));
  EXPECT_EQ(Manager->Listed(u"/db/idle"), nullptr);
  EXPECT_FALSE(Manager->FileExists(u"/db/idle", {}));
}

TEST(KvrFileManager, AFailedCreationOrOpeningLeavesTheListAsItWas) {
  auto Manager = MakeManager(false, false);
  // Stays open to show that a failure beside it removes only the new entry.
  auto Kept = Manager->CreateFile(u"/db/kept", {});
  Manager->RefuseCreate = true;
  EXPECT_EQ(FileError([&] { Manager->CreateFile(u"/db/new", {}); }),
            "Kestrel Error #600 File manager error (Cannot create file /db/new (OS Error: refused))");
  Manager->RefuseCreate = false;
  Manager->RefuseOpen = true;
  EXPECT_EQ(FileError([&] { Manager->OpenFile(u"/db/other", {}); }),
            "Kestrel Error #600 File manager error (Cannot open file /db/other (OS Error: refused))");
  // Both refused names had got a file object; leaving either listed would make later openings find
  // a file that never opened.
  ASSERT_EQ(Manager->NumFiles(), 1);
  EXPECT_EQ(Manager->Files(0)->FileName(), u"/db/kept");
}

TEST(KvrFileManager, ErrorOperationsFillTheirPatterns) {
  auto Manager = MakeManager(true, true);
  EXPECT_EQ(FileError([&] { Manager->FileManagerError(u"x y"); }), "Kestrel Error #600 File manager error (x y)");
  EXPECT_EQ(FileError([&] { Manager->CannotRenameFileError(u"/a", u"/b", u"busy"); }),
            "Kestrel Error #600 File manager error (Cannot rename the file /a to /b (OS Error: busy))");
  EXPECT_EQ(FileError([&] { Manager->CannotDeleteFileError(u"/a", u"busy"); }),
            "Kestrel Error #600 File manager error (Cannot delete the file /a (OS Error: busy))");
}

// ---- Names ----

TEST(KvrFileManager, NameCaseFollowsTheManager) {
  for (bool CaseInsensitive : {true, false}) {
    auto Manager = MakeManager(true, true, CaseInsensitive);
    auto Upper = Manager->CreateFile(u"/Data/Orders.KVRTbl", {});
    auto Lower = Manager->OpenFile(u"/Data/Orders.KVRTbl", {});
    EXPECT_EQ(Upper->FileObject(), Lower->FileObject());
    if (CaseInsensitive) {
      auto Other = Manager->OpenFile(u"/data/ORDERS.kvrtbl", {});
      EXPECT_EQ(Other->FileObject(), Upper->FileObject());
      EXPECT_TRUE(Manager->FileExists(u"/DATA/orders.KVRTBL", {}));
    } else {
      // With case significant, the same letters in another case name a different file, which can
      // be created beside the first.
      EXPECT_FALSE(Manager->FileExists(u"/data/orders.kvrtbl", {}));
      auto Other = Manager->CreateFile(u"/data/orders.kvrtbl", {});
      EXPECT_NE(Other->FileObject(), Upper->FileObject());
      EXPECT_EQ(Manager->NumFiles(), 2);
    }
  }
}

TEST(KvrFileManager, ListStaysSortedAndSearchGivesInsertionPlaces) {
  auto Manager = MakeManager(true, true);
  // Unsorted and with one capital, so both the insertion order and the comparison without case are
  // put to the test. The list becomes /a /B /c /e /k /m /x /z.
  const char16_t* Names[] = {u"/m", u"/c", u"/x", u"/a", u"/k", u"/B", u"/z", u"/e"};
  for (const char16_t* Name : Names) Manager->CreateFile(Name, {}).reset();
  ASSERT_EQ(Manager->NumFiles(), 8);
  for (int32_t I = 1; I < Manager->NumFiles(); ++I)
    EXPECT_LT(CompareTextNoLocale(Manager->Files(I - 1)->FileName(), Manager->Files(I)->FileName()), 0);

  struct Probe {
    const char16_t* Name;
    bool Found;
    int32_t Index;
  };
  // A miss gives the place for an insertion: /d belongs before /e at 3, and /zz after the last at
  // 8. Trailing spaces do not count in the comparison, so "/m   " finds /m.
  const Probe Probes[] = {{u"/a", true, 0}, {u"/b", true, 1}, {u"/0", false, 0}, {u"/d", false, 3},
                          {u"/zz", false, 8}, {u"/Z", true, 7}, {u"/m   ", true, 5}};
  for (const Probe& P : Probes) {
    int32_t Index = -1;
    EXPECT_EQ(Manager->FindFile(P.Name, Index), P.Found) << Utf8(P.Name);
    EXPECT_EQ(Index, P.Index) << Utf8(P.Name);
  }
}

TEST(KvrFileManager, AnOpenOrCreateGivenAPlaceStillReachesTheNamedFile) {
  // The list: /b /d /f /h (indexes 0 to 3). A place is trusted only for an entry of exactly the name.
  struct Case {
    const char16_t* Name;
    int32_t Hint;
    bool Create;
    const char* Why;
  };
  const Case Cases[] = {
      {u"/d", 1, false, "the name's own place"},
      {u"/d", 0, false, "one below: an entry was dropped before it since"},
      {u"/d", 2, false, "one above: an entry was listed before it since"},
      {u"/d", 3, false, "a place two away names another file"},
      {u"/h", 4, false, "a place past the list"},
      {u"/b", -1, false, "no place known"},
      {u"/F", 2, false, "the place's entry differs in case: found by the search"},
      {u"/e", 2, false, "an unlisted name beside the place: listed where the search puts it"},
      {u"/f", 2, true, "a creation at the name's place"},
      {u"/c", 1, true, "a creation of an unlisted name next to another's place"},
  };
  for (const Case& C : Cases) {
    // Exclusive access keeps closed files listed; a name not listed is opened through a new object.
    auto Manager = MakeManager(false, true);
    // Rebuilt for each case, because a case may list another name and shift the places behind it.
    for (const char16_t* Name : {u"/b", u"/d", u"/f", u"/h"}) Manager->CreateFile(Name, {}).reset();
    int32_t Hint = C.Hint;
    // The hint goes in as a pointer because the manager also writes the true place back through
    // it.
    auto Stream = C.Create ? Manager->CreateFile(C.Name, {}, &Hint) : Manager->OpenFile(C.Name, {}, &Hint);
    int32_t Index = -1;
    ASSERT_TRUE(Manager->FindFile(C.Name, Index)) << C.Why;
    EXPECT_EQ(Stream->FileObject(), Manager->Files(Index)) << C.Why;
    // Compared without case, since /F is served by the file listed as /f.
    EXPECT_EQ(CompareTextNoLocale(Stream->FileObject()->FileName(), C.Name), 0) << C.Why;
    // Whatever was passed in, the caller gets the current place: a stale 0 for /d comes back as 1,
    // and /e, newly listed, as 2.
    EXPECT_EQ(Hint, Index) << C.Why;
    for (int32_t I = 1; I < Manager->NumFiles(); ++I)
      EXPECT_LT(CompareTextNoLocale(Manager->Files(I - 1)->FileName(), Manager->Files(I)->FileName()), 0)
          << C.Why;
  }
}

TEST(KvrFileManager, ManyFilesGrowTheListPastItsFirstCapacity) {
  auto Manager = MakeManager(true, true);
  // Starting at 1000 keeps the names equally long, so their text order is also their number order.
  for (int I = 0; I < 700; ++I) Manager->CreateFile(u"/f" + IntegerToStr(1000 + I), {}).reset();
  ASSERT_EQ(Manager->NumFiles(), 700);
  // Samples the grown list at every 37th name, with a capital F so that the search has to ignore
  // case.
  for (int I = 0; I < 700; I += 37) EXPECT_TRUE(Manager->FileExists(u"/F" + IntegerToStr(1000 + I), {}));
  Manager->Reset();
  EXPECT_EQ(Manager->NumFiles(), 0);
}

TEST(KvrFileManager, FileNamesByMask) {
  struct Case {
    bool CaseInsensitive;
    const char16_t* Mask;
    bool IncludeExtensions;
    const char16_t* Expected;  // comma text of the names
  };
  // The mask is matched against the full path, while the result holds names without it. Leaving
  // off extensions does not merge equal names: Orders appears twice, once for each of its files.
  // An empty mask matches nothing.
  const Case Cases[] = {
      {true, u"/data/*.kvrtbl", true, u"\"Items.KVRTbl\",\"Orders.KVRTbl\""},
      {true, u"/DATA/*.KVRTBL", false, u"\"Items\",\"Orders\""},
      {false, u"/data/*.kvrtbl", true, u""},
      {false, u"/data/*.KVRTbl", true, u"\"Items.KVRTbl\",\"Orders.KVRTbl\""},
      {true, u"/data/*", false, u"\"Items\",\"Orders\",\"Orders\""},
      {true, u"*", true, u"\"Items.KVRTbl\",\"Orders.KVRIdx\",\"Orders.KVRTbl\",\"other.txt\""},
      {true, u"", true, u""},
  };
  for (const Case& C : Cases) {
    auto Manager = MakeManager(true, true, C.CaseInsensitive);
    for (const char16_t* Name : {u"/data/Orders.KVRTbl", u"/data/Items.KVRTbl", u"/data/Orders.KVRIdx", u"/x/other.txt"})
      Manager->CreateFile(Name, {}).reset();
    TKVRStringsList Names;
    Manager->GetFileNames(C.Mask, C.IncludeExtensions, Names);
    EXPECT_EQ(Utf8(Names.CommaText()), Utf8(C.Expected)) << Utf8(C.Mask);
  }
}

TEST(KvrFileManager, ListedFileQueries) {
  auto Manager = MakeManager(true, true);
  auto Stream = Manager->CreateFile(u"/db/abc", {});
  const uint8_t Bytes[7] = {};
  Stream->Write(Bytes, 7);
  EXPECT_TRUE(Manager->FileExists(u"/db/ABC", {}));
  EXPECT_EQ(Manager->FileSize(u"/db/abc", {}), 7);
  EXPECT_EQ(Manager->FileCreation(u"/db/abc", {}), 1007);
  EXPECT_EQ(Manager->FileModification(u"/db/abc", {}), 2007);
  EXPECT_FALSE(Manager->FileExists(u"/db/abcd", {}));
  // For a name that is not listed, the size and both times are 0 rather than an error, so
  // FileExists is needed to tell it from an empty file.
  EXPECT_EQ(Manager->FileSize(u"/db/abcd", {}), 0);
  EXPECT_EQ(Manager->FileCreation(u"/db/abcd", {}), 0);
  EXPECT_EQ(Manager->FileModification(u"/db/abcd", {}), 0);
  EXPECT_EQ(Stream->Created(), 1007);
  EXPECT_EQ(Stream->Modified(), 2007);
}

TEST(KvrFileManager, FlushTimeAndFlushSettingsOfTheBaseFile) {
  auto Manager = MakeManager(true, true);
  auto Stream = Manager->CreateFile(u"/db/f", {});
  TKVRFile* File = Stream->FileObject();
  EXPECT_EQ(File->FileFlushed(), 0) << "never flushed";
  File->SetFileFlushed(123456789012345);
  EXPECT_EQ(File->FileFlushed(), 123456789012345);
  EXPECT_EQ(File->FileFlushAge(), 120);
  EXPECT_FALSE(File->FileFlushDisk());
  Stream.reset();
  // Looked up again after the close: the time lives in the file object, which a virtual-only
  // manager keeps.
  EXPECT_EQ(Manager->Listed(u"/db/f")->FileFlushed(), 123456789012345) << "kept while the file stays listed";
}

TEST(KvrFileManager, FlushFilesReachesEveryListedFile) {
  auto Manager = MakeManager(true, true);
  auto A = Manager->CreateFile(u"/a", {});
  // Closed at once: the flush must reach files without users too, as they may still hold unwritten
  // data.
  Manager->CreateFile(u"/b", {}).reset();
  Manager->FlushFiles(true);
  EXPECT_TRUE(Manager->Logged("flush-aged /a"));
  EXPECT_TRUE(Manager->Logged("flush-aged /b"));
  A->Flush();
  EXPECT_TRUE(Manager->Logged("flush /a")) << "a stream flushes without the age test";
}

TEST(KvrFileManager, FlushFilesFlushesEveryFileBeforeRaisingTheFirstFailure) {
  auto Manager = MakeManager(true, true);
  for (const char16_t* Name : {u"/a", u"/b", u"/c"}) Manager->CreateFile(Name, {}).reset();
  // Two failures are set up, so the test can tell that the first one is raised, and that /c behind
  // them is still flushed.
  Manager->Listed(u"/a")->FailFlush = true;
  Manager->Listed(u"/b")->FailFlush = true;
  try {
    Manager->FlushFiles(true);
    ADD_FAILURE() << "the failure was lost";
  } catch (const EKVRException& E) {
    EXPECT_EQ(Utf8(E.ErrorMsg()), "flush of /a failed") << "the first failure is the one raised";
  }
  EXPECT_TRUE(Manager->Logged("flush-aged /b"));
  EXPECT_TRUE(Manager->Logged("flush-aged /c")) << "a failing file kept the later ones from their flush";
}

TEST(KvrFileManager, AStreamWhoseCloseFailsStillGivesItsUseBack) {
  for (const bool Exclusive : {true, false}) {
    SCOPED_TRACE(Exclusive ? "kept listed" : "dropped");
    // Exclusive access decides what the last close does, keeping the object listed or dropping it,
    // and both ways have to survive a failing close.
    auto Manager = MakeManager(false, Exclusive);
    auto Stream = Manager->CreateFile(u"/db/f", {});
    auto Second = Manager->OpenFile(u"/db/f", {});
    TTestFile* File = static_cast<TTestFile*>(Stream->FileObject());
    File->FailClose = true;
    Stream.reset();  // the failure is dropped by the destructor, the use is not
    // The file raised before its base class lowered the count, so the use can only have been given
    // back while the failure was handled.
    EXPECT_EQ(File->UseCount(), 1);
    Second.reset();
    if (Exclusive) {
      ASSERT_NE(Manager->Listed(u"/db/f"), nullptr);
      EXPECT_EQ(Manager->Listed(u"/db/f")->UseCount(), 0);
      // The kept object is used again by the creation below, so its close must work again by then.
      Manager->Listed(u"/db/f")->FailClose = false;
    } else {
      // File points to a freed object from here on, so only the list may be asked.
      EXPECT_EQ(Manager->Listed(u"/db/f"), nullptr);
    }
    EXPECT_NO_THROW(Manager->CreateFile(u"/db/f", {}).reset()) << "the file stayed in use for good";
  }
}

TEST(KvrFileManager, ListQueriesWaitForAChangeInProgress) {
  auto Manager = MakeManager(false, true);
  // The file has to be listed already, so that the events can be attached to its object before the
  // creation that is to be held up.
  Manager->CreateFile(u"/db/slow", {}).reset();
  TKVREvent Entered;
  TKVREvent Release;
  Manager->Listed(u"/db/slow")->CreateEntered = &Entered;
  Manager->Listed(u"/db/slow")->CreateRelease = &Release;
  // The launch policy forces a thread of its own; a deferred call would not start until get and
  // the test would stall.
  auto Creation = std::async(std::launch::async, [&] { Manager->CreateFile(u"/db/slow", {}).reset(); });
  // Once this returns 1, the creation stands inside CreateNew and the manager is in the middle of
  // its change.
  ASSERT_EQ(Entered.WaitFor(10000), 1);
  auto Search = std::async(std::launch::async, [&] {
    int32_t Index = -1;
    return Manager->FindFile(u"/db/slow", Index);
  });
  auto Count = std::async(std::launch::async, [&] { return Manager->NumFiles(); });
  auto First = std::async(std::launch::async, [&] { return Manager->Files(0); });
  EXPECT_EQ(Search.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "the search ran while the list was being changed";
  // A millisecond is enough here, because these two calls were started before the 50 ms wait
  // above.
  EXPECT_EQ(Count.wait_for(std::chrono::milliseconds(1)), std::future_status::timeout);
  EXPECT_EQ(First.wait_for(std::chrono::milliseconds(1)), std::future_status::timeout);
  // Has to come before the get calls, since the creation waits without a limit and the queries
  // wait for the creation.
  Release.Signal();
  Creation.get();
  EXPECT_TRUE(Search.get());
  EXPECT_EQ(Count.get(), 1);
  EXPECT_NE(First.get(), nullptr);
  EXPECT_EQ(Manager->Files(1), nullptr) << "an index outside the list";
  EXPECT_EQ(Manager->Files(-1), nullptr);
}

TEST(KvrFileManager, ResetClosesEveryFileForciblyAndEmptiesTheList) {
  auto Manager = MakeManager(true, true);
  Manager->CreateFile(u"/a", {}).reset();
  Manager->CreateFile(u"/b", {}).reset();
  Manager->Reset();
  EXPECT_EQ(Manager->NumFiles(), 0);
  // Both files had no users, so the forced close comes from emptying the list and not from a
  // stream.
  EXPECT_TRUE(Manager->Logged("force-close /a"));
  EXPECT_TRUE(Manager->Logged("force-close /b"));
  EXPECT_FALSE(Manager->FileExists(u"/a", {}));
}

TEST(KvrFileManager, ConcurrentOpeningAndClosingKeepsCountsRight) {
  auto Manager = MakeManager(false, false);
  const std::u16string Names[] = {u"/db/a", u"/db/b", u"/db/c"};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T) {
    Threads.emplace_back([&, T] {
      for (int I = 0; I < 300; ++I) {
        // Each pass holds two different names, and the offset T makes the threads overlap on them
        // in changing pairs, so files are listed, shared and dropped all the time.
        auto One = Manager->OpenFile(Names[(T + I) % 3], {});
        auto Two = Manager->OpenFile(Names[(T + I + 1) % 3], {});
        const uint8_t Byte = static_cast<uint8_t>(I);
        Two->Write(&Byte, 1);
      }
    });
  }
  for (auto& T : Threads) T.join();
  // A lost or doubled use would leave an object listed or free one too early.
  EXPECT_EQ(Manager->NumFiles(), 0) << "every file object was dropped at its last close";
}

// ---- Streams ----

TEST(KvrFileStream, SeekingAndSizing) {
  auto Manager = MakeManager(true, true);
  auto Stream = Manager->CreateFile(u"/s", {});
  EXPECT_EQ(Stream->Position(), 0);
  const uint8_t Ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(Stream->Write(Ten, 10), 10);
  EXPECT_EQ(Stream->Position(), 10);

  struct Case {
    int64_t Offset;
    TKVRStreamOrigin Origin;
    int64_t Expected;
  };
  // Each case starts where the previous one ended: 3, then +4 to 7, then -2 to 5. Seek does not
  // limit the result, so 25 lies past the end of ten bytes and 25 - 30 gives -5.
  const Case Cases[] = {{3, orBeginning, 3},  {4, orCurrent, 7},   {-2, orCurrent, 5}, {0, orEnd, 10},
                        {-4, orEnd, 6},       {25, orBeginning, 25}, {-30, orCurrent, -5}, {5, orEnd, 15}};
  for (const Case& C : Cases) EXPECT_EQ(Stream->Seek(C.Offset, C.Origin), C.Expected);

  Stream->SetPosition(8);
  EXPECT_EQ(Stream->Position(), 8);
  Stream->SetSize(12);
  EXPECT_EQ(Stream->Size(), 12);
  EXPECT_EQ(Stream->Position(), 8) << "growing keeps the position";
  Stream->SetSize(4);
  EXPECT_EQ(Stream->Size(), 4);
  EXPECT_EQ(Stream->Position(), 4) << "a position past the new end moves back to it";
}

TEST(KvrFileStream, ReadsAtTheirOwnPositions) {
  auto Manager = MakeManager(true, true);
  auto Writer = Manager->CreateFile(u"/s", {});
  auto Reader = Manager->OpenFile(u"/s", {});
  // Moves only the writer's position. Each stream has its own, which is why the reader still
  // starts at 0.
  Writer->WriteInteger(0x04030201);
  Writer->WriteInteger(-2);
  EXPECT_EQ(Reader->Position(), 0);

  int32_t Value = 0;
  EXPECT_EQ(Reader->ReadInteger(Value), 4);
  EXPECT_EQ(Value, 0x04030201);
  // Filled with a marker so that bytes the read should not touch can be recognised.
  TKVRBytes Buffer(6, 0xEE);
  EXPECT_EQ(Reader->Read(Buffer, 2, 4), 4);
  // The two bytes before the buffer offset keep the marker. The rest is -2 as stored, lowest byte
  // first: FE FF FF FF.
  EXPECT_EQ(Buffer, (TKVRBytes{0xEE, 0xEE, 0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Reader->Position(), 8);

  // At or past the end: nothing moves.
  EXPECT_EQ(Reader->Read(Buffer, 0, 4), 0);
  EXPECT_EQ(Reader->Position(), 8);
  Reader->SetPosition(100);
  EXPECT_EQ(Reader->Read(Buffer.data(), 4), 0);
  EXPECT_EQ(Reader->Position(), 100);
  // A short read at the end advances by what came.
  Reader->SetPosition(6);
  // Eight bytes are stored, so from 6 only two are left.
  EXPECT_EQ(Reader->Read(Buffer.data(), 6), 2);
  EXPECT_EQ(Reader->Position(), 8);
}

TEST(KvrFileStream, AFailedReadIsAnEngineErrorAndTheDataIsNotTakenForZero) {
  auto Manager = MakeManager(true, true);
  auto Stream = Manager->CreateFile(u"/db/bad.tbl", {});
  Stream->WriteInteger(7);
  Stream->WriteInteger(8);
  // The first integer ends exactly at byte 4 and can still be read; the second starts there and
  // fails.
  static_cast<TTestFile*>(Stream->FileObject())->FailFrom = 4;
  const std::string Expected = "Kestrel Error #600 File manager error (Cannot read from the file /db/bad.tbl (OS Error: " +
                               Utf8(OSErrorMessage(EIO)) + "))";

  Stream->SetPosition(0);
  int32_t Value = -1;
  EXPECT_EQ(Stream->ReadInteger(Value), 4);
  EXPECT_EQ(Value, 7);
  EXPECT_EQ(FileError([&] { Stream->ReadInteger(Value); }), Expected);
  EXPECT_EQ(Stream->Position(), 4) << "a failed read leaves the position";
  // The same failure through the other two forms of Read, which must report it in the same way.
  TKVRBytes Buffer(4);
  EXPECT_EQ(FileError([&] { Stream->Read(Buffer, 0, 4); }), Expected);
  EXPECT_EQ(FileError([&] { Stream->Read(Buffer.data(), 4); }), Expected);
  EXPECT_EQ(Stream->Position(), 4);
}

TEST(KvrFileStream, CopyFromStopsAtAFailedRead) {
  auto Manager = MakeManager(true, true);
  auto Source = Manager->CreateFile(u"/src", {});
  TKVRBytes Data(200000);
  // A repeating pattern instead of zeros, so that missing or misplaced data shows in the
  // comparison.
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<uint8_t>(I * 7);
  Source->Write(Data, 0, static_cast<int32_t>(Data.size()));
  auto* SourceFile = static_cast<TTestFile*>(Source->FileObject());

  // A sound source copies whole.
  TKVRMemoryStream Whole;
  // The source stands at its end after the write. A count of 0 asks for the whole source from its
  // start, so all 200000 bytes still arrive.
  EXPECT_EQ(Whole.CopyFrom(*Source, 0), 200000);
  EXPECT_EQ(0, std::memcmp(Whole.Memory(), Data.data(), Data.size()));

  SourceFile->FailFrom = 150000;
  TKVRMemoryStream Target;
  // A search limited to position 0 that returns 0 means the message begins with this text; the
  // file name and system text are left out of the check.
  EXPECT_EQ(FileError([&] { Target.CopyFrom(*Source, 0); }).rfind("Kestrel Error #600 File manager error (Cannot read", 0),
            0u);
  // The failing block is refused whole, so the copy stops at the end of the last good block,
  // somewhere before 150000.
  EXPECT_LT(Target.Size(), 150000) << "nothing past the failure was taken as data";
  EXPECT_EQ(0, std::memcmp(Target.Memory(), Data.data(), static_cast<size_t>(Target.Size())));
}

TEST(KvrFileStream, AFailedWriteIsAnEngineErrorAndLeavesThePosition) {
  auto Manager = MakeManager(true, true);
  auto Stream = Manager->CreateFile(u"/db/full", {});
  // The first write covers bytes 0..3 and passes. The next would cover 4..7 and crosses the limit,
  // so none of it is written.
  static_cast<TTestFile*>(Stream->FileObject())->FailFrom = 6;
  const uint8_t Bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(Stream->Write(Bytes, 4), 4);
  const std::string Expected = "Kestrel Error #600 File manager error (Cannot write to the file /db/full (OS Error: " +
                               Utf8(OSErrorMessage(EIO)) + "))";
  EXPECT_EQ(FileError([&] { Stream->Write(Bytes, 4); }), Expected);
  EXPECT_EQ(FileError([&] { Stream->WriteInteger(5); }), Expected);
  TKVRBytes Array(4);
  EXPECT_EQ(FileError([&] { Stream->Write(Array, 0, 4); }), Expected);
  EXPECT_EQ(Stream->Position(), 4);
  // The file refuses the transfer before it grows its storage, so a failed write does not leave a
  // longer file behind.
  EXPECT_EQ(Stream->Size(), 4);
}

}  // namespace
}  // namespace kvr
