// The platform's base exception classes: a message text, an abstract-method error and the silent abort.
// Exceptions are values thrown by one thread and caught by the same thread.
#pragma once

#include <exception>
#include <string>

namespace kvr {

// Base of every exception the system raises itself; what() is the UTF-8 form of Message().
class Exception : public std::exception {
 public:
  explicit Exception(std::u16string Message);
  const std::u16string& Message() const { return FMessage; }
  void SetMessage(std::u16string Value);
  const char* what() const noexcept override { return FWhat.c_str(); }

 private:
  std::u16string FMessage;
  std::string FWhat;
};

// Raised when an operation that a class leaves to its descendants is called on it.
class EAbstractError : public Exception {
 public:
  EAbstractError() : Exception(u"Abstract Error") {}
};

// Raised when an index lies outside the bounds of a list or array.
class ERangeError : public Exception {
 public:
  ERangeError() : Exception(u"Range check error") {}
};

// The silent abort: callers stop the operation and report nothing.
class EAbort : public Exception {
 public:
  explicit EAbort(std::u16string Message = u"Operation aborted") : Exception(std::move(Message)) {}
};

}  // namespace kvr
