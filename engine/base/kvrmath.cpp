#include "engine/base/kvrmath.h"

#include <cmath>
#include <limits>
#include <thread>

namespace kvr {

namespace {

const char16_t* FloatFaultText(TKVRFloatFault Fault) {
  switch (Fault) {
    case ffDivisionByZero:
      return u"Floating point division by zero";
    case ffOverflow:
      return u"Floating point overflow";
    case ffInvalidOperation:
      break;
  }
  return u"Invalid floating point operation";
}

constexpr double TwoPow52 = 4503599627370496.0;
constexpr double TwoPow63 = 9223372036854775808.0;

// 10^n for n in 0..20, formed in single precision and widened (the scale the rounding helpers use).
double DecimalScale(int32_t Decimals) {
  float P = 1.0f;
  for (int32_t I = 0; I < Decimals; ++I) P *= 10.0f;
  return static_cast<double>(P);
}

// Cuts toward zero; magnitudes of 2^52 and above have no fraction and stay as they are.
double IntPart(double Value) { return std::fabs(Value) >= TwoPow52 ? Value : std::trunc(Value); }

int64_t WholeToInt64(double Whole) {
  if (!(Whole >= -TwoPow63 && Whole < TwoPow63)) RaiseFloatError(ffInvalidOperation);
  return static_cast<int64_t>(Whole);
}

int64_t PowerOfTen(int32_t N) {
  int64_t P = 1;
  for (int32_t I = 0; I < N; ++I) P *= 10;
  return P;
}

}  // namespace

EKVRFloatError::EKVRFloatError(TKVRFloatFault Fault) : Exception(FloatFaultText(Fault)), FFault(Fault) {}

void RaiseFloatError(TKVRFloatFault Fault) { throw EKVRFloatError(Fault); }

double CheckFloatResult(double Value) {
  if (std::isnan(Value)) RaiseFloatError(ffInvalidOperation);
  if (std::isinf(Value)) RaiseFloatError(ffOverflow);
  return Value;
}

int32_t IncrementCounter(int32_t& Counter, int32_t Increment) {
  if (Counter == std::numeric_limits<int32_t>::max())
    Counter = Increment;
  else  // wraps in unsigned arithmetic, never by signed overflow
    Counter = static_cast<int32_t>(static_cast<uint32_t>(Counter) + static_cast<uint32_t>(Increment));
  return Counter;
}

int32_t AtomicIncrementWrap(std::atomic<int32_t>& Counter, int32_t StartValue) {
  int32_t Current = Counter.load();
  for (;;) {
    const int32_t Next = Current == std::numeric_limits<int32_t>::max() ? StartValue : Current + 1;
    if (Counter.compare_exchange_weak(Current, Next)) return Next;
    // Only a lost race waits: a yield after every step gave the processor away once per new name.
    std::this_thread::yield();
  }
}

double ArcTangent2(double Y, double X) { return CheckFloatResult(std::atan2(Y, X)); }

double ArcCosine(double X) {
  if (!(X >= -1.0 && X <= 1.0)) RaiseFloatError(ffInvalidOperation);
  return ArcTangent2(std::sqrt((1.0 + X) * (1.0 - X)), X);
}

double ArcSine(double X) {
  if (!(X >= -1.0 && X <= 1.0)) RaiseFloatError(ffInvalidOperation);
  return ArcTangent2(X, std::sqrt((1.0 + X) * (1.0 - X)));
}

double Tangent(double X) { return CheckFloatResult(std::tan(X)); }

double Cotangent(double X) {
  double T = Tangent(X);
  if (T == 0.0) RaiseFloatError(ffDivisionByZero);
  return CheckFloatResult(1.0 / T);
}

double RadiansToDegrees(double X) { return CheckFloatResult(X * 57.29577951308232); }
double DegreesToRadians(double X) { return CheckFloatResult(X * 0.017453292519943295); }

double LogBase10(double X) {
  if (X == 0.0) RaiseFloatError(ffDivisionByZero);
  if (!(X > 0.0)) RaiseFloatError(ffInvalidOperation);
  // log10 rather than ln(x) / ln(10) in doubles, so that exact powers of ten give whole results.
  return CheckFloatResult(std::log10(X));
}

double RaiseToPower(double Base, double Exponent) {
  if (Exponent == 0.0) return 1.0;
  if (Base == 0.0 && Exponent > 0.0) return 0.0;
  if (std::isnan(Base) || std::isnan(Exponent)) RaiseFloatError(ffInvalidOperation);
  if (std::trunc(Exponent) == Exponent && std::fabs(Exponent) <= 2147483647.0) {
    if (Base == 0.0) RaiseFloatError(ffDivisionByZero);
    int64_t N = static_cast<int64_t>(Exponent);
    uint64_t Remaining = static_cast<uint64_t>(N < 0 ? -N : N);
    double Result = 1.0;
    double Square = Base;
    while (Remaining != 0) {
      if (Remaining & 1) Result *= Square;
      Remaining >>= 1;
      if (Remaining != 0) Square *= Square;
    }
    if (N < 0) {
      // A power too large for a double has a reciprocal that underflows to zero: no fault.
      if (std::isinf(Result)) return (Base < 0.0 && (N & 1)) ? -0.0 : 0.0;
      Result = 1.0 / Result;
    }
    return CheckFloatResult(Result);
  }
  if (Base < 0.0) RaiseFloatError(ffInvalidOperation);
  if (Base == 0.0) RaiseFloatError(ffDivisionByZero);
  return CheckFloatResult(std::exp(Exponent * std::log(Base)));
}

int64_t CeilingToInt(double X) {
  if (std::isnan(X)) RaiseFloatError(ffInvalidOperation);
  return WholeToInt64(std::ceil(X));
}

int64_t FloorToInt(double X) {
  if (std::isnan(X)) RaiseFloatError(ffInvalidOperation);
  return WholeToInt64(std::floor(X));
}

double TruncateDouble(double X, int32_t Decimals) {
  if (X == 0.0) return 0.0;
  if (!std::isfinite(X)) RaiseFloatError(ffInvalidOperation);
  if (Decimals > 20) Decimals = 20;
  if (Decimals < 1) return std::trunc(X);
  double P = DecimalScale(Decimals);
  // The nudge absorbs representation error, but for large X a relative 1e-12 reaches a whole unit of
  // the last kept decimal and would raise an exact value (1e10 to 2 places gave 1e10 + 0.01); so it
  // stays below a thousandth of that unit.
  double E = std::fmin(std::fmax(std::fabs(X) * 1e-12, 1e-12), 0.001 / P);
  double Scaled = (X > 0.0 ? X + E : X - E) * P;
  // Beyond the double range X has no fraction at all.
  if (!std::isfinite(Scaled)) return X;
  return std::trunc(Scaled) / P;
}

double RoundDouble(double X, int32_t Decimals) {
  if (X == 0.0) return 0.0;
  if (!std::isfinite(X)) RaiseFloatError(ffInvalidOperation);
  if (Decimals > 20) Decimals = 20;
  double Half = X > 0.0 ? 0.5 : -0.5;
  if (Decimals < 1) return IntPart(X + Half);
  double P = DecimalScale(Decimals);
  double Scaled = X * P;
  if (!std::isfinite(Scaled)) return X;
  return IntPart(Scaled + Half) / P;
}

Currency TruncateCurrency(Currency V, int32_t Decimals) {
  if (V.Raw() == 0 || Decimals >= 4) return V;
  int64_t Unit = PowerOfTen(4 - (Decimals < 1 ? 0 : Decimals));
  return Currency::FromRaw(V.Raw() / Unit * Unit);
}

Currency RoundCurrency(Currency V, int32_t Decimals) {
  if (V.Raw() == 0 || Decimals >= 4) return V;
  int64_t Unit = PowerOfTen(4 - (Decimals < 1 ? 0 : Decimals));
  int64_t Quotient = V.Raw() / Unit;
  int64_t Remainder = V.Raw() % Unit;  // same sign as V
  if (Remainder >= 0 ? Remainder * 2 >= Unit : -Remainder * 2 >= Unit) Quotient += V.Raw() > 0 ? 1 : -1;
  int64_t Result;
  if (__builtin_mul_overflow(Quotient, Unit, &Result)) RaiseFloatError(ffOverflow);
  return Currency::FromRaw(Result);
}

}  // namespace kvr
