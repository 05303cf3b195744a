/*
 * Tests a circular event log kept in one file: a 4-byte header with the number of the record to
 * write next, then fixed-size records, reused from record 1 once the size limit is reached. The
 * KvrLog fixture owns the folder, file manager and lockable objects and runs its tests once per
 * character set; a TLogSession opens a lock manager and a log manager over them. Tests append what
 * Event builds and compare the function codes that ReadAll returns. Further tests share the log
 * between sessions and processes, or make writes fail.
 */
#include "engine/base/kvrlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrmemfilemgr.h"
#include "platform/rtl/rtlutf.h"
#include "tests/base/kvr_test_locks.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

// One session's view of the log: its lock manager on the configuration's lock file and its log manager.
struct TLogSession {
  // The lock manager opens first, and the log manager gets its path and size limit before Open.
  // Sessions given the same folder meet on the same two files. The limit includes the header, so
  // three records need 4 + 3 * record size.
  TLogSession(TKVRFileManager& Files, TKVRLockableObject& Config, TKVRLockableObject& Log, const std::u16string& Folder,
              int32_t MaximumFileSize)
      : Locks(&Config, &Files, Folder + u"/Config.KVRLck"), Manager(&Log, &Locks, &Files) {
    Locks.Open();
    Manager.SetFileName(Folder + u"/Config.KVRLog");
    Manager.SetMaximumFileSize(MaximumFileSize);
    Manager.Open();
  }
  // Must stay declared before Manager, which is handed its address: members are built in this
  // order and destroyed in reverse.
  TTestLockManager Locks;
  TKVRLogManager Manager;
};

// Derives the fields from Number: Event(7) has category 1, error code 107 and the text "event 7".
// The digit repeats from 10 on (Event(12) says "event 2"), so long runs are told apart by function
// code. An empty Description selects this default text.
TKVRLogEvent Event(int32_t Number, std::u16string Description = {}) {
  TKVRLogEvent Result(nullptr);
  Result.SetCategory(Number % 3);
  Result.SetFunctionCode(Number);
  Result.SetErrorCode(100 + Number);
  Result.SetDescription(Description.empty() ? u"event " + std::u16string(1, char16_t(u'0' + Number % 10)) : Description);
  Result.SetDateTime(63900000000000 + Number);
  return Result;
}

// The numbers (function codes) of every event, oldest first, read in one bracket.
std::vector<int32_t> ReadAll(TKVRLogManager& Manager) {
  std::vector<int32_t> Numbers;
  TKVRLogEvent Read(&Manager);
  Manager.BeginRead();
  for (bool More = Manager.First(Read); More; More = Manager.Next(Read)) Numbers.push_back(Read.FunctionCode());
  Manager.EndRead();
  return Numbers;
}

// Little-endian pieces of an expected record.
struct TBytes {
  std::vector<uint8_t> Data;
  TBytes& Int(int64_t Value, int Size) {
    // Low byte first: Int(601, 4), which is 0x259, appends 59 02 00 00. Size must not exceed 8,
    // the width of the shifted value.
    for (int I = 0; I < Size; ++I) Data.push_back(static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * I)));
    return *this;
  }
  // The prefix counts characters, not bytes: "S1" gives 02 00 00 00 53 31, or 02 00 00 00 53 00 31
  // 00 in Unicode. The zero high byte is right only for ASCII text.
  TBytes& Text(const std::string& Value, bool Unicode) {
    Int(static_cast<int64_t>(Value.size()), 4);
    for (char C : Value) {
      Data.push_back(static_cast<uint8_t>(C));
      if (Unicode) Data.push_back(0);
    }
    return *this;
  }
};

class KvrLog : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override { Files.Initialize(); }
  // Sessions borrow Files, Config and Log, so two sessions of one test share these objects as well
  // as the file. The default limit holds 255 Unicode or 511 Ansi records, so tests that use it
  // never wrap.
  std::unique_ptr<TLogSession> Session(int32_t MaximumFileSize = 262144) {
    return std::make_unique<TLogSession>(Files, *Config, *Log, Utf8ToUtf16(Folder.Path()), MaximumFileSize);
  }
  std::vector<uint8_t> FileBytes() const {
    std::ifstream In(Folder.Path() + "/Config.KVRLog", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  int32_t RecordSize() const { return GetParam() == csUnicode ? 1024 : 512; }

  // Declared first so that it is destroyed last, after the file manager and the lockable objects
  // that work on its files.
  TScratchFolder Folder;
  TSharedOSFileManager Files;
  std::unique_ptr<TTestLockable> Config = Configuration();
  std::unique_ptr<TTestLockable> Log = EventLog(GetParam());
};

INSTANTIATE_TEST_SUITE_P(CharacterSets, KvrLog, ::testing::Values(csAnsi, csUnicode),
                         [](const auto& Info) { return Info.param == csUnicode ? "Unicode" : "Ansi"; });

TEST_P(KvrLog, TheFirstEventOfANewFileIsRecordOneByteForByte) {
  auto S = Session();
  EXPECT_EQ(S->Manager.RecordSize(), RecordSize());
  TKVRLogEvent E(&S->Manager);
  E.SetCategory(2);
  E.SetFunctionCode(7);
  E.SetErrorCode(601);
  E.SetDescription(u"Disk full");
  E.SetDateTime(0x0102030405060708);
  E.SetVersion(Currency::FromRaw(12345));
  E.SetBuild(42);
  E.SetProductType(u"Std");
  E.SetUserName(u"Admin");
  E.SetProcessName(u"ztsys");
  E.SetThreadID(77);
  E.SetSessionID(3);
  E.SetSessionName(u"S1");
  E.SetSessionDescription(u"desk");
  E.SetAddress(u"10.0.0.1");
  E.SetEncrypted(true);
  S->Manager.LogEvent(E);
  EXPECT_EQ(S->Manager.NextEventNumber(), 2);
  const bool Unicode = GetParam() == csUnicode;
  TBytes Expected;
  Expected.Int(2, 4);  // header: the next event takes record 2
  Expected.Int(2, 4).Int(7, 4).Int(601, 4).Text("Disk full", Unicode).Int(0x0102030405060708, 8).Int(12345, 8).Int(42, 4);
  Expected.Text("Std", Unicode).Text("Admin", Unicode).Text("ztsys", Unicode).Int(77, 4).Int(3, 4);
  Expected.Text("S1", Unicode).Text("desk", Unicode).Text("10.0.0.1", Unicode).Int(1, 1);
  // The fields end with the Encrypted byte, and the rest of the record must be zero. Comparing the
  // whole file also shows that it grows with its records instead of being allocated up to the
  // limit.
  Expected.Data.resize(4 + static_cast<size_t>(RecordSize()), 0);
  EXPECT_EQ(FileBytes(), Expected.Data);
  EXPECT_TRUE(Log->LockState().Empty()) << "every lock of the append was released";
  EXPECT_EQ(Log->TransactionLockCount(), 0);
}

TEST_P(KvrLog, ACircularFileOfThreeRecordsKeepsTheNewestThree) {
  // Events 1 to 3 fill the three records, event 4 overwrites record 1 and the header moves to 2.
  // Record 2 then holds the oldest event, so reading starts there and comes round to record 1
  // last.
  auto S = Session(4 + 3 * RecordSize());
  for (int32_t I = 1; I <= 4; ++I) {
    TKVRLogEvent E = Event(I);
    S->Manager.LogEvent(E);
  }
  EXPECT_EQ(S->Manager.NextEventNumber(), 2) << "event 4 went to record 1";
  const std::vector<uint8_t> Bytes = FileBytes();
  EXPECT_EQ(Bytes.size(), 4 + 3 * static_cast<size_t>(RecordSize()));
  EXPECT_EQ(std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + 4), (std::vector<uint8_t>{2, 0, 0, 0}));
  EXPECT_EQ(ReadAll(S->Manager), (std::vector<int32_t>{2, 3, 4}));
  TKVRLogEvent Five = Event(5);
  S->Manager.LogEvent(Five);
  EXPECT_EQ(ReadAll(S->Manager), (std::vector<int32_t>{3, 4, 5})) << "the newest comes last";
}

TEST_P(KvrLog, ReadsRunAcrossManyBufferFillsBeforeAndAfterTheWrap) {
  auto S = Session(4 + 100 * RecordSize());
  std::vector<int32_t> Expected;
  for (int32_t I = 1; I <= 90; ++I) {
    TKVRLogEvent E = Event(I);
    S->Manager.LogEvent(E);
    Expected.push_back(I);
  }
  EXPECT_EQ(ReadAll(S->Manager), Expected);
  for (int32_t I = 91; I <= 250; ++I) {
    TKVRLogEvent E = Event(I);
    S->Manager.LogEvent(E);
  }
  Expected.clear();
  // Event N lands in record (N - 1) % 100 + 1: event 250 is in record 50 and the oldest survivor,
  // 151, in record 51. The read therefore passes the end of the file halfway through.
  for (int32_t I = 151; I <= 250; ++I) Expected.push_back(I);
  EXPECT_EQ(ReadAll(S->Manager), Expected);
}

TEST_P(KvrLog, ADamagedHeaderNeitherGrowsTheFileNorLosesTheAppend) {
  auto S = Session(4 + 10 * RecordSize());
  TKVRLogEvent One = Event(1);
  S->Manager.LogEvent(One);
  S->Manager.Close();
  {
    std::fstream File(Folder.Path() + "/Config.KVRLog", std::ios::in | std::ios::out | std::ios::binary);
    const char Header[4] = {0x00, 0x00, 0x00, 0x40};  // record 1,073,741,824
    File.write(Header, 4);
  }
  S->Manager.Open();
  // The damaged number lies far beyond the ten records the limit allows. The append falls back to
  // record 1, so event 1 is replaced and the next number becomes 2.
  TKVRLogEvent Two = Event(2);
  S->Manager.LogEvent(Two);
  EXPECT_EQ(FileBytes().size(), 4 + static_cast<size_t>(RecordSize())) << "the file grew to the damaged number";
  EXPECT_EQ(S->Manager.NextEventNumber(), 2);
  EXPECT_EQ(ReadAll(S->Manager), (std::vector<int32_t>{2}));
}

TEST_P(KvrLog, AnEmptyLogHasNoFirstEvent) {
  auto S = Session();
  TKVRLogEvent Read(&S->Manager);
  S->Manager.BeginRead();
  EXPECT_FALSE(S->Manager.First(Read));
  EXPECT_FALSE(S->Manager.Next(Read));
  S->Manager.EndRead();
}

TEST_P(KvrLog, LongDescriptionsAreCutAndNoFieldSpillsOutOfItsRecord) {
  auto S = Session();
  TKVRLogEvent Long = Event(1, std::u16string(400, u'd'));
  S->Manager.LogEvent(Long);
  // Every text at its longest (and beyond): the 1-byte record cannot hold them all.
  TKVRLogEvent Full = Event(2, std::u16string(350, u'x'));
  Full.SetProductType(std::u16string(12, u'p'));
  Full.SetUserName(std::u16string(40, u'u'));
  Full.SetProcessName(std::u16string(40, u'r'));
  Full.SetSessionName(std::u16string(40, u'n'));
  Full.SetSessionDescription(std::u16string(70, u's'));
  Full.SetAddress(std::u16string(20, u'a'));
  Full.SetEncrypted(true);
  Full.SetThreadID(-1);
  S->Manager.LogEvent(Full);
  TKVRLogEvent After = Event(3);
  S->Manager.LogEvent(After);
  TKVRLogEvent Read(&S->Manager);
  S->Manager.BeginRead();
  ASSERT_TRUE(S->Manager.First(Read));
  EXPECT_EQ(Read.Description(), std::u16string(300, u'd'));
  ASSERT_TRUE(S->Manager.Next(Read));
  // With the other texts at their limits, everything but the description's characters takes 245
  // Ansi bytes: 176 of text, 28 for seven length prefixes and 41 for numbers and the flag. 512 -
  // 245 leaves 267. In Unicode the same fields take 421 bytes, and 1024 - 421 leaves 603, enough
  // for the full 300 characters at two bytes each.
  const size_t Kept = GetParam() == csUnicode ? 300 : 267;
  EXPECT_EQ(Read.Description(), std::u16string(Kept, u'x')) << "cut so that the other fields fit";
  EXPECT_EQ(Read.ProductType(), std::u16string(10, u'p'));
  EXPECT_EQ(Read.UserName(), std::u16string(30, u'u'));
  EXPECT_EQ(Read.ProcessName(), std::u16string(30, u'r'));
  EXPECT_EQ(Read.ThreadID(), -1);
  EXPECT_EQ(Read.SessionName(), std::u16string(30, u'n'));
  EXPECT_EQ(Read.SessionDescription(), std::u16string(60, u's'));
  EXPECT_EQ(Read.Address(), std::u16string(16, u'a'));
  EXPECT_TRUE(Read.Encrypted());
  ASSERT_TRUE(S->Manager.Next(Read));
  EXPECT_TRUE(Read.Compare(After)) << "the next record was overrun";
  EXPECT_FALSE(S->Manager.Next(Read));
  S->Manager.EndRead();
}

TEST_P(KvrLog, TwoSessionsAppendingInTurnShareOneSequence) {
  auto First = Session();
  auto Second = Session();
  int Changes = 0;
  First->Manager.SetLogEventsChanged([&](TKVRLockableObject* Sender) {
    EXPECT_EQ(Sender, Log.get());
    ++Changes;
  });
  for (int32_t I = 1; I <= 6; ++I) {
    TKVRLogEvent E = Event(I);
    (I % 2 == 1 ? First : Second)->Manager.LogEvent(E);
  }
  EXPECT_EQ(ReadAll(First->Manager), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  // Events 1, 3 and 5 are First's own appends. Second's events 2 and 4 cause no extra call, as
  // First takes them in with its own next append; event 6 is noticed during ReadAll.
  EXPECT_EQ(Changes, 4) << "three own appends and one noticed change";
  TKVRLogEvent E = Event(7);
  Second->Manager.LogEvent(E);
  EXPECT_TRUE(First->Manager.CheckForChanges());
  EXPECT_FALSE(First->Manager.CheckForChanges());
}

TEST_P(KvrLog, TwoProcessesAppendingInTurnShareOneSequence) {
  const std::u16string FolderName = Utf8ToUtf16(Folder.Path());
  const int32_t CharacterSet = GetParam();
  auto Mine = Session();
  // The child builds its own file manager, lockable objects and session, so the two sides share
  // the log only through its files. The letters force strict turns: 'g' lets the child append, 'd'
  // reports it done. Both loops must run the same number of rounds, four here, or one side would
  // wait for a letter that is not sent.
  TChildProcess Child([&](TChildProcess& Parent) {
    TSharedOSFileManager ChildFiles;
    ChildFiles.Initialize();
    auto ChildConfig = Configuration();
    auto ChildLog = EventLog(CharacterSet);
    TLogSession Theirs(ChildFiles, *ChildConfig, *ChildLog, FolderName, 262144);
    for (int32_t I = 2; I <= 8; I += 2) {
      if (Parent.Receive() != 'g') return 1;
      TKVRLogEvent E = Event(I);
      Theirs.Manager.LogEvent(E);
      Parent.Send('d');
    }
    return 0;
  });
  for (int32_t I = 1; I <= 7; I += 2) {
    TKVRLogEvent E = Event(I);
    Mine->Manager.LogEvent(E);
    Child.Send('g');
    ASSERT_EQ(Child.Receive(), 'd');
  }
  EXPECT_EQ(Child.Wait(), 0);
  EXPECT_EQ(ReadAll(Mine->Manager), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_P(KvrLog, AReadOnlyLogRefusesAppends) {
  auto S = Session();
  S->Manager.Close();
  ASSERT_EQ(chmod((Folder.Path() + "/Config.KVRLog").c_str(), 0444), 0);
  S->Manager.Open();
  EXPECT_TRUE(Log->ReadOnly());
  TKVRLogEvent E = Event(1);
  try {
    S->Manager.LogEvent(E);
    ADD_FAILURE() << "appended to a read-only log";
  } catch (const EKVRException& Error) {
    EXPECT_EQ(Error.ErrorCode(), KVR_ERROR_UPDATE);
    EXPECT_EQ(std::string(Error.what()),
              "Kestrel Error #101 There was an error updating the log Config (The file is read-only)");
  }
  EXPECT_EQ(ReadAll(S->Manager), std::vector<int32_t>{}) << "a read-only log is still read";
}

// Memory files whose writes fail while Failing is set.
class TFailingMemoryFile : public TKVRMemoryFile {
 public:
  using TKVRMemoryFile::TKVRMemoryFile;
  using TKVRMemoryFile::Write;
  // Static because the file manager creates the files and the test has no handle on them. It acts
  // on every file of this class at once, so a test that sets it must clear it again.
  static inline bool Failing = false;
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) override {
    if (Failing) {
      errno = EIO;
      return -1;
    }
    return TKVRMemoryFile::Write(Offset, Count, Buffer);
  }
};

class TFailingMemoryFileManager : public TKVRMemoryFileManager {
 public:
  std::unique_ptr<TKVRFile> CreateFileObject(const std::u16string& FileName, TKVRFileOptions Options) override {
    return std::make_unique<TFailingMemoryFile>(this, FileName, Options);
  }
};

TEST_P(KvrLog, AFailedAppendLeavesNoLockBehind) {
  TFailingMemoryFileManager Memory;
  Memory.Initialize();
  TLogSession S(Memory, *Config, *Log, u"/mem", 262144);
  TKVRLogEvent E = Event(1);
  // Set only once the session is open, so that the failure hits the append and not the opening.
  TFailingMemoryFile::Failing = true;
  EXPECT_THROW(S.Manager.LogEvent(E), EKVRException);
  TFailingMemoryFile::Failing = false;
  EXPECT_TRUE(Log->LockState().Empty());
  EXPECT_EQ(Log->TransactionLockCount(), 0);
  // Another session can take the log's locks at once.
  auto OtherLog = EventLog(GetParam());
  TLogSession Other(Memory, *Config, *OtherLog, u"/mem", 262144);
  EXPECT_TRUE(S.Locks.LockObject(Log.get(), ltTransaction, 0));
  S.Locks.UnlockObject(Log.get(), ltTransaction);
  S.Manager.LogEvent(E);
  // The retried event is the only one Other finds, so the failed attempt left no readable record
  // behind.
  EXPECT_EQ(ReadAll(Other.Manager), (std::vector<int32_t>{1}));
}

// Brackets are counted: the inner EndRead only lowers the count, and the one that matches the
// first BeginRead releases the lock.
TEST_P(KvrLog, NestedReadBracketsHoldTheReadLockUntilTheLast) {
  auto S = Session();
  S->Manager.BeginRead();
  S->Manager.BeginRead();
  EXPECT_TRUE(Log->LockState().Contains(lsReadLocked));
  S->Manager.EndRead();
  EXPECT_TRUE(Log->LockState().Contains(lsReadLocked));
  S->Manager.EndRead();
  EXPECT_FALSE(Log->LockState().Contains(lsReadLocked));
  S->Manager.EndRead();  // unbalanced: nothing happens
}

TEST_P(KvrLog, DropDeletesTheFile) {
  auto S = Session();
  ASSERT_TRUE(std::filesystem::exists(Folder.Path() + "/Config.KVRLog"));
  S->Manager.Drop();
  EXPECT_FALSE(S->Manager.Opened());
  EXPECT_FALSE(std::filesystem::exists(Folder.Path() + "/Config.KVRLog"));
}

TEST(KvrLogEvent, NamesCopiesAndComparisons) {
  TKVRLogEvent E(nullptr);
  const char16_t* Names[] = {u"Information", u"Warning", u"Error", u""};
  for (int32_t Category = 0; Category < 4; ++Category) {
    E.SetCategory(Category);
    EXPECT_EQ(E.CategoryName(), Names[Category]);
  }
  E.SetFunctionCode(0);
  EXPECT_EQ(E.FunctionName(), u"None");
  E.SetFunctionCode(10007);
  EXPECT_EQ(E.FunctionName(), u"User Function [10007]");
  // The namer is set for the whole process, not for one event: it takes effect on the existing E,
  // and is reset below so that it does not reach other tests.
  SetFunctionCodeNamer([](int32_t Code) { return Code == 1 ? std::u16string(u"Open Session") : u"None"; });
  E.SetFunctionCode(1);
  EXPECT_EQ(E.FunctionName(), u"Open Session");
  SetFunctionCodeNamer(nullptr);

  TKVRLogEvent Source = Event(5, u"Disk Full");
  Source.SetUserName(u"Admin");
  TKVRLogEvent Copy(reinterpret_cast<TKVRLogManager*>(&E));
  Copy.Assign(Source);
  EXPECT_EQ(Copy.LogManager(), reinterpret_cast<TKVRLogManager*>(&E)) << "the manager is not copied";
  // Source has no manager while Copy has one, so equality here also shows that Compare leaves the
  // manager out.
  EXPECT_TRUE(Copy.Compare(Source));
  Copy.SetDescription(u"DISK FULL  ");
  Copy.SetUserName(u"admin");
  EXPECT_TRUE(Copy.Compare(Source)) << "texts ignore case and trailing blanks";
  Copy.SetBuild(9);
  EXPECT_FALSE(Copy.Compare(Source));
}

}  // namespace
}  // namespace kvr
