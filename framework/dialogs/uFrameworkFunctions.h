// The function library's process-wide state: the debugger trace and the application-exiting flag.
// DebugTrace and DebuggerOutput may be called from any thread and write each line whole; the flag may be
// read from any thread and is raised once, by the exit procedure, on the GUI thread.
#pragma once

#include "engine/base/kvrstring.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kvr {

// Receives each debugger line whole, one call per line, from whichever thread wrote it.
using TfwTraceSink = std::function<void(const std::u16string& Line)>;

// Writes Line to the debugger output: the installed sink, else standard error while the environment
// variable KVR_TRACE is "1", else nowhere (nothing is formatted for no listener).
void DebuggerOutput(std::u16string_view Line);
// Installs Sink (empty: back to standard error or nowhere) and answers the one it replaces. Safe to
// call while other threads trace; the old sink is no longer called once this returns.
TfwTraceSink SetDebugTraceSink(TfwTraceSink Sink);
// True when a sink is installed or KVR_TRACE is "1".
bool DebugTraceListening();

// One line "<application title> <Text> <date> <time>", the date in the short date format and the time
// in the long time format of FormatSettings(), at Clock()'s Now().
void DebugTrace(std::u16string_view Text);
// Pattern filled by FormatValues, then traced as above.
template <class A0, class... A>
void DebugTrace(std::u16string_view Pattern, const A0& Arg0, const A&... Args);

// Fills Pattern the way the framework's messages are written: "%s" and "%d" each take the next value
// (texts and integers both arrive as text), "%%" is '%'; a placeholder without a value and any other
// '%' stay as they are; surplus values are ignored.
std::u16string FormatValueList(std::u16string_view Pattern, std::span<const std::u16string_view> Values);
template <class... A>
std::u16string FormatValues(std::u16string_view Pattern, const A&... Args) {
  if constexpr (sizeof...(A) == 0) {
    return FormatValueList(Pattern, {});
  } else {
    const TKVRFormatArg Items[] = {TKVRFormatArg(Args)...};
    std::u16string_view Views[sizeof...(A)];
    for (size_t I = 0; I < sizeof...(A); ++I) Views[I] = Items[I].Text();
    return FormatValueList(Pattern, Views);
  }
}

template <class A0, class... A>
void DebugTrace(std::u16string_view Pattern, const A0& Arg0, const A&... Args) {
  if (!DebugTraceListening()) return;
  DebugTrace(FormatValues(Pattern, Arg0, Args...));
}

// True once the application began to shut down (the exit procedure ran); never cleared.
bool AppExiting();

// The library's start: registers the exit procedure that raises AppExiting with the application
// object (when one exists) and writes "uFrameworkFunctions Initialization". Called once at start-up on
// the GUI thread, after the application object was made.
void FrameworkFunctionsInitialization();
// The library's end: writes "uFrameworkFunctions Finalization".
void FrameworkFunctionsFinalization();

}  // namespace kvr
