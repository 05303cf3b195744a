// Cursor streams between local cursors of a real local database: the bytes of the header and column
// blocks, the size prefix, row blocks that close past 64 KiB without splitting a row, the rows the
// cursor shows in its order, loading by column name, and the refusals that leave the table as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/storage/kvrtablemgr.h"
#include "kvrcursorstream_fixtures.h"

namespace kvr::test {
namespace {

// Saves rows from one local cursor into a memory stream, then either compares the bytes with
// blocks put together by hand or loads them into another cursor and reads its rows back. A stream
// is a header block, a column block and then row blocks, each led by its length. Tests begin with
// Start, directly or through Prepare, which closes the former session and its cursors, so
// references from an earlier round must not be used after it. The load tests share the pieces that
// Prepare cuts from one valid stream and join them into damaged ones. After a refusal they check
// the table's rows, the session's error log or both, where 240 marks a load and 241 a save.
const char* SetName(int32_t CharacterSet) { return CharacterSet == csUnicode ? "Unicode" : "ANSI"; }

// A stream the test reads like any other: only the first Limit bytes are taken.
class TShortStream : public TKVRStream {
 public:
  explicit TShortStream(int64_t Limit) : FLimit(Limit) {}
  int64_t GetPosition() const override { return FPosition; }
  void SetPositionValue(int64_t Value) override { FPosition = Value; }
  int64_t GetSize() const override { return static_cast<int64_t>(FData.size()); }
  int32_t Write(const TKVRBytes& Buffer, int32_t Offset, int32_t Count) override {
    // Both overloads go through the pointer version, so the limit holds for either way of writing.
    return Write(Buffer.data() + Offset, Count);
  }
  int32_t Write(const void* Buffer, int32_t Count) override {
    // Clamped at 0, so a position at or past the limit takes nothing. With a limit of 6 and the
    // position at 4, a write of 8 bytes takes 2.
    const int64_t Room = std::max<int64_t>(FLimit - FPosition, 0);
    const int32_t Taken = static_cast<int32_t>(std::min<int64_t>(Count, Room));
    // The data only grows here: a write at an earlier position, as when a size is filled in
    // afterwards, overwrites bytes and keeps those behind them.
    if (FData.size() < static_cast<size_t>(FPosition + Taken)) FData.resize(static_cast<size_t>(FPosition + Taken));
    std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Taken));
    FPosition += Taken;
    // A short write is told by the count alone, without an exception, so the writer has to compare
    // it with what it asked for.
    return Taken;
  }

 private:
  int64_t FLimit;
  int64_t FPosition = 0;
  std::string FData;
};

TEST_F(CursorStreamTest, AnEmptyCursorWritesExactlyTheHeaderAndColumnBlocks) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    SCOPED_TRACE(SetName(CharacterSet));
    Start(CharacterSet);
    Run(u"CREATE TABLE \"T\" (\"A\" INTEGER, \"Bee\" VARCHAR(10))");
    TKVRLocalCursor& T = Open(u"T");
    // The header holds 16 digest bytes and an 8-byte integer, 24 in all. The column block holds 4
    // + 5 + 7 = 16 bytes on ANSI and 4 + 6 + 10 = 20 on Unicode. With the two block lengths the
    // stream is 48 or 52 bytes long.
    const std::string Expected = Block(Digest() + Int64(23800)) +
                                 Block(Int32(2) + Counted("A", CharacterSet) + Counted("Bee", CharacterSet));
    ASSERT_EQ(Digest().size(), 16u);
    for (bool WriteSize : {false, true}) {
      TKVRMemoryStream Stream(CharacterSet);
      T.SaveToStream(Stream, WriteSize);
      // The size prefix does not count its own 4 bytes: on ANSI it says 48 while the stream has
      // 52.
      EXPECT_EQ(Bytes(Stream), (WriteSize ? Int32(static_cast<int32_t>(Expected.size())) : "") + Expected)
          << WriteSize;
      // Loading it inserts nothing and succeeds.
      Stream.SetPosition(WriteSize ? 4 : 0);
      // A size of 0 sets no bound, so the load runs to the end of the stream. The prefix was
      // skipped above because LoadFromStream expects to start at the header block.
      T.LoadFromStream(Stream, 0);
      EXPECT_TRUE(Rows(T, {u"A"}).empty());
    }
    EXPECT_TRUE(Errors().empty());
  }
}

TEST_F(CursorStreamTest, TheSizePrefixCountsEveryBlockAndBoundsTheLoad) {
  Start(csUnicode);
  Run(u"CREATE TABLE \"S\" (\"A\" INTEGER, \"B\" VARCHAR(20))");
  Run(u"CREATE TABLE \"R\" (\"A\" INTEGER, \"B\" VARCHAR(20))");
  TKVRLocalCursor& S = Open(u"S");
  for (int32_t N = 1; N <= 5; ++N) Put(S, {{u"A", IntegerToStr(N)}, {u"B", u"row " + IntegerToStr(N)}});
  TKVRMemoryStream Stream(csUnicode);
  // Makes the save begin at offset 4, so a size or position taken from the start of the whole
  // stream would show up as wrong.
  Stream.WriteInteger(-77);  // something before the stream
  // From here on this local hides the fixture's Start method.
  const int64_t Start = Stream.Position();
  S.SaveToStream(Stream, true);
  EXPECT_TRUE(S.EoF());
  const int64_t End = Stream.Position();
  EXPECT_EQ(End, Stream.Size());
  Stream.SetPosition(Start);
  const int32_t Size = Stream.ReadInteger();
  EXPECT_EQ(Size, End - Start - 4);
  // Bytes after the stream are not its: the load stops at the size the prefix gave.
  Stream.SetPosition(End);
  // If the load went past its size, it would take 12345 for the length of another block, with no
  // bytes behind it, and fail.
  Stream.WriteInteger(12345);
  Stream.SetPosition(Start + 4);
  TKVRLocalCursor& R = Open(u"R");
  R.LoadFromStream(Stream, Size);
  EXPECT_EQ(Stream.Position(), End);
  EXPECT_EQ(Rows(R, {u"A", u"B"}), Rows(S, {u"A", u"B"}));
  // Guards the comparison above, which two empty tables would also pass.
  EXPECT_EQ(Rows(R, {u"A"}).size(), 5u);
}

TEST_F(CursorStreamTest, RowBlocksCloseOncePast64KiBAndNeverSplitARow) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    SCOPED_TRACE(SetName(CharacterSet));
    Start(CharacterSet);
    Run(u"CREATE TABLE \"S\" (\"A\" INTEGER, \"Text\" VARCHAR(1024))");
    TKVRLocalCursor& S = Open(u"S");
    const int32_t Count = 200;
    // Texts grow from 602 to 1000 characters, so each row differs in size from its neighbours. The
    // rows come to 162200 bytes on ANSI and 322400 on Unicode, enough for several blocks in both.
    for (int32_t N = 1; N <= Count; ++N)
      Put(S, {{u"A", IntegerToStr(N)}, {u"Text", std::u16string(static_cast<size_t>(600 + N * 2), u'a' + N % 26)}});
    TKVRMemoryStream Stream(CharacterSet);
    S.SaveToStream(Stream, false);
    std::vector<std::string> Blocks;
    ASSERT_TRUE(SplitBlocks(Bytes(Stream), Blocks));
    // Header, columns and at least two row blocks, so the check of a closed block below runs at
    // least once.
    ASSERT_GT(Blocks.size(), 3u);
    const size_t Width = CharacterSet == csUnicode ? 2 : 1;
    int32_t Expected = 1;
    // Blocks 0 and 1 are the header and the columns; rows start at 2.
    for (size_t B = 2; B < Blocks.size(); ++B) {
      const std::string& Content = Blocks[B];
      size_t At = 0, LastRow = 0;
      while (At < Content.size()) {
        const size_t RowStart = At;
        // A: null flag and Integer; Text: null flag, count and the characters.
        ASSERT_LE(At + 14, Content.size());
        ASSERT_EQ(Content[At], 0);
        int32_t A = 0, Chars = 0;
        std::memcpy(&A, Content.data() + At + 1, 4);
        // Expected runs on across blocks, so a row lost, repeated or moved at a block boundary
        // fails here.
        EXPECT_EQ(A, Expected++);
        ASSERT_EQ(Content[At + 5], 0);
        std::memcpy(&Chars, Content.data() + At + 6, 4);
        EXPECT_EQ(Chars, 600 + A * 2);
        // The 10 fixed bytes are two null flags, the integer and the character count. Row 1 has
        // 602 characters and so takes 612 bytes on ANSI and 1214 on Unicode.
        At += 10 + static_cast<size_t>(Chars) * Width;
        ASSERT_LE(At, Content.size()) << "a row split across blocks";
        LastRow = At - RowStart;
      }
      // The last block is left out, as it ends where the rows do and may have any size up to the
      // closing point.
      if (B + 1 < Blocks.size()) {
        EXPECT_GT(Content.size(), 65536u);
        // Without its last row the block had not yet passed the limit, so it closed at the first
        // row that crossed it. On ANSI, rows 1 to 93 make 65472 bytes, and row 94 with its 798
        // bytes brings the first block to 66270.
        EXPECT_LE(Content.size() - LastRow, 65536u);
      }
    }
    EXPECT_EQ(Expected, Count + 1);
  }
}

TEST_F(CursorStreamTest, OnlyTheRowsTheCursorShowsAreWrittenInItsOrder) {
  Start(csAnsi);
  Run(u"CREATE TABLE \"S\" (\"A\" INTEGER)");
  TKVRLocalCursor& S = Open(u"S");
  for (int32_t A : {5, 1, 9, 3, 7, 2}) Put(S, {{u"A", IntegerToStr(A)}});
  // Drops 1 and 2, which leaves 5, 9, 3 and 7.
  const int32_t Filter = S.CreateFilter(u"\"A\" > 2", TKVRFilterOptions{});
  S.ActivateFilter(Filter);
  // The table has no key, so the expected order is taken from the cursor itself instead of being
  // assumed.
  std::vector<int32_t> Shown;
  for (const std::string& Row : Rows(S, {u"A"})) Shown.push_back(std::stoi(Row));
  ASSERT_EQ(Shown.size(), 4u);
  TKVRMemoryStream Stream(csAnsi);
  S.SaveToStream(Stream, false);
  EXPECT_TRUE(S.EoF());
  std::vector<std::string> Blocks;
  ASSERT_TRUE(SplitBlocks(Bytes(Stream), Blocks));
  // Four rows of 5 bytes, a null flag and an integer each, fit in a single row block.
  ASSERT_EQ(Blocks.size(), 3u);
  std::string Expected;
  for (int32_t A : Shown) Expected += std::string(1, '\0') + Int32(A);
  EXPECT_EQ(Blocks[2], Expected);
}

TEST_F(CursorStreamTest, RowsAreWrittenInTheActiveIndexOrderWithinItsRanges) {
  Start(csAnsi);
  Run(u"CREATE TABLE \"K\" (\"A\" INTEGER NOT NULL, \"B\" VARCHAR(5), PRIMARY KEY (\"A\"))");
  TKVRLocalCursor& K = Open(u"K");
  // Index 0, the primary key, is active as soon as the table is opened, so the rows put in mixed
  // order below are walked by key.
  ASSERT_EQ(K.ActiveIndex(), 0);
  for (int32_t A : {5, 1, 9, 3, 7, 2}) Put(K, {{u"A", IntegerToStr(A)}, {u"B", u"b" + IntegerToStr(A)}});
  K.ActivateFilter(K.CreateFilter(u"\"A\" > 2", TKVRFilterOptions{}));
  // Saves anew on each call, so it reflects the filter and range set at that moment. A lambda that
  // returns a value cannot use ASSERT, so a wrong block count gives a text that no expected block
  // equals.
  auto RowBlock = [&] {
    TKVRMemoryStream Stream(csAnsi);
    K.SaveToStream(Stream, false);
    std::vector<std::string> Blocks;
    EXPECT_TRUE(SplitBlocks(Bytes(Stream), Blocks));
    return Blocks.size() == 3 ? Blocks[2] : std::string("no row block");
  };
  auto Expected = [](std::vector<int32_t> Keys) {
    std::string Result;
    for (int32_t A : Keys) Result += std::string(1, '\0') + Int32(A) + std::string(1, '\0') + Counted("b" + std::to_string(A), csAnsi);
    return Result;
  };
  EXPECT_EQ(RowBlock(), Expected({3, 5, 7, 9}));
  // Positions 2 to 4 in key order (2, 3, 5), then the user filter.
  K.SetSequenceRange(2, 4);
  // The range counts positions before the filter applies. Were the filter first, positions 2 to 4
  // would be 5, 7 and 9.
  EXPECT_EQ(RowBlock(), Expected({3, 5}));
}

TEST_F(CursorStreamTest, ColumnsLoadByNameAndColumnsTheStreamLacksAreNull) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    SCOPED_TRACE(SetName(CharacterSet));
    Start(CharacterSet);
    Run(u"CREATE TABLE \"S\" (\"A\" INTEGER, \"B\" VARCHAR(20), \"C\" FLOAT)");
    // The shared columns stand in another order than in S, so loading by position would put values
    // into the wrong columns; D has no source at all.
    Run(u"CREATE TABLE \"R\" (\"C\" FLOAT, \"A\" INTEGER, \"B\" VARCHAR(20), \"D\" INTEGER)");
    TKVRLocalCursor& S = Open(u"S");
    Put(S, {{u"A", u"1"}, {u"B", u"x\u00e9"}, {u"C", u"1.5"}});
    Put(S, {{u"A", u"2"}, {u"B", u"NULL"}, {u"C", u"2.25"}});
    Put(S, {{u"A", u"3"}, {u"B", u"zz"}, {u"C", u"NULL"}});
    TKVRMemoryStream Stream(CharacterSet);
    S.SaveToStream(Stream, false);
    Stream.SetPosition(0);
    TKVRLocalCursor& R = Open(u"R");
    R.LoadFromStream(Stream, 0);
    // 1.5 and 2.25 are exact in binary, so comparing them as text is reliable.
    EXPECT_EQ(Rows(R, {u"A", u"B", u"C", u"D"}),
              (std::vector<std::string>{"1:x\u00e9:1.5:NULL", "2:NULL:2.25:NULL", "3:zz:NULL:NULL"}));
    EXPECT_TRUE(Errors().empty());
  }
}

TEST_F(CursorStreamTest, ADecimalIsRoundedToTheScaleOfTheReceivingColumn) {
  Start(csAnsi);
  Run(u"CREATE TABLE \"S\" (\"D\" DECIMAL(12,4))");
  Run(u"CREATE TABLE \"R\" (\"D\" DECIMAL(12,2))");
  TKVRLocalCursor& S = Open(u"S");
  for (const char16_t* Text : {u"1.2367", u"-1.2349", u"7.0051"}) Put(S, {{u"D", Text}});
  TKVRMemoryStream Stream(csAnsi);
  S.SaveToStream(Stream, false);
  Stream.SetPosition(0);
  TKVRLocalCursor& R = Open(u"R");
  R.LoadFromStream(Stream, 0);
  std::vector<int64_t> Raw;
  std::unique_ptr<TKVRCursorRow> Row = R.CreateRow(true);
  for (R.First(); !R.EoF(); R.Next()) {
    R.GetCurrentRow(*Row, false);
    // The declared columns start at position 1, so this is D. The raw integer shows digits past
    // the second decimal that text might hide.
    Raw.push_back(Row->Values().Items(1)->AsCurrency().Raw());
  }
  // Raw values carry four decimals: 1.2367 becomes 1.24, or 12400, and 7.0051 becomes 7.01, or
  // 70100. Cutting off instead of rounding would give 12300 and 70000.
  EXPECT_EQ(Raw, (std::vector<int64_t>{12400, -12300, 70100}));
}

// The refusals of loading, each into a table holding one row that must stay as the only row.
class CursorStreamLoadTest : public CursorStreamTest {
 protected:
  // Has to run first in each test and again for each character set, since Start closes the cursors
  // that Source and Target point to.
  void Prepare(int32_t CharacterSet) {
    Start(CharacterSet);
    Run(u"CREATE TABLE \"S\" (\"A\" INTEGER, \"B\" VARCHAR(5), \"C\" INTEGER)");
    Run(u"CREATE TABLE \"R\" (\"A\" INTEGER NOT NULL, \"B\" VARCHAR(5), \"C\" INTEGER, PRIMARY KEY (\"A\"))");
    Run(u"CREATE TABLE \"Narrow\" (\"A\" INTEGER, \"B\" VARCHAR(5))");
    Source = &Open(u"S");
    for (int32_t N = 1; N <= 3; ++N)
      Put(*Source, {{u"A", IntegerToStr(N)}, {u"B", u"b" + IntegerToStr(N)}, {u"C", IntegerToStr(N * 10)}});
    Target = &Open(u"R");
    // Key 9 lies outside the keys 1 to 3 of the stream, so a whole stream loads beside this row
    // without a clash.
    Put(*Target, {{u"A", u"9"}, {u"B", u"keep"}, {u"C", u"90"}});
    TKVRMemoryStream Stream(CharacterSet);
    Source->SaveToStream(Stream, false);
    Valid = Bytes(Stream);
    std::vector<std::string> Blocks;
    ASSERT_TRUE(SplitBlocks(Valid, Blocks));
    ASSERT_EQ(Blocks.size(), 3u);
    // Block puts back the length that SplitBlocks took off, so Header + Names + RowBlock equals
    // Valid, and a case can swap out one piece alone.
    Header = Block(Blocks[0]);
    Names = Block(Blocks[1]);
    RowBlock = Block(Blocks[2]);
    RowContent = Blocks[2];
  }
  // Code and message of loading Data (BytesToLoad as given) into R.
  std::pair<std::u16string, int32_t> Load(TKVRLocalCursor& Into, const std::string& Data, int32_t BytesToLoad) {
    // The stream takes the receiver's character set, so that names and texts are read with the
    // width they were written in.
    TKVRMemoryStream Stream(Into.CharacterSet());
    Fill(Stream, Data);
    return Raised([&] { Into.LoadFromStream(Stream, BytesToLoad); });
  }
  // The rows of R in the order of its primary key.
  std::vector<std::string> Kept() { return Rows(*Target, {u"A", u"B", u"C"}); }

  // Both cursors belong to the fixture; these pointers hold until the next Start or Stop.
  TKVRLocalCursor* Source = nullptr;
  TKVRLocalCursor* Target = nullptr;
  std::string Valid, Header, Names, RowBlock, RowContent;
};

TEST_F(CursorStreamLoadTest, AStreamCutShortOrMalformedIsRefusedWholeAndTheTableStaysAsItWas) {
  const std::u16string Truncated = u"The stream data is truncated or invalid";
  const std::u16string ColumnCount = u"The stream column count is invalid";
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    SCOPED_TRACE(SetName(CharacterSet));
    Prepare(CharacterSet);
    // The three rows are equally long, 17 bytes on ANSI and 19 on Unicode, so a third of the
    // content is exactly row 1. The case that adds 7 more bytes then ends inside the character
    // count of B in the next row.
    const std::string FirstRowOnly = RowContent.substr(0, RowContent.size() / 3);
    // BytesToLoad of 0 leaves the end to the stream itself. Valid is 106 bytes long on ANSI, so
    // the announced sizes are 114, which the data never reaches, and 103, which falls inside the
    // row block.
    struct TCase {
      const char* Name;
      std::string Data;
      int32_t BytesToLoad;
      std::u16string Detail;
    } Cases[] = {
        {"nothing", "", 0, Truncated},
        {"cut inside the header's length", Header.substr(0, 2), 0, Truncated},
        {"cut inside the header", Header.substr(0, 20), 0, Truncated},
        {"the header alone", Header, 0, Truncated},
        {"cut inside the column block", Header + Names.substr(0, Names.size() - 1), 0, Truncated},
        {"cut inside a row block's length", Header + Names + RowBlock.substr(0, 2), 0, Truncated},
        {"cut inside a row block", Header + Names + RowBlock.substr(0, RowBlock.size() - 1), 0, Truncated},
        {"ends before the announced size", Valid, static_cast<int32_t>(Valid.size()) + 8, Truncated},
        {"announced size inside a block", Valid, static_cast<int32_t>(Valid.size()) - 3, Truncated},
        {"a negative announced size", Valid, -1, Truncated},
        {"a block length of 0", Header + Names + Int32(0) + RowBlock, 0, Truncated},
        {"a negative block length", Header + Names + Int32(-4) + RowContent, 0, Truncated},
        {"a header of 23 bytes", Block(Header.substr(4, 23)) + Names + RowBlock, 0, Truncated},
        {"a header of 25 bytes", Block(Header.substr(4) + "x") + Names + RowBlock, 0, Truncated},
        {"no columns", Header + Block(Int32(0)) + RowBlock, 0, ColumnCount},
        {"a negative column count", Header + Block(Int32(-2)), 0, ColumnCount},
        {"more columns than the block holds", Header + Block(Int32(1000)) + RowBlock, 0, Truncated},
        {"a name past its block", Header + Block(Int32(1) + Int32(50) + "AB"), 0, Truncated},
        {"a negative name length", Header + Block(Int32(1) + Int32(-1)), 0, Truncated},
        {"bytes after the names", Header + Block(Names.substr(4) + "x") + RowBlock, 0, Truncated},
        {"a value past its block", Header + Names + Block(FirstRowOnly + RowContent.substr(0, 7)), 0, Truncated},
        {"a good block, then one cut", Header + Names + RowBlock + RowBlock.substr(0, 9), 0, Truncated},
    };
    for (const TCase& C : Cases) {
      SCOPED_TRACE(C.Name);
      const auto [Message, Code] = Load(*Target, C.Data, C.BytesToLoad);
      EXPECT_EQ(Code, KVR_ERROR_CURSOR_STREAM);
      EXPECT_EQ(Utf8(Message), "Kestrel Error #1003 An error occurred in the cursor stream (" + Utf8(C.Detail) + ")");
      // The cases share one table, so a row left by any of them would fail here. This matters most
      // where sound rows come before the damage, as in the case with a good block followed by a
      // cut one.
      EXPECT_EQ(Kept(), (std::vector<std::string>{"9:keep:90"}));
      // The log grows with each case, so only its newest entry belongs to this one.
      EXPECT_EQ(Errors().back(), "240 1003");
    }
    // The same table still loads a whole stream, also one announced with its exact size.
    EXPECT_EQ(Load(*Target, Valid, static_cast<int32_t>(Valid.size())).second, 0);
    EXPECT_EQ(Kept(), (std::vector<std::string>{"1:b1:10", "2:b2:20", "3:b3:30", "9:keep:90"}));
  }
}

TEST_F(CursorStreamLoadTest, AnotherEnginesSignatureIsRefused) {
  Prepare(csAnsi);
  std::string Foreign = Valid;
  // Byte 4 is the first of the digest, right after the block's length. An XOR with a value other
  // than 0 is certain to change it, whatever the digest is.
  Foreign[4] = static_cast<char>(Foreign[4] ^ 0x5A);
  const auto [Message, Code] = Load(*Target, Foreign, 0);
  EXPECT_EQ(Utf8(Message), "Kestrel Error #1003 An error occurred in the cursor stream (The stream signature is invalid)");
  EXPECT_EQ(Kept(), (std::vector<std::string>{"9:keep:90"}));
  EXPECT_EQ(Errors(), (std::vector<std::string>{"240 1003"}));
}

TEST_F(CursorStreamLoadTest, AColumnTheReceiverLacksIsRefusedBeforeAnyInsert) {
  Prepare(csUnicode);
  TKVRLocalCursor& Narrow = Open(u"Narrow");
  Put(Narrow, {{u"A", u"7"}, {u"B", u"old"}});
  const auto [Message, Code] = Load(Narrow, Valid, 0);
  // The stream itself is sound, so the refusal carries the code of the missing column and not that
  // of a stream error.
  EXPECT_EQ(Code, 401);
  EXPECT_NE(Utf8(Message).find("C"), std::string::npos);
  // A and B of the stream would fit this table, yet no row goes in with C left out.
  EXPECT_EQ(Rows(Narrow, {u"A", u"B"}), (std::vector<std::string>{"7:old"}));
  EXPECT_EQ(Errors(), (std::vector<std::string>{"240 401"}));
}

TEST_F(CursorStreamLoadTest, AFailingInsertAbortsTheWholeBatch) {
  Prepare(csAnsi);
  // Row 3 of the stream meets the primary key of a row already there, after rows 1 and 2 went in.
  Put(*Target, {{u"A", u"3"}, {u"B", u"mine"}, {u"C", u"0"}});
  const auto [Message, Code] = Load(*Target, Valid, 0);
  EXPECT_NE(Code, 0);
  // The insert's own error comes through without being turned into a stream error, and the log
  // below records the same code.
  EXPECT_NE(Code, KVR_ERROR_CURSOR_STREAM);
  EXPECT_EQ(Kept(), (std::vector<std::string>{"3:mine:0", "9:keep:90"}));
  EXPECT_EQ(Errors().back(), "240 " + std::to_string(Code));
}

TEST_F(CursorStreamLoadTest, AReadOnlyCursorRefusesBeforeReadingAnything) {
  Prepare(csAnsi);
  // A second cursor over R; Target stays open beside it and is used below to read the table.
  TKVRLocalCursor& ReadOnly = Open(u"R", true);
  TKVRMemoryStream Stream(csAnsi);
  Fill(Stream, Valid);
  const auto [Message, Code] = Raised([&] { ReadOnly.LoadFromStream(Stream, 0); });
  EXPECT_EQ(Code, KVR_ERROR_CURSOR);
  // An untouched position shows that the check for read-only comes before the header is read.
  EXPECT_EQ(Stream.Position(), 0);
  EXPECT_EQ(Kept(), (std::vector<std::string>{"9:keep:90"}));
  EXPECT_EQ(Errors(), (std::vector<std::string>{"240 1000"}));
}

TEST_F(CursorStreamLoadTest, ADestinationThatTakesTooFewBytesFailsTheSave) {
  Prepare(csAnsi);
  // Limits inside the size prefix, the header's length, the header, the column block and the rows.
  for (int64_t Limit : {int64_t{2}, int64_t{6}, int64_t{20}, int64_t{40}, static_cast<int64_t>(Valid.size())}) {
    SCOPED_TRACE(Limit);
    TShortStream Short(Limit);
    const auto [Message, Code] = Raised([&] { Source->SaveToStream(Short, true); });
    EXPECT_EQ(Utf8(Message),
              "Kestrel Error #1003 An error occurred in the cursor stream (The stream data could not be written)");
    EXPECT_EQ(Errors().back(), "241 1003");
  }
}

}  // namespace
}  // namespace kvr::test
