#include "engine/storage/kvrrowfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "engine/storage/kvrjournal.h"
#include "engine/values/kvrnavigate.h"
#include "storage_fixtures.h"

namespace kvr::test {
namespace {

const std::u16string RowFileName = u"db/T.KVRTbl";

class RowFileTest : public ::testing::Test {
 protected:
  RowFileTest() {
    Table.AddColumn(u"Name", dtCharacter, subVarLength, 8);
    Table.AddColumn(u"Code", dtInteger);
    Table.Identities[2] = {true, 0, 1, -1, false};
    S.Rows.CreateAndOpen();
  }

  int32_t Insert(int32_t Code) {
    auto& V = S.Nav().RowValues();
    V.Items(0)->SetAsInteger(S.Rows.GetLastRowID());
    V.Items(1)->SetAsString(u"r" + IntegerToStr(Code));
    V.Items(2)->SetAsInteger(Code);
    int32_t Number = 0, Counter = 0;
    S.Change([&] { S.Nav().Insert(S.Rows.GetLastVersion(), V, Number, Counter); });
    return Number;
  }
  void Delete(int32_t Number) {
    int32_t Counter = 0;
    S.Change([&] { S.Nav().Delete(Number, Counter); });
  }
  // Slot N's bytes as stored in the file.
  TKVRBytes Slot(int32_t N) {
    const TKVRBytes B = FileBytes(Files, RowFileName);
    const size_t Size = static_cast<size_t>(Table.RowsetRowSize());
    const size_t At = 16384 + static_cast<size_t>(N - 1) * Size;
    return TKVRBytes(B.begin() + static_cast<std::ptrdiff_t>(At), B.begin() + static_cast<std::ptrdiff_t>(At + Size));
  }

  TTestFileManager Files;
  TTestTable Table;
  TSession S{Table, Files};
};

TEST_F(RowFileTest, SlotsFollowTheHeaderAreaWithTheirHeaderInPlace) {
  EXPECT_EQ(Insert(7), 1);
  EXPECT_EQ(Files.FileSize(RowFileName, {}), 16384 + Table.RowsetRowSize());
  const TKVRBytes B = Slot(1);
  // Next 0, live, version 1, counter 1, internal 0, then "__RowID" 1.
  EXPECT_EQ(Hex(B.data(), 23), "00 00 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 01 01 00 00 00 01");
  const TKVRBytes H = FileBytes(Files, RowFileName);
  EXPECT_EQ(IntAt(H, 54), 1);  // row count
  EXPECT_EQ(IntAt(H, 58), 1);  // last row identifier
  EXPECT_EQ(IntAt(H, 62), 1);  // last version
  EXPECT_EQ(IntAt(H, 75 + 8), 7);  // identity last value of Code
}

// A slot's header goes to the file and comes back in the stream's own encoding, every byte of every
// field in place, also for values that fill all four bytes.
TEST_F(RowFileTest, ASlotHeaderIsWrittenAndReadAsTheStreamEncodesIt) {
  TKVRRowsetRow Row(S.Rows);
  Row.SetNextNumber(0x0A0B0C0D);
  Row.SetStatus(rsDeleted);
  Row.SetVersion(0x01020304);
  Row.SetUpdateCounter(-2);
  Row.SetInternalCounter(INT32_MAX);
  std::vector<uint8_t> Written(static_cast<size_t>(S.Rows.BufferSize()), 0xEE);
  Row.Write(Written.data(), S.Rows.BufferSize());
  EXPECT_FALSE(Row.Modified());
  EXPECT_EQ(Hex(Written.data(), 17), "0D 0C 0B 0A 01 04 03 02 01 FE FF FF FF FF FF FF 7F");
  // The field-by-field form gives the same bytes.
  TKVRMemoryStream Saved;
  Row.Save(Saved);
  ASSERT_EQ(Saved.Size(), 17);
  EXPECT_EQ(Hex(Saved.Memory(), 17), Hex(Written.data(), 17));

  TKVRRowsetRow Back(S.Rows);
  Back.Read(Written.data(), S.Rows.BufferSize());
  Back.CheckLoad();
  EXPECT_EQ(Back.NextNumber(), 0x0A0B0C0D);
  EXPECT_EQ(Back.Status(), rsDeleted);
  EXPECT_EQ(Back.Version(), 0x01020304);
  EXPECT_EQ(Back.UpdateCounter(), -2);
  EXPECT_EQ(Back.InternalCounter(), INT32_MAX);
  EXPECT_FALSE(Back.Modified());
  EXPECT_EQ(Back.BufferStream().Position(), 17);

  // A stream too short for the header reads what it holds, the rest as zero.
  TKVRMemoryStream Short;
  Short.WriteInteger(5);
  Short.WriteByte(rsLive);
  Short.SetPosition(0);
  Back.Load(Short);
  EXPECT_EQ(Back.NextNumber(), 5);
  EXPECT_EQ(Back.Status(), rsLive);
  EXPECT_EQ(Back.Version(), 0);
  EXPECT_EQ(Back.UpdateCounter(), 0);
}

TEST_F(RowFileTest, DeletedSlotsAreReusedLastDeletedFirst) {
  for (int I = 1; I <= 6; ++I) Insert(I);
  Delete(3);
  Delete(5);
  EXPECT_EQ(S.Rows.NextFreeField(), 5);
  EXPECT_EQ(IntAt(FileBytes(Files, RowFileName), 45), 5);
  EXPECT_EQ(IntAt(Slot(5), 0), 3);
  EXPECT_EQ(Slot(5)[4], rsDeleted);
  EXPECT_EQ(IntAt(Slot(3), 0), 0);
  EXPECT_EQ(S.Rows.RowCount(), 4);
  // A slot taken from the chain is Status 4 until the insert stores it.
  {
    TKVRRowsetRow* Taken = S.Rows.GetNextFreeRow();
    EXPECT_EQ(Taken->Number(), 5);
    EXPECT_EQ(Taken->Status(), rsReused);
    S.Rows.Rollback();  // gives the slot back unchanged
    S.Rows.PutRow(Taken);
    S.Rows.DiscardBuffers(false);
    S.Rows.CheckForChanges();
  }
  EXPECT_EQ(Insert(10), 5);
  EXPECT_EQ(Insert(11), 3);
  EXPECT_EQ(Insert(12), 7);
  EXPECT_EQ(Slot(7)[4], rsLive);
  EXPECT_EQ(Slot(3)[4], rsLive);
  EXPECT_EQ(S.Rows.NextFreeField(), 0);
  EXPECT_EQ(S.Rows.RowCount(), 7);
}

// The journal of a change holds one image per stretch of neighbouring changed rows, and a write put
// in place and then undone through it leaves every byte of the file as before.
TEST_F(RowFileTest, JournalOfAChangePutsNeighbouringAndLoneRowsBack) {
  for (int I = 1; I <= 8; ++I) Insert(I);
  const TKVRBytes Before = FileBytes(Files, RowFileName);
  S.Rows.StartWriting();
  for (const int32_t N : {7, 2, 4, 3}) {
    TKVRRowsetRow* Row = S.Rows.GetRow(N, false, 0, 1);
    Row->SetRowID(100 + N);
    S.Rows.PutRow(Row);
  }
  TKVRRollbackJournal Journal(Files, u"db/", u"T.KVRJnl");
  Journal.Begin();
  S.Rows.JournalChanges(Journal);
  Journal.Seal(true);
  S.Rows.WriteChanges(false);
  ASSERT_EQ(IntAt(Slot(3), 18), 103);
  const TKVRBytes Journaled = FileBytes(Files, u"db/T.KVRJnl");
  // The file, its header, rows 2 to 4 as one image, row 7.
  EXPECT_EQ(IntAt(Journaled, 16), 4);
  Journal.Abort();
  EXPECT_EQ(FileBytes(Files, RowFileName), Before);
}

TEST_F(RowFileTest, CountersRestartAfterTheLargestInteger) {
  S.Rows.SetLastRowID(2147483647);
  EXPECT_EQ(S.Rows.GetLastRowID(), 1);
  S.Rows.SetLastVersion(2147483647);
  EXPECT_EQ(S.Rows.GetLastVersion(), 1);
  S.Rows.SetLastValue(2, 2147483647);
  EXPECT_EQ(S.Rows.GetLastValue(2), 1);
}

TEST_F(RowFileTest, RowLocksAreOneByteEachAndRefuseNumbersBelowOne) {
  Insert(1);
  Insert(2);
  TSession Other(Table, Files);
  Other.Rows.Open();
  EXPECT_FALSE(S.Rows.LockRow(0));
  EXPECT_FALSE(S.Rows.UnlockRow(0));
  EXPECT_TRUE(S.Rows.LockRow(1));
  EXPECT_FALSE(Other.Rows.LockRow(1));
  EXPECT_TRUE(Other.Rows.LockRow(2));
  EXPECT_TRUE(S.Rows.UnlockRow(1));
  EXPECT_TRUE(Other.Rows.LockRow(1));
  EXPECT_TRUE(Other.Rows.UnlockRow(1));
  EXPECT_FALSE(Other.Rows.UnlockRow(1));
}

TEST_F(RowFileTest, VerifyReportsALoopedFreeChainAndRepairRebuildsIt) {
  for (int I = 1; I <= 6; ++I) Insert(I);
  Delete(3);
  Delete(5);
  // Slot 3 points back at 5: 5 -> 3 -> 5.
  {
    S.Rows.StartWriting();
    TKVRRowsetRow* Row = S.Rows.GetRow(3, false, 0, 1);
    Row->SetNextNumber(5);
    S.Rows.PutRow(Row);
    S.Rows.WriteChanges(false);
  }
  bool Found = false;
  EXPECT_TRUE(S.Rows.Verify(Found, false));
  EXPECT_TRUE(Found);
  ASSERT_EQ(S.Owner.Messages.size(), 1u);
  EXPECT_EQ(U8(S.Owner.Messages[0]),
            "Verification error for the T table file db/T.KVRTbl (Recursive next row pointer (5)) - Not Fixed");
  EXPECT_EQ(U8(S.Owner.StatusMessages.at(0)), "0:Verifying rows (structure-only)");
  EXPECT_EQ(S.Owner.ProgressDepth, 0);

  S.Owner.Messages.clear();
  Found = false;
  EXPECT_TRUE(S.Rows.Verify(Found, true));
  EXPECT_TRUE(Found);
  EXPECT_EQ(U8(S.Owner.Messages.at(0)),
            "Verification error for the T table file db/T.KVRTbl (Recursive next row pointer (5)) - Fixed");
  S.Rows.WriteChanges(false);
  // Rebuilt from every deleted slot, the highest at the head.
  EXPECT_EQ(S.Rows.NextFreeField(), 5);
  EXPECT_EQ(IntAt(Slot(5), 0), 3);
  EXPECT_EQ(IntAt(Slot(3), 0), 0);
  S.Owner.Messages.clear();
  Found = true;
  EXPECT_TRUE(S.Rows.Verify(Found, false));
  EXPECT_FALSE(Found);
  EXPECT_TRUE(S.Owner.Messages.empty());
}

TEST_F(RowFileTest, VerifyGivesADuplicateIdentifierTheNextOneAndMendsTheCounters) {
  Insert(1);
  Insert(2);
  Insert(40);
  S.Rows.StartWriting();
  TKVRRowsetRow* Row = S.Rows.GetRow(3, false, 0, 1);
  Row->SetRowID(2);
  S.Rows.PutRow(Row);
  S.Rows.SetRowCount(9);
  S.Rows.SetLastValue(2, 5);
  S.Rows.WriteChanges(false);
  bool Found = false;
  EXPECT_TRUE(S.Rows.Verify(Found, true));
  EXPECT_EQ(S.Owner.Messages.size(), 3u);
  EXPECT_EQ(U8(S.Owner.Messages.at(0)),
            "Verification error for the T table file db/T.KVRTbl (Invalid row 3 ID (2)) - Fixed");
  EXPECT_EQ(U8(S.Owner.Messages.at(1)), "Verification error for the T table file db/T.KVRTbl (Invalid row count (9)) - Fixed");
  EXPECT_EQ(U8(S.Owner.Messages.at(2)),
            "Verification error for the T table file db/T.KVRTbl (Invalid last row identity value (5)) - Fixed");
  S.Rows.WriteChanges(false);
  EXPECT_EQ(IntAt(Slot(3), 18), 4);
  EXPECT_EQ(S.Rows.RowCount(), 3);
  EXPECT_EQ(S.Rows.LastValues()[2], 40);
}

TEST_F(RowFileTest, VerifyCancelledThroughProgressAnswersFalse) {
  for (int I = 1; I <= 4; ++I) Insert(I);
  S.Owner.CancelAfter = 2;
  bool Found = false;
  EXPECT_FALSE(S.Rows.Verify(Found, false));
  EXPECT_EQ(S.Owner.ProgressDepth, 0);
}

TEST_F(RowFileTest, AlterationTakesOverCountersAndKeptIdentities) {
  Insert(30);
  S.Rows.SetStatus(3);
  TTestTable NewTable(csUnicode, u"N");
  NewTable.AddColumn(u"Code", dtInteger);
  NewTable.AddColumn(u"Extra", dtInteger);
  NewTable.Identities[1] = {true, 0, 1, 2, false};   // Code moved from position 2 and stays identity
  NewTable.Identities[2] = {true, 9, 1, -1, false};  // new column keeps its seed
  TSession N(NewTable, Files);
  N.Rows.CreateAndOpen();
  N.Rows.AssignHeader(S.Rows);
  EXPECT_EQ(N.Rows.LastRowID(), 1);
  EXPECT_EQ(N.Rows.LastVersion(), 1);
  EXPECT_EQ(N.Rows.Status(), 3);
  EXPECT_EQ(N.Rows.RowCount(), 0);
  EXPECT_EQ(N.Rows.LastValues(), (std::vector<int32_t>{0, 30, 9}));
  EXPECT_TRUE(N.Rows.Modified());
}

// ---- Two table managers on one file ----

TEST_F(RowFileTest, TwoManagersSeeEachOthersInsertsThroughTheUpdateCounter) {
  TSession Other(Table, Files);
  Other.Rows.Open();
  Insert(1);
  bool Changes = false;
  // The other session's cache is stale until a miss or a change check reads the counter.
  EXPECT_TRUE(Other.Owner.CheckForChanges());
  ASSERT_TRUE(Other.Nav().First(Changes));
  EXPECT_EQ(Other.Nav().RowValues().Items(2)->AsInteger(), 1);
  auto& V = Other.Nav().RowValues();
  V.Items(0)->SetAsInteger(Other.Rows.GetLastRowID());
  V.Items(2)->SetAsInteger(2);
  int32_t Number = 0, Counter = 0;
  Other.Change([&] { Other.Nav().Insert(Other.Rows.GetLastVersion(), V, Number, Counter); });
  EXPECT_EQ(Number, 2);
  S.Rows.StartWriting();
  EXPECT_EQ(S.Rows.LastNumber(), 2);
  EXPECT_EQ(S.Rows.RowCount(), 2);
  ASSERT_TRUE(S.Nav().Last(Changes));
  EXPECT_EQ(S.Nav().RowValues().Items(2)->AsInteger(), 2);
  EXPECT_EQ(S.Nav().RowValues().Items(0)->AsInteger(), 2);
}

// ---- Kept slot blocks ----

// A freed slot's block is handed out again as a new slot: nothing of the old slot shows.
TEST_F(RowFileTest, AKeptSlotIsMadeAgainExactlyAsANewOne) {
  auto Fresh = S.Rows.CreateBuffer();
  auto* Old = static_cast<TKVRRowsetRow*>(S.Rows.CreateBuffer().release());
  const int32_t Size = Old->BufferStream().Size();
  ASSERT_GE(Size, KVRRowIDOffset + 4);
  Old->SetStatus(rsDeleted);
  Old->SetVersion(5);
  Old->SetUpdateCounter(6);
  Old->SetInternalCounter(7);
  Old->SetRowID(9);
  Old->SetNextNumber(4);
  Old->SetNumber(12);
  Old->IncUseCount();
  std::memset(Old->BufferStream().Memory(), 0xAB, static_cast<size_t>(Size));
  Old->BufferStream().SetPosition(Size);
  const void* Address = Old;
  const int64_t Kept = KeptRowSlotsSize();
  S.Rows.DestroyBuffer(Old);
  EXPECT_GT(KeptRowSlotsSize(), Kept);

  auto Again = std::unique_ptr<TKVRRowsetRow>(static_cast<TKVRRowsetRow*>(S.Rows.CreateBuffer().release()));
  ASSERT_EQ(static_cast<const void*>(Again.get()), Address);
  EXPECT_EQ(KeptRowSlotsSize(), Kept);
  const auto& New = static_cast<const TKVRRowsetRow&>(*Fresh);
  for (const TKVRRowsetRow* R : {&New, static_cast<const TKVRRowsetRow*>(Again.get())}) {
    EXPECT_EQ(R->Status(), rsLive);
    EXPECT_EQ(R->Version(), 0);
    EXPECT_EQ(R->UpdateCounter(), 0);
    EXPECT_EQ(R->InternalCounter(), 0);
    EXPECT_EQ(R->RowID(), 0);
    EXPECT_EQ(R->NextNumber(), 0);
    EXPECT_EQ(R->Number(), 0);
    EXPECT_EQ(R->UseCount(), 0);
    EXPECT_FALSE(R->Modified());
    EXPECT_FALSE(R->WriteFlag());
    EXPECT_FALSE(R->ReadFlag());
    EXPECT_TRUE(R->LoadFlag());
    EXPECT_EQ(R->BufferStream().Position(), 0);
    ASSERT_EQ(R->BufferStream().Size(), Size);
    EXPECT_EQ(TKVRBytes(R->BufferStream().Memory(), R->BufferStream().Memory() + Size),
              TKVRBytes(static_cast<size_t>(Size), 0));
  }
  // A stale deleted status would make the slot's reset mark it as taken from the free chain.
  Again->Initialize();
  EXPECT_EQ(Again->Status(), rsLive);
}

// Slots a closed file let go serve another file of the same slot size; what that file reads and
// appends is its own.
TEST_F(RowFileTest, SlotsKeptAtCloseServeTheNextFileWithItsOwnRows) {
  for (int32_t Code = 1; Code <= 3; ++Code) Insert(Code);
  Delete(2);
  S.Rows.Close();
  ASSERT_EQ(Slot(2)[4], rsDeleted);
  ASSERT_GT(KeptRowSlotsSize(), 0);
  TSession Other(Table, Files);
  Other.Rows.Open();
  for (int32_t N = 1; N <= 3; ++N) {
    SCOPED_TRACE(N);
    TKVRRowsetRow* Row = Other.Rows.GetRow(N, true, ndForward, 64);
    ASSERT_NE(Row, nullptr);
    EXPECT_EQ(Row->Status(), N == 2 ? rsDeleted : rsLive);
    EXPECT_EQ(Row->RowID(), N);
    EXPECT_EQ(Row->UpdateCounter(), N == 2 ? 2 : 1);
    const TKVRBytes Stored = Slot(N);
    const TKVRMemoryStream& B = Row->BufferStream();
    EXPECT_EQ(TKVRBytes(B.Memory() + KVRRowIDFlagOffset, B.Memory() + B.Size()),
              TKVRBytes(Stored.begin() + KVRRowIDFlagOffset, Stored.end()));
    Other.Rows.PutRow(Row);
  }
  // An appended slot starts from zero bytes and a live status, whatever the block held.
  Other.Rows.StartWriting();
  TKVRRowsetRow* Appended = Other.Rows.GetRow(Other.Rows.LastNumber() + 1, false, 0, 1);
  ASSERT_NE(Appended, nullptr);
  EXPECT_EQ(Appended->Status(), rsLive);
  EXPECT_EQ(Appended->Version(), 0);
  EXPECT_EQ(Appended->RowID(), 0);
  const int32_t Size = Appended->BufferStream().Size();
  EXPECT_EQ(TKVRBytes(Appended->BufferStream().Memory(), Appended->BufferStream().Memory() + Size),
            TKVRBytes(static_cast<size_t>(Size), 0));
  Other.Rows.PutRow(Appended);
  Other.Rows.CancelChanges();
}

TEST_F(RowFileTest, KeptSlotsStayWithinTheirLimitAndWithTheirThread) {
  std::vector<std::unique_ptr<TKVRTableFileBuffer>> Rows;
  const int64_t Block = static_cast<int64_t>(sizeof(TKVRRowsetRow)) + Table.RowsetRowSize();
  const int64_t Count = KVRKeptRowSlotsSize / Block + 16;
  for (int64_t I = 0; I < Count; ++I) Rows.push_back(S.Rows.CreateBuffer());
  for (auto& R : Rows) S.Rows.DestroyBuffer(R.release());
  EXPECT_LE(KeptRowSlotsSize(), KVRKeptRowSlotsSize);
  EXPECT_GT(KeptRowSlotsSize(), KVRKeptRowSlotsSize - 2 * Block);
  // Another thread keeps its own: none at its start, and the one it frees stays with it.
  int64_t AtStart = -1, AfterFree = -1;
  std::thread([&] {
    AtStart = KeptRowSlotsSize();
    S.Rows.DestroyBuffer(S.Rows.CreateBuffer().release());
    AfterFree = KeptRowSlotsSize();
  }).join();
  EXPECT_EQ(AtStart, 0);
  EXPECT_GT(AfterFree, 0);
  EXPECT_LE(KeptRowSlotsSize(), KVRKeptRowSlotsSize);
}

// A temporary table's slots come from blocks its file manager carves: freeing them gives them back
// there, not to the thread's kept slots, and a block handed out again is made exactly as a new slot.
// A slot may outlive the manager (it is freed after the manager's own members); nothing is lost or
// freed twice then.
TEST(RowSlotBlocksTest, ATemporaryTablesSlotsComeFromItsOwnBlocksAndMayOutliveTheManager) {
  TTestFileManager Files;
  TTestTable Temp;
  Temp.IsTemporary = true;
  Temp.AddColumn(u"Code", dtInteger);
  std::unique_ptr<TKVRTableFileBuffer> Outliving;
  {
    TSession T(Temp, Files);
    T.Rows.CreateAndOpen();
    const int64_t Kept = KeptRowSlotsSize();
    // More slots than one carved block holds, each with bytes of its own.
    std::vector<TKVRRowsetRow*> Rows;
    for (int32_t I = 0; I < 100; ++I) {
      Rows.push_back(static_cast<TKVRRowsetRow*>(T.Rows.CreateBuffer().release()));
      std::memset(Rows.back()->BufferStream().Memory(), I + 1, static_cast<size_t>(Rows.back()->BufferStream().Size()));
    }
    for (int32_t I = 0; I < 100; ++I) {
      SCOPED_TRACE(I);
      const TKVRMemoryStream& B = Rows[static_cast<size_t>(I)]->BufferStream();
      EXPECT_EQ(TKVRBytes(B.Memory(), B.Memory() + B.Size()),
                TKVRBytes(static_cast<size_t>(B.Size()), static_cast<uint8_t>(I + 1)));
    }
    TKVRRowsetRow* Old = Rows[40];
    Old->SetStatus(rsDeleted);
    Old->SetVersion(5);
    Old->SetNumber(12);
    Old->IncUseCount();
    const void* Address = Old;
    T.Rows.DestroyBuffer(Old);
    EXPECT_EQ(KeptRowSlotsSize(), Kept);
    auto* Again = static_cast<TKVRRowsetRow*>(T.Rows.CreateBuffer().release());
    ASSERT_EQ(static_cast<const void*>(Again), Address);
    EXPECT_EQ(Again->Status(), rsLive);
    EXPECT_EQ(Again->Version(), 0);
    EXPECT_EQ(Again->Number(), 0);
    EXPECT_EQ(Again->UseCount(), 0);
    EXPECT_FALSE(Again->Modified());
    const int32_t Size = Again->BufferStream().Size();
    EXPECT_EQ(TKVRBytes(Again->BufferStream().Memory(), Again->BufferStream().Memory() + Size),
              TKVRBytes(static_cast<size_t>(Size), 0));
    Rows[40] = Again;
    // A delete (as of a journal copy) gives the block back as DestroyBuffer does.
    const void* Deleted = Rows[7];
    delete Rows[7];
    Rows[7] = static_cast<TKVRRowsetRow*>(T.Rows.CreateBuffer().release());
    EXPECT_EQ(static_cast<const void*>(Rows[7]), Deleted);
    for (TKVRRowsetRow* R : Rows)
      if (R) T.Rows.DestroyBuffer(R);
    EXPECT_EQ(KeptRowSlotsSize(), Kept);
    Outliving = T.Rows.CreateBuffer();
  }
  // The manager is gone; its last slot frees the blocks.
  ASSERT_NE(Outliving, nullptr);
  EXPECT_EQ(Outliving->BufferStream().Memory()[0], 0);
  Outliving.reset();
}

#if defined(__SANITIZE_ADDRESS__)
// A slot used after it was freed is still reported: its kept block is poisoned until handed out.
TEST_F(RowFileTest, AKeptSlotIsPoisonedUntilHandedOutAgain) {
  auto* Row = static_cast<TKVRRowsetRow*>(S.Rows.CreateBuffer().release());
  const uint8_t* Object = reinterpret_cast<const uint8_t*>(Row);
  const uint8_t* Bytes = Row->BufferStream().Memory();
  const int32_t Size = Row->BufferStream().Size();
  S.Rows.DestroyBuffer(Row);
  EXPECT_TRUE(__asan_address_is_poisoned(Object));
  EXPECT_TRUE(__asan_address_is_poisoned(Bytes));
  EXPECT_TRUE(__asan_address_is_poisoned(Bytes + Size - 1));
  auto Again = S.Rows.CreateBuffer();
  ASSERT_EQ(reinterpret_cast<const uint8_t*>(Again.get()), Object);
  EXPECT_FALSE(__asan_address_is_poisoned(Object));
  EXPECT_FALSE(__asan_address_is_poisoned(Bytes + Size - 1));
}

// So is a temporary table's slot given back to its file manager's blocks.
TEST(RowSlotBlocksTest, AGivenBackBlockIsPoisonedUntilHandedOutAgain) {
  TTestFileManager Files;
  TTestTable Temp;
  Temp.IsTemporary = true;
  Temp.AddColumn(u"Code", dtInteger);
  TSession T(Temp, Files);
  T.Rows.CreateAndOpen();
  auto* Row = static_cast<TKVRRowsetRow*>(T.Rows.CreateBuffer().release());
  const uint8_t* Bytes = Row->BufferStream().Memory();
  const int32_t Size = Row->BufferStream().Size();
  T.Rows.DestroyBuffer(Row);
  EXPECT_TRUE(__asan_address_is_poisoned(Bytes));
  EXPECT_TRUE(__asan_address_is_poisoned(Bytes + Size - 1));
  auto Again = T.Rows.CreateBuffer();
  ASSERT_EQ(Again->BufferStream().Memory(), Bytes);
  EXPECT_FALSE(__asan_address_is_poisoned(Bytes));
  EXPECT_FALSE(__asan_address_is_poisoned(Bytes + Size - 1));
}
#endif

}  // namespace
}  // namespace kvr::test
