// The stream forms of a cursor's description: its column list at a peer's engine version, its own
// cursor-column list and its index list. Each is written and read back into fresh lists; the byte
// layout of the column record is checked against the catalog's record for the same column, and forms
// that claim more than their bytes hold are refused before the list changes.
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/values/kvrcolumns.h"
#include "engine/values/kvrcursorrow.h"
#include "engine/values/kvrindexes.h"
#include "engine/values/kvrtype.h"
#include "platform/rtl/rtlcurrency.h"
#include "tests/values/inert_cursor.h"

namespace kvr::test {
namespace {

// One row of the column table. Length 0 means that no length is set, and the IDs are not listed
// because Fill numbers the columns itself.
struct TColumnCase {
  const char16_t* Name;
  int32_t DataType;
  int32_t Length;
  bool Computed;
  bool Generated;
  bool Hidden;
};

// Each flag is true in exactly one row, so a reader that swapped two of them would put one on the
// wrong column. Only the character column carries a length.
const TColumnCase ColumnCases[] = {
    {u"__RowID", dtInteger, 0, false, false, true},
    {u"Name", dtCharacter, 30, false, false, false},
    {u"Total", dtInteger, 0, true, false, false},
    {u"Stamp", dtBigInt, 0, false, true, false},
};

void Fill(TKVRColumns& Columns) {
  int32_t ID = 1;
  for (const TColumnCase& Case : ColumnCases) {
    TKVRColumn* Column = Columns.Add();
    // The increment happens here, so the later SetBlobCompression sees the next number: column 1
    // gets compression 2 and column 4 gets 5. The two fields differ in every column, and a mix-up
    // of them would show.
    Column->SetID(ID++);
    Column->SetName(Case.Name);
    Column->SetDescription(std::u16string(u"about ") + Case.Name);
    Column->SetDataType(Case.DataType);
    if (Case.Length > 0) Column->SetLength(Case.Length);
    Column->SetComputed(Case.Computed);
    // The other side compiles a computed column from its text.
    if (Case.Computed) Column->SetComputeText(u"\"Name\" || ' total'");
    Column->SetGenerated(Case.Generated);
    Column->SetHidden(Case.Hidden);
    Column->SetBlobCompression(ID);
  }
}

// The parameter is the raw form of a Currency, which carries four decimals, so 10600 stands for
// 1.06 and 23800 for 2.38.
class ColumnListVersions : public ::testing::TestWithParam<int64_t> {};

// Runs once per version listed below. Writer and reader must be given the same version, since it
// decides which fields the stream holds, and a mismatch would shift every field after the first
// difference.
TEST_P(ColumnListVersions, ARoundTripKeepsEveryColumnAndTheRowLayout) {
  const Currency Version = Currency::FromRaw(GetParam());
  TKVRColumns Source(csUnicode);
  Fill(Source);
  TKVRMemoryStream Stream(csUnicode);
  Source.SaveList(Stream, Version);
  // Writing leaves the position at the end, so the stream must be rewound before it is read.
  Stream.SetPosition(0);
  TKVRColumns Target(csUnicode);
  // The target starts with a column of its own. A reader that appended instead of replacing would
  // end with five columns, not four.
  Target.Add()->SetName(u"stale");
  Target.LoadList(Stream, Version);
  EXPECT_EQ(Stream.Position(), Stream.Size()) << "the reader takes exactly what the writer wrote";
  // This has to be an ASSERT, because the loop below indexes Target by the count of Source.
  ASSERT_EQ(Target.Count(), Source.Count());
  for (int32_t I = 0; I < Source.Count(); ++I) {
    const TKVRColumn& A = *Source.Items(I);
    const TKVRColumn& B = *Target.Items(I);
    EXPECT_EQ(B.ID(), A.ID());
    EXPECT_EQ(B.Name(), A.Name());
    EXPECT_EQ(B.Description(), A.Description());
    EXPECT_EQ(B.DataType(), A.DataType());
    EXPECT_EQ(B.Length(), A.Length());
    EXPECT_EQ(B.Size(), A.Size());
    EXPECT_EQ(B.Computed(), A.Computed());
    EXPECT_EQ(B.ComputeText(), A.ComputeText());
    EXPECT_EQ(B.Generated(), A.Generated());
    EXPECT_EQ(B.Hidden(), A.Hidden());
    EXPECT_EQ(B.BlobCompression(), A.BlobCompression());
    // No row offset appears among the record's fields in the byte test below, so this compares a
    // layout worked out anew on the reading side. The same goes for the whole row size after the
    // loop.
    EXPECT_EQ(B.RowOffset(), A.RowOffset());
  }
  EXPECT_EQ(Target.RowsetRowSize(), Source.RowsetRowSize());
}

// 1.06: before the origin flags; 2.03: before the error fields; 2.38: everything.
INSTANTIATE_TEST_SUITE_P(Versions, ColumnListVersions, ::testing::Values(10600, 20300, 23800));

// In the Ansi set a name takes one byte a character after its four-byte length, and integers are
// stored low byte first: "A" is 01 00 00 00 41. The stored size of 4 comes from the data type
// alone, as nothing here sets it.
TEST(ColumnListForm, OneIntegerColumnByteForByteAtTwoVersions) {
  TKVRColumns Columns(csAnsi);
  TKVRColumn* Column = Columns.Add();
  Column->SetID(5);
  Column->SetName(u"A");
  Column->SetDataType(dtInteger);
  // The catalog's stored record of an INTEGER column "A" of ID 5 at 2.05 (no seed or increment here).
  const std::vector<uint8_t> Record205 = {
      0x01, 0x00, 0x00, 0x00,                                      // count
      0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x41,        // ID, name
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // description, hidden, read-only
      0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // type, sub-type, length
      0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // size, scale, collation
      0x00,                                                        // required
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,              // error code, error message
      0x00,                                                        // generated
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // identity, default identity, seed
      0x00, 0x00, 0x00, 0x00,                                      // increment
      0x00, 0x00,                                                  // computed, defaulted
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,              // compression, origin
      0x00, 0x00};                                                 // origin unique, origin key
  TKVRMemoryStream Stream(csAnsi);
  Columns.SaveList(Stream, Currency::FromRaw(20500));
  // The whole stream is compared, count included, so an extra or missing field fails as well as a
  // wrong value.
  EXPECT_EQ(std::vector<uint8_t>(Stream.Memory(), Stream.Memory() + Stream.Size()), Record205);
  // Before 2.04 the error code and message are not there.
  TKVRMemoryStream Older(csAnsi);
  Columns.SaveList(Older, Currency::FromRaw(20300));
  // The eight bytes are the four of the error code and the four of an empty message's length: 75
  // bytes at 2.05 become 67 at 2.03.
  EXPECT_EQ(Older.Size(), Stream.Size() - 8);
}

TEST(ColumnListForm, ACountPastTheBytesIsRefusedBeforeTheListChanges) {
  TKVRColumns Target(csUnicode);
  Target.Add()->SetName(u"kept");
  // Each stream holds its count and one more integer. Even a count of 2 is too many, since the two
  // column IDs alone would need eight bytes where four are left.
  for (int32_t Count : {-1, 2, 1000000}) {
    TKVRMemoryStream Stream(csUnicode);
    Stream.WriteInteger(Count);
    Stream.WriteInteger(1);
    Stream.SetPosition(0);
    // A try block rather than EXPECT_THROW, so that the error code can be checked too. If nothing
    // is thrown, ADD_FAILURE reports the count and the loop goes on.
    try {
      Target.LoadList(Stream, Currency::FromRaw(23800));
      ADD_FAILURE() << Count;
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_CORRUPT);
    }
    // Target is shared by all three counts, so each refusal must leave the one column in place for
    // the next.
    ASSERT_EQ(Target.Count(), 1);
    EXPECT_EQ(Target.Items(0)->Name(), u"kept");
  }
}

// A cursor whose large objects are never read or written.
class TListCursor : public TInertCursor {
 public:
  using TInertCursor::TInertCursor;
  void ReadBlobStream(int32_t, int32_t, TKVRMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, TKVRMemoryStream&, int32_t, int32_t&) override {}
  bool Locate(TKVRMappedCursorColumns&, TKVRValues&, int32_t, bool) override { return false; }
};

// Unlike the column list, this form takes no version. The columns are reached through a cursor, so
// source and target are two separate cursors.
TEST(CursorColumnListForm, ARoundTripKeepsEveryCursorColumn) {
  TListCursor Source(u"source", csUnicode, false, false);
  for (int32_t I = 0; I < 3; ++I) {
    TKVRCursorColumn* Column = Source.CursorColumns().Add();
    Column->SetID(10 + I);
    // The sum of a character and an int is an int and has to be cast back; the names come out as
    // C0, C1 and C2.
    Column->SetName(std::u16string(u"C") + char16_t(u'0' + I));
    Column->SetDescription(u"d");
    // Hidden is set on the first column only and read-only on the last only, so swapped flags fail
    // at both ends.
    Column->SetHidden(I == 0);
    Column->SetReadOnly(I == 2);
  }
  TKVRMemoryStream Stream(csUnicode);
  Source.CursorColumns().SaveList(Stream);
  Stream.SetPosition(0);
  TListCursor Target(u"target", csUnicode, false, false);
  Target.CursorColumns().Add()->SetName(u"stale");
  Target.CursorColumns().LoadList(Stream);
  EXPECT_EQ(Stream.Position(), Stream.Size());
  ASSERT_EQ(Target.CursorColumns().Count(), 3);
  for (int32_t I = 0; I < 3; ++I) {
    // Hidden and read-only are checked separately below, so the test does not depend on Compare
    // covering them.
    EXPECT_TRUE(Target.CursorColumns().Items(I)->Compare(*Source.CursorColumns().Items(I), true)) << I;
    EXPECT_EQ(Target.CursorColumns().Items(I)->Hidden(), I == 0);
    EXPECT_EQ(Target.CursorColumns().Items(I)->ReadOnly(), I == 2);
  }
  // A count past the bytes.
  TKVRMemoryStream Short(csUnicode);
  // The stream ends right after a count of 5. The refusal must come before the list is cleared,
  // because the three columns loaded above are expected to be still there.
  Short.WriteInteger(5);
  Short.SetPosition(0);
  EXPECT_THROW(Target.CursorColumns().LoadList(Short), EKVRException);
  EXPECT_EQ(Target.CursorColumns().Count(), 3);
}

TEST(IndexListForm, ARoundTripKeepsIndexesAndTheirKeyColumns) {
  TKVRIndexes Source(csUnicode);
  struct TIndexCase {
    const char16_t* Name;
    int32_t Type;
    std::vector<int32_t> Columns;
  };
  // The cases have one, two and no key columns. The empty list comes last, so the stream must
  // still hold its zero count for the reader to end exactly at the end.
  const TIndexCase Cases[] = {{u"Primary", itPrimaryKey, {1}}, {u"ByName", itIndex, {2, 3}}, {u"Words", itTextIndex, {}}};
  int32_t ID = 1;
  for (const TIndexCase& Case : Cases) {
    TKVRIndex* Index = Source.Add();
    Index->SetID(ID++);
    Index->SetName(Case.Name);
    Index->SetIndexType(Case.Type);
    for (int32_t Column : Case.Columns) {
      TKVRIndexColumn* Key = Index->IndexColumns().Add();
      Key->SetSourceColumnID(Column);
      // The shift binds tighter than the conditional, so key column 3 gets bit 20 and the others
      // 0. In ByName, key 2 is descending without a collation and key 3 ascending with one, which
      // tells the two fields and the two entries apart.
      Key->SetCollation(Column == 3 ? 1 << 20 : 0);
      Key->SetDescending(Column == 2);
    }
  }
  TKVRMemoryStream Stream(csUnicode);
  Source.SaveList(Stream);
  Stream.SetPosition(0);
  TKVRIndexes Target(csUnicode);
  Target.LoadList(Stream);
  EXPECT_EQ(Stream.Position(), Stream.Size());
  ASSERT_EQ(Target.Count(), 3);
  for (int32_t I = 0; I < 3; ++I) {
    const TKVRIndex& A = *Source.Items(I);
    const TKVRIndex& B = *Target.Items(I);
    EXPECT_EQ(B.ID(), A.ID());
    EXPECT_EQ(B.Name(), A.Name());
    EXPECT_EQ(B.IndexType(), A.IndexType());
    ASSERT_EQ(B.IndexColumns().Count(), A.IndexColumns().Count());
    for (int32_t C = 0; C < A.IndexColumns().Count(); ++C) {
      EXPECT_EQ(B.IndexColumns().Items(C)->SourceColumnID(), A.IndexColumns().Items(C)->SourceColumnID());
      EXPECT_EQ(B.IndexColumns().Items(C)->Collation(), A.IndexColumns().Items(C)->Collation());
      EXPECT_EQ(B.IndexColumns().Items(C)->Descending(), A.IndexColumns().Items(C)->Descending());
    }
  }
  // A key-column count past the bytes.
  TKVRMemoryStream Short(csUnicode);
  // Built by hand in the order the reader takes it: index count, ID, name, type and key-column
  // count. The outer count of 1 is honest, so the refusal has to come from the 1000 key columns
  // with no bytes behind them.
  Short.WriteInteger(1);
  Short.WriteInteger(1);
  Short.WriteString(u"I");
  Short.WriteInteger(itIndex);
  Short.WriteInteger(1000);
  Short.SetPosition(0);
  EXPECT_THROW(Target.LoadList(Short), EKVRException);
}

}  // namespace
}  // namespace kvr::test
