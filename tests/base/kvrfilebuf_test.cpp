/*
 * Drives the file buffer cache against a file held in a vector, so that each transfer with the
 * file can be compared with an expected string. TRecordingCache supplies the cache's virtual hooks
 * for size, reading, writing and limits, logs the requests and can cut transfers short on demand.
 * Tests set up Disk and the limits, call Initialize, which takes in the file size, and then read,
 * write and flush through the public methods. Buffers are numbered from 1, so buffer N covers the
 * 4096 bytes from (N - 1) * 4096.
 */
#include "engine/base/kvrfilebuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

// A cache over a file kept in a vector, recording every transfer with the file below.
class TRecordingCache : public TKVRFileBufferManager {
 public:
  struct TTransfer {
    char Kind;  // 'R' or 'W'
    int64_t Offset;
    int32_t Count;
    bool operator==(const TTransfer&) const = default;
  };

  // Tests change this directly to play a file that already has content or that changes underneath
  // the cache.
  std::vector<uint8_t> Disk;
  std::vector<TTransfer> Log;
  int32_t BlockSize = 4096;
  // Given in bytes: 64 * 4096 allows 64 buffers. A test that wants a smaller cache sets it before
  // Initialize.
  int64_t CacheBytes = 64 * 4096;
  int32_t ShortWrites = 0;  // this many next writes transfer one byte less
  // Unlike ShortWrites this does not count down; each read that has data stays one byte short
  // until the flag is cleared.
  bool ShortReads = false;

  explicit TRecordingCache(size_t DiskSize = 0, uint8_t Fill = 0) : Disk(DiskSize, Fill) {}

  std::string Transfers() const {
    std::string Text;
    // Entries look like "R0:8192 ", and every one ends in a space, which is why the expected
    // strings do too.
    for (const TTransfer& T : Log) Text += std::string(1, T.Kind) + std::to_string(T.Offset) + ":" + std::to_string(T.Count) + " ";
    return Text;
  }

 protected:
  std::u16string GetFileName() override { return u"/db/orders.KVRTbl"; }
  int64_t GetDiskFileSize() override { return static_cast<int64_t>(Disk.size()); }
  int32_t ReadFromFile(int64_t Offset, int32_t Count, void* Buffer) override {
    Log.push_back({'R', Offset, Count});
    // An offset beyond the end would make the difference negative, so it is clamped to zero and
    // the read returns nothing.
    const int64_t Available = std::max<int64_t>(0, static_cast<int64_t>(Disk.size()) - Offset);
    int32_t N = static_cast<int32_t>(std::min<int64_t>(Count, Available));
    if (ShortReads && N > 0) --N;
    std::memcpy(Buffer, Disk.data() + Offset, static_cast<size_t>(N));
    return N;
  }
  int32_t WriteToFile(int64_t Offset, int32_t Count, const void* Buffer) override {
    // The requested count is logged before any shortening, so a failed transfer looks the same in
    // the log as a complete one.
    Log.push_back({'W', Offset, Count});
    int32_t N = Count;
    if (ShortWrites > 0) {
      --ShortWrites;
      --N;
    }
    // Growing the vector fills the new bytes with zeros, so a write far past the end leaves a zero
    // gap on the simulated disk.
    if (Offset + N > static_cast<int64_t>(Disk.size())) Disk.resize(static_cast<size_t>(Offset + N));
    std::memcpy(Disk.data() + Offset, Buffer, static_cast<size_t>(N));
    return N;
  }
  int32_t GetFileBufferBlockSize() override { return BlockSize; }
  int64_t GetMaximumFileBufferSize() override { return CacheBytes; }
  int32_t GetFileBufferFlushAge() override { return 120; }
  bool GetFileBufferFlushDisk() override { return false; }
};

// The message of the engine error Action raises; the code must be 601.
template <class F>
std::string CacheError(F Action) {
  try {
    Action();
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), KVR_ERROR_CORRUPT);
    return E.what();
  }
  ADD_FAILURE() << "no error raised";
  return {};
}

std::vector<uint8_t> Pattern(size_t Count, int Seed) {
  std::vector<uint8_t> Bytes(Count);
  // The values repeat every 251 bytes. 4096 is not a multiple of that, so equal positions in
  // neighbouring blocks hold different bytes and data from the wrong block is noticed.
  for (size_t I = 0; I < Count; ++I) Bytes[I] = static_cast<uint8_t>((I * 7 + Seed) % 251);
  return Bytes;
}

TEST(KvrFileBufferManager, BufferNumbersFollowTheFileSize) {
  struct Case {
    size_t Size;
    int32_t NextNumber;
    int32_t MaxNumberWritten;
  };
  // The size is rounded up to whole buffers: 8193 bytes need three, so the last written number is
  // 3 and the next free one is 4. An empty file has none and starts at 1.
  const Case Cases[] = {{0, 1, 0}, {1, 2, 1}, {4096, 2, 1}, {8192, 3, 2}, {8193, 4, 3}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Size);
    TRecordingCache Cache(C.Size);
    Cache.Initialize();
    EXPECT_EQ(Cache.FileSize(), static_cast<int64_t>(C.Size));
    EXPECT_EQ(Cache.NextNumber(), C.NextNumber);
    EXPECT_EQ(Cache.MaxNumberWritten(), C.MaxNumberWritten);
    EXPECT_EQ(Cache.MaxBufferCount(), 64);
    EXPECT_EQ(Cache.MaxReadAheadBuffers(), 16);
  }
}

TEST(KvrFileBufferManager, AReadSpanningTwoBuffersReadsBothInOneTransfer) {
  TRecordingCache Cache(3 * 4096);
  Cache.Disk = Pattern(3 * 4096, 1);
  Cache.Initialize();
  uint8_t Got[20];
  // Bytes 4090 to 4099 cross the boundary at 4096, so six come from buffer 1 and four from buffer
  // 2.
  EXPECT_EQ(Cache.Read(4090, 10, Got), 10);
  EXPECT_EQ(std::memcmp(Got, Cache.Disk.data() + 4090, 10), 0);
  EXPECT_EQ(Cache.Transfers(), "R0:8192 ") << "buffers 1 and 2 in one read";
  EXPECT_NE(Cache.CachedBuffer(1), nullptr);
  EXPECT_NE(Cache.CachedBuffer(2), nullptr);
  EXPECT_EQ(Cache.CachedBuffer(3), nullptr);
  EXPECT_EQ(Cache.Read(4000, 20, Got), 10 + 10) << "a cached range costs no transfer";
  EXPECT_EQ(Cache.Log.size(), 1u);
  TKVRIOStatistics Stats;
  Cache.GetStatistics(Stats);
  // The first read misses on buffer 1, and that miss loads buffer 2 as well. Buffer 2 then counts
  // as a hit, and so does the second read, which stays inside buffer 1.
  EXPECT_EQ(Stats.Misses, 1);
  EXPECT_EQ(Stats.Hits, 2) << "the second buffer of the read-ahead and the repeated read";
  EXPECT_EQ(Stats.Reads, 1);
  EXPECT_EQ(Stats.BytesRead, 8192);
  EXPECT_EQ(Stats.FileName, u"/db/orders.KVRTbl");
  // The statistics report cache sizes in bytes and not as a number of buffers.
  EXPECT_EQ(Stats.MaxBuffers, 64 * 4096);
  EXPECT_EQ(Stats.AllocatedBuffers, 2 * 4096);
}

TEST(KvrFileBufferManager, ReadsStopAtTheEndOfTheFile) {
  TRecordingCache Cache(5000, 0x11);
  Cache.Initialize();
  std::vector<uint8_t> Got(100, 0);
  // 50 bytes remain after offset 4950, so the count is cut and no error is raised. Starting at or
  // past the end gives 0.
  EXPECT_EQ(Cache.Read(4950, 100, Got.data()), 50);
  EXPECT_EQ(Cache.Read(5000, 100, Got.data()), 0);
  EXPECT_EQ(Cache.Read(9000, 100, Got.data()), 0);
  EXPECT_EQ(Cache.CachedBuffer(2)->BufferStreamUsed(), 904) << "the last buffer is partly used";
}

TEST(KvrFileBufferManager, QueuedBuffersAreWrittenInAscendingRuns) {
  TRecordingCache Cache(8 * 4096);
  Cache.Initialize();
  // The order 7, 3, 4 is deliberately unsorted, so the ascending output below has to come from the
  // flush itself.
  for (int32_t Number : {7, 3, 4}) {
    const uint8_t Byte = static_cast<uint8_t>(Number);
    ASSERT_EQ(Cache.Write(int64_t(Number - 1) * 4096 + 1, 1, &Byte), 1);
  }
  EXPECT_EQ(Cache.WriteBufferCount(), 3);
  // Emptying the log here drops whatever was transferred before the flush.
  Cache.Log.clear();
  EXPECT_TRUE(Cache.Flush());
  EXPECT_EQ(Cache.Transfers(), "W8192:8192 W24576:4096 ") << "3 and 4 as one run, then 7";
  EXPECT_EQ(Cache.WriteBufferCount(), 0);
  EXPECT_EQ(Cache.Disk[2 * 4096 + 1], 3);
  EXPECT_EQ(Cache.Disk[3 * 4096 + 1], 4);
  EXPECT_EQ(Cache.Disk[6 * 4096 + 1], 7);
  TKVRIOStatistics Stats;
  Cache.GetStatistics(Stats);
  EXPECT_EQ(Stats.Writes, 2);
  // One byte changed in each buffer, yet whole blocks are written: three times 4096.
  EXPECT_EQ(Stats.BytesWritten, 3 * 4096);
  EXPECT_EQ(Stats.Flushes, 1);
  EXPECT_FALSE(Cache.Flush()) << "nothing left to write";
  Cache.GetStatistics(Stats);
  EXPECT_EQ(Stats.Flushes, 1) << "an empty flush is not counted";
}

TEST(KvrFileBufferManager, HeldBuffersStayQueued) {
  TRecordingCache Cache(8 * 4096);
  Cache.Initialize();
  const uint8_t Byte = 9;
  Cache.Write(2 * 4096, 1, &Byte);
  Cache.Write(4 * 4096, 1, &Byte);
  // GetBuffer keeps buffer 3 in use until the matching PutBuffer. A flush in between has to pass
  // it over, since its holder may still be changing it, and writes just buffer 5 at offset 16384.
  TKVRFileBuffer* Held = Cache.GetBuffer(3, false, false, 1);
  Cache.Log.clear();
  EXPECT_TRUE(Cache.Flush());
  EXPECT_EQ(Cache.Transfers(), "W16384:4096 ");
  EXPECT_EQ(Cache.WriteBufferCount(), 1);
  EXPECT_TRUE(Held->WriteFlag());
  EXPECT_TRUE(Held->Modified());
  // Once released, the buffer is still queued, so the next flush writes it without a new change.
  Cache.PutBuffer(Held);
  Cache.Log.clear();
  EXPECT_TRUE(Cache.Flush());
  EXPECT_EQ(Cache.Transfers(), "W8192:4096 ");
  EXPECT_EQ(Cache.WriteBufferCount(), 0);
  // Putting back a null buffer is accepted.
  Cache.PutBuffer(nullptr);
}

TEST(KvrFileBufferManager, ACacheOfOneBufferServesAlternatingReads) {
  TRecordingCache Cache(2 * 4096);
  Cache.Disk = Pattern(2 * 4096, 3);
  // The limit equals one block, so each read of the other block has to evict the buffer in place.
  Cache.CacheBytes = 4096;
  Cache.Initialize();
  for (int Round = 0; Round < 4; ++Round) {
    const int64_t Offset = (Round % 2) * 4096 + 100;
    uint8_t Got[8];
    ASSERT_EQ(Cache.Read(Offset, 8, Got), 8);
    EXPECT_EQ(std::memcmp(Got, Cache.Disk.data() + Offset, 8), 0) << Round;
  }
  EXPECT_EQ(Cache.Transfers(), "R0:4096 R4096:4096 R0:4096 R4096:4096 ");
  EXPECT_EQ(Cache.BufferCount(), 1);
  // A dirty buffer is written before its place is taken.
  const uint8_t Byte = 0xEE;
  // The last round left buffer 2 cached, and offset 4096 is its first byte, so this write makes
  // the sole buffer dirty.
  Cache.Write(4096, 1, &Byte);
  Cache.Log.clear();
  uint8_t Got;
  ASSERT_EQ(Cache.Read(0, 1, &Got), 1);
  EXPECT_EQ(Cache.Transfers(), "R0:4096 W4096:4096 ") << "read into scratch, then written out before the buffer is reused";
  EXPECT_EQ(Cache.Disk[4096], 0xEE);
  EXPECT_EQ(Cache.BufferCount(), 1);
}

TEST(KvrFileBufferManager, AWritePastTheEndLeavesAGapOfZerosAndPinsNothing) {
  // Two cached buffers full of other bytes: the buffers the write takes are reused ones.
  TRecordingCache Cache(2 * 4096, 0xAA);
  Cache.CacheBytes = 2 * 4096;
  Cache.Initialize();
  std::vector<uint8_t> Got(8192);
  ASSERT_EQ(Cache.Read(0, 8192, Got.data()), 8192);
  const uint8_t Byte = 0x5C;
  // Offset 20490 lies in buffer 6, which makes the file 20491 bytes long and 7 the next number.
  // Buffers 3 to 5 come into being without having been written.
  ASSERT_EQ(Cache.Write(5 * 4096 + 10, 1, &Byte), 1);
  EXPECT_EQ(Cache.FileSize(), 5 * 4096 + 11);
  EXPECT_EQ(Cache.NextNumber(), 7);
  EXPECT_LE(Cache.BufferCount(), 2);
  // The gap runs from 8192 up to 20490, which is 12298 bytes. It is prefilled with 0xFF so that
  // bytes the read failed to set would show up too.
  std::vector<uint8_t> Gap(3 * 4096 + 10, 0xFF);
  ASSERT_EQ(Cache.Read(2 * 4096, static_cast<int32_t>(Gap.size()), Gap.data()), static_cast<int32_t>(Gap.size()));
  EXPECT_EQ(Gap, std::vector<uint8_t>(Gap.size(), 0)) << "the gap shows stale bytes";
  Cache.Log.clear();
  Cache.Flush();
  // Buffer 6 starts at 20480 and just 11 of its bytes are in use, so the last block goes out
  // short.
  EXPECT_EQ(Cache.Transfers(), "W20480:11 ") << "only the written buffer goes out";
  ASSERT_EQ(Cache.Disk.size(), 5u * 4096 + 11);
  EXPECT_EQ(Cache.Disk[5 * 4096 + 10], 0x5C);
  EXPECT_EQ(std::vector<uint8_t>(Cache.Disk.begin() + 5 * 4096, Cache.Disk.begin() + 5 * 4096 + 10),
            std::vector<uint8_t>(10, 0));
  // Nothing is left dirty and unqueued: every buffer can be reused.
  for (int32_t Number = 1; Number <= 6; ++Number) {
    TKVRFileBuffer* Buffer = Cache.CachedBuffer(Number);
    if (Buffer != nullptr) {
      EXPECT_FALSE(Buffer->Modified() && !Buffer->WriteFlag()) << Number;
    }
  }
  // Buffers 1 and 2 had to give way to the others, so this also checks that they come back from
  // the file unchanged.
  ASSERT_EQ(Cache.Read(0, 8192, Got.data()), 8192);
  EXPECT_EQ(Got, std::vector<uint8_t>(8192, 0xAA));
  EXPECT_LE(Cache.BufferCount(), 2);
}

TEST(KvrFileBufferManager, TheUnusedTailOfTheOldLastBufferJoinsTheFileAsZeros) {
  TRecordingCache Cache(100, 0xAA);
  Cache.Initialize();
  uint8_t Byte;
  ASSERT_EQ(Cache.Read(0, 1, &Byte), 1);
  const uint8_t New = 1;
  // The write lands in buffer 2 and turns bytes 100 to 4095 of buffer 1 into file content,
  // although nobody wrote them.
  ASSERT_EQ(Cache.Write(4096 + 5, 1, &New), 1);
  std::vector<uint8_t> Tail(4096 - 100, 0xFF);
  ASSERT_EQ(Cache.Read(100, static_cast<int32_t>(Tail.size()), Tail.data()), static_cast<int32_t>(Tail.size()));
  EXPECT_EQ(Tail, std::vector<uint8_t>(Tail.size(), 0));
  // The same when the old last buffer is not cached: it comes short from the file below.
  TRecordingCache Cold(100, 0xAA);
  Cold.Initialize();
  // Buffer 1 is read later, when the logical size is already 12289 but the file below still has
  // 100 bytes. That shortfall must be filled with zeros and not be reported as corruption.
  ASSERT_EQ(Cold.Write(3 * 4096, 1, &New), 1);
  ASSERT_EQ(Cold.Read(100, static_cast<int32_t>(Tail.size()), Tail.data()), static_cast<int32_t>(Tail.size()));
  EXPECT_EQ(Tail, std::vector<uint8_t>(Tail.size(), 0));
}

TEST(KvrFileBufferManager, AFailedFlushKeepsItsBuffersQueuedForTheNextOne) {
  TRecordingCache Cache(4 * 4096);
  Cache.Initialize();
  const uint8_t Byte = 7;
  Cache.Write(0, 1, &Byte);
  Cache.Write(3 * 4096, 1, &Byte);
  // Buffers 1 and 4 are not adjacent and form two runs. Failing the first write ends the flush
  // before the second run is tried.
  Cache.ShortWrites = 1;
  const std::string Message = CacheError([&] { Cache.Flush(); });
  EXPECT_EQ(Message,
            "Kestrel Error #601 The file /db/orders.KVRTbl is corrupt (Error flushing file blocks from cache to disk - "
            "Offset: 0 Requested: 4096 Actual: 4095)");
  EXPECT_EQ(Cache.WriteBufferCount(), 2) << "unwritten buffers left the queue and would never be written";
  EXPECT_TRUE(Cache.CachedBuffer(1)->Modified());
  Cache.Log.clear();
  EXPECT_TRUE(Cache.Flush());
  // The retry starts again from the first run and does not resume after it, because no buffer had
  // been marked as written.
  EXPECT_EQ(Cache.Transfers(), "W0:4096 W12288:4096 ");
  EXPECT_EQ(Cache.WriteBufferCount(), 0);
}

TEST(KvrFileBufferManager, AShortReadOfTheFileIsCorruption) {
  TRecordingCache Cache(12288);
  Cache.Initialize();
  // The file has 12288 bytes, so 8192 from offset 4096 should be there in full. A result of 8191
  // contradicts the known size and is therefore an error, unlike a read that reaches the end of
  // the file.
  Cache.ShortReads = true;
  uint8_t Got[8192];
  EXPECT_EQ(CacheError([&] { Cache.Read(4096, 8192, Got); }),
            "Kestrel Error #601 The file /db/orders.KVRTbl is corrupt (Error reading file blocks into cache - "
            "Size: 12288 Offset: 4096 Requested: 8192 Actual: 8191)");
  Cache.ShortReads = false;
  EXPECT_EQ(Cache.Read(4096, 8192, Got), 8192) << "the failed read-ahead left nothing behind";
  // Numbering starts at 1, so 0 is rejected before any transfer.
  EXPECT_EQ(CacheError([&] { Cache.GetBuffer(0, false, false, 1); }),
            "Kestrel Error #601 The file /db/orders.KVRTbl is corrupt (Invalid file block number specified for "
            "retrieval from cache)");
}

TEST(KvrFileBufferManager, HitRatioOfARepeatedRead) {
  TRecordingCache Cache(4096);
  Cache.Initialize();
  uint8_t Got;
  Cache.Read(0, 1, &Got);
  Cache.Read(0, 1, &Got);
  TKVRIOStatistics Stats;
  Cache.GetStatistics(Stats);
  EXPECT_EQ(Stats.Hits, 1);
  EXPECT_EQ(Stats.Misses, 1);
  // One hit in two requests is a ratio of one half, held as 5000 ten-thousandths.
  EXPECT_EQ(Stats.HitRatio, Currency::FromRaw(5000));
}

TEST(KvrFileBufferManager, UpdateFileSizeDropsTheBuffersAndRereadsTheSize) {
  TRecordingCache Cache(4096);
  Cache.Initialize();
  const uint8_t Byte = 1;
  Cache.Write(0, 1, &Byte);
  // Flushing first means that no unwritten change remains when UpdateFileSize drops the buffers.
  Cache.Flush();
  Cache.Disk.resize(10000);
  Cache.UpdateFileSize();
  EXPECT_EQ(Cache.BufferCount(), 0);
  EXPECT_EQ(Cache.FileSize(), 10000);
  // 10000 bytes round up to three buffers, so the next number is 4.
  EXPECT_EQ(Cache.NextNumber(), 4);
  EXPECT_EQ(Cache.MaxNumberWritten(), 3);
  // After Reset the cache counts as uninitialized, and Initialize has to be called before it is
  // used again.
  Cache.Reset();
  EXPECT_FALSE(Cache.Initialized());
  Cache.Initialize();
  EXPECT_TRUE(Cache.Initialized());
}

}  // namespace
}  // namespace kvr
