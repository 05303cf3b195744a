/*
 * Checks the block file that logs a table's published updates, both through the log object and by
 * looking at the raw bytes on disk. A record is split over a chain of blocks, each naming the
 * next, and reading a record moves the caller's block number past it, so a whole log is read by
 * repeating the call. Writes run inside a change scope over the session's files, after which the
 * tests read the file image directly. Several sessions can share one file manager and table, which
 * is how reopening and concurrent changes are played out. Damaged chains are made through the
 * cache and then met by plain reads or by verification.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>

#include "blob_fixtures.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/storage/kvrpublishfile.h"

namespace kvr::test {
namespace {

// Blocks of 64 bytes: 51 record bytes in a first block, 55 in a continuation block.
constexpr int32_t BlockSize = 64;
// Block 1 starts right after this area, so block N lies at 16384 + (N - 1) * 64; block 2, for
// example, is at 16448. The file of a system table has a smaller area, so Block() does not fit it.
constexpr int32_t HeaderArea = 16384;

// One session's view of a published table's log.
struct TPublishSession {
  TPublishSession(TTestTable& Table, TKVRFileManager& FileManager, TKVREngineManager* Engine = nullptr)
      : Owner(Table, FileManager), Log(Owner, {u".KVRPbl", BlockSize, 0}) {
    // The owner keeps a pointer to this session's own Log member, so a session must stay where it
    // was built; a copy would still point at the old Log.
    Owner.Files = {&Log};
    Owner.Engine = Engine;
  }
  template <class F>
  void Change(F Action) {
    ChangeFiles(Owner, {&Log}, Action);
  }
  // Goes through Change, so the record's blocks have reached the file when this returns and
  // another session or Block() can see them.
  void Append(const TKVRBytes& Record) {
    TKVRMemoryStream M;
    SetBytes(M, Record);
    Change([&] { Log.WriteStream(M); });
  }
  // BlockNumber is both input and output: it goes in as the record's first block and comes back as
  // the block after its last one.
  TKVRBytes Read(int32_t& BlockNumber) {
    TKVRMemoryStream M;
    Log.ReadStream(BlockNumber, M);
    return BytesOf(M);
  }
  // Every record from block 1, as the saving of updates reads the log.
  std::vector<TKVRBytes> ReadAll(std::vector<int32_t>* Starts = nullptr) {
    std::vector<TKVRBytes> Records;
    // There is no increment because Read moves N on. An empty log has last number 0, so the loop
    // is not entered.
    for (int32_t N = 1; N <= Log.LastNumber();) {
      Records.push_back(Read(N));
      // Pushed after the read, so the entry is the block where the next record would start, not
      // where this one did. For records of 1 and 2 blocks the list is 2, 4.
      if (Starts) Starts->push_back(N);
    }
    return Records;
  }

  // Owner must be declared before Log: members are built in this order and Log takes Owner in its
  // constructor.
  TBlobOwner Owner;
  TKVRPublishedUpdatesManager Log;
};

class PublishFileTest : public ::testing::Test {
 protected:
  PublishFileTest() { S.Log.CreateAndOpen(); }

  TKVRBytes FileOf() { return FileBytes(Files, S.Log.FullFileName()); }
  // Block N's bytes as stored in the file.
  TKVRBytes Block(int32_t N) {
    const TKVRBytes B = FileOf();
    const size_t At = HeaderArea + static_cast<size_t>(N - 1) * BlockSize;
    return TKVRBytes(B.begin() + static_cast<std::ptrdiff_t>(At),
                     B.begin() + static_cast<std::ptrdiff_t>(At + BlockSize));
  }
  // Changes block N through the cache and writes it.
  template <class F>
  void Damage(int32_t N, F Action) {
    // The block fetched by GetBlock must be given back by PutBlock, and marked modified before
    // that so the change is written. Editing the cached copy keeps cache and file alike, which a
    // direct write to the file would not.
    S.Change([&] {
      TKVRPublishedUpdatesBlock* B = S.Log.GetBlock(N, false, 1);
      Action(*B);
      B->SetModified(true);
      S.Log.PutBlock(B);
    });
  }
  std::string Finding(const std::string& Text, const std::string& Fix) {
    return "Verification error for the T table file " + U8(S.Log.FullFileName()) + " (" + Text + ") - " + Fix;
  }
  // Blocks that are no longer cached have no buffer and are skipped. A use count above 0 would
  // mean that some read took a block and did not return it.
  void ExpectAllBlocksGivenBack() {
    for (int32_t N = 1; N <= S.Log.LastNumber(); ++N) {
      if (TKVRTableFileBuffer* B = S.Log.LookupBuffer(N)) {
        EXPECT_EQ(B->UseCount(), 0) << N;
      }
    }
  }

  // Files and Table come before S because the session is built from references to both and must be
  // destroyed before them.
  TTestFileManager Files;
  TTestTable Table;
  TPublishSession S{Table, Files};
};

TEST_F(PublishFileTest, HeaderAndBlocksHaveTheirFieldsInPlace) {
  // 52 is one byte more than a first block holds, the smallest size that makes a continuation
  // block.
  const TKVRBytes Record = Pattern(52, 1);
  S.Change([&] { S.Log.SetLastTimeStamp(0x0102030405060708); });
  S.Append(Record);
  EXPECT_EQ(S.Log.LastNumber(), 2);
  const TKVRBytes File = FileOf();
  ASSERT_EQ(File.size(), static_cast<size_t>(HeaderArea + 2 * BlockSize));
  EXPECT_EQ(S.Log.ActualHeaderSize(), 64);
  // The header stores the number the next new block will get: with two blocks in the log that is
  // 3.
  EXPECT_EQ(IntAt(File, 49), 3);  // next number
  // LastTimeStamp at 54, then two bytes of padding; nothing else up to the first block.
  EXPECT_EQ(Hex(&File[54], 10), "08 07 06 05 04 03 02 01 00 00");
  EXPECT_EQ(TKVRBytes(File.begin() + 64, File.begin() + HeaderArea), TKVRBytes(HeaderArea - 64, 0));
  const TKVRBytes First = Block(1);
  // Next 2, type 1, total size 52, size 51, record bytes from 13.
  EXPECT_EQ(Hex(First.data(), 13), "02 00 00 00 01 34 00 00 00 33 00 00 00");
  EXPECT_EQ(TKVRBytes(First.begin() + 13, First.end()), TKVRBytes(Record.begin(), Record.begin() + 51));
  const TKVRBytes Second = Block(2);
  // Next 0, type 0, size 1, record bytes from 9, the rest unused.
  EXPECT_EQ(Hex(Second.data(), 10), "00 00 00 00 00 01 00 00 00 " + Hex(&Record[51], 1));
  EXPECT_EQ(TKVRBytes(Second.begin() + 10, Second.end()), TKVRBytes(BlockSize - 10, 0));
}

TEST_F(PublishFileTest, ASystemTableHasASmallHeaderArea) {
  TTestTable System(csUnicode, u"S");
  // Set before the session is built and the file created, since the size of the header area is
  // fixed by then.
  System.IsSystem = true;
  TPublishSession Sys(System, Files);
  Sys.Log.CreateAndOpen();
  Sys.Append(Pattern(3, 1));
  EXPECT_EQ(Files.FileSize(Sys.Log.FullFileName(), {}), 1024 + BlockSize);
  // Offset 4 within a block is the type byte, after the four bytes of the next number; 1 marks a
  // first block. Finding it here proves that block 1 begins at 1024.
  EXPECT_EQ(FileBytes(Files, Sys.Log.FullFileName())[1024 + 4], 1);
}

TEST_F(PublishFileTest, RecordsTakeConsecutiveBlocksAndReadingAdvancesPastThem) {
  struct TCase {
    size_t Size;
    int32_t Blocks;
  };
  // 51 bytes in the first block, 55 in each continuation block; an empty record takes one block.
  const TCase Cases[] = {{0, 1}, {1, 1}, {51, 1}, {52, 2}, {106, 2}, {107, 3}, {51 + 55 * 30 + 1, 32}};
  // Written and Ends run in step, one entry per case, and serve as the expected result for the
  // second session. The block counts add up to 42, so the last end is 43.
  std::vector<TKVRBytes> Written;
  std::vector<int32_t> Ends;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Size);
    const int32_t Start = S.Log.LastNumber() + 1;
    Written.push_back(Pattern(C.Size, static_cast<uint8_t>(C.Size)));
    S.Append(Written.back());
    EXPECT_EQ(S.Log.LastNumber() - Start + 1, C.Blocks);
    int32_t N = Start;
    EXPECT_EQ(S.Read(N), Written.back());
    EXPECT_EQ(N, Start + C.Blocks);
    Ends.push_back(N);
  }
  // Another session reads the whole log from disk.
  TPublishSession R(Table, Files);
  R.Log.Open();
  std::vector<int32_t> Starts;
  EXPECT_EQ(R.ReadAll(&Starts), Written);
  EXPECT_EQ(Starts, Ends);
}

TEST_F(PublishFileTest, TwoRecordsOfThreeBlocksReadFromOneEndAtFourAndSeven) {
  S.Append(Pattern(107, 1));
  S.Append(Pattern(161, 2));  // 51 + 55 + 55
  ASSERT_EQ(S.Log.LastNumber(), 6);
  int32_t N = 1;
  EXPECT_EQ(S.Read(N), Pattern(107, 1));
  EXPECT_EQ(N, 4);
  EXPECT_EQ(S.Read(N), Pattern(161, 2));
  EXPECT_EQ(N, 7);
}

TEST_F(PublishFileTest, AnEmptyRecordIsOneFirstBlockOfTotalSizeZero) {
  S.Append({});
  ASSERT_EQ(S.Log.LastNumber(), 1);
  EXPECT_EQ(Hex(Block(1).data(), 13), "00 00 00 00 01 00 00 00 00 00 00 00 00");
  TKVRMemoryStream M;
  // The stream starts with 9 stale bytes, so a size of 0 afterwards shows that the read cleared it
  // rather than left it alone.
  SetBytes(M, Pattern(9, 1));
  int32_t N = 1;
  S.Log.ReadStream(N, M);
  EXPECT_EQ(M.Size(), 0);
  EXPECT_EQ(N, 2);
}

TEST_F(PublishFileTest, ReadingPastTheLogOrAWrongBlockTypeIsCorrupt) {
  const std::string TypeError = "The table T is corrupt (Invalid published updates log block type found)";
  const std::string ShortError =
      "The table T is corrupt (Cannot find published updates log block during retrieval from cache)";
  struct TCase {
    const char* Name;
    int32_t Start;
    int32_t Damaged;
    std::function<void(TKVRPublishedUpdatesBlock&)> Change;
    std::string Message;
  };
  // Each case acts on a record of 120 bytes: 51 in block 1, 55 in block 2 and 14 in block 3.
  // Ending at block 2 therefore yields only 106 bytes. The loop case makes block 2 point to itself
  // with size 0, so the chain would go on forever without adding a byte.
  const TCase Cases[] = {
      {"past the last block", 4, 0, nullptr, TypeError},
      {"a continuation block as start", 2, 0, nullptr, TypeError},
      {"a first block inside a record", 1, 2, [](TKVRPublishedUpdatesBlock& B) { B.SetBlockType(btFirst); },
       TypeError},
      {"a record that ends early", 1, 2, [](TKVRPublishedUpdatesBlock& B) { B.SetNextNumber(0); },
       ShortError},
      {"a record that loops short of its size", 1, 2,
       [](TKVRPublishedUpdatesBlock& B) {
         B.SetNextNumber(2);
         B.SetSize(0);
       },
       ShortError},
      // More than the whole file could hold: refused before the stream is sized to it.
      {"a total size beyond the file", 1, 1, [](TKVRPublishedUpdatesBlock& B) { B.SetTotalSize(INT32_MAX); },
       ShortError},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Emptying first removes the previous case's damage and makes the numbering start again at
    // block 1.
    S.Change([&] { S.Log.Empty(); });
    S.Append(Pattern(120, 1));  // blocks 1 to 3
    if (C.Change) Damage(C.Damaged, C.Change);
    TKVRMemoryStream M;
    SetBytes(M, Pattern(5, 1));
    int32_t N = C.Start;
    std::u16string Message;
    EXPECT_EQ(ErrorOf([&] { S.Log.ReadStream(N, M); }, &Message), KVR_ERROR_CORRUPT);
    EXPECT_EQ(U8(Message), C.Message);
    // A failed read leaves the caller's block number as it was, so the caller can still tell which
    // record failed.
    EXPECT_EQ(N, C.Start);
    if (C.Start > S.Log.LastNumber()) {
      EXPECT_EQ(M.Size(), 0);
    }
    ExpectAllBlocksGivenBack();
  }
}

TEST_F(PublishFileTest, LastTimeStampSurvivesReopeningAndRaisesTheEngineStamp) {
  // A stamp of a log written by an engine whose clock ran an hour ahead.
  const int64_t Ahead = GetCurrentTimeStamp(false) + 3600000;
  S.Append(Pattern(10, 1));
  S.Change([&] { S.Log.SetLastTimeStamp(Ahead); });
  S.Log.Close();

  TKVREngineManager Engine;
  TPublishSession R(Table, Files, &Engine);
  // Opening the log is what lifts the engine's stamp: this engine is new, and its next stamp is
  // expected to follow the stored one, not the clock.
  R.Log.Open();
  EXPECT_EQ(R.Log.LastTimeStamp(), Ahead);
  EXPECT_EQ(Engine.GetNextTimeStamp(), Ahead + 1);
  // A later record is stamped above it.
  const int64_t Next = Engine.GetNextTimeStamp();
  EXPECT_GT(Next, Ahead);
  R.Change([&] { R.Log.SetLastTimeStamp(Next); });
  R.Log.Close();
  R.Log.Open();
  EXPECT_EQ(R.Log.LastTimeStamp(), Next);
}

TEST_F(PublishFileTest, LastTimeStampMarksTheHeaderOnlyWhenItChangesAndIsTakenOver) {
  S.Change([&] { S.Log.SetLastTimeStamp(77); });
  EXPECT_FALSE(S.Log.Modified());
  // The counter shows whether the header was written: setting the same stamp again must leave it
  // unchanged, while the first call has already been saved.
  const int32_t Counter = S.Log.UpdateCounter();
  S.Change([&] { S.Log.SetLastTimeStamp(77); });
  EXPECT_EQ(S.Log.UpdateCounter(), Counter);  // nothing to write

  TTestTable Altered(csUnicode, u"T2");
  TPublishSession New(Altered, Files);
  New.Log.CreateAndOpen();
  // Runs outside a change scope, so the copied stamp stays only in memory, marked as modified,
  // until WriteChanges below.
  New.Log.AssignHeader(S.Log);
  EXPECT_TRUE(New.Log.Modified());
  EXPECT_EQ(New.Log.LastTimeStamp(), 77);
  New.Log.WriteChanges(false);
  New.Log.Close();
  New.Log.Open();
  EXPECT_EQ(New.Log.LastTimeStamp(), 77);

  // Emptying the log starts the file afresh.
  S.Change([&] { S.Log.Empty(); });
  EXPECT_EQ(S.Log.LastTimeStamp(), 0);
  EXPECT_EQ(Files.FileSize(S.Log.FullFileName(), {}), HeaderArea);
}

// Records as the table manager logs them: compressed at each level, read back whole.
TEST_F(PublishFileTest, RecordsRoundTripAtEveryCompressionLevel) {
  // A fixed seed gives the same records on every run, and only three different letters make the
  // large ones compress well.
  std::mt19937 Random(1217);
  const size_t Sizes[] = {0, 1, 50, 51, 52, 3000};
  std::vector<std::pair<TKVRBytes, int32_t>> Written;
  for (int32_t Level = 0; Level <= 9; ++Level) {
    for (size_t Size : Sizes) {
      TKVRBytes Record(Size);
      for (uint8_t& B : Record) B = static_cast<uint8_t>('a' + Random() % 3);
      TKVRMemoryStream M;
      SetBytes(M, Record);
      const int32_t Start = S.Log.LastNumber() + 1;
      S.Change([&] { S.Log.WriteRecord(M, Level, S.Owner.Scratch); });
      EXPECT_EQ(S.Owner.Scratch.Size(), 0);
      EXPECT_EQ(BytesOf(M), Record);  // the caller's record is untouched
      const int32_t Blocks = S.Log.LastNumber() - Start + 1;
      if (Level > 0 && Size == 3000) {
        // At most 19 blocks can hold 51 + 18 * 55 = 1041 bytes, so 3000 bytes must have shrunk to
        // about a third.
        EXPECT_LT(Blocks, 20);  // uncompressed it would take 55
      }
      Written.emplace_back(Record, Level);
    }
  }
  TPublishSession R(Table, Files);
  R.Log.Open();
  int32_t N = 1;
  for (const auto& [Record, Level] : Written) {
    SCOPED_TRACE(testing::Message() << "level " << Level << " size " << Record.size());
    TKVRMemoryStream M;
    SetBytes(M, Pattern(4, 1));
    // The reader is told whether the record is compressed, so the flag must match the level used
    // in writing; level 0 is read as plain bytes.
    R.Log.ReadRecord(N, M, Level > 0, R.Owner.Scratch);
    EXPECT_EQ(BytesOf(M), Record);
    EXPECT_EQ(R.Owner.Scratch.Size(), 0);
  }
  EXPECT_EQ(N, R.Log.LastNumber() + 1);
}

TEST_F(PublishFileTest, VerifyChecksEveryRecordWithoutTotalSizesAndCutsLoops) {
  S.Append(Pattern(107, 1));  // 1 -> 2 -> 3
  S.Append(Pattern(20, 2));   // 4
  // Block 3 now leads back to block 1. The damage is done in the order 3, 2, 4, but the findings
  // come in chain order, from block 1 on.
  Damage(3, [](TKVRPublishedUpdatesBlock& B) { B.SetNextNumber(1); });
  Damage(2, [](TKVRPublishedUpdatesBlock& B) { B.SetSize(60); });
  Damage(4, [](TKVRPublishedUpdatesBlock& B) {
    B.SetNextNumber(9);
    B.SetTotalSize(500);  // not checked in this file
  });
  bool Found = false;
  // The return value is true even with findings; Found carries the verdict, so it is reset before
  // each run.
  EXPECT_TRUE(S.Log.Verify(Found, false));
  EXPECT_TRUE(Found);
  EXPECT_EQ(U8(S.Owner.StatusMessages.at(0)), "0:Verifying published updates (structure-only)");
  std::vector<std::string> Texts;
  for (const std::u16string& M : S.Owner.Messages) Texts.push_back(U8(M));
  EXPECT_EQ(
      Texts,
      (std::vector<std::string>{
          Finding("Invalid published updates log block 2 size (60) for start published updates log block 1",
                  "Not Fixed"),
          Finding("Recursive next published updates log block pointer (1)", "Not Fixed"),
          Finding("Invalid next published updates log block pointer (9)", "Not Fixed")}));
  EXPECT_EQ(S.Owner.Progress, (std::vector<int32_t>{25, 100}));

  S.Owner.Messages.clear();
  Found = false;
  // Repairs change blocks and so need the change scope; the checks below read the file, not the
  // cache.
  S.Change([&] { EXPECT_TRUE(S.Log.Verify(Found, true)); });
  EXPECT_TRUE(Found);
  // Offset 5 is the size field of a continuation block. The impossible 60 is cut to the 55 bytes
  // it can hold, and pointers that loop or leave the log become 0, the end of a chain.
  EXPECT_EQ(IntAt(Block(2), 5), 55);
  EXPECT_EQ(IntAt(Block(3), 0), 0);
  EXPECT_EQ(IntAt(Block(4), 0), 0);
  S.Owner.Messages.clear();
  Found = false;
  EXPECT_TRUE(S.Log.Verify(Found, false));
  EXPECT_FALSE(Found);
  EXPECT_TRUE(S.Owner.Messages.empty());
}

TEST_F(PublishFileTest, AReadThatMeetsAnotherSessionsChangeStartsAgainAtTheRecordsFirstBlock) {
  S.Append(Pattern(10, 9));   // block 1
  S.Append(Pattern(150, 1));  // blocks 2 to 4
  for (int32_t At : {1, 2}) {
    SCOPED_TRACE(At);
    TPublishSession Other(Table, Files);
    Other.Log.Open();
    // The seeds 11 and 12 differ from each other and from the first record's 1, so in both rounds
    // old bytes mixed into the result would show.
    const TKVRBytes Replacement = Pattern(150, static_cast<uint8_t>(10 + At));
    // The log is emptied and written anew at the cache miss of the record's first block, or of
    // its second: the record read is the new one.
    S.Log.DiscardBuffers(false);
    // The count restarts here so that InterfereAt refers to the checks made by the read below, not
    // to earlier ones.
    S.Owner.Checks = 0;
    S.Owner.InterfereAt = At;
    S.Owner.Interfere = [&] {
      TKVRMemoryStream M;
      SetBytes(M, Pattern(10, 9));
      TKVRMemoryStream R;
      SetBytes(R, Replacement);
      // The new log has the same layout, one block and then three, so block 2 is again a first
      // block and a restarted read ends at 5.
      Other.Change([&] {
        Other.Log.Empty();
        Other.Log.WriteStream(M);
        Other.Log.WriteStream(R);
      });
    };
    int32_t N = 2;
    EXPECT_EQ(S.Read(N), Replacement);
    EXPECT_EQ(N, 5);
    // The hook must be gone after the read; were it still set, the read would have passed without
    // meeting any change.
    EXPECT_FALSE(S.Owner.Interfere);
    ExpectAllBlocksGivenBack();
  }
}

}  // namespace
}  // namespace kvr::test
