// The events a local session writes to the engine's event log, and its millisecond clock.
#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/local/session/kvrsession.h"

namespace kvr {

void TKVRLocalSessionManager::LogEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                                       std::u16string_view EventDescription) {
  // A row changed or hidden by another session is a warning, however it was reported.
  if (EventErrorCode == KVR_ERROR_ROW_MODIFIED || EventErrorCode == KVR_ERROR_ROW_NOT_VISIBLE)
    EventCategory = lcWarning;
  if (FEvent == nullptr) return;
  if (EventCategory < lcInformation || EventCategory > lcError) return;
  if (!FSettings->LogCategories().Contains(static_cast<TKVRLogCategory>(EventCategory))) return;
  FEvent->SetCategory(EventCategory);
  FEvent->SetFunctionCode(EventFunctionCode);
  FEvent->SetErrorCode(EventErrorCode);
  FEvent->SetDescription(std::u16string(EventDescription));
  FEvent->SetDateTime(GetCurrentTimeStamp(false));
  InitializeLogEvent();
  FLogManager->LogEvent(*FEvent);
}

void TKVRLocalSessionManager::LogException(const std::exception& E, int32_t FunctionCode) noexcept {
  try {
    if (const auto* Engine = dynamic_cast<const EKVRException*>(&E)) {
      if (Engine->ErrorCode() == KVR_ERROR_ROW_LOCK) return;
      LogEvent(lcError, FunctionCode, Engine->ErrorCode(), Engine->ErrorMsg());
    } else {
      LogEvent(lcError, FunctionCode, KVRNonEngineErrorCode, ExceptionDetail(E));
    }
  } catch (...) {
    // The caller re-raises E; a log that cannot be written must not replace it.
  }
}

void TKVRLocalSessionManager::InitializeLogEvent() {
  FEvent->SetVersion(KVREventVersion);
  FEvent->SetBuild(KVREventBuild);
  FEvent->SetProductType(KVRProductType);
  FEvent->SetUserName(FCurrentUserName);
  FEvent->SetProcessName(ProcessName());
  FEvent->SetThreadID(static_cast<int32_t>(Environment().ThreadID()));
  FEvent->SetSessionID(Handle());
  FEvent->SetSessionName(Name());
  FEvent->SetSessionDescription(Description());
}

uint32_t TKVRLocalSessionManager::GetTickCount() { return Environment().TickCount(); }

uint32_t TKVRLocalSessionManager::CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) {
  return Environment().CalcElapsedTime(BeginTicks, EndTicks);
}

}  // namespace kvr
