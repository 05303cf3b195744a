// Numeric helpers shared by the whole engine: minimum and maximum, counters that restart instead of
// overflowing, the mathematical functions behind SQL's numeric functions, and truncation and
// rounding of doubles and of Decimal (Currency, ten-thousandths) to a number of decimals.
// Stateless; any thread. Only AtomicIncrementWrap may work on a counter shared between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/rtl/rtlcurrency.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {

// What went wrong in a floating-point computation.
enum TKVRFloatFault : uint8_t { ffInvalidOperation, ffDivisionByZero, ffOverflow };

// The floating-point error: raised by an explicit check wherever a computation has no finite
// result (it is never left to the hardware). Carries no engine error code; the evaluator decides
// per function whether it becomes NULL or ends the evaluation.
class EKVRFloatError : public Exception {
 public:
  explicit EKVRFloatError(TKVRFloatFault Fault);
  TKVRFloatFault Fault() const { return FFault; }

 private:
  TKVRFloatFault FFault;
};

// Raises EKVRFloatError for Fault.
[[noreturn]] void RaiseFloatError(TKVRFloatFault Fault);
// Value when it is finite; raises ffInvalidOperation for NaN and ffOverflow for an infinity.
double CheckFloatResult(double Value);

inline int32_t IntegerMin(int32_t A, int32_t B) { return A < B ? A : B; }
inline int32_t IntegerMax(int32_t A, int32_t B) { return A > B ? A : B; }
inline int64_t LargeIntMin(int64_t A, int64_t B) { return A < B ? A : B; }
inline int64_t LargeIntMax(int64_t A, int64_t B) { return A > B ? A : B; }

// Counter becomes Increment when it holds 2147483647, else Counter + Increment with two's-complement
// wrap; returns the new value. The caller serialises access to a shared counter.
int32_t IncrementCounter(int32_t& Counter, int32_t Increment);
// Atomically: Counter becomes StartValue when it holds 2147483647, else Counter + 1; returns the
// value this call stored (each concurrent caller gets a distinct one).
int32_t AtomicIncrementWrap(std::atomic<int32_t>& Counter, int32_t StartValue);

// Inverse cosine and sine in radians; ffInvalidOperation outside -1..1 or for NaN.
double ArcCosine(double X);
double ArcSine(double X);
// Quadrant-correct arc tangent of Y/X in radians; 0 for 0/0.
double ArcTangent2(double Y, double X);
double Tangent(double X);
// 1 / Tangent(X); ffDivisionByZero where the tangent is 0.
double Cotangent(double X);
double RadiansToDegrees(double X);
double DegreesToRadians(double X);
// Base-10 logarithm; ffDivisionByZero for 0, ffInvalidOperation for a negative X.
double LogBase10(double X);
// Base raised to Exponent: 1 for exponent 0, 0 for base 0 with a positive exponent; raises
// ffInvalidOperation for a negative base with a fractional exponent, ffDivisionByZero for base 0
// with a negative exponent, ffOverflow when the result exceeds the double range.
double RaiseToPower(double Base, double Exponent);
// Smallest integer not below X / largest integer not above X; ffInvalidOperation when that is
// outside the signed 64-bit range or X is NaN.
int64_t CeilingToInt(double X);
int64_t FloorToInt(double X);

// X cut toward zero to Decimals places (above 20 count as 20; below 1 give a whole number). A nudge
// of max(|X| * 1e-12, 1e-12), never more than a thousandth of the last kept decimal, makes 1.15
// (stored as 1.1499..) cut to 1.15.
double TruncateDouble(double X, int32_t Decimals);
// X rounded half away from zero to Decimals places (above 20 count as 20; below 1 give a whole
// number). No nudge: a double just below a half rounds down (1.005 to 2 places gives 1.0).
double RoundDouble(double X, int32_t Decimals);
// V cut toward zero to Decimals places (4 or more: unchanged; below 1: whole units). Exact.
Currency TruncateCurrency(Currency V, int32_t Decimals);
// V rounded half away from zero to Decimals places (4 or more: unchanged; below 1: whole units).
// Exact over the whole range; ffOverflow when the rounded value leaves the Currency range.
Currency RoundCurrency(Currency V, int32_t Decimals);

}  // namespace kvr
