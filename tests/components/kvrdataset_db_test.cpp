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

std::u16string Ascii(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

std::u16string GuidText(int32_t I) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "{%08X-1234-5678-9ABC-%012X}", static_cast<unsigned>(I * 2654435761u),
                static_cast<unsigned>(I));
  return Ascii(Text);
}
std::u16string TextOf(int32_t I) { return u"t\u00fc" + Ascii(std::to_string(I)) + std::u16string(I % 5, u'x'); }
std::u16string ClobOf(int32_t I) {
  std::u16string Text;
  for (int32_t K = 0; K < I % 7; ++K) Text += u"ab\u20ac";
  return Text;
}
std::vector<uint8_t> FixedBytesOf(int32_t I) {
  return {static_cast<uint8_t>(I), static_cast<uint8_t>(I >> 8), 1, 0xFE};
}
std::vector<uint8_t> BytesOf(int32_t I) {
  std::vector<uint8_t> B;
  for (int32_t K = 0; K < I % 20; ++K) B.push_back(static_cast<uint8_t>((I + K) * 31));
  return B;
}
std::vector<uint8_t> BlobOf(int32_t I) {
  std::vector<uint8_t> B(static_cast<size_t>(I % 50));
  for (size_t K = 0; K < B.size(); ++K) B[K] = static_cast<uint8_t>(K * 7 + static_cast<size_t>(I));
  return B;
}
int32_t DayOf(int32_t I) { return 738000 + I; }
int64_t MomentOf(int32_t I) { return int64_t{DayOf(I)} * 86400000 + I; }

// Rows 1 to Count of T through a cursor of the table.
void FillEveryType(TKVRLocalDatabaseManager& Database, int32_t Count) {
  std::unique_ptr<TKVRCursor> Cursor(Database.OpenTable(u"", u"T", false, false));
  std::unique_ptr<TKVRCursorRow> Row = Cursor->CreateRow(true);
  auto Value = [&](const char16_t* Name) -> TKVRValue& {
    return *Row->Values().Items(Cursor->Columns().FindByName(Name, true)->Position());
  };
  // One transaction writes the files once.
  Database.StartTransaction({}, -1);
  for (int32_t I = 1; I <= Count; ++I) {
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
    Value(u"Small").SetAsSmallInt(static_cast<int16_t>(I % 30000 - 15000));
    Value(u"Big").SetAsLargeInt(int64_t{I} * 1000003);
    Value(u"Real").SetAsDouble(I / 8.0);
    const int64_t Money = int64_t{I} * 10000 + 2500;
    Value(u"Money").LoadRaw(&Money, false);
    const int32_t Day = DayOf(I), Clock = I * 1000, Months = I % 100;
    const int64_t Moment = MomentOf(I), Span = int64_t{I} * 3600000;
    Value(u"Day").LoadRaw(&Day, false);
    Value(u"Clock").LoadRaw(&Clock, false);
    Value(u"Moment").LoadRaw(&Moment, false);
    Value(u"Months").LoadRaw(&Months, false);
    Value(u"Span").LoadRaw(&Span, false);
    for (int32_t K = 1; K <= 17; ++K)
      if (IsNullAt(I, K)) Value(EveryTypeNames[K - 1]).SetNull(true);
    Cursor->Insert(*Row);
  }
  Database.Commit(false, false);
}

template <class T>
T SlotAs(TField& Field) {
  T Value{};
  EXPECT_TRUE(Field.GetData(&Value)) << U8(Field.FieldName());
  return Value;
}

// Every field of the data set's active record against row I as FillEveryType stored it.
void ExpectEveryTypeRow(TKVRDataSet& DataSet, int32_t I) {
  ASSERT_EQ(DataSet.FieldByName(u"ID")->AsInteger(), I);
  for (int32_t K = 1; K <= 17; ++K) {
    TField& F = *DataSet.FieldByName(EveryTypeNames[K - 1]);
    if (IsNullAt(I, K)) {
      EXPECT_TRUE(F.IsNull()) << I << " " << K;
      continue;
    }
    ASSERT_FALSE(F.IsNull()) << I << " " << K;
    switch (K) {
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
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(I, Rows);
    for (DataSet.Last(); !DataSet.Bof(); DataSet.Prior()) {
      ExpectEveryTypeRow(DataSet, I--);
      MostRows = std::max(MostRows, DataSet.NumCursorRows());
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(I, 0);
    // 25 window records, the spare, the calc, filter and old-record buffers.
    EXPECT_EQ(MostRows, 29);
    EXPECT_EQ(DataSet.NumUsedCursorRows(), 29);
  }
}

}  // namespace
}  // namespace kvr::test
