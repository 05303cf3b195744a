#include "engine/components/kvrcompstartup.h"

#include <memory>

#include "engine/components/kvrcompengine.h"
#include "engine/components/kvrcompsession.h"

namespace kvr {

namespace {

// Counts down from 0 at each start-up and back up at each shut-down.
int32_t GStartupCount = 0;
std::unique_ptr<TKVREngine> GGlobalEngine;
TKVRSession* GDefaultSession = nullptr;

}  // namespace

void KVRComponentsStartup() {
  if (GStartupCount-- != 0) return;
  GGlobalEngine = std::make_unique<TKVREngine>(nullptr);
  // The instance frees every registered session, so the default session is not held here.
  auto Session = std::make_unique<TKVRSession>(nullptr);
  Session->SetSessionName(KVRDefaultSessionName);
  Session->SetSessionDescription(KVRDefaultSessionDescription);
  GDefaultSession = Session.release();
}

void KVRComponentsShutdown() {
  if (GStartupCount == 0) return;
  if (++GStartupCount != 0) return;
  GGlobalEngine.reset();
  GDefaultSession = nullptr;
}

TKVREngine* GlobalEngine() { return GGlobalEngine.get(); }

TKVRSession* DefaultSession() { return GDefaultSession; }

void ForgetDefaultSession() { GDefaultSession = nullptr; }

}  // namespace kvr
