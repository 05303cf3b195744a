/*
 * Rejects an operation by raising an error while the engine is open.
 */
#include "engine/local/kvrsessionsettings.h"

namespace kvr {

void TKVRLocalSessionEngineManagerSettings::CheckEngineClosed(std::u16string_view Operation) {
  if (FSessionManager.Opened()) RaiseEngineOpenError(Operation);
}

}  // namespace kvr
