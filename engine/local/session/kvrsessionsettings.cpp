/*
 * Refuses changes to a session's engine settings while that session is open.
 */
#include "engine/local/session/kvrsessionsettings.h"

namespace kvr {

void TKVRLocalSessionEngineManagerSettings::CheckEngineClosed(std::u16string_view Operation) {
  if (FSessionManager.Opened()) RaiseEngineOpenError(Operation);
}

}  // namespace kvr
