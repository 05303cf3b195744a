// The rollback journal over in-memory files: a write cut short after the journal was sealed is put
// back by the next session that looks, a torn journal is emptied unplayed, a finished write stays,
// and the bytes on disk are the format the journal unit describes.
#include "engine/storage/kvrjournal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrmemfilemgr.h"
#include "engine/base/kvrosfile.h"
#include "platform/rtl/rtlutf.h"
#include "tests/base/kvr_test_locks.h"
#include "tests/base/kvr_test_process.h"

namespace kvr {
namespace {

constexpr const char16_t* Folder = u"/db/";
constexpr const char16_t* JournalName = u"Kestrel.KVRJnl";

class JournalTest : public ::testing::Test {
 protected:
  JournalTest() { Files.Initialize(); }
  ~JournalTest() override { Files.Reset(); }

  std::u16string Path(std::u16string_view Name) { return std::u16string(Folder) + std::u16string(Name); }
  void WriteFile(std::u16string_view Name, const std::string& Bytes) {
    std::unique_ptr<TKVRFileStream> S = Files.CreateFile(Path(Name), TKVRFileOptions{foLockable});
    S->Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  }
  std::string ReadFile(std::u16string_view Name) {
    std::unique_ptr<TKVRFileStream> S = Files.OpenFile(Path(Name), TKVRFileOptions{foLockable});
    std::string Bytes(static_cast<size_t>(S->Size()), '\0');
    if (!Bytes.empty()) S->Read(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    return Bytes;
  }
  void Overwrite(std::u16string_view Name, int64_t Offset, const std::string& Bytes) {
    std::unique_ptr<TKVRFileStream> S = Files.OpenFile(Path(Name), TKVRFileOptions{foLockable});
    S->Seek(Offset, orBeginning);
    S->Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  }
  std::unique_ptr<TKVRRollbackJournal> NewJournal() {
    return std::make_unique<TKVRRollbackJournal>(Files, Folder, JournalName);
  }
  // A unit over two files sealed, then the writes of a commit done in part: A overwritten and
  // grown, B cut. The journal object is left as a dead writer leaves it.
  std::unique_ptr<TKVRRollbackJournal> HalfWrittenCommit() {
    auto Journal = NewJournal();
    Journal->Begin();
    std::unique_ptr<TKVRFileStream> A = Files.OpenFile(Path(u"A"), TKVRFileOptions{foLockable});
    std::unique_ptr<TKVRFileStream> B = Files.OpenFile(Path(u"B"), TKVRFileOptions{foLockable});
    const int32_t FA = Journal->AddFile(Path(u"A"), A->Size());
    Journal->AddImage(FA, *A, 0, 4);
    Journal->AddImage(FA, *A, 8, 4);
    // A page past the end holds nothing to put back: cutting the file removes it.
    Journal->AddImage(FA, *A, 12, 4);
    const int32_t FB = Journal->AddFile(Path(u"B"), B->Size());
    Journal->AddImage(FB, *B, 0, 12);
    Journal->Seal(true);
    A.reset();
    B.reset();
    Overwrite(u"A", 0, "HEAD");
    Overwrite(u"A", 8, "PAGE");
    Overwrite(u"A", 12, "NEW!");
    Files.OpenFile(Path(u"B"), TKVRFileOptions{foLockable})->SetSize(3);
    return Journal;
  }
  std::string JournalBytes() { return ReadFile(JournalName); }
  // Writes Name with Size bytes of a pattern (I * Step >> Shift) and answers them.
  std::string WritePatternFile(std::u16string_view Name, size_t Size, uint32_t Step, int Shift) {
    std::string Bytes(Size, '\0');
    for (size_t I = 0; I < Size; ++I) Bytes[I] = static_cast<char>((I * Step) >> Shift);
    WriteFile(Name, Bytes);
    return Bytes;
  }
  // Adds all of file Name to the unit Journal runs, in images of 64 KiB.
  void JournalWholeFile(TKVRRollbackJournal& Journal, std::u16string_view Name) {
    std::unique_ptr<TKVRFileStream> S = Files.OpenFile(Path(Name), TKVRFileOptions{foLockable});
    const int32_t F = Journal.AddFile(Path(Name), S->Size());
    for (int64_t At = 0; At < S->Size(); At += 65536) Journal.AddImage(F, *S, At, 65536);
  }

  TKVRMemoryFileManager Files;
};

TEST_F(JournalTest, ADeadWritersHalfWrittenCommitIsPutBackByTheNextSession) {
  WriteFile(u"A", "aaaabbbbcccc");
  WriteFile(u"B", "0123456789AB");
  auto Dead = HalfWrittenCommit();
  ASSERT_EQ(ReadFile(u"A"), "HEADbbbbPAGENEW!");
  // The writer dies: its lock goes, its journal stays full.
  Dead.reset();
  ASSERT_EQ(JournalBytes().substr(0, 8), "KVRJNL01");

  auto Next = NewJournal();
  Next->Recover();
  EXPECT_EQ(ReadFile(u"A"), "aaaabbbbcccc");
  EXPECT_EQ(ReadFile(u"B"), "0123456789AB");
  EXPECT_EQ(JournalBytes().substr(0, 8), std::string(8, '\0'));
  // Played back once: a later look changes nothing.
  Overwrite(u"A", 0, "LATE");
  Next->Recover();
  EXPECT_EQ(ReadFile(u"A"), "LATEbbbbcccc");
}

// On operating-system files a session looks at the journal's head through a mapping it keeps: a
// writer of another manager (another descriptor, as another process has) that dies after sealing must
// still be seen by the next look, also after that session already found the journal empty.
TEST(JournalOnDisk, ALeftoverIsSeenThroughTheKeptHeadAtEveryLook) {
  TScratchFolder Scratch;
  const std::u16string Dir = Utf8ToUtf16(Scratch.Path() + "/");
  TSharedOSFileManager Writer;
  TSharedOSFileManager Reader;
  Writer.Initialize();
  Reader.Initialize();
  auto Put = [&](std::u16string_view Name, const std::string& Bytes) {
    auto S = Writer.CreateFile(Dir + std::u16string(Name), TKVRFileOptions{foLockable});
    S->Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  };
  auto Get = [&](std::u16string_view Name) {
    auto S = Writer.OpenFile(Dir + std::u16string(Name), TKVRFileOptions{foLockable});
    std::string Bytes(static_cast<size_t>(S->Size()), '\0');
    S->Read(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    return Bytes;
  };
  // A writer seals the old bytes of A, overwrites them and dies.
  auto DieWriting = [&](const std::string& Old, const std::string& New) {
    Put(u"A", Old);
    TKVRRollbackJournal Dead(Writer, Dir, JournalName);
    Dead.Begin();
    {
      auto A = Writer.OpenFile(Dir + u"A", TKVRFileOptions{foLockable});
      Dead.AddImage(Dead.AddFile(Dir + u"A", A->Size()), *A, 0, static_cast<int32_t>(Old.size()));
    }
    Dead.Seal(true);
    Put(u"A", New);
  };
  TKVRRollbackJournal Session(Reader, Dir, JournalName);
  DieWriting("first", "FIRST");
  Session.Recover();
  EXPECT_EQ(Get(u"A"), "first");
  Session.Recover();
  EXPECT_EQ(Get(u"A"), "first") << "an emptied journal played again";
  DieWriting("again", "AGAIN");
  Session.Recover();
  EXPECT_EQ(Get(u"A"), "again") << "the second leftover was missed";
}

TEST_F(JournalTest, AFailedWriteIsPutBackByAbortAndAFinishedOneStays) {
  for (const bool Fail : {true, false}) {
    SCOPED_TRACE(Fail ? "abort" : "end");
    WriteFile(u"A", "aaaabbbbcccc");
    WriteFile(u"B", "0123456789AB");
    auto Journal = HalfWrittenCommit();
    if (Fail)
      Journal->Abort();
    else
      Journal->End(true);
    EXPECT_FALSE(Journal->Running());
    EXPECT_EQ(ReadFile(u"A"), Fail ? "aaaabbbbcccc" : "HEADbbbbPAGENEW!");
    EXPECT_EQ(ReadFile(u"B"), Fail ? "0123456789AB" : "012");
    EXPECT_EQ(JournalBytes().substr(0, 8), std::string(8, '\0'));
    // Nothing is left for another session to play back.
    NewJournal()->Recover();
    EXPECT_EQ(ReadFile(u"A"), Fail ? "aaaabbbbcccc" : "HEADbbbbPAGENEW!");
  }
}

TEST_F(JournalTest, ATornJournalIsEmptiedWithoutTouchingTheFiles) {
  // A journal whose flush never completed: the files were not written after it, so whatever they
  // hold now is what they held before and must stay.
  struct TCase {
    const char* Name;
    size_t Offset;  // byte of the journal flipped
  };
  const TCase Cases[] = {{"header count", 16}, {"header checksum", 21}, {"file record", 30},
                         {"image bytes", 0},   {"last checksum", 1}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteFile(u"A", "aaaabbbbcccc");
    WriteFile(u"B", "0123456789AB");
    auto Dead = HalfWrittenCommit();
    Dead.reset();
    std::string Bytes = JournalBytes();
    // Offsets 0 and 1 stand for places counted from the end of the records.
    const size_t At = C.Offset == 0 ? Bytes.size() - 10 : C.Offset == 1 ? Bytes.size() - 1 : C.Offset;
    Bytes[At] = static_cast<char>(Bytes[At] ^ 0x40);
    Overwrite(JournalName, 0, Bytes);
    NewJournal()->Recover();
    EXPECT_EQ(ReadFile(u"A"), "HEADbbbbPAGENEW!");
    EXPECT_EQ(ReadFile(u"B"), "012");
    EXPECT_EQ(JournalBytes().substr(0, 8), std::string(8, '\0'));
  }
}

TEST_F(JournalTest, TheJournalOnDiskIsTheDescribedFormat) {
  WriteFile(u"T", "xyzw");
  auto Journal = NewJournal();
  Journal->Begin();
  std::unique_ptr<TKVRFileStream> T = Files.OpenFile(Path(u"T"), TKVRFileOptions{foLockable});
  Journal->AddImage(Journal->AddFile(Path(u"T"), 4), *T, 1, 2);
  Journal->Seal(false);
  const std::string Bytes = JournalBytes();
  Journal->End(false);
  auto U8 = [&](size_t At) { return static_cast<uint8_t>(Bytes[At]); };
  auto U32 = [&](size_t At) {
    uint32_t V = 0;
    std::memcpy(&V, Bytes.data() + At, 4);
    return V;
  };
  uint64_t Nonce = 0;
  std::memcpy(&Nonce, Bytes.data() + 8, 8);
  auto Chained = [&](size_t From, size_t To) {
    return CalculateBufferCRC32(Bytes.data() + From, To - From, CalculateBufferCRC32(&Nonce, 8));
  };
  // Header: magic, nonce, 2 records, the header's CRC.
  ASSERT_EQ(Bytes.size(), 24u + (1 + 4 + 2 + 8 + 4) + (1 + 4 + 8 + 4 + 2 + 4));
  EXPECT_EQ(Bytes.substr(0, 8), "KVRJNL01");
  EXPECT_EQ(U32(16), 2u);
  EXPECT_EQ(U32(20), CalculateBufferCRC32(Bytes.data(), 20));
  // File record: kind 1, name length 1, "T" in UTF-16LE, size 4, CRC.
  const std::string File("\x01\x01\x00\x00\x00T\x00\x04\x00\x00\x00\x00\x00\x00\x00", 15);
  EXPECT_EQ(Bytes.substr(24, 15), File);
  EXPECT_EQ(U32(39), Chained(24, 39));
  // Image record: kind 2, file 0, offset 1, count 2, "yz", CRC.
  EXPECT_EQ(U8(43), 2);
  const std::string Image("\x02\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00yz", 19);
  EXPECT_EQ(Bytes.substr(43, 19), Image);
  EXPECT_EQ(U32(62), Chained(43, 62));
  // Emptied: the magic is gone.
  EXPECT_EQ(JournalBytes().substr(0, 8), std::string(8, '\0'));
}

// A unit's journal of many images (far more than its staging area holds, written piece by piece) and
// the next unit after it: each writes and puts back exactly its own images.
TEST_F(JournalTest, LargeUnitsAreBuiltWholeAndTheNextOneJournalsOnlyItsOwn) {
  for (const size_t Size : {size_t{2} << 20, size_t{5} << 20}) {
    SCOPED_TRACE(Size);
    const std::string Original = WritePatternFile(u"L", Size, 2654435761u, 13);
    auto Journal = NewJournal();
    Journal->Begin();
    JournalWholeFile(*Journal, u"L");
    Journal->Seal(false);
    Overwrite(u"L", 0, std::string(Size, 'x'));
    Journal->Abort();
    ASSERT_EQ(ReadFile(u"L"), Original);

    // The same journal again, left full by a writer that dies: the next session puts back this
    // unit's bytes alone.
    WriteFile(u"T", "xyzw");
    Journal->Begin();
    {
      std::unique_ptr<TKVRFileStream> T = Files.OpenFile(Path(u"T"), TKVRFileOptions{foLockable});
      Journal->AddImage(Journal->AddFile(Path(u"T"), 4), *T, 1, 2);
    }
    Journal->Seal(false);
    const std::string Bytes = JournalBytes();
    uint32_t Records = 0;
    std::memcpy(&Records, Bytes.data() + 16, 4);
    EXPECT_EQ(Records, 2u);
    Overwrite(u"T", 0, "ABCD");
    Journal.reset();
    NewJournal()->Recover();
    EXPECT_EQ(ReadFile(u"T"), "AyzD");
    EXPECT_EQ(ReadFile(u"L"), Original);
  }
}

// A unit's records go to the journal file as they are built once they pass the staging area, but the
// head stays empty until Seal: a session that looks before it finds nothing to put back (the files
// are not written yet), and after it the whole journal, records first and head last, plays back.
TEST_F(JournalTest, LargeUnitsWriteTheirRecordsEarlyAndTheirHeadAtSeal) {
  const size_t Size = size_t{1} << 20;
  const std::string Original = WritePatternFile(u"L", Size, 40503u, 7);
  auto Journal = NewJournal();
  Journal->Begin();
  JournalWholeFile(*Journal, u"L");
  const std::string Before = JournalBytes();
  ASSERT_GT(Before.size(), size_t{65536});
  EXPECT_EQ(Before.substr(0, 8), std::string(8, '\0'));
  // What a second session sees now: an empty journal, whatever the file holds after its head.
  Overwrite(u"L", 0, "changed by another");
  NewJournal()->Recover();
  EXPECT_EQ(ReadFile(u"L").substr(0, 18), "changed by another");
  Overwrite(u"L", 0, Original.substr(0, 18));

  Journal->Seal(false);
  EXPECT_EQ(JournalBytes().substr(0, 8), "KVRJNL01");
  Overwrite(u"L", 0, std::string(Size, 'x'));
  // Left as a dead writer leaves it: the next session plays the whole journal back.
  Journal.reset();
  NewJournal()->Recover();
  EXPECT_EQ(ReadFile(u"L"), Original);
  EXPECT_EQ(JournalBytes().substr(0, 8), std::string(8, '\0'));
}

TEST_F(JournalTest, NestedUnitsJoinTheOutermostOne) {
  WriteFile(u"A", "aaaa");
  auto Journal = NewJournal();
  Journal->Begin();
  Journal->Begin();
  EXPECT_FALSE(Journal->Sealed());
  std::unique_ptr<TKVRFileStream> A = Files.OpenFile(Path(u"A"), TKVRFileOptions{foLockable});
  Journal->AddImage(Journal->AddFile(Path(u"A"), 4), *A, 0, 4);
  Journal->Seal(false);
  EXPECT_TRUE(Journal->Sealed());
  Overwrite(u"A", 0, "bbbb");
  // The inner end neither empties nor unlocks: another session still cannot take the journal.
  Journal->End(false);
  EXPECT_TRUE(Journal->Running());
  EXPECT_EQ(JournalBytes().substr(0, 8), "KVRJNL01");
  std::unique_ptr<TKVRFileStream> Other = Files.OpenFile(Path(JournalName), TKVRFileOptions{foLockable});
  EXPECT_FALSE(Other->LockRegion(0, 1));
  Journal->Abort();
  EXPECT_FALSE(Journal->Running());
  EXPECT_EQ(ReadFile(u"A"), "aaaa");
  EXPECT_TRUE(Other->LockRegion(0, 1));
  Other->UnlockRegion(0, 1);
}

}  // namespace
}  // namespace kvr
