/*
 * Checks numeric helpers: counters that restart at the top of the 32-bit range, floating-point
 * functions that report faults as EKVRFloatError, and truncation and rounding of doubles and
 * Currency amounts. Most tests walk a table of inputs and expected results, so a new edge case is
 * usually one more row. The tests share no state and can run in any order.
 */
#include "engine/base/kvrmath.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace kvr {
namespace {

constexpr double Pi = 3.14159265358979323846;

// Raw counts ten-thousandths: Cur(123450) is the amount 12.345.
Currency Cur(int64_t Raw) { return Currency::FromRaw(Raw); }

TEST(KVRMathTest, MinAndMax) {
  EXPECT_EQ(IntegerMin(3, -4), -4);
  EXPECT_EQ(IntegerMax(3, -4), 3);
  EXPECT_EQ(IntegerMin(INT32_MIN, INT32_MAX), INT32_MIN);
  EXPECT_EQ(LargeIntMin(INT64_MAX, 0), 0);
  EXPECT_EQ(LargeIntMax(INT64_MIN, -1), -1);
}

// The restart happens only when the counter stands exactly at 2147483647; it then continues as if
// from 0, so adding 5 gives 5. From 2147483645, adding 5 goes past the top and wraps to
// -2147483646. The counter is changed in place and also returned.
TEST(KVRMathTest, IncrementCounterRestartsOnlyAtTheLargestValue) {
  struct Case {
    int32_t Counter;
    int32_t Increment;
    int32_t Result;
  };
  const Case Cases[] = {
      {0, 1, 1},
      {2147483647, 1, 1},
      {2147483647, 5, 5},
      {2147483646, 1, 2147483647},
      {2147483645, 5, -2147483646},  // passing the largest value wraps
      {-1, 1, 0},
      {10, -3, 7},
  };
  for (const Case& C : Cases) {
    int32_t Counter = C.Counter;
    EXPECT_EQ(IncrementCounter(Counter, C.Increment), C.Result) << C.Counter << " + " << C.Increment;
    EXPECT_EQ(Counter, C.Result);
  }
}

TEST(KVRMathTest, AtomicIncrementWrapRestartsAtStartValue) {
  std::atomic<int32_t> Counter{2147483647};
  EXPECT_EQ(AtomicIncrementWrap(Counter, 1), 1);
  EXPECT_EQ(Counter.load(), 1);
  EXPECT_EQ(AtomicIncrementWrap(Counter, 1), 2);
  Counter = 2147483646;
  // Unlike IncrementCounter, a step that would pass the largest value stops at it: 2147483646 +
  // 100 gives 2147483647. Only the following call restarts, and returns the increment, 100.
  EXPECT_EQ(AtomicIncrementWrap(Counter, 100), 2147483647);
  EXPECT_EQ(AtomicIncrementWrap(Counter, 100), 100);
}

TEST(KVRMathTest, AtomicIncrementWrapGivesEachThreadDistinctValues) {
  std::atomic<int32_t> Counter{0};
  constexpr int Threads = 4;
  constexpr int PerThread = 500;
  // Sized before the threads start and not resized afterwards, so each thread appends to its own
  // inner vector without a lock. A value handed out twice would leave the set below 2000 entries.
  std::vector<std::vector<int32_t>> Seen(Threads);
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T)
    Workers.emplace_back([&, T] {
      for (int I = 0; I < PerThread; ++I) Seen[T].push_back(AtomicIncrementWrap(Counter, 1));
    });
  for (auto& W : Workers) W.join();
  std::set<int32_t> All;
  for (const auto& S : Seen) All.insert(S.begin(), S.end());
  EXPECT_EQ(All.size(), static_cast<size_t>(Threads * PerThread));
  EXPECT_EQ(Counter.load(), Threads * PerThread);
}

TEST(KVRMathTest, TrigonometryAndLogarithms) {
  EXPECT_NEAR(Cotangent(Pi / 4), 1.0, 1e-15);
  EXPECT_NEAR(Tangent(Pi / 4), 1.0, 1e-15);
  EXPECT_NEAR(ArcCosine(0.5), Pi / 3, 1e-15);
  EXPECT_NEAR(ArcSine(0.5), Pi / 6, 1e-15);
  EXPECT_DOUBLE_EQ(ArcCosine(1.0), 0.0);
  EXPECT_DOUBLE_EQ(ArcCosine(-1.0), Pi);
  EXPECT_DOUBLE_EQ(ArcSine(-1.0), -Pi / 2);
  EXPECT_DOUBLE_EQ(ArcTangent2(1.0, -1.0), 3 * Pi / 4);
  EXPECT_DOUBLE_EQ(ArcTangent2(0.0, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(RadiansToDegrees(Pi), 180.0);
  EXPECT_DOUBLE_EQ(DegreesToRadians(180.0), Pi);
  // Compared exactly on purpose: dividing natural logarithms gives 2.9999999999999996 for 1000 in
  // double arithmetic.
  EXPECT_EQ(LogBase10(1000.0), 3.0);
  EXPECT_EQ(LogBase10(1.0), 0.0);
  EXPECT_DOUBLE_EQ(LogBase10(0.01), -2.0);
}

// A result of infinity or NaN must not be returned silently. Zero raised to a negative power and
// the logarithm of zero count as division by zero; a negative base with a fractional exponent is
// an invalid operation. A NaN argument is a fault too, not passed through.
TEST(KVRMathTest, FloatingPointFaultsRaiseTheFloatError) {
  struct Case {
    const char* Name;
    double (*Call)();
    TKVRFloatFault Fault;
  };
  const Case Cases[] = {
      {"acos(2)", [] { return ArcCosine(2.0); }, ffInvalidOperation},
      {"asin(-1.5)", [] { return ArcSine(-1.5); }, ffInvalidOperation},
      {"acos(nan)", [] { return ArcCosine(std::nan("")); }, ffInvalidOperation},
      {"cot(0)", [] { return Cotangent(0.0); }, ffDivisionByZero},
      {"log10(0)", [] { return LogBase10(0.0); }, ffDivisionByZero},
      {"log10(-1)", [] { return LogBase10(-1.0); }, ffInvalidOperation},
      {"pow(-8, 0.5)", [] { return RaiseToPower(-8.0, 0.5); }, ffInvalidOperation},
      {"pow(0, -1)", [] { return RaiseToPower(0.0, -1.0); }, ffDivisionByZero},
      {"pow(0, -0.5)", [] { return RaiseToPower(0.0, -0.5); }, ffDivisionByZero},
      {"pow(10, 400)", [] { return RaiseToPower(10.0, 400.0); }, ffOverflow},
      {"pow(10, 400.5)", [] { return RaiseToPower(10.0, 400.5); }, ffOverflow},
      {"tan(inf)", [] { return Tangent(std::numeric_limits<double>::infinity()); }, ffInvalidOperation},
      {"deg(max)", [] { return RadiansToDegrees(std::numeric_limits<double>::max()); }, ffOverflow},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      C.Call();
      ADD_FAILURE() << "no error";
    } catch (const EKVRFloatError& E) {
      EXPECT_EQ(E.Fault(), C.Fault);
      EXPECT_FALSE(E.Message().empty());
    }
  }
}

TEST(KVRMathTest, RaiseToPower) {
  struct Case {
    double Base;
    double Exponent;
    double Result;
  };
  const Case Cases[] = {
      {5.0, 0.0, 1.0},  {0.0, 0.0, 1.0},     {0.0, 3.0, 0.0},      {0.0, 2.5, 0.0},
      {2.0, 10.0, 1024.0}, {-2.0, 3.0, -8.0}, {-2.0, -2.0, 0.25},   {2.0, -1.0, 0.5},
      {4.0, 0.5, 2.0},  {10.0, -400.0, 0.0}, {1.5, 2.0, 2.25},
  };
  for (const Case& C : Cases)
    EXPECT_DOUBLE_EQ(RaiseToPower(C.Base, C.Exponent), C.Result) << C.Base << " ^ " << C.Exponent;
  // Underflow is no fault, unlike overflow: the result becomes zero. The odd exponent keeps the
  // sign of the base, so this zero is negative, which an ordinary comparison with 0.0 would not
  // show.
  EXPECT_TRUE(std::signbit(RaiseToPower(-10.0, -401.0)));
}

TEST(KVRMathTest, CeilingAndFloor) {
  struct Case {
    double X;
    int64_t Ceiling;
    int64_t Floor;
  };
  const Case Cases[] = {
      {3000000000.5, 3000000001, 3000000000},
      {-0.5, 0, -1},
      {0.5, 1, 0},
      {2.0, 2, 2},
      {-2.0, -2, -2},
      {-3.7, -3, -4},
      {-9223372036854775808.0, INT64_MIN, INT64_MIN},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(CeilingToInt(C.X), C.Ceiling) << C.X;
    EXPECT_EQ(FloorToInt(C.X), C.Floor) << C.X;
  }
  // The range is lopsided: -2^63 is a valid result in the table above, but 2^63 is one more than
  // INT64_MAX and must raise. The largest int64_t itself has no exact double.
  for (double Bad : {9223372036854775808.0, -1e19, 1e300, std::nan("")}) {
    EXPECT_THROW(CeilingToInt(Bad), EKVRFloatError) << Bad;
    EXPECT_THROW(FloorToInt(Bad), EKVRFloatError) << Bad;
  }
}

struct DoubleCase {
  double X;
  int32_t Decimals;
  double Result;
};

// The double nearest 1.15 lies just below it, and times 100 it gives 114.99999999999999, so plain
// truncation would return 1.14 instead of 1.15. Negative Decimals act as 0, and values above 20
// act as 20.
TEST(KVRMathTest, TruncateDouble) {
  const DoubleCase Cases[] = {
      {1.15, 2, 1.15},     {-2.789, 1, -2.7},  {7.9, -2, 7.0},       {7.9, 0, 7.0},  {-7.9, 0, -7.0},
      {0.0, 3, 0.0},       {2.5, 0, 2.0},      {1.23456, 3, 1.234},  {-1.23456, 3, -1.234},
      {123.456, 25, TruncateDouble(123.456, 20)}, {1e300, 5, 1e300},
      // The nudge never lifts a large exact value by a unit of the last decimal.
      {1e10, 2, 1e10},     {-1e10, 2, -1e10},  {123456789012.34, 2, 123456789012.34},
      {1e12 + 0.5, 1, 1e12 + 0.5},
  };
  for (const DoubleCase& C : Cases)
    EXPECT_DOUBLE_EQ(TruncateDouble(C.X, C.Decimals), C.Result) << C.X << " to " << C.Decimals;
}

// Halves are judged on the stored value: the double nearest 1.005 is slightly smaller, so two
// decimals give 1.0, while 1.25 is exact and goes to 1.3. Decimals are limited to 0 through 20, as
// in TruncateDouble.
TEST(KVRMathTest, RoundDoubleHalfAwayFromZero) {
  const DoubleCase Cases[] = {
      {2.5, 0, 3.0},    {-2.5, 0, -3.0},   {2.4, 0, 2.0},    {-2.4, 0, -2.0},  {1.005, 2, 1.0},
      {1.25, 1, 1.3},   {-1.25, 1, -1.3},  {0.0, 5, 0.0},    {7.5, -2, 8.0},   {1.2345, 3, 1.235},
      {4503599627370497.0, 0, 4503599627370497.0},  // 2^52 + 1 has no fraction to round
      {1e300, 3, 1e300},
  };
  for (const DoubleCase& C : Cases)
    EXPECT_DOUBLE_EQ(RoundDouble(C.X, C.Decimals), C.Result) << C.X << " to " << C.Decimals;
  for (double X : {1.23456789012345, -98.7654321, 0.5}) EXPECT_EQ(RoundDouble(X, 25), RoundDouble(X, 20)) << X;
}

struct CurrencyCase {
  int64_t Raw;
  int32_t Decimals;
  int64_t Result;
};

// With two decimals 12.3456 becomes 12.34, raw 123400. Negative Decimals act as 0, and 4 or more
// leave the amount unchanged because Currency holds no finer digits.
TEST(KVRMathTest, TruncateCurrencyTowardZero) {
  const CurrencyCase Cases[] = {
      {123456, 2, 123400},  {-123456, 2, -123400}, {-129999, 0, -120000}, {129999, -3, 120000},
      {123456, 4, 123456},  {123456, 9, 123456},   {123456, 1, 123000},   {123456, 3, 123450},
      {0, 2, 0},            {INT64_MAX, 0, 9223372036854770000}, {INT64_MIN, 2, -9223372036854775800},
  };
  for (const CurrencyCase& C : Cases)
    EXPECT_EQ(TruncateCurrency(Cur(C.Raw), C.Decimals).Raw(), C.Result) << C.Raw << " to " << C.Decimals;
}

TEST(KVRMathTest, RoundCurrencyHalfAwayFromZero) {
  const CurrencyCase Cases[] = {
      {123450, 2, 123500},  {-123450, 2, -123500}, {25000, 0, 30000},    {25000, -1, 30000},
      {-25000, 0, -30000},  {24999, 0, 20000},     {12345, 4, 12345},    {12345, 3, 12350},
      {-12345, 3, -12350},  {12344, 3, 12340},     {5000, 0, 10000},     {4999, 0, 0},
      {0, 1, 0},            {-15, 3, -20},         {-14, 3, -10},
      // Beyond 2^53 ten-thousandths the result stays exact.
      {9007199254745000, 0, 9007199254750000}, {9223372036854775804, 3, 9223372036854775800},
      {INT64_MIN + 8, 3, -9223372036854775800},
  };
  for (const CurrencyCase& C : Cases)
    EXPECT_EQ(RoundCurrency(Cur(C.Raw), C.Decimals).Raw(), C.Result) << C.Raw << " to " << C.Decimals;
}

TEST(KVRMathTest, RoundCurrencyBeyondTheRangeRaises) {
  // The rounded value would leave the 64-bit range: an error, never a wrapped amount.
  EXPECT_EQ(RoundCurrency(Cur(INT64_MAX), 2).Raw(), 9223372036854775800);
  // INT64_MAX ends in 5807. Two decimals drop the final 07 and still fit, but three would round
  // the final 7 up to ...5810, past the limit; one and zero decimals round up as well. INT64_MIN,
  // ending in 5808, leaves the range the same way on the negative side.
  for (int32_t Decimals : {0, 1, 3}) {
    EXPECT_THROW(RoundCurrency(Cur(INT64_MAX), Decimals), EKVRFloatError) << Decimals;
    EXPECT_THROW(RoundCurrency(Cur(INT64_MIN), Decimals), EKVRFloatError) << Decimals;
  }
}

}  // namespace
}  // namespace kvr
