/*
 * Checks how fields turn values into the bytes of a record slot and back, which values they
 * refuse, and how they behave within a data set: display formats, validate and change events, old
 * and new values, and calculated fields. Two tables drive most of it. Each entry opens a
 * one-column data set, appends a record and writes through the field; one table then compares the
 * slot's bytes as hex text, the other expects an error and an unchanged field. The remaining tests
 * work on single fields or on a data set of numbered rows.
 */
#include "platform/data/dbfields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/dbdataset.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlexcept.h"
#include "tests/platform/data/db_test_dataset.h"
#include "tests/platform/data/db_test_support.h"

namespace kvr {
namespace {

std::string Hex(const std::vector<uint8_t>& Bytes) {
  std::string S;
  // Room for a blank, two digits and the terminator.
  char Part[4];
  for (uint8_t B : Bytes) {
    std::snprintf(Part, sizeof Part, S.empty() ? "%02X" : " %02X", B);
    S += Part;
  }
  return S;
}

// Little-endian bytes of a double, built independently of the field code.
std::string DoubleHex(double V) {
  std::vector<uint8_t> B(8);
  // Copies in the order of the machine, so the expected text holds on a little-endian one.
  std::memcpy(B.data(), &V, 8);
  return Hex(B);
}

// A 32-digit decimal record: precision byte 0x20, the sign-and-places byte, then 16 digit bytes
// ending in Digits (hex pairs), then 16 unused zero bytes.
std::string BcdHex(const std::string& SignPlaces, const std::string& Digits) {
  // N pairs with blanks between them take 3N-1 characters, so "12 35" gives (5+1)/3 = 2 and 14
  // zero bytes go in front. With SignPlaces "82", the high bit 0x80 for minus plus 2 places, that
  // is the record of -12.35.
  const size_t Pairs = (Digits.size() + 1) / 3;
  std::string S = "20 " + SignPlaces;
  for (size_t I = Pairs; I < 16; ++I) S += " 00";
  S += " " + Digits;
  for (int I = 0; I < 16; ++I) S += " 00";
  return S;
}

// Count copies of the hex bytes Unit, then Tail.
std::string RepeatHex(const std::string& Unit, int Count, const std::string& Tail) {
  std::string S;
  for (int I = 0; I < Count; ++I) S += (S.empty() ? "" : " ") + Unit;
  return S + " " + Tail;
}

// A one-column data set in insert state, the new record's field at hand.
struct TOneField {
  // The column must exist before Open, and the field is fetched after it, because default fields
  // live only while the data set is open. Append leaves the record in insert state, so the field
  // accepts writes.
  TOneField(TFieldType Type, int32_t Size, int32_t CodePage = 1252) {
    D.AddColumn(u"F", Type, Size, CodePage);
    D.Open();
    D.Append();
    F = D.FieldByName(u"F");
  }
  std::string Slot() const { return Hex(D.SlotBytes(*F)); }
  TTestDataSet D{nullptr};
  TField* F = nullptr;
};

// Write stores a value through the field, Slot is the exact content expected afterwards as hex,
// and ReadBack checks what the field's getters make of those bytes.
struct TSlotCase {
  const char* Name;
  TFieldType Type;
  int32_t Size;
  int32_t CodePage;
  std::function<void(TField&)> Write;
  std::string Slot;
  std::function<void(const TField&)> ReadBack;
};

const double Noon2000 = 36526.5;  // 2000-01-01 12:00

const TSlotCase SlotCases[] = {
    {"BooleanTrue", ftBoolean, 0, 1252, [](TField& F) { F.SetAsBoolean(true); }, "FF FF",
     [](const TField& F) { EXPECT_TRUE(F.AsBoolean()); EXPECT_EQ(F.AsString(), u"True"); }},
    {"BooleanFalse", ftBoolean, 0, 1252, [](TField& F) { F.SetAsString(u"false"); }, "00 00",
     [](const TField& F) { EXPECT_FALSE(F.AsBoolean()); EXPECT_FALSE(F.IsNull()); }},
    // 693,594 = 0x000A955A
    {"DateZeroIsDay693594", ftDate, 0, 1252, [](TField& F) { F.SetAsDateTime(0.0); }, "5A 95 0A 00",
     [](const TField& F) { EXPECT_EQ(F.AsDateTime(), 0.0); }},
    {"DateKeepsTheDayOnly", ftDate, 0, 1252, [](TField& F) { F.SetAsDateTime(1.75); }, "5B 95 0A 00",
     [](const TField& F) { EXPECT_EQ(F.AsDateTime(), 1.0); }},
    // 18:00 = 64,800,000 ms = 0x03DCC500
    {"TimeIsMillisecondsOfTheDay", ftTime, 0, 1252, [](TField& F) { F.SetAsDateTime(0.75); }, "00 C5 DC 03",
     [](const TField& F) { EXPECT_EQ(F.AsDateTime(), 0.75); }},
    {"TimeStampBeforeMidnight", ftDateTime, 0, 1252,
     [](TField& F) { F.SetAsDateTime(EncodeDate(2000, 1, 1) + EncodeTime(23, 59, 59, 999)); },
     DoubleHex((693594.0 + 36526.0) * 86400000.0 + 86399999.0),
     [](const TField& F) {
       // The last millisecond must stay on day 1; rounding it up would give midnight of day 2. The
       // parts are summed to 86399999, which avoids comparing binary fractions.
       const TDateTimeParts P = DecodeDateTime(F.AsDateTime());
       EXPECT_EQ(P.Day, 1);
       EXPECT_EQ(P.Hour * 3600000 + P.Minute * 60000 + P.Second * 1000 + P.MSecond, 86399999);
     }},
    {"TimeStampAtMidnightIsTheNextDay", ftDateTime, 0, 1252,
     [](TField& F) { F.SetAsDateTime(EncodeDate(2000, 1, 1) + EncodeTime(23, 59, 59, 999) + 1.0 / 86400000.0); },
     DoubleHex((693594.0 + 36527.0) * 86400000.0),
     [](const TField& F) { EXPECT_EQ(F.AsDateTime(), EncodeDate(2000, 1, 2)); }},
    {"TimeStampBeforeTheBaseDate", ftDateTime, 0, 1252, [](TField& F) { F.SetAsDateTime(-1.25); },
     DoubleHex(693593.0 * 86400000.0 + 21600000.0), [](const TField& F) { EXPECT_EQ(F.AsDateTime(), -1.25); }},
    {"Cp1252", ftString, 1, 1252, [](TField& F) { F.SetAsString(u"\u00e9"); }, "E9 00",
     [](const TField& F) { EXPECT_EQ(F.AsString(), u"\u00e9"); }},
    {"Cp1251", ftString, 1, 1251, [](TField& F) { F.SetAsString(u"\u0436"); }, "E6 00",
     [](const TField& F) { EXPECT_EQ(F.AsString(), u"\u0436"); }},
    {"StringCutToSize", ftString, 3, 1252, [](TField& F) { F.SetAsString(u"abcdef"); }, "61 62 63 00",
     [](const TField& F) { EXPECT_EQ(F.AsString(), u"abc"); }},
    {"WideString", ftWideString, 2, 1252, [](TField& F) { F.SetAsString(u"\u0436z"); }, "36 04 7A 00 00 00",
     [](const TField& F) { EXPECT_EQ(F.AsString(), u"\u0436z"); }},
    // Slots larger than the few hundred characters a text field reads on the stack.
    {"WideStringOfAThousandCharacters", ftWideString, 1000, 1252,
     [](TField& F) { F.SetAsString(std::u16string(999, u'\u0436') + u"z"); }, RepeatHex("36 04", 999, "7A 00 00 00"),
     [](const TField& F) { EXPECT_EQ(F.AsString(), std::u16string(999, u'\u0436') + u"z"); }},
    {"WideStringCutPastAThousand", ftWideString, 1000, 1252,
     [](TField& F) { F.SetAsString(std::u16string(1001, u'y')); }, RepeatHex("79 00", 1000, "00 00"),
     [](const TField& F) { EXPECT_EQ(F.AsString(), std::u16string(1000, u'y')); }},
    {"StringOfTwoThousandCharacters", ftString, 2000, 1252,
     [](TField& F) { F.SetAsString(std::u16string(1999, u'\u00e9') + u"z"); }, RepeatHex("E9", 1999, "7A 00"),
     [](const TField& F) { EXPECT_EQ(F.AsString(), std::u16string(1999, u'\u00e9') + u"z"); }},
    {"BcdScale0", ftBCD, 0, 1252, [](TField& F) { F.SetAsString(u"12.5"); },
     BcdHex("00", "13"),
     [](const TField& F) { EXPECT_EQ(F.AsString(), u"13"); }},
    {"BcdScale2", ftBCD, 2, 1252, [](TField& F) { F.SetAsString(u"-12.345"); },
     BcdHex("82", "12 35"),
     [](const TField& F) { EXPECT_EQ(F.AsString(), u"-12.35"); }},
    {"BcdScale4", ftBCD, 4, 1252, [](TField& F) { F.SetAsCurrency(Currency::FromRaw(123456789)); },
     BcdHex("04", "01 23 45 67 89"),
     [](const TField& F) { EXPECT_EQ(F.AsCurrency().Raw(), 123456789); }},
    {"SmallInt", ftSmallint, 0, 1252, [](TField& F) { F.SetAsInteger(-2); }, "FE FF",
     [](const TField& F) { EXPECT_EQ(F.AsInteger(), -2); }},
    {"LargeInt", ftLargeint, 0, 1252, [](TField& F) { F.SetAsString(u"4294967296"); }, "00 00 00 00 01 00 00 00",
     [](const TField& F) { EXPECT_EQ(F.AsLargeInt(), 4294967296LL); }},
    {"Float", ftFloat, 0, 1252, [](TField& F) { F.SetAsFloat(0.1); }, DoubleHex(0.1),
     [](const TField& F) { EXPECT_EQ(F.AsFloat(), 0.1); }},
    {"VarBytes", ftVarBytes, 4, 1252, [](TField& F) { F.SetAsBytes({0xAB, 0xCD}); }, "02 00 AB CD 00 00",
     [](const TField& F) { EXPECT_EQ(F.AsBytes(), (std::vector<uint8_t>{0xAB, 0xCD})); }},
    {"FixedBytes", ftBytes, 3, 1252, [](TField& F) { F.SetAsBytes({0x01}); }, "01 00 00",
     [](const TField& F) { EXPECT_EQ(F.AsBytes(), (std::vector<uint8_t>{1, 0, 0})); }},
};

class FieldSlotTest : public ::testing::TestWithParam<TSlotCase> {};

// The new record's field starts out null, so the bytes seen after Write come from that one call.
TEST_P(FieldSlotTest, SlotBytesAndReadBack) {
  const TSlotCase& C = GetParam();
  TOneField T(C.Type, C.Size, C.CodePage);
  ASSERT_TRUE(T.F->IsNull());
  C.Write(*T.F);
  EXPECT_EQ(T.Slot(), C.Slot);
  C.ReadBack(*T.F);
  // NULL writes nothing into the slot and reads back as null.
  const std::string Before = T.Slot();
  // Being null is kept apart from the slot's bytes, which still hold the old value here. That is
  // why the zero bytes of a false Boolean can count as a value.
  T.F->Clear();
  EXPECT_EQ(T.Slot(), Before);
  EXPECT_TRUE(T.F->IsNull());
  EXPECT_EQ(T.F->AsVariant().VarType(), vtNull);
  EXPECT_EQ(T.F->AsString(), u"");
}

// The Name member becomes part of the test's name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, FieldSlotTest, ::testing::ValuesIn(SlotCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A write that the field must turn down, for its range, its form or its type.
struct TRefusedCase {
  const char* Name;
  TFieldType Type;
  int32_t Size;
  std::function<void(TField&)> Write;
};

// The limits are met closely where it matters: 1LL << 31 is 2147483648, one more than a 32-bit
// integer holds, and 40000 exceeds the 32767 of a small integer. With 4 of its 32 digits behind
// the point, the decimal has 28 left in front, fewer than the text needs. "1,5" fails because the
// comma is no decimal point here.
const TRefusedCase RefusedCases[] = {
    {"SmallIntOverflow", ftSmallint, 0, [](TField& F) { F.SetAsInteger(40000); }},
    {"WordNegative", ftWord, 0, [](TField& F) { F.SetAsInteger(-1); }},
    {"IntegerFromLarge", ftInteger, 0, [](TField& F) { F.SetAsLargeInt(1LL << 31); }},
    {"IntegerText", ftInteger, 0, [](TField& F) { F.SetAsString(u"12x"); }},
    {"FloatText", ftFloat, 0, [](TField& F) { F.SetAsString(u"1,5"); }},
    {"BooleanText", ftBoolean, 0, [](TField& F) { F.SetAsString(u"maybe"); }},
    {"DateText", ftDate, 0, [](TField& F) { F.SetAsString(u"2000-13-01"); }},
    {"BcdTooManyDigits", ftBCD, 4, [](TField& F) { F.SetAsString(u"100000000000000000000000000000"); }},
    {"BytesTooLong", ftBytes, 2, [](TField& F) { F.SetAsBytes({1, 2, 3}); }},
    {"IntegerAsDate", ftInteger, 0, [](TField& F) { F.SetAsDateTime(1.0); }},
};

class FieldRefusalTest : public ::testing::TestWithParam<TRefusedCase> {};

TEST_P(FieldRefusalTest, RaisesNamingTheFieldAndKeepsTheValue) {
  const TRefusedCase& C = GetParam();
  TOneField T(C.Type, C.Size);
  int32_t Changes = 0;
  // Hooked up before the write, so a change event sent ahead of the error would be counted.
  T.F->OnChange = [&](TField&) { ++Changes; };
  try {
    C.Write(*T.F);
    // Reached when nothing was thrown. An exception of an unrelated type passes the handler below
    // and fails the test as well.
    ADD_FAILURE() << "no EConvertError";
  } catch (const EConvertError& E) {
    EXPECT_NE(E.Message().find(u"'F'"), std::u16string::npos) << E.what();
  }
  EXPECT_TRUE(T.F->IsNull());
  EXPECT_EQ(Changes, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, FieldRefusalTest, ::testing::ValuesIn(RefusedCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Text fields read as numbers and Booleans: empty reads the type's zero, another form raises naming
// the field, for the 1-byte and the wide family alike.
TEST(FieldTest, TextFieldsReadAsNumbersOrRaiseNamingTheField) {
  for (TFieldType Type : {ftString, ftWideString}) {
    SCOPED_TRACE(static_cast<int>(Type));
    TOneField T(Type, 20);
    T.F->SetAsString(u"-42");
    EXPECT_EQ(T.F->AsInteger(), -42);
    EXPECT_EQ(T.F->AsLargeInt(), -42);
    EXPECT_EQ(T.F->AsFloat(), -42.0);
    T.F->SetAsString(u"9000000000");
    EXPECT_EQ(T.F->AsLargeInt(), 9000000000LL);
    // 9000000000 fits in 64 bits but not in 32, so the narrower getter raises instead of cutting
    // the value.
    EXPECT_THROW(T.F->AsInteger(), EConvertError);
    T.F->SetAsString(u"");
    EXPECT_EQ(T.F->AsInteger(), 0);
    EXPECT_EQ(T.F->AsFloat(), 0.0);
    // The whole text has to be a number; the leading "1.5" is not taken on its own.
    T.F->SetAsString(u"1.5x");
    try {
      (void)T.F->AsFloat();
      ADD_FAILURE() << "no EConvertError";
    } catch (const EConvertError& E) {
      EXPECT_NE(E.Message().find(u"'1.5x' is not a valid value for field 'F'"), std::u16string::npos) << E.what();
    }
  }
  TOneField T(ftString, 20);
  T.F->SetAsString(u"True");
  EXPECT_TRUE(T.F->AsBoolean());
  T.F->SetAsString(u"maybe");
  EXPECT_THROW(T.F->AsBoolean(), EConvertError);
}

TEST(FieldTest, DisplayFormatGoesThroughFormatFloat) {
  TOneField T(ftFloat, 0);
  T.F->SetDisplayFormat(u"###.000000");
  T.F->SetAsFloat(3.14159265);
  // The format's six places round 3.14159265 up to 3.141593. Text leaves the format aside and
  // gives the full value.
  EXPECT_EQ(T.F->DisplayText(), u"3.141593");
  EXPECT_EQ(T.F->Text(), u"3.14159265");
  T.F->SetAsFloat(-12.5);
  EXPECT_EQ(T.F->DisplayText(), u"-12.500000");
  // A null field shows nothing, not a formatted zero.
  T.F->Clear();
  EXPECT_EQ(T.F->DisplayText(), u"");
}

TEST(FieldTest, BcdDisplayFormat) {
  TOneField T(ftBCD, 2);
  T.F->SetDisplayFormat(u"###.000000");
  T.F->SetAsString(u"7.25");
  // The format decides the number of places shown, even beyond the two that the field stores.
  EXPECT_EQ(T.F->DisplayText(), u"7.250000");
}

TEST(FieldTest, ValidateSeesTheOldValueAndMayRefuseChangeSeesTheNew) {
  TOneField T(ftInteger, 0);
  T.F->SetAsInteger(1);
  std::vector<std::string> Log;
  // Both events are hooked up after the first write, so the log begins with the second. Writing 2
  // logs "Validate 1" and "Change 2"; writing 3 logs "Validate 2" and then throws, so no change
  // event follows and the field keeps 2.
  T.F->OnValidate = [&](TField& F) {
    Log.push_back("Validate " + std::to_string(F.AsInteger()));
    if (F.AsInteger() == 2) throw EDatabaseError(u"no");
  };
  T.F->OnChange = [&](TField& F) { Log.push_back("Change " + std::to_string(F.AsInteger())); };
  T.F->SetAsInteger(2);
  EXPECT_THROW(T.F->SetAsInteger(3), EDatabaseError);
  EXPECT_EQ(T.F->AsInteger(), 2);
  EXPECT_EQ(Log, (std::vector<std::string>{"Validate 1", "Change 2", "Validate 2"}));
}

TEST(FieldTest, OldAndNewValueDuringAnEdit) {
  TTestDataSet D(nullptr);
  TTestDataSet::FillNumbers(D, 2);
  D.Open();
  D.Edit();
  TField* F = D.FieldByName(u"ID");
  F->SetAsInteger(42);
  // Until Post, the value from before the edit stays readable next to the new one: row 1 started
  // with ID 1.
  EXPECT_EQ(F->OldValue().Int(), 1);
  EXPECT_EQ(F->NewValue().Int(), 42);
  EXPECT_EQ(F->AsInteger(), 42);
  D.Post();
  EXPECT_EQ(F->AsInteger(), 42);
}

TEST(FieldTest, WritingOutsideEditRaises) {
  TTestDataSet D(nullptr);
  TTestDataSet::FillNumbers(D, 1);
  D.Open();
  // The data set is open but merely browsing, so the write raises and the record keeps its 1.
  const EDatabaseError E = CatchDatabaseError([&] { D.FieldByName(u"ID")->SetAsInteger(5); });
  EXPECT_EQ(E.Message(), SNotEditing);
  EXPECT_EQ(D.FieldByName(u"ID")->AsInteger(), 1);
}

TEST(FieldTest, CalculatedFieldsFillEveryFetchedRecord) {
  TTestDataSet D(nullptr);
  TTestDataSet::FillNumbers(D, 4);
  // Declared after D and therefore destroyed first, which is why the test closes D before it ends.
  TIntegerField Twice(nullptr);
  Twice.SetFieldName(u"Twice");
  Twice.SetFieldKind(fkCalculated);
  Twice.SetDataSet(&D);
  int32_t Calls = 0;
  // The handler may write to the calculated field although the data set is not in edit state.
  D.OnCalcFields = [&](TDataSet& DS) {
    ++Calls;
    DS.FieldByName(u"Twice")->SetAsInteger(DS.FieldByName(u"ID")->AsInteger() * 2);
  };
  D.Open();
  // Default fields are still made for the data columns, even though a field was added by hand
  // before opening.
  ASSERT_NE(D.FindField(u"ID"), nullptr);
  std::vector<int32_t> Seen;
  while (!D.Eof()) {
    Seen.push_back(Twice.AsInteger());
    D.Next();
  }
  EXPECT_EQ(Seen, (std::vector<int32_t>{2, 4, 6, 8}));
  // Four records need at least four calls. The exact number is left open, because a record may be
  // calculated more than once.
  EXPECT_GE(Calls, 4);
  D.Close();
  // The persistent calculated field outlives the default ones and serves again after a reopen.
  EXPECT_EQ(D.FieldCount(), 1);
  D.Open();
  EXPECT_EQ(Twice.AsInteger(), 2);
  D.Close();
}

}  // namespace
}  // namespace kvr
