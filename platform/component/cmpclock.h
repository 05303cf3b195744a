// The clock that timed code reads: wall time as a host date-time, the 32-bit tick count and sleeping.
// Code asks Clock() instead of the OS, so that a test can put a clock it moves by hand in its place.
// Clock(), SetClock() and every clock here may be used from any thread.
#pragma once

#include <cstdint>
#include <mutex>

namespace kvr {

class TClock {
 public:
  TClock() = default;
  TClock(const TClock&) = delete;
  TClock& operator=(const TClock&) = delete;
  virtual ~TClock() = default;

  // Local time as a host date-time (days since 1899-12-30, the fraction being the time of day).
  virtual double Now() = 0;
  // Milliseconds of a monotonic clock cut to 32 bits; wraps after 2^32 ms.
  virtual uint32_t TickCount() = 0;
  // Returns once at least Milliseconds passed by this clock.
  virtual void Sleep(uint32_t Milliseconds) = 0;
};

// The operating system's clock.
class TRealClock : public TClock {
 public:
  double Now() override;
  uint32_t TickCount() override;
  void Sleep(uint32_t Milliseconds) override;
};

// A clock that moves only when told: Sleep advances it at once instead of waiting.
class TTestClock : public TClock {
 public:
  explicit TTestClock(double Now = 0, uint32_t TickCount = 0) : FNow(Now), FTickCount(TickCount) {}

  double Now() override;
  uint32_t TickCount() override;
  // Advance(Milliseconds), without waiting.
  void Sleep(uint32_t Milliseconds) override;

  // Sets the wall time; the tick count is left alone, as when the system clock is set.
  void SetNow(double Value);
  // Moves the wall time and the tick count (wrapping) forward by Milliseconds.
  void Advance(uint32_t Milliseconds);

 private:
  std::mutex FLock;
  double FNow;
  uint32_t FTickCount;
};

// The clock in use: the real clock until SetClock put another.
TClock& Clock();
// Puts AClock in use (nullptr: the real clock again) and answers the one it replaces. The caller keeps
// AClock alive until it is replaced, and no thread may still be inside a call on it then.
TClock* SetClock(TClock* AClock);

}  // namespace kvr
