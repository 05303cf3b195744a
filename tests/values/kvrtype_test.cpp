/*
 * Exercises the rules that keep a column's type, sub-type, length, size, scale and collation
 * consistent, and the translations between type numbers, display names, SQL text and storage
 * sizes. The tests run tables of cases: each rule gets a mutable copy of the starting descriptors,
 * edits it in place, and the outcome is compared with the expected set or fields. Names are
 * checked in both directions, first from number to text and then back through the parser. The last
 * test walks a range of sub-type numbers instead of a table, so that the accepted set is pinned
 * down by its bit pattern and its count.
 */
#include "engine/values/kvrtype.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/rtlutf.h"

namespace kvr {
namespace {

// Turns UTF-16 into a std::string so that gtest compares it by content with the narrow literals in
// the tables and prints it readably when a check fails.
std::string U8(const std::u16string& S) { return Utf16ToUtf8(S); }

// The descriptor set a rule works on.
struct TDescriptors {
  // The tables fill these by position, so reordering the fields would silently change the meaning
  // of the cases: {dtCharacter, 140, 38, 76, 3, 1033} is type, sub-type, length, size, scale,
  // collation.
  int32_t DataType, SubType, Length, Size, Scale, Collation;
  // Compares all six fields, so a rule that disturbs a descriptor it should have left alone fails
  // the case too.
  bool operator==(const TDescriptors&) const = default;
};

// gtest finds this through argument-dependent lookup, which is why it sits in the same namespace
// as the struct. Without it a failed comparison would print raw bytes.
std::ostream& operator<<(std::ostream& Out, const TDescriptors& D) {
  return Out << "{type " << D.DataType << ", sub " << D.SubType << ", len " << D.Length << ", size " << D.Size
             << ", scale " << D.Scale << ", coll " << D.Collation << "}";
}

// Character and byte types keep length and size as they are, even when the character width no
// longer fits, while the fixed-size types get length 0 and their own size. A large object keeps
// sub-type 150 and with it collation 1033, but turns 140 into 0, which drops the collation.
// Applying dtDecimal to a Decimal of scale 3 still resets the scale to 0. The unknown type 15 is
// stored and the other five fields stay.
TEST(DataTypeRules, ApplyDataTypeNormalisesEveryOtherDescriptor) {
  // Start from a CLOB-like set with everything filled, so each kept or reset field shows.
  const TDescriptors From{dtCharacter, 140, 38, 76, 3, 1033};
  struct TCase {
    int32_t NewType;
    TDescriptors Start;
    TDescriptors Expected;
  } Cases[] = {
      {dtCharacter, From, {dtCharacter, 140, 38, 76, 0, 1033}},
      {dtCharacter, {dtByte, 7, 10, 14, 2, 5}, {dtCharacter, 0, 10, 14, 0, 5}},
      {dtByte, From, {dtByte, 140, 38, 76, 0, 0}},
      {dtByte, {dtCharacter, 130, 10, 20, 0, 1033}, {dtByte, 130, 10, 20, 0, 0}},
      {dtLargeObject, {dtCharacter, 150, 10, 20, 2, 1033}, {dtLargeObject, 150, 0, 0, 0, 1033}},
      {dtLargeObject, From, {dtLargeObject, 0, 0, 0, 0, 0}},
      {dtBoolean, From, {dtBoolean, 0, 0, 1, 0, 0}},
      {dtSmallInt, From, {dtSmallInt, 0, 0, 2, 0, 0}},
      {dtInteger, From, {dtInteger, 0, 0, 4, 0, 0}},
      {dtDate, From, {dtDate, 0, 0, 4, 0, 0}},
      {dtTime, From, {dtTime, 0, 0, 4, 0, 0}},
      {dtBigInt, From, {dtBigInt, 0, 0, 8, 0, 0}},
      {dtFloat, From, {dtFloat, 0, 0, 8, 0, 0}},
      {dtDecimal, {dtDecimal, 0, 0, 8, 3, 0}, {dtDecimal, 0, 0, 8, 0, 0}},
      {dtTimeStamp, From, {dtTimeStamp, 0, 0, 8, 0, 0}},
      {dtYearMonthInterval, {dtInteger, 6, 9, 9, 1, 1}, {dtYearMonthInterval, 6, 0, 4, 0, 0}},
      {dtYearMonthInterval, {dtInteger, 8, 9, 9, 1, 1}, {dtYearMonthInterval, 0, 0, 4, 0, 0}},
      {dtDayTimeInterval, {dtInteger, 240, 9, 9, 1, 1}, {dtDayTimeInterval, 240, 0, 8, 0, 0}},
      {dtDayTimeInterval, {dtInteger, 136, 9, 9, 1, 1}, {dtDayTimeInterval, 0, 0, 8, 0, 0}},
      {15, From, {15, 140, 38, 76, 3, 1033}},
  };
  for (const TCase& C : Cases) {
    // The rule writes through its arguments, so it works on a copy and the table entry stays
    // available as the starting point.
    TDescriptors D = C.Start;
    ApplyDataType(csUnicode, C.NewType, D.DataType, D.SubType, D.Length, D.Size, D.Scale, D.Collation);
    EXPECT_EQ(D, C.Expected) << "new type " << C.NewType;
  }
}

// Where a refused sub-type differs from the current one, the cases show two outcomes. An interval
// keeps what it had, so 40 (8 + 32, with 16 skipped) leaves a day-time sub-type at 8. A type
// without sub-types is forced to 0, so a Decimal with sub-type 3 offered 9 ends at 0.
TEST(DataTypeRules, ApplySubTypeAcceptsOnlyValidSubTypes) {
  struct TCase {
    // Matters for the text GUID: its 38 characters take 76 bytes in Unicode and 38 in ANSI, with
    // no length prefix in either. The byte GUID is 16 bytes under the Unicode set too.
    int32_t CharacterSet;
    int32_t NewSubType;
    TDescriptors Start;
    TDescriptors Expected;
  } Cases[] = {
      // A GUID fixes the length; going back to variable keeps it.
      {csUnicode, 140, {dtCharacter, 0, 10, 24, 0, 7}, {dtCharacter, 140, 38, 76, 0, 7}},
      {csAnsi, 140, {dtCharacter, 0, 10, 14, 0, 7}, {dtCharacter, 140, 38, 38, 0, 7}},
      {csUnicode, 0, {dtCharacter, 140, 38, 76, 0, 7}, {dtCharacter, 0, 38, 76, 0, 7}},
      {csUnicode, 130, {dtCharacter, 0, 10, 24, 0, 7}, {dtCharacter, 130, 10, 24, 0, 7}},
      {csUnicode, 5, {dtCharacter, 0, 10, 24, 0, 7}, {dtCharacter, 0, 10, 24, 0, 7}},
      {csUnicode, 140, {dtByte, 0, 10, 14, 0, 0}, {dtByte, 140, 16, 16, 0, 0}},
      {csUnicode, 150, {dtByte, 0, 10, 14, 0, 0}, {dtByte, 0, 10, 14, 0, 0}},
      // Large object: 0 drops the collation, anything else but 150 changes nothing.
      {csUnicode, 0, {dtLargeObject, 150, 0, 0, 0, 1033}, {dtLargeObject, 0, 0, 0, 0, 0}},
      {csUnicode, 7, {dtLargeObject, 150, 0, 0, 0, 1033}, {dtLargeObject, 150, 0, 0, 0, 1033}},
      {csUnicode, 150, {dtLargeObject, 0, 0, 0, 0, 0}, {dtLargeObject, 150, 0, 0, 0, 0}},
      {csUnicode, 4, {dtYearMonthInterval, 2, 0, 4, 0, 0}, {dtYearMonthInterval, 4, 0, 4, 0, 0}},
      {csUnicode, 8, {dtYearMonthInterval, 2, 0, 4, 0, 0}, {dtYearMonthInterval, 2, 0, 4, 0, 0}},
      {csUnicode, 56, {dtDayTimeInterval, 8, 0, 8, 0, 0}, {dtDayTimeInterval, 56, 0, 8, 0, 0}},
      {csUnicode, 40, {dtDayTimeInterval, 8, 0, 8, 0, 0}, {dtDayTimeInterval, 8, 0, 8, 0, 0}},
      {csUnicode, 130, {dtInteger, 0, 0, 4, 0, 0}, {dtInteger, 0, 0, 4, 0, 0}},
      {csUnicode, 9, {dtDecimal, 3, 0, 8, 2, 0}, {dtDecimal, 0, 0, 8, 2, 0}},
  };
  for (const TCase& C : Cases) {
    TDescriptors D = C.Start;
    // The data type decides which sub-types are valid but is not meant to change, and comparing
    // the whole set confirms that as well.
    ApplySubType(C.CharacterSet, D.DataType, C.NewSubType, D.SubType, D.Length, D.Size, D.Scale, D.Collation);
    EXPECT_EQ(D, C.Expected) << "type " << C.Start.DataType << " new sub-type " << C.NewSubType;
  }
}

// Size is length times character width, plus a prefix for the variable sub-type 0 of character and
// byte types. Ten Unicode characters give 10 * 2 + 2 = 22 with a word-sized prefix and 10 * 2 + 4
// = 24 otherwise. Fixed-length and large object cases add no prefix, and the unknown character set
// 9 gives size 0.
TEST(DataTypeRules, ApplyLengthAddsThePrefixOfVariableTypes) {
  struct TCase {
    int32_t CharacterSet, DataType, SubType, NewLength;
    // Selects a two-byte prefix when true and a four-byte one when false. It makes no difference
    // to types that have no prefix.
    bool WordSized;
    int32_t Length, Size;
  } Cases[] = {
      {csAnsi, dtCharacter, 0, 10, true, 10, 12},
      {csAnsi, dtCharacter, 0, 10, false, 10, 14},
      {csUnicode, dtCharacter, 0, 10, true, 10, 22},
      {csUnicode, dtCharacter, 0, 10, false, 10, 24},
      {csUnicode, dtCharacter, 130, 10, false, 10, 20},
      {csUnicode, dtLargeObject, 150, 10, false, 10, 20},
      {csAnsi, dtLargeObject, 150, 10, false, 10, 10},
      {csUnicode, dtByte, 0, 10, true, 10, 12},
      {csUnicode, dtByte, 130, 10, true, 10, 10},
      {csUnicode, dtLargeObject, 0, 10, false, 10, 10},
      {9, dtCharacter, 130, 10, false, 10, 0},
      // Sizes past the 32-bit range saturate instead of wrapping.
      {csUnicode, dtCharacter, 0, 0x7FFFFFF0, false, 0x7FFFFFF0, 0x7FFFFFFF},
      {csAnsi, dtByte, 0, 0x7FFFFFFF, true, 0x7FFFFFFF, 0x7FFFFFFF},
      // Other types: length 0, size untouched.
      {csUnicode, dtInteger, 0, 10, false, 0, -1},
  };
  for (const TCase& C : Cases) {
    // Both start at -1, a value no rule produces, so the Integer case can tell a size left
    // untouched from one set to 0.
    int32_t Length = -1, Size = -1;
    ApplyLength(C.CharacterSet, C.DataType, C.SubType, C.NewLength, Length, Size, C.WordSized);
    EXPECT_EQ(Length, C.Length) << C.DataType << "/" << C.SubType;
    EXPECT_EQ(Size, C.Size) << C.DataType << "/" << C.SubType << " charset " << C.CharacterSet;
  }
}

// A Decimal takes a scale of 4 but refuses 5 and -1 and keeps its old 3, whereas other types are
// forced to 0 whatever is proposed. Collation follows the same pattern: character types and
// sub-type 150 of the large object store it, the rest reset it to 0.
TEST(DataTypeRules, ApplyScaleAndCollation) {
  struct TCase {
    // Start is the value held before the call. It differs from Expected where a refusal or a reset
    // has to be visible, as in Integer going from 2 to 0.
    int32_t DataType, SubType, Proposed, Start, Expected;
  } Scales[] = {
      {dtDecimal, 0, 2, 0, 2}, {dtDecimal, 0, 4, 1, 4}, {dtDecimal, 0, 5, 3, 3},
      {dtDecimal, 0, -1, 3, 3}, {dtInteger, 0, 2, 2, 0}, {dtFloat, 0, 0, 4, 0},
  };
  for (const TCase& C : Scales) {
    int32_t Scale = C.Start;
    ApplyScale(C.DataType, C.SubType, C.Proposed, Scale);
    EXPECT_EQ(Scale, C.Expected) << C.DataType << " proposed " << C.Proposed;
  }
  // Reuses the struct with Proposed, Start and Expected now holding collations. The case with bit
  // 20 set checks that the bits above the locale number 1033 are stored unmasked.
  TCase Collations[] = {
      {dtCharacter, 0, 1033, 0, 1033},     {dtLargeObject, 150, 1033 | (1 << 20), 0, 1033 | (1 << 20)},
      {dtLargeObject, 0, 1033, 5, 0},      {dtByte, 0, 1033, 5, 0},
      {dtInteger, 0, 1033, 5, 0},
  };
  for (const TCase& C : Collations) {
    int32_t Collation = C.Start;
    ApplyCollation(C.DataType, C.SubType, C.Proposed, Collation);
    EXPECT_EQ(Collation, C.Expected) << C.DataType << "/" << C.SubType;
  }
}

// For character, byte, large object and interval types the sub-type picks the name, and an unfit
// one gives "Unknown". The plain types ignore it, so Integer with sub-type 9 is still "Integer".
TEST(DataTypeNames, DisplayNamesOfEveryKnownPair) {
  struct TCase {
    int32_t DataType, SubType;
    const char* Name;
  } Cases[] = {
      {1, 0, "VarChar"}, {1, 130, "Char"}, {1, 140, "GUID"}, {1, 5, "Unknown"},
      {2, 0, "VarByte"}, {2, 130, "Byte"}, {2, 140, "GUID"}, {2, 150, "Unknown"},
      {3, 0, "BLOB"}, {3, 150, "CLOB"}, {3, 130, "Unknown"},
      {4, 0, "Boolean"}, {5, 0, "SmallInt"}, {6, 9, "Integer"}, {7, 0, "BigInt"}, {8, 0, "Float"},
      {9, 2, "Decimal"}, {10, 0, "Date"}, {11, 0, "Time"}, {12, 0, "Timestamp"},
      {13, 2, "Interval Month"}, {13, 4, "Interval Year"}, {13, 6, "Interval Year To Month"}, {13, 8, "Unknown"},
      {14, 8, "Interval MSecond"}, {14, 16, "Interval Second"}, {14, 24, "Interval Second To MSecond"},
      {14, 32, "Interval Minute"}, {14, 48, "Interval Minute To Second"}, {14, 56, "Interval Minute To MSecond"},
      {14, 64, "Interval Hour"}, {14, 96, "Interval Hour To Minute"}, {14, 112, "Interval Hour To Second"},
      {14, 120, "Interval Hour To MSecond"}, {14, 128, "Interval Day"}, {14, 192, "Interval Day To Hour"},
      {14, 224, "Interval Day To Minute"}, {14, 240, "Interval Day To Second"},
      {14, 248, "Interval Day To MSecond"}, {14, 136, "Unknown"}, {14, 0, "Unknown"},
      {0, 0, "Unknown"}, {15, 0, "Unknown"}, {-1, 0, "Unknown"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(U8(GetDataTypeName(C.DataType, C.SubType)), C.Name) << C.DataType << "/" << C.SubType;
}

// SQL text is more lenient than the display names for character types: sub-type 5 displays as
// "Unknown" but yields VARCHAR(10) here. A length of 0 drops the parentheses, and a Decimal shows
// its precision and scale only when the scale is not 0. Unknown types and invalid interval
// sub-types give empty text rather than a placeholder.
TEST(DataTypeNames, SQLTextOfTypes) {
  struct TCase {
    int32_t DataType, SubType, Length, Scale;
    const char* SQL;
  } Cases[] = {
      {1, 0, 20, 0, "VARCHAR(20)"}, {1, 0, 0, 0, "VARCHAR"},  {1, 5, 10, 0, "VARCHAR(10)"},
      {1, 130, 5, 0, "CHAR(5)"},    {1, 130, 0, 0, "CHAR"},   {1, 140, 38, 0, "GUID"},
      {2, 0, 8, 0, "VARBYTE(8)"},   {2, 130, 4, 0, "BYTE(4)"}, {2, 140, 16, 0, "GUID"},
      {3, 0, 0, 0, "BLOB"},         {3, 150, 0, 0, "CLOB"},
      {4, 0, 0, 0, "BOOLEAN"},      {5, 0, 0, 0, "SMALLINT"}, {6, 0, 0, 0, "INTEGER"}, {7, 0, 0, 0, "BIGINT"},
      {8, 0, 0, 0, "FLOAT"},        {9, 0, 0, 2, "DECIMAL(19,2)"}, {9, 0, 0, 0, "DECIMAL"},
      {10, 0, 0, 0, "DATE"},        {11, 0, 0, 0, "TIME"},    {12, 0, 0, 0, "TIMESTAMP"},
      {13, 6, 0, 0, "INTERVAL YEAR TO MONTH"}, {13, 3, 0, 0, ""},
      {14, 240, 0, 0, "INTERVAL DAY TO SECOND"}, {14, 8, 0, 0, "INTERVAL MSECOND"}, {14, 7, 0, 0, ""},
      {0, 0, 0, 0, ""}, {15, 0, 0, 0, ""},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(U8(GetDataTypeSQL(C.DataType, C.SubType, C.Length, C.Scale)), C.SQL) << C.DataType << "/" << C.SubType;

  // The qualifier is the part after INTERVAL: 24 is 8 + 16 and reads "SECOND TO MSECOND", larger
  // unit first. A type that is not an interval gives empty text.
  struct TQualifier {
    int32_t DataType, SubType;
    const char* SQL;
  } Qualifiers[] = {
      {13, 2, "MONTH"}, {13, 4, "YEAR"}, {13, 6, "YEAR TO MONTH"}, {14, 24, "SECOND TO MSECOND"},
      {14, 192, "DAY TO HOUR"}, {14, 248, "DAY TO MSECOND"}, {14, 5, ""}, {6, 0, ""},
  };
  for (const TQualifier& Q : Qualifiers) EXPECT_EQ(U8(GetIntervalSubTypeSQL(Q.DataType, Q.SubType)), Q.SQL);
}

// Matching ignores case and trailing blanks but not leading ones, and it does not accept a length
// in parentheses. A failure is reported as the pair 0/0, not by an exception.
TEST(DataTypeNames, ParseReversesTheDisplayNames) {
  struct TCase {
    const char16_t* Text;
    int32_t DataType, SubType;
  } Cases[] = {
      {u"Char", 1, 130}, {u"varchar", 1, 0}, {u"GUID", 1, 140}, {u"BYTE", 2, 130}, {u"VarByte  ", 2, 0},
      {u"blob", 3, 0}, {u"CLOB", 3, 150}, {u"Boolean", 4, 0}, {u"smallint", 5, 0}, {u"Integer", 6, 0},
      {u"BigInt", 7, 0}, {u"Float", 8, 0}, {u"Decimal", 9, 0}, {u"Date", 10, 0}, {u"Time", 11, 0},
      {u"TIMESTAMP", 12, 0}, {u"Interval Year", 13, 4}, {u"interval year to month", 13, 6},
      {u"Interval Month", 13, 2}, {u"Interval Day", 14, 128}, {u"Interval Day To MSecond", 14, 248},
      {u"Interval Hour To Minute", 14, 96}, {u"Interval Minute To MSecond", 14, 56},
      {u"Interval Second To MSecond", 14, 24}, {u"Interval MSecond", 14, 8},
      // The whole text must match a name.
      {u"VarChar(20)", 0, 0}, {u" Integer", 0, 0}, {u"Interval", 0, 0}, {u"", 0, 0}, {u"Double", 0, 0},
  };
  for (const TCase& C : Cases) {
    // Starting from -1 proves that the parser writes both outputs on failure too, since those
    // cases expect 0 and 0.
    int32_t DataType = -1, SubType = -1;
    ParseDataTypeName(C.Text, DataType, SubType);
    EXPECT_EQ(DataType, C.DataType) << U8(C.Text);
    EXPECT_EQ(SubType, C.SubType) << U8(C.Text);
  }
  // Every display name parses back to its own pair, except the byte GUID, which reads as the text one.
  for (int32_t Type = 1; Type <= 14; ++Type)
    for (int32_t Sub = 0; Sub <= 255; ++Sub) {
      // Walking all sub-types from 0 to 255 catches names that two pairs share, which a
      // hand-written table could miss.
      const std::u16string Name = GetDataTypeName(Type, Sub);
      // Plain types 4 to 12 are tried with sub-type 0 only. They ignore the sub-type when naming,
      // so Integer with 9 would parse back as Integer with 0 and fail for no good reason.
      if (Name == u"Unknown" || (Type >= 4 && Type <= 12 && Sub != 0)) continue;
      int32_t DataType = 0, SubType = 0;
      ParseDataTypeName(Name, DataType, SubType);
      if (Type == dtByte && Sub == subGUID) {
        EXPECT_EQ(DataType, dtCharacter);
        continue;
      }
      EXPECT_EQ(DataType, Type) << U8(Name);
      EXPECT_EQ(SubType, Sub) << U8(Name);
    }
}

// These are data sizes without the prefix that ApplyLength adds: ten Unicode characters are 20
// here, against 22 or 24 there. Length counts only for character, byte and large object types, so
// a Boolean with length 9 is still 1 byte. Unknown types and character sets give 0.
TEST(DataTypeNames, StorageSizes) {
  struct TCase {
    int32_t CharacterSet, DataType, Length, Size;
  } Cases[] = {
      {csAnsi, 1, 10, 10},  {csUnicode, 1, 10, 20}, {7, 1, 10, 0},       {csUnicode, 2, 10, 10},
      {csAnsi, 3, 100, 100}, {csUnicode, 3, 100, 100}, {csUnicode, 4, 9, 1}, {csUnicode, 5, 0, 2},
      {csUnicode, 6, 0, 4}, {csUnicode, 10, 0, 4},  {csUnicode, 11, 0, 4}, {csUnicode, 13, 0, 4},
      {csUnicode, 7, 0, 8}, {csUnicode, 8, 0, 8},   {csUnicode, 9, 0, 8},  {csUnicode, 12, 0, 8},
      {csUnicode, 14, 0, 8}, {csUnicode, 0, 5, 0},  {csUnicode, 15, 5, 0},
      // A Unicode length past half the 32-bit range saturates instead of wrapping.
      {csUnicode, 1, 0x7FFFFFF0, 0x7FFFFFFF}, {csAnsi, 1, 0x7FFFFFF0, 0x7FFFFFF0},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(GetDataTypeSize(C.CharacterSet, C.DataType, C.Length), C.Size) << C.DataType << " charset " << C.CharacterSet;
}

TEST(DataTypeNames, IntervalSubTypeSets) {
  int32_t DayTime = 0;
  // The range runs past both ends of the valid values, so that -1, 0 and numbers above 255 are
  // probed as well.
  for (int32_t Sub = -1; Sub <= 300; ++Sub)
    if (IsDayTimeSubType(Sub)) {
      ++DayTime;
      // A valid sub-type is one contiguous run of the unit bits 8 to 128.
      const int32_t Low = Sub & -Sub;
      // Adding the lowest set bit carries through an unbroken run and clears it: 56 + 8 = 64, and
      // 64 & 56 is 0. With a gap something remains: 40 + 8 = 48, and 48 & 40 is 32.
      EXPECT_EQ(((Sub + Low) & Sub), 0) << Sub;
      // Rules out the stray bits 1, 2 and 4, and also 0, whose lowest bit is 0. The upper limit of
      // 248 is the sum of all five units.
      EXPECT_GE(Low, 8);
      EXPECT_LE(Sub, 248);
    }
  // Five adjacent units form 5 + 4 + 3 + 2 + 1 = 15 runs. Together with the checks in the loop,
  // this count shows that no valid run is missing.
  EXPECT_EQ(DayTime, 15);
  EXPECT_TRUE(IsYearMonthSubType(2) && IsYearMonthSubType(4) && IsYearMonthSubType(6));
  EXPECT_FALSE(IsYearMonthSubType(0) || IsYearMonthSubType(8) || IsYearMonthSubType(3));
}

}  // namespace
}  // namespace kvr
