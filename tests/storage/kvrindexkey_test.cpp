/*
 * Checks how index keys are stored on a page, moved over and compared. A test describes an index
 * with TTestIndex, lets TTestKeyPage build a page from entry callbacks, then either compares raw
 * bytes or attaches a TKVRIndexKey with SetIndexPage and positions it before reading. The same
 * column values also live off the page in TKVRContainedIndexKeyValues, which serve as search
 * values and as the reference side of comparisons. Orderings are checked along several routes,
 * value by value and through a captured operand, and these must agree.
 */
#include "engine/storage/kvrindexkey.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrbitmap.h"
#include "engine/base/kvrerror.h"
#include "tests/storage/index_fixtures.h"

namespace kvr::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Ignore-case collation of the English locale.
constexpr int32_t IgnoreCaseEnglish = 1033 | (1 << 20);

// One column type with one value and the bytes expected for it. CharacterSet matters only for
// character columns, where it decides whether a character takes one byte or two.
struct TKeyBytesCase {
  const char* Name;
  int32_t CharacterSet;
  TTestColumnType Type;
  std::function<void(TKVRValue&)> Set;
  Bytes Slot;  // the flag byte and the value, as stored
};

class IndexKeyBytes : public ::testing::TestWithParam<TKeyBytesCase> {};

// Builds a unique single-column page with one entry and reads the page memory directly, so a fault
// shared by the key's writer and reader cannot hide. The entry starts at offset 11, right behind
// the page header.
TEST_P(IndexKeyBytes, SlotHoldsFlagThenValue) {
  const TKeyBytesCase& Case = GetParam();
  TTestIndex Index(Case.CharacterSet, {Case.Type}, {}, true);
  TTestKeyPage Page(*Index.Def);
  Page.Build({TTestEntry{[&](TKVRIndexKey& Key) { Case.Set(*Key.Items(0)); }, {{0, 77}}}});
  const int32_t KeySize = Index.Def->KeySize();
  // The column's Size leaves out the flag byte, so a one-column key is one byte longer. For a
  // VARCHAR(4) in the one-byte set that is 1 flag byte, 2 count bytes and 4 characters, 7 in all.
  EXPECT_EQ(KeySize, Index.Def->Columns(0).Size + 1);
  // Stops the test before the comparison below if the expected bytes would run out of the key and
  // into the Number behind it.
  ASSERT_LE(static_cast<int32_t>(Case.Slot.size()), KeySize);
  EXPECT_EQ(Page.Bytes(11, static_cast<int32_t>(Case.Slot.size())), Case.Slot);
  // A unique entry ends with its Number.
  EXPECT_EQ(Page.Bytes(11 + KeySize, 4), (Bytes{77, 0, 0, 0}));
}

// Multi-byte values are stored low byte first: 258 is 0x0102 and gives 2, 1, while the raw
// currency 15000 is 0x3A98 and gives 0x98, 0x3A. Variable-length values carry a two-byte count
// after the flag and are cut to the column length, so 'abcdef' in four characters stores count 4
// and 'abcd'. Fixed-length characters have no count and are filled with blanks. A NULL integer is
// zero in the flag and in all four value bytes.
INSTANTIATE_TEST_SUITE_P(
    Types, IndexKeyBytes,
    ::testing::Values(
        TKeyBytesCase{"VarcharCut", csAnsi, {dtCharacter, subVarLength, 4},
                      [](TKVRValue& V) { V.SetAsString(u"abcdef"); }, {1, 4, 0, 'a', 'b', 'c', 'd'}},
        TKeyBytesCase{"CharPadded", csAnsi, {dtCharacter, subFixedLength, 4},
                      [](TKVRValue& V) { V.SetAsString(u"ab"); }, {1, 'a', 'b', ' ', ' '}},
        TKeyBytesCase{"UnicodeVarchar", csUnicode, {dtCharacter, subVarLength, 3},
                      [](TKVRValue& V) { V.SetAsString(u"xyz"); }, {1, 3, 0, 'x', 0, 'y', 0, 'z', 0}},
        TKeyBytesCase{"UnicodeCharPadded", csUnicode, {dtCharacter, subFixedLength, 2},
                      [](TKVRValue& V) { V.SetAsString(u"q"); }, {1, 'q', 0, ' ', 0}},
        TKeyBytesCase{"VarbinaryCut", csAnsi, {dtByte, subVarLength, 3},
                      [](TKVRValue& V) { V.SetAsBytes(TKVRBytes{1, 2, 3, 4}); }, {1, 3, 0, 1, 2, 3}},
        TKeyBytesCase{"Boolean", csAnsi, {dtBoolean}, [](TKVRValue& V) { V.SetAsBoolean(true); }, {1, 1}},
        TKeyBytesCase{"SmallInt", csAnsi, {dtSmallInt}, [](TKVRValue& V) { V.SetAsSmallInt(258); }, {1, 2, 1}},
        TKeyBytesCase{"Integer", csAnsi, {dtInteger}, [](TKVRValue& V) { V.SetAsInteger(-2); },
                      {1, 0xFE, 0xFF, 0xFF, 0xFF}},
        TKeyBytesCase{"Date", csAnsi, {dtDate}, [](TKVRValue& V) { V.SetAsDate(0x0B0A09); }, {1, 9, 10, 11, 0}},
        TKeyBytesCase{"BigInt", csAnsi, {dtBigInt},
                      [](TKVRValue& V) { V.SetAsLargeInt(0x0102030405060708LL); }, {1, 8, 7, 6, 5, 4, 3, 2, 1}},
        TKeyBytesCase{"Double", csAnsi, {dtFloat}, [](TKVRValue& V) { V.SetAsDouble(1.0); },
                      {1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        TKeyBytesCase{"CurrencyTimes10000", csAnsi, {dtDecimal, 0, 0, 2},
                      [](TKVRValue& V) { V.SetAsCurrency(Currency::FromRaw(15000)); },
                      {1, 0x98, 0x3A, 0, 0, 0, 0, 0, 0}},
        TKeyBytesCase{"YearMonthIntervalInt32", csAnsi, {dtYearMonthInterval},
                      [](TKVRValue& V) { V.WriteRawInteger(14); V.SetNullFlag(false); }, {1, 14, 0, 0, 0}},
        TKeyBytesCase{"DayTimeIntervalInt64", csAnsi, {dtDayTimeInterval},
                      [](TKVRValue& V) { V.WriteRawLargeInt(0x10000000FLL); V.SetNullFlag(false); },
                      {1, 0x0F, 0, 0, 0, 1, 0, 0, 0}},
        TKeyBytesCase{"Null", csAnsi, {dtInteger}, [](TKVRValue& V) { V.SetNull(true); }, {0, 0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<TKeyBytesCase>& Info) { return std::string(Info.param.Name); });

// An entry's key assigned from search values, as an insert fills it, holds the bytes the general
// assignment writes, and reads back the source's value: each integer, date and time width, NULL over a
// slot flagged non-NULL, a value of another type converted, and a type the assignment only converts.
TEST(IndexKey, AKeyAssignedFromValuesHoldsWhatTheGeneralAssignmentWrites) {
  // KeyType and SourceType are separate so that a case can force a conversion, as
  // IntegerIntoBigInt does when it widens -5 from four bytes to eight.
  struct TCase {
    const char* Name;
    int32_t KeyType;
    int32_t SourceType;
    std::function<void(TKVRValue&)> Set;
  };
  const TCase Cases[] = {
      {"SmallInt", dtSmallInt, dtSmallInt, [](TKVRValue& V) { V.SetAsSmallInt(-300); }},
      {"Integer", dtInteger, dtInteger, [](TKVRValue& V) { V.SetAsInteger(0x01020304); }},
      {"Date", dtDate, dtDate, [](TKVRValue& V) { V.SetAsDate(0x0B0A09); }},
      {"Time", dtTime, dtTime, [](TKVRValue& V) { V.SetAsTime(45296789); }},
      {"BigInt", dtBigInt, dtBigInt, [](TKVRValue& V) { V.SetAsLargeInt(-0x0102030405060708LL); }},
      {"TimeStamp", dtTimeStamp, dtTimeStamp, [](TKVRValue& V) { V.SetAsTimeStamp(63000000000123LL); }},
      {"Null", dtInteger, dtInteger, [](TKVRValue& V) { V.SetNull(true); }},
      {"IntegerIntoBigInt", dtBigInt, dtInteger, [](TKVRValue& V) { V.SetAsInteger(-5); }},
      {"Float", dtFloat, dtFloat, [](TKVRValue& V) { V.SetAsDouble(2.5); }},
  };
  // Each case runs twice, once on the slot as the page builder hands it over and once with the
  // flag already set to non-NULL. The second run matters for the Null case, where the assignment
  // itself has to reset the flag.
  for (const TCase& C : Cases)
    for (const bool Flagged : {false, true}) {
      SCOPED_TRACE(std::string(C.Name) + (Flagged ? ", slot flagged before" : ""));
      // The source gets an index of its own because its column type may differ from the key's.
      TTestIndex SourceIndex(csAnsi, {{C.SourceType}}, {}, true);
      TKVRContainedIndexKeyValues Source(csAnsi, *SourceIndex.Def);
      C.Set(*Source.Items(0));
      TTestIndex Index(csAnsi, {{C.KeyType}}, {}, true);
      // Builds a fresh page with the same entry and varies only the assignment, so any difference
      // in bytes comes from that call. The page is held by unique_ptr because it has to outlive
      // the lambda at a fixed address for SetIndexPage.
      auto Built = [&](bool General) {
        auto Page = std::make_unique<TTestKeyPage>(*Index.Def);
        Page->Build({TTestEntry{[&](TKVRIndexKey& Key) {
                                  TKVRValue& Value = *Key.Items(0);
                                  if (Flagged) Value.SetNullFlag(false);
                                  // The qualified call TKVRValue::Assign switches off virtual
                                  // dispatch and runs the base class version, even though the
                                  // object is a key value. The plain call in the other branch runs
                                  // the override, if the value's class has one.
                                  if (General)
                                    Value.TKVRValue::Assign(*Source.Items(0));
                                  else
                                    Value.Assign(*Source.Items(0));
                                },
                                {{0, 7}}}});
        return Page;
      };
      const std::unique_ptr<TTestKeyPage> Assigned = Built(false);
      // The whole page is compared, not just the slot, so a write that strays into the Number
      // behind the key shows up too.
      EXPECT_EQ(Assigned->Bytes(0, Assigned->Stream.Size()), Built(true)->Bytes(0, Assigned->Stream.Size()));
      TKVRIndexKey Key(csAnsi, *Index.Def);
      Key.SetIndexPage(Assigned.get());
      Key.First();
      TKVRValue& Read = *Key.Items(0);
      ASSERT_EQ(Read.IsNull(), Source.Items(0)->IsNull());
      // Comparing as text lets a source and a key of different types be checked against each
      // other: the integer -5 and the big integer -5 read the same. A NULL has no value to
      // compare, so the flag check above is enough for it.
      if (!Read.IsNull()) {
        EXPECT_EQ(Read.AsString(), Source.Items(0)->AsString());
      }
    }
}

// The indexed column is a CLOB, but the key holds a single word as variable-length text of at most
// five characters, the last argument given to the index. The column therefore reports dtCharacter
// instead of the large object type.
TEST(IndexKey, TextIndexKeyIsOneWordSlot) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    SCOPED_TRACE(CharacterSet);
    TTestIndex Index(CharacterSet, {{dtLargeObject, subCLOB}}, {}, false, itTextIndex, 5);
    const int32_t Width = CharacterWidth(CharacterSet);
    // The 3 is the flag byte plus the two-byte count, so the key takes 8 bytes with one-byte
    // characters and 13 with two-byte ones.
    EXPECT_EQ(Index.Def->KeySize(), 5 * Width + 3);
    EXPECT_EQ(Index.Def->Columns(0).DataType, dtCharacter);
    TTestKeyPage Page(*Index.Def);
    Page.Build({TTestEntry{[](TKVRIndexKey& Key) { Key.Items(0)->SetAsString(u"helloworld"); }, {{4, 9}}}});
    // The count is in characters, not bytes: it stays 5 in the Unicode run, although ten bytes
    // follow it. 'helloworld' is cut to its first five characters.
    Bytes Expected = {1, 5, 0};
    for (char C : std::string("hello")) {
      Expected.push_back(static_cast<uint8_t>(C));
      if (Width == 2) Expected.push_back(0);
    }
    EXPECT_EQ(Page.Bytes(11, Index.Def->KeySize()), Expected);
    TKVRIndexKey Key(CharacterSet, *Index.Def);
    Key.SetIndexPage(&Page);
    Key.First();
    EXPECT_EQ(Key.Items(0)->AsString(), u"hello");
  }
}

// A non-unique page of one entry (INTEGER 7, VARCHAR(4) 'ab') with two rows, byte for byte.
TEST(IndexKey, NonUniqueEntryAndRowsByteForByte) {
  // The key is 5 bytes for the integer and 7 for the text, 12 together. A non-unique entry then
  // adds a two-byte row count and eight bytes per row, so two rows bring the page to 11 + 12 + 2 +
  // 16 = 41 bytes.
  TTestIndex Index(csAnsi, {{dtInteger}, {dtCharacter, subVarLength, 4}});
  ASSERT_EQ(Index.Def->KeySize(), 12);
  TTestKeyPage Page(*Index.Def);
  Page.Build({TTestEntry{[](TKVRIndexKey& Key) {
                           Key.Items(0)->SetAsInteger(7);
                           Key.Items(1)->SetAsString(u"ab");
                         },
                         {{5, 12}, {9, 40}}}});
  const Bytes Expected = {
      0, 0,    0, 0, 0, 0, 0,   0,   0,   0, 0,  // header (not written by keys)
      1, 7,    0, 0, 0, 1, 2,   0,   'a', 'b', 0, 0,  // key
      2, 0,                                    // RowCount
      5, 0,    0, 0, 12, 0, 0, 0,              // row: RowID 5, Number 12
      9, 0,    0, 0, 40, 0, 0, 0};             // row: RowID 9, Number 40
  EXPECT_EQ(Page.Bytes(0, Page.Stream.Size()), Expected);

  // Reads the page back through a second key object that took no part in writing it, so the values
  // can only come from the page bytes.
  TKVRIndexKey Key(csAnsi, *Index.Def);
  Key.SetIndexPage(&Page);
  Key.First();
  EXPECT_EQ(Key.Items(0)->AsInteger(), 7);
  EXPECT_EQ(Key.Items(1)->AsString(), u"ab");
  EXPECT_EQ(Key.Items(1)->Length(), 2);
  EXPECT_EQ(Key.RowCount(), 2);
  EXPECT_EQ(Key.RowID(), 5);
  EXPECT_EQ(Key.Number(), 12);
  // Next steps through the rows of the entry before it looks for another entry. With two rows in
  // the only entry it succeeds once, then returns false and leaves the key on the last row instead
  // of moving past it.
  ASSERT_TRUE(Key.Next());
  EXPECT_EQ(Key.RowID(), 9);
  EXPECT_EQ(Key.Number(), 40);
  EXPECT_FALSE(Key.Next());
  EXPECT_EQ(Key.RowIndex(), 1);
}

// The padding is part of the value read back: two characters went in, but both the text and the
// Length cover the full four of the column.
TEST(IndexKey, FixedCharReadsBackBlankPadded) {
  TTestIndex Index(csAnsi, {{dtCharacter, subFixedLength, 4}}, {}, true);
  TTestKeyPage Page(*Index.Def);
  Page.Build({TTestEntry{[](TKVRIndexKey& Key) { Key.Items(0)->SetAsString(u"ab"); }, {{0, 1}}}});
  TKVRIndexKey Key(csAnsi, *Index.Def);
  Key.SetIndexPage(&Page);
  Key.First();
  EXPECT_EQ(Key.Items(0)->AsString(), u"ab  ");
  EXPECT_EQ(Key.Items(0)->Length(), 4);
}

TEST(IndexKey, DamagedCountRaisesInsteadOfReadingPastTheSlot) {
  TTestIndex Index(csAnsi, {{dtCharacter, subVarLength, 4}});
  TTestKeyPage Page(*Index.Def);
  Page.Build({TTestEntry{[](TKVRIndexKey& Key) { Key.Items(0)->SetAsString(u"ab"); }, {{1, 1}}}});
  // Offset 12 is the 11 header bytes plus the flag byte, so this changes the low byte of the count
  // from 2 to 200 in a column that holds four characters.
  Page.Stream.Memory()[12] = 200;  // the Word count after the flag byte
  TKVRIndexKey Key(csAnsi, *Index.Def);
  Key.SetIndexPage(&Page);
  Key.First();
  // Positioning on the entry with First does not raise. The count is checked when the value is
  // read, so the exception comes from AsString.
  EXPECT_THROW(Key.Items(0)->AsString(), EKVRException);
}

// A unique entry stores only the key and a Number, with no room for a row count or a RowID. The
// getters answer with fixed values and the setters must leave the page alone, because writing at a
// place meant for a row would hit the Number or the next entry.
TEST(IndexKey, UniqueKeyReportsRowCountOneAndRowIDZero) {
  TTestIndex Index(csAnsi, {{dtInteger}}, {}, true);
  TTestKeyPage Page(*Index.Def);
  Page.Build({TTestEntry{[](TKVRIndexKey& Key) { Key.Items(0)->SetAsInteger(3); }, {{0, 21}}},
              TTestEntry{[](TKVRIndexKey& Key) { Key.Items(0)->SetAsInteger(4); }, {{0, 22}}}});
  // Snapshot of the whole page, taken so that the two setter calls below can be shown to change no
  // byte.
  const Bytes Before = Page.Bytes(0, Page.Stream.Size());
  TKVRIndexKey Key(csAnsi, *Index.Def);
  Key.SetIndexPage(&Page);
  Key.First();
  EXPECT_EQ(Key.RowCount(), 1);
  EXPECT_EQ(Key.RowID(), 0);
  EXPECT_EQ(Key.RowIDPageOffset(), 0);
  Key.SetRowID(99);
  Key.SetRowCount(5);
  EXPECT_EQ(Page.Bytes(0, Page.Stream.Size()), Before);
  EXPECT_EQ(Key.RowID(), 0);
  EXPECT_EQ(Key.RowCount(), 1);
  // With no RowID to compare, the search reports a match for a RowID that was never stored.
  EXPECT_EQ(Key.SearchRow(1234), 0);
  EXPECT_EQ(Key.Number(), 21);
  ASSERT_TRUE(Key.Next());
  EXPECT_EQ(Key.Number(), 22);
  // The second entry starts one entry length after the header: 5 bytes of integer key plus 4 bytes
  // of Number.
  EXPECT_EQ(Key.PageOffset(), 11 + 9);
}

// Three entries (keys 10, 20, 30) whose rows' Numbers run 30 50 | 10 | 20 40 60 in index order.
class IndexKeyNavigation : public ::testing::Test {
 protected:
  IndexKeyNavigation() : Index(csAnsi, {{dtInteger}}), Page(*Index.Def), Key(csAnsi, *Index.Def) {
    // The inner lambda copies V because it runs later, inside Build, when the parameter of the
    // outer lambda is gone.
    auto Value = [](int32_t V) { return [V](TKVRIndexKey& K) { K.Items(0)->SetAsInteger(V); }; };
    Page.Build({TTestEntry{Value(10), {{3, 30}, {5, 50}}}, TTestEntry{Value(20), {{1, 10}}},
                TTestEntry{Value(30), {{2, 20}, {4, 40}, {6, 60}}}});
    Key.SetIndexPage(&Page);
  }
  // Members are constructed in the order declared here, whatever the initializer list says. Page
  // and Key both take *Index.Def, so Index has to stay first.
  TTestIndex Index;
  TTestKeyPage Page;
  TKVRIndexKey Key;
};

// An entry compared where it lies answers what the key moved there answers, and leaves the key where
// it was; a search the page cannot read in place (a text key) moves the key to the entry instead.
TEST_F(IndexKeyNavigation, AnEntryComparedInPlaceAnswersAsTheKeyMovedThere) {
  TKVRIndexKey Reference(csAnsi, *Index.Def);
  Reference.SetIndexPage(&Page);
  // The searched values hit each stored key, fall between neighbours and lie outside both ends, so
  // less, equal and greater all occur.
  for (const int32_t Searched : {5, 10, 15, 20, 25, 30, 35}) {
    TKVRContainedIndexKeyValues Search(csAnsi, *Index.Def);
    Search.Items(0)->SetAsInteger(Searched);
    TKVRIndexKey::TFixedOperand Operand;
    Key.CaptureOperand(Search, Operand);
    ASSERT_TRUE(Operand.Usable);
    for (int32_t Entry = 0; Entry < Page.KeyCount(); ++Entry) {
      SCOPED_TRACE(testing::Message() << "searched " << Searched << ", entry " << Entry);
      // Parks the key on Number 40, on an entry and a row that are neither first in their range,
      // so that any movement made by the comparison shows in the three position checks below.
      Key.MoveTo(2);
      Key.MoveToRow(1);
      Reference.MoveTo(Entry);
      // The reference key is really moved to the entry and compared value by value, which gives
      // the in-place result something independent to match.
      EXPECT_EQ(Key.CompareOperandOfEntry(Operand, Entry, Search, 0, false), Reference.Compare(Search, 0, false));
      EXPECT_EQ(Key.KeyIndex(), 2);
      EXPECT_EQ(Key.RowIndex(), 1);
      EXPECT_EQ(Key.Number(), 40);
    }
  }
  TTestIndex TextIndex(csAnsi, {{dtCharacter, subVarLength, 10}});
  TTestKeyPage TextPage(*TextIndex.Def);
  auto Text = [](const char16_t* V) { return [V](TKVRIndexKey& K) { K.Items(0)->SetAsString(V); }; };
  TextPage.Build({TTestEntry{Text(u"ab"), {{1, 1}}}, TTestEntry{Text(u"cd"), {{2, 2}, {3, 3}}}});
  TKVRIndexKey TextKey(csAnsi, *TextIndex.Def);
  TextKey.SetIndexPage(&TextPage);
  TextKey.First();
  TKVRContainedIndexKeyValues Search(csAnsi, *TextIndex.Def);
  Search.Items(0)->SetAsString(u"bc");
  TKVRIndexKey::TFixedOperand Operand;
  TextKey.CaptureOperand(Search, Operand);
  // A text search value cannot be captured, so CompareOperandOfEntry has to move the key and
  // compare step by step. Callers therefore cannot count on the key's position being kept unless
  // Usable is true.
  ASSERT_FALSE(Operand.Usable);
  // The result describes the entry relative to the search: 'cd' is above 'bc' and gives 1, 'ab' is
  // below it and gives -1. The key ends on the first row of the compared entry, which is Number 2
  // here.
  EXPECT_EQ(TextKey.CompareOperandOfEntry(Operand, 1, Search, 0, false), 1);
  EXPECT_EQ(TextKey.KeyIndex(), 1);
  EXPECT_EQ(TextKey.Number(), 2);
  EXPECT_EQ(TextKey.CompareOperandOfEntry(Operand, 0, Search, 0, false), -1);
  EXPECT_EQ(TextKey.KeyIndex(), 0);
}

// Walks the page in both directions through one key. The end of one entry leads into the first row
// of the next going forward, and into the last row of the previous one going back.
TEST_F(IndexKeyNavigation, NextAndPriorVisitEveryRowInOrder) {
  Key.First();
  // The first Number is taken before the loop because Next moves before anything is read. The
  // backward list starts the same way, from the last row, where the failed Next left the key.
  std::vector<int32_t> Forward = {Key.Number()};
  while (Key.Next()) Forward.push_back(Key.Number());
  EXPECT_EQ(Forward, (std::vector<int32_t>{30, 50, 10, 20, 40, 60}));
  EXPECT_EQ(Key.KeyIndex(), 2);
  EXPECT_EQ(Key.RowIndex(), 2);
  std::vector<int32_t> Backward = {Key.Number()};
  while (Key.Prior()) Backward.push_back(Key.Number());
  EXPECT_EQ(Backward, (std::vector<int32_t>{60, 40, 20, 10, 50, 30}));
  EXPECT_EQ(Key.KeyIndex(), 0);
  EXPECT_EQ(Key.RowIndex(), 0);

  // The stepped offsets equal the ones computed from the position.
  Key.Last();
  EXPECT_EQ(Key.Number(), 60);
  // Next and Prior may carry the offsets along step by step, while MoveTo and LastRow jump
  // straight to a position. Comparing two keys that reached the same row by different routes would
  // expose a drift between the two.
  TKVRIndexKey Other(csAnsi, *Index.Def);
  Other.SetIndexPage(&Page);
  Other.MoveTo(2);
  Other.LastRow();
  EXPECT_EQ(Other.PageOffset(), Key.PageOffset());
  EXPECT_EQ(Other.RowIDPageOffset(), Key.RowIDPageOffset());
  // Moves away first, so that MoveToKey has to take over both the entry and the row from Key to
  // reach Number 60.
  Other.MoveTo(0);
  Other.MoveToKey(Key);
  EXPECT_EQ(Other.Number(), 60);
  EXPECT_EQ(Other.Items(0)->AsInteger(), 30);
}

TEST_F(IndexKeyNavigation, SearchRowAndSearchRowForInsert) {
  Key.MoveTo(2);  // rows 2, 4, 6
  // The sign tells how the row compares with the searched RowID: 0 for a match, -1 when the row is
  // below it.
  EXPECT_EQ(Key.SearchRow(4), 0);
  EXPECT_EQ(Key.RowIndex(), 1);
  // Above every row: SearchRow stays on the last row, the insert variant goes one past it.
  EXPECT_EQ(Key.SearchRow(7), -1);
  EXPECT_EQ(Key.RowIndex(), 2);
  EXPECT_EQ(Key.Number(), 60);
  EXPECT_EQ(Key.SearchRowForInsert(7), -1);
  EXPECT_EQ(Key.RowIndex(), 3);
  // The row index is the place a new row would take. RowID 3 belongs between 2 and 4, so the index
  // is 1, the place now held by 4. The result is -1 here as well as past the end, so the sign
  // alone does not tell that the place lies behind the last row.
  EXPECT_EQ(Key.SearchRowForInsert(3), -1);
  EXPECT_EQ(Key.RowIndex(), 1);
  EXPECT_EQ(Key.SearchRowForInsert(1), 1);
  EXPECT_EQ(Key.RowIndex(), 0);
  // The last row itself and a place just before it are not after the last row.
  EXPECT_EQ(Key.SearchRowForInsert(6), 0);
  EXPECT_EQ(Key.RowIndex(), 2);
  Key.SearchRowForInsert(5);
  EXPECT_EQ(Key.RowIndex(), 2);
}

// The bit count limits what is taken: with 45 bits, Numbers 20 and 40 are set and 60 is skipped
// without an error. The key still ends on the last row of the entry.
TEST_F(IndexKeyNavigation, BitmapsTakeRowNumbersWithinTheirBits) {
  TKVRBitmap Bitmap;
  Bitmap.SetBitCount(45);
  Key.MoveTo(2);
  Key.MoveToRow(0);
  Key.SetNextBitmapValue(Bitmap);  // 20, 40; 60 lies above the bit count
  EXPECT_EQ(Key.RowIndex(), 2);
  EXPECT_TRUE(Bitmap.BitSet(20));
  EXPECT_TRUE(Bitmap.BitSet(40));
  TKVRBitmap Prior;
  Prior.SetBitCount(100);
  // Continues from the last row, where the forward call left the key, and runs down to row 0. It
  // stays within the entry, so Number 10 of the entry before is not set.
  Key.SetPriorBitmapValue(Prior);
  EXPECT_EQ(Key.RowIndex(), 0);
  EXPECT_TRUE(Prior.BitSet(20) && Prior.BitSet(40) && Prior.BitSet(60));
  EXPECT_FALSE(Prior.BitSet(10));
}

TEST_F(IndexKeyNavigation, ClearZeroesKeyAndRowID) {
  Key.MoveTo(1);
  EXPECT_FALSE(Key.AnyNull(1));
  // Clears the entry the key stands on, in the page itself: the key becomes NULL and the current
  // row's RowID 0. The neighbouring entry is read afterwards to show that the clearing stops at
  // the entry's end.
  Key.Clear();
  EXPECT_TRUE(Key.Items(0)->Null());
  EXPECT_TRUE(Key.AnyNull(1));
  EXPECT_TRUE(Key.AllNull(1));
  EXPECT_EQ(Key.RowID(), 0);
  EXPECT_EQ(Key.Number(), 10);  // the row's Number stays
  Key.MoveTo(2);
  EXPECT_EQ(Key.Items(0)->AsInteger(), 30);
}

// With no entries a key can still be positioned and read: the index is 0, the offset is that of
// the first entry behind the header, there is no row offset, and the value reads as NULL. Neither
// direction has anywhere to go.
TEST(IndexKey, EmptyPageFirstAndLast) {
  TTestIndex Index(csAnsi, {{dtInteger}});
  TTestKeyPage Page(*Index.Def);
  Page.Build({});
  TKVRIndexKey Key(csAnsi, *Index.Def);
  Key.SetIndexPage(&Page);
  Key.Last();
  EXPECT_EQ(Key.KeyIndex(), 0);
  EXPECT_EQ(Key.RowIDPageOffset(), 0);
  EXPECT_EQ(Key.PageOffset(), 11);
  EXPECT_FALSE(Key.Next());
  EXPECT_FALSE(Key.Prior());
  EXPECT_TRUE(Key.Items(0)->Null());
}

// ---- Order ----

using TSetKey = std::function<void(TKVRIndexKeyValues&)>;

// Keys gives each index column a collation and a descending flag, and an empty list leaves the
// columns ascending with the default collation. Expected is the sign of Left compared with Right.
struct TOrderCase {
  const char* Name;
  std::vector<TTestColumnType> Types;
  std::vector<TTestIndexColumn> Keys;
  TSetKey Left;
  TSetKey Right;
  int32_t Expected;
};

class IndexKeyOrder : public ::testing::TestWithParam<TOrderCase> {};

// Both sides compared as contained search values and as a page key against a contained value.
TEST_P(IndexKeyOrder, ComparesUnderCollationDirectionAndPartialLength) {
  const TOrderCase& Case = GetParam();
  TTestIndex Index(csUnicode, Case.Types, Case.Keys);
  TKVRContainedIndexKeyValues Left(csUnicode, *Index.Def);
  TKVRContainedIndexKeyValues Right(csUnicode, *Index.Def);
  Case.Left(Left);
  Case.Right(Right);
  // A length of 0 means no partial length, so the whole text takes part in the comparison.
  EXPECT_EQ(Left.Compare(Right, 0, false), Case.Expected);

  TTestKeyPage Page(*Index.Def);
  Page.Build({TTestEntry{[&](TKVRIndexKey& Key) {
                           // Copies the values of Left into the page key one by one, so both
                           // comparisons start from the same data.
                           for (int32_t I = 0; I < Left.Count(); ++I) Key.Items(I)->Assign(*Left.Items(I));
                         },
                         {{1, 1}}}});
  TKVRIndexKey Key(csUnicode, *Index.Def);
  Key.SetIndexPage(&Page);
  Key.First();
  EXPECT_EQ(Key.Compare(Right, 0, false), Case.Expected);
  // Read once for a page search, the same values order the same.
  TKVRIndexKey::TFixedOperand Operand;
  Key.CaptureOperand(Right, Operand);
  // Right is passed along with the operand because a text key cannot be captured and is then
  // compared from Right itself. The result has to be the same either way.
  EXPECT_EQ(Key.CompareOperand(Operand, Right, 0, false), Case.Expected);
}

TSetKey Ints(std::vector<int32_t> Values) {
  // Setting the count first is what makes a partial key: one value on a two-column index lowers
  // the count to 1, and the second column drops out of the comparison.
  return [Values](TKVRIndexKeyValues& K) {
    K.SetCount(static_cast<int32_t>(Values.size()));
    for (size_t I = 0; I < Values.size(); ++I) K.Items(static_cast<int32_t>(I))->SetAsInteger(Values[I]);
  };
}
TSetKey NullInt() {
  return [](TKVRIndexKeyValues& K) { K.Items(0)->SetNull(true); };
}
TSetKey Text(std::u16string Value) {
  return [Value](TKVRIndexKeyValues& K) { K.Items(0)->SetAsString(Value); };
}

const std::vector<TTestColumnType> Int1 = {{dtInteger}};
const std::vector<TTestColumnType> Int2 = {{dtInteger}, {dtInteger}};
const std::vector<TTestColumnType> Text1 = {{dtCharacter, subVarLength, 10}};

// NULL sorts below any value, and a descending column reverses that along with everything else, so
// NULL against -5 changes from -1 to 1. In the partial case (1, 9) equals (1), since only the
// shared leading column counts. Under the default collation 'abc' is above 'ABC' by character
// code, and trailing blanks do not count, so 'ab  ' equals 'ab'.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexKeyOrder,
    ::testing::Values(
        TOrderCase{"NullFirst", Int1, {}, NullInt(), Ints({-5}), -1},
        TOrderCase{"NullsEqual", Int1, {}, NullInt(), NullInt(), 0},
        TOrderCase{"DescendingNullLast", Int1, {{0, true}}, NullInt(), Ints({-5}), 1},
        TOrderCase{"DescendingReverses", Int1, {{0, true}}, Ints({1}), Ints({2}), 1},
        TOrderCase{"SecondColumnDecides", Int2, {}, Ints({1, 9}), Ints({1, 3}), 1},
        TOrderCase{"SecondColumnDescending", Int2, {{}, {0, true}}, Ints({1, 9}), Ints({1, 3}), -1},
        TOrderCase{"PartialKeyIgnoresRest", Int2, {}, Ints({1, 9}), Ints({1}), 0},
        TOrderCase{"PartialKeyFirstDiffers", Int2, {}, Ints({1, 9}), Ints({2}), -1},
        TOrderCase{"BinaryCase", Text1, {}, Text(u"abc"), Text(u"ABC"), 1},
        TOrderCase{"BinaryTrailingBlanks", Text1, {}, Text(u"ab  "), Text(u"ab"), 0},
        TOrderCase{"BinaryPrefixFirst", Text1, {}, Text(u"ab"), Text(u"abc"), -1},
        TOrderCase{"IgnoreCaseEqual", Text1, {{IgnoreCaseEnglish}}, Text(u"abc"), Text(u"ABC"), 0},
        TOrderCase{"IgnoreCaseOrder", Text1, {{IgnoreCaseEnglish}}, Text(u"abc"), Text(u"ABD"), -1},
        TOrderCase{"IgnoreCaseDescending", Text1, {{IgnoreCaseEnglish, true}}, Text(u"abc"), Text(u"ABD"), 1}),
    [](const ::testing::TestParamInfo<TOrderCase>& Info) { return std::string(Info.param.Name); });

// A page key of each fixed-width type against a search value read once: below, equal, above and
// NULL on either side, ascending and descending, as the step-by-step compare orders them.
struct TFixedOrderCase {
  const char* Name;
  TTestColumnType Type;
  std::function<void(TKVRValue&, int32_t)> Set;  // a value ordered as the integer given
  // The default serves the cases that leave it out. Boolean has to give its own list, 0 and 1,
  // because its setter turns both -3 and 0 into false and the expected order would no longer hold.
  std::vector<int32_t> Values = {-3, 0, 1, 7};    // distinct in the type
};

class IndexKeyFixedOperand : public ::testing::TestWithParam<TFixedOrderCase> {};

// Compares each stored side with each searched side, NULL included, in both directions. The second
// integer column shows that a tie in the first one is carried on to the next column, and is not
// reported as equal.
TEST_P(IndexKeyFixedOperand, OrdersAsTheStepByStepCompare) {
  const TFixedOrderCase& Case = GetParam();
  for (const bool Descending : {false, true}) {
    TTestIndex Index(csAnsi, {Case.Type, {dtInteger}}, {{0, Descending}, {}});
    struct TSide {
      int32_t Value;
      bool Null;
    };
    // The NULL side comes first. Its Value of 0 is only a filler and must not be read without
    // checking Null.
    std::vector<TSide> Sides = {{0, true}};
    for (const int32_t Value : Case.Values) Sides.push_back({Value, false});
    for (const TSide& Stored : Sides) {
      TTestKeyPage Page(*Index.Def);
      Page.Build({TTestEntry{[&](TKVRIndexKey& Key) {
                               if (Stored.Null)
                                 Key.Items(0)->SetNull(true);
                               else
                                 Case.Set(*Key.Items(0), Stored.Value);
                               Key.Items(1)->SetAsInteger(5);
                             },
                             {{1, 1}}}});
      TKVRIndexKey Key(csAnsi, *Index.Def);
      Key.SetIndexPage(&Page);
      Key.First();
      for (const TSide& Searched : Sides) {
        for (const int32_t Second : {4, 5, 6}) {
          SCOPED_TRACE(testing::Message() << "descending " << Descending << ", stored " << Stored.Value << "/"
                                          << Stored.Null << ", searched " << Searched.Value << "/" << Searched.Null
                                          << ", second " << Second);
          TKVRContainedIndexKeyValues Search(csAnsi, *Index.Def);
          if (Searched.Null)
            Search.Items(0)->SetNull(true);
          else
            Case.Set(*Search.Items(0), Searched.Value);
          Search.Items(1)->SetAsInteger(Second);
          // Works out the order without using the code under test. The sign is reversed before the
          // second column is looked at, because only the first column can be descending. Stored 1
          // against searched 7 gives -1, or 1 when descending. Equal first values with Second 4
          // give 1 in both directions, since 5 is above 4.
          int32_t Expected = 0;
          if (Stored.Null != Searched.Null)
            Expected = Stored.Null ? -1 : 1;
          else if (!Stored.Null && Stored.Value != Searched.Value)
            Expected = Stored.Value < Searched.Value ? -1 : 1;
          if (Descending) Expected = -Expected;
          if (Expected == 0 && Second != 5) Expected = 5 < Second ? -1 : 1;
          TKVRIndexKey::TFixedOperand Operand;
          Key.CaptureOperand(Search, Operand);
          // A NULL search value can be captured as well, so the operand is usable for each side.
          EXPECT_TRUE(Operand.Usable);
          EXPECT_EQ(Key.CompareOperand(Operand, Search, 0, false), Expected);
          EXPECT_EQ(Key.Compare(Search, 0, false), Expected);
        }
      }
    }
  }
}

// The factors spread the values over the width of the type without overflow: 7 * 100000000 still
// fits 32 bits, and the BigInt steps of 1000000000000 go beyond 32 bits, so both halves of the
// value take part. Multiples of 0.25 are exact in binary, so equal floats really are equal.
INSTANTIATE_TEST_SUITE_P(
    Types, IndexKeyFixedOperand,
    ::testing::Values(
        TFixedOrderCase{"Boolean", {dtBoolean}, [](TKVRValue& V, int32_t I) { V.SetAsBoolean(I > 0); }, {0, 1}},
        TFixedOrderCase{"SmallInt", {dtSmallInt},
                        [](TKVRValue& V, int32_t I) { V.SetAsSmallInt(static_cast<int16_t>(I * 1000)); }},
        TFixedOrderCase{"Integer", {dtInteger}, [](TKVRValue& V, int32_t I) { V.SetAsInteger(I * 100000000); }},
        TFixedOrderCase{"Date", {dtDate}, [](TKVRValue& V, int32_t I) { V.SetAsDate(700000 + I); }},
        TFixedOrderCase{"BigInt", {dtBigInt},
                        [](TKVRValue& V, int32_t I) { V.SetAsLargeInt(int64_t{I} * 1000000000000LL); }},
        TFixedOrderCase{"Float", {dtFloat}, [](TKVRValue& V, int32_t I) { V.SetAsDouble(I * 0.25); }},
        TFixedOrderCase{"Decimal", {dtDecimal, 0, 0, 2},
                        [](TKVRValue& V, int32_t I) { V.SetAsCurrency(Currency::FromRaw(int64_t{I} * 1500)); }}),
    [](const ::testing::TestParamInfo<TFixedOrderCase>& Info) { return std::string(Info.param.Name); });

// A text key is not read ahead: the compare goes step by step, collation and partial length included.
TEST(IndexKey, ATextOperandIsNotReadAhead) {
  TTestIndex Index(csAnsi, Text1);
  TKVRContainedIndexKeyValues Search(csAnsi, *Index.Def);
  Search.Items(0)->SetAsString(u"abd");
  TTestKeyPage Page(*Index.Def);
  Page.Build({TTestEntry{[&](TKVRIndexKey& Key) { Key.Items(0)->SetAsString(u"abcdef"); }, {{1, 1}}}});
  TKVRIndexKey Key(csAnsi, *Index.Def);
  Key.SetIndexPage(&Page);
  Key.First();
  TKVRIndexKey::TFixedOperand Operand;
  Key.CaptureOperand(Search, Operand);
  EXPECT_FALSE(Operand.Usable);
  EXPECT_EQ(Key.CompareOperand(Operand, Search, 0, false), -1);
  // With a partial length of 2 only 'ab' is compared on both sides, so the keys are equal. At full
  // length the third character decides, 'c' below 'd'. An unusable operand must still pass the
  // length on.
  EXPECT_EQ(Key.CompareOperand(Operand, Search, 2, false), 0);
}

// The texts differ from the fourth character on: a length of 3 compares 'abc' with 'abc' and gives
// 0, while a length of 4 reaches 'd' against 'x' and gives -1.
TEST(IndexKey, PartialLengthComparesLeadingCharacters) {
  TTestIndex Index(csAnsi, Text1);
  TKVRContainedIndexKeyValues Left(csAnsi, *Index.Def);
  TKVRContainedIndexKeyValues Right(csAnsi, *Index.Def);
  Left.Items(0)->SetAsString(u"abcdef");
  Right.Items(0)->SetAsString(u"abcxyz");
  EXPECT_EQ(Left.Compare(Right, 3, false), 0);
  EXPECT_EQ(Left.Compare(Right, 4, false), -1);
  EXPECT_EQ(Left.Compare(Right, 0, false), -1);
}

// Fresh values are NULL but already typed from the index columns, including length and scale. Text
// that is too long is cut to the column length without an exception, as it is in a page key.
TEST(ContainedIndexKeyValues, TypedAsTheColumnsAndCutSilently) {
  TTestIndex Index(csAnsi, {{dtCharacter, subVarLength, 4}, {dtDecimal, 0, 0, 2}});
  TKVRContainedIndexKeyValues Values(csAnsi, *Index.Def);
  ASSERT_EQ(Values.Count(), 2);
  EXPECT_TRUE(Values.Items(0)->Null());
  EXPECT_NO_THROW(Values.Items(0)->SetAsString(u"abcdefg"));
  EXPECT_EQ(Values.Items(0)->AsString(), u"abcd");
  EXPECT_EQ(Values.Items(1)->DataType(), dtDecimal);
  EXPECT_EQ(Values.Items(1)->Scale(), 2);
  Values.SetRowID(8);
  Values.Clear();
  EXPECT_TRUE(Values.Items(0)->Null());
  EXPECT_EQ(Values.RowID(), 0);
}

// The target starts with both columns in use and must shrink to the source's count. If it kept 2,
// a partial search key would be compared on a second column that was never set.
TEST(ContainedIndexKeyValues, AssignTakesThePartialCountAndRowID) {
  TTestIndex Index(csAnsi, Int2);
  TKVRContainedIndexKeyValues Full(csAnsi, *Index.Def);
  TKVRContainedIndexKeyValues Partial(csAnsi, *Index.Def);
  Partial.SetCount(1);
  Partial.Items(0)->SetAsInteger(6);
  Partial.SetRowID(3);
  Full.Assign(Partial);
  EXPECT_EQ(Full.Count(), 1);
  EXPECT_EQ(Full.Items(0)->AsInteger(), 6);
  EXPECT_EQ(Full.RowID(), 3);
  // Both are destroyed with a lowered count: the sanitizer's leak check sees every value freed.
}

// A key copied from another key of its index (as spans and bounds are) holds what the general
// assignment of each value gives: every fixed-size type, NULL over a value that was set, and the
// types copied through the conversion (text, decimal); the RowID comes along.
TEST(ContainedIndexKeyValues, AKeyCopiedFromAKeyOfItsIndexHoldsWhatTheGeneralAssignmentGives) {
  struct TCase {
    const char* Name;
    TTestColumnType Column;
    std::function<void(TKVRValue&)> Set;
    // What the target held before.
    std::function<void(TKVRValue&)> Before;
  };
  const TCase Cases[] = {
      {"Boolean", {dtBoolean}, [](TKVRValue& V) { V.SetAsBoolean(true); }, [](TKVRValue& V) { V.SetAsBoolean(false); }},
      {"SmallInt", {dtSmallInt}, [](TKVRValue& V) { V.SetAsSmallInt(-300); }, [](TKVRValue& V) { V.SetAsSmallInt(4); }},
      {"Integer", {dtInteger}, [](TKVRValue& V) { V.SetAsInteger(0x01020304); }, [](TKVRValue& V) { V.SetAsInteger(1); }},
      {"Date", {dtDate}, [](TKVRValue& V) { V.SetAsDate(0x0B0A09); }, [](TKVRValue& V) { V.SetAsDate(0x0A0101); }},
      {"Time", {dtTime}, [](TKVRValue& V) { V.SetAsTime(45296789); }, [](TKVRValue& V) { V.SetAsTime(1000); }},
      {"BigInt", {dtBigInt}, [](TKVRValue& V) { V.SetAsLargeInt(-0x0102030405060708LL); },
       [](TKVRValue& V) { V.SetAsLargeInt(3); }},
      {"TimeStamp", {dtTimeStamp}, [](TKVRValue& V) { V.SetAsTimeStamp(63000000000123LL); },
       [](TKVRValue& V) { V.SetAsTimeStamp(62000000000000LL); }},
      {"Float", {dtFloat}, [](TKVRValue& V) { V.SetAsDouble(-2.5); }, [](TKVRValue& V) { V.SetAsDouble(8.0); }},
      {"Null", {dtInteger}, [](TKVRValue& V) { V.SetNull(true); }, [](TKVRValue& V) { V.SetAsInteger(6); }},
      {"Varchar", {dtCharacter, subVarLength, 4}, [](TKVRValue& V) { V.SetAsString(u"abc"); },
       [](TKVRValue& V) { V.SetAsString(u"wxyz"); }},
      {"Decimal", {dtDecimal, 0, 0, 2}, [](TKVRValue& V) { V.SetAsCurrency(Currency::FromRaw(15000)); },
       [](TKVRValue& V) { V.SetAsCurrency(Currency::FromRaw(-200)); }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTestIndex Index(csAnsi, {C.Column, {dtInteger}});
    TKVRContainedIndexKeyValues Source(csAnsi, *Index.Def);
    C.Set(*Source.Items(0));
    Source.Items(1)->SetAsInteger(-7);
    Source.SetRowID(5);
    TKVRContainedIndexKeyValues Copied(csAnsi, *Index.Def);
    TKVRContainedIndexKeyValues General(csAnsi, *Index.Def);
    // Both targets first receive other values, so anything the assignment fails to overwrite, such
    // as an old value under a new NULL, shows up in the checks.
    for (TKVRContainedIndexKeyValues* Target : {&Copied, &General}) {
      C.Before(*Target->Items(0));
      Target->Items(1)->SetAsInteger(9);
    }
    Copied.Assign(Source);
    // Calls the base class assignment by its qualified name, past any override, as the yardstick
    // for the key's own Assign above.
    for (int32_t I = 0; I < 2; ++I) General.Items(I)->TKVRValue::Assign(*Source.Items(I));
    ASSERT_EQ(Copied.Count(), 2);
    EXPECT_EQ(Copied.RowID(), 5);
    for (int32_t I = 0; I < 2; ++I) {
      SCOPED_TRACE(I);
      ASSERT_EQ(Copied.Items(I)->IsNull(), Source.Items(I)->IsNull());
      ASSERT_EQ(General.Items(I)->IsNull(), Source.Items(I)->IsNull());
      if (!Copied.Items(I)->IsNull()) {
        EXPECT_EQ(Copied.Items(I)->AsString(), General.Items(I)->AsString());
        EXPECT_EQ(Copied.Items(I)->AsString(), Source.Items(I)->AsString());
      }
    }
  }
}

// Key values built over a row's own values reference them and keep their own RowID.
TEST(IndexKeyValues, ReferenceValuesOwnedElsewhere) {
  // The second column is descending to show that the direction comes from the index definition,
  // even though the values themselves belong to another object.
  TTestIndex Index(csAnsi, Int2, {{}, {0, true}});
  TKVRContainedIndexKeyValues Owner(csAnsi, *Index.Def);
  Owner.Items(0)->SetAsInteger(1);
  Owner.Items(1)->SetAsInteger(2);
  TKVRIndexKeyValues Values(csAnsi, *Index.Def);
  Values.SetCapacity(2);
  // Add takes the pointer as it is, so Owner has to outlive the use of Values. It is declared
  // first and is therefore destroyed last.
  Values.Add(Owner.Items(0));
  Values.Add(Owner.Items(1));
  Values.SetRowID(12);
  EXPECT_FALSE(Values.OwnsValues());
  EXPECT_TRUE(Values.GetColumnDescending(1));
  EXPECT_EQ(Values.Compare(Owner, 0, false), 0);
  // Clear resets the RowID of Values and also writes through the pointers: the values of Owner
  // become NULL. Clearing such a key therefore changes the row it was built over.
  Values.Clear();
  EXPECT_EQ(Values.RowID(), 0);
  EXPECT_TRUE(Owner.Items(0)->Null());
}

}  // namespace
}  // namespace kvr::test
