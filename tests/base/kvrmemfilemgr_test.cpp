/*
 * Exercises files whose contents live in 16384-byte memory blocks, through their manager, their
 * streams and the file objects themselves. A write adds the blocks its range needs, growing the
 * size exposes bytes that must read as zeros, and shrinking keeps the blocks until the size
 * becomes 0. The tests therefore compare two numbers, the file's size and its total storage, and
 * place ranges on both sides of block boundaries. Later tests cover access by address without
 * copying, failed writes, the life of a file beyond its streams, and concurrent writers.
 */
#include "engine/base/kvrmemfilemgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrstrlist.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

class KvrMemoryFiles : public ::testing::Test {
 protected:
  // The framework builds a new fixture for each test, so the manager starts with no files and
  // names such as /mem/t can be reused between tests.
  void SetUp() override { Manager.Initialize(); }

  // The cast is unchecked: Stream must come from Manager, whose file objects are memory files.
  TKVRMemoryFile& FileOf(TKVRFileStream& Stream) { return static_cast<TKVRMemoryFile&>(*Stream.FileObject()); }

  // Count bytes of Stream's file from Offset, read straight from the file object.
  static TKVRBytes ReadAt(TKVRFile& File, int64_t Offset, int32_t Count) {
    // The buffer starts as 0xAA, so bytes that a read counts but does not store cannot pass for
    // zeros. The result is then cut to the count returned, which makes a short read visible as a
    // shorter vector and a failed one as an empty vector.
    TKVRBytes Bytes(static_cast<size_t>(Count), 0xAA);
    const int32_t Got = File.Read(Offset, Count, Bytes, 0);
    Bytes.resize(static_cast<size_t>(Got < 0 ? 0 : Got));
    return Bytes;
  }
  static bool AllZero(const TKVRBytes& Bytes) {
    for (uint8_t B : Bytes)
      if (B != 0) return false;
    return true;
  }
  // Neighbouring bytes differ by 13 modulo 256, so a copy shifted by one byte is noticed. Seed 250
  // gives 250, 7, 20.
  static TKVRBytes Pattern(int32_t Count, uint8_t Seed) {
    TKVRBytes Bytes(static_cast<size_t>(Count));
    for (int32_t I = 0; I < Count; ++I) Bytes[static_cast<size_t>(I)] = static_cast<uint8_t>(Seed + I * 13);
    return Bytes;
  }

  TKVRMemoryFileManager Manager;
};

TEST_F(KvrMemoryFiles, TheManagerKeepsItsFilesInTheListOnly) {
  EXPECT_TRUE(Manager.ExclusiveFileAccess());
  EXPECT_TRUE(Manager.VirtualOnly());
  EXPECT_TRUE(Manager.CaseInsensitive());
  EXPECT_EQ(Manager.MaximumFileSize(), 2000000000);
  EXPECT_EQ(Manager.MaximumLockedFileSize(), 2000000000);
  EXPECT_FALSE(Manager.FileExists(u"/mem/none", {}));
  // Reaching the line after OpenFile is itself a failure. The handler compares the complete
  // message, so the error number and the file's name are both part of what is checked.
  try {
    Manager.OpenFile(u"/mem/none", {});
    ADD_FAILURE() << "opened a file that does not exist";
  } catch (const EKVRException& E) {
    EXPECT_STREQ(E.what(), "Kestrel Error #600 File manager error (File /mem/none not found)");
  }
}

TEST_F(KvrMemoryFiles, WritingPastTheFirstBlockAppendsZeroedBlocks) {
  auto Stream = Manager.CreateFile(u"/mem/t", {});
  TKVRMemoryFile& File = FileOf(*Stream);
  EXPECT_EQ(File.FileSize(), 0);
  EXPECT_EQ(File.TotalBufferSize(), 0) << "a new file has no storage";

  const uint8_t One = 0x5A;
  // Offset 16384 is the first byte of the second block, so this single byte needs two blocks,
  // 32768 bytes of storage, and leaves the whole first block as a gap.
  EXPECT_EQ(File.Write(16384, 1, &One), 1);
  EXPECT_EQ(File.FileSize(), 16385);
  EXPECT_EQ(File.TotalBufferSize(), 32768);
  EXPECT_TRUE(AllZero(ReadAt(File, 0, 16384)));
  // Ten bytes are asked for but the file ends at 16385, so just the one written comes back,
  // although the block has room for more.
  EXPECT_EQ(ReadAt(File, 16384, 10), TKVRBytes{0x5A});

  File.SetFileSize(100);
  EXPECT_EQ(File.FileSize(), 100);
  EXPECT_EQ(File.TotalBufferSize(), 32768) << "shrinking keeps the blocks";
  File.SetFileSize(0);
  EXPECT_EQ(File.TotalBufferSize(), 0) << "size 0 frees them";
}

// A writer filling pieces in place sees each piece at its own offset, a piece across two blocks
// included, and the file reads back exactly what a plain write would have left.
TEST_F(KvrMemoryFiles, PiecesWrittenInPlaceReadBackAsAPlainWriteWould) {
  struct TCase {
    int64_t Offset;
    int32_t Count;
    int32_t Piece;
  };
  // The third case has a piece over a boundary: 16000 to 16999 crosses 16384, yet the callback
  // must still get 1000 contiguous bytes to fill. The second starts at an odd offset within one
  // block, and the last lies wholly in the third block.
  const TCase Cases[] = {{0, 16384, 4096}, {54, 3 * 4096, 4096}, {16000, 2 * 1000, 1000}, {40000, 8192, 8192}};
  struct TFill {
    const TKVRBytes* Data;
    int32_t Piece;
    std::vector<int32_t> Seen;
  };
  for (const TCase& Case : Cases) {
    // The name is the same in every round. Creating it again empties the file left by the previous
    // case, so the size and the gap are those of the current case alone.
    auto Stream = Manager.CreateFile(u"/mem/p", {});
    TKVRMemoryFile& File = FileOf(*Stream);
    const uint8_t Head = 0x11;
    // A byte at offset 0 gives the file a block before the write in place, so that write must work
    // with existing storage as well as add new blocks.
    ASSERT_EQ(File.Write(0, 1, &Head), 1);
    const TKVRBytes Data = Pattern(Case.Count, 3);
    TFill Fill{&Data, Case.Piece, {}};
    ASSERT_TRUE(File.WriteInPlace(Case.Offset, Case.Count, Case.Piece,
                                  [](void* Context, int32_t I, uint8_t* At) {
                                    auto& F = *static_cast<TFill*>(Context);
                                    F.Seen.push_back(I);
                                    std::memcpy(At, F.Data->data() + static_cast<size_t>(I) * F.Piece,
                                                static_cast<size_t>(F.Piece));
                                  },
                                  &Fill))
        << Case.Offset;
    // The callback must run once for each piece, in ascending order: 12288 bytes in pieces of 4096
    // give 0, 1, 2.
    std::vector<int32_t> Expected(static_cast<size_t>(Case.Count / Case.Piece));
    for (size_t I = 0; I < Expected.size(); ++I) Expected[I] = static_cast<int32_t>(I);
    EXPECT_EQ(Fill.Seen, Expected) << Case.Offset;
    const int64_t End = Case.Offset + Case.Count;
    EXPECT_EQ(File.FileSize(), std::max<int64_t>(End, 1)) << Case.Offset;
    EXPECT_EQ(ReadAt(File, Case.Offset, Case.Count), Data) << Case.Offset;
    // Byte 0 holds Head, so the gap to check begins at 1. For offset 54 it is 53 bytes long.
    if (Case.Offset > 1) {
      EXPECT_TRUE(AllZero(ReadAt(File, 1, static_cast<int32_t>(Case.Offset - 1)))) << Case.Offset;
    }
    const int64_t Storage = File.TotalBufferSize();
    // Raising the size to the full storage adds no data but makes the rest of the last block
    // readable, which shows whether the bytes behind the pieces were cleared.
    File.SetFileSize(Storage);
    EXPECT_TRUE(AllZero(ReadAt(File, End, static_cast<int32_t>(Storage - End)))) << "past the pieces " << Case.Offset;
  }
  auto Stream = Manager.CreateFile(u"/mem/q", {});
  // A refused range must be rejected before the first piece is filled, so any call of this
  // callback fails the test.
  const auto Never = [](void*, int32_t, uint8_t*) { ADD_FAILURE() << "filled a refused range"; };
  EXPECT_FALSE(FileOf(*Stream).WriteInPlace(-1, 10, 10, Never, nullptr));
  EXPECT_FALSE(FileOf(*Stream).WriteInPlace(0, 10, 4, Never, nullptr)) << "not whole pieces";
  EXPECT_EQ(FileOf(*Stream).FileSize(), 0);
}

// New storage is not cleared where a write fills it at once; every other byte of it reads as zero
// when the file grows over it.
TEST_F(KvrMemoryFiles, NewStorageAroundAWriteReadsAsZerosWhenTheFileGrows) {
  struct TCase {
    int64_t Offset;
    int32_t Count;
  };
  // These leave unwritten bytes in different places: behind the data, on both sides of it, around
  // a boundary (16380 puts 4 bytes in one block and 6 in the next), and in whole blocks before it,
  // two of them for offset 40000.
  const TCase Cases[] = {{0, 10}, {100, 10}, {16380, 10}, {5000, 20000}, {16384, 16384}, {40000, 1}};
  for (const TCase& Case : Cases) {
    auto Stream = Manager.CreateFile(u"/mem/g", {});
    TKVRMemoryFile& File = FileOf(*Stream);
    const TKVRBytes Data = Pattern(Case.Count, 7);
    ASSERT_EQ(File.Write(Case.Offset, Case.Count, Data, 0), Case.Count);
    const int64_t End = Case.Offset + Case.Count;
    const int64_t Storage = File.TotalBufferSize();
    ASSERT_EQ(Storage % 16384, 0);
    ASSERT_GE(Storage, End);
    File.SetFileSize(Storage);
    EXPECT_TRUE(AllZero(ReadAt(File, 0, static_cast<int32_t>(Case.Offset)))) << Case.Offset;
    EXPECT_EQ(ReadAt(File, Case.Offset, Case.Count), Data) << Case.Offset;
    EXPECT_TRUE(AllZero(ReadAt(File, End, static_cast<int32_t>(Storage - End)))) << Case.Offset;
    // The stream is closed and the file deleted so that the next case gets a new file without
    // storage. Reused blocks would not show whether new ones are cleared.
    Stream.reset();
    Manager.DeleteFile(u"/mem/g");
  }
}

TEST_F(KvrMemoryFiles, CopiesAcrossBlockBoundaries) {
  auto Stream = Manager.CreateFile(u"/mem/t", {});
  TKVRMemoryFile& File = FileOf(*Stream);
  struct Case {
    int64_t Offset;
    int32_t Count;
  };
  // Inside one block, across one boundary, across several, and ending exactly on one.
  const Case Cases[] = {{0, 10}, {16380, 10}, {5000, 50000}, {16384, 16384}, {49151, 2}, {100000, 1}};
  for (const Case& C : Cases) {
    const TKVRBytes Data = Pattern(C.Count, static_cast<uint8_t>(C.Offset));
    ASSERT_EQ(File.Write(C.Offset, C.Count, Data, 0), C.Count);
    EXPECT_EQ(ReadAt(File, C.Offset, C.Count), Data) << C.Offset;
    // The address forms move the same bytes.
    TKVRBytes Back(static_cast<size_t>(C.Count));
    EXPECT_EQ(File.Read(C.Offset, C.Count, Back.data()), C.Count);
    EXPECT_EQ(Back, Data);
  }
  EXPECT_EQ(File.FileSize(), 100001);
  // 100001 bytes do not fit six blocks (98304), so a seventh is needed; the earlier, smaller
  // writes leave no extra storage.
  EXPECT_EQ(File.TotalBufferSize(), 7 * 16384);

  // A write through the array form at an offset inside the caller's array.
  const TKVRBytes Source = {9, 8, 7, 6, 5};
  // The last argument is an index into the array, not the file: 7, 6, 5 are taken from index 2.
  // The first lands on the last byte of block one, the other two in block two.
  EXPECT_EQ(File.Write(16383, 3, Source, 2), 3);
  EXPECT_EQ(ReadAt(File, 16383, 3), (TKVRBytes{7, 6, 5}));
  TKVRBytes Into(6, 0xEE);
  EXPECT_EQ(File.Read(16383, 3, Into, 3), 3);
  EXPECT_EQ(Into, (TKVRBytes{0xEE, 0xEE, 0xEE, 7, 6, 5}));
}

TEST_F(KvrMemoryFiles, ReadsOutOfRangeAreShortOrEmpty) {
  auto Stream = Manager.CreateFile(u"/mem/t", {});
  TKVRMemoryFile& File = FileOf(*Stream);
  // The file ends 34 bytes before its block does, so a read limited by the block instead of the
  // size would return 84 bytes at offset 16300 where 50 are expected.
  const TKVRBytes Data = Pattern(16350, 1);
  File.Write(0, 16350, Data, 0);
  struct Case {
    int64_t Offset;
    int32_t Count;
    int32_t Expected;
  };
  const Case Cases[] = {
      {16300, 100, 50},  // the end of the first block
      {16350, 10, 0},    // at the end
      {20000, 10, 0},    // beyond it
      {-1, 10, 0},       // negative offset
      {-100000, 200000, 0},
      {0, 0, 0},
      {0, -5, 0},
  };
  // A range that starts before the file gives nothing even when it reaches into it, as -100000
  // with 200000 bytes does; it is not trimmed to the part inside.
  for (const Case& C : Cases) {
    TKVRBytes Buffer(200000, 0xAA);
    EXPECT_EQ(File.Read(C.Offset, C.Count, Buffer, 0), C.Expected) << C.Offset << " " << C.Count;
    if (C.Expected > 0) {
      EXPECT_EQ(TKVRBytes(Buffer.begin(), Buffer.begin() + C.Expected),
                TKVRBytes(Data.begin() + C.Offset, Data.begin() + C.Offset + C.Expected));
    }
    EXPECT_EQ(Buffer[static_cast<size_t>(C.Expected)], 0xAA) << "nothing past the bytes read is touched";
  }
}

TEST_F(KvrMemoryFiles, ShrinkingThenGrowingShowsZerosNotOldBytes) {
  auto Stream = Manager.CreateFile(u"/mem/t", {});
  TKVRMemoryFile& File = FileOf(*Stream);
  const TKVRBytes Data = Pattern(20000, 3);
  File.Write(0, 20000, Data, 0);

  // The shrink keeps both blocks, so the old bytes from 10000 on could reappear when the size
  // grows back. They have to be cleared somewhere between the two calls.
  File.SetFileSize(10000);
  File.SetFileSize(20000);
  EXPECT_EQ(ReadAt(File, 0, 10000), TKVRBytes(Data.begin(), Data.begin() + 10000));
  EXPECT_TRUE(AllZero(ReadAt(File, 10000, 10000)));

  // A write past the end after a shrink leaves a gap of zeros too.
  File.Write(0, 20000, Data, 0);
  File.SetFileSize(5);
  const uint8_t Last = 1;
  File.Write(19999, 1, &Last);
  const TKVRBytes Back = ReadAt(File, 0, 20000);
  EXPECT_EQ(TKVRBytes(Back.begin(), Back.begin() + 5), TKVRBytes(Data.begin(), Data.begin() + 5));
  EXPECT_TRUE(AllZero(TKVRBytes(Back.begin() + 5, Back.begin() + 19999)));
  EXPECT_EQ(Back[19999], 1);

  // So does a write in place past the end: the bytes before it read as zeros, not as the old ones.
  File.Write(0, 20000, Data, 0);
  File.SetFileSize(5);
  // The memset length must match the piece size of 10 passed below. Two pieces then cover 16000 to
  // 16019, which makes the file 16020 bytes long.
  const auto Ones = [](void*, int32_t, uint8_t* At) { std::memset(At, 1, 10); };
  ASSERT_TRUE(File.WriteInPlace(16000, 20, 10, Ones, nullptr));
  const TKVRBytes InPlace = ReadAt(File, 0, 16020);
  EXPECT_TRUE(AllZero(TKVRBytes(InPlace.begin() + 5, InPlace.begin() + 16000)));
  EXPECT_EQ(TKVRBytes(InPlace.begin() + 16000, InPlace.end()), TKVRBytes(20, 1));

  File.SetFileSize(-7);
  EXPECT_EQ(File.FileSize(), 0) << "no negative sizes";
}

// The bytes from an offset inside the file are read where they lie, as far as the file's end and the
// end of their block; an offset outside the file gives none.
TEST_F(KvrMemoryFiles, BytesInsideTheFileAreReadInPlaceUpToTheirBlocksEnd) {
  auto Stream = Manager.CreateFile(u"/mem/b", {});
  TKVRMemoryFile& File = FileOf(*Stream);
  const TKVRBytes Data = Pattern(20000, 5);
  ASSERT_EQ(File.Write(0, 20000, Data, 0), 20000);
  struct TCase {
    int64_t Offset;
    int32_t Count;
    int32_t Held;  // 0: none
  };
  // The length given is the smallest of the count asked, the distance to the block's end and the
  // distance to the file's end. At 16300 the block leaves 84 bytes; at 16384 the file leaves 20000
  // - 16384 = 3616.
  const TCase Cases[] = {{0, 100, 100},        {16284, 100, 100}, {16300, 100, 84}, {16384, 5000, 3616},
                         {19990, 11, 10},      {-1, 10, 0},       {10, 0, 0},       {20000, 1, 0}};
  for (const TCase& Case : Cases) {
    // BytesInMemory changes its count argument to the length available, so it gets a copy and the
    // case keeps the count asked.
    int32_t Count = Case.Count;
    const uint8_t* At = File.BytesInMemory(Case.Offset, Count);
    ASSERT_EQ(At != nullptr, Case.Held > 0) << Case.Offset << "+" << Case.Count;
    if (At) {
      EXPECT_EQ(Count, Case.Held) << Case.Offset;
      EXPECT_EQ(TKVRBytes(At, At + Count), ReadAt(File, Case.Offset, Count)) << Case.Offset;
    }
  }
  File.SetFileSize(50);
  int32_t Count = 100;
  ASSERT_NE(File.BytesInMemory(0, Count), nullptr);
  EXPECT_EQ(Count, 50) << "cut to the file's end";
}

// Room past the file's end is given only at the end, up to the end of its block (made if need be);
// bytes stored there are no part of the file until a write in place finds them where they lie.
TEST_F(KvrMemoryFiles, RoomAtTheEndIsTheFilesOnlyOnceWrittenInPlace) {
  struct TCase {
    int64_t Size;    // of the file before
    int64_t Offset;  // asked
    int32_t Count;
    int32_t Room;  // 0: none
  };
  // At 16000 the block has 384 bytes left, so 1000 are cut to that. At 16384 the existing block is
  // full, so a new one is made and gives all its 16384 bytes. Offsets 99 and 101 are refused
  // because the size is 100: neither lies exactly at the end.
  const TCase Cases[] = {{100, 100, 1000, 1000},  {16000, 16000, 1000, 384}, {16384, 16384, 20000, 16384},
                         {20000, 20000, 50, 50},  {100, 99, 10, 0},          {100, 101, 10, 0},
                         {100, 100, 0, 0},        {0, 0, 10, 10}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Size << " at " << Case.Offset << "+" << Case.Count);
    auto Stream = Manager.CreateFile(u"/mem/r", {});
    TKVRMemoryFile& File = FileOf(*Stream);
    const TKVRBytes Data = Pattern(static_cast<int32_t>(Case.Size), 4);
    if (Case.Size > 0) {
      ASSERT_EQ(File.Write(0, static_cast<int32_t>(Case.Size), Data, 0), Case.Size);
    }
    int32_t Count = Case.Count;
    uint8_t* At = File.RoomInPlace(Case.Offset, Count);
    ASSERT_EQ(At != nullptr, Case.Room > 0);
    if (!At) {
      EXPECT_EQ(Count, Case.Count) << "unchanged";
      continue;
    }
    EXPECT_EQ(Count, Case.Room);
    // Storage may grow here while the size does not, so a caller that abandons the room leaves the
    // file's contents unchanged.
    EXPECT_GE(File.TotalBufferSize(), Case.Offset + Case.Room);
    std::memset(At, 0x5A, static_cast<size_t>(Count));
    EXPECT_EQ(File.FileSize(), Case.Size) << "not the file's yet";
    if (Case.Size > 0) {
      EXPECT_EQ(ReadAt(File, 0, static_cast<int32_t>(Case.Size)), Data);
    }
    // The callback writes nothing and counts addresses that differ from the one RoomInPlace gave.
    // The 0x5A bytes read back later can therefore only be those stored before the call, adopted
    // without a copy.
    struct TFill {
      uint8_t* At;
      int32_t Misplaced = 0;
    } Fill{At};
    ASSERT_TRUE(File.WriteInPlace(Case.Offset, Count, Count,
                                  [](void* Context, int32_t, uint8_t* Where) {
                                    auto& F = *static_cast<TFill*>(Context);
                                    if (Where != F.At) ++F.Misplaced;
                                  },
                                  &Fill));
    EXPECT_EQ(Fill.Misplaced, 0) << "found where they lie";
    EXPECT_EQ(File.FileSize(), Case.Offset + Count);
    EXPECT_EQ(ReadAt(File, Case.Offset, Count), TKVRBytes(static_cast<size_t>(Count), 0x5A));
  }
}

TEST_F(KvrMemoryFiles, TheHeadIsComparedAsEveryStreamOfTheFileSeesItNow) {
  // Two streams of one name share the file's contents, so bytes written through Writer must show
  // in a comparison made through Reader's file object.
  auto Writer = Manager.CreateFile(u"/mem/h", {});
  auto Reader = Manager.OpenFile(u"/mem/h", {});
  TKVRMemoryFile& File = FileOf(*Reader);
  const TKVRBytes Head = Pattern(64, 9);
  TKVRBytes Other = Head;
  Other[63] ^= 1;
  const TKVRBytes Long = Pattern(KVRMemoryFileBlockSize + 1, 9);
  EXPECT_FALSE(File.HeadEquals(Head.data(), 64)) << "an empty file";
  ASSERT_EQ(Writer->FileObject()->Write(0, 64, Head, 0), 64);
  struct TCase {
    const TKVRBytes& Bytes;
    int32_t Count;
    bool Equal;
  };
  // Other differs from Head in byte 63 alone, so 63 bytes match and 64 do not. Long begins with
  // the same 64 bytes, but 65 reach past the file's end, and a count of 0 is answered false rather
  // than as a trivial match.
  const TCase Cases[] = {{Head, 64, true}, {Head, 1, true}, {Other, 63, true}, {Other, 64, false},
                         {Head, 0, false}, {Long, 65, false}};
  for (const TCase& Case : Cases)
    EXPECT_EQ(File.HeadEquals(Case.Bytes.data(), Case.Count), Case.Equal) << Case.Count;
  // Another stream's write of a new head: the old one no longer matches, the new one does.
  ASSERT_EQ(Writer->FileObject()->Write(63, 1, Other, 63), 1);
  EXPECT_FALSE(File.HeadEquals(Head.data(), 64));
  EXPECT_TRUE(File.HeadEquals(Other.data(), 64));
  // A head longer than the first block is left to a read.
  ASSERT_EQ(Writer->FileObject()->Write(0, KVRMemoryFileBlockSize + 1, Long, 0), KVRMemoryFileBlockSize + 1);
  EXPECT_TRUE(File.HeadEquals(Long.data(), KVRMemoryFileBlockSize));
  // The bytes are equal over this length too, so false means only that the comparison could not be
  // made in the first block, not that the head differs.
  EXPECT_FALSE(File.HeadEquals(Long.data(), KVRMemoryFileBlockSize + 1));
  File.SetFileSize(0);
  EXPECT_FALSE(File.HeadEquals(Long.data(), 1)) << "emptied";
}

TEST_F(KvrMemoryFiles, WritesAtImpossibleOffsetsFailWithoutTouchingTheFile) {
  auto Stream = Manager.CreateFile(u"/mem/t", {});
  TKVRMemoryFile& File = FileOf(*Stream);
  const uint8_t Bytes[4] = {1, 2, 3, 4};
  struct Case {
    int64_t Offset;
    int32_t Count;
    int32_t Expected;
    int ErrorCode;
  };
  // A negative offset and a range whose end exceeds the 64-bit limit (INT64_MAX - 2 plus 4) get
  // different error codes. Counts of zero or less are no error: they return 0 and leave the last
  // error alone.
  const Case Cases[] = {
      {-1, 4, -1, EINVAL},
      {INT64_MIN, 4, -1, EINVAL},
      {INT64_MAX - 2, 4, -1, EFBIG},
      {0, 0, 0, 0},
      {0, -3, 0, 0},
  };
  for (const Case& C : Cases) {
    // Clearing the last error first keeps the code of one failing case from being taken for that
    // of the next.
    OSSetLastError(0);
    EXPECT_EQ(File.Write(C.Offset, C.Count, Bytes), C.Expected) << C.Offset;
    EXPECT_EQ(OSLastError(), C.ErrorCode) << C.Offset;
    EXPECT_EQ(File.FileSize(), 0);
    EXPECT_EQ(File.TotalBufferSize(), 0);
  }
  // Through a stream the failure is an engine error.
  Stream->SetPosition(-10);
  try {
    Stream->Write(Bytes, 4);
    ADD_FAILURE() << "a write before the start of the file succeeded";
  } catch (const EKVRException& E) {
    EXPECT_EQ(std::string(E.what()), "Kestrel Error #600 File manager error (Cannot write to the file /mem/t (OS Error: " +
                                         Utf16ToUtf8(OSErrorMessage(EINVAL)) + "))");
  }
  EXPECT_EQ(Stream->Position(), -10);
}

TEST_F(KvrMemoryFiles, ContentsOutliveTheLastStreamAndVanishWithTheFile) {
  {
    // The inner scope closes the only stream, so what follows shows that the manager's list, not
    // an open stream, keeps the contents. The names below vary in case to show that lookups ignore
    // it.
    auto Stream = Manager.CreateFile(u"/mem/Keep.tbl", {});
    Stream->WriteInteger(42);
  }
  ASSERT_TRUE(Manager.FileExists(u"/mem/keep.TBL", {}));
  EXPECT_EQ(Manager.FileSize(u"/mem/keep.tbl", {}), 4);
  {
    auto Stream = Manager.OpenFile(u"/MEM/keep.tbl", {});
    int32_t Value = 0;
    EXPECT_EQ(Stream->ReadInteger(Value), 4);
    EXPECT_EQ(Value, 42);
  }
  // Creating again empties it.
  {
    auto Stream = Manager.CreateFile(u"/mem/keep.tbl", {});
    EXPECT_EQ(Stream->Size(), 0);
    Stream->WriteInteger(7);
  }
  Manager.RenameFile(u"/mem/keep.tbl", u"/mem/moved.tbl");
  EXPECT_FALSE(Manager.FileExists(u"/mem/keep.tbl", {}));
  EXPECT_EQ(Manager.FileSize(u"/mem/moved.tbl", {}), 4) << "renaming keeps the contents";
  Manager.DeleteFile(u"/mem/moved.tbl");
  EXPECT_FALSE(Manager.FileExists(u"/mem/moved.tbl", {}));
  EXPECT_EQ(Manager.NumFiles(), 0);
}

TEST_F(KvrMemoryFiles, TemporaryFilesVanishWithTheirLastStream) {
  // Two is opened without the temporary option, yet its close removes the file: the option given
  // at creation belongs to the file, and the last stream to go triggers the deletion.
  auto One = Manager.CreateFile(u"/mem/tmp", {foTemporary});
  auto Two = Manager.OpenFile(u"/mem/tmp", {});
  One->WriteInteger(1);
  One.reset();
  EXPECT_TRUE(Manager.FileExists(u"/mem/tmp", {}));
  Two.reset();
  EXPECT_FALSE(Manager.FileExists(u"/mem/tmp", {}));
  EXPECT_EQ(Manager.NumFiles(), 0);
}

TEST_F(KvrMemoryFiles, TimeStampsAreNotRecorded) {
  auto Stream = Manager.CreateFile(u"/mem/t", {});
  Stream->WriteInteger(1);
  EXPECT_EQ(Manager.FileCreation(u"/mem/t", {}), 0);
  EXPECT_EQ(Manager.FileModification(u"/mem/t", {}), 0);
  EXPECT_EQ(Stream->Created(), 0);
  EXPECT_EQ(Stream->Modified(), 0);
}

TEST_F(KvrMemoryFiles, ResetDropsEveryFile) {
  // The returned stream is a temporary closed at the end of the statement, so both files are
  // listed without open streams when the manager is reset.
  Manager.CreateFile(u"/mem/a", {})->WriteInteger(1);
  Manager.CreateFile(u"/mem/b", {})->WriteInteger(2);
  TKVRStringsList Names;
  Manager.GetFileNames(u"/mem/*", false, Names);
  EXPECT_EQ(Names.Count(), 2);
  Manager.Reset();
  EXPECT_EQ(Manager.NumFiles(), 0);
  EXPECT_FALSE(Manager.FileExists(u"/mem/a", {}));
}

TEST_F(KvrMemoryFiles, StreamsOfManyThreadsWriteDisjointRangesOfOneFile) {
  auto Creator = Manager.CreateFile(u"/mem/shared", {});
  constexpr int Threads = 4;
  constexpr int32_t Piece = 3000;  // not a divisor of the block size, so pieces straddle blocks
  constexpr int Rounds = 40;
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T) {
    // T is captured by value because the loop changes it while workers run. Each worker opens its
    // own stream, since setting the position and writing are two calls that a shared stream would
    // let other threads come between.
    Workers.emplace_back([&, T] {
      auto Stream = Manager.OpenFile(u"/mem/shared", {});
      for (int R = 0; R < Rounds; ++R) {
        const TKVRBytes Data = Pattern(Piece, static_cast<uint8_t>(T * 31 + R));
        // The threads take turns in the layout: round 1 of thread 1 starts at (4 + 1) * 3000 =
        // 15000 and crosses the boundary at 16384. A later piece may be written first, so growing
        // the file must not wipe or lose a neighbour's bytes.
        Stream->SetPosition(static_cast<int64_t>(R * Threads + T) * Piece);
        Stream->Write(Data, 0, Piece);
      }
    });
  }
  for (auto& W : Workers) W.join();
  TKVRMemoryFile& File = FileOf(*Creator);
  // The size is read after all workers have joined: 4 * 40 * 3000 = 480000 bytes, with no gaps,
  // since every piece has exactly one writer.
  ASSERT_EQ(File.FileSize(), static_cast<int64_t>(Threads) * Rounds * Piece);
  for (int R = 0; R < Rounds; ++R) {
    for (int T = 0; T < Threads; ++T) {
      EXPECT_EQ(ReadAt(File, static_cast<int64_t>(R * Threads + T) * Piece, Piece),
                Pattern(Piece, static_cast<uint8_t>(T * 31 + R)));
    }
  }
}

}  // namespace
}  // namespace kvr
