// A session's own copy of the engine settings, taken when the session is created. It may be changed
// until the session opens; while the session is open every change is refused with error 408 and the
// setting keeps its value. The engine manager's own open state is not consulted. Used on the session's
// thread.
#pragma once

#include "engine/base/kvrenginemgr.h"

namespace kvr {

class TKVRLocalSessionEngineManagerSettings : public TKVREngineManagerSettings {
 public:
  // The engine's defaults; SessionManager (not owned) decides whether changes are allowed.
  TKVRLocalSessionEngineManagerSettings(TKVREngineManager& EngineManager, TKVRSessionManager& SessionManager)
      : TKVREngineManagerSettings(EngineManager), FSessionManager(SessionManager) {}

  TKVRSessionManager& SessionManager() const { return FSessionManager; }
  // Error 408 "The Kestrel engine cannot be open when performing this operation (<Operation>)" while
  // the owning session is open.
  void CheckEngineClosed(std::u16string_view Operation) override;

 private:
  TKVRSessionManager& FSessionManager;
};

}  // namespace kvr
