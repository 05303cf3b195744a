/*
 * Filters a caught exception, then hands it to the installed handler or, without one, to standard
 * error as a trace line. The handler sits in one global slot under a mutex, held only while the
 * pointer is copied or swapped.
 */
#include "platform/component/cmpexception.h"

#include "platform/component/cmpcomponent.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace kvr {

namespace {

std::mutex GHandlerLock;
// Held through a shared_ptr so that a report in progress keeps the handler it started with.
std::shared_ptr<const TExceptionHandler> GHandler;

bool IsAbort(const std::exception_ptr& Error) {
  // The type behind an exception_ptr shows only when it is thrown again; classes derived from
  // EAbort match too.
  try {
    std::rethrow_exception(Error);
  } catch (const EAbort&) {
    return true;
  } catch (...) {
    return false;
  }
}

void WriteTraceLine(std::exception_ptr Error, TComponent* Sender) {
  const std::string Line = ExceptionTraceLine(Error, Sender) + "\n";
  std::fwrite(Line.data(), 1, Line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string ExceptionTraceLine(std::exception_ptr Error, const TComponent* Sender) {
  std::string Message;
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    Message = E.what();
  } catch (...) {
    Message = "Unknown exception";
  }
  if (Sender == nullptr) return Message;
  return Utf16ToUtf8(Sender->Name()) + ": " + Message;
}

void ApplicationHandleException(std::exception_ptr Error, TComponent* Sender) {
  // The null test must come first, since rethrowing a null exception_ptr is undefined.
  if (!Error || IsAbort(Error)) return;
  std::shared_ptr<const TExceptionHandler> Handler;
  {
    std::lock_guard<std::mutex> Guard(GHandlerLock);
    // With its own reference the handler runs outside the lock, so it may replace itself without a
    // deadlock.
    Handler = GHandler;
  }
  try {
    if (Handler)
      (*Handler)(Error, Sender);
    else
      WriteTraceLine(Error, Sender);
  } catch (...) {
    // A failing report has nowhere further to go.
  }
}

TExceptionHandler SetApplicationExceptionHandler(TExceptionHandler Handler) {
  std::shared_ptr<const TExceptionHandler> Previous;
  {
    std::lock_guard<std::mutex> Guard(GHandlerLock);
    // The move leaves GHandler null, which already restores the default when Handler is empty.
    Previous = std::move(GHandler);
    if (Handler) GHandler = std::make_shared<const TExceptionHandler>(std::move(Handler));
  }
  return Previous ? *Previous : TExceptionHandler();
}

}  // namespace kvr
