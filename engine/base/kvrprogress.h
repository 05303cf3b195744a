// Progress pacing of long engine operations: a progress object passes a report or an abort check to
// its owner at most once per interval, counts nested use so that an operation inside another does not
// restart the outer percentage, and measures the total time of the outermost operation. A progress
// object belongs to one session or one operation and is used on its thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/kvrcommon.h"

namespace kvr {

class TKVRSessionManager;

// The figures a progress report carries. Subclasses add their own.
class TKVRProgressInfo : public TKVRBaseObject {
 public:
  int32_t PercentDone() const { return FPercentDone; }
  void SetPercentDone(int32_t Value) { FPercentDone = Value; }
  // PercentDone becomes 0.
  virtual void Reset() { FPercentDone = 0; }
  // PercentDone becomes 100.
  virtual void Complete() { FPercentDone = 100; }

 private:
  int32_t FPercentDone = 0;
};

// Calling order of an operation: Start; CheckInterval as often as convenient (figures of ProgressInfo
// set first), stopping as soon as it answers false; UpdateProgress where a report must go out at once;
// Finish at the end, also after an error or a stop. Status and Log pass texts at any time.
class TKVRProgress : public TKVRBaseObject {
 public:
  // Interval 1000 ms; ProgressInfo is made by CreateProgressInfo on first use.
  TKVRProgress() = default;
  ~TKVRProgress() override;
  TKVRProgress(const TKVRProgress&) = delete;
  TKVRProgress& operator=(const TKVRProgress&) = delete;

  // Milliseconds between two reports (or two abort checks).
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t Value) { FInterval = Value; }
  // Nesting depth of Start and Finish.
  int32_t UseCount() const { return FUseCount; }
  // The figures reported; owned.
  TKVRProgressInfo& ProgressInfo();
  // Milliseconds from the outermost Start to the outermost Finish; 0 while in use or when never
  // finished.
  uint32_t TotalTime() const;

  // Outermost: the clock starts, ProgressInfo is reset and reported (the answer is not used). Nested:
  // one abort check (answer not used).
  virtual void Start();
  // True unless the report or check that falls due answers false. At the outermost level a report
  // goes out when Interval has passed since the last one; at any other depth (nested, or not started)
  // an abort check goes out on its own interval. Otherwise nothing is called.
  virtual bool CheckInterval();
  // A report at the outermost level, an abort check otherwise, at once; intervals are not touched.
  virtual bool UpdateProgress();
  // Nothing when not started. Nested: one abort check. Outermost: the clock stops and ProgressInfo is
  // completed and reported (answer not used).
  virtual void Finish();
  // Passed on when no progress runs, or when UserStatus and the progress is at its outermost level;
  // dropped otherwise.
  virtual void Status(std::u16string_view StatusMsg, bool UserStatus);
  // Always passed on.
  virtual void Log(std::u16string_view LogMsg);

 protected:
  // A plain TKVRProgressInfo; subclasses make their own kind.
  virtual std::unique_ptr<TKVRProgressInfo> CreateProgressInfo();
  // Reports ProgressInfo to the client; false asks to stop.
  virtual bool DoProgress() = 0;
  // Asks the client whether to go on; false asks to stop.
  virtual bool DoAbortCheck() = 0;
  virtual void DoStatusMessage(std::u16string_view StatusMsg, bool UserStatus) = 0;
  virtual void DoLogMessage(std::u16string_view LogMsg) = 0;
  // The millisecond tick count; the environment's by default.
  virtual uint32_t GetTickCount();

 private:
  // Answers Check() when Interval has passed since Begin (Begin then moves to now), else true.
  template <class F>
  bool IntervalCheck(uint32_t& Begin, uint32_t& End, F Check);

  uint32_t FInterval = 1000;
  int32_t FUseCount = 0;
  uint32_t FStartTicks = 0;
  uint32_t FStartIntervalTicks = 0;
  uint32_t FEndIntervalTicks = 0;
  uint32_t FAbortStartIntervalTicks = 0;
  uint32_t FAbortEndIntervalTicks = 0;
  uint32_t FEndTicks = 0;
  bool FFinished = false;
  std::unique_ptr<TKVRProgressInfo> FProgressInfo;
};

// Forwards reports, abort checks, status and log texts to a session manager's events, and reads the
// session's tick count.
class TKVRSessionProgress : public TKVRProgress {
 public:
  // SessionManagerToUse must outlive the progress object.
  explicit TKVRSessionProgress(TKVRSessionManager& SessionManagerToUse) : FSessionManager(SessionManagerToUse) {}

  TKVRSessionManager& SessionManager() const { return FSessionManager; }

 protected:
  bool DoProgress() override;
  bool DoAbortCheck() override;
  void DoStatusMessage(std::u16string_view StatusMsg, bool UserStatus) override;
  void DoLogMessage(std::u16string_view LogMsg) override;
  uint32_t GetTickCount() override;

 private:
  TKVRSessionManager& FSessionManager;
};

}  // namespace kvr
