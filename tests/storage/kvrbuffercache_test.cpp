#include "engine/storage/kvrbuffercache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/kvrosfile.h"
#include "engine/storage/kvrrowfile.h"
#include "storage_fixtures.h"
#include "tests/base/kvr_test_process.h"

namespace kvr::test {
namespace {

// A row file of RowSize-byte slots holding Rows rows (identifiers 1..Rows), reopened with a cold cache.
class CacheTest : public ::testing::Test {
 protected:
  void Build(int32_t Rows, int32_t RowSize = 64) {
    Table.FixedRowSize = RowSize;
    {
      TSession W(Table, Files);
      W.Rows.CreateAndOpen();
      W.Change([&] {
        for (int32_t I = 1; I <= Rows; ++I) Append(W, I);
      });
    }
    S = std::make_unique<TSession>(Table, Files);
    S->Rows.Open();
  }
  static void Append(TSession& W, int32_t I) {
    auto& V = W.Nav().RowValues();
    V.Items(0)->SetAsInteger(I);
    int32_t Number = 0, Counter = 0;
    W.Nav().Insert(I, V, Number, Counter);
  }
  // Takes slot N through the cache and changes its internal counter.
  void Touch(int32_t N, int32_t Value = 7) {
    TKVRRowsetRow* Row = S->Rows.GetRow(N, false, ndNone, 1);
    Row->SetInternalCounter(Value);
    S->Rows.PutRow(Row);
  }
  // Numbers of the cached buffers, most recently used first.
  std::vector<int32_t> CachedNumbers() const {
    std::vector<int32_t> Numbers;
    for (TKVRTableFileBuffer* B = S->Rows.FirstBuffer(); B; B = B->NextBuffer()) Numbers.push_back(B->Number());
    return Numbers;
  }

  TTestFileManager Files;
  TTestTable Table;
  std::unique_ptr<TSession> S;
};

TEST_F(CacheTest, AnInvalidNumberIsACorruptFile) {
  Build(3);
  bool Changes = false;
  for (const int32_t Number : {0, -1}) {
    std::u16string Message;
    EXPECT_EQ(ErrorOf([&] { S->Rows.GetRow(Number, false, ndNone, 1, Changes); }, &Message), KVR_ERROR_CORRUPT);
    EXPECT_EQ(U8(Message), "The table T is corrupt (Invalid row number specified for retrieval from cache)");
  }
}

TEST_F(CacheTest, AppendingChecksTheLimitGrowsTheNumberAndCountsAHitWithoutReading) {
  Build(3);
  bool Changes = false;
  TKVRRowsetRow* Row = S->Rows.GetRow(4, false, ndNone, 1, Changes);
  EXPECT_EQ(S->Rows.NextNumber(), 5);
  EXPECT_EQ(S->Rows.Hits(), 1);
  EXPECT_EQ(S->Rows.Reads(), 0);
  EXPECT_EQ(Row->Status(), rsLive);
  S->Rows.PutRow(Row);
  S->Rows.Rollback();
  EXPECT_EQ(S->Rows.NextNumber(), 4);
}

TEST_F(CacheTest, ReadAheadFetchesARunInTheDirectionOfTravel) {
  Build(14);
  bool Changes = false;
  TKVRRowsetRow* Row = S->Rows.GetRow(10, true, ndForward, 64, Changes);
  EXPECT_EQ(Row->Number(), 10);
  EXPECT_EQ(Row->RowID(), 10);
  S->Rows.PutRow(Row);
  EXPECT_EQ(S->Rows.Misses(), 1);
  EXPECT_EQ(S->Rows.Reads(), 1);
  EXPECT_EQ(S->Rows.BytesRead(), 5 * 64);
  // Handled against the direction of travel: the requested buffer ends in front.
  EXPECT_EQ(CachedNumbers(), (std::vector<int32_t>{10, 11, 12, 13, 14}));
  Row = S->Rows.GetRow(3, true, ndBackward, 64, Changes);
  S->Rows.PutRow(Row);
  EXPECT_EQ(S->Rows.BytesRead(), 8 * 64);
  EXPECT_EQ(CachedNumbers(), (std::vector<int32_t>{3, 2, 1, 10, 11, 12, 13, 14}));
  EXPECT_EQ(S->Rows.LastBuffer()->Number(), 14);
  // Cached buffers are hits, held and moved to the front as read ones.
  Row = S->Rows.GetRow(12, true, ndForward, 64, Changes);
  EXPECT_EQ(Row->UseCount(), 1);
  EXPECT_EQ(Row->RowID(), 12);
  EXPECT_EQ(CachedNumbers().front(), 12);
  S->Rows.PutRow(Row);
  EXPECT_EQ(Row->UseCount(), 0);
  EXPECT_EQ(S->Rows.Reads(), 2);
  EXPECT_EQ(S->Rows.Hits(), 1);
}

TEST_F(CacheTest, AReadOverCachedBuffersKeepsThoseInUseOrModified) {
  Build(14);
  bool Changes = false;
  TKVRRowsetRow* Held = S->Rows.GetRow(12, false, ndNone, 1, Changes);
  Held->SetInternalCounter(99);
  TKVRRowsetRow* Modified = S->Rows.GetRow(13, false, ndNone, 1, Changes);
  Modified->SetInternalCounter(98);
  S->Rows.PutRow(Modified);
  TKVRRowsetRow* Row = S->Rows.GetRow(10, true, ndForward, 64, Changes);
  S->Rows.PutRow(Row);
  EXPECT_EQ(Held->InternalCounter(), 99);
  EXPECT_EQ(S->Rows.GetRow(13, false, ndNone, 1, Changes)->InternalCounter(), 98);
  S->Rows.PutRow(static_cast<TKVRRowsetRow*>(S->Rows.LookupBuffer(13)));
  S->Rows.PutRow(Held);
}

TEST_F(CacheTest, SortedRunsOfConsecutiveBuffersAreWrittenTogether) {
  Build(10);
  for (int32_t N : {9, 5, 7, 6}) Touch(N);
  EXPECT_EQ(S->Rows.WriteBufferCount(), 4);
  const int64_t Writes = S->Rows.Writes();
  EXPECT_TRUE(S->Rows.WriteChanges(false));
  EXPECT_EQ(S->Rows.Writes(), Writes + 2);
  EXPECT_EQ(S->Rows.BytesWritten(), 4 * 64);
  EXPECT_EQ(S->Rows.WriteBufferCount(), 0);
  EXPECT_EQ(S->Rows.MaxWriteBufferCount(), 4);
  const TKVRBytes B = FileBytes(Files, u"db/T.KVRTbl");
  for (int32_t N : {5, 6, 7, 9}) EXPECT_EQ(IntAt(B, 16384 + (N - 1) * 64 + 13), 7) << N;
  EXPECT_EQ(IntAt(B, 16384 + 7 * 64 + 13), 0);
}

// The staging area of a flush is reused unzeroed: a shorter run after a longer one must write its own
// buffers only, in one write, and never the bytes the longer run left behind.
class StagingTest : public CacheTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StagingTest, AShorterRunAfterALongerOneWritesOnlyItsOwnBytes) {
  Table.IsEncrypted = GetParam();
  Build(12);
  for (int32_t N = 1; N <= 10; ++N) Touch(N, 7);
  EXPECT_TRUE(S->Rows.WriteChanges(false));
  const int64_t Writes = S->Rows.Writes();
  const int64_t Bytes = S->Rows.BytesWritten();
  for (int32_t N : {4, 5}) Touch(N, 9);
  EXPECT_TRUE(S->Rows.WriteChanges(false));
  EXPECT_EQ(S->Rows.Writes(), Writes + 1);
  EXPECT_EQ(S->Rows.BytesWritten(), Bytes + 2 * 64);
  EXPECT_EQ(Files.FileSize(u"db/T.KVRTbl", {}), 16384 + 12 * 64);
  S.reset();
  TSession R(Table, Files);
  R.Rows.Open();
  for (int32_t N = 1; N <= 12; ++N) {
    bool Changes = false;
    TKVRRowsetRow* Row = R.Rows.GetRow(N, false, ndNone, 1, Changes);
    EXPECT_EQ(Row->InternalCounter(), N == 4 || N == 5 ? 9 : N <= 10 ? 7 : 0) << N;
    R.Rows.PutRow(Row);
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndEnciphered, StagingTest, ::testing::Bool());

// Inside a transaction the new slots of one read run lie side by side in blocks of sixteen, or in one
// block read straight from the file once the walk changes the rows it reads; a run of changed slots
// lying so is written from where it is (on disk; a file in memory takes runs in place).
// A slot cached before the run keeps its own place, so that run is staged; enciphered files are always
// staged. Undo, commit, ejection, rollback and close all see and free the blocked slots right.
enum class TRunBlockFiles { InMemory, OnDisk, Enciphered };

class TRunBlockDiskFiles : public TKVROSFileManager {
 public:
  TRunBlockDiskFiles() { Initialize(); }
  ~TRunBlockDiskFiles() override { Reset(); }
};

class RunBlockTest : public ::testing::TestWithParam<TRunBlockFiles> {
 protected:
  static constexpr int32_t Size = 88;
  RunBlockTest() {
    // A slot size no other test uses: slots of a size this thread keeps from earlier tests serve
    // before any block is made.
    Table.FixedRowSize = Size;
    // Room for both runs and the rows before them: nothing is ejected until the walk at the end.
    Table.MaxBufferBytes = 128 * Size;
    Table.IsEncrypted = GetParam() == TRunBlockFiles::Enciphered;
    if (GetParam() == TRunBlockFiles::OnDisk) Disk = std::make_unique<TRunBlockDiskFiles>();
  }
  std::unique_ptr<TSession> NewSession() {
    auto Session = std::make_unique<TSession>(Table, Disk ? static_cast<TKVRFileManager&>(*Disk) : Memory);
    if (Disk) Session->Owner.Folder = Utf8ToUtf16(Folder.Path());
    return Session;
  }
  void Build(int32_t Rows) {
    {
      std::unique_ptr<TSession> W = NewSession();
      W->Rows.CreateAndOpen();
      W->Change([&] {
        for (int32_t I = 1; I <= Rows; ++I) {
          auto& V = W->Nav().RowValues();
          V.Items(0)->SetAsInteger(I);
          int32_t Number = 0, Counter = 0;
          W->Nav().Insert(I, V, Number, Counter);
        }
      });
    }
    S = NewSession();
    S->Rows.Open();
  }
  void Touch(int32_t N, int32_t Value) {
    TKVRRowsetRow* Row = S->Rows.GetRow(N, false, ndNone, 1);
    Row->SetInternalCounter(Value);
    S->Rows.PutRow(Row);
  }
  const uint8_t* Bytes(int32_t N) { return S->Rows.LookupBuffer(N)->BufferStream().Memory(); }
  // Takes every slot of this size the thread keeps, so that the next runs make blocks: kept slots
  // serve first.
  void TakeKeptSlots() {
    for (;;) {
      const int64_t Kept = KeptRowSlotsSize();
      Taken.push_back(S->Rows.CreateBuffer());
      if (KeptRowSlotsSize() == Kept) break;
    }
  }
  int32_t Counter(int32_t N) {
    bool Changes = false;
    TKVRRowsetRow* Row = S->Rows.GetRow(N, false, ndNone, 1, Changes);
    const int32_t Value = Row->InternalCounter();
    S->Rows.PutRow(Row);
    return Value;
  }
  // Slots First..Last of S hold the bytes another session reads from the file one by one. Its slots
  // are kept by this thread afterwards.
  void ExpectFileBytes(int32_t First, int32_t Last) {
    std::unique_ptr<TSession> R = NewSession();
    R->Rows.Open();
    for (int32_t N = First; N <= Last; ++N) {
      TKVRRowsetRow* Row = R->Rows.GetRow(N, false, ndNone, 1);
      EXPECT_EQ(std::memcmp(Bytes(N), Row->BufferStream().Memory(), Size), 0) << N;
      R->Rows.PutRow(Row);
    }
  }
  // The internal counters of slots 1..200 as another session reads them from the file.
  std::vector<int32_t> StoredCounters() {
    std::unique_ptr<TSession> R = NewSession();
    R->Rows.Open();
    std::vector<int32_t> Result;
    for (int32_t N = 1; N <= 200; ++N) {
      TKVRRowsetRow* Row = R->Rows.GetRow(N, true, ndForward, 64);
      Result.push_back(Row->InternalCounter());
      R->Rows.PutRow(Row);
    }
    return Result;
  }

  TScratchFolder Folder;
  TTestFileManager Memory;
  std::unique_ptr<TRunBlockDiskFiles> Disk;
  TTestTable Table;
  std::unique_ptr<TSession> S;
  std::vector<std::unique_ptr<TKVRTableFileBuffer>> Taken;
};

TEST_P(RunBlockTest, ChangedRowsOfARunReachTheFileOnlyAtCommitAndRollBackWhole) {
  Build(200);
  // Outside a transaction every slot has a block of its own.
  S->Rows.PutRow(S->Rows.GetRow(1, true, ndForward, 4));
  EXPECT_NE(Bytes(2), Bytes(1) + Size);
  S->Rows.PutRow(S->Rows.GetRow(108, false, ndNone, 1));
  S->Rows.StartTransaction();
  S->Owner.Changing = true;
  TakeKeptSlots();
  // Blocks of sixteen from the run's first row on; slot 108 keeps its own place.
  S->Rows.PutRow(S->Rows.GetRow(101, true, ndForward, 64));
  EXPECT_EQ(Bytes(102), Bytes(101) + Size);
  EXPECT_EQ(Bytes(116), Bytes(101) + 15 * Size);
  EXPECT_NE(Bytes(108), Bytes(101) + 7 * Size);
  EXPECT_EQ(Bytes(164), Bytes(149) + 15 * Size);
  // Slots 117, 165 and 181 stay as they were, so that the changed ones are written in runs:
  // 101..116 (side by side but for 108: staged), 118..164 (across blocks: staged), 166..180 and
  // 182..200 (side by side: from the block, unless enciphered).
  for (int32_t N = 101; N <= 164; ++N)
    if (N != 117) Touch(N, N + 1000);
  // Most rows of the last run were changed: this one is one block.
  S->Rows.PutRow(S->Rows.GetRow(165, true, ndForward, 64));
  EXPECT_EQ(Bytes(200), Bytes(165) + 35 * Size);
  ExpectFileBytes(165, 200);
  for (int32_t N = 166; N <= 200; ++N)
    if (N != 181) Touch(N, N + 1000);
  Taken.clear();
  Touch(5, 5);
  // A change given up puts its slot back as it was.
  S->Rows.BeginChange();
  Touch(110, 1);
  Touch(170, 1);
  S->Rows.UndoChange();
  EXPECT_EQ(Counter(110), 1110);
  EXPECT_EQ(Counter(170), 1170);
  EXPECT_EQ(StoredCounters(), std::vector<int32_t>(200, 0));
  S->Rows.Commit(false, true);
  S->Owner.Changing = false;
  std::vector<int32_t> Expected(200, 0);
  Expected[4] = 5;
  for (int32_t N = 101; N <= 200; ++N)
    Expected[static_cast<size_t>(N - 1)] = N == 117 || N == 165 || N == 181 ? 0 : N + 1000;
  EXPECT_EQ(StoredCounters(), Expected);
  // Every byte of the staged runs, pieces of blocks among them, is the file's.
  ExpectFileBytes(101, 200);
  // A walk over other rows ejects most slots of both blocks; the kept ones still read right.
  for (int32_t N : {5, 69}) S->Rows.PutRow(S->Rows.GetRow(N, true, ndForward, 64));
  int32_t Kept = 0;
  for (int32_t N = 101; N <= 200; ++N) Kept += S->Rows.LookupBuffer(N) != nullptr;
  EXPECT_GT(Kept, 0);
  EXPECT_LT(Kept, 100);
  for (int32_t N = 101; N <= 200; ++N) EXPECT_EQ(Counter(N), Expected[static_cast<size_t>(N - 1)]) << N;
  // A rolled-back change leaves the file and, read again, the cache as committed.
  S->Rows.StartTransaction();
  S->Owner.Changing = true;
  S->Rows.PutRow(S->Rows.GetRow(130, true, ndForward, 64));
  for (int32_t N = 130; N <= 140; ++N) Touch(N, 2);
  for (int32_t N = 165; N <= 170; ++N) Touch(N, 2);
  S->Rows.Rollback();
  S->Owner.Changing = false;
  EXPECT_EQ(StoredCounters(), Expected);
  for (int32_t N : {130, 135, 140, 165, 170}) EXPECT_EQ(Counter(N), Expected[static_cast<size_t>(N - 1)]) << N;
  S.reset();
}

TEST_P(RunBlockTest, ARunIsOneBlockOnlyWhileTheWalkChangesMostRowsItReads) {
  // Room for every row: nothing is ejected.
  Table.MaxBufferBytes = 512 * Size;
  Build(300);
  S->Rows.StartTransaction();
  S->Owner.Changing = true;
  TakeKeptSlots();
  struct TRunCase {
    int32_t First;
    int32_t Changed;  // rows of the run changed after it was read
    bool OneBlock;    // as the runs before it were changed
  };
  // The first run has no run before it; then two of 64 rows changed, then all, then one again.
  const TRunCase Cases[] = {{1, 2, false}, {65, 64, false}, {129, 1, true}, {193, 0, false}};
  for (const TRunCase& C : Cases) {
    S->Rows.PutRow(S->Rows.GetRow(C.First, true, ndForward, 64));
    EXPECT_EQ(Bytes(C.First + 15), Bytes(C.First) + 15 * Size) << C.First;
    EXPECT_EQ(Bytes(C.First + 16) == Bytes(C.First) + 16 * Size, C.OneBlock) << C.First;
    EXPECT_EQ(Bytes(C.First + 63) == Bytes(C.First) + 63 * Size, C.OneBlock) << C.First;
    ExpectFileBytes(C.First, C.First + 63);
    TakeKeptSlots();
    for (int32_t N = C.First; N < C.First + C.Changed; ++N) Touch(N, N);
  }
  Taken.clear();
  S->Rows.Commit(false, true);
  S->Owner.Changing = false;
  for (const TRunCase& C : Cases)
    for (int32_t N = C.First; N < C.First + 64; ++N)
      EXPECT_EQ(Counter(N), N < C.First + C.Changed ? N : 0) << N;
  S.reset();
}

// A discard of the whole cache frees every buffer once: the slots of run blocks go with their blocks,
// untouched, the slots read one by one by themselves. The changes go with them; the file keeps what
// it held.
TEST_P(RunBlockTest, DiscardingTheWholeCacheFreesEverySlotOnce) {
  Table.MaxBufferBytes = 512 * Size;
  Build(300);
  S->Rows.StartTransaction();
  S->Owner.Changing = true;
  TakeKeptSlots();
  const int32_t Single[] = {200, 250, 300};
  // What the slots read by themselves add to this thread's kept slots when a cache of them alone is
  // discarded (nothing when the thread keeps enough already: then they are freed, and a second free
  // is a fault); then taken again, so that the runs below make blocks.
  for (const int32_t N : Single) Touch(N, N);
  const int64_t Empty = KeptRowSlotsSize();
  S->Rows.DiscardBuffers(false);
  const int64_t Three = KeptRowSlotsSize() - Empty;
  TakeKeptSlots();
  for (const int32_t First : {1, 65, 129}) {
    S->Rows.PutRow(S->Rows.GetRow(First, true, ndForward, 64));
    for (int32_t N = First; N < First + 64; N += First == 129 ? 8 : 1) Touch(N, N);
  }
  EXPECT_EQ(Bytes(2), Bytes(1) + Size);
  // The bytes of a slot in a block are the block's: its stream never takes memory of its own, which
  // is why freeing the block frees the slot.
  EXPECT_ANY_THROW(S->Rows.LookupBuffer(2)->BufferStream().SetSize(2 * Size));
  EXPECT_EQ(S->Rows.LookupBuffer(2)->BufferStream().Memory(), Bytes(1) + Size);
  for (const int32_t N : Single) Touch(N, N);
  ASSERT_EQ(S->Rows.BufferCount(), 3 * 64 + 3);
  const int64_t Kept = KeptRowSlotsSize();
  S->Rows.DiscardBuffers(false);
  EXPECT_EQ(S->Rows.BufferCount(), 0);
  EXPECT_EQ(S->Rows.WriteBufferCount(), 0);
  EXPECT_EQ(S->Rows.FirstBuffer(), nullptr);
  EXPECT_EQ(S->Rows.LastBuffer(), nullptr);
  for (const int32_t N : {1, 64, 65, 129, 137, 192, 200, 300}) EXPECT_EQ(S->Rows.LookupBuffer(N), nullptr) << N;
  // Each slot made by itself is kept once (a slot freed twice would be kept twice); a block slot left
  // over would be a leak.
  EXPECT_EQ(KeptRowSlotsSize() - Kept, Three);
  Taken.clear();
  S->Rows.Rollback();
  S->Owner.Changing = false;
  // Read again, in blocks or not, the rows are the file's.
  for (const int32_t N : {1, 64, 65, 129, 200, 300}) EXPECT_EQ(Counter(N), 0) << N;
  S->Rows.PutRow(S->Rows.GetRow(1, true, ndForward, 64));
  S->Rows.DiscardBuffers(false);
  EXPECT_EQ(S->Rows.BufferCount(), 0);
  S.reset();
}

INSTANTIATE_TEST_SUITE_P(Files, RunBlockTest,
                         ::testing::Values(TRunBlockFiles::InMemory, TRunBlockFiles::OnDisk, TRunBlockFiles::Enciphered));

TEST_F(CacheTest, ARunHoldsAtMostTheWriteRunSizePlusOneBuffer) {
  Table.FixedRowSize = 4096;
  TSession W(Table, Files);
  W.Rows.CreateAndOpen();
  W.Owner.Changing = true;
  for (int32_t I = 1; I <= 300; ++I) Append(W, I);
  EXPECT_TRUE(W.Rows.WriteChanges(false));
  // The staging area of a run stays within what a file keeps between flushes.
  constexpr int32_t PerRun = KVRMaxWriteRunSize / 4096 + 1;
  static_assert(PerRun * 4096 <= KVRKeptWriteStagingSize);
  EXPECT_EQ(W.Rows.Writes(), (300 + PerRun - 1) / PerRun);
  EXPECT_EQ(W.Rows.BytesWritten(), 300 * 4096);
  EXPECT_EQ(Files.FileSize(u"db/T.KVRTbl", {}), 16384 + 300 * 4096);
}

TEST_F(CacheTest, UnderNormalWritingTheCacheGrowsAndCommitTrimsIt) {
  Build(0);
  EXPECT_EQ(S->Rows.MaxBufferCount(), 64);
  S->Rows.StartTransaction();
  EXPECT_EQ(S->Rows.WriteBehavior(), wbNever);
  S->Owner.Changing = true;
  for (int32_t I = 1; I <= 100; ++I) Append(*S, I);
  EXPECT_EQ(S->Rows.BufferCount(), 100);
  // Nothing reaches the file inside the transaction.
  EXPECT_EQ(Files.FileSize(u"db/T.KVRTbl", {}), S->Rows.ActualHeaderSize());
  S->Rows.Commit(false, true);
  EXPECT_EQ(S->Rows.BufferCount(), 64);
  EXPECT_EQ(S->Rows.WriteBehavior(), wbNormal);
  EXPECT_EQ(Files.FileSize(u"db/T.KVRTbl", {}), 16384 + 100 * 64);
}

// Past its limit the cache of a transaction ejects only while it holds more unchanged buffers than
// one read-ahead: a walk that changes every row it reads keeps them all, a walk that only reads stays
// at the limit and one buffer more.
class TransactionWalkTest : public CacheTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TransactionWalkTest, PastTheLimitOnlyUnchangedBuffersAreEjected) {
  const bool Change = GetParam();
  Build(300);
  ASSERT_EQ(S->Rows.MaxBufferCount(), 64);
  S->Rows.StartTransaction();
  S->Owner.Changing = true;
  bool Changes = false;
  for (int32_t N = 1; N <= 300; ++N) {
    TKVRRowsetRow* Row = S->Rows.GetRow(N, true, ndForward, 64, Changes);
    ASSERT_NE(Row, nullptr);
    EXPECT_EQ(Row->RowID(), N);
    if (Change) Row->SetInternalCounter(N);
    S->Rows.PutRow(Row);
  }
  EXPECT_EQ(S->Rows.WriteBufferCount(), Change ? 300 : 0);
  EXPECT_EQ(S->Rows.BufferCount(), Change ? 300 : 65);
  // Each row was read once, in runs of one read-ahead.
  EXPECT_EQ(S->Rows.Reads(), (300 + 63) / 64);
  if (Change) {
    S->Rows.Commit(false, false);
    for (const int32_t N : {1, 64, 65, 300})
      EXPECT_EQ(S->Rows.GetRow(N, false, ndNone, 1, Changes)->InternalCounter(), N);
    for (const int32_t N : {1, 64, 65, 300})
      S->Rows.PutRow(static_cast<TKVRRowsetRow*>(S->Rows.LookupBuffer(N)));
  } else {
    S->Rows.Rollback();
  }
}

INSTANTIATE_TEST_SUITE_P(ReadAndChanged, TransactionWalkTest, ::testing::Bool());

TEST_F(CacheTest, RollbackDropsTheChangesAndTheHeaderReturns) {
  Build(5);
  S->Rows.StartTransaction();
  S->Owner.Changing = true;
  Touch(2, 55);
  Append(*S, 6);
  S->Rows.Rollback();
  EXPECT_EQ(S->Rows.NextNumber(), 6);
  EXPECT_EQ(S->Rows.RowCount(), 5);
  EXPECT_EQ(S->Rows.LookupBuffer(2), nullptr);
  bool Changes = false;
  EXPECT_EQ(S->Rows.GetRow(2, false, ndNone, 1, Changes)->InternalCounter(), 0);
  S->Rows.PutRow(static_cast<TKVRRowsetRow*>(S->Rows.LookupBuffer(2)));
}

TEST_F(CacheTest, HeldExclusivelyTheCacheWritesEverythingWhenItNeedsRoom) {
  Table.Exclusive = true;
  Build(0);
  EXPECT_EQ(S->Rows.WriteBehavior(), wbWhenFull);
  S->Owner.Changing = true;
  for (int32_t I = 1; I <= 64; ++I) Append(*S, I);
  EXPECT_EQ(S->Rows.Writes(), 0);
  EXPECT_EQ(S->Rows.BufferCount(), 64);
  Append(*S, 65);
  // Every modified buffer went out in one run, then a clean one made room.
  EXPECT_EQ(S->Rows.Writes(), 1);
  EXPECT_EQ(S->Rows.BufferCount(), 64);
  EXPECT_EQ(Files.FileSize(u"db/T.KVRTbl", {}), 16384 + 64 * 64);
  S->Rows.Close();
  EXPECT_EQ(Files.FileSize(u"db/T.KVRTbl", {}), 16384 + 65 * 64);
}

// Room made while a run is read writes the cache out; a buffer of the run written so must not be
// the one given up, or the run's older bytes come back in its place.
TEST_F(CacheTest, ABufferWrittenWhileItsRunIsReadKeepsItsChange) {
  Table.Exclusive = true;
  Build(80);
  S->Owner.Changing = true;
  // Slot 66 changed first, so it is the least recently used when the cache is full of changes.
  Touch(66, 41);
  for (int32_t N = 1; N <= 63; ++N) Touch(N);
  ASSERT_EQ(S->Rows.BufferCount(), 64);
  bool Changes = false;
  TKVRRowsetRow* Row = S->Rows.GetRow(65, true, ndForward, 4, Changes);
  S->Rows.PutRow(Row);
  Row = S->Rows.GetRow(66, false, ndNone, 1, Changes);
  EXPECT_EQ(Row->InternalCounter(), 41);
  S->Rows.PutRow(Row);
  S->Rows.Close();
  S = std::make_unique<TSession>(Table, Files);
  S->Rows.Open();
  Row = S->Rows.GetRow(66, false, ndNone, 1, Changes);
  EXPECT_EQ(Row->InternalCounter(), 41);
  S->Rows.PutRow(Row);
}

TEST_F(CacheTest, AFlushMeetingABufferInUseFailsOutsideExclusiveWriting) {
  Build(3);
  bool Changes = false;
  TKVRRowsetRow* Row = S->Rows.GetRow(2, false, ndNone, 1, Changes);
  Row->SetInternalCounter(1);
  S->Rows.PutRow(Row);
  Row = S->Rows.GetRow(2, false, ndNone, 1, Changes);
  std::u16string Message;
  EXPECT_EQ(ErrorOf([&] { S->Rows.FlushBuffers(); }, &Message), KVR_ERROR_CORRUPT);
  EXPECT_EQ(U8(Message), "The table T is corrupt (Attempted to flush a row from the cache while it is in use)");
  EXPECT_EQ(S->Rows.WriteBufferCount(), 1);
  S->Rows.PutRow(Row);
}

TEST_F(CacheTest, BuffersOfAFailedFlushAreDroppedByCancelNeverServedAsWritten) {
  Build(6);
  for (int32_t N : {2, 3, 5}) Touch(N, 41);
  Files.FailWritesFrom = 16384;
  std::u16string Message;
  EXPECT_EQ(ErrorOf([&] { S->Rows.WriteChanges(false); }, &Message), KVR_ERROR_CORRUPT);
  EXPECT_EQ(U8(Message),
            "The table T is corrupt (Error flushing rows from cache to disk - Offset: 16448 Requested: 128 Actual: 64)");
  // Nothing left the list unwritten.
  EXPECT_EQ(S->Rows.WriteBufferCount(), 3);
  Files.FailWritesFrom = -1;
  // The header on disk says a write was interrupted: cancelling reports it and drops the buffers.
  EXPECT_EQ(ErrorOf([&] { S->Rows.CancelChanges(); }, &Message), KVR_ERROR_METADATA);
  EXPECT_EQ(S->Rows.WriteBufferCount(), 0);
  for (int32_t N : {2, 3, 5}) EXPECT_EQ(S->Rows.LookupBuffer(N), nullptr) << N;
}

TEST_F(CacheTest, AfterARepairCutsTheFileItsStaleBuffersAreNotServedAgain) {
  Build(5);
  bool Changes = false;
  // Row 4 cached, and rows 1 to 5 in the window a walk reads.
  ASSERT_TRUE(S->Nav().GotoNumber(4, ndNone, Changes));
  for (bool On = S->Nav().First(Changes); On; On = S->Nav().Next(Changes)) {
  }
  ASSERT_NE(S->Rows.LookupBuffer(4), nullptr);
  ASSERT_TRUE(S->Rows.WindowAnswers(5));
  // A crash left slot 4 half written and slot 5 missing.
  S->Rows.FileStream()->SetSize(16384 + 3 * 64 + 10);
  Table.Repairing = true;
  bool Found = false;
  S->Owner.Changing = true;
  EXPECT_TRUE(S->Rows.Verify(Found, true));
  EXPECT_EQ(S->Rows.NextNumber(), 4);
  EXPECT_EQ(S->Rows.RowCount(), 3);
  S->Rows.WriteChanges(false);
  Append(*S, 40);
  S->Rows.WriteChanges(false);
  const TKVRBytes B = FileBytes(Files, u"db/T.KVRTbl");
  ASSERT_EQ(B.size(), 16384u + 4 * 64);
  EXPECT_EQ(IntAt(B, 16384 + 3 * 64 + 18), 40);
  EXPECT_EQ(S->Rows.RowCount(), 4);
  // A walk reads the rows the file holds now.
  std::vector<int32_t> Seen;
  for (bool On = S->Nav().First(Changes); On; On = S->Nav().Next(Changes))
    Seen.push_back(S->Nav().RowValues().Items(0)->AsInteger());
  EXPECT_EQ(Seen, (std::vector<int32_t>{1, 2, 3, 40}));
}

// A point read of a row a walk has just read into the window takes it from there; once the file was
// written, from the file.
TEST_F(CacheTest, APointReadOfARowInTheWindowTakesItFromThereUntilTheFileIsWritten) {
  Build(10);
  bool Changes = false;
  for (bool On = S->Nav().First(Changes); On; On = S->Nav().Next(Changes)) {
  }
  ASSERT_EQ(S->Rows.LookupBuffer(3), nullptr);
  ASSERT_TRUE(S->Rows.WindowAnswers(3));
  const int64_t Reads = S->Rows.Reads();
  ASSERT_TRUE(S->Nav().GotoNumber(3, ndNone, Changes));
  EXPECT_EQ(S->Nav().RowValues().Items(0)->AsInteger(), 3);
  EXPECT_NE(S->Rows.LookupBuffer(3), nullptr);
  EXPECT_EQ(S->Rows.Reads(), Reads);
  // Row 5 changed and written, the cache emptied: the window no longer answers for it.
  S->Change([&] { Touch(5, 9); });
  S->Rows.DiscardBuffers(false);
  TKVRRowsetRow* Row = S->Rows.GetRow(5, false, ndNone, 1, Changes);
  ASSERT_NE(Row, nullptr);
  EXPECT_EQ(Row->InternalCounter(), 9);
  S->Rows.PutRow(Row);
  EXPECT_EQ(S->Rows.Reads(), Reads + 1);
}

// A window read reuses the read stream of the runs before it: each run answers for the whole buffers
// it read and nothing past them, also when a run comes short because its last buffers are still only
// in the cache, and the bytes of a longer run before it are never served for them.
TEST_F(CacheTest, AWindowAnswersOnlyForTheWholeBuffersItsRunRead) {
  Build(20);
  bool Changes = false;
  std::unique_ptr<TKVRRowsetRow> Target = S->Rows.CreateNewRow();
  ASSERT_TRUE(S->Rows.ReadWindow(1, 16, ndForward, *Target, Changes));
  EXPECT_EQ(Target->RowID(), 1);
  ASSERT_TRUE(S->Rows.WindowAnswers(16));
  // Held exclusively: buffers 21 and 22 appended in the cache, not yet in the file.
  Table.Exclusive = true;
  for (const int32_t Number : {21, 22}) {
    TKVRRowsetRow* Row = S->Rows.GetRow(Number, false, ndNone, 1, Changes);
    ASSERT_NE(Row, nullptr);
    S->Rows.PutRow(Row);
  }
  struct TCase {
    int32_t Number;
    int32_t Count;
    int32_t Last;  // the last buffer the window answers for
  };
  // A run of 2 inside the file, then one reaching past its end (18 .. 21, of which 21 is cached).
  for (const TCase& Case : {TCase{17, 2, 18}, TCase{18, 8, 20}}) {
    SCOPED_TRACE(Case.Number);
    ASSERT_TRUE(S->Rows.ReadWindow(Case.Number, Case.Count, ndForward, *Target, Changes));
    EXPECT_FALSE(Changes);
    EXPECT_EQ(Target->RowID(), Case.Number);
    for (int32_t N = 1; N <= 22; ++N) {
      const bool Inside = N >= Case.Number && N <= Case.Last;
      EXPECT_EQ(S->Rows.WindowAnswers(N), Inside) << N;
      if (!Inside || S->Rows.LookupBuffer(N) != nullptr) continue;
      ASSERT_TRUE(S->Rows.CopyFromWindow(N, *Target));
      EXPECT_EQ(Target->Number(), N);
      EXPECT_EQ(Target->RowID(), N);
    }
  }
}

// A walk over a temporary table's file held in memory copies large rows from where the file holds
// them, those across two of its storage blocks too, and reads the file once per window; a row
// changed and written since shows its new bytes.
TEST_F(CacheTest, AWalkOverATemporaryFileInMemoryCopiesEachRowFromTheFile) {
  // Kept open: a temporary file is gone with its last user.
  Table.IsTemporary = true;
  Table.FixedRowSize = 600;
  S = std::make_unique<TSession>(Table, Files);
  S->Rows.CreateAndOpen();
  S->Change([&] {
    for (int32_t I = 1; I <= 100; ++I) Append(*S, I);
  });
  S->Rows.DiscardBuffers(false);
  ASSERT_GE(S->Rows.BufferSize(), KVRLargeBufferSize);
  // Row 28 lies across the end of the file's second block.
  ASSERT_LT(S->Rows.AvailableHeaderSize() + 27 * 600, 2 * KVRMemoryFileBlockSize);
  ASSERT_GT(S->Rows.AvailableHeaderSize() + 28 * 600, 2 * KVRMemoryFileBlockSize);
  auto Walk = [&] {
    std::vector<int32_t> Seen;
    bool Changes = false;
    for (bool On = S->Nav().First(Changes); On; On = S->Nav().Next(Changes))
      Seen.push_back(S->Nav().RowValues().Items(0)->AsInteger() * 100 + S->Nav().Row().InternalCounter());
    return Seen;
  };
  std::vector<int32_t> Expected;
  for (int32_t I = 1; I <= 100; ++I) Expected.push_back(I * 100);
  const int64_t Reads = S->Rows.Reads();
  EXPECT_EQ(Walk(), Expected);
  EXPECT_EQ(S->Rows.BufferCount(), 0);
  EXPECT_LE(S->Rows.Reads() - Reads, (100 + S->Rows.MaxReadAheadBufferCount() - 1) / S->Rows.MaxReadAheadBufferCount());
  // Rows 28 and 60 changed and written, the cache emptied.
  S->Change([&] {
    Touch(28, 5);
    Touch(60, 6);
  });
  S->Rows.DiscardBuffers(false);
  Expected[27] += 5;
  Expected[59] += 6;
  EXPECT_EQ(Walk(), Expected);
}

TEST_F(CacheTest, ARowHeaderIsParsedFromItsBytesAndAShortOneAsFarAsItGoes) {
  Build(1);
  // Next number 0x01020304, status 4, version 5, update counter 0x0600, internal counter -1.
  const uint8_t Bytes[] = {0x04, 0x03, 0x02, 0x01, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00,
                           0x06, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA};
  struct {
    int32_t Start, Size;
    int32_t NextNumber, Version, UpdateCounter, InternalCounter;
    uint8_t Status;
  } const Cases[] = {
      {0, 18, 0x01020304, 5, 0x0600, -1, 4},
      // At an offset inside a larger stream.
      {1, 18, 0x04010203, 0, static_cast<int32_t>(0xFF000006u), static_cast<int32_t>(0xAAFFFFFFu), 5},
      // Nine bytes: the fields that fit are read, the others 0.
      {0, 9, 0x01020304, 5, 0, 0, 4},
  };
  for (const auto& Case : Cases) {
    TKVRMemoryStream Stream(csAnsi);
    Stream.SetSize(Case.Size);
    std::memcpy(Stream.Memory(), Bytes, static_cast<size_t>(Case.Size));
    Stream.SetPosition(Case.Start);
    TKVRRowsetRow Row(S->Rows);
    Row.SetModified(true);
    Row.Load(Stream);
    EXPECT_EQ(Row.NextNumber(), Case.NextNumber) << Case.Start << " " << Case.Size;
    EXPECT_EQ(Row.Status(), Case.Status) << Case.Start << " " << Case.Size;
    EXPECT_EQ(Row.Version(), Case.Version) << Case.Start << " " << Case.Size;
    EXPECT_EQ(Row.UpdateCounter(), Case.UpdateCounter) << Case.Start << " " << Case.Size;
    EXPECT_EQ(Row.InternalCounter(), Case.InternalCounter) << Case.Start << " " << Case.Size;
    EXPECT_FALSE(Row.Modified());
    EXPECT_EQ(Stream.Position(), std::min(Case.Start + 17, Case.Size));
  }
}

// A new slot stored from a row's bytes is the live header of version 3 and counter 1, then the row's
// bytes past its header as far as slot and row both reach, then zeros, whatever the slot held before;
// a row too short to hold its identifier leaves what StoreNewSlot stores beyond its bytes.
TEST(NewSlotTest, ANewSlotFromARowHoldsItsHeaderTheRowsBytesAndZerosPastThem) {
  struct TCase {
    int32_t Size, RowSize;
    std::vector<uint8_t> Expected;
  };
  const std::vector<uint8_t> Header = {0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
                                       0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  auto With = [&Header](std::vector<uint8_t> Rest) {
    std::vector<uint8_t> All = Header;
    All.insert(All.end(), Rest.begin(), Rest.end());
    return All;
  };
  // The row: identifier flag 1, identifier 7, then A1 A2 A3 ...
  const TCase Cases[] = {
      {24, 24, With({0x01, 0x07, 0x00, 0x00, 0x00, 0xA1, 0xA2})},
      {24, 40, With({0x01, 0x07, 0x00, 0x00, 0x00, 0xA1, 0xA2})},
      {24, 22, With({0x01, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00})},
      // Up to the identifier's first byte: the rest of StoreNewSlot's identifier (0x0A0B0C09) stays.
      {24, 19, With({0x01, 0x07, 0x0C, 0x0B, 0x0A, 0x00, 0x00})},
      {24, 18, With({0x01, 0x09, 0x0C, 0x0B, 0x0A, 0x00, 0x00})},
      {24, 10, With({0x01, 0x09, 0x0C, 0x0B, 0x0A, 0x00, 0x00})},
  };
  for (const TCase& Case : Cases) {
    std::vector<uint8_t> Row(static_cast<size_t>(Case.RowSize), 0xEE);
    const uint8_t Tail[] = {0x01, 0x07, 0x00, 0x00, 0x00};
    for (size_t I = 17; I < Row.size(); ++I) Row[I] = I < 22 ? Tail[I - 17] : static_cast<uint8_t>(0xA1 + (I - 22));
    std::vector<uint8_t> Slot(static_cast<size_t>(Case.Size), 0x55);
    TKVRRowsetRow::StoreNewSlotFrom(Slot.data(), Case.Size, 3, 0x0A0B0C09, Row.data(), Case.RowSize);
    EXPECT_EQ(Slot, Case.Expected) << Case.Size << " from " << Case.RowSize;
  }
}

}  // namespace
}  // namespace kvr::test
