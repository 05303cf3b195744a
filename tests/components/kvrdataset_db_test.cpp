// The data set over cursors of a real local database: a large table of every type walked both ways
// under a wide window, the field definitions of ANSI and Unicode cursors, field bytes against the
// engine's record-buffer form, bookmark layouts, field writes by state, the column questions and
// result cursors of prepared statements.
#include "engine/components/kvrdataset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/kvrcomperror.h"
#include "engine/values/kvrrow.h"
#include "platform/data/dberrors.h"
#include "platform/rtl/rtlstrings.h"
#include "tests/components/kvrdataset_fixtures.h"

namespace kvr::test {
namespace {

// Checks the data set against tables of a local database whose content can be worked out again at
// the moment of checking. FillEveryType writes the rows of T from small functions of the row
// number, and ExpectEveryTypeRow calls the same functions, so a change to one of them reaches both
// sides. IsNullAt decides for both which fields are NULL. DefCases plays that part for the columns
// of F. Where the character set matters, a test runs in ANSI and in Unicode, starting a database
// and creating its tables for each. Field bytes and row IDs are compared with a second cursor on
// the same table.
constexpr char16_t CreateEveryType[] =
    u"CREATE TABLE \"T\" (\"ID\" INTEGER, \"Fixed\" CHAR(8), \"Text\" VARCHAR(40), \"Guid\" GUID, "
    u"\"FixedBytes\" BYTE(4), \"Bytes\" VARBYTE(20), \"Clob\" CLOB, \"Blob\" BLOB, \"Flag\" BOOLEAN, "
    u"\"Small\" SMALLINT, \"Big\" BIGINT, \"Real\" FLOAT, \"Money\" DECIMAL(19,2), \"Day\" DATE, "
    u"\"Clock\" TIME, \"Moment\" TIMESTAMP, \"Months\" INTERVAL YEAR TO MONTH, "
    u"\"Span\" INTERVAL DAY TO MSECOND, CONSTRAINT \"Key\" PRIMARY KEY (\"ID\"))";

// The columns of T after ID, in order.
const char16_t* const EveryTypeNames[] = {u"Fixed", u"Text",  u"Guid",  u"FixedBytes", u"Bytes", u"Clob",
                                          u"Blob",  u"Flag",  u"Small", u"Big",        u"Real",  u"Money",
                                          u"Day",   u"Clock", u"Moment", u"Months",    u"Span"};

// Column K (1 on) of row I is NULL now and then.
bool IsNullAt(int32_t I, int32_t K) { return (I * 7 + K) % 29 == 0; }

// Widens byte by byte without decoding, so it is right for ASCII text alone.
std::u16string Ascii(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

// The text is 38 characters long and fits the buffer with its terminator. The unsigned product
// wraps at 32 bits, so the first group does not rise with the row number, while the last group is
// the row number itself. Row 1 gives {9E3779B1-1234-5678-9ABC-000000000001}.
std::u16string GuidText(int32_t I) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "{%08X-1234-5678-9ABC-%012X}", static_cast<unsigned>(I * 2654435761u),
                static_cast<unsigned>(I));
  return Ascii(Text);
}
std::u16string TextOf(int32_t I) { return u"t\u00fc" + Ascii(std::to_string(I)) + std::u16string(I % 5, u'x'); }
// Zero to six repeats of three characters. Row 7 gets an empty text, which has to read back as
// empty and not as NULL.
std::u16string ClobOf(int32_t I) {
  std::u16string Text;
  for (int32_t K = 0; K < I % 7; ++K) Text += u"ab\u20ac";
  return Text;
}
// Gives exactly the four bytes of BYTE(4), so no padding enters the comparison.
std::vector<uint8_t> FixedBytesOf(int32_t I) {
  return {static_cast<uint8_t>(I), static_cast<uint8_t>(I >> 8), 1, 0xFE};
}
// Zero to 19 bytes, which keeps below the limit of VARBYTE(20); row 20 has none.
std::vector<uint8_t> BytesOf(int32_t I) {
  std::vector<uint8_t> B;
  for (int32_t K = 0; K < I % 20; ++K) B.push_back(static_cast<uint8_t>((I + K) * 31));
  return B;
}
// Zero to 49 bytes that depend on both the index and the row, so bytes from a neighbouring row do
// not match.
std::vector<uint8_t> BlobOf(int32_t I) {
  std::vector<uint8_t> B(static_cast<size_t>(I % 50));
  for (size_t K = 0; K < B.size(); ++K) B[K] = static_cast<uint8_t>(K * 7 + static_cast<size_t>(I));
  return B;
}
int32_t DayOf(int32_t I) { return 738000 + I; }
// Milliseconds: the day number times the 86400000 of a day, plus the row number within the day.
// Widening comes first because the product does not fit 32 bits; row 1 gives 63763286400001.
int64_t MomentOf(int32_t I) { return int64_t{DayOf(I)} * 86400000 + I; }

// Rows 1 to Count of T through a cursor of the table.
void FillEveryType(TKVRLocalDatabaseManager& Database, int32_t Count) {
  std::unique_ptr<TKVRCursor> Cursor(Database.OpenTable(u"", u"T", false, false));
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  // Finds a value by column name through the column's position, so the order of the assignments
  // below need not follow the table.
  auto Value = [&](const char16_t* Name) -> TKVRValue& {
    return *Row->Values().Items(Cursor->Columns().FindByName(Name, true)->Position());
  };
  // One transaction writes the files once.
  Database.StartTransaction({}, -1);
  for (int32_t I = 1; I <= Count; ++I) {
    // One row object serves all the inserts, so it is initialized anew before it takes the next
    // values.
    Cursor->InitializeRow(*Row);
    Value(u"ID").SetAsInteger(I);
    Value(u"Fixed").SetAsString(u"c" + Ascii(std::to_string(I)));
    Value(u"Text").SetAsString(TextOf(I));
    Value(u"Guid").SetAsString(GuidText(I));
    Value(u"FixedBytes").SetAsBytes(FixedBytesOf(I));
    Value(u"Bytes").SetAsBytes(BytesOf(I));
    Value(u"Clob").SetAsString(ClobOf(I));
    Value(u"Blob").SetAsBytes(BlobOf(I));
    Value(u"Flag").SetAsBoolean(I % 2 == 1);
    // Runs from -15000 to 14999 and so fits 16 bits; row 1 gives -14999.
    Value(u"Small").SetAsSmallInt(static_cast<int16_t>(I % 30000 - 15000));
    Value(u"Big").SetAsLargeInt(int64_t{I} * 1000003);
    // Eighths are exact in binary, which lets the check compare doubles for equality.
    Value(u"Real").SetAsDouble(I / 8.0);
    // The raw form counts ten-thousandths: row 3 gives 32500, which is 3.25. The fraction fits the
    // two decimals of the column, so nothing is rounded.
    const int64_t Money = int64_t{I} * 10000 + 2500;
    Value(u"Money").LoadRaw(&Money, false);
    const int32_t Day = DayOf(I), Clock = I * 1000, Months = I % 100;
    // The factor is widened before the multiplication, since 10000 rows times 3600000 goes beyond
    // 32 bits.
    const int64_t Moment = MomentOf(I), Span = int64_t{I} * 3600000;
    // LoadRaw gets no type from its argument, just an address, so these locals must have the width
    // of the column's raw form: 32 bits for Day, Clock and Months, 64 for Moment and Span.
    Value(u"Day").LoadRaw(&Day, false);
    Value(u"Clock").LoadRaw(&Clock, false);
    Value(u"Moment").LoadRaw(&Moment, false);
    Value(u"Months").LoadRaw(&Months, false);
    Value(u"Span").LoadRaw(&Span, false);
    // Runs after the values are set, so that NULL wins. In row 2 it hits column 15, Moment, as 2 *
    // 7 + 15 = 29; in row 3 it hits column 8, Flag. ID is not among the names and keeps its value.
    for (int32_t K = 1; K <= 17; ++K)
      if (IsNullAt(I, K)) Value(EveryTypeNames[K - 1]).SetNull(true);
    Cursor->Insert(*Row);
  }
  Database.Commit(false, false);
}

// Reads the field's raw slot without conversion. T must have the slot's size, because GetData gets
// a bare pointer and cannot check it. For a NULL field the failure is recorded and the zero value
// returned.
template <class T>
T SlotAs(TField& Field) {
  T Value{};
  EXPECT_TRUE(Field.GetData(&Value)) << U8(Field.FieldName());
  return Value;
}

// Every field of the data set's active record against row I as FillEveryType stored it.
void ExpectEveryTypeRow(TKVRDataSet& DataSet, int32_t I) {
  // A wrong ID ends this function at once, as comparing the other fields with the wrong row would
  // tell nothing. It does not end the calling test, which has to ask HasFatalFailure itself.
  ASSERT_EQ(DataSet.FieldByName(u"ID")->AsInteger(), I);
  for (int32_t K = 1; K <= 17; ++K) {
    TField& F = *DataSet.FieldByName(EveryTypeNames[K - 1]);
    if (IsNullAt(I, K)) {
      EXPECT_TRUE(F.IsNull()) << I << " " << K;
      continue;
    }
    // Also catches empty texts, byte strings and blobs that turned into NULL on the way.
    ASSERT_FALSE(F.IsNull()) << I << " " << K;
    switch (K) {
      // CHAR(8) comes back filled up with blanks, so the text is trimmed before comparing.
      case 1: EXPECT_EQ(U8(std::u16string(Trim(F.AsString()))), "c" + std::to_string(I)) << I; break;
      case 2: EXPECT_EQ(U8(F.AsString()), U8(TextOf(I))) << I; break;
      case 3: EXPECT_EQ(U8(F.AsString()), U8(GuidText(I))) << I; break;
      case 4: EXPECT_EQ(F.AsBytes(), FixedBytesOf(I)) << I; break;
      case 5: EXPECT_EQ(F.AsBytes(), BytesOf(I)) << I; break;
      case 6: EXPECT_EQ(U8(F.AsString()), U8(ClobOf(I))) << I; break;
      case 7: EXPECT_EQ(F.AsBytes(), BlobOf(I)) << I; break;
      case 8: EXPECT_EQ(F.AsBoolean(), I % 2 == 1) << I; break;
      case 9: EXPECT_EQ(F.AsInteger(), I % 30000 - 15000) << I; break;
      case 10: EXPECT_EQ(F.AsLargeInt(), int64_t{I} * 1000003) << I; break;
      case 11: EXPECT_EQ(F.AsFloat(), I / 8.0) << I; break;
      case 12: EXPECT_EQ(F.AsCurrency().Raw(), int64_t{I} * 10000 + 2500) << I; break;
      case 13: EXPECT_EQ(SlotAs<int32_t>(F), DayOf(I)) << I; break;
      case 14: EXPECT_EQ(SlotAs<int32_t>(F), I * 1000) << I; break;
      // The slot of a timestamp is a double, although the column was loaded from a 64-bit integer.
      // The values stay far below 2 to the power of 53, so the conversion is exact.
      case 15: EXPECT_EQ(SlotAs<double>(F), static_cast<double>(MomentOf(I))) << I; break;
      case 16: EXPECT_EQ(SlotAs<int32_t>(F), I % 100) << I; break;
      case 17: EXPECT_EQ(SlotAs<int64_t>(F), int64_t{I} * 3600000) << I; break;
    }
  }
}

class KVRDataSetDatabaseTest : public DataSetDatabaseTest {};
// Run as a test entry of its own: it takes long under the sanitizers.
class KVRDataSetLargeTableTest : public DataSetDatabaseTest {};

TEST_F(KVRDataSetLargeTableTest, WalkedBothWaysUnderAWideWindow) {
  // The Unicode run is the long one; the ANSI run repeats the walk with 400 rows.
  for (const auto& [CharacterSet, Rows] : {std::pair{csUnicode, 10000}, std::pair{csAnsi, 400}}) {
    SCOPED_TRACE(CharacterSet == csUnicode ? "Unicode" : "ANSI");
    Start(CharacterSet);
    Run(CreateEveryType);
    FillEveryType(*Database, Rows);
    TTestDataSet DataSet(Table(u"T"));
    TWindow Window(DataSet, 25);
    DataSet.Open();
    int32_t MostRows = 0;
    int32_t I = 0;
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) {
      ExpectEveryTypeRow(DataSet, ++I);
      MostRows = std::max(MostRows, DataSet.NumCursorRows());
      // A fatal failure in the helper leaves this loop running, so the test stops here instead of
      // reporting thousands of rows.
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(I, Rows);
    for (DataSet.Last(); !DataSet.Bof(); DataSet.Prior()) {
      ExpectEveryTypeRow(DataSet, I--);
      MostRows = std::max(MostRows, DataSet.NumCursorRows());
      if (HasFatalFailure()) return;
    }
    // Shows that the walk back met as many records as the walk forward.
    EXPECT_EQ(I, 0);
    // 25 window records, the spare, the calc, filter and old-record buffers.
    EXPECT_EQ(MostRows, 29);
    EXPECT_EQ(DataSet.NumUsedCursorRows(), 29);
  }
}

// ---- Field definitions ----

constexpr char16_t CreateDefs[] =
    u"CREATE TABLE \"F\" (\"ID\" INTEGER GENERATED ALWAYS AS IDENTITY, \"Name\" VARCHAR(10), \"Code\" CHAR(5), "
    u"\"G\" GUID, \"VB\" VARBYTE(7), \"FB\" BYTE(3), \"Bl\" BLOB, \"Cl\" CLOB, \"B\" BOOLEAN, \"S\" SMALLINT, "
    u"\"I\" INTEGER, \"Big\" BIGINT, \"Fl\" FLOAT, \"D\" DECIMAL(19,3), \"Dt\" DATE, \"Tm\" TIME, \"Ts\" TIMESTAMP, "
    u"\"YM\" INTERVAL YEAR TO MONTH, \"HS\" INTERVAL HOUR TO SECOND, "
    u"\"Twice\" INTEGER COMPUTED ALWAYS AS (\"I\" * 2), CONSTRAINT \"Key\" PRIMARY KEY (\"ID\"))";

// What the definition of one column of F must look like. The type is given for both character
// sets; the other expectations hold for either.
struct TDefCase {
  const char16_t* Name;
  TFieldType Ansi;
  TFieldType Unicode;
  // The length for text and byte columns, the scale for the decimal, and 38 for the GUID, the
  // length of its text form with braces. Types of fixed width have 0.
  int32_t Size;
  bool InternalCalc;
  bool ReadOnly;
};

// Must follow the column order of CreateDefs, because the test pairs entry and definition by
// index. A column added there needs its entry at the same place here.
const TDefCase DefCases[] = {
    // Identity and computed columns are read-only in the cursor.
    {u"ID", ftAutoInc, ftAutoInc, 0, false, true},
    {u"Name", ftString, ftWideString, 10, false, false},
    {u"Code", ftFixedChar, ftFixedWideChar, 5, false, true},
    {u"G", ftGuid, ftWideString, 38, false, false},
    {u"VB", ftVarBytes, ftVarBytes, 7, false, false},
    {u"FB", ftBytes, ftBytes, 3, false, false},
    {u"Bl", ftBlob, ftBlob, 0, false, false},
    {u"Cl", ftMemo, ftWideMemo, 0, false, false},
    {u"B", ftBoolean, ftBoolean, 0, false, false},
    {u"S", ftSmallint, ftSmallint, 0, false, false},
    {u"I", ftInteger, ftInteger, 0, false, false},
    {u"Big", ftLargeint, ftLargeint, 0, false, false},
    {u"Fl", ftFloat, ftFloat, 0, false, false},
    {u"D", ftBCD, ftBCD, 3, false, false},
    {u"Dt", ftDate, ftDate, 0, false, false},
    {u"Tm", ftTime, ftTime, 0, false, false},
    {u"Ts", ftDateTime, ftDateTime, 0, false, false},
    {u"YM", ftInteger, ftInteger, 0, false, false},
    {u"HS", ftLargeint, ftLargeint, 0, false, false},
    {u"Twice", ftInteger, ftInteger, 0, true, true},
};

// The table F with its column Code read-only in the cursor.
std::function<void(TKVRCursor&)> CodeReadOnly() {
  // Sets the flag on the cursor's column when the cursor is made; the table itself still accepts
  // values for Code, as the INSERT in WritesByState shows.
  return [](TKVRCursor& Cursor) { Cursor.CursorColumns().FindByName(u"Code", true)->SetReadOnly(true); };
}

TEST_F(KVRDataSetDatabaseTest, FieldDefinitionsOfAnsiAndUnicodeCursors) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    SCOPED_TRACE(CharacterSet == csUnicode ? "Unicode" : "ANSI");
    Start(CharacterSet);
    Run(CreateDefs);
    TTestDataSet DataSet(Table(u"F", CodeReadOnly()));
    DataSet.Open();
    TFieldDefs& Defs = DataSet.FieldDefs();
    // Fatal on purpose: with differing counts the loop below would index past the shorter list.
    ASSERT_EQ(Defs.Count(), static_cast<int32_t>(std::size(DefCases)));
    for (int32_t I = 0; I < Defs.Count(); ++I) {
      const TDefCase& Case = DefCases[I];
      const TFieldDef& Def = *Defs.Items(I);
      SCOPED_TRACE(U8(Case.Name));
      EXPECT_EQ(U8(Def.Name()), U8(Case.Name));
      // Field numbers start at 1 while the list of definitions starts at 0.
      EXPECT_EQ(Def.FieldNo(), I + 1);
      EXPECT_EQ(Def.DataType(), CharacterSet == csUnicode ? Case.Unicode : Case.Ansi);
      EXPECT_EQ(Def.Size(), Case.Size);
      EXPECT_EQ(Def.InternalCalcField(), Case.InternalCalc);
      EXPECT_EQ(Def.ReadOnly(), Case.ReadOnly);
      // Holds for ID as well, although it is the primary key.
      EXPECT_FALSE(Def.Required());
      TField& Field = *DataSet.FieldByName(Case.Name);
      EXPECT_EQ(Field.FieldKind(), Case.InternalCalc ? fkInternalCalc : fkData);
      EXPECT_EQ(Field.ReadOnly(), Case.ReadOnly);
    }
  }
}

// A cursor of one GUID column of each kind, for its definitions only.
class TGuidCursor : public TInertCursor {
 public:
  // Builds two columns that share the GUID subtype and differ in storage, one as text and one as
  // bytes. The mapping call comes last, since it has to find the columns already added.
  explicit TGuidCursor(int32_t CharacterSet) : TInertCursor(u"G", CharacterSet, false, false) {
    for (int32_t Type : {dtCharacter, dtByte}) {
      TKVRColumn* Column = Columns().Add();
      Column->SetID(Type);
      Column->SetName(Type == dtByte ? u"Bytes" : u"Text");
      Column->SetDataType(Type);
      Column->SetSubType(subGUID);
    }
    MapDefaultTableColumns();
  }
  // The overrides that follow do nothing or find nothing. They are there to make the class
  // complete, as the test asks for definitions and reads no rows.
  void ReadBlobStream(int32_t, int32_t, TKVRMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, TKVRMemoryStream&, int32_t, int32_t&) override {}
  bool Locate(TKVRMappedCursorColumns&, TKVRValues&, int32_t, bool) override { return false; }
};

TEST(KVRDataSetFieldDefsTest, ByteGuidIsAGuidInBothCharacterSetsAndDefinitionsNeedNoOpen) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    TTestDataSet DataSet([CharacterSet] { return std::make_unique<TGuidCursor>(CharacterSet); });
    // Updating the definitions is enough to get them from a cursor; the check of Active at the end
    // of the loop shows that the data set stayed closed.
    DataSet.FieldDefs().Update();
    ASSERT_EQ(DataSet.FieldDefs().Count(), 2);
    const TFieldDef& Text = *DataSet.FieldDefs().Items(0);
    const TFieldDef& Bytes = *DataSet.FieldDefs().Items(1);
    // A GUID stored as text depends on the character set, while the one stored as bytes is ftGuid
    // in both.
    EXPECT_EQ(Text.DataType(), CharacterSet == csUnicode ? ftWideString : ftGuid);
    EXPECT_FALSE(Text.BinaryStorage());
    EXPECT_EQ(Bytes.DataType(), ftGuid);
    EXPECT_EQ(Bytes.Size(), 16);
    // In ANSI both columns are ftGuid, so this flag is what tells the 16-byte form from the text
    // form.
    EXPECT_TRUE(Bytes.BinaryStorage());
    EXPECT_FALSE(DataSet.Active());
  }
}

TEST_F(KVRDataSetDatabaseTest, FieldBytesAreTheValuesRecordBufferForm) {
  for (int32_t CharacterSet : {csAnsi, csUnicode}) {
    SCOPED_TRACE(CharacterSet == csUnicode ? "Unicode" : "ANSI");
    Start(CharacterSet);
    Run(CreateEveryType);
    FillEveryType(*Database, 3);
    TTestDataSet DataSet(Table(u"T"));
    DataSet.Open();
    // Moves to row 2, whose Moment is NULL, so the comparison covers a NULL field too.
    DataSet.Next();
    // The same row read on its own.
    std::unique_ptr<TKVRCursor> Cursor(Database->OpenTable(u"", u"T", true, false));
    // This cursor is moved to the same second row, giving the engine's own values to compare with.
    std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
    Cursor->First();
    Cursor->Next();
    Cursor->GetCurrentRow(*Row, false);
    for (int32_t I = 0; I < DataSet.FieldCount(); ++I) {
      TField& Field = *DataSet.Fields(I);
      SCOPED_TRACE(U8(Field.FieldName()));
      // Looked up by name, since the cursor's columns can include some that are no fields of the
      // data set, such as __RowID.
      TKVRValue& Value = *Row->Values().Items(Cursor->Columns().FindByName(Field.FieldName(), true)->Position());
      // Blob fields are compared by their NULL state alone and skip the slot comparison below.
      if (IsBlobFieldType(Field.DataType())) {
        EXPECT_EQ(Field.IsNull(), Value.Null());
        continue;
      }
      // Eight bytes more than the field needs, filled with a pattern, so a write beyond the slot
      // can be seen.
      std::vector<uint8_t> Got(static_cast<size_t>(Field.DataSize()) + 8, 0xA5);
      std::vector<uint8_t> Want(Got.size(), 0xA5);
      // Both sides must agree on the result, which is false for NULL, and then on the bytes they
      // left in the buffer.
      EXPECT_EQ(Field.GetData(Got.data()), Value.SaveRaw(Want.data(), true));
      EXPECT_EQ(Got, Want);
      // Checked apart from the comparison above, which would still pass if both sides ran over the
      // end in the same way.
      EXPECT_EQ(std::vector<uint8_t>(Got.end() - 8, Got.end()), std::vector<uint8_t>(8, 0xA5)) << "wrote past the slot";
    }
  }
}

// ---- Bookmarks ----

struct TBookmarkCase {
  const char16_t* Type;
  int32_t CharacterSet;
  const char16_t* Key;
  // The key as an SQL literal; the null byte and key image.
  std::vector<uint8_t> Image;
};

// Fills up with zeros to the full size of the slot. A longer input would be cut, so Size must
// cover the bytes given.
std::vector<uint8_t> Padded(std::vector<uint8_t> Bytes, size_t Size) {
  Bytes.resize(Size, 0);
  return Bytes;
}

// Checks the bookmark byte for byte under two indexes. A text key takes one null byte, the
// declared length and one more zero character: VARCHAR(10) needs 1 + 11 = 12 bytes in ANSI and 1 +
// 22 = 23 in Unicode, CHAR(5) needs 7 and 13. CHAR is filled with blanks up to its length, VARCHAR
// with zeros.
TEST_F(KVRDataSetDatabaseTest, BookmarkLayoutsWithAndWithoutRowID) {
  const TBookmarkCase Cases[] = {
      {u"INTEGER", csAnsi, u"7", {0, 7, 0, 0, 0}},
      {u"VARCHAR(10)", csAnsi, u"'ab'", Padded({0, 'a', 'b'}, 12)},
      {u"VARCHAR(10)", csUnicode, u"'ab'", Padded({0, 'a', 0, 'b', 0}, 23)},
      {u"CHAR(5)", csAnsi, u"'ab'", Padded({0, 'a', 'b', ' ', ' ', ' '}, 7)},
      {u"CHAR(5)", csUnicode, u"'ab'", Padded({0, 'a', 0, 'b', 0, ' ', 0, ' ', 0, ' ', 0}, 13)},
  };
  for (const TBookmarkCase& Case : Cases) {
    SCOPED_TRACE(U8(Case.Type) + (Case.CharacterSet == csUnicode ? " Unicode" : " ANSI"));
    Start(Case.CharacterSet);
    Run(u"CREATE TABLE \"B\" (\"K\" " + std::u16string(Case.Type) +
        u", \"V\" INTEGER, CONSTRAINT \"Key\" PRIMARY KEY (\"K\"))");
    Run(u"CREATE INDEX \"ByV\" ON \"B\" (\"V\")");
    Run(u"INSERT INTO \"B\" (\"K\", \"V\") VALUES (" + std::u16string(Case.Key) + u", 1)");
    for (bool RowID : {false, true}) {
      SCOPED_TRACE(RowID ? "row ID" : "no row ID");
      TTestDataSet DataSet(Table(u"B", [RowID](TKVRCursor& Cursor) {
        // The active index decides the layout. The primary key is unique and identifies a row by
        // itself; the index on V allows equal values, so the row ID has to follow.
        Cursor.SetActiveIndexName(RowID ? u"ByV" : u"Key");
      }));
      DataSet.Open();
      // Under the index on V the bookmark is V's image and the row ID; under the key, K's image.
      std::vector<uint8_t> Want = RowID ? std::vector<uint8_t>{0, 1, 0, 0, 0} : Case.Image;
      if (RowID) {
        std::unique_ptr<TKVRCursor> Cursor(Database->OpenTable(u"", u"B", true, false));
        std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
        Cursor->First();
        Cursor->GetCurrentRow(*Row, false);
        // The row ID is read from the table instead of being assumed; it is an ordinary column of
        // the cursor under this name.
        const int32_t ID = Row->Values().Items(Cursor->Columns().FindByName(u"__RowID", true)->Position())->AsInteger();
        // Appends the ID with its low byte first, which makes 5 + 4 = 9 bytes in all.
        for (int32_t Shift : {0, 8, 16, 24}) Want.push_back(static_cast<uint8_t>(ID >> Shift));
      }
      EXPECT_EQ(DataSet.BookmarkSize(), static_cast<int32_t>(Want.size()));
      const TBookmark Bookmark = DataSet.GetBookmark();
      EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(Bookmark.data()),
                                     reinterpret_cast<const uint8_t*>(Bookmark.data()) + Bookmark.size()),
                Want);
      EXPECT_TRUE(DataSet.BookmarkValid(Bookmark));
    }
  }
  // The key image's size for both widths and kinds, without a row: the sum of the slots.
  Start(csUnicode);
  Run(u"CREATE TABLE \"W\" (\"A\" VARCHAR(10), \"B\" CHAR(5), \"C\" INTEGER, CONSTRAINT \"Key\" PRIMARY KEY (\"A\", \"B\", \"C\"))");
  TTestDataSet Wide(Table(u"W"));
  Wide.Open();
  // The table is empty, so the size comes from the key's columns alone: 23 + 13 + 5 = 41.
  EXPECT_EQ(Wide.BookmarkSize(), 23 + 13 + 5);
}

TEST_F(KVRDataSetDatabaseTest, EqualKeysOrderByRowIDAndADeletedRowsBookmarkIsInvalid) {
  Start(csAnsi);
  Run(u"CREATE TABLE \"E\" (\"K\" INTEGER, \"N\" INTEGER)");
  Run(u"CREATE INDEX \"ByK\" ON \"E\" (\"K\")");
  // Two rows share the key 5 and differ in N, so their order and their bookmarks depend on the row
  // ID.
  Run(u"INSERT INTO \"E\" VALUES (5, 1)");
  Run(u"INSERT INTO \"E\" VALUES (5, 2)");
  Run(u"INSERT INTO \"E\" VALUES (3, 3)");
  TTestDataSet DataSet(Table(u"E", [](TKVRCursor& Cursor) { Cursor.SetActiveIndexName(u"ByK"); }));
  TWindow Window(DataSet, 3);
  DataSet.Open();
  std::vector<TBookmark> Marks;
  std::vector<int32_t> Ns;
  for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) {
    Marks.push_back(DataSet.GetBookmark());
    Ns.push_back(DataSet.FieldByName(u"N")->AsInteger());
  }
  // The row with key 3 comes first although it was inserted last; the two with key 5 keep their
  // order of insertion. Marks has the same order, so Marks[1] and Marks[2] belong to the equal
  // keys.
  ASSERT_EQ(Ns, (std::vector<int32_t>{3, 1, 2}));
  EXPECT_EQ(DataSet.CompareBookmarks(Marks[1], Marks[2]), -1);
  EXPECT_EQ(DataSet.CompareBookmarks(Marks[2], Marks[1]), 1);
  EXPECT_EQ(DataSet.CompareBookmarks(Marks[0], Marks[1]), -1);
  EXPECT_EQ(DataSet.CompareBookmarks(Marks[1], Marks[1]), 0);
  DataSet.GotoBookmark(Marks[1]);
  DataSet.Delete();
  // Another row with key 5 still exists, so a check by key alone would wrongly find the bookmark
  // valid.
  EXPECT_FALSE(DataSet.BookmarkValid(Marks[1]));
  EXPECT_TRUE(DataSet.BookmarkValid(Marks[2]));
  EXPECT_EQ(DataSet.RecordCount(), 2);
}

// ---- Field writes by state ----

TEST_F(KVRDataSetDatabaseTest, WritesByState) {
  Start(csAnsi);
  Run(CreateDefs);
  // ID and Twice are left out, as the engine supplies the identity and the computed column itself.
  // Twice becomes 8 from I = 4.
  Run(u"INSERT INTO \"F\" (\"Name\", \"Code\", \"I\") VALUES ('one', 'C1', 4)");
  TTestDataSet DataSet(Table(u"F", CodeReadOnly()));
  // The variable Twice holds the calculated field named Double, which is not the column Twice of
  // the table. It is attached before the open and has no owner, so the test has to free it.
  auto Twice = std::make_unique<TIntegerField>(nullptr);
  Twice->SetFieldName(u"Double");
  Twice->SetFieldKind(fkCalculated);
  Twice->SetDataSet(&DataSet);
  std::string WhileCalculating;
  // Fills the calculated field, then tries to write a data field, which is refused during
  // calculation. The error is caught inside the handler so that it does not break off the open;
  // its text is kept for the check below.
  DataSet.OnCalcFields = [&](TDataSet& D) {
    D.FieldByName(u"Double")->SetAsInteger(D.FieldByName(u"I")->AsInteger() * 2);
    try {
      D.FieldByName(u"Name")->SetAsString(u"changed");
    } catch (const EDatabaseError& E) {
      WhileCalculating = U8(E.Message());
    }
  };
  DataSet.Open();
  EXPECT_EQ(WhileCalculating, "Dataset not in edit or insert mode");
  EXPECT_EQ(DataSet.FieldByName(u"Double")->AsInteger(), 8);
  EXPECT_EQ(U8(DataSet.FieldByName(u"Name")->AsString()), "one");
  TField& Code = *DataSet.FieldByName(u"Code");
  DataSet.Edit();
  try {
    // Being in edit state does not help: the field's own read-only flag refuses the value.
    Code.SetAsString(u"X");
    ADD_FAILURE() << "a read-only field took a value";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(U8(E.Message()), "Field 'Code' cannot be modified");
  }
  // An internal calculated field ignores what is written outside key entry.
  DataSet.FieldByName(u"Twice")->SetAsInteger(99);
  // The write of 99 raised nothing and changed nothing; the value is still 4 * 2.
  EXPECT_EQ(DataSet.FieldByName(u"Twice")->AsInteger(), 8);
  DataSet.FieldByName(u"I")->SetAsInteger(6);
  DataSet.FieldByName(u"Name")->Clear();
  EXPECT_TRUE(DataSet.FieldByName(u"Name")->IsNull());
  DataSet.Post();
  // The calculated field follows the posted value of I, 6 * 2.
  EXPECT_EQ(DataSet.FieldByName(u"Double")->AsInteger(), 12);
  EXPECT_TRUE(DataSet.FieldByName(u"Name")->IsNull());
  // A filter's record and a key being entered take a read-only field; the filter's record is its own.
  for (TDataSetState State : {dsFilter, dsSetKey}) {
    // The value is written in one call and read back in another, so it has to outlive the time
    // spent in that state.
    DataSet.InState(State, [&] { Code.SetAsString(u"K"); });
    DataSet.InState(State, [&] { EXPECT_EQ(U8(std::u16string(Trim(Code.AsString()))), "K"); });
    // Back in the normal state the record still shows the stored code, so the filter's value went
    // to a buffer of its own. The test makes this check for the filter alone.
    if (State == dsFilter) {
      EXPECT_EQ(U8(std::u16string(Trim(Code.AsString()))), "C1");
    }
  }
  // Frees the field while the data set still exists.
  Twice.reset();
}

TEST_F(KVRDataSetDatabaseTest, ColumnQuestions) {
  Start(csAnsi);
  Run(CreateDefs);
  TTestDataSet DataSet(Table(u"F"));
  DataSet.Open();
  EXPECT_EQ(DataSet.GetDayTimeIntervalTypeForField(u"HS"), dtHourSecond);
  // Letter case and trailing blanks in the name do not matter.
  EXPECT_EQ(DataSet.GetDayTimeIntervalTypeForField(u"hs  "), dtHourSecond);
  // A column of another type and a name that does not exist both give the unknown value and raise
  // nothing.
  EXPECT_EQ(DataSet.GetDayTimeIntervalTypeForField(u"I"), dtUnknown);
  EXPECT_EQ(DataSet.GetDayTimeIntervalTypeForField(u"Nothing"), dtUnknown);
  EXPECT_EQ(DataSet.GetYearMonthIntervalTypeForField(u"YM"), ymYearMonth);
  EXPECT_EQ(DataSet.GetYearMonthIntervalTypeForField(u"HS"), ymUnknown);
  // A column that holds no text has an empty collation name.
  EXPECT_EQ(DataSet.GetCollationForField(u"I"), u"");
  // Name was created without a collation, so it must show the name the engine gives for collation
  // 0.
  EXPECT_EQ(DataSet.GetCollationForField(u"Name"), DataSet.Handle()->GetCollationName(0));
}

TEST_F(KVRDataSetDatabaseTest, SequenceFieldMustBeAnInteger) {
  Start(csAnsi);
  Run(CreateDefs);
  TTestDataSet DataSet(Table(u"F"));
  DataSet.Open();
  try {
    DataSet.SetSequenceField(u"Name");
    ADD_FAILURE() << "a text field became the sequence field";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(U8(E.Message()), "A sequence field must have an Integer field type");
  }
  // The refused name left no sequence field behind.
  EXPECT_FALSE(DataSet.IsSequenced());
  DataSet.SetSequenceField(u"I");
  EXPECT_TRUE(DataSet.IsSequenced());
}

TEST_F(KVRDataSetDatabaseTest, ResultCursorOfAPreparedStatement) {
  Start(csUnicode);
  Run(u"CREATE TABLE \"Q\" (\"K\" INTEGER, \"Name\" VARCHAR(10))");
  for (int32_t I = 1; I <= 30; ++I)
    Run(u"INSERT INTO \"Q\" VALUES (" + Ascii(std::to_string(I)) + u", 'n" + Ascii(std::to_string(I)) + u"')");
  // Ten is an expression, so the result has a field that no column of the table backs. The
  // condition leaves rows 21 to 30, and the order puts 30 first.
  TTestDataSet DataSet(Query(u"SELECT \"Name\", \"K\" * 10 AS \"Ten\" FROM \"Q\" WHERE \"K\" > 20 ORDER BY \"K\" DESC"));
  TWindow Window(DataSet, 4);
  DataSet.Open();
  std::vector<std::string> Seen;
  // Starts without First, relying on the open to place the data set on its first record.
  for (; !DataSet.Eof(); DataSet.Next())
    Seen.push_back(U8(DataSet.FieldByName(u"Name")->AsString()) + "=" +
                   std::to_string(DataSet.FieldByName(u"Ten")->AsInteger()));
  EXPECT_EQ(Seen, (std::vector<std::string>{"n30=300", "n29=290", "n28=280", "n27=270", "n26=260", "n25=250",
                                            "n24=240", "n23=230", "n22=220", "n21=210"}));
  EXPECT_EQ(DataSet.RecordCount(), 10);
  // Taken after the loop ran to the end, where the last record, n21, is still the current one.
  const TBookmark Mark = DataSet.GetBookmark();
  DataSet.First();
  // A result cursor may have no bookmark to give; the jump is checked just when there is one.
  if (!Mark.empty()) {
    DataSet.GotoBookmark(Mark);
    EXPECT_EQ(U8(DataSet.FieldByName(u"Name")->AsString()), "n21");
  }
  DataSet.Close();
  // Closing lets go of the cursor, so the handle is null from here on.
  EXPECT_EQ(DataSet.Handle(), nullptr);
}

TEST_F(KVRDataSetDatabaseTest, DescriptionsBecomeDisplayLabelsAndReadOnlyCursorsRefuseEdits) {
  Start(csAnsi);
  Run(u"CREATE TABLE \"L\" (\"K\" INTEGER DESCRIPTION 'Key number', \"Name\" VARCHAR(10))");
  Run(u"INSERT INTO \"L\" VALUES (1, 'a')");
  // Opens the table itself, with true as the third argument, to get a read-only cursor.
  TTestDataSet DataSet([this] { return std::unique_ptr<TKVRCursor>(Database->OpenTable(u"", u"L", true, false)); });
  DataSet.Open();
  TField& Key = *DataSet.FieldByName(u"K");
  // Until the option is switched on, the label is the field name, even for a column with a
  // description.
  EXPECT_EQ(U8(Key.DisplayLabel()), "K");
  // Takes effect on the fields of a data set that is already open.
  DataSet.SetAutoDisplayLabels(true);
  EXPECT_EQ(U8(Key.DisplayLabel()), "Key number");
  // A column without a description keeps its name as label.
  EXPECT_EQ(U8(DataSet.FieldByName(u"Name")->DisplayLabel()), "Name");
  // Switching off leaves the labels.
  DataSet.SetAutoDisplayLabels(false);
  EXPECT_EQ(U8(Key.DisplayLabel()), "Key number");
  EXPECT_FALSE(DataSet.CanModify());
  try {
    // The refusal comes from Edit itself, before a field is touched.
    DataSet.Edit();
    ADD_FAILURE() << "edited a read-only cursor";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(U8(E.Message()), "Cannot modify a read-only dataset");
  }
}

}  // namespace
}  // namespace kvr::test
