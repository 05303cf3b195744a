// Operator trees and the values their roots must hold: the arithmetic type tables, text and byte
// joins, date and interval arithmetic, three-valued logic, comparisons, BETWEEN, LIKE, IS NULL and
// CONTAINS, with the operands each one must leave unevaluated.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrmath.h"
#include "tests/values/expr_builder.h"

namespace kvr {
namespace {

using namespace kvr::test;

// Given as the second argument of a string constant to make its collation ignore case; constants
// without it are compared with case.
constexpr int32_t IgnoreCase = 1 << 20;
// One day in milliseconds, 24 x 60 x 60 x 1000. It is 64 bits wide because a day number times this
// value does not fit in 32 bits.
constexpr int64_t Day = 86400000;

// Serves as the expected value in the cases whose tree must give NULL.
TValuePtr None() { return nullptr; }

// A subquery token: the statement evaluator's hook runs it.
TToken Query() { return NewToken(ttQUERY, toNONE, dtBoolean); }

// The result type given to Binary or Unary decides how the operands are computed: 2147483647 + 1
// is 2147483648 as a BigInt here, while the same sum as an Integer is a range error in the
// overflow test. Division and modulo by zero give NULL instead of an error, and so does arithmetic
// on a NULL operand.
TEST(ExprOperators, ArithmeticTypeTables) {
  // Expected decimals are counts of ten-thousandths, so 2 + 1.25 is 32500, and 2 / 3 at scale 4 is
  // 6667. A tie goes to the even count: 0.0003 x 0.5 is 1.5 counts and becomes 2. Modulo takes the
  // sign of the dividend, so -7 mod 3 is -1 and 7 mod -3 is 1. The most negative BigInt modulo -1
  // needs care, since the plain C++ expression overflows; the result must be 0.
  RunTreeCases({
      {"IntegerDivisionIsFloat", [] { return Binary(toDIV, IntC(7), IntC(2), dtFloat); }, [] { return Flt(3.5); }},
      {"IntegerByZeroIsNull", [] { return Binary(toDIV, IntC(7), IntC(0), dtFloat); }, None},
      {"FloatByZeroIsNull", [] { return Binary(toDIV, FltC(u"7.5"), FltC(u"0.0"), dtFloat); }, None},
      {"DecimalByZeroIsNull", [] { return Binary(toDIV, IntC(1), DecC(u"0"), dtDecimal); }, None},
      {"IntegerByDecimalThird", [] { return Binary(toDIV, IntC(1), DecC(u"3.0000"), dtDecimal, 0, 4); },
       [] { return Dec(3333); }},
      {"IntegerByDecimalRoundsToNearest", [] { return Binary(toDIV, IntC(2), DecC(u"3.0000"), dtDecimal, 0, 4); },
       [] { return Dec(6667); }},
      {"DecimalByInteger", [] { return Binary(toDIV, DecC(u"1"), IntC(3), dtDecimal, 0, 4); }, [] { return Dec(3333); }},
      {"DecimalByDecimal", [] { return Binary(toDIV, DecC(u"2"), DecC(u"3"), dtDecimal, 0, 4); },
       [] { return Dec(6667); }},
      {"FloatByDecimal", [] { return Binary(toDIV, FltC(u"3"), DecC(u"1.5"), dtFloat); }, [] { return Flt(2); }},
      {"DecimalByFloat", [] { return Binary(toDIV, DecC(u"3"), FltC(u"1.5"), dtFloat); }, [] { return Flt(2); }},
      {"SmallPlusInteger", [] { return Binary(toADD, SmallC(2), IntC(40), dtInteger); }, [] { return Int(42); }},
      {"IntegerPlusBigInt", [] { return Binary(toADD, IntC(2147483647), BigC(1), dtBigInt); },
       [] { return Big(2147483648LL); }},
      {"IntegerMinusInteger", [] { return Binary(toSUB, IntC(2), IntC(5), dtInteger); }, [] { return Int(-3); }},
      {"IntegerPlusDecimal", [] { return Binary(toADD, IntC(2), DecC(u"1.25"), dtDecimal, 0, 4); },
       [] { return Dec(32500); }},
      {"IntegerMinusDecimal", [] { return Binary(toSUB, IntC(2), DecC(u"1.25"), dtDecimal, 0, 4); },
       [] { return Dec(7500); }},
      {"DecimalMinusInteger", [] { return Binary(toSUB, DecC(u"1.25"), IntC(2), dtDecimal, 0, 4); },
       [] { return Dec(-7500); }},
      {"FloatPlusDecimal", [] { return Binary(toADD, FltC(u"1.5"), DecC(u"2.25"), dtFloat); }, [] { return Flt(3.75); }},
      {"DecimalMinusFloat", [] { return Binary(toSUB, DecC(u"2.25"), FltC(u"0.5"), dtFloat); },
       [] { return Flt(1.75); }},
      {"FloatTimesInteger", [] { return Binary(toMUL, FltC(u"1.5"), IntC(3), dtFloat); }, [] { return Flt(4.5); }},
      {"DecimalTimesInteger", [] { return Binary(toMUL, DecC(u"2.5"), IntC(3), dtDecimal, 0, 4); },
       [] { return Dec(75000); }},
      {"DecimalTimesDecimal", [] { return Binary(toMUL, DecC(u"1.5"), DecC(u"1.5"), dtDecimal, 0, 4); },
       [] { return Dec(22500); }},
      // 0.0001 x 0.5 is half a ten-thousandth: ties go to the even count.
      {"DecimalProductTieToEvenDown", [] { return Binary(toMUL, DecC(u"0.0001"), DecC(u"0.5"), dtDecimal, 0, 4); },
       [] { return Dec(0); }},
      {"DecimalProductTieToEvenUp", [] { return Binary(toMUL, DecC(u"0.0003"), DecC(u"0.5"), dtDecimal, 0, 4); },
       [] { return Dec(2); }},
      {"FloatTimesDecimal", [] { return Binary(toMUL, FltC(u"2"), DecC(u"1.25"), dtFloat); }, [] { return Flt(2.5); }},
      {"BigIntTimesInteger", [] { return Binary(toMUL, BigC(3000000000LL), IntC(3), dtBigInt); },
       [] { return Big(9000000000LL); }},
      {"ModNegativeDividend", [] { return Binary(toMOD, IntC(-7), IntC(3), dtInteger); }, [] { return Int(-1); }},
      {"ModNegativeDivisor", [] { return Binary(toMOD, IntC(7), IntC(-3), dtInteger); }, [] { return Int(1); }},
      {"ModByZeroIsNull", [] { return Binary(toMOD, IntC(7), IntC(0), dtInteger); }, None},
      {"ModBigInt", [] { return Binary(toMOD, BigC(10000000001LL), IntC(7), dtBigInt); },
       [] { return Big(10000000001LL % 7); }},
      {"MostNegativeBigIntModMinusOne",
       [] { return Binary(toMOD, Ref(Big(INT64_MIN)), IntC(-1), dtBigInt); }, [] { return Big(0); }},
      {"ModNullIsNull", [] { return Binary(toMOD, IntC(7), NullC(), dtInteger); }, None},
      {"PlusNullIsNull", [] { return Binary(toADD, IntC(7), NullC(), dtInteger); }, None},
      {"NegateSmallInt", [] { return Unary(toNEGATE, SmallC(5), dtSmallInt); }, [] { return Small(-5); }},
      {"NegateDecimal", [] { return Unary(toNEGATE, DecC(u"1.5"), dtDecimal, 0, 4); }, [] { return Dec(-15000); }},
      // The result's declared scale rounds what is stored.
      {"NegateDecimalToScaleZero", [] { return Unary(toNEGATE, DecC(u"1.5"), dtDecimal, 0, 0); },
       [] { return Dec(-20000, 0); }},
      {"NegateFloat", [] { return Unary(toNEGATE, FltC(u"2.5"), dtFloat); }, [] { return Flt(-2.5); }},
      {"NegateNull", [] { return Unary(toNEGATE, NullC(), dtInteger); }, None},
  });
}

// Addition on text and bytes is joining. NULL on the right makes the whole result NULL; it is not
// treated as an empty text.
TEST(ExprOperators, TextAndBytes) {
  // A large object on the left keeps its type when plain text or bytes are joined to it: the CLOB
  // "ab" and the text "c" give a CLOB, and the BLOB and byte operands give a BLOB with the left
  // bytes first.
  RunTreeCases({
      {"TextPlusText", [] { return Binary(toADD, StrC(u"sun"), StrC(u"set"), dtCharacter); },
       [] { return Text(u"sunset"); }},
      {"TextPlusNull", [] { return Binary(toADD, StrC(u"sun"), NullText(), dtCharacter); }, None},
      // The left operand decides: a number on the right joins as its text.
      {"TextPlusNumber", [] { return Binary(toADD, StrC(u"n"), IntC(7), dtCharacter); }, [] { return Text(u"n7"); }},
      {"ClobPlusText", [] { return Binary(toADD, Ref(Clob(u"ab")), StrC(u"c"), dtLargeObject, subCLOB); },
       [] { return Clob(u"abc"); }},
      {"BytesPlusBytes", [] { return Binary(toADD, Ref(Bytes({1, 2})), Ref(Bytes({3})), dtByte); },
       [] { return Bytes({1, 2, 3}); }},
      {"BlobPlusBytes", [] { return Binary(toADD, Ref(Blob({9})), Ref(Bytes({8})), dtLargeObject, subBLOB); },
       [] { return Blob({9, 8}); }},
  });
}

// The kind of interval decides the result type. Adding months to a date gives a date, while adding
// a day-time interval gives a timestamp, even when the interval is a whole number of days. Date
// and interval may come in either order for addition.
TEST(ExprOperators, DatesTimesAndIntervals) {
  // Day number of the start date; the expected timestamps are built from it as day number times
  // Day plus the milliseconds within the day.
  const int32_t Jan31 = DayNumber(2024, 1, 31);
  // Month arithmetic cuts the day to the length of the target month: January 31, 2024 plus 13
  // months is February 28, 2025. SUBINTERVAL in months counts calendar months and ignores the
  // days, so May 1 minus February 20 is 3, and March 15, 2024 minus January 31, 2023 is 14. In
  // whole days it drops the remainder: one day and 5000 milliseconds gives exactly one day.
  RunTreeCases({
      // January 31 plus a month is the last day of February.
      {"DatePlusMonth", [] { return Binary(toADD, Ref(DateOf(2024, 1, 31)), Ref(YearMonth(1, subMonth)), dtDate); },
       [] { return DateOf(2024, 2, 29); }},
      {"MonthPlusDate", [] { return Binary(toADD, Ref(YearMonth(13, subYearToMonth)), Ref(DateOf(2024, 1, 31)), dtDate); },
       [] { return DateOf(2025, 2, 28); }},
      {"DatePlusDayTimeIsTimeStamp",
       [] { return Binary(toADD, Ref(DateOf(2024, 1, 31)), Ref(DayTime(Day + 2 * 3600000, subDayToHour)), dtTimeStamp); },
       [Jan31] { return StampOf((int64_t{Jan31} + 1) * Day + 2 * 3600000); }},
      {"DayTimePlusDate", [] { return Binary(toADD, Ref(DayTime(Day, subDay)), Ref(DateOf(2024, 1, 31)), dtTimeStamp); },
       [Jan31] { return StampOf((int64_t{Jan31} + 1) * Day); }},
      {"TimePlusDayTime", [] { return Binary(toADD, Ref(TimeOf(3600000)), Ref(DayTime(90000, subMinuteToSecond)), dtTime); },
       [] { return TimeOf(3690000); }},
      {"TimeStampPlusMonth",
       [Jan31] { return Binary(toADD, Ref(StampOf(int64_t{Jan31} * Day + 5)), Ref(YearMonth(1, subMonth)), dtTimeStamp); },
       [] { return StampOf(int64_t{DayNumber(2024, 2, 29)} * Day + 5); }},
      {"MonthsPlusMonths",
       [] { return Binary(toADD, Ref(YearMonth(14, subYearToMonth)), Ref(YearMonth(3, subMonth)), dtYearMonthInterval, subYearToMonth); },
       [] { return YearMonth(17, subYearToMonth); }},
      {"DateMinusDateIsDays",
       [] { return Binary(toSUB, Ref(DateOf(2024, 3, 1)), Ref(DateOf(2024, 2, 1)), dtDayTimeInterval, subDay); },
       [] { return DayTime(29 * Day, subDay); }},
      {"DateMinusMonth", [] { return Binary(toSUB, Ref(DateOf(2024, 3, 31)), Ref(YearMonth(1, subMonth)), dtDate); },
       [] { return DateOf(2024, 2, 29); }},
      {"DateMinusDayTimeIsTimeStamp",
       [] { return Binary(toSUB, Ref(DateOf(2024, 3, 1)), Ref(DayTime(3600000, subHour)), dtTimeStamp); },
       [] { return StampOf(int64_t{DayNumber(2024, 3, 1)} * Day - 3600000); }},
      {"TimeMinusTime",
       [] { return Binary(toSUB, Ref(TimeOf(7200000)), Ref(TimeOf(1800000)), dtDayTimeInterval, subHourToSecond); },
       [] { return DayTime(5400000, subHourToSecond); }},
      {"TimeStampMinusTimeStamp",
       [] { return Binary(toSUB, Ref(StampOf(3 * Day + 10)), Ref(StampOf(Day)), dtDayTimeInterval, subDayToMSecond); },
       [] { return DayTime(2 * Day + 10, subDayToMSecond); }},
      {"DayTimeTimesInteger",
       [] { return Binary(toMUL, Ref(DayTime(90000, subMinuteToSecond)), IntC(3), dtDayTimeInterval, subMinuteToSecond); },
       [] { return DayTime(270000, subMinuteToSecond); }},
      {"YearMonthByInteger",
       [] { return Binary(toDIV, Ref(YearMonth(18, subYearToMonth)), IntC(2), dtYearMonthInterval, subYearToMonth); },
       [] { return YearMonth(9, subYearToMonth); }},
      {"IntervalByZeroIsNull",
       [] { return Binary(toDIV, Ref(YearMonth(18, subYearToMonth)), IntC(0), dtYearMonthInterval, subYearToMonth); },
       None},
      {"MonthsModMonths",
       [] { return Binary(toMOD, Ref(YearMonth(17, subMonth)), Ref(YearMonth(5, subMonth)), dtYearMonthInterval, subMonth); },
       [] { return YearMonth(2, subMonth); }},
      {"NegateDayTime", [] { return Unary(toNEGATE, Ref(DayTime(5, subSecondToMSecond)), dtDayTimeInterval, subSecondToMSecond); },
       [] { return DayTime(-5, subSecondToMSecond); }},
      {"SubIntervalDatesInMonths",
       [] { return Binary(toSUBINTERVAL, Ref(DateOf(2024, 3, 15)), Ref(DateOf(2023, 1, 31)), dtYearMonthInterval, subYearToMonth); },
       [] { return YearMonth(14, subYearToMonth); }},
      {"SubIntervalTimeStampMinusDateInDays",
       [] { return Binary(toSUBINTERVAL, Ref(StampOf(int64_t{DayNumber(2024, 3, 2)} * Day + 5000)),
                          Ref(DateOf(2024, 3, 1)), dtDayTimeInterval, subDay); },
       [] { return DayTime(Day, subDay); }},
      {"SubIntervalTimeStampsInMonths",
       [] { return Binary(toSUBINTERVAL, Ref(StampOf(int64_t{DayNumber(2024, 5, 1)} * Day)),
                          Ref(StampOf(int64_t{DayNumber(2024, 2, 20)} * Day)), dtYearMonthInterval, subMonth); },
       [] { return YearMonth(3, subMonth); }},
      {"SubIntervalTimes",
       [] { return Binary(toSUBINTERVAL, Ref(TimeOf(5000)), Ref(TimeOf(2000)), dtDayTimeInterval, subSecondToMSecond); },
       [] { return DayTime(3000, subSecondToMSecond); }},
      {"DateNullIsNull", [] { return Binary(toADD, Ref(DateOf(2024, 1, 1)), Ref(NullOf(dtYearMonthInterval, subMonth)), dtDate); },
       None},
  });
}

// Results that leave their computation's width raise the range error instead of wrapping.
TEST(ExprOperators, OverflowRaisesRangeError) {
  struct TCase {
    const char* Name;
    std::function<TToken()> Build;
    // The full error text, which includes the exact result that did not fit.
    std::u16string Message;
  };
  // The part shared by the expected messages; each case appends the name of its result type.
  const std::u16string Range = u"The value is out of the range of permissible values for the ";
  // The reported values lie outside the result type, so the true result has to be known even where
  // it does not fit: the BigInt case reports -9223372036854775809, one below the 64-bit minimum.
  // Negation can overflow as well, because the negative side of each integer type reaches one
  // further than the positive side: -32768 has no SmallInt counterpart. For decimals the limit is
  // on the count of ten-thousandths, so the largest count plus 0.0001 is 922337203685477.5808.
  const TCase Cases[] = {
      {"IntegerSum", [] { return Binary(toADD, IntC(2147483647), IntC(1), dtInteger); },
       ValueError(u"2147483648", Range + u"Integer type")},
      {"IntegerColumnDifference", [] { return Binary(toSUB, Ref(Int(INT32_MIN)), IntC(1), dtInteger); },
       ValueError(u"-2147483649", Range + u"Integer type")},
      {"IntegerProduct", [] { return Binary(toMUL, IntC(65536), IntC(65536), dtInteger); },
       ValueError(u"4294967296", Range + u"Integer type")},
      {"BigIntDifference", [] { return Binary(toSUB, Ref(Big(INT64_MIN)), IntC(1), dtBigInt); },
       ValueError(u"-9223372036854775809", Range + u"BigInt type")},
      {"NegateMostNegativeInteger", [] { return Unary(toNEGATE, Ref(Int(INT32_MIN)), dtInteger); },
       ValueError(u"2147483648", Range + u"Integer type")},
      {"NegateMostNegativeSmallInt", [] { return Unary(toNEGATE, Ref(Small(INT16_MIN)), dtSmallInt); },
       ValueError(u"32768", Range + u"SmallInt type")},
      {"DecimalSum", [] { return Binary(toADD, Ref(Dec(INT64_MAX)), DecC(u"0.0001"), dtDecimal, 0, 4); },
       ValueError(u"922337203685477.5808", Range + u"Decimal type")},
      {"DecimalTimesInteger", [] { return Binary(toMUL, DecC(u"900000000000000"), IntC(20), dtDecimal, 0, 4); },
       ValueError(u"1.8E16", Range + u"Decimal type")},
  };
  for (const TCase& C : Cases) {
    TKVRExprEvaluator Evaluator(csUnicode);
    TToken Root = C.Build();
    try {
      Evaluator.Evaluate(Root.get());
      // Reached only when no error was raised. It records the wrong result and lets the remaining
      // cases run.
      ADD_FAILURE() << C.Name << " gave " << Utf8(ResultText(*Root->Value()));
    } catch (const EKVRException& E) {
      EXPECT_EQ(E.ErrorCode(), KVR_ERROR_VALUE) << C.Name;
      // Both texts are converted to UTF-8 so that a mismatch prints in readable form.
      EXPECT_EQ(Utf8(E.ErrorMsg()), Utf8(C.Message)) << C.Name;
      // Nothing was stored: the result is still the NULL of a fresh value.
      EXPECT_TRUE(Root->Value()->Null()) << C.Name;
    }
  }
}

// Floats have their own error class. The product 1e309 is above the largest double, about 1.8e308,
// and without a check it would quietly become infinity.
TEST(ExprOperators, FloatOverflowRaisesTheFloatingPointError) {
  TKVRExprEvaluator Evaluator(csUnicode);
  TToken Root = Binary(toMUL, FltC(u"1e308"), FltC(u"10"), dtFloat);
  try {
    // Nothing after this line in the block may run; FAIL marks the test as failed if the
    // evaluation returns normally.
    Evaluator.Evaluate(Root.get());
    FAIL() << "no error";
  } catch (const EKVRFloatError& E) {
    // The fault must name overflow in particular, not just some floating-point error.
    EXPECT_EQ(E.Fault(), ffOverflow);
  }
}

TEST(ExprOperators, ThreeValuedLogic) {
  // Left, right, AND, OR; N is NULL.
  struct TCase {
    char Left, Right, And, Or;
  };
  // All nine pairs of the three values. FALSE AND NULL is FALSE and TRUE OR NULL is TRUE, because
  // the unknown side could not change the outcome; TRUE AND NULL stays NULL because it could.
  const TCase Cases[] = {
      {'T', 'T', 'T', 'T'}, {'T', 'F', 'F', 'T'}, {'T', 'N', 'N', 'T'}, {'F', 'T', 'F', 'T'}, {'F', 'F', 'F', 'F'},
      {'F', 'N', 'F', 'N'}, {'N', 'T', 'N', 'T'}, {'N', 'F', 'F', 'N'}, {'N', 'N', 'N', 'N'},
  };
  // The NULL operand is typed as Boolean, so it fits a logical operator like the constants do.
  const auto Operand = [](char C) { return C == 'N' ? NullC(dtBoolean) : BoolC(C == 'T'); };
  // NULL is tested first, since the Boolean reading has no way to express it.
  const auto Outcome = [](TKVRValue& V) { return V.Null() ? 'N' : (V.AsBoolean() ? 'T' : 'F'); };
  TKVRExprEvaluator Evaluator(csUnicode);
  for (const TCase& C : Cases) {
    // Each tree gets operands of its own, because a tree takes over the tokens it is built from.
    TToken And = Binary(toAND, Operand(C.Left), Operand(C.Right), dtBoolean);
    TToken Or = Binary(toOR, Operand(C.Left), Operand(C.Right), dtBoolean);
    EXPECT_EQ(Outcome(EvaluateTree(Evaluator, *And)), C.And) << C.Left << " AND " << C.Right;
    EXPECT_EQ(Outcome(EvaluateTree(Evaluator, *Or)), C.Or) << C.Left << " OR " << C.Right;
  }
  // NOT swaps TRUE and FALSE but leaves NULL as NULL.
  for (char C : {'T', 'F', 'N'}) {
    TToken Not = Unary(toNOT, Operand(C), dtBoolean);
    EXPECT_EQ(Outcome(EvaluateTree(Evaluator, *Not)), C == 'N' ? 'N' : (C == 'T' ? 'F' : 'T')) << "NOT " << C;
  }
}

// The right operand is a subquery, so running it without need would cost a query. The number of
// recorded calls shows whether it ran.
TEST(ExprOperators, LogicSkipsTheOperandThatCannotChangeTheResult) {
  struct TCase {
    const char* Name;
    TKVRTokenOperator Operator;
    std::function<TToken()> Left;
    size_t QueriesRun;
  };
  // Only FALSE settles an AND and only TRUE settles an OR. A NULL on the left of AND still needs
  // the right side, because FALSE there would turn the result from NULL into FALSE.
  const TCase Cases[] = {
      {"FalseAnd", toAND, [] { return BoolC(false); }, 0},
      {"TrueAnd", toAND, [] { return BoolC(true); }, 1},
      {"NullAnd", toAND, [] { return NullC(dtBoolean); }, 1},
      {"TrueOr", toOR, [] { return BoolC(true); }, 0},
      {"FalseOr", toOR, [] { return BoolC(false); }, 1},
  };
  for (const TCase& C : Cases) {
    // A fresh evaluator for each case, so the calls recorded start at zero.
    TRecordingEvaluator Evaluator;
    TToken Root = Binary(C.Operator, C.Left(), Query(), dtBoolean);
    Evaluator.Evaluate(Root.get());
    EXPECT_EQ(Evaluator.Calls.size(), C.QueriesRun) << C.Name;
  }
}

// x = 0 OR x = 1 OR ... with 100,000 terms, as generated SQL writes them: a chain far deeper than the
// machine stack would take by recursion.
TEST(ExprOperators, LongChainsOfAndAndOr) {
  constexpr int32_t Terms = 100000;
  struct TCase {
    const char* Name;
    TKVRTokenOperator Operator;
    // Zero-based position, so Terms / 2 puts the differing term at 50,000, deep inside the chain,
    // and 7 puts it near the innermost end.
    int32_t Special;      // the term that differs from the others
    const char* Outcome;  // of the whole chain
  };
  // OR of FALSE terms with one TRUE (then a subquery that must not run), AND of TRUE terms with one
  // NULL, and AND of TRUE terms with one FALSE (then a subquery that must not run).
  const TCase Cases[] = {
      {"OrStopsAtTrue", toOR, Terms / 2, "T"},
      {"AndWithNull", toAND, Terms / 2, "N"},
      {"AndStopsAtFalse", toAND, 7, "F"},
  };
  for (const TCase& C : Cases) {
    TToken Root;
    // Builds the chain from the inside out: the tree so far becomes the left operand of each new
    // operator. The first term is therefore at the bottom and the last term is the right operand
    // of the root, which gives a tree 99,999 operators deep.
    for (int32_t I = 0; I < Terms; ++I) {
      TToken Term;
      // The subquery goes directly after a term that settles the chain. The NULL case gets none,
      // because after TRUE AND NULL the later terms must still be evaluated: one FALSE would
      // change the result.
      if (I == C.Special)
        Term = C.Outcome[0] == 'N' ? NullC(dtBoolean) : BoolC(C.Outcome[0] == 'T');
      else if (I == C.Special + 1 && C.Outcome[0] != 'N')
        Term = Query();
      else
        Term = BoolC(C.Operator == toAND);
      // The first term has nothing to be joined to and becomes the root itself.
      Root = Root ? Binary(C.Operator, std::move(Root), std::move(Term), dtBoolean) : std::move(Term);
    }
    TRecordingEvaluator Evaluator;
    // The recording evaluator logs one call for each node here: 100,000 terms and 99,999 operators
    // make 199,999. A subquery run during the evaluation would push the count above that.
    Evaluator.Initialize(Root.get());
    TKVRValue& Result = EvaluateTree(Evaluator, *Root);
    const char Outcome = Result.Null() ? 'N' : (Result.AsBoolean() ? 'T' : 'F');
    EXPECT_EQ(Outcome, C.Outcome[0]) << C.Name;
    // Initialize visited every node once, and no subquery ran.
    EXPECT_EQ(Evaluator.Calls.size(), static_cast<size_t>(2 * Terms - 1)) << C.Name;
    // The innermost operator has its own value: the first two terms.
    TKVRExprToken* Innermost = Root.get();
    while (Innermost->LeftToken()->TokenType() == ttBINARY) Innermost = Innermost->LeftToken();
    // The check has to end the test on failure, as the next line reads through this pointer.
    ASSERT_NE(Innermost->Value(), nullptr) << C.Name;
    // The differing term is never among the first two, so the innermost operator joins two
    // ordinary terms: TRUE AND TRUE, or FALSE OR FALSE.
    EXPECT_EQ(Innermost->Value()->AsBoolean(), C.Operator == toAND) << C.Name;
    // Reset has to reach from the root down to the deepest operator; both ends are checked because
    // a walk that stopped early would leave values behind.
    Evaluator.Reset(Root.get());
    EXPECT_EQ(Root->Value(), nullptr) << C.Name;
    EXPECT_EQ(Innermost->Value(), nullptr) << C.Name;
  }
}

// A comparison with NULL on either side or on both gives NULL, so even NULL = NULL is not TRUE.
TEST(ExprOperators, Comparisons) {
  // Row values are compared element by element from the left: in (1, 2) < (1, 3) the first pair
  // ties and the second decides. In (1, NULL) = (1, 2) the first pair is equal and the second is
  // unknown, so the result is NULL.
  RunTreeCases({
      {"Equal", [] { return Compare(toEQ, IntC(3), IntC(3)); }, [] { return Bool(true); }},
      {"NotEqual", [] { return Compare(toNE, IntC(3), IntC(3)); }, [] { return Bool(false); }},
      {"Less", [] { return Compare(toLT, IntC(2), IntC(3)); }, [] { return Bool(true); }},
      {"LessOrEqual", [] { return Compare(toLE, IntC(3), IntC(3)); }, [] { return Bool(true); }},
      {"Greater", [] { return Compare(toGT, IntC(2), IntC(3)); }, [] { return Bool(false); }},
      {"GreaterOrEqual", [] { return Compare(toGE, IntC(4), IntC(3)); }, [] { return Bool(true); }},
      {"WithNull", [] { return Compare(toEQ, IntC(3), NullC()); }, None},
      {"NullWithNull", [] { return Compare(toEQ, NullC(), NullC()); }, None},
      // The left operand's collation decides.
      {"CaseInsensitiveLeft", [] { return Compare(toEQ, StrC(u"ABC", IgnoreCase), StrC(u"abc")); },
       [] { return Bool(true); }},
      {"CaseSensitiveLeft", [] { return Compare(toEQ, StrC(u"ABC"), StrC(u"abc", IgnoreCase)); },
       [] { return Bool(false); }},
      {"PartialLength",
       [] {
         auto T = Compare(toEQ, StrC(u"abcdef"), StrC(u"abcxyz"));
         // Limits the comparison to the first three characters, so "abcdef" and "abcxyz" compare
         // as "abc" and "abc" and are equal.
         T->SetPartialLength(3);
         return T;
       },
       [] { return Bool(true); }},
      {"RowValues", [] { return Compare(toLT, RowValue(Args(IntC(1), IntC(2))), RowValue(Args(IntC(1), IntC(3)))); },
       [] { return Bool(true); }},
      {"RowValueWithNullElement",
       [] { return Compare(toEQ, RowValue(Args(IntC(1), NullC())), RowValue(Args(IntC(1), IntC(2)))); }, None},
  });
}

// These tests answer TRUE or FALSE even for a NULL operand. For row values IS NOT NULL is not the
// negation of IS NULL: the row (1, NULL) gives FALSE for both, so one must not be computed by
// inverting the other.
TEST(ExprOperators, NullTests) {
  RunTreeCases({
      {"NullIsNull", [] { return IsNull(toISNULL, NullC()); }, [] { return Bool(true); }},
      {"NullIsNotNull", [] { return IsNull(toISNOTNULL, NullC()); }, [] { return Bool(false); }},
      {"ValueIsNull", [] { return IsNull(toISNULL, IntC(1)); }, [] { return Bool(false); }},
      {"ValueIsNotNull", [] { return IsNull(toISNOTNULL, IntC(1)); }, [] { return Bool(true); }},
      // A row value with one NULL element is neither NULL nor free of NULLs.
      {"PartlyNullRowIsNull", [] { return IsNull(toISNULL, RowValue(Args(IntC(1), NullC()))); }, [] { return Bool(false); }},
      {"PartlyNullRowIsNotNull", [] { return IsNull(toISNOTNULL, RowValue(Args(IntC(1), NullC()))); },
       [] { return Bool(false); }},
      {"AllNullRowIsNull", [] { return IsNull(toISNULL, RowValue(Args(NullC(), NullC()))); }, [] { return Bool(true); }},
  });
}

// The arguments are the tested value, the lower bound and the upper bound, in that order, and both
// bounds belong to the range.
TEST(ExprOperators, Between) {
  // A NULL bound makes the result NULL even when the other bound already rules the value out, as
  // in 5 BETWEEN 6 AND NULL. NOT BETWEEN inverts TRUE and FALSE and keeps NULL. The collation of
  // the tested value applies to both bounds, so "M" lies between "a" and "z" when it ignores case.
  RunTreeCases({
      {"Inside", [] { return Ext(toBETWEEN, Args(IntC(5), IntC(1), IntC(9))); }, [] { return Bool(true); }},
      {"OnBounds", [] { return Ext(toBETWEEN, Args(IntC(9), IntC(1), IntC(9))); }, [] { return Bool(true); }},
      {"Below", [] { return Ext(toBETWEEN, Args(IntC(5), IntC(6), IntC(9))); }, [] { return Bool(false); }},
      {"Above", [] { return Ext(toBETWEEN, Args(IntC(10), IntC(6), IntC(9))); }, [] { return Bool(false); }},
      {"NullUpper", [] { return Ext(toBETWEEN, Args(IntC(5), IntC(6), NullC())); }, None},
      {"NullLower", [] { return Ext(toBETWEEN, Args(IntC(5), NullC(), IntC(9))); }, None},
      {"NotBetween", [] { return Ext(toNOTBETWEEN, Args(IntC(5), IntC(6), IntC(9))); }, [] { return Bool(true); }},
      {"NotBetweenNull", [] { return Ext(toNOTBETWEEN, Args(NullC(), IntC(6), IntC(9))); }, None},
      {"CaseInsensitive", [] { return Ext(toBETWEEN, Args(StrC(u"M", IgnoreCase), StrC(u"a"), StrC(u"z"))); },
       [] { return Bool(true); }},
  });
}

TEST(ExprOperators, BetweenEvaluatesAndComparesOnlyWhatItNeeds) {
  // 5 BETWEEN 6 AND 9: one comparison.
  int32_t Compares = 0;
  TRecordingEvaluator Evaluator;
  // The value adds to Compares through the pointer each time it is compared. The counter is
  // declared before the tree that takes the value over, so it outlives it.
  auto Tested = std::make_unique<TCountingValue>(&Compares);
  Tested->SetDataType(dtInteger);
  Tested->SetAsInteger(5);
  TToken Root = Ext(toBETWEEN, Args(Ref(std::move(Tested)), IntC(6), IntC(9)));
  EXPECT_FALSE(EvaluateTree(Evaluator, *Root).AsBoolean());
  // 5 is below 6, which settles the answer, so the upper bound 9 must not be compared.
  EXPECT_EQ(Compares, 1);
  // A NULL tested value leaves both bounds unevaluated.
  TToken Skipped = Ext(toBETWEEN, Args(NullC(), Query(), Query()));
  EXPECT_TRUE(EvaluateTree(Evaluator, *Skipped).Null());
  // The same evaluator ran both trees. The subqueries stand in the places of the two bounds, so
  // evaluating either one would leave a recorded call.
  EXPECT_TRUE(Evaluator.Calls.empty());
}

// The arguments are the text, the pattern and, if written, the escape character. NULL for text or
// pattern gives NULL, and NOT LIKE keeps that NULL.
TEST(ExprOperators, Like) {
  // With "!" as the escape, the pattern "a!%c" matches only the literal text "a%c" and no longer
  // "abc". Without an escape, "a!%" matches "a!bc": the "!" matches itself and the "%" covers
  // "bc". The collation of the text decides about case, so "ABC" that ignores case matches "a%c".
  RunTreeCases({
      {"Prefix", [] { return Ext(toLIKE, Args(StrC(u"abc"), StrC(u"a%"))); }, [] { return Bool(true); }},
      {"OneCharacter", [] { return Ext(toLIKE, Args(StrC(u"abc"), StrC(u"a_c"))); }, [] { return Bool(true); }},
      {"NoMatch", [] { return Ext(toLIKE, Args(StrC(u"abc"), StrC(u"b%"))); }, [] { return Bool(false); }},
      {"NullPattern", [] { return Ext(toLIKE, Args(StrC(u"abc"), NullText())); }, None},
      {"NullText", [] { return Ext(toLIKE, Args(NullText(), StrC(u"a%"))); }, None},
      {"Escaped", [] { return Ext(toLIKE, Args(StrC(u"a%c"), StrC(u"a!%c"), StrC(u"!"))); }, [] { return Bool(true); }},
      {"EscapedIsLiteral", [] { return Ext(toLIKE, Args(StrC(u"abc"), StrC(u"a!%c"), StrC(u"!"))); },
       [] { return Bool(false); }},
      // Without ESCAPE the "!" is an ordinary character.
      {"NoEscapeWritten", [] { return Ext(toLIKE, Args(StrC(u"a!bc"), StrC(u"a!%"))); }, [] { return Bool(true); }},
      {"EmptyEscapeIsNone", [] { return Ext(toLIKE, Args(StrC(u"a!bc"), StrC(u"a!%"), StrC(u""))); },
       [] { return Bool(true); }},
      {"NotLike", [] { return Ext(toNOTLIKE, Args(StrC(u"abc"), StrC(u"b%"))); }, [] { return Bool(true); }},
      {"NotLikeNull", [] { return Ext(toNOTLIKE, Args(StrC(u"abc"), NullText())); }, None},
      {"CollationOfTheText", [] { return Ext(toLIKE, Args(StrC(u"ABC", IgnoreCase), StrC(u"a%c"))); },
       [] { return Bool(true); }},
  });
}

TEST(ExprOperators, ContainsGoesThroughTheHooks) {
  struct TCase {
    const char* Name;
    TKVRTokenOperator Operator;
    // What the full-text hook is told to reply, before any negation by the operator.
    bool Answer;
    const char* Call;
    bool Result;
  };
  // The negated operators have no hook of their own: they call the same one as the plain operator
  // and invert its reply, so a reply of TRUE to the Contains call becomes FALSE for toNOTCONTAINS.
  const TCase Cases[] = {
      {"Contains", toCONTAINS, true, "Contains:red fox/fox", true},
      {"ContainsAny", toCONTAINSANY, false, "ContainsAny:red fox/fox", false},
      {"DoesNotContain", toNOTCONTAINS, true, "Contains:red fox/fox", false},
      {"DoesNotContainAny", toNOTCONTAINSANY, false, "ContainsAny:red fox/fox", true},
  };
  for (const TCase& C : Cases) {
    TRecordingEvaluator Evaluator;
    Evaluator.QueryAnswer = C.Answer;
    TToken Root = Ext(C.Operator, Args(Ref(Text(u"red fox")), StrC(u"fox")));
    EXPECT_EQ(EvaluateTree(Evaluator, *Root).AsBoolean(), C.Result) << C.Name;
    // Ends the test when the count is wrong, because the next line reads the first recorded call.
    ASSERT_EQ(Evaluator.Calls.size(), 1u) << C.Name;
    EXPECT_EQ(Evaluator.Calls[0], C.Call) << C.Name;
  }
  // Without a full-text hook the tests answer NULL, negated or not.
  TKVRExprEvaluator Base(csUnicode);
  // The negated operators are included because inverting a missing answer must not turn it into
  // TRUE.
  for (TKVRTokenOperator Operator : {toCONTAINS, toNOTCONTAINS, toCONTAINSANY, toNOTCONTAINSANY}) {
    TToken Root = Ext(Operator, Args(StrC(u"red fox"), StrC(u"fox")));
    EXPECT_TRUE(EvaluateTree(Base, *Root).Null()) << TokenOperatorName(Operator);
  }
  // A NULL column: NULL, and the search text is not evaluated.
  TRecordingEvaluator Evaluator;
  // The subquery stands in for the search text, so evaluating it would show up as a recorded call,
  // as would a call to the full-text hook.
  TToken Root = Ext(toCONTAINS, Args(NullText(), Query()));
  EXPECT_TRUE(EvaluateTree(Evaluator, *Root).Null());
  EXPECT_TRUE(Evaluator.Calls.empty());
}

}  // namespace
}  // namespace kvr
