// What an error nothing else caught means: a lost connection to the database server asks to reconnect
// or to end the program, anything else is posted to the error log and shown; and the answer to a slow
// remote request. The handlers are methods of the database object (uDB.h). GUI thread only.
//
// The error-log record is one HTTP POST to <address>/ErrorLog/ with content type
// application/x-www-form-urlencoded and the fields App, SentBy ("<name>: <e-mail>"), SubKey ("EXE"),
// CustomerCode (the engine's version text) and Message, in that order, each value percent-encoded as
// UTF-8. The address is the settings store's value "Address" of section "ErrorLog" (for every user);
// without one nothing is posted. The reply is not read.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kvr {

inline constexpr std::u16string_view fwErrorLogSection = u"ErrorLog";
inline constexpr std::u16string_view fwErrorLogAddressKey = u"Address";
inline constexpr std::u16string_view fwErrorLogPath = u"/ErrorLog/";
inline constexpr std::u16string_view fwReconnectQuestion = u"Database Connection temporarily lost, try to reconnect?";
inline constexpr std::u16string_view fwExitQuestion = u"Database Connection Lost. \rExit Application now?";
inline constexpr std::u16string_view fwSlowQuestion = u"Database process is very slow. Stay Connected?";
inline constexpr std::u16string_view fwSlowMessage = u"Sorry the database process is taking longer than expected";

// The TracerPid of a /proc/<pid>/status text; 0 when it has none.
int32_t TracerPidOf(std::string_view aStatus);
// True while a debugger (any tracer) is attached to this process.
bool DebuggerAttached();
// The debugger test the upload uses (DebuggerAttached by default; tests put in their own).
std::function<bool()>& DebuggerCheck();

// The form body of an error-log record: "App=…&SentBy=…&SubKey=EXE&CustomerCode=…&Message=…".
std::string ErrorLogForm(std::u16string_view aApp, std::u16string_view aSentBy, std::u16string_view aCustomerCode,
                         std::u16string_view aMessage);

// Fills the database hooks of the lost-connection handler, the remote time-out and the upload with
// the database object's methods. Called once by the program's start (and by tests).
void InstallDBErrorHandling();

}  // namespace kvr
