// The one place where an exception that nobody else handles is reported: event handlers, queued
// closures and threads hand what they caught here instead of losing it. The silent abort is never
// reported. Any thread may report or replace the handler.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace kvr {

class TComponent;

// Receives a caught exception (never null, never an EAbort) and the component on whose behalf the
// failed work ran, or nullptr. Called on the thread that caught it.
using TExceptionHandler = std::function<void(std::exception_ptr Error, TComponent* Sender)>;

// Reports Error through the installed handler; nothing for a null Error or an EAbort. Sender, when
// given, must stay alive during the call. A handler that raises is not allowed to pass it on: its
// exception is dropped.
void ApplicationHandleException(std::exception_ptr Error, TComponent* Sender);
// Installs Handler (an empty one restores the default) and answers the previous one (empty for the
// default). The default writes one line "<Sender's name>: <message>" to standard error, or just the
// message when there is no Sender.
TExceptionHandler SetApplicationExceptionHandler(TExceptionHandler Handler);
// The default report line of Error (without its line break): what the default handler writes.
std::string ExceptionTraceLine(std::exception_ptr Error, const TComponent* Sender);

}  // namespace kvr
