// Built-in function trees and the values their roots must hold, over each function's edge cases, with
// the arguments the conditional functions must leave unevaluated and the totals the aggregate-derived
// functions read.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrmath.h"
#include "tests/values/expr_builder.h"

namespace kvr {
namespace {

using namespace kvr::test;

// Milliseconds in a day, 24 * 3600000. Timestamps and day-time intervals below are written as
// millisecond counts, so a whole day count is multiplied by this before the time of day is added.
constexpr int64_t Day = 86400000;

// An empty pointer in the expected column of a case table stands for a NULL result. It is a
// function because that column holds builders, not ready values.
TValuePtr None() { return nullptr; }
// A subquery node used as a tripwire: TRecordingEvaluator puts "Query" in its Calls list when it
// evaluates one. Placed in an argument that must be skipped, it shows up there if that argument is
// evaluated after all.
TToken Query() { return NewToken(ttQUERY, toNONE, dtInteger); }
TToken VarChar(TKVRTokenOperator Operator, std::vector<TToken> Arguments) {
  return Func(Operator, std::move(Arguments), dtCharacter);
}
TToken Integer(TKVRTokenOperator Operator, std::vector<TToken> Arguments) {
  return Func(Operator, std::move(Arguments), dtInteger);
}
TToken Float(TKVRTokenOperator Operator, std::vector<TToken> Arguments) {
  return Func(Operator, std::move(Arguments), dtFloat);
}
// The set of characters to strip, which the trim operators take as their first argument, ahead of
// the text. With it, leading trim turns two blanks, k and a blank into k and a blank.
TToken Blank() { return StrC(u" "); }

// A NULL condition counts as not true, so IIF(NULL, 1, 2) gives 2 and a CASE arm with a NULL
// condition is passed over. IFNULL takes three arguments here: the tested value, the result when
// it is NULL and the result when it is not. NULLIF returns its first argument unless the two are
// equal, and a NULL never compares equal: NULLIF(3, NULL) is 3, while NULLIF(NULL, 3) is NULL
// because the first argument itself is.
TEST(ExprFunctions, Conditional) {
  RunTreeCases({
      {"CoalesceAllNull", [] { return Integer(toCOALESCE, Args(NullC(), NullC())); }, None},
      {"CoalesceFirstValue", [] { return Integer(toCOALESCE, Args(NullC(), IntC(2), IntC(1))); }, [] { return Int(2); }},
      {"IfNullCondition", [] { return Integer(toIIF, Args(NullC(dtBoolean), IntC(1), IntC(2))); }, [] { return Int(2); }},
      {"IfTrue", [] { return Integer(toIIF, Args(BoolC(true), IntC(1), IntC(2))); }, [] { return Int(1); }},
      {"IfNullOfNull", [] { return VarChar(toIFNULL, Args(NullC(), StrC(u"yes"), StrC(u"no"))); },
       [] { return Text(u"yes"); }},
      {"IfNullOfValue", [] { return VarChar(toIFNULL, Args(IntC(1), StrC(u"yes"), StrC(u"no"))); },
       [] { return Text(u"no"); }},
      {"NullIfEqual", [] { return Integer(toNULLIF, Args(IntC(3), IntC(3))); }, None},
      {"NullIfFirstNull", [] { return Integer(toNULLIF, Args(NullC(), IntC(3))); }, None},
      {"NullIfSecondNull", [] { return Integer(toNULLIF, Args(IntC(3), NullC())); }, [] { return Int(3); }},
      {"NullIfDifferent", [] { return Integer(toNULLIF, Args(IntC(3), IntC(4))); }, [] { return Int(3); }},
      {"CaseFirstMatch",
       [] {
         // The second and third conditions are both true. A result of 2 shows that the first match
         // in order wins; 3 would mean that a later arm overrode it, and 9 that the ELSE was
         // taken.
         std::vector<std::pair<TToken, TToken>> Whens;
         Whens.emplace_back(BoolC(false), IntC(1));
         Whens.emplace_back(Compare(toEQ, IntC(2), IntC(2)), IntC(2));
         Whens.emplace_back(BoolC(true), IntC(3));
         return Case(std::move(Whens), IntC(9), dtInteger);
       },
       [] { return Int(2); }},
      {"CaseElse",
       [] {
         std::vector<std::pair<TToken, TToken>> Whens;
         Whens.emplace_back(NullC(dtBoolean), IntC(1));
         return Case(std::move(Whens), IntC(9), dtInteger);
       },
       [] { return Int(9); }},
      {"CaseNoMatchNoElse",
       [] {
         std::vector<std::pair<TToken, TToken>> Whens;
         Whens.emplace_back(BoolC(false), IntC(1));
         // The null second argument builds a CASE without an ELSE, which must give NULL when no
         // arm matches.
         return Case(std::move(Whens), nullptr, dtInteger);
       },
       None},
  });
}

// Each tree has a subquery wherever evaluation must not reach. The result alone would not prove
// that, since an argument could be evaluated and then dropped, so the test also requires that no
// hook was called.
TEST(ExprFunctions, ConditionalsEvaluateOnlyWhatTheyReturn) {
  struct TCase {
    const char* Name;
    // Holds a recipe for the tree, so that each run of a case starts from newly built tokens with
    // no values left from an earlier evaluation.
    std::function<TToken()> Build;
    int64_t Result;
  };
  const TCase Cases[] = {
      // COALESCE(NULL, 2, 1 / 0): the division is never computed; a subquery after the first value never runs.
      {"Coalesce", [] { return Integer(toCOALESCE, Args(NullC(), IntC(2), Binary(toDIV, IntC(1), Query(), dtFloat))); }, 2},
      {"IfTrue", [] { return Integer(toIIF, Args(BoolC(true), IntC(1), Query())); }, 1},
      {"IfFalse", [] { return Integer(toIIF, Args(BoolC(false), Query(), IntC(2))); }, 2},
      {"IfNull", [] { return Integer(toIFNULL, Args(IntC(5), Query(), IntC(2))); }, 2},
      {"Case",
       [] {
         std::vector<std::pair<TToken, TToken>> Whens;
         // Once this arm matches, three subqueries remain: the condition and the result of the
         // second arm, and the ELSE. None of them may run.
         Whens.emplace_back(BoolC(true), IntC(4));
         Whens.emplace_back(Query(), Query());
         return Case(std::move(Whens), Query(), dtInteger);
       },
       4},
  };
  for (const TCase& C : Cases) {
    // A new evaluator for each case keeps the calls of one tree from being blamed on the next.
    TRecordingEvaluator Evaluator;
    TToken Root = C.Build();
    EXPECT_EQ(EvaluateTree(Evaluator, *Root).AsLargeInt(), C.Result) << C.Name;
    EXPECT_TRUE(Evaluator.Calls.empty()) << C.Name;
  }
}

// Decimals are expected as counts of ten-thousandths, matching the scale of 4 given to the result:
// ABS(-1.25) is 12500. Rounding sends ties away from zero, so 2.5 gives 3, -2.5 gives -3 and
// 1.2550 to two places gives 1.26, held as 12600. Truncation only drops digits: 1.2599 to two
// places gives 1.25, held as 12500, and -1.789 to one place gives -1.7.
TEST(ExprFunctions, Numeric) {
  // Several functions answer NULL where there is no finite result: EXP(1000) overflows a double,
  // LOG(0) and COT(0) have no value and ACOS(2) is outside -1 to 1. COT(1e-320) belongs with them
  // although its argument is not zero, because the result would be near 1e320 and a double ends
  // near 1.8e308. Other functions raise an error instead, and the test of failures below holds
  // those.
  RunTreeCases({
      {"AbsInteger", [] { return Integer(toABS, Args(IntC(-4))); }, [] { return Int(4); }},
      {"AbsDecimal", [] { return Func(toABS, Args(DecC(u"-1.25")), dtDecimal, 0, 0, 4); }, [] { return Dec(12500); }},
      {"AbsDayTime",
       [] { return Func(toABS, Args(Ref(DayTime(-5000, subSecond))), dtDayTimeInterval, subSecond); },
       [] { return DayTime(5000, subSecond); }},
      {"AbsNull", [] { return Integer(toABS, Args(NullC())); }, None},
      {"SignNegative", [] { return Integer(toSIGN, Args(FltC(u"-0.5"))); }, [] { return Int(-1); }},
      {"SignZero", [] { return Integer(toSIGN, Args(DecC(u"0"))); }, [] { return Int(0); }},
      {"SignNotANumber", [] { return Integer(toSIGN, Args(FltC(u"NAN"))); }, None},
      {"Ceiling", [] { return Func(toCEILING, Args(FltC(u"2.1")), dtBigInt); }, [] { return Big(3); }},
      {"CeilingBeyond32Bits", [] { return Func(toCEILING, Args(FltC(u"5000000000.5")), dtBigInt); },
       [] { return Big(5000000001LL); }},
      {"Floor", [] { return Func(toFLOOR, Args(FltC(u"-2.1")), dtBigInt); }, [] { return Big(-3); }},
      {"RoundHalfUp", [] { return Float(toROUND, Args(FltC(u"2.5"))); }, [] { return Flt(3); }},
      {"RoundHalfAwayFromZero", [] { return Float(toROUND, Args(FltC(u"-2.5"))); }, [] { return Flt(-3); }},
      {"RoundPlaces", [] { return Float(toROUND, Args(FltC(u"1.2345"), IntC(2))); }, [] { return Flt(1.23); }},
      {"RoundIntegerUnchanged", [] { return Integer(toROUND, Args(IntC(1234), IntC(2))); }, [] { return Int(1234); }},
      {"RoundDecimal", [] { return Func(toROUND, Args(DecC(u"1.2550"), IntC(2)), dtDecimal, 0, 0, 4); },
       [] { return Dec(12600); }},
      {"TruncateFloat", [] { return Float(toTRUNCATE, Args(FltC(u"-1.789"), IntC(1))); }, [] { return Flt(-1.7); }},
      {"TruncateDecimal", [] { return Func(toTRUNCATE, Args(DecC(u"1.2599"), IntC(2)), dtDecimal, 0, 0, 4); },
       [] { return Dec(12500); }},
      {"Power", [] { return Float(toPOWER, Args(IntC(2), IntC(10))); }, [] { return Flt(1024); }},
      {"PowerNull", [] { return Float(toPOWER, Args(IntC(2), NullC())); }, None},
      {"Sqrt", [] { return Float(toSQRT, Args(IntC(16))); }, [] { return Flt(4); }},
      {"ExpOverflowIsNull", [] { return Float(toEXP, Args(FltC(u"1000"))); }, None},
      {"LogOfZeroIsNull", [] { return Float(toLOG, Args(IntC(0))); }, None},
      {"LogOfOne", [] { return Float(toLOG, Args(FltC(u"1"))); }, [] { return Flt(0); }},
      {"Log10", [] { return Float(toLOG10, Args(IntC(1000))); }, [] { return Flt(3); }},
      {"Log10OfNegativeIsNull", [] { return Float(toLOG10, Args(IntC(-1))); }, None},
      {"CotOfZeroIsNull", [] { return Float(toCOT, Args(IntC(0))); }, None},
      {"AcosOutsideIsNull", [] { return Float(toACOS, Args(IntC(2))); }, None},
      {"AsinOne", [] { return Float(toASIN, Args(IntC(1))); }, [] { return Flt(std::asin(1.0)); }},
      {"Pi", [] { return Float(toPI, Args()); }, [] { return Flt(3.141592653589793); }},
      {"Degrees", [] { return Float(toDEGREES, Args(FltC(u"3.141592653589793"))); }, [] { return Flt(180); }},
      {"Radians", [] { return Float(toRADIANS, Args(IntC(180))); }, [] { return Flt(3.141592653589793); }},
      {"SinZero", [] { return Float(toSIN, Args(IntC(0))); }, [] { return Flt(0); }},
      {"CosZero", [] { return Float(toCOS, Args(IntC(0))); }, [] { return Flt(1); }},
      {"TanZero", [] { return Float(toTAN, Args(IntC(0))); }, [] { return Flt(0); }},
      {"AtanZero", [] { return Float(toATAN, Args(IntC(0))); }, [] { return Flt(0); }},
      {"CotOfTiny", [] { return Float(toCOT, Args(FltC(u"1e-320"))); }, None},
      {"AsinNull", [] { return Float(toASIN, Args(NullC())); }, None},
      {"Atan2", [] { return Float(toATAN2, Args(IntC(1), IntC(-1))); }, [] { return Flt(std::atan2(1.0, -1.0)); }},
      {"Atan2Null", [] { return Float(toATAN2, Args(NullC(), IntC(1))); }, None},
  });
}

// These inputs must raise EKVRFloatError and not give NULL, unlike LOG(0) or ACOS(2) in the
// numeric table. SQRT(-1) and POWER(-8, 0.5) have no real result, SIN has no value at infinity,
// and CEILING(1e30) does not fit a 64-bit integer, whose largest value is about 9.2e18.
TEST(ExprFunctions, FailuresThatEndTheEvaluation) {
  struct TCase {
    const char* Name;
    std::function<TToken()> Build;
    TKVRFloatFault Fault;
  };
  const TCase Cases[] = {
      {"SqrtOfNegative", [] { return Float(toSQRT, Args(IntC(-1))); }, ffInvalidOperation},
      {"SinOfInfinity", [] { return Float(toSIN, Args(FltC(u"INF"))); }, ffInvalidOperation},
      {"PowerOfNegativeToFraction", [] { return Float(toPOWER, Args(IntC(-8), FltC(u"0.5"))); }, ffInvalidOperation},
      {"CeilingBeyond64Bits", [] { return Func(toCEILING, Args(FltC(u"1e30")), dtBigInt); }, ffInvalidOperation},
  };
  for (const TCase& C : Cases) {
    // Evaluation is cut short by the exception, so each case gets its own evaluator and nothing
    // half done is carried into the next one.
    TKVRExprEvaluator Evaluator(csUnicode);
    TToken Root = C.Build();
    try {
      Evaluator.Evaluate(Root.get());
      // Reached only when no exception came. The failure is recorded with the value that was
      // produced, and the loop goes on to the other cases.
      ADD_FAILURE() << C.Name << " gave " << Utf8(ResultText(*Root->Value()));
    } catch (const EKVRFloatError& E) {
      // Only the fault code is compared. An exception of another type is not caught here and ends
      // the whole test, with the remaining cases unrun.
      EXPECT_EQ(E.Fault(), C.Fault) << C.Name;
    }
  }
}

// Without an argument, or with a NULL one, RAND gives a fraction from 0 up to but not including 1.
// With 6 it gives a whole number from 0 to 5.
TEST(ExprFunctions, Rand) {
  TKVRExprEvaluator Evaluator(csUnicode);
  TToken Unit = Float(toRAND, Args());
  TToken Ranged = Float(toRAND, Args(IntC(6)));
  TToken NullRange = Float(toRAND, Args(NullC()));
  // One slot for each value that RAND(6) may give, marked as the value turns up.
  bool Seen[6] = {};
  for (int I = 0; I < 600; ++I) {
    // The same three trees are evaluated again in every round. A root that kept its first number
    // would leave five of the six slots unmarked and fail the check after the loop.
    const double U = EvaluateTree(Evaluator, *Unit).AsDouble();
    EXPECT_TRUE(U >= 0 && U < 1) << U;
    const double R = EvaluateTree(Evaluator, *Ranged).AsDouble();
    // This has to be an ASSERT, because R is the index into Seen on the next line. An EXPECT would
    // go on after a value such as 6 and write beyond the array.
    ASSERT_TRUE(R >= 0 && R <= 5 && R == std::floor(R)) << R;
    Seen[static_cast<int>(R)] = true;
    const double N = EvaluateTree(Evaluator, *NullRange).AsDouble();
    EXPECT_TRUE(N >= 0 && N < 1) << N;
  }
  // If the draws are even and independent, 600 rounds miss a given value with probability
  // (5/6)^600, about 3e-48, so chance does not make this check fail in practice.
  for (bool S : Seen) EXPECT_TRUE(S);
}

// Positions count from 1: SUBSTRING from 3 of pqrstu is rstu, and a start of 0 is taken as 1, so
// two characters from 0 are pq. Counts are clamped and raise no error: a negative one gives empty
// text, and RIGHT by 5 of a text of three returns all of it. A NULL text gives NULL from the
// functions that return text, but 0 from POS, OCCURS and LENGTH.
TEST(ExprFunctions, Strings) {
  // Argument order matters when adding cases. POS and OCCURS take the searched-for text first,
  // REPLACE takes old, new and then the text, and the trims take the characters to strip first.
  // OCCURS continues after each match, so zz occurs once in zzz and not twice. QUOTEDSTR doubles
  // quotes inside the text and falls back to the single quote when given an empty one. LENGTH of a
  // fixed-length character value is its declared length, 5 for ab, and LENGTH of an integer is 0.
  RunTreeCases({
      {"Concat", [] { return VarChar(toCONCAT, Args(StrC(u"ab"), StrC(u"cd"))); }, [] { return Text(u"abcd"); }},
      {"ConcatNull", [] { return VarChar(toCONCAT, Args(StrC(u"ab"), NullText())); }, None},
      {"Left", [] { return VarChar(toLEFT, Args(StrC(u"pqr"), IntC(2))); }, [] { return Text(u"pq"); }},
      {"LeftNegative", [] { return VarChar(toLEFT, Args(StrC(u"pqr"), IntC(-1))); }, [] { return Text(u""); }},
      {"LeftNull", [] { return VarChar(toLEFT, Args(NullText(), IntC(2))); }, None},
      {"RightLonger", [] { return VarChar(toRIGHT, Args(StrC(u"pqr"), IntC(5))); }, [] { return Text(u"pqr"); }},
      {"Right", [] { return VarChar(toRIGHT, Args(StrC(u"pqr"), IntC(2))); }, [] { return Text(u"qr"); }},
      {"SubstringFromZero", [] { return VarChar(toSUBSTRING, Args(StrC(u"pqrstu"), IntC(0), IntC(2))); },
       [] { return Text(u"pq"); }},
      {"SubstringToEnd", [] { return VarChar(toSUBSTRING, Args(StrC(u"pqrstu"), IntC(3))); }, [] { return Text(u"rstu"); }},
      {"SubstringPastEnd", [] { return VarChar(toSUBSTRING, Args(StrC(u"pqr"), IntC(5))); }, [] { return Text(u""); }},
      {"SubstringNegativeLength", [] { return VarChar(toSUBSTRING, Args(StrC(u"pqr"), IntC(1), IntC(-2))); },
       [] { return Text(u""); }},
      {"SubstringNull", [] { return VarChar(toSUBSTRING, Args(NullText(), IntC(1))); }, None},
      {"Pos", [] { return Integer(toPOS, Args(StrC(u"q"), StrC(u"pqrq"))); }, [] { return Int(2); }},
      {"PosOfEmpty", [] { return Integer(toPOS, Args(StrC(u""), StrC(u"pqr"))); }, [] { return Int(0); }},
      {"PosInNull", [] { return Integer(toPOS, Args(StrC(u"p"), NullText())); }, [] { return Int(0); }},
      {"Occurs", [] { return Integer(toOCCURS, Args(StrC(u"zz"), StrC(u"zzzz"))); }, [] { return Int(2); }},
      {"OccursWithoutOverlap", [] { return Integer(toOCCURS, Args(StrC(u"zz"), StrC(u"zzz"))); }, [] { return Int(1); }},
      {"OccursInNull", [] { return Integer(toOCCURS, Args(StrC(u"z"), NullText())); }, [] { return Int(0); }},
      {"Replace", [] { return VarChar(toREPLACE, Args(StrC(u"m"), StrC(u"n"), StrC(u"MmM"))); },
       [] { return Text(u"MnM"); }},
      {"ReplaceNull", [] { return VarChar(toREPLACE, Args(StrC(u"m"), NullText(), StrC(u"MmM"))); }, None},
      {"Repeat", [] { return VarChar(toREPEATSTR, Args(StrC(u"ab"), IntC(3))); }, [] { return Text(u"ababab"); }},
      {"RepeatNegative", [] { return VarChar(toREPEATSTR, Args(StrC(u"ab"), IntC(-3))); }, [] { return Text(u""); }},
      {"QuotedStr", [] { return VarChar(toQUOTEDSTR, Args(StrC(u"it's"))); }, [] { return Text(u"'it''s'"); }},
      {"QuotedStrUsing", [] { return VarChar(toQUOTEDSTR, Args(StrC(u"a\"b"), StrC(u"\""))); },
       [] { return Text(u"\"a\"\"b\""); }},
      {"QuotedStrEmptyQuote", [] { return VarChar(toQUOTEDSTR, Args(StrC(u"x"), StrC(u""))); }, [] { return Text(u"'x'"); }},
      {"QuotedStrNull", [] { return VarChar(toQUOTEDSTR, Args(NullText(), StrC(u"\""))); }, None},
      {"TrimBothSeveral", [] { return VarChar(toTRIMBOTH, Args(StrC(u"xy"), StrC(u"xyxyKxy"))); }, [] { return Text(u"K"); }},
      {"TrimLeadingChar", [] { return VarChar(toTRIMLEADING, Args(StrC(u"x"), StrC(u"xxKx"))); }, [] { return Text(u"Kx"); }},
      {"TrimTrailingChar", [] { return VarChar(toTRIMTRAILING, Args(StrC(u"x"), StrC(u"xxKx"))); },
       [] { return Text(u"xxK"); }},
      {"LTrim", [] { return VarChar(toTRIMLEADING, Args(Blank(), StrC(u"  k "))); }, [] { return Text(u"k "); }},
      {"AllTrim", [] { return VarChar(toTRIMBOTH, Args(Blank(), StrC(u"  k "))); }, [] { return Text(u"k"); }},
      {"TrimEmptyChars", [] { return VarChar(toTRIMBOTH, Args(StrC(u""), StrC(u" k "))); }, [] { return Text(u" k "); }},
      {"TrimNull", [] { return VarChar(toTRIMBOTH, Args(Blank(), NullText())); }, None},
      {"Lower", [] { return VarChar(toLOWER, Args(StrC(u"AbC"))); }, [] { return Text(u"abc"); }},
      {"Upper", [] { return VarChar(toUPPER, Args(StrC(u"AbC"))); }, [] { return Text(u"ABC"); }},
      {"UpperNull", [] { return VarChar(toUPPER, Args(NullText())); }, None},
      {"LengthNull", [] { return Integer(toLENGTH, Args(NullText())); }, [] { return Int(0); }},
      {"LengthVarChar", [] { return Integer(toLENGTH, Args(StrC(u"abc"))); }, [] { return Int(3); }},
      {"LengthChar", [] { return Integer(toLENGTH, Args(Const(dtCharacter, u"ab", subFixedLength, 5))); },
       [] { return Int(5); }},
      {"LengthBytes", [] { return Integer(toLENGTH, Args(Ref(Bytes({1, 2, 3, 4})))); }, [] { return Int(4); }},
      {"LengthInteger", [] { return Integer(toLENGTH, Args(IntC(12345))); }, [] { return Int(0); }},
  });
}

// A NULL text already settles the result as NULL, so the count must not be evaluated. The count is
// a subquery here, which would leave an entry in Calls.
TEST(ExprFunctions, TextFunctionsSkipTheirCountForANullText) {
  for (TKVRTokenOperator Operator : {toLEFT, toRIGHT, toREPEATSTR}) {
    TRecordingEvaluator Evaluator;
    TToken Root = VarChar(Operator, Args(NullText(), Query()));
    EXPECT_TRUE(EvaluateTree(Evaluator, *Root).Null()) << TokenOperatorName(Operator);
    EXPECT_TRUE(Evaluator.Calls.empty()) << TokenOperatorName(Operator);
  }
}

// The same part operators serve dates, times, timestamps and intervals, so the type of X decides
// what is taken apart. X is moved into the tree, and the caller's pointer must not be used
// afterwards.
TToken Extract(TKVRTokenOperator Part, TValuePtr X) { return Integer(Part, Args(Ref(std::move(X)))); }

TEST(ExprFunctions, DatesAndTimes) {
  // 2024-03-10 at 13:14:15.016, as whole days in milliseconds plus the time of day. Every field
  // has a different value, so a part operator that picks the wrong field cannot pass by accident.
  const int64_t Stamp = int64_t{DayNumber(2024, 3, 10)} * Day + 13 * 3600000 + 14 * 60000 + 15 * 1000 + 16;
  // Interval parts are what remains after the larger unit is taken out. 30 months give 2 years and
  // 6 months, and 3 days and 4 hours give an hour part of 4, not 76. The day of the year for March
  // 10 is 31 + 29 + 10 = 70. The timestamp cases capture Stamp by reference, which holds because
  // they are run inside this call.
  RunTreeCases({
      {"YearOfTimeStamp", [&] { return Extract(toEXTRACTYEAR, StampOf(Stamp)); }, [] { return Int(2024); }},
      {"MonthOfTimeStamp", [&] { return Extract(toEXTRACTMONTH, StampOf(Stamp)); }, [] { return Int(3); }},
      {"DayOfTimeStamp", [&] { return Extract(toEXTRACTDAY, StampOf(Stamp)); }, [] { return Int(10); }},
      {"HourOfTimeStamp", [&] { return Extract(toEXTRACTHOUR, StampOf(Stamp)); }, [] { return Int(13); }},
      {"MinuteOfTimeStamp", [&] { return Extract(toEXTRACTMINUTE, StampOf(Stamp)); }, [] { return Int(14); }},
      {"SecondOfTimeStamp", [&] { return Extract(toEXTRACTSECOND, StampOf(Stamp)); }, [] { return Int(15); }},
      {"MSecondOfTimeStamp", [&] { return Extract(toEXTRACTMSECOND, StampOf(Stamp)); }, [] { return Int(16); }},
      // 2024-03-10 is a Sunday in ISO week 10, the 70th day of a leap year.
      {"DayOfWeek", [] { return Extract(toEXTRACTDAYOFWEEK, DateOf(2024, 3, 10)); }, [] { return Int(7); }},
      {"Week", [] { return Extract(toEXTRACTWEEK, DateOf(2024, 3, 10)); }, [] { return Int(10); }},
      {"DayOfYear", [] { return Extract(toEXTRACTDAYOFYEAR, DateOf(2024, 3, 10)); }, [] { return Int(70); }},
      {"HourOfTime", [] { return Extract(toEXTRACTHOUR, TimeOf(5 * 3600000 + 7)); }, [] { return Int(5); }},
      {"YearsOfInterval", [] { return Extract(toEXTRACTYEAR, YearMonth(30, subYearToMonth)); }, [] { return Int(2); }},
      {"MonthsOfInterval", [] { return Extract(toEXTRACTMONTH, YearMonth(30, subYearToMonth)); }, [] { return Int(6); }},
      {"DaysOfInterval", [] { return Extract(toEXTRACTDAY, DayTime(3 * Day + 4 * 3600000, subDayToHour)); },
       [] { return Int(3); }},
      {"HoursOfInterval", [] { return Extract(toEXTRACTHOUR, DayTime(3 * Day + 4 * 3600000, subDayToHour)); },
       [] { return Int(4); }},
      {"ExtractNull", [] { return Extract(toEXTRACTYEAR, NullOf(dtDate)); }, None},
  });
}

// These results depend on the clock, so they are checked against readings taken close by and not
// against fixed values. The argument UTC selects universal time; without an argument the result is
// compared with local time.
TEST(ExprFunctions, CurrentDateTimeAndGUID) {
  TKVRExprEvaluator Evaluator(csUnicode);
  TToken Today = Func(toCURDATE, Args(), dtDate);
  TToken TodayUTC = Func(toCURDATE, Args(StrC(u"UTC")), dtDate);
  TToken Now = Func(toCURTIMESTAMP, Args(), dtTimeStamp);
  TToken Time = Func(toCURTIME, Args(StrC(u"UTC")), dtTime);
  // Both readings must be taken before the trees are evaluated. The evaluated date can then be the
  // same day or the next one, which is what the checks below allow; a reading taken afterwards
  // could be a day ahead of it.
  const int32_t LocalBefore = GetCurrentDate(false);
  const int32_t UTCBefore = GetCurrentDate(true);
  const int32_t Local = EvaluateTree(Evaluator, *Today).AsDate();
  const int32_t UTC = EvaluateTree(Evaluator, *TodayUTC).AsDate();
  // A date can turn over between the two readings.
  EXPECT_TRUE(Local == LocalBefore || Local == LocalBefore + 1);
  EXPECT_TRUE(UTC == UTCBefore || UTC == UTCBefore + 1);
  const int64_t Stamp = EvaluateTree(Evaluator, *Now).AsTimeStamp();
  // The clock is read again after the evaluation, so the two can differ by the time in between.
  // One minute, 60000 milliseconds, leaves room for a slow run.
  EXPECT_LE(std::llabs(Stamp - GetCurrentTimeStamp(false)), 60000);
  const int32_t Clock = EvaluateTree(Evaluator, *Time).AsTime();
  EXPECT_TRUE(Clock >= 0 && Clock < Day);

  TToken GUID = Func(toCURGUID, Args(), dtCharacter, subGUID, GUIDCharLength);
  // Copied into a string of its own, because the same token is evaluated again below and its value
  // then changes.
  const std::string First = Utf8(EvaluateTree(Evaluator, *GUID).AsString());
  // The whole text must match: braces around 32 upper-case hexadecimal digits grouped 8-4-4-4-12,
  // which with the four hyphens makes 38 characters.
  EXPECT_TRUE(std::regex_match(First, std::regex("\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}"))) << First;
  // A second evaluation of the same token must produce a new identifier and not repeat the stored
  // one.
  EXPECT_NE(Utf8(EvaluateTree(Evaluator, *GUID).AsString()), First);
}

// AVG and STDDEV read totals that the aggregate hooks fold into their hidden arguments, one
// evaluation per row.
struct TAggregateCase {
  const char* Name;
  int32_t DataType;
  std::vector<double> Rows;  // NAN stands for a NULL row
  // Builds the expected average in the type of the column; an empty pointer means NULL, as in the
  // other case tables.
  std::function<TValuePtr()> Avg;
  double StdDev;  // NAN: NULL
};

// Builds one running total as an argument-less aggregate token. A count is an integer whatever the
// rows are, and a decimal total keeps four places. The sum of squares is always a float, since
// squares soon outgrow the row type: 40000 and 40002 squared add up to 3200160004, beyond the
// 32-bit limit of 2147483647.
TToken Hidden(TKVRTokenOperator Operator, int32_t DataType) {
  auto T = Func(Operator, Args(), Operator == toCOUNT ? dtInteger : DataType, 0, 0, DataType == dtDecimal ? 4 : 0);
  if (Operator == toSUMSQUARE) T->SetDataType(dtFloat);
  return T;
}

TValuePtr RowValue(int32_t DataType, double X) {
  // Must come before the switch, because converting NAN to an integer type is undefined in C++.
  if (std::isnan(X)) return NullOf(DataType);
  switch (DataType) {
    case dtFloat:
      return Flt(X);
    case dtDecimal:
      // Decimals are counts of ten-thousandths, so 0.0004 becomes 4. The cast drops further
      // digits, so rows should have at most four places.
      return Dec(static_cast<int64_t>(X * 10000));
    case dtSmallInt:
      return Small(static_cast<int16_t>(X));
    default:
      return Int(static_cast<int32_t>(X));
  }
}

// The expected deviations are those of a sample, dividing by n - 1. For rows 1 and 2 the totals
// are sum 3, sum of squares 5 and count 2, so the variance is (5 - 9 / 2) / 1 = 0.5. A single row
// would divide by zero and must give 0, while no rows give NULL. Integer averages truncate toward
// zero: -3 and -4 average to -3.5 and give -3.
TEST(ExprFunctions, AggregateDerived) {
  const std::vector<TAggregateCase> Cases = {
      // The integer average truncates: (1 + 2) / 2 is 1.
      {"IntegerAverage", dtInteger, {1, 2}, [] { return Int(1); }, std::sqrt(0.5)},
      {"SmallIntAverage", dtSmallInt, {-3, -4}, [] { return Small(-3); }, std::sqrt(0.5)},
      {"OneRow", dtInteger, {7}, [] { return Int(7); }, 0},
      // The square of the sum exceeds 32 bits.
      {"LargeIntegers", dtInteger, {40000, 40002}, [] { return Int(40001); }, std::sqrt(2.0)},
      {"FloatAverage", dtFloat, {1, 2}, [] { return Flt(1.5); }, std::sqrt(0.5)},
      // 0.0005 / 2 is two and a half ten-thousandths: ties go to the even count.
      {"DecimalAverageTieToEven", dtDecimal, {0.0001, 0.0004}, [] { return Dec(2); }, std::sqrt(4.5e-8)},
      {"NullRowsAreSkipped", dtInteger, {NAN, 4, NAN, 6}, [] { return Int(5); }, std::sqrt(2.0)},
      {"NoRows", dtInteger, {}, [] { return TValuePtr(); }, NAN},
  };
  for (const TAggregateCase& C : Cases) {
    TRecordingEvaluator Evaluator;
    const int32_t Scale = C.DataType == dtDecimal ? 4 : 0;
    // The totals are found by position: AVG has its argument, then SUM and COUNT. The argument
    // itself is a NULL placeholder, as the rows are supplied through the evaluator's CurrentRow.
    TToken Avg = Func(toAVG, Args(Ref(NullOf(C.DataType)), Hidden(toSUM, C.DataType), Hidden(toCOUNT, C.DataType)),
                      C.DataType, 0, 0, Scale);
    // STDDEV has the sum of squares between SUM and COUNT. Its totals are separate tokens from
    // those of AVG, so evaluating both trees for a row does not count that row twice.
    TToken StdDev = Func(toSTDDEV,
                         Args(Ref(NullOf(C.DataType)), Hidden(toSUM, C.DataType), Hidden(toSUMSQUARE, C.DataType),
                              Hidden(toCOUNT, C.DataType)),
                         dtFloat);
    for (double Row : C.Rows) {
      TValuePtr Current = RowValue(C.DataType, Row);
      // CurrentRow is a plain pointer and does not own the value. Current has to live until both
      // trees have been evaluated, and it is freed at the end of each round.
      Evaluator.CurrentRow = Current.get();
      Evaluator.Evaluate(Avg.get());
      Evaluator.Evaluate(StdDev.get());
    }
    // The last row's value is gone by now, so the pointer to it is cleared before anything else is
    // evaluated.
    Evaluator.CurrentRow = nullptr;
    // Without rows the loop has evaluated nothing. One evaluation with no current row gives both
    // roots the value that the checks below read.
    if (C.Rows.empty()) {
      Evaluator.Evaluate(Avg.get());
      Evaluator.Evaluate(StdDev.get());
    }
    // After the last row the roots hold the final results, so only those are checked and not the
    // averages along the way.
    ExpectValue(*Avg->Value(), C.Avg(), C.Name);
    if (std::isnan(C.StdDev))
      EXPECT_TRUE(StdDev->Value()->Null()) << C.Name;
    else
      EXPECT_NEAR(StdDev->Value()->AsDouble(), C.StdDev, 1e-9) << C.Name;
  }
}

// RUNSUM adds its SUM argument's total to its own running total at every evaluation.
TEST(ExprFunctions, RunSumStartsAgainAfterReset) {
  TRecordingEvaluator Evaluator;
  // The row stays the same for the whole test, so every evaluation adds another 5 to the SUM
  // total. The variable must outlive the evaluations, since the evaluator only points to it.
  TValuePtr Row = Int(5);
  Evaluator.CurrentRow = Row.get();
  TToken RunSum = Func(toRUNSUM, Args(Ref(NullOf(dtInteger)), Hidden(toSUM, dtInteger)), dtInteger);
  EXPECT_EQ(EvaluateTree(Evaluator, *RunSum).AsInteger(), 5);
  // The SUM total is 10 now and the running total adds it: 5 + 10.
  EXPECT_EQ(EvaluateTree(Evaluator, *RunSum).AsInteger(), 15);
  // Both totals must be cleared. If only the running total were, SUM would reach 15 and the next
  // result would be 15; if only SUM were, it would be 15 + 5 = 20. Just clearing both gives 5.
  Evaluator.Reset(RunSum.get());
  EXPECT_EQ(EvaluateTree(Evaluator, *RunSum).AsInteger(), 5);
}

TEST(ExprFunctions, ExistsAndHookRoutedFunctions) {
  // Each function routed to a hook reaches it (and only it).
  struct TCase {
    TKVRTokenOperator Operator;
    const char* Hook;
  };
  // Pairs each operator with the name that the recording evaluator logs for its hook. Several
  // operators share one hook, such as the six that go to CursorFunction.
  const TCase Cases[] = {
      {toBOF, "CursorFunction"},         {toCOLCOUNT, "CursorFunction"},      {toCOLNAME, "CursorFunction"},
      {toEOF, "CursorFunction"},         {toROWCOUNT, "CursorFunction"},      {toSENSITIVE, "CursorFunction"},
      {toCARDINALITY, "Cardinality"},    {toCOUNT, "Count"},                  {toCURCOMPUTER, "CurrentComputer"},
      {toCURDATABASE, "CurrentDatabase"}, {toCURSESSIONID, "CurrentSessionID"}, {toCURUSER, "CurrentUser"},
      {toCURVERSION, "CurrentVersion"},  {toERRORCODE, "ErrorFunction"},      {toERRORMSG, "ErrorFunction"},
      {toINTRANS, "InTransaction"},      {toLASTIDENTITY, "LastIdentity"},    {toLIST, "List"},
      {toLOADINGUPDATES, "LoadingUpdates"}, {toMAX, "Max"},                   {toMIN, "Min"},
      {toOPERATION, "Operation"},        {toROWSAFFECTED, "StatementFunction"}, {toSTMTRESULT, "StatementFunction"},
      {toSUM, "Sum"},                    {toSUMSQUARE, "SumSquare"},          {toUDF, "UserFunction"},
      {toEXISTS, "Query"},
  };
  for (const TCase& C : Cases) {
    TRecordingEvaluator Evaluator;
    // Every function gets a subquery as its argument. For those routed to a hook, finding the
    // hook's name first in Calls also shows that the subquery was not evaluated ahead of it.
    // EXISTS is the exception and must log its subquery first.
    TToken Root = Func(C.Operator, Args(Query()), dtBoolean);
    Evaluator.Evaluate(Root.get());
    // An ASSERT, because reading the first element of an empty list on the next line would be
    // undefined.
    ASSERT_FALSE(Evaluator.Calls.empty()) << TokenOperatorName(C.Operator);
    EXPECT_EQ(Evaluator.Calls[0], C.Hook) << TokenOperatorName(C.Operator);
  }
  // EXISTS runs its subquery, then asks the EXISTS hook.
  TRecordingEvaluator Evaluator;
  Evaluator.QueryAnswer = false;
  TToken Exists = Func(toEXISTS, Args(Query()), dtBoolean);
  EXPECT_FALSE(EvaluateTree(Evaluator, *Exists).AsBoolean());
  // Compares the whole list, so the order counts and a further call would fail the test.
  EXPECT_EQ(Evaluator.Calls, (std::vector<std::string>{"Query", "Exists"}));
  // The base ABORTED answers FALSE; the other base hooks leave the value NULL.
  TKVRExprEvaluator Base(csUnicode);
  TToken Aborted = Func(toABORTED, Args(), dtBoolean);
  // Checked separately from the value, so that the answer is shown to be a real FALSE and not a
  // NULL. The next check reads the value that this evaluation left in the root.
  EXPECT_FALSE(EvaluateTree(Base, *Aborted).Null());
  EXPECT_FALSE(Aborted->Value()->AsBoolean());
  TToken User = Func(toCURUSER, Args(), dtCharacter);
  EXPECT_TRUE(EvaluateTree(Base, *User).Null());
}

}  // namespace
}  // namespace kvr
