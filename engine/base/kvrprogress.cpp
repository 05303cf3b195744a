/*
 * Paces reports and abort checks with a nesting count and two separate interval clocks, one for
 * each kind of call. The outermost Start sets both clocks, and the count then decides in
 * CheckInterval and UpdateProgress whether the client gets a report or only an abort check. Each
 * Start needs its Finish, since the count returns to 0 and the end time is taken only by the last
 * one. The session kind supplies the client calls and the ticks.
 */
#include "engine/base/kvrprogress.h"

#include "engine/base/kvrenv.h"
#include "engine/base/kvrsessionmgr.h"

namespace kvr {

TKVRProgress::~TKVRProgress() = default;

TKVRProgressInfo& TKVRProgress::ProgressInfo() {
  // Made on first use, as the factory is not reachable from the constructor.
  if (!FProgressInfo) FProgressInfo = CreateProgressInfo();
  return *FProgressInfo;
}

std::unique_ptr<TKVRProgressInfo> TKVRProgress::CreateProgressInfo() {
  return std::make_unique<TKVRProgressInfo>();
}

uint32_t TKVRProgress::GetTickCount() { return Environment().TickCount(); }

uint32_t TKVRProgress::TotalTime() const {
  // After a new outermost Start the previous total is gone, as FFinished is cleared there.
  if (FUseCount > 0 || !FFinished) return 0;
  return Environment().CalcElapsedTime(FStartTicks, FEndTicks);
}

void TKVRProgress::Start() {
  ++FUseCount;
  if (FUseCount > 1) {
    DoAbortCheck();
    return;
  }
  FStartTicks = GetTickCount();
  FStartIntervalTicks = FStartTicks;
  FAbortStartIntervalTicks = FStartTicks;
  FEndTicks = 0;
  FFinished = false;
  // Reset comes before the report so that the client sees 0 percent, not the figure left by an
  // earlier run.
  ProgressInfo().Reset();
  DoProgress();
}

template <class F>
bool TKVRProgress::IntervalCheck(uint32_t& Begin, uint32_t& End, F Check) {
  End = GetTickCount();
  if (Environment().CalcElapsedTime(Begin, End) < FInterval) return true;
  bool Result = Check();
  // Begin moves to the time read before Check ran, so time spent in Check counts towards the next
  // interval. With an interval of 1000 and Begin 5000, a call at 6200 runs Check and the next
  // falls due at 7200; missed intervals are not made up.
  Begin = End;
  return Result;
}

bool TKVRProgress::CheckInterval() {
  if (FUseCount == 1)
    return IntervalCheck(FStartIntervalTicks, FEndIntervalTicks, [this] { return DoProgress(); });
  // Nested levels share this clock and do not restart it, so an inner operation begun late may run
  // an abort check at its first call.
  return IntervalCheck(FAbortStartIntervalTicks, FAbortEndIntervalTicks, [this] { return DoAbortCheck(); });
}

bool TKVRProgress::UpdateProgress() { return FUseCount == 1 ? DoProgress() : DoAbortCheck(); }

void TKVRProgress::Finish() {
  // Keeps the count from going below 0 on a Finish without a Start.
  if (FUseCount < 1) return;
  --FUseCount;
  if (FUseCount > 0) {
    DoAbortCheck();
    return;
  }
  FEndTicks = GetTickCount();
  FFinished = true;
  ProgressInfo().Complete();
  DoProgress();
}

void TKVRProgress::Status(std::u16string_view StatusMsg, bool UserStatus) {
  if (FUseCount == 0 || (UserStatus && FUseCount == 1)) DoStatusMessage(StatusMsg, UserStatus);
}

void TKVRProgress::Log(std::u16string_view LogMsg) { DoLogMessage(LogMsg); }

// ---- TKVRSessionProgress ----

bool TKVRSessionProgress::DoProgress() { return FSessionManager.DoProgress(ProgressInfo().PercentDone()); }

bool TKVRSessionProgress::DoAbortCheck() { return FSessionManager.DoAbortCheck(); }

void TKVRSessionProgress::DoStatusMessage(std::u16string_view StatusMsg, bool UserStatus) {
  (void)UserStatus;
  FSessionManager.DoStatusMessage(StatusMsg);
}

void TKVRSessionProgress::DoLogMessage(std::u16string_view LogMsg) { FSessionManager.DoLogMessage(LogMsg); }

uint32_t TKVRSessionProgress::GetTickCount() { return FSessionManager.GetTickCount(); }

}  // namespace kvr
