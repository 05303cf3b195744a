/*
 * Checks how byte values are stored as chains of numbered blocks and read back. The fixture writes
 * values through one session, then looks either at the raw bytes in the file or at what a read
 * returns. To test error handling and verification it alters block headers through the cache, and
 * to test sharing it opens further sessions on the same table and files. The last test goes one
 * layer up and stores values through a row's column, compressed and not.
 */
#include "engine/storage/kvrblobfile.h"

#include <gtest/gtest.h>

#include <random>

#include "blob_fixtures.h"
#include "engine/values/kvrnavigate.h"

namespace kvr::test {
namespace {

// Blocks of 64 bytes: 47 data bytes in a first block, 55 in a continuation block.
constexpr int32_t BlockSize = 64;

// Starts with a newly created blob file, so the first block written is number 1 and the tests can
// name blocks by fixed numbers.
class BlobFileTest : public ::testing::Test {
 protected:
  BlobFileTest() { S.Create(); }

  // Stores Bytes under Version through BlockNumber as one change.
  void Write(TBlobSession& Session, int32_t Version, int32_t& BlockNumber, const TKVRBytes& Bytes) {
    // BlockNumber goes in and out: 0 starts a new chain and comes back as its first block, while
    // another number has that chain rewritten.
    TKVRMemoryStream M;
    SetBytes(M, Bytes);
    Session.Change([&] { Session.Blobs.WriteStream(Version, BlockNumber, M); });
  }
  int32_t Write(int32_t Version, const TKVRBytes& Bytes) {
    int32_t Number = 0;
    Write(S, Version, Number, Bytes);
    return Number;
  }
  TKVRBytes Read(TBlobSession& Session, int32_t Version, int32_t BlockNumber) {
    TKVRMemoryStream M;
    Session.Blobs.ReadStream(Version, BlockNumber, M);
    return BytesOf(M);
  }
  // Block N's bytes as stored in the file.
  TKVRBytes Block(int32_t N) {
    // Block 1 starts at 4096, so block 3 starts at 4096 + 2 * 64 = 4224. The block must already
    // lie whole in the file, because the copied range is not checked against the file's size.
    const TKVRBytes B = FileBytes(Files, S.Blobs.FullFileName());
    const size_t At = 4096 + static_cast<size_t>(N - 1) * BlockSize;
    return TKVRBytes(B.begin() + static_cast<std::ptrdiff_t>(At), B.begin() + static_cast<std::ptrdiff_t>(At + BlockSize));
  }
  // A verification finding as logged.
  std::string Finding(const std::string& Text, const std::string& Fix) {
    return "Verification error for the T table file " + U8(S.Blobs.FullFileName()) + " (" + Text + ") - " + Fix;
  }
  // Changes block N through the cache and writes it.
  template <class F>
  void Damage(int32_t N, F Action) {
    // The block is held from GetBlock to PutBlock. Marking it modified is what makes the change
    // count as one to be written, and running inside Change gets it to the file before the next
    // raw read.
    S.Change([&] {
      TKVRBlobBlock* B = S.Blobs.GetBlock(N, false, 1);
      Action(*B);
      B->SetModified(true);
      S.Blobs.PutBlock(B);
    });
  }

  // The session is built from the table and the file manager, so it is declared after them: it is
  // constructed last and destroyed first.
  TTestFileManager Files;
  TTestTable Table;
  TBlobSession S{Table, Files, BlockSize};
};

TEST_F(BlobFileTest, FirstAndContinuationBlocksHaveTheirHeadersInPlace) {
  // 48 bytes is the smallest value that needs a second block: 47 fill the first and one is left
  // over.
  TKVRBytes Value = Pattern(48, 1);
  EXPECT_EQ(Write(2, Value), 1);
  EXPECT_EQ(S.Blobs.LastNumber(), 2);
  EXPECT_EQ(Files.FileSize(S.Blobs.FullFileName(), {}), 4096 + 2 * BlockSize);
  const TKVRBytes First = Block(1);
  // Next 2, type 1, version 2, total size 48, size 47, data from 17.
  EXPECT_EQ(Hex(First.data(), 17), "02 00 00 00 01 02 00 00 00 30 00 00 00 2F 00 00 00");
  EXPECT_EQ(TKVRBytes(First.begin() + 17, First.end()), TKVRBytes(Value.begin(), Value.begin() + 47));
  const TKVRBytes Second = Block(2);
  // Next 0, type 0, size 1, data from 9, the rest unused.
  EXPECT_EQ(Hex(Second.data(), 10), "00 00 00 00 00 01 00 00 00 " + Hex(&Value[47], 1));
  EXPECT_EQ(TKVRBytes(Second.begin() + 10, Second.end()), TKVRBytes(BlockSize - 10, 0));
  // The header: the common 54 bytes, then padding to 56.
  const TKVRBytes Header = FileBytes(Files, S.Blobs.FullFileName());
  EXPECT_EQ(IntAt(Header, 49), 3);  // next number
  EXPECT_EQ(S.Blobs.ActualHeaderSize(), 56);
  EXPECT_EQ(Header[54], 0);
  EXPECT_EQ(Header[55], 0);
}

TEST_F(BlobFileTest, BlockCountFollowsTheDataAreas) {
  struct TCase {
    size_t Size;
    int32_t Blocks;
  };
  // 47 bytes in the first block, 55 in each continuation block.
  const TCase Cases[] = {{1, 1}, {47, 1}, {48, 2}, {102, 2}, {103, 3}, {47 + 55 * 20 + 1, 22}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Size);
    const int32_t Before = S.Blobs.LastNumber();
    const TKVRBytes Value = Pattern(C.Size, static_cast<uint8_t>(C.Size));
    const int32_t Number = Write(1, Value);
    EXPECT_EQ(Number, Before + 1);
    EXPECT_EQ(S.Blobs.LastNumber() - Before, C.Blocks);
    EXPECT_EQ(Read(S, 1, Number), Value);
    // Another session reads it from disk.
    TBlobSession R(Table, Files, BlockSize);
    R.Open();
    EXPECT_EQ(Read(R, 1, Number), Value);
  }
}

TEST_F(BlobFileTest, RewritingShorterKeepsTheChainAndLongerReusesIt) {
  const int32_t Number = Write(3, Pattern(200, 1));  // 47 + 55 + 55 + 43: four blocks
  ASSERT_EQ(S.Blobs.LastNumber(), 4);
  int32_t Same = Number;
  // Only the total size tells a reader where the value ends. The three linked blocks behind the
  // first hold no part of the 10 bytes but stay available for a later, longer value.
  Write(S, 4, Same, Pattern(10, 2));
  EXPECT_EQ(Same, Number);
  EXPECT_EQ(S.Blobs.LastNumber(), 4);
  EXPECT_EQ(IntAt(Block(1), 0), 2);  // the tail stays linked
  EXPECT_EQ(IntAt(Block(1), 9), 10);
  EXPECT_EQ(Read(S, 4, Number), Pattern(10, 2));
  // The four old blocks hold 47 + 3 * 55 = 212 bytes, so the remaining 38 go to a new fifth block.
  Write(S, 5, Same, Pattern(250, 3));  // five blocks: one appended behind the old tail
  EXPECT_EQ(S.Blobs.LastNumber(), 5);
  EXPECT_EQ(Read(S, 5, Number), Pattern(250, 3));
}

TEST_F(BlobFileTest, EmptyValueWritesNothingWithoutAChainAndZeroTotalWithOne) {
  // Stored starts at -1 so that the 0 expected below can only come from the call.
  int32_t Number = 0, Stored = -1;
  TKVRMemoryStream Empty;
  S.Change([&] { S.Blobs.WriteValue(1, Number, Empty, 0, S.Owner.Scratch, Stored); });
  EXPECT_EQ(Number, 0);
  EXPECT_EQ(Stored, 0);
  EXPECT_EQ(S.Blobs.LastNumber(), 0);
  // 56 bytes is the header alone: without a block the file does not even reach 4096, where blocks
  // begin.
  EXPECT_EQ(Files.FileSize(S.Blobs.FullFileName(), {}), 56);

  Number = Write(1, Pattern(100, 1));
  S.Change([&] { S.Blobs.WriteValue(2, Number, Empty, 6, S.Owner.Scratch, Stored); });
  EXPECT_EQ(Number, 1);
  EXPECT_EQ(Stored, 0);
  // The emptied chain keeps its first block and its link to block 2, takes the new version 2, and
  // has both total size and size set to 0.
  EXPECT_EQ(Hex(Block(1).data(), 17), "02 00 00 00 01 02 00 00 00 00 00 00 00 00 00 00 00");
  TKVRMemoryStream M;
  // The stream is filled beforehand so that a size of 0 proves the read emptied it.
  SetBytes(M, Pattern(5, 9));
  S.Blobs.ReadValue(2, Number, M, true, S.Owner.Scratch);
  EXPECT_EQ(M.Size(), 0);
}

TEST_F(BlobFileTest, AChainOfAnotherVersionOrPastTheFileIsADeletedRow) {
  const int32_t Number = Write(7, Pattern(60, 1));
  // 60 bytes take blocks 1 and 2. Start 1 is asked for with version 8 although it holds 7, and
  // start 3 lies past the last block. Both give the same error, and the stream's earlier bytes are
  // gone even though the read failed.
  for (int32_t Start : {Number, 3}) {
    SCOPED_TRACE(Start);
    TKVRMemoryStream M;
    SetBytes(M, Pattern(5, 1));
    std::u16string Message;
    EXPECT_EQ(ErrorOf([&] { S.Blobs.ReadStream(Start == Number ? 8 : 7, Start, M); }, &Message), KVR_ERROR_ROW_DELETED);
    EXPECT_EQ(U8(Message), "The row has been deleted since last cached for the table T");
    EXPECT_EQ(M.Size(), 0);
  }
}

TEST_F(BlobFileTest, WrongBlockTypesAndShortChainsAreCorrupt) {
  const int32_t Number = Write(1, Pattern(120, 1));  // three blocks
  std::u16string Message;
  // A continuation block marked as a first block.
  Damage(2, [](TKVRBlobBlock& B) { B.SetBlockType(btFirst); });
  TKVRMemoryStream M;
  EXPECT_EQ(ErrorOf([&] { S.Blobs.ReadStream(1, Number, M); }, &Message), KVR_ERROR_CORRUPT);
  EXPECT_EQ(U8(Message), "The table T is corrupt (Invalid BLOB block type found)");
  int32_t Again = Number;
  // The new value has the same length, so writing it has to pass through block 2 and meets the
  // wrong type there.
  EXPECT_EQ(ErrorOf([&] { Write(S, 1, Again, Pattern(120, 2)); }), KVR_ERROR_CORRUPT);
  // The start of a chain marked as a continuation block, read and rewritten.
  Damage(2, [](TKVRBlobBlock& B) { B.SetBlockType(btContinuation); });
  Damage(1, [](TKVRBlobBlock& B) { B.SetBlockType(btContinuation); });
  EXPECT_EQ(ErrorOf([&] { S.Blobs.ReadStream(1, Number, M); }, &Message), KVR_ERROR_CORRUPT);
  EXPECT_EQ(U8(Message), "The table T is corrupt (Invalid BLOB block type found)");
  // Ten bytes would fit in block 1 alone, so this failure comes from checking the start block
  // itself.
  EXPECT_EQ(ErrorOf([&] { Write(S, 1, Again, Pattern(10, 2)); }), KVR_ERROR_CORRUPT);
  // A chain that ends before its total size.
  Damage(1, [](TKVRBlobBlock& B) {
    B.SetBlockType(btFirst);
    B.SetVersion(1);
    B.SetTotalSize(120);
    B.SetSize(47);
  });
  // With the link cut, the chain can supply at most 47 + 55 = 102 of the 120 bytes promised.
  Damage(2, [](TKVRBlobBlock& B) { B.SetNextNumber(0); });
  EXPECT_EQ(ErrorOf([&] { S.Blobs.ReadStream(1, Number, M); }, &Message), KVR_ERROR_CORRUPT);
  EXPECT_EQ(U8(Message), "The table T is corrupt (Cannot find BLOB block during retrieval from cache)");
  // A chain that loops without ever holding its total size ends too.
  Damage(2, [](TKVRBlobBlock& B) {
    B.SetNextNumber(2);
    B.SetSize(0);
  });
  EXPECT_EQ(ErrorOf([&] { S.Blobs.ReadStream(1, Number, M); }, &Message), KVR_ERROR_CORRUPT);
  EXPECT_EQ(U8(Message), "The table T is corrupt (Cannot find BLOB block during retrieval from cache)");
  // Every block was given back.
  for (int32_t N = 1; N <= S.Blobs.LastNumber(); ++N) {
    if (TKVRTableFileBuffer* B = S.Blobs.LookupBuffer(N)) {
      EXPECT_EQ(B->UseCount(), 0) << N;
    }
  }
}

TEST_F(BlobFileTest, VerifyCutsALoopOnceAndRepairClearsIt) {
  Write(1, Pattern(80, 1));  // blocks 1 -> 2
  Damage(2, [](TKVRBlobBlock& B) { B.SetNextNumber(1); });
  bool Found = false;
  // Without repair the loop is only reported, so the next run finds it again.
  EXPECT_TRUE(S.Blobs.Verify(Found, false));
  EXPECT_TRUE(Found);
  ASSERT_EQ(S.Owner.Messages.size(), 1u);
  EXPECT_EQ(U8(S.Owner.Messages[0]), Finding("Recursive next BLOB block pointer (1)", "Not Fixed"));
  EXPECT_EQ(U8(S.Owner.StatusMessages.at(0)), "0:Verifying BLOBs (structure-only)");
  // Progress per chain start: block 2 belongs to the chain of block 1.
  EXPECT_EQ(S.Owner.Progress, (std::vector<int32_t>{50}));
  Found = false;
  // A repair alters blocks, so it runs inside a change, unlike the runs that only report.
  S.Change([&] { EXPECT_TRUE(S.Blobs.Verify(Found, true)); });
  EXPECT_TRUE(Found);
  EXPECT_EQ(U8(S.Owner.Messages.back()), Finding("Recursive next BLOB block pointer (1)", "Fixed"));
  EXPECT_EQ(IntAt(Block(2), 0), 0);
  Found = false;
  S.Owner.Messages.clear();
  EXPECT_TRUE(S.Blobs.Verify(Found, false));
  EXPECT_FALSE(Found);
  EXPECT_TRUE(S.Owner.Messages.empty());
  // Only the link back to block 1 was cut. The sizes 47 and 33 still add up to the total of 80, so
  // the value survives the repair.
  EXPECT_EQ(Read(S, 1, 1), Pattern(80, 1));
}

TEST_F(BlobFileTest, VerifyChecksTypesSizesPointersAndTotals) {
  Write(1, Pattern(80, 1));   // 1 -> 2
  Write(1, Pattern(20, 2));   // 3
  // One fault of each kind: a size above the 55 a continuation block can hold, a pointer past the
  // last block, 3, and two totals that disagree with their chains.
  Damage(2, [](TKVRBlobBlock& B) { B.SetSize(99); });
  Damage(3, [](TKVRBlobBlock& B) {
    B.SetNextNumber(77);
    B.SetTotalSize(30);
  });
  Damage(1, [](TKVRBlobBlock& B) { B.SetTotalSize(500); });
  bool Found = false;
  S.Change([&] { EXPECT_TRUE(S.Blobs.Verify(Found, true)); });
  std::vector<std::string> Texts;
  for (const std::u16string& M : S.Owner.Messages) Texts.push_back(U8(M));
  // Findings come in chain order, not in the order of the damage, and sizes and pointers come
  // before the total that depends on them. Comparing the whole list also rules out extra findings.
  EXPECT_EQ(Texts, (std::vector<std::string>{Finding("Invalid BLOB block 2 size (99) for start BLOB block 1", "Fixed"),
                                             Finding("Invalid total size (500) for start BLOB block 1", "Fixed"),
                                             Finding("Invalid next BLOB block pointer (77)", "Fixed"),
                                             Finding("Invalid total size (30) for start BLOB block 3", "Fixed")}));
  // The true size of block 2, 33, is lost, so it is cut to 55 and the total becomes 102 rather
  // than the original 80.
  EXPECT_EQ(IntAt(Block(1), 9), 47 + 55);
  EXPECT_EQ(IntAt(Block(2), 5), 55);
  EXPECT_EQ(IntAt(Block(3), 0), 0);
  EXPECT_EQ(IntAt(Block(3), 9), 20);
}

TEST_F(BlobFileTest, AReadThatMeetsAnotherSessionsChangeStartsAgainAtTheFirstBlock) {
  const int32_t Number = Write(1, Pattern(150, 1));  // three blocks
  for (int32_t At : {1, 2}) {
    SCOPED_TRACE(At);
    TBlobSession Other(Table, Files, BlockSize);
    Other.Open();
    // The replacement has the same version and length as the old value, so neither could reveal a
    // result mixed from the two.
    const TKVRBytes Replacement = Pattern(150, static_cast<uint8_t>(10 + At));
    // The change lands at the cache miss of the first block, or of the second.
    S.Blobs.DiscardBuffers(false);
    S.Owner.Checks = 0;
    S.Owner.InterfereAt = At;
    S.Owner.Interfere = [&] {
      int32_t Same = Number;
      Write(Other, 1, Same, Replacement);
    };
    // When the change lands at the second block, the first has already been read with its old
    // bytes. Only starting again gives the replacement whole.
    EXPECT_EQ(Read(S, 1, Number), Replacement);
    EXPECT_FALSE(S.Owner.Interfere);
  }
}

// Random values through a row's BLOB column at every compression level: the value comes back, and
// the row keeps the size of the bytes stored.
TEST(BlobValueTest, RandomValuesRoundTripThroughARowAtEveryLevel) {
  TTestFileManager Files;
  TTestTable Table;
  TKVRColumn* Photo = Table.AddColumn(u"Photo", dtLargeObject, subBLOB);
  TBlobSession S(Table, Files, 4096);
  S.Create();
  // A fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937 Random(20261217);
  // With blocks of 4096 bytes, 4079 = 4096 - 17 just fills a first block and 4080 spills one byte
  // into a second, as far as the value is stored uncompressed.
  const size_t Sizes[] = {0, 1, 4079, 4080, 70000, 1 << 20};
  for (int32_t Level = 0; Level <= 9; ++Level) {
    Photo->SetBlobCompression(Level);
    for (size_t Size : Sizes) {
      SCOPED_TRACE(testing::Message() << "level " << Level << " size " << Size);
      // A small alphabet, so that compressing shrinks the value.
      TKVRBytes Value(Size);
      for (uint8_t& B : Value) B = static_cast<uint8_t>('a' + Random() % 4);
      auto& V = S.Nav().RowValues();
      V.Clear();
      V.Items(0)->SetAsInteger(S.Rows.GetLastRowID());
      V.Items(1)->SetAsBytes(Value);
      int32_t Number = 0, Counter = 0;
      S.Change([&] { S.Nav().Insert(S.Rows.GetLastVersion(), V, Number, Counter); });
      // A new session for each value reads the row and its blob from the files, not from the
      // writer's cache.
      TBlobSession R(Table, Files, 4096);
      R.Open();
      bool Changes = false;
      ASSERT_TRUE(R.Nav().Last(Changes));
      TKVRRowValue* Read = R.Nav().RowValues().Items(1);
      EXPECT_EQ(Read->AsBytes(), Value);
      const int32_t Block = Read->BlobBlockNumber();
      // An empty value has no chain, so its block number is 0 and there are no stored bytes to
      // compare below.
      if (Size == 0) {
        EXPECT_EQ(Block, 0);
        continue;
      }
      // The chain can only be read under the version it was written with, which is taken from the
      // row here before the row is given back.
      TKVRRowsetRow* Row = R.Rows.GetRow(Number, false, ndNone, 1);
      const int32_t Version = Row->Version();
      R.Rows.PutRow(Row);
      TKVRMemoryStream Stored;
      // Reading the chain directly returns the bytes as stored, still compressed, while AsBytes
      // above returned the original value.
      R.Blobs.ReadStream(Version, Block, Stored);
      EXPECT_EQ(Read->BlobSize(), Stored.Size());
      if (Level == 0) {
        EXPECT_EQ(Stored.Size(), static_cast<int64_t>(Size));
      } else if (Size > 1000) {
        // Four equally likely letters carry two bits per byte, about a quarter of the size, so
        // half leaves ample room. Tiny values are left out because compression overhead can
        // outweigh the gain.
        EXPECT_LT(Stored.Size(), static_cast<int64_t>(Size) / 2);
      }
    }
  }
}

}  // namespace
}  // namespace kvr::test
