// The comparison table: NULL first, the left operand's type decides the conversion, text under a
// collation, mixed numbers exactly, and NaN never breaks the three-way answer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/values/kvrvalue.h"
#include "tests/values/value_fixtures.h"

namespace kvr {
namespace {

using namespace kvr::test;

// A single bit far above the language number, so the two can be joined with | without touching
// each other: English | IgnoreCase is 1033 + 1048576 = 1049609. On its own the bit leaves the
// binary collation in force and only folds case, so "ABC" equals "abc".
constexpr int32_t IgnoreCase = 1 << 20;
constexpr int32_t English = 1033;

// One row of the table. The operands are stored as functions rather than as values, so building
// the table creates no values and each test makes its own fresh pair.
struct TCompareCase {
  const char* Name;
  std::function<TValuePtr()> Left;
  std::function<TValuePtr()> Right;
  // With 0 the whole texts are compared, with a positive number only that many leading characters.
  // "abc" against "abcdef" gives 0 for a length of 3 and -1 for a length of 0.
  int32_t PartialLength;
  // Folds case without help from the collation: the row that sets it passes collation 0 and still
  // expects "ABC" and "abc" to be equal.
  bool CaseInsensitive;
  // With 0 the order follows the code units, so "a" (0x61) comes after "B" (0x42) and the answer
  // is 1. Under English the same pair gives -1.
  int32_t Collation;
  // Checked for equality, not just for its sign, so Compare must return exactly -1, 0 or 1. A NaN
  // gives 1 on either side, so swapping the operands does not always flip the answer.
  int32_t Expected;
  // The default lets ordinary rows end after Expected. A row that sets a message must still fill
  // Expected, but the test does not look at it there.
  const char16_t* Error = nullptr;  // when the conversion of the right operand must fail
};

// Defined at namespace scope so that the row functions can use it without a capture. They widen it
// to 64 bits before multiplying by 86400000, because a 32-bit product overflows after 24 days.
const int32_t May1 = DayNumber(2024, 5, 1);

// In mixed rows the left type sets the meaning of the right value. Text "10" against the integer 9
// compares "10" with "9" and gives -1, while an hour interval of 7200000 ms reads the integer 1 as
// 3600000 ms and gives 1. Decimals are given as ten-thousandths, so Dec(30001) is 3.0001 and lies
// above the small integer 3. Dec(INT64_MAX) is about 9.2E14, well below Big(INT64_MAX).
std::vector<TCompareCase> Cases() {
  // Typed() yields a value that is still NULL. That is why the row with the unknown type 15 clears
  // the flag first: otherwise the NULL rule would answer before the type was looked at.
  auto Nul = [] { return Typed(dtInteger); };
  // A second NULL of another type, to show that two NULLs are equal whatever their types.
  auto NulText = [] { return Typed(dtCharacter); };
  return {
      // NULL sorts before every other value.
      {"NullNull", Nul, NulText, 0, false, 0, 0},
      {"NullFirst", Nul, [] { return Int(-5); }, 0, false, 0, -1},
      {"ValueAfterNull", [] { return Text(u""); }, Nul, 0, false, 0, 1},
      // Same types.
      {"BooleanFalseFirst", [] { return Bool(false); }, [] { return Bool(true); }, 0, false, 0, -1},
      {"SmallInts", [] { return Small(-3); }, [] { return Small(-3); }, 0, false, 0, 0},
      {"Integers", [] { return Int(7); }, [] { return Int(-7); }, 0, false, 0, 1},
      {"BigInts", [] { return Big(INT64_MIN); }, [] { return Big(INT64_MAX); }, 0, false, 0, -1},
      {"Decimals", [] { return Dec(30001); }, [] { return Dec(30000); }, 0, false, 0, 1},
      {"ZeroAndMinusZero", [] { return Flt(0.0); }, [] { return Flt(-0.0); }, 0, false, 0, 0},
      {"NaNOnTheLeft", [] { return Flt(std::nan("")); }, [] { return Flt(1.0); }, 0, false, 0, 1},
      {"NaNOnTheRight", [] { return Flt(1.0); }, [] { return Flt(std::nan("")); }, 0, false, 0, 1},
      {"Dates", [] { return DateOf(2024, 5, 1); }, [] { return DateOf(2024, 5, 2); }, 0, false, 0, -1},
      {"DayTimeIntervals", [] { return DayTime(-1, subMSecond); }, [] { return DayTime(0, subDay); }, 0, false, 0, -1},
      {"Bytes", [] { return Bytes({1, 2}); }, [] { return Bytes({1, 2, 3}); }, 0, false, 0, -1},
      {"BytesUnsigned", [] { return Bytes({0x80}); }, [] { return Bytes({0x7F, 0xFF}); }, 0, false, 0, 1},
      {"Blobs", [] { return Blob({1, 3}); }, [] { return Blob({1, 2, 3}); }, 0, false, 0, 1},
      // Text under a collation.
      {"BinaryOrderPutsUpperCaseFirst", [] { return Text(u"a"); }, [] { return Text(u"B"); }, 0, false, 0, 1},
      {"EnglishOrderIsLinguistic", [] { return Text(u"a"); }, [] { return Text(u"B"); }, 0, false, English, -1},
      {"AnsiValuesUnderEnglish", [] { return Text(u"a", csAnsi); }, [] { return Text(u"B", csAnsi); }, 0, false, English, -1},
      {"CaseSensitiveBinary", [] { return Text(u"ABC"); }, [] { return Text(u"abc"); }, 0, false, 0, -1},
      {"IgnoreCaseBit", [] { return Text(u"ABC"); }, [] { return Text(u"abc"); }, 0, false, IgnoreCase, 0},
      {"CaseInsensitiveArgument", [] { return Text(u"ABC"); }, [] { return Text(u"abc"); }, 0, true, 0, 0},
      {"EnglishIgnoreCase", [] { return Text(u"Stra\u00dfe"); }, [] { return Text(u"STRA\u00dfE"); }, 0, false,
       English | IgnoreCase, 0},
      {"TrailingBlanksIgnored", [] { return Text(u"abc"); }, [] { return Text(u"abc   "); }, 0, false, 0, 0},
      {"PartialLengthPrefix", [] { return Text(u"abc"); }, [] { return Text(u"abcdef"); }, 3, false, 0, 0},
      {"WholeTextsDiffer", [] { return Text(u"abc"); }, [] { return Text(u"abcdef"); }, 0, false, 0, -1},
      {"AnsiAgainstUnicodeText", [] { return Text(u"abc", csAnsi); }, [] { return Text(u"abd"); }, 0, false, 0, -1},
      {"UnicodeAgainstAnsiText", [] { return Text(u"abd"); }, [] { return Text(u"abc", csAnsi); }, 0, false, 0, 1},
      {"ClobAgainstText", [] { return Clob(u"hello"); }, [] { return Text(u"hello"); }, 0, false, 0, 0},
      // Mixed types: the left operand decides.
      {"IntegerAgainstTextIsAlwaysEqual", [] { return Int(5); }, [] { return Text(u"abc"); }, 0, false, 0, 0},
      {"TextAgainstIntegerComparesItsText", [] { return Text(u"10"); }, [] { return Int(9); }, 0, false, 0, -1},
      {"TextAgainstEqualInteger", [] { return Text(u"5"); }, [] { return Int(5); }, 0, false, 0, 0},
      {"SmallIntAgainstDecimal", [] { return Small(3); }, [] { return Dec(30001); }, 0, false, 0, -1},
      {"DecimalAgainstSmallInt", [] { return Dec(30001); }, [] { return Small(3); }, 0, false, 0, 1},
      {"SmallIntAgainstFloat", [] { return Small(3); }, [] { return Flt(3.0); }, 0, false, 0, 0},
      {"IntegerAgainstBoolean", [] { return Int(1); }, [] { return Bool(true); }, 0, false, 0, 0},
      {"BigIntBeyondTheDecimalRange", [] { return Big(INT64_MAX); }, [] { return Dec(INT64_MAX); }, 0, false, 0, 1},
      {"DecimalAgainstABigIntBeyondItsRange", [] { return Dec(INT64_MAX); }, [] { return Big(-INT64_MAX); }, 0, false, 0, 1},
      {"FloatAgainstInteger", [] { return Flt(2.5); }, [] { return Int(3); }, 0, false, 0, -1},
      {"NaNAgainstInteger", [] { return Flt(std::nan("")); }, [] { return Int(3); }, 0, false, 0, 1},
      {"IntegerAgainstNaN", [] { return Int(3); }, [] { return Flt(std::nan("")); }, 0, false, 0, 1},
      {"TimeStampAgainstDateTakesTheDay", [] { return StampOf(int64_t{May1} * 86400000 + 36000000); },
       [] { return DateOf(2024, 5, 1); }, 0, false, 0, 0},
      {"DateAgainstTimeStamp", [] { return DateOf(2024, 5, 1); },
       [] { return StampOf(int64_t{May1} * 86400000 + 36000000); }, 0, false, 0, 0},
      {"TimeStampAgainstText", [] { return StampOf(int64_t{May1} * 86400000); }, [] { return Text(u"2024-05-01 00:00:01"); },
       0, false, 0, -1},
      {"DateAgainstText", [] { return DateOf(2024, 5, 1); }, [] { return Text(u"2024-05-01"); }, 0, false, 0, 0},
      {"DateAgainstNoDate", [] { return DateOf(2024, 5, 1); }, [] { return Text(u"x"); }, 0, false, 0, 0,
       u"An error occurred with the value x (A conversion error occurred with the value)"},
      {"YearIntervalAgainstText", [] { return YearMonth(24, subYear); }, [] { return Text(u"2"); }, 0, false, 0, 0},
      {"YearIntervalAgainstYearToMonthText", [] { return YearMonth(24, subYear); }, [] { return Text(u"1-02"); }, 0, false,
       0, 0, u"An error occurred with the value 1-02 (A conversion error occurred with the value)"},
      // One data type: the counts compare as they are, whatever the sub-types.
      {"HourIntervalAgainstMinutes", [] { return DayTime(3600000, subHour); }, [] { return DayTime(5400000, subMinute); }, 0,
       false, 0, -1},
      // Another type is read in the form of this interval's sub-type: a number counts its hours.
      {"HourIntervalAgainstText", [] { return DayTime(3600000, subHour); }, [] { return Text(u"1"); }, 0, false, 0, 0},
      {"HourIntervalAgainstInteger", [] { return DayTime(7200000, subHour); }, [] { return Int(1); }, 0, false, 0, 1},
      {"BytesAgainstInteger", [] { return Bytes({5, 0, 0, 0}); }, [] { return Int(5); }, 0, false, 0, 0},
      {"BooleanAgainstText", [] { return Bool(true); }, [] { return Text(u"FALSE"); }, 0, false, 0, 1},
      {"UnknownTypeCompareEqual", [] { auto V = Typed(15); V->SetNullFlag(false); return V; }, [] { return Int(1); }, 0, false,
       0, 0},
  };
}

class ValueCompare : public ::testing::TestWithParam<TCompareCase> {};

// Rows with a message and rows with a result take separate paths, since a compare that must throw
// has no answer to check.
TEST_P(ValueCompare, OrdersAsTheTableSays) {
  const TCompareCase& C = GetParam();
  auto Left = C.Left();
  auto Right = C.Right();
  if (C.Error != nullptr) {
    try {
      // The answer is dropped on purpose, as only the exception counts here. An exception of
      // another class is not caught below, and the test framework reports it as a failure.
      Left->Compare(*Right, C.PartialLength, C.CaseInsensitive, C.Collation);
      ADD_FAILURE() << "compared without error";
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), 1011);
      // The whole message is compared, so the quoted value and the reason in brackets must both
      // match.
      EXPECT_EQ(Utf8(E.ErrorMsg()), Utf8(C.Error));
    }
    // Without this return an error row would go on to the compare below, outside the try block,
    // and the expected exception would fail the test.
    return;
  }
  EXPECT_EQ(Left->Compare(*Right, C.PartialLength, C.CaseInsensitive, C.Collation), C.Expected);
}

// Shown in test listings by name rather than as a dump of its bytes.
void PrintTo(const TCompareCase& C, std::ostream* Out) { *Out << C.Name; }

// The row's Name becomes the last part of the test's name, so it must be unique in the table and
// hold only ASCII letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ValueCompare, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCompareCase>& Info) { return std::string(Info.param.Name); });

// A compare never changes either operand, even when it converts one of them.
TEST(ValueCompareSideEffects, OperandsStayAsTheyWere) {
  // This pair forces a conversion: the integer 9 is compared as the text "9", and "10" sorts
  // before it.
  auto Left = Text(u"10");
  auto Right = Int(9);
  // Both states are taken before the first compare, so a change made by any of the passes shows up
  // at the end.
  const std::string LeftBefore = Saved(*Left), RightBefore = Saved(*Right);
  // Repeating the compare would reveal a conversion that left something behind and altered the
  // next answer.
  for (int I = 0; I < 3; ++I) EXPECT_EQ(Left->Compare(*Right, 0, false, 0), -1);
  EXPECT_EQ(Saved(*Left), LeftBefore);
  EXPECT_EQ(Saved(*Right), RightBefore);
}

}  // namespace
}  // namespace kvr
