/*
 * Exercises row values: typed columns laid over one byte buffer, large objects kept in a block
 * store, and computed columns evaluated on demand. The doubles replace the store with a map and
 * the expression engine with a function, and count the calls so that a cached answer can be told
 * from a repeated one. Most tests build a column list, which decides the slot offsets, make a row
 * over it, write through the values and compare the buffer with a hex dump. The others damage,
 * rebind, resize or reset the buffer between two accesses and look at what the values then read.
 */
#include "engine/values/kvrrow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrcollate.h"
#include "engine/base/kvrerror.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrexpr.h"
#include "platform/os/oscodepage.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

// ---- Test doubles: an expression node that runs a function, and a row with an in-memory store ----

class TTestToken : public TKVRExprToken {
 public:
  using TFunction = std::function<void(TKVRRowValues&, TKVRValue&)>;
  // The blank node is what NewToken returns; it has no function until Assign gives it one, and
  // calling it before that would throw std::bad_function_call.
  TTestToken() = default;
  explicit TTestToken(TFunction F) : Function(std::move(F)) {}
  std::unique_ptr<TKVRExprToken> NewToken() const override { return std::make_unique<TTestToken>(); }
  // Copies the function along with the base fields, so a copied tree still runs the same code. For
  // a source node of another class the cast gives null and the old function stays.
  void Assign(TKVRExprToken& From, bool CopyReferences) override {
    TKVRExprToken::Assign(From, CopyReferences);
    if (auto* Test = dynamic_cast<TTestToken*>(&From)) Function = Test->Function;
  }
  TFunction Function;
};

class TTestRow : public TKVRRowValues {
 public:
  // BufferSize -1: the column list's row size.
  TTestRow(int32_t CharacterSetToUse, TKVRColumns& ColumnsToUse, bool CreateComputed = true,
           int32_t BufferSize = -1)
      : TKVRRowValues(CharacterSetToUse, ColumnsToUse, CreateComputed), Buffer(CharacterSetToUse) {
    // Passing a size lets a test start with a buffer that is shorter or longer than the row its
    // columns describe.
    Buffer.SetSize(BufferSize < 0 ? ColumnsToUse.RowsetRowSize() : BufferSize);
    // The bind has to wait for the constructor body: Buffer is a member and does not exist yet
    // while the base class is being constructed.
    SetBufferStream(&Buffer);
  }

  // Plays the part of reading a block. The call is counted and its arguments recorded before a
  // failure can be thrown, so tests can examine failed reads too.
  void ReadBlobStream(int32_t BlockNumber, TKVRMemoryStream& BlobStream, bool Decompress) override {
    ++Reads;
    SizeAtRead = BlobStream.Size();
    LastDecompress = Decompress;
    if (FailReads) throw EKVRException(KVR_ERROR_FILE_MANAGER, u"File manager error (read failed)");
    // at throws for a block that was never stored, so a wrong block number fails the test instead
    // of reading as empty contents.
    const TKVRBytes& Content = Store.at(BlockNumber);
    // The stored contents decide the size of the stream; the size field of the row's slot plays no
    // part here.
    BlobStream.SetSize(static_cast<int32_t>(Content.size()));
    if (!Content.empty()) std::memcpy(BlobStream.Memory(), Content.data(), Content.size());
  }
  // Plays the part of writing a block. BlockNumber goes in and out: 0 asks for a new block, any
  // other number is overwritten in place. CompressedSize is the size that the row then records in
  // its slot.
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream,
                       int32_t BlobCompression, int32_t& CompressedSize) override {
    ++Writes;
    LastRowVersion = RowVersion;
    LastCompression = BlobCompression;
    // Thrown before a block is handed out or the map is changed, so a failed write leaves the
    // store as it was.
    if (FailWrites) throw EKVRException(KVR_ERROR_FILE_MANAGER, u"File manager error (write failed)");
    if (BlockNumber == 0) BlockNumber = NextBlock++;
    Store[BlockNumber].assign(BlobStream.Memory(), BlobStream.Memory() + BlobStream.Size());
    // A stand-in for compression: a different stored size shows which one the slot records.
    CompressedSize = BlobCompression > 0 ? BlobStream.Size() / 2 : BlobStream.Size();
  }
  // Counts before running the function, so an evaluation that throws is counted as well. The
  // static_cast requires that every expression given to such a row was built from TTestToken
  // nodes.
  void EvaluateExpression(TKVRExprToken* Tokens, TKVRValue& Result) override {
    ++Evaluations;
    ASSERT_NE(Tokens, nullptr);
    static_cast<TTestToken*>(Tokens)->Function(*this, Result);
  }

  // The buffer bound at construction. A test may bind another one, and then this member still
  // holds the bytes of the earlier writes.
  TKVRMemoryStream Buffer;
  std::map<int32_t, TKVRBytes> Store;
  // Starts at 1 because 0 in a slot means that there is no block.
  int32_t NextBlock = 1;
  int Reads = 0;
  // Size of the stream handed to the last read, -1 before the first one; 0 shows that the row did
  // not size it in advance.
  int32_t SizeAtRead = -1;
  int Writes = 0;
  int Evaluations = 0;
  bool LastDecompress = false;
  int32_t LastRowVersion = 0;
  int32_t LastCompression = -1;
  bool FailReads = false;
  bool FailWrites = false;
};

TKVRColumn* AddColumn(TKVRColumns& Columns, std::u16string_view Name, int32_t DataType, int32_t SubType = 0,
                      int32_t Length = 0, int32_t Scale = 0, int32_t Collation = 0) {
  TKVRColumn* Column = Columns.Add();
  // Column IDs count from 1 in the order of adding, so the column at index 3 has ID 4. Tests that
  // need a column without an ID set it back to 0.
  Column->SetID(Columns.Count());
  Column->SetName(Name);
  Column->SetDataType(DataType);
  Column->SetSubType(SubType);
  Column->SetLength(Length);
  Column->SetScale(Scale);
  Column->SetCollation(Collation);
  return Column;
}

// [__RowID Integer, Name VarChar(10), Code Char(5), Photo BLOB, Amount Decimal(2), Total = Amount x 2].
struct TSampleColumns {
  explicit TSampleColumns(int32_t CharacterSet) : Columns(CharacterSet) {
    RowID = AddColumn(Columns, u"__RowID", dtInteger);
    // A hidden column is stored like any other but is left out of a comparison that names no
    // columns.
    RowID->SetHidden(true);
    Name = AddColumn(Columns, u"Name", dtCharacter, subVarLength, 10);
    Code = AddColumn(Columns, u"Code", dtCharacter, subFixedLength, 5);
    Photo = AddColumn(Columns, u"Photo", dtLargeObject, subBLOB);
    Amount = AddColumn(Columns, u"Amount", dtDecimal, 0, 0, 2);
    Total = AddColumn(Columns, u"Total", dtDecimal, 0, 0, 2);
    Total->SetComputed(true);
    TTestToken Twice([](TKVRRowValues& Row, TKVRValue& Result) {
      // Index 4 is Amount, so the function depends on the order in which the columns are added
      // here.
      TKVRValue& Source = *Row.Items(4);
      if (Source.Null())
        Result.SetNull(true);
      else
        Result.SetAsCurrency(Currency::FromRaw(Source.AsCurrency().Raw() * 2));
    });
    // SetTokens copies the tree, which is why the local Twice may go out of scope at the end of
    // the constructor.
    Total->ComputeExpr().SetTokens(&Twice);
    // This link makes a write to Amount mark Total as modified and drop its evaluated result;
    // without it Total would go on returning the old amount doubled.
    Amount->AddReferencingColumn(Total);
  }

  TKVRColumns Columns;
  // These pointers are borrowed from Columns, which owns the columns; one of them dangles once its
  // column has been deleted from the list.
  TKVRColumn* RowID;
  TKVRColumn* Name;
  TKVRColumn* Code;
  TKVRColumn* Photo;
  TKVRColumn* Amount;
  TKVRColumn* Total;
};

// Indexes into a row over TSampleColumns; they must follow the order in which its constructor adds
// the columns.
enum { cRowID, cName, cCode, cPhoto, cAmount, cTotal };

// The high four bits give the first digit and the low four bits the second, so 0x4F becomes 4F.
std::string Hex(const uint8_t* Bytes, int32_t Count) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Result;
  for (int32_t I = 0; I < Count; ++I) {
    if (I > 0) Result += ' ';
    Result += Digits[Bytes[I] >> 4];
    Result += Digits[Bytes[I] & 15];
  }
  return Result;
}

std::string HexOf(const TKVRMemoryStream& Stream) {
  return Hex(Stream.Memory(), Stream.Size());
}

std::string Zeros(int Count) {
  std::string Result;
  for (int I = 0; I < Count; ++I) Result += I == 0 ? "00" : " 00";
  return Result;
}

std::string Join(std::initializer_list<std::string> Parts) {
  std::string Result;
  for (const std::string& Part : Parts) {
    // Skipping empty parts keeps the result free of double blanks, which would spoil the
    // comparison with a dump.
    if (Part.empty()) continue;
    if (!Result.empty()) Result += ' ';
    Result += Part;
  }
  return Result;
}

// Shows a slot from its flag byte to its end. It reads the row's own Buffer even when another
// stream is bound, which lets tests check that an abandoned buffer was left alone.
std::string SlotHex(TTestRow& Row, const TKVRColumn& Column) {
  return Hex(Row.Buffer.Memory() + Column.RowOffset(), Column.RowsetSize());
}

// Gives 0 when the action throws nothing. Exceptions that are not EKVRException pass through, so
// errors of the plain Exception class are checked with EXPECT_THROW instead.
int32_t ErrorCodeOf(const std::function<void()>& Action, std::u16string* Message = nullptr) {
  try {
    Action();
  } catch (const EKVRException& E) {
    if (Message) *Message = E.ErrorMsg();
    return E.ErrorCode();
  }
  return 0;
}

// ---- Layout and the byte format ----

struct TLayoutCase {
  int32_t CharacterSet;
  // Start of each column's slot, counted from the beginning of the buffer and so including the 17
  // header bytes.
  int32_t Offsets[6];
  int32_t RowSize;
  std::string Name;  // the Name slot after "Anna"
  std::string Code;  // the Code slot after "AB"
};

// A slot is a flag byte plus its data. In ANSI: 17 + (1 + 4) = 22, + (1 + 2 + 10) = 35, + (1 + 5)
// = 41, + 9 = 50, + (1 + 8) = 59. Unicode doubles only the characters, so Name takes 23 bytes and
// Code 11. Total is computed and takes none, hence its offset equals the row size.
const TLayoutCase LayoutCases[] = {
    {csAnsi, {17, 22, 35, 41, 50, 59}, 59, Join({"01 04 00 41 6E 6E 61", Zeros(6)}), "01 41 42 20 20 20"},
    {csUnicode,
     {17, 22, 45, 56, 65, 74},
     74,
     Join({"01 04 00 41 00 6E 00 6E 00 61 00", Zeros(12)}),
     "01 41 00 42 00 20 00 20 00 20 00"},
};

TEST(RowLayout, ColumnListAssignsOffsetsAndRowSizeInEitherCharacterSet) {
  for (const TLayoutCase& Case : LayoutCases) {
    SCOPED_TRACE(Case.CharacterSet);
    TSampleColumns S(Case.CharacterSet);
    for (int32_t I = 0; I < 6; ++I) EXPECT_EQ(S.Columns.Items(I)->RowOffset(), Case.Offsets[I]) << I;
    // The list is never told to lay itself out: offsets, row size and the list of large object
    // columns are already right after the last setter.
    EXPECT_EQ(S.Columns.RowsetRowSize(), Case.RowSize);
    ASSERT_EQ(S.Columns.BlobColumns().size(), 1u);
    EXPECT_EQ(S.Columns.BlobColumns()[0], S.Photo);
    EXPECT_EQ(S.Total->Position(), 5);
  }
}

TEST(RowLayout, ChangingTheCharacterSetOrAColumnLaysTheRowOutAgain) {
  TSampleColumns S(csAnsi);
  S.Columns.SetCharacterSet(csUnicode);
  EXPECT_EQ(S.Code->RowOffset(), 45);
  EXPECT_EQ(S.Columns.RowsetRowSize(), 74);
  // A longer name moves every later slot; a computed column that becomes stored takes room.
  S.Name->SetLength(12);
  // Two more characters of two bytes each move Code from 45 to 49.
  EXPECT_EQ(S.Code->RowOffset(), 49);
  S.Total->SetComputed(false);
  // The row had grown to 78 with the longer name; a stored Decimal adds one flag byte and eight
  // data bytes.
  EXPECT_EQ(S.Columns.RowsetRowSize(), 78 + 9);
  S.Columns.Delete(cName);
  // With Name gone, Code moves up to its index and to its old offset, directly behind __RowID.
  EXPECT_EQ(S.Code->Position(), 1);
  EXPECT_EQ(S.Code->RowOffset(), 22);
}

TEST(RowLayout, LargeObjectSizeFollowsTheTypeRulesWhileItsSlotStaysNineBytes) {
  struct TCase {
    int32_t CharacterSet;
    int32_t SubType;
    int32_t Length;
    int32_t Size;
  };
  // Size follows the declared length, doubled for Unicode text only, while the row keeps just a
  // reference to the contents: flag, four-byte block number and four-byte size, nine bytes in all.
  const TCase Cases[] = {{csAnsi, subCLOB, 100, 100},
                         {csUnicode, subCLOB, 100, 200},
                         {csUnicode, subBLOB, 50, 50},
                         {csAnsi, subBLOB, 0, 0}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Size);
    TKVRColumns Columns(Case.CharacterSet);
    AddColumn(Columns, u"__RowID", dtInteger);
    TKVRColumn* Lob = AddColumn(Columns, u"Lob", dtLargeObject, Case.SubType, Case.Length);
    EXPECT_EQ(Lob->Size(), Case.Size);
    EXPECT_EQ(Lob->RowsetSize(), 9);
    EXPECT_EQ(Columns.RowsetRowSize(), 17 + 5 + 9);
  }
}

// A column list read from a damaged catalog may carry any length: no slot may then overlap another,
// reach outside the buffer, or make the offsets overflow.
TEST(RowLayout, MalformedLengthsNeitherOverlapNorOverflow) {
  struct TCase {
    const char* What;
    int32_t CharacterSet;
    int32_t DataType;
    int32_t SubType;
    int32_t Length;
    // A negative length leaves only the flag byte, so the next slot starts at 22 + 1 = 23. An
    // offset that would pass INT32_MAX stays at INT32_MAX instead of wrapping round to a negative
    // number.
    int32_t NextOffset;  // of the Integer column after it
    // A fixed column reports its declared length even while NULL, which is why the last case reads
    // INT32_MAX; a variable one reports its stored count, 0 here.
    int32_t ReadLength;
    bool WriteRaises;  // else the write keeps to the slot's one flag byte
  };
  // The fixed column with a negative length accepts the write because fixed text is cut without an
  // error, here to nothing. The variable ones raise, although cutting is switched on, because
  // their slot has no room for the count.
  const TCase Cases[] = {
      {"negative variable length", csAnsi, dtCharacter, subVarLength, -5, 23, 0, true},
      {"negative fixed length", csUnicode, dtCharacter, subFixedLength, -5, 23, 0, false},
      {"negative byte length", csAnsi, dtByte, subVarLength, -40, 23, 0, true},
      {"length beyond any buffer", csUnicode, dtCharacter, subVarLength, 0x40000000, INT32_MAX, 0, true},
      {"fixed length beyond any buffer", csAnsi, dtByte, subFixedLength, INT32_MAX, INT32_MAX, INT32_MAX,
       true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TKVRColumns Columns(Case.CharacterSet);
    AddColumn(Columns, u"__RowID", dtInteger);
    TKVRColumn* Bad = AddColumn(Columns, u"Bad", Case.DataType, Case.SubType, Case.Length);
    TKVRColumn* Next = AddColumn(Columns, u"Next", dtInteger);
    EXPECT_EQ(Bad->RowOffset(), 22);
    EXPECT_EQ(Next->RowOffset(), Case.NextOffset);
    // The sum is made in 64 bits and then capped: 23 + 5 = 28 in the ordinary cases, INT32_MAX in
    // the huge ones.
    EXPECT_EQ(Columns.RowsetRowSize(), std::min<int64_t>(int64_t{Case.NextOffset} + 5, INT32_MAX));

    // A buffer only as large as a sane prefix of the row.
    TTestRow Row(Case.CharacterSet, Columns, true, 64);
    // With truncation errors off, the exceptions expected below cannot come from the ordinary rule
    // for over-long values.
    Row.SetRaiseTruncationErrors(false);
    Row.Items(0)->SetAsInteger(9);
    // Writes the neighbour first, so that a write into the malformed slot which ran over its end
    // would change this value.
    if (Case.NextOffset < 64) Row.Items(2)->SetAsInteger(-1);
    EXPECT_TRUE(Row.Items(1)->Null());
    EXPECT_EQ(Row.Items(1)->Length(), Case.ReadLength);
    const std::string Before = HexOf(Row.Buffer);
    auto Write = [&] {
      if (Case.DataType == dtCharacter)
        Row.Items(1)->SetAsString(u"abc");
      else
        Row.Items(1)->SetAsBytes({1, 2, 3});
    };
    if (Case.WriteRaises) {
      EXPECT_THROW(Write(), Exception);
      // A refused write must leave the whole buffer as it was, not merely the slot of the
      // malformed column.
      EXPECT_EQ(HexOf(Row.Buffer), Before);
    } else {
      Write();
      // The value becomes not NULL but has no data bytes, so the slot consists of its flag alone.
      EXPECT_EQ(SlotHex(Row, *Bad), "01");
      EXPECT_EQ(Row.Items(1)->AsString(), u"");
    }
    // Neither a refused write nor a read of an impossible offset may make the buffer grow.
    EXPECT_EQ(Row.Buffer.Size(), 64);
    if (Case.NextOffset < 64) {
      EXPECT_EQ(Row.Items(2)->AsInteger(), -1);
    } else {
      // A slot that starts beyond the buffer reads as NULL, and a write to it throws instead of
      // growing the buffer to two gigabytes.
      EXPECT_TRUE(Row.Items(2)->Null());
      EXPECT_THROW(Row.Items(2)->SetAsInteger(1), Exception);
    }
  }
}

TEST(RowBuffer, EveryColumnWrittenMatchesTheHandWrittenDump) {
  for (const TLayoutCase& Case : LayoutCases) {
    SCOPED_TRACE(Case.CharacterSet);
    TSampleColumns S(Case.CharacterSet);
    TTestRow Row(Case.CharacterSet, S.Columns);
    Row.Items(cRowID)->SetAsInteger(7);
    Row.Items(cName)->SetAsString(u"Anna");
    Row.Items(cCode)->SetAsString(u"AB");
    Row.Items(cPhoto)->SetAsBytes({0xDE, 0xAD, 0xBE});
    Row.Items(cAmount)->SetAsCurrency(Currency::FromRaw(123400));
    // Total is computed: it takes no bytes, whatever is written to it.
    Row.Items(cTotal)->SetAsCurrency(Currency::FromRaw(1));

    // Photo's slot has block number 0 and size 3 because its contents are still only in memory.
    // Amount holds 12.34 in ten-thousandths: 123400 is 0x01E208, stored with the low byte first.
    const std::string Before = Join({Zeros(17), "01 07 00 00 00", Case.Name, Case.Code,
                                     "01 00 00 00 00 03 00 00 00", "01 08 E2 01 00 00 00 00 00"});
    EXPECT_EQ(HexOf(Row.Buffer), Before);

    // Saving gives the contents block 1, and only the four block bytes of Photo's slot change
    // between the two dumps.
    Row.SaveBlobStreams(1);
    const std::string After = Join({Zeros(17), "01 07 00 00 00", Case.Name, Case.Code,
                                    "01 01 00 00 00 03 00 00 00", "01 08 E2 01 00 00 00 00 00"});
    EXPECT_EQ(HexOf(Row.Buffer), After);
    EXPECT_EQ(Row.Store.at(1), (TKVRBytes{0xDE, 0xAD, 0xBE}));

    EXPECT_EQ(Row.Items(cRowID)->AsInteger(), 7);
    EXPECT_EQ(Row.Items(cName)->AsString(), u"Anna");
    EXPECT_EQ(Row.Items(cCode)->AsString(), u"AB   ");
    EXPECT_EQ(Row.Items(cPhoto)->AsBytes(), (TKVRBytes{0xDE, 0xAD, 0xBE}));
    EXPECT_EQ(Row.Items(cAmount)->AsCurrency().Raw(), 123400);
    // Twice 123400: the 1 written to Total earlier was ignored and the expression decides.
    EXPECT_EQ(Row.Items(cTotal)->AsCurrency().Raw(), 246800);
    // A variable text reports its stored count, a fixed one its declared length with the padding
    // blanks included.
    EXPECT_EQ(Row.Items(cName)->Length(), 4);
    EXPECT_EQ(Row.Items(cCode)->Length(), 5);
  }
}

TEST(RowBuffer, BufferReadsBackEveryScalarTypeInPlace) {
  struct TCase {
    int32_t DataType;
    int32_t SubType;
    std::function<void(TKVRValue&)> Write;
    std::string Data;
    std::function<void(TKVRValue&)> Check;
  };
  // Data lists the bytes behind the flag. Numbers stand low byte first, so -2 as a SmallInt is FE
  // FF. The fixed bytes are padded to three, and the variable ones have a two-byte count in front.
  const TCase Cases[] = {
      {dtBoolean, 0, [](TKVRValue& V) { V.SetAsBoolean(true); }, "01",
       [](TKVRValue& V) { EXPECT_TRUE(V.AsBoolean()); }},
      {dtSmallInt, 0, [](TKVRValue& V) { V.SetAsSmallInt(-2); }, "FE FF",
       [](TKVRValue& V) { EXPECT_EQ(V.AsSmallInt(), -2); }},
      {dtBigInt, 0, [](TKVRValue& V) { V.SetAsLargeInt(0x0102030405060708); }, "08 07 06 05 04 03 02 01",
       [](TKVRValue& V) { EXPECT_EQ(V.AsLargeInt(), 0x0102030405060708); }},
      {dtFloat, 0, [](TKVRValue& V) { V.SetAsDouble(1.5); }, "00 00 00 00 00 00 F8 3F",
       [](TKVRValue& V) { EXPECT_EQ(V.AsDouble(), 1.5); }},
      {dtDate, 0, [](TKVRValue& V) { V.SetAsDate(738000); }, "D0 42 0B 00",
       [](TKVRValue& V) { EXPECT_EQ(V.AsDate(), 738000); }},
      {dtTime, 0, [](TKVRValue& V) { V.SetAsTime(1000); }, "E8 03 00 00",
       [](TKVRValue& V) { EXPECT_EQ(V.AsTime(), 1000); }},
      {dtYearMonthInterval, subMonth, [](TKVRValue& V) { V.SetAsYearMonthInterval(14); }, "0E 00 00 00",
       [](TKVRValue& V) { EXPECT_EQ(V.AsYearMonthInterval(), 14); }},
      {dtByte, subFixedLength,
       [](TKVRValue& V) {
         V.SetAsBytes({1, 2});
       },
       "01 02 00",
       [](TKVRValue& V) {
         EXPECT_EQ(V.AsBytes(), (TKVRBytes{1, 2, 0}));
       }},
      {dtByte, subVarLength, [](TKVRValue& V) { V.SetAsBytes({9}); }, "01 00 09 00 00",
       [](TKVRValue& V) { EXPECT_EQ(V.AsBytes(), (TKVRBytes{9})); }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.DataType);
    TKVRColumns Columns(csAnsi);
    AddColumn(Columns, u"__RowID", dtInteger);
    // The length 3 matters only to the two byte columns; the numeric types have sizes of their
    // own.
    TKVRColumn* Column = AddColumn(Columns, u"V", Case.DataType, Case.SubType, 3);
    TTestRow Row(csAnsi, Columns);
    // A new row's buffer is zeroed, and a zero flag byte means NULL.
    EXPECT_TRUE(Row.Items(1)->Null());
    Case.Write(*Row.Items(1));
    EXPECT_EQ(SlotHex(Row, *Column), "01 " + Case.Data);
    Case.Check(*Row.Items(1));
    EXPECT_TRUE(Row.Items(1)->Modified());
  }
}

// The in-place reads (IsNull and the typed readers of a value's own type) give what the virtual
// readers give, for every column, NULL or not, bound or not, and follow a column that moved once the
// row is reset.
TEST(RowBuffer, InPlaceReadsAgreeWithTheRawReaders) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    SCOPED_TRACE(CharacterSet);
    TSampleColumns S(CharacterSet);
    TKVRColumn* Count = AddColumn(S.Columns, u"Count", dtInteger);
    TKVRColumn* When = AddColumn(S.Columns, u"When", dtTimeStamp);
    TTestRow Row(CharacterSet, S.Columns);
    const int32_t CountIndex = Count->Position();
    const int32_t WhenIndex = When->Position();
    // Compares the quick NULL check with the virtual one on every column, the computed Total
    // included. It is run again after each change that could leave one of them looking at an old
    // place.
    auto Agree = [&] {
      for (int32_t I = 0; I < Row.Count(); ++I) EXPECT_EQ(Row.Items(I)->IsNull(), Row.Items(I)->Null()) << I;
    };
    Agree();
    // The text is converted to the column's Decimal type, and 12.5 is held as 125000
    // ten-thousandths.
    Row.Items(cAmount)->SetAsString(u"12.5");
    Row.Items(CountIndex)->SetAsInteger(-7);
    Row.Items(WhenIndex)->SetAsTimeStamp(int64_t{739000} * 86400000 + 5);
    Agree();
    EXPECT_FALSE(Row.Items(CountIndex)->IsNull());
    EXPECT_EQ(Row.Items(CountIndex)->AsInteger(), Row.Items(CountIndex)->ReadRawInteger());
    EXPECT_EQ(Row.Items(CountIndex)->AsInteger(), -7);
    EXPECT_EQ(Row.Items(cAmount)->AsCurrency().Raw(), 125000);
    EXPECT_EQ(Row.Items(WhenIndex)->AsTimeStamp(), int64_t{739000} * 86400000 + 5);
    // A longer name moves the later slots; after the reset the reads find them where they now are.
    S.Name->SetLength(14);
    // The buffer has to be enlarged by hand after the layout grew; Clear then resets the row,
    // which makes the values work out their slots anew.
    Row.Buffer.SetSize(S.Columns.RowsetRowSize());
    Row.Clear();
    Row.Items(CountIndex)->SetAsInteger(99);
    EXPECT_EQ(SlotHex(Row, *Count), "01 63 00 00 00");
    EXPECT_EQ(Row.Items(CountIndex)->AsInteger(), 99);
    EXPECT_FALSE(Row.Items(CountIndex)->IsNull());
    EXPECT_TRUE(Row.Items(WhenIndex)->IsNull());
    Agree();
    // Another buffer bound, the reads go to it; the first one may go away.
    {
      // Starts zeroed, so Count reads NULL in it although the first buffer holds 99.
      auto Other = std::make_unique<TKVRMemoryStream>(CharacterSet);
      Other->SetSize(S.Columns.RowsetRowSize());
      Row.SetBufferStream(Other.get());
      EXPECT_TRUE(Row.Items(CountIndex)->IsNull());
      Row.Items(CountIndex)->SetAsInteger(5);
      EXPECT_EQ(Row.Items(CountIndex)->AsInteger(), 5);
      // The first buffer must be bound again before Other is freed, since the row keeps only a
      // pointer to its stream.
      Row.SetBufferStream(&Row.Buffer);
      Other.reset();
      // The 5 written meanwhile went to Other, so the first buffer still has its 99.
      EXPECT_EQ(Row.Items(CountIndex)->AsInteger(), 99);
    }
    // Unbound, every column reads NULL and zero.
    Row.SetBufferStream(nullptr);
    Agree();
    EXPECT_TRUE(Row.Items(CountIndex)->IsNull());
    EXPECT_EQ(Row.Items(CountIndex)->AsInteger(), 0);
  }
}

// A row made over a bound buffer works out each value's slot at that value's first access, whatever
// the access is: each first access reads (or writes) the column's own bytes.
TEST(RowBuffer, EveryFirstAccessOfARowMadeOverABufferFindsItsSlot) {
  // Unlike TTestRow, which binds its buffer after the base has been constructed, this row passes
  // the stream to the base constructor, so no separate bind prepares the values before their first
  // access.
  class TBoundRow : public TKVRRowValues {
   public:
    TBoundRow(TKVRColumns& ColumnsToUse, TKVRMemoryStream* Stream)
        : TKVRRowValues(csUnicode, ColumnsToUse, false, Stream) {}
    // The tested accesses need neither the store nor an expression, so the three overrides do
    // nothing and exist only to make the class concrete.
    void ReadBlobStream(int32_t, TKVRMemoryStream&, bool) override {}
    void WriteBlobStream(int32_t, int32_t&, TKVRMemoryStream&, int32_t, int32_t&) override {}
    void EvaluateExpression(TKVRExprToken*, TKVRValue&) override {}
  };
  TSampleColumns S(csUnicode);
  TKVRColumn* Count = AddColumn(S.Columns, u"Count", dtInteger);
  const int32_t CountIndex = Count->Position();
  // Serves both as the source of the bytes and as the row to compare with: its values are read
  // through slots that its own writes have already found.
  TTestRow Filled(csUnicode, S.Columns);
  Filled.Items(cName)->SetAsString(u"Anna");
  Filled.Items(cAmount)->SetAsString(u"12.5");
  Filled.Items(CountIndex)->SetAsInteger(-7);
  // The bound row's computed columns are inert: only the stored ones have bytes to compare.
  std::vector<int32_t> Stored;
  for (int32_t I = 0; I < S.Columns.Count(); ++I)
    if (!S.Columns.Items(I)->Computed()) Stored.push_back(I);
  struct TCase {
    const char* Access;
    // Each function gets a row on which nothing has been accessed. The access it is named after
    // has to come first, or another one would have found the slot for it.
    std::function<void(TBoundRow&)> FirstAccess;
  };
  const TCase Cases[] = {
      {"in-place NULL flags",
       [&](TBoundRow& Row) {
         for (int32_t I : Stored) EXPECT_EQ(Row.Items(I)->IsNull(), Filled.Items(I)->Null()) << I;
       }},
      {"virtual NULL flags",
       [&](TBoundRow& Row) {
         for (int32_t I : Stored) EXPECT_EQ(Row.Items(I)->Null(), Filled.Items(I)->Null()) << I;
       }},
      {"typed readers",
       [&](TBoundRow& Row) {
         EXPECT_EQ(Row.Items(CountIndex)->AsInteger(), -7);
         EXPECT_EQ(Row.Items(cAmount)->AsCurrency().Raw(), 125000);
       }},
      {"text reader", [&](TBoundRow& Row) { EXPECT_EQ(Row.Items(cName)->AsString(), u"Anna"); }},
      {"assignment from it",
       [&](TBoundRow& Row) {
         // The bound value is only the source of this assignment, so its slot has to be found
         // although none of its own readers is called by the test.
         TTestRow Target(csUnicode, S.Columns);
         Target.Items(CountIndex)->Assign(*Row.Items(CountIndex));
         EXPECT_EQ(Target.Items(CountIndex)->AsInteger(), -7);
       }},
      {"a write",
       [&](TBoundRow& Row) {
         Row.Items(CountIndex)->SetAsInteger(5);
         // Looks at the bytes where the column says its slot is, so a write to a wrong place shows
         // even if the value reads back its own mistake.
         EXPECT_EQ(Hex(Row.BufferStream()->Memory() + Count->RowOffset(), Count->RowsetSize()), "01 05 00 00 00");
         EXPECT_EQ(Row.Items(CountIndex)->AsInteger(), 5);
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Access);
    // Buffer and row are made anew for each case, because the first access of a value happens only
    // once in a row's life.
    TKVRMemoryStream Buffer(csUnicode);
    Buffer.SetSize(Filled.Buffer.Size());
    std::memcpy(Buffer.Memory(), Filled.Buffer.Memory(), static_cast<size_t>(Buffer.Size()));
    TBoundRow Row(S.Columns, &Buffer);
    Case.FirstAccess(Row);
  }
}

// Texts of every length up to and past the short-copy sizes read back whole in place, at the odd
// offsets where Unicode slots fall, with the bytes around them untouched in the result.
TEST(RowBuffer, InPlaceTextReadsCopyEveryLength) {
  TKVRColumns Columns(csUnicode);
  // The two-byte Boolean slot places Var at 19 with its characters at 22, and Fixed at 102 with
  // its characters at 103, so both an even and an odd offset are read.
  AddColumn(Columns, u"Flag", dtBoolean);
  TKVRColumn* Var = AddColumn(Columns, u"Var", dtCharacter, subVarLength, 40);
  TKVRColumn* Fixed = AddColumn(Columns, u"Fixed", dtCharacter, subFixedLength, 40);
  TTestRow Row(csUnicode, Columns);
  // The same string takes every result. It starts with 45 characters, more than any text of the
  // loop, so a reader that did not shorten it would leave old characters at the end.
  std::u16string Read = u"left over from an earlier row that was longer";
  for (int32_t Length = 0; Length <= 40; ++Length) {
    SCOPED_TRACE(Length);
    std::u16string Text;
    // Varies both bytes of a character: index 4 gives 'E' + 0x100 = 0x0145. A copy that dropped,
    // swapped or shifted bytes could not give the same text.
    for (int32_t I = 0; I < Length; ++I) Text += static_cast<char16_t>(u'A' + I % 26 + (I % 3) * 0x100);
    Row.Items(Var->Position())->SetAsString(Text);
    Row.Items(Var->Position())->AsString(Read);
    EXPECT_EQ(Read, Text);
    Row.Items(Fixed->Position())->SetAsString(Text);
    Row.Items(Fixed->Position())->AsString(Read);
    // The fixed column returns all 40 characters at every length, with blanks behind the text.
    EXPECT_EQ(Read, Text + std::u16string(static_cast<size_t>(40 - Length), u' '));
  }
}

// A value whose type changes no longer reads its slot as the old type.
TEST(RowBuffer, ATypeChangeEndsInPlaceReadsOfTheOldType) {
  TKVRColumns Columns(csUnicode);
  TKVRColumn* Count = AddColumn(Columns, u"Count", dtInteger);
  TTestRow Row(csUnicode, Columns);
  TKVRRowValue* Value = Row.Items(Count->Position());
  Value->SetAsInteger(0x00010002);
  ASSERT_EQ(Value->AsInteger(), 0x00010002);
  // Changes the type of the value only; the column and the four bytes in the slot stay. The slot
  // holds 02 00 01 00, and a SmallInt takes the first two bytes, which is 2.
  Value->SetDataType(dtSmallInt);
  EXPECT_EQ(Value->AsInteger(), 2);
  EXPECT_EQ(Value->AsSmallInt(), 2);
  // A reset works out again how the value reads its slot, and it must do so for the new type and
  // not return to the Integer reader.
  Row.Reset();
  EXPECT_EQ(Value->AsSmallInt(), 2);
  EXPECT_EQ(Value->AsInteger(), 2);
}

TEST(RowBuffer, ClearedBufferReadsNullEverywhereAndHeaderIsNeverTouched) {
  TSampleColumns S(csUnicode);
  TTestRow Row(csUnicode, S.Columns);
  // Marks the 17 header bytes, so that any value write reaching in front of the first slot shows
  // up in the dump below.
  std::memset(Row.Buffer.Memory(), 0xAB, 17);
  Row.Items(cRowID)->SetAsInteger(3);
  Row.Items(cName)->SetAsString(u"x");
  Row.Items(cPhoto)->SetAsBytes({0x79});
  Row.Items(cAmount)->SetAsCurrency(Currency::FromInt(1));
  Row.Items(cName)->SetNull(true);
  EXPECT_EQ(Hex(Row.Buffer.Memory(), 17), Join({"AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB"}));
  EXPECT_TRUE(Row.Items(cName)->Null());

  Row.Clear();
  for (int32_t I = 0; I < Row.Count(); ++I) EXPECT_TRUE(Row.Items(I)->Null()) << I;
  // Clear zeroes the whole buffer, header included; the marked header bytes survive only the
  // writes of single values.
  EXPECT_EQ(HexOf(Row.Buffer), Zeros(74));
  EXPECT_FALSE(Row.Modified());
}

TEST(RowBuffer, UnboundValuesReadNullAndRefuseWrites) {
  TSampleColumns S(csAnsi);
  TTestRow Row(csAnsi, S.Columns);
  Row.SetBufferStream(nullptr);
  EXPECT_TRUE(Row.Items(cName)->Null());
  EXPECT_EQ(Row.Items(cAmount)->AsCurrency().Raw(), 0);
  // Reading without a buffer gives NULL or zero, but a write has nowhere to go and must not be
  // lost silently.
  EXPECT_THROW(Row.Items(cName)->SetAsString(u"a"), Exception);
}

// A value whose slot an earlier write found writes where the column and the bound buffer put the
// slot now: in a buffer bound since (the first one keeps the earlier values), in a buffer cut short of
// the slots (grown to hold them), and at the place a longer or shorter column before them moved them to.
TEST(RowBuffer, AWriteAfterAnotherFindsTheSlotWhereItIsNow) {
  using TChange = std::function<void(TSampleColumns&, TTestRow&, TKVRMemoryStream&)>;
  struct TCase {
    const char* What;
    TChange Change;
  };
  // Returns a change that leaves the row untold: only the column list knows that the slots have
  // moved.
  auto NameLength = [](int32_t Length) -> TChange {
    return [Length](TSampleColumns& S, TTestRow&, TKVRMemoryStream&) { S.Name->SetLength(Length); };
  };
  const TCase Cases[] = {
      {"nothing changed", [](TSampleColumns&, TTestRow&, TKVRMemoryStream&) {}},
      {"another buffer bound",
       [](TSampleColumns& S, TTestRow& Row, TKVRMemoryStream& Other) {
         Other.SetSize(S.Columns.RowsetRowSize());
         Row.SetBufferStream(&Other);
       }},
      {"the buffer cut short of the slot",
       [](TSampleColumns& S, TTestRow& Row, TKVRMemoryStream&) {
         // Keeps Code's flag and one character and cuts off everything behind them, so the slots
         // of Code and Amount both have to be restored by growing the buffer.
         Row.Buffer.SetSize(S.Code->RowOffset() + 2);
       }},
      {"a longer column before it", NameLength(12)},
      {"a shorter column before it", NameLength(3)},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TSampleColumns S(csAnsi);
    TTestRow Row(csAnsi, S.Columns);
    TKVRMemoryStream Other(csAnsi);
    // A text and a number, whose writers ask for the slot at different points.
    Row.Items(cCode)->SetAsString(u"AB");
    // 2500 is 0x09C4 and the later 1500 is 0x05DC, so the dumps tell the earlier write from the
    // later one.
    Row.Items(cAmount)->SetAsCurrency(Currency::FromRaw(2500));
    EXPECT_EQ(SlotHex(Row, *S.Code), "01 41 42 20 20 20");
    EXPECT_EQ(SlotHex(Row, *S.Amount), "01 C4 09 00 00 00 00 00 00");
    Case.Change(S, Row, Other);
    // Amount, the last stored slot, is written before Code, so the buffer has to grow by the first
    // of the two writes.
    Row.Items(cAmount)->SetAsCurrency(Currency::FromRaw(1500));
    Row.Items(cCode)->SetAsString(u"XY");
    const TKVRMemoryStream& Bound = *Row.BufferStream();
    // Guards the dumps that follow. A Name of 12 characters puts Amount at 52 to 61 while the
    // buffer was made with 59 bytes, so this case needs growth as well.
    ASSERT_GE(Bound.Size(), S.Amount->RowOffset() + S.Amount->RowsetSize());
    EXPECT_EQ(Hex(Bound.Memory() + S.Code->RowOffset(), S.Code->RowsetSize()), "01 58 59 20 20 20");
    EXPECT_EQ(Hex(Bound.Memory() + S.Amount->RowOffset(), S.Amount->RowsetSize()),
              "01 DC 05 00 00 00 00 00 00");
    EXPECT_EQ(Row.Items(cCode)->AsString(), u"XY   ");
    EXPECT_EQ(Row.Items(cAmount)->AsCurrency().Raw(), 1500);
    if (&Bound == &Other) {
      // Both earlier values must still be in the first buffer: the new writes may not reach the
      // stream that the row has let go of.
      EXPECT_EQ(SlotHex(Row, *S.Code), "01 41 42 20 20 20");
      EXPECT_EQ(SlotHex(Row, *S.Amount), "01 C4 09 00 00 00 00 00 00");
    }
  }
}

// ---- Texts and bytes: length and truncation rules ----

struct TTextCase {
  const char* What;
  bool Fixed;
  // Whether an over-long value raises an error or is cut. It matters to variable columns only; a
  // fixed column cuts either way.
  bool RaiseErrors;
  std::u16string Text;
  std::u16string Stored;  // empty with ErrorCode set
  int32_t ErrorCode;
};

// In the first case only the blanks beyond ten characters go: 13 characters become 10, and the
// seven blanks that fit are kept.
const TTextCase TextCases[] = {
    {"trailing blanks beyond the length are dropped", false, true, u"abc          ", u"abc       ", 0},
    {"an over-long text raises", false, true, u"ABCDEFGHIJK", u"", KVR_ERROR_VALUE},
    {"an over-long text is cut when errors are off", false, false, u"ABCDEFGHIJK", u"ABCDEFGHIJ", 0},
    {"a text that fits is kept", false, true, u"ABCDEFGHIJ", u"ABCDEFGHIJ", 0},
    {"a short fixed text is padded", true, true, u"AB", u"AB        ", 0},
    {"a long fixed text is cut without error", true, true, u"ABCDEFGHIJKLM", u"ABCDEFGHIJ", 0},
};

TEST(RowText, LengthRulesOfVariableAndFixedCharacterColumns) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    for (const TTextCase& Case : TextCases) {
      SCOPED_TRACE(std::string(Case.What) + (CharacterSet == csAnsi ? " (ANSI)" : " (Unicode)"));
      TKVRColumns Columns(CharacterSet);
      AddColumn(Columns, u"__RowID", dtInteger);
      TKVRColumn* Name =
          AddColumn(Columns, u"Name", dtCharacter, Case.Fixed ? subFixedLength : subVarLength, 10);
      TKVRColumn* Next = AddColumn(Columns, u"Next", dtInteger);
      TTestRow Row(CharacterSet, Columns);
      Row.SetRaiseTruncationErrors(Case.RaiseErrors);
      Row.Items(1)->SetAsString(u"old");
      Row.Items(2)->SetAsInteger(-1);
      // Taken after the old values are stored, so the comparisons show that a refused text keeps
      // the earlier one and that no accepted text reaches the neighbour.
      const std::string NameBefore = SlotHex(Row, *Name);
      const std::string NextBefore = SlotHex(Row, *Next);
      std::u16string Message;
      const int32_t Code = ErrorCodeOf([&] { Row.Items(1)->SetAsString(Case.Text); }, &Message);
      EXPECT_EQ(Code, Case.ErrorCode);
      if (Case.ErrorCode != 0) {
        // The message quotes the whole rejected text and not the part that would have fitted.
        EXPECT_EQ(Message, u"An error occurred with the column Name (The value " + Case.Text +
                               u" would result in truncation)");
        EXPECT_EQ(SlotHex(Row, *Name), NameBefore);
      } else {
        EXPECT_EQ(Row.Items(1)->AsString(), Case.Stored);
      }
      EXPECT_EQ(SlotHex(Row, *Next), NextBefore);
    }
  }
}

// Evaluators read texts in place: the buffers give the stored characters and their count, whatever
// the slot's address (the Name slot's characters lie at an odd offset).
TEST(RowText, RawBuffersGiveTheStoredCharacters) {
  struct TCase {
    int32_t CharacterSet;
    int32_t Column;
    std::u16string Text;
    std::u16string Stored;
  };
  const TCase Cases[] = {
      {csAnsi, cName, u"Anna", u"Anna"},
      {csUnicode, cName, u"Anna", u"Anna"},
      {csAnsi, cCode, u"AB", u"AB   "},
      {csUnicode, cCode, u"AB", u"AB   "},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.CharacterSet) + " " + std::to_string(Case.Column));
    TSampleColumns S(Case.CharacterSet);
    TTestRow Row(Case.CharacterSet, S.Columns);
    TKVRRowValue& Value = *Row.Items(Case.Column);
    Value.SetAsString(Case.Text);
    // The expected count is that of the stored text, so the fixed column yields its padding blanks
    // too: AB counts 5.
    const int32_t Count = static_cast<int32_t>(Case.Stored.size());
    if (Case.CharacterSet == csUnicode) {
      const char16_t* Buffer = nullptr;
      int32_t Units = 0;
      // Returns a pointer and a count of 16-bit units, with no terminator promised, so the string
      // is built from both.
      Value.GetRawUnicodeBuffer(Buffer, Units);
      ASSERT_EQ(Units, Count);
      EXPECT_EQ(std::u16string(Buffer, static_cast<size_t>(Units)), Case.Stored);
    } else {
      const char* Buffer = nullptr;
      int32_t Bytes = 0;
      Value.GetRawAnsiBuffer(Buffer, Bytes);
      ASSERT_EQ(Bytes, Count);
      EXPECT_EQ(std::string(Buffer, static_cast<size_t>(Bytes)),
                std::string(Case.Stored.begin(), Case.Stored.end()));
    }
    const uint8_t* Bytes = nullptr;
    int32_t ByteCount = 0;
    Value.GetRawByteBuffer(Bytes, ByteCount);
    EXPECT_EQ(ByteCount, Count * CharacterWidth(Case.CharacterSet));
    // The pointer must lead into the row's own buffer and not to a copy: past the flag byte, and
    // for the variable column past the two-byte count as well.
    EXPECT_EQ(Bytes, Row.Buffer.Memory() + Value.Column().RowOffset() + 1 + (Case.Column == cName ? 2 : 0));
  }
}

TEST(RowText, AnsiWritersAndReadersConvertWithTheValuesCodePage) {
  TKVRColumns Columns(csUnicode);
  AddColumn(Columns, u"__RowID", dtInteger);
  AddColumn(Columns, u"Name", dtCharacter, subVarLength, 10);
  TTestRow Row(csUnicode, Columns);
  // The byte E9 becomes the character U+00E9 in a Unicode slot and must come back as the same
  // single byte.
  Row.Items(1)->SetAsAnsiString("caf\xE9");
  EXPECT_EQ(Row.Items(1)->AsString(), u"caf\u00E9");
  EXPECT_EQ(Row.Items(1)->AsAnsiString(), "caf\xE9");

  TKVRColumns AnsiColumns(csAnsi);
  AddColumn(AnsiColumns, u"__RowID", dtInteger);
  AddColumn(AnsiColumns, u"Name", dtCharacter, subVarLength, 10);
  TTestRow AnsiRow(csAnsi, AnsiColumns);
  // The opposite direction: the slot now holds single bytes and the wide text is converted on the
  // way in and on the way out.
  AnsiRow.Items(1)->SetAsString(u"na\u00EFve");
  EXPECT_EQ(AnsiRow.Items(1)->AsAnsiString(), "na\xEFve");
  EXPECT_EQ(AnsiRow.Items(1)->AsString(), u"na\u00EFve");
}

// In the 1-byte character set a multi-byte code page takes up to two bytes a character: the slot
// holds Length bytes, so the limit is in bytes and a cut falls between characters.
TEST(RowText, MultiByteCodePageNeverOverflowsOrSplitsACharacter) {
  constexpr int32_t Japanese = 1041;  // code page 932
  // The case numbers rely on two bytes for each Japanese character, so the test stops here if the
  // platform's code page tables say otherwise.
  ASSERT_EQ(CodePageMaxCharSize(932), 2);
  struct TCase {
    const char* What;
    bool Fixed;
    int32_t Length;
    bool RaiseErrors;
    std::u16string Text;
    std::u16string Stored;
    int32_t ErrorCode;
  };
  // Each Japanese character takes two bytes, so three need six. A limit of 5 has room for two of
  // them and one spare byte that must not take half a character. In the fixed slot of 3, one
  // character and one blank fill it.
  const TCase Cases[] = {
      {"three characters of six bytes do not fit four", false, 4, true, u"\u65E5\u672C\u8A9E", u"",
       KVR_ERROR_VALUE},
      {"cut after whole characters", false, 4, false, u"\u65E5\u672C\u8A9E", u"\u65E5\u672C", 0},
      {"an odd limit leaves the half character out", false, 5, false, u"\u65E5\u672C\u8A9E", u"\u65E5\u672C",
       0},
      {"mixed widths fit exactly", false, 4, true, u"a\u65E5b", u"a\u65E5b", 0},
      {"fixed slot is cut between characters and padded", true, 3, true, u"\u65E5\u672C", u"\u65E5 ", 0},
      {"fixed slot of single bytes", true, 3, true, u"ab", u"ab ", 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TKVRColumns Columns(csAnsi);
    AddColumn(Columns, u"__RowID", dtInteger);
    TKVRColumn* Text = AddColumn(Columns, u"Text", dtCharacter, Case.Fixed ? subFixedLength : subVarLength,
                                 Case.Length, 0, Japanese);
    TKVRColumn* Next = AddColumn(Columns, u"Next", dtInteger);
    TTestRow Row(csAnsi, Columns);
    Row.SetRaiseTruncationErrors(Case.RaiseErrors);
    // A value with no zero byte in it, so that padding or a stray half character written past the
    // Text slot would alter it.
    Row.Items(2)->SetAsInteger(0x7F7F7F7F);
    const std::string NextBefore = SlotHex(Row, *Next);
    EXPECT_EQ(ErrorCodeOf([&] { Row.Items(1)->SetAsString(Case.Text); }), Case.ErrorCode);
    if (Case.ErrorCode == 0) {
      EXPECT_EQ(Row.Items(1)->AsString(), Case.Stored);
    }
    EXPECT_EQ(SlotHex(Row, *Next), NextBefore);
    // In this character set Length counts bytes, and it stays within the declared length in each
    // case, the refused one included.
    EXPECT_LE(Row.Items(1)->Length(), Case.Length);
    // The declared length is not multiplied by the character width of the code page; only the
    // two-byte count is added for a variable column.
    EXPECT_EQ(Text->Size(), Case.Fixed ? Case.Length : Case.Length + 2);
  }
}

// A Unicode slot is cut between characters too: never after the first half of a surrogate pair.
TEST(RowText, UnicodeSlotNeverKeepsHalfASurrogatePair) {
  const std::u16string Smile = u"\U0001F600";
  ASSERT_EQ(Smile.size(), 2u);
  struct TCase {
    const char* What;
    bool Fixed;
    int32_t Length;
    std::u16string Text;
    std::u16string Stored;
  };
  // The smiling face takes two units. With room for one unit nothing of it is kept, and a fixed
  // slot shows a blank in its place; with room for three, a and the whole pair fit and b is cut
  // off.
  const TCase Cases[] = {
      {"fixed slot of one unit, padded", true, 1, Smile, u" "},
      {"variable slot of one unit", false, 1, Smile, u""},
      {"a pair that fits whole", false, 3, u"a" + Smile + u"b", u"a" + Smile},
      {"cut before the pair", true, 2, u"a" + Smile, u"a "},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TKVRColumns Columns(csUnicode);
    AddColumn(Columns, u"Text", dtCharacter, Case.Fixed ? subFixedLength : subVarLength, Case.Length);
    TTestRow Row(csUnicode, Columns);
    // Cutting has to be allowed, otherwise the variable cases would raise an error before a cut is
    // made.
    Row.SetRaiseTruncationErrors(false);
    Row.Items(0)->SetAsString(Case.Text);
    EXPECT_EQ(Row.Items(0)->AsString(), Case.Stored);
  }
}

TEST(RowBytes, VariableAndFixedByteColumnsKeepToTheirLength) {
  struct TCase {
    const char* What;
    int32_t SubType;
    bool RaiseErrors;
    TKVRBytes Bytes;
    TKVRBytes Stored;
    int32_t ErrorCode;
  };
  // Bytes follow the rules for texts, except that a fixed slot is filled up with zeros instead of
  // blanks.
  const TCase Cases[] = {
      {"six bytes into four raise", subVarLength, true, {1, 2, 3, 4, 5, 6}, {}, KVR_ERROR_VALUE},
      {"six bytes into four are cut", subVarLength, false, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4}, 0},
      {"fixed slot is padded with zeros", subFixedLength, true, {7}, {7, 0, 0, 0}, 0},
      {"fixed slot is cut without error", subFixedLength, true, {1, 2, 3, 4, 5}, {1, 2, 3, 4}, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TKVRColumns Columns(csAnsi);
    AddColumn(Columns, u"__RowID", dtInteger);
    AddColumn(Columns, u"Data", dtByte, Case.SubType, 4);
    TKVRColumn* Next = AddColumn(Columns, u"Next", dtInteger);
    TTestRow Row(csAnsi, Columns);
    Row.SetRaiseTruncationErrors(Case.RaiseErrors);
    Row.Items(2)->SetAsInteger(5);
    std::u16string Message;
    EXPECT_EQ(ErrorCodeOf([&] { Row.Items(1)->SetAsBytes(Case.Bytes); }, &Message), Case.ErrorCode);
    if (Case.ErrorCode == 0) {
      EXPECT_EQ(Row.Items(1)->AsBytes(), Case.Stored);
    } else {
      // The rejected bytes appear in the message as hex digits, two for each byte, without blanks.
      EXPECT_EQ(
          Message,
          u"An error occurred with the column Data (The value 010203040506 would result in truncation)");
    }
    // The neighbour directly behind the four data bytes shows that neither the padding nor a cut
    // value runs over.
    EXPECT_EQ(SlotHex(Row, *Next), "01 05 00 00 00");
  }
}

// A variable slot's count is a Word: a column declared longer still keeps at most 65535 items, and
// a longer text is refused or cut as any over-long one, never stored with a wrapped count.
TEST(RowText, VariableSlotNeverHoldsMoreThanItsCountCanSay) {
  struct TCase {
    int32_t CharacterSet;
    int32_t DataType;
    bool RaiseErrors;
    int32_t ErrorCode;
  };
  const TCase Cases[] = {
      {csAnsi, dtCharacter, true, KVR_ERROR_VALUE},    {csAnsi, dtCharacter, false, 0},
      {csUnicode, dtCharacter, true, KVR_ERROR_VALUE}, {csUnicode, dtCharacter, false, 0},
      {csAnsi, dtByte, true, KVR_ERROR_VALUE},         {csAnsi, dtByte, false, 0},
  };
  // More than a Word can count. Stored without a limit, the count would wrap to 70000 - 65536 =
  // 4464 and most of the text would be lost silently.
  constexpr int32_t Declared = 70000;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.CharacterSet) + " " + std::to_string(Case.DataType) +
                 (Case.RaiseErrors ? " raising" : " cutting"));
    TKVRColumns Columns(Case.CharacterSet);
    AddColumn(Columns, u"__RowID", dtInteger);
    TKVRColumn* Long = AddColumn(Columns, u"Long", Case.DataType, subVarLength, Declared);
    AddColumn(Columns, u"Next", dtInteger);
    TTestRow Row(Case.CharacterSet, Columns);
    Row.SetRaiseTruncationErrors(Case.RaiseErrors);
    Row.Items(2)->SetAsInteger(77);
    auto Write = [&] {
      if (Case.DataType == dtCharacter)
        Row.Items(1)->SetAsString(std::u16string(Declared, u'x'));
      else
        Row.Items(1)->SetAsBytes(TKVRBytes(Declared, 0x5A));
    };
    EXPECT_EQ(ErrorCodeOf(Write), Case.ErrorCode);
    if (Case.ErrorCode == 0) {
      EXPECT_EQ(Row.Items(1)->Length(), 0xFFFF);
      const uint8_t* Slot = Row.Buffer.Memory() + Long->RowOffset();
      // The flag, then the count 65535 with its low byte first.
      EXPECT_EQ(Hex(Slot, 3), "01 FF FF");
      if (Case.DataType == dtCharacter)
        EXPECT_EQ(Row.Items(1)->AsString(), std::u16string(0xFFFF, u'x'));
      else
        EXPECT_EQ(Row.Items(1)->AsBytes(), TKVRBytes(0xFFFF, 0x5A));
    } else {
      // A new column was NULL before the refused write and must still be NULL after it.
      EXPECT_TRUE(Row.Items(1)->Null());
    }
    EXPECT_EQ(Row.Items(2)->AsInteger(), 77);
  }
}

TEST(RowText, StoredCountBeyondTheLengthIsACorruptRow) {
  TSampleColumns S(csAnsi);
  TTestRow Row(csAnsi, S.Columns);
  Row.Items(cName)->SetAsString(u"abc");
  // The Word count of the Name slot claims 200 characters in a slot of 10.
  Row.Buffer.Memory()[S.Name->RowOffset() + 1] = 200;
  EXPECT_EQ(ErrorCodeOf([&] { (void)Row.Items(cName)->AsString(); }), KVR_ERROR_CORRUPT);
  // Length has to check the count as well: a caller that used 200 to size or copy data would run
  // out of the ten-character slot.
  EXPECT_EQ(ErrorCodeOf([&] { (void)Row.Items(cName)->Length(); }), KVR_ERROR_CORRUPT);
}

TEST(RowText, ContentsStreamOfATextColumnFollowsWritesAndRows) {
  TSampleColumns S(csUnicode);
  TTestRow Row(csUnicode, S.Columns);
  // Fetches the stream anew on each call, because the stream is a copy of the slot's text that a
  // write or another buffer makes out of date. Half the byte size is the number of Unicode
  // characters.
  auto StreamText = [&](int32_t Index) {
    TKVRMemoryStream* Stream = Row.Items(Index)->BlobStream();
    return std::u16string(reinterpret_cast<const char16_t*>(Stream->Memory()), Stream->Size() / 2);
  };
  Row.Items(cName)->SetAsString(u"Anna");
  EXPECT_EQ(StreamText(cName), u"Anna");
  Row.Items(cName)->SetAsString(u"Bob");
  EXPECT_EQ(StreamText(cName), u"Bob");
  // A column without an ID keeps no stale copy either when the buffer gets another row.
  S.Name->SetID(0);
  TKVRMemoryStream Other(csUnicode);
  // The second buffer is all zeros, so Name is NULL in it and its contents stream has to come out
  // empty.
  Other.SetSize(S.Columns.RowsetRowSize());
  EXPECT_EQ(StreamText(cName), u"Bob");
  // Binding must drop the copy even though the column has no ID; for a large object without an ID
  // the contents outlive a reset.
  Row.SetBufferStream(&Other);
  EXPECT_EQ(StreamText(cName), u"");
}

// ---- Large objects and the store ----

// A row whose Photo slot names block 5 of the store, holding three bytes.
void StoreSamplePhoto(TTestRow& Row, const TKVRColumn& Photo) {
  Row.Store[5] = {1, 2, 3};
  uint8_t* Slot = Row.Buffer.Memory() + Photo.RowOffset();
  // Flag 1, block number 5 and size 3, both numbers four bytes long with the low byte first.
  const uint8_t Bytes[] = {1, 5, 0, 0, 0, 3, 0, 0, 0};
  std::memcpy(Slot, Bytes, sizeof(Bytes));
  // The slot was filled behind the row's back, so whatever the values had worked out from the old
  // bytes must be forgotten.
  Row.Reset();
}

TEST(RowBlob, LoadsLazilyOnceUntilReset) {
  TSampleColumns S(csAnsi);
  // Any level above zero makes the row ask the store to decompress on reading, which
  // LastDecompress records.
  S.Photo->SetBlobCompression(6);
  TTestRow Row(csAnsi, S.Columns);
  StoreSamplePhoto(Row, *S.Photo);
  EXPECT_EQ(Row.Reads, 0);
  EXPECT_EQ(Row.Items(cPhoto)->AsBytes(), (TKVRBytes{1, 2, 3}));
  EXPECT_EQ(Row.Items(cPhoto)->Size(), 3);
  EXPECT_EQ(Row.Items(cPhoto)->AsBytes(), (TKVRBytes{1, 2, 3}));
  // Two reads of the bytes and one of the size share a single load.
  EXPECT_EQ(Row.Reads, 1);
  EXPECT_TRUE(Row.LastDecompress);
  Row.Reset();
  EXPECT_EQ(Row.Items(cPhoto)->AsBytes(), (TKVRBytes{1, 2, 3}));
  // Reset drops the loaded contents, since the buffer may hold another row afterwards, so the next
  // access goes to the store again.
  EXPECT_EQ(Row.Reads, 2);
  // Loading fills the same stream that user writes go through, but it must not count as a change,
  // or every row that was read would be written back.
  EXPECT_FALSE(Row.Items(cPhoto)->Modified());
}

TEST(RowBlob, FlagWithoutBlockReadsEmptyWithoutTheStore) {
  TSampleColumns S(csAnsi);
  TTestRow Row(csAnsi, S.Columns);
  Row.Buffer.Memory()[S.Photo->RowOffset()] = 1;
  // Offset 5 in the slot is the low byte of the size field. The row must go by the missing block
  // number and not ask the store for block 0.
  Row.Buffer.Memory()[S.Photo->RowOffset() + 5] = 9;  // a size without a block
  EXPECT_FALSE(Row.Items(cPhoto)->Null());
  EXPECT_EQ(Row.Items(cPhoto)->AsBytes(), TKVRBytes());
  EXPECT_EQ(Row.Reads, 0);
}

TEST(RowBlob, WrittenBackThroughTheStoreOnlyWhenModified) {
  TSampleColumns S(csAnsi);
  S.Photo->SetBlobCompression(6);
  TTestRow Row(csAnsi, S.Columns);
  StoreSamplePhoto(Row, *S.Photo);
  Row.LoadBlobStreams();
  Row.SaveBlobStreams(4);
  // The contents are loaded but unchanged, so the save has nothing to do.
  EXPECT_EQ(Row.Writes, 0);

  Row.Items(cPhoto)->SetAsBytes({9, 8, 7, 6});
  EXPECT_EQ(Row.Items(cPhoto)->BlobSize(), 4);  // the new content size until stored
  Row.SaveBlobStreams(4);
  EXPECT_EQ(Row.Writes, 1);
  EXPECT_EQ(Row.LastRowVersion, 4);
  EXPECT_EQ(Row.LastCompression, 6);
  EXPECT_EQ(Row.Store.at(5), (TKVRBytes{9, 8, 7, 6}));
  // Changed contents go back to the block they came from; a new block is taken only when the slot
  // has none.
  EXPECT_EQ(Row.Items(cPhoto)->BlobBlockNumber(), 5);
  // The double reports half of four bytes as the compressed size, and that is the number that ends
  // up in the slot.
  EXPECT_EQ(Row.Items(cPhoto)->BlobSize(), 2);  // what the store answered as stored

  // A new BLOB gets its block from the store.
  Row.Clear();
  Row.Items(cPhoto)->SetAsBytes({'n', 'e', 'w'});
  Row.SaveBlobStreams(1);
  // Clear removed block 5 from the slot, so the store hands out its first free number, and the old
  // block keeps its contents.
  EXPECT_EQ(Row.Items(cPhoto)->BlobBlockNumber(), 1);
  EXPECT_EQ(Row.Store.at(1), (TKVRBytes{'n', 'e', 'w'}));
}

TEST(RowBlob, StoreFailuresLeaveTheValueAsItWas) {
  TSampleColumns S(csAnsi);
  TTestRow Row(csAnsi, S.Columns);
  StoreSamplePhoto(Row, *S.Photo);
  Row.FailReads = true;
  EXPECT_EQ(ErrorCodeOf([&] { (void)Row.Items(cPhoto)->AsBytes(); }), KVR_ERROR_FILE_MANAGER);
  auto* Photo = static_cast<TKVRStaticRowValue*>(Row.Items(cPhoto));
  // After a failed read the value must not count as loaded; otherwise the next access would return
  // empty contents without trying again.
  EXPECT_FALSE(Photo->BlobStreamLoaded());
  Row.FailReads = false;
  EXPECT_EQ(Photo->AsBytes(), (TKVRBytes{1, 2, 3}));

  Photo->SetAsBytes({4});
  Row.FailWrites = true;
  const std::string Before = SlotHex(Row, *S.Photo);
  EXPECT_EQ(ErrorCodeOf([&] { Row.SaveBlobStreams(1); }), KVR_ERROR_FILE_MANAGER);
  // The slot still names block 5 with the new contents' size, so a failed save does not leave a
  // block number that the store never confirmed.
  EXPECT_EQ(SlotHex(Row, *S.Photo), Before);
}

TEST(RowBlob, UnloadKeepsModifiedContentsAndResetDropsAll) {
  TKVRColumns Columns(csAnsi);
  AddColumn(Columns, u"__RowID", dtInteger);
  TKVRColumn* A = AddColumn(Columns, u"A", dtLargeObject, subBLOB);
  TKVRColumn* B = AddColumn(Columns, u"B", dtLargeObject, subBLOB);
  TTestRow Row(csAnsi, Columns);
  Row.Store[5] = {1};
  Row.Store[6] = {2};
  const uint8_t SlotA[] = {1, 5, 0, 0, 0, 1, 0, 0, 0};
  const uint8_t SlotB[] = {1, 6, 0, 0, 0, 1, 0, 0, 0};
  std::memcpy(Row.Buffer.Memory() + A->RowOffset(), SlotA, 9);
  std::memcpy(Row.Buffer.Memory() + B->RowOffset(), SlotB, 9);
  // BlobStreamLoaded belongs to the static row value, so the pointer is cast; the cast holds
  // because a column that is not computed gets a value of that class.
  auto* ValueA = static_cast<TKVRStaticRowValue*>(Row.Items(1));
  auto* ValueB = static_cast<TKVRStaticRowValue*>(Row.Items(2));
  Row.LoadBlobStreams();
  EXPECT_EQ(Row.Reads, 2);
  ValueA->SetAsBytes({3, 3});
  // Frees the contents that can be read again from the store. B goes, while A has changes that
  // exist nowhere else and stays.
  Row.UnloadBlobStreams();
  EXPECT_TRUE(ValueA->BlobStreamLoaded());
  EXPECT_FALSE(ValueB->BlobStreamLoaded());
  EXPECT_EQ(ValueA->AsBytes(), (TKVRBytes{3, 3}));
  // Reset makes no such exception: the row is about to hold other bytes, so the unsaved change to
  // A is dropped.
  Row.Reset();
  EXPECT_FALSE(ValueA->BlobStreamLoaded());
  EXPECT_EQ(ValueA->AsBytes(), (TKVRBytes{1}));  // the stored contents again
}

TEST(RowBlob, ColumnWithoutIDKeepsItsContentsOverReset) {
  TKVRColumns Columns(csAnsi);
  AddColumn(Columns, u"__RowID", dtInteger);
  TKVRColumn* Result = AddColumn(Columns, u"Result", dtLargeObject, subBLOB);
  // Without an ID there is no stored block to load the contents from again, so a reset that
  // dropped them would lose them for good.
  Result->SetID(0);
  TTestRow Row(csAnsi, Columns);
  Row.Items(1)->SetAsBytes({4, 5});
  Row.Reset();
  EXPECT_EQ(Row.Items(1)->AsBytes(), (TKVRBytes{4, 5}));
  EXPECT_EQ(Row.Reads, 0);
}

TEST(RowBlob, ShorterTextReplacesALongerOneThroughEachStringWriter) {
  struct TWriter {
    const char* What;
    std::function<void(TKVRValue&, std::u16string_view)> Write;
  };
  const TWriter Writers[] = {
      {"WriteRawString", [](TKVRValue& V, std::u16string_view T) { V.WriteRawString(T); }},
      {"WriteRawUnicodeString", [](TKVRValue& V, std::u16string_view T) { V.WriteRawUnicodeString(T); }},
      {"WriteRawAnsiString",
       [](TKVRValue& V, std::u16string_view T) { V.WriteRawAnsiString(std::string(T.begin(), T.end())); }},
  };
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    for (const TWriter& Writer : Writers) {
      SCOPED_TRACE(std::string(Writer.What) + (CharacterSet == csAnsi ? " (ANSI)" : " (Unicode)"));
      TKVRColumns Columns(CharacterSet);
      AddColumn(Columns, u"__RowID", dtInteger);
      AddColumn(Columns, u"Notes", dtLargeObject, subCLOB);
      TTestRow Row(CharacterSet, Columns);
      TKVRRowValue& Notes = *Row.Items(1);
      // The 18 characters written first are what a writer would leave behind if it overwrote the
      // start of the stream without shortening it.
      Notes.SetAsString(u"a rather long note");
      Writer.Write(Notes, u"short");
      EXPECT_EQ(Notes.AsString(), u"short");
      EXPECT_EQ(Notes.Length(), 5);
      // BlobSize counts bytes and Length counts characters: 5 and 5 in ANSI, 10 and 5 in Unicode.
      EXPECT_EQ(Notes.BlobSize(), 5 * CharacterWidth(CharacterSet));
      EXPECT_EQ(Notes.BlobStream()->Size(), 5 * CharacterWidth(CharacterSet));
    }
  }
}

TEST(RowBlob, WritesIntoTheLiveStreamMarkTheValue) {
  TSampleColumns S(csAnsi);
  TTestRow Row(csAnsi, S.Columns);
  TKVRRowValue& Photo = *Row.Items(cPhoto);
  ASSERT_TRUE(Photo.Null());
  const uint8_t Bytes[] = {1, 2};
  // The write goes straight to the stream and bypasses the value's setters, so the stream itself
  // has to report the change to its value.
  Photo.BlobStream()->Write(Bytes, 2);
  EXPECT_TRUE(Photo.Modified());
  EXPECT_FALSE(Photo.Null());
  EXPECT_EQ(Photo.BlobSize(), 2);
  EXPECT_EQ(Photo.AsBytes(), (TKVRBytes{1, 2}));
}

TEST(RowBlob, TypedWritesAndGrowthOfTheLiveStreamMarkTheValue) {
  TSampleColumns S(csAnsi);
  TTestRow Row(csAnsi, S.Columns);
  TKVRRowValue& Photo = *Row.Items(cPhoto);
  Photo.BlobStream()->WriteInteger(0x01020304);
  EXPECT_TRUE(Photo.Modified());
  // WriteInteger puts the low byte first, so 0x01020304 reads back as 4, 3, 2, 1.
  EXPECT_EQ(Photo.AsBytes(), (TKVRBytes{4, 3, 2, 1}));

  TTestRow Other(csAnsi, S.Columns);
  TKVRRowValue& Grown = *Other.Items(cPhoto);
  // Only the size changes and no byte is written, yet the contents are different, so this has to
  // mark the value too.
  Grown.BlobStream()->SetSize(3);
  EXPECT_TRUE(Grown.Modified());
  EXPECT_EQ(Grown.BlobSize(), 3);
}

TEST(RowStream, ValueListFormThatEndsEarlyChangesNoColumn) {
  TKVRColumns Columns(csAnsi);
  AddColumn(Columns, u"A", dtInteger);
  AddColumn(Columns, u"B", dtInteger);
  TTestRow Row(csAnsi, Columns);
  Row.Items(0)->SetAsInteger(1);
  Row.Items(1)->SetAsInteger(2);
  const std::string Before = HexOf(Row.Buffer);
  // Two values announced, the first stored, the second missing: B must not become 0.
  TKVRMemoryStream Stream;
  // The count 2 matches the two columns, so the count check passes. Then come a NULL flag of 0 and
  // the Integer 7 for A, and nothing for B.
  const uint8_t Form[] = {0x02, 0, 0, 0, 0x00, 0x07, 0, 0, 0};
  Stream.Write(Form, sizeof Form);
  Stream.SetPosition(0);
  EXPECT_EQ(ErrorCodeOf([&] { Row.Load(Stream); }), KVR_ERROR_CORRUPT);
  // A was complete in the form, yet it keeps its 1: the row accepts the whole list of values or
  // none of it.
  EXPECT_EQ(HexOf(Row.Buffer), Before);
  EXPECT_EQ(Stream.Position(), 0);
  // A single value's form cut short is refused by the value itself.
  Stream.SetPosition(4);
  // From position 4 only three bytes remain, the flag and two of the Integer's four.
  Stream.SetSize(7);
  EXPECT_EQ(ErrorCodeOf([&] { Row.Items(1)->Load(Stream); }), KVR_ERROR_CORRUPT);
  EXPECT_EQ(Row.Items(1)->AsInteger(), 2);
}

TEST(RowBlob, SizeFieldIsNotTrustedWithAnAllocation) {
  TSampleColumns S(csAnsi);
  TTestRow Row(csAnsi, S.Columns);
  Row.Store[5] = {1, 2, 3};
  // Flag set, block 5, a size field of 2^31 - 1: the store, not the field, sizes the contents.
  const uint8_t Slot[] = {1, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  std::memcpy(Row.Buffer.Memory() + S.Photo->RowOffset(), Slot, 9);
  // Three bytes arrive although the slot speaks of two gigabytes, because the stream is sized by
  // what the store returns.
  EXPECT_EQ(Row.Items(cPhoto)->AsBytes(), (TKVRBytes{1, 2, 3}));
  EXPECT_EQ(Row.Reads, 1);
  // The stream reached the store empty: the row did not reserve the size named in the slot first.
  EXPECT_EQ(Row.SizeAtRead, 0);
  EXPECT_LT(Row.Items(cPhoto)->BlobStream()->Capacity(), 1024);
}

TEST(RowBlob, RawBlobLoadChecksTheBytesThatRemain) {
  TSampleColumns S(csAnsi);
  TTestRow Row(csAnsi, S.Columns);
  TKVRRowValue& Photo = *Row.Items(cPhoto);
  Photo.SetAsBytes({7, 7});
  TKVRMemoryStream Source;
  Source.WriteInteger(0x04030201);
  // Three of the four bytes remain from here, so a request for 4 is one too many.
  Source.SetPosition(1);
  EXPECT_EQ(ErrorCodeOf([&] { Photo.LoadRawBlob(&Source, 4); }), KVR_ERROR_CORRUPT);
  EXPECT_EQ(ErrorCodeOf([&] { Photo.LoadRawBlob(&Source, -1); }), KVR_ERROR_CORRUPT);
  // From a negative position the distance to the end looks like six bytes, which would seem to
  // cover a request for 4.
  Source.SetPosition(-2);
  EXPECT_EQ(ErrorCodeOf([&] { Photo.LoadRawBlob(&Source, 4); }), KVR_ERROR_CORRUPT);
  Source.SetPosition(1);
  // None of the three refused loads may have disturbed the earlier contents.
  EXPECT_EQ(Photo.AsBytes(), (TKVRBytes{7, 7}));
  Photo.LoadRawBlob(&Source, 3);
  EXPECT_EQ(Photo.AsBytes(), (TKVRBytes{2, 3, 4}));
  // A count of 0 means the whole source from its start, whatever its position: all four bytes
  // arrive although the last load had moved it to the end.
  Photo.LoadRawBlob(&Source, 0);
  EXPECT_EQ(Photo.AsBytes(), (TKVRBytes{1, 2, 3, 4}));

  // The value's own stream form claims more bytes than follow.
  TKVRMemoryStream Form;
  Form.WriteBoolean(false);
  // The form claims 100 bytes and holds one, so the count has to be compared with the rest of the
  // stream before anything is taken.
  Form.WriteInteger(100);
  Form.WriteByte(1);
  Form.SetPosition(0);
  EXPECT_EQ(ErrorCodeOf([&] { Photo.Load(Form); }), KVR_ERROR_CORRUPT);
}

TEST(RowBlob, NegativeStoredSizeIsACorruptRow) {
  TSampleColumns S(csAnsi);
  TTestRow Row(csAnsi, S.Columns);
  const uint8_t Slot[] = {1, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(Row.Buffer.Memory() + S.Photo->RowOffset(), Slot, 9);
  EXPECT_EQ(ErrorCodeOf([&] { (void)Row.Items(cPhoto)->AsBytes(); }), KVR_ERROR_CORRUPT);
  // A size of -1 is refused before the store is asked, although block 5 is named in the slot.
  EXPECT_EQ(Row.Reads, 0);
}

TEST(RowBlob, BlockNumbersCopyAndClearWithoutTouchingOtherColumns) {
  TSampleColumns S(csAnsi);
  TTestRow Stored(csAnsi, S.Columns);
  TTestRow Edited(csAnsi, S.Columns);
  StoreSamplePhoto(Stored, *S.Photo);
  Edited.Items(cAmount)->SetAsCurrency(Currency::FromInt(1));
  const std::string AmountBefore = SlotHex(Edited, *S.Amount);
  // Copies only the block numbers of the large object columns, so Amount's bytes must stay as they
  // are and Amount reports block 0.
  Edited.SetBlobBlockNumbers(Stored);
  EXPECT_EQ(Edited.Items(cPhoto)->BlobBlockNumber(), 5);
  EXPECT_EQ(Edited.Items(cAmount)->BlobBlockNumber(), 0);
  EXPECT_EQ(SlotHex(Edited, *S.Amount), AmountBefore);
  Stored.ClearBlobBlockNumbers();
  EXPECT_EQ(Stored.Items(cPhoto)->BlobBlockNumber(), 0);
  // Only the block number is cleared; the size field keeps its 3.
  EXPECT_EQ(Stored.Items(cPhoto)->BlobSize(), 3);
}

TEST(RowBlob, ClearedSlotsAreSkippedButEveryOtherBlockIsClearedAndStored) {
  TKVRColumns Columns(csAnsi);
  AddColumn(Columns, u"__RowID", dtInteger);
  AddColumn(Columns, u"A", dtLargeObject, subBLOB);
  TKVRColumn* B = AddColumn(Columns, u"B", dtLargeObject, subBLOB);
  TTestRow Row(csAnsi, Columns);
  // Reads the number from the slot each time, so the checks see what clearing and saving have put
  // there.
  auto Block = [&](int32_t Index) { return Row.Items(Index)->BlobBlockNumber(); };

  // A freshly cleared row stores nothing and keeps every slot zero.
  Row.Clear();
  Row.ClearBlobBlockNumbers();
  Row.SaveBlobStreams(1);
  EXPECT_EQ(Row.Writes, 0);
  const uint8_t* Bytes = Row.Buffer.Memory();
  // Column A has nothing to clear or to save, and visiting it must not set a flag or a number in
  // its slot.
  EXPECT_TRUE(std::all_of(Bytes, Bytes + Row.Buffer.Size(), [](uint8_t Byte) { return Byte == 0; }));

  // The next row assigns only the second column: that one is stored, under a new block.
  Row.Clear();
  Row.Items(2)->SetAsBytes({7, 7});
  Row.ClearBlobBlockNumbers();
  Row.SaveBlobStreams(2);
  EXPECT_EQ(Row.Writes, 1);
  EXPECT_EQ(Block(1), 0);
  EXPECT_EQ(Block(2), 1);

  // The same buffer reused without a clear still holds that block: clearing must reach it (past
  // the zero slot before it), so the next row's contents get a block of their own.
  Row.Reset();
  Row.ClearBlobBlockNumbers();
  EXPECT_EQ(Block(2), 0);
  // Only the reference to the block is gone; the flag and the size of the old contents are still
  // in the slot.
  EXPECT_EQ(Row.Items(2)->BlobSize(), 2);
  Row.Items(2)->SetAsBytes({8});
  Row.SaveBlobStreams(3);
  EXPECT_EQ(Block(2), 2);
  // Had block 1 stayed in the slot, saving the new contents would have overwritten the bytes that
  // the previous row still refers to.
  EXPECT_EQ(Row.Store.at(1), (TKVRBytes{7, 7}));
  EXPECT_EQ(Row.Store.at(2), (TKVRBytes{8}));

  // A buffer too short for a slot grows to it as the write always did.
  TTestRow Short(csAnsi, Columns, true, B->RowOffset());
  Short.ClearBlobBlockNumbers();
  // The buffer ended exactly where B's slot begins, so the whole slot had to be added before its
  // block number could be cleared.
  EXPECT_GE(Short.Buffer.Size(), B->RowOffset() + B->RowsetSize());
  EXPECT_EQ(Short.Items(2)->BlobBlockNumber(), 0);
}

// A row whose last save found no loaded contents skips the next; whatever holds contents after it
// (a new value, a read through the stream, contents a reset cannot drop) is saved again.
TEST(RowBlob, ContentsLoadedSinceASaveThatFoundNoneAreSaved) {
  TKVRColumns Columns(csAnsi);
  AddColumn(Columns, u"__RowID", dtInteger);
  AddColumn(Columns, u"A", dtLargeObject, subBLOB);
  TKVRColumn* Kept = AddColumn(Columns, u"Kept", dtLargeObject, subBLOB);
  Kept->SetID(0);  // no store to read it back from: its contents stay loaded through a reset
  TTestRow Row(csAnsi, Columns);
  Row.Clear();
  Row.SaveBlobStreams(1);
  EXPECT_EQ(Row.Writes, 0);

  Row.Items(1)->SetAsBytes({1});
  Row.SaveBlobStreams(1);
  EXPECT_EQ(Row.Writes, 1);

  // Flags cleared, then reset: a save finds nothing loaded; the next change goes through the
  // stream of a value loaded again.
  Row.SetModified(false);
  Row.Reset();
  Row.SaveBlobStreams(2);
  // The first of these two saves finds nothing loaded, and the second can rely on that; neither
  // may write.
  Row.SaveBlobStreams(2);
  EXPECT_EQ(Row.Writes, 1);
  TKVRMemoryStream& Stream = *Row.Items(1)->BlobStream();
  const uint8_t Byte = 2;
  // Loading leaves stored contents in the stream, so the write goes to the end to extend {1} to
  // {1, 2} instead of replacing the byte.
  Stream.Seek(0, orEnd);
  Stream.Write(&Byte, 1);
  Row.SaveBlobStreams(2);
  EXPECT_EQ(Row.Writes, 2);
  EXPECT_EQ(Row.Store.at(Row.Items(1)->BlobBlockNumber()), (TKVRBytes{1, 2}));

  // Contents that stay loaded through a save and a reset, changed afterwards without loading
  // anything.
  Row.Clear();
  Row.Items(2)->SetAsBytes({3});
  Row.SaveBlobStreams(3);
  EXPECT_EQ(Row.Writes, 3);
  Row.SetModified(false);
  Row.Reset();
  Row.SaveBlobStreams(3);
  // Confirms the starting point of this step: the contents survived the reset, so the coming write
  // causes no load that could announce them.
  ASSERT_TRUE(static_cast<TKVRStaticRowValue*>(Row.Items(2))->BlobStreamLoaded());
  Row.Items(2)->BlobStream()->Write(&Byte, 1);
  Row.SaveBlobStreams(3);
  EXPECT_EQ(Row.Writes, 4);
  // The stream stood at its start, so the byte replaced the 3 instead of following it.
  EXPECT_EQ(Row.Store.at(Row.Items(2)->BlobBlockNumber()), (TKVRBytes{2}));
}

// ---- Modified flags, the row stream form, assignment and comparison ----

TEST(RowModified, MarkingAColumnMarksItsComputedColumnsAndTheRow) {
  TSampleColumns S(csAnsi);
  TTestRow Row(csAnsi, S.Columns);
  EXPECT_FALSE(Row.Modified());
  Row.Items(cAmount)->SetAsCurrency(Currency::FromInt(2));
  EXPECT_TRUE(Row.Items(cAmount)->Modified());
  // Nothing was written to Total itself; the mark came through the reference that Amount holds to
  // it.
  EXPECT_TRUE(Row.Items(cTotal)->Modified());
  EXPECT_FALSE(Row.Items(cName)->Modified());
  EXPECT_TRUE(Row.Modified());
  Row.Items(cAmount)->SetModified(false);
  // Clearing the flag moves its old state into LastModified, where it can still be seen after the
  // change is finished.
  EXPECT_TRUE(Row.Items(cAmount)->LastModified());
  EXPECT_FALSE(Row.Items(cAmount)->Modified());
  Row.Reset();
  // Reset clears flags that were set through a reference just as it clears those set by a write.
  EXPECT_FALSE(Row.Items(cTotal)->Modified());
  EXPECT_FALSE(Row.Modified());
}

TEST(RowModified, RowSetterMarksEveryValue) {
  TSampleColumns S(csAnsi);
  TTestRow Row(csAnsi, S.Columns);
  Row.SetModified(true);
  // Unlike a write to one column, the row's setter reaches every value, the computed and the
  // hidden one included.
  for (int32_t I = 0; I < Row.Count(); ++I) EXPECT_TRUE(Row.Items(I)->Modified()) << I;
  EXPECT_TRUE(Row.Modified());
  Row.SetModified(false);
  for (int32_t I = 0; I < Row.Count(); ++I) EXPECT_FALSE(Row.Items(I)->Modified()) << I;
  EXPECT_FALSE(Row.Modified());
}

// Clearing the row leaves every value's flags as clearing each value does (the previous flag is the
// modified one, the modified one false), over rounds that mark other values than the round before:
// a value marked two rounds ago, and values past the 64th, must come out of it as well.
TEST(RowModified, ClearingTheRowClearsAsEachValueWould) {
  // The expected state of one value, kept by the test itself and changed by the same rule for a
  // mark, a value's own clear and the row's clear.
  struct TFlags {
    bool Modified = false;
    bool Last = false;
  };
  struct TRound {
    std::vector<int32_t> Marked;
    std::vector<int32_t> Cleared;  // each value's own SetModified(false), before the row's
  };
  // The indexes sit around the 64th value (62, 63, 64) and far beyond it (99). Empty rounds let
  // the previous flag fall back to false, and some later rounds mark a value again that an earlier
  // one had marked.
  const std::vector<std::vector<TRound>> Cases = {
      {{{1, 2}, {}}, {{3}, {}}, {{}, {}}, {{2}, {}}},
      {{{5, 63}, {}}, {{64, 99}, {}}, {{70}, {}}, {{}, {}}, {{99}, {}}},
      {{{10, 80}, {10, 80}}, {{}, {}}, {{10, 62, 63}, {62}}, {{0, 99}, {}}},
  };
  TKVRColumns Columns(csAnsi);
  AddColumn(Columns, u"__RowID", dtInteger)->SetHidden(true);
  for (int32_t I = 1; I < 100; ++I) {
    const std::string Name = "C" + std::to_string(I);
    AddColumn(Columns, std::u16string(Name.begin(), Name.end()), dtInteger);
  }
  for (size_t Case = 0; Case < Cases.size(); ++Case) {
    TTestRow Row(csAnsi, Columns);
    std::vector<TFlags> Expected(static_cast<size_t>(Row.Count()));
    for (size_t Round = 0; Round < Cases[Case].size(); ++Round) {
      SCOPED_TRACE(testing::Message() << "case " << Case << ", round " << Round);
      const TRound& R = Cases[Case][Round];
      for (int32_t I : R.Marked) {
        Row.Items(I)->SetModified(true);
        TFlags& F = Expected[static_cast<size_t>(I)];
        // The right side is evaluated before the assignment, so Last receives the flag as it was
        // before this mark.
        F = {true, F.Modified};
      }
      for (int32_t I : R.Cleared) {
        Row.Items(I)->SetModified(false);
        TFlags& F = Expected[static_cast<size_t>(I)];
        F = {false, F.Modified};
      }
      Row.SetModified(false);
      // Each clear shifts the flags once. A value that was marked and then cleared on its own goes
      // from {true, false} to {false, true}, and the row's clear brings it to {false, false}.
      for (TFlags& F : Expected) F = {false, F.Modified};
      for (int32_t I = 0; I < Row.Count(); ++I) {
        EXPECT_FALSE(Row.Items(I)->Modified()) << "column " << I;
        EXPECT_EQ(Row.Items(I)->LastModified(), Expected[static_cast<size_t>(I)].Last) << "column " << I;
      }
      EXPECT_FALSE(Row.Modified());
    }
  }
}

TEST(RowModified, CyclesOfReferencesStop) {
  TKVRColumns Columns(csAnsi);
  AddColumn(Columns, u"__RowID", dtInteger);
  TKVRColumn* A = AddColumn(Columns, u"A", dtInteger);
  TKVRColumn* B = AddColumn(Columns, u"B", dtInteger);
  B->SetGenerated(true);
  A->AddReferencingColumn(B);
  B->AddReferencingColumn(A);
  TTestRow Row(csAnsi, Columns);
  // A marks B, and B refers back to A. The marking has to stop at a value it has already reached,
  // or it would recurse until the stack ran out.
  Row.Items(1)->SetModified(true);
  EXPECT_TRUE(Row.Items(2)->Modified());
  EXPECT_TRUE(Row.Items(1)->Modified());
}

TEST(RowStream, SaveWritesTheDataAreaAndFlagsAndLoadRestoresThem) {
  TSampleColumns S(csAnsi);
  S.Code->SetGenerated(true);
  TTestRow Row(csAnsi, S.Columns);
  Row.Items(cRowID)->SetAsInteger(7);
  Row.Items(cName)->SetAsString(u"Anna");
  // Clears the flags that the two writes set, so that exactly the three marks made next are in the
  // stream.
  Row.Reset();
  Row.Items(cName)->SetModified(true);
  Row.Items(cCode)->SetModified(true);
  Row.Items(cTotal)->SetModified(true);

  TKVRMemoryStream Stream;
  Row.Save(Stream, true);
  // The data area without the 17 header bytes is 42 long, and one flag byte for each of the six
  // columns follows.
  ASSERT_EQ(Stream.Size(), 59 - 17 + 6);
  EXPECT_EQ(Hex(Stream.Memory(), 5), "01 07 00 00 00");
  // Save writes the flags as they are, even for the generated Code and the computed Total; it is
  // Load that ignores those two.
  EXPECT_EQ(Hex(Stream.Memory() + 42, 6), "00 01 01 00 00 01");

  TSampleColumns S2(csAnsi);
  S2.Code->SetGenerated(true);
  TTestRow Copy(csAnsi, S2.Columns);
  // The header does not travel in the stream, so these bytes must still be there after the load.
  std::memset(Copy.Buffer.Memory(), 0xEE, 17);
  Stream.SetPosition(0);
  Copy.Load(Stream, true);
  EXPECT_EQ(Stream.Position(), Stream.Size());
  EXPECT_EQ(Hex(Copy.Buffer.Memory() + 17, 42), Hex(Row.Buffer.Memory() + 17, 42));
  EXPECT_EQ(Hex(Copy.Buffer.Memory(), 1), "EE");
  EXPECT_TRUE(Copy.Items(cName)->Modified());
  EXPECT_FALSE(Copy.Items(cCode)->Modified());   // generated: its flag is dropped
  EXPECT_FALSE(Copy.Items(cTotal)->Modified());  // computed: likewise
  EXPECT_FALSE(Copy.Items(cRowID)->Modified());
  EXPECT_EQ(Copy.Items(cName)->AsString(), u"Anna");

  // Without flags only the data area travels.
  TKVRMemoryStream Plain;
  Row.Save(Plain, false);
  EXPECT_EQ(Plain.Size(), 42);
}

TEST(RowStream, ShortFormIsCorruptAndChangesNothing) {
  TSampleColumns S(csAnsi);
  TTestRow Row(csAnsi, S.Columns);
  Row.Items(cName)->SetAsString(u"Keep");
  const std::string Before = HexOf(Row.Buffer);
  struct TCase {
    int32_t Bytes;
    bool Flags;
    int32_t Position;  // a position before the start makes any size look long enough
  };
  // The data area needs 42 bytes and 48 with flags. 41 is one short without flags, 42 and 47 are
  // short with them, and the last two have enough bytes but a position before the start or behind
  // the end.
  const TCase Cases[] = {{41, false, 0}, {42, true, 0},   {47, true, 0},
                         {0, false, 0},  {48, false, -8}, {48, true, 50}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Bytes) + " at " + std::to_string(Case.Position));
    TKVRMemoryStream Short;
    Short.SetSize(Case.Bytes);
    // The filling is all ones, so a load that copied even part of it would change the buffer.
    if (Case.Bytes > 0) std::memset(Short.Memory(), 1, static_cast<size_t>(Case.Bytes));
    Short.SetPosition(Case.Position);
    EXPECT_EQ(ErrorCodeOf([&] { Row.Load(Short, Case.Flags); }), KVR_ERROR_CORRUPT);
    EXPECT_EQ(HexOf(Row.Buffer), Before);
    // The flags are left alone as well: Name is still marked from the write before the loads.
    EXPECT_TRUE(Row.Items(cName)->Modified());
  }
}

TEST(RowStream, ValueListFormNeedsTheRowsCount) {
  TSampleColumns S(csAnsi);
  TTestRow Row(csAnsi, S.Columns);
  TKVRMemoryStream Stream;
  // The list form announces its number of values. Two for a row of six columns is refused, because
  // a row cannot change its count to fit the stream.
  Stream.WriteInteger(2);
  Stream.WriteBoolean(true);
  Stream.WriteBoolean(true);
  Stream.SetPosition(0);
  EXPECT_EQ(ErrorCodeOf([&] { Row.Load(Stream); }), KVR_ERROR_CORRUPT);
  EXPECT_EQ(Row.Count(), 6);
}

TEST(RowAssign, CopiesTheDataAreaButNotTheHeader) {
  TSampleColumns S(csUnicode);
  TTestRow Source(csUnicode, S.Columns);
  TTestRow Target(csUnicode, S.Columns);
  // Different fillings in the two headers show which of them the target ends up with.
  std::memset(Source.Buffer.Memory(), 0x11, 17);
  std::memset(Target.Buffer.Memory(), 0x22, 17);
  Source.Items(cName)->SetAsString(u"Zed");
  Source.Items(cAmount)->SetAsCurrency(Currency::FromInt(3));
  Target.Assign(Source);
  EXPECT_EQ(Hex(Target.Buffer.Memory(), 17), Hex(std::vector<uint8_t>(17, 0x22).data(), 17));
  EXPECT_EQ(Hex(Target.Buffer.Memory() + 17, 57), Hex(Source.Buffer.Memory() + 17, 57));
  EXPECT_EQ(Target.Items(cName)->AsString(), u"Zed");
  // The target holds Amount 3.00 as 30000 and works Total out itself; the result does not come
  // from the source.
  EXPECT_EQ(Target.Items(cTotal)->AsCurrency().Raw(), 60000);
}

// A row of stored columns only resets without working its slots out again (the clean answer): a
// copy over it must still read as the source, whatever the target did before, and leave it unmodified.
TEST(RowAssign, AStoredRowReadsTheCopyWhateverItDidBefore) {
  struct TCase {
    const char* Name;
    // Brings the target into some state before the copy: slots found or not, flags set or not, a
    // copy made earlier.
    std::function<void(TTestRow&)> Before;
  };
  const TCase Cases[] = {
      {"untouched", [](TTestRow&) {}},
      {"read", [](TTestRow& T) { (void)T.Items(1)->AsString(); }},
      {"reset after a read", [](TTestRow& T) { (void)T.Items(1)->AsString(); T.Reset(); }},
      {"changed", [](TTestRow& T) { T.Items(0)->SetAsInteger(9); T.Items(1)->SetAsString(u"Old"); }},
      {"copied into before", [](TTestRow& T) {
         TKVRColumns& Columns = T.Columns();
         TTestRow Other(csAnsi, Columns);
         Other.Items(1)->SetAsString(u"First");
         T.AssignRow(Other);
         (void)T.Items(1)->AsString();
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TKVRColumns Columns(csAnsi);
    AddColumn(Columns, u"Id", dtInteger);
    AddColumn(Columns, u"Name", dtCharacter, subVarLength, 10);
    TTestRow Source(csAnsi, Columns);
    TTestRow Target(csAnsi, Columns);
    // Runs before the source is filled. The last case makes its own source row, whose values must
    // not show up in the later checks.
    Case.Before(Target);
    Source.Items(0)->SetAsInteger(42);
    Source.Items(1)->SetAsString(u"Zed");
    Target.AssignRow(Source);
    // AssignRow replaces the row as a whole and leaves no flags, whereas assigning from a plain
    // list marks the columns it writes.
    EXPECT_FALSE(Target.Modified());
    EXPECT_FALSE(Target.Items(0)->Modified());
    EXPECT_FALSE(Target.Items(1)->Modified());
    EXPECT_EQ(Target.Items(0)->AsInteger(), 42);
    EXPECT_EQ(Target.Items(1)->AsString(), u"Zed");
    // The next copy over the now clean row is read as well.
    Source.Items(1)->SetAsString(u"Ann");
    Target.AssignRow(Source);
    // Name was read just before this copy, so its reader already knew its slot and has to pick up
    // the new bytes.
    EXPECT_EQ(Target.Items(1)->AsString(), u"Ann");
    EXPECT_EQ(Hex(Target.Buffer.Memory() + 17, Target.Buffer.Size() - 17),
              Hex(Source.Buffer.Memory() + 17, Source.Buffer.Size() - 17));
  }
}

TEST(RowAssign, FromAPlainListValueByValueWithConversion) {
  TSampleColumns S(csAnsi);
  TTestRow Row(csAnsi, S.Columns);
  TKVRValues Plain(csAnsi);
  // Five texts for six columns: null stands for a NULL Photo, and Total has no entry because it is
  // computed.
  const char16_t* Texts[] = {u"5", u"Anna", u"AB", nullptr, u"12.5"};
  for (const char16_t* Text : Texts) {
    auto* Value = new TKVRContainedValue(csAnsi);
    Value->SetDataType(dtCharacter);
    // A value that is never set stays NULL, which is how the null entry reaches the Photo column.
    if (Text != nullptr) Value->SetAsString(Text);
    Plain.Add(Value);
  }
  Row.Assign(Plain);
  EXPECT_EQ(Row.Items(cRowID)->AsInteger(), 5);
  EXPECT_EQ(Row.Items(cName)->AsString(), u"Anna");
  EXPECT_EQ(Row.Items(cCode)->AsString(), u"AB   ");
  EXPECT_TRUE(Row.Items(cPhoto)->Null());
  EXPECT_EQ(Row.Items(cAmount)->AsCurrency().Raw(), 125000);
  EXPECT_TRUE(Row.Items(cAmount)->Modified());
  // The assigned 12.5 is 125000, and Total is computed from it in the row.
  EXPECT_EQ(Row.Items(cTotal)->AsCurrency().Raw(), 250000);
}

namespace {

// A reference value standing for another value, as a column reference of a query does.
class TRowSlotPointer : public TKVRReferenceValue {
 public:
  explicit TRowSlotPointer(TKVRValue& Target) : TKVRReferenceValue(Target.CharacterSet()), FTarget(Target) {
    // The pointer takes over the target's type, so that an assignment from it sees the same type
    // as an assignment from the target.
    SetDataType(Target.DataType());
    SetSubType(Target.SubType());
  }
  // Returns the value itself and not a copy; the target therefore has to outlive the pointer.
  TKVRValue* GetReferencedValue() override { return &FTarget; }

 private:
  TKVRValue& FTarget;
};

// [__RowID Integer, S SmallInt, I Integer, D Date, T Time, B BigInt, TS TimeStamp, I2 Integer,
//  Echo = I (computed)]: every type a row value copies slot to slot, and a computed column over one.
struct TSlotCopyColumns {
  TSlotCopyColumns() : Columns(csUnicode) {
    AddColumn(Columns, u"__RowID", dtInteger)->SetHidden(true);
    AddColumn(Columns, u"S", dtSmallInt);
    TKVRColumn* I = AddColumn(Columns, u"I", dtInteger);
    AddColumn(Columns, u"D", dtDate);
    AddColumn(Columns, u"T", dtTime);
    AddColumn(Columns, u"B", dtBigInt);
    AddColumn(Columns, u"TS", dtTimeStamp);
    AddColumn(Columns, u"I2", dtInteger);
    TKVRColumn* Echo = AddColumn(Columns, u"Echo", dtInteger);
    Echo->SetComputed(true);
    TTestToken Copy([](TKVRRowValues& Row, TKVRValue& Result) { Result.Assign(*Row.Items(2)); });
    Echo->ComputeExpr().SetTokens(&Copy);
    I->AddReferencingColumn(Echo);
  }
  TKVRColumns Columns;
};

// A value of Type holding Raw as its datum (NULL when Null), outside any row.
std::unique_ptr<TKVRContainedValue> SlotCopyDatum(int32_t Type, int64_t Raw, bool Null) {
  auto Value = std::make_unique<TKVRContainedValue>(csUnicode);
  Value->SetDataType(Type);
  // A new value is NULL until something is written, so there is nothing more to do for this case.
  if (Null) return Value;
  // The raw writers do not convert, so the one that matches the width of the type has to be
  // picked: 2, 8 or 4 bytes.
  if (Type == dtSmallInt)
    Value->WriteRawSmallInt(static_cast<int16_t>(Raw));
  else if (Type == dtBigInt || Type == dtTimeStamp)
    Value->WriteRawLargeInt(Raw);
  else
    Value->WriteRawInteger(static_cast<int32_t>(Raw));
  // The raw writers store only the datum; the value counts as set once its NULL flag has been
  // cleared.
  Value->SetNullFlag(false);
  return Value;
}

}  // namespace

// Assigning a stored value from another row's slot (directly or through a reference) leaves the
// target's bytes and flags exactly as assigning the same datum from a plain value does.
TEST(RowValueAssign, SlotToSlotCopiesLeaveTheRowAsAPlainAssignDoes) {
  struct TCase {
    int32_t Position;
    int32_t Type;
    int64_t Raw;
    bool Null;
  };
  // Most of the data use all the bytes of their type or sit near its limits, so a copy of the
  // wrong width would change them. The last two are NULL, where the number is ignored.
  const TCase Cases[] = {
      {1, dtSmallInt, -12345, false},      {2, dtInteger, 0x7FFFFFF0, false}, {3, dtDate, 45000, false},
      {4, dtTime, 86399999, false},        {5, dtBigInt, -(int64_t{1} << 60), false},
      {6, dtTimeStamp, 0x0123456789ABCDEF, false}, {2, dtInteger, 77, true}, {5, dtBigInt, 1, true},
  };
  TSlotCopyColumns S;
  for (bool ThroughReference : {false, true}) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(testing::Message() << "position " << Case.Position << (Case.Null ? " NULL" : "")
                                      << (ThroughReference ? " through a reference" : ""));
      TTestRow Source(csUnicode, S.Columns), Target(csUnicode, S.Columns), Expected(csUnicode, S.Columns);
      // Targets that held another datum, so that every byte of the slot must be written.
      for (TTestRow* Row : {&Target, &Expected}) {
        std::memset(Row->Buffer.Memory() + 17, 0x5A, static_cast<size_t>(Row->Buffer.Size() - 17));
        // The filling went around the values, so the row is told to start afresh from the new
        // bytes.
        Row->Reset();
      }
      // The temporary value lives until the end of this statement, which is long enough for the
      // assignment.
      Source.Items(Case.Position)->Assign(*SlotCopyDatum(Case.Type, Case.Raw, Case.Null));
      TRowSlotPointer Pointer(*Source.Items(Case.Position));
      TKVRValue& From = ThroughReference ? static_cast<TKVRValue&>(Pointer) : *Source.Items(Case.Position);
      Target.Items(Case.Position)->Assign(From);
      Expected.Items(Case.Position)->Assign(*SlotCopyDatum(Case.Type, Case.Raw, Case.Null));
      // Compares the entire buffers, so a copy that touched a neighbouring slot fails as well as
      // one that left some of the filling behind.
      EXPECT_EQ(HexOf(Target.Buffer), HexOf(Expected.Buffer));
      EXPECT_EQ(Target.Items(Case.Position)->Null(), Case.Null);
      if (!Case.Null) {
        TKVRValue& Copied = *Target.Items(Case.Position);
        const int64_t Raw = Case.Type == dtSmallInt                              ? Copied.ReadRawSmallInt()
                            : Case.Type == dtBigInt || Case.Type == dtTimeStamp ? Copied.ReadRawLargeInt()
                                                                                 : Copied.ReadRawInteger();
        EXPECT_EQ(Raw, Case.Raw);
      }
      for (int32_t I = 0; I < Target.Count(); ++I) {
        EXPECT_EQ(Target.Items(I)->Modified(), Expected.Items(I)->Modified()) << "column " << I;
        EXPECT_EQ(Target.Items(I)->LastModified(), Expected.Items(I)->LastModified()) << "column " << I;
      }
      EXPECT_EQ(Target.Modified(), Expected.Modified());
    }
  }
}

// An Integer stepped in place stores what assigning the sum stores, flags included; NULL, a sum out
// of range and an unbound value store nothing. A row bound to another buffer is stepped there.
TEST(RowValueAssign, IntegerStepsInPlaceAsAssigningTheSum) {
  struct TCase {
    const char* Name;
    int64_t Stored;
    bool Null;
    int64_t Delta;
    // The answer expected from AddToInteger: false tells the caller that nothing was stored.
    bool Stepped;
  };
  // 0x7FFFFFFE + 1 is still an Integer. One step more, or one below INT32_MIN, is not, and must be
  // refused instead of wrapping round.
  const TCase Cases[] = {
      {"one up", 41, false, 1, true},
      {"down below zero", 3, false, -10, true},
      {"to the largest Integer", 0x7FFFFFFE, false, 1, true},
      {"past the largest Integer", 0x7FFFFFFF, false, 1, false},
      {"past the smallest Integer", INT32_MIN, false, -1, false},
      {"NULL", 0, true, 1, false},
  };
  TSlotCopyColumns S;
  for (bool OtherBuffer : {false, true}) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(testing::Message() << Case.Name << (OtherBuffer ? " in a newly bound buffer" : ""));
      TTestRow Row(csUnicode, S.Columns), Expected(csUnicode, S.Columns);
      TKVRMemoryStream Second(csUnicode);
      Second.SetSize(S.Columns.RowsetRowSize());
      for (TTestRow* R : {&Row, &Expected}) {
        std::memset(R->Buffer.Memory() + 17, 0x5A, static_cast<size_t>(R->Buffer.Size() - 17));
        R->Reset();
        R->Items(2)->Assign(*SlotCopyDatum(dtInteger, Case.Stored, Case.Null));
        // Starts both rows with clear flags, so the marks compared later come from the step or the
        // assignment alone.
        R->SetModified(false);
      }
      if (OtherBuffer) {
        // The second buffer gets the same bytes, so the step starts from the same number, but it
        // must find the slot in the newly bound stream.
        std::memcpy(Second.Memory(), Row.Buffer.Memory(), static_cast<size_t>(Second.Size()));
        Row.SetBufferStream(&Second);
      }
      const std::string Before = HexOf(Row.Buffer);
      auto* Value = static_cast<TKVRStaticRowValue*>(Row.Items(2));
      EXPECT_EQ(Value->AddToInteger(Case.Delta), Case.Stepped);
      // When no step is expected, the other row is left alone, and the comparisons then require
      // that the refused step changed neither bytes nor flags.
      if (Case.Stepped) Expected.Items(2)->Assign(*SlotCopyDatum(dtInteger, Case.Stored + Case.Delta, false));
      EXPECT_EQ(HexOf(OtherBuffer ? Second : Row.Buffer), HexOf(Expected.Buffer));
      // With another buffer bound, the first one must keep its bytes from before the step.
      EXPECT_EQ(HexOf(Row.Buffer), OtherBuffer ? Before : HexOf(Expected.Buffer)) << "the buffer let go of";
      for (int32_t I = 0; I < Row.Count(); ++I)
        EXPECT_EQ(Row.Items(I)->Modified(), Expected.Items(I)->Modified()) << "column " << I;
      EXPECT_EQ(Row.Modified(), Expected.Modified());
      // What an AFTER trigger looks at once the change cleared the flags.
      Row.SetModified(false);
      Expected.SetModified(false);
      for (int32_t I = 0; I < Row.Count(); ++I)
        EXPECT_EQ(Row.Items(I)->LastModified(), Expected.Items(I)->LastModified()) << "column " << I;
    }
  }
  TTestRow Unbound(csUnicode, S.Columns);
  Unbound.Items(2)->SetAsInteger(5);
  Unbound.SetBufferStream(nullptr);
  EXPECT_FALSE(static_cast<TKVRStaticRowValue*>(Unbound.Items(2))->AddToInteger(1));
  // Reads the Integer behind the flag byte of the buffer that is no longer bound; the offset need
  // not be a multiple of four, hence the unaligned read.
  EXPECT_EQ(GetUnaligned<int32_t>(Unbound.Buffer.Memory() + S.Columns.Items(2)->RowOffset() + 1), 5);
}

// A value assigned from a column of its own row, and from itself through a reference.
TEST(RowValueAssign, SlotCopiesWithinOneRowAndOntoItself) {
  TSlotCopyColumns S;
  TTestRow Row(csUnicode, S.Columns);
  Row.Items(2)->SetAsInteger(-42);
  // Source and target share one buffer here, at different offsets.
  Row.Items(7)->Assign(*Row.Items(2));
  EXPECT_EQ(Row.Items(7)->AsInteger(), -42);
  EXPECT_EQ(Row.Items(2)->AsInteger(), -42);
  // The reference hides that source and target are the same slot, so the copy has to cope with
  // overlapping bytes and must not clear the flag before it has read the value.
  TRowSlotPointer Self(*Row.Items(7));
  Row.Items(7)->Assign(Self);
  EXPECT_EQ(Row.Items(7)->AsInteger(), -42);
  EXPECT_TRUE(Row.Items(7)->Modified());
}

// Unicode texts compared where their slots hold them, at odd and even addresses, under the binary
// order and a locale's, against the same texts compared as strings.
TEST(RowCompare, UnicodeSlotsCompareInPlaceAsTheirTexts) {
  TKVRColumns Columns(csUnicode);
  AddColumn(Columns, u"Flag", dtBoolean);
  TKVRColumn* Var = AddColumn(Columns, u"Var", dtCharacter, subVarLength, 12);  // characters at an even address
  TKVRColumn* Fixed = AddColumn(Columns, u"Fixed", dtCharacter, subFixedLength, 6);
  AddColumn(Columns, u"Pad", dtBoolean);
  TKVRColumn* Odd = AddColumn(Columns, u"Odd", dtCharacter, subVarLength, 12);
  // The characters begin at 22 for Var, 46 + 1 = 47 for Fixed and 61 + 3 = 64 for Odd. The
  // assertion stops the test if a change of lengths makes the last two fall on the same parity.
  ASSERT_NE((Fixed->RowOffset() + 1) % 2, (Odd->RowOffset() + 3) % 2);
  TTestRow A(csUnicode, Columns);
  TTestRow B(csUnicode, Columns);
  const std::u16string Texts[] = {u"", u"abc", u"ABC", u"abd", u"ab", u"\u00e9t\u00e9", u"ete", u"abc  "};
  for (TKVRColumn* Column : {Var, Fixed, Odd}) {
    for (int32_t Collation : {0, 1 << 20, 1033}) {
      for (const std::u16string& X : Texts) {
        for (const std::u16string& Y : Texts) {
          SCOPED_TRACE(testing::Message() << Utf16ToUtf8(Column->Name()) << " " << Collation << " '"
                                          << Utf16ToUtf8(X) << "' '" << Utf16ToUtf8(Y) << "'");
          TKVRRowValue* Left = A.Items(Column->Position());
          TKVRRowValue* Right = B.Items(Column->Position());
          Left->SetAsString(X);
          Right->SetAsString(Y);
          // The texts are read back after storing because the fixed column pads them: ab becomes
          // six characters, and the comparison works on those.
          const std::u16string LeftText = Left->AsString();
          const std::u16string RightText = Right->AsString();
          EXPECT_EQ(Left->Compare(*Right, 0, false, Collation), CompareStrCollated(Collation, LeftText, RightText));
          // The first two characters without regard to case: abc, ABC and abd are equal under this
          // comparison.
          EXPECT_EQ(Left->Compare(*Right, 2, true, Collation),
                    CompareStrCollated(Collation, LeftText, RightText, 2, true));
        }
      }
    }
  }
}

TEST(RowCompare, HiddenColumnsAreSkippedUnlessColumnsAreNamed) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    SCOPED_TRACE(CharacterSet);
    TSampleColumns S(CharacterSet);
    TTestRow A(CharacterSet, S.Columns);
    TTestRow B(CharacterSet, S.Columns);
    for (TTestRow* Row : {&A, &B}) {
      Row->Items(cName)->SetAsString(u"same");
      Row->Items(cCode)->SetAsString(u"X");
      Row->Items(cAmount)->SetAsCurrency(Currency::FromInt(1));
    }
    A.Items(cRowID)->SetAsInteger(1);
    B.Items(cRowID)->SetAsInteger(2);
    // Only __RowID differs, and it is hidden, so the rows count as equal.
    EXPECT_EQ(A.Compare(B, 0, false), 0);
    // Naming the columns brings the hidden one in, and 1 sorts before 2.
    EXPECT_EQ(A.Compare(B, 0, false, S.Columns), -1);

    // The false makes a list that does not own its columns: it only points at those of S, which
    // has to outlive it.
    TKVRColumns Names(CharacterSet, false);
    Names.Add(S.Name);
    TKVRColumns NameThenRowID(CharacterSet, false);
    NameThenRowID.Add(S.Name);
    NameThenRowID.Add(S.RowID);
    EXPECT_EQ(S.Name->Position(), cName);  // a list that does not own its columns leaves them alone

    // Builds a plain value list in the order of the named columns, since the comparison pairs the
    // first value with the first named column. Each caller uses the list within a single
    // statement, for which the temporary lives.
    auto Probe = [&](std::u16string_view Text, bool WithRowID) {
      auto Values = std::make_unique<TKVRValues>(CharacterSet);
      auto* Name = new TKVRContainedValue(CharacterSet);
      Name->SetDataType(dtCharacter);
      Name->SetAsString(Text);
      Values->Add(Name);
      if (WithRowID) {
        auto* RowID = new TKVRContainedValue(CharacterSet);
        RowID->SetDataType(dtInteger);
        RowID->SetAsInteger(2);
        Values->Add(RowID);
      }
      return Values;
    };
    // The partial length and the case option apply to the last column compared.
    EXPECT_EQ(A.Compare(*Probe(u"SAMX", false), 3, true, Names), 0);
    EXPECT_EQ(A.Compare(*Probe(u"SAMX", false), 0, true, Names), -1);
    // Case counts here: the lower-case same sorts after the upper-case SAME.
    EXPECT_EQ(A.Compare(*Probe(u"SAME", false), 0, false, Names), 1);
    // Named columns include the hidden one: equal names, then __RowID 1 against 2.
    EXPECT_EQ(A.Compare(*Probe(u"SAME", true), 0, true, NameThenRowID), -1);
  }
}

// ---- Computed values ----

TEST(RowComputed, EvaluatesOnceUntilAColumnItUsesChanges) {
  TSampleColumns S(csAnsi);
  TTestRow Row(csAnsi, S.Columns);
  Row.Items(cAmount)->SetAsCurrency(Currency::FromInt(5));
  // The write to Amount marks Total but does not evaluate it; that waits for the first read.
  EXPECT_EQ(Row.Evaluations, 0);
  EXPECT_EQ(Row.Items(cTotal)->AsCurrency().Raw(), 100000);
  EXPECT_EQ(Row.Items(cTotal)->AsCurrency().Raw(), 100000);
  EXPECT_EQ(Row.Evaluations, 1);
  Row.Items(cName)->SetAsString(u"unrelated");
  // A question about NULL needs the result too, but the one already held still serves, because
  // Name is not among the columns Total uses.
  EXPECT_FALSE(Row.Items(cTotal)->Null());
  EXPECT_EQ(Row.Evaluations, 1);
  Row.Items(cAmount)->SetAsCurrency(Currency::FromInt(6));
  EXPECT_EQ(Row.Items(cTotal)->AsCurrency().Raw(), 120000);
  EXPECT_EQ(Row.Evaluations, 2);
  Row.Reset();
  EXPECT_EQ(Row.Items(cTotal)->AsCurrency().Raw(), 120000);
  // A reset drops the result even though Amount has not changed, since the buffer might have been
  // filled with another row.
  EXPECT_EQ(Row.Evaluations, 3);
}

TEST(RowComputed, DirectWritesAreIgnoredWithoutError) {
  TSampleColumns S(csAnsi);
  TTestRow Row(csAnsi, S.Columns);
  Row.Items(cAmount)->SetAsCurrency(Currency::FromInt(1));
  const std::string Before = HexOf(Row.Buffer);
  EXPECT_NO_THROW(Row.Items(cTotal)->SetAsCurrency(Currency::FromInt(99)));
  EXPECT_NO_THROW(Row.Items(cTotal)->SetNull(true));
  // Twice 1.00, neither 99 nor NULL: writes to a computed column are accepted and have no effect.
  EXPECT_EQ(Row.Items(cTotal)->AsCurrency().Raw(), 20000);
  EXPECT_EQ(HexOf(Row.Buffer), Before);
}

TEST(RowComputed, LoadedResultIsTakenWithoutEvaluating) {
  TSampleColumns S(csAnsi);
  TTestRow Row(csAnsi, S.Columns);
  Row.Items(cAmount)->SetAsCurrency(Currency::FromInt(4));
  TKVRMemoryStream Stream;
  // The qualified call takes the value-by-value form of the base class, which includes computed
  // results; the row's own form with a flag argument writes the data area only.
  Row.TKVRValues::Save(Stream);
  EXPECT_EQ(Row.Evaluations, 1);  // the computed value is written evaluated

  // The loaded result stands even where the row's own columns would compute another.
  TKVRMemoryStream Changed(csAnsi);
  // Works on a copy of the stream so that one byte of the result can be altered.
  Changed.LoadFromStream(Stream);
  TTestRow Copy(csAnsi, S.Columns);
  Changed.SetPosition(0);
  Changed.Memory()[Changed.Size() - 8] = 0x10;  // the Total result's low byte
  Copy.Load(Changed);
  EXPECT_EQ(Copy.Items(cAmount)->AsCurrency().Raw(), 40000);
  const int64_t Loaded = Copy.Items(cTotal)->AsCurrency().Raw();
  // Twice 4.00 is 80000, or 0x13880. With its low byte changed from 80 to 10 the loaded total
  // cannot be 80000, so reading 80000 would mean that it had been evaluated.
  EXPECT_NE(Loaded, 80000);
  EXPECT_EQ(Copy.Evaluations, 0);
  // Writing the same amount again is still a write: it drops the loaded result, and the next read
  // evaluates.
  Copy.Items(cAmount)->SetAsCurrency(Currency::FromInt(4));
  EXPECT_EQ(Copy.Items(cTotal)->AsCurrency().Raw(), 80000);
  EXPECT_EQ(Copy.Evaluations, 1);
}

TEST(RowComputed, ReentryDuringEvaluationSeesTheHeldResult) {
  TKVRColumns Columns(csAnsi);
  AddColumn(Columns, u"__RowID", dtInteger);
  TKVRColumn* Self = AddColumn(Columns, u"Self", dtInteger);
  Self->SetComputed(true);
  int Depth = 0;
  TTestToken Token([&](TKVRRowValues& Row, TKVRValue& Result) {
    ++Depth;
    // Ends the recursion if a value ever evaluated itself again, so the test would fail instead of
    // overflowing the stack.
    ASSERT_LT(Depth, 3);
    // Reading its own value inside the evaluation does not evaluate again.
    const int32_t Held = Row.Items(1)->AsInteger();
    // The held result is still NULL and reads as 0, which gives 10; a nested evaluation would have
    // added 10 twice.
    Result.SetAsInteger(Held + 10);
    --Depth;
  });
  Self->ComputeExpr().SetTokens(&Token);
  TTestRow Row(csAnsi, Columns);
  EXPECT_EQ(Row.Items(1)->AsInteger(), 10);
  EXPECT_EQ(Row.Evaluations, 1);
}

TEST(RowComputed, FailedEvaluationIsRetriedOnTheNextRead) {
  TKVRColumns Columns(csAnsi);
  AddColumn(Columns, u"__RowID", dtInteger);
  TKVRColumn* Value = AddColumn(Columns, u"Value", dtInteger);
  Value->SetComputed(true);
  bool Fail = true;
  TTestToken Token([&](TKVRRowValues&, TKVRValue& Result) {
    if (Fail) throw EKVRException(KVR_ERROR_VALUE, u"boom");
    Result.SetAsInteger(1);
  });
  Value->ComputeExpr().SetTokens(&Token);
  TTestRow Row(csAnsi, Columns);
  auto* Computed = static_cast<TKVRComputedRowValue*>(Row.Items(1));
  EXPECT_EQ(ErrorCodeOf([&] { (void)Computed->AsInteger(); }), KVR_ERROR_VALUE);
  // The value must not pass for evaluated after the throw, or the next read would return whatever
  // it held without an error.
  EXPECT_FALSE(Computed->Evaluated());
  Fail = false;
  EXPECT_EQ(Computed->AsInteger(), 1);
  EXPECT_TRUE(Computed->Evaluated());
  // The failed attempt counts as one evaluation and the successful one as the second; asking
  // Evaluated starts none.
  EXPECT_EQ(Row.Evaluations, 2);
}

TEST(RowComputed, ClobResultStreamStartsAtZeroAfterEachEvaluation) {
  TKVRColumns Columns(csAnsi);
  AddColumn(Columns, u"__RowID", dtInteger);
  TKVRColumn* Source = AddColumn(Columns, u"Source", dtInteger);
  TKVRColumn* Text = AddColumn(Columns, u"Text", dtLargeObject, subCLOB);
  Text->SetComputed(true);
  Source->AddReferencingColumn(Text);
  TTestToken Token([](TKVRRowValues&, TKVRValue& Result) { Result.SetAsString(u"computed text"); });
  Text->ComputeExpr().SetTokens(&Token);
  TTestRow Row(csAnsi, Columns);
  TKVRMemoryStream* Stream = Row.Items(2)->BlobStream();
  ASSERT_NE(Stream, nullptr);
  EXPECT_EQ(Stream->Position(), 0);
  Stream->SetPosition(4);
  // The same result is still held, so a second fetch returns the stream where the reader had left
  // it.
  EXPECT_EQ(Row.Items(2)->BlobStream()->Position(), 4);
  Row.Items(1)->SetAsInteger(1);
  // The write to Source made the text out of date; the new evaluation rewrites the stream and puts
  // it back at its start.
  EXPECT_EQ(Row.Items(2)->BlobStream()->Position(), 0);
  EXPECT_EQ(Row.Evaluations, 2);
  EXPECT_EQ(Row.Items(2)->AsString(), u"computed text");
}

TEST(RowComputed, WithoutComputedValuesTheColumnIsInert) {
  TSampleColumns S(csAnsi);
  TTestRow Row(csAnsi, S.Columns, false);
  // With computed values switched off, the computed column gets an ordinary value that has no
  // slot: it reads NULL, ignores writes and never runs the expression.
  EXPECT_NE(dynamic_cast<TKVRStaticRowValue*>(Row.Items(cTotal)), nullptr);
  Row.Items(cAmount)->SetAsCurrency(Currency::FromInt(1));
  const std::string Before = HexOf(Row.Buffer);
  Row.Items(cTotal)->SetAsCurrency(Currency::FromInt(7));
  EXPECT_EQ(HexOf(Row.Buffer), Before);
  EXPECT_TRUE(Row.Items(cTotal)->Null());
  EXPECT_EQ(Row.Evaluations, 0);
}

TEST(RowComputed, ExpressionNamesTheColumn) {
  TSampleColumns S(csAnsi);
  EXPECT_EQ(S.Total->ComputeExpr().TypeName(), u"Total computed column expression");
}

// ---- Column-named errors ----

TEST(RowErrors, ErrorsNameTheColumn) {
  TSampleColumns S(csAnsi);
  S.Code->SetReadOnly(true);
  TTestRow Row(csAnsi, S.Columns);
  std::u16string Message;
  EXPECT_EQ(ErrorCodeOf([&] { Row.Items(cCode)->CheckReadOnly(); }, &Message), KVR_ERROR_VALUE);
  EXPECT_EQ(Message, u"An error occurred with the column Code (The assignment target is read-only)");
  // A column that is not read-only passes the check without an error.
  EXPECT_NO_THROW(Row.Items(cName)->CheckReadOnly());
  EXPECT_EQ(ErrorCodeOf([&] { Row.Items(cAmount)->SetAsString(u"abc"); }, &Message), KVR_ERROR_VALUE);
  EXPECT_EQ(Message,
            u"An error occurred with the column Amount (A conversion error occurred with the value abc)");
}

// ---- Column lists and expression holders ----

// A host date-time outside the valid dates is the column's error, naming the target type, like every
// other conversion into a column; the slot keeps what it held.
TEST(RowErrors, HostDateTimesOutOfRangeNameTheColumnAndItsType) {
  TKVRColumns Columns(csAnsi);
  AddColumn(Columns, u"Due", dtDate);
  AddColumn(Columns, u"At", dtTime);
  AddColumn(Columns, u"Stamp", dtTimeStamp);
  AddColumn(Columns, u"Note", dtCharacter, subVarLength, 30);
  TTestRow Row(csAnsi, Columns);
  struct TCase {
    int32_t Index;
    double Value;
    const char16_t* Message;
  };
  // The first three values are outside the range of their date or time type. The text column has
  // no such range, so a value that is no number at all is reported as a failed conversion.
  const TCase Cases[] = {
      {0, 1e10, u"An error occurred with the column Due (The value 10000000000 is out of the range of permissible "
                u"values for the Date type)"},
      {1, -1e9, u"An error occurred with the column At (The value -1000000000 is out of the range of permissible "
                u"values for the Time type)"},
      {2, std::numeric_limits<double>::infinity(),
       u"An error occurred with the column Stamp (The value INF is out of the range of permissible values for the "
       u"Timestamp type)"},
      {3, std::nan(""), u"An error occurred with the column Note (A conversion error occurred with the value NAN)"},
  };
  for (const TCase& Case : Cases) {
    TKVRRowValue& Value = *Row.Items(Case.Index);
    // A valid date-time is stored first, so there is something for the refused one to spoil.
    Value.SetAsDateTime(45413.5);
    const std::u16string Before = Value.AsString();
    std::u16string Message;
    EXPECT_EQ(ErrorCodeOf([&] { Value.SetAsDateTime(Case.Value); }, &Message), KVR_ERROR_VALUE);
    EXPECT_EQ(Message, Case.Message);
    EXPECT_EQ(Value.AsString(), Before);
  }
}

TEST(Columns, FindAndAssignKeepReferencesWithinTheCopy) {
  TSampleColumns S(csAnsi);
  EXPECT_EQ(S.Columns.FindByName(u"amount  ", true), S.Amount);
  // IDs start at 1, so ID 4 belongs to the column at index 3.
  EXPECT_EQ(S.Columns.FindByID(4, true), S.Photo);
  // The second argument decides what a missing name does: false returns null, true raises an
  // error.
  EXPECT_EQ(S.Columns.FindByName(u"Nope", false), nullptr);
  std::u16string Message;
  EXPECT_EQ(ErrorCodeOf([&] { S.Columns.FindByName(u"Nope", true); }, &Message), KVR_ERROR_DOES_NOT_EXIST);
  EXPECT_EQ(Message, u"The column Nope does not exist");

  TKVRColumns Copy(csUnicode);
  Copy.Assign(S.Columns, true);
  ASSERT_EQ(Copy.Count(), 6);
  // The copy keeps its own character set, so it is laid out as Unicode with 74 bytes although its
  // source has 59.
  EXPECT_EQ(Copy.RowsetRowSize(), 74);
  ASSERT_EQ(Copy.Items(cAmount)->ReferencingColumns().size(), 1u);
  // The reference has to lead to the Total of the copy. If it still pointed into S, a change in a
  // row over the copy would depend on a column of another list.
  EXPECT_EQ(Copy.Items(cAmount)->ReferencingColumns()[0], Copy.Items(cTotal));
  EXPECT_TRUE(Copy.Items(cTotal)->Computed());

  // A row over the copy evaluates through the copied expression.
  TTestRow Row(csUnicode, Copy);
  Row.Items(cAmount)->SetAsCurrency(Currency::FromInt(2));
  EXPECT_EQ(Row.Items(cTotal)->AsCurrency().Raw(), 40000);

  TKVRColumns Mapped(csAnsi, false);
  Mapped.Assign(S.Columns, true);
  // A list that does not own its columns takes the pointers themselves, and the columns keep the
  // positions they have in their owner.
  EXPECT_EQ(Mapped.Items(cName), S.Name);
  EXPECT_EQ(S.Name->Position(), cName);
}

// A copy is laid out once, after its last column: it must end as a list of the same columns built
// column by column in its own character set, also when it held other columns before.
TEST(Columns, ACopyIsLaidOutAsTheListBuiltColumnByColumn) {
  TSampleColumns Source(csAnsi);
  for (const int32_t CharacterSet : {csAnsi, csUnicode}) {
    TSampleColumns Built(CharacterSet);
    TKVRColumns Copy(CharacterSet);
    // These columns have to vanish completely. The large object would otherwise remain in the list
    // of large object columns, and either one could shift the offsets.
    AddColumn(Copy, u"Earlier", dtLargeObject, subBLOB);
    AddColumn(Copy, u"Other", dtCharacter, subVarLength, 40);
    Copy.Assign(Source.Columns, true);
    ASSERT_EQ(Copy.Count(), Built.Columns.Count()) << CharacterSet;
    EXPECT_EQ(Copy.RowsetRowSize(), Built.Columns.RowsetRowSize()) << CharacterSet;
    for (int32_t I = 0; I < Copy.Count(); ++I) {
      const TKVRColumn& C = *Copy.Items(I);
      const TKVRColumn& B = *Built.Columns.Items(I);
      EXPECT_EQ(C.Name(), B.Name());
      EXPECT_EQ(C.Position(), B.Position()) << Utf16ToUtf8(C.Name());
      EXPECT_EQ(C.RowOffset(), B.RowOffset()) << Utf16ToUtf8(C.Name()) << " " << CharacterSet;
      EXPECT_EQ(C.Size(), B.Size()) << Utf16ToUtf8(C.Name()) << " " << CharacterSet;
    }
    ASSERT_EQ(Copy.BlobColumns().size(), Built.Columns.BlobColumns().size()) << CharacterSet;
    for (size_t I = 0; I < Copy.BlobColumns().size(); ++I)
      EXPECT_EQ(Copy.BlobColumns()[I]->Position(), Built.Columns.BlobColumns()[I]->Position());
  }
}

// ---- Reset of a row that nothing touched ----

// [Id Integer, Name VarChar(10), Amount BigInt]: only stored values, so that a second Reset may skip them.
struct TStoredColumns {
  // No computed column and no large object here, so nothing in this row has to be dropped or
  // evaluated again once it has been reset.
  TStoredColumns() : Columns(csAnsi) {
    Id = AddColumn(Columns, u"Id", dtInteger);
    Name = AddColumn(Columns, u"Name", dtCharacter, subVarLength, 10);
    Amount = AddColumn(Columns, u"Amount", dtBigInt);
  }
  TKVRColumns Columns;
  TKVRColumn* Id;
  TKVRColumn* Name;
  TKVRColumn* Amount;
};

TEST(RowReset, AResetAfterAChangeRestoresTheRowAsTheFirstResetDid) {
  struct TCase {
    const char* What;
    // Changes the row between two Resets; then Check looks at what the second Reset must have done.
    std::function<void(TStoredColumns&, TTestRow&)> Change;
    std::function<void(TStoredColumns&, TTestRow&)> Check;
  };
  // Each change leaves something behind that a skipped reset would not remove: a flag, a copy of a
  // text, or a slot found under the old layout.
  const TCase Cases[] = {
      {"a value written after every flag was cleared",
       [](TStoredColumns& C, TTestRow& Row) {
         Row.Items(C.Id->Position())->SetAsInteger(7);
         Row.SetModified(false);
         Row.Items(C.Name->Position())->SetAsString(u"Zed");
       },
       [](TStoredColumns& C, TTestRow& Row) {
         EXPECT_FALSE(Row.Items(C.Name->Position())->Modified());
         EXPECT_FALSE(Row.Modified());
         EXPECT_EQ(Row.Items(C.Name->Position())->AsString(), u"Zed");
       }},
      {"a value written",
       [](TStoredColumns& C, TTestRow& Row) { Row.Items(C.Id->Position())->SetAsInteger(7); },
       [](TStoredColumns& C, TTestRow& Row) {
         EXPECT_FALSE(Row.Items(C.Id->Position())->Modified());
         EXPECT_FALSE(Row.Modified());
         EXPECT_EQ(Row.Items(C.Id->Position())->AsInteger(), 7);
       }},
      {"a text's contents loaded",
       [](TStoredColumns& C, TTestRow& Row) {
         ASSERT_EQ(Row.Items(C.Name->Position())->BlobStream()->Size(), 4);
       },
       [](TStoredColumns& C, TTestRow& Row) {
         // Another row's bytes come in: the contents copy of the old text must be gone.
         TTestRow Other(csAnsi, C.Columns);
         Other.Items(C.Name->Position())->SetAsString(u"Bob");
         std::memcpy(Row.Buffer.Memory() + RowHeaderSize, Other.Buffer.Memory() + RowHeaderSize,
                     static_cast<size_t>(C.Columns.RowsetRowSize() - RowHeaderSize));
         EXPECT_EQ(Row.Items(C.Name->Position())->BlobStream()->Size(), 3);
         EXPECT_EQ(Row.Items(C.Name->Position())->AsString(), u"Bob");
       }},
      {"the layout moved",
       [](TStoredColumns& C, TTestRow& Row) {
         C.Name->SetLength(20);
         // The list knows the new layout at once, but the buffer has to be enlarged by the owner
         // of the row.
         Row.Buffer.SetSize(C.Columns.RowsetRowSize());
       },
       [](TStoredColumns& C, TTestRow& Row) {
         // Bytes put straight into the slot's new place are what the value reads in place.
         uint8_t* Slot = Row.Buffer.Memory() + C.Amount->RowOffset();
         const int64_t Stored = 0x0102030405060708;
         Slot[0] = 1;
         std::memcpy(Slot + 1, &Stored, 8);
         EXPECT_EQ(Row.Items(C.Amount->Position())->AsLargeInt(), Stored);
         // The same eight bytes read as text: 0x0102030405060708 is 72623859790382856 in decimal.
         EXPECT_EQ(Row.Items(C.Amount->Position())->AsString(), u"72623859790382856");
       }},
  };
  // Also with a value marked modified and every flag cleared after the change, as a row change
  // leaves its row: the flags alone are no reason to reset, the change still is.
  for (const bool ClearFlags : {false, true}) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.What) + (ClearFlags ? ", flags cleared" : ""));
      TStoredColumns C;
      TTestRow Row(csAnsi, C.Columns);
      Row.Items(C.Name->Position())->SetAsString(u"Anna");
      Row.Items(C.Amount->Position())->SetAsLargeInt(5);
      Row.Reset();
      // The first reset clears what the two writes did. The second finds an untouched row, which
      // is the state from which the change must be noticed.
      Row.Reset();
      Case.Change(C, Row);
      if (ClearFlags) {
        // Writes the value it already has, so only flags change; after SetModified the mark
        // survives as the previous flag.
        Row.Items(C.Amount->Position())->SetAsLargeInt(5);
        Row.SetModified(false);
        EXPECT_TRUE(Row.Items(C.Amount->Position())->LastModified());
      }
      Row.Reset();
      Case.Check(C, Row);
      // Amount had been marked by the writes before the first reset and perhaps again after the
      // change; in the end no mark remains.
      EXPECT_FALSE(Row.Items(C.Amount->Position())->Modified());
    }
  }
}

TEST(RowReset, ANewRowBoundToAnotherBufferReadsThatBuffer) {
  struct TCase {
    const char* What;
    // Runs between making the row and binding the other buffer.
    std::function<void(TStoredColumns&, TTestRow&)> Before;
  };
  const TCase Cases[] = {
      {"nothing", [](TStoredColumns&, TTestRow&) {}},
      {"a value written", [](TStoredColumns& C, TTestRow& Row) { Row.Items(C.Id->Position())->SetAsInteger(7); }},
      {"a text's contents loaded",
       [](TStoredColumns& C, TTestRow& Row) {
         Row.Items(C.Name->Position())->SetAsString(u"Anna");
         ASSERT_EQ(Row.Items(C.Name->Position())->BlobStream()->Size(), 4);
       }},
      {"the layout moved", [](TStoredColumns& C, TTestRow&) { C.Name->SetLength(20); }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TStoredColumns C;
    TTestRow Row(csAnsi, C.Columns);
    Case.Before(C, Row);
    // Made after the change, so the other row already follows the moved layout, and the bound
    // buffer agrees with the column list.
    TTestRow Other(csAnsi, C.Columns);
    Other.Items(C.Id->Position())->SetAsInteger(41);
    Other.Items(C.Name->Position())->SetAsString(u"Bob");
    Other.Items(C.Amount->Position())->SetAsLargeInt(-9);
    // Binding counts as a reset: flags, the copy of the text and the slots found in the first
    // buffer all have to go.
    Row.SetBufferStream(&Other.Buffer);
    EXPECT_FALSE(Row.Modified());
    for (int32_t I = 0; I < Row.Count(); ++I) EXPECT_FALSE(Row.Items(I)->Modified()) << I;
    EXPECT_EQ(Row.Items(C.Id->Position())->AsInteger(), 41);
    EXPECT_EQ(Row.Items(C.Name->Position())->AsString(), u"Bob");
    EXPECT_EQ(Row.Items(C.Name->Position())->BlobStream()->Size(), 3);
    EXPECT_EQ(Row.Items(C.Amount->Position())->AsLargeInt(), -9);
    // Writes go to the bound buffer, not the row's first one.
    Row.Items(C.Amount->Position())->SetAsLargeInt(12);
    // The other row sees the 12 through its own value, because both rows now work on the same
    // bytes.
    EXPECT_EQ(Other.Items(C.Amount->Position())->AsLargeInt(), 12);
    EXPECT_TRUE(Row.Modified());
  }
}

TEST(Columns, TheLayoutCountMovesWithEveryChangeOfAPlaceASizeOrAFlagOfAColumn) {
  struct {
    const char* What;
    std::function<void(TSampleColumns&)> Change;
    bool Moves;
  } const Cases[] = {
      {"length", [](TSampleColumns& S) { S.Name->SetLength(12); }, true},
      {"data type", [](TSampleColumns& S) { S.Amount->SetDataType(dtBigInt); }, true},
      {"computed", [](TSampleColumns& S) { S.Amount->SetComputed(true); }, true},
      {"generated", [](TSampleColumns& S) { S.Amount->SetGenerated(true); }, true},
      {"ID", [](TSampleColumns& S) { S.Amount->SetID(-1); }, true},
      {"added", [](TSampleColumns& S) { AddColumn(S.Columns, u"More", dtInteger); }, true},
      {"deleted", [](TSampleColumns& S) { S.Columns.Delete(cCode); }, true},
      {"character set", [](TSampleColumns& S) { S.Columns.SetCharacterSet(csUnicode); }, true},
      {"name", [](TSampleColumns& S) { S.Amount->SetName(u"Sum"); }, false},
  };
  for (const auto& Case : Cases) {
    TSampleColumns S(csAnsi);
    // The count is not tied to one list, so it is taken after S has been built; adding its columns
    // moves the count as well.
    const uint32_t Before = ColumnLayoutEpoch();
    Case.Change(S);
    // Only a difference counts, not its size. A name takes part in neither offsets nor flags, so
    // changing it must not make rows work out their slots again.
    EXPECT_EQ(ColumnLayoutEpoch() != Before, Case.Moves) << Case.What;
  }
}

class TSharedExpr : public TKVRExpr {
 public:
  // Turns the holder into one that only points at a tree owned elsewhere, so it must be cleared or
  // discarded before the owner frees the tree.
  bool OwnsTokens() const override { return false; }
};

TEST(Expr, OwningHolderCopiesAndReferencingHolderPoints) {
  int Calls = 0;
  TTestToken Token([&](TKVRRowValues&, TKVRValue&) { ++Calls; });
  TKVRExpr Owned;
  Owned.SetTokens(&Token);
  ASSERT_NE(Owned.Tokens(), nullptr);
  // An owning holder makes its own copy, so the local Token may change or go away without
  // affecting it.
  EXPECT_NE(Owned.Tokens(), &Token);
  TSharedExpr Shared;
  Shared.Assign(Owned, true);
  // The referencing holder shares the very nodes of the owner instead of copying them.
  EXPECT_EQ(Shared.Tokens(), Owned.Tokens());
  TSharedExpr Untouched;
  Untouched.Assign(Owned, false);
  // With false as the second argument references are not copied, and a holder that cannot own a
  // tree is left with none.
  EXPECT_EQ(Untouched.Tokens(), nullptr);
  Shared.Clear();
  EXPECT_EQ(Shared.Tokens(), nullptr);
  EXPECT_NE(Owned.Tokens(), nullptr);  // clearing a reference leaves the tree to its owner
  Owned.SetTokens(Owned.Tokens());     // its own tree again: kept, not freed
  ASSERT_NE(Owned.Tokens(), nullptr);
  EXPECT_EQ(Owned.TypeName(), u"expression");
}

TEST(Expr, OwningHolderTakesAPartOfItsOwnTree) {
  // A chain 1 -> 2 -> 3 through the left operands, labelled by token ID.
  auto Chain = [](int Label, std::unique_ptr<TKVRExprToken> Child) {
    auto Node = std::make_unique<TKVRExprToken>();
    Node->SetTokenID(Label);
    // The parent takes ownership of its child, so freeing the root frees the whole chain.
    Node->SetLeftToken(std::move(Child));
    return Node;
  };
  auto Tree = Chain(1, Chain(2, Chain(3, nullptr)));
  TKVRExpr Holder;
  Holder.SetTokens(Tree.get());
  // The holder's own copy of the chain, which is what the next call takes a part from; Tree
  // remains a separate chain.
  TKVRExprToken* Root = Holder.Tokens();
  Holder.SetTokens(Root->LeftToken());  // freed with the old tree only after it is copied
  TKVRExprToken* NewRoot = Holder.Tokens();
  ASSERT_NE(NewRoot, nullptr);
  EXPECT_EQ(NewRoot->TokenID(), 2);
  // Node 2 is a root now. A link still leading up to node 1 would point into the tree that has
  // been freed.
  EXPECT_EQ(NewRoot->UpperToken(), nullptr);
  ASSERT_NE(NewRoot->LeftToken(), nullptr);
  EXPECT_EQ(NewRoot->LeftToken()->TokenID(), 3);
  // The links upwards have to be set within the copy, not taken over from the nodes that were
  // copied.
  EXPECT_EQ(NewRoot->LeftToken()->UpperToken(), NewRoot);
  EXPECT_EQ(NewRoot->LeftToken()->LeftToken(), nullptr);
}

// A text or an integer set through SetAsString / SetAsInteger leaves the row as the raw write of the
// column's own type followed by SetNullFlag(false) leaves it: the same bytes and the same marks (the
// value, the row, the computed column that reads it), from NULL or over an earlier value, in either
// character set; a text too long for its slot is refused by both before anything changes.
TEST(RowWrites, ASetLeavesTheRowAsARawWriteAndANullFlagDo) {
  enum { wRowID, wName, wCode, wCount, wTwice, wShort };
  using TAction = std::function<void(TKVRValue&)>;
  // These four make a write from its datum. They capture by value because the actions are stored
  // in the table and run long after the argument has gone.
  auto Text = [](std::u16string T) { return TAction([T](TKVRValue& V) { V.SetAsString(T); }); };
  auto RawText = [](std::u16string T) { return TAction([T](TKVRValue& V) { V.WriteRawString(T); }); };
  auto Integer = [](int32_t I) { return TAction([I](TKVRValue& V) { V.SetAsInteger(I); }); };
  auto RawInteger = [](int32_t I) { return TAction([I](TKVRValue& V) { V.WriteRawInteger(I); }); };
  struct TWrite {
    int32_t Column;
    TAction Set;
    TAction Raw;
  };
  // Each pair has to leave the same row. The fourth is two characters too long and is refused, and
  // the last two convert: the text 42 into an Integer, the Integer 99 into a text.
  const std::vector<TWrite> Writes = {
      {wName, Text(u"Anna"), RawText(u"Anna")},
      {wName, Text(u""), RawText(u"")},
      {wName, Text(u"ABCDEFGHIJ"), RawText(u"ABCDEFGHIJ")},
      {wName, Text(u"ABCDEFGHIJKL"), RawText(u"ABCDEFGHIJKL")},
      {wName, Text(u"  x  "), RawText(u"  x  ")},
      {wCode, Text(u"AB"), RawText(u"AB")},
      {wCount, Integer(7), RawInteger(7)},
      {wCount, Integer(-1), RawInteger(-1)},
      {wRowID, Integer(12), RawInteger(12)},
      {wShort, Integer(3), [](TKVRValue& V) { V.WriteRawSmallInt(3); }},
      {wCount, Text(u"42"), RawInteger(42)},
      {wName, Integer(99), RawText(u"99")},
  };
  for (const int32_t CharacterSet : {csAnsi, csUnicode}) {
    TKVRColumns Columns(CharacterSet);
    AddColumn(Columns, u"__RowID", dtInteger)->SetHidden(true);
    AddColumn(Columns, u"Name", dtCharacter, subVarLength, 10);
    AddColumn(Columns, u"Code", dtCharacter, subFixedLength, 5);
    TKVRColumn* Count = AddColumn(Columns, u"Count", dtInteger);
    TKVRColumn* Twice = AddColumn(Columns, u"Twice", dtInteger);
    AddColumn(Columns, u"Short", dtSmallInt);
    Twice->SetComputed(true);
    TTestToken Doubled(
        [](TKVRRowValues& Row, TKVRValue& Result) { Result.SetAsInteger(Row.Items(wCount)->AsInteger() * 2); });
    Twice->ComputeExpr().SetTokens(&Doubled);
    // Makes Twice follow Count, so that its mark can be compared after either way of writing.
    Count->AddReferencingColumn(Twice);
    for (size_t W = 0; W < Writes.size(); ++W) {
      for (const bool Earlier : {false, true}) {
        SCOPED_TRACE(testing::Message() << "character set " << CharacterSet << ", write " << W
                                        << (Earlier ? " over a value" : " from NULL"));
        const TWrite& Write = Writes[W];
        TTestRow Set(CharacterSet, Columns);
        TTestRow Raw(CharacterSet, Columns);
        for (TTestRow* Row : {&Set, &Raw}) {
          if (Earlier) {
            Row->Items(wName)->SetAsString(u"Zed");
            Row->Items(wCode)->SetAsString(u"QRSTU");
            Row->Items(wCount)->SetAsInteger(5);
            Row->Items(wRowID)->SetAsInteger(1);
            Row->Items(wShort)->SetAsInteger(2);
          }
          // The preparing writes marked their columns; clearing the flags leaves only the marks of
          // the write under test, with the earlier state kept as the previous flag.
          Row->SetModified(false);
        }
        TKVRRowValue& Target = *Set.Items(Write.Column);
        TKVRRowValue& Other = *Raw.Items(Write.Column);
        const int32_t SetError = ErrorCodeOf([&] { Write.Set(Target); });
        const int32_t RawError = ErrorCodeOf([&] {
          Write.Raw(Other);
          // Completes the raw write. When the raw writer throws, this line is not reached, so a
          // refused text leaves the NULL flag as it was.
          Other.SetNullFlag(false);
        });
        EXPECT_EQ(SetError, RawError);
        // After a refused write this also shows that neither row was touched, as both began with
        // the same bytes.
        EXPECT_EQ(HexOf(Set.Buffer), HexOf(Raw.Buffer));
        EXPECT_EQ(Set.Modified(), Raw.Modified());
        for (int32_t I = 0; I < Set.Count(); ++I) {
          EXPECT_EQ(Set.Items(I)->Modified(), Raw.Items(I)->Modified()) << "column " << I;
          EXPECT_EQ(Set.Items(I)->Null(), Raw.Items(I)->Null()) << "column " << I;
        }
        if (SetError == 0) {
          EXPECT_FALSE(Target.Null());
          EXPECT_TRUE(Target.Modified());
          // The computed column is marked by a write to Count and by no other.
          EXPECT_EQ(Set.Items(wTwice)->Modified(), Write.Column == wCount);
        }
        // Once cleared, both rows hold the same flags.
        Set.SetModified(false);
        Raw.SetModified(false);
        for (int32_t I = 0; I < Set.Count(); ++I)
          EXPECT_EQ(Set.Items(I)->LastModified(), Raw.Items(I)->LastModified()) << "column " << I;
      }
    }
  }
}

}  // namespace
}  // namespace kvr
