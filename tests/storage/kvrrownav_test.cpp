#include "engine/storage/kvrrownav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/kvrtablemgr.h"
#include "engine/values/kvrcontained.h"
#include "storage_fixtures.h"

namespace kvr::test {
namespace {

const std::u16string RowFileName = u"db/T.KVRTbl";

// [__RowID, Name VarChar(20), Code Char(4), Amount Decimal(2), Weight Float, Day Date, Flag Boolean,
//  Big BigInt, Photo BLOB].
class NavigatorTest : public ::testing::Test {
 protected:
  NavigatorTest() {
    Table.AddColumn(u"Name", dtCharacter, subVarLength, 20);
    Table.AddColumn(u"Code", dtCharacter, subFixedLength, 4);
    Table.AddColumn(u"Amount", dtDecimal, 0, 0, 2);
    Table.AddColumn(u"Weight", dtFloat);
    Table.AddColumn(u"Day", dtDate);
    Table.AddColumn(u"Flag", dtBoolean);
    Table.AddColumn(u"Big", dtBigInt);
    Table.AddColumn(u"Photo", dtLargeObject, subBLOB);
  }

  // Row I's values; every seventh column value of a row is NULL in turn.
  void Fill(TKVRRowValues& V, int32_t I) {
    V.Items(0)->SetAsInteger(I);
    auto Set = [&](int32_t Column, const std::function<void(TKVRValue&)>& Write) {
      if ((I + Column) % 7 == 0)
        V.Items(Column)->SetNull(true);
      else
        Write(*V.Items(Column));
    };
    Set(1, [&](TKVRValue& X) { X.SetAsString(u"Name " + IntegerToStr(I)); });
    Set(2, [&](TKVRValue& X) { X.SetAsString(IntegerToStr(I % 97)); });
    Set(3, [&](TKVRValue& X) { X.SetAsCurrency(Currency::FromRaw(int64_t{I} * 12345)); });
    Set(4, [&](TKVRValue& X) { X.SetAsDouble(I / 8.0); });
    Set(5, [&](TKVRValue& X) { X.SetAsDate(730000 + I); });
    Set(6, [&](TKVRValue& X) { X.SetAsBoolean(I % 2 == 0); });
    Set(7, [&](TKVRValue& X) { X.SetAsLargeInt(int64_t{I} << 33); });
  }

  // Copies of every column of From but the large object, whose slot holds block numbers.
  static std::vector<TKVRRowSlotCopy> SlotCopies(TKVRRowValues& From) {
    std::vector<TKVRRowSlotCopy> Copies;
    for (int32_t Column = 1; Column <= 7; ++Column) {
      const TKVRColumn& Slot = From.Items(Column)->Column();
      Copies.push_back({&From, Slot.RowOffset(), Slot.RowOffset(), Slot.RowsetSize()});
    }
    return Copies;
  }

  int32_t Insert(TSession& Session, int32_t I) {
    auto& V = Session.Nav().RowValues();
    V.Clear();
    Fill(V, I);
    int32_t Number = 0, Counter = 0;
    Session.Change([&] { Session.Nav().Insert(Session.Rows.GetLastVersion(), V, Number, Counter); });
    return Number;
  }

  TTestFileManager Files;
  TTestTable Table;
};

TEST_F(NavigatorTest, TenThousandRowsWrittenReopenedAndScannedBackByteForByte) {
  constexpr int32_t Count = 10000;
  const int32_t Size = Table.RowsetRowSize();
  {
    TSession S(Table, Files);
    S.Rows.CreateAndOpen();
    // One change writing all rows keeps the test quick; the rows go out in runs.
    S.Change([&] {
      auto& V = S.Nav().RowValues();
      for (int32_t I = 1; I <= Count; ++I) {
        V.Clear();
        Fill(V, I);
        int32_t Number = 0, Counter = 0;
        S.Nav().Insert(I, V, Number, Counter);
        ASSERT_EQ(Number, I);
        ASSERT_EQ(Counter, 1);
      }
    });
    S.Rows.Close();
  }
  EXPECT_EQ(Files.FileSize(RowFileName, {}), 16384 + int64_t{Count} * Size);
  const TKVRBytes File = FileBytes(Files, RowFileName);
  EXPECT_EQ(IntAt(File, 54), Count);
  EXPECT_EQ(IntAt(File, 49), Count + 1);

  // The expected image of each slot, built apart from the file.
  TTestOwner Owner(Table, Files);
  TKVRRowsetManager Scratch(Owner);
  std::unique_ptr<TKVRRowsetRow> Image = Scratch.CreateNewRow();
  TKVRRowsetRowValues Expected(Owner, csUnicode, Table.Columns(), false);
  Expected.SetRow(Image.get());

  TSession S(Table, Files);
  S.Rows.Open();
  bool Changes = false;
  int32_t Seen = 0;
  for (bool On = S.Nav().First(Changes); On; On = S.Nav().Next(Changes)) {
    ++Seen;
    const int32_t I = S.Nav().RowNumber();
    ASSERT_EQ(I, Seen);
    Expected.Clear();
    Fill(Expected, I);
    Image->SetVersion(I);
    Image->SetUpdateCounter(1);
    TKVRBytes Want(static_cast<size_t>(Size));
    Image->Write(Want.data(), Size);
    const uint8_t* Stored = File.data() + 16384 + static_cast<size_t>(I - 1) * static_cast<size_t>(Size);
    ASSERT_EQ(Hex(Stored, static_cast<size_t>(Size)), Hex(Want.data(), Want.size())) << I;
    ASSERT_EQ(Hex(S.Nav().Row().BufferStream().Memory(), static_cast<size_t>(Size)), Hex(Want.data(), Want.size()));
    ASSERT_EQ(S.Nav().RowValues().Items(1)->Null(), (I + 1) % 7 == 0);
  }
  EXPECT_EQ(Seen, Count);
  EXPECT_FALSE(Changes);
  EXPECT_TRUE(S.Nav().EoF());
  // Forward scans read 64 slots at a time.
  EXPECT_EQ(S.Rows.Reads(), (Count + 63) / 64);
}

TEST_F(NavigatorTest, EveryMoveOnAnEmptyFileEndsWithoutARow) {
  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  bool Changes = true;
  TKVRRowsetNavigator& N = S.Nav();
  const std::function<bool()> Moves[] = {
      [&] { return N.First(Changes); }, [&] { return N.Next(Changes); }, [&] { return N.Prior(Changes); },
      [&] { return N.Last(Changes); }, [&] { return N.GotoNumber(3, ndNone, Changes); }};
  for (const auto& Move : Moves) {
    EXPECT_FALSE(Move());
    EXPECT_TRUE(N.BoF());
    EXPECT_TRUE(N.EoF());
    EXPECT_EQ(N.RowNumber(), 0);
    EXPECT_FALSE(Changes);
  }
  TKVRValues Search(csUnicode);
  EXPECT_EQ(N.Search(Search, 0, false, Changes), 1);
}

TEST_F(NavigatorTest, MovesStopAtTheEndsAndGotoNumberLandsOnAnySlot) {
  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  for (int I = 1; I <= 4; ++I) Insert(S, I);
  int32_t Counter = 0;
  S.Change([&] { S.Nav().Delete(2, Counter); });
  TKVRRowsetNavigator& N = S.Nav();
  bool Changes = false;
  EXPECT_TRUE(N.Last(Changes));
  EXPECT_EQ(N.RowNumber(), 4);
  EXPECT_FALSE(N.Next(Changes));
  EXPECT_TRUE(N.EoF());
  EXPECT_EQ(N.RowNumber(), 4);
  EXPECT_TRUE(N.First(Changes));
  EXPECT_FALSE(N.Prior(Changes));
  EXPECT_TRUE(N.BoF());
  EXPECT_EQ(N.RowNumber(), 1);
  struct TCase {
    int32_t To, Lands;
    bool BoF, EoF;
  };
  for (const TCase& C : {TCase{0, 1, true, false}, TCase{-5, 1, true, false}, TCase{9, 4, false, true},
                         TCase{2, 2, false, false}, TCase{3, 3, false, false}}) {
    SCOPED_TRACE(C.To);
    EXPECT_TRUE(N.GotoNumber(C.To, ndNone, Changes));
    EXPECT_EQ(N.RowNumber(), C.Lands);
    EXPECT_EQ(N.BoF(), C.BoF);
    EXPECT_EQ(N.EoF(), C.EoF);
  }
  // Slot 2 is deleted, yet GotoNumber stands on it.
  N.GotoNumber(2, ndNone, Changes);
  EXPECT_EQ(N.Row().Status(), rsDeleted);
}

// A cursor's navigator knows how many of its next rows lie next to the one it goes to (an index walk, a
// filter): GotoNumber asks about a row it must read and the direction of the read, and reads that run.
// A row the cache holds, or one read without a direction, is taken without asking (the answer walks
// the index or filter and would change nothing).
TEST_F(NavigatorTest, GotoNumberReadsAheadTheRunTheNavigatorGivesForTheRowItReads) {
  class TRunNavigator : public TKVRRowsetNavigator {
   public:
    using TKVRRowsetNavigator::TKVRRowsetNavigator;
    int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t) override {
      Asked.push_back({StartingRowNumber, Direction});
      return Run;
    }
    std::vector<std::pair<int32_t, int32_t>> Asked;
    int32_t Run = 1;
  };
  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  for (int I = 1; I <= 20; ++I) Insert(S, I);
  TRunNavigator N(S.Rows);
  struct TCase {
    int32_t To, Direction, Run;
    std::vector<int32_t> Before;  // the rows cached before the move
    bool Asks;
    std::vector<int32_t> Cached;  // the rows in the cache afterwards, in order
    std::vector<int32_t> Window;  // the rows the window read beside the cache answers for
  };
  // A walk's run goes into the window; a single row, or one read without a direction, into the cache.
  const TCase Cases[] = {
      {12, ndForward, 5, {}, true, {}, {12, 13, 14, 15, 16}},
      {12, ndBackward, 3, {}, true, {}, {10, 11, 12}},
      {7, ndNone, 4, {}, false, {7}, {}},
      {30, ndForward, 1, {}, true, {20}, {}},
      {12, ndForward, 5, {12}, false, {12}, {}},
      {11, ndForward, 4, {12}, true, {12}, {11, 12, 13, 14}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.To);
    S.Rows.DiscardBuffers(false);
    bool Changes = false;
    for (int32_t Number : C.Before) ASSERT_TRUE(N.GotoNumber(Number, ndNone, Changes));
    N.Asked.clear();
    N.Run = C.Run;
    ASSERT_TRUE(N.GotoNumber(C.To, C.Direction, Changes));
    const std::vector<std::pair<int32_t, int32_t>> Asked =
        C.Asks ? std::vector<std::pair<int32_t, int32_t>>{{std::min(C.To, 20), C.Direction}}
               : std::vector<std::pair<int32_t, int32_t>>{};
    EXPECT_EQ(N.Asked, Asked);
    std::vector<int32_t> Cached, Window;
    for (int32_t Number = 1; Number <= 20; ++Number) {
      if (S.Rows.LookupBuffer(Number) != nullptr) Cached.push_back(Number);
      if (S.Rows.WindowAnswers(Number)) Window.push_back(Number);
    }
    EXPECT_EQ(Cached, C.Cached);
    EXPECT_EQ(Window, C.Window);
    EXPECT_EQ(N.Row().Number(), std::min(C.To, 20));
  }
}

// A temporary table's new rows made of copied slots go straight into its file held in memory, with no
// cached slot, and walks read them back through the window. They are the rows the cache path stores
// (an enciphered file takes that path); a row changed in the middle of a walk shows its change; the
// rows of a change given up are gone, and their bytes never show under the numbers taken again.
TEST_F(NavigatorTest, SlotCopiesAppendedInPlaceReadBackAsThroughTheCache) {
  constexpr int32_t Count = 40;  // below the 64 slots the cache holds at least
  for (const bool Enciphered : {false, true}) {
    SCOPED_TRACE(Enciphered ? "enciphered" : "plain");
    Table.IsTemporary = true;
    Table.IsEncrypted = Enciphered;
    TTestFileManager CaseFiles;
    TSession S(Table, CaseFiles);
    S.Rows.CreateAndOpen();
    TKVRRowsetNavigator& N = S.Nav();
    TKVRRowsetNavigator Maker(S.Rows);
    TKVRRowValues& From = Maker.RowValues();
    const std::vector<TKVRRowSlotCopy> Copies = SlotCopies(From);
    auto Append = [&](int32_t I, int32_t RowID) {
      From.Clear();
      Fill(From, I);
      int32_t Number = 0, Counter = 0;
      N.InsertSlots(RowID, RowID, Copies, Number, Counter);
      EXPECT_EQ(Counter, 1);
      return Number;
    };
    S.Change([&] {
      for (int32_t I = 1; I <= Count; ++I) ASSERT_EQ(Append(I, I), I);
    });
    int32_t Cached = 0;
    for (int32_t I = 1; I <= Count; ++I) Cached += S.Rows.LookupBuffer(I) != nullptr;
    EXPECT_EQ(Cached, Enciphered ? Count : 0);
    EXPECT_EQ(S.Rows.RowCount(), Count);
    EXPECT_EQ(S.Rows.LastRowID(), Count);

    // Row Number as expected: the values of row I (Name replaced by Name), its header that of an insert.
    TKVRRowsetNavigator Expected(S.Rows);
    auto Check = [&](int32_t Number, int32_t I, const char16_t* Name) {
      const TKVRRowsetRow& Row = N.Row();
      ASSERT_EQ(Row.Number(), Number);
      EXPECT_EQ(Row.Status(), rsLive);
      EXPECT_EQ(Row.Version(), Number);
      EXPECT_EQ(Row.RowID(), Number);
      TKVRRowValues& Want = Expected.RowValues();
      Want.Clear();
      Fill(Want, I);
      if (Name) Want.Items(1)->SetAsString(Name);
      TKVRRowValues& Got = N.RowValues();
      for (int32_t Column = 1; Column <= 7; ++Column) {
        EXPECT_EQ(Got.Items(Column)->Null(), Want.Items(Column)->Null()) << "row " << Number << " column " << Column;
        EXPECT_EQ(Got.Items(Column)->AsString(), Want.Items(Column)->AsString()) << "row " << Number << " column " << Column;
      }
      EXPECT_TRUE(Got.Items(8)->Null()) << "row " << Number;
    };
    bool Changes = false;
    ASSERT_TRUE(N.First(Changes));
    Check(1, 1, nullptr);
    for (int32_t Number = 2; Number <= 3; ++Number) {
      ASSERT_TRUE(N.Next(Changes));
      Check(Number, Number, nullptr);
    }
    // Row 5 changed while the walk's window holds it.
    TKVRRowsetNavigator Other(S.Rows);
    ASSERT_TRUE(Other.GotoNumber(5, ndNone, Changes));
    Other.RowValues().Items(1)->SetAsString(u"Changed");
    int32_t Counter = Other.Row().UpdateCounter();
    S.Change([&] { Other.Update(Other.RowValues(), 5, Counter); });
    for (int32_t Number = 4; Number <= Count; ++Number) {
      ASSERT_TRUE(N.Next(Changes));
      Check(Number, Number, Number == 5 ? u"Changed" : nullptr);
    }
    EXPECT_FALSE(N.Next(Changes));

    // A change given up after appending rows: its numbers are taken again by other rows.
    EXPECT_THROW(S.Change([&] {
      for (int32_t I = 1; I <= 5; ++I) Append(500 + I, Count + I);
      throw std::runtime_error("given up");
    }),
                 std::runtime_error);
    EXPECT_EQ(S.Rows.LastNumber(), Count);
    EXPECT_EQ(S.Rows.RowCount(), Count);
    S.Change([&] { ASSERT_EQ(Append(900, Count + 1), Count + 1); });
    ASSERT_TRUE(N.GotoNumber(Count - 1, ndForward, Changes));
    ASSERT_TRUE(N.Next(Changes));
    ASSERT_TRUE(N.Next(Changes));
    Check(Count + 1, 900, nullptr);
    EXPECT_FALSE(N.Next(Changes));
  }
}

// Rows appended in place after the first of a run wait staged and reach the file as one write; large
// rows wait where the file will hold them, a run's first too, as far as one block of its memory
// reaches. The file holds them whenever anything uses it: a read of a waiting row, the file's size, a
// change given up on top of them (which takes back only its own rows); a run whose write fails still
// waits, and is written whole at the next use. Every row reads back as stored. (A run that takes a
// file past its memory limit: table_rows_test's slot-copy fill with a small cache.)
TEST_F(NavigatorTest, StagedRowsAppendedInPlaceAreInTheFileAtEveryUseOfIt) {
  enum TUse { ReadWaitingRow, FileSize, ChangeGivenUp, WriteFails };
  struct TCase {
    TUse Use;
    int32_t RowSize;  // 0: the columns' own
  };
  for (const TCase& C : {TCase{ReadWaitingRow, 0}, TCase{FileSize, 0}, TCase{ChangeGivenUp, 0}, TCase{WriteFails, 0},
                         TCase{ReadWaitingRow, 600}, TCase{FileSize, 600}, TCase{ChangeGivenUp, 600},
                         TCase{WriteFails, 600}}) {
    const TUse Use = C.Use;
    SCOPED_TRACE(testing::Message() << "use " << Use << ", row size " << C.RowSize);
    Table.IsTemporary = true;
    Table.FixedRowSize = C.RowSize;
    TTestFileManager CaseFiles;
    TSession S(Table, CaseFiles);
    S.Rows.CreateAndOpen();
    TKVRRowsetNavigator& N = S.Nav();
    TKVRRowsetNavigator Maker(S.Rows);
    TKVRRowValues& From = Maker.RowValues();
    const std::vector<TKVRRowSlotCopy> Copies = SlotCopies(From);
    // Row Number holds the values of row I; Values[Number] says which I.
    std::vector<int32_t> Values{0};
    auto Append = [&](int32_t I) {
      From.Clear();
      Fill(From, I);
      int32_t Number = 0, Counter = 0;
      N.InsertSlots(S.Rows.GetLastVersion(), S.Rows.GetLastRowID(), Copies, Number, Counter);
      return Number;
    };
    auto AppendRows = [&](int32_t Count) {
      for (int32_t K = 0; K < Count; ++K) {
        const int32_t I = static_cast<int32_t>(Values.size());
        ASSERT_EQ(Append(I), I);
        Values.push_back(I);
      }
    };
    TKVRRowsetNavigator Reader(S.Rows);
    auto Check = [&](TKVRRowsetNavigator& Nav, int32_t Number) {
      bool Changes = false;
      ASSERT_TRUE(Nav.GotoNumber(Number, ndNone, Changes)) << "row " << Number;
      TKVRRowsetNavigator Expected(S.Rows);
      TKVRRowValues& Want = Expected.RowValues();
      Want.Clear();
      Fill(Want, Values[static_cast<size_t>(Number)]);
      for (int32_t Column = 1; Column <= 7; ++Column)
        EXPECT_EQ(Nav.RowValues().Items(Column)->AsString(), Want.Items(Column)->AsString())
            << "row " << Number << " column " << Column;
    };
    const int64_t Header = S.Rows.AvailableHeaderSize();
    const int64_t Size = S.Rows.BufferSize();
    const bool Large = Size >= KVRLargeBufferSize;
    ASSERT_EQ(Large, C.RowSize > 0);
    if (!Large) {
      ASSERT_LE(Size * 110, 32768) << "a run holds the 110 rows of a case";
    }
    // The large rows' run is the one open after 100 rows: from the first whole row of that block on.
    const int64_t BlockStart = (Header + 99 * Size) / KVRMemoryFileBlockSize * KVRMemoryFileBlockSize;
    const int32_t Waiting = Large ? 100 - static_cast<int32_t>((BlockStart - Header + Size - 1) / Size) : 99;
    ASSERT_GT(Waiting, 5);
    S.Change([&] {
      AppendRows(100);
      ASSERT_EQ(S.Rows.PendingCount(), Waiting) << "the rows of the open run wait staged";
      switch (Use) {
        case ReadWaitingRow:
          Check(Reader, 100);
          Check(Reader, 60);
          EXPECT_EQ(S.Rows.PendingCount(), 0);
          AppendRows(50);
          Check(Reader, 150);
          break;
        case FileSize:
          EXPECT_EQ(S.Rows.FileStream()->Size(), Header + 100 * Size);
          break;
        case ChangeGivenUp: {
          // A change's undo as a table's row change makes it: its rows go, the rows before it stay.
          S.Rows.BeginChange();
          // As many as the open run still takes.
          for (int32_t I = 1; I <= (Large ? 5 : 10); ++I) ASSERT_EQ(Append(500 + I), 100 + I);
          S.Rows.UndoChange();
          EXPECT_EQ(S.Rows.LastNumber(), 100);
          // Its rows never reach the file: none waits any longer, those before them still do.
          EXPECT_EQ(S.Rows.PendingCount(), Waiting);
          AppendRows(5);
          Check(Reader, 101);
          Check(Reader, 105);
          break;
        }
        case WriteFails:
          CaseFiles.FailWritesFrom = Header + Size;
          EXPECT_NE(ErrorOf([&] { S.Rows.FileStream(); }), 0);
          EXPECT_EQ(S.Rows.PendingCount(), Waiting);
          CaseFiles.FailWritesFrom = -1;
          Check(Reader, 100);
          EXPECT_EQ(S.Rows.PendingCount(), 0);
          break;
      }
    });
    EXPECT_EQ(S.Rows.PendingCount(), 0) << "written with the change";
    const int32_t Last = static_cast<int32_t>(Values.size()) - 1;
    ASSERT_EQ(S.Rows.LastNumber(), Last);
    EXPECT_EQ(S.Rows.RowCount(), Last);
    // A given-up change's rows never reached the file: nothing lies past the last row.
    EXPECT_EQ(S.Rows.FileStream()->Size(), Header + Last * Size);
    TKVRRowsetNavigator Walk(S.Rows);
    for (int32_t Number = 1; Number <= Last; ++Number) Check(Walk, Number);
  }
}

// A row joins the open staged run straight (AppendStaged) only as the buffer right after the run's
// last, of the run's size, with room left and nothing else in its way; otherwise nothing changes and
// the append goes the ordinary way. A row it takes is in the file at the next use, as any staged row.
// An enciphered file never opens a run, so its rows never skip the cache.
TEST_F(NavigatorTest, AStagedAppendTakesOnlyTheBufferRightAfterTheOpenRun) {
  enum TBefore { Nothing, OtherSize, FreeSlot, RunWritten, Enciphered };
  struct TCase {
    TBefore Before;
    bool Taken;
  };
  for (const TCase& C : {TCase{Nothing, true}, TCase{OtherSize, false}, TCase{FreeSlot, false},
                         TCase{RunWritten, false}, TCase{Enciphered, false}}) {
    SCOPED_TRACE(testing::Message() << "case " << C.Before);
    Table.IsTemporary = true;
    Table.IsEncrypted = C.Before == Enciphered;
    // Rows 1 and 2 through the cache, 3 to 5 made of copied slots: the third opens the run, the
    // others wait in it.
    TTestFileManager CaseFiles;
    TSession S(Table, CaseFiles);
    S.Rows.CreateAndOpen();
    TKVRRowsetNavigator& N = S.Nav();
    const int32_t Size = S.Rows.BufferSize();
    S.Change([&] {
      for (int32_t I = 1; I <= 5; ++I) {
        TKVRRowsetNavigator Maker(S.Rows);
        TKVRRowValues& Values = Maker.RowValues();
        Values.Clear();
        Fill(Values, I);
        int32_t Number = 0, Counter = 0;
        if (I <= 2)
          N.Insert(S.Rows.GetLastVersion(), Values, Number, Counter);
        else
          N.InsertSlots(S.Rows.GetLastVersion(), S.Rows.GetLastRowID(), SlotCopies(Values), Number, Counter);
      }
      EXPECT_EQ(S.Rows.StagedSize(), C.Before == Enciphered ? 0 : Size);
      int32_t Asked = Size;
      switch (C.Before) {
        case OtherSize:
          Asked = Size + 8;
          break;
        case FreeSlot: {
          // A cached row: the run stays open.
          int32_t Counter = 0;
          N.Delete(1, Counter);
          EXPECT_EQ(S.Rows.StagedSize(), Size);
          break;
        }
        case RunWritten: {
          TKVRRowsetNavigator Reader(S.Rows);
          bool Changes = false;
          ASSERT_TRUE(Reader.GotoNumber(5, ndNone, Changes));
          break;
        }
        default:
          break;
      }
      const int32_t Next = S.Rows.NextNumber();
      const int32_t Pending = S.Rows.PendingCount();
      const int64_t Written = S.Rows.BytesWritten();
      uint8_t* At = S.Rows.AppendStaged(Asked);
      ASSERT_EQ(At != nullptr, C.Taken);
      if (!C.Taken) {
        EXPECT_EQ(S.Rows.NextNumber(), Next);
        EXPECT_EQ(S.Rows.PendingCount(), Pending);
        EXPECT_EQ(S.Rows.BytesWritten(), Written);
        return;
      }
      EXPECT_EQ(S.Rows.NextNumber(), Next + 1);
      EXPECT_EQ(S.Rows.PendingCount(), Pending + 1);
      EXPECT_EQ(S.Rows.BytesWritten(), Written + Size);
      TKVRRowsetRow::StoreNewSlot(At, Size, 77, 6);
      S.Rows.IncRowCount();
    });
    if (!C.Taken) continue;
    EXPECT_EQ(S.Rows.PendingCount(), 0) << "written with the change";
    TKVRRowsetNavigator Reader(S.Rows);
    bool Changes = false;
    ASSERT_TRUE(Reader.GotoNumber(6, ndNone, Changes));
    EXPECT_EQ(Reader.Row().Status(), rsLive);
    EXPECT_EQ(Reader.Row().Version(), 77);
    EXPECT_EQ(Reader.Row().RowID(), 6);
    for (int32_t Column = 1; Column <= 7; ++Column) EXPECT_TRUE(Reader.RowValues().Items(Column)->Null()) << Column;
  }
}

// A walk past a full cache reads its rows through a window beside the cache, which keeps what it
// held. Whatever changes the file or the row after the window was read (this session's written
// change, another session's change seen by the next check, a change given up) shows at the next step.
TEST_F(NavigatorTest, AWalkPastAFullCacheReadsThroughAWindowThatNeverShowsAStaleRow) {
  constexpr int32_t Count = 300;
  enum TBetween { Nothing, OwnWrittenChange, OtherSessionsChange, ChangeGivenUp, OwnUnwrittenChange };
  struct TCase {
    TBetween Between;
    const char* Name2;  // row 2's name at the walk's second step
    bool Enciphered;
  };
  // The last case walks an enciphered file, whose window holds its rows deciphered.
  for (const TCase& C : {TCase{Nothing, "Name 2", false}, TCase{OwnWrittenChange, "Own", false},
                         TCase{OtherSessionsChange, "Other", false}, TCase{ChangeGivenUp, "Name 2", false},
                         TCase{OwnUnwrittenChange, "Unwritten", false}, TCase{Nothing, "Name 2", true}}) {
    SCOPED_TRACE(testing::Message() << C.Between << (C.Enciphered ? " enciphered" : " plain"));
    Table.IsEncrypted = C.Enciphered;
    // Each case on a table of its own: the changes stay in the file.
    TTestFileManager CaseFiles;
    {
      TSession W(Table, CaseFiles);
      W.Rows.CreateAndOpen();
      for (int32_t I = 1; I <= Count; ++I) Insert(W, I);
    }
    TSession S(Table, CaseFiles);
    S.Rows.Open();
    TKVRRowsetNavigator& N = S.Nav();
    TKVRRowsetNavigator Other(S.Rows);
    bool Changes = false;
    // The cache filled with rows the walk does not reach.
    auto FillCache = [&](int32_t From) {
      for (int32_t I = From; I < From + 64; ++I) ASSERT_TRUE(Other.GotoNumber(I, ndNone, Changes));
    };
    FillCache(Count - 63);
    ASSERT_EQ(S.Rows.BufferCount(), S.Rows.MaxBufferCount());
    auto Cached = [&] {
      std::vector<int32_t> Numbers;
      for (int32_t I = 1; I <= Count; ++I)
        if (S.Rows.LookupBuffer(I) != nullptr) Numbers.push_back(I);
      return Numbers;
    };
    const std::vector<int32_t> Before = Cached();
    const int64_t Reads = S.Rows.Reads();
    ASSERT_TRUE(N.First(Changes));
    EXPECT_EQ(U8(N.RowValues().Items(1)->AsString()), "Name 1");
    EXPECT_EQ(S.Rows.Reads(), Reads + 1);
    EXPECT_EQ(Cached(), Before);
    auto SetName2 = [&](TSession& In, TKVRRowsetNavigator& Nav, const char16_t* Name) {
      ASSERT_TRUE(Nav.GotoNumber(2, ndNone, Changes));
      TKVRRowValues& V = Nav.RowValues();
      V.Items(1)->SetAsString(Name);
      int32_t Counter = Nav.Row().UpdateCounter();
      In.Change([&] { Nav.Update(V, 2, Counter); });
    };
    switch (C.Between) {
      case Nothing:
        break;
      case OwnWrittenChange:
        SetName2(S, Other, u"Own");
        // Pushed out of the cache again: only the file holds the change.
        FillCache(Count - 191);
        FillCache(Count - 127);
        ASSERT_EQ(S.Rows.LookupBuffer(2), nullptr);
        break;
      case OtherSessionsChange: {
        TSession B(Table, CaseFiles);
        B.Rows.Open();
        SetName2(B, B.Nav(), u"Other");
        // As every step of a cursor begins.
        EXPECT_TRUE(S.Owner.CheckForChanges());
        break;
      }
      case ChangeGivenUp:
        ASSERT_TRUE(Other.GotoNumber(2, ndNone, Changes));
        Other.RowValues().Items(1)->SetAsString(u"Lost");
        EXPECT_THROW(S.Change([&] {
          int32_t Counter = Other.Row().UpdateCounter();
          Other.Update(Other.RowValues(), 2, Counter);
          throw std::runtime_error("given up");
        }), std::runtime_error);
        break;
      case OwnUnwrittenChange: {
        // Only the cache holds the change, under the same update counter the window was read at.
        S.Rows.StartWriting();
        S.Owner.Changing = true;
        ASSERT_TRUE(Other.GotoNumber(2, ndNone, Changes));
        TKVRRowValues& V = Other.RowValues();
        V.Items(1)->SetAsString(u"Unwritten");
        int32_t Counter = Other.Row().UpdateCounter();
        Other.Update(V, 2, Counter);
        ASSERT_NE(S.Rows.LookupBuffer(2), nullptr);
        break;
      }
    }
    ASSERT_TRUE(N.Next(Changes));
    EXPECT_FALSE(Changes);
    EXPECT_EQ(N.RowNumber(), 2);
    EXPECT_EQ(U8(N.RowValues().Items(1)->AsString()), C.Name2);
    if (C.Between == Nothing) {
      EXPECT_EQ(S.Rows.Reads(), Reads + 1);
      EXPECT_EQ(Cached(), Before);
    }
    // The rest of the walk, row by row as stored.
    int32_t Seen = 2;
    while (N.Next(Changes)) {
      ++Seen;
      ASSERT_EQ(N.RowNumber(), Seen);
      ASSERT_EQ(U8(N.RowValues().Items(1)->AsString()), Seen % 7 == 6 ? "" : "Name " + std::to_string(Seen));
    }
    EXPECT_EQ(Seen, Count);
    if (C.Between == OwnUnwrittenChange) {
      S.Owner.Changing = false;
      S.Rows.CancelChanges();
    }
  }
}

TEST_F(NavigatorTest, SearchSkipsDeletedSlotsAndEndsOnTheLastLiveOne) {
  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  for (int I = 1; I <= 5; ++I) Insert(S, I);
  int32_t Counter = 0;
  S.Change([&] { S.Nav().Delete(3, Counter); });
  TKVRRowsetNavigator& N = S.Nav();
  bool Changes = false;
  // Hidden "__RowID" takes no part: the search compares from Name on.
  TKVRValues Search(csUnicode);
  auto* Id = new TKVRContainedValue(csUnicode);
  Id->SetDataType(dtInteger);
  auto* Name = new TKVRContainedValue(csUnicode);
  Name->SetDataType(dtCharacter);
  Search.Add(Id);
  Search.Add(Name);
  Name->SetAsString(u"Name 4");
  EXPECT_EQ(N.Search(Search, 0, false, Changes), 0);
  EXPECT_EQ(N.RowNumber(), 4);
  Name->SetAsString(u"Name 3");
  EXPECT_EQ(N.Search(Search, 0, false, Changes), 1);
  EXPECT_EQ(N.RowNumber(), 5);
  EXPECT_TRUE(N.EoF());
  // With the last slot deleted, a failed search leaves the row where it was.
  S.Change([&] { S.Nav().Delete(5, Counter); });
  N.GotoNumber(2, ndNone, Changes);
  EXPECT_EQ(N.Search(Search, 0, false, Changes), 1);
  EXPECT_EQ(N.RowNumber(), 2);
}

TEST_F(NavigatorTest, UpdateKeepsTheVersionAndDeleteKeepsTheValues) {
  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  Insert(S, 1);
  TKVRRowsetNavigator& N = S.Nav();
  bool Changes = false;
  N.First(Changes);
  auto& V = N.RowValues();
  V.Items(1)->SetAsString(u"Changed");
  int32_t Counter = 0;
  S.Change([&] { N.Update(V, 1, Counter); });
  EXPECT_EQ(Counter, 2);
  // The copy changes only when the navigator moves again.
  N.GotoNumber(1, ndNone, Changes);
  EXPECT_EQ(N.Row().Version(), 1);
  EXPECT_EQ(N.Row().UpdateCounter(), 2);
  EXPECT_EQ(U8(N.RowValues().Items(1)->AsString()), "Changed");
  S.Change([&] { N.Delete(1, Counter); });
  EXPECT_EQ(Counter, 3);
  N.GotoNumber(1, ndNone, Changes);
  EXPECT_EQ(N.Row().Status(), rsDeleted);
  EXPECT_EQ(U8(N.RowValues().Items(1)->AsString()), "Changed");
  // A second delete of the same slot would loop the free chain.
  std::u16string Message;
  EXPECT_EQ(ErrorOf([&] { S.Change([&] { N.Delete(1, Counter); }); }, &Message), KVR_ERROR_ROW_DELETED);
  EXPECT_EQ(U8(Message), "The row has been deleted since last cached for the table T");
  EXPECT_EQ(ErrorOf([&] { S.Change([&] { N.Update(V, 7, Counter); }); }), KVR_ERROR_CORRUPT);
}

// A change takes its slot without a look-up where that slot's buffer was used last (the row a walk
// has just read); any other buffer used last must not stand in for it, and an undone change leaves it.
TEST_F(NavigatorTest, AChangeWritesTheSlotOfItsNumberWhicheverBufferWasUsedLast) {
  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  for (int32_t I = 1; I <= 8; ++I) Insert(S, I);
  TKVRRowsetNavigator& N = S.Nav();
  TKVRRowsetNavigator Reader(S.Rows);
  bool Changes = false;
  auto NameOf = [&](int32_t Number) {
    EXPECT_TRUE(Reader.GotoNumber(Number, ndNone, Changes));
    return U8(Reader.RowValues().Items(1)->AsString());
  };
  std::vector<std::string> Expected(9);
  for (int32_t I = 1; I <= 8; ++I) Expected[static_cast<size_t>(I)] = NameOf(I);
  struct TCase {
    const char* Name;
    int32_t Target;
    std::vector<int32_t> ReadsBefore;
    bool Undone;
  };
  const TCase Cases[] = {{"the row itself read last", 3, {3}, false},
                         {"another row read after it", 4, {4, 5}, false},
                         {"only another row read", 2, {7}, false},
                         {"deleted and read again", 8, {8}, false},
                         {"the row itself, the change undone", 1, {1}, true}};
  int32_t Made = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_TRUE(N.GotoNumber(C.Target, ndNone, Changes));
    TKVRRowsetRowValues& V = N.RowValues();
    const std::u16string Name = u"Changed " + IntegerToStr(++Made);
    V.Items(1)->SetAsString(Name);
    for (int32_t Read : C.ReadsBefore) NameOf(Read);
    int32_t Counter = 0;
    if (C.Undone) {
      EXPECT_THROW(S.Change([&] {
        N.Update(V, C.Target, Counter);
        throw std::runtime_error("stop");
      }),
                   std::runtime_error);
    } else {
      S.Change([&] { N.Update(V, C.Target, Counter); });
      Expected[static_cast<size_t>(C.Target)] = U8(Name);
    }
    for (int32_t I = 1; I <= 8; ++I) EXPECT_EQ(NameOf(I), Expected[static_cast<size_t>(I)]) << I;
    if (C.Target == 8) {
      S.Change([&] { N.Delete(8, Counter); });
      NameOf(8);
      EXPECT_EQ(ErrorOf([&] { S.Change([&] { N.Update(V, 8, Counter); }); }), KVR_ERROR_ROW_DELETED);
    }
  }
}

TEST_F(NavigatorTest, AReusedSlotHandsItsLargeObjectBlockToTheNextRow) {
  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  TKVRRowsetNavigator& N = S.Nav();
  auto& V = N.RowValues();
  V.Clear();
  Fill(V, 1);
  V.Items(8)->SetAsBytes(TKVRBytes{1, 2, 3, 4, 5, 6, 7});
  int32_t Number = 0, Counter = 0;
  S.Change([&] { N.Insert(1, V, Number, Counter); });
  ASSERT_EQ(S.Owner.BlockNumbersWritten, (std::vector<int32_t>{0}));
  S.Change([&] { N.Delete(1, Counter); });
  V.Clear();
  Fill(V, 2);
  V.Items(8)->SetAsBytes(TKVRBytes{9, 8, 7, 6, 5});
  S.Change([&] { N.Insert(2, V, Number, Counter); });
  EXPECT_EQ(Number, 1);
  // The new row's content went into the old row's block, under the new version.
  EXPECT_EQ(S.Owner.BlockNumbersWritten, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(S.Owner.LastWriteVersion, 2);
  bool Changes = false;
  N.First(Changes);
  EXPECT_EQ(N.RowValues().Items(8)->BlobBlockNumber(), 1);
  EXPECT_EQ(S.Owner.Blobs.at(1), (TKVRBytes{9, 8, 7, 6, 5}));
}

TEST_F(NavigatorTest, ChangesFoundTwiceMakeUpdateAndDeleteRaiseInsteadOfWorkingOnNothing) {
  {
    TSession S(Table, Files);
    S.Rows.CreateAndOpen();
    Insert(S, 1);
  }
  TSession S(Table, Files);
  S.Rows.Open();
  S.Owner.ForceChanges = true;
  auto& V = S.Nav().RowValues();
  int32_t Counter = 0;
  std::u16string Message;
  EXPECT_EQ(ErrorOf([&] { S.Nav().Update(V, 1, Counter); }, &Message), KVR_ERROR_ROW_MODIFIED);
  EXPECT_EQ(U8(Message), "The row has been modified since last cached for the table T");
  EXPECT_EQ(ErrorOf([&] { S.Nav().Delete(1, Counter); }), KVR_ERROR_ROW_MODIFIED);
  // A move that finds changes answers false and keeps its row.
  bool Changes = false;
  EXPECT_FALSE(S.Nav().First(Changes));
  EXPECT_TRUE(Changes);
  EXPECT_EQ(S.Nav().RowNumber(), 0);
  EXPECT_EQ(S.Rows.RowCount(), 1);
}

TEST_F(NavigatorTest, ComputedColumnsAndLargeObjectsReachTheTableManager) {
  TKVRColumn* Twice = Table.AddColumn(u"Twice", dtInteger);
  Twice->SetComputed(true);
  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  S.Owner.Evaluate = [](TKVRRowValues& Row, TKVRExprToken*, TKVRValue& Result) {
    Result.SetAsInteger(Row.Items(0)->AsInteger() * 2);
  };
  auto& V = S.Nav().RowValues();
  V.Clear();
  Fill(V, 21);
  V.Items(8)->SetAsBytes(TKVRBytes{42});
  int32_t Number = 0, Counter = 0;
  S.Change([&] { S.Nav().Insert(5, V, Number, Counter); });
  bool Changes = false;
  TSession R(Table, Files);
  R.Rows.Open();
  R.Owner.Evaluate = S.Owner.Evaluate;
  R.Owner.Blobs = S.Owner.Blobs;
  R.Nav().First(Changes);
  EXPECT_EQ(R.Nav().RowValues().Items(9)->AsInteger(), 42);
  EXPECT_EQ(R.Owner.Evaluations, 1);
  EXPECT_EQ(R.Nav().RowValues().Items(8)->AsBytes(), TKVRBytes{42});
  EXPECT_EQ(R.Owner.LastReadVersion, 5);
}

// A row's bytes reach its slot whether its values are bound to the table's own column list or to
// another list of the same columns; either way an identity column's largest value is kept for the
// next one handed out.
TEST_F(NavigatorTest, RowsOfEitherColumnListReachTheSlotAndTheirIdentityValuesAreKept) {
  Table.AddColumn(u"Ticket", dtInteger);
  const int32_t Ticket = Table.Columns().Count() - 1;
  Table.Identities.resize(static_cast<size_t>(Table.Columns().Count()));
  Table.Identities[static_cast<size_t>(Ticket)].Identity = true;
  // The same column objects in a list of its own.
  TKVRColumns Shared(Table.Columns().CharacterSet(), false);
  Shared.Assign(Table.Columns(), false);
  TTestOwner Owner(Table, Files);
  TKVRRowsetManager Scratch(Owner);
  std::unique_ptr<TKVRRowsetRow> Buffer = Scratch.CreateNewRow();
  TKVRRowsetRowValues Other(Owner, csUnicode, Shared, false);
  Other.SetRow(Buffer.get());

  TSession S(Table, Files);
  S.Rows.CreateAndOpen();
  TKVRRowsetNavigator& N = S.Nav();
  auto& Own = N.RowValues();
  auto SlotBytes = [&](int32_t Number) {
    bool Changes = false;
    EXPECT_TRUE(N.GotoNumber(Number, ndNone, Changes));
    const uint8_t* Bytes = N.Row().BufferStream().Memory();
    return Hex(Bytes + RowHeaderSize, static_cast<size_t>(Table.RowsetRowSize() - RowHeaderSize));
  };
  struct TCase {
    int32_t Ticket;
    int32_t LastAfter;
  };
  // Ticket -1: NULL.
  const TCase Cases[] = {{5, 5}, {3, 5}, {-1, 5}, {9, 9}, {7, 9}};
  int32_t Number = 0, Counter = 0;
  int32_t I = 0;
  for (const TCase& Case : Cases) {
    ++I;
    SCOPED_TRACE(I);
    for (TKVRRowValues* V : {static_cast<TKVRRowValues*>(&Other), static_cast<TKVRRowValues*>(&Own)}) {
      V->Clear();
      Fill(*V, I);
      if (Case.Ticket < 0)
        V->Items(Ticket)->SetNull(true);
      else
        V->Items(Ticket)->SetAsInteger(Case.Ticket);
      S.Change([&] { N.Insert(I, *V, Number, Counter); });
      EXPECT_EQ(S.Rows.LastValues().at(static_cast<size_t>(Ticket)), Case.LastAfter);
    }
    EXPECT_EQ(SlotBytes(2 * I - 1), SlotBytes(2 * I));
    EXPECT_EQ(U8(N.RowValues().Items(1)->AsString()), (I + 1) % 7 == 0 ? "" : "Name " + std::to_string(I));
    // An update through either list writes the same bytes too.
    Own.Clear();
    Fill(Own, 100 + I);
    S.Change([&] { N.Update(Own, 2 * I - 1, Counter); });
    Other.Clear();
    Fill(Other, 100 + I);
    S.Change([&] { N.Update(Other, 2 * I, Counter); });
    EXPECT_EQ(Counter, 2);
    EXPECT_EQ(SlotBytes(2 * I - 1), SlotBytes(2 * I));
    EXPECT_EQ(U8(N.RowValues().Items(1)->AsString()), (I + 101) % 7 == 0 ? "" : "Name " + std::to_string(100 + I));
  }
}

TEST(ValuesToText, JoinsWithCommasWithoutBlanks) {
  TKVRValues Values(csUnicode);
  EXPECT_EQ(U8(ValuesToText(Values)), "");
  for (const char16_t* Text : {u"a", u"b c", u"d"}) {
    auto* V = new TKVRContainedValue(csUnicode);
    V->SetDataType(dtCharacter);
    V->SetAsString(Text);
    Values.Add(V);
    if (Values.Count() == 1) {
      EXPECT_EQ(U8(ValuesToText(Values)), "a");
    }
  }
  EXPECT_EQ(U8(ValuesToText(Values)), "a,b c,d");
}

}  // namespace
}  // namespace kvr::test
