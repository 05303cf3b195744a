/*
 * Drives the engine's typed values through their life cycle: NULL and zero states, error messages,
 * assignment between types, the stream form, the record-buffer form and memory size. Fixture
 * makers such as Int, Text and Typed build the values, and the tables hold them as lambdas so that
 * a case starts from fresh objects it may change. Two views serve for comparison: AsString for the
 * readable result, and Saved, the stream form as hexadecimal text, for exact stored bytes. Failure
 * cases take a snapshot first, run the call, check the exception and then require the snapshot to
 * be unchanged.
 */
#include "engine/values/kvrvalue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "engine/values/kvrcontained.h"
#include "platform/rtl/rtlbcd.h"
#include "tests/values/value_fixtures.h"

namespace kvr {
namespace {

using namespace kvr::test;

// ---- Null rules, Empty and Clear ----

TEST(ValueNull, SettingNullClearsAndUnsettingKeepsTheCleared) {
  // The NULL flag and the datum are separate state. Going to NULL overwrites the 5 with 0, so
  // coming back to non-NULL yields 0 and not the earlier number.
  auto V = Int(5);
  ASSERT_FALSE(V->Null());
  V->SetNull(true);
  EXPECT_TRUE(V->Null());
  EXPECT_EQ(V->AsInteger(), 0);
  V->SetNull(false);
  EXPECT_FALSE(V->Null());
  EXPECT_EQ(V->AsInteger(), 0);
}

// Reading a NULL value through a typed getter does not raise: it gives 0 or empty text. Callers
// that must tell NULL from zero need the Null flag or the variant, whose type is vtNull.
TEST(ValueNull, AFreshValueIsNullAndReadsAsItsZero) {
  auto I = Typed(dtInteger);
  EXPECT_TRUE(I->Null());
  EXPECT_EQ(I->AsInteger(), 0);
  auto T = Typed(dtCharacter);
  EXPECT_TRUE(T->Null());
  EXPECT_EQ(T->AsString(), u"");
  EXPECT_EQ(T->AsVariant().VarType(), vtNull);
}

TEST(ValueNull, SettingTheSameStateAgainDoesNothing) {
  auto V = Int(5);
  V->SetNull(false);  // already non-NULL: the datum stays
  EXPECT_EQ(V->AsInteger(), 5);
  // Flips the flag alone and leaves the 5 in place behind it. The next call finds the value
  // already NULL and returns without clearing, which becomes visible once the flag is flipped
  // back.
  V->SetNullFlag(true);
  V->SetNull(true);  // already NULL: no Clear
  V->SetNullFlag(false);
  EXPECT_EQ(V->AsInteger(), 5);
}

// Emptiness is judged from the stored datum. Fixed text of length 3 is padded with blanks and so
// is not empty, and a single zero byte counts as content. Negative zero is empty because it
// compares equal to 0.0, although its bits differ. The unknown type 15 has no zero to compare with
// and answers false.
TEST(ValueEmpty, EmptyMeansTheTypesZeroWhateverTheNullFlag) {
  struct TCase {
    const char* Name;
    // A maker instead of a ready value, so nothing is built until its case runs.
    std::function<TValuePtr()> Make;
    bool Empty;
  } Cases[] = {
      {"empty text", [] { return Text(u""); }, true},
      {"text", [] { return Text(u"a"); }, false},
      {"fixed text of length 3", [] { return Typed(dtCharacter, subFixedLength, 3); }, false},
      {"fixed text of length 0", [] { return Typed(dtCharacter, subFixedLength, 0); }, true},
      {"no bytes", [] { return Bytes({}); }, true},
      {"bytes", [] { return Bytes({0}); }, false},
      {"empty BLOB", [] { return Blob({}); }, true},
      {"CLOB", [] { return Clob(u"x"); }, false},
      {"false", [] { return Bool(false); }, true},
      {"true", [] { return Bool(true); }, false},
      {"SmallInt 0", [] { return Small(0); }, true},
      {"Integer 7", [] { return Int(7); }, false},
      {"BigInt 0", [] { return Big(0); }, true},
      {"Float 0", [] { return Flt(0.0); }, true},
      {"Float -0", [] { return Flt(-0.0); }, true},
      {"Float 0.5", [] { return Flt(0.5); }, false},
      {"Decimal 0", [] { return Dec(0); }, true},
      {"Decimal 0.0001", [] { return Dec(1); }, false},
      {"NULL Integer", [] { return Typed(dtInteger); }, true},
      {"Date 0", [] { return Typed(dtDate); }, true},
      {"interval", [] { return DayTime(1, subMSecond); }, false},
      {"unknown type", [] { return Typed(15); }, false},
  };
  for (const TCase& C : Cases) EXPECT_EQ(C.Make()->Empty(), C.Empty) << C.Name;
}

// The zero depends on the type: fixed text of length 3 goes back to three blanks rather than to
// empty text, and a Date to day 0, which prints as 0000-00-00. Unlike SetNull(true), clearing
// leaves a non-NULL value non-NULL.
TEST(ValueClear, ClearWritesTheZeroAndKeepsTheNullFlag) {
  struct TCase {
    const char* Name;
    std::function<TValuePtr()> Make;
    const char16_t* Cleared;
  } Cases[] = {
      {"text", [] { return Text(u"abc"); }, u""},
      {"fixed text", [] { auto V = Typed(dtCharacter, subFixedLength, 3); V->SetAsString(u"ab"); return V; }, u"   "},
      {"bytes", [] { return Bytes({1, 2}); }, u""},
      {"CLOB", [] { return Clob(u"abc"); }, u""},
      {"Boolean", [] { return Bool(true); }, u"FALSE"},
      {"Integer", [] { return Int(-4); }, u"0"},
      {"Float", [] { return Flt(2.5); }, u"0"},
      {"Decimal", [] { return Dec(12345); }, u"0"},
      {"Date", [] { return DateOf(2024, 5, 1); }, u"0000-00-00"},
  };
  for (const TCase& C : Cases) {
    auto V = C.Make();
    V->Clear();
    EXPECT_FALSE(V->Null()) << C.Name;
    EXPECT_EQ(Utf8(V->AsString()), Utf8(C.Cleared)) << C.Name;
  }
}

// ---- Errors ----

TEST(ValueErrors, MessagesOfTheThreeRaisers) {
  // The lambdas below hold this by reference, so it must outlive the table. Its type supplies the
  // word SmallInt in the range messages, and its datum supplies the subject 5 when the flag is
  // true.
  auto SmallValue = Small(5);
  struct TCase {
    const char* Name;
    std::function<void()> Raise;
    // ValueError takes the subject and then the reason. For range and truncation errors the flag
    // moves the offending text from subject to reason. A conversion error keeps that text as
    // subject either way and merely repeats it in the reason.
    std::u16string Message;
  } Cases[] = {
      {"range, text as subject", [&] { SmallValue->RaiseRangeError(u"70000", false); },
       ValueError(u"70000", u"The value is out of the range of permissible values for the SmallInt type")},
      {"range, own text as subject", [&] { SmallValue->RaiseRangeError(u"70000", true); },
       ValueError(u"5", u"The value 70000 is out of the range of permissible values for the SmallInt type")},
      {"truncation", [&] { SmallValue->RaiseTruncationError(u"abc", false); },
       ValueError(u"abc", u"The value would result in truncation")},
      {"truncation with value", [&] { SmallValue->RaiseTruncationError(u"abc", true); },
       ValueError(u"5", u"The value abc would result in truncation")},
      {"conversion", [&] { SmallValue->RaiseConversionError(u"x", false); },
       ValueError(u"x", u"A conversion error occurred with the value")},
      {"conversion with value", [&] { SmallValue->RaiseConversionError(u"x", true); },
       ValueError(u"x", u"A conversion error occurred with the value x")},
  };
  for (const TCase& C : Cases) {
    // ADD_FAILURE records the problem and carries on, so a raiser that returns normally does not
    // keep the remaining cases from running.
    try {
      C.Raise();
      ADD_FAILURE() << C.Name << " raised nothing";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), 1011) << C.Name;
      EXPECT_EQ(Utf8(E.ErrorMsg()), Utf8(C.Message)) << C.Name;
      // ErrorMsg is the bare text, while Message puts a prefix with the error number in front of
      // it.
      EXPECT_EQ(Utf8(E.Message()), "Kestrel Error #1011 " + Utf8(C.Message)) << C.Name;
    }
  }
}

// ---- Assign ----

TEST(ValueAssign, CopiesWithConversionToTheTargetsType) {
  // Decimals are stored as a count of ten-thousandths, so Dec(-12350) is -1.2350 and rounds to
  // -1.24 at scale 2. The Float 2.675 is stored slightly below that number and gives 2.67; going
  // through the raw count 26750 first would have given 2.68. An interval keeps its count when the
  // sub-type changes: 30 months shown as years read 2. The day-time count 90061001 is 86400000 +
  // 3600000 + 60000 + 1000 + 1 milliseconds, hence 1 1:01:01.001.
  struct TCase {
    const char* Name;
    std::function<TValuePtr()> Source;
    // The target's own descriptors steer the conversion: its scale sets the rounding, its code
    // page decides which characters survive, and its sub-type selects the interval unit.
    std::function<TValuePtr()> Target;
    const char16_t* Expected;  // the target's AsString afterwards
  } Cases[] = {
      {"Decimal rounds to the target's scale", [] { return Dec(12345); }, [] { return Typed(dtDecimal, 0, 0, 2); }, u"1.23"},
      {"Decimal half away from zero", [] { return Dec(-12350); }, [] { return Typed(dtDecimal, 0, 0, 2); }, u"-1.24"},
      {"text to Integer", [] { return Text(u"12"); }, [] { return Typed(dtInteger); }, u"12"},
      {"text to VarByte reads hexadecimal", [] { return Text(u"0aFF"); }, [] { return Typed(dtByte); }, u"0AFF"},
      {"ANSI text to BLOB stores its characters", [] { return Text(u"AB", csAnsi); },
       [] { return Typed(dtLargeObject, 0, 0, 0, csAnsi); }, u"4142"},
      {"Unicode text to BLOB stores UTF-16", [] { return Text(u"AB"); }, [] { return Typed(dtLargeObject); }, u"41004200"},
      {"text to CLOB", [] { return Text(u"hello"); }, [] { return Typed(dtLargeObject, subCLOB); }, u"hello"},
      // The euro is 88 in the Cyrillic code page (Russian, 1049) and 80 in the Western one.
      {"ANSI text between code pages keeps its characters", [] { return Text(u"\u20ac\u0416a", csAnsi, 1049); },
       [] { return Typed(dtCharacter, 0, 0, 0, csAnsi); }, u"\u20ac?a"},
      {"ANSI text under one code page", [] { return Text(u"\u20ac\u0416a", csAnsi, 1049); },
       [] { return Typed(dtCharacter, 0, 0, 0, csAnsi, 1058); }, u"\u20ac\u0416a"},
      {"CLOB to text", [] { return Clob(u"hi"); }, [] { return Typed(dtCharacter); }, u"hi"},
      {"CLOB to Integer parses", [] { return Clob(u"42"); }, [] { return Typed(dtInteger); }, u"42"},
      {"BLOB to byte", [] { return Blob({1, 2}); }, [] { return Typed(dtByte); }, u"0102"},
      {"BLOB to BLOB", [] { return Blob({9, 8, 7}); }, [] { return Typed(dtLargeObject); }, u"090807"},
      {"bytes to Integer", [] { return Bytes({5, 0, 0, 0}); }, [] { return Typed(dtInteger); }, u"5"},
      {"Integer to text", [] { return Int(-7); }, [] { return Typed(dtCharacter); }, u"-7"},
      {"Float to Decimal", [] { return Flt(2.675); }, [] { return Typed(dtDecimal, 0, 0, 2); }, u"2.67"},
      {"Boolean to Integer", [] { return Bool(true); }, [] { return Typed(dtInteger); }, u"1"},
      {"Date to Timestamp", [] { return DateOf(2024, 5, 1); }, [] { return Typed(dtTimeStamp); }, u"2024-05-01 00:00"},
      {"Timestamp to Date", [] { return StampOf(int64_t{DayNumber(2024, 5, 1)} * 86400000 + 36000000); },
       [] { return Typed(dtDate); }, u"2024-05-01"},
      {"interval keeps its count", [] { return YearMonth(30, subYearToMonth); },
       [] { return Typed(dtYearMonthInterval, subYear); }, u"2"},
      {"Month interval to Integer", [] { return YearMonth(30, subMonth); }, [] { return Typed(dtInteger); }, u"30"},
      {"Day interval to Integer", [] { return DayTime(2 * 86400000LL, subDay); }, [] { return Typed(dtInteger); }, u"2"},
      {"day-time to text", [] { return DayTime(90061001, subDayToMSecond); }, [] { return Typed(dtCharacter); }, u"1 1:01:01.001"},
  };
  for (const TCase& C : Cases) {
    auto Source = C.Source();
    auto Target = C.Target();
    // Targets made by Typed start as NULL, so the call has to clear the flag as well as store the
    // converted datum.
    Target->Assign(*Source);
    EXPECT_FALSE(Target->Null()) << C.Name;
    EXPECT_EQ(Utf8(Target->AsString()), Utf8(C.Expected)) << C.Name;
  }
}

// NULL takes precedence over the pair of types: a NULL text assigned to an Integer raises no
// conversion error. The old 9 is replaced by 0 and does not linger behind the flag.
TEST(ValueAssign, ANullSourceMakesTheTargetNullAndCleared) {
  auto Target = Int(9);
  auto Source = Typed(dtCharacter);
  Target->Assign(*Source);
  EXPECT_TRUE(Target->Null());
  EXPECT_EQ(Target->AsInteger(), 0);
}

// A conversion has to be complete and checked before the target is touched. The Decimal case
// overflows because 9223372036854775 * 10000 no longer fits in 64 bits.
TEST(ValueAssign, AFailedConversionLeavesTheTargetAsItWas) {
  struct TCase {
    const char* Name;
    std::function<TValuePtr()> Source;
    std::function<TValuePtr()> Target;
    // The subject depends on who has text to offer. Unparsable text names itself, whereas the BLOB
    // and range cases name the target's present content: 3, 0 for a NULL SmallInt, or 0.0005 for
    // Dec(5).
    std::u16string Message;
  } Cases[] = {
      {"text x to NULL Integer", [] { return Text(u"x"); }, [] { return Typed(dtInteger); },
       ValueError(u"x", u"A conversion error occurred with the value x")},
      {"text x to Integer 3", [] { return Text(u"x"); }, [] { return Int(3); },
       ValueError(u"x", u"A conversion error occurred with the value x")},
      {"text zz to VarByte", [] { return Text(u"zz"); }, [] { return Bytes({1}); },
       ValueError(u"zz", u"A conversion error occurred with the value zz")},
      {"BLOB to Integer", [] { return Blob({1}); }, [] { return Int(3); },
       ValueError(u"3", u"A conversion error occurred with the value")},
      {"Integer 70000 to SmallInt", [] { return Int(70000); }, [] { return Typed(dtSmallInt); },
       ValueError(u"0", u"The value 70000 is out of the range of permissible values for the SmallInt type")},
      {"BigInt beyond the Decimal range", [] { return Big(INT64_MAX / 1000); }, [] { return Dec(5); },
       ValueError(u"0.0005", u"The value 9223372036854775 is out of the range of permissible values for the Decimal type")},
  };
  for (const TCase& C : Cases) {
    auto Source = C.Source();
    auto Target = C.Target();
    const bool WasNull = Target->Null();
    // Taken before the call, since the target may be altered by it. The text covers flag and datum
    // together: Integer 3 is "00 03 00 00 00", and a NULL value is just "01".
    const std::string Before = Saved(*Target);
    try {
      Target->Assign(*Source);
      ADD_FAILURE() << C.Name << " raised nothing";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), 1011) << C.Name;
      EXPECT_EQ(Utf8(E.ErrorMsg()), Utf8(C.Message)) << C.Name;
    }
    EXPECT_EQ(Target->Null(), WasNull) << C.Name;
    EXPECT_EQ(Saved(*Target), Before) << C.Name;
  }
}

// Source and target are the same object here. Emptying the target before reading the source would
// lose the three bytes.
TEST(ValueAssign, AssigningAValueToItselfKeepsIt) {
  auto Blobby = Blob({1, 2, 3});
  Blobby->Assign(*Blobby);
  EXPECT_EQ(Blobby->AsString(), u"010203");
}

// Whether an Assign may be skipped: true only where the Assign would leave the target's stored form
// as it was, checked against the Assign itself.
TEST(ValueAssign, HoldsDatumOfAnswersTrueOnlyWhereAssignChangesNothing) {
  // The target comes first in this table, the reverse of the assignment tables above. BigInts that
  // differ only in bit 40 guard against comparing just the low 32 bits, and the two zeros guard
  // against comparing Floats numerically, since their stored bytes differ.
  struct TCase {
    const char* Name;
    std::function<TValuePtr()> Target;
    std::function<TValuePtr()> Source;
    // False is the cautious answer and means that the Assign has to run. Equal texts and equal
    // Decimals therefore answer false even though nothing would change.
    bool Expected;
  } Cases[] = {
      {"equal Integers", [] { return Int(7); }, [] { return Int(7); }, true},
      {"different Integers", [] { return Int(7); }, [] { return Int(8); }, false},
      {"equal SmallInts", [] { return Small(-3); }, [] { return Small(-3); }, true},
      {"equal BigInts", [] { return Big(INT64_MAX); }, [] { return Big(INT64_MAX); }, true},
      {"BigInts apart in the high half", [] { return Big(int64_t{1} << 40); }, [] { return Big(0); }, false},
      {"equal Booleans", [] { return Bool(true); }, [] { return Bool(true); }, true},
      {"equal Dates", [] { return DateOf(2024, 5, 1); }, [] { return DateOf(2024, 5, 1); }, true},
      {"equal Timestamps", [] { return StampOf(86400000); }, [] { return StampOf(86400000); }, true},
      {"equal Floats", [] { return Flt(2.5); }, [] { return Flt(2.5); }, true},
      {"0.0 and -0.0 differ in their bits", [] { return Flt(0.0); }, [] { return Flt(-0.0); }, false},
      {"a NULL target", [] { return NullOf(dtInteger); }, [] { return Int(0); }, false},
      {"a NULL source", [] { return Int(0); }, [] { return NullOf(dtInteger); }, false},
      {"Integer from BigInt", [] { return Int(7); }, [] { return Big(7); }, false},
      {"Integer from text", [] { return Int(7); }, [] { return Text(u"7"); }, false},
      {"equal texts are not compared", [] { return Text(u"a"); }, [] { return Text(u"a"); }, false},
      {"equal Decimals are not compared", [] { return Dec(10000); }, [] { return Dec(10000); }, false},
  };
  for (const TCase& C : Cases) {
    auto Target = C.Target();
    auto Source = C.Source();
    // Has to be asked before the Assign, which makes the two sides alike and would spoil the
    // question.
    EXPECT_EQ(Target->HoldsDatumOf(*Source), C.Expected) << C.Name;
    const std::string Before = Saved(*Target);
    Target->Assign(*Source);
    // Nothing is checked for a false answer, because an Assign may still happen to leave the same
    // bytes, as it does with equal texts.
    if (C.Expected) {
      EXPECT_EQ(Saved(*Target), Before) << C.Name;
    }
  }
  auto Same = Int(1);
  EXPECT_TRUE(Same->HoldsDatumOf(*Same));
}

// ---- Stream form ----

TEST(ValueStream, SavesEachTypeByteForByteAndLoadsItBack) {
  // The first byte is the NULL flag, and a NULL value ends there. Text follows as a four-byte
  // count of characters and then the characters in the stream's character set, so xy has count 2
  // whether it takes two bytes or four. A CLOB counts bytes instead and keeps its own encoding, so
  // ab is count 4 even in an ANSI stream. Numbers are little-endian: 15000 is 3A98 in hexadecimal
  // and is written 98 3A.
  struct TCase {
    const char* Name;
    std::function<TValuePtr()> Make;
    // The character set belongs to the stream, not to the value. Where the two differ, text is
    // converted through the value's code page, which is how the euro becomes the single byte 80.
    int32_t StreamCharacterSet;
    const char* Bytes;
  } Cases[] = {
      {"NULL", [] { return Typed(dtInteger); }, csUnicode, "01"},
      {"ANSI xy into a Unicode stream", [] { return Text(u"xy", csAnsi); }, csUnicode, "00 02 00 00 00 78 00 79 00"},
      {"ANSI xy into an ANSI stream", [] { return Text(u"xy", csAnsi); }, csAnsi, "00 02 00 00 00 78 79"},
      {"Unicode xy into an ANSI stream", [] { return Text(u"xy"); }, csAnsi, "00 02 00 00 00 78 79"},
      {"Unicode xy into a Unicode stream", [] { return Text(u"xy"); }, csUnicode, "00 02 00 00 00 78 00 79 00"},
      {"ANSI e-acute widened with the code page", [] { return Text(u"\u00e9", csAnsi); }, csUnicode, "00 01 00 00 00 E9 00"},
      {"Unicode euro narrowed with the code page", [] { return Text(u"\u20ac"); }, csAnsi, "00 01 00 00 00 80"},
      {"fixed text keeps its blanks", [] { auto V = Typed(dtCharacter, subFixedLength, 3); V->SetAsString(u"a"); return V; },
       csAnsi, "00 03 00 00 00 61 20 20"},
      {"bytes", [] { return Bytes({0x0A, 0xFF}); }, csUnicode, "00 02 00 00 00 0A FF"},
      {"Unicode CLOB", [] { return Clob(u"ab"); }, csAnsi, "00 04 00 00 00 61 00 62 00"},
      {"empty BLOB", [] { return Blob({}); }, csAnsi, "00 00 00 00 00"},
      {"Boolean", [] { return Bool(true); }, csAnsi, "00 01"},
      {"SmallInt", [] { return Small(-2); }, csAnsi, "00 FE FF"},
      {"Integer", [] { return Int(5); }, csAnsi, "00 05 00 00 00"},
      {"BigInt", [] { return Big(0x0102030405060708); }, csAnsi, "00 08 07 06 05 04 03 02 01"},
      {"Float", [] { return Flt(1.0); }, csAnsi, "00 00 00 00 00 00 00 F0 3F"},
      {"Decimal", [] { return Dec(15000); }, csAnsi, "00 98 3A 00 00 00 00 00 00"},
      {"Date", [] { return DateOf(1, 1, 1); }, csAnsi, "00 01 00 00 00"},
      {"Time", [] { return TimeOf(1000); }, csAnsi, "00 E8 03 00 00"},
      {"Timestamp", [] { return StampOf(86400000); }, csAnsi, "00 00 5C 26 05 00 00 00 00"},
      {"year-month interval", [] { return YearMonth(-1, subMonth); }, csAnsi, "00 FF FF FF FF"},
      {"day-time interval", [] { return DayTime(1, subMSecond); }, csAnsi, "00 01 00 00 00 00 00 00 00"},
  };
  for (const TCase& C : Cases) {
    auto V = C.Make();
    TKVRMemoryStream Stream(C.StreamCharacterSet);
    V->Save(Stream);
    EXPECT_EQ(Hex(Stream), C.Bytes) << C.Name;
    // Load into a fresh value of the same type, then it saves the same bytes.
    auto Copy = C.Make();
    // The copy is emptied and then given the opposite NULL state, so neither the datum nor the
    // flag can match unless Load really sets both.
    Copy->Clear();
    Copy->SetNull(!V->Null());
    // Saving leaves the position at the end, so the stream has to be rewound before it can be
    // read.
    Stream.SetPosition(0);
    Copy->Load(Stream);
    // Load must consume exactly what Save wrote. A byte too many or too few would put every later
    // value in the same stream out of step.
    EXPECT_EQ(Stream.Position(), Stream.Size()) << C.Name;
    EXPECT_EQ(Copy->Null(), V->Null()) << C.Name;
    EXPECT_EQ(Saved(*Copy, C.StreamCharacterSet), C.Bytes) << C.Name;
  }
}

TEST(ValueStream, LoadingANullMakesTheValueNullAndCleared) {
  auto V = Int(5);
  TKVRMemoryStream Stream(csAnsi);
  // The stream holds this single flag byte and nothing else, so Load has to stop after it instead
  // of expecting a datum.
  Stream.WriteBoolean(true);
  Stream.SetPosition(0);
  V->Load(Stream);
  EXPECT_TRUE(V->Null());
  EXPECT_EQ(V->AsInteger(), 0);
}

TEST(ValueStream, LoadingRoundsADecimalToTheValuesScale) {
  auto V = Typed(dtDecimal, 0, 0, 1);
  TKVRMemoryStream Stream(csAnsi);
  Stream.WriteBoolean(false);
  // Raw 12550 is 1.2550. The value has scale 1, so loading rounds it to 1.3, which is raw 13000:
  // the stored digits do not override the scale of the value that receives them.
  Stream.WriteCurrency(Currency::FromRaw(12550));
  Stream.SetPosition(0);
  V->Load(Stream);
  EXPECT_EQ(V->AsCurrency().Raw(), 13000);
}

// The count is compared with the bytes that remain before anything is read. Three Unicode
// characters need 6 bytes and find 5. A count of 0x7FFFFFFF doubled would wrap to -2 in 32 bits
// and slip past a narrow comparison.
TEST(ValueStream, CountsBeyondTheRemainingBytesAreCorrupt) {
  struct TCase {
    const char* Name;
    std::function<TValuePtr()> Make;
    int32_t StreamCharacterSet;
    int32_t Count;
    // Filler written after the count. Five of the cases fall just one byte short or supply a few
    // bytes, so the check cannot pass merely because the stream is empty.
    int32_t BytesAfter;
  } Cases[] = {
      {"text count above the bytes", [] { return Text(u"keep"); }, csAnsi, 5, 4},
      {"Unicode text counts two bytes a character", [] { return Text(u"keep"); }, csUnicode, 3, 5},
      {"negative text count", [] { return Text(u"keep"); }, csAnsi, -1, 4},
      {"huge text count", [] { return Text(u"keep"); }, csUnicode, 0x7FFFFFFF, 4},
      {"byte count", [] { return Bytes({1}); }, csAnsi, 100, 99},
      {"negative byte count", [] { return Bytes({1}); }, csAnsi, -5, 0},
      {"BLOB count", [] { return Blob({1}); }, csAnsi, 1000000, 16},
  };
  for (const TCase& C : Cases) {
    auto V = C.Make();
    const std::string Before = Saved(*V);
    TKVRMemoryStream Stream(C.StreamCharacterSet);
    Stream.WriteBoolean(false);
    Stream.WriteInteger(C.Count);
    for (int32_t I = 0; I < C.BytesAfter; ++I) Stream.WriteByte(0x41);
    Stream.SetPosition(0);
    try {
      V->Load(Stream);
      ADD_FAILURE() << C.Name << " loaded";
    } catch (const EKVRException& E) {
      // Corrupt streams have their own error number, distinct from the 1011 that conversion and
      // range errors carry.
      EXPECT_EQ(E.ErrorCode(), 601) << C.Name;
      EXPECT_EQ(Utf8(E.ErrorMsg()), "The stream value is corrupt (The stored size exceeds the data that remains)") << C.Name;
    }
    // The old datum survives, which requires the count to be checked before the value is cleared
    // or resized.
    EXPECT_EQ(Saved(*V), Before) << C.Name;
  }
}

// Large objects treat a negative count as empty, where text and bytes reject it as corrupt. The
// value becomes empty but not NULL.
TEST(ValueStream, ABlobCountBelowOneGivesAnEmptyObject) {
  auto V = Blob({1, 2});
  TKVRMemoryStream Stream(csAnsi);
  Stream.WriteBoolean(false);
  Stream.WriteInteger(-3);
  Stream.WriteByte(0x77);
  Stream.SetPosition(0);
  V->Load(Stream);
  EXPECT_FALSE(V->Null());
  EXPECT_EQ(V->Size(), 0);
  // One flag byte plus four count bytes. The 0x77 behind them stays unread, because an empty
  // object has no data to take.
  EXPECT_EQ(Stream.Position(), 5);
}

// ---- Record-buffer form ----

TEST(ValueRecordBuffer, SaveRawLayoutsAndLoadRawBack) {
  // Text ends with a zero character of its own width, and variable bytes start with a two-byte
  // count that is written even for no bytes. Fixed bytes have neither, so their length has to come
  // from the value that loads them. In the decimal record, scale 2 gives 02 in the second byte and
  // a negative number of scale 1 gives 81, so that byte carries both scale and sign.
  struct TCase {
    const char* Name;
    std::function<TValuePtr()> Make;
    // Changes the layout of Boolean, Decimal and Timestamp. TRUE is FF FF with it and 01 without,
    // and a Timestamp of 1000 becomes the double 1000.0 instead of a 64-bit integer.
    bool VCLFormat;
    const char* Bytes;
  } Cases[] = {
      {"TRUE, record-buffer format", [] { return Bool(true); }, true, "FF FF"},
      {"TRUE, plain", [] { return Bool(true); }, false, "01"},
      {"FALSE, record-buffer format", [] { return Bool(false); }, true, "00 00"},
      {"ANSI text", [] { return Text(u"ab", csAnsi); }, false, "61 62 00"},
      {"Unicode text", [] { return Text(u"ab"); }, true, "61 00 62 00 00 00"},
      {"variable bytes", [] { return Bytes({0x0A, 0xFF}); }, true, "02 00 0A FF"},
      {"no variable bytes still writes the count", [] { return Bytes({}); }, true, "00 00"},
      {"fixed bytes", [] { return Bytes({1, 2, 3}, subFixedLength, 3); }, true, "01 02 03"},
      {"SmallInt", [] { return Small(-1); }, true, "FF FF"},
      {"Integer", [] { return Int(0x01020304); }, true, "04 03 02 01"},
      {"Date", [] { return DateOf(1, 1, 2); }, true, "02 00 00 00"},
      {"BigInt", [] { return Big(-2); }, true, "FE FF FF FF FF FF FF FF"},
      {"Float", [] { return Flt(-2.0); }, true, "00 00 00 00 00 00 00 C0"},
      {"Decimal plain", [] { return Dec(123400, 2); }, false, "08 E2 01 00 00 00 00 00"},
      {"Decimal as a decimal record", [] { return Dec(123400, 2); }, true,
       "20 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 12 34 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"negative Decimal record", [] { return Dec(-5000, 1); }, true,
       "20 81 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"Timestamp plain", [] { return StampOf(1000); }, false, "E8 03 00 00 00 00 00 00"},
      {"Timestamp as milliseconds double", [] { return StampOf(1000); }, true, "00 00 00 00 00 40 8F 40"},
  };
  for (const TCase& C : Cases) {
    auto V = C.Make();
    uint8_t Buffer[64];
    // The filler makes an overrun visible: the byte right after the expected image must still be
    // 0xCC. The longest image is the 34-byte decimal record, so 64 bytes leave room for that
    // check.
    std::memset(Buffer, 0xCC, sizeof(Buffer));
    EXPECT_TRUE(V->SaveRaw(Buffer, C.VCLFormat)) << C.Name;
    const std::string Expected = C.Bytes;
    // Each byte is two digits and a separating blank, except that the last has no blank. "FF FF"
    // has 5 characters, and (5 + 1) / 3 is 2.
    const size_t Count = (Expected.size() + 1) / 3;
    EXPECT_EQ(Hex(Buffer, Count), Expected) << C.Name;
    EXPECT_EQ(Buffer[Count], 0xCC) << C.Name << ": wrote past its layout";
    // LoadRaw of the image into a NULL value of the same type restores the datum.
    auto Copy = C.Make();
    // Going to NULL also clears the datum, so whatever matches afterwards came from the buffer.
    Copy->SetNull(true);
    // The format flag must be the one used for saving, because the buffer does not record which
    // layout it holds.
    Copy->LoadRaw(Buffer, C.VCLFormat);
    EXPECT_FALSE(Copy->Null()) << C.Name;
    EXPECT_EQ(Saved(*Copy), Saved(*V)) << C.Name;
  }
}

TEST(ValueRecordBuffer, NullAndAbsentBuffers) {
  auto NullValue = Typed(dtInteger);
  uint8_t Buffer[8] = {0xCC, 0xCC, 0xCC, 0xCC};
  // The return value is the only sign of NULL. The buffer stays as it was, so a caller must not
  // read it after a false answer.
  EXPECT_FALSE(NullValue->SaveRaw(Buffer, true));
  EXPECT_EQ(Buffer[0], 0xCC);
  auto V = Int(4);
  // Without a buffer the call merely answers whether the value is non-NULL. Loading from no buffer
  // means the opposite, namely that the value becomes NULL and its 4 is cleared.
  EXPECT_TRUE(V->SaveRaw(nullptr, true));
  V->LoadRaw(nullptr, true);
  EXPECT_TRUE(V->Null());
  EXPECT_EQ(V->AsInteger(), 0);
  // A large object travels separately: nothing is written, the answer is still "not NULL".
  auto B = Blob({1});
  // The same buffer serves again because none of the calls above wrote to it.
  EXPECT_TRUE(B->SaveRaw(Buffer, true));
  EXPECT_EQ(Buffer[0], 0xCC);
}

TEST(ValueRecordBuffer, ABadDecimalRecordIsAConversionError) {
  auto V = Typed(dtDecimal, 0, 0, 2);
  TBcd Bcd;
  Bcd.Precision = 2;
  Bcd.Fraction[0] = 0x1A;  // a nibble above 9
  try {
    V->LoadRaw(&Bcd, true);
    ADD_FAILURE() << "loaded";
  } catch (const EKVRException& E) {
    EXPECT_EQ(E.ErrorCode(), 1011);
  }
  // The value was NULL from the start and must remain so, which means the digits are checked
  // before the flag is changed.
  EXPECT_TRUE(V->Null());
}

// 1999.9 milliseconds become 1999, where rounding would give 2000.
TEST(ValueRecordBuffer, ATimestampDoubleIsCutTowardZero) {
  auto V = Typed(dtTimeStamp);
  const double MSecs = 1999.9;
  V->LoadRaw(&MSecs, true);
  EXPECT_EQ(V->AsTimeStamp(), 1999);
  // Converting NaN to an integer is undefined in C++, so the load has to reject it before the
  // cast. The 1999 from the earlier load must still be there afterwards.
  const double Bad = std::nan("");
  EXPECT_THROW(V->LoadRaw(&Bad, true), EKVRException);
  EXPECT_EQ(V->AsTimeStamp(), 1999);
}

// ---- Memory size ----

TEST(ValueMemorySize, GrowsWithTheStoredDatum) {
  auto V = Typed(dtLargeObject);
  // Baseline of a large object without data, so the check below measures growth and does not
  // depend on the size of the object itself.
  const int64_t Empty = V->MemorySize();
  V->SetAsBytes(TKVRBytes(1000, 7));
  // A lower bound rather than an exact sum, since the storage may reserve more than the 1000 bytes
  // it holds.
  EXPECT_GE(V->MemorySize(), Empty + 1000);
}

}  // namespace
}  // namespace kvr
