// The process-wide engine component and the session "Default" that every component falls back on.
// A program calls KVRComponentsStartup at the top of main and KVRComponentsShutdown at its end; the
// calls are counted, so nested pairs (a test fixture inside a program) make and free them once.
// Start-up and shut-down run on the main thread while no other thread uses the components.
#pragma once

#include <string_view>

namespace kvr {

class TKVREngine;
class TKVRSession;

inline constexpr std::u16string_view KVRDefaultSessionName = u"Default";
inline constexpr std::u16string_view KVRDefaultSessionDescription = u"Auto-Created Default Session";

// The first call makes the global engine component (no owner) and then the default session (no
// owner, registered with the engine). Later calls only count.
void KVRComponentsStartup();
// The call that matches the first start-up frees the global engine component, which stops the
// engine and frees every session still registered, the default session among them. Unmatched calls
// do nothing.
void KVRComponentsShutdown();

// nullptr outside start-up and shut-down.
TKVREngine* GlobalEngine();
// The session "Default"; nullptr once it is freed.
TKVRSession* DefaultSession();
// Called by the default session's destructor.
void ForgetDefaultSession();

}  // namespace kvr
