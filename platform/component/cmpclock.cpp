/*
 * Answers the time either from the operating system or from a clock moved by hand, whose values
 * sit behind a mutex. One atomic pointer selects the source, null standing for the real clock, and
 * SetClock swaps it for later Clock() calls.
 */
#include "platform/component/cmpclock.h"

#include "platform/os/ossystem.h"

#include <atomic>

namespace kvr {

namespace {

constexpr double MsPerDay = 86400000.0;

TRealClock& RealClock() {
  static TRealClock Real;
  return Real;
}

std::atomic<TClock*> GClock{nullptr};

}  // namespace

double TRealClock::Now() { return OSNowLocal(); }

uint32_t TRealClock::TickCount() { return OSTickCount(); }

void TRealClock::Sleep(uint32_t Milliseconds) { OSSleep(Milliseconds); }

double TTestClock::Now() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FNow;
}

uint32_t TTestClock::TickCount() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FTickCount;
}

void TTestClock::Sleep(uint32_t Milliseconds) { Advance(Milliseconds); }

void TTestClock::SetNow(double Value) {
  std::lock_guard<std::mutex> Guard(FLock);
  FNow = Value;
}

void TTestClock::Advance(uint32_t Milliseconds) {
  std::lock_guard<std::mutex> Guard(FLock);
  // Wall time counts in days, so 43200000 ms adds 0.5.
  FNow += Milliseconds / MsPerDay;
  FTickCount += Milliseconds;  // unsigned: wraps as the tick count does
}

TClock& Clock() {
  TClock* Current = GClock.load(std::memory_order_acquire);
  return Current != nullptr ? *Current : RealClock();
}

TClock* SetClock(TClock* AClock) {
  TClock* Previous = GClock.exchange(AClock, std::memory_order_acq_rel);
  // Never null, so the caller can pass the answer back to SetClock to restore the earlier clock.
  return Previous != nullptr ? Previous : &RealClock();
}

}  // namespace kvr
